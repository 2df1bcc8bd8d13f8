/* The worker modules "oag_ctrl_sub%u", made by the router's reg. */
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_pub.h"

namespace {
namespace oag_ctrl_sub_module {

// Turns a camera request sent on by the router into a message object that runs the handler of its
// route row. __mod_init sets the name and the registration hook, and __mod_recv picks the handler
// by command from the same route table the router uses.
struct OAG_CTRL_SUB_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32ReqSeq;
};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    return Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    reinterpret_cast<OAG_CTRL_SUB_MOD_S *>(pstMod)->u32ReqSeq = 1;
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Answers are dropped without a log, whereas an unknown type is reported below.
    if (pstMsg->u8Type == BP_MSG_TYPE_RSP_OK || pstMsg->u8Type == BP_MSG_TYPE_RSP_FAIL)
        return nullptr;
    if (pstMsg->u8Type > BP_MSG_TYPE_RSP_FAIL) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %d. ", pstMsg->u8Type);
        return nullptr;
    }
    const OAG_ROUTE_ROW_S *pstRow = OAG_Ctrl_FindRoute(pstMsg->u16Command);
    // The route is checked again here, so a command meant for a manager is refused even when it is
    // sent straight to a worker.
    if (pstRow == nullptr || pstRow->enRoute != OAG_ROUTE_WORKER) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %u. ", pstMsg->u16Command);
        return nullptr;
    }
    if (pstRow->pfnProc == nullptr)
        return nullptr; /* served by a later part; the router's time-out answers */
    return pstRow->pfnCreate(pstMod->u32ModId, pstMsg, pstRow->pfnProc);
}

} // namespace oag_ctrl_sub_module
} // namespace

CORE_MOD_S *Module_OagCtrlSub_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(oag_ctrl_sub_module::OAG_CTRL_SUB_MOD_S),
                            oag_ctrl_sub_module::__mod_init, oag_ctrl_sub_module::__mod_recv);
}
