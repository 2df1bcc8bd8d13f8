/*
 * Camera firmware upgrade: the task list, the step machine that drives
 * each flagged camera through the network module and the camera side, the
 * client's flagging and status commands, and the firmware upload over
 * HTTP that the web server hands over (kind 1).
 *
 * The upload runs on a thread of its own so mt's dispatcher never waits on
 * a client's socket; it streams through a 4096-byte buffer into the
 * board's staging area.
 */
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "src/frame/core_optlog.h"
#include "src/mt/mt_internal.h"
#include "src/net/net_upgrade_image.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "src/vmp_msg/vmp_msg_poe.h"

namespace {

// Keeps one record per camera and upgrades flagged cameras one after another. A client request
// flags cameras and starts the first; MT_Upgrade_FSM sets the state and sends the message for a
// step, and a finished camera leads through __MT_Upgrade_NextProc to the next one until none is
// flagged and u32BusyState is idle again. For type 3 the image arrives on a socket: a detached
// thread checks the session number held under mtxUpload, writes the image to the staging area and
// then starts the first camera. Records are guarded by mtxTasks, and loops that call back into the
// step machine run over copies.
constexpr uint32_t kStatTimerMs = 480000;
// Time from issuing a session number until an upload's HTTP head has been accepted. Accepting the
// head stops the timer, so the transfer itself may take longer.
constexpr uint32_t kSessionMs = 10000;
// Also the limit for a header block: an HTTP or part head that does not end within 4096 bytes
// fails the upload as a full buffer.
constexpr size_t kBufLen = 4096;
// Used when the board has no "mt_upload_recv_ms" setting. It limits the silence between two
// receives, not the length of the whole upload.
constexpr int64_t kRecvMsDefault = 30000;
constexpr int64_t kStageMaxDefault = 512ll << 20;
constexpr uint32_t kParseMore = 1;
constexpr uint32_t kParseFail = 2;

// These numbers are stored in the task records and sent to clients unchanged by
// MT_Sysmgr_QryIpcUpgradeProc, so existing values must not be renumbered. A new request is
// accepted for a camera in IDLE, FAILED or NEWEST.
enum MT_UPGRADE_STATE_E : uint16_t {
    MT_ST_IDLE = 0,
    MT_ST_QUERY = 1,
    MT_ST_TRANSFER = 2,
    MT_ST_UPGRADING = 3,
    MT_ST_FAILED = 5,
    MT_ST_NEWEST = 6,
    MT_ST_UNREADABLE = 9,
    MT_ST_UNREADABLE_LONG = 10,
};

// Reads at most ulSrcMax bytes, so the source need not be terminated, and fills the rest of the
// target with zeros. __MT_Upgrade_NextProc relies on that fill when it compares whole 64-byte
// versions. ulSize must be at least 1. A 40-character model copied into a 32-byte field keeps 31
// characters and a zero.
void CopyText(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulSrcMax)
{
    const size_t ulLen = strnlen(pszSrc, std::min(ulSrcMax, ulSize - 1));
    memcpy(pszDst, pszSrc, ulLen);
    memset(pszDst + ulLen, 0, ulSize - ulLen);
}

// Callers go on to functions that lock mtxTasks themselves, which would deadlock if the loop held
// the lock. The copy can be out of date by the time it is used, so changes go back through
// MT_Upgrade_ModifyDataProc, which searches the live list.
std::vector<MT_UPGRADE_INFO_S> CopyTasks()
{
    std::shared_lock lk(g_stMt.mtxTasks);
    return std::vector<MT_UPGRADE_INFO_S>(g_stMt.lstTasks.begin(), g_stMt.lstTasks.end());
}

// u8Idx must not be 0. MT_Upgrade_QueryDataProc takes 0 as a request for the whole list and would
// write a pointer into pstOut instead of a record.
bool GetTask(uint8_t u8Idx, MT_UPGRADE_INFO_S *pstOut)
{
    uint32_t u32Idx = u8Idx;
    return MT_Upgrade_QueryDataProc(MT_FIELD_ALL, &u32Idx, pstOut) == 0;
}

// State and progress are one field and change under one lock, so a reader does not see a new state
// with the previous progress. Fails when the camera has no record.
uint32_t SetStat(uint8_t u8Idx, uint16_t u16State, uint16_t u16Progress)
{
    MT_UPGRADE_STAT_S st{u16State, u16Progress};
    return MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, u8Idx, &st);
}

// Fires once, 480000 ms or 8 minutes after the first successful status query. A camera still in
// state 9 then moves to 10 with its progress kept; in another state, or after its record is gone,
// nothing changes. The channel index travels in the pointer value itself, so there is no memory to
// free.
void StatTimer(uint32_t u32TimerId, void *pArg)
{
    (void)u32TimerId;
    const auto u8Idx = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(pArg));
    MT_UPGRADE_STAT_S st{};
    uint32_t u32Idx = u8Idx;
    if (MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &st) == 0 && st.u16State == MT_ST_UNREADABLE)
        (void)SetStat(u8Idx, MT_ST_UNREADABLE_LONG, st.u16Progress);
}

/* Where each field code lies in the task record. */
struct MT_FIELD_S {
    size_t ulOff;
    size_t ulSize;
    bool bText; /* copied as a bounded text */
};
// Indexed by field code, so the entries must keep the order of the MT_FIELD_ constants. Fields are
// copied as raw bytes at these offsets, which requires the record to stay trivially copyable.
constexpr MT_FIELD_S kFields[MT_FIELD_STAT_TIMER + 1] = {
    {0, 0, false},
    {0, sizeof(MT_UPGRADE_INFO_S), false},
    {offsetof(MT_UPGRADE_INFO_S, stResCode), sizeof(VMP_RES_CODE_S), false},
    {offsetof(MT_UPGRADE_INFO_S, szDownloadUrl), 256, true},
    {offsetof(MT_UPGRADE_INFO_S, stReq), sizeof(MT_UPGRADE_REQ_S), false},
    {offsetof(MT_UPGRADE_INFO_S, u32Transfer), sizeof(uint32_t), false},
    {offsetof(MT_UPGRADE_INFO_S, szIpcUrl), 256, true},
    {offsetof(MT_UPGRADE_INFO_S, stStat), sizeof(MT_UPGRADE_STAT_S), false},
    {offsetof(MT_UPGRADE_INFO_S, u32StatTimer), sizeof(uint32_t), false},
};

/* Encodes a request of the module's own; when that fails the request and
 * the object are freed. */
uint32_t EncodeOwnReq(VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32Ret = VMP_Encode_Req(pstObj);
    // After a failure pstObj no longer exists, so callers return at once without touching it.
    if (u32Ret != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_DestroyMsg(pstObj);
    }
    return u32Ret;
}

