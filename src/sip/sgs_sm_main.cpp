/*
 * "sgs_dsm": intake of the media sessions. Each SIP request of the
 * platform (11016 from sgs_ctrl), each answer of "media" and "vod", each
 * timer and platform event becomes one event of one session block; the
 * primitives both this file and the state table use (bodiless answers,
 * BYE, the task stops, the requests to "media" and "vod", the 200 OK with
 * its SDP answer, the MediaStatus MESSAGE, the session timer).
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bp/bp_mt.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_sdp.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Module handle and id, both 0 until SGS_DSM_Attach sets them. Each request to "media" or "vod"
// needs both, and the session timers are registered and removed under the handle.
std::atomic<uint32_t> g_u32DsmHandle{0};
std::atomic<uint32_t> g_u32DsmModId{0};
std::atomic<uint32_t> g_u32DsmSeq{0};

/* An SAI message in a buffer of the adapter's largest size. */
struct MaxSaiBuf {
    // Words instead of bytes give the storage the alignment that 32-bit header fields need. It
    // starts zeroed and goes with the object, so a pointer from Head() must not outlive it.
    std::vector<uint32_t> vec = std::vector<uint32_t>(SA_MAX_SAI_MSG_LEN / 4, 0);
    SAI_MSG_HEAD_S *Head() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vec.data()); }
};

/* The header of a received message as the adapter gave it. */
SAI_MSG_HEAD_S HeadOf(const VMP_SAI_TRANS_S &stTrans)
{
    SAI_MSG_HEAD_S st{};
    // Only the low 16 bits of the handle go into the header. The rid, cid, did and tid are carried
    // over unchanged, so an answer built from this copy belongs to the same dialog and transaction
    // as the request.
    SAI_CreatMsgHeader(static_cast<uint16_t>(stTrans.stHead.u32Handle), stTrans.stHead.u32CtlId,
                       stTrans.stHead.u32Rid, stTrans.stHead.u32Cid, stTrans.stHead.u32Did, stTrans.stHead.u32Tid,
                       stTrans.stHead.u32ReqMsgType, stTrans.stHead.u32MsgType, &st);
    return st;
}

// Creates a request under this module's id with the given creator. The callers put the result into
// a VMP_OBJ_PTR and test it for null before use.
template <typename T>
T *DsmNewReq(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF))
{
    return pfnCreate(g_u32DsmModId.load(), nullptr, nullptr);
}

// Looks the target up by name on each send, fills the request's head and posts it without waiting
// for the answer. The answer brings u32Sender back as u32SrcModHandle, where TakeAnswer reads it:
// set-up and start requests pass the session's Index, while stops pass 0xFFFFFFFF, as no session
// waits for them.
uint32_t SendVmp(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, uint32_t u32Sender)
{
    const uint32_t hMod = g_u32DsmHandle.load();
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(hMod, pszDst, &u32DstId);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "BP_GetModuleID fail, hModHndl is %u, err is %u.", hMod, u32Ret);
        return u32Ret;
    }
    VMP_SetReqMsgHead(u16Cmd, SGS_DSM_NextSeq(), g_u32DsmModId.load(), u32DstId, u32Sender, pstObj);
    if ((u32Ret = BP_SendAsyncMsg(hMod, u32DstId, pstObj->pstReqMsg)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "BP_SendAsyncMsg fail(%u).", u32Ret);
    return u32Ret;
}

/* The channel's resource code of a session's GB code: camera channels
 * only (112 for another kind). */
uint32_t ResCodeOf(const SGS_SM_CCB_S &st, VMP_RES_CODE_S *pstRes)
{
    uint8_t u8Chl = 0, u8Kind = 0, u8Dev = 0, u8Map = 0;
    const uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(st.UniCode, &u8Chl, &u8Kind, &u8Dev, &u8Map);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get channelId by devCode(%s).", st.UniCode);
        return u32Ret;
    }
    if (u8Kind != 1) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of resType(%u).", u8Kind);
        return BP_E_GENERAL;
    }
    // *pstRes is filled on this path only, so a caller must not use it after an error.
    CORE_GetChlResCode(u8Chl, pstRes);
    return BP_OK;
}

/* IE 502 and IE 729 of a session: TCP for ProType 2 and 3; the domain's
 * TCP connection mode below 4 maps 2 -> 2, 3 -> 0, 0 and 1 -> 4; else 1. */
uint32_t TransportOf(const SGS_SM_CCB_S &st, uint32_t *pu32Trans, uint32_t *pu32TcpMode)
{
    *pu32Trans = st.ProType == 2 || st.ProType == 3 ? 1 : 0;
    CFG_GB_DOMAIN_S stConf{};
    // The domain settings are read for sessions without TCP as well, so a failed read refuses
    // those too.
    const uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get GB basic info.");
        return u32Ret;
    }
    *pu32TcpMode = 1;
    // Example: ProType 2 with a configured mode of 3 gives transport 1 and mode 0. ProType 0 with
    // the same setting gives transport 0 and mode 1, because the setting counts for TCP only.
    if (*pu32Trans == 1 && stConf.u8TcpMode < 4)
        *pu32TcpMode = stConf.u8TcpMode == 2 ? 2 : stConf.u8TcpMode == 3 ? 0 : 4;
    return BP_OK;
}

/* Encodes a request this side sends; a failure is logged. */
uint32_t Encoded(VMP_MSG_OBJ_S *pstObj)
{
    // Callers set the u32Present flags before this call and write the IE bodies after it; a new
    // request has to keep that order.
    const uint32_t u32Ret = VMP_Encode_Req(pstObj);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail, err is %u.", u32Ret);
    return u32Ret;
}

/* IE 2 of a request this side sends on its own account. */
void InnerUser(VMP_USER_LOG_INFO_S *pstLog)
{
    *pstLog = VMP_USER_LOG_INFO_S{};
    pstLog->u32LoginID = VMP_LOGIN_ID_INNER;
}

/* The opening of a live or playback set-up for a session: the request
 * encoded, the platform's login user in IE 2, the session's channel and
 * its transport (IE 502, IE 729). */
template <class T>
uint32_t OpenMediaReq(T *pstReq, const SGS_SM_CCB_S &stCcb, uint32_t *pu32Trans, uint32_t *pu32TcpMode)
{
    // The encode comes first because the login user and the channel are then written straight into
    // the request's IE bodies. The first error ends the sequence, and the caller drops the request
    // unsent.
    uint32_t u32Ret = Encoded(pstReq);
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = PTM_CONF_GetLoginUserInfo(pstReq->stUserLog.Body())) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get login user info, err(%u).", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = ResCodeOf(stCcb, pstReq->stResCode.Body())) != BP_OK)
        return u32Ret;
    return TransportOf(stCcb, pu32Trans, pu32TcpMode);
}

VMP_MEDIA_ADDR_S MediaAddrOf(const PTM_MEDIA_IP_S &stPeer)
{
    // Only the port and the address are carried over; whatever else the structure holds goes out
    // as zero.
    VMP_MEDIA_ADDR_S st{};
    st.u16Port = stPeer.u16Port;
    st.stAddr = stPeer.stAddr;
    return st;
}

// The timer argument is the block's Index and not its pointer: a timer that fires after its block
// was freed then finds no block, instead of reading freed memory.
void VmpTimerCb(uint32_t, void *pArg) { SGS_SM_ProcVmpTimeOut(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg))); }
void AckTimerCb(uint32_t, void *pArg) { SGS_SM_ProcSipTimeOut(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg))); }

