/*
 * The device API and what stands behind it: the device manager (device
 * objects and their mutexes by device code), the camera device object of
 * the RTSP-only kind with its handle table, the device channel objects and
 * the live data channels whose real-data objects run an RTSP client each.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"

namespace {

constexpr uint32_t kTryLocks = 20;
constexpr uint32_t kTryGapMs = 200;
constexpr uint32_t OAG_E_CHL_NOT_CREATED = 51030;

/* One stream of a live data channel. */
struct OAG_REALDATA_S {
    uint32_t u32StreamType = 0;
    uint32_t m_u32RealCount = 0;
    bool bStarted = false;
    OAG_RTSP_CLIENT_S stClient;
};

/* The device channel object (kind live) with its real-data objects. */
struct OAG_CHL_S {
    uint32_t u32Type = OAG_CHL_TYPE_LIVE;
    uint32_t ulChannelId = 0;
    uint32_t ulReferredCount = 0;
    std::vector<std::unique_ptr<OAG_REALDATA_S>> vecReal;
};

struct OAG_DEV_S {
    char szDevCode[32] = {};
    OAG_DEV_PARAM_S stParam = {};
    uint32_t u32Opened = 0;
    std::mutex mtxHandle; /* guards vecHandle */
    std::vector<OAG_CHL_S *> vecHandle; /* lowest free index reused */
    std::vector<std::unique_ptr<OAG_CHL_S>> vecChl;
};

struct OAG_DEV_MGR_S {
    std::mutex mtxMgr; /* guards both maps */
    std::map<std::string, std::unique_ptr<OAG_DEV_S>> mapDev;
    std::map<std::string, std::unique_ptr<std::timed_mutex>> mapMutex;
};

OAG_DEV_MGR_S &Mgr()
{
    static OAG_DEV_MGR_S s_stMgr;
    return s_stMgr;
}

/* The camera's own mutex, had within 20 try-locks 200 ms apart while the
 * manager's mutex is held; nullptr when busy. */
std::timed_mutex *LockDev(std::unique_lock<std::mutex> &lkMgr, const std::string &strCode)
{
    OAG_DEV_MGR_S &stMgr = Mgr();
    auto &upMutex = stMgr.mapMutex[strCode];
    if (!upMutex)
        upMutex = std::make_unique<std::timed_mutex>();
    for (uint32_t i = 0; i < kTryLocks; i++) {
        if (upMutex->try_lock())
            return upMutex.get();
        SYS_ClockSleepMs(kTryGapMs);
    }
    (void)lkMgr;
    return nullptr;
}

std::string RtspUrl(const OAG_DEV_S &stDev, uint32_t u32StreamType, uint32_t u32Transport)
{
    if (u32StreamType >= OAG_STREAM_PROFILE_NUM)
        return std::string();
    const OAG_STREAM_PROFILE_S &stProf = stDev.stParam.astProfile[u32StreamType];
    return u32Transport == 0 ? stProf.szUdpUrl : stProf.szTcpUrl;
}

/* Port of the camera address inside the stream URL, else 554. */
uint16_t RtspPort(const OAG_DEV_S &stDev, const std::string &strURL)
{
    size_t ulAddr = strlen(stDev.stParam.szAddress);
    const char *pc = ulAddr == 0 ? nullptr : BP_strnstr(strURL.c_str(), stDev.stParam.szAddress, strURL.size());
    unsigned short u16Port = 0;
    if (pc != nullptr && sscanf(pc + ulAddr, ":%hu", &u16Port) == 1)
        return u16Port;
    return 554;
}

/* ---- Real-data object of the RTSP kind ---- */

uint32_t RealSetup(OAG_REALDATA_S &stReal, OAG_DEV_S &stDev, const OAG_LIVE_STREAM_PARAM_S &stParam)
{
    std::string strURL = RtspUrl(stDev, stParam.u32StreamType, stParam.u32TransProtocol);
    uint32_t u32Ret = Rtsp_init(&stReal.stClient, stDev.stParam.szAddress, RtspPort(stDev, strURL), "NONE",
                                stDev.stParam.szUserName, stDev.stParam.szUserPasswd, stParam.u32TransProtocol,
                                stParam.u64RecvMixerId);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init rtsp client. %u", u32Ret);
        return u32Ret;
    }
    (void)Rtsp_setEnableRequestAudio(&stReal.stClient, stParam.u32AudioFlag);
    (void)Rtsp_setURL(&stReal.stClient, strURL.c_str());
    (void)Rtsp_setResCode(&stReal.stClient, &stParam.stResCode, static_cast<uint8_t>(stParam.u32StreamType));
    (void)Rtsp_setClientPort(&stReal.stClient, stParam.u16RecvPort);
    u32Ret = Rtsp_setVmpResponseMsgByRequest(&stReal.stClient, static_cast<BP_MSG_HEAD_S *>(stParam.pstReqMsg));
    if (u32Ret == BP_OK)
        u32Ret = Rtsp_describe(&stReal.stClient);
    return u32Ret;
}