// Sends the same message as the recorder's own newest-version query, but fills it from the
// camera's stored record and does not wait for the answer.
uint32_t __MT_Upgrade_QryUpdateSend(uint8_t u8Idx)
{
    MT_UPGRADE_INFO_S st{};
    if (!GetTask(u8Idx, &st)) {
        MT_LOG(BP_LOG_ERROR, BP_E_FILE, "[IpcUpgrade]Failed to get ipc upgrade info.");
        return BP_E_FILE;
    }
    auto *pstObj = VMP_CreateSoftwareNewestQueryInnerMsg(g_stMt.u32ModId, nullptr, nullptr);
    if (pstObj == nullptr)
        return BP_E_FAILED;
    pstObj->stSoftware.SetCount(1);
    uint32_t u32Ret = EncodeOwnReq(pstObj);
    if (u32Ret != 0)
        return u32Ret;
    VMP_SOFTWARE_INFO_S *pstInfo = pstObj->stSoftware.At(0);
    memset(pstInfo, 0, sizeof(*pstInfo));
    pstInfo->stResCode = st.stResCode;
    CopyText(pstInfo->szEv, 64, st.szSoftVersion, 64);
    CopyText(pstInfo->szUv, 64, st.szVersionB, 64);
    CopyText(pstInfo->szHv, 64, st.szVersionA, 64);
    CopyText(pstInfo->szSn, 64, st.szSerialNum, 64);
    CopyText(pstInfo->szDt, 64, st.szModel, 64);
    return MT_SendAsync(pstObj, VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, "net");
}

uint32_t __MT_Upgrade_StartDownloadSend(uint8_t u8Idx)
{
    MT_UPGRADE_INFO_S st{};
    if (!GetTask(u8Idx, &st))
        return BP_E_FILE;
    auto *pstObj = VMP_CreateSystemDownloadInnerMsg(g_stMt.u32ModId, nullptr, nullptr);
    if (pstObj == nullptr)
        return BP_E_FAILED;
    // An optional part is marked present before encoding and its body is written after it.
    pstObj->stResCode.u32Present = 1;
    uint32_t u32Ret = EncodeOwnReq(pstObj);
    if (u32Ret != 0)
        return u32Ret;
    memset(pstObj->stFilePath.Body(), 0, sizeof(VMP_FILE_PATH_S));
    CopyText(pstObj->stUrl.Body()->szUrl, 256, st.szDownloadUrl, 256);
    *pstObj->stResCode.Body() = st.stResCode;
    return MT_SendAsync(pstObj, VMP_MSG_SYSTEM_DOWNLOAD_INNER, "net");
}

/* 11012: to "oag_ctrl" without a source (the camera side asks the camera
 * for its upgrade address), to "net" with it (post the image there). */
uint32_t SendUpgradeInner(const MT_UPGRADE_INFO_S &st, bool bPost)
{
    auto *pstObj = VMP_CreateUpgradeIpcInnerMsg(g_stMt.u32ModId, nullptr, nullptr);
    if (pstObj == nullptr)
        return BP_E_FAILED;
    // The source and the file path are optional. Without bPost neither is sent; with it the
    // camera's address is added, and for type 2 also the path of the image on the recorder. So
    // type 2 posts with both parts, and types 1 and 3 with the source alone.
    pstObj->stSource.u32Present = bPost ? 1 : 0;
    pstObj->stFilePath.u32Present = bPost && st.stReq.u32Type == 2 ? 1 : 0;
    uint32_t u32Ret = EncodeOwnReq(pstObj);
    if (u32Ret != 0)
        return u32Ret;
    *pstObj->stResCode.Body() = st.stResCode;
    if (pstObj->stSource.u32Present == 1) {
        memset(pstObj->stSource.Body(), 0, sizeof(VMP_UPGRADE_SOURCE_S));
        CopyText(pstObj->stSource.Body()->szUrl, 256, st.szIpcUrl, 256);
    }
    if (pstObj->stFilePath.u32Present == 1)
        CopyText(pstObj->stFilePath.Body()->szPath, 128, st.stReq.szPath, 128);
    return MT_SendAsync(pstObj, VMP_MSG_SET_IPC_UPGRADE_INNER, bPost ? "net" : "oag_ctrl");
}

// Asks for the camera's upgrade status and, the first time this succeeds, starts the one-shot
// timer that runs StatTimer. st is a copy of the record, so the new timer id has to be written
// back to the list separately.
uint32_t __MT_Upgrade_QryStatSend(const MT_UPGRADE_INFO_S &st)
{
    auto *pstObj = VMP_CreateUpgradeIpcStatInnerMsg(g_stMt.u32ModId, nullptr, nullptr);
    if (pstObj == nullptr)
        return BP_E_FAILED;
    pstObj->stCameras.SetCount(1);
    uint32_t u32Ret = EncodeOwnReq(pstObj);
    if (u32Ret != 0)
        return u32Ret;
    *pstObj->stCameras.At(0) = st.stResCode;
    u32Ret = MT_SendAsync(pstObj, VMP_MSG_UPGRADE_IPC_STAT_INNER, "oag_ctrl");
    // A timer id already in the record means the 8 minutes are running, and another query must not
    // start a second timer.
    if (u32Ret != 0 || st.u32StatTimer != 0)
        return u32Ret;
    const uint8_t u8Idx = st.stResCode.u8MappingChlIndex;
    BP_TMR_S stTmr{BP_TMR_ONESHOT, kStatTimerMs, StatTimer, reinterpret_cast<void *>(uintptr_t{u8Idx}), 0};
    u32Ret = BP_TMR_RegTimerProc(g_stMt.hMod, &stTmr);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to register status transfer timerid.");
        return u32Ret;
    }
    // MT_Upgrade_DelDataProc finds the timer through this stored id. If the record has vanished in
    // the meantime, the timer is cancelled at once, because its id would otherwise be kept
    // nowhere.
    u32Ret = MT_Upgrade_ModifyDataProc(MT_FIELD_STAT_TIMER, u8Idx, &stTmr.u32TimerId);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify status transfer timerid.");
        (void)BP_TMR_Unregist(g_stMt.hMod, stTmr.u32TimerId);
    }
    return u32Ret;
}

void LogStepFail(uint32_t u32Ret, uint32_t u32Type)
{
    MT_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to send ipc upgrade msg.[Type:%d]", static_cast<int>(u32Type));
}

// A flag of 1 marks a camera that waits for an upgrade or is in one. It is cleared by storing an
// empty request.
bool Flagged(const MT_UPGRADE_INFO_S &st)
{
    return st.stReq.u32Flag == 1;
}

