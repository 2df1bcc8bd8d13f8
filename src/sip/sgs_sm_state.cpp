/*
 * The media session state table: 5 states by 14 events. Handlers send what
 * the state asks for ("media" / "vod" requests, SIP answers, BYE), set the
 * next state themselves and return 0 or the error; the producers decide
 * from that whether the block goes.
 */
#include <cstdio>
#include <cstring>

#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"

namespace {

using SM_HANDLER_PF = uint32_t (*)(const void *pData, SGS_SM_CCB_S *pstCcb);

/* The lines a teardown logs, each written out whole so that it can be
 * searched for as it appears in the log: a failed stop of the live task, a
 * failed close of the playback task, a service type without a task, and the
 * failed 487 answer or BYE. */
struct SM_TEARDOWN_TEXTS_S {
    // Picked when the service type is SGS_SM_SRV_PLAY; the other types that have a task use the
    // playback line below.
    const char *pszStopLive;
    const char *pszVodClose;
    // Its only argument is the service type, while the other three lines take the type and then
    // the error. A text with a second %u here would read an argument that StopTask does not pass.
    const char *pszBadType;
    const char *pszAnswer; /* none after a BYE from the platform */
};

// This set and the next two go to TeardownInvite, so their last line reports a 487 that could not
// be sent. The sets for the later states go with a BYE instead, because the INVITE has had its
// final answer by then.
const SM_TEARDOWN_TEXTS_S g_stCancelInInvite = {
    "[stop monitor failed] Fail to proc cancel event in invite while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc cancel event in invite while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc cancel event in invite.",
    "Fail to send 487 sip rsp failed while proc cancel event in invite which srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stVmpTimeoutInInvite = {
    "[stop monitor failed] Fail to proc vmp timeout event in invite while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc vmp timeout event in invite while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc vmp timeout event in invite.",
    "[send 487 sip rsp failed] Fail to proc vmp timeout event in invite while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stSysExcInInvite = {
    "[stop monitor failed] Fail to proc sys exception event in invite while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc sys exception event in invite while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc sys exception event in invite.",
    "[send 487 sip rsp failed] Fail to proc sys exception event in invite while srvType is (%u), err is %u."};
// From here to g_stSysExcInActive the sets are passed to TeardownBye, and the last line of each
// reports a failed BYE.
const SM_TEARDOWN_TEXTS_S g_stSipTimeoutInWaitAck = {
    "[stop monitor failed] Fail to proc wait ack timeout event in waitack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc wait ack timeout event in waitack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc wait ack timeout event in waitack.",
    "[send bye sip msg failed] Fail to proc wait ack timeout event in waitack while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stCancelInWaitAck = {
    "[stop monitor failed] Fail to proc cancel event in wait ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc cancel event in wait ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc cancel event in wait ack.",
    "Fail to send bye sip msg failed while proc cancel event in wait ack which srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stSysExcInWaitAck = {
    "[stop monitor failed] Fail to proc sys exception event in wait ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc sys exception event in wait ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc sys exception event in wait ack.",
    "[send bye sip msg failed] Fail to proc sys exception event in wait ack while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stAckErrInAck = {
    "[stop monitor failed] Fail to proc ack error event in ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc ack error event in ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc ack error event in ack.",
    "[send bye sip msg failed] Fail to proc ack error event in ack while srvType is (%u), err is %u."};
// Used by AckOkInAck when a control that was held back in Ack cannot be sent to "vod". The session
// is already Active at that moment, although the texts say "in ack".
const SM_TEARDOWN_TEXTS_S g_stPendingCtrlInAck = {
    "[stop monitor failed] Fail to proc pending ctrl event in ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc pending ctrl event in ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc pending ctrl event in ack.",
    "[send bye sip msg failed] Fail to proc pending ctrl event in ack while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stVmpTimeoutInAck = {
    "[stop monitor failed] Fail to proc vmp timeout event in ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc vmp timeout event in ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc vmp timeout event in ack.",
    "[send bye sip msg failed] Fail to proc vmp timeout event in ack while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stSysExcInAck = {
    "[stop monitor failed] Fail to proc sys exception event in ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc sys exception event in ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc sys exception event in ack.",
    "[send bye sip msg failed] Fail to proc sys exception event in ack while srvType is (%u), err is %u."};
// CtrlErrInActive uses this set: in Active, the event that means a refused start in Ack stands for
// a refused play control.
const SM_TEARDOWN_TEXTS_S g_stAckErrInActive = {
    "[stop monitor failed] Fail to proc ack error event in active while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc ack error event in active while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc ack error event in active.",
    "[send bye sip msg failed] Fail to proc ack error event in active while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stVmpTimeoutInActive = {
    "[stop monitor failed] Fail to proc vmp timeout event in active while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc vmp timeout event in active while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc vmp timeout event in active.",
    "[send bye sip msg failed] Fail to proc vmp timeout event in active while srvType is (%u), err is %u."};
const SM_TEARDOWN_TEXTS_S g_stSysExcInActive = {
    "[stop monitor failed] Fail to proc sys exception event in active while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc sys exception event in active while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc sys exception event in active.",
    "[send bye sip msg failed] Fail to proc sys exception event in active while srvType is (%u), err is %u."};

// The sets with a null answer line fit ByeStop only, which never reads that field. TeardownInvite
// and TeardownBye would hand the null pointer to the log as its format as soon as their SIP
// message failed.
const SM_TEARDOWN_TEXTS_S g_stByeInWaitAck = {
    "[stop monitor failed] Fail to proc bye event in waitack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc bye event in waitack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc bye event in waitack.",
    nullptr};
const SM_TEARDOWN_TEXTS_S g_stByeInAck = {
    "[stop monitor failed] Fail to proc bye event in ack while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc bye event in ack while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc bye event in ack.",
    nullptr};
const SM_TEARDOWN_TEXTS_S g_stByeInActive = {
    "[stop monitor failed] Fail to proc bye event in active while srvType is (%u), err is %u.",
    "[vod close failed] Fail to proc bye event in active while srvType is (%u), err is %u.",
    "Invalid srv type(%u) while proc bye event in active.",
    nullptr};

/* The texts above are the format: the argument lists are checked here by
 * hand (a service type, then the error; the bad type line: the type; the
 * changed-address and lost-server lines: the error). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

/* Stops the live or playback task behind the session; 102 for a service
 * that has none (logged with the handler's own line). */
uint32_t StopTask(const SGS_SM_CCB_S &st, const SM_TEARDOWN_TEXTS_S &stTexts)
{
    // A range check, not a list: every type up to SGS_SM_SRV_DOWNLOAD counts as having a task. A
    // new type without a task must therefore be numbered above it, and one with a task at or below
    // it.
    if (st.SrvType > SGS_SM_SRV_DOWNLOAD) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, stTexts.pszBadType, st.SrvType);
        return BP_E_PARAM;
    }
    // The service type selects which kind of task is stopped and TaskNo which one, so both must
    // still be those of the running session when a teardown begins.
    const uint32_t u32Ret = SGS_SM_SrvStopReqInExcetion(st.SrvType, st.TaskNo);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, st.SrvType == SGS_SM_SRV_PLAY ? stTexts.pszStopLive : stTexts.pszVodClose,
                st.SrvType, u32Ret);
    // A failed stop is logged but still gives BP_OK, so that the caller goes on to the 487 or BYE
    // and the platform is not left with an open dialog. The only error a caller can see from here
    // is the service type without a task.
    return BP_OK;
}

