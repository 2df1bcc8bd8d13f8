/*
 * A camera's own analytics settings: abnormal-audio detection over several
 * channels (10139, one IE 5009 result per channel), and the analytics
 * basic switch, face detection, intrusion, line crossing and people
 * counting of one channel (11035..11039) as "smart" sends them with the
 * whole rule. Each request becomes the parameter record of the camera
 * side's analytics slot; coordinates stay in the camera's own space and
 * only change type (the camera takes floats).
 */
#include <algorithm>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_smart.h"

namespace {

// Each code below belongs to one block type: the audio block, a plain 32-bit switch, and the line,
// field, face and people blocks. Code and type are paired by hand at the call, so change them
// together.
constexpr uint32_t kCfgAudio = 47;
constexpr uint32_t kCfgBasic = 50;
constexpr uint32_t kCfgLine = 51;
constexpr uint32_t kCfgField = 52;
constexpr uint32_t kCfgFace = 53;
constexpr uint32_t kCfgPeople = 54;
// Exclusive limit: detect modes 0 to 3 are accepted, 4 and above are refused.
constexpr uint32_t kAudioModes = 4;
constexpr uint32_t kResultAudio = 16; /* the audio handler's own result word in IE 5009 */
constexpr uint32_t kFaceMarkPoints = 4;

// Polygon bounds its loop by the camera side's limit but also reads the request's array with it.
// Equal limits make the one bound valid for both arrays; the next line does the same for the
// rules.
static_assert(OAG_SMART_MAX_POINTS == VMP_SMART_POINT_MAX);
static_assert(OAG_SMART_MAX_RULES == VMP_SMART_AREA_MAX);

// A float holds whole numbers exactly up to 16777216, so coordinates up to that value survive the
// conversion unchanged.
OAG_SMART_POINT_S Point(const VMP_SMART_POINT_S &st)
{
    return {static_cast<float>(st.u32X), static_cast<float>(st.u32Y)};
}

OAG_SMART_POINT_S Point(uint32_t u32X, uint32_t u32Y) { return {static_cast<float>(u32X), static_cast<float>(u32Y)}; }

/* A request area as the camera's polygon, at most 16 points. */
void Polygon(const VMP_SMART_DETECT_AREA_S &stIn, OAG_SMART_AREA_S *pstOut)
{
    // The count comes from the request, so it is cut before it is used as an index: 20 points
    // become 16, and 0 points leave an empty polygon.
    pstOut->u32PointNum = std::min(stIn.u32PointNum, OAG_SMART_MAX_POINTS);
    for (uint32_t k = 0; k < pstOut->u32PointNum; k++)
        pstOut->astPoint[k] = Point(stIn.astPoint[k]);
}

/* The first two points of a request area (fewer when it has fewer). */
void TwoPoints(const VMP_SMART_DETECT_AREA_S &stIn, OAG_SMART_POINT_S *pstStart, OAG_SMART_POINT_S *pstEnd)
{
    // Points the request does not have are left as they are. The callers pass fields of a zeroed
    // block, so a missing point ends up as (0, 0).
    if (stIn.u32PointNum > 0)
        *pstStart = Point(stIn.astPoint[0]);
    if (stIn.u32PointNum > 1)
        *pstEnd = Point(stIn.astPoint[1]);
}

/* ---- 10139 ---- */

/* __Ctrl_Sub_SetIpcAudioDetectParam: the device record held for the call. */
uint32_t SetIpcAudioDetect(const VMP_RES_CODE_S &stRes, uint32_t u32Enable, const VMP_ABNOR_AUDIO_PARAM_S &stParam)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find device info by chlId: %u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // The mode is checked after the lookup, so this exit has to release the record as well. Since
    // all channels of a request share one parameter set, a bad mode fails for each channel that
    // has a record.
    if (stParam.u8AbnorType >= kAudioModes) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input audio detectmode[%u].", stParam.u8AbnorType);
        OAG_Dev_ReleaseDev(pstDev);
        return BP_E_PARAM;
    }
    OAG_SMART_AUDIO_DETECT_S stBlock = {};
    stBlock.u32Enable = u32Enable;
    stBlock.u32DiffValue = stParam.u32DiffNum;
    stBlock.u32Threshold = stParam.u32ThresholdValue;
    stBlock.u8DetectMode = stParam.u8AbnorType;
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgAudio, 0, &stBlock);
    // Logged before the release below, because the text prints the device code from the record.
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set audio detect param, err is: %u, DevCode is: %s.", u32Ret,
                pstDev->szDevCode);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// Same duty as the answer function of the other workers, for a response created at the start: set