// Ends the turn of camera u8Idx and starts at most one other. The finished camera's request is
// cleared before the list is copied, so the search cannot pick the same camera again; its type and
// version are saved first because they decide whether the image can be reused.
void __MT_Upgrade_NextProc(uint8_t u8Idx)
{
    MT_LOG(BP_LOG_NOTICE, 0, "[IpcUpgrade]Traverse the list, upgrade other cameras.");
    MT_UPGRADE_INFO_S stDone{};
    bool bReuse = false;
    char szVersion[64] = {};
    if (GetTask(u8Idx, &stDone)) {
        /* Only a type-1 camera downloaded an image another one can take. */
        bReuse = stDone.stReq.u32Type == 1 && stDone.stReq.u32Flag == 1;
        memcpy(szVersion, stDone.szSoftVersion, sizeof(szVersion));
        MT_UPGRADE_REQ_S stEmpty{};
        (void)MT_Upgrade_ModifyDataProc(MT_FIELD_REQ, u8Idx, &stEmpty);
    }
    const std::vector<MT_UPGRADE_INFO_S> vecTasks = CopyTasks();
    // Another type-1 camera with the same old version goes straight to step 2, skipping query and
    // download. If cameras 3 and 5 both run version V1, 5 starts at step 2 after 3; with a
    // different version it would be chosen by the general search below.
    if (bReuse)
        for (const auto &st : vecTasks)
            if (Flagged(st) && st.stReq.u32Type == 1 && memcmp(st.szSoftVersion, szVersion, 64) == 0) {
                uint32_t u32Ret = MT_Upgrade_FSM(2, st.stResCode.u8MappingChlIndex);
                if (u32Ret != 0)
                    LogStepFail(u32Ret, 1);
                return;
            }
    for (const auto &st : vecTasks) {
        if (!Flagged(st))
            continue;
        // Types 2 and 3 already have their image and enter at step 3. A type-1 camera in state
        // TRANSFER continues with the download, step 1, and other cases begin with the version
        // query, step 0.
        uint32_t u32Step = 0;
        if (st.stReq.u32Type == 2 || st.stReq.u32Type == 3)
            u32Step = 3;
        else if (st.stReq.u32Type == 1 && st.stStat.u16State == MT_ST_TRANSFER)
            u32Step = 1;
        uint32_t u32Ret = MT_Upgrade_FSM(u32Step, st.stResCode.u8MappingChlIndex);
        if (u32Ret != 0)
            LogStepFail(u32Ret, st.stReq.u32Type);
        return;
    }
    // Reached when no flagged camera is left. MT_Sysmgr_SetIpcUpgradeProc starts a new run only
    // from this idle state.
    g_stMt.u32BusyState = MT_BUSY_IDLE;
}

/* ---- Upload ---------------------------------------------------------------- */

struct UPLOAD_CTX_S {
    uint8_t au8Buf[kBufLen];
    // Position in the request: 0 waits for the end of the HTTP head, 1 evaluates it, 2 waits for
    // the end of the part head, 3 works out the file length, 4 stores the file, 5 skips the
    // closing boundary and 6 is done.
    uint32_t u32State = 0;
    // Number of valid bytes at the front of au8Buf. Consumed bytes are removed by Drop, so the
    // next unread byte is at index 0.
    uint32_t u32Held = 0;
    uint32_t u32HttpHeadLen = 0;
    // Signed, because the file length is derived from it by subtraction and a wrong header can
    // make that result negative.
    int64_t s64ContentLen = 0;
    uint32_t u32BoundaryLen = 0;
    uint32_t u32PartHeadLen = 0;
    int64_t s64FileLen = 0;
    int64_t s64Written = 0;
    uint32_t u32ClosingLeft = 0;
    DRV_FW_AREA_S stArea{};
    // Set once this connection has presented the valid session number. A connection that fails
    // without it does not affect the flagged cameras.
    bool bTookSession = false;
    // 101 cannot be a percentage, so the first value is reported even when it is 0.
    uint32_t u32LastPercent = 101;
};

/* End of a header block: its length, 0 when not complete yet, -1 for a
 * byte no header may hold. */
int64_t __MT_FindHeaderEnd(const uint8_t *pu8, uint32_t u32Len)
{
    for (uint32_t i = 0; i < u32Len; ++i) {
        const uint8_t c = pu8[i];
        // The block ends at a newline followed by an empty line, written as LF or CR LF. In "A:1"
        // CR LF CR LF the newline at index 4 is followed by CR and LF, so the result is 7, the
        // length including the empty line. The bounds tests make an ending split over two receives
        // count as not complete yet.
        if (c == '\n') {
            if (i + 1 < u32Len && pu8[i + 1] == '\n')
                return i + 2;
            if (i + 2 < u32Len && pu8[i + 1] == '\r' && pu8[i + 2] == '\n')
                return i + 3;
            continue;
        }
        // Carriage return and bytes from 0x20 upwards are accepted. Other control characters, the
        // tab among them, reject the header.
        if (c == '\r' || c >= 0x20)
            continue;
        return -1;
    }
    return 0;
}

// u32Len must not exceed u32Held, or both subtractions wrap. The regions overlap, which is why
// memmove is needed.
void Drop(UPLOAD_CTX_S &stCtx, uint32_t u32Len)
{
    memmove(stCtx.au8Buf, stCtx.au8Buf + u32Len, stCtx.u32Held - u32Len);
    stCtx.u32Held -= u32Len;
}

// Compares all bits in one operation, so the time taken does not show how much of a session number
// was right. volatile stops the compiler from replacing this with a comparison of its own.
bool EqualConst(uint32_t a, uint32_t b)
{
    volatile uint32_t u32Diff = a ^ b;
    return u32Diff == 0;
}

// Checks and uses up the session number before reading other headers, then takes the content
// length and the boundary length and drops the head from the buffer. Each failure is final for
// this connection.
uint32_t __ParseHttpHead(UPLOAD_CTX_S &stCtx)
{
    char *pszHead = reinterpret_cast<char *>(stCtx.au8Buf);
    // The last byte of the block is the newline of the empty line, so it can be replaced by the
    // terminator that strstr needs without losing any content.
    pszHead[stCtx.u32HttpHeadLen - 1] = '\0';
    const char *pszId = strstr(pszHead, "UpdateTaskID=");
    // 13 is the length of "UpdateTaskID=". A missing parameter or one without digits gives 0,
    // which is refused below.
    const uint32_t u32Id = pszId != nullptr ? static_cast<uint32_t>(strtoul(pszId + 13, nullptr, 10)) : 0;
    uint32_t u32Timer = 0;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        const uint32_t u32Session = g_stMt.u32SessionID;
        // 0 stands for no session on either side. Without the two zero tests, a request lacking a
        // number would match while no session is open.
        if (u32Id == 0 || u32Session == 0 || !EqualConst(u32Id, u32Session)) {
            MT_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Auth fail u32SessionID:%u pstModule->u32SessionID:%u", u32Id,
                   u32Session);
            return kParseFail;
        }
        u32Timer = g_stMt.u32SessionTimer;
        // Number and timer are cleared under the lock, so the number works once. A timer callback
        // that is already running then finds a different timer id and returns without failing the
        // cameras.
        g_stMt.u32SessionTimer = 0;
        g_stMt.u32SessionID = 0;
        stCtx.bTookSession = true;
    }
    if (u32Timer != 0)
        (void)BP_TMR_Unregist(g_stMt.hMod, u32Timer);
    const char *pszLen = strstr(pszHead, "Content-Length:");
    const char *pszBoundary = strstr(pszHead, "boundary=");
    if (pszLen == nullptr || pszBoundary == nullptr)
        return kParseFail;
    char *pszEnd = nullptr;
    // 15 is the length of "Content-Length:". If strtoll stops where it began, there was no number.
    // A negative one passes here and is refused in state 3, where the file length comes out below
    // 1.
    stCtx.s64ContentLen = strtoll(pszLen + 15, &pszEnd, 10);
    if (pszEnd == pszLen + 15)
        return kParseFail;
    const char *pszCr = strchr(pszBoundary, '\r');
    // 9 is the length of "boundary=". For "boundary=XYZ" followed by CR, the distance of 12 minus
    // 9 gives 3. Without a CR the boundary runs to the end of the head.
    stCtx.u32BoundaryLen = static_cast<uint32_t>(pszCr != nullptr ? pszCr - pszBoundary - 9 : strlen(pszBoundary + 9));
    Drop(stCtx, stCtx.u32HttpHeadLen);
    return 0;
}