/* Before the 200 OK: stop the task, answer the INVITE 487, Initial. */
uint32_t TeardownInvite(SGS_SM_CCB_S *pstCcb, const SM_TEARDOWN_TEXTS_S &stTexts)
{
    // The null check sits here so that the one-line handlers can pass their block on unchecked.
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // Only a service type without a task gets in here. The session goes to Initial with no 487
    // sent, and the producer gets BP_E_PARAM.
    if (StopTask(*pstCcb, stTexts) != BP_OK) {
        pstCcb->State = SGS_SM_STATE_INITIAL;
        return BP_E_PARAM;
    }
    // With bStackAnswered set, no 487 is sent and the step counts as done. Otherwise the answer is
    // built from the SIP header kept in the block since the INVITE.
    const uint32_t u32Ret = pstCcb->bStackAnswered ? BP_OK : SGS_SM_NoneBodySipRsp(487, &pstCcb->SipHead);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszAnswer, pstCcb->SrvType, u32Ret);
    // Initial is set whether or not the 487 went out; the error is only returned. Example: the
    // stop fails and the 487 succeeds, so one error line is logged, the state is Initial and the
    // result is BP_OK.
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return u32Ret;
}

/* After the 200 OK: stop the task, send BYE, Initial. */
uint32_t TeardownBye(SGS_SM_CCB_S *pstCcb, const SM_TEARDOWN_TEXTS_S &stTexts)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // As in TeardownInvite, this is the service type without a task: Initial and BP_E_PARAM, with
    // no BYE. A stop that merely failed does not end here but goes on to the BYE.
    if (StopTask(*pstCcb, stTexts) != BP_OK) {
        pstCcb->State = SGS_SM_STATE_INITIAL;
        return BP_E_PARAM;
    }
    // After a 200 OK the dialog exists, so it has to be ended with a request of its own; a 487 can
    // only answer an INVITE that is still open.
    const uint32_t u32Ret = SGS_SM_ByeSipReq(pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszAnswer, pstCcb->SrvType, u32Ret);
    // Set after a failed BYE too, so every call with a valid block leaves the session in Initial.
    // The return value tells only whether the BYE could be sent.
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return u32Ret;
}

