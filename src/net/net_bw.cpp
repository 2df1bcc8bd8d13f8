/*
 * The bandwidth accounts (net_bw.h).
 */
#include "src/net/net_bw.h"

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_board.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_poe.h"

namespace {

// Camera key made of the raw eight bytes of a VMP_RES_CODE_S. memcmp gives the map its order, and
// two codes that differ in a single byte are two separate records.
struct Key {
    uint8_t au8[8];
    bool operator<(const Key &o) const { return memcmp(au8, o.au8, sizeof(au8)) < 0; }
};

struct BwAccount {
    std::mutex mtx; /* guards mapBw */
    std::map<Key, NETWORKBW_INPUT_BW_S> mapBw;
};

BwAccount &Account()
{
    // Built on first use, which C++ makes thread-safe, and left on the heap without a delete, so
    // threads still running while static objects are destroyed at exit find the mutex and map
    // intact.
    static BwAccount *s_p = new BwAccount;
    return *s_p;
}

Key KeyOf(const VMP_RES_CODE_S &st)
{
    Key k{};
    memcpy(k.au8, &st, sizeof(k.au8));
    return k;
}

uint64_t SumLocked(const BwAccount &acc)
{
    uint64_t u64Sum = 0;
    // The cast on the first operand makes the addition 64 bits wide; three 32-bit rates could
    // otherwise wrap before they reach the sum. Rates of 4096, 1024 and 256 add 5376.
    for (const auto &[k, st] : acc.mapBw)
        u64Sum += static_cast<uint64_t>(st.u32MainBw) + st.u32SubBw + st.u32ThirdBw;
    return u64Sum;
}

/* bJudge: the admission (its failure names the allocation too), else the
 * rollback. */
uint32_t StoreLocked(BwAccount &acc, const NETWORKBW_INPUT_BW_S &stBw, bool bJudge)
{
    try {
        // Adds the camera or overwrites its record. Overwriting needs no new node, so bad_alloc
        // can come up just for a camera not yet listed, and the map then stays as it was.
        acc.mapBw[KeyOf(stBw.stResCode)] = stBw;
    } catch (const std::bad_alloc &) {
        if (bJudge)
            BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to malloc input bandwidth cb.");
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to add input bandwidth cb.");
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to control input bandwidth.");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

} // namespace

uint32_t NETWORKBW_InputBwJudge(const NETWORKBW_INPUT_BW_S *pstBw, uint32_t u32Check, uint32_t *pu32Admitted)
{
    if (pstBw == nullptr || pu32Admitted == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    // Held over both the sum and the store: with two separate locks, two cameras could pass the
    // test on the same old sum.
    std::lock_guard<std::mutex> lk(acc.mtx);
    if (u32Check != 0) {
        const uint64_t u64Max =
            static_cast<uint64_t>(SYS_BoardGetInt("netbw_input", NETWORKBW_INPUT_DEFAULT_KBPS));
        // The sum includes the old record of this same camera, so a change is refused at a full
        // account even if it lowers the rate. With a maximum of 160000, a sum of 159999 still
        // admits a new camera of 8000 and ends at 167999. A refusal returns BP_OK, so callers must
        // read *pu32Admitted as well as the return code.
        if (SumLocked(acc) >= u64Max) {
            *pu32Admitted = 0;
            return BP_OK;
        }
    }
    uint32_t u32Ret = StoreLocked(acc, *pstBw, true);
    *pu32Admitted = u32Ret == BP_OK ? 1 : 0;
    return u32Ret;
}

uint32_t NETWORKBW_InputBwRollback(const NETWORKBW_INPUT_BW_S *pstBw)
{
    if (pstBw == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    return StoreLocked(acc, *pstBw, false);
}

uint32_t NETWORKBW_InputBwGet(const VMP_RES_CODE_S *pstResCode, NETWORKBW_INPUT_BW_S *pstOut)
{
    if (pstResCode == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    auto it = acc.mapBw.find(KeyOf(*pstResCode));
    if (it == acc.mapBw.end())
        return BP_E_NOTFOUND;
    *pstOut = it->second;
    return BP_OK;
}

uint64_t NETWORKBW_InputBwSum()
{
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    return SumLocked(acc);
}

void NETWORKBW_InputBwDel(const VMP_RES_CODE_S *pstResCode)
{
    if (pstResCode == nullptr)
        return;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    // Erasing an absent key does nothing, which is why NET_IPCOffLineInputBwRelease can report
    // BP_OK without knowing whether there was a record.
    acc.mapBw.erase(KeyOf(*pstResCode));
}

void NETWORKBW_InputBwReset()
{
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    acc.mapBw.clear();
}

uint32_t NET_IPCOffLineInputBwRelease(const VMP_RES_CODE_S *pstResCode)
{
    if (pstResCode == nullptr)
        return BP_E_PARAM;
    NETWORKBW_InputBwDel(pstResCode);
    return BP_OK;
}

/* ---- Output accounts ---- */

namespace {

// One playback task, identified by u32VodChlHandle alone; the login handle is kept just for the
// maintenance listing.
struct PlaybackRec {
    uint32_t u32LoginHandle;
    uint32_t u32VodChlHandle;
    uint32_t u32DudBw; /* found at admission; shown, never summed */
};

// u32LiveTotal is a running sum of the rates in lstLive, adjusted by hand at add, replacement and
// removal, so the list must not change without it. u32LastAnnounced is the live plus playback
// total at the last announcement and the baseline for the next.
struct OutAccount {
    std::mutex mtx; /* guards every member */
    std::list<NETWORKBW_LIVE_OUTPUT_BW_S> lstLive; /* newest first */
    std::list<PlaybackRec> lstPlayback;            /* newest first */
    uint32_t u32LiveTotal = 0;
    uint32_t u32LastAnnounced = 0;
};

OutAccount &Out()
{
    static OutAccount *s_p = new OutAccount;
    return *s_p;
}

uint32_t BoardKbps(const char *pszKey, uint32_t u32Default)
{
    // A value below 0 or beyond 32 bits falls back to the default: -1 gives u32Default, not
    // 4294967295. A configured 0 is kept; the output admissions then refuse every request, because
    // any total reaches 0.
    int64_t s64 = SYS_BoardGetInt(pszKey, u32Default);
    return s64 < 0 || s64 > UINT32_MAX ? u32Default : static_cast<uint32_t>(s64);
}

uint32_t OutputMax()
{
    return BoardKbps("netbw_output", NETWORKBW_OUTPUT_DEFAULT_KBPS);
}

/* Bandwidth of up to 32 handles from the driver; 4096 each on failure. */
uint32_t QueryBatch(const uint32_t *pu32Handles, uint32_t u32Num)
{
    DRV_VOD_BW_STAT_S st{};
    // Slots beyond u32Num stay 0 from the initialisation above. u32Num must stay within the handle
    // array, which PlaybackTotalLocked ensures by sending full batches at once.
    memcpy(st.au32Handle, pu32Handles, u32Num * sizeof(uint32_t));
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GET_BW_STAT, &st, sizeof(st));
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to DRV_VodCtl:DRV_VOD_GET_BW_STAT. err is %u.",
               u32Ret);
        return u32Num * 4096u;
    }
    return st.u32TotalBw;
}

/* Playback total, asked anew each time (output lock held). */
uint32_t PlaybackTotalLocked(const OutAccount &acc)
{
    uint32_t au32Batch[DRV_VOD_BW_HANDLES] = {};
    uint32_t u32Num = 0;
    uint32_t u32Total = 0;
    for (const auto &st : acc.lstPlayback) {
        au32Batch[u32Num++] = st.u32VodChlHandle;
        // Sends a full batch and starts over. Old handles stay in the array, but u32Num bounds
        // what is copied. With batches of 32, 70 tasks make calls of 32, 32 and 6; an empty list
        // makes none.
        if (u32Num == DRV_VOD_BW_HANDLES) {
            u32Total += QueryBatch(au32Batch, u32Num);
            u32Num = 0;
        }
    }
    if (u32Num != 0)
        u32Total += QueryBatch(au32Batch, u32Num);
    return u32Total;
}

/* 16 bytes of event (1, 0x800000). */
struct __attribute__((packed)) BwNotify {
    uint32_t u32ThresholdValue;     /*  0 */
    int32_t s32BandwidthChangeRate; /*  4 */
    uint32_t u32TotalBandwidth;     /*  8 */
    uint32_t u32RemainingBandwidth; /* 12 */
};
static_assert(sizeof(BwNotify) == 16);

void AnnounceLocked(OutAccount &acc)
{
    const uint32_t u32Max = OutputMax();
    if (u32Max == 0)
        return; /* no maximum to measure a change against */
    const uint32_t u32Cur = acc.u32LiveTotal + PlaybackTotalLocked(acc);
    // Signed change in whole percent of the maximum, rounded toward zero. With a maximum of 160000
    // and 0 announced last, a total of 15999 gives 9 and stays silent, while 16000 gives 10 and is
    // sent. The baseline does not move on a silent pass, so small steps add up until they cross
    // the mark.
    const int64_t s64Rate =
        (static_cast<int64_t>(u32Cur) - static_cast<int64_t>(acc.u32LastAnnounced)) * 100 / u32Max;
    if (s64Rate < 10 && s64Rate > -10)
        return;
    // Moved before the send, so a failed event is logged but not repeated; the next one measures
    // from this total.
    acc.u32LastAnnounced = u32Cur;
    BwNotify st{10, static_cast<int32_t>(s64Rate), u32Max, u32Max - u32Cur};
    BP_EVENT_S stEv{1, 0x800000, sizeof(st), &st};
    uint32_t u32Ret = BP_SendEvent(NET_ModHandle(), &stEv);
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to send output bandwidth change event.");
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE,
               "Failed to send bandwidth notify event. u32ThresholdValue:%u, s32BandwidthChangeRate:%d, "
               "u32RemainingBandwidth:%u, u32TotalBandwidth:%u ",
               st.u32ThresholdValue, st.s32BandwidthChangeRate, st.u32RemainingBandwidth, st.u32TotalBandwidth);
    }
}

} // namespace

