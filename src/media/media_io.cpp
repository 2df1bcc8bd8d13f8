/*
 * The camera side's answers to the stream-in requests (10001, 10002,
 * 10003), turned into node events for the strategy, and the "io"
 * maintenance print.
 */
#include <algorithm>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sync.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/media/media.h"
#include "src/net/net_bw.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

/* The answer as a decoded response of its codec object (the message stays
 * the platform's). */
uint32_t DecodeAnswer(VMP_MSG_OBJ_S *pstObj)
{
    (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
    uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    // The object only borrowed the received message as its response. Clearing the pointer keeps
    // later code from sending or freeing it through the object.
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
    // Both an address and a stream description are needed. If one is absent, pstInfo stays empty
    // and the success event below is still raised, with no description.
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
        // The lengths are cut to the local buffers. The copies below take the whole destination
        // size whatever the length says, so the source arrays must be at least as large.
        pstInfo->u32ParamALen = std::min<uint32_t>(stDesc.u32ParamALen, sizeof(pstInfo->au8ParamA));
        pstInfo->u32ParamBLen = std::min<uint32_t>(stDesc.u32ParamBLen, sizeof(pstInfo->au8ParamB));
        memcpy(pstInfo->au8ParamA, stDesc.au8ParamA, sizeof(pstInfo->au8ParamA));
        memcpy(pstInfo->au8ParamB, stDesc.au8ParamB, sizeof(pstInfo->au8ParamB));
        // Takes four neighbouring one-byte fields starting at the video payload type in one copy,
        // so it depends on their order in the description matching the MD_PT indexes.
        memcpy(pstInfo->au8Payload, &stDesc.u8VideoPt, 4); /* bytes 2056-2059 */
    } else {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Setup answer of seq %u names no camera address.",
               pstObj->pstReqMsg->u32SeqNum);
    }
    // The node is found again by the sequence number of the answer. A failure of the strategy is
    // logged here and the message still counts as handled.
    u32Ret = MD_IO_ProcOnvifRsp(*pstObj->pstReqMsg, 1, pstInfo.get());
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    return BP_OK;
}

uint32_t Plain(VMP_MSG_OBJ_S *pstObj, uint32_t u32Ok, const char *pszFail)
{
    // Carries just the outcome, without a stream description; the command in the message head
    // decides which event it becomes.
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
// A release answer is passed on as done whatever its status, and the event chosen for this command
// does not depend on the outcome.
uint32_t MD_ProcReleaseRspMsg(VMP_MSG_OBJ_S *pstObj, void *) { return Plain(pstObj, 1, "Fail to proc release msg."); }

// Turns command and outcome of an answer into one node event and hands it to the strategy. The
// node is the one whose request had this sequence number; an answer that matches no node is logged
// and dropped.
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
        // Notes when the camera confirmed the start; a refused start leaves the earlier time in
        // place.
        if (u32Ok != 0)
            pstNode->u64ReadyMs = BP_GetMilliSecTime();
        break;
    case VMP_MSG_MEDIA_RELEASE_FOR_IPC:
        u32Event = MD_SI_EVENT_RELEASE_OK;
        break;
    // Answers to other commands raise no event and leave the node as it is.
    default:
        return BP_OK;
    }
    MD_LOG(BP_LOG_NOTICE, 0, "MD_IO_ProcOnvifRsp: (chlid %u TemplateNo %u u32EventID %u)",
           pstNode->stEncPoint.stResCode.u8ChlID, pstNode->stEncPoint.u8StreamIndex, u32Event);
    // The hook is optional and is told of events on the MD_ANR_STREAM index only; its result does
    // not influence the strategy call that follows.
    if (pstNode->stEncPoint.u8StreamIndex == MD_ANR_STREAM && gstMdAnrHook.pfnRecordErrCode != nullptr)
        (void)gstMdAnrHook.pfnRecordErrCode(stHead.u16Status, u32Event, &pstNode->stEncPoint.stResCode);
    return MD_SI_CallStgyFunc(pstNode, u32Event, stHead.u32SeqNum, pstInfo);
}

/* ---- Live sessions ---- */

MD_IO_CCB_S *MD_IO_ListGetNodeByTaskNo(uint32_t u32TaskNo)
{
    // Number 0 means no node, so a search for 0 finds nothing even if a session in the list still
    // holds 0.
    for (MD_IO_CCB_S &st : gstMd.lstIo)
        if (st.u32TaskNo == u32TaskNo && u32TaskNo != 0)
            return &st;
    return nullptr;
}

// Compares the raw bytes of the whole structure, reserved bytes and padding included. Decode
// points therefore have to be built from a zeroed structure, or equal receivers would not match.
MD_IO_CCB_S *MD_IO_ListGetNodeByDecPoint(const MD_DEC_POINT_S &stDec)
{
    for (MD_IO_CCB_S &st : gstMd.lstIo)
        if (memcmp(&st.stDecPoint, &stDec, sizeof(stDec)) == 0)
            return &st;
    return nullptr;
}

// Removes by address, not by number, and destroys the block with the stream-out node it owns. The
// caller's pointer is invalid afterwards.
void MD_IO_ListDelNode(MD_IO_CCB_S *pstIo)
{
    gstMd.lstIo.remove_if([pstIo](const MD_IO_CCB_S &st) { return &st == pstIo; });
}

namespace {

// When a session is stopped, user and bandwidth are passed as 0; the task number and channel are
// then what names the session to the bandwidth count.
NETWORKBW_LIVE_OUTPUT_BW_S BwRecord(const MD_IO_CCB_S &stIo, uint32_t u32User, uint32_t u32Bw)
{
    NETWORKBW_LIVE_OUTPUT_BW_S st = {};
    st.u32UserLoginHandle = u32User;
    st.u32TaskNo = stIo.u32TaskNo;
    st.stResCode = stIo.stEncPoint.stResCode;
    st.u32LiveOutPutBW = u32Bw;
    return st;
}

/* The encoder settings of the channel's streams, by stream index (from 0),
 * asked of "conf" (706) synchronously. */
uint32_t GetVideoEncodersVmp(const MD_ENC_POINT_S &stEnc, VMP_VIDEO_INFO_V2_S astOut[4])
{
    // The smart pointer releases the codec object on the way out; the request and answer messages
    // are handled separately below.
    VMP_OBJ_PTR<VMP_QUERY_STREAM_INFO_MSG_S> pstObj(VMP_CreateQueryStreamInfoMsg(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory for ge video encode.");
        return BP_E_NOMEM;
    }
    pstObj->stUserLog.pstIe = nullptr;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        // After a failed encode the request message is freed by hand, and the pointer is cleared
        // so the object no longer refers to it.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return u32Ret;
    }
    if (pstObj->stUserLog.Body() != nullptr)
        pstObj->stUserLog.Body()->u32LoginID = MD_LOGIN_INNER;
    *pstObj->stResCode.Body() = stEnc.stResCode;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    // This blocks the calling thread until "conf" answers or the wait of 5 runs out. The step
    // value tells a module that could not be found from an exchange that failed.
    u32Ret = CORE_SyncAsk({.hMod = gstMd.hMod, .u32SrcModId = gstMd.u32ModId, .pszDst = "conf",
                           .u16Command = VMP_MSG_QUERY_STREAM_INFO, .pfnSeq = MD_NextReqSeq, .u32WaitSec = 5},
                          pstObj.get(), &pstRsp, &eStep);
    if (eStep == CORE_SYNC_NO_MODULE) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id:%s.", u32Ret, "conf");
        return BP_E_FAILED;
    }
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send syn msg.");
        return u32Ret;
    }
    // From here the answer has an owner, so the returns below free it without further code.
    std::unique_ptr<BP_MSG_HEAD_S, void (*)(BP_MSG_HEAD_S *)> pstOwn(pstRsp, [](BP_MSG_HEAD_S *p) { BP_FreeMsgData(p); });
    // A nonzero status is the answering module's own error and is returned unchanged, before
    // anything is decoded.
    if (pstRsp->u16Status != 0) {
        MD_LOG(BP_LOG_ERROR, pstRsp->u16Status, "VMP Failed to u16Status : %u", pstRsp->u16Status);
        return pstRsp->u16Status;
    }
    u32Ret = CORE_SyncDecode(pstObj.get(), pstRsp);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg.");
        return u32Ret;
    }
    // At most 4 entries are read, and not more than either list holds. An entry goes to the place
    // its slot names, not to its list position: a first entry with slot 2 lands in astOut[2].
    // Places not named keep the caller's values.
    const uint32_t u32Num = std::min<uint32_t>(pstObj->stVideoInfoV1.Count(), 4);
    for (uint32_t i = 0; i < u32Num && i < pstObj->stVideoInfoV2.Count(); i++) {
        const VMP_VIDEO_INFO_V2_S *pstInfo = pstObj->stVideoInfoV2.At(i);
        if (pstInfo != nullptr && pstInfo->u8StreamSlot < 4) /* a slot of 4 or more has no entry */
            astOut[pstInfo->u8StreamSlot] = *pstInfo;
    }
    return BP_OK;
}

// Looks up the stream's configured bit rate and asks for that much output bandwidth under the
// user's login. It does not stop anything on refusal; the callers drop the session.
uint32_t StartLiveBWJudge(const MD_ENC_POINT_S &stEnc, uint32_t u32User, uint32_t u32TaskNo)
{
    uint32_t u32Entry = 0;
    // Stream indexes 1, 2 and 3 map to encoder slots 0, 1 and 3; slot 2 is skipped. Index 0 and
    // those above 3 are refused before "conf" is asked.
    switch (stEnc.u8StreamIndex) {
    case 0:
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "TemplateNo is 0, err[%d].", BP_E_PARAM);
        return BP_E_PARAM;
    case 1: u32Entry = 0; break;
    case 2: u32Entry = 1; break;
    case 3: u32Entry = 3; break;
    default:
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stream index %u is err.", stEnc.u8StreamIndex);
        return BP_E_PARAM;
    }
    VMP_VIDEO_INFO_V2_S astInfo[4] = {};
    uint32_t u32Ret = GetVideoEncodersVmp(stEnc, astInfo);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video stream parameter, err[%u].", u32Ret);
        return u32Ret;
    }
    uint32_t u32Bw = astInfo[u32Entry].u32BitRate;
    MD_LOG(BP_LOG_DETAIL, 0, "u32BitRate %u.\n", u32Bw);
    // A rate of 0, as for a slot "conf" did not report, is counted as 4096 so that the stream does
    // not pass as costing nothing.
    if (u32Bw == 0)
        u32Bw = 4096;
    NETWORKBW_LIVE_OUTPUT_BW_S stBw = {};
    stBw.u32UserLoginHandle = u32User;
    stBw.u32TaskNo = u32TaskNo;
    stBw.stResCode = stEnc.stResCode;
    stBw.u32LiveOutPutBW = u32Bw;
    MD_LOG(BP_LOG_DETAIL, 0, "Start live: u32UserLoginHandle %u, u32TaskNo %u, u8ChlID %u, u32LiveOutPutBW %u.\n",
           u32User, u32TaskNo, stEnc.stResCode.u8ChlID, u32Bw);
    u32Ret = NETWORKBW_StartLiveJudge(&stBw);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start live, err[%u].", u32Ret);
    return u32Ret;
}