// Updates the flagged cameras only when the whole percentage changes, sparing the task lock on
// most blocks of a large file. For an 8192-byte file the two blocks report 50 and 100. s64FileLen
// is above 0 here because state 3 refuses anything less.
void SetUploadProgress(UPLOAD_CTX_S &stCtx)
{
    const auto u32Percent = static_cast<uint32_t>(static_cast<double>(stCtx.s64Written) * 100.0 /
                                                  static_cast<double>(stCtx.s64FileLen));
    if (u32Percent == stCtx.u32LastPercent)
        return;
    stCtx.u32LastPercent = u32Percent;
    for (const auto &st : CopyTasks())
        if (Flagged(st))
            (void)SetStat(st.stResCode.u8MappingChlIndex, MT_ST_TRANSFER, static_cast<uint16_t>(u32Percent));
}

// Writes the file in full 4096-byte blocks plus a shorter last one, so 10000 bytes go out as 4096,
// 4096 and 1808. The minimum with the remaining length keeps the closing boundary out of the
// image.
uint32_t __RecvBin(UPLOAD_CTX_S &stCtx)
{
    const int64_t s64Rest = stCtx.s64FileLen - stCtx.s64Written;
    const auto u32N = static_cast<uint32_t>(std::min<int64_t>(s64Rest, stCtx.u32Held));
    if (u32N == 0 || (u32N != kBufLen && u32N != s64Rest))
        return kParseMore;
    DRV_FW_WRITE_S stWrite{stCtx.stArea.u32Handle, u32N, reinterpret_cast<uintptr_t>(stCtx.au8Buf)};
    uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FW_WRITE, &stWrite, sizeof(stWrite));
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Write Iufs (%u) DRV_DiskCtl Failed.", stCtx.stArea.u32Handle);
        return kParseFail;
    }
    stCtx.s64Written += u32N;
    Drop(stCtx, u32N);
    SetUploadProgress(stCtx);
    if (stCtx.s64Written == stCtx.s64FileLen)
        stCtx.u32State = 5;
    return 0;
}

/* Runs the states on what the buffer holds: 0 done or progressing, 1 more
 * data needed, 2 failure. */
uint32_t __ProcRcvData(UPLOAD_CTX_S &stCtx)
{
    // One receive may carry several stages, even a complete small upload, so the loop runs on
    // until more data is needed, an error occurs or state 6 is reached. The breaks below leave
    // just the switch.
    for (;;) {
        switch (stCtx.u32State) {
        case 0:
        case 2: {
            const int64_t s64End = __MT_FindHeaderEnd(stCtx.au8Buf, stCtx.u32Held);
            if (s64End < 0)
                return kParseFail;
            if (s64End == 0)
                return kParseMore;
            if (stCtx.u32State == 0) {
                stCtx.u32HttpHeadLen = static_cast<uint32_t>(s64End);
                stCtx.u32State = 1;
            } else {
                stCtx.u32PartHeadLen = static_cast<uint32_t>(s64End);
                stCtx.u32State = 3;
            }
            break;
        }
        case 1:
            if (__ParseHttpHead(stCtx) != 0)
                return kParseFail;
            stCtx.u32State = 2;
            break;
        case 3: {
            Drop(stCtx, stCtx.u32PartHeadLen);
            // The closing line of multipart form data is the boundary plus 8 bytes: a line break,
            // two dashes before and two after it, and a final line break. With a content length of
            // 1000, a part head of 120 and a boundary of 40, 48 bytes close the request and the
            // file has 832.
            stCtx.u32ClosingLeft = stCtx.u32BoundaryLen + 8;
            stCtx.s64FileLen = stCtx.s64ContentLen - stCtx.u32PartHeadLen - stCtx.u32BoundaryLen - 8;
            // Refused before a byte is written. The upper limit is the board's "fw_stage_max" or,
            // without that setting, 536870912 bytes; the lower one keeps the divisor in
            // SetUploadProgress above 0.
            if (stCtx.s64FileLen <= 0 || stCtx.s64FileLen > SYS_BoardGetInt("fw_stage_max", kStageMaxDefault)) {
                MT_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Upload file length %lld refused",
                       static_cast<long long>(stCtx.s64FileLen));
                return kParseFail;
            }
            stCtx.u32State = 4;
            break;
        }
        case 4: {
            const uint32_t u32Ret = __RecvBin(stCtx);
            if (u32Ret != 0)
                return u32Ret;
            break;
        }
        case 5: {
            // The closing bytes are counted, not compared, and may arrive over several receives.
            // Waiting for all of them means the declared request has been read completely before
            // the success path closes the socket.
            const uint32_t u32Take = std::min(stCtx.u32Held, stCtx.u32ClosingLeft);
            Drop(stCtx, u32Take);
            stCtx.u32ClosingLeft -= u32Take;
            if (stCtx.u32ClosingLeft != 0)
                return kParseMore;
            stCtx.u32State = 6;
            return 0;
        }
        case 6:
            return 0;
        default:
            MT_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Parse status %d.", static_cast<int>(stCtx.u32State));
            return kParseFail;
        }
    }
}

// send may accept just part of the data, so the loop continues from ulDone. MSG_NOSIGNAL turns a
// connection closed by the client into an error return, where SIGPIPE could end the process.
uint32_t __MT_SendAll(int s32Sock, const char *pData, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = send(s32Sock, pData + ulDone, ulLen - ulDone, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return BP_E_FAILED;
        ulDone += static_cast<size_t>(n);
    }
    return 0;
}

// The body is built first because its size goes into Content-Length. Code 0 gives status 200 and
// "Succeed"; another code gives 599 and "Failure", with the code itself in StatusCode. If the head
// cannot be sent, the body is not tried.
void __SendHttpResp(int s32Sock, uint32_t u32Code)
{
    const std::string strBody = std::string("{\r\n") + "  \"Response\": {\r\n" +
                                "    \"requestURL\": \"/KORVI/V1.0/System/UploadFirmware\",\r\n" +
                                "    \"StatusCode\": " + std::to_string(u32Code) + ",\r\n" +
                                "    \"StatusString\": \"" + (u32Code == 0 ? "Succeed" : "Failure") + "\",\r\n" +
                                "    \"Data\": {}\r\n" + "  }\r\n" + "}\r\n";
    const std::string strHead = "HTTP/1.1 " + std::to_string(u32Code == 0 ? 200 : 599) +
                                " OK\r\nContent-Length: " + std::to_string(strBody.size()) +
                                "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    if (__MT_SendAll(s32Sock, strHead.data(), strHead.size()) != 0) {
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Send http head failed");
        return;
    }
    if (__MT_SendAll(s32Sock, strBody.data(), strBody.size()) != 0)
        MT_LOG(BP_LOG_ERROR, BP_E_FAILED, "Send http body failed");
}

/* Closes after an answer given before the whole request was read: the
 * sender's unread bytes would otherwise turn the close into a reset that
 * can destroy the answer on its way. Reads what still comes for a short,
 * bounded while. */
void LingerClose(int s32Sock)
{
    // Reading ends at the first 200 ms of silence, at the sender's close or on an error. At the
    // latest it ends after 1024 reads of up to 65536 bytes, which is 64 MiB.
    constexpr int kLingerMs = 200;
    constexpr int kLingerReads = 1024;
    (void)shutdown(s32Sock, SHUT_WR);
    std::vector<char> vecBuf(64u << 10);
    for (int i = 0; i < kLingerReads; ++i) {
        struct pollfd stPfd = {s32Sock, POLLIN, 0};
        if (poll(&stPfd, 1, kLingerMs) <= 0 || recv(s32Sock, vecBuf.data(), vecBuf.size(), 0) <= 0)
            break;
    }
    close(s32Sock);
}

