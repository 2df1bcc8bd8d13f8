/*
 * The RTSP server's talks (module "ons"): the audio direction and the back
 * channel are set up one after the other on the same talk block (10047),
 * the camera side answers each through the forward table (10050, 10051),
 * then play (10048) starts the nodes and stop (10049) ends the talk.
 */
#include <cstring>
#include <string>
#include <new>

#include "platform/drv/drv.h"
#include "src/frame/core_optlog.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

// Turns talk requests for one direction at a time into one block with two stream-in nodes and one
// stream-out node, and answers them. SetupTalk checks the point, finds the block by task number or
// makes one, fills endpoints and nodes, then answers at once for device type 16 or forwards to the
// camera side for 17. A forwarded request is parked under the outgoing sequence number;
// ProcSetupOneWayAnswer finds it again and AnswerParked replies to it. The response held in
// pstIOMedia->pstRspMsg is owned by the block until it is sent or freed, and the pointer must be
// cleared then. Play relies on the nodes made during set-up, so set-up has to come first.
uint32_t ResConflict(const VMP_RES_CODE_S &stCode, const MD_AUDIO_ENDPOINT_S &stEp)
{
    const VMP_RES_CODE_S stZero = {};
    auto Hit = [&](const VMP_RES_CODE_S &st) {
        // An all-zero code names no point and cannot conflict. The others are compared byte for
        // byte, so codes that differ in any single field count as different points. An endpoint
        // from MD_FillNetPoint has a zero resource code, which leaves stCode as the only possible
        // match for a network client.
        return memcmp(&st, &stZero, sizeof(st)) != 0 &&
               (memcmp(&st, &stCode, sizeof(st)) == 0 || memcmp(&st, &stEp.stResCode, sizeof(st)) == 0);
    };
    // The scan covers every block, including the one this set-up belongs to. Setting up the same
    // point a second time on a running talk is therefore refused with MD_E_TALK_EXISTS, while the
    // other direction passes because its resource type differs.
    for (const auto &pstIo : MD_Audio_IO_List()) {
        for (uint32_t i = 0; i < pstIo->SINum; i++) {
            const MD_AUDIO_SI_S *pst = pstIo->ppstSI[i].get();
            if (pst != nullptr && Hit(pst->stEncCode.stResCode)) {
                const VMP_RES_CODE_S &c = pst->stEncCode.stResCode;
                MD_LOG(BP_LOG_ERROR, MD_E_TALK_EXISTS, "Talk is existed by enccode[%u %u %u %u]", c.u8DevType,
                       c.u8ResType, c.u8MappingChlIndex, c.u8ChlID);
                return MD_E_TALK_EXISTS;
            }
        }
        for (uint32_t i = 0; i < pstIo->SONum; i++) {
            const MD_AUDIO_SO_S *pst = pstIo->ppstSO[i].get();
            if (pst != nullptr && Hit(pst->stDecCode.stResCode)) {
                const VMP_RES_CODE_S &c = pst->stDecCode.stResCode;
                const uint8_t *a = pst->stDecCode.stAddr.au8Addr;
                char acAddr[20];
                snprintf(acAddr, sizeof(acAddr), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
                MD_LOG(BP_LOG_ERROR, MD_E_TALK_EXISTS, "Talk is existed by deccode[%u %u %u %u]", c.u8DevType,
                       c.u8ResType, c.u8MappingChlIndex, c.u8ChlID);
                MD_LOG(BP_LOG_ERROR, MD_E_TALK_EXISTS, "Talk is existed by deccode[%s:%u]", acAddr,
                       pst->stDecCode.u16Port);
                return MD_E_TALK_EXISTS;
            }
        }
    }
    return BP_OK;
}

// Checks run from cheap to costly: the type must suit the direction, then the code must be an
// audio resource, and then it must not be in use by another node. Nothing is allocated or reserved
// here, so a refusal needs no undo.
uint32_t CheckResCode(const VMP_RES_CODE_S &stCode, const MD_AUDIO_ENDPOINT_S &stEp, bool bBackChl)
{
    // The back channel takes types 6 and 4, the audio direction 5 and 3. A type 5 point sent as
    // back channel is thus refused, although it is a valid audio input.
    const bool bTypeOk = bBackChl ? (stCode.u8ResType == 6 || stCode.u8ResType == 4)
                                  : (stCode.u8ResType == 5 || stCode.u8ResType == 3);
    if (!bTypeOk) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, bBackChl ? "Invalid AudioOut rescode, restype(%u)"
                                                           : "Invalid AudioIn rescode, restype(%u)",
               stCode.u8ResType);
        return MD_E_TALK_BAD_POINT;
    }
    if (MD_AUDIO_IsAudioResource(stCode) == 0) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Invalid resource code[%u %u %u %u]", stCode.u8DevType,
               stCode.u8ResType, stCode.u8MappingChlIndex, stCode.u8ChlID);
        return MD_E_TALK_BAD_POINT;
    }
    return ResConflict(stCode, stEp);
}

