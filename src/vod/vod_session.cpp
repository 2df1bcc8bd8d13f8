/*
 * Module "vod": playback sessions (open, play control, groups, RTSP setup)
 * and replay URLs.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Sessions ---- */

/* The session of a task number the caller may steer; caller holds mtx. */
VOD_CB_S *VOD_FindCB(uint32_t u32Task)
{
    // The result points into the list itself. A std::list element keeps its address while others
    // come and go, so the pointer stays good until this session is erased, provided mtx remains
    // held.
    for (VOD_CB_S &st : Ctx().lstCb)
        if (st.VodHandle == u32Task)
            return &st;
    return nullptr;
}

/* The caller's session: through the gateway only the opener's login. */
VOD_CB_S *FindOwnCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, uint32_t u32Task)
{
    VOD_CB_S *pstCb = VOD_FindCB(u32Task);
    if (pstCb == nullptr) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!", u32Task);
        return nullptr;
    }
    // For a request from the gateway, a session opened by another login is reported exactly like a
    // missing one: same log text, same nullptr. A gateway request without user data matches no
    // session.
    if (CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg) &&
        (pstUser == nullptr || pstUser->u32LoginID != pstCb->LoginHandle)) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!", u32Task);
        return nullptr;
    }
    return pstCb;
}

// Turns a play code and a channel count into units of playback ability. Code 53 with 2 channels
// costs 2 * 4 = 8 units, while a code not listed costs one unit per channel. The limits in
// VOD_AdaptHighDownAbty rest on the weights of 52, 53 and 54, so change them together.
uint32_t VOD_GetAbilityWeight(uint32_t u32Code, uint32_t n)
{
    switch (u32Code) {
    case 22:
    case 52:
    case 3025:
        return n * 2;
    case 23:
    case 53:
    case 3026:
        return n * 4;
    case 24:
    case 54:
    case 3027:
        return n * 8;
    case 25:
    case 3028:
        return n * 16;
    default:
        return n;
    }
}

// Adds up the units in use. Mode 2 leaves pstSkip out, so that CheckAbility can add that session
// back at its new weight; any other mode counts every session that has an AbilityFlag. It takes no
// lock itself, so the caller must hold mtx while the lists are walked.
uint32_t VOD_CountUseAbility(uint32_t u32Mode, const VOD_CB_S *pstSkip, uint32_t *pu32Sum)
{
    if (pu32Sum == nullptr)
        return BP_E_PARAM;
    uint32_t u32Sum = 0;
    for (const VOD_CB_S &st : Ctx().lstCb) {
        if (st.AbilityFlag == 0 || (u32Mode == 2 && pstSkip != nullptr && st.VodHandle == pstSkip->VodHandle))
            continue;
        // A paused session has PlayStat 100, which says nothing about its speed, so PreStat is
        // weighed instead. One channel paused while playing at code 52 still costs 2 units.
        u32Sum += VOD_GetAbilityWeight(st.PlayStat == 100 ? st.PreStat : st.PlayStat, st.ChlCount);
    }
    // Each entry of lstBackup costs one unit, whatever it holds.
    u32Sum += static_cast<uint32_t>(Ctx().lstBackup.size());
    *pu32Sum = u32Sum;
    return BP_OK;
}

// Asks whether the units would still fit after a change. Mode 2 replaces the session's present
// weight with that of u32Code, counting one more channel when u32Extra is 1; other modes add a
// single unit. With a limit of 8 and 5 units used by others, one channel at code 53 needs 9 and is
// refused, while code 52 needs 7 and fits.
uint32_t CheckAbility(uint32_t u32Mode, uint32_t u32Code, const VOD_CB_S *pstCb, uint32_t u32Extra)
{
    uint32_t u32Used = 0;
    const uint32_t u32Ret = VOD_CountUseAbility(u32Mode, pstCb, &u32Used);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to VOD_CountUseAbility, err=%u", u32Ret);
        return u32Ret;
    }
    if (u32Mode == 2 && pstCb != nullptr)
        u32Used += VOD_GetAbilityWeight(u32Code, pstCb->ChlCount + (u32Extra == 1 ? 1 : 0));
    else
        u32Used += 1;
    // Reaching the limit exactly is allowed. The refusal code here is internal: RoomFor turns it
    // into false and AdmitPlay into VOD_ERR_OVER_ABILITY.
    return DEV_GET_MAX_PLAYBACK_NUM() < u32Used ? BP_E_NOAUTH : BP_OK;
}

bool RoomFor(uint32_t u32Mode, uint32_t u32Code, const VOD_CB_S *pstCb, uint32_t u32Extra)
{
    // A failure to count is treated like a full recorder, so the caller sees false in both cases.
    if (CheckAbility(u32Mode, u32Code, pstCb, u32Extra) == BP_OK)
        return true;
    VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
    return false;
}

bool RoomForOne()
{
    // Mode 1 adds one unit without looking at the play code or the session, which is why nullptr
    // is fine here.
    return RoomFor(1, VOD_PLAY_INIT, nullptr, 0);
}

