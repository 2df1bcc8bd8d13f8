/*
 * Module "rm", the channel registry: life cycle, events, the "chanlist"
 * maintenance command and command dispatch.
 */
#include <new>
#include <span>

#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Each row ties a message code to the object type, the function that creates that object and the
// handler that serves it. The type must be the one the handler converts to: RM_ProcAddIPC calls
// VMP_As with VMP_IPC_ADD_MSG_S, the type in the row of VMP_MSG_IPC_ADD. Change the row and the
// handler together.
#define RM_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

/* Requests rm serves. Rights are checked inside the handlers that need
 * them: several of these come from other modules, which pass no user. */
const CORE_CMD_ROW_S s_astCmds[] = {
    RM_ROW(VMP_MSG_QRY_CHL_CAP, VMP_QRY_CHL_CAP_MSG_S, VMP_CreateQryChlCapMsg, RM_ProcQueryIPCCapMsg),
    RM_ROW(VMP_MSG_IPC_BATCH_DEL, VMP_IPC_BATCH_DEL_MSG_S, VMP_CreateIpcBatchDelMsg, RM_ProcBatchDelIPC),
    RM_ROW(VMP_MSG_GET_VIDEO_CHL_LIST, VMP_GET_VIDEO_CHL_LIST_MSG_S, VMP_CreateGetVideoChlListMsg,
           RM_GetVideoChannelInfoList),
    RM_ROW(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S, VMP_CreateGetUnusualIpcInfoListMsg,
           RM_GetUnusualIPCInfoList),
    RM_ROW(VMP_MSG_GET_CHL_DETAIL_INFO, VMP_GET_CHL_DETAIL_INFO_MSG_S, VMP_CreateGetChlDetailInfoMsg,
           RM_GetChlDetailInfo),
    RM_ROW(VMP_MSG_IPC_NET_QRY, VMP_IPC_NET_QRY_MSG_S, VMP_CreateIpcNetQryMsg, RM_ProcQryIpcNet),
    RM_ROW(VMP_MSG_IPC_ADD, VMP_IPC_ADD_MSG_S, VMP_CreateIpcAddMsg, RM_ProcAddIPC),
    RM_ROW(VMP_MSG_IPC_MOD, VMP_IPC_MOD_MSG_S, VMP_CreateIpcModMsg, RM_ProcModIPC),
    RM_ROW(VMP_MSG_IPC_DEL, VMP_IPC_DEL_MSG_S, VMP_CreateIpcDelMsg, RM_ProcDelIPC),
    RM_ROW(VMP_MSG_IPC_QRY, VMP_IPC_QRY_MSG_S, VMP_CreateIpcQryMsg, RM_ProcQryIPC),
    RM_ROW(VMP_MSG_IPC_QRY_LIST, VMP_IPC_QRY_LIST_MSG_S, VMP_CreateIpcQryListMsg, RM_ProcQryIPCList),
    RM_ROW(VMP_MSG_IPC_ADD_QUICK, VMP_IPC_ADD_QUICK_MSG_S, VMP_CreateIpcAddQuickMsg, RM_ProcAddIPCQuick),
    RM_ROW(VMP_MSG_IPC_NET_MOD, VMP_IPC_NET_MOD_MSG_S, VMP_CreateIpcNetModMsg, RM_ProcSetIpcNet),
    RM_ROW(VMP_MSG_QRY_IPC_ACCESSLIST, VMP_QRY_IPC_ACCESSLIST_MSG_S, VMP_CreateQryIpcAccesslistMsg,
           RM_ProcQueryIpcAccessList),
    RM_ROW(VMP_MSG_PUT_IPC_STATUS_INNER, VMP_PUT_IPC_STATUS_INNER_MSG_S, VMP_CreatePutIpcStatusInnerMsg,
           RM_ProcPutIPCStatusMsg),
    RM_ROW(VMP_MSG_PUT_IPC_BASE_INFO_INNER, VMP_PUT_IPC_BASE_INFO_INNER_MSG_S, VMP_CreatePutIpcBaseInfoInnerMsg,
           RM_ProcPutIPCBaseInfoMsg),
    RM_ROW(VMP_MSG_UPLOAD_IPCCAP_INNER, VMP_UPLOAD_IPCCAP_INNER_MSG_S, VMP_CreateUploadIpccapInnerMsg,
           RM_ProcIPCCapInnerMsg),
    RM_ROW(VMP_MSG_GET_IPC_SERIAL_NUM_INNER, VMP_GET_IPC_SERIAL_NUM_MSG_S, VMP_CreateGetIpcSerialNumMsg,
           RM_GetSerialNum),
    RM_ROW(VMP_MSG_PUT_IPC_SERIAL_NUM_INNER, VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S, VMP_CreatePutIpcSerialNumInnerMsg,
           RM_PutSerialNum),
    RM_ROW(VMP_MSG_IPC_MOD_INNER, VMP_IPC_MOD_INNER_MSG_S, VMP_CreateIpcModInnerMsg, RM_ProcModIPCSPNPInnerMsg),
    RM_ROW(VMP_MSG_CLEAN_CHANNEL_MAC, VMP_CLEAN_CHANNEL_MAC_MSG_S, VMP_CreateCleanChannelMacMsg,
           RM_ProcCleanChannelMacMsg),
    RM_ROW(VMP_MSG_PUT_IPC_IPADDR_MODIFY_INNER, VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S,
           VMP_CreatePutIpcIpaddrModifyInnerMsg, RM_ProcPutIpcAddress),
    RM_ROW(VMP_MSG_MOD_CHANNEL_IP_INNER, VMP_MOD_CHANNEL_IP_INNER_MSG_S, VMP_CreateModChannelIpInnerMsg,
           RM_ProcModChannelIPInnerMsg),
    RM_ROW(VMP_MSG_MULTICHL_IPC_ADD_INNER, VMP_MULTICHL_IPC_ADD_INNER_MSG_S, VMP_CreateMultichlIpcAddInnerMsg,
           RM_ProcMultiChlIpcAddInnerMsg),
    RM_ROW(VMP_MSG_MULTICHL_IPC_DEL_INNER, VMP_MULTICHL_IPC_DEL_INNER_MSG_S, VMP_CreateMultichlIpcDelInnerMsg,
           RM_ProcMultiChlIpcDelInnerMsg),
    RM_ROW(VMP_MSG_HA_CHL_BATCH_ADD_INNER, VMP_HA_CHL_BATCH_ADD_INNER_MSG_S, VMP_CreateHaChlBatchAddInnerMsg,
           RM_ProcBatchAddChl),
};

