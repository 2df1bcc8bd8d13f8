/*
 * The inner NIC: the port of the built-in switch that faces the cameras
 * plugged into the recorder (the last NIC of work mode 1). Its address is
 * set through 1214 (IE 616), and it moves aside to the next subnet when a
 * user interface gets an address in its subnet. Its gateway is always its
 * own address.
 */
#include <arpa/inet.h>

#include <cstring>

#include "platform/drv/drv.h"
#include "src/frame/core_res.h"
#include "src/net/net_cmd.h"
#include "src/net/net_internal.h"
#include "src/net/net_state.h"

namespace {

// Gives the recorder's inner NIC a new address in two ways. On request, SetInner probes the
// address, compares its subnet with those of the user interfaces, stores it, announces it and then
// runs the collected commands itself. When another interface takes an address in the inner subnet,
// __NET_SameNetSegmentInner works out the next subnet and only appends the commands to the list it
// was given, so its caller has to run them. Both ways report the change with the same event, old
// address first.
constexpr uint32_t kEvInnerSysMajor = 1;
constexpr uint32_t kEvInnerNicIpChange = 0x2000;

/* 112 when another user interface of work mode 1 has its address in use in
 * the subnet of u32Addr/u16Prefix (network order). */
uint32_t __NET_JudgeSameNetSegment(uint32_t u32Addr, uint16_t u16Prefix)
{
    uint8_t u8Count = 0;
    uint32_t u32Ret = __NET_GetNicNum(NET_WORK_MODE_SINGLE, &u8Count);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get nic num.");
        return u32Ret;
    }
    const uint32_t u32Net = u32Addr & NET_MaskOf(u16Prefix);
    // Resource numbers start at 1, hence the inclusive bound.
    for (uint8_t i = 1; i <= u8Count; i++) {
        VMP_RES_CODE_S stRes{};
        CORE_GetNetCardRes(i, NET_WORK_MODE_SINGLE, &stRes);
        NET_IP_CFG_S stIp{};
        if ((u32Ret = __NET_DynamicGetIPAddr(&stRes, &stIp)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dynamic ip info");
            return u32Ret;
        }
        if ((NET_Ip4Of(stIp.stAddr) & NET_MaskOf(stIp.u16Prefix)) == u32Net) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Inner nic and some other nic is the same net segment.");
            return BP_E_GENERAL;
        }
    }
    return BP_OK;
}

