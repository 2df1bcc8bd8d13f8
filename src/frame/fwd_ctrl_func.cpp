/*
 * Request forwarding: the queue, the request and receive threads, the
 * entries of requests in flight, answer reassembly, time-outs and the
 * maintenance commands of module "fwd".
 */
#include "src/frame/fwd_ctrl_func.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sys/sys_clock.h"

namespace {

// Holds the module for code that is given no module pointer: the data callback, the maintenance
// commands, the statistics and the sequence setter read it through FWD_GetModule and have to
// expect nullptr. FWD_Destroy clears it only after both threads have ended.
std::atomic<FWD_MODULE_S *> g_pstFwd{nullptr};

/* Why an answer goes to the requester. */
enum FWD_RESP_REASON_E : uint32_t {
    FWD_RESP_RECVD = 0,   /* the remote answer, relayed */
    FWD_RESP_TIMEOUT = 1, /* none came in time: u8Type 3, status 114 */
    FWD_RESP_REFUSED = 2, /* it could not be framed: u8Type 3, status 112 */
};

/* What one chunk of answer data did to its entry. */
enum FWD_RECV_STEP_E : uint32_t {
    FWD_RECV_MORE = 0,    /* the answer is not complete yet */
    FWD_RECV_WHOLE = 1,   /* the answer is complete */
    FWD_RECV_REFUSED = 2, /* the answer's header is refused */
};

/* ---- Circular lists with a head element ------------------------------ */

template <class T>
void FwdListInit(T *pstHead)
{
    // An empty list is a head linked to itself, so adding and removing need no test for nullptr. A
    // walk ends when it is back at the head, which is no record.
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

template <class T>
void FwdListAddTail(T *pstHead, T *pstNode)
{
    // The node's own links are set first, because the old tail is still read from the head's
    // pstPrev, which the last line overwrites. On an empty list pstPrev is the head itself, so the
    // third line sets the head's pstNext and the node becomes both first and last.
    pstNode->pstNext = pstHead;
    pstNode->pstPrev = pstHead->pstPrev;
    pstHead->pstPrev->pstNext = pstNode;
    pstHead->pstPrev = pstNode;
}

/* A record that leaves its list has its links poisoned before it is freed. */
template <class T>
void FwdListDel(T *pstNode)
{
    // The neighbours are joined while the node's links are still valid, since the next two lines
    // overwrite them. The node must be in a list and must not be the head; neither is checked.
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = reinterpret_cast<T *>(static_cast<uintptr_t>(0x00100100u));
    pstNode->pstPrev = reinterpret_cast<T *>(static_cast<uintptr_t>(0x00200200u));
}

uint32_t FwdDstIp(const FWD_BASIC_INFO_S *pstInfo)
{
    uint32_t u32Ip = 0;
    memcpy(&u32Ip, pstInfo->stDstAddr.au8Addr, sizeof(u32Ip));
    return u32Ip; /* network order */
}

/* ---- Threads ----------------------------------------------------------- */

/* Sleeps u32Ms of platform time; false once the module is to stop. */
bool FwdSleep(FWD_MODULE_S *pstFwd, uint32_t u32Ms)
{
    std::unique_lock<std::mutex> lk(pstFwd->mtxThr);
    // The end time is fixed once before the loop, so a wake-up that comes early only resumes the
    // wait for the same moment and does not lengthen it. The stop flag is tested under the lock
    // FwdStopThreads sets it with, so a stop between test and wait is not missed.
    const uint64_t u64End = SYS_ClockMonoMs() + u32Ms;
    while (pstFwd->bStop == 0 && SYS_ClockMonoMs() < u64End)
        (void)SYS_ClockWaitUntil(pstFwd->cvThr, lk, u64End);
    return pstFwd->bStop == 0;
}

// Must be the last thing a thread does with the module, because FWD_Destroy frees it once the
// count is 0. The notification is sent with the lock held: the waiter cannot go on, and so cannot
// destroy the condition variable, before this thread is done notifying.
void FwdThreadExit(FWD_MODULE_S *pstFwd)
{
    std::lock_guard<std::mutex> lk(pstFwd->mtxThr);
    --pstFwd->u32Threads;
    pstFwd->cvThr.notify_all();
}

// Counts the thread before creating it. Counted afterwards, a thread that ended at once would
// lower the count below zero, and a stop in between would not wait for it. When creation fails,
// FwdThreadExit takes the count back.
uint32_t FwdStartThread(FWD_MODULE_S *pstFwd, void *(*pfnThread)(void *))
{
    {
        std::lock_guard<std::mutex> lk(pstFwd->mtxThr);
        ++pstFwd->u32Threads;
    }
    uint32_t u32Ret = BP_thr_create(pfnThread, pstFwd);
    if (u32Ret != BP_OK)
        FwdThreadExit(pstFwd);
    return u32Ret;
}

// Returns only when no counted thread is left. Both threads look at bStop once per pass, so the
// wait lasts until a send or receive call already under way has returned. The caller must hold
// neither the entry nor the request lock, since a thread may need them to finish its pass. bStop
// stays 1 afterwards.
void FwdStopThreads(FWD_MODULE_S *pstFwd)
{
    std::unique_lock<std::mutex> lk(pstFwd->mtxThr);
    pstFwd->bStop = 1;
    pstFwd->cvThr.notify_all();
    pstFwd->cvThr.wait(lk, [&] { return pstFwd->u32Threads == 0; });
}

/* ---- Answers to the requester ----------------------------------------- */

/* An immediate failure answer to a request still in the handler. */
void __FWD_ModuleSendRsp(FWD_MODULE_S *pstFwd, VMP_MSG_OBJ_S *pstObj, uint32_t u32Err)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return;
    }
    pstObj->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_FAIL;
    pstObj->pstRspMsg->u16Status = static_cast<uint16_t>(u32Err);
    u32Ret = BP_SendRespMsg(pstFwd->stMod.hModHandle, pstObj->pstRspMsg);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_SendRespMsg failed.");
    BP_FreeMsgData(pstObj->pstRspMsg);
    // The pointer is cleared because the message has just been freed and the object outlives this
    // call.
    pstObj->pstRspMsg = nullptr;
}

