/*
 * The Sorvik DDNS client (type 20): every command checks the account
 * first; a check then reads the external address from the service's check
 * page and sends an update when it changed.
 */
#include <strings.h>

#include <cstring>

#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"

namespace {

// Keeps a host name at the service pointed at the device's external address. Setting and the timer
// only store state and post commands to one shared client object; its thread takes them, talks to
// the service and records the outcome there. Requests run without the client's lock, so a result
// is checked against the current state before it is written. Queries read a snapshot of that
// state.
constexpr size_t kCredMax = 128;

DDNS_CLIENT_S &SorvikCli()
{
    static DDNS_CLIENT_S s;
    return s;
}

struct KEY_S {
    const char *pszKey;
    uint32_t u32Result;
    uint32_t u32Level;
    const char *pszLog;
};
// Searched from the top, first match wins: a new key that begins like a longer one, say "no"
// beside "nochg", must come after it. okuser and nouser share the codes of good and badauth, so
// one parser serves the account check and the update.
constexpr KEY_S s_astSorvikAnswers[] = {
    {"good", DDNS_R_GOOD, BP_LOG_NOTICE, "Update Ipaddr to Sorvik ddns Success!"},
    {"nochg", DDNS_R_NOCHG, BP_LOG_ERROR, "Update Ipaddr to Sorvik ddns nochg!"},
    {"badauth", DDNS_R_BADAUTH, BP_LOG_ERROR, "Update Ipaddr to Sorvik ddns Bad Auth!"},
    {"nohost", DDNS_R_NOHOST, BP_LOG_ERROR, "Update Ipaddr to Sorvik ddns no host!"},
    {"badsys", 24, BP_LOG_ERROR, "Update Ipaddr to Sorvik ddns bad sys!"},
    {"okuser", DDNS_R_GOOD, BP_LOG_NOTICE, "Update Ipaddr to Sorvik ddns OK user!"},
    {"nouser", DDNS_R_BADAUTH, BP_LOG_ERROR, "Update Ipaddr to Sorvik ddns no user!"},
};

/* The account check: true when the service accepted it. */
bool __DDNS_SorvikUserCheck(const CFG_DDNS_S &stCfg)
{
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    const bool bHost = DDNS_ServiceHost(stCfg, &strHost, &u16Port, &bHttps);
    std::string strRsp;
    const std::string strUrl =
        bHost ? DDNS_FormatUrl(bHttps, "http://%s:%hu/client/usercheck.aspx", strHost.c_str(), u16Port) : "";
    const uint32_t u32Ret = !bHost ? static_cast<uint32_t>(BP_E_PARAM)
                                            : __DDNS_SorvikProcClientReq(strUrl.c_str(),
                                                                         DDNS_Credentials(stCfg, kCredMax).c_str(),
                                                                         &strRsp);
    bool bOk = false;
    if (u32Ret != BP_OK || strRsp.empty()) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send User check Sorvik Request(err=%u), url:%s", u32Ret,
                strUrl.c_str());
    } else {
        const uint32_t u32Rsp = __DDNS_SorvikProcServerRsp(strRsp.c_str());
        // okuser arrives here as DDNS_R_GOOD; nochg, though it counts as registered for an update,
        // does not pass the account check.
        bOk = u32Rsp == DDNS_R_GOOD;
        if (!bOk)
            NET_LOG(BP_LOG_ERROR, u32Rsp, "Fail to Send User check Sorvik Request because of badauth, u32RetRsp %u",
                    u32Rsp);
    }
    if (!bOk)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "User check failed.");
    return bOk;
}

