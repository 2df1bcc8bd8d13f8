/*
 * Telnet switch, newest-firmware query and its read-back, maintenance
 * export and custom language import of module "mt".
 */
#include <dirent.h>
#include <fcntl.h>
#include <mxml.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sync.h"
#include "src/frame/core_xml.h"
#include "src/frame/user_func.h"
#include "src/mt/mt_internal.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_poe.h"

namespace {

// Serves the telnet switch, the newest-firmware query and its result, the maintenance export and
// the language import. The version result travels through two files in /tmp: a status record,
// which a query resets and the result handler reads back, and the XML answer whose size that
// record gives. Answer bodies are filled after VMP_Encode_Rsp, while counts are set before it. An
// export is packed on a detached thread after the client has been told the path. u32ExportBusy
// admits one packer at a time, and MT_Telnet_Reset waits for it to finish.
constexpr const char *kStatFile = "/tmp/update_version_stat.log";
constexpr const char *kVersionFile = "/tmp/update_version.log";
constexpr const char *kReportScript = "/usr/bin/systemreport.sh";
constexpr const char *kReportFile = "/tmp/systemreport.tgz";
constexpr const char *kRuntimeDir = "/var/runtime";
constexpr const char *kLangFile = "/var/runtime/translation.zip";
// The status record is written at this fixed length, as text followed by zero bytes. The sscanf in
// __MT_GetSoftwareVersion works on a C string and therefore stops at the first of those zeros.
constexpr size_t kStatRecLen = 1000;
// Limit for the XML size named in the status file, 1048576 bytes. A record naming exactly that
// size is still accepted, one byte more is refused.
constexpr uint32_t kXmlMax = 1u << 20;
constexpr uint32_t kNewestQueryWaitSec = 5;

// The packer clears u32ExportBusy under this lock. MT_Telnet_Reset therefore cannot test the flag,
// find it set and then miss the wake-up on g_cvPack.
std::mutex g_mtxPack;
std::condition_variable g_cvPack;

// The response is created only once the request has decoded. False stands for either failure, and
// the handlers then return BP_E_PARAM without calling MT_Answer.
bool DecodeCreateQuiet(VMP_MSG_OBJ_S *pstObj)
{
    return VMP_Decode_Req(pstObj) == 0 && VMP_CreateRspMsg(pstObj, nullptr) == 0;
}

// Cuts a long text to ulSize - 1 characters and always terminates it, so 64 keeps at most 63. The
// source must be zero-terminated. Bytes after the terminator are not cleared, which is why callers
// hand in records that are already zeroed.
void CopyField(char *pszDst, size_t ulSize, const char *pszSrc)
{
    snprintf(pszDst, ulSize, "%s", pszSrc);
}

/* Status file under an exclusive lock shared with the network module. */
uint32_t __MT_CreateSoftwareStat(uint32_t u32Stat, uint32_t u32XmlSize)
{
    // O_NOFOLLOW makes the open fail when the name in /tmp is a symbolic link. O_TRUNC is left out
    // on purpose: the file may be emptied only once the lock is held, or another holder of the
    // lock would lose the record while reading it.
    int s32Fd = open(SYS_Path(kStatFile).c_str(), O_WRONLY | O_CREAT | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s32Fd < 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to open file");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = 0;
    if (flock(s32Fd, LOCK_EX) == 0) {
        char acRec[kStatRecLen] = {};
        // Status 1 with size 0 gives the 16 characters "Stat:1,XmlSize:0", followed by 984 zero
        // bytes. __MT_GetSoftwareVersion parses this same format, so the two strings must change
        // together.
        snprintf(acRec, sizeof(acRec), "Stat:%u,XmlSize:%u", u32Stat, u32XmlSize);
        if (ftruncate(s32Fd, 0) != 0 || write(s32Fd, acRec, sizeof(acRec)) != static_cast<ssize_t>(sizeof(acRec))) {
            MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to write version stat");
            u32Ret = BP_E_GENERAL;
        }
        (void)flock(s32Fd, LOCK_UN);
    }
    close(s32Fd);
    return u32Ret;
}

// Clearing the buffer first keeps the text terminated when the driver writes fewer than 64 bytes.
// The array parameter is really a pointer, so sizeof would not give the buffer size and the 64 has
// to be written out. The driver receives the address as an integer in the request structure.
uint32_t SysText(uint32_t u32Cmd, char szOut[64])
{
    memset(szOut, 0, 64);
    DRV_SYS_TEXT_S st{0, 64, reinterpret_cast<uintptr_t>(szOut)};
    return DRV_SysCtl(u32Cmd, &st, sizeof(st));
}

// Collects the custom block, the software version and the driver's texts before touching pstInfo,
// so a failed configuration or driver call leaves the caller's record as it was.
uint32_t __MT_GetDevVerisonInfo(VMP_SOFTWARE_INFO_S *pstInfo)
{
    std::vector<uint8_t> vecCustom(CFG_CUSTOM_MADE_LEN);
    uint32_t u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, vecCustom.data(), CFG_CUSTOM_MADE_LEN);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to get custom made info.");
        return u32Ret;
    }
    BP_SW_VERSION_S stVer{};
    (void)BP_GetSwVersion(&stVer);
    DRV_SYS_BASIC_INFO_S stBasic{};
    char szA[64];
    char szB[64];
    if ((u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stBasic, sizeof(stBasic))) != 0 ||
        (u32Ret = SysText(DRV_SYS_GET_VERSION_A, szA)) != 0 || (u32Ret = SysText(DRV_SYS_GET_VERSION_B, szB)) != 0)
        return u32Ret;
    memset(pstInfo, 0, sizeof(*pstInfo));
    // The precisions limit how much is read from the source, not just what is written, so these
    // fields need not be terminated. The last text starts at byte 1344 of the custom block and may
    // be read up to byte 1374, so CFG_CUSTOM_MADE_LEN has to be at least 1375.
    snprintf(pstInfo->szEv, 64, "%.63s", stVer.szVersion);
    CopyField(pstInfo->szUv, 64, szB);
    CopyField(pstInfo->szHv, 64, szA);
    snprintf(pstInfo->szSn, 64, "%.31s", stBasic.szSerialNo);
    snprintf(pstInfo->szDt, 64, "%.31s", reinterpret_cast<const char *>(vecCustom.data()) + 1344);
    return 0;
}

