/*
 * Guard-agent captures: the capture list and its one capture thread, which
 * takes each picture from the recording (a picture resource at the
 * picture's time, a driver snapshot on it, the picture callback), and the
 * five sources of tasks (alarms, the capture schedule, the random timer,
 * the centre's request, the operator).
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_res.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/ga/ga_internal.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

/* Pictures kept by "stor_pic_enable": a private directory of this
 * program, not the shared temporary one. */
constexpr const char *kPicDir = "/var/lib/ga";

// Puts 5 in the top byte and the channel, counted from 0, in the lowest: u8ChlID 3 gives
// 0x05000002. The cast keeps a borrow out of the upper bytes, so u8ChlID 0 gives 0x050000FF.
uint32_t ChlWord(const VMP_RES_CODE_S &stRes) { return (5u << 24) | static_cast<uint8_t>(stRes.u8ChlID - 1); }

// The caller must hold mtxCap and drop the pointer before releasing it, since another thread may
// erase the entry. This index is given when the task is queued, so it finds a task that has no
// driver task id yet.
GA_CAPTURE_TASK_S *FindByIndex(uint16_t u16Index)
{
    for (GA_CAPTURE_TASK_S &st : GaState().lstCap)
        if (st.u16CBIndex == u16Index)
            return &st;
    return nullptr;
}

// Same locking rule as FindByIndex. The driver's id belongs to one picture, not to the whole task:
// CaptureOne sets it and GA_GrabPollCallBack puts it back to 0.
GA_CAPTURE_TASK_S *FindByTask(uint32_t u32TaskId)
{
    for (GA_CAPTURE_TASK_S &st : GaState().lstCap)
        if (st.u32TaskId == u32TaskId)
            return &st;
    return nullptr;
}

/* Held from the driver's start of a picture until its task id is in the
 * list: the driver's answer (the picture, or its failure event) may come
 * from another thread at once, and must not find the task unknown. */
std::mutex &StartMtx()
{
    // Lock order: CaptureOne takes mtxCap while holding this one, so this one must not be asked
    // for with mtxCap held.
    static std::mutex s_mtx;
    return s_mtx;
}

/* Lets a start under way publish its task id first. */
void AwaitStart()
{
    std::lock_guard<std::mutex> lk(StartMtx());
}

void RemoveByIndex(uint16_t u16Index)
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxCap);
    s.lstCap.remove_if([u16Index](const GA_CAPTURE_TASK_S &st) { return st.u16CBIndex == u16Index; });
}

// GA_ReleaseData calls this with mtxCap held and the others call it without, so it must not take
// that mutex. u32CurTaskId is cleared after a successful stop and keeps its value otherwise.
uint32_t ReleaseVodRes(uint32_t u32VodId)
{
    GA_LOG(BP_LOG_DETAIL, 0, "####Release vod res, VodId:%u.", u32VodId);
    DRV_VOD_TASK_S st{u32VodId};
    const uint32_t u32Ret = DRV_VodCtl(DRV_VOD_STOP, &st, sizeof(st));
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to release vod res for capture.", u32Ret);
        return GA_E_VOD;
    }
    GaState().u32CurTaskId = 0;
    return BP_OK;
}

// Makes a task for a single picture, due at once. GA_AddAlarmCaptureTask then overwrites the
// count, the interval and the begin time. u16CBIndex is not set here but by GA_AddCaptureTask.
GA_CAPTURE_TASK_S NewTask(const VMP_RES_CODE_S &stRes, uint32_t u32CapType, const std::string &strGuid,
                          const std::string &strNote, uint8_t u8Resolution)
{
    GA_CAPTURE_TASK_S st;
    st.stRes = stRes;
    st.u32CapType = u32CapType;
    snprintf(st.szGuid, sizeof(st.szGuid), "%s", strGuid.c_str());
    snprintf(st.szNote, sizeof(st.szNote), "%s", strNote.empty() ? "" : GA_Base64(strNote).c_str());
    st.u8Resolution = u8Resolution;
    st.u8RequireCap = 1;
    st.u32BeginTime = GA_Now();
    return st;
}

