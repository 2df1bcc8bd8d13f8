/*
 * The GB/T 28181 camera side against sipp playing the camera: registration
 * with digest, keep-alive expiry on the virtual clock, a live stream's
 * INVITE/ACK/BYE, and MANSCDP commands whose bodies sipp checks.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_drv.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "src/sip/sgc_camera.h"
#include "tests/support/clock_runner.h"
#include "tests/support/log_trap.h"
#include "tests/support/mt_client.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

uint32_t CORE_RegCfgRecords();

namespace {

const char *const kCode = "34020000001320000005";
const char *const kPassword = "s3cret-pw";
constexpr uint32_t kLoginId = 5;
constexpr uint32_t kPeerWaitMs = 20000;

/* What the camera side reported through the callbacks. */
struct Reports {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint32_t>> vecReg; /* login id, state */
    std::vector<SGC_DEV_STATUS_S> vecStatus;           /* what came with each */
    std::vector<uint32_t> vecUpdate;
    std::vector<SGC_DEV_UPDATE_S> vecUpdateData;

    template <typename Pred>
    bool WaitFor(Pred fnPred)
    {
        std::unique_lock<std::mutex> lk(mtx);
        return cv.wait_for(lk, std::chrono::milliseconds(kPeerWaitMs), fnPred);
    }
};
Reports *g_pstReports = nullptr;

uint32_t OnReg(uint32_t u32Id, const SGC_DEV_STATUS_S *pstStatus)
{
    std::lock_guard<std::mutex> lk(g_pstReports->mtx);
    g_pstReports->vecReg.push_back({u32Id, pstStatus->u8Status});
    g_pstReports->vecStatus.push_back(*pstStatus);
    g_pstReports->cv.notify_all();
    return 0;
}

uint32_t OnUpdate(uint32_t u32Id, const SGC_DEV_UPDATE_S *pstUpdate)
{
    std::lock_guard<std::mutex> lk(g_pstReports->mtx);
    g_pstReports->vecUpdate.push_back(u32Id);
    g_pstReports->vecUpdateData.push_back(*pstUpdate);
    g_pstReports->cv.notify_all();
    return 0;
}

uint16_t FreeUdpPort()
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(st);
    EXPECT_EQ(bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)), 0);
    EXPECT_EQ(getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen), 0);
    close(s32Fd);
    return ntohs(st.sin_port);
}

/* Whether some socket listens on the UDP port (sipp has bound it). */
bool UdpPortBound(uint16_t u16Port)
{
    std::ifstream is("/proc/net/udp");
    std::string strLine;
    char szPort[8];
    (void)snprintf(szPort, sizeof(szPort), ":%04X ", u16Port);
    while (std::getline(is, strLine)) {
        if (strLine.find(szPort) != std::string::npos && strLine.find(szPort) < 30)
            return true;
    }
    return false;
}

/* A text as an XML attribute value of a scenario. */
std::string XmlAttr(const std::string &strText)
{
    std::string strOut;
    for (char c : strText)
        strOut += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return strOut;
}