/* Stops the out and forgets the session (nothing of it is left). */
void DropSession(MD_IO_CCB_S *pstIo)
{
    // The node is stopped before the list entry goes, because the deletion destroys both the node
    // and the two points passed here by reference.
    if (pstIo->pstSo != nullptr)
        (void)MD_SO_StopLive(pstIo->pstSo.get(), pstIo->stEncPoint, pstIo->stDecPoint);
    MD_IO_ListDelNode(pstIo);
}

/* The receiver's decode point, encode point and transport of a request. */
uint32_t AbstractDEInfo(VMP_MSG_OBJ_S *pstObj, MD_DEC_POINT_S *pstDec, MD_ENC_POINT_S *pstEnc,
                        MD_TRANS_PARAM_S *pstParam)
{
    *pstDec = MD_DEC_POINT_S{};
    *pstParam = MD_TRANS_PARAM_S{};
    // A client request gives login, address and port of a network receiver. The fixed values after
    // the transport are the same for all clients of this message.
    if (auto *pstMsg = VMP_As<VMP_MEDIA_START_LIVE_MSG_S>(pstObj)) {
        pstDec->u32UserHandle = pstMsg->stUserLog.Body()->u32LoginID;
        pstDec->u32PointType = MD_POINT_NET;
        pstDec->stAddr = pstMsg->stMediaAddr.Body()->stAddr;
        pstDec->u16Port = pstMsg->stMediaAddr.Body()->u16Port;
        *pstEnc = MD_EncPoint(*pstMsg->stResCode.Body(), static_cast<uint8_t>(pstMsg->stStreamIndex.Body()->u32Value));
        *pstParam = MD_TRANS_PARAM_S{static_cast<uint8_t>(pstMsg->stTransProtocol.Body()->u32Value), 3, 2, 0, 2, 0, 0};
        return BP_OK;
    }
    // For the local display the user handle stays 0. Later steps rely on that: such a session
    // skips the camera-state check and the bandwidth admission.
    if (auto *pstMsg = VMP_As<VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S>(pstObj)) {
        pstDec->u32PointType = MD_POINT_LOCAL;
        const uint32_t u32Dec = pstMsg->stLocalOutput.Body()->u32Value;
        // The output number takes the first four bytes of the address field, where the maintenance
        // print reads it back.
        memcpy(&pstDec->stAddr, &u32Dec, 4);
        *pstEnc = MD_EncPoint(*pstMsg->stResCode.Body(), static_cast<uint8_t>(pstMsg->stStreamIndex.Body()->u32Value));
        return BP_OK;
    }
    return BP_E_PARAM;
}

/* A client request that cannot be decoded is answered 50101 (the client
 * would otherwise wait for the gateway's time-out). */
bool DecodedOrRefused(VMP_MSG_OBJ_S *pstObj, bool bOurs)
{
    // A message of the wrong type is treated like one that fails to decode. After false the answer
    // has been sent, so the caller just returns.
    const uint32_t u32Ret = bOurs ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret == BP_OK)
        return true;
    MD_LOG(BP_LOG_ERROR, u32Ret, "vmp msg error.");
    MD_SendFailRsp(pstObj, MD_E_DECODE);
    return false;
}

/* A client asking for a channel that is not ready (its camera offline,
 * or a stream it does not have) is answered so; no recorder fault, and a
 * client asking in a loop must not flood the log. */
uint32_t RefusalLevel(uint32_t u32Ret) { return u32Ret == MD_E_NO_READY_SI ? BP_LOG_DETAIL : BP_LOG_ERROR; }

/* The stream-out node's OUT record. */
MD_MEDIA_INFO_S *OutInfo(MD_IO_CCB_S *pstIo)
{
    // The record exists only between setup and the answer, since the start functions release
    // pstInfo afterwards. From then on this returns nullptr.
    if (pstIo->pstSo == nullptr || pstIo->pstSo->pstInfo == nullptr)
        return nullptr;
    return &pstIo->pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo;
}

} // namespace

// Starts a session in one step: camera check, stream-out node, list entry, driver start, then
// bandwidth admission. *ppstIo is written on success only; on a later failure the new session has
// already been removed.
uint32_t MD_IO_StartLiveBegin(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc,
                              const MD_TRANS_PARAM_S *pstParam, MD_IO_CCB_S **ppstIo)
{
    // A receiver point has one session, so one already running there is stopped first. This
    // happens before the checks below: if the new start is refused, the old session is gone as
    // well.
    MD_IO_CCB_S *pstOld = MD_IO_ListGetNodeByDecPoint(stDec);
    if (pstOld != nullptr && MD_IO_StopLive(pstOld->u32TaskNo) != BP_OK)
        MD_LOG(BP_LOG_ERROR, 0, "Fail to reave the live.");
    MD_SI_CCB_S *pstSi = MD_SI_ArrayGetNodeByEncCode(stEnc);
    if (pstSi == nullptr || !MD_SI_ServesLive(*pstSi))
        return MD_E_NO_READY_SI;
    /* A client of a camera whose stream is not pulled would get nothing,
     * and its bandwidth admission would ask "conf" for settings an
     * unreached camera never reported: the channel is not ready. The
     * local display (no user) keeps binding to the local node. */
    if (stDec.u32UserHandle != 0 && MD_SI_CameraStreamOff(*pstSi))
        return MD_E_NO_READY_SI;
    // Until it is moved into the list, the node belongs to this local pointer, so the early return
    // below frees it.
    auto pstSo = std::make_unique<MD_SO_CCB_S>();
    pstSo->pstInfo = std::make_unique<MD_SO_INFO_S>();
    uint32_t u32Ret = MD_SO_Init(stDec, pstSi->u64MixerId, pstParam, pstSo.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    /* the receiver is told the camera's payload types */
    memcpy(pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo.au8Payload, pstSi->au8Payload, 4);
    // The entry is filled in place in the list and the pointer to it is what the caller gets; it
    // stays valid until the session is deleted.
    gstMd.lstIo.emplace_front();
    MD_IO_CCB_S *pstIo = &gstMd.lstIo.front();
    pstIo->u64MixerId = pstSi->u64MixerId;
    // A plain reference to the camera's node; the session does not own it.
    pstIo->pstSi = pstSi;
    pstIo->stDecPoint = stDec;
    pstIo->stEncPoint = stEnc;
    pstIo->u8AppType = 0;
    pstIo->pstSo = std::move(pstSo);
    u32Ret = MD_SO_StartLive(pstIo->pstSo.get(), stEnc);
    // The entry is already in the list here, so a failed start has to take it out again, or a
    // session without a working node would remain.
    if (u32Ret != BP_OK) {
        DropSession(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start err %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The node id doubles as the task number with which the client later stops the session. It
    // must be set before the admission, which is recorded under it.
    pstIo->u32TaskNo = pstIo->pstSo->u32NodeId;
    // A receiver without a login, such as the local display, uses no network output and is not
    // counted. A refused admission stops the node that is already running.
    if (stDec.u32UserHandle != 0) {
        u32Ret = StartLiveBWJudge(stEnc, stDec.u32UserHandle, pstIo->u32TaskNo);
        if (u32Ret != BP_OK) {
            DropSession(pstIo);
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start live bw judge, err[%u].", u32Ret);
            return u32Ret;
        }
    }
    *ppstIo = pstIo;
    return BP_OK;
}

// Stops a session by its number. An unknown number returns BP_OK, so stopping the same session
// twice is no error.
uint32_t MD_IO_StopLive(uint32_t u32TaskNo)
{
    MD_IO_CCB_S *pstIo = MD_IO_ListGetNodeByTaskNo(u32TaskNo);
    if (pstIo == nullptr)
        return BP_OK;
    // Mirrors the start: only sessions with a user were admitted, so only those give bandwidth
    // back. The record is built from the session and has to come before DropSession destroys it.
    if (pstIo->stDecPoint.u32UserHandle != 0) {
        NETWORKBW_LIVE_OUTPUT_BW_S stBw = BwRecord(*pstIo, 0, 0);
        if (NETWORKBW_StopLiveOutputBw(&stBw) != BP_OK)
            MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to stop live bandwidth. u32UserLoginHandle %u, u32Task_No %u.",
                   pstIo->stDecPoint.u32UserHandle, u32TaskNo);
    }
    DropSession(pstIo);
    return BP_OK;
}

// Finds the node the driver names by mixer id and id text, looking at camera nodes first and then
// at client sessions. A camera stream is brought in again, while a client session is ended.
uint32_t MD_IO_StopByMixerID(const char *pszUaid, uint64_t u64MixerId)
{
    // With no camera nodes at all the call ends with BP_E_NULL and the sessions are not searched.
    if (gstMd.vecSi.empty())
        return BP_E_NULL;
    for (MD_SI_CCB_S &st : gstMd.vecSi) {
        if (st.u8Used == 0 || st.u64MixerId != u64MixerId || st.stEncPoint.stResCode.u8DevType != 17)
            continue;
        // The text is compared with the id of the node's current stage, in the same decimal form
        // MdNodeBlock::PutHead writes. An id belonging to another stage does not match.
        if (std::to_string(st.au32NodeId[st.u8Stage]) != pszUaid)
            continue;
        MD_LOG(BP_LOG_NOTICE, 0, "Kick off ipc...mapIdx=%d, uaid=%s, mixerid=%d", st.stEncPoint.stResCode.u8MappingChlIndex,
               pszUaid, static_cast<int>(u64MixerId));
        // The encode point is copied so that the setup call names the same stream whatever the
        // stop call does to the entry. Stop has to come first; setup then pulls the stream anew.
        const MD_ENC_POINT_S stEnc = st.stEncPoint;
        (void)MD_SI_Strategy_Process(stEnc.stResCode, stEnc.u8StreamIndex, MD_SI_EVENT_STOP, 0, nullptr);
        (void)MD_SI_Strategy_Process(stEnc.stResCode, stEnc.u8StreamIndex, MD_SI_EVENT_SETUP, 0, nullptr);
        return BP_OK;
    }
    for (MD_IO_CCB_S &st : gstMd.lstIo) {
        if (st.u64MixerId != u64MixerId || st.pstSo == nullptr || std::to_string(st.pstSo->u32NodeId) != pszUaid)
            continue;
        MD_LOG(BP_LOG_NOTICE, 0, "SOStopLive: taskNo=%d, uaid=%s, mixerid=%d", static_cast<int>(st.u32TaskNo), pszUaid,
               static_cast<int>(u64MixerId));
        // Returning at once is necessary: the stop removes the entry the loop stands on, so the
        // walk could not go on from it.
        return MD_IO_StopLive(st.u32TaskNo);
    }
    return BP_OK;
}

// Ends what one login was watching. Task numbers are collected first and stopped afterwards,
// because MD_IO_StopLive removes entries from the list being walked.
uint32_t MD_IO_StopLiveByLogin(uint32_t u32Login)
{
    std::vector<uint32_t> vecTasks;
    for (MD_IO_CCB_S &st : gstMd.lstIo) {
        // A login is listed once per start, hence the repeated removal. With viewers 7, 9, 7 the
        // end of login 7 leaves 9, and the session goes on; without 9 it would be stopped.
        if (st.u8AppType == MD_APP_MULTICAST) {
            /* a group session is the viewers': it ends with its last one */
            while (MD_IO_DelMulticastLoginNode(st.pstSo->vecLogins, u32Login)) {
            }
            if (st.pstSo->vecLogins.empty())
                vecTasks.push_back(st.u32TaskNo);
        } else if (st.stDecPoint.u32UserHandle == u32Login) {
            // Other sessions belong to a single login and end with it.
            vecTasks.push_back(st.u32TaskNo);
        }
    }
    for (uint32_t u32Task : vecTasks)
        (void)MD_IO_StopLive(u32Task);
    return BP_OK;
}

// Picks sessions marked as port-bound: the network live start and the multicast start set the
// mark, the GB/T 28181 setup sets it depending on transport, and the local display start does not.
void MD_IO_StopAllClientLive()
{
    std::vector<uint32_t> vecTasks;
    for (const MD_IO_CCB_S &st : gstMd.lstIo)
        if (st.u32PortBound == 1)
            vecTasks.push_back(st.u32TaskNo);
    // The stop works on collected numbers, since it changes the list that was just read.
    for (uint32_t u32Task : vecTasks)
        (void)MD_IO_StopLive(u32Task);
}

// The data holds the channel code, the stream index at byte 8 and four payload values at bytes 9
// to 12, so at least 13 bytes are needed. An unknown stream is ignored.
void MD_IO_ChageVideoEncodeType(const uint8_t *pu8Data)
{
    VMP_RES_CODE_S stCode;
    // Copied out instead of cast, as the byte buffer need not be aligned for the structure.
    memcpy(&stCode, pu8Data, sizeof(stCode));
    MD_SI_CCB_S *pstSi = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(stCode, pu8Data[8]));
    if (pstSi == nullptr)
        return;
    MdNodeBlock stBlk;
    stBlk.PutHead(pstSi->u64MixerId, pstSi->au32NodeId[MD_SI_STAGE_IN]);
    stBlk.Put8(MD_BLK_VIDEO_PT, pu8Data[9]);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_RESET_PAYLOAD, stBlk.au8, MdNodeBlock::kLen);
    // A driver failure is logged and the values are stored all the same, so sessions started later
    // report the new payload types to their clients.
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to DRV_SD_RESET_PAYLOAD, err[%u]", u32Ret);
    pstSi->au8Payload[MD_PT_VIDEO] = pu8Data[9];
    pstSi->au8Payload[MD_PT_VENC] = pu8Data[10];
    pstSi->au8Payload[MD_PT_AUDIO] = pu8Data[11];
    pstSi->au8Payload[MD_PT_AUDIO_ON] = pu8Data[12];
}

