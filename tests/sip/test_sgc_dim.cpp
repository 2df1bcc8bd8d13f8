/*
 * The camera side on the SIP adapter, in-process on the real platform and
 * the virtual clock: sipp as a camera on 127.0.0.2 registers through the
 * digest round and keeps alive; the test itself plays cameras on
 * 127.0.0.2 for the refusals (every REGISTER and keep-alive as its text),
 * the intake queue and the keep-alive time-out.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/main/core_main.h"
#include "src/frame/core_res.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "src/oag/oag_common.h"
#include "src/oag/oag_dev.h"
#include "src/rm/rm_internal.h"
#include "src/frame/core_text.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_fields.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/sip/sgc_side_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/sgc_test_camera.h"
#include "tests/support/sip_flood.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

namespace {

using namespace sgctest;

constexpr uint32_t kPeerWaitMs = 20000;
const char *const kCode = "34020000001320000005";

struct Reports {
    std::mutex mtx;
    std::vector<std::pair<uint32_t, uint8_t>> vecStatus;
    std::vector<SGC_DEV_UPDATE_S> vecUpdate;
};
Reports g_stReports;

uint32_t OnStatus(uint32_t u32Id, const SGC_DEV_STATUS_S *pst)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    g_stReports.vecStatus.emplace_back(u32Id, pst->u8Status);
    return 0;
}

uint32_t OnUpdate(uint32_t, const SGC_DEV_UPDATE_S *pst)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    g_stReports.vecUpdate.push_back(*pst);
    return 0;
}

std::vector<uint8_t> Statuses()
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    std::vector<uint8_t> vec;
    for (const auto &pr : g_stReports.vecStatus)
        vec.push_back(pr.second);
    return vec;
}

uint16_t FreeUdpPort(const char * = "127.0.0.1")
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

std::pair<uint8_t, uint8_t> Pr(uint8_t a, uint8_t b)
{
    return {a, b};
}

/* The tests share one SIP stack (SgcDimTest): it is closed before the
 * process ends, as the recorder closes it before its workers go, so that a
 * late retransmission does not reach a worker queue already destroyed. */
class SipStackCloser : public ::testing::Environment {
public:
    void TearDown() override
    {
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        if (stConf.u32Started != 0)
            (void)SA_Close(stConf.u16SipHandle);
    }
};
::testing::Environment *const g_pStackCloser = ::testing::AddGlobalTestEnvironment(new SipStackCloser);



class SgcDimTest : public AdapterEnv {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        SGC_SetModHandle(m_pMgr->Handle());
        CFG_SIP_S stSip{};
        stSip.u8HeartBeatCount = 3;
        stSip.u16HeartBeatInterval = 60;
        m_u16Port = FreeUdpPort();
        stSip.u16SipPort = m_u16Port;
        snprintf(stSip.szLocalDomain, sizeof(stSip.szLocalDomain), "%s", kRealm);
        ASSERT_EQ(0u, Cfg_Set(CFG_SIP_CMD, &stSip));
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        snprintf(stConf.szLocalCode, sizeof(stConf.szLocalCode), "%s", kRealm);
        SGC_SetBasicConf(&stConf);
        {
            std::lock_guard<std::mutex> lk(g_stReports.mtx);
            g_stReports.vecStatus.clear();
            g_stReports.vecUpdate.clear();
        }
        ASSERT_EQ(0u, SGC_Dim_Init());
        /* one stack for the whole process, moved to a fresh port per test
         * (late retransmissions of the last test go nowhere) */
        uint32_t u32Ret = 1;
        for (int i = 0; i < 5 && u32Ret != 0; i++) { /* another process may take the free port first */
            if (i > 0)
                m_u16Port = FreeUdpPort();
            u32Ret = SGC_Init_SipServer(stConf.u32Started != 0 ? 1 : 0, m_u16Port);
        }
        ASSERT_EQ(0u, u32Ret);
        Login(5, kCode, kPassword);
    }
    void TearDown() override
    {
        SGC_DIM_Hold(false);
        EXPECT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
        SGC_Dim_Destroy();
        AdapterEnv::TearDown();
    }
    void Login(uint32_t u32Id, const char *pszCode, const char *pszPassword, uint16_t u16KA = 45, uint8_t u8Fail = 3)
    {
        SGC_LOGIN_PARAM_S st{};
        snprintf(st.szGBCode, sizeof(st.szGBCode), "%s", pszCode);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", pszPassword);
        st.u32Expires = 3600;
        st.u16KAInterval = u16KA;
        st.u8KAFailCount = u8Fail;
        ASSERT_EQ(0u, SGC_RM_LoginBlock(u32Id, &st, OnStatus, OnUpdate));
    }
    std::pair<uint8_t, uint8_t> State(uint32_t u32Id) { return SgcLoginState(u32Id); }
    void Pass(uint64_t u64Ms)
    {
        SgcPass([this](uint64_t u) { Advance(u); }, m_pMgr->Handle(), u64Ms);
    }

    /* Timers that fell due may still be on their way to the module: waits
     * (real time, the clock standing) until the state is the one wanted. */
    bool Eventually(uint32_t u32Id, std::pair<uint8_t, uint8_t> prWant)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
        while (State(u32Id) != prWant) {
            if (std::chrono::steady_clock::now() > tEnd)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    FakeModule *m_pMgr = nullptr;
    uint16_t m_u16Port = 0;
};

/* A real digest client: sipp registers through the challenge, gets Date and
 * Expires, and its keep-alive is answered with the keep-alive interval;
 * after KAInterval x KAFailCount of silence the camera is off-line. */