uint32_t SetInner(const BP_ADDR_S &stIeAddr)
{
    /* The inner NIC is a NIC of work mode 1 whatever interface the request
     * names, so its records are never looked up in a bond's table. */
    VMP_RES_CODE_S stRes{};
    // NIC numbers count from 1, so the NIC count is also the number of the last one: 4 on a board
    // with four.
    CORE_GetNetCardRes(DEV_GET_NIC_NUM(), NET_WORK_MODE_SINGLE, &stRes);
    NET_NIC_CFG_S stOld{}, stNew{};
    NET_NIC_EX_S stEx{};
    uint32_t u32Ret = __NET_Cfg_ReadNIC(&stRes, &stOld, &stEx);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get %u's nic, Error no is %u.", stRes.u8ChlID, u32Ret);
        return u32Ret;
    }
    // The request brings only an address; the prefix and the other settings stay as stored.
    stNew = stOld;
    NET_SetIp4(&stNew.stIpv4.stAddr, NET_Ip4Of(stIeAddr));
    stNew.stIpv4.stGateway = stNew.stIpv4.stAddr;
    const uint32_t u32Addr = NET_Ip4Of(stNew.stIpv4.stAddr);
    char szName[32] = {};
    if ((u32Ret = __NET_PackEthName(&stRes, szName)) != BP_OK)
        return u32Ret;
    uint8_t au8Mac[6] = {};
    __NET_Drv_GetMAC(&stRes, au8Mac);
    // The probe comes before anything is stored or announced, so a conflict leaves the NIC as it
    // was.
    if ((u32Ret = g_pfnNetArpProbe(u32Addr, szName, au8Mac)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Mac conflict.");
        return u32Ret;
    }
    NET_NETWORK_EX_S stNet{};
    CFG_PPPOE_S stPppoe{};
    if ((u32Ret = NET_ReadNetworkEx(&stNet)) != BP_OK || (u32Ret = NET_ReadPppoe(&stPppoe)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get data from config.");
        return u32Ret;
    }
    const int32_t s32Metric = __NET_GetRouteMetric(stRes.u8ChlID, stNet.u8DefaultNic, stPppoe.bEnable);
    // Asking for the present address succeeds without a store, an event or a command, but only
    // after the probe and the reads above have passed.
    if (u32Addr == NET_Ip4Of(stOld.stIpv4.stAddr))
        return BP_OK;
    if ((u32Ret = __NET_JudgeSameNetSegment(u32Addr, stNew.stIpv4.u16Prefix)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to judge nic same net segment.");
        return u32Ret;
    }
    // This only collects commands; they run at the end, once the record is stored and the event
    // sent.
    NET_CMD_LIST_S stCmds;
    const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stNew.stIpv4);
    (void)NET_NIC_ChangeTransfer(NET_NIC_STATE_STATIC, NET_NIC_STATE_STATIC, &stArg, szName, s32Metric,
                                 NET_WORK_MODE_SINGLE, &stCmds);
    if ((u32Ret = __NET_Cfg_WriteNIC(&stRes, &stNew, &stEx)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to save cfg, err no: %u.", u32Ret);
        return u32Ret;
    }
    __NET_IPAddrChangeEvent(kEvInnerNicIpChange, stOld.stIpv4.stAddr, stNew.stIpv4.stAddr);
    if (NET_RunCmds(stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to process pppoe %d.", 100);
        return BP_E_FAILED;
    }
    return BP_OK;
}

} // namespace

void __NET_IPAddrChangeEvent(uint32_t u32Minor, const BP_ADDR_S &stOld, const BP_ADDR_S &stNew)
{
    // The receiver tells the two apart by position: entry 0 is the address before the change,
    // entry 1 the one after it.
    BP_ADDR_S astData[2] = {stOld, stNew};
    BP_EVENT_S stEv{kEvInnerSysMajor, u32Minor, sizeof(astData), astData};
    uint32_t u32Ret = BP_SendEvent(NET_ModHandle(), &stEv);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send IP change event.", u32Ret);
}

uint32_t __NET_SetNICInner(const BP_ADDR_S &stAddr)
{
    uint32_t u32Ret = SetInner(stAddr);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set inner nic.");
    return u32Ret;
}

uint32_t __NET_SameNetSegmentInner(const char *pszInner, uint32_t u32Addr, uint32_t u32Prefix,
                                   NET_CMD_LIST_S *pstCmds)
{
    NET_IP_CFG_S stOld{};
    uint32_t u32Ret = __NET_GetInnerIPAddr(&stOld);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Inner = NET_Ip4Of(stOld.stAddr);
    // Different network numbers mean nothing has to move: the list, the record and the listeners
    // stay untouched.
    if ((u32Addr & NET_MaskOf(u32Prefix)) != (u32Inner & NET_MaskOf(stOld.u16Prefix)))
        return BP_OK;
    /* The next subnet is 2^(32 - prefix) further: a prefix of 0 has none. */
    if (stOld.u16Prefix == 0 || stOld.u16Prefix > 32) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param [%u >= %d].", stOld.u16Prefix, 32);
        return BP_E_PARAM;
    }
    NET_IP_CFG_S stNew = stOld;
    NET_SetIp4(&stNew.stAddr, htonl(ntohl(u32Inner) + (1u << (32 - stOld.u16Prefix))));
    stNew.stGateway = stNew.stAddr;
    NET_NETWORK_EX_S stNet{};
    if ((u32Ret = NET_ReadNetworkEx(&stNet)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get extend network");
        return u32Ret;
    }
    const int32_t s32Metric = __NET_GetRouteMetric(static_cast<uint8_t>(DEV_GET_NIC_NUM()), stNet.u8DefaultNic, 0);
    const NET_STATE_ADDR_S stArg = NET_StateAddrOf(stNew);
    // A failure here returns before the store and the event, so no move is recorded whose commands
    // could not be built.
    if ((u32Ret = NET_NIC_ChangeTransferStep(NET_NIC_STATE_STATIC, NET_NIC_STATE_STATIC, &stArg, pszInner,
                                             s32Metric, NET_WORK_MODE_SINGLE, pstCmds)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to pack ip rule and ip route cmd.");
        return u32Ret;
    }
    // Records count NICs from 0 while resource codes count from 1: the last of four NICs is index
    // 3 here and number 4 in SetInner.
    CFG_IP_ADDR_S stRec{.u32NicIdx = DEV_GET_NIC_NUM() - 1, .stIp = stNew};
    if ((u32Ret = Cfg_SetLen(CFG_IP_ADDR_CMD, &stRec, sizeof(stRec))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set switch nic cfg.");
    __NET_IPAddrChangeEvent(kEvInnerNicIpChange, stOld.stAddr, stNew.stAddr);
    return BP_OK;
}
