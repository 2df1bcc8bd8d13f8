/*
 * Firmware staging area, panel lock and version texts of the simulated
 * board. The staging area is a real file under the root
 * ("/var/fwstage/ipc_image.bin"), so what an upload staged can be compared
 * byte for byte and posted on later.
 */
#include "platform/drv/drv_fw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_block.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"

namespace {

// Stages one uploaded image at a time in a file, keeps a panel lock flag and copies version texts
// from the board profile into a caller's buffer. Open truncates the file and issues a handle,
// writes append under that handle, and close syncs the file and retires the handle. Those steps
// share one mutex-guarded state with the panel lock. Reads and the length query take neither
// handle nor mutex: they go to the file itself, so they also work after close and can see an
// upload still in progress.
constexpr const char *kStageFile = "/var/fwstage/ipc_image.bin";
constexpr const char *kStageDir = "/var/fwstage";
constexpr int64_t kStageMaxDefault = 512ll << 20;

struct FwState {
    std::mutex mtx; /* guards the members */
    int s32Fd = -1;
    uint32_t u32Handle = 0;
    // Survives DRV_FwReset, so a handle from before a reset does not match the area opened next.
    uint32_t u32NextHandle = 1;
    uint64_t u64Len = 0;
    uint32_t u32PanelLock = 0;
};

FwState &Fw()
{
    static FwState s_st;
    return s_st;
}

// Cuts the text to leave room for a NUL and zeroes the rest of the buffer. With u32Size 8, a
// 9-character text gives 7 characters and one NUL, a 3-character text 3 and five zeros.
uint32_t VersionText(std::span<uint8_t> block, const char *pszKey)
{
    auto st = DrvBlockGet<DRV_SYS_TEXT_S>(block);
    if (st.u64Buf == 0 || st.u32Size == 0)
        return BP_E_PARAM;
    std::string strText = SYS_BoardGetStr(pszKey, "");
    char *pszBuf = reinterpret_cast<char *>(static_cast<uintptr_t>(st.u64Buf));
    size_t ulLen = std::min<size_t>(strText.size(), st.u32Size - 1);
    memcpy(pszBuf, strText.data(), ulLen);
    memset(pszBuf + ulLen, 0, st.u32Size - ulLen);
    return BP_OK;
}

// Read again on every write, and a zero or negative key falls back to the default of 536870912
// bytes.
uint64_t StageMax()
{
    int64_t s64 = SYS_BoardGetInt("fw_stage_max", kStageMaxDefault);
    return s64 > 0 ? static_cast<uint64_t>(s64) : static_cast<uint64_t>(kStageMaxDefault);
}

} // namespace

uint32_t DRV_FwVersionA(std::span<uint8_t> block)
{
    return VersionText(block, "version_a");
}

uint32_t DRV_FwVersionB(std::span<uint8_t> block)
{
    return VersionText(block, "version_b");
}

uint32_t DRV_FwPanelLock(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_PANEL_LOCK_S>(block);
    if (st.u32Lock > 1)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Fw().mtx);
    Fw().u32PanelLock = st.u32Lock;
    return BP_OK;
}

