/*
 * Talk blocks: everything of one running or starting two-way talk (its
 * requester, task number, audio nodes, endpoints, the answer held for the
 * requester and the camera-side request in flight with its 5 s guard), and
 * the client, local-display and camera roads that drive them.
 */
#include <algorithm>
#include <string>
#include <cstring>
#include <new>

#include "platform/drv/drv.h"
#include "src/frame/core_optlog.h"
#include "src/frame/user_func.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

// Keeps the list of talk blocks and takes each talk from its request to its release. A start
// request passes the rights and resource checks, then MD_Audio_IO_StartBegin creates the block and
// starts its stream-in nodes. A recorder point starts its stream-out nodes in the same call. A
// camera point goes through a set-up and a start request first, whose answers are matched by
// sequence number and watched by a one-shot timer. The response held in the block is sent when the
// outcome is known. The list owns the blocks, so a block pointer is dead once MD_Audio_IO_Release
// has run.
std::list<std::unique_ptr<MD_AUDIO_IO_S>> g_lstIo;

bool IsIpcCode(const VMP_RES_CODE_S &st) { return st.u8DevType == 17; }

// These are the points whose output MD_Audio_IO_LockAO reserves for a talk.
bool IsLineOut(const VMP_RES_CODE_S &st) { return st.u8DevType == 16 && st.u8ResType == 4; }

/* The camera's video channel of one of its audio points. */
VMP_RES_CODE_S IpcVideoCode(const VMP_RES_CODE_S &stAudio)
{
    VMP_RES_CODE_S st = stAudio;
    st.u8ResType = 1;
    // Mapped channels are numbered after the first DEV_GET_ACHANN_NUM() channels: with 8 of those,
    // mapping index 3 gives channel 11.
    st.u8ChlID = static_cast<uint8_t>(DEV_GET_ACHANN_NUM() + stAudio.u8MappingChlIndex);
    return st;
}

uint32_t IpcAbility(const VMP_RES_CODE_S &stAudio, RM_IPC_ABILITY_S *pstAbility)
{
    const VMP_RES_CODE_S stVideo = IpcVideoCode(stAudio);
    uint32_t u32Ret = RM_GetIPCAbility(&stVideo, pstAbility);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc ability");
    return u32Ret;
}

// Everything except the resource code is zero, so address and login fields carry no leftovers.
MD_AUDIO_CODE_S CodeOf(const VMP_RES_CODE_S &st)
{
    MD_AUDIO_CODE_S stCode = {};
    stCode.stResCode = st;
    return stCode;
}

} // namespace

// Initialises stream-out node i from the block's endpoints and stream-in mixer ids; a missing
// stream-in node counts as mixer id 0. For a block with a single node, bDecBegin picks endpoint 1
// when the talk starts and endpoint 2 during a one-way set-up. With two nodes the flag has no
// influence.
void MD_Audio_IO_FillSo(MD_AUDIO_IO_S *pstIo, uint32_t i, bool bDecBegin, MD_AUDIO_SO_S *pstSo)
{
    MD_AUDIO_IO_MEDIA_S &m = *pstIo->pstIOMedia;
    const uint64_t u64Mixer0 = pstIo->ppstSI[0] ? pstIo->ppstSI[0]->dulMixerID : 0;
    const uint64_t u64Mixer1 = pstIo->ppstSI[1] ? pstIo->ppstSI[1]->dulMixerID : 0;
    if (pstIo->SONum == 1) {
        (void)MD_AUDIO_SO_Init(3, bDecBegin ? &m.stEndpoint1 : &m.stEndpoint2, u64Mixer0, pstIo->u32TaskNo,
                               m.u32TransMode, pstSo);
        // A single node serves both directions, so the bits are added to what the masks hold: from
        // 0 and 0 they become 2 and 1.
        pstSo->u16InMask |= 2;
        pstSo->u16OutMask |= 1;
    } else if (i == 0) {
        (void)MD_AUDIO_SO_Init(2, &m.stEndpoint1, u64Mixer0, pstIo->u32TaskNo, m.u32TransMode, pstSo);
        // With two nodes each serves one direction, so the masks are set outright. Node 0 takes
        // endpoint 1 with the in mask, node 1 takes endpoint 2 with the out mask.
        pstSo->u16InMask = 2;
        pstSo->u16OutMask = 0;
    } else {
        (void)MD_AUDIO_SO_Init(1, &m.stEndpoint2, u64Mixer1, pstIo->u32TaskNo, m.u32TransMode, pstSo);
        pstSo->u16OutMask = 1;
        pstSo->u16InMask = 0;
    }
}

namespace {

/* A response around the held one: the codec object takes the held message
 * (still owned by the block) and frees only its own request. */
template <class T>
VMP_OBJ_PTR<T> AroundHeld(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), BP_MSG_HEAD_S *pstHeld)
{
    // If the object cannot be created, an empty pointer comes back and the held message is
    // untouched. Callers clear pstRspMsg after encoding, because the block goes on owning that
    // message.
    VMP_OBJ_PTR<T> pstObj(pfnCreate(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return pstObj;
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    (void)VMP_CreateRspMsg(pstObj.get(), pstHeld);
    return pstObj;
}

// Sends the held message with the given result: zero is a success, everything else a failure with
// the code cut to 16 bits. The message is not freed here; it stays with the block until the
// release or until a newer answer replaces it.
void SendHeld(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    uint32_t u32Ret = BP_SendRespMsg(gstMd.hMod, pstRsp);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err=%d", static_cast<int>(u32Ret));
}

void FillMediaAddr(VMP_MEDIA_ADDR_S *pstAddr, uint8_t u8Kind, const MD_AUDIO_STAGE_S &st)
{
    // A null target is skipped, so callers can pass the result of At() without checking it.
    if (pstAddr == nullptr)
        return;
    pstAddr->u8Kind = u8Kind;
    pstAddr->u16Port = st.u16LocalPort;
    pstAddr->stAddr = st.stLocalAddr;
}

void FillAudioSetup(VMP_AUDIO_SETUP_S *pstAudio, uint8_t u8Index, const MD_AUDIO_STAGE_S &st)
{
    if (pstAudio == nullptr)
        return;
    // Cleared first, so that fields not set below go out as zero.
    memset(pstAudio, 0, sizeof(*pstAudio));
    pstAudio->u32AudioParam = st.u32SampleRate;
    pstAudio->u8AudioParam = st.u8AudioFormat;
    pstAudio->au8Reserved[3] = u8Index; /* byte 8 of the IE */
}

} // namespace

std::list<std::unique_ptr<MD_AUDIO_IO_S>> &MD_Audio_IO_List() { return g_lstIo; }

// An id counts as taken if it is the task number of a block, one of the transaction ids of a
// stream-in node, or the task number of a stream-out node. All blocks are searched, so the three
// kinds of number share one range.
bool MD_Audio_IdInUse(uint32_t u32Id)
{
    for (const auto &pstIo : g_lstIo) {
        if (pstIo->u32TaskNo == u32Id)
            return true;
        for (uint32_t i = 0; i < pstIo->SINum; i++)
            if (pstIo->ppstSI[i] && std::count(std::begin(pstIo->ppstSI[i]->au32TranID),
                                               std::end(pstIo->ppstSI[i]->au32TranID), u32Id) != 0)
                return true;
        for (uint32_t i = 0; i < pstIo->SONum; i++)
            if (pstIo->ppstSO[i] && pstIo->ppstSO[i]->u32TaskNo == u32Id)
                return true;
    }
    return false;
}

// Builds the endpoint of a network client. It is marked valid even without an address, in which
// case address and port stay zero, and its resource code is zero in either case.
MD_AUDIO_ENDPOINT_S MD_FillNetPoint(uint32_t u32LoginID, const VMP_MEDIA_ADDR_S *pstAddr)
{
    MD_AUDIO_ENDPOINT_S st = {};
    st.u32LoginID = u32LoginID;
    st.u32Valid = 1;
    if (pstAddr != nullptr) {
        st.stAddr = pstAddr->stAddr;
        st.u16Port = pstAddr->u16Port;
    }
    return st;
}

// Creates an empty block and puts it at the front of the list, which owns it. The task number is
// not set here, so lookups by number find the block only after MD_Audio_IO_SetInfo.
MD_AUDIO_IO_S *MD_Audio_IO_ListAllocNode(uint8_t u8SiNum, uint8_t u8SoNum)
{
    std::unique_ptr<MD_AUDIO_IO_S> pstIo(new (std::nothrow) MD_AUDIO_IO_S);
    if (pstIo != nullptr) {
        pstIo->pstIOMedia.reset(new (std::nothrow) MD_AUDIO_IO_MEDIA_S);
        // The slots start as null pointers and the nodes are made later. Code that runs on a
        // partly built block, such as the release, therefore has to test each slot.
        pstIo->ppstSI.reset(new (std::nothrow) std::unique_ptr<MD_AUDIO_SI_S>[u8SiNum]);
        pstIo->ppstSO.reset(new (std::nothrow) std::unique_ptr<MD_AUDIO_SO_S>[u8SoNum]);
    }
    // The block joins the list only when all parts exist. On failure the smart pointer frees
    // whatever had been allocated.
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr || pstIo->ppstSI == nullptr || pstIo->ppstSO == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        return nullptr;
    }
    pstIo->SINum = u8SiNum;
    pstIo->SONum = u8SoNum;
    g_lstIo.push_front(std::move(pstIo));
    return g_lstIo.front().get();
}

