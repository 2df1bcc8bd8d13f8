/*
 * Module "mt": restart, shutdown and upgrade of the recorder, configuration
 * export, import and recovery, automatic maintenance, the panel lock, the
 * camera firmware upgrade, telnet, version query, maintenance export and
 * language import. Its frame here: the descriptor, the dispatcher, the
 * answer and busy-gate helpers, scheduling and the checks of client paths.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/mt/mt_internal.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "src/vmp_msg/vmp_msg_poe.h"

// State shared by the module's handlers. The busy state and the sequence counter are read and
// changed without a lock, through atomic operations. The system command flag and list are guarded
// by mtxSys, the upload session fields by mtxUpload.
MT_MODULE_CTX_S g_stMt;

namespace {

// Three seconds between announcing a restart or shutdown and carrying it out.
constexpr uint32_t kSchedMs = 3000;
constexpr uint32_t kEvSysMajor = 1;
// The minor events are single bits, so they can be joined in one registration mask.
constexpr uint32_t kEvSysReboot = 0x1;
constexpr uint32_t kEvSysShutdown = 0x200;
constexpr uint32_t kEvSysIpcDel = 0x100;
// Equals 1073741824 bytes, and is passed as the fallback for the board setting mt_file_max.
constexpr int64_t kFileMaxDefault = 1ll << 30;

/* Directories a client may name files in, one list in one place. */
constexpr const char *kAllowedDirs[] = {"/tmp", "/mnt"};

// Sized by the same constant as u32Size in the descriptor, so the default covers the whole record;
// change both together.
const uint8_t s_au8CustomDefault[CFG_CUSTOM_MADE_LEN] = {};

const CFG_DESC_S s_astDescs[] = {
    {.u32CfgId = CFG_CUSTOM_MADE_CMD, .u32Size = CFG_CUSTOM_MADE_LEN, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_au8CustomDefault, .pszName = "custom_made", .pstCodec = nullptr, .u32Flags = 0},
};

/* Command table: codec constructor and handler. 11012 is taken only as a
 * failure answer (see __mod_recv). */
#define MT_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

