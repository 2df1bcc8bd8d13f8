/*
 * Simulated disk health (S.M.A.R.T. tests and results, bad-sector scans),
 * picture storage set-up of channels, and the store's disk alarms. The
 * health results come from tables the tests script; what a client started
 * is kept for tests to read.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/bp/bp.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stor_internal.h"

namespace {

struct Health {
    std::mutex mtx;
    std::map<std::pair<uint32_t, uint32_t>, DRV_SMART_RESULT_S> mapSmart;
    std::map<std::pair<uint32_t, uint32_t>, DRV_SCAN_RESULT_S> mapScan;
    std::map<uint8_t, DRV_PIC_STOR_S> mapPic;
    DRV_DISK_HEALTH_STATE_S stState{0, 0, {}, 255, 255, 0, 0};
};

Health &H()
{
    static Health *s_p = new Health;
    return *s_p;
}

/* A disk the board has (a slot of the profile, present or not). */
bool HasDisk(uint32_t u32DeuId, uint32_t u32Slot)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    const StorDisk *pd = StorFindDisk(st, u32DeuId, u32Slot);
    return pd != nullptr && pd->u64Capacity != 0 && pd->bPlugged;
}

uint32_t SmartTest(Health &h, uint8_t *pu8)
{
    auto stT = DrvBlockGet<DRV_SMART_TEST_S>(pu8);
    if (stT.u32Type > 2 || !HasDisk(stT.u32DeuId, stT.u32Slot))
        return BP_E_PARAM;
    h.stState.u32Tests++;
    h.stState.stLastTest = stT;
    return BP_OK;
}

uint32_t SmartResult(Health &h, uint8_t *pu8)
{
    auto stR = DrvBlockGet<DRV_SMART_RESULT_S>(pu8);
    if (!HasDisk(stR.u32DeuId, stR.u32Slot))
        return BP_E_PARAM;
    auto it = h.mapSmart.find(std::make_pair(uint32_t{stR.u32DeuId}, uint32_t{stR.u32Slot}));
    DRV_SMART_RESULT_S stOut{};
    if (it != h.mapSmart.end())
        stOut = it->second;
    stOut.u32Slot = stR.u32Slot;
    stOut.u32DeuId = stR.u32DeuId;
    stOut.u32Count = std::min<uint32_t>(stOut.u32Count, 30);
    memcpy(pu8, &stOut, sizeof(stOut));
    return BP_OK;
}

uint32_t ScanStart(Health &h, uint8_t *pu8)
{
    auto stS = DrvBlockGet<DRV_SCAN_START_S>(pu8);
    if (stS.u32Kind > 1 || !HasDisk(stS.u32DeuId, stS.u32Slot) || h.stState.u32ScanDeu != 255)
        return BP_E_PARAM;
    h.stState.u32ScanDeu = stS.u32DeuId;
    h.stState.u32ScanSlot = stS.u32Slot;
    h.stState.u32ScanKind = stS.u32Kind;
    return BP_OK;
}

/* Controls of a running scan: 1 pause, 2 resume, 3 stop (ends it). */
uint32_t ScanCtrl(Health &h, uint8_t *pu8)
{
    uint32_t u32Ctrl = DrvBlockGet<DRV_U32_S>(pu8).u32Value;
    if (u32Ctrl < 1 || u32Ctrl > 3 || h.stState.u32ScanDeu == 255)
        return BP_E_PARAM;
    h.stState.u32LastCtrl = u32Ctrl;
    if (u32Ctrl == 3)
        h.stState.u32ScanDeu = h.stState.u32ScanSlot = 255;
    return BP_OK;
}

uint32_t ScanResult(Health &h, uint8_t *pu8)
{
    auto stR = DrvBlockGet<DRV_SCAN_RESULT_S>(pu8);
    if (!HasDisk(stR.u32DeuId, stR.u32Slot))
        return BP_E_PARAM;
    auto it = h.mapScan.find(std::make_pair(uint32_t{stR.u32DeuId}, uint32_t{stR.u32Slot}));
    DRV_SCAN_RESULT_S stOut{};
    if (it != h.mapScan.end())
        stOut = it->second;
    stOut.u32DeuId = stR.u32DeuId;
    stOut.u32Slot = stR.u32Slot;
    memcpy(pu8, &stOut, sizeof(stOut));
    return BP_OK;
}

uint32_t PicStor(Health &h, uint8_t *pu8)
{
    auto stP = DrvBlockGet<DRV_PIC_STOR_S>(pu8);
    if (stP.u8ChanType != 19 || stP.u8ChanId == 0)
        return BP_E_PARAM;
    if (stP.bIsDelIPC != 0)
        h.mapPic.erase(stP.u8ChanId);
    else
        h.mapPic[stP.u8ChanId] = stP;
    return BP_OK;
}

struct HealthCmd {
    uint32_t u32Cmd;
    uint32_t u32MinLen;
    uint32_t (*pfn)(Health &h, uint8_t *pu8);
};

