/*
 * The guard agent in-process behind the real gateway and user module,
 * talking to a monitoring centre written in Python (tests/support/
 * ga_centre.py) on loopback, which checks every frame's length and byte
 * order and parses every document with its own parser and with xmllint.
 * On the virtual clock: the heartbeat and its answers (split, too long,
 * too short, not XML, without NowTime, Ticks), the ten attempts against a
 * refusing centre, going offline, the reconnect poll and disabling; the
 * documents byte for byte; pictures taken from a channel's recording for
 * the centre's request, an alarm's snapshot rule and a capture schedule
 * (checked as JPEG by ImageMagick); settings, the operation log through
 * 1602, notes, and the maintenance commands.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/ga/ga_internal.h"
#include "src/plan/plan.h"
#include "src/stor/stor_disk.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/mt_client.h"
#include "tests/support/py_server.h"
#include "tests/support/test_process.h"

namespace {

constexpr uint32_t kWaitMs = 8000;
/* 2026-12-13 08:29:30 UTC: the recording runs from here for 90 s. */
constexpr int64_t kT0 = 1797150570;
constexpr uint64_t kMixer = 0x5400;
constexpr const char *kAgent = "a\"<&";
constexpr const char *kAgentXml = "a&quot;&lt;&amp;";

struct Frame {
    std::string strKind;
    bool bOk = false;
    std::string strErr;
    std::string strDoc;
};

/* An attribute of the first OperationCmd element. */
std::string Attr(const std::string &strDoc, const std::string &strName)
{
    const std::string strKey = " " + strName + "=\"";
    const size_t ulCmd = strDoc.find("<OperationCmd ");
    const size_t ulPos = strDoc.find(strKey, ulCmd == std::string::npos ? 0 : ulCmd);
    if (ulPos == std::string::npos)
        return "<none>";
    const size_t ulBegin = ulPos + strKey.size();
    return strDoc.substr(ulBegin, strDoc.find('"', ulBegin) - ulBegin);
}

std::string B64Decode(const std::string &str)
{
    std::vector<uint8_t> vec(str.size() + 4);
    auto u32Count = static_cast<uint32_t>(vec.size());
    EXPECT_EQ(0u, CORE_Base64Decode(str.c_str(), vec.data(), &u32Count));
    return std::string(vec.begin(), vec.begin() + u32Count);
}

std::string TimeText(int64_t s64)
{
    char ac[64];
    EXPECT_TRUE(GA_TimeText(static_cast<uint32_t>(s64), ac));
    return ac;
}

/* The centre, started once for the suite. */
class Centre : public PyServer {
public:
    Centre() : PyServer("ga_centre.py") {}
    std::string m_strDir;
    std::vector<Frame> Frames()
    {
        std::vector<Frame> vec;
        std::istringstream is(Read("frames"));
        std::string strLine;
        while (std::getline(is, strLine)) {
            Frame st;
            std::istringstream ls(strLine);
            std::string strOk;
            std::getline(ls, st.strKind, '\t');
            std::getline(ls, strOk, '\t');
            std::getline(ls, st.strErr, '\t');
            std::getline(ls, st.strDoc);
            st.bOk = strOk == "1";
            vec.push_back(st);
        }
        return vec;
    }
    void Put(const std::string &strName, const std::string &strText)
    {
        std::ofstream(m_strDir + "/" + strName + ".tmp") << strText;
        std::filesystem::rename(m_strDir + "/" + strName + ".tmp", m_strDir + "/" + strName);
    }
    void Drop(const std::string &strName) { std::filesystem::remove(m_strDir + "/" + strName); }
    bool Listening() { return std::filesystem::exists(m_strDir + "/listening"); }
};

Centre *g_pCentre = nullptr;