/* A changed address or a lost server: the state's system-exception
 * teardown, a failure logged with the event's own line (the error). */
uint32_t SysExcLogged(uint32_t (*pfnSysExc)(const void *, SGS_SM_CCB_S *), const void *pData, SGS_SM_CCB_S *pstCcb,
                      const char *pszFail)
{
    // No null check is needed here: the teardown behind the pointer makes it and returns
    // BP_E_PARAM. When a BYE or 487 fails, two lines are logged, first the teardown's own with the
    // service type and then this one with the event.
    const uint32_t u32Ret = pfnSysExc(pData, pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, pszFail, u32Ret);
    return u32Ret;
}

#pragma GCC diagnostic pop

/* The platform ended the dialog: stop the task only. A service type without
 * a task is 102 (its line names the state the BYE came in). */
uint32_t ByeStop(SGS_SM_CCB_S *pstCcb, const SM_TEARDOWN_TEXTS_S &stTexts, uint32_t u32State)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // No SIP message is sent from here, unlike in the two teardowns, because the dialog was ended
    // by the other side.
    const uint32_t u32Ret = StopTask(*pstCcb, stTexts);
    // StopTask hides a failed stop, so this is the service type without a task. Two lines are
    // logged for it, the bad type line and the one below, and the state is left as it was.
    if (u32Ret != BP_OK) {
        // The state comes from the handler and serves only to choose the text; any value other
        // than WaitAck and Ack gets the active line.
        if (u32State == SGS_SM_STATE_WAIT_ACK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc bye event in waitack while srvType is (%u), err is %u.",
                    pstCcb->SrvType, u32Ret);
        else if (u32State == SGS_SM_STATE_ACK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc bye event in ack while srvType is (%u), err is %u.",
                    pstCcb->SrvType, u32Ret);
        else
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc bye event in active while srvType is (%u), err is %u.",
                    pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return BP_OK;
}

