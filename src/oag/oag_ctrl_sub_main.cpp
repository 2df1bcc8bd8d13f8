/*
 * Stream operations of the workers: setup (10001), start (10002) and
 * release (10003) of a camera's live stream, with the process-wide live
 * context list. Handlers copy a context out and never call the device layer
 * while holding the list's mutex.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

/* One stream a worker has set up (the key is the task number). */
struct OAG_CTRL_LIVE_CB_S {
    // Text name used in logs and as the device name handed to the stream layer for HA streams. It
    // is "IPC" plus the mapping index, such as IPC7, until an HA setup replaces it with "Host"
    // plus the server's host id.
    char DevCode[32];
    VMP_RES_CODE_S ResourceCode;
    // 64-bit id joined from two 32-bit halves of the stream node, the high half in the upper 32
    // bits.
    uint64_t dulMixerID;
    uint64_t dulSendMixerID;
    uint32_t TaskId;
    uint32_t RecvIP; /* network order */
    // Filled only in the back channel setup's working copy, so a context stored in the list keeps
    // 0 here and in SendPort.
    uint32_t SendIP;
    uint16_t RecvPort;
    uint16_t SendPort;
    // Also the index into the device record's astStream array. Live setups store 0, 1, 2 or 6 (see
    // StreamTypeOfIndex) and the talk setups store 5.
    uint32_t StreamType;
    uint32_t FailNum;
    uint32_t TransProtocol;
    uint32_t u32Audio;
    // The start handler copies the message's time range into its own copy only; the stored context
    // is not updated.
    uint32_t au32PlayRange[2];
    // 1 when the setup message carried a server id. It selects the HA or the camera path in the
    // setup handler, while start and release decide by the server id element of their own message.
    uint32_t u32HaFlag;
    // Stays 0 for a context set up without a server id. The start handler compares it with the id
    // in the start message.
    uint32_t u32HaServId;
    // One of kTalkAudio, kTalkBackChl or kTalkBoth for talk contexts, 0 for live ones.
    uint32_t u32TalkChlType;
};

// The type that stream index 4 maps to. Setup and start test for it to use the replay channel and
// its parameter block instead of the live ones.
constexpr uint32_t kReplayStream = 6;

// A std::mutex is not recursive, so code that holds it must use FindLocked; calling GetLiveNode,
// FreeLiveListNode or SetLiveNodeCode there would deadlock.
std::mutex g_mtxLive; /* whole walk of the list */
// Holds heap-allocated contexts. Once a node is added the list owns it, and FreeLiveListNode is
// the place that unlinks and frees it.
BP_SLIST_S *g_pstLiveList = nullptr;
uint32_t g_hLiveOwner = 0;

// Translates the stream index of a setup message into the type used as slot index: 2 gives 1, 3
// gives 2, 4 gives 6. Every other value, 1 and unknown ones included, falls to type 0, so the
// result stays within those four values.
uint32_t StreamTypeOfIndex(uint32_t u32Index)
{
    switch (u32Index) {
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 6;
    default:
        return 0;
    }
}

// A match needs both the task number and the stream type. Task 9 stored with type 0 is therefore
// not reported when asked for task 9 with type 1.
bool IsLiveNodeExist(uint32_t u32Task, uint32_t u32Type)
{
    struct Ctx {
        uint32_t u32Task, u32Type;
        bool bFound;
    } stCtx{u32Task, u32Type, false};
    std::lock_guard<std::mutex> lk(g_mtxLive);
    BP_SListForEach(
        g_pstLiveList,
        [](void *pv, void *pvArg) {
            auto *p = static_cast<Ctx *>(pvArg);
            auto *pstCb = static_cast<OAG_CTRL_LIVE_CB_S *>(pv);
            // The |= keeps an earlier hit, so the result does not depend on the walk ending at the
            // first match.
            p->bFound |= pstCb->TaskId == p->u32Task && pstCb->StreamType == p->u32Type;
            return !p->bFound;
        },
        &stCtx);
    return stCtx.bFound;
}

// The caller must hold g_mtxLive and may use the returned pointer only while it still does, since
// FreeLiveListNode on another thread can free the node as soon as the lock is dropped. The search
// goes by task number alone, without the stream type.
OAG_CTRL_LIVE_CB_S *FindLocked(uint32_t u32Task)
{
    struct Ctx {
        uint32_t u32Task;
        OAG_CTRL_LIVE_CB_S *pstFound;
    } stCtx{u32Task, nullptr};
    BP_SListForEach(
        g_pstLiveList,
        [](void *pv, void *pvArg) {
            auto *p = static_cast<Ctx *>(pvArg);
            if (static_cast<OAG_CTRL_LIVE_CB_S *>(pv)->TaskId == p->u32Task)
                p->pstFound = static_cast<OAG_CTRL_LIVE_CB_S *>(pv);
            // Returning false after the first hit asks the walk to end, so the first context with
            // this task number is the one returned.
            return p->pstFound == nullptr;
        },
        &stCtx);
    return stCtx.pstFound;
}

// Copies the whole context while the lock is held, so the caller can work on it during slow device
// calls without the list being blocked. On false, pstCopy is left as it was and must not be read.
bool GetLiveNode(uint32_t u32Task, OAG_CTRL_LIVE_CB_S *pstCopy)
{
    std::lock_guard<std::mutex> lk(g_mtxLive);
    OAG_CTRL_LIVE_CB_S *pstCb = FindLocked(u32Task);
    // The struct holds only plain values and arrays, so this assignment leaves nothing shared
    // between the copy and the list node.
    if (pstCb != nullptr)
        *pstCopy = *pstCb;
    return pstCb != nullptr;
}

// Lookup, unlinking and freeing happen under one lock, so two threads releasing the same task
// cannot both free the node. A task that is not in the list is silently ignored.
void FreeLiveListNode(uint32_t u32Task)
{
    std::lock_guard<std::mutex> lk(g_mtxLive);
    OAG_CTRL_LIVE_CB_S *pstCb = FindLocked(u32Task);
    if (pstCb != nullptr) {
        (void)BP_SListNodeDelete(g_pstLiveList, pstCb);
        // The node is freed only after it has left the list, otherwise a later walk would follow a
        // dangling entry.
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
    }
}

/* Answers a request whose response is not made yet. */
uint32_t __Ctrl_SendReponseMsg(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    // Creates the response itself, so it must not be called by handlers that already made one with
    // BeginOwnRsp; those answer with SendOwnRsp.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg, err is %u. ", u32Ret);
        return u32Ret;
    }
    // Any nonzero status makes this a failure response; the status itself travels in u16Status.
    pstObj->pstRspMsg->u8Type = u32Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    // The field has 16 bits, so a status above 65535 would lose its upper part. The 51000 sent for
    // an unknown task fits.
    pstObj->pstRspMsg->u16Status = static_cast<uint16_t>(u32Status);
    u32Ret = BP_SendRespMsg(hMod, pstObj->pstRspMsg);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err is: %u.", u32Ret);
    // The response is freed whether or not it was sent, and the pointer is cleared so that the
    // message object does not keep a reference to freed memory.
    BP_FreeMsgData(pstObj->pstRspMsg);
    pstObj->pstRspMsg = nullptr;
    // A failed send is only logged. The one error a caller can see from here is that the response
    // could not be created.
    return BP_OK;
}

