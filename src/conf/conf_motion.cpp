/*
 * Motion detection set (713) and the cameras' reports (10111).
 */
#include "src/conf/conf_motion.h"

#include <cstring>
#include <memory>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_ipc_list.h"
#include "src/conf/conf_proxy.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// The cache behind the whole module, one node per camera channel, keyed by resource code. A
// camera's report creates or refreshes a node; a client set reads it to complete the element it
// queues, and CONF_Save_MovDetectInfo writes the element back once the camera has accepted it.
// __CONF_SetMotionEnableStatus resends a node's setting when the channel comes online.
CONF_IPC_LIST<CONF_IPC_MOTION_NODE_S> gstConfIpcMotionList;

// Returns a pointer to the node held by the list, not a copy: callers that assign through it
// change the cache directly. Null means the camera has no node yet, which every caller turns into
// BP_E_PARAM.
CONF_IPC_MOTION_NODE_S *__CONF_Get_MovDetectChanCB(const VMP_RES_CODE_S &stCode)
{
    return gstConfIpcMotionList.Find(stCode);
}

/* The camera element of a target: the cached setting with the request's
 * changes. 0 or 102. */
uint32_t __CONF_Getipc_MotionDetection(const VMP_MOV_DETEC_CFG_MSG_S *pstMsg, const VMP_RES_CODE_S &stT,
                                       uint32_t u32Flag, CONF_IPC_MOTION_ELEM_S *pstElem)
{
    const bool bRect = pstMsg->stArea.Count() != 0;
    const bool bGrid = pstMsg->stAreaGrid.pstIe != nullptr;
    const bool bGridEx = pstMsg->stAreaGridEx.pstIe != nullptr;
    // Rectangles, grid and extended grid exclude one another because they share one union in the
    // element. No form at all is fine: the area then stays as cached.
    if ((bRect && (bGrid || bGridEx)) || (bGrid && bGridEx)) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "More than one motion area form");
        return BP_E_PARAM;
    }
    // A request may name only a few settings, while the element must be complete, so a camera
    // without a node cannot be configured.
    const CONF_IPC_MOTION_NODE_S *pstNode = __CONF_Get_MovDetectChanCB(stT);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "ERR IN __CONF_Get_MovDetectChanCB, resource code type[%d]",
                 stT.u8DevType);
        return BP_E_PARAM;
    }
    *pstElem = CONF_IPC_MOTION_ELEM_S{};
    pstElem->stResCode = stT;
    pstElem->u32Enable = u32Flag;
    pstElem->u32Sensitivity = pstNode->u32Sensitivity;
    pstElem->u8AreaKind = pstNode->u8AreaKind;
    // Only the union member that matches the cached kind is taken over. For rectangles the delays
    // and the minimum count stay 0 from the reset above, which does no harm in SameMotion, as it
    // skips them for that kind.
    if (pstNode->u8AreaKind == VMP_AREA_RECT) {
        memcpy(pstElem->unArea.astArea, pstNode->unArea.astArea, sizeof(pstElem->unArea.astArea));
    } else if (pstNode->u8AreaKind == VMP_AREA_GRID || pstNode->u8AreaKind == VMP_AREA_GRID_EX) {
        pstElem->unArea = pstNode->unArea;
        pstElem->u16AlarmOnDelay = pstNode->u16AlarmOnDelay;
        pstElem->u16AlarmOffDelay = pstNode->u16AlarmOffDelay;
        pstElem->u8MinCount = pstNode->u8MinCount;
    }
    if (pstMsg->stSensitive.Body() != nullptr)
        pstElem->u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
    if (bRect && (pstMsg->stArea.Count() & 0xFFu) != 0) {
        // Each rectangle lands in the slot given by its own area index, not by its position in the
        // request; slots that are not named keep the content copied from the node.
        for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++) {
            const VMP_TAMPER_AREA_INFO_S *pstR = pstMsg->stArea.At(i);
            // The index is used as an array subscript below, so it must be checked first. The
            // element may be half filled on this return, but the caller queues it only on 0.
            if (pstR->u8AreaIndex >= CONF_AREA_NUM) {
                CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "areaIndex beyond[%d]", pstR->u8AreaIndex);
                return BP_E_PARAM;
            }
            CONF_AreaFromRect(&pstElem->unArea.astArea[pstR->u8AreaIndex], *pstR);
        }
    } else if (bGrid) {
        const VMP_MOTION_AREA_INFO_S *pstG = pstMsg->stAreaGrid.Body();
        // The copy length is that of the request's bitmap, not of the union, which takes 1024
        // bytes in the element (offsets 16 to 1040). Delays and minimum count come with the grid
        // and replace the cached ones together.
        memcpy(pstElem->unArea.au8Bitmap, pstG->au8Bitmap, sizeof(pstG->au8Bitmap));
        pstElem->u16AlarmOnDelay = pstG->u16AlarmOnDelay;
        pstElem->u16AlarmOffDelay = pstG->u16AlarmOffDelay;
        pstElem->u8MinCount = pstG->u8MinCount;
    } else if (bGridEx) {
        const VMP_MOTION_AREA_INFO_EX_S *pstG = pstMsg->stAreaGridEx.Body();
        memcpy(pstElem->unArea.au8Bitmap, pstG->au8Bitmap, sizeof(pstG->au8Bitmap));
        pstElem->u16AlarmOnDelay = pstG->u16AlarmOnDelay;
        pstElem->u16AlarmOffDelay = pstG->u16AlarmOffDelay;
        pstElem->u8MinCount = pstG->u8MinCount;
    }
    return BP_OK;
}

