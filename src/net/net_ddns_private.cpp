/*
 * The private DDNS client (type 2): small XML messages POSTed to the
 * service. An enable registers the host name under the recorder's serial
 * name, keep-alives at the interval the server sets carry the addresses
 * and HTTP ports, a disable ends it; 1227 asks whether a name is free.
 */
#include <arpa/inet.h>
#include <mxml.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/bp/bp_md5.h"
#include "platform/bp/bp_version.h"
#include "platform/drv/drv.h"
#include "src/cloud/cloud_xml.h"
#include "src/frame/core_net.h"
#include "src/net/net_ddns.h"
#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"
#include "src/net/net_login_func.h"
#include "src/net/net_port_map.h"

namespace {

constexpr uint32_t kPrivateServiceTimeoutSec = 15;
// Delay before the one-shot retry timer posts a new open, 30 seconds, used after a request that
// brought no usable answer.
constexpr uint32_t kRetryMs = 30000;
// Counts the terminator too, so the longest message that is sent has 1023 characters.
constexpr size_t kMsgMax = 1024;

/* The result of a request that reached no answer worth reading. */
constexpr uint32_t kFailed = DDNS_E_PRIVATE_FAILED;

// The values must stay contiguous, with MSG_TEST lowest and MSG_DISABLE highest:
// DDNS_PrivateDdnsGetLocalServiceInfo checks a kind by that range.
enum MSG_KIND_E : uint32_t { MSG_TEST = 1, MSG_ENABLE = 2, MSG_KEEPALIVE = 3, MSG_DISABLE = 4 };

// The same text is written into a request's t element and expected back in the answer's, so both
// directions depend on this spelling.
const char *TypeText(uint32_t u32Kind)
{
    switch (u32Kind) {
    case MSG_TEST:
        return "DdnsNameTest";
    case MSG_ENABLE:
        return "DdnsEnable";
    case MSG_KEEPALIVE:
        return "DdnsKeepAlive";
    default:
        return "DdnsDisable";
    }
}

/* The skeleton's mutex guards ctx (its own state record stays unused). */
struct PRIVATE_S {
    DDNS_CLIENT_S c;
    // An alias and not a second mutex: locking p.mtx is locking the skeleton's own. It must be
    // declared after c, because members are initialised in declaration order and this one binds to
    // c.
    std::mutex &mtx = c.mtx;
    DDNS_PRIVATE_CTX_S ctx{};
    // Kept as long as the client itself, so successive requests share one DNS cache.
    std::shared_ptr<DDNS_DNS_CACHE_S> pCache = DDNS_DnsCacheNew();
    PRIVATE_S() { c.bOnlyOpenCloseReplace = true; }
};
PRIVATE_S &Priv()
{
    static PRIVATE_S s;
    return s;
}

void Copy63(char (&szDst)[64], const std::string &str)
{
    // Longer text is cut to 63 characters; snprintf writes the terminator in either case.
    snprintf(szDst, sizeof(szDst), "%s", str.c_str());
}

std::string Dotted(const BP_ADDR_S &stAddr)
{
    // The zeroed buffer makes a failed conversion come out as an empty string.
    char sz[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, stAddr.au8Addr, sz, sizeof(sz));
    return sz;
}

uint32_t LocalIp(std::string *pstr)
{
    BP_ADDR_S stOwn{};
    stOwn.u16Family = BP_ADDR_FAMILY_IPV4;
    // On failure the error is returned and *pstr keeps what it held.
    const uint32_t u32Ret = CORE_GetPrimaryNicIp(&stOwn);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "get local ip error. err is %u", u32Ret);
        return u32Ret;
    }
    *pstr = Dotted(stOwn);
    return BP_OK;
}

/* The external address the port mapping of that status learnt, else the
 * local one. */
uint32_t NatAddrOf(const NET_PORT_STATUS_S &stPorts, std::string *pstr)
{
    // Both conditions must hold. An empty external address passes the text test, so it is
    // bIsUPnPInit that sends a recorder without a mapping to its local address.
    if (strncmp(stPorts.szExternalIpAddr, "0.0.0.0", 7) != 0 && stPorts.bIsUPnPInit == 1) {
        *pstr = DDNS_Text(stPorts.szExternalIpAddr, sizeof(stPorts.szExternalIpAddr));
        return BP_OK;
    }
    return LocalIp(pstr);
}

uint32_t __DDNS_PrivateGetNATIPAddr(std::string *pstr)
{
    // Reads the current port status and applies NatAddrOf. The tick applies the same rule to the
    // status it is handed, so the two can be compared.
    NET_PORT_STATUS_S stPorts{};
    NET_GetPortStatus(&stPorts);
    return NatAddrOf(stPorts, pstr);
}

