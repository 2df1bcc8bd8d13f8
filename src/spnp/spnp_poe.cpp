/*
 * The switch's PoE answers (729, 730, 731, 1239) and the long-distance
 * mode of each port, kept in record 99 and applied to the driver.
 */
#include <cstring>

#include "platform/drv/drv.h"
#include "platform/drv/drv_switch.h"
#include "src/frame/user_func.h"
#include "src/spnp/spnp.h"

namespace {

// Gives 0 while the global info does not exist, so a handler that has returned on 0 may
// dereference gpstSpnpGlobalInfo without a null check of its own.
uint16_t SwitchNum() { return gpstSpnpGlobalInfo != nullptr ? gpstSpnpGlobalInfo->switch_num : 0; }

/* The answer created and the request decoded; a failure was answered
 * (50101) or, without an answer, logged. */
uint32_t Opening(VMP_MSG_OBJ_S *pstObj)
{
    // When creation fails nothing is sent and the caller only gets the code. After a failed decode
    // SPNP_SendObjRsp releases the created answer and sends 50101 without a body, while the caller
    // still gets the decoder's own code.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        SPNP_SendObjRsp(pstObj, 50101u);
    }
    return u32Ret;
}

/* 730 and 731: nothing without switch ports (the requester times out),
 * else the common opening. */
uint32_t PortOpening(VMP_MSG_OBJ_S *pstObj)
{
    // Tested ahead of Opening, so no answer exists yet that would have to be released.
    if (SwitchNum() == 0) {
        SPNP_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Switch port num is zero.");
        return BP_E_GENERAL;
    }
    return Opening(pstObj);
}

// The record is both question and result: the resource code is put in first, since nothing else
// passed to Cfg_GetLen tells which port is meant, and the mode starts at 0. Use the record only
// after BP_OK.
uint32_t ReadLongDistance(const VMP_RES_CODE_S &stCode, SPNP_POE_LONG_DISTANCE_S *pstRec)
{
    *pstRec = SPNP_POE_LONG_DISTANCE_S{stCode, 0, {}};
    const uint32_t u32Ret = Cfg_GetLen(CFG_POE_LONG_DISTANCE_CMD, pstRec, sizeof(*pstRec));
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Falied to get poe long distance.");
    return u32Ret;
}

/* Stores a port's long-distance mode when it changes; 0 or the failing code. */
uint32_t SetPoeLongDistance(const VMP_RES_CODE_S &stCode, uint32_t u32Value)
{
    SPNP_POE_LONG_DISTANCE_S stRec{};
    uint32_t u32Ret = ReadLongDistance(stCode, &stRec);
    // An equal stored mode ends here with BP_OK, and neither the record nor the driver is touched.
    if (u32Ret != BP_OK || stRec.u8LongDistance == u32Value)
        return u32Ret;
    stRec.u8LongDistance = static_cast<uint8_t>(u32Value & 0xFFu);
    // The record is written before the driver is called, so a failed write leaves the port working
    // in its old mode.
    u32Ret = Cfg_SetLen(CFG_POE_LONG_DISTANCE_CMD, &stRec, sizeof(stRec));
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set poe long distance.", u32Ret);
        return u32Ret;
    }
    u32Ret = __SPNP_SetPoeLongDistanceToDrv(stCode, u32Value);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u] Falied to set poe long distance to drv.", u32Ret);
    return u32Ret;
}

} // namespace

// Needs no stored record: the mode comes from the flag and the port from the resource code, and
// the switch is reached through the NIC that SPNP_InnerNicIdx picks.
uint32_t __SPNP_SetPoeLongDistanceToDrv(const VMP_RES_CODE_S &stCode, uint32_t u32Flag)
{
    DRV_POE_LONG_DISTANCE_S st{};
    st.u8NicIdx = static_cast<uint8_t>(SPNP_InnerNicIdx());
    // Only flag 1 turns the mode on, as driver value 3; every other flag gives 0.
    st.u8Mode = u32Flag == 1 ? 3 : 0;
    // The driver's port index is one less than the mapping index: mapping index 4 is driver port
    // 3.
    st.u8PortIdx = static_cast<uint8_t>(stCode.u8MappingChlIndex - 1);
    const uint32_t u32Ret = DRV_PerpCtl(DRV_SWITCH_SET_LONG_DISTANCE, &st, sizeof(st));
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set poe long distance.", u32Ret);
    return u32Ret;
}

