/*
 * Module "ptz": client requests 400-412 and 407's camera answers, the
 * camera side's preset answers and 11060.
 */
#include "src/ptz/ptz_internal.h"

namespace ptz {

/* ---- 407 ---- */

uint32_t PTZ_ProcCommandVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Checks the command, parks the client's response under a new sequence number and forwards the
    // command to the camera side. PTZ_ProcCommandInnerRspVmpMsg finishes the job when the answer
    // with that number arrives.
    auto *pstMsg = VMP_As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "VMP_CreateRspMsg fail");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stPtzCmd.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    const VMP_PTZ_CMD_S stCmd = *pstMsg->stPtzCmd.Body();
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const int s32No = __PTZ_GetChlNo(&stRes);
    if (s32No < 0)
        return AnswerObj(pstMsg, BP_E_PARAM);
    /* "linkage" is known by the header's source, which the platform sets. */
    uint32_t u32LinkId = 0;
    if (BP_GetModuleID(Hmod(), "linkage", &u32LinkId) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_LINKAGE");
    // The id starts at 0, and the test for non-zero keeps a sender with id 0 from passing as
    // "linkage" when the lookup found nothing. Linkage commands skip both the caller check and the
    // operation log.
    const bool bLinkage = u32LinkId != 0 && pstMsg->pstReqMsg->u32SrcModId == u32LinkId;
    if (!bLinkage) {
        if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstUser, &stRes, true)) != 0) {
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
            return AnswerObj(pstMsg, u32Ret);
        }
        if (pstUser != nullptr) {
            const int64_t s64Last = PTZ_UpdateOperInfo(static_cast<uint32_t>(s32No), *pstUser);
            const int64_t s64Diff = SYS_ClockRealTimeSec() - s64Last;
            // Limits the operation log while an operator keeps moving the camera. A difference of
            // 5 or 20 seconds writes nothing, 21 does. The negative side covers a clock that was
            // set back: -21 is logged as well.
            if (s64Diff > PTZ_OPLOG_BURST_SEC || s64Diff < -PTZ_OPLOG_BURST_SEC)
                OptLog(459, &stRes, pstUser);
        }
    }
    // For other devices the command ends here: the client gets success and nothing is sent or
    // parked.
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_NOTICE, PTZ_E_CMD, "The DevType is not DEV_DIGITAL_ENCODER");
        return AnswerObj(pstMsg, 0);
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    // The two preset commands carry the preset index in their first parameter, and the answer
    // handler needs it to update the stored preset. Other commands park 0, which is not used
    // later.
    const uint32_t u32PresetIdx = stCmd.u16Cmd == PTZ_PRESAVE || stCmd.u16Cmd == PTZ_PREDEL ? stCmd.u8Param1 : 0;
    // Parking comes before sending, since the answer is matched by u32Seq and could otherwise
    // arrive before its entry exists.
    if ((u32Ret = __PTZ_PresetCacheAdd(u32Seq, TakeRsp(pstMsg), stRes, u32PresetIdx, stCmd.u16Cmd)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to add cache");
        return AnswerObj(pstMsg, u32Ret);
    }
    u32Ret = SendInner(VMP_CreatePtzCommandMsg, VMP_MSG_PTZ_COMMAND, u32Counter, [&](VMP_PTZ_COMMAND_MSG_S &stReq) {
        *stReq.stResCode.Body() = stRes;
        /* Only the code and the two parameters travel on. */
        *stReq.stPtzCmd.Body() = VMP_PTZ_CMD_S{stCmd.u16Cmd, stCmd.u8Param1, stCmd.u8Param2, {}};
    });
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_CommandInnerReqProc fail");
        // The response belongs to the parked entry by now, so the failure is reported through the
        // sequence number instead of AnswerObj.
        DropPending(u32Seq, u32Ret);
    }
    return u32Ret;
}

