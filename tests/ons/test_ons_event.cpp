/*
 * ONVIF event service in-process: the real module on a free loopback port,
 * raw SOAP envelopes over TCP, platform events raised as the alarm and
 * registry modules raise them, push consumers as small HTTP listeners, and
 * every time-out on the virtual platform clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/test_wait.h"
#include "tests/support/webserver_sim.h"

namespace {

bool Has(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

// Polls the predicate about once a millisecond against the real steady clock, not the virtual
// platform clock, so module threads get real time to react. The predicate runs before the deadline
// is looked at, so it is tried at least once even with u32Ms at 0. It may run many times and must
// stand repetition.
template <class F>
bool WaitFor(F &&pred, uint32_t u32Ms = kTestWaitMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Every match of the first group of a pattern. */
std::vector<std::string> All(const std::string &str, const std::string &strPattern)
{
    std::vector<std::string> vec;
    // The iterator keeps a pointer to the regex, so the regex has to be a named local that
    // outlives the loop. Patterns passed in need a first group, because group 1 is what gets
    // collected.
    const std::regex re(strPattern);
    for (auto it = std::sregex_iterator(str.begin(), str.end(), re); it != std::sregex_iterator(); ++it)
        vec.push_back((*it)[1].str());
    return vec;
}

// Gives "" both when nothing matches and when the group matched empty text, so callers treat an
// empty result as "not there".
std::string First(const std::string &str, const std::string &strPattern)
{
    const std::vector<std::string> vec = All(str, strPattern);
    return vec.empty() ? "" : vec.front();
}

// Declares the prefixes s, tev, wsnt, tds and a, which are the ones a request body in these tests
// may use. Body and header text are pasted in unescaped and must already be well-formed XML.
std::string Envelope(const std::string &strBody, const std::string &strHeader = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:a=\"http://www.w3.org/2005/08/addressing\">"
           "<s:Header>" + strHeader + "</s:Header><s:Body>" + strBody + "</s:Body></s:Envelope>";
}

/* A byte-wise HTTP consumer of Notify messages: records each request's
 * body and answers 200. Down() refuses connections (nothing listens). */
class NotifyConsumer {
public:
    // Listening starts in the constructor, so Url() already names a real port when a test
    // subscribes with it.
    NotifyConsumer() { Up(); }
    ~NotifyConsumer() { Down(); }
    // The first call binds port 0 and stores the port the kernel picked. A later call after Down()
    // binds that same port again, so a subscription made earlier still points at this consumer.
    void Up()
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM, 0);
        const int s32On = 1;
        // Lets the second bind of the same port succeed while connections from the previous round
        // may still linger in the TCP stack.
        setsockopt(m_s32Listen, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On));
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(m_u16Port);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        socklen_t ulLen = sizeof(stAddr);
        getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen);
        m_u16Port = ntohs(stAddr.sin_port);
        EXPECT_EQ(0, listen(m_s32Listen, 16));
        // Set before the thread starts, because Run() tests the flag first and would otherwise
        // leave at once.
        m_bRun = true;
        m_th = std::thread([this] { Run(); });
    }
    // May be called more than once: a consumer that is already down returns here, so the
    // destructor is harmless after an explicit Down().
    void Down()
    {
        if (!m_bRun)
            return;
        m_bRun = false;
        // Closing order matters. The shutdown wakes a thread blocked in accept, the join waits for
        // it to leave, and only then is the descriptor closed, so its number cannot be reused
        // while Run() still holds it.
        shutdown(m_s32Listen, SHUT_RDWR);
        m_th.join();
        close(m_s32Listen);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_u16Port) + "/notify"; }
    // Hands out a copy taken under the lock, so a test can walk the list while the thread goes on
    // appending. An entry is the whole request as received, header lines included, and entries
    // stand in order of arrival.
    std::vector<std::string> Bodies()
    {
        std::lock_guard lk(m_mtx);
        return m_vecBodies;
    }
    size_t Count()
    {
        std::lock_guard lk(m_mtx);
        return m_vecBodies.size();
    }

private:
    // Serves one connection at a time and takes one request from each, which keeps the recorded
    // order equal to the order in which deliveries were made. A failing accept, as after the
    // shutdown in Down(), ends the thread.
    void Run()
    {
        while (m_bRun) {
            const int s32Fd = accept(m_s32Listen, nullptr, nullptr);
            if (s32Fd < 0)
                return;
            std::string strReq;
            char szBuf[4096];
            // npos means that the end of the header has not been seen yet, so the total length is
            // still unknown.
            size_t ulWant = std::string::npos;
            for (;;) {
                const long n = TestReadWithin(s32Fd, szBuf, sizeof(szBuf), 3000);
                if (n <= 0)
                    break;
                strReq.append(szBuf, static_cast<size_t>(n));
                const size_t ulHead = strReq.find("\r\n\r\n");
                if (ulHead != std::string::npos && ulWant == std::string::npos) {
                    const std::string strLen = First(strReq, "[Cc]ontent-[Ll]ength: *([0-9]+)");
                    // The total is the header, its 4-byte blank-line mark and the body. With the
                    // mark at offset 200 and a Content-Length of 50, reading stops at 254 bytes. A
                    // request without a length counts as having no body.
                    ulWant = ulHead + 4 + (strLen.empty() ? 0 : std::stoul(strLen));
                }
                if (ulWant != std::string::npos && strReq.size() >= ulWant)
                    break;
            }
            const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)send(s32Fd, kOk, sizeof(kOk) - 1, MSG_NOSIGNAL);
            // The request is recorded after the answer went out. A test that sees Count() rise
            // therefore knows that the 200 has been sent, though not that the module has read it
            // yet.
            close(s32Fd);
            std::lock_guard lk(m_mtx);
            m_vecBodies.push_back(strReq);
        }
    }
    int m_s32Listen = -1;
    uint16_t m_u16Port = 0;
    // Written by the test thread and read by the consumer thread, hence atomic.
    std::atomic<bool> m_bRun{false};
    std::thread m_th;
    // Guards m_vecBodies, which Run() fills while the test reads it.
    std::mutex m_mtx;
    std::vector<std::string> m_vecBodies;
};

