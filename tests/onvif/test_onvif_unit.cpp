/*
 * The ONVIF client's pieces that need no camera: the fault table, the
 * duration and version helpers, the SHA-1 routines and the digest token
 * (checked against Python's hashlib).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "src/oag/oag_onvif_xml.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_process.h"
#include "platform/sys/sys_path.h"
#include "tests/support/test_root.h"

namespace {

// Unit tests that run the ONVIF client's routines in process and hold their results against
// expected values or an independent implementation. Fixed tables cover faults, durations, enum
// look-ups and per-service contexts. The hash and digest tests turn raw bytes into hex here and
// compare them with what a child Python process prints, while Base64 is compared with gSOAP and
// the base64 command. Failure cases usually preload the output or place guard bytes behind it, so
// an unwanted write shows up. Tests that change process-wide state, such as the log level, root
// directory or TZ, put it back before they end.
std::string Hex(const uint8_t *pu8, size_t ulLen)
{
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < ulLen; i++) {
        str += kHex[pu8[i] >> 4];
        str += kHex[pu8[i] & 15];
    }
    return str;
}

/* Runs a Python snippet; its stdout without the trailing newline. */
std::string Python(const std::string &strScript, const std::vector<std::string> &vecArgs = {})
{
    TestRoot stRoot;
    // The values go in as separate arguments after the script, so they arrive in sys.argv[1]
    // onwards without any quoting inside the Python text.
    std::vector<std::string> vecArgv = {"/usr/bin/python3", "-c", strScript};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    TestProcess stPy(vecArgv, stRoot.Dir());
    int s32Code = -1;
    // EXPECT is used because a fatal ASSERT returns void and cannot compile in a function that
    // returns a string. After a failure the caller still gets whatever was printed, and its own
    // comparison then fails too.
    EXPECT_TRUE(stPy.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(s32Code, 0) << stPy.Stderr();
    std::string str = stPy.Stdout();
    // print() ends its output with a newline, which would break the exact comparison with a hex or
    // Base64 text.
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

TEST(OnvifFault, ReasonAndDetailTable)
{
    // The reason is matched with its case: the lower-case "sender not authorized" falls through to
    // the general code 50001. The detail matters for "Timeout", where a failed tcp_connect turns
    // 51307 into 51308, but the same detail leaves "Connection refused" at 50001.
    struct {
        const char *pszReason;
        const char *pszDetail;
        uint32_t u32Code;
    } const kCases[] = {
        {"Sender not Authorized", nullptr, 50801},
        {"sender not authorized", nullptr, 50001},
        {"Remote user with weak password", nullptr, 50811},
        {"Weak password", nullptr, 50811},
        {"Host channel number exceed", nullptr, 51302},
        {"Host number exceed", nullptr, 51303},
        {"Timeout", nullptr, 51307},
        {"Timeout", "connect failed in tcp_connect()", 51308},
        {"Timeout", "recv failed", 51307},
        {"No route to host", nullptr, 51308},
        {"Optional Action Not Implemented", nullptr, 51309},
        {"Connection refused", "connect failed in tcp_connect()", 50001},
        {nullptr, nullptr, 50001},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszReason ? c.pszReason : "(none)");
        EXPECT_EQ(OAG_SOAP_PUB_MapFault(c.pszReason, c.pszDetail), c.u32Code);
    }
    /* A call that failed without any fault record. */
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    EXPECT_EQ(OAG_SOAP_PUB_ConvertSoapErrCode(pstCtx), 50001u);
    EXPECT_EQ(OAG_SOAP_PUB_ConvertSoapErrCode(nullptr), 50001u);
    // Destroy takes the address of the pointer and sets it to null, so a second call on the same
    // variable has to be harmless, as does a null address.
    OAG_SOAP_PUB_Destroy(&pstCtx);
    EXPECT_EQ(pstCtx, nullptr);
    OAG_SOAP_PUB_Destroy(&pstCtx);
    OAG_SOAP_PUB_Destroy(nullptr);
}

TEST(OnvifHelpers, DurationsAndVersions)
{
    // PT1H30M is 3600 + 1800 = 5400 seconds, and the fraction in PT1.5S is cut off, not rounded. A
    // day part is refused with 102. The last text is numerically just one hour and zero minutes,
    // so its refusal comes from its form and length, not from too large a value.
    struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Sec;
    } const kCases[] = {
        {"PT1H30M", 0, 5400}, {"PT45S", 0, 45}, {"PT2M10S", 0, 130}, {"PT", 0, 0}, {"PT1.5S", 0, 1},
        {"PT1M30S", 0, 90},   {"P1DT2H", 102, 7}, {nullptr, 102, 7},
        {"PT1H0000000000000000000000000000000000000000000000000000000000000000M", 102, 7},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        // Starting from 7 shows that a refused text leaves the caller's value as it was; the
        // failing rows expect that same 7.
        uint32_t u32Sec = 7;
        EXPECT_EQ(OAG_Onvif_PtDurationToSecond(c.pszText, &u32Sec), c.u32Ret);
        EXPECT_EQ(u32Sec, c.u32Sec);
    }
    // The major number decides first and the minor only breaks a tie: 2.0 is above 1.11 although 0
    // is less than 11, and 0.99 is below 1.0. Minors compare as whole numbers.
    EXPECT_EQ(OAG_Onvif_CompareVersion(1, 10, 1, 11), -1);
    EXPECT_EQ(OAG_Onvif_CompareVersion(1, 11, 1, 11), 0);
    EXPECT_EQ(OAG_Onvif_CompareVersion(2, 0, 1, 11), 1);
    EXPECT_EQ(OAG_Onvif_CompareVersion(0, 99, 1, 0), -1);
}

