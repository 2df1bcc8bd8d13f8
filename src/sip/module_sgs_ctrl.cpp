/*
 * Module "sgs_ctrl": present when the board accepts the GB/T 28181
 * feature. Owns the device side's SIP stack and the "sg" log, routes what
 * the stack receives, and serves the GB/T 28181 and SIP settings.
 */
#include "platform/bp/bp_log.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_main.h"

#include <cstdio>

namespace {
namespace sgs_ctrl_module {
// Links a module whose life runs in fixed steps: the descriptor carries the factory, the factory
// names __mod_init and __mod_recv, and __mod_init installs the registration and start hooks.
// Registration attaches the module object and adds its MT commands; the start hook brings up the
// SIP stack and then the module itself. Incoming messages are matched against one command table,
// which is also handed out through Module_SgsCtrl_CmdRows.
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsCtrl_Create, 0, "sgs_ctrl"};

const CORE_CMD_ROW_S g_astCtrlCmds[] = {
    CORE_CMD_ROW(VMP_MSG_SET_GB_INFO, VMP_SET_GB_INFO_MSG_S, VMP_CreateSetGbInfoMsg, SGS_CTRL_SetGBInfoProc),
    CORE_CMD_ROW(VMP_MSG_GET_GB_INFO, VMP_GET_GB_INFO_MSG_S, VMP_CreateGetGbInfoMsg, SGS_CTRL_GetGBInfoProc),
    CORE_CMD_ROW(VMP_MSG_SET_SIP_INFO, VMP_SET_SIP_INFO_MSG_S, VMP_CreateSetSipInfoMsg, SGS_CTRL_SetSIPInfoProc),
    CORE_CMD_ROW(VMP_MSG_GET_SIP_INFO, VMP_GET_SIP_INFO_MSG_S, VMP_CreateGetSipInfoMsg, SGS_CTRL_GetSIPInfoProc),
    CORE_CMD_ROW(VMP_MSG_GB_PARAM_NOTIFY, VMP_GB_PARAM_NOTIFY_MSG_S, VMP_CreateGbParamNotifyMsg,
                 SGS_CTRL_GBParamNotifyRspProc),
};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Runs once Module_DefaultReg has succeeded and before the MT commands are registered on the
    // module's handle.
    SGS_CTRL_Attach(pstMod);
    return SGS_CTRL_RegMtCmds(pstMod->hModHandle);
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    // The stack comes up first: if it fails, its code is returned and BP_ModStart is not called.
    const uint32_t u32Ret = SGS_CTRL_StartStack(pstMod);
    return u32Ret != BP_OK ? u32Ret : BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    // A log that cannot be added does not stop the module: the result is dropped and init still
    // returns BP_OK.
    const BP_LOG_S stLog = {"sg", "/var/log/sg.log", BP_LOG_CHL_SG};
    (void)BP_Add_Log(&stLog);
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    return CORE_CreateFromTable(g_astCtrlCmds, pstMod->u32ModId, pstMsg);
}
} // namespace sgs_ctrl_module
} // namespace

std::span<const CORE_CMD_ROW_S> Module_SgsCtrl_CmdRows()
{
    // A view of the static table, not a copy, so it stays valid for the life of the program.
    return sgs_ctrl_module::g_astCtrlCmds;
}

CORE_MOD_S *Module_SgsCtrl_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), sgs_ctrl_module::__mod_init, sgs_ctrl_module::__mod_recv);
}

void Module_SgsCtrl_Ctor()
{
    /* A board without the GB/T 28181 feature is no fault. */
    const uint32_t u32Ret = Module_LinkDescIfAble(&sgs_ctrl_module::gstDesc, 1);
    if (u32Ret != 0 && u32Ret != BP_E_NOTSUPP)
        printf("core ability set gb28181 faild!!!!\n");
}
