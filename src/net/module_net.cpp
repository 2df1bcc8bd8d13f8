/*
 * Module "net": the home of the network services. Its frame: the module
 * object, registration with its events and maintenance commands, the
 * command table, the optional-feature hooks and the start-up of every
 * network service (Net_Init).
 */
#include <curl/curl.h>
#include <dirent.h>

#include <csignal>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_path.h"
#include "src/cloud/cloud.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/net/net_band_diagnose.h"
#include "src/net/net_bw.h"
#include "src/net/net_cmd.h"
#include "src/net/net_ddns.h"
#include "src/net/net_email.h"
#include "src/net/net_ftp.h"
#include "src/net/net_upgrade.h"
#include "src/net/net_internal.h"
#include "src/net/net_upnp.h"
#include "src/net/net_port.h"
#include "src/net/net_port_map.h"
#include "src/net/net_state.h"
#include "src/net/net_status.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_time.h"

// Entry 0 serves commands 1231 and 1232, entry 1 serves 671 and 672, as s_astHookCmds sets out. A
// zeroed entry means the feature is absent: __mod_recv returns no object for its commands and
// Net_Init skips its start-up. An entry with a pfnInit has to be filled before Net_Init runs,
// because that loop passes over the hooks once.
NET_FEATURE_OPS_S gstNetFeatureHook[2] = {};
// The two 802.1X procedures are tested separately in __mod_recv, so one may be set without the
// other; a null pointer leaves just its own command without a message object.
NET_8021X_HOOK_S gstNet8021xHook = {};