uint32_t NETWORKBW_StartLiveJudge(const NETWORKBW_LIVE_OUTPUT_BW_S *pstBw)
{
    if (pstBw == nullptr)
        return BP_E_PARAM;
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    // The test comes before the search for the task number, so even a listed task cannot change
    // its rate while the output is full. The cast makes the sum 64 bits wide, so it cannot wrap to
    // a value below the maximum.
    if (acc.u32LiveTotal + static_cast<uint64_t>(PlaybackTotalLocked(acc)) >= OutputMax()) {
        BP_LOG(BP_LOG_ERROR, NETWORKBW_E_NOT_ENOUGH, BP_LOG_CHL_CORE, "Fail to start live, bandwidth is not enough.");
        return NETWORKBW_E_NOT_ENOUGH;
    }
    for (auto &st : acc.lstLive)
        if (st.u32TaskNo == pstBw->u32TaskNo) {
            const uint32_t u32Old = st.u32LiveOutPutBW;
            // Takes the old rate out and puts the new one in, stopping at 0 if the total is
            // smaller than the old rate: 10000 with 4000 replaced by 6000 becomes 12000.
            acc.u32LiveTotal = (acc.u32LiveTotal > u32Old ? acc.u32LiveTotal - u32Old : 0) + pstBw->u32LiveOutPutBW;
            st = *pstBw;
            return BP_OK;
        }
    try {
        // Listed before the total grows, so a failed allocation leaves list and total in step.
        acc.lstLive.push_front(*pstBw);
    } catch (const std::bad_alloc &) {
        BP_LOG(BP_LOG_ERROR, NETWORKBW_E_NOT_ENOUGH, BP_LOG_CHL_CORE, "Failed to malloc output live bandwidth cb");
        BP_LOG(BP_LOG_ERROR, NETWORKBW_E_NOT_ENOUGH, BP_LOG_CHL_CORE, "Failed to add output live bandwidth cb.");
        BP_LOG(BP_LOG_ERROR, NETWORKBW_E_NOT_ENOUGH, BP_LOG_CHL_CORE,
               "Fail to Get start live output bw: u32TaskNo %u.", pstBw->u32TaskNo);
        return NETWORKBW_E_NOT_ENOUGH;
    }
    /* The announcement sees the total before this stream counts. */
    AnnounceLocked(acc);
    acc.u32LiveTotal += pstBw->u32LiveOutPutBW;
    return BP_OK;
}