// Brings up configuration, the user module and the ONVIF module on a port of its own for each
// test, and offers the SOAP, clock and alarm helpers. A typical test creates a subscription, keeps
// the path of its reference and posts later requests to that path.
class OnsEventEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        // Each function returns its description table and writes the number of entries to u32Num,
        // which is then registered along with it. All four tables are in place before the
        // configuration is read or set below.
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        m_u16Onvif = VmpFreePort();
        ASSERT_NE(0, m_u16Onvif);
        CFG_PORT_S stPort{};
        // Reads the port settings first and changes one field, so the other ports keep their
        // configured values. This has to happen before the ONVIF module starts, since Connect()
        // expects it on this port.
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        stPort.u16OnvifPort = m_u16Onvif;
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        /* Logins are the request server's business: off here. */
        const uint32_t u32Off = 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off));
        // The user module is registered and started ahead of the ONVIF module.
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
    }
    // The module records were handed to Module_Reg, so they stay allocated through the resets and
    // the base TearDown and are released last.
    void TearDown() override
    {
        ONS_ResetForTest();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }

    int Connect()
    {
        // A failed connection is recorded as a test failure but does not stop the test. The caller
        // then gets -1 as its socket.
        const int s32Fd = TestConnectLoopback(m_u16Onvif, kTestWaitMs);
        EXPECT_NE(-1, s32Fd) << "ONVIF port not listening";
        return s32Fd;
    }
    /* Sends a request and leaves the answer to ReadAnswer. */
    int Send(const std::string &strBody, const std::string &strPath = "/onvif/event", const std::string &strHeader = "")
    {
        const std::string strEnv = Envelope(strBody, strHeader);
        // strPath selects the target: the event service by default, the device service, or the
        // path of one subscription. Content-Length counts the whole envelope in bytes, and
        // Connection: close is what lets ReadAnswer take the end of the stream as the end of the
        // answer.
        const std::string strReq = "POST " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_u16Onvif) +
                                   "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
        const int s32Fd = Connect();
        // MSG_NOSIGNAL turns a connection closed by the server into a failed expectation instead
        // of a SIGPIPE that would end the test program.
        EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL));
        return s32Fd;
    }
    /* The whole answer (the server closes after it), or "" when nothing
     * came within u32Ms. The socket is closed. */
    static std::string ReadAnswer(int s32Fd, uint32_t u32Ms = kTestWaitMs)
    {
        std::string strRsp;
        char szBuf[8192];
        for (;;) {
            // The full wait applies only until the first bytes arrive, and after that a shorter
            // limit covers gaps within the answer. This is real time, so a test that depends on a
            // deadline must move the virtual clock before it reads.
            const long n = TestReadWithin(s32Fd, szBuf, sizeof(szBuf), strRsp.empty() ? u32Ms : 3000);
            if (n <= 0)
                break;
            strRsp.append(szBuf, static_cast<size_t>(n));
        }
        close(s32Fd);
        return strRsp;
    }
    /* Nothing written on the socket yet (it stays open). */
    static bool Waiting(int s32Fd)
    {
        char c = 0;
        // Peeking leaves any byte in place for ReadAnswer. A closed connection makes recv return 0
        // and so counts as not waiting; only an open, silent socket gives true.
        return recv(s32Fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    std::string Post(const std::string &strBody, const std::string &strPath = "/onvif/event",
                     const std::string &strHeader = "")
    {
        return ReadAnswer(Send(strBody, strPath, strHeader));
    }
    /* A pull point: the path its reference names. */
    std::string CreatePullPoint(const std::string &strInitial = "")
    {
        // Without strInitial the element is left out altogether, so the service applies its own
        // default termination time.
        const std::string strRsp = Post("<tev:CreatePullPointSubscription>" +
                                        (strInitial.empty() ? "" : "<tev:InitialTerminationTime>" + strInitial +
                                                                       "</tev:InitialTerminationTime>") +
                                        "</tev:CreatePullPointSubscription>");
        const std::string strAddr = First(strRsp, "<wsa5:Address>http://[^/<]*(/[^<]*)</wsa5:Address>");
        EXPECT_FALSE(strAddr.empty()) << strRsp;
        return strAddr;
    }
    // Unlike CreatePullPoint, a refused request is not reported here. The result is then empty,
    // and the calling test has to check it.
    std::string Subscribe(const std::string &strConsumer, const std::string &strInitial = "PT1H")
    {
        const std::string strRsp =
            Post("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>" + strConsumer +
                 "</a:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>" + strInitial +
                 "</wsnt:InitialTerminationTime></wsnt:Subscribe>");
        return First(strRsp, "<wsa5:Address>http://[^/<]*(/[^<]*)</wsa5:Address>");
    }
    // strTimeout is an XML duration such as PT60S. It is measured on the virtual clock, so a held
    // pull lasts until the test advances time or something else answers it.
    static std::string Pull(const std::string &strTimeout, int s32Limit = 1)
    {
        return "<tev:PullMessages><tev:Timeout>" + strTimeout + "</tev:Timeout><tev:MessageLimit>" +
               std::to_string(s32Limit) + "</tev:MessageLimit></tev:PullMessages>";
    }
    /* Moves the clock and waits until the pull deadline check has run past it. */
    void AdvanceChecked(uint64_t u64Ms)
    {
        // The run count is taken before the clock moves. Taken afterwards, it could already
        // include the run that the advance triggered, and the wait would then look for one more
        // that need not come.
        const uint32_t u32Before = ONS_Event_TimerRunsForTest(false);
        Advance(u64Ms);
        EXPECT_TRUE(WaitFor([&] { return ONS_Event_TimerRunsForTest(false) > u32Before; }));
    }
    void AdvanceSwept(uint64_t u64Ms)
    {
        // The same pattern as AdvanceChecked, with true selecting the run counter of the sweep
        // that ends expired subscriptions.
        const uint32_t u32Before = ONS_Event_TimerRunsForTest(true);
        Advance(u64Ms);
        EXPECT_TRUE(WaitFor([&] { return ONS_Event_TimerRunsForTest(true) > u32Before; }));
    }
    /* An alarm as the alarm module broadcasts it. */
    static void RaiseAlarm(const VMP_RES_CODE_S &stRes, uint16_t u16Type, uint32_t u32Time, const char *pszText = nullptr)
    {
        ALARM_EVENT_S stEv{};
        stEv.stResCode = stRes;
        stEv.u16AlarmType = u16Type;
        if (pszText != nullptr) {
            // The length leaves out the terminating zero, so only the text itself is attached.
            stEv.u32ExtLen = static_cast<uint32_t>(strlen(pszText));
            stEv.pExtData = const_cast<char *>(pszText);
        }
        std::vector<uint8_t> vec(CORE_AlarmEventDataLen(&stEv));
        uint32_t u32Len = 0;
        ASSERT_EQ(0u, CORE_AlarmEventSerialise(&stEv, u32Time, vec.data(), vec.size(), &u32Len));
        // The minor bit comes from the type modulo 32: type 4 gives bit 4, value 16, while its end
        // 1004 gives bit 12, value 4096. Tests raising 1004 still expect the DigitalInput topic,
        // so the type inside the record decides the message, not this bit.
        ONS_Event_AddToUpOnvifEventList(0, 1u << (u16Type % 32), vec.data(), u32Len);
    }
    static void WaitDelivered()
    {
        // Waits in real time until the module reports no event work left. Use it before checking
        // stored messages or subscription counts, because raising an event only hands it to the
        // module.
        EXPECT_TRUE(WaitFor([] { return ONS_Event_IdleForTest(); }));
    }

    uint16_t m_u16Onvif = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstOns = nullptr;
};

VMP_RES_CODE_S Chl(uint32_t u32Chl)
{
    VMP_RES_CODE_S stRes{};
    CORE_GetChlResCode(u32Chl, &stRes);
    return stRes;
}

/* ---- Messages --------------------------------------------------------------------- */

struct MsgCase {
    const char *pszName;
    uint32_t u32Major;
    uint32_t u32Minor;
    // The raw event payload given to the builder, as opposed to vecData2, which holds expected
    // results.
    std::vector<uint8_t> vecData;
    uint32_t u32Ret;
    const char *pszTopic;
    std::vector<std::pair<std::string, std::string>> vecSource;
    // The data items expected first in the message. The message may carry further ones, whereas
    // the source items must match in number as well.
    std::vector<std::pair<std::string, std::string>> vecData2;
};

// Serialises an alarm as RaiseAlarm does but returns the bytes, so the builder can be called
// directly without the queue or any subscription.
std::vector<uint8_t> AlarmData(VMP_RES_CODE_S stRes, uint16_t u16Type, uint32_t u32Time, const char *pszText = nullptr)
{
    ALARM_EVENT_S stEv{};
    stEv.stResCode = stRes;
    stEv.u16AlarmType = u16Type;
    if (pszText != nullptr) {
        stEv.u32ExtLen = static_cast<uint32_t>(strlen(pszText));
        stEv.pExtData = const_cast<char *>(pszText);
    }
    std::vector<uint8_t> vec(CORE_AlarmEventDataLen(&stEv));
    uint32_t u32Len = 0;
    // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(0u, CORE_AlarmEventSerialise(&stEv, u32Time, vec.data(), vec.size(), &u32Len));
    return vec;
}

// Copies the first n bytes as they lie in memory. An n below the size of the object produces the
// truncated payloads that the builder has to refuse.
std::vector<uint8_t> Bytes(const void *p, size_t n)
{
    const auto *pu8 = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(pu8, pu8 + n);
}

// Calls the builder directly with one payload per case and compares result code, topic, items,
// time and property operation. No event passes through the queue here.
TEST_F(OnsEventEnv, EachEventBuildsItsTopicMessage)
{
    /* One analog channel and IP cameras after it: the camera on global
     * channel 2 is the first IP channel. */
    SYS_BoardSet("analog_channels", "1");
    SYS_BoardSet("digital_channels", "4");
    VMP_RES_CODE_S stIpc{};
    stIpc.u8DevType = CORE_DEV_TYPE_IPC;
    stIpc.u8MappingChlIndex = 1;
    stIpc.u8ResType = CORE_RES_VIDEO;
    stIpc.u8ChlID = 2;
    VMP_RES_CODE_S stIn{};
    CORE_GetAlarmInResCode(3, &stIn);
    VMP_RES_CODE_S stIpcIn{};
    // Input 2 of IP device 1. Its expected token AlarmInput_D1_2 names device and input, while the
    // video source token is 00200 because that device sits on global channel 2.
    CORE_GetIpcAlarmInResCode(1, 2, &stIpcIn);
    VMP_RES_CODE_S stDisk{};
    stDisk.u8ChlID = 4;
    const uint32_t u32T = 1700000000;
    // All four values differ, so reading a wrong position would show. The message is expected to
    // report the third as total and the fourth as remaining bandwidth.
    uint32_t au32Bw[4] = {1, 2, 300000, 120000};
    // An alarm type plus 1000 is the end of that alarm: 1 gives State 1 and 1001 gives State 0.
    // Result 112 is expected for events that produce no message, and 102 for payloads that are too
    // short or for major class 2. Expected tokens such as 00100 carry the channel number in their
    // first three digits.
    const std::vector<MsgCase> vecCases = {
        {"motion start", 0, 2, AlarmData(Chl(1), 1, u32T), 0, "tns1:VideoSource/MotionAlarm",
         {{"VideoSourceConfigurationToken", "00100"}, {"DetectWindow", "0"}}, {{"State", "1"}}},
        {"motion end", 0, 2, AlarmData(Chl(1), 1001, u32T), 0, "tns1:VideoSource/MotionAlarm",
         {{"VideoSourceConfigurationToken", "00100"}, {"DetectWindow", "0"}}, {{"State", "0"}}},
        {"camera motion by global channel", 0, 2, AlarmData(stIpc, 1, u32T), 0, "tns1:VideoSource/MotionAlarm",
         {{"VideoSourceConfigurationToken", "00200"}, {"DetectWindow", "0"}}, {{"State", "1"}}},
        {"video loss", 0, 4, AlarmData(stIpc, 2, u32T), 0, "tns1:VideoSource/VideoLossAlarm",
         {{"VideoSourceConfigurationToken", "00200"}, {"VideoLoss", "2"}}, {{"State", "1"}}},
        {"tamper end", 0, 8, AlarmData(Chl(1), 1003, u32T), 0, "tns1:VideoSource/GlobalSceneChange/ImagingService",
         {{"VideoSourceConfigurationToken", "00100"}, {"MaskWindow", "0"}}, {{"State", "0"}}},
        {"local alarm input", 0, 16, AlarmData(stIn, 4, u32T), 0, "tns1:Device/Trigger/DigitalInput",
         {{"VideoSourceConfigurationToken", "00000"}, {"InputToken", "AlarmInput_3"}}, {{"LogicalState", "1"}}},
        {"camera alarm input", 0, 16, AlarmData(stIpcIn, 1004, u32T), 0, "tns1:Device/Trigger/DigitalInput",
         {{"VideoSourceConfigurationToken", "00200"}, {"InputToken", "AlarmInput_D1_2"}}, {{"LogicalState", "0"}}},
        {"alarm with attached text", 0, 2, AlarmData(Chl(1), 1, u32T, "rule 3 area 2"), 0,
         "tns1:VideoSource/MotionAlarm", {{"VideoSourceConfigurationToken", "00100"}, {"DetectWindow", "0"}},
         {{"State", "1"}}},
        {"sound end", 0, 32, AlarmData(Chl(1), 1005, u32T), 0, "tns1:AudioAnalytics/Audio/DetectedSound",
         {{"AudioSourceConfigurationToken", "00100"}, {"AudioAnalyticsConfigurationToken", "00100"},
          {"Rule", "MyAudioDetector"}},
         {{"isSoundDetected", "false"}}},
        {"field", 0, 256, AlarmData(Chl(1), 8, u32T), 0, "tns1:RuleEngine/FieldDetector/ObjectsInside",
         {{"VideoSourceConfigurationToken", "00100"}, {"VideoAnalyticsConfigurationToken", "00100"},
          {"Rule", "MyFieldDetectorRule"}},
         {{"IsInside", "true"}}},
        {"disk offline", 0, 0, AlarmData(stDisk, 206, u32T), 0, "tns1:UserAlarm/DiskOffline",
         {{"DiskOffline", "Disk Offline alarm"}, {"DiskCabinetIndex", "0"}, {"SlotIndex", "4"}}, {{"State", "true"}}},
        {"disk offline ends silently", 0, 0, AlarmData(stDisk, 1206, u32T), 112, "", {}, {}},
        {"line crossing has no end", 0, 0, AlarmData(Chl(1), 1006, u32T), 112, "", {}, {}},
        {"short alarm record", 0, 2, std::vector<uint8_t>(31), 102, "", {}, {}},
        {"channel online", 1, 64, Bytes(&stIpc, sizeof(stIpc)), 0, "tns1:Configuration/Profile",
         {{"Token", "00200"}}, {{"Configuration", "1"}}},
        {"channel offline", 1, 128, Bytes(&stIpc, sizeof(stIpc)), 0, "tns1:Configuration/Profile",
         {{"Token", "00200"}}, {{"Configuration", "0"}}},
        {"channel deleted", 1, 256, Bytes(&stIpc, sizeof(stIpc)), 0, "tns1:Configuration/Profile",
         {{"Token", "00200"}}, {{"Configuration", "2"}}},
        {"channel event of 7 bytes", 1, 64, Bytes(&stIpc, 7), 102, "", {}, {}},
        {"bandwidth", 1, 0x800000, Bytes(au32Bw, 16), 0, "tns1:UserAlarm/BandwidthChange",
         {{"BandwidthChange", "Bandwidth has changed"}},
         {{"TotalBandwidth", "300000"}, {"RemainingBandwidth", "120000"}}},
        {"bandwidth of 12 bytes", 1, 0x800000, Bytes(au32Bw, 12), 102, "", {}, {}},
        {"address changed", 1, 2, std::vector<uint8_t>(40), 112, "", {}, {}},
        {"port changed", 1, 0x20000, std::vector<uint8_t>(2), 112, "", {}, {}},
        {"peripheral class", 2, 1, std::vector<uint8_t>(32), 102, "", {}, {}},
    };
    for (const MsgCase &stCase : vecCases) {
        SCOPED_TRACE(stCase.pszName);
        ONS_EVENT_MSG_S stMsg;
        // Asserted, not just expected, because the checks below read stMsg, which holds a usable
        // message only after a successful build. It is declared inside the loop so nothing carries
        // over from the previous case.
        ASSERT_EQ(stCase.u32Ret, ONS_Event_BuildMessage(stCase.u32Major, stCase.u32Minor, stCase.vecData.data(),
                                                        static_cast<uint32_t>(stCase.vecData.size()), &stMsg));
        if (stCase.u32Ret != 0)
            continue;
        EXPECT_EQ(stCase.pszTopic, stMsg.strTopic);
        // The sizes are asserted before the loops index both lists.
        ASSERT_EQ(stCase.vecSource.size(), stMsg.vecSource.size());
        for (size_t i = 0; i < stCase.vecSource.size(); i++) {
            EXPECT_EQ(stCase.vecSource[i].first, stMsg.vecSource[i].strName);
            EXPECT_EQ(stCase.vecSource[i].second, stMsg.vecSource[i].strValue);
        }
        ASSERT_LE(stCase.vecData2.size(), stMsg.vecData.size());
        for (size_t i = 0; i < stCase.vecData2.size(); i++) {
            EXPECT_EQ(stCase.vecData2[i].first, stMsg.vecData[i].strName);
            EXPECT_EQ(stCase.vecData2[i].second, stMsg.vecData[i].strValue);
        }
        // Alarm records carry their own time, which must come through unchanged. The other events
        // have no time in their payload, so only the property operation is compared for them.
        if (stCase.u32Major == 0) {
            EXPECT_EQ(static_cast<int64_t>(u32T), stMsg.s64UtcTime);
            EXPECT_EQ(static_cast<int>(tt__PropertyOperation__Changed), stMsg.s32PropertyOp);
        } else {
            EXPECT_EQ(static_cast<int>(tt__PropertyOperation__Initialized), stMsg.s32PropertyOp);
        }
    }
    /* Line, face and field alarms number their objects. */
    ONS_EVENT_MSG_S stA, stB;
    const std::vector<uint8_t> vecLine = AlarmData(Chl(1), 6, u32T);
    ASSERT_EQ(0u, ONS_Event_BuildMessage(0, 64, vecLine.data(), static_cast<uint32_t>(vecLine.size()), &stA));
    ASSERT_EQ(0u, ONS_Event_BuildMessage(0, 64, vecLine.data(), static_cast<uint32_t>(vecLine.size()), &stB));
    ASSERT_EQ(1u, stA.vecData.size());
    EXPECT_EQ("ObjectId", stA.vecData[0].strName);
    // Building the same record twice must give consecutive numbers. Only the difference is
    // compared, because earlier cases in this test may already have used up some numbers.
    EXPECT_EQ(std::to_string(std::stoul(stA.vecData[0].strValue) + 1), stB.vecData[0].strValue);
}

// The strings are compared as literal text, prefixes and attribute order included, so a change in
// how the answer is written out fails here even if its meaning stays the same.
TEST_F(OnsEventEnv, DescriptiveOperationsListTheTopicsAndCapabilities)
{
    std::string strRsp = Post("<tev:GetEventProperties/>");
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    for (const char *psz : {"<DigitalInput wstop:topic=\"true\">", "<MotionAlarm wstop:topic=\"true\">",
                            "<VideoLossAlarm wstop:topic=\"true\">", "<tns1:DiskOffline wstop:topic=\"true\">",
                            "<Profile wstop:topic=\"true\">", "<ObjectIsRecognized wstop:topic=\"true\">",
                            "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet",
                            "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"}) {
        SCOPED_TRACE(psz);
        EXPECT_TRUE(Has(strRsp, psz)) << strRsp;
    }
    strRsp = Post("<tev:GetServiceCapabilities/>");
    EXPECT_TRUE(Has(strRsp, "WSPausableSubscriptionManagerInterfaceSupport=\"false\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "MaxPullPoints=\"64\"")) << strRsp;
    strRsp = Post("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>",
                  "/onvif/device_service");
    EXPECT_TRUE(Has(strRsp, "<tev:Capabilities WSSubscriptionPolicySupport=\"true\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "WSPausableSubscriptionManagerInterfaceSupport=\"false\"")) << strRsp;
    strRsp = Post("<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>",
                  "/onvif/device_service");
    // Without IncludeCapability the event capabilities must be missing entirely, not merely empty.
    EXPECT_FALSE(Has(strRsp, "tev:Capabilities")) << strRsp;
}

/* ---- Subscriptions --------------------------------------------------------------- */

TEST_F(OnsEventEnv, SixtyFifthSubscriptionOfAnyKindIsRefused)
{
    NotifyConsumer stConsumer;
    // Even rounds create pull points and odd rounds push subscriptions on ports 20001, 20003 and
    // so on up to 20063, so 32 of each kind fill one common limit of 64. Nothing needs to listen
    // on those ports, as no event is raised.
    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        /* Push consumers differ by port: one per host and port. */
        if (i % 2 == 0)
            ASSERT_FALSE(CreatePullPoint().empty());
        else
            ASSERT_FALSE(Subscribe("http://127.0.0.1:" + std::to_string(20000 + i) + "/x").empty());
    }
    EXPECT_EQ(64u, ONS_Event_SubscriptionsForTest());
    // Both kinds are tried on the full table, since neither may have room of its own.
    for (const std::string &strBody :
         {std::string("<tev:CreatePullPointSubscription/>"),
          "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>" + stConsumer.Url() +
              "</a:Address></wsnt:ConsumerReference></wsnt:Subscribe>"}) {
        const std::string strRsp = Post(strBody);
        EXPECT_TRUE(Has(strRsp, "wsrfr:ResourceUnknownFault")) << strRsp;
    }
    // The refused requests must not have pushed out an existing subscription.
    EXPECT_EQ(64u, ONS_Event_SubscriptionsForTest());
    const std::string strDump = ONS_Event_DumpSubscribe();
    EXPECT_TRUE(Has(strDump, "Pull")) << strDump;
    EXPECT_TRUE(Has(strDump, "http://127.0.0.1:20001/x")) << strDump;
}