bool RoomToJoin(const VOD_CB_S &stCb)
{
    // OperaType becomes 2 once __Play has run. From then on the whole session is weighed again
    // with one more channel at its saved speed: 2 channels at code 52 become 3 * 2 = 6 units.
    // Before that, a join costs one unit.
    return stCb.OperaType == 2 ? RoomFor(2, stCb.PreStat, &stCb, 1) : RoomFor(stCb.OperaType, VOD_PLAY_INIT, &stCb, 0);
}

/* Stops a session's task and frees it with its bandwidth. Caller holds
 * mtx. */
void ReleaseSession(std::list<VOD_CB_S>::iterator it, bool bStop, bool bBandwidth)
{
    // VOD_CloseProc passes false because it has already stopped the task. A failed stop is only
    // logged, and the session is removed all the same.
    if (bStop) {
        const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, it->VodHandle);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop VOD .err is %u", u32Ret);
    }
    // Bandwidth is returned channel by channel under the login that opened the session. This has
    // to come before the erase, which destroys both the channel list and the login.
    if (bBandwidth)
        for (const VOD_CHL_S &stChl : it->lstChl)
            NETWORKBW_StopPlayBackOutputBw(it->LoginHandle, stChl.VodChlHdle);
    // Any VOD_CB_S pointer to this session is dangling from here on, so callers must not touch
    // theirs after the call.
    Ctx().lstCb.erase(it);
}

std::list<VOD_CB_S>::iterator IterOf(const VOD_CB_S *pstCb)
{
    // Elements are matched by address, not by task number. ReleaseSession dereferences the result
    // at once, so a pointer handed in for release must belong to an element still in the list.
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end(); ++it)
        if (&*it == pstCb)
            return it;
    return Ctx().lstCb.end();
}

/* ---- Play control ---- */

uint32_t VOD_AdaptHighDownAbty(uint32_t u32Remain, uint32_t *pu32Code)
{
    // Picks the fastest code whose weight for one channel fits the units left: 5 units give code
    // 53 (4 units), 3 units give 52 (2 units), 1 unit gives 51. With 0 units, or 8 and more,
    // *pu32Code is left alone and BP_E_PARAM is returned.
    if (u32Remain >= 4 && u32Remain <= 7)
        *pu32Code = 53;
    else if (u32Remain == 2 || u32Remain == 3)
        *pu32Code = 52;
    else if (u32Remain == 1)
        *pu32Code = 51;
    else
        return BP_E_PARAM;
    return BP_OK;
}

/* Ability check of a play command; the code may be lowered to fit. */
uint32_t AdmitPlay(const VOD_CB_S &stCb, uint32_t *pu32Code)
{
    // Codes 2016 and 2017 are raised to 3025 and 3026 when the heavier weight fits, otherwise they
    // stay as sent. With a limit of 4 and 3 units used by others, one channel at 3025 would need
    // 5, so 2016 is kept and needs only 4. Local sessions never get 3026.
    if (*pu32Code == 2016 && CheckAbility(2, 3025, &stCb, 0) == BP_OK)
        *pu32Code = 3025;
    else if (*pu32Code == 2017 && stCb.SessionKind != VOD_KIND_LOCAL && CheckAbility(2, 3026, &stCb, 0) == BP_OK)
        *pu32Code = 3026;
    uint32_t u32Ret = CheckAbility(2, *pu32Code, &stCb, 0);
    if (u32Ret == BP_OK)
        return BP_OK;
    // Only code 54 can be lowered to fit; for any other code a lack of units is final.
    if (*pu32Code != 54) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VOD over Ability, err=%u", u32Ret);
        return VOD_ERR_OVER_ABILITY;
    }
    uint32_t u32Used = 0;
    // Mode 2 leaves this session out of the count, so the units it holds now are part of what it
    // may use next.
    if ((u32Ret = VOD_CountUseAbility(2, &stCb, &u32Used)) != BP_OK)
        return u32Ret;
    const uint32_t u32Max = DEV_GET_MAX_PLAYBACK_NUM();
    // The comparison keeps the unsigned subtraction from wrapping to a huge number when more units
    // are in use than the limit allows.
    const uint32_t u32Remain = u32Max > u32Used ? u32Max - u32Used : 0;
    uint32_t u32Code = 0;
    if ((u32Ret = VOD_AdaptHighDownAbty(u32Remain, &u32Code)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Vod ability is used[%u], reamin[%u], can't high download.", u32Used, u32Remain);
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to __VOD_AdaptAbility, err=%u", u32Ret);
        return VOD_ERR_OVER_ABILITY;
    }
    VOD_LOG(BP_LOG_NOTICE, 0, "Remain ability is [%u], High download Speed Drop to [%u]", u32Remain, u32Code);
    *pu32Code = u32Code;
    return BP_OK;
}