void LogStateFail(uint32_t u32Event, uint32_t u32State, uint32_t u32Ret)
{
    SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to state proc (%u) in (%u), err is %u.", u32Event, u32State, u32Ret);
}

/* Runs an event; the block goes afterwards when bFree. */
uint32_t RunEvent(SGS_SM_CCB_S *pstCcb, uint32_t u32Event, const void *pData)
{
    // Read before the call, since the handler may move the block on and the log has to name the
    // state that the event met. The callers go on using the block after this returns, so a handler
    // must not free it.
    const uint32_t u32State = pstCcb->State;
    const uint32_t u32Ret = SGS_SM_StateProc(pstCcb, u32Event, pData);
    if (u32Ret != BP_OK)
        LogStateFail(u32Event, u32State, u32Ret);
    return u32Ret;
}

/* Stops a session's task and tells the platform by BYE, then frees it. */
void CloseWithBye(SGS_SM_CCB_S *pstCcb)
{
    // The stop needs SrvType and TaskNo and the BYE needs SipHead, so the block is freed last.
    // Both results are ignored: the block goes even if neither message could be sent. The caller's
    // pointer is dead afterwards.
    SGS_SM_StopTimer(pstCcb);
    (void)SGS_SM_SrvStopReqInExcetion(pstCcb->SrvType, pstCcb->TaskNo);
    (void)SGS_SM_ByeSipReq(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
}

/* ---- SIP requests ---- */

uint32_t ProcInvite(const VMP_SAI_TRANS_S &stTrans)
{
    // Turns an INVITE into a session: the SDP offer is translated into IEs, these fill the block,
    // and the event then starts the set-up. The 200 OK can't be sent yet, because its SDP needs
    // the local media address that only the answer of "media" or "vod" brings.
    const SAI_MSG_HEAD_S stHead = HeadOf(stTrans);
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListAllocNode();
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Alloc Sm ccb failed while proc invite sip msg.");
        (void)SGS_SM_SipMsgRsp(487, &stHead);
        return BP_E_GENERAL;
    }
    auto Refuse = [&](uint32_t u32Status, uint32_t u32Ret) {
        (void)SGS_SM_SipMsgRsp(u32Status, &stHead);
        // pstCcb dangles after this, so each use of Refuse returns at once.
        SGS_SM_ListFreeNode(pstCcb);
        return u32Ret;
    };
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    SAI_IE_FROM_S stTo{};
    // Both IEs are read before the test, so that the log line can tell which one is absent.
    const bool bBody = SGS_TransRead(&stTrans, SAI_IE_TYPE_BODY, upBody.get());
    const bool bTo = SGS_TransRead(&stTrans, SAI_IE_TYPE_TO, &stTo);
    if (!bBody || !bTo) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of Invite msg. bodyFlag(%u), toFlag(%u).", bBody ? 1u : 0u,
                bTo ? 1u : 0u);
        return Refuse(487, BP_E_GENERAL);
    }
    // The length comes from the message, so it is capped before it serves as an index. The parser
    // below takes the body and the user as plain text and needs both terminated.
    upBody->szBody[std::min<uint32_t>(upBody->u32BodyLen, SAI_BODY_MAX)] = '\0';
    stTo.szUser[sizeof(stTo.szUser) - 1] = '\0';
    MaxSaiBuf stSdp;
    // A carrier for the parsed offer only: it belongs to no dialog, hence the ids of all ones.
    // PTM_SDP_InviteGB2SG adds its results to it as IEs, which are read back below.
    SAI_CreatMsgHeader(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, SAI_MSG_PTM_SDP,
                       stSdp.Head());
    uint32_t u32Ret = PTM_SDP_InviteGB2SG(upBody->szBody, stTo.szUser, stSdp.Head(), SA_MAX_SAI_MSG_LEN);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to parsing sdp msg gb to sg while proc invite sip msg, err is %u.",
                u32Ret);
        return Refuse(487, u32Ret);
    }
    // From here on the dialog and transaction lookups can find the block. The header is needed for
    // the session's whole life, as the 200 OK, the BYE and the MESSAGE are built from it.
    pstCcb->SipHead = stHead;
    // Index 5 gives the control id 0x05000005; the mask keeps the index out of the top byte.
    // Refusals still use stHead, with the control id the request came with.
    pstCcb->SipHead.u32CtlId = SGS_DSM_CTLID_BASE | (pstCcb->Index & 0xFFFFFFu);
    const SAI_MSG_HEAD_S *pstSdp = stSdp.Head();
    SAI_IE_U32_S stU32{};
    // Without this IE the block holds SGS_SM_SRV_NONE, which both SGS_SM_ByeSipReq and
    // SGS_SM_SrvStopReqInExcetion refuse.
    pstCcb->SrvType = SAI_ReadIE(pstSdp, IE_TYPE_SRV_TYPE, &stU32) == BP_OK ? static_cast<uint8_t>(stU32.u32Value)
                                                                          : SGS_SM_SRV_NONE;
    char szCode[PTM_CODE_LEN] = {};
    // One byte less than the field holds is copied: the block started zeroed, so its last byte
    // stays the terminator.
    if (SAI_ReadIE(pstSdp, IE_TYPE_DEV_CODE, szCode, sizeof(szCode)) == BP_OK)
        memcpy(pstCcb->UniCode, szCode, sizeof(pstCcb->UniCode) - 1);
    if (SAI_ReadIE(pstSdp, IE_TYPE_TRANS_PROTOCOL, &stU32) == BP_OK)
        pstCcb->ProType = stU32.u32Value;
    pstCcb->SSRC = SAI_ReadIE(pstSdp, IE_TYPE_SSRC, &stU32) == BP_OK ? stU32.u32Value : 0;
    if (SAI_ReadIE(pstSdp, IE_TYPE_START_TIME, &stU32) == BP_OK)
        pstCcb->StartTime = stU32.u32Value;
    if (SAI_ReadIE(pstSdp, IE_TYPE_END_TIME, &stU32) == BP_OK)
        pstCcb->EndTime = stU32.u32Value;
    // A scale in the offer wins. Without one, a playback starts with code 9 and a download with
    // 51, while a live session keeps 0.
    if (SAI_ReadIE(pstSdp, IE_TYPE_SCALE, &stU32) == BP_OK)
        pstCcb->Scale = stU32.u32Value;
    else if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK)
        pstCcb->Scale = SGS_SM_SCALE_NORMAL;
    else if (pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD)
        pstCcb->Scale = SGS_SM_SCALE_DOWNLOAD;
    if (SAI_ReadIE(pstSdp, IE_TYPE_RANGE_TIME, &stU32) == BP_OK)
        pstCcb->RangeTime = stU32.u32Value;
    // Makes the first play carry a position. A RangeTime of 0 differs from this value, so
    // SGS_SM_VodPlayVMPReq sends StartTime itself instead of "no position".
    pstCcb->LastRangeTime = 0xFFFFFFFFu;
    // A live offer that names no stream gets index 1; the other services keep 0.
    if (SAI_ReadIE(pstSdp, IE_TYPE_STREAM_INDEX, &stU32) == BP_OK)
        pstCcb->LiveStreamIdx = static_cast<uint8_t>(stU32.u32Value);
    else if (pstCcb->SrvType == SGS_SM_SRV_PLAY)
        pstCcb->LiveStreamIdx = 1;
    if (SAI_ReadIE(pstSdp, IE_TYPE_TCP_SETUP, &stU32) == BP_OK)
        pstCcb->TcpSetup = static_cast<uint8_t>(stU32.u32Value);
    PTM_MEDIA_IP_S stPeer{};
    // The optional IEs above fall back to defaults, but nothing can be sent without the peer's
    // address, so its absence refuses the INVITE.
    if ((u32Ret = SAI_ReadIE(pstSdp, IE_TYPE_MEDIA_IP, &stPeer)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get IE_TYPE_MEDIA_IP while fill invite req media info, err is %u.",
                u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get media info while proc invite sip msg, err is %u.", u32Ret);
        return Refuse(487, u32Ret);
    }
    /* Media goes only to an IPv4 address and a real port of the offer: an
     * unreadable c= would send it nowhere (or to 0.0.0.0). */
    static const uint8_t s_au8Zero[4] = {};
    // The family is tested first, because the comparison with zero looks at four bytes only. This
    // case is answered 488, where the other refusals here use 487.
    if (stPeer.stAddr.u16Family != BP_ADDR_FAMILY_IPV4 || memcmp(stPeer.stAddr.au8Addr, s_au8Zero, 4) == 0 ||
        stPeer.u16Port == 0) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid media address of invite, port %u.", stPeer.u16Port);
        return Refuse(488, BP_E_PARAM);
    }
    // stPeer lives in this call's frame, so a handler has to use it during the event and must not
    // keep the pointer.
    if ((u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_INVITE, &stPeer)) != BP_OK)
        return Refuse(487, u32Ret);
    return BP_OK;
}