/* Serial number followed by bytes 2 to 6 of NIC 0's MAC. */
uint32_t SerialName(char (&szSn)[32])
{
    uint8_t au8Mac[6] = {};
    uint32_t u32Ret = NET_GetMAC_ByCardID(0, au8Mac);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Mac address failed, err:%u", u32Ret);
        return BP_E_GENERAL;
    }
    DRV_SYS_BASIC_INFO_S stInfo{};
    if ((u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stInfo, sizeof(stInfo))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %u", u32Ret);
        return BP_E_GENERAL;
    }
    // Forces a terminator before the serial number is read as a C string below.
    stInfo.szSerialNo[sizeof(stInfo.szSerialNo) - 1] = '\0';
    // Five bytes at two hex digits each plus the terminator make 11. Bytes 0x1a, 0x2b, 0x03, 0x4d
    // and 0x5e give "1a2b034d5e", the leading zero kept.
    char szMac[11] = {};
    snprintf(szMac, sizeof(szMac), "%2.2x%2.2x%2.2x%2.2x%2.2x", au8Mac[1], au8Mac[2], au8Mac[3], au8Mac[4], au8Mac[5]);
    /* At most 31 characters: a long serial number cuts the MAC part. */
    const std::string str = std::string(stInfo.szSerialNo) + szMac;
    // A serial number of 20 characters leaves room for all 10 MAC digits, 30 in total; one of 25
    // would make 35, so only the first 6 digits remain.
    snprintf(szSn, sizeof(szSn), "%s", str.substr(0, sizeof(szSn) - 1).c_str());
    return BP_OK;
}

} // namespace

uint32_t DDNS_PrivateDdnsGetLocalServiceInfo(uint32_t u32Kind, DDNS_PRIVATE_CTX_S *pstCtx)
{
    // Fills the context in two stages: every kind gets the serial name and digest, and only a
    // keep-alive goes on to ports, version and addresses. A failure may leave the context partly
    // filled, so the caller must not pack it.
    if (u32Kind < MSG_TEST || u32Kind > MSG_DISABLE) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Open Invalid Operate type %u", u32Kind);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = SerialName(pstCtx->szSn);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Room for 31 characters of szSn, 63 of host name and the terminator. The digest covers the
    // two joined in this order with no separator, so changing either one or the order changes p.
    char szIn[96] = {};
    snprintf(szIn, sizeof(szIn), "%s%s", pstCtx->szSn, DDNS_Text(pstCtx->stCfg.szDomain, 63).c_str());
    if ((u32Ret = BP_MD5Extend(szIn, static_cast<uint32_t>(strlen(szIn)), pstCtx->szDigest,
                               sizeof(pstCtx->szDigest))) != BP_OK)
        return u32Ret;
    if (u32Kind != MSG_KEEPALIVE)
        return BP_OK;
    BP_SW_VERSION_S stVer{};
    if ((u32Ret = DDNS_GetHttpPort(&pstCtx->u16HttpPort, &pstCtx->u16MapHttpPort)) != BP_OK ||
        (u32Ret = BP_GetSwVersion(&stVer)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get software version. err is %u", u32Ret);
        return u32Ret;
    }
    Copy63(pstCtx->szVersion, DDNS_Text(stVer.szVersion, 63));
    // Both addresses are collected in locals first, so the context receives them together or not
    // at all.
    std::string strLocal, strNat;
    if ((u32Ret = LocalIp(&strLocal)) != BP_OK)
        return u32Ret;
    if ((u32Ret = __DDNS_PrivateGetNATIPAddr(&strNat)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "get Nat ip error. err is %u", u32Ret);
        return u32Ret;
    }
    Copy63(pstCtx->szLocalIp, strLocal);
    Copy63(pstCtx->szNatIp, strNat);
    return BP_OK;
}

uint32_t DDNS_PrivateDdnsPackMsg(uint32_t u32Kind, const DDNS_PRIVATE_CTX_S *pstCtx, std::string *pstrMsg)
{
    // The document owns the whole tree, pstRoot included. Once it is created, each way out of this
    // function must pass one mxmlDelete(pstDoc).
    mxml_node_t *pstRoot = nullptr, *pstDoc = nullptr;
    uint32_t u32Ret = CLOUD_XmlNewDocument("root", &pstRoot, &pstDoc);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to create new xml %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // Eight bytes hold the largest port, 65535, with its terminator.
    char szHttp[8] = {}, szMapped[8] = {};
    snprintf(szHttp, sizeof(szHttp), "%hu", pstCtx->u16HttpPort);
    snprintf(szMapped, sizeof(szMapped), "%hu", pstCtx->u16MapHttpPort);
    const std::string strHost = DDNS_Text(pstCtx->stCfg.szDomain, 63);
    // Elements are written in the order of this list. The strings are copies, so the list does not
    // depend on temporaries such as the digest text.
    std::vector<std::pair<const char *, std::string>> vec = {
        {"t", TypeText(u32Kind)}, {"sn", pstCtx->szSn}, {"n", strHost}, {"p", pstCtx->szDigest}};
    if (u32Kind == MSG_KEEPALIVE) {
        vec.insert(vec.end(), {{"v", pstCtx->szVersion},
                               {"li", pstCtx->szLocalIp},
                               {"ni", pstCtx->szNatIp},
                               {"pl", "HTTP"},
                               {"lp", szHttp},
                               {"np", szMapped}});
    }
    for (const auto &[pszName, strText] : vec)
        if ((u32Ret = CLOUD_XmlNewTextElement(pstRoot, pszName, strText.c_str())) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to add node %d", static_cast<int>(u32Ret));
            mxmlDelete(pstDoc);
            return u32Ret;
        }
    char szBuf[kMsgMax] = {};
    // mxmlSaveString returns the length the whole document needs, even when that is more than the
    // buffer holds; the check below relies on this to notice a cut message.
    const int s32Len = mxmlSaveString(pstDoc, szBuf, sizeof(szBuf), MXML_NO_CALLBACK);
    // The text is already in szBuf, so the tree can go before the length is checked and the error
    // return needs no cleanup of its own.
    mxmlDelete(pstDoc);
    /* A message that does not fit is never sent cut. */
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= sizeof(szBuf)) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to add node %d", s32Len);
        return BP_E_NOMEM;
    }
    /* The writer ends the document with a newline; the service gets none. */
    size_t ulLen = static_cast<size_t>(s32Len);
    while (ulLen > 0 && (szBuf[ulLen - 1] == '\n' || szBuf[ulLen - 1] == '\r'))
        ulLen--;
    pstrMsg->assign(szBuf, ulLen);
    return BP_OK;
}

