/*
 * Tamper detection and privacy masks (see conf_tamper.h).
 */
#include "src/conf/conf_tamper.h"

#include <cstring>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_ipc_list.h"
#include "src/conf/conf_proxy.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Both lists are keyed by resource code and shared by the whole file. The two Put handlers, which
// take camera reports, make sure an entry exists through Renew; other code looks entries up or
// lists them, apart from the clearing at Init. So a camera channel without a report cannot be
// configured or queried. A set request reads the cache to complete its settings, and the
// CONF_Save_ functions store them once accepted.
CONF_IPC_LIST<CONF_IPC_TAMPER_NODE_S> gstConfIpcTamperList;
CONF_IPC_LIST<CONF_IPC_MASK_NODE_S> gstConfIpcMaskList;

// Gathers pointers to a message's rectangles so that they can be passed on as one array and a
// count. The pointers lead into the message, so the vector must not be used after it is gone.
template <class RUN>
std::vector<const VMP_TAMPER_AREA_INFO_S *> RectsOf(const RUN &stRun)
{
    std::vector<const VMP_TAMPER_AREA_INFO_S *> vec;
    for (uint32_t i = 0; i < stRun.Count(); i++)
        vec.push_back(stRun.At(i));
    return vec;
}

/* ---- Tamper ---- */

uint32_t __CONF_Getipc_TamperProof(const VMP_VIDEO_PROOF_CFG_MSG_S *pstMsg, const VMP_RES_CODE_S &stT,
                                   uint32_t u32Flag, CONF_IPC_TAMPER_ELEM_S *pstElem)
{
    // The cached node is the base of the element: whatever the request leaves out keeps the cached
    // value. Without a node there is nothing to complete it from, so the target is refused.
    const CONF_IPC_TAMPER_NODE_S *pstNode = gstConfIpcTamperList.Find(stT);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "ERR IN __CONF_Get_TamperProofChanCB, resource code type[%d]",
                 stT.u8DevType);
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "ERR IN __CONF_Get_IPC_TamperProofFromChanCB, resource code type[%d]",
                 stT.u8DevType);
        return BP_E_PARAM;
    }
    *pstElem = CONF_IPC_TAMPER_ELEM_S{stT, u32Flag, pstNode->u32Sensitivity, pstNode->stArea};
    // Request values go over the cached ones, first the sensitivity, then the rectangle. A request
    // with only an enable value therefore resends the cached sensitivity and area unchanged.
    if (pstMsg->stSensitive.Body() != nullptr)
        pstElem->u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
    for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++) {
        const VMP_TAMPER_AREA_INFO_S *pstR = pstMsg->stArea.At(i);
        // A tamper node holds a single area, so only index 0 is accepted. On refusal the element
        // is already partly filled; the caller queues it only when 0 is returned.
        if (pstR->u8AreaIndex != 0)
            return BP_E_PARAM;
        CONF_AreaFromRect(&pstElem->stArea, *pstR);
    }
    return BP_OK;
}

/* A 10109 for the channels of ppvElems carrying stLast's settings and one
 * rectangle; encoded, header set. */
VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S *BuildTamperReq(const void *const *ppvElems, uint32_t u32Num,
                                                     const CONF_IPC_TAMPER_ELEM_S &stLast, uint32_t u32Seq,
                                                     uint32_t *pu32Ret)
{
    // VMP_OBJ_PTR frees the object at the end of its scope, but the message in pstReqMsg is
    // separate and needs BP_FreeMsgData: here after a failed encode, in the proxy path after the
    // commit.
    VMP_OBJ_PTR<VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S> pstObj(
        VMP_CreateSetIpcTamperProofInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        *pu32Ret = BP_E_NOMEM;
        return nullptr;
    }
    // Counts are set before the encode and values written after it. Nothing encodes the object
    // again, so the later writes have to land in the message itself.
    pstObj->stResCode.SetCount(u32Num);
    pstObj->stArea.SetCount(1);
    *pu32Ret = VMP_Encode_Req(pstObj.get());
    if (*pu32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, *pu32Ret, "Failed in VMP_ENCODE_REQ");
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return nullptr;
    }
    // Just the leading resource code of each element is copied, 8 bytes by the offsets in the
    // header. This depends on stResCode being the first member of the element.
    for (uint32_t i = 0; i < u32Num; i++)
        memcpy(pstObj->stResCode.At(i), ppvElems[i], sizeof(VMP_RES_CODE_S));
    // One enable value, sensitivity and rectangle serve all u32Num channels, so the elements
    // handed in together have to agree in everything behind the resource code.
    pstObj->stEnabled.Body()->u32Value = stLast.u32Enable;
    pstObj->stSensitive.Body()->u32Sensitive = stLast.u32Sensitivity;
    *pstObj->stArea.At(0) = CONF_RectFromArea(0, stLast.stArea);
    VMP_SetReqMsgHead(VMP_MSG_SET_IPC_TAMPER_PROOF_INNER, u32Seq, gpstConfMod->stMod.u32ModId, 0,
                      gpstConfMod->stMod.hModHandle, pstObj.get());
    return pstObj.release();
}