MD_AUDIO_IO_S *MD_Audio_IO_GetByTaskNo(uint32_t u32TaskNo)
{
    for (const auto &pstIo : g_lstIo)
        if (pstIo->u32TaskNo == u32TaskNo)
            return pstIo.get();
    return nullptr;
}

// Finds the talk by the sequence number of its latest set-up or start request to the camera side.
// Sending a new one overwrites the number, so a late answer to the earlier request no longer
// matches.
MD_AUDIO_IO_S *MD_Audio_IO_GetBySeqNum(uint32_t u32SeqNum)
{
    for (const auto &pstIo : g_lstIo)
        if (pstIo->pstIOMedia != nullptr && pstIo->pstIOMedia->u32SeqNum == u32SeqNum)
            return pstIo.get();
    return nullptr;
}

MD_AUDIO_IO_S *MD_Audio_IO_GetByMixer(uint64_t u64MixerId)
{
    for (const auto &pstIo : g_lstIo) {
        if (!pstIo->ppstSI[0] || !pstIo->ppstSO[0])
            return nullptr;
        for (uint32_t i = 0; i < pstIo->SINum; i++)
            if (pstIo->ppstSI[i] && pstIo->ppstSI[i]->dulMixerID == u64MixerId)
                return pstIo.get();
        for (uint32_t i = 0; i < pstIo->SONum; i++)
            if (pstIo->ppstSO[i] && pstIo->ppstSO[i]->dulMixerID == u64MixerId)
                return pstIo.get();
    }
    return nullptr;
}

// The block's login is the one of endpoint 1. It later decides the form of the answer in
// MD_Audio_IO_AnswerByClass and which talks the release by login ends. pstIOMedia must exist.
void MD_Audio_IO_SetInfo(uint32_t u32TaskNo, const MD_AUDIO_ENDPOINT_S &stEp1, const MD_AUDIO_ENDPOINT_S &stEp2,
                         uint32_t u32IsIpc, uint32_t u32TransMode, MD_AUDIO_IO_S *pstIo)
{
    pstIo->u32TaskNo = u32TaskNo;
    pstIo->u32LoginID = stEp1.u32LoginID;
    pstIo->IsIPCTalk = u32IsIpc;
    pstIo->pstIOMedia->u32TransMode = u32TransMode;
    pstIo->pstIOMedia->stEndpoint1 = stEp1;
    pstIo->pstIOMedia->stEndpoint2 = stEp2;
}

// Passes the event to the stream-in nodes in order. The first error is returned, and the nodes
// after it do not see the event.
uint32_t MD_Audio_IO_SIEvent(MD_AUDIO_IO_S *pstIo, uint32_t u32Event, const void *pvArg)
{
    for (uint32_t i = 0; i < pstIo->SINum; i++) {
        uint32_t u32Ret = __MD_Audio_SI_StateProc(pstIo->ppstSI[i].get(), u32Event, pvArg);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    return BP_OK;
}

// Drops the set-up data of all nodes. MD_Audio_IO_SendResponseMsgToUI reads addresses, formats and
// sessions from the stream-out parameters, so a successful answer must be sent before this call.
void MD_Audio_IO_FreeStage(MD_AUDIO_IO_S *pstIo)
{
    for (uint32_t i = 0; i < pstIo->SINum; i++)
        MD_Audio_SI_FreeStage(pstIo->ppstSI[i].get());
    for (uint32_t i = 0; i < pstIo->SONum; i++)
        MD_AUDIO_SO_FreeParam(pstIo->ppstSO[i].get());
}

namespace {

// Allocates, initialises and starts the two stream-in nodes one after the other. If the second
// fails, the first is still running, so the caller must release the block.
uint32_t StartEncBegin(const MD_AUDIO_CODE_S &stIn, const MD_AUDIO_CODE_S &stOut, uint32_t u32TransMode,
                       MD_AUDIO_IO_S *pstIo)
{
    RM_IPC_ABILITY_S stAbility = {};
    // Only a camera has an ability to look up. Asking first means that a failure leaves no nodes
    // to undo.
    if (pstIo->IsIPCTalk != 0) {
        uint32_t u32Ret = IpcAbility(stIn.stResCode, &stAbility);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    uint64_t u64Mixer = MD_GetStreamSeqNo();
    for (uint32_t i = 0; i < pstIo->SINum && i < 2; i++) {
        pstIo->ppstSI[i] = MD_Audio_SI_Alloc();
        if (!pstIo->ppstSI[i]) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc audio in si node");
            return BP_E_NOMEM;
        }
        // If the first draw gives 100, both nodes carry 100 in a block with one stream-out node.
        // With two stream-out nodes the second input draws an id of its own.
        if (i == 1 && pstIo->SONum > 1)
            u64Mixer = MD_GetStreamSeqNo();
        MD_Audio_SI_Init(i == 0 ? stIn : stOut, static_cast<uint8_t>(i + 1), u32TransMode,
                         pstIo->IsIPCTalk != 0 ? &stAbility : nullptr, u64Mixer, i, pstIo->ppstSI[i].get());
        uint32_t u32Ret = MD_Audio_SI_Start(pstIo->ppstSI[i].get());
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio in si(%d)", static_cast<int>(u32Ret));
            return u32Ret;
        }
    }
    return BP_OK;
}

} // namespace

// Creates missing stream-out nodes, initialises and starts them, locks the audio outputs and fills
// in the formats. StartBegin calls it for recorder points, and MD_ProcStartTalkRspOKMsg once the
// camera has accepted the start. On failure the caller releases the block.
uint32_t MD_Audio_IO_StartDecBegin(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr)
        return BP_E_NULL;
    if (pstIo->SINum != 2) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid si num(%d)", pstIo->SINum);
        return BP_E_PARAM;
    }
    MD_AUDIO_START_ARG_S stArg = {0, 0};
    // A talk of the RTSP server brought its socket with the play request, which stored it in node
    // 0. It is read here, before the loop initialises the nodes again.
    if (pstIo->u32LoginID == MD_LOGIN_INNER && pstIo->ppstSO[0])
        stArg = {2, pstIo->ppstSO[0]->u32SockFd};
    for (uint32_t i = 0; i < pstIo->SONum; i++) {
        if (!pstIo->ppstSO[i]) {
            pstIo->ppstSO[i] = MD_AUDIO_SO_Alloc();
            if (!pstIo->ppstSO[i]) {
                MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate audio so node");
                return BP_E_NOMEM;
            }
        }
        MD_Audio_IO_FillSo(pstIo, i, true, pstIo->ppstSO[i].get());
        uint32_t u32Ret = MD_AUDIO_SO_StartTalk(&stArg, pstIo->ppstSO[i].get());
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio so(%d)", static_cast<int>(u32Ret));
            return u32Ret;
        }
    }
    (void)MD_Audio_IO_LockAO(pstIo, true);
    // Comes last because it writes into the parameters of nodes that must exist by now.
    return MD_Audio_IO_UpdateSOMediaParam(pstIo);
}