/* The address from the service's check page (on the configured server). */
bool __DDNS_SorvikGetExternalIP(const CFG_DDNS_S &stCfg, std::string *pstrAddr)
{
    const std::string strBase = DDNS_ServiceBase(stCfg);
    std::string strBody;
    if (strBase.empty() || DDNS_ClientGet(strBase + "/ipcheck.aspx", "", 15, &strBody) != BP_OK)
        return false;
    // Keeps the leading run of digits and dots: a body of "12.34" with CR LF gives "12.34", and
    // one that starts with a tag or a blank gives an empty string, hence false. When the whole
    // body fits, the search returns npos and min still limits the copy to 63.
    const size_t ulEnd = strBody.find_first_not_of("0123456789.");
    *pstrAddr = strBody.substr(0, std::min<size_t>(ulEnd, 63));
    return !pstrAddr->empty();
}

void __DDNS_SorvikDdnsThread()
{
    DDNS_CLIENT_S &c = SorvikCli();
    for (;;) {
        const uint32_t u32Cmd = c.Take();
        if (u32Cmd == DDNS_OP_EXIT)
            return;
        std::string strStored;
        const CFG_DDNS_S stCfg = DDNS_CheckClientBegin(c, &strStored);
        // The account check runs for every command but exit, even with the client disabled; the
        // address is read and sent only for DDNS_OP_CHECK with u32Enable 1.
        if (!__DDNS_SorvikUserCheck(stCfg) || u32Cmd != DDNS_OP_CHECK || stCfg.u32Enable != 1)
            continue;
        std::string strExt;
        // Without a fresh address the stored one goes into the update, instead of the round being
        // skipped.
        if (!__DDNS_SorvikGetExternalIP(stCfg, &strExt)) {
            NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Send Get external IP Request.");
            (void)__DDNS_SorvikRequestOpen(&stCfg, strStored.c_str());
            continue;
        }
        NET_LOG(BP_LOG_NOTICE, BP_OK, "External new IP %s, old IP %s.", strExt.c_str(), strStored.c_str());
        if (strExt != strStored)
            (void)__DDNS_SorvikRequestOpen(&stCfg, strExt.c_str());
    }
}

} // namespace

uint32_t __DDNS_SorvikProcClientReq(const char *pszUrl, const char *pszCred, std::string *pstrRsp)
{
    return DDNS_ClientGet(pszUrl, pszCred, 15, pstrRsp);
}

uint32_t __DDNS_SorvikProcServerRsp(const char *pszRsp)
{
    if (pszRsp == nullptr || pszRsp[0] == '\0')
        return BP_E_PARAM;
    // Compares just the key's length and ignores case: "Good 12" matches "good" on its first four
    // letters, and what follows is ignored.
    for (const auto &st : s_astSorvikAnswers)
        if (strncasecmp(pszRsp, st.pszKey, strlen(st.pszKey)) == 0) {
            NET_LOG(st.u32Level, BP_OK, "%s", st.pszLog);
            return st.u32Result;
        }
    NET_LOG(BP_LOG_ERROR, BP_OK, "Update Ipaddr to Sorvik ddns 911!");
    return DDNS_R_911;
}

