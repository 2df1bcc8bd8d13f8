/*
 * Module "anr". Its commands are served by the anr subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Anr_Create, 0, "anr"};
} // namespace

CORE_MOD_S *Module_Anr_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_Anr_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, 5);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Anr set ability failed.");
}
