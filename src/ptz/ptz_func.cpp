/*
 * Module "ptz": channels and resource codes, callers and rights, answers
 * and the camera side's pending requests, the preset table, local heads
 * on the serial ports and cruises.
 */
#include "src/ptz/ptz_internal.h"

namespace ptz {

/* ---- Channels ---- */

int __PTZ_GetChlNo(const VMP_RES_CODE_S *pstRes)
{
    // Turns a resource code into the index used for vecChl: ChlID 6 gives 5. The types and the
    // mapped index are only checked; ChlID alone decides the result. A mismatch gives -1, which
    // callers must test before casting to unsigned.
    const PTZ_CTRL_S &c = Ctrl();
    const uint32_t u32Total = c.u32LocalNum + c.u32IpNum;
    if (pstRes == nullptr)
        return -1;
    if (pstRes->u8ResType != 1) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: ResType=%u", pstRes->u8ResType);
        return -1;
    }
    if (pstRes->u8DevType != PTZ_DEV_LOCAL && pstRes->u8DevType != PTZ_DEV_CAMERA) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: DevType=%u", pstRes->u8DevType);
        return -1;
    }
    const uint32_t u32Max = pstRes->u8DevType == PTZ_DEV_LOCAL ? c.u32LocalNum : c.u32IpNum;
    if (pstRes->u8MappingChlIndex > u32Max) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: MapChlIdx=%d, MappingChlIndex=%u", static_cast<int>(u32Max),
                pstRes->u8MappingChlIndex);
        return -1;
    }
    if (pstRes->u8ChlID < 1 || pstRes->u8ChlID > u32Total) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: ChlID=%u, TotalChl=%u", pstRes->u8ChlID, u32Total);
        return -1;
    }
    return pstRes->u8ChlID - 1;
}

namespace {

// The reverse of __PTZ_GetChlNo: builds the code under which a channel's records are stored. With
// 4 local and 8 IP channels, index 5 becomes ChlID 6, a camera with mapped index 5 - 4 + 1 = 2.
uint32_t __PTZ_SetResourceCode(uint32_t u32No, VMP_RES_CODE_S *pstRes)
{
    const PTZ_CTRL_S &c = Ctrl();
    if (u32No >= c.u32LocalNum + c.u32IpNum) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "ChlNo invalid ,chlNo=%d", static_cast<int>(u32No));
        return BP_E_PARAM;
    }
    *pstRes = VMP_RES_CODE_S{};
    pstRes->u8ResType = 1;
    pstRes->u8ChlID = static_cast<uint8_t>(u32No + 1);
    const bool bLocal = u32No < c.u32LocalNum;
    pstRes->u8DevType = bLocal ? PTZ_DEV_LOCAL : PTZ_DEV_CAMERA;
    pstRes->u8MappingChlIndex = static_cast<uint8_t>(bLocal ? u32No + 1 : u32No - c.u32LocalNum + 1);
    return BP_OK;
}

bool __PTZ_IsLocalChl(uint32_t u32No) { return u32No < Ctrl().u32LocalNum; }

} // namespace

bool IsCamera(const VMP_RES_CODE_S &stRes) { return stRes.u8DevType == PTZ_DEV_CAMERA; }

/* ---- Callers, rights, operation log ---- */

/* A client (through the gateway) names itself in IE 2; other modules may
 * leave it out. bRight: the PTZ right for the channel; else a live login. */
uint32_t CheckCaller(BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes,
                     bool bRight)
{
    if (pstUser == nullptr)
        return CORE_IsFromGateway(Hmod(), pstReq) ? BP_E_NOAUTH : BP_OK;
    if (!bRight)
        return CORE_CheckLiveCaller(Hmod(), pstReq, pstUser);
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER) {
        PTZ_LOG(BP_LOG_DETAIL, 0, "USER_CheckAuth(ONS)");
        return BP_OK;
    }
    // The name field may be full and carry no terminator; the copy is one byte longer and zeroed,
    // so USER_CheckAuth gets a proper string.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    const uint32_t u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, pstRes, USER_AUTH_PTZ);
    if (u32Ret != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "USER_CheckAuth fail(err:%u)", u32Ret);
    return u32Ret;
}

