/*
 * The frame of the media module: its tables, the platform events, the
 * hand-over of media sockets, answers, the stream sequence number and the
 * video-loss alarm.
 */
#include <unistd.h>

#include <new>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_res.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"

// Holds the state shared across the media module and turns platform events into starts and stops
// of streams, lives and audio. MD_Init has to run first, as it sizes the stream-in nodes and the
// table of parked requests. An event enters at MD_ProcEvent, is matched against s_astEvents and
// ends in a handler; the channel handlers work through MD_DriveIpcStreams and MD_StopIpcStreams. A
// request passed on to another module is parked under its forward sequence number until the answer
// fetches it. The video-loss flag on a main-stream node ties a loss alarm to its end alarm.
MD_STATE_S gstMd;

namespace {

#define MD_ALARM_VIDEO_LOSS 2u
#define MD_ALARM_VIDEO_BACK 1002u

/* Event data: the resource code first, and a 32-bit word at 8 for some. */
bool EventCode(const BP_EVENT_S *pstEv, size_t ulNeed, VMP_RES_CODE_S *pstCode)
{
    // ulNeed has to cover the resource code, since the copy below takes sizeof(*pstCode) whatever
    // ulNeed says. On false, pstCode is left unset.
    if (pstEv->u32DataLen < ulNeed) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event(%u, 0x%x) of %u bytes is short.", pstEv->u32Major, pstEv->u32Minor,
               pstEv->u32DataLen);
        return false;
    }
    memcpy(pstCode, pstEv->pData, sizeof(*pstCode));
    return true;
}

// Makes no length check: the caller must know that ulOff + 4 bytes are there. The memcpy avoids a
// misaligned 32-bit read from pData.
uint32_t EventWord(const BP_EVENT_S *pstEv, size_t ulOff)
{
    uint32_t u32;
    memcpy(&u32, static_cast<const uint8_t *>(pstEv->pData) + ulOff, 4);
    return u32;
}

MD_SI_CCB_S *MainStreamNode(const VMP_RES_CODE_S &stCode)
{
    return MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(stCode, 1));
}

/* The video-loss end alarm of a channel whose main stream has it raised. */
void VideoBackIfLost(const VMP_RES_CODE_S &stCode)
{
    MD_SI_CCB_S *pstNode = MainStreamNode(stCode);
    // MD_ProcVideoLossAlarm finds the node again by mixer id and clears the flag. It compares the
    // node id for a loss alarm alone, so null will do here.
    if (pstNode != nullptr && pstNode->u8VideoLoss != 0)
        MD_ProcVideoLossAlarm(nullptr, pstNode->u64MixerId, MD_ALARM_VIDEO_BACK);
}

// Audio is handled before the stream switch is asked, so a channel with its streams disabled still
// gets that step.
void OnChannelOnline(const VMP_RES_CODE_S &stCode)
{
    if (stCode.u8DevType == 17)
        (void)MD_AUDIO_ProcAddIPC(stCode);
    if (MD_SI_Strategy_IsStreamEnable(stCode) == 0)
        return;
    MD_DriveIpcStreams(stCode);
}

// The stream capability goes back to 1, the value for which OnStreamCap starts streams, so a
// switch-off reported earlier is not carried into the next connection.
void OnChannelOffline(const VMP_RES_CODE_S &stCode)
{
    if (stCode.u8DevType == 17) {
        MD_SI_CCB_S *pstNode = MainStreamNode(stCode);
        if (pstNode != nullptr)
            pstNode->u8VideoLoss = 0; /* no alarm: the camera is gone */
    }
    MD_StopIpcStreams(stCode);
    MD_SI_Strategy_SetStreamCap(stCode, 1);
    MD_AUDIO_DelIPC(stCode);
    MD_Audio_IO_ReleaseByChl(stCode);
}

// Takes away more than OnChannelOffline: lives, sub-streams and stream info go too. The stream
// info and net flag end as MD_Init sets them for a digital channel.
void OnChannelDeleted(const VMP_RES_CODE_S &stCode)
{
    MD_AUDIO_DelIPC(stCode);
    MD_Audio_IO_ReleaseByChl(stCode);
    std::vector<uint32_t> vecTasks;
    // Task numbers are gathered first, so MD_IO_StopLive runs while lstIo is not being walked and
    // may remove entries from it.
    for (const MD_IO_CCB_S &st : gstMd.lstIo)
        if (memcmp(&st.stEncPoint.stResCode, &stCode, sizeof(stCode)) == 0)
            vecTasks.push_back(st.u32TaskNo);
    for (uint32_t u32Task : vecTasks)
        (void)MD_IO_StopLive(u32Task);
    (void)MD_SI_Strategy_Process(stCode, 1, MD_SI_EVENT_STOP, 0, nullptr);
    MD_SI_Strategy_FreeSubStreams(stCode);
    MD_SI_Strategy_SetNetEnable(stCode, 0);
    MD_SI_Strategy_SetStreamInfo(stCode, 1, nullptr, 0, 0);
    MD_SI_Strategy_SetStreamCap(stCode, 1);
}

