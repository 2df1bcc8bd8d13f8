/*
 * Network settings of the interfaces: commands 647, 1212 to 1216, PPPoE
 * (1202, 1203) and the start-up configuration of every interface with
 * bonding. Handlers answer first and change the live system afterwards.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>
#include <memory>
#include <string>

#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/net/net_cmd.h"
#include "src/net/net_internal.h"
#include "src/net/net_state.h"
#include "src/vmp_msg/vmp_msg_net.h"

// Answers queries about interface, default-interface, DNS and PPPoE settings and applies changes
// to them. A set handler decodes the request, checks the user's right and lays the requested parts
// over the stored settings. From the old and the new side it works out an address state and a
// route metric; a difference goes as commands into a NET_CMD_LIST_S, which runs once the settings
// are saved and the answer is sent. __NET_InitIPCfg uses the same state change at start-up, coming
// from state 0. The probe below is a replaceable hook that must return BP_OK before SetNic accepts
// a new static address.
NET_ARP_PROBE_PF g_pfnNetArpProbe = [](uint32_t u32TargetIp, const char *pszIfName, const uint8_t *pu8OwnMac) {
    if (!NET_UsesHostNics())
        return uint32_t{BP_OK}; /* simulated interfaces: nobody else answers */
    // The buffer is filled by the ping and then dropped: callers get the return code alone, and
    // any value but BP_OK makes SetNic refuse the address.
    uint8_t au8Out[6] = {};
    return CORE_ArpPing(u32TargetIp, 0, pszIfName, 500, pu8OwnMac, au8Out);
};

namespace {

constexpr uint32_t kEvNicIpChange = 2;
constexpr uint16_t kOptNic = 522, kOptPppoe = 523;

NET_STATE_PPPOE_S StatePppoe(const char *pszUser, size_t ulUserMax, const char *pszPwd)
{
    NET_STATE_PPPOE_S st{};
    // The precision caps how far the source is read, so a name field without a terminator is not
    // overrun. Callers pass 63, and the password below is cut at 63 characters in the same way.
    snprintf(st.szUserName, sizeof(st.szUserName), "%.*s", static_cast<int>(ulUserMax), pszUser);
    snprintf(st.szPassword, sizeof(st.szPassword), "%.63s", pszPwd);
    return st;
}

/* Copies the IPv4 or IPv6 part of a request into settings; a static
 * request also brings its address, prefix and gateway. */
void MergeAddr(const VMP_NIC_ADDR_S &stIe, uint16_t u16Family, NET_IP_CFG_S *pstIp)
{
    // Mode 0 is static. In the other modes the stored address, prefix and gateway stay in the
    // record, so a switch to DHCP does not erase the last static setting.
    if (stIe.u8AddrMode == 0) {
        pstIp->u16Prefix = static_cast<uint16_t>(stIe.u32Mask & 0xFFFF);
        pstIp->stAddr = stIe.stAddr;
        pstIp->stGateway = stIe.stGateway;
    }
    // Mode and family are taken over in both cases. The family has to be set after the address
    // copy above, which overwrites the whole stAddr with what the request carried.
    pstIp->u8AssignType = stIe.u8AddrMode;
    pstIp->stAddr.u16Family = u16Family;
}

// The reverse of MergeAddr for answers. The mode is a parameter of its own because NET_QueryNIC
// reports the stored IPv6 address as mode 0 even when the interface is set to another mode.
VMP_NIC_ADDR_S AddrIe(const NET_IP_CFG_S &stIp, uint8_t u8Mode)
{
    VMP_NIC_ADDR_S st{};
    st.u8AddrMode = u8Mode;
    st.stAddr = stIp.stAddr;
    st.u32Mask = stIp.u16Prefix;
    st.stGateway = stIp.stGateway;
    return st;
}

/* 0 when address, prefix and gateway make a usable static IPv4 setting. */
uint32_t __NET_CheckIpMaskGateway(const NET_IP_CFG_S *pstIp)
{
    if (pstIp == nullptr)
        return BP_E_NULL;
    // Prefixes 2 to 30 are accepted. With /31 or /32 no host number is left between the network
    // and the broadcast address, so the checks below could not be met.
    if (pstIp->stAddr.u16Family != BP_ADDR_FAMILY_IPV4 || pstIp->u16Prefix < 2 || pstIp->u16Prefix > 30)
        return NET_E_BAD_ADDR;
    const uint32_t u32Addr = ntohl(NET_Ip4Of(pstIp->stAddr));
    const uint32_t u32Gw = ntohl(NET_Ip4Of(pstIp->stGateway));
    const uint32_t u32Mask = ntohl(NET_MaskOf(pstIp->u16Prefix));
    if (u32Addr < 0x01000000u || u32Addr >= 0xE0000000u || (u32Addr >> 24) == 127)
        return NET_E_BAD_ADDR;
    if ((u32Addr & ~u32Mask) == 0 || (u32Addr & ~u32Mask) == ~u32Mask || (u32Gw & ~u32Mask) == ~u32Mask)
        return NET_E_BAD_ADDR;
    if ((u32Gw & u32Mask) != (u32Addr & u32Mask))
        return NET_E_BAD_ADDR;
    return BP_OK;
}

/* 112 when another user interface of the mode has this address in use. */
uint32_t __NET_CheckSameIPAddr(const VMP_RES_CODE_S &stRes, uint8_t u8WorkMode, uint32_t u32Addr)
{
    // The address to compare comes in as NET_Ip4Of gives it, without ntohl, and is compared in
    // that form. A failure to read another interface also ends the check with an error, so the
    // caller refuses the change instead of guessing.
    uint8_t u8Count = 0;
    uint32_t u32Ret = __NET_GetNicNum(u8WorkMode, &u8Count);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get nic num.");
        return u32Ret;
    }
    // Interfaces count from 1 here. The interface being changed is skipped, otherwise saving its
    // unchanged address would be reported as a conflict with itself.
    for (uint8_t i = 1; i <= u8Count; i++) {
        if (i == stRes.u8ChlID)
            continue;
        VMP_RES_CODE_S stOther{};
        CORE_GetNetCardRes(i, u8WorkMode, &stOther);
        NET_IP_CFG_S stIp{};
        // Asks for the address through the dynamic lookup and not from the stored record, so that
        // addresses handed out by DHCP can be compared as well.
        if ((u32Ret = __NET_DynamicGetIPAddr(&stOther, &stIp)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dynamic ip info");
            return u32Ret;
        }
        if (NET_Ip4Of(stIp.stAddr) == u32Addr) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The same IP addr.");
            return BP_E_GENERAL;
        }
    }
    return BP_OK;
}