// Both outputs are set on every path; a failed driver call is logged and gives 0 and 0, so callers
// need no error branch.
void __SPNP_GetNetPortPower(uint32_t *pu32First, uint32_t *pu32Second)
{
    DRV_NET_POWER_S st{};
    if (DRV_PerpCtl(DRV_SWITCH_GET_NET_POWER, &st, sizeof(st)) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get net port power.");
        // Drops anything the driver may have written before it failed.
        st = {};
    }
    *pu32First = st.u32Power1;
    *pu32Second = st.u32Power2;
}

// Follows the same rule as __SPNP_GetNetPortPower: failure reads as power 0. The port is handed to
// the driver unchanged, counted from 0 as in the loop of SPNP_QueryNetPortStatus.
void __SPNP_GetPoePortPower(uint32_t u32Port, uint32_t *pu32Power)
{
    DRV_POE_PORT_S st{u32Port, 0, 0, 0};
    if (DRV_PerpCtl(DRV_SWITCH_GET_POE_PORT, &st, sizeof(st)) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get poe port power, port index [%u].", u32Port);
        st.u32Power = 0;
    }
    *pu32Power = st.u32Power;
}

uint32_t SPNP_ProcQueryPoeStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_POE_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = Opening(pstObj);
    if (u32Ret != BP_OK || pstMsg == nullptr)
        return u32Ret;
    /* One status row per PoE port. */
    if (SwitchNum() == 0) {
        SPNP_LOG(BP_LOG_DETAIL, 0, "Switch port num is zero.");
        // No switch is a valid state for this query, so it is answered with success, where the
        // handlers that use PortOpening stay silent.
        SPNP_SendObjRsp(pstObj, BP_OK);
        return BP_OK;
    }
    const SPNP_GLOBAL_INFO_S &g = *gpstSpnpGlobalInfo;
    // The row count must be set before VMP_Encode_Rsp; the rows are filled through At(i) only
    // after it.
    pstMsg->stPorts.SetCount(g.poe_num);
    u32Ret = VMP_Encode_Rsp(pstObj);
    // Row i describes channel i, so the loop ends at the smaller of the two counts: with 4 PoE
    // ports and 8 channels it fills rows 0 to 3. A failed encode skips it altogether.
    for (uint32_t i = 0; u32Ret == BP_OK && i < g.poe_num && i < g.channel_num; i++) {
        DRV_POE_PORT_S st{g.chl_cb[i].PortIndex, 0, 0, 0};
        u32Ret = DRV_PerpCtl(DRV_SWITCH_GET_POE_PORT, &st, sizeof(st));
        if (u32Ret != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Get port %u poe status failed, err:%u", g.chl_cb[i].PortIndex + 1, u32Ret);
            break;
        }
        VMP_POE_PORT_STATUS_S *pstEntry = pstMsg->stPorts.At(i);
        // Turns the driver's number into a single bit: status 1 becomes 0x02, and everything other
        // than 0, 1 and 2 shares 0x08.
        pstEntry->u8State = st.u32Status == 0 ? 0x01 : st.u32Status == 1 ? 0x02 : st.u32Status == 2 ? 0x04 : 0x08;
        pstEntry->stResCode = g.chl_cb[i].stResCode;
    }
    // Reached by a failed encode as well as by a failed port read: one unreadable port drops the
    // rows of the others too, and the requester gets a bare 50102.
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode qry poe status list IE.", u32Ret);
        SPNP_SendObjRsp(pstObj, 50102u);
        return 50102u;
    }
    SPNP_SendObjRsp(pstObj, BP_OK);
    return BP_OK;
}

