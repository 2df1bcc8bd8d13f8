/*
 * PTZ requests of the workers: PTZ commands, area zoom, presets, cruises,
 * tracks and track recording, the guard position, new preset and cruise
 * numbers. Every request becomes one PTZ control block for the device API
 * (`__Ctrl_Sub_PtzProc`), which also keeps the channel's cruise status
 * (record 152) so the PTZ module can restart what ran.
 */
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/ptz/ptz_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"

namespace {

constexpr uint32_t kNameLen = 36; /* preset number and 32-character name */
// The numbers 38, 39 and 43 select what OAG_SM_GetDevConfig reads, while 4 and 58 select what
// OAG_SM_SetDevConfig writes. The two sets are separate and must not be mixed.
constexpr uint32_t kGetCfgNextPreset = 38;
constexpr uint32_t kGetCfgNextCruise = 39;
constexpr uint32_t kGetCfgAdvancedImage = 43;
constexpr uint32_t kSetCfgPtz = 4;
constexpr uint32_t kSetCfgPtzGuard = 58;
// CreateNumber sends this code to the worker like other failures but writes no error line for it,
// as running out of numbers is an ordinary outcome.
constexpr uint32_t kNoFreeNumber = 51045;

/* One PTZ request as the handlers build it. */
struct OAG_CTRL_PTZ_REQ_S {
    char szDevCode[32];
    // Taken from the device record and passed along with the device code; the preset, cruise and
    // guard number calls pass 0 instead.
    int32_t lChannelId;
    uint32_t u32Cmd;
    // Its meaning follows the command: a preset, cruise or track number, or the first parameter of
    // a motion.
    uint32_t u32First;
    // The second motion parameter, or the number of points for 0x1007.
    uint32_t u32Second;
    // Points into the request message and is not owned, so the message must stay unchanged until
    // the device block has been built.
    const void *pvExtra; /* VMP_CRUISE_S for 0x1007, the 12-byte area for 0x1101-0x1103 */
};

/* Cruise points as the device layer takes them. */
struct OAG_CTRL_CRUISE_S {
    uint32_t u32CruiseNo;
    uint32_t u32PointNum;
    // Column 0 is left at zero by the initialiser in BuildPayload; the other three are filled for
    // each point.
    uint32_t au32Point[VMP_CRUISE_POINT_MAX][4]; /* reserved 0, preset, stay ms, speed */
};
// The block is copied as raw bytes, so its size is fixed: two words make 8 bytes, 16 points of
// four words make 256, together 264.
static_assert(sizeof(OAG_CTRL_CRUISE_S) == 264);

bool IsOneOf(uint32_t u32Cmd, std::initializer_list<uint32_t> lst)
{
    for (uint32_t u : lst)
        if (u == u32Cmd)
            return true;
    return false;
}

/* The payload of a command's family into pu8Out; its length, or -1 for a
 * command outside the table. */
int32_t BuildPayload(const OAG_CTRL_PTZ_REQ_S &stReq, uint8_t *pu8Out)
{
    // The caller must pass zeroed memory, since several families write a part of their payload or
    // nothing at all. __Ctrl_Sub_PtzProc does so with a calloc'ed block.
    const uint32_t u32Cmd = stReq.u32Cmd;
    // These commands carry no parameters: the 8 bytes are counted but not written, so both words
    // stay zero whatever the request held in u32First and u32Second.
    if (IsOneOf(u32Cmd, {0x101, 0x102, 0x103, 0x104, 0x201, 0x202, 0x203, 0x204, 0x301, 0x302, 0x303, 0x304, 0x401,
                         0x403, 0x501, 0x503, 0x701, 0x703, 0x801, 0x803, 0x901, 0xA01, 0xA02, 0xB01, 0xB02, 0xC01,
                         0xC02, 0xD01, 0xD02, 0x1201, 0x1202}))
        return 8;
    // Here both parameters count, in the order first, second.
    if (IsOneOf(u32Cmd, {0x402, 0x404, 0x502, 0x504, 0x702, 0x704, 0x802, 0x804})) {
        memcpy(pu8Out, &stReq.u32First, 4);
        memcpy(pu8Out + 4, &stReq.u32Second, 4);
        return 8;
    }
    // The preset number is written and the 32 name bytes behind it stay zero. For 0x601 the same
    // area is read back after the camera call as the place of the name.
    if (IsOneOf(u32Cmd, {0x601, 0x602, 0x603})) {
        memcpy(pu8Out, &stReq.u32First, 4);
        return static_cast<int32_t>(kNameLen);
    }
    // Track and cruise commands need just the number; a second parameter in the request is
    // ignored.
    if (IsOneOf(u32Cmd, {0xE01, 0xE02, 0xF01, 0xF02, 0xF03, 0xF04, 0x1001, 0x1002, 0x1003})) {
        memcpy(pu8Out, &stReq.u32First, 4);
        return 4;
    }
    if (u32Cmd == 0x1007) {
        // A 0x1007 that came in through the plain command request has no point list, so it is
        // refused like an unknown command. The same holds for the area commands below.
        if (stReq.pvExtra == nullptr)
            return -1;
        OAG_CTRL_CRUISE_S stCruise = {};
        stCruise.u32CruiseNo = stReq.u32First;
        stCruise.u32PointNum = stReq.u32Second;
        const auto *pstIn = static_cast<const VMP_CRUISE_S *>(stReq.pvExtra);
        // Both limits matter: the first leaves unused points zero, the second keeps the index
        // inside the array. The set-cruise handler has already refused more than 16 points, so the
        // stored count and the copied points agree.
        for (uint32_t i = 0; i < stReq.u32Second && i < VMP_CRUISE_POINT_MAX; i++) {
            stCruise.au32Point[i][1] = pstIn->astPoint[i].u8PresetNo;
            // The message gives the stay in seconds and the device block takes milliseconds: 15
            // becomes 15000. The widening comes first, so the product is formed in 32 bits.
            stCruise.au32Point[i][2] = static_cast<uint32_t>(pstIn->astPoint[i].u16DwellTime) * 1000u;
            stCruise.au32Point[i][3] = pstIn->astPoint[i].u8Speed;
        }
        memcpy(pu8Out, &stCruise, sizeof(stCruise));
        return sizeof(stCruise);
    }
    if (IsOneOf(u32Cmd, {0x1101, 0x1102, 0x1103})) {
        if (stReq.pvExtra == nullptr)
            return -1;
        // The area goes through byte for byte, with no conversion or range check of its values
        // here.
        memcpy(pu8Out, stReq.pvExtra, 12);
        return 12;
    }
    return -1;
}

/* After an iris motion the camera's image settings are read back into the
 * record and put to "conf" again. */
uint32_t RefreshImageAfterIris(const OAG_CTRL_PTZ_REQ_S &stReq, const VMP_RES_CODE_S &stRes)
{
    // Takes its own hold on the record because it is given the request and channel but not the
    // record PtzFrame already holds; the release at the end belongs to this lookup.
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // Read into a local first, so a failed camera call leaves the record's settings as they were.
    OAG_IMAGE_ADVANCED_S stAdv = {};
    uint32_t u32Ret = OAG_SM_GetDevConfig(stReq.szDevCode, 0, kGetCfgAdvancedImage, 0, &stAdv);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "get advanced image param fail, szDevCode is: %s.", stReq.szDevCode);
    } else {
        {
            // The extra block ends the lock right after the copy. Neither the camera call before
            // it nor the "conf" update after it runs with mtxSettings held.
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            memcpy(pstDev->au32AdvImage, &stAdv, sizeof(pstDev->au32AdvImage));
        }
        u32Ret = OAG_Mgr_PutIpcImageInfo("conf", pstDev);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc basic info to CONF fail, szDevCode is: %s.", stReq.szDevCode);
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* Keeps record 152 in step with what the camera runs. */
uint32_t UpdateCruiseStatus(const OAG_CTRL_PTZ_REQ_S &stReq, const VMP_RES_CODE_S &stRes)
{
    // Sorts the command into a kind and start or stop, then reads, checks and rewrites the
    // channel's record. Commands of no interest return BP_OK untouched. An error here becomes the
    // result of the whole request, although the camera has already taken the command.
    const uint32_t u32Cmd = stReq.u32Cmd;
    // Kind 1 is a track, 0 a cruise. The value -1 remains for 0x901, which stops whatever runs
    // without naming it.
    int32_t s32Kind = -1;
    bool bStart = false;
    if (u32Cmd == 0xF01 || u32Cmd == 0xF02) {
        s32Kind = 1;
        bStart = u32Cmd == 0xF01;
    } else if (u32Cmd == 0x1001 || u32Cmd == 0x1002 || u32Cmd == 0x1003) {
        s32Kind = 0;
        // 0x1002 and 0x1003 both count as a stop, so deleting the running cruise also clears its
        // running state.
        bStart = u32Cmd == 0x1001;
    } else if (u32Cmd != 0x901) {
        OAG_LOG(BP_LOG_DETAIL, 0, "PTZ Cmd is not about Cruise.");
        OAG_LOG(BP_LOG_DETAIL, 0, "PTZ Cmd is not about Cruise, return success.");
        return BP_OK;
    }
    CFG_CRUISE_STATUS_S stStatus = {};
    // The channel has to be in the structure before the read, as Cfg_Get receives nothing else
    // that names it.
    stStatus.stResCode = stRes;
    uint32_t u32Ret = Cfg_Get(CFG_CRUISE_STATUS_CMD, &stStatus);
    // No record is a normal state, not an error: a blank one is built for this channel and may be
    // written below.
    if (u32Ret == CFG_E_NOREC) {
        /* a channel that never ran anything */
        stStatus = CFG_CRUISE_STATUS_S{};
        stStatus.stResCode = stRes;
    } else if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cruise status, ChlID:%u.", stRes.u8MappingChlIndex);
        return u32Ret;
    }
    // The record counts from 1 while commands count from 0, so cruise 0 is stored as 1. Number 0
    // in a blank record thus stands for nothing having run.
    const uint32_t u32Number = stReq.u32First + 1;
    const bool bStop = s32Kind >= 0 && !bStart;
    // With cruise 3 recorded (command number 2), a stop for command number 4 gives 5, does not
    // match and leaves the record alone. On a blank record a stop for number 0 compares 1 with 0
    // and writes nothing either. 0x901 skips this test.
    if (bStop && (stStatus.u8Kind != s32Kind || stStatus.u8Number != u32Number))
        return BP_OK; /* another cruise or track than the recorded one */
    stStatus.u8State = bStart ? 1 : 0;
    // 0x901 clears the state but keeps kind and number, so the record still tells what ran last.
    if (u32Cmd != 0x901) {
        stStatus.u8Kind = static_cast<uint8_t>(s32Kind);
        stStatus.u8Number = static_cast<uint8_t>(u32Number);
    }
    u32Ret = Cfg_Set(CFG_CRUISE_STATUS_CMD, &stStatus);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cruise status, ChlID:%u.", stRes.u8MappingChlIndex);
    return u32Ret;
}

