/*
 * Module "vod": the driver's playback and backup events.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Events ---- */

/* 207 to the gateway, once per channel of a playback (once for a
 * backup), addressed to the opener's login. */
void SendNotify(uint32_t u32Login, uint32_t u32Handle, const VMP_RES_CODE_S &stRes, uint32_t u32Code)
{
    /* An opener inside the recorder (the RTSP server's replays) is no
     * client of the gateway: there is no one to address. */
    if (u32Login == VMP_LOGIN_ID_INNER)
        return;
    uint32_t u32Dst = 0;
    uint32_t u32Ret = BP_GetModuleID(Hmod(), "adapter", &u32Dst);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_GetModuleID .err is %u", u32Ret);
        return;
    }
    // The pointer owns the message object, so the early returns below need no cleanup of their
    // own.
    VMP_OBJ_PTR<VMP_VOD_NOTIFY_MSG_S> pstObj(VMP_CreateVodNotifyMsg(g_pstVod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        VOD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call VMP_CreateVodNotifyMsg!");
        return;
    }
    if ((u32Ret = VMP_Encode_Req(pstObj.get())) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail. err is %u", u32Ret);
        return;
    }
    // The sequence number is a plain counter with no lock of its own. Both callers in this
    // module's event handling hold mtx, which keeps numbers from being used twice.
    VMP_SetReqMsgHead(VMP_MSG_VOD_NOTIFY_EXCEPTION, Ctx().u32NotifySeq++, g_pstVod->stMod.u32ModId, u32Dst, Hmod(),
                      pstObj.get());
    // The header's login names the client the gateway should pass this on to. The bodies below are
    // filled only now, after the encode.
    pstObj->pstReqMsg->u32LoginID = u32Login;
    pstObj->stHandle.Body()->u32Value = u32Handle;
    *pstObj->stResCode.Body() = stRes;
    *pstObj->stException.Body() = VMP_DEV_STATUS_S{u32Code, 0};
    BP_MSG_HEAD_S *pstReq = pstObj->pstReqMsg;
    // The request is detached from the object first, so that the object's release does not free it
    // as well. From here this function owns it and frees it below, whether or not the send worked.
    pstObj->pstReqMsg = nullptr;
    if ((u32Ret = BP_SendAsyncMsg(Hmod(), u32Dst, pstReq)) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send 207 .err is %u", u32Ret);
    BP_FreeMsgData(pstReq);
}

uint32_t __ProcVodEndOrAbend(uint32_t u32Task, uint32_t u32Minor)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    // The list is searched before the record of stopped tasks, so a session that is still open
    // gets its notice even if its handle was remembered from an earlier stop.
    const VOD_CB_S *pstCb = VOD_FindCB(u32Task);
    if (pstCb == nullptr && StoppedHere(u32Task)) {
        /* Its end crossed its close: the session and its opener's interest
         * are gone. */
        VOD_LOG(BP_LOG_DETAIL, 0, "VOD %u ended as it was stopped, nothing to notify.", u32Task);
        return BP_OK;
    }
    if (pstCb == nullptr) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the vod handle is %u!", u32Task);
        return VOD_ERR_NO_CB;
    }
    // A session with three channels sends three notices with the same handle, code 300 for a
    // normal end and 301 otherwise. The session itself stays listed.
    for (const VOD_CHL_S &stChl : pstCb->lstChl)
        SendNotify(pstCb->LoginHandle, u32Task, stChl.stResCode, u32Minor == DRV_VOD_EV_END ? 300 : 301);
    return BP_OK;
}

