/*
 * Camera-alarm benchmark, one command: 16 producer threads put motion
 * alarms of an online, armed camera into the camera manager's queue (2048
 * nodes, one thread woken by the producers), and the camera manager reports
 * each to a test "alarm" module as 10202. In the same run the same alarms go
 * through a bare queue (one mutex, a list of at most 2048 records, a
 * condition variable that wakes its one consumer at once) to the same
 * report. Printed per queue: alarms queued and reported per second, refused
 * (queue full) and the time to drain, and the ratio of the two.
 *
 * Then the paced case of a recorder of 64 cameras: 64 producers, each at
 * 100 and at 1000 alarms a second, evenly spaced, through both queues; no
 * alarm may be refused at these rates.
 *
 *   bench_alarm [seconds per run (3)] [runs (3)]
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_modules.h"
#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace {

using Clock = std::chrono::steady_clock;
using bench::StartModule;
constexpr uint32_t kProducers = 16;
constexpr uint32_t kCameras = 64;
constexpr uint8_t kMapping = 3;

std::atomic<uint64_t> g_u64Reported{0};

uint32_t AlarmProc(BP_MSG_HEAD_S *pstMsg, void *)
{
    if (pstMsg->u16Command == VMP_MSG_ALARM_REPORT)
        g_u64Reported.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

uint32_t QuietProc(BP_MSG_HEAD_S *, void *) { return 0; }

OAG_ALARM_INFO_S MotionAlarm(uint32_t u32Seq)
{
    OAG_ALARM_INFO_S st = {};
    snprintf(st.DevCode, sizeof(st.DevCode), "IPC%u", kMapping);
    st.AlarmType = (u32Seq & 1) != 0 ? 1 : 1001;
    st.ChlInd = 1;
    st.ChlTotalNum = 1;
    st.lReserved = -1;
    return st;
}

struct Figures {
    double dQueued = 0;   /* per second */
    double dReported = 0; /* per second, during the run */
    uint64_t u64Refused = 0;
    double dDrainMs = 0;
};

/* The bare queue: one mutex, a bounded list, one consumer woken at once. */
class BareQueue {
public:
    explicit BareQueue(size_t ulMax) : m_ulMax(ulMax), m_thr([this] { Consume(); }) {}
    ~BareQueue()
    {
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_bStop = true;
        }
        m_cv.notify_one();
        m_thr.join();
    }
    bool Push(const OAG_ALARM_INFO_S &st)
    {
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            if (m_lst.size() >= m_ulMax)
                return false;
            m_lst.push_back(st);
        }
        m_cv.notify_one();
        return true;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_lst.size() + (m_bBusy ? 1 : 0);
    }

private:
    void Consume()
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        for (;;) {
            m_cv.wait(lk, [&] { return m_bStop || !m_lst.empty(); });
            if (m_lst.empty())
                return;
            OAG_ALARM_INFO_S st = m_lst.front();
            m_lst.pop_front();
            m_bBusy = true;
            lk.unlock();
            (void)OAG_Mgr_ProcAlarmReport(&st);
            lk.lock();
            m_bBusy = false;
        }
    }
    size_t m_ulMax;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::list<OAG_ALARM_INFO_S> m_lst;
    bool m_bStop = false;
    bool m_bBusy = false;
    std::thread m_thr;
};

/* u32Producers threads put alarms until the end of the run through fnPut
 * (false: refused), each u32Rate a second evenly spaced (0: as fast as it
 * goes); then the queue drains (fnLeft gives what is left). */
