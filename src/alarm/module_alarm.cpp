/*
 * Module "alarm": the gate every alarm passes. Its command table, the
 * driver and channel events it listens to, and its three maintenance
 * displays; the work is in alarm_func.cpp.
 */
#include "platform/bp/bp_mt.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_stor.h"
#include "src/alarm/alarm_internal.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"

namespace {

const CORE_CMD_ROW_S g_astAlarmCmds[] = {
    CORE_CMD_ROW(VMP_MSG_QRY_DEV_TOTAL_ALARM, VMP_QRY_DEV_TOTAL_ALARM_MSG_S, VMP_CreateQryDevTotalAlarmMsg,
                 ALARM_ProcQueryDevActingAlarmInfo),
    CORE_CMD_ROW(VMP_MSG_ALARM_ABILITY, VMP_ALARM_ABILITY_MSG_S, VMP_CreateAlarmAbilityMsg, ALARM_ProcAbility),
    CORE_CMD_ROW(VMP_MSG_ALARM_REPORT, VMP_ALARM_REPORT_MSG_S, VMP_CreateAlmEventMsg, ALARM_ProcReport),
    CORE_CMD_ROW(VMP_MSG_ALARM_GUARD_PLAN_INNER, VMP_ALARM_GUARD_MSG_S, VMP_CreateAlarmGuardMsg, ALARM_ProcGuardPlan),
    CORE_CMD_ROW(VMP_MSG_GET_ALARM_NUM_TYPE_INNER, VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S, VMP_CreateGetAlarmNumTypeMsg,
                 ALARM_ProcAlarmInfoForDdns),
};

/* Peripheral warnings of the driver (major 2), the channel notices
 * (major 1: offline, deleted, plans cleared), the driver's detection
 * alarms among the media events (major 3) and the storage driver's disk
 * alarms (major 9 minor 1: disk offline and back, disk error, store near
 * full and its end, full), which carry the same alarm record. */
struct EventRow {
    uint32_t u32Major;
    uint32_t u32MinorMask;
    BP_EVENT_PROC_PF pfnProc;
};
const EventRow g_astAlarmEvents[] = {
    {.u32Major = 2, .u32MinorMask = 0xFFFFFFFFu, .pfnProc = ALARM_EveReport},
    {.u32Major = 1, .u32MinorMask = 0x4180u, .pfnProc = ALARM_DevNotify},
    {.u32Major = 3, .u32MinorMask = 0x1060000u, .pfnProc = ALARM_EveReport},
    {.u32Major = DRV_ALARM_EV_MAJOR, .u32MinorMask = DRV_ALARM_EV_REPORT, .pfnProc = ALARM_EveReport},
};

struct MtRow {
    BP_MT_DESC_S stDesc;
    BP_MT_PROC_PF pfnProc;
};
const MtRow g_astAlarmMt[] = {
    {.stDesc = {BP_MT_KIND_CMD, 0, "ability", "To Display alarm ability", 0, 0}, .pfnProc = ALARM_MtAbility},
    {.stDesc = {BP_MT_KIND_CMD, 0, "guardPlan", "To Display alarm guardplan", 0, 0}, .pfnProc = ALARM_MtGuardPlan},
    {.stDesc = {BP_MT_KIND_CMD, 0, "info", "To Display alarm info", 0, 0}, .pfnProc = ALARM_MtInfo},
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astAlarmCmds, pstMod->u32ModId, pstMsg);
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    auto *pstAlarm = reinterpret_cast<ALARM_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstAlarm->pstCtx->u32ModId = pstMod->u32ModId;
    pstAlarm->pstCtx->hMod = pstMod->hModHandle;
    for (const EventRow &stRow : g_astAlarmEvents) {
        const BP_EVENT_REG_S stEv = {.u32Major = stRow.u32Major, .u32MinorMask = stRow.u32MinorMask,
                                     .pfnProc = stRow.pfnProc, .pArg = pstMod};
        if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv)) != BP_OK)
            return u32Ret;
    }
    for (const MtRow &stRow : g_astAlarmMt)
        if ((u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, stRow.pfnProc, 1, &stRow.stDesc, nullptr)) != BP_OK)
            return u32Ret;
    /* The simulated board raises its alarm records through this module. */
    DRV_AlarmSetEventSender(pstMod->hModHandle);
    return BP_OK;
}

uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstAlarm = reinterpret_cast<ALARM_MOD_S *>(pstMod);
    DRV_AlarmSetEventSender(0);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    ALARM_CtxDestroy(pstAlarm->pstCtx);
    pstAlarm->pstCtx = nullptr;
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstAlarm = reinterpret_cast<ALARM_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 5);
    pstAlarm->pstCtx = ALARM_CtxCreate();
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

CORE_MOD_S *Module_Alarm_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(ALARM_MOD_S), __mod_init, __mod_recv);
}