namespace {

// Event numbers for the registrations in __mod_reg. The value 0xF080 contains the bits 0x1000,
// 0x2000, 0x4000 and 0x8000, which the 4G card handler tells apart as minor numbers, and in
// addition 0x80.
constexpr uint32_t kEvPeriMajor = 2, kEvPeriNet = 0xF080;
constexpr uint32_t kEvAlmMajor = 0, kEvAlmNet = 0x400;
constexpr uint32_t kEvSysMajor = 1, kEvSysServerPort = 0x80000;
constexpr uint32_t kMask = 0x0F;
// Added to kMask at registration, giving 0x1F, and also stored in the grab callback block. Both
// places must use the same bit.
constexpr uint32_t kMaskGrab = 0x10;

// Set in __mod_reg once the platform has accepted the module, and cleared in __mod_deinit. Outside
// that span NET_ModHandle, NET_ModId and NET_NextSeq answer 0.
NET_MOD_S *g_pstNet = nullptr;
// Name of the service whose start is to fail in a test; nullptr in normal running. Only the
// pointer is kept, so the text behind it must outlive the start-up that reads it.
std::atomic<const char *> g_pszFailService{nullptr};

// Pairs a command number with its message type, the function that creates the message object and
// the handler bound to it. The three must belong together, because the handler works on the object
// that this creator makes.
#define NET_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

/* Commands served here. 671/672, 1231/1232 and 1234/1235 go to their
 * hooks (see __mod_recv). 1208 and 1209, routed here by the gateway, have
 * no handler in this system: the gateway's time-out answers them. */
const CORE_CMD_ROW_S s_astCmds[] = {
    NET_ROW(VMP_MSG_QRY_OPTICAL_LIST, VMP_QRY_OPTICAL_LIST_MSG_S, VMP_CreateQryOpticalListMsg,
            NET_ProcQueryOpticalList),
    NET_ROW(VMP_MSG_QUERY_PPPOE, VMP_QUERY_PPPOE_MSG_S, VMP_CreateQueryPppoeMsg, Net_QueryPppoE),
    NET_ROW(VMP_MSG_SET_PPPOE, VMP_SET_PPPOE_MSG_S, VMP_CreateSetPppoeMsg, Net_SetPppoE),
    NET_ROW(VMP_MSG_QUERY_NET_CAPACITY, VMP_QUERY_NET_CAPACITY_MSG_S, VMP_CreateQueryNetCapacityMsg,
            NET_QueryNetCapacity),
    NET_ROW(VMP_MSG_QUERY_NIC_INFO, VMP_QUERY_NIC_INFO_MSG_S, VMP_CreateQueryNicInfoMsg, NET_QueryNIC),
    NET_ROW(VMP_MSG_SET_NIC_INFO, VMP_SET_NIC_INFO_MSG_S, VMP_CreateSetNicInfoMsg, NET_SetNIC),
    NET_ROW(VMP_MSG_QUERY_DEV_NETWORK, VMP_QUERY_DEV_NETWORK_MSG_S, VMP_CreateQueryDevNetworkMsg,
            NET_QueryNetworkEx),
    NET_ROW(VMP_MSG_SET_DEV_NETWORK, VMP_SET_DEV_NETWORK_MSG_S, VMP_CreateSetDevNetworkMsg, NET_SetNetworkEx),
    NET_ROW(VMP_MSG_QRY_LINK_STATUS, VMP_QRY_LINK_STATUS_MSG_S, VMP_CreateQryLinkStatusMsg,
            NET_ProcDevLinkStatus),
    NET_ROW(VMP_MSG_QUERY_BANDWIDTH, VMP_QUERY_BANDWIDTH_MSG_S, VMP_CreateQueryBandwidthMsg,
            NETWORKBW_QueryBandWidth),
    NET_ROW(VMP_MSG_QUERY_ARP, VMP_QUERY_ARP_MSG_S, VMP_CreateQueryArpMsg, NET_ARP_Anti_Attack_Info_Query),
    NET_ROW(VMP_MSG_SET_ARP, VMP_SET_ARP_MSG_S, VMP_CreateSetArpMsg, NET_ARP_Anti_Attack_Info_Set),
    NET_ROW(VMP_MSG_QRY_STATIC_ROUTE_INFO, VMP_QRY_STATIC_ROUTE_INFO_MSG_S, VMP_CreateQryStaticRouteInfoMsg,
            NET_QryStaticRoute),
    NET_ROW(VMP_MSG_SET_STATIC_ROUTE_INFO, VMP_SET_STATIC_ROUTE_INFO_MSG_S, VMP_CreateSetStaticRouteInfoMsg,
            NET_SetStaticRoute),
    NET_ROW(VMP_MSG_QUERY_PORT_INFO, VMP_QUERY_PORT_INFO_MSG_S, VMP_CreateQueryPortInfoMsg, PORT_QueryPortInfo),
    NET_ROW(VMP_MSG_SET_PORT_INFO, VMP_SET_PORT_INFO_MSG_S, VMP_CreateSetPortInfoMsg, PORT_SetPortInfo),
    NET_ROW(VMP_MSG_QUERY_PORT_MAP, VMP_QUERY_PORT_MAP_MSG_S, VMP_CreateQueryPortMapMsg, NET_ProcQueryPortMap),
    NET_ROW(VMP_MSG_SET_PORT_MAP, VMP_SET_PORT_MAP_MSG_S, VMP_CreateSetPortMapMsg, NET_ProcSetPortMap),
    NET_ROW(VMP_MSG_BAND_DIAGNOSE, VMP_BAND_DIAGNOSE_MSG_S, VMP_CreateBandDiagnoseMsg, Net_StartBandDiagnose),
    NET_ROW(VMP_MSG_QUERY_CLOUD, VMP_QUERY_CLOUD_MSG_S, VMP_CreateQueryCloudMsg, NET_ProcQueryCloudMsg),
    NET_ROW(VMP_MSG_SET_CLOUD, VMP_SET_CLOUD_MSG_S, VMP_CreateSetCloudMsg, NET_ProcSetCloudMsg),
    NET_ROW(VMP_MSG_UNBOUND_CLOUD, VMP_UNBOUND_CLOUD_MSG_S, VMP_CreateUnboundCloudMsg, NET_ProcUnboundCloudMsg),
    NET_ROW(VMP_MSG_QUERY_DDNS_INFO, VMP_QUERY_DDNS_INFO_MSG_S, VMP_CreateQueryDdnsInfoMsg, DDNS_QueryDdnsInfo),
    NET_ROW(VMP_MSG_SET_DDNS_INFO, VMP_SET_DDNS_INFO_MSG_S, VMP_CreateSetDdnsInfoMsg, DDNS_SetDdnsInfo),
    NET_ROW(VMP_MSG_TEST_DDNS, VMP_TEST_DDNS_MSG_S, VMP_CreateTestDdnsMsg, DDNS_TestDdns),
    NET_ROW(VMP_MSG_QRY_DDNS_EXT_STAT, VMP_QRY_DDNS_EXT_STAT_MSG_S, VMP_CreateQryDdnsExtStatMsg,
            DDNS_QueryDdnsExtStatus),
    NET_ROW(VMP_MSG_EMAIL_CFG, VMP_EMAIL_CFG_MSG_S, VMP_CreateEmailCfgMsg, Email_SetEmailInfo),
    NET_ROW(VMP_MSG_EMAIL_QRY, VMP_EMAIL_QRY_MSG_S, VMP_CreateEmailQryMsg, Email_QueryEmailInfo),
    NET_ROW(VMP_MSG_EMAIL_TEST, VMP_EMAIL_TEST_MSG_S, VMP_CreateEmailTestMsg, Email_TestEmail),
    NET_ROW(VMP_MSG_EMAIL_ALARM_UPLOAD_INNER, VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S, VMP_CreateEmailAlarmUploadInnerMsg,
            Email_AlarmUploadEmail),
    NET_ROW(VMP_MSG_ALARM_GUARD_PLAN_INNER, VMP_ALARM_GUARD_MSG_S, VMP_CreateAlarmGuardMsg, Email_ProcGuardPlan),
    NET_ROW(VMP_MSG_FTP_SERVER_CFG, VMP_FTP_SERVER_CFG_MSG_S, VMP_CreateFtpServerCfgMsg, NET_SetFTPServerInfo),
    NET_ROW(VMP_MSG_FTP_SERVER_QRY, VMP_FTP_SERVER_QRY_MSG_S, VMP_CreateFtpServerQryMsg, NET_QryFTPServerInfo),
    NET_ROW(VMP_MSG_FTP_SERVER_TEST, VMP_FTP_SERVER_TEST_MSG_S, VMP_CreateFtpServerTestMsg, Net_FTPServerTest),
    NET_ROW(VMP_MSG_TIME_CFG, VMP_TIME_CFG_MSG_S, VMP_CreateTimeCfgMsg, Net_FTPTimeSet),
    NET_ROW(VMP_MSG_SUPPORT_UPGRADE_QRY, VMP_SUPPORT_UPGRADE_QRY_MSG_S, VMP_CreateSupportUpgradeQryMsg,
            NET_SuportUpgradeQry),
    NET_ROW(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S,
            VMP_CreateSoftwareNewestQueryInnerMsg, NET_ProcQueryUpgrade),
    NET_ROW(VMP_MSG_SYSTEM_DOWNLOAD_INNER, VMP_SYSTEM_DOWNLOAD_INNER_MSG_S, VMP_CreateSystemDownloadInnerMsg,
            NET_ProcRemoteDownload),
    NET_ROW(VMP_MSG_SET_IPC_UPGRADE_INNER, VMP_UPGRADE_IPC_INNER_MSG_S, VMP_CreateUpgradeIpcInnerMsg,
            NET_ProcRemotePost),
};

/* Hook rows: which feature entry serves a command. */
struct NET_HOOK_ROW_S {
    // u32Entry is used unchecked as an index into gstNetFeatureHook, so it must stay below the
    // size of that array, which is 2.
    uint16_t u16Command;
    uint32_t u32Entry;
};
const NET_HOOK_ROW_S s_astHookCmds[] = {{671, 1}, {672, 1}, {1231, 0}, {1232, 0}};

// Chooses the creator for an incoming message and returns the object it makes, with the handler
// attached. The lookup goes through the command table, then the feature hooks, then 802.1X, so a
// row in s_astCmds would hide a hook for the same command. Example: 671 has no table row, matches
// the hook row with entry 1 and goes to that entry's pfnMsgProc.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr; /* answers to the requests this module sends end here */
    if (const CORE_CMD_ROW_S *pstRow = CORE_FindCmdRow(s_astCmds, pstMsg->u16Command))
        return pstRow->pfnCreate(pstMod->u32ModId, pstMsg, pstRow->pfnProc);
    for (const auto &stRow : s_astHookCmds)
        if (stRow.u16Command == pstMsg->u16Command) {
            // Read anew for each message, so a hook emptied later takes effect with the next
            // request. A null procedure ends the search here with no object.
            auto pfn = gstNetFeatureHook[stRow.u32Entry].pfnMsgProc;
            return pfn != nullptr ? pfn(pstMod->u32ModId, pstMsg) : nullptr;
        }
    if (pstMsg->u16Command == VMP_MSG_QUERY_802_1X && gstNet8021xHook.pfnQueryProc != nullptr)
        return VMP_CreateQuery8021xMsg(pstMod->u32ModId, pstMsg, gstNet8021xHook.pfnQueryProc);
    if (pstMsg->u16Command == VMP_MSG_SET_802_1X && gstNet8021xHook.pfnSetProc != nullptr)
        return VMP_CreateSet8021xMsg(pstMod->u32ModId, pstMsg, gstNet8021xHook.pfnSetProc);
    return nullptr;
}