/* One target's area: the driver for a local channel, an element for a
 * camera channel. */
uint32_t __CONF_SetMotionDetection(const VMP_MOV_DETEC_CFG_MSG_S *pstMsg, const VMP_RES_CODE_S &stT,
                                   uint32_t u32Flag, CONF_PROXY_CTX_S *pstCtx)
{
    // Starts as an error so that a device type other than 16 or 17 ends as BP_E_PARAM through the
    // common log and return below.
    uint32_t u32Ret = BP_E_PARAM;
    if (stT.u8DevType == 16) {
        // Holds pointers into the decoded request, so it must not outlive the message. With no
        // rectangles the size passed on is 0.
        std::vector<const VMP_TAMPER_AREA_INFO_S *> vecRect;
        for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++)
            vecRect.push_back(pstMsg->stArea.At(i));
        u32Ret = CONF_Areamgr_SetMotionDetection(&stT, u32Flag, pstMsg->stSensitive.Body(), vecRect.data(),
                                                 static_cast<uint32_t>(vecRect.size()));
    } else if (stT.u8DevType == 17) {
        // A camera is not contacted here; its element only joins the proxy context, and the
        // request goes out when the chain is finished. The element is queued only when it was
        // built completely.
        auto pstElem = std::make_unique<CONF_IPC_MOTION_ELEM_S>();
        u32Ret = __CONF_Getipc_MotionDetection(pstMsg, stT, u32Flag, pstElem.get());
        if (u32Ret == 0)
            CONF_Proxy_AddElem(pstCtx, pstElem.get(), sizeof(*pstElem));
    } else {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", stT.u8DevType);
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%u]Failed to config motion detect[%u %u %u %u]", u32Ret, stT.u8DevType,
                 stT.u8ResType, stT.u8MappingChlIndex, stT.u8ChlID);
    return u32Ret;
}

/* Two camera elements carry the same 10108 settings. */
bool SameMotion(const void *pvA, const void *pvB)
{
    // The resource codes are not compared, because one 10108 lists many channels but carries a
    // single setting: channels may differ, everything else must match.
    const auto *pA = static_cast<const CONF_IPC_MOTION_ELEM_S *>(pvA);
    const auto *pB = static_cast<const CONF_IPC_MOTION_ELEM_S *>(pvB);
    if (pA->u32Enable != pB->u32Enable || pA->u32Sensitivity != pB->u32Sensitivity ||
        pA->u8AreaKind != pB->u8AreaKind)
        return false;
    size_t ulArea = sizeof(pA->unArea.astArea);
    // Delays and minimum count belong to the grid kinds, so a difference there does not separate
    // two rectangle settings.
    if (pA->u8AreaKind != VMP_AREA_RECT) {
        if (pA->u16AlarmOnDelay != pB->u16AlarmOnDelay || pA->u16AlarmOffDelay != pB->u16AlarmOffDelay ||
            pA->u8MinCount != pB->u8MinCount)
            return false;
        // Only the bytes the kind uses are compared. For VMP_AREA_GRID that is the first 256 of
        // the union; what lies behind them may be left from an earlier, larger bitmap and must not
        // make two settings differ.
        ulArea = pA->u8AreaKind == VMP_AREA_GRID ? 256 : sizeof(pA->unArea.au8Bitmap);
    }
    return memcmp(&pA->unArea, &pB->unArea, ulArea) == 0;
}