uint32_t DecodeFailCode(BP_MSG_HEAD_S *pstReq, uint32_t u32Decode)
{
    return CORE_DecodeFailCode(Hmod(), pstReq, u32Decode);
}

void OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser)
{
    if (pstUser == nullptr)
        return;
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    (void)CORE_WriteOptLog(3, u16Minor, pstRes, szName, &pstUser->stUserAddr);
}

/* The time of the previous command when the same user and address sent it,
 * else 0; records this one. */
int64_t PTZ_UpdateOperInfo(uint32_t u32No, const VMP_USER_LOG_INFO_S &stUser)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    const int64_t s64Now = SYS_ClockRealTimeSec();
    int64_t s64Last = 0;
    // The same user and address at 100 s and 107 s get 100 from the second call. Another user at
    // 110 s gets 0 and takes over the record, so the first user's next command also gets 0.
    if (memcmp(stChl.szUser, stUser.szUserName, sizeof(stChl.szUser)) == 0 &&
        memcmp(&stChl.stAddr, &stUser.stUserAddr, sizeof(stChl.stAddr)) == 0) {
        s64Last = stChl.s64LastTime;
    } else {
        memcpy(stChl.szUser, stUser.szUserName, sizeof(stChl.szUser));
        stChl.stAddr = stUser.stUserAddr;
    }
    stChl.s64LastTime = s64Now;
    return s64Last;
}

/* ---- Answers ---- */

/* Sends a prepared response with the code (a failure carries no IEs) and
 * frees it. */
void __PTZ_PresetSetMsgAck(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    if (pstRsp == nullptr)
        return;
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    if (BP_SendRespMsg(Hmod(), pstRsp) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Failed to send msg");
    // The response is freed whether or not the send worked, so no caller may use pstRsp after
    // this.
    BP_FreeMsgData(pstRsp);
}

/* The codec object's own response (created by the handler), sent once. */
uint32_t AnswerObj(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    // The pointer is taken out of the object before sending, because __PTZ_PresetSetMsgAck frees
    // the message and the object must not keep a stale pointer. Without a prepared response a bare
    // one is made from the request's header. The code is returned unchanged so that a handler can
    // return it directly.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        (void)CORE_SendNoBobyRspByReqHeader(Hmod(), u32Code, pstObj->pstReqMsg);
    else
        __PTZ_PresetSetMsgAck(pstRsp, u32Code);
    return u32Code;
}

/* Takes the codec object's prepared response out of it. */
BP_MSG_HEAD_S *TakeRsp(VMP_MSG_OBJ_S *pstObj)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    return pstRsp;
}

uint32_t NextSeq(uint32_t *pu32Counter)
{
    // Gives two forms of one number: the bare counter, which SendToOag expects, and the return
    // value, which combines it with this module's id. Each call uses up a counter value even when
    // the result is ignored.
    PTZ_CTRL_S &c = Ctrl();
    *pu32Counter = c.u32ReqSeq++;
    return VMP_SeqForModule(*pu32Counter, g_pstPtz->stMod.u32ModId);
}

/* Heads the object's request for "oag_ctrl" and sends it; *pu32Seq is its
 * sequence number. */
