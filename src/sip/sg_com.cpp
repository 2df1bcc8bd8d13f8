/*
 * Digest authentication of GB/T 28181 registration.
 */
#include "src/sip/sg_com.h"

#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_text.h"

// Computes and checks the digest response of a REGISTER, builds the challenge that comes before
// it, and copies SAI messages into a flat working record. Client and registrar both go through
// CalcQuoted, which turns the text groups of an Authorization field into plain strings, strips
// their quotes, runs the two digest steps and puts the quotes back. SG_CalcAuthResponse hands that
// result out, while SG_ValidateMD5 compares it with the response in the message. In an exchange
// the challenge comes first, because its realm and nonce return in the field that is hashed.
// SG_SaiToTrans stands apart from the digest code and works only from a caller's slot table.
#define SG_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

constexpr uint32_t kHa1InputMax = 256;

/* Nonces made in the same second still differ in the counter. Advanced
 * without a lock: two racing nonces may share it and differ in their
 * random digits. */
std::atomic<uint16_t> g_u16NonceCounter{0};

// Turns a text group into a string. An absent group and a present but empty one both give an empty
// string, so later steps cannot tell them apart.
template <unsigned N>
std::string GroupText(const SAI_AUTH_TEXT_S<N> &stGroup)
{
    if (stGroup.u8Present == 0)
        return {};
    // The stored length is held to the array size N, so a group claiming more than its array never
    // causes a read past the end.
    size_t szLen = stGroup.u16Len < N ? stGroup.u16Len : N;
    /* An unterminated text may fill the array; a shorter one ends at NUL. */
    size_t szReal = 0;
    while (szReal < szLen && stGroup.szText[szReal] != '\0')
        szReal++;
    return std::string(stGroup.szText, szReal);
}

/* Removes the quotes of a given text; false when a non-empty text is not
 * enclosed in them. */
bool Unquote(std::string &str)
{
    // An empty text passes, which lets optional parameters be left out. A lone quote character
    // fails the size test below, since one character cannot both open and close; two quotes with
    // nothing between them become an empty text.
    if (str.empty())
        return true;
    if (str.size() < 2 || str.front() != '"' || str.back() != '"')
        return false;
    str = str.substr(1, str.size() - 2);
    return true;
}

// Hashes user, realm and password joined by colons into 32 hex digits. The nonces are not part of
// the hashed text; they count only towards the length limit.
uint32_t __SG_DigestCalcHA1(const char *pszAlg, const char *pszUser, const char *pszRealm, const char *pszPassword,
                            const char *pszNonce, const char *pszCNonce, CORE_HASHHEX szHA1)
{
    if (pszUser == nullptr || pszRealm == nullptr || pszPassword == nullptr || pszNonce == nullptr)
        return BP_E_PARAM;
    // The 4 allows for separators. With a user of 20 characters, a realm of 10, a password of 8
    // and a nonce of 62, the sum is 104, well under the limit of 256; a sum of exactly 256 still
    // passes.
    size_t szSum = strlen(pszUser) + strlen(pszRealm) + strlen(pszPassword) + strlen(pszNonce) + 4;
    if (pszCNonce != nullptr)
        szSum += strlen(pszCNonce);
    if (szSum > kHa1InputMax) {
        SG_LOG(BP_LOG_ERROR, BP_E_PARAM, "The string need to cat is out of bound.");
        return BP_E_PARAM;
    }
    (void)pszAlg; /* always MD5 */
    /* Empty parts keep their separators: empty user, realm and password
     * still give the defined MD5 of "::". */
    std::string strIn = std::string(pszUser) + ":" + pszRealm + ":" + pszPassword;
    uint32_t u32Ret = CORE_MD5HexStr(strIn.data(), static_cast<uint32_t>(strIn.size()), szHA1);
    if (u32Ret == 0)
        szHA1[CORE_HASHHEX_LEN] = '\0';
    return u32Ret;
}

