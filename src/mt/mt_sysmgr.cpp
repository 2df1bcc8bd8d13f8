/*
 * System operations of module "mt": restart, shutdown, system upgrade,
 * configuration export, import and recovery, automatic maintenance, the
 * panel lock, the upgrade grant, run time, load and the camera recovery
 * pass-through; and the start-up work.
 *
 * Every tool runs from an argument vector through the command runner; a
 * client's path is checked (MT_CheckClientFile) before anything is removed,
 * run or flagged. A script or tool that ends the process (restart,
 * shutdown, the install of an upgrade) starts only once the recordings are
 * closed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_cron.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_stop.h"
#include "src/frame/core_sync.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/mt/mt_internal.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"

namespace {

// Major class of this file's operation log entries; the minor numbers come from the handlers, for
// example 601 for shutdown, 602 for restart and 603 for a system upgrade.
constexpr uint16_t kOptMajor = 3;
// Kept without the root directory: file calls here pass it through SYS_Path first, while
// Cfg_Export receives this text as it stands.
constexpr const char *kExportDir = "/tmp/cfg_export";
constexpr const char *kRebootScript = "/usr/bin/reboot.sh";
constexpr const char *kOnoffScript = "/usr/bin/onoff.sh";
constexpr uint32_t kNtpDelayMs = 10000;
constexpr uint32_t kSyncWaitSec = 5;

/* Decode then create the response; false (logged, no answer) when either
 * failed. */
/* bUpgrade: the system upgrade words both failures its own way. */
/* Whose words a failed decode or answer creation is logged in. */
enum class Opening { PLAIN, UPGRADE, EXPORT, IMPORT };

// Decoding comes first, so a failed decode leaves no response to send and the caller must return
// without MT_Answer. Handlers read message bodies only after this has returned true.
bool DecodeCreate(VMP_MSG_OBJ_S *pstObj, Opening eWho = Opening::PLAIN)
{
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        if (eWho == Opening::UPGRADE)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u", u32Ret);
        else if (eWho == Opening::EXPORT || eWho == Opening::IMPORT)
            MT_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed, err is %u", u32Ret);
        else
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed in decode_req. err is %u", u32Ret);
        return false;
    }
    u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != 0) {
        if (eWho == Opening::UPGRADE)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response in SystemUpgradeProc. err is %u", u32Ret);
        else if (eWho == Opening::EXPORT)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response in configExoportProc. err is %u", u32Ret);
        else if (eWho == Opening::IMPORT)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response in ConfigImportProc. err is %u", u32Ret);
        else
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response. err is %u", u32Ret);
        return false;
    }
    return true;
}

/* Create first, then decode: a decode failure is answered with 50101.
 * false when nothing more is to be done. */
bool CreateDecode(VMP_MSG_OBJ_S *pstObj)
{
    // The response has to exist before the decode, otherwise the decode failure below would have
    // nothing to carry its code back to the client.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response. err is %u", u32Ret);
        return false;
    }
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, command=%u.", pstObj->pstReqMsg->u16Command);
        // MT_Answer sends and frees the response, so a caller that gets false must not answer
        // again. It returns BP_E_PARAM to its own caller while the client sees 50101.
        MT_Answer(pstObj, MT_E_DECODE);
        return false;
    }
    return true;
}

// The null resource code asks for a right on the recorder itself. Camera recovery needs the right
// on one camera and calls USER_CheckAuth directly with that camera's code.
uint32_t CheckRight(const VMP_USER_LOG_INFO_S *pstLog, uint32_t u32Right)
{
    return USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, u32Right);
}

// The result of the log write is dropped on purpose: an entry that cannot be written does not stop
// the operation. pstRes stays null for operations on the recorder itself.
void OptLog(uint16_t u16Minor, const VMP_USER_LOG_INFO_S *pstLog, const VMP_RES_CODE_S *pstRes = nullptr)
{
    (void)CORE_WriteOptLog(kOptMajor, u16Minor, pstRes, pstLog->szUserName, &pstLog->stUserAddr);
}

/* Special log to flash, then the store; 50204 when the store failed. The
 * shutdown words its failure a little differently from the others. */
uint32_t SyncAll(bool bShutdown = false)
{
    (void)BP_LOG_SpecLogForceFlush();
    // The flush result above is ignored; the store's result alone decides between 0 and 50204.
    uint32_t u32Ret = Cfg_Sync();
    if (u32Ret != 0) {
        if (bShutdown)
            MT_LOG(BP_LOG_SEVERE, u32Ret, "Failed to cfg_sync(). err is %u", u32Ret);
        else
            MT_LOG(BP_LOG_SEVERE, u32Ret, "Failed to cfg_sync. err is %u", u32Ret);
        return MT_E_CFG_SYNC;
    }
    return 0;
}