class SipTest : public ::testing::Test {
protected:
    SipTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        g_pstReports = &m_stReports;
        ASSERT_EQ(SGC_Init(0, 0), 0u);
        SGC_BASE_CONF_S stConf = {"34020000002000000001", 0};
        ASSERT_EQ(SGC_ModifyConfig(SGC_CONF_BASE, &stConf), 0u);
        m_u16Cam = FreeUdpPort();
        SGC_RM_LOGIN_S stLogin = {};
        (void)snprintf(stLogin.szGBCode, sizeof(stLogin.szGBCode), "%s", kCode);
        (void)snprintf(stLogin.szUser, sizeof(stLogin.szUser), "cam5");
        (void)snprintf(stLogin.szPassword, sizeof(stLogin.szPassword), "%s", kPassword);
        stLogin.u32RegPeriod = 3600;
        ASSERT_EQ(SGC_RM_Login(kLoginId, &stLogin, OnReg, OnUpdate), 0u);
    }
    void TearDown() override
    {
        SGC_Fini();
        g_pstReports = nullptr;
        /* no password, right or wrong, in any log line */
        EXPECT_FALSE(m_log.Has(kPassword));
        EXPECT_FALSE(m_log.Has("not-the-one"));
    }

    /* sipp as the camera on its port, scenario from tests/sip (or a filled
     * copy); waits for its exit and returns the exit code. */
    std::unique_ptr<TestProcess> Sipp(const std::string &strScenario, bool bClient)
    {
        std::vector<std::string> vecArgv = {"sipp"};
        if (bClient)
            vecArgv.push_back("127.0.0.1:" + std::to_string(SGC_LocalPort()));
        for (const char *psz : {"-sf", strScenario.c_str()})
            vecArgv.push_back(psz);
        std::vector<std::string> vecRest = {"-i", "127.0.0.1", "-p", std::to_string(m_u16Cam), "-m", "1",
                                            "-s", kCode, "-au", "cam5", "-ap", kPassword, "-nostdin",
                                            "-timeout", "20s", "-timeout_error",
                                            /* a server scenario's own requests name the recorder */
                                            "-key", "recorder", "127.0.0.1:" + std::to_string(SGC_LocalPort())};
        vecArgv.insert(vecArgv.end(), vecRest.begin(), vecRest.end());
        return std::make_unique<TestProcess>(vecArgv, m_root.Dir());
    }
    std::string Scenario(const std::string &strName) { return TestSourceDir() + "/tests/sip/" + strName; }
    int RunToEnd(TestProcess &proc)
    {
        int s32Code = -1;
        EXPECT_TRUE(proc.Wait(kPeerWaitMs, &s32Code));
        if (s32Code != 0)
            ADD_FAILURE() << proc.Stderr();
        return s32Code;
    }
    /* A camera that sipp plays as server: started, waited for until bound. */
    std::unique_ptr<TestProcess> Serve(const std::string &strScenario)
    {
        auto upProc = Sipp(strScenario, false);
        EXPECT_TRUE(upProc->WaitFor([this] { return UdpPortBound(m_u16Cam); }, kPeerWaitMs));
        return upProc;
    }
    /* The test itself as the camera on the port sipp registered from. */
    int BindCameraPort()
    {
        int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stCam = {};
        stCam.sin_family = AF_INET;
        stCam.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stCam.sin_port = htons(m_u16Cam);
        timeval stTv = {static_cast<time_t>(kPeerWaitMs / 1000), 0};
        if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stCam), sizeof(stCam)) != 0 ||
            setsockopt(s32Fd, SOL_SOCKET, SO_RCVTIMEO, &stTv, sizeof(stTv)) != 0) {
            close(s32Fd);
            return -1;
        }
        return s32Fd;
    }
    void Register()
    {
        auto upProc = Sipp(Scenario("register.xml"), true);
        ASSERT_EQ(RunToEnd(*upProc), 0);
        ASSERT_TRUE(m_stReports.WaitFor([this] { return !m_stReports.vecReg.empty(); }));
    }

    LogTrap m_log;
    TestRoot m_root;
    Reports m_stReports;
    uint16_t m_u16Cam = 0;
};

TEST_F(SipTest, RegistrationNeedsTheRightPasswordAndEndsWithoutKeepAlive)
{
    /* sipp insists on a second challenge after the wrong password */
    Register();
    {
        std::lock_guard<std::mutex> lk(m_stReports.mtx);
        ASSERT_EQ(m_stReports.vecReg.size(), 1u);
        EXPECT_EQ(m_stReports.vecReg[0], (std::pair<uint32_t, uint32_t>{kLoginId, 1}));
        /* the camera manager hears where the camera registered from */
        const SGC_DEV_STATUS_S &st = m_stReports.vecStatus[0];
        EXPECT_EQ(st.u16Port, m_u16Cam);
        EXPECT_EQ(st.stAddr.u16Family, BP_ADDR_FAMILY_IPV4);
        const uint8_t au8Lo[4] = {127, 0, 0, 1};
        EXPECT_EQ(memcmp(st.stAddr.au8Addr, au8Lo, 4), 0);
    }
    EXPECT_TRUE(m_log.Has("Digest check failed, device 34020000001320000005"));
    /* keep-alives hold the camera beyond three periods in all */
    for (int i = 0; i < 2; i++) {
        SYS_ClockAdvance(170000);
        auto upProc = Sipp(Scenario("keepalive.xml"), true);
        ASSERT_EQ(RunToEnd(*upProc), 0); /* an offline camera would get 403 */
    }
    SYS_ClockAdvance(181000);
    ASSERT_TRUE(m_stReports.WaitFor([this] { return m_stReports.vecReg.size() >= 2; })) << m_log.Errors().back();
    {
        std::lock_guard<std::mutex> lk(m_stReports.mtx);
        ASSERT_EQ(m_stReports.vecReg.size(), 2u) << m_stReports.vecReg[2].second;
        EXPECT_EQ(m_stReports.vecReg[1], (std::pair<uint32_t, uint32_t>{kLoginId, 0}));
    }
    EXPECT_TRUE(m_log.Has("keep-alive timed out"));
    /* offline: commands are refused without a word to the camera */
    SGC_SEND_S stSend = {};
    EXPECT_EQ(SGC_IM_SynChlIFrame(kLoginId, &stSend), 112u);
    EXPECT_TRUE(m_log.Has("Device is offline, dev: 5."));
}