// type and status, send, free, clear the pointer. It returns BP_OK even when sending failed,
// because the request is finished in any case.
uint32_t SendAudioRsp(CORE_MOD_S *pstMod, VMP_MSG_OBJ_S *pstMsg, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstRsp->u8Type = u32Status != BP_OK ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    uint32_t u32Ret = BP_SendRespMsg(pstMod->hModHandle, pstRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send set audio alarm rsp msg, err is: %u.", u32Ret);
    BP_FreeMsgData(pstRsp);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

/* ---- 11035..11039 ---- */

/* The common course of the one-channel analytics sets: the record is only
 * looked up, the camera called without holding it. fnFill makes the block
 * (or refuses the request with its code). */
struct SmartTexts {
    // Printed as plain text through "%s".
    const char *pszDecode;
    // Used as a format string, so it must contain exactly one %s, which receives the device code.
    // The compiler's format check is switched off where it is printed.
    const char *pszDevice;
    // Logged last, for any failure after decoding, in addition to the more precise message of the
    // step that failed.
    const char *pszFail;
};

/* The answer made at the end, as the router expects from these handlers. */
uint32_t SmartAnswer(CORE_MOD_S *pstMod, VMP_MSG_OBJ_S *pstMsg, uint32_t u32Status)
{
    // The response is created only now, after the camera was called. When that fails no answer can
    // be sent; the error is logged and BP_OK returned.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg, err is %u. ", u32Ret);
        return BP_OK;
    }
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Status);
}

/* The handler's own device text (texts come from the handlers below only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogDevice(const SmartTexts &stTexts, uint32_t u32Ret, const char *pszCode)
{
    OAG_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszDevice, pszCode);
}
#pragma GCC diagnostic pop

// Msg and Block are named by the caller, the two functions are deduced. Block must be the type
// that belongs to u32Cfg, and fnFill must be able to run on a zeroed one. After a successful cast,
// every path ends in exactly one SmartAnswer call.
template <typename Msg, typename Block, typename Check, typename Fill>
uint32_t ProcSmart(VMP_MSG_OBJ_S *pstObj, void *pvModule, uint32_t u32Cfg, const SmartTexts &stTexts, Check fnCheck,
                   Fill fnFill)
{
    auto *pstMsg = VMP_As<Msg>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_OK;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", stTexts.pszDecode);
        // The requester gets the general decode code; the exact error is only in the log.
        return SmartAnswer(pstMod, pstMsg, OAG_E_DECODE);
    }
    // The resource code and the switch are common to all these messages and are checked here. Any
    // further body that fnFill dereferences has to be checked by fnCheck, since fnFill itself
    // cannot refuse. The order matters: fnCheck does not run when one of the common parts is
    // missing.
    u32Ret = pstMsg->stResCode.Body() == nullptr || pstMsg->stEnabled.Body() == nullptr ? BP_E_NULL
                                                                                          : fnCheck(pstMsg);
    OAG_DEV_LIST_S *pstDev = nullptr;
    // From here each step runs only while u32Ret is still BP_OK. The first error skips the rest
    // and becomes the status of the answer.
    if (u32Ret == BP_OK && OAG_Dev_GetDev(pstMsg->stResCode.Body()->u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to search devinfo chlID:%u.",
                pstMsg->stResCode.Body()->u8MappingChlIndex);
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret == BP_OK) {
        char szCode[sizeof(pstDev->szDevCode)] = {};
        // The code is copied so that the record can be released before the slow camera call. One
        // byte less than the array is copied, which leaves the last one zero as terminator.
        memcpy(szCode, pstDev->szDevCode, sizeof(szCode) - 1);
        OAG_Dev_ReleaseDev(pstDev);
        /* a face, intrusion or line block is over 2 KB: not on the worker's stack */
        auto *pstBlock = static_cast<Block *>(
            BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(Block), __FILE__, __LINE__));
        if (pstBlock == nullptr) {
            u32Ret = BP_E_NOMEM;
        } else {
            // Fields that fnFill does not set, such as unused rules or points, stay zero from the
            // allocation.
            fnFill(pstMsg, pstBlock);
            u32Ret = OAG_SM_SetDevConfig(szCode, 0, u32Cfg, 0, pstBlock);
            // Must come before the final message only in the sense that it names the device; the
            // failure itself travels on in u32Ret.
            if (u32Ret != BP_OK)
                LogDevice(stTexts, u32Ret, szCode);
            // Reached after success and failure of the camera call alike, so the block lives only
            // for this one request.
            BP_MEM_FreeEx(&pstBlock, __FILE__, __LINE__);
        }
    }
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", stTexts.pszFail);
    return SmartAnswer(pstMod, pstMsg, u32Ret);
}