uint32_t SendToOag(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, uint32_t u32Counter)
{
    // u32Counter is the bare counter from NextSeq, not its return value. If the camera side's
    // module is not found, nothing is sent, and a caller that has parked an answer still has to
    // settle it, as DropPending does.
    uint32_t u32OagId = 0;
    uint32_t u32Ret = BP_GetModuleID(Hmod(), "oag_ctrl", &u32OagId);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_OAG");
        return BP_E_NOMOD;
    }
    VMP_SetReqMsgHead(u16Cmd, u32Counter, g_pstPtz->stMod.u32ModId, u32OagId, Hmod(), pstObj);
    if ((u32Ret = BP_SendAsyncMsg(Hmod(), u32OagId, pstObj->pstReqMsg)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg(PTZ-->OAG).");
    return u32Ret;
}

/* Forwards a received client request itself to the camera side. */
uint32_t __PTZ_VmpMsgToIPC(VMP_MSG_OBJ_S *pstObj)
{
    // The combined sequence number is not passed back, so the caller cannot park an answer under
    // it.
    uint32_t u32Counter = 0;
    (void)NextSeq(&u32Counter);
    return SendToOag(pstObj, pstObj->pstReqMsg->u16Command, u32Counter);
}

/* Sends a built request to the camera side and waits (3 s) for its answer:
 * 0 with *ppstRsp the caller's, or the code. The request is freed. */
uint32_t __PTZ_VmpSynMsgToOAG(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, BP_MSG_HEAD_S **ppstRsp)
{
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    // Synchronous requests draw from the same counter as the asynchronous ones; a separate source
    // could give two open requests the same number.
    auto fnSeq = [] {
        uint32_t u32Counter = 0;
        (void)NextSeq(&u32Counter);
        return u32Counter;
    };
    const uint32_t u32Ret = CORE_SyncAsk({.hMod = Hmod(), .u32SrcModId = g_pstPtz->stMod.u32ModId, .pszDst = "oag_ctrl",
                                          .u16Command = u16Cmd, .pfnSeq = fnSeq, .u32WaitSec = 3},
                                         pstObj, ppstRsp, &eStep);
    if (eStep == CORE_SYNC_NO_MODULE) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_OAG");
        return BP_E_NOMOD;
    }
    if (u32Ret != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "bp_sendsynMsg err");
    return u32Ret;
}

/* ---- Pending camera requests ---- */

uint32_t __PTZ_PresetCacheAdd(uint32_t u32Seq, BP_MSG_HEAD_S *pstRsp, const VMP_RES_CODE_S &stRes,
                              uint32_t u32PresetIdx, uint32_t u32Cmd)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    std::unique_lock lk(Ctrl().mtxPending);
    // Keeps at most one entry for a sequence number, so a take has a single match. From here the
    // list holds pstRsp until the entry is taken out or the module goes down.
    Ctrl().lstPending.remove_if([&](const PTZ_PENDING_REQ_S &st) { return st.u32Seq == u32Seq; });
    Ctrl().lstPending.push_back(PTZ_PENDING_REQ_S{u32Seq, pstRsp, stRes, u32PresetIdx, u32Cmd, PTZ_COUNTDOWN});
    return BP_OK;
}

/* Takes the entry of that sequence number out: 0, or 112 when none. */
uint32_t __PTZ_PresetCacheTake(uint32_t u32Seq, PTZ_PENDING_REQ_S *pstOut)
{
    return TakeBySeq(Ctrl().lstPending, Ctrl().mtxPending, u32Seq, pstOut) ? BP_OK : BP_E_GENERAL;
}

void PTZ_PresetCacheTimeOut(uint32_t, void *pvArg) { CountDown(Ctrl().lstPending, Ctrl().mtxPending, pvArg); }


/* Answers and drops a parked request whose forwarding failed. */
void DropPending(uint32_t u32Seq, uint32_t u32Code)
{
    // When the entry is already gone the take fails and nothing is sent: whoever took it has the
    // duty to answer, and the client does not get a second reply.
    PTZ_PENDING_REQ_S st{};
    if (__PTZ_PresetCacheTake(u32Seq, &st) == 0)
        __PTZ_PresetSetMsgAck(st.pstRsp, u32Code);
}

/* ---- Preset table (53) ---- */

