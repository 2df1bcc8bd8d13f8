/*
 * Online upgrade, version side: whether the factory offers it (1220) and
 * the newest-version query (11003). One thread per asked device posts its
 * versions to the upgrade service; the recorder's own answer goes to the
 * status and answer files the maintenance module reads, a camera's
 * outcome to its upgrade state machine.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <mxml.h>

#include "platform/drv/drv.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_xml.h"
#include "src/cloud/cloud.h"
#include "src/cloud/cloud_xml.h"
#include "src/mt/mt.h"
#include "src/net/net_ddns.h"
#include "src/net/net_internal.h"
#include "src/net/net_upgrade.h"
#include "src/vmp_msg/vmp_msg_poe.h"

// Both stay null until start-up installs them, and NET_UpgradeFsm and NET_UpgradeModify test for
// that.
NET_UPGRADE_FSM_PF g_pfnNetUpgradeFsm = nullptr;
NET_UPGRADE_MODIFY_PF g_pfnNetUpgradeModify = nullptr;

namespace {

constexpr const char *kStatFile = "/tmp/update_version_stat.log";
constexpr const char *kAnswerFile = "/tmp/update_version.log";
// The status file is always written as a record of this size, padded with zeros.
constexpr uint32_t kStatLen = 1000;
// Buffer for one request body, terminator included, so a body has at most 511 characters.
constexpr uint32_t kXmlLen = 512;
// Byte positions inside the custom-made configuration block: the text of the factory's upgrade
// server, and the flag that 1220 reports.
constexpr uint32_t kOffUpgradeServer = 64;
constexpr uint32_t kOffUpgradeFlag = 160;
constexpr uint32_t kSkipped = 6; /* the cloud service had not answered */
// Events for the camera state machine: 1 when a newer version was found and its address is stored,
// 6 on a failure, 7 when the camera already has the newest.
constexpr uint32_t kStepDownload = 1, kStepFailed = 6, kStepNewest = 7;

/* The query threads, for waiting on them at removal. */
struct QUERY_THREADS_S {
    std::mutex mtx;
    std::condition_variable cv;
    // Raised by the handler before it starts a thread and lowered by ThreadDone;
    // NET_UpgradeWaitIdle waits for 0.
    uint32_t u32Running = 0;
};
QUERY_THREADS_S &Threads()
{
    static QUERY_THREADS_S s;
    return s;
}

/* The newest recorder query: only it writes the two files. A sequence
 * number rather than a time, so two queries in one second still differ. */
struct QUERY_STAMP_S {
    // Held during the file writes as well as the comparison, so a newer query cannot take its
    // stamp between the two.
    std::mutex mtx;
    // The first stamp given out is 1, so the 0 that camera jobs carry never equals a stamp in use.
    uint64_t u64Newest = 0;
};
QUERY_STAMP_S &Stamp()
{
    static QUERY_STAMP_S s;
    return s;
}

// The block is sized and zeroed before the read, so fixed offsets into it are always within the
// vector.
uint32_t ReadCustom(std::vector<uint8_t> *pvec)
{
    pvec->assign(CFG_CUSTOM_MADE_LEN, 0);
    const uint32_t u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, pvec->data(), CFG_CUSTOM_MADE_LEN);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get custom made info, u32Ret = %u", u32Ret);
    return u32Ret;
}

// Reads a text field of fixed size that may lack a terminator: at most u32Len - 1 characters are
// taken, 63 for a field of 64. The caller must keep offset plus length inside the vector.
std::string TextAt(const std::vector<uint8_t> &vec, uint32_t u32Off, uint32_t u32Len)
{
    const char *psz = reinterpret_cast<const char *>(vec.data() + u32Off);
    return std::string(psz, strnlen(psz, u32Len - 1));
}

/* An XML body of root "root" with the elements in order; "" on failure. */
std::string PackXml(const std::vector<std::pair<const char *, std::string>> &vec)
{
    mxml_node_t *pstRoot = nullptr, *pstDocRaw = nullptr;
    if (CLOUD_XmlNewDocument("root", &pstRoot, &pstDocRaw) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create new xml %d", 0);
        return "";
    }
    // From here the smart pointer owns the document, so each early return frees the whole tree.
    CORE_XML_PTR pDoc(pstDocRaw);
    for (const auto &[pszName, strText] : vec)
        if (CLOUD_XmlNewTextElement(pstRoot, pszName, strText.c_str()) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add node %d", 0);
            return "";
        }
    char acBuf[kXmlLen] = {};
    const int s32Len = mxmlSaveString(pDoc.get(), acBuf, sizeof(acBuf), MXML_NO_CALLBACK);
    // mxmlSaveString returns the length the text needs, even when that is more than the buffer
    // holds. A body of 512 or more is therefore refused instead of being sent cut off.
    if (s32Len <= 0 || s32Len >= static_cast<int>(sizeof(acBuf)))
        return "";
    return std::string(acBuf, static_cast<size_t>(s32Len));
}