// Handles a client's live request from decoding to answer. The outcome travels in the response, so
// the handler itself returns BP_OK on refusals too.
uint32_t MD_ProcStartLiveMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_START_LIVE_MSG_S>(pstObj);
    if (!DecodedOrRefused(pstObj, pstMsg != nullptr))
        return BP_OK;
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    char szUser[21] = {};
    memcpy(szUser, stUser.szUserName, sizeof(stUser.szUserName));
    // The right to the channel is checked before any session work, and the operation log entry is
    // written only after it is granted. The same right, 4, guards the local and the multicast
    // start.
    uint32_t u32Ret = USER_CheckAuth(szUser, stUser.u32LoginID, pstMsg->stResCode.Body(), 4);
    if (u32Ret != BP_OK) {
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    (void)CORE_WriteOptLog(3, 460, pstMsg->stResCode.Body(), szUser, &stUser.stUserAddr);
    MD_DEC_POINT_S stDec;
    MD_ENC_POINT_S stEnc;
    MD_TRANS_PARAM_S stParam;
    (void)AbstractDEInfo(pstObj, &stDec, &stEnc, &stParam);
    MD_IO_CCB_S *pstIo = nullptr;
    u32Ret = MD_IO_StartLiveBegin(stDec, stEnc, &stParam, &pstIo);
    if (u32Ret != BP_OK) {
        // A channel that is not ready is logged at detail level, other failures as errors; the
        // client gets the code in both cases.
        MD_LOG(RefusalLevel(u32Ret), u32Ret, "Fail to start live %d.%d, Stream  index %d, Errno %d.",
               stEnc.stResCode.u8DevType, stEnc.stResCode.u8MappingChlIndex, stEnc.u8StreamIndex,
               static_cast<int>(u32Ret));
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    // Marks the session as a client's, so that MD_IO_StopAllClientLive will include it.
    pstIo->u32PortBound = 1;
    // Has to be fetched before pstInfo is released at the end; the local address and the session
    // bytes of the answer come from this record.
    MD_MEDIA_INFO_S *pstOut = OutInfo(pstIo);
    if (pstOut == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != BP_OK)
        return BP_OK;
    const uint8_t *pu8Pt = pstIo->pstSi->au8Payload;
    // A payload type of 0 means the track does not exist. Video 96 with audio 0 gives one track;
    // the count must be set before the encoding, which lays out the response.
    const uint32_t u32Tracks = (pu8Pt[MD_PT_VIDEO] != 0 ? 1u : 0u) + (pu8Pt[MD_PT_AUDIO] != 0 ? 1u : 0u);
    pstMsg->stTrack.SetCount(u32Tracks);
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret == BP_OK) {
        // The fields are written into the response after it is laid out and before it is sent. The
        // handle given to the client is the task number it must send to stop.
        pstMsg->stHandle.Body()->u32Value = pstIo->u32TaskNo;
        CFG_PORT_S stPort = {};
        (void)Cfg_Get(CFG_PORT_CMD, &stPort);
        VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
        pstAddr->u8Kind = 1;
        pstAddr->u8Reserved = 0;
        // The port in the answer is the configured HTTP port, not the node's own local port, while
        // the address is that of the node.
        pstAddr->u16Port = stPort.u16HttpPort;
        pstAddr->stAddr = pstOut->stLocalAddr;
        memcpy(pstMsg->stSession.Body(), pstOut->au8Drv, 16);
        /* each entry: 16-bit type, then 16-bit payload type */
        uint32_t i = 0;
        // Type and payload type for video, then for audio. The loop skips a payload type of 0 by
        // the same test as the count above, so i stays within the tracks reserved.
        const uint16_t au16Track[2][2] = {{pu8Pt[MD_PT_VENC], pu8Pt[MD_PT_VIDEO]}, {pu8Pt[MD_PT_AUDIO_ON], pu8Pt[MD_PT_AUDIO]}};
        for (const auto &au16 : au16Track)
            if (au16[1] != 0)
                memcpy(pstMsg->stTrack.At(i++), au16, 4);
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret);
    pstObj->pstRspMsg = nullptr;
    // The setup details have served their purpose once the answer is sent. The session keeps
    // running without them, and OutInfo returns nullptr from here on.
    pstIo->pstSo->pstInfo.reset();
    return BP_OK;
}

// The same sequence for the recorder's own display, whose receiver is a local output number in
// place of an address. It passes no transport settings and is not marked port-bound.
uint32_t MD_ProcStartLiveMsgForMMI(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S>(pstObj);
    if (!DecodedOrRefused(pstObj, pstMsg != nullptr))
        return BP_OK;
    char szUser[21] = {};
    // 20 name bytes go into a zeroed buffer of 21, so the text is ended even when the name fills
    // its whole field.
    memcpy(szUser, pstMsg->stUserLog.Body()->szUserName, 20);
    // The result is kept while the points are built, so that a refusal can still be logged with
    // its channel; the start itself runs only if the right was granted.
    uint32_t u32Ret = USER_CheckAuth(szUser, pstMsg->stUserLog.Body()->u32LoginID, pstMsg->stResCode.Body(), 4);
    MD_DEC_POINT_S stDec;
    MD_ENC_POINT_S stEnc;
    MD_TRANS_PARAM_S stParam;
    (void)AbstractDEInfo(pstObj, &stDec, &stEnc, &stParam);
    MD_IO_CCB_S *pstIo = nullptr;
    if (u32Ret == BP_OK)
        u32Ret = MD_IO_StartLiveBegin(stDec, stEnc, nullptr, &pstIo);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start live %d.%d, Stream  index %d.", stEnc.stResCode.u8DevType,
               stEnc.stResCode.u8MappingChlIndex, stEnc.u8StreamIndex);
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    if (VMP_CreateRspMsg(pstObj, nullptr) == BP_OK) {
        u32Ret = VMP_Encode_Rsp(pstObj);
        if (u32Ret == BP_OK)
            pstMsg->stHandle.Body()->u32Value = pstIo->u32TaskNo;
        (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret);
        pstObj->pstRspMsg = nullptr;
    }
    // The details are released as in the network start. The key frame asked for next lets the
    // display show a picture without waiting for the camera's regular one.
    pstIo->pstSo->pstInfo.reset();
    (void)__MD_IO_IpcForceIFrame(&stEnc.stResCode, stEnc.u8StreamIndex);
    return BP_OK;
}