const HealthCmd g_astHealthCmds[] = {
    {DRV_DISK_SMART_TEST, sizeof(DRV_SMART_TEST_S), SmartTest},
    {DRV_DISK_SMART_SWITCH, sizeof(DRV_U32_S),
     [](Health &h, uint8_t *p) {
         h.stState.u32SmartSwitch = DrvBlockGet<DRV_U32_S>(p).u32Value;
         return static_cast<uint32_t>(BP_OK);
     }},
    {DRV_DISK_SMART_RESULT, sizeof(DRV_SMART_RESULT_S), SmartResult},
    {DRV_DISK_SCAN_DISK, sizeof(DRV_SCAN_DISK_S),
     [](Health &h, uint8_t *p) {
         DRV_SCAN_DISK_S st{h.stState.u32ScanDeu, h.stState.u32ScanSlot};
         memcpy(p, &st, sizeof(st));
         return static_cast<uint32_t>(BP_OK);
     }},
    {DRV_DISK_SCAN_START, sizeof(DRV_SCAN_START_S), ScanStart},
    {DRV_DISK_SCAN_CTRL, sizeof(DRV_U32_S), ScanCtrl},
    {DRV_DISK_SCAN_RESULT, sizeof(DRV_SCAN_RESULT_S), ScanResult},
};

} // namespace

uint32_t DRV_StorHealthCtl(bool bSnap, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown)
{
    Health &h = H();
    *pbKnown = false;
    if (bSnap) {
        if (u32Cmd != DRV_SNAP_SET_STOR)
            return BP_E_NOTSUPP;
        *pbKnown = true;
        if (pu8Block == nullptr || u32Len < sizeof(DRV_PIC_STOR_S))
            return BP_E_PARAM;
        std::lock_guard<std::mutex> lk(h.mtx);
        return PicStor(h, pu8Block);
    }
    for (const HealthCmd &stCmd : g_astHealthCmds) {
        if (stCmd.u32Cmd != u32Cmd)
            continue;
        *pbKnown = true;
        if (pu8Block == nullptr || u32Len < stCmd.u32MinLen)
            return BP_E_PARAM;
        std::lock_guard<std::mutex> lk(h.mtx);
        return stCmd.pfn(h, pu8Block);
    }
    return BP_E_NOTSUPP;
}

void DRV_DiskSmartScript(uint32_t u32DeuId, uint32_t u32Slot, const DRV_SMART_RESULT_S &stResult)
{
    std::lock_guard<std::mutex> lk(H().mtx);
    H().mapSmart[{u32DeuId, u32Slot}] = stResult;
}

void DRV_DiskScanScript(uint32_t u32DeuId, uint32_t u32Slot, const DRV_SCAN_RESULT_S &stResult)
{
    std::lock_guard<std::mutex> lk(H().mtx);
    H().mapScan[{u32DeuId, u32Slot}] = stResult;
}

DRV_DISK_HEALTH_STATE_S DRV_DiskHealthGet()
{
    std::lock_guard<std::mutex> lk(H().mtx);
    return H().stState;
}

bool DRV_PicStorGet(uint8_t u8ChanId, DRV_PIC_STOR_S *pstOut)
{
    std::lock_guard<std::mutex> lk(H().mtx);
    auto it = H().mapPic.find(u8ChanId);
    if (it == H().mapPic.end())
        return false;
    *pstOut = it->second;
    return true;
}

void DRV_DiskHealthReset()
{
    std::lock_guard<std::mutex> lk(H().mtx);
    H().mapSmart.clear();
    H().mapScan.clear();
    H().mapPic.clear();
    H().stState = DRV_DISK_HEALTH_STATE_S{0, 0, {}, 255, 255, 0, 0};
}