/* "http://SERVER/u", or "https://host/u" for a server written so; "" for
 * a server that is no host. */
std::string UpgradeUrl(const std::string &strServer)
{
    // Relies on the service address ending in a slash and one letter, and exchanges that letter
    // for u. In the plain http case 7 characters in front and 2 at the end are dropped: of a
    // 13-character address, 4 remain as the host. The test for more than 9 keeps the host from
    // being empty.
    std::string str = CLOUD_ServiceUrl(strServer.c_str());
    if (str.rfind("http://", 0) == 0 && str.size() > 9) {
        const std::string strHost = str.substr(7, str.size() - 9);
        // The 16 extra bytes cover the 7 characters in front of the host, the 2 behind it and the
        // terminator.
        std::vector<char> vecUrl(strHost.size() + 16, '\0');
        (void)BP_snprintf(vecUrl.data(), vecUrl.size(), "http://%s/u", strHost.c_str());
        return std::string(vecUrl.data());
    }
    if (!str.empty())
        str.back() = 'u';
    return str;
}

/* The address of the upgrade service for a serial number: 0 with *pstrUrl
 * replaced, or the code. */
uint32_t __GetUpgradeUrl(const std::string &strSerial, std::string *pstrUrl)
{
    // *pstrUrl is input and output: the query is posted to the address it holds, and only a usable
    // answer replaces it. After a failure the caller still has the address it came with.
    const std::string strBody = PackXml({{"t", "Query"}, {"sn", strSerial}});
    if (strBody.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create xml msg[%d]", 0);
        return BP_E_GENERAL;
    }
    std::string strAnswer;
    const uint32_t u32Ret = CLOUD_PostMsgToCloud(strBody, *pstrUrl, &strAnswer);
    if (u32Ret != BP_OK)
        return u32Ret;
    return NET_UpgradeUrlOfAnswer(strAnswer, pstrUrl);
}

/* A file under the root, created 0644, never through a link, written
 * whole under an exclusive lock. */
uint32_t WriteLocked(const char *pszPath, const void *pvData, size_t ulLen, bool bTrunc)
{
    // bTrunc is meant for text of varying length, where a shorter answer would otherwise leave the
    // tail of a longer one behind. The status record always has the same size and overwrites
    // itself completely.
    const std::string strPath = SYS_Path(pszPath);
    const int s32Fd = open(strPath.c_str(),
                           O_WRONLY | O_CREAT | O_DSYNC | O_NOFOLLOW | O_CLOEXEC | (bTrunc ? O_TRUNC : 0), 0644);
    if (s32Fd < 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to open file");
        return BP_E_GENERAL;
    }
    (void)flock(s32Fd, LOCK_EX);
    const ssize_t n = write(s32Fd, pvData, ulLen);
    (void)flock(s32Fd, LOCK_UN);
    close(s32Fd);
    // A partial write counts as a failure, since the reader could not tell it from a whole file.
    return n == static_cast<ssize_t>(ulLen) ? static_cast<uint32_t>(BP_OK) : static_cast<uint32_t>(BP_E_GENERAL);
}

/* State 0 success, 3 no connection, 4 anything else. */
uint32_t __NET_WriteSoftwareQryStatus(uint32_t u32Result, uint32_t u32Len)
{
    // A result of 7 without an answer gives "Stat:3,XmlSize:0"; a skipped query has the result 6
    // and so becomes state 4.
    const uint32_t u32State = u32Result == BP_OK ? 0u : (u32Result == 7 ? 3u : 4u);
    char acBuf[kStatLen] = {};
    snprintf(acBuf, sizeof(acBuf), "Stat:%u,XmlSize:%u", u32State, u32Len);
    const uint32_t u32Ret = WriteLocked(kStatFile, acBuf, sizeof(acBuf), false);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "failed to write version stat");
    return u32Ret;
}