/* The quoted response into szQuoted (35 bytes). */
uint32_t CalcQuoted(const SG_AUTH_INFO_S *pstAuth, const SAI_IE_AUTHORIZATION_S &stRec, char szQuoted[35])
{
    // User name and realm are taken from the field, not from pstAuth, so the password is the only
    // local input to the digest.
    std::string strUser = GroupText(stRec.stUserName), strRealm = GroupText(stRec.stRealm);
    std::string strNonce = GroupText(stRec.stNonce), strUri = GroupText(stRec.stUri);
    std::string strCNonce = GroupText(stRec.stCNonce), strOpaque = GroupText(stRec.stOpaque);
    std::string strQop = GroupText(stRec.stQop), strNc = GroupText(stRec.stNonceCount);
    // Each entry points at one of the strings above, so the loop strips the quotes in place. Every
    // message must hold exactly one %s, since it is used as the format with that string as its
    // argument.
    struct {
        std::string *pstr;
        const char *pszFail;
    } const astQuoted[] = {{&strUser, "Get invalid username %s. Must have \" in begin and end."},
                           {&strRealm, "Get invalid realm %s. Must have \" in begin and end."},
                           {&strNonce, "Get invalid nonce %s. Must have \" in begin and end."},
                           {&strUri, "Get invalid uri %s. Must have \" in begin and end."},
                           {&strCNonce, "Get invalid CNonce %s. Must have \" in begin and end."},
                           {&strOpaque, "Get invalid opaque %s. Must have \" in begin and end."}};
    // Opaque is checked here like the others but does not enter the digest. The first bad
    // parameter ends the call before szQuoted is written.
    for (const auto &stQ : astQuoted) {
        if (!Unquote(*stQ.pstr)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            SG_LOG(BP_LOG_ERROR, BP_E_PARAM, stQ.pszFail, stQ.pstr->c_str()); /* the field's own line */
#pragma GCC diagnostic pop
            return BP_E_PARAM;
        }
    }
    /* A qop given quoted by an owner means the same as bare. */
    if (strQop.size() >= 2 && strQop.front() == '"' && strQop.back() == '"')
        strQop = strQop.substr(1, strQop.size() - 2);

    CORE_HASHHEX szHA1 = {};
    uint32_t u32Ret = __SG_DigestCalcHA1("MD5", strUser.c_str(), strRealm.c_str(), pstAuth->szPassword,
                                         strNonce.c_str(), nullptr, szHA1);
    if (u32Ret != 0) {
        SG_LOG(BP_LOG_ERROR, u32Ret, "Calc md5 step 1 failed. err is %u", u32Ret);
        return u32Ret;
    }
    CORE_HASHHEX szResp = {};
    CORE_HASHHEX szEntity = {};
    u32Ret = CORE_DigestCalcResponse(szHA1, strNonce.c_str(), strNc.c_str(), strCNonce.c_str(), strQop.c_str(),
                                     "REGISTER", strUri.c_str(), szEntity, szResp);
    if (u32Ret != 0) {
        SG_LOG(BP_LOG_ERROR, u32Ret, "Calc md5 step 2 failed. err is %u", u32Ret);
        return u32Ret;
    }
    // Layout of the 35 bytes: quote at 0, the digits at 1 to 32, quote at 33, NUL at 34.
    szQuoted[0] = '"';
    memcpy(szQuoted + 1, szResp, CORE_HASHHEX_LEN);
    szQuoted[33] = '"';
    szQuoted[34] = '\0';
    return 0;
}

} // namespace

uint32_t SG_CalcAuthResponse(const SG_AUTH_INFO_S *pstAuth, const SG_AUTHORIZATION_FIELD_S *pstField,
                             char szOut[64])
{
    if (pstAuth == nullptr || pstField == nullptr || szOut == nullptr)
        return BP_E_PARAM;
    // The result is built in a local buffer first, so that a failure leaves szOut as the caller
    // had it.
    char szQuoted[35];
    uint32_t u32Ret = CalcQuoted(pstAuth, pstField->stValue, szQuoted);
    if (u32Ret != 0)
        return u32Ret;
    memset(szOut, 0, 64);
    memcpy(szOut, szQuoted, sizeof(szQuoted));
    return 0;
}

