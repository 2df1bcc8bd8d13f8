/*
 * Replenishment streams: "anr" plays a camera's own recording of a gap into
 * the channel's stream-4 stream-in node (11024 start, stop, delete) and
 * changes the replay's speed (11043, forwarded to the camera side). One
 * strategy block per digital channel holds the camera's address, the gap
 * and the start's answer, which is held until the camera side has started
 * the replay, failed or timed out. The module reaches all of it through
 * the hook table only.
 */
#include <cstdio>
#include <new>

#include "platform/drv/drv.h"

#include "src/frame/core_sync.h"
#include "src/media/media.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

// Starts with null entries. MD_Anr_HookCtor and MD_Anr_MtHookCtor fill them, so a caller must test
// an entry or be sure that the constructor for it has run.
MD_ANR_HOOK_S gstMdAnrHook = {};

namespace {

// Values of the operation byte in an 11024 request. They are fixed by the message, and any other
// value is answered with BP_E_PARAM.
enum : uint8_t { ANR_OP_START = 0, ANR_OP_STOP = 1, ANR_OP_DELETE = 2 };

// Seconds a speed change waits for the camera side; the requester's own answer goes out only after
// that wait has ended.
constexpr uint32_t kPlaySpeedWaitSec = 10;

// Sized once by __MD_Anr_Init and not resized until the next init or MD_Anr_Reset. The pointers
// that MD_Anr_GetCCB returns point into this storage, so growing it while the module runs would
// leave them dangling.
std::vector<MD_ANR_STRATEGY_CCB_S> g_vecCcb;

/* Sends a held answer with a code (a failure never goes out as 0). */
void AnswerHeld(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t u32Code)
{
    // No held answer is a normal case: the event handlers and the strategy's failure path may both
    // call this for one event, and only the first call sends.
    if (pstCcb->pstRspMsg == nullptr)
        return;
    // The message leaves the block before it is sent, so the block never points at a message that
    // has been passed on and a later ClearCCB cannot free it.
    BP_MSG_HEAD_S *pstRsp = pstCcb->pstRspMsg;
    pstCcb->pstRspMsg = nullptr;
    (void)MD_SendRespMsg(gstMd.hMod, pstRsp, u32Code);
}

// Frees a held answer without sending it. Where the requester still has to hear a result,
// AnswerHeld must run first, as the strategy's failure path does.
void ClearCCB(MD_ANR_STRATEGY_CCB_S *pstCcb)
{
    if (pstCcb->pstRspMsg != nullptr)
        BP_FreeMsgData(pstCcb->pstRspMsg);
    *pstCcb = MD_ANR_STRATEGY_CCB_S{};
}

// Finds the stream-in node by channel and stream rather than by session. Set-up, stop and timeout
// need this way because they carry no camera answer to take a session id from. May return nullptr.
MD_SI_CCB_S *KeyedNode(const VMP_RES_CODE_S &stCode, uint32_t u32Stream)
{
    return MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(stCode, static_cast<uint8_t>(u32Stream)));
}

// Passes one event to the node's state machine and logs a failure without handling it; clean-up is
// left to the caller. pstInfo may be nullptr, as it is for a start or stop request. The log text
// is the same for each event, so the event number tells them apart.
uint32_t Drive(MD_SI_CCB_S *pstNode, uint32_t u32Event, const MD_MEDIA_INFO_S *pstInfo)
{
    uint32_t u32Ret = MD_SI_DriveNetLive(pstNode, u32Event, pstInfo);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed start net live(event %u).",
               pstNode->stEncPoint.stResCode.u8ChlID, u32Event);
    return u32Ret;
}

/* ---- Strategy handlers ---- */

using ANR_SI_PF = uint32_t (*)(MD_ANR_STRATEGY_CCB_S *, uint32_t, uint32_t, uint32_t, const MD_MEDIA_INFO_S *);

