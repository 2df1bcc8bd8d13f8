/*
 * Module "sgs_ctrl". Its commands are served by the sgs_ctrl subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

#include <cstdio>

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsCtrl_Create, 0, "sgs_ctrl"};
} // namespace

CORE_MOD_S *Module_SgsCtrl_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_SgsCtrl_Ctor()
{
    if (Module_LinkDescIfAble(&gstDesc, 1) != 0)
        printf("core ability set gb28181 faild!!!!\n");
}