/* The intrusion and line sets pair their areas with their settings. */
template <typename Msg>
uint32_t PairedRuns(Msg *pstMsg)
{
    // The fill functions read both runs with the same index but take the count from one of them.
    // Three areas with two settings would read past the shorter run, so they are refused. Two
    // empty runs pass and give a set with no rules.
    if (pstMsg->stDetectArea.Count() != pstMsg->stAreaConf.Count()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    return BP_OK;
}

} // namespace

// Each channel is tried even if an earlier one failed, and each gets its own result entry. The
// overall status is BP_OK only if all of them succeeded. The response is created first and encoded
// before the loop, because the results are written straight into its entries.
uint32_t OAG_Ctrl_Sub_ProcSetAudioDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_ABNOR_AUDIO_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_OK;
    }
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create audio alarm set rsp memory, err is: %u.", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode set audio alarm request, err is: %u.", u32Ret);
        return SendAudioRsp(pstMod, pstMsg, OAG_E_DECODE);
    }
    const uint32_t u32Num = pstMsg->stResCode.Count();
    // The number of results has to be known before encoding, as that is when the entries get their
    // room in the response.
    pstMsg->stResult.SetCount(u32Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode set audio alarm response, err is: %u.", u32Ret);
        return SendAudioRsp(pstMod, pstMsg, OAG_E_ENCODE);
    }
    // Looking at the last result entry is enough to know that the whole run is there. With no
    // channels there is no entry to look at, the loop does nothing and the answer is BP_OK.
    if (pstMsg->stEnabled.Body() == nullptr || pstMsg->stParam.Body() == nullptr ||
        (u32Num > 0 && pstMsg->stResult.At(u32Num - 1) == nullptr)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to set audio detect param, err is: %u.", BP_E_PARAM);
        return SendAudioRsp(pstMod, pstMsg, BP_E_PARAM);
    }
    bool bAnyFailed = false;
    for (uint32_t i = 0; i < u32Num; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        uint32_t u32One = SetIpcAudioDetect(stRes, pstMsg->stEnabled.Body()->u32Value, *pstMsg->stParam.Body());
        // Written for success as well as failure, so that the requester can tell the channels
        // apart when the overall status is an error. The offset also puts the result where readers
        // of this handler's entries look for it.
        OAG_Wk_SetResult(pstMsg->stResult.At(i), stRes.u8MappingChlIndex, kResultAudio, u32One);
        if (u32One != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32One, "The IPC[%u] do not support audio alarm param set, err is: %u.",
                    stRes.u8MappingChlIndex, u32One);
            bAnyFailed = true;
        }
    }
    if (bAnyFailed) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set all channels audio detect param.");
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set audio detect param, err is: %u.", BP_E_GENERAL);
        // A general code, since the channels may have failed for different reasons; those stand in
        // the entries. With three channels of which one fails, the status is BP_E_GENERAL and two
        // entries hold BP_OK.
        return SendAudioRsp(pstMod, pstMsg, BP_E_GENERAL);
    }
    return SendAudioRsp(pstMod, pstMsg, BP_OK);
}