// Builds the device block, sends it, then does the follow-up work for the command. The order
// matters: image settings and cruise record are touched after the camera has accepted the command,
// so a refused command changes neither.
uint32_t __Ctrl_Sub_PtzProc(CORE_MOD_S *pstMod, const OAG_CTRL_PTZ_REQ_S *pstReq, const VMP_RES_CODE_S *pstRes,
                            char *pszName)
{
    if (pstReq == nullptr || pstRes == nullptr || pstMod == nullptr)
        return BP_E_PARAM;
    // The zero fill is relied on by BuildPayload. The payload starts at u32First, behind the
    // command word.
    auto *pstBlock = static_cast<OAG_PTZ_REQ_S *>(
        BP_MEM_CallocEx(pstMod->hModHandle, 1, sizeof(OAG_PTZ_REQ_S), __FILE__, __LINE__));
    if (pstBlock == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fail to malloc memory.");
        return BP_E_NOMEM;
    }
    /* the block is the whole request record, whatever the payload: the
     * device layer reads the first two parameter words of every command */
    int32_t s32Len = BuildPayload(*pstReq, reinterpret_cast<uint8_t *>(&pstBlock->u32First));
    // Just the sign is used. An unknown command ends here, before the camera is contacted, and the
    // block must be freed on this path too.
    if (s32Len < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "invalid ptz CmdType.");
        BP_MEM_FreeEx(&pstBlock, __FILE__, __LINE__);
        return BP_E_FAILED;
    }
    pstBlock->u32Cmd = pstReq->u32Cmd;
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstReq->szDevCode, pstReq->lChannelId, kSetCfgPtz, 0, pstBlock);
    // Copies the number and name, 4 + 32 bytes, back out of the block the call was given. It has
    // to happen before the free below.
    if (u32Ret == BP_OK && pstReq->u32Cmd == 0x601 && pszName != nullptr)
        memcpy(pszName, &pstBlock->u32First, kNameLen);
    BP_MEM_FreeEx(&pstBlock, __FILE__, __LINE__);
    if (u32Ret != BP_OK)
        return u32Ret;
    // An error from the refresh ends the request, so the cruise record is not looked at; for these
    // two commands it would not have changed anyway.
    if (pstReq->u32Cmd == 0x102 || pstReq->u32Cmd == 0x104) {
        u32Ret = RefreshImageAfterIris(*pstReq, *pstRes);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    return UpdateCruiseStatus(*pstReq, *pstRes);
}

