/*
 * Messages to the cloud service: the registration, keep-alive and unbind
 * requests, their answers, the texts inside them, and the post itself.
 */
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bp/bp_version.h"
#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_internal.h"
#include "src/cloud/cloud_xml.h"
#include "src/frame/port_cfg.h"
#include "src/net/net_ddns.h"
#include "src/net/net_port_map.h"

namespace {

// Turns the recorder's state into XML requests for the cloud service, posts them, and writes what
// the answers say back into the shared state. A pack function fills a string from a copy of the
// state, CLOUD_PostMsgToCloud sends a body to a URL such as CLOUD_ServiceUrl builds, and the
// matching parse function walks the answer's elements. Online answers land in g_stCloud and
// g_stKeepAlive under g_mtxCloud, and later requests send some of those values back; the unbind
// answer goes only to its caller. XML trees are held in DocPtr, so each early return frees them.
struct DocDeleter {
    void operator()(mxml_node_t *p) const { mxmlDelete(p); }
};
using DocPtr = std::unique_ptr<mxml_node_t, DocDeleter>;

/* One DNS cache for every post to the service; a failed post drops it, so
 * a stale entry never outlives a failure. Each post holds its own copy. */
std::mutex s_mtxDnsCache;
std::shared_ptr<DDNS_DNS_CACHE_S> s_pDnsCache = DDNS_DnsCacheNew();

// Renewing swaps only the shared pointer: a post still running on the old cache keeps it alive
// through its own copy, and the old cache is freed when the last such post ends.
std::shared_ptr<DDNS_DNS_CACHE_S> DnsCache(bool bRenew)
{
    std::lock_guard<std::mutex> lk(s_mtxDnsCache);
    if (bRenew)
        s_pDnsCache = DDNS_DnsCacheNew();
    return s_pDnsCache;
}

std::string SiField(const std::string &strStun)
{
    std::vector<std::string> vec;
    size_t ulPos = 0;
    while (ulPos < strStun.size()) {
        const size_t ulEnd = strStun.find(';', ulPos);
        const std::string str = strStun.substr(ulPos, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulPos);
        // Empty parts are dropped, so "StunTypeFailure;;" counts as one part and comes out as
        // "StunTypeFailure;;" again.
        if (!str.empty())
            vec.push_back(str);
        if (ulEnd == std::string::npos)
            break;
        ulPos = ulEnd + 1;
    }
    if (vec.size() >= 3)
        return vec[0] + ";" + CLOUD_AddrNumber(vec[1].c_str()) + ";" + CLOUD_AddrNumber(vec[2].c_str());
    if (vec.size() == 2)
        return vec[0] + ";" + CLOUD_AddrNumber(vec[1].c_str()) + ";";
    return (vec.empty() ? std::string() : vec[0]) + ";;";
}

/* Depth-first walk over elements that hold a text. */
template <class F>
void WalkTexts(mxml_node_t *pstDoc, F &&fn)
{
    // The walk is bounded by pstDoc and visits elements in document order, which the parsers
    // depend on. fn returns false to end it early.
    for (mxml_node_t *p = mxmlWalkNext(pstDoc, pstDoc, MXML_DESCEND); p != nullptr;
         p = mxmlWalkNext(p, pstDoc, MXML_DESCEND)) {
        const char *pszName = mxmlGetElement(p);
        if (pszName == nullptr)
            continue;
        const char *pszText = mxmlGetOpaque(p);
        // An element without a text never reaches fn, so an empty element in an answer leaves the
        // stored field as it was.
        if (pszText == nullptr)
            continue;
        if (!fn(pszName, pszText))
            return;
    }
}

// Cuts a text that is too long to ulSize - 1 characters and still terminates it, so the length of
// an answer cannot overrun a state field.
void CopyAnswerText(char *pszDst, size_t ulSize, const char *pszSrc)
{
    snprintf(pszDst, ulSize, "%s", pszSrc);
}

} // namespace

// Touches g_stCloud without locking, because __CLOUD_XmlParseRespMsg calls it with g_mtxCloud
// already held and a std::mutex cannot be taken twice by one thread.
void __CLOUD_SetOffline(uint32_t u32Result, uint32_t bAnswered)
{
    g_stCloud.u32LastResult = u32Result;
    g_stCloud.DevState = CLOUD_DEV_OFFLINE;
    g_stCloud.DevName[0] = '\0';
    g_stCloud.CloudUserName[0] = '\0';
    g_stCloud.bServerAnswered = bAnswered;
}

