/*
 * Module "stor": settings that change streams already in the store: the
 * pre- and post-record times and redundancy (11002), the recorded encoder
 * stream (11006).
 */
#include <vector>

#include "src/stor/stor.h"
#include "src/vmp_msg/vmp_msg_record.h"

namespace {

// Applies changed settings to channels the store already holds, by sending setup, start, stop,
// release and update commands for their streams. The two message handlers at the end are the entry
// points: one saves record times and the redundancy flag and then updates the streams, the other
// moves a channel to another stream index. Stream commands go through one wrapper that reads the
// receive type and StreamIndex from the channel object, so the object must hold the right index
// when a command is sent. The flags bSetup, bEnable, bRedunSetup and bRedunStarted decide which
// commands come next and change only after an accepted command.
uint32_t Sr(STOR_CHL_OBJ_S *o, uint32_t u32Cmd, uint32_t u32Streams)
{
    return STOR_SRCtl(&o->stResCode, u32Cmd, 1, o->RecvType, o->StreamIndex, u32Streams);
}

/* One command on the redundancy stream, logged before and on refusal. */
uint32_t RedunStep(STOR_CHL_OBJ_S *o, uint32_t u32Cmd, const char *pszBegin, const char *pszFail)
{
    STOR_LOG(BP_LOG_NOTICE, 0, "%s", pszBegin);
    // The flags are left to the caller, which changes them only when this returns BP_OK.
    const uint32_t u32Ret = Sr(o, u32Cmd, STOR_STREAM_REDUN);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "%s chl %u", pszFail, o->stResCode.u8ChlID);
    return u32Ret;
}

// Brings the redundancy stream as far as the channel allows, skipping steps the flags show as
// done, so a repeated call is harmless. With bRedunSetup 0 and bEnable 0 only the setup is sent; a
// later call with bEnable 1 then sends only the start.
uint32_t EnableRedun(STOR_CHL_OBJ_S *o)
{
    if (o->bRedunSetup != 1) {
        const uint32_t u32Ret = RedunStep(o, DRV_SR_SETUP_STREAM, "Setup Redun stream(Main or Third).",
                                          "Setup Redun stream(Main or Third) error.");
        if (u32Ret != BP_OK)
            return u32Ret;
        // Recorded before the start is tried: if the start is refused, the next call goes straight
        // to the start.
        o->bRedunSetup = 1;
    }
    // While the normal stream is not running, the redundancy stream stays set up but unstarted,
    // and that counts as success.
    if (o->bEnable != 1)
        return BP_OK;
    if (o->bRedunStarted == 1) {
        STOR_LOG(BP_LOG_NOTICE, 0, "Normal & Redun stream(Main or Third) are Started already!");
        return BP_OK;
    }
    const uint32_t u32Ret = RedunStep(o, DRV_SR_START_STREAM, "Start redun stream(Main or Third).",
                                      "Start Redun stream(Main or Third) error.");
    if (u32Ret == BP_OK)
        o->bRedunStarted = 1;
    return u32Ret;
}

