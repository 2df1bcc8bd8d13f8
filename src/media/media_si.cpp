/*
 * Stream-in nodes: the node array, the node's blocks and stages, the
 * requests to the camera side and the "in" maintenance print.
 */
#include <cstdio>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv_stor.h"
#include "src/conf/conf_main.h"
#include "src/media/media.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

// Manages the nodes that bring camera streams into the device, from claiming an entry of
// gstMd.vecSi to talking to the camera side. Claiming takes the first unused entry and marks it at
// once; null means the array is full. MD_SI_InitBlock then gives the node its stream and a new
// mixer id, and MD_SI_UpdateBlock its protocol and address. MD_SI_StartLocalLive has to succeed
// before MD_SI_DriveNetLive may move the node to the IN stage. Requests go out asynchronously, and
// the sequence number kept in the node leads the answer back to it.
MD_SI_CCB_S *MD_SI_ArrayAllocNode()
{
    for (MD_SI_CCB_S &st : gstMd.vecSi) {
        if (st.u8Used == 0) {
            st.u8Used = 1;
            return &st;
        }
    }
    return nullptr;
}

// The timer is stopped first, because clearing the node wipes what is needed to find it. The index
// is the entry's place in the array and outlives the clearing; the stage blocks are released by
// it.
void MD_SI_ArrayFreeNode(MD_SI_CCB_S *pstNode)
{
    MD_SI_StopTimer(pstNode);
    uint32_t u32Index = pstNode->u32Index;
    *pstNode = MD_SI_CCB_S{};
    pstNode->u32Index = u32Index;
}

// A node keeps the number of its latest request alone, so a late answer to an earlier one finds
// nothing.
MD_SI_CCB_S *MD_SI_ArrayGetNodeBySeq(uint32_t u32Seq)
{
    for (MD_SI_CCB_S &st : gstMd.vecSi)
        if (st.u8Used != 0 && st.u32Seq == u32Seq)
            return &st;
    return nullptr;
}

// Compares the points byte for byte, padding included, so stPoint must be built the same way as
// the stored one.
MD_SI_CCB_S *MD_SI_ArrayGetNodeByEncCode(const MD_ENC_POINT_S &stPoint)
{
    for (MD_SI_CCB_S &st : gstMd.vecSi)
        if (st.u8Used != 0 && memcmp(&st.stEncPoint, &stPoint, sizeof(stPoint)) == 0)
            return &st;
    return nullptr;
}

// A READY node serves whatever its net flag says. In another state it counts if the strategy
// record has net flag 1; without a record it does not.
bool MD_SI_ServesLive(const MD_SI_CCB_S &stNode)
{
    if (stNode.u8Used == 0)
        return false;
    if (stNode.u8State == MD_SI_STATE_READY)
        return true;
    const MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stNode.stEncPoint.stResCode);
    return pstRec != nullptr && pstRec->u8NetFlag == 1;
}

// A type 17 device without a strategy record counts as off; other device types give false. A READY
// node with net flag 0 is off here and yet passes MD_SI_ServesLive.
bool MD_SI_CameraStreamOff(const MD_SI_CCB_S &stNode)
{
    if (stNode.stEncPoint.stResCode.u8DevType != 17)
        return false;
    const MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stNode.stEncPoint.stResCode);
    return pstRec == nullptr || pstRec->u8NetFlag == 0;
}

bool MD_SI_IsStageNodeId(uint32_t u32Id)
{
    // Looks at the ids of all stages, not just the current one: a node at IN still holds its LOCAL
    // id.
    for (const MD_SI_CCB_S &st : gstMd.vecSi)
        for (uint32_t u32Node : st.au32NodeId)
            if (st.u8Used != 0 && u32Node == u32Id)
                return true;
    return false;
}

