/*
 * Module "media": creation, registration and the message dispatch. Client
 * and module requests go through the command table; the camera side's
 * answers to the stream-in requests are told apart by their message type.
 */
#include "platform/drv/drv_media.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

/* Requests the module serves. */
const CORE_CMD_ROW_S s_astCmds[] = {
    CORE_CMD_ROW(VMP_MSG_MEDIA_START_LIVE, VMP_MEDIA_START_LIVE_MSG_S, VMP_CreateMediaStartLiveMsg, MD_ProcStartLiveMsg),
    CORE_CMD_ROW(VMP_MSG_MEDIA_START_LIVE_FOR_MMI, VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S,
                 VMP_CreateMediaStartLiveForMmiMsg, MD_ProcStartLiveMsgForMMI),
    CORE_CMD_ROW(VMP_MSG_MEDIA_STOP_LIVE, VMP_MEDIA_STOP_LIVE_MSG_S, VMP_CreateMediaStopLiveMsg, MD_ProcStopLiveMsg),
    CORE_CMD_ROW(VMP_MSG_QUERY_MULTICAST_INFO, VMP_QUERY_MULTICAST_INFO_MSG_S, VMP_CreateQueryMulticastInfoMsg,
                 MD_ProcMulticastInfoQuery),
    CORE_CMD_ROW(VMP_MSG_SET_MULTICAST_INFO, VMP_SET_MULTICAST_INFO_MSG_S, VMP_CreateSetMulticastInfoMsg,
                 MD_ProcMulticastInfoSet),
    CORE_CMD_ROW(VMP_MSG_START_LIVE_MULTICAST, VMP_START_LIVE_MULTICAST_MSG_S, VMP_CreateStartLiveMulticastMsg,
                 MD_ProcStartLiveMulticastMsg),
    CORE_CMD_ROW(VMP_MSG_STOP_LIVE_MULTICAST, VMP_STOP_LIVE_MULTICAST_MSG_S, VMP_CreateStopLiveMulticastMsg,
                 MD_ProcStopLiveMulticastMsg),
    CORE_CMD_ROW(VMP_MSG_MEDIA_START_TALK, VMP_MEDIA_START_TALK_MSG_S, VMP_CreateMediaStartTalkMsg, MD_ProcStartTalkMsg),
    CORE_CMD_ROW(VMP_MSG_MEDIA_START_TALK4MMI, VMP_MEDIA_START_TALK4MMI_MSG_S, VMP_CreateMediaStartTalk4MMIMsg,
                 MD_ProcStartTalk4MMIMsg),
    CORE_CMD_ROW(VMP_MSG_MEDIA_STOP_TALK, VMP_MEDIA_STOP_TALK_MSG_S, VMP_CreateMediaStopTalkMsg, MD_ProcStopTalkMsg),
    CORE_CMD_ROW(VMP_MSG_UPONVIF_SETUP_TALK, VMP_UPONVIF_SETUP_TALK_MSG_S, VMP_CreateUponvifSetupTalkMsg,
                 MD_ProcSetupTalkInnerMsg),
    CORE_CMD_ROW(VMP_MSG_UPONVIF_PLAY_TALK, VMP_UPONVIF_PLAY_TALK_MSG_S, VMP_CreateUponvifPlayTalkMsg,
                 MD_ProcPlayTalkInnerMsg),
    CORE_CMD_ROW(VMP_MSG_UPONVIF_STOP_TALK, VMP_UPONVIF_STOP_TALK_MSG_S, VMP_CreateUponvifStopTalkMsg,
                 MD_ProcStopTalkInnerMsg),
    CORE_CMD_ROW(VMP_MSG_MEDIA_QRY_TALKLIST, VMP_MEDIA_QRY_TALKLIST_MSG_S, VMP_CreateMediaQryTalklistMsg,
                 MD_ProcQueryAudioResList),
    CORE_CMD_ROW(VMP_MSG_AUDIO_IN_PARAM_SET, VMP_AUDIO_IN_PARAM_SET_MSG_S, VMP_CreateAudioInParamSetMsg,
                 MD_ProcAudioInSetMsg),
    CORE_CMD_ROW(VMP_MSG_AUDIO_OUT_PARAM_SET, VMP_AUDIO_OUT_PARAM_SET_MSG_S, VMP_CreateAudioOutParamSetMsg,
                 MD_ProcAudioOutSetMsg),
    CORE_CMD_ROW(VMP_MSG_SET_AUDIO_CHL_FOR_MMI, VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S, VMP_CreateSetAudioChlForMmiMsg,
                 MD_ProcSetAudioChlForMMIMsg),
    CORE_CMD_ROW(VMP_MSG_FORCE_IFRAME, VMP_FORCE_IFRAME_MSG_S, VMP_CreateForceIframeMsg, MD_ProcForceIFrame),
    CORE_CMD_ROW(VMP_MSG_MEDIA_DESCRIBE, VMP_MEDIA_DESCRIBE_MSG_S, VMP_CreateMediaDescribeMsg, MD_ProcMediaCtrl),
    CORE_CMD_ROW(VMP_MSG_MEDIA_SETUP, VMP_MEDIA_SETUP_MSG_S, VMP_CreateMediaSetupMsg, MD_ProcMediaCtrl),
    CORE_CMD_ROW(VMP_MSG_MEDIA_PLAY, VMP_MEDIA_PLAY_MSG_S, VMP_CreateMediaPlayMsg, MD_ProcMediaCtrl),
    CORE_CMD_ROW(VMP_MSG_MEDIA_STOP, VMP_MEDIA_STOP_MSG_S, VMP_CreateMediaStopMsg, MD_ProcMediaCtrl),
    CORE_CMD_ROW(VMP_MSG_GB_MEDIA_SETUP, VMP_GB_MEDIA_SETUP_MSG_S, VMP_CreateGBMediaSetupMsg, MD_ProcGBLive),
    CORE_CMD_ROW(VMP_MSG_GB_MEDIA_START, VMP_GB_MEDIA_START_MSG_S, VMP_CreateGbMediaStartMsg, MD_ProcGBLive),
    CORE_CMD_ROW(VMP_MSG_SET_STREAM_AUDIO_INFO_INNER, VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S,
                 VMP_CreateSetStreamAudioInfoInnerMsg, MD_ProcAudioStreamInfoChangeMsg),
    CORE_CMD_ROW(VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER, VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S,
                 VMP_CreateVideolossAlarmEnableInnerMsg, MD_ProcVideoLossEnablelForMMsg),
};

