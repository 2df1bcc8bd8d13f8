/*
 * Module "media". Its commands are served by the media subsystem; until that
 * is built the module is created, registered and started like every other
 * and its factory knows no command.
 */
#include "src/frame/core_modules.h"

CORE_MOD_S *Module_Media_Create(const char *pszName)
{
    return Module_CreatePlain<47>(pszName);
}
