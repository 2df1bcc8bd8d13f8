/*
 * sgs_dim: the platform's DeviceControl commands. Each becomes requests to
 * the module that owns the function ("ptz", "mt", "oag_ctrl", "stor",
 * "conf", "smart"); RecordCmd and GuardCmd keep an IM block and answer
 * "OK" or "ERROR" in a MESSAGE of their own, undoing the command when the
 * module stays silent. Runs in sgs_dim's context.
 */
#include <cstring>
#include <memory>

#include "platform/cfg/cfg.h"
#include "src/frame/core_res.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_all.h"

// Fills the user-log IE of a request from the login user. pszFail is used as the format string and
// gets the error as its only argument, so it may hold one %u or none. The code is returned because
// callers must not send a request whose user could not be filled in.
uint32_t SGS_DIM_UserLog(VMP_USER_LOG_INFO_S *pstUser, const char *pszFail)
{
    const uint32_t u32Ret = PTM_CONF_GetLoginUserInfo(pstUser);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, pszFail, u32Ret); /* the caller's line */
#pragma GCC diagnostic pop
    return u32Ret;
}

namespace {

// These codes are compared with what PTM_PTZCmdParse yields. Save and delete turn into preset
// requests of their own, while the call code travels on unchanged inside a PTZ command.
constexpr uint16_t kPtzPreSave = 0x601;
constexpr uint16_t kPtzPreCall = 0x602;
constexpr uint16_t kPtzPreDel = 0x603;
constexpr uint16_t kPtzCruiseRun = 0x1001;
/* A GB speed byte (0..255) in the recorder's 0..9 steps. */
constexpr uint32_t kSpeedDivisor = 28;

// What a platform code resolves to. Lookup fills the first four fields and leaves stCode zeroed;
// VideoChannel, or a handler through CORE_GetChlResCode, must fill it before it goes into a
// request. For alarm inputs GuardAlarmInProc builds its own resource code from the other fields.
struct Target {
    uint8_t u8Chl = 0;
    uint8_t u8Kind = GB_CODE_KIND_CAMERA;
    uint8_t u8DevType = 16;
    uint8_t u8Mapping = 0;
    VMP_RES_CODE_S stCode{};
};

// Reads the command head shared by the DeviceControl handlers. On false the failure is already
// logged, and the handlers return SAI_ERR_IE_NOT_FOUND without logging again.
bool ReadCmd(const SAI_MSG_HEAD_S *pstMsg, PTM_CMD_HEAD_S *pstCmd)
{
    if (SAI_ReadIE(pstMsg, IE_TYPE_CMD_INFO, pstCmd) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Dev Info IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return false;
    }
    // The ID is used as a C string from here on, in lookups, comparisons and log lines, so its end
    // is forced whatever the message carried.
    pstCmd->szDeviceID[sizeof(pstCmd->szDeviceID) - 1] = '\0';
    return true;
}

/* bGuard: the GuardCmd's own line for a code that resolves to nothing. */
uint32_t Lookup(const char *pszCode, Target *pst, bool bGuard = false)
{
    const uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(pszCode, &pst->u8Chl, &pst->u8Kind, &pst->u8DevType,
                                                      &pst->u8Mapping);
    if (u32Ret != BP_OK && bGuard)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl res info.");
    else if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl res info, err(%u).", u32Ret);
    return u32Ret;
}

/* The address check: a video channel, with its resource code. */
uint32_t VideoChannel(const char *pszCode, Target *pst)
{
    uint32_t u32Ret = Lookup(pszCode, pst);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Other kinds of source resolve as well, an alarm input for example, and their number is not a
    // video channel's. The kind has to be checked before u8Chl is handed to CORE_GetChlResCode.
    if (pst->u8Kind != GB_CODE_KIND_CAMERA) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of resType(%u).", pst->u8Kind);
        return BP_E_GENERAL;
    }
    CORE_GetChlResCode(pst->u8Chl, &pst->stCode);
    return BP_OK;
}

/* A request with user and resource IEs whose answer is not awaited; fnBody
 * fills its own IEs. bOnlyCreate: later failures are logged, not returned. */
/* The lines of a request's failures, each its own: creation (no
 * argument), then encoding, the user, the module and the send (each format
 * takes the error, or nothing). */
struct SEND_TEXTS_S {
    // Printed through "%s", so a conversion in this text would appear literally. The encode and
    // user texts are used as formats themselves and must not take more than the one error value.
    const char *pszCreate;
    const char *pszEncode;
    const char *pszUser;
    const char *pszNoModule;
    const char *pszSend;
};

const SEND_TEXTS_S g_stSetPresetTexts = {"Create Set Preset Vmp Msg failed.", "Preset VMP_Encode_Req failed, err(%u).",
                                         "Get login user info, err(%u).", "Fail to get ptz module id, err(%u).",
                                         "Failed to send msg, err(%u)."};