class GaCentre : public AdapterEnv {
protected:
    static void SetUpTestSuite()
    {
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/ga_centre_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(strTemplate.data()));
        g_pCentre = new Centre();
        g_pCentre->m_strDir = strTemplate;
        ASSERT_TRUE(g_pCentre->Start(strTemplate, {})) << g_pCentre->Stderr();
    }
    static void TearDownTestSuite()
    {
        const std::string strDir = g_pCentre->m_strDir;
        delete g_pCentre;
        g_pCentre = nullptr;
        std::filesystem::remove_all(strDir);
    }

    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"disks", "1"},
                 {"disk0.size_mb", "3072"},
                 {"analog_channels", "4"},
                 {"digital_channels", "12"},
                 {"features", "3"}})
            SYS_BoardSet(k, v);
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0 + 3600);
        /* The feature: the schedule engine keeps capture nodes for it. */
        ASSERT_EQ(0u, BP_Ability_Set(3));
        std::ifstream is(TestSourceDir() + "/tools/dev_zh.xml");
        std::stringstream ss;
        ss << is.rdbuf();
        m_pRoot->WriteFile("/program/sysres/xml/dev_zh.xml", ss.str());
        g_pCentre->Drop("refuse");
        g_pCentre->Drop("mode");
        g_pCentre->Drop("next");
        g_pCentre->Drop("extra");
        ASSERT_TRUE(WaitUntil([] { return g_pCentre->Listening(); }));
        m_ulSeen = g_pCentre->Frames().size();
        m_pConf = &AddModule("conf", FakeModule::Mode::Answer);
        m_pLink = &AddModule("linkage", FakeModule::Mode::Answer);
        for (const char *psz : {"stor", "snap", "alarm", "net", "media"})
            AddModule(psz, FakeModule::Mode::Answer);
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
        CORE_GetChlResCode(1, &m_stChl1);
        /* What a recorder ships: a one-minute heartbeat, a log period. */
        GA_BASIC_CFG_S stBasic{};
        stBasic.u8Expire = 1;
        stBasic.u8LogExpire = 30;
        stBasic.u8RandomCapExpire = 5;
        ASSERT_EQ(0u, Cfg_Set(CFG_GA_BASIC_CMD, &stBasic));
    }
    void TearDown() override
    {
        m_pFeed.reset();
        m_stClient.Close();
        StopGateway();
        for (CORE_MOD_S **pp : {&m_pstGa, &m_pstPlan})
            if (*pp != nullptr)
                (void)Module_DeInit(*pp);
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        DRV_VodSetEventSender(0);
        DRV_VodReset();
        DRV_SRReset();
        DRV_SRSourceSet(1, 1, 0);
        for (CORE_MOD_S **pp : {&m_pstUser, &m_pstGa, &m_pstPlan})
            if (*pp != nullptr)
                BP_MEM_FreeEx(pp, __FILE__, __LINE__);
        PLAN_ResetForTest();
        BP_Ability_ResetAll();
    }

    void StartGa()
    {
        m_pstGa = Module_GA_Create("ga");
        ASSERT_NE(nullptr, m_pstGa);
        ASSERT_EQ(0u, Module_Reg(m_pstGa));
        ASSERT_EQ(0u, Module_Start(m_pstGa));
    }
    void StartPlan()
    {
        m_pstPlan = Module_Plan_Create("plan");
        ASSERT_NE(nullptr, m_pstPlan);
        ASSERT_EQ(0u, Module_Reg(m_pstPlan));
        ASSERT_EQ(0u, Module_Start(m_pstPlan));
    }
    /* 90 s of channel 1 from kT0; the clock is put back to s64Back after. */
    void Record(int64_t s64Back)
    {
        SYS_ClockSetRealTime(kT0);
        DRV_SRSourceSet(1, 1, kMixer);
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
        SR_STREAM_INFO_S st{};
        snprintf(st.szCamCode, sizeof(st.szCamCode), "cam1");
        snprintf(st.szResCode, sizeof(st.szResCode), "001");
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        st.u64RecType = 0x80;
        st.u32Whence = 1;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)));
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)));
        m_pFeed->Play(90000);
        DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st));
        m_pFeed.reset();
        DRV_SRSourceSet(1, 1, 0);
        SYS_ClockSetRealTime(s64Back);
        Relogin(); /* the recording took longer than a login lives */
    }
    void Relogin()
    {
        m_stClient.Close();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
    }

    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login); }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kWaitMs)) << stReq.Command();
        return stRsp;
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }

    /* A request of another module ("linkage", "plan"): the answer's status. */
    uint16_t Inner(const VmpRequest &stReq)
    {
        const size_t ulBefore = m_pLink->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pLink->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pLink->SendTo(m_pstGa->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        EXPECT_TRUE(m_pLink->WaitCount(ulBefore + 1));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pLink->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st.stHead.u16Status;
    }

    VMP_GA_INFO_S Info(uint32_t u32Enable, uint8_t u8Interval = 5, uint32_t u32Before = 10, uint32_t u32After = 20)
    {
        VMP_GA_INFO_S st{};
        snprintf(reinterpret_cast<char *>(st.au8Head), sizeof(st.au8Head), "%s", kAgent);
        st.u32Enable = u32Enable;
        BP_ADDR_S stAddr{};
        stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        stAddr.au8Addr[0] = 127;
        stAddr.au8Addr[3] = 1;
        memcpy(st.au8Block, &stAddr, sizeof(stAddr));
        st.u16Value = g_pCentre->Port();
        st.u8Value1 = u8Interval;
        st.u8Value2 = 0;
        st.u32Value1 = u32Before;
        st.u32Value2 = u32After;
        return st;
    }
    uint16_t Enable(std::vector<VMP_GA_CHL_CAPTURE_S> vecChl = {})
    {
        VmpRequest stReq = Req(VMP_MSG_SET_GA_INFO).Ie(VMP_IE_GA_INFO, Info(1));
        for (const auto &st : vecChl)
            stReq.Ie(VMP_IE_GA_CHL_CAPTURE, st);
        return Status(stReq);
    }

    /* Frames that came since the test began (or the last Mark). */
    std::vector<Frame> Fresh()
    {
        std::vector<Frame> vec = g_pCentre->Frames();
        vec.erase(vec.begin(), vec.begin() + static_cast<std::ptrdiff_t>(std::min(m_ulSeen, vec.size())));
        return vec;
    }
    std::vector<Frame> Of(const std::string &strKind)
    {
        std::vector<Frame> vec;
        for (const Frame &st : Fresh())
            if (st.strKind == strKind)
                vec.push_back(st);
        return vec;
    }
    void Mark() { m_ulSeen = g_pCentre->Frames().size(); }
    bool WaitKind(const std::string &strKind, size_t ulNum, uint32_t u32Ms = kWaitMs)
    {
        return WaitUntil([&] { return Of(strKind).size() >= ulNum; }, u32Ms);
    }
    /* Every thread but the two long-lived ones has ended. */
    bool Quiet()
    {
        return WaitUntil([] {
            GA_STATE_S &s = GaState();
            std::lock_guard<std::mutex> lk(s.mtxThr);
            return s.u32Threads <= 2;
        });
    }
    static bool Online()
    {
        GA_STATE_S &s = GaState();
        std::lock_guard<std::mutex> lk(s.mtxOnline);
        return s.u32IsOnline == 1;
    }
    /* Moves the clock a second whenever a thread sleeps on it beyond the
     * u32Base sleepers there were before the work began, and again only
     * after that sleeper woke, until done: however late a thread gets to
     * its sleep or back from it on a busy machine, it is not left behind
     * (a failed heartbeat waits a second before its next attempt; the alarm
     * thread looks at its queue once a second). */
    bool WakeSleepers(uint32_t u32Base, const std::function<bool()> &fnDone)
    {
        return WaitUntil(
            [&] {
                const uint32_t u32Sleepers = SYS_ClockWaiterCount();
                if (!fnDone() && u32Sleepers > u32Base) {
                    Advance(1000);
                    (void)WaitUntil([&] { return fnDone() || SYS_ClockWaiterCount() < u32Sleepers; }, kWaitMs);
                }
                return fnDone();
            },
            2 * kWaitMs);
    }
    /* Pump for pictures: the clock stands while the driver makes one or
     * it is sent (both take real time; the 10 s wait of a capture must not
     * run out meanwhile). */
    bool PumpPictures(const std::function<bool()> &fnDone, uint32_t u32Steps)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint32_t u32Done = 0;
        /* A picture sent but not yet read and checked by the centre is
         * still in flight: its checks take real time on a busy machine. */
        const auto fnPictures = [] {
            size_t ulNum = 0;
            for (const Frame &st : g_pCentre->Frames())
                ulNum += st.strKind == "picture" ? 1 : 0;
            return ulNum;
        };
        const size_t ulSent0 = m_pLog->Count("Picture send: ");
        const size_t ulGot0 = fnPictures();
        while (std::chrono::steady_clock::now() < tEnd) {
            if (fnDone())
                return true;
            uint32_t u32Threads = 0;
            {
                std::lock_guard<std::mutex> lk(GaState().mtxThr);
                u32Threads = GaState().u32Threads;
            }
            /* nothing made or sent right now: time may move */
            if (GaState().u32CurTaskId.load() == 0 && u32Threads <= 2 &&
                m_pLog->Count("Picture send: ") - ulSent0 <= fnPictures() - ulGot0) {
                if (u32Done++ == u32Steps)
                    return fnDone();
                const uint32_t u32Ticks = PLAN_TickCount();
                Advance(1000);
                /* A capture schedule's start, taken at the time the agent
                 * reads it: the clock stands until the schedule looked at
                 * this second and the agent read what it sent (a request of
                 * ours behind it has its answer). */
                if (m_pstPlan != nullptr) {
                    if (!WaitUntil([&] { return PLAN_TickCount() != u32Ticks; }))
                        return fnDone();
                    (void)Status(Req(VMP_MSG_GET_GA_INFO));
                }
                /* the centre may still be reading the last frame */
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fnDone();
    }
    void EnableOnline(std::vector<VMP_GA_CHL_CAPTURE_S> vecChl = {})
    {
        StartGa();
        ASSERT_EQ(0u, Enable(std::move(vecChl)));
        ASSERT_TRUE(WaitKind("heart", 1));
        ASSERT_TRUE(WaitUntil(Online));
        ASSERT_TRUE(Quiet());
    }

    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstGa = nullptr;
    CORE_MOD_S *m_pstPlan = nullptr;
    FakeModule *m_pConf = nullptr;
    FakeModule *m_pLink = nullptr;
    VMP_RES_CODE_S m_stChl1{};
    size_t m_ulSeen = 0;
    std::unique_ptr<StorFeeder> m_pFeed;
};

std::string Head() { return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Agent ID=\"") + kAgentXml + "\" Type=\"SG\" Ver=\"1.2.0.0\">"; }

/* Enabling sends a heartbeat at once: little-endian length, the agent ID
 * escaped, TotalSpace the disks' GB x 1073741824; the answer brings the
 * agent online. Each answer form is accepted or refused by its length and
 * content, and a refused one leaves the state as it was. */
