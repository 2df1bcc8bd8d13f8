/*
 * Registrations and keep-alives answered per second by the GB/T 28181
 * camera side: 64 sipp cameras (127.0.0.2 upwards, one address and one
 * fixed port each) refresh their REGISTER through the digest challenge and
 * send a Keepalive MESSAGE, one cycle per sipp call, at rising rates (sipp
 * -r per camera), against the camera side started in-process (its own SIP
 * stack, the DIM worker, the registrar, 64 login blocks with codes and
 * passwords). Next to it, in the same run, the same cameras and load
 * against a sipp UAS that answers the same three requests at once (401
 * with a challenge, 200, 200) without checking anything.
 *
 * A registered camera is heard only from the address and port it
 * registered from, and a refresh must keep the Call-ID it was challenged
 * with: every sipp process of a camera binds the camera's port and names
 * every call with the camera's one Call-ID (-cid_str), one call at a time.
 * The registrar spends each nonce once, so every refresh is challenged;
 * a cycle is three requests: REGISTER (401), REGISTER with the digest
 * (200), Keepalive (200). The cameras answer the Catalog query and the
 * subscription each registration brings 200 (sipp's out-of-call answer).
 *
 * Prints one line per rate: the offered cycles per second of all cameras,
 * then for both targets the requests answered per second (each camera's
 * successful cycles over its own sipp run time, summed: the 64 processes
 * take a second or two to start, which a common window would count), the
 * failed cycles and sipp's retransmissions.
 *
 * The stack keeps a finished server transaction for its retransmissions
 * (32 s on UDP) and refuses new requests 503 once 1024 + 16 per channel
 * are held: a rate's cycles stay below that by default (10 per camera,
 * 1920 requests), so the figures are the intake's speed, not the bound.
 * The clock is virtual; after the camera side's turn it moves 40 s, so
 * those transactions and the camera side's own queries drain (keep-alives
 * stay well inside 45 s x 3).
 *   bench_sgc [cycles per camera and rate] [cameras] [cycles/s per camera...]
 *   (defaults: 10; 64; 1 2 5 10 20 50)
 * Exit 1 when the set-up fails, a camera is not on-line after its first
 * cycle, or the camera side answers no cycle.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/adpt.h"
#include "src/main/core_main.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

const char *const kRealm = "3402000000";

/* One cycle of a camera: the refresh through the challenge, a keep-alive. */
const char *const kCamera = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="camera refresh and keep-alive">
  <send retrans="500">
    <![CDATA[
      REGISTER sip:3402000000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];rport;branch=[branch]
      From: <sip:[service]@[local_ip]:[local_port]>;tag=r[call_number]
      To: <sip:[service]@[local_ip]:[local_port]>
      Call-ID: [call_id]
      CSeq: [call_number]1 REGISTER
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Max-Forwards: 70
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:3402000000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];rport;branch=[branch]
      From: <sip:[service]@[local_ip]:[local_port]>;tag=r[call_number]
      To: <sip:[service]@[local_ip]:[local_port]>
      Call-ID: [call_id]
      CSeq: [call_number]2 REGISTER
      Contact: <sip:[service]@[local_ip]:[local_port]>
      [authentication]
      Max-Forwards: 70
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <send retrans="500">
    <![CDATA[
      MESSAGE sip:3402000000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];rport;branch=[branch]
      From: <sip:[service]@[local_ip]:[local_port]>;tag=k[call_number]
      To: <sip:3402000000@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: [call_number]3 MESSAGE
      Max-Forwards: 70
      Content-Type: Application/MANSCDP+xml
      Content-Length: [len]

      <?xml version="1.0"?>
      <Notify>
      <CmdType>Keepalive</CmdType>
      <SN>[call_number]</SN>
      <DeviceID>[service]</DeviceID>
      <Status>OK</Status>
      </Notify>
    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

/* The reference: the same three requests answered at once. */
const char *const kUas = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="plain registrar">
  <recv request="REGISTER"/>
  <send>
    <![CDATA[
      SIP/2.0 401 Unauthorized
      [last_Via:]
      [last_From:]
      [last_To:];tag=u[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      WWW-Authenticate: Digest realm="3402000000", nonce="n[pid]x[call_number]", algorithm=MD5
      Content-Length: 0

    ]]>
  </send>
  <recv request="REGISTER"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=u[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
  <recv request="MESSAGE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=u[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";

constexpr uint32_t kRequestsPerCycle = 3;


/* A time column of the last line of sipp's statistics file ("date, time,
 * seconds since the epoch", tab-separated): the seconds; 0 when absent. */
double SippStatTime(const std::string &strPath, const std::string &strName)
{
    const std::string strVal = SippStatText(strPath, strName);
    const size_t ulTab = strVal.rfind('\t');
    return strVal.empty() ? 0 : strtod(strVal.c_str() + (ulTab == std::string::npos ? 0 : ulTab + 1), nullptr);
}

struct Camera {
    uint32_t u32Id = 0;
    std::string strCode;
    std::string strPassword;
    std::string strIp;
    uint16_t u16Port = 0;
    uint16_t u16Control = 0; /* sipp's remote control socket (127.0.0.1) */
};

struct Result {
    double dPerSec = 0; /* requests answered per second, summed over the cameras */
    long lOk = 0;
    long lFailed = 0;
    long lRetrans = 0;
};

/* Every camera runs u32Calls cycles at u32Rate per second against
 * 127.0.0.1:u16Target, all at once; sums their counts. */
Result RunCameras(const TestRoot &root, const std::vector<Camera> &vecCams, uint16_t u16Target, uint32_t u32Rate,
                  uint32_t u32Calls)
{
    static int s_s32Run = 0;
    const int s32Run = s_s32Run++;
    const uint32_t u32Bound = u32Calls / u32Rate * 4 + 30;
    std::vector<std::unique_ptr<TestProcess>> vecProcs;
    std::vector<std::string> vecStats;
    for (const Camera &c : vecCams) {
        const std::string strDir = root.Dir() + "/cam" + std::to_string(c.u32Id);
        std::filesystem::create_directories(strDir);
        const std::string strStat = strDir + "/run" + std::to_string(s32Run) + ".csv";
        vecStats.push_back(strStat);
        vecProcs.push_back(std::make_unique<TestProcess>(
            std::vector<std::string>{"sipp", "127.0.0.1:" + std::to_string(u16Target), "-sf",
                                     root.Dir() + "/camera.xml", "-i", c.strIp, "-p", std::to_string(c.u16Port), "-s",
                                     c.strCode, "-au", c.strCode, "-ap", c.strPassword, "-auth_uri",
                                     std::string(kRealm) + "@127.0.0.1:" + std::to_string(u16Target), "-cid_str",
                                     "cam-" + c.strCode, "-m", std::to_string(u32Calls), "-r",
                                     std::to_string(u32Rate), "-l", "1", "-deadcall_wait", "0", "-oocsn",
                                     "ooc_default", "-cp", std::to_string(c.u16Control), "-nostdin", "-timeout",
                                     std::to_string(u32Bound) + "s", "-trace_stat", "-stf", strStat},
            strDir));
    }
    for (auto &up : vecProcs) {
        int s32Code = -1;
        if (!up->Wait((u32Bound + 10) * 1000, &s32Code))
            up->Kill();
    }
    Result st;
    for (const std::string &strStat : vecStats) {
        const long lOk = std::max(0L, SippStatColumn(strStat, "SuccessfulCall(C)"));
        const double dSec = SippStatTime(strStat, "CurrentTime") - SippStatTime(strStat, "StartTime");
        if (dSec > 0)
            st.dPerSec += static_cast<double>(lOk) * kRequestsPerCycle / dSec;
        st.lOk += lOk;
        st.lFailed += std::max(0L, SippStatColumn(strStat, "FailedCall(C)"));
        st.lRetrans += std::max(0L, SippStatColumn(strStat, "Retransmissions(C)"));
    }
    return st;
}

/* The finished transactions' timers and the camera side's own queries run
 * out; the workers go idle. */
void Drain()
{
    for (int i = 0; i < 40; i++)
        SYS_ClockAdvance(1000);
    (void)SGC_DIM_WaitIdle(10000);
}

uint32_t OnStatus(uint32_t, const SGC_DEV_STATUS_S *)
{
    return 0;
}

uint32_t OnUpdate(uint32_t, const SGC_DEV_UPDATE_S *)
{
    return 0;
}

uint32_t Online(const std::vector<Camera> &vecCams)
{
    uint32_t u32 = 0;
    for (const Camera &c : vecCams) {
        SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(c.u32Id);
        if (pst == nullptr)
            continue;
        {
            std::lock_guard<std::mutex> lk(pst->mtx);
            u32 += pst->u8IsOnline == 1 && pst->u8CBStatus == SGC_CB_REGISTERED ? 1u : 0u;
        }
        SGC_Dev_ReleaseDev(pst);
    }
    return u32;
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Cycles = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 10;
    const uint32_t u32Cams = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 64;
    std::vector<uint32_t> vecRates;
    for (int i = 3; i < argc; i++)
        vecRates.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
    if (vecRates.empty())
        vecRates = {1, 2, 5, 10, 20, 50};
    if (u32Cycles == 0 || u32Cams == 0 || u32Cams > 250 ||
        std::find(vecRates.begin(), vecRates.end(), 0u) != vecRates.end()) {
        fprintf(stderr, "usage: bench_sgc [cycles per camera and rate] [cameras, 1..250] [cycles/s per camera...]\n");
        return 1;
    }
    TestRoot root({"analog_channels=0", "digital_channels=64", "alarm_in=4"});
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint32_t u32Descs = 0;
    const CFG_DESC_S *pastDescs = ADPT_CfgDescs(&u32Descs);
    if (CORE_RegCfgRecords() != 0 || Cfg_RegDescs(pastDescs, u32Descs) != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0) {
        fprintf(stderr, "bench_sgc: no configuration\n");
        return 1;
    }
    std::ofstream(root.Dir() + "/camera.xml") << kCamera;
    std::ofstream(root.Dir() + "/uas.xml") << kUas;

    /* the camera side as the camera manager starts it */
    FakeModule stMgr("oag_mgr", FakeModule::Mode::Answer);
    SGC_SetModHandle(stMgr.Handle());
    CFG_SIP_S stSip{};
    stSip.u8HeartBeatCount = 3;
    stSip.u16HeartBeatInterval = 60;
    /* ports the suite keeps free for this process, outside the ephemeral
     * range (one bound to port 0 and closed again is any process's next
     * ephemeral bind: the camera side's was taken so once on a busy host) */
    stSip.u16SipPort = VmpFreePort();
    snprintf(stSip.szLocalDomain, sizeof(stSip.szLocalDomain), "%s", kRealm);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    snprintf(stConf.szLocalCode, sizeof(stConf.szLocalCode), "%s", kRealm);
    SGC_SetBasicConf(&stConf);
    std::unique_ptr<TestProcess> upUas;
    /* the workers and the stack run on: leave without tearing them down,
     * but with the reference peer stopped and the temporary root gone */
    auto Leave = [&](int s32Code) {
        fflush(stdout);
        upUas.reset();
        std::error_code ec;
        std::filesystem::remove_all(root.Dir(), ec);
        _exit(s32Code);
    };
    if (Cfg_Set(CFG_SIP_CMD, &stSip) != 0 || SGC_Dim_Init() != 0 || SGC_Init_SipServer(0, stSip.u16SipPort) != 0) {
        fprintf(stderr, "bench_sgc: camera side not started\n");
        Leave(1);
    }
    std::vector<Camera> vecCams;
    for (uint32_t i = 0; i < u32Cams; i++) {
        Camera c;
        c.u32Id = i + 1;
        char szCode[32] = {};
        snprintf(szCode, sizeof(szCode), "3402000000132%07u", i + 1);
        c.strCode = szCode;
        c.strPassword = "cam-pass-" + std::to_string(i + 1);
        c.strIp = "127.0.0." + std::to_string(2 + i);
        c.u16Port = VmpFreePort();
        c.u16Control = VmpFreePort();
        SGC_LOGIN_PARAM_S st{};
        snprintf(st.szGBCode, sizeof(st.szGBCode), "%s", szCode);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", c.strPassword.c_str());
        st.u32Expires = 3600;
        st.u16KAInterval = 45;
        st.u8KAFailCount = 3;
        if (c.u16Port == 0 || c.u16Control == 0 || SGC_RM_LoginBlock(c.u32Id, &st, OnStatus, OnUpdate) != 0) {
            fprintf(stderr, "bench_sgc: camera %u not set up\n", c.u32Id);
            Leave(1);
        }
        vecCams.push_back(c);
    }

    /* first registrations: one cycle each; a camera whose port another
     * process took meanwhile tries again on fresh ports */
    std::vector<Camera> vecLeft = vecCams;
    for (int s32Try = 0; s32Try < 3 && !vecLeft.empty(); s32Try++) {
        (void)RunCameras(root, vecLeft, stSip.u16SipPort, 1, 1);
        (void)SGC_DIM_WaitIdle(10000);
        vecLeft.clear();
        for (Camera &c : vecCams) {
            if (Online({c}) == 1)
                continue;
            c.u16Port = VmpFreePort();
            c.u16Control = VmpFreePort();
            vecLeft.push_back(c);
        }
    }
    const uint32_t u32Online = Online(vecCams);
    if (u32Online != u32Cams) {
        fprintf(stderr, "bench_sgc: %u of %u cameras on-line after registering\n", u32Online, u32Cams);
        Leave(1);
    }
    Drain();

    const uint16_t u16Uas = VmpFreePort();
    upUas = std::make_unique<TestProcess>(std::vector<std::string>{"sipp", "-sf", root.Dir() + "/uas.xml", "-i",
                                                                   "127.0.0.1", "-p", std::to_string(u16Uas),
                                                                   "-deadcall_wait", "0", "-nostdin", "-buff_size",
                                                                   "4194304"},
                                          root.Dir());

    printf("%u cameras, %u cycles each per rate; a cycle is REGISTER (401), REGISTER with digest (200), "
           "Keepalive (200)\n",
           u32Cams, u32Cycles);
    printf("%-9s | %-10s %-8s %-8s | %-10s %-8s %-8s\n", "cycles/s", "camera req/s", "failed", "retrans",
           "sipp UAS req/s", "failed", "retrans");
    double dBest = 0;
    for (uint32_t u32Rate : vecRates) {
        const Result stA = RunCameras(root, vecCams, stSip.u16SipPort, u32Rate, u32Cycles);
        Drain();
        const Result stB = RunCameras(root, vecCams, u16Uas, u32Rate, u32Cycles);
        printf("%-9u | %-12.0f %-8ld %-8ld | %-14.0f %-8ld %-8ld\n", u32Rate * u32Cams, stA.dPerSec, stA.lFailed,
               stA.lRetrans, stB.dPerSec, stB.lFailed, stB.lRetrans);
        fflush(stdout);
        dBest = std::max(dBest, stA.dPerSec);
    }
    const uint32_t u32After = Online(vecCams);
    printf("on-line at the end: %u of %u\n", u32After, u32Cams);
    const int s32Code = dBest <= 0 || u32After != u32Cams ? 1 : 0;
    if (s32Code != 0)
        fprintf(stderr, "bench_sgc: the camera side answered no cycle, or cameras fell off-line\n");
    Leave(s32Code);
}