// Second half of a forwarded command: takes the parked entry, brings the stored presets in line
// with what the camera did and answers the client. Without an entry, for instance after a timeout,
// nobody is left to answer and the message is dropped with BP_E_GENERAL.
uint32_t PTZ_ProcCommandInnerRspVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstMsg->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    const uint32_t u32Status = pstMsg->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstMsg->pstReqMsg->u16Status;
    // A failed decode is only logged. The token is optional, and the code below copes with its
    // absence by passing a null pointer.
    if (CORE_SyncDecode(pstMsg, pstMsg->pstReqMsg) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode msg");
    uint32_t u32Code = u32Status;
    if (u32Status != 0 && stEnt.u32Cmd != PTZ_PREDEL)
        PTZ_LOG(BP_LOG_ERROR, u32Status, "Oag failed");
    // Saving changes the stored preset only after the camera's success, while deleting does so
    // with any status. With status 5, a save skips the update and answers 5; a delete still runs
    // UpdatePreset and answers 0.
    if ((u32Status == 0 && stEnt.u32Cmd == PTZ_PRESAVE) || stEnt.u32Cmd == PTZ_PREDEL) {
        const VMP_PRESET_TOKEN_S *pstToken = pstMsg->stPresetToken.Body();
        u32Code = UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, stEnt.u32Cmd == PTZ_PRESAVE,
                               pstToken != nullptr ? pstToken->szToken : nullptr);
        // AddToken receives the address of the response pointer and may change it, so the
        // acknowledgement has to read stEnt.pstRsp after this call.
        if (u32Code == 0 && pstToken != nullptr && stEnt.u32Cmd == PTZ_PRESAVE)
            AddToken(&stEnt.pstRsp, *pstToken);
    }
    /* A command the camera refused is a failure for the caller too (an
     * imaging focus move answered as done when the camera refused it
     * misled the client); a preset removal stands whatever the camera
     * said, its entry is gone here. */
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, stEnt.u32Cmd == PTZ_PREDEL ? 0 : u32Code);
    return BP_OK;
}

namespace {

/* ---- 400, 409 and their inner answers ---- */

template <class TReq, class TInner>
uint32_t PresetToCamera(VMP_MSG_OBJ_S *pstObj, VMP_U32_S *(*pfnIdx)(TReq *), uint16_t u16Minor, uint16_t u16InnerCmd,
                        TInner *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), const char *pszFail)
{
    // Shared path of setting and deleting a preset: check, park, forward. pfnIdx fetches the index
    // because the two requests keep it in differently named elements. The inner command is parked
    // as u32Cmd, and the matching inner answer handler completes the request.
    auto *pstMsg = VMP_As<TReq>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    // Elements are read only after a successful decode. Otherwise both pointers stay null, so the
    // single test below covers a failed decode as well as a missing element.
    const VMP_RES_CODE_S *pstRes = u32Ret == 0 ? pstMsg->stResCode.Body() : nullptr;
    const VMP_U32_S *pstIdx = u32Ret == 0 ? pfnIdx(pstMsg) : nullptr;
    if (pstRes == nullptr || pstIdx == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstRes;
    // Only the low byte counts as the index: 5 stays 5, and 0x105 becomes 5 too. The same reduced
    // value is parked and sent, so camera and stored record speak of one preset.
    const uint32_t u32Idx = pstIdx->u32Value & 0xFF;
    if (__PTZ_GetChlNo(&stRes) < 0)
        return AnswerObj(pstMsg, BP_E_PARAM);
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), &stRes, true)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
        return AnswerObj(pstMsg, u32Ret);
    }
    OptLog(u16Minor, &stRes, pstMsg->stUserLog.Body());
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_NOTICE, 0, "The DevType is not DEV_DIGITAL_ENCODER");
        return AnswerObj(pstMsg, 0);
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    if ((u32Ret = __PTZ_PresetCacheAdd(u32Seq, TakeRsp(pstMsg), stRes, u32Idx, u16InnerCmd)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to add cache");
        return AnswerObj(pstMsg, u32Ret);
    }
    // The lambda runs inside SendInner after the request is encoded, so the element bodies it
    // fills are in place. It is called before SendInner returns, which makes capturing locals by
    // reference valid.
    u32Ret = SendInner(pfnCreate, u16InnerCmd, u32Counter, [&](TInner &stReq) {
        *stReq.stResCode.Body() = stRes;
        *stReq.stPresetId.Body() = VMP_U32_S{u32Idx};
    });
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
        DropPending(u32Seq, u32Ret);
    }
    return u32Ret;
}

} // namespace

