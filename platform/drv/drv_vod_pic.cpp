/*
 * Pictures from recordings (drv_vod.h): the picture resources of 6421 and
 * the snapshots of DRV_SnapCtl 8194 with type 0x400 taken on them. Each
 * picture is made on a thread of its own: 8194 answers at once, the
 * picture or its failure event follows.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/drv/drv_vod_internal.h"

namespace {

constexpr size_t kKept = 16;
constexpr uint32_t kVodPicSideMax = 8192;

struct PicRes {
    uint32_t u32ResId;
    uint32_t u32Time;
};

struct PicState {
    std::mutex mtx;
    std::condition_variable cv;              /* a picture thread ended */
    std::map<uint32_t, PicRes> mapRes;       /* handle -> resource, handles grow */
    std::deque<DRV_VOD_PIC_S> dqDone;        /* the last kKept pictures */
    uint32_t u32NextRes = 0;
    uint32_t u32NextTask = 0;
    uint32_t u32Running = 0;                 /* picture threads under way */
};

/* Never destroyed: a picture thread may still end while the process exits. */
PicState &g_stPic = *new PicState;

void RaiseFail(const DRV_VOD_PIC_S &stPic)
{
    uint32_t hMod = DrvVodEventSender();
    if (hMod == 0) {
        StorState &st = StorGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        hMod = st.hEventMod;
    }
    if (hMod == 0)
        return;
    DRV_VOD_PIC_FAIL_S stData{stPic.u32ResId, DRV_SNAP_TYPE_RECORDING, stPic.u32Time, stPic.u32TaskId,
                              stPic.u32Code};
    BP_EVENT_S stEv = {.u32Major = DRV_SR_EV_MAJOR, .u32Minor = DRV_VOD_EV_SNAP_FAIL,
                       .u32DataLen = sizeof(stData), .pData = &stData};
    (void)BP_SendEvent(hMod, &stEv);
}

void MakePicture(DRV_VOD_PIC_S stPic, uint8_t u8Quality)
{
    int s32Codec = 0;
    std::vector<uint8_t> vecAu;
    stPic.u32Code = DrvVodKeyFrameAt(stPic.u32ResId, stPic.u32Time, &stPic.s64FrameUs, &s32Codec, &vecAu);
    if (stPic.u32Code == BP_OK)
        stPic.u32Code =
            DRV_SnapMakeJpeg(s32Codec, vecAu, stPic.u32Width, stPic.u32Height, u8Quality, &stPic.vecJpeg);
    if (stPic.u32Code != BP_OK) {
        stPic.vecJpeg.clear();
        /* anything but a missing recording: no picture was made */
        if (stPic.u32Code != BP_E_NOTFOUND)
            stPic.u32Code = BP_E_NOTSUPP;
        RaiseFail(stPic);
    } else {
        /* Modules that take pictures of this capture kind get it through
         * their picture callback, like the store's own grabs. */
        BP_GRAB_RESULT_S stRes{};
        stRes.u32TaskId = stPic.u32TaskId;
        stRes.u32ChlNo = (stPic.u32ResId & 0xFFu) + 1;
        stRes.u32Time = static_cast<uint32_t>(stPic.s64FrameUs / 1000000);
        stRes.pu8Data = stPic.vecJpeg.data();
        stRes.u32Len = static_cast<uint32_t>(stPic.vecJpeg.size());
        (void)BP_GrabDeliver(DRV_SNAP_TYPE_RECORDING, &stRes);
    }
    std::lock_guard<std::mutex> lk(g_stPic.mtx);
    g_stPic.dqDone.push_back(std::move(stPic));
    if (g_stPic.dqDone.size() > kKept)
        g_stPic.dqDone.pop_front();
    g_stPic.u32Running--;
    g_stPic.cv.notify_all();
}

} // namespace

uint32_t DrvVodPicOpen(DRV_VOD_SETUP_S &b)
{
    const uint32_t u32Kind = b.u32ResId >> 24;
    if ((u32Kind != 0 && u32Kind != 5 && u32Kind != 7) || b.u32Begin == 0)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stPic.mtx);
    if (g_stPic.mapRes.size() >= DRV_VOD_PIC_RES_MAX)
        return BP_E_GENERAL;
    g_stPic.u32NextRes = g_stPic.u32NextRes % 0x0FFFFFFFu + 1;
    const uint32_t u32Handle = DRV_VOD_PIC_RES_BASE | g_stPic.u32NextRes;
    g_stPic.mapRes[u32Handle] = PicRes{b.u32ResId, b.u32Begin};
    b.u32Task = u32Handle;
    return BP_OK;
}

bool DrvVodPicRelease(uint32_t u32Handle)
{
    std::lock_guard<std::mutex> lk(g_stPic.mtx);
    return g_stPic.mapRes.erase(u32Handle) != 0;
}

void DrvVodPicReset()
{
    std::unique_lock<std::mutex> lk(g_stPic.mtx);
    g_stPic.cv.wait(lk, [] { return g_stPic.u32Running == 0; });
    g_stPic.mapRes.clear();
    g_stPic.dqDone.clear();
}

uint32_t DRV_VodPictureGrab(uint8_t *pu8Block)
{
    DRV_SNAP_GRAB_PARA_S stP;
    memcpy(&stP, pu8Block, sizeof(stP));
    if (stP.u32Width == 0 || stP.u32Height == 0 || stP.u32Width > kVodPicSideMax || stP.u32Height > kVodPicSideMax)
        return BP_E_PARAM;
    DRV_VOD_PIC_S stPic;
    {
        std::lock_guard<std::mutex> lk(g_stPic.mtx);
        /* The newest resource open on the channel (handles grow). */
        const PicRes *pRes = nullptr;
        for (const auto &[u32Handle, r] : g_stPic.mapRes)
            if (r.u32ResId == stP.u32ChlId)
                pRes = &r;
        if (pRes == nullptr)
            return BP_E_NOTFOUND;
        g_stPic.u32NextTask = g_stPic.u32NextTask % 0x0FFFFFFFu + 1;
        stPic.u32TaskId = DRV_VOD_PIC_TASK_BASE | g_stPic.u32NextTask;
        stPic.u32ResId = pRes->u32ResId;
        stPic.u32Time = pRes->u32Time;
        stPic.u32Width = stP.u32Width;
        stPic.u32Height = stP.u32Height;
        g_stPic.u32Running++;
    }
    stP.u32TaskId = stPic.u32TaskId;
    memcpy(pu8Block, &stP, sizeof(stP));
    std::thread(MakePicture, std::move(stPic), stP.u8Quality).detach();
    return BP_OK;
}

std::vector<DRV_VOD_PIC_S> DRV_VodPictures()
{
    std::lock_guard<std::mutex> lk(g_stPic.mtx);
    return std::vector<DRV_VOD_PIC_S>(g_stPic.dqDone.begin(), g_stPic.dqDone.end());
}

size_t DRV_VodPictureResources()
{
    std::lock_guard<std::mutex> lk(g_stPic.mtx);
    return g_stPic.mapRes.size();
}