// Brings the node's stage-in media information up to date, then drives the set-up event. It does
// not touch the held answer on failure, so both callers, the start request and the event table,
// can answer in their own way.
uint32_t __MD_Anr_SI_ProcSetup(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                               const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = KeyedNode(pstCcb->stResCode, u32Stream);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed to get si ccb.", pstCcb->stResCode.u8ChlID);
        return BP_E_NULL;
    }
    // The refresh is skipped in two cases: the node is still at the local stage with a local node
    // id of 0, or it has no stage array. A local stage with id 5, or a later stage with any id, is
    // refreshed. The array can be gone because __MD_Anr_SI_ProcStartOK releases it.
    if ((pstNode->u8Stage != MD_SI_STAGE_LOCAL || pstNode->au32NodeId[MD_SI_STAGE_LOCAL] != 0) &&
        pstNode->pstStages != nullptr) {
        MD_SI_STRATEGY_S stStgy{};
        stStgy.stResCode = pstCcb->stResCode;
        uint32_t u32Ret =
            MD_SI_Update_MediaInfo(stStgy, pstNode->u8Protocol, &pstNode->pstStages[MD_SI_STAGE_IN].stInfo);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr fail to update si media info %u.", u32Ret);
            return u32Ret;
        }
    }
    return Drive(pstNode, u32Event, pstInfo);
}

// Drives the release event on the channel's own node. Stop, delete and the failure paths all come
// through here. The strategy block and its held answer stay as they are.
uint32_t __MD_Anr_SI_ProcRelease(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                                 const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = KeyedNode(pstCcb->stResCode, u32Stream);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed to get SI block.", pstCcb->stResCode.u8ChlID);
        return BP_E_NULL;
    }
    return Drive(pstNode, u32Event, pstInfo);
}

// Looks the node up by channel, since a timeout has no answer and so no session. The requester
// gets BP_E_TIMEOUT even when driving the node fails; the strategy's later attempt to answer then
// finds nothing held.
uint32_t __MD_Anr_SI_ProcTimeout(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t u32Stream, uint32_t u32Event, uint32_t,
                                 const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = KeyedNode(pstCcb->stResCode, u32Stream);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed to get si ccb.", pstCcb->stResCode.u8ChlID);
        return BP_E_NULL;
    }
    uint32_t u32Ret = Drive(pstNode, u32Event, pstInfo);
    AnswerHeld(pstCcb, BP_E_TIMEOUT);
    return u32Ret;
}

/* The node of a camera answer; a session id of 0 (no answer) names none. */
MD_SI_CCB_S *NodeOfSession(uint32_t u32Seq) { return u32Seq != 0 ? MD_SI_ArrayGetNodeBySeq(u32Seq) : nullptr; }

// Moves the node on after the camera side accepted the set-up. The requester is not answered yet,
// because the replay still has to start.
uint32_t __MD_Anr_SI_ProcSetupOK(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t, uint32_t u32Event, uint32_t u32Seq,
                                 const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = NodeOfSession(u32Seq);
    // An answer whose session matches no node is logged and reported as BP_OK. An error code here
    // would make the strategy answer the requester and clear the block because of an answer that
    // belongs to no current node.
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_NOTICE, 0, "Media anr chl %u failed to get si ccb(sessid %u).", pstCcb->stResCode.u8ChlID,
               u32Seq);
        return BP_OK;
    }
    return Drive(pstNode, u32Event, pstInfo);
}

// The replay is running: this is the point where the held start request is answered with success.
// If driving the node fails, the answer stays held so that the strategy can send it with the
// failure code.
uint32_t __MD_Anr_SI_ProcStartOK(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t, uint32_t u32Event, uint32_t u32Seq,
                                 const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = NodeOfSession(u32Seq);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_NOTICE, 0, "Media anr chl %u failed to get si ccb(sessid).", pstCcb->stResCode.u8ChlID);
        return BP_OK;
    }
    uint32_t u32Ret = Drive(pstNode, u32Event, pstInfo);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The stage array is released once the start is complete. Code that runs later on this node
    // has to test the pointer, as __MD_Anr_SI_ProcSetup does.
    pstNode->pstStages.reset();
    AnswerHeld(pstCcb, BP_OK);
    return BP_OK;
}