// Keeps the picture under a number that runs from 0 to GA_PIC_FILES - 1 and starts over, so a new
// file replaces the one from a full round before and the number of files stays bounded.
void SavePicture(const uint8_t *pu8Data, uint32_t u32Len)
{
    GA_STATE_S &s = GaState();
    const std::string strDir = SYS_Path(kPicDir);
    (void)SYS_MakeDirs(strDir, 0700);
    const uint32_t u32No = s.u32PicFileNo.fetch_add(1) % GA_PIC_FILES;
    const std::string strName = "snap_" + std::to_string(u32No) + ".jpg";
    const int s32Dir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int s32Fd = -1;
    if (s32Dir >= 0) {
        (void)unlinkat(s32Dir, strName.c_str(), 0);
        // O_EXCL insists on a new file, which is why the old one is unlinked first: without that,
        // the second round of numbers would fail here. In the first round there may be nothing to
        // unlink, so that result is ignored.
        s32Fd = openat(s32Dir, strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        close(s32Dir);
    }
    if (s32Fd < 0) {
        GA_LOG(BP_LOG_ERROR, BP_E_FILE, "Open file %s failed.", strName.c_str());
        GA_LOG(BP_LOG_ERROR, BP_E_FILE, "[err:%u]Failed to save picture to file.", BP_E_FILE);
        return;
    }
    size_t ulDone = 0;
    while (ulDone < u32Len) {
        const ssize_t s64N = write(s32Fd, pu8Data + ulDone, u32Len - ulDone);
        if (s64N <= 0)
            break;
        ulDone += static_cast<size_t>(s64N);
    }
    close(s32Fd);
}

// Holds copies of what the upload needs, so PictureSend does not touch the capture list; the task
// may be erased while the picture is still being sent.
struct PicSend {
    uint16_t u16CapType;
    uint16_t u16Chl;
    char szGuid[GA_GUID_LEN];
    char szNote[GA_NOTE_LEN];
    uint32_t u32Time;
    std::string strPicture;
};

// Uploads one picture on its own thread. The capture thread waits for this upload, so every way
// out must reach the GA_SemPost at the end; that is why failures fall through and none returns
// early.
void PictureSend(void *pv)
{
    std::unique_ptr<PicSend> p(static_cast<PicSend *>(pv));
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_GetBasicRec(&stBasic);
    char szTime[64] = {};
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get ga basic cfg, cmd[%u], then sem_post[%u].", u32Ret,
               CFG_GA_BASIC_CMD, 0u);
    } else if (GA_TimeText(p->u32Time, szTime)) {
        GA_SERVER_S stServer{};
        GA_MakeServer(stBasic, &stServer);
        GA_LOG(BP_LOG_DETAIL, 0, "Picture send: Pic size[%u], chl[%u], MsgType[%u], GUID[%s].",
               static_cast<uint32_t>(p->strPicture.size()), p->u16Chl, p->u16CapType, p->szGuid);
        // Declared outside the loop so its final value tells the outcomes apart: it equals
        // GA_ATTEMPTS when all tries failed, and is smaller after a success or an interrupted
        // pause.
        uint32_t i = 0;
        for (; i < GA_ATTEMPTS; i++) {
            if ((u32Ret = GA_SendCaptureMessage(stServer, p->u16CapType, p->u16Chl, szTime, p->szGuid, p->szNote,
                                                p->strPicture)) == BP_OK)
                break;
            GA_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Failed to send picture to ga, count[%u].", u32Ret, i + 1);
            if (!GA_Sleep(1000))
                break;
        }
        if (i == GA_ATTEMPTS)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to send picture to guard agent.", u32Ret);
    }
    GA_LOG(BP_LOG_DETAIL, 0, "###Post sem_post[%u].", 0u);
    GA_SemPost();
}

/* One picture of a task: 0 when the capture was started (the semaphore
 * follows), else the task is gone. */