const SEND_TEXTS_S g_stDelPresetTexts = {"Failed to create delete preset vmp msg.",
                                         "Failed to encode delete preset req vmp msg.", "Failed to get login user info.",
                                         "Fail to get ptz module id, err(%u).", "Failed to send delete preset req vmp msg."};
const SEND_TEXTS_S g_stPtzCmdTexts = {"Create Ptz Command Vmp Msg failed.", "PTZ Cmd VMP_Encode_Req failed, err(%u).",
                                      "Get login user info, err(%u).", "Fail to get ptz module id, err(%u).",
                                      "Failed to send msg, err(%u)."};
const SEND_TEXTS_S g_stZoomTexts = {"Create Ptz Zoom Msg failed", "Zoom VMP_Encode_Req failed, err(%u).",
                                    "Get login user info, err(%u).", "Fail to get ptz module id, err(%u).",
                                    "Failed to send msg, err(%u)."};
/* The five detection settings of a guard: video loss and motion share
 * their lines. */
const SEND_TEXTS_S g_stMovDetectTexts = {"Create config mov detect Msg failed.", "Manual guard VMP_Encode_Req failed.",
                                         "Failed to get login user info.", "Fail to get conf module id.",
                                         "Failed to send msg."};
const SEND_TEXTS_S g_stFaceDetectTexts = {"Create set face detect Msg failed.", "Manual guard VMP_Encode_Req failed.",
                                          "Failed to get login user info.", "Fail to get smart module id.",
                                          "Failed to send msg."};
const SEND_TEXTS_S g_stIntrusionTexts = {"Create set intrusion detect Msg failed.",
                                         "Manual guard VMP_Encode_Req failed.", "Failed to get login user info.",
                                         "Fail to get smart module id.", "Failed to send msg."};
const SEND_TEXTS_S g_stLineDetectTexts = {"Create set line detect Msg failed.", "Manual guard VMP_Encode_Req failed.",
                                          "Failed to get login user info.", "Fail to get smart module id.",
                                          "Failed to send msg."};

// Creates, encodes, fills and sends one request, stopping at the first step that fails. u32Sender
// is what the answer brings back as u32SrcModHandle: the module handle where no block is involved,
// or a block's index. Success means the request was sent, not that the module carried it out.
template <class T, class F>
uint32_t SendWithUser(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, const char *pszDst,
                      const VMP_RES_CODE_S &stCode, uint32_t u32Sender, const F &fnBody, bool bOnlyCreate,
                      const SEND_TEXTS_S &stTexts)
{
    VMP_OBJ_PTR<T> up(SGS_DIM_NewReq(pfnCreate));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "%s", stTexts.pszCreate);
        return BP_E_NULL;
    }
    SGS_ReqGuard stGuard{up.get()};
    // First of two calls of fnBody. Here it marks the optional IEs as present, which has to happen
    // before VMP_Encode_Req; values are written in the second call.
    fnBody(up.get(), true);
    uint32_t u32Ret = VMP_Encode_Req(up.get());
    if (u32Ret != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszEncode, u32Ret); /* the request's own line */
#pragma GCC diagnostic pop
    } else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body(), stTexts.pszUser)) == BP_OK) {
        *up->stResCode.Body() = stCode;
        // The second call writes values through Body(), so it comes after encoding, and after the
        // user log because a request without a user is not sent.
        fnBody(up.get(), false);
        u32Ret = DIM_SendVmp(up.get(), u16Cmd, pszDst, u32Sender, stTexts.pszNoModule, stTexts.pszSend);
    }
    return bOnlyCreate ? BP_OK : u32Ret;
}

// u32Index counts from 0, so the caller has already taken 1 off the platform's preset number. The
// low byte alone is sent.
uint32_t PresetRequest(uint16_t u16Cmd, const VMP_RES_CODE_S &stCode, uint32_t u32Index, bool bOnlyCreate)
{
    auto fn = [u32Index](auto *pst, bool bBefore) {
        if (!bBefore) {
            // The set and delete messages name their index IE differently. The generic lambda is
            // compiled once per message type, and this test picks the member that the type really
            // has.
            if constexpr (requires { pst->stPresetIndex; })
                pst->stPresetIndex.Body()->u32Value = u32Index & 0xFFu;
            else
                pst->stPresetId.Body()->u32Value = u32Index & 0xFFu;
        }
    };
    if (u16Cmd == VMP_MSG_SET_PRESET) {
        const uint32_t u32Ret = SendWithUser(VMP_CreateSetPresetMsg, u16Cmd, "ptz", stCode, SGS_DIM_ModHandle(), fn,
                                             bOnlyCreate, g_stSetPresetTexts);
        // With bOnlyCreate set this line is reached for a failed creation only, since SendWithUser
        // then reports later failures as BP_OK.
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Preset set.");
        return u32Ret;
    }
    return SendWithUser(VMP_CreateDelPresetMsg, u16Cmd, "ptz", stCode, SGS_DIM_ModHandle(), fn, bOnlyCreate,
                        g_stDelPresetTexts);
}