// Finds the session by dialog id and runs the event that lets the media start.
uint32_t ProcAck(const VMP_SAI_TRANS_S &stTrans)
{
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByDid(stTrans.stHead.u32Did);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query Sm ccb failed while proc ack sip msg.");
        const SAI_MSG_HEAD_S stHead = HeadOf(stTrans);
        (void)SGS_SM_SipMsgRsp(481, &stHead);
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_ACK, nullptr);
    // An ACK follows a final answer to the INVITE, so no error status can undo the call any more:
    // it takes a BYE, along with a stop of the task that the set-up opened.
    if (u32Ret != BP_OK)
        CloseWithBye(pstCcb);
    return u32Ret;
}

// Ends a session at the platform's wish. The event runs while the block still exists, since its
// handler works on it; the block is then freed whatever the result, so that a failed stop can't
// keep a finished session in the list.
uint32_t ProcBye(const VMP_SAI_TRANS_S &stTrans)
{
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByDid(stTrans.stHead.u32Did);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query Sm ccb failed while proc bye sip msg.");
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_BYE, nullptr);
    SGS_SM_StopTimer(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
    return u32Ret;
}

// Looks the session up by transaction id, where the other in-call requests use the dialog id: a
// CANCEL aims at the pending INVITE, whose tid the block keeps in SipHead.
uint32_t ProcCancel(const VMP_SAI_TRANS_S &stTrans)
{
    /* The stack has answered the CANCEL (200, or 481 without its INVITE)
     * and the INVITE (487) by the time it hands the CANCEL on. */
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByTid(stTrans.stHead.u32Tid);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query Sm ccb failed while proc cancel sip msg.");
        return BP_E_GENERAL;
    }
    // Set before the event runs, so that the handler can see it and send no second final answer to
    // the INVITE.
    pstCcb->bStackAnswered = true;
    const uint32_t u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_CANCEL, nullptr);
    SGS_SM_StopTimer(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
    return u32Ret;
}

// Play control of a running playback or download. The INFO body is translated into a scale and a
// range, the block takes them over, and the event acts on them. The 200 goes out only after the
// event has succeeded, so the platform never gets both a 200 and a 500 for one INFO.
uint32_t ProcCallInfo(const VMP_SAI_TRANS_S &stTrans)
{
    const SAI_MSG_HEAD_S stHead = HeadOf(stTrans);
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByDid(stTrans.stHead.u32Did);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query Sm ccb failed while proc call info sip msg.");
        (void)SGS_SM_SipMsgRsp(481, &stHead);
        return BP_E_GENERAL;
    }
    // Only recordings have a position and a speed to control. This refusal leaves the session
    // running, unlike the failures further down.
    if (pstCcb->SrvType != SGS_SM_SRV_PLAYBACK && pstCcb->SrvType != SGS_SM_SRV_DOWNLOAD) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid of srv type(%u) while proc call info msg.", pstCcb->SrvType);
        (void)SGS_SM_SipMsgRsp(487, &stHead);
        return BP_E_PARAM;
    }
    /* Every failure ends the session: 500 to the INFO, the playback task
     * closed, BYE. */
    auto Fail = [&](uint32_t u32Ret) {
        (void)SGS_SM_SipMsgRsp(500, &stHead);
        // Frees the block, so each use of Fail returns at once. The 500 before it is built from
        // stHead, a local copy that does not depend on the block.
        CloseWithBye(pstCcb);
        return u32Ret;
    };
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    if (!SGS_TransRead(&stTrans, SAI_IE_TYPE_BODY, upBody.get())) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invite msg has not sdp info.");
        return Fail(BP_E_GENERAL);
    }
    upBody->szBody[std::min<uint32_t>(upBody->u32BodyLen, SAI_BODY_MAX)] = '\0';
    MaxSaiBuf stCtrl;
    SAI_CreatMsgHeader(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255,
                       SAI_MSG_PTM_PLAY_CTRL, stCtrl.Head());
    uint32_t u32Ret = PTM_SDP_CallInfoGB2SG(pstCcb->SrvType, upBody->szBody, stCtrl.Head(), SA_MAX_SAI_MSG_LEN);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to parsing sdp msg gb to sg while proc invite sip msg, err is %u.",
                u32Ret);
        return Fail(u32Ret);
    }
    // The old values are saved before the new ones arrive, because SGS_SM_VodPlayVMPReq compares
    // the two ranges. A first INFO with range 600 leaves 0 and 600, which means a jump; one with
    // only a scale leaves both ranges equal, which means that the position stays.
    pstCcb->LastScale = pstCcb->Scale;
    pstCcb->LastRangeTime = pstCcb->RangeTime;
    SAI_IE_U32_S stU32{};
    const bool bScale = SAI_ReadIE(stCtrl.Head(), IE_TYPE_SCALE, &stU32) == BP_OK;
    if (bScale)
        pstCcb->Scale = stU32.u32Value;
    const bool bRange = SAI_ReadIE(stCtrl.Head(), IE_TYPE_RANGE_TIME, &stU32) == BP_OK;
    if (bRange)
        pstCcb->RangeTime = stU32.u32Value;
    // An INFO with neither value asks for normal speed. The range is unchanged, so the play goes
    // on from where it is.
    if (!bScale && !bRange)
        pstCcb->Scale = SGS_SM_SCALE_NORMAL;
    SGS_LOG(BP_LOG_DETAIL, 0, "sgs state proc call info sip msg(%u, %u) to (%u, %u).", pstCcb->LastRangeTime,
            pstCcb->LastScale, pstCcb->RangeTime, pstCcb->Scale);
    // The new scale and range are not rolled back on an error, as Fail frees the block anyway.
    if ((u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_CALL_INFO, nullptr)) != BP_OK)
        return Fail(u32Ret);
    (void)SGS_SM_SipMsgRsp(200, &stHead);
    return BP_OK;
}

