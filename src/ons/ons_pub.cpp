/*
 * Shared helpers of the ONVIF server: context memory, addresses, and the
 * login and rights checks every operation body runs first.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/bp/bp_passwd.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/user_func.h"
#include "src/net/cloud_login_stub.h"
#include "src/net/net_login_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"

// Hands out memory tied to the current gSOAP request, turns socket and URL data into address text,
// and decides whether a request may proceed. The verify functions funnel into ProcessVerify, which
// works through lock, token, channel rights and the weak-password policy; that policy relies on
// the address helpers. The memory helpers and ProcessVerify share gpstOnsCurSoap, so it must point
// at the request's context before they run, while ONS_PUB_NoVerify sets it itself. Memory from
// soap_malloc belongs to the context and goes with it at soap_end, so callers must not free it.
void *ONS_PUB_SoapMallocZero(size_t ulSize)
{
    void *p = soap_malloc(gpstOnsCurSoap, ulSize);
    if (p != nullptr)
        memset(p, 0, ulSize);
    return p;
}

char *ONS_PUB_SoapStrdup(const char *pszText)
{
    return soap_strdup(gpstOnsCurSoap, pszText);
}

// Returns nothing, so a caller learns of a failed allocation from a null XAddr or Version in the
// service. The strings are copied into request memory, and the arguments need not outlive the
// call.
void ONS_PUB_FillService(struct tds__Service *pstSvc, const char *pszAddr, const char *pszXAddr, int s32Major,
                         int s32Minor, int s32IncludeCap, const char *pszCaps)
{
    if (pszAddr == nullptr || pszXAddr == nullptr || pstSvc == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NULL, "Invalid input param");
        return;
    }
    pstSvc->XAddr = ONS_PUB_SoapStrdup(pszXAddr);
    pstSvc->Version = static_cast<struct tt__OnvifVersion *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__OnvifVersion)));
    if (pstSvc->XAddr == nullptr || pstSvc->Version == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return;
    }
    pstSvc->Version->Major = s32Major;
    pstSvc->Version->Minor = s32Minor;
    // Capabilities are optional: a flag other than exactly 1, or a missing text, leaves the member
    // as the caller set it.
    if (s32IncludeCap != 1 || pszCaps == nullptr)
        return;
    pstSvc->Capabilities = static_cast<struct _tds__Service_Capabilities *>(
        ONS_PUB_SoapMallocZero(sizeof(struct _tds__Service_Capabilities)));
    if (pstSvc->Capabilities != nullptr)
        pstSvc->Capabilities->__any = ONS_PUB_SoapStrdup(pszCaps);
}

uint32_t ONS_PUB_ConvertComSockaddr(const struct sockaddr_storage *pstAddr, size_t ulSize, char *pszOut,
                                    uint16_t *pu16Port)
{
    if (pstAddr == nullptr || pszOut == nullptr || ulSize == 0)
        return BP_E_PARAM;
    // The longest IPv6 text takes 46 bytes with its terminator, so 64 holds either family.
    char szBuf[64] = {};
    uint16_t u16Port = 0;
    if (pstAddr->ss_family == AF_INET) {
        const auto *pst4 = reinterpret_cast<const sockaddr_in *>(pstAddr);
        u16Port = ntohs(pst4->sin_port);
        if (inet_ntop(AF_INET, &pst4->sin_addr, szBuf, sizeof(szBuf)) == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get ip addr(ss_family:%d)", pstAddr->ss_family);
            return BP_E_FAILED;
        }
    } else if (pstAddr->ss_family == AF_INET6) {
        const auto *pst6 = reinterpret_cast<const sockaddr_in6 *>(pstAddr);
        u16Port = ntohs(pst6->sin6_port);
        if (inet_ntop(AF_INET6, &pst6->sin6_addr, szBuf, sizeof(szBuf)) == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get ip addr(ss_family:%d)", pstAddr->ss_family);
            return BP_E_FAILED;
        }
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Enter default(ss_family:%d)", pstAddr->ss_family);
        return BP_E_PARAM;
    }
    const char *pszText = szBuf;
    if (strncmp(pszText, "::ffff:", 7) == 0 && strchr(pszText + 7, '.') != nullptr)
        pszText += 7;
    snprintf(pszOut, ulSize, "%s", pszText);
    if (pu16Port != nullptr)
        *pu16Port = u16Port;
    return 0;
}

// Prefers the local end of the live connection, which is the address the client reached on a
// device with several. Without a usable socket, or when the lookup fails, it falls back to the
// device's general address, so valid arguments give 0 either way.
uint32_t ONS_GetDeviceIPBySoap(struct soap *pstSoap, size_t ulSize, char *pszOut)
{
    if (pszOut == nullptr || ulSize == 0) {
        ONS_LOG(BP_LOG_WARN, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    if (pstSoap != nullptr && soap_valid_socket(pstSoap->socket)) {
        struct sockaddr_storage stLocal{};
        socklen_t ulLen = sizeof(stLocal);
        if (getsockname(pstSoap->socket, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) == 0 &&
            ONS_PUB_ConvertComSockaddr(&stLocal, ulSize, pszOut, nullptr) == 0)
            return 0;
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call getsockname(strerror:%s)", strerror(errno));
    }
    snprintf(pszOut, ulSize, "%s", ONS_PUB_GetDeviceIPStr());
    return 0;
}

uint32_t ONS_PUB_Parse_URL(const char *pszUrl, size_t ulSize, char *pszHost)
{
    if (pszUrl == nullptr || pszHost == nullptr || ulSize == 0)
        return BP_E_NULL;
    if (strncmp(pszUrl, "http://", 7) != 0 || pszUrl[7] == '\0')
        return BP_E_PARAM;
    const char *p = pszUrl + 7;
    size_t ulLen = strcspn(p, ":/");
    if (ulLen > ulSize - 1)
        ulLen = ulSize - 1;
    memcpy(pszHost, p, ulLen);
    pszHost[ulLen] = '\0';
    return 0;
}

uint32_t ONS_PUB_RequestHost(struct soap *pstSoap, size_t ulSize, char *pszOut)
{
    if (pstSoap == nullptr || pszOut == nullptr || ulSize == 0)
        return BP_E_PARAM;
    /* A server context keeps the Host header's text in its endpoint. */
    std::string strUrl = pstSoap->endpoint;
    if (strUrl.compare(0, 7, "http://") != 0)
        strUrl = std::string("http://") + pstSoap->endpoint;
    const uint32_t u32Ret = ONS_PUB_Parse_URL(strUrl.c_str(), ulSize, pszOut);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Parse endpoint(%s).", strUrl.c_str());
    return u32Ret;
}