TEST_F(SgcDimTest, SippCameraRegistersKeepsAliveAndGoesSilent)
{
    const uint16_t u16Cam = FreeUdpPort("127.0.0.2");
    TestProcess proc({"sipp", "127.0.0.1:" + std::to_string(m_u16Port), "-sf",
                      TestSourceDir() + "/tests/sip/sgc_camera_reg.xml", "-i", "127.0.0.2", "-p",
                      std::to_string(u16Cam), "-m", "1", "-s", kCode, "-au", kCode, "-ap", kPassword,
                      /* the digest covers the Request-URI, user included */
                      "-auth_uri", std::string(kRealm) + "@127.0.0.1:" + std::to_string(m_u16Port), "-nostdin",
                      "-timeout", "20s", "-timeout_error"},
                     m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(proc.Wait(kPeerWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << proc.Stderr() << proc.Stdout();
    EXPECT_EQ(Pr(2, 1), State(5));
    /* the camera manager hears of it only once its information is in */
    EXPECT_TRUE(Statuses().empty());
    Pass(45 * 3 * 1000 - 5000);
    EXPECT_EQ(Pr(2, 1), State(5));
    Pass(25000); /* KAInterval x KAFailCount, then a full poll (one may be skipped) */
    EXPECT_TRUE(Eventually(5, Pr(0, 0)));
    /* (on-line after the catalog wait, unless the query failed on sipp's
     * closed port first) then off-line, once; the manager hears of it
     * after the state changed */
    std::vector<uint8_t> vec;
    EXPECT_TRUE(WaitUntil([&] {
        vec = Statuses();
        return !vec.empty() && vec.back() == SGC_DEV_OFFLINE;
    }));
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(SGC_DEV_OFFLINE, vec.back());
    EXPECT_EQ(1, std::count(vec.begin(), vec.end(), SGC_DEV_OFFLINE));
    EXPECT_EQ(Pr(0, 0), State(5));
    EXPECT_FALSE(m_pLog->Has(kPassword));
}

/* Each refusal as the camera sees it. */
TEST_F(SgcDimTest, RegistrarRefusals)
{
    Login(6, "34020000001320000006", ""); /* no password on this channel */
    struct Case {
        const char *pszName;
        std::function<int(Camera &)> fn;
        int s32Want;
    };
    const std::vector<Case> vecCases = {
        {"wrong password while waiting", [](Camera &c) {
             c.Register(3600);
             EXPECT_EQ(401, c.Status());
             c.m_strPassword = "not-the-one";
             c.Register(3600, c.Nonce());
             return c.Status();
         }, 487},
        {"unknown code", [](Camera &c) { c.Register(3600); return c.Status(); }, 404},
        /* the stack drops a request without Call-ID before the registrar
         * sees it (its 406 serves converted messages that lack one) */
        {"no Call-ID", [](Camera &c) {
             c.m_bCallId = false;
             c.Register(3600);
             return c.Status(1000);
         }, 0},
        {"Expires 0 when idle", [](Camera &c) { c.Register(0); return c.Status(); }, 401},
        {"Contact without IPv4", [](Camera &c) {
             c.m_strContact = "camera.example:5060";
             return c.RegisterFully();
         }, 484},
        {"another Call-ID while on-line", [](Camera &c) {
             EXPECT_EQ(200, c.RegisterFully());
             c.m_strCallId += "-other";
             c.Register(3600);
             return c.Status();
         }, 403},
        {"old nonce with a right response", [](Camera &c) {
             c.Register(3600);
             EXPECT_EQ(401, c.Status());
             const std::string strNonce = c.Nonce();
             c.Register(3600, strNonce);
             EXPECT_EQ(200, c.Status());
             c.Register(3600, strNonce);
             return c.Status();
         }, 401},
        {"digest for another user", [](Camera &c) {
             c.m_strUser = "someone";
             return c.RegisterFully();
         }, 487},
        {"keep-alive from another port", [this](Camera &c) {
             EXPECT_EQ(200, c.RegisterFully());
             Camera stOther(m_u16Port, kCode);
             stOther.Keepalive();
             const int s32Other = stOther.Status();
             c.Keepalive();
             EXPECT_EQ(200, c.Status()); /* the registered source still counts */
             return s32Other;
         }, 403},
        {"empty password registers after the challenge", [](Camera &c) {
             c.m_strPassword = "anything";
             return c.RegisterFully();
         }, 200},
        {"keep-alive of an idle camera", [](Camera &c) { c.Keepalive(); return c.Status(); }, 487},
        {"keep-alive naming another camera", [](Camera &c) {
             EXPECT_EQ(200, c.RegisterFully());
             c.Keepalive("34020000001320000006");
             return c.Status();
         }, 403},
        {"alarm from an unregistered address", [](Camera &c) {
             c.Manscdp("MESSAGE", "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Alarm</CmdType>\r\n<SN>3</SN>\r\n"
                                  "<DeviceID>34020000001320000005</DeviceID>\r\n<AlarmPriority>1</AlarmPriority>\r\n"
                                  "<AlarmMethod>5</AlarmMethod>\r\n<AlarmTime>2026-12-14T10:00:00</AlarmTime>\r\n"
                                  "<Info><AlarmType>2</AlarmType></Info>\r\n</Notify>\r\n");
             return c.Status();
         }, 403},
    };
    const std::vector<std::string> vecCodes = {kCode, "34020000001320000099", kCode, kCode, kCode, kCode, kCode, kCode,
                                               kCode, "34020000001320000006", kCode, kCode, kCode};
    ASSERT_EQ(vecCases.size(), vecCodes.size());
    for (size_t i = 0; i < vecCases.size(); i++) {
        SCOPED_TRACE(vecCases[i].pszName);
        /* every case starts from a fresh, idle block */
        ASSERT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
        ASSERT_EQ(0u, SGC_RM_LogoutBlock(5));
        Login(5, kCode, kPassword);
        ASSERT_EQ(Pr(0, 0), State(5));
        Camera stCam(m_u16Port, vecCodes[i]);
        EXPECT_EQ(vecCases[i].s32Want, vecCases[i].fn(stCam));
    }
}

/* A camera behind NAT: its Contact names an address it does not send from;
 * keep-alives from its source keep it on-line, and the answer names the
 * keep-alive interval. */
TEST_F(SgcDimTest, CameraWhoseContactDiffersFromItsSourceStaysOnline)
{
    Camera stCam(m_u16Port, kCode);
    stCam.m_strContact = "127.0.0.9:5999";
    ASSERT_EQ(200, stCam.RegisterFully());
    for (int i = 0; i < 4; i++) {
        Pass(40000);
        stCam.Keepalive();
        const std::string str = stCam.Answer();
        EXPECT_EQ(0u, str.rfind("SIP/2.0 200", 0)) << str;
        EXPECT_NE(std::string::npos, str.find("Expires: 45")) << str;
    }
    EXPECT_EQ(Pr(2, 1), State(5));
    const std::vector<uint8_t> vec = Statuses();
    EXPECT_EQ(0, std::count(vec.begin(), vec.end(), SGC_DEV_OFFLINE));
}

/* The challenge is good for 32 s: a digest at 31 s is taken, one at 33 s
 * finds the block idle again and is challenged afresh. */
TEST_F(SgcDimTest, ChallengeLapsesAfterItsWait)
{
    Camera stCam(m_u16Port, kCode);
    stCam.Register(3600);
    ASSERT_EQ(401, stCam.Status());
    Pass(31000);
    stCam.Register(3600, stCam.Nonce());
    EXPECT_EQ(200, stCam.Status());

    ASSERT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
    ASSERT_EQ(0u, SGC_RM_LogoutBlock(5));
    Login(5, kCode, kPassword);
    Camera stLate(m_u16Port, kCode);
    stLate.Register(3600);
    ASSERT_EQ(401, stLate.Status());
    Pass(33000);
    EXPECT_TRUE(Eventually(5, Pr(0, 0)));
    stLate.Register(3600, stLate.Nonce());
    EXPECT_EQ(401, stLate.Status());
}

/* The DIM queue holds 128: the 129th message is dropped (the camera
 * retransmits), the first 128 are handled in order. Strangers never reach
 * it (the gate): the burst comes from where a registered camera sends. */
TEST_F(SgcDimTest, FullIntakeQueueDropsTheRest)
{
    Camera stReg(m_u16Port, kCode);
    ASSERT_EQ(200, stReg.RegisterFully());
    ASSERT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
    SGC_DIM_Hold(true);
    std::vector<std::unique_ptr<Camera>> vecCams;
    for (int i = 0; i < 130; i++) {
        vecCams.push_back(std::make_unique<Camera>(m_u16Port, kCode));
        vecCams.back()->Keepalive();
    }
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    while ((SGC_DIM_GetMsgCount() < 128 || m_pLog->Count("Failed to push msg to Dim Msg List") < 2) &&
           std::chrono::steady_clock::now() < tEnd)
        std::this_thread::yield();
    EXPECT_EQ(128u, SGC_DIM_GetMsgCount());
    SGC_DIM_Hold(false);
    /* answered, each as a keep-alive from where the camera did not register */
    uint32_t u32Answered = 0;
    for (auto &up : vecCams)
        u32Answered += up->Status(1000) == 403 ? 1u : 0u;
    EXPECT_EQ(128u, u32Answered);
    EXPECT_EQ(1u, m_pLog->TakeSevere("Message list is full"));
}

/* Strangers flood the camera side's port from 32 addresses for 10 s (or
 * NVR_SIP_FLOOD_SECONDS), as fast as one sender at nice 10 can (REGISTERs of a code no
 * channel has, keep-alives in the registered camera's name): the registered
 * camera's keep-alive, one every 250 ms and sent again after 500 ms as a
 * camera does, is answered within 1 s throughout; no stranger reaches the
 * intake queue; the memory the flood costs is bounded; once it is over a
 * camera from an address of its own registers as ever. The clock runs at
 * the pace of real time. */
TEST_F(SgcDimTest, StrangersFloodingLeaveTheCamerasHeard)
{
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    Login(6, "34020000001320000006", kPassword);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    const size_t ulHeap0 = ProcessHeapInUse(), ulRss0 = ProcessRssKiB();
    uint32_t u32Late = 0, u32Sent = 0;
    double dWorstMs = 0;
    SA_GATE_STATS_S stStats{};
    /* the log's threshold as on a box: details are not written */
    const uint32_t u32Level = BP_LOG_GetLevel();
    BP_LOG_SetLevel(BP_LOG_NOTICE);
    {
        RealPaceClock stClock;
        SipFlood stFlood(m_u16Port, 3, 32,
                         {{"REGISTER", "34020000001320000099", ""},
                          {"MESSAGE", kCode,
                           "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>1</SN>\r\n"
                           "<DeviceID>" + std::string(kCode) + "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n"}});
        ASSERT_EQ(32u, stFlood.Sources());
        stFlood.Start(10);
        const auto tStart = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - tStart < std::chrono::seconds(SipFloodSeconds())) {
            const auto tNext = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            const auto t0 = std::chrono::steady_clock::now();
            stCam.Keepalive();
            u32Sent++;
            int s32Status = stCam.Status(500);
            if (s32Status == 0) {
                stCam.Resend();
                s32Status = stCam.Status(500);
            }
            u32Late += s32Status == 200 ? 0 : 1;
            dWorstMs = std::max(
                dWorstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_until(tNext);
        }
        stFlood.Stop();
        ASSERT_EQ(0u, SA_GateStats(stConf.u16SipHandle, &stStats));
        printf("flood: %.0f requests/s from %zu sources; %u keep-alives, %u late, worst %.1f ms; filter put on %u "
               "times; %llu unread, %llu refused, %llu dropped; heap %zu -> %zu KiB, RSS %zu -> %zu KiB\n",
               stFlood.Rate(), stFlood.Sources(), u32Sent, u32Late, dWorstMs, stStats.u32Floods,
               static_cast<unsigned long long>(stStats.u64Unread), static_cast<unsigned long long>(stStats.u64Refused),
               static_cast<unsigned long long>(stStats.u64Silent), ulHeap0 >> 10, ProcessHeapInUse() >> 10, ulRss0,
               ProcessRssKiB());
    }
    BP_LOG_SetLevel(u32Level);
    EXPECT_EQ(0u, u32Late);
    EXPECT_LT(dWorstMs, 1000.0);
    EXPECT_GE(u32Sent, 36u);
    EXPECT_GE(stStats.u32Floods, 1u);
    EXPECT_EQ(0u, m_pLog->Count("Message list is full"));
    EXPECT_LT(ProcessHeapInUse(), ulHeap0 + (size_t{32} << 20));
    EXPECT_LT(ProcessRssKiB(), ulRss0 + FloodRssSlackKiB());
    /* the flood over for 5 s, its filter goes and a new camera is heard */
    for (int i = 0; i < 7; i++) {
        SYS_ClockAdvance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_EQ(0u, SA_GateStats(stConf.u16SipHandle, &stStats));
    EXPECT_EQ(0u, stStats.u32Filter);
    Camera stNew(m_u16Port, "34020000001320000006", "127.0.0.40");
    EXPECT_EQ(200, stNew.RegisterFully());
}

/* The find list keeps REGISTER senders by address and port, never a code
 * that is the recorder's own, and forgets them after two keep-alive
 * intervals. */
TEST_F(SgcDimTest, FindListRecordsSendersAndAgesThem)
{
    CFG_GB_DOMAIN_S stDom{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stDom));
    snprintf(stDom.szServerId, sizeof(stDom.szServerId), "%s", "34020000002000000001");
    ASSERT_EQ(0u, Cfg_Set(CFG_GB_DOMAIN_CMD, &stDom));
    Camera stA(m_u16Port, "34020000001320000077");
    Camera stOwn(m_u16Port, "34020000002000000001");
    stA.Register(3600);
    EXPECT_EQ(404, stA.Status());
    stOwn.Register(3600);
    EXPECT_EQ(404, stOwn.Status());
    char szCode[48] = {};
    EXPECT_TRUE(SGC_Dev_FindCode(0x7F000002, stA.Port(), szCode));
    EXPECT_STREQ("34020000001320000077", szCode);
    EXPECT_FALSE(SGC_Dev_FindCode(0x7F000002, stOwn.Port(), szCode));
    Pass(100000);
    EXPECT_TRUE(SGC_Dev_FindCode(0x7F000002, stA.Port(), szCode));
    Pass(50000); /* past 120 s and the next full poll */
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (SGC_Dev_FindCode(0x7F000002, stA.Port(), szCode) && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::yield();
    EXPECT_FALSE(SGC_Dev_FindCode(0x7F000002, stA.Port(), szCode));
}

/* Probing's view of the find list: entries go after those the request
 * holds, only within a range filter, and never past the caller's
 * SGC_PROBE_PLACE_MAX entries, whatever the list's own limit. */
TEST_F(SgcDimTest, FindListBecomesProbeEntriesWithinTheFilterAndTheBuffer)
{
    SGC_Dev_SetFindMax(512);
    Camera stA(m_u16Port, "34020000001320000071");
    Camera stB(m_u16Port, "34020000001320000072");
    for (Camera *pst : {&stA, &stB}) {
        pst->Register(3600);
        EXPECT_EQ(404, pst->Status());
    }
    auto Range = [](const char *pszFirst, const char *pszLast) {
        SGC_FIND_FILTER_S st{};
        st.u8Range = 1;
        (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszFirst, &st.stStart);
        (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszLast, &st.stEnd);
        return st;
    };
    const SGC_FIND_FILTER_S stNone{};
    struct Case {
        const char *pszName;
        SGC_FIND_FILTER_S stFilter;
        uint16_t u16Before; /* entries the request already holds */
        uint16_t u16After;
    } const astCases[] = {
        {"no filter", stNone, 1, 3},
        {"range holding the cameras", Range("127.0.0.1", "127.0.0.3"), 0, 2},
        {"range of one address", Range("127.0.0.2", "127.0.0.2"), 0, 2},
        {"range beside them", Range("127.0.0.3", "127.0.0.9"), 0, 0},
        {"one place left", stNone, SGC_PROBE_PLACE_MAX - 1, SGC_PROBE_PLACE_MAX},
        {"buffer full", stNone, SGC_PROBE_PLACE_MAX, SGC_PROBE_PLACE_MAX},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        SGC_Dev_SetFindFilter(&c.stFilter);
        std::vector<SGC_PROBED_S> vecBuf(SGC_PROBE_PLACE_MAX);
        SGC_PROBED_LIST_S stReq = {c.u16Before, vecBuf.data()};
        ASSERT_EQ(0u, SGC_Dev_GetFindList(&stReq));
        EXPECT_EQ(c.u16After, stReq.u16Num);
        std::set<std::string> setCodes;
        for (uint16_t i = c.u16Before; i < stReq.u16Num; i++) {
            const SGC_PROBED_S &st = vecBuf[i];
            setCodes.insert(st.szGBCode);
            EXPECT_EQ(127u, st.stAddr.au8Addr[0]);
            EXPECT_EQ(2u, st.stAddr.au8Addr[3]);
            EXPECT_TRUE(st.u16Port == stA.Port() || st.u16Port == stB.Port());
        }
        if (c.u16After - c.u16Before == 2) {
            EXPECT_EQ((std::set<std::string>{"34020000001320000071", "34020000001320000072"}), setCodes);
        }
    }
    /* a filter whose first byte is not 1 only clears the range */
    SGC_FIND_FILTER_S stOff = Range("127.0.0.3", "127.0.0.9");
    SGC_Dev_SetFindFilter(&stOff);
    stOff.u8Range = 0;
    SGC_Dev_SetFindFilter(&stOff);
    std::vector<SGC_PROBED_S> vecBuf(SGC_PROBE_PLACE_MAX);
    SGC_PROBED_LIST_S stReq = {0, vecBuf.data()};
    ASSERT_EQ(0u, SGC_Dev_GetFindList(&stReq));
    EXPECT_EQ(2u, stReq.u16Num);
    SGC_Dev_SetFindFilter(&stNone);
    /* the camera access layer's probe answer carries them as GB/T 28181
     * records after what it holds, within its buffer */
    std::vector<OAG_DIS_DEV_INFO_S> vecMatch(4);
    OAG_DIS_MATCH_REQ_S stMatch = {0, 1, vecMatch.data()};
    OAG_Common_PlaceGbCameras(&stMatch, 4);
    ASSERT_EQ(3u, stMatch.u16Num);
    std::set<std::string> setCodes;
    for (uint16_t i = 1; i < 3; i++) {
        const OAG_DIS_DEV_INFO_S &st = vecMatch[i];
        SCOPED_TRACE(st.szDevId);
        setCodes.insert(st.szDevId);
        EXPECT_EQ(OAG_DIS_PROBE_GB, st.u8ProbeType);
        EXPECT_EQ(3u, st.u8Protocol);
        EXPECT_EQ(1u, st.u8ChlNum);
        EXPECT_EQ(1u, st.bNetConnected);
        EXPECT_EQ(BP_ADDR_FAMILY_IPV4, st.stAddr.u16Family);
        EXPECT_EQ(2u, st.stAddr.au8Addr[3]);
        EXPECT_TRUE(st.u16Port == stA.Port() || st.u16Port == stB.Port());
    }
    EXPECT_EQ((std::set<std::string>{"34020000001320000071", "34020000001320000072"}), setCodes);
    stMatch.u16Num = 3; /* one place left: one camera, the buffer full */
    OAG_Common_PlaceGbCameras(&stMatch, 4);
    EXPECT_EQ(4u, stMatch.u16Num);
    SGC_Dev_SetFindMax(256);
}

/* The copy of a login block a channel worker answers a configuration query
 * from: the block's state with the caller's word kept, no credential; an
 * unknown login id copies nothing. */
TEST_F(SgcDimTest, LoginBlockCopyCarriesItsStateAndNoSecret)
{
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    ASSERT_TRUE(SGC_DIM_WaitIdle(kAnswerMs)); /* the answer leaves before the block's state turns */
    {
        SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(5);
        ASSERT_NE(nullptr, pst);
        {
            std::lock_guard<std::mutex> lk(pst->mtx);
            const uint32_t au32Res[4] = {5, 3, 2, 0};
            memcpy(pst->au32ResolutionList, au32Res, sizeof(au32Res));
            pst->u8PositionCap = 1;
        }
        SGC_Dev_ReleaseDev(pst);
    }
    struct Case {
        const char *pszName;
        uint32_t u32LoginId;
        uint32_t u32Ret;
    } const astCases[] = {
        {"registered camera", 5, 0},
        {"unknown login id", 9, SGC_E_NO_BLOCK},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        SGC_LOGIN_COPY_S stCopy;
        memset(&stCopy, 0xA5, sizeof(stCopy));
        stCopy.u32LoginId = c.u32LoginId;
        ASSERT_EQ(c.u32Ret, SGC_Dev_CopyLoginCB(&stCopy));
        EXPECT_EQ(0xA5A5A5A5u, stCopy.u32Word);
        const std::string strBytes(reinterpret_cast<const char *>(&stCopy), sizeof(stCopy));
        EXPECT_EQ(std::string::npos, strBytes.find(kPassword));
        if (c.u32Ret != 0) {
            EXPECT_EQ(std::string(sizeof(stCopy.stCB), '\xA5'),
                      std::string(reinterpret_cast<const char *>(&stCopy.stCB), sizeof(stCopy.stCB)));
            EXPECT_TRUE(m_pLog->Has("Failed to find Login Cb by ID 9."));
            continue;
        }
        const SGC_LOGIN_INFO_S &st = stCopy.stCB;
        EXPECT_EQ(5u, st.u32ChlIndex);
        EXPECT_STREQ(kCode, st.szGBCode);
        EXPECT_EQ(SGC_CB_REGISTERED, st.u8CBStatus);
        EXPECT_EQ(stCam.Port(), st.u16Port);
        EXPECT_EQ(BP_ADDR_FAMILY_IPV4, st.stAddr.u16Family);
        EXPECT_EQ(2u, st.stAddr.au8Addr[3]);
        EXPECT_EQ(3600u, st.u32Expires);
        EXPECT_EQ(45u, st.u16KAInterval);
        EXPECT_EQ(3u, st.u8KAFailCount);
        EXPECT_EQ(1u, st.u8PositionCap);
        const uint32_t au32Want[4] = {5, 3, 2, 0};
        EXPECT_EQ(0, memcmp(au32Want, st.au32ResolutionList, sizeof(au32Want)));
    }
    EXPECT_EQ(BP_E_PARAM, SGC_Dev_CopyLoginCB(nullptr));
}

} // namespace

namespace {

/* A holder of the block (a timer, an answer being handled) that lets go
 * after the channel was logged out and in again frees only the old block:
 * the new login's block stays and its camera registers. */
TEST_F(SgcDimTest, LateHolderOfALoggedOutBlockLeavesTheNewLoginAlone)
{
    SGC_LOGIN_CB_S *pstOld = SGC_Dev_GetLoginCB(5);
    ASSERT_NE(nullptr, pstOld);
    ASSERT_EQ(0u, SGC_RM_LogoutBlock(5));
    EXPECT_EQ(nullptr, SGC_Dev_GetLoginCB(5)); /* gone for lookups */
    Login(5, kCode, kPassword);
    SGC_Dev_ReleaseDev(pstOld);
    EXPECT_EQ(Pr(0, 0), State(5));
    Camera stCam(m_u16Port, kCode);
    EXPECT_EQ(200, stCam.RegisterFully());
    EXPECT_EQ(1u, SGC_Dev_LoginCount());
}

} // namespace

namespace {

/* After an authenticated REGISTER the recorder learns the camera: Catalog
 * (the camera and two alarm inputs), SUBSCRIBE, then DeviceConfig, SetGuard
 * to each input, ConfigDownload and DeviceInfo; the camera manager hears of
 * the inputs and of the camera's own entry, and on-line once both answers
 * are in. */
TEST_F(SgcDimTest, RegisteredCameraIsLearntThenReportedOnline)
{
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    const std::string strCatalog = stCam.NextRequest("^MESSAGE [^]*<CmdType>Catalog</CmdType>");
    ASSERT_FALSE(strCatalog.empty());
    const std::string strSN = Match(strCatalog, "<SN>([0-9]+)</SN>");
    ASSERT_FALSE(strSN.empty());
    const std::string strSub = stCam.NextRequest("^SUBSCRIBE ");
    EXPECT_NE(std::string::npos, strSub.find("Event: Catalog")) << strSub;
    EXPECT_NE(std::string::npos, strSub.find("Expires: 3600")) << strSub;

    const char *apszInputs[] = {"34020000001340000001", "34020000001340000002"};
    std::string strItems = std::string("<Item><DeviceID>") + kCode + "</DeviceID><Name>gate</Name><PTZType>1</PTZType>"
                                                                    "<Status>ON</Status></Item>";
    for (const char *psz : apszInputs)
        strItems += std::string("<Item><DeviceID>") + psz + "</DeviceID><Name>in</Name><Status>ON</Status></Item>";
    stCam.Manscdp("MESSAGE", Doc("Response", "<CmdType>Catalog</CmdType><SN>" + strSN + "</SN><DeviceID>" + kCode +
                                                 "</DeviceID><SumNum>3</SumNum><DeviceList Num=\"3\">" + strItems +
                                                 "</DeviceList>"));
    EXPECT_EQ(200, stCam.Status());
    const std::string strConfig = stCam.NextRequest("<CmdType>DeviceConfig</CmdType>");
    EXPECT_NE(std::string::npos, strConfig.find("<HeartBeatInterval>60</HeartBeatInterval>")) << strConfig;
    EXPECT_NE(std::string::npos, strConfig.find("<HeartBeatCount>3</HeartBeatCount>")) << strConfig;
    for (const char *psz : apszInputs) {
        const std::string strGuard = stCam.NextRequest("<GuardCmd>SetGuard</GuardCmd>");
        EXPECT_NE(std::string::npos, strGuard.find(std::string("<DeviceID>") + psz)) << strGuard;
    }
    const std::string strDownload = stCam.NextRequest("<CmdType>ConfigDownload</CmdType>");
    ASSERT_FALSE(strDownload.empty());
    const std::string strInfo = stCam.NextRequest("<CmdType>DeviceInfo</CmdType>");
    ASSERT_FALSE(strInfo.empty());
    EXPECT_TRUE(Statuses().empty());

    stCam.Manscdp("MESSAGE", Doc("Response", "<CmdType>ConfigDownload</CmdType><SN>" +
                                                 Match(strDownload, "<SN>([0-9]+)</SN>") + "</SN><DeviceID>" + kCode +
                                                 "</DeviceID><Result>OK</Result><BasicParam><Name/><Expiration>3600"
                                                 "</Expiration><HeartBeatInterval>30</HeartBeatInterval>"
                                                 "<HeartBeatCount>4</HeartBeatCount></BasicParam>"
                                                 "<VideoParamOpt><Resolution>5/3</Resolution></VideoParamOpt>"));
    EXPECT_EQ(200, stCam.Status());
    EXPECT_TRUE(Statuses().empty()); /* the device information is still out */
    stCam.Manscdp("MESSAGE", Doc("Response", "<CmdType>DeviceInfo</CmdType><SN>" + Match(strInfo, "<SN>([0-9]+)</SN>") +
                                                 "</SN><DeviceID>" + kCode + "</DeviceID><Result>OK</Result>"
                                                 "<DeviceName>gate</DeviceName><Manufacturer>M</Manufacturer>"));
    EXPECT_EQ(200, stCam.Status());
    EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
    EXPECT_EQ(std::vector<uint8_t>{SGC_DEV_ONLINE}, Statuses());
    /* the keep-alive answer now names the interval the camera reported */
    stCam.Keepalive();
    EXPECT_NE(std::string::npos, stCam.Answer().find("Expires: 30"));

    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    const std::vector<SGC_DEV_UPDATE_S> &vec = g_stReports.vecUpdate;
    ASSERT_EQ(4u, vec.size());
    EXPECT_EQ(SGC_UPDATE_ALARM_IN, vec[0].u8Kind);
    EXPECT_EQ(1u, vec[0].u8Clear);
    EXPECT_EQ(SGC_UPDATE_CHANNEL, vec[1].u8Kind);
    EXPECT_STREQ("gate", vec[1].szName);
    EXPECT_EQ(1u, vec[1].au8Bytes[0]); /* its PTZType */
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(SGC_UPDATE_ALARM_IN, vec[2 + i].u8Kind);
        EXPECT_EQ(0u, vec[2 + i].u8Clear);
        EXPECT_STREQ(apszInputs[i], vec[2 + i].szGBCode);
        EXPECT_EQ("Alarm_Input_5_" + std::string(apszInputs[i]), vec[2 + i].szName);
        EXPECT_EQ(1u, vec[2 + i].au8Bytes[0]);
        EXPECT_EQ(1u, vec[2 + i].au8Bytes[1]);
    }
}

} // namespace

namespace {

/* A command to the camera and the request it must send. */
struct CommandCase {
    const char *pszName;
    std::function<uint32_t()> fn;
    const char *pszBody; /* regular expression over the request */
};

/* Each command succeeds and reaches the registered camera as a MESSAGE
 * with its body. */
void ExpectCommandsReachCamera(Camera &stCam, const std::vector<CommandCase> &vecCases)
{
    for (const CommandCase &st : vecCases) {
        SCOPED_TRACE(st.pszName);
        ASSERT_EQ(0u, st.fn());
        const std::string str = stCam.NextRequest(st.pszBody);
        EXPECT_FALSE(str.empty());
        EXPECT_EQ(0u, str.rfind(std::string("MESSAGE sip:") + kCode + "@127.0.0.2:" + std::to_string(stCam.Port()), 0))
            << str;
    }
}

/* Commands reach an on-line camera with their bodies; an off-line one gets
 * nothing and the caller hears 112. */
TEST_F(SgcDimTest, CommandsToTheCameraCarryTheirBodies)
{
    const PTM_PTZ_CMD_S stUp = {0x402, 1, 0, 1, 6, 0, 0};
    PTM_ZOOM_CMD_S stZoom{};
    stZoom.u16Code = 0x1101;
    stZoom.u16Length = 704;
    stZoom.u16Width = 576;
    stZoom.u16MidPointX = 10;
    stZoom.u16MidPointY = 20;
    stZoom.u16LengthX = 30;
    stZoom.u16LengthY = 40;
    const std::vector<CommandCase> astCases = {
        {"tilt up, speed 6", [&] { return SGC_IM_SendPtz(5, &stUp); }, "<PTZCmd>A50F000800A8F054</PTZCmd>"},
        {"drag zoom in", [&] { return SGC_IM_SendZoom(5, &stZoom); },
         "<DragZoomIn>[[:space:]]*<Length>704</Length>[[:space:]]*<Width>576</Width>[[:space:]]*"
         "<MidPointX>10</MidPointX>[[:space:]]*<MidPointY>20</MidPointY>[[:space:]]*<LengthX>30</LengthX>"
         "[[:space:]]*<LengthY>40</LengthY>"},
        {"key frame", [&] { return SGC_IM_SendDevCtrl(5, PTM_CMD_IFRAME_CMD); }, "<IFameCmd>Send</IFameCmd>"},
        {"reboot", [&] { return SGC_IM_SendDevCtrl(5, PTM_CMD_TELE_BOOT); }, "<TeleBoot>Boot</TeleBoot>"},
        /* the name leaves in GB2312: \xB4\xF3\xC3\xC5 */
        {"Chinese name", [&] { return SGC_IM_SendName(5, "\xE5\xA4\xA7\xE9\x97\xA8"); },
         "<Name>\xB4\xF3\xC3\xC5</Name>"},
    };
    for (const CommandCase &st : astCases) {
        SCOPED_TRACE(st.pszName);
        EXPECT_EQ(112u, st.fn()); /* not registered yet */
    }
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    ASSERT_EQ(Pr(2, 1), State(5));
    ExpectCommandsReachCamera(stCam, astCases);
}

} // namespace

namespace {

/* The stack moves to a new port: cameras register there and the find list
 * starts empty; a port in use is refused and the old one kept. */
TEST_F(SgcDimTest, PortMoveKeepsTheOldPortWhenTheNewOneIsTaken)
{
    Camera stFound(m_u16Port, "34020000001320000077");
    stFound.Register(3600);
    ASSERT_EQ(404, stFound.Status());
    ASSERT_EQ(1u, SGC_Dev_FindCount());

    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    socklen_t ulLen = sizeof(st);
    ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    ASSERT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen));
    EXPECT_EQ(SA_ERR_LISTEN, SGC_Init_SipServer(1, ntohs(st.sin_port)));
    close(s32Fd);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    EXPECT_EQ(m_u16Port, stConf.u16SipPort);
    EXPECT_EQ(1u, SGC_Dev_FindCount());
    {
        Camera stCam(m_u16Port, kCode);
        EXPECT_EQ(200, stCam.RegisterFully()); /* still heard on the old port */
    }

    const uint16_t u16New = FreeUdpPort();
    ASSERT_EQ(0u, SGC_Init_SipServer(1, u16New));
    SGC_GetBasicConf(&stConf);
    EXPECT_EQ(u16New, stConf.u16SipPort);
    EXPECT_EQ(0u, SGC_Dev_FindCount());
    Camera stOld(m_u16Port, "34020000001320000006");
    stOld.Register(3600);
    EXPECT_EQ(0, stOld.Status(500)); /* nobody listens there any more */
    ASSERT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
    ASSERT_EQ(0u, SGC_RM_LogoutBlock(5));
    Login(5, kCode, kPassword);
    Camera stNew(u16New, kCode);
    EXPECT_EQ(200, stNew.RegisterFully());
}

} // namespace