// Both template arguments are spelled out because a lambda does not let the compiler deduce TReq.
// Having no captures, it converts to the plain function pointer that PresetToCamera expects.
uint32_t PTZ_PresetSetProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return PresetToCamera<VMP_SET_PRESET_MSG_S, VMP_PTZ_PRESET_SET_INNER_MSG_S>(
        pstObj, [](VMP_SET_PRESET_MSG_S *p) { return p->stPresetIndex.Body(); }, 509, VMP_MSG_PTZ_PRESET_SET_INNER, VMP_CreatePtzPresetSetInnerMsg, "Set preset to IPC fail");
}

uint32_t PTZ_PresetDelProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return PresetToCamera<VMP_DEL_PRESET_MSG_S, VMP_PTZ_PRESET_DEL_INNER_MSG_S>(
        pstObj, [](VMP_DEL_PRESET_MSG_S *p) { return p->stPresetId.Body(); }, 547, VMP_MSG_PTZ_PRESET_DEL_INNER, VMP_CreatePtzPresetDelInnerMsg, "Del preset IPC fail");
}

// Completes a preset save: the preset is stored only if the camera accepted it, and the client
// gets the camera's status or, after a success, the result of UpdatePreset.
uint32_t PTZ_PresetSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_PRESET_SET_INNER_MSG_S>(pstObj);
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstMsg->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    uint32_t u32Code = pstMsg->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstMsg->pstReqMsg->u16Status;
    if (u32Code != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Oag failed");
    } else {
        if (CORE_SyncDecode(pstMsg, pstMsg->pstReqMsg) != 0)
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode msg");
        const VMP_PRESET_TOKEN_S *pstToken = pstMsg->stPresetToken.Body();
        // From here the code is that of the local update, so a camera success followed by a failed
        // store is reported to the client as a failure. A missing token is passed on as null.
        u32Code = UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, true, pstToken != nullptr ? pstToken->szToken : nullptr);
    }
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, u32Code);
    return BP_OK;
}

/* The camera's status is not looked at: the preset goes either way. */
uint32_t PTZ_PresetDelInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstObj->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    // UpdatePreset runs first and its result is the client's answer. This differs from a delete
    // sent as a PTZ command, which is acknowledged with 0.
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, false, nullptr));
    return BP_OK;
}

