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

#include <sstream>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_offline_road.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr size_t kErrorGoal = 10;

/* ERROR and SEVERE records, as a file or the terminal writes them. */
size_t SevereLines(const std::string &strAll)
{
    return NvrCountIn(strAll, " ERROR [") + NvrCountIn(strAll, " SEVERE [");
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

class OfflineCamera : public ::testing::TestWithParam<OfflineCase>, protected NvrOfflineRoad {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecorder(kProtocol)); }
    void TearDown() override { StopRecorder(); }
    /* A camera of the case's kind at 127.0.0.1:m_u16CamPort on channel 1. */
    void AddCamera() { ASSERT_NO_FATAL_FAILURE(NvrOfflineRoad::AddCamera(GetParam().u8Access == 1)); }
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
    EXPECT_EQ(1u, NvrCountIn(strAll, "camera IPC1 at 127.0.0.1 is offline (err "));
    EXPECT_EQ(0u, NvrCountIn(strAll, "is back online."));

    /* Deleting the camera, with the GB/T 28181 device side built but its SIP
     * server off, writes no ERROR: its inputs simply have no GB/T 28181 codes. */
    const size_t ulSgBefore = NvrCountIn(m_pRoot->ReadFile("/var/log/sg.log"), "Failed to get alarm in info");
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.Call(
        VmpRequest(VMP_MSG_IPC_DEL, m_stClient.NextSeq()).UserLog(m_u32LoginId).Ie(VMP_IE_RES_CODE, m_stCode), &stRsp,
        kWaitMs));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    /* the detail line of the last alarm input read is the end of the removal */
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            return NvrCountIn(m_pRoot->ReadFile("/var/log/sg.log"), "Failed to get alarm in info") > ulSgBefore;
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
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is offline (err ") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    /* a poll more: what the load that gave the WARN started has ended */
    ASSERT_TRUE(AdvanceSec(5));
    const std::vector<std::string> vecLogs = {"/var/log/core.log", "/var/log/oag.log", "/var/log/media.log"};
    std::vector<std::string> vecBefore;
    for (const std::string &strLog : vecLogs)
        vecBefore.push_back(m_pRoot->ReadFile(strLog));
    const std::string strWalName = std::string(CFG_DB_FILE) + "-wal";
    const std::string strDb = m_pRoot->ReadFile(CFG_DB_FILE);
    const std::string strWal = m_pRoot->ReadFile(strWalName);
    ASSERT_FALSE(strDb.empty());
    for (uint32_t i = 0; i < 120; i++)
        ASSERT_TRUE(Advance(5000)) << "step " << i;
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
    EXPECT_EQ(1u, NvrCountIn(strAll, "is offline (err "));
    EXPECT_EQ(0u, NvrCountIn(strAll, "is back online."));
}

/* An RTSP camera that starts serving on its port is back with one NOTICE
 * line; when it stops, one WARN line says it is offline again. */
class OfflineRtspCamera : public OfflineCamera {};

TEST_P(OfflineRtspCamera, BackOnlineAndOfflineAgainAreOneLineEach)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is offline (err ") == 1; }));
    ASSERT_NO_FATAL_FAILURE(StartCamera("320x240", 25));
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is back online.") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    m_pCamera.reset();
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is offline (err ") == 2; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    ASSERT_TRUE(AdvanceSec(30));
    const std::string strAll = All();
    EXPECT_EQ(2u, NvrCountIn(strAll, "is offline (err "));
    EXPECT_EQ(1u, NvrCountIn(strAll, "is back online."));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OfflineCamera, ::testing::Values(OfflineCase{"rtsp", 4}, OfflineCase{"onvif", 1}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });
INSTANTIATE_TEST_SUITE_P(Kinds, OfflineRtspCamera, ::testing::Values(OfflineCase{"rtsp", 4}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

} // namespace