/* Sends the requester its answer under its own header. Entry lock held. */
uint32_t __FWD_SendRspDataMsg(FWD_MODULE_S *pstFwd, uint32_t eRespReason, const FWD_ENTRY_NODE_S *pstEntry)
{
    if (eRespReason > FWD_RESP_REFUSED) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Send RESP eRespReason(%d) invalid.", static_cast<int>(eRespReason));
        return BP_E_PARAM;
    }
    if (pstEntry->pstRspMsg == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "The EntryNode's RspMsg is null,CBID(%u),SrcMod(%u).",
                 pstEntry->u32CtrlBlockID, pstEntry->u32SrcModId);
        return BP_E_NULL;
    }
    const bool bRelay = eRespReason == FWD_RESP_RECVD;
    BP_MSG_HEAD_S *pstMsg = nullptr;
    // Only a relayed answer needs room for a body; the two failure answers are a bare header.
    // u32TotalRspLen already includes the header, so it is the whole message length.
    uint32_t u32Ret = BP_CreateLengthMsg(pstFwd->stMod.u32ModId, bRelay ? pstEntry->u32TotalRspLen : BP_MSG_HEAD_LEN,
                                         &pstMsg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg.");
        return BP_E_NOMEM;
    }
    // The prepared response supplies the header, so the requester sees its own sequence number and
    // not the forwarding number the remote answered with. Of the remote's header only type and
    // status are carried over below.
    memcpy(pstMsg, pstEntry->pstRspMsg, BP_MSG_HEAD_LEN);
    pstMsg->u8ByteOrder = 0;
    if (bRelay) {
        BP_MSG_HEAD_S stRemote;
        memcpy(&stRemote, pstEntry->pcSocketRspBuf, BP_MSG_HEAD_LEN);
        pstMsg->u8Type = stRemote.u8Type;
        pstMsg->u16Status = stRemote.u16Status;
        // The length comes from what was really received, header excluded: for an answer of
        // BP_MSG_HEAD_LEN + 100 bytes the content length is 100, and the same 100 bytes are copied
        // behind the header.
        pstMsg->u32ContentLength = pstEntry->u32TotalRspLen - BP_MSG_HEAD_LEN;
        memcpy(reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN, pstEntry->pcSocketRspBuf + BP_MSG_HEAD_LEN,
               pstEntry->u32TotalRspLen - BP_MSG_HEAD_LEN);
    } else {
        pstMsg->u8Type = BP_MSG_TYPE_RSP_FAIL;
        pstMsg->u16Status = eRespReason == FWD_RESP_TIMEOUT ? BP_E_TIMEOUT : BP_E_GENERAL;
        pstMsg->u32ContentLength = 0;
    }
    u32Ret = BP_SendAsyncMsg(pstFwd->stMod.hModHandle, pstEntry->u32SrcModId, pstMsg);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendAsyncMsg to ModID(%u).", pstEntry->u32SrcModId);
    BP_FreeMsgData(pstMsg);
    return u32Ret;
}

/* ---- Queue ------------------------------------------------------------- */

uint32_t __FWD_PushReqMsgToList(FWD_MODULE_S *pstFwd, BP_MSG_HEAD_S *pstMsg, const FWD_BASIC_INFO_S *pstInfo)
{
    // On success the queue owns pstMsg, and the request thread or FWD_Destroy frees it. On either
    // failure it still belongs to the caller. The limit is tested under the same lock as the
    // insertion, so two handlers cannot both take the last place.
    std::lock_guard<std::mutex> lk(pstFwd->mtxReq);
    if (pstFwd->u32ReqNum >= FWD_MAX_REQ_NUM) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Request message list is Full.");
        return BP_E_NOMEM;
    }
    auto *pstNode = static_cast<FWD_REQ_MSG_NODE_S *>(
        BP_MEM_MallocEx(pstFwd->stMod.u32ModId, sizeof(FWD_REQ_MSG_NODE_S), __FILE__, __LINE__));
    if (pstNode == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fwd malloc req msg node failed.");
        return BP_E_NOMEM;
    }
    pstNode->pstMsg = pstMsg;
    pstNode->stFwdInfo = *pstInfo;
    FwdListAddTail(&pstFwd->stReqHead, pstNode);
    ++pstFwd->u32ReqNum;
    CORE_LOG(BP_LOG_DETAIL, 0, "FWD Recv Inner msg & push in list SUCCESS.");
    return BP_OK;
}

/* The oldest queued request, taken out; nullptr when none waits. */
FWD_REQ_MSG_NODE_S *FwdPopReqMsg(FWD_MODULE_S *pstFwd)
{
    std::lock_guard<std::mutex> lk(pstFwd->mtxReq);
    // An empty list has to be caught here: its pstNext is the head, which would otherwise be
    // unlinked and handed out as a record.
    if (pstFwd->u32ReqNum == 0)
        return nullptr;
    FWD_REQ_MSG_NODE_S *pstNode = pstFwd->stReqHead.pstNext;
    FwdListDel(pstNode);
    --pstFwd->u32ReqNum;
    return pstNode;
}

/* ---- Entries (entry lock held unless said) ----------------------------- */

bool FwdSeqInUse(const FWD_MODULE_S *pstFwd, uint32_t u32Seq)
{
    for (const FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext; p != &pstFwd->stEntryHead; p = p->pstNext)
        if (p->u32FwdSeqnum == u32Seq)
            return true;
    return false;
}

// Steps the counter until no entry in flight carries the number, then stores the result as the new
// counter. With the counter at 41 and 42 still in flight, 42 is rejected, 43 is returned and the
// counter becomes 43. The entry lock must stay held until the new entry is listed, otherwise the
// number is not yet seen as taken.
uint32_t __FWD_CreateUniqueMsgSeq(FWD_MODULE_S *pstFwd)
{
    uint32_t u32Seq = ++pstFwd->u32MsgSeqnum;
    while (FwdSeqInUse(pstFwd, u32Seq)) {
        ++u32Seq;
        if (u32Seq == 0xFFFFFFFFu)
            u32Seq = FWD_SEQ_START;
    }
    pstFwd->u32MsgSeqnum = u32Seq;
    CORE_LOG(BP_LOG_DETAIL, 0, "FWD Create a new u32MsgSeqnum(%u).", u32Seq);
    return u32Seq;
}

