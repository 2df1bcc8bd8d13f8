/*
 * Timed picture upload over FTP: the interval timer finds, for every
 * channel whose upload schedule covers the minute, the newest stored
 * picture since the channel's last one and queues it; one thread sends
 * queued pictures through the libcurl multi interface, a few at a time,
 * creating missing directories on the server.
 */
#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/net/net_ftp_internal.h"
#include "src/net/net_internal.h"

namespace {

// A periodic timer puts pictures into a shared list and one thread takes them out. Each tick asks
// every channel in turn for its newest unsent picture, moves the channel's progress mark, queues
// the picture and wakes the thread. The thread works in rounds: it picks a few nodes, gives each a
// curl handle, drives them all to their end and then drops each node or keeps it for a retry.
// Nodes are erased only by that thread, or by NET_FTPDeInit after joining it, so it may use node
// pointers without holding mtxQueue.
constexpr uint32_t kQueuePerChl = 10;
// Upper limit of parallel transfers; with fewer channels there are only as many as channels.
constexpr uint32_t kMaxSlots = 8;
constexpr uint32_t kMaxErr = 2;      /* retries after the first failure */
constexpr uint32_t kAgeSec = 20;     /* pictures younger than this wait */
// Longest sleep of the thread, so it looks at the switch at least this often while waiting, even
// without a wake-up.
constexpr int kMaxWaitMs = 1000;
constexpr uint32_t kPageSize = 100;
constexpr uint32_t kSnapChlKey = 19u << 24;

/* What one transfer's read callback reads from. */
struct NET_FTP_READ_SRC_S {
    // Points into the node's vecPicData and owns nothing, so that buffer must stay unchanged until
    // the transfer is over.
    const uint8_t *pu8Next = nullptr;
    uint32_t u32Left = 0;
};

/* ---- Queue (callers hold mtxQueue) ---- */

void ResetNode(NET_FTP_PIC_NODE_S &stNode)
{
    // The handle must already be out of its multi handle when it is cleaned up here. The error
    // count is kept, so a node that is reset for a retry still uses up its attempts.
    if (stNode.pEasy != nullptr) {
        curl_easy_cleanup(stNode.pEasy);
        stNode.pEasy = nullptr;
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity while
    // the node waits in the queue.
    std::vector<uint8_t>().swap(stNode.vecPicData);
    stNode.u32Doing = 0;
}

// Finds the node by its address. After the call pstNode is dangling; the other nodes of the list
// keep their addresses.
void __Net_FTPQueueDelNode(NET_FTP_PIC_NODE_S *pstNode)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    for (auto it = m.lstQueue.begin(); it != m.lstQueue.end(); ++it)
        if (&*it == pstNode) {
            ResetNode(*it);
            m.lstQueue.erase(it);
            return;
        }
}

// Removes the nodes still marked as in transfer, together with their pictures: they are not tried
// again. Each handle leaves the multi handle before ResetNode frees it.
void __Net_FTPQueueDelDoing(CURLM *pMulti)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    std::erase_if(m.lstQueue, [&](NET_FTP_PIC_NODE_S &st) {
        if (st.u32Doing != 1)
            return false;
        if (pMulti != nullptr && st.pEasy != nullptr)
            curl_multi_remove_handle(pMulti, st.pEasy);
        ResetNode(st);
        return true;
    });
}

size_t __Net_FTPReadCallback(char *pcBuf, size_t ulSize, size_t ulCount, void *pvSrc)
{
    auto *pstSrc = static_cast<NET_FTP_READ_SRC_S *>(pvSrc);
    if (pcBuf == nullptr || pstSrc == nullptr || pstSrc->pu8Next == nullptr || pstSrc->u32Left == 0)
        return 0;
    // Copies what fits and moves on, so a picture goes out in pieces: 20000 bytes through a
    // 16384-byte buffer are 16384, then 3616, and after that 0, which libcurl takes as the end of
    // the data.
    const size_t ulCopy = std::min(ulSize * ulCount, static_cast<size_t>(pstSrc->u32Left));
    memcpy(pcBuf, pstSrc->pu8Next, ulCopy);
    pstSrc->pu8Next += ulCopy;
    pstSrc->u32Left -= static_cast<uint32_t>(ulCopy);
    return ulCopy;
}

/* ---- Timer tick ---- */

/* The newest picture of the channel in [start, end], page by page. 0 with
 * *pbFound, or the driver's code. */