uint32_t RealStart(OAG_REALDATA_S &stReal, const OAG_LIVE_STREAM_PARAM_S &stParam)
{
    uint32_t u32Ret = Rtsp_setVmpResponseMsgByRequest(&stReal.stClient, static_cast<BP_MSG_HEAD_S *>(stParam.pstReqMsg));
    if (u32Ret == BP_OK)
        u32Ret = Rtsp_play(&stReal.stClient);
    if (u32Ret != BP_OK) {
        (void)Rtsp_tearDown(&stReal.stClient);
        (void)Rtsp_release(&stReal.stClient);
        return u32Ret;
    }
    stReal.m_u32RealCount++;
    stReal.bStarted = true;
    return BP_OK;
}

uint32_t RealClose(OAG_REALDATA_S &stReal)
{
    if (stReal.m_u32RealCount != 0 && --stReal.m_u32RealCount > 0)
        OAG_LOG(BP_LOG_ERROR, 0, "RealCount is err, value is %u.", stReal.m_u32RealCount);
    (void)Rtsp_tearDown(&stReal.stClient);
    (void)Rtsp_release(&stReal.stClient);
    stReal.bStarted = false;
    return BP_OK;
}

/* ---- Live data channel ---- */

uint32_t LiveSetup(OAG_CHL_S &stChl, OAG_DEV_S &stDev, const OAG_LIVE_STREAM_PARAM_S &stParam, int32_t *plHandle)
{
    /* the stream type goes above the device's handle index */
    *plHandle = static_cast<int32_t>((static_cast<uint32_t>(*plHandle) & 0xFFFF) |
                                     ((stParam.u32StreamType << 16) & 0x7FFF0000));
    OAG_LOG(BP_LOG_DETAIL, 0, "Dev %s setup lHandle end is %ld.", stDev.szDevCode, static_cast<long>(*plHandle));
    for (auto &upReal : stChl.vecReal) {
        if (upReal->u32StreamType == stParam.u32StreamType && upReal->bStarted)
            return BP_OK; /* already streaming: nothing to ask the camera */
    }
    auto upReal = std::make_unique<OAG_REALDATA_S>();
    upReal->u32StreamType = stParam.u32StreamType;
    uint32_t u32Ret = RealSetup(*upReal, stDev, stParam);
    if (u32Ret != BP_OK) {
        (void)RealClose(*upReal);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup realdata[stream type:%lu].",
                static_cast<unsigned long>(stParam.u32StreamType));
        return u32Ret;
    }
    stChl.vecReal.push_back(std::move(upReal));
    return BP_OK;
}

OAG_REALDATA_S *RealOfHandle(OAG_CHL_S &stChl, int32_t lHandle)
{
    uint32_t u32Type = static_cast<uint32_t>(lHandle) >> 16;
    for (auto &upReal : stChl.vecReal) {
        if (upReal->u32StreamType == u32Type)
            return upReal.get();
    }
    return nullptr;
}

void RemoveReal(OAG_CHL_S &stChl, OAG_REALDATA_S *pstReal)
{
    for (auto it = stChl.vecReal.begin(); it != stChl.vecReal.end(); ++it) {
        if (it->get() == pstReal) {
            stChl.vecReal.erase(it);
            return;
        }
    }
}

/* ---- Device object: channels and handles (camera mutex held) ---- */

OAG_CHL_S *ChlOf(OAG_DEV_S &stDev, uint32_t ulChannelId, uint32_t u32Type, bool bCreate)
{
    for (auto &upChl : stDev.vecChl) {
        if (upChl->ulChannelId == ulChannelId && upChl->u32Type == u32Type)
            return upChl.get();
    }
    if (!bCreate)
        return nullptr;
    auto upChl = std::make_unique<OAG_CHL_S>();
    upChl->ulChannelId = ulChannelId;
    upChl->u32Type = u32Type;
    stDev.vecChl.push_back(std::move(upChl));
    return stDev.vecChl.back().get();
}

int32_t HandleAlloc(OAG_DEV_S &stDev, OAG_CHL_S *pstChl)
{
    std::lock_guard<std::mutex> lk(stDev.mtxHandle);
    for (size_t i = 0; i < stDev.vecHandle.size(); i++) {
        if (stDev.vecHandle[i] == nullptr || stDev.vecHandle[i] == pstChl) {
            stDev.vecHandle[i] = pstChl;
            return static_cast<int32_t>(i);
        }
    }
    if (stDev.vecHandle.size() >= 0xFFFF)
        return -1;
    stDev.vecHandle.push_back(pstChl);
    return static_cast<int32_t>(stDev.vecHandle.size() - 1);
}