// Undoes EnableRedun in reverse order, stop before release. A stream that was not set up counts as
// success, and a refused stop returns before the release is sent.
uint32_t DisableRedun(STOR_CHL_OBJ_S *o)
{
    if (o->bRedunSetup != 1) {
        STOR_LOG(BP_LOG_DETAIL, 0, "Redun stream(Main or Third) not setup yet!");
        return BP_OK;
    }
    if (o->bRedunStarted == 1) {
        const uint32_t u32Ret = RedunStep(o, DRV_SR_STOP_STREAM, "Stop Redun stream(Main or Third)!",
                                          "Stop Redun stream(Main or Third) error.");
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    const uint32_t u32Ret = RedunStep(o, DRV_SR_RELEASE_STREAM, "Del Redun stream(Main or Third).",
                                      "Del Redun stream(Main or Third) error.");
    if (u32Ret != BP_OK)
        return u32Ret;
    o->bRedunSetup = 0;
    o->bRedunStarted = 0;
    return BP_OK;
}

// Switches the redundancy stream of one channel. Only the value 1 enables; every other value
// disables. A channel without an object has no stream to switch, so that is a success here, while
// ApplyRecordTimes treats it as a parameter error.
uint32_t DealRedunStorCtrlMsg(const VMP_RES_CODE_S &r, uint8_t u8On)
{
    STOR_CHL_OBJ_S *o = STOR_FindStorChlObj(&r, 0);
    if (o == nullptr)
        return BP_OK;
    STOR_LOG(BP_LOG_NOTICE, 0, "Deal main stream redundancy stor.");
    uint32_t u32Ret = BP_OK;
    if (u8On == 1) {
        u32Ret = EnableRedun(o);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Manual enable redun stream ERROR!");
    } else {
        u32Ret = DisableRedun(o);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Manual Disable redun stream ERROR!");
    }
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Deal main stream redundancy stor error. chl %u", r.u8ChlID);
    return u32Ret;
}

// Saves the new times for one channel, then brings its streams in line with them. A null pstRedun
// means that the message carried no redundancy setting: the stored flag is kept and the redundancy
// stream is not switched.
uint32_t ApplyRecordTimes(const VMP_RES_CODE_S &r, const VMP_ALARM_RECORD_TIME_S &stTimes,
                          const VMP_REDUNDANCY_STOR_S *pstRedun)
{
    STOR_CHL_OBJ_S *o = STOR_FindStorChlObj(&r, 0);
    if (o == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "STOR_FindStorChlObj failed. chl %u", r.u8ChlID);
        return BP_E_PARAM;
    }
    CFG_STOR_PARAM_S stPara{};
    // The stored parameters are read first because Cfg_Set gets the whole structure; fields that
    // the message does not carry must go back with their present values.
    uint32_t u32Ret = STOR_GetStorPara(r, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. enCmd=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    // Taken before the structure is overwritten: the old flag decides below whether the redundancy
    // stream is switched, the old time is only logged.
    const uint16_t u16OldBef = stPara.u16AlmBefTime;
    const uint8_t u8OldRedun = stPara.u8IsRedundancyStorage;
    stPara.u16AlmBefTime = stTimes.u16AlmBefTime;
    stPara.u16AlmAftTime = stTimes.u16AlmAftTime;
    if (pstRedun != nullptr)
        stPara.u8IsRedundancyStorage = pstRedun->u8IsRedundancyStorage;
    STOR_LOG(BP_LOG_NOTICE, 0,
             "set stStorPara param to api Cfg_Set.\n stStorPara.stStorPara.u16AlmBefTime=%u\n"
             "stStorPara.stStorPara.u16AlmAftTime=%u\nstStorPara.stStorPara.u8IsRedundancyStorage=%u\n",
             stPara.u16AlmBefTime, stPara.u16AlmAftTime, stPara.u8IsRedundancyStorage);
    u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set failed. enCmd=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    // Only a real change of the flag sends commands. Stored 0 and new 1 enables the stream; stored
    // 1 and new 1 leaves it alone.
    if (pstRedun != nullptr && pstRedun->u8IsRedundancyStorage != u8OldRedun) {
        STOR_LOG(BP_LOG_NOTICE, 0,
                 "Redundancy stor Old(%u), New(%u)),Send New Video Redun Stor Ctrl Msg to STOR Mod.", u8OldRedun,
                 pstRedun->u8IsRedundancyStorage);
        u32Ret = DealRedunStorCtrlMsg(r, pstRedun->u8IsRedundancyStorage);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl failed. ulCmdType=%u", DRV_SR_UPDATE_STREAM);
            return u32Ret;
        }
    }
    // The running streams get an update only when the channel's time section is none of these four
    // values; otherwise the saved configuration is the only change to the times.
    const uint32_t T = o->enTimeSection;
    if (T != 0 && T != 7 && T != 17 && T != STOR_SECTION_NONE) {
        STOR_LOG(BP_LOG_NOTICE, 0, "Stor before alarm time chanaged Old(%u), New(%u), TimeSection(%u).", u16OldBef,
                 stPara.u16AlmBefTime, T);
        // The flag is the one just saved, so it is right even when the message had no redundancy
        // part: 1 updates both streams, anything else only the normal one.
        const uint32_t u32Streams = STOR_STREAM_NORMAL | (stPara.u8IsRedundancyStorage == 1 ? STOR_STREAM_REDUN : 0);
        u32Ret = Sr(o, DRV_SR_UPDATE_STREAM, u32Streams);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl failed. ulCmdType=%u", DRV_SR_UPDATE_STREAM);
            return u32Ret;
        }
    }
    return BP_OK;
}