/* The camera side's answers: command x message type -> handler. */
struct MD_ANSWER_ROW_S {
    // The command and the type form the key together, so one command has a row for each kind of
    // answer.
    uint16_t u16Command;
    // The rows hold only the two answer types; requests are taken out by __mod_recv before this
    // table is searched.
    uint8_t u8Type;
    // Builds the message object. It gets the handler as an argument, which lets several rows share
    // a constructor and still end in different handlers.
    VMP_CREATE_PF pfnCreate;
    // One handler may stand in both rows of a command, as MD_ProcReleaseRspMsg does; it then has
    // to tell success from failure by itself if that matters to it.
    VMP_PROC_PF pfnProc;
};

// CORE_MakeObj is instantiated for the given message type and constructor, which gives the rows
// creators of one common function type. The type and the constructor must belong together.
#define MD_ANSWER(cmd, type, T, ctor, proc) {cmd, type, CORE_MakeObj<T, ctor>, proc}

// The command does not always name the message layout: the start answers are decoded with the
// setup type, and the describe answers with VMP_MEDIA_DESCRIBE_MSG_S. A new command needs a row
// for each answer type it should accept, since a missing pair is dropped in __mod_recv.
const MD_ANSWER_ROW_S s_astAnswers[] = {
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_SETUP_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupForIpcMsg, MD_ProcSetupRspOKMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_SETUP_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupForIpcMsg, MD_ProcSetupRspERRMsg),
    MD_ANSWER(VMP_MSG_MEDIA_START_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_SETUP_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupForIpcMsg, MD_ProcStartRspOKMsg),
    MD_ANSWER(VMP_MSG_MEDIA_START_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_SETUP_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupForIpcMsg, MD_ProcStartRspERRMsg),
    MD_ANSWER(VMP_MSG_MEDIA_RELEASE_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_RELEASE_FOR_IPC_MSG_S,
              VMP_CreateMediaReleaseForIpcMsg, MD_ProcReleaseRspMsg),
    MD_ANSWER(VMP_MSG_MEDIA_RELEASE_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_RELEASE_FOR_IPC_MSG_S,
              VMP_CreateMediaReleaseForIpcMsg, MD_ProcReleaseRspMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupTalkForIpcMsg, MD_ProcSetupTalkRspOKMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupTalkForIpcMsg, MD_ProcSetupTalkRspERRMsg),
    MD_ANSWER(VMP_MSG_MEDIA_START_TALK_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_START_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaStartTalkForIpcMsg, MD_ProcStartTalkRspOKMsg),
    MD_ANSWER(VMP_MSG_MEDIA_START_TALK_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_START_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaStartTalkForIpcMsg, MD_ProcStartTalkRspERRMsg),
    MD_ANSWER(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaReleaseTalkForIpcMsg, MD_ProcReleaseTalkRspMsg),
    MD_ANSWER(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S,
              VMP_CreateMediaReleaseTalkForIpcMsg, MD_ProcReleaseTalkRspMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupAudioForIpcMsg, MD_ProcSetupAudioInnerMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupAudioForIpcMsg, MD_ProcSetupAudioInnerMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupBackchlForIpcMsg, MD_ProcSetupBackchlInnerMsg),
    MD_ANSWER(VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S,
              VMP_CreateMediaSetupBackchlForIpcMsg, MD_ProcSetupBackchlInnerMsg),
    MD_ANSWER(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, BP_MSG_TYPE_RSP_OK, VMP_MEDIA_DESCRIBE_MSG_S,
              VMP_CreateMediaDescribeMsg, MD_ProcDescribeIpcTalkRspMsg),
    MD_ANSWER(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, BP_MSG_TYPE_RSP_FAIL, VMP_MEDIA_DESCRIBE_MSG_S,
              VMP_CreateMediaDescribeMsg, MD_ProcDescribeIpcTalkRspMsg),
};