// Reconciles the stored presets with the token list the camera reports: slots whose token is not
// in the list are cleared. It adds no presets, and an empty list clears every slot.
uint32_t PTZ_PresetPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    if ((u32Ret = ReadPresets(*pstMsg->stResCode.Body(), pstRec.get())) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg");
        return AnswerObj(pstMsg, u32Ret);
    }
    // Slots are marked first and cleared afterwards, so the order of the camera's list does not
    // matter. With stored tokens A, B, C and a reported list of C, A, the marks become 1, 0, 1 and
    // only the second slot is cleared.
    std::vector<bool> vecKeep(PTZ_PRESET_NUM, false);
    for (uint32_t n = 0; n < pstMsg->stPresetToken.Count(); n++) {
        const VMP_PRESET_TOKEN_S *pstTok = pstMsg->stPresetToken.At(n);
        for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
            // The length limit stops the comparison at the end of the token array even without a
            // terminator. Only the first slot with the token is marked; a later slot holding the
            // same one is cleared.
            if (strncmp(pstRec->astEntry[i].szToken, pstTok->szToken, sizeof(pstTok->szToken)) == 0) {
                vecKeep[i] = true;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
        if (!vecKeep[i]) {
            pstRec->astEntry[i].u32Status = 0;
            memset(pstRec->astEntry[i].szToken, 0, sizeof(pstRec->astEntry[i].szToken));
        }
    }
    // The whole record is written back once, after all slots are settled, and also when nothing
    // changed.
    if ((u32Ret = Cfg_Set(CFG_PRESET_CMD, pstRec.get())) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg");
    return AnswerObj(pstMsg, u32Ret);
}

namespace {

/* ---- PTZ_ProcVmpMsg: the other client requests ---- */

/* The opening shared by them: response, decode, channel, caller. */
template <class T>
uint32_t Opening(T *pstMsg, bool bRight, int *ps32No)
{
    // Returns a code and sends nothing itself, because PTZ_ProcVmpMsg created the response and
    // answers once for all these handlers.
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return DecodeFailCode(pstMsg->pstReqMsg, u32Ret);
    }
    // The number is written even on failure and may then be negative. Callers may index vecChl
    // with it only after this function returned 0.
    if ((*ps32No = __PTZ_GetChlNo(pstMsg->stResCode.Body())) < 0)
        return BP_E_PARAM;
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), bRight)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
    return u32Ret;
}

uint32_t QueryPreset(VMP_QUERY_PRESET_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET_QRY, "VMP_Encode_Rsp fail");
        return PTZ_E_PRESET_QRY;
    }
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    if (ReadPresets(stRes, pstRec.get()) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET_QRY, "PTZ_QueryPreset fail");
        return PTZ_E_PRESET_QRY;
    }
    VMP_PRESET_MAP_S *pstMap = pstMsg->stRspPresetMap.Body();
    *pstMap = VMP_PRESET_MAP_S{};
    // One bit per preset, lowest bit first: slot 10 sets bit 2 of byte 1, that is 0x04. Status 0
    // leaves the bit clear, and any status other than 0 and 1 is logged and left clear too.
    for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
        if (pstRec->astEntry[i].u32Status == 1)
            pstMap->au8Map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        else if (pstRec->astEntry[i].u32Status != 0)
            PTZ_LOG(BP_LOG_ERROR, 0, "Preset status invalid");
    }
    return BP_OK;
}

uint32_t QueryTrack(VMP_QUERY_TRACK_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, 50102, "VMP_Encode_Rsp fail.[err:%u]", 50102u);
        return 50102;
    }
    // Track k + 1 is bit k of this word. The word is copied in the machine's byte order, so on a
    // little-endian platform the first track appears as the lowest bit of the first map byte.
    const uint32_t u32Bits = Ctrl().vecChl[static_cast<uint32_t>(s32No)].u32Track;
    memcpy(pstMsg->stRspTrackStatus.Body()->au8TrackMap, &u32Bits, sizeof(u32Bits));
    return BP_OK;
}

uint32_t RecordTrack(VMP_START_RECORD_TRACK_MSG_S *pstMsg, bool bStart)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    OptLog(bStart ? 461 : 462, pstMsg->stResCode.Body(), pstMsg->stUserLog.Body());
    const VMP_TRACK_INDEX_S *pstIdx = pstMsg->stTrackIndex.Body();
    // Index 0 is the only one accepted, which is why the code below touches bit 0 alone. The null
    // test stands first so that a missing element is never read.
    if (pstIdx == nullptr || pstIdx->u8TrackIndex != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Track index invalid: %u", pstIdx == nullptr ? 0 : pstIdx->u8TrackIndex);
        return PTZ_E_INDEX;
    }
    const uint32_t u32Fail = bStart ? PTZ_E_TRACK_START : PTZ_E_TRACK_STOP;
    // The camera is told before the local bit changes. If forwarding fails, the recorded state
    // stays as it was.
    if (IsCamera(*pstMsg->stResCode.Body()) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Fail, "__PTZ_VmpMsgToIPC fail.[err:%u]", u32Fail);
        return u32Fail;
    }
    uint32_t &u32Bits = Ctrl().vecChl[static_cast<uint32_t>(s32No)].u32Track;
    // Other bits are preserved: starting turns binary 100 into 101, stopping turns it back into
    // 100. Repeating a start or stop changes nothing further.
    u32Bits = bStart ? (u32Bits | 1u) : (u32Bits & ~1u);
    return BP_OK;
}

