/*
 * Module "sgs_dsm". Its commands are served by the sgs_dsm subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsDsm_Create, 0, "sgs_dsm"};
} // namespace

CORE_MOD_S *Module_SgsDsm_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_SgsDsm_Ctor()
{
    Module_LinkDesc(&gstDesc);
}