/* The redundancy stream follows a stream-index change: it is stopped and
 * released under the index it was set up with (the store keys streams by
 * their type), then set up and started again under the new one. */
uint32_t RestartRedun(STOR_CHL_OBJ_S *o, uint8_t u8OldIndex)
{
    if (o->bRedunSetup == 0)
        return BP_OK;
    const bool bStarted = o->bRedunStarted == 1;
    const uint8_t u8NewIndex = o->StreamIndex;
    // A started stream gets stop, release, setup, start; one that was only set up gets release and
    // setup, so it ends in the state it began in.
    std::vector<uint32_t> vecCmds;
    if (bStarted)
        vecCmds.push_back(DRV_SR_STOP_STREAM);
    vecCmds.insert(vecCmds.end(), {DRV_SR_RELEASE_STREAM, DRV_SR_SETUP_STREAM});
    if (bStarted)
        vecCmds.push_back(DRV_SR_START_STREAM);
    for (uint32_t u32Cmd : vecCmds) {
        // Sr takes the index from the object, so the object is switched for each command. For a
        // change from 0 to 1, stop and release go out with 0, setup and start with 1.
        o->StreamIndex = u32Cmd == DRV_SR_STOP_STREAM || u32Cmd == DRV_SR_RELEASE_STREAM ? u8OldIndex : u8NewIndex;
        const uint32_t u32Ret = Sr(o, u32Cmd, STOR_STREAM_REDUN);
        // Put back before the result is checked, so that the early return below also leaves the
        // new index in the object.
        o->StreamIndex = u8NewIndex;
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Chl[%u] STOR_SRCtl failed.ulCmdType=%u", o->stResCode.u8ChlID, u32Cmd);
            return u32Ret;
        }
        // The flags follow each accepted command. If the setup is refused after the release, both
        // are 0 and a later EnableRedun begins with the setup.
        if (u32Cmd == DRV_SR_STOP_STREAM)
            o->bRedunStarted = 0;
        else if (u32Cmd == DRV_SR_RELEASE_STREAM)
            o->bRedunSetup = 0;
        else if (u32Cmd == DRV_SR_SETUP_STREAM)
            o->bRedunSetup = 1;
        else
            o->bRedunStarted = 1;
    }
    return BP_OK;
}

/* One step of a stream-index change; the object keeps the flags of the
 * last step the store accepted. */
uint32_t StreamStep(STOR_CHL_OBJ_S *o, uint32_t u32Cmd)
{
    const uint32_t u32Ret = Sr(o, u32Cmd, STOR_STREAM_NORMAL);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Chl[%u] STOR_SRCtl failed.ulCmdType=%lu", o->stResCode.u8ChlID,
                 static_cast<unsigned long>(u32Cmd));
    return u32Ret;
}