/* 300 to "stor": manual recording on (1) or off (0). */
uint32_t ManualStoreProc(DIM_IM_CCB_S *pstCB, uint32_t u32Command)
{
    // Works from the block alone, so that DIM_IM_ManualTimeOut can call it again with the opposite
    // command. The device ID is therefore resolved anew on each call.
    Target st;
    uint32_t u32Ret = VideoChannel(pstCB->szDeviceID, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The block remembers the channel and its type; GuardAlarmInProc and the camera branch of
    // DIM_IM_ManualGuard record the same two fields.
    pstCB->u32ChanIdx = st.stCode.u8ChlID;
    pstCB->u32ChlType = st.stCode.u8ResType;
    VMP_OBJ_PTR<VMP_RECORD_CTRL_MSG_S> up(SGS_DIM_NewReq(VMP_CreateRecordCtrlMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Record Ctrl Vmp Msg failed.");
        return BP_E_NULL;
    }
    SGS_ReqGuard stGuard{up.get()};
    if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Manual Record VMP_Encode_Req failed, err(%u).", u32Ret);
        return u32Ret;
    }
    *up->stResCode.Body() = st.stCode;
    up->stCtrl.Body()->u16AlarmType = 5;
    up->stCtrl.Body()->u16StorEnableFlag = static_cast<uint16_t>(u32Command);
    // The block's index goes out as the sender. ManualAnswer reads it back from the answer to find
    // the block, so the module handle must not be used here.
    return DIM_SendVmp(up.get(), VMP_MSG_RECORD_CTRL, "stor", pstCB->u32CcbIdx,
                       "Fail to get store module id, err(%u).");
}

/* 1001 to "conf": an alarm input armed (1) or disarmed (0). */
uint32_t GuardAlarmInProc(DIM_IM_CCB_S *pstCB, const Target &st, uint32_t u32Command)
{
    // Sends one alarm input's new state and leaves the block waiting for the answer. Starting the
    // timer and setting the status are left to DIM_IM_ManualGuard; the undo in
    // DIM_IM_ManualTimeOut needs neither.
    pstCB->u32ChanIdx = st.u8Chl;
    pstCB->u32ChlType = GB_CODE_KIND_ALARM_IN;
    // An alarm input is addressed by device type, mapping index and its own number, all taken from
    // the lookup. CORE_GetChlResCode is not used because it takes a video channel number.
    VMP_RES_CODE_S stCode{};
    stCode.u8DevType = st.u8DevType;
    stCode.u8MappingChlIndex = st.u8Mapping;
    stCode.u8ResType = GB_CODE_KIND_ALARM_IN;
    stCode.u8ChlID = st.u8Chl;
    VMP_OBJ_PTR<VMP_SET_ALARM_INPUT_MSG_S> up(SGS_DIM_NewReq(VMP_CreateSetAlarmInputMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Set Alarm Input Msg failed.");
        return BP_E_NULL;
    }
    SGS_ReqGuard stGuard{up.get()};
    // The enabled IE is a counted list. Its one entry has to be announced before encoding, or
    // At(0) below would have no place in the message.
    up->stEnabled.SetCount(1);
    uint32_t u32Ret = VMP_Encode_Req(up.get());
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Manual guard VMP_Encode_Req failed, err(%u).", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) != BP_OK)
        return u32Ret;
    *up->stResCode.Body() = stCode;
    up->stEnabled.At(0)->u32Value = u32Command;
    return DIM_SendVmp(up.get(), VMP_MSG_SET_ALARM_INPUT, "conf", pstCB->u32CcbIdx,
                       "Fail to get conf module id, err(%u).");
}

/* Armed all day, every day: one section 0..1440 minutes per day row. */
void AllDay(VMP_PLAN_S *pstPlan)
{
    // Each row's first entry is rewritten and the others are left alone. The top byte is kept; the
    // low 12 bits become the start, 0, and the next 12 the end: 1440 is 0x5A0, so the value added
    // is 0x5A0000.
    for (uint32_t u32Day = 0; u32Day < 8; u32Day++)
        pstPlan->au32Section[u32Day][0] = (pstPlan->au32Section[u32Day][0] & 0xFF000000u) | (1440u << 12);
}

/* The five detection settings of a video channel, on or off. */
uint32_t GuardVideoProc(DIM_IM_CCB_S *pstCB, const VMP_RES_CODE_S &stCode, uint32_t u32Command)
{
    // Only the value 1 arms. With any other value the plan and the tuning IEs are left out, while
    // the enabled IE still carries the command as it came.
    const bool bArm = u32Command == 1;
    const uint32_t u32Idx = pstCB->u32CcbIdx;
    // One lambda serves five message types. It runs twice per request, first to mark the IEs and
    // then to fill them, and both halves must test bArm alike so that no value is written into an
    // IE that was not announced.
    auto fnCommon = [bArm, u32Command](auto *pst, bool bBefore) {
        if (bBefore) {
            pst->stEnabled.u32Present = 1;
            pst->stPlan.u32Present = bArm ? 1 : 0;
            // Not every one of these messages has a sensitivity or a full-check IE. The requires
            // test drops the statement at compile time for those without the member.
            if constexpr (requires { pst->stSensitive.u32Present; })
                pst->stSensitive.u32Present = bArm ? 1 : 0;
            if constexpr (requires { pst->stFullCheck.u32Present; })
                pst->stFullCheck.u32Present = bArm ? 1 : 0;
            return;
        }
        pst->stEnabled.Body()->u32Value = u32Command;
        if (bArm) {
            AllDay(pst->stPlan.Body());
            if constexpr (requires { pst->stSensitive.u32Present; })
                pst->stSensitive.Body()->u32Sensitive = 50;
            if constexpr (requires { pst->stFullCheck.u32Present; })
                pst->stFullCheck.Body()->u32Value = 1;
        }
    };
    // The five requests go out in turn, the first two to "conf" and the others to "smart", and the
    // first failure ends the series. Requests sent before it are not withdrawn.
    uint32_t u32Ret = SendWithUser(VMP_CreateVideoLossCfgMsg, VMP_MSG_VIDEO_LOSS_CFG, "conf", stCode, u32Idx, fnCommon,
                                   false, g_stMovDetectTexts);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send video loss guard msg.");
        return u32Ret;
    }
    u32Ret = SendWithUser(VMP_CreateMovDetecCfgMsg, VMP_MSG_MOV_DETEC_CFG, "conf", stCode, u32Idx, fnCommon, false,
                          g_stMovDetectTexts);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send mov detect guard msg.");
        return u32Ret;
    }
    u32Ret = SendWithUser(VMP_CreateSmartSetFacedetectInfoMsg, VMP_MSG_SMART_SET_FACEDETECT_INFO, "smart", stCode,
                          u32Idx, fnCommon, false, g_stFaceDetectTexts);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send face detect guard msg.");
        return u32Ret;
    }
    u32Ret = SendWithUser(VMP_CreateSmartSetIntrusionInfoMsg, VMP_MSG_SMART_SET_INTRUSION_INFO, "smart", stCode,
                          u32Idx, fnCommon, false, g_stIntrusionTexts);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send intrusion detect guard msg.");
        return u32Ret;
    }
    u32Ret = SendWithUser(VMP_CreateSmartSetLinedetectInfoMsg, VMP_MSG_SMART_SET_LINEDETECT_INFO, "smart", stCode,
                          u32Idx, fnCommon, false, g_stLineDetectTexts);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send line detect guard msg.");
    return u32Ret;
}

