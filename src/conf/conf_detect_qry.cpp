/*
 * Detection queries (712 motion, 718 tamper, 714 video loss) and the
 * video-loss set (715): each channel's enable flag, its area (motion and
 * tamper), its arming schedule and its linkage rule.
 */
#include <cstring>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_motion.h"
#include "src/conf/conf_tamper.h"
#include "src/conf/conf_vp.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* What every detection query reads besides the area. */
struct CONF_DETECT_READ_S {
    // Starts at 0, so a read that never gets as far as the flag leaves the channel looking
    // disabled.
    uint32_t u32Flag = 0;
    CFG_PLAN_S stPlan{};
    // Doubles as input and output: ReadPlanLinkName puts the channel's resource code into
    // stResCode before Cfg_Get fills in the name.
    CFG_CHL_NAME_S stName{};
};

/* Enable flag (a flag never written reads as off). */
/* How a query words a failed read of the enable flag. */
enum class FLAG_WORDS_E { Bare, Signed, Unsigned };

// Reads one enable flag through the configuration id it is given. A missing record counts as
// success with the flag at 0, while other errors are logged and returned. enWords changes nothing
// but the log text, so callers may pick it freely without affecting the result.
uint32_t ReadFlag(const VMP_RES_CODE_S &stCode, uint32_t u32CfgId, uint32_t *pu32Flag, FLAG_WORDS_E enWords)
{
    uint32_t u32Ret = __CONF_GetResCodeEnableFlag(&stCode, u32CfgId, pu32Flag);
    // This test must stay ahead of the error branch. Otherwise a channel whose flag was never
    // stored would fail the whole query instead of answering "off".
    if (u32Ret == CFG_E_NOREC) {
        *pu32Flag = 0;
        u32Ret = 0;
    }
    if (u32Ret == 0)
        return 0;
    if (enWords == FLAG_WORDS_E::Signed)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rescode enable, err[%d]", static_cast<int>(u32Ret));
    else if (enWords == FLAG_WORDS_E::Unsigned)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rescode enable, err[%u]", u32Ret);
    else
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rescode enable");
    return u32Ret;
}

/* Schedule, linkage rule and channel name, in the queries' order. */
uint32_t ReadPlanLinkName(const VMP_RES_CODE_S &stCode, uint32_t u32PlanType, uint16_t u16AlarmType,
                          CONF_LINK_RULE *pstRule, CONF_DETECT_READ_S *pstOut)
{
    // The three reads run one after another and the first failure ends them, so on an error the
    // later parts of pstOut and pstRule have not been filled. Callers therefore use them only
    // after a return of 0.
    uint32_t u32Ret = plan_QueryPlanNode(&stCode, u32PlanType, &pstOut->stPlan);
    if (u32Ret != 0) {
        if (u32PlanType == PLAN_TYPE_TAMPER)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query VideoProof plan info, err[%d]", static_cast<int>(u32Ret));
        else
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query plan, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The rule's result has to be initialised before __CONF_GetLinkageAction is handed the rule.
    // Both steps share one log line, so the message about the linkage action can also stem from a
    // failed InitResult.
    u32Ret = pstRule->InitResult();
    if (u32Ret == 0)
        u32Ret = __CONF_GetLinkageAction(&stCode, u16AlarmType, pstRule);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get linkage action, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The resource code tells Cfg_Get which channel's name is wanted, so it has to be in the
    // record before the call.
    pstOut->stName.stResCode = stCode;
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &pstOut->stName);
    if (u32Ret == CFG_E_NOREC)
        u32Ret = 0; /* an unnamed channel answers an empty name */
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query chl name, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

/* The schedule's table as IE 9. */
void FillPlan(VMP_PLAN_S *pstIe, const CFG_PLAN_S &stPlan)
{
    // The byte count comes from the IE, not from the stored plan: au32Section must hold at least
    // sizeof(VMP_PLAN_S) bytes in the same layout. Changing either structure means changing the
    // other.
    memcpy(pstIe, stPlan.au32Section, sizeof(*pstIe));
}

/* Answers a failed step with its code. */
uint32_t Fail(VMP_MSG_OBJ_S *pstMsg, uint32_t u32Ret)
{
    (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
    // Hands back the code of the failed step. The result of sending is dropped on purpose, so a
    // handler can end with "return Fail(...)" and still report the original error.
    return u32Ret;
}

/* Encodes the reserved response; a failure is answered with its code. */
template <class T>
uint32_t EncodeRsp(T *pstMsg)
{
    // Presence flags and entry counts must be set before this call, and the bodies are written
    // after it. On failure the response has already been sent, so the caller must return without
    // answering again. The client sees the encoder's own code, while the three query handlers
    // return CONF_E_ENCODE.
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
    }
    return u32Ret;
}

/* Each read names its record and the resource code's four bytes. */
#define CONF_LOG_CODE(u32Ret, FMT, stCode)                                                                         \
    CONF_LOG(BP_LOG_ERROR, (u32Ret), FMT, static_cast<int>(u32Ret), (stCode).u8DevType, (stCode).u8ResType,         \
             (stCode).u8MappingChlIndex, (stCode).u8ChlID)

} // namespace

