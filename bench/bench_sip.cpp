/*
 * MESSAGE transactions per second through the SIP adapter: a sipp UAC at
 * rising rates against one stack whose owner answers every MESSAGE 200
 * from its callback, next to the same UAC against a sipp UAS in the same
 * run (the peer's own ceiling on this machine). Prints one line per rate:
 * offered rate, then for both targets the successful transactions per
 * second of wall time and the failed calls (sipp's own counts), and the
 * CPU time this process spent per adapter transaction (steadier than the
 * rate on a loaded machine).
 *
 * The platform clock is virtual: a finished transaction stays in the
 * stack's bounded table for Timer J (32 s) and would fill it across rates,
 * so between rates the clock moves 40 s and the table drains. Each rate
 * offers no more calls than the table holds (2048 for the 64-channel
 * board); the sustained rate of a recorder is that bound over 32 s, by
 * design, and this measures how fast the layer works up to it.
 *   bench_sip [calls per rate] [rate...]   (defaults: 2000; 250 500 1000 2000 4000)
 * Exit 1 when the set-up fails or the adapter completes no call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/sip/sadpt_main.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

uint16_t g_usStack = 0;
std::atomic<uint32_t> g_u32Answered{0};

/* The owner: every MESSAGE answered 200 on the receive thread. */
void OnSai(const SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u32MsgType != SAI_MSG_MESSAGE)
        return;
    alignas(4) uint8_t au8Buf[256] = {};
    SAI_MSG_HEAD_S *pstRsp = reinterpret_cast<SAI_MSG_HEAD_S *>(au8Buf);
    SAI_CreatMsgHeader(pstMsg->usHandle, 0, pstMsg->rid, pstMsg->cid, pstMsg->did, pstMsg->tid, SAI_MSG_MESSAGE,
                       SAI_MSG_RSP_SUCCESS, pstRsp);
    SAI_IE_STATUS_LINE_S st = {};
    st.u16Status = 200;
    SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &st, sizeof(st), sizeof(au8Buf), pstRsp);
    if (SA_SipMsgSend(pstRsp) == 0)
        g_u32Answered++;
}

struct Result {
    double dPerSec = 0;
    long lFailed = -1;
    double dCpuUs = 0; /* this process's CPU time per successful call */
};

double CpuUs()
{
    rusage st = {};
    getrusage(RUSAGE_SELF, &st);
    return (st.ru_utime.tv_sec + st.ru_stime.tv_sec) * 1e6 + st.ru_utime.tv_usec + st.ru_stime.tv_usec;
}

/* One sipp UAC run of u32Calls at the rate against the port. */
Result RunUac(const TestRoot &root, uint16_t u16Target, uint32_t u32Rate, uint32_t u32Calls)
{
    static int s_s32Run = 0;
    std::string strStat = root.Dir() + "/uac" + std::to_string(s_s32Run++) + ".csv";
    std::vector<std::string> vecArgv = {"sipp", "127.0.0.1:" + std::to_string(u16Target), "-sf",
                                        TestSourceDir() + "/tests/sip/sadpt_bench_uac.xml", "-i", "127.0.0.1",
                                        "-p", std::to_string(VmpFreePort()), "-s", "34020000001320000009",
                                        "-m", std::to_string(u32Calls), "-r", std::to_string(u32Rate), "-rp", "1000",
                                        "-l", "5000", "-nostdin", "-timeout", "60s", "-buff_size", "4194304",
                                        "-trace_stat", "-stf", strStat, "-fd", "1"};
    auto t0 = std::chrono::steady_clock::now();
    double dCpu0 = CpuUs();
    TestProcess proc(vecArgv, root.Dir());
    int s32Code = -1;
    proc.Wait(120000, &s32Code);
    double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double dCpu = CpuUs() - dCpu0;
    Result st;
    long lOk = SippStatColumn(strStat, "SuccessfulCall(C)");
    st.lFailed = SippStatColumn(strStat, "FailedCall(C)");
    st.dPerSec = lOk > 0 ? static_cast<double>(lOk) / dSec : 0;
    st.dCpuUs = lOk > 0 ? dCpu / static_cast<double>(lOk) : 0;
    return st;
}

/* Finished transactions leave after Timer J: move the clock past it and
 * wait (real time) until the stack has reaped them. */
void DrainTable()
{
    SYS_ClockAdvance(40000);
    uint32_t u32Trans = 0;
    for (int i = 0; i < 200 && SA_StackInfo(g_usStack, nullptr, &u32Trans, nullptr) && u32Trans != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t u32Calls = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 2000;
    std::vector<uint32_t> vecRates;
    for (int i = 2; i < argc; i++)
        vecRates.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
    if (vecRates.empty())
        vecRates = {250, 500, 1000, 2000, 4000};
    TestRoot root({"analog_channels = 0", "digital_channels = 64"});
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    if (u32Calls == 0 || SA_Init(OnSai, SA_TRANS_UDP, 0, 1, &g_usStack) != 0) {
        fprintf(stderr, "bench_sip: no stack\n");
        return 1;
    }
    uint16_t u16Stack = 0;
    SA_StackInfo(g_usStack, &u16Stack, nullptr, nullptr);
    uint16_t u16Uas = VmpFreePort();
    TestProcess uas({"sipp", "-sf", TestSourceDir() + "/tests/sip/sadpt_bench_uas.xml", "-i", "127.0.0.1", "-p",
                     std::to_string(u16Uas), "-nostdin", "-buff_size", "4194304"},
                    root.Dir());
    /* sipp's UAS is up once its port is taken. */
    for (int i = 0; i < 500; i++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        st.sin_port = htons(u16Uas);
        bool bTaken = bind(fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0;
        close(fd);
        if (bTaken)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    printf("%-8s %-14s %-8s %-12s %-14s %-8s\n", "rate/s", "adapter tr/s", "failed", "CPU us/tr", "sipp UAS tr/s",
           "failed");
    double dBest = 0;
    for (uint32_t u32Rate : vecRates) {
        Result stA = RunUac(root, u16Stack, u32Rate, u32Calls);
        DrainTable();
        Result stB = RunUac(root, u16Uas, u32Rate, u32Calls);
        printf("%-8u %-14.0f %-8ld %-12.0f %-14.0f %-8ld\n", u32Rate, stA.dPerSec, stA.lFailed, stA.dCpuUs, stB.dPerSec,
               stB.lFailed);
        fflush(stdout);
        dBest = std::max(dBest, stA.dPerSec);
    }
    uas.Kill();
    if (dBest <= 0) {
        fprintf(stderr, "bench_sip: the adapter completed no call (%u answered)\n", g_u32Answered.load());
        return 1;
    }
    return 0;
}