// Turns an incoming message into an object bound to its handler; the handler is not run here.
// Requests are looked up by command in s_astCmds, answers by command and type in s_astAnswers. A
// null result means that no object was made.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type == BP_MSG_TYPE_REQ) {
        // These two commands belong to the hook and have no row in s_astCmds. They reach the hook
        // only as requests and only while its function is set; otherwise they take the ordinary
        // table path like any other command.
        if ((pstMsg->u16Command == VMP_MSG_ANR_MEDIA_CTRL_INNER || pstMsg->u16Command == VMP_MSG_PLAY_SPEED_FWD_INNER) &&
            gstMdAnrHook.pfnMsgProc != nullptr)
            return gstMdAnrHook.pfnMsgProc(pstMod->u32ModId, pstMsg);
        return CORE_CreateFromTable(s_astCmds, pstMod->u32ModId, pstMsg);
    }
    // The first row that matches both fields wins, and no pair occurs twice. A failed
    // VMP_MSG_MEDIA_START_FOR_IPC passes the two setup rows and the start success row, then stops
    // at the fourth with MD_ProcStartRspERRMsg.
    for (const MD_ANSWER_ROW_S &stRow : s_astAnswers)
        if (stRow.u16Command == pstMsg->u16Command && stRow.u8Type == pstMsg->u8Type)
            return stRow.pfnCreate(pstMod->u32ModId, pstMsg, stRow.pfnProc);
    // Reached by an answer without a row, for example an answer to a command that is listed only
    // in s_astCmds, as that table is read for requests alone.
    return nullptr;
}

// The parent entry shared by the display commands below; each registration passes it together with
// the descriptor of its own command.
const BP_MT_DESC_S s_stMtGroup = {4100, 0, "media", "To Display media block info", 0, 0};
const BP_MT_DESC_S s_stMtIn = {BP_MT_KIND_CMD, 0, "in", "To Display media in stream info", 0, 0};
const BP_MT_DESC_S s_stMtIo = {BP_MT_KIND_CMD, 0, "io", "To Display media inout stream info", 0, 0};
const BP_MT_DESC_S s_stMtAudioList = {BP_MT_KIND_CMD, 0, "AudioList", "To Display Audio List info", 0, 0};
const BP_MT_DESC_S s_stMtAudioIo = {BP_MT_KIND_CMD, 0, "AudioIO", "To Display Audio IO List info", 0, 0};
// Used only when the hook supplies a display function, unlike the four descriptors above it.
const BP_MT_DESC_S s_stMtAnr = {BP_MT_KIND_CMD, 0, "Anr", "To Display anr block info", 0, 0};

