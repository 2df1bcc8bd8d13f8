/*
 * Text helpers against independent oracles: Python's hashlib and the RFC
 * 2617 worked example for the digests, coreutils base64, the iconv
 * command for the character sets. The oracles run with the host root ("/")
 * through the platform's command runner.
 */
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/bp/bp_md5.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_text.h"
#include "tests/support/test_wait.h"

namespace {

/* A temporary file holding the given bytes, removed with the object. */
class TempFile {
public:
    // Creates the file under TMPDIR, or /tmp when that is unset or empty, and throws when no file
    // can be made, so a test never goes on with an empty path.
    explicit TempFile(const std::string &strData)
    {
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/nvrtext.XXXXXX";
        // mkstemp replaces the X characters in place, so it needs a writable buffer with its own
        // terminator.
        std::vector<char> vec(strTemplate.begin(), strTemplate.end());
        vec.push_back('\0');
        int s32Fd = mkstemp(vec.data());
        if (s32Fd < 0)
            throw std::runtime_error("mkstemp failed");
        m_strPath = vec.data();
        size_t ulDone = 0;
        // write may take fewer bytes than asked, so the loop goes on from where the last call
        // stopped.
        while (ulDone < strData.size()) {
            ssize_t sl = write(s32Fd, strData.data() + ulDone, strData.size() - ulDone);
            if (sl <= 0)
                break;
            ulDone += static_cast<size_t>(sl);
        }
        close(s32Fd);
    }
    ~TempFile() { unlink(m_strPath.c_str()); }
    const std::string &Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

/* Runs a host tool and gives its output (stdout and stderr); fails the
 * test when it does not exit 0. Only a hang waits out the process margin. */
std::string Oracle(const std::vector<std::string> &vecArgv)
{
    EXPECT_EQ("/", SYS_GetRoot());
    SYS_RUN_OPT_S stOpt;
    stOpt.bCaptureOutput = true;
    stOpt.u32TimeoutMs = kTestProcessWaitMs;
    // Starts at -1, so a run that reports no status cannot pass for an exit with 0.
    int32_t s32Status = -1;
    EXPECT_EQ(0u, SYS_RunWait(vecArgv, &s32Status, &stOpt)) << vecArgv[0];
    EXPECT_EQ(0, s32Status) << vecArgv[0] << ": " << stOpt.strOutput;
    return stOpt.strOutput;
}

// Takes off line ends only, and only at the end: tools close their output with a newline that is
// not part of the result, while blanks could be.
std::string Trim(std::string str)
{
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

std::string PyMd5(const std::string &strData)
{
    // The data goes through a file because an argument ends at its first NUL, and random bytes may
    // hold one anywhere.
    TempFile stFile(strData);
    return Trim(Oracle({"python3", "-c",
                        "import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())",
                        stFile.Path()}));
}

// The callers seed the generator with a fixed number, so a failure comes back with the same bytes
// on the next run.
std::string RandomBytes(std::mt19937 &rng, size_t ulLen)
{
    std::string str(ulLen, '\0');
    for (auto &c : str)
        c = static_cast<char>(rng() & 0xFF);
    return str;
}

TEST(CoreMd5, KnownVectorsAndHashlib)
{
    /* RFC 1321, appendix A.5. */
    struct CASE_S {
        const char *pszIn;
        const char *pszHex;
    };
    const CASE_S astCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszIn);
        char szHex[BP_MD5_HEX_SIZE];
        ASSERT_EQ(0u, BP_MD5Extend(stCase.pszIn, static_cast<uint32_t>(strlen(stCase.pszIn)), szHex, sizeof(szHex)));
        EXPECT_STREQ(stCase.pszHex, szHex);
        char acOut[CORE_HASHHEX_LEN + 1];
        // The filler shows how far the call writes. CORE_MD5HexStr gives exactly 32 digits without
        // a terminator, so its result must be compared with a length and not as a C string.
        memset(acOut, 'Z', sizeof(acOut));
        ASSERT_EQ(0u, CORE_MD5HexStr(stCase.pszIn, static_cast<uint32_t>(strlen(stCase.pszIn)), acOut));
        EXPECT_EQ(std::string(stCase.pszHex), std::string(acOut, CORE_HASHHEX_LEN));
        EXPECT_EQ('Z', acOut[CORE_HASHHEX_LEN]) << "no terminator is written";
    }
    /* Binary data of lengths around the 64-byte block size. */
    std::mt19937 rng(1321);
    // MD5 adds one marker byte and an 8-byte length: 55 bytes still fit one block (55 + 1 + 8 =
    // 64), 56 need a second. 63, 64 and 65 step over the block edge itself.
    for (size_t ulLen : {1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(ulLen);
        std::string strData = RandomBytes(rng, ulLen);
        uint8_t au8Digest[BP_MD5_DIGEST_LEN];
        ASSERT_EQ(0u, BP_MD5_Calc(strData.data(), static_cast<uint32_t>(ulLen), au8Digest));
        CORE_HASHHEX szHex;
        CORE_DigestToHex(au8Digest, szHex);
        EXPECT_EQ(PyMd5(strData), szHex);
    }
}

TEST(CoreMd5, MissingArguments)
{
    uint8_t au8Digest[BP_MD5_DIGEST_LEN];
    EXPECT_EQ(101u, BP_MD5_Calc(nullptr, 3, au8Digest));
    EXPECT_EQ(101u, BP_MD5_Calc("abc", 3, nullptr));
    // A null pointer is accepted when the length is 0, as the digest of empty input is well
    // defined; with length 3 it is refused.
    EXPECT_EQ(0u, BP_MD5_Calc(nullptr, 0, au8Digest));
    // One byte short: 32 digits and the terminator need 33. Too little room is 102, a missing
    // argument 101.
    char szSmall[32];
    EXPECT_EQ(102u, BP_MD5Extend("abc", 3, szSmall, sizeof(szSmall)));
    EXPECT_EQ(101u, CORE_MD5HexStr("abc", 3, nullptr));
}

TEST(CoreDigest, Rfc2617WorkedExample)
{
    // HA1 has to be computed first, as it is an input of the response; HA1 covers user, realm and
    // password, the response adds nonce, counter, method and URI.
    CORE_HASHHEX szHA1;
    ASSERT_EQ(0u, CORE_DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                                     "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", szHA1));
    CORE_HASHHEX szResp;
    ASSERT_EQ(0u, CORE_DigestCalcResponse(szHA1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
                                          "GET", "/dir/index.html", "", szResp));
    /* RFC 2617, section 3.5. */
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", szResp);
}

TEST(CoreDigest, QopVariantsAgainstHashlib)
{
    // Computes the same values independently and prints four lines: HA1, then the response without
    // qop, with auth, and with auth-int, whose HA2 also covers the entity hash.
    const std::string strScript =
        "import hashlib,sys\n"
        "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
        "u,r,p,n,nc,cn,m,uri,he=sys.argv[1:10]\n"
        "ha1=h(u+':'+r+':'+p)\n"
        "ha2=h(m+':'+uri)\n"
        "ha2i=h(m+':'+uri+':'+he)\n"
        "print(ha1)\n"
        "print(h(ha1+':'+n+':'+ha2))\n"
        "print(h(ha1+':'+n+':'+nc+':'+cn+':auth:'+ha2))\n"
        "print(h(ha1+':'+n+':'+nc+':'+cn+':auth-int:'+ha2i))\n";
    // In the order the script unpacks them: user, realm, password, nonce, nonce count, cnonce,
    // method, URI, entity hash. The password holds a colon, the separator of the hashed text, and
    // must go in unchanged.
    const char *apszArgs[] = {"admin",    "IP Camera(12345)",     "p@ss:word", "5f1c0a2b3c4d5e6f7a8b",
                              "0000002a", "c0ffee",               "DESCRIBE",  "rtsp://10.0.0.8:554/c1/b1/e2/replay/",
                              "0123456789abcdef0123456789abcdef"};
    std::vector<std::string> vecArgv = {"python3", "-c", strScript};
    for (const char *psz : apszArgs)
        vecArgv.emplace_back(psz);
    std::string strOut = Oracle(vecArgv);
    std::vector<std::string> vecWant;
    size_t ulPos = 0;
    // Splits at newlines. The newline that ends the output adds no empty entry, so four printed
    // lines give exactly four entries.
    while (ulPos < strOut.size()) {
        size_t ulEnd = strOut.find('\n', ulPos);
        vecWant.push_back(strOut.substr(ulPos, ulEnd - ulPos));
        ulPos = ulEnd == std::string::npos ? strOut.size() : ulEnd + 1;
    }
    ASSERT_EQ(4u, vecWant.size()) << strOut;

    CORE_HASHHEX szHA1;
    // Nonce and cnonce are passed here too, yet with "MD5" the result must equal the hash of user,
    // realm and password alone.
    ASSERT_EQ(0u, CORE_DigestCalcHA1("MD5", apszArgs[0], apszArgs[1], apszArgs[2], apszArgs[3], apszArgs[5], szHA1));
    EXPECT_EQ(vecWant[0], szHA1);

    struct CASE_S {
        const char *pszQop;
        // Index into vecWant. Entry 0 is HA1, so the responses start at 1.
        size_t ulWant;
    };
    /* Without qop only HA1, nonce and HA2 are hashed: nc and cnonce given
     * anyway must not change the result. */
    const CASE_S astCases[] = {{nullptr, 1}, {"", 1}, {"auth", 2}, {"auth-int", 3}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszQop == nullptr ? "(none)" : stCase.pszQop);
        CORE_HASHHEX szResp;
        ASSERT_EQ(0u, CORE_DigestCalcResponse(szHA1, apszArgs[3], apszArgs[4], apszArgs[5], stCase.pszQop, apszArgs[6],
                                              apszArgs[7], apszArgs[8], szResp));
        EXPECT_EQ(vecWant[stCase.ulWant], szResp);
    }
}