/* Daemons of an earlier run, by the pid files they left. */
void StopLeftovers()
{
    // Goes through SYS_Path so that the listing follows the path mapping of the platform layer. A
    // directory that cannot be opened means there is nothing to stop, and start-up carries on.
    const std::string strDir = SYS_Path("/var/run");
    DIR *pDir = opendir(strDir.c_str());
    if (pDir == nullptr)
        return;
    // The loop only collects stop commands; they run together after the directory is closed, so
    // the listing is not disturbed by pid files vanishing while it is being read.
    NET_CMD_LIST_S stCmds;
    for (struct dirent *pst = readdir(pDir); pst != nullptr; pst = readdir(pDir)) {
        const std::string strName = pst->d_name;
        // At least five characters are needed so that one stands before ".pid". The size test
        // comes first because the subtraction of 4 would wrap for shorter names such as "." and
        // "..".
        if (strName.size() < 5 || strName.compare(strName.size() - 4, 4, ".pid") != 0)
            continue;
        const std::string strPath = "/var/run/" + strName;
        // The dot belongs to the prefix and keeps the two DHCP clients apart: "udhcpc6.eth0.pid"
        // does not begin with "udhcpc.". SIGKILL cannot be caught, so a leftover client gets no
        // chance to run its exit handling, while pppd gets SIGTERM and can close its link in
        // order. Other pid files are left alone.
        if (strName.rfind("udhcpc6.", 0) == 0)
            (void)stCmds.Stop(strPath, "udhcpc6", SIGKILL);
        else if (strName.rfind("udhcpc.", 0) == 0)
            (void)stCmds.Stop(strPath, "udhcpc", SIGKILL);
        else if (strName == "ppp-" NET_PPPOE_LINKNAME ".pid")
            (void)stCmds.Stop(strPath, "pppd", SIGTERM);
    }
    closedir(pDir);
    (void)NET_RunCmds(stCmds);
}