// Asks "net" about the recorder's own firmware and blocks the caller for the answer, with
// kNewestQueryWaitSec as the limit. The return value is either a local error or the status in the
// head of the answer; the version list itself is fetched later from the files in /tmp.
uint32_t __MT_Software_Newest_Query_Msg_Send()
{
    VMP_OBJ_PTR<VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S> pstObj(
        VMP_CreateSoftwareNewestQueryInnerMsg(g_stMt.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "create vmp msg err, err is %u", BP_E_FAILED);
        return BP_E_FAILED;
    }
    pstObj->stSoftware.SetCount(1);
    // The element count is set before the request is encoded and element 0 is filled after it. The
    // requests built for camera upgrades keep the same order.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        u32Ret = __MT_GetDevVerisonInfo(pstObj->stSoftware.At(0));
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to __MT_GetVerisonInfo. err is %u", u32Ret);
    } else {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed in VMP_ENCODE_REQ");
    }
    // Nothing has been sent yet, so the request buffer is released here. Clearing the pointer
    // leaves no dangling address in the object that pstObj destroys on return.
    if (u32Ret != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return u32Ret;
    }
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    u32Ret = CORE_SyncAsk({.hMod = g_stMt.hMod, .u32SrcModId = g_stMt.u32ModId, .pszDst = "net",
                           .u16Command = VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, .pfnSeq = MT_NextSeq,
                           .u32WaitSec = kNewestQueryWaitSec},
                          pstObj.get(), &pstRsp, &eStep);
    // eStep separates a missing "net" module from a failed exchange for the log. Both cases return
    // before pstRsp is used, since it may still be null.
    if (eStep == CORE_SYNC_NO_MODULE) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "get moduleId Failed. err is %u", u32Ret);
        return u32Ret;
    }
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_SendSyncMsg. err is %u", u32Ret);
        return u32Ret;
    }
    // The status lies inside the answer and has to be copied out before the answer is freed.
    u32Ret = pstRsp->u16Status;
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