TEST_F(OnsEventEnv, SubscribeRulesOnConsumersAndFilters)
{
    struct {
        const char *pszName;
        std::string strBody;
        const char *pszExpect;
    } astCases[] = {
        {"consumer not http", "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>ftp://127.0.0.1/x</a:Address>"
                              "</wsnt:ConsumerReference></wsnt:Subscribe>", "SOAP-ENV:Fault"},
        {"test tool topic", "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>http://127.0.0.1:1/x</a:Address>"
                            "</wsnt:ConsumerReference><wsnt:Filter><wsnt:TopicExpression Dialect=\"d\">tns1:X"
                            "</wsnt:TopicExpression></wsnt:Filter></wsnt:Subscribe>", "wsrfr:ResourceUnknownFault"},
        {"test tool content dialect", "<tev:CreatePullPointSubscription><tev:Filter><wsnt:MessageContent "
                                      "Dialect=\"http://X\">a</wsnt:MessageContent></tev:Filter>"
                                      "</tev:CreatePullPointSubscription>", "wsrfr:ResourceUnknownFault"},
        {"unreadable termination", "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>soon"
                                   "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>", "ter:Action"},
        {"far termination capped", "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>P100Y"
                                   "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
         "<wsnt:TerminationTime>2038-01-19T03:14:07Z</wsnt:TerminationTime>"},
    };
    // Each case looks for one piece of text in the answer. In the last one P100Y goes past the
    // largest signed 32-bit time, 2147483647 seconds after 1970, and the answer must show exactly
    // that moment, 2038-01-19T03:14:07Z.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strRsp = Post(stCase.strBody);
        EXPECT_TRUE(Has(strRsp, stCase.pszExpect)) << strRsp;
    }
    /* A second Subscribe of the same consumer host and port replaces the
     * first: its reference stops working. */
    const std::string strFirst = Subscribe("http://127.0.0.1:20001/a");
    // Only the path differs from the first subscription, which shows that the path plays no part
    // in telling consumers apart.
    const std::string strSecond = Subscribe("http://127.0.0.1:20001/b");
    ASSERT_FALSE(strFirst.empty());
    ASSERT_NE(strFirst, strSecond);
    EXPECT_TRUE(Has(Post("<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>", strFirst),
                    "wsrfr:ResourceUnknownFault"));
    EXPECT_TRUE(Has(Post("<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>", strSecond),
                    "RenewResponse"));
    EXPECT_TRUE(Has(Post("<wsnt:Unsubscribe/>", strSecond), "UnsubscribeResponse"));
    // Repeating the request must fail, because the first Unsubscribe already removed the
    // subscription. The other operations on a dead or unknown reference must fail as well.
    EXPECT_TRUE(Has(Post("<wsnt:Unsubscribe/>", strSecond), "wsrfr:ResourceUnknownFault"));
    EXPECT_TRUE(Has(Post("<tev:SetSynchronizationPoint/>", strSecond), "SOAP-ENV:Fault"));
    EXPECT_TRUE(Has(Post("<tev:PullMessages/>", "/Subscription?Idx=none"), "SOAP-ENV:Fault"));
}