uint32_t QueryCruise(VMP_QUERY_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    // Both counts are set before the encoding, so that the loop below can write to At(k) for each
    // k under PTZ_CRUISE_NUM.
    pstMsg->stRspCruise.SetCount(PTZ_CRUISE_NUM);
    pstMsg->stRspCruiseState.SetCount(PTZ_CRUISE_NUM);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE_QRY, "VMP_Encode_Rsp fail");
        return PTZ_E_CRUISE_QRY;
    }
    uint32_t k = 0;
    for (const PTZ_CRUISE_S &st : Ctrl().vecChl[static_cast<uint32_t>(s32No)].lstCruise) {
        if (k >= PTZ_CRUISE_NUM)
            break;
        VMP_CRUISE_S *pstOut = pstMsg->stRspCruise.At(k);
        *pstOut = VMP_CRUISE_S{};
        // Stored cruise and preset numbers begin at 1, those in messages at 0, so stored cruise 3
        // goes out as 2. This undoes the conversion in CruiseOf, and the two must change together.
        pstOut->u16CruiseNo = static_cast<uint16_t>(st.u32CruiseId - 1);
        pstOut->u16PointNum = static_cast<uint16_t>(st.u32PointNum);
        for (uint32_t i = 0; i < st.u32PointNum && i < PTZ_CRUISE_POINTS; i++) {
            pstOut->astPoint[i].u8PresetNo = static_cast<uint8_t>(st.astPoint[i].u16PresetNo - 1);
            pstOut->astPoint[i].u16DwellTime = st.astPoint[i].u16Dwell;
            pstOut->astPoint[i].u8Speed = st.astPoint[i].u8Speed;
        }
        // State and cruise are tied only by their position, so both are written with the same k.
        pstMsg->stRspCruiseState.At(k)->u32Value = st.u32Enable;
        k++;
    }
    return BP_OK;
}

// Turns a cruise from a message into the stored form, marked enabled. Cruise 0 over presets 4 and
// 9 becomes cruise 1 over presets 5 and 10. The stored preset number has 16 bits, so 255 becomes
// 256 without wrapping.
PTZ_CRUISE_S CruiseOf(const VMP_CRUISE_S &stIe)
{
    PTZ_CRUISE_S st{};
    st.u32Enable = 1;
    st.u32CruiseId = stIe.u16CruiseNo + 1u;
    st.u32PointNum = stIe.u16PointNum;
    for (uint32_t i = 0; i < stIe.u16PointNum && i < PTZ_CRUISE_POINTS; i++) {
        st.astPoint[i].u16PresetNo = static_cast<uint16_t>(stIe.astPoint[i].u8PresetNo + 1);
        st.astPoint[i].u8Speed = stIe.astPoint[i].u8Speed;
        st.astPoint[i].u16Dwell = stIe.astPoint[i].u16DwellTime;
    }
    return st;
}

uint32_t SetCruise(VMP_SET_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(508, &stRes, pstMsg->stUserLog.Body());
    const VMP_CRUISE_S *pstIe = pstMsg->stCruise.Body();
    // Accepts cruise numbers 0 to 3, stored as 1 to 4. The point limit keeps the count within what
    // CruiseOf copies.
    if (pstIe == nullptr || pstIe->u16CruiseNo > 3 || pstIe->u16PointNum > PTZ_CRUISE_POINTS) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u, PresetNum=%u",
                pstIe == nullptr ? 0 : pstIe->u16CruiseNo, pstIe == nullptr ? 0 : pstIe->u16PointNum);
        return PTZ_E_INDEX;
    }
    const PTZ_CRUISE_S stCruise = CruiseOf(*pstIe);
    // The camera comes first: if it cannot be reached or refuses, the stored cruise keeps its old
    // content and the client gets PTZ_E_CRUISE.
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CRUISE;
    }
    if (PTZ_SetCruise(stRes, stCruise) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "Set cruise error");
        return PTZ_E_CRUISE;
    }
    return BP_OK;
}