// Builds a block and starts the talk. On an error the block is already released and the caller has
// to send the failure from its request. On BP_OK the held response carries the result: sent at
// once for a recorder point, or after the camera's answers for a camera point.
uint32_t MD_Audio_IO_StartBegin(const MD_AUDIO_CODE_S &stIn, const MD_AUDIO_CODE_S &stOut, const MD_AUDIO_ENDPOINT_S &stEp1,
                                const MD_AUDIO_ENDPOINT_S &stEp2, uint32_t u32TransMode, const BP_MSG_HEAD_S *pstReq)
{
    // One stream-out node is enough when both endpoints are identical and belong to a login. Login
    // 7 with the same address and port for both gets one node; ports 5000 and 5002 get two. The
    // local display uses login 0 and so gets two.
    const uint8_t u8SoNum =
        memcmp(&stEp1, &stEp2, sizeof(stEp1)) == 0 && stEp1.u32LoginID != 0 && stEp2.u32LoginID != 0 ? 1 : 2;
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_ListAllocNode(2, u8SoNum);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc audio io node");
        return BP_E_NOMEM;
    }
    MD_Audio_IO_SetInfo(MD_DrawNodeId(), stEp1, stEp2, IsIpcCode(stIn.stResCode) ? 1 : 0, u32TransMode, pstIo);
    // The response is made now, because a camera talk is answered from later messages, when the
    // request is no longer at hand.
    uint32_t u32Ret = BP_CreateRespMsg(const_cast<BP_MSG_HEAD_S *>(pstReq), &pstIo->pstIOMedia->pstRspMsg);
    if (u32Ret != BP_OK) {
        // The release copes with a block at this stage, since it skips empty node slots and a
        // missing response.
        MD_Audio_IO_Release(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg");
        return u32Ret;
    }
    if ((u32Ret = StartEncBegin(stIn, stOut, u32TransMode, pstIo)) != BP_OK) {
        MD_Audio_IO_Release(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio encode side process(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if (pstIo->IsIPCTalk != 0) {
        // The stream-in nodes had to start first, because this request carries their mixer ids and
        // local addresses to the camera side.
        if ((u32Ret = MD_Audio_IO_SendAsynMsgToIPC(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, pstIo)) != BP_OK) {
            MD_Audio_IO_Release(pstIo);
            return u32Ret;
        }
        (void)MD_Audio_IO_StartTimer(pstIo);
        return BP_OK;
    }
    if ((u32Ret = MD_Audio_IO_StartDecBegin(pstIo)) != BP_OK) {
        MD_Audio_IO_Release(pstIo);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio decode side(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The answer reads the set-up data that the next line frees, so the two calls cannot change
    // places.
    MD_Audio_IO_SendResponseMsgToUI(pstIo, BP_OK);
    MD_Audio_IO_FreeStage(pstIo);
    return BP_OK;
}

// Builds the message for the command, fills it from the block and sends it to oag_ctrl. With
// pstPark the requester's header is parked under the same sequence number. Errors are just
// returned: the caller still owns the talk and must answer and release it.
uint32_t MD_Audio_IO_SendAsynMsgToIPC(uint16_t u16Command, MD_AUDIO_IO_S *pstIo, const BP_MSG_HEAD_S *pstPark)
{
    VMP_MSG_OBJ_S *pstRaw = nullptr;
    const bool bOneWay =
        u16Command == VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC || u16Command == VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC;
    if (u16Command == VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC)
        pstRaw = VMP_CreateMediaSetupTalkForIpcMsg(gstMd.u32ModId, nullptr, nullptr);
    else if (u16Command == VMP_MSG_MEDIA_START_TALK_FOR_IPC)
        pstRaw = VMP_CreateMediaStartTalkForIpcMsg(gstMd.u32ModId, nullptr, nullptr);
    else if (u16Command == VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC)
        pstRaw = VMP_CreateMediaReleaseTalkForIpcMsg(gstMd.u32ModId, nullptr, nullptr);
    else if (u16Command == VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC)
        pstRaw = VMP_CreateMediaSetupAudioForIpcMsg(gstMd.u32ModId, nullptr, nullptr);
    else if (u16Command == VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC)
        pstRaw = VMP_CreateMediaSetupBackchlForIpcMsg(gstMd.u32ModId, nullptr, nullptr);
    else
        return BP_E_PARAM;
    VMP_OBJ_PTR<VMP_MSG_OBJ_S> pstObj(pstRaw);
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, bOneWay ? BP_E_NULL : BP_E_NOMEM, "%s",
               !bOneWay ? "Fail to malloc memory."
               : u16Command == VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC ? "Failed to create setup audio msg"
                                                                  : "Failed to create setup backchl msg");
        return bOneWay ? BP_E_NULL : BP_E_NOMEM;
    }
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(gstMd.hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get oag module id.");
        // The message is freed by hand on this early return, as it is at the end of the function.
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    VMP_SetReqMsgHead(u16Command, MD_NextReqSeq(), gstMd.u32ModId, u32DstId, gstMd.hMod, pstObj.get());
    u32Ret = VMP_Encode_Req(pstObj.get());
    // The bodies are filled in the branches below only when encoding has succeeded. Node 0 may be
    // missing, which matters to the last branch alone.
    const MD_AUDIO_SI_S *pstSi0 = pstIo->ppstSI[0].get();
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s",
               u16Command == VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC   ? "Failed to encode request msg"
               : u16Command == VMP_MSG_MEDIA_START_TALK_FOR_IPC ? "Fail to alloc start for ipc msg."
                                                                : "Fail to alloc release for ipc msg.");
    } else if (u16Command == VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC) {
        auto *pst = static_cast<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *>(pstObj.get());
        pst->stHandle.Body()->u32Value = pstIo->u32TaskNo;
        pst->stTransProtocol.Body()->u32Value = pstIo->pstIOMedia->u32TransMode;
        for (uint32_t i = 0; i < pstIo->SINum; i++) {
            const MD_AUDIO_SI_S *pstSi = pstIo->ppstSI[i].get();
            if (pstSi == nullptr || pstSi->u8Direct < 1 || pstSi->u8Direct > 2)
                continue;
            // Directions 1 and 2 become indexes 0 and 1, but the stage array is indexed by the
            // direction itself. A node with direction 2 fills entry 1, with kind 1 and the local
            // address of stage 2.
            const uint32_t d = pstSi->u8Direct - 1u;
            *pst->stResCode.At(d) = pstSi->stEncCode.stResCode;
            pst->stStreamNode.At(d)->u32Reserved = 0;
            // The 64-bit mixer id travels as two halves: 0x0000000500000009 is sent as low 9 and
            // high 5.
            pst->stStreamNode.At(d)->u32NodeLow = static_cast<uint32_t>(pstSi->dulMixerID);
            pst->stStreamNode.At(d)->u32NodeHigh = static_cast<uint32_t>(pstSi->dulMixerID >> 32);
            if (pstSi->pstStageInfo != nullptr)
                FillMediaAddr(pst->stMediaAddr.At(d), static_cast<uint8_t>(d), pstSi->pstStageInfo[pstSi->u8Direct]);
        }
    } else if (bOneWay) {
        auto *pst = static_cast<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *>(pstObj.get());
        // A one-way request describes a single node: the one with direction 1 for audio or
        // direction 2 for the back channel. The other node is skipped.
        const uint8_t u8Direct = u16Command == VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC ? 1 : 2;
        pst->stHandle.Body()->u32Value = pstIo->u32TaskNo;
        pst->stTransProtocol.Body()->u32Value = pstIo->pstIOMedia->u32TransMode;
        for (uint32_t i = 0; i < pstIo->SINum; i++) {
            const MD_AUDIO_SI_S *pstSi = pstIo->ppstSI[i].get();
            if (pstSi == nullptr || pstSi->u8Direct != u8Direct)
                continue;
            *pst->stResCode.Body() = pstSi->stEncCode.stResCode;
            pst->stStreamNode.Body()->u32Reserved = 0;
            pst->stStreamNode.Body()->u32NodeLow = static_cast<uint32_t>(pstSi->dulMixerID);
            pst->stStreamNode.Body()->u32NodeHigh = static_cast<uint32_t>(pstSi->dulMixerID >> 32);
            if (pstSi->pstStageInfo != nullptr)
                FillMediaAddr(pst->stMediaAddr.Body(), static_cast<uint8_t>(u8Direct - 1), pstSi->pstStageInfo[u8Direct]);
        }
    } else {
        auto *pst = static_cast<VMP_MEDIA_TALK_FOR_IPC_MSG_S *>(pstObj.get());
        if (pstSi0 != nullptr)
            *pst->stResCode.Body() = pstSi0->stEncCode.stResCode;
        else
            MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Invalid si cb is null");
        pst->stHandle.Body()->u32Value = pstIo->u32TaskNo;
    }
    /* a forwarded request is parked first: one that cannot be found again
     * is not sent at all */
    if (u32Ret == BP_OK && pstPark != nullptr &&
        (u32Ret = MD_VmpCbAdd(*pstPark, u32DstId, pstObj->pstReqMsg->u32SeqNum, pstIo->u32TaskNo)) != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to park the request");
    if (u32Ret == BP_OK) {
        // The number is stored before the send, so that the answer can be matched to the block. A
        // release leaves it alone, since the block is about to go and its answer is not looked up.
        if (u16Command != VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC)
            pstIo->pstIOMedia->u32SeqNum = pstObj->pstReqMsg->u32SeqNum;
        u32Ret = BP_SendAsyncMsg(gstMd.hMod, u32DstId, pstObj->pstReqMsg);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to send msg.");
    }
    // Freed after a failed send as well as after a successful one.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

// Answers with the result alone and no bodies; this is the form for the RTSP server's play
// request. Without a held response it does nothing.
void MD_Audio_IO_SendRsp(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr || pstIo->pstIOMedia->pstRspMsg == nullptr)
        return;
    SendHeld(pstIo->pstIOMedia->pstRspMsg, u32Code);
}

// The local display's answer: a success carries the task number as handle, which is needed later
// to stop the talk. A failure is sent without any encoding. The held response stays with the block
// in both cases.
void MD_Audio_IO_SendResponseMsgToMMI(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr || pstIo->pstIOMedia->pstRspMsg == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to send response to MMI, null pointer");
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstIo->pstIOMedia->pstRspMsg;
    if (u32Code != 0) {
        SendHeld(pstRsp, u32Code);
        return;
    }
    auto pstObj = AroundHeld(VMP_CreateMediaStartTalk4MMIMsg, pstRsp);
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create start talk msg");
        return;
    }
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
    // The block owns the message and SendHeld still needs it, so the codec object must let go of
    // it on the error path too.
    pstObj->pstRspMsg = nullptr;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message");
        return;
    }
    pstObj->stHandle.Body()->u32Value = pstIo->u32TaskNo;
    SendHeld(pstRsp, BP_OK);
}

// The client's answer: a success carries the handle plus the local address, audio format and
// session of each direction. It reads the stream-out parameters and so has to run before
// MD_Audio_IO_FreeStage.
void MD_Audio_IO_SendResponseMsgToUI(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    if (pstIo == nullptr || pstIo->pstIOMedia == nullptr || pstIo->pstIOMedia->pstRspMsg == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to send response to ui, null pointer");
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstIo->pstIOMedia->pstRspMsg;
    if (u32Code != 0) {
        SendHeld(pstRsp, u32Code);
        return;
    }
    auto pstObj = AroundHeld(VMP_CreateMediaStartTalkMsg, pstRsp);
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create start talk msg");
        return;
    }
    // The number of sessions has to be known before encoding; one is sent for each stream-out
    // node.
    pstObj->stSession.SetCount(pstIo->SONum);
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
    pstObj->pstRspMsg = nullptr;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message");
        return;
    }
    pstObj->stHandle.Body()->u32Value = pstIo->u32TaskNo;
    auto SessionAt = [&](uint32_t i, const MD_AUDIO_STAGE_S &st) {
        // A session entry outside the encoded count is skipped, so that nothing is written past
        // the entries the message has.
        if (i < pstObj->stSession.Count() && pstObj->stSession.Ie(i) != nullptr)
            memcpy(VMP_IeBodyOf(pstObj->stSession.Ie(i)), st.au8NodeInfo, sizeof(VMP_STREAM_SESSION_S));
    };
    for (uint32_t i = 0; i < pstIo->SONum; i++) {
        const MD_AUDIO_SO_S *pstSo = pstIo->ppstSO[i].get();
        if (pstSo == nullptr || pstSo->pstParam == nullptr)
            continue;
        const MD_AUDIO_STAGE_S *ast = pstSo->pstParam->astStage;
        // Addresses and formats are indexed in opposite order. Direction 1 fills address entry 1
        // but format entry 0, and direction 2 fills address entry 0 but format entry 1. The
        // address order matches the start request, where entry 1 becomes endpoint 1.
        switch (pstSo->pstParam->u32Direct) {
        case 1:
            FillMediaAddr(pstObj->stRspMediaAddr.At(1), 0, ast[1]);
            FillAudioSetup(pstObj->stAudioSetup.At(0), 0, ast[1]);
            SessionAt(0, ast[1]);
            break;
        case 2:
            FillMediaAddr(pstObj->stRspMediaAddr.At(0), 1, ast[2]);
            FillAudioSetup(pstObj->stAudioSetup.At(1), 1, ast[2]);
            if (pstIo->SONum > 1)
                SessionAt(1, ast[2]);
            break;
        case 3:
            // A node for both directions has one local address and one session, in stage 3, so
            // that address is reported twice with kinds 0 and 1. The formats still come from
            // stages 1 and 2, where MD_Audio_IO_UpdateSOMediaParam put them.
            FillMediaAddr(pstObj->stRspMediaAddr.At(1), 0, ast[3]);
            FillMediaAddr(pstObj->stRspMediaAddr.At(0), 1, ast[3]);
            FillAudioSetup(pstObj->stAudioSetup.At(0), 0, ast[1]);
            FillAudioSetup(pstObj->stAudioSetup.At(1), 1, ast[2]);
            SessionAt(0, ast[3]);
            break;
        default:
            break;
        }
    }
    SendHeld(pstRsp, BP_OK);
}