/* A 10108 for the channels of ppvElems (element i's code first) carrying
 * stLast's settings with the given area kind and rectangle count. The
 * object's request message is encoded and its header set. */
VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *BuildMovDetectReq(const void *const *ppvElems, uint32_t u32Num,
                                                         const CONF_IPC_MOTION_ELEM_S &stLast, uint16_t u16Kind,
                                                         uint32_t u32Rects, uint32_t u32Seq, uint32_t *pu32Ret)
{
    // The pointer deletes the object on every early return. The encoded request message is freed
    // by hand on a failed encode, and by __CONF_ProxyMovDetectReqMsg after a commit.
    VMP_OBJ_PTR<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S> pstObj(
        VMP_CreateSetIpcMovDetectionInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        *pu32Ret = BP_E_NOMEM;
        return nullptr;
    }
    // The counts go in before VMP_Encode_Req, and the values are written through At() and Body()
    // only after it has succeeded. Keep this order when adding a block.
    pstObj->stResCode.SetCount(u32Num);
    pstObj->u16AreaKind = u16Kind;
    pstObj->stArea.SetCount(u16Kind == VMP_AREA_RECT ? u32Rects : 0);
    *pu32Ret = VMP_Encode_Req(pstObj.get());
    if (*pu32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, *pu32Ret, "Failed in VMP_ENCODE_REQ");
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return nullptr;
    }
    // Works because the resource code is the first member of the element: bytes 0 to 7, with
    // u32Enable following at offset 8.
    for (uint32_t i = 0; i < u32Num; i++)
        memcpy(pstObj->stResCode.At(i), ppvElems[i], sizeof(VMP_RES_CODE_S));
    pstObj->stEnabled.Body()->u32Value = stLast.u32Enable;
    pstObj->stSensitive.Body()->u32Sensitive = stLast.u32Sensitivity;
    if (u16Kind == VMP_AREA_RECT) {
        // The rectangle count can come from the low 16 bits of a packed argument, so it may reach
        // 65535; the second test keeps j inside astArea.
        for (uint32_t j = 0; j < pstObj->stArea.Count() && j < CONF_AREA_NUM; j++)
            *pstObj->stArea.At(j) = CONF_RectFromArea(static_cast<uint8_t>(j), stLast.unArea.astArea[j]);
    } else if (u16Kind == VMP_AREA_GRID) {
        CONF_GridToIe(pstObj->stGrid.Body(), stLast.unArea, stLast.u16AlarmOnDelay, stLast.u16AlarmOffDelay,
                      stLast.u8MinCount);
    } else if (u16Kind == VMP_AREA_GRID_EX) {
        CONF_GridToIe(pstObj->stGridEx.Body(), stLast.unArea, stLast.u16AlarmOnDelay, stLast.u16AlarmOffDelay,
                      stLast.u8MinCount);
    }
    VMP_SetReqMsgHead(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, u32Seq, gpstConfMod->stMod.u32ModId, 0,
                      gpstConfMod->stMod.hModHandle, pstObj.get());
    // Ownership passes to the caller here; both callers put the result straight into a
    // VMP_OBJ_PTR.
    return pstObj.release();
}

/* u32Arg: the request's area kind << 16 | its rectangle count. */
uint32_t __CONF_ProxyMovDetectReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t u32Arg)
{
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    /* The settings are those of the first element added (last here). */
    CONF_IPC_MOTION_ELEM_S stLast{};
    memcpy(&stLast, ppvElems[u32Num - 1], sizeof(stLast));
    // Undoes the packing of CONF_ProcMovDetecCfgReqMsg: 0x00020003 gives kind 2 and 3 rectangles.
    uint16_t u16Kind = static_cast<uint16_t>(u32Arg >> 16);
    uint32_t u32Rects = u32Arg & 0xFFFFu;
    // The request carried no area, for example just a new sensitivity. The element then holds the
    // cached area, so its own kind is sent, with all slots if that kind is rectangles.
    if (u16Kind == 0 && u32Rects == 0) {
        u32Rects = CONF_AREA_NUM;
        u16Kind = stLast.u8AreaKind;
    }
    uint32_t u32Ret = 0;
    VMP_OBJ_PTR<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S> pstObj(
        BuildMovDetectReq(ppvElems, u32Num, stLast, u16Kind, u32Rects, CONF_CurSeq(), &u32Ret));
    if (pstObj == nullptr)
        return u32Ret;
    u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    // Freed whether or not the commit succeeded; pstObj then releases only the object itself.
    BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

} // namespace