/* Interface names a new store lacks: "ethN" for every NIC, "bondN" for
 * every bond, so each interface can be named to its tools. */
void SeedNicNames()
{
    // The limit of 255 keeps the index within the uint8_t field of the record. Without it, index
    // 256 would wrap to 0 and address the record of the first NIC.
    for (uint32_t i = 0; i < DEV_GET_NIC_NUM() && i < 255; i++) {
        CFG_NIC_NAME_S stName{};
        stName.u8NicIdx = static_cast<uint8_t>(i);
        // Only the "no record" answer leads to a write. A stored name stays as it is, and any
        // other read error also leaves the store untouched, so a passing failure cannot replace a
        // configured name.
        if (Cfg_GetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName)) == CFG_E_NOREC) {
            snprintf(stName.szName, sizeof(stName.szName), "eth%u", i);
            (void)Cfg_SetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName));
        }
    }
    // Kind 0 stands for plain NICs and kind 2 for bonds. The extended table holds both, so the
    // kind is part of what identifies a record: index 0 gives "eth0" for kind 0 and "bond0" for
    // kind 2.
    for (uint8_t u8Kind : {uint8_t{0}, uint8_t{2}}) {
        const uint32_t u32Num = u8Kind == 0 ? DEV_GET_NIC_NUM() : DEV_GET_DEV_BOND_NUM();
        for (uint32_t i = 0; i < u32Num && i < 255; i++) {
            CFG_NIC_NAME_EX_S stName{};
            stName.u8NicIdx = static_cast<uint8_t>(i);
            stName.u8Kind = u8Kind;
            if (Cfg_GetLen(CFG_NIC_NAME_EX_CMD, &stName, sizeof(stName)) == CFG_E_NOREC) {
                snprintf(stName.szName, sizeof(stName.szName), "%s%u", u8Kind == 0 ? "eth" : "bond", i);
                (void)Cfg_SetLen(CFG_NIC_NAME_EX_CMD, &stName, sizeof(stName));
            }
        }
    }
}

/* A new store holds no address, link or extended record of the NICs:
 * each missing one is made from what the board says of the NIC (the
 * driver's address, prefix and gateway as static IPv4; DHCP when the
 * board names none; no IPv6 address; the driver's MTU, automatic link
 * mode), so the first start brings the interfaces up like any later. */
void SeedNicRecords()
{
    for (uint32_t i = 0; i < DEV_GET_NIC_NUM() && i < 255; i++) {
        // Index and address family are filled in before the read because they select the record:
        // each NIC has one IPv4 and one IPv6 record under the same command.
        CFG_IP_ADDR_S stIp4{};
        stIp4.u32NicIdx = i;
        stIp4.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        if (Cfg_GetLen(CFG_IP_ADDR_CMD, &stIp4, sizeof(stIp4)) == CFG_E_NOREC) {
            DRV_ETH_IP_S stDrv{};
            stDrv.u8NicIdx = static_cast<uint8_t>(i);
            stDrv.u32Kind = DRV_ETH_KIND_NIC;
            // Cleared again after the failed read so that nothing the read may have left in the
            // buffer reaches the store. The selecting fields then have to be set a second time;
            // the other three records below follow the same pattern.
            stIp4 = CFG_IP_ADDR_S{};
            stIp4.u32NicIdx = i;
            stIp4.stIp.stAddr.u16Family = stIp4.stIp.stGateway.u16Family = BP_ADDR_FAMILY_IPV4;
            if (DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stDrv, sizeof(stDrv)) == BP_OK) {
                // Assign type 0 is a static address and 1 is DHCP. Net_Init depends on this value
                // later, when it decides about the secondary address.
                stIp4.stIp.u8AssignType = 0;
                stIp4.stIp.u16Prefix = stDrv.u16Prefix;
                memcpy(stIp4.stIp.stAddr.au8Addr, stDrv.au8Addr, 4);
                memcpy(stIp4.stIp.stGateway.au8Addr, stDrv.au8Gateway, 4);
            } else {
                stIp4.stIp.u8AssignType = 1;
            }
            (void)Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp4, sizeof(stIp4));
        }
        CFG_IP_ADDR_S stIp6{};
        stIp6.u32NicIdx = i;
        stIp6.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
        if (Cfg_GetLen(CFG_IP_ADDR_CMD, &stIp6, sizeof(stIp6)) == CFG_E_NOREC) {
            // Everything but the index and the two families stays zero, which is how "no IPv6
            // address" is stored.
            stIp6 = CFG_IP_ADDR_S{};
            stIp6.u32NicIdx = i;
            stIp6.stIp.stAddr.u16Family = stIp6.stIp.stGateway.u16Family = BP_ADDR_FAMILY_IPV6;
            (void)Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp6, sizeof(stIp6));
        }
        CFG_NIC_INFO_S stInfo{};
        stInfo.u32NicIdx = i;
        if (Cfg_GetLen(CFG_NIC_CMD, &stInfo, sizeof(stInfo)) == CFG_E_NOREC) {
            DRV_ETH_MODE_S stMtu{};
            stMtu.u8NicIdx = static_cast<uint8_t>(i);
            stMtu.u32Kind = DRV_ETH_KIND_NIC;
            stInfo = CFG_NIC_INFO_S{};
            stInfo.u32NicIdx = i;
            // The driver reports 32 bits but the record holds 16, so the range is tested before
            // the cast. A reported 9000 is stored as 9000, whereas 70000, which would be cut to
            // 4464, becomes 1500, as does a failed driver call.
            stInfo.stInfo.u16Mtu = DRV_PerpCtl(DRV_ETH_GET_MTU, &stMtu, sizeof(stMtu)) == BP_OK && stMtu.u32Mtu <= 65535
                                       ? static_cast<uint16_t>(stMtu.u32Mtu)
                                       : 1500;
            (void)Cfg_SetLen(CFG_NIC_CMD, &stInfo, sizeof(stInfo));
        }
        CFG_NIC_EX_S stEx{};
        stEx.u32NicIdx = i;
        if (Cfg_GetLen(CFG_NIC_EX_CMD, &stEx, sizeof(stEx)) == CFG_E_NOREC) {
            stEx = CFG_NIC_EX_S{};
            stEx.u32NicIdx = i;
            (void)Cfg_SetLen(CFG_NIC_EX_CMD, &stEx, sizeof(stEx));
        }
    }
}

