/*
 * Converts and checks text, and computes the digests and reversible encodings used for logins.
 * Character set conversions share one iconv wrapper, and the HTTP digest functions build their
 * colon-separated input in a bounded buffer before hashing it. For a digest login HA1 is
 * calculated first and then passed to the response calculation. The cipher and password functions
 * all rest on one modular power. Apart from an atomic nonce counter the code keeps no changing
 * state of its own, so results depend on the arguments, and output buffers belong to the caller.
 */
#include "src/frame/core_text.h"

#include <iconv.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/bp/bp_md5.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_mod.h"

namespace {

/* Names as glibc iconv knows them. UCS-2 is named with its byte order:
 * the recorder's peers read it big-endian without a byte-order mark. */
constexpr const char *kCsGbk = "gbk";
constexpr const char *kCsUtf8 = "utf-8";
constexpr const char *kCsUcs2 = "UCS-2BE";

// Opens a converter for each call, so no conversion state carries over from one text to the next.
// The result 1 says that the arguments were usable and the converter opened; how much of the input
// was converted is not reported. u32TermLen is the size of one NUL character in the target set.
uint32_t Convert(const char *pszFrom, const char *pszTo, uint32_t u32TermLen, const char *pszIn, uint32_t u32InLen,
                 uint32_t u32OutSize, char *pszOut)
{
    if (pszIn == nullptr || pszOut == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "Invalid param.");
        return 0;
    }
    if (u32InLen == 0 || u32OutSize == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return 0;
    }
    // iconv_open takes the target set first and the source second, the reverse of this function's
    // parameters.
    iconv_t hCd = iconv_open(pszTo, pszFrom);
    if (hCd == reinterpret_cast<iconv_t>(-1)) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to iconv_open, err(%s).", strerror(errno));
        return 0;
    }
    /* iconv does not write through its input pointer. */
    char *pcIn = const_cast<char *>(pszIn);
    size_t ulInLeft = u32InLen;
    char *pcOut = pszOut;
    size_t ulOutLeft = u32OutSize;
    (void)iconv(hCd, &pcIn, &ulInLeft, &pcOut, &ulOutLeft);
    iconv_close(hCd);
    // iconv has moved pcOut past the last byte written, so the terminator goes right behind the
    // text. When the text leaves too little room none is written, so a caller that needs one must
    // allow 1 extra byte, or 2 for UCS-2.
    if (ulOutLeft >= u32TermLen)
        memset(pcOut, 0, u32TermLen);
    return 1;
}

/* Length of the UTF-8 sequence a lead byte opens; 0 for any other byte. */
uint32_t Utf8SeqLen(uint8_t u8)
{
    if (u8 >= 0xC0 && u8 <= 0xDF)
        return 2;
    if (u8 >= 0xE0 && u8 <= 0xEF)
        return 3;
    if (u8 >= 0xF0 && u8 <= 0xF7)
        return 4;
    // The 5 and 6 byte forms are outside today's UTF-8, but CORE_TruncateUTF8 still treats them as
    // one unit. CORE_IsUtf8 refuses them.
    if (u8 >= 0xF8 && u8 <= 0xFB)
        return 5;
    if (u8 >= 0xFC && u8 <= 0xFD)
        return 6;
    return 0;
}

// A character's position is its 6-bit value. B64Value is the inverse and must change together with
// this string.
constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint8_t B64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    return 63; /* '/' and, unvalidated, anything else */
}

/* A bounded text builder: Join() refuses (false) instead of cutting, so a
 * digest is never taken over a truncated text. */
