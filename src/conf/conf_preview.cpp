/* Record 61 through a codec: its block carries a pointer (see conf_preview.h). */
#include "src/conf/conf_preview.h"

#include "platform/drv/drv.h"

namespace {

uint32_t WinCount() { return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(); }

uint32_t PreviewEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstRec = static_cast<const CFG_MMI_PREVIEW_S *>(pRecord);
    if (pstRec->pstEntries == nullptr)
        return BP_E_PARAM;
    uint32_t u32Num = WinCount();
    uint32_t u32Ret = Cfg_SinkPutU32(pstSink, u32Num);
    for (uint32_t i = 0; i < u32Num && u32Ret == BP_OK; i++)
        u32Ret = Cfg_SinkPut(pstSink, &pstRec->pstEntries[i], sizeof(CONF_PREVIEW_ENTRY_S));
    return u32Ret;
}

uint32_t PreviewDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pstRec = static_cast<CFG_MMI_PREVIEW_S *>(pRecord);
    uint32_t u32Num = 0;
    uint32_t u32Ret = Cfg_SourceGetU32(pstSrc, &u32Num);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Room = WinCount();
    if (pstRec->pstEntries == nullptr || u32Num > u32Room)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Num; i++) {
        u32Ret = Cfg_SourceGet(pstSrc, &pstRec->pstEntries[i], sizeof(CONF_PREVIEW_ENTRY_S));
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    for (uint32_t i = u32Num; i < u32Room; i++) {
        pstRec->pstEntries[i] = CONF_PREVIEW_ENTRY_S{};
        pstRec->pstEntries[i].u8WinNo = static_cast<uint8_t>(i);
        pstRec->pstEntries[i].stResCode.u8DevType = CONF_PREVIEW_EMPTY;
    }
    return BP_OK;
}

const CFG_CODEC_S g_stPreviewCodec = {.pfnEncode = PreviewEncode, .pfnDecode = PreviewDecode};

const CFG_DESC_S g_stPreviewDesc = {.u32CfgId = CFG_MMI_PREVIEW_CMD,
                                    .u32Size = sizeof(CFG_MMI_PREVIEW_S),
                                    .u32KeyOffset = offsetof(CFG_MMI_PREVIEW_S, stVoCode),
                                    .u32KeyLen = sizeof(VMP_RES_CODE_S),
                                    .pDefault = nullptr,
                                    .pszName = "mmi_preview",
                                    .pstCodec = &g_stPreviewCodec,
                                    .u32Flags = 0};

} // namespace

const CFG_DESC_S *CONF_PreviewCfgDesc() { return &g_stPreviewDesc; }

/* ---- Preview layout requests (107, 108) ---- */

#include <cstring>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include <memory>

#include "src/frame/core_proc.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* EV_MMI_PREVIEW_SEQ_CHANGED: major 3, 136 bytes. */
#define EV_MMI_PREVIEW_SEQ_CHANGED 0x200u
struct __attribute__((packed)) CONF_PREVIEW_SEQ_EV_S {
    uint32_t u32Cause;          /*  0 0: a client's set through conf */
    uint32_t u32VoNum;          /*  4 at most 16 */
    VMP_RES_CODE_S astVo[16];   /*  8 */
};
static_assert(sizeof(CONF_PREVIEW_SEQ_EV_S) == 136);

uint32_t __CONF_SendSeqChangEvent(const VMP_RES_CODE_S &stVo)
{
    CONF_PREVIEW_SEQ_EV_S stEv{};
    stEv.u32VoNum = 1;
    stEv.astVo[0] = stVo;
    BP_EVENT_S stEvent{3, EV_MMI_PREVIEW_SEQ_CHANGED, sizeof(stEv), &stEv};
    const uint32_t u32Ret = BP_SendEvent(gpstConfMod->stMod.hModHandle, &stEvent);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event.");
    return u32Ret;
}

} // namespace