// Sends one play command to the driver and records it in the session only after the driver
// accepted it, so a failed command leaves the saved state as it was. Code 100 pauses and needs
// just the task number; other codes pass the ability check, if the session has AbilityFlag 1, and
// are then looked up in the command table.
uint32_t __Play(VMP_VOD_PLAY_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    uint32_t u32Code = pstMsg->stPlayCtrl.Body()->u32PlayCmd;
    int32_t s32Drv = 0;
    uint32_t u32Ret;
    if (u32Code == 100) {
        u32Ret = DrvTask(DRV_VOD_PAUSE, pstCb->VodHandle);
    } else {
        if (pstCb->AbilityFlag == 1 && (u32Ret = AdmitPlay(*pstCb, &u32Code)) != BP_OK)
            return u32Ret;
        // The lookup must follow AdmitPlay, which may have raised or lowered the code; the speed
        // sent to the driver has to belong to the final code.
        const VMP_PLAY_CMD_INFO_S *pstInfo = VMP_VodPlayCmdInfo(u32Code);
        if (pstInfo == nullptr)
            return BP_E_PARAM;
        // Code 101 takes the speed from PreDrvStat, the one saved before the pause, and not from
        // the table.
        s32Drv = u32Code == 101 ? pstCb->PreDrvStat : pstInfo->s32Speed;
        DRV_VOD_PLAY_S stPlay{};
        stPlay.u32Task = pstCb->VodHandle;
        const uint32_t u32Start = pstMsg->stPlayCtrl.Body()->u32Time;
        // A time of 0xFFFFFFFF is sent to the driver as start 0.
        stPlay.u32Start = u32Start == 0xFFFFFFFFu ? 0 : u32Start;
        stPlay.u32End = pstMsg->stPlayEnd.Body() != nullptr ? pstMsg->stPlayEnd.Body()->u32Value : 0;
        stPlay.s32Speed = s32Drv;
        stPlay.u32Extra = pstMsg->stPlayRef.Body() != nullptr ? pstMsg->stPlayRef.Body()->u32Value : 0;
        // bGated is set for sessions made by __VOD_Setup, and these use the gated play command.
        u32Ret = DRV_VodCtl(pstCb->bGated ? DRV_VOD_PLAY_GATED : DRV_VOD_PLAY, &stPlay, sizeof(stPlay));
    }
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to play VOD. err is %u.", u32Ret);
        return VOD_ERR_DRV_CTRL;
    }
    // Code 104 reaches the driver but does not count as a change of state, so PlayStat and DrvStat
    // keep the values of the command before it.
    if (u32Code != 104) {
        pstCb->PlayStat = u32Code;
        pstCb->DrvStat = s32Drv;
    }
    // Codes 100 to 104 do not overwrite the saved pair, which is what makes resuming work. After
    // 52 both PlayStat and PreStat are 52; after 100 PlayStat is 100 and PreStat still 52; 101
    // then finds the speed of 52 in PreDrvStat.
    if (u32Code < 100 || u32Code > 104) {
        pstCb->PreStat = pstCb->PlayStat;
        pstCb->PreDrvStat = pstCb->DrvStat;
    }
    // Marks the session as played, which switches RoomToJoin to weighing it as a whole. A pause
    // sets it too.
    pstCb->OperaType = 2;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", pstCb->VodHandle);
    return BP_OK;
}

// Wraps __Play with the response. pstCb must be an element of the session list and the caller must
// hold mtx, because a failed encoding releases the session here.
uint32_t VOD_PlayProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_PLAY_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    const uint32_t u32Ret = __Play(pstMsg, pstCb);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    // The handle is marked present before encoding, and its body is written only after the
    // encoding succeeded.
    pstMsg->stRspHandle.u32Present = 1;
    const uint32_t u32Enc = VMP_Encode_Rsp(pstObj);
    if (u32Enc != BP_OK) {
        // The driver is already playing at this point, so the whole session is torn down when no
        // response can be built. Only u32Enc is used afterwards, as pstCb no longer points to
        // anything.
        ReleaseSession(IterOf(pstCb), true, true);
        return Answer(pstObj, u32Enc);
    }
    pstMsg->stRspHandle.Body()->u32Value = pstCb->VodHandle;
    return Answer(pstObj, BP_OK);
}

// Closing goes through even if the driver refuses the stop: the error is logged, the session and
// its bandwidth are freed, and the answer is BP_OK.
uint32_t VOD_CloseProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_CLOSE_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, pstCb->VodHandle);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop VOD. err is %u.", u32Ret);
    const uint32_t u32Closer = pstMsg->stUserLog.Body() != nullptr ? pstMsg->stUserLog.Body()->u32LoginID : 0;
    // A closer other than the opener is logged but not turned away at this point. The test has to
    // precede the release because it reads the session's login.
    if (u32Closer != pstCb->LoginHandle)
        VOD_LOG(BP_LOG_ERROR, 0, "VOD abnormity stop!!! Open UserID is %u, Close UserID is %u.", pstCb->LoginHandle,
                u32Closer);
    ReleaseSession(IterOf(pstCb), false, true);
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_GetPlayStatusProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_GET_PLAYSTATUS_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    const uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    // The block goes in with the task number and position 0, and u32Pos is read back for the
    // response. The play code sent along with it is the session's PlayStat, so a paused session
    // reports 100.
    DRV_VOD_POS_S stPos{pstCb->VodHandle, 0};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GET_POS, &stPos, sizeof(stPos));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get VOD play time .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    pstMsg->stRspHandle.Body()->u32Value = u32Task;
    *pstMsg->stRspPlayCtrl.Body() = VMP_PLAY_CTRL_S{stPos.u32Pos, pstCb->PlayStat};
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_GetAbilityProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    // The lock covers the count, which walks the session and backup lists.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    uint32_t u32Used = 0;
    // Mode 3 with no session to skip counts everything in use, as any mode other than 2 does.
    uint32_t u32Ret = VOD_CountUseAbility(3, nullptr, &u32Used);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to count the ability of vod.");
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp");
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Max = DEV_GET_MAX_PLAYBACK_NUM();
    // With a limit of 16 and 18 units in use the answer is 0, not a wrapped number.
    pstMsg->stAbility.Body()->u32FreeNum = u32Max > u32Used ? u32Max - u32Used : 0;
    return Answer(pstObj, BP_OK);
}