/* ---- Initial ---- */

uint32_t InviteInInitial(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    // Initial is the one state where pData is a media address. The pointer is cast without any
    // check of its type, so the producer of the event must pass a PTM_MEDIA_IP_S.
    if (pstCcb == nullptr || pData == nullptr)
        return BP_E_PARAM;
    const auto &stPeer = *static_cast<const PTM_MEDIA_IP_S *>(pData);
    uint32_t u32Ret;
    if (pstCcb->SrvType == SGS_SM_SRV_PLAY)
        u32Ret = SGS_SM_SetupMonitorVMPReq(stPeer, pstCcb);
    else if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK || pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD)
        u32Ret = SGS_SM_VodOpenVMPReq(stPeer, pstCcb);
    else
        u32Ret = BP_E_PARAM;
    // On failure the session stays in Initial and no SIP answer is sent from here; the error goes
    // back to the producer.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc invite event in init while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    // Set only after the request was accepted. From now on the answer arrives as the invite ok or
    // invite error event, which have handlers in the Invite row only.
    pstCcb->State = SGS_SM_STATE_INVITE;
    return BP_OK;
}

/* ---- Invite ---- */

uint32_t InviteOkInInvite(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    // For this event pData must be an SGS_SM_INVITE_OK_S, not the address that the invite event
    // carries.
    if (pstCcb == nullptr || pData == nullptr)
        return BP_E_PARAM;
    // The awaited answer is here, so its timer is stopped before anything can fail; otherwise it
    // could still expire on a session that has moved on.
    SGS_SM_StopTimer(pstCcb);
    if (pstCcb->SrvType > SGS_SM_SRV_DOWNLOAD)
        return BP_E_PARAM;
    // The 200 OK goes out first and the timer for the ACK is started only if that worked. The
    // session moves to WaitAck when both have succeeded; an error in either is logged and returned
    // with the state unchanged.
    uint32_t u32Ret = SGS_SM_InviteOkSipRsp(*static_cast<const SGS_SM_INVITE_OK_S *>(pData), pstCcb);
    if (u32Ret == BP_OK)
        u32Ret = SGS_SM_StartTimer(pstCcb, true);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc invite ok event in invite while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    pstCcb->State = SGS_SM_STATE_WAIT_ACK;
    return BP_OK;
}

// The task could not be set up, so there is nothing to stop and TeardownInvite is not used: only
// the 487 is sent. If that fails, the state remains Invite and the producer gets the error.
uint32_t InviteErrInInvite(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    if (pstCcb->SrvType > SGS_SM_SRV_DOWNLOAD)
        return BP_E_PARAM;
    const uint32_t u32Ret = SGS_SM_NoneBodySipRsp(487, &pstCcb->SipHead);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc invite err event in invite while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return BP_OK;
}

// Like the other teardown handlers it ignores pData; the block and the set of texts are all that
// the shared function needs.
uint32_t CancelInInvite(const void *, SGS_SM_CCB_S *pstCcb) { return TeardownInvite(pstCcb, g_stCancelInInvite); }
uint32_t VmpTimeoutInInvite(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownInvite(pstCcb, g_stVmpTimeoutInInvite);
}
// Has no column of its own in the table. It is reached through IpChangeInInvite and
// SrvOfflineInInvite, which pass it to SysExcLogged; the handlers of the same kind in the later
// states work likewise.
uint32_t SysExcInInvite(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownInvite(pstCcb, g_stSysExcInInvite);
}

/* A changed address or a lost server: the system-exception teardown. */
uint32_t IpChangeInInvite(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    // SysExcLogged returns the teardown's result unchanged, so the producer sees the same value as
    // after a direct call.
    return SysExcLogged(SysExcInInvite, pData, pstCcb, "Fail to proc ip change event in invite state, err is %u.");
}
uint32_t SrvOfflineInInvite(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInInvite, pData, pstCcb, "Fail to proc server offline event in invite state, err is %u.");
}