/* ---- Answers of "media" and "vod" ---- */

uint32_t DecodeAnswer(VMP_MSG_OBJ_S *pstObj)
{
    // The received message sits in pstReqMsg although it is an answer. It is attached as the
    // object's response, so that VMP_Decode_Rsp can read it into the answer fields.
    BP_MSG_HEAD_S *pstAnswer = pstObj->pstReqMsg;
    (void)VMP_CreateRspMsg(pstObj, pstAnswer);
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr; /* the answer stays the platform's */
    return u32Ret;
}

/* kind 0 "media", 1 "vod". */
uint32_t ProcInviteSucceed(uint32_t u32Kind, uint32_t u32Index, uint32_t u32Task, const SGS_SM_INVITE_OK_S &stOk)
{
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
    // The session may have ended by CANCEL or timeout while the request was under way. The task
    // just opened then has no owner and is stopped here. The kind serves as the service: 0 is
    // SGS_SM_SRV_PLAY and 1 is SGS_SM_SRV_PLAYBACK, which also covers downloads, as both are
    // closed through "vod".
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ccb with index (%u)not exist while proc invite succeed.", u32Index);
        (void)SGS_SM_SrvStopReqInExcetion(u32Kind, u32Task);
        return BP_E_GENERAL;
    }
    // Stored before the event, because the later start, play and stop requests name the task by
    // this field.
    pstCcb->TaskNo = u32Task;
    const uint32_t u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_INVITE_OK, &stOk);
    // The INVITE is refused with 487 here, where a failed start ends in a BYE. The answer is built
    // from SipHead, so the block is freed last.
    if (u32Ret != BP_OK) {
        SGS_SM_StopTimer(pstCcb);
        (void)SGS_SM_SrvStopReqInExcetion(u32Kind, u32Task);
        (void)SGS_SM_NoneBodySipRsp(487, &pstCcb->SipHead);
        SGS_SM_ListFreeNode(pstCcb);
    }
    return u32Ret;
}

// Runs the event for a good start or play answer. u32Task matters only if the block is gone; a
// block that is still there keeps the TaskNo from its set-up.
uint32_t ProcAckSucceed(uint32_t u32Kind, uint32_t u32Index, uint32_t u32Task)
{
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ccb with index (%u)not exist while proc ack succeed.", u32Index);
        (void)SGS_SM_SrvStopReqInExcetion(u32Kind, u32Task);
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = RunEvent(pstCcb, SGS_SM_EVENT_ACK_OK, nullptr);
    // The call has been accepted by now, so a failure has to end it with a BYE and not with an
    // error status.
    if (u32Ret != BP_OK)
        CloseWithBye(pstCcb);
    return u32Ret;
}

/* A refused setup (invite) or start (ack): the session runs its error and
 * is freed. */
uint32_t ProcFailed(uint32_t u32Index, bool bAck)
{
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
    if (pstCcb == nullptr) {
        if (bAck)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ccb with index (%u) not exist while proc ack failed.", u32Index);
        else
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ccb with index (%u)not exist while proc invite failed.", u32Index);
        return BP_E_GENERAL;
    }
    // bAck is false for answers to a set-up or open request and true for those to a start or play
    // request. The handler gets the block first; then it goes whatever the handler returns.
    const uint32_t u32Ret = RunEvent(pstCcb, bAck ? SGS_SM_EVENT_ACK_ERR : SGS_SM_EVENT_INVITE_ERR, nullptr);
    SGS_SM_StopTimer(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
    return u32Ret;
}

/* The common front of the four answers: a refusal ends the session's setup
 * (invite) or start (ack) right here; true once the answer is decoded. */
bool TakeAnswer(VMP_MSG_OBJ_S *pstObj, bool bAck, uint32_t &u32Index)
{
    // SendVmp put the block's Index into the request as its sender, and the answer brings it back
    // here.
    u32Index = pstObj->pstReqMsg->u32SrcModHandle;
    if (pstObj->pstReqMsg->u8Type != BP_MSG_TYPE_RSP_OK) {
        // A refusal is finished at this point, whether its handling worked or not; false tells the
        // callback that there is nothing left to do.
        if (ProcFailed(u32Index, bAck) == BP_OK)
            return false;
        if (bAck)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb start monitor err rsp msg failed.");
        else
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb setup err rsp msg failed.");
        return false;
    }
    // After a failed decode the block is left as it is: its wait is still armed, and
    // SGS_SM_ProcVmpTimeOut ends the session when it expires.
    if (DecodeAnswer(pstObj) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "dec vmp rsp msg error while proc gb setup.");
        return false;
    }
    return true;
}

/* The answer's media address (port at 2, address at 4). */
PTM_MEDIA_IP_S LocalOf(const VMP_MEDIA_ADDR_S *pst)
{
    PTM_MEDIA_IP_S st{};
    // An answer without an address body gives an all-zero address.
    if (pst != nullptr) {
        st.u16Port = pst->u16Port;
        st.stAddr = pst->stAddr;
    }
    return st;
}

} // namespace

/* ---- Module ---- */

void SGS_DSM_Attach(uint32_t hMod, uint32_t u32ModId)
{
    g_u32DsmHandle = hMod;
    g_u32DsmModId = u32ModId;
}

uint32_t SGS_DSM_ModHandle() { return g_u32DsmHandle.load(); }
// The first number after a start or a reset is 1.
uint32_t SGS_DSM_NextSeq() { return ++g_u32DsmSeq; }

void SGS_DSM_Reset()
{
    SGS_SM_ListReset();
    g_u32DsmHandle = 0;
    g_u32DsmModId = 0;
    g_u32DsmSeq = 0;
}

uint32_t SGS_DSM_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return SGS_ProcSipMsg(pstObj, SGS_DSM_ProcTrans);
}