uint32_t MD_ProcStopLiveMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_STOP_LIVE_MSG_S>(pstObj);
    if (!DecodedOrRefused(pstObj, pstMsg != nullptr))
        return BP_OK;
    const uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    // Looked up here only to compare the owner; the stop below searches again by number.
    MD_IO_CCB_S *pstIo = MD_IO_ListGetNodeByTaskNo(u32Task);
    /* Task numbers are easy to guess: through the gateway only the owner
     * (named by IE 2) stops a session. Modules and the local display stop
     * any. */
    uint32_t u32Gw = 0;
    const bool bGateway = BP_GetModuleID(gstMd.hMod, "adapter", &u32Gw) == BP_OK &&
                          pstObj->pstReqMsg->u32SrcModId == u32Gw;
    // An unknown number passes this check, and the stop then returns BP_OK, so a client repeating
    // its stop is answered with success. A gateway request that carries no user data is refused
    // for an existing session.
    if (pstIo != nullptr && bGateway &&
        (pstMsg->stUserLog.Body() == nullptr ||
         pstMsg->stUserLog.Body()->u32LoginID != pstIo->stDecPoint.u32UserHandle)) {
        MD_SendCodeRsp(pstObj, BP_E_NOAUTH);
        return BP_OK;
    }
    (void)MD_IO_StopLive(u32Task);
    MD_SendCodeRsp(pstObj, BP_OK);
    return BP_OK;
}

/* ---- Two-step sessions of the RTSP server ---- */

namespace {

/* The setup step shared by the RTSP and the GB/T 28181 sessions; a GB/T
 * 28181 out is marked and set up without a pair. */
uint32_t SetupTwoStep(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc, const MD_STREAM_PAIR_S *pstPair,
                      const MD_TRANS_PARAM_S *pstParam, bool bGb, MD_IO_CCB_S **ppstIo)
{
    // Unlike the one-step start, this does not look for a session already running at the same
    // receiver point.
    MD_SI_CCB_S *pstSi = MD_SI_ArrayGetNodeByEncCode(stEnc);
    if (pstSi == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_NO_READY_SI, "Fail to MD_SI_ArrayGetNodeByEncCode.");
        return MD_E_NO_READY_SI;
    }
    // The camera node must have left its initial state; otherwise there is no stream to attach to
    // and the setup is refused before anything is created.
    if (pstSi->u8State == MD_SI_STATE_INITIAL) {
        MD_LOG(BP_LOG_ERROR, MD_E_NO_READY_SI, "pstMDSICcb->u8State is MD_SI_STATE_INITIAL.");
        return MD_E_NO_READY_SI;
    }
    auto pstSo = std::make_unique<MD_SO_CCB_S>();
    pstSo->pstInfo = std::make_unique<MD_SO_INFO_S>();
    uint32_t u32Ret = MD_SO_Init(stDec, pstSi->u64MixerId, pstParam, pstSo.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    memcpy(pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo.au8Payload, pstSi->au8Payload, 4);
    if (bGb) {
        /* The board packs GB outs itself and stamps them with the offer's
         * SSRC in every TCP connection mode. */
        pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo.u32GbMark = 1;
        // The last transport value carries the SSRC for these sessions; without transport settings
        // it is 0.
        pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo.u32GbSsrc = pstParam != nullptr ? pstParam->u32Value : 0;
    }
    gstMd.lstIo.emplace_front();
    MD_IO_CCB_S *pstIo = &gstMd.lstIo.front();
    pstIo->u64MixerId = pstSi->u64MixerId;
    pstIo->pstSi = pstSi;
    pstIo->stDecPoint = stDec;
    pstIo->stEncPoint = stEnc;
    pstIo->pstSo = std::move(pstSo);
    // Only the setup event is raised, so the driver node exists but does not send yet. The session
    // waits in the list until StartTwoStep finds it by number.
    u32Ret = MD_SO_StateProc(pstIo->pstSo.get(), MD_SI_EVENT_SETUP, pstPair);
    if (u32Ret != BP_OK) {
        DropSession(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_SO_StateProc.Err[%lu]", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    // The requester needs this number for the second step and for the stop, so it is taken from
    // the node as soon as setup has drawn it.
    pstIo->u32TaskNo = pstIo->pstSo->u32NodeId;
    *ppstIo = pstIo;
    return BP_OK;
}

/* The start step: the node started, the output bandwidth admitted when
 * bJudge. */
uint32_t StartTwoStep(uint32_t u32TaskNo, const MD_STREAM_PAIR_S *pstPair, bool bJudge)
{
    MD_IO_CCB_S *pstIo = MD_IO_ListGetNodeByTaskNo(u32TaskNo);
    // An unknown number is an error here, because without a finished setup there is nothing to
    // start.
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to MD_IO_ListGetNodeByTaskNo.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = MD_SO_StateProc(pstIo->pstSo.get(), MD_SI_EVENT_SETUP_OK, pstPair);
    if (u32Ret != BP_OK) {
        // A failed start ends the session for good: its number is no longer valid and the
        // requester has to set up again.
        DropSession(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start so live.");
        return u32Ret;
    }
    if (bJudge) {
        // The admission comes after the node is running, so a refusal has to stop and remove the
        // session instead of just returning.
        u32Ret = StartLiveBWJudge(pstIo->stEncPoint, pstIo->stDecPoint.u32UserHandle, u32TaskNo);
        if (u32Ret != BP_OK) {
            DropSession(pstIo);
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start live bw judge, err[%u].", u32Ret);
            return u32Ret;
        }
    }
    // The details were kept since setup because the start event may still need them; they are
    // released once the session runs.
    if (pstIo->pstSo->pstInfo != nullptr)
        pstIo->pstSo->pstInfo.reset();
    return BP_OK;
}

} // namespace

uint32_t MD_IO_Setup(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc, const MD_STREAM_PAIR_S &stPair,
                     const MD_TRANS_PARAM_S *pstParam, MD_IO_CCB_S **ppstIo)
{
    return SetupTwoStep(stDec, stEnc, &stPair, pstParam, false, ppstIo);
}

uint32_t MD_IO_Play(uint32_t u32TaskNo, const MD_STREAM_PAIR_S &stPair)
{
    // Bandwidth is asked for with stream types 0 and 1 only. A pair of type 2, for example, is
    // started without being counted.
    return StartTwoStep(u32TaskNo, &stPair, stPair.u32StreamType == 0 || stPair.u32StreamType == 1);
}

uint32_t MD_GB_IO_Setup(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc, const MD_TRANS_PARAM_S *pstParam,
                        MD_IO_CCB_S **ppstIo)
{
    return SetupTwoStep(stDec, stEnc, nullptr, pstParam, true, ppstIo);
}

// There is no stream pair in this kind of session, and the bandwidth is judged each time.
uint32_t MD_GB_IO_Start(uint32_t u32TaskNo) { return StartTwoStep(u32TaskNo, nullptr, true); }

// Serves both steps of a GB/T 28181 session. The response is created before decoding so that a
// decode failure can be answered too; both branches leave their result in u32Ret for the common
// end.
uint32_t MD_ProcGBLive(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_CreateRspMsg .err is %u", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Decode_Req .err is %u", u32Ret);
    } else if (auto *pstSetup = VMP_As<VMP_GB_MEDIA_SETUP_MSG_S>(pstObj)) {
        // Zeroed because receiver points are compared byte by byte.
        MD_DEC_POINT_S stDec = {};
        stDec.u32UserHandle = pstSetup->stUserLog.Body()->u32LoginID;
        stDec.u32PointType = MD_POINT_NET;
        stDec.stAddr = pstSetup->stMediaAddr.Body()->stAddr;
        stDec.u16Port = pstSetup->stMediaAddr.Body()->u16Port;
        const MD_ENC_POINT_S stEnc =
            MD_EncPoint(*pstSetup->stResCode.Body(), static_cast<uint8_t>(pstSetup->stStreamIndex.Body()->u32Value));
        // The values follow the member order of the structure. The SSRC is last and becomes
        // u32Value, from which SetupTwoStep takes it.
        const MD_TRANS_PARAM_S stParam = {static_cast<uint8_t>(pstSetup->stTransProtocol.Body()->u32Value),
                                          static_cast<uint8_t>(pstSetup->stStreamFormat.Body()->u32Format),
                                          static_cast<uint8_t>(pstSetup->stTcpMode.Body()->u32TcpMode),
                                          static_cast<uint8_t>(pstSetup->stTcpSetup.Body()->u32TcpSetup),
                                          0, 1, pstSetup->stSsrc.Body()->u32Value};
        MD_IO_CCB_S *pstIo = nullptr;
        u32Ret = MD_GB_IO_Setup(stDec, stEnc, &stParam, &pstIo);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_IO_GB_Setup.Err[%lu] .", static_cast<unsigned long>(u32Ret));
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_GB_MediaSetup.Err[%u]", u32Ret);
        } else {
            // Transport 0 gives 0, as does transport 1 with link mode 1 or 2; transport 1 with
            // link mode 3 gives 1. Sessions with 1 are those MD_IO_StopAllClientLive ends.
            pstIo->u32PortBound =
                stParam.u8Transport == 0 || (stParam.u8Transport == 1 && (stParam.u8LinkMode == 1 || stParam.u8LinkMode == 2))
                    ? 0 : 1;
            u32Ret = VMP_Encode_Rsp(pstObj);
            const MD_MEDIA_INFO_S *pstOut = OutInfo(pstIo);
            // The node's local address and port tell the requester where the stream will come
            // from. They can be read because pstInfo is kept until the start step.
            if (u32Ret == BP_OK && pstOut != nullptr) {
                pstSetup->stRspMediaAddr.Body()->u16Port = pstOut->u16LocalPort;
                pstSetup->stRspMediaAddr.Body()->stAddr = pstOut->stLocalAddr;
                pstSetup->stRspHandle.Body()->u32Value = pstIo->u32TaskNo;
            }
        }
    } else if (auto *pstStart = VMP_As<VMP_GB_MEDIA_START_MSG_S>(pstObj)) {
        const uint32_t u32Task = pstStart->stHandle.Body()->u32Value;
        u32Ret = MD_GB_IO_Start(u32Task);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_GB_IO_Start.Err[%lu] .", static_cast<unsigned long>(u32Ret));
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_GB_MediaStart.Err[%u]", u32Ret);
        } else if ((u32Ret = VMP_Encode_Rsp(pstObj)) == BP_OK) {
            // The start answer repeats the number the request came with.
            pstStart->stRspHandle.Body()->u32Value = u32Task;
        }
    }
    // Type and status are both derived from u32Ret, which by now holds the first failure of
    // decoding, session work or encoding.
    pstObj->pstRspMsg->u8Type = u32Ret != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstObj->pstRspMsg->u16Status = static_cast<uint16_t>(u32Ret);
    u32Ret = BP_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendRespMsg .err is %u", u32Ret);
    // BP_SendRespMsg leaves the message with the caller, so it is freed here whether or not the
    // send succeeded.
    BP_FreeMsgData(pstObj->pstRspMsg);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

