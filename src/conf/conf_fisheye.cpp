/*
 * Fisheye requests (756-758) and the camera side's answer to a provider's
 * set (10142), handed to the providers present.
 */
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/conf/conf_fisheye.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_all.h"

// Routes fisheye traffic to two optional provider slots through one pfnProc entry whose first
// argument is an operation code. The codes are numbered per slot: in both, 0 puts a camera, 1
// drops it and 2 sets; slot 0 then uses 3 for the camera side's answer, 4 for one channel and 5
// for the list, while slot 1 uses 3 for one channel and 4 for the list. An absent provider is
// skipped, so queries still answer with empty data and a set is refused.
const CONF_FISHEYE_PROVIDER_S *gapstConfFisheye[2] = {nullptr, nullptr};

namespace {

constexpr uint32_t kKindFisheye = 2;
constexpr uint32_t kKindSecond = 3;

const CONF_FISHEYE_PROVIDER_S *Provider(size_t ulSlot)
{
    // The slot must be 0 or 1, as nothing here checks the index. An entry without pfnProc counts
    // as absent, so callers may call pfnProc on any non-null result.
    const CONF_FISHEYE_PROVIDER_S *pst = gapstConfFisheye[ulSlot];
    return pst != nullptr && pst->pfnProc != nullptr ? pst : nullptr;
}

/* Frees a provider's list: the items, then the list. */
void FreeList(CONF_FISHEYE_LIST_S *pstList)
{
    // A list that was never filled arrives as nullptr, so callers can free unconditionally.
    if (pstList == nullptr)
        return;
    // The items go first because their pointer lives inside the list.
    BP_MEM_FreeEx(&pstList->pItems, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
}

} // namespace

void CONF_Fisheye_Init()
{
    // Tests pfnInit directly instead of using Provider(), so an entry without pfnProc is still
    // initialised. The result is ignored: a failed init does not take the provider out of the
    // table.
    for (const CONF_FISHEYE_PROVIDER_S *pst : gapstConfFisheye) {
        if (pst != nullptr && pst->pfnInit != nullptr)
            (void)pst->pfnInit();
    }
}

void CONF_Fisheye_PutIPCBasicInfo(const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S *pstCode = pstMsg->stResCode.Body();
    const VMP_IPC_BASE_INFO_S *pstBase = pstMsg->stBaseInfo.Body();
    const VMP_FISHEYE_INFO_S *pstFish = pstMsg->stExtraInfo.Body();
    const VMP_IPC_DEV_INFO_S *pstDev = pstMsg->stDevInfo.Body();
    if (pstCode == nullptr || pstBase == nullptr)
        return;
    // A missing device part gives mode 0, which falls outside 1 to 11 and so keeps the first
    // provider out.
    const uint32_t u32Mode = pstDev != nullptr ? pstDev->u32FisheyeMode : 0;
    if (Provider(0) != nullptr && pstFish != nullptr && u32Mode >= 1 && u32Mode <= 11) {
        CONF_FISHEYE_ITEM_S stItem{*pstCode, {pstFish->u32Value1, pstFish->u32Value2, pstFish->u32Value3},
                                   pstBase->u8ProtoKind};
        const uint32_t u32Ret = Provider(0)->pfnProc(0, &stItem, nullptr);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to put fisheye(%u) info of chl[%u].", kKindFisheye,
                     pstCode->u8ChlID);
    }
    // Independent of the block above: one message can reach both providers, and a failure of the
    // first does not stop the second.
    if (Provider(1) != nullptr && pstBase->u8ProtoKind == kKindSecond) {
        // The providers take a non-const pointer, so they get a copy and the decoded message stays
        // untouched.
        VMP_RES_CODE_S stCode = *pstCode;
        const uint32_t u32Ret = Provider(1)->pfnProc(0, &stCode, nullptr);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to put fisheye(%u) info of chl[%u].", kKindSecond,
                     pstCode->u8ChlID);
    }
}

void CONF_Fisheye_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor)
{
    // Slot 2 stands for "no provider for this event". The range test below must come before
    // Provider(), which would otherwise index past the two-entry table.
    const size_t ulSlot = u32Minor == 256 ? 0 : u32Minor == 128 ? 1 : 2;
    if (ulSlot > 1 || Provider(ulSlot) == nullptr)
        return;
    VMP_RES_CODE_S stCode = *pstResCode;
    const uint32_t u32Ret = Provider(ulSlot)->pfnProc(1, &stCode, nullptr);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to drop fisheye chl[%u] on event %u.", stCode.u8ChlID, u32Minor);
}

