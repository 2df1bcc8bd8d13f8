/*
 * Module "ons". Its commands are served by the ons subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Ons_Create, 0, "ons"};
} // namespace

CORE_MOD_S *Module_Ons_Create(const char *pszName)
{
    return Module_CreatePlain<47>(pszName);
}

void Module_Ons_Ctor()
{
    Module_LinkDesc(&gstDesc);
}