// Steps differ in weight. A failure of the default registration, of an event or of the hook's
// display command ends the function with that error; the socket transfer and the four built-in
// display commands are only logged, and the module comes up without them.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // There is one entry for each major number, and its mask joins several minor events. The mask
    // 0x2200018, for instance, has bits 3, 4, 21 and 25 set. All entries lead to MD_ProcEvent, so
    // a new bit must also be handled there.
    static const BP_EVENT_REG_S s_astEv[] = {
        {.u32Major = 1, .u32MinorMask = 0x4101E4, .pfnProc = MD_ProcEvent, .pArg = nullptr},
        {.u32Major = 3, .u32MinorMask = 0x2200018, .pfnProc = MD_ProcEvent, .pArg = nullptr},
        {.u32Major = 8, .u32MinorMask = 0x1, .pfnProc = MD_ProcEvent, .pArg = nullptr},
    };
    for (const BP_EVENT_REG_S &stEv : s_astEv) {
        // The first refused entry ends the registration, before gstMd is filled and before MD_Init
        // runs.
        u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    // The handle and id are stored for code that has no pstMod at hand. Keep this ahead of MD_Init
    // and the callback registrations below, so that whatever they start finds both fields set.
    gstMd.hMod = pstMod->hModHandle;
    gstMd.u32ModId = pstMod->u32ModId;
    /* the driver's informs go out as this module's events */
    DRV_SDSetInformSender(pstMod->hModHandle);
    // Without this callback the module cannot take over media sockets handed to it, but its
    // message handling still works, so the failure is logged and not returned.
    if (BP_SOCK_RegTranserProc(pstMod->hModHandle, BP_SOCK_KIND_MEDIA, __RecvSockFromHttp, nullptr) != BP_OK)
        MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to reg socket transfer event");
    (void)MD_Init();
    // From here the same pattern repeats: register a display function under the group, log a
    // failure, go on. Each call overwrites u32Ret, so an earlier error is not carried to the end.
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, MD_SI_MtShow, 2, &s_stMtGroup, &s_stMtIn, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg media SI MT[%d]", static_cast<int>(u32Ret));
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, MD_IO_MtShow, 2, &s_stMtGroup, &s_stMtIo, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg media IO MT[%d]", static_cast<int>(u32Ret));
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, MD_AUDIO_MtShowList, 2, &s_stMtGroup, &s_stMtAudioList, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg audio list MT[%d]", static_cast<int>(u32Ret));
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, MD_Audio_IO_MtShow, 2, &s_stMtGroup, &s_stMtAudioIo, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg audio IO list MT[%d]", static_cast<int>(u32Ret));
    // The hook is tested once, at registration. A display function set later gets no command.
    if (gstMdAnrHook.pfnMtShow != nullptr) {
        u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, gstMdAnrHook.pfnMtShow, 2, &s_stMtGroup, &s_stMtAnr, nullptr);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg audio IO list MT[%d]", static_cast<int>(u32Ret));
            // This error is returned, in contrast to the four commands above. Everything
            // registered before it stays registered, as nothing is undone here.
            return u32Ret;
        }
    }
    // Returned as a constant and not as u32Ret, which may still hold the error of a display
    // command that was only logged.
    return BP_OK;
}

// Passed to Module_CreateObj as the init callback. It only fills in the module information and
// stores the registration function; events, sockets and display commands wait until __mod_reg is
// called.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 47);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

} // namespace

// The span is a view of the static table, so it stays valid for the life of the program and the
// caller frees nothing. It covers the requests only: neither the camera side's answers nor the two
// hook commands are in it.
std::span<const CORE_CMD_ROW_S> Module_Media_CmdRows()
{
    return s_astCmds;
}

// The object has the plain CORE_MOD_S size with no private part, because the module's own state
// lives in gstMd.
CORE_MOD_S *Module_Media_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}
