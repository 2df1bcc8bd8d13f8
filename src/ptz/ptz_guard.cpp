/*
 * Module "ptz": guard positions (413, 414, the camera side's 11053 and
 * 11054).
 */
#include "src/ptz/ptz_internal.h"

namespace ptz {

namespace {

/* ---- Guard position ---- */

uint32_t __PTZ_GuardCbGet(const VMP_RES_CODE_S &stRes, PTZ_GUARD_INFO_S *pstInfo)
{
    // A shared lock lets several lookups run side by side. The record is copied out while the lock
    // is held, so the caller keeps no reference into the list.
    std::shared_lock lk(Ctrl().mtxGuardCb);
    for (const PTZ_GUARD_CB_S &st : Ctrl().lstGuardCb) {
        // All bytes of the resource code are compared, so a code matches only if every field is
        // equal. A miss leaves *pstInfo untouched.
        if (memcmp(&st.stRes, &stRes, sizeof(stRes)) == 0) {
            *pstInfo = st.stInfo;
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

// Overwrites the entry of that resource or appends one. Search and append share one exclusive
// lock; otherwise two callers could both miss and leave two entries for one resource.
void __PTZ_GuardCbPut(const VMP_RES_CODE_S &stRes, const PTZ_GUARD_INFO_S &stInfo)
{
    std::unique_lock lk(Ctrl().mtxGuardCb);
    for (PTZ_GUARD_CB_S &st : Ctrl().lstGuardCb) {
        if (memcmp(&st.stRes, &stRes, sizeof(stRes)) == 0) {
            st.stInfo = stInfo;
            return;
        }
    }
    Ctrl().lstGuardCb.push_back(PTZ_GUARD_CB_S{stRes, stInfo});
}

void __PTZ_GuardSetMsgAck(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code) { __PTZ_PresetSetMsgAck(pstRsp, u32Code); }

} // namespace

// Forwards the setting to the camera side and parks the client's response. The client is answered
// later, by PTZ_GuardSetInnerRspProc, by the countdown, or here if sending fails. The cache is not
// changed here; that waits for the camera side's consent.
uint32_t PTZ_GuardSetProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_SET_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stEnabled.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), &stRes, true)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth");
        return AnswerObj(pstMsg, u32Ret);
    }
    OptLog(706, &stRes, pstMsg->stUserLog.Body());
    PTZ_GUARD_INFO_S stInfo{};
    stInfo.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    // Just the value 1 enables and needs the guard element. Other values take the else branch,
    // which fills the rest from the cache: with {1, 30, 2, 5} cached, a request of 0 forwards {0,
    // 30, 2, 5}. Without a cached record the request fails with BP_E_GENERAL.
    if (stInfo.u32Enable == 1) {
        if (pstMsg->stGuard.Body() == nullptr)
            return AnswerObj(pstMsg, BP_E_PARAM);
        stInfo.u32Idle = pstMsg->stGuard.Body()->u32IdleSec;
        stInfo.u32Mode = pstMsg->stGuard.Body()->u32GuardMode;
        stInfo.u32Index = pstMsg->stGuard.Body()->u32GuardIndex;
    } else {
        PTZ_GUARD_INFO_S stOld{};
        if (__PTZ_GuardCbGet(stRes, &stOld) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get cb");
            return AnswerObj(pstMsg, BP_E_GENERAL);
        }
        stInfo.u32Idle = stOld.u32Idle;
        stInfo.u32Mode = stOld.u32Mode;
        stInfo.u32Index = stOld.u32Index;
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    {
        // The entry is parked before the send, so that a quick answer finds it. The block ends the
        // lock before SendInner, because TakeBySeq locks the same mutex again on failure.
        std::unique_lock lk(Ctrl().mtxGuardReq);
        /* A newer request for the channel replaces the parked one, whose
         * sender this module does not answer. */
        for (auto it = Ctrl().lstGuardReq.begin(); it != Ctrl().lstGuardReq.end();) {
            if (memcmp(&it->stRes, &stRes, sizeof(stRes)) == 0) {
                // The entry owns its response, so it is freed before the erase. An answer that
                // still arrives for the old sequence number finds no entry and ends in
                // BP_E_GENERAL.
                BP_FreeMsgData(it->pstRsp);
                it = Ctrl().lstGuardReq.erase(it);
            } else {
                ++it;
            }
        }
        // TakeRsp hands the response to the entry, so from here the answer goes through the entry
        // and not through AnswerObj. PTZ_COUNTDOWN grants 20 ticks before CountDown answers with
        // BP_E_TIMEOUT.
        Ctrl().lstGuardReq.push_back(PTZ_GUARD_REQ_S{u32Seq, TakeRsp(pstMsg), stRes, stInfo, PTZ_COUNTDOWN,
                                                     pstMsg->pstReqMsg->u32SrcModId, pstMsg->pstReqMsg->u16Command});
    }
    u32Ret = SendInner(
        VMP_CreatePtzGuardSetInnerMsg, VMP_MSG_PTZ_GUARD_SET_INNER, u32Counter,
        [&](VMP_PTZ_GUARD_SET_INNER_MSG_S &stReq) {
            *stReq.stResCode.Body() = stRes;
            stReq.stEnabled.Body()->u32Value = stInfo.u32Enable;
            *stReq.stGuard.Body() = VMP_PTZ_GUARD_S{stInfo.u32Idle, stInfo.u32Mode, stInfo.u32Index};
        },
        BP_E_NOMOD);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send2oag");
        PTZ_GUARD_REQ_S stReq{};
        // The entry may already be gone through a newer request or the countdown. Taking it out
        // first keeps one response from being acknowledged twice.
        if (TakeBySeq(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, u32Seq, &stReq))
            __PTZ_GuardSetMsgAck(stReq.pstRsp, u32Ret);
    }
    return u32Ret;
}