void CaptureOne(const GA_CAPTURE_TASK_S &stCopy, uint32_t u32Gen)
{
    // stCopy was taken under the lock, but the list is free while this runs. The entry may vanish
    // meanwhile, so each update looks it up again by u16CBIndex and handles a miss.
    GA_STATE_S &s = GaState();
    const uint32_t u32Time = stCopy.u32BeginTime + uint32_t{stCopy.u8CapturedNum} * stCopy.u8Interval;
    GA_LOG(BP_LOG_DETAIL, 0, "Set up vod res, time[%u].", u32Time);
    DRV_VOD_SETUP_S stVod{};
    stVod.u32ResId = ChlWord(stCopy.stRes);
    stVod.u32Begin = u32Time;
    stVod.u32End = u32Time;
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_PIC_RES, &stVod, sizeof(stVod));
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to setup vod res for capture.", u32Ret);
        u32Ret = GA_E_VOD;
    } else {
        std::lock_guard<std::mutex> lk(s.mtxCap);
        GA_CAPTURE_TASK_S *pst = FindByIndex(stCopy.u16CBIndex);
        if (pst == nullptr) {
            u32Ret = BP_E_GENERAL;
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to update vod id for capture.", u32Ret);
        } else {
            pst->u32VodId = stVod.u32Task;
            GA_LOG(BP_LOG_DETAIL, 0, "#Update capture vod id#CBIndex:%u,vodid:%u.", stCopy.u16CBIndex, stVod.u32Task);
        }
    }
    if (u32Ret != BP_OK) {
        // stVod starts zeroed, so a task number here means the driver set one up, as when the
        // setup worked but the list entry was gone. It has to be stopped here, because no entry
        // keeps its id.
        if (stVod.u32Task != 0) {
            DRV_VOD_TASK_S stRel{stVod.u32Task};
            (void)DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel));
        }
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to setup vod res for capture.", u32Ret);
        RemoveByIndex(stCopy.u16CBIndex);
        // Returning without GA_SemWait is needed on this path: no picture was started, so none
        // would lead to a post.
        return;
    }
    DRV_SNAP_GRAB_PARA_S stSnap{};
    stSnap.u32ChlId = ChlWord(stCopy.stRes);
    stSnap.u64Type = GA_GRAB_KIND;
    stSnap.u32Width = stCopy.u8Resolution == 0 ? 720 : 352;
    stSnap.u32Height = stCopy.u8Resolution == 0 ? 576 : 288;
    stSnap.u8Quality = 12;
    stSnap.u32Word28 = 1;
    stSnap.u32ChlNo = stCopy.stRes.u8ChlID;
    stSnap.u32Word48 = 1;
    GA_LOG(BP_LOG_DETAIL, 0, "#Drv task start#CBIndex:%u,chl:%u,SnapType:%llu,CameChId:%u,Height:%u,Width:%u.",
           stCopy.u16CBIndex, stCopy.stRes.u8ChlID, static_cast<unsigned long long>(stSnap.u64Type),
           stSnap.u32ChlNo, stSnap.u32Height, stSnap.u32Width);
    std::unique_lock<std::mutex> lkStart(StartMtx());
    u32Ret = DRV_SnapCtl(DRV_SNAP_START_GRAB, &stSnap, sizeof(stSnap));
    if (u32Ret != BP_OK) {
        lkStart.unlock();
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to call drv snap start.", u32Ret);
        (void)ReleaseVodRes(stVod.u32Task);
        RemoveByIndex(stCopy.u16CBIndex);
        GA_LOG(BP_LOG_ERROR, u32Ret, "Start capture failed, cb index[%u].", stCopy.u16CBIndex);
        return;
    }
    const uint32_t u32TaskId = stSnap.u32TaskId;
    /* The wait is armed before the task id is published: whoever sees the
     * id (the picture, the clock) finds the wait already counting. */
    BP_TMR_S stTmr{BP_TMR_ONESHOT, GA_CAPTURE_WAIT_MS,
                   [](uint32_t, void *pv) {
                       // The id travels in the pointer value, so the callback depends on no object
                       // that could be gone when the timer fires. On timeout GA_ReleaseData drops
                       // the whole task, and its post frees the capture thread.
                       const auto u32Task = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pv));
                       GA_LOG(BP_LOG_DETAIL, 0, "###Wait cap resp timeout,task:%u.", u32Task);
                       const uint32_t u32R = GA_ReleaseData(u32Task);
                       if (u32R != BP_OK)
                           GA_LOG(BP_LOG_ERROR, u32R, "[err:%u]Failed to release data for task[%u].", u32R, u32Task);
                   },
                   reinterpret_cast<void *>(static_cast<uintptr_t>(u32TaskId)), 0};
    const uint32_t u32TmrRet = BP_TMR_RegTimerProc(GaHmod(), &stTmr);
    if (u32TmrRet != BP_OK) {
        GA_LOG(BP_LOG_SEVERE, u32TmrRet, "[err:%u]Failed to reg resp wait timer.", u32TmrRet);
        GA_LOG(BP_LOG_SEVERE, u32TmrRet, "[err:%u]Failed to creat resp timeout timer.", u32TmrRet);
        // A missing timer does not stop the capture; it goes on without this time limit. 0 marks
        // that there is none, and the places that stop the timer test for it.
        stTmr.u32TimerId = 0;
    }
    {
        std::lock_guard<std::mutex> lk(s.mtxCap);
        GA_CAPTURE_TASK_S *pst = FindByIndex(stCopy.u16CBIndex);
        // The task was removed while the driver was starting. Its picture could no longer be
        // matched to anything, so the timer and the recording resource are given back below.
        if (pst == nullptr) {
            u32Ret = BP_E_GENERAL;
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to update task id for task[%u].", u32Ret, u32TaskId);
        } else {
            pst->u32TaskId = u32TaskId;
            pst->u32TimerId = stTmr.u32TimerId;
            s.u32CurTaskId = u32TaskId;
            GA_LOG(BP_LOG_DETAIL, 0, "#Update capture task id#CBIndex:%u,TaskId:%u,VodId:%u.", stCopy.u16CBIndex,
                   u32TaskId, stVod.u32Task);
        }
    }
    // Dropped before the timer is stopped: the timer's callback passes through AwaitStart, and
    // stopping waits for a running callback, so keeping this lock could block both for good.
    lkStart.unlock();
    if (u32Ret != BP_OK) {
        /* Timers are stopped outside the list lock: stopping waits for a
         * running callback, which takes it. */
        if (stTmr.u32TimerId != 0)
            (void)BP_TMR_Unregist(GaHmod(), stTmr.u32TimerId);
        (void)ReleaseVodRes(stVod.u32Task);
        RemoveByIndex(stCopy.u16CBIndex);
        GA_LOG(BP_LOG_ERROR, u32Ret, "Start capture failed, cb index[%u].", stCopy.u16CBIndex);
        return;
    }
    // The wait that follows keeps the capture thread to one picture at a time. The post comes from
    // PictureSend, from GA_GrabPollCallBack when no upload could be started, or from
    // GA_ReleaseData.
    if (stTmr.u32TimerId != 0)
        GA_LOG(BP_LOG_DETAIL, 0, "Creat timer id[%u], task id[%lu].", stTmr.u32TimerId,
               static_cast<unsigned long>(u32TaskId));
    (void)GA_SemWait(u32Gen);
}