// Moves a channel to stream index n. An enabled channel goes through stop, release, setup and
// start; one that is not enabled is only released and set up again, so the change does not start a
// recording. A refused step ends the sequence.
void RestartStor(STOR_CHL_OBJ_S *o, uint8_t n)
{
    const VMP_RES_CODE_S &r = o->stResCode;
    // Needed at the end, when o->StreamIndex already holds n but the redundancy stream still
    // exists under the old index.
    const uint8_t u8OldIndex = o->StreamIndex;
    if (o->bEnable == 0) {
        if (StreamStep(o, DRV_SR_RELEASE_STREAM) != BP_OK)
            return;
        o->bSetup = 0;
        // The index changes exactly between release and setup: the release must name the old
        // stream and the setup the new one.
        o->StreamIndex = n;
        if (StreamStep(o, DRV_SR_SETUP_STREAM) != BP_OK)
            return;
        o->bSetup = 1;
    } else {
        const uint32_t m = __STOR_GetStreamMode(o->RecvType);
        // -1 means that the stream mode needs no message. Index 0 with event mode sends event
        // mode, and index 1 with a non-zero mode sends 0.
        int32_t s32Mode = -1;
        if (n == 0 && m == STOR_CFG_STREAM_MODE_EVENT)
            s32Mode = STOR_CFG_STREAM_MODE_EVENT;
        else if (n == 1 && m != 0)
            s32Mode = 0;
        // The device type picks the way the mode is sent; types other than 16 and 17 get none. A
        // failure returns before the stop, so the old stream goes on unchanged.
        if (s32Mode >= 0 && r.u8DevType == 16) {
            const uint32_t u32Ret = STOR_SetMediaCfg2Drv(&r, static_cast<uint8_t>(s32Mode));
            if (u32Ret != BP_OK) {
                STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SetMediaCfg2Drv fail. u8ChlID:%u u8StreamMode=%u", r.u8ChlID,
                         static_cast<uint32_t>(s32Mode));
                return;
            }
        } else if (s32Mode >= 0 && r.u8DevType == 17) {
            const uint32_t u32Ret = __STOR_SendStreamModeMsg2Oag(&r, static_cast<uint32_t>(s32Mode));
            if (u32Ret != BP_OK) {
                STOR_LOG(BP_LOG_ERROR, u32Ret, "__STOR_SendStreamModeMsg2Oag fail. u8ChlID:%u, u8StreamMode=%d",
                         r.u8ChlID, s32Mode);
                return;
            }
        }
        if (StreamStep(o, DRV_SR_STOP_STREAM) != BP_OK)
            return;
        o->bEnable = 0;
        if (StreamStep(o, DRV_SR_RELEASE_STREAM) != BP_OK)
            return;
        o->bSetup = 0;
        o->StreamIndex = n;
        if (StreamStep(o, DRV_SR_SETUP_STREAM) != BP_OK)
            return;
        o->bSetup = 1;
        if (StreamStep(o, DRV_SR_START_STREAM) != BP_OK)
            return;
        o->bEnable = 1;
    }
    // Reached only after the normal stream has moved completely. A failure here is logged and does
    // not undo that move.
    const uint32_t u32Ret = RestartRedun(o, u8OldIndex);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Chl[%u] __STOR_RestartRedunStor failed.ulCmdType=%u.", r.u8ChlID, 0u);
}

} // namespace

/* 11002 from conf after a client stored a channel's video-storage settings. */
uint32_t STOR_ProcRecordAdvanced(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_RECORD_ADVANCED_MSG_S>(pstObj);
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "vmp_decode_req failed");
        // The error travels in the response; the handler itself returns BP_OK on every path.
        STOR_SendRsp(pstMsg, BP_E_PARAM);
        return BP_OK;
    }
    const VMP_ALARM_RECORD_TIME_S stTimes = *pstMsg->stAlarmTime.Body();
    const VMP_REDUNDANCY_STOR_S *pstRedun = pstMsg->stRedundancy.Body();
    uint32_t u32Ret = BP_OK;
    // The extra channels come first and the message's own channel last, and the first failure ends
    // the work. If the second of three extra channels fails, the first keeps its new settings
    // while the third and the main channel are not touched.
    for (uint32_t i = 0; i < pstMsg->stExtraRes.Count() && u32Ret == BP_OK; i++)
        u32Ret = ApplyRecordTimes(*pstMsg->stExtraRes.At(i), stTimes, pstRedun);
    if (u32Ret == BP_OK)
        u32Ret = ApplyRecordTimes(*pstMsg->stResCode.Body(), stTimes, pstRedun);
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 11006: the recorded stream of channels changes; a channel's failure is
 * only logged. */
uint32_t STOR_ProcSetStorTypeMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_STOR_TYPE_INNER_MSG_S>(pstObj);
    // The response is created before decoding so that a decode error can still be answered. If it
    // cannot be created, the handler only logs and returns.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsp fail, err is %lu. ", static_cast<unsigned long>(u32Ret));
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        STOR_SendRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    const uint8_t n = pstMsg->stStream.Body()->u8Stream;
    for (uint32_t i = 0; i < pstMsg->stChannels.Count(); i++) {
        const VMP_RES_CODE_S r = *pstMsg->stChannels.At(i);
        STOR_CHL_OBJ_S *o = STOR_FindStorChlObj(&r, 0);
        if (o == nullptr) {
            STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "STOR_FindStorChlObj failed,chl[%u].", r.u8ChlID);
            continue;
        }
        // A channel already on the wanted index is left alone, since a restart would interrupt its
        // recording for nothing.
        if (o->StreamIndex != n)
            RestartStor(o, n);
    }
    // The result sent back is that of the encoding; channels that failed above show only in the
    // log.
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}
