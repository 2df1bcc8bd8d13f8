/*
 * Module "ga". Its commands are served by the ga subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_GA_Create, 0, "ga"};
} // namespace

CORE_MOD_S *Module_GA_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_GA_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, 3);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]BP ability set guard agent failed!.", u32Ret);
}