/* Files of a recorder query, written only while it is the newest. */
void WriteRecorderFiles(uint64_t u64Stamp, uint32_t u32Result, const std::string &strAnswer, bool bAnswer)
{
    QUERY_STAMP_S &st = Stamp();
    std::lock_guard<std::mutex> lk(st.mtx);
    // A later recorder query has been accepted meanwhile, so this result is dropped and the files
    // are left to the newer one.
    if (st.u64Newest != u64Stamp) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to match the time stamp, now is (%u).",
                static_cast<uint32_t>(st.u64Newest));
        return;
    }
    // The status goes first and carries the answer's size. If it cannot be written, the answer
    // file stays untouched.
    if (__NET_WriteSoftwareQryStatus(u32Result, static_cast<uint32_t>(strAnswer.size())) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to write qry stat");
        return;
    }
    // Without an answer the file keeps its previous content; the state in the status file tells
    // that this query brought none.
    if (bAnswer && WriteLocked(kAnswerFile, strAnswer.data(), strAnswer.size(), true) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to write");
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to write software info");
    }
}

/* A camera's answer into its state machine. */
void CameraOutcome(uint8_t u8Key, const std::string &strAnswer)
{
    std::string strUrl;
    switch (NET_UpgradeCameraAnswer(strAnswer, &strUrl)) {
    case NET_UPGRADE_CAM_DOWNLOAD: {
        // The answer's address has at most 255 characters, so it fits here with its terminator.
        char szUrl[256] = {};
        snprintf(szUrl, sizeof(szUrl), "%s", strUrl.c_str());
        if (NET_UpgradeModify(MT_FIELD_DOWNLOAD_URL, u8Key, szUrl) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to set upgrade info for Chl:%u.", u8Key);
        (void)NET_UpgradeFsm(kStepDownload, u8Key);
        return;
    }
    case NET_UPGRADE_CAM_NEWEST:
        NET_LOG(BP_LOG_NOTICE, BP_OK, "[IpcUpgrade]Latest version on server of Chl:%u.", u8Key);
        (void)NET_UpgradeFsm(kStepNewest, u8Key);
        return;
    case NET_UPGRADE_CAM_NONE:
        break;
    }
    (void)NET_UpgradeIpcErrProc(u8Key);
    NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]No version on server of Chl:%u.", u8Key);
}

// Thread body of one device query: builds the version message, chooses the server, asks it for the
// upgrade address and posts the versions there. A recorder (key 0) ends in WriteRecorderFiles, a
// camera in its state machine.
void __NET_GetCloudUpgradeVersion(VMP_SOFTWARE_INFO_S stJob, uint64_t u64Stamp)
{
    const uint8_t u8Key = stJob.stResCode.u8MappingChlIndex;
    std::vector<uint8_t> vecCustom;
    if (ReadCustom(&vecCustom) != BP_OK)
        return;
    const std::string strFactory = TextAt(vecCustom, kOffUpgradeServer, 64);
    const std::string strBody = PackXml(
        {{"t", "Update"}, {"sn", stJob.szSn}, {"dt", stJob.szDt}, {"ev", stJob.szEv}, {"uv", stJob.szUv},
         {"hv", stJob.szHv}});
    if (strBody.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to pack dev verison");
        return;
    }
    CFG_CLOUD_S stCloud{};
    uint32_t u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCloud, sizeof(stCloud));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get cloud info, [err code = %u]", u32Ret);
        return;
    }
    const std::string strCloud(stCloud.szServerAddr, strnlen(stCloud.szServerAddr, sizeof(stCloud.szServerAddr) - 1));
    DRV_SYS_MFG_INFO_S stMfg{};
    snprintf(stMfg.szKey, sizeof(stMfg.szKey), "CUSTOMER_CODE");
    const bool bCode = DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &stMfg, sizeof(stMfg)) == BP_OK;
    // The value is looked at only when the driver call succeeded. Codes 08 and 09 use the
    // configured cloud server even when the factory block names one.
    const bool bCloudCode = bCode && (strcmp(stMfg.szValue, "08") == 0 || strcmp(stMfg.szValue, "09") == 0);
    // Order of choice: the cloud server for those two codes, else the factory's server, else the
    // cloud server when the factory field is empty.
    std::string strUrl = UpgradeUrl(bCloudCode || strFactory.empty() ? strCloud : strFactory);
    std::string strAnswer;
    uint32_t u32Result = kSkipped;
    // While the cloud service has not answered, nothing is posted and the result stays at
    // kSkipped; a camera is then reported as failed, and the recorder gets its status file without
    // an answer.
    const bool bAnswered = CLOUD_ServerAnswered() == 1;
    if (bAnswered) {
        (void)__GetUpgradeUrl(stJob.szSn, &strUrl);
        // The result of the address query is ignored on purpose of the fallback: if it failed,
        // strUrl still holds the server chosen above and the versions are posted there. An empty
        // address is turned into a parameter error without a post.
        u32Result = strUrl.empty() ? static_cast<uint32_t>(BP_E_PARAM) : CLOUD_PostMsgToCloud(strBody, strUrl, &strAnswer);
        if (u32Result != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Result, "Fail to post dev to cloud");
            (void)NET_UpgradeIpcErrProc(u8Key);
            NET_LOG(BP_LOG_ERROR, u32Result, "Failed to post dev verison to cloud");
            // Only the recorder has files; the error call above has already dealt with a camera
            // and does nothing for key 0.
            if (u8Key == 0)
                WriteRecorderFiles(u64Stamp, u32Result, "", false);
            return;
        }
    }
    if (u8Key != 0) {
        if (bAnswered)
            CameraOutcome(u8Key, strAnswer);
        else
            (void)NET_UpgradeIpcErrProc(u8Key);
        return;
    }
    WriteRecorderFiles(u64Stamp, u32Result, strAnswer, bAnswered);
}

