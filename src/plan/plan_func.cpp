/* The schedule services over the configuration store (see plan.h). */
#include "src/plan/plan.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"

namespace {

struct PLAN_TYPE_INFO_S {
    uint32_t u32CfgId;
    const char *pszName;
};

/* Indexed by PLAN_ACTION_TYPE_E. */
const PLAN_TYPE_INFO_S g_astTypes[PLAN_TYPE_NUM] = {
    {CFG_RECORD_PLAN_CMD, "record_plan"},
    {CFG_ALARMIN_PLAN_CMD, "alarm_in_plan"},
    {CFG_VIDEOLOSS_PLAN_CMD, "video_loss_plan"},
    {CFG_MOTION_PLAN_CMD, "motion_plan"},
    {CFG_TAMPER_PLAN_CMD, "tamper_plan"},
    {CFG_SNAP_PLAN_CMD, "snap_plan"},
    {0, nullptr},
    {0, nullptr},
    {CFG_AUDIO_DETECT_PLAN_CMD, "audio_detect_plan"},
    {CFG_LINE_DETECT_PLAN_CMD, "line_detect_plan"},
    {CFG_FACE_DETECT_PLAN_CMD, "face_detect_plan"},
    {CFG_INTRUSION_PLAN_CMD, "intrusion_plan"},
    {CFG_EMAIL_PLAN_CMD, "email_plan"},
    {CFG_SWITCH_OUT_PLAN_CMD, "switch_out_plan"},
};

#define PLAN_DESC(id, name)                                                                                \
    {.u32CfgId = (id), .u32Size = sizeof(CFG_PLAN_S), .u32KeyOffset = offsetof(CFG_PLAN_S, stResCode),   \
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = (name), .pstCodec = nullptr,   \
     .u32Flags = 0}

const CFG_DESC_S g_astDescs[] = {
    PLAN_DESC(CFG_RECORD_PLAN_CMD, "record_plan"),
    PLAN_DESC(CFG_MOTION_PLAN_CMD, "motion_plan"),
    PLAN_DESC(CFG_TAMPER_PLAN_CMD, "tamper_plan"),
    PLAN_DESC(CFG_VIDEOLOSS_PLAN_CMD, "video_loss_plan"),
    PLAN_DESC(CFG_ALARMIN_PLAN_CMD, "alarm_in_plan"),
    PLAN_DESC(CFG_SNAP_PLAN_CMD, "snap_plan"),
    PLAN_DESC(CFG_AUDIO_DETECT_PLAN_CMD, "audio_detect_plan"),
    PLAN_DESC(CFG_LINE_DETECT_PLAN_CMD, "line_detect_plan"),
    PLAN_DESC(CFG_FACE_DETECT_PLAN_CMD, "face_detect_plan"),
    PLAN_DESC(CFG_INTRUSION_PLAN_CMD, "intrusion_plan"),
    PLAN_DESC(CFG_EMAIL_PLAN_CMD, "email_plan"),
    PLAN_DESC(CFG_SWITCH_OUT_PLAN_CMD, "switch_out_plan"),
};

/* Camera inputs and outputs announced per camera channel (mapping index):
 * {input count, output count}. */
struct PLAN_SWITCH_NUM_S {
    uint32_t u32In = 0;
    uint32_t u32Out = 0;
};
std::mutex g_mtxSwitch;
std::map<uint8_t, PLAN_SWITCH_NUM_S> g_mapSwitch;

bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

bool IsChlNode(const VMP_RES_CODE_S &stCode)
{
    uint32_t u32A = DEV_GET_ACHANN_NUM();
    for (uint32_t n = 1; n <= u32A + DEV_GET_DCHANN_NUM(); n++) {
        VMP_RES_CODE_S stChl{};
        CORE_GetChlResCode(n, &stChl);
        if (SameCode(stChl, stCode))
            return true;
    }
    return false;
}

/* A camera input or output {17, 0, m, 0, 7|8, 0, 0, n} announced for its
 * channel. */
bool IsIpcSwitchNode(const VMP_RES_CODE_S &stCode, uint8_t u8ResType)
{
    if (stCode.u8DevType != CORE_DEV_TYPE_IPC || stCode.u8ResType != u8ResType || stCode.u8ChlID == 0)
        return false;
    std::lock_guard<std::mutex> stLock(g_mtxSwitch);
    auto it = g_mapSwitch.find(stCode.u8MappingChlIndex);
    if (it == g_mapSwitch.end())
        return false;
    uint32_t u32Num = u8ResType == CORE_RES_ALARM_IN ? it->second.u32In : it->second.u32Out;
    return stCode.u8ChlID <= u32Num;
}

bool IsLocalIndexed(const VMP_RES_CODE_S &stCode, uint8_t u8ResType, uint32_t u32Num)
{
    for (uint32_t i = 1; i <= u32Num; i++) {
        VMP_RES_CODE_S stOwn{};
        if (u8ResType == CORE_RES_ALARM_IN)
            CORE_GetAlarmInResCode(i, &stOwn);
        else
            CORE_GetAlarmOutResCode(i, &stOwn);
        if (SameCode(stOwn, stCode))
            return true;
    }
    return false;
}

/* Whether the engine would hold a node of this kind for the code. */
bool NodeExists(const VMP_RES_CODE_S &stCode, uint32_t u32Type)
{
    switch (u32Type) {
    case PLAN_TYPE_ALARM_IN:
        return IsLocalIndexed(stCode, CORE_RES_ALARM_IN, DEV_GET_ALARM_IN_NUM()) ||
               IsIpcSwitchNode(stCode, CORE_RES_ALARM_IN);
    case PLAN_TYPE_SWITCH_OUT:
        return IsLocalIndexed(stCode, CORE_RES_ALARM_OUT, DEV_GET_ALARM_OUT_NUM()) ||
               IsIpcSwitchNode(stCode, CORE_RES_ALARM_OUT);
    case PLAN_TYPE_EMAIL: {
        VMP_RES_CODE_S stMail{};
        CORE_GetEmailResCode(&stMail);
        return SameCode(stMail, stCode);
    }
    case PLAN_TYPE_SNAP:
        return DRV_DevSupportSnap() == 1 && IsChlNode(stCode);
    case PLAN_TYPE_RECORD_EXT:
    case PLAN_TYPE_GA:
        return false; /* built only by the engine itself */
    default:
        return u32Type < PLAN_TYPE_NUM && IsChlNode(stCode);
    }
}

/* The record of an existing node: stored, else its start value. */
uint32_t ReadNode(const VMP_RES_CODE_S &stCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    CFG_PLAN_S stPlan{};
    stPlan.stResCode = stCode;
    uint32_t u32Ret = Cfg_Get(PLAN_CfgIdOfType(u32Type), &stPlan);
    if (u32Ret == CFG_E_NOREC) {
        stPlan = CFG_PLAN_S{};
        stPlan.stResCode = stCode;
        if (stCode.u8DevType != CORE_DEV_TYPE_IPC || stCode.u8ResType != CORE_RES_VIDEO) {
            stPlan.u32Enable = 1;
            for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
                stPlan.au32Section[d][0] = PLAN_Section(0, 1440, 0);
        }
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK)
        return u32Ret;
    stPlan.u32PlanType = u32Type;
    *pstPlan = stPlan;
    return BP_OK;
}

uint32_t SetSwitchNum(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num, bool bIn)
{
    if (pstChlCode == nullptr)
        return BP_E_NULL;
    if (pstChlCode->u8DevType != CORE_DEV_TYPE_IPC)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> stLock(g_mtxSwitch);
    PLAN_SWITCH_NUM_S &stNum = g_mapSwitch[pstChlCode->u8MappingChlIndex];
    (bIn ? stNum.u32In : stNum.u32Out) = u32Num;
    return BP_OK;
}

} // namespace