// The login stored in the block selects the form of the answer: a bare result for the RTSP server,
// a handle for the local display, and the full set-up data for any other login.
void MD_Audio_IO_AnswerByClass(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    if (pstIo->u32LoginID == MD_LOGIN_INNER)
        MD_Audio_IO_SendRsp(pstIo, u32Code);
    else if (pstIo->u32LoginID == MD_LOGIN_LOCAL)
        MD_Audio_IO_SendResponseMsgToMMI(pstIo, u32Code);
    else
        MD_Audio_IO_SendResponseMsgToUI(pstIo, u32Code);
}

// Stores what the camera side answered in the set-up data of the two stream-in nodes. A null
// argument leaves its values as they were, which lets a one-way answer update just its own
// direction. It fails once the set-up data has been freed.
uint32_t MD_Audio_IO_UpdateSISetupParam(MD_AUDIO_IO_S *pstIo, const VMP_MEDIA_ADDR_S *pstIp1,
                                        const VMP_MEDIA_ADDR_S *pstIp2, const uint32_t *pu32Fmt1,
                                        const uint32_t *pu32Fmt2)
{
    if (pstIo->SINum != 2 || !pstIo->ppstSI[0] || !pstIo->ppstSI[1] || !pstIo->ppstSI[0]->pstStageInfo ||
        !pstIo->ppstSI[1]->pstStageInfo) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_IPC_FAILED, "Invalid si num(%u)", pstIo->SINum);
        return MD_E_TALK_IPC_FAILED;
    }
    MD_AUDIO_STAGE_S &st0 = pstIo->ppstSI[0]->pstStageInfo[1];
    MD_AUDIO_STAGE_S &st1 = pstIo->ppstSI[1]->pstStageInfo[2];
    // Addresses are crossed and formats are not: the second address belongs to node 0 and the
    // first to node 1, while format 1 goes to node 0 and format 2 to node 1.
    if (pstIp2 != nullptr) {
        st0.stRemoteAddr = pstIp2->stAddr;
        st0.u16RemotePort = pstIp2->u16Port;
    }
    if (pstIp1 != nullptr) {
        st1.stRemoteAddr = pstIp1->stAddr;
        st1.u16RemotePort = pstIp1->u16Port;
    }
    if (pu32Fmt1 != nullptr) {
        st0.u32SampleRate = pu32Fmt1[0];
        st0.u8AudioFormat = static_cast<uint8_t>(pu32Fmt1[1]);
    }
    if (pu32Fmt2 != nullptr) {
        st1.u32SampleRate = pu32Fmt2[0];
        st1.u8AudioFormat = static_cast<uint8_t>(pu32Fmt2[1]);
    }
    return BP_OK;
}

