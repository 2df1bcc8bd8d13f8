/*
 * The public DDNS client: the DynDNS protocol (types 0 and 17) and the
 * No-IP protocol (type 1), one worker thread fed by a one-command slot.
 */
#include <arpa/inet.h>
#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/frame/core_net.h"
#include "src/net/net_ddns.h"
#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"

namespace {

constexpr uint32_t kPublicServiceTimeoutSec = 15;

// One row of an answer table: MapAnswer compares only as many characters as pszKey has, so
// whatever follows the keyword in the answer, such as an address, does not matter.
struct KEYWORD_S {
    const char *pszKey;
    uint32_t u32Result;
    const char *pszLog;
};

/* First match decides; services differ in letter case, so compare without. */
constexpr KEYWORD_S s_astDynDns[] = {
    {"good 127.0.0.1", DDNS_R_LOOPBACK, "Update Ipaddr to DynDNS Good 127.0.0.0!"},
    {"good", DDNS_R_GOOD, "Update Ipaddr to DynDNS Success!"},
    {"nochg", DDNS_R_NOCHG, "Update Ipaddr to DynDNS No Change!"},
    {"badauth", DDNS_R_BADAUTH, "Update Ipaddr to DynDNS Bad Auth!"},
    {"!donator", DDNS_R_DONATOR, "Update Ipaddr to DynDNS !Donator!"},
    {"Notfqdn", DDNS_R_NOTFQDN, "Update Ipaddr to DynDNS Nofqdn!"},
    {"nohost", DDNS_R_NOHOST, "Update Ipaddr to DynDNS Nohost!"},
    {"Numhost", DDNS_R_NUMHOST, "Update Ipaddr to DynDNS Numhost!"},
    {"Abuse", DDNS_R_ABUSE, "Update Ipaddr to DynDNS Abuse!"},
    {"Badagent", DDNS_R_BADAGENT, "Update Ipaddr to DynDNS Badagent!"},
    {"Dnserr", DDNS_R_DNSERR, "Update Ipaddr to DynDNS DnsErr!"},
};
constexpr KEYWORD_S s_astNoIp[] = {
    {"good", DDNS_R_GOOD, "Update Ipaddr to No-IP Success!"},
    {"nochg", DDNS_R_NOCHG, "Update Ipaddr to No-IP No Change!"},
    {"nohost", DDNS_R_NOHOST, "Update Ipaddr to No-IP Nohost!"},
    {"badauth", DDNS_R_BADAUTH, "Update Ipaddr to No-IP Bad Auth!"},
    {"Badagent", DDNS_R_BADAGENT, "Update Ipaddr to No-IP Badagent!"},
    {"!donator", DDNS_R_DONATOR, "Update Ipaddr to No-IP !Donator!"},
    {"Abuse", DDNS_R_ABUSE, "Update Ipaddr to No-IP Abuse!"},
};

// Turns the text of a service into a result code by prefix. The array reference lets the compiler
// deduce N, so a table can grow without a count to maintain. For example "NOCHG a.b.c.d" matches
// "nochg" on its first 5 characters.
template <size_t N>
uint32_t MapAnswer(const char *pszRsp, const KEYWORD_S (&astTable)[N], const char *psz911)
{
    // An empty answer yields BP_E_PARAM, not one of the DDNS_R_ codes, and Request hands it up
    // unchanged as the result.
    if (pszRsp == nullptr || pszRsp[0] == '\0')
        return BP_E_PARAM;
    for (const auto &st : astTable)
        if (strncasecmp(pszRsp, st.pszKey, strlen(st.pszKey)) == 0) {
            NET_LOG(BP_LOG_ERROR, BP_OK, "%s", st.pszLog);
            return st.u32Result;
        }
    // An answer that no row knows is reported like the service's own 911.
    NET_LOG(BP_LOG_ERROR, BP_OK, "%s", psz911);
    return DDNS_R_911;
}

/* The protocol of a type. */
struct PROTO_S {
    uint32_t (*pfnMap)(const char *);
};
// The address of these two constants is the identity of the protocol: UpdateUrl and Request
// compare &stProto with &s_stNoIp. Pass them by reference only; a copy of the No-IP entry would be
// handled as DynDNS.
constexpr PROTO_S s_stDynDns = {DDNS_DynDnsProcServerRsp};
constexpr PROTO_S s_stNoIp = {DDNS_NoIPProcServerRsp};

/* The update URL of a protocol: server, port and the URL-encoded host
 * name; "" when the server or host name cannot go into one. */
std::string UpdateUrl(const PROTO_S &stProto, const CFG_DDNS_S &stCfg, bool bOpen)
{
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    if (!DDNS_ServiceHost(stCfg, &strHost, &u16Port, &bHttps))
        return "";
    // One byte more than the configured field and zero-filled, so a name that fills the field
    // without a terminator still ends properly.
    char szDomain[sizeof(stCfg.szDomain) + 1] = {};
    memcpy(szDomain, stCfg.szDomain, sizeof(stCfg.szDomain));
    // Percent-encoding makes at most three characters of one byte. A 64-byte field would give 65
    // bytes in szDomain and 65 * 3 + 1 = 196 here.
    char szEnc[sizeof(szDomain) * 3 + 1] = {};
    if (BP_UrlEncode(szDomain, szEnc, sizeof(szEnc)) != BP_OK)
        return "";
    const char *pszHost = strHost.c_str();
    // Opening and closing differ only in the trailing offline=YES. DynDNS also gets NOCHG for
    // wildcard, mx and backmx, while No-IP is sent the host name alone.
    if (&stProto == &s_stNoIp)
        return bOpen ? DDNS_FormatUrl(bHttps, "http://%s:%hu/nic/update?hostname=%s", pszHost, u16Port, szEnc)
                     : DDNS_FormatUrl(bHttps, "http://%s:%hu/nic/update?hostname=%s&offline=YES", pszHost, u16Port,
                                      szEnc);
    return bOpen ? DDNS_FormatUrl(bHttps, "http://%s:%hu/nic/update?hostname=%s&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG",
                                  pszHost, u16Port, szEnc)
                 : DDNS_FormatUrl(bHttps,
                                  "http://%s:%hu/nic/update?hostname=%s&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG&offline=YES",
                                  pszHost, u16Port, szEnc);
}

// Null means that this client does not serve the type; opening, closing and init each test for it
// before they go on.
const PROTO_S *ProtoOf(uint32_t u32Type)
{
    switch (u32Type) {
    case DDNS_TYPE_DYNDNS:
    case DDNS_TYPE_VANDRY:
        return &s_stDynDns;
    case DDNS_TYPE_NOIP:
        return &s_stNoIp;
    default:
        return nullptr;
    }
}

using PUBLIC_S = DDNS_CLIENT_S;
// Built on the first call and shared by the worker and the calling threads. Its st is read and
// written under its mtx.
PUBLIC_S &Pub()
{
    static PUBLIC_S s;
    return s;
}

/* One request of a protocol: the result code, the answer in *pstrRsp. */
uint32_t Request(const PROTO_S &stProto, const CFG_DDNS_S &stCfg, bool bOpen, std::string *pstrRsp)
{
    const std::string strUrl = UpdateUrl(stProto, stCfg, bOpen);
    // Nothing goes out without a complete URL, and the caller sees the same code as for a failed
    // transfer.
    if (strUrl.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ddns server or domain, type %u", stCfg.u32DdnsType);
        return DDNS_R_UNSENT;
    }
    /* "%s:%s" in 85 bytes: user and password together keep 83 characters. */
    char szCred[85] = {};
    snprintf(szCred, sizeof(szCred), "%s:%s", DDNS_Text(stCfg.szUserName, 63).c_str(),
             DDNS_Text(stCfg.szPassword, 63).c_str());
    const DDNS_HTTP_REQ_S stReq{strUrl, szCred, false, kPublicServiceTimeoutSec, 0};
    memset(szCred, 0, sizeof(szCred));
    const uint32_t u32Ret = DDNS_HttpGet(stReq, pstrRsp);
    if (u32Ret != BP_OK) {
        /* No-IP's open text has a comma before the address */
        const bool bNoIp = &stProto == &s_stNoIp;
        if (bOpen && bNoIp)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open No-IP Request(err=%lu), url:%s",
                    static_cast<unsigned long>(u32Ret), DDNS_MaskUrl(strUrl).c_str());
        else if (bOpen)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open DynDNS Request(err=%lu) url:%s",
                    static_cast<unsigned long>(u32Ret), DDNS_MaskUrl(strUrl).c_str());
        else
            NET_LOG(BP_LOG_ERROR, u32Ret,
                    bNoIp ? "Fail to Send Close No-IP Request(err=%lu)" : "Fail to Send Close DynDNS Request(err=%lu)",
                    static_cast<unsigned long>(u32Ret));
        // The precise transfer error is only in the log; callers just learn that no answer came.
        return DDNS_R_UNSENT;
    }
    return stProto.pfnMap(pstrRsp->c_str());
}