std::string CLOUD_AddrNumber(const char *pszAddr)
{
    in_addr st{};
    if (pszAddr == nullptr || inet_pton(AF_INET, pszAddr, &st) != 1)
        return "0";
    const auto *pu8 = reinterpret_cast<const uint8_t *>(&st.s_addr);
    // The last octet is widened to unsigned before the shift, since 128 or more shifted by 24 does
    // not fit a signed int.
    const uint32_t u32 = pu8[0] | (pu8[1] << 8) | (pu8[2] << 16) | (static_cast<uint32_t>(pu8[3]) << 24);
    return std::to_string(u32);
}

// Builds three parallel lists: service names, local ports and outside ports. Entry n of each list
// belongs to the same service, so adding or moving a name means changing both port formats in
// step.
void __CLOUD_CreateServerPortsStr(const CFG_PORT_S &stPort, const NET_PORT_STATUS_S &stStatus,
                                  const CLOUD_STUN_INFO_S &stStun, std::string (&astrOut)[3])
{
    astrOut[0] = "http;https;sdk;rtsp;live;replay;service;stun;stun_tunnel;onvif";
    const uint16_t h = stPort.u16HttpPort;
    char sz[128];
    // Six further services share the HTTP port with "http" or have none of their own: the two STUN
    // entries are 0 here because they exist only as mapped ports. Ten ports of five digits and
    // nine semicolons take 59 characters, well within the buffer.
    snprintf(sz, sizeof(sz), "%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu", h, stPort.u16HttpsPort, h, stPort.u16RtspPort,
             h, h, h, static_cast<uint16_t>(0), static_cast<uint16_t>(0), h);
    astrOut[1] = sz;
    CLOUD_LOG(BP_LOG_DETAIL, 0,
              "Create Server Ports: u16HttpPort %u, u16HttpsMapPort %u, u16SdkMapPort %u, u16RTSPPort %u, "
              "u16MediaPort %u.",
              h, stPort.u16HttpsPort, h, stPort.u16RtspPort, h);
    // Types above 1 count as mapped once mapping is enabled; types 0 and 1 also need all three
    // port states set. With type 1 and only RTSP failing, the HTTP and HTTPS mappings are reported
    // as 0 too.
    const bool bMapped = stStatus.bPortMapIsEnable != 0 &&
                         (stStatus.u32PortMapType > 1 || (stStatus.bHTTPPortStatus != 0 &&
                                                          stStatus.bHTTPSPortStatus != 0 &&
                                                          stStatus.bRTSPPortStatus != 0));
    const uint16_t m = bMapped ? stStatus.u16HttpMappingPort : 0;
    const uint16_t u16Https = bMapped ? stStatus.u16HttpsMappingPort : static_cast<uint16_t>(0);
    const uint16_t u16Rtsp = bMapped ? stStatus.u16RtspMappingport : static_cast<uint16_t>(0);
    // The STUN ports do not depend on bMapped: they come from the STUN information and are sent
    // even when port mapping is off.
    snprintf(sz, sizeof(sz), "%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu;%hu", m, u16Https, m, u16Rtsp, m, m, m,
             static_cast<uint16_t>(stStun.u32MappedPort1), static_cast<uint16_t>(stStun.u32MappedPort2), m);
    astrOut[2] = sz;
}

// Produces the "type;address;address" form that SiField splits. The order of kNames is the
// numbering of u32NatType, and values from 9 up become "StunTypeOther".
std::string __CLOUD_CreateStunInfoStr(const CLOUD_STUN_INFO_S &stStun)
{
    static const char *const kNames[] = {"StunTypeUnknown",       "StunTypeFailure",  "StunTypeOpen",
                                         "StunTypeBlocked",       "StunTypeConeNat",  "StunTypeRestrictedNat",
                                         "StunTypePortRestrictedNat", "StunTypeSymNat", "StunTypeSymFirewall"};
    const char *pszName = stStun.u32NatType < 9 ? kNames[stStun.u32NatType] : "StunTypeOther";
    // The 17th byte stays zero, so an address that fills all 16 copied bytes without a terminator
    // still ends properly.
    char sz1[17] = {};
    char sz2[17] = {};
    memcpy(sz1, stStun.szMappedAddr1, 16);
    memcpy(sz2, stStun.szMappedAddr2, 16);
    char sz[128];
    snprintf(sz, sizeof(sz), "%s;%s;%s", pszName, sz1, sz2);
    return sz;
}