// Registers a one-shot timer with the interval in force now. The caller holds the entry lock,
// which also guards u32TimeOutMs. The output id is written only on success, so a caller that set
// it to 0 can tell whether there is a timer to stop.
uint32_t __FWD_StartTimer(FWD_MODULE_S *pstFwd, uint32_t *pu32TimerId)
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = pstFwd->u32TimeOutMs,
                      .pfnProc = FWD_ProcRspMsgTimeout,
                      .pArg = pstFwd,
                      .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(pstFwd->stMod.hModHandle, &stTmr);
    if (u32Ret != BP_OK)
        return u32Ret;
    *pu32TimerId = stTmr.u32TimerId;
    return BP_OK;
}

/* Entry lock NOT held: the time-out callback takes it, and the unregister
 * waits for a callback that is running. */
void __FWD_StopTimer(FWD_MODULE_S *pstFwd, uint32_t u32TimerId)
{
    uint32_t u32Ret = BP_TMR_Unregist(pstFwd->stMod.hModHandle, u32TimerId);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_TMR_Unregist failed,ulTimerId(%u).", u32TimerId);
}

// Takes over pstRsp only when it returns BP_OK; without memory the response and the timer are
// still the caller's to release.
uint32_t __FWD_AddEntryNodeToList(FWD_MODULE_S *pstFwd, uint32_t u32CtrlBlockId, uint32_t u32FwdSeq,
                                  uint32_t u32SrcModId, uint32_t u32TimerId, BP_MSG_HEAD_S *pstRsp)
{
    auto *pstEntry = static_cast<FWD_ENTRY_NODE_S *>(
        BP_MEM_MallocEx(pstFwd->stMod.u32ModId, sizeof(FWD_ENTRY_NODE_S), __FILE__, __LINE__));
    if (pstEntry == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fwd malloc node failed.");
        return BP_E_NOMEM;
    }
    // The zeros carry meaning: u32TotalRspLen 0 says that the answer's header is not complete yet,
    // and a null pcSocketRspBuf that no buffer has to be freed.
    memset(static_cast<void *>(pstEntry), 0, sizeof(*pstEntry));
    pstEntry->u32Status = FWD_ENTRY_WAITING;
    pstEntry->u32CtrlBlockID = u32CtrlBlockId;
    pstEntry->u32FwdSeqnum = u32FwdSeq;
    pstEntry->u32SrcModId = u32SrcModId;
    pstEntry->u32TimerID = u32TimerId;
    pstEntry->pstRspMsg = pstRsp;
    FwdListAddTail(&pstFwd->stEntryHead, pstEntry);
    ++pstFwd->u32EntryNum;
    return BP_OK;
}

// Several requests may share one connection, so it may be closed only when this finds no entry for
// its control block. The caller holds the entry lock across both the test and the close, or a new
// entry could slip in between.
bool FwdCtrlBlockInUse(const FWD_MODULE_S *pstFwd, uint32_t u32CtrlBlockId)
{
    for (const FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext; p != &pstFwd->stEntryHead; p = p->pstNext)
        if (p->u32CtrlBlockID == u32CtrlBlockId)
            return true;
    return false;
}

void FwdCloseConnect(uint32_t u32CtrlBlockId, uint32_t u32GroupId)
{
    BP_TUCL_CB_S stCb = {};
    stCb.u32CtrlBlockId = u32CtrlBlockId;
    stCb.u32GroupId = u32GroupId;
    uint32_t u32Ret = BP_TUCL_CloseConnect(&stCb);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_TUCL_CloseConnect failed,CtrlBlockID(%u),GrpID(%u).", u32CtrlBlockId,
                 u32GroupId);
}

/* Closes a connection that no entry uses (after a failed send). */
void __FWD_DealCleanConnect(FWD_MODULE_S *pstFwd, const BP_TUCL_CB_S *pstCb)
{
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    // The connection may be one that an earlier request still waits on; closing it then would cost
    // that request its answer.
    if (!FwdCtrlBlockInUse(pstFwd, pstCb->u32CtrlBlockId))
        FwdCloseConnect(pstCb->u32CtrlBlockId, pstCb->u32GroupId);
    if (pstFwd->u32EntryNum == 0)
        pstFwd->u32CBGrpID = 0;
}

/* Frees the entry of that forwarding sequence number and closes its
 * connection unless another entry uses it; the group id goes back to 0 with
 * the last entry. The caller has taken the entry's timer id if it must be
 * stopped. */
void __FWD_DelEntryNodeFromList(FWD_MODULE_S *pstFwd, uint32_t u32FwdSeq)
{
    FWD_ENTRY_NODE_S *pstEntry = pstFwd->stEntryHead.pstNext;
    while (pstEntry != &pstFwd->stEntryHead && pstEntry->u32FwdSeqnum != u32FwdSeq)
        pstEntry = pstEntry->pstNext;
    if (pstEntry == &pstFwd->stEntryHead)
        return;
    // Kept because the entry is gone by the time its connection is checked. The sequence number
    // arrives by value for the same reason: callers pass it straight out of the entry that is
    // freed here.
    const uint32_t u32CtrlBlockId = pstEntry->u32CtrlBlockID;
    if (pstEntry->pcSocketRspBuf != nullptr)
        BP_MEM_FreeEx(&pstEntry->pcSocketRspBuf, __FILE__, __LINE__);
    // FwdSendData clears this pointer beforehand when it wants the response back, so that the
    // response survives its entry.
    BP_FreeMsgData(pstEntry->pstRspMsg);
    FwdListDel(pstEntry);
    BP_MEM_FreeEx(&pstEntry, __FILE__, __LINE__);
    --pstFwd->u32EntryNum;
    // Runs after the entry was unlinked, so the entry does not count as a user of its own
    // connection. With two entries on block 7, deleting the first leaves the connection open and
    // deleting the second closes it.
    if (!FwdCtrlBlockInUse(pstFwd, u32CtrlBlockId)) {
        CORE_LOG(BP_LOG_DETAIL, 0, "FWD not have the same connect, call TUCL close Connect.");
        FwdCloseConnect(u32CtrlBlockId, pstFwd->u32CBGrpID);
    }
    if (pstFwd->u32EntryNum == 0) {
        CORE_LOG(BP_LOG_DETAIL, 0, "FWD CBID had built, process over,then free it, GrpID from (%u) to 0.",
                 pstFwd->u32CBGrpID);
        pstFwd->u32CBGrpID = 0;
    }
}

