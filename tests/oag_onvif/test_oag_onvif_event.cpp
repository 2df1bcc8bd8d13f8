/*
 * Camera alarm subscriptions through the event library against the device
 * simulator on the virtual clock: Notify messages become alarm records by
 * the shipped topic table, starts and ends filtered by the camera's alarm
 * state, the control thread's time-outs, renewals that fail, a record
 * shared by the channels of one camera, and the stop.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/oag/lib/onvif_event/oag_onvif_event.h"
#include "platform/sys/sys_clock.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_root.h"

namespace {

// Guards g_vecSeen, because SeeAlarm appends from the event library while the test body polls and
// clears the list.
std::mutex g_mtxSeen;
std::vector<OAG_ALARM_INFO_S> g_vecSeen;

// Copies the whole record, so the list does not depend on how long pstInfo stays valid after the
// hook returns.
void SeeAlarm(const OAG_ALARM_INFO_S *pstInfo)
{
    std::lock_guard<std::mutex> lock(g_mtxSeen);
    g_vecSeen.push_back(*pstInfo);
}

// Returns a copy taken under the lock, so a caller can index or loop over it while new alarms keep
// arriving.
std::vector<OAG_ALARM_INFO_S> Seen()
{
    std::lock_guard<std::mutex> lock(g_mtxSeen);
    return g_vecSeen;
}

/* Polls a condition for up to 5 s of real time (network peers). */
template <typename F>
bool WaitFor(F &&fnDone)
{
    // 500 rounds of 10 ms make the 5 s. The sleeps use std::chrono, so they pass even while the
    // SYS clock is virtual and standing still.
    for (int i = 0; i < 500; i++) {
        if (fnDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, since the condition may have come true during the final sleep.
    return fnDone();
}

// Builds a bare NotificationMessage whose wsnt and tt prefixes must be declared by the envelope
// around it. A topic containing "DigitalInput" carries its value in an item called LogicalState,
// the others in State. The arguments go in without XML escaping, so they must not hold markup
// characters.
std::string Message(const char *pszTopic, const char *pszSrcName, const std::string &strSrc, const char *pszState)
{
    return std::string("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/"
                       "topicExpression/ConcreteSet\">") +
           pszTopic +
           "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-12-13T00:00:00Z\"><tt:Source>"
           "<tt:SimpleItem Name=\"" +
           pszSrcName + "\" Value=\"" + strSrc + "\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"" +
           (std::string(pszTopic).find("DigitalInput") != std::string::npos ? "LogicalState" : "State") +
           "\" Value=\"" + pszState + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}
// The channel number becomes the source token: Motion(2, true) gives Source "vsrc2" with State
// "true".
std::string Motion(int s32Chl, bool bStart)
{
    return Message("tns1:VideoSource/MotionAlarm", "Source", "vsrc" + std::to_string(s32Chl), bStart ? "true" : "false");
}
std::string Input(int s32In) { return Message("tns1:Device/Trigger/DigitalInput", "InputToken", "input" + std::to_string(s32In), "true"); }

class OnvifEvent : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The order matters: the simulator works in the root's directory, and the event library is
        // copied to its place under the root before OAG_EventInit runs. TearDownTestSuite takes
        // the hook off first and deletes the root last.
        s_pRoot = std::make_unique<TestRoot>();
        std::filesystem::create_directories(s_pRoot->Path("/usr/lib"));
        std::filesystem::copy_file(NVR_EVENT_LIB, s_pRoot->Path(OAG_ONVIF_EVENT_LIB),
                                   std::filesystem::copy_options::overwrite_existing);
        s_pSim = std::make_unique<OnvifSimPeer>(s_pRoot->Dir());
        ASSERT_EQ(OAG_CFG_LoadOnvifAlarmCfg((TestSourceDir() + "/tools/onvifalarmcfg.xml").c_str(),
                                            OAG_ALARM_CFG_ROWS, s_astTable),
                  0u);
        ASSERT_EQ(OAG_EventInit(), 0u);
        OAG_Onvif_SetAlarmReportHook(SeeAlarm);
    }
    static void TearDownTestSuite()
    {
        OAG_Onvif_SetAlarmReportHook(nullptr);
        OAG_CFG_FreeOnvifAlarmCfg(s_astTable, OAG_ALARM_CFG_ROWS);
        s_pSim.reset();
        s_pRoot.reset();
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_pSim && s_pSim->Started());
        // The counter is static and grows with each SetUp call, so the scenario text differs from
        // the one before even when m_strRules is the same or empty.
        static int s_s32Serial = 0;
        /* No credentials: virtual hours must not age the digest tokens. */
        s_pSim->SetScenario("# event " + std::to_string(++s_s32Serial) + "\n" + m_strRules);
        s_pSim->ClearLog();
        // Both start times are taken before the switch to the virtual clock; TearDown adds the
        // real time elapsed to the first. A test that advances 301 virtual seconds in 2 real ones
        // thus leaves the time of day 2 s later, not 301.
        m_s64StartUs = SYS_ClockRealTimeUs();
        m_tpStart = std::chrono::steady_clock::now();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        std::lock_guard<std::mutex> lock(g_mtxSeen);
        g_vecSeen.clear();
    }
    void TearDown() override
    {
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        /* The virtual minutes must not stay on the time of day (later suites
         * sign digest tokens with it). */
        SYS_ClockSetRealTimeUs(m_s64StartUs + std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - m_tpStart)
                                                  .count());
        for (const auto &str : s_pSim->LogLines("REJECT"))
            ADD_FAILURE() << "simulator refused a request: " << str;
    }
    /* A camera opened and subscribed. */
    std::unique_ptr<KindCamera> Armed(const char *pszCode = "IPC5")
    {
        // This opens the camera with the shared topic table; the subscription itself is made by
        // Arm. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
        // returns a value.
        auto p = std::make_unique<KindCamera>(OAG_LINEIN_ONVIF, s_pSim->DeviceUrl(), "", pszCode);
        EXPECT_EQ(p->Open(s_astTable), 0u);
        return p;
    }
    static uint32_t Arm(KindCamera &stCam)
    {
        // A pointer to 1 switches the alarm on; the tests switch it off by passing a null pointer
        // instead.
        uint32_t u32On = 1;
        return Dev_SetAlarm(stCam.Dev(), 0, &u32On);
    }
    /* Sends one Notify from the simulator and waits until it was answered. */
    static void Raise(const std::string &strMessages)
    {
        // Counted before the file appears, so a quick answer cannot be missed and an earlier
        // Notify cannot be taken for this one.
        size_t ulBefore = s_pSim->LogLines("NOTIFY-SENT").size();
        std::string strTmp = s_pRoot->Dir() + "/notify.tmp";
        std::ofstream(strTmp) << strMessages;
        // The text is written under another name and renamed within the same directory, so the
        // simulator sees either no notify file or a complete one.
        std::filesystem::rename(strTmp, s_pRoot->Dir() + "/notify");
        ASSERT_TRUE(WaitFor([&] { return s_pSim->LogLines("NOTIFY-SENT").size() > ulBefore; }));
    }
    static void Advance(uint64_t u64Ms)
    {
        /* One step at a time, so each thread sees every deadline. */
        for (uint64_t u64Done = 0; u64Done < u64Ms; u64Done += 1000) {
            // The last step is cut to what is left: 1500 ms runs as 1000 and then 500. The short
            // real sleep after each step gives the library's threads a chance to run.
            SYS_ClockAdvance(std::min<uint64_t>(1000, u64Ms - u64Done));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    /* The subscription stands ("alarm-cb" says SubStatus 1): its renewal
     * clocks run from now. */
    static bool Subscribed()
    {
        char acList[2048] = {};
        OAG_ONVIF_FormatAlarmList(acList, sizeof(acList));
        std::string str = acList;
        // The search starts at offset 2 to pass over a line break at the very start, so the break
        // found is the one that ends the heading line. Without one there is no row yet.
        size_t ulLine = str.find("\r\n", 2);
        if (ulLine == std::string::npos)
            return false;
        std::string strLine = str.substr(ulLine);
        // SubStatus is read as the last character that is not a space in all the text after the
        // heading, which suits a list with a single record.
        size_t ulEnd = strLine.find_last_not_of(' ');
        return ulEnd != std::string::npos && strLine[ulEnd] == '1';
    }
    // The tests count type 1 for a motion start, 1001 for a motion end and 4 for an input start.
    size_t Count(uint16_t u16Type) const
    {
        size_t n = 0;
        for (const auto &st : Seen())
            n += st.AlarmType == u16Type ? 1 : 0;
        return n;
    }

    // Extra scenario lines that SetUp appends. A test that needs them must fill this and call
    // SetUp again, since the fixture's own call has already run.
    std::string m_strRules;
    int64_t m_s64StartUs = 0;
    std::chrono::steady_clock::time_point m_tpStart;
    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<OnvifSimPeer> s_pSim;
    static OAG_ONVIF_ALARM_CFG_S s_astTable[OAG_ALARM_CFG_ROWS];
};
std::unique_ptr<TestRoot> OnvifEvent::s_pRoot;
std::unique_ptr<OnvifSimPeer> OnvifEvent::s_pSim;
OAG_ONVIF_ALARM_CFG_S OnvifEvent::s_astTable[OAG_ALARM_CFG_ROWS];

TEST_F(OnvifEvent, MotionStartSecondStartEndAndTimeOut)
{
    auto pCam = Armed();
    ASSERT_EQ(Arm(*pCam), 0u);
    EXPECT_EQ(pCam->Dev()->bDevAlarmOn, 1u);
    ASSERT_TRUE(WaitFor([&] { return !s_pSim->LogLines("SUBSCRIBE").empty(); }));
    /* The consumer address is the listener's on loopback. */
    EXPECT_NE(s_pSim->LogLines("SUBSCRIBE")[0].find("http://127.0.0.1:"), std::string::npos);

    Raise(Motion(1, true));
    ASSERT_TRUE(WaitFor([&] { return Count(1) == 1; }));
    // Both messages travel in one Notify, start first. Once the end has been recorded the repeated
    // start has been judged too, so the count of starts can be checked without a further wait.
    Raise(Motion(1, true) + Motion(1, false));
    ASSERT_TRUE(WaitFor([&] { return Count(1001) == 1; }));
    EXPECT_EQ(Count(1), 1u) << "a second start while active is dropped";
    const OAG_ALARM_INFO_S stStart = Seen()[0];
    EXPECT_STREQ(stStart.DevCode, "IPC5");
    EXPECT_EQ(stStart.ChlInd, 1u);
    EXPECT_EQ(stStart.ChlTotalNum, 1u);

    /* A start whose end never comes ends 300 s later. */
    Raise(Motion(1, true));
    ASSERT_TRUE(WaitFor([&] { return Count(1) == 2; }));
    // 298 s stays short of the 300 s limit, so no end may appear yet; the 3 s added below bring
    // the total to 301 s and past it.
    Advance(298000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(1001), 1u);
    Advance(3000);
    EXPECT_TRUE(WaitFor([&] { return Count(1001) == 2; }));
    /* An unknown topic raises nothing. */
    size_t ulBefore = Seen().size();
    // The motion end is ignored as well, because the time-out has already ended that alarm.
    Raise(Message("tns1:Unknown/Thing", "Source", "vsrc1", "true") + Motion(1, false));
    // Nothing is expected to arrive, so there is no condition to poll; a fixed pause gives a wrong
    // record time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Seen().size(), ulBefore);
}

TEST_F(OnvifEvent, InputStartsWithoutEndTopicCountOnceWithinTenSeconds)
{
    auto pCam = Armed();
    ASSERT_EQ(Arm(*pCam), 0u);
    /* The shipped row has no input end: starts only. */
    EXPECT_EQ(pCam->Kind()->AlmInCtrlType, 1u);
    ASSERT_TRUE(WaitFor([&] { return !s_pSim->LogLines("SUBSCRIBE").empty(); }));
    /* The camera's answer goes out before its records are judged: a motion
     * start behind the input in the same Notify tells that the input was
     * judged before the clock moves on. */
    Raise(Input(1));
    ASSERT_TRUE(WaitFor([&] { return Count(4) == 1; }));
    Advance(5000);
    // The motion markers alternate start, end, start over this test, because a repeated start
    // would be dropped and leave nothing to wait for.
    Raise(Input(1) + Motion(1, true));
    ASSERT_TRUE(WaitFor([&] { return Count(1) == 1; }));
    EXPECT_EQ(Count(4), 1u) << "5 s apart";
    Advance(5000);
    // This input comes 10 s after the counted one but 5 s after the dropped one. That it counts
    // shows the window runs from the last counted start and is not extended by dropped ones.
    Raise(Input(1) + Motion(1, false));
    ASSERT_TRUE(WaitFor([&] { return Count(1001) == 1; }));
    EXPECT_EQ(Count(4), 2u) << "10 s apart";
    Raise(Input(1) + Motion(1, true));
    ASSERT_TRUE(WaitFor([&] { return Count(1) == 2; }));
    EXPECT_EQ(Count(4), 2u) << "again right after the second";
}

TEST_F(OnvifEvent, ThreeFailedRenewalsResubscribe)
{
    // The fixture's SetUp ran with empty rules, so it is called again to hand the simulator a
    // scenario in which each Renew fails.
    m_strRules = "fault Renew Subscription gone\n";
    SetUp();
    auto pCam = Armed();
    ASSERT_EQ(Arm(*pCam), 0u);
    // The SUBSCRIBE log line alone is too early: the library must also have noted the
    // subscription, or the 20 s steps below would start before its renewal clock does.
    ASSERT_TRUE(WaitFor([&] { return s_pSim->LogLines("SUBSCRIBE").size() == 1 && Subscribed(); }));
    for (size_t i = 1; i <= 3; i++) {
        Advance(20000);
        ASSERT_TRUE(WaitFor([&] { return s_pSim->Requests("Renew").size() >= i; })) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return !s_pSim->LogLines("UNSUBSCRIBE").empty(); }));
    // The new subscription is not expected at once after the third failure but within another 20 s
    // of virtual time.
    Advance(20000);
    EXPECT_TRUE(WaitFor([&] { return s_pSim->LogLines("SUBSCRIBE").size() == 2; }));
    m_strRules.clear();
}