// Packs the "Online" request, used for registration and, with u32Type 1, for keep-alive. Only a
// keep-alive carries the alarm fields and "dt". *pstrOut is assigned only at the end, so a failure
// leaves the caller's string unchanged.
uint32_t __CLOUD_XmlPackPostMsg(const CLOUD_PACK_IN_S &stIn, std::string *pstrOut)
{
    if (pstrOut == nullptr)
        return BP_E_PARAM;
    NET_PORT_STATUS_S stStatus{};
    NET_GetPortStatus(&stStatus);
    // The address is read as a C string below, so its end is forced here rather than left to
    // whoever filled the field.
    stStatus.szExternalIpAddr[sizeof(stStatus.szExternalIpAddr) - 1] = '\0';
    const CLOUD_STATE_S stState = CLOUD_GetState();
    // 0 means mapping is off, 2 is type 2, and any other type is sent as 1, so type 3 also gives
    // "1".
    const std::string strPmt =
        std::to_string(stStatus.bPortMapIsEnable == 0 ? 0 : (stStatus.u32PortMapType == 2 ? 2 : 1));
    // u8Sm holds a character, not a number: an answer of "1" is stored as the byte 49 and goes out
    // here as "1" again. Zero means none was received, and sends an empty text.
    const std::string strSm = stState.stSDKPasswd.u8Sm == 0 ? "" : std::string(1, char(stState.stSDKPasswd.u8Sm));
    const bool bKeep = stIn.u32Type == 1;
    std::vector<std::pair<const char *, std::string>> vec = {
        {"t", "Online"},
        {"sn", stState.szDeviceSerialNumber},
        {"v", stIn.strVersion},
        {"li", CLOUD_AddrNumber(stState.szLocalIP)},
        {"ni", CLOUD_AddrNumber(stStatus.szExternalIpAddr)},
        {"pl", stIn.astrPorts[0]},
        {"lp", stIn.astrPorts[1]},
        {"np", stIn.astrPorts[2]},
    };
    if (stIn.stIpc.bValid == 1) {
        vec.emplace_back("c", stIn.stIpc.strName);
        vec.emplace_back("csn", stIn.stIpc.strSerial);
    }
    vec.emplace_back("du", stIn.strUserList);
    vec.emplace_back("ka", stIn.strRandNum);
    vec.emplace_back("si", SiField(stIn.strStun));
    if (bKeep && stIn.stAlarm.bValid == 1) {
        vec.emplace_back("an", stIn.stAlarm.strAlarmNum);
        vec.emplace_back("at", stIn.stAlarm.strAlarmType);
    }
    // The duration measured by CLOUD_PostMsgToCloud for an earlier post, in milliseconds.
    if (bKeep)
        vec.emplace_back("dt", std::to_string(stState.u32PostTime));
    vec.emplace_back("pmt", strPmt);
    vec.emplace_back("sm", strSm);

    mxml_node_t *pstRoot = nullptr;
    mxml_node_t *pstDocRaw = nullptr;
    if (CLOUD_XmlNewDocument("root", &pstRoot, &pstDocRaw) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create new xml %d", static_cast<int>(stIn.u32Type));
        return BP_E_GENERAL;
    }
    // From here the tree has an owner, so the error returns in the loop free it.
    DocPtr pDoc(pstDocRaw);
    for (const auto &[pszName, strText] : vec) {
        if (CLOUD_XmlNewTextElement(pstRoot, pszName, strText.c_str()) != BP_OK) {
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add node %d", static_cast<int>(stIn.u32Type));
            return BP_E_GENERAL;
        }
    }
    char *psz = mxmlSaveAllocString(pDoc.get(), MXML_NO_CALLBACK);
    if (psz == nullptr) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "mxmlSaveString Failed[%d].", static_cast<int>(stIn.u32Type));
        return BP_E_GENERAL;
    }
    *pstrOut = psz;
    // Mini-XML allocates the saved text with malloc, so it is released with free once copied.
    free(psz);
    return BP_OK;
}