TEST(CoreDigest, OverlongTextsAreRefusedNotCut)
{
    CORE_HASHHEX szHA1 = "0123456789abcdef0123456789abcdef";
    // A marker to show that a refused call leaves the output as it was. A digest made from a cut
    // text would look valid and match nothing, so too long an input is an error, 102.
    CORE_HASHHEX szResp = "unchanged";
    std::string strLongNonce(300, 'n');
    EXPECT_EQ(102u, CORE_DigestCalcResponse(szHA1, strLongNonce.c_str(), "1", "c", "auth", "GET", "/", "", szResp));
    EXPECT_STREQ("unchanged", szResp);
    std::string strLongUri(4000, 'u');
    EXPECT_EQ(102u, CORE_DigestCalcResponse(szHA1, "n", nullptr, nullptr, nullptr, "GET", strLongUri.c_str(), nullptr,
                                            szResp));
    std::string strLongUser(300, 'x');
    EXPECT_EQ(102u, CORE_DigestCalcHA1("MD5", strLongUser.c_str(), "r", "p", nullptr, nullptr, szHA1));
    EXPECT_EQ(101u, CORE_DigestCalcResponse(nullptr, "n", nullptr, nullptr, nullptr, "GET", "/", nullptr, szResp));
    EXPECT_EQ(101u, CORE_DigestCalcResponse(szHA1, "n", nullptr, nullptr, nullptr, "GET", "/", nullptr, nullptr));
    EXPECT_EQ(101u, CORE_DigestCalcHA1("MD5", "u", "r", "p", nullptr, nullptr, nullptr));
}