// Ends a two-step session through the state table. In contrast to MD_IO_StopLive, an unknown
// number is an error.
uint32_t MD_IO_Stop(uint32_t u32TaskNo, const MD_STREAM_PAIR_S &stPair)
{
    MD_IO_CCB_S *pstIo = MD_IO_ListGetNodeByTaskNo(u32TaskNo);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to MD_IO_ListGetNodeByTaskNo.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = MD_SO_StateProc(pstIo->pstSo.get(), MD_SI_EVENT_STOP, &stPair);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_SO_StateProc.");
    // Bandwidth is given back whatever the stream type. A failure here or in the state table is
    // logged, and the session is removed all the same.
    NETWORKBW_LIVE_OUTPUT_BW_S stBw = BwRecord(*pstIo, 0, 0);
    if (NETWORKBW_StopLiveOutputBw(&stBw) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to stop live bandwidth. u32UserLoginHandle %u, u32Task_No %u.",
               pstIo->stDecPoint.u32UserHandle, u32TaskNo);
    MD_IO_ListDelNode(pstIo);
    return BP_OK;
}

namespace {

// Sets up one RTSP session and fills the response with the node's address, session bytes and task
// number. Nothing flows until the play request arrives with that number.
uint32_t MediaSetup(VMP_MEDIA_SETUP_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    const uint32_t u32Transport = pstMsg->stTransProtocol.Body()->u32Value;
    MD_DEC_POINT_S stDec = {};
    stDec.u32UserHandle = stUser.u32LoginID;
    stDec.u32PointType = MD_POINT_NET;
    stDec.stAddr = pstMsg->stMediaAddr.Body()->stAddr;
    stDec.u16Port = pstMsg->stMediaAddr.Body()->u16Port;
    const MD_ENC_POINT_S stEnc =
        MD_EncPoint(*pstMsg->stResCode.Body(), static_cast<uint8_t>(pstMsg->stStreamIndex.Body()->u32Value));
    // The third value follows the transport: 1 with transport 0, otherwise 2. The others are the
    // same as in a client's live start.
    const MD_TRANS_PARAM_S stParam = {static_cast<uint8_t>(u32Transport), 3, static_cast<uint8_t>(u32Transport == 0 ? 1 : 2),
                                      0, 2, 0, 0};
    const MD_STREAM_PAIR_S stPair = {pstMsg->stRtspTrack.Body()->u32Value, pstMsg->stRtspParam.Body()->u32Value};
    if (stUser.u32LoginID == 0)
        return BP_OK;
    MD_IO_CCB_S *pstIo = nullptr;
    uint32_t u32Ret = MD_IO_Setup(stDec, stEnc, stPair, &stParam, &pstIo);
    // The operation is logged for stream types 0 and 1, before the setup result is looked at, so
    // refused attempts are on record as well.
    if (stPair.u32StreamType <= 1) {
        char szUser[21] = {};
        memcpy(szUser, stUser.szUserName, 20);
        (void)CORE_WriteOptLog(3, 460, &stEnc.stResCode, szUser, &stUser.stUserAddr);
    }
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_MediaSetupBegin.Err[%lu],u32StreamType=%lu.",
               static_cast<unsigned long>(u32Ret), static_cast<unsigned long>(stPair.u32StreamType));
        return u32Ret;
    }
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to VMP_Encode_Rsp.");
        return u32Ret;
    }
    // The details are still there at this point; MD_IO_Play releases them when the session starts.
    const MD_MEDIA_INFO_S *pstOut = OutInfo(pstIo);
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
    if (pstOut != nullptr) {
        pstAddr->u16Port = pstOut->u16LocalPort;
        pstAddr->stAddr = pstOut->stLocalAddr;
        memcpy(pstMsg->stSession.Body(), pstOut->au8Drv, 16);
    }
    pstMsg->stHandle.Body()->u32Value = pstIo->u32TaskNo;
    return BP_OK;
}

/* Play or stop of every (stream type, task number) pair: success unless
 * every pair failed, then the last failure. */
uint32_t ForEachPair(VMP_MEDIA_PLAY_MSG_S *pstMsg, bool bPlay)
{
    uint32_t u32Last = BP_OK;
    const uint32_t u32Num = pstMsg->stHandle.Count();
    uint32_t u32Failed = 0;
    for (uint32_t i = 0; i < u32Num; i++) {
        // A play request carries one stream type per handle, while for a stop the first type is
        // used for all handles.
        const uint32_t u32Type = pstMsg->stRtspTrack.At(bPlay ? i : 0)->u32Value;
        const MD_STREAM_PAIR_S stPair = {u32Type, 0xFFFFFFFFu};
        const uint32_t u32Task = pstMsg->stHandle.At(i)->u32Value;
        uint32_t u32Ret = bPlay ? MD_IO_Play(u32Task, stPair) : MD_IO_Stop(u32Task, stPair);
        // One failed pair does not end the loop; the remaining sessions are still started or
        // stopped.
        if (u32Ret != BP_OK) {
            if (bPlay)
                MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_MediaPlayBegin.Err[%lu],u32StreamType=%lu.",
                       static_cast<unsigned long>(u32Ret), static_cast<unsigned long>(u32Type));
            else
                MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to MD_MediaPlayBegin.Err[%lu],streamType=%lu.",
                       static_cast<unsigned long>(u32Ret), static_cast<unsigned long>(u32Type));
            u32Last = u32Ret;
            u32Failed++;
        }
    }
    // With two pairs and one failure the result is BP_OK; with two failures it is the code of the
    // second. A request with no pairs at all also returns BP_OK.
    return u32Num != 0 && u32Failed == u32Num ? u32Last : BP_OK;
}

/* The recorder's own talk audio: G.711 u-law at 8 kHz, payload type 0. */
uint32_t DescribeTalk(VMP_MEDIA_DESCRIBE_MSG_S *pstMsg)
{
    // Marked present before the encoding so that the response gets room for it; the content is
    // copied in afterwards.
    pstMsg->stAudioSetup.u32Present = 1;
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, MD_E_ENCODE, "Failed to encode rsp msg");
        return MD_E_ENCODE;
    }
    const uint32_t au32Setup[2] = {0, 2};
    memcpy(pstMsg->stAudioSetup.Body(), au32Setup, sizeof(au32Setup));
    VMP_MEDIA_DESC_S *pstDesc = pstMsg->stMediaDesc.Body();
    pstDesc->u8AudioPt = 0;
    pstDesc->u32AudioEncode = 2;
    pstDesc->u32AudioClock = 0;
    return BP_OK;
}

/* A camera stream as the driver's local node of it describes it. */
uint32_t MediaDescribe(VMP_MEDIA_DESCRIBE_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S &stCode = *pstMsg->stResCode.Body();
    const uint32_t u32Stream = pstMsg->stStreamIndex.Body()->u32Value;
    // Kinds 5, 6 and 7 for streams 1, 2 and 3 agree with the table in MD_LocalNodeCode; another
    // stream number falls back to 5.
    const uint32_t u32Kind = u32Stream == 2 ? 6u : u32Stream == 3 ? 7u : 5u;
    // One zeroed buffer serves as two halves of 1024 bytes for the parameter sets. It has to
    // outlive the copies below, as the driver block only points into it.
    auto pu8Bufs = std::make_unique<uint8_t[]>(2048);
    DRV_MEDIA_DESCRIBE_S stBlk{};
    // Stream 2 of channel 4 gives 6 << 24 | 3, that is 0x06000003, because the driver counts
    // channels from 0.
    stBlk.u32NodeCode = u32Kind << 24 | static_cast<uint8_t>(stCode.u8MappingChlIndex - 1u);
    stBlk.u32Size = 68;
    stBlk.pu8ParamA = pu8Bufs.get();
    stBlk.pu8ParamB = pu8Bufs.get() + 1024;
    uint32_t u32Ret = DRV_MediaProc(DRV_MEDIA_DESCRIBE, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_MediaProc.Err[%u]", u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to VMP_Encode_Rsp.");
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_MediaEncodeDescribeOkMsg.Err[%u]", u32Ret);
        return u32Ret;
    }
    VMP_MEDIA_DESC_S *pstDesc = pstMsg->stMediaDesc.Body();
    // The lengths the driver reports are cut to the size of a half. The copies take all 1024
    // bytes; what the driver did not write is zero.
    pstDesc->u32ParamALen = std::min<uint32_t>(stBlk.u32LenA, 1024);
    pstDesc->u32ParamBLen = std::min<uint32_t>(stBlk.u32LenB, 1024);
    memcpy(pstDesc->au8ParamA, stBlk.pu8ParamA, 1024);
    memcpy(pstDesc->au8ParamB, stBlk.pu8ParamB, 1024);
    pstDesc->u8VideoPt = stBlk.u8VideoPt;
    pstDesc->u8AudioPt = stBlk.u8AudioPt;
    pstDesc->u8FrameRate = stBlk.u8FrameRate;
    pstDesc->u8PacketMode = stBlk.u8PacketMode;
    pstDesc->u32VideoEncode = stBlk.u32VideoEncode;
    pstDesc->u32VideoClock = stBlk.u32VideoClock;
    pstDesc->u32AudioEncode = stBlk.u32AudioEncode;
    pstDesc->u32AudioClock = stBlk.u32AudioClock;
    return BP_OK;
}