uint32_t MD_Audio_IO_UpdateSOMediaParam(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo->SINum != 2) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid si num(%d)", pstIo->SINum);
        return BP_E_PARAM;
    }
    MD_AUDIO_SO_S *pstFirst = pstIo->ppstSO[0].get();
    // With one stream-out node, first and last are the same node, and the two directions are kept
    // apart by stages 1 and 2.
    MD_AUDIO_SO_S *pstLast = pstIo->ppstSO[pstIo->SONum - 1].get();
    if (pstFirst == nullptr || pstLast == nullptr || !pstFirst->pstParam || !pstLast->pstParam)
        return BP_E_NULL;
    MD_AUDIO_STAGE_S &stA = pstFirst->pstParam->astStage[1];
    MD_AUDIO_STAGE_S &stB = pstLast->pstParam->astStage[2];
    // A camera talk copies the formats the camera announced, which requires the set-up data of
    // both stream-in nodes. If either is missing, the fixed values of the other branch apply.
    const bool bIpc = pstIo->IsIPCTalk != 0 && pstIo->ppstSI[0] && pstIo->ppstSI[1] &&
                      pstIo->ppstSI[0]->pstStageInfo && pstIo->ppstSI[1]->pstStageInfo;
    if (bIpc) {
        const MD_AUDIO_STAGE_S &st0 = pstIo->ppstSI[0]->pstStageInfo[1];
        const MD_AUDIO_STAGE_S &st1 = pstIo->ppstSI[1]->pstStageInfo[2];
        stA.u8AudioFormat = st0.u8AudioFormat;
        stA.u32SampleRate = st0.u32SampleRate;
        stB.u8AudioFormat = st1.u8AudioFormat;
        stB.u32SampleRate = st1.u32SampleRate;
    } else {
        stA.u8AudioFormat = stB.u8AudioFormat = 2;
        stA.u32SampleRate = stB.u32SampleRate = 0;
    }
    return BP_OK;
}

// Checks that both points are on the same kind of device, have the right direction and exist, and
// that they and both endpoints' codes are idle. It reserves nothing; StartTalk marks the codes as
// used after the talk has started.
uint32_t MD_Audio_IO_CheckAudioRescode(const VMP_RES_CODE_S &stIn, const VMP_RES_CODE_S &stOut,
                                       const MD_AUDIO_ENDPOINT_S &stEp1, const MD_AUDIO_ENDPOINT_S &stEp2)
{
    if (stIn.u8DevType != stOut.u8DevType) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Audioenc dev type is different,in(%d)!=out(%d)", stIn.u8DevType,
               stOut.u8DevType);
        return MD_E_TALK_BAD_POINT;
    }
    if (stIn.u8ResType != 5 && stIn.u8ResType != 3) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Invalid AudioIn rescode, restype(%d)", stIn.u8ResType);
        return MD_E_TALK_BAD_POINT;
    }
    if (stOut.u8ResType != 6 && stOut.u8ResType != 4) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Invalid AudioOut rescode, restype(%d)", stOut.u8ResType);
        return MD_E_TALK_BAD_POINT;
    }
    // Both audio points of a camera talk must sit on the same mapped camera, because the ability
    // lookup and the release name just one of them.
    if (IsIpcCode(stIn) && stIn.u8MappingChlIndex != stOut.u8MappingChlIndex) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "IPC audio mapidx is different,in(%d)!=out(%d)",
               stIn.u8MappingChlIndex, stOut.u8MappingChlIndex);
        return MD_E_TALK_BAD_POINT;
    }
    for (const VMP_RES_CODE_S *pst : {&stIn, &stOut}) {
        if (MD_AUDIO_IsAudioResource(*pst) == 0) {
            MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Invalid resource code[%d %d %d %d]", pst->u8DevType,
                   pst->u8ResType, pst->u8MappingChlIndex, pst->u8ChlID);
            return MD_E_TALK_BAD_POINT;
        }
    }
    const VMP_RES_CODE_S astCodes[4] = {stIn, stOut, stEp1.stResCode, stEp2.stResCode};
    // The test has to return exactly 1 for the points to count as idle; any other result is
    // reported as busy.
    return MD_AUDIO_TestAudioResourceIsIdle(astCodes, 4) == 1 ? BP_OK : MD_E_TALK_RES_BUSY;
}