// Body of the capture thread, run by a generation number like AlarmSend. A pass picks the first
// due task in list order, not the one due longest, and takes one picture of it; a task with
// several pictures stays in the list between them.
void PictureCapture(void *pv)
{
    GA_STATE_S &s = GaState();
    const auto u32Gen = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pv));
    while (s.u32CapRun.load() == u32Gen) {
        if (!GA_IsOnline()) {
            GA_ClearCaptures();
            if (!GA_Sleep(500))
                break;
            continue;
        }
        const uint32_t u32Now = GA_Now();
        bool bFound = false;
        GA_CAPTURE_TASK_S stCopy;
        {
            std::lock_guard<std::mutex> lk(s.mtxCap);
            for (auto it = s.lstCap.begin(); it != s.lstCap.end();) {
                // Finished tasks are removed here and not in the picture callback. The counter
                // rises by one per picture, so it meets u8RequireCap exactly. Tasks that begin
                // more than 86400 ahead are dropped too: with u32Now 1000000 a begin of 1086400
                // stays and 1086401 goes.
                if (it->u8CapturedNum == it->u8RequireCap || it->u32BeginTime > u32Now + 86400u) {
                    it = s.lstCap.erase(it);
                    continue;
                }
                if (u32Now >= it->u32BeginTime + uint32_t{it->u8CapturedNum} * it->u8Interval) {
                    stCopy = *it;
                    bFound = true;
                    break;
                }
                ++it;
            }
        }
        if (!bFound) {
            if (!GA_Sleep(1000))
                break;
            continue;
        }
        CaptureOne(stCopy, u32Gen);
    }
    if (s.u32CapRun.load() == u32Gen)
        GA_ClearCaptures();
}

} // namespace

void GA_ClearCaptures()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxCap);
    s.lstCap.clear();
}

