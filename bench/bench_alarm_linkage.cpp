/*
 * Alarms through the gate and the linkage, one command: a sender module
 * reports motion starts and ends of an armed local channel to the real
 * "alarm" module as 10202; the gate broadcasts each alarm (major 0); the
 * real "linkage" module reads the channel's rule {record 1, snapshot 1}
 * and sends 300 to "stor" and 739 to "snap", two modules that only count
 * what they get. In the same run the platform's bare road of the same
 * shape: the same 10202 to a module that raises one event, whose listener
 * sends one message to each of the two counting modules. At most 256 alarms
 * are in flight. Printed per road: alarms per second from send to the
 * receipt of the alarm's last message.
 *
 *   bench_alarm_linkage [seconds per run (3)] [runs (3)]
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "bench/bench_modules.h"
#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/test_root.h"

namespace {

using bench::MakeMsg;
using bench::ModId;
using bench::StartModule;
constexpr uint64_t kWindow = 256;
constexpr uint32_t kBareMajor = 78;

std::atomic<uint64_t> g_u64Rec{0};
std::atomic<uint64_t> g_u64Snap{0};
uint32_t g_hBare = 0;
uint32_t g_hBareLink = 0;
uint32_t g_u32StorId = 0;
uint32_t g_u32SnapId = 0;
BP_MSG_HEAD_S *g_pstBareRec = nullptr;
BP_MSG_HEAD_S *g_pstBareSnap = nullptr;

uint32_t QuietProc(BP_MSG_HEAD_S *, void *) { return 0; }
uint32_t StorProc(BP_MSG_HEAD_S *pstMsg, void *)
{
    if (pstMsg->u8Type == BP_MSG_TYPE_REQ)
        g_u64Rec.fetch_add(1, std::memory_order_relaxed);
    return 0;
}
uint32_t SnapProc(BP_MSG_HEAD_S *pstMsg, void *)
{
    if (pstMsg->u8Type == BP_MSG_TYPE_REQ)
        g_u64Snap.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/* The bare road: one event per message ... */
uint32_t BareProc(BP_MSG_HEAD_S *pstMsg, void *)
{
    uint8_t au8Data[32] = {};
    memcpy(au8Data, reinterpret_cast<const uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN + 4, 20);
    BP_EVENT_S stEv = {.u32Major = kBareMajor, .u32Minor = 1, .u32DataLen = sizeof(au8Data), .pData = au8Data};
    (void)BP_SendEvent(g_hBare, &stEv);
    return 0;
}
/* ... and one message to each counting module per event. */
void BareLink(const BP_EVENT_S *, void *)
{
    (void)BP_SendAsyncMsg(g_hBareLink, g_u32StorId, g_pstBareRec);
    (void)BP_SendAsyncMsg(g_hBareLink, g_u32SnapId, g_pstBareSnap);
}

/* Local channel 1: counted as registered, armed in the board. */
const VMP_RES_CODE_S kChl = {16, 0, 1, 0, 1, 0, 0, 1};