uint32_t NewestPicture(uint32_t u32Chl, uint32_t u32Mask, uint32_t u32Start, uint32_t u32End,
                       DRV_SNAP_PIC_INFO_S *pstPic, bool *pbFound)
{
    *pbFound = false;
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    uint32_t u32Index = 0;
    for (;;) {
        // The driver returns its result in the same structure as the query, so each page starts
        // from a cleared one with all conditions set again.
        memset(pstQ.get(), 0, sizeof(*pstQ));
        snprintf(pstQ->stCond.szHost, sizeof(pstQ->stCond.szHost), "001");
        pstQ->stCond.u32ChlNum = 1;
        // The channel number goes into the low byte below the fixed key: channel 5 gives
        // 0x13000005.
        pstQ->stCond.au32ChlId[0] = kSnapChlKey | (u32Chl & 0xFF);
        pstQ->stCond.u64TypeMask = u32Mask;
        pstQ->stCond.u32MatchAny = 1;
        pstQ->stCond.u32Begin = u32Start;
        pstQ->stCond.u32End = u32End;
        pstQ->u32Index = u32Index;
        pstQ->u32Num = kPageSize;
        const uint32_t u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ));
        // A failure on a later page is not reported; the picture found on the pages before it is
        // used.
        if (u32Ret != BP_OK)
            return *pbFound ? BP_OK : u32Ret;
        // Limits the driver's count before it serves as an index into astPic.
        const uint32_t u32Count = std::min(pstQ->stResult.u32Count, DRV_SNAP_QUERY_MAX);
        // Without this exit an empty page would leave the index where it is, and the loop would
        // ask for the same page forever.
        if (u32Count == 0)
            return BP_OK;
        *pstPic = pstQ->astPic[u32Count - 1];
        *pbFound = true;
        // With 250 pictures the pages start at 0, 100 and 200 and hold 100, 100 and 50. The last
        // entry of the last page is kept, which relies on the driver listing the oldest first.
        u32Index += u32Count;
        if (u32Index >= pstQ->stResult.u32Total)
            return BP_OK;
    }
}

/* Queues one picture of a channel: 0, 112 (bad result), 50708 (full). */
uint32_t __Net_FTPPushPicNode2Queue(const VMP_RES_CODE_S &stRes, const DRV_SNAP_PIC_INFO_S &stPic, uint32_t u32Chl)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // A result without name or size could not be read later; it is refused before the mark moves.
    if (stPic.szName[0] == '\0' || stPic.u32PicSize == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "FileName is NULL OR pstPicInfo->u32PicSize is 0, ChlID=%u.", u32Chl);
        return BP_E_GENERAL;
    }
    NET_FTP_PIC_NODE_S stNode;
    stNode.u32PicSize = stPic.u32PicSize;
    stNode.u32PicTime = stPic.u32PicTime;
    stNode.u32PicType = stPic.u32PicType;
    stNode.stRes = stRes;
    // The last byte is left at its initial zero, so the name is terminated whatever the driver
    // delivered.
    memcpy(stNode.szName, stPic.szName, sizeof(stNode.szName) - 1);
    m.pu32LastTime[u32Chl] = stPic.u32PicTime;
    {
        std::lock_guard<std::mutex> lk(m.mtxQueue);
        // The limit is shared by all channels: with 4 channels, 40 pictures, which may all belong
        // to one of them.
        if (m.lstQueue.size() >= kQueuePerChl * m.u32Chls)
            return NET_FTP_E_QUEUE_FULL; /* this picture is skipped for good */
        // Numbers rise by one under the lock, so the list is ordered by them and the thread's
        // cursor can rely on that.
        stNode.u64Seq = m.u64NextSeq++;
        m.lstQueue.push_back(std::move(stNode));
    }
    // Called after mtxQueue is released, so mtxWake is not taken inside it.
    NET_FTPWake();
    return BP_OK;
}