uint32_t DDNS_PrivateDdnsProcClientReq(const std::string &strBody, const char *pszServer, uint16_t u16Port,
                                       std::string *pstrAnswer)
{
    /* Only a bare host: the server text cannot carry a path into the URL. */
    const std::string strHost = DDNS_Text(pszServer, 63);
    // A colon is refused as well, because the port comes from u16Port: "host:81" or "host/x" fails
    // here before a URL is built.
    if (strHost.empty() || strHost.find_first_of("/?#@ :") != std::string::npos) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ddns server %s", strHost.c_str());
        return BP_E_PARAM;
    }
    char szUrl[256] = {};
    snprintf(szUrl, sizeof(szUrl), "http://%s:%hu/d", strHost.c_str(), u16Port);
    DDNS_HTTP_REQ_S stReq{szUrl, "", false, kPrivateServiceTimeoutSec, kPrivateServiceTimeoutSec};
    // The request keeps only a pointer to the body. strBody is the caller's and outlives the call,
    // so no copy is needed.
    stReq.pstrPost = &strBody;
    stReq.pstDnsCache = Priv().pCache.get();
    stReq.pszNoHandleText = "Curl Failed to Init";
    return DDNS_HttpGet(stReq, pstrAnswer);
}

/* The mapping of the server's r element. */
uint32_t __DDNS_PrivateParseResult(const char *pszR)
{
    // Matching is exact and case-sensitive: "ok" gives 1, while "OK" falls through to
    // DDNS_R_UNSENT. DDNS_PrivateDdnsTest switches on 14, 15 and 16, so the numbers must change in
    // both places.
    static const struct {
        const char *pszText;
        uint32_t u32Result;
    } s_astResults[] = {{"ok", 1},           {"badauth", 14}, {"badnameformat", 15}, {"nameconflict", 16},
                        {"badhostformat", 13}, {"nohost", 6},   {"unknown", 12}};
    for (const auto &st : s_astResults)
        if (strcmp(pszR, st.pszText) == 0)
            return st.u32Result;
    return DDNS_R_UNSENT;
}