// Request builder that the tamper set handler gives to CONF_Proxy_FinishChain. It fetches the
// elements from the proxy context, turns them into one 10109 through BuildTamperReq and commits it
// under the current sequence number.
uint32_t __CONF_ProxyTamperProofReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t)
{
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    // The last element speaks for the group. It is copied to a local because a packed element
    // behind a void pointer need not be aligned; the index needs u32Num to be at least 1.
    CONF_IPC_TAMPER_ELEM_S stLast{};
    memcpy(&stLast, ppvElems[u32Num - 1], sizeof(stLast));
    uint32_t u32Ret = 0;
    VMP_OBJ_PTR<VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S> pstObj(
        BuildTamperReq(ppvElems, u32Num, stLast, CONF_CurSeq(), &u32Ret));
    if (pstObj == nullptr)
        return u32Ret;
    // The message is freed whether or not the commit worked, so nothing may use it after this
    // point.
    u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

/* ---- Privacy mask ---- */

uint32_t __CONF_Getipc_PrivacyMask(const VMP_AREAMGR_PRIVACYMASK_SET_MSG_S *pstMsg, const VMP_RES_CODE_S &stT,
                                   uint32_t u32Flag, CONF_IPC_MASK_ELEM_S *pstElem)
{
    const CONF_IPC_MASK_NODE_S *pstNode = gstConfIpcMaskList.Find(stT);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "ERR IN __CONF_Get_PrivacyMaskChanCB, resource code type[%d]",
                 stT.u8DevType);
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "ERR IN __CONF_Get_IPC_PrivacyMaskFromChanCB, resource code type[%d]",
                 stT.u8DevType);
        return BP_E_PARAM;
    }
    pstElem->stResCode = stT;
    pstElem->u32Enable = u32Flag;
    // All cached areas are taken over before the request's rectangles go on top. By the header's
    // sizes an area has 20 bytes and there are (92 - 12) / 20 = 4 of them, so a request naming
    // only index 2 resends areas 0, 1 and 3 as they were.
    memcpy(pstElem->astArea, pstNode->astArea, sizeof(pstElem->astArea));
    for (uint32_t i = 0; i < (pstMsg->stMask.Count() & 0xFFu); i++) {
        const VMP_TAMPER_AREA_INFO_S *pstR = pstMsg->stMask.At(i);
        // The index is used on astArea directly below, so this bound keeps the write inside the
        // array: 0 to 3 pass, 4 refuses the whole element.
        if (pstR->u8AreaIndex >= CONF_AREA_NUM)
            return BP_E_PARAM;
        CONF_AreaFromRect(&pstElem->astArea[pstR->u8AreaIndex], *pstR);
    }
    return BP_OK;
}

// Counterpart of __CONF_ProxyTamperProofReqMsg for 10110. Again the last element supplies the
// settings for every channel in the message, but here the message is built inline and freed at one
// common exit.
uint32_t __CONF_ProxyPrivacyMaskReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t)
{
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    VMP_OBJ_PTR<VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S> pstObj(
        VMP_CreateSetIpcPrivacyMaskInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        return BP_E_NOMEM;
    }
    CONF_IPC_MASK_ELEM_S stLast{};
    memcpy(&stLast, ppvElems[u32Num - 1], sizeof(stLast));
    pstObj->stResCode.SetCount(u32Num);
    // The complete set of areas is sent each time, with the position as index, so unchanged areas
    // are repeated to the camera.
    pstObj->stArea.SetCount(CONF_AREA_NUM);
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        for (uint32_t i = 0; i < u32Num; i++)
            memcpy(pstObj->stResCode.At(i), ppvElems[i], sizeof(VMP_RES_CODE_S));
        pstObj->stEnabled.Body()->u32Value = stLast.u32Enable;
        for (uint32_t j = 0; j < CONF_AREA_NUM; j++) {
            *pstObj->stArea.At(j) = CONF_RectFromArea(static_cast<uint8_t>(j), stLast.astArea[j]);
        }
        VMP_SetReqMsgHead(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, CONF_CurSeq(), gpstConfMod->stMod.u32ModId, 0,
                          gpstConfMod->stMod.hModHandle, pstObj.get());
        u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    }
    if (pstObj->pstReqMsg != nullptr)
        BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

} // namespace

