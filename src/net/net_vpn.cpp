/*
 * The L2TP VPN client: the L2TP daemon's files and its control pipe,
 * commands 1231 and 1232, and the reaction to "ppp0" getting its address
 * (the platform-link routes from the PPP peer, or one /20 route). Present
 * when the board lists feature 4 (NET_Vpn_Ctor fills the hook entry).
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <mxml.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_xml.h"
#include "src/frame/core_net.h"
#include "src/net/net_cmd.h"
#include "src/net/net_feature.h"
#include "src/net/net_internal.h"
#include "src/net/net_state.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

// Runs an L2TP client by writing the daemon's two files, starting it and sending connect and
// disconnect lines into its control pipe. The stored settings start it at init, and the set
// handler stores new ones and restarts or stops it. Once ppp0 has an address, a reaction on its
// own thread fetches a route document from the PPP peer over HTTP and adds its routes, or else one
// /20 route derived from the local address. That /20 route is remembered in one mutex-guarded
// state, which the set handler clears. The feature hook reaches this code only after NET_Vpn_Ctor
// has filled its entry.
constexpr const char *kConf = "/etc/xl2tpd/xl2tpd.conf";
constexpr const char *kOptions = "/etc/ppp/options.l2tpd";
constexpr const char *kControl = "/var/run/xl2tpd/l2tp-control";
constexpr const char *kPidFile = "/var/run/xl2tpd.pid";
constexpr const char *kCfgPath = "/download/Dravoconfig.xml";
// 1 MiB; WriteCallback ends the transfer when the body would grow past it.
constexpr uint32_t kVpnBodyMax = 1u << 20;

/* The /20 route last added, and the lock that runs reactions one at a
 * time and guards it against the set handler. */
struct VpnState {
    std::mutex mtx;
    // Network text without the prefix. It is set and cleared together with strGw, and empty means
    // no route is remembered.
    std::string strNet;
    std::string strGw;
};

VpnState &Vpn()
{
    // Allocated once and never destroyed, so a detached reaction thread can still lock the mutex
    // while the process is exiting.
    static VpnState *s_p = new VpnState;
    return *s_p;
}

// Forgets the route without running a route command, so the next reaction has nothing to delete.
// It waits for the lock, so a reaction in progress finishes first.
void ClearRouteMemory()
{
    std::lock_guard<std::mutex> lk(Vpn().mtx);
    Vpn().strNet.clear();
    Vpn().strGw.clear();
}

uint32_t ReadVpn(CFG_VPN_S *pst)
{
    *pst = CFG_VPN_S{};
    return Cfg_GetLen(CFG_VPN_CMD, pst, sizeof(*pst));
}