/* One channel's part of a tick: 0, or a code that ends the tick. */
uint32_t TickChannel(uint32_t u32Chl, uint32_t u32Now, uint32_t u32Week, uint32_t u32Minute, uint32_t u32Interval)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    CFG_UPLOAD_PLAN_S stPlan{};
    // The channel's code is the key of the plan record, so it has to be filled in before the read.
    CORE_GetChlResCode(u32Chl, &stPlan.stResCode);
    const VMP_RES_CODE_S stRes = stPlan.stResCode;
    uint32_t u32Ret = Cfg_Get(CFG_UPLOAD_PLAN_CMD, &stPlan);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed.");
        return u32Ret;
    }
    /* Only the first two sections of a weekday count. */
    const auto &astSec = stPlan.au32Day[u32Week];
    uint32_t u32Mask = 0;
    // Start is included and end is not: a section from 480 to 1020 covers 08:00 to 16:59. The
    // first section covering the minute decides, even when its kind is 0, and the other one is
    // then not consulted.
    for (uint32_t s = 0; s < 2 && u32Mask == 0; s++)
        if (astSec[s][0] <= u32Minute && u32Minute < astSec[s][1]) {
            u32Mask = astSec[s][2];
            break;
        }
    if (u32Mask == 0)
        return BP_OK;
    const uint32_t u32End = u32Now - kAgeSec;
    const uint32_t u32Mark = m.pu32LastTime[u32Chl];
    // At second 1000020 the end is 1000000. With an interval of 60 and no mark the search starts
    // at 999940; with the mark at 999970 it starts at 999971, just after the last picture.
    const uint32_t u32Start = u32Mark != 0 ? u32Mark + 1 : u32End - u32Interval;
    DRV_SNAP_PIC_INFO_S stPic{};
    bool bFound = false;
    u32Ret = NewestPicture(u32Chl, u32Mask, u32Start, u32End, &stPic, &bFound);
    if (u32Ret != BP_OK || !bFound) {
        // An empty window and a driver error both move an existing mark on by one interval, but
        // not past the end: 999900 becomes 999960, 999970 becomes 1000000. It does not move
        // backwards, and a zero mark stays zero, so that channel keeps looking back one interval
        // from now.
        if (u32Mark != 0) {
            const uint32_t u32Next = std::min(u32Mark + u32Interval, u32End);
            if (u32Next > u32Mark)
                m.pu32LastTime[u32Chl] = u32Next;
        }
        return BP_OK;
    }
    // A picture with the mark's own time counts as handled: it is not queued again, and the mark
    // steps one second past it.
    if (stPic.u32PicTime == u32Mark) {
        m.pu32LastTime[u32Chl] = u32Mark + 1;
        return BP_OK;
    }
    if ((u32Ret = __Net_FTPPushPicNode2Queue(stRes, stPic, u32Chl)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to push picNode to queue");
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc ftp callback. err[%u]", u32Ret);
    }
    return u32Ret;
}

void __Net_FTPTmrCallBack(uint32_t, void *)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    const int64_t s64Now = SYS_ClockRealTimeSec();
    struct tm stTm {};
    if (s64Now <= 0 || BP_LocalTime(s64Now, &stTm) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__NET_GetWeekDayAndTime failed.");
        return;
    }
    // The plan's days start with Monday while tm_wday starts with Sunday: Monday 1 becomes 0,
    // Sunday 0 becomes 6.
    const uint32_t u32Week = static_cast<uint32_t>((stTm.tm_wday + 6) % 7);
    // Minutes since midnight, the unit of the plan's sections: 13:30 is 810.
    const uint32_t u32Minute = static_cast<uint32_t>(stTm.tm_hour * 60 + stTm.tm_min);
    uint32_t u32Interval = 0;
    {
        std::lock_guard<std::mutex> lk(m.mtxCfg);
        // A tick may still arrive while uploading is being switched off. The interval is copied so
        // that the lock is not held during the driver queries below.
        if (m.u32Enable != 1)
            return;
        u32Interval = m.u32UploadInterval;
    }
    for (uint32_t n = 1; n <= m.u32Chls; n++)
        if (TickChannel(n, static_cast<uint32_t>(s64Now), u32Week, u32Minute, u32Interval) != BP_OK)
            return; /* the other channels wait for the next tick */
}

/* ---- Upload thread ---- */

/* Path segments as they go into the URL: unreserved characters and '/'
 * stay, the rest is escaped, so no '?' or '#' of a directory ends the
 * path early. */
std::string EscapePath(const std::string &str)
{
    std::string strOut;
    // Taken as unsigned char because isalnum is undefined for negative values. Each byte is
    // escaped on its own, the percent sign too: "a b#1" becomes "a%20b%231".
    for (unsigned char c : str) {
        if (isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            strOut += static_cast<char>(c);
        } else {
            char sz[4];
            snprintf(sz, sizeof(sz), "%%%02X", c);
            strOut += sz;
        }
    }
    return strOut;
}