/* Open: the result; for 1 and 2 the address the service answered after the
 * keyword and one separator. */
uint32_t RequestOpen(const CFG_DDNS_S &stCfg, char (&szAddr)[64], bool *pbSent)
{
    *pbSent = false;
    // With *pbSent still false, RunOpen ignores the returned 0 and just goes idle, leaving the
    // flag and the last result at the zeros the worker wrote.
    if (stCfg.szDomain[0] == '\0' || stCfg.szUserName[0] == '\0')
        return 0;
    const PROTO_S *pstProto = ProtoOf(stCfg.u32DdnsType);
    if (pstProto == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Open Invalid ddns type %u", stCfg.u32DdnsType);
        return 0;
    }
    *pbSent = true;
    // *pbSent is true from here on even if Request ends in DDNS_R_UNSENT. It means that an update
    // was attempted, so that RunOpen records the failure.
    std::string strRsp;
    const uint32_t u32Result = Request(*pstProto, stCfg, true, &strRsp);
    if (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_NOCHG) {
        // Lengths of "good" and "nochg". For "good a.b.c.d" the size 12 exceeds 5, and the address
        // starts at offset 5. An answer of the bare keyword leaves szAddr as the caller filled it.
        const size_t ulKey = u32Result == DDNS_R_GOOD ? 4 : 5;
        if (strRsp.size() > ulKey + 1) {
            const std::string strAddr = strRsp.substr(ulKey + 1, 63);
            // Cuts at the first line end; without one ulEnd is npos and the whole text is taken.
            // The 63 characters kept above fit szAddr with its terminator.
            const size_t ulEnd = strAddr.find_first_of("\r\n");
            snprintf(szAddr, sizeof(szAddr), "%s", strAddr.substr(0, ulEnd).c_str());
        }
    }
    return u32Result;
}