/* RecordCmd and GuardCmd: a block with the command. */
DIM_IM_CCB_S *ManualBlock(const PTM_SIP_ADDR_S &stAddr, const PTM_CMD_HEAD_S &stCmd, uint32_t u32Command)
{
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    // Kept in the block because the timeout needs to know which command to reverse.
    pstCB->u32Command = u32Command;
    return pstCB;
}

/* The answer of "stor" (300) or "conf" (1001) to a block's request. */
/* pszFail: the command's own line of a Response that could not be sent
 * (its format takes the error). */
void ManualAnswer(VMP_MSG_OBJ_S *pstObj, const char *pszFail)
{
    // Shared by the recording and the alarm-input answers. It finds the block, stops its wait for
    // the module and passes the module's verdict to the platform.
    if (pstObj == nullptr || pstObj->pstReqMsg == nullptr || pstObj->pstReqMsg->u8Type == 0)
        return;
    // For these requests the source handle holds the block's index, as set by ManualStoreProc and
    // GuardAlarmInProc.
    DIM_IM_CCB_S *pstCB = DIM_IM_GetCBByIndex(pstObj->pstReqMsg->u32SrcModHandle);
    // The status matters as much as the index: a block that already passed its result on waits for
    // the platform, and a second answer must not produce a second result.
    if (pstCB == nullptr || pstCB->u32Status != DIM_IM_WAIT_MODULE) {
        /* a late answer: its block already timed out */
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb by CBIndex(%u)", pstObj->pstReqMsg->u32SrcModHandle);
        return;
    }
    const uint32_t u32Type = pstObj->pstReqMsg->u8Type;
    // An unexpected type leaves the timer running, so the block still ends through its timeout.
    if (u32Type != BP_MSG_TYPE_RSP_OK && u32Type != BP_MSG_TYPE_RSP_FAIL) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Resp status(%u) err", u32Type);
        return;
    }
    // The wait for the module has to end first, because DIM_IM_SendManualResult starts the same
    // block's timer again for the platform's answer.
    if (DIM_IM_StopTimer(pstCB) != BP_OK)
        return;
    pstCB->u32TotalRowNum = 1;
    // After a successful send the block lives on, waiting for the platform. It is released here on
    // failure only.
    const uint32_t u32Ret = DIM_IM_SendManualResult(pstCB, u32Type);
    if (u32Ret != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        SGS_LOG(BP_LOG_ERROR, u32Ret, pszFail, u32Ret);
#pragma GCC diagnostic pop
        DIM_IM_Release(pstCB);
    }
}

} // namespace

