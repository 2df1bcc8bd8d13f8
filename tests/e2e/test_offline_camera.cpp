/*
 * What the real nvrcore binary writes while a camera stays unreachable: a
 * camera on a closed loopback port (RTSP-only or ONVIF) is retried at every
 * poll for two minutes of the platform clock, which is virtual and moved a
 * second at a time (a scaled clock would let the camera manager's 2 s waits
 * on other modules run out on a loaded machine).
 * Its first failure says why in ERROR lines and one WARN line says it is
 * offline; the retries after that add no ERROR line to any log file or the
 * terminal. An RTSP camera that then starts on that port is back with one
 * NOTICE line, and goes offline again with one WARN line when it stops.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr size_t kErrorGoal = 10;

size_t CountIn(const std::string &strText, const std::string &strNeedle)
{
    size_t n = 0;
    for (size_t ul = strText.find(strNeedle); ul != std::string::npos; ul = strText.find(strNeedle, ul + 1))
        n++;
    return n;
}

/* Every log file of the root (rotated copies too) and the terminal. */
std::string AllOutput(const TestRoot &stRoot, const TestProcess &stProc)
{
    std::string strAll = stProc.Stdout() + stProc.Stderr();
    std::error_code ec;
    for (const auto &stEntry : std::filesystem::directory_iterator(stRoot.Dir() + "/var/log", ec)) {
        if (!stEntry.is_regular_file())
            continue;
        std::ifstream ifs(stEntry.path());
        std::ostringstream oss;
        oss << ifs.rdbuf();
        strAll += oss.str();
    }
    return strAll;
}

/* ERROR and SEVERE records, as a file or the terminal writes them. */
size_t SevereLines(const std::string &strAll)
{
    return CountIn(strAll, " ERROR [") + CountIn(strAll, " SEVERE [");
}

/* The lines of strAll that are ERROR or SEVERE records, for a failure's message. */
std::string SevereText(const std::string &strAll)
{
    std::istringstream iss(strAll);
    std::string strOut;
    for (std::string strLine; std::getline(iss, strLine);)
        if (strLine.find(" ERROR [") != std::string::npos || strLine.find(" SEVERE [") != std::string::npos)
            strOut += strLine + "\n";
    return strOut;
}

struct OfflineCase {
    const char *pszName;
    uint8_t u8Access; /* 1 ONVIF, else the RTSP access of custom protocol kProtocol */
};

constexpr uint32_t kProtocol = 122;

class OfflineCamera : public ::testing::TestWithParam<OfflineCase> {
protected:
    void SetUp() override
    {
        /* detail lines on: what the retries demote is still written */
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "features=1", "log_level=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        /* every service on a port of its own: another recorder may hold the defaults */
        std::string strConf = "port.6.u16=" + std::to_string(m_u16Port) + "\n";
        for (const char *psz : {"port.0.u16", "port.2.u16", "port.10.u16"}) {
            const uint16_t u16 = VmpFreePort();
            ASSERT_NE(0, u16);
            strConf += std::string(psz) + "=" + std::to_string(u16) + "\n";
        }
        m_pRoot->WriteFactory(strConf);
        m_u16CamPort = VmpFreePort(); /* nothing listens there until a test starts a camera */
        ASSERT_NE(0, m_u16CamPort);
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=virtual"}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
        m_pKeeper = std::make_unique<NvrLoginKeeper>(m_u16Port, m_u32LoginId);
    }
    void TearDown() override
    {
        m_pKeeper.reset();
        m_stClient.Close();
        m_pCamera.reset();
        m_pProc.reset();
        m_pRoot.reset();
    }
    /* A camera of the case's kind at 127.0.0.1:m_u16CamPort on channel 1. */
    void AddCamera()
    {
        if (GetParam().u8Access != 1) {
            ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &m_stCode,
                                                 m_u16CamPort, "127.0.0.1", false));
            return;
        }
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        stAddr.u16Port = m_u16CamPort;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                                        .UserLog(m_u32LoginId)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0})
                                        .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}),
                                    &stRsp, kWaitMs));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_RES_CODE, &m_stCode));
    }
    /* Moves the recorder's clock a second at a time, at most u32Sec seconds,
     * until fnDone (checked after each second) holds; false when it never
     * did or the recorder did not answer. */
    bool AdvanceUntil(uint32_t u32Sec, const std::function<bool()> &fnDone)
    {
        for (uint32_t i = 0; i < u32Sec; i++) {
            if (NvrBinaryMt(*m_pRoot, "coresys clock advance 1000", kWaitMs).find("virtual") == std::string::npos)
                return false;
            if (fnDone())
                return true;
        }
        return false;
    }
    bool AdvanceSec(uint32_t u32Sec)
    {
        uint32_t u32Done = 0;
        return AdvanceUntil(u32Sec, [&] { return ++u32Done == u32Sec; });
    }
    std::string All() { return AllOutput(*m_pRoot, *m_pProc); }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pCamera;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CamPort = 0;
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stCode{};
    std::unique_ptr<NvrLoginKeeper> m_pKeeper;
};