// Counts of one round. The next round compares them to decide whether the multi handle can be used
// again.
struct UploadCounters {
    uint32_t u32FailJoin = 0, u32Added = 0, u32Done = 0;
};

/* Sets up one node's transfer in a slot: 0, or the code (the node stays
 * queued unless its picture cannot be read). */
uint32_t __Net_FTPAddToMcurl(CURLM *pMulti, NET_FTP_PIC_NODE_S *pstNode, NET_FTP_READ_SRC_S *pstSrc,
                             UploadCounters *pstCnt)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    std::vector<uint8_t>().swap(pstNode->vecPicData);
    // Sized before the read, since the driver writes straight to the address passed in stRead.
    pstNode->vecPicData.resize(pstNode->u32PicSize);
    DRV_SNAP_READ_S stRead{};
    memcpy(stRead.szName, pstNode->szName, sizeof(stRead.szName));
    stRead.u32Size = pstNode->u32PicSize;
    stRead.u64Buf = reinterpret_cast<uintptr_t>(pstNode->vecPicData.data());
    uint32_t u32Ret = DRV_SnapCtl(DRV_SNAP_READ_PIC, &stRead, sizeof(stRead));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to read picture %s.", pstNode->szName);
        // A picture that cannot be read is dropped at once, without the retries a failed transfer
        // gets. pstNode is invalid from here on.
        std::lock_guard<std::mutex> lk(m.mtxQueue);
        __Net_FTPQueueDelNode(pstNode);
        return u32Ret;
    }
    pstSrc->pu8Next = pstNode->vecPicData.data();
    // The driver may report a smaller size than was announced. Taking the lesser one keeps the
    // read callback inside the buffer.
    pstSrc->u32Left = std::min(stRead.u32Size, pstNode->u32PicSize);
    const std::string strDir = __Net_FTPGetDirByTime(pstNode->stRes, pstNode->u32PicTime);
    // Without a primary address the node stays queued, gives back its buffer and is tried again in
    // a later round; its error count does not rise.
    if (strDir.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__Net_FTPGetDirByTime failed.");
        ResetNode(*pstNode);
        return BP_E_GENERAL;
    }
    const std::string strFile =
        __Net_FTPGetFileNameByTimeAndRes(pstNode->stRes, pstNode->u32PicTime, pstNode->u32PicType);
    CURL *pEasy = curl_easy_init();
    if (pEasy == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "curl_easy_init failed.");
        ResetNode(*pstNode);
        return BP_E_NOMEM;
    }
    // Handed to the node right away, so that ResetNode frees it if a later step fails.
    pstNode->pEasy = pEasy;
    std::string strUrl;
    {
        // Held until address, directory and account have all been read, so one transfer does not
        // mix old and new settings.
        std::lock_guard<std::mutex> lk(m.mtxCfg);
        char szAddr[64] = {};
        (void)BP_inet_ntop(&m.stAddr, szAddr, sizeof(szAddr));
        const bool bV6 = m.stAddr.u16Family == BP_ADDR_FAMILY_IPV6;
        const std::string strHost = bV6 ? std::string("[") + szAddr + "]" : std::string(szAddr);
        const std::string strPath = m.szDir[0] != '\0' ? std::string(m.szDir) + "/" + strDir : strDir;
        const std::string strEsc = EscapePath(strPath);
        // The 64 spare characters cover the fixed parts: scheme 6, anonymous login 20, colon and
        // port 6, two slashes and the terminator make 35.
        std::vector<char> vecUrl(strHost.size() + strEsc.size() + strFile.size() + 64, '\0');
        if (m.u32Anonymous == 1)
            snprintf(vecUrl.data(), vecUrl.size(), "ftp://%s:%s@%s:%d/%s/%s", "anonymous", "anonymous",
                     strHost.c_str(), m.u16Port, strEsc.c_str(), strFile.c_str());
        else
            snprintf(vecUrl.data(), vecUrl.size(), "ftp://%s:%d/%s/%s", strHost.c_str(), m.u16Port, strEsc.c_str(),
                     strFile.c_str());
        strUrl = vecUrl.data();
        if (m.u32Anonymous != 1) {
            // libcurl keeps its own copy of these strings, so the manager's fields may change once
            // the lock is released.
            curl_easy_setopt(pEasy, CURLOPT_USERNAME, m.szUserName);
            curl_easy_setopt(pEasy, CURLOPT_PASSWORD, m.szPassword);
        }
    }
    curl_easy_setopt(pEasy, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pEasy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, 30L);
    // The way back from a finished handle to its node in __Net_FTPCheckDone. Only the pointer is
    // kept, which works because list nodes do not move.
    curl_easy_setopt(pEasy, CURLOPT_PRIVATE, pstNode);
    // Several transfers of a round may need the same new directory. The retry variant enters it
    // again when creating it failed because another connection was quicker.
    curl_easy_setopt(pEasy, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    curl_easy_setopt(pEasy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(pEasy, CURLOPT_READFUNCTION, __Net_FTPReadCallback);
    // Also kept as a bare pointer: the slot must stay in place until the transfer ends.
    curl_easy_setopt(pEasy, CURLOPT_READDATA, pstSrc);
    curl_easy_setopt(pEasy, CURLOPT_INFILESIZE, static_cast<long>(pstSrc->u32Left));
    curl_easy_setopt(pEasy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(pEasy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    if (curl_multi_add_handle(pMulti, pEasy) != CURLM_OK) {
        ResetNode(*pstNode);
        pstCnt->u32FailJoin++;
        return BP_E_GENERAL;
    }
    pstCnt->u32Added++;
    // Set only once the multi handle has accepted the transfer, so a marked node is one that has
    // to be removed from it.
    pstNode->u32Doing = 1;
    return BP_OK;
}

void __Net_FTPCheckDone(CURLM *pMulti, UploadCounters *pstCnt)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    int s32Left = 0;
    while (CURLMsg *pstMsg = curl_multi_info_read(pMulti, &s32Left)) {
        if (pstMsg->msg != CURLMSG_DONE)
            continue;
        // Handle and result are copied first because the message is no longer valid once the
        // handle has been removed from the multi handle.
        CURL *pEasy = pstMsg->easy_handle;
        const CURLcode enRes = pstMsg->data.result;
        NET_FTP_PIC_NODE_S *pstNode = nullptr;
        curl_easy_getinfo(pEasy, CURLINFO_PRIVATE, reinterpret_cast<char **>(&pstNode));
        curl_multi_remove_handle(pMulti, pEasy);
        if (pstNode == nullptr) {
            curl_easy_cleanup(pEasy);
            continue;
        }
        if (enRes != CURLE_OK)
            NET_LOG(BP_LOG_ERROR, static_cast<uint32_t>(enRes), "Ftp upload failed. CurlRet[%d] ErrCnt[%u]",
                    static_cast<int>(enRes), pstNode->u32ErrCnt);
        // A node fails with counts 0 and 1 and stays queued; the third failure, at count 2, drops
        // it. A success drops it at once.
        if (enRes != CURLE_OK && pstNode->u32ErrCnt < kMaxErr) {
            ResetNode(*pstNode);
            pstNode->u32ErrCnt++;
        } else {
            std::lock_guard<std::mutex> lk(m.mtxQueue);
            __Net_FTPQueueDelNode(pstNode);
        }
        // Counts failed transfers as well as good ones, so a completed round ends with as many
        // done as added.
        pstCnt->u32Done++;
    }
}

CURLM *NewMulti(CURLM *pOld)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    CURLM *pNew = curl_multi_init();
    {
        std::lock_guard<std::mutex> lk(m.mtxWake);
        // The new handle is published before the old one is cleaned up, so NET_FTPWake cannot
        // reach a freed handle. If the creation failed, null is published and wake-ups do nothing.
        m.pMultiWake = pNew;
    }
    if (pOld != nullptr) {
        std::lock_guard<std::mutex> lk(m.mtxQueue);
        __Net_FTPQueueDelDoing(pOld);
    }
    if (pOld != nullptr)
        curl_multi_cleanup(pOld);
    return pNew;
}

/* Reads the enable; a disabled thread leaves its running flag at once, so
 * an enable that follows starts a new thread. */
bool StillEnabled(bool bLeave)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    std::lock_guard<std::mutex> lk(m.mtxCfg);
    if (m.u32Enable == 1)
        return true;
    // Cleared under the same lock that read the switch. Done later, an enable in between would see
    // a running thread and start none, and uploading would stand still.
    if (bLeave)
        m.u32Running = 0;
    return false;
}