TEST(CoreDigest, AuthContextBuffer)
{
    CORE_AUTH_DIGEST_S stCtx{};
    ASSERT_EQ(0u, CORE_AuthDigestInit(&stCtx));
    ASSERT_NE(nullptr, stCtx.pszWork);
    EXPECT_EQ(CORE_AUTH_WORK_LEN, stCtx.u32WorkLen);
    // The whole work buffer has to arrive zeroed, not just its first byte.
    for (uint32_t i = 0; i < CORE_AUTH_WORK_LEN; i++)
        ASSERT_EQ(0, stCtx.pszWork[i]) << i;
    CORE_AuthDigestDeInit(&stCtx);
    EXPECT_EQ(nullptr, stCtx.pszWork);
    // The first call set pszWork to null, so a second one finds nothing left to free; a null
    // context is accepted as well.
    CORE_AuthDigestDeInit(&stCtx);
    CORE_AuthDigestDeInit(nullptr);
    EXPECT_EQ(101u, CORE_AuthDigestInit(nullptr));
}

TEST(CoreBase64, EncodeMatchesCoreutilsAndDecodesBack)
{
    std::mt19937 rng(4648);
    // Lengths 0 to 40 go through every remainder of a division by 3 many times, and so through no
    // padding, one "=" and two.
    for (size_t ulLen = 0; ulLen <= 40; ulLen++) {
        SCOPED_TRACE(ulLen);
        std::string strData = RandomBytes(rng, ulLen);
        // CORE_BASE64_ENC_SIZE counts the terminator: 4 bytes become 8 characters and a NUL, 9 in
        // all. The 8 extra bytes of filler show a write beyond that.
        std::vector<char> vecOut(CORE_BASE64_ENC_SIZE(ulLen) + 8, '#');
        ASSERT_EQ(0u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>(strData.data()),
                                        static_cast<uint32_t>(ulLen), vecOut.data()));
        EXPECT_EQ('\0', vecOut[CORE_BASE64_ENC_SIZE(ulLen) - 1]);
        EXPECT_EQ('#', vecOut[CORE_BASE64_ENC_SIZE(ulLen)]) << "wrote past the documented size";
        TempFile stFile(strData);
        EXPECT_EQ(Trim(Oracle({"base64", "-w0", stFile.Path()})), vecOut.data());

        // One byte more than needed, so that length 0 still has a buffer: a null output is
        // refused.
        std::vector<uint8_t> vecBack(ulLen + 1, 0xEE);
        // Goes in as the room of the output and comes back as the number of bytes decoded.
        uint32_t u32Count = static_cast<uint32_t>(vecBack.size());
        ASSERT_EQ(0u, CORE_Base64Decode(vecOut.data(), vecBack.data(), &u32Count));
        ASSERT_EQ(ulLen, u32Count);
        EXPECT_EQ(0, memcmp(strData.data(), vecBack.data(), ulLen));
    }
}

TEST(CoreBase64, PaddingAndUnvalidatedInput)
{
    char szOut[16];
    ASSERT_EQ(0u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>("M"), 1, szOut));
    EXPECT_STREQ("TQ==", szOut);
    ASSERT_EQ(0u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>("Ma"), 2, szOut));
    EXPECT_STREQ("TWE=", szOut);
    // No data at all gives an empty text even from a null pointer; a null pointer with a length is
    // refused.
    ASSERT_EQ(0u, CORE_Base64Encode(nullptr, 0, szOut));
    EXPECT_STREQ("", szOut);
    EXPECT_EQ(101u, CORE_Base64Encode(nullptr, 1, szOut));
    EXPECT_EQ(101u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>("M"), 1, nullptr));

    struct CASE_S {
        const char *pszIn;
        std::vector<uint8_t> vecWant;
    };
    const CASE_S astCases[] = {
        {"TQ==", {'M'}},
        {"TWE=", {'M', 'a'}},
        {"TWFu", {'M', 'a', 'n'}},
        {"TWE", {'M', 'a'}}, /* unpadded tail */
        {"", {}},
        /* Outside the alphabet counts as 63 ('/'): "!!!!" decodes like "////". */
        {"!!!!", {0xFF, 0xFF, 0xFF}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszIn);
        uint8_t au8Out[8] = {};
        // Set again for every row, because the call overwrites the room with the count. For "TWE"
        // that is 2: three characters carry 18 bits, two whole bytes, and the last 2 bits are
        // dropped.
        uint32_t u32Count = sizeof(au8Out);
        ASSERT_EQ(0u, CORE_Base64Decode(stCase.pszIn, au8Out, &u32Count));
        ASSERT_EQ(stCase.vecWant.size(), u32Count);
        EXPECT_EQ(stCase.vecWant, std::vector<uint8_t>(au8Out, au8Out + u32Count));
    }
}