/* The local-time file goes with the settings it belongs to. */
void RemoveLocalTime()
{
    std::string strPath = SYS_Path(BP_TIME_ZONE_FILE);
    // A missing file is the wanted end state, so ENOENT is not logged. Other failures are logged
    // but not returned, and the caller's recovery or import goes on.
    if (unlink(strPath.c_str()) != 0 && errno != ENOENT)
        MT_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to remove %s. errno is %d", BP_TIME_ZONE_FILE, errno);
}

// Shared course of restart (kind 1) and shutdown (kind 0): decode, right, log entry, sync, answer,
// schedule. A user without the reboot right is answered and nothing is scheduled; once past that
// check, a failed sync or encode changes the answer but not the outcome. T must have a stUserLog
// element.
template <class T>
uint32_t RestartLike(VMP_MSG_OBJ_S *pstObj, uint16_t u16Minor, uint32_t u32Kind)
{
    auto *pstMsg = VMP_As<T>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_REBOOT);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(u16Minor, pstLog);
    u32Ret = SyncAll(u32Kind == 0);
    // Encoding is tried only while all went well, so an earlier error code is not overwritten by
    // 50102.
    if (u32Ret == 0 && VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    // The answer goes out before the schedule call, while the process is still there to send it.
    MT_Answer(pstObj, u32Ret);
    /* The box goes down whatever the answer said: a client asked for it. */
    (void)MT_Sysmgr_Proc(u32Kind);
    return u32Ret;
}

/* Full and simple recovery: right 0, the entry, the store's work, the
 * answer, then a restart whatever the answer said. */
template <class T, class F>
uint32_t RecoverLike(VMP_MSG_OBJ_S *pstObj, uint16_t u16Minor, F fnRecover)
{
    auto *pstMsg = VMP_As<T>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_CONFIG);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(u16Minor, pstLog);
    // The callback gets the decoded message because simple recovery reads a selector from it. It
    // returns the code meant for the client, not the store's own code.
    u32Ret = fnRecover(pstMsg);
    if (u32Ret == 0 && VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    // Sent before the restart is scheduled, as in RestartLike. A denied user has already left
    // above, so a refused request does not restart the recorder.
    MT_Answer(pstObj, u32Ret);
    (void)MT_Sysmgr_Proc(1);
    return u32Ret;
}

/* Update tool's wait status -> the answer's code. */
uint32_t MapUpdateStatus(int32_t s32Status)
{
    if (s32Status == 0)
        return 0;
    // In a wait status the low byte is zero only after a normal exit. A tool killed by a signal
    // ends here, and so does a status of -1, whose low byte is 255.
    if ((s32Status & 0xFF) != 0)
        return BP_E_FAILED;
    // The exit code sits in bits 8 to 15 and is read as a signed byte. Exit code 254 gives status
    // 0xFE00, which shifts to 254, becomes -2 and is answered with 50221; exit code 1 falls to the
    // default, 50223.
    switch (static_cast<int8_t>((s32Status >> 8) & 0xFF)) {
    case -2:
        return MT_E_UPDATE_254;
    case -3:
        return MT_E_UPDATE_253;
    case -4:
        return MT_E_UPDATE_252;
    default:
        return MT_E_UPDATE_OTHER;
    }
}