// A timeout of zero and a missing one are treated alike: the pull is neither answered at once nor
// held without limit.
TEST_F(OnsEventEnv, PullWithoutTimeoutIsAnsweredAfterFiveSeconds)
{
    for (const char *pszTimeout : {"PT0S", ""}) {
        SCOPED_TRACE(pszTimeout);
        const std::string strRef = CreatePullPoint();
        const int s32Fd =
            Send(pszTimeout[0] != '\0' ? Pull(pszTimeout) : "<tev:PullMessages><tev:MessageLimit>1</tev:MessageLimit>"
                                                            "</tev:PullMessages>",
                 strRef);
        /* Held: the check finds it due only once 5 s have passed. */
        ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
        // The pull must be held before the clock moves, or its 5 seconds would start from the
        // later time. At 4.8 s the check has run and left it open; the next step brings it to 5.2
        // s, past the deadline.
        AdvanceChecked(4800);
        EXPECT_TRUE(Waiting(s32Fd));
        AdvanceChecked(400);
        const std::string strRsp = ReadAnswer(s32Fd);
        EXPECT_TRUE(Has(strRsp, "PullMessagesResponse")) << strRsp;
        EXPECT_TRUE(Has(strRsp, "<tev:CurrentTime>")) << strRsp;
        EXPECT_TRUE(Has(strRsp, "<tev:TerminationTime>")) << strRsp;
        EXPECT_FALSE(Has(strRsp, "NotificationMessage")) << strRsp;
    }
}