/* What a handler of the common frame adds to it. */
struct PtzHandlerDesc {
    bool bTrack;           /* the track-record requests' own log texts */
    const char *pszFailed; /* log when the PTZ control failed, or nullptr */
};

/* The common frame: response, decode, device record, one PTZ request, the
 * answer. fnBuild fills the request from the message (a code refuses it
 * before anything is sent); fnAnswer may add response IEs after success. */
template <typename M, typename Build, typename Answer>
uint32_t PtzFrame(VMP_MSG_OBJ_S *pstObj, void *pvModule, const PtzHandlerDesc &stDesc, Build fnBuild,
                  Answer fnAnswer)
{
    // All handlers built on this differ in the message type and the two callbacks. The device
    // record is held from the lookup until after fnAnswer, and whatever happens in between ends in
    // one answer.
    auto *pstMsg = VMP_As<M>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_PTZ))
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    // Copied out of the message so that the later steps do not depend on the request body.
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        if (stDesc.bTrack)
            OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Not find ipc, index is %u.", stRes.u8MappingChlIndex);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "not find ipc, index is %u", stRes.u8MappingChlIndex);
        // The lookup failed, so there is no record to release on this exit.
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_NOTFOUND);
    }
    OAG_CTRL_PTZ_REQ_S stReq = {};
    (void)BP_snprintf(stReq.szDevCode, sizeof(stReq.szDevCode), "%s", pstDev->szDevCode);
    stReq.lChannelId = static_cast<int32_t>(pstDev->stParam.ulChannelId);
    // Zeroed, so the name stays an empty string when the camera returns none. The first 4 bytes
    // hold the preset number.
    char szName[kNameLen] = {};
    // May set pvExtra to point into the message, which is why sending follows in the same call.
    u32Ret = fnBuild(pstMsg, &stReq);
    if (u32Ret == BP_OK) {
        // The name buffer is passed for 0x601 alone; for other commands the words behind u32First
        // are not a name.
        u32Ret = __Ctrl_Sub_PtzProc(pstMod, &stReq, &stRes, stReq.u32Cmd == 0x601 ? szName : nullptr);
        if (u32Ret != BP_OK && stDesc.pszFailed != nullptr)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", stDesc.pszFailed);
    }
    // Runs after full success and gets the name without its number, hence the + 4. A failure to
    // add the IE turns the answer into a failure even though the camera has carried out the
    // command.
    if (u32Ret == BP_OK)
        u32Ret = fnAnswer(pstMsg, stReq, szName + 4);
    OAG_Dev_ReleaseDev(pstDev);
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    // The type is decided from the full 32-bit code, while the status field carries its low 16
    // bits.
    pstRsp->u8Type = u32Ret != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    uint32_t u32Send = BP_SendRespMsg(pstMod->hModHandle, pstRsp);
    if (u32Send != BP_OK && stDesc.bTrack)
        OAG_LOG(BP_LOG_ERROR, u32Send, "SendResponse Failed, err is:%u.", u32Send);
    else if (u32Send != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Send, "SendResponse Failed");
    // The response is freed whether or not sending worked, and the pointer is cleared so the
    // message does not refer to released memory.
    BP_FreeMsgData(pstRsp);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