// Reports nothing back: the worker resets its state whether or not the service accepted the close.
void RequestClose(const CFG_DDNS_S &stCfg)
{
    const PROTO_S *pstProto = ProtoOf(stCfg.u32DdnsType);
    if (pstProto == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Close Invalid ddns type %u", stCfg.u32DdnsType);
        return;
    }
    std::string strRsp;
    (void)Request(*pstProto, stCfg, false, &strRsp);
}

// Compares the binary addresses. Text that does not parse on either side counts as different, so
// an unset stored address leads to an update.
bool SameIpv4(const std::string &strA, const char *pszB)
{
    in_addr stA{}, stB{};
    return inet_pton(AF_INET, strA.c_str(), &stA) == 1 && inet_pton(AF_INET, pszB, &stB) == 1 &&
           stA.s_addr == stB.s_addr;
}

// Sends without the lock, which lets settings change during the transfer, then locks to publish.
// Both checks after locking drop a result that no longer fits the current settings. szAddr comes
// in as the last known address and is replaced by the answered one.
void RunOpen(PUBLIC_S &p, const CFG_DDNS_S &stCfg, char (&szAddr)[64])
{
    bool bSent = false;
    const uint32_t u32Result = RequestOpen(stCfg, szAddr, &bSent);
    std::lock_guard<std::mutex> lk(p.mtx);
    if (p.st.stCfg.u32Enable != 1) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is Closed");
        return;
    }
    // The 3 is left standing, since it marks settings newer than the ones this request used.
    if (p.st.u32RunState == 3) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is New Cfg");
        return;
    }
    p.st.u32RunState = 1;
    if (!bSent)
        return;
    // Without success the old address stays. The two buffers must keep the same size, as the
    // worker copies one way by the size of szAddr and this line copies back by that of the state.
    if (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_NOCHG)
        memcpy(p.st.szAddr, szAddr, sizeof(p.st.szAddr));
    // Runs with p.mtx held, and std::mutex is not recursive, so DDNS_OperateLogProc must not query
    // this client. An unchanged address is left out of the operation log.
    if (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_BADAUTH || u32Result == DDNS_R_NOHOST)
        DDNS_OperateLogProc(u32Result, szAddr);
    p.st.u32Registered = (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_NOCHG) ? 1 : 0;
    if (p.st.u32Registered == 0)
        NET_LOG(BP_LOG_ERROR, u32Result, "Update Ddns Failed, err(%u)", u32Result);
    p.st.u32LastResult = u32Result;
}