// Builds one motion record from two sources chosen by u8DevType: 16 asks the area manager, 17
// reads the camera node, and another value gives BP_E_PARAM. The output is reset first, so fields
// a source does not supply read as 0. Both the motion query and the profiles query rely on this.
uint32_t __CONF_GetMotionDetection(const VMP_RES_CODE_S *pstCode, CFG_MOTION_AREA_S *pstImage)
{
    *pstImage = CFG_MOTION_AREA_S{};
    // The area manager receives nothing but pstImage, so the channel has to be in the record
    // before the call below.
    pstImage->stResCode = *pstCode;
    uint32_t u32Ret = 0;
    if (pstCode->u8DevType == 16) {
        u32Ret = CONF_Areamgr_QryMotionDetection(pstImage);
        // This source is always reported as rectangles. The motion query picks its area IE by this
        // value, so it is set here whatever the area manager returned.
        pstImage->u8AreaKind = VMP_AREA_RECT;
    } else if (pstCode->u8DevType == 17) {
        CONF_IPC_MOTION_NODE_S stNode{};
        // A false return carries no error code, so BP_E_GENERAL stands in for it. The shared log
        // line at the end then reports the failure a second time, with the resource code.
        if (!CONF_Motion_GetIpc(pstCode, &stNode)) {
            CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__CONF_Get_MovDetectChanCB failed");
            u32Ret = BP_E_GENERAL;
        } else {
            pstImage->u32Sensitivity = stNode.u32Sensitivity;
            pstImage->u8AreaKind = stNode.u8AreaKind;
            // What is copied depends on the kind. Rectangles bring just astArea, so the two delays
            // and u8MinCount stay 0; both grid kinds bring the whole unArea with delays and count.
            // An unknown kind keeps its number and sensitivity but gets an empty area, and still
            // returns 0.
            if (stNode.u8AreaKind == VMP_AREA_RECT) {
                memcpy(pstImage->unArea.astArea, stNode.unArea.astArea, sizeof(stNode.unArea.astArea));
            } else if (stNode.u8AreaKind == VMP_AREA_GRID || stNode.u8AreaKind == VMP_AREA_GRID_EX) {
                pstImage->unArea = stNode.unArea;
                pstImage->u16AlarmOnDelay = stNode.u16AlarmOnDelay;
                pstImage->u16AlarmOffDelay = stNode.u16AlarmOffDelay;
                pstImage->u8MinCount = stNode.u8MinCount;
            }
        }
    } else {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", pstCode->u8DevType);
        // Leaves at once because the bad type has just been logged; falling through would add a
        // second line about a failed area query that never ran.
        return BP_E_PARAM;
    }
    if (u32Ret != 0)
        CONF_LOG_CODE(u32Ret, "[%d]Failed to query move detect area[%d %d %d %d]", *pstCode);
    return u32Ret;
}

