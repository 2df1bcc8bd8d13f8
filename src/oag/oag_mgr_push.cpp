/*
 * Pushing a camera's capabilities and settings to the other modules when it
 * comes online, in the order the modules rely on, and the one-time switch
 * of a newly added camera to H.265 and smart encoding.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "platform/bp/bp_bitrate.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Sets bits 0 to 12. It goes out as u32CapMask when the capability is put to "rm" at the start of
// the push.
constexpr uint32_t kCapMaskAll = 0x1FFF;
// Sets bits 0 to 14. It is written into the capability block before the camera's object is asked
// to fill it, and is a different mask from the one sent to "rm".
constexpr uint32_t kCapReadMask = 0x7FFF;
// Number of grid cells switched on by default. It is no multiple of 8 * 8 and leaves half a byte
// over: 396 = 49 * 8 + 4.
constexpr uint32_t kMotionDefaultCells = 396;
// The two code types must stay consecutive: AutoSwitchH265andUcode takes u8CodeType -
// kCodeTypeH264 as the index into the smart-encoding capabilities, so 6 gives entry 0 and 7 gives
// entry 1.
constexpr uint8_t kCodeTypeH264 = 6;
constexpr uint8_t kCodeTypeH265 = 7;

// Shape shared by the message constructors. PutReq passes the manager's module id and null for the
// other two arguments, so the object starts as a fresh request and not as one built from a
// received message.
template <class T>
using CTOR_PF = T *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

/* Builds a request of the manager, lets the caller size it (fnSize, before
 * encoding) and fill it (fnFill, after), and sends it. The destination is
 * looked up first so a missing module answers its lookup error. */
template <class T>
uint32_t PutReq(const char *pszModule, uint16_t u16Cmd, CTOR_PF<T> pfnCtor, bool bSync,
                const std::function<void(T *)> &fnFill, const std::function<void(T *)> &fnSize = nullptr)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(ghOagMgrModHdl, pszModule, &u32DstId);
    if (u32Ret != BP_OK)
        return u32Ret;
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    VMP_OBJ_PTR<T> pstObj(pfnCtor(pstMgr->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_FAILED;
    // The counts set here are the ones fnFill relies on when it addresses run entries with At(i),
    // so a pair of callbacks must work from the same numbers.
    if (fnSize)
        fnSize(pstObj.get());
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        // When encoding fails, the request data is released here and fnFill is never called. Once
        // encoding has succeeded, the object is handed on to OAG_Mgr_SendReqObj instead.
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    // Both callbacks run before PutReq returns and are not kept, which is why callers may capture
    // their own local variables by reference.
    fnFill(pstObj.get());
    return OAG_Mgr_SendReqObj(pszModule, u16Cmd, pstObj.get(), bSync);
}

// Gives the typed view of the capability block hanging on the device record. The result is
// borrowed and may be null; it must not be used after FreeCap.
OAG_MGR_IPC_CAP_S *Cap(OAG_DEV_LIST_S *pstDev)
{
    return static_cast<OAG_MGR_IPC_CAP_S *>(pstDev->pstIpcCap);
}

// Deletes the block and clears the pointer, so a second call does nothing. That matters because
// OAG_Mgr_PutIpcCapSendVmp releases the block on its own paths and OAG_Mgr_LoadCapsAndPush calls
// this once more afterwards.
void FreeCap(OAG_DEV_LIST_S *pstDev)
{
    delete Cap(pstDev);
    pstDev->pstIpcCap = nullptr;
}

/* Stream slots of main, sub, third and talk. */
constexpr uint32_t kClosedSlots[] = {0, 1, 2, 5};

// Tells "rm" the serial number under the channel's resource code. The number is passed in and not
// taken from the record; the caller reads it from the capability block before that block is
// released.
uint32_t PutIpcSerialNum(OAG_DEV_LIST_S *pstDev, const char *pszSerial)
{
    return PutReq<VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S>(
        "rm", VMP_MSG_PUT_IPC_SERIAL_NUM_INNER, VMP_CreatePutIpcSerialNumInnerMsg, true,
        [pstDev, pszSerial](VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S *pst) {
            VMP_IPC_SERIAL_NUM_S *pstSn = pst->stSerialNum.Body();
            pstSn->stResCode = pstDev->stResCode;
            // At most 31 characters are taken, the same limit as the caller's 32-byte buffer with
            // its closing zero.
            snprintf(pstSn->szSerialNum, sizeof(pstSn->szSerialNum), "%.31s", pszSerial);
        });
}

// Sends the camera's preset tokens to "ptz". A failure is only logged and nothing is returned, so
// it cannot end the push. A null list means no presets and sends nothing, while an empty list
// still goes out, with a count of 0.
void PutPresetTokenInfo(OAG_DEV_LIST_S *pstDev)
{
    // The returned vector belongs to this function from here on; the unique_ptr deletes it on
    // every return.
    std::unique_ptr<std::vector<std::string>> pvecTokens(OAG_Dev_TakePresetTokens(pstDev));
    if (pvecTokens == nullptr) {
        OAG_LOG(BP_LOG_DETAIL, 0, "The Dev:%s not support Preset.", pstDev->szDevCode);
        return;
    }
    uint32_t u32Ret = PutReq<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(
        "ptz", VMP_MSG_PTZ_PRESET_PUT_INNER, VMP_CreatePtzPresetPutInnerMsg, false,
        [&](VMP_PTZ_PRESET_PUT_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            // Token i goes to entry i, cut to 31 characters so that the closing zero fits the 32
            // bytes. The sizing callback sets the count from the same vector, so At(i) stays
            // within the run.
            for (uint32_t i = 0; i < pvecTokens->size(); i++)
                snprintf(pst->stPresetToken.At(i)->szToken, 32, "%.31s", (*pvecTokens)[i].c_str());
        },
        [&](VMP_PTZ_PRESET_PUT_INNER_MSG_S *pst) { pst->stPresetToken.SetCount(static_cast<uint32_t>(pvecTokens->size())); });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Put IPC Preset Token Info to PTZ Fail, DevCode:%s.", pstDev->szDevCode);
}

/* ---- Automatic H.265 and smart-encoding switch ---- */

bool JudgeChannelFirstAdd(OAG_DEV_LIST_S *pstDev)
{
    // The flag is looked up by the channel's resource code. A failed read or a value other than 1
    // counts as "not newly added", so the camera's encoding is then left alone.
    RM_CFG_FLAG_S stFlag = {};
    stFlag.stResCode = pstDev->stResCode;
    if (Cfg_Get(CFG_CHL_FIRST_ADD_CMD, &stFlag) != BP_OK || stFlag.u32Flag != 1)
        return false;
    // The flag is cleared before the switch is tried, which makes the answer true once per setting
    // of the flag. If clearing fails, that is only logged and the answer is still true.
    stFlag.u32Flag = 0;
    uint32_t u32Ret = Cfg_Set(CFG_CHL_FIRST_ADD_CMD, &stFlag);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg[cmd:%u].", CFG_CHL_FIRST_ADD_CMD);
    return true;
}

// Reads one 32-bit configuration value. The caller may use *pu32Val only when BP_OK comes back,
// which is why the callers test the result and the value in one condition.
uint32_t ReadU32(uint32_t u32Cmd, uint32_t *pu32Val)
{
    return Cfg_GetLen(u32Cmd, pu32Val, sizeof(*pu32Val));
}

// Writes codec, smart mode and bit rate of one stream to the camera, then to the record. Size,
// frame rate, quality and GOP are sent back as the record holds them, because the camera takes the
// whole set at once. The record changes only after the camera has accepted, so a refused write
// leaves both as they were.
uint32_t SetDevStreamParam(OAG_DEV_LIST_S *pstDev, uint32_t u32Stream, uint8_t u8CodeType, uint8_t u8ExtType,
                           uint32_t u32BitRate)
{
    // Only the main stream (0) and the third stream (3) are accepted; every other number is
    // refused before the record is read.
    if (u32Stream != 0 && u32Stream != 3)
        return BP_E_GENERAL;
    // Stream numbers and profile positions differ: stream 0 sits in profile 0, but stream 3 sits
    // in profile 2.
    const uint32_t u32Profile = u32Stream == 0 ? 0 : 2;
    OAG_STREAM_PROFILE_S stProf;
    {
        // The profile is copied under the lock and the lock is dropped before the camera is
        // called, so workers are not held up for as long as the camera takes.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        stProf = pstDev->stParam.astProfile[u32Profile];
    }
    // An invalid profile has no size or frame rate worth sending, so the write stops here without
    // touching the camera.
    if (stProf.u32Valid == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Profile info is not enable.");
        return BP_E_GENERAL;
    }
    // Ten 32-bit words handed over as a plain pointer. The receiver sees no type, so the order and
    // width of the members are part of the contract and must not be changed on this side alone.
    struct {
        uint32_t u32Stream;
        uint32_t u32One;
        uint32_t u32Width;
        uint32_t u32Height;
        uint32_t u32FrameRate;
        uint32_t u32Quality;
        uint32_t u32Gop;
        uint32_t u32CodeType;
        uint32_t u32ExtType;
        // The first word is the profile position and not the stream number: a call for stream 3
        // sends 2.
        uint32_t u32BitRate;
    } stArg = {u32Stream == 0 ? 0u : 2u, 1, stProf.u32Width, stProf.u32Height, stProf.u32FrameRateLimit,
               stProf.u32QualityLevel, stProf.u32GovLength, u8CodeType, u8ExtType, u32BitRate};
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_VIDEO_STREAM, 0, &stArg);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The lock is taken again for the result. Just the three changed fields are written, so
    // whatever a worker stored in the other fields during the camera call is kept.
    std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
    OAG_STREAM_PROFILE_S &stStored = pstDev->stParam.astProfile[u32Profile];
    stStored.u8Encoding = u8CodeType;
    stStored.au8ExtEncodeMode[0] = u8ExtType;
    stStored.u32BitRateLimit = u32BitRate;
    return BP_OK;
}

