/*
 * Module "plan": the schedule lists, built at registration, walked by a
 * one-second timer in the module's context; the holiday messages 616 to
 * 620; the answers to its own plan messages.
 */
#include "platform/bp/bp_mod.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/plan/plan_internal.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

// Each row ties a holiday command to its message type, its create function and its handler.
// __mod_recv looks requests up here, and Module_Plan_CmdRows hands out the same rows.
const CORE_CMD_ROW_S g_astPlanCmds[] = {
    CORE_CMD_ROW(VMP_MSG_ADD_HOLIDAY, VMP_ADD_HOLIDAY_MSG_S, VMP_CreateAddHolidayMsg, PLAN_AddHoliday),
    CORE_CMD_ROW(VMP_MSG_DEL_HOLIDAY, VMP_DEL_HOLIDAY_MSG_S, VMP_CreateDelHolidayMsg, PLAN_DelHoliday),
    CORE_CMD_ROW(VMP_MSG_QRY_HOLIDAY_LIST, VMP_QRY_HOLIDAY_LIST_MSG_S, VMP_CreateQryHolidayListMsg, PLAN_QueryHoliday),
    CORE_CMD_ROW(VMP_MSG_ENABLE_HOLIDAY, VMP_ENABLE_HOLIDAY_MSG_S, VMP_CreateEnableHolidayMsg, PLAN_EnableHoliday),
    CORE_CMD_ROW(VMP_MSG_MODIFY_HOLIDAY, VMP_MODIFY_HOLIDAY_MSG_S, VMP_CreateModifyHolidayMsg, PLAN_ModifyHoliday),
};

// Both the type and the command must match: a request carrying one of these three commands is not
// an answer.
bool IsPlanAnswer(const BP_MSG_HEAD_S *pstMsg)
{
    return (pstMsg->u8Type == BP_MSG_TYPE_RSP_OK || pstMsg->u8Type == BP_MSG_TYPE_RSP_FAIL) &&
           (pstMsg->u16Command == VMP_MSG_PLAN_REPORT_STORE_INNER ||
            pstMsg->u16Command == VMP_MSG_ALARM_GUARD_PLAN_INNER || pstMsg->u16Command == VMP_MSG_PIC_GRAB_REPORT_INNER);
}

// Answers to the plan's own messages end here in PLAN_RecvRspMsg; everything else takes the
// default path.
uint32_t PlanMsgProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    if (pstMsg == nullptr)
        return BP_E_NULL;
    if (IsPlanAnswer(pstMsg)) {
        PLAN_RecvRspMsg(pstMsg);
        return BP_OK;
    }
    return Module_DefaultMsgProc(pstMsg, pArg);
}

// Only requests become command objects from the table; for other types it returns nullptr.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astPlanCmds, pstMod->u32ModId, pstMsg);
}

// The order matters: the holiday bitmap and the lists must stand before the timer starts walking
// them, and the module is published last, once all of it works.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // Valid because Module_Plan_Create asks for an object of PLAN_MOD_S size.
    auto *pstPlan = reinterpret_cast<PLAN_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_RegProc(pstMod, PlanMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    PLAN_HolidayReset();
    if ((u32Ret = PLAN_InitHoliday()) != BP_OK)
        return u32Ret;
    if ((u32Ret = PLAN_BuildLists()) != BP_OK)
        return u32Ret;
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC, .u32Expire = 1000, .pfnProc = PLAN_TimerProc, .pArg = nullptr,
                      .u32TimerId = 0};
    if ((u32Ret = BP_TMR_RegTimerProc(pstMod->hModHandle, &stTmr)) != BP_OK) {
        PLAN_LOG(BP_LOG_SEVERE, u32Ret, "Failed To Init Plan Timer!");
        // The lists must be freed here: the module is not published yet, so __mod_deinit would
        // leave them alone.
        PLAN_FreeLists();
        return u32Ret;
    }
    pstPlan->u32TimerId = stTmr.u32TimerId;
    /* The services reach the module (its handle for events, its id as the
     * sender of plan messages) from here on. */
    g_pstPlanMod.store(pstPlan, std::memory_order_release);
    return BP_OK;
}

// Stops the timer first, so that no new tick is scheduled while the module and its lists are taken
// down. The default de-initialisation's result is returned.
uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstPlan = reinterpret_cast<PLAN_MOD_S *>(pstMod);
    if (pstPlan->u32TimerId != 0)
        (void)BP_TMR_Unregist(pstMod->hModHandle, pstPlan->u32TimerId);
    pstPlan->u32TimerId = 0;
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    // A copy, since a failed exchange overwrites it. Only the published instance clears the
    // pointer and frees the shared lists; one whose registration failed leaves them to their
    // owner.
    PLAN_MOD_S *pstExpected = pstPlan;
    if (g_pstPlanMod.compare_exchange_strong(pstExpected, nullptr))
        PLAN_FreeLists();
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

// The span refers to a static table, so it stays valid for the life of the process.
std::span<const CORE_CMD_ROW_S> Module_Plan_CmdRows()
{
    return g_astPlanCmds;
}

CORE_MOD_S *Module_Plan_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(PLAN_MOD_S), __mod_init, __mod_recv);
}
