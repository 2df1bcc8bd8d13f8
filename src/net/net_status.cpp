/*
 * Network status: the NIC link table fed by the driver's link reports,
 * DHCP restart when a link comes back, the netlink thread that keeps one
 * policy routing table per interface, the IP-conflict thread with its
 * alarms, and the link-status query (1222).
 */
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/net/net_cmd.h"
#include "src/net/net_internal.h"
#include "src/net/net_state.h"
#include "src/net/net_status.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

// Alarm types of the two link reports. NET_PeriNetEventProc takes both, NET_NicResumeEvent only
// the up code; reports with another type leave the link table alone.
constexpr uint16_t kLinkUp = 1205, kLinkDown = 205;
// Pause between two conflict passes. The time a pass takes comes on top, so the real period is
// longer than 20 s.
constexpr uint32_t kConflictPassMs = 20000;

struct LinkEntry {
    VMP_RES_CODE_S stRes;
    uint32_t u32Link;
};

/* The NIC link table; its lock exists before any event can arrive. */
struct LinkTable {
    std::shared_mutex mtx; /* guards the members */
    // Mode the entries were built for. NET_PeriNetEventProc needs it to turn a report's resource
    // type into the one stored in the table, so it must change together with vecEntries.
    uint8_t u8WorkMode = 0;
    // Empty means not built yet. The link queries then ask the driver instead of answering from
    // here.
    std::vector<LinkEntry> vecEntries;
};

// The table is created on first use and never deleted, so its lock stays valid for threads that
// still run while the process exits. The static initialisation is thread-safe by the language.
LinkTable &Links()
{
    static LinkTable *s_p = new LinkTable;
    return *s_p;
}

uint32_t KindOf(uint8_t u8WorkMode)
{
    return u8WorkMode == NET_WORK_MODE_SINGLE ? DRV_ETH_KIND_NIC : DRV_ETH_KIND_BOND;
}

/* The link report carried by a driver event: resource code and code. */
bool ReportOf(const BP_EVENT_S *pstEvent, ALARM_EVENT_S *pstAlarm)
{
    *pstAlarm = ALARM_EVENT_S{};
    // The pointers are tested first because the conversion reads the payload. On false the callers
    // ignore the alarm, which was zeroed above.
    return pstEvent != nullptr && pstEvent->pData != nullptr &&
           CORE_FillDrvAlarmToAlarmEvent(pstEvent->pData, pstEvent->u32DataLen, pstAlarm) == BP_OK;
}

/* ---- Netlink ---- */

struct AddrEvent {
    std::string strLabel;
    uint32_t u32Addr = 0; /* network order */
    uint32_t u32Prefix = 0;
};

uint32_t AddRouteCmds(const AddrEvent &stEv, const std::string &strGw, uint32_t u32Table, NET_CMD_LIST_S *pstCmds)
{
    BP_ADDR_S stAddr{}, stNet{};
    NET_SetIp4(&stAddr, stEv.u32Addr);
    NET_SetIp4(&stNet, stEv.u32Addr & NET_MaskOf(stEv.u32Prefix));
    const std::string strTable = std::to_string(u32Table);
    uint32_t u32Ret = pstCmds->Run({"ip", "route", "add", "to", "0.0.0.0/0", "via", strGw, "dev", stEv.strLabel,
                                    "table", strTable});
    if (u32Ret == BP_OK)
        u32Ret = pstCmds->Run({"ip", "route", "add", NET_Ip4Text(stNet) + "/" + std::to_string(stEv.u32Prefix),
                               "dev", stEv.strLabel, "src", NET_Ip4Text(stAddr), "table", strTable});
    if (u32Ret == BP_OK)
        u32Ret = pstCmds->Run({"ip", "rule", "add", "from", NET_Ip4Text(stAddr) + "/32", "table", strTable});
    return u32Ret;
}

// Runs when eth0 gains an address. It gives eth0 its secondary address again unless the
// configuration says that address was removed or the DHCP file contains "getrightip". Failures are
// at most logged; the caller carries on with its routes.
void DhcpActOnNetlinkEvt()
{
    NET_NETWORK_EX_S stNet{};
    if (NET_ReadNetworkEx(&stNet) != BP_OK || stNet.bSecondIpRemoved != 0)
        return;
    std::string strText;
    if (SYS_ReadFile(SYS_Path("/etc/dhcp.eth0"), &strText) != BP_OK) {
        NET_LOG(BP_LOG_WARN, BP_E_FILE, "fopen NET_DHCP_FILE_ETH0 failed");
        return;
    }
    if (strText.find("getrightip") == std::string::npos && __NET_AddSecondlyIpForEth0() != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add secondly ip while proc netlink event.");
}

} // namespace

