/*
 * Service ports through the real gateway and net module: each port moved
 * by its owner, refusals with the port's code, the port file and the
 * events.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>

#include "src/frame/core_proc.h"
#include "src/frame/port_cfg.h"
#include "src/net/net_port.h"
#include "tests/net/net_module_env.h"
#include "tests/support/time_peers.h"

namespace {

namespace fs = std::filesystem;

/* A socket holding a loopback-free port: TCP listening or UDP bound. */
struct HeldPort {
    int s32Fd = -1;
    uint16_t u16Port = 0;
    // The zeroed address means any interface and port 0, so the kernel picks a free port at bind
    // and getsockname has to read back which one it was.
    explicit HeldPort(int s32Type)
    {
        s32Fd = socket(AF_INET, s32Type, 0);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        socklen_t len = sizeof(st);
        EXPECT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
        // A UDP port is held by bind alone; listen applies to stream sockets and would fail on a
        // datagram one.
        if (s32Type == SOCK_STREAM) {
            EXPECT_EQ(0, listen(s32Fd, 1));
        }
        EXPECT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &len));
        u16Port = ntohs(st.sin_port);
    }
    // Closing the socket gives the port back, so the object must outlive every check that expects
    // the port to be busy.
    ~HeldPort() { close(s32Fd); }
};

/* A UDP port whose TCP twin is free. */
uint16_t UdpOnlyBusy(std::unique_ptr<HeldPort> *ppHeld)
{
    // The kernel picks the UDP port without regard to TCP, so the same number may be taken there.
    // A port that does not pass the check is dropped with its holder at the end of the round and
    // another is drawn, up to 20 times.
    for (int i = 0; i < 20; i++) {
        auto p = std::make_unique<HeldPort>(SOCK_DGRAM);
        if (BP_CheckNetPortUsage(1, p->u16Port) != 0) {
            const uint16_t u16 = p->u16Port;
            *ppHeld = std::move(p);
            return u16;
        }
    }
    // 0 tells the caller that no round succeeded; *ppHeld is then left as it was.
    return 0;
}

// Fixture with one watching module per port event, so a test can tell which events a request
// raised and with what payload. Requests start from the stored record and are judged by the
// answer, the configuration, the port file and these watchers.
class PortEnv : public NetEnv {
protected:
    void SetUp() override
    {
        NetEnv::SetUp();
        // A fatal assertion in the base only returns from the base, so it must be checked here
        // before modules are added.
        if (HasFatalFailure())
            return;
        for (uint32_t u32Minor : {NET_EV_SERVER_PORT_CHANGE, NET_EV_RTSP_PORT_CHANGE, NET_EV_MEDIA_PORT_CHANGE,
                                  NET_EV_ONVIF_PORT_CHANGE, NET_EV_HTTP_PORT_CHANGE}) {
            // The module's name is the event number behind a 'w': event 5 would be watched by
            // "w5". The string lives in m_vecNames because AddModule is given a bare pointer to
            // it.
            m_vecNames.push_back(std::to_string(u32Minor));
            m_vecNames.back().insert(0, 1, 'w');
            FakeModule &stW = AddModule(m_vecNames.back().c_str(), FakeModule::Mode::Echo);
            stW.TakeEvents(1, u32Minor);
            m_mapWatch[u32Minor] = &stW;
        }
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &m_stStored));
        fs::create_directories(m_pRoot->Path("/var/tmp"));
    }
    // The HTTPS server is turned off and the web processes are checked before the base takes its
    // environment down, also when a test failed halfway and left them running.
    void TearDown() override
    {
        (void)CORE_ServerHttps(0, 0);
        (void)__CORE_CheckHttpPidNum();
        NetEnv::TearDown();
    }
    // Copies the leading bytes of the stored record, so the request layout must be a prefix of
    // CFG_PORT_S and no larger than it.
    static VMP_PORT_INFO_S Ask(const CFG_PORT_S &st)
    {
        VMP_PORT_INFO_S stAsk{};
        memcpy(&stAsk, &st, sizeof(stAsk));
        return stAsk;
    }
    uint16_t SetPorts(const VMP_PORT_INFO_S &stAsk)
    {
        return Status(Req(VMP_MSG_SET_PORT_INFO).Ie(VMP_IE_PORT_INFO, stAsk));
    }
    // Works only for the five events registered in SetUp; another number would make operator[]
    // insert a null pointer, which is then dereferenced.
    std::vector<std::vector<uint8_t>> EventsOf(uint32_t u32Minor) { return m_mapWatch[u32Minor]->Events(); }
    // Returns once at least ulNum events are in, so a surplus goes unnoticed here; a test that
    // needs an exact count compares the size afterwards.
    bool WaitEvents(uint32_t u32Minor, size_t ulNum)
    {
        return WaitUntil([&] { return EventsOf(u32Minor).size() >= ulNum; }, kWaitMs);
    }
    // The single-port events carry two bytes in host order. A payload of another size yields 0,
    // which then fails the comparison with the expected port.
    static uint16_t PortOfEvent(const std::vector<uint8_t> &v)
    {
        uint16_t u16 = 0;
        if (v.size() == 2)
            memcpy(&u16, v.data(), 2);
        return u16;
    }
    // This event carries the whole port record. A wrong size fails the test and returns zeros
    // instead of reading past the payload.
    static CFG_PORT_S RecordOfEvent(const std::vector<uint8_t> &v)
    {
        CFG_PORT_S st{};
        EXPECT_EQ(sizeof(st), v.size());
        if (v.size() == sizeof(st))
            memcpy(&st, v.data(), sizeof(st));
        return st;
    }
    void InstallWebServer()
    {
        fs::create_directories(m_pRoot->Path("/usr/bin"));
        fs::create_directories(m_pRoot->Path("/tmp"));
        ASSERT_TRUE(TimePeerLinkHostTool("sh"));
        ASSERT_TRUE(TimePeerLinkHostTool("sleep"));
        // The link target is made absolute because a relative one would be resolved from the
        // link's own directory, not from the working directory.
        fs::create_symlink(fs::absolute(TestSourceDir() + "/tools/stand-ins/webserver-standin").lexically_normal(),
                           m_pRoot->Path("/usr/bin/" CORE_WEB_PROGRAM));
    }

    std::map<uint32_t, FakeModule *> m_mapWatch;
    // A deque, since push_back leaves its existing elements in place; a growing vector could move
    // the short strings and invalidate the pointers already passed on.
    std::deque<std::string> m_vecNames;
    CFG_PORT_S m_stStored{};
};

