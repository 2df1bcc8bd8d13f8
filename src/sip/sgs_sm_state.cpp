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

/* Stops the live or playback task behind the session; 102 for a service
 * that has none (logged with the handler's words). */
uint32_t StopTask(const SGS_SM_CCB_S &st, const char *pszWhat)
{
    if (st.SrvType > SGS_SM_SRV_DOWNLOAD) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid srv type(%u) while proc %s.", st.SrvType, pszWhat);
        return BP_E_PARAM;
    }
    const uint32_t u32Ret = SGS_SM_SrvStopReqInExcetion(st.SrvType, st.TaskNo);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[%s] Fail to proc %s while srvType is (%u), err is %u.",
                st.SrvType == SGS_SM_SRV_PLAY ? "stop monitor failed" : "vod close failed", pszWhat, st.SrvType,
                u32Ret);
    return BP_OK;
}

/* Before the 200 OK: stop the task, answer the INVITE 487, Initial. */
uint32_t TeardownInvite(SGS_SM_CCB_S *pstCcb, const char *pszWhat)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    if (StopTask(*pstCcb, pszWhat) != BP_OK) {
        pstCcb->State = SGS_SM_STATE_INITIAL;
        return BP_E_PARAM;
    }
    const uint32_t u32Ret = pstCcb->bStackAnswered ? BP_OK : SGS_SM_NoneBodySipRsp(487, &pstCcb->SipHead);
    if (u32Ret != BP_OK && strcmp(pszWhat, "cancel event in invite") == 0)
        SGS_LOG(BP_LOG_ERROR, u32Ret,
                "Fail to send 487 sip rsp failed while proc cancel event in invite which srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    else if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[send 487 sip rsp failed] Fail to proc %s while srvType is (%u), err is %u.",
                pszWhat, pstCcb->SrvType, u32Ret);
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return u32Ret;
}

/* After the 200 OK: stop the task, send BYE, Initial. */
uint32_t TeardownBye(SGS_SM_CCB_S *pstCcb, const char *pszWhat)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    if (StopTask(*pstCcb, pszWhat) != BP_OK) {
        pstCcb->State = SGS_SM_STATE_INITIAL;
        return BP_E_PARAM;
    }
    const uint32_t u32Ret = SGS_SM_ByeSipReq(pstCcb);
    if (u32Ret != BP_OK && strcmp(pszWhat, "cancel event in wait ack") == 0)
        SGS_LOG(BP_LOG_ERROR, u32Ret,
                "Fail to send bye sip msg failed while proc cancel event in wait ack which srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    else if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[send bye sip msg failed] Fail to proc %s while srvType is (%u), err is %u.",
                pszWhat, pstCcb->SrvType, u32Ret);
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return u32Ret;
}

/* The platform ended the dialog: stop the task only. */
uint32_t ByeStop(SGS_SM_CCB_S *pstCcb, const char *pszState)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    char acWhat[48];
    snprintf(acWhat, sizeof(acWhat), "bye event in %s", pszState);
    const uint32_t u32Ret = StopTask(*pstCcb, acWhat);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc bye event in %s while srvType is (%u), err is %u.", pszState,
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    pstCcb->State = SGS_SM_STATE_INITIAL;
    return BP_OK;
}

/* ---- Initial ---- */

uint32_t InviteInInitial(const void *pData, SGS_SM_CCB_S *pstCcb)
{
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
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc invite event in init while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        return u32Ret;
    }
    pstCcb->State = SGS_SM_STATE_INVITE;
    return BP_OK;
}

/* ---- Invite ---- */

uint32_t InviteOkInInvite(const void *pData, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr || pData == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    if (pstCcb->SrvType > SGS_SM_SRV_DOWNLOAD)
        return BP_E_PARAM;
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

uint32_t CancelInInvite(const void *, SGS_SM_CCB_S *pstCcb) { return TeardownInvite(pstCcb, "cancel event in invite"); }
uint32_t VmpTimeoutInInvite(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownInvite(pstCcb, "vmp timeout event in invite");
}
uint32_t SysExcInInvite(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownInvite(pstCcb, "sys exception event in invite");
}

/* ---- WaitAck ---- */

uint32_t AckInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    uint32_t u32Ret;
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
    pstCcb->State = SGS_SM_STATE_ACK;
    return BP_OK;
}

uint32_t SipTimeoutInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, "wait ack timeout event in waitack");
}
uint32_t ByeInWaitAck(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, "waitack"); }
uint32_t CancelInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, "cancel event in wait ack");
}
uint32_t SysExcInWaitAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, "sys exception event in wait ack");
}

/* ---- Ack ---- */