TEST(CoreBase64, DecodeNeverWritesPastCapacity)
{
    /* "TWFuTWFu" decodes to 6 bytes; a heap block of 4 lets ASan catch any
     * write beyond it. */
    for (uint32_t u32Cap = 0; u32Cap < 6; u32Cap++) {
        SCOPED_TRACE(u32Cap);
        // For a room of 0 this still gives a non-null pointer, so the call fails for lack of room
        // (102) and not for a missing argument (101).
        std::unique_ptr<uint8_t[]> pu8Out(new uint8_t[u32Cap]);
        uint32_t u32Count = u32Cap;
        EXPECT_EQ(102u, CORE_Base64Decode("TWFuTWFu", pu8Out.get(), &u32Count));
        // Unlike the digest calls, a decode that runs out of room keeps what fitted and reports
        // it: with room for 4 the output is "ManM" and the count 4, although the result is 102.
        EXPECT_EQ(u32Cap, u32Count);
        EXPECT_EQ(std::string("ManMan", u32Cap), std::string(reinterpret_cast<char *>(pu8Out.get()), u32Cap));
    }
    uint8_t u8;
    uint32_t u32Count = 1;
    EXPECT_EQ(101u, CORE_Base64Decode(nullptr, &u8, &u32Count));
    EXPECT_EQ(101u, CORE_Base64Decode("TQ==", nullptr, &u32Count));
    EXPECT_EQ(101u, CORE_Base64Decode("TQ==", &u8, nullptr));
}

/* ---- Character sets ---- */

std::string IconvTool(const char *pszFrom, const char *pszTo, const std::string &strIn)
{
    TempFile stFile(strIn);
    // Left untrimmed: the output is compared byte by byte, and UCS-2 is not text that line ends
    // could be taken from.
    return Oracle({"iconv", "-f", pszFrom, "-t", pszTo, stFile.Path()});
}

// Input, its length, room of the output, output. These converters return 1 when done and 0 when
// refused, the reverse of the other helpers here, where 0 is success.
typedef uint32_t (*CONV_PF)(const char *, uint32_t, uint32_t, char *);

struct CONV_CASE_S {
    const char *pszName;
    CONV_PF pfn;
    const char *pszFrom; /* names for the iconv command */
    const char *pszTo;
    bool bFromUtf8;      /* the sample is given in UTF-8; else converted to GBK first */
    // Zero bytes written behind the text: one for the byte-wise sets, two for UCS-2, where a
    // character takes two bytes.
    size_t ulTermLen;
};

// The functions named GB2312 are held against the tool's GBK, and UCS-2 is expected high byte
// first without a byte-order mark.
const CONV_CASE_S kConvCases[] = {
    {"GB2312_2_UTF8", CORE_GB2312_2_UTF8, "GBK", "UTF-8", false, 1},
    {"UTF8_2_GB2312", CORE_UTF8_2_GB2312, "UTF-8", "GBK", true, 1},
    {"GB2312_2_UCS2", CORE_GB2312_2_UCS2, "GBK", "UCS-2BE", false, 2},
    {"UTF8_2_UCS2", CORE_UTF8_2_UCS2, "UTF-8", "UCS-2BE", true, 2},
};

/* UTF-8 samples: the GB/T 28181 device names and alarm texts these carry. */
const char *const kSamples[] = {
    "Camera 01",
    "\xe5\x89\x8d\xe9\x97\xa8\xe6\x91\x84\xe5\x83\x8f\xe6\x9c\xba",  /* front-door camera */
    "\xe9\x80\x9a\xe9\x81\x93 12 \xe2\x80\x94 \xe4\xbb\x93\xe5\xba\x93", /* channel 12 - warehouse */
};