TEST_F(OnsEventEnv, SecondPullAnswersTheFirstAndEventsWaitForTheNextPull)
{
    const std::string strRef = CreatePullPoint();
    const int s32First = Send(Pull("PT60S"), strRef);
    // Makes sure the first pull is the one being held before the second is sent, as two
    // connections have no order of their own.
    ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
    const int s32Second = Send(Pull("PT60S"), strRef);
    // Read without any clock advance, so it is the arrival of the second pull that releases this
    // one and not its 60 second timeout.
    const std::string strFirst = ReadAnswer(s32First);
    EXPECT_TRUE(Has(strFirst, "PullMessagesResponse")) << strFirst;
    EXPECT_FALSE(Has(strFirst, "NotificationMessage")) << strFirst;
    /* The second is held; the next event answers it. */
    RaiseAlarm(Chl(3), 4 /* input */, 1700000000);
    std::string strRsp = ReadAnswer(s32Second);
    EXPECT_TRUE(Has(strRsp, "tns1:Device/Trigger/DigitalInput")) << strRsp;
    /* Events raised between two pulls wait for the next, oldest first. */
    VMP_RES_CODE_S stIn{};
    CORE_GetAlarmInResCode(1, &stIn);
    RaiseAlarm(stIn, 4, 1700000001);
    RaiseAlarm(stIn, 1004, 1700000002);
    // Both events must be stored at the pull point first. A pull sent earlier could be answered
    // with the first event alone.
    WaitDelivered();
    // The limit of 10 leaves room for both messages, so one answer shows their order.
    strRsp = Post(Pull("PT60S", 10), strRef);
    const std::vector<std::string> vecStates = All(strRsp, "Name=\"LogicalState\" Value=\"([01])\"");
    ASSERT_EQ(2u, vecStates.size()) << strRsp;
    EXPECT_EQ("1", vecStates[0]);
    EXPECT_EQ("0", vecStates[1]);
    EXPECT_TRUE(Has(strRsp, "Value=\"AlarmInput_1\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "PropertyOperation=\"Changed\"")) << strRsp;
}

