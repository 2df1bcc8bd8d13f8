/*
 * Module "oag_common": camera probing and address changes, HA notices
 * (handlers in oag_common_main.cpp). Its handle carries the RTSP client's
 * timers, session memory and events.
 */
#include "src/frame/core_modules.h"
#include "src/oag/oag_common.h"
#include "src/oag/oag_pub.h"

namespace {
namespace oag_common_module {

struct OAG_COMMON_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32ReqSeq;
};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret == BP_OK)
        u32Ret = OAG_Common_ProcAfterReg(pstMod);
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    reinterpret_cast<OAG_COMMON_MOD_S *>(pstMod)->u32ReqSeq = 1;
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type > BP_MSG_TYPE_NOTIFY) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %d. ", pstMsg->u8Type);
        return nullptr;
    }
    return OAG_Common_CreateObj(pstMod->u32ModId, pstMsg);
}

} // namespace oag_common_module
} // namespace

CORE_MOD_S *Module_OagCommon_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(oag_common_module::OAG_COMMON_MOD_S),
                            oag_common_module::__mod_init, oag_common_module::__mod_recv);
}