void CONF_Motion_Init()
{
    gstConfIpcMotionList.Clear();
}

uint32_t __CONF_SetMotionEnableStatus(const VMP_RES_CODE_S *pstCode)
{
    uint32_t u32Flag = 0;
    uint32_t u32Ret = __CONF_GetResCodeEnableFlag(pstCode, CFG_MOTION_ENABLE_CMD, &u32Flag);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get rescode enable", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    // A recorder flag of 0 ends here with success and sends nothing, whatever the cache says.
    // Beyond this point the camera is being switched on.
    if (u32Flag == 0)
        return BP_OK;
    CONF_IPC_MOTION_NODE_S *pstNode = __CONF_Get_MovDetectChanCB(*pstCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find MOV DETECT node!");
        return BP_E_PARAM;
    }
    if (pstNode->u32Enabled == u32Flag)
        return BP_OK;
    // The 10108 carries the whole setting and not just the flag, so the element repeats everything
    // the node holds and changes only u32Enable.
    CONF_IPC_MOTION_ELEM_S stElem{};
    stElem.stResCode = *pstCode;
    stElem.u32Enable = u32Flag;
    stElem.u32Sensitivity = pstNode->u32Sensitivity;
    stElem.unArea = pstNode->unArea;
    stElem.u16AlarmOnDelay = pstNode->u16AlarmOnDelay;
    stElem.u16AlarmOffDelay = pstNode->u16AlarmOffDelay;
    stElem.u8MinCount = pstNode->u8MinCount;
    stElem.u8AreaKind = pstNode->u8AreaKind;
    // BuildMovDetectReq expects an array of element pointers; the address of this single pointer
    // serves as an array of one.
    const void *pvElem = &stElem;
    VMP_OBJ_PTR<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S> pstObj(
        BuildMovDetectReq(&pvElem, 1, stElem, stElem.u8AreaKind, CONF_AREA_NUM, 0, &u32Ret));
    if (pstObj != nullptr)
        u32Ret = CONF_SendInner("oag_ctrl", VMP_MSG_SET_IPC_MOV_DETECTION_INNER, pstObj.get(), true);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set move detect enable", u32Ret);
        return u32Ret;
    }
    pstNode->u32Enabled = u32Flag; /* a refusal goes unnoticed: the cache keeps what was sent */
    return BP_OK;
}

std::string CONF_Motion_Dump()
{
    std::string str;
    gstConfIpcMotionList.ForEach([&str](const CONF_IPC_MOTION_NODE_S &stNode) {
        str += CONF_MtPrintf("\r\n %-12s%-12s%-12s%-12s", "channelId", "DevType", "enabled", "sensive");
        str += CONF_MtPrintf("\r\n %-12u%-12u", stNode.stResCode.u8ChlID, stNode.stResCode.u8DevType);
        str += CONF_MtPrintf("%-12u%-12u", stNode.u32Enabled, stNode.u32Sensitivity);
    });
    return str;
}

bool CONF_Motion_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_MOTION_NODE_S *pstOut)
{
    return gstConfIpcMotionList.Copy(pstResCode, pstOut);
}

uint32_t CONF_Save_MovDetectInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer)
{
    CONF_IPC_MOTION_ELEM_S stElem{};
    uint32_t u32Ret = 0;
    // When this is false the cache stays untouched and u32Ret, 0 unless the call set it, is the
    // result.
    if (!CONF_Proxy_AcceptedElem(pvElem, pstAnswer, &VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S::stResult, &stElem, &u32Ret))
        return u32Ret;
    CONF_IPC_MOTION_NODE_S *pstNode = __CONF_Get_MovDetectChanCB(stElem.stResCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find MOV DETECT node!");
        return BP_E_PARAM;
    }
    // The element is a complete setting, so the node is replaced as a whole. The next partial
    // client request is then built on what the camera accepted.
    pstNode->u32Enabled = stElem.u32Enable;
    pstNode->u32Sensitivity = stElem.u32Sensitivity;
    pstNode->unArea = stElem.unArea;
    pstNode->u16AlarmOnDelay = stElem.u16AlarmOnDelay;
    pstNode->u16AlarmOffDelay = stElem.u16AlarmOffDelay;
    pstNode->u8MinCount = stElem.u8MinCount;
    pstNode->u8AreaKind = stElem.u8AreaKind;
    return BP_OK;
}