// The two differ in logging alone: with kCommon a failed PTZ control writes no line in the frame,
// with kQuiet it writes one. The worker gets the same answer.
const PtzHandlerDesc kCommon = {false, nullptr};
const PtzHandlerDesc kQuiet = {false, "ptz control failed."};

// For requests whose answer is a bare status. Being generic in the message type, it fits every
// handler, and it does not call VMP_Encode_Rsp.
auto NoAnswer = [](auto *, const OAG_CTRL_PTZ_REQ_S &, const char *) -> uint32_t { return BP_OK; };

/* Response IE 907 with the camera's name of a saved preset. */
template <typename M>
uint32_t AnswerName(M *pstMsg, const char *pszName)
{
    // Encoding first gives the response its token body, which is filled afterwards; the name is
    // cut to 31 characters plus the terminator.
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail.");
        return u32Ret;
    }
    (void)BP_snprintf(pstMsg->stPresetToken.Body()->szToken, sizeof(pstMsg->stPresetToken.Body()->szToken), "%.31s",
                      pszName);
    return BP_OK;
}

} // namespace

// Passes on whatever command the worker names. Commands outside the table, or those needing extra
// data, are refused later in BuildPayload.
uint32_t OAG_Ctrl_Sub_ProcPtzCmdMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_PTZ_COMMAND_MSG_S>(
        pstObj, pvModule, kCommon,
        [](VMP_PTZ_COMMAND_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            const VMP_PTZ_CMD_S *pstCmd = pstMsg->stPtzCmd.Body();
            pstReq->u32Cmd = pstCmd->u16Cmd;
            pstReq->u32First = pstCmd->u8Param1;
            pstReq->u32Second = pstCmd->u8Param2;
            return static_cast<uint32_t>(BP_OK);
        },
        [](VMP_PTZ_COMMAND_MSG_S *pstMsg, const OAG_CTRL_PTZ_REQ_S &stReq, const char *pszName) -> uint32_t {
            // A saved preset whose name came back empty is answered with a bare status, as is
            // every other command.
            if (stReq.u32Cmd != 0x601 || pszName[0] == '\0')
                return BP_OK;
            // The IE has to be marked present before AnswerName encodes the response.
            pstMsg->stPresetToken.u32Present = 1;
            return AnswerName(pstMsg, pszName);
        });
}