// Serves both the set-up and the start error. The node is driven first and the requester answered
// afterwards, whatever the node returned. __MD_Anr_RecordAnrErrCode must have run before, since
// the status sent here is read from the held message.
uint32_t __MD_Anr_SI_ProcErr(MD_ANR_STRATEGY_CCB_S *pstCcb, uint32_t, uint32_t u32Event, uint32_t u32Seq,
                             const MD_MEDIA_INFO_S *pstInfo)
{
    MD_SI_CCB_S *pstNode = NodeOfSession(u32Seq);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_NOTICE, 0, "Media anr chl %u failed to get si ccb(sessid %u).", pstCcb->stResCode.u8ChlID,
               u32Seq);
        return BP_OK;
    }
    uint32_t u32Ret = Drive(pstNode, u32Event, pstInfo);
    /* the camera side's status, written by the answer's error record; a
     * failure is never reported as success */
    if (pstCcb->pstRspMsg != nullptr)
        AnswerHeld(pstCcb, pstCcb->pstRspMsg->u16Status != 0 ? uint32_t{pstCcb->pstRspMsg->u16Status} : uint32_t{BP_E_FAILED});
    return u32Ret;
}

// Indexed by the event number, so the order must follow the MD_SI_EVENT values. A nullptr entry is
// an event this stream does not handle.
const ANR_SI_PF s_apfnAnrStgy[MD_SI_EVENT_BUTT] = {
    __MD_Anr_SI_ProcSetup,   __MD_Anr_SI_ProcSetupOK, __MD_Anr_SI_ProcErr, __MD_Anr_SI_ProcStartOK,
    __MD_Anr_SI_ProcErr,     __MD_Anr_SI_ProcRelease, nullptr,             nullptr,
    __MD_Anr_SI_ProcTimeout, nullptr,
};

// Entry for stream events: finds the channel's block, runs the handler for the event and cleans up
// when it fails. A failed handler ends the attempt: the requester is answered and the block
// emptied. A missing block or handler returns BP_E_NULL before any of that, leaving the state
// untouched.
uint32_t __MD_Anr_SI_Strategy_Process(const VMP_RES_CODE_S &stCode, uint32_t u32Stream, uint32_t u32Event,
                                      uint32_t u32Seq, const MD_MEDIA_INFO_S *pstInfo)
{
    MD_ANR_STRATEGY_CCB_S *pstCcb = MD_Anr_GetCCB(stCode);
    if (pstCcb == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed find strategy ccb.", stCode.u8ChlID);
        return BP_E_NULL;
    }
    // The range test comes before the table access, so an event number of MD_SI_EVENT_BUTT or more
    // never reads past the end.
    ANR_SI_PF pfn = u32Event < MD_SI_EVENT_BUTT ? s_apfnAnrStgy[u32Event] : nullptr;
    if (pfn == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = pfn(pstCcb, u32Stream, u32Event, u32Seq, pstInfo);
    if (u32Ret == BP_OK)
        return BP_OK;
    MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed anr si func(index %u event %u sessid %u).", stCode.u8ChlID,
           u32Stream, u32Event, u32Seq);
    /* the channel's own node is released: after a set-up or start answer
     * a lookup by the empty session would find another channel's node */
    if (u32Event == MD_SI_EVENT_SETUP || u32Event == MD_SI_EVENT_SETUP_OK || u32Event == MD_SI_EVENT_START_OK)
        (void)__MD_Anr_SI_ProcRelease(pstCcb, u32Stream, MD_SI_EVENT_STOP, 0, nullptr);
    // The answer must go out before the block is cleared, because ClearCCB would free it unsent.
    // Where the handler has already answered, as after a timeout, this does nothing.
    AnswerHeld(pstCcb, u32Ret);
    ClearCCB(pstCcb);
    return u32Ret;
}