/* A line to the daemon's control pipe; nothing when no daemon reads it. */
void Control(const char *pszLine)
{
    const std::string strPath = SYS_Path(kControl);
    // On a pipe, O_NONBLOCK makes a write-only open fail at once when there is no reader, where it
    // would otherwise block the caller. O_NOFOLLOW refuses a symbolic link in the pipe's place.
    int s32Fd = open(strPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return;
    const std::string strLine = std::string(pszLine) + "\n";
    (void)!write(s32Fd, strLine.data(), strLine.size());
    close(s32Fd);
}

void StopDaemon()
{
    // The disconnect line goes first, because the pipe has a reader only while the daemon still
    // runs.
    Control("d l2tp");
    (void)NET_StopByPidFile(kPidFile, "xl2tpd", SIGTERM);
}

// Replaces any running daemon: stop, write both files, start, then request the connection from a
// detached thread. BP_OK means the daemon was started, not that the tunnel is up. The callers
// check bEnable; this function does not.
uint32_t __NET_VPN_StartL2tp(const CFG_VPN_S &st)
{
    StopDaemon();
    (void)SYS_MakeDirs(SYS_Path("/etc/xl2tpd"));
    (void)SYS_MakeDirs(SYS_Path("/var/run/xl2tpd"));
    (void)SYS_MakeDirs(SYS_Path("/etc/ppp"));
    char szLns[64] = {};
    (void)BP_snprintf(szLns, sizeof(szLns), "lns = %s", NET_Ip4Text(st.stServer).c_str());
    const std::string strConf = "[lac l2tp]\r\n" + std::string(szLns) + ":" + std::to_string(st.u16Port) +
                                "\r\nredial = yes \r\nredial timeout = 180\r\npppoptfile = " + SYS_Path(kOptions) +
                                " \r\n";
    // nodefaultroute keeps pppd from installing a default route, so the routes through ppp0 are
    // the ones the reaction adds. noipdefault makes the peer supply the local address.
    std::string strOpt = "noccp\ncrtscts\nidle 0\nmtu 1410\nmru 1410\nnoipdefault\nnodefaultroute\nlock\nproxyarp\n"
                         "connect-delay 5000\n";
    // Both texts land inside double quotes, so a quote or line break would change the file's
    // meaning; SetVpn checks them before they are stored. The strnlen limits also hold for a field
    // without a terminator.
    if (st.bAuth == 1)
        strOpt += "user \"" + std::string(st.szUserName, strnlen(st.szUserName, 19)) + "\"\npassword \"" +
                  std::string(st.szPassword, strnlen(st.szPassword, 63)) + "\"\n";
    // The old daemon is already stopped here, so a refusal leaves the VPN down. The longest
    // account (19 and 63 characters) brings the options to 201 bytes; the other text also grows
    // with the path from SYS_Path.
    if (strConf.size() > 255 || strOpt.size() > 255) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_GENERAL;
    }
    if (SYS_WriteFileAtomic(SYS_Path(kConf), strConf, 0644) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Open the file of /etc/xl2tpd/xl2tpd.conf failed.");
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "write xl2tpd.conf file failed");
        return BP_E_FAILED;
    }
    // Mode 0600, unlike the other file, because this one holds the password in plain text.
    if (SYS_WriteFileAtomic(SYS_Path(kOptions), strOpt, 0600) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Open the file of /etc/ppp/options.l2tpd failed.");
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "write options.l2tpd file failed");
        return BP_E_FAILED;
    }
    // The pid file and control pipe given here must be the ones StopDaemon and Control use, or the
    // daemon could no longer be stopped or told to connect. -D keeps xl2tpd in the foreground.
    NET_CMD_LIST_S stCmds;
    (void)stCmds.Start({"xl2tpd", "-D", "-c", SYS_Path(kConf), "-p", SYS_Path(kPidFile), "-C", SYS_Path(kControl)},
                       kPidFile);
    if (NET_RunCmds(stCmds) != BP_OK)
        return BP_E_GENERAL;
    /* The daemon needs a moment before it takes the connect request. */
    std::thread([] {
        // The wait is on a detached thread so that the set handler can answer meanwhile. The
        // lambda captures nothing and so does not depend on this function's locals.
        SYS_ClockSleepMs(2000);
        Control("c l2tp");
    }).detach();
    return BP_OK;
}

// Starts the client at init if the stored settings enable it. Failures are only logged, as there
// is no result to return.
void __NET_VPN_Init()
{
    CFG_VPN_S st{};
    uint32_t u32Ret = ReadVpn(&st);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vpn info from Cfg, err=%u.", u32Ret);
        return;
    }
    if (st.bEnable == 1 && (u32Ret = __NET_VPN_StartL2tp(st)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Start VPN failed, err=%u.", u32Ret);
}

// libcurl calls this for each piece of the body. Returning fewer bytes than offered makes
// curl_easy_perform fail, so each return of 0 turns into a false from Fetch.
size_t WriteCallback(char *pData, size_t ulSize, size_t ulCount, void *pvBody)
{
    auto *pstrBody = static_cast<std::string *>(pvBody);
    if (pData == nullptr || pstrBody == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param");
        return 0;
    }
    // With 1,000,000 bytes held, a piece of 48,576 still fits exactly; one of 48,577 is refused.
    if (pstrBody->size() + ulSize * ulCount > kVpnBodyMax) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Faile to realloc memory size = %u",
                static_cast<unsigned>(pstrBody->size() + ulSize * ulCount + 1));
        return 0;
    }
    pstrBody->append(pData, ulSize * ulCount);
    return ulSize * ulCount;
}

