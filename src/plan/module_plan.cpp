/*
 * Module "plan". Its commands are served by the plan subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

CORE_MOD_S *Module_Plan_Create(const char *pszName)
{
    return Module_CreatePlain<15>(pszName);
}
