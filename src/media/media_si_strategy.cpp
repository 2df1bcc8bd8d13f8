/*
 * The stream-in strategy: per channel, streams are brought in one after
 * another (stream 1 first); a failed or timed-out stream is released and
 * retried by the channel's retry timer, whose delay grows by 10 s a retry
 * until it passes 80 s.
 */
#include <algorithm>

#include "platform/drv/drv.h"
#include "src/frame/core_res.h"
#include "src/media/media.h"

namespace {

// Turns events for a channel's streams into steps of the stream-in nodes and decides which stream
// comes next. MD_SI_Strategy_Process finds the channel's record, checks the stream index and calls
// the handler from s_apfnStgy, which drives the node through MD_SI_DriveNetLive. The record's
// au32StreamState steers the order: 0 is idle, 1 is requested and 2 is running. After a success or
// failure ContinueAfter picks the next idle stream, while StartTimer and RetryTimeout bring idle
// ones back later. MD_SI_Strategy_ArrayInit must run first, and MD_SI_Strategy_SetStreamInfo must
// store a stream count before any event is accepted.
typedef uint32_t (*MD_STGY_PF)(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                               const MD_MEDIA_INFO_S *pstParam);

// MD_SI_Strategy_SetStreamInfo stores the count unchecked, so loops that index au32StreamState use
// this capped value instead.
uint32_t StreamLimit(const MD_SI_STRATEGY_S &stRec) { return std::min<uint32_t>(stRec.u8StreamNum, MD_STREAM_MAX); }

// Family 0 stands for "no address", which is how MD_SI_Strategy_SetStreamInfo stores a null
// pointer. The result points into the record and must not outlive it.
const BP_ADDR_S *AddrOf(const MD_SI_STRATEGY_S &stRec)
{
    return stRec.stAddr.u16Family != 0 ? &stRec.stAddr : nullptr;
}

// Clearing the id matters as much as the unregistering: StartTimer arms nothing while an id is
// stored, and RetryTimeout ignores a timer whose id is no longer the stored one.
void CancelRetry(MD_SI_STRATEGY_S *pstRec)
{
    if (pstRec->u32RetryTimer != 0)
        (void)BP_TMR_Unregist(gstMd.hMod, pstRec->u32RetryTimer);
    pstRec->u32RetryTimer = 0;
}

// Declared early because the calls form a ring: RetryTimeout and ContinueAfter call ProcSRSetup,
// which can arm the timer that runs RetryTimeout.
uint32_t ProcSRSetup(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                     const MD_MEDIA_INFO_S *pstParam);

// The argument is the channel number, not a pointer, so the record is looked up afresh and a
// channel that no longer exists is simply skipped.
void RetryTimeout(uint32_t u32TimerId, void *pArg)
{
    VMP_RES_CODE_S stCode = {};
    CORE_GetChlResCode(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg)), &stCode);
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr || pstRec->u32RetryTimer != u32TimerId)
        return;
    // Must be zero before ProcSRSetup runs, or a failed setup could not arm the next retry.
    pstRec->u32RetryTimer = 0; /* spent */
    // Only the first idle stream is set up; later ones follow through ContinueAfter when this one
    // has started or, for streams after the first, failed.
    for (uint32_t i = 1; i <= StreamLimit(*pstRec); i++) {
        if (pstRec->au32StreamState[i - 1] == 0) {
            (void)ProcSRSetup(pstRec, i, MD_SI_EVENT_SETUP, 0, nullptr);
            return;
        }
    }
}