// Moves a newly added camera to the configured codec and smart mode. It needs the capability block
// still attached to the record, so it has to run before FreeCap. The first-add flag is used up
// before any other check, so a camera that drops out at a later check is not tried again until the
// flag is set to 1 anew.
void AutoSwitchH265andUcode(OAG_DEV_LIST_S *pstDev)
{
    if (!JudgeChannelFirstAdd(pstDev))
        return;
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return;
    // Only cameras on the private access protocol are switched; for the others nothing is written.
    if (pstParam->u8AccessType != OAG_LINEIN_PRIVATE) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Not private access protocol. AccessType=%u", pstParam->u8AccessType);
        return;
    }
    const OAG_MGR_IPC_CAP_S *pstCap = Cap(pstDev);
    const OAG_STREAM_PROFILE_S &stMain = pstParam->astProfile[0];
    uint32_t u32StreamType = 0;
    // H.265 is chosen only if three things hold: the configuration can be read, it asks for code
    // type 7, and bit 7 of the camera's encode capability is set. The null test stands before the
    // read of u32EncodeCap because the block is checked for good only further down.
    const bool bH265Asked = ReadU32(CFG_STREAM_TYPE_CMD, &u32StreamType) == BP_OK && u32StreamType == kCodeTypeH265 &&
                            pstCap != nullptr && (pstCap->u32EncodeCap & (1u << 7)) != 0;
    // Without H.265 the camera keeps the main stream's present codec: one running code type 6
    // stays at 6 and may still get smart encoding below.
    const uint8_t u8CodeType = bH265Asked ? kCodeTypeH265 : stMain.u8Encoding;
    if (pstCap == nullptr || pstCap->u8StreamCapValid == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "IPC StreamCapArray is NULL.");
        return;
    }
    // Stays 0 for codecs other than the two known ones, since the capability array is indexed by 6
    // or 7 minus 6. A camera with another codec then has no smart mode to offer.
    uint8_t u8SmartCap = 0;
    if (u8CodeType == kCodeTypeH264 || u8CodeType == kCodeTypeH265)
        u8SmartCap = pstCap->au8SmartEncodeCap[u8CodeType - kCodeTypeH264];
    // 0x6 tests bits 1 and 2. With neither of them offered and no move to H.265 there is nothing
    // to change, so the camera is not written at all.
    if ((u8SmartCap & 0x6) == 0 && !bH265Asked) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Don't switch H265 and smart encode. IPC encodecap=%u, set IPC codetype=%u.",
                pstCap->u32EncodeCap, u8CodeType);
        return;
    }
    uint32_t u32Smart = 0;
    // The main stream's present mode is the fallback if the configured one cannot be read or is
    // not offered.
    uint8_t u8ExtType = stMain.au8ExtEncodeMode[0];
    // The configured mode is a bit number in u8SmartCap, and the test against 8 keeps the shift
    // within that byte. With mode 2 and a capability of 0x06, bit 2 is set and the mode becomes 2;
    // with a capability of 0x02 the present mode stays.
    if (ReadU32(CFG_SMART_ENCODE_CMD, &u32Smart) == BP_OK && u32Smart < 8 && (u8SmartCap & (1u << u32Smart)) != 0)
        u8ExtType = static_cast<uint8_t>(u32Smart);
    // Both streams get the same codec and smart mode, taken from the main stream. The bit rate is
    // worked out for each one from its own size and frame rate.
    for (uint32_t u32Stream : {0u, 3u}) {
        const OAG_STREAM_PROFILE_S &stProf = pstParam->astProfile[u32Stream == 0 ? 0 : 2];
        // The stored limit is kept if no default can be calculated for this size and frame rate.
        uint32_t u32BitRate = stProf.u32BitRateLimit;
        BP_RESOLUTION_S stRes = {stProf.u32Width, stProf.u32Height};
        uint32_t u32Calc = 0;
        if (BP_CalculateDefaultBitRateKbps(u8CodeType, u8ExtType, stProf.u32FrameRateLimit, &stRes, &u32Calc) == BP_OK)
            u32BitRate = u32Calc;
        // A failure is logged and the loop goes on, so one stream can be switched while the other
        // is not.
        if (SetDevStreamParam(pstDev, u32Stream, u8CodeType, u8ExtType, u32BitRate) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    u32Stream == 0 ? "Failed to set main plan stream's auto switch H.265 and smartencode."
                                   : "Failed to set main event stream's auto switch H.265 and smartencode.");
    }
}

/* ---- The puts of step 8 ---- */

uint32_t PutBase(const char *pszModule, OAG_DEV_LIST_S *pstDev)
{
    return OAG_Mgr_PutIpcAudioVideoInfo(pszModule, pstDev);
}

/* IE 679: the six named spaces, the default time-out, then the nine
 * limits and default speeds as the camera's float values. */
uint32_t PutPtzInfo(OAG_DEV_LIST_S *pstDev)
{
    // The private copy lets the fill below read the parameters without holding the settings lock
    // during the send.
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    return PutReq<VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_ONS_PTZ_OPTION_INNER, VMP_CreatePutOnsPtzOptionInnerMsg, true,
        [pstDev, &pstParam](VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            VMP_PTZ_INFO_S *pstPtz = pst->stPtzInfo.Body();
            // If the camera's PTZ data was not read, the message still goes out, but with the
            // resource code alone.
            if (pstPtz == nullptr || pstParam->u32PtzInfoRead != 1)
                return;
            // Both copies below take their length from the destination, so these checks stop the
            // build if either side changes size.
            static_assert(sizeof(pstPtz->au32Value) == sizeof(pstParam->au32PtzSpace));
            static_assert(sizeof(pstPtz->au32Value2) == sizeof(pstParam->afPtzRange));
            memcpy(pstPtz->au32Value, pstParam->au32PtzSpace, sizeof(pstPtz->au32Value));
            pstPtz->u16Value = pstParam->u16PtzTimeout;
            // The source holds floats and the destination 32-bit words. The bytes are copied as
            // they are, without turning the values into integers.
            memcpy(pstPtz->au32Value2, pstParam->afPtzRange, sizeof(pstPtz->au32Value2));
        });
}

/* The camera's alarm inputs (resource type 7) and relay outputs (8), each
 * numbered from 1 in the channel's resource code. */
uint32_t PutSwitchInfo(OAG_DEV_LIST_S *pstDev)
{
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    const OAG_DEV_PARAM_S &st = *pstParam;
    // Nothing is reported unless the inputs and outputs were really read. The caps of 8 and 2
    // bound the loops below: a camera that names 12 inputs gets 8 entries.
    const uint32_t u32In = st.u32IoRead == 1 ? std::min<uint32_t>(st.u32AlarmInNum, 8) : 0;
    const uint32_t u32Out = st.u32IoRead == 1 ? std::min<uint32_t>(st.u32RelayNum, 2) : 0;
    // Takes the channel's resource code and replaces type and number only. Input 0 becomes type 7,
    // number 1; output 1 becomes type 8, number 2.
    auto Code = [pstDev](uint8_t u8Type, uint32_t i) {
        VMP_RES_CODE_S stCode = pstDev->stResCode;
        stCode.u8ResType = u8Type;
        stCode.u8ChlID = static_cast<uint8_t>(i + 1);
        return stCode;
    };
    return PutReq<VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_IPC_SWITCH_INFO_INNER, VMP_CreatePutIpcSwitchInfoInnerMsg, true,
        [&](VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            for (uint32_t i = 0; i < u32In; i++) {
                VMP_SWITCH_IN_INFO_S *pstIn = pst->stSwitchIn.At(i);
                pstIn->stResCode = Code(7, i);
                snprintf(pstIn->szName, sizeof(pstIn->szName), "%.63s", st.astAlarmIn[i].szName);
                pstIn->u8AlarmType = st.astAlarmIn[i].u8Type;
                pstIn->u8Enabled = st.astAlarmIn[i].u8Enable;
            }
            for (uint32_t i = 0; i < u32Out; i++) {
                VMP_SWITCH_OUT_INFO_S *pstOut = pst->stSwitchOut.At(i);
                pstOut->stResCode = Code(8, i);
                snprintf(pstOut->szName, sizeof(pstOut->szName), "%.63s", st.astRelay[i].szName);
                pstOut->u8DefaultStatus = st.astRelay[i].u8IdleState;
                pstOut->u32DurationSec = st.astRelay[i].u32DelaySec;
            }
        },
        [&](VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S *pst) {
            // The capped counts are used here and in the loops, so every entry sent is also
            // filled.
            pst->stSwitchIn.SetCount(u32In);
            pst->stSwitchOut.SetCount(u32Out);
        });
}