/* Adds one chunk of answer data to the entry. 0 with *penStep set, or 104
 * (no memory) or 112 (more bytes than the answer announced; the entry waits
 * for its time-out). */
uint32_t __FWD_DealRecvFullMsg(FWD_MODULE_S *pstFwd, FWD_ENTRY_NODE_S *pstEntry, const uint8_t *pu8Data,
                               uint32_t u32Len, FWD_RECV_STEP_E *penStep)
{
    *penStep = FWD_RECV_MORE;
    uint32_t u32Off = 0;
    // A total of 0 means the header is still being collected. It may arrive in pieces: each call
    // adds what it took to the count and leaves with FWD_RECV_MORE until the header is whole.
    // u32Off then tells how much of this chunk was header, and the rest is body.
    if (pstEntry->u32TotalRspLen == 0) {
        uint32_t u32BodyLen = 0;
        CORE_FRAME_E enFrame =
            CORE_FrameTakeHead(&pstEntry->stHead, pu8Data, u32Len, CORE_FRAME_MAX_BODY, &u32Off, &u32BodyLen);
        pstEntry->u32RecvdRspLen += u32Off;
        if (enFrame == CORE_FRAME_MORE)
            return BP_OK;
        if (enFrame == CORE_FRAME_BAD_FLAG) {
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD Rsp Msg head is not 0xBC0xBC, CtrlBlockID(%u).",
                     pstEntry->u32CtrlBlockID);
            *penStep = FWD_RECV_REFUSED;
            return BP_OK;
        }
        if (enFrame == CORE_FRAME_TOO_LONG) {
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD Rsp Msg too long, u32ContentLength(%u), CtrlBlockID(%u).",
                     u32BodyLen, pstEntry->u32CtrlBlockID);
            *penStep = FWD_RECV_REFUSED;
            return BP_OK;
        }
        // The buffer holds header and body together, because the relay reads type and status from
        // its start. CORE_FRAME_MAX_BODY was applied to the announced length before this
        // allocation.
        const uint32_t u32Total = BP_MSG_HEAD_LEN + u32BodyLen;
        pstEntry->pcSocketRspBuf =
            static_cast<uint8_t *>(BP_MEM_MallocEx(pstFwd->stMod.u32ModId, u32Total, __FILE__, __LINE__));
        if (pstEntry->pcSocketRspBuf == nullptr) {
            CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "FWD malloc Rsp Msg buffer(%u) failed.", u32Total);
            *penStep = FWD_RECV_REFUSED;
            return BP_E_NOMEM;
        }
        memcpy(pstEntry->pcSocketRspBuf, pstEntry->stHead.au8Head, BP_MSG_HEAD_LEN);
        pstEntry->u32TotalRspLen = u32Total;
    }
    // Example with a 500-byte body: the first chunk brings the header and 200 body bytes, so
    // u32Rest is 200 and the answer is incomplete. The next chunk brings 300 with u32Off 0, which
    // reaches the total. An answer without a body is whole as soon as its header is, with u32Rest
    // 0.
    const uint32_t u32Rest = u32Len - u32Off;
    // The first test protects the subtraction in the second, which would wrap to a huge value once
    // more bytes were counted than announced. After one surplus chunk the count stays above the
    // total, so later chunks are refused here too and nothing is written past the buffer.
    if (pstEntry->u32RecvdRspLen > pstEntry->u32TotalRspLen ||
        u32Rest > pstEntry->u32TotalRspLen - pstEntry->u32RecvdRspLen) {
        /* Counted but not kept: the answer stays broken until its time-out. */
        pstEntry->u32RecvdRspLen += u32Rest;
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Recved Rsp Msg ERROR, u32RecvdRspLen > u32TotalRspLen.");
        return BP_E_GENERAL;
    }
    memcpy(pstEntry->pcSocketRspBuf + pstEntry->u32RecvdRspLen, pu8Data + u32Off, u32Rest);
    pstEntry->u32RecvdRspLen += u32Rest;
    if (pstEntry->u32RecvdRspLen < pstEntry->u32TotalRspLen) {
        CORE_LOG(BP_LOG_DETAIL, 0, "Not Recved all Rsp Msg, need to recv again.");
        return BP_OK;
    }
    CORE_LOG(BP_LOG_DETAIL, 0, "Recv all Rsp Msg succeed.");
    *penStep = FWD_RECV_WHOLE;
    return BP_OK;
}

/* ---- Sending a queued request (request thread) ------------------------- */

/* Opens the forwarding connection of a request and makes its group the
 * module's. */
uint32_t FwdConnectRemote(FWD_MODULE_S *pstFwd, const FWD_BASIC_INFO_S *pstInfo, BP_TUCL_CB_S *pstCb)
{
    // The block is both request and result: it goes in with address, port, type, callback and
    // group, and callers use its control block and group ids after a successful connect. Clearing
    // it first leaves no stale id from the stack.
    memset(static_cast<void *>(pstCb), 0, sizeof(*pstCb));
    // The request carries the port in host order, the connection block in network order: port 8000
    // is 0x1f40 and goes out as the bytes 1f 40.
    pstCb->u16RemotePort = htons(pstInfo->u16DstPort);
    pstCb->u32RemoteIp = FwdDstIp(pstInfo);
    pstCb->u32Attr = 1;
    pstCb->u32ConnType = pstInfo->u8ConnectType;
    pstCb->pfnData = FWD_ProcRecvDataPfn;
    {
        // The current group goes in, or 0 when no entry is in flight. The lock is held just for
        // the read, so the receive path is not blocked while the connect runs.
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        pstCb->u32GroupId = pstFwd->u32CBGrpID;
    }
    CORE_LOG(BP_LOG_DETAIL, 0, "Fwd Call TUCL to Connnect  DstIpAddr=0x%08x, Port(%u).", ntohl(pstCb->u32RemoteIp),
             pstInfo->u16DstPort);
    uint32_t u32Ret = BP_TUCL_Connect(pstCb);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd Call TUCL to Connnect DstIpAddr=0x%08x,Port(%u)ERROR.",
                 ntohl(pstCb->u32RemoteIp), pstInfo->u16DstPort);
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Connect Remote Device ERROR.");
        return u32Ret;
    }
    // Stored back because the receive thread polls this group and FWD_ProcRecvDataPfn refuses data
    // that carries another one.
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    pstFwd->u32CBGrpID = pstCb->u32GroupId;
    return BP_OK;
}