// Fixed ASCII ranges, so the locale has no influence. "-force" passes, while "/tmp/a" and "a.bin"
// fail on the slash and the dot; an empty word fails too.
bool IsPlainWord(const std::string &str)
{
    if (str.empty())
        return false;
    for (char c : str)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

/* IE 610 as an argument vector, never as shell text: "update" and words
 * that are the checked image's path or letters, digits and '-'. Empty when
 * refused. */
std::vector<std::string> UpgradeArgv(const char *pszCmd, const MT_CLIENT_FILE_S &stFile)
{
    std::vector<std::string> vecWords;
    std::string strCur;
    // The last byte of the 128-byte field is left out, so a text without a closing zero still ends
    // inside the field.
    const size_t ulLen = strnlen(pszCmd, 127);
    for (size_t i = 0; i <= ulLen; ++i) {
        // The loop takes one step past the end and sees a blank there, which pushes the last word.
        // For "update -all", 11 characters long, step 11 is what adds "-all".
        const char c = i < ulLen ? pszCmd[i] : ' ';
        if (c == ' ' || c == '\t') {
            // Blanks in a row or at the start leave strCur empty, so no empty word is made.
            if (!strCur.empty())
                vecWords.push_back(strCur);
            strCur.clear();
        } else {
            strCur.push_back(c);
        }
    }
    // Word 0 is the program to run, so it is compared exactly and is not subject to the looser
    // rule for the other words.
    if (vecWords.empty() || vecWords[0] != "update")
        return {};
    for (size_t i = 1; i < vecWords.size(); ++i) {
        // The whole word must equal the path as the client wrote it, and is then replaced by the
        // real path that was checked. A path with a blank in it was split above and cannot match.
        // One refused word drops the whole command.
        if (vecWords[i] == stFile.strClient)
            vecWords[i] = stFile.strReal;
        else if (!IsPlainWord(vecWords[i]))
            return {};
    }
    return vecWords;
}

// Runs detached from start-up, so the server name is taken by value; the caller's buffer is gone
// by the time the delay ends.
void __MT_NtpOnceThread(std::string strServer, uint16_t u16Port)
{
    SYS_ClockSleepMs(kNtpDelayMs);
    // One attempt without a retry. The hardware clock is saved only after success, so a failed
    // sync does not touch it.
    uint32_t u32Ret = BP_NtpSync(strServer.c_str(), u16Port);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_NtpSync(%s). err is %u", strServer.c_str(), u32Ret);
        return;
    }
    (void)BP_RtcSave();
}

/* Removes everything directly in a directory we made ourselves; false when
 * something in it is not a plain file or cannot go. */
bool EmptyDir(const std::string &strDir)
{
    DIR *pDir = opendir(strDir.c_str());
    if (pDir == nullptr)
        return false;
    bool bOk = true;
    while (struct dirent *pEnt = readdir(pDir)) {
        if (strcmp(pEnt->d_name, ".") == 0 || strcmp(pEnt->d_name, "..") == 0)
            continue;
        // Flag 0 removes directory entries other than directories, so a subdirectory makes the
        // result false. The name is resolved against the open directory, and the loop goes on
        // after a failure to clear what it can.
        if (unlinkat(dirfd(pDir), pEnt->d_name, 0) != 0)
            bOk = false;
    }
    // This also closes the descriptor that dirfd returned, so that one must not be closed
    // separately.
    closedir(pDir);
    return bOk;
}

/* ROOT/tmp/cfg_export made fresh (mode 0700); a symbolic link there is
 * refused and left alone. */
uint32_t FreshExportDir()
{
    const std::string strDir = SYS_Path(kExportDir);
    struct stat st = {};
    // lstat looks at the entry itself, where stat would follow a symbolic link to its target. When
    // nothing is there, the removal is skipped and the directory is simply made.
    if (lstat(strDir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
            MT_LOG(BP_LOG_ERROR, BP_E_FILE, "Refused %s: not a directory", kExportDir);
            return BP_E_FILE;
        }
        // The old directory is removed as well as emptied, so that mkdir below makes a new one
        // with its own mode instead of inheriting whatever mode was there.
        if (!EmptyDir(strDir) || rmdir(strDir.c_str()) != 0) {
            MT_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to empty %s. errno is %d", kExportDir, errno);
            return BP_E_FILE;
        }
    }
    // The parent comes first, with the sticky mode usual for a temporary directory. mkdir fails if
    // the name exists again by now, so a directory that appeared in between is not taken over.
    if (SYS_MakeDirs(SYS_Path("/tmp"), 01777) != 0 || mkdir(strDir.c_str(), 0700) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to make %s. errno is %d", kExportDir, errno);
        return BP_E_FILE;
    }
    return 0;
}

