/*
 * DeviceInfo queries answered per second by the GB/T 28181 device side: a
 * sipp UAC at rising rates sends one DeviceInfo MESSAGE per call to the
 * real "sgs_ctrl" and "sgs_dim" modules (the stack, the sender check, the
 * 11016 hop, a block, the 600 request to a fake "conf" and the MANSCDP
 * answer to the platform), next to the same MESSAGEs answered 200 by a
 * bare adapter stack in the same run (the layer underneath on this
 * machine). The platform is a socket of this process that answers every
 * request 200 at once. Prints one line per rate: offered rate, then for
 * both targets the successful calls per second of wall time and the failed
 * calls (sipp's own counts), the answers the platform received, and what
 * the device side's run left on the heap (the finished transactions it
 * holds for 32 s).
 *
 * Then the same queries while strangers flood: 32 loopback addresses other
 * than the platform's send MESSAGE queries and REGISTERs as fast as one
 * thread can, to the device side, then to a plain sipp UAS (the reference
 * peer answering every MESSAGE 200) under the same flood. One line per
 * rate: the queries answered a second and failed at each target, the
 * flood's own rate while each ran, and the device side's heap growth.
 *
 * The clock is virtual; between rates it moves 40 s so the stacks' tables
 * and any block left drain; during a flood it keeps the pace of real time
 * (the strangers' budgets fill as on a box). A query beyond the block
 * bound, or beyond the stack's table (a finished transaction is held for
 * 32 s; 1024 + 16 per channel, 1,280 here), is refused 503 and counts as
 * failed: keep the calls of a run within 1,280.
 *   bench_sgs [calls per rate] [rate...] [-f seconds]
 *     (defaults: 1000; 100 200 400 800; under the flood as many calls as
 *     the rate gives in the seconds of -f, else the same calls per rate;
 *     -f 30 at 40/s is the longest flood within the table)
 * Exit 1 when the set-up fails or the device side answers no query.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/adpt.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/fake_module.h"
#include "tests/support/sip_flood.h"
#include "tests/support/sip_platform.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

uint16_t g_usStack = 0;

/* The bare stack's owner: every MESSAGE answered 200 on the receive thread. */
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
    (void)SA_SipMsgSend(pstRsp);
}

struct Result {
    double dPerSec = 0;
    long lFailed = -1;
};