// Sets up a claimed node for one stream; u8Used and u32Index stay as they are.
void MD_SI_InitBlock(const MD_ENC_POINT_S &stPoint, MD_SI_CCB_S *pstNode)
{
    pstNode->stEncPoint = stPoint;
    pstNode->u8Stage = MD_SI_STAGE_LOCAL;
    pstNode->u8State = MD_SI_STATE_INITIAL;
    pstNode->pstStages.reset();
    memset(pstNode->au32NodeId, 0, sizeof(pstNode->au32NodeId));
    pstNode->u32Seq = 0;
    // A fresh id for each setup, so an inform that still carries the id of an earlier use does not
    // match this node.
    pstNode->u64MixerId = MD_GetStreamSeqNo();
    /* The recording store takes this stream from the mixer's tap. */
    DRV_SRSourceSet(stPoint.stResCode.u8ChlID, stPoint.u8StreamIndex, pstNode->u64MixerId);
}

// The new blocks are built aside and moved in at the end, so on BP_E_NOMEM the node keeps its old
// stages and protocol. With a null address the IN block stays zeroed and not valid.
uint32_t MD_SI_UpdateBlock(uint8_t u8Protocol, const BP_ADDR_S *pstAddr, uint16_t u16Port, MD_SI_CCB_S *pstNode)
{
    std::unique_ptr<MD_SI_STAGE_S[]> pstStages(new (std::nothrow) MD_SI_STAGE_S[MD_SI_STAGE_BUTT]());
    if (pstStages == nullptr)
        return BP_E_NOMEM;
    if (pstAddr != nullptr) {
        pstStages[MD_SI_STAGE_IN].u32Valid = 1;
        pstStages[MD_SI_STAGE_IN].stInfo.stRemoteAddr = *pstAddr;
        pstStages[MD_SI_STAGE_IN].stInfo.u16RemotePort = u16Port;
    }
    pstNode->pstStages = std::move(pstStages);
    pstNode->u8Protocol = u8Protocol;
    return BP_OK;
}

// May be called again: a node past LOCAL, or one with a LOCAL id, returns BP_OK untouched.
// Otherwise the three events are fed in a row, without waiting for messages. A failure ends the
// sequence, and nothing is rolled back here.
uint32_t MD_SI_StartLocalLive(MD_SI_CCB_S *pstNode)
{
    if (pstNode->u8Stage != MD_SI_STAGE_LOCAL || pstNode->au32NodeId[MD_SI_STAGE_LOCAL] != 0)
        return BP_OK;
    const uint8_t u8Chl = pstNode->stEncPoint.stResCode.u8ChlID;
    const uint8_t u8Stream = pstNode->stEncPoint.u8StreamIndex;
    MD_LOG(BP_LOG_DETAIL, 0, "Start local live %u.%u.", u8Chl, u8Stream);
    uint32_t u32Ret = MD_SI_StateProc(pstNode, MD_SI_EVENT_SETUP, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failt to setup live %d.%d,Err no:%d.", u8Chl, u8Stream, static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = MD_SI_StateProc(pstNode, MD_SI_EVENT_SETUP_OK, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failt to start live %d.%d,Err no:%d.", u8Chl, u8Stream, static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = MD_SI_StateProc(pstNode, MD_SI_EVENT_START_OK, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to finish live %d.%d,Err no:%d.", u8Chl, u8Stream, static_cast<int>(u32Ret));
        return u32Ret;
    }
    return BP_OK;
}

// Sets the stage back to LOCAL and the state to READY, so STOP is handled as for a running local
// live wherever the node stood. Without a LOCAL id there is nothing to stop. The stage blocks go
// even if STOP fails.
uint32_t MD_SI_StopLocalLive(MD_SI_CCB_S *pstNode)
{
    pstNode->u8Stage = MD_SI_STAGE_LOCAL;
    if (pstNode->au32NodeId[MD_SI_STAGE_LOCAL] == 0)
        return BP_OK;
    pstNode->u8State = MD_SI_STATE_READY;
    uint32_t u32Ret = MD_SI_StateProc(pstNode, MD_SI_EVENT_STOP, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failt to release SI live %d.", static_cast<int>(pstNode->u32Index));
    pstNode->pstStages.reset();
    return u32Ret;
}

// The first call on a node with a LOCAL id moves it to IN and INITIAL; later calls, such as one
// with an answer, keep stage and state and go straight to MD_SI_StateProc. A failed event does not
// move the node back to LOCAL.
uint32_t MD_SI_DriveNetLive(MD_SI_CCB_S *pstNode, uint32_t u32Event, const MD_MEDIA_INFO_S *pstParam)
{
    if (pstNode->u8Stage == MD_SI_STAGE_LOCAL) {
        if (pstNode->au32NodeId[MD_SI_STAGE_LOCAL] == 0) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Local node %d is not ready.", static_cast<int>(pstNode->u32Index));
            return BP_E_NOTFOUND;
        }
        pstNode->u8Stage = MD_SI_STAGE_IN;
        pstNode->u8State = MD_SI_STATE_INITIAL;
    }
    uint32_t u32Ret = MD_SI_StateProc(pstNode, u32Event, pstParam);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failt to setup live %d.%d, Err is%d.", pstNode->stEncPoint.stResCode.u8ChlID,
               pstNode->stEncPoint.u8StreamIndex, static_cast<int>(u32Ret));
    return u32Ret;
}