/* Probing's view: a registered camera is placed into a match request after
 * the records already there, as probe type 7; a probe range without its
 * address leaves it out, a cleared range brings it back. */
TEST_F(SipTest, RegisteredCameraIsPlacedIntoAProbeList)
{
    Register();
    std::vector<OAG_DIS_DEV_INFO_S> vecBuf(SGC_PROBE_PLACE_MAX);
    OAG_DIS_MATCH_REQ_S stReq = {0, 1, vecBuf.data()};
    ASSERT_EQ(SGC_GetConfig(SGC_CONF_PLACE_PROBED, &stReq), 0u);
    ASSERT_EQ(stReq.u16Num, 2u);
    const OAG_DIS_DEV_INFO_S &st = vecBuf[1];
    EXPECT_STREQ(st.szDevId, kCode);
    EXPECT_EQ(st.u8ProbeType, OAG_DIS_PROBE_GB);
    EXPECT_EQ(st.u8Protocol, 3u);
    EXPECT_EQ(st.u8ChlNum, 1u);
    EXPECT_EQ(st.bNetConnected, 1u);
    EXPECT_EQ(st.u16Port, m_u16Cam);
    EXPECT_EQ(st.stAddr.au8Addr[0], 127u);
    SGC_PROBE_RANGE_S stRange = {1, {}, {}, {}};
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.0.0.1", &stRange.stStart);
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.0.0.9", &stRange.stEnd);
    ASSERT_EQ(SGC_ModifyConfig(SGC_CONF_PROBE_RANGE, &stRange), 0u);
    stReq.u16Num = 0;
    ASSERT_EQ(SGC_GetConfig(SGC_CONF_PLACE_PROBED, &stReq), 0u);
    EXPECT_EQ(stReq.u16Num, 0u);
    const SGC_PROBE_RANGE_S stNone = {};
    ASSERT_EQ(SGC_ModifyConfig(SGC_CONF_PROBE_RANGE, &stNone), 0u);
    ASSERT_EQ(SGC_GetConfig(SGC_CONF_PLACE_PROBED, &stReq), 0u);
    EXPECT_EQ(stReq.u16Num, 1u);
}

TEST_F(SipTest, UnknownCameraAndWrongUserAreRefused)
{
    /* another user name with the right password is not the camera */
    SGC_RM_LOGIN_S stLogin = {};
    (void)snprintf(stLogin.szGBCode, sizeof(stLogin.szGBCode), "%s", kCode);
    (void)snprintf(stLogin.szUser, sizeof(stLogin.szUser), "someone-else");
    (void)snprintf(stLogin.szPassword, sizeof(stLogin.szPassword), "%s", kPassword);
    ASSERT_EQ(SGC_RM_Login(kLoginId, &stLogin, OnReg, OnUpdate), 0u);
    auto upProc = Sipp(Scenario("register.xml"), true);
    int s32Code = -1;
    ASSERT_TRUE(upProc->Wait(kPeerWaitMs, &s32Code));
    EXPECT_NE(s32Code, 0); /* the right password got a third 401 */
    /* a camera the recorder does not know */
    ASSERT_EQ(SGC_RM_Logout(kLoginId), 0u);
    EXPECT_EQ(SGC_RM_Logout(kLoginId), 112u);
    auto upUnknown = Sipp(Scenario("register.xml"), true);
    ASSERT_TRUE(upUnknown->Wait(kPeerWaitMs, &s32Code));
    EXPECT_NE(s32Code, 0);
    EXPECT_TRUE(m_log.Has("Unknown device 34020000001320000005 registers"));
    std::lock_guard<std::mutex> lk(m_stReports.mtx);
    EXPECT_TRUE(m_stReports.vecReg.empty());
}