// Walks the tree twice: first to look for a "uf" of "false" and count the items, then to fill one
// record per item. Only XML that cannot be loaded is an error; a tree without items returns 0 and
// adds nothing. Records are appended, so earlier entries of pvecOut stay.
uint32_t __MT_ParseSoftWareInfo(const std::string &strXml, std::vector<VMP_SOFTWARE_VERSION_S> *pvecOut)
{
    const CORE_XML_PTR pTree = CORE_XmlLoad(strXml.data(), strXml.size());
    mxml_node_t *pstTree = pTree.get();
    if (pstTree == nullptr)
        return BP_E_NULL;
    uint32_t u32Items = 0;
    for (mxml_node_t *p = pstTree; p != nullptr; p = mxmlWalkNext(p, pstTree, MXML_DESCEND)) {
        const char *pszName = mxmlGetElement(p);
        if (pszName == nullptr)
            continue;
        const char *pszText = mxmlGetOpaque(p);
        // A "false" here means there is nothing newer to list, and one record with the running
        // version and build date is returned instead. As no item has been stored during this first
        // walk, the result is the same whether "uf" stands before or after the items.
        if (strcmp(pszName, "uf") == 0 && pszText != nullptr && strcmp(pszText, "false") == 0) {
            MT_LOG(BP_LOG_NOTICE, 0, "DDNS has no the version file");
            BP_SW_VERSION_S stVer{};
            (void)BP_GetSwVersion(&stVer);
            VMP_SOFTWARE_VERSION_S st{};
            snprintf(st.szText1, sizeof(st.szText1), "%.63s", stVer.szVersion);
            snprintf(st.szText2, sizeof(st.szText2), "%.19s", stVer.szBuildDate);
            pvecOut->push_back(st);
            return 0;
        }
        u32Items += strcmp(pszName, "item") == 0 ? 1 : 0;
    }
    if (u32Items == 0) {
        MT_LOG(BP_LOG_NOTICE, 0, "item is zero.");
        return 0;
    }
    VMP_SOFTWARE_VERSION_S *pstCur = nullptr;
    for (mxml_node_t *p = pstTree; p != nullptr; p = mxmlWalkNext(p, pstTree, MXML_DESCEND)) {
        const char *pszName = mxmlGetElement(p);
        if (pszName == nullptr)
            continue;
        if (strcmp(pszName, "item") == 0) {
            // push_back may move the vector's storage, so pstCur is taken anew for each item. The
            // record starts zeroed, so a child element missing from the item leaves its field
            // empty or 0.
            pvecOut->push_back(VMP_SOFTWARE_VERSION_S{});
            pstCur = &pvecOut->back();
            continue;
        }
        const char *pszText = mxmlGetOpaque(p);
        // Elements ahead of the first item have no record to go to and are skipped, as are
        // elements without text.
        if (pstCur == nullptr || pszText == nullptr)
            continue;
        // An item with ev "A" and date "B" followed by one with just ev "C" gives two records, the
        // second with an empty szText2. A repeated element overwrites the earlier value, and a
        // size without digits becomes 0.
        if (strcmp(pszName, "ev") == 0)
            CopyField(pstCur->szText1, sizeof(pstCur->szText1), pszText);
        else if (strcmp(pszName, "date") == 0)
            CopyField(pstCur->szText2, sizeof(pstCur->szText2), pszText);
        else if (strcmp(pszName, "uc") == 0)
            CopyField(pstCur->szText3, sizeof(pstCur->szText3), pszText);
        else if (strcmp(pszName, "url") == 0)
            CopyField(pstCur->szText4, sizeof(pstCur->szText4), pszText);
        else if (strcmp(pszName, "vd") == 0)
            CopyField(pstCur->szText5, sizeof(pstCur->szText5), pszText);
        else if (strcmp(pszName, "size") == 0)
            pstCur->u32Value = static_cast<uint32_t>(strtol(pszText, nullptr, 10));
    }
    return 0;
}