// Fills at most two stream-in nodes: node 0 with the audio code and direction 1, node 1 with the
// back-channel code and direction 2. Nodes that exist are kept but initialised again. On failure
// the nodes made so far stay in the block, and the caller must release it.
uint32_t AllocSICb(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo->pstIOMedia == nullptr)
        return BP_E_NULL;
    const MD_AUDIO_IO_MEDIA_S &m = *pstIo->pstIOMedia;
    RM_IPC_ABILITY_S stAbility = {};
    if (pstIo->IsIPCTalk != 0) {
        // If the back channel is set up first, the audio code is still unset with device type 0,
        // so the back-channel code supplies the camera instead.
        VMP_RES_CODE_S stVideo = m.stAudioCode.stResCode.u8DevType != 0 ? m.stAudioCode.stResCode
                                                                         : m.stBackChlCode.stResCode;
        stVideo.u8ResType = 1;
        // Ability is looked up by the camera's video channel, which is numbered after the first
        // DEV_GET_ACHANN_NUM() channels. With 4 of those and mapping index 2 the channel is 6.
        stVideo.u8ChlID = static_cast<uint8_t>(DEV_GET_ACHANN_NUM() + stVideo.u8MappingChlIndex);
        uint32_t u32Ret = RM_GetIPCAbility(&stVideo, &stAbility);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc ability");
            return u32Ret;
        }
    }
    uint64_t u64Mixer = MD_GetStreamSeqNo();
    for (uint32_t i = 0; i < pstIo->SINum && i < 2; i++) {
        if (!pstIo->ppstSI[i])
            pstIo->ppstSI[i] = MD_Audio_SI_Alloc();
        if (!pstIo->ppstSI[i]) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc audio in si node");
            return BP_E_NOMEM;
        }
        // With a single stream-out node both inputs keep the same mixer id; a second id is drawn
        // just for a block with two stream-out nodes, so that each direction gets its own.
        if (i == 1 && pstIo->SONum > 1)
            u64Mixer = MD_GetStreamSeqNo();
        MD_Audio_SI_Init(i == 0 ? m.stAudioCode : m.stBackChlCode, static_cast<uint8_t>(i + 1), m.u32TransMode,
                         pstIo->IsIPCTalk != 0 ? &stAbility : nullptr, u64Mixer, i, pstIo->ppstSI[i].get());
    }
    return BP_OK;
}

// Must run after AllocSICb, because MD_Audio_IO_FillSo copies the mixer ids out of the stream-in
// nodes and uses 0 for a node that does not exist yet.
uint32_t AllocSOCb(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo->pstIOMedia == nullptr)
        return BP_E_NULL;
    for (uint32_t i = 0; i < pstIo->SONum; i++) {
        if (!pstIo->ppstSO[i])
            pstIo->ppstSO[i] = MD_AUDIO_SO_Alloc();
        if (!pstIo->ppstSO[i]) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate audio so node");
            return BP_E_NOMEM;
        }
        MD_Audio_IO_FillSo(pstIo, i, false, pstIo->ppstSO[i].get());
    }
    return BP_OK;
}

