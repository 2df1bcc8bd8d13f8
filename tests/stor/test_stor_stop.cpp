/*
 * An orderly stop of the real binary keeps every recorded second: a
 * gst-rtsp-server camera records by schedule for about 10 s, then SIGTERM
 * (or SIGINT) ends the process within the stop's bound with status 0.
 * Every index row then has its file, an end after its begin and the file's
 * size; ffprobe reads every segment, and the newest row ends where the
 * newest frame in its file is, which is where the camera was when the
 * signal came (nothing lost beyond the frames in flight). Started again on
 * the same root, the binary finds the recording for a client's search.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_stop.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 120;
constexpr int kRecordSec = 10;

std::string Tail(const std::string &str) { return str.size() > 6000 ? str.substr(str.size() - 6000) : str; }

/* ffprobe's output of a segment; "" (and a failure) when it cannot read
 * it. */
std::string Probe(const std::string &strPath, const std::vector<std::string> &vecShow, const std::string &strDir)
{
    std::vector<std::string> vecArgv = {TestWhich("ffprobe"), "-v", "error"};
    vecArgv.insert(vecArgv.end(), vecShow.begin(), vecShow.end());
    vecArgv.insert(vecArgv.end(), {"-of", "csv=p=0", strPath});
    TestProcess stProbe(vecArgv, strDir);
    int s32Code = -1;
    EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << strPath << ": " << stProbe.Stderr();
    return s32Code == 0 ? stProbe.Stdout() : std::string();
}

class StorStop : public ::testing::TestWithParam<int> {
protected:
    /* One camera for every case; each case connects anew and gets the clip
     * from its start. */
    static void SetUpTestSuite()
    {
        s_pCamRoot = new TestRoot();
        NvrCameraStart(*s_pCamRoot, "320x240", 25, &s_pCamera, &s_u16CamPort, 10, true);
    }
    static void TearDownTestSuite()
    {
        s_pCamera.reset();
        delete s_pCamRoot;
        s_pCamRoot = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, s_pCamera) << "no camera";
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "disks=2", "disk0.size_mb=256",
                                 "disk1.size_mb=256"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    void TearDown() override
    {
        m_stClient.Close();
        m_pProc.reset();
        DRV_SRReset();
        m_pRoot.reset();
    }
    std::string Mt(const std::string &strCmd) { return NvrBinaryMt(*m_pRoot, strCmd, kWaitMs); }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    void StartAndLogIn()
    {
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    }
    /* true once the channel's summary (302) says it records. */
    bool Recording() { return StorBinRecording(m_stClient, m_u32LoginId, m_stCode.u8ChlID); }

    static TestRoot *s_pCamRoot;
    static std::unique_ptr<TestProcess> s_pCamera;
    static uint16_t s_u16CamPort;

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stCode{};
};

TestRoot *StorStop::s_pCamRoot = nullptr;
std::unique_ptr<TestProcess> StorStop::s_pCamera;
uint16_t StorStop::s_u16CamPort = 0;

