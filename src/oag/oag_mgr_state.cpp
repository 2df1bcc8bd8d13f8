/*
 * Online state of the cameras: the reported and the direct changes, the
 * report to "rm", the input-bandwidth account, kick-off, the operation log
 * and the RARP lists for "spnp".
 */
#include <cstdio>
#include <cstring>

#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/net/net_bw.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* Default rates of a camera that reported none, kbit/s. */
constexpr uint32_t kDefMainKbps = 4096;
// Both defaults apply together, and only when the main, sub and third rates are all zero.
constexpr uint32_t kDefSubKbps = 1024;

// Every state change in this file is stored here, so the miss counter restarts with each new
// state. The exchange reads and clears the offline error in one atomic step, so the "back online"
// line appears once per noted outage.
void StoreState(OAG_DEV_LIST_S *pstDev, uint8_t u8New)
{
    pstDev->u8Status = u8New;
    pstDev->u8MissCount = 0;
    /* BP_LOG, not OAG_LOG: the line a quiet retry must not hide */
    if (u8New == OAG_DEV_STATE_ONLINE && pstDev->u32OfflineErr.exchange(0) != 0)
        BP_LOG(BP_LOG_NOTICE, 0, BP_LOG_CHL_OAG, "Channel:%u camera %s at %s is back online.",
               pstDev->u8LocalChlIndex, pstDev->szDevCode, pstDev->stParam.szAddress);
}

} // namespace

// Besides storing the state, this configures a camera that comes online, or gives back the
// bandwidth of one that leaves, and then reports to "rm". A failed report is returned, but the
// stored state is not rolled back.
uint32_t OAG_Mgr_UpdateDevStatus(uint8_t u8New, OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    // Repeating the current state is a success with no effects: no device commands, no bandwidth
    // change and no second report.
    if (pstDev->u8Status == u8New) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Unexpected dev status %d, DevCode is : %s, last status is %d.", u8New,
                pstDev->szDevCode, pstDev->u8Status);
        return BP_OK;
    }
    if (u8New == OAG_DEV_STATE_ONLINE) {
        pstDev->u32Opened = 1;
        uint32_t u32Zero = 0;
        // This and the next two settings are best effort. A failure is logged and the camera still
        // goes online.
        uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_CLEAR_ALARM_CONTROL, 0, nullptr);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to clear alarm control, dev %s.", pstDev->szDevCode);
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_DST_RULE, 0, &u32Zero);
        if (u32Ret != BP_OK)
            OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set dst rule, dev %s.", pstDev->szDevCode);
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_DATE_TIME, 0, &u32Zero);
        if (u32Ret != BP_OK)
            OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set date and time, dev %s.", pstDev->szDevCode);
    } else {
        // This has to run before StoreState, because the release does nothing unless u8Status
        // still reads ONLINE.
        OAG_Mgr_DevBandwidthRelease(pstDev);
    }
    StoreState(pstDev, u8New);
    uint32_t u32Ret = OAG_Mgr_PutIpcStatus(u8New, pstDev);
    if (u32Ret == BP_OK)
        OAG_LOG(BP_LOG_NOTICE, 0, "Dev %s , status has updated to %u.", pstDev->szDevCode, u8New);
    else
        OAG_LOG(BP_LOG_ERROR, u32Ret, "__Mgr_PutIpcStatus fail.");
    return u32Ret;
}

// Stores the state without the device settings, the bandwidth release or the report to "rm". A
// caller that needs one of those has to do it itself, the release before this call while the old
// state still stands.
void OAG_Mgr_SetDevStatusDirect(uint8_t u8New, OAG_DEV_LIST_S *pstDev)
{
    if (pstDev != nullptr && pstDev->u8Status != u8New)
        StoreState(pstDev, u8New);
}