TEST_F(GaCentre, HeartbeatAndItsAnswers)
{
    EnableOnline();
    uint32_t u32Total = 0, u32Free = 0;
    ASSERT_EQ(0u, STOR_GetDiskCapInfo(0, 0, &u32Total, &u32Free));
    ASSERT_EQ(3u, u32Total) << "the 3072 MB disk";
    const std::vector<Frame> vecHeart = Of("heart");
    ASSERT_EQ(1u, vecHeart.size());
    EXPECT_TRUE(vecHeart[0].bOk) << vecHeart[0].strErr;
    const std::string strFree = std::to_string(uint64_t{u32Free} * 1073741824ull);
    EXPECT_EQ(Head() + "<DVRHeart State=\"0\" TotalSpace=\"3221225472\" FreeSpace=\"" + strFree +
                  "\" SlaveTotalSpace=\"3221225472\" SlaveFreeSpace=\"" + strFree +
                  "\" DeviceNo=\"0\">core</DVRHeart><GetTicks/></Agent>",
              vecHeart[0].strDoc);

    /* A framing fault fails that attempt (the next one, a second later,
     * gets a good answer); a document fault ends the heartbeat. Either
     * way the state stays as it was until a good answer comes. */
    struct {
        const char *pszMode;
        bool bFrom;
        bool bRetry; /* refused by its framing: another attempt follows */
        bool bTo;    /* the state the first answer leaves */
    } astCases[] = {
        {"split", false, false, true}, {"normal", false, false, true}, {"long", false, true, false},
        {"short", false, true, false}, {"noxml", false, false, false}, {"nonow", false, false, false},
        {"long", true, true, true},    {"noxml", true, false, true},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(std::string(c.pszMode) + (c.bFrom ? " online" : " offline"));
        GA_SetOnline(c.bFrom ? 1 : 0);
        g_pCentre->Put("next", c.pszMode);
        const size_t ulBefore = Of("heart").size();
        const size_t ulFailed = m_pLog->Count("Failed to send heart to ga, count[");
        const uint32_t u32Sleepers = SYS_ClockWaiterCount();
        GA_StartHeartThread();
        ASSERT_TRUE(WaitKind("heart", ulBefore + 1));
        if (c.bRetry) {
            ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count("Failed to send heart to ga, count[") > ulFailed; }));
            EXPECT_EQ(c.bTo, Online());
            ASSERT_TRUE(WakeSleepers(u32Sleepers, [&] { return Of("heart").size() >= ulBefore + 2; }));
        }
        ASSERT_TRUE(Quiet());
        EXPECT_EQ(c.bRetry ? true : c.bTo, Online());
        EXPECT_EQ(ulBefore + (c.bRetry ? 2 : 1), Of("heart").size());
    }

    /* Ticks="2": stored, and the next heartbeat comes after 2 minutes. */
    g_pCentre->Put("extra", "<Ticks Value=\"2\"/>");
    GA_StartHeartThread();
    ASSERT_TRUE(Quiet());
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(2u, stBasic.u8Expire);
    Mark();
    Advance(119000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, Of("heart").size());
    Advance(1000);
    EXPECT_TRUE(WaitKind("heart", 1));
    for (const Frame &st : Fresh())
        EXPECT_TRUE(st.bOk) << st.strKind << " " << st.strErr;
}

/* A centre that refuses connections: ten attempts a second apart, then
 * offline with the log timer stopped and one poll timer; the first
 * accepted connection test resumes heartbeats. Disabling stops all of it. */
TEST_F(GaCentre, RefusingCentreOfflinePollResumeAndDisable)
{
    EnableOnline();
    EXPECT_NE(0u, GaState().u32LogTimer.load()) << "online with a log period";
    g_pCentre->Put("refuse", "1");
    ASSERT_TRUE(WaitUntil([] { return !g_pCentre->Listening(); }));
    const size_t ulTries = m_pLog->Count("Failed to send heart to ga, count[");
    /* A second passes after each failed attempt, again only if the next
     * attempt did not follow: an advance that came before the thread went
     * to sleep costs a second of the minute before the next heartbeat,
     * never an attempt (no count of advances to run out of). */
    GA_StartHeartThread();
    const auto fnOff = [&] { return m_pLog->Has("Failed to send heart msg to guard agent."); };
    const auto fnTries = [&] { return m_pLog->Count("Failed to send heart to ga, count["); };
    uint32_t u32Moved = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const size_t ulNow = fnTries();
        if (fnOff() || ulNow == ulTries)
            return fnOff();
        Advance(1000);
        u32Moved++;
        (void)WaitUntil([&] { return fnOff() || fnTries() > ulNow; }, 200);
        return fnOff();
    }, 4 * kWaitMs));
    EXPECT_LT(u32Moved, 50u) << "the heartbeat timer stayed out of it";
    EXPECT_EQ(ulTries + 10, m_pLog->Count("Failed to send heart to ga, count["));
    EXPECT_FALSE(Online());
    EXPECT_EQ(0u, GaState().u32LogTimer.load());
    const uint32_t u32Poll = GaState().u32PollTimer.load();
    EXPECT_NE(0u, u32Poll);
    /* Still refused: the poll keeps trying, one timer only. */
    Advance(20000);
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Has("Connect test failed."); }));
    EXPECT_EQ(u32Poll, GaState().u32PollTimer.load());

    Mark();
    g_pCentre->Drop("refuse");
    ASSERT_TRUE(WaitUntil([] { return g_pCentre->Listening(); }));
    Advance(20000);
    ASSERT_TRUE(WaitKind("heart", 1));
    ASSERT_TRUE(WaitUntil(Online));
    EXPECT_EQ(0u, GaState().u32PollTimer.load());
    EXPECT_TRUE(WaitUntil([] { return GaState().u32LogTimer.load() != 0; }));

    /* Disabled: nothing runs, nothing is sent however long we wait; the
     * stored settings keep the centre but say disabled. */
    VmpRequest stOff = Req(VMP_MSG_SET_GA_INFO).Ie(VMP_IE_GA_INFO, Info(0));
    ASSERT_EQ(0u, Status(stOff));
    ASSERT_TRUE(Quiet());
    EXPECT_FALSE(Online());
    EXPECT_EQ(0u, GaState().u32LogTimer.load());
    EXPECT_EQ(0u, GaState().u32PollTimer.load());
    EXPECT_EQ(0u, GaState().u32HeartTimer);
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(0u, stBasic.u32EnableFlag);
    EXPECT_EQ(g_pCentre->Port(), stBasic.u16ServerPort);
    /* A second disable changes nothing. */
    EXPECT_EQ(0u, Status(stOff));
    Mark();
    Advance(5 * 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Fresh().empty());
}

/* The alarm, operation-log and manual-operation documents byte for byte:
 * big-endian lengths, the alarm element without a blank before "/>", the
 * others with one, Base64 notes of the describe file's texts and of the
 * operator strings (iconv's GBK to UTF-8 of the stored bytes). */