/* Arms the retry timer unless one is pending. */
void StartTimer(MD_SI_STRATEGY_S *pstRec)
{
    if (pstRec->u32RetryTimer != 0)
        return;
    // The channel part staggers the channels by 15 ms each. Channel 4 waits 2060 ms at first, then
    // 12060 ms and so on; at count 8 the delay is 82060 ms, the count stops rising and each
    // further retry waits that long until a handler resets the count.
    const uint32_t u32Delay = pstRec->stResCode.u8ChlID * 15u + pstRec->u8RetryCount * 10000u + 2000u;
    if (u32Delay <= 80000)
        pstRec->u8RetryCount++;
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = u32Delay,
                      .pfnProc = RetryTimeout,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(pstRec->stResCode.u8ChlID)),
                      .u32TimerId = 0};
    // The id is taken from stTmr after the call. If registering fails the stored id stays 0, so a
    // later StartTimer can try again.
    uint32_t u32Ret = BP_TMR_RegTimerProc(gstMd.hMod, &stTmr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start retry timer of chan %u.", pstRec->stResCode.u8ChlID);
    else
        pstRec->u32RetryTimer = stTmr.u32TimerId;
}

/* Sets up the next idle stream after s, else arms the timer when an
 * earlier stream is idle. */
void ContinueAfter(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream)
{
    // At most one stream is set up per call. When stream 1 has started and stream 2 is idle,
    // stream 2 is set up at once.
    for (uint32_t i = u32Stream + 1; i <= StreamLimit(*pstRec); i++) {
        if (pstRec->au32StreamState[i - 1] == 0) {
            (void)ProcSRSetup(pstRec, i, MD_SI_EVENT_SETUP, 0, nullptr);
            return;
        }
    }
    // The range includes the given stream itself. When stream 2 of two has failed, the loop above
    // is empty and this one finds stream 2 idle, so it is retried by the timer and not at once.
    for (uint32_t i = 1; i <= u32Stream; i++) {
        if (pstRec->au32StreamState[i - 1] == 0) {
            StartTimer(pstRec);
            return;
        }
    }
}

/* A node for the stream, made and initialised when missing; bNew tells. */
MD_SI_CCB_S *NodeOf(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, bool *pbNew)
{
    const MD_ENC_POINT_S stPoint = MD_EncPoint(pstRec->stResCode, static_cast<uint8_t>(u32Stream));
    *pbNew = false;
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(stPoint);
    if (pstNode != nullptr)
        return pstNode;
    pstNode = MD_SI_ArrayAllocNode();
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        return nullptr;
    }
    MD_SI_InitBlock(stPoint, pstNode);
    *pbNew = true;
    return pstNode;
}

// Does nothing for a node in stage LOCAL without a local driver node, or for one without
// pstStages. A failure is only logged and the caller carries on; bRebuild merely selects the log
// text.
void UpdateMediaInfoIfLocal(const MD_SI_STRATEGY_S &stRec, MD_SI_CCB_S *pstNode, bool bRebuild)
{
    if (pstNode->au32NodeId[MD_SI_STAGE_LOCAL] == 0 && pstNode->u8Stage == MD_SI_STAGE_LOCAL)
        return;
    if (pstNode->pstStages == nullptr)
        return;
    uint32_t u32Ret = MD_SI_Update_MediaInfo(stRec, stRec.u8Protocol, &pstNode->pstStages[MD_SI_STAGE_IN].stInfo);
    if (u32Ret != BP_OK && bRebuild)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to update si media info.[err:%u]", u32Ret);
    else if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to update si media info %u.", pstNode->stEncPoint.u8StreamIndex);
}