// Same choice of source by u8DevType as for motion, but tamper has a single rectangle, so no area
// kind or delays are involved. The record is cleared and given its resource code first; on a
// failure the caller should go by the returned code, not by the contents.
uint32_t __CONF_GetTamperProof(const VMP_RES_CODE_S *pstCode, CFG_TAMPER_AREA_S *pstImage)
{
    *pstImage = CFG_TAMPER_AREA_S{};
    pstImage->stResCode = *pstCode;
    uint32_t u32Ret = 0;
    if (pstCode->u8DevType == 16) {
        u32Ret = CONF_Areamgr_QryTamperProof(pstImage);
        if (u32Ret != 0)
            CONF_LOG_CODE(u32Ret, "[%d]Failed to query VideoProof info[%d %d %d %d]", *pstCode);
    } else if (pstCode->u8DevType == 17) {
        CONF_IPC_TAMPER_NODE_S stNode{};
        if (!CONF_Tamper_GetIpc(pstCode, &stNode)) {
            // Set before logging because both messages print the code, and the lookup itself
            // reports nothing beyond true or false.
            u32Ret = BP_E_GENERAL;
            CONF_LOG(BP_LOG_ERROR, u32Ret, "__CONF_Get_TamperProofChanCB failed");
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to __CONF_GetIPCTamperProofInfo area[%d %d %d %d]",
                     static_cast<int>(u32Ret), pstCode->u8DevType, pstCode->u8ResType, pstCode->u8MappingChlIndex,
                     pstCode->u8ChlID);
        } else {
            pstImage->u32Sensitivity = stNode.u32Sensitivity;
            pstImage->stArea = stNode.stArea;
        }
    } else {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%d]", pstCode->u8DevType);
        u32Ret = BP_E_PARAM;
    }
    return u32Ret;
}