/* ---- Opening ---- */

uint32_t __VOD_Conver2DrvTransMode(uint32_t u32Trans)
{
    // Values 0 to 2 mean the same to the driver and pass unchanged; anything else is logged and
    // becomes 0.
    if (u32Trans <= 2)
        return u32Trans;
    VOD_LOG(BP_LOG_WARN, 0, "Warning: Default transtype(%u).", u32Trans);
    return 0;
}

/* The client's address with its port in network order at offset 310, and
 * the recorder side's family. */
void FillClient(const VMP_MEDIA_ADDR_S &stClient, DRV_VOD_SETUP_S *pstBlk)
{
    // The address is copied first because that assignment also overwrites au8Reserved, where the
    // port goes next. For the recorder side only the family is set here; the callers write its
    // port themselves.
    pstBlk->stClient = stClient.stAddr;
    const uint16_t u16Port = htons(stClient.u16Port);
    memcpy(pstBlk->stClient.au8Reserved, &u16Port, 2);
    pstBlk->stLocal.u16Family = stClient.stAddr.u16Family;
}

// Opens a single-channel session in stages: room, driver task, bandwidth, file size for a
// download, response, list entry. Once the driver task exists, every failure path stops it and
// returns its bandwidth, so a refused open leaves nothing running. Keep that pairing when adding a
// step.
uint32_t VOD_OpenProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    // Held to the end, so no other open can take the last free unit between the room check and the
    // insertion into the list.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    // Gives the value of an optional field, or the stated default when the client left it out.
    auto Opt = [](const VMP_IE_OPT<VMP_U32_S> &st, uint32_t u32Def) {
        return st.Body() != nullptr ? st.Body()->u32Value : u32Def;
    };
    const uint32_t T = Opt(pstMsg->stTransport, 1), E = Opt(pstMsg->stEncType, 3), P = Opt(pstMsg->stStreamPrefix, 2);
    // N is 0 only for encryption type 2 and 2 otherwise. It decides the NAT mode here and also
    // which port the response names.
    const uint32_t L = Opt(pstMsg->stLinkMode, 0), N = E == 2 ? 0 : 2;
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    if ((u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);

    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.u32Begin = stFile.u32BeginTime;
    stBlk.u32End = stFile.u32EndTime;
    stBlk.u32Net = 1;
    // strnlen stops at the end of the field, so a file name that fills it without a terminator is
    // not read past its end.
    memcpy(stBlk.szName, stFile.szFileName, strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
    stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    uint32_t u32Mode = 0;
    CORE_Conver2DrvStreamMode(E, P, &u32Mode);
    stBlk.u32StreamMode = u32Mode;
    stBlk.u32Trans = __VOD_Conver2DrvTransMode(T);
    FillClient(stClient, &stBlk);
    CORE_Conver2DrvLinkMode(L, &u32Mode);
    stBlk.u32LinkMode = u32Mode;
    CORE_Conver2DrvNatMode(N, &u32Mode);
    stBlk.u32NatMode = u32Mode;
    // There is no RTSP socket to pass on in this path; __VOD_Setup supplies one in the same field.
    stBlk.s32RtspFd = -1;
    /* Every TCP connection mode keeps the offer's SSRC (mode 3 sends 0):
     * the platform matches its stream by the y= value. */
    const bool bSsrc = pstMsg->stSsrc.Body() != nullptr && (P == 0 || P == 1 || P == 2 || P == 4);
    // Without an SSRC in the request, or with a stream prefix other than 0, 1, 2 or 4, both SSRC
    // fields are -1. Otherwise the first carries the offered value and the second is 0.
    stBlk.s32Ssrc = bSsrc ? static_cast<int32_t>(pstMsg->stSsrc.Body()->u32Value) : -1;
    stBlk.s32Ssrc2 = bSsrc ? 0 : -1;
    stBlk.u32ClientType = Opt(pstMsg->stProtocol, 0) == 3 ? 1 : 0;
    stBlk.u32BlockTime = __VOD_GetBlockTime();

    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cmd cfg,err is %u", u32Ret);
        return Answer(pstObj, BP_E_GENERAL);
    }
    // Transport 0 needs no recorder port, nor does transport 1 with link mode 1 or 2. Port 0 is
    // then sent to the driver, and the session is recorded as VOD_KIND_NO_PORT.
    const bool bNoPort = T == 0 || (T == 1 && (L == 1 || L == 2));
    const uint16_t u16RecPort = htons(bNoPort ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);

    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(SetUpLogLevel(u32Ret), u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Login = pstUser != nullptr ? pstUser->u32LoginID : 0;
    uint32_t u32Admitted = 0;
    u32Ret = NETWORKBW_StartPlayBackOutputBw(u32Login, stBlk.u32Task, &u32Admitted);
    // Bandwidth can be refused in two ways: by an error code, or by BP_OK with nothing admitted.
    // The second has no code of its own, so VOD_ERR_NET_BW is answered for it.
    if (u32Ret != BP_OK || u32Admitted == 0) {
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_WARN, u32Ret, "Failed to start playback output bw count. err is %u.", u32Ret);
        else
            VOD_LOG(BP_LOG_ERROR, VOD_ERR_NET_BW, "Failed to start playback. err is %u.", VOD_ERR_NET_BW);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        return Answer(pstObj, u32Ret != BP_OK ? u32Ret : VOD_ERR_NET_BW);
    }
    DRV_REC_SIZE_S stSize{};
    const bool bDownload = Opt(pstMsg->stDownload, 0) == 1;
    // Only a download asks for the size, taken over the same resource and time window as the task
    // itself.
    if (bDownload) {
        stSize.u32ResId = stBlk.u32ResId;
        stSize.u32Begin = stFile.u32BeginTime;
        stSize.u32End = stFile.u32EndTime;
        if ((u32Ret = DRV_DiskCtl(DRV_DISK_OPEN_CHECK, &stSize, sizeof(stSize))) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get file Size. err is %u", u32Ret);
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
            return Answer(pstObj, VOD_ERR_DRV_CTRL);
        }
    }
    VOD_CB_S stCb;
    stCb.LoginHandle = u32Login;
    stCb.VodHandle = stBlk.u32Task;
    stCb.BeginTime = stFile.u32BeginTime;
    stCb.EndTime = stFile.u32EndTime;
    stCb.SessionKind = bNoPort ? VOD_KIND_NO_PORT : VOD_KIND_MEDIA_PORT;
    stCb.AbilityFlag = 1;
    stCb.OperaType = 1;
    stCb.ChlCount = 1;
    // The session's one channel carries the task number as its handle. ReleaseSession returns
    // bandwidth by that handle, so it must equal the one given to NETWORKBW_StartPlayBackOutputBw.
    stCb.lstChl.push_back(VOD_CHL_S{stBlk.u32Task, stRes});
    // Presence has to be settled before encoding. The same flag guards the write of the size
    // below, so the body is used only when it was announced.
    pstMsg->stRspFileSize.u32Present = bDownload ? 1 : 0;
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    // The session enters the list only after everything that can fail has succeeded, which is why
    // no failure path above has to remove it.
    Ctx().lstCb.push_front(std::move(stCb));
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
    pstAddr->u8Kind = 4;
    pstAddr->u8Reserved = 0;
    uint16_t u16Local = 0;
    memcpy(&u16Local, stBlk.stLocal.au8Reserved, 2);
    // For N equal to 2 the client is told the HTTP port from the configuration. Otherwise it gets
    // the port the driver left in stLocal, converted from network order.
    pstAddr->u16Port = N == 2 ? stPort.u16HttpPort : ntohs(u16Local);
    pstAddr->stAddr = stBlk.stLocal;
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    if (bDownload)
        pstMsg->stRspFileSize.Body()->u64Size = stSize.u64Size;
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_DescribeProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_DESCRIBE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    // The driver writes the parameter sets through the raw pointers stored in stBlk. These two
    // buffers own the memory and must live until the copies into the response are done.
    auto pu8Pps = std::make_unique<uint8_t[]>(DRV_VOD_PARAM_MAX);
    auto pu8Sps = std::make_unique<uint8_t[]>(DRV_VOD_PARAM_MAX);
    DRV_VOD_DESCRIBE_S stBlk{};
    stBlk.u32ResId = ResIdOf(*pstMsg->stResCode.Body(), nullptr);
    // The host number is merged into bits 16 to 23, as in the record search, so host 2 adds
    // 0x00020000 to the id.
    if (pstMsg->stHaHost.Body() != nullptr)
        stBlk.u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
    stBlk.u32Mode = 0x44;
    stBlk.u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    stBlk.u32End = pstMsg->stTimeRange.Body()->u32End;
    stBlk.pu8Pps = pu8Pps.get();
    stBlk.pu8Sps = pu8Sps.get();
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_DESCRIBE, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK) {
        /* no recording in the window is the asker's to tell, not a fault */
        VOD_LOG(u32Ret == BP_E_NOTFOUND ? BP_LOG_NOTICE : BP_LOG_ERROR, u32Ret, "DRV_VodCtl fail. err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    VMP_MEDIA_DESC_S &stDesc = *pstMsg->stRspMediaDesc.Body();
    stDesc = VMP_MEDIA_DESC_S{};
    // The lengths come from the driver and are capped at the buffer size before they steer the two
    // copies. The capped value is also the one reported to the client.
    stDesc.u32ParamALen = std::min(stBlk.u32PpsLen, DRV_VOD_PARAM_MAX);
    stDesc.u32ParamBLen = std::min(stBlk.u32SpsLen, DRV_VOD_PARAM_MAX);
    memcpy(stDesc.au8ParamA, pu8Pps.get(), stDesc.u32ParamALen);
    memcpy(stDesc.au8ParamB, pu8Sps.get(), stDesc.u32ParamBLen);
    stDesc.u8VideoPt = stBlk.u8VideoPt;
    stDesc.u8AudioPt = stBlk.u8AudioPt;
    stDesc.u8FrameRate = stBlk.u8FrameRate;
    stDesc.u8PacketMode = stBlk.u8PackMode;
    stDesc.u32VideoEncode = stBlk.u32VideoEnc;
    stDesc.u32VideoClock = stBlk.u32VideoClock;
    stDesc.u32AudioEncode = stBlk.u32AudioEnc;
    stDesc.u32AudioClock = stBlk.u32AudioClock;
    return Answer(pstObj, BP_OK);
}

/* ---- Groups ---- */

uint32_t __GroupOpen(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GROUP_OPEN_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    // An empty group already needs one free unit, although it has no channel yet.
    if (!RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    DRV_VOD_TASK_S stTask{};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GROUP_CREATE, &stTask, sizeof(stTask));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to Create Group Vod .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // Only the new driver task has to be undone here: no bandwidth was requested and the session
    // is not in the list yet.
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        (void)DrvTask(DRV_VOD_STOP, stTask.u32Task);
        return Answer(pstObj, u32Ret);
    }
    // No channel is added, as __JoinGroup does that and raises ChlCount along with the list. Until
    // then the group has no time window or session kind set here either.
    VOD_CB_S stCb;
    stCb.LoginHandle = pstMsg->stUserLog.Body() != nullptr ? pstMsg->stUserLog.Body()->u32LoginID : 0;
    stCb.VodHandle = stTask.u32Task;
    stCb.AbilityFlag = 1;
    stCb.OperaType = 1;
    Ctx().lstCb.push_front(std::move(stCb));
    pstMsg->stRspHandle.Body()->u32Value = stTask.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stTask.u32Task);
    OptLog(457, nullptr, pstMsg->stUserLog.Body());
    return Answer(pstObj, BP_OK);
}