// Compares, as text, the host the client asked for with the address its connection arrived on. A
// client that used a domain name or a forwarded address therefore counts as not internal. The
// result must not be null and is written only when 0 is returned.
uint32_t ONS_PUB_IsInternalNet(struct soap *pstSoap, bool *pbInternal)
{
    char szLocal[32] = {};
    char szHost[32] = {};
    uint32_t u32Ret = ONS_GetDeviceIPBySoap(pstSoap, sizeof(szLocal), szLocal);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get device IP failed.");
        return u32Ret;
    }
    u32Ret = ONS_PUB_RequestHost(pstSoap, sizeof(szHost), szHost);
    if (u32Ret != 0)
        return u32Ret;
    *pbInternal = strcmp(szHost, szLocal) == 0;
    return 0;
}

// For operations that need no login. It still sets the current context, because the memory helpers
// allocate from it, and drops the security header so that it does not go back with the reply.
void ONS_PUB_NoVerify(struct soap *pstSoap)
{
    gpstOnsCurSoap = pstSoap;
    soap_wsse_delete_Security(pstSoap);
}

namespace {

/* Whether record 157 asks for a login: true unless it reads 0. Its change
 * is logged once. */
bool IsNeedOnvifAuth()
{
    // The start value marks that no reading has been made yet, so the first one is not logged as a
    // change.
    static uint32_t s_u32Last = 0xFFFFFFFF;
    uint32_t u32Flag = 1;
    const uint32_t u32Ret = Cfg_Get(CFG_ONVIF_AUTH_CMD, &u32Flag);
    // An unreadable record counts as login required, and the remembered value stays as it was.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get cfg fail.");
        return true;
    }
    // Compares on or off rather than the numbers: going from 1 to 5 logs nothing, from 1 to 0 logs
    // "off".
    if (s_u32Last != 0xFFFFFFFF && (s_u32Last != 0) != (u32Flag != 0))
        ONS_LOG(BP_LOG_WARN, 0, "ONVIF authentication is now %s.", u32Flag != 0 ? "required" : "off");
    s_u32Last = u32Flag;
    return u32Flag != 0;
}