namespace {

std::mutex g_mtxAlarms;
std::vector<SGC_ALARM_S> g_vecAlarms;

uint32_t OnAlarm(const SGC_ALARM_S *pst)
{
    std::lock_guard<std::mutex> lk(g_mtxAlarms);
    g_vecAlarms.push_back(*pst);
    return 0;
}

uint32_t OnDevCode(uint32_t u32Id, char szCode[32])
{
    snprintf(szCode, 32, "IPC%u", u32Id);
    return 0;
}

/* A camera alarm from its second of three alarm inputs reaches the camera
 * manager as input 3 of 4 (the camera itself counts first) with type 4,
 * every input is told to reset, and the end follows 18 s later. */
TEST_F(SgcDimTest, CameraAlarmIsAnEighteenSecondPulse)
{
    const SGC_MGR_FUNCS_S stMgr = {OnAlarm, OnDevCode, nullptr};
    SGC_SetMgrFuncs(&stMgr);
    {
        std::lock_guard<std::mutex> lk(g_mtxAlarms);
        g_vecAlarms.clear();
    }
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    const std::string strCatalog = stCam.NextRequest("<CmdType>Catalog</CmdType>");
    const char *apszInputs[] = {"34020000001340000001", "34020000001340000002", "34020000001340000003"};
    std::string strItems = std::string("<Item><DeviceID>") + kCode + "</DeviceID><Name>gate</Name></Item>";
    for (const char *psz : apszInputs)
        strItems += std::string("<Item><DeviceID>") + psz + "</DeviceID><Name>in</Name></Item>";
    stCam.Manscdp("MESSAGE", Doc("Response", "<CmdType>Catalog</CmdType><SN>" + Match(strCatalog, "<SN>([0-9]+)</SN>") +
                                                 "</SN><DeviceID>" + kCode + "</DeviceID><SumNum>4</SumNum>"
                                                 "<DeviceList Num=\"4\">" + strItems + "</DeviceList>"));
    ASSERT_EQ(200, stCam.Status());
    stCam.Manscdp("MESSAGE", Doc("Notify", std::string("<CmdType>Alarm</CmdType><SN>31</SN><DeviceID>") +
                                               apszInputs[1] + "</DeviceID><AlarmPriority>1</AlarmPriority>"
                                               "<AlarmMethod>2</AlarmMethod><AlarmTime>2026-12-14T10:00:00</AlarmTime>"
                                               "<Info><AlarmType>1</AlarmType></Info>"));
    EXPECT_EQ(200, stCam.Status());
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(stCam.NextRequest("<AlarmCmd>ResetAlarm</AlarmCmd>").empty());
    EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
    {
        std::lock_guard<std::mutex> lk(g_mtxAlarms);
        ASSERT_EQ(1u, g_vecAlarms.size());
        EXPECT_STREQ("IPC5", g_vecAlarms[0].szDevCode);
        EXPECT_EQ(3u, g_vecAlarms[0].u32ChlInd);
        EXPECT_EQ(4u, g_vecAlarms[0].u16ChlTotal);
        EXPECT_EQ(4u, g_vecAlarms[0].u16AlarmType);
    }
    Pass(17000);
    {
        std::lock_guard<std::mutex> lk(g_mtxAlarms);
        EXPECT_EQ(1u, g_vecAlarms.size());
    }
    Pass(2000);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(g_mtxAlarms);
            if (g_vecAlarms.size() >= 2 || std::chrono::steady_clock::now() > tEnd)
                break;
        }
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> lk(g_mtxAlarms);
    ASSERT_EQ(2u, g_vecAlarms.size());
    EXPECT_EQ(1004u, g_vecAlarms[1].u16AlarmType);
    EXPECT_EQ(3u, g_vecAlarms[1].u32ChlInd);
    SGC_SetMgrFuncs(nullptr);
}