uint32_t __DDNS_SorvikRequestOpen(const CFG_DDNS_S *pstCfg, const char *pszAddr)
{
    if (pstCfg->szDomain[0] == '\0' || pstCfg->szUserName[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    const bool bHost = DDNS_ServiceHost(*pstCfg, &strHost, &u16Port, &bHttps);
    const std::string strUrl =
        bHost ? DDNS_FormatUrl(bHttps, "http://%s:%hu/nic/update/default.aspx?hostname=%s&myip=%s", strHost.c_str(),
                               u16Port, DDNS_QueryValue(pstCfg->szDomain, 64).c_str(),
                               DDNS_QueryValue(pszAddr, 63).c_str())
              : "";
    std::string strRsp;
    // Stays so when the host is unknown, the transfer fails or the body is empty.
    uint32_t u32Result = DDNS_R_UNSENT;
    const uint32_t u32Ret = !bHost ? static_cast<uint32_t>(BP_E_PARAM)
                                            : __DDNS_SorvikProcClientReq(strUrl.c_str(),
                                                                         DDNS_Credentials(*pstCfg, kCredMax).c_str(),
                                                                         &strRsp);
    if (u32Ret != BP_OK || strRsp.empty())
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open Sorvik Request(err=%u), url:%s", u32Ret, strUrl.c_str());
    else
        u32Result = __DDNS_SorvikProcServerRsp(strRsp.c_str());
    DDNS_CLIENT_S &c = SorvikCli();
    // Taken only after the transfer, so setting and querying are not held up by a slow server. The
    // settings may have changed meanwhile, which is why the tests below look at c.st and not at
    // pstCfg.
    std::lock_guard<std::mutex> lk(c.mtx);
    if (c.st.stCfg.u32Enable != 1) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is Closed");
        return u32Result;
    }
    // The mark DDNS_SorvikDdnsSet leaves: the answer may belong to the settings of before, so
    // address, flag and last result stay untouched.
    if (c.st.u32RunState == 3) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is New Cfg");
        return u32Result;
    }
    c.st.u32RunState = 1;
    // An operate log entry is made only when the result differs from the last one, so a repeated
    // failure is written once. u32LastResult must therefore be updated after this test, and the
    // entry gets the address held before this answer.
    if (u32Result != c.st.u32LastResult &&
        (u32Result == 1 || u32Result == 2 || u32Result == 3 || u32Result == 6 || u32Result == 12))
        DDNS_OperateLogProc(u32Result, c.st.szAddr);
    /* The address the service took goes with the flag, under one lock: a
     * reader never sees "registered" beside the address of before. */
    if (u32Result == DDNS_R_GOOD)
        snprintf(c.st.szAddr, sizeof(c.st.szAddr), "%s", pszAddr);
    c.st.u32Registered = (u32Result == DDNS_R_GOOD || u32Result == DDNS_R_NOCHG) ? 1 : 0;
    if (c.st.u32Registered == 0)
        NET_LOG(BP_LOG_ERROR, u32Result, "Update Ddns Failed.");
    c.st.u32LastResult = u32Result;
    return u32Result;
}

uint32_t DDNS_SorvikDdnsInit(uint32_t)
{
    return DDNS_CheckClientInit(SorvikCli(), __DDNS_SorvikDdnsThread, DDNS_TYPE_SORVIK);
}

void DDNS_SorvikDdnsStop()
{
    SorvikCli().Stop();
}

uint32_t DDNS_SorvikDdnsSet(const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    DDNS_CLIENT_S &c = SorvikCli();
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        // Compared before stCfg is overwritten; afterwards both sides would be equal.
        bChanged = DDNS_SettingsChanged(c.st.stCfg, *pstCfg, c.st.u32Registered, false);
        if (pstCfg->u32Enable != 1)
            c.st.u32Registered = 0;
        c.st.u32RunState = 3;
        c.st.stCfg = *pstCfg;
        // The address belongs to the old settings and must not be taken for one registered with
        // the new.
        if (bChanged)
            memset(c.st.szAddr, 0, sizeof(c.st.szAddr));
    }
    // Posted after the lock is released. Settings that are disabled or found unchanged wake
    // nothing.
    if (pstCfg->u32Enable == 1 && bChanged)
        c.Post(DDNS_OP_CHECK);
    return BP_OK;
}

uint32_t DDNS_SorvikDdnsQuery(uint32_t *pu32Registered)
{
    if (pu32Registered == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    *pu32Registered = SorvikCli().Snap().u32Registered;
    return BP_OK;
}

void __DDNS_SorvikDdnsPostCmd(uint32_t u32Cmd)
{
    SorvikCli().Post(u32Cmd);
}

void DDNS_SorvikDdnsTimer()
{
    // The timer only posts; the slow requests run on the client's own thread.
    SorvikCli().Post(DDNS_OP_CHECK);
}

DDNS_STATE_S DDNS_SorvikDdnsSnap()
{
    return SorvikCli().Snap();
}