uint32_t PLAN_CfgIdOfType(uint32_t u32Type) { return u32Type < PLAN_TYPE_NUM ? g_astTypes[u32Type].u32CfgId : 0; }

uint32_t plan_QueryPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    if (pstCode == nullptr || pstPlan == nullptr)
        return BP_E_NULL;
    if (!NodeExists(*pstCode, u32Type)) {
        CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Can't find this plan!");
        return BP_E_GENERAL;
    }
    return ReadNode(*pstCode, u32Type, pstPlan);
}

uint32_t plan_ModifyPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, const void *pTable, uint32_t u32Enable)
{
    if (pstCode == nullptr || pTable == nullptr)
        return BP_E_NULL;
    if (!NodeExists(*pstCode, u32Type))
        return BP_E_GENERAL;
    CFG_PLAN_S stPlan{};
    stPlan.u32Enable = u32Enable;
    stPlan.stResCode = *pstCode;
    stPlan.u32PlanType = u32Type;
    memcpy(stPlan.au32Section, pTable, PLAN_TABLE_LEN);
    uint32_t u32Ret = Cfg_Set(PLAN_CfgIdOfType(u32Type), &stPlan);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan info of conf file, err[%u]", u32Ret);
    return u32Ret;
}

uint32_t PLAN_SetPlanEnableFlag(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable)
{
    if (pstCode == nullptr || !NodeExists(*pstCode, u32Type))
        return BP_E_PARAM;
    CFG_PLAN_S stPlan{};
    uint32_t u32Ret = ReadNode(*pstCode, u32Type, &stPlan);
    if (u32Ret == BP_OK) {
        stPlan.u32Enable = u32Enable;
        u32Ret = Cfg_Set(PLAN_CfgIdOfType(u32Type), &stPlan);
    }
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan info of conf file");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t PLAN_AddPlanNode4SwitchIn(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    return SetSwitchNum(pstChlCode, u32Num, true);
}

uint32_t PLAN_AddPlanNode4SwitchOut(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    return SetSwitchNum(pstChlCode, u32Num, false);
}

uint32_t PLAN_AddChlPlanNode(const VMP_RES_CODE_S *pstCode)
{
    (void)pstCode;
    return BP_OK;
}

uint32_t __PLAN_SendClearPlanEvent(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr && pstCode->u8DevType == CORE_DEV_TYPE_IPC) {
        std::lock_guard<std::mutex> stLock(g_mtxSwitch);
        g_mapSwitch.erase(pstCode->u8MappingChlIndex);
    }
    return BP_OK;
}

const CFG_DESC_S *PLAN_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}

void PLAN_ResetForTest()
{
    std::lock_guard<std::mutex> stLock(g_mtxSwitch);
    g_mapSwitch.clear();
}