// Ends a talk in any state and destroys the block. The response still held is freed unsent, so a
// caller that owes an answer must send it first. Null is accepted, which
// MD_Audio_IO_ReleaseByMixer relies on when no talk matches.
void MD_Audio_IO_Release(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo == nullptr)
        return;
    MD_AUDIO_IO_MEDIA_S *pstMedia = pstIo->pstIOMedia.get();
    if (pstMedia != nullptr) {
        VMP_RES_CODE_S astCodes[2] = {pstMedia->stEndpoint1.stResCode, pstMedia->stEndpoint2.stResCode};
        MD_AUDIO_ClearAudioResource(astCodes, 2);
        /* a guard left running would fire for a task number that may be
         * drawn again */
        MD_Audio_IO_StopTimer(pstIo);
    }
    // Clearing the reservations and unlocking the outputs both read the codes stored in the nodes,
    // so they must come before the nodes are destroyed.
    for (uint32_t i = 0; i < pstIo->SINum; i++)
        if (pstIo->ppstSI[i])
            MD_AUDIO_ClearAudioResource(&pstIo->ppstSI[i]->stEncCode.stResCode, 1);
    (void)MD_Audio_IO_LockAO(pstIo, false);
    // The code of node 0 is saved because the release message needs it after the node is gone.
    VMP_RES_CODE_S stIpcCode = {};
    bool bHadSi0 = false;
    for (uint32_t i = 0; i < pstIo->SINum; i++) {
        if (!pstIo->ppstSI[i])
            continue;
        if (i == 0) {
            stIpcCode = pstIo->ppstSI[0]->stEncCode.stResCode;
            bHadSi0 = true;
        }
        (void)MD_Audio_SI_Stop(pstIo->ppstSI[i].get());
        pstIo->ppstSI[i].reset();
    }
    // A sequence number other than 0 means that a request for the camera side got as far as the
    // send. Without one there is nothing to release over there.
    if (pstIo->IsIPCTalk != 0 && pstMedia != nullptr && pstMedia->u32SeqNum != 0) {
        /* the release names the camera point stream-in node 0 carried */
        auto pstSi = MD_Audio_SI_Alloc();
        if (pstSi != nullptr && bHadSi0) {
            pstSi->stEncCode.stResCode = stIpcCode;
            // This node carries just the code for the message. It was not started, so it is
            // dropped afterwards without a stop.
            pstIo->ppstSI[0] = std::move(pstSi);
        }
        (void)MD_Audio_IO_SendAsynMsgToIPC(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, pstIo);
        pstIo->ppstSI[0].reset();
    }
    for (uint32_t i = 0; i < pstIo->SONum; i++) {
        if (!pstIo->ppstSO[i])
            continue;
        (void)MD_AUDIO_SO_StopTalk(pstIo->ppstSO[i].get());
        pstIo->ppstSO[i].reset();
    }
    if (pstMedia != nullptr && pstMedia->pstRspMsg != nullptr)
        BP_FreeMsgData(pstMedia->pstRspMsg);
    // Destroys the block, so pstIo and all references into it are invalid from here on.
    g_lstIo.remove_if([pstIo](const std::unique_ptr<MD_AUDIO_IO_S> &p) { return p.get() == pstIo; });
}

void MD_Audio_IO_ReleaseAll()
{
    // Each release removes its block from the list, so the loop comes to an end.
    while (!g_lstIo.empty())
        MD_Audio_IO_Release(g_lstIo.front().get());
}

void MD_Audio_IO_ReleaseByChl(const VMP_RES_CODE_S &stCode)
{
    for (auto it = g_lstIo.begin(); it != g_lstIo.end();) {
        // The iterator moves on before the release erases the element. Erasing from a std::list
        // leaves iterators to other elements valid.
        MD_AUDIO_IO_S *pstIo = (it++)->get();
        if (!pstIo->ppstSI[0])
            return;
        const VMP_RES_CODE_S &st = pstIo->ppstSI[0]->stEncCode.stResCode;
        // Device type and mapping index decide; channel id and resource type are ignored, so a
        // talk ends whichever audio point of the device it uses.
        if (st.u8DevType == stCode.u8DevType && st.u8MappingChlIndex == stCode.u8MappingChlIndex)
            MD_Audio_IO_Release(pstIo);
    }
}

void MD_Audio_IO_ReleaseByLogin(uint32_t u32LoginID)
{
    for (auto it = g_lstIo.begin(); it != g_lstIo.end();) {
        MD_AUDIO_IO_S *pstIo = (it++)->get();
        if (pstIo->u32LoginID == u32LoginID)
            MD_Audio_IO_Release(pstIo);
    }
}

// Ends the talks of network clients and leaves those of the local display and the RTSP server
// running.
void MD_Audio_IO_ReleaseClients()
{
    for (auto it = g_lstIo.begin(); it != g_lstIo.end();) {
        MD_AUDIO_IO_S *pstIo = (it++)->get();
        if (pstIo->u32LoginID != MD_LOGIN_LOCAL && pstIo->u32LoginID != MD_LOGIN_INNER)
            MD_Audio_IO_Release(pstIo);
    }
}

void MD_Audio_IO_ReleaseByMixer(uint64_t u64MixerId) { MD_Audio_IO_Release(MD_Audio_IO_GetByMixer(u64MixerId)); }

// Starts the one-shot guard for an answer from the camera side. A guard that is still running must
// be stopped first, because its id is overwritten here and could not be unregistered afterwards.
uint32_t MD_Audio_IO_StartTimer(MD_AUDIO_IO_S *pstIo)
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = MD_TALK_GUARD_MS,
                      .pfnProc = MD_Audio_IO_ProcTimeOut,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(pstIo->u32TaskNo)),
                      .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(gstMd.hMod, &stTmr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start talk timer(%u)", pstIo->u32TaskNo);
        return u32Ret;
    }
    pstIo->pstIOMedia->u32TimerID = stTmr.u32TimerId;
    return BP_OK;
}

// Id 0 stands for no timer, so stopping twice has no effect. The release depends on this, as it
// stops the timer again after callers have done so.
void MD_Audio_IO_StopTimer(MD_AUDIO_IO_S *pstIo)
{
    if (pstIo->pstIOMedia->u32TimerID != 0)
        (void)BP_TMR_Unregist(gstMd.hMod, pstIo->pstIOMedia->u32TimerID);
    pstIo->pstIOMedia->u32TimerID = 0;
}

// Runs when the camera side has not answered in time. The nodes learn of the timeout first, then
// the requester gets MD_E_TALK_IPC_TIMEOUT, and the release comes last because it frees the held
// response.
void MD_Audio_IO_ProcTimeOut(uint32_t, void *pArg)
{
    const auto u32TaskNo = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    if (u32TaskNo == 0)
        return;
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(u32TaskNo);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Failed to get io node by taskno(%d)", static_cast<int>(u32TaskNo));
        return;
    }
    pstIo->pstIOMedia->u32TimerID = 0; /* spent */
    (void)MD_Audio_IO_SIEvent(pstIo, MD_SI_EVENT_TIMEOUT, nullptr);
    MD_Audio_IO_AnswerByClass(pstIo, MD_E_TALK_IPC_TIMEOUT);
    MD_Audio_IO_Release(pstIo);
}

// Locks or unlocks the line outputs a talk uses, found through the codes in its nodes. It must run
// while the nodes exist: after their start to lock, before their destruction to unlock.
uint32_t MD_Audio_IO_LockAO(MD_AUDIO_IO_S *pstIo, bool bLock)
{
    auto Apply = [bLock](const VMP_RES_CODE_S &st) {
        // Channel ids count from 1 and outputs from 0, so channel 3 is output 2. Channel 0 is
        // mapped to output 0 and does not wrap around.
        const uint32_t u32Ao = st.u8ChlID == 0 ? 0u : st.u8ChlID - 1u;
        (void)(bLock ? MD_Audio_Res_LockAOByTalk(u32Ao) : MD_Audio_Res_UnLockAOByTalk(u32Ao));
    };
    for (uint32_t i = 0; i < pstIo->SINum; i++)
        if (pstIo->ppstSI[i] && IsLineOut(pstIo->ppstSI[i]->stEncCode.stResCode))
            Apply(pstIo->ppstSI[i]->stEncCode.stResCode);
    // A stream-out node refers to a local output only when it has no login; with a login it sends
    // to a network client.
    for (uint32_t i = 0; i < pstIo->SONum; i++)
        if (pstIo->ppstSO[i] && pstIo->ppstSO[i]->stDecCode.u32LoginID == 0 &&
            IsLineOut(pstIo->ppstSO[i]->stDecCode.stResCode))
            Apply(pstIo->ppstSO[i]->stDecCode.stResCode);
    return BP_OK;
}

/* ---- The client and local-display roads ---- */

