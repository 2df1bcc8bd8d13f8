/*
 * The Quov DDNS client (type 16): one update request carrying the host
 * name, the MAC and the mapped ports (the service takes the address from
 * the request). Refreshed every 120 s after a success, at once when the
 * HTTP or RTSP mapping changes, and on due ticks when the echo page shows
 * a new external address.
 */
#include <cstring>

#include "platform/drv/drv.h"
#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"
#include "src/net/net_port_map.h"

namespace {

constexpr uint32_t kRefreshMs = 120000;
constexpr uint32_t kNotOk = 11; /* HTTP status other than 200 */

// c.mtx guards the timer id, the ports and szExtAddr as well as c.st. The DNS cache is created
// once and handed to the requests as a plain pointer, so it has to live as long as this object.
struct QUOV_S {
    DDNS_CLIENT_S c;
    uint32_t u32RefreshTimer = 0;
    uint16_t u16WebPort = 0, u16DevicePort = 0, u16RtspPort = 0; /* sent last */
    char szExtAddr[64] = {};                                     /* seen by the last check */
    std::shared_ptr<DDNS_DNS_CACHE_S> pCache = DDNS_DnsCacheNew();
    QUOV_S() { c.bOnlyOpenCloseReplace = true; }
};
QUOV_S &Q()
{
    static QUOV_S s;
    return s;
}

struct PORTS_S {
    uint16_t u16Web, u16Rtsp, u16Device, u16Onvif;
};

// All ports are 0 when the mapping is off or its settings cannot be read; the update is still
// sent, with those zeros.
PORTS_S __DDNS_GetPortInfo()
{
    CFG_UPNP_S stUpnp{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stUpnp, sizeof(stUpnp));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map info");
        return {};
    }
    if (stUpnp.bEnable != 1)
        return {};
    return {stUpnp.u16HttpMappingPort, stUpnp.u16RtspMappingport, stUpnp.u16SdkMappingPort,
            stUpnp.u16OnvifMappingPort};
}

// Fires once per registration. The id check discards a timer that was already taken: if the worker
// took id 7, the field is 0 and the late callback for 7 posts nothing. The id is cleared here
// because a one-shot needs no unregistering afterwards.
void __DDNS_QuovRefreshProc(uint32_t u32TimerId, void *)
{
    {
        std::lock_guard<std::mutex> lk(Q().c.mtx);
        if (Q().u32RefreshTimer != u32TimerId)
            return;
        Q().u32RefreshTimer = 0;
    }
    Q().c.Post(DDNS_OP_OPEN);
}

// Locks c.mtx itself, so it must not be called with it held. If registration fails the client may
// still become registered, but no timed refresh follows; a port change or a due check can still
// cause an update.
void DDNS_QuovDdnsUpdate()
{
    BP_TMR_S stTmr{BP_TMR_ONESHOT, kRefreshMs, __DDNS_QuovRefreshProc, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return;
    }
    std::lock_guard<std::mutex> lk(Q().c.mtx);
    Q().u32RefreshTimer = stTmr.u32TimerId;
}

// Reads and clears the id in one step, so only one caller gets to unregister a given timer.
// Callers unregister after the lock is released, which lets a callback waiting for the mutex go
// on, see the 0 and leave.
uint32_t TakeTimer()
{
    std::lock_guard<std::mutex> lk(Q().c.mtx);
    const uint32_t u32Id = Q().u32RefreshTimer;
    Q().u32RefreshTimer = 0;
    return u32Id;
}

void __DDNS_QuovDdnsAfter(uint32_t u32Result)
{
    /* The refresh is armed before the result is shown: whoever sees the
     * client registered and idle finds the refresh counting from then. A
     * command come meanwhile (the state is no longer 2) takes it again. */
    if (u32Result == DDNS_R_GOOD)
        DDNS_QuovDdnsUpdate();
    DDNS_CLIENT_S &c = Q().c;
    std::lock_guard<std::mutex> lk(c.mtx);
    // The result belongs to settings replaced during the request. A timer armed just above stays
    // until the worker takes the next open or close.
    if (c.st.u32RunState != 2) {
        c.st.u32Registered = 0;
        c.st.u32LastResult = 0;
        return;
    }
    c.st.u32RunState = 1;
    c.st.u32LastResult = u32Result;
    c.st.u32Registered = u32Result == DDNS_R_GOOD ? 1 : 0;
}