// Streams 1 to MD_STREAM_MAX go to the module's own strategy, the replenishment stream to its
// hook. Without a hook that is no error, but an index such as 0 gives BP_E_PARAM.
uint32_t MD_SI_CallStgyFunc(MD_SI_CCB_S *pstNode, uint32_t u32Event, uint32_t u32Seq, const MD_MEDIA_INFO_S *pstInfo)
{
    const uint8_t u8Stream = pstNode->stEncPoint.u8StreamIndex;
    if (u8Stream >= 1 && u8Stream <= MD_STREAM_MAX)
        return MD_SI_Strategy_Process(pstNode->stEncPoint.stResCode, u8Stream, u32Event, u32Seq, pstInfo);
    if (u8Stream == MD_ANR_STREAM)
        return gstMdAnrHook.pfnSIStrategy != nullptr
                   ? gstMdAnrHook.pfnSIStrategy(pstNode->stEncPoint.stResCode, u8Stream, u32Event, u32Seq, pstInfo)
                   : BP_OK;
    MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid templateno %u", u8Stream);
    return BP_E_PARAM;
}

// Applies to type 17 only and returns BP_OK even if the agent type cannot be read; u8Agent starts
// at 0, which takes the else branch.
uint32_t MD_SI_Update_MediaInfo(const MD_SI_STRATEGY_S &stStgy, uint8_t u8Protocol, MD_MEDIA_INFO_S *pstInfo)
{
    if (pstInfo == nullptr || stStgy.stResCode.u8DevType != 17)
        return BP_OK;
    uint8_t u8Agent = 0;
    uint32_t u32Ret = RM_GetIPCAgentType(&stStgy.stResCode, &u8Agent);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc agent type");
    // Agent 3 with protocol 0 gives prefix 1 and link mode 1, with another protocol prefix 3 and
    // link mode 0. u8NatFlag keeps the caller's value here.
    if (u8Agent == 3) {
        pstInfo->u8EncType = 2;
        pstInfo->u8StreamPrefix = u8Protocol != 0 ? 3 : 1;
        pstInfo->u8LinkMode = u8Protocol != 0 ? 0 : 1;
    } else {
        pstInfo->u8EncType = 3;
        pstInfo->u8StreamPrefix = u8Protocol != 0 ? 2 : 1;
        pstInfo->u8NatFlag = 0;
        pstInfo->u8LinkMode = 1;
    }
    return BP_OK;
}