// Closes the stream in the device record's slot for this context's channel and type. It changes
// the record only; the caller removes the context from the list afterwards with FreeLiveListNode.
uint32_t __Ctrl_Sub_StopChlStream(const OAG_CTRL_LIVE_CB_S &stCb)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    // The lookup reports success with 1, not with BP_OK. From here on the record is held and has
    // to be given back with OAG_Dev_ReleaseDev on each path.
    if (OAG_Dev_GetDev(stCb.ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s, bIsFindNode is:%u.", stCb.DevCode, 0u);
        return BP_E_NOTFOUND;
    }
    // A reference into the device record, so it may be used only until the record is released
    // below.
    OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[stCb.StreamType];
    // A missing handle is only a warning: the close is still attempted with -1, and its result
    // becomes the return value.
    if (stSlot.lHandle == -1)
        OAG_LOG(BP_LOG_WARN, 0, "pstDev->lHandle is null, dev is %s, stream type is %u.", stCb.DevCode,
                stCb.StreamType);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    uint32_t u32Ret = OAG_SM_CloseChl(pstDev->szDevCode, au8Close, stSlot.lHandle);
    // The handle is forgotten only after a successful close; after a failure the slot still shows
    // which handle was meant.
    if (u32Ret == BP_OK)
        stSlot.lHandle = -1;
    // Reset even when the close failed, because SetupChl refuses a slot whose count is not 0 and
    // the channel could otherwise not be set up again.
    stSlot.u32StreamCount = 0;
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* The HA server's stream handle slot of a context's channel, or nullptr. */
int32_t *HAHandleOf(OAG_HA_SERVER_S *pstHA, const OAG_CTRL_LIVE_CB_S &stCb)
{
    // Mapping indexes start at 1 while the handle array starts at 0. Index 0 and indexes above the
    // device maximum have no slot and give nullptr.
    uint8_t u8Chl = stCb.ResourceCode.u8MappingChlIndex;
    if (pstHA->plChlHandle == nullptr || u8Chl == 0 || u8Chl > OAG_Dev_GetMaxDevNum())
        return nullptr;
    // Channel 1 uses element 0, channel 16 element 15. The pointer leads into the server's own
    // array, so it is tied to the hold on that server.
    return &pstHA->plChlHandle[u8Chl - 1];
}

// HA counterpart of __Ctrl_Sub_StopChlStream. The server keeps one handle per channel and no
// stream count, so clearing the handle to -1 is what makes the channel free for the next
// __Ctrl_Sub_SetupHA.
uint32_t __Ctrl_Sub_StopHAStream(const OAG_CTRL_LIVE_CB_S &stCb)
{
    OAG_HA_SERVER_S *pstHA = OAG_Dev_GetHAServer(stCb.u32HaServId);
    if (pstHA == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s", stCb.DevCode);
        return BP_E_NOTFOUND;
    }
    int32_t *plHandle = HAHandleOf(pstHA, stCb);
    // A channel without a slot is treated like one without a stream: both continue with handle -1
    // and log it, and the close result decides the outcome.
    int32_t lHandle = plHandle != nullptr ? *plHandle : -1;
    if (lHandle == -1)
        OAG_LOG(BP_LOG_ERROR, 0, "Devcode:%s stream:%u lStreamHandle is not exist.", stCb.DevCode, stCb.StreamType);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    uint32_t u32Ret = OAG_SM_CloseChl(stCb.DevCode, au8Close, lHandle);
    // This writes into the server's array, so it has to come before the server is released.
    if (u32Ret == BP_OK && plHandle != nullptr)
        *plHandle = -1;
    else if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close chl, Devcode:%s stream:%u", stCb.DevCode, stCb.StreamType);
    OAG_Dev_ReleaseHAServer(pstHA);
    return u32Ret;
}

/* Sets the stored context's device code (only its own setup writes it). */
void SetLiveNodeCode(uint32_t u32Task, const char *pszCode)
{
    // The setup works on a copy, so a new name has to be written to the stored node separately for
    // later start, release and display calls to see it. If the task has gone in the meantime
    // nothing is written.
    std::lock_guard<std::mutex> lk(g_mtxLive);
    OAG_CTRL_LIVE_CB_S *pstCb = FindLocked(u32Task);
    if (pstCb != nullptr)
        snprintf(pstCb->DevCode, sizeof(pstCb->DevCode), "%s", pszCode);
}

// Renames the context after the server's host, checks that the channel's handle slot is free and
// asks the stream layer for a replay-type stream. On success the request is answered later through
// pstReq, so the caller must not answer it as well.
uint32_t __Ctrl_Sub_SetupHA(OAG_CTRL_LIVE_CB_S &stCb, BP_MSG_HEAD_S *pstReq)
{
    OAG_HA_SERVER_S *pstHA = OAG_Dev_GetHAServer(stCb.u32HaServId);
    if (pstHA == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s", stCb.DevCode);
        return BP_E_NOTFOUND;
    }
    // For host id 3 the name becomes Host3. This is also the device name that the later start and
    // close calls pass on, so it must be stored before they run.
    snprintf(stCb.DevCode, sizeof(stCb.DevCode), "Host%u", pstHA->u32HostId);
    SetLiveNodeCode(stCb.TaskId, stCb.DevCode);
    int32_t *plHandle = HAHandleOf(pstHA, stCb);
    // The slot must hold -1, which means no stream. Any other value is a stream already open for
    // this channel and the setup is refused.
    if (plHandle == nullptr || *plHandle != -1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Devcode:%s stream:%u lStreamHandle is exist.", stCb.DevCode,
                stCb.StreamType);
        OAG_Dev_ReleaseHAServer(pstHA);
        return BP_E_GENERAL;
    }
    OAG_REPLAY_STREAM_PARAM_S stParam = {};
    stParam.stResCode = stCb.ResourceCode;
    stParam.u32StreamType = stCb.StreamType;
    stParam.u32TransProtocol = stCb.TransProtocol;
    // The request travels with the parameters so that the data channel can build the answer once
    // the device has replied.
    stParam.pstReqMsg = pstReq;
    stParam.u64RecvMixerId = stCb.dulMixerID;
    stParam.u16RecvPort = stCb.RecvPort;
    stParam.u32HaFlag = 1;
    // The new handle is written straight into the server's slot for this channel, where start,
    // speed change and close look it up.
    uint32_t u32Ret = OAG_SM_StreamSetup(stCb.DevCode, stCb.ResourceCode.u8MappingChlIndex, OAG_CHL_TYPE_REPLAY,
                                         &stParam, 0, plHandle);
    OAG_Dev_ReleaseHAServer(pstHA);
    if (u32Ret == BP_OK)
        OAG_LOG(BP_LOG_DETAIL, 0, "Setup success, devcode:%s stream:%u  handle:%ld.", stCb.DevCode, stCb.StreamType,
                static_cast<long>(*plHandle));
    else
        OAG_LOG(BP_LOG_ERROR, u32Ret, "SetupStream failed, devcode:%s.", stCb.DevCode);
    return u32Ret;
}

// Builds the live parameter block for both steps. The block is cleared first, so whatever a start
// leaves out is zero rather than left over from the stack.
void FillLiveParam(const OAG_CTRL_LIVE_CB_S &stCb, BP_MSG_HEAD_S *pstReq, OAG_LIVE_STREAM_PARAM_S *pstParam,
                   bool bSetup)
{
    *pstParam = OAG_LIVE_STREAM_PARAM_S{};
    pstParam->u16RecvPort = stCb.RecvPort;
    in_addr stAddr;
    // RecvIP is already in network order, which is what inet_ntop expects, so no byte swap belongs
    // here.
    stAddr.s_addr = stCb.RecvIP;
    inet_ntop(AF_INET, &stAddr, pstParam->szRecvAddr, sizeof(pstParam->szRecvAddr));
    pstParam->u32Word1 = 1;
    pstParam->u32Word5 = 5;
    pstParam->u32StreamType = stCb.StreamType;
    // The transport is settled during setup; a start passes 0 instead of repeating it.
    pstParam->u32TransProtocol = bSetup ? stCb.TransProtocol : 0;
    pstParam->pstReqMsg = pstReq;
    pstParam->u64RecvMixerId = stCb.dulMixerID;
    // The resource code and the audio flag are given only at setup and stay zero for a start.
    if (bSetup) {
        pstParam->stResCode = stCb.ResourceCode;
        pstParam->u32AudioFlag = stCb.u32Audio;
    }
}