/* The set-up answer to "ons": IE 3 and the recorder-side end of the
 * stream-out node; the held answer is spent. */
void SendRspMsgToONS(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    // Without a held answer nothing is sent, so a second call for the same request has no effect.
    MD_AUDIO_IO_MEDIA_S *pstMedia = pstIo->pstIOMedia.get();
    if (pstMedia == nullptr || pstMedia->pstRspMsg == nullptr)
        return;
    BP_MSG_HEAD_S *pstRsp = pstMedia->pstRspMsg;
    if (u32Code == 0) {
        VMP_OBJ_PTR<VMP_UPONVIF_SETUP_TALK_MSG_S> pstObj(VMP_CreateUponvifSetupTalkMsg(gstMd.u32ModId, nullptr, nullptr));
        if (pstObj == nullptr) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create setup talk msg");
            return;
        }
        // The codec object brings its own request message. It is dropped so that the held answer
        // can be attached as the response and encoded in place.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
        const uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
        // Detached because this function still sends and frees the held message itself further
        // down.
        pstObj->pstRspMsg = nullptr;
        if (u32Ret == BP_OK) {
            pstObj->stRspHandle.Body()->u32Value = pstIo->u32TaskNo;
            VMP_MEDIA_ADDR_S *pstAddr = pstObj->stRspMediaAddr.Body();
            memset(pstAddr, 0, sizeof(*pstAddr));
            for (uint32_t i = 0; i < pstIo->SONum; i++) {
                const MD_AUDIO_SO_S *pstSo = pstIo->ppstSO[i].get();
                if (pstSo == nullptr || pstSo->pstParam == nullptr)
                    continue;
                const uint32_t d = pstSo->pstParam->u32Direct;
                // Direction d selects astStage[d] and is reported as kind d - 1, so direction 2
                // gives kind 1 with the local port and address of stage 2. If several nodes match,
                // the last one wins.
                if (d == 1 || d == 2) {
                    pstAddr->u8Kind = static_cast<uint8_t>(d - 1);
                    pstAddr->u16Port = pstSo->pstParam->astStage[d].u16LocalPort;
                    pstAddr->stAddr = pstSo->pstParam->astStage[d].stLocalAddr;
                }
            }
        }
    }
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    (void)BP_SendRespMsg(gstMd.hMod, pstRsp);
    // Freed whether or not the send worked. Clearing the pointer keeps MD_Audio_IO_Release from
    // freeing the message a second time.
    BP_FreeMsgData(pstRsp);
    pstMedia->pstRspMsg = nullptr;
}

/* A failure of a set-up once the block holds the answer: the answer
 * carries the code, the block goes. */
uint32_t FailHeld(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    // The answer has to go out before the release, since the release frees the held message and
    // destroys the block.
    SendRspMsgToONS(pstIo, u32Code);
    MD_Audio_IO_Release(pstIo);
    return u32Code;
}

// Returns the block with this task number or a new one with two stream-in slots and one stream-out
// slot. A new block gets its task number later, from MD_Audio_IO_SetInfo. u32NoBlock merely
// selects the log code and text; the caller picks the code it returns.
MD_AUDIO_IO_S *BlockFor(uint32_t u32TaskNo, uint32_t u32NoBlock)
{
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(u32TaskNo);
    if (pstIo == nullptr)
        pstIo = MD_Audio_IO_ListAllocNode(2, 1);
    if (pstIo == nullptr)
        MD_LOG(BP_LOG_ERROR, u32NoBlock, "%s", u32NoBlock == BP_E_GENERAL ? "Alloc Node Failed" : "Failed to alloc memory");
    return pstIo;
}

// The block takes ownership of pstRsp. An answer still held from an earlier request is freed
// unsent.
void HoldAnswer(MD_AUDIO_IO_S *pstIo, BP_MSG_HEAD_S *pstRsp)
{
    if (pstIo->pstIOMedia->pstRspMsg != nullptr)
        BP_FreeMsgData(pstIo->pstIOMedia->pstRspMsg);
    pstIo->pstIOMedia->pstRspMsg = pstRsp;
}