uint32_t DDNS_PrivateDdnsParseServerResp(uint32_t u32Kind, const std::string &strAnswer,
                                         DDNS_PRIVATE_ANSWER_S *pstOut)
{
    *pstOut = DDNS_PRIVATE_ANSWER_S{};
    pstOut->u32Result = DDNS_R_GOOD;
    // A disable counts as accepted once the POST itself succeeded; its answer is not parsed.
    if (u32Kind == MSG_DISABLE)
        return BP_OK;
    mxml_node_t *pstDoc = CLOUD_XmlLoadAnswer(strAnswer.c_str());
    if (pstDoc == nullptr) {
        NET_LOG(BP_LOG_ERROR, kFailed, "Failed to mxmlLoadString.");
        return kFailed;
    }
    // Visits the nodes in document order, parents before their children, so an element is found at
    // whatever depth it sits, and a break leaves everything after it unread.
    for (mxml_node_t *pst = mxmlWalkNext(pstDoc, pstDoc, MXML_DESCEND); pst != nullptr;
         pst = mxmlWalkNext(pst, pstDoc, MXML_DESCEND)) {
        // Null for nodes that are not elements, such as the text between tags; those are skipped.
        const char *pszName = mxmlGetElement(pst);
        if (pszName == nullptr)
            continue;
        // Null for an element without text, which is then handled as an empty string.
        const char *pszText = mxmlGetOpaque(pst);
        const std::string strText = pszText != nullptr ? pszText : "";
        if (strcmp(pszName, "t") == 0) {
            if (strText != TypeText(u32Kind)) {
                if (u32Kind == MSG_TEST)
                    NET_LOG(BP_LOG_ERROR, kFailed, "RespMsg type is wrong.err is %s", strText.c_str());
                else
                    NET_LOG(BP_LOG_ERROR, kFailed, "RespMsg type is wrong. err is %s", strText.c_str());
                break;
            }
        } else if (strcmp(pszName, "r") == 0) {
            pstOut->u32Result = __DDNS_PrivateParseResult(strText.c_str());
            pstOut->bResultSeen = 1;
            // A refused keep-alive ends the walk, so a kt, ni or ki behind the r element is not
            // taken over.
            if (u32Kind == MSG_KEEPALIVE && pstOut->u32Result != DDNS_R_GOOD) {
                NET_LOG(BP_LOG_ERROR, pstOut->u32Result, "KeepAlive Failed. err is %s", strText.c_str());
                break;
            }
        } else if (u32Kind == MSG_KEEPALIVE && strcmp(pszName, "kt") == 0) {
            // Text without leading digits gives 0. The separate flag tells RunKeepAlive that the
            // element was present, which the number alone could not.
            pstOut->u32KeepAliveSec = static_cast<uint32_t>(strtoul(strText.c_str(), nullptr, 10));
            pstOut->bIntervalSeen = 1;
        } else if (u32Kind == MSG_KEEPALIVE && strcmp(pszName, "ni") == 0) {
            Copy63(pstOut->szServerNi, strText.substr(0, 63));
        } else if (u32Kind == MSG_KEEPALIVE && strcmp(pszName, "ki") == 0) {
            Copy63(pstOut->szKeepAliveServer, strText.substr(0, 63));
        }
    }
    mxmlDelete(pstDoc);
    return BP_OK;
}

