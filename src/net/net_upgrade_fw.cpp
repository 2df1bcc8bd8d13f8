/*
 * Camera firmware transfer: the download of an image into the driver's
 * staging area (11004) and the post of the staged image or of a file to
 * the camera (11012). One transfer at a time owns the 16 KiB buffer the
 * image streams through; progress and outcome go to the camera's upgrade
 * state machine.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/mt/mt.h"
#include "src/net/net_curl.h"
#include "src/net/net_ddns.h"
#include "src/net/net_internal.h"
#include "src/net/net_upgrade.h"
#include "src/net/net_upgrade_image.h"
#include "src/vmp_msg/vmp_msg_poe.h"

namespace {

// The download writes the staging area in whole blocks of this size, with only the last block
// shorter. A post refills the buffer by at most this much at a time.
constexpr uint32_t kBufLen = 16384;
constexpr uint32_t kMaxResume = 5;
// Events for NET_UpgradeFsm after a success: 2 once the image is staged and its length stored, 5
// once a post has passed the length check. Failures take the other way, through
// NET_UpgradeIpcErrProc.
constexpr uint32_t kStepStaged = 2, kStepPosted = 5;
constexpr uint16_t kPhaseDownload = 2;
constexpr long kHttpNotFound = 404;

// The mode only picks the starting position: a write buffer starts empty at 0, a read buffer
// starts as used up at kBufLen, so the first read fills it.
enum BUF_MODE_E : uint32_t { BUF_WRITE = 1, BUF_READ = 2 };

/* Limits of one transfer (tests shorten the stall and the wait). */
struct FW_LIMITS_S {
    uint32_t u32TotalSec = 300;
    // The defaults of the stall and the post wait stand again in NET_UpgradeFwLimitsForTest;
    // change both places together.
    uint32_t u32StallSec = 60;
    uint32_t u32PostWaitMs = 20000;
};
FW_LIMITS_S g_stLimits;

/* The one transfer buffer and the threads that use it. */
struct FW_STATE_S {
    // Guards bBusy, the allocation, u32Threads and bStop. The position, the counter and the bytes
    // belong to the thread that owns the buffer, which uses them without the lock.
    std::mutex mtx;
    // Marks the buffer as owned. It is set by a successful create and cleared by destroy.
    uint32_t bBusy = 0;
    std::unique_ptr<uint8_t[]> pu8Buf;
    // Download: number of bytes waiting in the buffer. Post: index of the next byte to send, with
    // kBufLen meaning that nothing is left.
    uint32_t u32Pos = 0;
    // Download: bytes received so far, including those still in the buffer. Post: bytes still to
    // send, counted down from the image length.
    uint64_t u64Counter = 0;
    /* Threads, for module removal: they end their waits when told. */
    std::condition_variable cv;
    // Raised before a thread starts and lowered as its last step, so zero means that no transfer
    // can still touch this state.
    uint32_t u32Threads = 0;
    // Read by WaitForCamera only; a transfer that is past its wait does not look at it.
    bool bStop = false;
};
// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe.
FW_STATE_S &Fw()
{
    static FW_STATE_S s;
    return s;
}

// What a transfer thread needs, copied out of the request, so the thread does not depend on the
// message after the handler has answered. The zeroed arrays keep both texts terminated.
struct FW_JOB_S {
    VMP_RES_CODE_S stRes{};
    char szUrl[256] = {};
    char szPath[128] = {};
};

// The key names the camera to the state machine; key 0 is the recorder, for which
// NET_UpgradeIpcErrProc does nothing.
uint8_t JobKeyOf(const FW_JOB_S &stJob)
{
    return stJob.stRes.u8MappingChlIndex;
}

