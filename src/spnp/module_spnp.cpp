/*
 * Module "spnp": life cycle, the switch events, the two maintenance prints
 * and command dispatch.
 */
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_switch.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/spnp/spnp.h"

// Creates the module object, brings the module up and routes incoming requests to handlers.
// Module_Spnp_Create hands __mod_init and __mod_recv to the frame; __mod_init stores __mod_reg as
// the registration hook, and that hook sets this pointer and starts the switch and RARP parts.
// Messages are then matched against s_astCmds, the table Module_Spnp_CmdRows also exposes. The
// configuration descriptors are separate and have to be registered before the configuration is
// initialised.
SPNP_MOD_S *gpstSpnpMod = nullptr;

namespace {

#define SPNP_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

/* Requests spnp serves; rights are checked inside the one handler that
 * needs them (730). Answers to spnp's own requests find no row. */
const CORE_CMD_ROW_S s_astCmds[] = {
    SPNP_ROW(VMP_MSG_QUERY_POE_STATUS, VMP_QUERY_POE_STATUS_MSG_S, VMP_CreateQueryPoeStatusMsg,
             SPNP_ProcQueryPoeStatus),
    SPNP_ROW(VMP_MSG_SET_POE_LONG_DISTANCE, VMP_SET_POE_LONG_DISTANCE_MSG_S, VMP_CreateSetPoeLongDistanceMsg,
             SPNP_ProcSetPoeLongDistance),
    SPNP_ROW(VMP_MSG_QUERY_POE_LONG_DISTANCE, VMP_QUERY_POE_LONG_DISTANCE_MSG_S, VMP_CreateQueryPoeLongDistanceMsg,
             SPNP_ProcQueryPoeLongDistance),
    SPNP_ROW(VMP_MSG_QUERY_NETPORT_STATUS, VMP_QUERY_NETPORT_STATUS_MSG_S, VMP_CreateQueryNetportStatusMsg,
             SPNP_QueryNetPortStatus),
    SPNP_ROW(VMP_MSG_IPC_SET_ADD_TYPE_INNER, VMP_IPC_SET_ADD_TYPE_INNER_MSG_S, VMP_CreateIpcSetAddTypeInnerMsg,
             SPNP_ProcChangeAddType),
    SPNP_ROW(VMP_MSG_PUT_IPC_SENDRARP_INFO_INNER, VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S,
             VMP_CreatePutIpcSendrarpInfoInnerMsg, SPNP_ADAPTIVE_ProcPutSendRarpInnerMsg),
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Messages with a nonzero type get no object, so they never reach the command table.
    if (pstMsg->u8Type != 0)
        return nullptr;
    return CORE_CreateFromTable(s_astCmds, pstMod->u32ModId, pstMsg);
}

const BP_MT_DESC_S s_stMtRarp = {BP_MT_KIND_CMD, 0, "SendRarpList", "To Display SendRarp list", 0, 0};
const BP_MT_DESC_S s_stMtInfo = {BP_MT_KIND_CMD, 0, "SpnpGlobalInfo", "To Display SPNP Global Info", 0, 0};

// Registers the module step by step and returns the first failing code. The event handler, the
// event sender and SPNP_Init are skipped on a device without switch ports, so gpstSpnpGlobalInfo
// stays null there; RARP learning and both prints are set up either way.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Set before the parts are started, because SPNP_NewReq reads the module id through this
    // pointer. The cast holds only while stMod is the first member of SPNP_MOD_S.
    gpstSpnpMod = reinterpret_cast<SPNP_MOD_S *>(pstMod);
    if (DEV_GET_SWITCH_NUM() != 0) {
        // The mask 0x3080 has bits 7, 12 and 13 set.
        BP_EVENT_REG_S stReg = {.u32Major = 1, .u32MinorMask = 0x3080, .pfnProc = __SPNP_ProcDevStatus,
                                .pArg = pstMod};
        u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
        if (u32Ret != BP_OK)
            return u32Ret;
        /* The switch's port reports leave the driver through our handle. */
        DRV_SwitchSetEventSender(pstMod->hModHandle);
        u32Ret = SPNP_Init();
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    u32Ret = SPNP_ADAPTIVE_Init();
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, SPNP_PrintSendRarpList, 1, &s_stMtRarp, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    return BP_MT_RegMtCmd(pstMod->hModHandle, SPNP_PrintGlobalInfo, 1, &s_stMtInfo, nullptr);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    // The object is larger than CORE_MOD_S: Module_Spnp_Create asks for sizeof(SPNP_MOD_S), which
    // is what makes room for this counter.
    reinterpret_cast<SPNP_MOD_S *>(pstMod)->u32Seq = 1;
    return BP_OK;
}

// The key is the resource code at offset 0, so a record type used here must begin with its
// stResCode. There is no second key, no default and no codec.
#define SPNP_CFG_DESC(id, type, name)                                                                       \
    {.u32CfgId = (id), .u32Size = sizeof(type), .u32KeyOffset = 0, .u32KeyLen = sizeof(VMP_RES_CODE_S),     \
     .pDefault = nullptr, .pszName = (name), .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0,         \
     .u32Key2Len = 0}

const CFG_DESC_S s_astDescs[] = {
    SPNP_CFG_DESC(CFG_POE_LONG_DISTANCE_CMD, SPNP_POE_LONG_DISTANCE_S, "poe_long_distance"),
    SPNP_CFG_DESC(CFG_PNP_PASSWD_FLAG_CMD, SPNP_PNP_PASSWD_FLAG_S, "pnp_passwd_flag"),
};

} // namespace

std::span<const CORE_CMD_ROW_S> Module_Spnp_CmdRows()
{
    return s_astCmds;
}

CORE_MOD_S *Module_Spnp_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(SPNP_MOD_S), __mod_init, __mod_recv);
}

// Returns a static array the caller must not free; pu32Num may be null when the count is not
// wanted.
const CFG_DESC_S *SPNP_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}