// Opens a camera stream under three conditions: the record exists, the device is online and the
// slot's count is 0. On success the slot holds count 1 and the handle, which is the state the
// start handler requires.
uint32_t SetupChl(OAG_CTRL_LIVE_CB_S &stCb, BP_MSG_HEAD_S *pstReq)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stCb.ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can not find devcode:%s.", stCb.DevCode);
        return BP_E_GENERAL;
    }
    // Preset to the general error so that the two refusals below need only log and then reach the
    // common release of the record.
    uint32_t u32Ret = BP_E_GENERAL;
    OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[stCb.StreamType];
    if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Devcode:%s is not online.", stCb.DevCode);
    } else if (stSlot.u32StreamCount != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Devcode:%s stream:%u streamCount err, value is %u", stCb.DevCode,
                stCb.StreamType, stSlot.u32StreamCount);
    } else {
        OAG_LIVE_STREAM_PARAM_S stParam;
        OAG_REPLAY_STREAM_PARAM_S stReplay = {};
        // Filled for replay streams too, although only the block matching the channel type is
        // passed on.
        FillLiveParam(stCb, pstReq, &stParam, true);
        bool bReplay = stCb.StreamType == kReplayStream;
        if (bReplay) {
            /* the camera's own recording: the replay data channel */
            stReplay.stResCode = stCb.ResourceCode;
            stReplay.u32StreamType = stCb.StreamType;
            stReplay.u32TransProtocol = stCb.TransProtocol;
            stReplay.pstReqMsg = pstReq;
            stReplay.u64RecvMixerId = stCb.dulMixerID;
            stReplay.u16RecvPort = stCb.RecvPort;
        }
        // The handle arrives in a local first, so a failed setup leaves the slot as it was.
        int32_t lHandle = -1;
        // The channel type tells the stream layer which parameter struct the untyped pointer
        // refers to, so both conditions must test the same flag. Casting one branch to void
        // pointer is enough to give the conditional expression a common type.
        u32Ret = OAG_SM_StreamSetup(pstDev->szDevCode, pstDev->stParam.ulChannelId,
                                    bReplay ? OAG_CHL_TYPE_REPLAY : OAG_CHL_TYPE_LIVE,
                                    bReplay ? static_cast<void *>(&stReplay) : &stParam, 0, &lHandle);
        if (u32Ret == BP_OK) {
            // Goes from 0 to 1, since a nonzero count was refused above. Start and release depend
            // on this value.
            stSlot.u32StreamCount++;
            stSlot.lHandle = lHandle;
            OAG_LOG(BP_LOG_DETAIL, 0, "Setup success, devcode:%s stream:%u  handle:%ld.", stCb.DevCode,
                    stCb.StreamType, static_cast<long>(lHandle));
        } else {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "SetupStream failed, devcode:%s.", stCb.DevCode);
        }
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* Decodes a start or release (message type M) and copies its task's
 * context: the message, or nullptr when there is nothing to answer (no
 * codec object or module) or it was answered already (decode failure or
 * unknown task, 51000). */
template <class M>
M *DecodeTask(VMP_MSG_OBJ_S *pstObj, void *pvModule, uint32_t *phMod, OAG_CTRL_LIVE_CB_S *pstCopy,
              uint32_t *pu32Task)
{
    // On a null result the caller simply returns BP_OK and must not answer again. The output
    // arguments may be used only when a message is returned.
    auto *pstMsg = VMP_As<M>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return nullptr;
    const uint32_t hMod = pstMod->hModHandle;
    *phMod = hMod;
    // The message bodies are read only after decoding has succeeded, hence the handle is taken
    // below this check.
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        (void)__Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
        return nullptr;
    }
    *pu32Task = pstMsg->stHandle.Body()->u32Value;
    // From here the handler works on pstCopy. Changes to it do not reach the list.
    if (!GetLiveNode(*pu32Task, pstCopy)) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_LIVE_TASK, "live info do not exist, task id is %u.", *pu32Task);
        (void)__Ctrl_SendReponseMsg(hMod, pstObj, OAG_E_NO_LIVE_TASK);
        return nullptr;
    }
    return pstMsg;
}

} // namespace

// Creates the list on the first call; further calls keep the existing list and its owner and
// report BP_OK. A failed creation leaves the pointer null, so a later call tries again.
uint32_t OAG_Ctrl_Sub_LiveListInit(uint32_t hMod)
{
    std::lock_guard<std::mutex> lk(g_mtxLive);
    if (g_pstLiveList == nullptr) {
        g_pstLiveList = BP_SListNew(hMod);
        g_hLiveOwner = hMod;
    }
    return g_pstLiveList != nullptr ? BP_OK : BP_E_FAILED;
}