// The lookup goes by command number alone. Whether the message type is acceptable is decided
// afterwards in __mod_recv.
const CORE_CMD_ROW_S s_astCmds[] = {
    MT_ROW(VMP_MSG_CHECK_UPDATE_AUTH, VMP_CHECK_UPDATE_AUTH_MSG_S, VMP_CreateCheckUpdateAuthMsg,
           MT_Sysmgr_ProcCheckUpdateAuth),
    MT_ROW(VMP_MSG_SET_PANEL_STATUS, VMP_SET_PANEL_STATUS_MSG_S, VMP_CreateSetPanelStatusMsg,
           MT_Sysmgr_ProcSetPanelStatus),
    MT_ROW(VMP_MSG_QRY_DEV_EXTEND_INFO, VMP_QRY_DEV_EXTEND_INFO_MSG_S, VMP_CreateQryDevExtendInfoMsg,
           MT_Sysmgr_ProcQryDevExtendInfo),
    MT_ROW(753, VMP_IPC_RECOVERY_MSG_S, VMP_CreateIpcRecoveryMsg, MT_Sysmgr_IPCRecovery),
    MT_ROW(VMP_MSG_MT_RESTART, VMP_MT_RESTART_MSG_S, VMP_CreateMtRestartMsg, MT_Sysmgr_RestartDevProc),
    MT_ROW(VMP_MSG_MT_SHUTDOWN, VMP_MT_SHUTDOWN_MSG_S, VMP_CreateMtShutdownMsg, MT_Sysmgr_ShutdownDevProc),
    MT_ROW(VMP_MSG_MT_SIMPLERECOVERCFG, VMP_MT_SIMPLERECOVERCFG_MSG_S, VMP_CreateMtSimplerecovercfgMsg,
           MT_Sysmgr_SimpleRecoverCfgProc),
    MT_ROW(VMP_MSG_MT_RECOVERCFG, VMP_MT_RECOVERCFG_MSG_S, VMP_CreateMtRecovercfgMsg, MT_Sysmgr_RecoverCfgProc),
    MT_ROW(VMP_MSG_MT_CONFIGIMPORT, VMP_MT_CONFIGIMPORT_MSG_S, VMP_CreateMtConfigimportMsg,
           MT_Sysmgr_ConfigImportProc),
    MT_ROW(VMP_MSG_MT_CONFIGEXPORT, VMP_MT_CONFIGEXPORT_MSG_S, VMP_CreateMtConfigexportMsg,
           MT_Sysmgr_ConfigExportProc),
    MT_ROW(VMP_MSG_MT_UPGRADE_SYSTEM, VMP_MT_UPGRADE_SYSTEM_MSG_S, VMP_CreateMtUpgradeSystemMsg,
           MT_Sysmgr_SystemUpgradeProc),
    MT_ROW(VMP_MSG_DYNAMIC_INFO_QRY, VMP_DYNAMIC_INFO_QRY_MSG_S, VMP_CreateDynamicInfoQryMsg, MT_Sysmgr_DynamicProc),
    MT_ROW(VMP_MSG_SET_AUTO_MAINTAIN, VMP_SET_AUTO_MAINTAIN_MSG_S, VMP_CreateSetAutoMaintainMsg,
           MT_Sysmgr_SetAutoMaintainProc),
    MT_ROW(VMP_MSG_QRY_AUTO_MAINTAIN, VMP_QRY_AUTO_MAINTAIN_MSG_S, VMP_CreateQryAutoMaintainMsg,
           MT_Sysmgr_QryAutoMaintainProc),
    MT_ROW(VMP_MSG_SOFTWARE_NEWEST_QUERY, VMP_SOFTWARE_NEWEST_QUERY_MSG_S, VMP_CreateSoftwareNewestQueryMsg,
           MT_Sysmgr_QrySoftwareNewestProc),
    MT_ROW(VMP_MSG_QRY_SOFTWARE_VERSION_RESULT, VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S,
           VMP_CreateQrySoftwareVersionResultMsg, MT_QryVerisonInfoResult),
    MT_ROW(VMP_MSG_MT_MAINTAIN_EXPORT, VMP_MT_MAINTAIN_EXPORT_MSG_S, VMP_CreateMtMaintainExportMsg,
           MT_Sysmgr_MaintainInfoExportProc),
    MT_ROW(VMP_MSG_MT_UPGRADE_IPC, VMP_MT_UPGRADE_IPC_MSG_S, VMP_CreateMtUpgradeIpcMsg, MT_Sysmgr_SetIpcUpgradeProc),
    MT_ROW(VMP_MSG_MT_UPGRADE_IPC_STAT, VMP_MT_UPGRADE_IPC_STAT_MSG_S, VMP_CreateMtUpgradeIpcStatMsg,
           MT_Sysmgr_QryIpcUpgradeProc),
    MT_ROW(VMP_MSG_MT_CUSTOM_LANG_IMPORT, VMP_MT_CUSTOM_LANG_IMPORT_MSG_S, VMP_CreateMtCustomLangImportMsg,
           MT_Sysmgr_CustomLangImportProc),
    MT_ROW(1714, VMP_IPC_BASIC_QRY_LIST_MSG_S, VMP_CreateIpcBasicQryListMsg, MT_Sysmgr_QueryIPCBasicInfo_List),
    MT_ROW(VMP_MSG_SET_TELNET, VMP_SET_TELNET_MSG_S, VMP_CreateSetTelnetMsg, MT_Telnet_ProcSetMsg),
    MT_ROW(VMP_MSG_QUERY_TELNET, VMP_QUERY_TELNET_MSG_S, VMP_CreateQueryTelnetMsg, MT_Telnet_ProcQryMsg),
    MT_ROW(11011, VMP_PUT_IPC_SOFTWARE_INNER_MSG_S, VMP_CreatePutIpcSoftwareInnerMsg, MT_Sysmgr_PutIpcSoftwareProc),
    MT_ROW(VMP_MSG_SET_IPC_UPGRADE_INNER, VMP_UPGRADE_IPC_INNER_MSG_S, VMP_CreateUpgradeIpcInnerMsg,
           MT_Sysmgr_ProcSetIpcUpgradeRspErrMsg),
};