uint32_t SPNP_ProcSetPoeLongDistance(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_POE_LONG_DISTANCE_MSG_S>(pstObj);
    uint32_t u32Ret = PortOpening(pstObj);
    if (u32Ret != BP_OK || pstMsg == nullptr)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    // One zeroed byte more than the field, so a name that fills it completely still ends in a
    // terminator for USER_CheckAuth.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, nullptr, 0);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to pass authentication.", u32Ret);
        // The check's own code is the answer, and at this point neither the record nor the driver
        // has been touched.
        SPNP_SendObjRsp(pstObj, u32Ret);
        return u32Ret;
    }
    u32Ret = SetPoeLongDistance(*pstMsg->stResCode.Body(), pstMsg->stEnabled.Body()->u32Enable);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set poe long distance.", u32Ret);
    SPNP_SendObjRsp(pstObj, u32Ret);
    return u32Ret;
}

uint32_t SPNP_ProcQueryPoeLongDistance(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_POE_LONG_DISTANCE_MSG_S>(pstObj);
    uint32_t u32Ret = PortOpening(pstObj);
    if (u32Ret != BP_OK || pstMsg == nullptr)
        return u32Ret;
    // Encoding comes first because the mode is written into the answer's body afterwards.
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode rsp msg ie.", u32Ret);
        // An encode failure is reported as 50102, whereas a failed record read below keeps its own
        // code.
        u32Ret = 50102u;
    } else {
        SPNP_POE_LONG_DISTANCE_S stRec{};
        u32Ret = ReadLongDistance(*pstMsg->stResCode.Body(), &stRec);
        if (u32Ret == BP_OK)
            pstMsg->stEnabled.Body()->u32Enable = stRec.u8LongDistance;
    }
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to query poe long distance.", u32Ret);
    SPNP_SendObjRsp(pstObj, u32Ret);
    return u32Ret;
}

uint32_t SPNP_QueryNetPortStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_NETPORT_STATUS_MSG_S>(pstObj);
    // Until the answer has been created, each failure is only logged and returned; the requester
    // is sent nothing.
    if (pstMsg == nullptr || VMP_Decode_Req(pstObj) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to decode query net port status req msg.");
        return BP_E_PARAM;
    }
    if (SwitchNum() == 0) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Device does not support.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to create query net port status rsp msg.");
        return u32Ret;
    }
    const SPNP_GLOBAL_INFO_S &g = *gpstSpnpGlobalInfo;
    pstMsg->stPorts.SetCount(g.switch_num);
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode query net port status rsp msg.");
        // From here on an answer exists, so every exit has to pass through SPNP_SendObjRsp, which
        // releases it.
        SPNP_SendObjRsp(pstObj, u32Ret);
        return u32Ret;
    }
    // Decided once for the device: with PoE ports every row gets kind 1 and flag 1, otherwise kind
    // 2 and flag 0.
    const bool bPoe = g.poe_num != 0;
    pstMsg->stSwitchType.Body()->u32SwitchType = DEV_GET_SWITCH_TYPE();
    uint32_t u32First = 0, u32Second = 0;
    __SPNP_GetNetPortPower(&u32First, &u32Second);
    pstMsg->stUplink.Body()->au32Value[0] = u32First;
    pstMsg->stUplink.Body()->au32Value[1] = u32Second;
    for (uint32_t i = 0; i < g.switch_num; i++) {
        VMP_NETPORT_STATUS_S *pstPort = pstMsg->stPorts.At(i);
        pstPort->u32PortIndex = i;
        pstPort->u32PortKind = bPoe ? 1 : 2;
        // Ports past the end of the channel list report 0: with 10 ports and 8 entries, rows 8 and
        // 9 do.
        pstPort->u32LinkValue = i < g.chl_cb.size() ? g.chl_cb[i].LinkStatus : 0;
        pstPort->u32PoeFlag = bPoe ? 1 : 0;
        uint32_t u32Power = 0;
        if (bPoe)
            __SPNP_GetPoePortPower(i, &u32Power);
        // Stays 0 without PoE or after a failed read, so one bad port does not fail this answer.
        pstPort->u32PoeValue = u32Power;
    }
    SPNP_SendObjRsp(pstObj, BP_OK, SPNP_SEND_LOG_PORT_STATUS);
    return BP_OK;
}