TEST_F(OnsEventEnv, AnsweringAPullExtendsATerminationThatIsNear)
{
    struct {
        const char *pszInitial;
        uint32_t u32Expected; /* seconds after creation at the second pull */
    } astCases[] = {
        {"PT25S", 35}, /* 15 s left when answered: moved by the 10 s pull */
        {"PT35S", 35}, /* 25 s left: not moved */
    };
    // Both cases end at 35 s but exclude different errors. If the time were not moved, the first
    // would end at 25 s; if it were moved regardless, the second would end at 45 s. The second
    // pull is answered at 11 s, with 24 s left, and must not move it again.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszInitial);
        const std::string strCreate = Post("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>" +
                                           std::string(stCase.pszInitial) +
                                           "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>");
        const std::string strRef = First(strCreate, "<wsa5:Address>http://[^/<]*(/[^<]*)</wsa5:Address>");
        // The creation time as the service states it, so the expected value does not depend on
        // where the virtual clock started.
        const std::string strCreated = First(strCreate, "<wsnt:CurrentTime>([^<]*)</wsnt:CurrentTime>");
        ASSERT_FALSE(strRef.empty()) << strCreate;
        int s32Fd = Send(Pull("PT10S"), strRef);
        ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
        AdvanceChecked(10000);
        std::string strRsp = ReadAnswer(s32Fd);
        ASSERT_TRUE(Has(strRsp, "PullMessagesResponse")) << strRsp;
        /* The next answer tells the termination time now in force. */
        s32Fd = Send(Pull("PT1S"), strRef);
        ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
        AdvanceChecked(1000);
        strRsp = ReadAnswer(s32Fd);
        struct tm stTm{};
        ASSERT_NE(nullptr, strptime(strCreated.c_str(), "%Y-%m-%dT%H:%M:%SZ", &stTm)) << strCreated;
        // The service writes UTC, so timegm is used and the local time zone has no effect. stTm is
        // free for reuse by gmtime_r once this value is computed.
        const time_t tExpected = timegm(&stTm) + stCase.u32Expected;
        char szExpected[32];
        strftime(szExpected, sizeof(szExpected), "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&tExpected, &stTm));
        EXPECT_EQ(szExpected, First(strRsp, "<tev:TerminationTime>([^<]*)</tev:TerminationTime>")) << strRsp;
        // Removes the pull point so that the next case starts without one.
        EXPECT_TRUE(Has(Post("<wsnt:Unsubscribe/>", strRef), "UnsubscribeResponse"));
    }
}