uint32_t CONF_ProcQryMMIPreview(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_MMI_PREVIEW_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Fail to VMP_CreateRspMsg");
        return u32Ret;
    }
    const uint32_t u32Win = WinCount();
    std::vector<CONF_PREVIEW_ENTRY_S> vecWin(u32Win);
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    CFG_MMI_PREVIEW_S stRec{};
    stRec.stVoCode = *pstMsg->stVoIndex.Body();
    stRec.pstEntries = vecWin.data();
    u32Ret = Cfg_Get(CFG_MMI_PREVIEW_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Get");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    pstMsg->stRspSetPreview.SetCount(u32Win & 0xFFu);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    for (uint32_t i = 0; u32Ret == 0 && i < pstMsg->stRspSetPreview.Count(); i++) {
        VMP_SET_PREVIEW_S *pstIe = pstMsg->stRspSetPreview.At(i);
        *pstIe = VMP_SET_PREVIEW_S{};
        pstIe->u8SeqNo = static_cast<uint8_t>(i + 1);
        pstIe->stResCode = vecWin[i].stResCode;
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetMMIPreview(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_MMI_PREVIEW_MSG_S>(pstObj);
    const uint32_t u32Win = WinCount();
    std::vector<CONF_PREVIEW_ENTRY_S> vecWin(u32Win);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
    /* Only modules inside the recorder act without a user. */
    if (u32Ret == 0 && pstMsg->stUserLog.Body() == nullptr &&
        CORE_IsFromGateway(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg))
        u32Ret = BP_E_NOAUTH;
    if (u32Ret == 0 && pstMsg->stUserLog.Body() != nullptr) {
        u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_CONFIG);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "failed to USER_CheckAuth.err[%lu]", static_cast<unsigned long>(u32Ret));
        else
            CONF_OptLog(526, nullptr, pstMsg->stUserLog.Body());
    }
    /* Each camera fills at most one window; local channels and cameras not
     * bound to a channel leave theirs empty. */
    std::vector<CFG_IPC_INFO_S> vecCams(DEV_GET_DCHANN_NUM());
    CFG_IPC_LIST_S stList{0, vecCams.data()};
    if (u32Ret == 0) {
        u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Falied to get all ipc list from config file.");
    }
    if (u32Ret == 0) {
        uint32_t u32Left = stList.u32Count;
        const uint32_t u32Num = pstMsg->stSetPreview.Count() < u32Win ? pstMsg->stSetPreview.Count() : u32Win;
        for (uint32_t j = 0; j < u32Num; j++) {
            const VMP_SET_PREVIEW_S *pstIe = pstMsg->stSetPreview.At(j);
            vecWin[j].u8WinNo = pstIe->u8SeqNo;
            vecWin[j].stResCode = VMP_RES_CODE_S{CONF_PREVIEW_EMPTY, 0, 0, 0, 0, 0, 0, 0};
            for (uint32_t k = 0; k < u32Left; k++) {
                if (memcmp(&vecCams[k].stResCode, &pstIe->stResCode, sizeof(VMP_RES_CODE_S)) == 0) {
                    vecWin[j].stResCode = pstIe->stResCode;
                    vecCams[k] = vecCams[--u32Left];
                    break;
                }
            }
        }
        CFG_MMI_PREVIEW_S stRec{};
        stRec.stVoCode = *pstMsg->stVoIndex.Body();
        stRec.pstEntries = vecWin.data();
        u32Ret = Cfg_Set(CFG_MMI_PREVIEW_CMD, &stRec);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Sets");
    }
    if (u32Ret == 0) {
        u32Ret = __CONF_SendSeqChangEvent(*pstMsg->stVoIndex.Body());
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Fail to CONF_SendSeqChangEvent.");
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

/* ---- Video outputs (643, 644, 645) ---- */

namespace {

/* EV_MMI_VO_CFG_CHANGED: major 3, 32 bytes. */
#define EV_MMI_VO_CFG_CHANGED 0x400000u
struct __attribute__((packed)) CONF_VO_CFG_EV_S {
    uint32_t u32ChangedA;    /*  0 */
    uint32_t u32ChangedB;    /*  4 */
    uint32_t u32ChangedC;    /*  8 */
    uint32_t u32ChangedE;    /* 12 */
    uint16_t u16SetE;        /* 16 */
    uint8_t u8SetA;          /* 18 */
    uint8_t u8SetB;          /* 19 */
    uint8_t u8SetC;          /* 20 */
    uint8_t au8Zero[3];      /* 21 */
    VMP_RES_CODE_S stVoCode; /* 24 */
};
static_assert(sizeof(CONF_VO_CFG_EV_S) == 32);

} // namespace

uint32_t CONF_ProcVoQryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VO_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req failed.");
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg");
        return u32Ret;
    }
    CFG_VO_S stVo{};
    stVo.stVoCode = *pstMsg->stResCode.Body();
    u32Ret = Cfg_Get(CFG_VO_CMD, &stVo);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vo info");
    if (u32Ret == 0) {
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg");
    }
    if (u32Ret == 0) {
        VMP_VO_PARAM_S *pstIe = pstMsg->stParam.Body();
        *pstIe = VMP_VO_PARAM_S{stVo.u8SetA, stVo.u8SetB, stVo.u8SetC, stVo.u16SetE,
                                stVo.u32ValH, stVo.u32ValF, stVo.u32ValG, stVo.u8SetD};
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcVoSetReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VO_SET_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg");
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req");
    if (u32Ret == 0) {
        u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_CONFIG);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check user authority.");
    }
    CFG_VO_S stOld{};
    if (u32Ret == 0) {
        stOld.stVoCode = *pstMsg->stResCode.Body();
        u32Ret = Cfg_Get(CFG_VO_CMD, &stOld);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device current VO cfg");
    }
    CFG_VO_S stNew = stOld;
    if (u32Ret == 0) {
        const VMP_VO_PARAM_S &stIe = *pstMsg->stParam.Body();
        stNew.u8SetA = static_cast<uint8_t>(stIe.u32RecByte0);
        stNew.u8SetB = stIe.u8RecByte1;
        stNew.u8SetC = stIe.u8RecByte2;
        stNew.u16SetE = stIe.u16RecWord4;
        u32Ret = Cfg_Set(CFG_VO_CMD, &stNew);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vo cfg");
    }
    if (u32Ret == 0 && !(stOld.u8SetD == 1 && stNew.u8SetA != stOld.u8SetA)) {
        CONF_VO_CFG_EV_S stEv{};
        stEv.u32ChangedA = stNew.u8SetA != stOld.u8SetA ? 1 : 0;
        stEv.u32ChangedB = stNew.u8SetB != stOld.u8SetB ? 1 : 0;
        stEv.u32ChangedC = stNew.u8SetC != stOld.u8SetC ? 1 : 0;
        stEv.u32ChangedE = stNew.u16SetE != stOld.u16SetE ? 1 : 0;
        stEv.u16SetE = stNew.u16SetE;
        stEv.u8SetA = stNew.u8SetA;
        stEv.u8SetB = stNew.u8SetB;
        stEv.u8SetC = stNew.u8SetC;
        stEv.stVoCode = stNew.stVoCode;
        BP_EVENT_S stEvent{3, EV_MMI_VO_CFG_CHANGED, sizeof(stEv), &stEv};
        u32Ret = BP_SendEvent(gpstConfMod->stMod.hModHandle, &stEvent);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event.");
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Fail to CONF_SendPreviewCfgChangEvent.");
        } else {
            CONF_LOG(BP_LOG_DETAIL, 0, "Successed to notify mmi vo conf changed.");
        }
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcVoQryListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VO_QRY_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req .err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%u]", u32Ret);
        return u32Ret;
    }
    std::vector<CFG_VO_S> vecVo;
    auto pstSlot = std::make_unique<CFG_VO_SLOT_S>();
    for (uint32_t j = 0; j < DEV_GET_SLOT_NUM(); j++) {
        *pstSlot = CFG_VO_SLOT_S{};
        pstSlot->u32Slot = j;
        if (Cfg_Get(CFG_VO_SLOT_CMD, pstSlot.get()) != 0) {
            CONF_LOG(BP_LOG_DETAIL, 0, "Failed to get vo config of slot %u", j);
            continue;
        }
        if (pstSlot->u32Present == 0)
            continue;
        for (uint32_t i = 0; i < pstSlot->u32VoNum && i < CONF_VO_PER_SLOT; i++)
            vecVo.push_back(pstSlot->astVo[i]);
    }
    pstMsg->stVoList.SetCount(vecVo.size() & 0xFFu);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%u", u32Ret);
    for (uint32_t i = 0; u32Ret == 0 && i < pstMsg->stVoList.Count(); i++) {
        VMP_VO_INFO_S *pstIe = pstMsg->stVoList.At(i);
        *pstIe = VMP_VO_INFO_S{};
        pstIe->stResCode = vecVo[i].stVoCode;
        CONF_CopyText(pstIe->szName, sizeof(pstIe->szName), vecVo[i].szName, sizeof(vecVo[i].szName));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}