// Hands a received message to the handler for its type. Errors end here as a log line, because the
// handler has done its own answering and clean-up by then. Other message types only leave a
// notice.
void SGS_DSM_ProcTrans(const VMP_SAI_TRANS_S &stTrans)
{
    uint32_t u32Ret = BP_OK;
    switch (stTrans.stHead.u32MsgType) {
    case SAI_MSG_INVITE:
        if ((u32Ret = ProcInvite(stTrans)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc invite sip msg. err is %u", u32Ret);
        break;
    case SAI_MSG_ACK:
        if ((u32Ret = ProcAck(stTrans)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc ack sip msg. err is %u", u32Ret);
        break;
    case SAI_MSG_BYE:
        if ((u32Ret = ProcBye(stTrans)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc bye sip msg. err is %u", u32Ret);
        break;
    case SAI_MSG_CANCEL:
        if ((u32Ret = ProcCancel(stTrans)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc cancel sip msg. err is %u", u32Ret);
        break;
    case SAI_MSG_CALL_INFO:
        if ((u32Ret = ProcCallInfo(stTrans)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc call info sip msg. err is %u", u32Ret);
        break;
    default:
        SGS_LOG(BP_LOG_NOTICE, 0, "Recv sip msg. type is %u", stTrans.stHead.u32MsgType);
        break;
    }
}

// Takes the answer to SGS_SM_SetupMonitorVMPReq. The bodies of pstMsg may be read only once
// TakeAnswer has returned true, since the decoding happens there. The result is BP_OK in each
// case: failures are settled within the session and logged, and the caller has nothing to add.
uint32_t SGS_DSM_ProcGBSetupRspMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GB_MEDIA_SETUP_MSG_S>(pstObj);
    uint32_t u32Index = 0;
    if (pstMsg == nullptr || !SGS_IsAnswer(pstObj) || !TakeAnswer(pstObj, false, u32Index))
        return BP_OK;
    // The file size is 0, as a live stream has no file.
    const SGS_SM_INVITE_OK_S stOk = {0, LocalOf(pstMsg->stRspMediaAddr.Body())};
    if (ProcInviteSucceed(0, u32Index, pstMsg->stRspHandle.Body()->u32Value, stOk) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb setup succeed rsp msg failed.");
    return BP_OK;
}

// Takes the answer to SGS_SM_VodOpenVMPReq, for playback and download alike. It follows the live
// set-up's course and adds the size of the recording.
uint32_t SGS_DSM_ProcVodOpenRspMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VOD_OPEN_MSG_S>(pstObj);
    uint32_t u32Index = 0;
    if (pstMsg == nullptr || !SGS_IsAnswer(pstObj) || !TakeAnswer(pstObj, false, u32Index))
        return BP_OK;
    SGS_SM_INVITE_OK_S stOk = {0, LocalOf(pstMsg->stRspMediaAddr.Body())};
    // The size is optional and starts 4 bytes into the body; memcpy reads it there without needing
    // 8-byte alignment. If absent it stays 0. Only a download passes it on to the platform.
    if (pstMsg->stRspFileSize.u32Present != 0 && pstMsg->stRspFileSize.Body() != nullptr)
        memcpy(&stOk.u64FileSize, reinterpret_cast<const uint8_t *>(pstMsg->stRspFileSize.Body()) + 4, 8);
    if (ProcInviteSucceed(1, u32Index, pstMsg->stRspHandle.Body()->u32Value, stOk) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb setup succeed rsp msg failed.");
    return BP_OK;
}

// Takes the answer to SGS_SM_StartMonitorVMPReq. The true given to TakeAnswer makes a refusal run
// SGS_SM_EVENT_ACK_ERR instead of SGS_SM_EVENT_INVITE_ERR.
uint32_t SGS_DSM_ProcGBStartRspMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GB_MEDIA_START_MSG_S>(pstObj);
    uint32_t u32Index = 0;
    if (pstMsg == nullptr || !SGS_IsAnswer(pstObj) || !TakeAnswer(pstObj, true, u32Index))
        return BP_OK;
    if (ProcAckSucceed(0, u32Index, pstMsg->stRspHandle.Body()->u32Value) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb start monitor succeed rsp msg failed.");
    return BP_OK;
}

uint32_t SGS_DSM_ProcVodPlayRspMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VOD_PLAY_MSG_S>(pstObj);
    uint32_t u32Index = 0;
    if (pstMsg == nullptr || !SGS_IsAnswer(pstObj) || !TakeAnswer(pstObj, true, u32Index))
        return BP_OK;
    // SGS_SM_VodPlayVMPReq marks this handle as not present, so the answer may come without it.
    // Its presence and body are checked before the read.
    const uint32_t u32Task = pstMsg->stRspHandle.u32Present != 0 && pstMsg->stRspHandle.Body() != nullptr
                                 ? pstMsg->stRspHandle.Body()->u32Value
                                 : 0;
    if (ProcAckSucceed(1, u32Index, u32Task) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc gb start monitor succeed rsp msg failed.");
    return BP_OK;
}

/* ---- Events and timers ---- */

void SGS_DSM_ProcEvent(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr)
        return;
    uint32_t u32Event = SGS_SM_EVENT_BUTT;
    if (pstEv->u32Major == 1 && pstEv->u32Minor == 2) {
        /* Only the address the platform knows the recorder by ends the
         * sessions; another interface's change leaves them alone. */
        BP_ADDR_S stOld{};
        // The event's data is an address. If it is absent or too short there is nothing to
        // compare, and the change is taken to concern the sessions, so all of them end.
        if (pstEv->pData != nullptr && pstEv->u32DataLen >= sizeof(stOld)) {
            memcpy(&stOld, pstEv->pData, sizeof(stOld));
            if (SGS_RM_IsOtherAddress(stOld))
                return;
        }
        u32Event = SGS_SM_EVENT_IP_CHANGE;
    }
    else if (pstEv->u32Major == EVENT_TYPE_MAJOR_GB_SERVER && pstEv->u32Minor == SGS_SERVER_OFFLINE)
        u32Event = SGS_SM_EVENT_SRV_OFFLINE;
    if (u32Event != SGS_SM_EVENT_BUTT) {
        /* Every session ends with the platform or the address it used. */
        std::vector<uint32_t> vecIdx;
        // The indexes are collected first because freeing a block during the walk would break the
        // iteration. Each one is then looked up again, so a block that has gone in the meantime is
        // skipped.
        SGS_SM_ListWalk([&](SGS_SM_CCB_S &st) { vecIdx.push_back(st.Index); });
        for (uint32_t u32Index : vecIdx) {
            SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
            if (pstCcb == nullptr)
                continue;
            (void)RunEvent(pstCcb, u32Event, nullptr);
            SGS_SM_StopTimer(pstCcb);
            SGS_SM_ListFreeNode(pstCcb);
        }
        return;
    }
    // What remains is the end of a recording: minors 1 and 2 of major 3 both lead to the same
    // event.
    if (pstEv->u32Major != 3 || (pstEv->u32Minor != 1 && pstEv->u32Minor != 2))
        return;
    SGS_LOG(BP_LOG_NOTICE, 0, "SGS DSM Recv MediaEvent(%u).\n", pstEv->u32Minor);
    if (pstEv->pData == nullptr || pstEv->u32DataLen < 4) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid of param while proc vod end event.");
        return;
    }
    uint32_t u32Task = 0;
    memcpy(&u32Task, pstEv->pData, 4);
    // The event names its session by task number alone, in the first four bytes of its data. Live
    // sessions are left out of the search: their numbers come from "media" and could equal one
    // given by "vod".
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindBySrvTask(SGS_SM_SRV_PLAYBACK, u32Task);
    if (pstCcb == nullptr)
        pstCcb = SGS_SM_ListFindBySrvTask(SGS_SM_SRV_DOWNLOAD, u32Task);
    if (pstCcb == nullptr)
        return;
    // After a success the block stays in the list, and a later BYE, timeout or event ends the
    // session. A failure closes it at once.
    if (RunEvent(pstCcb, SGS_SM_EVENT_VOD_END, nullptr) != BP_OK)
        CloseWithBye(pstCcb);
}

// "media" or "vod" left a request unanswered for SGS_SM_VMP_WAIT_MS, 30 seconds. The session runs
// the timeout event and is freed whatever the result. An answer that still comes later finds no
// block, and a task it opened is stopped then.
void SGS_SM_ProcVmpTimeOut(uint32_t u32Index)
{
    if (u32Index == 0)
        return;
    SGS_LOG(BP_LOG_NOTICE, 0, "Time out for wait vmp rsp msg, ccbIndex(%u).", u32Index);
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ccb with index (%u) not exist while proc vmp rsp msg timeout.", u32Index);
        return;
    }
    pstCcb->TimerHandle = 0; /* it fired: nothing to unregister */
    (void)RunEvent(pstCcb, SGS_SM_EVENT_VMP_TIMEOUT, nullptr);
    // The handle was cleared above, so this acts only on a timer that the event itself may have
    // armed.
    SGS_SM_StopTimer(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
}

// The platform's ACK did not come within SGS_SM_ACK_WAIT_MS. The course is that of the other
// timeout, with its own event, so that the state table can tell the two waits apart.
void SGS_SM_ProcSipTimeOut(uint32_t u32Index)
{
    if (u32Index == 0)
        return;
    SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(u32Index);
    if (pstCcb == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get sm ccb node by index(%u) while wait sip msg timeout",
                u32Index);
        return;
    }
    pstCcb->TimerHandle = 0;
    SGS_LOG(BP_LOG_NOTICE, 0, "Time out for wait sip msg, ccbIndex(%u), sryType(%u), state(%u), devCode(%s).",
            pstCcb->Index, pstCcb->SrvType, pstCcb->State, pstCcb->UniCode);
    (void)RunEvent(pstCcb, SGS_SM_EVENT_SIP_TIMEOUT, nullptr);
    SGS_SM_StopTimer(pstCcb);
    SGS_SM_ListFreeNode(pstCcb);
}

uint32_t SGS_SM_StartTimer(SGS_SM_CCB_S *pstCcb, bool bAckWait)
{
    // A block has room for one timer handle. Without this stop the old handle would be
    // overwritten, and its timer could no longer be removed and would fire during the new wait.
    SGS_SM_StopTimer(pstCcb);
    // bAckWait picks both the length and the callback, and through the callback the event that a
    // timeout becomes. One-shot fits the callbacks, which clear the handle without unregistering
    // anything.
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = bAckWait ? SGS_SM_ACK_WAIT_MS : SGS_SM_VMP_WAIT_MS,
                      .pfnProc = bAckWait ? AckTimerCb : VmpTimerCb,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(pstCcb->Index)),
                      .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(g_u32DsmHandle.load(), &stTmr);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return u32Ret;
    }
    // Set only after a successful registration. After a failure the handle is still 0 from the
    // stop above, so there is nothing to remove later.
    pstCcb->TimerHandle = stTmr.u32TimerId;
    return BP_OK;
}

// May be called more than once for a block: a handle of 0 means no timer, and clearing it here
// keeps the same id from being unregistered twice.
void SGS_SM_StopTimer(SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr || pstCcb->TimerHandle == 0)
        return;
    (void)BP_TMR_Unregist(g_u32DsmHandle.load(), pstCcb->TimerHandle);
    pstCcb->TimerHandle = 0;
}

// Prints one row for each session, newest first. It walks the live list, so it has to run in the
// module's context like the rest.
void SGS_SM_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s\r\n ", "Index", "SrvType",
               "LiveStreamIdx", "State", "TaskNo", "SSRC", "RangeTime", "Scale", "ProType", "UniCode");
    SGS_SM_ListWalk([hMod](SGS_SM_CCB_S &st) {
        BP_MtPrint(hMod, "\r\n %-12u", st.Index);
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u", st.SrvType, st.LiveStreamIdx, st.State, st.TaskNo,
                   st.SSRC, st.RangeTime, st.Scale, st.ProType);
        BP_MtPrint(hMod, "%-24s", st.UniCode);
    });
}

/* ---- Primitives ---- */

uint32_t SGS_SM_NoneBodySipRsp(uint32_t u32Status, const SAI_MSG_HEAD_S *pstHead)
{
    if (pstHead == nullptr)
        return BP_E_PARAM;
    SAI_MSG_HEAD_S stHead{};
    // The ids are those of the request, and its message type becomes the type being answered. The
    // status picks the kind of answer: 200 is below 300 and gives SAI_MSG_RSP_SUCCESS, while 481
    // gives SAI_MSG_RSP_FAILURE.
    SAI_CreatMsgHeader(pstHead->usHandle, pstHead->u32CtlId, pstHead->rid, pstHead->cid, pstHead->did, pstHead->tid,
                       pstHead->u32MsgType, u32Status < 300 ? SAI_MSG_RSP_SUCCESS : SAI_MSG_RSP_FAILURE, &stHead);
    SAI_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = PTM_RspNoneBodySG2GB(&stHead, u32Status, &pstRsp);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "No Memory for proc play sdp info.");
        return u32Ret;
    }
    if ((u32Ret = SA_SipMsgSend(pstRsp)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "send nonebody rsp msg failed, rspCode(%u), err is %u.", u32Status, u32Ret);
    // The send leaves the buffer with the caller, so it is freed after a failed send too.
    BP_MEM_FreeEx(&pstRsp, __FILE__, __LINE__);
    return u32Ret;
}

