/*
 * The clients' channel lists (500, 501), from the channel registry.
 */
#include <cstring>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_text.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* The registry's list for one handler, freed on every path. */
template <class E>
struct RM_LIST {
    // Starts as null because the destructor hands its address to BP_MEM_FreeEx on every path,
    // including a decode failure, where no list was ever fetched.
    E *pstList = nullptr;
    uint16_t u16Num = 0;
    ~RM_LIST() { BP_MEM_FreeEx(&pstList, __FILE__, __LINE__); }
};

/* Decode, the list, the response with n entries; a failure is answered. */
template <class T, class E>
uint32_t OpenList(T *pstMsg, uint32_t (*pfnGet)(E **, uint16_t *), RM_LIST<E> *pstList)
{
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        // The decoder's own code goes only to the log; the client and the caller both get
        // CONF_E_DECODE.
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        (void)CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    u32Ret = pfnGet(&pstList->pstList, &pstList->u16Num);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video channel list, err=%d", static_cast<int>(u32Ret));
        (void)CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create create msg, err=%d", static_cast<int>(u32Ret));
        (void)CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        return u32Ret;
    }
    // The count comes from the registry and is set before encoding; the callers index At(i) with
    // the same u16Num, so i stays below it.
    pstMsg->stList.SetCount(pstList->u16Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        // The response object exists by now, so the error goes out through it and not through
        // CONF_SendCommRsp as in the earlier steps.
        CONF_SendObjRsp(pstMsg, u32Ret);
    }
    // On 0 nothing has been sent yet: the caller fills the entries and sends. On any other value
    // the client already has its answer, so the caller must return without sending again.
    return u32Ret;
}

} // namespace

uint32_t CONF_ProcQueryVideoChlListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_VIDEO_CHL_LIST_MSG_S>(pstObj);
    RM_LIST<RM_CHL_STATUS_S> stList;
    const uint32_t u32Ret = OpenList(pstMsg, RM_GetVideoChannelList, &stList);
    if (u32Ret != 0)
        return u32Ret;
    // With u16Num 0 the loop is skipped and the client still gets a successful, empty list.
    for (uint32_t i = 0; i < stList.u16Num; i++) {
        const RM_CHL_STATUS_S &stE = stList.pstList[i];
        VMP_VIDEO_CHL_S *pstIe = pstMsg->stList.At(i);
        *pstIe = VMP_VIDEO_CHL_S{};
        pstIe->stResCode = stE.stResCode;
        // The channel's code is the lookup key; the name starts out empty and is filled by
        // Cfg_Get.
        CFG_CHL_NAME_S stName{stE.stResCode, {}};
        // A failed lookup does not fail the request: the entry keeps the empty name from the reset
        // above.
        if (Cfg_Get(CFG_CHL_NAME_CMD, &stName) == 0)
            CONF_CopyText(pstIe->szName, sizeof(pstIe->szName), stName.szName, sizeof(stName.szName));
        else
            CONF_LOG(BP_LOG_DETAIL, 0, "Failed to get channel name");
        pstIe->u8State = static_cast<uint8_t>(RM_TransChannelStatus(stE.u8Online, stE.u8VideoLoss));
        pstIe->u8Registered = stE.u8Registered;
        pstIe->u16RegValue = stE.u16CapMask;
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcQueryVideoChlDetailListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_VIDEO_CHL_DETAIL_LIST_MSG_S>(pstObj);
    RM_LIST<RM_CHL_DETAIL_S> stList;
    const uint32_t u32Ret = OpenList(pstMsg, RM_GetVideoChannelDetailList, &stList);
    if (u32Ret != 0)
        return u32Ret;
    for (uint32_t i = 0; i < stList.u16Num; i++) {
        const RM_CHL_DETAIL_S &stE = stList.pstList[i];
        VMP_VIDEO_CHL_DETAIL_S *pstIe = pstMsg->stList.At(i);
        *pstIe = VMP_VIDEO_CHL_DETAIL_S{};
        pstIe->stResCode = stE.stResCode;
        pstIe->u8State = stE.u8State;
        pstIe->u8StreamNum = stE.u8Streams;
        pstIe->u8Ptz = stE.u8Ptz;
        // Copies one byte less than the field holds, so the zero left by the reset always ends the
        // name.
        memcpy(pstIe->szName, stE.szName, sizeof(pstIe->szName) - 1);
        // The cut above can fall inside a multi-byte character, hence the UTF-8 pass over the
        // copied bytes up to the first NUL.
        CORE_TruncateUTF8(static_cast<uint32_t>(strnlen(pstIe->szName, sizeof(pstIe->szName) - 1)), pstIe->szName);
        pstIe->stIpcAddr = stE.stAddr;
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