TEST_F(SipTest, LiveStreamIsAnInviteWithTheReceivePortThenBye)
{
    Register();
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    upParam->u16RecvPort = 40000;
    (void)snprintf(upParam->szRecvAddr, sizeof(upParam->szRecvAddr), "127.0.0.1");
    upParam->u32StreamType = 1;
    int s32Dev = 0; /* the device object is only checked for presence */
    uint32_t u32Dsm = 0;
    /* stream type above 3 and a camera not logged in ask nothing */
    upParam->u32StreamType = 4;
    EXPECT_EQ(SGC_DSM_SendInvite(&s32Dev, upParam.get(), &u32Dsm, "IPC5"), 102u);
    EXPECT_TRUE(m_log.Has("Invalid stream mode 4."));
    upParam->u32StreamType = 1;
    EXPECT_EQ(SGC_DSM_SendInvite(&s32Dev, upParam.get(), &u32Dsm, "IPC6"), 112u);

    auto upProc = Serve(Scenario("invite_uas.xml"));
    ClockRunner clock;
    clock.Start();
    ASSERT_EQ(SGC_DSM_SendInvite(&s32Dev, upParam.get(), &u32Dsm, "IPC5"), 0u);
    EXPECT_NE(u32Dsm, 0u);
    EXPECT_EQ(SGC_DSM_StartProc(u32Dsm), 0u);
    EXPECT_EQ(SGC_DSM_SendBYE(u32Dsm), 0u);
    EXPECT_EQ(RunToEnd(*upProc), 0);
    /* the session is gone: a second BYE has nothing to end */
    EXPECT_EQ(SGC_DSM_SendBYE(u32Dsm), 112u);
    EXPECT_EQ(SGC_DSM_StartProc(u32Dsm), 112u);
}

TEST_F(SipTest, CommandsCarryTheirBodiesAndTheCameraAnswerCounts)
{
    Register();
    std::string strTemplate;
    {
        std::ifstream is(Scenario("message_uas.xml"));
        std::stringstream ss;
        ss << is.rdbuf();
        strTemplate = ss.str();
    }
    struct Case {
        const char *pszName;
        std::function<uint32_t()> fnCall;
        const char *pszBody; /* regular expression */
        int s32Answer;
        uint32_t u32Ret;
    };
    SGC_SEND_S stSend = {};
    const Case astCases[] = {
        {"tilt up, speed 6",
         [&] {
             SGC_PTZ_CMD_S st = {{0x402, 1, 0, 1, 6, 0, 0}};
             return SGC_IM_PtzCfg(kLoginId, &stSend, &st);
         },
         "<Control>.*<CmdType>DeviceControl</CmdType>.*<PTZCmd>A50F000800A8F054</PTZCmd>", 200, 0},
        {"preset call refused by the camera",
         [&] {
             SGC_PTZ_CMD_S st = {{0x602, 1, 6, 0, 0, 0, 0}};
             return SGC_IM_PtzCfg(kLoginId, &stSend, &st);
         },
         "<PTZCmd>A50F00820006F02C</PTZCmd>", 488, 112},
        {"drag zoom in",
         [&] {
             SGC_PTZ_CMD_S st = {{0x1101, 704, 576, 10, 20, 30, 40}};
             return SGC_IM_ZoomCfg(kLoginId, &stSend, &st);
         },
         "<DragZoomIn>[[:space:]]*<Length>704</Length>[[:space:]]*<Width>576</Width>[[:space:]]*"
         "<MidPointX>10</MidPointX>[[:space:]]*<MidPointY>20</MidPointY>[[:space:]]*<LengthX>30</LengthX>"
         "[[:space:]]*<LengthY>40</LengthY>[[:space:]]*</DragZoomIn>",
         200, 0},
        {"key frame", [&] { return SGC_IM_SynChlIFrame(kLoginId, &stSend); }, "<IFameCmd>Send</IFameCmd>", 200, 0},
        {"reboot",
         [&] {
             SGC_SIP_TARGET_S st = {};
             return SGC_IM_RebootIPC(kLoginId, &st);
         },
         "<TeleBoot>Boot</TeleBoot>", 200, 0},
        {"name with markup stays text",
         [&] {
             SGC_SIP_TARGET_S st = {};
             return SGC_IM_ModIPCName(kLoginId, "Gate</Name><x>", &st);
         },
         "<CmdType>DeviceConfig</CmdType>.*<BasicParam>[[:space:]]*<Name>Gate&lt;/Name&gt;&lt;x&gt;</Name>", 200,
         0},
        {"a character GB2312 lacks becomes ?",
         [&] {
             SGC_SIP_TARGET_S st = {};
             return SGC_IM_ModIPCName(kLoginId, "cam\xF0\x9F\x98\x80", &st);
         },
         "<Name>cam[?]</Name>", 200, 0},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.pszName);
        std::string strXml = strTemplate;
        strXml.replace(strXml.find("@BODY@"), 6, XmlAttr(st.pszBody));
        strXml.replace(strXml.find("@CODE@"), 6, std::to_string(st.s32Answer));
        std::string strPath = m_root.Dir() + "/message.xml";
        std::ofstream(strPath) << strXml;
        auto upProc = Serve(strPath);
        ClockRunner clock;
        clock.Start();
        EXPECT_EQ(st.fnCall(), st.u32Ret);
        clock.Stop();
        EXPECT_EQ(RunToEnd(*upProc), 0);
    }
    /* the send record comes back with the camera's code and port */
    EXPECT_STREQ(stSend.szGBCode, kCode);
    EXPECT_EQ(stSend.u16Port, m_u16Cam);
    /* a PTZ code the camera cannot be sent never leaves */
    const SGC_PTZ_CMD_S astBad[] = {
        {{0xF01, 1, 1, 0, 0, 0, 0}},  /* no PTZCmd byte */
        {{0x1001, 1, 2, 0, 0, 0, 0}}, /* cruise: a byte without a DeviceControl element */
        {{0x402, 1, 1, 1, 10, 0, 0}}, /* speed 10 does not fit the byte */
        {{0x402, 1, 1, 0, 6, 0, 0}},  /* a movement needs both speeds */
    };
    for (const SGC_PTZ_CMD_S &st : astBad) {
        SCOPED_TRACE(st.au32Word[0]);
        EXPECT_EQ(SGC_IM_PtzCfg(kLoginId, &stSend, &st), 51041u);
    }
    /* a zoom code whose byte names no element */
    SGC_PTZ_CMD_S stZoom = {{0x1001, 704, 576, 10, 20, 30, 40}};
    EXPECT_EQ(SGC_IM_ZoomCfg(kLoginId, &stSend, &stZoom), 51041u);
}

