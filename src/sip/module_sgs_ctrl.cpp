/*
 * Module "sgs_ctrl". Its commands are served by the sgs_ctrl subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command. It already carries the maintenance
 * print of the SIP stacks ("sip-stack-list"), as the owner of the device
 * side's stack.
 */
#include "src/frame/core_modules.h"
#include "src/sip/sadpt_main.h"

#include <cstdio>

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsCtrl_Create, 0, "sgs_ctrl"};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    return u32Ret != BP_OK ? u32Ret : SA_MT_RegCmds(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *, BP_MSG_HEAD_S *)
{
    return nullptr;
}
} // namespace

CORE_MOD_S *Module_SgsCtrl_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}

void Module_SgsCtrl_Ctor()
{
    if (Module_LinkDescIfAble(&gstDesc, 1) != 0)
        printf("core ability set gb28181 faild!!!!\n");
}
