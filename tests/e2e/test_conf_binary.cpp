/*
 * The real nvrcore binary keeps the recorder's clock and zone across a
 * restart on the same root (the battery-clock stand-in and the zone
 * file), while the host's clock is never touched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/time_peers.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kScale = 20;

class ConfBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=scale:" + std::to_string(kScale)}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
        m_pKeeper = std::make_unique<NvrLoginKeeper>(m_u16Port, m_u32LoginId); /* the fast clock's 4.5 s */
    }
    /* The answer to one request of the logged-in client (frame status checked by the caller). */
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    void SetZone27()
    {
        VMP_TIME_ZONE_S stZone{};
        stZone.u8TimeZone = 27;
        VMP_TIME_FLAGS_S stFlags{};
        stFlags.u8Flags = 0x01;
        const uint32_t u32Set = static_cast<uint32_t>(TestUtc(2021, 3, 4, 5, 6, 7));
        ASSERT_EQ(0, Ask(VmpRequest(VMP_MSG_TIME_CFG, m_stClient.NextSeq())
                             .Ie(VMP_IE_TIME_ZONE, stZone)
                             .Ie(VMP_IE_TIME_FLAGS, stFlags)
                             .Ie(VMP_IE_NTP_SERVER, VMP_NTP_SERVER_S{})
                             .Ie(VMP_IE_SYS_TIME, VMP_U32_S{u32Set}))
                         .stHead.u16Status);
    }
    void Stop()
    {
        m_pKeeper.reset();
        m_stClient.Close();
        m_pProc->Kill();
        m_pProc.reset();
    }
    void TearDown() override
    {
        if (m_pProc != nullptr)
            Stop();
        m_pRoot.reset();
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint32_t m_u32LoginId = 0;
    std::unique_ptr<NvrLoginKeeper> m_pKeeper;
};

} // namespace

TEST_F(ConfBinary, ClockAndZoneHoldAcrossARestart)
{
    const auto tpHost = std::chrono::system_clock::now();
    Start();
    const uint32_t u32Set = static_cast<uint32_t>(TestUtc(2021, 3, 4, 5, 6, 7));
    VMP_TIME_ZONE_S stZone{};
    stZone.u8TimeZone = 27;
    VMP_TIME_FLAGS_S stFlags{};
    stFlags.u8Flags = 0x01;
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_TIME_CFG, m_stClient.NextSeq())
                                    .UserLog(m_u32LoginId)
                                    .Ie(VMP_IE_TIME_ZONE, stZone)
                                    .Ie(VMP_IE_TIME_FLAGS, stFlags)
                                    .Ie(VMP_IE_NTP_SERVER, VMP_NTP_SERVER_S{})
                                    .Ie(VMP_IE_SYS_TIME, VMP_U32_S{u32Set}),
                                &stRsp, kWaitMs));
    ASSERT_EQ(stRsp.stHead.u16Status, 0);
    const auto tpSet = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0800>-08:00\n");
    Stop();

    Start();
    ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_TIME_QUERY, m_stClient.NextSeq()).UserLog(m_u32LoginId), &stRsp,
                                kWaitMs));
    ASSERT_EQ(stRsp.stHead.u16Status, 0);
    const auto s64Real =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - tpSet).count();
    VMP_TIME_ZONE_S stZoneBack{};
    VMP_U32_S stTime{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_TIME_ZONE, &stZoneBack));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_SYS_TIME, &stTime));
    EXPECT_EQ(stZoneBack.u8TimeZone, 27);
    /* The saved time plus what passed (the scaled clock runs faster while
     * a process runs; never more than the scale times real time). */
    EXPECT_GE(stTime.u32Value, u32Set);
    EXPECT_LE(stTime.u32Value, u32Set + (s64Real + 2) * kScale);
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - tpHost), std::chrono::minutes(5))
        << "the host's clock did not move";
}

/* An exported store taken into a second recorder: after its restart the
 * first recorder's buzzer setting and zone answer there. */
TEST_F(ConfBinary, ExportedSettingsAnswerOnASecondRecorderAfterImport)
{
    Start();
    VMP_BUZZER_INFO_S stBuzzer{};
    stBuzzer.u16Duration = 37;
    ASSERT_EQ(0, Ask(VmpRequest(VMP_MSG_BUZZER_INFO_SET, m_stClient.NextSeq()).Ie(VMP_IE_BUZZER_INFO, stBuzzer))
                     .stHead.u16Status);
    SetZone27();
    VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_MT_CONFIGEXPORT, m_stClient.NextSeq()));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    VMP_FILE_PATH_S stPath{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_FILE_PATH, &stPath));
    const std::string strSaved = m_pRoot->ReadFile(stPath.szPath);
    ASSERT_FALSE(strSaved.empty());
    Stop();

    /* A second recorder with its own port and factory store. */
    const uint16_t u16Port = m_u16Port;
    m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels=0", "digital_channels=16"});
    m_pRoot->WriteFactory("port.6.u16=" + std::to_string(u16Port) + "\n");
    m_pRoot->WriteFile("/var/tmp/.keep", "");
    Start();
    ASSERT_TRUE(Ask(VmpRequest(VMP_MSG_BUZZER_INFO_QRY, m_stClient.NextSeq())).IeAs(VMP_IE_BUZZER_INFO, &stBuzzer));
    EXPECT_NE(37, stBuzzer.u16Duration);
    m_pRoot->WriteFile("/tmp/saved.db", strSaved);
    VMP_FILE_PATH_S stIn{};
    snprintf(stIn.szPath, sizeof(stIn.szPath), "%s", "/tmp/saved.db");
    ASSERT_EQ(0, Ask(VmpRequest(VMP_MSG_MT_CONFIGIMPORT, m_stClient.NextSeq()).Ie(VMP_IE_FILE_PATH, stIn))
                     .stHead.u16Status);
    EXPECT_FALSE(std::filesystem::exists(m_pRoot->Path(BP_TIME_ZONE_FILE)));
    Stop();

    Start();
    ASSERT_TRUE(Ask(VmpRequest(VMP_MSG_BUZZER_INFO_QRY, m_stClient.NextSeq())).IeAs(VMP_IE_BUZZER_INFO, &stBuzzer));
    EXPECT_EQ(37, stBuzzer.u16Duration);
    VMP_TIME_ZONE_S stZone{};
    ASSERT_TRUE(Ask(VmpRequest(VMP_MSG_TIME_QUERY, m_stClient.NextSeq())).IeAs(VMP_IE_TIME_ZONE, &stZone));
    EXPECT_EQ(27, stZone.u8TimeZone);
    EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0800>-08:00\n");
}