uint32_t SG_ValidateMD5(const SG_AUTH_INFO_S *pstAuth, const SG_AUTHORIZATION_FIELD_S *pstField)
{
    if (pstAuth == nullptr || pstField == nullptr)
        return BP_E_PARAM;
    char szQuoted[35];
    uint32_t u32Ret = CalcQuoted(pstAuth, pstField->stValue, szQuoted);
    // Whatever made the calculation fail, a badly quoted parameter included, the caller gets the
    // one refusal code; the cause is only in the log.
    if (u32Ret != 0) {
        SG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Calc Auth Response. err is %u", u32Ret);
        SG_LOG(BP_LOG_ERROR, SG_E_AUTH_FAIL, "MD5 failed. Calc response: %.64s, Msg response: %.64s.", "***", "***");
        return SG_E_AUTH_FAIL;
    }
    /* Constant time over the whole 64-byte group: how far a guess matched
     * must not show in the time taken. The stored length takes part. */
    const auto &stResp = pstField->stValue.stResponse;
    // The present flag must be exactly 1 and the length exactly 34. A response sent without quotes
    // has length 32, and 32 ^ 34 = 2 already leaves u32Diff non-zero, whatever the digits are.
    uint32_t u32Diff = stResp.u8Present ^ 1u;
    u32Diff |= static_cast<uint32_t>(stResp.u16Len) ^ 34u;
    // Differences are only gathered with OR, so there is no early exit. Bytes at or past the
    // stored length count as zero, and what the array holds there has no effect.
    for (uint32_t i = 0; i < sizeof(stResp.szText); i++) {
        uint8_t u8Want = i < 34 ? static_cast<uint8_t>(szQuoted[i]) : 0;
        uint8_t u8Got = i < stResp.u16Len ? static_cast<uint8_t>(stResp.szText[i]) : 0;
        u32Diff |= static_cast<uint32_t>(u8Want ^ u8Got);
    }
    if (u32Diff != 0) {
        /* Neither response is logged: a logged right one could be replayed
         * (the line keeps its place for them). */
        SG_LOG(BP_LOG_ERROR, SG_E_AUTH_FAIL, "MD5 failed. Calc response: %.64s, Msg response: %.64s.", "***",
               "***");
        return SG_E_AUTH_FAIL;
    }
    return 0;
}

uint32_t SG_MakeWWWAuthenticate(const SG_AUTH_INFO_S *pstAuth, SG_WWW_AUTHENTICATE_FIELD_S *pstField)
{
    if (pstAuth == nullptr || pstField == nullptr)
        return BP_E_PARAM;
    SAI_IE_WWW_AUTHENTICATE_S &stRec = pstField->stValue;
    stRec.stScheme.u16Len = SAI_SetText(stRec.stScheme.szText, sizeof(stRec.stScheme.szText), "Digest");

    std::string strRealm = "\"";
    // The 46 characters and two quotes make at most 48. strnlen also bounds the read when szRealm
    // has no NUL.
    strRealm.append(pstAuth->szRealm, strnlen(pstAuth->szRealm, 46));
    strRealm += '"';
    for (char &c : strRealm)
        if (c == '\r' || c == '\n')
            c = '0';
    stRec.stRealm.u8Present = 1;
    stRec.stRealm.u16Len = SAI_SetText(stRec.stRealm.szText, sizeof(stRec.stRealm.szText), strRealm.c_str());

    char szDigits[80];
    uint32_t au32Rand[8] = {};
    /* getrandom never blocks once the pool is up; a short read leaves
     * zeros, which only weakens this one nonce, so it is logged. */
    if (getrandom(au32Rand, sizeof(au32Rand), 0) != static_cast<ssize_t>(sizeof(au32Rand)))
        SG_LOG(BP_LOG_ERROR, BP_E_FAILED, "getrandom failed for a nonce.");
    // The counter wraps from 65535 to 0 and so always fits its four hex digits.
    uint16_t u16Count = g_u16NonceCounter.fetch_add(1, std::memory_order_relaxed);
    int s32Len = snprintf(szDigits, sizeof(szDigits), "%8.8x%4.4hx%8.8x%8.8x%8.8x%8.8x%8.8x%8.8x%8.8x",
                          static_cast<uint32_t>(SYS_ClockRealTimeSec()), u16Count, au32Rand[0], au32Rand[1],
                          au32Rand[2], au32Rand[3], au32Rand[4], au32Rand[5], au32Rand[6]);
    (void)s32Len; /* 68 digits: at least the 63 asked for */
    char szNonce[64];
    szNonce[0] = '"';
    // The first 62 of the 68 digits are kept: 8 of time, 4 of counter and 50 random ones, that is
    // six whole words and the top two digits of the seventh.
    memcpy(szNonce + 1, szDigits, 62);
    szNonce[63] = '"';
    for (char &c : szNonce)
        if (c == '\r' || c == '\n')
            c = '0';
    stRec.stNonce.u8Present = 1;
    // Both quotes and the 62 digits fill all 64 bytes, leaving no NUL, so readers must go by the
    // length.
    stRec.stNonce.u16Len = 64;
    memcpy(stRec.stNonce.szText, szNonce, 64);

    stRec.stAlgorithm.u8Present = 1;
    stRec.stAlgorithm.u16Len = SAI_SetText(stRec.stAlgorithm.szText, sizeof(stRec.stAlgorithm.szText), "MD5");
    pstField->stHead.u32IEType = SAI_IE_TYPE_WWW_AUTHENTICATE;
    pstField->stHead.u32IELen = sizeof(SAI_IE_WWW_AUTHENTICATE_S);
    return 0;
}