/* The settings document from the peer; false on any failure. */
bool Fetch(const std::string &strPeer, std::string *pstrBody)
{
    CURL *pstCurl = curl_easy_init();
    if (pstCurl == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init easy curl handler.");
        return false;
    }
    const std::string strUrl = "http://" + strPeer + ":" +
                               std::to_string(SYS_BoardGetInt("vpn_cfg_port", 8081)) + kCfgPath;
    curl_easy_setopt(pstCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_HTTPGET, 1L);
    // The transfer runs on a worker thread, where libcurl must not use signals for its time-outs.
    curl_easy_setopt(pstCurl, CURLOPT_NOSIGNAL, 1L);
    // Also bounds how long the reaction holds the VPN lock for the transfer.
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(pstCurl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, pstrBody);
    CURLcode enRet = curl_easy_perform(pstCurl);
    long s64Code = 0;
    // CURLE_OK only says that the transfer worked; a 404 page arrives that way too, hence the
    // separate check for status 200. After a failure the body may hold partial data.
    bool bOk = enRet == CURLE_OK;
    if (!bOk)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "perform easy curl failed err(%d).", static_cast<int>(enRet));
    else if (curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &s64Code) != CURLE_OK || s64Code != 200) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get response code, err(%d) rspCode(%ld).",
                static_cast<int>(enRet), s64Code);
        bOk = false;
    }
    curl_easy_cleanup(pstCurl);
    return bOk;
}

// Text of the first element with that name at any depth below the node, cut to 63 characters. A
// missing element or text gives an empty string.
std::string ChildTextOf(mxml_node_t *pstNode, const char *pszName)
{
    // The node is also the search's top, so the search cannot run on into the next route entry.
    mxml_node_t *pst = mxmlFindElement(pstNode, pstNode, pszName, nullptr, nullptr, MXML_DESCEND);
    if (pst == nullptr || mxmlGetFirstChild(pst) == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid of vpn config.");
        return std::string();
    }
    const char *pszText = mxmlGetOpaque(pst);
    if (pszText == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed get text value of %s.", pszName);
        return std::string();
    }
    return std::string(pszText, strnlen(pszText, 63));
}

/* Routes of the document through ppp0; false when the document gives
 * none (missing element or no child). Bad entries are skipped. */
bool AddListedRoutes(const std::string &strBody, const std::string &strPeer)
{
    std::vector<NET_VPN_ROUTE_S> vecRoutes;
    // The whole document is read before the first command runs, so a refused document leaves the
    // routes untouched.
    if (!NET_VpnRoutesOf(strBody, &vecRoutes))
        return false;
    for (const NET_VPN_ROUTE_S &st : vecRoutes) {
        BP_ADDR_S stNet{};
        NET_SetIp4(&stNet, st.u32Net);
        NET_CMD_LIST_S stCmds;
        (void)stCmds.Run({"ip", "route", "add", NET_Ip4Text(stNet) + "/" + std::to_string(st.u32Prefix), "via",
                          strPeer, "dev", "ppp0"});
        (void)NET_RunCmds(stCmds);
    }
    // True even when every entry was skipped or a route command failed, so the /20 route is not
    // added in those cases.
    return true;
}

