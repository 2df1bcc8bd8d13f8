/*
 * Grab control of the picture module: the grab nodes, the state machine
 * that starts, changes and stops a channel's grab task in the driver, the
 * schedule (11018), alarm-linkage and manual (739) inputs and the picture
 * redundancy switch (11022).
 */
#include <cstring>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

// Matches none of the section types that __SNAP_DoActByStatus tests, so a node with this value
// grabs only when its manual flag is set.
constexpr uint32_t kSecNone = 255;
constexpr uint8_t kDevVirtual = 32;

/* One field of a node, under the node lock. */
void SetNode(uint32_t *pu32Field, uint32_t u32Value)
{
    // Nodes() copies the array from other modules' threads, so each write has to exclude it.
    const auto lk = SnapNodeWrite();
    *pu32Field = u32Value;
}

// An empty array is how the handlers recognise that there is nothing to control; they then answer
// 0 without calling the driver.
void ClearNodes()
{
    const auto lk = SnapNodeWrite();
    SnapCtrl().vecNode.clear();
}

/* The node of a channel number (from 1), or nullptr. */
SNAP_GRAB_NODE_S *NodeOfChl(uint32_t u32Chl)
{
    auto &vec = SnapCtrl().vecNode;
    // Channel 1 is element 0, and channel 0 is refused. The pointer leads into the vector, so it
    // must not be kept across a call that resizes or clears the array.
    return u32Chl >= 1 && u32Chl <= vec.size() ? &vec[u32Chl - 1] : nullptr;
}

/* Finds the node of the code's channel, making it the channel's on first
 * use. 102 outside the array. */
uint32_t FindOrMakeNode(const VMP_RES_CODE_S &stRes, SNAP_GRAB_NODE_S **ppstNode)
{
    // Only the channel number chooses the node; the other parts of the code do not matter here.
    SNAP_GRAB_NODE_S *pst = NodeOfChl(stRes.u8ChlID);
    if (pst == nullptr)
        return BP_E_PARAM;
    // A node in use keeps its code, section and alarm counts. A blank one, such as after
    // SNAP_ProcDevOffline, starts with all counts at 0 and no section.
    if (pst->IsUsed == 0) {
        const auto lk = SnapNodeWrite();
        *pst = SNAP_GRAB_NODE_S{};
        pst->stResCode = stRes;
        pst->GrabSec = kSecNone;
        pst->IsUsed = 1;
    }
    *ppstNode = pst;
    return BP_OK;
}

// Reads whether the channel's pictures also go to the redundancy store. On a real read error the
// flag is 0 and the code is returned, so a caller that only logs the error goes on as if the
// switch were off.
uint32_t RedunFlag(const VMP_RES_CODE_S &stRes, uint32_t *pu32Flag)
{
    CFG_PIC_REDUN_S stRec{};
    stRec.stResCode = stRes;
    uint32_t u32Ret = Cfg_Get(CFG_PIC_REDUN_CMD, &stRec);
    if (u32Ret == CFG_E_NOREC)
        u32Ret = BP_OK; /* never switched: off */
    *pu32Flag = u32Ret == BP_OK ? stRec.u8RedunStatus : 0;
    return u32Ret;
}

// Channel 1 maps to the base id itself, channel 5 to the base plus 4. The channel number must be
// at least 1, which holds for nodes found through NodeOfChl.
uint32_t GrabChlId(const SNAP_GRAB_NODE_S &st)
{
    return DRV_SNAP_GRAB_CHL_BASE + (st.stResCode.u8ChlID - 1u);
}

/* ---- Transitions ---- */

