/*
 * Module "user": accounts, logins, rights, the failed-login lock and the IP
 * access lists. Its life cycle here; the work in user_func.
 */
#include "src/frame/core_modules.h"
#include "src/frame/user_func.h"

namespace {
namespace user_module {

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    return USER_Reg(pstMod);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 0xFFFFFFFFu);
    pstMod->pfnReg = __mod_reg;
    USER_Init(pstMod);
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    return USER_Recv(pstMod, pstMsg);
}

} // namespace user_module
} // namespace

CORE_MOD_S *Module_User_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), user_module::__mod_init, user_module::__mod_recv);
}