void OAG_Mgr_NoteOffline(OAG_DEV_LIST_S *pstDev, uint32_t u32Err)
{
    // Only the change from 0 to an error succeeds, so the first error of an outage is kept and
    // logged, and later ones return silently. StoreState sets it back to 0 when the camera is
    // online again.
    uint32_t u32None = 0;
    if (pstDev == nullptr || u32Err == 0 || !pstDev->u32OfflineErr.compare_exchange_strong(u32None, u32Err))
        return;
    BP_LOG(BP_LOG_WARN, u32Err, BP_LOG_CHL_OAG,
           "Channel:%u camera %s at %s is offline (err %u); retried at every poll, logged at DETAIL until it is back.",
           pstDev->u8LocalChlIndex, pstDev->szDevCode, pstDev->stParam.szAddress, u32Err);
}

// Reads the error kept by OAG_Mgr_NoteOffline, not u8Status, so a camera that is offline but was
// never noted gives false.
bool OAG_Mgr_KnownOffline(const OAG_DEV_LIST_S *pstDev)
{
    return pstDev->u32OfflineErr.load() != 0;
}

// An error is returned only when "rm" is not found or the message cannot be built. A failed send
// is logged and still gives BP_OK.
uint32_t OAG_Mgr_PutIpcStatus(uint8_t u8State, OAG_DEV_LIST_S *pstDev)
{
    uint32_t u32DstId = 0;
    // The lookup only tests that "rm" is there. The id is not used afterwards, since the send goes
    // by module name.
    uint32_t u32Ret = BP_GetModuleID(ghOagMgrModHdl, "rm", &u32DstId);
    if (u32Ret != BP_OK)
        return u32Ret;
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    VMP_OBJ_PTR<VMP_PUT_IPC_STATUS_INNER_MSG_S> pstObj(
        VMP_CreatePutIpcStatusInnerMsg(pstMgr != nullptr ? pstMgr->stMod.u32ModId : 0, nullptr, nullptr));
    // The encode comes before the fields are written through Body(), as in
    // OAG_Mgr_PutIpcSendRarpInfo. If it fails, the request data is freed here because no send will
    // take it.
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_FAILED;
    }
    *pstObj->stResCode.Body() = pstDev->stResCode;
    pstObj->stStatus.Body()->u32Status = u8State;
    u32Ret = OAG_Mgr_SendReqObj("rm", VMP_MSG_PUT_IPC_STATUS_INNER, pstObj.get(), false);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc switch msg Failed, err is %d.", static_cast<int>(u32Ret));
    return BP_OK;
}

// Asks whether the camera's input rates still fit. A failed query and a refusal both give
// BP_E_GENERAL, and only the log tells them apart. A camera already online is not judged again.
uint32_t OAG_Mgr_DevBandwidthRegister(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev->u8Status == OAG_DEV_STATE_ONLINE)
        return BP_OK;
    NETWORKBW_INPUT_BW_S stBw = {pstDev->stResCode, pstDev->au32BitRate[0], pstDev->au32BitRate[1],
                                 pstDev->au32BitRate[2]};
    // Rates 0/0/0 are judged as 4096 + 1024 = 5120 kbit/s, while 0/512/0 is judged as reported.
    if (stBw.u32MainBw == 0 && stBw.u32SubBw == 0 && stBw.u32ThirdBw == 0) {
        stBw.u32MainBw = kDefMainKbps;
        stBw.u32SubBw = kDefSubKbps;
    }
    uint32_t u32Allowed = 0;
    uint32_t u32Ret = NETWORKBW_InputBwJudge(&stBw, 1, &u32Allowed);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[%u]Fail to call NETWORKBW_IPCOnLineInputBwJudge, dev[%s] is not allowed online.",
                u32Ret, pstDev->szDevCode);
        return BP_E_GENERAL;
    }
    if (u32Allowed == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Dev[%s] is not allowed online because of bandwidth.", pstDev->szDevCode);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Only a camera whose state is still ONLINE gives bandwidth back, so a second call after the state
// has changed releases nothing twice.
void OAG_Mgr_DevBandwidthRelease(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev->u8Status != OAG_DEV_STATE_ONLINE)
        return;
    uint32_t u32Ret = NET_IPCOffLineInputBwRelease(&pstDev->stResCode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "NET_IPCOffLineInputBwRelease fail, err code is %u.", u32Ret);
}