// Ends the count of one query. The thread calls it last, and the handler calls it in place of a
// thread that could not be started.
void ThreadDone()
{
    QUERY_THREADS_S &st = Threads();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.u32Running--;
    st.cv.notify_all();
}

} // namespace

uint32_t NET_UpgradeUrlOfAnswer(const std::string &strAnswer, std::string *pstrUrl)
{
    const CORE_XML_PTR pDoc = CORE_XmlLoad(strAnswer.data(), strAnswer.size());
    if (pDoc == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Response xml invalid:%s", strAnswer.c_str());
        return BP_E_UNEXPECTED;
    }
    // Searches the whole tree, so the element may sit at any depth; the first one found counts.
    mxml_node_t *pstUa = mxmlFindElement(pDoc.get(), pDoc.get(), "ua", nullptr, nullptr, MXML_DESCEND);
    if (pstUa == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Response xml no addr node:%s", strAnswer.c_str());
        return BP_E_UNEXPECTED;
    }
    // Null when the element is empty or its first child is no opaque text, so both cases are
    // caught together with an empty string.
    const char *pszUa = mxmlGetOpaque(pstUa);
    if (pszUa == nullptr || pszUa[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Response addr node is null:%s", strAnswer.c_str());
        return BP_E_UNEXPECTED;
    }
    const std::string strUrl = UpgradeUrl(pszUa);
    // 255 characters plus the terminator fill the 256-byte URL arrays used for transfers. *pstrUrl
    // is not touched on this or any earlier return.
    if (strUrl.empty() || strUrl.size() > 255) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Response addr is:%s", pszUa);
        return BP_E_PARAM;
    }
    *pstrUrl = strUrl;
    return BP_OK;
}

// Searches the raw text instead of parsing it, so it needs no well-formed document. "true" is
// looked for first and wins when the answer contains both words.
NET_UPGRADE_CAM_ANSWER_E NET_UpgradeCameraAnswer(const std::string &strAnswer, std::string *pstrUrl)
{
    const size_t ulTrue = strAnswer.find("true");
    if (ulTrue != std::string::npos) {
        // The search starts at "true", so an address in front of it is not taken.
        const size_t ulHttp = strAnswer.find("http", ulTrue);
        if (ulHttp == std::string::npos)
            return NET_UPGRADE_CAM_NONE;
        const size_t ulEnd = strAnswer.find('<', ulHttp);
        // The address runs up to the next tag: with "http" at 20 and the bracket at 60 it has 40
        // characters. Without a bracket it runs to the end of the text, and 255 is the limit in
        // both cases.
        const size_t ulLen = std::min<size_t>(ulEnd == std::string::npos ? std::string::npos : ulEnd - ulHttp, 255);
        *pstrUrl = strAnswer.substr(ulHttp, ulLen);
        return NET_UPGRADE_CAM_DOWNLOAD;
    }
    return strAnswer.find("false") != std::string::npos ? NET_UPGRADE_CAM_NEWEST : NET_UPGRADE_CAM_NONE;
}

uint32_t NET_UpgradeFsm(uint32_t u32Step, uint8_t u8Key)
{
    // The pointer is read once, so the test and the call use the same value.
    NET_UPGRADE_FSM_PF pfn = g_pfnNetUpgradeFsm;
    return pfn != nullptr ? pfn(u32Step, u8Key) : static_cast<uint32_t>(BP_E_GENERAL);
}