uint32_t GA_StartCaptureThread()
{
    static std::atomic<uint32_t> s_u32Gen{0};
    const uint32_t u32Gen = ++s_u32Gen == 0 ? ++s_u32Gen : s_u32Gen.load();
    {
        /* a post left from the previous thread's last capture is not ours */
        std::lock_guard<std::mutex> lk(GaState().mtxSem);
        GaState().u32Sem = 0;
    }
    GaState().u32CapRun = u32Gen;
    const uint32_t u32Ret = GA_ThreadStart(PictureCapture, reinterpret_cast<void *>(static_cast<uintptr_t>(u32Gen)));
    if (u32Ret != BP_OK)
        GaState().u32CapRun = 0;
    return u32Ret;
}

// Unlike the alarm queue, a full list refuses the new task and keeps the old ones. stTask is not
// const because the index given to it is also written into the caller's object.
uint32_t GA_AddCaptureTask(GA_CAPTURE_TASK_S &stTask)
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxCap);
    if (s.lstCap.size() >= GA_CAPTURE_MAX) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Capture List is full.");
        return BP_E_GENERAL;
    }
    stTask.u16CBIndex = s.u16NextIndex;
    s.u16NextIndex = s.u16NextIndex >= 65534 ? 0 : static_cast<uint16_t>(s.u16NextIndex + 1);
    s.lstCap.push_back(stTask);
    return BP_OK;
}

// Receives a finished picture from the driver, matches it to its task and hands a copy to
// PictureSend. The capture thread is waiting meanwhile, so a matched picture must lead to one
// post: from PictureSend if it started, else from the end of this function.
uint32_t GA_GrabPollCallBack(const BP_GRAB_RESULT_S *pstResult)
{
    if (pstResult == nullptr)
        return BP_E_PARAM;
    AwaitStart();
    GA_STATE_S &s = GaState();
    GA_LOG(BP_LOG_DETAIL, 0, "###Success to capture, TaskId:%u.", pstResult->u32TaskId);
    auto p = std::make_unique<PicSend>();
    uint32_t u32VodId = 0;
    uint32_t u32TimerId = 0;
    {
        std::lock_guard<std::mutex> lk(s.mtxCap);
        GA_CAPTURE_TASK_S *pst = FindByTask(pstResult->u32TaskId);
        // No post here. After a timeout GA_ReleaseData has already removed the task and posted,
        // and a second post would let the capture thread pass its wait for the next picture too
        // early.
        if (pst == nullptr) {
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "There is no Matched capture task in List.");
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to get matched task from list by taskid[%u].",
                   BP_E_GENERAL, pstResult->u32TaskId);
            return BP_E_GENERAL;
        }
        p->u16CapType = static_cast<uint16_t>(pst->u32CapType);
        p->u16Chl = pst->stRes.u8MappingChlIndex;
        memcpy(p->szGuid, pst->szGuid, sizeof(p->szGuid));
        memcpy(p->szNote, pst->szNote, sizeof(p->szNote));
        // Has to come before the counter goes up: with begin 1000, interval 5 and one picture
        // taken, this one belongs to 1005, while the raised counter would give 1010.
        p->u32Time = pst->u32BeginTime + uint32_t{pst->u8CapturedNum} * pst->u8Interval;
        u32VodId = pst->u32VodId;
        pst->u8CapturedNum++;
        /* The next picture of the task is a new driver task. */
        pst->u32TaskId = 0;
        // The timer id is moved out under the lock and used after it, since stopping may wait for
        // a callback that needs mtxCap. With the task id now 0, a timeout arriving late finds no
        // task and changes nothing.
        u32TimerId = pst->u32TimerId;
        pst->u32TimerId = 0;
    }
    if (u32TimerId != 0)
        (void)BP_TMR_Unregist(GaHmod(), u32TimerId);
    GA_LOG(BP_LOG_DETAIL, 0, "Close capture timer, TaskId:%u, u32Ret:%u.", pstResult->u32TaskId, 0u);
    (void)ReleaseVodRes(u32VodId);
    uint32_t u32Ret = BP_OK;
    if (pstResult->pu8Data == nullptr || pstResult->u32Len == 0) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Drv pic param invalid.");
        u32Ret = BP_E_PARAM;
    } else {
        if (s.u32PicStorFlag.load() == 1)
            SavePicture(pstResult->pu8Data, pstResult->u32Len);
        p->strPicture.assign(CORE_BASE64_ENC_SIZE(pstResult->u32Len), '\0');
        (void)CORE_Base64Encode(pstResult->pu8Data, pstResult->u32Len, p->strPicture.data());
        p->strPicture.resize(p->strPicture.size() - 1);
        u32Ret = GA_ThreadStart(PictureSend, p.get());
        if (u32Ret == BP_OK)
            p.release();
        else
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to create picture send thread.", u32Ret);
    }
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to proc picture data, then sem_post[%u].", u32Ret, 0u);
        GA_SemPost();
    }
    return u32Ret;
}