// Starts the first flagged camera once the image is stored. Step 2 asks it for its upgrade
// address; the other flagged cameras get their turn through __MT_Upgrade_NextProc.
void __BeginCgiUpgradeIpc()
{
    for (const auto &st : CopyTasks())
        if (Flagged(st) && st.stResCode.u8MappingChlIndex != 0) {
            uint32_t u32Ret = MT_Upgrade_FSM(2, st.stResCode.u8MappingChlIndex);
            if (u32Ret != 0)
                LogStepFail(u32Ret, 3);
            return;
        }
    MT_LOG(BP_LOG_NOTICE, 0, "No ipc need upgrade");
}

/* Receives one upload; owns the socket. */
uint32_t UploadRun(int s32Sock, UPLOAD_CTX_S &stCtx)
{
    {
        // Turns a connection away before the staging area is opened when no upload is expected.
        // Whether the client has the right number is known only after its HTTP head has been
        // parsed.
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        if (g_stMt.u32SessionID == 0)
            return BP_E_TIMEOUT;
    }
    stCtx.stArea = DRV_FW_AREA_S{0, DRV_FW_AREA_IPC};
    uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FW_OPEN, &stCtx.stArea, sizeof(stCtx.stArea));
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "Failed to open Iufs(%u).", u32Ret);
        // A handle of 0 tells UploadThread that there is no area to close.
        stCtx.stArea.u32Handle = 0;
        return u32Ret;
    }
    const int s32WaitMs = static_cast<int>(SYS_BoardGetInt("mt_upload_recv_ms", kRecvMsDefault));
    for (;;) {
        struct pollfd stPfd = {s32Sock, POLLIN, 0};
        // The limit starts anew with each wait, so a slow upload continues as long as data keeps
        // coming.
        int s32N = poll(&stPfd, 1, s32WaitMs);
        if (s32N < 0 && errno == EINTR)
            continue;
        if (s32N == 0) {
            MT_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Upload stalled for %d ms, cut", s32WaitMs);
            return BP_E_TIMEOUT;
        }
        ssize_t n = recv(s32Sock, stCtx.au8Buf + stCtx.u32Held, kBufLen - stCtx.u32Held, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return BP_E_FAILED;
        stCtx.u32Held += static_cast<uint32_t>(n);
        if (__ProcRcvData(stCtx) == kParseFail)
            return BP_E_UNEXPECTED;
        if (stCtx.u32State == 6)
            return 0;
        // A full buffer after parsing means a header block that does not end, because state 4
        // writes a full buffer and state 5 drops bytes. Stopping here also keeps the next recv
        // length above 0; a zero-length receive would look like a closed connection.
        if (stCtx.u32Held == kBufLen) {
            MT_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Buffer is full, cur parse status %d.",
                   static_cast<int>(stCtx.u32State));
            return BP_E_UNEXPECTED;
        }
    }
}

// Closes the staging area, answers the client and only then starts the cameras, so the image is
// complete before it is used. After a failure the flagged cameras are failed only if this
// connection had taken the session; otherwise the session stays open for its real owner. The
// thread counter is lowered last because MT_Upgrade_Reset takes 0 to mean that no upload thread
// uses g_stMt any more.
void UploadThread(int s32Sock)
{
    auto pstCtx = std::make_unique<UPLOAD_CTX_S>();
    const uint32_t u32Ret = UploadRun(s32Sock, *pstCtx);
    if (pstCtx->stArea.u32Handle != 0)
        (void)DRV_DiskCtl(DRV_DISK_FW_CLOSE, &pstCtx->stArea, sizeof(pstCtx->stArea));
    __SendHttpResp(s32Sock, u32Ret);
    if (u32Ret == 0)
        close(s32Sock);
    else
        LingerClose(s32Sock);
    if (u32Ret == 0) {
        // The length is passed on as 32 bits, so "fw_stage_max" has to stay below 4 GiB.
        NET_SetIpcUpgradeImageLen(static_cast<uint32_t>(pstCtx->s64FileLen));
        __BeginCgiUpgradeIpc();
    } else if (pstCtx->bTookSession) {
        MT_ProcCgiDownLoadErr();
    }
    g_stMt.u32UploadThreads.fetch_sub(1);
}

// Withdraws a session that was not used in time and fails the flagged cameras. The id comparison
// makes a late call harmless when the session was taken or replaced by a newer one with its own
// timer. The cameras are handled after the lock is released.
void __MT_UploadSessionTmr(uint32_t u32TimerId, void *)
{
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        if (g_stMt.u32SessionTimer != u32TimerId || u32TimerId == 0)
            return;
        g_stMt.u32SessionTimer = 0;
        g_stMt.u32SessionID = 0;
    }
    MT_ProcCgiDownLoadErr();
}

// Draws a random number from the kernel until it is not 0, because 0 means that no session is
// open. A failed or short read is set back to 0 and so tried again.
uint32_t NewSessionId()
{
    uint32_t u32Id = 0;
    while (u32Id == 0)
        if (getrandom(&u32Id, sizeof(u32Id), 0) != static_cast<ssize_t>(sizeof(u32Id)))
            u32Id = 0;
    return u32Id;
}

} // namespace

/* ---- Task list ------------------------------------------------------------- */

uint32_t MT_Upgrade_AddDataProc(const VMP_IPC_SOFTWARE_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_NULL;
    const uint8_t u8Idx = pstInfo->stResCode.u8MappingChlIndex;
    // A camera that reports again starts afresh: its old record goes together with its request,
    // state and timer, and the new one is idle.
    uint32_t u32Ret = MT_Upgrade_DelDataProc(u8Idx);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_SEVERE, u32Ret, "[IpcUpgrade]Failed to delete ipc upgrade info.[err:%u]", u32Ret);
        return u32Ret;
    }
    MT_UPGRADE_INFO_S st{};
    st.stResCode = pstInfo->stResCode;
    CopyText(st.szSoftVersion, 64, pstInfo->szSoftVersion, 64);
    CopyText(st.szSerialNum, 64, pstInfo->szSerialNum, 64);
    CopyText(st.szVersionA, 64, pstInfo->szVersionA, 64);
    CopyText(st.szVersionB, 64, pstInfo->szVersionB, 64);
    CopyText(st.szModel, 64, pstInfo->szModel, 64);
    CopyText(st.szManufacturer, 32, pstInfo->szManufacturer, 32);
    std::unique_lock lk(g_stMt.mtxTasks);
    auto it = g_stMt.lstTasks.begin();
    // Keeps the list in ascending channel order, so 3 goes between 2 and 5, and 7 goes to the end.
    // The lock was not held since the deletion, so another thread may have added the same channel
    // meanwhile; that record then stays and 0 is returned.
    for (; it != g_stMt.lstTasks.end(); ++it) {
        if (it->stResCode.u8MappingChlIndex == u8Idx)
            return 0;
        if (it->stResCode.u8MappingChlIndex > u8Idx)
            break;
    }
    g_stMt.lstTasks.insert(it, st);
    return 0;
}