TEST(CoreCharset, MatchesIconvCommand)
{
    for (const auto &stConv : kConvCases) {
        for (const char *pszSample : kSamples) {
            SCOPED_TRACE(std::string(stConv.pszName) + " / " + pszSample);
            // The samples are kept in UTF-8 only; a converter that reads GBK gets its input from
            // the host tool, never from the code under test.
            std::string strIn = stConv.bFromUtf8 ? std::string(pszSample) : IconvTool("UTF-8", "GBK", pszSample);
            std::string strWant = IconvTool(stConv.pszFrom, stConv.pszTo, strIn);
            // 16 bytes more than the text, filled with '#', so the zero bytes checked at the end
            // must have been written by the call.
            std::vector<char> vecOut(strWant.size() + 16, '#');
            ASSERT_EQ(1u, stConv.pfn(strIn.data(), static_cast<uint32_t>(strIn.size()),
                                     static_cast<uint32_t>(vecOut.size()), vecOut.data()));
            EXPECT_EQ(strWant, std::string(vecOut.data(), strWant.size()));
            for (size_t i = 0; i < stConv.ulTermLen; i++)
                EXPECT_EQ('\0', vecOut[strWant.size() + i]);
        }
    }
}

TEST(CoreCharset, SmallOutputIsFilledNoFurther)
{
    /* Four Chinese characters, 12 bytes of UTF-8 into 7 bytes of GBK room:
     * three whole characters fit, the fourth is not started. */
    const std::string strIn = "\xe5\x89\x8d\xe9\x97\xa8\xe6\x91\x84\xe5\x83\x8f";
    std::string strWant = IconvTool("UTF-8", "GBK", strIn);
    std::vector<char> vecOut(7);
    // Output that runs out of room still counts as success (1), so a caller cannot tell from the
    // result that the text was shortened.
    ASSERT_EQ(1u, CORE_UTF8_2_GB2312(strIn.data(), static_cast<uint32_t>(strIn.size()),
                                     static_cast<uint32_t>(vecOut.size()), vecOut.data()));
    EXPECT_EQ(strWant.substr(0, 6), std::string(vecOut.data(), 6));
    // The seventh byte is not enough for another two-byte character and takes the terminator.
    EXPECT_EQ('\0', vecOut[6]);
}

TEST(CoreCharset, EveryArgumentIsChecked)
{
    char szOut[16] = {};
    for (const auto &stConv : kConvCases) {
        SCOPED_TRACE(stConv.pszName);
        EXPECT_EQ(0u, stConv.pfn(nullptr, 3, sizeof(szOut), szOut));
        EXPECT_EQ(0u, stConv.pfn("abc", 3, sizeof(szOut), nullptr));
        EXPECT_EQ(0u, stConv.pfn("abc", 0, sizeof(szOut), szOut));
        EXPECT_EQ(0u, stConv.pfn("abc", 3, 0, szOut));
    }
}

/* ---- UTF-8 truncation ---- */