namespace {

/* One exchange of a kind: the mapped result (1 ok, a service code, or
 * kFailed when nothing usable came back); the answer's fields in *pstAns. */
uint32_t Exchange(uint32_t u32Kind, DDNS_PRIVATE_CTX_S *pstCtx, const char *pszServer, DDNS_PRIVATE_ANSWER_S *pstAns)
{
    // Gathers, packs, posts and parses in that order. Whichever step fails, the caller sees only
    // kFailed and the precise code goes to the log. *pstAns is written by the parser alone, so
    // callers pass it in zeroed.
    uint32_t u32Ret = DDNS_PrivateDdnsGetLocalServiceInfo(u32Kind, pstCtx);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __DDNS_GetLocalServerInfo(err = %u).", u32Ret);
        return kFailed;
    }
    std::string strMsg;
    if ((u32Ret = DDNS_PrivateDdnsPackMsg(u32Kind, pstCtx, &strMsg)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Pack Msg PrivateDDNS Request(err=%u)", u32Ret);
        return kFailed;
    }
    std::string strAnswer;
    if ((u32Ret = DDNS_PrivateDdnsProcClientReq(strMsg, pszServer, pstCtx->stCfg.u16Port, &strAnswer)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open PrivateDDNS Request(err=%u)", u32Ret);
        return kFailed;
    }
    if ((u32Ret = DDNS_PrivateDdnsParseServerResp(u32Kind, strAnswer, pstAns)) != BP_OK)
        return kFailed;
    return pstAns->u32Result;
}

// Declared ahead because the function below arms timers, while the definition needs the timer
// callback that comes later.
void ArmTimer(PRIVATE_S &p, bool bKeepAlive);

// Ends a run in two holds of the lock with the arming between them. ArmTimer locks p.mtx itself
// and a std::mutex cannot be locked twice by one thread, so the first hold only decides what to
// arm.
void __DDNS_PrivateDdnsAfter(PRIVATE_S &p, uint32_t u32Kind, uint32_t u32Result)
{
    bool bArmKeepAlive = false, bArmRetry = false;
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        DDNS_PRIVATE_CTX_S &c = p.ctx;
        if (u32Kind == MSG_DISABLE) {
            c = DDNS_PRIVATE_CTX_S{};
            c.u32RunState = 1;
            return;
        }
        // The worker sets 2 when it starts a run and a set writes 3. Anything but 2 means the
        // settings were replaced during the exchange, so this result is dropped and no timer is
        // armed for it.
        if (c.u32RunState != 2) {
            c.u32Registered = 0;
            c.u32LastResult = 0;
            return;
        }
        if (u32Result == DDNS_R_GOOD) {
            if (u32Kind == MSG_ENABLE) {
                // The first keep-alive follows one second after a successful enable. The interval
                // the server names in its answer applies from then on.
                c.u32KeepAliveSec = 1;
                // Keep-alives start at the configured server; a ki element in a later answer can
                // move them to another one.
                memcpy(c.szKeepAliveServer, c.stCfg.szServerAddr, sizeof(c.szKeepAliveServer));
                c.szKeepAliveServer[63] = '\0';
            }
            bArmKeepAlive = true;
        } else {
            // Only a request without a usable answer is retried by timer. A refusal such as
            // badauth (14) would be refused again with the same settings. The retry posts an open,
            // so a failed keep-alive leads to a new registration.
            bArmRetry = u32Result == kFailed;
        }
    }
    /* The next keep-alive or retry is armed before the state says how this
     * one ended: whoever sees the state finds it already counting. */
    if (bArmKeepAlive)
        ArmTimer(p, true);
    if (bArmRetry)
        ArmTimer(p, false);
    std::lock_guard<std::mutex> lk(p.mtx);
    DDNS_PRIVATE_CTX_S &c = p.ctx;
    if (c.u32RunState != 2) { /* set again meanwhile: its own run follows */
        c.u32Registered = 0;
        c.u32LastResult = 0;
        return;
    }
    c.u32RunState = 1;
    // A failed or refused keep-alive also clears the flag, after which the worker skips
    // keep-alives until an enable succeeds again.
    c.u32Registered = u32Result == DDNS_R_GOOD ? 1 : 0;
}

void __DDNS_PrivateDdnsTimerProc(uint32_t u32TimerId, void *pvKeepAlive)
{
    PRIVATE_S &p = Priv();
    // The argument serves only as a flag: any non-null pointer marks the keep-alive timer, null
    // the retry timer.
    const bool bKeepAlive = pvKeepAlive != nullptr;
    /* Posted under the state lock, where the worker takes its command and
     * clears the handles in one hold: a handle still set means no command
     * was taken since the timer was armed, so this post joins one that
     * waits (the tick's, due at the same moment) instead of running the
     * same request twice. */
    std::lock_guard<std::mutex> lk(p.mtx);
    uint32_t &u32Handle = bKeepAlive ? p.ctx.u32KeepAliveTimer : p.ctx.u32RetryTimer;
    if (u32Handle != u32TimerId)
        return; /* taken by the worker meanwhile */
    // The one-shot timer is spent. Clearing its handle keeps the worker and the stop call from
    // unregistering an id that has already fired.
    u32Handle = 0;
    __DDNS_PrivateDdnsPostCmd(bKeepAlive ? DDNS_OP_KEEPALIVE : DDNS_OP_OPEN);
}

void ArmTimer(PRIVATE_S &p, bool bKeepAlive)
{
    uint32_t u32Period = kRetryMs;
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        // An interval of 60 seconds becomes 60000 ms; the retry keeps the fixed kRetryMs.
        if (bKeepAlive)
            u32Period = p.ctx.u32KeepAliveSec * 1000;
    }
    // Only its address matters, as a non-null mark. It is static because the timer fires long
    // after this call has returned.
    static int s_iKeepAliveTag = 0;
    BP_TMR_S stTmr{BP_TMR_ONESHOT, u32Period, __DDNS_PrivateDdnsTimerProc, bKeepAlive ? &s_iKeepAliveTag : nullptr,
                   0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return;
    }
    // The registration ran without the lock; the id it left in stTmr is stored now, for the
    // callback to compare and the worker to cancel.
    std::lock_guard<std::mutex> lk(p.mtx);
    (bKeepAlive ? p.ctx.u32KeepAliveTimer : p.ctx.u32RetryTimer) = stTmr.u32TimerId;
}