// The context is put into the list before the device is contacted and taken out again if the setup
// fails. A successful setup returns without answering, while every failure after the null check is
// answered here with its status.
uint32_t OAG_Ctrl_Sub_ProcSetupMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t hMod = pstMod->hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK)
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    // Checked before the first address is read further down, where an empty element would have no
    // entry 0.
    if (pstMsg->stMediaAddr.Count() == 0) {
        /* no receive address: refused as missing input */
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Setup without IE 501, task %u", pstMsg->stHandle.Body()->u32Value);
        return __Ctrl_SendReponseMsg(hMod, pstObj, BP_E_NULL);
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    // The index is translated first because the stored contexts carry the type. Indexes 0 and 1
    // both become type 0 and thus count as the same stream of a task.
    uint32_t u32Type = StreamTypeOfIndex(pstMsg->stStreamIndex.Body()->u32Value);
    // A duplicate is refused before anything is allocated or opened, so the running stream is left
    // alone.
    if (IsLiveNodeExist(u32Task, u32Type)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The stream is already exist, chl=%u,streamIdx=%u,taskNo=%u",
                stRes.u8MappingChlIndex, pstMsg->stStreamIndex.Body()->u32Value, u32Task);
        return __Ctrl_SendReponseMsg(hMod, pstObj, BP_E_GENERAL);
    }
    // The memory comes zeroed, so fields not set below, such as the send side and the play range,
    // are 0.
    auto *pstCb = static_cast<OAG_CTRL_LIVE_CB_S *>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(hMod), 1, sizeof(OAG_CTRL_LIVE_CB_S), __FILE__, __LINE__));
    if (pstCb == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "malloc failed.");
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add live list node.");
        return __Ctrl_SendReponseMsg(hMod, pstObj, BP_E_GENERAL);
    }
    // An element's body is read only if it is present. Without a server id both HA fields stay 0
    // and the camera path is taken.
    if (pstMsg->stServId.u32Present == 1) {
        pstCb->u32HaFlag = 1;
        memcpy(&pstCb->u32HaServId, pstMsg->stServId.Body(), sizeof(uint32_t));
    }
    snprintf(pstCb->DevCode, sizeof(pstCb->DevCode), "IPC%u", stRes.u8MappingChlIndex);
    pstCb->ResourceCode = stRes;
    const VMP_STREAM_NODE_S *pstNode = pstMsg->stStreamNode.Body();
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1
    // and low 2 give 4294967298.
    pstCb->dulMixerID = static_cast<uint64_t>(pstNode->u32NodeHigh) << 32 | pstNode->u32NodeLow;
    pstCb->TaskId = u32Task;
    pstCb->StreamType = u32Type;
    pstCb->TransProtocol = pstMsg->stTransProtocol.Body()->u32Value;
    const VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stMediaAddr.At(0);
    // Copying the first four bytes keeps the address in network order, independent of the host's
    // byte order.
    memcpy(&pstCb->RecvIP, pstAddr->stAddr.au8Addr, sizeof(pstCb->RecvIP));
    pstCb->RecvPort = pstAddr->u16Port;
    // The audio switch is optional; without it audio counts as off.
    pstCb->u32Audio = pstMsg->stEnabled.Body() != nullptr ? pstMsg->stEnabled.Body()->u32Value : 0;
    {
        // The lock covers only the insertion. It ends with this block, before the device layer is
        // called.
        std::lock_guard<std::mutex> lk(g_mtxLive);
        if (BP_SListNodeAdd(g_pstLiveList, pstCb) != BP_OK) {
            // The list did not take the node, so it still belongs to this function and has to be
            // freed here.
            BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add liveCB to list.");
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add live list node.");
            return __Ctrl_SendReponseMsg(hMod, pstObj, BP_E_GENERAL);
        }
    }
    OAG_CTRL_LIVE_CB_S stCopy = *pstCb;
    // Both branches work on the copy and give the stream layer the original request, which it
    // needs to answer after this handler has returned.
    if (stCopy.u32HaFlag == 1) {
        u32Ret = __Ctrl_Sub_SetupHA(stCopy, pstObj->pstReqMsg);
        // The stop runs only if the setup failed, thanks to the short-circuit, and its own failure
        // is merely logged: the requester receives the setup's error.
        if (u32Ret != BP_OK && __Ctrl_Sub_StopHAStream(stCopy) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, 0, "Failed to stop stream.");
    } else {
        u32Ret = SetupChl(stCopy, pstObj->pstReqMsg);
        if (u32Ret != BP_OK && __Ctrl_Sub_StopChlStream(stCopy) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, 0, "Failed to stop stream, devcode:%s, stream type:%u.", stCopy.DevCode,
                    stCopy.StreamType);
    }
    if (u32Ret == BP_OK)
        return BP_OK; /* the data channel answers when the camera has */
    // Removed before the answer goes out. If the context stayed, IsLiveNodeExist would refuse a
    // new setup with the same task and type.
    FreeLiveListNode(u32Task);
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// Starts a stream that an earlier setup opened. Success returns without an answer because the
// request went along to the stream layer. Failures stop the stream, drop the context and answer,
// so the requester has to begin again with a setup; a wrong server id is the exception.
uint32_t OAG_Ctrl_Sub_ProcStartMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    uint32_t hMod = 0;
    uint32_t u32Task = 0;
    OAG_CTRL_LIVE_CB_S stCopy;
    auto *pstMsg = DecodeTask<VMP_MEDIA_START_FOR_IPC_MSG_S>(pstObj, pvModule, &hMod, &stCopy, &u32Task);
    if (pstMsg == nullptr)
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    // Without a time range the copy keeps the stored values, which are 0 for a context made by the
    // setup handler.
    if (pstMsg->stTimeRange.u32Present == 1)
        memcpy(stCopy.au32PlayRange, pstMsg->stTimeRange.Body(), sizeof(stCopy.au32PlayRange));
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (pstMsg->stServId.u32Present == 1) {
        // A context set up without a server holds 0, so a start that names server 5 is refused
        // here.
        if (stCopy.u32HaServId != pstMsg->stServId.Body()->u32ServId) {
            /* the context stays */
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "HA ID:%u in stream CB is not equal to HA ID:%u in start msg.",
                    stCopy.u32HaServId, pstMsg->stServId.Body()->u32ServId);
            // Returns before the teardown below: a message with the wrong id must not end the
            // stream that is running for this task.
            return __Ctrl_SendReponseMsg(hMod, pstObj, BP_E_GENERAL);
        }
        OAG_HA_SERVER_S *pstHA = OAG_Dev_GetHAServer(stCopy.u32HaServId);
        if (pstHA == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s", stCopy.DevCode);
            u32Ret = BP_E_NOTFOUND;
        } else {
            // A start needs only the request and the play range; resource code, transport and
            // receive port were given at setup.
            OAG_REPLAY_STREAM_PARAM_S stParam = {};
            stParam.pstReqMsg = pstObj->pstReqMsg;
            memcpy(stParam.au32PlayRange, stCopy.au32PlayRange, sizeof(stParam.au32PlayRange));
            int32_t *plHandle = HAHandleOf(pstHA, stCopy);
            // The handle is read while the server is still held. A channel without a slot passes
            // -1.
            u32Ret = OAG_SM_StreamStart(stCopy.DevCode, stCopy.ResourceCode.u8MappingChlIndex, OAG_CHL_TYPE_REPLAY,
                                        &stParam, 0, plHandle != nullptr ? *plHandle : -1);
            OAG_Dev_ReleaseHAServer(pstHA);
        }
        if (u32Ret == BP_OK)
            return BP_OK;
        // The context is still needed for the stop, which works on the copy, and leaves the list
        // afterwards.
        if (__Ctrl_Sub_StopHAStream(stCopy) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, 0, "Failed to stop stream.");
        FreeLiveListNode(u32Task);
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    } else if (OAG_Dev_GetDev(stCopy.ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s", stCopy.DevCode);
        u32Ret = BP_E_NOTFOUND;
    } else {
        OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[stCopy.StreamType];
        // Exactly 1 means that SetupChl succeeded and no release has followed. Count 0 is a start
        // without an open stream.
        if (stSlot.u32StreamCount != 1) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "devcode:%s  stream type:%u streamCount:%u err.", stCopy.DevCode,
                    stCopy.StreamType, stSlot.u32StreamCount);
            u32Ret = BP_E_GENERAL;
        } else if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "StartStream failed, device is not online, DevCode:%s.",
                    stCopy.DevCode);
            u32Ret = BP_E_GENERAL;
        } else {
            OAG_LIVE_STREAM_PARAM_S stParam;
            OAG_REPLAY_STREAM_PARAM_S stReplay = {};
            FillLiveParam(stCopy, pstObj->pstReqMsg, &stParam, false);
            bool bReplay = stCopy.StreamType == kReplayStream;
            // The replay block is filled even for live streams; the channel type below selects the
            // one that is used.
            stReplay.pstReqMsg = pstObj->pstReqMsg;
            memcpy(stReplay.au32PlayRange, stCopy.au32PlayRange, sizeof(stReplay.au32PlayRange));
            u32Ret = OAG_SM_StreamStart(pstDev->szDevCode, pstDev->stParam.ulChannelId,
                                        bReplay ? OAG_CHL_TYPE_REPLAY : OAG_CHL_TYPE_LIVE,
                                        bReplay ? static_cast<void *>(&stReplay) : &stParam, 0, stSlot.lHandle);
            if (u32Ret != BP_OK)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "StartStream failed, DevCode:%s, stream type:%u.", stCopy.DevCode,
                        stCopy.StreamType);
        }
        OAG_Dev_ReleaseDev(pstDev);
    }
    if (u32Ret == BP_OK)
        return BP_OK;
    // Also reached when the device is merely offline or the count is wrong, so a refused start
    // resets the slot's count as long as the device record can be found.
    if (__Ctrl_Sub_StopChlStream(stCopy) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, 0, "Failed to stop stream.");
    FreeLiveListNode(u32Task);
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

