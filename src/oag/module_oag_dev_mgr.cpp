/*
 * Module "oag_mgr", the camera manager: its object, reg and maintenance
 * commands; it loads the device list from the camera records at reg. The
 * polling, add, modify and delete handlers are not built yet.
 */
#include "src/frame/core_modules.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"

namespace {

struct OAG_MGR_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32ReqSeq;
};

const BP_MT_DESC_S g_stMtDevList = {BP_MT_KIND_CMD, 0, "device-list", "To display Device list CB.", 0, 0};
const BP_MT_DESC_S g_stMtDevParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>",
                                     "Channel ID (0 - print all device)", 0, -1};

void MtDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_Dev_Mt_DispDevList(hMod, pstParams);
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtDevList, 1, &g_stMtDevList, &g_stMtDevParam, nullptr) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Register Mt Cmd.");
    u32Ret = OAG_Dev_Init();
    if (u32Ret == BP_OK)
        u32Ret = OAG_SM_Init();
    if (u32Ret == BP_OK)
        u32Ret = OAG_Dev_GetDevlistFromCfg();
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    reinterpret_cast<OAG_MGR_MOD_S *>(pstMod)->u32ReqSeq = 1;
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *, BP_MSG_HEAD_S *)
{
    return nullptr;
}

} // namespace

CORE_MOD_S *Module_OagMgr_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(OAG_MGR_MOD_S), __mod_init, __mod_recv);
}