// The ports are applied one after another, not as a whole: the client port stays moved although
// the answer is the RTSP refusal, and the ONVIF port behind it keeps its old value.
TEST_F(PortEnv, ClientPortMovesThenRtspClashEndsTheVisit)
{
    CFG_HTTPS_S stHttps{};
    ASSERT_EQ(0u, Cfg_Get(CFG_HTTPS_CMD, &stHttps));
    // With HTTPS off the port file must say https=0 instead of the stored port, as the exact text
    // compared below expects.
    stHttps.u32Enable = 0;
    ASSERT_EQ(0u, Cfg_Set(CFG_HTTPS_CMD, &stHttps));
    const uint16_t u16NewSdk = VmpFreePort();
    ASSERT_NE(0, u16NewSdk);
    CFG_PORT_S stNew = m_stStored;
    stNew.u16SdkPort = u16NewSdk;
    stNew.u16RtspPort = m_stStored.u16MediaPort; /* clashes with the media port */
    stNew.u16OnvifPort = VmpFreePort();          /* after the failure: not examined */
    EXPECT_EQ(NET_E_PORT_RTSP, SetPorts(Ask(stNew)));

    /* The gateway listens on the new port: a new client logs in there. */
    VmpClient stMoved;
    ASSERT_TRUE(stMoved.Connect(u16NewSdk));
    EXPECT_NE(0u, TestAdminLogin(&stMoved, kWaitMs));
    VmpClient stOld;
    EXPECT_FALSE(stOld.Connect(m_stStored.u16SdkPort)) << "the old listener is closed";

    ASSERT_TRUE(WaitEvents(NET_EV_SERVER_PORT_CHANGE, 1));
    const CFG_PORT_S stEv = RecordOfEvent(EventsOf(NET_EV_SERVER_PORT_CHANGE)[0]);
    EXPECT_EQ(u16NewSdk, stEv.u16SdkPort);
    EXPECT_EQ(m_stStored.u16RtspPort, stEv.u16RtspPort);
    EXPECT_EQ(m_stStored.u16OnvifPort, stEv.u16OnvifPort);
    CFG_PORT_S stNow{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stNow));
    EXPECT_EQ(u16NewSdk, stNow.u16SdkPort);
    EXPECT_EQ(m_stStored.u16RtspPort, stNow.u16RtspPort);
    EXPECT_EQ(m_stStored.u16OnvifPort, stNow.u16OnvifPort);
    char szFile[160];
    snprintf(szFile, sizeof(szFile), "http=%u\nhttps=0\nmedia=%u\nonvif=%u\nrtsp=%u\nsdk=%u\n", m_stStored.u16HttpPort,
             m_stStored.u16MediaPort, m_stStored.u16OnvifPort, m_stStored.u16RtspPort, u16NewSdk);
    EXPECT_EQ(szFile, m_pRoot->ReadFile(PORT_CFG_FILE));
    EXPECT_TRUE(EventsOf(NET_EV_RTSP_PORT_CHANGE).empty());
}