// Works in three stages: read everything into locals, set counts and presence flags and encode,
// then write the bodies. Failures in the first stage are answered through Fail, an encoding
// failure by EncodeRsp, and the last stage by CONF_SendObjRsp. Keeping the reads first means the
// area kind is known when the response is laid out.
uint32_t CONF_ProcMovDetecQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MOV_DETEC_QRY_MSG_S>(pstObj);
    // On a non-zero result the handler just leaves and sends nothing itself.
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    // Taken by value, since the same code is the key for the reads below and is needed again for
    // the channel header after the response has been built.
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_DETECT_READ_S stRead;
    CONF_LINK_RULE stRule;
    CFG_MOTION_AREA_S stImage{};
    u32Ret = ReadFlag(stCode, CFG_MOTION_ENABLE_CMD, &stRead.u32Flag, FLAG_WORDS_E::Bare);
    if (u32Ret == 0) {
        u32Ret = __CONF_GetMotionDetection(&stCode, &stImage);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get motin detection");
    }
    // Each step is guarded by u32Ret == 0, so the first error falls through the remaining guards
    // unchanged and reaches Fail.
    if (u32Ret == 0)
        u32Ret = ReadPlanLinkName(stCode, PLAN_TYPE_MOTION, ALARM_TYPE_MOTION, &stRule, &stRead);
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0)
        return Fail(pstMsg, u32Ret);
    // One number sizes the linkage run, the snapshot run and the later call to
    // __CONF_LinkageRuleToIE. Taking it once keeps the three in agreement.
    const uint32_t u32N = CONF_LinkBlocks();
    pstMsg->stLinkage.SetCount(u32N);
    pstMsg->stSnapChl.SetCount(u32N);
    pstMsg->stPlan.u32Present = 1;
    pstMsg->stSensitive.u32Present = 1;
    pstMsg->u16AreaKind = stImage.u8AreaKind;
    // Rectangles get CONF_AREA_NUM entries, which is exactly how far the fill loop below goes. For
    // a grid kind the run is empty and the loop must not run, hence the same test on u8AreaKind in
    // both places.
    pstMsg->stArea.SetCount(stImage.u8AreaKind == VMP_AREA_RECT ? CONF_AREA_NUM : 0);
    if (EncodeRsp(pstMsg) != 0)
        return CONF_E_ENCODE;
    VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stRead.stName.szName);
    pstMsg->stEnabled.Body()->u32Value = stRead.u32Flag;
    pstMsg->stSensitive.Body()->u32Sensitive = stImage.u32Sensitivity;
    if (stImage.u8AreaKind == VMP_AREA_RECT) {
        // The loop index becomes the first argument of CONF_RectFromArea as a byte, so
        // CONF_AREA_NUM must not exceed 256.
        for (uint32_t i = 0; i < CONF_AREA_NUM; i++)
            *pstMsg->stArea.At(i) = CONF_RectFromArea(static_cast<uint8_t>(i), stImage.unArea.astArea[i]);
    } else if (stImage.u8AreaKind == VMP_AREA_GRID) {
        CONF_GridToIe(pstMsg->stAreaGrid.Body(), stImage.unArea, stImage.u16AlarmOnDelay, stImage.u16AlarmOffDelay,
                      stImage.u8MinCount);
    } else if (stImage.u8AreaKind == VMP_AREA_GRID_EX) {
        CONF_GridToIe(pstMsg->stAreaGridEx.Body(), stImage.unArea, stImage.u16AlarmOnDelay,
                      stImage.u16AlarmOffDelay, stImage.u8MinCount);
    }
    FillPlan(pstMsg->stPlan.Body(), stRead.stPlan);
    // Comes last because its result decides the code sent with the response. If the conversion
    // fails, the other bodies are already filled but the client still gets the error code.
    u32Ret = __CONF_LinkageRuleToIE(stRule.Rule(), pstMsg->stLinkage.Ie(0), u32N, pstMsg->stSnapChl.Ie(0),
                                    pstMsg->stSnapChl.Count());
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Follows the same stages as the motion query: reads, then layout, then bodies. It differs in
// carrying one rectangle and no snapshot channels, so there is no choice of area kind.
uint32_t CONF_ProcVideoTamperProofQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_PROOF_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_DETECT_READ_S stRead;
    CONF_LINK_RULE stRule;
    CFG_TAMPER_AREA_S stImage{};
    u32Ret = ReadFlag(stCode, CFG_TAMPER_ENABLE_CMD, &stRead.u32Flag, FLAG_WORDS_E::Signed);
    if (u32Ret == 0) {
        u32Ret = __CONF_GetTamperProof(&stCode, &stImage);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query VideoProof info, err[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret == 0)
        u32Ret = ReadPlanLinkName(stCode, PLAN_TYPE_TAMPER, ALARM_TYPE_TAMPER, &stRule, &stRead);
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0)
        return Fail(pstMsg, u32Ret);
    const uint32_t u32N = CONF_LinkBlocks();
    pstMsg->stSensitive.u32Present = 1;
    // A count of 1 matches the single At(0) written below.
    pstMsg->stArea.SetCount(1);
    pstMsg->stPlan.u32Present = 1;
    pstMsg->stLinkAction.SetCount(u32N);
    if (EncodeRsp(pstMsg) != 0)
        return CONF_E_ENCODE;
    VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stRead.stName.szName);
    pstMsg->stEnabled.Body()->u32Value = stRead.u32Flag;
    pstMsg->stSensitive.Body()->u32Sensitive = stImage.u32Sensitivity;
    *pstMsg->stArea.At(0) = CONF_RectFromArea(0, stImage.stArea);
    FillPlan(pstMsg->stPlan.Body(), stRead.stPlan);
    // Tamper answers have no run of snapshot channels, so the converter gets a null pointer
    // together with a count of 0. The two must go together.
    u32Ret = __CONF_LinkageRuleToIE(stRule.Rule(), pstMsg->stLinkAction.Ie(0), u32N, nullptr, 0);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// The shortest of the three queries, since video loss has no area or sensitivity to read. Flag,