uint32_t OAG_Ctrl_Sub_ProcStopMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    uint32_t hMod = 0;
    uint32_t u32Task = 0;
    OAG_CTRL_LIVE_CB_S stCopy;
    auto *pstMsg = DecodeTask<VMP_MEDIA_RELEASE_FOR_IPC_MSG_S>(pstObj, pvModule, &hMod, &stCopy, &u32Task);
    if (pstMsg == nullptr)
        return BP_OK;
    // The message, not the stored HA flag, selects the path, so a release must carry the server id
    // if the setup did.
    uint32_t u32Ret =
        pstMsg->stServId.u32Present == 1 ? __Ctrl_Sub_StopHAStream(stCopy) : __Ctrl_Sub_StopChlStream(stCopy);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop media, devcode:%s, stream type:%u.", stCopy.DevCode,
                stCopy.StreamType);
    // The context goes even if the close failed. The requester learns of the failure from the
    // status, but a second release for this task would find nothing.
    FreeLiveListNode(u32Task);
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// Prints the stored contexts for the diagnostic console. Channel 0 shows all of them, any other
// number only those with that mapping index.
void OAG_Ctrl_Sub_MtShowLiveCB(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Chl = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet Channel id failed");
        return;
    }
    BP_MtPrint(hMod, "\r\n");
    struct Ctx {
        uint32_t hMod;
        uint8_t u8Chl;
    } stCtx{hMod, static_cast<uint8_t>(s64Chl)};
    // Held for the whole printout, so no node can be freed while its fields are being read; setups
    // and releases wait meanwhile.
    std::lock_guard<std::mutex> lk(g_mtxLive);
    BP_SListForEach(
        g_pstLiveList,
        [](void *pv, void *pvArg) {
            auto *p = static_cast<Ctx *>(pvArg);
            auto *c = static_cast<OAG_CTRL_LIVE_CB_S *>(pv);
            // Returning true skips this entry but continues the walk, as several contexts can
            // belong to one channel.
            if (p->u8Chl != 0 && c->ResourceCode.u8MappingChlIndex != p->u8Chl)
                return true;
            BP_MtPrint(p->hMod, "%-15s: %-12s\r\n", "DevCode", c->DevCode);
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "ResourceCode", c->ResourceCode.u8MappingChlIndex);
            BP_MtPrint(p->hMod, "%-15s: %-12llu\r\n", "RecvMixerID", static_cast<unsigned long long>(c->dulMixerID));
            BP_MtPrint(p->hMod, "%-15s: %-12llu\r\n", "SendMixerID",
                       static_cast<unsigned long long>(c->dulSendMixerID));
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "TaskId", c->TaskId);
            // Printed as a plain integer of the network-order bytes, not in dotted form. On a
            // little-endian host the bytes 1, 2, 3, 4 appear as 67305985.
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "RecvIP", c->RecvIP);
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "SendIP", c->SendIP);
            BP_MtPrint(p->hMod, "%-15s: %-12hu\r\n", "RecvPort", c->RecvPort);
            BP_MtPrint(p->hMod, "%-15s: %-12hu\r\n", "SendPort", c->SendPort);
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "StreamType", c->StreamType);
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n", "FailNum", c->FailNum);
            BP_MtPrint(p->hMod, "%-15s: %-12u\r\n\r\n", "TransProtocol", c->TransProtocol);
            return true;
        },
        &stCtx);
}

/* ---- Describe, play speed, record query, I-frame ---- */

namespace {

/* The second stream's address of a record: interleaved first, else UDP. */
const char *SubStreamUrl(const OAG_DEV_LIST_S *pstDev)
{
    // Profiles count from 0, so index 1 is the second one. The returned text lies inside the
    // device record and must not be used after the record is released.
    const OAG_STREAM_PROFILE_S &st = pstDev->stParam.astProfile[1];
    return st.szTcpUrl[0] != '\0' ? st.szTcpUrl : st.szUdpUrl;
}

/* Answers with the handler's own response (created beforehand). */
void SendOwnRsp(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstRsp->u8Type = u32Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    if (BP_SendRespMsg(hMod, pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send response.");
    // The response is gone after this call, so a caller that wants something from it, such as the
    // sequence number, has to read it beforehand.
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
}

/* The preamble of a handler that answers with its own response: false
 * (nothing to answer) without codec object or module, or when the response
 * cannot be made. */
bool BeginOwnRsp(VMP_MSG_OBJ_S *pstMsg, CORE_MOD_S *pstMod, const char *pszNoArg, const char *pszNoRsp)
{
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", pszNoArg);
        return false;
    }
    // Made before the request is decoded, so that even a decoding failure can be answered through
    // SendOwnRsp.
    if (VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "%s", pszNoRsp);
        return false;
    }
    return true;
}

// Asks the camera over RTSP for its audio and back channel formats and writes them into the
// response that the caller has created. It sends nothing itself; the returned status is what the
// caller answers with.
uint32_t __OAG_Ctrl_Sub_DescribeIpc(VMP_MEDIA_DESCRIBE_MSG_S *pstMsg)
{
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* the record is found by mapping index like every worker handler */
    uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to find dev(chl:%u), bIsFindNode is: %u.", u8Mapping, 0u);
        return BP_E_NOTFOUND;
    }
    OAG_RTSP_AUDIO_INFO_S stAudio = {};
    OAG_RTSP_AUDIO_INFO_S stBack = {};
    std::string strSdp;
    // The record stays held during the network request because the URL, the user name and the
    // password are passed as pointers into it.
    u32Ret = OAG_RTSP_GetAudioAndBackchlInfo(SubStreamUrl(pstDev), pstDev->stParam.szUserName,
                                             pstDev->stParam.szUserPasswd, &stAudio, &stBack, &strSdp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get describe info(url:%s).", SubStreamUrl(pstDev));
    // Released only after the error log, which still reads the URL from the record.
    OAG_Dev_ReleaseDev(pstDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The optional element is marked before encoding because its body is filled in afterwards.
    pstMsg->stAudioSetup.u32Present = 1;
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Bodies are written after the encode has succeeded, the same order as in the record query
    // handler.
    VMP_MEDIA_DESC_S *pstDesc = pstMsg->stMediaDesc.Body();
    pstDesc->u32AudioEncode = stAudio.u32Format;
    pstDesc->u32AudioClock = stAudio.u32Sampling;
    /* G.711's static payload types: A-law 8, u-law 0 */
    pstDesc->u8AudioPt = stAudio.u32Format == 1 ? 8 : 0;
    /* the talk's answer shows the stream's video as well; a stream without
     * H.264 or H.265 leaves it out */
    (void)OAG_RTSP_DescribeVideo(strSdp.c_str(), pstDesc);
    VMP_AUDIO_SETUP_S *pstBack = pstMsg->stAudioSetup.Body();
    // Sampling rate first, then format. The copy goes by position, so swapping the two would swap
    // the values in the answer.
    uint32_t au32Back[2] = {stBack.u32Sampling, stBack.u32Format};
    memcpy(pstBack, au32Back, sizeof(au32Back));
    return BP_OK;
}

// Sends a speed change as another start on the already open replay stream. On success the request
// is answered by the data channel, on failure by the caller.
uint32_t __Ctrl_Sub_AdjustHASpeed(VMP_PLAY_SPEED_FWD_INNER_MSG_S *pstMsg, const OAG_CTRL_LIVE_CB_S &stCb)
{
    if (pstMsg->pstReqMsg == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    /* only HA streams change speed: a camera context has HA server 0 */
    OAG_HA_SERVER_S *pstHA = OAG_Dev_GetHAServer(stCb.u32HaServId);
    if (pstHA == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s", stCb.DevCode);
        return BP_E_NOTFOUND;
    }
    OAG_REPLAY_STREAM_PARAM_S stParam = {};
    stParam.pstReqMsg = pstMsg->pstReqMsg;
    memcpy(stParam.au32PlayRange, stCb.au32PlayRange, sizeof(stParam.au32PlayRange));
    // Marks the start as a speed change, with the new speed in the next field; an ordinary start
    // leaves both 0.
    stParam.u32SpeedChange = 1;
    stParam.u32Speed = pstMsg->stSpeed.Body()->u32Speed;
    uint8_t u8Chl = stCb.ResourceCode.u8MappingChlIndex;
    int32_t lHandle = u8Chl >= 1 ? pstHA->plChlHandle[u8Chl - 1] : -1;
    uint32_t u32Ret = OAG_SM_StreamStart(stCb.DevCode, u8Chl, OAG_CHL_TYPE_REPLAY, &stParam, 0, lHandle);
    OAG_Dev_ReleaseHAServer(pstHA);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "SetupStream failed, devcode:%s.", stCb.DevCode);
    return u32Ret;
}

// Queries recordings on an HA server. The device has to be opened under its Host name before the
// query, and both steps use that same name. Results come back in pstReq.
uint32_t __Ctrl_Sub_QryHARecordFiles(const VMP_RES_CODE_S &stRes, uint32_t u32HaId, OAG_RECORD_REQ_S *pstReq)
{
    OAG_HA_SERVER_S *pstHA = OAG_Dev_GetHAServer(u32HaId);
    if (pstHA == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get HA server[ID:%u].", u32HaId);
        return BP_E_PARAM;
    }
    char szCode[32];
    snprintf(szCode, sizeof(szCode), "Host%u", pstHA->u32HostId);
    uint32_t u32Ret = OAG_SM_OpenHADevice(szCode, pstHA);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to open HA server[ID:%u].", u32HaId);
    } else {
        u32Ret = OAG_SM_GetDevConfig(szCode, 0, OAG_SM_CFG_RECORD_FILES, 0, pstReq);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to query record, DevCode:%s.", szCode);
    }
    (void)stRes;
    // Reached after success and after both failures, so the server is always given back once it
    // was found.
    OAG_Dev_ReleaseHAServer(pstHA);
    return u32Ret;
}

// Queries recordings stored by the camera. The query addresses the camera by its IPC name; the
// record is looked up to confirm that the channel exists and is held until the query ends.
uint32_t __Ctrl_Sub_QryIPCRecordFiles(const VMP_RES_CODE_S &stRes, OAG_RECORD_REQ_S *pstReq)
{
    char szCode[32];
    snprintf(szCode, sizeof(szCode), "IPC%u", stRes.u8MappingChlIndex);
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find device by chlIndex:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = OAG_SM_GetDevConfig(szCode, 0, OAG_SM_CFG_RECORD_FILES, 0, pstReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to query record start time, DevCode is: %s.", szCode);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcDescribeMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!BeginOwnRsp(pstMsg, pstMod, "Invalid param.", "Failed to creat rsp msg."))
        return BP_OK;
    OAG_LOG(BP_LOG_DETAIL, 0, "oag recv desc succ");
    uint32_t u32Ret = __OAG_Ctrl_Sub_DescribeIpc(pstMsg);
    // Saved now because SendOwnRsp frees the response that contains it.
    uint32_t u32Seq = pstMsg->pstRspMsg->u32SeqNum;
    SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    OAG_LOG(BP_LOG_DETAIL, 0, "oag send des succ(%u), rsp seqnum is %u", u32Ret, u32Seq);
    return BP_OK;
}

uint32_t OAG_Ctrl_Sub_ProcAdjustPlaySpeed(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_PLAY_SPEED_FWD_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!BeginOwnRsp(pstMsg, pstMod, "Invalid input param.", "Failed to create rsp msg."))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail.");
        SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
        return BP_OK;
    }
    uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    OAG_CTRL_LIVE_CB_S stCopy;
    if (!GetLiveNode(u32Task, &stCopy)) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_LIVE_TASK, "live info do not exist, task id is %u.", u32Task);
        SendOwnRsp(pstMod->hModHandle, pstMsg, OAG_E_NO_LIVE_TASK);
        return BP_OK;
    }
    u32Ret = __Ctrl_Sub_AdjustHASpeed(pstMsg, stCopy);
    // The response made in advance is discarded unsent here. Sending it too would answer the same
    // request twice.
    if (u32Ret == BP_OK) {
        /* the replay data channel answers */
        BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
        return BP_OK;
    }
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to adjust play speed.");
    SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    return BP_OK;
}