namespace {

// Points of type 5 and 6 are judged by the right on the video channel with otherwise the same
// code. Types 3 and 4 go to a check of their own, which also depends on whether the request came
// through the gateway.
uint32_t CheckPointAuth(const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stPoint, bool bGateway)
{
    if (stPoint.u8ResType == 5 || stPoint.u8ResType == 6) {
        VMP_RES_CODE_S stVideo = stPoint;
        stVideo.u8ResType = 1;
        return USER_CheckAuth(VMP_UserName(stUser).c_str(), stUser.u32LoginID, &stVideo, 4);
    }
    if (stPoint.u8ResType == 3 || stPoint.u8ResType == 4)
        return __MD_CheckDependAudioAuth(stUser, stPoint, bGateway);
    return MD_E_TALK_BAD_POINT;
}

/* Both points' rights, the in-point first; the first failure answers. */
uint32_t MD_CheckTalkAuth(const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stIn, const VMP_RES_CODE_S &stOut,
                          bool bGateway)
{
    // Direction is checked before rights, so a swapped pair of points is reported as a bad point
    // and not as a missing right.
    if ((stIn.u8ResType != 5 && stIn.u8ResType != 3) || (stOut.u8ResType != 6 && stOut.u8ResType != 4))
        return MD_E_TALK_BAD_POINT;
    uint32_t u32Ret = CheckPointAuth(stUser, stIn, bGateway);
    return u32Ret != BP_OK ? u32Ret : CheckPointAuth(stUser, stOut, bGateway);
}

// The common path of client and local display: rights, operation log, resource check, start, and
// then marking the points as used. An error return means that no block is left and the caller has
// to send the failure.
uint32_t StartTalk(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stIn,
                   const VMP_RES_CODE_S &stOut, const MD_AUDIO_ENDPOINT_S &stEp1, const MD_AUDIO_ENDPOINT_S &stEp2,
                   uint32_t u32TransMode)
{
    uint32_t u32Ret = MD_CheckTalkAuth(stUser, stIn, stOut, MD_FromGateway(pstObj->pstReqMsg));
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to check audio auth(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    const std::string strUser = VMP_UserName(stUser);
    (void)CORE_WriteOptLog(3, 463, &stIn, strUser.c_str(), &stUser.stUserAddr);
    (void)CORE_WriteOptLog(3, 463, &stOut, strUser.c_str(), &stUser.stUserAddr);
    // The log entries above are written before this check, so an attempt refused for a busy point
    // is logged too.
    if ((u32Ret = MD_Audio_IO_CheckAudioRescode(stIn, stOut, stEp1, stEp2)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed check audio resource code(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if ((u32Ret = MD_Audio_IO_StartBegin(CodeOf(stIn), CodeOf(stOut), stEp1, stEp2, u32TransMode, pstObj->pstReqMsg)) !=
        BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio encode side process(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // Marked only after the start succeeded, so the error paths have nothing to undo.
    // MD_Audio_IO_Release clears the same codes again.
    for (const VMP_RES_CODE_S *pst : {&stIn, &stOut, &stEp1.stResCode, &stEp2.stResCode})
        (void)MD_AUDIO_UseAudioResource(pst, 1);
    return BP_OK;
}

/* The talk of a camera answer, by its sequence number. */
MD_AUDIO_IO_S *IoOfAnswer(VMP_MSG_OBJ_S *pstObj)
{
    // A camera answer arrives as an ordinary incoming message, so its header sits in pstReqMsg
    // although it is a response.
    const BP_MSG_HEAD_S *pstRsp = pstObj->pstReqMsg;
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetBySeqNum(pstRsp->u32SeqNum);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Not found audio io node by seqnum(%d)",
               static_cast<int>(pstRsp->u32SeqNum));
        return nullptr;
    }
    if (pstIo->pstIOMedia == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "NULL pointer(pstIOMedia)");
        return nullptr;
    }
    return pstIo;
}

// The answer must go first, because the release frees the held response.
void FailTalk(MD_AUDIO_IO_S *pstIo, uint32_t u32Code)
{
    MD_Audio_IO_AnswerByClass(pstIo, u32Code);
    MD_Audio_IO_Release(pstIo);
}

// Ends the talk after a failure answer from the camera side. The requester gets
// MD_E_TALK_IPC_FAILED whatever status the message carries. If no talk matches, for example
// because it was stopped meanwhile, the message is ignored.
uint32_t ProcOAGTalkErr(VMP_MSG_OBJ_S *pstObj, const char *pszWhat)
{
    MD_AUDIO_IO_S *pstIo = IoOfAnswer(pstObj);
    if (pstIo == nullptr)
        return BP_OK;
    MD_Audio_IO_StopTimer(pstIo);
    FailTalk(pstIo, MD_E_TALK_IPC_FAILED);
    MD_LOG(BP_LOG_ERROR, MD_E_TALK_IPC_FAILED, "%s", pszWhat);
    return BP_OK;
}

} // namespace

uint32_t MD_ProcStartTalkMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_START_TALK_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message");
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    // Address entry 1 becomes endpoint 1 and entry 0 becomes endpoint 2, the same reversed order
    // that the answer uses.
    const MD_AUDIO_ENDPOINT_S stEp1 = MD_FillNetPoint(stUser.u32LoginID, pstMsg->stMediaAddr.At(1));
    const MD_AUDIO_ENDPOINT_S stEp2 = MD_FillNetPoint(stUser.u32LoginID, pstMsg->stMediaAddr.At(0));
    u32Ret = StartTalk(pstObj, stUser, *pstMsg->stResCode.At(0), *pstMsg->stResCode.At(1), stEp1, stEp2,
                       pstMsg->stTransProtocol.Body()->u32Value);
    // A success is not answered here: the held response has been sent already or will follow the
    // camera's answers.
    if (u32Ret != BP_OK)
        MD_SendFailRsp(pstObj, u32Ret);
    return BP_OK;
}

// The local display names four points and no addresses: entries 0 and 1 are the camera or recorder
// side, entries 3 and 2 its own endpoints 1 and 2. The endpoints carry login 0, which makes
// StartBegin use two stream-out nodes.
uint32_t MD_ProcStartTalk4MMIMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_START_TALK4MMI_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message");
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    MD_AUDIO_ENDPOINT_S stEp1 = MD_FillNetPoint(0, nullptr);
    MD_AUDIO_ENDPOINT_S stEp2 = MD_FillNetPoint(0, nullptr);
    stEp1.stResCode = *pstMsg->stResCode.At(3);
    stEp2.stResCode = *pstMsg->stResCode.At(2);
    u32Ret = StartTalk(pstObj, *pstMsg->stUserLog.Body(), *pstMsg->stResCode.At(0), *pstMsg->stResCode.At(1), stEp1,
                       stEp2, pstMsg->stTransProtocol.Body()->u32Value);
    if (u32Ret != BP_OK)
        MD_SendFailRsp(pstObj, u32Ret);
    return BP_OK;
}

uint32_t MD_ProcStopTalkMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_STOP_TALK_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message");
        MD_SendFailRsp(pstObj, u32Ret);
        return BP_OK;
    }
    const uint32_t u32TaskNo = pstMsg->stHandle.Body()->u32Value;
    MD_AUDIO_IO_S *pstIo = MD_Audio_IO_GetByTaskNo(u32TaskNo);
    if (pstIo == nullptr) {
        MD_LOG(BP_LOG_ERROR, MD_E_TALK_NOT_FOUND, "Not found audio io node by taskno(%d)", static_cast<int>(u32TaskNo));
        MD_SendFailRsp(pstObj, MD_E_TALK_NOT_FOUND);
        return BP_OK;
    }
    /* Task numbers are easy to guess: through the gateway only the login
     * that started the talk stops it. */
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    if (MD_FromGateway(pstObj->pstReqMsg) && stUser.u32LoginID != pstIo->u32LoginID) {
        MD_SendFailRsp(pstObj, BP_E_NOAUTH);
        return BP_OK;
    }
    const std::string strUser = VMP_UserName(stUser);
    // Logged before the release, because the codes are stored in the nodes that it destroys.
    for (uint32_t i = 0; i < pstIo->SINum; i++)
        if (pstIo->ppstSI[i])
            (void)CORE_WriteOptLog(3, 464, &pstIo->ppstSI[i]->stEncCode.stResCode, strUser.c_str(), &stUser.stUserAddr);
    MD_Audio_IO_Release(pstIo);
    MD_SendCodeRsp(pstObj, BP_OK);
    return BP_OK;
}