// Stores the camera side's status in the held answer, where __MD_Anr_SI_ProcErr picks it up. It
// has to run before the error event reaches the strategy, which sends the message away. Other
// events and a missing channel code are ignored with BP_OK.
uint32_t __MD_Anr_RecordAnrErrCode(uint32_t u32Status, uint32_t u32Event, const VMP_RES_CODE_S *pstCode)
{
    if ((u32Event != MD_SI_EVENT_SETUP_ERR && u32Event != MD_SI_EVENT_START_ERR) || pstCode == nullptr)
        return BP_OK;
    MD_ANR_STRATEGY_CCB_S *pstCcb = MD_Anr_GetCCB(*pstCode);
    if (pstCcb == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed find strategy ccb.", pstCode->u8ChlID);
        return BP_E_NULL;
    }
    // The message keeps only the low 16 bits. A status of 0x10000 is stored as 0, which
    // __MD_Anr_SI_ProcErr then sends as BP_E_FAILED.
    if (pstCcb->pstRspMsg != nullptr)
        pstCcb->pstRspMsg->u16Status = static_cast<uint16_t>(u32Status);
    return BP_OK;
}

/* ---- 11024 ---- */

uint32_t __MD_Anr_InitCCB(MD_ANR_STRATEGY_CCB_S *pstCcb, VMP_ANR_MEDIA_CTRL_INNER_MSG_S *pstMsg,
                          BP_MSG_HEAD_S *pstRsp)
{
    const VMP_RES_CODE_S &stCode = *pstMsg->stResCode.Body();
    pstCcb->stResCode = stCode;
    RM_IPC_ABILITY_S stAbility{};
    // A failed ability lookup does not stop the start; address and port then keep the values
    // already in the block.
    if (RM_GetIPCAbility(&stCode, &stAbility) == BP_OK) {
        pstCcb->stIPCAddr = stAbility.stAddr;
        pstCcb->u16Port = stAbility.u16Port;
    }
    if (pstCcb->pstRspMsg != nullptr)
        BP_FreeMsgData(pstCcb->pstRspMsg); /* a new start replaces the answer still held */
    // From here the block owns the answer. The caller must drop its own pointer, or two places
    // would send or free the same message.
    pstCcb->pstRspMsg = pstRsp;
    pstCcb->u32BegTime = pstMsg->stTimeRange.Body()->u32Begin;
    pstCcb->u32EndTime = pstMsg->stTimeRange.Body()->u32End;
    // The service id is optional in the request; 0 stands for an absent one and is later copied to
    // the node's tag.
    pstCcb->u32ServSeq = pstMsg->stServId.u32Present != 0 ? pstMsg->stServId.Body()->u32ServId : 0;
    return BP_OK;
}

/* The channel's stream-4 node, taken from the free nodes when it has none. */
MD_SI_CCB_S *__MD_AnrGetValidSICCB(const VMP_RES_CODE_S &stCode)
{
    // Looking for an existing node first lets a repeated start reuse the channel's node instead of
    // taking a second one under the same encode point.
    const MD_ENC_POINT_S stPoint = MD_EncPoint(stCode, MD_ANR_STREAM);
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(stPoint);
    if (pstNode != nullptr)
        return pstNode;
    pstNode = MD_SI_ArrayAllocNode();
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u no free si ccb.", stCode.u8ChlID);
        return nullptr;
    }
    MD_SI_InitBlock(stPoint, pstNode);
    return pstNode;
}

/* Start: fills the block, sets the node up towards the camera; the answer
 * stays held (*pbHeld) once the set-up went out. */