/* The default motion settings once, when the channel asks for them. */
void SetDefaultMovDetectInfo(OAG_DEV_LIST_S *pstDev, OAG_MOV_DETECT_S *pstMotion)
{
    // Changes the caller's block and the camera only if the channel's flag is 1. With any other
    // value, or a failed read, the block stays as the camera answered it.
    RM_CFG_FLAG_S stFlag = {};
    stFlag.stResCode = pstDev->stResCode;
    if (Cfg_Get(CFG_IPC_MOTION_CMD, &stFlag) != BP_OK || stFlag.u32Flag != 1)
        return;
    // Enable, grid and area type are replaced; sensitivity, delays and minimum cell count keep
    // what the block already holds.
    pstMotion->u32Enable = 1;
    memset(pstMotion->au8Grid, 0, sizeof(pstMotion->au8Grid));
    // Turns on the first 396 cells, one bit each: 396 / 8 gives 49 full bytes (0 to 48).
    memset(pstMotion->au8Grid, 0xFF, kMotionDefaultCells / 8);
    // The 4 cells left over are the upper half of byte 49, so bits are counted from the top of
    // each byte. The rest of the grid stays 0 from the memset above.
    pstMotion->au8Grid[kMotionDefaultCells / 8] = 0xF0;
    pstMotion->u8AreaType = 2;
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_MOTION, 0, pstMotion);
    if (u32Ret != BP_OK) {
        OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set motion detect, DevCode:%s", pstDev->szDevCode);
    } else {
        // The flag is cleared only after the camera has taken the settings, so a refused write is
        // tried again the next time the channel is pushed.
        stFlag.u32Flag = 0;
        u32Ret = Cfg_Set(CFG_IPC_MOTION_CMD, &stFlag);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg[cmd:%u].", CFG_IPC_MOTION_CMD);
    }
    // u32Ret is the result of whichever came last, the camera write or the clearing of the flag,
    // so this line follows either failure.
    if (u32Ret != BP_OK)
        OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set default move detect info.");
}

// Reads the motion settings from the camera, applies the one-time defaults if asked for, and puts
// the result to "conf". A failed read does not stop the put: a zeroed block marked as a grid is
// used in its place. Only the result of the put is returned, and the caller ends the push on it.
uint32_t PutMovDetectInfo(OAG_DEV_LIST_S *pstDev)
{
    /* The block the camera kinds read and write for code 16 (its grid and
     * area type sit where they put them). */
    auto pstMotion = std::make_unique<OAG_MOV_DETECT_S>();
    uint32_t u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_MOTION, 0, pstMotion.get());
    if (u32Ret != BP_OK) {
        OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "OAG_SM_GetDevConfig get motion info failed, err is: %u.", u32Ret);
        // Area type 2 selects the grid form below. Without it a failed read would go out as
        // rectangles.
        pstMotion->u8AreaType = 2;
    }
    // Has to run before the put, since it changes the block in place and the callbacks below read
    // from it.
    SetDefaultMovDetectInfo(pstDev, pstMotion.get());
    if (pstMotion->u8AreaType != 2)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input areaType, u16AreaType is: [%u]", pstMotion->u8AreaType);
    u32Ret = PutReq<VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_IPC_MOV_DETECT_INNER, VMP_CreatePutIPCMovDetectMsg, true,
        [&](VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            pst->stEnabled.Body()->u32Value = pstMotion->u32Enable;
            pst->stSensitive.Body()->u32Sensitive = pstMotion->u32Sensitivity;
            // The grid body is filled only for area type 2, matching the area kind chosen in the
            // sizing callback.
            if (pstMotion->u8AreaType == 2) {
                VMP_MOTION_AREA_INFO_EX_S *pstGrid = pst->stGridEx.Body();
                memcpy(pstGrid->au8Bitmap, pstMotion->au8Grid, sizeof(pstGrid->au8Bitmap));
                pstGrid->u16AlarmOnDelay = pstMotion->u16AlarmOnDelay;
                pstGrid->u16AlarmOffDelay = pstMotion->u16AlarmOffDelay;
                pstGrid->u8MinCount = pstMotion->u8MinCells;
            }
        },
        [&](VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S *pst) {
            // The area kind and the rectangle count must agree: a grid message has no rectangles,
            // the other form has a run of 4. Both are set before encoding, as the layout depends
            // on them.
            pst->u16AreaKind = pstMotion->u8AreaType == 2 ? VMP_AREA_GRID_EX : VMP_AREA_RECT;
            pst->stArea.SetCount(pstMotion->u8AreaType == 2 ? 0 : 4);
        });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc mov detect msg Failed, err is %u.", u32Ret);
    return u32Ret;
}

/* The camera's tamper detection as it answers now; a camera that cannot
 * tell (a kind without it) puts it off. */
uint32_t PutTamperProofInfo(OAG_DEV_LIST_S *pstDev)
{
    OAG_TAMPER_PROOF_S stTamper = {};
    uint32_t u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_TAMPER, 0, &stTamper);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to get tamper proof info, szDevCode is: %s.", pstDev->szDevCode);
        // Cleared again because the failed call may have written part of the block; detection is
        // then sent as off with an empty area.
        stTamper = {};
    }
    return PutReq<VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_IPC_TAMPER_PROOF_INNER, VMP_CreatePutIPCTamperProofMsg, true,
        [pstDev, &stTamper](VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            // The message always has one area, entry 0, which carries the area's own enable flag
            // next to the overall one set here.
            pst->stEnabled.Body()->u32Value = stTamper.u32Enable;
            pst->stSensitive.Body()->u32Sensitive = stTamper.u32Sensitivity;
            *pst->stArea.At(0) = VMP_TAMPER_AREA_INFO_S{0, stTamper.u8AreaEnable, {}, stTamper.u32Left,
                                                        stTamper.u32Top, stTamper.u32Right, stTamper.u32Bottom};
        },
        [](VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S *pst) { pst->stArea.SetCount(1); });
}

/* The camera's four privacy masks as it answers now (all off when it
 * cannot tell). */
uint32_t PutPrivacyMaskInfo(OAG_DEV_LIST_S *pstDev)
{
    // Zeroed so that a mask the camera does not mention counts as off.
    OAG_PRIVACY_MASK_S stMask = {};
    uint32_t u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_PRIVACY_MASK, 0, &stMask);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to get privacy mask info, szDevCode is: %s.", pstDev->szDevCode);
        // Drops anything a failed call left behind, so that no half-read mask reaches "conf".
        stMask = {};
    }
    return PutReq<VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_IPC_PRIVACY_MASK_INNER, VMP_CreatePutIpcPrivacyMaskInnerMsg, true,
        [pstDev, &stMask](VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            pst->stEnabled.Body()->u32Value = stMask.u32Enable;
            // All entries are sent, switched on or not, and each carries its position as its
            // number. The sizing callback uses the same constant.
            for (uint32_t i = 0; i < OAG_PRIVACY_MASK_AREA_NUM; i++) {
                const OAG_PRIVACY_MASK_AREA_S &st = stMask.astArea[i];
                *pst->stArea.At(i) = VMP_TAMPER_AREA_INFO_S{static_cast<uint8_t>(i), st.u8Enable, {}, st.u32TopLeftX,
                                                            st.u32TopLeftY, st.u32BottomRightX, st.u32BottomRightY};
            }
        },
        [](VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S *pst) { pst->stArea.SetCount(OAG_PRIVACY_MASK_AREA_NUM); });
}

/* The camera's overlays as read at open; the name shown is the camera's
 * own name overlay, or the channel's name (hidden) when it has none. */