TEST_F(SipTest, CatalogAnswerReachesTheDataChangeCallback)
{
    Register();
    auto upProc = Serve(Scenario("catalog_uas.xml"));
    ClockRunner clock;
    clock.Start();
    EXPECT_EQ(SGC_IM_QueryCatalog(kLoginId), 0u);
    EXPECT_EQ(RunToEnd(*upProc), 0);
    ASSERT_TRUE(m_stReports.WaitFor([this] { return !m_stReports.vecUpdate.empty(); }));
    EXPECT_EQ(m_stReports.vecUpdate[0], kLoginId);
    std::lock_guard<std::mutex> lk(m_stReports.mtx);
    EXPECT_EQ(m_stReports.vecUpdateData[0].u8Kind, SGC_UPDATE_CHANNEL);
    EXPECT_STREQ(m_stReports.vecUpdateData[0].szName, "cam");
}

TEST_F(SipTest, UnansweredInviteTimesOutOnThePlatformClock)
{
    Register(); /* sipp is gone: nobody answers on the camera's port */
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    upParam->u16RecvPort = 40000;
    int s32Dev = 0;
    uint32_t u32Dsm = 0;
    ClockRunner clock;
    clock.Start();
    EXPECT_EQ(SGC_DSM_SendInvite(&s32Dev, upParam.get(), &u32Dsm, "IPC5"), 114u);
    EXPECT_EQ(u32Dsm, 0u);
}

/* A lost request is sent again: the camera (the test itself on the port sipp
 * registered from) drops the first copy and answers the second. */