uint32_t __MD_Anr_ProcAnrStart(VMP_ANR_MEDIA_CTRL_INNER_MSG_S *pstMsg, bool *pbHeld)
{
    // A start without a response message is refused, since there would be nothing to hold until
    // the camera side reports.
    if (pstMsg->pstRspMsg == nullptr)
        return BP_E_PARAM;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    MD_ANR_STRATEGY_CCB_S *pstCcb = MD_Anr_GetCCB(stCode);
    if (pstCcb == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u can not find strategy CCB.", stCode.u8ChlID);
        return BP_E_NULL;
    }
    uint32_t u32Ret = __MD_Anr_InitCCB(pstCcb, pstMsg, pstMsg->pstRspMsg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed init CCB.", stCode.u8ChlID);
        return u32Ret;
    }
    pstMsg->pstRspMsg = nullptr; /* the block holds it now */
    MD_SI_CCB_S *pstNode = __MD_AnrGetValidSICCB(stCode);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u can not find valid si ccb.", stCode.u8ChlID);
        u32Ret = BP_E_NULL;
    }
    // Each following step runs only while u32Ret is BP_OK, so a failure at any point falls through
    // to the single clean-up block below.
    if (u32Ret == BP_OK) {
        u32Ret = MD_SI_UpdateBlock(1, &pstCcb->stIPCAddr, pstCcb->u16Port, pstNode);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed to update si ccb.", stCode.u8ChlID);
    }
    if (u32Ret == BP_OK) {
        // Gap and tag are put on the node before local live and set-up run, so that both work on
        // the values of this request.
        pstNode->au32Range[0] = pstCcb->u32BegTime;
        pstNode->au32Range[1] = pstCcb->u32EndTime;
        pstNode->u32Tag = pstCcb->u32ServSeq;
        u32Ret = MD_SI_StartLocalLive(pstNode);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed start local live.", stCode.u8ChlID);
    }
    if (u32Ret == BP_OK) {
        // Called directly, not through __MD_Anr_SI_Strategy_Process: on a failure the strategy
        // would send the held answer itself, while here it has to go back to the request handler.
        u32Ret = __MD_Anr_SI_ProcSetup(pstCcb, MD_ANR_STREAM, MD_SI_EVENT_SETUP, 0, nullptr);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed start anr si setup.", stCode.u8ChlID);
    }
    // Undoes the start. The node is released if there is one, and the answer moves back from the
    // block to the message, where __MD_Anr_ProcMediaCtrlMsg sends it with the error code. *pbHeld
    // stays false, which is what tells that function to answer.
    if (u32Ret != BP_OK) {
        if (pstNode != nullptr)
            (void)__MD_Anr_SI_ProcRelease(pstCcb, MD_ANR_STREAM, MD_SI_EVENT_STOP, 0, nullptr);
        /* the failure is answered here, on the answer the block took */
        pstMsg->pstRspMsg = pstCcb->pstRspMsg;
        pstCcb->pstRspMsg = nullptr;
        return u32Ret;
    }
    *pbHeld = true;
    return BP_OK;
}

/* Stop and delete both release the channel's replenishment stream first;
 * nullptr when the channel has no strategy block (*pu32Ret says why). */
MD_ANR_STRATEGY_CCB_S *ReleaseAnrStream(const VMP_RES_CODE_S &stCode, uint32_t *pu32Ret)
{
    // A failed release is reported through *pu32Ret but still returns the block, so delete can go
    // on with its clean-up while stop passes the code to the requester.
    MD_ANR_STRATEGY_CCB_S *pstCcb = MD_Anr_GetCCB(stCode);
    if (pstCcb == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u can not find strategy ccb.", stCode.u8ChlID);
        *pu32Ret = BP_E_NULL;
        return nullptr;
    }
    *pu32Ret = __MD_Anr_SI_ProcRelease(pstCcb, MD_ANR_STREAM, MD_SI_EVENT_STOP, 0, nullptr);
    if (*pu32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, *pu32Ret, "Media anr chl %u failed release si ccb.", stCode.u8ChlID);
    return pstCcb;
}