OAG_CHL_S *HandleChl(OAG_DEV_S &stDev, int32_t lHandle)
{
    std::lock_guard<std::mutex> lk(stDev.mtxHandle);
    size_t ulIdx = static_cast<uint32_t>(lHandle) & 0xFFFF;
    return ulIdx < stDev.vecHandle.size() ? stDev.vecHandle[ulIdx] : nullptr;
}

void HandleFreeIfIdle(OAG_DEV_S &stDev, OAG_CHL_S *pstChl)
{
    if (!pstChl->vecReal.empty())
        return;
    std::lock_guard<std::mutex> lk(stDev.mtxHandle);
    for (auto &pst : stDev.vecHandle) {
        if (pst == pstChl)
            pst = nullptr;
    }
}

/* Runs fn on the camera's device object under its own mutex: 108 when the
 * camera is busy or unknown. */
template <typename Fn>
uint32_t WithDev(const char *pszDevCode, uint32_t u32BusyCode, Fn fn)
{
    if (pszDevCode == nullptr)
        return BP_E_PARAM;
    OAG_DEV_MGR_S &stMgr = Mgr();
    std::unique_lock<std::mutex> lkMgr(stMgr.mtxMgr);
    std::timed_mutex *pmtxDev = LockDev(lkMgr, pszDevCode);
    if (pmtxDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, u32BusyCode, "Device %s is busy", pszDevCode);
        return u32BusyCode;
    }
    std::lock_guard<std::timed_mutex> lkDev(*pmtxDev, std::adopt_lock);
    auto it = stMgr.mapDev.find(pszDevCode);
    OAG_DEV_S *pstDev = it == stMgr.mapDev.end() ? nullptr : it->second.get();
    lkMgr.unlock();
    if (pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Device %s not opened", pszDevCode);
        return BP_E_NOTFOUND;
    }
    return fn(*pstDev);
}

} // namespace

uint32_t OAG_SM_Init()
{
    return BP_OK;
}

uint32_t OAG_SM_OpenDevice(const char *pszDevCode, const OAG_DEV_PARAM_S *pstParam)
{
    if (pszDevCode == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    bool bRtspKind = pstParam->u8AccessType == OAG_LINEIN_RTSP || pstParam->u8AccessType >= OAG_LINEIN_USER_RTSP_MIN;
    if (!bRtspKind) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_CHL_NOT_CREATED, "Device kind %u of %s not available", pstParam->u8AccessType,
                pszDevCode);
        return OAG_E_CHL_NOT_CREATED;
    }
    OAG_DEV_MGR_S &stMgr = Mgr();
    std::unique_lock<std::mutex> lkMgr(stMgr.mtxMgr);
    std::timed_mutex *pmtxDev = LockDev(lkMgr, pszDevCode);
    if (pmtxDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Device %s is busy", pszDevCode);
        return BP_E_FAILED;
    }
    std::lock_guard<std::timed_mutex> lkDev(*pmtxDev, std::adopt_lock);
    auto &upDev = stMgr.mapDev[pszDevCode];
    if (!upDev) {
        upDev = std::make_unique<OAG_DEV_S>();
        snprintf(upDev->szDevCode, sizeof(upDev->szDevCode), "%s", pszDevCode);
    }
    upDev->stParam = *pstParam;
    upDev->u32Opened = 1; /* the RTSP-only kind opens at once */
    /* no password in the log: code, address, port and user only */
    OAG_LOG(BP_LOG_NOTICE, 0, "Open dev %s, addr %s, port %u, user %s", pszDevCode, pstParam->szAddress,
            pstParam->u16Port, pstParam->szUserName);
    return BP_OK;
}

uint32_t OAG_SM_CloseDevice(const char *pszDevCode)
{
    if (pszDevCode == nullptr)
        return BP_E_PARAM;
    std::unique_ptr<OAG_DEV_S> upDev;
    {
        OAG_DEV_MGR_S &stMgr = Mgr();
        std::unique_lock<std::mutex> lkMgr(stMgr.mtxMgr);
        std::timed_mutex *pmtxDev = LockDev(lkMgr, pszDevCode);
        if (pmtxDev == nullptr)
            return BP_E_NOTFOUND;
        std::lock_guard<std::timed_mutex> lkDev(*pmtxDev, std::adopt_lock);
        auto it = stMgr.mapDev.find(pszDevCode);
        if (it == stMgr.mapDev.end())
            return BP_OK;
        upDev = std::move(it->second);
        stMgr.mapDev.erase(it);
    }
    /* its channels close their streams as they go */
    for (auto &upChl : upDev->vecChl) {
        for (auto &upReal : upChl->vecReal)
            (void)RealClose(*upReal);
    }
    return BP_OK;
}