class JoinBuf {
public:
    // Writes the first NUL at once, so the size must be at least 1. The buffer is only borrowed
    // and has to outlive the object.
    JoinBuf(char *pszBuf, size_t ulSize) : m_pszBuf(pszBuf), m_ulSize(ulSize) { m_pszBuf[0] = '\0'; }
    /* Appends the part after a ':' unless it is the first; nullptr parts
     * are left out with their separator. */
    bool Join(const char *pszPart)
    {
        if (pszPart == nullptr)
            return true;
        // An empty part that follows other text still gets its separator: "a", "" and "b" join to
        // "a::b". Only a nullptr part drops out altogether.
        if (m_ulLen != 0 && !Put(":", 1))
            return false;
        return Put(pszPart, strlen(pszPart));
    }
    const char *Text() const { return m_pszBuf; }
    size_t Len() const { return m_ulLen; }

private:
    bool Put(const char *p, size_t ul)
    {
        // The extra 1 reserves the NUL, so the text stays terminated after each append. If the
        // part fails to fit after its ':' went in, the separator remains; callers give up on the
        // text after a false result.
        if (m_ulLen + ul + 1 > m_ulSize)
            return false;
        memcpy(m_pszBuf + m_ulLen, p, ul);
        m_ulLen += ul;
        m_pszBuf[m_ulLen] = '\0';
        return true;
    }
    char *m_pszBuf;
    size_t m_ulSize;
    size_t m_ulLen = 0;
};

/* Hex MD5 of a joined text into a CORE_HASHHEX. */
uint32_t HexOf(const JoinBuf &stBuf, CORE_HASHHEX szOut)
{
    // The size is taken from the type because szOut has decayed to a pointer here.
    return BP_MD5Extend(stBuf.Text(), static_cast<uint32_t>(stBuf.Len()), szOut, sizeof(CORE_HASHHEX));
}

// One byte goes to the NUL, so the method and URI text may have up to 3047 characters, and the HA1
// and response texts up to 255.
constexpr uint32_t kMethodUriWorkLen = 3048;
constexpr uint32_t kResponseWorkLen = 256;

// Shared by all threads that create nonces. It is 16 bits wide and wraps from 65535 to 0, which
// does no harm since the time and random parts also differ.
std::atomic<uint16_t> g_u16NonceCount{0x3A5C};

} // namespace

uint32_t CORE_GB2312_2_UTF8(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut)
{
    // GBK contains GB2312, so plain GB2312 text converts as well as text with the additional GBK
    // characters.
    return Convert(kCsGbk, kCsUtf8, 1, pszIn, u32InLen, u32OutSize, pszOut);
}

uint32_t CORE_UTF8_2_GB2312(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut)
{
    return Convert(kCsUtf8, kCsGbk, 1, pszIn, u32InLen, u32OutSize, pszOut);
}

uint32_t CORE_GB2312_2_UCS2(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut)
{
    // A UCS-2 character takes two bytes, so its terminator does too; a single zero byte would not
    // end the text.
    return Convert(kCsGbk, kCsUcs2, 2, pszIn, u32InLen, u32OutSize, pszOut);
}

uint32_t CORE_UTF8_2_UCS2(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut)
{
    return Convert(kCsUtf8, kCsUcs2, 2, pszIn, u32InLen, u32OutSize, pszOut);
}

void CORE_TruncateUTF8(uint32_t u32Len, char *pszText)
{
    if (pszText == nullptr || u32Len == 0)
        return;
    auto *pu8 = reinterpret_cast<uint8_t *>(pszText);
    /* A sequence is at most 6 bytes, so a lead byte more than 5 places
     * before the cut always ends before it. Position 0 is looked at too: a
     * text that is a single cut character becomes empty. */
    uint32_t u32Low = u32Len >= 5 ? u32Len - 5 : 0;
    // Walks back from u32Len itself to the nearest lead byte, so the byte at pszText[u32Len] must
    // be readable. With u32Len 4 and the bytes 61 62 E4 BD A0, the search passes A0 and BD and
    // finds E4 at 2; 2 + 3 exceeds 4, so the text becomes "ab".
    for (uint32_t i = u32Len + 1; i-- > u32Low;) {
        uint32_t u32Seq = Utf8SeqLen(pu8[i]);
        if (u32Seq == 0)
            continue;
        if (i + u32Seq > u32Len)
            pu8[i] = '\0';
        // Only the last lead byte matters. Once it is found the search ends, whether its character
        // was cut or fits whole.
        return;
    }
}