// The worker of this client. An enabled open moves the run state through 2 and reports by
// __DDNS_QuovDdnsAfter; a check leaves run state, flag and refresh timer alone; a close clears
// everything. An open with disabled settings matches no branch and is skipped.
void DDNS_QuovDdnsThread()
{
    QUOV_S &q = Q();
    for (;;) {
        const uint32_t u32Cmd = q.c.Take();
        if (u32Cmd == DDNS_OP_EXIT)
            return;
        CFG_DDNS_S stCfg{};
        std::string strSeen;
        {
            // Copied under the lock, so the slow requests below run without it.
            std::lock_guard<std::mutex> lk(q.c.mtx);
            stCfg = q.c.st.stCfg;
            strSeen.assign(q.szExtAddr, strnlen(q.szExtAddr, sizeof(q.szExtAddr)));
        }
        if (u32Cmd == DDNS_OP_CHECK) {
            std::string strExt;
            // If the echo page cannot be reached, the seen address stays and a later check
            // compares again.
            if (DDNS_GetExternalIP(&strExt) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Send Get external IP Request.");
            } else if (strExt != strSeen) {
                (void)DDNS_QuovDdnsOpen(0, &stCfg); /* its result is not kept */
                // Stored only after the update was tried. Init and close clear szExtAddr, so the
                // first successful check after them always sends one.
                std::lock_guard<std::mutex> lk(q.c.mtx);
                snprintf(q.szExtAddr, sizeof(q.szExtAddr), "%s", strExt.c_str());
            }
        } else if (u32Cmd == DDNS_OP_OPEN && stCfg.u32Enable == 1) {
            {
                std::lock_guard<std::mutex> lk(q.c.mtx);
                q.c.st.u32LastResult = 0;
                q.c.st.u32RunState = 2;
                q.c.st.u32Registered = 0;
            }
            // The pending refresh is dropped before sending, because a success arms a new one;
            // otherwise two timers could run side by side.
            const uint32_t u32Timer = TakeTimer();
            if (u32Timer != 0)
                (void)BP_TMR_Unregist(NET_ModHandle(), u32Timer);
            __DDNS_QuovDdnsAfter(DDNS_QuovDdnsOpen(0, &stCfg));
        } else if (u32Cmd == DDNS_OP_CLOSE) {
            // Closing is purely local: the timer and the stored state go, and no request is sent
            // to the service.
            const uint32_t u32Timer = TakeTimer();
            {
                std::lock_guard<std::mutex> lk(q.c.mtx);
                q.c.st = DDNS_STATE_S{};
                q.c.st.u32RunState = 1;
                q.u16WebPort = q.u16DevicePort = q.u16RtspPort = 0;
                memset(q.szExtAddr, 0, sizeof(q.szExtAddr));
            }
            if (u32Timer != 0)
                (void)BP_TMR_Unregist(NET_ModHandle(), u32Timer);
        }
    }
}

} // namespace

// The return value tells whether the transfer worked, and *plStatus carries the HTTP status. The
// caller has to look at both.
uint32_t __DDNS_QuovDdnsProcClientReq(const char *pszUrl, const char *pszCred, std::string *pstrRsp, long *plStatus)
{
    DDNS_HTTP_REQ_S stReq{pszUrl, pszCred, false, 15, 15};
    stReq.pstDnsCache = Q().pCache.get();
    stReq.plStatus = plStatus;
    return DDNS_HttpGet(stReq, pstrRsp);
}

// Blocks for the whole transfer and locks c.mtx on the way, so it must be called without that
// lock. The worker uses it for opens and for checks that saw a new address; the first parameter is
// unused.
uint32_t DDNS_QuovDdnsOpen(uint32_t, const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    DRV_ETH_MAC_S stMac{};
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Mac address failed, err:%u", u32Ret);
        return DDNS_R_UNSENT;
    }
    // Six pairs of hex digits and five colons make 17 characters, plus the terminator.
    char szMac[18] = {};
    snprintf(szMac, sizeof(szMac), "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", stMac.au8Mac[0], stMac.au8Mac[1],
             stMac.au8Mac[2], stMac.au8Mac[3], stMac.au8Mac[4], stMac.au8Mac[5]);
    const PORTS_S stPorts = __DDNS_GetPortInfo();
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    if (!DDNS_ServiceHost(*pstCfg, &strHost, &u16Port, &bHttps)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ddns server, type %u", pstCfg->u32DdnsType);
        return DDNS_R_UNSENT;
    }
    /* The service takes the address the request comes from. */
    const std::string strUrl = DDNS_FormatUrl(
        bHttps, "http://%s:%u/update.php?hostname=%s&myip=%s&webport=%d&deviceport=%d&rtspport=%d&onvifport=%d&mac=%s",
        strHost.c_str(), static_cast<unsigned>(u16Port), DDNS_QueryValue(pstCfg->szDomain, 64).c_str(),
        "255.255.255.255", stPorts.u16Web, stPorts.u16Device, stPorts.u16Rtsp, stPorts.u16Onvif, szMac);
    {
        // Noted before the request goes out, hence also when it fails. DDNS_QuovDdnsTimer compares
        // the mapped ports with these values.
        std::lock_guard<std::mutex> lk(Q().c.mtx);
        Q().u16WebPort = stPorts.u16Web;
        Q().u16DevicePort = stPorts.u16Device;
        Q().u16RtspPort = stPorts.u16Rtsp;
    }
    std::string strRsp;
    long lStatus = 0;
    // The temporary credential string lives until the call returns, so its c_str() stays valid for
    // the request.
    u32Ret = __DDNS_QuovDdnsProcClientReq(strUrl.c_str(), DDNS_Credentials(*pstCfg, 85).c_str(), &strRsp, &lStatus);
    // Success is judged by the status alone; the text in strRsp is not looked at.
    if (u32Ret == BP_OK && lStatus == 200)
        return DDNS_R_GOOD;
    // When the transfer worked but the status was wrong, the status is logged as the error: a 404
    // gives err=404, while the caller still gets kNotOk.
    NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Velmo Http Get, err=%u", u32Ret == BP_OK ? static_cast<uint32_t>(lStatus) : u32Ret);
    return kNotOk;
}