/* A camera's alarm of its own (its own code as DeviceID) reaches the
 * camera manager with input 0 of 0 and the mapped type: line crossing
 * (method 5, type 5) is alarm 6. */
TEST_F(SgcDimTest, CamerasOwnAlarmNamesNoInput)
{
    const SGC_MGR_FUNCS_S stMgr = {OnAlarm, OnDevCode, nullptr};
    SGC_SetMgrFuncs(&stMgr);
    {
        std::lock_guard<std::mutex> lk(g_mtxAlarms);
        g_vecAlarms.clear();
    }
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    stCam.Manscdp("MESSAGE", Doc("Notify", std::string("<CmdType>Alarm</CmdType><SN>32</SN><DeviceID>") + kCode +
                                               "</DeviceID><AlarmPriority>1</AlarmPriority><AlarmMethod>5</AlarmMethod>"
                                               "<AlarmTime>2026-12-14T10:00:00</AlarmTime>"
                                               "<Info><AlarmType>5</AlarmType></Info>"));
    EXPECT_EQ(200, stCam.Status());
    EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
    {
        std::lock_guard<std::mutex> lk(g_mtxAlarms);
        ASSERT_EQ(1u, g_vecAlarms.size());
        EXPECT_STREQ("IPC5", g_vecAlarms[0].szDevCode);
        EXPECT_EQ(0u, g_vecAlarms[0].u32ChlInd);
        EXPECT_EQ(0u, g_vecAlarms[0].u16ChlTotal);
        EXPECT_EQ(6u, g_vecAlarms[0].u16AlarmType);
    }
    /* ... and ends 18 s later as the camera's, too */
    Pass(19000);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(g_mtxAlarms);
            if (g_vecAlarms.size() >= 2 || std::chrono::steady_clock::now() > tEnd)
                break;
        }
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> lk(g_mtxAlarms);
    ASSERT_EQ(2u, g_vecAlarms.size());
    EXPECT_EQ(1006u, g_vecAlarms[1].u16AlarmType);
    EXPECT_EQ(0u, g_vecAlarms[1].u32ChlInd);
    SGC_SetMgrFuncs(nullptr);
}

} // namespace

