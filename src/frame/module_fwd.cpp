/*
 * Module "fwd": request forwarding to remote devices, present only when the
 * board has feature 18. Its life cycle here; the work in fwd_ctrl_func.
 */
#include <new>

#include "src/frame/core_modules.h"
#include "src/frame/fwd_ctrl_func.h"

namespace {
namespace fwd_module {

CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Fwd_Create, 0, "fwd"};

const BP_MT_DESC_S gstMtEntry = {BP_MT_KIND_CMD, 0, "fwd-entry", "To Display Fwd Entry Info", 0, 0};
const BP_MT_DESC_S gstMtReqList = {BP_MT_KIND_CMD, 0, "request-msg-list", "To Display Request Connect Msg Info",
                                   0, 0};
const BP_MT_DESC_S gstMtTimeOut = {BP_MT_KIND_CMD, 0, "fwd-timeout", "To Set Fwd TimeOut Interval", 0, 0};
/* Taken as text: the handler itself answers a value that is no number of
 * milliseconds ("Get param failed"), as it does a missing one. */
const BP_MT_DESC_S gstMtTimeOutParam = {BP_MT_KIND_STRPARAM, BP_MT_PARAM_STR, "<Integer>", "TimeOut Interval(ms)",
                                        0, 20};

FWD_MODULE_S *FwdOf(CORE_MOD_S *pstMod)
{
    return reinterpret_cast<FWD_MODULE_S *>(pstMod);
}

uint32_t __mod_reg_mt(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, FWD_Mt_DispEntryList, 1, &gstMtEntry, nullptr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd BP_MT_RegMtCmd display failed.");
        return u32Ret;
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, FWD_Mt_DispReqMsgList, 1, &gstMtReqList, nullptr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd BP_MT_RegMtCmd display failed.");
        return u32Ret;
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, FWD_Mt_SetTimeOut, 1, &gstMtTimeOut, &gstMtTimeOutParam, nullptr);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd BP_MT_RegMtCmd set failed.");
    return u32Ret;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = BP_ModInit(&pstMod->stModInfo, &pstMod->hModHandle);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd module init failed.");
        return u32Ret;
    }
    u32Ret = BP_GetModuleID(pstMod->hModHandle, pstMod->szLookupName, &pstMod->u32ModId);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd get module ID failed.");
        return u32Ret;
    }
    CORE_LOG(BP_LOG_NOTICE, 0, "Fwd reg mod ,get ModId(%u).", pstMod->u32ModId);
    u32Ret = BP_RegMsgProc(pstMod->hModHandle, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd reg msg proc failed.");
        return u32Ret;
    }
    u32Ret = __mod_reg_mt(pstMod);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Fwd reg mt failed.");
    return u32Ret;
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = FWD_Init(FwdOf(pstMod));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_SEVERE, u32Ret, "Fwd init failed.");
        return u32Ret;
    }
    CORE_LOG(BP_LOG_NOTICE, 0, "Fwd start mod (%s) FWD_Init success.", pstMod->stModInfo.szModName);
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    /* The object was allocated and zeroed by the create pattern; its C++
     * members are constructed here, keeping the operations already set.
     * The lists are ready before registration, since requests may arrive
     * from then on. */
    const CORE_MOD_S stBase = *pstMod;
    auto *pstFwd = new (static_cast<void *>(pstMod)) FWD_MODULE_S();
    pstFwd->stMod = stBase;
    pstFwd->stEntryHead.pstNext = &pstFwd->stEntryHead;
    pstFwd->stEntryHead.pstPrev = &pstFwd->stEntryHead;
    pstFwd->stReqHead.pstNext = &pstFwd->stReqHead;
    pstFwd->stReqHead.pstPrev = &pstFwd->stReqHead;
    pstFwd->u32TimeOutMs = FWD_DEFAULT_TIMEOUT_MS;
    pstFwd->u32MsgSeqnum = FWD_SEQ_START;
    Module_SetInfo(pstMod, pszName, FWD_MOD_MASK);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    FWD_SetModule(pstFwd);
    CORE_LOG(BP_LOG_NOTICE, 0, "Fwd init mod %s.....", pszName);
    return BP_OK;
}

/* Every command that reaches "fwd" is a request to forward. */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    CORE_LOG(BP_LOG_DETAIL, 0, "FWD __mod_recv VMP Command(%u).", pstMsg->u16Command);
    VMP_MSG_OBJ_S *pstObj = VMP_CreateFwdDataInnerMsg(pstMod->u32ModId, pstMsg, FWD_ProcForwardInnerMsg);
    if (pstObj == nullptr)
        CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "FWD __mod_recv ERROR.");
    return pstObj;
}

} // namespace fwd_module
} // namespace

CORE_MOD_S *Module_Fwd_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(FWD_MODULE_S), fwd_module::__mod_init, fwd_module::__mod_recv);
}

void Module_Fwd_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&fwd_module::gstDesc, FWD_ABILITY);
    /* A board without the feature is no fault. */
    if (u32Ret != 0)
        CORE_LOG(u32Ret == BP_E_NOTSUPP ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Fwd set ability failed.");
}