uint32_t OAG_Ctrl_Sub_ProcPtzZoomMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_PTZ_ZOOM_MSG_S>(
        pstObj, pvModule, kCommon,
        [](VMP_PTZ_ZOOM_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            pstReq->u32Cmd = pstMsg->stZoomArea.Body()->u16ZoomCmd;
            // The area is not copied here; BuildPayload takes its 12 bytes while the message is
            // still alive.
            pstReq->pvExtra = pstMsg->stZoomArea.Body()->au16Area;
            return static_cast<uint32_t>(BP_OK);
        },
        NoAnswer);
}

namespace {

// The command is a template argument so that the lambda can use it without capturing anything.
// 0xF03 and 0xF04 do not touch the cruise record, since recording a track is not running one.
template <typename M, uint32_t Cmd>
uint32_t TrackRecord(VMP_MSG_OBJ_S *pstObj, void *pvModule, const char *pszFailed)
{
    const PtzHandlerDesc stDesc = {true, pszFailed};
    return PtzFrame<M>(
        pstObj, pvModule, stDesc,
        [](M *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            pstReq->u32Cmd = Cmd;
            pstReq->u32First = pstMsg->stTrackIndex.Body()->u8TrackIndex;
            return static_cast<uint32_t>(BP_OK);
        },
        NoAnswer);
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcTrackRecStartMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return TrackRecord<VMP_START_RECORD_TRACK_MSG_S, 0xF03>(pstObj, pvModule,
                                                            "[Track record start] command ptz control failed.");
}

uint32_t OAG_Ctrl_Sub_ProcTrackRecStopMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return TrackRecord<VMP_STOP_RECORD_TRACK_MSG_S, 0xF04>(pstObj, pvModule,
                                                           "[Track record stop] command ptz control failed.");
}