/* Settings for a work mode that is not active: clear what applies live. */
uint32_t ClearInactive(const VMP_RES_CODE_S &stRes, uint8_t u8Mode)
{
    // The steps run in order and the first failure ends them: 802.1X, then the ARP settings of
    // this interface, then the static routes. SetNic saves the new settings after all three
    // succeed.
    uint32_t u32Ret = __NET_Disabled_8021x(&stRes);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to disabled 802.1X, workMode %u.", u8Mode);
        return u32Ret;
    }
    if ((u32Ret = NET_ARP_Disabled_ARP(&stRes)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to disabled arp, workMode %u.", u8Mode);
        return u32Ret;
    }
    if ((u32Ret = NET_StaticRouteInitDefaultInfo()) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to initialize static route.");
    return u32Ret;
}

// Accepts a plain NIC or one of the two bond types. Both indexes must be at least 1 because later
// code subtracts 1 to get a zero-based index, and 0 cast to uint8_t after that would become 255.
bool IsUserNic(const VMP_RES_CODE_S &stRes)
{
    if (stRes.u8ResType != NET_RES_NIC && stRes.u8ResType != NET_RES_BOND_FT && stRes.u8ResType != NET_RES_BOND_LB)
        return false;
    return stRes.u8ChlID >= 1 && stRes.u8MappingChlIndex >= 1;
}

// Runs the commands a handler has queued. The answer is out by now, so a failure can change the
// handler's return value but not what the client was told. An empty list leaves *pu32Ret as it
// was.
void RunAfterAnswer(const NET_CMD_LIST_S &stCmds, uint32_t *pu32Ret)
{
    if (!stCmds.Empty() && NET_RunCmds(stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to process pppoe %d.", 100);
        *pu32Ret = BP_E_GENERAL;
    }
}

} // namespace

// The name field holds up to 20 characters and need not be terminated; the zeroed 21-byte copy
// supplies the terminator. pstLog is read without a check and must not be null.
void NET_OptLog(const VMP_USER_LOG_INFO_S *pstLog, uint16_t u16Minor)
{
    char szUser[21] = {};
    memcpy(szUser, pstLog->szUserName, 20);
    (void)CORE_WriteOptLog(3, u16Minor, nullptr, szUser, &pstLog->stUserAddr);
}

// The flags choose which links to look at, in the order PPPoE, VPN, 4G, and the first enabled one
// decides the error code. SetPppoe passes false for PPPoE, since that is the link it is about to
// enable.
uint32_t NET_CheckLinkConflict(bool bPppoe, bool bVpn, bool b4g)
{
    CFG_PPPOE_S stPppoe{};
    CFG_VPN_S stVpn{};
    CFG_4G_S st4g{};
    // A failed read is logged and does not end the check: the code goes on to test the record,
    // which was zeroed before the call.
    if (bPppoe && NET_ReadPppoe(&stPppoe) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get pppoe config failed.");
    if (bPppoe && stPppoe.bEnable == 1) {
        NET_LOG(BP_LOG_ERROR, NET_E_PPPOE_ON, "PPPoE client is existed.");
        return NET_E_PPPOE_ON;
    }
    if (bVpn && Cfg_GetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vpn info.");
    if (bVpn && stVpn.bEnable == 1) {
        NET_LOG(BP_LOG_ERROR, NET_E_VPN_ON, "vpn client is existed.");
        return NET_E_VPN_ON;
    }
    if (b4g && Cfg_GetLen(CFG_4G_CMD, &st4g, sizeof(st4g)) != BP_OK)
        NET_LOG(BP_LOG_WARN, BP_E_GENERAL, "Failed to get 4G card[%u] info from Cfg", 0u);
    if (b4g && st4g.bEnable == 1) {
        NET_LOG(BP_LOG_ERROR, NET_E_4G_ON, "4G client %u is existed.", 0u);
        return NET_E_4G_ON;
    }
    return BP_OK;
}

// Turns 802.1X off in the stored record of one interface. Nothing is written when there is no
// record or it is not enabled, and both cases count as success, so repeated calls do no harm.
uint32_t __NET_Disabled_8021x(const VMP_RES_CODE_S *pstRes)
{
    CFG_8021X_S st{};
    // The resource code goes in before the read, because the struct passed to Cfg_GetLen already
    // has to say which interface is meant.
    st.stResCode = *pstRes;
    uint32_t u32Ret = Cfg_GetLen(CFG_8021X_CMD, &st, sizeof(st));
    if (u32Ret == CFG_E_NOREC)
        return BP_OK;
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get 802.1X info from Cfg.");
        return u32Ret;
    }
    if (st.u32Enable != 1)
        return BP_OK;
    st.u32Enable = 0;
    if ((u32Ret = Cfg_SetLen(CFG_8021X_CMD, &st, sizeof(st))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Set 802.1X info to Cfg.");
    return u32Ret;
}

// Derives the number of the interface's own routing table from its index and alias: index 1 with
// alias 2 gives 1 * 10 + 2 + 10 = 22, index 0 without alias gives 10. Ten numbers per index keep
// aliases 0 to 9 apart from the next interface. On failure *pu32Table is not touched.
uint32_t NET_TableOfLabel(const char *pszLabel, uint32_t *pu32Table)
{
    uint8_t u8Idx = 0, u8Alias = 0;
    uint32_t u32Ret = __NET_GetNicIndex(pszLabel, &u8Idx, &u8Alias);
    if (u32Ret == BP_OK)
        *pu32Table = u8Idx * 10u + u8Alias + 10u;
    else
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg of nic index, nic name %s", pszLabel);
    return u32Ret;
}

// Queues the replacement of the default route in the interface's own table. The delete goes in
// before the add, since "ip route add" refuses a route that already exists. The commands take
// effect when the caller's list is run.
uint32_t __NET_UpdateTableDefaultRoute(const BP_ADDR_S &stGateway, const char *pszName, NET_CMD_LIST_S *pstCmds)
{
    uint32_t u32Table = 0;
    uint32_t u32Ret = NET_TableOfLabel(pszName, &u32Table);
    if (u32Ret != BP_OK)
        return u32Ret;
    const std::string strTable = std::to_string(u32Table);
    // Each argument is a separate list element, so interface names and addresses are not split or
    // joined by spaces here.
    u32Ret = pstCmds->Run({"ip", "route", "del", "to", "0.0.0.0/0", "dev", pszName, "table", strTable});
    if (u32Ret == BP_OK)
        u32Ret = pstCmds->Run(
            {"ip", "route", "add", "to", "0.0.0.0/0", "via", NET_Ip4Text(stGateway), "dev", pszName, "table", strTable});
    return u32Ret == BP_OK ? BP_OK : BP_E_GENERAL;
}

/* ---- 647 ---- */

uint32_t NET_ProcQueryOpticalList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QRY_OPTICAL_LIST_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to create respone message errno=%u.", u32Ret);
        return u32Ret;
    }
    // Unlike the helpers other handlers use, a decode failure here still reaches the send at the
    // end, which answers with the error code.
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to decode message errno=%u.", u32Ret);
    } else {
        const uint32_t u32Num = static_cast<uint32_t>(SYS_BoardGetInt("fe_ports", 0));
        // The count is set before encoding and the elements are filled after it, because encoding
        // has to know how large the answer is. A board without "fe_ports" gives 0 and an empty
        // list.
        pst->stOpticalPorts.SetCount(u32Num);
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode message errno=%u.", u32Ret);
        } else {
            VMP_RES_CODE_S stRes{};
            // One resource code is fetched and copied into every port entry, while the port index
            // counts from 1: with three ports the client sees 1, 2 and 3.
            CORE_GetNetCardRes(0, NET_WORK_MODE_SINGLE, &stRes);
            for (uint32_t i = 0; i < u32Num; i++) {
                VMP_OPTICAL_PORT_S *pstPort = pst->stOpticalPorts.At(i);
                pstPort->u32PortIndex = i + 1;
                memcpy(pstPort->au8Reserved, &stRes, sizeof(stRes));
            }
        }
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

/* ---- 1212 ---- */

uint32_t NET_QueryNetCapacity(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_QUERY_NET_CAPACITY_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_OpenQuery(pstObj, &pst, "Fail to decode message.", "Fail to create response message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    // Three mode bits are used: 1 for single, 2 for load balance, 4 for fault tolerant. A board
    // value of 5 lists the single NICs first and the fault-tolerant bonds after them; without a
    // value it is 1, single mode alone.
    const uint32_t u32Modes = static_cast<uint32_t>(SYS_BoardGetInt("work_modes", 1)) & 0x7;
    std::vector<VMP_RES_CODE_S> vecNics;
    const struct {
        uint32_t u32Bit;
        uint8_t u8Mode;
    } astModes[] = {{1, NET_WORK_MODE_SINGLE}, {2, NET_WORK_MODE_LOAD_BALANCE}, {4, NET_WORK_MODE_FAULT_TOLERANT}};
    for (const auto &stMode : astModes) {
        uint8_t u8Count = 0;
        // A mode whose interface count cannot be read is skipped without an error, so the other
        // modes are still reported.
        if ((u32Modes & stMode.u32Bit) == 0 || __NET_GetNicNum(stMode.u8Mode, &u8Count) != BP_OK)
            continue;
        for (uint8_t i = 1; i <= u8Count; i++) {
            VMP_RES_CODE_S stRes{};
            CORE_GetNetCardRes(i, stMode.u8Mode, &stRes);
            vecNics.push_back(stRes);
        }
    }
    // The interfaces were collected in a vector first because the total must be known before the
    // answer is encoded.
    pst->stNics.SetCount(static_cast<uint32_t>(vecNics.size()));
    if ((u32Ret = VMP_Encode_Rsp(pst)) == BP_OK) {
        // The first byte repeats the mode bits, the second carries the number of PoE ports, and
        // the last two stay 0.
        uint8_t au8Mode[4] = {static_cast<uint8_t>(u32Modes), static_cast<uint8_t>(DEV_GET_POE_NUM()), 0, 0};
        memcpy(pst->stNetMode.Body(), au8Mode, 4);
        for (uint32_t i = 0; i < vecNics.size(); i++)
            *pst->stNics.At(i) = vecNics[i];
    } else {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message.");
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

/* ---- 1213 ---- */

uint32_t NET_QueryNIC(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_QUERY_NIC_INFO_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_OpenQuery(pstObj, &pst, "Fail to decode message.", "Fail to create response message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    // Copied out while the object still holds the request; the same object is encoded as the
    // answer further down.
    const VMP_RES_CODE_S stRes = *pst->stResCode.Body();
    const bool bInner = DEV_GET_SWITCH_NUM() != 0;
    // The optional parts of the answer have to be flagged before VMP_Encode_Rsp, and their bodies
    // are filled after it. The switch address is announced on devices with an inner switch and
    // must be filled under the same condition.
    pst->stIpv4.u32Present = pst->stIpv6.u32Present = pst->stLinkInfo.u32Present = 1;
    pst->stSingleNic.u32Present = pst->stIpv6Active.u32Present = pst->stExtName.u32Present = 1;
    pst->stSwitchAddr.u32Present = bInner ? 1 : 0;
    NET_NIC_CFG_S stCfg{};
    NET_NIC_EX_S stEx{};
    // The chain stops at the first failure and leaves its code in u32Ret, so the single exit below
    // serves them all. For an IPv4 mode other than static, the last step replaces the stored
    // address with the one in use.
    if (!IsUserNic(stRes))
        u32Ret = BP_E_PARAM;
    else if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message.");
    else if ((u32Ret = __NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get data from config.");
    else if (stCfg.stIpv4.u8AssignType != 0 && (u32Ret = __NET_DynamicGetIPAddr(&stRes, &stCfg.stIpv4)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get dhcp ip addr, err:%u.", u32Ret);
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    *pst->stIpv6Active.Body() = AddrIe(stCfg.stIpv6, 0);
    // The stored IPv6 setting has gone into the answer as stIpv6Active above. This copy becomes
    // the second IPv6 field and is replaced by live values when the mode is 1 or 2 on a plain NIC;
    // a bond reports what is stored.
    NET_IP_CFG_S stIpv6 = stCfg.stIpv6;
    if (stRes.u8ResType == NET_RES_NIC && stIpv6.u8AssignType == 1) {
        /* DHCPv6: the lease file of the interface, gateway left empty. */
        stIpv6 = NET_IP_CFG_S{.u8AssignType = 1, .u8Reserved = 0, .u16Prefix = 0, .stAddr = {}, .stGateway = {}};
        stIpv6.stAddr.u16Family = stIpv6.stGateway.u16Family = BP_ADDR_FAMILY_IPV6;
        char szName[32] = {};
        std::string strText;
        if (__NET_PackEthName(&stRes, szName) != BP_OK ||
            SYS_ReadFile(SYS_Path((std::string("/etc/dhcpv6.") + szName).c_str()), &strText) != BP_OK) {
            // A missing lease file is not an error for the client: the answer goes out with an
            // empty IPv6 address and prefix 0.
            NET_LOG(BP_LOG_WARN, BP_E_FILE, "fopen NET_DHCP_FILE failed.");
        } else {
            std::istringstream is(strText);
            std::string strLine;
            while (std::getline(is, strLine)) {
                // sscanf with a plain %s has no limit of its own. A buffer as long as the line
                // plus a terminator can hold any word found in it.
                std::vector<char> vecAddr(strLine.size() + 1, '\0');
                // The value read is capped at 128, the longest IPv6 prefix: a line "prefixLen=200"
                // is reported as 128. Lines that match neither key are passed over.
                unsigned short u16Prefix = 0;
                if (sscanf(strLine.c_str(), "ipv6addr=%s", vecAddr.data()) == 1)
                    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV6, vecAddr.data(), &stIpv6.stAddr);
                else if (sscanf(strLine.c_str(), "prefixLen=%hu", &u16Prefix) == 1)
                    stIpv6.u16Prefix = std::min<uint16_t>(128, u16Prefix);
            }
        }
    } else if (stRes.u8ResType == NET_RES_NIC && stIpv6.u8AssignType == 2) {
        // In mode 2 the driver is asked for address, prefix and gateway. It counts interfaces from
        // 0, so channel 1 is index 0; IsUserNic has made sure the channel is not 0.
        DRV_ETH_IP_S stDrv{};
        stDrv.u8NicIdx = static_cast<uint8_t>(stRes.u8ChlID - 1);
        stDrv.u8Ipv6 = 1;
        stIpv6 = NET_IP_CFG_S{.u8AssignType = 2, .u8Reserved = 0, .u16Prefix = 0, .stAddr = {}, .stGateway = {}};
        stIpv6.stAddr.u16Family = stIpv6.stGateway.u16Family = BP_ADDR_FAMILY_IPV6;
        // When the driver call fails, the empty record set up above is answered and the request
        // still succeeds.
        if (DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stDrv, sizeof(stDrv)) == BP_OK) {
            stIpv6.u16Prefix = stDrv.u16Prefix;
            memcpy(stIpv6.stAddr.au8Addr, stDrv.au8Addr, 16);
            memcpy(stIpv6.stGateway.au8Addr, stDrv.au8Gateway, 16);
        } else {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get dev ip[%u] fail.", stDrv.u8NicIdx);
        }
    } else if (stRes.u8ResType == NET_RES_NIC) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ipv6 type[%u]", stIpv6.u8AssignType);
    }
    CORE_GetNetCardRes(stEx.u8AssocNic, NET_WORK_MODE_SINGLE, pst->stSingleNic.Body());
    if (bInner) {
        // On a device with an inner switch the address is filled in if it can be read; otherwise
        // the field is left as the encoding made it.
        NET_IP_CFG_S stInner{};
        if (__NET_GetInnerIPAddr(&stInner) == BP_OK)
            *pst->stSwitchAddr.Body() = AddrIe(stInner, 0);
        (void)NET_COMM_GetNicNameByIndex(DEV_GET_NIC_NUM() - 1, 32, pst->stNicName.Body()->szName);
    }
    *pst->stIpv4.Body() = AddrIe(stCfg.stIpv4, stCfg.stIpv4.u8AssignType);
    *pst->stIpv6.Body() = AddrIe(stIpv6, stIpv6.u8AssignType);
    // The two link fields are fed crosswise by name: u8LinkSet carries the link mode and
    // u32LinkSet the MTU. SetNic reads them back the same way.
    VMP_NIC_LINK_INFO_S stLink{};
    stLink.u8LinkSet = stCfg.stInfo.u8LinkMode;
    __NET_Drv_GetMAC(&stRes, stLink.au8Mac);
    stLink.u32LinkSet = stCfg.stInfo.u16Mtu;
    *pst->stLinkInfo.Body() = stLink;
    *pst->stNic.Body() = stRes;
    // A failed name lookup is logged and the zeroed buffer is sent, so the field always carries
    // defined bytes.
    char szName[32] = {};
    if (NET_GetNicNameEx(static_cast<uint8_t>(stRes.u8ChlID - 1), stRes.u8DevType == 17 ? 0 : 2, szName) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get Nic Name");
    memcpy(pst->stExtName.Body()->szName, szName, sizeof(szName));
    Net_COMM_SendRsp(pst, BP_OK);
    return BP_OK;
}

/* ---- 1214 ---- */

namespace {

/* The work of 1214 once the request is decoded and allowed: the commands
 * it leaves for after the answer go to *pstCmds. */
uint32_t SetNic(const VMP_SET_NIC_INFO_MSG_S *pst, NET_CMD_LIST_S *pstCmds, bool *pbChanged, BP_ADDR_S *pstNewGw)
{
    const VMP_RES_CODE_S stRes = *pst->stResCode.Body();
    // Refused before anything is read or queued. The index arithmetic further down relies on this
    // check.
    if (!IsUserNic(stRes))
        return BP_E_PARAM;
    NET_NIC_CFG_S stOld{}, stNew{};
    NET_NIC_EX_S stOldEx{}, stNewEx{};
    CFG_DNS_S stDns{};
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = __NET_Cfg_ReadNIC(&stRes, &stOld, &stOldEx);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get %u's nic, Error no is %u.", stRes.u8ChlID, u32Ret);
        return u32Ret;
    }
    if ((u32Ret = Cfg_GetLen(CFG_DNS_CMD, &stDns, sizeof(stDns))) != BP_OK ||
        (u32Ret = NET_ReadNetworkEx(&stNet)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get data from config.");
        return u32Ret;
    }
    // Start from the stored settings, then lay over them the parts the request contains. A part
    // that is absent has a null body and keeps its stored value.
    stNew = stOld;
    stNewEx = stOldEx;
    if (pst->stIpv4.Body() != nullptr)
        MergeAddr(*pst->stIpv4.Body(), BP_ADDR_FAMILY_IPV4, &stNew.stIpv4);
    if (pst->stIpv6.Body() != nullptr)
        MergeAddr(*pst->stIpv6.Body(), BP_ADDR_FAMILY_IPV6, &stNew.stIpv6);
    if (pst->stLinkInfo.Body() != nullptr) {
        // The MTU arrives in the low 16 bits of u32LinkSet; higher bits are dropped.
        stNew.stInfo.u16Mtu = static_cast<uint16_t>(pst->stLinkInfo.Body()->u32LinkSet & 0xFFFF);
        stNew.stInfo.u8LinkMode = pst->stLinkInfo.Body()->u8LinkSet;
    }
    if (pst->stSwitchAddr.Body() != nullptr) {
        stNewEx.stInnerAddr = pst->stSwitchAddr.Body()->stGateway;
        stNewEx.u16InnerPrefix = static_cast<uint16_t>(pst->stSwitchAddr.Body()->u32Mask & 0xFFFF);
    }
    if (pst->stSingleNic.Body() != nullptr)
        stNewEx.u8AssocNic = pst->stSingleNic.Body()->u8ChlID;
    /* Only a static address is checked: DHCP keeps whatever was stored. */
    if (stNew.stIpv4.u8AssignType == 0 && (u32Ret = __NET_CheckIpMaskGateway(&stNew.stIpv4)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to verify IP mask or gateway.");
        return u32Ret;
    }
    // Starts as the active mode and is then set from the resource type. If it ends up different,
    // the request configures an interface of another work mode, for example a bond while the
    // device runs single NICs. Then the settings are saved without touching addresses or routes.
    uint8_t u8IfMode = stNet.u8WorkMode;
    __NET_GetNetWorkMode(stRes.u8ResType, &u8IfMode);
    if (u8IfMode != stNet.u8WorkMode) {
        if ((u32Ret = ClearInactive(stRes, u8IfMode)) != BP_OK)
            return u32Ret;
    } else {
        char szName[32] = {};
        CFG_PPPOE_S stPppoe{};
        if ((u32Ret = __NET_PackEthName(&stRes, szName)) != BP_OK)
            return u32Ret;
        if ((u32Ret = NET_ReadPppoe(&stPppoe)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Get pppoe failed.");
            return u32Ret;
        }
        // Both states are worked out with the same default interface, PPPoE switch and bUsed flag,
        // so a difference can come from the IPv4 mode alone.
        const uint32_t u32OldState = __NET_GetNicAddrState(stOld.stIpv4.u8AssignType, stRes.u8ChlID,
                                                           stNet.u8DefaultNic, stPppoe.bEnable, stOldEx.bUsed);
        const uint32_t u32NewState = __NET_GetNicAddrState(stNew.stIpv4.u8AssignType, stRes.u8ChlID,
                                                           stNet.u8DefaultNic, stPppoe.bEnable, stNewEx.bUsed);
        const int32_t s32Metric = __NET_GetRouteMetric(stRes.u8ChlID, stNet.u8DefaultNic, stPppoe.bEnable);
        if (u32NewState == NET_NIC_STATE_STATIC) {
            // The two conflict checks come before any live change in this branch, so a refused
            // address leaves both the system and the stored settings as they were.
            const uint32_t u32Addr = NET_Ip4Of(stNew.stIpv4.stAddr);
            if ((u32Ret = __NET_CheckSameIPAddr(stRes, stNet.u8WorkMode, u32Addr)) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to check same IP addr.");
                return u32Ret;
            }
            // The network is probed when the address is new or the interface was not static
            // before. An unchanged static address is already in use by this interface and needs no
            // probe.
            if (u32Addr != NET_Ip4Of(stOld.stIpv4.stAddr) || u32OldState != NET_NIC_STATE_STATIC) {
                uint8_t au8Mac[6] = {};
                // The interface's own MAC is handed to the probe together with the address and the
                // interface name.
                __NET_Drv_GetMAC(&stRes, au8Mac);
                if ((u32Ret = g_pfnNetArpProbe(u32Addr, szName, au8Mac)) != BP_OK) {
                    NET_LOG(BP_LOG_ERROR, u32Ret, "Mac conflict, u32Ret %u.", u32Ret);
                    return u32Ret;
                }
            }
        }
        const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stNew.stIpv4);
        const bool bGwChanged = memcmp(&stOld.stIpv4.stGateway, &stNew.stIpv4.stGateway, sizeof(BP_ADDR_S)) != 0;
        // With the state unchanged, work is needed just for a static interface whose address,
        // prefix or gateway differs. From DHCP to DHCP nothing is queued and *pbChanged stays
        // false.
        if (u32OldState == u32NewState) {
            if (u32NewState == NET_NIC_STATE_STATIC &&
                (bGwChanged || memcmp(&stOld.stIpv4.stAddr, &stNew.stIpv4.stAddr, sizeof(BP_ADDR_S)) != 0 ||
                 stOld.stIpv4.u16Prefix != stNew.stIpv4.u16Prefix)) {
                (void)NET_NIC_ChangeTransfer(1, 1, &stArg, szName, s32Metric, stNet.u8WorkMode, pstCmds);
                (void)NET_ARP_DelGatewayArp(&stRes, &stOld.stIpv4.stGateway);
                // The default route in the interface's own table is rebuilt here when the gateway
                // differs; a new address behind the same gateway does not pass through this step.
                if (bGwChanged)
                    (void)__NET_UpdateTableDefaultRoute(stNew.stIpv4.stGateway, szName, pstCmds);
                *pbChanged = true;
            }
        } else {
            // The ARP entry of the old gateway belongs to the static setting being left. The entry
            // for the new gateway is added by NET_SetNIC after the commands have run, which is
            // what *pbChanged asks for.
            if (u32OldState == NET_NIC_STATE_STATIC)
                (void)NET_ARP_DelGatewayArp(&stRes, &stOld.stIpv4.stGateway);
            // A move into the PPPoE state queues no transfer here, because this request carries no
            // account. A move to static also needs the default route of the interface's own table.
            if (u32NewState != NET_NIC_STATE_PPPOE) {
                (void)NET_NIC_ChangeTransfer(u32OldState, u32NewState, &stArg, szName, s32Metric, stNet.u8WorkMode,
                                             pstCmds);
                if (u32NewState == NET_NIC_STATE_STATIC)
                    (void)__NET_UpdateTableDefaultRoute(stNew.stIpv4.stGateway, szName, pstCmds);
            }
            // The resolver settings follow the default interface; a change on another interface
            // leaves them alone.
            if (stRes.u8ChlID == stNet.u8DefaultNic)
                (void)__NET_SetDNS(szName, u32NewState, &stDns);
            *pbChanged = true;
        }
        // Link mode and MTU are applied directly and not through the command list, so this takes
        // effect before the answer is sent.
        if (memcmp(&stOld.stInfo, &stNew.stInfo, sizeof(NET_NIC_INFO_S)) != 0)
            (void)__NET_Drv_SetMTU(&stRes, &stNew.stInfo);
        if (memcmp(&stOld.stIpv4.stAddr, &stNew.stIpv4.stAddr, sizeof(BP_ADDR_S)) != 0)
            __NET_IPAddrChangeEvent(kEvNicIpChange, stOld.stIpv4.stAddr, stNew.stIpv4.stAddr);
        // IPv6 is changed in single mode, not on bonds. The last argument is a zero-based index:
        // mapping index 1 becomes 0.
        if (stNet.u8WorkMode == NET_WORK_MODE_SINGLE)
            (void)NET_NIC_ChangeIPv6(&stOld.stIpv6, &stNew.stIpv6, szName, s32Metric,
                                     static_cast<uint8_t>(stRes.u8MappingChlIndex - 1));
    }
    // If saving fails, the error makes NET_SetNIC return before it runs the queued commands, so
    // the new address is not put on the interface without being stored.
    if ((u32Ret = __NET_Cfg_WriteNIC(&stRes, &stNew, &stNewEx)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to save cfg, err no:%u.", u32Ret);
        return u32Ret;
    }
    // A one-time step: the flag in the stored network record keeps later requests from repeating
    // it. Failures here are logged and do not fail the request, whose settings are already saved.
    if (stNet.bSecondIpRemoved == 0) {
        stNet.bSecondIpRemoved = 1;
        if (Cfg_SetLen(CFG_NETWORK_EX_CMD, &stNet, sizeof(stNet)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to save extend network cfg.");
        if (__NET_DelSecondlyIpForEth0() != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to del secondly ip(192.168.0.30) for eth0.");
    }
    *pstNewGw = stNew.stIpv4.stGateway;
    return BP_OK;
}

} // namespace

// Checks the request, lets SetNic do the work and answers; then it runs the queued commands and
// renews the gateway's ARP entry. The answer comes first because a changed address can cut the
// connection it travels on.
uint32_t NET_SetNIC(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SET_NIC_INFO_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "Fail to decode message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstLog = pst->stUserLog.Body();
    // The check sits before the operation log and before SetNic, so a user without the right
    // changes nothing and leaves no entry from this handler.
    if ((u32Ret = NET_CheckCfgRight(pstLog)) != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Written before the work starts, so an attempt that fails later is logged too. Net_SetPppoE
    // differs and logs after success.
    NET_OptLog(pstLog, kOptNic);
    NET_CMD_LIST_S stCmds;
    bool bChanged = false;
    BP_ADDR_S stNewGw{};
    u32Ret = SetNic(pst, &stCmds, &bChanged, &stNewGw);
    /* The interface is saved by now: its commands run whatever the inner NIC gives. */
    const uint32_t u32Code = u32Ret == BP_OK && DEV_GET_SWITCH_NUM() != 0 && pst->stSwitchAddr.Body() != nullptr
                                 ? __NET_SetNICInner(pst->stSwitchAddr.Body()->stAddr)
                                 : u32Ret;
    // The client gets the result of the inner NIC as well, while u32Ret keeps the result of SetNic
    // and alone decides whether the commands run.
    Net_COMM_SendRsp(pst, u32Code);
    if (u32Ret != BP_OK)
        return u32Ret;
    RunAfterAnswer(stCmds, &u32Ret);
    // Done after the commands, when the interface has its new address. bChanged is set for a
    // changed static setting and for a change of state.
    if (bChanged) {
        NET_LOG(BP_LOG_NOTICE, 0, "IP change Need modify arp.");
        if (NET_ARP_GateWayChange_Add_Arp(pst->stResCode.Body(), &stNewGw) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify ARP when change ip.");
    }
    return u32Ret;
}

/* ---- 1215 ---- */

uint32_t NET_QueryNetworkEx(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_QUERY_DEV_NETWORK_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "Fail to decode message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK)
        return u32Ret;
    // Two sets of DNS servers are answered: stDns as stored, and stActive as __NET_File_GetDNS
    // reads them. A failed read of the active ones is ignored, and the request still succeeds.
    CFG_DNS_S stDns{}, stActive{};
    NET_NETWORK_EX_S stNet{};
    if ((u32Ret = Cfg_GetLen(CFG_DNS_CMD, &stDns, sizeof(stDns))) != BP_OK ||
        (u32Ret = NET_ReadNetworkEx(&stNet)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get data from config.");
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Flagged before encoding; the three bodies are copied in afterwards.
    pst->stDns.u32Present = pst->stNetMode.u32Present = pst->stDnsActive.u32Present = 1;
    if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    (void)__NET_File_GetDNS(&stActive);
    memcpy(pst->stDnsActive.Body(), &stActive, sizeof(stActive));
    memcpy(pst->stDns.Body(), &stDns, sizeof(stDns));
    const uint8_t au8Mode[4] = {stNet.u8WorkMode, 0, 0, 0};
    memcpy(pst->stNetMode.Body(), au8Mode, 4);
    CORE_GetNetCardRes(stNet.u8DefaultNic, stNet.u8WorkMode, pst->stResCode.Body());
    Net_COMM_SendRsp(pst, BP_OK);
    return BP_OK;
}

/* ---- 1216 ---- */

namespace {

/* One interface's part of a default-interface change. */
void DefaultMove(uint8_t u8Nic, const NET_NETWORK_EX_S &stOld, const NET_NETWORK_EX_S &stNew,
                 const CFG_PPPOE_S &stPppoe, bool bIsNewDefault, NET_CMD_LIST_S *pstCmds)
{
    // Called for the interface losing the default role and for the one gaining it. If its settings
    // or name cannot be read it returns without queueing anything, and the caller goes on.
    VMP_RES_CODE_S stRes{};
    CORE_GetNetCardRes(u8Nic, stNew.u8WorkMode, &stRes);
    NET_NIC_CFG_S stCfg{};
    NET_NIC_EX_S stEx{};
    char szName[32] = {};
    if (__NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx) != BP_OK || __NET_PackEthName(&stRes, szName) != BP_OK)
        return;
    // The stored settings are the same on both sides; the default interface is what differs.
    // Moving the default from 1 to 2 with PPPoE enabled can thus take interface 1 out of the PPPoE
    // state and put interface 2 into it.
    const uint32_t u32Old = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, u8Nic, stOld.u8DefaultNic,
                                                  stPppoe.bEnable, stEx.bUsed);
    const uint32_t u32New = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, u8Nic, stNew.u8DefaultNic,
                                                  stPppoe.bEnable, stEx.bUsed);
    const int32_t s32OldMetric = __NET_GetRouteMetric(u8Nic, stOld.u8DefaultNic, stPppoe.bEnable);
    const int32_t s32NewMetric = __NET_GetRouteMetric(u8Nic, stNew.u8DefaultNic, stPppoe.bEnable);
    // A new metric alone is also a reason to queue commands, because routes carry the metric. An
    // interface that is in the PPPoE state afterwards is left out of that rule.
    if (u32Old != u32New || (u32New != NET_NIC_STATE_PPPOE && s32OldMetric != s32NewMetric)) {
        const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stCfg.stIpv4);
        // NET_NIC_ChangeTransfer takes an untyped pointer, so the argument must match the target
        // state: the account for PPPoE, the address for the others. A wrong pairing would compile
        // and be misread.
        const NET_STATE_PPPOE_S stPpp = StatePppoe(stPppoe.szUserName, 63, stPppoe.szPassword);
        const void *pArg = bIsNewDefault && u32New == NET_NIC_STATE_PPPOE ? static_cast<const void *>(&stPpp)
                                                                          : static_cast<const void *>(&stArg);
        (void)NET_NIC_ChangeTransfer(u32Old, u32New, pArg, szName, s32NewMetric, stNew.u8WorkMode, pstCmds);
    }
    // Old and new IPv6 settings are the same record here; the call is made for the new metric.
    // Interface 1 is passed as index 0.
    if (stNew.u8WorkMode == NET_WORK_MODE_SINGLE && s32OldMetric != s32NewMetric)
        (void)NET_NIC_ChangeIPv6(&stCfg.stIpv6, &stCfg.stIpv6, szName, s32NewMetric, static_cast<uint8_t>(u8Nic - 1));
}

} // namespace

// Saves DNS servers, work mode and default interface, and moves the default role live when the
// work mode stays the same. The stored settings start as the base, so a request that brings just
// DNS servers keeps the mode and the default interface.
uint32_t NET_SetNetworkEx(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_SET_DEV_NETWORK_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pst->stUserLog.Body();
    if ((u32Ret = NET_CheckCfgRight(pstLog)) != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    NET_OptLog(pstLog, kOptNic);
    CFG_DNS_S stOldDns{}, stNewDns{};
    NET_NETWORK_EX_S stOld{}, stNew{};
    CFG_PPPOE_S stPppoe{};
    // Two lists keep the sides apart: the first releases the old default interface, the second
    // sets up the new one, and they run in that order.
    NET_CMD_LIST_S stCmds1, stCmds2;
    if ((u32Ret = Cfg_GetLen(CFG_DNS_CMD, &stOldDns, sizeof(stOldDns))) != BP_OK ||
        (u32Ret = NET_ReadNetworkEx(&stOld)) != BP_OK || (u32Ret = NET_ReadPppoe(&stPppoe)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get network info, Error no is %u.", u32Ret);
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    stNewDns = stOldDns;
    stNew = stOld;
    if (pst->stDns.Body() != nullptr)
        memcpy(&stNewDns, pst->stDns.Body(), sizeof(stNewDns));
    // Work mode and default interface are taken together. The resource code in the request is
    // ignored when the mode part is absent.
    if (pst->stNetMode.Body() != nullptr) {
        stNew.u8WorkMode = static_cast<uint8_t>(pst->stNetMode.Body()->u32NetMode & 0xFF);
        stNew.u8DefaultNic = pst->stResCode.Body()->u8ChlID;
    }
    stNew.bSecondIpRemoved = 1;
    uint8_t u8Count = 0;
    // The default interface is checked against the count of the requested mode, not the active
    // one. With two NICs and one bond, interface 2 is valid in single mode and refused in a bond
    // mode.
    if (__NET_GetNicNum(stNew.u8WorkMode, &u8Count) != BP_OK || stNew.u8DefaultNic == 0 ||
        stNew.u8DefaultNic > u8Count) {
        Net_COMM_SendRsp(pst, BP_E_PARAM);
        return BP_E_PARAM;
    }
    // A different work mode is saved and not applied here: the bonding driver for a mode is loaded
    // by __NET_InitIPCfg. With the mode unchanged, the default role can move at once.
    if (stNew.u8WorkMode == stOld.u8WorkMode) {
        // Skipped when the default stays. The second call is made anyway, but then both of its
        // sides are worked out from the same inputs, so no difference shows and nothing is queued.
        if (stNew.u8DefaultNic != stOld.u8DefaultNic)
            DefaultMove(stOld.u8DefaultNic, stOld, stNew, stPppoe, false, &stCmds1);
        DefaultMove(stNew.u8DefaultNic, stOld, stNew, stPppoe, true, &stCmds2);
        VMP_RES_CODE_S stRes{};
        CORE_GetNetCardRes(stNew.u8DefaultNic, stNew.u8WorkMode, &stRes);
        NET_NIC_CFG_S stCfg{};
        NET_NIC_EX_S stEx{};
        char szName[32] = {};
        if (__NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx) == BP_OK && __NET_PackEthName(&stRes, szName) == BP_OK) {
            const uint32_t u32State = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, stRes.u8ChlID,
                                                            stNew.u8DefaultNic, stPppoe.bEnable, stEx.bUsed);
            // The resolver is rewritten when the default interface moves, or when the servers
            // changed and the interface is static. In the other states changed servers are just
            // saved.
            if (stNew.u8DefaultNic != stOld.u8DefaultNic ||
                (u32State == NET_NIC_STATE_STATIC && memcmp(&stOldDns, &stNewDns, sizeof(stNewDns)) != 0))
                (void)__NET_SetDNS(szName, u32State, &stNewDns);
        }
    }
    if ((u32Ret = Cfg_SetLen(CFG_DNS_CMD, &stNewDns, sizeof(stNewDns))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get dns failed");
    else if ((u32Ret = Cfg_SetLen(CFG_NETWORK_EX_CMD, &stNew, sizeof(stNew))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get extend network failed.");
    // Tests the old record, because the new one already has the flag set. Waiting for the save
    // means the removal is not done while the stored flag still says it is pending.
    if (u32Ret == BP_OK && stOld.bSecondIpRemoved == 0 && __NET_DelSecondlyIpForEth0() != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to del secondly ip(192.168.0.30) for eth0.");
    Net_COMM_SendRsp(pst, u32Ret);
    if (u32Ret != BP_OK)
        return u32Ret;
    // A failure of the first list does not stop the second: the new default interface is still set
    // up, and the error is kept for the return value.
    if (!stCmds1.Empty() && NET_RunCmds(stCmds1) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get network info,Error no is %d.", 100);
        u32Ret = BP_E_GENERAL;
    }
    if (!stCmds2.Empty() && NET_RunCmds(stCmds2) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get network info, Error no is %d.", 100);
        u32Ret = BP_E_GENERAL;
    }
    return u32Ret;
}

/* ---- PPPoE: 1202, 1203 ---- */

uint32_t Net_QueryPppoE(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_QUERY_PPPOE_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "vmp_decode_req failed");
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_PPPOE_S stPppoe{};
    // Set ahead of the encoding so that the long account field gets its place in the answer.
    pst->stPppoeAccount.u32Present = 1;
    if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "create vmp response message failed, err=%u", u32Ret);
    else if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "call VMP_Encode_Rsp failed, err=%u", u32Ret);
    else if ((u32Ret = NET_ReadPppoe(&stPppoe)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get pppoe failed.");
    // The bodies are filled when every step above has succeeded. On failure the send below carries
    // just the error code.
    if (u32Ret == BP_OK) {
        pst->stEnabled.Body()->u32Enable = stPppoe.bEnable;
        /* Passwords are never answered. */
        VMP_PPPOE_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%.63s", stPppoe.szUserName);
        *pst->stPppoeAccount.Body() = stAcc;
        // The older account field takes 19 characters: a name of 30 characters appears whole in
        // the field above and cut to its first 19 here.
        VMP_LOGIN_ACCOUNT_S stOld{};
        snprintf(stOld.szUserName, sizeof(stOld.szUserName), "%.19s", stPppoe.szUserName);
        *pst->stAccount.Body() = stOld;
        VMP_IP_ADDR_INFO_S stIp{};
        // Starts at -1 so that the test for status 0 cannot pass unless the call has set it.
        int32_t s32Status = -1;
        char szLocal[CORE_IPV4_TEXT_LEN] = {}, szMask[CORE_IPV4_TEXT_LEN] = {}, szPeer[CORE_IPV4_TEXT_LEN] = {};
        uint32_t u32Prefix = 0;
        // The tests run from left to right and stop at the first failure; the dial-up result is
        // not asked for when PPPoE is off. Address and gateway may be half filled by then, so the
        // failure branch clears the whole record and the client gets a full result or zeros.
        if (stPppoe.bEnable == 1 && CORE_GetPPPoEResult(&s32Status, szLocal, szMask, szPeer) == BP_OK &&
            s32Status == 0 && BP_inet_pton(BP_ADDR_FAMILY_IPV4, szLocal, &stIp.stAddr) == BP_OK &&
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, szPeer, &stIp.stGateway) == BP_OK &&
            BP_GetNetmaskFieldFromIpv4Str(szMask, &u32Prefix) == BP_OK)
            stIp.u32Netmask = u32Prefix;
        else
            stIp = VMP_IP_ADDR_INFO_S{};
        *pst->stIpAddr.Body() = stIp;
    }
    Net_COMM_SendRsp(pst, u32Ret, NET_SEND_FAIL_WITH_ERR);
    return u32Ret;
}

namespace {

/* The work of 1203 once allowed; the dial-up commands go to *pstCmds. */
uint32_t SetPppoe(const VMP_SET_PPPOE_MSG_S *pst, NET_CMD_LIST_S *pstCmds)
{
    const uint32_t u32Enable = pst->stEnabled.Body()->u32Enable;
    // Conflicts matter when switching on. A request to disable PPPoE passes even while a VPN or 4G
    // link is enabled.
    if (u32Enable == 1) {
        uint32_t u32Ret = NET_CheckLinkConflict(false, true, true);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    CFG_PPPOE_S stOld{};
    uint32_t u32Ret = NET_ReadPppoe(&stOld);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get pppoe failed.");
        return u32Ret;
    }
    /* The account as requested; an empty password keeps the stored one
     * only while the user name stays. */
    CFG_PPPOE_S stNew = stOld;
    stNew.bEnable = static_cast<uint8_t>(u32Enable & 0xFF);
    // Cleared in full so that no tail of a longer old name or password stays behind in the stored
    // record.
    memset(stNew.szUserName, 0, sizeof(stNew.szUserName));
    memset(stNew.szPassword, 0, sizeof(stNew.szPassword));
    // The long account field wins when the request has it. Otherwise the older field is used, with
    // a name of at most 19 characters.
    const VMP_PPPOE_ACCOUNT_S *pstFull = pst->stPppoeAccount.u32Present == 1 ? pst->stPppoeAccount.Body() : nullptr;
    if (pstFull != nullptr) {
        snprintf(stNew.szUserName, sizeof(stNew.szUserName), "%.63s", pstFull->szUserName);
        snprintf(stNew.szPassword, sizeof(stNew.szPassword), "%.63s", pstFull->szPassword);
    } else {
        snprintf(stNew.szUserName, sizeof(stNew.szUserName), "%.19s", pst->stAccount.Body()->szUserName);
        snprintf(stNew.szPassword, sizeof(stNew.szPassword), "%.63s", pst->stAccount.Body()->szPassword);
    }
    // Example: stored user "a" with a password. A request for "a" with an empty password keeps it,
    // a request for "b" with an empty password stores an empty one, so an old password is not
    // carried over to another account.
    if (stNew.szPassword[0] == '\0' && strncmp(stNew.szUserName, stOld.szUserName, 64) == 0)
        memcpy(stNew.szPassword, stOld.szPassword, sizeof(stNew.szPassword));
    // Checked on the merged account, so a password kept from the old record is tested as well. A
    // refusal here comes before anything is queued, applied or saved.
    if (!NET_IsSafeAccountText(stNew.szUserName, 64, true) || !NET_IsSafeAccountText(stNew.szPassword, 64, false)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused PPPoE account: a character files cannot carry.");
        return BP_E_PARAM;
    }
    CFG_DNS_S stDns{};
    NET_NETWORK_EX_S stNet{};
    if ((u32Ret = Cfg_GetLen(CFG_DNS_CMD, &stDns, sizeof(stDns))) != BP_OK ||
        (u32Ret = NET_ReadNetworkEx(&stNet)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get network info, Error no is %u.", u32Ret);
        return u32Ret;
    }
    VMP_RES_CODE_S stRes{};
    // PPPoE runs over the default interface, so its settings and name are the ones that matter.
    CORE_GetNetCardRes(stNet.u8DefaultNic, stNet.u8WorkMode, &stRes);
    NET_NIC_CFG_S stCfg{};
    NET_NIC_EX_S stEx{};
    char szName[32] = {};
    if ((u32Ret = __NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx)) != BP_OK ||
        (u32Ret = __NET_PackEthName(&stRes, szName)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get network info, Error no is %u.", u32Ret);
        return u32Ret;
    }
    // The two states differ in the PPPoE switch alone, so they show whether this request starts or
    // ends the dial-up on the default interface.
    const uint32_t u32OldState = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, stRes.u8ChlID,
                                                       stNet.u8DefaultNic, stOld.bEnable, stEx.bUsed);
    const uint32_t u32NewState = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, stRes.u8ChlID,
                                                       stNet.u8DefaultNic, stNew.bEnable, stEx.bUsed);
    const NET_STATE_PPPOE_S stPpp = StatePppoe(stNew.szUserName, 63, stNew.szPassword);
    // A changed state needs the resolver and the transfer, with the account going to PPPoE and the
    // address back to the other states. If PPPoE stays on but name or password differ, a transfer
    // from PPPoE to itself is queued so the new account is used. Otherwise the record is just
    // saved.
    if (u32OldState != u32NewState) {
        (void)__NET_SetDNS(szName, u32NewState, &stDns);
        const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stCfg.stIpv4);
        const int32_t s32Metric = __NET_GetRouteMetric(stRes.u8ChlID, stNet.u8DefaultNic, stNew.bEnable);
        (void)NET_NIC_ChangeTransfer(u32OldState, u32NewState,
                                     u32NewState == NET_NIC_STATE_PPPOE ? static_cast<const void *>(&stPpp)
                                                                        : static_cast<const void *>(&stArg),
                                     szName, s32Metric, stNet.u8WorkMode, pstCmds);
    } else if (u32NewState == NET_NIC_STATE_PPPOE &&
               (strncmp(stOld.szUserName, stNew.szUserName, 64) != 0 ||
                strncmp(stOld.szPassword, stNew.szPassword, 64) != 0)) {
        (void)NET_NIC_ChangeTransfer(NET_NIC_STATE_PPPOE, NET_NIC_STATE_PPPOE, &stPpp, szName, 0, stNet.u8WorkMode,
                                     pstCmds);
    }
    // Saved before the queued commands run; on failure Net_SetPppoE answers with the error and
    // returns without running them.
    if ((u32Ret = Cfg_SetLen(CFG_PPPOE_CMD, &stNew, sizeof(stNew))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set pppoe failed.");
    return u32Ret;
}

} // namespace

// Decodes, checks the right, lets SetPppoe compare and save, answers, and then runs the dial-up
// commands. In contrast to the other set handlers here, the operation log is written at the end,
// after the commands have succeeded.
uint32_t Net_SetPppoE(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_SET_PPPOE_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pst->stUserLog.Body();
    if ((u32Ret = NET_CheckCfgRight(pstLog)) != BP_OK) {
        // The precision stops the output at 20 characters, as the name field need not end in a
        // terminator.
        NET_LOG(BP_LOG_ERROR, u32Ret, "No permission for user(%.20s) to config.", pstLog->szUserName);
        Net_COMM_SendRsp(pst, u32Ret);
        // The client gets the code from the check itself, while the caller gets BP_E_NOAUTH
        // whatever that code was.
        return BP_E_NOAUTH;
    }
    NET_CMD_LIST_S stCmds;
    u32Ret = SetPppoe(pst, &stCmds);
    Net_COMM_SendRsp(pst, u32Ret);
    if (u32Ret != BP_OK)
        return u32Ret;
    RunAfterAnswer(stCmds, &u32Ret);
    if (u32Ret == BP_OK)
        NET_OptLog(pstLog, kOptPppoe);
    return u32Ret;
}

/* ---- Start-up ---- */

namespace {

/* Bonding driver and the NICs released for it (modes 2 and 4). */
void __NET_LoadBondingDrv(uint8_t u8WorkMode)
{
    // The module is removed first because mode and bond count are load parameters, and insmod
    // fails while the module is still loaded.
    NET_CMD_LIST_S stCmds;
    (void)stCmds.Run({"rmmod", "bonding"});
    // Lets the driver create all bonds when it loads; __NET_BondNic later expects bond0, bond1 and
    // so on to exist.
    const std::string strBonds = "max_bonds=" + std::to_string(DEV_GET_DEV_BOND_NUM());
    const std::string strKo = SYS_BoardGetStr("bonding_driver", "/driverfile/hisi_ko/bonding.ko");
    // Mode and module option go together: load balance uses balance-alb, fault tolerance
    // active-backup. miimon=100 makes the driver check the links every 100 milliseconds.
    if (u8WorkMode == NET_WORK_MODE_LOAD_BALANCE)
        (void)stCmds.Run({"insmod", strKo, "mode=balance-alb", "miimon=100", strBonds});
    else if (u8WorkMode == NET_WORK_MODE_FAULT_TOLERANT)
        (void)stCmds.Run({"insmod", strKo, "mode=active-backup", "miimon=100", strBonds});
    else
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Get invalid Network Work Mode %u", u8WorkMode);
    uint8_t u8Nics = 0;
    (void)__NET_GetNicNum(NET_WORK_MODE_SINGLE, &u8Nics);
    // Each NIC loses its IPv4 addresses and is taken down, because the bonding driver does not
    // accept an interface that is up as a slave. A NIC without a readable name is left out.
    for (uint8_t i = 0; i < u8Nics; i++) {
        char szName[32] = {};
        if (NET_GetNicNameEx(i, 0, szName) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Nic %u name ", i);
            continue;
        }
        (void)stCmds.Run({"ip", "-4", "address", "flush", "dev", szName});
        (void)stCmds.Run({"ip", "link", "set", "dev", szName, "down"});
    }
    (void)NET_RunCmds(stCmds);
}

/* A sysfs attribute takes one write in place (no rename). */
void WriteAttr(const std::string &strSysPath, const std::string &strValue)
{
    const std::string strRooted = SYS_Path(strSysPath.c_str());
    // Opened without O_CREAT, so a missing attribute is an error and no stray file appears.
    // O_NOFOLLOW refuses a link as the last part of the path. An empty rooted path counts as a
    // failed open.
    int s32Fd = strRooted.empty() ? -1 : open(strRooted.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // The value has to go through in one call, so a short write is treated as a failure and not
    // continued.
    if (s32Fd < 0 || write(s32Fd, strValue.data(), strValue.size()) != static_cast<ssize_t>(strValue.size()))
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to Bond nic cmd:%s.", strSysPath.c_str());
    if (s32Fd >= 0)
        close(s32Fd);
}

/* Slaves of bond j: an equal share of the NICs (all of them with one
 * bond); in mode 4 the first is the primary. */
void __NET_BondNic(uint8_t u8WorkMode, uint32_t u32Bond)
{
    const uint32_t u32Nics = DEV_GET_NIC_NUM();
    const uint32_t u32Bonds = DEV_GET_DEV_BOND_NUM();
    // Guards the division below.
    if (u32Bonds == 0)
        return;
    // With 4 NICs and 2 bonds each bond gets 2: bond 1 starts at index 2 and takes NICs 2 and 3.
    // With 5 NICs the share is still 2, and index 4 joins no bond.
    const uint32_t u32Per = u32Nics / u32Bonds;
    const uint32_t u32First = u32Bonds == 1 ? 0 : u32Bond * u32Per;
    const uint32_t u32Num = u32Bonds == 1 ? u32Nics : u32Per;
    std::string strFirst;
    char szBond[32] = {};
    snprintf(szBond, sizeof(szBond), "bond%u", u32Bond);
    for (uint32_t i = u32First; i < u32First + u32Num; i++) {
        char szName[32] = {};
        if (NET_GetNicNameEx(static_cast<uint8_t>(i), 0, szName) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Nic %u name by ex cmd", i);
            continue;
        }
        // Remembers the first NIC whose name could be read, which need not be the first index of
        // the share.
        if (strFirst.empty())
            strFirst = szName;
        // A leading plus sign adds one interface to the bond, so there is one write for each
        // slave.
        WriteAttr(std::string("/sys/class/net/") + szBond + "/bonding/slaves", std::string("+") + szName + "\n");
    }
    // Written after the slaves have been added. A primary is a matter of active-backup, so load
    // balance skips this, as does a bond for which no name could be read.
    if (u8WorkMode == NET_WORK_MODE_FAULT_TOLERANT && !strFirst.empty())
        WriteAttr(std::string("/sys/class/net/") + szBond + "/bonding/primary", strFirst + "\n");
}

} // namespace

// Brings up every interface of the stored work mode: single NICs directly, or bonds after loading
// the driver. A failure to read settings, run commands or start 802.1X ends the loop with an
// error, so later interfaces stay unconfigured; the rest is ignored or logged.
uint32_t __NET_InitIPCfg(const NET_NETWORK_EX_S *pstNet, const CFG_PPPOE_S *pstPppoe)
{
    const uint8_t u8Mode = pstNet->u8WorkMode;
    uint32_t u32Count = DEV_GET_NIC_NUM();
    if (u8Mode != NET_WORK_MODE_SINGLE) {
        __NET_LoadBondingDrv(u8Mode);
        u32Count = DEV_GET_DEV_BOND_NUM();
    }
    // j counts from 0 for the IPv6 and bond calls, while the resource code counts from 1.
    for (uint32_t j = 0; j < u32Count; j++) {
        VMP_RES_CODE_S stRes{};
        CORE_GetNetCardRes(j + 1, u8Mode, &stRes);
        char szName[32] = {};
        NET_NIC_CFG_S stCfg{};
        NET_NIC_EX_S stEx{};
        uint32_t u32Ret = __NET_PackEthName(&stRes, szName);
        if (u32Ret == BP_OK)
            u32Ret = __NET_Cfg_ReadNIC(&stRes, &stCfg, &stEx);
        if (u32Ret != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get network info, Error no is %u.", u32Ret);
            return u32Ret;
        }
        const uint32_t u32State = __NET_GetNicAddrState(stCfg.stIpv4.u8AssignType, stRes.u8ChlID,
                                                        pstNet->u8DefaultNic, pstPppoe->bEnable, stEx.bUsed);
        const int32_t s32Metric = __NET_GetRouteMetric(stRes.u8ChlID, pstNet->u8DefaultNic, pstPppoe->bEnable);
        // An interface in the NONE state gets no IPv4 commands but still receives its MTU and,
        // depending on the mode, its IPv6 settings or its slaves.
        if (u32State != NET_NIC_STATE_NONE) {
            // A new list for each interface, so commands already run for an earlier one are not
            // run again.
            NET_CMD_LIST_S stCmds;
            const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stCfg.stIpv4);
            const NET_STATE_PPPOE_S stPpp = StatePppoe(pstPppoe->szUserName, 63, pstPppoe->szPassword);
            (void)NET_NIC_ChangeTransfer(0, u32State,
                                         u32State == NET_NIC_STATE_PPPOE ? static_cast<const void *>(&stPpp)
                                                                         : static_cast<const void *>(&stArg),
                                         szName, s32Metric, u8Mode, &stCmds);
            // There is no client to answer at this point, so the commands run at once and a
            // failure ends the start-up.
            if (NET_RunCmds(stCmds) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to set ip cfg");
                return BP_E_GENERAL;
            }
        }
        // The null pointer stands for "no earlier IPv6 settings", unlike SetNic, which passes the
        // old ones.
        if (u8Mode == NET_WORK_MODE_SINGLE)
            (void)NET_NIC_ChangeIPv6(nullptr, &stCfg.stIpv6, szName, s32Metric, static_cast<uint8_t>(j));
        (void)__NET_Drv_SetMTU(&stRes, &stCfg.stInfo);
        // The slaves are added after the bond has been given its own address and MTU.
        if (u8Mode != NET_WORK_MODE_SINGLE)
            __NET_BondNic(u8Mode, j);
        // The hook is optional: without an init function 802.1X is left out. If it is set and
        // fails, the start-up stops here.
        if (gstNet8021xHook.pfnInit != nullptr && (u32Ret = gstNet8021xHook.pfnInit(&stRes)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "802.1X init failed.");
            return u32Ret;
        }
    }
    // Done once, after the loop, with the same mode and the count of NICs or bonds used above. A
    // failure is logged and does not change the result.
    if (NET_ARP_Anti_Attack_Init(u8Mode, u32Count) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Arp anti attack init failed.");
    return BP_OK;
}