void OnSdInform(const BP_EVENT_S *pstEv)
{
    if (pstEv->u32DataLen < sizeof(DRV_SD_INFORM_S)) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event: EV_MEDIA_SD_INFORM of %u bytes is short.", pstEv->u32DataLen);
        return;
    }
    DRV_SD_INFORM_S stInform;
    memcpy(&stInform, pstEv->pData, sizeof(stInform));
    // The id arrives as raw bytes; the forced terminator keeps later string reads inside the
    // array.
    stInform.szNodeId[sizeof(stInform.szNodeId) - 1] = '\0';
    if ((stInform.u32LocalCode >> 24) == 30)
        return; /* a replenishment stream */
    // Codes 0 and 1 raise the alarm and end the lives and talks on this mixer id; higher codes are
    // just logged.
    if (stInform.u32Code <= 1) {
        MD_ProcVideoLossAlarm(stInform.szNodeId, stInform.u64MixerId, MD_ALARM_VIDEO_LOSS);
        (void)MD_IO_StopByMixerID(stInform.szNodeId, stInform.u64MixerId);
        MD_Audio_IO_ReleaseByMixer(stInform.u64MixerId);
    }
    MD_LOG(BP_LOG_ERROR, stInform.u32Code, "Event: EV_MEDIA_SD_INFORM(%d)", static_cast<int>(stInform.u32Code));
}

void OnStreamCap(const BP_EVENT_S *pstEv)
{
    VMP_RES_CODE_S stCode;
    if (!EventCode(pstEv, 12, &stCode))
        return;
    const uint32_t u32Cap = EventWord(pstEv, 8);
    MD_SI_Strategy_SetStreamCap(stCode, u32Cap);
    if (u32Cap == 1) {
        MD_DriveIpcStreams(stCode);
        if (stCode.u8DevType == 17)
            (void)MD_AUDIO_ProcAddIPC(stCode);
        return;
    }
    // Done before the stop, so the raised flag is read whatever the stop does to the node.
    VideoBackIfLost(stCode);
    MD_StopIpcStreams(stCode);
    /* the camera's audio points go, with the talks on them */
    MD_AUDIO_DelIPC(stCode);
    MD_Audio_IO_ReleaseByChl(stCode);
}

/* Clients reach their media through the changed port: their lives and
 * talks end. */
void OnPortChanged(const BP_EVENT_S *)
{
    MD_IO_StopAllClientLive();
    MD_Audio_IO_ReleaseClients();
}

void OnUserGone(const BP_EVENT_S *pstEv)
{
    if (pstEv->u32DataLen < 4) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event(%u, 0x%x) of %u bytes is short.", pstEv->u32Major, pstEv->u32Minor,
               pstEv->u32DataLen);
        return;
    }
    (void)MD_IO_StopLiveByLogin(EventWord(pstEv, 0));
    MD_Audio_IO_ReleaseByLogin(EventWord(pstEv, 0));
}

void OnForceIFrame(const BP_EVENT_S *pstEv)
{
    VMP_RES_CODE_S stCode;
    if (!EventCode(pstEv, 12, &stCode))
        return;
    const uint32_t u32Kind = EventWord(pstEv, 8);
    // Kinds 1 and 6 ask for stream 2, kind 7 for stream 3, and the rest fall back to stream 1.
    const uint32_t u32Stream = u32Kind == 1 || u32Kind == 6 ? 2 : u32Kind == 7 ? 3 : 1;
    (void)__MD_IO_IpcForceIFrame(&stCode, u32Stream);
}

void OnEncodeChanged(const BP_EVENT_S *pstEv)
{
    if (pstEv->u32DataLen < 16) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event(%u, 0x%x) of %u bytes is short.", pstEv->u32Major, pstEv->u32Minor,
               pstEv->u32DataLen);
        return;
    }
    // The callee gets no length, so the 16-byte check above is what guards its reads.
    MD_IO_ChageVideoEncodeType(static_cast<const uint8_t *>(pstEv->pData));
}