// Starts the local side first and the camera side only when u8NetFlag is set. Without the flag the
// stream state is left alone, so the stream still counts as idle.
uint32_t ProcSRSetup(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                     const MD_MEDIA_INFO_S *pstParam)
{
    bool bNew = false;
    MD_SI_CCB_S *pstNode = NodeOf(pstRec, u32Stream, &bNew);
    if (pstNode == nullptr)
        return BP_E_NOMEM;
    uint32_t u32Ret = MD_SI_UpdateBlock(pstRec->u8Protocol, AddrOf(*pstRec), pstRec->u16Port, pstNode);
    if (u32Ret != BP_OK) {
        // Only a node made by this call is freed; one that existed before is kept as it was found.
        if (bNew)
            MD_SI_ArrayFreeNode(pstNode);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to update SI block %d.", static_cast<int>(u32Stream));
        return u32Ret;
    }
    UpdateMediaInfoIfLocal(*pstRec, pstNode, false);
    (void)MD_SI_StartLocalLive(pstNode);
    // Has to come before the drive: a pending timer would keep StartTimer below from arming a new
    // one, and cancelling later would remove the timer just armed.
    CancelRetry(pstRec);
    if (pstRec->u8NetFlag == 0)
        return BP_OK;
    u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, pstParam);
    if (u32Ret != BP_OK) {
        StartTimer(pstRec);
        return u32Ret;
    }
    // A running stream must stay at 2. The state table ignores SETUP for a READY node and reports
    // BP_OK, so this line is reached for running streams too.
    if (pstRec->au32StreamState[u32Stream - 1] == 0)
        pstRec->au32StreamState[u32Stream - 1] = 1;
    return BP_OK;
}

// Answers are matched by sequence number. When no node has the number, the handlers return BP_OK
// and leave the record untouched.
MD_SI_CCB_S *NodeOfAnswer(uint32_t u32Seq)
{
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeBySeq(u32Seq);
    if (pstNode == nullptr)
        MD_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Fail to get SI block.");
    return pstNode;
}

/* A step that failed: release the node, mark the stream idle, retry later. */
uint32_t FailAndArm(MD_SI_STRATEGY_S *pstRec, MD_SI_CCB_S *pstNode, uint32_t u32Stream, uint32_t u32Ret)
{
    (void)MD_SI_DriveNetLive(pstNode, MD_SI_EVENT_STOP, nullptr);
    // RetryTimeout looks only for streams at 0, so a failed stream left at 1 would be passed over.
    pstRec->au32StreamState[u32Stream - 1] = 0;
    StartTimer(pstRec);
    return u32Ret;
}

uint32_t ProcSRSetupOK(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                       const MD_MEDIA_INFO_S *pstParam)
{
    MD_SI_CCB_S *pstNode = NodeOfAnswer(u32Seq);
    if (pstNode == nullptr || pstRec->u8NetFlag == 0)
        return BP_OK;
    // Reset before the drive, so that if this step fails the retry starts again from the shortest
    // delay.
    pstRec->u8RetryCount = 0;
    uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, pstParam);
    if (u32Ret != BP_OK)
        return FailAndArm(pstRec, pstNode, u32Stream, u32Ret);
    CancelRetry(pstRec);
    return BP_OK;
}

// The event data is 16 bytes: the resource code in bytes 0 to 7, the stream count in 8 to 11 and a
// mask of running streams in 12 to 15, the numbers in host byte order. The mask covers streams 1
// and 2 only: 1 means just stream 1 runs, 3 means both do.
void NotifyEvent(const MD_SI_STRATEGY_S &stRec)
{
    uint8_t au8Data[16] = {};
    memcpy(au8Data, &stRec.stResCode, 8);
    uint32_t u32Num = stRec.u8StreamNum;
    uint32_t u32Mask = (stRec.au32StreamState[0] == 2 ? 1u : 0u) | (stRec.au32StreamState[1] == 2 ? 2u : 0u);
    memcpy(au8Data + 8, &u32Num, 4);
    memcpy(au8Data + 12, &u32Mask, 4);
    BP_EVENT_S stEv = {.u32Major = 5, .u32Minor = 4, .u32DataLen = sizeof(au8Data), .pData = au8Data};
    uint32_t u32Ret = BP_SendEvent(gstMd.hMod, &stEv);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event in media si strategy. err is %u", u32Ret);
}