TEST_P(OfflineCamera, TwoMinutesUnreachableStayWithinTheErrorGoal)
{
    const size_t ulBefore = SevereLines(All());
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceSec(120)) << m_pProc->Stderr();
    std::string strAll = All();
    const size_t ulErrors = SevereLines(strAll) - ulBefore;
    printf("[ offline camera ] %s: %zu ERROR lines over the logs and the terminal in 2 minutes unreachable\n",
           GetParam().pszName, ulErrors);
    RecordProperty("error_lines", std::to_string(ulErrors));
    EXPECT_GT(ulErrors, 0u) << "the first failure says why";
    EXPECT_LE(ulErrors, kErrorGoal) << SevereText(strAll);
    EXPECT_EQ(1u, CountIn(strAll, "camera IPC1 at 127.0.0.1 is offline (err "));
    EXPECT_EQ(0u, CountIn(strAll, "is back online."));

    /* Deleting the camera, with the GB/T 28181 device side built but its SIP
     * server off, writes no ERROR: its inputs simply have no GB/T 28181 codes. */
    const size_t ulSgBefore = CountIn(m_pRoot->ReadFile("/var/log/sg.log"), "Failed to get alarm in info");
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.Call(
        VmpRequest(VMP_MSG_IPC_DEL, m_stClient.NextSeq()).UserLog(m_u32LoginId).Ie(VMP_IE_RES_CODE, m_stCode), &stRsp,
        kWaitMs));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    /* the detail line of the last alarm input read is the end of the removal */
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            return CountIn(m_pRoot->ReadFile("/var/log/sg.log"), "Failed to get alarm in info") > ulSgBefore;
        },
        kWaitMs));
    const std::string strSg = m_pRoot->ReadFile("/var/log/sg.log");
    EXPECT_EQ(0u, SevereLines(strSg)) << SevereText(strSg);
}

/* The records of a log text above DETAIL (the level a recorder logs at by
 * default is NOTICE). */
std::string LoudLines(const std::string &strText)
{
    std::istringstream iss(strText);
    std::string strOut;
    for (std::string strLine; std::getline(iss, strLine);)
        if (strLine.find(" DETAIL [") == std::string::npos)
            strOut += strLine + "\n";
    return strOut;
}

/* Once the WARN said the camera is offline, ten minutes of polls change
 * nothing: no line in any log at the default level and no settings write
 * (the configuration database and its write-ahead log stay byte for byte
 * the same: a write appends to the log, or starts it over with new salts).
 * The clock moves a poll (5 s) at a time. */