void NET_FTPThreadUploadCtrl()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // 4 channels give 4 slots, 16 give 8, and none still gives 1.
    const uint32_t u32Slots = std::max(1u, std::min(m.u32Chls, kMaxSlots));
    // Sized once and never resized, because libcurl holds pointers to the elements during a round.
    std::vector<NET_FTP_READ_SRC_S> vecSlots(u32Slots);
    CURLM *pMulti = NewMulti(nullptr);
    UploadCounters stCnt;
    uint64_t u64LastSeq = 0;
    bool bAtEnd = false;
    while (StillEnabled(true)) {
        // A fresh multi handle follows more than two refused transfers, or a round that left some
        // unfinished; NewMulti then drops the nodes still marked.
        if (stCnt.u32FailJoin > 2 || stCnt.u32Done != stCnt.u32Added || pMulti == nullptr) {
            pMulti = NewMulti(pMulti);
            if (pMulti == nullptr) {
                NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pMulti_handle is NULL.");
                continue;
            }
        }
        stCnt = UploadCounters{};
        std::fill(vecSlots.begin(), vecSlots.end(), NET_FTP_READ_SRC_S{});
        // With 8 slots and pictures 1 to 10, one round takes 1 to 8, the next takes 9 and 10 and
        // meets the end, and the third starts from the head again. Failed pictures stay behind the
        // cursor, so they are retried only after the newer ones have had their turn.
        const bool bFromHead = bAtEnd || u64LastSeq == 0;
        if (bAtEnd) {
            u64LastSeq = 0;
            bAtEnd = false;
        }
        std::vector<NET_FTP_PIC_NODE_S *> vecPick;
        {
            std::lock_guard<std::mutex> lk(m.mtxQueue);
            for (auto it = m.lstQueue.begin(); vecPick.size() < u32Slots;) {
                it = std::find_if(it, m.lstQueue.end(),
                                  [&](const NET_FTP_PIC_NODE_S &st) { return st.u64Seq > u64LastSeq; });
                if (it == m.lstQueue.end()) {
                    bAtEnd = true;
                    break;
                }
                // The pointer outlives the lock: the timer only appends, which does not move
                // nodes, and nobody else erases while this thread runs.
                vecPick.push_back(&*it);
                u64LastSeq = it->u64Seq;
                ++it;
            }
        }
        for (size_t i = 0; i < vecPick.size(); i++)
            if (__Net_FTPAddToMcurl(pMulti, vecPick[i], &vecSlots[i], &stCnt) != BP_OK)
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed To __Net_FTPAddToMcurl.");
        int s32Running = 0;
        (void)curl_multi_perform(pMulti, &s32Running);
        // Runs until the whole round has ended, so a picture queued meanwhile waits for the next
        // one. Switching off leaves the loop early, and the transfers in progress are discarded
        // below.
        while (s32Running > 0 && StillEnabled(false)) {
            long s32Wait = -1;
            (void)curl_multi_timeout(pMulti, &s32Wait);
            // libcurl reports -1 when it has no timeout of its own; that and longer waits are cut
            // to one second.
            if (s32Wait < 0 || s32Wait > kMaxWaitMs)
                s32Wait = kMaxWaitMs;
            (void)curl_multi_poll(pMulti, nullptr, 0, static_cast<int>(s32Wait), nullptr);
            (void)curl_multi_perform(pMulti, &s32Running);
        }
        __Net_FTPCheckDone(pMulti, &stCnt);
        /* Nothing to send from the head of the queue: wait for a picture
         * (the timer wakes the thread) or the switch. */
        if (stCnt.u32Added == 0 && bFromHead && StillEnabled(false))
            (void)curl_multi_poll(pMulti, nullptr, 0, kMaxWaitMs, nullptr);
    }
    {
        // Withdrawn before the cleanup at the end, so a late NET_FTPWake finds null.
        std::lock_guard<std::mutex> lk(m.mtxWake);
        m.pMultiWake = nullptr;
    }
    {
        std::lock_guard<std::mutex> lk(m.mtxQueue);
        // All handles leave the multi handle first, then they are freed, and the multi handle goes
        // last. Pictures still waiting are discarded too, so nothing is carried over to the next
        // enable.
        for (NET_FTP_PIC_NODE_S &st : m.lstQueue)
            if (st.pEasy != nullptr && pMulti != nullptr)
                curl_multi_remove_handle(pMulti, st.pEasy);
        for (NET_FTP_PIC_NODE_S &st : m.lstQueue)
            ResetNode(st);
        m.lstQueue.clear();
    }
    if (pMulti != nullptr)
        curl_multi_cleanup(pMulti);
}

} // namespace

