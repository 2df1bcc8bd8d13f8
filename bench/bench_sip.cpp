/*
 * MESSAGE transactions per second through the SIP adapter: a sipp UAC at
 * rising rates against one stack whose owner answers every MESSAGE 200
 * from its callback, next to the same UAC against a sipp UAS in the same
 * run (the peer's own ceiling on this machine). Prints one line per rate:
 * offered rate, completed transactions per second and failed calls for
 * both targets.
 *   bench_sip [calls per rate]   (default 3000)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/sip/sadpt_main.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

uint16_t g_usStack = 0;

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
    SA_SipMsgSend(pstRsp);
}

uint16_t FreeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    socklen_t len = sizeof(st);
    getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len);
    close(fd);
    return ntohs(st.sin_port);
}

struct Result {
    double dPerSec;
    int s32Code;
};

/* One sipp UAC run of u32Calls at the rate against the port. */
Result RunUac(const TestRoot &root, uint16_t u16Target, uint32_t u32Rate, uint32_t u32Calls)
{
    std::vector<std::string> vecArgv = {"sipp", "127.0.0.1:" + std::to_string(u16Target), "-sf",
                                        TestSourceDir() + "/tests/sip/sadpt_bench_uac.xml", "-i", "127.0.0.1",
                                        "-p", std::to_string(FreeUdpPort()), "-s", "34020000001320000009",
                                        "-m", std::to_string(u32Calls), "-r", std::to_string(u32Rate), "-rp", "1000",
                                        "-l", "5000", "-nostdin", "-timeout", "60s", "-buff_size", "4194304"};
    auto t0 = std::chrono::steady_clock::now();
    TestProcess proc(vecArgv, root.Dir());
    int s32Code = -1;
    proc.Wait(120000, &s32Code);
    double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {u32Calls / dSec, s32Code};
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t u32Calls = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 3000;
    TestRoot root({"analog_channels = 0", "digital_channels = 64"});
    if (SA_Init(OnSai, SA_TRANS_UDP, 0, 1, &g_usStack) != 0) {
        fprintf(stderr, "no stack\n");
        return 1;
    }
    uint16_t u16Stack = 0;
    SA_StackInfo(g_usStack, &u16Stack, nullptr, nullptr);
    uint16_t u16Uas = FreeUdpPort();
    TestProcess uas({"sipp", "-sf", TestSourceDir() + "/tests/sip/sadpt_bench_uas.xml", "-i", "127.0.0.1", "-p",
                     std::to_string(u16Uas), "-nostdin", "-buff_size", "4194304"},
                    root.Dir());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    printf("%-10s %-16s %-8s %-16s %-8s\n", "rate/s", "adapter tr/s", "exit", "sipp UAS tr/s", "exit");
    for (uint32_t u32Rate : {250u, 500u, 1000u, 2000u, 4000u}) {
        Result stA = RunUac(root, u16Stack, u32Rate, u32Calls);
        Result stB = RunUac(root, u16Uas, u32Rate, u32Calls);
        printf("%-10u %-16.0f %-8d %-16.0f %-8d\n", u32Rate, stA.dPerSec, stA.s32Code, stB.dPerSec, stB.s32Code);
        fflush(stdout);
    }
    uas.Kill();
    return 0;
}