/* Takes a forwarding sequence number for the request and records its entry
 * with a running time-out. The entry exists before a byte leaves, so an
 * answer that comes at once always finds it. The prepared response belongs
 * to the entry on success. */
uint32_t FwdRecordEntry(FWD_MODULE_S *pstFwd, BP_MSG_HEAD_S *pstMsg, const BP_TUCL_CB_S *pstCb,
                        BP_MSG_HEAD_S *pstRsp, uint32_t *pu32FwdSeq)
{
    uint32_t u32TimerId = 0;
    uint32_t u32Ret;
    {
        // Number, timer and entry are made under one lock. A very short time-out may fire before
        // the entry is listed; its callback then waits for the lock and finds the entry instead of
        // reporting an unknown timer.
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        *pu32FwdSeq = __FWD_CreateUniqueMsgSeq(pstFwd);
        // The number travels in the queue's copy of the request. The prepared response was made
        // earlier and keeps the requester's number.
        pstMsg->u32SeqNum = *pu32FwdSeq;
        u32Ret = __FWD_StartTimer(pstFwd, &u32TimerId);
        if (u32Ret != BP_OK)
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_RegTimerProc.");
        else
            u32Ret = __FWD_AddEntryNodeToList(pstFwd, pstCb->u32CtrlBlockId, *pu32FwdSeq, pstMsg->u32SrcModId,
                                              u32TimerId, pstRsp);
    }
    if (u32Ret == BP_OK)
        return BP_OK;
    CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to Start Timer, free resource.");
    // Reached when the timer runs but the entry could not be allocated. The lock has been released
    // by now, as stopping a timer requires. The connection goes next, unless another entry uses
    // it.
    if (u32TimerId != 0)
        __FWD_StopTimer(pstFwd, u32TimerId);
    __FWD_DealCleanConnect(pstFwd, pstCb);
    return u32Ret;
}

/* Sends the request's bytes. On failure the entry is taken back: its
 * prepared response returns to *ppstRsp (nullptr when the time-out already
 * answered the requester) and its connection is closed. */
uint32_t FwdSendData(FWD_MODULE_S *pstFwd, BP_MSG_HEAD_S *pstMsg, const BP_TUCL_CB_S *pstCb, uint32_t u32FwdSeq,
                     BP_MSG_HEAD_S **ppstRsp)
{
    const uint32_t u32Len = BP_MsgValidLen(pstMsg);
    CORE_LOG(BP_LOG_DETAIL, 0, "FWD Prepare data,u32FwdSeqnum(%u),u32FwdDataLen(%u).", u32FwdSeq, u32Len);
    BP_TUCL_SEND_S stSend = {.u32GroupId = pstCb->u32GroupId,
                             .u32CtrlBlockId = pstCb->u32CtrlBlockId,
                             .u32DataLen = u32Len,
                             .au32Reserved = {0, 0},
                             .pData = pstMsg};
    uint32_t u32Ret = BP_TUCL_SendData(&stSend);
    if (u32Ret == BP_OK)
        return BP_OK;
    // The entry is looked up again by its number and not through a remembered pointer, because the
    // time-out may have deleted it while the send was running. If it is gone, *ppstRsp stays
    // nullptr and there is no timer to stop.
    CORE_LOG(BP_LOG_ERROR, u32Ret, "FWD call BP_TUCL_SendData Send data error.");
    uint32_t u32TimerId = 0;
    *ppstRsp = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        for (FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext; p != &pstFwd->stEntryHead; p = p->pstNext) {
            if (p->u32FwdSeqnum != u32FwdSeq)
                continue;
            *ppstRsp = p->pstRspMsg;
            // Detached before the deletion, which frees whatever response the entry still holds;
            // the caller needs this one for its failure answer.
            p->pstRspMsg = nullptr;
            u32TimerId = p->u32TimerID;
            __FWD_DelEntryNodeFromList(pstFwd, u32FwdSeq);
            break;
        }
    }
    if (u32TimerId != 0)
        __FWD_StopTimer(pstFwd, u32TimerId);
    return u32Ret;
}

// Carries one request through prepared response, connection, entry and send. After BP_OK the
// answer comes later, from the data callback or the time-out. After a failed connect, record or
// send the failure answer goes out at once from here. The request itself stays the caller's to
// free in every case.
uint32_t FWD_SendReqMsgToRemote(FWD_MODULE_S *pstFwd, BP_MSG_HEAD_S *pstMsg, const FWD_BASIC_INFO_S *pstInfo)
{
    /* Made before the forwarding number goes in: the requester's own header
     * answers it. */
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstMsg, &pstRsp);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.");
        return u32Ret;
    }
    BP_TUCL_CB_S stCb;
    uint32_t u32FwdSeq = 0;
    u32Ret = FwdConnectRemote(pstFwd, pstInfo, &stCb);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call FWD_SendDataByTucl.");
        u32Ret = FWD_E_FORWARD;
    } else {
        // Once this succeeds the entry owns pstRsp, and the local pointer must not be used again
        // unless FwdSendData hands the response back. If it fails, pstRsp was not taken over and
        // serves the failure answer below.
        u32Ret = FwdRecordEntry(pstFwd, pstMsg, &stCb, pstRsp, &u32FwdSeq);
        if (u32Ret == BP_OK && FwdSendData(pstFwd, pstMsg, &stCb, u32FwdSeq, &pstRsp) != BP_OK) {
            CORE_LOG(BP_LOG_ERROR, FWD_E_FORWARD, "Failed to call FWD_SendDataByTucl.");
            u32Ret = FWD_E_FORWARD;
            if (pstRsp == nullptr)
                return u32Ret; /* the time-out has answered */
        }
    }
    if (u32Ret == BP_OK)
        return BP_OK;
    CORE_LOG(BP_LOG_ERROR, u32Ret, "Get req msg from list, and deal it error, resp error msg quickly.");
    pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    uint32_t u32SendRet = BP_SendRespMsg(pstFwd->stMod.hModHandle, pstRsp);
    if (u32SendRet != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32SendRet, "Push CB to LIST2 & Resp src Mod ERROR !!!.");
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