void CONF_Tamper_Init()
{
    gstConfIpcTamperList.Clear();
    gstConfIpcMaskList.Clear();
}

// Brings a camera in line with the recorder's stored enable flag. A request goes out only if that
// flag is set and the cache differs: stored 1 with cached 0 sends, 1 with 1 does not. A stored 0
// returns at once, so this function never switches detection off.
uint32_t __CONF_SetTamperEnableStatus(const VMP_RES_CODE_S *pstCode)
{
    uint32_t u32Flag = 0;
    uint32_t u32Ret = __CONF_GetResCodeEnableFlag(pstCode, CFG_TAMPER_ENABLE_CMD, &u32Flag);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get rescode enable", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    if (u32Flag == 0)
        return BP_OK;
    CONF_IPC_TAMPER_NODE_S *pstNode = gstConfIpcTamperList.Find(*pstCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find Tamper Proof node!");
        return BP_E_PARAM;
    }
    if (pstNode->u32Enabled == u32Flag)
        return BP_OK;
    // 10109 carries all settings, so the cached sensitivity and area go along unchanged and only
    // the enable value is new.
    const CONF_IPC_TAMPER_ELEM_S stElem{*pstCode, u32Flag, pstNode->u32Sensitivity, pstNode->stArea};
    const void *pvElem = &stElem;
    VMP_OBJ_PTR<VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S> pstObj(BuildTamperReq(&pvElem, 1, stElem, 0, &u32Ret));
    if (pstObj != nullptr)
        u32Ret = CONF_SendInner("oag_ctrl", VMP_MSG_SET_IPC_TAMPER_PROOF_INNER, pstObj.get(), true);
    // If the build failed, u32Ret holds the code BuildTamperReq gave; otherwise it is the result
    // of the send.
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set Tamper Proof enable", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    // Only a successful send updates the cache. After a failure the flags still differ, so the
    // next call tries again.
    pstNode->u32Enabled = u32Flag;
    return BP_OK;
}

namespace {

std::string AreaRows(const CONF_AREA_S *pstArea, uint32_t u32Num)
{
    std::string str = CONF_MtPrintf("\r\n %-12s%-12s%-12s%-12s%-12s%-12s", "areaId", "enabled", "top.x", "top.y",
                                    "bot.x", "bot.y");
    for (uint32_t i = 0; i < u32Num; i++)
        str += CONF_MtPrintf("\r\n %-12u%-12u%-12u%-12u%-12u%-12u", i, pstArea[i].u8Enable, pstArea[i].u32TopLeftX,
                             pstArea[i].u32TopLeftY, pstArea[i].u32BottomRightX, pstArea[i].u32BottomRightY);
    return str;
}

} // namespace

// Gives each cached channel its own heading, value row and one-row area table. The value row comes
// from two appends, of which only the first starts a new line. An empty cache yields an empty
// string.
std::string CONF_Tamper_Dump()
{
    std::string str;
    gstConfIpcTamperList.ForEach([&str](const CONF_IPC_TAMPER_NODE_S &stNode) {
        str += CONF_MtPrintf("\r\n %-12s%-12s%-12s%-12s", "channelId", "DevType", "enabled", "sensive");
        str += CONF_MtPrintf("\r\n %-12u%-12u", stNode.stResCode.u8ChlID, stNode.stResCode.u8DevType);
        str += CONF_MtPrintf("%-12u%-12u", stNode.u32Enabled, stNode.u32Sensitivity);
        str += AreaRows(&stNode.stArea, 1);
    });
    return str;
}

std::string CONF_Mask_Dump()
{
    std::string str;
    gstConfIpcMaskList.ForEach([&str](const CONF_IPC_MASK_NODE_S &stNode) {
        str += CONF_MtPrintf("\r\n %-12s%-12s%-12s", "channelId", "DevType", "enabled");
        str += CONF_MtPrintf("\r\n %-12u%-12u", stNode.stResCode.u8ChlID, stNode.stResCode.u8DevType);
        str += CONF_MtPrintf("%-12u", stNode.u32Enabled);
        str += AreaRows(stNode.astArea, CONF_AREA_NUM);
    });
    return str;
}