/* A service's start-up step that a test may make fail by its name. */
uint32_t EmptyService(const char *pszName)
{
    // Loaded once into a local so that the null test and the comparison see the same pointer even
    // if a test changes it in between.
    const char *pszFail = g_pszFailService.load();
    return pszFail != nullptr && strcmp(pszFail, pszName) == 0 ? BP_E_GENERAL : BP_OK;
}

// libcurl wants its global set-up done once before other use. This step stands ahead of cloud,
// e-mail, DDNS and FTP in the service table and should stay there if the table is reordered. A
// forced test failure skips the library call altogether.
uint32_t CurlService()
{
    uint32_t u32Ret = EmptyService("curl");
    if (u32Ret == BP_OK && curl_global_init(CURL_GLOBAL_SSL | CURL_GLOBAL_WIN32) != CURLE_OK)
        u32Ret = BP_E_GENERAL;
    return u32Ret;
}

/* Steps 5 to 8: DNS file of the default interface, the status thread and
 * the interfaces. The default interface's IPv4 mode goes to *pu8Assign. */
uint32_t InitNic(uint8_t *pu8Assign)
{
    // Each step needs the results of the ones before it: the network record names the default NIC,
    // that gives the resource code, and the code gives both the interface name and the NIC's
    // configuration. The first failure of a checked step ends the sequence, so the interfaces are
    // not set up after, say, a failed PPPoE read.
    CFG_DNS_S stDns{};
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = Cfg_GetLen(CFG_DNS_CMD, &stDns, sizeof(stDns));
    if (u32Ret == BP_OK)
        u32Ret = NET_ReadNetworkEx(&stNet);
    if (u32Ret != BP_OK)
        return u32Ret;
    VMP_RES_CODE_S stRes{};
    CORE_GetNetCardRes(stNet.u8DefaultNic, stNet.u8WorkMode, &stRes);
    char szName[32] = {};
    CFG_PPPOE_S stPppoe{};
    NET_NIC_CFG_S stCfg{};
    NET_NIC_EX_S stEx{};
    if ((u32Ret = __NET_PackEthName(&stRes, szName)) != BP_OK)
        return u32Ret;
    if ((u32Ret = NET_ReadPppoe(&stPppoe)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get pppoe failed.");
        return u32Ret;
    }
    if ((u32Ret = __NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx)) != BP_OK)
        return u32Ret;
    *pu8Assign = stCfg.stIpv4.u8AssignType;
    // The state is worked out from the address mode, the PPPoE switch and the NIC's extended
    // record, so those reads must come before the DNS file is written. The result of writing it is
    // dropped: a failed DNS file does not keep the interfaces from coming up.
    const uint32_t u32State = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, stRes.u8ChlID, stNet.u8DefaultNic,
                                                    stPppoe.bEnable, stEx.bUsed);
    (void)__NET_SetDNS(szName, u32State, &stDns);
    // If the thread cannot be created the function returns here, and __NET_InitIPCfg is not
    // reached.
    if ((u32Ret = __NET_CreateNetStatusThread(stNet.u8WorkMode)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to create monitor net status thread.");
        return u32Ret;
    }
    if ((u32Ret = __NET_InitIPCfg(&stNet, &stPppoe)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to __NET_InitIPCfg, Error no is %u.", u32Ret);
    return u32Ret;
}

/* Start-up of the network services. Each service starts on its own: a
 * failing one is logged and the rest still start, so the bandwidth
 * accounts, the link table, the feature hooks and the secondary address
 * are always set up. */
void Net_Init(NET_MOD_S *pstNet)
{
    (void)pstNet;
    // Must come before anything that may start a DHCP client or pppd. Stopping works from pid file
    // names alone and would also hit daemons of the present run.
    StopLeftovers();
    // The stored names and records have to exist before InitNic, which reads the NIC configuration
    // and gives up on a failed read. On a store already filled, both calls change nothing.
    SeedNicNames();
    SeedNicRecords();
    // Stays 0, the value for a static address, when InitNic fails before it has read the NIC's
    // configuration. The test for the secondary address at the end then still passes on this
    // point.
    uint8_t u8Assign = 0;
    uint32_t u32Ret = InitNic(&u8Assign);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Init NIC failed. err=%u", u32Ret);
    if ((u32Ret = __NET_CreateIPConflictThread()) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "netupnp BP_thr_create. err=%u", u32Ret);
    // Services start in the order of the rows. The lambdas capture nothing and so convert to plain
    // function pointers; those with EmptyService let a test fail a service by name without running
    // its real start. A new service needs a row here and, if it owns threads or other resources, a
    // matching stop in __mod_deinit.
    const struct {
        uint32_t (*pfnStart)();
        const char *pszFail;
    } astServices[] = {
        {[] {
             const uint32_t u32Fail = EmptyService("portmap");
             return u32Fail != BP_OK ? u32Fail : Net_PortMapInit();
         },
         "netupnp init failed."},
        {CurlService, "Failed to curl_global_init."},
        {[] {
             const uint32_t u32Fail = EmptyService("cloud");
             // NET_ModId works here because __mod_reg sets g_pstNet before it calls Net_Init;
             // earlier it would pass 0.
             return u32Fail != BP_OK ? u32Fail : CLOUD_Init(NET_ModId());
         },
         "start cloud failed."},
        {[] {
             const uint32_t u32Fail = EmptyService("email");
             return u32Fail != BP_OK ? u32Fail : Net_EmailInit();
         },
         "EmailInit Failed."},
        {[] {
             const uint32_t u32Fail = EmptyService("ddns");
             return u32Fail != BP_OK ? u32Fail : DDNS_Init(NET_ModId());
         },
         "DDNS_Init Failed."},
        {[] {
             const uint32_t u32Fail = EmptyService("ftp");
             return u32Fail != BP_OK ? u32Fail : NET_FTPInit();
         },
         "NET_FTPInit Failed."},
        {NETWORKBW_Init, "network bandwidth init failed."},
        {__NET_InitNicStatus, "Nic status init failed."},
    };
    for (const auto &st : astServices)
        if ((u32Ret = st.pfnStart()) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "%s", st.pszFail);
    // Feature hooks start after the services of the table. An entry may supply handlers and no
    // pfnInit, as the 4G one does.
    for (const auto &stHook : gstNetFeatureHook)
        if (stHook.pfnInit != nullptr)
            stHook.pfnInit();
    NET_NETWORK_EX_S stNet{};
    // The secondary address is added only while the stored flag does not mark it as removed and
    // the default interface has a static address. With DHCP, u8Assign is 1 and the step is
    // skipped.
    if (NET_ReadNetworkEx(&stNet) == BP_OK && stNet.bSecondIpRemoved == 0 && u8Assign == 0 &&
        __NET_AddSecondlyIpForEth0() != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add secondly ip(192.168.0.30) for eth0.");
}

uint32_t RegEvent(uint32_t hMod, uint32_t u32Major, uint32_t u32Minor, BP_EVENT_PROC_PF pfn, void *pArg,
                  const char *pszFail)
{
    // The block lives on this stack frame, so BP_RegEvent may use it only during the call. pArg is
    // what the callback gets back and must stay valid while the event is registered; the callers
    // pass the module object or nullptr.
    BP_EVENT_REG_S stReg{u32Major, u32Minor, pfn, pArg};
    uint32_t u32Ret = BP_RegEvent(hMod, &stReg);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    return u32Ret;
}

/* A command of one level; with bPort it takes an external port. */
uint32_t RegMt(uint32_t hMod, BP_MT_PROC_PF pfn, const char *pszName, const char *pszHelp, bool bPort = false)
{
    // The descriptors form a variable argument list that must end with nullptr, or the callee
    // would read past the arguments. The 1 after the procedure is the number of command levels,
    // and the parameter descriptor does not count as one. The last two values of stPort are the
    // bounds 1 and 65535.
    BP_MT_DESC_S stCmd{BP_MT_KIND_CMD, 0, pszName, pszHelp, 0, 0};
    BP_MT_DESC_S stPort{BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "External Port (1 - 65535)", 1, 65535};
    return bPort ? BP_MT_RegMtCmd(hMod, pfn, 1, &stCmd, &stPort, nullptr)
                 : BP_MT_RegMtCmd(hMod, pfn, 1, &stCmd, nullptr);
}

// Registers the module in a fixed order: platform registration, g_pstNet, the peripheral event,
// the services, the remaining events, the maintenance commands. The first failure ends it with
// that error code and nothing is undone here; a module whose g_pstNet is already set gets its
// services stopped by __mod_deinit.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // The casts between CORE_MOD_S and NET_MOD_S, here and in the init and deinit functions, need
    // stMod to remain the first member of NET_MOD_S.
    auto *pstNet = reinterpret_cast<NET_MOD_S *>(pstMod);
    /* The platform hands the pictures of the e-mail captures (kind 0x10)
     * to the callback; the block lives as long as the program. */
    static const BP_GRAB_CB_S s_stGrabCb{kMaskGrab, 0, NET_LinkGrabPollCallBack, 0, 0};
    // Mask and callback block must be in place before Module_RegProc, which takes the module
    // information to the platform. This replaces the plain kMask set by __mod_init.
    pstMod->stModInfo.u32Mask = kMask | kMaskGrab;
    pstMod->stModInfo.pvExt = const_cast<BP_GRAB_CB_S *>(&s_stGrabCb);
    MODULE_REG_STEP_E enStep = MODULE_REG_INIT;
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod, &enStep);
    if (u32Ret != BP_OK) {
        // enStep tells how far the registration came, so the log can name the step that failed. A
        // failure at another step is returned without a log line here.
        if (enStep == MODULE_REG_MODULE_ID)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module ID.");
        else if (enStep == MODULE_REG_MSG_PROC)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to register VMP message function.");
        return u32Ret;
    }
    // Set before the first event registration and before Net_Init, because event callbacks and
    // service starts may ask for the module handle or id at once.
    g_pstNet = pstNet;
    const uint32_t hMod = pstMod->hModHandle;
    if ((u32Ret = RegEvent(hMod, kEvPeriMajor, kEvPeriNet, NET_PeriNetEventProc, pstNet,
                           "Failed to register EV_PERI_WARN_NET event.")) != BP_OK)
        return u32Ret;
    // The peripheral event is registered before the services start, so its callback may run while
    // Net_Init is still at work. The two events below follow only when the services have been
    // started.
    Net_Init(pstNet);
    if ((u32Ret = RegEvent(hMod, kEvAlmMajor, kEvAlmNet, NET_NicResumeEvent, pstNet,
                           "Failed to register EV_ALM_WARN_NET event.")) != BP_OK ||
        (u32Ret = RegEvent(hMod, kEvSysMajor, kEvSysServerPort, NET_ProcPortEvent, nullptr,
                           "Failed to register EV_SYS_SERVER_PORT_CHANGE event.")) != BP_OK)
        return u32Ret;
    /* pszFail: the command's own failure text (nullptr: none), a format of
     * the code when bCode */
    const struct {
        // pszFail doubles as a printf format when bCode is true and must then hold exactly one %u.
        // Rows with plain text set bCode to false and are printed through "%s". Example: the
        // add_port_map row ends in true, false, meaning it takes a port and has a text without a
        // code.
        BP_MT_PROC_PF pfn;
        const char *pszName, *pszHelp, *pszFail;
        bool bPort = false;
        bool bCode = true;
    } astMt[] = {
        {NETWORKBW_MtInput, "InputBW", "To Display Network input band width info",
         "Failed to reg network input bandwidth MT[%u]"},
        {NETWORKBW_MtLive, "OutputLiveBW", "To Display Network output live band width info",
         "Failed to reg network output live bandwidth MT[%u]"},
        {NETWORKBW_MtPlayback, "OutputPlayBackBW", "To Display Network output playback band width info",
         "Failed to reg network output playback bandwidth MT[%u]"},
        {CLOUD_MtAllInfo, "CloudAllInfo", "To Display Network cloud all info",
         "Failed to reg network cloud all info MT[%u]"},
        {NET_MtPortStatus, "NetPortStatus", "To Display Network port status", "Failed to reg network port status MT[%u]"},
        {NET_MtNicLink, "NicLink", "To Display the NIC link table", "Failed to reg NIC link MT[%u]"},
        {UPNP_MtPortMapInfo, "portmapinfo", "Display all port map in your router", nullptr},
        {UPNP_MtProbePortStatus, "probe_port_status", "To probe the external port status.", nullptr, true},
        {UPNP_MtAddPortMap, "add_port_map", "Add port map to router", "Failed to reg add port status MT", true, false},
        {__NET_MtFtpUploadQueue, "FtpUploadQueue", "To Display FtpUploadQueue", "Failed to reg net ftp queue status MT",
         false, false},
    };
    // The first command that cannot be registered ends the whole registration with its code; the
    // rows after it are not tried.
    for (const auto &st : astMt)
        if ((u32Ret = RegMt(hMod, st.pfn, st.pszName, st.pszHelp, st.bPort)) != BP_OK) {
            /* The table's own texts; those with bCode carry the code. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            if (st.pszFail != nullptr && st.bCode)
                NET_LOG(BP_LOG_ERROR, u32Ret, st.pszFail, u32Ret);
            else if (st.pszFail != nullptr)
                NET_LOG(BP_LOG_ERROR, u32Ret, "%s", st.pszFail);
#pragma GCC diagnostic pop
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg network bandwidth MT[%u]", u32Ret);
            return u32Ret;
        }
    return BP_OK;
}

// Stops the services before the module's own clean-up, and only for the registered module. An
// object whose registration failed before g_pstNet was set started no service and goes straight to
// the default clean-up.
uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    if (reinterpret_cast<NET_MOD_S *>(pstMod) == g_pstNet) {
        Net_PortMapStop();
        DDNS_DeInit();
        Email_JobPoolStop();
        NET_FTPDeInit();
        NET_UpgradeWaitIdle();
        NET_UpgradeFwStop();
        CLOUD_DeInit();
        // Cleared after the last service has stopped, since services still finishing may need
        // NET_ModHandle to send or NET_NextSeq for a number. From here on these answer 0.
        g_pstNet = nullptr;
    }
    return Module_DefaultDeInit(pstMod);
}

// Runs on the fresh object before registration and only fills in fields: the clean-up and
// registration functions, the name and the mask. The services wait for __mod_reg.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    pstMod->pfnDeInit = __mod_deinit;
    Module_SetInfo(pstMod, pszName, kMask);
    pstMod->pfnReg = __mod_reg;
    /* The module finds its own id by this literal. */
    snprintf(pstMod->szLookupName, sizeof(pstMod->szLookupName), "net");
    // Counting starts at 1. The atomic store matches the atomic add in NET_NextSeq; the value
    // needs no ordering against other data, so relaxed order is enough.
    __atomic_store_n(&reinterpret_cast<NET_MOD_S *>(pstMod)->u32Seq, 1u, __ATOMIC_RELAXED);
    return BP_OK;
}

} // namespace

// The span looks at a constant static table, so it stays valid for the whole run and callers need
// no copy.
std::span<const CORE_CMD_ROW_S> Module_Net_CmdRows()
{
    return s_astCmds;
}

// The size given is that of NET_MOD_S, not CORE_MOD_S, so that the fields behind the common part,
// such as u32Seq, have memory of their own.
CORE_MOD_S *Module_Net_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(NET_MOD_S), __mod_init, __mod_recv);
}