void __DDNS_PublicDdnsThread()
{
    PUBLIC_S &p = Pub();
    for (;;) {
        /* Taken with the state locked: settings a set hands over after
         * this take leave their run state for the close below to see. */
        std::unique_lock<std::mutex> lkState(p.mtx, std::defer_lock);
        const uint32_t u32Cmd = p.TakeHolding(lkState);
        if (u32Cmd == DDNS_OP_EXIT)
            return;
        CFG_DDNS_S stCfg{};
        char szAddr[64] = {};
        // Run states as used here: 1 is idle, 2 is a command in progress, 3 is settings stored by
        // init or a set. The flag is cleared up front, so a query during the command reads
        // unregistered.
        p.st.u32LastResult = 0;
        p.st.u32RunState = 2;
        p.st.u32Registered = 0;
        // Working on copies lets the lock go before any network traffic, so queries and new
        // settings need not wait for a slow service.
        stCfg = p.st.stCfg;
        memcpy(szAddr, p.st.szAddr, sizeof(szAddr));
        szAddr[sizeof(szAddr) - 1] = '\0';
        lkState.unlock();
        if (u32Cmd == DDNS_OP_CHECK) {
            std::string strExt;
            const bool bFetched = DDNS_GetExternalIP(&strExt) == BP_OK;
            if (!bFetched)
                NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Send Get external IP Request.");
            // Costs one request when the address is unchanged and a second one, the update, only
            // when it differs.
            if (bFetched && !SameIpv4(strExt, szAddr)) {
                RunOpen(p, stCfg, szAddr);
                continue;
            }
            /* Flag and result stay 0, so the next tick updates. */
            std::lock_guard<std::mutex> lk(p.mtx);
            // Only the worker's own 2 goes back to idle; a 3 written meanwhile by a set must
            // survive.
            if (p.st.u32RunState == 2)
                p.st.u32RunState = 1;
        } else if (u32Cmd == DDNS_OP_OPEN && stCfg.u32Enable == 1) {
            RunOpen(p, stCfg, szAddr);
        } else {
            // Also reached by an open whose settings are disabled by the time it is taken.
            RequestClose(stCfg);
            std::lock_guard<std::mutex> lk(p.mtx);
            /* Settings that arrived during the close are kept for the
             * command posted with them. */
            if (p.st.u32RunState == 3) {
                p.st.u32Registered = 0;
                continue;
            }
            // Clears the settings and the address too, so a later snapshot shows an empty
            // configuration.
            p.st = DDNS_STATE_S{};
            p.st.u32RunState = 1;
        }
    }
}

} // namespace