TEST_F(PortEnv, WebPortsStopTheirServersAndAnnounce)
{
    InstallWebServer();
    // A failed assertion in InstallWebServer returns only from that helper, so the test has to
    // stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0u, CORE_ServerHttps(1, m_stStored.u16HttpsPort));
    ASSERT_EQ(0u, CORE_StartBgProgressArgv({CORE_WEB_PROGRAM, "-cgi_pattern", "/program/www/cgi-bin/*", "-listening_port", "80"}));
    // Two processes are counted, the HTTPS server and the one started on port 80; the count must
    // reach 2 first, or the later wait for 0 would prove nothing.
    ASSERT_TRUE(WaitUntil([] { return CORE_ReapBgProgress() == 2; }, kWaitMs));

    CFG_PORT_S stNew = m_stStored;
    stNew.u16HttpPort = VmpFreePort();
    stNew.u16HttpsPort = VmpFreePort();
    stNew.u16MediaPort = VmpFreePort();
    stNew.u16OnvifPort = VmpFreePort();
    ASSERT_EQ(0u, SetPorts(Ask(stNew)));
    EXPECT_TRUE(WaitUntil([] { return CORE_ReapBgProgress() == 0; }, kWaitMs)) << "both web servers stopped";

    CFG_PORT_S stNow{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stNow));
    // The 12 bytes are the six 16-bit ports at offsets 0 to 10; what follows them in the record is
    // not compared.
    EXPECT_EQ(0, memcmp(&stNew, &stNow, 12));
    ASSERT_TRUE(WaitEvents(NET_EV_SERVER_PORT_CHANGE, 1));
    ASSERT_TRUE(WaitEvents(NET_EV_HTTP_PORT_CHANGE, 1));
    // The first event already holds all four new ports, so it describes the finished request and
    // not a step of it.
    const CFG_PORT_S stEv = RecordOfEvent(EventsOf(NET_EV_SERVER_PORT_CHANGE)[0]);
    EXPECT_EQ(0, memcmp(&stNew, &stEv, 12));
    EXPECT_EQ(stNew.u16HttpPort, PortOfEvent(EventsOf(NET_EV_HTTP_PORT_CHANGE)[0]));
    ASSERT_TRUE(WaitEvents(NET_EV_MEDIA_PORT_CHANGE, 1));
    EXPECT_EQ(stNew.u16MediaPort, PortOfEvent(EventsOf(NET_EV_MEDIA_PORT_CHANGE)[0]));
    ASSERT_TRUE(WaitEvents(NET_EV_ONVIF_PORT_CHANGE, 1));
    EXPECT_EQ(stNew.u16OnvifPort, PortOfEvent(EventsOf(NET_EV_ONVIF_PORT_CHANGE)[0]));
    EXPECT_NE(std::string::npos,
              m_pRoot->ReadFile(PORT_CFG_FILE).find("https=" + std::to_string(stNew.u16HttpsPort) + "\n"))
        << "HTTPS on: its port is in the file";

    /* The query answers what is stored. */
    VMP_PORT_INFO_S stQ{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QUERY_PORT_INFO)).IeAs(VMP_IE_PORT_INFO, &stQ));
    EXPECT_EQ(0, memcmp(&stQ, &stNew, sizeof(stQ)));
}

/* A refused first port: its code, nothing stored, no event; the file is
 * still rewritten. */