namespace {

/* IE 8 of a setup: the first word of the stream's audio record (0 when it
 * cannot be read). */
uint32_t StreamAudioWord(const MD_ENC_POINT_S &stPoint)
{
    CFG_STREAM_AUDIO_S stAudio = {};
    // Nodes count streams and channels from 1, the configuration from 0: channel 5, stream 1 is
    // looked up as 4 and 0.
    stAudio.u8StreamIndex = static_cast<uint8_t>(stPoint.u8StreamIndex - 1);
    stAudio.u8ChlIndex = static_cast<uint8_t>(stPoint.stResCode.u8ChlID - 1);
    uint32_t u32Ret = Cfg_Get(CFG_STREAM_AUDIO_CMD, &stAudio);
    if (u32Ret != BP_OK) {
        /* no record: a camera without audio */
        MD_LOG(u32Ret == CFG_E_NOREC ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Failed to get stream audio info.[err:%u]",
               u32Ret);
        return 0;
    }
    return stAudio.u32Audio;
}

// Writes the server id only if SendOne marked it present before encoding, which it does for a
// non-zero tag.
template <class T>
void FillTag(T *pstMsg, const MD_SI_CCB_S *pstNode)
{
    if (pstMsg->stServId.u32Present != 0)
        *pstMsg->stServId.Body() = VMP_HA_SERV_ID_S{pstNode->u32Tag, {}};
}

// Needs pstStages, which MD_SI_SendAsynMsgForIPC checks before a setup. The 64-bit mixer id
// travels as low word, then high word: 0x100000002 becomes 2 and 1.
uint32_t FillSetup(VMP_MEDIA_SETUP_FOR_IPC_MSG_S *pstMsg, MD_SI_CCB_S *pstNode)
{
    const MD_MEDIA_INFO_S &stIn = pstNode->pstStages[MD_SI_STAGE_IN].stInfo;
    *pstMsg->stResCode.Body() = pstNode->stEncPoint.stResCode;
    pstMsg->stStreamIndex.Body()->u32Value = pstNode->stEncPoint.u8StreamIndex;
    *pstMsg->stStreamNode.Body() = VMP_STREAM_NODE_S{0, static_cast<uint32_t>(pstNode->u64MixerId),
                                                     static_cast<uint32_t>(pstNode->u64MixerId >> 32)};
    pstMsg->stTransProtocol.Body()->u32Value = pstNode->u8Protocol;
    pstMsg->stHandle.Body()->u32Value = pstNode->au32NodeId[MD_SI_STAGE_IN];
    // Entry 0 exists because SendOne set the count to 1. It carries our local address and port,
    // not the remote ones stored by MD_SI_UpdateBlock.
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stMediaAddr.At(0);
    pstAddr->u8Kind = 1;
    pstAddr->u16Port = stIn.u16LocalPort;
    pstAddr->stAddr = stIn.stLocalAddr;
    pstMsg->stEnabled.Body()->u32Value = StreamAudioWord(pstNode->stEncPoint);
    FillTag(pstMsg, pstNode);
    return BP_OK;
}

// Common path of the three requests: find the receiver, create the object, mark the optional
// parts, encode, fill and send. The request type decides which optional parts are touched.
template <class T>
uint32_t SendOne(MD_SI_CCB_S *pstNode, uint16_t u16Command, T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF),
                 uint32_t (*pfnFill)(T *, MD_SI_CCB_S *), const char *pszEncodeFail)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(gstMd.hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get oag module id.");
        return u32Ret;
    }
    VMP_OBJ_PTR<T> pstObj(pfnCreate(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fail to malloc memory.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Seq = MD_NextReqSeq();
    VMP_SetReqMsgHead(u16Command, u32Seq, gstMd.u32ModId, u32DstId, gstMd.hMod, pstObj.get());
    // Counts and present flags are set before VMP_Encode_Req, while the bodies are written by
    // pfnFill after it.
    if constexpr (std::is_same_v<T, VMP_MEDIA_SETUP_FOR_IPC_MSG_S>)
        pstObj->stMediaAddr.SetCount(1);
    if constexpr (std::is_same_v<T, VMP_MEDIA_START_FOR_IPC_MSG_S>)
        pstObj->stTimeRange.u32Present = pstNode->stEncPoint.u8StreamIndex == MD_ANR_STREAM ? 1 : 0;
    /* a replenishment stream's server sequence number goes with each request */
    pstObj->stServId.u32Present = pstNode->u32Tag != 0 ? 1 : 0;
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == BP_OK)
        u32Ret = pfnFill(pstObj.get(), pstNode);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszEncodeFail);
    } else {
        // Stored before the send, so even a quick answer finds the node through
        // MD_SI_ArrayGetNodeBySeq.
        pstNode->u32Seq = pstObj->pstReqMsg->u32SeqNum;
        u32Ret = BP_SendAsyncMsg(gstMd.hMod, u32DstId, pstObj->pstReqMsg);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to send msg.");
    }
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

} // namespace