// Follows one subscription of 10 s through a renewal, a refused renewal near its end and its
// removal by the sweep.
TEST_F(OnsEventEnv, RenewOneSecondBeforeExpiryIsRefusedAndTheSweepEnds)
{
    const std::string strRef = CreatePullPoint("PT10S");
    const std::string kRenew = "<wsnt:Renew><wsnt:TerminationTime>PT10S</wsnt:TerminationTime></wsnt:Renew>";
    std::string strRsp = Post(kRenew, strRef);
    EXPECT_TRUE(Has(strRsp, "RenewResponse")) << strRsp;
    // An unreadable time gets its own fault and must leave the termination time as it was.
    strRsp = Post("<wsnt:Renew><wsnt:TerminationTime>later</wsnt:TerminationTime></wsnt:Renew>", strRef);
    EXPECT_TRUE(Has(strRsp, "UnacceptableTerminationTimeFault")) << strRsp;
    // One second of the 10 remains. The subscription still exists, yet Renew already answers as if
    // it did not, while the pull sent next is still accepted.
    Advance(9000);
    strRsp = Post(kRenew, strRef);
    EXPECT_TRUE(Has(strRsp, "wsrfr:ResourceUnknownFault")) << strRsp;
    /* A pull held when the sweep ends the subscription is answered, empty. */
    const int s32Fd = Send(Pull("PT60S"), strRef);
    ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
    // This brings the clock to 12 s, past the termination at 10 s but far from the 60 s timeout of
    // the pull, so the answer can only come from the sweep.
    AdvanceSwept(3000);
    strRsp = ReadAnswer(s32Fd);
    EXPECT_TRUE(Has(strRsp, "PullMessagesResponse")) << strRsp;
    // Polled, because the answer may arrive before the subscription has left the table.
    EXPECT_TRUE(WaitFor([] { return ONS_Event_SubscriptionsForTest() == 0; }));
}

// Unsubscribing differs from expiry: the connection of the held pull is closed without a single
// byte, where the sweep sends an empty response.
TEST_F(OnsEventEnv, UnsubscribeClosesAHeldPullUnanswered)
{
    const std::string strRef = CreatePullPoint();
    const int s32Fd = Send(Pull("PT60S"), strRef);
    ASSERT_TRUE(WaitFor([] { return ONS_Event_HeldPullsForTest() == 1; }));
    // A synchronization request is accepted while a pull is held. The empty read at the end shows
    // that it did not answer that pull either.
    ASSERT_TRUE(Has(Post("<tev:SetSynchronizationPoint/>", strRef), "SetSynchronizationPointResponse"));
    EXPECT_TRUE(Has(Post("<wsnt:Unsubscribe/>", strRef), "UnsubscribeResponse"));
    EXPECT_EQ("", ReadAnswer(s32Fd));
    EXPECT_EQ(0u, ONS_Event_SubscriptionsForTest());
}

TEST_F(OnsEventEnv, QueueServesOldestFirstAndDropsTheNewestWhenFull)
{
    const std::string strRef = CreatePullPoint("PT1H");
    // Keeps the worker from taking events, so they pile up and the queue can be filled to its
    // exact limit. It must be released again before waiting for delivery.
    ONS_Event_HoldQueueForTest(true);
    const uint32_t u32Base = 1700000000;
    // Raises one event more than fits. Each carries its own number in the time field, which later
    // tells which events survived.
    for (uint32_t i = 1; i <= ONS_EVENT_MAX_NODE + 1; i++)
        RaiseAlarm(Chl(1), 1, u32Base + i);
    EXPECT_EQ(ONS_EVENT_MAX_NODE, ONS_Event_QueuedForTest());
    ONS_Event_HoldQueueForTest(false);
    WaitDelivered();
    /* The pull point kept the last 64 in order; the 2049th never came. */
    const std::string strRsp = Post(Pull("PT1S", 100), strRef);
    const std::vector<std::string> vecTimes = All(strRsp, "UtcTime=\"([^\"]*)\"");
    // Although 100 messages were asked for, the answer holds no more than the pull point stores.
    // The output is cut to keep a failure readable.
    ASSERT_EQ(ONS_EVENT_MAX_PULL_MSG, vecTimes.size()) << strRsp.substr(0, 2000);
    const auto Text = [](time_t t) {
        struct tm stTm{};
        char sz[32];
        strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&t, &stTm));
        return std::string(sz);
    };
    // Two limits act in opposite ways: the full queue turns away the newest event, while the pull
    // point gives up its oldest. Of events 1 to 2048 it keeps the last 64, so the first one
    // delivered is 2048 - 64 + 1 = 1985.
    EXPECT_EQ(Text(u32Base + ONS_EVENT_MAX_NODE - ONS_EVENT_MAX_PULL_MSG + 1), vecTimes.front());
    EXPECT_EQ(Text(u32Base + ONS_EVENT_MAX_NODE), vecTimes.back());
}