/* A camera's talk channel is described by the camera side: the request
 * goes on as 10046 and its answer is relayed (MD_ProcDescribeIpcTalkRspMsg).
 * A forward that cannot be parked or sent is answered with its code here,
 * so the requester is not left waiting for an answer that never comes. */
uint32_t DescribeIpcTalk(VMP_MEDIA_DESCRIBE_MSG_S *pstMsg, bool *pbForwarded)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(gstMd.hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module ID:%s.", "oag_ctrl");
        return u32Ret;
    }
    // The original head is copied before VMP_SetReqMsgHead writes the forwarding one over it;
    // without the copy the answer could not be addressed to the requester.
    const BP_MSG_HEAD_S stFrom = *pstMsg->pstReqMsg;
    VMP_SetReqMsgHead(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, MD_NextReqSeq(), gstMd.u32ModId, u32DstId, gstMd.hMod, pstMsg);
    const uint32_t u32FwdSeq = pstMsg->pstReqMsg->u32SeqNum;
    // Parked under the new sequence number before the send, so that even a very quick answer finds
    // its entry.
    u32Ret = MD_VmpCbAdd(stFrom, u32DstId, u32FwdSeq, 0);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "No free entry to park the talk describe of seq %u.", stFrom.u32SeqNum);
        return u32Ret;
    }
    u32Ret = BP_SendAsyncMsg(gstMd.hMod, u32DstId, pstMsg->pstReqMsg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg");
        // The entry is taken out again after a failed send. No answer will come for it, and it
        // would otherwise keep its place.
        MD_VMP_CB_S stDrop;
        (void)MD_VmpCbGet(u32FwdSeq, &stDrop);
        return u32Ret;
    }
    *pbForwarded = true;
    return BP_OK;
}

uint32_t Describe(VMP_MEDIA_DESCRIBE_MSG_S *pstMsg, bool *pbForwarded)
{
    const uint8_t u8DevType = pstMsg->stResCode.Body()->u8DevType;
    const uint32_t u32Talk = pstMsg->stEnabled.Body()->u32Value;
    // Device type 16 with talk 1 is the recorder's own talk, type 17 is a camera. For a camera any
    // nonzero talk value is forwarded and 0 describes the normal stream from the driver.
    if (u8DevType == 16 && u32Talk == 1)
        return DescribeTalk(pstMsg);
    if (u8DevType == 17 && u32Talk != 0)
        return DescribeIpcTalk(pstMsg, pbForwarded);
    if (u8DevType == 17)
        return MediaDescribe(pstMsg);
    return BP_OK;
}

} // namespace

// One entry point for describe, setup, play and stop; the type of the decoded object selects the
// branch. The response is created first, so failures of decoding are answered as well.
uint32_t MD_ProcMediaCtrl(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_CreateRspMsg .err is %lu", static_cast<unsigned long>(u32Ret));
        return BP_OK;
    }
    bool bForwarded = false;
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Decode_Req .err is %lu", static_cast<unsigned long>(u32Ret));
    } else if (auto *pstDesc = VMP_As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj)) {
        u32Ret = Describe(pstDesc, &bForwarded);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_MediaDescribe.Err[%lu]",
                   static_cast<unsigned long>(u32Ret));
    } else if (auto *pstSetup = VMP_As<VMP_MEDIA_SETUP_MSG_S>(pstObj)) {
        u32Ret = MediaSetup(pstSetup);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_MediaSetup.Err[%lu]", static_cast<unsigned long>(u32Ret));
    } else if (auto *pstPlay = VMP_As<VMP_MEDIA_PLAY_MSG_S>(pstObj)) {
        u32Ret = ForEachPair(pstPlay, true);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_MediaPlay.Err[%lu]", static_cast<unsigned long>(u32Ret));
    } else if (auto *pstStop = VMP_As<VMP_MEDIA_STOP_MSG_S>(pstObj)) {
        u32Ret = ForEachPair(pstStop, false);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __MD_MediaStop.Err[%lu]", static_cast<unsigned long>(u32Ret));
    } else {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid VMP message type!");
        u32Ret = BP_E_PARAM;
    }
    // A forwarded describe is answered later under the same request, so the prepared response is
    // freed unsent; sending it too would give the requester two answers.
    if (bForwarded)
        BP_FreeMsgData(pstObj->pstRspMsg); /* the camera side's answer is relayed */
    else if (MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send msg");
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

/* The camera side's answer to a forwarded talk describe, given to the
 * requester as the answer of its 10007 (type and status as received). */
uint32_t MD_ProcDescribeIpcTalkRspMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // The received message sits in the request pointer of the object although it is an answer,
    // which is why its status and sequence number are read from there.
    const BP_MSG_HEAD_S &stAns = *pstObj->pstReqMsg;
    uint16_t u16Status = stAns.u16Status;
    uint8_t u8Type = stAns.u8Type;
    // A refusal is not decoded and goes on as it is. A success that cannot be decoded is turned
    // into a failure, so the requester does not receive content it could not read.
    if (u8Type == BP_MSG_TYPE_RSP_FAIL) {
        MD_LOG(BP_LOG_ERROR, u16Status, "oag failed");
    } else if (DecodeAnswer(pstObj) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, MD_E_DECODE, "Failed to decode rsp msg");
        u8Type = BP_MSG_TYPE_RSP_FAIL;
        u16Status = MD_E_DECODE;
    }
    MD_VMP_CB_S stCb;
    // Finds the original request by the sequence number it was forwarded under. Without an entry
    // nobody is known to send the answer to, so it is dropped.
    if (MD_VmpCbGet(stAns.u32SeqNum, &stCb) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No parked request for the answer of seq %u.", stAns.u32SeqNum);
        return BP_OK;
    }
    BP_MSG_HEAD_S *pstRsp = nullptr;
    // The answer is copied so that its head can be rewritten without changing the message
    // received.
    uint32_t u32Ret = BP_CopyVmpMsg(0, &stAns, &pstRsp);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg");
        return BP_OK;
    }
    // Length and byte order describe the copied content, not the original request. They are saved
    // here because the parked head, which brings back the requester's own sequence number and
    // addresses, overwrites them.
    const uint32_t u32Len = pstRsp->u32ContentLength;
    const uint8_t u8Order = pstRsp->u8ByteOrder;
    *pstRsp = stCb.stReqHead;
    pstRsp->u32ContentLength = u32Len;
    pstRsp->u8ByteOrder = u8Order;
    pstRsp->u8Type = u8Type;
    pstRsp->u16Status = u16Status;
    u32Ret = BP_SendRespMsg(gstMd.hMod, pstRsp);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg");
    BP_FreeMsgData(pstRsp);
    return BP_OK;
}