// Works in two passes. Timer ids are collected under a shared lock and cancelled with no lock
// held, since StatTimer needs mtxTasks itself and could otherwise block against this call. The
// record is removed after that. A channel without a record also returns 0.
uint32_t MT_Upgrade_DelDataProc(uint8_t u8ChlIdx)
{
    std::vector<uint32_t> vecTimers;
    {
        std::shared_lock lk(g_stMt.mtxTasks);
        for (const auto &st : g_stMt.lstTasks)
            if (st.stResCode.u8MappingChlIndex == u8ChlIdx && st.u32StatTimer != 0)
                vecTimers.push_back(st.u32StatTimer);
    }
    for (uint32_t u32Timer : vecTimers)
        (void)BP_TMR_Unregist(g_stMt.hMod, u32Timer);
    std::unique_lock lk(g_stMt.mtxTasks);
    g_stMt.lstTasks.remove_if([&](const MT_UPGRADE_INFO_S &st) { return st.stResCode.u8MappingChlIndex == u8ChlIdx; });
    return 0;
}

// Replaces one field of a camera's record. The whole record cannot be written this way, as codes
// below MT_FIELD_RES_CODE are refused. pValue must point to a complete value of the field's type,
// because its full size is copied; for the two URL fields a terminated text is enough.
uint32_t MT_Upgrade_ModifyDataProc(uint32_t u32Field, uint8_t u8ChlIdx, const void *pValue)
{
    if (u32Field < MT_FIELD_RES_CODE || u32Field > MT_FIELD_STAT_TIMER || pValue == nullptr) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "[IpcUpgrade]Failed to modify upgrade data.[Type:%d]",
               static_cast<int>(u32Field));
        return BP_E_PARAM;
    }
    std::unique_lock lk(g_stMt.mtxTasks);
    bool bFound = false;
    for (auto &st : g_stMt.lstTasks) {
        if (st.stResCode.u8MappingChlIndex != u8ChlIdx)
            continue;
        bFound = true;
        const MT_FIELD_S &stF = kFields[u32Field];
        auto *pu8Dst = reinterpret_cast<uint8_t *>(&st) + stF.ulOff;
        if (stF.bText)
            CopyText(reinterpret_cast<char *>(pu8Dst), stF.ulSize, static_cast<const char *>(pValue),
                     u32Field == MT_FIELD_IPC_URL ? stF.ulSize - 1 : stF.ulSize);
        else
            memcpy(pu8Dst, pValue, stF.ulSize);
    }
    // BP_E_FILE tells the caller that the channel has no record, for instance because the camera
    // was removed between two steps.
    return bFound ? 0u : static_cast<uint32_t>(BP_E_FILE);
}

/* Not inlined: its out area is sized by the field code, which the
 * compiler cannot follow into a caller's buffer. */
__attribute__((noinline)) uint32_t MT_Upgrade_QueryDataProc(uint32_t u32Field, uint32_t *pu32Idx, void *pvOut)
{
    if (pu32Idx == nullptr || pvOut == nullptr)
        return BP_E_NULL;
    std::shared_lock lk(g_stMt.mtxTasks);
    // Index 0 asks for the whole list, and u32Field is not looked at. The caller receives an
    // allocated copy, which it has to free, and its length in *pu32Idx. An empty list gives a null
    // pointer and 0, and still counts as success.
    if (*pu32Idx == 0) {
        /* pvOut is the caller's pointer variable: the copy's address goes
         * there. */
        MT_UPGRADE_INFO_S *pstCopy = nullptr;
        const size_t ulNum = g_stMt.lstTasks.size();
        if (ulNum != 0) {
            pstCopy = static_cast<MT_UPGRADE_INFO_S *>(
                BP_MEM_MallocEx(g_stMt.u32ModId, ulNum * sizeof(MT_UPGRADE_INFO_S), __FILE__, __LINE__));
            if (pstCopy == nullptr)
                return BP_E_NOMEM;
            std::copy(g_stMt.lstTasks.begin(), g_stMt.lstTasks.end(), pstCopy);
        }
        memcpy(pvOut, &pstCopy, sizeof(pstCopy));
        *pu32Idx = static_cast<uint32_t>(ulNum);
        return 0;
    }
    for (const auto &st : g_stMt.lstTasks) {
        if (st.stResCode.u8MappingChlIndex != *pu32Idx)
            continue;
        // The camera's own URL cannot be queried as a single field, only as part of the whole
        // record. The test comes after the channel is found, so an unknown camera returns
        // BP_E_FILE whatever the field code.
        if (u32Field < MT_FIELD_ALL || u32Field > MT_FIELD_STAT_TIMER || u32Field == MT_FIELD_IPC_URL) {
            MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "[IpcUpgrade]Failed to query upgrade data.[Type:%d]",
                   static_cast<int>(u32Field));
            return BP_E_PARAM;
        }
        // pvOut must be able to hold the size that kFields lists for this code.
        memcpy(pvOut, reinterpret_cast<const uint8_t *>(&st) + kFields[u32Field].ulOff, kFields[u32Field].ulSize);
        return 0;
    }
    return BP_E_FILE;
}

// Carries out one step for a camera: 0 asks for a newer version, 1 downloads it, 2 and 3 ask the
// camera for its address, 4 posts the image and queries the status, 5 goes on to the next camera,
// 6 and 7 first record a failure or an up-to-date version. The sending steps do not wait for a
// result.
uint32_t MT_Upgrade_FSM(uint32_t u32Step, uint8_t u8ChlIdx)
{
    static const uint16_t s_au16State[] = {MT_ST_QUERY, MT_ST_TRANSFER, MT_ST_UPGRADING, MT_ST_UPGRADING,
                                           MT_ST_UPGRADING};
    if (u32Step > 7) {
        MT_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[IpcUpgrade]Failed to process upgrade stat change.");
        return BP_E_GENERAL;
    }
    // The state is set before the message goes out, so a quick failure answer already finds
    // UPGRADING, which MT_Sysmgr_ProcSetIpcUpgradeRspErrMsg requires. The table covers just steps
    // 0 to 4, hence the limit.
    if (u32Step <= 4)
        (void)SetStat(u8ChlIdx, s_au16State[u32Step], 0);
    MT_UPGRADE_INFO_S st{};
    uint32_t u32Ret = 0;
    switch (u32Step) {
    case 0:
        u32Ret = __MT_Upgrade_QryUpdateSend(u8ChlIdx);
        break;
    case 1:
        u32Ret = __MT_Upgrade_StartDownloadSend(u8ChlIdx);
        break;
    case 2:
    case 3:
        u32Ret = GetTask(u8ChlIdx, &st) ? SendUpgradeInner(st, false) : BP_E_FILE;
        break;
    case 4:
        if (!GetTask(u8ChlIdx, &st)) {
            u32Ret = BP_E_FILE;
            break;
        }
        u32Ret = SendUpgradeInner(st, true);
        {
            // The status is asked for even when posting failed, and the first error of the two is
            // the one returned.
            const uint32_t u32Stat = __MT_Upgrade_QryStatSend(st);
            u32Ret = u32Ret != 0 ? u32Ret : u32Stat;
        }
        break;
    case 5:
        __MT_Upgrade_NextProc(u8ChlIdx);
        return BP_E_GENERAL;
    // Just 6 and 7 arrive here, as larger steps were refused above. __MT_Upgrade_NextProc calls
    // back with steps 0 to 3, which do not reach it again, so the recursion ends after one level.
    default:
        (void)SetStat(u8ChlIdx, u32Step == 6 ? MT_ST_FAILED : MT_ST_NEWEST, 0);
        __MT_Upgrade_NextProc(u8ChlIdx);
        return 0;
    }
    if (u32Ret != 0)
        MT_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to send message of UpgradeIpc.[err:%u][Type:%d]", u32Ret,
               static_cast<int>(u32Step));
    return u32Ret;
}