// SHA-1 works on 64-byte blocks and appends one marker byte and an 8-byte length. 55 bytes fill a
// block exactly (55 + 1 + 8 = 64), while 56 push the length into a second block, so the lengths on
// both sides take different paths through the padding.
TEST(OnvifSha1, MatchesHashlibAndFlags)
{
    /* Lengths around the padding edges (55, 56, 63, 64 bytes). */
    for (size_t ulLen : {0, 3, 55, 56, 63, 64, 65, 200}) {
        SCOPED_TRACE(ulLen);
        // The data is made of the letters a to z in turn, with no zero byte, so it can be handed
        // to Python unchanged as a command-line argument. Length 0 becomes an empty argument.
        std::string strData(ulLen, 'a');
        for (size_t i = 0; i < ulLen; i++)
            strData[i] = char('a' + i % 26);
        SHA1_CONTEXT_S stCtx;
        SHA1Reset(&stCtx);
        SHA1Input(reinterpret_cast<const uint8_t *>(strData.data()), uint32_t(ulLen), &stCtx);
        uint8_t au8Out[20];
        // The two result calls report success in opposite ways: SHA1ResultOut returns 0 when the
        // digest is good, SHA1Result returns 1.
        ASSERT_EQ(SHA1ResultOut(&stCtx, au8Out), 0);
        EXPECT_EQ(Hex(au8Out, 20),
                  Python("import hashlib,sys;print(hashlib.sha1(sys.argv[1].encode()).hexdigest())", {strData}));
    }
    /* Input after the result corrupts the context. */
    SHA1_CONTEXT_S stCtx;
    SHA1Reset(&stCtx);
    const uint8_t au8Abc[] = {'a', 'b', 'c'};
    SHA1Input(au8Abc, 3, &stCtx);
    EXPECT_EQ(SHA1Result(&stCtx), 1);
    // The first SHA1Result has closed the message, so this input marks the context as corrupted.
    // From then on SHA1Result gives 0 and SHA1ResultOut gives 1, until a reset.
    SHA1Input(au8Abc, 3, &stCtx);
    EXPECT_EQ(SHA1Result(&stCtx), 0);
    uint8_t au8Out[20];
    EXPECT_EQ(SHA1ResultOut(&stCtx, au8Out), 1);
}

TEST(OnvifWsse, DigestEqualsHashlib)
{
    uint8_t au8Nonce[16];
    ASSERT_EQ(__Onvif_CalcNonce(au8Nonce), 0u);
    uint8_t au8Nonce2[16];
    ASSERT_EQ(__Onvif_CalcNonce(au8Nonce2), 0u);
    // Two nonces in a row have to differ, since a repeated nonce would let the digest repeat for
    // the same time and password.
    EXPECT_NE(memcmp(au8Nonce, au8Nonce2, 16), 0);
    EXPECT_EQ(__Onvif_CalcNonce(nullptr), 102u);

    const char *pszCreated = "2026-12-12T20:00:00Z";
    // The digest is SHA-1 over the raw nonce bytes, then the creation time, then the password,
    // with nothing between them. The nonce travels to Python as hex and is turned back into bytes
    // before hashing; hashing its hex text would give another digest.
    const char *kScript = "import hashlib,sys,base64;"
                          "print(hashlib.sha1(bytes.fromhex(sys.argv[1])+sys.argv[2].encode()+sys.argv[3].encode())"
                          ".hexdigest())";
    // The empty password must still give a valid digest, and the third one holds a two-byte UTF-8
    // character, which shows that the password is hashed as its UTF-8 bytes.
    for (const char *pszPasswd : {"secret", "", "p\xc3\xa4ss"}) {
        SCOPED_TRACE(pszPasswd);
        uint8_t au8Digest[20];
        ASSERT_EQ(__Onvif_CalcDigest(pszCreated, au8Nonce, 16, pszPasswd, au8Digest), 0);
        EXPECT_EQ(Hex(au8Digest, 20), Python(kScript, {Hex(au8Nonce, 16), pszCreated, pszPasswd}));
    }
    uint8_t au8Digest[20];
    EXPECT_EQ(__Onvif_CalcDigest(nullptr, au8Nonce, 16, "x", au8Digest), 102);
}