// BP_OK means only that the answer loaded and no "t" said something other than "Online". A refusal
// in "r" also returns BP_OK; its outcome is read from g_stCloud.
uint32_t __CLOUD_XmlParseRespMsg(const char *pszAnswer)
{
    if (pszAnswer == nullptr)
        return BP_E_PARAM;
    DocPtr pDoc(CLOUD_XmlLoadAnswer(pszAnswer));
    if (pDoc == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = BP_OK;
    uint32_t u32Up = 0;
    (void)BP_Uptime(&u32Up);
    // Held for the whole walk, so readers that take the lock see the answer's fields together.
    // Nothing called from the lambda may take g_mtxCloud.
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    CLOUD_STATE_S &st = g_stCloud;
    WalkTexts(pDoc.get(), [&](const char *pszName, const char *pszText) {
        const std::string strName = pszName;
        // Elements take effect as they are met: a wrong "t" stops the walk, but values stored from
        // elements before it stay.
        if (strName == "t") {
            if (strcmp(pszText, "Online") != 0) {
                CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RespMsg type is wrong, pcNodeValue is Online.");
                u32Ret = BP_E_GENERAL;
                return false;
            }
        } else if (strName == "r") {
            if (strcmp(pszText, "Ok") == 0) {
                st.DevState = CLOUD_DEV_ONLINE;
                st.u32LastResult = CLOUD_RES_OK;
                st.bServerAnswered = 1;
            } else if (strcmp(pszText, "Not Register") == 0) {
                __CLOUD_SetOffline(CLOUD_RES_NOT_REGISTER, 1);
            } else if (strcmp(pszText, "Illegal") == 0) {
                __CLOUD_SetOffline(CLOUD_RES_ILLEGAL, 0);
            } else {
                __CLOUD_SetOffline(CLOUD_RES_OTHER, 0);
            }
        } else if (strName == "u") {
            CopyAnswerText(st.CloudUserName, sizeof(st.CloudUserName), pszText);
        } else if (strName == "n") {
            CopyAnswerText(st.DevName, sizeof(st.DevName), pszText);
        } else if (strName == "kt") {
            st.KeepLiveInterval = static_cast<uint32_t>(strtol(pszText, nullptr, 10));
        } else if (strName == "si") {
            // Unpacks the number lowest byte first, the reverse of CLOUD_AddrNumber: 67305985 is
            // 0x04030201 and becomes 1.2.3.4.
            const auto u32 = static_cast<uint32_t>(strtoul(pszText, nullptr, 10));
            in_addr stAddr{};
            auto *pu8 = reinterpret_cast<uint8_t *>(&stAddr.s_addr);
            for (uint32_t i = 0; i < 4; i++)
                pu8[i] = static_cast<uint8_t>(u32 >> (8 * i));
            char sz[INET_ADDRSTRLEN] = {};
            (void)inet_ntop(AF_INET, &stAddr, sz, sizeof(sz));
            CopyAnswerText(st.StunServerIP, sizeof(st.StunServerIP), sz);
        } else if (strName == "ap") {
            g_stKeepAlive.u32AlarmPeriod = static_cast<uint32_t>(strtoul(pszText, nullptr, 10));
        } else if (strName == "sm") {
            st.stSDKPasswd.u8Sm = static_cast<uint8_t>(pszText[0]);
        } else if (strName == "ek") {
            CopyAnswerText(st.stSDKPasswd.szEk, sizeof(st.stSDKPasswd.szEk), pszText);
        } else if (strName == "et") {
            st.stSDKPasswd.u64ServerTime = strtoull(pszText, nullptr, 10);
            // The uptime belongs to the server time stored beside it; the two must be updated
            // together, or time elapsed since the answer would be counted from the wrong moment.
            st.stSDKPasswd.u32LocalTime = u32Up;
        }
        return true;
    });
    return u32Ret;
}

// Packs the request that unbinds the recorder from pszAccount. As in __CLOUD_XmlPackPostMsg,
// *pstrOut changes only on success.
uint32_t __CLOUD_XmlPackUnboundPostMsg(const char *pszAccount, std::string *pstrOut)
{
    if (pstrOut == nullptr || pszAccount == nullptr)
        return BP_E_PARAM;
    const CLOUD_STATE_S stState = CLOUD_GetState();
    mxml_node_t *pstRoot = nullptr;
    mxml_node_t *pstDocRaw = nullptr;
    if (CLOUD_XmlNewDocument("root", &pstRoot, &pstDocRaw) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create new xml %d", 2);
        return BP_E_GENERAL;
    }
    DocPtr pDoc(pstDocRaw);
    // The table holds bare pointers into stState and pszAccount, so the state copy must live until
    // the loop is done.
    const std::pair<const char *, const char *> astEl[] = {
        {"t", "Register"}, {"sn", stState.szDeviceSerialNumber}, {"n", ""}, {"cf", "false"}, {"u", pszAccount}};
    for (const auto &[pszName, pszText] : astEl) {
        if (CLOUD_XmlNewTextElement(pstRoot, pszName, pszText) != BP_OK) {
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add node %d", 2);
            return BP_E_GENERAL;
        }
    }
    char *psz = mxmlSaveAllocString(pDoc.get(), MXML_NO_CALLBACK);
    if (psz == nullptr)
        return BP_E_GENERAL;
    *pstrOut = psz;
    free(psz);
    return BP_OK;
}

// Hands back the text of "r" uninterpreted: BP_OK says the answer was well formed, not that the
// service agreed. Use *pstrResult only with BP_OK. The shared state is not touched.
uint32_t __CLOUD_XmlParseUnboundRspMsg(const char *pszAnswer, std::string *pstrResult)
{
    if (pszAnswer == nullptr || pstrResult == nullptr)
        return BP_E_PARAM;
    DocPtr pDoc(CLOUD_XmlLoadAnswer(pszAnswer));
    if (pDoc == nullptr)
        return BP_E_GENERAL;
    uint32_t u32Ret = BP_OK;
    bool bT = false;
    bool bR = false;
    WalkTexts(pDoc.get(), [&](const char *pszName, const char *pszText) {
        if (strcmp(pszName, "t") == 0) {
            if (strcmp(pszText, "Register") != 0) {
                CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse unbound rsp msg, No Register.");
                u32Ret = BP_E_GENERAL;
                return false;
            }
            bT = true;
        } else if (strcmp(pszName, "r") == 0) {
            // The order counts: an "r" before a "t" of "Register" is refused.
            if (!bT) {
                CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse unbound rsp msg, Not havr t node.");
                u32Ret = BP_E_GENERAL;
                return false;
            }
            *pstrResult = pszText;
            bR = true;
        }
        return true;
    });
    // Catches an answer whose walk ended without an "r", including an "r" with no text, which
    // WalkTexts skips.
    if (u32Ret == BP_OK && !bR)
        u32Ret = BP_E_GENERAL;
    return u32Ret;
}

// Accepts a host with or without a scheme in any letter case; without one, plain HTTP is used. An
// empty result means the setting is unusable, and CLOUD_PostMsgToCloud refuses it with BP_E_PARAM.
std::string CLOUD_ServiceUrl(const char *pszServer)
{
    std::string strHost = pszServer == nullptr ? "" : pszServer;
    std::string strScheme = "http://";
    if (strncasecmp(strHost.c_str(), "https://", 8) == 0) {
        strScheme = "https://";
        strHost = strHost.substr(8);
    } else if (strncasecmp(strHost.c_str(), "http://", 7) == 0) {
        strHost = strHost.substr(7);
    }
    /* Only a host (and port): the setting cannot carry a path or
     * credentials into the URL. */
    if (strHost.empty() || strHost.find_first_of("/?#@ ") != std::string::npos)
        return "";
    if (strScheme == "https://")
        return strScheme + strHost + "/p";
    // The scheme, "/p" and the terminator need 10 bytes beyond the host, so 16 is enough.
    std::vector<char> vecUrl(strHost.size() + 16, '\0');
    (void)BP_snprintf(vecUrl.data(), vecUrl.size(), "http://%s/p", strHost.c_str());
    return std::string(vecUrl.data());
}

uint32_t CLOUD_PostMsgToCloud(const std::string &strBody, const std::string &strUrl, std::string *pstrAnswer)
{
    if (pstrAnswer == nullptr || strUrl.empty()) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input params invalid");
        return BP_E_PARAM;
    }
    DDNS_HTTP_REQ_S stReq{};
    stReq.strUrl = strUrl;
    stReq.u32TimeoutSec = 0; /* only the stall limit */
    stReq.u32ConnectSec = 15;
    stReq.pstrPost = &strBody;
    // stReq keeps only raw pointers to the cache and the body, so pCache must stay in scope until
    // DDNS_HttpGet returns, even if another post renews the shared cache meanwhile.
    const std::shared_ptr<DDNS_DNS_CACHE_S> pCache = DnsCache(false);
    stReq.pstDnsCache = pCache.get();
    // A monotonic clock, so setting the recorder's time during the post does not distort the
    // duration.
    const uint64_t u64Start = SYS_ClockMonoMs();
    const uint32_t u32Ret = DDNS_HttpGet(stReq, pstrAnswer);
    const uint64_t u64End = SYS_ClockMonoMs();
    if (u32Ret != BP_OK)
        (void)DnsCache(true);
    // Taken only after the request, since holding it during a slow post would block everyone who
    // needs the state.
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    g_stCloud.u32PostTime = u64End > u64Start ? static_cast<uint32_t>(u64End - u64Start) : 0;
    // Only the result is recorded: DevState and the names keep their values, and on success the
    // result is left for the answer's parser to set.
    if (u32Ret != BP_OK)
        g_stCloud.u32LastResult = CLOUD_RES_POST_FAILED;
    return u32Ret;
}