uint32_t CORE_CountChar(const char *pszText, char c, uint32_t u32Len)
{
    if (pszText == nullptr)
        return 0;
    uint32_t u32Count = 0;
    // Stops at u32Len or at the NUL, whichever comes first, so the text need not be terminated.
    // Looking for the NUL itself gives 0.
    for (uint32_t i = 0; i < u32Len && pszText[i] != '\0'; i++) {
        if (pszText[i] == c)
            u32Count++;
    }
    return u32Count;
}

const char *CORE_StrStr(const char *pszText, const char *pszPattern)
{
    // Differs from strstr for an empty pattern: strstr would return the text, while here empty
    // arguments count as not found.
    if (pszText == nullptr || pszPattern == nullptr || pszText[0] == '\0' || pszPattern[0] == '\0')
        return nullptr;
    if (strlen(pszPattern) > strlen(pszText))
        return nullptr;
    return strstr(pszText, pszPattern);
}

uint32_t CORE_IsBigEndian()
{
    // The two bytes differ, so the one stored first shows the byte order: 0x01 on a big-endian
    // machine, 0x02 on a little-endian one.
    const uint16_t u16Probe = 0x0102;
    uint8_t u8First = 0;
    memcpy(&u8First, &u16Probe, 1);
    return u8First == 0x01 ? 1 : 0;
}

// Writes 4 characters for each started group of 3 bytes, plus a NUL, and is not told the buffer
// size. The caller must provide 4 * ((u32Len + 2) / 3) + 1 bytes, for example 9 for 5 bytes of
// data.
uint32_t CORE_Base64Encode(const uint8_t *pu8Data, uint32_t u32Len, char *pszOut)
{
    if (pszOut == nullptr || (pu8Data == nullptr && u32Len != 0))
        return BP_E_NULL;
    char *pc = pszOut;
    uint32_t i = 0;
    for (; i + 3 <= u32Len; i += 3) {
        uint32_t u32 = (uint32_t{pu8Data[i]} << 16) | (uint32_t{pu8Data[i + 1]} << 8) | pu8Data[i + 2];
        *pc++ = kB64Alphabet[(u32 >> 18) & 0x3F];
        *pc++ = kB64Alphabet[(u32 >> 12) & 0x3F];
        *pc++ = kB64Alphabet[(u32 >> 6) & 0x3F];
        *pc++ = kB64Alphabet[u32 & 0x3F];
    }
    uint32_t u32Rest = u32Len - i;
    if (u32Rest != 0) {
        // The missing bytes count as zero bits and '=' fills the group: "M" becomes "TQ==" and
        // "Ma" becomes "TWE=".
        uint32_t u32 = uint32_t{pu8Data[i]} << 16;
        if (u32Rest == 2)
            u32 |= uint32_t{pu8Data[i + 1]} << 8;
        *pc++ = kB64Alphabet[(u32 >> 18) & 0x3F];
        *pc++ = kB64Alphabet[(u32 >> 12) & 0x3F];
        *pc++ = u32Rest == 2 ? kB64Alphabet[(u32 >> 6) & 0x3F] : '=';
        *pc++ = '=';
    }
    *pc = '\0';
    return BP_OK;
}

uint32_t CORE_Base64Decode(const char *pszText, uint8_t *pu8Out, uint32_t *pu32Count)
{
    if (pszText == nullptr || pu8Out == nullptr || pu32Count == nullptr)
        return BP_E_NULL;
    // *pu32Count carries the buffer capacity in and the number of bytes written out, so it must be
    // set before each call.
    const uint32_t u32Cap = *pu32Count;
    uint32_t u32Out = 0;
    size_t ulPos = 0;
    for (;;) {
        char ac[4];
        uint32_t u32Have = 0;
        while (u32Have < 4 && pszText[ulPos] != '\0')
            ac[u32Have++] = pszText[ulPos++];
        if (u32Have < 2)
            break; /* end, or a lone character that carries no full byte */
        uint32_t u32Bytes = 3;
        // The length is tested before ac[2] and ac[3], which are unset in a short group. Missing
        // padding is accepted: "TQ" gives one byte just like "TQ==", and "TWE" gives two.
        if (u32Have < 3 || ac[2] == '=')
            u32Bytes = 1;
        else if (u32Have < 4 || ac[3] == '=')
            u32Bytes = 2;
        uint32_t u32 = (uint32_t{B64Value(ac[0])} << 18) | (uint32_t{B64Value(ac[1])} << 12);
        if (u32Bytes >= 2)
            u32 |= uint32_t{B64Value(ac[2])} << 6;
        if (u32Bytes == 3)
            u32 |= B64Value(ac[3]);
        const uint8_t au8[3] = {static_cast<uint8_t>(u32 >> 16), static_cast<uint8_t>(u32 >> 8),
                                static_cast<uint8_t>(u32)};
        for (uint32_t k = 0; k < u32Bytes; k++) {
            // The capacity is checked per byte, so the output is filled to its end before the
            // error, and the count tells how many bytes are valid.
            if (u32Out == u32Cap) {
                *pu32Count = u32Out;
                return BP_E_PARAM;
            }
            pu8Out[u32Out++] = au8[k];
        }
        // A padded or short group is the last one; characters after it are not read.
        if (u32Bytes < 3 || u32Have < 4)
            break;
    }
    *pu32Count = u32Out;
    return BP_OK;
}