uint32_t ReadPresets(const VMP_RES_CODE_S &stRes, CFG_PRESET_S *pstRec)
{
    *pstRec = CFG_PRESET_S{};
    pstRec->stResCode = stRes;
    const uint32_t u32Ret = Cfg_Get(CFG_PRESET_CMD, pstRec);
    // A channel that never saved a preset is a normal case and reads as an empty table, with the
    // key set so that UpdatePreset can write it back. After other codes the record must not be
    // used.
    if (u32Ret == CFG_E_NOREC) {
        *pstRec = CFG_PRESET_S{};
        pstRec->stResCode = stRes;
        return BP_OK;
    }
    return u32Ret;
}

/* Sets (with the camera's name) or frees one entry. */
uint32_t UpdatePreset(const VMP_RES_CODE_S &stRes, uint32_t u32Idx, bool bSet, const char *pszName)
{
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    uint32_t u32Ret = ReadPresets(stRes, pstRec.get());
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg");
        return u32Ret;
    }
    if (u32Idx >= PTZ_PRESET_NUM)
        return BP_E_PARAM;
    PTZ_PRESET_ENTRY_S &stEnt = pstRec->astEntry[u32Idx];
    if (bSet) {
        stEnt.u32Status = 1;
        // Slot and preset number differ by one: slot 0 is preset 1, slot 255 is preset 256.
        stEnt.u32PresetNo = u32Idx + 1;
        memset(stEnt.szToken, 0, sizeof(stEnt.szToken));
        // Copies a fixed 31 bytes and does not stop at a terminator, so pszName must point to at
        // least that many readable bytes. The last byte stays zero from the memset and ends the
        // string.
        if (pszName != nullptr)
            memcpy(stEnt.szToken, pszName, sizeof(stEnt.szToken) - 1);
    } else {
        // A freed slot keeps its u32PresetNo, so readers must go by u32Status.
        stEnt.u32Status = 0;
        memset(stEnt.szToken, 0, sizeof(stEnt.szToken));
    }
    if ((u32Ret = Cfg_Set(CFG_PRESET_CMD, pstRec.get())) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg");
    return u32Ret;
}