TEST_F(PortEnv, RefusedPortsAnswerTheirCodeAndApplyNothing)
{
    // Keeps the UDP socket open to the end of the test, so the port is still busy when its row
    // runs.
    std::unique_ptr<HeldPort> pUdp;
    const uint16_t u16UdpBusy = UdpOnlyBusy(&pUdp);
    ASSERT_NE(0, u16UdpBusy);
    HeldPort stTcp(SOCK_STREAM);
    const uint16_t u16FreeA = VmpFreePort();
    const struct {
        const char *pszCase;
        size_t ulField; /* byte offset in CFG_PORT_S */
        uint16_t u16Port;
        // A row that needs only one port repeats its field and value here, which makes the second
        // copy harmless. The RTSP row uses both: offsets 2 and 10 get the same free port, so only
        // the clash within the request can refuse it.
        size_t ulAlsoField; /* another port asked in the same request */
        uint16_t u16AlsoPort;
        uint16_t u16Code;
    } astCases[] = {
        {"client port busy on UDP only", 6, u16UdpBusy, 6, u16UdpBusy, NET_E_PORT_SDK},
        {"client port equal to the current media port", 6, m_stStored.u16MediaPort, 6, m_stStored.u16MediaPort,
         NET_E_PORT_SDK},
        {"media equal to the current HTTPS port", 4, m_stStored.u16HttpsPort, 4, m_stStored.u16HttpsPort,
         NET_E_PORT_MEDIA},
        {"HTTPS equal to the current media port", 8, m_stStored.u16MediaPort, 8, m_stStored.u16MediaPort,
         NET_E_PORT_HTTPS},
        {"HTTP equal to the current ONVIF port", 0, m_stStored.u16OnvifPort, 0, m_stStored.u16OnvifPort,
         NET_E_PORT_HTTP},
        {"ONVIF busy on TCP", 10, stTcp.u16Port, 10, stTcp.u16Port, NET_E_PORT_ONVIF},
        {"RTSP equal to the ONVIF port asked with it", 2, u16FreeA, 10, u16FreeA, NET_E_PORT_RTSP},
    };
    for (const auto &st : astCases) {
        // Emptied before each row, so finding "sdk=" afterwards proves that this very request
        // wrote the file.
        m_pRoot->WriteFile(PORT_CFG_FILE, "");
        CFG_PORT_S stNew = m_stStored;
        memcpy(reinterpret_cast<uint8_t *>(&stNew) + st.ulField, &st.u16Port, 2);
        memcpy(reinterpret_cast<uint8_t *>(&stNew) + st.ulAlsoField, &st.u16AlsoPort, 2);
        EXPECT_EQ(st.u16Code, SetPorts(Ask(stNew))) << st.pszCase;
        CFG_PORT_S stNow{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stNow));
        EXPECT_EQ(0, memcmp(&stNow, &m_stStored, sizeof(stNow))) << st.pszCase;
        EXPECT_NE(std::string::npos, m_pRoot->ReadFile(PORT_CFG_FILE).find("sdk=")) << st.pszCase;
    }
    /* Equal to the stored ports: answered 0, file written, no event. */
    m_pRoot->WriteFile(PORT_CFG_FILE, "");
    EXPECT_EQ(0u, SetPorts(Ask(m_stStored)));
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile(PORT_CFG_FILE).find("sdk=")) << "written also without change";

    /* One applied change afterwards: its event is the only one. */
    CFG_PORT_S stNew = m_stStored;
    stNew.u16OnvifPort = VmpFreePort();
    ASSERT_EQ(0u, SetPorts(Ask(stNew)));
    ASSERT_TRUE(WaitEvents(NET_EV_SERVER_PORT_CHANGE, 1));
    ASSERT_TRUE(WaitEvents(NET_EV_ONVIF_PORT_CHANGE, 1));
    // The count also covers the refused rows and the unchanged request: an event from any of them
    // would make it 2 or more, and would stand at index 0 with the old ONVIF port.
    EXPECT_EQ(1u, EventsOf(NET_EV_SERVER_PORT_CHANGE).size());
    EXPECT_EQ(stNew.u16OnvifPort, RecordOfEvent(EventsOf(NET_EV_SERVER_PORT_CHANGE)[0]).u16OnvifPort);
    EXPECT_EQ(1u, EventsOf(NET_EV_ONVIF_PORT_CHANGE).size());
    EXPECT_TRUE(EventsOf(NET_EV_MEDIA_PORT_CHANGE).empty());
}

} // namespace