uint32_t __GroupRestore(VMP_MSG_OBJ_S *pstObj, VMP_VOD_GROUP_RESTORE_MSG_S *, VOD_CB_S *pstCb)
{
    const uint32_t u32Ret = DrvTask(DRV_VOD_GROUP_RESTORE, pstCb->VodHandle);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to Resume Group VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // The play state returns to its initial values, both current and saved, so an earlier speed
    // cannot come back through a resume. With OperaType 1 the next join costs one unit again. The
    // channels stay in the group.
    pstCb->PlayStat = pstCb->PreStat = VOD_PLAY_INIT;
    pstCb->DrvStat = pstCb->PreDrvStat = VOD_DRV_INIT;
    pstCb->OperaType = 1;
    return Answer(pstObj, BP_OK);
}

// Adds one channel to an open group: the driver joins it as a task of its own, bandwidth is
// booked, the response is encoded, and only then does the session change. On failure the group
// stays as it was.
uint32_t __JoinGroup(VMP_MSG_OBJ_S *pstObj, VMP_VOD_JOIN_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstUser, pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    if (!RoomToJoin(*pstCb))
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK)
        return Answer(pstObj, BP_E_GENERAL);
    DRV_VOD_JOIN_S stBlk{};
    stBlk.u32Group = pstCb->VodHandle;
    // stS is a reference into stBlk, so what the driver writes back to the join block, such as the
    // task number, address and token, can be read through it after the call.
    DRV_VOD_SETUP_S &stS = stBlk.stSetup;
    stS.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stS.u32Net = 1;
    stS.u64SessionSeq = MD_GetStreamSeqNo();
    uint32_t u32Mode = 0;
    CORE_Conver2DrvStreamMode(pstMsg->stEncType.Body() != nullptr ? pstMsg->stEncType.Body()->u32Value : 3, 2, &u32Mode);
    stS.u32StreamMode = u32Mode;
    stS.u32Trans = DRV_VOD_TRANS_MEDIA_PORT;
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    FillClient(stClient, &stS);
    const uint16_t u16RecPort = htons(stPort.u16MediaPort);
    memcpy(stS.stLocal.au8Reserved, &u16RecPort, 2);
    CORE_Conver2DrvLinkMode(0, &u32Mode);
    stS.u32LinkMode = u32Mode;
    CORE_Conver2DrvNatMode(2, &u32Mode);
    stS.u32NatMode = u32Mode;
    stS.s32RtspFd = -1;
    stS.s32Ssrc = stS.s32Ssrc2 = -1;
    stS.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_JOIN, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // This is the driver's number for the joined channel, not for the group. Leaving and returning
    // bandwidth both work with it.
    const uint32_t u32Chl = stS.u32Task;
    uint32_t u32Admitted = 0;
    // Bandwidth is booked under the session's login instead of the caller's, since ReleaseSession
    // and __LeaveGroup return it under that login.
    u32Ret = NETWORKBW_StartPlayBackOutputBw(pstCb->LoginHandle, u32Chl, &u32Admitted);
    // Three outcomes are folded into u32Ret so that one failure block can serve them all. The
    // response is encoded only when bandwidth was admitted; BP_OK with nothing admitted becomes
    // VOD_ERR_NET_BW.
    if (u32Ret == BP_OK && u32Admitted != 0)
        u32Ret = VMP_Encode_Rsp(pstObj);
    else if (u32Ret == BP_OK)
        u32Ret = VOD_ERR_NET_BW;
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start playback. err is %u.", u32Ret);
        (void)DrvTask(DRV_VOD_LEAVE, u32Chl);
        NETWORKBW_StopPlayBackOutputBw(pstCb->LoginHandle, u32Chl);
        return Answer(pstObj, u32Ret);
    }
    pstCb->lstChl.push_front(VOD_CHL_S{u32Chl, stRes});
    // ChlCount is what the ability weights are built on, so it has to move together with lstChl.
    pstCb->ChlCount++;
    pstCb->SessionKind = VOD_KIND_MEDIA_PORT;
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
    *pstAddr = VMP_MEDIA_ADDR_S{4, 0, stPort.u16HttpPort, stS.stLocal};
    memcpy(pstMsg->stRspSession.Body(), stS.au8Token, 16);
    return Answer(pstObj, BP_OK);
}