uint32_t RunEnable(PRIVATE_S &p, DDNS_PRIVATE_CTX_S *pstCtx)
{
    DDNS_PRIVATE_ANSWER_S stAns{};
    const uint32_t u32Result = Exchange(MSG_ENABLE, pstCtx, pstCtx->stCfg.szServerAddr, &stAns);
    std::lock_guard<std::mutex> lk(p.mtx);
    // DDNS_R_UNSENT is the value the periodic tick looks for when it decides to post another open.
    if (u32Result == kFailed) {
        if (stAns.bResultSeen == 0)
            p.ctx.u32LastResult = DDNS_R_UNSENT;
    } else if (u32Result != p.ctx.u32LastResult) {
        // Remembering the result keeps repeated refusals out of the operation log: 14 after 14
        // adds nothing, 1 after 14 does. A set resets it to 0, so the first answer under new
        // settings is logged again.
        p.ctx.u32LastResult = u32Result;
        std::string strOwn;
        if (LocalIp(&strOwn) == BP_OK)
            DDNS_OperateLogProc(u32Result, strOwn.c_str());
    }
    return u32Result;
}

uint32_t RunKeepAlive(PRIVATE_S &p, DDNS_PRIVATE_CTX_S *pstCtx)
{
    DDNS_PRIVATE_ANSWER_S stAns{};
    // Uses the keep-alive server from the worker's copy, not the configured address that enable,
    // disable and test go to.
    const uint32_t u32Result = Exchange(MSG_KEEPALIVE, pstCtx, pstCtx->szKeepAliveServer, &stAns);
    std::lock_guard<std::mutex> lk(p.mtx);
    DDNS_PRIVATE_CTX_S &c = p.ctx;
    /* What was sent is remembered, so the tick can tell a change. */
    c.u16HttpPort = pstCtx->u16HttpPort;
    c.u16MapHttpPort = pstCtx->u16MapHttpPort;
    memcpy(c.szLocalIp, pstCtx->szLocalIp, sizeof(c.szLocalIp));
    memcpy(c.szNatIp, pstCtx->szNatIp, sizeof(c.szNatIp));
    if (u32Result == kFailed) {
        // Together with the registered flag that __DDNS_PrivateDdnsAfter clears, this lets the
        // tick post an open in place of further keep-alives.
        c.u32LastResult = DDNS_R_UNSENT;
        return u32Result;
    }
    c.u32LastResult = u32Result;
    if (u32Result == DDNS_R_GOOD) {
        if (stAns.bIntervalSeen != 0)
            c.u32KeepAliveSec = stAns.u32KeepAliveSec;
        // An absent or empty ni or ki leaves the earlier value standing, so keep-alives stay with
        // the server used so far.
        if (stAns.szServerNi[0] != '\0')
            memcpy(c.szServerNi, stAns.szServerNi, sizeof(c.szServerNi));
        if (stAns.szKeepAliveServer[0] != '\0')
            memcpy(c.szKeepAliveServer, stAns.szKeepAliveServer, sizeof(c.szKeepAliveServer));
    }
    return u32Result;
}