uint32_t ProcSRStartOK(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                       const MD_MEDIA_INFO_S *)
{
    MD_SI_CCB_S *pstNode = NodeOfAnswer(u32Seq);
    if (pstNode == nullptr || pstRec->u8NetFlag == 0)
        return BP_OK;
    uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, nullptr);
    if (u32Ret != BP_OK)
        return FailAndArm(pstRec, pstNode, u32Stream, u32Ret);
    pstRec->u8RetryCount = 0;
    // Set before NotifyEvent, which builds its mask from this state, and before ContinueAfter,
    // which would otherwise not see the stream as running.
    pstRec->au32StreamState[u32Stream - 1] = 2;
    // The media info may go only after the drive, because ActStartOk builds the driver block from
    // it. From here on ActSetup refuses the node in stage IN until pstStages is set again.
    pstNode->pstStages.reset();
    CancelRetry(pstRec);
    NotifyEvent(*pstRec);
    MD_ProcVideoLossAlarm(nullptr, pstNode->u64MixerId, 1002);
    ContinueAfter(pstRec, u32Stream);
    return BP_OK;
}

uint32_t ProcSRErr(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                   const MD_MEDIA_INFO_S *)
{
    MD_SI_CCB_S *pstNode = NodeOfAnswer(u32Seq);
    if (pstNode == nullptr || pstRec->u8NetFlag == 0)
        return BP_OK;
    // Cleared before the drive so that the stream is idle on both the failing and the normal path.
    pstRec->au32StreamState[u32Stream - 1] = 0;
    uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, nullptr);
    if (u32Ret != BP_OK) {
        StartTimer(pstRec);
        return u32Ret;
    }
    // When stream 1 fails, no later stream is tried and only the timer goes on. A failure of a
    // later stream does not hold up those after it.
    if (u32Stream == 1) {
        StartTimer(pstRec);
        return BP_OK;
    }
    CancelRetry(pstRec);
    ContinueAfter(pstRec, u32Stream);
    return BP_OK;
}

// Stops the given stream and those after it: a stop of stream 1 ends them all, a stop of stream 2
// leaves stream 1 running. The nodes are kept for a later setup, and the stream is marked idle
// whatever the drive returns.
uint32_t ProcSRStop(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                    const MD_MEDIA_INFO_S *pstParam)
{
    for (uint32_t i = u32Stream; i <= StreamLimit(*pstRec); i++) {
        MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(pstRec->stResCode, static_cast<uint8_t>(i)));
        if (pstNode == nullptr)
            continue;
        (void)MD_SI_DriveNetLive(pstNode, u32Event, pstParam);
        pstRec->au32StreamState[i - 1] = 0;
    }
    CancelRetry(pstRec);
    pstRec->u8RetryCount = 0;
    return BP_OK;
}

// A timeout carries no answer to match, so the node is found by channel and stream instead of by
// sequence number. The choice of what comes next is the one ProcSRErr makes, and it is made even
// when there is no node.
uint32_t ProcSRTimeout(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                       const MD_MEDIA_INFO_S *)
{
    if (pstRec->u8NetFlag == 0)
        return BP_OK;
    MD_SI_CCB_S *pstNode =
        MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(pstRec->stResCode, static_cast<uint8_t>(u32Stream)));
    if (pstNode != nullptr) {
        pstRec->au32StreamState[u32Stream - 1] = 0;
        uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, nullptr);
        if (u32Ret != BP_OK) {
            StartTimer(pstRec);
            return u32Ret;
        }
        CancelRetry(pstRec);
    }
    if (u32Stream == 1)
        StartTimer(pstRec);
    else
        ContinueAfter(pstRec, u32Stream);
    return BP_OK;
}