namespace {

/* Longest run of equal bytes at pu8In[0], at most 128. */
uint32_t RunLength(const uint8_t *pu8In, uint32_t u32Left)
{
    // Needs at least one byte at pu8In. The limit of 128 is the longest run that a PackBits header
    // byte can express.
    uint32_t u32Run = 1;
    while (u32Run < u32Left && u32Run < 128 && pu8In[u32Run] == pu8In[0])
        u32Run++;
    return u32Run;
}

} // namespace

// Alternates between repeat and literal packets. AA AA AA AA BB CC becomes FD AA 01 BB CC: 257 - 4
// = 253 (FD) repeats AA four times, and 01 announces two literal bytes. *pu32OutLen is set only on
// success, although pu8Out may already hold some packets when space runs out.
uint32_t CORE_PackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                       uint32_t *pu32OutLen)
{
    if ((!pu8In && u32InLen) || !pu8Out || !pu32OutLen)
        return BP_E_PARAM;
    uint32_t i = 0, o = 0;
    while (i < u32InLen) {
        uint32_t u32Run = RunLength(pu8In + i, u32InLen - i);
        // A run of two stays in a literal, because a repeat packet also takes two bytes and would
        // save nothing.
        if (u32Run >= 3) {
            if (o + 2 > u32OutSize)
                return BP_E_PARAM;
            pu8Out[o++] = uint8_t(257 - u32Run);
            pu8Out[o++] = pu8In[i];
            i += u32Run;
            continue;
        }
        /* A literal packet ends where a run of three begins. */
        uint32_t u32Start = i;
        while (i < u32InLen && i - u32Start < 128) {
            if (i + 2 < u32InLen && pu8In[i] == pu8In[i + 1] && pu8In[i] == pu8In[i + 2])
                break;
            i++;
        }
        // At least 1: the outer loop has just found no run of three at u32Start, so the inner loop
        // moves on by one byte or more and the header u32Num - 1 cannot wrap.
        uint32_t u32Num = i - u32Start;
        if (o + 1 + u32Num > u32OutSize)
            return BP_E_PARAM;
        pu8Out[o++] = uint8_t(u32Num - 1);
        memcpy(pu8Out + o, pu8In + u32Start, u32Num);
        o += u32Num;
    }
    *pu32OutLen = o;
    return 0;
}

// Writes the high half of each byte first. The output needs CORE_HASHHEX_LEN + 1 bytes because of
// the NUL.
void CORE_DigestToHex(const uint8_t *pu8Digest, char *pszHex)
{
    if (pu8Digest == nullptr || pszHex == nullptr)
        return;
    static const char s_acHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < CORE_HASH_LEN; i++) {
        pszHex[2 * i] = s_acHex[pu8Digest[i] >> 4];
        pszHex[2 * i + 1] = s_acHex[pu8Digest[i] & 0x0F];
    }
    pszHex[CORE_HASHHEX_LEN] = '\0';
}