/* The prepared answer to a 407 preset save gets the camera's name. */
void AddToken(BP_MSG_HEAD_S **ppstRsp, const VMP_PRESET_TOKEN_S &stToken)
{
    VMP_OBJ_PTR<VMP_PTZ_COMMAND_MSG_S> pstObj(VMP_CreatePtzCommandMsg(g_pstPtz->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return;
    // The object serves only to encode a response, so its newly made request is dropped at once.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    (void)VMP_CreateRspMsg(pstObj.get(), *ppstRsp);
    pstObj->stPresetToken.u32Present = 1;
    if (VMP_Encode_Rsp(pstObj.get()) == 0 && pstObj->stPresetToken.Body() != nullptr)
        *pstObj->stPresetToken.Body() = stToken;
    *ppstRsp = pstObj->pstRspMsg;
    // The message now belongs to the caller, so the object lets go of it. The address may differ
    // from the one passed in; the caller must go on with the new one.
    pstObj->pstRspMsg = nullptr;
}

namespace {

/* ---- Local heads ---- */

uint32_t WritePort(uint32_t u32Port, const PTZLIB_CMD_BUF_S &stBuf)
{
    return SERIAL_Write(u32Port, stBuf.au8Cmd, std::min<uint32_t>(stBuf.u32Len, PTZLIB_CMD_MAX_BYTES));
}

} // namespace

// Reads the channel's head and port settings, builds the bytes for its protocol and writes them to
// the port. A bad channel, a missing record or an unusable port gives BP_E_GENERAL; a command that
// cannot be built gives the builder's code. A return of 0 does not prove that the port took the
// bytes, as a failed write is only logged.
uint32_t __PTZ_SendPtzCmd(uint32_t u32No, const PTZ_CMD_S &stCmd)
{
    VMP_RES_CODE_S stRes{};
    if (__PTZ_SetResourceCode(u32No, &stRes) != 0)
        return BP_E_GENERAL;
    CFG_PTZ_S stPtz{};
    stPtz.stResCode = stRes;
    if (Cfg_Get(CFG_PTZ_CMD, &stPtz) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Get fail: CFG_PTZ_CMD, channel=%d", static_cast<int>(u32No));
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_GetPtzPara fail, channel=%d", static_cast<int>(u32No));
        return BP_E_GENERAL;
    }
    CFG_SERIAL_S stSer{};
    // The head's record names the port, so it has to be read before the port's own settings can be
    // found.
    stSer.u32PortIdx = stPtz.u8SerialIdx;
    if (Cfg_Get(CFG_SERIAL_CMD, &stSer) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get serial(index:%u) config.", stPtz.u8SerialIdx);
        return BP_E_GENERAL;
    }
    // The head must be enabled and its port set to PTZ mode; a port in another mode must not
    // receive head commands.
    if (stPtz.u8Enable != 1 || stSer.u32Mode != SERIAL_MODE_PTZ) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Camera type invalid: %u", stPtz.u8Enable);
        return BP_E_GENERAL;
    }
    PTZLIB_CMD_BUF_S stBuf{};
    uint32_t u32Ret = 0;
    if (stPtz.u8Protocol == 5 && stCmd.u32Cmd == PTZ_ALLSTOP) {
        const PTZ_CMD_S stZoom{PTZ_ZOOMTELESTOP, 0, 0, 0};
        if ((u32Ret = PTZLIB_GetPtzCmdBuffer(5, &stZoom, stPtz.u8PtzAddr, &stBuf)) != 0) {
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
            return u32Ret;
        }
        if (WritePort(stPtz.u8SerialIdx, stBuf) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_CmdBufProc fail");
            return BP_OK;
        }
        /* This protocol's heads miss an all-stop right behind a zoom stop. */
        SYS_ClockSleepMs(50);
    }
    // The buffer may still hold the zoom stop; clearing it keeps its length and speed flag out of
    // the next command.
    stBuf = PTZLIB_CMD_BUF_S{};
    if ((u32Ret = PTZLIB_GetPtzCmdBuffer(stPtz.u8Protocol, &stCmd, stPtz.u8PtzAddr, &stBuf)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
        return u32Ret;
    }
    // The builder sets u32SpeedSet when speed travels as a message of its own. It is sent only for
    // even codes from 0x0102 to 0x0824 other than the preset call: 0x0203 is odd and 0x0100 lies
    // below the range, so neither gets one.
    if (stBuf.u32SpeedSet == 1 && stCmd.u32Cmd != PTZ_PRECALL && (stCmd.u32Cmd & 1) == 0 && stCmd.u32Cmd > 0x0100 &&
        stCmd.u32Cmd <= 0x0824) {
        PTZLIB_CMD_BUF_S stSpeed{};
        const PTZ_CMD_S stSet{PTZ_SPEEDSET, stCmd.u32Param1, stCmd.u32Param2, stCmd.u32Param3};
        if ((u32Ret = PTZLIB_GetPtzCmdBuffer(stPtz.u8Protocol, &stSet, stPtz.u8PtzAddr, &stSpeed)) != 0)
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
        // The speed goes out ahead of the command it belongs to; if it cannot be built or written,
        // the command itself is not sent.
        if (u32Ret != 0 || WritePort(stPtz.u8SerialIdx, stSpeed) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_SetSpeed fail");
            return BP_OK;
        }
    }
    if (WritePort(stPtz.u8SerialIdx, stBuf) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_CmdBufProc fail");
    return BP_OK;
}

namespace {

/* ---- Cruises ---- */

uint32_t __PTZ_SetCruiseOnPtz(uint32_t u32No, const PTZ_CRUISE_S &stCruise)
{
    (void)__PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEDEL, stCruise.u32CruiseId, 0, 0});
    // Programming a head is a fixed sequence: delete, start, one message per point, stop. The
    // delete's result is ignored, since the head may hold no such cruise.
    uint32_t u32Ret = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDSTART, stCruise.u32CruiseId, 0, 0});
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDSTART");
    } else {
        for (uint32_t k = 1; k <= stCruise.u32PointNum && k <= PTZ_CRUISE_POINTS; k++) {
            const PTZ_CRUISE_POINT_S &stPt = stCruise.astPoint[k - 1];
            // The first parameter packs two numbers, the preset in the low 16 bits and the point's
            // position above them. Preset 5 as the second point gives 5 + (2 << 16) = 131077, or
            // 0x20005.
            u32Ret = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDPRESET, stPt.u16PresetNo + (k << 16),
                                                       stPt.u8Speed, stPt.u16Dwell});
            if (u32Ret != 0) {
                PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDPRESET");
                break;
            }
        }
        // Once the start was accepted the stop is sent even after a failed point, so the head is
        // not left in the middle of a definition. The point's error takes precedence over the
        // stop's.
        const uint32_t u32Stop = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDSTOP, 0, 0, 0});
        if (u32Stop != 0)
            PTZ_LOG(BP_LOG_ERROR, u32Stop, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDSTOP");
        if (u32Ret == 0)
            u32Ret = u32Stop;
    }
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SetCruiseOnPtz fail: ChlNo=%d, CruiseId=%u", static_cast<int>(u32No),
                stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

} // namespace

