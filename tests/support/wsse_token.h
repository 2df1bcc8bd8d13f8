/*
 * The WS-Security UsernameToken header an ONVIF client sends (digest of
 * nonce, date and password, or the password itself), shared by the
 * end-to-end tests and the benchmark that drive the ONVIF server.
 */
#ifndef NVR_TESTS_SUPPORT_WSSE_TOKEN_H
#define NVR_TESTS_SUPPORT_WSSE_TOKEN_H

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

inline std::string WsseBase64(const unsigned char *p, size_t n)
{
    static const char *kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string str;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) |
                           (i + 2 < n ? uint32_t(p[i + 2]) : 0);
        str += kAlpha[(v >> 18) & 63];
        str += kAlpha[(v >> 12) & 63];
        str += i + 1 < n ? kAlpha[(v >> 6) & 63] : '=';
        str += i + 2 < n ? kAlpha[v & 63] : '=';
    }
    return str;
}

/* The <s:Header> with a UsernameToken dated s64Created (seconds since
 * 1970) and carrying the 16 nonce bytes: a digest of the password, or the
 * password itself (bText). */
inline std::string WsseToken(const std::string &strUser, const std::string &strPwd, int64_t s64Created,
                             const unsigned char (&au8Nonce)[16], bool bText = false)
{
    char szCreated[32];
    const time_t t = static_cast<time_t>(s64Created);
    struct tm stTm{};
    gmtime_r(&t, &stTm);
    strftime(szCreated, sizeof(szCreated), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    std::string strPass = strPwd;
    if (!bText) {
        std::string strIn(reinterpret_cast<const char *>(au8Nonce), sizeof(au8Nonce));
        strIn += std::string(szCreated) + strPwd;
        unsigned char au8Sha[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char *>(strIn.data()), strIn.size(), au8Sha);
        strPass = WsseBase64(au8Sha, sizeof(au8Sha));
    }
    return std::string("<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
                       "wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-"
                       "wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>") +
           strUser + "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
           "username-token-profile-1.0#" + (bText ? "PasswordText" : "PasswordDigest") + "\">" + strPass +
           "</wsse:Password><wsse:Nonce>" + WsseBase64(au8Nonce, sizeof(au8Nonce)) + "</wsse:Nonce><wsu:Created>" +
           szCreated + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

#endif