uint32_t __LeaveGroup(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LEAVE_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    // Channels are matched by u8ChlID alone. Joins are put at the front, so if the same channel
    // was joined twice, the latest one leaves first.
    const uint8_t u8Chl = pstMsg->stResCode.Body()->u8ChlID;
    auto it = std::find_if(pstCb->lstChl.begin(), pstCb->lstChl.end(),
                           [&](const VOD_CHL_S &c) { return c.stResCode.u8ChlID == u8Chl; });
    if (it == pstCb->lstChl.end()) {
        VOD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to find AUX VodChan(%u)!", u8Chl);
        return Answer(pstObj, BP_E_NULL);
    }
    // The driver goes first. If it refuses, the channel remains in the list with its bandwidth
    // booked, and the request can be repeated.
    const uint32_t u32Ret = DrvTask(DRV_VOD_LEAVE, it->VodChlHdle);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to leave VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // The handle is read through the iterator, so the bandwidth must be returned before the erase
    // below invalidates it.
    NETWORKBW_StopPlayBackOutputBw(pstCb->LoginHandle, it->VodChlHdle);
    pstCb->lstChl.erase(it);
    // Guards the unsigned count against wrapping below 0. The session remains even when its last
    // channel has left.
    if (pstCb->ChlCount != 0)
        pstCb->ChlCount--;
    return Answer(pstObj, BP_OK);
}