uint32_t OAG_SM_SetDevBasicInfo(const char *pszDevCode, const OAG_STREAM_PROFILE_S *pstProfiles, uint32_t u32Num)
{
    if (pstProfiles == nullptr)
        return BP_E_PARAM;
    return WithDev(pszDevCode, BP_E_NOTFOUND, [&](OAG_DEV_S &stDev) -> uint32_t {
        if (u32Num >= 1 && u32Num <= OAG_STREAM_PROFILE_NUM)
            memcpy(stDev.stParam.astProfile, pstProfiles, u32Num * sizeof(OAG_STREAM_PROFILE_S));
        return BP_OK;
    });
}

uint32_t OAG_SM_StreamSetup(const char *pszDevCode, uint32_t ulChannelId, uint32_t u32Kind, void *pvParam,
                            uint32_t, int32_t *plHandle)
{
    if (pvParam == nullptr || plHandle == nullptr)
        return BP_E_PARAM;
    if (u32Kind != OAG_CHL_TYPE_LIVE) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_CHL_NOT_CREATED, "Chl kind %u not available", u32Kind);
        return OAG_E_CHL_NOT_CREATED;
    }
    const auto &stParam = *static_cast<const OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    return WithDev(pszDevCode, BP_E_NOTFOUND, [&](OAG_DEV_S &stDev) -> uint32_t {
        OAG_CHL_S *pstChl = ChlOf(stDev, ulChannelId, u32Kind, true);
        int32_t lIdx = HandleAlloc(stDev, pstChl);
        if (lIdx < 0)
            return BP_E_GENERAL;
        int32_t lHandle = lIdx;
        uint32_t u32Ret = LiveSetup(*pstChl, stDev, stParam, &lHandle);
        if (u32Ret != BP_OK) {
            HandleFreeIfIdle(stDev, pstChl);
            return u32Ret;
        }
        *plHandle = lHandle;
        return BP_OK;
    });
}

uint32_t OAG_SM_StreamStart(const char *pszDevCode, uint32_t, uint32_t u32Kind, void *pvParam, uint32_t,
                            int32_t lHandle)
{
    if (pvParam == nullptr || lHandle < 0)
        return BP_E_PARAM;
    if (u32Kind != OAG_CHL_TYPE_LIVE)
        return OAG_E_CHL_NOT_CREATED;
    const auto &stParam = *static_cast<const OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    return WithDev(pszDevCode, BP_E_NOTFOUND, [&](OAG_DEV_S &stDev) -> uint32_t {
        OAG_CHL_S *pstChl = HandleChl(stDev, lHandle);
        OAG_REALDATA_S *pstReal = pstChl != nullptr ? RealOfHandle(*pstChl, lHandle) : nullptr;
        if (pstReal == nullptr)
            return BP_E_GENERAL;
        uint32_t u32Ret = RealStart(*pstReal, stParam);
        if (u32Ret != BP_OK) {
            RemoveReal(*pstChl, pstReal);
            HandleFreeIfIdle(stDev, pstChl);
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start realdata[stream type:%lu].",
                    static_cast<unsigned long>(static_cast<uint32_t>(lHandle) >> 16));
            return u32Ret;
        }
        pstChl->ulReferredCount++;
        return BP_OK;
    });
}

uint32_t OAG_SM_CloseChl(const char *pszDevCode, void *pvClose, int32_t lHandle)
{
    if (pvClose == nullptr || lHandle < 0)
        return BP_E_PARAM;
    return WithDev(pszDevCode, BP_E_NOTFOUND, [&](OAG_DEV_S &stDev) -> uint32_t {
        OAG_CHL_S *pstChl = HandleChl(stDev, lHandle);
        OAG_REALDATA_S *pstReal = pstChl != nullptr ? RealOfHandle(*pstChl, lHandle) : nullptr;
        if (pstReal == nullptr)
            return BP_E_GENERAL;
        uint32_t u32Ret = RealClose(*pstReal);
        RemoveReal(*pstChl, pstReal);
        if (pstChl->ulReferredCount > 0)
            pstChl->ulReferredCount--;
        HandleFreeIfIdle(stDev, pstChl);
        OAG_LOG(BP_LOG_DETAIL, 0, "Dev %s Close Chanel.", stDev.szDevCode);
        return u32Ret;
    });
}

std::timed_mutex *OAG_SM_GetDevMutex(const char *pszDevCode)
{
    OAG_DEV_MGR_S &stMgr = Mgr();
    std::lock_guard<std::mutex> lk(stMgr.mtxMgr);
    auto &upMutex = stMgr.mapMutex[pszDevCode];
    if (!upMutex)
        upMutex = std::make_unique<std::timed_mutex>();
    return upMutex.get();
}