TEST_F(GaCentre, DocumentsByteForByte)
{
    EnableOnline();
    const int64_t s64Now = SYS_ClockRealTimeSec();
    VMP_ALARM_TYPE_TIME_S stAlarm{1, 0, static_cast<uint32_t>(s64Now), 0};
    ASSERT_EQ(0u, Inner(VmpRequest(VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, 1).Ie(5, m_stChl1).Ie(644, stAlarm)));
    /* An alarm type the centre does not take: acknowledged, not sent. */
    stAlarm.u16AlarmType = 1201;
    ASSERT_EQ(0u, Inner(VmpRequest(VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, 2).Ie(5, m_stChl1).Ie(644, stAlarm)));
    ASSERT_TRUE(WakeSleepers(0, [&] { return Of("alarm").size() >= 1; }));
    std::vector<Frame> vec = Of("alarm");
    ASSERT_EQ(1u, vec.size());
    EXPECT_TRUE(vec[0].bOk) << vec[0].strErr;
    const std::string strGuid = Attr(vec[0].strDoc, "GUID");
    EXPECT_EQ(0u, strGuid.rfind("00010010-0001-1020-8000-", 0)) << strGuid;
    EXPECT_EQ(Head() + "<OperationCmd Type=\"1\" Channel=\"0\" TriggerTime=\"" + TimeText(s64Now) + "\" Note=\"" +
                  GA_Base64("A1移动侦测报警开始") + "\" GUID=\"" + strGuid + "\"/></Agent>",
              vec[0].strDoc);

    /* The restart event reports sub type 601 as Type 20. */
    Mark();
    FakeModule &stSys = AddModule("sysev", FakeModule::Mode::Answer);
    ASSERT_EQ(0u, stSys.RaiseEvent(1, 1, nullptr, 0));
    ASSERT_TRUE(WaitKind("oplog", 1));
    vec = Of("oplog");
    ASSERT_EQ(1u, vec.size());
    EXPECT_TRUE(vec[0].bOk) << vec[0].strErr;
    EXPECT_EQ(Head() + "<OperationCmd Type=\"20\" Channel=\"0\" TriggerTime=\"" +
                  Attr(vec[0].strDoc, "TriggerTime") + "\" Note=\"" + GA_Base64("设备重启或关机") + "\" /></Agent>",
              vec[0].strDoc);
    EXPECT_EQ(0u, GaState().u32HeartTimer) << "the restart stops the heartbeat";

    /* Notes: 127 characters pass, 128 are refused. */
    Mark();
    VMP_GA_MANUAL_OPERATION_S stOp{};
    stOp.u32Value = 8;
    stOp.u16Value1 = 1;
    stOp.u16Value2 = 5;
    memset(stOp.szDescribe, 'n', 128);
    EXPECT_EQ(BP_E_PARAM, Status(Req(VMP_MSG_PUT_GA_MANUAL_OPERATION).Ie(790, stOp)));
    stOp.szDescribe[127] = '\0';
    EXPECT_EQ(0u, Status(Req(VMP_MSG_PUT_GA_MANUAL_OPERATION).Ie(790, stOp)));
    ASSERT_TRUE(WaitKind("oplog", 1));
    vec = Of("oplog");
    ASSERT_EQ(1u, vec.size());
    EXPECT_TRUE(vec[0].bOk) << vec[0].strErr;
    EXPECT_EQ("30", Attr(vec[0].strDoc, "Type"));
    EXPECT_NE(std::string::npos, vec[0].strDoc.find("\" /></Agent>"));
    /* The operator strings as iconv reads their GB2312 bytes. */
    auto fnIconv = [&](const std::string &strGb) {
        const std::string strIn = m_pRoot->Dir() + "/gb.txt";
        std::ofstream(strIn, std::ios::binary) << strGb;
        TestProcess stConv({TestWhich("iconv"), "-f", "GBK", "-t", "UTF-8", strIn}, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stConv.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code);
        return stConv.Stdout();
    };
    const std::string strMain = fnIconv("\xC9\xE8\xB1\xB8\xCE\xAC\xBB\xA4");
    const std::string strSub = fnIconv("\xD2\xD1\xD0\xDE\xB8\xB4");
    EXPECT_EQ("设备维护", strMain);
    EXPECT_EQ(" " + strMain + "," + strSub + "," + std::string(127, 'n'), B64Decode(Attr(vec[0].strDoc, "Note")));

    /* Offline: notes are refused with 51203. */
    GA_SetOnline(0);
    EXPECT_EQ(GA_E_OFFLINE, Status(Req(VMP_MSG_PUT_GA_MANUAL_OPERATION).Ie(790, stOp)));
}

/* Pictures from the recording: the centre's GetImage for ",,1,," (one
 * D1 picture, Type 5, its GUID, no note), an alarm with the snapshot rule
 * 10 s before, 20 s after, every 5 s (one alarm document and seven
 * pictures sharing its GUID at -10 ... +20 s), and a capture schedule at
 * 08:30:00 (once, Type 3). Every picture is a JPEG of 720 x 576. */