// Fills the caller's struct instead of returning the node, so no pointer into the list leaves this
// file.
bool CONF_Tamper_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_TAMPER_NODE_S *pstOut)
{
    return gstConfIpcTamperList.Copy(pstResCode, pstOut);
}

bool CONF_Mask_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_MASK_NODE_S *pstOut)
{
    return gstConfIpcMaskList.Copy(pstResCode, pstOut);
}

// Moves an element's settings into the cache after the camera's answer. CONF_Proxy_AcceptedElem is
// given the stResult of that answer and fills stElem; when it returns false the cache stays as it
// was and u32Ret goes back to the caller.
uint32_t CONF_Save_TamperProofInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer)
{
    CONF_IPC_TAMPER_ELEM_S stElem{};
    uint32_t u32Ret = 0;
    if (!CONF_Proxy_AcceptedElem(pvElem, pstAnswer, &VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S::stResult, &stElem, &u32Ret))
        return u32Ret;
    CONF_IPC_TAMPER_NODE_S *pstNode = gstConfIpcTamperList.Find(stElem.stResCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find tamper proof node!");
        return BP_E_PARAM;
    }
    pstNode->u32Enabled = stElem.u32Enable;
    pstNode->u32Sensitivity = stElem.u32Sensitivity;
    pstNode->stArea = stElem.stArea;
    return BP_OK;
}

// Replaces the enable value and all areas of the node. That loses nothing, because
// __CONF_Getipc_PrivacyMask had already merged the cached areas into the element. A channel
// without a node is an error; none is created here.
uint32_t CONF_Save_PrivacyMaskInfo(const void *pvElem)
{
    if (pvElem == nullptr)
        return BP_E_NULL;
    CONF_IPC_MASK_ELEM_S stElem{};
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_IPC_MASK_NODE_S *pstNode = gstConfIpcMaskList.Find(stElem.stResCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find privacy mask node!");
        return BP_E_PARAM;
    }
    pstNode->u32Enabled = stElem.u32Enable;
    memcpy(pstNode->astArea, stElem.astArea, sizeof(pstNode->astArea));
    return BP_OK;
}

// Tamper set for one or more targets. A local channel (type 16) is configured at once through the
// area manager; a camera channel (type 17) only adds an element to the proxy context, and
// CONF_Proxy_FinishChain takes the collected elements on after the loop.
uint32_t CONF_ProcVideoTamperProofCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_PROOF_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    static constexpr CONF_OPENING_LOG_S kLog{[](uint32_t u32Err, uint16_t u16Cmd) {
        CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to decode request msg[%d]", static_cast<int>(u16Cmd));
    }};
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0, kLog);
    if (u32Ret != 0)
        return u32Ret;
    // Allocated before the first target is handled: when memory runs out, the request is answered
    // with BP_E_NOMEM and no target has been changed.
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    const uint32_t u32Enable = pstMsg->stEnabled.Body() != nullptr ? pstMsg->stEnabled.Body()->u32Value : 0;
    // A null pointer, not 0, stands for a request without an enable value, so
    // __CONF_SetResCodeEnableFlag can tell it from switching off. The steps below use the u32Flag
    // it hands back.
    const uint32_t *pu32Enable = pstMsg->stEnabled.Body() != nullptr ? &u32Enable : nullptr;
    const std::vector<const VMP_TAMPER_AREA_INFO_S *> vecRect = RectsOf(pstMsg->stArea);
    // The first target that fails ends the loop, and its code goes to CONF_Proxy_FinishChain. What
    // was set for the targets before it is not rolled back here.
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        CONF_OptLog(513, &stT, pstMsg->stUserLog.Body());
        uint32_t u32Flag = 0;
        u32Ret = __CONF_SetResCodeEnableFlag(&stT, pu32Enable, CFG_TAMPER_ENABLE_CMD, &u32Flag);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rescode enable flag");
            break;
        }
        if (stT.u8DevType == 16) {
            u32Ret = CONF_Areamgr_SetTamperProof(&stT, u32Flag, pstMsg->stSensitive.Body(), vecRect.data(),
                                                 static_cast<uint32_t>(vecRect.size()));
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to config video proof area[%d %d %d %d]",
                         static_cast<int>(u32Ret), stT.u8DevType, stT.u8ResType, stT.u8MappingChlIndex, stT.u8ChlID);
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set tamper proof");
            }
        } else if (stT.u8DevType == 17) {
            CONF_IPC_TAMPER_ELEM_S stElem{};
            u32Ret = __CONF_Getipc_TamperProof(pstMsg, stT, u32Flag, &stElem);
            if (u32Ret == 0)
                CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
        } else {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", stT.u8DevType);
            u32Ret = BP_E_PARAM;
        }
        if (u32Ret != 0)
            break;
        // Reached for both device types, but only after the target's own step returned 0, so a
        // refused target keeps its plan and linkage.
        u32Ret = CONF_SetPlanAndLinkage(pstMsg, stT, PLAN_TYPE_TAMPER, u32Flag);
        if (u32Ret != 0)
            break;
    }
    // The request builder sends the last element's settings for a whole group, so it depends on
    // the comparison passed beside it: elements may share a message only if they agree after the
    // resource code.
    return CONF_Proxy_FinishChain(pstCtx, pstMsg->pstReqMsg, u32Ret, CONF_Proxy_SameAfterCode<CONF_IPC_TAMPER_ELEM_S>,
                                  __CONF_ProxyTamperProofReqMsg, 0);
}

