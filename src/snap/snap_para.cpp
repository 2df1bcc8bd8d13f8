/*
 * Snapshot parameters (1800, 1801) and the grab queries (615, 740, 741) of
 * the picture module.
 */
#include <algorithm>
#include <cstring>

#include "platform/drv/drv_vcap.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"

namespace {

/* Stores one channel's parameters and applies them to its running task. */
uint32_t __SNAP_SetSnapParameter(const VMP_RES_CODE_S &stRes, const VMP_SET_SNAP_PARAMETER_MSG_S &stMsg)
{
    // The log call comes before the count check and the store, so an attempt that fails further
    // down is logged too, once for each channel tried.
    SNAP_OptLog(558, &stRes, stMsg.stUserLog.Body());
    // The loop below writes astPara by index and the query handler reads back exactly two entries,
    // so a longer list must stop here.
    if (stMsg.stSnapParam.Count() > 2) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong parameter.");
        return BP_E_PARAM;
    }
    // Starts from zero, so a message with one entry hands Cfg_Set a record whose second entry is
    // all zeros; the second entry stored earlier is not read back or merged in.
    CFG_SNAP_PARA_S stRec{};
    stRec.stResCode = stRes;
    for (uint32_t i = 0; i < stMsg.stSnapParam.Count(); i++) {
        const VMP_SNAP_PARAM_S &e = *stMsg.stSnapParam.At(i);
        // The initialiser is positional, with height before width as in VMP_SNAP_PARAM_S; the
        // query handler copies in the same order.
        stRec.astPara[i] = CFG_SNAP_PARA_ENTRY_S{e.u8SnapKind, e.u8Quality, {}, e.u32Height, e.u32Width, e.u32Interval};
    }
    uint32_t u32Ret = Cfg_Set(CFG_SNAP_PARA_CMD, &stRec);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg, err[%u]", u32Ret);
        return u32Ret;
    }
    // From here on only the running task is concerned. The record has already been stored, so a
    // device without grab nodes still reports success.
    auto &vec = SnapCtrl().vecNode;
    if (vec.empty())
        return BP_OK;
    // Channel numbers start at 1 and index the nodes as number minus 1: with 16 nodes, channel 16
    // uses vec[15], while 0 and 17 are refused.
    if (stRes.u8ChlID < 1 || stRes.u8ChlID > vec.size()) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ChlIndex %u", stRes.u8ChlID);
        return BP_E_PARAM;
    }
    SNAP_GRAB_NODE_S &st = vec[stRes.u8ChlID - 1];
    // An unused or idle node has no task to update, so storing the record is enough.
    if (st.IsUsed != 1 || st.bIsGrab != 1)
        return BP_OK;
    DRV_SNAP_GRAB_PARA_S stBlock{};
    // The update keeps the node's current grab type. If it fails, its code becomes the result
    // although the configuration has already been written.
    if ((u32Ret = SNAP_GrabCtrl2Drv(DRV_SNAP_UPDATE_GRAB, st.GrabType, &st, 0xFFFFFFFF, &stBlock)) != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to SNAP_GrabCtrl2Drv.");
    return u32Ret;
}

/* A live login for requests whose codec reads no IE 2: the caller's IE 2
 * is taken from the request itself. */
uint32_t LiveCaller(VMP_MSG_OBJ_S *pstObj)
{
    BP_MSG_IE_S *pstIe = nullptr;
    VMP_USER_LOG_INFO_S stUser{};
    const VMP_USER_LOG_INFO_S *pstUser = nullptr;
    // The length is checked before the copy so that memcpy never reads past a short IE. A missing
    // or short IE leaves pstUser null, and CORE_CheckLiveCaller decides on that.
    if (BP_FindMsgIE(pstObj->pstReqMsg, VMP_IE_USER_LOG, &pstIe) == 0 && pstIe->u16Len >= sizeof(stUser)) {
        memcpy(&stUser, VMP_IeBodyOf(pstIe), sizeof(stUser));
        pstUser = &stUser;
    }
    return CORE_CheckLiveCaller(SnapHmod(), pstObj->pstReqMsg, pstUser);
}

} // namespace