uint32_t NETWORKBW_StopLiveOutputBw(const NETWORKBW_LIVE_OUTPUT_BW_S *pstBw)
{
    if (pstBw == nullptr)
        return BP_E_PARAM;
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    for (auto it = acc.lstLive.begin(); it != acc.lstLive.end(); ++it)
        if (it->u32TaskNo == pstBw->u32TaskNo) {
            const uint32_t u32Bw = it->u32LiveOutPutBW;
            acc.lstLive.erase(it);
            AnnounceLocked(acc);
            acc.u32LiveTotal = acc.u32LiveTotal > u32Bw ? acc.u32LiveTotal - u32Bw : 0;
            return BP_OK;
        }
    // An unknown task still triggers the measurement, because the playback rates asked of the
    // driver may have moved by themselves.
    AnnounceLocked(acc);
    return BP_OK;
}

uint32_t NETWORKBW_StartPlayBackOutputBw(uint32_t u32UserLoginHandle, uint32_t u32VodChlHandle,
                                         uint32_t *pu32Admitted)
{
    if (pu32Admitted == nullptr)
        return BP_E_PARAM;
    *pu32Admitted = 0;
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    const uint64_t u64Total = acc.u32LiveTotal + static_cast<uint64_t>(PlaybackTotalLocked(acc));
    const uint32_t u32Own = QueryBatch(&u32VodChlHandle, 1);
    // A full output refuses even a task already listed; BP_OK with *pu32Admitted 0 is the refusal.
    if (u64Total >= OutputMax())
        return BP_OK;
    for (const auto &st : acc.lstPlayback)
        if (st.u32VodChlHandle == u32VodChlHandle) {
            *pu32Admitted = 1;
            return BP_OK;
        }
    try {
        acc.lstPlayback.push_front(PlaybackRec{u32UserLoginHandle, u32VodChlHandle, u32Own});
    } catch (const std::bad_alloc &) {
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to malloc output playback bandwidth cb.");
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to add output playback bandwidth cb.");
        return BP_E_GENERAL;
    }
    // The new task is in the list by now, so unlike a new live stream it counts in this
    // measurement.
    AnnounceLocked(acc);
    *pu32Admitted = 1;
    return BP_OK;
}