// Reaction to a new address: special steps for eth0 and ppp0 come first, then the label is mapped
// to an interface, the gateway is looked up, and the routes and rule of that interface's own table
// are queued and run. Static routes of the card follow last. Any failed step after the ppp0 part
// ends the work, leaving the later steps undone.
void NET_NetlinkNewAddr(const char *pszLabel, uint32_t u32Addr, uint32_t u32Prefix)
{
    // The label becomes an argument of the ip commands and the prefix selects an IPv4 mask, so
    // both are checked before use.
    if (!NET_IsValidIfName(pszLabel) || u32Prefix > 32)
        return;
    const std::string strLabel = pszLabel;
    if (strLabel == "eth0")
        DhcpActOnNetlinkEvt();
    // PPPoE gets a default route without a table argument, so it goes to the main table. It has
    // its own command list, run at once, and does not depend on the lookups below. Processing then
    // continues with the normal path.
    if (strLabel == "ppp0") {
        CFG_PPPOE_S stPppoe{};
        if (NET_ReadPppoe(&stPppoe) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get pppoe info from Cfg.");
        } else if (stPppoe.bEnable == 1) {
            NET_CMD_LIST_S stCmds;
            (void)stCmds.Run({"ip", "route", "add", "default", "dev", "ppp0"});
            (void)NET_RunCmds(stCmds);
        }
        // The hook runs for each ppp0 address, also when PPPoE is disabled or its configuration
        // could not be read.
        if (gstNetFeatureHook[0].pfnSpecialProc != nullptr)
            (void)gstNetFeatureHook[0].pfnSpecialProc(0, nullptr);
    }
    uint8_t u8Idx = 0, u8Alias = 0;
    // Splits the label into an interface index and an alias number; together they select the
    // routing table further down.
    if (__NET_GetNicIndex(pszLabel, &u8Idx, &u8Alias) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get cfg of nic index, nic name %s", pszLabel);
        return;
    }
    NET_NETWORK_EX_S stNet{};
    if (NET_ReadNetworkEx(&stNet) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get extend network");
        return;
    }
    VMP_RES_CODE_S stRes{};
    // Card numbers in resource codes start at 1 while the index starts at 0, hence the added 1.
    CORE_GetNetCardRes(u8Idx + 1u, stNet.u8WorkMode, &stRes);
    NET_IP_CFG_S stIp{};
    // Supplies the gateway for the default route. Without it no route or rule is added at all.
    if (__NET_DynamicGetIPAddr(&stRes, &stIp) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get dynamic ip addr");
        return;
    }
    NET_CMD_LIST_S stCmds;
    // On devices with a switch the last NIC is the internal one. It gets no policy table, and for
    // the other interfaces __NET_SameNetSegmentInner receives the same command list, so anything
    // it queues runs ahead of the routes.
    if (DEV_GET_SWITCH_NUM() != 0) {
        char szInner[32] = {};
        if (NET_COMM_GetNicNameByIndex(DEV_GET_NIC_NUM() - 1, sizeof(szInner), szInner) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get nic name by index.");
            return;
        }
        if (strLabel == szInner)
            return;
        if (__NET_SameNetSegmentInner(szInner, u32Addr, u32Prefix, &stCmds) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc same sagment inner.");
            return;
        }
    }
    AddrEvent stEv{strLabel, u32Addr, u32Prefix};
    // The alias eth0:1 uses a fixed gateway; other labels use the one just read.
    const std::string strGw = strLabel == "eth0:1" ? "192.168.0.1" : NET_Ip4Text(stIp.stGateway);
    // Table number is index * 10 + alias + 10: index 0 without alias gives 10, index 1 with alias
    // 2 gives 22. Numbers stay distinct only while the alias is below 10. NET_NetlinkDelAddr must
    // use the same formula or it would address another table.
    if (AddRouteCmds(stEv, strGw, u8Idx * 10u + u8Alias + 10u, &stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to pack add ip route and ip rule cmd.");
        return;
    }
    if (NET_RunCmds(stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add ip route and ip rule. err is %d", 100);
        return;
    }
    // Reached only after the interface's own routes and rule were run successfully. The function
    // takes the card number counted from 1.
    if (NET_AddRouteCfgByCardIndex(u8Idx + 1u) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to add static route info of card index %u.", u8Idx + 1u);
}

// Counterpart of NET_NetlinkNewAddr. It rebuilds the two routes and the rule from the address and
// prefix of the event, so it needs neither the stored configuration nor the gateway. The rule
// needs explicit removal, because the kernel does not drop policy rules along with an address.
void NET_NetlinkDelAddr(const char *pszLabel, uint32_t u32Addr, uint32_t u32Prefix)
{
    if (!NET_IsValidIfName(pszLabel) || u32Prefix > 32)
        return;
    uint8_t u8Idx = 0, u8Alias = 0;
    if (__NET_GetNicIndex(pszLabel, &u8Idx, &u8Alias) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get cfg of nic index, nic name %s", pszLabel);
        return;
    }
    // The internal NIC never received a table of its own, so there is nothing to take away for it.
    if (DEV_GET_SWITCH_NUM() != 0) {
        char szInner[32] = {};
        if (NET_COMM_GetNicNameByIndex(DEV_GET_NIC_NUM() - 1, sizeof(szInner), szInner) != BP_OK ||
            strcmp(pszLabel, szInner) == 0)
            return;
    }
    BP_ADDR_S stAddr{}, stNet{};
    NET_SetIp4(&stAddr, u32Addr);
    NET_SetIp4(&stNet, u32Addr & NET_MaskOf(u32Prefix));
    // Same numbering as when the address was added; index 0 with alias 1 gives table 11.
    const std::string strTable = std::to_string(u8Idx * 10u + u8Alias + 10u);
    NET_CMD_LIST_S stCmds;
    uint32_t u32Ret = stCmds.Run({"ip", "route", "del", "to", "0.0.0.0/0", "dev", pszLabel, "table", strTable});
    if (u32Ret == BP_OK)
        u32Ret = stCmds.Run({"ip", "route", "del", NET_Ip4Text(stNet) + "/" + std::to_string(u32Prefix), "dev",
                             pszLabel, "src", NET_Ip4Text(stAddr), "table", strTable});
    if (u32Ret == BP_OK)
        u32Ret = stCmds.Run({"ip", "rule", "del", "from", NET_Ip4Text(stAddr) + "/32", "table", strTable});
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to pack del ip route and ip rule cmd.");
        return;
    }
    if (NET_RunCmds(stCmds) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to del ip route and ip rule. err is %d", 100);
}

// Walks the messages of one datagram and passes each IPv4 address change with both a label and an
// address to NET_NetlinkNewAddr or NET_NetlinkDelAddr, in the order received. Other message types
// are stepped over. The handlers run on the caller's thread.
void NET_NetlinkDatagram(const uint8_t *pu8Buf, size_t ulLen)
{
    size_t ulOff = 0;
    // The subtraction is unsigned, so ulOff must never exceed ulLen here; the check at the end of
    // the loop keeps that true.
    while (ulLen - ulOff >= sizeof(nlmsghdr)) {
        nlmsghdr stHdr;
        // Copied out instead of cast, because the byte buffer need not be aligned for the
        // structure.
        memcpy(&stHdr, pu8Buf + ulOff, sizeof(stHdr));
        // A length below the header size, such as 0, would keep the walk on the same spot for
        // ever; one larger than the rest would reach past the datagram. Either ends the walk.
        if (stHdr.nlmsg_len < sizeof(nlmsghdr) || stHdr.nlmsg_len > ulLen - ulOff)
            return;
        if ((stHdr.nlmsg_type == RTM_NEWADDR || stHdr.nlmsg_type == RTM_DELADDR) &&
            stHdr.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            ifaddrmsg stIfa;
            memcpy(&stIfa, pu8Buf + ulOff + NLMSG_HDRLEN, sizeof(stIfa));
            AddrEvent stEv;
            stEv.u32Prefix = stIfa.ifa_prefixlen;
            bool bAddr = false;
            // Attributes start after the 16-byte netlink header and the 8-byte address header, 24
            // bytes into the message.
            size_t ulAttr = ulOff + NLMSG_LENGTH(sizeof(ifaddrmsg));
            const size_t ulEnd = ulOff + stHdr.nlmsg_len;
            while (ulEnd - ulAttr >= sizeof(rtattr)) {
                rtattr stAttr;
                memcpy(&stAttr, pu8Buf + ulAttr, sizeof(stAttr));
                if (stAttr.rta_len < sizeof(rtattr) || stAttr.rta_len > ulEnd - ulAttr)
                    break;
                const uint8_t *pu8Data = pu8Buf + ulAttr + RTA_LENGTH(0);
                const size_t ulData = stAttr.rta_len - RTA_LENGTH(0);
                // At most 31 characters are taken, stopping at a terminator if the attribute holds
                // one, so a label without a terminator still gives a proper string.
                if (stAttr.rta_type == IFA_LABEL)
                    stEv.strLabel.assign(reinterpret_cast<const char *>(pu8Data), strnlen(
                        reinterpret_cast<const char *>(pu8Data), ulData < 31 ? ulData : 31));
                else if (stAttr.rta_type == IFA_ADDRESS && ulData >= 4 && stIfa.ifa_family == AF_INET) {
                    // The four bytes are copied unchanged, which keeps the address in network
                    // order as the handlers expect.
                    memcpy(&stEv.u32Addr, pu8Data, 4);
                    bAddr = true;
                }
                ulAttr += RTA_ALIGN(stAttr.rta_len);
            }
            // Checked after the attributes were read, since label and address may come in either
            // order. IPv6 messages never set bAddr and end here.
            if (bAddr && !stEv.strLabel.empty()) {
                if (stHdr.nlmsg_type == RTM_NEWADDR)
                    NET_NetlinkNewAddr(stEv.strLabel.c_str(), stEv.u32Addr, stEv.u32Prefix);
                else
                    NET_NetlinkDelAddr(stEv.strLabel.c_str(), stEv.u32Addr, stEv.u32Prefix);
            }
        }
        // Messages start at multiples of 4, so a length of 45 advances by 48.
        ulOff += NLMSG_ALIGN(stHdr.nlmsg_len);
        // The last message may come without its padding: with 45 bytes in total the offset becomes
        // 48, and the loop condition would wrap around.
        if (ulOff > ulLen)
            return;
    }
}

namespace {

// Listener for IPv4 address changes. The handlers run inside the receive loop, so while their
// commands execute, further events wait in the socket's buffer.
void *MonitorNetStatus(void *)
{
    int s32Fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s32Fd < 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create socket error %d", errno);
        return nullptr;
    }
    sockaddr_nl stSa{};
    stSa.nl_family = AF_NETLINK;
    stSa.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stSa), sizeof(stSa)) != 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Socket bind error %d", errno);
        close(s32Fd);
        return nullptr;
    }
    // recv cuts a longer datagram to this size; NET_NetlinkDatagram then stops at the message that
    // no longer fits.
    std::vector<uint8_t> vecBuf(2048);
    for (;;) {
        ssize_t s64Len = recv(s32Fd, vecBuf.data(), vecBuf.size(), 0);
        // A signal interrupted the wait; nothing is lost and the socket remains usable.
        if (s64Len < 0 && errno == EINTR)
            continue;
        if (s64Len < 0 && errno == ENOBUFS)
            continue; /* events were dropped; the next ones still count */
        if (s64Len < 0)
            break;
        NET_NetlinkDatagram(vecBuf.data(), static_cast<size_t>(s64Len));
    }
    close(s32Fd);
    return nullptr;
}