uint32_t ProcSRRebuild(MD_SI_STRATEGY_S *pstRec, uint32_t u32Stream, uint32_t, uint32_t, const MD_MEDIA_INFO_S *)
{
    if (u32Stream < 1 || u32Stream > MD_STREAM_MAX) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal input parameters(StreamIndex = %u)", u32Stream);
        return BP_E_PARAM;
    }
    MD_SI_CCB_S *pstNode =
        MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(pstRec->stResCode, static_cast<uint8_t>(u32Stream)));
    if (pstNode != nullptr) {
        // The node has to be back in INITIAL before the setup below, since the state table ignores
        // SETUP in every other state.
        uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, MD_SI_EVENT_STOP, nullptr);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to release stream[%u].[err:%u]", u32Stream, u32Ret);
        pstRec->au32StreamState[u32Stream - 1] = 0;
    } else {
        bool bNew = false;
        pstNode = NodeOf(pstRec, u32Stream, &bNew);
        if (pstNode == nullptr)
            return BP_E_NOMEM;
    }
    // A rebuild is a fresh start: the pending retry is dropped and the delay begins again at its
    // shortest.
    CancelRetry(pstRec);
    pstRec->u8RetryCount = 0;
    uint32_t u32Ret = MD_SI_UpdateBlock(pstRec->u8Protocol, AddrOf(*pstRec), pstRec->u16Port, pstNode);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to update SI block.[err:%u]", u32Ret);
        return u32Ret;
    }
    UpdateMediaInfoIfLocal(*pstRec, pstNode, true);
    u32Ret = MD_SI_StartLocalLive(pstNode);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start LocalLive.[err:%u][stream:%u]", u32Ret, u32Stream);
        return u32Ret;
    }
    if (pstRec->u8NetFlag == 0)
        return BP_OK;
    // Sends SETUP and not the rebuild event itself, for which the state table has no action in any
    // state.
    u32Ret = MD_SI_DriveNetLive(pstNode, MD_SI_EVENT_SETUP, nullptr);
    if (u32Ret != BP_OK) {
        StartTimer(pstRec);
        return u32Ret;
    }
    pstRec->au32StreamState[u32Stream - 1] = 1;
    return BP_OK;
}

// Indexed by event number, so the order must follow the MD_SI_EVENT values. Events with nullptr
// are ignored by MD_SI_Strategy_Process. The two error events share ProcSRErr, which passes the
// event on so that the state table can tell them apart.
const MD_STGY_PF s_apfnStgy[MD_SI_EVENT_BUTT] = {
    ProcSRSetup, ProcSRSetupOK, ProcSRErr, ProcSRStartOK, ProcSRErr, ProcSRStop, nullptr, nullptr, ProcSRTimeout,
    ProcSRRebuild,
};

} // namespace

// Channel numbers start at 1, so channel 1 is record 0; 0 and numbers past the end give nullptr.
// The pointer is into the vector and does not survive another MD_SI_Strategy_ArrayInit.
MD_SI_STRATEGY_S *MD_SI_Strategy_Get(const VMP_RES_CODE_S &stCode)
{
    if (stCode.u8ChlID == 0 || stCode.u8ChlID > gstMd.vecStgy.size())
        return nullptr;
    return &gstMd.vecStgy[stCode.u8ChlID - 1u];
}

uint32_t MD_SI_Strategy_ArrayInit()
{
    const uint32_t u32Num = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // One zeroed record per channel. As u8StreamNum is 0, every stream index is rejected until
    // MD_SI_Strategy_SetStreamInfo has been called.
    gstMd.vecStgy.assign(u32Num, MD_SI_STRATEGY_S{});
    for (uint32_t i = 0; i < u32Num; i++) {
        CORE_GetChlResCode(i + 1, &gstMd.vecStgy[i].stResCode);
        gstMd.vecStgy[i].u32StreamCap = 1;
    }
    return BP_OK;
}

uint32_t MD_SI_Strategy_Process(const VMP_RES_CODE_S &stCode, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                                const MD_MEDIA_INFO_S *pstParam)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr)
        return BP_E_NULL;
    // The MD_STREAM_MAX test is needed besides the channel's own count, because the handlers index
    // au32StreamState with the stream number minus 1.
    if (u32Stream < 1 || u32Stream > MD_STREAM_MAX || u32Stream > pstRec->u8StreamNum) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid stream index %d of chan id %d.", static_cast<int>(u32Stream),
               stCode.u8ChlID);
        return BP_E_PARAM;
    }
    // The handler's result is dropped, so BP_OK tells the caller only that the channel and stream
    // were valid, not that the step worked.
    if (u32Event < MD_SI_EVENT_BUTT && s_apfnStgy[u32Event] != nullptr)
        (void)s_apfnStgy[u32Event](pstRec, u32Stream, u32Event, u32Seq, pstParam);
    return BP_OK;
}