TEST_F(GaCentre, PicturesFromTheRecording)
{
    Record(kT0 + 25); /* 08:29:55 */
    StartPlan();
    StartGa();
    VMP_GA_CHL_CAPTURE_S stChl{};
    stChl.stResCode = m_stChl1;
    stChl.u32TimedCapture = 1;
    stChl.au32Value[0] = 8 * 3600 + 30 * 60;
    ASSERT_EQ(0u, Enable({stChl}));
    ASSERT_TRUE(WaitKind("heart", 1));
    ASSERT_TRUE(WaitUntil(Online));
    ASSERT_TRUE(Quiet());

    /* The schedule's window at 08:30:00 opens once. */
    Mark();
    ASSERT_TRUE(PumpPictures([&] { return Of("picture").size() >= 1; }, 20));
    PumpPictures([] { return false; }, 5);
    std::vector<Frame> vec = Of("picture");
    ASSERT_EQ(1u, vec.size());
    EXPECT_TRUE(vec[0].bOk) << vec[0].strErr;
    EXPECT_EQ("3", Attr(vec[0].strDoc, "Type"));
    EXPECT_EQ(TimeText(kT0 + 30), Attr(vec[0].strDoc, "TriggerTime"));
    EXPECT_EQ("计划图像：", B64Decode(Attr(vec[0].strDoc, "Note")));
    EXPECT_NE(std::string::npos, vec[0].strDoc.find("[JPEG 720 576]"));
    ASSERT_TRUE(Quiet());

    /* The centre asks for channels 2 and 1: 2 has no recording, the
     * driver's failure event ends that task, channel 1's picture follows. */
    Mark();
    DRV_VodSetEventSender(m_pLink->Handle());
    const int64_t s64Asked = SYS_ClockRealTimeSec();
    g_pCentre->Put("extra", "<GetImage Channel=\",,2,1,,\" GUID=\"g1\"/>");
    GA_StartHeartThread();
    ASSERT_TRUE(WaitKind("heart", 1));
    ASSERT_TRUE(Quiet());
    /* the clock moves only until the picture was sent; the centre checks
     * it (xmllint, identify) in real time, slow on a loaded machine */
    PumpPictures([&] { return Of("picture").size() >= 1 || m_pLog->Has("TriggerTime(" + TimeText(s64Asked)); }, 3);
    ASSERT_TRUE(WaitKind("picture", 1, 20000));
    EXPECT_TRUE(m_pLog->Has("###Proc drv failed to capture, TaskId:"));
    vec = Of("picture");
    ASSERT_EQ(1u, vec.size());
    EXPECT_TRUE(vec[0].bOk) << vec[0].strErr;
    EXPECT_EQ(Head() + "<OperationCmd Type=\"5\" Channel=\"1\" TriggerTime=\"" + TimeText(s64Asked) +
                  "\" Note=\"\" GUID=\"g1\">[JPEG 720 576]</OperationCmd></Agent>",
              vec[0].strDoc);
    ASSERT_TRUE(Quiet());

    /* An alarm now with channel 1 to capture: pictures from 10 s before
     * to 20 s after; the first three at once, the others only when their
     * time has come. The pictures are also kept (maintenance), in a
     * private directory. */
    Mark();
    TestRunMt("run ga stor_pic_enable 1");
    const auto u32Alarm = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    VMP_ALARM_TYPE_TIME_S stAlarm{1, 2, u32Alarm, 0};
    ASSERT_EQ(0u, Inner(VmpRequest(VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, 3).Ie(5, m_stChl1).Ie(644, stAlarm).Ie(7, m_stChl1)));
    Advance(1000); /* the capture thread's next look at its list */
    ASSERT_TRUE(WaitKind("picture", 3, 20000));
    ASSERT_TRUE(Quiet());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(3u, Of("picture").size()) << "the clock stood: no later picture is due";
    ASSERT_TRUE(PumpPictures([&] { return Of("picture").size() >= 7 && Of("alarm").size() >= 1; }, 40));
    const std::vector<Frame> vecAlarm = Of("alarm");
    ASSERT_EQ(1u, vecAlarm.size());
    EXPECT_TRUE(vecAlarm[0].bOk) << vecAlarm[0].strErr;
    const std::string strGuid = Attr(vecAlarm[0].strDoc, "GUID");
    vec = Of("picture");
    ASSERT_EQ(7u, vec.size());
    for (size_t i = 0; i < vec.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(vec[i].bOk) << vec[i].strErr;
        EXPECT_EQ(strGuid, Attr(vec[i].strDoc, "GUID"));
        EXPECT_EQ("1", Attr(vec[i].strDoc, "Type"));
        EXPECT_EQ(TimeText(u32Alarm - 10 + 5 * static_cast<int64_t>(i)), Attr(vec[i].strDoc, "TriggerTime"));
        EXPECT_EQ("告警图像：", B64Decode(Attr(vec[i].strDoc, "Note")));
        EXPECT_NE(std::string::npos, vec[i].strDoc.find("[JPEG 720 576]"));
    }
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(0u, DRV_VodPictureResources()) << "every picture resource released";
    struct stat st {};
    ASSERT_EQ(0, stat(m_pRoot->Path("/var/lib/ga").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(std::filesystem::exists(m_pRoot->Path("/var/lib/ga/snap_" + std::to_string(i) + ".jpg"))) << i;
    EXPECT_FALSE(std::filesystem::exists(m_pRoot->Path("/tmp/snap_0.jpg")));
}

/* 639 and 640: the right, what is stored and answered (only configured
 * channels); the operation log reaches the centre each period through
 * 1602 to "conf"; the maintenance commands change the settings. */
TEST_F(GaCentre, SettingsOperationLogAndMaintenance)
{
    StartPlan();
    StartGa();
    /* Disabling a disabled agent stores nothing. */
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_GA_INFO).Ie(VMP_IE_GA_INFO, Info(0))));
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(0u, stBasic.u16ServerPort);
    /* Without a login, neither set nor get. */
    EXPECT_NE(0u, Status(VmpRequest(VMP_MSG_GET_GA_INFO, m_stClient.NextSeq()).UserLog(12345, "nobody")));

    VMP_GA_CHL_CAPTURE_S stChl{};
    CORE_GetChlResCode(3, &stChl.stResCode);
    stChl.u32RandomCapture = 1;
    stChl.au32Value[1] = 1;
    stChl.au32Value[2] = 86398;
    ASSERT_EQ(0u, Enable({stChl}));
    ASSERT_TRUE(WaitKind("heart", 1));
    ASSERT_TRUE(WaitUntil(Online));
    EXPECT_NE(0u, GaState().u32RandomTimer.load());
    /* Only the second time point is on: its window is still written. */
    CFG_PLAN_S stPlan{};
    ASSERT_EQ(0u, plan_QueryPlanNode(&stChl.stResCode, PLAN_TYPE_GA, &stPlan));
    EXPECT_EQ(1u, stPlan.u32Enable);
    EXPECT_EQ(86398u, stPlan.au32Section[0][0]);
    EXPECT_EQ(86401u, stPlan.au32Section[0][1]);
    const VmpFrame stGet = Call(Req(VMP_MSG_GET_GA_INFO));
    ASSERT_EQ(0u, stGet.stHead.u16Status);
    VMP_GA_INFO_S stInfo{};
    ASSERT_TRUE(stGet.IeAs(VMP_IE_GA_INFO, &stInfo));
    EXPECT_STREQ(kAgent, reinterpret_cast<const char *>(stInfo.au8Head));
    EXPECT_EQ(g_pCentre->Port(), stInfo.u16Value);
    EXPECT_EQ(5u, stInfo.u8Value1);
    size_t ulChl = 0;
    for (const VmpIe &stIe : stGet.vecIes)
        if (stIe.u16Type == VMP_IE_GA_CHL_CAPTURE) {
            ulChl++;
            VMP_GA_CHL_CAPTURE_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            EXPECT_EQ(0, memcmp(&st.stResCode, &stChl.stResCode, sizeof(st.stResCode)));
            EXPECT_EQ(86398u, st.au32Value[2]);
        }
    EXPECT_EQ(1u, ulChl);
    ASSERT_TRUE(Quiet());

    /* Each log period asks "conf" for its entries and reports them. */
    Mark();
    m_pConf->SetMode(FakeModule::Mode::Silent);
    const size_t ulAsked = m_pConf->CountCmd(VMP_MSG_LOG_QUERY_BY_PAGE);
    Advance(30000);
    ASSERT_TRUE(m_pConf->WaitCmd(VMP_MSG_LOG_QUERY_BY_PAGE, ulAsked + 1));
    const size_t ulIdx = m_pConf->IndexOfCmd(VMP_MSG_LOG_QUERY_BY_PAGE, ulAsked);
    VmpFrame stQ;
    const std::vector<uint8_t> vecQ = m_pConf->Bytes(ulIdx);
    ASSERT_TRUE(VmpParseFrame(vecQ.data(), vecQ.size(), &stQ));
    VMP_TIME_RANGE_S stRange{};
    ASSERT_TRUE(stQ.IeAs(VMP_IE_TIME_RANGE, &stRange));
    EXPECT_EQ(30u, stRange.u32End - stRange.u32Begin);
    VMP_LOG_ENTRY_S astE[2] = {};
    astE[0] = VMP_LOG_ENTRY_S{stRange.u32End - 3, 3, 457, "", "admin", {}};
    astE[0].stClientAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    astE[0].stClientAddr.au8Addr[0] = 127;
    astE[0].stClientAddr.au8Addr[3] = 1;
    astE[1] = VMP_LOG_ENTRY_S{stRange.u32End - 2, 3, 558, "D3", "admin", {}};
    VmpRequest stAns(VMP_MSG_LOG_QUERY_BY_PAGE, 0);
    for (const auto &e : astE)
        stAns.Ie(VMP_IE_LOG_ENTRY, e);
    for (int i = 0; i < 2; i++)
        stAns.Ie(VMP_IE_LOG_TEXT, VMP_LOG_DETAIL_S{});
    for (int i = 0; i < 2; i++)
        stAns.Ie(VMP_IE_LOG_EXTRA, VMP_LOG_EXTRA_S{});
    stAns.Ie(VMP_IE_LOG_TOTAL, uint32_t{2});
    const std::vector<uint8_t> vecAns = stAns.Bytes();
    ASSERT_EQ(0u, m_pConf->AnswerKeptWith(m_pConf->KeptCount() - 1,
                                          std::vector<uint8_t>(vecAns.begin() + BP_MSG_HEAD_LEN, vecAns.end())));
    m_pConf->SetMode(FakeModule::Mode::Answer);
    ASSERT_TRUE(WaitKind("oplog", 1));
    const Frame stLog = Of("oplog")[0];
    EXPECT_TRUE(stLog.bOk) << stLog.strErr;
    EXPECT_EQ(Head() + "<OperationCmd Type=\"31\" Channel=\"0\" TriggerTime=\"" + TimeText(astE[0].u32Time) +
                  "\" Note=\"" + GA_Base64("用户登录") + "\" /><OperationCmd Type=\"22\" Channel=\"0\" TriggerTime=\"" +
                  TimeText(astE[1].u32Time) + "\" Note=\"" + GA_Base64("D3配置抓图参数") + "\" /></Agent>",
              stLog.strDoc);

    /* The next period asks for its own range only; an empty one sends
     * nothing. */
    Mark();
    const size_t ulAsked2 = m_pConf->CountCmd(VMP_MSG_LOG_QUERY_BY_PAGE);
    Advance(30000);
    ASSERT_TRUE(m_pConf->WaitCmd(VMP_MSG_LOG_QUERY_BY_PAGE, ulAsked2 + 1));
    VmpFrame stQ2;
    const std::vector<uint8_t> vecQ2 = m_pConf->Bytes(m_pConf->IndexOfCmd(VMP_MSG_LOG_QUERY_BY_PAGE, ulAsked2));
    ASSERT_TRUE(VmpParseFrame(vecQ2.data(), vecQ2.size(), &stQ2));
    VMP_TIME_RANGE_S stRange2{};
    ASSERT_TRUE(stQ2.IeAs(VMP_IE_TIME_RANGE, &stRange2));
    EXPECT_EQ(stRange.u32End + 30, stRange2.u32End);
    EXPECT_EQ(stRange.u32End, stRange2.u32Begin);
    ASSERT_TRUE(Quiet());
    EXPECT_TRUE(Of("oplog").empty());

    /* Maintenance: the period commands store their values. */
    EXPECT_NE(std::string::npos, TestRunMt("run ga config").find("Display GA Module Config:"));
    TestRunMt("run ga random_interval 300");
    TestRunMt("run ga log_interval 45");
    TestRunMt("run ga expire 7");
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(255u, stBasic.u8RandomCapExpire) << "held as the 8-bit field's largest value";
    EXPECT_EQ(45u, stBasic.u8LogExpire);
    EXPECT_EQ(7u, stBasic.u8Expire);
    TestRunMt("run ga stor_pic_enable 1");
    EXPECT_EQ(1u, GaState().u32PicStorFlag.load());
}

