/*
 * Module "stor": creation and registration. The recording store's start
 * and end events of a channel are raised through this module's handle.
 * Its client and module commands are not served yet: the factory knows no
 * command.
 */
#include "platform/drv/drv_stor.h"
#include "src/frame/core_modules.h"

namespace {

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    DRV_SRSetEventSender(pstMod->hModHandle);
    return BP_OK;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *, BP_MSG_HEAD_S *)
{
    return nullptr;
}

} // namespace

CORE_MOD_S *Module_Stor_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}