uint32_t DDNS_QuovDdnsInit(uint32_t)
{
    QUOV_S &q = Q();
    {
        // Done before the thread starts, so that the worker never sees stale state.
        std::lock_guard<std::mutex> lk(q.c.mtx);
        q.c.st = DDNS_STATE_S{};
        q.c.st.u32RunState = 1;
        q.u32RefreshTimer = 0;
        memset(q.szExtAddr, 0, sizeof(q.szExtAddr));
    }
    if (!q.c.Start(DDNS_QuovDdnsThread)) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    CFG_DDNS_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg, err=%u.", u32Ret);
        return u32Ret;
    }
    if (stCfg.u32DdnsType != DDNS_TYPE_QUOV)
        return BP_OK;
    {
        std::lock_guard<std::mutex> lk(q.c.mtx);
        q.c.st.stCfg = stCfg;
        q.c.st.u32RunState = 3;
    }
    if (stCfg.u32Enable == 1)
        q.c.Post(DDNS_OP_OPEN);
    return BP_OK;
}

void DDNS_QuovDdnsStop()
{
    // The worker ends first, since an open still running could arm a new timer after the old one
    // was taken.
    Q().c.Stop();
    const uint32_t u32Timer = TakeTimer();
    if (u32Timer != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Timer);
}

// Stores the settings before posting, so the worker reads the new ones when it takes the command.
// State 3 makes an open in progress discard its result. Unlike the public client, a command is
// posted even if nothing changed.
uint32_t DDNS_QuovDdnsSet(const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    DDNS_CLIENT_S &c = Q().c;
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        if (pstCfg->u32Enable != 1)
            c.st.u32Registered = 0;
        c.st.u32RunState = 3;
        c.st.stCfg = *pstCfg;
    }
    c.Post(pstCfg->u32Enable == 1 ? DDNS_OP_OPEN : DDNS_OP_CLOSE);
    return BP_OK;
}

uint32_t DDNS_QuovDdnsQuery(uint32_t *pu32Registered)
{
    if (pu32Registered == nullptr)
        return BP_E_PARAM;
    *pu32Registered = Q().c.Snap().u32Registered;
    return BP_OK;
}

void __DDNS_QuovDdnsPostCmd(uint32_t u32Cmd)
{
    Q().c.Post(u32Cmd);
}

// Chooses at most one command per call. A changed HTTP or RTSP port counts only while registered
// and with its mapping status at 1, and goes before a due check. If 80 was sent last and 8080 is
// now mapped, an open is posted. pstPorts must not be null.
void DDNS_QuovDdnsTimer(const NET_PORT_STATUS_S *pstPorts, bool bDue)
{
    QUOV_S &q = Q();
    uint32_t u32Post = 0;
    {
        std::lock_guard<std::mutex> lk(q.c.mtx);
        const bool bMapped = q.c.st.u32Registered == 1 &&
                             ((pstPorts->u16HttpMappingPort != q.u16WebPort && pstPorts->bHTTPPortStatus == 1) ||
                              (pstPorts->u16RtspMappingport != q.u16RtspPort && pstPorts->bRTSPPortStatus == 1));
        if (bMapped)
            u32Post = DDNS_OP_OPEN;
        else if (bDue)
            u32Post = DDNS_OP_CHECK;
    }
    // Posted after the lock is released; 0 stands for no command.
    if (u32Post != 0)
        q.c.Post(u32Post);
}

DDNS_STATE_S DDNS_QuovDdnsSnap()
{
    return Q().c.Snap();
}