// Removes a cruise from the channel's list and then from the store. One that is not listed, or is
// listed with u32Enable other than 1, counts as already deleted, and the store is left alone.
// u32No must be a valid index of vecChl.
uint32_t __PTZ_DelCruise(uint32_t u32No, uint32_t u32Id)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    auto it = std::find_if(stChl.lstCruise.begin(), stChl.lstCruise.end(),
                           [&](const PTZ_CRUISE_S &st) { return st.u32CruiseId == u32Id && st.u32Enable == 1; });
    if (it == stChl.lstCruise.end())
        return BP_OK;
    stChl.lstCruise.erase(it);
    VMP_RES_CODE_S stRes{};
    (void)__PTZ_SetResourceCode(u32No, &stRes);
    const uint32_t u32Ret = PTZ_CfgCruiseDel(&stRes, u32Id);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail: CFG_CRUISE_DEL_CMD");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

namespace {

uint32_t __PTZ_AddCruise(uint32_t u32No, const PTZ_CRUISE_S &stCruise)
{
    VMP_RES_CODE_S stRes{};
    (void)__PTZ_SetResourceCode(u32No, &stRes);
    // The store is written before the list changes, so after a failed write both still hold the
    // same cruises.
    const uint32_t u32Ret = PTZ_CfgCruiseAdd(&stRes, &stCruise);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail: CFG_CRUISE_ADD_CMD");
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_AddCruise fail: ChlNo=%d, CruiseId=%u", static_cast<int>(u32No),
                stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    std::list<PTZ_CRUISE_S> &lst = Ctrl().vecChl[u32No].lstCruise;
    // __PTZ_DelCruise leaves an entry in the list when it is not enabled; removing it here keeps
    // one entry per id.
    lst.remove_if([&](const PTZ_CRUISE_S &st) { return st.u32CruiseId == stCruise.u32CruiseId; });
    lst.push_back(stCruise);
    return BP_OK;
}

} // namespace