uint32_t PutOSDInfo(OAG_DEV_LIST_S *pstDev)
{
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    // Overlays that were never read count as an empty set. The own name is then empty too, which
    // leads to the channel's configured name below.
    const OAG_DEV_OSD_S stOsd = pstParam->u32OsdRead == 1 ? pstParam->stOsd : OAG_DEV_OSD_S{};
    CFG_CHL_NAME_S stName = {};
    stName.stResCode = pstDev->stResCode;
    const bool bOwnName = stOsd.szName[0] != '\0';
    /* A channel added by hand has no name record until a client names it. */
    const uint32_t u32Name = bOwnName ? BP_OK : Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    // Not fatal: the put goes on with whatever stName holds, which was zeroed before the query. A
    // missing record is logged at detail level only, as it is a normal state.
    if (u32Name != BP_OK)
        OAG_LOG(u32Name == CFG_E_NOREC ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_GENERAL, "Failed to query chl[%u] name.",
                pstDev->u8LocalChlIndex);
    // The camera's count is held to what the message can carry. The same capped number sets the
    // run and bounds the loop.
    const uint32_t u32Texts = std::min<uint32_t>(stOsd.u32TextNum, VMP_TEXT_OVERLAY_NUM);
    const uint32_t u32Ret = PutReq<VMP_PUT_IPC_OSD_INNER_MSG_S>(
        "conf", VMP_MSG_PUT_IPC_OSD_INNER, VMP_CreatePutIpcOsdInnerMsg, true,
        [&](VMP_PUT_IPC_OSD_INNER_MSG_S *pst) {
            pst->stChlHeader.Body()->stResCode = pstDev->stResCode;
            // The channel name travels in the header, while position and enable go in the name
            // overlay. For a camera without its own name that overlay is sent with enable 0.
            snprintf(pst->stChlHeader.Body()->szName, 64, "%.63s", bOwnName ? stOsd.szName : stName.szName);
            *pst->stNameOsd.Body() = VMP_NAME_OSD_S{bOwnName ? stOsd.u32NameEnable : 0, stOsd.u32NameX, stOsd.u32NameY};
            VMP_TIME_DATE_OSD_S *pstTime = pst->stTimeOsd.Body();
            pstTime->u32Enable = stOsd.u32TimeEnable;
            pstTime->u32X = stOsd.u32TimeX;
            pstTime->u32Y = stOsd.u32TimeY;
            pstTime->u8TimeFormat = stOsd.u8TimeFormat;
            pstTime->u8DateFormat = stOsd.u8DateFormat;
            VMP_OSD_ATTR_S *pstAttr = pst->stOsdAttr.Body();
            pstAttr->u8FontLevel = stOsd.u8FontLevel;
            pstAttr->u8FontSize = stOsd.u8FontPoints;
            pstAttr->u8ColorRed = stOsd.u8Red;
            pstAttr->u8ColorGreen = stOsd.u8Green;
            pstAttr->u8ColorBlue = stOsd.u8Blue;
            for (uint32_t i = 0; i < u32Texts; i++) {
                VMP_TEXT_OVERLAY_S *pstText = pst->stTextOverlay.At(i);
                // The number repeats the position in the run, so the receiver can tell the
                // overlays apart without counting.
                pstText->u8Index = static_cast<uint8_t>(i);
                pstText->u32Enable = stOsd.astText[i].u32Enable;
                pstText->u32X = stOsd.astText[i].u32X;
                pstText->u32Y = stOsd.astText[i].u32Y;
                snprintf(pstText->szText, sizeof(pstText->szText), "%.63s", stOsd.astText[i].szText);
            }
        },
        [u32Texts](VMP_PUT_IPC_OSD_INNER_MSG_S *pst) { pst->stTextOverlay.SetCount(u32Texts); });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc osd msg Failed, err is %d.", static_cast<int>(u32Ret));
    return u32Ret;
}

// Sends firmware, serial number, model and manufacturer to "mt". Three of them come from the
// parameter copy, but the serial number is read from the record, so it must have been stored there
// before this step runs.
uint32_t PutSoftware(OAG_DEV_LIST_S *pstDev)
{
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    return PutReq<VMP_PUT_IPC_SOFTWARE_INNER_MSG_S>(
        "mt", VMP_MSG_PUT_IPC_SOFTWARE_INNER, VMP_CreatePutIpcSoftwareInnerMsg, false,
        [pstDev, &pstParam](VMP_PUT_IPC_SOFTWARE_INNER_MSG_S *pst) {
            VMP_IPC_SOFTWARE_S *pstSw = pst->stSoftware.Body();
            pstSw->stResCode = pstDev->stResCode;
            snprintf(pstSw->szSoftVersion, sizeof(pstSw->szSoftVersion), "%s", pstParam->szFirmware);
            snprintf(pstSw->szSerialNum, sizeof(pstSw->szSerialNum), "%.31s", pstDev->szSerialNum);
            snprintf(pstSw->szModel, sizeof(pstSw->szModel), "%s", pstParam->szModel);
            snprintf(pstSw->szManufacturer, sizeof(pstSw->szManufacturer), "%.31s", pstParam->szManufacturer);
        });
}

// Sends the home-guard words to "ptz". They are copied under the settings lock, and the lock is
// dropped before the message is built and sent. Word 0 is the enable and words 1 to 3 form the
// guard body in that order.
uint32_t PutPtzGuardInfo(OAG_DEV_LIST_S *pstDev)
{
    uint32_t au32Guard[4] = {};
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        memcpy(au32Guard, pstDev->stParam.au32PtzGuard, sizeof(au32Guard));
    }
    return PutReq<VMP_PTZ_GUARD_PUT_INNER_MSG_S>(
        "ptz", VMP_MSG_PTZ_GUARD_PUT_INNER, VMP_CreatePtzGuardPutInnerMsg, true,
        [pstDev, &au32Guard](VMP_PTZ_GUARD_PUT_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            pst->stEnabled.Body()->u32Value = au32Guard[0];
            *pst->stGuard.Body() = VMP_PTZ_GUARD_S{au32Guard[1], au32Guard[2], au32Guard[3]};
        });
}

/* One analytics put: the enable of the item and its zeroed rule fields. */
template <class T>
uint32_t PutSmart(const char *pszModule, uint16_t u16Cmd, CTOR_PF<T> pfnCtor, OAG_DEV_LIST_S *pstDev)
{
    // The compiler checks that pfnCtor builds a T, but u16Cmd is a bare number: command,
    // constructor and T have to be kept in step by hand at each call.
    return PutReq<T>(pszModule, u16Cmd, pfnCtor, false,
                     [pstDev](T *pst) { *pst->stResCode.Body() = pstDev->stResCode; });
}

/* ---- Capability groups of 10115 from the capability block ----
 * Only the groups whose kind the camera's object read are filled; the
 * others stay zero as before. */

constexpr uint8_t kVencH264 = 0x40;
// The two bits follow the code types: 0x40 is bit 6 and 0x80 is bit 7.
constexpr uint8_t kVencH265 = 0x80;

// Tells a group that was read and is zero from one that was never read. The kind is a bit number,
// so it must be below 32.
bool KindRead(const OAG_MGR_IPC_CAP_S &st, uint32_t u32Kind) { return (st.u32Read & (1u << u32Kind)) != 0; }

// Finds the highest rate by looking through the whole list, so the camera's order does not matter.
// An empty list gives 0, and no more than 30 entries are looked at.
uint16_t MaxFrameRate(const OAG_CAP_STREAM_S &st)
{
    uint16_t u16Max = 0;
    for (uint32_t i = 0; i < st.u32FrameRateNum && i < 30; i++)
        u16Max = std::max(u16Max, st.au16FrameRate[i]);
    return u16Max;
}