// Takes at most one request per pass and sleeps FWD_POLL_MS before each, so requests leave one at
// a time in queue order. Connect and send run here, outside the queue lock, so handlers can go on
// queueing meanwhile.
void *FWD_SendMsgToRemoteThread(void *pArg)
{
    auto *pstFwd = static_cast<FWD_MODULE_S *>(pArg);
    while (FwdSleep(pstFwd, FWD_POLL_MS)) {
        FWD_REQ_MSG_NODE_S *pstNode = FwdPopReqMsg(pstFwd);
        if (pstNode == nullptr)
            continue;
        uint32_t u32Ret = FWD_SendReqMsgToRemote(pstFwd, pstNode->pstMsg, &pstNode->stFwdInfo);
        if (u32Ret != BP_OK)
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call FWD_SendReqMsgToRemote.");
        // Message and node are freed whatever the result was, since the send worked on the queue's
        // copy and the entry keeps only the prepared response.
        BP_FreeMsgData(pstNode->pstMsg);
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
        CORE_LOG(BP_LOG_DETAIL, u32Ret, "Deal req msg thread,pop a req msg from list & deal result(%u).", u32Ret);
    }
    FwdThreadExit(pstFwd);
    return nullptr;
}

// Drives reception for the module's group. The entry lock covers only the look at the count and
// the group id and is released before the platform call, because FWD_ProcRecvDataPfn takes the
// same lock. With no entry in flight the pass ends without a read.
void *FWD_RecvRemoteMsgThread(void *pArg)
{
    auto *pstFwd = static_cast<FWD_MODULE_S *>(pArg);
    while (FwdSleep(pstFwd, FWD_POLL_MS)) {
        BP_TUCL_CB_S stCb = {};
        {
            std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
            if (pstFwd->u32EntryNum == 0)
                continue;
            stCb.u32GroupId = pstFwd->u32CBGrpID;
        }
        (void)BP_TUCL_HandleMsg(FWD_HANDLE_MAX_READS, &stCb);
    }
    FwdThreadExit(pstFwd);
    return nullptr;
}

/* ---- Maintenance ------------------------------------------------------- */

const char *FwdConnTypeText(uint8_t u8Type)
{
    return u8Type == BP_TUCL_CONN_UDP ? "UDP" : "TCP";
}

} // namespace

FWD_MODULE_S *FWD_GetModule()
{
    return g_pstFwd.load();
}

void FWD_SetModule(FWD_MODULE_S *pstFwd)
{
    g_pstFwd.store(pstFwd);
}

// Expects lists, locks and stMod to be set up already, because the threads use them at once.
// Either both threads run on return or neither does.
uint32_t FWD_Init(FWD_MODULE_S *pstFwd)
{
    uint32_t u32Ret = FwdStartThread(pstFwd, FWD_SendMsgToRemoteThread);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd create send msg to remote thread failed.");
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd creat Deal Req Msg thread failed.");
        return u32Ret;
    }
    u32Ret = FwdStartThread(pstFwd, FWD_RecvRemoteMsgThread);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd create recv remote msg thread failed.");
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd creat Deal Rsp Msg thread failed.");
        // The thread already started is stopped and waited for, so none uses the module after the
        // error return. bStop is then put back to 0, or threads started by a later call would end
        // on their first pass.
        FwdStopThreads(pstFwd);
        std::lock_guard<std::mutex> lk(pstFwd->mtxThr);
        pstFwd->bStop = 0;
        return u32Ret;
    }
    return BP_OK;
}

// Runs as the platform's request handler and only queues: it decodes, copies the message and
// leaves connecting to the request thread. BP_OK therefore means queued, not sent. On failure the
// requester gets a failure answer whose status is the error code, and the copy is freed here
// because the queue did not take it.
uint32_t FWD_ProcForwardInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstFwd = static_cast<FWD_MODULE_S *>(pvModule);
    auto *pstReq = VMP_As<VMP_FWD_DATA_INNER_MSG_S>(pstObj);
    if (pstFwd == nullptr || pstReq == nullptr)
        return BP_E_NULL;
    CORE_LOG(BP_LOG_DETAIL, 0, "FWD Enter in Recv Inner vmp FWD_ProcForwardInnerMsg.");
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode vmp req message.");
        u32Ret = FWD_E_DECODE;
    } else {
        FWD_BASIC_INFO_S stInfo;
        memcpy(&stInfo, pstReq->stFwdInfo.Body(), sizeof(stInfo));
        const BP_MSG_HEAD_S *pstMsg = pstObj->pstReqMsg;
        CORE_LOG(BP_LOG_DETAIL, 0, "Recv Inner vmp to DstIpAddr=0x%08x, u16DstPort=%u.", ntohl(FwdDstIp(&stInfo)),
                 stInfo.u16DstPort);
        CORE_LOG(BP_LOG_DETAIL, 0, "Inner vmp head: Type(%u) Cmd(%u) SeqNum(%u) SrcModId(%u) ContentLength(%u).",
                 pstMsg->u8Type, pstMsg->u16Command, pstMsg->u32SeqNum, pstMsg->u32SrcModId,
                 BP_MsgContentLen(pstMsg));
        // The length is what the message really holds, and the copy's content length is set to
        // match: with BP_MSG_HEAD_LEN + 64 bytes the header announces 64. The remote would
        // otherwise wait for bytes that are never sent, or take surplus bytes for a new message.
        const uint32_t u32Len = BP_MsgValidLen(pstMsg);
        u32Ret = BP_CreateLengthMsg(pstFwd->stMod.u32ModId, u32Len, &pstCopy);
        if (u32Ret != BP_OK) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg.");
        } else {
            memcpy(pstCopy, pstMsg, u32Len);
            /* What goes to the remote is exactly the bytes there are. */
            pstCopy->u8ByteOrder = 0;
            pstCopy->u32ContentLength = u32Len - BP_MSG_HEAD_LEN;
            u32Ret = __FWD_PushReqMsgToList(pstFwd, pstCopy, &stInfo);
        }
    }
    if (u32Ret == BP_OK)
        return BP_OK;
    CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc fwd inner req msg.");
    BP_FreeMsgData(pstCopy);
    __FWD_ModuleSendRsp(pstFwd, pstObj, u32Ret);
    return u32Ret;
}