uint32_t SGS_SM_SipMsgRsp(uint32_t u32Status, const SAI_MSG_HEAD_S *pstHead)
{
    if (pstHead == nullptr)
        return BP_E_PARAM;
    // The check sits here and not in SGS_SM_NoneBodySipRsp, which passes any status on.
    if (u32Status != 200 && u32Status != 481 && u32Status != 487 && u32Status != 488 && u32Status != 500) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send rsp sip msg for (%u). Invalid rsp Code is %u.",
                pstHead->u32MsgType, u32Status);
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = SGS_SM_NoneBodySipRsp(u32Status, pstHead);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send rsp sip msg for(%u). rsp Code is (%u).", pstHead->u32MsgType,
                u32Status);
    return u32Ret;
}

uint32_t SGS_SM_ByeSipReq(const SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // The three services are 0 to 2, so SGS_SM_SRV_NONE, which is 4, is turned away before a
    // message is built.
    if (pstCcb->SrvType > SGS_SM_SRV_DOWNLOAD) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid of srvType(%u) of proc bye sip msg.", pstCcb->SrvType);
        return BP_E_PARAM;
    }
    SAI_MSG_HEAD_S *pstBye = nullptr;
    // SipHead holds the ids of the INVITE's dialog, which make the BYE part of the same call.
    uint32_t u32Ret = PTM_ReqSG2GB(&pstCcb->SipHead, SAI_MSG_BYE, &pstBye);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = SA_SipMsgSend(pstBye);
    BP_MEM_FreeEx(&pstBye, __FILE__, __LINE__);
    return u32Ret;
}