uint32_t OAG_Ctrl_Sub_ProcSetSmartBasicInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    using Msg = VMP_SMART_SET_BASIC_INFO_INNER_MSG_S;
    // The block is a single 32-bit word and comes from the one body ProcSmart has already checked,
    // so there is nothing left for the check function to do.
    return ProcSmart<Msg, uint32_t>(
        pstObj, pvModule, kCfgBasic,
        {"Failed to decode smart basic info set request.", "Failed to set smart alarm basic info, DevCode is: %s.",
         "Failed to set smart basic info."},
        [](Msg *) -> uint32_t { return BP_OK; },
        [](Msg *pstMsg, uint32_t *pu32Block) { *pu32Block = pstMsg->stEnabled.Body()->u32Value; });
}

uint32_t OAG_Ctrl_Sub_ProcSetFaceDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    using Msg = VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S;
    // Needs four bodies besides the common two, and all are checked before the block is made. The
    // detection area is sent as a polygon, and the nominal face size, given by two corners, is
    // turned into one as well.
    return ProcSmart<Msg, OAG_SMART_FACE_DETECT_S>(
        pstObj, pvModule, kCfgFace,
        {"Failed to decode face detect param set request.", "Failed to set face detect param, DevCode is: %s.",
         "Failed to set face detect param."},
        [](Msg *pstMsg) -> uint32_t {
            return pstMsg->stFullCheck.Body() == nullptr || pstMsg->stNominalArea.Body() == nullptr ||
                           pstMsg->stDetectArea.Body() == nullptr || pstMsg->stSensitive.Body() == nullptr
                       ? BP_E_NULL
                       : BP_OK;
        },
        [](Msg *pstMsg, OAG_SMART_FACE_DETECT_S *pst) {
            pst->u32Enable = pstMsg->stEnabled.Body()->u32Value;
            pst->u32DynamicModeEnable = pstMsg->stFullCheck.Body()->u32Value;
            pst->u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
            Polygon(*pstMsg->stDetectArea.Body(), &pst->stDetectArea);
            /* the nominal face rectangle as a closed four-point polygon */
            const VMP_FACE_NOMINAL_AREA_S &stRect = *pstMsg->stNominalArea.Body();
            // The corners are listed in order around the rectangle, so that neighbouring points
            // form its sides. With X1=100, Y1=50, X2=300 and Y2=250 they are (100,250), (100,50),
            // (300,50) and (300,250). Another order could make the sides cross.
            pst->stMarkArea.u32PointNum = kFaceMarkPoints;
            pst->stMarkArea.astPoint[0] = Point(stRect.u32X1, stRect.u32Y2);
            pst->stMarkArea.astPoint[1] = Point(stRect.u32X1, stRect.u32Y1);
            pst->stMarkArea.astPoint[2] = Point(stRect.u32X2, stRect.u32Y1);
            pst->stMarkArea.astPoint[3] = Point(stRect.u32X2, stRect.u32Y2);
        });
}

uint32_t OAG_Ctrl_Sub_ProcSetFieldDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    using Msg = VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S;
    // Rule i joins area i, which brings the enable flag and the points, with setting i, which
    // brings sensitivity, time threshold and percentage. PairedRuns has made sure that both exist.
    return ProcSmart<Msg, OAG_SMART_FIELD_DETECT_S>(
        pstObj, pvModule, kCfgField,
        {"Failed to decode field detect param set request.", "Failed to set field detect param, DevCode is: %s.",
         "Failed to set field detect param."},
        [](Msg *pstMsg) -> uint32_t { return PairedRuns(pstMsg); },
        [](Msg *pstMsg, OAG_SMART_FIELD_DETECT_S *pst) {
            pst->u32Enable = pstMsg->stEnabled.Body()->u32Value;
            // The block has room for OAG_SMART_MAX_RULES rules; entries of the request beyond that
            // are dropped without an error.
            pst->u32RuleNum = std::min(pstMsg->stAreaConf.Count(), OAG_SMART_MAX_RULES);
            for (uint32_t i = 0; i < pst->u32RuleNum; i++) {
                const VMP_SMART_DETECT_AREA_S &stArea = *pstMsg->stDetectArea.At(i);
                const VMP_FIELD_AREA_CONF_S &stConf = *pstMsg->stAreaConf.At(i);
                OAG_SMART_FIELD_RULE_S &stRule = pst->astRule[i];
                stRule.u32Enable = stArea.u32Enable;
                stRule.u32Sensitivity = stConf.u32Sensitivity;
                stRule.u32TimeThreshold = stConf.u32Threshold;
                stRule.u32Percent = stConf.u32Percent;
                Polygon(stArea, &stRule.stArea);
            }
        });
}