/* Bad input from the centre: refused or cut, state unchanged, no crash. */
TEST_F(GaCentre, BadInputFromTheCentre)
{
    EnableOnline();
    struct {
        const char *pszMode, *pszExtra;
        bool bOnline;
        size_t ulTasks;
    } astCases[] = {
        {"noxml", "", true, 0},
        {"nonow", "", true, 0},
        {"short", "", true, 0},
        {"normal", "<GetImage Channel=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\" GUID=\"g\"/>", true, 16},
        {"normal", "<GetImage Channel=\"0,17,2\" GUID=\"g\"/>", true, 1},
        {"normal", "<GetImage Channel=\"2\"/>", true, 0},
        {"normal", "<Ticks/>", true, 0},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(std::string(c.pszMode) + " " + c.pszExtra);
        /* The clock stands still: the capture thread, asleep, takes no
         * task, so the list shows what the answer queued. */
        GA_ClearCaptures();
        g_pCentre->Put("next", c.pszMode);
        if (c.pszExtra[0] != '\0')
            g_pCentre->Put("extra", c.pszExtra);
        const size_t ulBefore = Of("heart").size();
        const uint32_t u32Sleepers = SYS_ClockWaiterCount();
        GA_StartHeartThread();
        ASSERT_TRUE(WaitKind("heart", ulBefore + 1));
        if (std::string(c.pszMode) == "short") {
            /* the framing fault: the next attempt gets a good answer */
            ASSERT_TRUE(WakeSleepers(u32Sleepers, [&] { return Of("heart").size() >= ulBefore + 2; }));
        }
        ASSERT_TRUE(Quiet());
        EXPECT_EQ(c.bOnline, Online());
        GA_STATE_S &s = GaState();
        std::lock_guard<std::mutex> lk(s.mtxCap);
        EXPECT_EQ(c.ulTasks, s.lstCap.size());
        g_pCentre->Drop("extra");
    }
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(1u, stBasic.u8Expire) << "no Ticks value changes nothing";
}


/* Stored as enabled: the start reports "the guard agent started" (Type
 * 19) and the heartbeat begins. */
TEST_F(GaCentre, StartsEnabledFromTheStoredSettings)
{
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    const VMP_GA_INFO_S stInfo = Info(1);
    memcpy(stBasic.szDevAgentID, stInfo.au8Head, sizeof(stBasic.szDevAgentID));
    stBasic.u32EnableFlag = 1;
    memcpy(&stBasic.stServerIP, stInfo.au8Block, sizeof(stBasic.stServerIP));
    stBasic.u16ServerPort = g_pCentre->Port();
    ASSERT_EQ(0u, Cfg_Set(CFG_GA_BASIC_CMD, &stBasic));
    StartGa();
    ASSERT_TRUE(WaitKind("heart", 1));
    ASSERT_TRUE(WaitKind("oplog", 1));
    const Frame st = Of("oplog")[0];
    EXPECT_TRUE(st.bOk) << st.strErr;
    EXPECT_EQ(Head() + "<OperationCmd Type=\"19\" Channel=\"0\" TriggerTime=\"" + TimeText(SYS_ClockRealTimeSec()) +
                  "\" Note=\"" + GA_Base64("接警中心客户端启动") + "\" /></Agent>",
              st.strDoc);
    EXPECT_TRUE(WaitUntil(Online));
}

/* The texts inside the documents: descriptions with their prefixes (a
 * sub type must match the whole item: 35 is not 350), the centre's
 * channel list, and which operator texts count as GB2312. */
TEST_F(GaCentre, DescriptionsChannelListsAndCharsets)
{
    auto fnCode = [](uint8_t u8Dev, uint8_t u8Res, uint8_t u8Map, uint8_t u8Chl) {
        GA_OPT_LOG_S st{};
        st.au8Res[0] = u8Dev;
        st.au8Res[2] = u8Map;
        st.au8Res[4] = u8Res;
        st.au8Res[7] = u8Chl;
        return st;
    };
    auto fnText = [](const char *psz) {
        GA_OPT_LOG_S st{};
        memcpy(st.au8Res, psz, std::min<size_t>(strlen(psz), sizeof(st.au8Res)));
        return st;
    };
    struct {
        GA_OPT_LOG_S stLog;
        uint16_t u16Main, u16Sub;
        const char *pszWant;
        uint32_t u32Ipc;
    } astCases[] = {
        {fnCode(16, 7, 0, 2), 1, 352, "A<-2报警输入开始", 0},
        {fnCode(17, 7, 3, 1), 1, 352, "D3<-1报警输入开始", 1},
        {fnCode(17, 8, 3, 2), 1, 353, "D3->2报警输入结束", 1},
        {fnCode(17, 1, 5, 9), 1, 350, "D5移动侦测报警开始", 0},
        {fnCode(16, 1, 2, 2), 1, 35, "A2", 0},
        {fnText("D3"), 3, 517, "D3删除摄像机", 1},
        {fnText("D3"), 3, 558, "D3配置抓图参数", 0},
        {fnText("LongName9"), 3, 558, "LongName配置抓图参数", 0},
        {fnCode(0, 0, 0, 0), 5, 1, "", 0},
    };
    for (auto &c : astCases) {
        c.stLog.u16Main = c.u16Main;
        c.stLog.u16Sub = c.u16Sub;
        SCOPED_TRACE(std::to_string(c.u16Main) + "/" + std::to_string(c.u16Sub));
        std::string str;
        ASSERT_EQ(0u, GA_PUB_GetOperationDescribe(c.stLog, &str));
        EXPECT_EQ(c.pszWant, str);
        EXPECT_EQ(c.u32Ipc, GA_IpcFlag(c.stLog));
    }

    struct {
        const char *pszAnswer;
        uint32_t u32Ret;
        std::vector<uint8_t> vecChl;
        uint8_t u8Expires;
    } astAnswers[] = {
        {"<A><OK NowTime=\"2026-12-13 08:00:00\"/><GetImage Channel=\",,3,,12,\" GUID=\"x\"/></A>", 0, {3, 12}, 0},
        {"<A><B><C><OK NowTime=\"2026-12-13 08:00:00\"/></C></B><Ticks Value=\"300\"/></A>", 0, {}, 44},
        {"<A><OK NowTime=\"t\"/><GetImage Channel=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\" GUID=\"x\"/></A>",
         0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0},
        {"<A><OK/></A>", 112, {}, 0},
        {"<A><ok NowTime=\"t\"/></A>", 112, {}, 0},
        {"not xml", 100, {}, 0},
        {"<>n</\xf2s<>e", 100, {}, 0}, /* half-built by libmxml: nothing may leak */
        /* not shaped like a document: refused before the loader sees it */
        {"", 100, {}, 0},
        {"  \r\n", 100, {}, 0},
        {"x<A><OK NowTime=\"t\"/></A>", 100, {}, 0},
        {"<A><OK NowTime=\"t\"/></A", 100, {}, 0},
        {"<1><OK NowTime=\"t\"/></1>", 100, {}, 0},
        {"</A><OK NowTime=\"t\"/>", 100, {}, 0},
        {"<!--x--><A><OK NowTime=\"t\"/></A>", 100, {}, 0},
        {" \r\n<?xml version=\"1.0\"?><A><OK NowTime=\"t\"/></A>\r\n", 0, {}, 0},
    };
    for (const auto &c : astAnswers) {
        SCOPED_TRACE(c.pszAnswer);
        GA_HEART_RESP_S st{};
        ASSERT_EQ(c.u32Ret, GA_PUB_ProcHeartResp(c.pszAnswer, &st));
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(c.vecChl, std::vector<uint8_t>(st.au8Chl, st.au8Chl + st.u8Count));
        EXPECT_EQ(c.u8Expires, st.u8Expires) << "taken as 8 bits";
    }

    /* One GBK pair and an ASCII byte stay as they are; two pairs convert. */
    EXPECT_EQ(std::string("\xC9\xE8x"), GA_PUB_TransformToUtf8("\xC9\xE8x", 3));
    EXPECT_EQ("设备", GA_PUB_TransformToUtf8("\xC9\xE8\xB1\xB8", 4));
    EXPECT_EQ("", GA_PUB_GetManualString(1, 2)) << "an unknown code gives no text";
    uint32_t u32Cap = 99;
    std::string strNote = "keep";
    EXPECT_NE(0u, GA_PUB_GetCaptureParam(7, "x", &u32Cap, &strNote));
    EXPECT_EQ(99u, u32Cap);
    EXPECT_EQ("keep", strNote);
}