uint32_t __SNAP_DisableToEnable(uint32_t u32Type, SNAP_GRAB_NODE_S *pst)
{
    DRV_SNAP_GRAB_PARA_S stBlock{};
    // A refused start returns before the node is touched. bIsGrab stays 0, so the next input that
    // wants pictures tries the start again.
    uint32_t u32Ret = SNAP_GrabCtrl2Drv(DRV_SNAP_START_GRAB, u32Type, pst, 0xFFFFFFFF, &stBlock);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to SNAP_GrabCtrl2Drv, err[%u],ChlID[%u].", u32Ret,
                 pst->stResCode.u8ChlID);
        return u32Ret;
    }
    // The grab task runs from here on, so the redundancy step may fail without ending the function
    // early: the node must still be marked as grabbing below, or the task could not be stopped
    // later.
    uint32_t u32Flag = 0;
    u32Ret = RedunFlag(pst->stResCode, &u32Flag);
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get pic redun status failed.");
    // The node's own flag keeps a redundancy task that is already set up from being set up twice.
    // It becomes 1 only when the driver accepted the command.
    if (pst->bIsRedundancyGrab == 0 && u32Flag == 1) {
        if (SNAP_RedunGrabCtrl(1, &pst->stResCode) == BP_OK)
            SetNode(&pst->bIsRedundancyGrab, 1);
        else
            SNAP_LOG(BP_LOG_ERROR, 0, "Failed to __SNAP_StartRedunSnap, ChlID[%u].", pst->stResCode.u8ChlID);
    }
    const auto lk = SnapNodeWrite();
    pst->bIsGrab = 1;
    pst->GrabType = u32Type;
    pst->bIsManual = (u32Type & DRV_SNAP_TYPE_MANUAL) != 0 ? 1 : 0;
    // Kept because SNAP_GrabCtrl2Drv puts it into the block of each later update.
    pst->TaskID = stBlock.u32TaskId;
    return u32Ret;
}

uint32_t __SNAP_EnableToEnenable(uint32_t u32Type, SNAP_GRAB_NODE_S *pst)
{
    // With unchanged type bits there is nothing to tell the driver. A second motion alarm, for
    // example, raises MVTms from 1 to 2 but leaves the mask as it was.
    if (u32Type == pst->GrabType)
        return BP_OK;
    DRV_SNAP_GRAB_PARA_S stBlock{};
    const uint32_t u32Ret = SNAP_GrabCtrl2Drv(DRV_SNAP_UPDATE_GRAB, u32Type, pst, 0xFFFFFFFF, &stBlock);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to SNAP_GrabCtrl2Drv, err[%u],ChlID[%u]", u32Ret,
                 pst->stResCode.u8ChlID);
        return u32Ret;
    }
    // Done only after the driver took the new mask. TaskID is left alone, since the same task goes
    // on.
    const auto lk = SnapNodeWrite();
    pst->bIsGrab = 1;
    pst->GrabType = u32Type;
    pst->bIsManual = (u32Type & DRV_SNAP_TYPE_MANUAL) != 0 ? 1 : 0;
    return BP_OK;
}

/* A failed stop answers the driver's code and leaves the node grabbing, so
 * the caller knows the task still runs. */
uint32_t __SNAP_EnableToDisable(uint32_t, SNAP_GRAB_NODE_S *pst)
{
    if (pst->bIsGrab == 1) {
        // The stop addresses the task by the channel's grab id, not by its TaskID.
        uint32_t u32Id = GrabChlId(*pst);
        const uint32_t u32Ret = DRV_SnapCtl(DRV_SNAP_STOP_GRAB, &u32Id, sizeof(u32Id));
        if (u32Ret != BP_OK) {
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u], ChlID[%u].", u32Ret,
                     pst->stResCode.u8ChlID);
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SNAP_StopGrab, err[%u],ChlID[%u].", u32Ret,
                     pst->stResCode.u8ChlID);
            return u32Ret;
        }
    }
    SNAP_LOG(BP_LOG_NOTICE, 0, "Stop normal snap, update bIsGrab(before(%u)) to (after(%u))", pst->bIsGrab, 0u);
    {
        // The inner block frees the lock before the configuration is read and before SetNode takes
        // it again.
        const auto lk = SnapNodeWrite();
        pst->bIsGrab = 0;
        pst->bIsManual = 0;
        pst->GrabType = 0;
        pst->TaskID = 0;
    }
    uint32_t u32Flag = 0;
    const uint32_t u32Ret = RedunFlag(pst->stResCode, &u32Flag);
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get pic redun status failed. ulCmdType=%u", CFG_PIC_REDUN_CMD);
    // Redundancy is stopped here only while its switch is on. When the switch goes off during a
    // grab, SNAP_ProcRedundancyStor has already sent the stop.
    if (pst->bIsRedundancyGrab == 1 && u32Flag == 1) {
        if (SNAP_RedunGrabCtrl(0, &pst->stResCode) == BP_OK)
            SetNode(&pst->bIsRedundancyGrab, 0);
        else
            SNAP_LOG(BP_LOG_ERROR, 0, "Failed to __SNAP_StopRedunSnap, ChlID[%u].", pst->stResCode.u8ChlID);
    }
    return u32Ret;
}