// Stops the stream but keeps both the node and the strategy block, so a later start finds the node
// again. Delete is the operation that gives them up.
uint32_t __MD_Anr_ProcAnrStop(VMP_ANR_MEDIA_CTRL_INNER_MSG_S *pstMsg)
{
    if (pstMsg->stResCode.Body() == nullptr || pstMsg->pstRspMsg == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = BP_OK;
    (void)ReleaseAnrStream(*pstMsg->stResCode.Body(), &u32Ret);
    return u32Ret;
}

// Releases the stream, stops local live, then frees the node and clears the block. Once the node
// has been found, failures of the release or the local stop are only logged and the result is
// BP_OK. Without a node the result is BP_E_PARAM and the block is not cleared.
uint32_t __MD_Anr_ProcAnrDel(VMP_ANR_MEDIA_CTRL_INNER_MSG_S *pstMsg)
{
    if (pstMsg->stResCode.Body() == nullptr || pstMsg->pstRspMsg == nullptr)
        return BP_E_PARAM;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    MD_ANR_STRATEGY_CCB_S *pstCcb = ReleaseAnrStream(stCode, &u32Ret);
    if (pstCcb == nullptr)
        return u32Ret;
    MD_SI_CCB_S *pstNode = KeyedNode(stCode, MD_ANR_STREAM);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Media anr chl %u failed find si ccb.", stCode.u8ChlID);
        return BP_E_PARAM;
    }
    u32Ret = MD_SI_StopLocalLive(pstNode);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed stop local live.", stCode.u8ChlID);
    // Freed only after the stop has used it; pstNode must not be touched from here on.
    MD_SI_ArrayFreeNode(pstNode);
    ClearCCB(pstCcb);
    return BP_OK;
}

// Handles an 11024 request and answers it exactly once: at once for stop, delete and any failure,
// or later through the strategy block for a start that went out.
uint32_t __MD_Anr_ProcMediaCtrlMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_ANR_MEDIA_CTRL_INNER_MSG_S>(pstObj);
    // The response is created before decoding so that a request which cannot be decoded still gets
    // an answer. If creating it fails, nothing is sent.
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Media anr failed to create rsp msg.");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    uint8_t u8Chl = 0, u8Op = 0;
    bool bHeld = false;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr failed to decode req.");
        // The decoder's own code is only logged; the requester gets MD_E_DECODE for any decoding
        // failure.
        u32Ret = MD_E_DECODE;
    } else {
        u8Chl = pstMsg->stResCode.Body()->u8ChlID;
        u8Op = pstMsg->stMediaOp.Body()->u8Op;
        switch (u8Op) {
        case ANR_OP_START:
            u32Ret = __MD_Anr_ProcAnrStart(pstMsg, &bHeld);
            break;
        case ANR_OP_STOP:
            u32Ret = __MD_Anr_ProcAnrStop(pstMsg);
            break;
        case ANR_OP_DELETE:
            u32Ret = __MD_Anr_ProcAnrDel(pstMsg);
            break;
        default:
            MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Media anr chl %u invalid oper type(%u).", u8Chl, u8Op);
            u32Ret = BP_E_PARAM;
            break;
        }
    }
    // The strategy block owns the answer now and pstMsg->pstRspMsg is nullptr, so the sending code
    // below must not be reached.
    if (bHeld) {
        MD_LOG(BP_LOG_NOTICE, 0, "Media anr chl %u success media ctrl(type %u) and wait Rsp", u8Chl, u8Op);
        return BP_OK;
    }
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed media ctrl(type %u).", u8Chl, u8Op);
    if (MD_SendRespMsg(gstMd.hMod, pstMsg->pstRspMsg, u32Ret) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Media anr failed to send response message.");
    // The message was handed over for sending, so the object must not keep a pointer to it,
    // whether or not the sending worked.
    pstMsg->pstRspMsg = nullptr;
    return u32Ret;
}

/* ---- 11043 ---- */