// Fills the encoder side of the message. The run lengths come from OAG_Mgr_SizeIpcCapMsg, and each
// loop is bounded by both the run and the camera's count, so a message sized differently is filled
// only as far as it reaches.
void FillStreamGroup(const OAG_MGR_IPC_CAP_S &st, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    // The H.264 bit is set for every camera, the H.265 bit only if the camera names it, so the
    // result is 0x40 or 0xC0.
    const uint8_t u8Venc = static_cast<uint8_t>(kVencH264 | ((st.u32EncodeCap & kVencH265) != 0 ? kVencH265 : 0));
    // The body is tested because a group need not be present in the message; the runs below are
    // handled either way.
    if (VMP_STREAM_CAP_S *s = pst->stStreamCap.Body()) {
        s->u8StreamNum = static_cast<uint8_t>(st.u16StreamNum);
        s->u8VencBits = u8Venc;
        s->u8Cap14 = 1;
        /* the camera's GOV length range: what the recorder's encoder
         * options offer and its encoder writes are held to */
        s->u16Cap16 = st.u16GovMin;
        s->u16Cap18 = st.u16GovMax;
    }
    for (uint32_t i = 0; i < pst->stImageFormat.Count() && i < st.u32VinModeNum; i++)
        *pst->stImageFormat.At(i) = VMP_IMAGE_FORMAT_S{st.astVinMode[i].u16Width, st.astVinMode[i].u16Height,
                                                       static_cast<uint8_t>(st.astVinMode[i].u32FrameRate), {}};
    for (uint32_t i = 0; i < pst->stStreamArrayCap.Count() && i < st.u16StreamNum; i++) {
        const OAG_CAP_STREAM_S &stIn = st.astStream[i];
        VMP_STREAM_ARRAY_CAP_S *pstOut = pst->stStreamArrayCap.At(i);
        pstOut->u8Cap0 = u8Venc;
        // The field is one byte, so the rate is held at 255 instead of wrapping: 300 would
        // otherwise turn into 44.
        pstOut->u8Cap1 = static_cast<uint8_t>(std::min<uint16_t>(MaxFrameRate(stIn), 255));
        // Caps the resolutions at 20 and then serves as the loop bound, so the number sent is the
        // number filled.
        pstOut->u16EntryNum = std::min<uint16_t>(stIn.u16ResNum, 20);
        for (uint32_t j = 0; j < pstOut->u16EntryNum; j++) {
            const OAG_ONVIF_RESOLUTION_CAP_S &r = stIn.astRes[j];
            pstOut->astEntry[j] =
                VMP_STREAM_ARRAY_ENTRY_S{{r.u16Width, r.u16Height, r.u16BitrateMin, r.u16BitrateMax, r.u16Fixed}, {}};
        }
        // Mode bytes are read for the first three streams only; later entries of this run keep
        // their zero.
        if (i < pst->stStreamArrayExtCap.Count() && i < 3)
            pst->stStreamArrayExtCap.At(i)->u32Cap0 =
                static_cast<uint32_t>(st.au8ExtEncodeMode[i][0]) | (static_cast<uint32_t>(st.au8ExtEncodeMode[i][1]) << 8);
    }
}

// Collects the PTZ fields from two places, the camera's PTZ block and the counts and flags beside
// it in the capability block. Most target fields are named by number only, so the pairing below is
// the one record of which value goes where. The caller has already checked that p is not null.
void FillPtzGroup(const OAG_MGR_IPC_CAP_S &st, VMP_PTZ_CAP_S *p)
{
    const OAG_ONVIF_PTZ_CAP_S &c = st.stPtz;
    p->au8Cap[0] = st.u8PtzPresent;
    p->au8Cap[1] = c.u8TourSupport;
    p->au8Cap[2] = c.u8TourSlots;
    p->au8Cap[3] = c.u8Fixed8;
    p->au8Cap[4] = st.u8TrackNum;
    p->au8Cap[5] = st.u8GuardPresent;
    p->u16Cap8 = c.u16PresetSlots;
    p->u16Cap12 = c.u16MinStay;
    p->u16Cap14 = c.u16MaxStay;
    // The 16-bit count goes into a one-byte field, which keeps the low 8 bits.
    p->u8Cap16 = static_cast<uint8_t>(st.u16TourNum);
    p->u32Cap20 = c.u32GuardSupport;
    p->u16Cap24 = c.u16MinGuard;
    p->u16Cap26 = c.u16MaxGuard;
    p->u32Cap28 = c.u32GuardModes;
}

/* Words of the imaging capability (OAG_ONVIF_IMAGING_CAP_S, 65 words) in
 * the order of IE 717's 62 words; the floating-point ranges (exposure
 * times, iris, slow shutter) are not carried, the registry rebuilds the
 * 65 words from these. */
constexpr uint8_t kImageWord[62] = {
    0,  1,  4,  5,  6,  2,  3,  7,  8,  39, 40, 41, 22, 23, 24, 25, 26, 36, 37, 38, 17,
    18, 19, 20, 21, 42, 43, 44, 27, 28, 29, 30, 31, 45, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, 62, 63, 64, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
};
// Counts the real entries of the table above. The 11 zeros after them only pad it to 62; copying
// them too would repeat input word 0 at the end.
constexpr uint32_t kImageWords = 51; /* the rest of IE 717 stays zero */
// FillImageGroup copies the structure as 65 words, so a member added or removed must fail here
// instead of shifting the table's indexes.
static_assert(sizeof(OAG_ONVIF_IMAGING_CAP_S) == 65 * sizeof(uint32_t));

// Reorders the imaging words through kImageWord: output word w takes input word kImageWord[w].
// Output 2 comes from input 4, output 5 from input 2 and output 9 from input 39.
void FillImageGroup(const OAG_ONVIF_IMAGING_CAP_S &stImg, VMP_IMAGE_CAP_S *pstOut)
{
    uint32_t au32In[65];
    // Copied into a word array first, so the members can be picked by index whatever their
    // declared types are.
    memcpy(au32In, &stImg, sizeof(au32In));
    uint32_t au32Out[62] = {};
    for (uint32_t w = 0; w < kImageWords; w++)
        au32Out[w] = au32In[kImageWord[w]];
    memcpy(pstOut->au32Value, au32Out, sizeof(au32Out));
}

/* IE 598: one entry per camera stream (at least one), entry i carrying
 * bit i of the audio mask, every entry the same encoder bytes. */
void FillAudioGroup(const OAG_ONVIF_AENC_CAP_S &stAud, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    // The count was set when the message was sized, not here, so this loop also covers a camera
    // with no stream count.
    for (uint32_t i = 0; i < pst->stAudioCap.Count(); i++) {
        VMP_AUDIO_CAP_S *pstOut = pst->stAudioCap.At(i);
        // With an audio mask of 0x5, entries 0, 1 and 2 get 1, 0 and 1.
        pstOut->u8AudioBit = static_cast<uint8_t>((stAud.u8AudioMask >> i) & 1u);
        const uint8_t au8Cap1[6] = {stAud.u8EncodingBits, stAud.u8AudioOutNum,     stAud.u8SampleRateBits,
                                    stAud.au8Owner4[0],   stAud.au8Owner4[1], stAud.au8Owner4[2]};
        memcpy(pstOut->au8Cap1, au8Cap1, sizeof(au8Cap1));
        pstOut->u8Cap7 = stAud.u8Set7;
        pstOut->u8Cap8 = stAud.u8Set8;
    }
}

/* The analytics kind: the cell grid and tamper detector (IE 596), their
 * coordinate transformations (IE 680) and, where the camera's analytics
 * were read (private kind), abnormal audio (IE 797) and the smart
 * detections (IE 843). */
void FillAnalyticsGroups(const OAG_MGR_IPC_CAP_S &st, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    // The first two groups depend on the analytics kind alone, the last two also need
    // u8SmartPresent. Each body is tested before use, so a message without one of the groups just
    // skips it.
    const OAG_ANALYTICS_ALARM_CAP_S &a = st.stAlarm.stAnalytics;
    if (VMP_ALARM_CAP_S *p = pst->stAlarmCap.Body()) {
        /* byte 0 is the detector's kind (0xFF: cell grid), bytes 5 and 6
         * say the detectors are usable; byte 2 is the registry's */
        const uint8_t au8[7] = {a.u8CellMotionMark, a.u8TamperMark, 0, a.u8Columns, a.u8Rows, a.u8CellMotion,
                                a.u8Tamper};
        memcpy(p->au8Cap, au8, sizeof(au8));
    }
    if (VMP_ALARM4ONVIF_CAP_S *p = pst->stAlarm4OnvifCap.Body()) {
        // Words 0 to 3 hold the signed offsets with their bits unchanged. Words 4 to 7 are filled
        // below with the float scales.
        uint32_t au32[8] = {static_cast<uint32_t>(a.s32CellTranslateX), static_cast<uint32_t>(a.s32CellTranslateY),
                            static_cast<uint32_t>(a.s32TamperTranslateX),
                            static_cast<uint32_t>(a.s32TamperTranslateY)};
        const float afScale[4] = {a.fCellScaleX, a.fCellScaleY, a.fTamperScaleX, a.fTamperScaleY};
        // Copies the bytes of the floats. An assignment would convert them to whole numbers and
        // lose the fraction.
        memcpy(&au32[4], afScale, sizeof(afScale));
        memcpy(p->au32Value, au32, sizeof(au32));
    }
    // Without smart analytics the two groups below stay zero, which the receiver sees as not
    // supported.
    if (st.u8SmartPresent != 1)
        return;
    const OAG_SMART_ALARM_CAP_S &m = st.stAlarm.stSmart;
    if (VMP_ALARM_EXTERN_CAP_S *x = pst->stAlarmExternCap.Body()) {
        x->u32Cap0 = m.u32AudioSupport;
        x->u16Cap4 = m.u16AudioMin;
        x->u16Cap6 = m.u16AudioMax;
    }
    // Face, field, line and people counting share this one group; the gaps in the field numbers
    // are not written here.
    if (VMP_SMART_ALARM_CAP_S *p = pst->stSmartAlarmCap.Body()) {
        p->u32Cap0 = m.u32FaceSupport;
        p->u32Cap36 = m.u32FieldSupport;
        p->u16Cap40 = m.u16FieldTimeMin;
        p->u16Cap42 = m.u16FieldTimeMax;
        p->u16Cap44 = m.u16FieldPercentMin;
        p->u16Cap46 = m.u16FieldPercentMax;
        p->u32Cap80 = m.u32LineSupport;
        p->u32Cap116 = m.u32PeopleCntSupport;
    }
}