/* One DeviceInfo query per call. */
const char *const kUac = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="device info uac">
  <send retrans="500">
    <![CDATA[
      MESSAGE sip:34020000002000000001@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];rport;branch=[branch]
      From: <sip:34020000002000000099@[local_ip]:[local_port]>;tag=[pid]b[call_number]
      To: <sip:34020000002000000001@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 20 MESSAGE
      Max-Forwards: 70
      Content-Type: Application/MANSCDP+xml
      Content-Length: [len]

      <?xml version="1.0"?><Query><CmdType>DeviceInfo</CmdType><SN>[call_number]</SN><DeviceID>34020000002000000001</DeviceID></Query>
    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

Result RunUac(const TestRoot &root, uint16_t u16Target, uint32_t u32Rate, uint32_t u32Calls)
{
    static int s_s32Run = 0;
    const std::string strStat = root.Dir() + "/uac" + std::to_string(s_s32Run++) + ".csv";
    const std::vector<std::string> vecArgv = {
        "sipp", "127.0.0.1:" + std::to_string(u16Target), "-sf", root.Dir() + "/device_info.xml", "-i", "127.0.0.1",
        "-p", std::to_string(VmpFreePort()), "-m", std::to_string(u32Calls), "-r", std::to_string(u32Rate), "-rp",
        "1000", "-l", "5000", "-nostdin", "-timeout", "60s", "-buff_size", "4194304", "-trace_stat", "-stf", strStat,
        "-fd", "1"};
    const auto t0 = std::chrono::steady_clock::now();
    TestProcess proc(vecArgv, root.Dir());
    int s32Code = -1;
    proc.Wait(120000, &s32Code);
    const double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Result st;
    const long lOk = SippStatColumn(strStat, "SuccessfulCall(C)");
    st.lFailed = SippStatColumn(strStat, "FailedCall(C)");
    st.dPerSec = lOk > 0 ? static_cast<double>(lOk) / dSec : 0;
    return st;
}

void Drain()
{
    SYS_ClockAdvance(40000);
    for (int i = 0; i < 200 && DIM_IM_Count() != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

const char *const kStrangerQuery = "<?xml version=\"1.0\"?><Query><CmdType>DeviceStatus</CmdType><SN>7</SN>"
                                   "<DeviceID>34020000002000000001</DeviceID></Query>";

struct Flooded {
    Result stQueries;
    double dFloodPerSec = 0;
};

/* The UAC's queries to a target while 32 strangers flood it. */
Flooded RunFlooded(const TestRoot &root, uint16_t u16Target, uint32_t u32Rate, uint32_t u32Calls)
{
    Flooded st;
    RealPaceClock stClock;
    SipFlood stFlood(u16Target, 2, 32,
                     {{"MESSAGE", "34020000002000000077", kStrangerQuery}, {"REGISTER", "34020000001320000077", ""}});
    stFlood.Start();
    st.stQueries = RunUac(root, u16Target, u32Rate, u32Calls);
    stFlood.Stop();
    st.dFloodPerSec = stFlood.Rate();
    return st;
}

/* The port a process has bound on 127.0.0.1 is taken once it is up. */
bool PortTaken(uint16_t u16Port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st.sin_port = htons(u16Port);
    const bool bTaken = bind(fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0;
    close(fd);
    return bTaken;
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Calls = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 1000;
    std::vector<uint32_t> vecRates;
    uint32_t u32FloodSec = 0;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "-f") == 0 && i + 1 < argc)
            u32FloodSec = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        else
            vecRates.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
    }
    if (vecRates.empty())
        vecRates = {100, 200, 400, 800};
    TestRoot root({"analog_channels=0", "digital_channels=16", "alarm_in=4"});
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint32_t u32Descs = 0;
    const CFG_DESC_S *pastDescs = ADPT_CfgDescs(&u32Descs);
    if (u32Calls == 0 || CORE_RegCfgRecords() != 0 || Cfg_RegDescs(pastDescs, u32Descs) != 0 ||
        Cfg_Init(CFG_INIT_NORMAL) != 0) {
        fprintf(stderr, "bench_sgs: no configuration\n");
        return 1;
    }
    std::ofstream(root.Dir() + "/device_info.xml") << kUac;
    SipYesPlatform stPlatform("<CmdType>DeviceInfo</CmdType>");
    CFG_GB_DOMAIN_S stDomain{};
    stDomain.u8Enable = 1;
    stDomain.u8KeepAliveLost = 3;
    stDomain.u32Expires = 3600;
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stDomain.stServerAddr);
    stDomain.u16KeepAlive = 60;
    stDomain.u16ServerPort = stPlatform.Port();
    snprintf(stDomain.szServerId, sizeof(stDomain.szServerId), "34020000002000000099");
    snprintf(stDomain.szUserName, sizeof(stDomain.szUserName), "34020000001320000009");
    if (Cfg_Set(CFG_GB_DOMAIN_CMD, &stDomain) != 0) {
        fprintf(stderr, "bench_sgs: record 118 not written\n");
        return 1;
    }
    /* "conf" answers the recorder's name and version */
    FakeModule stConf("conf", FakeModule::Mode::Answer);
    stConf.SetRecord(false);
    VmpRequest stDev(VMP_MSG_DEVMGR_QRY, 0);
    VMP_DEV_BASIC_S stBasic{};
    snprintf(stBasic.szDevName, sizeof(stBasic.szDevName), "Recorder-1");
    VMP_DEV_VERSION_S stVer{};
    snprintf(stVer.szModel, sizeof(stVer.szModel), "NR-16");
    stDev.Ie(VMP_IE_DEV_BASIC, stBasic).Ie(VMP_IE_DEV_VERSION, stVer).Ie(VMP_IE_ENABLED, VMP_U32_S{1});
    const std::vector<uint8_t> vecDev = stDev.Bytes();
    stConf.SetCmdAnswer(VMP_MSG_DEVMGR_QRY, std::vector<uint8_t>(vecDev.begin() + BP_MSG_HEAD_LEN, vecDev.end()));
    CORE_MOD_S *pstDim = Module_SgsDim_Create("sgs_dim");
    CORE_MOD_S *pstCtrl = Module_SgsCtrl_Create("sgs_ctrl");
    if (pstDim == nullptr || pstCtrl == nullptr || Module_Reg(pstDim) != 0 || Module_Start(pstDim) != 0 ||
        Module_Reg(pstCtrl) != 0 || Module_Start(pstCtrl) != 0) {
        fprintf(stderr, "bench_sgs: modules not started\n");
        return 1;
    }
    SYS_ClockAdvance(3000);
    for (int i = 0; i < 500 && !SGS_RM_IsRegistered(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!SGS_RM_IsRegistered() || SA_Init(OnSai, SA_TRANS_UDP, 0, 1, &g_usStack) != 0) {
        fprintf(stderr, "bench_sgs: not registered, or no bare stack\n");
        return 1;
    }
    uint16_t u16Bare = 0;
    SA_StackInfo(g_usStack, &u16Bare, nullptr, nullptr);
    printf("%-8s %-14s %-8s %-10s %-14s %-8s %-10s\n", "rate/s", "device q/s", "failed", "answers", "bare adapter/s",
           "failed", "heap +KiB");
    double dBest = 0;
    for (uint32_t u32Rate : vecRates) {
        const uint32_t u32Before = stPlatform.Counted();
        const size_t ulHeap0 = ProcessHeapInUse();
        const Result stA = RunUac(root, SGS_CTRL_GetSIPPort(), u32Rate, u32Calls);
        const size_t ulHeap1 = ProcessHeapInUse();
        Drain();
        const Result stB = RunUac(root, u16Bare, u32Rate, u32Calls);
        Drain();
        printf("%-8u %-14.0f %-8ld %-10u %-14.0f %-8ld %-10lld\n", u32Rate, stA.dPerSec, stA.lFailed,
               stPlatform.Counted() - u32Before, stB.dPerSec, stB.lFailed,
               (static_cast<long long>(ulHeap1) - static_cast<long long>(ulHeap0)) / 1024);
        fflush(stdout);
        dBest = std::max(dBest, stA.dPerSec);
    }

    /* the same queries while strangers flood */
    const uint16_t u16Uas = VmpFreePort();
    TestProcess stUas({"sipp", "-sf", TestSourceDir() + "/tests/sip/sadpt_bench_uas.xml", "-i", "127.0.0.1", "-p",
                       std::to_string(u16Uas), "-deadcall_wait", "0", "-nostdin", "-buff_size", "4194304"},
                      root.Dir());
    for (int i = 0; i < 500 && !PortTaken(u16Uas); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printf("\nwhile 32 strangers flood (%s)\n",
           u32FloodSec != 0 ? (std::to_string(u32FloodSec) + " s per target and rate").c_str() : "same calls per rate");
    printf("%-8s %-14s %-8s %-10s %-12s %-14s %-8s %-12s %-10s\n", "rate/s", "device q/s", "failed", "answers",
           "flood req/s", "sipp UAS q/s", "failed", "flood req/s", "heap +KiB");
    bool bFloodAnswered = true;
    for (uint32_t u32Rate : vecRates) {
        const uint32_t u32N = u32FloodSec != 0 ? u32Rate * u32FloodSec : u32Calls;
        const uint32_t u32Before = stPlatform.Counted();
        const size_t ulHeap0 = ProcessHeapInUse();
        const Flooded stA = RunFlooded(root, SGS_CTRL_GetSIPPort(), u32Rate, u32N);
        const size_t ulHeap1 = ProcessHeapInUse();
        Drain();
        const Flooded stB = RunFlooded(root, u16Uas, u32Rate, u32N);
        Drain();
        printf("%-8u %-14.0f %-8ld %-10u %-12.0f %-14.0f %-8ld %-12.0f %-10lld\n", u32Rate, stA.stQueries.dPerSec,
               stA.stQueries.lFailed, stPlatform.Counted() - u32Before, stA.dFloodPerSec, stB.stQueries.dPerSec,
               stB.stQueries.lFailed, stB.dFloodPerSec,
               (static_cast<long long>(ulHeap1) - static_cast<long long>(ulHeap0)) / 1024);
        fflush(stdout);
        bFloodAnswered = bFloodAnswered && stA.stQueries.dPerSec > 0;
    }
    stUas.Kill();
    const int s32Code = dBest <= 0 || !bFloodAnswered || stPlatform.Counted() == 0 ? 1 : 0;
    if (s32Code != 0)
        fprintf(stderr, "bench_sgs: the device side answered no query%s\n", bFloodAnswered ? "" : " under the flood");
    fflush(stdout);
    /* the modules and stacks run on: leave without tearing them down, but
     * with the temporary root gone */
    std::error_code ec;
    std::filesystem::remove_all(root.Dir(), ec);
    _exit(s32Code);
}