uint32_t AckOkInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    pstCcb->State = SGS_SM_STATE_ACTIVE;
    if (!pstCcb->bCtrlPending)
        return BP_OK;
    /* The control the platform sent meanwhile, with its latest scale and
     * range; one "vod" cannot take closes the session, as in Active. */
    pstCcb->bCtrlPending = false;
    const uint32_t u32Ret = SGS_SM_VodPlayVMPReq(pstCcb);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc ctrl event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
        (void)TeardownBye(pstCcb, "pending ctrl event in ack");
    }
    return BP_OK;
}

/* A play control before "vod" answered the first play: kept for that
 * answer (the platform's INFO is answered 200; it is carried out). */
uint32_t CtrlInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    if (pstCcb->SrvType != SGS_SM_SRV_PLAYBACK && pstCcb->SrvType != SGS_SM_SRV_DOWNLOAD)
        return BP_E_PARAM;
    pstCcb->bCtrlPending = true;
    return BP_OK;
}

uint32_t AckErrInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    (void)TeardownBye(pstCcb, "ack error event in ack");
    return BP_OK;
}

uint32_t VmpTimeoutInAck(const void *, SGS_SM_CCB_S *pstCcb)
{
    (void)TeardownBye(pstCcb, "vmp timeout event in ack");
    return pstCcb == nullptr ? BP_E_PARAM : BP_OK;
}
uint32_t ByeInAck(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, "ack"); }
uint32_t SysExcInAck(const void *, SGS_SM_CCB_S *pstCcb) { return TeardownBye(pstCcb, "sys exception event in ack"); }

/* ---- Active ---- */

uint32_t CtrlOkInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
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
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    SGS_SM_StopTimer(pstCcb);
    SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "proc play ctrl failed.");
    (void)TeardownBye(pstCcb, "ack error event in active");
    return BP_OK;
}

uint32_t VmpTimeoutInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    (void)TeardownBye(pstCcb, "vmp timeout event in active");
    return pstCcb == nullptr ? BP_E_PARAM : BP_OK;
}

uint32_t ByeInActive(const void *, SGS_SM_CCB_S *pstCcb) { return ByeStop(pstCcb, "active"); }

uint32_t CtrlInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = BP_E_PARAM;
    if (pstCcb->SrvType == SGS_SM_SRV_PLAYBACK || pstCcb->SrvType == SGS_SM_SRV_DOWNLOAD)
        u32Ret = SGS_SM_VodPlayVMPReq(pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc ctrl event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    return u32Ret;
}

uint32_t SysExcInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    return TeardownBye(pstCcb, "sys exception event in active");
}

uint32_t VodEndInActive(const void *, SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Ret = SGS_SM_MessageSipReq(pstCcb);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[send call msg failed] proc Vod end event in active while srvType is (%u), err is %u.",
                pstCcb->SrvType, u32Ret);
    return BP_OK;
}

/* Rows: states; columns: events, in the order of SGS_SM_EVENT_E. */
const SM_HANDLER_PF g_aapfnTable[SGS_SM_STATE_BUTT][SGS_SM_EVENT_BUTT] = {
    /* Initial */
    {InviteInInitial, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    /* Invite */
    {nullptr, InviteOkInInvite, InviteErrInInvite, nullptr, nullptr, nullptr, nullptr, nullptr, CancelInInvite,
     VmpTimeoutInInvite, nullptr, SysExcInInvite, SysExcInInvite, nullptr},
    /* WaitAck */
    {nullptr, nullptr, nullptr, SipTimeoutInWaitAck, AckInWaitAck, nullptr, nullptr, ByeInWaitAck, CancelInWaitAck,
     nullptr, nullptr, SysExcInWaitAck, SysExcInWaitAck, nullptr},
    /* Ack */
    {nullptr, nullptr, nullptr, nullptr, nullptr, AckOkInAck, AckErrInAck, ByeInAck, nullptr, VmpTimeoutInAck,
     CtrlInAck, SysExcInAck, SysExcInAck, nullptr},
    /* Active */
    {nullptr, nullptr, nullptr, nullptr, nullptr, CtrlOkInActive, CtrlErrInActive, ByeInActive, nullptr,
     VmpTimeoutInActive, CtrlInActive, SysExcInActive, SysExcInActive, VodEndInActive},
};

} // namespace

uint32_t SGS_SM_StateProc(SGS_SM_CCB_S *pstCcb, uint32_t u32Event, const void *pData)
{
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    if (u32Event >= SGS_SM_EVENT_BUTT || pstCcb->State >= SGS_SM_STATE_BUTT) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param of event(%u) state (%u).", u32Event, pstCcb->State);
        return BP_E_PARAM;
    }
    const SM_HANDLER_PF pfn = g_aapfnTable[pstCcb->State][u32Event];
    if (pfn == nullptr) {
        SGS_LOG(BP_LOG_NOTICE, 0, "sgs sm state proc event(%u) fail in state (%u).", u32Event, pstCcb->State);
        return BP_OK;
    }
    return pfn(pData, pstCcb);
}