/* ---- WaitAck ---- */

uint32_t AckInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // Ends the wait that InviteOkInInvite started. Without it the timer could still fire and its
    // event reach a session that is already being started.
    SGS_SM_StopTimer(pstCcb);
    uint32_t u32Ret;
    // Until here the task was only set up or opened; the ACK is what makes it run, with a start
    // for live and a play for playback and download.
    if (pstCcb->SrvType == SGS_SM_SRV_PLAY)
        u32Ret = SGS_SM_StartMonitorVMPReq(pstCcb);
    else if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK || pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD)
        u32Ret = SGS_SM_VodPlayVMPReq(pstCcb);
    else
        u32Ret = BP_E_PARAM;
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc ack event in wait ack while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    // Ack means that the start or play request is out and its answer is awaited. AckOkInAck then
    // takes the session to Active, and AckErrInAck closes it.
    pstCcb->State = SGS_SM_STATE_ACK;
    return BP_OK;
}

// The ACK never came. The 200 OK has already been sent, so the task is stopped and the dialog is
// closed with a BYE.
uint32_t SipTimeoutInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, g_stSipTimeoutInWaitAck);
}
uint32_t ByeInWaitAck(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, g_stByeInWaitAck, SGS_SM_STATE_WAIT_ACK); }
uint32_t CancelInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, g_stCancelInWaitAck);
}
// Used by the two handlers below, not by the table.
uint32_t SysExcInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, g_stSysExcInWaitAck);
}

uint32_t IpChangeInWaitAck(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInWaitAck, pData, pstCcb, "Fail to proc ip change event in wait ack state, err is %u.");
}
uint32_t SrvOfflineInWaitAck(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInWaitAck, pData, pstCcb, "Fail to proc server offline event in wait ack state, err is %u.");
}

/* ---- Ack ---- */

uint32_t VodEndInActive(const void *, SGS_SM_CCB_S *pstCcb);

// The start or play was accepted. What arrived during the wait is settled here from two flags.
// Neither set: just Active. Only the end: handled as an end in Active. Only the control: one more
// play request. Both: the play request alone, and the end is dropped.
uint32_t AckOkInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // The answer has come, so the timer must be stopped before a held control sends a new request
    // below.
    SGS_SM_StopTimer(pstCcb);
    // Set first because the steps below belong to Active: VodEndInActive leaves the state alone,
    // and a teardown must be able to overwrite it with Initial. Setting it at the end would bring
    // a closed session back to Active.
    pstCcb->State = SGS_SM_STATE_ACTIVE;
    /* A control the platform sent meanwhile plays again: an end before it
     * is no longer the session's end. */
    const bool bEnded = pstCcb->bEndPending && !pstCcb->bCtrlPending;
    // Cleared even when a control overrides the end, so that an old end cannot be reported after a
    // later answer. The decision was therefore copied to bEnded beforehand.
    pstCcb->bEndPending = false;
    if (bEnded)
        return VodEndInActive(nullptr, pstCcb);
    if (!pstCcb->bCtrlPending)
        return BP_OK;
    /* The control the platform sent meanwhile, with its latest scale and
     * range; one "vod" cannot take closes the session, as in Active. */
    pstCcb->bCtrlPending = false;
    // The request takes its parameters from the block, so several controls received during the
    // wait result in this single play.
    const uint32_t u32Ret = SGS_SM_VodPlayVMPReq(pstCcb);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc ctrl event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        (void)TeardownBye(pstCcb, g_stPendingCtrlInAck);
    }
    // BP_OK also after a teardown, whose own result is dropped: the accepted start has been
    // handled, and the closed session shows in its Initial state.
    return BP_OK;
}

/* A play control before "vod" answered the first play: kept for that
 * answer (the platform's INFO is answered 200; it is carried out). */