uint32_t OAG_Ctrl_Sub_ProcSetLineDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    using Msg = VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S;
    // Works like the intrusion set, but a rule is a line: only the first two points of an area are
    // used and further ones are ignored.
    return ProcSmart<Msg, OAG_SMART_LINE_DETECT_S>(
        pstObj, pvModule, kCfgLine,
        {"Failed to decode line detect param set request.", "Failed to set line detect param, DevCode is: %s.",
         "Failed to set line detect param."},
        [](Msg *pstMsg) -> uint32_t { return PairedRuns(pstMsg); },
        [](Msg *pstMsg, OAG_SMART_LINE_DETECT_S *pst) {
            pst->u32Enable = pstMsg->stEnabled.Body()->u32Value;
            // Taken from the areas here and from the settings in the intrusion set. PairedRuns
            // requires equal counts, so both give the same number.
            pst->u32RuleNum = std::min(pstMsg->stDetectArea.Count(), OAG_SMART_MAX_RULES);
            for (uint32_t i = 0; i < pst->u32RuleNum; i++) {
                const VMP_SMART_DETECT_AREA_S &stLine = *pstMsg->stDetectArea.At(i);
                const VMP_LINE_AREA_CONF_S &stConf = *pstMsg->stAreaConf.At(i);
                OAG_SMART_LINE_RULE_S &stRule = pst->astRule[i];
                stRule.u32Enable = stLine.u32Enable;
                stRule.u32Sensitivity = stConf.u32Sensitivity;
                stRule.u32TriggerDirec = stConf.u32TriggerDirec;
                TwoPoints(stLine, &stRule.stStart, &stRule.stEnd);
            }
        });
}

uint32_t OAG_Ctrl_Sub_ProcSetPeopleCountParam(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    using Msg = VMP_SMART_SET_PEOPLECNT_INFO_INNER_MSG_S;
    // Collects its block from six bodies. The reset values come partly from the reset switch,
    // partly from the reset body, while the rule body gives sensitivity, direction and the
    // shoulder line.
    return ProcSmart<Msg, OAG_SMART_PEOPLE_COUNT_S>(
        pstObj, pvModule, kCfgPeople,
        {"Failed to decode people count param set request.", "Failed to set people count param, DevCode is: %s.",
         "Failed to set people count param."},
        [](Msg *pstMsg) -> uint32_t {
            // One missing body refuses the whole request, so the camera never receives a partly
            // filled people counting block.
            return pstMsg->stResetEnable.Body() == nullptr || pstMsg->stReset.Body() == nullptr ||
                           pstMsg->stDetectLine.Body() == nullptr || pstMsg->stRule.Body() == nullptr ||
                           pstMsg->stReportInterval.Body() == nullptr
                       ? BP_E_NULL
                       : BP_OK;
        },
        [](Msg *pstMsg, OAG_SMART_PEOPLE_COUNT_S *pst) {
            const VMP_PEOPLECNT_RESET_S &stReset = *pstMsg->stReset.Body();
            const VMP_PEOPLECNT_RULE_S &stRule = *pstMsg->stRule.Body();
            pst->u32Enable = pstMsg->stEnabled.Body()->u32Value;
            pst->u32Reset = pstMsg->stResetEnable.Body()->u32Value;
            pst->u32TimeReset = stReset.u32TimeReset;
            pst->u32Sensitivity = stRule.u32Sensitivity;
            // The counting line arrives as an area; its first two points become start and end.
            TwoPoints(*pstMsg->stDetectLine.Body(), &pst->stDetectStart, &pst->stDetectEnd);
            pst->u32ReportInterval = pstMsg->stReportInterval.Body()->u32Value;
            pst->u32ResetInterval = stReset.u32ResetInterval;
            pst->u32TriggerDirec = stRule.u32TriggerDirec;
            pst->u32ShoulderEnable = stRule.u32ShoulderEnable;
            // Copied whatever u32ShoulderEnable says; the switch goes along in the block beside
            // the line.
            pst->stShoulderStart = Point(stRule.astShoulderLine[0]);
            pst->stShoulderEnd = Point(stRule.astShoulderLine[1]);
        });
}