template <class Put, class Left>
Figures Run(uint32_t u32Sec, uint32_t u32Producers, uint32_t u32Rate, Put fnPut, Left fnLeft)
{
    std::atomic<uint64_t> u64Queued{0};
    std::atomic<uint64_t> u64Refused{0};
    const uint64_t u64Start = g_u64Reported.load();
    const Clock::time_point tBegin = Clock::now();
    const Clock::time_point tEnd = tBegin + std::chrono::seconds(u32Sec);
    std::vector<std::thread> vecThr;
    for (uint32_t t = 0; t < u32Producers; t++) {
        vecThr.emplace_back([&, t] {
            uint32_t u32Seq = t;
            uint64_t u64Sent = 0;
            for (;;) {
                if (u32Rate != 0) {
                    /* paced producers are spread over one period */
                    const Clock::time_point tNext =
                        tBegin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     (static_cast<double>(u64Sent) + 1.0 * t / u32Producers) / u32Rate));
                    if (tNext >= tEnd)
                        break;
                    std::this_thread::sleep_until(tNext);
                } else if (Clock::now() >= tEnd) {
                    break;
                }
                u64Sent++;
                if (fnPut(MotionAlarm(u32Seq++))) {
                    u64Queued.fetch_add(1, std::memory_order_relaxed);
                } else {
                    u64Refused.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread &thr : vecThr)
        thr.join();
    const uint64_t u64AtEnd = g_u64Reported.load();
    const Clock::time_point tStop = Clock::now();
    while (fnLeft() != 0 || g_u64Reported.load() - u64Start < u64Queued.load()) {
        if (Clock::now() - tStop > std::chrono::seconds(30))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double dSec = std::chrono::duration<double>(tStop - tBegin).count();
    Figures st;
    st.dQueued = static_cast<double>(u64Queued.load()) / dSec;
    st.dReported = static_cast<double>(u64AtEnd - u64Start) / dSec;
    st.u64Refused = u64Refused.load();
    st.dDrainMs = std::chrono::duration<double, std::milli>(Clock::now() - tStop).count();
    return st;
}

bool PutOwn(const OAG_ALARM_INFO_S &st)
{
    OAG_ALARM_NODE_S *pstNode = OAG_Alarm_MallocNode();
    if (pstNode == nullptr)
        return false;
    *pstNode->pstInfo = st;
    if (OAG_Alarm_AddNode(pstNode) == 0)
        return true;
    OAG_Alarm_FreeNode(pstNode);
    return false;
}

void Print(const char *pszName, uint32_t u32Run, const Figures &st)
{
    printf("%-28s run %u  queued/s %10.0f  reported/s %10.0f  refused %10llu  drain %8.1f ms\n", pszName, u32Run,
           st.dQueued, st.dReported, static_cast<unsigned long long>(st.u64Refused), st.dDrainMs);
}

/* Arms motion of the camera through 10201, as the schedule side does. */
void ArmMotion(uint32_t hPlan)
{
    uint32_t u32MgrId = 0;
    (void)BP_GetModuleID(hPlan, "oag_mgr", &u32MgrId);
    VMP_OBJ_PTR<VMP_ALARM_GUARD_MSG_S> pstObj(VMP_CreateAlarmGuardMsg(BP_ModIdOfHandle(hPlan), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        fprintf(stderr, "guard request not built\n");
        exit(1);
    }
    VMP_RES_CODE_S stCode = {17, 0, kMapping, 0, 1, 0, 0, static_cast<uint8_t>(kMapping + 4)};
    *pstObj->stGuardPlan.Body() = VMP_GUARD_PLAN_S{stCode, CORE_GUARD_MOTION, 1};
    VMP_SetReqMsgHead(VMP_MSG_ALARM_GUARD, 1, BP_ModIdOfHandle(hPlan), u32MgrId, hPlan, pstObj.get());
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_SendSyncMsg(hPlan, u32MgrId, pstObj->pstReqMsg, 5, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    if (u32Ret != 0 || pstRsp == nullptr || pstRsp->u8Type != BP_MSG_TYPE_RSP_OK) {
        fprintf(stderr, "arming failed: %u\n", u32Ret);
        exit(1);
    }
    BP_FreeMsgData(pstRsp);
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 3;
    const uint32_t u32Runs = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 3;
    TestRoot stRoot({"analog_channels = 4", "digital_channels = 16"});
    BP_LOG_SetLevel(BP_LOG_ERROR);
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0) {
        fprintf(stderr, "configuration store did not open\n");
        return 1;
    }
    (void)StartModule("alarm", AlarmProc);
    for (const char *psz : {"smart", "rm", "conf", "spnp", "net", "ptz", "mt", "media"})
        (void)StartModule(psz, QuietProc);
    const uint32_t hPlan = StartModule("plan", QuietProc);
    CORE_MOD_S *pstMgr = Module_OagMgr_Create("oag_mgr");
    if (pstMgr == nullptr || Module_Reg(pstMgr) != 0 || Module_Start(pstMgr) != 0) {
        fprintf(stderr, "oag_mgr did not start\n");
        return 1;
    }
    CFG_IPC_INFO_S stInfo = {};
    stInfo.stResCode = {17, 0, kMapping, 0, 1, 0, 0, static_cast<uint8_t>(kMapping + 4)};
    stInfo.u8Protocol = OAG_LINEIN_RTSP;
    stInfo.u16Port = VmpClosedPort(); /* no camera answers: never a built-in port */
    OAG_DEV_LIST_S *pstDev = OAG_Dev_NewFromCfg(&stInfo);
    if (pstDev == nullptr || OAG_Dev_AddDev(pstDev) != 0) {
        fprintf(stderr, "camera record not added\n");
        return 1;
    }
    ArmMotion(hPlan);
    pstDev->u8Status = OAG_DEV_STATE_ONLINE; /* after arming: no camera to ask */

    printf("camera alarms, %u producers, %u s per run\n", kProducers, u32Sec);
    for (uint32_t r = 1; r <= u32Runs; r++) {
        Figures stOwn = Run(u32Sec, kProducers, 0, PutOwn, [] { return OAG_Alarm_NodeNum(); });
        Print("queue (2048, woken)", r, stOwn);
        BareQueue stBare(OAG_ALARM_QUEUE_MAX);
        Figures stBareFig = Run(
            u32Sec, kProducers, 0, [&](const OAG_ALARM_INFO_S &st) { return stBare.Push(st); },
            [&] { return stBare.Size(); });
        Print("bare mutex + list (2048)", r, stBareFig);
        printf("%-28s run %u  queued %.2f  reported %.2f\n", "ratio queue/bare", r,
               stOwn.dQueued / std::max(stBareFig.dQueued, 1.0), stOwn.dReported / std::max(stBareFig.dReported, 1.0));
    }
    printf("paced: %u cameras, %u s per run\n", kCameras, u32Sec);
    for (uint32_t u32Rate : {100u, 1000u}) {
        char szName[64];
        Figures stOwn = Run(u32Sec, kCameras, u32Rate, PutOwn, [] { return OAG_Alarm_NodeNum(); });
        snprintf(szName, sizeof(szName), "queue, %u/s per camera", u32Rate);
        Print(szName, 1, stOwn);
        BareQueue stBare(OAG_ALARM_QUEUE_MAX);
        Figures stBareFig = Run(
            u32Sec, kCameras, u32Rate, [&](const OAG_ALARM_INFO_S &st) { return stBare.Push(st); },
            [&] { return stBare.Size(); });
        snprintf(szName, sizeof(szName), "bare, %u/s per camera", u32Rate);
        Print(szName, 1, stBareFig);
    }
    printf("queue refused in all (its own count): %llu\n", static_cast<unsigned long long>(OAG_Alarm_RefusedNum()));
    OAG_Dev_DelAllDev(); /* the camera record goes with its list */
    return 0;
}