// Runs like the tamper set, but there is no plan or linkage step, and a camera element carries the
// full set of areas, 92 bytes instead of 36.
uint32_t CONF_ProcPrivacyMaskCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_AREAMGR_PRIVACYMASK_SET_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    /* An undecodable request is answered (50101) rather than left to the
     * gateway's time-out. */
    static constexpr CONF_OPENING_LOG_S kLog{
        [](uint32_t u32Err, uint16_t) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to decode_req. err is %d", static_cast<int>(u32Err));
        },
        [](uint32_t u32Err) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to CheckAuth .err is %d", static_cast<int>(u32Err));
        }};
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 514, kLog);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    const std::vector<const VMP_TAMPER_AREA_INFO_S *> vecRect = RectsOf(pstMsg->stMask);
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        uint32_t u32Flag = 0;
        const uint32_t u32Enable = pstMsg->stEnabled.Body()->u32Value;
        u32Ret = __CONF_SetResCodeEnableFlag(&stT, &u32Enable, CFG_PRIVACY_MASK_ENABLE_CMD, &u32Flag);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rescode enable flag");
            break;
        }
        // Type 16 takes the rectangles as sent, while type 17 has them merged over the cached
        // ones, so only the camera path fails for want of a cache entry.
        if (stT.u8DevType == 16) {
            u32Ret = CONF_Areamgr_SetPrivacyMask(&stT, u32Flag, vecRect.data(), static_cast<uint32_t>(vecRect.size()));
            if (u32Ret != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to config privacy mask[%d %d %d %d]",
                         static_cast<int>(u32Ret), stT.u8DevType, stT.u8ResType, stT.u8MappingChlIndex, stT.u8ChlID);
        } else if (stT.u8DevType == 17) {
            CONF_IPC_MASK_ELEM_S stElem{};
            u32Ret = __CONF_Getipc_PrivacyMask(pstMsg, stT, u32Flag, &stElem);
            if (u32Ret == 0)
                CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
        } else {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", stT.u8DevType);
            u32Ret = BP_E_PARAM;
        }
        if (u32Ret != 0)
            break;
    }
    return CONF_Proxy_FinishChain(pstCtx, pstMsg->pstReqMsg, u32Ret, CONF_Proxy_SameAfterCode<CONF_IPC_MASK_ELEM_S>,
                                  __CONF_ProxyPrivacyMaskReqMsg, 0);
}

// Takes a camera's report of its tamper settings. All checks come before the cache is touched, so
// a refused report leaves the earlier values in place. An accepted one gives the channel the node
// that the set handler and the online step look for.
uint32_t CONF_ProcPutIPCTamperProofMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode the request message");
        return u32Ret;
    }
    /* A report the node cannot hold is refused whole. */
    bool bBad = pstMsg->stEnabled.Body() == nullptr || pstMsg->stSensitive.Body() == nullptr;
    for (uint32_t i = 0; !bBad && i < pstMsg->stArea.Count(); i++)
        bBad = pstMsg->stArea.At(i)->u8AreaIndex != 0;
    if (bBad) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid tamper report");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    CONF_IPC_TAMPER_NODE_S &stNode = gstConfIpcTamperList.Renew(*pstMsg->stResCode.Body());
    stNode.u32Enabled = pstMsg->stEnabled.Body()->u32Value;
    stNode.u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
    // Only index 0 got past the check, so all rectangles go to the same area, a later one over an
    // earlier one. Reports pass 100 as the last argument; the set path leaves it at its default.
    for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++)
        CONF_AreaFromRect(&stNode.stArea, *pstMsg->stArea.At(i), 100);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