// Takes ownership of the one buffer, or fails at once when another transfer has it: there is no
// queue, and the caller reports the failure for its camera. The counter restarts at 0 here, so a
// post must set its length after this call.
uint32_t __NET_IpcUpgradeBufferCreate(uint32_t u32Mode)
{
    if (u32Mode != BUF_WRITE && u32Mode != BUF_READ) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Buffer type is invalid.[Type:%u]", u32Mode);
        return BP_E_PARAM;
    }
    FW_STATE_S &st = Fw();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (st.bBusy != 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Buffer is used.");
        return BP_E_FAILED;
    }
    // The nothrow form gives a null pointer instead of an exception, which would end the process
    // if it left the transfer thread.
    st.pu8Buf.reset(new (std::nothrow) uint8_t[kBufLen]);
    if (st.pu8Buf == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory!");
        return BP_E_NOMEM;
    }
    st.bBusy = 1;
    st.u32Pos = u32Mode == BUF_WRITE ? 0 : kBufLen;
    st.u64Counter = 0;
    return BP_OK;
}

// To be called only by the thread whose create succeeded. Ownership is not checked, so a call from
// elsewhere would free the buffer under a running transfer.
void __NET_IpcUpgradeBufferDestroy()
{
    FW_STATE_S &st = Fw();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.pu8Buf.reset();
    st.bBusy = 0;
}

/* The buffer is the calling thread's while it owns it. */
uint8_t *Buf()
{
    return Fw().pu8Buf.get();
}

// Hands one block to the driver, with the buffer address passed as an integer. Blocks carry no
// offset, so they must be written in the order they arrive.
uint32_t StageWrite(uint32_t u32Handle, const uint8_t *pu8, uint32_t u32Len)
{
    DRV_FW_WRITE_S st{u32Handle, u32Len, reinterpret_cast<uintptr_t>(pu8)};
    const uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FW_WRITE, &st, sizeof(st));
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Write Iufs (%lu) DRV_DiskCtl Failed.", static_cast<unsigned long>(u32Handle));
    return u32Ret;
}

/* What the libcurl callbacks of one transfer work with. */
struct FW_XFER_S {
    uint8_t u8Key = 0;
    uint32_t u32Handle = 0;   /* staging area of a download */
    // Fill reads from this descriptor when it is 0 or more, and from the staging area when it is
    // negative.
    int s32Fd = -1;           /* file of a file post */
    uint64_t u64ReadOff = 0;  /* next staged byte of a staged post */
    uint64_t u64Offset = 0;   /* bytes a resumed download already has */
    // 0xFFFF is no percent, so the first known value is reported even when it is 0.
    uint16_t u16LastPercent = 0xFFFF;
};

// libcurl write callback: collects the received bytes and stages each full block. With 20000
// bytes, one block of 16384 goes to the driver and 3616 stay in the buffer; __NET_IpcUpgrade_Down
// writes that rest after the transfer.
size_t __NET_IpcUpgradeBufferWrite(char *pcData, size_t ulSize, size_t ulCount, void *pvCtx)
{
    auto *pstX = static_cast<FW_XFER_S *>(pvCtx);
    FW_STATE_S &st = Fw();
    const size_t ulLen = ulSize * ulCount;
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        // u32Pos is below kBufLen here because a full buffer is emptied at once below, so each
        // round copies at least one byte and the loop ends.
        const size_t ulCopy = std::min(ulLen - ulDone, static_cast<size_t>(kBufLen - st.u32Pos));
        memcpy(Buf() + st.u32Pos, pcData + ulDone, ulCopy);
        st.u32Pos += static_cast<uint32_t>(ulCopy);
        st.u64Counter += ulCopy;
        ulDone += ulCopy;
        if (st.u32Pos == kBufLen) {
            if (StageWrite(pstX->u32Handle, Buf(), kBufLen) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to write data to buf.");
                return 0; /* fewer bytes than offered: the transfer fails */
            }
            st.u32Pos = 0;
        }
    }
    return ulLen;
}

/* Fills the buffer with the next bytes of the source: the new position
 * (kBufLen when there are none), or an error. */