// The timer argument is not a pointer to anything: MT_Sysmgr_Proc stores the kind in the pointer
// value itself, so there is nothing to free.
void SchedTimer(uint32_t u32TimerId, void *pArg)
{
    (void)u32TimerId;
    MT_Sysmgr_RunScheduled(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg)));
}

// Gives the directory's path with links resolved, or an empty string when it cannot be resolved.
// Inside treats an empty directory as containing nothing.
std::string RealDir(const char *pszSysDir)
{
    char szReal[PATH_MAX];
    std::string strRooted = SYS_Path(pszSysDir);
    if (strRooted.empty() || realpath(strRooted.c_str(), szReal) == nullptr)
        return std::string();
    return szReal;
}

// True only for something strictly below the directory. With /tmp, the path /tmp/a passes: it has
// 6 characters, more than 5, and a slash at index 4. /tmpx/a fails on that slash, and /tmp itself
// fails on its length. Both arguments must already be resolved paths.
bool Inside(const std::string &strReal, const std::string &strDir)
{
    return !strDir.empty() && strReal.size() > strDir.size() + 1 && strReal.compare(0, strDir.size(), strDir) == 0 &&
           strReal[strDir.size()] == '/';
}

// Unlike the media module, each step here is fatal: the first error is returned and the later
// steps do not run. The state is cleared before MT_Sysmgr_Init and before the callbacks are
// registered, so none of them meets values from an earlier run.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != 0)
        return u32Ret;
    g_stMt.pstMod = pstMod;
    g_stMt.u32ModId = pstMod->u32ModId;
    g_stMt.hMod = pstMod->hModHandle;
    g_stMt.u32BusyState = MT_BUSY_IDLE;
    {
        // Each lock is held only for its own block, so the two are not nested and neither is held
        // when MT_Sysmgr_Init runs.
        std::lock_guard<std::mutex> lk(g_stMt.mtxSys);
        g_stMt.u32SysCmdFlag = 0;
        g_stMt.vecSysCmd.clear();
    }
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        g_stMt.u32SessionID = 0;
        g_stMt.u32SessionTimer = 0;
    }
    u32Ret = MT_Sysmgr_Init();
    if (u32Ret != 0)
        return u32Ret;
    // Only the camera deletion event is subscribed to; the restart and shutdown events are sent by
    // MT_Sysmgr_Proc and not received here.
    BP_EVENT_REG_S stReg{kEvSysMajor, kEvSysIpcDel, MT_Sysmgr_ProcDevNotifies, nullptr};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_RegEvent. err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = BP_SOCK_RegTranserProc(pstMod->hModHandle, BP_SOCK_KIND_FW_UPLOAD, MT_RecvIpcUpgradeBin, nullptr);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg socket transfer event");
        return u32Ret;
    }
    return 0;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 47);
    pstMod->pfnReg = __mod_reg;
    return 0;
}

// Makes an object for requests and for a single kind of answer, the failure answer to
// VMP_MSG_SET_IPC_UPGRADE_INNER. Everything else yields null.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // This test comes before the lookup because the command has a row of its own; without it a
    // success answer would reach the error handler.
    if (pstMsg->u16Command == VMP_MSG_SET_IPC_UPGRADE_INNER && pstMsg->u8Type != BP_MSG_TYPE_RSP_FAIL) {
        /* Success answers of our own 11012 requests end here. */
        MT_LOG(BP_LOG_WARN, 0, "Invalid request message(VMP_MSG_SET_IPC_UPGRADE_INNER), type=%u", pstMsg->u8Type);
        return nullptr;
    }
    const CORE_CMD_ROW_S *pstRow = CORE_FindCmdRow(s_astCmds, pstMsg->u16Command);
    /* Answers to the requests mt sends itself match no row. */
    if (pstRow == nullptr || (pstMsg->u8Type != 0 && pstRow->u16Command != VMP_MSG_SET_IPC_UPGRADE_INNER))
        return nullptr;
    return pstRow->pfnCreate(pstMod->u32ModId, pstMsg, pstRow->pfnProc);
}

} // namespace

// The caller gets a pointer to the static table and must not free it; the count is written without
// a null test.
const CFG_DESC_S *MT_CfgDescs(uint32_t *pu32Num)
{
    *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}

// A view of the static table, valid for the life of the program.
std::span<const CORE_CMD_ROW_S> Module_Mt_CmdRows()
{
    return s_astCmds;
}