uint32_t CORE_MD5HexStr(const void *pData, uint32_t u32Len, char *pszOut)
{
    if (pszOut == nullptr)
        return BP_E_NULL;
    uint8_t au8Digest[CORE_HASH_LEN];
    uint32_t u32Ret = BP_MD5_Calc(pData, u32Len, au8Digest);
    if (u32Ret != BP_OK)
        return u32Ret;
    CORE_HASHHEX szHex;
    CORE_DigestToHex(au8Digest, szHex);
    // Goes through a local buffer because CORE_DigestToHex adds a NUL. Only the digits are copied,
    // so pszOut needs no room for a terminator and the caller must not expect one.
    memcpy(pszOut, szHex, CORE_HASHHEX_LEN);
    return BP_OK;
}

// HA1 is the MD5 of "user:realm:password". The algorithm and the two nonces do not enter it, so
// the result stays the same from one nonce to the next.
uint32_t CORE_DigestCalcHA1(const char *pszAlg, const char *pszUserName, const char *pszRealm,
                            const char *pszPassword, const char *pszNonce, const char *pszCNonce,
                            CORE_HASHHEX szHA1)
{
    (void)pszAlg;
    (void)pszNonce;
    (void)pszCNonce;
    if (szHA1 == nullptr)
        return BP_E_NULL;
    char szWork[kResponseWorkLen];
    JoinBuf stBuf(szWork, sizeof(szWork));
    if (!stBuf.Join(pszUserName) || !stBuf.Join(pszRealm) || !stBuf.Join(pszPassword)) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Digest text too long for %zu bytes.", sizeof(szWork));
        return BP_E_PARAM;
    }
    return HexOf(stBuf, szHA1);
}

uint32_t CORE_DigestCalcResponse(const CORE_HASHHEX szHA1, const char *pszNonce, const char *pszNonceCount,
                                 const char *pszCNonce, const char *pszQop, const char *pszMethod,
                                 const char *pszDigestUri, const CORE_HASHHEX szHEntity, CORE_HASHHEX szResponse)
{
    if (szHA1 == nullptr || szResponse == nullptr)
        return BP_E_NULL;
    // Only "auth" and "auth-int" count, compared exactly. Another value, or none, selects the
    // older form without nonce count and client nonce.
    bool bAuthInt = pszQop != nullptr && strcmp(pszQop, "auth-int") == 0;
    bool bQop = bAuthInt || (pszQop != nullptr && strcmp(pszQop, "auth") == 0);

    char *pszWork = static_cast<char *>(BP_MEM_MallocEx(0, kMethodUriWorkLen, __FILE__, __LINE__));
    if (pszWork == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc.");
        return BP_E_NOMEM;
    }
    CORE_HASHHEX szHA2;
    JoinBuf stA2(pszWork, kMethodUriWorkLen);
    // "auth-int" also covers the message body through its hash; the other forms hash only method
    // and URI.
    bool bFit = stA2.Join(pszMethod) && stA2.Join(pszDigestUri) && (!bAuthInt || stA2.Join(szHEntity));
    uint32_t u32Ret = bFit ? HexOf(stA2, szHA2) : static_cast<uint32_t>(BP_E_PARAM);
    // Freed before the result is looked at, so the failure path releases the buffer as well.
    BP_MEM_FreeEx(&pszWork, __FILE__, __LINE__);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to calc HA2.");
        return u32Ret;
    }

    char szWork[kResponseWorkLen];
    JoinBuf stResp(szWork, sizeof(szWork));
    // The joined order is fixed by HTTP digest authentication: HA1, nonce, then with a qop the
    // nonce count, client nonce and qop, and HA2 last. Another order gives a response the peer
    // rejects.
    bFit = stResp.Join(szHA1) && stResp.Join(pszNonce);
    if (bFit && bQop)
        bFit = stResp.Join(pszNonceCount) && stResp.Join(pszCNonce) && stResp.Join(pszQop);
    bFit = bFit && stResp.Join(szHA2);
    if (!bFit) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Digest text too long for %zu bytes.", sizeof(szWork));
        return BP_E_PARAM;
    }
    return HexOf(stResp, szResponse);
}