uint32_t CONF_ProcMovDetecCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MOV_DETEC_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    // The pointer tells "not carried" from "carried as 0": without the block a null goes to
    // __CONF_SetResCodeEnableFlag, and the placeholder 0 is not used.
    const uint32_t u32Enable = pstMsg->stEnabled.Body() != nullptr ? pstMsg->stEnabled.Body()->u32Value : 0;
    const uint32_t *pu32Enable = pstMsg->stEnabled.Body() != nullptr ? &u32Enable : nullptr;
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        CONF_OptLog(511, &stT, pstMsg->stUserLog.Body());
        uint32_t u32Flag = 0;
        // Comes first because it yields u32Flag, which both the motion setting and the plan and
        // linkage step need. The walk stops at the first failing target; targets already done are
        // not rolled back here.
        u32Ret = __CONF_SetResCodeEnableFlag(&stT, pu32Enable, CFG_MOTION_ENABLE_CMD, &u32Flag);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rescode enable flag");
            break;
        }
        u32Ret = __CONF_SetMotionDetection(pstMsg, stT, u32Flag, pstCtx);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set motion detection");
            break;
        }
        u32Ret = CONF_SetPlanAndLinkage(pstMsg, stT, PLAN_TYPE_MOTION, u32Flag);
        if (u32Ret != 0)
            break;
    }
    // Kind in the upper half, rectangle count in the lower: kind 1 with 4 rectangles becomes
    // 0x00010004. A request without an area gives 0, which selects the cached kind later.
    const uint32_t u32Arg = static_cast<uint32_t>(pstMsg->u16AreaKind) << 16 | (pstMsg->stArea.Count() & 0xFFFFu);
    // Reached after success and after a break alike, so the context and the walk's result are
    // always handed on together.
    return CONF_Proxy_FinishChain(pstCtx, pstMsg->pstReqMsg, u32Ret, SameMotion, __CONF_ProxyMovDetectReqMsg, u32Arg);
}

uint32_t CONF_ProcPutIPCMovDetectMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode the request message");
        return u32Ret;
    }
    /* A report the node cannot hold is refused whole. */
    bool bBad = pstMsg->stEnabled.Body() == nullptr || pstMsg->stSensitive.Body() == nullptr;
    for (uint32_t i = 0; !bBad && i < pstMsg->stArea.Count(); i++)
        bBad = pstMsg->stArea.At(i)->u8AreaIndex >= CONF_AREA_NUM;
    // All checks are done before the node is touched, so a refused report leaves the cache as it
    // was. The area index must be in range because it is used as a subscript below.
    if (bBad) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid motion report");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    CONF_IPC_MOTION_NODE_S &stNode = gstConfIpcMotionList.Renew(*pstMsg->stResCode.Body());
    stNode.u32Enabled = pstMsg->stEnabled.Body()->u32Value;
    stNode.u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
    // If a report carries several forms, rectangles win over the grid and the grid over the
    // extended grid. The kind is stored with the data because it tells readers which union member
    // is valid.
    if (pstMsg->stArea.Count() != 0) {
        for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++) {
            const VMP_TAMPER_AREA_INFO_S *pstR = pstMsg->stArea.At(i);
            CONF_AreaFromRect(&stNode.unArea.astArea[pstR->u8AreaIndex], *pstR, 100);
        }
        stNode.u8AreaKind = VMP_AREA_RECT;
    } else if (pstMsg->stGrid.pstIe != nullptr) {
        const VMP_MOTION_AREA_INFO_S *pstG = pstMsg->stGrid.Body();
        memcpy(stNode.unArea.au8Bitmap, pstG->au8Bitmap, sizeof(pstG->au8Bitmap));
        stNode.u16AlarmOnDelay = pstG->u16AlarmOnDelay;
        stNode.u16AlarmOffDelay = pstG->u16AlarmOffDelay;
        stNode.u8MinCount = pstG->u8MinCount;
        stNode.u8AreaKind = VMP_AREA_GRID;
    } else if (pstMsg->stGridEx.pstIe != nullptr) {
        const VMP_MOTION_AREA_INFO_EX_S *pstG = pstMsg->stGridEx.Body();
        memcpy(stNode.unArea.au8Bitmap, pstG->au8Bitmap, sizeof(pstG->au8Bitmap));
        stNode.u16AlarmOnDelay = pstG->u16AlarmOnDelay;
        stNode.u16AlarmOffDelay = pstG->u16AlarmOffDelay;
        stNode.u8MinCount = pstG->u8MinCount;
        stNode.u8AreaKind = VMP_AREA_GRID_EX;
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}