using SNAP_TRANS_PF = uint32_t (*)(uint32_t u32Type, SNAP_GRAB_NODE_S *pst);
// Indexed by old state, then wanted state: [0][0] does nothing, [0][1] starts, [1][0] stops and
// [1][1] updates the type bits. Both indexes must be 0 or 1, which SNAP_GrabStatusCtrl checks.
const SNAP_TRANS_PF g_apfnTrans[2][2] = {
    {[](uint32_t, SNAP_GRAB_NODE_S *) { return static_cast<uint32_t>(BP_OK); }, __SNAP_DisableToEnable},
    {__SNAP_EnableToDisable, __SNAP_EnableToEnenable},
};

/* The wanted state and type bits of a node. */
uint32_t __SNAP_DoActByStatus(SNAP_GRAB_NODE_S *pst)
{
    uint32_t u32Want = 0, u32Bits = 0;
    auto Add = [&](bool bIf, uint32_t u32Bit) {
        if (bIf) {
            u32Bits |= u32Bit;
            u32Want = 1;
        }
    };
    const uint32_t s = pst->GrabSec;
    // Section 0 takes timed pictures at all times and adds a bit for each alarm kind that is
    // active. The sections below have no timed part and want a task only while their alarms last.
    if (s == 0) {
        Add(true, DRV_SNAP_TYPE_TIMED);
        Add(pst->MVTms > 0, DRV_SNAP_TYPE_MOTION);
        Add(pst->IOAlmTms > 0, DRV_SNAP_TYPE_ALARM_IN);
        Add(pst->VLTimes > 0, DRV_SNAP_TYPE_VIDEO_LOSS);
        Add(pst->AudioTms > 0, DRV_SNAP_TYPE_AUDIO);
    }
    // Sections 1 and 2 follow one alarm kind, 4 follows either of the two. With section 4, MVTms 1
    // and IOAlmTms 0, only the motion bit is set.
    if (s == 1 || s == 4 || s == 10)
        Add(pst->MVTms > 0, DRV_SNAP_TYPE_MOTION);
    if (s == 2 || s == 4 || s == 10)
        Add(pst->IOAlmTms > 0, DRV_SNAP_TYPE_ALARM_IN);
    // Section 3 needs both alarms at once: with MVTms 1 and IOAlmTms 0 nothing is wanted, and a
    // running task is stopped. For section 10 this adds no bit that the lines above have not set
    // already.
    if (s == 3 || s == 10)
        Add(pst->MVTms > 0 && pst->IOAlmTms > 0, DRV_SNAP_TYPE_MOTION | DRV_SNAP_TYPE_ALARM_IN);
    if (s == 10) {
        Add(pst->AudioTms > 0, DRV_SNAP_TYPE_AUDIO);
        Add(pst->VLTimes > 0, DRV_SNAP_TYPE_VIDEO_LOSS);
    }
    // Manual grabbing does not depend on the section, so it also keeps the task running when no
    // schedule is in force.
    Add(pst->bIsManual == 1, DRV_SNAP_TYPE_MANUAL);
    // The old state is what the node records, not what was last asked for, so a transition that
    // failed earlier is tried again with the next input.
    const uint32_t u32Ret = SNAP_GrabStatusCtrl(pst->bIsGrab, u32Want, u32Bits, pst);
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed[%u] to SNAP_GrabStatusCtrl.", u32Ret);
    return u32Ret;
}