// Checks the push path from end to end: the addressing headers, the reference to the subscription
// and the order of two events.
TEST_F(OnsEventEnv, NotifyReachesConsumersWithFreshMessageIds)
{
    NotifyConsumer stConsumer;
    const std::string strRef = Subscribe(stConsumer.Url());
    ASSERT_FALSE(strRef.empty());
    VMP_RES_CODE_S stIn{};
    CORE_GetAlarmInResCode(2, &stIn);
    RaiseAlarm(stIn, 4, 1700000000);
    RaiseAlarm(stIn, 1004, 1700000001);
    // Both requests must have arrived before the list is copied, since Bodies() is only a
    // snapshot.
    ASSERT_TRUE(WaitFor([&] { return stConsumer.Count() == 2; }));
    const std::vector<std::string> vecBodies = stConsumer.Bodies();
    std::vector<std::string> vecIds;
    for (const std::string &strBody : vecBodies) {
        EXPECT_TRUE(Has(strBody, "tns1:Device/Trigger/DigitalInput")) << strBody;
        EXPECT_TRUE(Has(strBody, "Value=\"AlarmInput_2\"")) << strBody;
        EXPECT_TRUE(Has(strBody, "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify")) << strBody;
        EXPECT_TRUE(Has(strBody, std::string(">") + stConsumer.Url() + "</wsa:To>")) << strBody;
        EXPECT_TRUE(Has(strBody, "\"http://www.w3.org/2005/08/addressing\"")) << strBody;
        // The notification names the subscription by the same path that Subscribe returned, which
        // ties the message to that subscription.
        EXPECT_TRUE(Has(strBody, strRef + "</wsa5:Address>")) << strBody;
        vecIds.push_back(First(strBody, "<wsa:MessageID>(urn:uuid:[0-9a-f-]{36})</wsa:MessageID>"));
    }
    ASSERT_EQ(2u, vecIds.size());
    EXPECT_FALSE(vecIds[0].empty());
    EXPECT_NE(vecIds[0], vecIds[1]);
    /* Start before end. */
    EXPECT_TRUE(Has(vecBodies[0], "Name=\"LogicalState\" Value=\"1\"")) << vecBodies[0];
    EXPECT_TRUE(Has(vecBodies[1], "Name=\"LogicalState\" Value=\"0\"")) << vecBodies[1];
}

// Time is measured from the first failure in an unbroken row, and one success starts it afresh.
// The subscription is dropped when a delivery fails 1800 s or more after that first failure.
TEST_F(OnsEventEnv, FailingConsumerIsDroppedAfterHalfAnHourOfFailures)
{
    struct {
        const char *pszName;
        bool bAnswerOnceBetween;
        uint32_t u32Expected; /* subscriptions left at the end */
    } astCases[] = {
        {"never answers", false, 0},
        {"answers once in between", true, 1},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        NotifyConsumer stConsumer;
        // Two hours outlast the whole case, so a missing subscription at the end cannot be due to
        // expiry.
        const std::string strRef = Subscribe(stConsumer.Url(), "PT2H");
        ASSERT_FALSE(strRef.empty());
        // With nothing listening, the connection is refused at once and the delivery fails without
        // waiting for a timeout.
        stConsumer.Down();
        RaiseAlarm(Chl(1), 1, 1700000000); /* first failure */
        WaitDelivered();
        Advance(1000 * 1000);
        if (stCase.bAnswerOnceBetween) {
            stConsumer.Up();
            RaiseAlarm(Chl(1), 1001, 1700000001);
            // Count() shows that the answer was sent and WaitDelivered() that the module has
            // finished with it. Going down any earlier could turn this success into another
            // failure.
            ASSERT_TRUE(WaitFor([&] { return stConsumer.Count() == 1; }));
            WaitDelivered();
            stConsumer.Down();
            RaiseAlarm(Chl(1), 1, 1700000002); /* failing again from here */
            WaitDelivered();
        }
        // Without the answer in between, failures have now lasted 1000 + 799 = 1799 s, one second
        // short of the limit. With it, they started again at 1000 s and have lasted only 799 s.
        Advance(799 * 1000);
        RaiseAlarm(Chl(1), 1001, 1700000003); /* 1799 s after the first failure */
        WaitDelivered();
        EXPECT_EQ(1u, ONS_Event_SubscriptionsForTest());
        Advance(1000);
        RaiseAlarm(Chl(1), 1, 1700000004); /* 1800 s */
        WaitDelivered();
        // At 1800 s the first case is dropped, while the second has been failing for just 800 s
        // and stays.
        EXPECT_EQ(stCase.u32Expected, ONS_Event_SubscriptionsForTest());
        if (stCase.u32Expected != 0) {
            EXPECT_TRUE(Has(Post("<wsnt:Unsubscribe/>", strRef), "UnsubscribeResponse"));
        }
    }
}

// Needs no fixture, as the parser works on its arguments alone. It expects plain http in either
// letter case, port 80 when none is given and ports from 1 to 65535, and it keeps the brackets of
// an IPv6 host.
TEST(OnsEventAddr, ConsumerAddressesAreHttpUrls)
{
    struct {
        const char *pszAddr;
        uint32_t u32Ret;
        const char *pszHost;
        uint32_t u32Port;
    } astCases[] = {
        {"http://192.0.2.7:8080/events", 0, "192.0.2.7", 8080},
        {"http://192.0.2.7/events", 0, "192.0.2.7", 80},
        {"HTTP://host.example", 0, "host.example", 80},
        {"http://[2001:db8::1]:81/x", 0, "[2001:db8::1]", 81},
        {"http://a-very-long-host-name-beyond-thirty-one.example/x", 0, "a-very-long-host-name-beyond-th", 80},
        {"https://192.0.2.7/events", 102, "", 0},
        {"ftp://192.0.2.7/", 102, "", 0},
        {"http://", 102, "", 0},
        {"http://:80/x", 102, "", 0},
        {"http://h:0/x", 102, "", 0},
        {"http://h:65536/x", 102, "", 0},
        {"http://h:12ab/x", 102, "", 0},
        {"http://h:/x", 102, "", 0},
        {"http://h x/", 102, "", 0},
        {"http://[::1/x", 102, "", 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszAddr);
        // Room for 31 characters and the terminating zero. A longer host is not refused but cut,
        // so the long name in the table comes back as its first 31 characters.
        char szHost[32] = {};
        uint32_t u32Port = 0;
        EXPECT_EQ(stCase.u32Ret, ONS_Event_ParseConsumerAddr(stCase.pszAddr, szHost, sizeof(szHost), &u32Port));
        // Host and port are compared only on success; what they hold after a refusal is left open.
        if (stCase.u32Ret == 0) {
            EXPECT_STREQ(stCase.pszHost, szHost);
            EXPECT_EQ(stCase.u32Port, u32Port);
        }
    }
}

} // namespace