TEST_F(SipTest, LostRequestIsSentAgain)
{
    Register();
    int s32Fd = BindCameraPort();
    ASSERT_GE(s32Fd, 0);
    std::thread thCam([s32Fd] {
        char acBuf[4096];
        std::vector<std::string> vecGot;
        sockaddr_in stFrom = {};
        while (vecGot.size() < 2) {
            socklen_t ulLen = sizeof(stFrom);
            ssize_t lGot = recvfrom(s32Fd, acBuf, sizeof(acBuf) - 1, 0, reinterpret_cast<sockaddr *>(&stFrom), &ulLen);
            if (lGot <= 0)
                return;
            std::string strGot(acBuf, static_cast<size_t>(lGot));
            if (strGot.rfind("SIP/2.0 ", 0) != 0) /* late answers to sipp's requests are not ours */
                vecGot.push_back(strGot);
        }
        EXPECT_EQ(vecGot[0], vecGot[1]); /* the same request, branch and all */
        /* answer the copy: its Via, From, To, Call-ID and CSeq lines */
        std::string strRsp = "SIP/2.0 200 OK\r\n";
        std::istringstream is(vecGot[1]);
        std::string strLine;
        while (std::getline(is, strLine) && strLine != "\r") {
            for (const char *pszHdr : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
                if (strLine.rfind(pszHdr, 0) == 0)
                    strRsp += strLine + "\n";
            }
        }
        strRsp += "Content-Length: 0\r\n\r\n";
        (void)sendto(s32Fd, strRsp.data(), strRsp.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), sizeof(stFrom));
    });
    ClockRunner clock;
    clock.Start();
    SGC_SEND_S stSend = {};
    EXPECT_EQ(SGC_IM_SynChlIFrame(kLoginId, &stSend), 0u);
    clock.Stop();
    thCam.join();
    close(s32Fd);
}

/* A keep-alive that comes again (a camera resending it, or the network
 * doubling it) is answered again but holds the camera no longer. */
TEST_F(SipTest, ResentKeepAliveDoesNotHoldTheCamera)
{
    Register();
    int s32Fd = BindCameraPort();
    ASSERT_GE(s32Fd, 0);
    const std::string strBody = std::string("<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n"
                                            "<SN>9</SN>\r\n<DeviceID>") + kCode + "</DeviceID>\r\n</Notify>\r\n";
    const std::string strPort = std::to_string(m_u16Cam);
    const std::string strMsg = "MESSAGE sip:34020000002000000001@127.0.0.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:" + strPort + ";branch=z9hG4bKka9\r\n"
                               "From: <sip:" + std::string(kCode) + "@127.0.0.1:" + strPort + ">;tag=ka9\r\n"
                               "To: <sip:34020000002000000001@127.0.0.1>\r\n"
                               "Call-ID: ka9@127.0.0.1\r\nCSeq: 9 MESSAGE\r\nMax-Forwards: 70\r\n"
                               "Content-Type: Application/MANSCDP+xml\r\nContent-Length: " +
                               std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    sockaddr_in stSgc = {};
    stSgc.sin_family = AF_INET;
    stSgc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stSgc.sin_port = htons(SGC_LocalPort());
    auto SendAndAnswer = [&] {
        ASSERT_EQ(sendto(s32Fd, strMsg.data(), strMsg.size(), 0, reinterpret_cast<sockaddr *>(&stSgc), sizeof(stSgc)),
                  static_cast<ssize_t>(strMsg.size()));
        /* late answers to sipp's own requests may still come to this port */
        std::string strGot;
        while (strGot.find("CSeq: 9 MESSAGE") == std::string::npos) {
            char acBuf[2048] = {};
            ASSERT_GT(recv(s32Fd, acBuf, sizeof(acBuf) - 1, 0), 0);
            strGot = acBuf;
        }
        EXPECT_EQ(strGot.rfind("SIP/2.0 200", 0), 0u) << strGot;
    };
    SendAndAnswer();
    SYS_ClockAdvance(170000);
    SendAndAnswer(); /* the same request again: answered, not counted */
    SYS_ClockAdvance(11000);
    EXPECT_TRUE(m_stReports.WaitFor([this] { return m_stReports.vecReg.size() >= 2; }));
    close(s32Fd);
}

/* A camera's bodies are read by the MANSCDP parser: what it refuses (bytes
 * that are not GB2312, nesting beyond its bound, no CmdType) gets 400,
 * whitespace around a text is no part of it. */