namespace {

const BP_MT_DESC_S g_stMtList = {BP_MT_KIND_CMD, 0, "sgc-device-list", "To display SGC Device list CB.", 0, 0};
const BP_MT_DESC_S g_stMtId = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (0 - print all)", 0, -1};

/* "sgc-device-list" shows each block's state and address (never a password
 * or nonce); one channel, or "The device is not exist". */
/* The camera access layer's entry points reach this camera side once its
 * hook table is installed: the login, every command with its body, the
 * settings refresh, the resolutions, and the logout that forgets the
 * block. */
TEST_F(SgcDimTest, AccessLayerEntryPointsReachTheLoginBlocks)
{
    struct HooksOn {
        HooksOn() { SGC_SetHooks(SGC_CameraHooks()); }
        ~HooksOn() { SGC_SetHooks(nullptr); }
    } stHooks;
    SGC_RM_LOGIN_S stLogin{};
    snprintf(stLogin.szGBCode, sizeof(stLogin.szGBCode), "%s", kCode);
    snprintf(stLogin.szPassword, sizeof(stLogin.szPassword), "%s", kPassword);
    stLogin.u32RegPeriod = 3600;
    stLogin.u16KAInterval = 30;
    stLogin.u8KAFailCount = 2;
    ASSERT_EQ(0u, SGC_RM_Login(5, &stLogin, OnStatus, OnUpdate));
    SGC_SEND_S stSend{};
    SGC_SIP_TARGET_S stTarget{};
    const SGC_PTZ_CMD_S stUp = {{0x402, 1, 0, 1, 6, 0, 0}};
    const SGC_PTZ_CMD_S stZoom = {{0x1101, 704, 576, 10, 20, 30, 40}};
    const std::vector<CommandCase> astCases = {
        {"tilt up, speed 6", [&] { return SGC_IM_PtzCfg(5, &stSend, &stUp); }, "<PTZCmd>A50F000800A8F054</PTZCmd>"},
        {"drag zoom in", [&] { return SGC_IM_ZoomCfg(5, &stSend, &stZoom); },
         "<DragZoomIn>[[:space:]]*<Length>704</Length>[[:space:]]*<Width>576</Width>[[:space:]]*"
         "<MidPointX>10</MidPointX>"},
        {"key frame", [&] { return SGC_IM_SynChlIFrame(5, &stSend); }, "<IFameCmd>Send</IFameCmd>"},
        {"reboot", [&] { return SGC_IM_RebootIPC(5, &stTarget); }, "<TeleBoot>Boot</TeleBoot>"},
        {"name", [&] { return SGC_IM_ModIPCName(5, "gate", &stTarget); }, "<Name>gate</Name>"},
        {"settings refresh", [&] { return SGC_ModifySGCConf(5); }, "<CmdType>ConfigDownload</CmdType>"},
    };
    uint32_t au32Res[4] = {};
    EXPECT_EQ(112u, SGC_Dev_GetLoginRes(5, au32Res)); /* not on-line yet */
    for (const CommandCase &st : astCases) {
        SCOPED_TRACE(st.pszName);
        EXPECT_NE(0u, st.fn());
    }
    Camera stCam(m_u16Port, kCode);
    ASSERT_EQ(200, stCam.RegisterFully());
    ASSERT_EQ(Pr(2, 1), State(5));
    stCam.Keepalive(); /* the login's interval is the one the camera hears */
    EXPECT_NE(std::string::npos, stCam.Answer().find("Expires: 30"));
    ExpectCommandsReachCamera(stCam, astCases);
    {
        SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(5);
        ASSERT_NE(nullptr, pst);
        {
            std::lock_guard<std::mutex> lk(pst->mtx);
            const uint32_t au32Set[4] = {6, 4, 0, 0};
            memcpy(pst->au32ResolutionList, au32Set, sizeof(au32Set));
        }
        SGC_Dev_ReleaseDev(pst);
    }
    ASSERT_EQ(0u, SGC_Dev_GetLoginRes(5, au32Res));
    EXPECT_EQ(6u, au32Res[0]);
    EXPECT_EQ(4u, au32Res[1]);
    EXPECT_EQ(0u, SGC_RM_Logout(5));
    EXPECT_EQ(nullptr, SGC_Dev_GetLoginCB(5));
    EXPECT_EQ(SGC_E_NO_BLOCK, SGC_Dev_GetLoginRes(5, au32Res));
    EXPECT_NE(0u, SGC_IM_SynChlIFrame(5, &stSend));
    EXPECT_FALSE(m_pLog->Has(kPassword));
}

TEST_F(SgcDimTest, DeviceListPrintShowsTheBlocks)
{
    ASSERT_EQ(0u, BP_MT_RegMtCmd(m_pMgr->Handle(), SGC_Dev_MtShowList, 1, &g_stMtList, &g_stMtId, nullptr));
    Camera stCam(m_u16Port, kCode);
    stCam.Register(3600);
    ASSERT_EQ(401, stCam.Status());
    const std::string strNonce = stCam.Nonce();
    stCam.Register(3600, strNonce);
    ASSERT_EQ(200, stCam.Status());
    ASSERT_EQ(Pr(2, 1), State(5));
    const std::string strAll = TestRunMt("run oag_mgr sgc-device-list 0");
    EXPECT_NE(std::string::npos, strAll.find("SGC Dev Count: 1")) << strAll;
    EXPECT_TRUE(std::regex_search(strAll, std::regex(std::string(" 5 +2 +1 +") + kCode + " +127\\.0\\.0\\.2:" +
                                                         std::to_string(stCam.Port()))))
        << strAll;
    EXPECT_EQ(std::string::npos, strAll.find(kPassword));
    EXPECT_EQ(std::string::npos, strAll.find(strNonce));
    EXPECT_NE(std::string::npos, TestRunMt("run oag_mgr sgc-device-list 7").find("The device is not exist"));
    /* no log line carries the password or a nonce */
    EXPECT_FALSE(m_pLog->Has(kPassword));
    EXPECT_FALSE(m_pLog->Has(strNonce));
    BP_MT_ResetAll();
}

} // namespace

