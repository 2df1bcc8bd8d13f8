/*
 * Module "sgs_dim": registration with the upper platform and keep-alive,
 * the platform's queries and commands, and the events that concern them.
 */
#include "platform/cfg/cfg.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/sip/sgs_dim_am.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_dim_nm.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_all.h"


namespace {
namespace sgs_dim_module {
// Hooks the registration, query and command handlers into the module frame. The registration hook
// subscribes SGS_DIM_ProcEvent to three event majors; the start hook re-keys the stored code
// lists, runs DIM_AM_Init and, if the domain record is enabled, arms the first registration timer
// before BP_ModStart. SIP messages and the answers of other modules arrive through __mod_recv,
// which leaves the choice of handler to one table. A failed configuration read stops the start,
// while a failed re-keying or timer is only logged.
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_SgsDim_Create, 0, "sgs_dim"};

// Each row ties a command number to its message struct, its creator and its handler. __mod_recv
// has no filter of its own, so this table alone says which commands the module takes.
const CORE_CMD_ROW_S g_astDimCmds[] = {
    CORE_CMD_ROW(VMP_MSG_SGS_SIP_MSG_INNER, VMP_SGS_SIP_MSG_INNER_MSG_S, VMP_CreateSgsSipMsgInnerMsg,
                 SGS_DIM_ProcSipMsg),
    /* answers of the modules the queries and commands ask */
    CORE_CMD_ROW(VMP_MSG_QUERY_BOOLEAN_LIST, VMP_QUERY_BOOLEAN_LIST_MSG_S, VMP_CreateQueryBooleanListMsg,
                 DIM_IM_CatalogAlarmInRsp),
    CORE_CMD_ROW(VMP_MSG_GET_VIDEO_CHL_LIST, VMP_GET_VIDEO_CHL_LIST_MSG_S, VMP_CreateGetVideoChlListMsg,
                 DIM_IM_QryChlListVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_DEVMGR_QRY, VMP_DEVMGR_QRY_MSG_S, VMP_CreateDevmgrQryMsg, DIM_IM_QryDevInfoVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_QRY_DEV_STATUS, VMP_QRY_DEV_STATUS_MSG_S, VMP_CreateQryDevStatusMsg,
                 DIM_IM_QryVideoChlStatusVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_QUERY_ALARM_INPUT, VMP_QUERY_ALARM_INPUT_MSG_S, VMP_CreateQueryAlarmInputMsg,
                 DIM_IM_QryAlarmInStatusVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_VOD_QRY, VMP_VOD_QRY_MSG_S, VMP_CreateVodQryMsg, DIM_IM_VodInfoVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_QUERY_PRESET, VMP_QUERY_PRESET_MSG_S, VMP_CreateQueryPresetMsg, DIM_IM_QryPresetListVmpMsgRsp),
    CORE_CMD_ROW(VMP_MSG_GET_GB_CONFIG, VMP_GET_GB_CONFIG_MSG_S, VMP_CreateGetGbConfigMsg,
                 DIM_IM_GetGBConfigVmpMsgRsp),
    CORE_CMD_ROW(VMP_MSG_RECORD_CTRL, VMP_RECORD_CTRL_MSG_S, VMP_CreateRecordCtrlMsg, DIM_IM_ManualStoreVmpMsgRspProc),
    CORE_CMD_ROW(VMP_MSG_GET_CHL_DETAIL_INFO, VMP_GET_CHL_DETAIL_INFO_MSG_S, VMP_CreateGetChlDetailInfoMsg,
                 DIM_NM_GetVideoChlDetailInfoVmpMsgRsp),
    CORE_CMD_ROW(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S,
                 VMP_CreateGetUnusualIpcInfoListMsg, DIM_NM_GetUnusualIPCListVmpMsgRsp),
    CORE_CMD_ROW(VMP_MSG_GET_ALARM_IN_INFO, VMP_GET_ALARM_IN_INFO_MSG_S, VMP_CreateGetAlarmInInfoMsg,
                 DIM_NM_GetAlarmInInfoVmpMsgRsp),
    CORE_CMD_ROW(VMP_MSG_SET_ALARM_INPUT, VMP_SET_ALARM_INPUT_MSG_S, VMP_CreateSetAlarmInputMsg,
                 DIM_IM_ManualGuardVmpMsgRspProc),
};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "DIM Mod Init Failed[%u]", u32Ret);
        return u32Ret;
    }
    // Done before the first BP_RegEvent, so no event of these registrations can reach
    // SGS_DIM_ProcEvent ahead of the attach.
    SGS_DIM_Attach(pstMod);
    // One row per event major, with the bit mask of the minors wanted. For example, 0xDC2 has bits
    // 1, 6, 7, 8, 10 and 11 set, so minor 0x2 lies within it and 0x4 does not.
    const struct {
        uint32_t u32Major;
        uint32_t u32Mask;
        const char *pszFail; /* the line a refused registration logs */
    } astEv[] = {
        {EVENT_TYPE_MAJOR_GB_CONF, 0x1DB, "DIM BP_RegEvent EVENT_TYPE_MAJOR_GB_CONF Failed[%u]"},
        {0, 0xEC20B, "DIM BP_RegEvent EVENT_TYPE_MAJOR_ALARM Failed[%u]"},
        {1, 0xDC2, "DIM BP_RegEvent EVENT_TYPE_MAJOR_SYS Failed[%u]"},
    };
    for (const auto &st : astEv) {
        const BP_EVENT_REG_S stReg = {.u32Major = st.u32Major, .u32MinorMask = st.u32Mask,
                                      .pfnProc = SGS_DIM_ProcEvent, .pArg = pstMod};
        // The first refusal ends the registration with its code: later rows are not tried and the
        // MT commands are not added.
        if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg)) != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // u32Ret is the only argument after the format, so each pszFail must hold exactly one
            // %u; with the warning switched off here, the compiler will not point out a row that
            // breaks this.
            SGS_LOG(BP_LOG_ERROR, u32Ret, st.pszFail, u32Ret); /* the row's own line */