// Ends the whole run after a failed or missing upload: each flagged camera is marked FAILED and
// its request cleared. The idle state is set last, when the cameras from this run no longer carry
// a flag.
void MT_ProcCgiDownLoadErr()
{
    for (const auto &st : CopyTasks()) {
        if (!Flagged(st))
            continue;
        const uint8_t u8Idx = st.stResCode.u8MappingChlIndex;
        (void)SetStat(u8Idx, MT_ST_FAILED, 0);
        MT_UPGRADE_REQ_S stEmpty{};
        (void)MT_Upgrade_ModifyDataProc(MT_FIELD_REQ, u8Idx, &stEmpty);
    }
    g_stMt.u32BusyState = MT_BUSY_IDLE;
}

void MT_Upgrade_Reset()
{
    // Upload threads are detached, so the counter is the only way to wait for them. They use the
    // session and the task list, which may be cleared only after the last one has ended. A stalled
    // upload can hold this up for its receive limit.
    while (g_stMt.u32UploadThreads.load() != 0)
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        g_stMt.u32SessionID = 0;
        g_stMt.u32SessionTimer = 0;
    }
    std::unique_lock lk(g_stMt.mtxTasks);
    g_stMt.lstTasks.clear();
}

/* ---- Handlers --------------------------------------------------------------- */

uint32_t MT_Sysmgr_PutIpcSoftwareProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_SOFTWARE_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_PARAM;
    // The response exists before the request is decoded, so a decoding error can still be
    // answered.
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to decode request.[err:%u]", u32Ret);
    } else {
        u32Ret = MT_Upgrade_AddDataProc(pstMsg->stSoftware.Body());
        if (u32Ret != 0)
            MT_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to save ipc software version info.[err:%u]", u32Ret);
    }
    MT_Answer(pstObj, u32Ret);
    return u32Ret;
}

// Checks the user's rights, stores the same request in each listed camera that is free, answers,
// and then starts the first flagged camera if no run is active. A camera that is unknown, busy or
// has index 0 is logged and skipped without failing the request.
uint32_t MT_Sysmgr_SetIpcUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_UPGRADE_IPC_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    const uint32_t u32Type = pstMsg->stMode.Body()->u32Value;
    u32Ret = MT_Sysmgr_UpdateCheck(u32Type, pstLog);
    if (u32Ret != 0) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to CheckAuth.[err:%u]", u32Ret);
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    MT_UPGRADE_REQ_S stReq{1, u32Type, {}, {}};
    if (pstMsg->stPath.u32Present == 1)
        CopyText(stReq.szPath, 128, pstMsg->stPath.Body()->szPath, 128);
    if (pstMsg->stCmd.u32Present == 1)
        CopyText(stReq.szCmd, 128, pstMsg->stCmd.Body()->szCmd, 128);
    /* A file on the recorder is posted as it is: only one the checks pass. */
    if (u32Type == 2) {
        MT_CLIENT_FILE_S stFile;
        u32Ret = MT_CheckClientFile(stReq.szPath, false, &stFile);
        if (u32Ret != 0) {
            MT_Answer(pstObj, u32Ret);
            return u32Ret;
        }
        // From here on the request carries the path returned by the check, not the text the client
        // sent.
        CopyText(stReq.szPath, 128, stFile.strSys.c_str(), 128);
    }
    const uint16_t u16State = u32Type == 1   ? uint16_t{MT_ST_QUERY}
                              : u32Type == 2 ? uint16_t{MT_ST_UPGRADING}
                              : u32Type == 3 ? uint16_t{MT_ST_TRANSFER}
                                             : uint16_t{0};
    for (uint32_t i = 0; i < pstMsg->stCameras.Count(); ++i) {
        const VMP_RES_CODE_S *pstRes = pstMsg->stCameras.At(i);
        const uint8_t u8Idx = pstRes->u8MappingChlIndex;
        // Index 0 must not reach the query below, which would treat it as a request for the whole
        // list and write a pointer into the small stStat.
        if (u8Idx == 0) {
            MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "The %u res code index is 0", i);
            continue;
        }
        (void)CORE_WriteOptLog(3, 610, pstRes, pstLog->szUserName, &pstLog->stUserAddr);
        MT_UPGRADE_STAT_S stStat{};
        uint32_t u32Idx = u8Idx;
        if (MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &stStat) != 0) {
            MT_LOG(BP_LOG_ERROR, BP_E_FILE, "[IpcUpgrade]Failed to get upgrade info.[Chl:%u]", u8Idx);
            continue;
        }
        // A camera in the middle of an upgrade keeps its current request. The unreadable states 9
        // and 10 count as busy here too.
        if (stStat.u16State != MT_ST_IDLE && stStat.u16State != MT_ST_FAILED && stStat.u16State != MT_ST_NEWEST) {
            MT_LOG(BP_LOG_ERROR, 0, "Being upgraded IPC, status[%u]. do not operate.", stStat.u16State);
            continue;
        }
        if (MT_Upgrade_ModifyDataProc(MT_FIELD_REQ, u8Idx, &stReq) != 0)
            continue;
        (void)SetStat(u8Idx, u16State, 0);
    }
    // Only type 3 needs a session number. Its presence is fixed before encoding, and the text is
    // filled in afterwards.
    pstMsg->stSession.u32Present = u32Type == 3 ? 1 : 0;
    if (VMP_Encode_Rsp(pstObj) != 0) {
        MT_Answer(pstObj, MT_E_ENCODE);
        return MT_E_ENCODE;
    }
    if (u32Type == 3) {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        // A newer request replaces an open session: its timer is stopped, and the old number stops
        // working as soon as the new one is stored.
        if (g_stMt.u32SessionTimer != 0)
            (void)BP_TMR_Unregist(g_stMt.hMod, g_stMt.u32SessionTimer);
        g_stMt.u32SessionID = NewSessionId();
        BP_TMR_S stTmr{BP_TMR_ONESHOT, kSessionMs, __MT_UploadSessionTmr, nullptr, 0};
        g_stMt.u32SessionTimer = BP_TMR_RegTimerProc(g_stMt.hMod, &stTmr) == 0 ? stTmr.u32TimerId : 0;
        VMP_STREAM_SESSION_S *pstSession = pstMsg->stSession.Body();
        memset(pstSession, 0, sizeof(*pstSession));
        snprintf(pstSession->szSession, sizeof(pstSession->szSession), "%u", g_stMt.u32SessionID);
    }
    MT_Answer(pstObj, 0);
    // The answer has been given, so errors from here on are logged and the handler returns 0.
    // During an active run the new cameras stay flagged, and __MT_Upgrade_NextProc reaches them
    // later.
    if (g_stMt.u32BusyState.load() != MT_BUSY_IDLE || pstMsg->stCameras.Count() == 0)
        return 0;
    const std::vector<MT_UPGRADE_INFO_S> vecTasks = CopyTasks();
    auto it = std::find_if(vecTasks.begin(), vecTasks.end(), Flagged);
    // No camera is flagged, so there is nothing an upload could serve and an open session is
    // withdrawn together with its timer.
    if (it == vecTasks.end()) {
        std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
        if (g_stMt.u32SessionTimer != 0)
            (void)BP_TMR_Unregist(g_stMt.hMod, g_stMt.u32SessionTimer);
        g_stMt.u32SessionTimer = 0;
        g_stMt.u32SessionID = 0;
        return 0;
    }
    g_stMt.u32BusyState = u32Type;
    const uint8_t u8First = it->stResCode.u8MappingChlIndex;
    uint32_t u32Step = 0;
    // Type 1 begins with the version query, type 2 with the address query because its image is
    // already on the recorder. Type 3 starts nothing yet: its first camera is started by
    // UploadThread once the image is stored.
    if (u32Type == 1)
        u32Step = 0;
    else if (u32Type == 2)
        u32Step = 3;
    else if (u32Type == 3)
        return 0;
    else {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "[IpcUpgrade]The parameters of ipc upgrade is illegal.[Type:%u]", u32Type);
        return 0;
    }
    u32Ret = MT_Upgrade_FSM(u32Step, u8First);
    if (u32Ret != 0)
        LogStepFail(u32Ret, u32Type);
    return 0;
}