// Pairs with CORE_AuthDigestDeInit, which frees the work buffer. Calling it on a context that
// still holds a buffer would lose that buffer, as the pointer is overwritten.
uint32_t CORE_AuthDigestInit(CORE_AUTH_DIGEST_S *pstCtx)
{
    if (pstCtx == nullptr)
        return BP_E_NULL;
    pstCtx->pszWork = static_cast<char *>(BP_MEM_CallocEx(0, 1, CORE_AUTH_WORK_LEN, __FILE__, __LINE__));
    if (pstCtx->pszWork == nullptr) {
        pstCtx->u32WorkLen = 0;
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc.");
        return BP_E_NOMEM;
    }
    pstCtx->u32WorkLen = CORE_AUTH_WORK_LEN;
    return BP_OK;
}

void CORE_AuthDigestDeInit(CORE_AUTH_DIGEST_S *pstCtx)
{
    if (pstCtx == nullptr || pstCtx->pszWork == nullptr)
        return;
    BP_MEM_FreeEx(&pstCtx->pszWork, __FILE__, __LINE__);
    pstCtx->u32WorkLen = 0;
}

uint32_t CORE_CreateNonce(uint32_t u32Size, char *pszOut)
{
    if (pszOut == nullptr)
        return BP_E_NULL;
    uint32_t u32Random = 0;
    ssize_t sl;
    // A signal can interrupt getrandom before it delivers anything; that is no failure, so the
    // call is repeated.
    do {
        sl = getrandom(&u32Random, sizeof(u32Random), 0);
    } while (sl < 0 && errno == EINTR);
    if (sl != static_cast<ssize_t>(sizeof(u32Random))) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get random bytes, err(%s).", strerror(errno));
        return BP_E_FAILED;
    }
    // Relaxed order is enough, since only the counter value matters and the atomic add gives
    // concurrent callers different ones. The nonce is 8 + 4 + 8 = 20 hex digits, so a full one
    // needs 21 bytes.
    uint16_t u16Count = g_u16NonceCount.fetch_add(1, std::memory_order_relaxed);
    /* A nonce cut by a small buffer is still a usable (shorter) nonce. */
    (void)BP_snprintf(pszOut, u32Size, "%8.8x%4.4hx%8.8x", static_cast<uint32_t>(SYS_ClockRealTimeSec()), u16Count,
                      u32Random);
    return BP_OK;
}

uint32_t CORE_Text2Cipher(const char *pszText, uint32_t u32Len, uint32_t u32OutSize, char *pszOut)
{
    if (pszText == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    // Empty text gets a mark of its own instead of an empty result. The size test leaves room for
    // its NUL.
    if (u32Len == 0) {
        constexpr uint32_t u32MarkLen = sizeof(CORE_CIPHER_EMPTY_MARK) - 1;
        if (u32OutSize <= u32MarkLen)
            return BP_E_PARAM;
        memcpy(pszOut, CORE_CIPHER_EMPTY_MARK, u32MarkLen + 1);
        return BP_OK;
    }
    // Two digits per byte and the NUL. The 64-bit product keeps a large length from wrapping past
    // this check.
    if (static_cast<uint64_t>(u32OutSize) < 2ull * u32Len + 1)
        return BP_E_PARAM;
    static const char s_acHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < u32Len; i++) {
        // The cast makes bytes above 127 positive. Adding 1 keeps a zero byte from becoming base
        // 0, whose power would be 0 and wrap when 1 is taken off. Only the low 8 bits of the
        // result are written.
        uint64_t u64 = CORE_ModPow(static_cast<uint8_t>(pszText[i]) + 1u, CORE_CIPHER_EXP, CORE_CIPHER_MOD) - 1;
        pszOut[2 * i] = s_acHex[(u64 >> 4) & 0x0F];
        pszOut[2 * i + 1] = s_acHex[u64 & 0x0F];
    }
    pszOut[2 * u32Len] = '\0';
    return BP_OK;
}