// Sends the "OK" or "ERROR" of a command and moves the block on to waiting for the platform.
// u32Result is the module's answer type, BP_MSG_TYPE_RSP_OK or BP_MSG_TYPE_RSP_FAIL. On failure
// the block is not released here; that is the caller's duty.
uint32_t DIM_IM_SendManualResult(DIM_IM_CCB_S *pstCB, uint32_t u32Result)
{
    PTM_CMD_HEAD_S st{};
    // Command type, serial number and device ID are repeated from the request, so that the
    // platform can match the result to its command.
    st.u32CmdType = pstCB->u32CmdType;
    st.u32SN = pstCB->u32SN;
    // One byte less than the field is copied; the zeroed structure supplies the terminator.
    memcpy(st.szDeviceID, pstCB->szDeviceID, sizeof(st.szDeviceID) - 1);
    uint32_t u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_MANUAL_RESULT, &st, sizeof(st),
                                         [u32Result](const SAI_MSG_HEAD_S *pstReq, uint16_t u16Port,
                                                     SAI_MSG_HEAD_S **ppstOut) {
                                             return PTM_ManualRespXMLEncSG2GB(pstReq, u32Result, u16Port, ppstOut);
                                         });
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans manual msg to GB failed. err is %u", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = DIM_IM_StartTimer(pstCB)) != BP_OK)
        return u32Ret;
    // Set once both the message and the timer are under way, so a failure above leaves the old
    // status for the caller to clean up.
    pstCB->u32Status = DIM_IM_WAIT_PLATFORM;
    pstCB->u32RowNum++;
    return BP_OK;
}

// Ends a block whose wait ran out: the platform is told of the failure, then the command is
// reversed at the module. If the failure message cannot be sent, no reversal is sent either.
void DIM_IM_ManualTimeOut(DIM_IM_CCB_S *pstCB)
{
    uint32_t u32Ret = DIM_IM_SendManualResult(pstCB, BP_MSG_TYPE_RSP_FAIL);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Send err msg fail. err is %u", u32Ret);
    } else {
        /* the module may still act late: the opposite command undoes it */
        const uint32_t u32Undo = pstCB->u32Command == 0 ? 1u : 0u;
        // A command of 1 is reversed with 0, and 0 with 1; any other value is reversed with 0. The
        // command type tells whether "stor" or "conf" has to receive it.
        if (pstCB->u32CmdType == PTM_CMD_RECORD_CMD) {
            u32Ret = ManualStoreProc(pstCB, u32Undo);
        } else {
            // The block does not hold the device type and mapping index that the request needs, so
            // the code is looked up again.
            Target st;
            if ((u32Ret = Lookup(pstCB->szDeviceID, &st, true)) == BP_OK)
                u32Ret = GuardAlarmInProc(pstCB, st, u32Undo);
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send manual msg, err(%u).", u32Ret);
    }
    // The block goes on every path, even though a successful DIM_IM_SendManualResult has just set
    // it waiting for the platform. Nobody waits for an answer to the reversal either.
    DIM_IM_Release(pstCB);
}