TEST_F(SipTest, CameraBodiesAreReadByTheParser)
{
    Register();
    int s32Fd = BindCameraPort();
    ASSERT_GE(s32Fd, 0);
    sockaddr_in stSgc = {};
    stSgc.sin_family = AF_INET;
    stSgc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stSgc.sin_port = htons(SGC_LocalPort());
    const std::string strPort = std::to_string(m_u16Cam);
    const std::string strKa = std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Notify>\r\n<CmdType> "
                                          "Keepalive </CmdType>\r\n<SN>9</SN>\r\n<DeviceID>\r\n  ") +
                              kCode + "  \r\n</DeviceID>\r\n";
    std::string strDeep = "<?xml version=\"1.0\"?>\r\n<Notify><CmdType>Keepalive</CmdType><SN>1</SN><DeviceID>" +
                          std::string(kCode) + "</DeviceID>";
    for (int i = 0; i < 20; i++)
        strDeep += "<a>";
    for (int i = 0; i < 20; i++)
        strDeep += "</a>";
    strDeep += "</Notify>\r\n";
    struct Case {
        const char *pszName;
        std::string strBody;
        const char *pszStatus;
    };
    const Case astCases[] = {
        {"spaces around the texts", strKa + "</Notify>\r\n", "SIP/2.0 200"},
        {"bytes that are not GB2312", strKa + "<Status>\xFF\xFE</Status>\r\n</Notify>\r\n", "SIP/2.0 400"},
        {"20 levels deep", strDeep, "SIP/2.0 400"},
        {"no CmdType", "<?xml version=\"1.0\"?>\r\n<Notify><SN>1</SN></Notify>\r\n", "SIP/2.0 400"},
    };
    uint32_t u32Seq = 20;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strSeq = std::to_string(u32Seq++);
        const std::string strMsg = "MESSAGE sip:34020000002000000001@127.0.0.1 SIP/2.0\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.1:" + strPort + ";branch=z9hG4bKbody" + strSeq + "\r\n"
                                   "From: <sip:" + std::string(kCode) + "@127.0.0.1:" + strPort + ">;tag=b" + strSeq +
                                   "\r\nTo: <sip:34020000002000000001@127.0.0.1>\r\n"
                                   "Call-ID: body" + strSeq + "@127.0.0.1\r\nCSeq: " + strSeq +
                                   " MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: Application/MANSCDP+xml\r\n"
                                   "Content-Length: " + std::to_string(c.strBody.size()) + "\r\n\r\n" + c.strBody;
        ASSERT_EQ(sendto(s32Fd, strMsg.data(), strMsg.size(), 0, reinterpret_cast<sockaddr *>(&stSgc), sizeof(stSgc)),
                  static_cast<ssize_t>(strMsg.size()));
        std::string strGot;
        while (strGot.find("CSeq: " + strSeq + " MESSAGE") == std::string::npos) {
            char acBuf[2048] = {};
            ASSERT_GT(recv(s32Fd, acBuf, sizeof(acBuf) - 1, 0), 0);
            strGot = acBuf;
        }
        EXPECT_EQ(strGot.rfind(c.pszStatus, 0), 0u) << strGot;
    }
    close(s32Fd);
}

/* The GB/T 28181 device kind of the camera layer over the real SIP side: its
 * open logs the camera in, the camera registers with the credential the
 * channel holds, and a live stream of the channel is an INVITE and a BYE. */
class SipKindTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        BP_ModResetAll();
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        ASSERT_EQ(Module_Reg(m_pstMgr), 0u);
        ASSERT_EQ(Module_Start(m_pstMgr), 0u);
        uint8_t au8Sip[56] = {};
        au8Sip[4] = 0xBC; /* SIP port 5052 */
        au8Sip[5] = 0x13;
        au8Sip[6] = 60;   /* keep-alive interval */
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, au8Sip), 0u);
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = {17, 0, 5, 0, 1, 0, 0, 9};
        (void)snprintf(stInfo.szResId, sizeof(stInfo.szResId), "%s", kCode);
        ASSERT_EQ(Cfg_Set(CFG_IPC_INFO_CMD, &stInfo), 0u);
        ASSERT_EQ(SGC_RM_Logout(kLoginId), 0u); /* the kind logs in itself */
        OAG_DEV_SetSgcCallbacks(OnReg, OnUpdate);
    }
    void TearDown() override
    {
        (void)OAG_SM_CloseDevice("IPC5");
        OAG_Dev_DelAllDev();
        OAG_DEV_SetSgcCallbacks(nullptr, nullptr);
        BP_MT_ResetAll(); /* the control socket lives in this test's root */
        BP_ModResetAll();
        BP_MEM_FreeEx(&m_pstMgr, __FILE__, __LINE__);
        Cfg_DeInit();
        SipTest::TearDown();
    }

    CORE_MOD_S *m_pstMgr = nullptr;
};