uint32_t MD_SI_SendAsynMsgForIPC(MD_SI_CCB_S *pstNode, uint16_t u16Command)
{
    switch (u16Command) {
    case VMP_MSG_MEDIA_SETUP_FOR_IPC:
        if (pstNode->pstStages == nullptr)
            return BP_E_NULL;
        // Start of the time shown by MD_SI_MtShow, taken before the request is built so that
        // sending counts too.
        pstNode->u64StartMs = BP_GetMilliSecTime();
        return SendOne<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstNode, u16Command, VMP_CreateMediaSetupForIpcMsg, FillSetup,
                                                      "Fail to alloc setup for ipc msg.");
    case VMP_MSG_MEDIA_START_FOR_IPC:
        return SendOne<VMP_MEDIA_START_FOR_IPC_MSG_S>(
            pstNode, u16Command, VMP_CreateMediaStartForIpcMsg,
            [](VMP_MEDIA_START_FOR_IPC_MSG_S *pstMsg, MD_SI_CCB_S *pst) -> uint32_t {
                *pstMsg->stResCode.Body() = pst->stEncPoint.stResCode;
                pstMsg->stHandle.Body()->u32Value = pst->au32NodeId[MD_SI_STAGE_IN];
                // SendOne marks the time range present for the replenishment stream alone; a live
                // stream's start goes out without one.
                if (pstMsg->stTimeRange.u32Present != 0)
                    *pstMsg->stTimeRange.Body() = VMP_TIME_RANGE_S{pst->au32Range[0], pst->au32Range[1]};
                FillTag(pstMsg, pst);
                return BP_OK;
            },
            "Fail to alloc start for ipc msg.");
    case VMP_MSG_MEDIA_RELEASE_FOR_IPC:
        return SendOne<VMP_MEDIA_RELEASE_FOR_IPC_MSG_S>(
            pstNode, u16Command, VMP_CreateMediaReleaseForIpcMsg,
            [](VMP_MEDIA_RELEASE_FOR_IPC_MSG_S *pstMsg, MD_SI_CCB_S *pst) -> uint32_t {
                *pstMsg->stResCode.Body() = pst->stEncPoint.stResCode;
                pstMsg->stHandle.Body()->u32Value = pst->au32NodeId[MD_SI_STAGE_IN];
                FillTag(pstMsg, pst);
                return BP_OK;
            },
            "Fail to alloc release for ipc msg.");
    default:
        return BP_E_PARAM;
    }
}

namespace {
// Indexed by the numeric state and stage, so the order must follow those values. The limits 5 and
// 4 in MD_SI_MtShow have to change along with these tables.
const char *const s_apszState[] = {"INITIAL", "SETUP", "START", "READY", "RELEASE"};
const char *const s_apszStage[] = {"LOCAL", "IN", "OUT", "INOUT"};
} // namespace

// Prints unused nodes as well, so the list shows the size of the whole array.
void MD_SI_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s", "Index", "Used", "Protocal",
               "MixerID", "SeqNum", "DevType", "ChanelID", "TemplateNo", "State", "Stage", "Time(ms)");
    for (const MD_SI_CCB_S &st : gstMd.vecSi) {
        char acState[24], acStage[24];
        snprintf(acState, sizeof(acState), "(%u)%s", st.u8State,
                 st.u8State < 5 ? s_apszState[st.u8State] : "unknown");
        snprintf(acStage, sizeof(acStage), "(%u)%s", st.u8Stage,
                 st.u8Stage < 4 ? s_apszStage[st.u8Stage] : "unknown");
        // Setup time in milliseconds: started at 1000 and ready at 1350 prints 350. A node that is
        // not ready yet shows 0, which also avoids an unsigned wrap.
        uint64_t u64Time = st.u64ReadyMs != 0 ? st.u64ReadyMs - st.u64StartMs : 0;
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12llu%-12u%-12u%-12u%-12u%-12s%-12s%-12llu", st.u32Index, st.u8Used,
                   st.u8Protocol, static_cast<unsigned long long>(st.u64MixerId), st.u32Seq,
                   st.stEncPoint.stResCode.u8DevType, st.stEncPoint.stResCode.u8MappingChlIndex,
                   st.stEncPoint.u8StreamIndex, acState, acStage, static_cast<unsigned long long>(u64Time));
    }
    BP_MtPrint(hMod, "\r\n");
}