// Joins an arriving chunk to its request. The entry is found by group and control block, the chunk
// is added, and a complete or refused answer goes to the requester before the entry is deleted.
// All of this happens under the entry lock, so the time-out cannot answer the same request in
// between.
uint32_t FWD_ProcRecvDataPfn(uint8_t *pu8Data, uint32_t u32Len, BP_TUCL_CB_S *pstCb)
{
    if (pstCb == nullptr)
        return BP_E_PARAM;
    if (pu8Data == nullptr || u32Len == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD Recv Data ERROR.");
        return BP_E_GENERAL;
    }
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    if (pstFwd == nullptr)
        return BP_E_GENERAL;
    uint32_t u32TimerId = 0;
    uint32_t u32Ret = BP_OK;
    {
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        FWD_ENTRY_NODE_S *pstEntry = nullptr;
        if (pstCb->u32GroupId == pstFwd->u32CBGrpID) {
            // Takes the first match from the head, which is the oldest entry on that connection.
            for (FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext; p != &pstFwd->stEntryHead; p = p->pstNext) {
                if (p->u32CtrlBlockID == pstCb->u32CtrlBlockId) {
                    pstEntry = p;
                    break;
                }
            }
        }
        if (pstEntry == nullptr) {
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD not the right CB,GrpID(%u),CtrlBlockID(%u),DataLen(%u).",
                     pstCb->u32GroupId, pstCb->u32CtrlBlockId, u32Len);
            return BP_E_GENERAL;
        }
        FWD_RECV_STEP_E enStep = FWD_RECV_MORE;
        u32Ret = __FWD_DealRecvFullMsg(pstFwd, pstEntry, pu8Data, u32Len, &enStep);
        if (enStep == FWD_RECV_REFUSED) {
            /* The answer cannot be framed: the request fails now and its
             * connection goes. */
            (void)__FWD_SendRspDataMsg(pstFwd, FWD_RESP_REFUSED, pstEntry);
            u32TimerId = pstEntry->u32TimerID;
            __FWD_DelEntryNodeFromList(pstFwd, pstEntry->u32FwdSeqnum);
            u32Ret = BP_E_GENERAL;
        } else if (enStep == FWD_RECV_WHOLE) {
            u32Ret = __FWD_SendRspDataMsg(pstFwd, FWD_RESP_RECVD, pstEntry);
            if (u32Ret != BP_OK) {
                CORE_LOG(BP_LOG_ERROR, u32Ret, "FWD call __FWD_SendRspDataMsg ERROR, u32FwdSeqnum(%u).",
                         pstEntry->u32FwdSeqnum);
                // The entry stays listed with its timer running, so the time-out still tries a
                // failure answer and then frees it. The status is shown by the entry list command.
                pstEntry->u32Status = FWD_ENTRY_RELAY_FAILED;
                return BP_E_PARAM;
            }
            u32TimerId = pstEntry->u32TimerID;
            __FWD_DelEntryNodeFromList(pstFwd, pstEntry->u32FwdSeqnum);
        }
    }
    // Done after the lock is released, since the unregister waits for a running callback and that
    // callback may be waiting for this lock. Such a late callback finds no entry, logs that and
    // returns. An id of 0 means the answer is incomplete and the timer must go on.
    if (u32TimerId != 0)
        __FWD_StopTimer(pstFwd, u32TimerId);
    return u32Ret;
}

// Finds the entry by timer id, sends the failure answer and deletes the entry even if that send
// failed, because no other timer would come back for it. Not finding one is an expected outcome
// when the answer arrived while this call waited for the lock.
void FWD_ProcRspMsgTimeout(uint32_t u32TimerId, void *pArg)
{
    auto *pstFwd = static_cast<FWD_MODULE_S *>(pArg);
    if (pstFwd == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    FWD_ENTRY_NODE_S *pstEntry = pstFwd->stEntryHead.pstNext;
    while (pstEntry != &pstFwd->stEntryHead && pstEntry->u32TimerID != u32TimerId)
        pstEntry = pstEntry->pstNext;
    if (pstEntry == &pstFwd->stEntryHead) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD not find u32TimerID(%u).", u32TimerId);
        return;
    }
    // The one-shot timer has fired and needs no unregistering; doing it from its own callback
    // would wait for itself.
    pstEntry->u32TimerID = 0;
    if (__FWD_SendRspDataMsg(pstFwd, FWD_RESP_TIMEOUT, pstEntry) != BP_OK)
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FWD call __FWD_SendRspDataMsg ERROR, u32TimerID(%u).", u32TimerId);
    __FWD_DelEntryNodeFromList(pstFwd, pstEntry->u32FwdSeqnum);
}