TEST(OnvifWsse, TokenOfThePluginEqualsHashlibAndIsReplacedInPlace)
{
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    // The Ex form takes the time as an argument, so the creation text can be checked exactly:
    // 1700000000 is 2023-11-14T22:13:20Z.
    ASSERT_EQ(OAG_Onvif_EncryptHeaderEx("admin", "pw1", pstCtx, 1700000000), 0u);
    struct _wsse__UsernameToken *pstTok = soap_wsse_UsernameToken(pstCtx, nullptr);
    ASSERT_NE(pstTok, nullptr);
    EXPECT_STREQ(pstTok->wsu__Created, "2023-11-14T22:13:20Z");
    // The nonce is copied into a string because the second token below replaces the one on this
    // context, and the old text is needed for the comparison.
    std::string strNonce1 = pstTok->Nonce->__item;
    EXPECT_STREQ(pstTok->Nonce->EncodingType,
                 "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");
    // Here the nonce is Base64 text in the token and has to decode to 20 bytes, unlike the 16
    // bytes of the test above. If it does not, the assert ends Python with an error code, which
    // the helper reports. The digest is compared as Base64 too, because that is how the password
    // element carries it.
    const char *kScript = "import hashlib,sys,base64;"
                          "n=base64.b64decode(sys.argv[1]);assert len(n)==20;"
                          "print(base64.b64encode(hashlib.sha1(n+sys.argv[2].encode()+sys.argv[3].encode()).digest())"
                          ".decode())";
    EXPECT_EQ(pstTok->Password->__item, Python(kScript, {strNonce1, pstTok->wsu__Created, "pw1"}));

    /* A second token on the same context replaces the first. */
    ASSERT_EQ(OAG_Onvif_EncryptHeader("admin", "pw2", pstCtx), 0u);
    struct _wsse__UsernameToken *pstTok2 = soap_wsse_UsernameToken(pstCtx, nullptr);
    ASSERT_EQ(pstTok2, pstCtx->header->wsse__Security->UsernameToken);
    EXPECT_NE(std::string(pstTok2->Nonce->__item), strNonce1);
    // This form of the call takes no time argument, so the creation text must have moved on from
    // the fixed 2023 value.
    EXPECT_STRNE(pstTok2->wsu__Created, "2023-11-14T22:13:20Z");
    EXPECT_EQ(pstTok2->Password->__item, Python(kScript, {pstTok2->Nonce->__item, pstTok2->wsu__Created, "pw2"}));

    EXPECT_EQ(OAG_Onvif_EncryptHeader(nullptr, "x", pstCtx), 102u);
    OAG_SOAP_PUB_Destroy(&pstCtx);
}

TEST(OnvifWsse, SetAuthWithEmptyUserAddsNothing)
{
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    OAG_SOAP_PUB_SetAuth(pstCtx, "", "pw");
    EXPECT_EQ(soap_wsse_UsernameToken(pstCtx, nullptr), nullptr);
    // gSOAP sends userid and passwd as HTTP credentials when they are set, so they have to stay
    // null both for an empty user and after a real login.
    EXPECT_EQ(pstCtx->userid, nullptr);
    EXPECT_EQ(pstCtx->passwd, nullptr);
    /* A user name: the token only, never HTTP Basic credentials. */
    OAG_SOAP_PUB_SetAuth(pstCtx, "admin", "pw");
    EXPECT_NE(soap_wsse_UsernameToken(pstCtx, nullptr), nullptr);
    EXPECT_EQ(pstCtx->userid, nullptr);
    EXPECT_EQ(pstCtx->passwd, nullptr);
    OAG_SOAP_PUB_Destroy(&pstCtx);
}

} // namespace