/* An alarm is received when both its record and snapshot messages came. */
double Run(uint32_t hSender, uint32_t u32SenderId, uint32_t u32Dst, uint32_t u32Sec)
{
    g_u64Rec.store(0);
    g_u64Snap.store(0);
    return bench::SendAlarms(hSender, u32SenderId, u32Dst, kChl, u32Sec, kWindow, [] {
        return std::min(g_u64Rec.load(std::memory_order_relaxed), g_u64Snap.load(std::memory_order_relaxed));
    });
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 3;
    const uint32_t u32Runs = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 3;
    auto pRoot = std::make_unique<TestRoot>(
        std::vector<std::string>{"analog_channels=1", "digital_channels=0", "alarm_in=0", "alarm_out=0"});
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0 || BP_LOG_SpecLogInit(0) != 0 ||
        DRV_Init() != 0) {
        fprintf(stderr, "store, log or board did not open\n");
        return 1;
    }
    CORE_LINKAGE_CFG_S stCfg{};
    if (CORE_LinkageInit(&stCfg.stRule) != 0) {
        fprintf(stderr, "no rule memory\n");
        return 1;
    }
    stCfg.stRule.u16AlarmType = 1;
    stCfg.stRule.u16ActFlag = LINK_ACT_RECORD | LINK_ACT_SNAP;
    stCfg.stRule.pu32RecChlMap[0] = 0x1;
    stCfg.stRule.pu32SnapChlMap[0] = 0x1;
    const uint32_t u32Set = LINK_SetCfg(CFG_LINKAGE_CMD, &kChl, &stCfg.stRule);
    CORE_LinkageDeInit(&stCfg.stRule);
    if (u32Set != 0) {
        fprintf(stderr, "rule not stored\n");
        return 1;
    }
    for (const char *psz : {"oag_ctrl", "mmi", "conf", "net", "ptz", "ga"})
        (void)StartModule(psz, QuietProc);
    const uint32_t hSender = StartModule("benchsrc", QuietProc);
    const uint32_t hStor = StartModule("stor", StorProc);
    (void)StartModule("snap", SnapProc);
    g_hBare = StartModule("benchbare", BareProc);
    g_hBareLink = StartModule("benchlink", QuietProc);
    const BP_EVENT_REG_S stReg = {.u32Major = kBareMajor, .u32MinorMask = 0xFFFFFFFFu, .pfnProc = BareLink,
                                  .pArg = nullptr};
    (void)BP_RegEvent(g_hBareLink, &stReg);
    g_u32StorId = ModId(hStor, "stor");
    g_u32SnapId = ModId(hStor, "snap");
    const uint32_t u32LinkId = ModId(hStor, "benchlink");
    VMP_RECORD_CTRL_S stCtl = {2, 1};
    g_pstBareRec = MakeMsg(u32LinkId, VMP_MSG_RECORD_CTRL, VMP_IE_RECORD_CTRL, &stCtl, sizeof(stCtl));
    g_pstBareSnap = MakeMsg(u32LinkId, VMP_MSG_PIC_GRAB_CTRL, VMP_IE_RECORD_CTRL, &stCtl, sizeof(stCtl));

    CORE_MOD_S *pstAlarm = Module_Alarm_Create("alarm");
    CORE_MOD_S *pstLink = Module_Linkage_Create("linkage");
    for (CORE_MOD_S *pst : {pstAlarm, pstLink})
        if (pst == nullptr || Module_Reg(pst) != 0 || Module_Start(pst) != 0) {
            fprintf(stderr, "alarm or linkage module did not start\n");
            return 1;
        }
    const uint32_t u32SenderId = ModId(hSender, "benchsrc");
    /* Arm the channel's motion as the schedule engine would. */
    VMP_GUARD_PLAN_S stPlan = {kChl, 3, 1};
    BP_MSG_HEAD_S *pstArm =
        MakeMsg(u32SenderId, VMP_MSG_ALARM_GUARD_PLAN_INNER, VMP_IE_GUARD_PLAN, &stPlan, sizeof(stPlan));
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (BP_SendSyncMsg(hSender, pstAlarm->u32ModId, pstArm, 5, &pstRsp) != 0 || pstRsp->u16Status != 0) {
        fprintf(stderr, "arming failed\n");
        return 1;
    }
    BP_FreeMsgData(pstRsp);
    BP_FreeMsgData(pstArm);

    const uint32_t u32BareId = ModId(hSender, "benchbare");
    printf("%-40s %14s\n", "road (10202 -> event -> 300 + 739)", "alarms/s");
    for (uint32_t r = 0; r < u32Runs; r++) {
        const double dLink = Run(hSender, u32SenderId, pstAlarm->u32ModId, u32Sec);
        const double dBare = Run(hSender, u32SenderId, u32BareId, u32Sec);
        printf("run %u %-34s %14.0f\n", r + 1, "alarm gate + linkage", dLink);
        printf("run %u %-34s %14.0f  (linkage road %.0f%% of it)\n", r + 1, "bare platform", dBare,
               100.0 * dLink / dBare);
    }
    BP_FreeMsgData(g_pstBareRec);
    BP_FreeMsgData(g_pstBareSnap);
    BP_LOG_SpecLogClose();
    return 0;
}