void NETWORKBW_StopPlayBackOutputBw(uint32_t u32UserLoginHandle, uint32_t u32VodChlHandle)
{
    (void)u32UserLoginHandle;
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    for (auto it = acc.lstPlayback.begin(); it != acc.lstPlayback.end(); ++it)
        if (it->u32VodChlHandle == u32VodChlHandle) {
            acc.lstPlayback.erase(it);
            break;
        }
    AnnounceLocked(acc);
}

void NETWORKBW_GetTotals(NETWORKBW_TOTALS_S *pstTotals)
{
    // Takes and releases the input lock before the output lock is taken below, so the two are not
    // nested. Input and output figures may therefore stem from slightly different moments.
    const uint64_t u64Input = NETWORKBW_InputBwSum();
    pstTotals->u32InputBW = u64Input > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(u64Input);
    pstTotals->u32InputMaxBW = BoardKbps("netbw_input", NETWORKBW_INPUT_DEFAULT_KBPS);
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    pstTotals->u32OutputLiveBW = acc.u32LiveTotal;
    pstTotals->u32OutputPlayBackBW = PlaybackTotalLocked(acc);
    pstTotals->u32OutputMaxBW = OutputMax();
}

void NETWORKBW_OutputReset()
{
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    acc.lstLive.clear();
    acc.lstPlayback.clear();
    acc.u32LiveTotal = 0;
    acc.u32LastAnnounced = 0;
}