// A row sets one of the two handlers. pfnCode gets a resource code already checked against ulNeed;
// pfnEvent gets the raw event, and ulNeed is not used for it.
struct MD_EVENT_ROW_S {
    uint32_t u32Major;
    uint32_t u32Minor;
    size_t ulNeed; /* data bytes read */
    void (*pfnCode)(const VMP_RES_CODE_S &stCode);
    void (*pfnEvent)(const BP_EVENT_S *pstEv);
};

const MD_EVENT_ROW_S s_astEvents[] = {
    {1, 0x4, 0, nullptr, OnUserGone},
    {1, 0x20, 0, nullptr, OnUserGone},
    {1, 0x10000, 0, nullptr, OnPortChanged},
    {1, 0x400000, 0, nullptr, OnPortChanged},
    {3, 0x10, 0, nullptr, OnForceIFrame},
    {3, 0x200000, 0, nullptr, OnEncodeChanged},
    {1, 0x40, 8, OnChannelOnline, nullptr},
    {1, 0x80, 8, OnChannelOffline, nullptr},
    {1, 0x100, 8, OnChannelDeleted, nullptr},
    {3, EV_MEDIA_SD_INFORM, 0, nullptr, OnSdInform},
    {3, 0x2000000, 0, nullptr, OnStreamCap},
    {8, 0x1, 8,
     [](const VMP_RES_CODE_S &stCode) {
         // Stop, then start: the restart reads the ability from RM again and so uses the address
         // and stream count held there now.
         MD_StopIpcStreams(stCode);
         MD_DriveIpcStreams(stCode);
     },
     nullptr},
};

} // namespace

// The lock keeps two callers from getting the same number. MD_Init stores 1, so the first number
// handed out is 2.
uint64_t MD_GetStreamSeqNo()
{
    std::lock_guard<std::mutex> lk(gstMd.mtxSeq);
    return ++gstMd.u64StreamSeq;
}

// Keeps the sequence within 28 bits: after 0x0FFFFFFF the counter goes on with 0.
uint32_t MD_NextReqSeq()
{
    gstMd.u32ReqCounter = (gstMd.u32ReqCounter + 1) & 0x0FFFFFFF;
    return gstMd.u32ReqCounter;
}

uint32_t MD_Init()
{
    (void)MD_SI_Strategy_ArrayInit();
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    const uint32_t u32Digital = DEV_GET_DCHANN_NUM();
    /* replenishment adds a stream-4 node per camera channel */
    bool bAnr = false;
    if (gstMdAnrHook.pfnInit != nullptr)
        bAnr = gstMdAnrHook.pfnInit() == BP_OK;
    gstMd.vecSi.clear();
    // One node per analog channel and three per digital one: 4 analog and 8 digital give 28 nodes,
    // or 36 with replenishment. Node pointers are handed out from this vector, so it must not be
    // resized while they are in use.
    gstMd.vecSi.resize(u32Analog + 3 * u32Digital + (bAnr ? u32Digital : 0));
    for (uint32_t i = 0; i < gstMd.vecSi.size(); i++)
        gstMd.vecSi[i].u32Index = i;
    {
        std::lock_guard<std::mutex> lk(gstMd.mtxSeq);
        gstMd.u64StreamSeq = 1;
    }
    // Channel numbers start at 1 with the analog ones first. With 4 analog and 8 digital, 1 to 4
    // are net-enabled at once, while 5 to 12 wait for MD_DriveIpcStreams.
    for (uint32_t n = 1; n <= u32Analog + u32Digital; n++) {
        VMP_RES_CODE_S stCode = {};
        CORE_GetChlResCode(n, &stCode);
        MD_SI_Strategy_SetStreamInfo(stCode, 1, nullptr, 0, 0);
        MD_SI_Strategy_SetNetEnable(stCode, n <= u32Analog ? 1 : 0);
        (void)MD_SI_Strategy_Init(stCode);
    }
    // Missing audio does not fail the start: a partly built list is dropped, and the result rests
    // on the parking table alone.
    if (MD_AUDIO_CreateAudioResList() != BP_OK)
        MD_AUDIO_DelAll();
    return MD_VmpCbAlloc();
}

uint32_t MD_VmpCbAlloc()
{
    try {
        gstMd.vecVmpCb.assign(MD_VMP_CB_NUM, MD_VMP_CB_S{});
    } catch (const std::bad_alloc &) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory");
        return BP_E_NOMEM;
    }
    return BP_OK;
}