CORE_MOD_S *Module_Mt_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}

// Sends the prepared response once. The message is freed whether or not the send worked and the
// pointer is cleared, so a second call on the same object does nothing.
void MT_Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    if (pstRsp == nullptr)
        return;
    // The status keeps only the low 16 bits, while the type below is taken from the full code. A
    // code of 0x10000 therefore gives status 0 with the failure type, so the type tells the
    // outcome.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code & 0xFFFF);
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    uint32_t u32Ret = BP_SendRespMsg(g_stMt.hMod, pstRsp);
    if (u32Ret != 0)
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg. err is %u", u32Ret);
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
}

// Checks the user's right first, then whether other work is running. It only reads the busy state
// and does not claim it, so a result of 0 reserves nothing for the caller.
uint32_t MT_Sysmgr_UpdateCheck(uint32_t u32Kind, const VMP_USER_LOG_INFO_S *pstLog)
{
    if (pstLog == nullptr)
        return BP_E_PARAM;
    // Requests made inside the recorder carry the inner login id and skip the user check, but not
    // the busy check.
    if (pstLog->u32LoginID != VMP_LOGIN_ID_INNER) {
        uint32_t u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_UPGRADE);
        if (u32Ret != 0) {
            char szUser[21] = {}; /* the name field need not end in a zero */
            // The precision stops the read after 20 bytes, and the buffer has one more for the
            // ending zero.
            snprintf(szUser, sizeof(szUser), "%.20s", pstLog->szUserName);
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth.Username:%s.", szUser);
            return u32Ret;
        }
    }
    // State 1 lets only kind 1 through: kind 2 gets MT_E_BUSY_TYPE1. States 2, 3 and
    // MT_BUSY_SYSTEM refuse every kind, and a value without a case counts as free.
    switch (g_stMt.u32BusyState.load()) {
    case 1:
        return u32Kind == 1 ? 0 : MT_E_BUSY_TYPE1;
    case 2:
        return MT_E_BUSY_TYPE2;
    case 3:
        return MT_E_BUSY_TYPE3;
    case MT_BUSY_SYSTEM:
        return MT_E_BUSY_SYSTEM;
    default:
        return 0;
    }
}

// Announces the action and returns; the work itself is done when the timer calls
// MT_Sysmgr_RunScheduled with the same kind. Kind 0 sends the shutdown event, kinds 1 and 2 the
// restart event. If the timer cannot be started, the event has already gone out.
uint32_t MT_Sysmgr_Proc(uint32_t u32Kind)
{
    if (u32Kind > 2)
        return BP_E_PARAM;
    BP_EVENT_S stEv{kEvSysMajor, u32Kind == 0 ? kEvSysShutdown : kEvSysReboot, 0, nullptr};
    uint32_t u32Ret = BP_SendEvent(g_stMt.hMod, &stEv);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event in simplerecovercfgProc. err is %u", u32Ret);
        return u32Ret;
    }
    BP_TMR_S stTmr{BP_TMR_ONESHOT, kSchedMs, SchedTimer, reinterpret_cast<void *>(uintptr_t{u32Kind}), 0};
    u32Ret = BP_TMR_RegTimerProc(g_stMt.hMod, &stTmr);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to start Timer in simplerecovercfgProc. err is %u", u32Ret);
        return u32Ret;
    }
    return 0;
}

