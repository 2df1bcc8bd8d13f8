/*
 * Module "smart". Its commands are served by the smart subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Smart_Create, 0, "smart"};
} // namespace

CORE_MOD_S *Module_Smart_Create(const char *pszName)
{
    return Module_CreatePlain<47>(pszName);
}

void Module_Smart_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, 9);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ability");
}
