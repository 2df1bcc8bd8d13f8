/*
 * The camera side's answers to the stream-in requests (10001, 10002,
 * 10003), turned into node events for the strategy, and the "io"
 * maintenance print.
 */
#include "src/media/media.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

/* The answer as a decoded response of its codec object (the message stays
 * the platform's). */
uint32_t DecodeAnswer(VMP_MSG_OBJ_S *pstObj)
{
    (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
    uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr;
    return u32Ret;
}

/* Setup success: the camera's end and stream description, when the answer
 * names the end. */
uint32_t SetupOk(VMP_MSG_OBJ_S *pstObj, const char *pszFail)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_OK;
    uint32_t u32Ret = DecodeAnswer(pstObj);
    if (u32Ret != BP_OK) {
        /* the node waits for its guard to release it */
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to decode setup answer of seq %u.", pstObj->pstReqMsg->u32SeqNum);
        return BP_OK;
    }
    std::unique_ptr<MD_MEDIA_INFO_S> pstInfo;
    if (pstMsg->stRspMediaAddr.Count() >= 1 && pstMsg->stMediaDesc.Body() != nullptr) {
        pstInfo.reset(new (std::nothrow) MD_MEDIA_INFO_S());
        if (pstInfo == nullptr) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
            return BP_OK;
        }
        const VMP_MEDIA_ADDR_S &stAddr = *pstMsg->stRspMediaAddr.At(0);
        const VMP_MEDIA_DESC_S &stDesc = *pstMsg->stMediaDesc.Body();
        pstInfo->u8AnswerFlag = 1;
        pstInfo->stRemoteAddr = stAddr.stAddr;
        pstInfo->u16RemotePort = stAddr.u16Port;
        pstInfo->u32ParamALen = std::min<uint32_t>(stDesc.u32ParamALen, sizeof(pstInfo->au8ParamA));
        pstInfo->u32ParamBLen = std::min<uint32_t>(stDesc.u32ParamBLen, sizeof(pstInfo->au8ParamB));
        memcpy(pstInfo->au8ParamA, stDesc.au8ParamA, sizeof(pstInfo->au8ParamA));
        memcpy(pstInfo->au8ParamB, stDesc.au8ParamB, sizeof(pstInfo->au8ParamB));
        memcpy(pstInfo->au8Payload, &stDesc.u8VideoPt, 4); /* bytes 2056-2059 */
    } else {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Setup answer of seq %u names no camera address.",
               pstObj->pstReqMsg->u32SeqNum);
    }
    u32Ret = MD_IO_ProcOnvifRsp(*pstObj->pstReqMsg, 1, pstInfo.get());
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    return BP_OK;
}

uint32_t Plain(VMP_MSG_OBJ_S *pstObj, uint32_t u32Ok, const char *pszFail)
{
    uint32_t u32Ret = MD_IO_ProcOnvifRsp(*pstObj->pstReqMsg, u32Ok, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    return BP_OK;
}

} // namespace

uint32_t MD_ProcSetupRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *) { return SetupOk(pstObj, "Fail to proc set up ok msg."); }

uint32_t MD_ProcSetupRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    /* video set up without audio is a working stream */
    if (pstObj->pstReqMsg->u16Status == MD_E_AUDIO_ONLY)
        return SetupOk(pstObj, "Fail to proc set up ok msg.");
    return Plain(pstObj, 0, "Fail to proc set up err msg.");
}

uint32_t MD_ProcStartRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *) { return Plain(pstObj, 1, "Fail to proc start ok msg."); }
uint32_t MD_ProcStartRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *) { return Plain(pstObj, 0, "Fail to proc start err msg."); }
uint32_t MD_ProcReleaseRspMsg(VMP_MSG_OBJ_S *pstObj, void *) { return Plain(pstObj, 1, "Fail to proc release msg."); }

uint32_t MD_IO_ProcOnvifRsp(const BP_MSG_HEAD_S &stHead, uint32_t u32Ok, const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeBySeq(stHead.u32SeqNum);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Fail to get SI block.");
        return BP_OK;
    }
    uint32_t u32Event = 0;
    switch (stHead.u16Command) {
    case VMP_MSG_MEDIA_SETUP_FOR_IPC:
        u32Event = u32Ok != 0 ? MD_SI_EVENT_SETUP_OK : MD_SI_EVENT_SETUP_ERR;
        break;
    case VMP_MSG_MEDIA_START_FOR_IPC:
        u32Event = u32Ok != 0 ? MD_SI_EVENT_START_OK : MD_SI_EVENT_START_ERR;
        if (u32Ok != 0)
            pstNode->u64ReadyMs = BP_GetMilliSecTime();
        break;
    case VMP_MSG_MEDIA_RELEASE_FOR_IPC:
        u32Event = MD_SI_EVENT_RELEASE_OK;
        break;
    default:
        return BP_OK;
    }
    MD_LOG(BP_LOG_NOTICE, 0, "MD_IO_ProcOnvifRsp: (chlid %u TemplateNo %u u32EventID %u)",
           pstNode->stEncPoint.stResCode.u8ChlID, pstNode->stEncPoint.u8StreamIndex, u32Event);
    return MD_SI_CallStgyFunc(pstNode, u32Event, stHead.u32SeqNum, pstInfo);
}

void MD_IO_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s", "TaskNo", "UserHandle", "PointType", "MixerID",
               "TemplateNo", "AppType");
    BP_MtPrint(hMod, "\r\n");
}