uint32_t NETWORKBW_Init()
{
    NETWORKBW_OutputReset();
    return BP_OK;
}

uint32_t NETWORKBW_QueryBandWidth(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QUERY_BANDWIDTH_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    // Without a response object there is nothing to send, so this failure ends without an answer
    // to the requester.
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Fail to create response message.");
        return u32Ret;
    }
    NETWORKBW_TOTALS_S stT{};
    NETWORKBW_GetTotals(&stT);
    // From here on a failure just sets u32Ret and falls through to Net_COMM_SendRsp, which gets
    // the error code. The figures enter the body after the encode has succeeded, copied as raw
    // bytes, so NETWORKBW_TOTALS_S must keep the field order and sizes of VMP_BANDWIDTH_S.
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Fail to decode message.");
    else if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Fail to encode response message.");
    else
        memcpy(pst->stBandwidth.Body(), &stT, sizeof(VMP_BANDWIDTH_S));
    if (u32Ret == BP_OK)
        BP_LOG(BP_LOG_DETAIL, 0, BP_LOG_CHL_CORE,
               "Get bw info: u32InputBW %u, u32InputMaxBW %u, u32OutputLiveBW %u, u32OutputPlayBackBW %u, "
               "u32OutputMaxBW %u.",
               stT.u32InputBW, stT.u32InputMaxBW, stT.u32OutputLiveBW, stT.u32OutputPlayBackBW, stT.u32OutputMaxBW);
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

void NETWORKBW_MtInput(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-16s%-12s%-12s%-16s%-16s%-16s", "DevType", "DevIndex", "MappingChlIndex",
               "ResType", "ChanelID", "IPCMainStream", "IPCAuxStream", "IPCThirdStream");
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    for (const auto &[k, st] : acc.mapBw)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-16u%-12u%-12u%-16u%-16u%-16u", st.stResCode.u8DevType,
                   st.stResCode.u8DevIndex, st.stResCode.u8MappingChlIndex, st.stResCode.u8ResType,
                   st.stResCode.u8ChlID, st.u32MainBw, st.u32SubBw, st.u32ThirdBw);
}

void NETWORKBW_MtLive(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-16s%-12s%-12s%-16s%-12s%-12s", "DevType", "DevIndex", "MappingChlIndex",
               "ResType", "ChanelID", "UserLoginHandle", "TaskNo", "LiveOutPutBW");
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    for (const auto &st : acc.lstLive)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-16u%-12u%-12u%-16u%-12u%-12u", st.stResCode.u8DevType,
                   st.stResCode.u8DevIndex, st.stResCode.u8MappingChlIndex, st.stResCode.u8ResType,
                   st.stResCode.u8ChlID, st.u32UserLoginHandle, st.u32TaskNo, st.u32LiveOutPutBW);
}

void NETWORKBW_MtPlayback(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-16s%-16s%-12s", "UserLoginHandle", "VodChlHandle", "DudBW");
    OutAccount &acc = Out();
    std::lock_guard<std::mutex> lk(acc.mtx);
    // u32DudBw is the figure from admission and may differ from what the driver reports now.
    for (const auto &st : acc.lstPlayback)
        BP_MtPrint(hMod, "\r\n %-16u%-16u%-12u", st.u32LoginHandle, st.u32VodChlHandle, st.u32DudBw);
}