std::once_flag g_onceStatus, g_onceConflict;

} // namespace

// The count lookup serves as a check of the work mode: when it fails, its error is returned and no
// thread is created.
uint32_t __NET_CreateNetStatusThread(uint8_t u8WorkMode)
{
    uint8_t u8Count = 0;
    uint32_t u32Ret = __NET_GetNicNum(u8WorkMode, &u8Count);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get nic num.");
        return u32Ret;
    }
    /* One listener per process: a module registered again keeps it. */
    std::call_once(g_onceStatus, [&] {
        // The result goes to the outer variable by reference. On a later call the lambda is
        // skipped and the BP_OK of the count lookup is returned.
        u32Ret = BP_thr_create(MonitorNetStatus, nullptr);
        if (u32Ret != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "BP_thr_create monitor netlink err.");
    });
    return u32Ret;
}

/* ---- IP conflict ---- */

uint32_t NET_IPConflictPass(NET_CONFLICT_STATE_S *pstState)
{
    // A pass fails as a whole only when the configuration or the work mode cannot be used. Trouble
    // with one interface skips that interface and the pass still returns BP_OK.
    NET_NETWORK_EX_S stNet{};
    if (NET_ReadNetworkEx(&stNet) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get extend network failed.");
        return BP_E_GENERAL;
    }
    // Single mode probes each NIC; the other modes probe the bond devices, which have their own
    // count and configuration.
    const uint32_t u32Count = stNet.u8WorkMode == NET_WORK_MODE_SINGLE ? DEV_GET_NIC_NUM() : DEV_GET_DEV_BOND_NUM();
    // Added interfaces start at 0, no conflict known. Existing entries keep their state, which the
    // change detection below relies on.
    if (pstState->vecPrev.size() < u32Count)
        pstState->vecPrev.resize(u32Count, 0);
    uint32_t u32IpCmd = CFG_IP_ADDR_CMD;
    if (__NET_GetIpCmdOfMode(stNet.u8WorkMode, &u32IpCmd) != BP_OK)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Count; i++) {
        NET_LOG(BP_LOG_DETAIL, 0, "__NET_IsIpConflict u8WorkMode %u.", stNet.u8WorkMode);
        char szName[32] = {};
        NET_IP_CFG_S stIp{};
        uint8_t au8Mac[6] = {};
        if (NET_COMM_GetNicNameByIndex(i, sizeof(szName), szName) != BP_OK ||
            NET_ReadIp(u32IpCmd, i, BP_ADDR_FAMILY_IPV4, &stIp) != BP_OK)
            continue;
        // Type 1 is the one NET_NicResumeEvent restarts DHCP for. __NET_File_GetRoute must succeed
        // before such an interface is probed; otherwise it is skipped and its conflict state stays
        // as it was.
        if (stIp.u8AssignType == 1) {
            const uint32_t u32Route = __NET_File_GetRoute(szName, &stIp);
            if (u32Route != BP_OK) {
                NET_LOG(BP_LOG_ERROR, u32Route, "failed to __NET_File_GetRoute.err[%u]", u32Route);
                continue;
            }
        }
        if (NET_DrvMacOf(stNet.u8WorkMode, i, au8Mac) != BP_OK)
            continue;
        const uint32_t u32Ret = g_pfnNetArpProbe(NET_Ip4Of(stIp.stAddr), szName, au8Mac);
        // Alarms are sent on changes only. Probe results conflict, conflict, free over three
        // passes give 204, nothing, 1204. The state is updated whatever the send returns, so each
        // change is reported at most once.
        if (u32Ret == NET_E_ADDR_ARP) {
            if (pstState->vecPrev[i] == 0)
                (void)__NET_SendAlarmMsg(static_cast<uint8_t>(i), stNet.u8WorkMode, 204);
            pstState->vecPrev[i] = 1;
        } else if (u32Ret == BP_OK) {
            if (pstState->vecPrev[i] == 1)
                (void)__NET_SendAlarmMsg(static_cast<uint8_t>(i), stNet.u8WorkMode, 1204);
            pstState->vecPrev[i] = 0;
        } else {
            // A probe that failed for another reason says nothing about the conflict, so the state
            // is kept and no alarm begins or ends.
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __NET_IsIpConflict. u8Index=%u, Err[%u]", i, u32Ret);
        }
    }
    return BP_OK;
}