// Prepares the fault and returns SOAP_FAULT, so a caller can return its result directly. The
// header flag is false where the security header has already been removed.
int Refuse(struct soap *pstSoap, const char *pszReason, bool bDropSecurity)
{
    if (bDropSecurity)
        soap_wsse_delete_Security(pstSoap);
    soap_sender_fault_subcode(pstSoap, "ter:NotAuthorized", pszReason, nullptr);
    return SOAP_FAULT;
}

/* The weak-password policy: 0 passes. */
uint32_t CheckNetSecurity(struct soap *pstSoap, const char *pszPwd)
{
    uint32_t u32Flag = 0;
    uint32_t u32Ret = Cfg_Get(CFG_WEAK_PASSWD_CMD, &u32Flag);
    // A failed read is passed on as a refusal, not taken as a policy that is off.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get weak passwd local login flag cfg");
        return u32Ret;
    }
    if (u32Flag == 0)
        return 0;
    uint32_t u32Strong = 0;
    u32Ret = BP_JudgeStrongPasswd(pszPwd, &u32Strong);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to judge password");
        return u32Ret;
    }
    // A strong password passes from anywhere; the address checks below concern weak ones only.
    if (u32Strong != 0)
        return 0;
    bool bInternal = true;
    (void)ONS_PUB_IsInternalNet(pstSoap, &bInternal);
    if (!bInternal) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "bIsInternalNet is false");
        return BP_E_GENERAL;
    }
    BP_ADDR_S stPeer{};
    stPeer.u16Family = 2;
    // The context holds the peer in host order while the address bytes are in network order, hence
    // the swap.
    const uint32_t u32Ip = htonl(static_cast<uint32_t>(pstSoap->ip));
    memcpy(stPeer.au8Addr, &u32Ip, 4);
    uint32_t u32Same = 0;
    u32Ret = NET_JudegUserIPIsSameOrPrivateNet(&stPeer, &u32Same);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Check peer addr fail(%lu).", static_cast<unsigned long>(pstSoap->ip));
        return u32Ret;
    }
    // The second condition for a weak password: besides the host test above, the peer must lie in
    // the same or a private network.
    if (u32Same == 0) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "bIsSameOrPrivate is false");
        return BP_E_GENERAL;
    }
    return 0;
}

BP_ADDR_S PeerAddr(struct soap *pstSoap)
{
    BP_ADDR_S stPeer{};
    stPeer.u16Family = 2;
    const uint32_t u32Ip = htonl(static_cast<uint32_t>(pstSoap->ip));
    memcpy(stPeer.au8Addr, &u32Ip, 4);
    return stPeer;
}