void NET_FTPWake()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // Held across the wake-up itself: the thread needs this lock to withdraw its handle, so it
    // cannot free the handle meanwhile.
    std::lock_guard<std::mutex> lk(m.mtxWake);
    if (m.pMultiWake != nullptr)
        (void)curl_multi_wakeup(m.pMultiWake);
}

void NET_FTPClearMarks()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // The marks do not exist before the first NET_FTPInit.
    if (m.pu32LastTime == nullptr)
        return;
    for (uint32_t i = 0; i <= m.u32Chls; i++)
        m.pu32LastTime[i] = 0;
}

uint32_t NET_FTPTmrCtrl()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    const uint32_t hMod = NET_ModHandle();
    uint32_t u32Ret = BP_OK;
    if (m.u32Enable != 1) {
        // If the timer cannot be removed its id is kept, so the next call can try again.
        if (m.u32TimerId != 0 && (u32Ret = BP_TMR_Unregist(hMod, m.u32TimerId)) != BP_OK)
            return u32Ret;
        m.u32TimerId = 0;
        m.u32TmrInterval = 0;
        NET_FTPClearMarks();
        return BP_OK;
    }
    // An unchanged interval leaves the timer alone, so saving another setting disturbs neither its
    // rhythm nor the marks.
    if (m.u32TmrInterval == m.u32UploadInterval && m.u32TimerId != 0)
        return BP_OK;
    // Changing the interval of a running timer keeps the marks, so no channel repeats or skips
    // pictures. Without a timer before, the channels start afresh with zero marks.
    if (m.u32TimerId != 0) {
        if ((u32Ret = BP_TMR_Unregist(hMod, m.u32TimerId)) != BP_OK)
            return u32Ret;
    } else {
        m.u32TmrInterval = 0;
        NET_FTPClearMarks();
    }
    // From here on no timer exists, and a failure below leaves the id at 0, so the next call
    // registers again even if the interval looks unchanged.
    m.u32TimerId = 0;
    if (m.u32UploadInterval == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "pstModuleNet->stFtpUploadManage.u32UploadInterval is 0.");
        return BP_E_GENERAL;
    }
    // The timer takes milliseconds, 60 seconds being 60000. The product fits 32 bits up to 4294967
    // seconds.
    BP_TMR_S stTmr{BP_TMR_PERIODIC, m.u32UploadInterval * 1000, __Net_FTPTmrCallBack, nullptr, 0};
    if ((u32Ret = BP_TMR_RegTimerProc(hMod, &stTmr)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return u32Ret;
    }
    m.u32TimerId = stTmr.u32TimerId;
    m.u32TmrInterval = m.u32UploadInterval;
    return BP_OK;
}