// Reads the status record and opens the XML only when the status is 0. With "Stat:1,XmlSize:0", as
// written when a query starts, it returns 0 with *pu32Stat set to 1 and no versions.
uint32_t __MT_GetSoftwareVersion(uint32_t *pu32Stat, std::vector<VMP_SOFTWARE_VERSION_S> *pvecOut)
{
    std::string strStat;
    if (SYS_ReadFile(SYS_Path(kStatFile), &strStat) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to open");
        return BP_E_GENERAL;
    }
    unsigned int uStat = 0;
    unsigned int uSize = 0;
    // Both numbers must be present. A damaged or empty record returns an error and leaves
    // *pu32Stat unchanged.
    if (sscanf(strStat.c_str(), "Stat:%u,XmlSize:%u", &uStat, &uSize) != 2)
        return BP_E_GENERAL;
    *pu32Stat = uStat;
    if (uStat != 0)
        return 0;
    // The size comes from a file and decides the allocation below, so it is bounded before the
    // string is created.
    if (uSize > kXmlMax) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Version answer of %u bytes refused", uSize);
        return BP_E_GENERAL;
    }
    int s32Fd = open(SYS_Path(kVersionFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return BP_E_GENERAL;
    std::string strXml(uSize, '\0');
    // Status 0 promises an answer, so a size of 0 skips the read and ends as a failure like an
    // empty file. After a shorter read, the resize below cuts off the unused zero bytes before
    // parsing.
    ssize_t n = uSize == 0 ? 0 : read(s32Fd, strXml.data(), uSize);
    close(s32Fd);
    if (n <= 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to read software info");
        return BP_E_GENERAL;
    }
    strXml.resize(static_cast<size_t>(n));
    if (__MT_ParseSoftWareInfo(strXml, pvecOut) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to parse software info");
        return BP_E_GENERAL;
    }
    return 0;
}

// regex_match has to cover the whole name, so 14 digits plus "_log.tgz" match and the same name
// with ".bak" appended does not. The digits correspond to the export's time format, 4 for the year
// and 2 for each of the five other parts. If that format changes without this pattern, old
// archives are no longer removed.
bool IsOwnArchive(const char *pszName)
{
    static const std::regex s_re("[0-9]{14}_log\\.tgz");
    return std::regex_match(pszName, s_re);
}

// Removes earlier archives, runs the report script and moves its output to the promised name. The
// name is passed by value because the thread outlives the handler that started it. Failures are
// just logged, as the client already has its answer, and the busy flag is cleared whatever
// happened.
void __MT_Sysmgr_PacketThread(std::string strName)
{
    const std::string strTmp = SYS_Path("/tmp");
    if (DIR *pDir = opendir(strTmp.c_str())) {
        while (struct dirent *pEnt = readdir(pDir))
            if (IsOwnArchive(pEnt->d_name))
                (void)unlinkat(dirfd(pDir), pEnt->d_name, 0);
        closedir(pDir);
    }
    // A report left from an earlier run would otherwise be renamed and offered as new if the
    // script failed to write one. ENOENT is the normal case and is not logged.
    if (unlink(SYS_Path(kReportFile).c_str()) != 0 && errno != ENOENT)
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to delete the file of tgz. err is %d", errno);
    int32_t s32Status = CORE_StartProgressArgv({kReportScript});
    if (s32Status != 0)
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to execute systemreport.sh. err is %d", s32Status);
    const std::string strFrom = SYS_Path(kReportFile);
    const std::string strTo = strTmp + "/" + strName;
    struct stat st = {};
    // lstat does not follow a link, so a symbolic link under the report's name is refused. The
    // mode is set before the rename, so the archive is already private to its owner when it
    // appears under its final name.
    if (lstat(strFrom.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || chmod(strFrom.c_str(), 0600) != 0 ||
        rename(strFrom.c_str(), strTo.c_str()) != 0)
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to rename the file of tgz. err is %d", errno);
    {
        std::lock_guard<std::mutex> lk(g_mtxPack);
        g_stMt.u32ExportBusy = 0;
    }
    // Notified after the lock is released, so the waiter does not wake up just to block on the
    // mutex.
    g_cvPack.notify_all();
}

} // namespace

// Makes the file-local parser available to callers outside this namespace, with the same rule that
// records are appended and a tree without items counts as success.
uint32_t MT_ParseSoftwareAnswer(const std::string &strXml, std::vector<VMP_SOFTWARE_VERSION_S> *pvecOut)
{
    return __MT_ParseSoftWareInfo(strXml, pvecOut);
}

// Stops a daemon that may already be running, so the process and the stored state both start as
// off. The result is ignored because killall also fails when there is nothing to stop.
void MT_Telnet_Init()
{
    (void)CORE_StartProgressArgv({"killall", "telnetd"});
    g_stMt.u32Telnet = 0;
}

uint32_t MT_Telnet_GetState()
{
    return g_stMt.u32Telnet.load();
}

// An unchanged value returns 0 without running anything, so enabling twice does not restart the
// daemon. Otherwise the status of the last command run is returned: that of telnetd when enabling,
// that of killall when disabling.
uint32_t MT_Telnet_SetState(uint32_t u32Value)
{
    if (u32Value == g_stMt.u32Telnet.load())
        return 0;
    // Runs for each change, including one from 1 to 2, so the start below does not add a second
    // daemon.
    int32_t s32Status = CORE_StartProgressArgv({"killall", "telnetd"});
    if (u32Value != 0)
        s32Status = CORE_StartProgressArgv({"telnetd"});
    g_stMt.u32Telnet = u32Value;
    return static_cast<uint32_t>(s32Status);
}

// The rights check comes before the log entry and the switch, so a refused user changes nothing
// and receives the check's own code. The answer reports the rights check and the encoding, not the
// status of the telnetd command.
uint32_t MT_Telnet_ProcSetMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_TELNET_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreateQuiet(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_CONFIG);
    if (u32Ret == 0) {
        (void)CORE_WriteOptLog(3, 543, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
        (void)MT_Telnet_SetState(pstMsg->stEnable.Body()->u32Value);
        if (VMP_Encode_Rsp(pstObj) != 0)
            u32Ret = MT_E_ENCODE;
    }
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

uint32_t MT_Telnet_ProcQryMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_TELNET_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreateQuiet(pstObj))
        return BP_E_PARAM;
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    pstMsg->stEnable.Body()->u32Value = MT_Telnet_GetState();
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_QrySoftwareNewestProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SOFTWARE_NEWEST_QUERY_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreateQuiet(pstObj))
        return BP_E_PARAM;
    // An absent mode counts as 0, and its body is read only when the request carries one.
    const bool bFlag = pstMsg->stQueryMode.u32Present == 1;
    const uint32_t u32Mode = bFlag ? pstMsg->stQueryMode.Body()->u32Value : 0;
    uint32_t u32Ret = 0;
    if (bFlag && u32Mode == 1) {
        u32Ret = MT_Sysmgr_UpdateCheck(MT_BUSY_SYSTEM, pstMsg->stUserLog.Body());
        MT_LOG(BP_LOG_NOTICE, u32Ret, "Update check failed");
    } else {
        // Status 1 is stored before the question goes out. A client reading the result in the
        // meantime sees that status and not the list from an earlier query.
        u32Ret = __MT_CreateSoftwareStat(1, 0);
        if (u32Ret == 0)
            u32Ret = __MT_Software_Newest_Query_Msg_Send();
    }
    // The system is marked busy for a present, non-zero mode whose step succeeded. Mode 1 does so
    // after the check alone, mode 2 after a query, while mode 0 or no mode leaves the state as it
    // was.
    if (bFlag && u32Mode != 0 && u32Ret == 0)
        g_stMt.u32BusyState = MT_BUSY_SYSTEM;
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