/* Applies automatic maintenance; with bStore also keeps it. */
uint32_t __MT_AutoMaintain(const VMP_AUTO_MAINTAIN_S &stSet, bool bStore)
{
    // Day 0 means no automatic restart, 1 daily, 2 to 8 one weekday. The hour is checked for day 0
    // as well, so day 0 with hour 24 is refused. Nothing has been changed when this returns.
    if (stSet.u8Day > 8 || stSet.u8Hour > 23) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "date parameter illage!! day %u hour %u", stSet.u8Day, stSet.u8Hour);
        return BP_E_PARAM;
    }
    CORE_CFG_AUTO_MAINT_S stRec{};
    // The stored record is read first so that fields not set below keep their values when it is
    // written back.
    uint32_t u32Ret = Cfg_GetLen(CFG_AUTO_MAINTENANCE_CMD, &stRec, sizeof(stRec));
    if (u32Ret != 0)
        return u32Ret;
    std::string strLine;
    // Cron counts weekdays from 0 for Sunday, so day 2 becomes 1 (Monday), day 7 becomes 6 and day
    // 8 becomes 0. Day 8 with hour 23 gives "0 23 * * 0" and, with the part added below, "0 23 * *
    // 0 root /usr/bin/reboot.sh".
    if (stSet.u8Day == 1)
        strLine = "0 " + std::to_string(stSet.u8Hour) + " * * * ";
    else if (stSet.u8Day >= 2)
        strLine = "0 " + std::to_string(stSet.u8Hour) + " * * " + std::to_string(stSet.u8Day == 8 ? 0 : stSet.u8Day - 1);
    // Day 0 has left the text empty and it must stay so: a user and script without time fields
    // would not be a cron line.
    if (!strLine.empty())
        strLine += std::string(" root ") + kRebootScript;
    // The first argument is the file name at the end of kRebootScript; keep the two in step when
    // the script changes.
    u32Ret = SYS_CronEdit("reboot.sh", strLine);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to CORE_StartProgress(%s).", strLine.c_str());
        return BP_E_FAILED;
    }
    (void)SYS_CronReload();
    stRec.u8RebootDay = stSet.u8Day;
    // With day 0 the stored hour is kept and the hour sent with the request is not stored.
    if (stSet.u8Day != 0)
        stRec.u8RebootHour = stSet.u8Hour;
    // Start-up stops here, since its values were just read from this same record.
    if (!bStore)
        return 0;
    // Byte 0 is the automatic deletion setting and byte 1 the days to keep; MT_Sysmgr_Init fills
    // the pair in the same order.
    stRec.u8AutoDelete = stSet.au8Kept[0];
    stRec.u8KeepDays = stSet.au8Kept[1];
    u32Ret = Cfg_SetLen(CFG_AUTO_MAINTENANCE_CMD, &stRec, sizeof(stRec));
    if (u32Ret != 0)
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to SET CFG_AUTO_MAINTENANCE_CMD. err is %u", u32Ret);
    return u32Ret;
}

/* Hands the box to a script or tool that ends the process: the recordings
 * are closed first, as the process may go at any moment once it runs. A
 * tool that is not there leaves recording alone. */
void HandOver(const std::vector<std::string> &vecArgv)
{
    // Looked up before the recordings are closed, because nothing here starts them again.
    if (SYS_RunResolve(vecArgv[0]).empty()) {
        MT_LOG(BP_LOG_SEVERE, BP_E_FILE, "Failed to start %s. err is %u", vecArgv[0].c_str(), BP_E_FILE);
        return;
    }
    CORE_StopRecording(vecArgv[0].c_str());
    uint32_t u32Ret = CORE_StartBgProgressArgv(vecArgv);
    if (u32Ret != 0)
        MT_LOG(BP_LOG_SEVERE, u32Ret, "Failed to start %s. err is %u, recording stays stopped", vecArgv[0].c_str(),
               u32Ret);
}

// The driver gets 0 or 1 whatever non-zero value the record or the client holds; a stored 2 still
// locks with 1.
uint32_t SetPanelLock(uint8_t u8Lock)
{
    DRV_PANEL_LOCK_S st{u8Lock != 0 ? 1u : 0u};
    return DRV_PerpCtl(DRV_PERP_SET_PANEL_LOCK, &st, sizeof(st));
}

} // namespace