// Brings streams in again after their audio settings changed. The answer is sent once all strategy
// calls have returned.
uint32_t MD_ProcAudioStreamInfoChangeMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return BP_OK;
    }
    u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.[err:%u]", u32Ret);
        u32Ret = MD_E_DECODE;
    } else {
        const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
        // The list counts streams from 0, so entry 0 is the main stream, which the strategy knows
        // as 1. If it is listed, it alone is rebuilt here and the other entries are not processed.
        bool bMain = false;
        for (uint32_t i = 0; i < pstMsg->stAudio.Count(); i++)
            bMain |= pstMsg->stAudio.At(i)->u8StreamIndex == 0;
        if (bMain) {
            /* the main stream is brought in anew: stop, then set up */
            u32Ret = MD_SI_Strategy_Process(stCode, 1, MD_SI_EVENT_STOP, 0, nullptr);
            // A failed stop is logged and the setup is tried anyway; the setup's result is the one
            // the requester receives.
            if (u32Ret != BP_OK)
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to release mainstream[Chl:%u].[err:%u]", stCode.u8ChlID, u32Ret);
            u32Ret = MD_SI_Strategy_Process(stCode, 1, MD_SI_EVENT_SETUP, 0, nullptr);
            if (u32Ret != BP_OK) {
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup mainstream[Chl:%u].[err:%u]", stCode.u8ChlID, u32Ret);
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to rebuild mainstream[Chl:%u].[err:%u]", stCode.u8ChlID, u32Ret);
            }
        } else {
            for (uint32_t i = 0; i < pstMsg->stAudio.Count(); i++) {
                // List index 1 becomes strategy stream 2. A failure does not keep the later
                // streams from being rebuilt, and the last failure is the one answered.
                const uint32_t u32Stream = pstMsg->stAudio.At(i)->u8StreamIndex + 1u;
                uint32_t u32One = MD_SI_Strategy_Process(stCode, u32Stream, MD_SI_EVENT_REBUILD, 0, nullptr);
                if (u32One != BP_OK) {
                    MD_LOG(BP_LOG_ERROR, u32One, "Failed to rebuild stream[%u].[err:%u]", u32Stream, u32One);
                    u32Ret = u32One;
                }
            }
        }
    }
    if (MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send response message.[err:%u]", u32Ret);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

// Answers the requester as soon as the notice to the camera side is handed over; whether the
// camera produced the key frame is not known here.
uint32_t MD_ProcForceIFrame(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_FORCE_IFRAME_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create response message");
        return BP_OK;
    }
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.");
        u32Ret = MD_E_DECODE;
    } else {
        const uint32_t u32Stream = pstMsg->stStreamIndex.Body()->u32Value;
        MD_LOG(BP_LOG_DETAIL, 0, "Chl %u and index %u force I frame.", pstMsg->stResCode.Body()->u8ChlID, u32Stream);
        u32Ret = __MD_IO_IpcForceIFrame(pstMsg->stResCode.Body(), u32Stream);
    }
    if (MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send response message.");
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

// A best-effort request: apart from a null channel it returns BP_OK, with a missing module or
// failed send only logged. Callers that start a stream can therefore ignore the result.
uint32_t __MD_IO_IpcForceIFrame(const VMP_RES_CODE_S *pstCode, uint32_t u32Stream)
{
    if (pstCode == nullptr)
        return BP_E_PARAM;
    // Only device type 17 is served by the camera side, so other channels need no message and
    // count as done.
    if (pstCode->u8DevType != 17)
        return BP_OK;
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(gstMd.hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get module id:%s.", static_cast<unsigned long>(u32Ret), "oag_ctrl");
        return BP_OK;
    }
    VMP_OBJ_PTR<VMP_FORCE_IFRAME_MSG_S> pstObj(VMP_CreateForceIframeMsg(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_OK;
    VMP_SetReqMsgHead(VMP_MSG_FORCE_IFRAME, MD_NextReqSeq(), gstMd.u32ModId, u32DstId, gstMd.hMod, pstObj.get());
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == BP_OK) {
        *pstObj->stResCode.Body() = *pstCode;
        pstObj->stStreamIndex.Body()->u32Value = u32Stream;
        // Set after the head was filled in, which would otherwise leave it marked as a normal
        // request.
        pstObj->pstReqMsg->u8Type = BP_MSG_TYPE_NOTIFY; /* no answer expected */
        u32Ret = BP_SendAsyncMsg(gstMd.hMod, u32DstId, pstObj->pstReqMsg);
    }
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send force i frame msg!", static_cast<unsigned long>(u32Ret));
    // The message is freed here after the send, successful or not, and the pointer is cleared
    // before the object goes out of scope.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return BP_OK;
}

void MD_IO_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    for (const MD_IO_CCB_S &st : gstMd.lstIo) {
        BP_MtPrint(hMod, "\r\n %-12s%-24s%-12s", "u32TaskNo", "MixerID", "AppType");
        BP_MtPrint(hMod, "\r\n %-12u%-24llu%-12u", st.u32TaskNo, static_cast<unsigned long long>(st.u64MixerId),
                   st.u8AppType);
        BP_MtPrint(hMod, "\r\n     ------ show decode point below ------   ");
        BP_MtPrint(hMod, "\r\n %-12s%-12s%-24s", "UserHandle", "PointType", "PointAddr");
        const MD_DEC_POINT_S &stDec = st.stDecPoint;
        BP_MtPrint(hMod, "\r\n %-12u%-12u", stDec.u32UserHandle, stDec.u32PointType);
        // Only IPv4 receivers are printed with address and port; a network point of another family
        // gets no address text.
        if (stDec.u32PointType == MD_POINT_NET && stDec.stAddr.u16Family == BP_ADDR_FAMILY_IPV4) {
            const uint8_t *pu8 = stDec.stAddr.au8Addr;
            BP_MtPrint(hMod, "%u.%u.%u.%u:%u", pu8[0], pu8[1], pu8[2], pu8[3], stDec.u16Port);
        } else if (stDec.u32PointType == MD_POINT_LOCAL) {
            // Reads back the local output number that AbstractDEInfo placed in the first four
            // address bytes.
            uint32_t u32Dec;
            memcpy(&u32Dec, &stDec.stAddr, 4);
            BP_MtPrint(hMod, "\r\n %x", u32Dec);
        }
        const VMP_RES_CODE_S &stCode = st.stEncPoint.stResCode;
        BP_MtPrint(hMod, "\r\n     ------ show encode point below ------   ");
        BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "DevType", "ChanelID", "ResType", "TemplateNo");
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u", stCode.u8DevType, stCode.u8MappingChlIndex, stCode.u8ResType,
                   st.stEncPoint.u8StreamIndex);
        // Viewers are kept for multicast sessions, so the list is empty and this part is left out
        // for the others.
        if (st.pstSo != nullptr && !st.pstSo->vecLogins.empty()) {
            BP_MtPrint(hMod, "\r\n     ------ show multicast login list below ------   ");
            for (uint32_t u32Login : st.pstSo->vecLogins)
                BP_MtPrint(hMod, "\r\n %u", u32Login);
        }
        BP_MtPrint(hMod, "\r\n ******************************************************");
    }
    BP_MtPrint(hMod, "\r\n");
}

/* ---- Multicast live ---- */

namespace {

// Multicast is off until someone enables it. The default group lies in the IPv4 range set aside
// for administratively scoped multicast.
const CFG_MULTICAST_S s_stMulticastDefault = {
    .u32Enable = 0,
    .stAddr = {.u16Family = BP_ADDR_FAMILY_IPV4, .au8Reserved = {}, .au8Addr = {239, 255, 0, 1}},
    .u16BasePort = 10000,
    .au8Reserved = {},
};

// The table stores a pointer to the default settings, so those have to stay in static storage.
const CFG_DESC_S s_astMdCfgDescs[] = {
    {
        .u32CfgId = CFG_MULTICAST_CMD,
        .u32Size = sizeof(CFG_MULTICAST_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = &s_stMulticastDefault,
        .pszName = "multicast",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
};

/* Three ports per channel from the base, stream 1 first; the channel id
 * keeps analog and IP channels apart. 0 when past the port range. */
uint16_t MulticastPort(uint16_t u16Base, const VMP_RES_CODE_S &stCode, uint32_t u32Stream)
{
    // The port is base + stream + 3 * channel - 4. Base 10000 gives 10000 for channel 1, stream 1,
    // and 10003 for channel 2, stream 1. The 64-bit sum cannot wrap, so base 65535 with channel 2,
    // stream 1 gives 65538 and is refused with 0.
    const uint64_t u64Port = uint64_t{u16Base} + u32Stream + 3u * uint64_t{stCode.u8ChlID};
    if (u64Port < 4u + 1u || u64Port - 4u > 65535u)
        return 0;
    return static_cast<uint16_t>(u64Port - 4u);
}

// Fills the answer for a viewer, whether it opened the session or joined it; all values come from
// the session and its camera node.
void FillStartMulticastOk(VMP_START_LIVE_MULTICAST_MSG_S *pstMsg, MD_IO_CCB_S *pstIo)
{
    const uint8_t *pu8Pt = pstIo->pstSi->au8Payload;
    const uint32_t u32Tracks = (pu8Pt[MD_PT_VIDEO] != 0 ? 1u : 0u) + (pu8Pt[MD_PT_AUDIO] != 0 ? 1u : 0u);
    // The count uses the same test as the loop at the end, so the entries written there match the
    // room reserved by the encoding.
    pstMsg->stRspTrack.SetCount(u32Tracks);
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to encode response message.");
        return;
    }
    pstMsg->stRspHandle.Body()->u32Value = pstIo->u32TaskNo;
    VMP_SERVER_ADDR_S *pstAddr = pstMsg->stRspNetAddr.Body();
    *pstAddr = VMP_SERVER_ADDR_S{};
    // The viewer is given the group address and port it has to join, which are the session's
    // receiver point, not the address of the sending node.
    pstAddr->stAddr = pstIo->stDecPoint.stAddr;
    pstAddr->u16Port = pstIo->stDecPoint.u16Port;
    /* each entry: 16-bit encoding (or audio present), then 16-bit payload type */
    uint32_t i = 0;
    const uint16_t au16Track[2][2] = {{pu8Pt[MD_PT_VENC], pu8Pt[MD_PT_VIDEO]}, {pu8Pt[MD_PT_AUDIO_ON], pu8Pt[MD_PT_AUDIO]}};
    for (const auto &au16 : au16Track)
        if (au16[1] != 0)
            memcpy(pstMsg->stRspTrack.At(i++), au16, 4);
}

/* The first viewer opens the group's session. */
uint32_t CreatIOCcbMulticast(uint32_t u32Login, const MD_ENC_POINT_S &stEnc, const BP_ADDR_S &stGroup,
                             uint16_t u16Port, MD_IO_CCB_S **ppstIo)
{
    // The receiver is the group itself, under the first viewer's login. As that login is not 0,
    // the bandwidth is counted once for the group, however many viewers follow.
    MD_DEC_POINT_S stDec{};
    stDec.u32UserHandle = u32Login;
    stDec.u32PointType = MD_POINT_NET;
    stDec.stAddr = stGroup;
    stDec.u16Port = u16Port;
    const MD_TRANS_PARAM_S stParam{0, 3, 2, 0, 2, 0, 0};
    // The session type is set to 0 inside this call, so the multicast mark can only be added after
    // it returns.
    uint32_t u32Ret = MD_IO_StartLiveBegin(stDec, stEnc, &stParam, ppstIo);
    if (u32Ret != BP_OK) {
        MD_LOG(RefusalLevel(u32Ret), u32Ret, "Fail to start live %d.%d, Stream  index %d.", stEnc.stResCode.u8DevType,
               stEnc.stResCode.u8MappingChlIndex, stEnc.u8StreamIndex);
        return u32Ret;
    }
    (*ppstIo)->u32PortBound = 1;
    (*ppstIo)->u8AppType = MD_APP_MULTICAST;
    return BP_OK;
}

/* Stops every multicast session when the enabled settings change. */
void StopMulticastOnChange(const CFG_MULTICAST_S &stNew)
{
    CFG_MULTICAST_S stOld{};
    // If the stored settings cannot be read there is nothing to compare with, and running sessions
    // are left alone.
    if (Cfg_Get(CFG_MULTICAST_CMD, &stOld) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get multicast info from cfg.");
        return;
    }
    // Viewers were told a group and port worked out from the old settings, so a change of address,
    // base port or enable state ends their sessions. If multicast was off before, nothing is
    // stopped.
    if (stOld.u32Enable != 0 &&
        (stOld.u32Enable != stNew.u32Enable || memcmp(&stOld.stAddr, &stNew.stAddr, sizeof(BP_ADDR_S)) != 0 ||
         stOld.u16BasePort != stNew.u16BasePort))
        MD_IO_StopAllMulticastLive();
}

/* The request decoded, or nullptr once the failure was answered (with the
 * decoder's code, or u32Code when given). */
template <class T>
T *McastDecoded(VMP_MSG_OBJ_S *pstObj, const char *pszFail, uint32_t u32Code = 0)
{
    // A message of the wrong type is logged without an answer, whereas a failed decode is answered
    // below. In both cases the caller gets nullptr and just returns.
    auto *pstMsg = VMP_As<T>(pstObj);
    if (pstMsg == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Null Pointer.");
        return nullptr;
    }
    const uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret == BP_OK)
        return pstMsg;
    MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    MD_SendCodeRsp(pstObj, u32Code != 0 ? u32Code : u32Ret);
    return nullptr;
}

/* The requester's right checked (a refusal answered) and the operation logged. */
bool McastAuthorized(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S *pstCode,
                     uint32_t u32Right, const char *pszFail, uint16_t u16OptMinor)
{
    char szUser[21] = {};
    memcpy(szUser, stUser.szUserName, sizeof(stUser.szUserName));
    // A null channel is passed for changes of the settings, which belong to no channel. When the
    // right is refused, the answer is sent here and no operation is logged.
    const uint32_t u32Ret = USER_CheckAuth(szUser, stUser.u32LoginID, pstCode, u32Right);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
        MD_SendCodeRsp(pstObj, u32Ret);
        return false;
    }
    (void)CORE_WriteOptLog(3, u16OptMinor, pstCode, szUser, &stUser.stUserAddr);
    return true;
}

} // namespace