uint32_t Fill(FW_XFER_S *pstX, uint32_t *pu32Pos)
{
    // Reads at most one block to the front of the buffer, then moves a short one to its end, so
    // the data always stops at kBufLen. For 1000 bytes the new position is 15384 and the reader
    // needs no separate length. Zero bytes give kBufLen, the sign for the end of the source.
    uint32_t u32Got = 0;
    if (pstX->s32Fd >= 0) {
        const ssize_t n = read(pstX->s32Fd, Buf(), kBufLen);
        if (n < 0)
            return BP_E_FILE;
        u32Got = static_cast<uint32_t>(n);
    } else {
        // The handle is 0 because the area is not opened for a post; the driver is told the offset
        // on each read, and u64ReadOff moves on by what it returned.
        DRV_FW_READ_S st{0, kBufLen, reinterpret_cast<uintptr_t>(Buf()), pstX->u64ReadOff};
        const uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FW_READ, &st, sizeof(st));
        if (u32Ret != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Read Iufs (%lu) DRV_DiskCtl Failed.", 0ul);
            return BP_E_NOTFOUND;
        }
        // The returned length is held to the buffer size, as the move below and the new position
        // are computed from it.
        u32Got = std::min(st.u32Len, kBufLen);
        pstX->u64ReadOff += u32Got;
    }
    if (u32Got != 0 && u32Got < kBufLen)
        memmove(Buf() + (kBufLen - u32Got), Buf(), u32Got);
    *pu32Pos = kBufLen - u32Got;
    return BP_OK;
}

// libcurl read callback: serves the request from the buffer and refills it as often as needed. At
// the end of the source or on an error it returns what it has so far. A source that ends early
// therefore leaves u64Counter above 0, which the length check after the post turns into a failure.
size_t __NET_IpcUpgradeBufferRead(char *pcOut, size_t ulSize, size_t ulCount, void *pvCtx)
{
    auto *pstX = static_cast<FW_XFER_S *>(pvCtx);
    FW_STATE_S &st = Fw();
    const size_t ulRoom = ulSize * ulCount;
    size_t ulDone = 0;
    while (ulDone < ulRoom) {
        if (st.u32Pos == kBufLen) {
            uint32_t u32Pos = kBufLen;
            if (Fill(pstX, &u32Pos) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to read data from buf.");
                return ulDone;
            }
            if (u32Pos == kBufLen)
                return ulDone;
            st.u32Pos = u32Pos;
        }
        const size_t ulCopy = std::min(ulRoom - ulDone, static_cast<size_t>(kBufLen - st.u32Pos));
        memcpy(pcOut + ulDone, Buf() + st.u32Pos, ulCopy);
        st.u32Pos += static_cast<uint32_t>(ulCopy);
        // Stops at 0 instead of wrapping, since a block can hold more than the announced length:
        // with 100 left and 384 copied the counter becomes 0.
        st.u64Counter = st.u64Counter > ulCopy ? st.u64Counter - ulCopy : 0;
        ulDone += ulCopy;
    }
    return ulDone;
}

// Reports a percent only when it changes, because libcurl calls this far more often than the value
// moves. A failed report is logged but the result is still 0, as any other value would make
// libcurl abort the download.
int __NET_IpcUpgrade_DownProgress(void *pvCtx, curl_off_t s64Total, curl_off_t s64Now, curl_off_t, curl_off_t)
{
    auto *pstX = static_cast<FW_XFER_S *>(pvCtx);
    if (s64Total <= 0)
        return 0; /* no percent while the size is unknown */
    // A resumed attempt counts only its own part, so the bytes from earlier attempts are added to
    // both sides. With an offset of 4000, 6000 announced and 1000 received, the result is 5000 of
    // 10000, or 50 percent.
    const uint64_t u64Total = pstX->u64Offset + static_cast<uint64_t>(s64Total);
    const uint64_t u64Now = pstX->u64Offset + static_cast<uint64_t>(s64Now);
    const auto u16Percent = static_cast<uint16_t>(std::min<uint64_t>(100, u64Now * 100 / u64Total));
    if (u16Percent == pstX->u16LastPercent)
        return 0;
    pstX->u16LastPercent = u16Percent;
    const uint16_t au16Stat[2] = {kPhaseDownload, u16Percent};
    const uint32_t u32Ret = NET_UpgradeModify(MT_FIELD_STAT, pstX->u8Key, au16Stat);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to set upgrade info.[err:%u][Chl:%d]", u32Ret,
                static_cast<int>(pstX->u8Key));
    return 0;
}