/* The lists' bounds (no agent running: nothing takes from them). */
TEST_F(GaCentre, ListBoundsAndAlarmSeries)
{
    GA_ClearAlarms();
    GA_ClearCaptures();
    GA_STATE_S &s = GaState();
    for (uint32_t i = 0; i < 129; i++)
        ASSERT_EQ(0u, GA_ProcAlarmInfo("g", m_stChl1, 1000 + i, 1));
    {
        std::lock_guard<std::mutex> lk(s.mtxAlarm);
        ASSERT_EQ(128u, s.dqAlarm.size());
        EXPECT_EQ(1001u, s.dqAlarm.front().u32TriggerTime) << "the oldest went";
    }
    ASSERT_EQ(0u, GA_ProcAlarmInfo("g", m_stChl1, 1, 201));
    {
        std::lock_guard<std::mutex> lk(s.mtxAlarm);
        EXPECT_EQ(41u, s.dqAlarm.back().u16MsgType);
    }
    GA_ClearAlarms();

    /* A series longer than the 8-bit count is held at 255 pictures. */
    struct {
        uint32_t u32Before, u32After;
        uint8_t u8Interval;
        uint32_t u32Ret;
        uint8_t u8Require;
    } astCases[] = {{10, 20, 5, 0, 7}, {2000, 0, 1, 0, 255}, {10, 20, 0, BP_E_PARAM, 0}};
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.u32Before);
        GA_BASIC_CFG_S stBasic{};
        stBasic.u32BeforeAlarmTime = c.u32Before;
        stBasic.u32AfterAlarmTime = c.u32After;
        stBasic.u8CapInterval = c.u8Interval;
        ASSERT_EQ(0u, Cfg_Set(CFG_GA_BASIC_CMD, &stBasic));
        GA_ClearCaptures();
        ASSERT_EQ(c.u32Ret, GA_AddAlarmCaptureTask("g", 5000, {m_stChl1}));
        std::lock_guard<std::mutex> lk(s.mtxCap);
        ASSERT_EQ(c.u32Ret == 0 ? 1u : 0u, s.lstCap.size());
        if (c.u32Ret == 0) {
            EXPECT_EQ(c.u8Require, s.lstCap.front().u8RequireCap);
            EXPECT_EQ(5000u - c.u32Before, s.lstCap.front().u32BeginTime);
        }
    }
    EXPECT_EQ(1u, m_pLog->TakeSevere("Invalid IntervalTime."));
    /* The 257th task is refused. */
    GA_ClearCaptures();
    for (uint32_t i = 0; i < 256; i++) {
        GA_CAPTURE_TASK_S st;
        ASSERT_EQ(0u, GA_AddCaptureTask(st));
    }
    GA_CAPTURE_TASK_S st;
    EXPECT_EQ(BP_E_GENERAL, GA_AddCaptureTask(st));
    GA_ClearCaptures();
}


/* A picture that never comes (no failure event either): the 10 s wait
 * ends the capture and its task, and the next task is served. */
TEST_F(GaCentre, CaptureWaitRunsOut)
{
    EnableOnline();
    g_pCentre->Put("extra", "<GetImage Channel=\"2\" GUID=\"w\"/>");
    GA_StartHeartThread();
    ASSERT_TRUE(WaitKind("heart", 2));
    ASSERT_TRUE(Quiet());
    Advance(1000);
    ASSERT_TRUE(WaitUntil([] { return GaState().u32CurTaskId.load() != 0; }));
    const uint32_t u32Task = GaState().u32CurTaskId.load();
    /* the driver found nothing recorded and had nobody to tell */
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto &p : DRV_VodPictures())
            if (p.u32TaskId == u32Task)
                return p.u32Code != 0;
        return false;
    }));
    {
        /* the wait was armed with the task: the clock below counts for it */
        std::lock_guard<std::mutex> lk(GaState().mtxCap);
        ASSERT_EQ(1u, GaState().lstCap.size());
        EXPECT_NE(0u, GaState().lstCap.front().u32TimerId);
    }
    Advance(9000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(u32Task, GaState().u32CurTaskId.load()) << "still waiting before 10 s";
    Advance(1000);
    ASSERT_TRUE(WaitUntil([] { return GaState().u32CurTaskId.load() == 0; }));
    EXPECT_TRUE(m_pLog->Has("###Wait cap resp timeout,task:" + std::to_string(u32Task) + "."));
    {
        std::lock_guard<std::mutex> lk(GaState().mtxCap);
        EXPECT_TRUE(GaState().lstCap.empty());
    }
    EXPECT_EQ(0u, DRV_VodPictureResources());
    EXPECT_TRUE(Of("picture").empty());
}


/* Random captures: every RandomCapExpire minutes one task per channel
 * taking part (Type 3, the random note); a set without such a channel
 * stops the timer. */
TEST_F(GaCentre, RandomCapturesEachPeriod)
{
    StartPlan();
    VMP_GA_CHL_CAPTURE_S stChl{};
    CORE_GetChlResCode(3, &stChl.stResCode);
    stChl.u32RandomCapture = 1;
    ASSERT_NO_FATAL_FAILURE(EnableOnline({stChl}));
    ASSERT_NE(0u, GaState().u32RandomTimer.load());
    auto fnRandomTask = [] {
        std::lock_guard<std::mutex> lk(GaState().mtxCap);
        for (const GA_CAPTURE_TASK_S &t : GaState().lstCap)
            if (t.stRes.u8ChlID == 3 && t.u32CapType == 3 && B64Decode(t.szNote) == "随机图像：")
                return true;
        return false;
    };
    Advance(4 * 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fnRandomTask());
    Advance(60000);
    EXPECT_TRUE(WaitUntil(fnRandomTask));

    Relogin();
    stChl.u32RandomCapture = 0;
    stChl.u32TimedCapture = 0;
    stChl.au32Value[1] = 1;
    stChl.au32Value[2] = 3600;
    ASSERT_EQ(0u, Enable({stChl}));
    EXPECT_EQ(0u, GaState().u32RandomTimer.load());
}

/* A centre that takes the heartbeat and never answers: the wait for the
 * answer ends (its bound shortened here from 60 s), the heartbeat counts
 * as sent (no further attempt, no poll timer) and the empty answer leaves
 * the online state and the timers as they were, online or not. */
