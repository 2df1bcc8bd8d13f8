/*
 * Module "fwd". Its commands are served by the fwd subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Fwd_Create, 0, "fwd"};
} // namespace

CORE_MOD_S *Module_Fwd_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_Fwd_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, 18);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd set ability failed.");
}