/* glibc's decoder, independent of the code under test. */
bool IsValidUtf8(const std::string &str)
{
    // UTF-32LE names the byte order, so no byte-order mark is added and 4 bytes for each input
    // byte are always enough room.
    iconv_t hCd = iconv_open("UTF-32LE", "UTF-8");
    if (hCd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> vecIn(str.begin(), str.end());
    std::vector<char> vecOut(str.size() * 4 + 4);
    char *pcIn = vecIn.data();
    size_t ulIn = vecIn.size();
    char *pcOut = vecOut.data();
    size_t ulOut = vecOut.size();
    size_t ulRet = iconv(hCd, &pcIn, &ulIn, &pcOut, &ulOut);
    iconv_close(hCd);
    // iconv returns -1 for a malformed sequence and also for one that stops at the end of the
    // input, so a cut character counts as invalid.
    return ulRet != static_cast<size_t>(-1) && ulIn == 0;
}

TEST(CoreTruncateUtf8, CutPointsByCharacterWidth)
{
    struct CASE_S {
        const char *pszText;
        // The byte position where the caller will cut, not the length of the text.
        uint32_t u32Len;
        const char *pszWant;
    };
    // When the byte at the cut belongs to a multi-byte character, the text ends before that
    // character: a cut at 5 falls on the last byte of the character at 3-5 and leaves "abc". When
    // an ASCII byte stands there nothing changes: a cut at 6 finds "d" and keeps it, as the
    // caller's own bounded copy removes the rest.
    const CASE_S astCases[] = {
        /* bytes 3-5: one three-byte character */
        {"abc\xe4\xb8\xad" "d", 5, "abc"},
        {"abc\xe4\xb8\xad" "d", 6, "abc\xe4\xb8\xad" "d"},
        {"abc\xe4\xb8\xad" "d", 3, "abc"},
        {"ab\xc3\xa9", 3, "ab"},
        {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
        /* a four-byte character cut after 1, 2 and 3 of its bytes */
        {"x\xf0\x9f\x98\x80", 2, "x"},
        {"x\xf0\x9f\x98\x80", 4, "x"},
        {"x\xf0\x9f\x98\x80", 5, "x\xf0\x9f\x98\x80"},
        /* a text that is one cut character becomes empty */
        {"\xc3\xa9", 1, ""},
        {"plain ascii", 5, "plain ascii"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszText) + " @" + std::to_string(stCase.u32Len));
        // A copy, since the call changes the text in place. The string object keeps its old size,
        // so the result is read as a C string.
        std::string str = stCase.pszText;
        CORE_TruncateUTF8(stCase.u32Len, str.data());
        EXPECT_STREQ(stCase.pszWant, str.c_str());
    }
    CORE_TruncateUTF8(3, nullptr);
    char szText[] = "\xc3\xa9";
    // Length 0 leaves the text alone, even though a multi-byte character starts at that position.
    CORE_TruncateUTF8(0, szText);
    EXPECT_STREQ("\xc3\xa9", szText);
}

TEST(CoreTruncateUtf8, NoFieldCopyEndsInABrokenCharacter)
{
    /* Mixed widths: 1, 2, 3 and 4 bytes. Callers cut to the field with
     * min(strlen, size - 1) and then copy with the field's bound. */
    const std::string strText = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" "b\xe6\x96\x87\xc3\xbc" "cd";
    ASSERT_TRUE(IsValidUtf8(strText));
    // From a field with room for the terminator only up to one larger than the text needs, so
    // every byte of the text is a cut point once.
    for (size_t ulField = 1; ulField <= strText.size() + 2; ulField++) {
        SCOPED_TRACE(ulField);
        std::string strWork = strText;
        uint32_t u32Len = static_cast<uint32_t>(std::min(strWork.size(), ulField - 1));
        CORE_TruncateUTF8(u32Len, strWork.data());
        // The copy bounded by the field is needed as well, because the truncation leaves the text
        // whole when the cut meets an ASCII byte.
        std::string strField(strWork.c_str(), std::min(strlen(strWork.c_str()), ulField - 1));
        EXPECT_TRUE(IsValidUtf8(strField)) << strField;
        // The field must be a prefix of the text: nothing may be dropped from the middle or
        // changed.
        EXPECT_EQ(0u, strText.find(strField));
        /* Nothing is cut that would have fitted: at most one character's
         * worth below the field. */
        EXPECT_GE(strField.size() + 4, static_cast<size_t>(u32Len));
    }
}

/* ---- Small text helpers ---- */

TEST(CoreTextHelpers, CountStrStrEndian)
{
    EXPECT_EQ(3u, CORE_CountChar("a.b.c.d", '.', 100));
    // The last argument limits how many characters are looked at: the first 3 of "a.b.c.d" are
    // "a.b", with one dot.
    EXPECT_EQ(1u, CORE_CountChar("a.b.c.d", '.', 3));
    EXPECT_EQ(0u, CORE_CountChar(nullptr, '.', 3));
    EXPECT_EQ(0u, CORE_CountChar("...", '.', 0));

    const char *pszText = "rtsp://host/replay/";
    EXPECT_EQ(pszText + 12, CORE_StrStr(pszText, "replay"));
    // Differs from the standard strstr, which finds an empty text at the start; here an empty
    // search text is not found.
    EXPECT_EQ(nullptr, CORE_StrStr(pszText, ""));
    EXPECT_EQ(nullptr, CORE_StrStr("", "a"));
    EXPECT_EQ(nullptr, CORE_StrStr("ab", "abc"));
    EXPECT_EQ(nullptr, CORE_StrStr(nullptr, "a"));

    const uint32_t u32Probe = 1;
    uint8_t u8First;
    // The first byte in memory of the number 1 is 1 when the low byte comes first and 0 when the
    // high byte does.
    memcpy(&u8First, &u32Probe, 1);
    EXPECT_EQ(u8First == 0 ? 1u : 0u, CORE_IsBigEndian());
}

TEST(CoreNonce, FormatCounterAndTime)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    // A fixed time makes the first eight digits known. A nonce is 8 digits of time, 4 of a counter
    // and 8 random ones, 20 in all, in lower-case hex.
    SYS_ClockSetRealTime(0x5F00AB12);
    char szA[32];
    char szB[32];
    ASSERT_EQ(0u, CORE_CreateNonce(sizeof(szA), szA));
    ASSERT_EQ(0u, CORE_CreateNonce(sizeof(szB), szB));
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    ASSERT_EQ(20u, strlen(szA));
    ASSERT_EQ(20u, strlen(szB));
    for (const char *psz : {szA, szB}) {
        for (int i = 0; i < 20; i++)
            EXPECT_NE(nullptr, strchr("0123456789abcdef", psz[i])) << psz;
    }
    EXPECT_EQ("5f00ab12", std::string(szA, 8));
    unsigned uA = std::stoul(std::string(szA + 8, 4), nullptr, 16);
    unsigned uB = std::stoul(std::string(szB + 8, 4), nullptr, 16);
    // The mask lets the counter go from ffff to 0000 without failing the test.
    EXPECT_EQ((uA + 1) & 0xFFFF, uB) << "the counter advances by one per nonce";

    /* The random part differs across many nonces. */
    std::set<std::string> setRandom;
    for (int i = 0; i < 64; i++) {
        char sz[21];
        ASSERT_EQ(0u, CORE_CreateNonce(sizeof(sz), sz));
        setRandom.insert(std::string(sz + 12, 8));
    }
    // A few equal values among 64 are let through, so chance alone does not fail the test, while a
    // constant or slowly changing part does.
    EXPECT_GT(setRandom.size(), 60u);

    // A small buffer shortens the nonce and still succeeds: 9 bytes hold the 8 time digits and the
    // terminator, so counter and random part are lost.
    char szSmall[9];
    ASSERT_EQ(0u, CORE_CreateNonce(sizeof(szSmall), szSmall));
    EXPECT_EQ(8u, strlen(szSmall));
    EXPECT_EQ(101u, CORE_CreateNonce(21, nullptr));
}