void __DDNS_PrivateDdnsThread()
{
    PRIVATE_S &p = Priv();
    for (;;) {
        /* The command is taken and the timer handles cleared in one hold
         * of the state lock (see the timer's post). */
        std::unique_lock<std::mutex> lkState(p.mtx, std::defer_lock);
        const uint32_t u32Cmd = p.c.TakeHolding(lkState);
        if (u32Cmd == DDNS_OP_EXIT)
            return;
        DDNS_PRIVATE_CTX_S stCtx{};
        uint32_t bEnabled = 0, bRegistered = 0, au32Timers[2] = {};
        {
            // Moving the lock into this block ends the hold at its closing brace, before timers
            // are unregistered or anything is sent.
            const std::unique_lock<std::mutex> lk(std::move(lkState));
            bEnabled = p.ctx.stCfg.u32Enable == 1;
            bRegistered = p.ctx.u32Registered;
            // Marks a run in progress. A set overwrites it with 3, and that difference is how the
            // end of the run learns that it was superseded.
            p.ctx.u32RunState = 2;
            p.ctx.u32KeepAliveSec = 0;
            au32Timers[0] = p.ctx.u32KeepAliveTimer;
            au32Timers[1] = p.ctx.u32RetryTimer;
            // From here a callback that fires late finds 0 in place of its id and returns without
            // posting.
            p.ctx.u32KeepAliveTimer = p.ctx.u32RetryTimer = 0;
            // The exchange works on a private copy holding just the settings and the keep-alive
            // server; the other fields start at zero and are filled while the request is prepared.
            stCtx.stCfg = p.ctx.stCfg;
            memcpy(stCtx.szKeepAliveServer, p.ctx.szKeepAliveServer, sizeof(stCtx.szKeepAliveServer));
        }
        // Done outside the lock, since the timer callback takes the same mutex.
        for (uint32_t u32Id : au32Timers)
            if (u32Id != 0)
                (void)BP_TMR_Unregist(NET_ModHandle(), u32Id);
        if (u32Cmd == DDNS_OP_OPEN && bEnabled) {
            __DDNS_PrivateDdnsAfter(p, MSG_ENABLE, RunEnable(p, &stCtx));
        } else if (u32Cmd == DDNS_OP_CLOSE) {
            DDNS_PRIVATE_ANSWER_S stAns{};
            (void)Exchange(MSG_DISABLE, &stCtx, stCtx.stCfg.szServerAddr, &stAns);
            // The service's reply to a disable does not matter here: the state is reset even if
            // the exchange failed.
            __DDNS_PrivateDdnsAfter(p, MSG_DISABLE, DDNS_R_GOOD);
        } else if (u32Cmd == DDNS_OP_KEEPALIVE && bRegistered) {
            __DDNS_PrivateDdnsAfter(p, MSG_KEEPALIVE, RunKeepAlive(p, &stCtx));
        } else {
            std::lock_guard<std::mutex> lk(p.mtx);
            // Reached by an open while disabled, a keep-alive while unregistered or another
            // command. The test keeps a 3 written by a set from being overwritten.
            if (p.ctx.u32RunState == 2)
                p.ctx.u32RunState = 1;
        }
    }
}

} // namespace

uint32_t DDNS_PrivateDdnsTest(DDNS_PRIVATE_CTX_S *pstCtx)
{
    DDNS_PRIVATE_ANSWER_S stAns{};
    // Runs in the caller's thread on the caller's context, so a name can be tested without
    // changing the registration state of the running client.
    const uint32_t u32Result = Exchange(MSG_TEST, pstCtx, pstCtx->stCfg.szServerAddr, &stAns);
    switch (u32Result) {
    case DDNS_R_GOOD:
        return BP_OK;
    case 14:
        return DDNS_E_TEST_BADAUTH;
    case 16:
        return DDNS_E_TEST_CONFLICT;
    case 15:
        return DDNS_E_TEST_BADNAME;
    // Also covers codes without a test error of their own, such as nohost (6) and badhostformat
    // (13).
    default:
        return kFailed;
    }
}

uint32_t DDNS_PrivateDdnsInit(uint32_t)
{
    PRIVATE_S &p = Priv();
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        // The state is reset before the worker starts, so its first command cannot meet old
        // values.
        p.ctx = DDNS_PRIVATE_CTX_S{};
        p.ctx.u32RunState = 1;
    }
    if (!p.c.Start(__DDNS_PrivateDdnsThread))
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
    CFG_DDNS_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg, err=%u.", u32Ret);
        return u32Ret;
    }
    // With another type configured the worker is left without a command, which is not an error.
    if (stCfg.u32DdnsType != DDNS_TYPE_PRIVATE)
        return BP_OK;
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        p.ctx.stCfg = stCfg;
        p.ctx.u32RunState = 3;
    }
    if (stCfg.u32Enable == 1)
        __DDNS_PrivateDdnsPostCmd(DDNS_OP_OPEN);
    return BP_OK;
}

void DDNS_PrivateDdnsStop()
{
    PRIVATE_S &p = Priv();
    // The worker is stopped before the handles are read, because an exchange still running could
    // arm a new timer afterwards.
    p.c.Stop();
    uint32_t au32Timers[2] = {};
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        au32Timers[0] = p.ctx.u32KeepAliveTimer;
        au32Timers[1] = p.ctx.u32RetryTimer;
        p.ctx = DDNS_PRIVATE_CTX_S{};
    }
    for (uint32_t u32Id : au32Timers)
        if (u32Id != 0)
            (void)BP_TMR_Unregist(NET_ModHandle(), u32Id);
}