// Gives up the task behind a driver id, together with its pictures not yet taken, and frees the
// capture thread. CaptureOne's timer calls it when no picture arrives in time.
uint32_t GA_ReleaseData(uint32_t u32TaskId)
{
    AwaitStart();
    GA_STATE_S &s = GaState();
    uint32_t u32TimerId = 0;
    {
        std::lock_guard<std::mutex> lk(s.mtxCap);
        auto it = s.lstCap.begin();
        while (it != s.lstCap.end() && it->u32TaskId != u32TaskId)
            ++it;
        // 0 has to be refused separately: tasks between two pictures carry it, and the search
        // would otherwise stop at one of them and erase it.
        if (u32TaskId == 0 || it == s.lstCap.end()) {
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to find matched capture task.", BP_E_GENERAL);
            return BP_E_GENERAL;
        }
        (void)ReleaseVodRes(it->u32VodId);
        u32TimerId = it->u32TimerId;
        s.lstCap.erase(it);
    }
    if (u32TimerId != 0)
        (void)BP_TMR_Unregist(GaHmod(), u32TimerId);
    GA_LOG(BP_LOG_DETAIL, 0, "##########ReleaseData, then sem_post[%u].", 0u);
    GA_SemPost();
    return BP_OK;
}

uint32_t GA_ProcPlanCapture(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PIC_GRAB_REPORT_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "[err:%u]Failed to creat rsp msg.", BP_E_FAILED);
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        return GA_CommonRspSend(GA_E_DECODE, pstMsg);
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    if (const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body()) {
        const std::string strName = VMP_UserName(*pstUser);
        if ((u32Ret = USER_CheckAuth(strName.c_str(), pstUser->u32LoginID, &stRes, 0)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Check Auth failed.", u32Ret);
            return GA_CommonRspSend(u32Ret, pstMsg);
        }
    }
    if (pstMsg->stGrabCtrl.Body()->u16Start == 1 && GA_IsOnline()) {
        GA_BASIC_CFG_S stBasic{};
        if ((u32Ret = GA_GetBasicRec(&stBasic)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic from cfg, cmd:%u.", u32Ret,
                   CFG_GA_BASIC_CMD);
            return GA_CommonRspSend(u32Ret, pstMsg);
        }
        uint32_t u32CapType = 0;
        std::string strNote;
        (void)GA_PUB_GetCaptureParam(3, "", &u32CapType, &strNote);
        GA_CAPTURE_TASK_S stTask = NewTask(stRes, u32CapType, GA_PUB_GUID_rand(), strNote, stBasic.u8Resolution);
        if ((u32Ret = GA_AddCaptureTask(stTask)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add capture task, ChlID[%u].", u32Ret,
                   stRes.u8MappingChlIndex);
    }
    return GA_CommonRspSend(u32Ret, pstMsg);
}

// Starts the periodic timer that queues a picture of each channel with random capture enabled. If
// the timer already runs, BP_OK comes back and the old period stays; the new number of minutes is
// not taken over.
uint32_t GA_EnableRandomCapture(uint32_t u32Minutes)
{
    if (u32Minutes == 0)
        return BP_E_PARAM;
    GA_STATE_S &s = GaState();
    if (s.u32RandomTimer.load() != 0)
        return BP_OK;
    // The period is in milliseconds and 32 bits wide: 15 minutes give 900000, and the product fits
    // up to 71582 minutes.
    BP_TMR_S st{BP_TMR_PERIODIC, u32Minutes * 60000u,
                [](uint32_t, void *) {
                    GA_BASIC_CFG_S stBasic{};
                    std::vector<GA_CHL_CFG_S> vecChl;
                    if (GA_ReadInfo(&stBasic, &vecChl) != BP_OK)
                        return;
                    uint32_t u32Pos = 0;
                    for (const GA_CHL_CFG_S &e : vecChl) {
                        if (e.u32EnableRandom == 0 || e.u8ChannelID == 0)
                            continue;
                        VMP_RES_CODE_S stRes{};
                        CORE_GetChlResCode(e.u8ChannelID, &stRes);
                        uint32_t u32CapType = 0;
                        std::string strNote;
                        (void)GA_PUB_GetCaptureParam(4, "", &u32CapType, &strNote);
                        GA_CAPTURE_TASK_S stTask =
                            NewTask(stRes, u32CapType, GA_PUB_GUID_rand(), strNote, stBasic.u8Resolution);
                        const uint32_t u32Ret = GA_AddCaptureTask(stTask);
                        if (u32Ret != BP_OK)
                            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add capture task, ChlID[%u].", u32Ret,
                                   u32Pos);
                        u32Pos++;
                    }
                },
                nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(GaHmod(), &st);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg timer for random capture.", u32Ret);
        return u32Ret;
    }
    s.u32RandomTimer = st.u32TimerId;
    return BP_OK;
}