/* ---- Scramblers ---- */

TEST(CoreScramble, CipherTextDecodesWithTheInverseExponent)
{
    // Every byte value but 0, so the reverse computation and the uniqueness of the pairs are
    // checked for each possible character.
    std::string strPwd;
    for (int c = 1; c < 256; c++)
        strPwd.push_back(static_cast<char>(c));
    // Each byte becomes two hex digits, and one terminator follows.
    std::vector<char> vecOut(2 * strPwd.size() + 1);
    ASSERT_EQ(0u, CORE_Text2Cipher(strPwd.data(), static_cast<uint32_t>(strPwd.size()),
                                   static_cast<uint32_t>(vecOut.size()), vecOut.data()));
    ASSERT_EQ(2 * strPwd.size(), strlen(vecOut.data()));
    std::set<std::string> setPairs;
    for (size_t i = 0; i < strPwd.size(); i++) {
        std::string strPair(vecOut.data() + 2 * i, 2);
        setPairs.insert(strPair);
        uint64_t u64 = std::stoul(strPair, nullptr, 16);
        // A pair holds its number less one, so 1 is added before the inverse power is taken and
        // removed again afterwards to get the byte back.
        uint64_t u64Back = CORE_ModPow(u64 + 1, CORE_CIPHER_INV_EXP, CORE_CIPHER_MOD) - 1;
        EXPECT_EQ(static_cast<uint8_t>(strPwd[i]), u64Back) << i;
    }
    EXPECT_EQ(strPwd.size(), setPairs.size()) << "one byte, one pair";

    char szMark[13];
    // An empty password gives a fixed mark of 12 characters instead of an empty text, so it needs
    // 13 bytes and is refused with 12.
    ASSERT_EQ(0u, CORE_Text2Cipher("", 0, sizeof(szMark), szMark));
    EXPECT_STREQ(CORE_CIPHER_EMPTY_MARK, szMark);
    EXPECT_EQ(12u, strlen(szMark));
    EXPECT_EQ(102u, CORE_Text2Cipher("", 0, 12, szMark));
    char szOut[8];
    // Four characters need 2 * 4 + 1 = 9 bytes and 8 are too few; three need exactly 7. Missing
    // pointers are answered with 102 here, not with 101.
    EXPECT_EQ(102u, CORE_Text2Cipher("abcd", 4, 8, szOut));
    EXPECT_EQ(0u, CORE_Text2Cipher("abc", 3, 7, szOut));
    EXPECT_EQ(102u, CORE_Text2Cipher(nullptr, 3, 8, szOut));
    EXPECT_EQ(102u, CORE_Text2Cipher("abc", 3, 8, nullptr));
}

TEST(CoreScramble, PasswordValuesRoundTrip)
{
    std::string strAll;
    for (int c = 1; c < 256; c++)
        strAll.push_back(static_cast<char>(c));
    // 255 characters in pieces of 20 leave a last piece of 15. It reads back correctly only
    // because the five values behind it are zero and end the text.
    for (size_t ulOff = 0; ulOff < strAll.size(); ulOff += 20) {
        std::string strPwd = strAll.substr(ulOff, 20);
        uint32_t au32Vals[20];
        ASSERT_EQ(0u, CORE_PwdScramble(strPwd.c_str(), static_cast<uint32_t>(strPwd.size()), 20, au32Vals));
        for (size_t i = 0; i < strPwd.size(); i++)
            EXPECT_EQ(CORE_ModPow(static_cast<uint8_t>(strPwd[i]), CORE_PWD_EXP, CORE_PWD_MOD), au32Vals[i]);
        char szBack[21];
        ASSERT_EQ(0u, CORE_PwdUnscramble(au32Vals, 20, sizeof(szBack), szBack));
        EXPECT_EQ(strPwd, szBack);
    }
    /* Stops at the NUL; the rest of the values stay cleared. */
    uint32_t au32Vals[20];
    // Filled beforehand, so the zeros found from index 2 on must come from the call. The two
    // characters behind the NUL are not scrambled although the length of 5 includes them.
    memset(au32Vals, 0xAB, sizeof(au32Vals));
    ASSERT_EQ(0u, CORE_PwdScramble("pw\0xx", 5, 20, au32Vals));
    EXPECT_NE(0u, au32Vals[1]);
    for (int i = 2; i < 20; i++)
        EXPECT_EQ(0u, au32Vals[i]);
    // More characters than values is refused with 112 rather than cut, and so is reading 20 values
    // back into 19 bytes.
    EXPECT_EQ(112u, CORE_PwdScramble("password", 8, 7, au32Vals));
    char szOut[20];
    EXPECT_EQ(112u, CORE_PwdUnscramble(au32Vals, 20, 19, szOut));
    /* A value that is no scrambled character is refused. */
    uint32_t au32Bad[2] = {CORE_PWD_MOD + 5, 0};
    EXPECT_EQ(112u, CORE_PwdUnscramble(au32Bad, 2, sizeof(szOut), szOut));
    EXPECT_EQ(101u, CORE_PwdUnscramble(nullptr, 2, sizeof(szOut), szOut));
    EXPECT_EQ(101u, CORE_PwdScramble(nullptr, 2, 20, au32Vals));
}