/* Any free entry: parking only the first would refuse a second forward
 * while one answer is outstanding. */
uint32_t MD_VmpCbAdd(const BP_MSG_HEAD_S &stReq, uint32_t u32DstModId, uint32_t u32FwdSeq, uint32_t u32TaskNo)
{
    // A non-zero u32SrcSeq marks an entry as taken. With no free entry the request is not parked
    // and the caller gets BP_E_GENERAL.
    for (MD_VMP_CB_S &st : gstMd.vecVmpCb) {
        if (st.u32SrcSeq != 0)
            continue;
        st = MD_VMP_CB_S{stReq.u32SrcModId, stReq.u32SeqNum, u32DstModId, u32FwdSeq, u32TaskNo, stReq};
        if (st.u32SrcSeq == 0)
            st.u32SrcSeq = 0xFFFFFFFFu; /* a requester's sequence 0 must still mark the entry taken */
        return BP_OK;
    }
    return BP_E_GENERAL;
}

// Hands the parked request out once: the entry is copied and cleared, so a second answer with the
// same forward sequence finds nothing. On failure pstOut is blanked.
uint32_t MD_VmpCbGet(uint32_t u32FwdSeq, MD_VMP_CB_S *pstOut)
{
    for (MD_VMP_CB_S &st : gstMd.vecVmpCb) {
        if (st.u32SrcSeq == 0 || st.u32FwdSeq != u32FwdSeq)
            continue;
        *pstOut = st;
        st = MD_VMP_CB_S{};
        return BP_OK;
    }
    *pstOut = MD_VMP_CB_S{};
    return BP_E_GENERAL;
}

// Events without data are dropped before the lookup, even for handlers that ignore the data. The
// first row matching both major and minor ends the search.
void MD_ProcEvent(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent == nullptr || pstEvent->u32DataLen == 0 || pstEvent->pData == nullptr)
        return;
    for (const MD_EVENT_ROW_S &stRow : s_astEvents) {
        if (stRow.u32Major != pstEvent->u32Major || stRow.u32Minor != pstEvent->u32Minor)
            continue;
        if (stRow.pfnEvent != nullptr) {
            stRow.pfnEvent(pstEvent);
            return;
        }
        VMP_RES_CODE_S stCode;
        if (EventCode(pstEvent, stRow.ulNeed, &stCode))
            stRow.pfnCode(stCode);
        return;
    }
}

// The socket has one owner at the end: on success it is left open for the driver, on failure it is
// closed here.
void __RecvSockFromHttp(int s32Sock, void *)
{
    DRV_SD_HANDOVER_S stHand = {.s32Sock = s32Sock};
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand));
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to transfer fd(%d)", s32Sock);
        close(s32Sock);
    }
}

// Takes over pstRsp: its data is freed whether or not the send worked, so the caller must not
// touch it afterwards.
uint32_t MD_SendRespMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Status)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    pstRsp->u8Type = u32Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    uint32_t u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response message.[err:%u]", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

void MD_SendCodeRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK)
        return;
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Code);
    // MD_SendRespMsg has freed the message, so the object must not keep pointing to it.
    pstObj->pstRspMsg = nullptr;
}

// The answer counts as a failure because u32Code is not 0; with 0 MD_SendRespMsg would mark it as
// OK.
void MD_SendFailRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code) { MD_SendCodeRsp(pstObj, u32Code); }

namespace {

uint32_t SendAlarmMsg(const VMP_RES_CODE_S &stCode, uint32_t u32Type)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(gstMd.hMod, "alarm", &u32DstId);
    if (u32Ret != BP_OK)
        return u32Ret;
    VMP_OBJ_PTR<VMP_ALARM_REPORT_MSG_S> pstObj(VMP_CreateAlmEventMsg(gstMd.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_FAILED;
    // One number serves as both the request's sequence and the alarm's serial.
    const uint32_t u32Seq = MD_NextReqSeq();
    VMP_SetReqMsgHead(VMP_MSG_ALARM_REPORT, u32Seq, gstMd.u32ModId, u32DstId, gstMd.hMod, pstObj.get());
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "fail to encode reqmsg, err is %d.", static_cast<int>(u32Ret));
    } else {
        // The alarm body is filled in only once the encoding has succeeded.
        VMP_ALARM_EVENT_S *pstAlarm = pstObj->stAlarmEvent.Body();
        pstAlarm->u32Serial = u32Seq;
        pstAlarm->stResCode = stCode;
        pstAlarm->u16AlarmType = static_cast<uint16_t>(u32Type);
        u32Ret = BP_SendAsyncMsg(gstMd.hMod, u32DstId, pstObj->pstReqMsg);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "fail to send alarm msg, err is %d.", static_cast<int>(u32Ret));
    }
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return BP_OK;
}

} // namespace