// Queues one picture for each valid channel in the centre's answer. They carry the GUID from that
// answer and not fresh ones, so they can be matched to the request.
uint32_t GA_ProcRequestCapture(const GA_HEART_RESP_S &stResp)
{
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_ReadBasic(&stBasic);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Chls = GA_ChlNum();
    // Both limits apply: with 4 channels and a u8Count of 6 the first four entries are looked at.
    for (uint32_t i = 0; i < stResp.u8Count && i < u32Chls; i++) {
        const uint32_t u32Chl = stResp.au8Chl[i];
        /* Channel numbers begin at 1: 0 is as wrong as one past the end. */
        if (u32Chl == 0 || u32Chl > u32Chls) {
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error request, invalid channel index[%u]", u32Chl);
            continue;
        }
        VMP_RES_CODE_S stRes{};
        CORE_GetChlResCode(u32Chl, &stRes);
        GA_CAPTURE_TASK_S stTask = NewTask(stRes, 5, stResp.szGuid, "", stBasic.u8Resolution);
        if ((u32Ret = GA_AddCaptureTask(stTask)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add capture task, ChlID[%u].", u32Ret, i);
    }
    return u32Ret;
}

uint32_t GA_AddAlarmCaptureTask(const char *pszGuid, uint32_t u32AlarmTime, const std::vector<VMP_RES_CODE_S> &vecChl)
{
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_GetBasicRec(&stBasic);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic from cfg, cmd:%u.", u32Ret,
               CFG_GA_BASIC_CMD);
        return u32Ret;
    }
    // The interval divides the time span below, so 0 must be stopped here.
    if (stBasic.u8CapInterval == 0) {
        GA_LOG(BP_LOG_SEVERE, BP_E_PARAM, "Invalid IntervalTime.");
        return BP_E_PARAM;
    }
    uint32_t u32CapType = 0;
    std::string strNote;
    (void)GA_PUB_GetCaptureParam(5, "", &u32CapType, &strNote);
    /* Counts above what the 8-bit field holds are clamped, not wrapped. */
    const uint64_t u64Need =
        (uint64_t{stBasic.u32BeforeAlarmTime} + stBasic.u32AfterAlarmTime) / stBasic.u8CapInterval + 1;
    for (const VMP_RES_CODE_S &stRes : vecChl) {
        GA_CAPTURE_TASK_S stTask = NewTask(stRes, u32CapType, pszGuid, strNote, stBasic.u8Resolution);
        // One more than the span divided by the interval, for the picture at its start: 5 before,
        // 10 after and interval 5 give 4 pictures, at -5, 0, +5 and +10 around the alarm. 300
        // before, 300 after and interval 2 give 301, stored as 255.
        stTask.u8RequireCap = static_cast<uint8_t>(u64Need > 255 ? 255 : u64Need);
        stTask.u8Interval = stBasic.u8CapInterval;
        stTask.u32BeginTime = u32AlarmTime - stBasic.u32BeforeAlarmTime;
        if ((u32Ret = GA_AddCaptureTask(stTask)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add alarm capture task, ChlID[%u].", u32Ret,
                   stRes.u8MappingChlIndex);
    }
    return u32Ret;
}