#pragma GCC diagnostic pop
            return u32Ret;
        }
    }
    return SGS_DIM_RegMtCmds(pstMod->hModHandle);
}

/* Registration begins 3 s after start when the device side is on. */
uint32_t __SGS_DIM_RM_Init()
{
    CFG_GB_DOMAIN_S stConf{};
    const uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to load RM's config. err is %u.", u32Ret);
        return u32Ret;
    }
    // Being switched off is no failure: BP_OK lets __mod_start go on to BP_ModStart, so the module
    // runs without the timer having been armed here.
    if (stConf.u8Enable == 0) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Sip server not enable, no need to regist.");
        return BP_OK;
    }
    // A timer that does not start is logged as BP_E_GENERAL, whatever code it gave, and the module
    // still starts.
    if (SGS_RM_StartFirstRegistTimer() != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start regist timer. Err code:%u.", BP_E_GENERAL);
    return BP_OK;
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    /* A store written before codes were kept by channel alone holds
     * entries under a channel's whole resource code: keyed once more here,
     * every reader by channel finds them. */
    uint32_t u32Rekeyed = 0;
    // Comes before DIM_AM_Init and the registration timer, so both follow the re-keying. A failure
    // does not stop the start, and the count is logged only on success and when it is not 0.
    const uint32_t u32KeyRet = SIP_KeyCodeListsByEntry(&u32Rekeyed);
    if (u32KeyRet != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32KeyRet, "Failed to key the GB code lists by channel. err is %u.", u32KeyRet);
    else if (u32Rekeyed != 0)
        SGS_LOG(BP_LOG_NOTICE, 0, "GB code lists keyed by channel (%u entries).", u32Rekeyed);
    (void)DIM_AM_Init();
    // An error here means the domain record could not be read; it is returned and BP_ModStart is
    // skipped.
    const uint32_t u32Ret = __SGS_DIM_RM_Init();
    return u32Ret != BP_OK ? u32Ret : BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    return CORE_CreateFromTable(g_astDimCmds, pstMod->u32ModId, pstMsg);
}
} // namespace sgs_dim_module
} // namespace

CORE_MOD_S *Module_SgsDim_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), sgs_dim_module::__mod_init, sgs_dim_module::__mod_recv);
}

void Module_SgsDim_Ctor()
{
    // Linked without an ability check, unlike sgs_ctrl.
    Module_LinkDesc(&sgs_dim_module::gstDesc);
}