uint32_t CtrlInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // A live session has no play control; the event is refused with BP_E_PARAM and nothing is
    // kept.
    if (pstCcb->SrvType != SGS_SM_SRV_PLAYBACK && pstCcb->SrvType != SGS_SM_SRV_DOWNLOAD)
        return BP_E_PARAM;
    // A flag and not a count: two controls before the answer lead to one play request. The order
    // relative to an end is not kept either, so a pending control wins whichever came first.
    pstCcb->bCtrlPending = true;
    return BP_OK;
}

// An end reported before the answer to the first play is only noted here. AckOkInAck passes it on
// once the session is Active, unless a control is pending as well.
uint32_t VodEndInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    pstCcb->bEndPending = true;
    return BP_OK;
}

// The start or play was refused: the task is stopped and the platform gets a BYE.
uint32_t AckErrInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    (void)TeardownBye(pstCcb, g_stAckErrInAck);
    // The result of the teardown is dropped because the event itself has been dealt with; a BYE
    // that could not be sent appears in the log only.
    return BP_OK;
}

// No answer came to the start or play request, which ends the session in the same way as a
// refusal.
uint32_t VmpTimeoutInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    (void)TeardownBye(pstCcb, g_stVmpTimeoutInAck);
    // TeardownBye returns BP_E_PARAM for a null block and for a service type without a task alike.
    // As its result is dropped, the null block is tested again here to keep that one error
    // visible.
    return pstCcb == nullptr ? BP_E_PARAM : BP_OK;
}
uint32_t ByeInAck(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, g_stByeInAck, SGS_SM_STATE_ACK); }
uint32_t SysExcInAck(const void *, SGS_SM_CCB_S *pstCcb) { return TeardownBye(pstCcb, g_stSysExcInAck); }

// Unlike the timeout and error handlers above, this one does return the result of the teardown, so
// a failed BYE reaches the producer.
uint32_t IpChangeInAck(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInAck, pData, pstCcb, "Fail to proc ip change event in ack state, err is %u.");
}
uint32_t SrvOfflineInAck(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInAck, pData, pstCcb, "Fail to proc server offline event in ack state, err is %u.");
}

/* ---- Active ---- */

uint32_t CtrlOkInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // The answer to a control ends the wait for it. The session is in Active already and stays
    // there, so for playback and download nothing else is left to do.
    SGS_SM_StopTimer(pstCcb);
    if (pstCcb->SrvType != SGS_SM_SRV_PLAYBACK && pstCcb->SrvType != SGS_SM_SRV_DOWNLOAD) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fail to proc ctrl ok in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, BP_E_PARAM);
        return BP_E_PARAM;
    }
    return BP_OK;
}

/* A play control "vod" refused or never answered: the session would play
 * on out of the platform's control, so it is closed (205 and BYE). */
uint32_t CtrlErrInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    // Tested before the timer is touched, so the result of TeardownBye can be dropped below: the
    // null case can no longer come from there.
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc play ctrl failed.");
    (void)TeardownBye(pstCcb, g_stAckErrInActive);
    return BP_OK;
}

// Same pattern as in Ack: the session is closed with a BYE, and only a null block is reported to
// the producer.
uint32_t VmpTimeoutInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    (void)TeardownBye(pstCcb, g_stVmpTimeoutInActive);
    return pstCcb == nullptr ? BP_E_PARAM : BP_OK;
}

uint32_t ByeInActive(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, g_stByeInActive, SGS_SM_STATE_ACTIVE); }

// Sends the control at once, as no first play is outstanding any more; in Ack the same event is
// only kept. The answer comes back as CtrlOkInActive or CtrlErrInActive.
uint32_t CtrlInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // The starting value is the result for every type that is neither playback nor download, so a
    // control on a live session is logged and refused without a request.
    uint32_t u32Ret = BP_E_PARAM;
    if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK || pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD)
        u32Ret = SGS_SM_VodPlayVMPReq(pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc ctrl event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    // The state is not changed on either path; a request that could not be sent is left to the
    // producer to act on.
    return u32Ret;
}

