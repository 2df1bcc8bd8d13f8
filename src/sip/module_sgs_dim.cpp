/*
 * Module "sgs_dim". Its commands are served by the sgs_dim subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

namespace {
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsDim_Create, 0, "sgs_dim"};
} // namespace

CORE_MOD_S *Module_SgsDim_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}

void Module_SgsDim_Ctor()
{
    Module_LinkDesc(&gstDesc);
}