uint32_t DDNS_DynDnsProcServerRsp(const char *pszRsp)
{
    return MapAnswer(pszRsp, s_astDynDns, "Update Ipaddr to DynDNS 911!");
}

uint32_t DDNS_NoIPProcServerRsp(const char *pszRsp)
{
    return MapAnswer(pszRsp, s_astNoIp, "Update Ipaddr to No-IP 911!");
}

uint32_t __DDNS_PublicDdnsInit(uint32_t)
{
    PUBLIC_S &p = Pub();
    {
        // The state is reset before the thread starts, because the worker uses it as soon as it
        // takes a command.
        std::lock_guard<std::mutex> lk(p.mtx);
        p.st = DDNS_STATE_S{};
        p.st.u32RunState = 1;
    }
    if (!p.Start(__DDNS_PublicDdnsThread)) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create thread, err(%u)", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    CFG_DDNS_S stCfg{};
    uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get ddns cfg(err=%u)", u32Ret);
        return u32Ret;
    }
    // Settings of a foreign type are not an error: the worker waits idle with an empty
    // configuration.
    if (ProtoOf(stCfg.u32DdnsType) == nullptr)
        return BP_OK;
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        p.st.stCfg = stCfg;
        p.st.u32RunState = 3;
        BP_ADDR_S stOwn{};
        stOwn.u16Family = BP_ADDR_FAMILY_IPV4;
        // The address of the primary interface serves as the first known address. If it cannot be
        // read, szAddr stays empty and the first check that gets an external address sends an
        // update.
        if ((u32Ret = CORE_GetPrimaryNicIp(&stOwn)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "get local ip error. err is %u", u32Ret);
        else
            (void)inet_ntop(AF_INET, stOwn.au8Addr, p.st.szAddr, sizeof(p.st.szAddr));
    }
    if (stCfg.u32Enable == 1)
        __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
    return BP_OK;
}

void __DDNS_PublicDdnsStop()
{
    Pub().Stop();
}

uint32_t __DDNS_PublicDdnsQuery(uint32_t *pu32Registered)
{
    if (pu32Registered == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Pub().mtx);
    *pu32Registered = Pub().st.u32Registered;
    return BP_OK;
}

// Apply calls this with p.mtx held, so Post must not lock that mutex itself.
void __DDNS_PublicDdnsPostCmd(uint32_t u32Cmd)
{
    Pub().Post(u32Cmd);
}

DDNS_STATE_S __DDNS_PublicDdnsSnap()
{
    return Pub().Snap();
}

void __DDNS_PublicDdnsApply(const CFG_DDNS_S &stNew)
{
    PUBLIC_S &p = Pub();
    /* The settings and their command in one step against the worker's
     * take: a command taken before them sees their run state when it
     * ends, one taken after them is theirs. */
    std::lock_guard<std::mutex> lk(p.mtx);
    // Has to run before the lines below overwrite the old settings and the flag it compares with.
    const bool bChanged = DDNS_SettingsChanged(p.st.stCfg, stNew, p.st.u32Registered, true);
    // A disabled client reads unregistered at once, without waiting for the worker to finish the
    // close.
    if (stNew.u32Enable != 1)
        p.st.u32Registered = 0;
    p.st.u32RunState = 3;
    p.st.stCfg = stNew;
    // A close is posted for disabled settings whether or not they changed, an open only when
    // DDNS_SettingsChanged says so.
    if (stNew.u32Enable != 1)
        __DDNS_PublicDdnsPostCmd(DDNS_OP_CLOSE);
    else if (bChanged)
        __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
}