/* ---- RTSP setup ---- */

/* The first track creates the session; a further track (IE 3) joins the
 * task the first one made. */
uint32_t __VOD_Setup(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_SETUP_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = nullptr;
    if (pstMsg->stHandle.Body() != nullptr) {
        pstCb = VOD_FindCB(pstMsg->stHandle.Body()->u32Value);
        if (pstCb == nullptr) {
            VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!",
                    pstMsg->stHandle.Body()->u32Value);
            return Answer(pstObj, VOD_ERR_NO_CB);
        }
    } else {
        OptLog(457, &stRes, pstUser);
        // Room is needed only for a new session; a further track shares the units its session
        // already holds.
        if (!RoomForOne())
            return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    CFG_PORT_S stPort{};
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != BP_OK)
        return Answer(pstObj, BP_E_GENERAL);
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    // A further track skips the file check, because its time window comes from the session and not
    // from this request.
    if (pstCb == nullptr && (u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);
    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32Net = 1;
    const uint32_t u32Trans = pstMsg->stTransport.Body()->u32Value;
    stBlk.u32Trans = __VOD_Conver2DrvTransMode(u32Trans);
    stBlk.u32NatMode = 2;
    FillClient(*pstMsg->stClientAddr.Body(), &stBlk);
    stBlk.u32LinkMode = 1;
    stBlk.u32StreamMode = stBlk.u32Trans != 0 ? 0xC4 : 0x44;
    stBlk.u32Flags = pstMsg->stVodType.Body()->u32Value == 2 ? 0x10 : 0x20;
    stBlk.s32RtspFd = static_cast<int32_t>(pstMsg->stFd.Body()->u32Value);
    stBlk.s32Ssrc = stBlk.s32Ssrc2 = -1;
    // Transport 0 gets port 0; any other value gets the configured media port. This tests the
    // value as sent, not the converted one.
    const uint16_t u16RecPort = htons(u32Trans == 0 ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    if (pstMsg->stTypeMask.Body() != nullptr)
        stBlk.u64RecType = pstMsg->stTypeMask.Body()->u64Mask;
    if (pstMsg->stTypeRelation.Body() != nullptr)
        stBlk.u32Relation = pstMsg->stTypeRelation.Body()->u32Value == 1 ? 1 : 0;
    // A further track repeats the session's window, sequence number and task number so that the
    // driver ties it to the same task. A first track takes the window from the request and draws a
    // new sequence number.
    if (pstCb != nullptr) {
        stBlk.u32Begin = pstCb->BeginTime;
        stBlk.u32End = pstCb->EndTime;
        stBlk.u64SessionSeq = pstCb->SessionSeq;
        stBlk.u32Task = pstCb->VodHandle;
    } else {
        stBlk.u32ResId = ResIdOf(stRes, nullptr);
        if (pstMsg->stHaHost.Body() != nullptr)
            stBlk.u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
        stBlk.u32Begin = stFile.u32BeginTime;
        stBlk.u32End = stFile.u32EndTime;
        stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    }
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        /* a further track's 108 is its task gone, not a window of nothing */
        const uint32_t u32Level = pstCb == nullptr ? SetUpLogLevel(u32Ret) : BP_LOG_ERROR;
        VOD_LOG(u32Level, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        VOD_LOG(u32Level, VOD_ERR_DRV_CTRL, "Failed to  __VOD_Setup. Err[%u]", VOD_ERR_DRV_CTRL);
        // If a further track fails, the whole session goes, including the tracks already set up,
        // and pstCb must not be used after this.
        if (pstCb != nullptr)
            ReleaseSession(IterOf(pstCb), true, true);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Login = pstUser != nullptr ? pstUser->u32LoginID : 0;
    // Bandwidth is booked once per session, on its first track. Either kind of refusal stops the
    // task that was just created.
    if (pstCb == nullptr) {
        uint32_t u32Admitted = 0;
        u32Ret = NETWORKBW_StartPlayBackOutputBw(u32Login, stBlk.u32Task, &u32Admitted);
        if (u32Ret != BP_OK || u32Admitted == 0) {
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
            return Answer(pstObj, u32Ret != BP_OK ? u32Ret : VOD_ERR_NET_BW);
        }
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to __VOD_EncodeSetupOkMsg!");
        // What has to be undone depends on who owns the task: an existing session is released as a
        // whole, while a first track is not in the list yet and is stopped by hand.
        if (pstCb != nullptr) {
            ReleaseSession(IterOf(pstCb), true, true);
        } else {
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        }
        return Answer(pstObj, u32Ret);
    }
    if (pstCb == nullptr) {
        VOD_CB_S stCb;
        stCb.LoginHandle = u32Login;
        stCb.VodHandle = stBlk.u32Task;
        stCb.BeginTime = stFile.u32BeginTime;
        stCb.EndTime = stFile.u32EndTime;
        stCb.SessionKind = VOD_KIND_RTSP;
        // Makes __Play choose DRV_VOD_PLAY_GATED for this session.
        stCb.bGated = true;
        // Kept because later tracks must send the same sequence number to the driver.
        stCb.SessionSeq = stBlk.u64SessionSeq;
        stCb.AbilityFlag = 1;
        stCb.OperaType = 1;
        stCb.ChlCount = 1;
        stCb.lstChl.push_back(VOD_CHL_S{stBlk.u32Task, stRes});
        Ctx().lstCb.push_front(std::move(stCb));
    }
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    uint16_t u16Local = 0;
    memcpy(&u16Local, stBlk.stLocal.au8Reserved, 2);
    *pstMsg->stRspMediaAddr.Body() = VMP_MEDIA_ADDR_S{4, 0, ntohs(u16Local), stBlk.stLocal};
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    return Answer(pstObj, BP_OK);
}

/* ---- Replay URL ---- */

uint32_t VOD_ReplayUrlQryProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GET_REPLAY_URL_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Check user author failed.");
        return Answer(pstObj, u32Ret);
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get ports cfg.");
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rtsp port.");
        return Answer(pstObj, u32Ret);
    }
    char szHost[64] = {};
    (void)BP_inet_ntop(&pstMsg->stNetAddr.Body()->stAddr, szHost, sizeof(szHost));
    const uint64_t u64Mask = pstMsg->stTypeMask.Body() != nullptr ? pstMsg->stTypeMask.Body()->u64Mask : 0;
    // A null pointer means that no mask was sent, which a mask of 0 could not express.
    const uint64_t *pu64Mask = pstMsg->stTypeMask.Body() != nullptr ? &u64Mask : nullptr;
    const uint32_t u32Rel = pstMsg->stTypeRelation.Body() != nullptr ? pstMsg->stTypeRelation.Body()->u32Value : 0;
    // A relation counts only together with a type mask. Without one it is ignored, so even a value
    // above 1 passes the check below in that case.
    const uint32_t *pu32Rel = pu64Mask != nullptr && pstMsg->stTypeRelation.Body() != nullptr ? &u32Rel : nullptr;
    if (pu32Rel != nullptr && *pu32Rel > 1) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input replay type relation[%u].", *pu32Rel);
        if (pstMsg->stTimeRange.Body() != nullptr)
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get replay type info with time.");
        else
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get replay type info without time.");
        return Answer(pstObj, BP_E_PARAM);
    }
    // The URL is written straight into the response body, so the response has to be encoded before
    // the URL can be built.
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode get replay url response.");
        return Answer(pstObj, u32Ret);
    }
    char *pszUrl = pstMsg->stRspReplayUrl.Body()->szUrl;
    // The time range may be null here, which gives a URL without time. A mask or relation that was
    // not sent is likewise passed as a null pointer.
    u32Ret = VMP_VodBuildReplayUrl(pszUrl, szHost, stPort.u16RtspPort, pstMsg->stResCode.Body()->u8MappingChlIndex,
                                   pstMsg->stTimeRange.Body(), pu64Mask, pu32Rel);
    if (u32Ret != BP_OK) {
        // BP_E_GENERAL gets an extra log line about the length; the lines after it are logged for
        // every failure.
        if (u32Ret == BP_E_GENERAL)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "The Url exceed the max len.");
        VOD_LOG(BP_LOG_ERROR, u32Ret,
                pstMsg->stTimeRange.Body() != nullptr ? "Failed to pack replay url with time."
                                                      : "Failed to pack replay url without time.");
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to package get replay url response.");
        return Answer(pstObj, u32Ret);
    }
    return Answer(pstObj, BP_OK);
}

} // namespace vod
