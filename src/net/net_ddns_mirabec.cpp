/*
 * The Mirabec DDNS client (type 18): on a check it fetches the external
 * address from the echo page and, when it changed or could not be had,
 * sends one update carrying the account; the service registers the address
 * the request comes from.
 */
#include <strings.h>

#include <cstring>

#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"

namespace {

// The function-local static is built on the first call, so the worker, the timer and the set,
// query and stop calls below share one client record and its mutex.
DDNS_CLIENT_S &MirabecCli()
{
    static DDNS_CLIENT_S s;
    return s;
}

/* Host name and user name set: the update, then the bookkeeping. */
void DDNS_RequestOpen(const CFG_DDNS_S &stCfg)
{
    // Without a host name or user name nothing is sent, and the state is left as it was: no run
    // state, result or registration is written.
    if (stCfg.szDomain[0] == '\0' || stCfg.szUserName[0] == '\0')
        return;
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    // Starting from DDNS_R_UNSENT lets an unusable server, a failed GET and an empty answer end in
    // the same recorded result; only a parsed answer replaces it.
    uint32_t u32Result = DDNS_R_UNSENT;
    if (!DDNS_ServiceHost(stCfg, &strHost, &u16Port, &bHttps)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ddns server, type %u", stCfg.u32DdnsType);
    } else {
        /* The service wants the account in the query too (and Basic). */
        const std::string strUrl = DDNS_FormatUrl(bHttps, "http://%s:%hu/dns?hostname=%s&username=%s&password=%s",
                                                  strHost.c_str(), u16Port,
                                                  DDNS_QueryValue(stCfg.szDomain, 64).c_str(),
                                                  DDNS_QueryValue(stCfg.szUserName, 64).c_str(),
                                                  DDNS_QueryValue(stCfg.szPassword, 64).c_str());
        std::string strRsp;
        const uint32_t u32Ret = DDNS_ClientGet(strUrl, DDNS_Credentials(stCfg, 129), 15, &strRsp);
        if (u32Ret != BP_OK || strRsp.empty())
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open Mirabec Request(err=%u), url:%s", u32Ret,
                    DDNS_MaskUrl(strUrl).c_str());
        else
            u32Result = DDNS_MirabecProcServerRsp(strRsp.c_str());
    }
    // The lock is taken only now, after the HTTP exchange, so a slow service does not block a set
    // or a query. The settings may therefore have changed in the meantime, which the next two
    // checks catch.
    DDNS_CLIENT_S &c = MirabecCli();
    std::lock_guard<std::mutex> lk(c.mtx);
    if (c.st.stCfg.u32Enable != 1) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is Closed");
        return;
    }
    // DDNS_MirabecDdnsSet writes 3 together with new settings. A result that meets it belongs to
    // the old settings and is dropped, with the registration and last result untouched.
    if (c.st.u32RunState == 3) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is New Cfg");
        return;
    }
    c.st.u32RunState = 1;
    // The operation log gets an entry only when the outcome changes: two good answers in a row
    // write one at most, and a following badauth writes another. Hence the comparison before
    // u32LastResult is overwritten below.
    if (u32Result != c.st.u32LastResult && (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_BADAUTH))
        DDNS_OperateLogProc(u32Result, c.st.szAddr);
    c.st.u32Registered = u32Result == DDNS_R_GOOD ? 1 : 0;
    if (c.st.u32Registered == 0)
        NET_LOG(BP_LOG_ERROR, u32Result, "Update Ddns Failed.");
    c.st.u32LastResult = u32Result;
}

void DDNS_MirabecDdnsThread()
{
    DDNS_CLIENT_S &c = MirabecCli();
    for (;;) {
        const uint32_t u32Cmd = c.Take();
        if (u32Cmd == DDNS_OP_EXIT)
            return;
        std::string strStored;
        const CFG_DDNS_S stCfg = DDNS_CheckClientBegin(c, &strStored);
        if (u32Cmd != DDNS_OP_CHECK || stCfg.u32Enable != 1)
            continue;
        std::string strExt;
        // The update goes out even without a known address, since the service uses the one the
        // request comes from. szAddr is not touched on this path.
        if (DDNS_GetExternalIP(&strExt) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Send Get external IP Request.");
            DDNS_RequestOpen(stCfg);
        } else if (strExt != strStored) {
            // DDNS_RequestOpen locks c.mtx itself, so the lock for storing the address can only be
            // taken after it returns.
            DDNS_RequestOpen(stCfg);
            std::lock_guard<std::mutex> lk(c.mtx);
            snprintf(c.st.szAddr, sizeof(c.st.szAddr), "%s", strExt.c_str());
        }
    }
}

} // namespace

uint32_t DDNS_MirabecProcServerRsp(const char *pszRsp)
{
    if (pszRsp == nullptr || pszRsp[0] == '\0')
        return BP_E_PARAM;
    // Only the start of the answer is compared, ignoring case, so "Good" followed by more text
    // still counts as good. Whatever matches neither word ends as DDNS_R_911.
    if (strncasecmp(pszRsp, "good", 4) == 0) {
        NET_LOG(BP_LOG_NOTICE, BP_OK, "Update Ipaddr to Mirabec Success!");
        return DDNS_R_GOOD;
    }
    if (strncasecmp(pszRsp, "badauth", 7) == 0) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Update Ipaddr to Mirabec Bad Auth!");
        return DDNS_R_BADAUTH;
    }
    NET_LOG(BP_LOG_ERROR, BP_OK, "Update Ipaddr to Mirabec 911!");
    return DDNS_R_911;
}

uint32_t DDNS_MirabecDdnsInit(uint32_t)
{
    return DDNS_CheckClientInit(MirabecCli(), DDNS_MirabecDdnsThread, DDNS_TYPE_MIRABEC);
}

void DDNS_MirabecDdnsStop()
{
    MirabecCli().Stop();
}

uint32_t DDNS_MirabecDdnsSet(const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    DDNS_CLIENT_S &c = MirabecCli();
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        // The comparison needs the old settings and the old registration flag, so it must come
        // before both are overwritten below.
        bChanged = DDNS_SettingsChanged(c.st.stCfg, *pstCfg, c.st.u32Registered, true);
        if (pstCfg->u32Enable != 1)
            c.st.u32Registered = 0;
        c.st.u32RunState = 3;
        c.st.stCfg = *pstCfg;
        // Clearing the stored address makes the next fetched one count as changed, so new settings
        // are sent even if the external address stayed the same.
        if (pstCfg->u32Enable != 1 || bChanged)
            memset(c.st.szAddr, 0, sizeof(c.st.szAddr));
    }
    if (pstCfg->u32Enable == 1 && bChanged)
        c.Post(DDNS_OP_CHECK);
    return BP_OK;
}

uint32_t DDNS_MirabecDdnsQuery(uint32_t *pu32Registered)
{
    if (pu32Registered == nullptr)
        return BP_E_PARAM;
    *pu32Registered = MirabecCli().Snap().u32Registered;
    return BP_OK;
}

void __DDNS_MirabecDdnsPostCmd(uint32_t u32Cmd)
{
    MirabecCli().Post(u32Cmd);
}

void DDNS_MirabecDdnsTimer()
{
    // Posted whether or not the client is enabled; the worker skips a check while u32Enable is not
    // 1.
    MirabecCli().Post(DDNS_OP_CHECK);
}

DDNS_STATE_S DDNS_MirabecDdnsSnap()
{
    return MirabecCli().Snap();
}