/* Counting rule of the alarm kinds 1 and 2 (on != 0 adds) and 5 and 9
 * (on == 1 adds); never below 0. */
void Count(uint32_t *pu32, bool bAdd)
{
    // An alarm end without a counted start leaves 0; without that floor the unsigned count would
    // wrap round and the alarm would seem to last for ever.
    const auto lk = SnapNodeWrite();
    if (bAdd)
        (*pu32)++;
    else if (*pu32 > 0)
        (*pu32)--;
}

/* Redundancy block of a channel. */
DRV_SNAP_STOR_S RedunBlock(const VMP_RES_CODE_S &stRes)
{
    DRV_SNAP_STOR_S st{};
    st.u8ChanType = 19;
    st.u8SlotId = stRes.u8SlotID;
    st.u8PortId = stRes.u8PortID;
    st.u8ChanId = stRes.u8ChlID;
    st.u32DiskCmd = 2;
    return st;
}

} // namespace

/* ---- Callers and answers ---- */

uint32_t SNAP_Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    // The encoded response is taken out of the message object, so it belongs to this function,
    // which sends it and frees it once.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    // Without an encoded response the answer is built from the request's header and carries only
    // the code. Early refusals, made before VMP_Encode_Rsp, go this way.
    if (pstRsp == nullptr) {
        (void)CORE_SendNoBobyRspByReqHeader(SnapHmod(), u32Code, pstObj->pstReqMsg);
        return u32Code;
    }
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    // A failure answer carries no body, even if one had been encoded.
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    const uint32_t u32Ret = BP_SendRespMsg(SnapHmod(), pstRsp);
    if (u32Ret != 0)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SendResponse Failed.", u32Ret);
    BP_FreeMsgData(pstRsp);
    // The caller gets the handler's code back, not the result of the sending, which is only
    // logged.
    return u32Code;
}

// Picks the code for a message that did not decode. If it came through the gateway and has no user
// IE, the answer is BP_E_NOAUTH instead of the caller's code.
uint32_t SNAP_DecodeFail(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    BP_MSG_IE_S *pstIe = nullptr;
    if (CORE_IsFromGateway(SnapHmod(), pstObj->pstReqMsg) && BP_FindMsgIE(pstObj->pstReqMsg, VMP_IE_USER_LOG, &pstIe) != 0)
        return BP_E_NOAUTH;
    return u32Code;
}

uint32_t SNAP_CheckRight(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes,
                         uint32_t u32Right)
{
    // No user at all is accepted from an internal sender only; through the gateway it is refused.
    if (pstUser == nullptr)
        return CORE_IsFromGateway(SnapHmod(), pstObj->pstReqMsg) ? BP_E_NOAUTH : BP_OK;
    // The inner login id passes without a check only if the message did not come through the
    // gateway. A gateway client that sends this id goes on to USER_CheckAuth like any other.
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER && !CORE_IsFromGateway(SnapHmod(), pstObj->pstReqMsg))
        return BP_OK;
    const uint32_t u32Ret = USER_CheckAuth(VMP_UserName(*pstUser).c_str(), pstUser->u32LoginID, pstRes, u32Right);
    if (u32Ret != 0)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]USER_CheckAuth failed.", u32Ret);
    return u32Ret;
}

void SNAP_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser)
{
    // Without a user the entry is written with an empty name and no address.
    if (pstUser == nullptr) {
        (void)CORE_WriteOptLog(3, u16Minor, pstRes, "", nullptr);
        return;
    }
    (void)CORE_WriteOptLog(3, u16Minor, pstRes, VMP_UserName(*pstUser).c_str(), &pstUser->stUserAddr);
}

// Code 0 gives 4 and code 2 gives 20; code 1 and all unknown codes give 12.
uint8_t SNAP_DrvQuality(uint8_t u8Code)
{
    return u8Code == 0 ? 4 : u8Code == 2 ? 20 : 12;
}

/* ---- Driver ---- */