TEST_F(OnvifEvent, ChannelsOfOneEncoderShareARecordAndTheLastStopsIt)
{
    auto pFirst = Armed("IPC5");
    auto pSecond = Armed("IPC6");
    for (auto *p : {pFirst.get(), pSecond.get()})
        p->Dev()->u8IpcChlNum = 4;
    // The index counts from 0 and the reported channel from 1, so source vsrc2 belongs to the
    // second camera, IPC6, and comes back as ChlInd 2.
    pSecond->Dev()->u8IpcChlIndex = 1;
    ASSERT_EQ(Arm(*pFirst), 0u);
    ASSERT_EQ(Arm(*pSecond), 0u);
    ASSERT_TRUE(WaitFor([&] { return !s_pSim->LogLines("SUBSCRIBE").empty(); }));
    char acList[1024] = {};
    OAG_ONVIF_FormatAlarmList(acList, sizeof(acList));
    // One row with the count 2 after the address shows that both channels share a record.
    EXPECT_NE(std::string(acList).find("127.0.0.1           2"), std::string::npos) << acList;

    Raise(Motion(2, true) + Motion(17, true));
    ASSERT_TRUE(WaitFor([&] { return Count(1) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Seen().size(), 1u) << "channel 17 is dropped";
    EXPECT_STREQ(Seen()[0].DevCode, "IPC6");
    EXPECT_EQ(Seen()[0].ChlInd, 2u);
    EXPECT_EQ(Seen()[0].ChlTotalNum, 4u);

    // The first stop merely takes its channel off the shared record; the camera is told to
    // unsubscribe when the last channel goes.
    EXPECT_EQ(Dev_SetAlarm(pFirst->Dev(), 0, nullptr), 0u);
    EXPECT_TRUE(s_pSim->LogLines("UNSUBSCRIBE").empty()) << "one channel still subscribed";
    // Measured on the real clock, as nobody advances the virtual one here: the stop must not wait
    // for virtual time to pass. The UNSUBSCRIBE is then checked without polling, so it must be
    // logged before the call returns.
    auto tBegin = std::chrono::steady_clock::now();
    EXPECT_EQ(Dev_SetAlarm(pSecond->Dev(), 0, nullptr), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - tBegin, std::chrono::seconds(1));
    EXPECT_EQ(s_pSim->LogLines("UNSUBSCRIBE").size(), 1u);
    OAG_ONVIF_FormatAlarmList(acList, sizeof(acList));
    EXPECT_EQ(std::string(acList).find("127.0.0.1"), std::string::npos) << acList;
}

/* A Notify from another address than the camera's raises nothing. */
TEST_F(OnvifEvent, NotifyFromAForeignPeerIsDropped)
{
    auto pCam = Armed();
    ASSERT_EQ(Arm(*pCam), 0u);
    ASSERT_TRUE(WaitFor([&] { return !s_pSim->LogLines("SUBSCRIBE").empty(); }));
    const std::string strLine = s_pSim->LogLines("SUBSCRIBE")[0];
    const std::string strUrl = strLine.substr(strLine.find("http://") + 7);
    const uint16_t u16Port = static_cast<uint16_t>(atoi(strUrl.c_str() + strUrl.find(':') + 1));
    int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stFrom{};
    stFrom.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &stFrom.sin_addr);
    ASSERT_EQ(bind(s32Fd, reinterpret_cast<sockaddr *>(&stFrom), sizeof(stFrom)), 0);
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(u16Port);
    inet_pton(AF_INET, "127.0.0.1", &stTo.sin_addr);
    ASSERT_EQ(connect(s32Fd, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)), 0);
    const std::string strBody =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<SOAP-ENV:Body><wsnt:Notify>" + Motion(1, true) + "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string strReq = "POST /onvif_notify HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml\r\n"
                               "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    // MSG_NOSIGNAL turns a connection already closed by the listener into a failed send instead of
    // a SIGPIPE that would end the test program.
    ASSERT_EQ(send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strReq.size()));
    char acBuf[64];
    (void)recv(s32Fd, acBuf, sizeof(acBuf), 0); /* closed unanswered */
    close(s32Fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(1), 0u);
    // The same message sent by the simulator does raise an alarm, so the drop above was due to the
    // sender's address and not to the message or a lost subscription.
    Raise(Motion(1, true));
    EXPECT_TRUE(WaitFor([&] { return Count(1) == 1; }));
}

} // namespace