TEST_F(GaCentre, HeartAnswerThatNeverComes)
{
    EnableOnline();
    EXPECT_EQ(GA_ANSWER_WAIT_MS, GaState().u32AnswerWaitMs.load());
    GaState().u32AnswerWaitMs = 400;
    const uint32_t u32Log = GaState().u32LogTimer.load();
    ASSERT_NE(0u, u32Log);
    for (const bool bFrom : {true, false}) {
        SCOPED_TRACE(bFrom ? "online" : "offline");
        GA_SetOnline(bFrom ? 1 : 0);
        g_pCentre->Put("next", "silent");
        const size_t ulBefore = Of("heart").size();
        const size_t ulFailed = m_pLog->Count("Failed to send heart to ga, count[");
        const size_t ulRefused = m_pLog->Count("Falied to proc heart resp msg.");
        const auto tStart = std::chrono::steady_clock::now();
        GA_StartHeartThread();
        ASSERT_TRUE(WaitKind("heart", ulBefore + 1));
        EXPECT_EQ(bFrom, Online()) << "unchanged while the answer is awaited";
        ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count("Falied to proc heart resp msg.") > ulRefused; }));
        ASSERT_TRUE(Quiet());
        const auto s64Ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_GE(s64Ms, 400) << "the whole bound was waited";
        EXPECT_LT(s64Ms, 5000) << "and no longer";
        EXPECT_EQ(ulBefore + 1, Of("heart").size());
        EXPECT_EQ(ulFailed, m_pLog->Count("Failed to send heart to ga, count["));
        EXPECT_EQ(bFrom, Online());
        EXPECT_EQ(0u, GaState().u32PollTimer.load());
        EXPECT_EQ(u32Log, GaState().u32LogTimer.load());
        EXPECT_NE(0u, GaState().u32HeartTimer);
    }
    /* The next answer is heard again (an attempt whose answer a busy
     * machine delayed past the bound is followed by the next). */
    GaState().u32AnswerWaitMs = GA_ANSWER_WAIT_MS;
    const uint32_t u32Sleepers = SYS_ClockWaiterCount();
    GA_StartHeartThread();
    ASSERT_TRUE(WakeSleepers(u32Sleepers, Online));
    ASSERT_TRUE(Quiet());
}

/* Pictures kept by "stor_pic_enable": twenty files snap_0 ... snap_19 in
 * the private directory; the 21st picture replaces number 0 and the 22nd
 * number 1 with new files, so a link planted in place of one is removed,
 * not written through. */
TEST_F(GaCentre, KeptPicturesTurnOver)
{
    EnableOnline();
    TestRunMt("run ga stor_pic_enable 1");
    ASSERT_EQ(1u, GaState().u32PicStorFlag.load());
    const std::string strDir = m_pRoot->Path("/var/lib/ga");
    const std::string strOutside = m_pRoot->Path("/outside.jpg");
    std::ofstream(strOutside) << "not ours";
    auto fnFile = [&](uint32_t u32No) { return strDir + "/snap_" + std::to_string(u32No) + ".jpg"; };
    auto fnRead = [](const std::string &strPath) {
        std::ifstream is(strPath, std::ios::binary);
        std::stringstream ss;
        ss << is.rdbuf();
        return ss.str();
    };
    const std::string strOld0 = m_pRoot->Path("/old_snap_0.jpg");
    for (uint32_t n = 0; n < 22; n++) {
        SCOPED_TRACE(n);
        if (n == 20) {
            /* a second name for the old number 0 shows whether it was
             * written through or replaced */
            ASSERT_EQ(0, link(fnFile(0).c_str(), strOld0.c_str()));
            ASSERT_EQ(0, unlink(fnFile(1).c_str()));
            ASSERT_EQ(0, symlink(strOutside.c_str(), fnFile(1).c_str()));
        }
        /* A task not due yet, so the capture thread leaves it to us: the
         * driver hands its picture to the callback. */
        GA_CAPTURE_TASK_S stTask;
        stTask.stRes = m_stChl1;
        stTask.u32CapType = 5;
        stTask.u8RequireCap = 1;
        stTask.u32BeginTime = GA_Now() + 3600;
        ASSERT_EQ(0u, GA_AddCaptureTask(stTask));
        const uint32_t u32Task = 0x7F000000u + n;
        {
            std::lock_guard<std::mutex> lk(GaState().mtxCap);
            for (GA_CAPTURE_TASK_S &st : GaState().lstCap)
                if (st.u16CBIndex == stTask.u16CBIndex)
                    st.u32TaskId = u32Task;
        }
        const std::string strPic = "picture " + std::to_string(n);
        BP_GRAB_RESULT_S stRes{};
        stRes.u32TaskId = u32Task;
        stRes.u32ChlNo = 1;
        stRes.pu8Data = reinterpret_cast<const uint8_t *>(strPic.data());
        stRes.u32Len = static_cast<uint32_t>(strPic.size());
        ASSERT_EQ(1u, BP_GrabDeliver(GA_GRAB_KIND, &stRes));
        EXPECT_EQ(strPic, fnRead(fnFile(n % 20)));
        ASSERT_TRUE(Quiet());
    }
    struct stat st {};
    ASSERT_EQ(0, stat(strDir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    size_t ulFiles = 0;
    for (const auto &e : std::filesystem::directory_iterator(strDir)) {
        ulFiles++;
        EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
        ASSERT_EQ(0, stat(e.path().c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u) << e.path();
    }
    EXPECT_EQ(20u, ulFiles);
    EXPECT_EQ("picture 20", fnRead(fnFile(0)));
    EXPECT_EQ("picture 21", fnRead(fnFile(1)));
    EXPECT_EQ("picture 19", fnRead(fnFile(19)));
    EXPECT_EQ("picture 0", fnRead(strOld0)) << "a new file, the old one removed";
    EXPECT_EQ("not ours", fnRead(strOutside));
    EXPECT_FALSE(std::filesystem::exists(m_pRoot->Path("/tmp/snap_0.jpg")));
    /* every picture also went to the centre, which checks each in turn
     * (xmllint, identify: slow on a loaded machine); the wait goes on as
     * long as pictures keep coming */
    bool bAll = false;
    for (size_t ulLast = 0; !(bAll = WaitKind("picture", 22, 30000));) {
        const size_t ulNow = Of("picture").size();
        if (ulNow == ulLast)
            break;
        ulLast = ulNow;
    }
    EXPECT_TRUE(bAll);
}

/* "random_interval" restarts a running random timer with the new period
 * (the old period no longer fires), and a value above 255 runs and is
 * stored as 255 minutes. Random tasks are counted by the capture list's
 * index counter, which only they move here. */
TEST_F(GaCentre, RandomIntervalRestartsTheTimer)
{
    StartPlan();
    VMP_GA_CHL_CAPTURE_S stChl{};
    CORE_GetChlResCode(3, &stChl.stResCode);
    stChl.u32RandomCapture = 1;
    ASSERT_NO_FATAL_FAILURE(EnableOnline({stChl}));
    /* Only the random timer runs from here. */
    GA_StopHeartTimer();
    GA_StopTimer(GaState().u32LogTimer);
    auto fnAdded = [] {
        std::lock_guard<std::mutex> lk(GaState().mtxCap);
        return GaState().u16NextIndex;
    };
    const uint32_t u32Old = GaState().u32RandomTimer.load();
    ASSERT_NE(0u, u32Old);
    const uint16_t u16Start = fnAdded();
    Advance(4 * 60000);
    TestRunMt("run ga random_interval 2");
    const uint32_t u32New = GaState().u32RandomTimer.load();
    EXPECT_NE(0u, u32New);
    EXPECT_NE(u32Old, u32New);
    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(2u, stBasic.u8RandomCapExpire);
    Advance(60000); /* the old timer's 5th minute */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(u16Start, fnAdded());
    Advance(60000);
    ASSERT_TRUE(WaitUntil([&] { return fnAdded() == u16Start + 1; }));

    TestRunMt("run ga random_interval 300");
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(255u, stBasic.u8RandomCapExpire);
    EXPECT_NE(u32New, GaState().u32RandomTimer.load());
    const uint16_t u16Mid = fnAdded();
    Advance(254 * 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(u16Mid, fnAdded());
    Advance(60000);
    ASSERT_TRUE(WaitUntil([&] { return fnAdded() == u16Mid + 1; }));

    /* 0 is outside the command's range and changes nothing; without a
     * running timer a new value is only stored. */
    const uint32_t u32Now = GaState().u32RandomTimer.load();
    const std::string strZero = TestRunMt("run ga random_interval 0");
    EXPECT_NE(std::string::npos, strZero.find("out of range")) << strZero;
    EXPECT_EQ(u32Now, GaState().u32RandomTimer.load());
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(255u, stBasic.u8RandomCapExpire);
    GA_StopTimer(GaState().u32RandomTimer);
    TestRunMt("run ga random_interval 3");
    EXPECT_EQ(0u, GaState().u32RandomTimer.load());
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(3u, stBasic.u8RandomCapExpire);
}

} // namespace