// Brings the system in line with the stored settings: telnet, the cron line, the panel lock, then
// one NTP run. A record that cannot be read ends start-up with its error, so later steps do not
// run, while a refused schedule, panel lock or NTP server is only logged.
uint32_t MT_Sysmgr_Init()
{
    MT_Telnet_Init();

    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_GetLen(CFG_AUTO_MAINTENANCE_CMD, &stMaint, sizeof(stMaint));
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD. err is %u", u32Ret);
        return u32Ret;
    }
    VMP_AUTO_MAINTAIN_S stSet{stMaint.u8RebootDay, stMaint.u8RebootHour, {stMaint.u8AutoDelete, stMaint.u8KeepDays}};
    // false leaves the store alone; only the cron line is set up again from the record.
    u32Ret = __MT_AutoMaintain(stSet, false);
    if (u32Ret == BP_E_PARAM) {
        /* A stored schedule cron cannot take: no line, the recorder starts. */
        MT_LOG(BP_LOG_SEVERE, u32Ret, "Stored automatic maintenance day %u hour %u refused, no reboot scheduled",
               stMaint.u8RebootDay, stMaint.u8RebootHour);
    } else if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to __MT_AutoMaintain. err is %u", u32Ret);
        return u32Ret;
    }

    CFG_DEV_BASIC_S stBasic = {};
    u32Ret = Cfg_GetLen(CFG_DEV_BASIC_CMD, &stBasic, sizeof(stBasic));
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev basic info. err is %u", u32Ret);
        return u32Ret;
    }
    // A failure here is logged and does not end start-up, so the NTP step still follows.
    u32Ret = SetPanelLock(stBasic.u8PanelLock);
    if (u32Ret != 0)
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to set panel key info with status(%u)", u32Ret);

    CORE_CFG_TIME_S stTime{};
    u32Ret = Cfg_GetLen(CFG_TIME_CMD, &stTime, sizeof(stTime));
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to get NTP info. err is %u", u32Ret);
        return u32Ret;
    }
    if (stTime.u32NtpEnable != 1)
        return 0;
    char szServer[128] = {};
    // A stored server name goes before the stored address, which is converted to text only when
    // the name is empty.
    if (stTime.szNtpServer[0] != '\0') {
        // One byte less than the buffer is copied, so its zeroed last byte ends a name that fills
        // the whole field.
        memcpy(szServer, stTime.szNtpServer, sizeof(szServer) - 1);
    } else if (BP_inet_ntop(&stTime.stNtpAddr, szServer, sizeof(szServer)) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert ipaddr!");
        return BP_E_GENERAL;
    }
    // Returns 0 rather than an error, so a bad stored name costs the NTP run but not the module's
    // start.
    if (!CORE_IsValidNtpServer(szServer)) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stored NTP server refused, no NTP run at start");
        return 0;
    }
    const uint16_t u16Port = stTime.u16NtpNum;
    // The string is built here, before the thread starts, because szServer lives on this stack and
    // the detached thread outlasts it.
    std::thread(__MT_NtpOnceThread, std::string(szServer), u16Port).detach();
    return 0;
}

// Carries out the kinds that MT_Sysmgr_Proc takes: 0 and 1 run a script, and any other value is
// handled as the upgrade.
void MT_Sysmgr_RunScheduled(uint32_t u32Kind)
{
    if (u32Kind == 0 || u32Kind == 1) {
        HandOver({u32Kind == 0 ? kOnoffScript : kRebootScript});
        return;
    }
    std::vector<std::string> vecArgv;
    {
        // The lock covers the file check and the copy of the words. It is released before
        // HandOver, so closing the recordings does not hold up a request that needs mtxSys.
        std::lock_guard<std::mutex> lk(g_stMt.mtxSys);
        // Time has passed since the upgrade request was checked, so the image is compared again
        // right before use.
        if (!MT_SameFile(g_stMt.stSysFile)) {
            MT_LOG(BP_LOG_SEVERE, BP_E_FILE, "Upgrade image %s changed after its check, not installed",
                   g_stMt.stSysFile.strClient.c_str());
            // The upgrade ends here, so the busy state it holds is given back; otherwise it would
            // stay at 10 with no install running.
            g_stMt.u32BusyState = MT_BUSY_IDLE;
            return;
        }
        // An accepted client command is used as it was stored, with the real path already in it.
        // Without one, the default installs the checked image with "all" and "-force".
        vecArgv = g_stMt.u32SysCmdFlag == 1 ? g_stMt.vecSysCmd
                                            : std::vector<std::string>{"update", "-local", g_stMt.stSysFile.strReal,
                                                                       "all", "-force"};
    }
    HandOver(vecArgv);
}

uint32_t MT_Sysmgr_RestartDevProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return RestartLike<VMP_MT_RESTART_MSG_S>(pstObj, 602, 1);
}

// Kind 0 also selects the shutdown's own log wording in SyncAll and later kOnoffScript in
// MT_Sysmgr_RunScheduled.
uint32_t MT_Sysmgr_ShutdownDevProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return RestartLike<VMP_MT_SHUTDOWN_MSG_S>(pstObj, 601, 0);
}