uint32_t OAG_Ctrl_Sub_ProcQryRecordFiles(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_ANR_QUERY_REC_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!BeginOwnRsp(pstMsg, pstMod, "Invalid input param.", "Failed to create rsp msg."))
        return BP_OK;
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DECODE, "Failed to decode request.");
        SendOwnRsp(pstMod->hModHandle, pstMsg, OAG_E_DECODE);
        return BP_OK;
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OAG_RECORD_REQ_S stReq = {};
    // Filled by position, so the order must follow the query struct's fields. Server and host ids
    // are read only when present and are 0 otherwise, with the presence flags passed along to tell
    // that apart from a real 0.
    stReq.stQuery = {pstMsg->stTimeRange.Body()->u32Begin,
                     pstMsg->stTimeRange.Body()->u32End,
                     pstMsg->stServId.u32Present,
                     pstMsg->stServId.u32Present == 1 ? pstMsg->stServId.Body()->u32ServId : 0,
                     pstMsg->stHostId.u32Present,
                     pstMsg->stHostId.u32Present == 1 ? pstMsg->stHostId.Body()->u32HostId : 0,
                     stRes.u8MappingChlIndex};
    // A request naming a server goes to the HA server, any other to the camera itself.
    uint32_t u32Ret = stReq.stQuery.u32HaPresent == 1
                          ? __Ctrl_Sub_QryHARecordFiles(stRes, stReq.stQuery.u32HaId, &stReq)
                          : __Ctrl_Sub_QryIPCRecordFiles(stRes, &stReq);
    if (u32Ret == BP_OK) {
        // The number of records is set before encoding, so that the entries written in the loop
        // below exist in the message. Three results mean entries 0 to 2.
        pstMsg->stRecord.SetCount(stReq.stResult.u32Count);
        if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, OAG_E_ENCODE, "Failed to encode response.");
            // Replaces the successful query status, so the requester gets a failure instead of an
            // incomplete list.
            u32Ret = OAG_E_ENCODE;
        } else {
            for (uint32_t i = 0; i < stReq.stResult.u32Count; i++) {
                pstMsg->stRecord.At(i)->u32BeginTime = stReq.stResult.pstList[i].u32Begin;
                pstMsg->stRecord.At(i)->u32EndTime = stReq.stResult.pstList[i].u32End;
            }
        }
    }
    // The result list belongs to this handler after the query. It is freed here on success, on a
    // failed query and on a failed encode alike, after its values were copied.
    if (stReq.stResult.pstList != nullptr)
        BP_MEM_FreeEx(&stReq.stResult.pstList, __FILE__, __LINE__);
    SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    return BP_OK;
}

// Passes a request for a key frame on to the camera. Errors are logged but never reported back, so
// every path returns BP_OK.
uint32_t OAG_Ctrl_Sub_ProcFIFMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_FORCE_IFRAME_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return BP_OK;
    }
    uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    char szCode[32];
    snprintf(szCode, sizeof(szCode), "IPC%u", u8Mapping);
    // The stream index is handed on as received, without the translation that setup applies.
    OAG_IFRAME_REQ_S stReq = {pstMsg->stStreamIndex.Body()->u32Value, 0};
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s, bIsFindNode is: %u.", szCode, 0u);
        return BP_OK;
    }
    (void)OAG_SM_SynStreamIFrame(szCode, static_cast<int32_t>(pstDev->stParam.ulChannelId), &stReq);
    OAG_Dev_ReleaseDev(pstDev);
    return BP_OK; /* never answered */
}

/* ---- Talk, audio and back channel ---- */

namespace {

// Slot and stream type shared by all talk variants, so a camera record has room for one talk
// stream at a time.
constexpr uint32_t kTalkStream = 5;
// Receives audio only and does not raise the slot's stream count, unlike the two types below.
constexpr uint32_t kTalkAudio = 1;
constexpr uint32_t kTalkBackChl = 2;
// Set by the combined talk setup, which opens both directions in one step.
constexpr uint32_t kTalkBoth = 3;

// A missing node gives 0. The shift is applied before the OR, so high 2 and low 5 give 8589934597.
uint64_t MixerOf(const VMP_STREAM_NODE_S *pstNode)
{
    return pstNode == nullptr ? 0 : static_cast<uint64_t>(pstNode->u32NodeHigh) << 32 | pstNode->u32NodeLow;
}

// Returns the first four address bytes unchanged, in network order, or 0 without an address.
uint32_t IpOf(const VMP_MEDIA_ADDR_S *pstAddr)
{
    uint32_t u32Ip = 0;
    if (pstAddr != nullptr)
        memcpy(&u32Ip, pstAddr->stAddr.au8Addr, sizeof(u32Ip));
    return u32Ip;
}

// Stores a heap copy of the context, so the caller may pass a local variable and keep using it.
// Only the insertion needs the lock; allocation and filling happen before it.
uint32_t __Ctrl_Sub_AddTalkListNode(uint32_t hMod, const OAG_CTRL_LIVE_CB_S &stCb)
{
    auto *pstCb = static_cast<OAG_CTRL_LIVE_CB_S *>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(hMod), 1, sizeof(OAG_CTRL_LIVE_CB_S), __FILE__, __LINE__));
    if (pstCb == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc failed.");
        return BP_E_NOMEM;
    }
    *pstCb = stCb;
    std::lock_guard<std::mutex> lk(g_mtxLive);
    uint32_t u32Ret = BP_SListNodeAdd(g_pstLiveList, pstCb);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add liveCB to list");
        // A refused node is still owned here and would leak if it were not freed.
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
    }
    return u32Ret;
}