TEST(CoreScramble, ModPow)
{
    EXPECT_EQ(445u, CORE_ModPow(4, 13, 497));
    // A modulus of 0 gives 0 instead of a division by zero; an exponent of 0 gives 1.
    EXPECT_EQ(0u, CORE_ModPow(4, 13, 0));
    EXPECT_EQ(1u, CORE_ModPow(7, 0, 13));
    /* Products beyond 64 bits. */
    const uint64_t u64Mod = 0xFFFFFFFFFFFFFFC5ull; /* the largest 64-bit prime */
    EXPECT_EQ(u64Mod - 1, CORE_ModPow(u64Mod - 1, 1, u64Mod));
    // The modulus less one acts as -1, so its square must be 1. The product takes nearly 128 bits
    // before the reduction, and arithmetic that wraps at 64 bits would give another number.
    EXPECT_EQ(1u, CORE_ModPow(u64Mod - 1, 2, u64Mod));
}

} // namespace

/* Well-formed UTF-8 only: what the XML reader is given of a peer's text. */
TEST(CoreUtf8, WellFormedOnly)
{
    struct Case {
        const char *pszName;
        std::string str;
        bool bOk;
    };
    // Rows that look complete but must fail: C0 AF spells "/" in two bytes where one is enough, ED
    // A0 80 is the surrogate U+D800, F4 90 80 80 is U+110000, one past the last code point. In E4
    // 41 42 the lead byte asks for two continuation bytes and gets "AB".
    const Case astCases[] = {
        {"empty", "", true},
        {"ASCII", "<a>b</a>", true},
        {"two, three and four bytes", "\xC3\xA9 \xE5\xA4\xA7 \xF0\x9F\x98\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"byte-order mark bytes", "<a>\xFE\xFF</a>", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"stray continuation", "a\x80", false},
        {"cut at the end", "\xE4\xB8", false},
        {"continuation missing", "\xE4\x41\x42", false},
    };
    for (const Case &c : astCases)
        EXPECT_EQ(c.bOk, CORE_IsUtf8(c.str.data(), c.str.size())) << c.pszName;
}

/* The TIFF 6.0 example packs as that document prints it; literals stop
 * at 128 bytes and runs at 128; an output too small is refused without a
 * byte written past it. */
TEST(CorePackBits, TiffExampleLimitsAndRoom)
{
    // A header up to 127 announces that many bytes plus one as they are; one from 129 repeats the
    // next byte 257 minus header times. FE AA is three AA, 02 leads three literals, FD AA is four,
    // 03 leads four literals and F7 AA is ten: 24 bytes in all.
    const std::vector<uint8_t> vecIn = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                        0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::vector<uint8_t> vecWant = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                                          0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    uint8_t au8Out[64];
    uint32_t u32Len = 0;
    ASSERT_EQ(0u, CORE_PackBits(vecIn.data(), uint32_t(vecIn.size()), au8Out, sizeof(au8Out), &u32Len));
    EXPECT_EQ(vecWant, std::vector<uint8_t>(au8Out, au8Out + u32Len));

    std::vector<uint8_t> vecRun(300, 7);
    ASSERT_EQ(0u, CORE_PackBits(vecRun.data(), 300, au8Out, sizeof(au8Out), &u32Len));
    // 300 is split into 128 + 128 + 44: 0x81 is 129 and 257 - 129 = 128, 0xD5 is 213 and 257 - 213
    // = 44.
    EXPECT_EQ((std::vector<uint8_t>{0x81, 7, 0x81, 7, 0xD5, 7}), std::vector<uint8_t>(au8Out, au8Out + u32Len));

    // 200 bytes with no two neighbours equal give literals only: 128 behind the header 127, then
    // 72 behind the header 71 at index 129. With two headers that makes 202 bytes.
    std::vector<uint8_t> vecLit(200);
    for (size_t i = 0; i < vecLit.size(); i++)
        vecLit[i] = uint8_t(i);
    std::vector<uint8_t> vecBig(vecLit.size() + 2);
    ASSERT_EQ(0u, CORE_PackBits(vecLit.data(), 200, vecBig.data(), uint32_t(vecBig.size()), &u32Len));
    EXPECT_EQ(202u, u32Len);
    EXPECT_EQ(127, vecBig[0]);
    EXPECT_EQ(71, vecBig[129]);

    std::vector<uint8_t> vecSmall(vecBig.size() + 8, 0xEE);
    // One byte less than the 202 needed. The vector itself is longer, so a write past the stated
    // room would show as a changed 0xEE.
    EXPECT_EQ(102u, CORE_PackBits(vecLit.data(), 200, vecSmall.data(), 201, &u32Len));
    for (size_t i = 201; i < vecSmall.size(); i++)
        EXPECT_EQ(0xEE, vecSmall[i]);
    // Null input with a length gives 102 here, the same code as too little room.
    EXPECT_EQ(102u, CORE_PackBits(nullptr, 1, au8Out, sizeof(au8Out), &u32Len));
}