// The pointers are used unchecked and must be valid.
void SG_SaiToTrans(const SAI_MSG_HEAD_S *pstMsg, const SG_TRANS_SLOT_S *pastSlots, size_t ulSlots,
                   VMP_SAI_TRANS_S *pstTrans)
{
    pstTrans->stHead.u32Handle = pstMsg->usHandle;
    pstTrans->stHead.u32CtlId = pstMsg->u32CtlId;
    pstTrans->stHead.u32Rid = pstMsg->rid;
    pstTrans->stHead.u32Cid = pstMsg->cid;
    pstTrans->stHead.u32Did = pstMsg->did;
    pstTrans->stHead.u32Tid = pstMsg->tid;
    pstTrans->stHead.u32ReqMsgType = pstMsg->u32ReqMsgType;
    pstTrans->stHead.u32MsgType = pstMsg->u32MsgType;
    pstTrans->stHead.u32IeLen = pstMsg->u32IELen;
    auto *pu8 = reinterpret_cast<uint8_t *>(pstTrans);
    for (size_t i = 0; i < ulSlots; i++) {
        const SG_TRANS_SLOT_S &st = pastSlots[i];
        const SAI_IE_S *pstIE = nullptr;
        // A field the message lacks leaves its slot untouched, flag included, so the caller must
        // clear the record beforehand for the slot to read as absent.
        if (SAI_GetMsgIE(pstMsg, st.u32Type, &pstIE) != BP_OK)
            continue;
        SAI_IE_S stHead;
        memcpy(&stHead, pstIE, sizeof(stHead));
        // A slot holds a 4-byte present flag, the field's head, then the value. If the head took 8
        // bytes, a 100-byte slot would have room for 88, and a value of 120 would be cut to 88.
        // The subtraction is unsigned, so u32Size must cover at least flag and head.
        const uint32_t u32Room = st.u32Size - 4 - static_cast<uint32_t>(sizeof(SAI_IE_S));
        const uint32_t u32Copy = stHead.u32IELen < u32Room ? stHead.u32IELen : u32Room;
        const uint32_t u32One = 1;
        // memcpy is used because neither the slot offsets nor the field's place in the message
        // need be aligned.
        memcpy(pu8 + st.u32Offset, &u32One, sizeof(u32One));
        memcpy(pu8 + st.u32Offset + 4, &stHead, sizeof(stHead));
        memcpy(pu8 + st.u32Offset + 4 + sizeof(stHead), SAI_IeValue(pstIE), u32Copy);
    }
}