uint32_t DDNS_PrivateDdnsSet(const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    PRIVATE_S &p = Priv();
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        // Only a disable clears the flag at once. With new enabled settings a query keeps
        // reporting the old registration until the posted open has run.
        if (pstCfg->u32Enable != 1)
            p.ctx.u32Registered = 0;
        p.ctx.u32LastResult = 0;
        // Makes an exchange that is under way drop its result when it ends. It is written in the
        // same hold as the settings, so the worker cannot see one without the other.
        p.ctx.u32RunState = 3;
        p.ctx.stCfg = *pstCfg;
    }
    // Posted after the lock is released. A disable posts a close even when nothing was registered.
    __DDNS_PrivateDdnsPostCmd(pstCfg->u32Enable == 1 ? DDNS_OP_OPEN : DDNS_OP_CLOSE);
    return BP_OK;
}

uint32_t DDNS_PrivateDdnsQuery(uint32_t *pu32Registered)
{
    if (pu32Registered == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Priv().mtx);
    *pu32Registered = Priv().ctx.u32Registered;
    return BP_OK;
}

void __DDNS_PrivateDdnsPostCmd(uint32_t u32Cmd)
{
    Priv().c.Post(u32Cmd);
}

void DDNS_PrivateDdnsTimer(const NET_PORT_STATUS_S *pstPorts)
{
    PRIVATE_S &p = Priv();
    // Zero stands for nothing to post; the command is chosen under the lock and posted after it.
    uint32_t u32Post = 0;
    /* Compared with what the keep-alive sent as the NAT address: the
     * status's external address only while the mapping has one, else the
     * local address. The bare field (empty without a mapping) would differ
     * after every keep-alive and post another each tick. */
    std::string strExternal;
    if (NatAddrOf(*pstPorts, &strExternal) != BP_OK)
        strExternal = DDNS_Text(pstPorts->szExternalIpAddr, 64);
    {
        std::lock_guard<std::mutex> lk(p.mtx);
        DDNS_PRIVATE_CTX_S &c = p.ctx;
        if (c.u32Registered == 1) {
            const std::string strInternal = DDNS_Text(pstPorts->szInternalIpAddr, 64);
            // A new mapped port counts only while bHTTPPortStatus is 1. The tests form one chain
            // because a single keep-alive is enough: it reads ports and addresses afresh, so a
            // port and an address that changed together go out in one message.
            if (pstPorts->u16HttpMappingPort != c.u16MapHttpPort && pstPorts->bHTTPPortStatus == 1) {
                // Storing the new value right away stops the next tick from seeing the same change
                // and posting again before the keep-alive has run.
                c.u16MapHttpPort = pstPorts->u16HttpMappingPort;
                u32Post = DDNS_OP_KEEPALIVE;
            } else if (strInternal != DDNS_Text(c.szLocalIp, 64)) {
                Copy63(c.szLocalIp, strInternal.substr(0, 63));
                u32Post = DDNS_OP_KEEPALIVE;
            } else if (strExternal != DDNS_Text(c.szNatIp, 64)) {
                Copy63(c.szNatIp, strExternal.substr(0, 63));
                u32Post = DDNS_OP_KEEPALIVE;
            }
        } else if (c.u32LastResult == DDNS_R_UNSENT) {
            u32Post = DDNS_OP_OPEN;
        }
    }
    if (u32Post != 0)
        __DDNS_PrivateDdnsPostCmd(u32Post);
}

DDNS_PRIVATE_CTX_S DDNS_PrivateDdnsSnap()
{
    std::lock_guard<std::mutex> lk(Priv().mtx);
    return Priv().ctx;
}

void DDNS_PrivateDdnsTestThread(DDNS_TEST_BLOCK_S *pstBlock)
{
    if (pstBlock == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "pArg is NULL");
        return;
    }
    // Takes ownership of the block, which is freed on return. The response message it points to is
    // released separately at the end.
    std::unique_ptr<DDNS_TEST_BLOCK_S> pst(pstBlock);
    DDNS_PRIVATE_CTX_S stCtx = pst->stCtx;
    const uint32_t u32Ret = DDNS_PrivateDdnsTest(&stCtx);
    pst->pstRsp->u8Type = u32Ret == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits, so only the low half of the code is reported: 0x00010203 would
    // arrive as 0x0203.
    pst->pstRsp->u16Status = static_cast<uint16_t>(u32Ret & 0xFFFF);
    const uint32_t u32Send = BP_SendRespMsg(NET_ModHandle(), pst->pstRsp);
    if (u32Send != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Send, "BP_SendRespMsg failed.");
    // Released whether or not the send succeeded, so pstRsp must not be used after this call.
    BP_FreeMsgData(pst->pstRsp);
}
