/*
 * Alarm-gate benchmark, one command: a sender module reports motion starts
 * and ends of an armed camera to the real "alarm" module as 10202; the
 * gate checks arming, writes the operation log, keeps the active list and
 * broadcasts each alarm (major 0) to a receiver module that counts them.
 * In the same run the platform's bare road: the same 10202 messages to a
 * module whose handler only raises a 32-byte event to the same receiver.
 * At most 256 alarms are in flight. Printed per road: alarms per second
 * from send to receipt.
 *
 *   bench_alarm_gate [seconds per run (3)] [runs (3)]
 */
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
#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/test_root.h"

namespace {

using bench::MakeMsg;
using bench::ModId;
using bench::StartModule;
constexpr uint64_t kWindow = 256;
constexpr uint32_t kBareMajor = 77;

std::atomic<uint64_t> g_u64Received{0};
uint32_t g_hBare = 0;

void OnEvent(const BP_EVENT_S *, void *) { g_u64Received.fetch_add(1, std::memory_order_relaxed); }

uint32_t QuietProc(BP_MSG_HEAD_S *, void *) { return 0; }

/* The bare road: one event per message, nothing else. */
uint32_t BareProc(BP_MSG_HEAD_S *pstMsg, void *)
{
    uint8_t au8Data[32] = {};
    memcpy(au8Data, reinterpret_cast<const uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN + 4, 20);
    BP_EVENT_S stEv = {.u32Major = kBareMajor, .u32Minor = 1, .u32DataLen = sizeof(au8Data), .pData = au8Data};
    (void)BP_SendEvent(g_hBare, &stEv);
    return 0;
}

const VMP_RES_CODE_S kCam = {17, 0, 1, 0, 1, 0, 0, 1};

double Run(uint32_t hSender, uint32_t u32SenderId, uint32_t u32Dst, uint32_t u32Sec)
{
    g_u64Received.store(0);
    return bench::SendAlarms(hSender, u32SenderId, u32Dst, kCam, u32Sec, kWindow,
                             [] { return g_u64Received.load(std::memory_order_relaxed); });
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 3;
    const uint32_t u32Runs = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 3;
    auto pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels=0", "digital_channels=16"});
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0 || BP_LOG_SpecLogInit(0) != 0) {
        fprintf(stderr, "store or log did not open\n");
        return 1;
    }
    (void)StartModule("oag_ctrl", QuietProc);
    const uint32_t hSender = StartModule("benchsrc", QuietProc);
    const uint32_t hRecv = StartModule("benchrecv", QuietProc);
    g_hBare = StartModule("benchbare", BareProc);
    for (uint32_t u32Major : {0u, kBareMajor}) {
        const BP_EVENT_REG_S stReg = {.u32Major = u32Major, .u32MinorMask = 0xFFFFFFFFu, .pfnProc = OnEvent,
                                      .pArg = nullptr};
        (void)BP_RegEvent(hRecv, &stReg);
    }
    CORE_MOD_S *pstAlarm = Module_Alarm_Create("alarm");
    if (pstAlarm == nullptr || Module_Reg(pstAlarm) != 0 || Module_Start(pstAlarm) != 0) {
        fprintf(stderr, "alarm module did not start\n");
        return 1;
    }
    const uint32_t u32SenderId = ModId(hSender, "benchsrc");
    /* Arm the camera's motion as the schedule engine would. */
    VMP_GUARD_PLAN_S stPlan = {kCam, 3, 1};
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
    printf("%-34s %14s\n", "road (10202 -> event -> receiver)", "alarms/s");
    for (uint32_t r = 0; r < u32Runs; r++) {
        const double dGate = Run(hSender, u32SenderId, pstAlarm->u32ModId, u32Sec);
        const double dBare = Run(hSender, u32SenderId, u32BareId, u32Sec);
        printf("run %u %-28s %14.0f\n", r + 1, "alarm gate", dGate);
        printf("run %u %-28s %14.0f  (gate %.0f%% of it)\n", r + 1, "bare platform", dBare, 100.0 * dGate / dBare);
    }
    BP_LOG_SpecLogClose();
    return 0;
}