uint32_t __MD_Anr_FwdPlaySpeedMsg(const VMP_RES_CODE_S &stCode, uint32_t u32NodeId, uint32_t u32Speed)
{
    VMP_OBJ_PTR<VMP_PLAY_SPEED_FWD_INNER_MSG_S> pstObj(VMP_CreatePlaySpeedFwdInnMsg(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "MD Anr failed VMP_CreatePlaySpeedFwdInnMsg.");
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "MD Anr failed VMP_Encode_Req.");
        // The request buffer is freed by hand on this path and the pointer cleared, so the object
        // does not go out of scope still pointing at freed memory.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stHandle.Body()->u32Value = u32NodeId;
    pstObj->stSpeed.Body()->u32Speed = u32Speed;
    MD_LOG(BP_LOG_DETAIL, 0, "MD anr play speed msg(%u %u %u)", stCode.u8ChlID, u32NodeId, u32Speed);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    /* The counter goes out as it is, without the module bits. */
    u32Ret = CORE_SyncAsk({.hMod = gstMd.hMod, .u32SrcModId = gstMd.u32ModId, .pszDst = "oag_ctrl",
                           .u16Command = VMP_MSG_PLAY_SPEED_FWD_INNER, .pfnSeq = [] { return ++gstMd.u32ReqCounter; },
                           .u32WaitSec = kPlaySpeedWaitSec, .bBareSeq = true},
                          pstObj.get(), &pstRsp, &eStep);
    // The step tells a destination module that was not found from a request that failed later; the
    // two differ only in the log, and both return the code.
    if (eStep == CORE_SYNC_NO_MODULE) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "MD Anr get module id failed!");
        return u32Ret;
    }
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "MD Anr send sync msg failed!");
        return u32Ret;
    }
    // The status is copied out first because the answer is freed on the next line.
    const uint32_t u32Status = pstRsp->u16Status;
    BP_FreeMsgData(pstRsp);
    if (u32Status != 0) {
        MD_LOG(BP_LOG_ERROR, u32Status, "MD Anr VMP_MSG_PLAY_SPEED_FWD_INNER rsp failed");
        return u32Status;
    }
    return BP_OK;
}

// The camera side knows the replay by the node id of the stage-in stage, which is sent as the
// handle. A channel without a stream-4 node has no replay to change and gets BP_E_NULL.
uint32_t __MD_Anr_ProcSpeedCtrl(VMP_PLAY_SPEED_FWD_INNER_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    MD_SI_CCB_S *pstNode = KeyedNode(stCode, MD_ANR_STREAM);
    if (pstNode == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media anr chl %u failed to get SI block.", stCode.u8ChlID);
        return BP_E_NULL;
    }
    const uint32_t u32Speed = pstMsg->stSpeed.Body()->u32Speed;
    uint32_t u32Ret = __MD_Anr_FwdPlaySpeedMsg(stCode, pstNode->au32NodeId[MD_SI_STAGE_IN], u32Speed);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr chl %u failed to fwd play speed(%u) msg(%u)", stCode.u8ChlID,
               u32Speed, u32Ret);
    return u32Ret;
}

// Unlike the media control handler it never holds the answer: the forwarding waits for its result,
// so each request that got a response object is answered before this returns.
uint32_t __MD_Anr_ProcPlaySpeedFwdMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PLAY_SPEED_FWD_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Media anr failed to create rsp msg.");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr failed to decode req.");
    else
        u32Ret = __MD_Anr_ProcSpeedCtrl(pstMsg);
    // The channel code may be absent after a failed decode, so it is tested before use and logged
    // as 0.
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Media anr failed to proc play speed ctrl(%u %u).",
               pstMsg->stResCode.Body() != nullptr ? pstMsg->stResCode.Body()->u8ChlID : 0u, u32Ret);
    if (MD_SendRespMsg(gstMd.hMod, pstMsg->pstRspMsg, u32Ret) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Media anr failed to SendRespMsg");
    pstMsg->pstRspMsg = nullptr;
    return u32Ret;
}