namespace {

/* The offer's lines: the SSRC of a full own code carries its characters 4
 * to 8 and the counter, a short code gives "0" alone in ten columns; TCP
 * adds the passive set-up; a resolution code adds f=. */
TEST(SgcDsmOffer, LinesByCodeTransportAndResolution)
{
    struct Case {
        const char *pszName;
        const char *pszOwn;
        bool bTcp;
        uint16_t u16Seq;
        uint32_t u32Res;
        const char *pszWant;
    };
    const Case astCases[] = {
        {"full code, UDP, no resolution", "34020000002000000001", false, 7, 0,
         "v=0\r\no=34020000002000000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=video 40000 RTP/AVP 96\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\ny=0200000007\r\n"},
        {"short code, TCP, resolution 5", "3402000000", true, 12, 5,
         "v=0\r\no=3402000000 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=video 40000 TCP/RTP/AVP 96\r\na=setup:passive\r\na=connection:new\r\na=recvonly\r\n"
         "a=rtpmap:96 PS/90000\r\ny=         0\r\nf=v//5///a///\r\n"},
        {"counter keeps four digits", "34020000002000000001", false, 12345, 0, "y=0200002345\r\n"},
    };
    for (const Case &k : astCases) {
        SCOPED_TRACE(k.pszName);
        std::string str;
        ASSERT_EQ(0u, SGC_DSM_BuildOffer(k.pszOwn, "127.0.0.1", 40000, k.bTcp, k.u16Seq, k.u32Res, &str));
        if (std::string(k.pszWant).rfind("v=0", 0) == 0)
            EXPECT_EQ(k.pszWant, str);
        else
            EXPECT_NE(std::string::npos, str.find(k.pszWant)) << str;
    }
}

/* Live sessions against the test's camera on 127.0.0.2, the media layer a
 * fake "media" whose 10001 and 10002 requests the sessions answer. */
class SgcDsmTest : public SgcDimTest {
protected:
    void SetUp() override
    {
        SgcDimTest::SetUp();
        m_pMedia = &AddModule("media", FakeModule::Mode::Answer);
        CFG_GB_RESOLUTION_S stRes{};
        CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + 5, &stRes.stResCode);
        stRes.au32Code[0] = 5;
        stRes.au32Code[1] = 3;
        ASSERT_EQ(0u, Cfg_Set(CFG_GB_RESOLUTION_CMD, &stRes));
        m_upCam = std::make_unique<Camera>(m_u16Port, kCode);
        ASSERT_EQ(200, m_upCam->RegisterFully());
        ASSERT_EQ(Pr(2, 1), State(5));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, SGC_DSM_BlockCount());
        m_upCam.reset();
        SgcDimTest::TearDown();
    }
    /* A request of the media layer to the camera manager. */
    BP_MSG_HEAD_S *MediaRequest(uint16_t u16Cmd)
    {
        BP_MSG_HEAD_S *pst = nullptr;
        EXPECT_EQ(0u, BP_AllocMsgData(m_pMedia->Id(), &pst));
        pst->u16Command = u16Cmd;
        pst->u32SeqNum = ++m_u32Seq;
        pst->u32SrcModId = m_pMedia->Id();
        pst->u32DstModId = m_pMgr->Id();
        pst->u32SrcModHandle = m_pMedia->Handle();
        return pst;
    }
    /* The stream set-up of channel 5 ("IPC5"); the INVITE as the camera got it. */
    std::string Invite(uint32_t u32Mode, bool bTcp, uint32_t *pu32CB)
    {
        SGC_INVITE_PARAM_S stParam{};
        stParam.u16RecvPort = 41000;
        snprintf(stParam.szRecvAddr, sizeof(stParam.szRecvAddr), "127.0.0.1");
        stParam.u32StreamType = u32Mode;
        stParam.u32TransProtocol = bTcp ? 1 : 0;
        BP_MSG_HEAD_S *pstReq = MediaRequest(10001);
        stParam.pstReqMsg = pstReq;
        EXPECT_EQ(0u, SGC_DSM_Invite(&stParam, "IPC5", pu32CB));
        BP_FreeMsgData(pstReq);
        return m_upCam->NextRequest("^INVITE ");
    }
    /* The n-th answer the media layer got to a command: type, status, and
     * for 10001 the media address it carries. */
    struct MediaAnswer {
        uint8_t u8Type = 0;
        uint16_t u16Status = 0;
        VMP_MEDIA_ADDR_S stAddr = {};
    };
    MediaAnswer Answered(uint16_t u16Cmd, size_t n = 0)
    {
        MediaAnswer st;
        EXPECT_TRUE(m_pMedia->WaitCmd(u16Cmd, n + 1));
        const size_t i = m_pMedia->IndexOfCmd(u16Cmd, n);
        if (i == SIZE_MAX)
            return st;
        const std::vector<uint8_t> vec = m_pMedia->Bytes(i);
        const BP_MSG_HEAD_S stHead = m_pMedia->Head(i);
        st.u8Type = stHead.u8Type;
        st.u16Status = stHead.u16Status;
        if (u16Cmd != 10001 || st.u8Type != BP_MSG_TYPE_RSP_OK)
            return st;
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pMedia->Id(), static_cast<uint32_t>(vec.size()), &pstRsp));
        memcpy(pstRsp, vec.data(), vec.size());
        VMP_OBJ_PTR<VMP_MEDIA_SETUP_FOR_IPC_MSG_S> pstObj(static_cast<VMP_MEDIA_SETUP_FOR_IPC_MSG_S *>(
            VMP_CreateMediaSetupForIpcMsg(m_pMedia->Id(), nullptr, nullptr)));
        (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
        EXPECT_EQ(0u, VMP_Decode_Rsp(pstObj.get()));
        if (pstObj->stRspMediaAddr.Count() == 1)
            st.stAddr = *pstObj->stRspMediaAddr.At(0);
        BP_FreeMsgData(pstObj->pstReqMsg); /* the object made one; the deleter leaves it */
        BP_FreeMsgData(pstObj->pstRspMsg);
        return st;
    }
    static std::string Sdp(uint16_t u16Port)
    {
        return "v=0\r\no=" + std::string(kCode) + " 0 0 IN IP4 127.0.0.2\r\ns=Play\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
               "m=video " + std::to_string(u16Port) + " RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\n"
               "y=0200000001\r\n";
    }

    FakeModule *m_pMedia = nullptr;
    std::unique_ptr<Camera> m_upCam;
    uint32_t m_u32Seq = 0;
};