uint32_t SNAP_GrabCtrl2Drv(uint32_t u32Cmd, uint32_t u32Type, SNAP_GRAB_NODE_S *pstNode, uint32_t u32Word,
                           DRV_SNAP_GRAB_PARA_S *pstBlock)
{
    // Read at each start and update, so the driver gets the parameters stored at that moment.
    CFG_SNAP_PARA_S stPara{};
    stPara.stResCode = pstNode->stResCode;
    uint32_t u32Ret = Cfg_Get(CFG_SNAP_PARA_CMD, &stPara);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg, err[%u]", u32Ret);
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SNAP_FillStartDrvParam, err[%u]", u32Ret);
        return u32Ret;
    }
    // The timed entry is used only when timed is the sole type. As soon as an alarm or manual bit
    // joins it, as in timed plus motion, the event entry sets size, quality and interval.
    const CFG_SNAP_PARA_ENTRY_S &e = stPara.astPara[u32Type == DRV_SNAP_TYPE_TIMED ? 0 : 1];
    /* No task runs with size or interval 0. */
    if (e.u32Width == 0 || e.u32Height == 0 || e.u32Interval == 0) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to __SNAP_FillStartDrvParam, err[%u]", BP_E_PARAM);
        return BP_E_PARAM;
    }
    *pstBlock = DRV_SNAP_GRAB_PARA_S{};
    pstBlock->u32ChlId = GrabChlId(*pstNode);
    pstBlock->u64Type = u32Type;
    pstBlock->u32Width = e.u32Width;
    pstBlock->u32Height = e.u32Height;
    pstBlock->u8Quality = SNAP_DrvQuality(e.u8Quality);
    // The record holds seconds, the driver wants milliseconds: 5 becomes 5000.
    pstBlock->u32IntervalMs = e.u32Interval * 1000;
    pstBlock->u32Word28 = u32Word;
    pstBlock->u32ChlNo = pstNode->stResCode.u8ChlID;
    pstBlock->u32Word44 = 1;
    // 0 at a start, because the node has no task then; at an update, the id the driver gave when
    // the task was started.
    pstBlock->u32TaskId = pstNode->TaskID;
    u32Ret = DRV_SnapCtl(u32Cmd, pstBlock, sizeof(*pstBlock));
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u],ChlID[%u].", u32Ret,
                 pstNode->stResCode.u8ChlID);
    return u32Ret;
}

// A flag of 1 sets the redundancy task up, any other value stops it. The node's bIsRedundancyGrab
// is not touched here; that is left to the caller.
uint32_t SNAP_RedunGrabCtrl(uint32_t u32Flag, const VMP_RES_CODE_S *pstRes)
{
    DRV_SNAP_STOR_S st = RedunBlock(*pstRes);
    uint32_t u32Ret;
    if (u32Flag == 1) {
        SNAP_LOG(BP_LOG_DETAIL, 0,
                 "szCamCode=%s,szResCode=%s,u8SlotId=%u,u8PortId=%u,u8ChanId=%u,u32Cap=%u,bIsDelIPC=%u,"
                 "stGrpInfo.szResCode=%s,stGrpInfo.u32DiskCmd=%u.\n",
                 st.szCamCode, st.szResCode, st.u8SlotId, st.u8PortId, st.u8ChanId, st.u32Cap, st.bIsDelIPC,
                 st.szNewGroup, st.u32DiskCmd);
        if ((u32Ret = DRV_SnapCtl(DRV_SR_SETUP_SNAP, &st, sizeof(st))) != BP_OK)
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl(DRV_SR_SETUP_SNAP), ChlID[%u].", st.u8ChanId);
    } else {
        SNAP_LOG(BP_LOG_DETAIL, 0, "szCamCode=%s,u8ChanId=%u,stGrpInfo.u32DiskCmd=%u.", st.szCamCode, st.u8ChanId,
                 st.u32DiskCmd);
        if ((u32Ret = DRV_SnapCtl(DRV_SR_STOP_SNAP, &st, sizeof(st))) != BP_OK)
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl(DRV_SR_STOP_SNAP), ChlID[%u].", st.u8ChanId);
    }
    return u32Ret;
}