TEST_P(OfflineCamera, TenMinutesOfflineWriteNoLineAndNoSetting)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is offline (err ") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    /* a poll more: what the load that gave the WARN started has ended */
    ASSERT_TRUE(AdvanceSec(5));
    /* The keeper's beat is in host time, and the clock below moves faster
     * than it: a login it kept would run out and its connection be closed
     * as idle. The test keeps its own login alive at each step instead. */
    m_pKeeper.reset();
    const std::vector<std::string> vecLogs = {"/var/log/core.log", "/var/log/oag.log", "/var/log/media.log"};
    std::vector<std::string> vecBefore;
    for (const std::string &strLog : vecLogs)
        vecBefore.push_back(m_pRoot->ReadFile(strLog));
    const std::string strWalName = std::string(CFG_DB_FILE) + "-wal";
    const std::string strDb = m_pRoot->ReadFile(CFG_DB_FILE);
    const std::string strWal = m_pRoot->ReadFile(strWalName);
    ASSERT_FALSE(strDb.empty());
    for (uint32_t i = 0; i < 120; i++) {
        ASSERT_NE(std::string::npos, NvrBinaryMt(*m_pRoot, "coresys clock advance 5000", kWaitMs).find("virtual"));
        VmpFrame stBeat;
        ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, m_stClient.NextSeq()).UserLog(m_u32LoginId),
                                    &stBeat, kWaitMs));
        ASSERT_EQ(0u, stBeat.stHead.u16Status) << "the login ran out at step " << i;
    }
    for (size_t i = 0; i < vecLogs.size(); i++) {
        const std::string strAfter = m_pRoot->ReadFile(vecLogs[i]);
        ASSERT_GE(strAfter.size(), vecBefore[i].size()) << vecLogs[i];
        EXPECT_EQ("", LoudLines(strAfter.substr(vecBefore[i].size()))) << vecLogs[i];
    }
    EXPECT_TRUE(strDb == m_pRoot->ReadFile(CFG_DB_FILE)) << "the configuration database was written";
    const std::string strWalAfter = m_pRoot->ReadFile(strWalName);
    EXPECT_TRUE(strWal == strWalAfter) << "settings written: the write-ahead log went from " << strWal.size()
                                       << " to " << strWalAfter.size() << " bytes";
    const std::string strAll = All();
    EXPECT_EQ(1u, CountIn(strAll, "is offline (err "));
    EXPECT_EQ(0u, CountIn(strAll, "is back online."));
}

/* An RTSP camera that starts serving on its port is back with one NOTICE
 * line; when it stops, one WARN line says it is offline again. */
class OfflineRtspCamera : public OfflineCamera {};

TEST_P(OfflineRtspCamera, BackOnlineAndOfflineAgainAreOneLineEach)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is offline (err ") == 1; }));
    const std::string strClip = m_pRoot->Dir() + "/clip.h264";
    TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0",
                        "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", strClip},
                       m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMake.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stMake.Stderr();
    m_pCamera = std::make_unique<TestProcess>(
        std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--port",
                                 std::to_string(m_u16CamPort), "/cam",
                                 "( multifilesrc location=" + strClip +
                                     " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\" ! "
                                     "h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )"},
        m_pRoot->Dir());
    ASSERT_TRUE(m_pCamera->WaitFor([&] { return m_pCamera->Stdout().find("READY ") != std::string::npos; }, 30000))
        << m_pCamera->Stderr();
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is back online.") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    m_pCamera.reset();
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is offline (err ") == 2; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    ASSERT_TRUE(AdvanceSec(30));
    const std::string strAll = All();
    EXPECT_EQ(2u, CountIn(strAll, "is offline (err "));
    EXPECT_EQ(1u, CountIn(strAll, "is back online."));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OfflineCamera, ::testing::Values(OfflineCase{"rtsp", 4}, OfflineCase{"onvif", 1}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });
INSTANTIATE_TEST_SUITE_P(Kinds, OfflineRtspCamera, ::testing::Values(OfflineCase{"rtsp", 4}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

} // namespace