uint32_t PTZ_GuardSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    PTZ_GUARD_REQ_S stReq{};
    // Removing the entry under the lock decides the race with the countdown: whichever takes it
    // out first answers the client.
    if (!TakeBySeq(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, pstObj->pstReqMsg->u32SeqNum, &stReq)) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
        return BP_E_GENERAL;
    }
    const uint32_t u32Code = pstObj->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstObj->pstReqMsg->u16Status;
    // The cache takes over the requested values only on success, and before the client is
    // acknowledged, so a query sent after the answer already sees them.
    if (u32Code != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Oag failed");
    else
        __PTZ_GuardCbPut(stReq.stRes, stReq.stInfo);
    __PTZ_GuardSetMsgAck(stReq.pstRsp, u32Code);
    return BP_OK;
}

void PTZ_GuardCacheTimeOut(uint32_t, void *pvArg) { CountDown(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, pvArg); }

// Answers from the cache alone without asking the camera side. A resource that was neither set nor
// reported before gets BP_E_GENERAL.
uint32_t PTZ_GuardQryProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_QRY_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    int s32No = -1;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    (void)s32No;
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), false)) != 0)
        return AnswerObj(pstMsg, u32Ret);
    PTZ_GUARD_INFO_S stInfo{};
    if (__PTZ_GuardCbGet(*pstMsg->stResCode.Body(), &stInfo) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
        return AnswerObj(pstMsg, BP_E_GENERAL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
        return AnswerObj(pstMsg, u32Ret);
    }
    pstMsg->stEnabled.Body()->u32Value = stInfo.u32Enable;
    *pstMsg->stGuard.Body() = VMP_PTZ_GUARD_S{stInfo.u32Idle, stInfo.u32Mode, stInfo.u32Index};
    return AnswerObj(pstMsg, 0);
}

// The camera side reports its own guard state, which replaces the cached one at once. The guard
// element is required even when the state is disabled, since a later disabling request takes its
// values from this record.
uint32_t PTZ_GuardPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_PUT_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stEnabled.Body() == nullptr ||
        pstMsg->stGuard.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_PTZ_GUARD_S &stG = *pstMsg->stGuard.Body();
    __PTZ_GuardCbPut(*pstMsg->stResCode.Body(),
                     PTZ_GUARD_INFO_S{pstMsg->stEnabled.Body()->u32Value, stG.u32IdleSec, stG.u32GuardMode,
                                      stG.u32GuardIndex});
    return AnswerObj(pstMsg, 0);
}


} // namespace ptz