uint32_t OAG_Ctrl_Sub_ProcSetCruiseMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_SET_CRUISE_MSG_S>(
        pstObj, pvModule, kCommon,
        [](VMP_SET_CRUISE_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) -> uint32_t {
            const VMP_CRUISE_S *pstCruise = pstMsg->stCruise.Body();
            // The cruise IE may be missing from the request, so its body is tested before use.
            if (pstCruise == nullptr) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Set cruise without cruise points.");
                return BP_E_PARAM;
            }
            /* the IE and the device block hold 16 points */
            if (pstCruise->u16PointNum > VMP_CRUISE_POINT_MAX) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Too many cruise points:%u.", pstCruise->u16PointNum);
                return BP_E_PARAM;
            }
            pstReq->u32First = pstCruise->u16CruiseNo;
            // A cruise set without points is a deletion: it is sent as 0x1003 and, if it was the
            // recorded cruise, also marked as not running.
            if (pstCruise->u16PointNum == 0) {
                pstReq->u32Cmd = 0x1003;
                return BP_OK;
            }
            pstReq->u32Cmd = 0x1007;
            pstReq->u32Second = pstCruise->u16PointNum;
            // Lent to the request, with the count above telling BuildPayload how many points to
            // read from it.
            pstReq->pvExtra = pstCruise;
            return BP_OK;
        },
        NoAnswer);
}

uint32_t OAG_Ctrl_Sub_ProcDeleteCruiseMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_DEL_CRUISE_MSG_S>(
        pstObj, pvModule, kQuiet,
        [](VMP_DEL_CRUISE_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            // The same command that an empty cruise set leads to, so both ways of deleting treat
            // the cruise record alike.
            pstReq->u32Cmd = 0x1003;
            pstReq->u32First = pstMsg->stCruiseId.Body()->u32CruiseNo;
            return static_cast<uint32_t>(BP_OK);
        },
        NoAnswer);
}

uint32_t OAG_Ctrl_Sub_ProcSetPresetMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_PTZ_PRESET_SET_INNER_MSG_S>(
        pstObj, pvModule, kCommon,
        [](VMP_PTZ_PRESET_SET_INNER_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            pstReq->u32Cmd = 0x601;
            // The preset number is the first byte of the IE body, not the whole word: bytes 05 01
            // 00 00 mean preset 5.
            pstReq->u32First = reinterpret_cast<const uint8_t *>(pstMsg->stPresetId.Body())[0];
            return static_cast<uint32_t>(BP_OK);
        },
        [](VMP_PTZ_PRESET_SET_INNER_MSG_S *pstMsg, const OAG_CTRL_PTZ_REQ_S &, const char *pszName) {
            return AnswerName(pstMsg, pszName);
        });
}

uint32_t OAG_Ctrl_Sub_ProcDeletePresetMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return PtzFrame<VMP_PTZ_PRESET_DEL_INNER_MSG_S>(
        pstObj, pvModule, kQuiet,
        [](VMP_PTZ_PRESET_DEL_INNER_MSG_S *pstMsg, OAG_CTRL_PTZ_REQ_S *pstReq) {
            pstReq->u32Cmd = 0x603;
            // Read the same way as when setting a preset, from the first byte.
            pstReq->u32First = reinterpret_cast<const uint8_t *>(pstMsg->stPresetId.Body())[0];
            return static_cast<uint32_t>(BP_OK);
        },
        NoAnswer);
}