uint32_t DelCruise(VMP_DEL_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(549, &stRes, pstMsg->stUserLog.Body());
    const VMP_CRUISE_ID_S *pstId = pstMsg->stCruiseId.Body();
    // The range check uses the number from the message, not the increased one. A value of
    // 0xFFFFFFFF wraps to 0 here but is still rejected below.
    const uint32_t u32Id = pstId == nullptr ? 0 : pstId->u32CruiseNo + 1;
    if (pstId == nullptr || pstId->u32CruiseNo >= PTZ_CRUISE_NUM) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u", u32Id);
        return PTZ_E_INDEX;
    }
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CRUISE;
    }
    // The stored cruise goes only after the camera side has taken the deletion. A failure here
    // returns its own code instead of PTZ_E_CRUISE.
    if ((u32Ret = __PTZ_DelCruise(static_cast<uint32_t>(s32No), u32Id)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZ DelCruise fail: CruiseId=%u", u32Id);
    return u32Ret;
}

/* 410 and 411 ask the camera synchronously; a camera failure answers its
 * own status. */
template <class T>
uint32_t AskCamera(T *pstMsg, uint16_t u16Cmd, T **ppstAnswer, VMP_OBJ_PTR<T> *ppstObj, BP_MSG_HEAD_S **ppstRsp,
                   T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF))
{
    // The caller's smart pointer owns the codec object, since *ppstAnswer points to that same
    // object and is read after this function returns.
    ppstObj->reset(pfnCreate(g_pstPtz->stMod.u32ModId, nullptr, nullptr));
    if (*ppstObj == nullptr) {
        if (u16Cmd == VMP_MSG_CREATE_PRESET)
            PTZ_LOG(BP_LOG_ERROR, BP_E_NULL, "Ons Ptz Failed to call VMP_CreateCreatePresetMsg.");
        else
            PTZ_LOG(BP_LOG_ERROR, BP_E_NULL, "Ons Ptz Failed to call VMP_CreateCreateCruiseMsg.");
        return BP_E_NULL;
    }
    T *pstReq = ppstObj->get();
    uint32_t u32Ret = VMP_Encode_Req(pstReq);
    if (u32Ret != 0)
        return u32Ret;
    *pstReq->stResCode.Body() = *pstMsg->stResCode.Body();
    if (pstMsg->stUserLog.Body() != nullptr && pstReq->stUserLog.Body() != nullptr)
        *pstReq->stUserLog.Body() = *pstMsg->stUserLog.Body();
    u32Ret = __PTZ_VmpSynMsgToOAG(pstReq, u16Cmd, ppstRsp);
    BP_FreeMsgData(pstReq->pstReqMsg);
    // The object lives on to decode the answer, so it must not keep a pointer to the message just
    // freed.
    pstReq->pstReqMsg = nullptr;
    if (u32Ret != 0)
        return PTZ_E_PRESET;
    // A refusal with status 0 becomes BP_E_GENERAL; passing the 0 on would look like success to
    // the caller.
    if ((*ppstRsp)->u8Type != BP_MSG_TYPE_RSP_OK)
        return (*ppstRsp)->u16Status != 0 ? static_cast<uint32_t>((*ppstRsp)->u16Status)
                                          : static_cast<uint32_t>(BP_E_GENERAL);
    // The answer is decoded into the request object. *ppstAnswer is set even when decoding fails,
    // so callers test the return code first.
    if ((u32Ret = CORE_SyncDecode(pstReq, *ppstRsp)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg, err[%u].", u32Ret);
    *ppstAnswer = pstReq;
    return u32Ret;
}

uint32_t CreatePreset(VMP_CREATE_PRESET_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(548, &stRes, pstMsg->stUserLog.Body());
    // Without a camera there is nobody to choose an index: the request succeeds, and no preset is
    // stored.
    if (!IsCamera(stRes))
        return BP_OK;
    VMP_OBJ_PTR<VMP_CREATE_PRESET_MSG_S> pstObj;
    VMP_CREATE_PRESET_MSG_S *pstAnswer = nullptr;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AskCamera(pstMsg, VMP_MSG_CREATE_PRESET, &pstAnswer, &pstObj, &pstRsp, VMP_CreateCreatePresetMsg);
    // Takes over the answer message after AskCamera has filled pstRsp, also when it returned an
    // error, so that each return below frees it.
    std::unique_ptr<BP_MSG_HEAD_S, void (*)(BP_MSG_HEAD_S *)> pstOwn(pstRsp, [](BP_MSG_HEAD_S *p) {
        if (p != nullptr)
            BP_FreeMsgData(p);
    });
    if (u32Ret != 0 || pstAnswer == nullptr || pstAnswer->stPresetId.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Create preset on IPC fail.");
        return u32Ret != 0 ? u32Ret : PTZ_E_PRESET;
    }
    const uint32_t u32Idx = pstAnswer->stPresetId.Body()->u32Value & 0xFF;
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        return u32Ret;
    pstMsg->stPresetId.Body()->u32Value = u32Idx;
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    // The stored slot is only marked as used; its token is not written here. A failed read and a
    // failed save both end in PTZ_E_PRESET below.
    if (ReadPresets(stRes, pstRec.get()) == 0) {
        pstRec->astEntry[u32Idx].u32Status = 1;
        if (Cfg_Set(CFG_PRESET_CMD, pstRec.get()) == 0)
            return BP_OK;
    }
    PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET, "Set preset on IPC fail, preset index: %u, err[%u].", u32Idx, PTZ_E_PRESET);
    return PTZ_E_PRESET;
}

uint32_t CreateCruise(VMP_CREATE_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(550, &stRes, pstMsg->stUserLog.Body());
    // Unlike CreatePreset, a device that is no camera is refused here with BP_E_PARAM.
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource Type[%u]", stRes.u8DevType);
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_CREATE_CRUISE_MSG_S> pstObj;
    VMP_CREATE_CRUISE_MSG_S *pstAnswer = nullptr;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AskCamera(pstMsg, VMP_MSG_CREATE_CRUISE, &pstAnswer, &pstObj, &pstRsp, VMP_CreateCreateCruiseMsg);
    std::unique_ptr<BP_MSG_HEAD_S, void (*)(BP_MSG_HEAD_S *)> pstOwn(pstRsp, [](BP_MSG_HEAD_S *p) {
        if (p != nullptr)
            BP_FreeMsgData(p);
    });
    if (u32Ret != 0 || pstAnswer == nullptr || pstAnswer->stCruise.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Create preset on IPC fail.");
        return u32Ret != 0 ? u32Ret : PTZ_E_PRESET;
    }
    const VMP_CRUISE_S stIe = *pstAnswer->stCruise.Body();
    // The camera's numbers are checked before CruiseOf uses them: the cruise number must be below
    // PTZ_CRUISE_NUM, and the points must fit the array.
    if (stIe.u16CruiseNo >= PTZ_CRUISE_NUM || stIe.u16PointNum > PTZ_CRUISE_POINTS) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u", stIe.u16CruiseNo);
        return PTZ_E_INDEX;
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        return u32Ret;
    *pstMsg->stCruise.Body() = stIe;
    // The client gets the general PTZ_E_CRUISE, while the actual code appears only in the log.
    if ((u32Ret = PTZ_SetCruise(stRes, CruiseOf(stIe))) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Set cruise error, err[%u]", u32Ret);
        return PTZ_E_CRUISE;
    }
    return BP_OK;
}

uint32_t Zoom(VMP_PTZ_ZOOM_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(551, &stRes, pstMsg->stUserLog.Body());
    const VMP_PTZ_ZOOM_AREA_S *pstArea = pstMsg->stZoomArea.Body();
    if (pstArea == nullptr)
        return BP_E_PARAM;
    /* au16Area: centre x, centre y, width, height, picture width, picture height. */
    if (pstArea->u16ZoomCmd == PTZ_ZOOMLOCATION) {
        // Positioning accepts two shapes: no area, or the full picture. {960, 540, 0, 0, 1920,
        // 1080} and {960, 540, 1920, 1080, 1920, 1080} pass, while a size of 200 by 100 is
        // refused, as is 0 by 100. Other zoom commands skip this check.
        const bool bEmpty = pstArea->au16Area[2] == 0 && pstArea->au16Area[3] == 0;
        const bool bWhole = pstArea->au16Area[2] == pstArea->au16Area[4] && pstArea->au16Area[3] == pstArea->au16Area[5];
        if (!bEmpty && !bWhole) {
            PTZ_LOG(BP_LOG_ERROR, PTZ_E_CMD, "PTZ 3D-location parameter error");
            return PTZ_E_CMD;
        }
    }
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CMD, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CMD;
    }
    return BP_OK;
}

} // namespace