uint32_t NET_UpgradeModify(uint32_t u32Field, uint8_t u8Key, const void *pValue)
{
    NET_UPGRADE_MODIFY_PF pfn = g_pfnNetUpgradeModify;
    return pfn != nullptr ? pfn(u32Field, u8Key, pValue) : static_cast<uint32_t>(BP_E_GENERAL);
}

uint32_t NET_UpgradeIpcErrProc(uint8_t u8Key)
{
    // The recorder has no camera state machine, which lets callers report a failure without
    // checking the key first.
    if (u8Key == 0)
        return BP_OK;
    NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to upgrade camera[Chl:%u]", u8Key);
    (void)NET_UpgradeFsm(kStepFailed, u8Key);
    // The same code whatever the state machine answered, so it tells only that a camera was
    // concerned.
    return BP_E_GENERAL;
}

uint32_t NET_SuportUpgradeQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SUPPORT_UPGRADE_QRY_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst);
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%u]", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%u", u32Ret);
    } else {
        std::vector<uint8_t> vecCustom;
        // Stays 0 when the custom block cannot be read, and the upgrade is then reported as not
        // offered.
        uint32_t u32Flag = 0;
        if (ReadCustom(&vecCustom) == BP_OK)
            memcpy(&u32Flag, vecCustom.data() + kOffUpgradeFlag, sizeof(u32Flag));
        pst->stSupport.Body()->u32Support = u32Flag;
    }
    Net_COMM_SendRsp(pst, BP_OK);
    return BP_OK;
}

// Handler of 11003. It checks the count, copies all entries, then starts one thread for each and
// answers without waiting for the service.
uint32_t NET_ProcQueryUpgrade(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst);
    if (u32Ret == BP_E_PARAM && pst == nullptr)
        return u32Ret;
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    const uint32_t u32Num = pst->stSoftware.Count();
    // An empty list is only logged: no job is made and the reply is still a success.
    if (u32Num == 0)
        NET_LOG(BP_LOG_ERROR, BP_OK, "Failed to get software info msg. Num is 0");
    if (u32Num > NET_UPGRADE_MAX_QUERY) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Too many devices to query: %u.", u32Num);
        Net_COMM_SendRsp(pst, BP_E_PARAM);
        return BP_E_PARAM;
    }
    /* Every recorder entry takes its stamp before any thread runs: the
     * last of them is the newest. */
    std::vector<std::pair<VMP_SOFTWARE_INFO_S, uint64_t>> vecJobs;
    for (uint32_t i = 0; i < u32Num; i++) {
        VMP_SOFTWARE_INFO_S stJob{};
        memcpy(&stJob, pst->stSoftware.At(i), sizeof(stJob));
        // The texts come from the message and may fill their arrays completely; the forced
        // terminator lets the thread use them as C strings.
        for (char *psz : {stJob.szEv, stJob.szUv, stJob.szHv, stJob.szSn, stJob.szDt})
            psz[63] = '\0';
        uint64_t u64Stamp = 0;
        if (stJob.stResCode.u8MappingChlIndex == 0) {
            std::lock_guard<std::mutex> lk(Stamp().mtx);
            // With two recorder entries in a first request, the stamps are 1 and 2. The thread
            // with 1 then finds 2 as the newest and writes nothing, whichever of them finishes
            // first.
            u64Stamp = ++Stamp().u64Newest;
        }
        vecJobs.emplace_back(stJob, u64Stamp);
    }
    for (uint32_t i = 0; i < vecJobs.size(); i++) {
        {
            std::lock_guard<std::mutex> lk(Threads().mtx);
            // Counted before the thread exists, so NET_UpgradeWaitIdle cannot miss one that is
            // just starting.
            Threads().u32Running++;
        }
        try {
            std::thread([stJob = vecJobs[i].first, u64Stamp = vecJobs[i].second] {
                __NET_GetCloudUpgradeVersion(stJob, u64Stamp);
                ThreadDone();
            }).detach();
        } catch (const std::system_error &) {
            ThreadDone();
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get upgrade version %u", i);
            Net_COMM_SendRsp(pst, BP_E_GENERAL);
            return BP_E_GENERAL;
        }
    }
    Net_COMM_SendRsp(pst, BP_OK);
    return BP_OK;
}

// Only waits and cancels nothing, so it returns after the running queries have finished by
// themselves.
void NET_UpgradeWaitIdle()
{
    QUERY_THREADS_S &st = Threads();
    std::unique_lock<std::mutex> lk(st.mtx);
    st.cv.wait(lk, [&] { return st.u32Running == 0; });
}