uint32_t __CONF_Fisheye_SetInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_FISHEYE_INFO_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req msg.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if ((u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), &stCode, USER_AUTH_CONFIG)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Logged once the rights check has passed but before any provider runs, so a set that later
    // fails or is refused is in the operation log too.
    CONF_OptLog(593, &stCode, pstMsg->stUserLog.Body());
    const uint32_t u32Kind = pstMsg->stFisheye.Body()->u32FisheyeKind;
    if (u32Kind == kKindFisheye && Provider(0) != nullptr) {
        /* The provider answers the client itself. */
        if ((u32Ret = Provider(0)->pfnProc(2, pstMsg, nullptr)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set fisheye(%u) cfg.", u32Kind);
        return u32Ret;
    }
    if (u32Kind == kKindSecond && Provider(1) != nullptr) {
        // The second provider gets only the channel and u32Value2; the other values of the request
        // are not passed on.
        CONF_FISHEYE_ITEM2_S stItem{stCode, pstMsg->stFisheye.Body()->u32Value2};
        if ((u32Ret = Provider(1)->pfnProc(2, &stItem, nullptr)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set fisheye(%u) cfg.", u32Kind);
        // Unlike the first provider's branch, the answer is sent from here, on success as well as
        // on failure.
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    /* Nobody would answer: the client hears at once instead of timing out. */
    CONF_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Failed to set fisheye(%u) cfg.", u32Kind);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOTSUPP);
}

uint32_t __CONF_Fisheye_QryInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_FISHEYE_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req msg.");
    else if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp msg.");
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get fisheye cfg.");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    VMP_FISHEYE_INFO_S *pstIe = pstMsg->stFisheye.Body();
    // Cleared after encoding because the values are filled in afterwards; if no provider delivers
    // any, the client receives zeros.
    memset(pstIe, 0, sizeof(*pstIe));
    bool bDone = false;
    // The second provider is asked first. If it fails, the first one is tried and its result
    // replaces the error code.
    if (Provider(1) != nullptr) {
        CONF_FISHEYE_ITEM2_S stItem{stCode, 0};
        u32Ret = Provider(1)->pfnProc(3, &stItem, nullptr);
        if (u32Ret == 0) {
            pstIe->u32Value2 = stItem.u32Value;
            pstIe->u32FisheyeKind = kKindSecond;
            bDone = true;
        } else {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry fisheye cfg.");
        }
    }
    if (!bDone && Provider(0) != nullptr) {
        CONF_FISHEYE_ITEM_S stItem{stCode, {}, 0};
        u32Ret = Provider(0)->pfnProc(4, &stItem, nullptr);
        if (u32Ret == 0)
            *pstIe = VMP_FISHEYE_INFO_S{stItem.au32Value[0], stItem.au32Value[1], stItem.au32Value[2], stItem.u32Kind, {}};
        else
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry fisheye cfg.");
        // Set on failure too, so that the first provider's error reaches the client instead of
        // being reset to 0 below.
        bDone = true;
    }
    if (!bDone) {
        CONF_LOG(BP_LOG_DETAIL, 0, "Fisheye is not support.");
        u32Ret = 0;
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t __CONF_Fisheye_QryListMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_FISHEYE_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return u32Ret;
    }
    CONF_FISHEYE_LIST_S *pstA = nullptr;
    CONF_FISHEYE_LIST_S *pstB = nullptr;
    if (Provider(0) != nullptr) {
        if ((u32Ret = Provider(0)->pfnProc(5, &pstA, pstMsg->pstRspMsg)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry fisheye list.");
    } else {
        CONF_LOG(BP_LOG_DETAIL, 0, "Fisheye is not support.");
    }
    // Asked only if the first provider succeeded or is absent, so the client gets both lists or an
    // error, not half a list.
    if (u32Ret == 0 && Provider(1) != nullptr && (u32Ret = Provider(1)->pfnProc(4, &pstB, nullptr)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry fisheye list.");
    const uint32_t u32A = pstA != nullptr ? pstA->u32Num : 0;
    const uint32_t u32B = pstB != nullptr ? pstB->u32Num : 0;
    if (u32Ret == 0) {
        // Both counts must be set before encoding, and the items are written after it. With 2
        // items from the first provider and 3 from the second, both counts are 5.
        pstMsg->stResCode.SetCount(u32A + u32B);
        pstMsg->stFisheye.SetCount(u32A + u32B);
        if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp msg.");
    }
    for (uint32_t i = 0; u32Ret == 0 && i < u32A; i++) {
        const auto &stItem = static_cast<const CONF_FISHEYE_ITEM_S *>(pstA->pItems)[i];
        *pstMsg->stResCode.At(i) = stItem.stResCode;
        *pstMsg->stFisheye.At(i) =
            VMP_FISHEYE_INFO_S{stItem.au32Value[0], stItem.au32Value[1], stItem.au32Value[2], stItem.u32Kind, {}};
    }
    // The second list follows the first: with u32A = 2, its item 0 lands at index 2.
    for (uint32_t i = 0; u32Ret == 0 && i < u32B; i++) {
        const auto &stItem = static_cast<const CONF_FISHEYE_ITEM2_S *>(pstB->pItems)[i];
        *pstMsg->stResCode.At(u32A + i) = stItem.stResCode;
        *pstMsg->stFisheye.At(u32A + i) = VMP_FISHEYE_INFO_S{0, stItem.u32Value, 0, kKindSecond, {}};
    }
    // Reached on the error paths as well, since the first list may already exist when the second
    // query or the encoding fails.
    FreeList(pstA);
    FreeList(pstB);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t __CONF_Fisheye_ProcSetFisheyeInfoInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // With no first provider the answer is dropped and counts as handled, not as an error.
    if (Provider(0) == nullptr) {
        CONF_LOG(BP_LOG_DETAIL, 0, "Fisheye is not support.");
        return BP_OK;
    }
    const uint32_t u32Ret = Provider(0)->pfnProc(3, pstObj, nullptr);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc set fisheye inner rsp.");
    return u32Ret;
}