uint32_t MT_QryVerisonInfoResult(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
        // The response was created before decoding, and this path does not pass it to MT_Answer,
        // so it is freed here and its pointer cleared.
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
        return u32Ret;
    }
    uint32_t u32Stat = 0;
    std::vector<VMP_SOFTWARE_VERSION_S> vecVers;
    u32Ret = __MT_GetSoftwareVersion(&u32Stat, &vecVers);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to __MT_GetSoftwareVersion.");
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    // The number of versions must be known when the response is encoded; the records are copied in
    // afterwards. With a non-zero status the list is empty and the client receives the status
    // alone.
    pstMsg->stVersions.SetCount(static_cast<uint32_t>(vecVers.size()));
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_LOG(BP_LOG_ERROR, MT_E_ENCODE, "Failed to encode rsp. err is %d", static_cast<int>(MT_E_ENCODE));
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    for (size_t i = 0; i < vecVers.size(); ++i)
        memcpy(pstMsg->stVersions.At(static_cast<uint32_t>(i)), &vecVers[i], sizeof(VMP_SOFTWARE_VERSION_S));
    pstMsg->stStat.Body()->u32Value = u32Stat;
    MT_Answer(pstObj, 0);
    return 0;
}

// Answers with the path of an archive that is still being packed. Rights, file name and busy flag
// are settled before the thread starts, so a refusal at any of those points leaves the previous
// archive in place.
uint32_t MT_Sysmgr_MaintainInfoExportProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_MAINTAIN_EXPORT_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Create = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Create != 0) {
        MT_LOG(BP_LOG_ERROR, u32Create, "Failed to create response in configExoportProc. err is %u", u32Create);
        return BP_E_PARAM;
    }
    if (VMP_Decode_Req(pstObj) != 0) {
        MT_LOG(BP_LOG_ERROR, MT_E_DECODE, "[err:%u]Decode req failed.", MT_E_DECODE);
        MT_Answer(pstObj, MT_E_DECODE);
        return MT_E_DECODE;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_CFG_FILE);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth in configexportProc. err is %u", u32Ret);
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    (void)CORE_WriteOptLog(3, 604, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    struct tm stTm = {};
    char szName[64] = {};
    if (BP_LocalTime(SYS_ClockRealTimeSec(), &stTm) != 0 || strftime(szName, sizeof(szName), "%Y%m%d%H%M%S", &stTm) == 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Falied to call localtime_r.");
        MT_Answer(pstObj, BP_E_FAILED);
        return BP_E_FAILED;
    }
    const std::string strName = std::string(szName) + "_log.tgz";
    {
        /* Set before the thread starts: a second request while it packs is
         * refused, never a second packer. */
        std::lock_guard<std::mutex> lk(g_mtxPack);
        // Test and set happen under one lock, so of two simultaneous requests one finds 0 and the
        // other is refused.
        if (g_stMt.u32ExportBusy.load() == 1) {
            MT_LOG(BP_LOG_ERROR, MT_E_PACKING, "[err:%u]Failed to packet maintain info", MT_E_PACKING);
            MT_Answer(pstObj, MT_E_PACKING);
            return MT_E_PACKING;
        }
        g_stMt.u32ExportBusy = 1;
    }
    try {
        std::thread(__MT_Sysmgr_PacketThread, strName).detach();
    } catch (...) {
        // When the thread cannot be created, no packer will clear the flag. Left set, it would
        // refuse each later export and keep MT_Telnet_Reset waiting for good.
        g_stMt.u32ExportBusy = 0;
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create thread for _MT_Sysmgr_PacketThread.");
        MT_Answer(pstObj, BP_E_FAILED);
        return BP_E_FAILED;
    }
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_LOG(BP_LOG_ERROR, MT_E_ENCODE, "Failed to encode rsp in configexportProc. err is %u", MT_E_ENCODE);
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    memset(pstMsg->stPath.Body(), 0, sizeof(VMP_FILE_PATH_S));
    // The client gets the plain /tmp path, while the packer works on the same directory as mapped
    // by SYS_Path.
    snprintf(pstMsg->stPath.Body()->szPath, sizeof(VMP_FILE_PATH_S), "/tmp/%s", strName.c_str());
    MT_Answer(pstObj, 0);
    return 0;
}

