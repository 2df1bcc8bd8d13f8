/*
 * Module "sgs_dsm": the device side's media sessions with the upper
 * platform (sgs_sm.h). Its frame: the events it hears, the "sm" print and
 * the dispatch of 11016 and of the answers of "media" and "vod".
 */
#include "platform/bp/bp_mt.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {
namespace sgs_dsm_module {
// Connects the media session code to the module frame. Registration attaches the module's handle
// and id, subscribes to three event majors and adds the "sm" print; events and prints are passed
// straight on to the session functions. Messages take a stricter path: __mod_recv first sorts them
// into requests and answers and checks the command number, and what passes goes to the handler
// table.
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsDsm_Create, 0, "sgs_dsm"};

// __mod_recv checks command numbers before this table is consulted, so a new row also needs its
// number in bKnown there, or its messages are dropped.
const CORE_CMD_ROW_S g_astDsmCmds[] = {
    CORE_CMD_ROW(VMP_MSG_SGS_SIP_MSG_INNER, VMP_SGS_SIP_MSG_INNER_MSG_S, VMP_CreateSgsSipMsgInnerMsg,
                 SGS_DSM_ProcSipMsg),
    CORE_CMD_ROW(VMP_MSG_GB_MEDIA_SETUP, VMP_GB_MEDIA_SETUP_MSG_S, VMP_CreateGBMediaSetupMsg,
                 SGS_DSM_ProcGBSetupRspMsg),
    CORE_CMD_ROW(VMP_MSG_GB_MEDIA_START, VMP_GB_MEDIA_START_MSG_S, VMP_CreateGbMediaStartMsg,
                 SGS_DSM_ProcGBStartRspMsg),
    CORE_CMD_ROW(VMP_MSG_VOD_OPEN, VMP_VOD_OPEN_MSG_S, VMP_CreateVodOpenMsg, SGS_DSM_ProcVodOpenRspMsg),
    CORE_CMD_ROW(VMP_MSG_VOD_PLAY, VMP_VOD_PLAY_MSG_S, VMP_CreateVodPlayMsg, SGS_DSM_ProcVodPlayRspMsg),
};

void ProcEvent(const BP_EVENT_S *pstEv, void *pArg) { SGS_DSM_ProcEvent(pstEv, pArg); }

void MtShowSm(uint32_t hMod, const BP_MT_PARAMS_S *pstParams) { SGS_SM_MtShow(hMod, pstParams); }

uint32_t __mod_reg_mt(CORE_MOD_S *pstMod)
{
    // Static, so the descriptor outlives this call; the 1 passed below is the number of
    // descriptors.
    static const BP_MT_DESC_S s_stDesc = {BP_MT_KIND_CMD, 0, "sm", "To Display sm block info", 0, 0};
    const uint32_t u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, MtShowSm, 1, &s_stDesc, nullptr);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg sgs dsm MT[%u]", u32Ret);
    return u32Ret;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Comes before the event registrations, so no event of theirs can precede the attach.
    SGS_DSM_Attach(pstMod->hModHandle, pstMod->u32ModId);
    // Masks select minors by bit: 0x2 takes bit 1, which the mask of sgs_dim for major 1 also
    // holds, and 0x3 takes bits 0 and 1.
    const BP_EVENT_REG_S astReg[] = {
        {.u32Major = 1, .u32MinorMask = 0x2, .pfnProc = ProcEvent, .pArg = pstMod},
        {.u32Major = EVENT_TYPE_MAJOR_GB_SERVER, .u32MinorMask = SGS_SERVER_OFFLINE, .pfnProc = ProcEvent,
         .pArg = pstMod},
        {.u32Major = 3, .u32MinorMask = 0x3, .pfnProc = ProcEvent, .pArg = pstMod},
    };
    for (const BP_EVENT_REG_S &stReg : astReg)
        if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg)) != BP_OK)
            return u32Ret;
    return __mod_reg_mt(pstMod);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    // No start hook is set here, unlike in the other two modules.
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

/* Requests: 11016; answers: those of the session steps (the answers of
 * the silent stops are dropped unread); the rest is noted as unexpected. */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    const uint16_t u16Cmd = pstMsg->u16Command;
    // Types 0 and 1 count as requests, 2 and 3 as answers; from 4 on a message is logged and
    // refused.
    if (pstMsg->u8Type >= 4) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %u.", static_cast<uint32_t>(pstMsg->u8Type));
        return nullptr;
    }
    const bool bRsp = pstMsg->u8Type >= 2;
    // Must stay ahead of the bKnown check, which would log these answers as unexpected. Requests
    // with the same numbers are not caught here and do get logged.
    if (bRsp && (u16Cmd == 102 || u16Cmd == 205))
        return nullptr;
    // The direction matters as well as the number: 202 with type 2 passes, but 202 with type 0 is
    // refused, as is the inner SIP message when it comes as an answer.
    const bool bKnown = bRsp ? (u16Cmd == 202 || u16Cmd == 204 || u16Cmd == 10013 || u16Cmd == 10014)
                             : u16Cmd == VMP_MSG_SGS_SIP_MSG_INNER;
    if (!bKnown) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, ID is %u.", static_cast<uint32_t>(u16Cmd));
        return nullptr;
    }
    return CORE_CreateFromTable(g_astDsmCmds, pstMod->u32ModId, pstMsg);
}
} // namespace sgs_dsm_module
} // namespace

CORE_MOD_S *Module_SgsDsm_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), sgs_dsm_module::__mod_init, sgs_dsm_module::__mod_recv);
}

void Module_SgsDsm_Ctor()
{
    Module_LinkDesc(&sgs_dsm_module::gstDesc);
}