/* 16/17 x audio/back channel. */
uint32_t SetupTalk(VMP_UPONVIF_SETUP_TALK_MSG_S *pstMsg, const MD_AUDIO_CODE_S &stPoint,
                   const MD_AUDIO_ENDPOINT_S &stClient, bool bIpc, bool bBackChl, bool *pbAnswered)
{
    const uint32_t u32TaskIe = pstMsg->stHandle.Body()->u32Value;
    const uint32_t u32Trans = pstMsg->stTransport.Body()->u32Value;
    // Checked before anything is allocated. Until *pbAnswered is set, an error return leaves it to
    // MD_ProcSetupTalkInnerMsg to send the failure.
    uint32_t u32Ret = CheckResCode(stPoint.stResCode, stClient, bBackChl);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", !bIpc && !bBackChl ? "ResourCode is in using" : "Failed to check ResCode");
        return u32Ret;
    }
    BP_MSG_HEAD_S *pstRsp = nullptr;
    // Created before the block, so a failure here leaves no empty block behind in the list.
    if ((u32Ret = BP_CreateRespMsg(pstMsg->pstReqMsg, &pstRsp)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp to ons");
        return u32Ret;
    }
    MD_AUDIO_IO_S *pstIo = BlockFor(u32TaskIe, bIpc ? BP_E_NULL : BP_E_GENERAL);
    if (pstIo == nullptr) {
        // The block does not own the response yet, so it has to be freed here.
        BP_FreeMsgData(pstRsp);
        return bIpc ? BP_E_NULL : BP_E_GENERAL;
    }
    HoldAnswer(pstIo, pstRsp);
    *pbAnswered = true; /* from here on the held answer carries any failure */
    MD_AUDIO_IO_MEDIA_S &m = *pstIo->pstIOMedia;
    if (!bBackChl) {
        // The audio direction draws a new task number, which the requester learns from the
        // answer's handle. The client becomes endpoint 2 and endpoint 1 stays as it was.
        MD_Audio_IO_SetInfo(MD_DrawNodeId(), m.stEndpoint1, stClient, bIpc ? 1 : 0, u32Trans, pstIo);
        m.stAudioCode = stPoint;
        if (bIpc)
            m.stBackChlCode = stPoint;
    } else {
        const MD_AUDIO_ENDPOINT_S stEp2 = m.stEndpoint2;
        // The back channel keeps the task number the requester named, so it joins the talk its
        // audio set-up created. The client becomes endpoint 1, and endpoint 2 from the audio
        // set-up is carried over.
        MD_Audio_IO_SetInfo(u32TaskIe, stClient, stEp2, bIpc ? 1 : 0, u32Trans, pstIo);
        m.stBackChlCode = stPoint;
    }
    // The first direction to arrive creates both stream-in nodes. The second finds them in place,
    // and then just node 1 needs its code replaced by the real back-channel point.
    if (!pstIo->ppstSI[0]) {
        if ((u32Ret = AllocSICb(pstIo)) != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to alloc si cb");
            return FailHeld(pstIo, u32Ret);
        }
        if (bBackChl && pstIo->ppstSI[1])
            pstIo->ppstSI[1]->stEncCode = stPoint;
    } else if (bBackChl && pstIo->ppstSI[1]) {
        pstIo->ppstSI[1]->stEncCode = stPoint;
        if (bIpc)
            pstIo->ppstSI[1]->u8Stage = 2;
    }
    // Comes after the stream-in nodes because the stream-out node takes its mixer id from them. An
    // existing node is left as it is.
    if (!pstIo->ppstSO[0] && (u32Ret = AllocSOCb(pstIo)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to alloc so cb");
        return FailHeld(pstIo, u32Ret);
    }
    if (!bIpc) {
        SendRspMsgToONS(pstIo, BP_OK);
        return BP_OK;
    }
    // Passing the request makes the send park its header, which is how the camera side's later
    // answer finds its way back to this requester.
    u32Ret = MD_Audio_IO_SendAsynMsgToIPC(bBackChl ? VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC : VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC,
                                          pstIo, pstMsg->pstReqMsg);
    // The held answer is kept until the send has succeeded, because this failure still needs it.
    if (u32Ret != BP_OK)
        return FailHeld(pstIo, u32Ret);
    /* the camera's answer is relayed on a new message (D3); the held one
     * is not needed */
    BP_FreeMsgData(m.pstRspMsg);
    m.pstRspMsg = nullptr;
    (void)MD_Audio_IO_StartTimer(pstIo);
    return BP_OK;
}

/* The 10047 answer to a parked requester, built on a new message. */
void AnswerParked(const MD_VMP_CB_S &stCb, uint16_t u16Status, const MD_AUDIO_IO_S *pstIo,
                  const VMP_MEDIA_ADDR_S *pstCamAddr)
{
    VMP_OBJ_PTR<VMP_UPONVIF_SETUP_TALK_MSG_S> pstObj(VMP_CreateUponvifSetupTalkMsg(gstMd.u32ModId, nullptr, nullptr));
    // Both messages of the object are freed explicitly in this function, on this early path as
    // well as at the end.
    if (pstObj == nullptr || VMP_CreateRspMsg(pstObj.get(), nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg");
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // Only a success carries an address and a handle. If encoding fails, the answer becomes a
    // failure with the encoder's code.
    if (u16Status == 0) {
        const uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp");
            u16Status = static_cast<uint16_t>(u32Ret);
        } else {
            if (pstCamAddr != nullptr)
                *pstObj->stRspMediaAddr.Body() = *pstCamAddr;
            pstObj->stRspHandle.Body()->u32Value = pstIo->u32TaskNo;
        }
    }
    // Length and byte order describe the message just built, so they are saved before the parked
    // request header overwrites the whole response header. The other fields come from the request,
    // which lets the requester match the answer, and command, type and status are then set anew.
    const uint32_t u32Len = pstRsp->u32ContentLength;
    const uint8_t u8Order = pstRsp->u8ByteOrder;
    *pstRsp = stCb.stReqHead;
    pstRsp->u16Command = VMP_MSG_UPONVIF_SETUP_TALK;
    pstRsp->u32ContentLength = u32Len;
    pstRsp->u8ByteOrder = u8Order;
    pstRsp->u8Type = u16Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = u16Status;
    if (BP_SendRespMsg(gstMd.hMod, pstRsp) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send msg");
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
}

// Handles the camera side's answer to one forwarded direction: decode it, find the parked request
// by sequence number, store the audio format in the stream-in node and answer the requester.
// Errors reach the requester as a status, while the return value is BP_OK throughout.
uint32_t ProcSetupOneWayAnswer(VMP_MSG_OBJ_S *pstObj, bool bBackChl)
{
    const BP_MSG_HEAD_S stAns = *pstObj->pstReqMsg;
    uint16_t u16Status = stAns.u16Status;
    VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *pstMsg =
        bBackChl ? VMP_As<VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S>(pstObj) : VMP_As<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S>(pstObj);
    if (stAns.u8Type == BP_MSG_TYPE_RSP_FAIL) {
        MD_LOG(BP_LOG_ERROR, u16Status, "oag failed");
        // A failure answer with status 0 would look like a success to the code below, so it gets
        // MD_E_TALK_IPC_FAILED.
        if (u16Status == 0)
            u16Status = static_cast<uint16_t>(MD_E_TALK_IPC_FAILED);
    } else {
        (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
        const uint32_t u32Dec = pstMsg != nullptr ? VMP_Decode_Rsp(pstObj) : BP_E_PARAM;
        // The incoming message was attached as response just for decoding. It is still the
        // object's pstReqMsg, so one of the two references must go.
        pstObj->pstRspMsg = nullptr;
        if (u32Dec != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Dec, "%s", bBackChl ? "Failed to decode rsp msg" : "Failed to decode req msg");
            u16Status = static_cast<uint16_t>(u32Dec);
        }
    }
    MD_VMP_CB_S stCb;
    // Without a parked request there is nobody to answer, so the message is dropped after a log
    // line.
    if (MD_VmpCbGet(stAns.u32SeqNum, &stCb) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No parked request for the answer of seq %u.", stAns.u32SeqNum);
        return BP_OK;
    }
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(stCb.u32TaskNo);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Failed to get io node by taskno");
        return BP_OK;
    }
    // The camera side has answered, so the guard must not end the talk any more.
    MD_Audio_IO_StopTimer(pstIo);
    if (u16Status == 0 && pstMsg->stAudioSetup.Body() != nullptr) {
        // The order is fixed by MD_Audio_IO_UpdateSISetupParam, which reads the sample rate from
        // element 0 and the format from element 1.
        const uint32_t au32Fmt[2] = {pstMsg->stAudioSetup.Body()->u32AudioParam, pstMsg->stAudioSetup.Body()->u8AudioParam};
        if (MD_Audio_IO_UpdateSISetupParam(pstIo, nullptr, nullptr, bBackChl ? nullptr : au32Fmt,
                                           bBackChl ? au32Fmt : nullptr) != BP_OK)
            MD_LOG(BP_LOG_ERROR, MD_E_TALK_IPC_FAILED, "Failed to update setup param");
    }
    AnswerParked(stCb, u16Status, pstIo, u16Status == 0 ? pstMsg->stRspMediaAddr.Body() : nullptr);
    return BP_OK;
}

} // namespace

// Decodes the request, writes the operation log and hands over to SetupTalk. It returns BP_OK on
// every path, because results travel in messages and not in the return value.
uint32_t MD_ProcSetupTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPONVIF_SETUP_TALK_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode req msg");
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    const std::string strUser = VMP_UserName(stUser);
    (void)CORE_WriteOptLog(3, 463, pstMsg->stResCode.Body(), strUser.c_str(), &stUser.stUserAddr);
    const MD_AUDIO_ENDPOINT_S stClient = MD_FillNetPoint(stUser.u32LoginID, pstMsg->stClientAddr.Body());
    MD_AUDIO_CODE_S stPoint = {};
    stPoint.stResCode = *pstMsg->stResCode.Body();
    // Value 1 selects the audio direction; every other value is treated as the back channel.
    const uint32_t u32Dir = pstMsg->stTalkDirection.Body()->u32Value;
    const uint8_t u8DevType = stPoint.stResCode.u8DevType;
    if (u8DevType != 16 && u8DevType != 17)
        return BP_OK; /* no talk point of this system: no answer */
    bool bAnswered = false;
    u32Ret = SetupTalk(pstMsg, stPoint, stClient, u8DevType == 17, u32Dir != 1, &bAnswered);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc setup talk inner msg");
        // When the block already held the answer, FailHeld has sent the failure, and a second one
        // from here would answer the request twice.
        if (!bAnswered)
            MD_SendFailRsp(pstObj, u32Ret);
    }
    return BP_OK;
}