// Validates all entries first, then handles the addressed channel and the copy targets one by one,
// checking the right and storing before moving on. The first failure ends the run and is the
// answer; nothing is rolled back. For channel 3 with copies to 4 and 5, a missing right on 4
// leaves 3 changed and 4 and 5 untouched.
uint32_t SNAP_ProcSetSnapParameter(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SET_SNAP_PARAMETER_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    /* A grab task never runs with size or interval 0: such an entry is
     * refused before anything is logged or stored. */
    for (uint32_t i = 0; i < pstMsg->stSnapParam.Count(); i++) {
        const VMP_SNAP_PARAM_S &e = *pstMsg->stSnapParam.At(i);
        if (e.u32Width == 0 || e.u32Height == 0 || e.u32Interval == 0) {
            SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong parameter.");
            return SNAP_Answer(pstMsg, BP_E_PARAM);
        }
    }
    std::vector<VMP_RES_CODE_S> vecCodes{*pstMsg->stResCode.Body()};
    for (uint32_t i = 0; i < pstMsg->stCopyToChl.Count(); i++)
        vecCodes.push_back(*pstMsg->stCopyToChl.At(i));
    for (const VMP_RES_CODE_S &stRes : vecCodes) {
        if ((u32Ret = SNAP_CheckRight(pstMsg, pstMsg->stUserLog.Body(), &stRes, USER_AUTH_CONFIG)) != 0) {
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%u]", u32Ret);
            return SNAP_Answer(pstMsg, u32Ret);
        }
        if ((u32Ret = __SNAP_SetSnapParameter(stRes, *pstMsg)) != 0) {
            // A message without entries passes the zero check above, so there may be no first
            // entry to log.
            const VMP_SNAP_PARAM_S *pstFirst = pstMsg->stSnapParam.At(0);
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set snap paramater[%u %u %u]",
                     pstFirst != nullptr ? pstFirst->u8SnapKind : 0u, pstFirst != nullptr ? pstFirst->u8Quality : 0u,
                     pstFirst != nullptr ? pstFirst->u32Interval : 0u);
            return SNAP_Answer(pstMsg, u32Ret);
        }
    }
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcQuerySnapParameter(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_SNAP_PARAMETER_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = CORE_CheckLiveCaller(SnapHmod(), pstMsg->pstReqMsg, pstMsg->stUserLog.Body())) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    CFG_SNAP_PARA_S stRec{};
    stRec.stResCode = *pstMsg->stResCode.Body();
    u32Ret = Cfg_Get(CFG_SNAP_PARA_CMD, &stRec);
    // A channel that was never configured is not an error: the record is cleared again and the
    // caller receives two zero entries with success.
    if (u32Ret == CFG_E_NOREC) {
        stRec = CFG_SNAP_PARA_S{};
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg, err[%u]", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // The count is set before encoding and the entries are written after it; keep that order when
    // adding fields. It is always two, even if only one entry was configured.
    pstMsg->stRspSnapParam.SetCount(2);
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode rsp msg ie.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    for (uint32_t i = 0; i < 2; i++) {
        const CFG_SNAP_PARA_ENTRY_S &e = stRec.astPara[i];
        *pstMsg->stRspSnapParam.At(i) = VMP_SNAP_PARAM_S{e.u8Kind, e.u8Quality, {}, e.u32Height, e.u32Width, e.u32Interval};
    }
    *pstMsg->stRspMinInterval.Body() = VMP_SNAP_MIN_INTERVAL_S{SnapCtrl().u32MinGap, {}};
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcSnapGrabCapQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QRY_SNAP_GRAB_CAP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = LiveCaller(pstMsg)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_DECODE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_DECODE);
        return SNAP_Answer(pstMsg, SNAP_E_DECODE);
    }
    pstMsg->stRspGrabCap.Body()->u32Value = DRV_DevSupportSnap();
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcGrabQryResCap(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QRY_RESOLUTION_CAP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    u32Ret = LiveCaller(pstMsg);
    if (u32Ret != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    DRV_PIC_RESO_SET_S stSet{};
    u32Ret = DEV_GetSnapResoSet(&stSet);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]DRV_PIC_RESO_SET_S failed.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // With no resolutions the answer is a plain success, and the encoding step is skipped.
    if (stSet.u8Count == 0)
        return SNAP_Answer(pstMsg, BP_OK);
    // The same limited number sizes the response and bounds the copy loop: a driver count of 14
    // yields 11 entries, a count of 3 yields 3.
    const uint32_t u32Num = std::min<uint32_t>(stSet.u8Count, 11);
    pstMsg->stRspResolution.SetCount(u32Num);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_DECODE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_DECODE);
        return SNAP_Answer(pstMsg, SNAP_E_DECODE);
    }
    // The two values of each driver pair change places: index 1 fills the first field of the
    // answer and index 0 the second.
    for (uint32_t i = 0; i < u32Num; i++)
        *pstMsg->stRspResolution.At(i) = VMP_RESOLUTION_CAP_S{stSet.au32Reso[i][1], stSet.au32Reso[i][0]};
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcQryGrabStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QRY_PIC_GRAB_STATUS_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    // Used nodes are collected first because their number must be known before encoding. The
    // pointers stay good while the handler runs, since only the module changes the nodes and it
    // handles one request at a time; for the same reason no lock is taken.
    std::vector<const SNAP_GRAB_NODE_S *> vecUsed;
    for (const SNAP_GRAB_NODE_S &st : SnapCtrl().vecNode)
        if (st.IsUsed == 1)
            vecUsed.push_back(&st);
    // No node in use counts as success, answered without any status entries.
    if (vecUsed.empty())
        return SNAP_Answer(pstMsg, BP_OK);
    pstMsg->stRspGrabStatus.SetCount(static_cast<uint32_t>(vecUsed.size()));
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_STORE);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    for (size_t i = 0; i < vecUsed.size(); i++)
        *pstMsg->stRspGrabStatus.At(static_cast<uint32_t>(i)) =
            VMP_PIC_GRAB_STATUS_S{vecUsed[i]->stResCode, vecUsed[i]->GrabType};
    return SNAP_Answer(pstMsg, BP_OK);
}