// Joining a former thread under mtxCfg does not block for good: that thread cleared u32Running in
// its last use of the lock and needs only the other two mutexes to finish. Assigning to a
// std::thread that is still joinable would end the program, so the join cannot be left out.
void NET_FTPStartThread()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    if (m.u32Enable != 1 || m.u32Running != 0)
        return;
    /* An ended thread still empties its queue: it goes first. */
    if (m.thUpload.joinable())
        m.thUpload.join();
    // Set before the thread exists, so a second call under the lock cannot start another.
    m.u32Running = 1;
    m.thUpload = std::thread(NET_FTPThreadUploadCtrl);
}

// Call it without mtxCfg: it takes the lock itself, and the thread being joined needs it to see
// the switch. Clearing the switch first makes a late tick return early and ends the thread's loop;
// the wake-up cuts short its wait.
void NET_FTPDeInit()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    uint32_t u32TimerId = 0;
    {
        std::lock_guard<std::mutex> lk(m.mtxCfg);
        m.u32Enable = 0;
        u32TimerId = m.u32TimerId;
        m.u32TimerId = 0;
        m.u32TmrInterval = 0;
    }
    if (u32TimerId != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32TimerId);
    NET_FTPWake();
    if (m.thUpload.joinable())
        m.thUpload.join();
    // The thread has emptied the queue on leaving, but a tick that passed its check earlier may
    // have added a picture since.
    std::lock_guard<std::mutex> lk(m.mtxQueue);
    for (NET_FTP_PIC_NODE_S &st : m.lstQueue)
        ResetNode(st);
    m.lstQueue.clear();
}