// Tells "media" to stop a live task. It needs only the task number and arms no timer, so it also
// works for a task whose session is already gone.
uint32_t SGS_SM_StopMonitorReqInException(uint32_t u32TaskNo)
{
    VMP_OBJ_PTR<VMP_MEDIA_STOP_LIVE_MSG_S> up(DsmNewReq(VMP_CreateMediaStopLiveMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateStopLive fail.");
        return BP_E_GENERAL;
    }
    SGS_ReqGuard stGuard{up.get()};
    // Cleared before the encode, so the stop goes out without IE 2. The close for "vod" keeps that
    // IE and fills in the inner user.
    up->stUserLog.u32Present = 0;
    uint32_t u32Ret = Encoded(up.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    up->stHandle.Body()->u32Value = u32TaskNo;
    return SendVmp(up.get(), VMP_MSG_MEDIA_STOP_LIVE, "media", 0xFFFFFFFFu);
}

// The "vod" side of the same stop, used for playback and download tasks. It too is sent without a
// wait for the answer.
uint32_t SGS_SM_VodCloseReqInException(uint32_t u32TaskNo)
{
    VMP_OBJ_PTR<VMP_VOD_CLOSE_MSG_S> up(DsmNewReq(VMP_CreateVodCloseMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateStopLive fail.");
        return BP_E_GENERAL;
    }
    SGS_ReqGuard stGuard{up.get()};
    uint32_t u32Ret = Encoded(up.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    InnerUser(up->stUserLog.Body());
    up->stHandle.Body()->u32Value = u32TaskNo;
    return SendVmp(up.get(), VMP_MSG_VOD_CLOSE, "vod", 0xFFFFFFFFu);
}

// Chooses the module that owns the task: service 0 goes to "media", 1 and 2 go to "vod". Any other
// value is an error and sends nothing.
uint32_t SGS_SM_SrvStopReqInExcetion(uint32_t u32SrvType, uint32_t u32TaskNo)
{
    uint32_t u32Ret;
    if (u32SrvType == SGS_SM_SRV_PLAY) {
        u32Ret = SGS_SM_StopMonitorReqInException(u32TaskNo);
    } else if (u32SrvType == SGS_SM_SRV_PLAYBACK || u32SrvType == SGS_SM_SRV_DOWNLOAD) {
        u32Ret = SGS_SM_VodCloseReqInException(u32TaskNo);
    } else {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid srv type (%u) while stop srv in exception.", u32SrvType);
        return BP_E_GENERAL;
    }
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop srv (%u) which task no is (%u) in exception, err is %u.",
                u32SrvType, u32TaskNo, u32Ret);
    return u32Ret;
}

// First step of a live session: "media" gets the channel, the stream, the peer's address and the
// transport, and answers with a task number and its own address. SGS_DSM_ProcGBSetupRspMsg takes
// that answer.
uint32_t SGS_SM_SetupMonitorVMPReq(const PTM_MEDIA_IP_S &stPeer, SGS_SM_CCB_S *pstCcb)
{
    VMP_OBJ_PTR<VMP_GB_MEDIA_SETUP_MSG_S> up(DsmNewReq(VMP_CreateGBMediaSetupMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateGBMediaSetupMsg fail.");
        return BP_E_GENERAL;
    }
    SGS_ReqGuard stGuard{up.get()};
    uint32_t u32Trans = 0, u32TcpMode = 1;
    uint32_t u32Ret = OpenMediaReq(up.get(), *pstCcb, &u32Trans, &u32TcpMode);
    if (u32Ret != BP_OK)
        return u32Ret;
    up->stTransProtocol.Body()->u32Value = u32Trans;
    up->stStreamIndex.Body()->u32Value = pstCcb->LiveStreamIdx;
    *up->stMediaAddr.Body() = MediaAddrOf(stPeer);
    up->stStreamFormat.Body()->u32Format = 2;
    up->stTcpMode.Body()->u32TcpMode = u32TcpMode;
    up->stSsrc.Body()->u32Value = pstCcb->SSRC;
    up->stTcpSetup.Body()->u32TcpSetup = pstCcb->TcpSetup;
    // The Index goes along as sender, which is how the answer finds its way back to this block.
    if ((u32Ret = SendVmp(up.get(), VMP_MSG_GB_MEDIA_SETUP, "media", pstCcb->Index)) != BP_OK)
        return u32Ret;
    // The wait starts only once the request is out. If arming it fails, the caller gets an error
    // although the request was sent; once the block is freed, a good answer finds no session and
    // its task is stopped.
    return SGS_SM_StartTimer(pstCcb, false);
}

// First step of a playback or download, the counterpart of SGS_SM_SetupMonitorVMPReq. The span of
// the recording comes from the offer's start and end time.
uint32_t SGS_SM_VodOpenVMPReq(const PTM_MEDIA_IP_S &stPeer, SGS_SM_CCB_S *pstCcb)
{
    VMP_OBJ_PTR<VMP_VOD_OPEN_MSG_S> up(DsmNewReq(VMP_CreateVodOpenMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateVodOpenMsg fail.");
        return BP_E_GENERAL;
    }
    SGS_ReqGuard stGuard{up.get()};
    // The flags have to be settled before OpenMediaReq, which begins with the encode. Each IE
    // switched on in the loop gets its body filled further down.
    up->stStorType.u32Present = 0;
    for (auto *pst : {&up->stTransport, &up->stEncType, &up->stStreamPrefix, &up->stDownload, &up->stSsrc,
                      &up->stLinkMode, &up->stProtocol})
        pst->u32Present = 1;
    up->stRspFileSize.u32Present = 0;
    uint32_t u32Trans = 0, u32TcpMode = 1;
    uint32_t u32Ret = OpenMediaReq(up.get(), *pstCcb, &u32Trans, &u32TcpMode);
    if (u32Ret != BP_OK)
        return u32Ret;
    *up->stClientAddr.Body() = MediaAddrOf(stPeer);
    *up->stRecordFile.Body() = VMP_RECORD_FILE_S{};
    // The record was cleared just before, so the two times are its only content.
    up->stRecordFile.Body()->u32BeginTime = pstCcb->StartTime;
    up->stRecordFile.Body()->u32EndTime = pstCcb->EndTime;
    up->stTransport.Body()->u32Value = u32Trans;
    up->stEncType.Body()->u32Value = 2;
    // The names of some IEs do not match what they carry here: stStreamPrefix takes the TCP mode
    // from TransportOf, and stLinkMode takes the block's TcpSetup.
    up->stStreamPrefix.Body()->u32Value = u32TcpMode;
    // The one place where a download's request differs from a playback's.
    up->stDownload.Body()->u32Value = pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD ? 1 : 0;
    up->stSsrc.Body()->u32Value = pstCcb->SSRC;
    up->stLinkMode.Body()->u32Value = pstCcb->TcpSetup;
    up->stProtocol.Body()->u32Value = 3;
    if ((u32Ret = SendVmp(up.get(), VMP_MSG_VOD_OPEN, "vod", pstCcb->Index)) != BP_OK)
        return u32Ret;
    return SGS_SM_StartTimer(pstCcb, false);
}

// Second step of a live session: starts the task that the set-up opened. TaskNo has to be filled
// by then, so this can only follow the good set-up answer.
uint32_t SGS_SM_StartMonitorVMPReq(SGS_SM_CCB_S *pstCcb)
{
    VMP_OBJ_PTR<VMP_GB_MEDIA_START_MSG_S> up(DsmNewReq(VMP_CreateGbMediaStartMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateGBMediaSetupMsg fail.");
        return BP_E_GENERAL;
    }
    SGS_ReqGuard stGuard{up.get()};
    uint32_t u32Ret = Encoded(up.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    InnerUser(up->stUserLog.Body());
    up->stHandle.Body()->u32Value = pstCcb->TaskNo;
    if ((u32Ret = SendVmp(up.get(), VMP_MSG_GB_MEDIA_START, "media", pstCcb->Index)) != BP_OK)
        return u32Ret;
    return SGS_SM_StartTimer(pstCcb, false);
}

// Starts or steers a recording: the first play and later play controls use the same request and
// differ only in the position and scale that the block holds at that moment.
uint32_t SGS_SM_VodPlayVMPReq(SGS_SM_CCB_S *pstCcb)
{
    VMP_OBJ_PTR<VMP_VOD_PLAY_MSG_S> up(DsmNewReq(VMP_CreateVodPlayMsg));
    if (up == nullptr)
        return BP_E_GENERAL;
    SGS_ReqGuard stGuard{up.get()};
    // Optional IEs that this request does without are switched off before the encode.
    up->stPlayRef.u32Present = 0;
    up->stPlayEnd.u32Present = 0;
    up->stPosDisplay.u32Present = 0;
    up->stRspHandle.u32Present = 0;
    uint32_t u32Ret = Encoded(up.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    InnerUser(up->stUserLog.Body());
    up->stHandle.Body()->u32Value = pstCcb->TaskNo;
    uint32_t u32Pos = 0xFFFFFFFFu;
    // All ones means "no new position". It stays when the range has not changed since the last
    // control, so a mere change of speed does not make the recording jump.
    if (pstCcb->RangeTime != pstCcb->LastRangeTime) {
        // RangeTime counts from the start of the recording, while the request wants an absolute
        // time. With StartTime 1000 and EndTime 4600 the length is 3600: a range of 600 gives
        // 1600, and a range of 4000 lies past the end and gives 4599, just before it.
        const uint32_t u32Dur = pstCcb->EndTime - pstCcb->StartTime;
        u32Pos = pstCcb->RangeTime > u32Dur ? pstCcb->EndTime - 1 : pstCcb->StartTime + pstCcb->RangeTime;
    }
    up->stPlayCtrl.Body()->u32Time = u32Pos;
    up->stPlayCtrl.Body()->u32PlayCmd = pstCcb->Scale;
    if ((u32Ret = SendVmp(up.get(), VMP_MSG_VOD_PLAY, "vod", pstCcb->Index)) != BP_OK)
        return u32Ret;
    return SGS_SM_StartTimer(pstCcb, false);
}

// Accepts the INVITE. The recorder's side is first gathered as IEs in an internal message, then
// the service's builder turns that into the SIP answer with its SDP. stOk supplies the local
// address and file size, the block everything else.
uint32_t SGS_SM_InviteOkSipRsp(const SGS_SM_INVITE_OK_S &stOk, const SGS_SM_CCB_S *pstCcb)
{
    MaxSaiBuf stIn;
    const SAI_MSG_HEAD_S &h = pstCcb->SipHead;
    // The ids come from the stored INVITE, so the 200 OK answers that very request.
    SAI_CreatMsgHeader(h.usHandle, h.u32CtlId, h.rid, h.cid, h.did, h.tid, SAI_MSG_INVITE, SAI_MSG_RSP_SUCCESS,
                       stIn.Head());
    char szCode[PTM_CODE_LEN] = {};
    memcpy(szCode, pstCcb->UniCode, sizeof(szCode) - 1);
    const SAI_IE_U32_S stSrv = {pstCcb->SrvType}, stPro = {pstCcb->ProType}, stSsrc = {pstCcb->SSRC},
                       stSetup = {pstCcb->TcpSetup}, stStart = {pstCcb->StartTime}, stEnd = {pstCcb->EndTime};
    // One IE of the internal message: its type, its data and length, and whether this service has
    // it. pv points at locals of this function or into stOk, so the table must not outlive the
    // call.
    struct Field {
        uint32_t u32Type;
        const void *pv;
        uint32_t u32Len;
        bool bWith;
    };
    // A live stream has no start or end, so these two IEs go only with recordings. The file size
    // is narrower still and goes only with a download.
    const bool bVod = pstCcb->SrvType != SGS_SM_SRV_PLAY;
    const Field astFields[] = {
        {IE_TYPE_SRV_TYPE, &stSrv, 4, true},
        {IE_TYPE_DEV_CODE, szCode, sizeof(szCode), true},
        {IE_TYPE_MEDIA_IP, &stOk.stLocal, sizeof(stOk.stLocal), true},
        {IE_TYPE_TRANS_PROTOCOL, &stPro, 4, true},
        {IE_TYPE_SSRC, &stSsrc, 4, true},
        {IE_TYPE_TCP_SETUP, &stSetup, 4, true},
        {IE_TYPE_FILE_SIZE, &stOk.u64FileSize, 8, pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD},
        {IE_TYPE_START_TIME, &stStart, 4, bVod},
        {IE_TYPE_END_TIME, &stEnd, 4, bVod},
    };
    for (const Field &f : astFields) {
        // Entries that the service lacks are skipped by the first test. One IE that does not fit
        // ends the whole answer, so no incomplete SDP is sent.
        if (f.bWith && SAI_AddIE(f.u32Type, f.pv, f.u32Len, SA_MAX_SAI_MSG_LEN, stIn.Head()) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to Add IE(%u) to SAI message", f.u32Type);
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to encoding sg sai msg while proc play setup ok msg, err is %u.",
                    BP_E_GENERAL);
            return BP_E_GENERAL;
        }
    }
    MaxSaiBuf stOut;
    uint32_t u32Ret;
    if (pstCcb->SrvType == SGS_SM_SRV_PLAY)
        u32Ret = PTM_SDP_PlaySG2GB(stIn.Head(), stOut.Head(), SA_MAX_SAI_MSG_LEN);
    else if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK)
        u32Ret = PTM_SDP_PlaybackSG2GB(stIn.Head(), stOut.Head(), SA_MAX_SAI_MSG_LEN);
    else
        u32Ret = PTM_SDP_DownloadSG2GB(stIn.Head(), stOut.Head(), SA_MAX_SAI_MSG_LEN);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to encoding gb sai msg while proc invite ok msg, srvType(%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    // stOut is a local buffer and goes with this function, so there is nothing to free after the
    // send.
    if ((u32Ret = SA_SipMsgSend(stOut.Head())) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to send 200OK sip msg while proc play setup ok msg, err is %u.", u32Ret);
    return u32Ret;
}

// Tells the platform about the recording within the running call: the header takes the dialog's
// ids from the INVITE, and the device code is the one IE that PTM_CallMsgSG2GB gets to work with.
uint32_t SGS_SM_MessageSipReq(const SGS_SM_CCB_S *pstCcb)
{
    MaxSaiBuf stIn;
    const SAI_MSG_HEAD_S &h = pstCcb->SipHead;
    SAI_CreatMsgHeader(h.usHandle, h.u32CtlId, h.rid, h.cid, h.did, h.tid, 255, SAI_MSG_CALL_MESSAGE, stIn.Head());
    char szCode[PTM_CODE_LEN] = {};
    memcpy(szCode, pstCcb->UniCode, sizeof(szCode) - 1);
    if (SAI_AddIE(IE_TYPE_DEV_CODE, szCode, sizeof(szCode), SA_MAX_SAI_MSG_LEN, stIn.Head()) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to Add IE(%u) to SAI message", IE_TYPE_DEV_CODE);
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to encoding sg sai msg while send call message, err is %u.",
                BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    SAI_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = PTM_CallMsgSG2GB(stIn.Head(), &pstOut);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to encoding gb sai msg while send call message, err is %u.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = SA_SipMsgSend(pstOut)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to send send call msg, err is %u.", u32Ret);
    // Unlike the 200 OK, this message was allocated by its builder, so it has to be freed here
    // whether the send worked or not.
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    return u32Ret;
}
