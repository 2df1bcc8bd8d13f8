/*
 * Intrusion (field) detection: slot 2 of "smart" (ability 11), plan type
 * 11, linkage alarm type 8; up to 4 areas with three values each.
 */
#include "src/smart/smart_detect.h"

namespace {

// Holds just types, numbers and texts. The copying between messages and block comes from
// SMART_AREA_TRAITS, whose second argument, 3, is the number of values per area, so a change in
// the per-area values has to be matched there and not in this structure.
struct IntrusionDesc {
    using QryMsg = VMP_SMART_QRY_INTRUSION_INFO_MSG_S;
    using SetMsg = VMP_SMART_SET_INTRUSION_INFO_MSG_S;
    using PutMsg = VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S;
    using InnerMsg = VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S;
    // Each creator belongs to the alias and the command number of the same message. With auto the
    // compiler does not compare them here, so a creator taken from another detection could go
    // unnoticed at this point.
    static constexpr auto CreateQry = VMP_CreateSmartQryIntrusionInfoMsg;
    static constexpr auto CreateSet = VMP_CreateSmartSetIntrusionInfoMsg;
    static constexpr auto CreatePut = VMP_CreateSmartPutIntrusionInfoInnerMsg;
    static constexpr auto CreateInner = VMP_CreateSmartSetIntrusionInfoInnerMsg;
    static constexpr uint16_t kQryCmd = VMP_MSG_SMART_QRY_INTRUSION_INFO;
    static constexpr uint16_t kSetCmd = VMP_MSG_SMART_SET_INTRUSION_INFO;
    static constexpr uint16_t kPutCmd = VMP_MSG_SMART_PUT_INTRUSION_INFO_INNER;
    static constexpr uint16_t kInnerCmd = VMP_MSG_SMART_SET_INTRUSION_INFO_INNER;
    static constexpr uint32_t kPlanType = PLAN_TYPE_INTRUSION;
    // Not the slot number, which is 2, nor the plan type, which is 11. The three numberings are
    // independent, so none may be used in place of another.
    static constexpr uint16_t kAlarmType = 8;
    static constexpr uint16_t kOptMinor = 589;
    static constexpr const char *kTxtSet = "Success to set intrusion info";
    static constexpr const char *kTxtSetInner = "Success to set(inner) intrusion info";
    static constexpr const char *kTxtPut = "Success to put intrusion info";
    static constexpr const char *kTxtQry = "Success to qry intrusion info";
    static constexpr const char *kTxtNoBlock = "Failed to qry intrusion info from CB";
    static constexpr const char *kTxtNoCfg = "Failed to qry intrusion info from cfg";
    static constexpr const char *kTxtMod = "Failed to __SMART_ModIntrusionInfo";
    static constexpr const char *kTxtSave = "Failed to __SMART_SaveIntrusionCfg";
};

using IntrusionOpt = SMART_DETECT_OPT<SMART_AREA_TRAITS<IntrusionDesc, 3>>;

} // namespace

// Gives the template's static method a name that can be used outside this file, since IntrusionOpt
// sits in the unnamed namespace. The three wrappers below do the same for set, put and inner set.
uint32_t SMART_ProcQryIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return IntrusionOpt::Qry(pstObj, pvMod);
}

uint32_t SMART_ProcSetIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return IntrusionOpt::Set(pstObj, pvMod);
}

uint32_t SMART_ProcPutIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return IntrusionOpt::Put(pstObj, pvMod);
}

uint32_t SMART_ProcSetIntrusionInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return IntrusionOpt::SetInner(pstObj, pvMod);
}

// Registration depends on the ability call: any nonzero result is logged at detail level and ends
// the function with the intrusion slot not registered.
void SMART_IntrusionCtor()
{
    if (BP_Ability_Set(SMART_ABILITY_INTRUSION) != 0) {
        /* The board lacks the feature: no fault. */
        SMART_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Failed to set ability");
        return;
    }
    // The handler order is query, set, put, inner set; equal signatures mean that the compiler
    // cannot notice a swap.
    SMART_RegOption(SMART_SLOT_INTRUSION,
                    IntrusionOpt::Option(SMART_ProcQryIntrusionMsg, SMART_ProcSetIntrusionMsg,
                                         SMART_ProcPutIntrusionMsg, SMART_ProcSetIntrusionInnerMsg));
}