// Checks the image and answers first, then keeps image and command under mtxSys and schedules kind
// 2. The install itself happens later in MT_Sysmgr_RunScheduled, which reads what was kept here.
uint32_t MT_Sysmgr_SystemUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_UPGRADE_SYSTEM_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj, Opening::UPGRADE))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = MT_Sysmgr_UpdateCheck(MT_BUSY_SYSTEM, pstLog);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(603, pstLog);
    MT_CLIENT_FILE_S stFile;
    u32Ret = MT_CheckClientFile(pstMsg->stPath.Body()->szPath, false, &stFile);
    if (u32Ret == 0) {
        // A checking run of the tool that installs nothing yet; the handler waits for its exit
        // status. Each step after it runs only while u32Ret is 0, so the first failure is the one
        // the client sees.
        int32_t s32Status = CORE_StartProgressArgv({"update", "-local", stFile.strReal, "-check"});
        u32Ret = MapUpdateStatus(s32Status);
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to CRC check in SystemUpgradeProc. err is %u", u32Ret);
    }
    if (u32Ret == 0)
        u32Ret = SyncAll();
    if (u32Ret == 0 && VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    MT_Answer(pstObj, u32Ret);
    // After a failure the image and command kept from an earlier request stay untouched.
    if (u32Ret != 0)
        return u32Ret;
    {
        // Image, flag and words are changed under one lock, so MT_Sysmgr_RunScheduled cannot pair
        // a new image with an old command.
        std::lock_guard<std::mutex> lk(g_stMt.mtxSys);
        g_stMt.stSysFile = stFile;
        // Cleared before the optional command is looked at, so a request without one gets the
        // default install rather than the words of the request before.
        g_stMt.u32SysCmdFlag = 0;
        g_stMt.vecSysCmd.clear();
        if (pstMsg->stCmd.u32Present == 1) {
            std::vector<std::string> vecArgv = UpgradeArgv(pstMsg->stCmd.Body()->szCmd, stFile);
            // The client already has its answer, so a refused command is logged and the flag stays
            // 0, which selects the default install.
            if (vecArgv.empty()) {
                MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Upgrade command refused, the default install runs");
            } else {
                g_stMt.vecSysCmd = vecArgv;
                g_stMt.u32SysCmdFlag = 1;
            }
        }
    }
    // The busy state is taken only when the upgrade was really scheduled. The return value stays 0
    // either way, in line with the answer already sent.
    if (MT_Sysmgr_Proc(2) == 0)
        g_stMt.u32BusyState = MT_BUSY_SYSTEM;
    return 0;
}

uint32_t MT_Sysmgr_ConfigExportProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_CONFIGEXPORT_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj, Opening::EXPORT))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_CFG_FILE);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth in configexportProc. err is %u", u32Ret);
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(605, pstLog);
    char szPath[256] = {};
    // Starting from an empty directory keeps files of an earlier export out of this one.
    u32Ret = FreshExportDir();
    if (u32Ret == 0)
        u32Ret = Cfg_Export(kExportDir, szPath, sizeof(szPath));
    // A directory failure and a store failure both reach the client as 50208; the log line above
    // the answer keeps the real code.
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to export config. err is %u", u32Ret);
        MT_Answer(pstObj, MT_E_EXPORT);
        return MT_E_EXPORT;
    }
    // The response is encoded before the path is written, since the path goes into the body that
    // belongs to the encoded response.
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    // The copy stops one byte short of the field, leaving its last byte to end the text.
    memcpy(pstMsg->stPath.Body()->szPath, szPath, sizeof(VMP_FILE_PATH_S) - 1);
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_ConfigImportProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_CONFIGIMPORT_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj, Opening::IMPORT))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_CFG_FILE);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(606, pstLog);
    MT_CLIENT_FILE_S stFile;
    // true also accepts a directory holding the exported database, so the client can name what an
    // export produced.
    u32Ret = MT_CheckClientFile(pstMsg->stPath.Body()->szPath, true, &stFile);
    if (u32Ret == 0) {
        // The store takes the system path; the update tool in the upgrade handler takes the real
        // path instead.
        u32Ret = Cfg_Import(stFile.strSys.c_str());
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_import. err is %u", u32Ret);
    }
    // A refused path or failed import leaves here without a restart, unlike the recoveries, which
    // restart even after a failure.
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    /* Only settings that were taken replace the zone they came with. */
    RemoveLocalTime();
    // The new settings are already in the store, so an encode failure changes the answer but the
    // restart below still follows.
    if (VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    MT_Answer(pstObj, u32Ret);
    (void)MT_Sysmgr_Proc(1);
    return u32Ret;
}

uint32_t MT_Sysmgr_RecoverCfgProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return RecoverLike<VMP_MT_RECOVERCFG_MSG_S>(pstObj, 608, [](VMP_MT_RECOVERCFG_MSG_S *) -> uint32_t {
        // Done before the store is reset and whatever its result, since the restart follows in
        // both cases. Simple recovery leaves this file in place.
        RemoveLocalTime();
        uint32_t u32Ret = Cfg_ResumeFactory();
        if (u32Ret == 0)
            return 0;
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to recover config, err is %u", u32Ret);
        return MT_E_RECOVER;
    });
}