// Handles PTZCmd: the command string is parsed into a code and two parameters, and the code
// decides whether it becomes a preset request, a PTZ command or nothing. The parameters mean
// different things per code, so they are converted only after the code is known.
uint32_t DIM_IM_DevControl(const PTM_SIP_ADDR_S &, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    PTM_DEV_CONTROL_S stPtz{};
    // An empty command string is treated like a missing IE, before any lookup is made.
    if (SAI_ReadIE(pstMsg, IE_TYPE_DEV_CONTROL, &stPtz) != BP_OK || stPtz.au8Cmd[0] == 0) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Ptz cmd IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    Target st;
    uint32_t u32Ret = VideoChannel(stCmd.szDeviceID, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint16_t u16Code = 0;
    uint8_t u8P1 = 0, u8P2 = 0;
    if ((u32Ret = PTM_PTZCmdParse(stPtz.au8Cmd, &u16Code, &u8P1, &u8P2)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse PTZCmd.");
        return u32Ret;
    }
    if (u16Code == kPtzPreDel) {
        if (u8P1 == 0) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid preset index of [%u].", u8P1);
            return BP_E_PARAM;
        }
        // The platform counts presets from 1 and the recorder from 0: a delete of preset 1 goes
        // out as index 0, and 255 as 254. The check above keeps 0 from wrapping round.
        u32Ret = PresetRequest(VMP_MSG_DEL_PRESET, st.stCode, u8P1 - 1u, false);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to delete preset index of %u.", u8P1);
        return u32Ret;
    }
    // Accepted without sending anything, so the platform sees no error for it.
    if (u16Code == kPtzCruiseRun)
        return BP_OK;
    if (u16Code == kPtzPreSave) {
        /* preset 0 has no index below it: refused like a delete of 0 */
        if (u8P1 == 0) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid preset index of [%u].", u8P1);
            return BP_E_PARAM;
        }
        // Unlike a delete, a save that fails after the request was created is logged but still
        // returns BP_OK, because bOnlyCreate is true.
        return PresetRequest(VMP_MSG_SET_PRESET, st.stCode, u8P1 - 1u, true);
    }
    uint8_t u8A = u8P1, u8B = u8P2;
    // For a preset call the first parameter is a preset number and must not be scaled like a
    // speed; the second passes through as it is.
    if (u16Code == kPtzPreCall) {
        if (u8P1 == 0) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid preset index of [%u].", u8P1);
            return BP_E_PARAM;
        }
        u8A = static_cast<uint8_t>(u8P1 - 1u);
    } else {
        // Integer division gives the steps: 0 to 27 become 0, 28 becomes 1, 100 becomes 3 and 255
        // becomes 9. This branch takes every code not handled above, so a new code whose
        // parameters are not speeds needs its own branch before it.
        u8A = static_cast<uint8_t>(u8P1 / kSpeedDivisor);
        u8B = static_cast<uint8_t>(u8P2 / kSpeedDivisor);
    }
    u32Ret = SendWithUser(
        VMP_CreatePtzCommandMsg, VMP_MSG_PTZ_COMMAND, "ptz", st.stCode, SGS_DIM_ModHandle(),
        [u16Code, u8A, u8B](VMP_PTZ_COMMAND_MSG_S *pst, bool bBefore) {
            // This message has no optional IE to mark, so the call before encoding does nothing.
            if (bBefore)
                return;
            pst->stPtzCmd.Body()->u16Cmd = u16Code;
            pst->stPtzCmd.Body()->u8Param1 = u8A;
            pst->stPtzCmd.Body()->u8Param2 = u8B;
        },
        false, g_stPtzCmdTexts);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Ptz Command.");
    return u32Ret;
}