/* The normal road: the INVITE names the camera, Subject, offer and the
 * board's port; the 200 OK answers 10001 with the camera's address; the
 * start ACKs and answers 10002; the release is a BYE. TCP offers the
 * passive set-up. */
TEST_F(SgcDsmTest, InviteAnswerAckAndBye)
{
    for (const bool bTcp : {false, true}) {
        SCOPED_TRACE(bTcp ? "tcp" : "udp");
        const size_t ulBase = m_pMedia->CountCmd(10001);
        uint32_t u32CB = 0xFFFF;
        const std::string strInv = Invite(1, bTcp, &u32CB);
        ASSERT_FALSE(strInv.empty());
        EXPECT_EQ(0u, strInv.rfind(std::string("INVITE sip:") + kCode + "@127.0.0.2:" + std::to_string(m_upCam->Port()), 0))
            << strInv;
        /* the own code is the 10-character local one: the SSRC is "0" */
        EXPECT_TRUE(std::regex_search(strInv, std::regex(std::string("\r\nSubject: ") + kCode + ":0[0-9]+," + kRealm +
                                                         ":[0-9]+\r\n")))
            << strInv;
        EXPECT_NE(std::string::npos, strInv.find("c=IN IP4 127.0.0.1\r\n"));
        EXPECT_NE(std::string::npos, strInv.find(bTcp ? "m=video 41000 TCP/RTP/AVP 96\r\na=setup:passive\r\n"
                                                       : "m=video 41000 RTP/AVP 96\r\n"));
        EXPECT_NE(std::string::npos, strInv.find("a=rtpmap:96 PS/90000\r\ny=         0\r\n"));
        EXPECT_NE(std::string::npos, strInv.find("f=v//3///a///\r\n")); /* stream mode 1's code */
        m_upCam->Reply(strInv, 100);
        m_upCam->Reply(strInv, 200, Sdp(6000));
        const MediaAnswer st = Answered(10001, ulBase);
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, st.u8Type);
        EXPECT_EQ(3u, st.stAddr.u8Kind);
        EXPECT_EQ(6000u, st.stAddr.u16Port);
        EXPECT_EQ(BP_ADDR_FAMILY_IPV4, st.stAddr.stAddr.u16Family);
        const uint8_t au8Cam[4] = {127, 0, 0, 2};
        EXPECT_EQ(0, memcmp(au8Cam, st.stAddr.stAddr.au8Addr, 4));

        const size_t ulStarts = m_pMedia->CountCmd(10002); /* answers of the earlier round */
        BP_MSG_HEAD_S *pstStart = MediaRequest(10002);
        EXPECT_EQ(0u, SGC_DSM_Start(u32CB, pstStart));
        BP_FreeMsgData(pstStart);
        const std::string strAck = m_upCam->NextRequest("^ACK ");
        EXPECT_FALSE(strAck.empty());
        EXPECT_EQ(Match(strInv, "Call-ID: ([^\r]+)"), Match(strAck, "Call-ID: ([^\r]+)"));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Answered(10002, ulStarts).u8Type);

        EXPECT_EQ(0u, SGC_DSM_Release(u32CB));
        const std::string strBye = m_upCam->NextRequest("^BYE ");
        EXPECT_EQ(Match(strInv, "Call-ID: ([^\r]+)"), Match(strBye, "Call-ID: ([^\r]+)")) << strBye;
        EXPECT_EQ(0u, SGC_DSM_BlockCount());
    }
}