// The caller must hold the VPN lock, since the remembered route is read and changed here without
// taking it. Texts that are not IPv4 addresses end it without a change.
void __NET_VPN_AddDefaultRoute(const std::string &strLocal, const std::string &strPeer)
{
    BP_ADDR_S stLocal{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, strLocal.c_str(), &stLocal) != BP_OK ||
        !NET_IsIpv4Text(strPeer.c_str()))
        return;
    BP_ADDR_S stNet{};
    // A /20 mask keeps the upper four bits of the third octet: 37 becomes 32, and the fourth octet
    // becomes 0.
    NET_SetIp4(&stNet, NET_Ip4Of(stLocal) & NET_MaskOf(20));
    const std::string strNet = NET_Ip4Text(stNet);
    VpnState &st = Vpn();
    // The old route is deleted only when network or gateway changed. It is forgotten before the
    // add, so a failed add leaves nothing remembered.
    if (!st.strNet.empty() && !st.strGw.empty() && (st.strNet != strNet || st.strGw != strPeer)) {
        NET_CMD_LIST_S stCmds;
        (void)stCmds.Run({"ip", "route", "del", st.strNet + "/20", "via", st.strGw});
        (void)NET_RunCmds(stCmds);
        st.strNet.clear();
        st.strGw.clear();
    }
    if (NET_RunOne({"ip", "route", "add", strNet + "/20", "via", strPeer, "dev", "ppp0"}) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "add route failed for ppp0 (%d).", 100);
        return;
    }
    // Remembered only after the add succeeded, so a later delete names a route that was really
    // added.
    st.strNet = strNet;
    st.strGw = strPeer;
}

void ActOnNetlinkEvt()
{
    NET_LOG(BP_LOG_WARN, 0, "Received netlink event.");
    // Held to the end, through the fetch and the route commands, so that events arriving close
    // together are handled one after another.
    std::lock_guard<std::mutex> lk(Vpn().mtx);
    CFG_VPN_S stCfg{};
    uint32_t u32Ret = ReadVpn(&stCfg);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vpn info from Cfg, err=%u.", u32Ret);
        return;
    }
    if (stCfg.bEnable != 1)
        return;
    NET_LOG(BP_LOG_WARN, 0, "VPN proc netlink event.");
    // Starts at -1 because 0 means the link is up; an unset status must not pass for success.
    int32_t s32Status = -1;
    char szLocal[CORE_IPV4_TEXT_LEN] = {}, szMask[CORE_IPV4_TEXT_LEN] = {}, szPeer[CORE_IPV4_TEXT_LEN] = {};
    if (CORE_GetPPPoEResult(&s32Status, szLocal, szMask, szPeer) != BP_OK || s32Status != 0 ||
        !NET_IsIpv4Text(szPeer))
        return;
    std::string strBody;
    // A failed fetch and a document without a route list both lead to the /20 route below.
    if (Fetch(szPeer, &strBody) && AddListedRoutes(strBody, szPeer))
        return;
    __NET_VPN_AddDefaultRoute(szLocal, szPeer);
}

uint32_t __NET_VPN_SpecialProc(uint32_t u32Cmd, const void *)
{
    if (u32Cmd != 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid cmd(%u) in vpn special proc.", u32Cmd);
        return BP_E_PARAM;
    }
    // The reaction may wait for the HTTP time-out, so it gets its own thread. BP_OK therefore says
    // only that it was started.
    std::thread(ActOnNetlinkEvt).detach();
    return BP_OK;
}