uint32_t CORE_PwdScramble(const char *pszText, uint32_t u32Len, uint32_t u32Count, uint32_t *pu32Out)
{
    if (pszText == nullptr || pu32Out == nullptr)
        return BP_E_NULL;
    if (u32Count < u32Len)
        return BP_E_GENERAL;
    // Unused places stay 0, which CORE_PwdUnscramble reads as the end of the text.
    memset(pu32Out, 0, sizeof(uint32_t) * u32Count);
    for (uint32_t i = 0; i < u32Len && pszText[i] != '\0'; i++)
        pu32Out[i] = static_cast<uint32_t>(CORE_ModPow(static_cast<uint8_t>(pszText[i]), CORE_PWD_EXP, CORE_PWD_MOD));
    return BP_OK;
}

uint32_t CORE_PwdUnscramble(const uint32_t *pu32Vals, uint32_t u32Count, uint32_t u32Size, char *pszOut)
{
    if (pu32Vals == nullptr || pszOut == nullptr)
        return BP_E_NULL;
    // With u32Size above u32Count the cleared buffer always leaves a NUL at the end; with equal
    // sizes a text that uses every value has none.
    if (u32Size < u32Count)
        return BP_E_GENERAL;
    memset(pszOut, 0, u32Size);
    for (uint32_t i = 0; i < u32Count && pu32Vals[i] != 0; i++) {
        // A value not below the modulus cannot come from CORE_PwdScramble. It is given 256 so that
        // the next test refuses it.
        uint64_t u64 = pu32Vals[i] < CORE_PWD_MOD ? CORE_ModPow(pu32Vals[i], CORE_PWD_INV_EXP, CORE_PWD_MOD) : 256;
        if (u64 == 0 || u64 > 255) {
            // Clears what was already decoded, so a failure leaves no part of the password behind.
            memset(pszOut, 0, u32Size);
            return BP_E_GENERAL;
        }
        pszOut[i] = static_cast<char>(u64);
    }
    return BP_OK;
}

// Squares the base for each bit of the exponent and multiplies it in where the bit is set. For 3^5
// mod 7 the result goes 1, 3, 3, 5 while the square goes 3, 2, 4. The 128-bit products keep large
// moduli from overflowing.
uint64_t CORE_ModPow(uint64_t u64Base, uint64_t u64Exp, uint64_t u64Mod)
{
    if (u64Mod == 0)
        return 0;
    using u128 = unsigned __int128;
    // Gives 0 for modulus 1, which is also right when the exponent is 0 and the loop does not run.
    uint64_t u64Result = 1 % u64Mod;
    uint64_t u64Sq = u64Base % u64Mod;
    while (u64Exp != 0) {
        if (u64Exp & 1)
            u64Result = static_cast<uint64_t>(static_cast<u128>(u64Result) * u64Sq % u64Mod);
        u64Sq = static_cast<uint64_t>(static_cast<u128>(u64Sq) * u64Sq % u64Mod);
        u64Exp >>= 1;
    }
    return u64Result;
}

// Checks exactly ulLen bytes; a zero byte counts as a valid character and an empty range is valid.
bool CORE_IsUtf8(const char *pc, size_t ulLen)
{
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pc);
    for (size_t i = 0; i < ulLen;) {
        const uint8_t c = pu8[i];
        size_t n = 0;
        uint32_t u32Min = 0;
        if (c < 0x80) {
            i++;
            continue;
        }
        // C0 and C1 are left out because they could only open an overlong form of an ASCII
        // character.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            u32Min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            u32Min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            u32Min = 0x10000;
        } else {
            return false;
        }
        // A character cut off by the end of the range is refused before its missing bytes are
        // read.
        if (ulLen - i <= n)
            return false;
        // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for n 1, 2 or 3. E4 BD A0
        // builds up to 0x4F60.
        uint32_t u32 = c & (0x3Fu >> n);
        for (size_t k = 1; k <= n; k++) {
            if ((pu8[i + k] & 0xC0) != 0x80)
                return false;
            u32 = (u32 << 6) | (pu8[i + k] & 0x3F);
        }
        // Refuses overlong forms, values above the Unicode range and surrogates. E0 80 80, for
        // instance, decodes to 0, which is below the minimum 0x800 for three bytes.
        if (u32 < u32Min || u32 > 0x10FFFF || (u32 >= 0xD800 && u32 <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