/* The same road through the access layer's entry points: the INVITE
 * leaves at once, the camera's 200 answers the set-up, the start is an ACK
 * and the release a BYE. */
TEST_F(SgcDsmTest, AccessLayerEntryPointsRunTheSession)
{
    SGC_SetHooks(SGC_CameraHooks());
    SGC_INVITE_PARAM_S stParam{};
    stParam.u16RecvPort = 41000;
    snprintf(stParam.szRecvAddr, sizeof(stParam.szRecvAddr), "127.0.0.1");
    stParam.u32StreamType = 1;
    BP_MSG_HEAD_S *pstReq = MediaRequest(10001);
    stParam.pstReqMsg = pstReq;
    int s32Dev = 0;
    uint32_t u32CB = 0xFFFF;
    EXPECT_EQ(0u, SGC_DSM_SendInvite(&s32Dev, &stParam, &u32CB, "IPC5"));
    BP_FreeMsgData(pstReq);
    const std::string strInv = m_upCam->NextRequest("^INVITE ");
    ASSERT_FALSE(strInv.empty());
    EXPECT_NE(std::string::npos, strInv.find("f=v//3///a///\r\n"));
    m_upCam->Reply(strInv, 200, Sdp(6002));
    const MediaAnswer st = Answered(10001);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, st.u8Type);
    EXPECT_EQ(6002u, st.stAddr.u16Port);
    EXPECT_EQ(0u, SGC_DSM_StartProc(u32CB, nullptr));
    EXPECT_FALSE(m_upCam->NextRequest("^ACK ").empty());
    EXPECT_EQ(0u, SGC_DSM_SendBYE(u32CB));
    EXPECT_FALSE(m_upCam->NextRequest("^BYE ").empty());
    EXPECT_NE(0u, SGC_DSM_SendBYE(u32CB)); /* nothing left to end */
    uint32_t au32Res[4] = {};
    ASSERT_EQ(0u, PTM_GetResolutionInfo(4, au32Res)); /* channel 5 */
    EXPECT_EQ(5u, au32Res[0]);
    EXPECT_EQ(3u, au32Res[1]);
    SGC_SetHooks(nullptr);
}

/* Endings other than the normal one, each leaving no block: a refusal
 * fails the set-up at once; silence for 35 s sends CANCEL and fails it
 * 114, and a 200 that comes after is acknowledged and ended; a close
 * before the answer is a CANCEL; the camera's own BYE is answered 200;
 * a start for a block that is gone fails 102. */
TEST_F(SgcDsmTest, RefusalSilenceCancelAndTheCamerasBye)
{
    uint32_t u32CB = 0;
    {
        SCOPED_TRACE("refused");
        const std::string strInv = Invite(0, false, &u32CB);
        ASSERT_FALSE(strInv.empty());
        m_upCam->Reply(strInv, 486);
        const MediaAnswer st = Answered(10001, 0);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, st.u8Type);
        EXPECT_NE(0u, st.u16Status);
        EXPECT_FALSE(m_upCam->NextRequest("^ACK ").empty()); /* the stack's own ACK of the refusal */
        EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
        EXPECT_EQ(0u, SGC_DSM_BlockCount());
    }
    {
        SCOPED_TRACE("silent 35 s, then a late 200");
        const std::string strInv = Invite(0, false, &u32CB);
        ASSERT_FALSE(strInv.empty());
        m_upCam->Reply(strInv, 100);
        Pass(34000);
        EXPECT_EQ(1u, m_pMedia->CountCmd(10001)); /* not yet */
        EXPECT_EQ(1u, SGC_DSM_BlockCount());
        Pass(1000);
        const std::string strCancel = m_upCam->NextRequest("^CANCEL ");
        EXPECT_EQ(Match(strInv, "Call-ID: ([^\r]+)"), Match(strCancel, "Call-ID: ([^\r]+)")) << strCancel;
        const MediaAnswer st = Answered(10001, 1);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, st.u8Type);
        EXPECT_EQ(114u, st.u16Status);
        EXPECT_EQ(0u, SGC_DSM_BlockCount());
        m_upCam->Reply(strInv, 200, Sdp(6002));
        EXPECT_FALSE(m_upCam->NextRequest("^ACK ").empty());
        const std::string strBye = m_upCam->NextRequest("^BYE ");
        EXPECT_EQ(Match(strInv, "Call-ID: ([^\r]+)"), Match(strBye, "Call-ID: ([^\r]+)")) << strBye;
        EXPECT_EQ(2u, m_pMedia->CountCmd(10001)); /* the late answer reaches nobody */
    }
    {
        SCOPED_TRACE("closed while inviting");
        const std::string strInv = Invite(0, false, &u32CB);
        ASSERT_FALSE(strInv.empty());
        m_upCam->Reply(strInv, 100);
        EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
        EXPECT_EQ(0u, SGC_DSM_Release(u32CB));
        const std::string strCancel = m_upCam->NextRequest("^(CANCEL|BYE) ");
        EXPECT_EQ(0u, strCancel.rfind("CANCEL ", 0)) << strCancel;
        EXPECT_EQ(0u, SGC_DSM_BlockCount());
    }
    {
        SCOPED_TRACE("the camera ends it");
        const std::string strInv = Invite(0, false, &u32CB);
        ASSERT_FALSE(strInv.empty());
        m_upCam->Reply(strInv, 200, Sdp(6004));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Answered(10001, 2).u8Type);
        EXPECT_EQ(0u, SGC_DSM_Start(u32CB, nullptr));
        EXPECT_FALSE(m_upCam->NextRequest("^ACK ").empty());
        m_upCam->Bye(strInv);
        EXPECT_EQ(0, m_upCam->AnswerTo("BYE").rfind("SIP/2.0 200", 0));
        /* the stack answers before it hands the BYE on */
        EXPECT_TRUE(WaitUntil([] { return SGC_DSM_BlockCount() == 0; }));
    }
    {
        SCOPED_TRACE("start of a block that is gone");
        BP_MSG_HEAD_S *pstStart = MediaRequest(10002);
        EXPECT_EQ(102u, SGC_DSM_Start(u32CB, pstStart));
        BP_FreeMsgData(pstStart);
        const MediaAnswer st = Answered(10002, 0);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, st.u8Type);
        EXPECT_EQ(102u, st.u16Status);
    }
}

} // namespace