// Second step of a camera talk: store the camera's addresses and formats, rebuild the sending node
// if needed, and ask the camera side to start. The requester stays unanswered until that request
// is answered, fails or times out.
uint32_t MD_ProcSetupTalkRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(pstObj);
    (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
    const uint32_t u32Dec = pstMsg != nullptr ? VMP_Decode_Rsp(pstObj) : BP_E_PARAM;
    pstObj->pstRspMsg = nullptr;
    // A message that cannot be decoded is not matched to a talk. The talk is left to its guard
    // timer.
    if (u32Dec != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Dec, "Failed to decode response message.");
        return BP_OK;
    }
    MD_AUDIO_IO_S *pstIo = IoOfAnswer(pstObj);
    if (pstIo == nullptr)
        return BP_OK;
    uint32_t au32Fmt1[2] = {}, au32Fmt2[2] = {};
    const VMP_AUDIO_SETUP_S *pstF1 = pstMsg->stAudioSetup.At(0), *pstF2 = pstMsg->stAudioSetup.At(1);
    if (pstF1 != nullptr)
        au32Fmt1[0] = pstF1->u32AudioParam, au32Fmt1[1] = pstF1->u8AudioParam;
    if (pstF2 != nullptr)
        au32Fmt2[0] = pstF2->u32AudioParam, au32Fmt2[1] = pstF2->u8AudioParam;
    const VMP_MEDIA_ADDR_S *pstIp1 = pstMsg->stRspMediaAddr.At(0);
    // A missing format is passed on as null, so it does not overwrite the stored values with
    // zeros.
    uint32_t u32Ret = MD_Audio_IO_UpdateSISetupParam(pstIo, pstIp1, pstMsg->stRspMediaAddr.At(1),
                                                     pstF1 != nullptr ? au32Fmt1 : nullptr,
                                                     pstF2 != nullptr ? au32Fmt2 : nullptr);
    // Port 0 or a node with stage 0 leaves the sending node as it is.
    if (u32Ret == BP_OK && pstIp1 != nullptr && pstIp1->u16Port != 0 && pstIo->ppstSI[1] &&
        pstIo->ppstSI[1]->u8Stage != 0) {
        /* A camera that names an RTP port for its audio output gets the
         * talk's audio there: the sending node is made again with it (the
         * driver learns a remote address only at set-up). */
        (void)__MD_Audio_SI_StateProc(pstIo->ppstSI[1].get(), MD_SI_EVENT_STOP, nullptr);
        u32Ret = MD_Audio_SI_Start(pstIo->ppstSI[1].get());
    }
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to update audio si setup param");
        MD_Audio_IO_StopTimer(pstIo);
        FailTalk(pstIo, MD_E_TALK_IPC_FAILED);
        return BP_OK;
    }
    // The set-up guard ends here and the start request gets a new one, so each wait for the camera
    // has its full time.
    MD_Audio_IO_StopTimer(pstIo);
    if ((u32Ret = MD_Audio_IO_SendAsynMsgToIPC(VMP_MSG_MEDIA_START_TALK_FOR_IPC, pstIo)) != BP_OK) {
        FailTalk(pstIo, MD_E_TALK_IPC_FAILED);
        return BP_OK;
    }
    (void)MD_Audio_IO_StartTimer(pstIo);
    return BP_OK;
}

uint32_t MD_ProcSetupTalkRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return ProcOAGTalkErr(pstObj, "IPC Talk setup response error");
}

uint32_t MD_ProcStartTalkRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return ProcOAGTalkErr(pstObj, "IPC Talk start response error");
}

// Last step of a camera talk: the camera has accepted the start, so the stream-in nodes are told
// and the stream-out side starts. Only then does the requester get a success.
uint32_t MD_ProcStartTalkRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
    const uint32_t u32Dec = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr;
    if (u32Dec != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Dec, "Failed to decode response message.");
        return BP_OK;
    }
    MD_AUDIO_IO_S *pstIo = IoOfAnswer(pstObj);
    if (pstIo == nullptr)
        return BP_OK;
    uint32_t u32Ret = MD_Audio_IO_SIEvent(pstIo, MD_SI_EVENT_START_OK, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to update response message");
        FailTalk(pstIo, u32Ret);
        return BP_OK;
    }
    // The guard runs on until the nodes have accepted the event. On the failure path above, the
    // release stops it.
    MD_Audio_IO_StopTimer(pstIo);
    if ((u32Ret = MD_Audio_IO_StartDecBegin(pstIo)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start audio decode side(%d)", static_cast<int>(u32Ret));
        FailTalk(pstIo, u32Ret);
        return BP_OK;
    }
    // Has to precede the freeing of the set-up data, which the client's form of the answer reads.
    MD_Audio_IO_AnswerByClass(pstIo, BP_OK);
    MD_Audio_IO_FreeStage(pstIo);
    return BP_OK;
}

// Nothing is left to do: the block was erased in the same call that sent the release request.
uint32_t MD_ProcReleaseTalkRspMsg(VMP_MSG_OBJ_S *, void *) { return BP_OK; }

void MD_Audio_IO_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    for (const auto &pstIo : g_lstIo) {
        USER_LOGIN_INFO_S stLogin = {};
        // A login that cannot be found, such as one that has ended, is shown as NULL and the talk
        // is still listed.
        const bool bUser = USER_FindLoginNodeById(pstIo->u32LoginID, &stLogin) == BP_OK;
        BP_MtPrint(hMod, "\r\n IO[TaskNo=%u] = {", pstIo->u32TaskNo);
        BP_MtPrint(hMod, "\r\n   Username: %s", bUser ? stLogin.szUserName : "NULL");
        BP_MtPrint(hMod, "\r\n   IsIPCTalk: %u\r\n   SINum: %u\r\n   SONum: %u", pstIo->IsIPCTalk, pstIo->SINum,
                   pstIo->SONum);
        for (uint32_t i = 0; i < pstIo->SINum; i++) {
            const MD_AUDIO_SI_S *pst = pstIo->ppstSI[i].get();
            if (pst == nullptr)
                continue;
            // The code is printed as its first eight raw bytes, so the output follows the memory
            // layout of the structure and changes with it.
            const uint8_t *c = reinterpret_cast<const uint8_t *>(&pst->stEncCode.stResCode);
            BP_MtPrint(hMod, "\r\n   SI[%u] = {\r\n     dulMixerID: 0x%llx\r\n     u8State: %u\r\n     u8Direct: %u", i,
                       static_cast<unsigned long long>(pst->dulMixerID), pst->u8State, pst->u8Direct);
            BP_MtPrint(hMod, "\r\n     stEncCode: [%u %u %u %u %u %u %u %u]", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                       c[7]);
            BP_MtPrint(hMod, "\r\n     au32TranID: {%u, %u, %u, %u}\r\n     u8Stage: %u\r\n   }", pst->au32TranID[0],
                       pst->au32TranID[1], pst->au32TranID[2], pst->au32TranID[3], pst->u8Stage);
        }
        for (uint32_t i = 0; i < pstIo->SONum; i++) {
            const MD_AUDIO_SO_S *pst = pstIo->ppstSO[i].get();
            if (pst == nullptr)
                continue;
            const uint8_t *a = pst->stDecCode.stAddr.au8Addr;
            BP_MtPrint(hMod, "\r\n   SO[%u] = {\r\n     u32TaskNo: %u\r\n     dulMixerID: 0x%llx\r\n     u8State: %u", i,
                       pst->u32TaskNo, static_cast<unsigned long long>(pst->dulMixerID), pst->u8State);
            BP_MtPrint(hMod, "\r\n     stDecCode: %u.%u.%u.%u:%u\r\n   }", a[0], a[1], a[2], a[3], pst->stDecCode.u16Port);
        }
        BP_MtPrint(hMod, "\r\n }");
    }
}