// Closes the talk stream of the context's camera and resets the slot, leaving the list to the
// caller. Having nothing to close counts as success, so a release after a failed setup still
// reports BP_OK.
uint32_t __Ctrl_Sub_StopStreamTalk(const OAG_CTRL_LIVE_CB_S *pstCb)
{
    if (pstCb == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input parameter.");
        return BP_E_PARAM;
    }
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(pstCb->ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode, %s", pstCb->DevCode);
        return BP_E_NOTFOUND;
    }
    // Examples for the test below: count 0 with an audio-only task and handle 7 is closed; count 0
    // with a back channel task is only logged; count 1 is closed for any task type.
    OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[kTalkStream];
    uint32_t u32Ret = BP_OK;
    /* An audio-only task (count 0) has a stream of its own: it is closed
     * too, or its connection to the camera would stay open. */
    if (stSlot.u32StreamCount == 0 && (pstCb->u32TalkChlType != kTalkAudio || stSlot.lHandle == -1)) {
        OAG_LOG(BP_LOG_NOTICE, 0, "devcode %s voice-talk streamCount is %u", pstCb->DevCode, stSlot.u32StreamCount);
    } else {
        if (stSlot.lHandle == -1)
            OAG_LOG(BP_LOG_WARN, 0, "pstDev->lHandle is null, dev is %s, stream type is %u.", pstCb->DevCode,
                    kTalkStream);
        uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
        u32Ret = OAG_SM_CloseChl(pstDev->szDevCode, au8Close, stSlot.lHandle);
        if (u32Ret == BP_OK)
            stSlot.lHandle = -1;
    }
    // Cleared on both branches and even after a failed close, since the talk setup accepts only a
    // count of 0.
    stSlot.u32StreamCount = 0;
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// Opens one talk stream for whichever directions u32TalkChlType names. It reads the passed context
// and not the list, so the back channel setup can hand over a modified copy.
uint32_t __Ctrl_Sub_SetupStreamTalk(const OAG_CTRL_LIVE_CB_S &stCb, BP_MSG_HEAD_S *pstReq)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stCb.ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode, %s", stCb.DevCode);
        return BP_E_NOTFOUND;
    }
    OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[kTalkStream];
    uint32_t u32Ret = BP_E_GENERAL;
    // An audio-only stream leaves the count at 0, which is why a back channel setup for the same
    // camera still passes this test.
    if (stSlot.u32StreamCount != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "StreamCount err(DevCode %s,count is %u)", stCb.DevCode, stSlot.u32StreamCount);
    } else if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Device is not online, szDevCode is: %s, status is %u.", stCb.DevCode,
                pstDev->u8Status);
    } else {
        OAG_LIVE_STREAM_PARAM_S stParam = {};
        stParam.u16RecvPort = stCb.RecvPort;
        stParam.u16SendPort = stCb.SendPort;
        in_addr stAddr;
        stAddr.s_addr = stCb.RecvIP;
        inet_ntop(AF_INET, &stAddr, stParam.szRecvAddr, sizeof(stParam.szRecvAddr));
        // The same in_addr is reused for the send side; this works because inet_ntop has already
        // written the receive address out as text.
        stAddr.s_addr = stCb.SendIP;
        inet_ntop(AF_INET, &stAddr, stParam.szSendAddr, sizeof(stParam.szSendAddr));
        stParam.u32Word1 = 1;
        stParam.u32Word5 = 5;
        stParam.u32StreamType = kTalkStream;
        stParam.u32TransProtocol = stCb.TransProtocol;
        stParam.pstReqMsg = pstReq;
        stParam.u64RecvMixerId = stCb.dulMixerID;
        stParam.u64SendMixerId = stCb.dulSendMixerID;
        stParam.u32TalkChlType = stCb.u32TalkChlType;
        OAG_LOG(BP_LOG_DETAIL, 0, "dulMixerID (%llu),dulSendMixerID(%llu),u32TalkChlType(%u).",
                static_cast<unsigned long long>(stCb.dulMixerID), static_cast<unsigned long long>(stCb.dulSendMixerID),
                stCb.u32TalkChlType);
        int32_t lHandle = -1;
        u32Ret = OAG_SM_StreamSetup(pstDev->szDevCode, pstDev->stParam.ulChannelId, OAG_CHL_TYPE_TALK, &stParam, 0,
                                    &lHandle);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup stream.");
        } else {
            // In the two-step sequence the audio setup leaves the count at 0 and the back channel
            // setup raises it to 1; the combined setup reaches 1 at once. The start handler
            // accepts exactly 1, so talk cannot start before its back channel exists.
            if (stCb.u32TalkChlType == kTalkBackChl || stCb.u32TalkChlType == kTalkBoth)
                stSlot.u32StreamCount++;
            stSlot.lHandle = lHandle;
        }
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* The end of a refused setup: the talk stream the slot holds is closed and
 * the setup's own context removed. */
void UndoTalkSetup(const OAG_CTRL_LIVE_CB_S &stCb)
{
    (void)__Ctrl_Sub_StopStreamTalk(&stCb);
    // Runs after the stop and goes by task number.
    FreeLiveListNode(stCb.TaskId);
}

} // namespace