// schedule, linkage and name are fetched first, and the response is created only when they have
// succeeded.
uint32_t CONF_ProcVideoLossQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_LOSS_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_DETECT_READ_S stRead;
    CONF_LINK_RULE stRule;
    u32Ret = ReadFlag(stCode, CFG_VIDEO_LOSS_ENABLE_CMD, &stRead.u32Flag, FLAG_WORDS_E::Signed);
    if (u32Ret == 0)
        u32Ret = ReadPlanLinkName(stCode, PLAN_TYPE_VIDEO_LOSS, ALARM_TYPE_VIDEO_LOSS, &stRule, &stRead);
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0)
        return Fail(pstMsg, u32Ret);
    const uint32_t u32N = CONF_LinkBlocks();
    pstMsg->stPlan.u32Present = 1;
    pstMsg->stLinkAction.SetCount(u32N);
    pstMsg->stLinkSnap.SetCount(u32N);
    if (EncodeRsp(pstMsg) != 0)
        return CONF_E_ENCODE;
    pstMsg->stEnabled.Body()->u32Value = stRead.u32Flag;
    VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stRead.stName.szName);
    FillPlan(pstMsg->stPlan.Body(), stRead.stPlan);
    u32Ret = __CONF_LinkageRuleToIE(stRule.Rule(), pstMsg->stLinkAction.Ie(0), u32N, pstMsg->stLinkSnap.Ie(0),
                                    pstMsg->stLinkSnap.Count());
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Applies one request to each target in turn and answers once, after the loop. The first failure
// stops it: targets handled before keep their new settings, later ones are untouched, and the
// answer carries that error.
uint32_t CONF_ProcVideoLossCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_LOSS_CFG_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    // Keeps "not sent" apart from "sent as 0". Without the IE the pointer is null, whereas a sent
    // 0 gives a valid pointer to 0, and __CONF_SetResCodeEnableFlag receives that difference.
    const uint32_t u32Enable = pstMsg->stEnabled.Body() != nullptr ? pstMsg->stEnabled.Body()->u32Value : 0;
    const uint32_t *pu32Enable = pstMsg->stEnabled.Body() != nullptr ? &u32Enable : nullptr;
    /* Every copy-to entry is a target (255 entries: 256 targets). */
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        // Called before the writes, so a target whose write then fails has gone through here too,
        // while targets after the break have not.
        CONF_OptLog(512, &stT, pstMsg->stUserLog.Body());
        uint32_t u32Flag = 0;
        u32Ret = __CONF_SetResCodeEnableFlag(&stT, pu32Enable, CFG_VIDEO_LOSS_ENABLE_CMD, &u32Flag);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rescode enable flag");
            break;
        }
        // Needs the flag that the previous call returned for this target, not the one from the
        // request, which may be absent. The order of the two calls therefore matters.
        u32Ret = CONF_SetPlanAndLinkage(pstMsg, stT, PLAN_TYPE_VIDEO_LOSS, u32Flag);
        if (u32Ret != 0)
            break;
    }
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