uint32_t SNAP_GrabStatusCtrl(uint32_t u32Old, uint32_t u32New, uint32_t u32Type, SNAP_GRAB_NODE_S *pstNode)
{
    if (pstNode == nullptr)
        return BP_E_PARAM;
    // These two values index the transition table, so anything above 1 would read outside it.
    if (u32Old > 1 || u32New > 1)
        return BP_E_GENERAL;
    const uint32_t u32Ret = g_apfnTrans[u32Old][u32New](u32Type, pstNode);
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to pfSnapCtrlFun, err[%u]", u32Ret);
    return u32Ret;
}

/* ---- Start-up and events ---- */

uint32_t SNAP_Init()
{
    SNAP_CTRL_S &c = SnapCtrl();
    // Success with an empty node array: the module runs, but the handlers find no nodes and answer
    // 0 without acting.
    if (DRV_DevSupportSnap() == 0)
        return BP_OK;
    const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    {
        const auto lk = SnapNodeWrite();
        // The array gets its full size before any node is filled, so the reference taken in the
        // loop below stays valid.
        c.vecNode.assign(u32Chls, SNAP_GRAB_NODE_S{});
    }
    // The limit that SNAP_ProcAlarmLinkGrab compares with when a client switches manual grabbing
    // on.
    c.u32DrvAbility = DRV_BOARD_GetSnapChnNum();
    c.u32MinGap = DRV_BOARD_GetMinSnapGap() / 1000; /* the board keeps ms */
    for (uint32_t n = 1; n <= u32Chls; n++) {
        VMP_RES_CODE_S stRes{};
        CORE_GetChlResCode(n, &stRes);
        // The node of a virtual channel stays blank with IsUsed 0, so the services in other
        // modules pass over it.
        if (stRes.u8DevType == kDevVirtual)
            continue;
        SNAP_GRAB_NODE_S &st = c.vecNode[n - 1];
        {
            const auto lk = SnapNodeWrite();
            st.GrabSec = kSecNone;
            st.stResCode = stRes;
            st.IsUsed = 1;
        }
        CFG_SNAP_MANUAL_GRAB_S stRec{};
        stRec.stResCode = stRes;
        uint32_t u32Ret = Cfg_Get(CFG_SNAP_MANUAL_GRAB_CMD, &stRec);
        if (u32Ret == CFG_E_NOREC)
            continue; /* never switched: off */
        if (u32Ret != BP_OK) {
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Cfg_Get.", u32Ret);
            ClearNodes();
            return u32Ret;
        }
        // Nothing runs yet, so the old state is 0. A stored manual flag starts the task at once
        // with the manual type; without it the table entry for 0 to 0 does nothing. Schedule and
        // alarms arrive later as messages.
        if ((u32Ret = SNAP_GrabStatusCtrl(0, stRec.u8Manual != 0 ? 1 : 0, DRV_SNAP_TYPE_MANUAL, &st)) != BP_OK) {
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to SNAP_GrabStatusCtrl.", u32Ret);
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SNAP_GrabNodeInit Failed.", u32Ret);
            ClearNodes();
            return u32Ret;
        }
    }
    return BP_OK;
}

void SNAP_ProcDevOffline(const VMP_RES_CODE_S &stRes)
{
    SNAP_GRAB_NODE_S *pst = NodeOfChl(stRes.u8ChlID);
    if (pst == nullptr) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ChlIndex %u", stRes.u8ChlID);
        return;
    }
    if (pst->IsUsed == 0)
        return;
    // Wanted state 0 stops a running task, whatever section or alarms the node holds. If the stop
    // fails, the node is kept, as it is the only record that the task still runs.
    const uint32_t u32Ret = SNAP_GrabStatusCtrl(pst->bIsGrab, 0, 0, pst);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed[%u] to SNAP_GrabStatusCtrl.", u32Ret);
        return;
    }
    // Drops section, alarm counts and manual flag together and sets IsUsed to 0, so FindOrMakeNode
    // builds a new node with the next message. The stored manual record is not changed.
    const auto lk = SnapNodeWrite();
    *pst = SNAP_GRAB_NODE_S{};
}