TEST_P(StorStop, SignalKeepsEveryRecordedSecond)
{
    const int s32Sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, s_u16CamPort, &m_stCode));
    const std::string strChl = std::to_string(m_stCode.u8ChlID);
    EXPECT_NE(std::string::npos, Mt("stor plan " + strChl + " 0 1").find(": 0")) << Tail(m_pProc->Stdout());
    ASSERT_TRUE(WaitUntil([&] { return Recording(); }, 60000))
        << Mt("stor status " + strChl) << Tail(m_pProc->Stdout());
    /* The camera sends in real time: let about 10 s of it be recorded. */
    const auto tStart = std::chrono::steady_clock::now();
    (void)WaitUntil([&] { return std::chrono::steady_clock::now() - tStart >= std::chrono::seconds(kRecordSec); },
                    kRecordSec * 1000 + 1000);

    /* The signal, and the exit within the stop's bound. */
    const double dStop = static_cast<double>(SYS_ClockRealTimeUs()) / 1e6;
    ASSERT_EQ(0, kill(m_pProc->Pid(), s32Sig));
    int s32Code = -1;
    ASSERT_TRUE(m_pProc->Wait(CORE_STOP_BOUND_MS + 2000, &s32Code)) << Tail(m_pProc->Stdout());
    EXPECT_EQ(0, s32Code) << Tail(m_pProc->Stdout()) << Tail(m_pProc->Stderr());
    const std::string strOut = m_pProc->Stdout();
    const std::string strName = s32Sig == SIGTERM ? "SIGTERM" : "SIGINT";
    const size_t ulOn = strOut.find("[CORE] Stop on " + strName + "...");
    const size_t ulRec = strOut.find("[CORE] Stop recording for " + strName + " ok...");
    const size_t ulOk = strOut.find("[CORE] Stop ok...");
    EXPECT_NE(std::string::npos, ulOn) << Tail(strOut);
    EXPECT_TRUE(ulOn < ulRec && ulRec < ulOk && ulOk != std::string::npos) << Tail(strOut);
    m_stClient.Close();

    /* The index as the stopped process left it (read here from now on). */
    const uint32_t u32ResId = (5u << 24) | static_cast<uint8_t>(m_stCode.u8ChlID - 1);
    std::vector<DRV_SEGMENT_INFO_S> vecSeg;
    for (const DRV_SEGMENT_INFO_S &st : DRV_SRSegments())
        if (st.u32ResId == u32ResId && st.u32Copy == 0)
            vecSeg.push_back(st);
    ASSERT_FALSE(vecSeg.empty());
    for (const DRV_SEGMENT_INFO_S &st : vecSeg) {
        SCOPED_TRACE(st.strPath);
        std::error_code ec;
        ASSERT_TRUE(fs::is_regular_file(st.strPath, ec));
        EXPECT_GT(st.u32End, st.u32Begin);
        EXPECT_GT(st.u64Size, 0u);
        EXPECT_EQ(fs::file_size(st.strPath, ec), st.u64Size);
        EXPECT_NE(std::string::npos,
                  Probe(st.strPath, {"-show_entries", "stream=codec_name"}, m_pRoot->Dir()).find("h264"));
    }
    auto fnEarlier = [](const DRV_SEGMENT_INFO_S &a, const DRV_SEGMENT_INFO_S &b) { return a.u32Begin < b.u32Begin; };
    const DRV_SEGMENT_INFO_S stNewest = *std::max_element(vecSeg.begin(), vecSeg.end(), fnEarlier);
    /* The newest frame in the file: the segment's begin plus how far its
     * last packet is from its first (the begin is whole seconds, so this
     * is up to a second early). */
    std::istringstream iss(Probe(stNewest.strPath, {"-show_entries", "packet=pts_time"}, m_pRoot->Dir()));
    double dFirst = -1, dLast = -1;
    for (std::string strLine; std::getline(iss, strLine);) {
        if (strLine.empty() || strLine == "N/A")
            continue;
        const double d = atof(strLine.c_str());
        dFirst = dFirst < 0 ? d : std::min(dFirst, d);
        dLast = std::max(dLast, d);
    }
    ASSERT_GE(dFirst, 0.0);
    const double dNewest = stNewest.u32Begin + (dLast - dFirst);
    EXPECT_NEAR(static_cast<double>(stNewest.u32End), dNewest, 1.5);
    EXPECT_GE(dLast - dFirst, kRecordSec - 4.0) << "a segment of the whole recording";
    EXPECT_GE(dNewest, dStop - 3.0) << "frames written up to the signal";

    /* Started again on the same root: a client's search finds it. */
    DRV_SRReset();
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    const uint32_t u32From = std::min_element(vecSeg.begin(), vecSeg.end(), fnEarlier)->u32Begin;
    const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_VOD_QRY, m_stClient.NextSeq())
                                   .Ie(VMP_IE_RES_CODE, m_stCode)
                                   .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{u32From - 60, stNewest.u32End + 60}));
    ASSERT_EQ(0, stRsp.stHead.u16Status) << Tail(m_pProc->Stdout());
    bool bCovered = false;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_RECORD_FILE || stIe.vecBody.size() < sizeof(VMP_RECORD_FILE_S))
            continue;
        VMP_RECORD_FILE_S stFile;
        memcpy(&stFile, stIe.vecBody.data(), sizeof(stFile));
        bCovered = bCovered || (stFile.u32BeginTime <= stNewest.u32Begin && stFile.u32EndTime >= stNewest.u32End);
    }
    EXPECT_TRUE(bCovered) << "the newest segment " << stNewest.u32Begin << "-" << stNewest.u32End;
}

INSTANTIATE_TEST_SUITE_P(Signals, StorStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &st) {
                             return std::string(st.param == SIGTERM ? "Term" : "Int");
                         });

} // namespace
