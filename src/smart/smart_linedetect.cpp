/*
 * Line-crossing detection: slot 3 of "smart" (ability 12), plan type
 * 9, linkage alarm type 6; up to 4 lines with two values each.
 */
#include "src/smart/smart_detect.h"

namespace {

// Same shape as IntrusionDesc, but combined with a value count of 2 in SMART_AREA_TRAITS. The two
// detections therefore differ in their message types, constants and that count, while the logic
// stays in the shared templates.
struct LineDesc {
    using QryMsg = VMP_SMART_QRY_LINEDETECT_INFO_MSG_S;
    using SetMsg = VMP_SMART_SET_LINEDETECT_INFO_MSG_S;
    using PutMsg = VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S;
    using InnerMsg = VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S;
    static constexpr auto CreateQry = VMP_CreateSmartQryLinedetectInfoMsg;
    static constexpr auto CreateSet = VMP_CreateSmartSetLinedetectInfoMsg;
    static constexpr auto CreatePut = VMP_CreateSmartPutLinedetectInfoInnerMsg;
    static constexpr auto CreateInner = VMP_CreateSmartSetLinedetectInfoInnerMsg;
    // Four commands per detection: query and set have their own numbers, and the two inner
    // messages have others. Each must match the alias and creator of its message above.
    static constexpr uint16_t kQryCmd = VMP_MSG_SMART_QRY_LINEDETECT_INFO;
    static constexpr uint16_t kSetCmd = VMP_MSG_SMART_SET_LINEDETECT_INFO;
    static constexpr uint16_t kPutCmd = VMP_MSG_SMART_PUT_LINEDETECT_INFO_INNER;
    static constexpr uint16_t kInnerCmd = VMP_MSG_SMART_SET_LINEDETECT_INFO_INNER;
    static constexpr uint32_t kPlanType = PLAN_TYPE_LINE_DETECT;
    // Line crossing has the highest slot of the three detections, 3, but the lowest alarm type: 6,
    // against 7 for face and 8 for intrusion. Do not derive one from the other.
    static constexpr uint16_t kAlarmType = 6;
    static constexpr uint16_t kOptMinor = 588;
    static constexpr const char *kTxtSet = "Success to set linedetect info";
    static constexpr const char *kTxtSetInner = "Success to set(inner) linedetect info";
    static constexpr const char *kTxtPut = "Success to put linedetect info";
    static constexpr const char *kTxtQry = "Success to qry linedetect info";
    // Differs from the next text just by the missing "cfg", so search the log for the full wording
    // to tell the two apart.
    static constexpr const char *kTxtNoBlock = "Failed to qry linedetect info";
    static constexpr const char *kTxtNoCfg = "Failed to qry linedetect cfg info";
    static constexpr const char *kTxtMod = "Failed to __SMART_ModLineDetectInfo";
    static constexpr const char *kTxtSave = "Failed to __SMART_SaveLineDetectCfg";
};

using LineOpt = SMART_DETECT_OPT<SMART_AREA_TRAITS<LineDesc, 2>>;

} // namespace

// This and the next three functions forward to LineOpt, which is not visible outside this file,
// and return its result unchanged.
uint32_t SMART_ProcQryLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return LineOpt::Qry(pstObj, pvMod);
}

uint32_t SMART_ProcSetLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return LineOpt::Set(pstObj, pvMod);
}

uint32_t SMART_ProcPutLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return LineOpt::Put(pstObj, pvMod);
}

uint32_t SMART_ProcSetLinedetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return LineOpt::SetInner(pstObj, pvMod);
}

// The slot is registered only after BP_Ability_Set has returned 0; otherwise the early return
// leaves line detection without handlers.
void SMART_LineDetectCtor()
{
    if (BP_Ability_Set(SMART_ABILITY_LINE) != 0) {
        /* The board lacks the feature: no fault. */
        SMART_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Failed to set ability");
        return;
    }
    SMART_RegOption(SMART_SLOT_LINE,
                    LineOpt::Option(SMART_ProcQryLinedetectMsg, SMART_ProcSetLinedetectMsg,
                                         SMART_ProcPutLinedetectMsg, SMART_ProcSetLinedetectInnerMsg));
}