namespace {

TEST(OagPub, EnumByString)
{
    // "G711" stands at index 0 and index 3, and the look-up has to return the first. The match
    // respects case, and a null table, null text or unknown name gives back the caller's default,
    // here 99.
    const char *const kTable[] = {"G711", "G726", "AAC", "G711"};
    struct {
        const char *const *ppszTable;
        const char *pszText;
        uint32_t u32Want;
    } const kCases[] = {
        {kTable, "G711", 0}, {kTable, "AAC", 2}, {kTable, "aac", 99}, {kTable, "", 99},
        {kTable, nullptr, 99}, {nullptr, "G711", 99},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        EXPECT_EQ(OAG_Pub_GetEnumByString(c.ppszTable, 4, c.pszText, 99), c.u32Want);
    }
    // A null entry must be tolerated, not compared as a string; the result is the default of 7.
    const char *const kEmpty[] = {nullptr};
    EXPECT_EQ(OAG_Pub_GetEnumByString(kEmpty, 1, "x", 7), 7u);
    /* Only the first u32Num entries count. */
    EXPECT_EQ(OAG_Pub_GetEnumByString(kTable, 2, "AAC", 5), 5u);
}

} // namespace

namespace {

TEST(OnvifContexts, PerServiceTimeOutsTablesAndModes)
{
    struct {
        const char *pszName;
        uint32_t (*pfnInit)(OAG_SOAP_CTX_S *);
        void (*pfnDeinit)(OAG_SOAP_CTX_S *);
        int s32Timeout;
        size_t ulRows;
        bool bPrivate; /* the table carries the private extension */
        bool bStore;   /* the whole message is stored (length sent) */
    } const kCases[] = {
        {"device", OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit, 3, 17, true, false},
        {"device I/O", OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit, 8, 16, false, false},
        {"media", OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit, 8, 22, false, true},
        {"analytics", __OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit, 8, 25, false, false},
        {"imaging", __OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit, 8, 24, true, true},
        {"mask", OAG_Onvif_Mask_Soap_Init, OAG_Onvif_Mask_Soap_Deinit, 8, 24, true, true},
        {"PTZ", OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit, 8, 22, true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Each service gets a fresh context, so no timeout, mode or namespace table set by the
        // previous row can make this one pass.
        auto pStore = std::make_unique<OAG_SOAP_CTX_STORE_S>();
        OAG_SOAP_CTX_S *pstCtx = pStore->Ctx();
        ASSERT_EQ(c.pfnInit(pstCtx), 0u);
        EXPECT_EQ(pstCtx->recv_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->send_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->connect_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->accept_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->recv_maxlength, OAG_ONVIF_MAX_ANSWER);
        // With this mode gSOAP keeps char strings as UTF-8, so text outside ASCII is not reduced
        // to single bytes.
        EXPECT_NE(pstCtx->mode & SOAP_C_UTFSTRING, 0u);
        EXPECT_EQ(pstCtx->imode & SOAP_DOM_NODE, 0u);
        EXPECT_EQ(pstCtx->omode & SOAP_DOM_NODE, 0u);
        // SOAP_IO is a two-bit field, not one flag: chunked output has the store bit set as well.
        // The field therefore has to be masked and compared as a whole.
        EXPECT_EQ((pstCtx->omode & SOAP_IO) == SOAP_IO_STORE, c.bStore);
        size_t ulRows = 0;
        bool bPrivate = false;
        // A gSOAP namespace table ends with a row whose id is null. That row stops the loop and is
        // not counted.
        for (const struct Namespace *pstNs = pstCtx->namespaces; pstNs && pstNs->id; pstNs++, ulRows++)
            bPrivate = bPrivate || !strcmp(pstNs->id, "tpl");
        EXPECT_EQ(ulRows, c.ulRows);
        EXPECT_EQ(bPrivate, c.bPrivate);
        c.pfnDeinit(pstCtx);
        EXPECT_EQ(c.pfnInit(nullptr), 102u);
        c.pfnDeinit(nullptr);
    }
}

/* The TIFF 6.0 PackBits example: packed and unpacked forms of one line. */
TEST(OnvifCells, PackBitsMatchesTheTiffExample)
{
    // In the packed form a header n up to 127 means n + 1 literal bytes, and one above 128 means
    // 257 - n copies of the next byte. So 0xFE 0xAA is three times 0xAA, 0x02 announces three
    // literals, 0xFD gives four copies, 0x03 four literals and 0xF7 ten copies: 3 + 3 + 4 + 4 + 10
    // = 24 bytes.
    const std::vector<uint8_t> vecPlain = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                           0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::vector<uint8_t> vecPacked = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                                            0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    uint8_t au8Out[64] = {0};
    uint32_t u32Len = 0;
    ASSERT_EQ(OAG_Onvif_PackBits(vecPlain.data(), uint32_t(vecPlain.size()), au8Out, sizeof(au8Out), &u32Len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(au8Out, au8Out + u32Len), vecPacked);
    ASSERT_EQ(OAG_Onvif_UnPackBits(vecPacked.data(), uint32_t(vecPacked.size()), au8Out, sizeof(au8Out), &u32Len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(au8Out, au8Out + u32Len), vecPlain);
    /* A header of 128 is skipped; packets stop at 128 bytes. */
    const uint8_t au8Skip[] = {0x80, 0x00, 0x07};
    ASSERT_EQ(OAG_Onvif_UnPackBits(au8Skip, 3, au8Out, sizeof(au8Out), &u32Len), 0u);
    EXPECT_EQ(u32Len, 1u);
    EXPECT_EQ(au8Out[0], 0x07);
    // 300 equal bytes split into runs of 128, 128 and 44, whose headers are 257 - 128 = 0x81 twice
    // and 257 - 44 = 0xD5.
    std::vector<uint8_t> vecLong(300, 0x55);
    std::vector<uint8_t> vecBuf(16);
    ASSERT_EQ(OAG_Onvif_PackBits(vecLong.data(), 300, vecBuf.data(), 16, &u32Len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(vecBuf.begin(), vecBuf.begin() + u32Len),
              (std::vector<uint8_t>{0x81, 0x55, 0x81, 0x55, 0xD5, 0x55}));
    /* Nothing past the output: a 4-byte output takes neither form. */
    uint8_t au8Small[5] = {0, 0, 0, 0, 0xEE};
    EXPECT_EQ(OAG_Onvif_PackBits(vecPlain.data(), uint32_t(vecPlain.size()), au8Small, 4, &u32Len), 102u);
    EXPECT_EQ(OAG_Onvif_UnPackBits(vecPacked.data(), uint32_t(vecPacked.size()), au8Small, 4, &u32Len), 102u);
    EXPECT_EQ(au8Small[4], 0xEE);
}

TEST(OnvifCells, Base64MatchesTheRuntimeAndCoreutils)
{
    TestRoot stRoot;
    OAG_SOAP_CTX_S *pstSoap = soap_new();
    std::string strBytes;
    // The lengths cover each possible padding: 3 needs none, 2 and 50 need one "=", 1 and 4 need
    // two. In the data, the odd step of 37 runs through all 256 byte values before it repeats.
    for (size_t ulLen : {0u, 1u, 2u, 3u, 4u, 50u, 255u, 765u}) {
        SCOPED_TRACE(ulLen);
        std::vector<uint8_t> vec(ulLen);
        for (size_t i = 0; i < ulLen; i++)
            vec[i] = uint8_t(i * 37 + 11);
        char szOut[1024];
        ASSERT_EQ(OAG_Onvif_Base64Encode(vec.data(), uint32_t(ulLen), szOut, sizeof(szOut)), 0u);
        const char *pszSoap = soap_s2base64(pstSoap, vec.data(), nullptr, int(ulLen));
        // The runtime's result may be null, which is taken as an empty text so that it can be
        // compared with ours.
        EXPECT_STREQ(szOut, pszSoap ? pszSoap : "");
        std::string strFile = stRoot.Path("/bytes");
        FILE *pf = fopen(strFile.c_str(), "wb");
        ASSERT_NE(pf, nullptr);
        if (ulLen > 0)
            fwrite(vec.data(), 1, ulLen, pf);
        fclose(pf);
        // -w0 turns off the line breaks that base64 puts into long output; ours has none.
        TestProcess stB64({"base64", "-w0", strFile}, stRoot.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stB64.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(stB64.Stdout(), szOut);
        uint8_t au8Back[1024];
        uint32_t u32Back = 0;
        ASSERT_EQ(OAG_Onvif_Base64Decode(szOut, au8Back, sizeof(au8Back), &u32Back), 0u);
        EXPECT_EQ(std::vector<uint8_t>(au8Back, au8Back + u32Back), vec);
    }
    // soap_s2base64 was given no buffer, so its texts live in memory that the context manages.
    // soap_end releases them and has to come before the context itself is freed.
    soap_end(pstSoap);
    soap_free(pstSoap);
    /* The text of 765 packed bytes takes 1021 bytes; 766 no longer fit. */
    std::vector<uint8_t> vec(766, 1);
    char szOut[1024];
    EXPECT_EQ(OAG_Onvif_Base64Encode(vec.data(), 766, szOut, sizeof(szOut)), 102u);
    uint8_t au8Two[2];
    uint32_t u32Len = 0;
    // "AAAA" stands for three bytes and only two fit. "AAA" holds just two whole bytes, which
    // would fit, so it is refused because its length is not a multiple of four.
    EXPECT_EQ(OAG_Onvif_Base64Decode("AAAA", au8Two, 2, &u32Len), 102u);
    EXPECT_EQ(OAG_Onvif_Base64Decode("AAA", au8Two, 2, &u32Len), 102u);
}

TEST(OnvifCells, GridOf22By18AndItsBounds)
{
    uint8_t au8Grid[OAG_ANALYTICS_GRID_SIZE] = {0};
    char szText[OAG_ANALYTICS_GRID_SIZE];
    // 18 times 22 is 396 cells, one bit each, which takes 49.5 and so 50 bytes. The run header is
    // 257 - 50 = 207 = 0xCF.
    ASSERT_EQ(OAG_Onvif_Analytics_EncodeCells(au8Grid, 18, 22, szText, sizeof(szText)), 0u);
    EXPECT_STREQ(szText, "zwA="); /* 0xCF 0x00: one run of 50 */
    // The 50th byte has four bits beyond the last cell. They are packed as they stand: clearing
    // them would end the run at 49 bytes and change the text.
    memset(au8Grid, 0xFF, 50);
    ASSERT_EQ(OAG_Onvif_Analytics_EncodeCells(au8Grid, 18, 22, szText, sizeof(szText)), 0u);
    EXPECT_STREQ(szText, "z/8="); /* 0xCF 0xFF */
    // The buffer is eight bytes longer than the grid and filled with 0x5A. Decoding has to clear
    // the grid behind the 50 bytes it unpacked, yet leave the byte after the grid alone.
    uint8_t au8Back[OAG_ANALYTICS_GRID_SIZE + 8];
    memset(au8Back, 0x5A, sizeof(au8Back));
    ASSERT_EQ(OAG_Onvif_Analytics_DecodeCells("z/8=", au8Back), 0u);
    for (size_t i = 0; i < OAG_ANALYTICS_GRID_SIZE; i++)
        ASSERT_EQ(au8Back[i], i < 50 ? 0xFF : 0x00) << i;
    EXPECT_EQ(au8Back[OAG_ANALYTICS_GRID_SIZE], 0x5A);
    /* Above 8192 cells, or a grid whose packed text passes its buffer. */
    EXPECT_EQ(OAG_Onvif_Analytics_EncodeCells(au8Grid, 91, 91, szText, sizeof(szText)), 102u);
    // Neighbouring bytes differ by 7 or 8, so there is no run to shorten. 128 times 64 is exactly
    // 8192 cells and passes the cell limit, but the packed bytes gain headers and Base64 adds
    // another third.
    for (size_t i = 0; i < OAG_ANALYTICS_GRID_SIZE; i++)
        au8Grid[i] = uint8_t(i * 7 + (i >> 3));
    EXPECT_EQ(OAG_Onvif_Analytics_EncodeCells(au8Grid, 128, 64, szText, sizeof(szText)), 102u);
    /* A text that unpacks past the grid leaves it untouched: 9 runs of 128. */
    std::string strHuge;
    // Each eight-character piece decodes to 0x81 0xFF three times, that is 384 bytes of 0xFF, so
    // nine pieces would unpack to 3456 bytes.
    for (int i = 0; i < 9; i++)
        strHuge += "gf+B/4H/";
    memset(au8Back, 0x5A, sizeof(au8Back));
    EXPECT_EQ(OAG_Onvif_Analytics_DecodeCells(strHuge.c_str(), au8Back), 102u);
    // 4000 letters A are 3000 zero bytes, which read as 1500 one-byte literals. The loop below
    // covers both failed calls, so the decoder may not write to the grid until it knows that the
    // whole text fits.
    EXPECT_EQ(OAG_Onvif_Analytics_DecodeCells(std::string(4000, 'A').c_str(), au8Back), 102u);
    for (uint8_t u8 : au8Back)
        ASSERT_EQ(u8, 0x5A);
}

TEST(OnvifXml, PreParseChildCountAndDurations)
{
    const char *pszIn = "<a>  text <b x=\"1\"> t </b>\n<b/></a>";
    char szOut[64] = {0};
    // The length counts the closing zero byte. Text and white space between tags are dropped,
    // while attributes and the tags themselves stay as written. No output size is passed, so the
    // caller must provide enough room.
    ASSERT_EQ(OAG_Onvif_PreParseXML(pszIn, uint32_t(strlen(pszIn) + 1), szOut), 0u);
    EXPECT_STREQ(szOut, "<a><b x=\"1\"></b><b/></a>");
    char szSmall[8];
    memset(szSmall, 'Z', sizeof(szSmall));
    ASSERT_EQ(OAG_Onvif_PreParseXML(pszIn, 6, szSmall), 0u);
    EXPECT_STREQ(szSmall, "<a>"); /* five characters of the source read */
    // "<a>" and its zero byte fill indexes 0 to 3, so index 4 must still hold the filler.
    EXPECT_EQ(szSmall[4], 'Z');
    EXPECT_EQ(OAG_Onvif_PreParseXML(nullptr, 4, szOut), 102u);
    EXPECT_EQ(OAG_Onvif_PreParseXML(pszIn, 4, nullptr), 102u);

    mxml_node_t *pstDoc = mxmlLoadString(nullptr, "<r><p/><q><p/><p><p/></p></q><pp/></r>", MXML_OPAQUE_CALLBACK);
    ASSERT_NE(pstDoc, nullptr);
    // Elements are counted at every depth below the given node: one directly in r, two in q and
    // one nested inside another p. The name has to match in full, so pp does not count.
    EXPECT_EQ(OAG_Onvif_GetChildNodeCnt(pstDoc, "p"), 4u);
    EXPECT_EQ(OAG_Onvif_GetChildNodeCnt(mxmlFindElement(pstDoc, pstDoc, "q", nullptr, nullptr, MXML_DESCEND), "p"), 3u);
    EXPECT_EQ(OAG_Onvif_GetChildNodeCnt(pstDoc, nullptr), 0u);
    EXPECT_EQ(OAG_Onvif_GetChildNodeCnt(nullptr, "p"), 0u);
    mxmlDelete(pstDoc);

    /* Each with its log line (the level-1 ones too), byte for byte. */
    const uint32_t u32Level = BP_LOG_GetLevel();
    BP_LOG_SetLevel(BP_LOG_DETAIL);
    LogTrap stLog;
    // Units must come in the order H, M, S with digits before each, which rules out PT5S3M and
    // PTS. 4294967296 is one more than 32 bits can hold. In PT1193047H the number itself fits, but
    // times 3600 it is 4294969200, which is past the 32-bit maximum of 4294967295. A null log text
    // means that only the result is checked.
    struct {
        const char *pszText;
        uint32_t u32Ret, u32Sec;
        const char *pszLog;
    } const kCases[] = {
        {"PT1M5S", 0, 65, "Duration time[PT1M5S]: parse hour = 0, minute = 1, second = 5."},
        {"PT1H2M5S", 0, 3725, "Duration time[PT1H2M5S]: parse hour = 1, minute = 2, second = 5."},
        {"PT5M", 0, 300, nullptr},
        {"PT10S", 0, 10, nullptr},
        {"PT", 0, 0, "Duration time[PT]: parse hour = 0, minute = 0, second = 0."},
        {"PT2H", 0, 7200, nullptr},
        {"PT1.5S", 0, 1, nullptr},
        {"PT-5S", 102, 7, "Faild to parse time form[PT-5S]."},
        {"P1D", 102, 7, "Invalid input pcDurationTime[P1D]."},
        {"5S", 102, 7, "Invalid input pcDurationTime[5S]."},
        {"PT5X", 102, 7, "Faild to parse time form[PT5X]."},
        {"PT5S3M", 102, 7, nullptr},
        {"PT4294967296S", 102, 7, "Faild to parse time form[PT4294967296S]."},
        {"PT1193047H", 102, 7, nullptr},
        {"PTS", 102, 7, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszText);
        uint32_t u32Sec = 7;
        EXPECT_EQ(OAG_Onvif_TransPtTimeToSecond(c.pszText, &u32Sec), c.u32Ret);
        EXPECT_EQ(u32Sec, c.u32Sec);
        if (c.pszLog) {
            EXPECT_TRUE(stLog.HasText(c.pszLog));
        }
    }
    uint32_t u32Sec = 0;
    EXPECT_EQ(OAG_Onvif_TransPtTimeToSecond(nullptr, &u32Sec), 102u);
    EXPECT_EQ(OAG_Onvif_TransPtTimeToSecond("PT1S", nullptr), 102u);
    EXPECT_TRUE(stLog.HasText("Invalid null input param."));
    /* An over-long text is cut where the reader stops. */
    const std::string strLong = "PT1S" + std::string(100, '0');
    EXPECT_EQ(OAG_Onvif_TransPtTimeToSecond(strLong.c_str(), &u32Sec), 102u);
    EXPECT_TRUE(stLog.HasText("The string PT time[" + strLong + "] is too long."));
    BP_LOG_SetLevel(u32Level);
}

/* A fresh root from tools/mkroot.sh holds the zone-name table the client
 * opens: every whole-hour offset from UTC-12 to UTC+14 gets names, and the
 * TZ text built from them is one the C library reads back to that offset
 * and that standard-time name (the table is loaded once a process: this
 * is the only test of this binary that loads it). */
TEST(OnvifTimeZoneTable, FreshRootNamesEveryWholeHourZone)
{
    TestRoot stTmp;
    const std::string strBox = stTmp.Dir() + "/box";
    TestProcess stMkroot({TestSourceDir() + "/tools/mkroot.sh", strBox}, stTmp.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMkroot.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(s32Code, 0) << stMkroot.Stderr();
    // The old root is copied before the change, so that it can be restored whatever SYS_SetRoot
    // does with its storage.
    const std::string strOldRoot = SYS_GetRoot();
    ASSERT_EQ(SYS_SetRoot(strBox.c_str()), 0u);
    LogTrap stLog;
    // The root has to point at the new box by now, because the table is opened below it, and the
    // trap must already exist to catch a failed open.
    OAG_Onvif_Devicemgmt_InitTimeZoneTable();
    EXPECT_FALSE(stLog.HasText("Open time zone table failed"));
    (void)SYS_SetRoot(strOldRoot.c_str());

    // POSIX counts offsets west of Greenwich, so UTC+1 reads CET-1. A zone without a letter name
    // gets a numeric one in angle brackets, and the summer name is one hour ahead: +04 becomes
    // +05, and CST at +8 gets <+09>.
    struct {
        int32_t s32EastHours;
        const char *pszWant; /* nullptr: only read back */
    } const kCases[] = {
        {1, "CET-1CEST,M3.2.0/2,M11.1.0/3"},  {8, "CST-8<+09>,M3.2.0/2,M11.1.0/3"},
        {-5, "EST5EDT,M3.2.0/2,M11.1.0/3"},   {0, "GMT0BST,M3.2.0/2,M11.1.0/3"},
        {4, "<+04>-4<+05>,M3.2.0/2,M11.1.0/3"}, {-12, nullptr}, {14, nullptr},
        {-3, nullptr}, {9, nullptr}, {12, nullptr},
    };
    // The text is copied because setenv may invalidate what getenv returned. The pointer is later
    // only compared with null, which tells an unset TZ from an empty one.
    const char *pszOldTz = getenv("TZ");
    const std::string strOldTz = pszOldTz != nullptr ? pszOldTz : "";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.s32EastHours);
        // Months count from 0 here and from 1 in the TZ text: {2, 2, 0, 2} becomes M3.2.0/2, the
        // second Sunday of March at 2:00, and {10, 1, 0, 3} becomes M11.1.0/3.
        OAG_DST_CFG_S stDst = {1, 60, {2, 2, 0, 2}, {10, 1, 0, 3}};
        char szTZ[48];
        // The builder wants minutes west of UTC, hence the minus: 8 hours east is passed as -480.
        OAG_Onvif_Devicemgmt_BuildPosixTZ(-c.s32EastHours * 60, &stDst, szTZ);
        if (c.pszWant != nullptr) {
            EXPECT_STREQ(szTZ, c.pszWant);
        }
        /* The standard-time name is the text before the offset, without
         * the angle brackets of a numeric one. */
        std::string strName = szTZ;
        // "<+04>-4<+05>" gives "+04", and "CET-1CEST" gives "CET".
        strName = strName[0] == '<' ? strName.substr(1, strName.find('>') - 1)
                                    : strName.substr(0, strName.find_first_of("+-0123456789"));
        ASSERT_FALSE(strName.empty()) << szTZ;
        setenv("TZ", szTZ, 1);
        // localtime_r need not look at TZ again by itself, so the new value has to be loaded
        // explicitly.
        tzset();
        // Mid-January lies outside the March to November summer period used for every row, so the
        // C library must report the standard offset and name.
        const time_t tWinter = 1768478400; /* 2026-01-15 12:00 UTC */
        struct tm stTm = {};
        ASSERT_NE(localtime_r(&tWinter, &stTm), nullptr);
        EXPECT_EQ(stTm.tm_gmtoff, c.s32EastHours * 3600L) << szTZ;
        EXPECT_STREQ(stTm.tm_zone, strName.c_str()) << szTZ;
    }
    if (pszOldTz != nullptr)
        setenv("TZ", strOldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