// Replaces a cruise in three steps: delete the old one, program a local head, store the new one.
// Camera channels skip the middle step. If the head refuses, the call ends with the old cruise
// gone and the new one not stored.
uint32_t PTZ_SetCruise(const VMP_RES_CODE_S &stRes, const PTZ_CRUISE_S &stCruise)
{
    const int s32No = __PTZ_GetChlNo(&stRes);
    if (s32No < 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_GetChlNo fail");
        return BP_E_GENERAL;
    }
    const uint32_t u32No = static_cast<uint32_t>(s32No);
    if (__PTZ_DelCruise(u32No, stCruise.u32CruiseId) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_DelCruise fail: ChlNo=%d, CruiseId=%u", s32No, stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    if (__PTZ_IsLocalChl(u32No)) {
        CFG_PTZ_S stPtz{};
        stPtz.stResCode = stRes;
        // A disabled head, a missing record or a protocol without cruises skips the programming
        // but not the storing. Only a failure of the programming itself ends the call.
        if (Cfg_Get(CFG_PTZ_CMD, &stPtz) == 0 && stPtz.u8Enable == 1 && PTZLIB_IsCruiseSupported(stPtz.u8Protocol) &&
            __PTZ_SetCruiseOnPtz(u32No, stCruise) != 0)
            return BP_E_GENERAL;
    }
    return __PTZ_AddCruise(u32No, stCruise);
}

namespace {

// Rebuilds the channel's list from the stored record; if that cannot be read, the list stays
// empty.
void __PTZ_GetCruiseList(uint32_t u32No)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    stChl.lstCruise.clear();
    CFG_CRUISE_S stRec{};
    (void)__PTZ_SetResourceCode(u32No, &stRec.stResCode);
    if (PTZ_CfgCruiseGet(&stRec) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Get fail: CFG_CRUISE_QUERYCMD, channel=%d", static_cast<int>(u32No));
        return;
    }
    // The record has 8 slots but a channel uses at most 4 cruises, so slots after the fourth are
    // not loaded.
    const uint32_t u32Num = std::min(stRec.u32Num, PTZ_CRUISE_NUM);
    bool bValid = true;
    // Ids must lie between 1 and 4 and differ from each other: 1, 3, 2 passes, while 1, 3, 3 fails
    // at the third slot. One bad slot rejects the record as a whole.
    for (uint32_t i = 0; i < u32Num && bValid; i++) {
        const uint32_t u32Id = stRec.astCruise[i].u32CruiseId;
        bValid = u32Id >= 1 && u32Id <= PTZ_CRUISE_NUM;
        for (uint32_t j = 0; j < i && bValid; j++)
            bValid = stRec.astCruise[j].u32CruiseId != u32Id;
    }
    if (bValid) {
        for (uint32_t i = 0; i < u32Num; i++)
            stChl.lstCruise.push_back(stRec.astCruise[i]);
        return;
    }
    /* A damaged record: keep each slot's enable flag under the ids 1 to 4
     * without points, and store that. */
    CFG_CRUISE_S stReset{};
    stReset.stResCode = stRec.stResCode;
    stReset.u32Num = u32Num;
    // Ids 1, 3, 3 come out as 1, 2, 3, so the rewritten record passes the check above at the next
    // load.
    for (uint32_t i = 0; i < u32Num; i++) {
        PTZ_CRUISE_S st{};
        st.u32Enable = stRec.astCruise[i].u32Enable;
        st.u32CruiseId = i + 1;
        stReset.astCruise[i] = st;
        stChl.lstCruise.push_back(st);
    }
    if (PTZ_CfgCruiseReset(&stReset) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Set fail: CFG_CRUISE_RESET_CMD, channel=%d", static_cast<int>(u32No));
}

} // namespace

// Puts a channel back to its starting state, at start-up and after its device is deleted. The
// channel counts and vecChl must be set first, because the key of the cruise record is built from
// them. With user and time cleared, PTZ_UpdateOperInfo returns 0 for the next command.
void __PTZ_InitPtzStatus(uint32_t u32No)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    stChl.u32No = u32No;
    stChl.s64LastTime = 0;
    memset(stChl.szUser, 0, sizeof(stChl.szUser));
    stChl.stAddr = BP_ADDR_S{};
    stChl.u32Track = 0;
    __PTZ_GetCruiseList(u32No);
}


} // namespace ptz