const CFG_DESC_S *MD_CfgDescs(uint32_t *pu32Num)
{
    *pu32Num = sizeof(s_astMdCfgDescs) / sizeof(s_astMdCfgDescs[0]);
    return s_astMdCfgDescs;
}

// Looks for a group session by type, address and port. The port stands for the channel and stream,
// since MulticastPort works it out from both.
MD_IO_CCB_S *MD_IO_GetMulticastNode(const BP_ADDR_S &stGroup, uint16_t u16Port)
{
    for (MD_IO_CCB_S &st : gstMd.lstIo)
        if (st.u8AppType == MD_APP_MULTICAST && st.stDecPoint.u16Port == u16Port &&
            memcmp(&st.stDecPoint.stAddr, &stGroup, sizeof(BP_ADDR_S)) == 0)
            return &st;
    return nullptr;
}

// There is no check for duplicates: a login that starts twice is listed twice and has to stop
// twice, or log out, before it is gone.
void MD_IO_AddMulticastLoginNode(std::vector<uint32_t> &vecList, uint32_t u32Login) { vecList.push_back(u32Login); }

// Removes one entry per call and tells whether there was one, which lets MD_IO_StopLiveByLogin
// repeat it until a login has no entry left.
bool MD_IO_DelMulticastLoginNode(std::vector<uint32_t> &vecList, uint32_t u32Login)
{
    auto it = std::find(vecList.begin(), vecList.end(), u32Login);
    if (it == vecList.end())
        return false;
    vecList.erase(it);
    return true;
}

// Takes one viewer off and ends the session with the last. With viewers 7 and 9, the stop by 7
// leaves the stream running for 9. After the last one the session block no longer exists.
uint32_t MD_IO_StopMulticastLive(MD_IO_CCB_S *pstIo, uint32_t u32Login)
{
    if (pstIo == nullptr || pstIo->pstSo == nullptr)
        return BP_E_NULL;
    (void)MD_IO_DelMulticastLoginNode(pstIo->pstSo->vecLogins, u32Login);
    // A login that is not in the list removes nothing, and as long as others are watching the call
    // returns BP_OK with the stream untouched.
    if (!pstIo->pstSo->vecLogins.empty())
        return BP_OK;
    uint32_t u32Ret = MD_IO_StopLive(pstIo->u32TaskNo);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to stop live");
    return u32Ret;
}

// Ends the group sessions whoever is still watching. The numbers are gathered first because
// stopping changes the list.
void MD_IO_StopAllMulticastLive()
{
    std::vector<uint32_t> vecTasks;
    for (const MD_IO_CCB_S &st : gstMd.lstIo)
        if (st.u8AppType == MD_APP_MULTICAST)
            vecTasks.push_back(st.u32TaskNo);
    for (uint32_t u32Task : vecTasks)
        (void)MD_IO_StopLive(u32Task);
}

uint32_t MD_ProcMulticastInfoQuery(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_MULTICAST_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Null Pointer.");
        return BP_E_NULL;
    }
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create response message");
        return BP_OK;
    }
    CFG_MULTICAST_S stCfg{};
    USER_LOGIN_INFO_S stLogin{};
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    // A chain in which each step runs only if the one before succeeded, so u32Ret carries the
    // first failure into the answer. Requests from other modules skip the login test and go
    // straight to the settings.
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode message.");
    } else if (MD_FromGateway(pstObj->pstReqMsg) &&
               (u32Ret = USER_FindLoginNodeById(pstMsg->stUserLog.Body()->u32LoginID, &stLogin)) != BP_OK) {
        /* the settings name the group: only a logged-in client reads them */
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to find login %u.", pstMsg->stUserLog.Body()->u32LoginID);
    } else if ((u32Ret = Cfg_Get(CFG_MULTICAST_CMD, &stCfg)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get multicast info from cfg.");
    } else if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
    } else {
        pstMsg->stRspEnabled.Body()->u32Value = stCfg.u32Enable;
        *pstMsg->stRspNetAddr.Body() = VMP_SERVER_ADDR_S{stCfg.stAddr, stCfg.u16BasePort, {}};
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

uint32_t MD_ProcMulticastInfoSet(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Both helpers answer a refusal themselves, so nothing more is sent on the early return. The
    // decode has to come first, as the right is checked with the user data in the message.
    auto *pstMsg = McastDecoded<VMP_SET_MULTICAST_INFO_MSG_S>(pstObj, "Failed to decode message.");
    if (pstMsg == nullptr ||
        !McastAuthorized(pstObj, *pstMsg->stUserLog.Body(), nullptr, 0, "Failed to CheckAuth.", 707))
        return BP_OK;
    CFG_MULTICAST_S stNew{};
    stNew.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    stNew.stAddr = pstMsg->stNetAddr.Body()->stAddr;
    stNew.u16BasePort = pstMsg->stNetAddr.Body()->u16Port;
    // Must run before the new settings are stored, because it compares them with the stored ones.
    // Sessions it stopped stay stopped even if storing fails afterwards.
    StopMulticastOnChange(stNew);
    const uint32_t u32Ret = Cfg_Set(CFG_MULTICAST_CMD, &stNew);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set multicast info cfg info.");
    MD_SendCodeRsp(pstObj, u32Ret);
    return BP_OK;
}

// Lets a viewer join the group session of a channel and stream, opening it if there is none.
// Refusals are answered with their code on the way.
uint32_t MD_ProcStartLiveMulticastMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = McastDecoded<VMP_START_LIVE_MULTICAST_MSG_S>(pstObj, "Failed to decode request message");
    if (pstMsg == nullptr ||
        !McastAuthorized(pstObj, *pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), 4, "Fail to CheckAuth", 478))
        return BP_OK;
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stCode = *pstMsg->stResCode.Body();
    const uint32_t u32Stream = pstMsg->stStreamIndex.Body()->u32Value;
    CFG_MULTICAST_S stCfg{};
    uint32_t u32Ret = Cfg_Get(CFG_MULTICAST_CMD, &stCfg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get multicast info from cfg");
        MD_SendCodeRsp(pstObj, u32Ret);
        return BP_OK;
    }
    // With multicast switched off the client gets its own code, so it can tell this from a channel
    // that is not ready.
    if (stCfg.u32Enable == 0) {
        MD_LOG(BP_LOG_ERROR, MD_E_MULTICAST_OFF, "Failed to setup live multicast");
        MD_SendCodeRsp(pstObj, MD_E_MULTICAST_OFF);
        return BP_OK;
    }
    // The stream number is checked together with the port: 0 and values above MD_STREAM_MAX would
    // otherwise fall on ports of neighbouring channels.
    const uint16_t u16Port = MulticastPort(stCfg.u16BasePort, stCode, u32Stream);
    if (u16Port == 0 || u32Stream == 0 || u32Stream > MD_STREAM_MAX) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fail to start live %d.%d, Stream  index %u.", stCode.u8DevType,
               stCode.u8MappingChlIndex, u32Stream);
        MD_SendCodeRsp(pstObj, BP_E_PARAM);
        return BP_OK;
    }
    // A session already sending to this group and port is shared: no second node is created and no
    // more bandwidth is asked for.
    MD_IO_CCB_S *pstIo = MD_IO_GetMulticastNode(stCfg.stAddr, u16Port);
    if (pstIo != nullptr) {
        /* the new viewer gets a picture soon */
        (void)__MD_IO_IpcForceIFrame(&stCode, u32Stream);
    } else {
        u32Ret = CreatIOCcbMulticast(stUser.u32LoginID, MD_EncPoint(stCode, static_cast<uint8_t>(u32Stream)),
                                     stCfg.stAddr, u16Port, &pstIo);
        if (u32Ret != BP_OK) {
            MD_LOG(RefusalLevel(u32Ret), u32Ret, "creat multicast IO error");
            MD_SendCodeRsp(pstObj, u32Ret);
            return BP_OK;
        }
    }
    // Done for the first viewer as well as for later ones, since the session lives as long as this
    // list has entries.
    MD_IO_AddMulticastLoginNode(pstIo->pstSo->vecLogins, stUser.u32LoginID);
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create response message");
        return BP_OK;
    }
    FillStartMulticastOk(pstMsg, pstIo);
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, BP_OK);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

uint32_t MD_ProcStopLiveMulticastMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = McastDecoded<VMP_STOP_LIVE_MULTICAST_MSG_S>(pstObj, "Failed to decode request message", MD_E_DECODE);
    if (pstMsg == nullptr)
        return BP_OK;
    MD_IO_CCB_S *pstIo = MD_IO_ListGetNodeByTaskNo(pstMsg->stHandle.Body()->u32Value);
    // The number must belong to a multicast session. That of an ordinary live session is refused
    // here, as its viewer list would be empty and the stop would end it.
    if (pstIo == nullptr || pstIo->u8AppType != MD_APP_MULTICAST) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get io node");
        MD_SendCodeRsp(pstObj, BP_E_GENERAL);
        return BP_OK;
    }
    /* only the requester's own viewer node leaves: a guessed task number
     * stops nobody else's picture */
    const uint32_t u32Ret = MD_IO_StopMulticastLive(pstIo, pstMsg->stUserLog.Body()->u32LoginID);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop multicast");
    // After the last viewer's stop pstIo points to a deleted session, so the answer is built from
    // the result code alone.
    MD_SendCodeRsp(pstObj, u32Ret);
    return BP_OK;
}