// Goes through the kinds one by one and fills the groups of each kind that was read. The blocks
// are independent of each other, except that the cover group goes with the overlay kind and has no
// bit of its own here.
void FillCapGroups(const OAG_MGR_IPC_CAP_S &st, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    if (KindRead(st, OAG_CAP_KIND_ENCODER))
        FillStreamGroup(st, pst);
    if (KindRead(st, OAG_CAP_KIND_OSD)) {
        if (VMP_OSD_CAP_S *o = pst->stOsdCap.Body()) {
            const OAG_ONVIF_OSD_ABILITY_S &a = st.stOsdAbility;
            o->u32Cap0 = a.u32TimeOsd;
            o->u32Cap4 = a.u32NameOsd;
            o->u32Cap12 = a.u32FontSize;
            o->u32Cap16 = a.u32FontColor;
            // The six bytes are copied as one run, so their order in this list is the order in the
            // message.
            const uint8_t au8Osd[6] = {a.u8OsdNum, a.u8TextLen, a.u8Flags, a.u8Owner19, a.u8FontMin, a.u8FontMax};
            memcpy(o->au8Cap20, au8Osd, sizeof(au8Osd));
            o->u32Cap28 = a.u32TimeMask;
            o->u32Cap32 = a.u32DateMask;
        }
        if (VMP_COVER_CAP_S *c = pst->stCoverCap.Body()) {
            c->u8Cap0 = st.u8MaskPresent;
            c->u8Cap2 = st.stMask.u8MaxNum;
        }
    }
    if (KindRead(st, OAG_CAP_KIND_ANALYTICS))
        FillAnalyticsGroups(st, pst);
    // The second relay delay also counts as a sign that the group has data: it is filled when that
    // value is not 0, even if the kind's bit is missing.
    if (KindRead(st, OAG_CAP_KIND_ALARM_IO) || st.au16RelayDelay[1] != 0)
        if (VMP_SWITCH_CAP_S *w = pst->stSwitchCap.Body()) {
            const uint8_t au8Io[4] = {st.u8AlarmInNum, st.u8AlarmInKind, st.u8RelayNum, st.u8RelayKind};
            memcpy(w->au8Cap, au8Io, sizeof(au8Io));
            w->u16Cap4 = st.au16RelayDelay[0];
            w->u16Cap6 = st.au16RelayDelay[1];
        }
    if (KindRead(st, OAG_CAP_KIND_VRESTORE))
        if (VMP_VRESTORE_CAP_S *v = pst->stVrestoreCap.Body())
            v->u8Cap0 = st.u8VideoRestore;
    if (KindRead(st, OAG_CAP_KIND_PTZ))
        if (VMP_PTZ_CAP_S *p = pst->stPtzCap.Body())
            FillPtzGroup(st, p);
    if (KindRead(st, OAG_CAP_KIND_IMAGE))
        if (VMP_IMAGE_CAP_S *i = pst->stImageCap.Body())
            FillImageGroup(st.stImaging, i);
    // The audio group is a run and not a single body, so there is no null test; a run of length 0
    // is skipped by the loop.
    if (KindRead(st, OAG_CAP_KIND_AUDIO))
        FillAudioGroup(st.stAudio, pst);
}

/* Step 8 in its order: {text, put, failure ends the sequence}. */
struct PUT_STEP_S {
    // It must contain exactly one %s, because the compiler's check of the format is switched off
    // where it is used.
    const char *pszFmt; /* the failure line; its one argument is the device code */
    // Takes plain functions and lambdas alike, which lets puts that need a module name stand in
    // the same table as those that do not.
    std::function<uint32_t(OAG_DEV_LIST_S *)> fnPut;
    // True makes OAG_Mgr_PutIpcCapSendVmp return the error at once; false logs it and goes on with
    // the next step.
    bool bFatal;
};
/* The step's own failure line (texts come from the step table only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogPutFailure(const PUT_STEP_S &stStep, uint32_t u32Err, const char *pszCode)
{
    OAG_LOG(BP_LOG_ERROR, u32Err, stStep.pszFmt, pszCode);
}
#pragma GCC diagnostic pop


} // namespace

// Sets the run lengths for a capability message and belongs before encoding, as the sizing half of
// OAG_Mgr_FillIpcCapMsg. Both must be given the same block. With a null block, the counts stay as
// the constructor left them.
void OAG_Mgr_SizeIpcCapMsg(const OAG_MGR_IPC_CAP_S *pstCap, uint32_t u32StreamNum, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    if (pstCap == nullptr)
        return;
    // Audio comes before the encoder test because that test returns early, and audio may have been
    // read without the encoder. The count is held to at least 1: 0 streams still give one entry.
    if (KindRead(*pstCap, OAG_CAP_KIND_AUDIO))
        pst->stAudioCap.SetCount(std::clamp<uint32_t>(u32StreamNum, 1, OAG_CAP_STREAM_MAX));
    if (!KindRead(*pstCap, OAG_CAP_KIND_ENCODER))
        return;
    pst->stImageFormat.SetCount(pstCap->u32VinModeNum);
    pst->stStreamArrayCap.SetCount(pstCap->u16StreamNum);
    // Has the same length as the run before it, though only its first three entries are ever
    // filled.
    pst->stStreamArrayExtCap.SetCount(pstCap->u16StreamNum);
}

// Fills a message that has been sized and encoded already. A null block is allowed and leaves the
// groups untouched, so the message then says nothing about the camera's abilities.
void OAG_Mgr_FillIpcCapMsg(const OAG_MGR_IPC_CAP_S *pstCap, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst)
{
    if (pstCap != nullptr)
        FillCapGroups(*pstCap, pst);
}

// Puts the capability block to one module. The block is borrowed from the record, so it must stay
// attached until this returns; a null one gives a message with channel and mask only.
uint32_t OAG_Mgr_PutIpcCapabilityInfo(const char *pszModule, uint32_t u32Mask, OAG_DEV_LIST_S *pstDev)
{
    const OAG_MGR_IPC_CAP_S *pstCap = Cap(pstDev);
    uint32_t u32Streams = 0;
    {
        // The stream count is needed only for the length of the audio run. It is read under the
        // lock because workers may change the parameters.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        u32Streams = pstDev->stParam.u32StreamNum;
    }
    return PutReq<VMP_UPLOAD_IPCCAP_INNER_MSG_S>(
        pszModule, VMP_MSG_UPLOAD_IPCCAP_INNER, VMP_CreateUploadIpccapInnerMsg, true,
        [pstDev, pstCap](VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst) {
            pst->stChlHeader.Body()->stResCode = pstDev->stResCode;
            OAG_Mgr_FillIpcCapMsg(pstCap, pst);
        },
        [u32Mask, pstCap, u32Streams](VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst) {
            // The mask is set before encoding, together with the run lengths.
            pst->u32CapMask = u32Mask;
            OAG_Mgr_SizeIpcCapMsg(pstCap, u32Streams, pst);
        });
}

/* Stream type of a stream profile as "conf", the media store and the
 * stream writes (707) number them: main 0, sub 1, third 3, event 2 (the
 * inverse of OAG_Dev_ProfileOfStreamType). */
constexpr uint8_t kStreamTypeOfProfile[OAG_DEV_PROFILE_NUM] = {0, 1, 3, 2};