std::string __Net_FTPGetDirByTime(const VMP_RES_CODE_S &stRes, uint32_t u32PicTime)
{
    BP_ADDR_S stOwn{};
    char szOwn[64] = {};
    // An empty result makes the upload thread keep the picture for later.
    if (CORE_GetPrimaryNicIp(&stOwn) != BP_OK || BP_inet_ntop(&stOwn, szOwn, sizeof(szOwn)) != BP_OK)
        return "";
    struct tm stTm {};
    (void)BP_LocalTime(u32PicTime, &stTm);
    char sz[128];
    // Device type 17 gives D and the others A, so channel 3 of type 17 ends in "/D3".
    snprintf(sz, sizeof(sz), "%s/%04d-%02d-%02d/%c%d", szOwn, stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday,
             stRes.u8DevType == 17 ? 'D' : 'A', stRes.u8ChlID);
    return std::string(sz).substr(0, 51);
}

std::string __Net_FTPGetFileNameByTimeAndRes(const VMP_RES_CODE_S &stRes, uint32_t u32PicTime, uint32_t u32PicType)
{
    static const struct {
        uint32_t u32Bit;
        char c;
    } s_astSuffix[] = {{0x2, 'M'}, {0x4, 'I'}, {0x8, 'L'}, {0x200, 'T'}, {0x800, 'A'}};
    // The letters follow the table's order: a type of 0x6 gives "_MI". Bits outside the table add
    // nothing, and without a known bit the underscore is left out too.
    std::string strSuffix;
    for (const auto &st : s_astSuffix)
        if ((u32PicType & st.u32Bit) != 0)
            strSuffix += st.c;
    if (!strSuffix.empty())
        strSuffix = "_" + strSuffix;
    struct tm stTm {};
    (void)BP_LocalTime(u32PicTime, &stTm);
    char sz[96];
    snprintf(sz, sizeof(sz), "%c%d_%02d%02d%02d%02d%02d%02d%s.jpg", stRes.u8DevType == 17 ? 'D' : 'A', stRes.u8ChlID,
             stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec,
             strSuffix.c_str());
    // With a four-digit year, a three-digit channel and all five letters the name has 29
    // characters, so the limit does not touch it.
    return std::string(sz).substr(0, 35);
}

void __NET_MtFtpUploadQueue(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // Held while printing, so the list stays as counted; the timer and the upload thread wait if
    // they need the queue.
    std::lock_guard<std::mutex> lk(m.mtxQueue);
    BP_MtPrint(hMod, "\r\n %-12s", "FtpQueueSize");
    BP_MtPrint(hMod, "\r\n %-12u", static_cast<uint32_t>(m.lstQueue.size()));
    uint32_t u32Pos = 1;
    for (const NET_FTP_PIC_NODE_S &st : m.lstQueue) {
        BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s", "Index", "ChanelID", "u32PicType", "u32PicTime",
                   "u32ErrCnt", "u32LastTime");
        const uint32_t u32Chl = st.stRes.u8ChlID;
        // The channel's present mark, not one belonging to this picture. The number comes from the
        // resource code, so it is checked against the array's size first.
        const uint32_t u32Mark = m.pu32LastTime != nullptr && u32Chl <= m.u32Chls ? m.pu32LastTime[u32Chl].load() : 0;
        BP_MtPrint(hMod, "\r\n %-12u", u32Pos++);
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u%-12u", u32Chl, st.u32PicType, st.u32PicTime, st.u32ErrCnt, u32Mark);
        BP_MtPrint(hMod, "\r\n %-12s", std::string(74, '*').c_str());
    }
}

// Includes the pictures being sent at the moment, as they leave the list only when finished.
uint32_t NET_FTPQueueCount()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    std::lock_guard<std::mutex> lk(m.mtxQueue);
    return static_cast<uint32_t>(m.lstQueue.size());
}

// False as soon as the thread has decided to leave, even if it is still clearing its queue.
bool NET_FTPThreadRunning()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    std::lock_guard<std::mutex> lk(m.mtxCfg);
    return m.u32Running != 0;
}