// Works on the main-stream node of a type 17 device with this mixer id. A loss sets the flag and
// is sent; an end is sent only if the flag was set, so it cannot go out without a loss before it.
void MD_ProcVideoLossAlarm(const char *pszUaid, uint64_t u64MixerId, uint32_t u32Type)
{
    for (MD_SI_CCB_S &st : gstMd.vecSi) {
        if (st.u8Used == 0 || st.u64MixerId != u64MixerId || st.stEncPoint.stResCode.u8DevType != 17 ||
            st.stEncPoint.u8StreamIndex != 1)
            continue;
        if (u32Type == MD_ALARM_VIDEO_LOSS) {
            char acId[64] = {};
            // Node ids are compared as decimal text: id 4711 at the current stage matches "4711".
            // An inform from another stage's node is ignored.
            snprintf(acId, sizeof(acId), "%u", st.au32NodeId[st.u8Stage]);
            if (pszUaid == nullptr || strncmp(pszUaid, acId, sizeof(acId)) != 0)
                return;
            st.u8VideoLoss = 1;
            (void)SendAlarmMsg(st.stEncPoint.stResCode, MD_ALARM_VIDEO_LOSS);
        } else if (st.u8VideoLoss != 0) {
            st.u8VideoLoss = 0;
            (void)SendAlarmMsg(st.stEncPoint.stResCode, u32Type);
        }
        return;
    }
}

// When the alarm gets enabled, a loss that is still standing is sent again, since its first alarm
// may have gone unused. The flag stays as it is.
uint32_t MD_ProcVideoLossEnablelForMMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_Decode_Req(pstObj) != BP_OK)
        return BP_OK;
    if (pstMsg->stEnabled.Body()->u32Value != 1)
        return BP_OK;
    MD_SI_CCB_S *pstNode = MainStreamNode(*pstMsg->stResCode.Body());
    if (pstNode != nullptr && pstNode->u8VideoLoss != 0)
        (void)SendAlarmMsg(pstNode->stEncPoint.stResCode, MD_ALARM_VIDEO_LOSS);
    return BP_OK;
}

// Order matters: stream info and net flag are set before SETUP is processed. Without an ability,
// or with zero streams, nothing is changed.
void MD_DriveIpcStreams(const VMP_RES_CODE_S &stCode)
{
    RM_IPC_ABILITY_S stAbility = {};
    if (RM_GetIPCAbility(&stCode, &stAbility) != BP_OK || stAbility.u16StreamNum == 0)
        return;
    // Limited before narrowing: a count of 256 cast directly would become 0.
    const auto u8Num = static_cast<uint8_t>(std::min<uint32_t>(stAbility.u16StreamNum, MD_STREAM_MAX));
    MD_SI_Strategy_SetStreamInfo(stCode, u8Num, &stAbility.stAddr, stAbility.u16Port, stAbility.u8ConnType);
    MD_SI_Strategy_SetNetEnable(stCode, 1);
    (void)MD_SI_Strategy_Process(stCode, 1, MD_SI_EVENT_SETUP, 0, nullptr);
}

// STOP is processed before the net flag goes, so an enabled channel still has it set during the
// event.
void MD_StopIpcStreams(const VMP_RES_CODE_S &stCode)
{
    (void)MD_SI_Strategy_Process(stCode, 1, MD_SI_EVENT_STOP, 0, nullptr);
    MD_SI_Strategy_SetNetEnable(stCode, 0);
}

// Timers are stopped while the records naming them and hMod still exist; clearing those first
// would leave timers running. The stream sequence number is left for MD_Init to reset.
void MD_ResetForTest()
{
    MD_Audio_ResetForTest();
    MD_Anr_Reset();
    for (MD_SI_CCB_S &st : gstMd.vecSi)
        MD_SI_StopTimer(&st);
    for (MD_SI_STRATEGY_S &st : gstMd.vecStgy)
        if (st.u32RetryTimer != 0)
            (void)BP_TMR_Unregist(gstMd.hMod, st.u32RetryTimer);
    gstMd.lstIo.clear();
    gstMd.vecSi.clear();
    gstMd.vecStgy.clear();
    gstMd.vecVmpCb.clear();
    gstMd.u32ReqCounter = 0;
    gstMd.hMod = 0;
    DRV_SDSetInformSender(0);
}