namespace {

/* A new preset (38) or cruise (39) number from the camera, into the
 * response. */
template <typename M, typename Put>
uint32_t CreateNumber(VMP_MSG_OBJ_S *pstObj, void *pvModule, uint32_t u32Cfg, Put fnPut)
{
    // Reads a free number from the camera and returns it in the response. It does not use PtzFrame
    // because nothing is moved and no control block is needed; fnPut places the number in the IE
    // that belongs to the message type.
    auto *pstMsg = VMP_As<M>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to set up fail, err is %u. ", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        if (u32Cfg == kGetCfgNextPreset)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg, err is [%u].", u32Ret);
        else
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%u]", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    const uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%u].", u8Mapping);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_PARAM);
    }
    uint32_t u32Number = 0;
    u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, u32Cfg, 0, &u32Number);
    // Both texts print the device code from the record, so they must come before the release.
    if (u32Ret != BP_OK && u32Ret != kNoFreeNumber && u32Cfg == kGetCfgNextPreset)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u] create preset failed, DevCode is : %s.", u32Ret, pstDev->szDevCode);
    else if (u32Ret != BP_OK && u32Ret != kNoFreeNumber)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]create cruise failed, DevCode is : %s.", u32Ret, pstDev->szDevCode);
    // Released ahead of the result check, so the failure exit and the success path share this one
    // release.
    OAG_Dev_ReleaseDev(pstDev);
    if (u32Ret != BP_OK)
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc switch msg Failed, err is %u.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    // The body is written after encoding, as with the preset name, and fnPut clears it before
    // setting the number.
    fnPut(pstMsg, u32Number);
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_OK);
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcCreatePreset(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return CreateNumber<VMP_CREATE_PRESET_MSG_S>(
        pstObj, pvModule, kGetCfgNextPreset, [](VMP_CREATE_PRESET_MSG_S *pstMsg, uint32_t u32No) {
            *pstMsg->stPresetId.Body() = VMP_U32_S{};
            // The number goes into the first byte, where the set and delete preset handlers read
            // it back.
            reinterpret_cast<uint8_t *>(pstMsg->stPresetId.Body())[0] = static_cast<uint8_t>(u32No);
        });
}

uint32_t OAG_Ctrl_Sub_ProcCreateCruise(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    return CreateNumber<VMP_CREATE_CRUISE_MSG_S>(
        pstObj, pvModule, kGetCfgNextCruise, [](VMP_CREATE_CRUISE_MSG_S *pstMsg, uint32_t u32No) {
            *pstMsg->stCruise.Body() = VMP_CRUISE_S{};
            // The rest of the cruise IE stays zero, so the answer describes a cruise with a number
            // and no points yet.
            pstMsg->stCruise.Body()->u16CruiseNo = static_cast<uint16_t>(u32No);
        });
}

// The guard position goes through its own setting, not through a PTZ control block, so neither the
// block builder nor the cruise record is involved.
uint32_t OAG_Ctrl_Sub_ProcSetPtzGuard(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_SET_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to set up fail, err is %u. ", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request");
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    const VMP_PTZ_GUARD_S *pstIe = pstMsg->stGuard.Body();
    // Filled by position: enabled flag, idle seconds, mode, index. The flag comes from a separate
    // IE, and a reordering of the structure's fields would silently mix the values.
    OAG_ONVIF_PTZ_GUARD_S stGuard = {pstMsg->stEnabled.Body()->u32Value, pstIe->u32IdleSec, pstIe->u32GuardMode,
                                     pstIe->u32GuardIndex};
    char szCode[32];
    (void)OAG_PUB_MakeDevCode(pstMsg->stResCode.Body()->u8MappingChlIndex, sizeof(szCode), szCode);
    /* by device code only: the record is not taken */
    u32Ret = OAG_SM_SetDevConfig(szCode, 0, kSetCfgPtzGuard, 0, &stGuard);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ptz guard info, DevCode:%s", szCode);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Set Ptz Guard Info.");
    }
    // One send serves both outcomes. The answer is a status without IEs, so no encoding step comes
    // before it.
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}
