/*
 * Helpers of the benchmarks that drive real modules from test modules:
 * start a bare module, find a module's id, build a one-IE request, and
 * send alarm reports with a bounded number in flight.
 */
#ifndef NVR_BENCH_MODULES_H
#define NVR_BENCH_MODULES_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/bp/bp.h"
#include "src/main/core_main.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace bench {

/* A registered, started module with the frame's default mask; exits on failure. */
inline uint32_t StartModule(const char *pszName, BP_MSG_PROC_PF pfn)
{
    CORE_MOD_INFO_S stInfo = {};
    snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    if (BP_ModInit(&stInfo, &hMod) != 0 || BP_RegMsgProc(hMod, pfn, nullptr) != 0 || BP_ModStart(hMod) != 0) {
        fprintf(stderr, "module %s did not start\n", pszName);
        exit(1);
    }
    return hMod;
}

inline uint32_t ModId(uint32_t hMod, const char *pszName)
{
    uint32_t u32Id = 0;
    if (BP_GetModuleID(hMod, pszName, &u32Id) != 0) {
        fprintf(stderr, "no module %s\n", pszName);
        exit(1);
    }
    return u32Id;
}

inline BP_MSG_HEAD_S *MakeMsg(uint32_t u32Owner, uint16_t u16Cmd, uint16_t u16Ie, const void *pBody, uint16_t u16Len)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    BP_MSG_IE_S *pstIe = nullptr;
    if (BP_AllocMsgData(u32Owner, &pstMsg) != 0 || BP_AddMsgIEOne(pstMsg, u16Ie, u16Len, &pstIe) != 0) {
        fprintf(stderr, "message not built\n");
        exit(1);
    }
    memcpy(BP_IeBody(pstIe), pBody, u16Len);
    pstMsg->u16Command = u16Cmd;
    return pstMsg;
}

/*
 * Sends motion starts and ends of stRes as 10202 to u32Dst for u32Sec
 * seconds, with at most u64Window alarms for which fnDone() (alarms fully
 * received) has not yet counted; then waits until every alarm is counted.
 * Answers alarms per second from the first send to the last receipt.
 */
template <class DONE>
double SendAlarms(uint32_t hSender, uint32_t u32SenderId, uint32_t u32Dst, const VMP_RES_CODE_S &stRes,
                  uint32_t u32Sec, uint64_t u64Window, DONE fnDone)
{
    using Clock = std::chrono::steady_clock;
    VMP_ALARM_EVENT_S stIe = {0, stRes, 1, 0, 0};
    BP_MSG_HEAD_S *pstMsg = MakeMsg(u32SenderId, VMP_MSG_ALARM_REPORT, VMP_IE_ALARM_EVENT, &stIe, sizeof(stIe));
    auto *pstBody = reinterpret_cast<VMP_ALARM_EVENT_S *>(reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN + 4);
    uint64_t u64Sent = 0;
    const auto tStart = Clock::now();
    const auto tEnd = tStart + std::chrono::seconds(u32Sec);
    while (Clock::now() < tEnd) {
        while (u64Sent - fnDone() >= u64Window)
            std::this_thread::yield();
        pstBody->u32Serial = static_cast<uint32_t>(u64Sent);
        pstBody->u16AlarmType = (u64Sent & 1) == 0 ? 1 : 1001;
        pstMsg->u32SeqNum = static_cast<uint32_t>(u64Sent) & 0x0FFFFFFFu;
        if (BP_SendAsyncMsg(hSender, u32Dst, pstMsg) != 0) {
            fprintf(stderr, "send failed\n");
            exit(1);
        }
        u64Sent++;
    }
    while (fnDone() < u64Sent)
        std::this_thread::yield();
    const double dSec = std::chrono::duration<double>(Clock::now() - tStart).count();
    BP_FreeMsgData(pstMsg);
    return static_cast<double>(u64Sent) / dSec;
}

} // namespace bench

#endif