uint32_t MT_Sysmgr_SimpleRecoverCfgProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return RecoverLike<VMP_MT_SIMPLERECOVERCFG_MSG_S>(pstObj, 607, [](VMP_MT_SIMPLERECOVERCFG_MSG_S *pstMsg) -> uint32_t {
        // Without a selector in the request the flag stays 0. Its first byte is handed to
        // Cfg_Resume unchanged.
        uint8_t u8Flag = 0;
        if (pstMsg->stSelector.u32Present == 1)
            memcpy(&u8Flag, pstMsg->stSelector.Body(), 1);
        uint32_t u32Ret = Cfg_Resume(u8Flag);
        if (u32Ret == 0)
            return 0;
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to simple recover config.");
        return MT_E_SIMPLE_RECOVER;
    });
}

// Grants an upgrade: passes the busy gate, then returns the current time and a token made from
// serial number and time. No image is involved here.
uint32_t MT_Sysmgr_ProcCheckUpdateAuth(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CHECK_UPDATE_AUTH_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateDecode(pstObj))
        return BP_E_PARAM;
    uint32_t u32Ret = MT_Sysmgr_UpdateCheck(MT_BUSY_SYSTEM, pstMsg->stUserLog.Body());
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth");
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    // Taken once, because the same value goes into the seed and into the answer; a second reading
    // could differ and the other side would derive another token.
    const uint32_t u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    DRV_SYS_BASIC_INFO_S stBasic{};
    // A driver failure does not refuse the grant: the serial number is cleared and the seed is
    // then the time alone.
    if (DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stBasic, sizeof(stBasic)) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get dev SN.");
        memset(stBasic.szSerialNo, 0, sizeof(stBasic.szSerialNo));
    }
    stBasic.szSerialNo[31] = '\0';
    /* The other side derives the same token: serial from its 11th
     * character, then the decimal time. */
    std::string strSeed;
    // A serial of 15 characters and time 1700000000 give the last 5 characters followed by
    // "1700000000". With 10 characters or fewer the seed is the time alone; at most 21 characters
    // can follow the tenth, as the text ends by byte 31.
    const size_t ulSn = strnlen(stBasic.szSerialNo, 31);
    if (ulSn > 10)
        strSeed.assign(stBasic.szSerialNo + 10, std::min<size_t>(ulSn - 10, 21));
    strSeed += std::to_string(u32Now);
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_LOG(BP_LOG_ERROR, MT_E_ENCODE, "Failed to encode rsp.");
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    VMP_UPDATE_AUTH_S *pstAuth = pstMsg->stAuth.Body();
    memset(pstAuth, 0, sizeof(*pstAuth));
    pstAuth->u32Time = u32Now;
    (void)CORE_MD5HexStr(strSeed.data(), static_cast<uint32_t>(strSeed.size()), pstAuth->szToken);
    MT_Answer(pstObj, 0);
    // Set after the last step that can fail, so a request that is refused or cannot be encoded
    // does not leave the recorder busy.
    g_stMt.u32BusyState = MT_BUSY_SYSTEM;
    return 0;
}