uint32_t SysExcInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, g_stSysExcInActive);
}

uint32_t IpChangeInActive(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInActive, pData, pstCcb, "Fail to proc ip change event in active state, err is %u.");
}
uint32_t SrvOfflineInActive(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    return SysExcLogged(SysExcInActive, pData, pstCcb, "Fail to proc server offline event in active state, err is %u.");
}

// Reports the end of the recording to the platform with a SIP message. It does not stop the task
// or leave Active; the session is closed by a later event, such as the BYE from the platform.
// AckOkInAck calls it directly for an end that was held back.
uint32_t VodEndInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Ret = SGS_SM_MessageSipReq(pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[send call msg failed] proc Vod end event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    // A message that could not be sent is logged only, so that the producer does not take a lost
    // notice for a failed session.
    return BP_OK;
}

/* Rows: states; columns: events, in the order of SGS_SM_EVENT_E. */
const SM_HANDLER_PF g_aapfnTable[SGS_SM_STATE_BUTT][SGS_SM_EVENT_BUTT] = {
    /* Initial */
    {InviteInInitial, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    /* Invite */
    {nullptr, InviteOkInInvite, InviteErrInInvite, nullptr, nullptr, nullptr, nullptr, nullptr, CancelInInvite,
     VmpTimeoutInInvite, nullptr, IpChangeInInvite, SrvOfflineInInvite, nullptr},
    /* WaitAck */
    {nullptr, nullptr, nullptr, SipTimeoutInWaitAck, AckInWaitAck, nullptr, nullptr, ByeInWaitAck, CancelInWaitAck,
     nullptr, nullptr, IpChangeInWaitAck, SrvOfflineInWaitAck, nullptr},
    /* Ack */
    {nullptr, nullptr, nullptr, nullptr, nullptr, AckOkInAck, AckErrInAck, ByeInAck, nullptr, VmpTimeoutInAck,
     CtrlInAck, IpChangeInAck, SrvOfflineInAck, VodEndInAck},
    /* Active */
    {nullptr, nullptr, nullptr, nullptr, nullptr, CtrlOkInActive, CtrlErrInActive, ByeInActive, nullptr,
     VmpTimeoutInActive, CtrlInActive, IpChangeInActive, SrvOfflineInActive, VodEndInActive},
};

} // namespace

// The single way into the table: the current state selects the row and the event the column, and
// the handler found there does the rest. The next state is not returned; it is in the block when
// the call is back.
uint32_t SGS_SM_StateProc(SGS_SM_CCB_S *pstCcb, uint32_t u32Event, const void *pData)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // Both values index the table, so both are checked first. With 5 states and 14 events the last
    // valid pair is state 4 with event 13; event 14 is refused with BP_E_PARAM.
    if (u32Event >= SGS_SM_EVENT_BUTT || pstCcb->State >= SGS_SM_STATE_BUTT) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param of event(%u) state (%u).", u32Event, pstCcb->State);
        return BP_E_PARAM;
    }
    const SM_HANDLER_PF pfn = g_aapfnTable[pstCcb->State][u32Event];
    // An empty cell means that the event has no effect in this state, which is normal when
    // messages cross. A BYE in Initial (row 0, column 7), for instance, is noted in the log,
    // changes nothing and gives BP_OK, so the caller cannot tell it from a handled event.
    if (pfn == nullptr) {
        SGS_LOG(BP_LOG_NOTICE, 0, "sgs sm state proc event(%u) fail in state (%u).", u32Event, pstCcb->State);
        return BP_OK;
    }
    // pData is passed on unchecked. Only the invite and invite ok handlers read it, and each
    // expects its own structure; the other events may pass null.
    return pfn(pData, pstCcb);
}