void FWD_Mt_DispEntryList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    if (pstFwd == nullptr)
        return;
    // Held for the whole listing, so no entry is freed while it is being printed; answers and
    // time-outs wait until it is done.
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Group Ctrl ID", pstFwd->u32CBGrpID);
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Total Entry Num", pstFwd->u32EntryNum);
    for (const FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext; p != &pstFwd->stEntryHead; p = p->pstNext) {
        BP_MtPrint(hMod, "\r\n");
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "Entry status", p->u32Status);
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "Ctrl BlockID", p->u32CtrlBlockID);
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "FwdSeqNum", p->u32FwdSeqnum);
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "SrcModID", p->u32SrcModId);
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "TimerID", p->u32TimerID);
        BP_MtPrint(hMod, "\r\n %-15s:%-16p", "RspMsgAddr", static_cast<const void *>(p->pstRspMsg));
    }
}

void FWD_Mt_DispReqMsgList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    if (pstFwd == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstFwd->mtxReq);
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "ReqMsg List Count", pstFwd->u32ReqNum);
    for (const FWD_REQ_MSG_NODE_S *p = pstFwd->stReqHead.pstNext; p != &pstFwd->stReqHead; p = p->pstNext) {
        // The family is set on a copy, for printing only, so the queued request stays as it was
        // received.
        BP_ADDR_S stAddr = p->stFwdInfo.stDstAddr;
        stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        char szAddr[64] = "";
        (void)BP_inet_ntop(&stAddr, szAddr, sizeof(szAddr));
        BP_MtPrint(hMod, "\r\n");
        BP_MtPrint(hMod, "\r\n %-15s:%-24s", "Dst IP Addr", szAddr);
        BP_MtPrint(hMod, "\r\n %-15s:%-12u", "Port", p->stFwdInfo.u16DstPort);
        BP_MtPrint(hMod, "\r\n %-15s:%-24s", "Connect Type", FwdConnTypeText(p->stFwdInfo.u8ConnectType));
        BP_MtPrint(hMod, "\r\n %-15s:%-16p", "ReqMsgAddr", static_cast<const void *>(p->pstMsg));
    }
}

void FWD_Mt_SetTimeOut(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    const char *pszVal = nullptr;
    int64_t s64Val = -1;
    // The first character must be a digit because strtoull also accepts leading blanks and signs
    // and would turn "-1" into a huge number. The later tests refuse trailing text such as "50x"
    // and values above 32 bits such as 4294967296. In these cases s64Val stays -1, while 0 is
    // accepted.
    if (BP_MT_GetStrParam(pstParams, 0, &pszVal) == BP_OK && pszVal[0] >= '0' && pszVal[0] <= '9') {
        char *pszEnd = nullptr;
        errno = 0;
        const unsigned long long ullVal = strtoull(pszVal, &pszEnd, 10);
        if (errno == 0 && *pszEnd == '\0' && ullVal <= UINT32_MAX)
            s64Val = static_cast<int64_t>(ullVal);
    }
    if (pstFwd == nullptr || s64Val < 0) {
        BP_MtPrint(hMod, "\r\nGet param failed");
        return;
    }
    const auto u32TimeOut = static_cast<uint32_t>(s64Val);
    {
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        // Applies to requests sent from now on; timers already running keep the interval they were
        // started with.
        pstFwd->u32TimeOutMs = u32TimeOut;
    }
    BP_MtPrint(hMod, "\r\n %-24s%-12u", "Set TimeOutInterval to", u32TimeOut);
}

uint32_t FWD_GetStats(FWD_STATS_S *pstStats)
{
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    if (pstStats == nullptr)
        return BP_E_NULL;
    if (pstFwd == nullptr)
        return BP_E_NOMOD;
    {
        // The two locks are taken one after the other and never together, so the request count may
        // be from a slightly earlier moment than the entry figures. A request on its way from
        // queue to entry can be missing from both.
        std::lock_guard<std::mutex> lk(pstFwd->mtxReq);
        pstStats->u32ReqNum = pstFwd->u32ReqNum;
    }
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    pstStats->u32EntryNum = pstFwd->u32EntryNum;
    pstStats->u32CBGrpID = pstFwd->u32CBGrpID;
    pstStats->u32TimeOutMs = pstFwd->u32TimeOutMs;
    pstStats->u32MsgSeqnum = pstFwd->u32MsgSeqnum;
    return BP_OK;
}

// Sets the last number used, not the next one: after 99 the next request gets 100 if no entry in
// flight holds it.
uint32_t FWD_SetSeqCounter(uint32_t u32Seq)
{
    FWD_MODULE_S *pstFwd = FWD_GetModule();
    if (pstFwd == nullptr)
        return BP_E_NOMOD;
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    pstFwd->u32MsgSeqnum = u32Seq;
    return BP_OK;
}

// The order matters: first the platform stops calling in, then the threads end, then the global
// pointer is cleared, and only then are entries and queued requests freed. The pointer outlasts
// the threads because the receive thread's data callback still looks it up. The cast relies on
// stMod lying at the start of the module.
void FWD_Destroy(CORE_MOD_S *pstMod)
{
    if (pstMod == nullptr)
        return;
    auto *pstFwd = reinterpret_cast<FWD_MODULE_S *>(pstMod);
    /* No request, time-out or command runs once the platform forgets it. */
    if (pstMod->hModHandle != 0)
        (void)BP_ModDeInit(pstMod->hModHandle);
    FwdStopThreads(pstFwd);
    FWD_MODULE_S *pstExpected = pstFwd;
    // Clears the pointer only if it still names this module, so destroying one that was never
    // published, or was replaced, leaves the current one in place.
    g_pstFwd.compare_exchange_strong(pstExpected, nullptr);
    {
        std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
        // Each deletion lowers the count and closes the connection with its last user. As long as
        // the count is not 0, pstNext is a real entry and not the head.
        while (pstFwd->u32EntryNum != 0)
            __FWD_DelEntryNodeFromList(pstFwd, pstFwd->stEntryHead.pstNext->u32FwdSeqnum);
    }
    while (FWD_REQ_MSG_NODE_S *pstNode = FwdPopReqMsg(pstFwd)) {
        BP_FreeMsgData(pstNode->pstMsg);
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
    }
    // Destructor and release are separate steps because the memory comes from the platform
    // allocator: the first ends the locks and condition variable, the second gives the block back.
    pstFwd->~FWD_MODULE_S();
    void *pvMod = pstMod;
    BP_MEM_FreeEx(&pvMod, __FILE__, __LINE__);
}