/* One HTTP transfer: download into the buffer (with resume on a stall) or
 * post from it. 0 only for a complete exchange (download: 200, or 206 for
 * a resumed attempt; post: any 2xx); 404; else the libcurl result or 112
 * for another status. */
uint32_t NET_HttpPostMsgProc(const char *pszUrl, bool bUpload, FW_XFER_S *pstX, uint64_t u64UploadLen)
{
    if (pszUrl == nullptr || pstX == nullptr)
        return BP_E_PARAM;
    // The owning pointer releases the libcurl handle on every return below.
    std::unique_ptr<CURL, NET_CURL_FREE_S> pCurl(curl_easy_init());
    if (pCurl == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NULL, "[IpcUpgrade]NULL pointer.");
        return BP_E_NULL;
    }
    CURL *p = pCurl.get();
    char szUrl[256] = {};
    snprintf(szUrl, sizeof(szUrl), "%s", pszUrl);
    curl_easy_setopt(p, CURLOPT_URL, szUrl);
    // Without this libcurl may use signals for timeouts, which is not usable in a process with
    // several threads.
    curl_easy_setopt(p, CURLOPT_NOSIGNAL, 1L);
    // Less than 1 byte per second for the stall time ends the attempt with
    // CURLE_OPERATION_TIMEDOUT, the one result the resume loop below acts on.
    curl_easy_setopt(p, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(p, CURLOPT_LOW_SPEED_TIME, static_cast<long>(g_stLimits.u32StallSec));
    /* Firmware only over HTTP(S), redirects included, and only from a
     * verified HTTPS peer. */
    curl_easy_setopt(p, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(p, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(p, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(p, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(p, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(p, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string strCa = DDNS_TlsCaFile();
    if (!strCa.empty())
        curl_easy_setopt(p, CURLOPT_CAINFO, strCa.c_str());
    if (bUpload) {
        curl_easy_setopt(p, CURLOPT_POST, 1L);
        curl_easy_setopt(p, CURLOPT_READFUNCTION, __NET_IpcUpgradeBufferRead);
        curl_easy_setopt(p, CURLOPT_READDATA, pstX);
        // The size must be set, since the data comes from the callback and libcurl cannot know its
        // length otherwise.
        curl_easy_setopt(p, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(u64UploadLen));
    } else {
        curl_easy_setopt(p, CURLOPT_WRITEFUNCTION, __NET_IpcUpgradeBufferWrite);
        curl_easy_setopt(p, CURLOPT_WRITEDATA, pstX);
        curl_easy_setopt(p, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(p, CURLOPT_XFERINFOFUNCTION, __NET_IpcUpgrade_DownProgress);
        curl_easy_setopt(p, CURLOPT_XFERINFODATA, pstX);
    }
    /* The 300 s hold for the whole transfer, resumed attempts included. */
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(g_stLimits.u32TotalSec);
    // Runs one attempt with whatever remains of the total time. When nothing remains it reports a
    // timeout without touching the network, and *plStatus keeps its earlier value.
    auto Run = [&](long *plStatus) {
        const auto lLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        if (lLeft <= 0)
            return CURLE_OPERATION_TIMEDOUT;
        curl_easy_setopt(p, CURLOPT_TIMEOUT_MS, static_cast<long>(lLeft));
        const CURLcode en = curl_easy_perform(p);
        *plStatus = 0;
        curl_easy_getinfo(p, CURLINFO_RESPONSE_CODE, plStatus);
        return en;
    };
    long lStatus = 0;
    CURLcode enRet = Run(&lStatus);
    if (enRet != CURLE_OK || lStatus != 200)
        NET_LOG(BP_LOG_ERROR, static_cast<uint32_t>(enRet), "[IpcUpgrade]Http connection end.Return value[%d:%ld]",
                static_cast<int>(enRet), lStatus);
    uint32_t u32Attempt = 0;
    // Only a download that timed out is resumed, at most five times. Any other libcurl error ends
    // the loop, and so does a finished exchange whatever its status.
    while (!bUpload && enRet == CURLE_OPERATION_TIMEDOUT && u32Attempt < kMaxResume) {
        curl_off_t s64Announced = -1;
        curl_easy_getinfo(p, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &s64Announced);
        // The counter includes bytes still in the buffer, and u32Pos stays as it is between
        // attempts, so the next part joins on without a gap. After 20000 bytes the resume starts
        // at 20000, although only 16384 have been staged.
        const uint64_t u64Have = Fw().u64Counter;
        // All announced bytes have arrived, so there is nothing to ask for: with an offset of 4000
        // and 10000 received, an announced 6000 is complete. The timeout remains the result.
        if (s64Announced > 0 && static_cast<uint64_t>(s64Announced) == u64Have - pstX->u64Offset)
            break;
        u32Attempt++;
        pstX->u64Offset = u64Have;
        curl_easy_setopt(p, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(u64Have));
        enRet = Run(&lStatus);
        if (enRet == CURLE_OK && lStatus == 206)
            break;
        NET_LOG(BP_LOG_ERROR, static_cast<uint32_t>(enRet),
                "[IpcUpgrade]Http breakpoint transmission(%d) fails.err is %d[Url:%s]", static_cast<int>(u32Attempt),
                static_cast<int>(enRet), szUrl);
    }
    if (lStatus == kHttpNotFound) {
        NET_LOG(BP_LOG_ERROR, kHttpNotFound, "[IpcUpgrade]The requested URL was not found on this server.");
        return kHttpNotFound;
    }
    if (enRet != CURLE_OK)
        return static_cast<uint32_t>(enRet);
    // A resumed attempt has to answer 206. A 200 would carry the image from its first byte, behind
    // the part that is already staged.
    const bool bOk = bUpload ? (lStatus >= 200 && lStatus < 300) : (lStatus == (u32Attempt == 0 ? 200 : 206));
    return bOk ? static_cast<uint32_t>(BP_OK) : static_cast<uint32_t>(BP_E_GENERAL);
}

// Thread body of a download: takes the buffer, opens the staging area, streams the image into it
// and tells the state machine the outcome. Each failure ends in NET_UpgradeIpcErrProc, and once
// the area is open every path runs through the release and close at the end.
void __NET_IpcUpgrade_Down(FW_JOB_S stJob)
{
    const uint8_t u8Key = JobKeyOf(stJob);
    if (__NET_IpcUpgradeBufferCreate(BUF_WRITE) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to malloc memory.");
        (void)NET_UpgradeIpcErrProc(u8Key);
        return;
    }
    DRV_FW_AREA_S stArea{0, DRV_FW_AREA_IPC};
    uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FW_OPEN, &stArea, sizeof(stArea));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to open Iufs(%lu).[err:%u]", 0ul, u32Ret);
        __NET_IpcUpgradeBufferDestroy();
        (void)NET_UpgradeIpcErrProc(u8Key);
        return;
    }
    FW_XFER_S stX;
    stX.u8Key = u8Key;
    stX.u32Handle = stArea.u32Handle;
    // The state machine side gets the staging handle before the first byte. In a file post the
    // same field carries the file descriptor.
    if ((u32Ret = NET_UpgradeModify(MT_FIELD_TRANSFER, u8Key, &stArea.u32Handle)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to set upgrade info.[err:%u][Chl:%u]", u32Ret, u8Key);
        (void)NET_UpgradeIpcErrProc(u8Key);
    } else if ((u32Ret = NET_HttpPostMsgProc(stJob.szUrl, false, &stX, 0)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to post msg.[err:%u]", u32Ret);
        (void)NET_UpgradeIpcErrProc(u8Key);
    } else if ((u32Ret = StageWrite(stArea.u32Handle, Buf(), Fw().u32Pos)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to write Iufs(%lu).[err:%u]",
                static_cast<unsigned long>(stArea.u32Handle), u32Ret);
        (void)NET_UpgradeIpcErrProc(u8Key);
    } else {
        // The length has to be stored before the event: a later post of the staged image takes its
        // size from here and refuses to run with 0.
        NET_SetIpcUpgradeImageLen(static_cast<uint32_t>(Fw().u64Counter));
        (void)NET_UpgradeFsm(kStepStaged, u8Key);
    }
    __NET_IpcUpgradeBufferDestroy();
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_FW_CLOSE, &stArea, sizeof(stArea))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to close Iufs(%lu).[err:%u]",
                static_cast<unsigned long>(stArea.u32Handle), u32Ret);
}

/* Gives the camera time to open its upload server; false when the module
 * goes away meanwhile. */
bool WaitForCamera(uint64_t u64Deadline)
{
    // The condition variable is also signalled whenever a transfer thread ends, so a wake-up
    // proves nothing and both conditions are tested again. The buffer is not held during this
    // wait, which leaves it free for another transfer.
    FW_STATE_S &st = Fw();
    std::unique_lock<std::mutex> lk(st.mtx);
    while (!st.bStop && SYS_ClockMonoMs() < u64Deadline)
        (void)SYS_ClockWaitUntil(st.cv, lk, u64Deadline);
    return !st.bStop;
}

// Thread body of a post: waits for the camera, takes the buffer, finds the image length, sends the
// image and reports the outcome. When the module is being removed it leaves after the wait without
// any report.
void __NET_IpcUpgrade_Post(FW_JOB_S stJob, bool bFile, uint64_t u64Deadline)
{
    const uint8_t u8Key = JobKeyOf(stJob);
    if (bFile)
        NET_LOG(BP_LOG_ERROR, BP_OK, "[IpcUpgrade]Wait the IPC's tcp server start.");
    else
        NET_LOG(BP_LOG_NOTICE, BP_OK, "[IpcUpgrade]Wait the IPC's tcp server start.");
    if (!WaitForCamera(u64Deadline))
        return;
    if (__NET_IpcUpgradeBufferCreate(BUF_READ) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to malloc memory.");
        (void)NET_UpgradeIpcErrProc(u8Key);
        return;
    }
    FW_XFER_S stX;
    stX.u8Key = u8Key;
    uint64_t u64Len = 0;
    uint32_t u32Ret = BP_OK;
    if (bFile) {
        const std::string strPath = SYS_Path(stJob.szPath);
        // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_CLOEXEC keeps the
        // descriptor out of started programs.
        stX.s32Fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat stSt {};
        if (stX.s32Fd < 0) {
            NET_LOG(BP_LOG_ERROR, BP_E_FILE, "[IpcUpgrade]Failed to open the file of %s.", stJob.szPath);
            u32Ret = BP_E_FILE;
        } else if ((u32Ret = NET_UpgradeModify(MT_FIELD_TRANSFER, u8Key, &stX.s32Fd)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to set upgrade info.[err:%u][Chl:%u]", u32Ret, u8Key);
        } else if (fstat(stX.s32Fd, &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
            u32Ret = BP_E_FILE;
            NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to get the size of file:%s.[err:%u]", stJob.szPath,
                    u32Ret);
        } else {
            u64Len = static_cast<uint64_t>(stSt.st_size);
        }
    } else {
        /* The staged image is read by offset: opening the area would
         * empty it. */
        u64Len = NET_GetIpcUpgradeImageLen();
    }
    if (u32Ret == BP_OK && u64Len == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "[IpcUpgrade]No image to post.");
        u32Ret = BP_E_PARAM; /* an empty post upgrades nothing */
    }
    if (u32Ret == BP_OK) {
        // Set only now because creating the buffer zeroed it. For 40000 bytes the file is read in
        // blocks of 16384, 16384 and 7232, and the read callback brings the counter down to 0.
        Fw().u64Counter = u64Len;
        if ((u32Ret = NET_HttpPostMsgProc(stJob.szUrl, true, &stX, u64Len)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to post msg.[err:%u]", u32Ret);
        } else if (Fw().u64Counter != 0) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, bFile ? "[IpcUpgrade]Failed to pass the length check.[Len:%u]"
                                                      : "[IpcUpgrade]Failed to pass the length check[Len:%u]",
                    static_cast<uint32_t>(Fw().u64Counter));
            u32Ret = BP_E_GENERAL;
        }
    }
    if (u32Ret == BP_OK)
        (void)NET_UpgradeFsm(kStepPosted, u8Key);
    else
        (void)NET_UpgradeIpcErrProc(u8Key);
    __NET_IpcUpgradeBufferDestroy();
    if (stX.s32Fd >= 0)
        close(stX.s32Fd);
}

/* Runs a transfer on a thread of its own, counted for removal. */
uint32_t StartThread(std::function<void()> fn)
{
    // Counting comes before the start; otherwise NET_UpgradeFwStop could see 0 and return while a
    // new thread is about to run.
    FW_STATE_S &st = Fw();
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.u32Threads++;
        st.bStop = false;
    }
    try {
        std::thread([fn = std::move(fn)] {
            fn();
            FW_STATE_S &s = Fw();
            // The count falls and the signal is sent under the lock, so the waiter in
            // NET_UpgradeFwStop goes on only after this thread has let go of it.
            std::lock_guard<std::mutex> lk(s.mtx);
            s.u32Threads--;
            s.cv.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.u32Threads--;
        return BP_E_GENERAL;
    }
    return BP_OK;
}

} // namespace

// Handler of 11004. Its reply only says whether the download thread started; the result of the
// download reaches the state machine later.
uint32_t NET_ProcRemoteDownload(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SYSTEM_DOWNLOAD_INNER_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst);
    // The message could not be taken as this request at all, so there is nothing to send a reply
    // on.
    if (u32Ret == BP_E_PARAM && pst == nullptr)
        return u32Ret;
    /* Without a camera there is nobody to report to. */
    if (u32Ret == BP_OK && pst->stResCode.u32Present == 0)
        u32Ret = BP_E_PARAM;
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    FW_JOB_S stJob;
    stJob.stRes = *pst->stResCode.Body();
    // One byte less than the array is copied, so the zero from the initialisation always ends the
    // text.
    memcpy(stJob.szUrl, pst->stUrl.Body()->szUrl, sizeof(stJob.szUrl) - 1);
    if ((u32Ret = StartThread([stJob] { __NET_IpcUpgrade_Down(stJob); })) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to call BP_thr_create.[err:%u]", u32Ret);
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

// Handler of 11012. Like the download it answers as soon as the thread runs, and the outcome of
// the post goes to the state machine.
uint32_t NET_ProcRemotePost(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_UPGRADE_IPC_INNER_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to VMP_CreateRspMsg.");
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to decode_req.[err:%u]", u32Ret);
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    FW_JOB_S stJob;
    stJob.stRes = *pst->stResCode.Body();
    if (pst->stSource.u32Present != 0)
        memcpy(stJob.szUrl, pst->stSource.Body()->szUrl, sizeof(stJob.szUrl) - 1);
    // A file path in the request selects the file post; without one the staged image is sent.
    const bool bFile = pst->stFilePath.u32Present != 0;
    if (bFile)
        memcpy(stJob.szPath, pst->stFilePath.Body()->szPath, sizeof(stJob.szPath) - 1);
    /* The wait counts from the request. */
    const uint64_t u64Deadline = SYS_ClockMonoMs() + g_stLimits.u32PostWaitMs;
    if ((u32Ret = StartThread([stJob, bFile, u64Deadline] { __NET_IpcUpgrade_Post(stJob, bFile, u64Deadline); })) !=
        BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to call BP_thr_create.[err:%u]", u32Ret);
    Net_COMM_SendRsp(pst, u32Ret, NET_SEND_FAIL_IPC_UPGRADE);
    return u32Ret;
}

// Wakes the posts that still wait for their camera, then blocks until the last thread has ended. A
// transfer already running is not cut short, so this can take as long as that transfer does.
void NET_UpgradeFwStop()
{
    FW_STATE_S &st = Fw();
    std::unique_lock<std::mutex> lk(st.mtx);
    st.bStop = true;
    st.cv.notify_all();
    st.cv.wait(lk, [&] { return st.u32Threads == 0; });
}

// To be called while no transfer runs, as the threads read these limits without a lock.
void NET_UpgradeFwLimitsForTest(uint32_t u32StallSec, uint32_t u32PostWaitMs)
{
    g_stLimits.u32StallSec = u32StallSec != 0 ? u32StallSec : 60;
    g_stLimits.u32PostWaitMs = u32PostWaitMs != 0 ? u32PostWaitMs : 20000;
}