// Puts the streams and the basic data of a camera to one module. The enabled profiles are listed
// first, and that list then sets the length of both runs and drives the loop. The push calls it
// for "conf" and for "rm".
uint32_t OAG_Mgr_PutIpcAudioVideoInfo(const char *pszModule, OAG_DEV_LIST_S *pstDev)
{
    /* One copy of the parameters for the whole message: a worker may store
     * re-read encoders or a bit-rate limit meanwhile. */
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    const OAG_DEV_PARAM_S &stParam = *pstParam;
    /* One IE 669 and one IE 882 per enabled stream: rm refuses the message
     * without the stream run. The event stream sits in the last profile
     * whatever the count of the streams before it, so every profile is
     * looked at; an empty one was cleared by the read. */
    std::vector<uint32_t> vecStreams;
    // Keeps profile positions, not stream types. With profiles 0, 1 and 3 valid the list is 0, 1,
    // 3 and the message has three entries.
    for (uint32_t i = 0; i < OAG_DEV_PROFILE_NUM; i++)
        if (stParam.astProfile[i].u32Valid == 1)
            vecStreams.push_back(i);
    return PutReq<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(
        pszModule, VMP_MSG_PUT_IPC_BASE_INFO_INNER, VMP_CreatePutIpcBaseInfoInnerMsg, true,
        [pstDev, &stParam, &vecStreams](VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            for (uint32_t n = 0; n < vecStreams.size(); n++) {
                // n is the place in the message and vecStreams[n] the place in the record; they
                // part as soon as a profile in between is not valid.
                const OAG_STREAM_PROFILE_S &stProf = stParam.astProfile[vecStreams[n]];
                VMP_VIDEO_INFO_V2_S *pstVideo = pst->stStreamInfo.At(n);
                // Profile 3 is sent as type 2 and profile 2 as type 3, so the position must not be
                // used as the type.
                pstVideo->u8StreamSlot = kStreamTypeOfProfile[vecStreams[n]];
                pstVideo->u8StreamStatus = 1;
                pstVideo->u8VencFormat = stProf.u8Encoding;
                pstVideo->u32FrameRate = stProf.u32FrameRateLimit;
                pstVideo->u32BitRate = stProf.u32BitRateLimit;
                pstVideo->u32Gop = stProf.u32GovLength;
                pstVideo->u16Height = static_cast<uint16_t>(stProf.u32Height);
                pstVideo->u16Width = static_cast<uint16_t>(stProf.u32Width);
                OAG_LOG(BP_LOG_DETAIL, BP_OK, "IPC chl is %u, stream type is %u, code type is %u.",
                        pstDev->u8LocalChlIndex, pstVideo->u8StreamSlot, pstVideo->u8VencFormat);
                // The second run repeats the stream type, so its entries can be matched to the
                // first run.
                pst->stStreamExt.At(n)->u8StreamSlot = pstVideo->u8StreamSlot;
            }
            VMP_IPC_BASE_INFO_S *pstBase = pst->stBaseInfo.Body();
            if (pstBase == nullptr)
                return;
            snprintf(pstBase->szText1, sizeof(pstBase->szText1), "%.31s", stParam.szManufacturer);
            snprintf(pstBase->szText2, sizeof(pstBase->szText2), "%.31s", stParam.szModel);
            snprintf(pstBase->szText3, sizeof(pstBase->szText3), "%.31s", pstDev->szMac);
            (void)BP_inet_pton(2, stParam.szAddress, &pstBase->stAddr);
            pstBase->u16Port = stParam.u16Port;
            const uint8_t u8Access = stParam.u8AccessType;
            // Access types 1 to 3 are passed on as they are; 0 or anything above 3 is sent as 0.
            pstBase->u8ProtoKind = u8Access >= 1 && u8Access <= 3 ? u8Access : 0;
            /* the connect type media asks the camera side for: a custom RTSP
             * camera set to interleaved keeps its stream address only in the
             * TCP fields, so it must be asked for TCP too */
            const bool bRtspTcp = u8Access == OAG_LINEIN_RTSP && stParam.u32RtspTransport == 1;
            // The whole "or" is the condition of the choice: 1 if the record asks for a transport
            // other than 0 or the RTSP camera is set to interleaved, else 0.
            pstBase->u8Flag = pstDev->u8TransType != 0 || bRtspTcp ? 1 : 0;
            /* the camera's netmask (network order) and gateway, where its
             * basic information gave them */
            VMP_NET_MASK_GW_S *pstMaskGw = pst->stMaskGw.Body();
            BP_ADDR_S stMask = {};
            // The gateway is filled only if the netmask could be read, so the pair is either led
            // by a usable mask or left empty.
            if (pstMaskGw != nullptr && BP_inet_pton(BP_ADDR_FAMILY_IPV4, stParam.szNetmask, &stMask) == BP_OK) {
                // The four address bytes are copied in their order, which keeps network order on
                // any machine.
                memcpy(&pstMaskGw->u32Netmask, stMask.au8Addr, sizeof(pstMaskGw->u32Netmask));
                (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, stParam.szGateway, &pstMaskGw->stGateway);
            }
        },
        [&vecStreams](VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pst) {
            // Both runs get the same length, as the fill writes entry n of each.
            pst->stStreamInfo.SetCount(static_cast<uint32_t>(vecStreams.size()));
            pst->stStreamExt.SetCount(static_cast<uint32_t>(vecStreams.size()));
        });
}

uint32_t OAG_Mgr_PutIpcImageInfo(const char *pszModule, OAG_DEV_LIST_S *pstDev)
{
    // The lock is taken inside the fill callback and ends with it, so it covers the copies and not
    // the send that follows.
    return PutReq<VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S>(
        pszModule, VMP_MSG_PUT_IPC_IMAGE_INFO_INNER, VMP_CreatePutIpcImageInfoInnerMsg, false,
        [pstDev](VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = pstDev->stResCode;
            /* the record's settings in the layout the workers read them */
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            // The display bytes are split in two: the first 4 here and the next 5 below, 9 in all.
            memcpy(pst->stImageBase.Body(), pstDev->au8Display, 4);
            memcpy(pst->stImageExt.Body(), pstDev->au8Display + 4, 5);
            // Seen as bytes because the parts below are cut by byte offset. Each offset is the sum
            // of the lengths before it (40, 48, 64, 76, 84), and the last part ends at byte 92,
            // which is 23 words. Changing one length moves all that follow.
            const auto *pu8Adv = reinterpret_cast<const uint8_t *>(pstDev->au32AdvImage);
            memcpy(pst->stImageParam1.Body(), pu8Adv, 40);
            memcpy(pst->stImageParam2.Body(), pu8Adv + 40, 8);
            memcpy(pst->stImageParam3.Body(), pu8Adv + 48, 16);
            memcpy(pst->stImageParam4.Body(), pu8Adv + 64, 12);
            memcpy(pst->stImageParam5.Body(), pu8Adv + 76, 8);
            memcpy(pst->stImageParam6.Body(), pu8Adv + 84, 8);
        });
}

uint32_t OAG_Mgr_PutIpcCurrentImageTemplate(const char *pszModule, OAG_DEV_LIST_S *pstDev)
{
    uint32_t u32Ret = PutReq<VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S>(
        pszModule, VMP_MSG_UPLOAD_IMAGE_TEMPLATE_INNER, VMP_CreateUploadImageTemplateInnerMsg, true,
        [pstDev](VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S *pst) {
            pst->stChlHeader.Body()->stResCode = pstDev->stResCode;
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            // The length is that of the record's array, so the template in the message must be at
            // least as long.
            memcpy(pst->stTemplate.Body()->au32Template, pstDev->au32ImageTemplate, sizeof(pstDev->au32ImageTemplate));
        });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Receive status is wrong,err=[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

namespace {

/* An analytics item's own failure line (texts come from the item table
 * below only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogSmartPutFailure(const char *pszFmt, uint32_t u32Err, const char *pszModule, const char *pszCode)
{
    /* no such module: a board without the analytics feature, no fault */
    OAG_LOG(u32Err == BP_E_NOMOD ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Err, pszFmt, pszModule, pszCode);
}
#pragma GCC diagnostic pop

} // namespace

// Puts the analytics items one after the other. A failed item is logged and the next one is still
// sent, and there is no result: a caller cannot tell from this function whether an item got
// through.
void OAG_Mgr_SendSmartAlarmConf(const char *pszModule, OAG_DEV_LIST_S *pstDev)
{
    struct {
        // It needs two %s in this order, as both are passed for every item.
        const char *pszFmt; /* failure line: module, device code */
        // A plain function pointer, so the lambdas below must not capture anything.
        uint32_t (*pfnPut)(const char *, OAG_DEV_LIST_S *);
    } const astItems[] = {
        {"Failed to put ipc basic info param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_SMART_PUT_BASIC_INFO_INNER_MSG_S>(psz, VMP_MSG_SMART_PUT_BASIC_INFO_INNER,
                                                                   VMP_CreateSmartPutBasicInfoInnerMsg, pst);
         }},
        {"Failed to put ipc audio detect param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S>(psz, VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER,
                                                                  VMP_CreatePutIpcAbnorAudioInnerMsg, pst);
         }},
        {"Failed to put ipc line detect param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S>(psz, VMP_MSG_SMART_PUT_LINEDETECT_INFO_INNER,
                                                                        VMP_CreateSmartPutLinedetectInfoInnerMsg, pst);
         }},
        {"Failed to put ipc field detect param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S>(psz, VMP_MSG_SMART_PUT_INTRUSION_INFO_INNER,
                                                                       VMP_CreateSmartPutIntrusionInfoInnerMsg, pst);
         }},
        {"Failed to put ipc face detect param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S>(psz, VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER,
                                                                        VMP_CreateSmartPutFacedetectInfoInnerMsg, pst);
         }},
        {"Failed to put ipc people count param to module[%s], szDevCode is: %s.",
         [](const char *psz, OAG_DEV_LIST_S *pst) {
             return PutSmart<VMP_SMART_PUT_PEOPLECNT_INFO_INNER_MSG_S>(psz, VMP_MSG_SMART_PUT_PEOPLECNT_INFO_INNER,
                                                                       VMP_CreateSmartPutPeoplecntInfoInnerMsg, pst);
         }},
    };
    for (const auto &stItem : astItems) {
        uint32_t u32Ret = stItem.pfnPut(pszModule, pstDev);
        if (u32Ret != BP_OK)
            LogSmartPutFailure(stItem.pszFmt, u32Ret, pszModule, pstDev->szDevCode);
    }
}