// Every refusal after the context test goes through Refuse, so the client gets a fault while the
// precise cause stays in the log. The order matters: lock, token, rights, then password policy.
int ProcessVerify(uint32_t u32Right, uint32_t u32Count, const uint32_t *pu32Chls)
{
    struct soap *pstSoap = gpstOnsCurSoap;
    if (pstSoap == nullptr)
        return SOAP_FAULT;
    // With login switched off the header is still removed, and neither user nor channel rights are
    // looked at.
    if (!IsNeedOnvifAuth()) {
        soap_wsse_delete_Security(pstSoap);
        return SOAP_OK;
    }
    const char *pszUser = soap_wsse_get_Username(pstSoap);
    if (pszUser == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get username");
        return Refuse(pstSoap, "Sender not Authorized", true);
    }
    const BP_ADDR_S stPeer = PeerAddr(pstSoap);
    // Runs before the password is fetched, so a locked client and user pair is refused even with
    // the right password.
    if (USER_CheckPasswdFailPair(&stPeer, pszUser) != 0) {
        ONS_LOG(BP_LOG_ERROR, USER_ERR_IP_LOCKED, "Login of this client and user locked");
        return Refuse(pstSoap, "Sender not Authorized", true);
    }
    char szPwd[64] = {};
    if (USER_GetUserPasswd(pszUser, sizeof(szPwd), szPwd, 0, nullptr, nullptr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get username password");
        return Refuse(pstSoap, "Sender not Authorized", true);
    }
    /* The own password first, then the cloud's dynamic ones (current,
     * previous, next). */
    char aszDyn[3][64] = {};
    // The output slots are deliberately not in argument order: the second argument goes to slot 0,
    // which gives the candidate list the order stated above.
    CLOUD_GetDynamicSDKPwd(aszDyn[1], aszDyn[0], aszDyn[2]);
    const char *const apszPwd[] = {szPwd, aszDyn[0], aszDyn[1], aszDyn[2]};
    // Index into the candidate list, meaningful only after ONS_TOKEN_OK; 0 stands for the
    // account's own password.
    size_t ulMatch = 0;
    const ONS_TOKEN_E enTok = ONS_PUB_CheckToken(pstSoap, apszPwd, 4, &ulMatch);
    // The candidate list still points into this buffer, so it must not be used from here on. The
    // own password is kept for the policy check.
    memset(aszDyn, 0, sizeof(aszDyn));
    if (enTok != ONS_TOKEN_OK) {
        memset(szPwd, 0, sizeof(szPwd));
        // Only a wrong password counts towards the lock. A client whose clock is off, or whose
        // token is malformed, is refused without being locked out.
        if (enTok == ONS_TOKEN_WRONG) {
            (void)USER_RecordPasswdFailure(&stPeer, pszUser);
        } else {
            // Indexed by the verdict, so the texts must follow the order of ONS_TOKEN_E, and a new
            // verdict needs an entry here.
            static const char *const s_apszWhy[] = {"", "", "Plain-text password refused", "Malformed token",
                                                     "Token too old", "Token dated ahead", "Token replayed"};
            ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "%s", s_apszWhy[enTok]);
        }
        return Refuse(pstSoap, "Sender not Authorized", true);
    }
    const bool bOwn = ulMatch == 0;
    // One refused channel refuses the whole request: with channels 1, 2 and 3 and no right on 2,
    // the loop stops at 2.
    if (u32Right != ONS_NO_RIGHT)
        for (uint32_t i = 0; i < u32Count; i++)
            if (USER_CheckChannelAuth(pszUser, pu32Chls[i], u32Right) != 0) {
                memset(szPwd, 0, sizeof(szPwd));
                return Refuse(pstSoap, "Sender not Authorized", true);
            }
    // The user name was borrowed from this header, so the rights loop has to come first and
    // pszUser must not be used below.
    soap_wsse_delete_Security(pstSoap);
    if (bOwn && CheckNetSecurity(pstSoap, szPwd) != 0) {
        memset(szPwd, 0, sizeof(szPwd));
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to check net security");
        return Refuse(pstSoap, "Remote user with weak password", false);
    }
    memset(szPwd, 0, sizeof(szPwd));
    return SOAP_OK;
}

} // namespace

// Login alone, without a channel right, for operations not bound to a channel.
int ONS_PUB_Verify()
{
    return ProcessVerify(ONS_NO_RIGHT, 0, nullptr);
}

// Passes its own parameter as a list of one; ProcessVerify does not keep the pointer beyond the
// call.
int ONS_PUB_VerifyByChl(uint32_t u32Right, uint32_t u32Chl)
{
    return ProcessVerify(u32Right, 1, &u32Chl);
}

int ONS_PUB_VerifyByMultiChl(uint32_t u32Right, uint32_t u32Count, const uint32_t *pu32Chls)
{
    if (pu32Chls == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return SOAP_FAULT;
    }
    return ProcessVerify(u32Right, u32Count, pu32Chls);
}