// Makes the missing nodes and starts their local side; the camera side waits for a SETUP event.
// Streams that have a node are skipped, so repeated calls do no harm to them. Running out of nodes
// ends the loop but keeps those already made, while a failed update costs only that stream.
uint32_t MD_SI_Strategy_Init(const VMP_RES_CODE_S &stCode)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr)
        return BP_E_NULL;
    for (uint32_t i = 1; i <= pstRec->u8StreamNum; i++) {
        const MD_ENC_POINT_S stPoint = MD_EncPoint(stCode, static_cast<uint8_t>(i));
        if (MD_SI_ArrayGetNodeByEncCode(stPoint) != nullptr)
            continue;
        MD_SI_CCB_S *pstNode = MD_SI_ArrayAllocNode();
        if (pstNode == nullptr) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
            return BP_E_NOMEM;
        }
        MD_SI_InitBlock(stPoint, pstNode);
        if (MD_SI_UpdateBlock(pstRec->u8Protocol, AddrOf(*pstRec), pstRec->u16Port, pstNode) != BP_OK) {
            MD_SI_ArrayFreeNode(pstNode);
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fail to update SI block %d.", static_cast<int>(i));
            continue;
        }
        (void)MD_SI_StartLocalLive(pstNode);
    }
    return BP_OK;
}

// Only stores the values; nodes take them over at the next setup or rebuild. With a null address
// the port is stored as 0 too, whatever was passed.
void MD_SI_Strategy_SetStreamInfo(const VMP_RES_CODE_S &stCode, uint8_t u8Num, const BP_ADDR_S *pstAddr,
                                  uint16_t u16Port, uint8_t u8Protocol)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr)
        return;
    pstRec->u8StreamNum = u8Num;
    pstRec->stAddr = pstAddr != nullptr ? *pstAddr : BP_ADDR_S{};
    pstRec->u16Port = pstAddr != nullptr ? u16Port : 0;
    pstRec->u8Protocol = u8Protocol;
}

// The flag by itself neither starts nor stops a stream. At 0 answers and timeouts are dropped, but
// ProcSRStop does not test it, so streams can still be stopped afterwards.
void MD_SI_Strategy_SetNetEnable(const VMP_RES_CODE_S &stCode, uint8_t u8Flag)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec != nullptr)
        pstRec->u8NetFlag = u8Flag;
}

void MD_SI_Strategy_SetStreamCap(const VMP_RES_CODE_S &stCode, uint32_t u32Cap)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec != nullptr)
        pstRec->u32StreamCap = u32Cap;
}

// Returns the stored capability value as it is: 1 after MD_SI_Strategy_ArrayInit, and 0 for an
// unknown channel.
uint32_t MD_SI_Strategy_IsStreamEnable(const VMP_RES_CODE_S &stCode)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return 0;
    }
    return pstRec->u32StreamCap;
}

// Starts at 2, so stream 1 keeps its node. Call it before storing a smaller stream count, because
// nodes above the stored count are not visited.
void MD_SI_Strategy_FreeSubStreams(const VMP_RES_CODE_S &stCode)
{
    MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(stCode);
    if (pstRec == nullptr)
        return;
    for (uint32_t i = 2; i <= pstRec->u8StreamNum; i++) {
        MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(stCode, static_cast<uint8_t>(i)));
        if (pstNode == nullptr)
            continue;
        (void)MD_SI_StopLocalLive(pstNode);
        MD_SI_ArrayFreeNode(pstNode);
    }
}