// Reads the camera's capabilities into a new block, attaches it to the record for the push, and
// releases it at the end. The block lives only for this call. Returns the result of the push, or
// BP_E_NOMEM if the block cannot be allocated.
uint32_t OAG_Mgr_LoadCapsAndPush(OAG_DEV_LIST_S *pstDev)
{
    // The parentheses zero the block, so a kind that is not read has no bit in u32Read and is left
    // out of the message. The nothrow form makes the null test below meaningful.
    auto *pstCap = new (std::nothrow) OAG_MGR_IPC_CAP_S();
    if (pstCap == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory.");
        return BP_E_NOMEM;
    }
    // The mask must be in the block before the call, as the same block carries the request in and
    // the answer out. The result of that call is not used: the read bits say what was obtained.
    pstCap->u32Mask = kCapReadMask;
    pstDev->pstIpcCap = pstCap;
    (void)OAG_SM_GetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_GET_CAP, 0, pstCap);
    uint32_t u32Ret = OAG_Mgr_PutIpcCapSendVmp(pstDev);
    // Does nothing if the push has released the block already, which it does on each of its paths.
    FreeCap(pstDev);
    return u32Ret;
}

// Runs the online sequence: capabilities to "rm", a fresh read of the camera's data, the one-time
// encoding switch, closing of open streams, the serial number, then the step table. It uses up the
// capability block: whatever it returns, pstIpcCap is null afterwards. Puts that went out before a
// failure are not taken back.
uint32_t OAG_Mgr_PutIpcCapSendVmp(OAG_DEV_LIST_S *pstDev)
{
    const char *pszCode = pstDev->szDevCode;
    // Comes first, and a failure ends the push before the camera has been written or read.
    uint32_t u32Ret = OAG_Mgr_PutIpcCapabilityInfo("rm", kCapMaskAll, pstDev);
    if (u32Ret != BP_OK) {
        FreeCap(pstDev);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to put ipc cap to RM");
        return u32Ret;
    }
    // The first word is fixed at 1 and the second is the mode for this local channel. The result
    // is not used, so a camera that refuses the mode still comes online.
    uint32_t au32Mode[2] = {1, OAG_Mgr_GetStreamMode(pstDev->u8LocalChlIndex)};
    (void)OAG_SM_SetDevConfig(pszCode, 0, OAG_SM_CFG_STREAM_MODE, 0, au32Mode);
    /* read into a copy: a worker may write a stream's bit-rate limit
     * meanwhile, under the record's settings lock */
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    {
        // Held for the copy alone; the camera call below works on the copy without the lock.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        *pstParam = pstDev->stParam;
    }
    // Emptied before the read, so a stream the camera no longer reports does not survive as valid
    // and get sent to the modules.
    for (OAG_STREAM_PROFILE_S &stProf : pstParam->astProfile)
        stProf = OAG_STREAM_PROFILE_S{};
    /* An RTSP-only camera's kind hands back the profiles it keeps only for
     * the stream count it was given: keep the count, or the stream
     * addresses are lost. */
    if (pstParam->u8AccessType != OAG_LINEIN_RTSP)
        pstParam->u32StreamNum = 0;
    u32Ret = OAG_SM_GetDevConfig(pszCode, 0, OAG_SM_CFG_GET_BASIC_INFO, 0, pstParam.get());
    // Comes before the check of the result, so the copy is handed back to the record after a
    // failed read too.
    OAG_Dev_StoreCamInfo(pstDev, *pstParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev basic info.");
        FreeCap(pstDev);
        return u32Ret;
    }
    PutPresetTokenInfo(pstDev);
    // Stands after the store, as it starts from the stored parameters, and before the base
    // information is put, so that "conf" and "rm" receive the codec and bit rate the camera was
    // switched to.
    AutoSwitchH265andUcode(pstDev);
    /* The serial number comes from the capability block: read it before
     * the block goes. */
    char szSerial[32] = {};
    // Copies one byte less than the buffer, so the last byte stays 0 and the text is closed even
    // if the camera fills the whole field.
    if (Cap(pstDev) != nullptr)
        memcpy(szSerial, Cap(pstDev)->szSerialNum, sizeof(szSerial) - 1);
    // PutSoftware reads the serial number from the record later in the sequence, so it has to be
    // stored before the steps run.
    memcpy(pstDev->szSerialNum, szSerial, sizeof(pstDev->szSerialNum));
    // From here on Cap() gives null. None of the steps below needs the block.
    FreeCap(pstDev);
    for (uint32_t u32Slot : kClosedSlots) {
        OAG_STREAM_SLOT_S &stSlot = pstDev->astStream[u32Slot];
        // A handle of -1 marks a slot with no open stream.
        if (stSlot.lHandle == -1)
            continue;
        uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
        (void)OAG_SM_CloseChl(pszCode, au8Close, stSlot.lHandle);
        /* A later release must not close a handle reused by another stream. */
        stSlot = {-1, 0};
    }
    // Unlike the preset tokens, a failure here ends the push before any step of the table has run.
    u32Ret = PutIpcSerialNum(pstDev, szSerial);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc serial num to rm fail, szDevCode is: %s.", pszCode);
        return u32Ret;
    }
    // The table's order is the order of sending. Two steps may fail without ending the sequence,
    // the switch information and the analytics; a failure of any other step leaves those after it
    // unsent.
    const PUT_STEP_S astSteps[] = {
        {"put ipc basic info to conf fail, szDevCode is: %s.", [](OAG_DEV_LIST_S *p) { return PutBase("conf", p); }, true},
        {"put ipc basic info to rm fail, szDevCode is: %s.", [](OAG_DEV_LIST_S *p) { return PutBase("rm", p); }, true},
        {"put ipc image info to conf fail, szDevCode is: %s.", [](OAG_DEV_LIST_S *p) { return OAG_Mgr_PutIpcImageInfo("conf", p); },
         true},
        {"put ipc ptz info to conf fail, szDevCode is: %s.", PutPtzInfo, true},
        {"put ipc switch info to conf fail, szDevCode is: %s.", PutSwitchInfo, false},
        {"put ipc mov detect info to conf fail, szDevCode is: %s.", PutMovDetectInfo, true},
        {"put ipc tamper proof info to conf fail, szDevCode is: %s.", PutTamperProofInfo, true},
        {"put ipc privacy mask info to conf fail, szDevCode is: %s.", PutPrivacyMaskInfo, true},
        {"put ipc osd info to conf fail, szDevCode is: %s.", PutOSDInfo, true},
        {"put ipc software info to mt fail, szDevCode is: %s.", PutSoftware, true},
        {"put ipc image template to conf fail, szDevCode is: %s.",
         [](OAG_DEV_LIST_S *p) { return OAG_Mgr_PutIpcCurrentImageTemplate("conf", p); }, true},
        {"put ipc smart info to smart fail, szDevCode is: %s.",
         [](OAG_DEV_LIST_S *p) {
             // Logs its own failures and returns nothing, so this step always reports BP_OK.
             OAG_Mgr_SendSmartAlarmConf("smart", p);
             return static_cast<uint32_t>(BP_OK);
         },
         false},
        {"Failed to Put IPC Ptz Guard Info to PTZ, DevCode:%s.", PutPtzGuardInfo, true},
    };
    for (const PUT_STEP_S &stStep : astSteps) {
        u32Ret = stStep.fnPut(pstDev);
        if (u32Ret == BP_OK)
            continue;
        LogPutFailure(stStep, u32Ret, pszCode);
        // The error of the failed step becomes the result of the push. After a step that may fail,
        // the loop goes on and the error is not kept.
        if (stStep.bFatal)
            return u32Ret;
    }
    // Also reached when a step that may fail has failed, so BP_OK means that all required puts
    // went through.
    return BP_OK;
}