/* ---- Hook entries ---- */

uint32_t __MD_Anr_Init()
{
    g_vecCcb.clear();
    try {
        g_vecCcb.assign(DEV_GET_DCHANN_NUM(), MD_ANR_STRATEGY_CCB_S{});
    } catch (const std::bad_alloc &) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Media anr failed malloc strategy CCB.");
        return BP_E_NOMEM;
    }
    return BP_OK;
}

// Wraps a raw message in the object for its command and binds the handler that will process it.
// nullptr means the command is not one of this module's, or that the object could not be created.
VMP_MSG_OBJ_S *__MD_Anr_ProcMsg(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    switch (pstMsg->u16Command) {
    case VMP_MSG_ANR_MEDIA_CTRL_INNER:
        return VMP_CreateAnrMediaCtrlInnerMsg(u32ModId, pstMsg, __MD_Anr_ProcMediaCtrlMsg);
    case VMP_MSG_PLAY_SPEED_FWD_INNER:
        return VMP_CreatePlaySpeedFwdInnMsg(u32ModId, pstMsg, __MD_Anr_ProcPlaySpeedFwdMsg);
    default:
        return nullptr;
    }
}

// Prints a row for every block, also for channels without a replay; a cleared block shows the
// default values of its fields.
void __MD_Anr_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "ChlID", "IPAddr", "Port", "BegTime", "EndTime");
    for (const MD_ANR_STRATEGY_CCB_S &st : g_vecCcb) {
        char acAddr[64] = "";
        (void)BP_inet_ntop(&st.stIPCAddr, acAddr, sizeof(acAddr));
        BP_MtPrint(hMod, "\r\n %-12u", st.stResCode.u8ChlID);
        BP_MtPrint(hMod, "%-24s", acAddr);
        BP_MtPrint(hMod, "%-12u", st.u16Port);
        BP_MtPrint(hMod, "%-12u", st.u32BegTime);
        BP_MtPrint(hMod, "%-12u", st.u32EndTime);
    }
    BP_MtPrint(hMod, "\r\n");
}

} // namespace

/* Camera channels are numbered after the analog ones: the block of
 * channel n is entry n - A - 1 (n - 1 on a board without analog inputs). */
MD_ANR_STRATEGY_CCB_S *MD_Anr_GetCCB(const VMP_RES_CODE_S &stCode)
{
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    // The first test keeps the subtraction from wrapping below zero and also rejects channel 0.
    // With 16 analog and 8 digital channels, 17 gives entry 0 and 24 gives entry 7, while 16 and
    // 25 return nullptr.
    if (stCode.u8ChlID <= u32Analog || stCode.u8ChlID - u32Analog > g_vecCcb.size())
        return nullptr;
    return &g_vecCcb[stCode.u8ChlID - u32Analog - 1u];
}

// Each block is cleared before the list is emptied, which frees the answers still held without
// sending them. Afterwards no channel has a block until __MD_Anr_Init runs again.
void MD_Anr_Reset()
{
    for (MD_ANR_STRATEGY_CCB_S &st : g_vecCcb)
        ClearCCB(&st);
    g_vecCcb.clear();
}

// Publishes the functions of the unnamed namespace through the hook table. The maintenance display
// is set separately by MD_Anr_MtHookCtor, so either can be installed without the other.
void MD_Anr_HookCtor()
{
    gstMdAnrHook.pfnInit = __MD_Anr_Init;
    gstMdAnrHook.pfnMsgProc = __MD_Anr_ProcMsg;
    gstMdAnrHook.pfnSIStrategy = __MD_Anr_SI_Strategy_Process;
    gstMdAnrHook.pfnRecordErrCode = __MD_Anr_RecordAnrErrCode;
}

void MD_Anr_MtHookCtor() { gstMdAnrHook.pfnMtShow = __MD_Anr_MtShow; }