uint32_t DIM_IM_ZOOM(const PTM_SIP_ADDR_S &, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    Target st;
    uint32_t u32Ret = VideoChannel(stCmd.szDeviceID, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    PTM_DRAG_ZOOM_S stZoom{};
    if (SAI_ReadIE(pstMsg, IE_TYPE_DRAG_ZOOM, &stZoom) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Dev Info IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    // Any command type other than zoom in is sent as 0x1102, so this handler must be reached by
    // the two drag-zoom commands only.
    const uint16_t u16Code = stCmd.u32CmdType == PTM_CMD_DRAG_ZOOM_IN ? 0x1101 : 0x1102;
    u32Ret = SendWithUser(
        VMP_CreatePtzZoomMsg, VMP_MSG_PTZ_ZOOM, "ptz", st.stCode, SGS_DIM_ModHandle(),
        [u16Code, &stZoom](VMP_PTZ_ZOOM_MSG_S *pst, bool bBefore) {
            if (bBefore)
                return;
            VMP_PTZ_ZOOM_AREA_S &stA = *pst->stZoomArea.Body();
            stA.u16ZoomCmd = u16Code;
            // The area is a plain array, so the order is the meaning: midpoint X and Y, length X
            // and Y, then length and width. Twelve bytes are copied as they came, without scaling.
            const uint16_t au16[6] = {stZoom.u16MidPointX, stZoom.u16MidPointY, stZoom.u16LengthX,
                                      stZoom.u16LengthY,   stZoom.u16Length,    stZoom.u16Width};
            memcpy(stA.au16Area, au16, sizeof(au16));
        },
        false, g_stZoomTexts);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send zoom msg, err(%u).", u32Ret);
    return u32Ret;
}

// Finds out what the ID stands for. The recorder's own ID, or a channel of device type 16,
// restarts the recorder; a channel of another type restarts its IP camera instead.
uint32_t DIM_IM_Boot(const PTM_SIP_ADDR_S &, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    CFG_SIP_S stSip{};
    uint32_t u32Ret = PTM_CONF_GetSIPInfo(&stSip);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get basic info, error is %u.", u32Ret);
        return u32Ret;
    }
    // The recorder's own ID is tested first, as it needs no lookup; at most 48 characters are
    // compared.
    bool bOwn = strncmp(stCmd.szDeviceID, stSip.szLocalDomain, 48) == 0;
    if (!bOwn) {
        Target st;
        if ((u32Ret = Lookup(stCmd.szDeviceID, &st)) != BP_OK)
            return u32Ret;
        // An alarm input has nothing to restart: the command is accepted and no request is sent.
        if (st.u8Kind == GB_CODE_KIND_ALARM_IN)
            return BP_OK;
        CORE_GetChlResCode(st.u8Chl, &st.stCode);
        // A channel of type 16 has no camera of its own to restart, so it falls through to the
        // restart of the recorder below.
        bOwn = st.stCode.u8DevType == 16;
        if (!bOwn) {
            CFG_IPC_INFO_S stIpc{};
            // Device type and mapping index are the key of the lookup and must be set before
            // Cfg_Get fills in the rest.
            stIpc.stResCode.u8DevType = 17;
            stIpc.stResCode.u8MappingChlIndex = st.stCode.u8MappingChlIndex;
            if ((u32Ret = Cfg_Get(CFG_IPC_INFO_CMD, &stIpc)) != BP_OK) {
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.");
                return u32Ret;
            }
            // Only cameras with protocol value 3 get the reboot request; the others are refused
            // before a request is created.
            if (stIpc.u8Protocol != 3) {
                SGS_LOG(BP_LOG_NOTICE, BP_E_NOTSUPP, "IPC protocol %u not support boot.", stIpc.u8Protocol);
                return BP_E_NOTSUPP;
            }
            VMP_OBJ_PTR<VMP_REBOOT_IPC_INNER_MSG_S> up(SGS_DIM_NewReq(VMP_CreateRebootIpcInnerMsg));
            if (up == nullptr) {
                SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Reboot IPC Vmp Msg failed");
                SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Boot Chl(%u) failed.", static_cast<uint32_t>(st.u8Chl));
                SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to send boot msg, err(%u)", 101u);
                return BP_E_NULL;
            }
            SGS_ReqGuard stGuard{up.get()};
            // From here on failures are logged and the handler still returns BP_OK, unlike the
            // recorder's restart below, which returns its error.
            if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Boot chl VMP_Encode_Req failed, err(%u).", u32Ret);
            } else if (SGS_DIM_UserLog(up->stUserLog.Body(), "Get login user info.") == BP_OK) {
                *up->stResCode.Body() = st.stCode;
                (void)DIM_SendVmp(up.get(), VMP_MSG_REBOOT_IPC_INNER, "oag_ctrl", SGS_DIM_ModHandle(),
                                  "Fail to get OAG module id, err(%u).");
            }
            return BP_OK;
        }
    }
    VMP_OBJ_PTR<VMP_MT_RESTART_MSG_S> up(SGS_DIM_NewReq(VMP_CreateMtRestartMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Dev Restart Vmp Msg failed");
        return BP_E_NULL;
    }
    SGS_ReqGuard stGuard{up.get()};
    if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Boot VMP_Encode_Req failed, err(%u).", u32Ret);
    else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) == BP_OK)
        u32Ret = DIM_SendVmp(up.get(), VMP_MSG_MT_RESTART, "mt", SGS_DIM_ModHandle(), "Fail to get MT module id, err(%u).");
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Boot Dev failed.");
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send boot msg, err(%u)", u32Ret);
    }
    return u32Ret;
}

// Asks "oag_ctrl" for a key frame of a video channel. It does its own lookup and kind check
// instead of calling VideoChannel, with log lines of its own, and sends no user log.
uint32_t DIM_Force_I_Frame(const PTM_SIP_ADDR_S &, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    Target st;
    uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(stCmd.szDeviceID, &st.u8Chl, &st.u8Kind, &st.u8DevType,
                                                &st.u8Mapping);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl resID.");
        return u32Ret;
    }
    if (st.u8Kind != GB_CODE_KIND_CAMERA) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cannot get IDR frame for res %u of code %s.", st.u8Kind,
                stCmd.szDeviceID);
        return BP_E_GENERAL;
    }
    CORE_GetChlResCode(st.u8Chl, &st.stCode);
    VMP_OBJ_PTR<VMP_FORCE_IFRAME_MSG_S> up(SGS_DIM_NewReq(VMP_CreateForceIframeMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Create Force IDR frame Vmp Msg failed");
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to send force IDR frame msg.");
        return BP_E_NOMEM;
    }
    SGS_ReqGuard stGuard{up.get()};
    // Once the request exists, a failure to encode or send it is logged and the platform's command
    // still counts as accepted.
    if (VMP_Encode_Req(up.get()) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_Encode_Req failed.");
        return BP_OK;
    }
    *up->stResCode.Body() = st.stCode;
    // The command names a channel but no stream, so index 0 is always asked for.
    up->stStreamIndex.Body()->u32Value = 0;
    (void)DIM_SendVmp(up.get(), VMP_MSG_FORCE_IFRAME, "oag_ctrl", SGS_DIM_ModHandle(), "Fail to get OAG module id.",
                      "Failed to send msg.");
    return BP_OK;
}