uint32_t CONF_ProcPutIPCPrivacyMaskMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode the request message");
        return u32Ret;
    }
    bool bBad = pstMsg->stEnabled.Body() == nullptr;
    // The loop that fills the cache uses these indexes on astArea without another test, so they
    // have to be checked here.
    for (uint32_t i = 0; !bBad && i < pstMsg->stArea.Count(); i++)
        bBad = pstMsg->stArea.At(i)->u8AreaIndex >= CONF_AREA_NUM;
    if (bBad) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid privacy mask report");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    /* The camera's state becomes the recorder's flag. */
    CFG_ENABLE_FLAG_S stFlag{stCode, pstMsg->stEnabled.Body()->u32Value};
    (void)Cfg_Set(CFG_PRIVACY_MASK_ENABLE_CMD, &stFlag);
    CONF_IPC_MASK_NODE_S &stNode = gstConfIpcMaskList.Renew(stCode);
    // The node gets the same value as the config record. The query reads the flag from the record
    // and the dump reads it from the node.
    stNode.u32Enabled = stFlag.u32Enable;
    for (uint32_t i = 0; i < pstMsg->stArea.Count(); i++) {
        const VMP_TAMPER_AREA_INFO_S *pstR = pstMsg->stArea.At(i);
        CONF_AreaFromRect(&stNode.astArea[pstR->u8AreaIndex], *pstR, 100);
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

// Answers with the recorder's enable flag, the channel name and the areas. Failures up to the name
// lookup go out through CONF_SendCommRsp; from the creation of the response on, the message object
// itself is answered.
uint32_t CONF_ProcPrivacyMaskQryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        /* Answered rather than left to the gateway's time-out. */
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req .err is %d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    uint32_t u32Flag = 0;
    u32Ret = __CONF_GetResCodeEnableFlag(&stCode, CFG_PRIVACY_MASK_ENABLE_CMD, &u32Flag);
    if (u32Ret == CFG_E_NOREC)
        u32Ret = 0; /* never set: off */
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rescode enable");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Both sources fill this zeroed image, the area manager for type 16 and the cache for type 17,
    // so the response code further down needs no distinction.
    CFG_PRIVACY_MASK_S stImage{};
    stImage.stResCode = stCode;
    if (stCode.u8DevType == 16) {
        u32Ret = CONF_Areamgr_QryPrivacyMask(&stImage);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to query privacy mask area[%d %d %d %d]",
                     static_cast<int>(u32Ret), stCode.u8DevType, stCode.u8ResType, stCode.u8MappingChlIndex,
                     stCode.u8ChlID);
    } else if (stCode.u8DevType == 17) {
        const CONF_IPC_MASK_NODE_S *pstNode = gstConfIpcMaskList.Find(stCode);
        // A camera that has not reported has no known areas. The asker gets an error rather than a
        // set of empty rectangles.
        if (pstNode == nullptr) {
            u32Ret = BP_E_GENERAL;
            CONF_LOG(BP_LOG_ERROR, u32Ret, "__CONF_Get_PrivacyMaskChanCB failed");
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to __CONF_GetIPCPrivacyMaskInfo area[%d %d %d %d]",
                     static_cast<int>(u32Ret), stCode.u8DevType, stCode.u8ResType, stCode.u8MappingChlIndex,
                     stCode.u8ChlID);
        } else {
            memcpy(stImage.astArea, pstNode->astArea, sizeof(stImage.astArea));
        }
    } else {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", stCode.u8DevType);
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get privacy mask area");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    CFG_CHL_NAME_S stName{stCode, {}};
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    if (u32Ret != 0 && u32Ret != CFG_E_NOREC) { /* an unnamed channel answers an empty name */
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chanel name,err is %d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        // The number of rectangles is fixed before the encode; their values are written after it,
        // for every area whether in use or not.
        pstMsg->stMask.SetCount(CONF_AREA_NUM);
        u32Ret = VMP_Encode_Rsp(pstMsg);
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp,err is %d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stName.szName);
    pstMsg->stEnabled.Body()->u32Value = u32Flag;
    for (uint32_t i = 0; i < CONF_AREA_NUM; i++) {
        *pstMsg->stMask.At(i) = CONF_RectFromArea(static_cast<uint8_t>(i), stImage.astArea[i]);
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