uint32_t MD_ProcSetupAudioInnerMsg(VMP_MSG_OBJ_S *pstObj, void *) { return ProcSetupOneWayAnswer(pstObj, false); }

uint32_t MD_ProcSetupBackchlInnerMsg(VMP_MSG_OBJ_S *pstObj, void *) { return ProcSetupOneWayAnswer(pstObj, true); }

// Starts the existing stream-in nodes in order and stops at the first failure. Nodes already
// started keep running, so the caller has to release the block.
uint32_t MD_Audio_IO_StartEncBeginForUp(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo == nullptr)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < pstIo->SINum; i++) {
        if (!pstIo->ppstSI[i])
            continue;
        uint32_t u32Ret = MD_Audio_SI_Start(pstIo->ppstSI[i].get());
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio in si");
            return u32Ret;
        }
    }
    return BP_OK;
}

// Starts the stream-out nodes made during set-up and allocates none, unlike
// MD_Audio_IO_StartDecBegin. The audio outputs are locked after the nodes have started, and the
// formats are filled in last.
uint32_t MD_Audio_IO_StartDecBeginForUp(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_IO_S *pstIo)
{
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr)
        return BP_E_NULL;
    if (pstIo->SINum != 2) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid si num(%u)", pstIo->SINum);
        return BP_E_PARAM;
    }
    for (uint32_t i = 0; i < pstIo->SONum; i++) {
        if (!pstIo->ppstSO[i])
            continue;
        uint32_t u32Ret = MD_AUDIO_SO_StartTalk(pstArg, pstIo->ppstSO[i].get());
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio so");
            return u32Ret;
        }
    }
    (void)MD_Audio_IO_LockAO(pstIo, true);
    return MD_Audio_IO_UpdateSOMediaParam(pstIo);
}