TEST_F(SipKindTest, GbKindLogsInAndStreamsThroughTheSipSide)
{
    static OAG_DEV_PARAM_S s_stParam;
    s_stParam = OAG_DEV_PARAM_S{};
    s_stParam.u8AccessType = OAG_LINEIN_GB28181;
    s_stParam.ulChannelId = 1;
    s_stParam.u32ChlIndex = kLoginId;
    (void)snprintf(s_stParam.szUserName, sizeof(s_stParam.szUserName), "cam5");
    (void)snprintf(s_stParam.szUserPasswd, sizeof(s_stParam.szUserPasswd), "%s", kPassword);
    ASSERT_EQ(OAG_SM_OpenDevice("IPC5", &s_stParam), 0u);
    /* the registry's resolutions of channel 5 (global 9): {a, b, 0, d} */
    CFG_GB_RESOLUTION_S stRes = {};
    stRes.stResCode = {17, 0, 5, 0, 1, 0, 0, 9};
    stRes.au32Code[0] = CORE_GetResolutionCode(1920, 1080);
    stRes.au32Code[1] = CORE_GetResolutionCode(704, 576);
    stRes.au32Code[3] = CORE_GetResolutionCode(352, 288);
    ASSERT_NE(stRes.au32Code[0], 0u);
    ASSERT_EQ(Cfg_Set(CFG_GB_RESOLUTION_CMD, &stRes), 0u);
    /* before the camera registered it has no login block to describe */
    OAG_SGC_CAP_S stCap = {};
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 51202u);
    Register();
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 0u);
    EXPECT_EQ(stCap.u32StreamNum, 2u); /* the leading nonzero codes */
    EXPECT_EQ(stCap.astStream[0].u16Width, 1920u);
    EXPECT_EQ(stCap.astStream[1].u16Height, 576u);
    /* the basic information reads the same record */
    auto upBasic = std::make_unique<OAG_DEV_PARAM_S>();
    upBasic->u32ChlIndex = kLoginId;
    upBasic->u32StreamNum = 2;
    ASSERT_EQ(OAG_DRV_GetDevConfig("IPC5", 0, 24, 0, upBasic.get()), 0u);
    EXPECT_EQ(upBasic->astProfile[0].u32Width, 1920u);
    EXPECT_EQ(upBasic->astProfile[1].u32Width, 704u);
    /* a channel with no record: the read's failure */
    uint32_t au32Res[4] = {};
    EXPECT_EQ(PTM_GetResolutionInfo(5, au32Res), 50201u);
    EXPECT_EQ(PTM_GetResolutionInfo(16, au32Res), 102u);

    auto upProc = Serve(Scenario("invite_uas.xml"));
    ClockRunner clock;
    clock.Start();
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    upParam->u16RecvPort = 40000;
    (void)snprintf(upParam->szRecvAddr, sizeof(upParam->szRecvAddr), "127.0.0.1");
    upParam->u32StreamType = 1;
    int32_t lHandle = -1;
    ASSERT_EQ(OAG_SM_StreamSetup("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, &lHandle), 0u);
    EXPECT_EQ(OAG_SM_StreamStart("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, lHandle), 0u);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    EXPECT_EQ(OAG_SM_CloseChl("IPC5", au8Close, lHandle), 0u);
    EXPECT_EQ(RunToEnd(*upProc), 0); /* sipp saw the BYE */
    /* the maintenance print names the registered camera, never its password */
    std::string strList = TestRunMt("run oag_mgr sgc-device-list 0");
    EXPECT_NE(strList.find("34020000001320000005"), std::string::npos) << strList;
    EXPECT_NE(strList.find("online"), std::string::npos);
    EXPECT_NE(strList.find("Device Count: 1"), std::string::npos);
    EXPECT_NE(TestRunMt("run oag_mgr sgc-device-list 7").find("Device Count: 0"), std::string::npos);
    /* close logs out: the camera is no longer known */
    EXPECT_EQ(OAG_SM_CloseDevice("IPC5"), 0u);
    EXPECT_EQ(SGC_RM_Logout(kLoginId), 112u);
}

} // namespace

/* A process that leaves with the SIP side running (no SGC_Fini) still
 * exits cleanly: its threads are stopped on the way out. */
TEST(SipLifeTest, ExitWithTheSideRunningIsClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (SGC_Init(0, 0) != BP_OK)
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