void __ProcUserOffline(uint32_t u32Login)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end();) {
        // The successor is taken first because ReleaseSession may remove the current element.
        // Erasing from a std::list leaves iterators to the other elements valid.
        auto itNext = std::next(it);
        if (it->LoginHandle == u32Login)
            ReleaseSession(it, true, it->SessionKind != VOD_KIND_LOCAL);
        it = itNext;
    }
    for (auto it = Ctx().lstBackup.begin(); it != Ctx().lstBackup.end();) {
        if (it->u32LoginId != u32Login) {
            ++it;
            continue;
        }
        // The driver is told to stop before the entry goes, and DrvTask remembers a stop that
        // succeeded, so an end event already waiting for mtx is then dropped quietly.
        const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, it->u32Handle);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop BACKUP .err is %u", u32Ret);
        // The entry goes even when the stop failed, unlike in __BackUpCancel: its owner has logged
        // off and will not ask again.
        it = Ctx().lstBackup.erase(it);
    }
}

uint32_t __ProcBackupEndOrAbend(uint32_t u32Handle, uint32_t u32Minor)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (const VOD_BACKUP_CB_S &st : Ctx().lstBackup)
        if (st.u32Handle == u32Handle) {
            // A backup entry keeps no channel, so the notice carries an empty resource code. Code
            // 302 reports a normal end and 305 a failure. The entry stays listed, so its handle
            // can still be queried or cancelled.
            SendNotify(st.u32LoginId, u32Handle, VMP_RES_CODE_S{}, u32Minor == DRV_VOD_EV_BACKUP_END ? 302 : 305);
            return BP_OK;
        }
    if (StoppedHere(u32Handle)) {
        VOD_LOG(BP_LOG_DETAIL, 0, "BACKUP %u ended as it was stopped, nothing to notify.", u32Handle);
        return BP_OK;
    }
    VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the vod handle is %u!", u32Handle);
    return VOD_ERR_NO_CB;
}

void __VOD_StopAllNetPlayBack()
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end();) {
        auto itNext = std::next(it);
        // Only media-port sessions are stopped. Local, RTSP and port-less sessions play on.
        if (it->SessionKind == VOD_KIND_MEDIA_PORT)
            ReleaseSession(it, true, true);
        it = itNext;
    }
}

void VOD_PlayBackEventProc(const BP_EVENT_S *pstEv, void *)
{
    uint32_t u32Word = 0;
    // Events with fewer than four bytes of data leave u32Word at 0, and bData keeps that 0 from
    // being taken for a real handle or login.
    const bool bData = pstEv->pData != nullptr && pstEv->u32DataLen >= 4;
    if (bData)
        memcpy(&u32Word, pstEv->pData, 4);
    // For driver events the word is a task or backup handle. Other minors, and events without
    // data, are passed over without a log line.
    if (pstEv->u32Major == DRV_SR_EV_MAJOR) {
        uint32_t u32Ret = BP_OK;
        if ((pstEv->u32Minor == DRV_VOD_EV_END || pstEv->u32Minor == DRV_VOD_EV_ABEND) && bData) {
            if ((u32Ret = __ProcVodEndOrAbend(u32Word, pstEv->u32Minor)) != BP_OK)
                VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __ProcVodEndOrAbend .err is %u", u32Ret);
        } else if ((pstEv->u32Minor == DRV_VOD_EV_BACKUP_END || pstEv->u32Minor == DRV_VOD_EV_BACKUP_FAIL) && bData) {
            if ((u32Ret = __ProcBackupEndOrAbend(u32Word, pstEv->u32Minor)) != BP_OK)
                VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __ProcBackupEndOrAbend .err is %u", u32Ret);
        }
        return;
    }
    if (pstEv->u32Major != 1) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid event type .type is %u", pstEv->u32Major);
        return;
    }
    if (pstEv->u32Minor == 0x20) {
        if (!bData) {
            VOD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to call __ProcUserOffline .err is %u", BP_E_NULL);
            return;
        }
        // Here the same word is a login ID, not a handle.
        __ProcUserOffline(u32Word);
    } else if (pstEv->u32Minor == 0x10000 || pstEv->u32Minor == 0x400000) {
        // Both of these minors need no data, so bData is not tested for them.
        __VOD_StopAllNetPlayBack();
    } else {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown u32EvTypeMinor:%u.", pstEv->u32Minor);
    }
}

} // namespace vod