// Starts a talk that was set up before. A talk on device type 16 starts both sides here and is
// answered at once. For a camera talk just the stream-in side starts here, and the answer waits
// for the camera's reply to the start request.
uint32_t MD_ProcPlayTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPONVIF_PLAY_TALK_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode req.");
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(pstMsg->stHandle.Body()->u32Value);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Can not find node by task no");
        MD_SendFailRsp(pstObj, MD_E_TALK_NOT_FOUND);
        return BP_OK;
    }
    const MD_AUDIO_START_ARG_S stArg = {2, pstMsg->stFd.Body()->u32Value};
    if (pstIo->IsIPCTalk != 0) {
        // The socket is stored in the node because the stream-out side starts later, in
        // MD_Audio_IO_StartDecBegin, when this request is gone.
        if (pstIo->ppstSO[0])
            pstIo->ppstSO[0]->u32SockFd = stArg.u32Sock;
        if ((u32Ret = MD_Audio_IO_StartEncBeginForUp(pstIo)) != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start enc");
            MD_Audio_IO_Release(pstIo);
            MD_SendFailRsp(pstObj, u32Ret);
            return BP_OK;
        }
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if ((u32Ret = BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp)) != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_CreateRspMsg.");
            MD_SendFailRsp(pstObj, u32Ret);
            return BP_OK;
        }
        if (pstIo->pstIOMedia->pstRspMsg != nullptr)
            BP_FreeMsgData(pstIo->pstIOMedia->pstRspMsg);
        pstIo->pstIOMedia->pstRspMsg = pstRsp;
        if ((u32Ret = MD_Audio_IO_SendAsynMsgToIPC(VMP_MSG_MEDIA_START_TALK_FOR_IPC, pstIo)) != BP_OK) {
            // From here the block holds the response, so the failure goes out through it, and
            // before the release that frees it.
            MD_Audio_IO_AnswerByClass(pstIo, u32Ret);
            MD_Audio_IO_Release(pstIo);
            return BP_OK;
        }
        (void)MD_Audio_IO_StartTimer(pstIo);
        return BP_OK;
    }
    // The stream-out side is tried only if the stream-in side started; either failure ends in the
    // common release below.
    if ((u32Ret = MD_Audio_IO_StartEncBeginForUp(pstIo)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start enc");
    } else if ((u32Ret = MD_Audio_IO_StartDecBeginForUp(&stArg, pstIo)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start Dec");
    }
    if (u32Ret != BP_OK) {
        MD_Audio_IO_Release(pstIo);
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    MD_Audio_IO_FreeStage(pstIo);
    MD_SendCodeRsp(pstObj, BP_OK);
    return BP_OK;
}

// Ends the talk by task number. The release also frees an unsent answer, stops the guard timer and
// tells the camera side if a request had gone to it. The confirmation is built from the request,
// so it can follow the release.
uint32_t MD_ProcStopTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPONVIF_STOP_TALK_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_Decode_Req(pstObj) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, MD_E_DECODE, "Failed to decode req msg");
        MD_SendFailRsp(pstObj, MD_E_DECODE);
        return BP_OK;
    }
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(pstMsg->stHandle.Body()->u32Value);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Failed to find audio io node");
        MD_SendFailRsp(pstObj, MD_E_TALK_NOT_FOUND);
        return BP_OK;
    }
    MD_Audio_IO_Release(pstIo);
    MD_SendCodeRsp(pstObj, BP_OK);
    return BP_OK;
}