namespace {

/* Near-full hysteresis, in percent of the capacity of a group's disks: 410
 * when their use reaches the high mark, its end only once it is below the
 * low mark. Under overwrite the use swings by a segment below full at
 * every turn; the gap keeps such a swing from ending the alarm and raising
 * it again (it must be wider than a segment's share of the disks). */
constexpr uint64_t kNearFullPct = 95;
constexpr uint64_t kNearFullEndPct = 90;

/* The alarm types the store raises (the end of N is N + 1000). */
constexpr uint16_t kAlarmDiskOffline = 206;
constexpr uint16_t kAlarmDiskError = 403;
constexpr uint16_t kAlarmNearFull = 410;
constexpr uint16_t kAlarmEnd = 1000;

/* u8DevType of the store that raises 410 and 411: 17 for the recording
 * store (18 would be the picture store); the operation log tells the two
 * apart by it and knows no other. */
constexpr uint8_t kDevRecStore = 17;

void StorRaiseAlarm(StorState &st, uint16_t u16Type, const uint8_t au8ResCode[8])
{
    if (st.hEventMod == 0)
        return;
    DRV_ALARM_REPORT_S stRep{};
    memcpy(stRep.au8ResCode, au8ResCode, sizeof(stRep.au8ResCode));
    stRep.u16AlarmType = u16Type;
    BP_EVENT_S stEv = {.u32Major = DRV_ALARM_EV_MAJOR, .u32Minor = DRV_ALARM_EV_REPORT, .u32DataLen = sizeof(stRep), .pData = &stRep};
    (void)BP_SendEvent(st.hEventMod, &stEv);
}

/* The storage resource code of a disk: u8DevType 16, u8ResType by its
 * unit (10 local, 19 array, 24 to 26 external; 0 for an unknown unit),
 * u8PortID the unit, u8ChlID the slot + 1. */
void DiskCode(const StorDisk &d, uint8_t au8Code[8])
{
    uint8_t u8ResType = 0;
    if (d.u32DeuId <= 3)
        u8ResType = 10;
    else if (d.u32DeuId == DRV_DEU_ARRAY)
        u8ResType = 19;
    else if (d.u32DeuId >= 252 && d.u32DeuId <= DRV_DEU_NET)
        u8ResType = static_cast<uint8_t>(24 + (DRV_DEU_NET - d.u32DeuId));
    const uint8_t au8[8] = {16, 0, 0, 0, u8ResType, 0, static_cast<uint8_t>(d.u32DeuId),
                            static_cast<uint8_t>(d.u32Slot + 1)};
    memcpy(au8Code, au8, 8);
}

/* The recording store of a disk's group as an alarm source: u8DevType 17,
 * u8ResType 10, u8ChlID the group number. */
void GroupCode(const StorDisk &d, uint8_t au8Code[8])
{
    const uint8_t au8[8] = {kDevRecStore, 0, 0, 0, 10, 0, 0,
                            static_cast<uint8_t>(strtoul(d.strGroup.c_str(), nullptr, 10))};
    memcpy(au8Code, au8, 8);
}

/* The disks that share d's room: those of its group with its property
 * (normal recordings or redundancy copies). */
bool SamePool(const StorDisk &d, const StorDisk &o)
{
    return o.strGroup == d.strGroup && o.u32Proper == d.u32Proper;
}

} // namespace

void StorRaiseDiskAlarm(StorState &st, const StorDisk &d, bool bOffline)
{
    uint8_t au8Code[8];
    DiskCode(d, au8Code);
    StorRaiseAlarm(st, bOffline ? kAlarmDiskOffline : kAlarmDiskOffline + kAlarmEnd, au8Code);
}

void StorCheckNearFull(StorState &st, StorDisk &d)
{
    /* The use of the pool, every disk the store writes to summed: the one
     * alarm of a group follows the room the group has (a disk that filled
     * while its neighbour is empty is not a group going full). */
    bool bWasOn = false;
    uint64_t u64Used = 0;
    uint64_t u64Cap = 0;
    for (const auto &pd : st.vecDisks) {
        if (!SamePool(d, *pd))
            continue;
        bWasOn = bWasOn || pd->bNearFull;
        if (StorDiskUsable(*pd) && pd->u32Use == 0) {
            u64Used += StorDiskUsed(*pd);
            u64Cap += pd->u64Capacity;
        }
    }
    if (u64Cap == 0)
        return;
    bool bOn = bWasOn;
    if (u64Used * 100 >= u64Cap * kNearFullPct)
        bOn = true;
    else if (u64Used * 100 < u64Cap * kNearFullEndPct)
        bOn = false;
    /* The state is kept on every disk of the pool; a disk clearly below
     * full again may raise full again (full has no end of its own). */
    for (const auto &pd : st.vecDisks) {
        if (!SamePool(d, *pd))
            continue;
        pd->bNearFull = bOn;
        if (StorDiskUsed(*pd) * 100 < pd->u64Capacity * kNearFullEndPct)
            pd->bFull = false;
    }
    if (bOn == bWasOn)
        return;
    uint8_t au8Code[8];
    GroupCode(d, au8Code);
    StorRaiseAlarm(st, bOn ? kAlarmNearFull : kAlarmNearFull + kAlarmEnd, au8Code);
}

void StorRaiseFullAlarm(StorState &st, StorDisk &d, uint16_t u16Type)
{
    if (d.bFull)
        return;
    d.bFull = true;
    /* Another disk of the pool already raised it (full has no end). */
    for (const auto &pd : st.vecDisks)
        if (pd.get() != &d && pd->bFull && SamePool(d, *pd))
            return;
    uint8_t au8Code[8];
    GroupCode(d, au8Code);
    StorRaiseAlarm(st, u16Type, au8Code);
}

void StorDiskWriteFailed(StorState &st, StorDisk &d, bool bFailing, int s32Errno)
{
    if (d.bWriteFail == bFailing)
        return;
    d.bWriteFail = bFailing;
    if (!bFailing) {
        BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Writes to disk %u-%u succeed again.", d.u32DeuId, d.u32Slot);
        return;
    }
    const char *pszError = s32Errno != 0 ? strerrordesc_np(s32Errno) : "its index refused the write";
    BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to write disk %u-%u: %s (errno %d).", d.u32DeuId,
           d.u32Slot, pszError != nullptr ? pszError : "unknown error", s32Errno);
    uint8_t au8Code[8];
    DiskCode(d, au8Code);
    StorRaiseAlarm(st, kAlarmDiskError, au8Code);
}