// Needs a decoded message, as it reads the message bodies directly. The order is conflict check,
// merge with the stored settings, validation, storing, and only then the daemon.
uint32_t SetVpn(const VMP_SET_VPN_MSG_S *pst)
{
    const uint32_t u32Enable = pst->stEnabled.Body()->u32Enable;
    // The conflict check runs only when enabling, so a link conflict cannot prevent switching the
    // VPN off.
    uint32_t u32Ret = u32Enable == 1 ? NET_CheckLinkConflict(true, false, true) : BP_OK;
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_VPN_S stOld{};
    if ((u32Ret = ReadVpn(&stOld)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vpn info from cfg, err=%u.", u32Ret);
        return u32Ret;
    }
    CFG_VPN_S stNew{};
    stNew.bEnable = static_cast<uint8_t>(u32Enable & 0xFF);
    stNew.bAuth = static_cast<uint8_t>(pst->stVpnType.Body()->u32VpnType & 0xFF);
    // Copies one byte less than the field holds; the last byte stays zero from the initialisation
    // and ends the text.
    memcpy(stNew.szUserName, pst->stAccount.Body()->szUserName, 19);
    memcpy(stNew.szPassword, pst->stAccount.Body()->szPassword, 63);
    stNew.u32Option = pst->stOption.Body() != nullptr ? pst->stOption.Body()->u32Option : 0;
    stNew.stServer = pst->stServer.Body()->stAddr;
    stNew.u16Port = pst->stServer.Body()->u16Port;
    /* An empty password keeps the stored one while user and server stay. */
    if (stNew.szPassword[0] == '\0' && strncmp(stNew.szUserName, stOld.szUserName, 20) == 0 &&
        memcmp(&stNew.stServer, &stOld.stServer, sizeof(BP_ADDR_S)) == 0 && stNew.u16Port == stOld.u16Port)
        memcpy(stNew.szPassword, stOld.szPassword, sizeof(stNew.szPassword));
    // Comes after the merge so that a kept password is checked as well. The server address must be
    // IPv4 only when the VPN is enabled.
    if (!NET_IsSafeAccountText(stNew.szUserName, 20, false) || !NET_IsSafeAccountText(stNew.szPassword, 64, false) ||
        (stNew.bEnable == 1 && stNew.stServer.u16Family != BP_ADDR_FAMILY_IPV4)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused VPN settings: a character files cannot carry, or no server.");
        return BP_E_PARAM;
    }
    // Stored before the daemon is touched, so when the start fails the new settings stay and the
    // next init tries them again.
    if ((u32Ret = Cfg_SetLen(CFG_VPN_CMD, &stNew, sizeof(stNew))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vpn cfg info, err=%u.", u32Ret);
        return u32Ret;
    }
    // u32Option goes into neither daemon file, so a change of it alone is stored without
    // interrupting the tunnel.
    CFG_VPN_S stA = stOld, stB = stNew;
    stA.u32Option = stB.u32Option = 0;
    if (memcmp(&stA, &stB, sizeof(stA)) == 0)
        return BP_OK;
    NET_CMD_LIST_S stCmds;
    (void)stCmds.Remove(NET_PPPOE_STATUS_FILE);
    (void)NET_RunCmds(stCmds);
    // Must precede the restart, so that the new session's reaction does not try to delete a route
    // of the former one.
    ClearRouteMemory();
    if (stNew.bEnable == 1) {
        if ((u32Ret = __NET_VPN_StartL2tp(stNew)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "start VPN failed.");
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc vpn set msg, err=%u.", u32Ret);
        }
        return u32Ret;
    }
    // Also reached when settings change while the VPN is already off, for example a new server
    // address.
    StopDaemon();
    return BP_OK;
}

uint32_t __NET_VPN_Info_Set(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_SET_VPN_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    // Created first so that decode and permission errors can be answered too; if this fails, no
    // response is sent.
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode message.");
    else if ((u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
    else
        u32Ret = SetVpn(pst);
    // Sent after SetVpn returns, so the answer carries the result of starting the daemon, though
    // not of the connection.
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t __NET_VPN_Info_Query(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QUERY_VPN_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_VPN_S st{};
    VMP_IP_ADDR_INFO_S stIp{};
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode message.");
    } else if ((u32Ret = ReadVpn(&st)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vpn info from Cfg, err=%u.", u32Ret);
    } else {
        // Optional parts are marked present before the encode, and the bodies are filled only
        // after it.
        pst->stOption.u32Present = st.u32Option != 0 ? 1 : 0;
        int32_t s32Status = -1;
        char szLocal[CORE_IPV4_TEXT_LEN] = {}, szMask[CORE_IPV4_TEXT_LEN] = {}, szPeer[CORE_IPV4_TEXT_LEN] = {};
        uint32_t u32Prefix = 0;
        // The address part is offered only if the link is up and all three texts parse; otherwise
        // the answer goes out without it.
        if (st.bEnable == 1 && CORE_GetPPPoEResult(&s32Status, szLocal, szMask, szPeer) == BP_OK && s32Status == 0 &&
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, szLocal, &stIp.stAddr) == BP_OK &&
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, szPeer, &stIp.stGateway) == BP_OK &&
            BP_GetNetmaskFieldFromIpv4Str(szMask, &u32Prefix) == BP_OK) {
            stIp.u32Netmask = u32Prefix;
            pst->stIpAddr.u32Present = 1;
        }
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
    }
    if (u32Ret == BP_OK) {
        pst->stEnabled.Body()->u32Enable = st.bEnable;
        pst->stVpnType.Body()->u32VpnType = st.bAuth;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        memcpy(stAcc.szUserName, st.szUserName, 19); /* the password is never answered */
        *pst->stAccount.Body() = stAcc;
        VMP_SERVER_ADDR_S stServer{};
        stServer.stAddr = st.stServer;
        stServer.u16Port = st.u16Port;
        *pst->stServer.Body() = stServer;
        if (pst->stOption.Body() != nullptr)
            pst->stOption.Body()->u32Option = st.u32Option;
        if (pst->stIpAddr.Body() != nullptr)
            *pst->stIpAddr.Body() = stIp;
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

// Binds the query or set handler to a new message object; nullptr for other commands.
VMP_MSG_OBJ_S *MsgProcVpn(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u16Command == VMP_MSG_QUERY_VPN)
        return VMP_CreateQueryVpnMsg(u32ModId, pstMsg, __NET_VPN_Info_Query);
    if (pstMsg->u16Command == VMP_MSG_SET_VPN)
        return VMP_CreateSetVpnMsg(u32ModId, pstMsg, __NET_VPN_Info_Set);
    return nullptr;
}

} // namespace

void NET_Vpn_Ctor()
{
    const uint32_t u32Ret = BP_Ability_Set(4);
    if (u32Ret != BP_OK) {
        /* A board without the VPN feature is no fault. */
        if (u32Ret != BP_E_NOTSUPP)
            printf("bp ability set vpn failed!!!!\n");
        return;
    }
    gstNetFeatureHook[0] = NET_FEATURE_OPS_S{
        .pfnInit = __NET_VPN_Init, .pfnMsgProc = MsgProcVpn, .u32Unused = 0, .pfnSpecialProc = __NET_VPN_SpecialProc};
}

// Runs the reaction on the caller's thread, so its route commands are done on return.
void NET_VpnRunReaction()
{
    ActOnNetlinkEvt();
}

// Empties the hook entry and the remembered route; a running daemon is not stopped.
void NET_VpnResetForTest()
{
    gstNetFeatureHook[0] = NET_FEATURE_OPS_S{};
    ClearRouteMemory();
}

// Fills the list from the document text without running commands. True means the list element has
// a child, so the vector can still be empty.
bool NET_VpnRoutesOf(const std::string &strBody, std::vector<NET_VPN_ROUTE_S> *pvecRoutes)
{
    pvecRoutes->clear();
    const CORE_XML_PTR pTree = CORE_XmlLoad(strBody.data(), strBody.size());
    mxml_node_t *pstTree = pTree.get();
    if (pstTree == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Load msg vpn config info fail.");
        return false;
    }
    mxml_node_t *pstList = mxmlFindElement(pstTree, pstTree, "ServerDravoConAddr", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *pstChild = pstList != nullptr ? mxmlGetFirstChild(pstList) : nullptr;
    if (pstChild == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of vpn config\n%s", strBody.c_str());
        return false;
    }
    // The limit counts accepted routes, so skipped entries do not use it up.
    for (; pstChild != nullptr && pvecRoutes->size() < NET_VPN_MAX_ROUTES; pstChild = mxmlGetNextSibling(pstChild)) {
        // Passes over nodes that are no elements, such as the white space between entries.
        if (mxmlGetType(pstChild) != MXML_ELEMENT)
            continue;
        const std::string strNet = ChildTextOf(pstChild, "DravoIPV4");
        const std::string strMask = ChildTextOf(pstChild, "DravoSubnetMask");
        uint32_t u32Prefix = 0;
        BP_ADDR_S stNet{};
        if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, strNet.c_str(), &stNet) != BP_OK ||
            BP_GetNetmaskFieldFromIpv4Str(strMask.c_str(), &u32Prefix) != BP_OK || u32Prefix > 32) {
            NET_LOG(BP_LOG_WARN, BP_E_PARAM, "Skipped a platform-link route that is no network and netmask.");
            continue;
        }
        pvecRoutes->push_back({NET_Ip4Of(stNet), u32Prefix});
    }
    return true;
}