// Creates the response, lets the handler for the command fill it and sends it with the handler's
// code. The handlers only return a code, so each request is answered in one place.
uint32_t PTZ_ProcVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    if (VMP_CreateRspMsg(pstObj, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "VMP_CreateRspMsg fail");
        return BP_E_FAILED;
    }
    // Stays in force when no case matches, so an unknown command is answered with BP_E_PARAM.
    uint32_t u32Ret = BP_E_PARAM;
    switch (pstObj->pstReqMsg->u16Command) {
    case VMP_MSG_QUERY_PRESET: u32Ret = QueryPreset(VMP_As<VMP_QUERY_PRESET_MSG_S>(pstObj)); break;
    case VMP_MSG_QUERY_TRACK: u32Ret = QueryTrack(VMP_As<VMP_QUERY_TRACK_MSG_S>(pstObj)); break;
    case VMP_MSG_START_RECORD_TRACK: u32Ret = RecordTrack(VMP_As<VMP_START_RECORD_TRACK_MSG_S>(pstObj), true); break;
    case VMP_MSG_STOP_RECORD_TRACK:
        // The stop message is passed on as the start message's type, so that one RecordTrack
        // serves both and only the flag tells them apart.
        u32Ret = RecordTrack(static_cast<VMP_START_RECORD_TRACK_MSG_S *>(VMP_As<VMP_STOP_RECORD_TRACK_MSG_S>(pstObj)),
                             false);
        break;
    case VMP_MSG_QUERY_CRUISE: u32Ret = QueryCruise(VMP_As<VMP_QUERY_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_SET_CRUISE: u32Ret = SetCruise(VMP_As<VMP_SET_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_PTZ_ZOOM: u32Ret = Zoom(VMP_As<VMP_PTZ_ZOOM_MSG_S>(pstObj)); break;
    case VMP_MSG_CREATE_PRESET: u32Ret = CreatePreset(VMP_As<VMP_CREATE_PRESET_MSG_S>(pstObj)); break;
    case VMP_MSG_CREATE_CRUISE: u32Ret = CreateCruise(VMP_As<VMP_CREATE_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_DEL_CRUISE: u32Ret = DelCruise(VMP_As<VMP_DEL_CRUISE_MSG_S>(pstObj)); break;
    default: PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected command %d.", pstObj->pstReqMsg->u16Command); break;
    }
    return AnswerObj(pstObj, u32Ret);
}


} // namespace ptz