// Turns a received message into the object its handler works on by looking its code up in
// s_astCmds. A request that has no row there cannot reach a handler of this module, so a new
// handler needs a row as well.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Messages of any type but 0 yield no object, even when their code has a row in the table.
    if (pstMsg->u8Type != 0)
        return nullptr;
    return CORE_CreateFromTable(s_astCmds, pstMod->u32ModId, pstMsg);
}

const BP_MT_DESC_S s_stMtChanList = {BP_MT_KIND_CMD, 0, "chanlist", "To Display register channel list", 0, 0};

// Runs the registration in a fixed order: the default module registration, two event
// subscriptions, the maintenance command, then the channel data and the port mapping. Each step
// returns its error at once, so a later step can rely on the earlier ones having succeeded.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // The cast holds as long as the CORE_MOD_S part lies at the very start of RM_MOD_S; a member
    // put in front of it would break each cast of this kind in the file.
    auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The mask 0x0C00 has bits 10 and 11 set. This subscription and the alarm one below share
    // RM_ProcEvent and pass the module as its argument, so that handler has to tell the two majors
    // apart itself.
    BP_EVENT_REG_S stSys = {.u32Major = 1, .u32MinorMask = 0x0C00, .pfnProc = RM_ProcEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stSys);
    if (u32Ret != BP_OK)
        return u32Ret;
    BP_EVENT_REG_S stAlarm = {.u32Major = 0, .u32MinorMask = 2, .pfnProc = RM_ProcEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stAlarm);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "RM BP_RegEvent EVENT_TYPE_MAJOR_ALARM Failed[%u]", u32Ret);
        return u32Ret;
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, RM_PrintChlList, 1, &s_stMtChanList, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The channel number functions, the add core and the answers all reach the registry through
    // this global pointer, so it is set before the stored channels are loaded.
    gpstRmMod = pstRm;
    u32Ret = RM_Load(pstRm);
    return u32Ret != BP_OK ? u32Ret : RM_PortMappingInit();
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    // Creation stores just the pointer here. The events, the command and the channel load wait
    // until the framework calls it.
    pstMod->pfnReg = __mod_reg;
    auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
    pstRm->u32Seq = 1;
    return BP_OK;
}

} // namespace

// The span refers to the static table without copying it, so it stays valid for the whole run and
// follows the table's length when rows are added.
std::span<const CORE_CMD_ROW_S> Module_Rm_CmdRows()
{
    return s_astCmds;
}

CORE_MOD_S *Module_Rm_Create(const char *pszName)
{
    // The size passed is that of RM_MOD_S and not of CORE_MOD_S, so that the registry's own
    // members fit behind the common part.
    CORE_MOD_S *pstMod = Module_CreateObj(pszName, sizeof(RM_MOD_S), __mod_init, __mod_recv);
    if (pstMod != nullptr) {
        /* The object is zeroed memory: give its C++ members their life. */
        auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
        // Placement new builds the objects in memory that already exists. A further C++ member of
        // RM_MOD_S with a constructor needs its own line here before anything uses it.
        new (&pstRm->vecChlUsed) std::vector<uint8_t>();
        new (&pstRm->stChlList) RM_CHL_LIST();
        new (&pstRm->stLock) std::mutex();
        pstRm->u32Seq = 1;
    }
    return pstMod;
}

void RM_ResetForTest()
{
    // Without a registered module there is nothing to reset, which also makes a second call in a
    // row harmless.
    if (gpstRmMod == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_FreeAllChl(gpstRmMod);
        // Swapping with an empty temporary gives the vector's storage back as well; clear() would
        // keep the capacity.
        std::vector<uint8_t>().swap(gpstRmMod->vecChlUsed);
    }
    gpstRmMod = nullptr;
    gbRmSerialChanged = 0;
}