uint32_t MT_Sysmgr_ProcSetPanelStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_PANEL_STATUS_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateDecode(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_CONFIG);
    if (u32Ret != 0) {
        char szUser[21] = {}; /* the name field need not end in a zero */
        snprintf(szUser, sizeof(szUser), "%.20s", pstLog->szUserName);
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth.Uname:%s.", szUser);
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    CFG_DEV_BASIC_S stBasic = {};
    // The whole record is read so that the write below changes the lock byte and puts the other
    // fields back as they were.
    u32Ret = Cfg_GetLen(CFG_DEV_BASIC_CMD, &stBasic, sizeof(stBasic));
    const uint8_t u8Want = pstMsg->stPanel.Body()->u8Lock;
    // When the stored value already matches, neither the driver nor the store is touched and the
    // answer is 0.
    if (u32Ret == 0 && stBasic.u8PanelLock != u8Want) {
        u32Ret = SetPanelLock(u8Want);
        if (u32Ret != 0) {
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to set panel key info with status(%u)", u32Ret);
        } else {
            // The driver goes first: if it refuses, the store keeps the old value and start-up
            // will not apply a lock that was not accepted.
            stBasic.u8PanelLock = u8Want;
            u32Ret = Cfg_SetLen(CFG_DEV_BASIC_CMD, &stBasic, sizeof(stBasic));
            if (u32Ret != 0)
                MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to set device info.");
        }
    }
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

uint32_t MT_Sysmgr_ProcQryDevExtendInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DEV_EXTEND_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateDecode(pstObj))
        return BP_E_PARAM;
    uint32_t u32Sec = 0;
    uint32_t u32Ret = BP_Uptime(&u32Sec);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to get uptime.");
        MT_Answer(pstObj, BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    VMP_DEV_UPTIME_S *pst = pstMsg->stUptime.Body();
    if (pst == nullptr) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    *pst = VMP_DEV_UPTIME_S{};
    // 93784 seconds become 1 day, 2 hours (26 % 24), 3 minutes (1563 % 60) and 4 seconds. The
    // largest 32-bit uptime is 49710 days, which fits the 16-bit field.
    pst->u16Days = static_cast<uint16_t>(u32Sec / 86400);
    pst->u8Hours = static_cast<uint8_t>(u32Sec / 3600 % 24);
    pst->u8Minutes = static_cast<uint8_t>(u32Sec / 60 % 60);
    pst->u8Seconds = static_cast<uint8_t>(u32Sec % 60);
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_DynamicProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_DYNAMIC_INFO_QRY_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj))
        return BP_E_PARAM;
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    struct sysinfo stSys = {};
    if (sysinfo(&stSys) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get sysinfo");
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get dynamicinfo. err is %u", BP_E_FAILED);
        MT_Answer(pstObj, BP_E_FAILED);
        return BP_E_FAILED;
    }
    VMP_DYNAMIC_INFO_S *pst = pstMsg->stInfo.Body();
    // Clears the body first, so fields not filled below go out as zero.
    memset(pst, 0, sizeof(*pst));
    pst->u32Uptime = static_cast<uint32_t>(stSys.uptime);
    pst->u32TotalMem = static_cast<uint32_t>(stSys.totalram);
    pst->u32FreeMem = static_cast<uint32_t>(stSys.freeram);
    pst->u32SharedMem = static_cast<uint32_t>(stSys.sharedram);
    pst->u32ProcNum = stSys.procs;
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_SetAutoMaintainProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_AUTO_MAINTAIN_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = CheckRight(pstLog, USER_AUTH_AUTO_MAINTAIN);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    OptLog(609, pstLog);
    // Applies the schedule and keeps it in one call; the range check on day and hour is inside. An
    // encode failure afterwards changes the answer but not the schedule.
    u32Ret = __MT_AutoMaintain(*pstMsg->stAutoMaintain.Body(), true);
    if (u32Ret != 0)
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to __MT_AutoMaintain. err is %u", u32Ret);
    else if (VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

uint32_t MT_Sysmgr_QryAutoMaintainProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_AUTO_MAINTAIN_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreate(pstObj))
        return BP_E_PARAM;
    CORE_CFG_AUTO_MAINT_S stRec{};
    uint32_t u32Ret = Cfg_GetLen(CFG_AUTO_MAINTENANCE_CMD, &stRec, sizeof(stRec));
    if (u32Ret == 0 && VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    // The stored record is copied byte for byte into the body, so the layout of
    // CORE_CFG_AUTO_MAINT_S has to agree with that of the message element.
    if (u32Ret == 0)
        memcpy(pstMsg->stAutoMaintain.Body(), &stRec, sizeof(stRec));
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

uint32_t MT_Sysmgr_IPCRecovery(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_RECOVERY_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    uint32_t u32DstId = 0;
    // The target is looked up before a response exists, so without that module the handler returns
    // its error and sends no answer.
    uint32_t u32Ret = BP_GetModuleID(g_stMt.hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module id:%s, err=%u", "oag_ctrl", u32Ret);
        return u32Ret;
    }
    if (VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_FAILED;
    u32Ret = VMP_Decode_Req(pstObj);
    // A decode failure is answered with the decoder's own code here, not with 50101 as in
    // CreateDecode.
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S *pstRes = pstMsg->stResCode.Body();
    // Written before the right is checked, so refused attempts are logged too; the other handlers
    // here log after their check.
    OptLog(611, pstLog, pstRes);
    u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, pstRes, USER_AUTH_CONFIG);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth.");
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    BP_MSG_HEAD_S *pstSyncRsp = nullptr;
    // Passes on the original request and blocks this handler until the answer or the time limit.
    u32Ret = CORE_SyncPassOn(g_stMt.hMod, g_stMt.u32ModId, u32DstId, pstObj->pstReqMsg, kSyncWaitSec, &pstSyncRsp);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sync msg, err=%u", u32Ret);
    } else {
        // The other module's status becomes this answer's code. It is read before the message is
        // freed, and that message belongs to this handler only after a successful call.
        u32Ret = pstSyncRsp->u16Status;
        BP_FreeMsgData(pstSyncRsp);
    }
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}