void OAG_Mgr_WriteOptLog(const OAG_DEV_LIST_S *pstDev, uint32_t u32Minor, const char *pszAddr)
{
    BP_ADDR_S stAddr = {};
    // The address is optional. With a null or unparsable text the pointer stays null and the entry
    // is written without it.
    const BP_ADDR_S *pstAddr = nullptr;
    if (pszAddr != nullptr && BP_inet_pton(2, pszAddr, &stAddr) == BP_OK)
        pstAddr = &stAddr;
    uint32_t u32Ret = CORE_WriteOptLog(OAG_MGR_OPTLOG_MAJOR, static_cast<uint16_t>(u32Minor), &pstDev->stResCode,
                                       nullptr, pstAddr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to write opt log %u, dev %s.", u32Minor, pstDev->szDevCode);
}

// The result tells only whether the channel has a device; a failed state update does not change
// it.
uint32_t OAG_Mgr_ProcKickOff(uint32_t u32ChlIndex, uint8_t u8State)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32ChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%u].", u32ChlIndex);
        return BP_E_PARAM;
    }
    // The entry is written before the update, which overwrites the state tested here. A camera
    // that was not online gets no offline entry.
    if (pstDev->u8Status == OAG_DEV_STATE_ONLINE)
        OAG_Mgr_WriteOptLog(pstDev, OAG_MGR_OPTLOG_OFFLINE, pstDev->stParam.szAddress);
    (void)OAG_Mgr_UpdateDevStatus(u8State, pstDev);
    // Pairs with OAG_Dev_GetDev, so a new early return above has to release the device too.
    OAG_Dev_ReleaseDev(pstDev);
    return BP_OK;
}

uint32_t OAG_Mgr_PutIpcSendRarpInfo(const char *pszModule, const std::vector<OAG_RARP_INFO_S> &vecList)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    VMP_OBJ_PTR<VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S> pstObj(
        VMP_CreatePutIpcSendrarpInfoInnerMsg(pstMgr != nullptr ? pstMgr->stMod.u32ModId : 0, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    // The count is set before the encode, and the entries are filled after it through At(). An
    // empty list still sends a message, with count 0.
    pstObj->stRarp.SetCount(static_cast<uint32_t>(vecList.size()));
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    for (size_t i = 0; i < vecList.size(); i++) {
        const OAG_RARP_INFO_S &st = vecList[i];
        VMP_IPC_RARP_INFO_S *pstIe = pstObj->stRarp.At(static_cast<uint32_t>(i));
        pstIe->stResCode = st.stResCode;
        (void)BP_inet_pton(2, st.szAddress, &pstIe->stAddr);
        memcpy(pstIe->au8Mac, st.au8Mac, sizeof(pstIe->au8Mac));
        pstIe->u32SendRarp = st.NeedSendRarp;
        char szMac[16] = {};
        CORE_TransMacToChar(st.au8Mac, szMac);
        OAG_LOG(BP_LOG_NOTICE, 0, "Send to spnp  [ChlIndex:%u  IP:%s  Mac:%s  NeedSendRarp:%u]",
                st.stResCode.u8MappingChlIndex, st.szAddress, szMac, st.NeedSendRarp);
    }
    // Unlike the status report, the send result goes back to the caller.
    return OAG_Mgr_SendReqObj(pszModule, VMP_MSG_PUT_IPC_SENDRARP_INFO_INNER, pstObj.get(), false);
}

// Wraps one camera in a one-element list. The address is cut to 39 characters, and the result of
// the MAC conversion is not checked.
uint32_t OAG_Mgr_SendOneRarp(const OAG_DEV_LIST_S *pstDev, uint32_t u32NeedSendRarp)
{
    OAG_RARP_INFO_S stEntry = {};
    stEntry.stResCode = pstDev->stResCode;
    snprintf(stEntry.szAddress, sizeof(stEntry.szAddress), "%.39s", pstDev->stParam.szAddress);
    (void)CORE_TransCharToMac(pstDev->szMac, stEntry.au8Mac);
    stEntry.NeedSendRarp = u32NeedSendRarp;
    uint32_t u32Ret = OAG_Mgr_PutIpcSendRarpInfo("spnp", {stEntry});
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]send rarp info failed.", u32Ret);
    return u32Ret;
}