// Either removes the custom language package or installs a new one, depending on stRemove. After a
// successful branch MT_Sysmgr_Proc is called once MT_Answer has been given the result.
uint32_t MT_Sysmgr_CustomLangImportProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_CUSTOM_LANG_IMPORT_MSG_S>(pstObj);
    if (pstMsg == nullptr || !DecodeCreateQuiet(pstObj))
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    uint32_t u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_CONFIG);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    if (pstMsg->stRemove.Body()->u32Value == 1) {
        std::vector<uint8_t> vecCustom(CFG_CUSTOM_MADE_LEN);
        u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, vecCustom.data(), CFG_CUSTOM_MADE_LEN);
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get custom made info.", u32Ret);
        else
            (void)Cfg_Set(CFG_DEV_LANG_CMD, vecCustom.data() + 184);
        (void)unlink(SYS_Path(kLangFile).c_str());
        // Removal counts as done even when the custom block could not be read. In that case the
        // language setting, otherwise restored from offset 184 of the block, just stays as it is.
        u32Ret = 0;
    } else {
        MT_CLIENT_FILE_S stFile;
        u32Ret = MT_CheckClientFile(pstMsg->stPath.Body()->szPath, false, &stFile);
        std::string strData;
        // The new package is read into memory before the installed one is deleted, so an
        // unreadable source leaves the current language in place.
        if (u32Ret == 0 && SYS_ReadFile(stFile.strReal, &strData) != 0)
            u32Ret = BP_E_FILE;
        /* Only the language package itself goes into the runtime
         * directory: another name could replace the recorder's own state
         * files there (the battery clock, the zone). */
        const std::string strBase = stFile.strReal.substr(stFile.strReal.rfind('/') + 1);
        // The base name is what follows the last slash, so "/tmp/a/translation.zip" passes. The
        // comparison also makes the write target below equal to kLangFile, and the two constants
        // have to stay in step with this literal.
        if (u32Ret == 0 && strBase != "translation.zip")
            u32Ret = BP_E_PARAM;
        if (u32Ret == 0) {
            (void)unlink(SYS_Path(kLangFile).c_str());
            u32Ret = SYS_WriteFileAtomic(SYS_PathJoin(kRuntimeDir, strBase), strData, 0600);
        }
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "MT_Sysmgr_CustomLangImportProc Failed to CORE_StartProgress copy File. err is %u",
                   u32Ret);
    }
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    if (VMP_Encode_Rsp(pstObj) != 0)
        u32Ret = MT_E_ENCODE;
    MT_Answer(pstObj, u32Ret);
    (void)MT_Sysmgr_Proc(1);
    return u32Ret;
}

// The packer is detached and cannot be joined, so the busy flag stands for its end. The predicate
// is tested first, which returns at once when no export runs and also covers spurious wake-ups.
void MT_Telnet_Reset()
{
    std::unique_lock<std::mutex> lk(g_mtxPack);
    g_cvPack.wait(lk, [] { return g_stMt.u32ExportBusy.load() == 0; });
}