// Accepts a path from a client only if its resolved target lies below an allowed directory and is
// a regular file within the size cap or, where bDirOk permits, a directory holding an export file.
// strReal, strSys and stStat are filled only on success; strClient may be set even on refusal.
uint32_t MT_CheckClientFile(const char *pszText, bool bDirOk, MT_CLIENT_FILE_S *pstFile)
{
    // strnlen gives 128 when no zero occurs in the first 128 bytes, so an unterminated field is
    // refused and the longest accepted path has 127 characters.
    const size_t ulLen = strnlen(pszText, 128);
    if (ulLen == 0 || ulLen >= 128 || pszText[0] != '/')
        return BP_E_PARAM;
    pstFile->strClient.assign(pszText, ulLen);
    const std::string strRooted = SYS_Path(pstFile->strClient.c_str());
    char szReal[PATH_MAX];
    // Links and dot-dot parts must be resolved before the directory test. Where the root is /,
    // /tmp/../etc/x becomes /etc/x and is then refused.
    if (strRooted.empty() || realpath(strRooted.c_str(), szReal) == nullptr) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused client path %.127s: not found or not absolute", pszText);
        return BP_E_PARAM;
    }
    const std::string strReal = szReal;
    bool bInside = false;
    // The allowed directories are resolved too, so the comparison still holds when one of them is
    // itself a link.
    for (const char *pszDir : kAllowedDirs)
        bInside = bInside || Inside(strReal, RealDir(pszDir));
    struct stat st = {};
    if (!bInside || stat(strReal.c_str(), &st) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused client path %.127s: outside the allowed directories", pszText);
        return BP_E_PARAM;
    }
    if (S_ISDIR(st.st_mode) && bDirOk) {
        struct stat stDb = {};
        const std::string strDb = strReal + "/" + CFG_EXPORT_NAME;
        // lstat does not follow links, so a link under the export name is refused here even if it
        // points to a regular file.
        if (lstat(strDb.c_str(), &stDb) != 0 || !S_ISREG(stDb.st_mode))
            return BP_E_PARAM;
    } else if (!S_ISREG(st.st_mode) ||
               st.st_size > SYS_BoardGetInt("mt_file_max", kFileMaxDefault)) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused client path %.127s: no regular file within the size cap", pszText);
        return BP_E_PARAM;
    }
    const std::string strRoot = RealDir("/");
    pstFile->strReal = strReal;
    // strSys is the path as seen from the system root. With root /srv/root, the path
    // /srv/root/tmp/a becomes /tmp/a. The root / is handled apart, since cutting one character
    // would remove the leading slash.
    pstFile->strSys = strRoot == "/" ? strReal : strReal.substr(strRoot.size());
    pstFile->stStat = st;
    return 0;
}

// Tells whether the path still names the file that MT_CheckClientFile saw, by device, inode, size
// and modification time to the nanosecond. A link put in its place fails, and so does a directory,
// even one accepted with bDirOk.
bool MT_SameFile(const MT_CLIENT_FILE_S &stFile)
{
    struct stat st = {};
    if (lstat(stFile.strReal.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const struct stat &s = stFile.stStat;
    return st.st_dev == s.st_dev && st.st_ino == s.st_ino && st.st_size == s.st_size &&
           st.st_mtim.tv_sec == s.st_mtim.tv_sec && st.st_mtim.tv_nsec == s.st_mtim.tv_nsec;
}

// Returns the value before the increment, so callers on different threads get different numbers
// until the 32-bit counter wraps.
uint32_t MT_NextSeq()
{
    return g_stMt.u32SeqCounter.fetch_add(1);
}

// Takes over pstObj, which is released on every path, so the caller must not use it afterwards.
// Its request message has to be built before the call.
uint32_t MT_SendAsync(VMP_MSG_OBJ_S *pstObj, uint16_t u16Command, const char *pszDst)
{
    VMP_OBJ_PTR<VMP_MSG_OBJ_S> pstHold(pstObj);
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(g_stMt.hMod, pszDst, &u32DstId);
    if (u32Ret == 0) {
        VMP_SetReqMsgHead(u16Command, MT_NextSeq(), g_stMt.u32ModId, u32DstId, g_stMt.hMod, pstObj);
        u32Ret = BP_SendAsyncMsg(g_stMt.hMod, u32DstId, pstObj->pstReqMsg);
    }
    // The request is freed here after success and failure alike, and the pointer is cleared before
    // pstHold releases the object.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

// A snapshot; another thread may change the state right after it is read.
uint32_t MT_GetBusyState()
{
    return g_stMt.u32BusyState.load();
}

void MT_ResetForTest()
{
    MT_Upgrade_Reset();
    MT_Telnet_Reset();
    g_stMt.u32BusyState = MT_BUSY_IDLE;
    g_stMt.u32Telnet = 0;
    // The lock is taken last, so the two reset calls above run without it.
    std::lock_guard<std::mutex> lk(g_stMt.mtxSys);
    g_stMt.u32SysCmdFlag = 0;
    g_stMt.vecSysCmd.clear();
}