/* ---- Handlers ---- */

uint32_t SNAP_ProcGrabPlan(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_PIC_GRAB_REPORT_INNER_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    const VMP_GRAB_CTRL_S &stCtrl = *pstMsg->stGrabCtrl.Body();
    // A message from another module without a user IE needs no right; one that names a user or
    // comes through the gateway needs the configuration right on the channel.
    if (pstMsg->stUserLog.Body() != nullptr || CORE_IsFromGateway(SnapHmod(), pstMsg->pstReqMsg)) {
        if ((u32Ret = SNAP_CheckRight(pstMsg, pstMsg->stUserLog.Body(), &stRes, USER_AUTH_CONFIG)) != 0)
            return SNAP_Answer(pstMsg, u32Ret);
    }
    if (SnapCtrl().vecNode.empty())
        return SNAP_Answer(pstMsg, BP_OK);
    SNAP_GRAB_NODE_S *pst = nullptr;
    if ((u32Ret = FindOrMakeNode(stRes, &pst)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]__SNAP_GrabPlanSet failed.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // The alarm type field carries the section type here. Start 1 with type 4 puts section 4 in
    // force; any other start value sets 255, whatever the type. It must be set before
    // __SNAP_DoActByStatus, which reads it from the node.
    SetNode(&pst->GrabSec, stCtrl.u16Start == 1 ? stCtrl.u16AlarmType : kSecNone);
    if ((u32Ret = __SNAP_DoActByStatus(pst)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SNAP_DoActByStatus.Err[%u]", u32Ret);
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]__SNAP_GrabPlanSet failed.", u32Ret);
    }
    return SNAP_Answer(pstMsg, u32Ret);
}

uint32_t SNAP_ProcAlarmLinkGrab(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_PIC_GRAB_CTRL_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    const VMP_GRAB_CTRL_S &stCtrl = *pstMsg->stGrabCtrl.Body();
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    if (pstUser != nullptr || CORE_IsFromGateway(SnapHmod(), pstMsg->pstReqMsg)) {
        if ((u32Ret = SNAP_CheckRight(pstMsg, pstUser, &stRes, USER_AUTH_RECORD)) != 0)
            return SNAP_Answer(pstMsg, u32Ret);
    }
    SNAP_CTRL_S &c = SnapCtrl();
    // Only switching manual grabbing on is held against the driver's limit; switching off and
    // alarm inputs are not.
    if (stCtrl.u16AlarmType == SNAP_GRAB_MANUAL && stCtrl.u16Start == 1) {
        uint32_t u32In = 0;
        uint32_t u32Cfg = SNAP_CfgIsGrabChlCnt(&stRes, &u32In);
        // The channel itself is taken out of the count, so switching it on again is not refused.
        // With a limit of 4 and four configured channels, one of those four leaves 3 and passes,
        // while a fifth channel finds 4 and is refused.
        if (u32In == 1 && u32Cfg > 0)
            u32Cfg--;
        if (u32Cfg >= c.u32DrvAbility) {
            SNAP_LOG(BP_LOG_ERROR, SNAP_E_ABILITY,
                     "SNAP_ProcAlarmLinkGrab OUT_of_SNAP_Ability StatCnt(%u),DrvAbi(%u),Cfg(%u).",
                     SNAP_StatusIsGrabChlCnt(), c.u32DrvAbility, u32Cfg);
            return SNAP_Answer(pstMsg, SNAP_E_ABILITY);
        }
    }
    if (c.vecNode.empty())
        return SNAP_Answer(pstMsg, BP_OK);
    SNAP_GRAB_NODE_S *pst = nullptr;
    if ((u32Ret = FindOrMakeNode(stRes, &pst)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    const bool bOn = stCtrl.u16Start != 0;
    switch (stCtrl.u16AlarmType) {
    case SNAP_GRAB_MOTION:
        Count(&pst->MVTms, bOn);
        break;
    case SNAP_GRAB_ALARM_IN:
        Count(&pst->IOAlmTms, bOn);
        break;
    case SNAP_GRAB_VIDEO_LOSS:
        Count(&pst->VLTimes, stCtrl.u16Start == 1);
        break;
    case SNAP_GRAB_AUDIO:
        Count(&pst->AudioTms, stCtrl.u16Start == 1);
        break;
    case SNAP_GRAB_MANUAL: {
        // Set in the node first, because __SNAP_DoActByStatus below derives the manual bit from
        // it.
        SetNode(&pst->bIsManual, bOn ? 1 : 0);
        SNAP_OptLog(bOn ? 556 : 557, &stRes, pstUser);
        CFG_SNAP_MANUAL_GRAB_S stRec{};
        stRec.stResCode = stRes;
        // The stored record is what SNAP_Init reads to resume manual grabbing after a restart, and
        // what SNAP_CfgIsGrabChlCnt counts.
        stRec.u8Manual = bOn ? 1 : 0;
        if ((u32Ret = Cfg_Set(CFG_SNAP_MANUAL_GRAB_CMD, &stRec)) != BP_OK) {
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Set.");
            return SNAP_Answer(pstMsg, u32Ret);
        }
        break;
    }
    default:
        // An unknown type is refused before any count or task is changed.
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param and u16AlmType %u.", stCtrl.u16AlarmType);
        return SNAP_Answer(pstMsg, BP_E_PARAM);
    }
    // All accepted inputs meet here: the cases above only change the node, and this call works out
    // from it whether to start, update or stop the task.
    return SNAP_Answer(pstMsg, __SNAP_DoActByStatus(pst));
}

/* Without grab nodes the flags are still stored and the answer is 0 (the
 * configuration module waits for it). */
uint32_t SNAP_ProcRedundancyStor(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_REDUNDANCY_STOR_MSG_S>(pstObj, BP_E_PARAM, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const uint8_t u8New = pstMsg->stRedundancy.Body()->u8IsRedundancyStorage;
    std::vector<VMP_RES_CODE_S> vecCodes;
    // The extra channels are handled first and the main one last. The first error ends the loop,
    // and the channels before it keep their new setting.
    for (uint32_t i = 0; i < pstMsg->stExtraRes.Count(); i++)
        vecCodes.push_back(*pstMsg->stExtraRes.At(i));
    vecCodes.push_back(*pstMsg->stResCode.Body());
    for (const VMP_RES_CODE_S &stRes : vecCodes) {
        CFG_PIC_REDUN_S stRec{};
        stRec.stResCode = stRes;
        u32Ret = Cfg_Get(CFG_PIC_REDUN_CMD, &stRec);
        if (u32Ret == CFG_E_NOREC)
            u32Ret = BP_OK; /* never set: off */
        if (u32Ret != BP_OK)
            return SNAP_Answer(pstMsg, u32Ret);
        SNAP_LOG(BP_LOG_NOTICE, 0, "SNAP recv redun control msg  Old(%u), New(%u)).", stRec.u8RedunStatus, u8New);
        // An unchanged setting causes neither a write nor a driver command.
        if (stRec.u8RedunStatus == u8New)
            continue;
        stRec.u8RedunStatus = u8New;
        // Stored before the node is looked at, so a grab that starts later finds the new value
        // through RedunFlag.
        if ((u32Ret = Cfg_Set(CFG_PIC_REDUN_CMD, &stRec)) != BP_OK)
            return SNAP_Answer(pstMsg, u32Ret);
        SNAP_GRAB_NODE_S *pst = NodeOfChl(stRes.u8ChlID);
        // Only a channel that is grabbing now has to be switched at once. For the others the
        // stored record is enough, as __SNAP_DisableToEnable reads it at the next start.
        if (pst != nullptr && pst->bIsGrab == 1 && pst->bIsRedundancyGrab != u8New) {
            (void)SNAP_RedunGrabCtrl(u8New, &stRes);
            SetNode(&pst->bIsRedundancyGrab, u8New);
        }
    }
    return SNAP_Answer(pstMsg, BP_OK);
}