namespace {

void *IPConflictDetect(void *)
{
    // The state lives on this thread's stack and is used by no other thread, so it needs no lock.
    // It has to outlast the single pass, or every pass would report a standing conflict again.
    NET_CONFLICT_STATE_S stState;
    for (;;) {
        (void)NET_IPConflictPass(&stState);
        SYS_ClockSleepMs(kConflictPassMs);
    }
    return nullptr;
}

} // namespace

// Starts the detection once per process; a repeated call skips the creation and returns BP_OK.
uint32_t __NET_CreateIPConflictThread()
{
    uint32_t u32Ret = BP_OK;
    std::call_once(g_onceConflict, [&] { u32Ret = BP_thr_create(IPConflictDetect, nullptr); });
    return u32Ret;
}

// Sends one alarm event to the "alarm" module. The work mode decides which resource the event
// names, and u8Index counts from 0. An unknown mode is refused before a message is created.
uint32_t __NET_SendAlarmMsg(uint8_t u8Index, uint32_t u32WorkMode, uint32_t u32AlarmType)
{
    uint8_t u8DevType = 0, u8ResType = 0;
    switch (u32WorkMode) {
    case NET_WORK_MODE_SINGLE: u8DevType = 16, u8ResType = NET_RES_NIC; break;
    case NET_WORK_MODE_LOAD_BALANCE: u8DevType = 32, u8ResType = NET_RES_BOND_LB; break;
    case NET_WORK_MODE_FAULT_TOLERANT: u8DevType = 32, u8ResType = NET_RES_BOND_FT; break;
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "invalid network workmode %u.", u32WorkMode); return BP_E_PARAM;
    }
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(NET_ModHandle(), "alarm", &u32DstId);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id.", u32Ret);
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_ALARM_REPORT_MSG_S> pstObj(VMP_CreateAlmEventMsg(NET_ModId(), nullptr, nullptr));
    if (pstObj == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to creat VMP_CreateAlmEventMsg.");
        return BP_E_GENERAL;
    }
    // One number serves both as the sequence of the request head and as the serial of the event.
    const uint32_t u32Seq = NET_NextSeq();
    VMP_SetReqMsgHead(VMP_MSG_ALARM_REPORT, u32Seq, NET_ModId(), u32DstId, NET_ModHandle(), pstObj.get());
    if ((u32Ret = VMP_Encode_Req(pstObj.get())) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat record ctrl msg.");
    } else {
        // The body is written only after the encode succeeded, the same order as in
        // NET_ProcDevLinkStatus.
        VMP_ALARM_EVENT_S stAlarm{};
        stAlarm.u32Serial = u32Seq;
        stAlarm.stResCode.u8DevType = u8DevType;
        stAlarm.stResCode.u8ResType = u8ResType;
        // Channel numbers start at 1, so interface index 0 is reported as channel 1.
        stAlarm.stResCode.u8ChlID = static_cast<uint8_t>(u8Index + 1);
        stAlarm.u16AlarmType = static_cast<uint16_t>(u32AlarmType);
        *pstObj->stAlarmEvent.Body() = stAlarm;
        if ((u32Ret = BP_SendAsyncMsg(NET_ModHandle(), u32DstId, pstObj->pstReqMsg)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send alarm msg.", u32Ret);
    }
    // Reached whether or not encoding and sending worked, as the message still belongs to this
    // function. The pointer is cleared so that the object, released on return, no longer refers to
    // freed memory.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

/* ---- Link table ---- */

uint32_t __NET_InitNicStatus()
{
    // The new table is built completely before the lock is taken, so readers do not wait for the
    // driver calls. If the configuration or count cannot be read, the old table stays in place.
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = NET_ReadNetworkEx(&stNet);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get extend network.");
        return u32Ret;
    }
    uint8_t u8Count = 0;
    if ((u32Ret = __NET_GetNicNum(stNet.u8WorkMode, &u8Count)) != BP_OK)
        return u32Ret;
    std::vector<LinkEntry> vecEntries(u8Count);
    for (uint8_t i = 0; i < u8Count; i++) {
        CORE_GetNetCardRes(i + 1u, stNet.u8WorkMode, &vecEntries[i].stRes);
        DRV_ETH_LINK_S stLink{};
        stLink.u8NicIdx = i;
        stLink.u32Kind = KindOf(stNet.u8WorkMode);
        // A failed driver query is stored as link down; the entry holds only 0 or 1.
        vecEntries[i].u32Link =
            DRV_PerpCtl(DRV_ETH_GET_LINK_STATUS, &stLink, sizeof(stLink)) == BP_OK && stLink.u8Link != 0 ? 1 : 0;
    }
    LinkTable &tbl = Links();
    std::unique_lock<std::shared_mutex> lk(tbl.mtx);
    // Mode and entries change under one exclusive lock, so no event is matched against a table of
    // a different mode.
    tbl.u8WorkMode = stNet.u8WorkMode;
    tbl.vecEntries = std::move(vecEntries);
    return BP_OK;
}

/* Before the network module has built its table (or without that module)
 * the driver answers for the plain NICs, so callers never see "unknown". */
static uint32_t DriverLink(uint8_t u8NicIdx, uint32_t *pu32Link)
{
    DRV_ETH_LINK_S stLink{};
    stLink.u8NicIdx = u8NicIdx;
    stLink.u32Kind = DRV_ETH_KIND_NIC;
    // Any driver error becomes BP_E_PARAM, and the caller's output is left unwritten.
    if (DRV_PerpCtl(DRV_ETH_GET_LINK_STATUS, &stLink, sizeof(stLink)) != BP_OK)
        return BP_E_PARAM;
    *pu32Link = stLink.u8Link != 0 ? 1 : 0;
    return BP_OK;
}

// Looks the resource up in the table once that is built, otherwise asks the driver, which works
// for plain NICs only.
uint32_t NET_GetNicLinkStatus(const VMP_RES_CODE_S *pstRes, uint32_t *pu32Link)
{
    if (pstRes == nullptr || pu32Link == nullptr)
        return BP_E_NULL;
    LinkTable &tbl = Links();
    {
        // The lock covers just the table search; the driver fallback below runs without it.
        std::shared_lock<std::shared_mutex> lk(tbl.mtx);
        if (!tbl.vecEntries.empty()) {
            // All bytes of the code are compared, so a caller must fill in or zero every field,
            // including those it does not care about.
            for (const auto &st : tbl.vecEntries)
                if (memcmp(&st.stRes, pstRes, sizeof(VMP_RES_CODE_S)) == 0) {
                    *pu32Link = st.u32Link;
                    return BP_OK;
                }
            // A built table is final: a resource not in it is refused without asking the driver.
            return BP_E_PARAM;
        }
    }
    // Resource numbers run from 1 and driver indexes from 0, hence the i - 1 in the driver call.
    for (uint32_t i = 1; i <= DEV_GET_NIC_NUM(); i++) {
        VMP_RES_CODE_S stNic{};
        CORE_GetNetCardRes(i, NET_WORK_MODE_SINGLE, &stNic);
        if (memcmp(&stNic, pstRes, sizeof(VMP_RES_CODE_S)) == 0)
            return DriverLink(static_cast<uint8_t>(i - 1), pu32Link);
    }
    return BP_E_PARAM;
}

uint32_t NET_IsAnyNicLinkUp(uint32_t *pu32Flag)
{
    if (pu32Flag == nullptr)
        return BP_OK;
    LinkTable &tbl = Links();
    *pu32Flag = 0;
    {
        std::shared_lock<std::shared_mutex> lk(tbl.mtx);
        if (!tbl.vecEntries.empty()) {
            for (const auto &st : tbl.vecEntries)
                if (st.u32Link == 1)
                    *pu32Flag = 1;
            return BP_OK;
        }
    }
    // Without a table each NIC is asked in turn. One that cannot be read counts as not up and does
    // not fail the query.
    for (uint32_t i = 0; i < DEV_GET_NIC_NUM(); i++) {
        uint32_t u32Link = 0;
        if (DriverLink(static_cast<uint8_t>(i), &u32Link) == BP_OK && u32Link == 1)
            *pu32Flag = 1;
    }
    return BP_OK;
}

// With the entries gone, link queries go to the driver until __NET_InitNicStatus builds the table
// again.
void NET_LinkTableReset()
{
    LinkTable &tbl = Links();
    std::unique_lock<std::shared_mutex> lk(tbl.mtx);
    tbl.vecEntries.clear();
    tbl.u8WorkMode = 0;
}

void NET_MtNicLink(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    LinkTable &tbl = Links();
    // Held during the whole printout, so the rows belong to one state of the table; updates wait
    // until it is finished. An empty table prints the heading alone.
    std::shared_lock<std::shared_mutex> lk(tbl.mtx);
    BP_MtPrint(hMod, "\r\n%-6s%-8s%-8s%-8s%s", "Index", "DevType", "ResType", "ChlID", "Link");
    for (size_t i = 0; i < tbl.vecEntries.size(); i++) {
        const LinkEntry &st = tbl.vecEntries[i];
        BP_MtPrint(hMod, "\r\n%-6zu%-8u%-8u%-8u%s", i + 1, st.stRes.u8DevType, st.stRes.u8ResType, st.stRes.u8ChlID,
                   st.u32Link == 1 ? "up" : "down");
    }
}

// Keeps the table current from driver reports, then hands the event to the feature hook. A report
// for a resource not in the table changes nothing.
void NET_PeriNetEventProc(const BP_EVENT_S *pstEvent, void *)
{
    ALARM_EVENT_S stAlarm;
    if (ReportOf(pstEvent, &stAlarm) && (stAlarm.u16AlarmType == kLinkUp || stAlarm.u16AlarmType == kLinkDown)) {
        LinkTable &tbl = Links();
        std::unique_lock<std::shared_mutex> lk(tbl.mtx);
        // In the bond modes the entries carry a bond resource type, so the type of the report is
        // replaced before the full comparison; otherwise it might match no entry. Single mode
        // compares the report as it came.
        if (tbl.u8WorkMode == NET_WORK_MODE_LOAD_BALANCE)
            stAlarm.stResCode.u8ResType = NET_RES_BOND_LB;
        else if (tbl.u8WorkMode == NET_WORK_MODE_FAULT_TOLERANT)
            stAlarm.stResCode.u8ResType = NET_RES_BOND_FT;
        for (auto &st : tbl.vecEntries)
            if (memcmp(&st.stRes, &stAlarm.stResCode, sizeof(VMP_RES_CODE_S)) == 0)
                st.u32Link = stAlarm.u16AlarmType == kLinkUp ? 1 : 0;
    }
    // Called for every event, even one that was no link report. The table lock has been released
    // by now, so the hook may query the link state without deadlock.
    if (gstNetFeatureHook[1].pfnSpecialProc != nullptr)
        (void)gstNetFeatureHook[1].pfnSpecialProc(102, pstEvent);
}

// Restarts DHCP on an interface whose link came back. Channel 0 is turned away because the index
// is the channel minus 1 and would wrap.
void NET_NicResumeEvent(const BP_EVENT_S *pstEvent, void *)
{
    ALARM_EVENT_S stAlarm;
    if (!ReportOf(pstEvent, &stAlarm) || stAlarm.u16AlarmType != kLinkUp || stAlarm.stResCode.u8ChlID == 0)
        return;
    uint32_t u32Ip = 0, u32Nic = 0, u32Ex = 0;
    // The resource type of the report selects which configuration is read, plain NIC or bond.
    __NET_GetNetCfgCmd(stAlarm.stResCode.u8ResType, &u32Ip, &u32Nic, &u32Ex);
    NET_IP_CFG_S stIp{};
    if (NET_ReadIp(u32Ip, stAlarm.stResCode.u8ChlID - 1u, BP_ADDR_FAMILY_IPV4, &stIp) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get ipv4 addr failed");
        return;
    }
    // Only interfaces with assign type 1 have a DHCP client to restart; other addresses survive a
    // link loss as configured.
    if (stIp.u8AssignType != 1)
        return;
    char szName[32] = {};
    if (NET_COMM_GetNicNameByIndex(stAlarm.stResCode.u8ChlID - 1u, sizeof(szName), szName) != BP_OK)
        return;
    NET_NETWORK_EX_S stNet{};
    (void)NET_ReadNetworkEx(&stNet);
    NET_CMD_LIST_S stCmds;
    const uint8_t u8Any = 1;
    // A transfer from the DHCP state to the same state queues the commands that restart the
    // client; they take effect in NET_RunCmds below.
    if (NET_NIC_ChangeTransferStep(NET_NIC_STATE_DHCP, NET_NIC_STATE_DHCP, &u8Any, szName, 0, stNet.u8WorkMode,
                                   &stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "failed to __NET_FillRestartDHCPCmd.");
        return;
    }
    if (NET_RunCmds(stCmds) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to CORE_StartProgress %d.", 100);
}

/* ---- 1222 ---- */

namespace {

/* Link-mode codes of the answer by driver mode. */
bool LinkModeCode(uint8_t u8Drv, uint32_t *pu32Code)
{
    // The position in this list is the code sent to the client: driver mode 7 gives 3 and mode 11
    // gives 6. Mode 9 is not listed, so the result is false and the output stays untouched.
    // Reordering the list changes the protocol values.
    const uint8_t au8Drv[] = {0, 4, 5, 7, 8, 10, 11};
    for (uint32_t i = 0; i < sizeof(au8Drv); i++)
        if (au8Drv[i] == u8Drv) {
            *pu32Code = i;
            return true;
        }
    return false;
}

} // namespace

// Answers the link-status query in a fixed order: create the response, decode, check the caller,
// query the driver for each interface, encode, fill the list, send. From the decode step on, each
// failure is also sent to the client.
uint32_t NET_ProcDevLinkStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QRY_LINK_STATUS_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK || NET_ReadNetworkEx(&stNet) != BP_OK)
        return BP_E_GENERAL;
    uint8_t u8Count = 0;
    (void)__NET_GetNicNum(stNet.u8WorkMode, &u8Count);
    // Decoding has to come before the caller check, which reads the user data out of the decoded
    // request.
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    /* The MACs and links of the recorder are for logged-in clients only. */
    if ((u32Ret = CORE_CheckLiveCaller(NET_ModHandle(), pst->pstReqMsg, pst->stUserLog.Body())) != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    std::vector<VMP_LINK_STATUS_S> vecOut;
    try {
        // Allocation failure is turned into a result code so that the client still receives an
        // answer.
        vecOut.resize(u8Count);
    } catch (const std::bad_alloc &) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
        Net_COMM_SendRsp(pst, BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    const uint32_t u32Kind = KindOf(stNet.u8WorkMode);
    uint32_t u32Result = BP_OK;
    for (uint8_t i = 0; i < u8Count && u32Result == BP_OK; i++) {
        DRV_ETH_MODE_S stMode{};
        stMode.u8NicIdx = i;
        stMode.u32Kind = u32Kind;
        DRV_ETH_MAC_S stMac{};
        stMac.u8NicIdx = i;
        stMac.u32Kind = u32Kind;
        DRV_ETH_LINK_S stLink{};
        stLink.u8NicIdx = i;
        stLink.u32Kind = u32Kind;
        // The MTU query uses the mode structure as well and returns its value in u32Mtu, so a
        // second instance keeps it apart from stMode.
        DRV_ETH_MODE_S stMtu{};
        stMtu.u8NicIdx = i;
        stMtu.u32Kind = u32Kind;
        // The four queries are chained, so the first failure skips the rest and leaves its code in
        // u32Ret for the test below.
        if ((u32Ret = DRV_PerpCtl(DRV_ETH_GET_MODE_PARAM, &stMode, sizeof(stMode))) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Get DRV_ETH_GET_MODE_PARAM from Drv Failed[%u]!", u32Ret);
        } else if ((u32Ret = DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac))) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Get DRV_ETH_GET_MAC_ADDRESS from Drv Failed[%u]!", u32Ret);
        } else if ((u32Ret = DRV_PerpCtl(DRV_ETH_GET_LINK_STATUS, &stLink, sizeof(stLink))) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Get DRV_ETH_GET_LINK_STATUS from Drv Failed[%u]!", u32Ret);
        } else if ((u32Ret = DRV_PerpCtl(DRV_ETH_GET_MTU, &stMtu, sizeof(stMtu))) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Get DRV_ETH_GET_MTU from Drv Failed[%u]!", u32Ret);
        }
        // One interface the driver cannot describe ends the loop, and its error becomes the result
        // of the whole query.
        if (u32Ret != BP_OK) {
            u32Result = u32Ret;
            break;
        }
        VMP_LINK_STATUS_S &st = vecOut[i];
        CORE_GetNetCardRes(i + 1u, stNet.u8WorkMode, &st.stResCode);
        // The driver's value is passed on as it is, not reduced to 0 or 1 as in the link table.
        st.u32LinkValue1 = stLink.u8Link;
        memcpy(st.au8Mac, stMac.au8Mac, 6);
        st.u32LinkValue2 = stMtu.u32Mtu;
        NET_LOG(BP_LOG_DETAIL, 0, "Get dev link status, u8NicMode [%u]!", stMode.u8Mode);
        uint32_t u32Code = 0;
        const bool bKnown = LinkModeCode(stMode.u8Mode, &u32Code);
        st.u32LinkMode = u32Code;
        if (!bKnown) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Wrong NIC mode.");
            // 0 is also the code of driver mode 0, so the client cannot tell an unknown mode from
            // it by this field.
            st.u32LinkMode = 0;
            /* Only the last interface's unknown mode fails the answer. */
            if (i + 1 == u8Count)
                u32Result = BP_E_GENERAL;
        }
    }
    // BP_E_GENERAL from an unknown mode still carries the list, since the entries were filled;
    // other errors are answered without it.
    if (u32Result == BP_OK || u32Result == BP_E_GENERAL) {
        // The count is set before encoding and the entries are copied in afterwards through At;
        // keep this order.
        pst->stLinkStatus.SetCount(u8Count);
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message.");
            u32Result = u32Ret;
        } else {
            for (uint8_t i = 0; i < u8Count; i++)
                *pst->stLinkStatus.At(i) = vecOut[i];
        }
    }
    Net_COMM_SendRsp(pst, u32Result);
    return u32Result;
}