uint32_t NET_ModHandle()
{
    return g_pstNet != nullptr ? g_pstNet->stMod.hModHandle : 0;
}

uint32_t NET_ModId()
{
    return g_pstNet != nullptr ? g_pstNet->stMod.u32ModId : 0;
}

// Builds a message number from the module id in the top four bits and a counter in the lower 28.
// With id 3 and counter 5 the result is 0x30000005. After 0x0FFFFFFF the counter part starts again
// at 0, so numbers repeat after 2^28 calls. Of a module id above 15 only the low four bits survive
// the shift.
uint32_t NET_NextSeq()
{
    if (g_pstNet == nullptr)
        return 0;
    // The atomic add gives each of several concurrent callers its own counter value.
    uint32_t u32Seq = __atomic_fetch_add(&g_pstNet->u32Seq, 1u, __ATOMIC_RELAXED);
    return (u32Seq & 0x0FFFFFFFu) | (g_pstNet->stMod.u32ModId << 28);
}

// Finishes a request: creates the answer if the handler has not, stamps the result on it, sends it
// and frees it. eLog changes only the wording of the log line after a failed send. A handler must
// not touch the answer or pointers into it afterwards.
void Net_COMM_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code, NET_SEND_FAIL_LOG_E eLog)
{
    if (pstObj->pstRspMsg == nullptr && VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateRspMsg failed.");
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The status field holds 16 bits, while the type is chosen from the full code. Code 0x10000
    // would therefore go out with status 0 but still be marked as a failure.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code & 0xFFFF);
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    uint32_t u32Ret = BP_SendRespMsg(NET_ModHandle(), pstRsp);
    if (u32Ret != BP_OK && eLog == NET_SEND_FAIL_WITH_ERR)
        NET_LOG(BP_LOG_ERROR, u32Ret, "BP_SendRespMsg failed. err=%u", u32Ret);
    else if (u32Ret != BP_OK && eLog == NET_SEND_FAIL_RESPONSE)
        NET_LOG(BP_LOG_ERROR, u32Ret, "SendResponse Failed, err is %u", u32Ret);
    else if (u32Ret != BP_OK && eLog == NET_SEND_FAIL_IPC_UPGRADE)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Fail to BP_SendRespMsg.");
    else if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "BP_SendRespMsg failed.");
    // Freed whether or not the send worked, so the answer remains this side's property during the
    // call. The pointer is cleared so that later clean-up of the object cannot free it again.
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
}

// Grants configuration rights to the internal login id without asking the user table; other logins
// are checked by name and id. A missing log-in block is a parameter error, so callers can pass a
// decoded body without testing it first.
uint32_t NET_CheckCfgRight(const VMP_USER_LOG_INFO_S *pstLog)
{
    if (pstLog == nullptr)
        return BP_E_PARAM;
    if (pstLog->u32LoginID == VMP_LOGIN_ID_INNER)
        return BP_OK;
    // One byte longer than the 20 copied and zeroed beforehand, so a name that fills all 20 bytes
    // still ends in a terminator.
    char szUser[21] = {};
    memcpy(szUser, pstLog->szUserName, 20);
    return USER_CheckAuth(szUser, pstLog->u32LoginID, nullptr, USER_AUTH_CONFIG);
}

// Takes one of the names used in the service table, such as "ddns" or "curl"; nullptr ends the
// forced failure. It has to be called before Net_Init to have an effect.
void NET_FailServiceForTest(const char *pszName)
{
    g_pszFailService.store(pszName);
}