// Sets up both talk directions with one message. The context is stored first, then the stream
// opened; if opening fails, both are undone before the error is answered.
uint32_t OAG_Ctrl_Sub_ProcSetupTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t hMod = pstMod->hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail.");
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    }
    OAG_CTRL_LIVE_CB_S stCb = {};
    const VMP_RES_CODE_S stIn = *pstMsg->stResCode.At(0);
    // The second code is the output channel and appears only in the log; the device is chosen by
    // the first one.
    const VMP_RES_CODE_S stOut = *pstMsg->stResCode.At(1);
    stCb.TaskId = pstMsg->stHandle.Body()->u32Value;
    if (IsLiveNodeExist(stCb.TaskId, kTalkStream)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The stream is already exist, InAudioChl=%u, OutAudioChl=%u, taskNo=%u",
                stIn.u8MappingChlIndex, stOut.u8MappingChlIndex, stCb.TaskId);
        // Leaves without UndoTalkSetup on purpose of the order here: undoing goes by task number
        // and would close and remove the talk that is already running.
        u32Ret = BP_E_GENERAL;
    } else {
        snprintf(stCb.DevCode, sizeof(stCb.DevCode), "IPC%u", stIn.u8MappingChlIndex);
        stCb.ResourceCode = stIn;
        stCb.dulMixerID = MixerOf(pstMsg->stStreamNode.At(0));
        // Entry 0 of the node list is the receiving side, entry 1 the sending side.
        stCb.dulSendMixerID = MixerOf(pstMsg->stStreamNode.At(1));
        stCb.RecvIP = IpOf(pstMsg->stMediaAddr.At(0));
        stCb.RecvPort = pstMsg->stMediaAddr.At(0) != nullptr ? pstMsg->stMediaAddr.At(0)->u16Port : 0;
        stCb.StreamType = kTalkStream;
        stCb.TransProtocol = pstMsg->stTransProtocol.Body()->u32Value;
        stCb.u32TalkChlType = kTalkBoth;
        // If storing fails no stream has been opened yet, so there is nothing to undo.
        u32Ret = __Ctrl_Sub_AddTalkListNode(hMod, stCb);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add talk list node");
        } else {
            u32Ret = __Ctrl_Sub_SetupStreamTalk(stCb, pstObj->pstReqMsg);
            if (u32Ret == BP_OK)
                return BP_OK; /* the talk data channel answers */
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup talk(TaskNo %u, DevCode %s)", stCb.TaskId, stCb.DevCode);
            UndoTalkSetup(stCb);
        }
    }
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup talk.");
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// First step of a two-step talk: opens the camera's audio and stores the context that the back
// channel setup later looks up by the same task number.
uint32_t OAG_Ctrl_Sub_ProcSetupAudioMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_OK;
    }
    uint32_t hMod = pstMod->hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode req fail.");
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    }
    OAG_CTRL_LIVE_CB_S stCb = {};
    const VMP_RES_CODE_S stIn = *pstMsg->stResCode.Body();
    stCb.TaskId = pstMsg->stHandle.Body()->u32Value;
    if (IsLiveNodeExist(stCb.TaskId, kTalkStream)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The stream is already exist, InAudioChl=%u, taskNo=%u",
                stIn.u8MappingChlIndex, stCb.TaskId);
        u32Ret = BP_E_GENERAL;
    } else {
        snprintf(stCb.DevCode, sizeof(stCb.DevCode), "IPC%u", stIn.u8MappingChlIndex);
        stCb.ResourceCode = stIn;
        stCb.dulMixerID = MixerOf(pstMsg->stStreamNode.Body());
        stCb.RecvIP = IpOf(pstMsg->stMediaAddr.Body());
        stCb.RecvPort = pstMsg->stMediaAddr.Body()->u16Port;
        stCb.StreamType = kTalkStream;
        stCb.TransProtocol = pstMsg->stTransProtocol.Body()->u32Value;
        // With this type the slot's count stays 0, so a start before the back channel setup is
        // refused.
        stCb.u32TalkChlType = kTalkAudio;
        u32Ret = __Ctrl_Sub_AddTalkListNode(hMod, stCb);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add live list node");
        } else {
            u32Ret = __Ctrl_Sub_SetupStreamTalk(stCb, pstObj->pstReqMsg);
            if (u32Ret == BP_OK)
                return BP_OK;
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup audio talk(TaskNo %u, DevCode %s)", stCb.TaskId,
                    stCb.DevCode);
            UndoTalkSetup(stCb);
        }
    }
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup audio.");
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// Second step of a two-step talk. It adds no context of its own but takes the one stored by the
// audio setup and completes a copy with the sending side.
uint32_t OAG_Ctrl_Sub_ProcSetupBackChlMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_OK;
    }
    uint32_t hMod = pstMod->hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode req fail.");
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    }
    uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    OAG_LOG(BP_LOG_DETAIL, 0, "oag recv setup backchl(TaskId is %u)", u32Task);
    OAG_CTRL_LIVE_CB_S stCopy;
    // Without a preceding setup for this task there is no channel to open, and the request is
    // refused with the general error.
    if (!GetLiveNode(u32Task, &stCopy)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find cb,taskNo is %u.", u32Task);
        u32Ret = BP_E_GENERAL;
    } else {
        /* the stored context keeps the audio setup's values */
        stCopy.dulSendMixerID = MixerOf(pstMsg->stStreamNode.Body());
        stCopy.SendIP = IpOf(pstMsg->stMediaAddr.Body());
        stCopy.SendPort = pstMsg->stMediaAddr.Body()->u16Port;
        stCopy.u32TalkChlType = kTalkBackChl;
        u32Ret = __Ctrl_Sub_SetupStreamTalk(stCopy, pstObj->pstReqMsg);
        if (u32Ret == BP_OK)
            return BP_OK;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup audio talk(TaskNo %u, DevCode %s)", stCopy.TaskId,
                stCopy.DevCode);
        // The copy carries the audio setup's task number, so a failure here also removes the
        // context which that setup stored.
        UndoTalkSetup(stCopy);
    }
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup backchl.");
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// Starts the talk stream found in the camera's slot. A failure after the task was found closes the
// stream and removes the context, so the talk must be set up anew.
uint32_t OAG_Ctrl_Sub_ProcStartTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_START_TALK_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t hMod = pstMod->hModHandle;
    OAG_LOG(BP_LOG_DETAIL, 0, "oag recv start req");
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    }
    uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    OAG_CTRL_LIVE_CB_S stCopy;
    if (!GetLiveNode(u32Task, &stCopy)) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_LIVE_TASK, "talk info do not exist, task id is %u.", u32Task);
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_LIVE_TASK, "Failed to start talk, err is %u.", OAG_E_NO_LIVE_TASK);
        return __Ctrl_SendReponseMsg(hMod, pstObj, OAG_E_NO_LIVE_TASK);
    }
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stCopy.ResourceCode.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find devcode:%s, bIsFindNode is: %u.", stCopy.DevCode, 0u);
        u32Ret = BP_E_NOTFOUND;
    } else {
        OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[kTalkStream];
        // Fails for an audio-only task, whose setup leaves the count at 0.
        if (stSlot.u32StreamCount != 1) {
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "devcode %s %u streamCount err, value is %u", stCopy.DevCode,
                    kTalkStream, stSlot.u32StreamCount);
            u32Ret = BP_E_FAILED;
        } else if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "StartStream failed, szDevCode is: %s.", stCopy.DevCode);
            u32Ret = BP_E_FAILED;
        } else {
            // Starts from a cleared block; transport, send address and talk type are setup matters
            // and stay 0.
            OAG_LIVE_STREAM_PARAM_S stParam = {};
            stParam.u16RecvPort = stCopy.RecvPort;
            in_addr stAddr;
            stAddr.s_addr = stCopy.RecvIP;
            inet_ntop(AF_INET, &stAddr, stParam.szRecvAddr, sizeof(stParam.szRecvAddr));
            stParam.u32Word1 = 1;
            stParam.u32Word5 = 5;
            stParam.u32StreamType = kTalkStream;
            stParam.pstReqMsg = pstObj->pstReqMsg;
            stParam.u64RecvMixerId = stCopy.dulMixerID;
            stParam.u64SendMixerId = stCopy.dulSendMixerID;
            u32Ret = OAG_SM_StreamStart(pstDev->szDevCode, pstDev->stParam.ulChannelId, OAG_CHL_TYPE_TALK, &stParam,
                                        0, stSlot.lHandle);
        }
        OAG_Dev_ReleaseDev(pstDev);
    }
    if (u32Ret == BP_OK)
        return BP_OK; /* the back-channel client answers */
    (void)__Ctrl_Sub_StopStreamTalk(&stCopy);
    FreeLiveListNode(u32Task);
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start talk, err is %u.", u32Ret);
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

// Ends a talk whichever setup created it. The requester is answered in every case once the message
// could be typed, with the close result as status.
uint32_t OAG_Ctrl_Sub_ProcStopTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t hMod = pstMod->hModHandle;
    OAG_LOG(BP_LOG_DETAIL, 0, "oag recv stop req");
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail.");
        return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
    }
    uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    OAG_CTRL_LIVE_CB_S stCopy;
    if (!GetLiveNode(u32Task, &stCopy)) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_LIVE_TASK, "live info do not exist, task id is %u.", u32Task);
        return __Ctrl_SendReponseMsg(hMod, pstObj, OAG_E_NO_LIVE_TASK);
    }
    // The stop needs the channel and talk type from the copy, so the stored node may be removed
    // right after it, whether or not the close succeeded.
    u32Ret = __Ctrl_Sub_StopStreamTalk(&stCopy);
    FreeLiveListNode(u32Task);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop talk.");
    return __Ctrl_SendReponseMsg(hMod, pstObj, u32Ret);
}

/* Tests: the talk slot of a channel's record, {count, handle}. */
bool OAG_Ctrl_Sub_TalkSlot(uint8_t u8Mapping, uint32_t *pu32Count, int32_t *plHandle)
{
    // On false both outputs are left untouched. The values are read before the record is released.
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1)
        return false;
    *pu32Count = pstDev->astStream[kTalkStream].u32StreamCount;
    *plHandle = pstDev->astStream[kTalkStream].lHandle;
    OAG_Dev_ReleaseDev(pstDev);
    return true;
}