uint32_t DIM_IM_ManualStore(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    PTM_SWITCH_CMD_S stSwitch{};
    if (SAI_ReadIE(pstMsg, IE_TYPE_RECORD_CMD, &stSwitch) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Manual Store IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    // The block has to exist before the request, because its index travels in it as the sender.
    DIM_IM_CCB_S *pstCB = ManualBlock(stAddr, stCmd, stSwitch.u32Cmd);
    uint32_t u32Ret = ManualStoreProc(pstCB, stSwitch.u32Cmd);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send manual store msg.");
    } else if ((u32Ret = DIM_IM_StartTimer(pstCB)) == BP_OK) {
        // ManualAnswer accepts a block in this state only. From here the answer of "stor" or the
        // timeout ends the wait, so the block must not be released on this path.
        pstCB->u32Status = DIM_IM_WAIT_MODULE;
        return BP_OK;
    }
    // Reached when the request or its timer failed; without the release the block would stay with
    // nothing left to end it.
    DIM_IM_Release(pstCB);
    return u32Ret;
}

// An alarm input and a video channel take different ways: the first waits for the answer of
// "conf", the second answers the platform as soon as its requests are sent.
uint32_t DIM_IM_ManualGuard(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    if (!ReadCmd(pstMsg, &stCmd))
        return SAI_ERR_IE_NOT_FOUND;
    PTM_SWITCH_CMD_S stSwitch{};
    if (SAI_ReadIE(pstMsg, IE_TYPE_GUARD_CMD, &stSwitch) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Manual Guard IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    Target st;
    // Resolved before a block is taken, so a failure here has nothing to release.
    uint32_t u32Ret = Lookup(stCmd.szDeviceID, &st, true);
    if (u32Ret != BP_OK)
        return u32Ret;
    DIM_IM_CCB_S *pstCB = ManualBlock(stAddr, stCmd, stSwitch.u32Cmd);
    if (st.u8Kind == GB_CODE_KIND_ALARM_IN) {
        if ((u32Ret = GuardAlarmInProc(pstCB, st, stSwitch.u32Cmd)) == BP_OK &&
            (u32Ret = DIM_IM_StartTimer(pstCB)) == BP_OK) {
            pstCB->u32Status = DIM_IM_WAIT_MODULE;
            return BP_OK;
        }
    } else if (st.u8Kind == GB_CODE_KIND_CAMERA) {
        CORE_GetChlResCode(st.u8Chl, &st.stCode);
        pstCB->u32ChanIdx = st.u8Chl;
        pstCB->u32ChlType = GB_CODE_KIND_CAMERA;
        // The five answers are not awaited, so "OK" here means that the requests were sent. The
        // block skips the wait for a module, and DIM_IM_SendManualResult starts its timer and sets
        // its status.
        if ((u32Ret = GuardVideoProc(pstCB, st.stCode, stSwitch.u32Cmd)) == BP_OK) {
            pstCB->u32TotalRowNum = 1;
            if ((u32Ret = DIM_IM_SendManualResult(pstCB, BP_MSG_TYPE_RSP_OK)) == BP_OK)
                return BP_OK;
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send manual guard result sai msg.");
        }
    } else {
        // A source that can't be guarded gets no result message: the block is dropped at once and
        // the command returns BP_OK.
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error res type %u of ID %s.", st.u8Kind, stCmd.szDeviceID);
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    // Both branches arrive here with their error in u32Ret; the successful paths have returned and
    // left the block alive.
    SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send manual guard msg.");
    DIM_IM_Release(pstCB);
    return u32Ret;
}

uint32_t DIM_IM_ManualStoreVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Messages of another type give nullptr and are ignored. Failures are dealt with in
    // ManualAnswer, so the callback reports BP_OK in any case.
    if (VMP_As<VMP_RECORD_CTRL_MSG_S>(pstObj) != nullptr)
        ManualAnswer(pstObj, "Begin to send manual store result sai msg. err is %u");
    return BP_OK;
}

uint32_t DIM_IM_ManualGuardVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Only the alarm-input request is matched. Answers to the five detection settings are not
    // handled here, as the platform got its result without them.
    if (VMP_As<VMP_SET_ALARM_INPUT_MSG_S>(pstObj) != nullptr)
        ManualAnswer(pstObj, "Begin to send manual guard result sai msg. err is %u");
    return BP_OK;
}
