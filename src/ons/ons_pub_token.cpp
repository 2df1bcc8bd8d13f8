/*
 * The WS-Security UsernameToken of an ONVIF request, checked against the
 * candidate passwords of its user: the digest first, then whether the token
 * is fresh. Only a digest that matches no candidate is a wrong password; a
 * token that carries the right password but is stale, dated ahead, replayed
 * or malformed is refused without being one, so a client whose clock is
 * off, or someone replaying a captured token, cannot lock the account.
 *
 * Freshness is judged on the platform clock (the device's time of day,
 * which clients learn from GetSystemDateAndTime): Created at most 300 s
 * ahead and at most 540 s old. Every accepted token is remembered until it
 * is too old to pass anyway, so it passes once.
 */
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"

namespace {

constexpr int64_t kAheadMaxS = 300;
constexpr int64_t kAgeMaxS = 540;
/* Only tokens with a right password get here; the bound keeps a busy
 * client's burst from growing the table without end. */
constexpr size_t kSeenMax = 16384;
constexpr size_t kDigestLen = SHA_DIGEST_LENGTH;
constexpr const char *kHexBinaryUri =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#HexBinary";

struct TokenSeen {
    std::mutex mtx;
    std::map<std::string, int64_t> mapSeen; /* digest and nonce -> when it is too old anyway */
};
TokenSeen &g_stSeen = *new TokenSeen;

/* The token's nonce as bytes: Base64 (the default) or hex. */
bool NonceBytes(struct soap *pstSoap, const _wsse__UsernameToken *pstTok, std::string *pstrOut)
{
    if (pstTok->Nonce == nullptr || pstTok->Nonce->__item == nullptr)
        return false;
    const char *pszEnc = pstTok->Nonce->EncodingType;
    int s32Len = 0;
    const char *pszBytes = nullptr;
    if (pszEnc == nullptr || strcmp(pszEnc, wsse_Base64BinaryURI) == 0)
        pszBytes = soap_base642s(pstSoap, pstTok->Nonce->__item, nullptr, 0, &s32Len);
    else if (strcmp(pszEnc, kHexBinaryUri) == 0)
        pszBytes = soap_hex2s(pstSoap, pstTok->Nonce->__item, nullptr, 0, &s32Len);
    if (pszBytes == nullptr || s32Len <= 0)
        return false;
    pstrOut->assign(pszBytes, static_cast<size_t>(s32Len));
    return true;
}

/* Remembers the token; false when it was seen before. Forgets what has
 * aged out, and the oldest when the table is full. */
bool FirstUse(const std::string &strKey, int64_t s64TooOld, int64_t s64Now)
{
    std::lock_guard lk(g_stSeen.mtx);
    auto &map = g_stSeen.mapSeen;
    if (map.count(strKey) != 0)
        return false;
    if (map.size() >= kSeenMax) {
        std::erase_if(map, [s64Now](const auto &kv) { return kv.second <= s64Now; });
        while (map.size() >= kSeenMax) {
            auto itOld = map.begin();
            for (auto it = map.begin(); it != map.end(); ++it)
                if (it->second < itOld->second)
                    itOld = it;
            map.erase(itOld);
        }
    }
    map.emplace(strKey, s64TooOld);
    return true;
}

} // namespace

ONS_TOKEN_E ONS_PUB_CheckToken(struct soap *pstSoap, const char *const *ppszPwd, size_t ulNum, size_t *pulMatch)
{
    const _wsse__UsernameToken *pstTok = soap_wsse_UsernameToken(pstSoap, nullptr);
    if (pstTok == nullptr || pstTok->Password == nullptr || pstTok->Password->__item == nullptr)
        return ONS_TOKEN_MALFORMED;
    if (pstTok->Password->Type == nullptr || strcmp(pstTok->Password->Type, wsse_PasswordDigestURI) != 0)
        return ONS_TOKEN_TEXT;
    std::string strNonce;
    if (pstTok->wsu__Created == nullptr || !NonceBytes(pstSoap, pstTok, &strNonce))
        return ONS_TOKEN_MALFORMED;
    int s32GivenLen = 0;
    const char *pcGiven = soap_base642s(pstSoap, pstTok->Password->__item, nullptr, 0, &s32GivenLen);
    if (pcGiven == nullptr || s32GivenLen != static_cast<int>(kDigestLen))
        return ONS_TOKEN_MALFORMED;
    const std::string strPrefix = strNonce + pstTok->wsu__Created;
    bool bMatch = false;
    for (size_t i = 0; i < ulNum && !bMatch; i++) {
        if (ppszPwd[i] == nullptr || ppszPwd[i][0] == '\0')
            continue;
        std::string strIn = strPrefix + ppszPwd[i];
        unsigned char au8Sha[kDigestLen];
        SHA1(reinterpret_cast<const unsigned char *>(strIn.data()), strIn.size(), au8Sha);
        OPENSSL_cleanse(strIn.data(), strIn.size());
        if (CRYPTO_memcmp(au8Sha, pcGiven, kDigestLen) == 0) {
            bMatch = true;
            if (pulMatch != nullptr)
                *pulMatch = i;
        }
    }
    if (!bMatch)
        return ONS_TOKEN_WRONG;
    time_t tCreated = 0;
    if (soap_s2dateTime(pstSoap, pstTok->wsu__Created, &tCreated) != SOAP_OK) {
        pstSoap->error = SOAP_OK;
        return ONS_TOKEN_MALFORMED;
    }
    const int64_t s64Now = SYS_ClockRealTimeSec();
    const int64_t s64Created = static_cast<int64_t>(tCreated);
    if (s64Created > s64Now + kAheadMaxS)
        return ONS_TOKEN_AHEAD;
    if (s64Created + kAgeMaxS <= s64Now)
        return ONS_TOKEN_STALE;
    if (!FirstUse(std::string(pcGiven, kDigestLen) + pstTok->Nonce->__item, s64Created + kAgeMaxS, s64Now))
        return ONS_TOKEN_REPLAYED;
    return ONS_TOKEN_OK;
}

void ONS_PUB_TokenReset()
{
    std::lock_guard lk(g_stSeen.mtx);
    g_stSeen.mapSeen.clear();
}