// Gathers a channel's name, streams, audio, PTZ, motion and tamper data into one response. The
// response is created first, so later errors skip the remaining steps and are answered at the
// single send at the end. Only a failed creation returns without an answer.
uint32_t CONF_ProcQryProFilesInfoReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_PROFILES_INFO_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_QRY_PROFILES_INFO_INNER);
        CONF_SendObjRsp(pstMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_CHL_NAME_S stName{stCode, {}};
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    if (u32Ret == CFG_E_NOREC)
        u32Ret = 0;
    // This count later sizes three stream runs, so it has to be known before the encode.
    uint16_t u16Streams = 0;
    const CONF_VIDEO_STREAM_S *pstTable = nullptr;
    if (u32Ret == 0) {
        u32Ret = Conf_VP_GetVideoStreamInfo(&stCode, &u16Streams, &pstTable);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video stream info, err[%u]", u32Ret);
    }
    // Room for four audio streams. The fill loop indexes this array up to u16Audio, so that count
    // must not go above 4.
    std::array<CONF_AUDIO_STREAM_S, 4> astAudio{};
    uint16_t u16Audio = 0;
    if (u32Ret == 0) {
        u32Ret = Conf_VP_GetAudioStreamParam(&stCode, &astAudio, &u16Audio);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get audio stream paramater, err[%d]", static_cast<int>(u32Ret));
    }
    uint32_t u32PtzFlag = 0;
    // Sized after the IE so that the later copy of sizeof(stPtz) bytes stays inside the buffer.
    uint8_t au8Ptz[sizeof(VMP_PTZ_INFO_S)]{};
    if (u32Ret == 0) {
        u32Ret = Conf_VP_GetOnsPtzParam(&stCode, &u32PtzFlag, au8Ptz);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ptz paramater, err[%d]", static_cast<int>(u32Ret));
    }
    uint32_t u32MotionFlag = 0;
    uint32_t u32TamperFlag = 0;
    CFG_MOTION_AREA_S stMotion{};
    CFG_TAMPER_AREA_S stTamper{};
    if (u32Ret == 0)
        u32Ret = ReadFlag(stCode, CFG_MOTION_ENABLE_CMD, &u32MotionFlag, FLAG_WORDS_E::Bare);
    if (u32Ret == 0) {
        u32Ret = __CONF_GetMotionDetection(&stCode, &stMotion);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get motin detection");
    }
    if (u32Ret == 0)
        u32Ret = ReadFlag(stCode, CFG_TAMPER_ENABLE_CMD, &u32TamperFlag, FLAG_WORDS_E::Unsigned);
    if (u32Ret == 0) {
        u32Ret = __CONF_GetTamperProof(&stCode, &stTamper);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query VideoProof info, err[%u]", u32Ret);
    }
    if (u32Ret == 0) {
        // V1, V2 and the extension get the same count because entry i of each describes the same
        // stream; the callback below hands them out as a triple.
        pstMsg->stVideoInfoV1.SetCount(u16Streams);
        pstMsg->stVideoInfoV2.SetCount(u16Streams);
        pstMsg->stExtendStream.SetCount(u16Streams);
        pstMsg->stAudio.SetCount(u16Audio);
        // The flag must be exactly 1. The fill step tests this presence value again before it
        // touches the PTZ body.
        pstMsg->stPtzInfo.u32Present = u32PtzFlag == 1 ? 1 : 0;
        // Two entries in a fixed order: index 0 is motion, index 1 is tamper.
        pstMsg->stEnable.SetCount(2);
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg[%u]", u32Ret);
    }
    if (u32Ret == 0) {
        VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stName.szName);
        // The callback is how the stream code reaches the encoded entries, so it can be used only
        // after the encode and with i below u16Streams.
        u32Ret = Conf_VP_GetVideoStreamParam(&stCode, u16Streams, [&](uint32_t i) {
            return CONF_STREAM_IES_S{pstMsg->stVideoInfoV1.At(i), pstMsg->stVideoInfoV2.At(i),
                                     pstMsg->stExtendStream.At(i)};
        });
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video stream paramater, err[%u]", u32Ret);
    }
    if (u32Ret == 0) {
        for (uint32_t k = 0; k < u16Audio; k++) {
            const CONF_AUDIO_STREAM_S &stA = astAudio[k];
            VMP_STREAM_AUDIO_INFO_S *pstIe = pstMsg->stAudio.At(k);
            pstIe->u8StreamIndex = stA.u8Index;
            // Narrowed to 16 bits, so just the low half survives: 70000 would be sent as 4464. The
            // 8-bit parameters below are widened and lose nothing.
            pstIe->u16ParamA = static_cast<uint16_t>(stA.u32ParamA);
            pstIe->u32ParamB = stA.u8ParamB;
            pstIe->u32ParamC = stA.u8ParamC;
            pstIe->u32ParamD = stA.u8ParamD;
            pstIe->u32AudioWord = stA.u32Audio;
        }
        if (pstMsg->stPtzInfo.u32Present != 0) {
            VMP_PTZ_INFO_S stPtz{};
            memcpy(&stPtz, au8Ptz, sizeof(stPtz));
            // Word 6 starts at byte 6 * 4 = 24. One byte is assigned to a 16-bit field, so the
            // value is 0 to 255 and replaces what the copy put there.
            stPtz.u16Value = au8Ptz[24]; /* the low byte of word 6 */
            // Cleared after the copy, which would otherwise carry the source bytes at these
            // positions into the response.
            stPtz.au8Reserved[0] = stPtz.au8Reserved[1] = 0;
            *pstMsg->stPtzInfo.Body() = stPtz;
        }
        // Anything other than 1 is answered as 0, so a stored 2 reads as off here, whereas the
        // motion query returns the stored number unchanged.
        pstMsg->stEnable.At(0)->u32Value = u32MotionFlag == 1 ? 1 : 0;
        pstMsg->stMotionSensitive.Body()->u32Sensitive = stMotion.u32Sensitivity;
        CONF_GridToIe(pstMsg->stMotionArea.Body(), stMotion.unArea, stMotion.u16AlarmOnDelay,
                      stMotion.u16AlarmOffDelay, stMotion.u8MinCount);
        pstMsg->stEnable.At(1)->u32Value = u32TamperFlag == 1 ? 1 : 0;
        pstMsg->stTamperSensitive.Body()->u32Sensitive = stTamper.u32Sensitivity;
        *pstMsg->stTamperArea.Body() = CONF_RectFromArea(0, stTamper.stArea);
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}