uint32_t DRV_FwOpen(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_FW_AREA_S>(block);
    if (st.u32AreaType != DRV_FW_AREA_IPC)
        return BP_E_PARAM;
    FwState &stFw = Fw();
    std::lock_guard<std::mutex> lk(stFw.mtx);
    // A second open is refused before O_TRUNC could wipe the image being uploaded.
    if (stFw.s32Fd >= 0)
        return BP_E_UNEXPECTED;
    if (SYS_MakeDirs(SYS_Path(kStageDir), 0700) != 0)
        return BP_E_FILE;
    int s32Fd = open(SYS_Path(kStageFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s32Fd < 0)
        return BP_E_FILE;
    stFw.s32Fd = s32Fd;
    stFw.u64Len = 0;
    stFw.u32Handle = stFw.u32NextHandle++;
    // Handle 0 stands for no open area, so the counter skips it when it wraps after 0xFFFFFFFF.
    if (stFw.u32NextHandle == 0)
        stFw.u32NextHandle = 1;
    st.u32Handle = stFw.u32Handle;
    DrvBlockPut(block, st);
    return BP_OK;
}

uint32_t DRV_FwWrite(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_FW_WRITE_S>(block);
    FwState &stFw = Fw();
    std::lock_guard<std::mutex> lk(stFw.mtx);
    // A null data pointer passes only with length 0, which then writes nothing and succeeds.
    if (stFw.s32Fd < 0 || st.u32Handle != stFw.u32Handle || (st.u64Data == 0 && st.u32Len != 0))
        return BP_E_PARAM;
    // The sum is 64-bit, and an image of exactly the limit still fits.
    if (stFw.u64Len + st.u32Len > StageMax())
        return BP_E_PARAM;
    const auto *pu8 = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(st.u64Data));
    size_t ulDone = 0;
    // write() may take only part: if 600 of 1000 bytes go, the next pass sends 400 from offset
    // 600.
    while (ulDone < st.u32Len) {
        ssize_t n = write(stFw.s32Fd, pu8 + ulDone, st.u32Len - ulDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            /* Keep the area whole: cut back what this call wrote. */
            (void)ftruncate(stFw.s32Fd, static_cast<off_t>(stFw.u64Len));
            (void)lseek(stFw.s32Fd, static_cast<off_t>(stFw.u64Len), SEEK_SET);
            return BP_E_FILE;
        }
        ulDone += static_cast<size_t>(n);
    }
    // Advances only once the whole chunk is written, so the rollback above still finds the old end
    // here.
    stFw.u64Len += st.u32Len;
    return BP_OK;
}

uint32_t DRV_FwRead(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_FW_READ_S>(block);
    if (st.u64Buf == 0)
        return BP_E_PARAM;
    int s32Fd = open(SYS_Path(kStageFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return errno == ENOENT ? BP_E_NOTFOUND : BP_E_FILE;
    ssize_t n = pread(s32Fd, reinterpret_cast<void *>(static_cast<uintptr_t>(st.u64Buf)), st.u32Len,
                      static_cast<off_t>(st.u64Offset));
    close(s32Fd);
    if (n < 0)
        return BP_E_FILE;
    // Returns the count actually read: 64 bytes asked at offset 90 of a 100-byte file give 10, and
    // an offset at or past the end gives 0 with BP_OK.
    st.u32Len = static_cast<uint32_t>(n);
    DrvBlockPut(block, st);
    return BP_OK;
}

uint32_t DRV_FwClose(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_FW_AREA_S>(block);
    FwState &stFw = Fw();
    std::lock_guard<std::mutex> lk(stFw.mtx);
    if (stFw.s32Fd < 0 || st.u32Handle != stFw.u32Handle)
        return BP_E_PARAM;
    // The sync result is kept while the descriptor is closed regardless, so after BP_E_FILE the
    // handle is gone and the area can be opened anew.
    uint32_t u32Ret = fsync(stFw.s32Fd) == 0 ? BP_OK : BP_E_FILE;
    close(stFw.s32Fd);
    stFw.s32Fd = -1;
    stFw.u32Handle = 0;
    return u32Ret;
}

// Leaves the staged file on disk; only the descriptor, the handle and the panel lock are cleared.
void DRV_FwReset()
{
    FwState &stFw = Fw();
    std::lock_guard<std::mutex> lk(stFw.mtx);
    if (stFw.s32Fd >= 0)
        close(stFw.s32Fd);
    stFw.s32Fd = -1;
    stFw.u32Handle = 0;
    stFw.u32PanelLock = 0;
}

uint32_t DRV_PanelLockGet()
{
    std::lock_guard<std::mutex> lk(Fw().mtx);
    return Fw().u32PanelLock;
}

std::string DRV_FwStagePath()
{
    return SYS_Path(kStageFile);
}

// lstat does not follow a symbolic link, so a link, like a missing file, counts as length 0.
uint64_t DRV_FwStageLen()
{
    struct stat st = {};
    if (lstat(DRV_FwStagePath().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}