uint32_t MT_Sysmgr_QryIpcUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MT_UPGRADE_IPC_STAT_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    // Count and contents come from the same copy, so they agree even if a camera is added or
    // removed while the response is built.
    const std::vector<MT_UPGRADE_INFO_S> vecTasks = CopyTasks();
    if (vecTasks.empty())
        MT_LOG(BP_LOG_NOTICE, 0, "[IpcUpgrade]Failed to get ipc upgrade info.");
    pstMsg->stTasks.SetCount(static_cast<uint32_t>(vecTasks.size()));
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    for (size_t i = 0; i < vecTasks.size(); ++i) {
        VMP_UPGRADE_TASK_S *pst = pstMsg->stTasks.At(static_cast<uint32_t>(i));
        pst->stResCode = vecTasks[i].stResCode;
        /* Offset 8 carries the progress (low byte), offset 10 the state. */
        pst->u16State = vecTasks[i].stStat.u16Progress & 0xFF;
        pst->u16Value = vecTasks[i].stStat.u16State;
    }
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_QueryIPCBasicInfo_List(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_BASIC_QRY_LIST_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstObj, nullptr) != 0)
        return BP_E_PARAM;
    const std::vector<MT_UPGRADE_INFO_S> vecTasks = CopyTasks();
    if (vecTasks.empty())
        MT_LOG(BP_LOG_NOTICE, 0, "Online Ipc number is %u", 0u);
    pstMsg->stBasicInfo.SetCount(static_cast<uint32_t>(vecTasks.size()));
    // Both lists have one entry per camera in the same order. The first has 32-byte texts, so a
    // 40-character model is cut to 31 there, while the extended entry with 64 bytes holds it in
    // full.
    pstMsg->stBasicInfoEx.SetCount(static_cast<uint32_t>(vecTasks.size()));
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != 0) {
        MT_Answer(pstObj, u32Ret);
        return u32Ret;
    }
    for (size_t i = 0; i < vecTasks.size(); ++i) {
        const MT_UPGRADE_INFO_S &st = vecTasks[i];
        VMP_IPC_BASIC_INFO_S *pstA = pstMsg->stBasicInfo.At(static_cast<uint32_t>(i));
        memset(pstA, 0, sizeof(*pstA));
        pstA->stResCode = st.stResCode;
        CopyText(pstA->szText1, 32, st.szManufacturer, 32);
        CopyText(pstA->szText2, 32, st.szModel, 64);
        CopyText(pstA->szText3, 32, st.szSoftVersion, 64);
        VMP_IPC_BASIC_INFO_EX_S *pstB = pstMsg->stBasicInfoEx.At(static_cast<uint32_t>(i));
        memset(pstB, 0, sizeof(*pstB));
        pstB->stResCode = st.stResCode;
        CopyText(pstB->szText1, 32, st.szManufacturer, 32);
        CopyText(pstB->szText2, 64, st.szModel, 64);
        CopyText(pstB->szText3, 64, st.szSoftVersion, 64);
        CopyText(pstB->szText4, 64, st.szSerialNum, 64);
    }
    MT_Answer(pstObj, 0);
    return 0;
}

uint32_t MT_Sysmgr_ProcSetIpcUpgradeRspErrMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPGRADE_IPC_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    /* The failure answer is the received message itself: read it as the
     * response, then let the object forget it (the platform frees it). */
    (void)VMP_CreateRspMsg(pstObj, pstObj->pstReqMsg);
    uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    const VMP_RES_CODE_S *pstRes = pstMsg->stRspResCode.Body();
    // The body pointer is taken first, then the response pointer is cleared. The same buffer is
    // also the request, and leaving both set would let it be released twice.
    pstObj->pstRspMsg = nullptr;
    if (u32Ret != 0 || pstRes == nullptr) {
        MT_LOG(BP_LOG_ERROR, u32Ret, "dec vmp rsp msg.");
        return u32Ret;
    }
    MT_UPGRADE_STAT_S stStat{};
    uint32_t u32Idx = pstRes->u8MappingChlIndex;
    // A failure is accepted only for a camera that is being upgraded, so a late answer does not
    // disturb one that has finished or been flagged anew. Index 0 is excluded first because the
    // query gives it another meaning.
    if (u32Idx == 0 || MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &stStat) != 0 ||
        stStat.u16State != MT_ST_UPGRADING) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fail to proc set ipc upgrade rsp msg.");
        return BP_E_PARAM;
    }
    // Step 6 marks the camera FAILED and moves on to the next flagged one, so one camera's failure
    // does not end the run.
    return MT_Upgrade_FSM(6, pstRes->u8MappingChlIndex);
}

void MT_Sysmgr_ProcDevNotifies(const BP_EVENT_S *pstEvent, void *)
{
    // The event must carry exactly one resource code. Byte 2 is then used as the channel index, so
    // this depends on the layout of VMP_RES_CODE_S. Deleting the record also cancels its status
    // timer.
    if (pstEvent->u32DataLen != sizeof(VMP_RES_CODE_S) || pstEvent->pData == nullptr) {
        MT_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event len[%u] error.", pstEvent->u32DataLen);
        return;
    }
    (void)MT_Upgrade_DelDataProc(static_cast<const uint8_t *>(pstEvent->pData)[2]);
}

void MT_RecvIpcUpgradeBin(int s32Sock, void *)
{
    // Counted before the thread exists, so MT_Upgrade_Reset cannot see 0 while an upload is about
    // to start.
    g_stMt.u32UploadThreads.fetch_add(1);
    try {
        std::thread(UploadThread, s32Sock).detach();
    } catch (...) {
        // No thread was created, so its duties fall to this call: the counter is taken back, the
        // client gets a failure answer and the socket is closed.
        g_stMt.u32UploadThreads.fetch_sub(1);
        __SendHttpResp(s32Sock, BP_E_NOMEM);
        close(s32Sock);
    }
}
