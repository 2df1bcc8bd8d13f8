/*
 * Recording through the real binary: two 256 MB disks, a gst-rtsp-server
 * camera (H.264 640x480) added by a client on the camera road; a record
 * plan report for its channel (until the schedule module sends them, the
 * test does through the "stor plan" maintenance command) makes the store
 * write segments that ffprobe reads, that a record query finds with the
 * schedule bit, and that the channel's recording summary (302) reports
 * to the logged-in client while they are written. The disk commands answer
 * a client through the gateway, external-unit disks among them, and a
 * local encoder's stream setting goes through "conf" to "stor".
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_stop.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 120;

std::string Tail(const std::string &str) { return str.size() > 6000 ? str.substr(str.size() - 6000) : str; }

class StorBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "disks=2", "disk0.size_mb=256",
                                 "disk1.size_mb=256"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    void TearDown() override
    {
        m_stClient.Close();
        m_pProc.reset();
        m_pCamera.reset();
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
    /* The channel's summary entry of 302. */
    bool Summary(VMP_RECORD_STREAM_STATUS_S *pst)
    {
        return StorBinSummary(m_stClient, m_u32LoginId, m_stCode.u8ChlID, pst);
    }
    std::vector<std::string> Segments()
    {
        std::vector<std::string> vec;
        for (uint32_t u32Slot : {0u, 1u})
            for (const StorBinFile &st : StorBinFiles(StorBinDiskDir(m_pRoot->Dir(), u32Slot)))
                vec.push_back(StorBinDiskDir(m_pRoot->Dir(), u32Slot) + "/" + st.strName);
        return vec;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pCamera;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CamPort = 0;
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stCode{};
};

TEST_F(StorBinary, ScheduledCameraRecordingIsReadableAndFound)
{
    ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*m_pRoot, "640x480", 25, &m_pCamera, &m_u16CamPort, 10, true));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &m_stCode));

    /* Record by schedule (section type 0, on) until the summary says the
     * channel records normally: the camera is online and media flows. */
    const std::string strChl = std::to_string(m_stCode.u8ChlID);
    EXPECT_NE(std::string::npos, Mt("stor plan " + strChl + " 0 1").find(": 0")) << Tail(m_pProc->Stdout());
    VMP_RECORD_STREAM_STATUS_S stSum{};
    ASSERT_TRUE(WaitUntil([&] { return Summary(&stSum) && stSum.u8Recording == 1; }, 60000))
        << "state " << unsigned{stSum.u8Reason} << Mt("stor status " + strChl) << Tail(m_pProc->Stdout());
    EXPECT_EQ(255, stSum.u8Reason);
    EXPECT_EQ(0x80u, stSum.u32Stream1) << "schedule reason";
    /* The camera sends in real time: let 8 s of it be recorded. */
    const auto tStart = std::chrono::steady_clock::now();
    (void)WaitUntil([&] { return std::chrono::steady_clock::now() - tStart >= std::chrono::seconds(8); }, 9000);
    EXPECT_NE(std::string::npos, Mt("stor plan " + strChl + " 0 0").find(": 0"));
    const uint32_t u32End = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    m_stClient.Close();
    m_pProc.reset(); /* the index is read by this process from here on */

    const std::vector<std::string> vecSeg = Segments();
    ASSERT_FALSE(vecSeg.empty());
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries",
                         "stream=codec_name,width,height:format=duration", "-of", "csv=p=0", vecSeg[0]},
                        m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stProbe.Stderr();
    const std::string strOut = stProbe.Stdout();
    EXPECT_NE(std::string::npos, strOut.find("h264,640,480")) << strOut;
    const double dDur = atof(strOut.substr(strOut.rfind('\n', strOut.size() - 2) + 1).c_str());
    EXPECT_GT(dDur, 6.0) << strOut;
    EXPECT_LT(dDur, 60.0) << strOut;

    auto pstQ = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    pstQ->u32IdCount = 1;
    pstQ->au32ResId[0] = (5u << 24) | static_cast<uint8_t>(m_stCode.u8ChlID - 1);
    pstQ->u32Begin = u32End - 3600;
    pstQ->u32End = u32End + 3600;
    pstQ->u32Relation = 1;
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQ.get(), sizeof(*pstQ)));
    ASSERT_GE(pstQ->u32Count, 1u);
    EXPECT_EQ(0x80u, pstQ->astResult[0].u64Bits);
    EXPECT_GE(pstQ->astResult[0].u32End - pstQ->astResult[0].u32Begin, 6u);
}

TEST_F(StorBinary, DiskCommandsAnswerAClientThroughTheGateway)
{
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    /* Without a login: refused at once, not left to the gateway's
     * time-out. */
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_QUERY_DISK_LIST, m_stClient.NextSeq()), &stRsp, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    EXPECT_EQ(105, stRsp.stHead.u16Status);
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    stRsp = Ask(VmpRequest(VMP_MSG_QUERY_DISK_LIST, m_stClient.NextSeq()));
    ASSERT_EQ(0, stRsp.stHead.u16Status) << Tail(m_pProc->Stdout());
    std::vector<VMP_DISK_INFO_S> vecDisks;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == VMP_IE_DISK_INFO && st.vecBody.size() == sizeof(VMP_DISK_INFO_S))
            vecDisks.push_back(*reinterpret_cast<const VMP_DISK_INFO_S *>(st.vecBody.data()));
    ASSERT_EQ(2u, vecDisks.size());
    for (uint8_t i = 0; i < 2; i++) {
        EXPECT_EQ(i + 1, vecDisks[i].stResCode.u8ChlID);
        EXPECT_EQ(256u, vecDisks[i].u32Capacity);
        EXPECT_EQ(1u, vecDisks[i].u8GroupNo);
    }
    /* A setting (full-disk strategy) and its query. */
    EXPECT_EQ(0, Ask(VmpRequest(VMP_MSG_SET_FULL_STRATEGY, m_stClient.NextSeq()).Ie(754, VMP_FULL_STRATEGY_S{1, {}}))
                     .stHead.u16Status);
    VMP_FULL_STRATEGY_S stStg{};
    ASSERT_TRUE(Ask(VmpRequest(VMP_MSG_QUERY_FULL_STRATEGY, m_stClient.NextSeq())).IeAs(754, &stStg));
    EXPECT_EQ(1u, stStg.u32Strategy);
}

/* Disks of the external unit 253 and of the network unit 254 come after
 * the local slot, each in the network run of the list (its resource type
 * by unit); the physical table names the external disk. A stream setting
 * of a local encoder goes from "conf" to "stor", whose refusals come back
 * to the client. */
TEST_F(StorBinary, ExternalUnitDisksAndLocalEncoderSettingsAnswerAClient)
{
    m_pRoot = NvrBinaryRoot({"analog_channels=1", "digital_channels=2", "nics=1", "disks=1", "disk0.size_mb=256",
                             "net_disks=2", "netdisk0.size_mb=64", "netdisk1.size_mb=128", "netdisk1.deu=253"},
                            &m_u16Port);
    ASSERT_NE(0, m_u16Port);
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));

    const VmpFrame stList = Ask(VmpRequest(VMP_MSG_QUERY_DISK_LIST, m_stClient.NextSeq()));
    ASSERT_EQ(0, stList.stHead.u16Status) << Tail(m_pProc->Stdout());
    const std::vector<VMP_DISK_INFO_S> vecLocal = StorBinIes<VMP_DISK_INFO_S>(stList, VMP_IE_DISK_INFO);
    ASSERT_EQ(1u, vecLocal.size());
    EXPECT_EQ(10, vecLocal[0].stResCode.u8ResType);
    EXPECT_EQ(256u, vecLocal[0].u32Capacity);
    const std::vector<VMP_NAS_DISK_INFO_S> vecNet = StorBinIes<VMP_NAS_DISK_INFO_S>(stList, VMP_IE_NAS_DISK_INFO);
    ASSERT_EQ(2u, vecNet.size());
    struct {
        uint8_t u8Unit, u8ResType, u8Chl;
        uint32_t u32Mb;
    } const astWant[] = {{254, 24, 1, 64}, {253, 25, 2, 128}};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(16, vecNet[i].stResCode.u8DevType);
        EXPECT_EQ(astWant[i].u8Unit, vecNet[i].stResCode.u8PortID);
        EXPECT_EQ(astWant[i].u8ResType, vecNet[i].stResCode.u8ResType);
        EXPECT_EQ(astWant[i].u8Chl, vecNet[i].stResCode.u8ChlID);
        EXPECT_EQ(astWant[i].u32Mb, vecNet[i].u32Capacity);
        EXPECT_NE(0, vecNet[i].u8Status);
    }

    VMP_PHY_DISK_INFO_S stPhy{};
    ASSERT_TRUE(Ask(VmpRequest(VMP_MSG_QRY_PHY_DISK_INFO, m_stClient.NextSeq())).IeAs(VMP_IE_PHY_DISK_INFO, &stPhy));
    bool bExternal = false;
    for (uint32_t i = 0; i < stPhy.u32Num && i < VMP_PHY_DISK_MAX; i++)
        bExternal |= stPhy.astDisk[i].stResCode.u8PortID == 253 && stPhy.astDisk[i].stResCode.u8ChlID == 2;
    EXPECT_TRUE(bExternal) << "the external disk in the physical table";

    /* 707 for the local encoder is answered by "stor" through "conf": set 5
     * is no set of a local channel (102); set 1 applies, but a fresh
     * recorder has no stored encoder set to build it on (50230, the store's
     * "no record"), which only "stor" reads. */
    const VMP_RES_CODE_S stLocal{16, 0, 1, 0, 1, 0, 0, 1};
    auto Entry = [](uint8_t u8Set) {
        VMP_VIDEO_INFO_V1_S st{};
        st.u8StreamSlot = u8Set;
        st.u8StreamStatus = 1;
        st.u8FrameRate = 15;
        st.u16BitRate = 512;
        st.u16Height = 288;
        st.u16Width = 352;
        return st;
    };
    for (const auto &[u8Set, u16Want] : std::vector<std::pair<uint8_t, uint16_t>>{{5, 102}, {1, 50230}}) {
        SCOPED_TRACE(unsigned{u8Set});
        const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_SET_STREAM_INFO, m_stClient.NextSeq())
                                       .Ie(VMP_IE_RES_CODE, stLocal)
                                       .Ie(VMP_IE_VIDEO_INFO_V1, Entry(u8Set)));
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        EXPECT_EQ(u16Want, stRsp.stHead.u16Status) << Tail(m_pProc->Stdout());
    }
}

/* ---- The index's write-ahead log ---- */

/* How often the recorder's log files under the root hold strWhat. */
size_t CountInLogs(const TestRoot &stRoot, const std::string &strWhat)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &stEntry : std::filesystem::directory_iterator(stRoot.Dir() + "/var/log", ec)) {
        if (!stEntry.is_regular_file())
            continue;
        std::ifstream ifs(stEntry.path());
        std::ostringstream oss;
        oss << ifs.rdbuf();
        const std::string strText = oss.str();
        for (size_t ul = strText.find(strWhat); ul != std::string::npos; ul = strText.find(strWhat, ul + 1))
            n++;
    }
    return n;
}

/* What a window of the index test saw of the log and the clients. */
/* The newest second channel u8Chl's frame index holds on a disk (its
 * newest segment's), 0 when none. */
uint32_t NewestIndexed(const std::string &strDisk, uint8_t u8Chl)
{
    StorBinName stNewest{};
    for (const StorBinFile &st : StorBinFiles(strDisk)) {
        StorBinName stName;
        if (StorBinParseName(st.strName, &stName) && stName.u32Chl == u8Chl && stName.cCopy == 'n' &&
            std::tie(stName.u32Begin, stName.u32Seq) >= std::tie(stNewest.u32Begin, stNewest.u32Seq))
            stNewest = stName;
    }
    if (stNewest.u32Chl == 0)
        return 0;
    char acName[64];
    snprintf(acName, sizeof(acName), "%u-%03u-n-%u-%u.idx", stNewest.u32Type, stNewest.u32Chl, stNewest.u32Begin,
             stNewest.u32Seq);
    uint32_t u32Sec = 0;
    for (const StorBinIdxRec &st : StorBinReadIdx(strDisk + "/" + acName))
        u32Sec = std::max(u32Sec, st.u32Sec);
    return u32Sec;
}

struct LogWindow {
    StorBinWal stFirst;  /* at its start */
    StorBinWal stMax;    /* files and starts throughout; bytes once first cut back */
    bool bCut = false;   /* the file got smaller: cut back as it started over */
    uint32_t u32Searches = 0, u32Found = 0, u32Current = 0;
    uint32_t u32WorstLag = 0; /* seconds from a search's newest end to its time */
    uint32_t u32Locks = 0, u32Locked = 0;
    uint16_t u16LockStatus = 0; /* a lock's answer other than 0 */
    int64_t s64SlowestLockMs = 0;
    std::vector<uint64_t> vecKb; /* the log's size at each second, KiB */
    size_t ulForced = 0;         /* times the writer started the log over itself */
};

/* A disk whose every fsync takes 1 s longer (as one busy with recordings)
 * under eight channels and a client searching a channel every second: the
 * index's log starts over again and again while they record, and stays
 * within a few times its checkpoint mark; every search finds its channel's
 * recording up to at least the last frame its frame index held just before
 * (the segment being written as it stands, not its row, which lags by
 * seconds: how far behind the clock that is depends on the camera and the
 * machine, and is printed), and every channel's rows reach the index. (A passive checkpoint
 * alone overlapped the rows' writes, so the log never started over and
 * grew without end; a search that wrote its channel's row first spoiled
 * every quiet pass, so a client searching once a second kept the log from
 * ever starting over.)
 * Then a second client locks and unlocks a recording every 100 ms beside
 * the searches: writes the quiet passes cannot hold back, which spoiled
 * every one of them, so the log grew without end while it did (about
 * 45 KiB a second here). The writer now starts the log over itself when a
 * checkpoint's quiet passes were all spoiled: the log keeps starting over,
 * every lock is answered within the bound the writer waits, and the
 * recording loses nothing (no packet dropped before the store took it,
 * every channel's rows to the end).
 * What the writer did is counted within each window: before it, channels
 * opening their first segments one by one spoil quiet passes as much as a
 * lock does, and a start over the writer forced then is no search's
 * doing; in the searching window, writes of its own (a camera stalling on
 * a busy machine ends and opens segments) may still have it force one,
 * but the quiet passes themselves start the log over. */
TEST_F(StorBinary, IndexLogStartsOverWhileASlowDiskRecords)
{
    constexpr uint32_t kChannels = 8;
    constexpr uint64_t kMarkPages = 8;
    m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=" + std::to_string(kChannels), "nics=1", "disks=1",
                             "disk0.size_mb=1024", "stor_sync_delay_ms=1000",
                             "stor_index_checkpoint_pages=" + std::to_string(kMarkPages)},
                            &m_u16Port);
    ASSERT_NE(0, m_u16Port);
    /* a key frame every 0.2 s: each channel's row is written at its own
     * key frame, so the rows' writes leave the log no pause a pass fits */
    ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*m_pRoot, "320x240", 5, &m_pCamera, &m_u16CamPort, 10, true));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    std::vector<VMP_RES_CODE_S> vecChl;
    for (uint32_t i = 0; i < kChannels; i++) {
        VMP_RES_CODE_S stCode{};
        ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &stCode,
                                             static_cast<uint16_t>(80 + i), "127.0.0.1", false));
        EXPECT_NE(std::string::npos, Mt("stor plan " + std::to_string(stCode.u8ChlID) + " 0 1").find(": 0"));
        vecChl.push_back(stCode);
    }
    for (const VMP_RES_CODE_S &st : vecChl)
        ASSERT_TRUE(WaitUntil([&] { return StorBinRecording(m_stClient, m_u32LoginId, st.u8ChlID); }, 60000))
            << "channel " << unsigned{st.u8ChlID} << Tail(m_pProc->Stdout());
    /* the locking client: a login of its own, as a second operator's */
    VmpClient stLocker;
    uint32_t u32LockerId = 0;
    ASSERT_TRUE(stLocker.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stLocker, kWaitMs, &u32LockerId));

    /* A window of u32Sec seconds: the log looked at every 100 ms, a channel
     * searched every second, with bLock the file stLockName locked and
     * unlocked in turn every 100 ms. */
    const std::string strDisk = StorBinDiskDir(m_pRoot->Dir(), 0);
    const uint32_t u32Begin = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    const auto Since = [](std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() - t; };
    const char *const pszForced = "was started over by the writer";
    const auto Window = [&](uint32_t u32Sec, bool bLock, const VMP_FILE_NAME_S &stLockName) {
        LogWindow w;
        const size_t ulForcedBefore = CountInLogs(*m_pRoot, pszForced);
        w.stFirst = StorBinReadWal(strDisk);
        uint64_t u64Prev = w.stFirst.u64Bytes;
        const auto tStart = std::chrono::steady_clock::now();
        auto tSearch = tStart;
        (void)WaitUntil(
            [&] {
                const StorBinWal st = StorBinReadWal(strDisk);
                w.stMax.u32Files = std::max(w.stMax.u32Files, st.u32Files);
                w.stMax.u32Starts = std::max(w.stMax.u32Starts, st.u32Starts);
                w.bCut |= st.u64Bytes < u64Prev;
                u64Prev = st.u64Bytes;
                /* bounded once first cut back in the window (what the
                 * recorder's set-up wrote before may be more) */
                if (w.bCut)
                    w.stMax.u64Bytes = std::max(w.stMax.u64Bytes, st.u64Bytes);
                if (Since(tStart) >= std::chrono::seconds(w.vecKb.size()))
                    w.vecKb.push_back(st.u64Bytes >> 10);
                if (bLock) {
                    const auto tAsk = std::chrono::steady_clock::now();
                    VmpFrame stRsp;
                    if (!stLocker.Call(VmpRequest(VMP_MSG_VOD_SET_LOCK_FILE, stLocker.NextSeq())
                                           .UserLog(u32LockerId)
                                           .Ie(VMP_IE_RES_CODE, vecChl[0])
                                           .Ie(VMP_IE_LOCK_FLAG, VMP_U32_S{++w.u32Locks % 2})
                                           .Ie(VMP_IE_FILE_NAME, stLockName),
                                       &stRsp, kStorBinWaitMs))
                        stRsp.stHead.u16Status = 0xFFFF; /* no answer */
                    w.u32Locked += stRsp.stHead.u16Status == 0 ? 1 : 0;
                    if (stRsp.stHead.u16Status != 0)
                        w.u16LockStatus = stRsp.stHead.u16Status;
                    w.s64SlowestLockMs = std::max<int64_t>(
                        w.s64SlowestLockMs,
                        std::chrono::duration_cast<std::chrono::milliseconds>(Since(tAsk)).count());
                    if (w.u32Locks % 50 == 0) {
                        EXPECT_EQ(0, StorBinKeepAlive(stLocker, u32LockerId));
                    }
                }
                if (Since(tSearch) >= std::chrono::seconds(1)) {
                    tSearch = std::chrono::steady_clock::now();
                    uint16_t u16Status = 1;
                    const VMP_RES_CODE_S &stChl = vecChl[w.u32Searches++ % kChannels];
                    const uint32_t u32Indexed = NewestIndexed(strDisk, stChl.u8ChlID);
                    const uint32_t u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
                    const auto vecFiles = StorBinSearch(m_stClient, m_u32LoginId, stChl, u32Begin - 600,
                                                        u32Now + 60, &u16Status);
                    w.u32Found += u16Status == 0 && !vecFiles.empty() ? 1 : 0;
                    uint32_t u32Newest = 0;
                    for (const VMP_RECORD_FILE_S &stF : vecFiles)
                        u32Newest = std::max(u32Newest, stF.u32EndTime);
                    const uint32_t u32Lag = u32Now > u32Newest ? u32Now - u32Newest : 0;
                    w.u32WorstLag = std::max(w.u32WorstLag, u32Lag);
                    w.u32Current += u32Newest >= u32Indexed ? 1 : 0;
                    if (w.u32Searches % 5 == 0) {
                        EXPECT_EQ(0, StorBinKeepAlive(m_stClient, m_u32LoginId));
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return Since(tStart) >= std::chrono::seconds(u32Sec);
            },
            (u32Sec + 10) * 1000);
        w.ulForced = CountInLogs(*m_pRoot, pszForced) - ulForcedBefore;
        std::string strKb;
        for (uint64_t u64 : w.vecKb)
            strKb.append(1, ' ').append(std::to_string(u64));
        printf("index log%s: started over %u times in the window (%zu by the writer), then at most %llu bytes (%u "
               "at first); %u searches, the newest end at most %u s behind; %u locks, the slowest answered in %lld "
               "ms; KiB at each second:%s\n",
               bLock ? " (a client locking every 100 ms)" : "", w.stMax.u32Starts - w.stFirst.u32Starts, w.ulForced,
               static_cast<unsigned long long>(w.stMax.u64Bytes), static_cast<unsigned>(w.stFirst.u64Bytes),
               w.u32Searches, w.u32WorstLag, w.u32Locks, static_cast<long long>(w.s64SlowestLockMs), strKb.c_str());
        EXPECT_LE(w.stMax.u32Files, 3u) << "index files beside the index";
        EXPECT_EQ(w.u32Searches, w.u32Found) << "searches that found no recording";
        EXPECT_EQ(w.u32Searches, w.u32Current) << "searches that found less than the frame index held before them";
        return w;
    };
    const auto Dropped = [&] {
        uint64_t u64 = 0;
        for (const auto &au64 : NvrSdStreams(Mt("oag_ctrl sdstreams")))
            u64 += au64[11];
        return u64;
    };

    /* 30 s of recording and searching: the quiet passes start the log
     * over */
    const LogWindow stSearch = Window(30, false, VMP_FILE_NAME_S{});
    EXPECT_GE(stSearch.stMax.u32Starts, stSearch.stFirst.u32Starts + 2) << "the log never started over";
    EXPECT_GE(stSearch.stMax.u32Starts - stSearch.stFirst.u32Starts, stSearch.ulForced + 2)
        << "the writer started the log over: the quiet passes did not";
    EXPECT_LE(stSearch.stMax.u64Bytes, 8 * kMarkPages * 4096) << "the log grew past its bound";
    EXPECT_TRUE(stSearch.bCut) << "the log's file never got smaller";

    /* 20 s more with the locking client: the writer starts the log over */
    const uint32_t u32LockFrom = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    VMP_FILE_NAME_S stFile{}; /* channel 1's first file, named by the lock-file query */
    {
        VmpFrame stRsp;
        ASSERT_TRUE(stLocker.Call(VmpRequest(VMP_MSG_VOD_QRY_LOCK_FILE, stLocker.NextSeq())
                                      .UserLog(u32LockerId)
                                      .Ie(VMP_IE_RES_CODE, vecChl[0])
                                      .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{u32Begin - 600, u32LockFrom})
                                      .Ie(VMP_IE_LOCK_FLAG, VMP_U32_S{0})
                                      .Ie(VMP_IE_LOCK_PAGE, VMP_LOCK_PAGE_S{0, 1}),
                                  &stRsp, kWaitMs));
        const auto vecFiles = StorBinIes<VMP_LOCK_FILE_S>(stRsp, VMP_IE_LOCK_FILE);
        ASSERT_EQ(1u, vecFiles.size()) << stRsp.stHead.u16Status;
        memcpy(stFile.szFileName, vecFiles[0].szFileName, sizeof(stFile.szFileName) - 1);
    }
    /* the video frames the recorder's mixers received (the store records
     * what they take) */
    const auto Received = [&] {
        uint64_t u64 = 0;
        for (const auto &au64 : NvrSdStreams(Mt("oag_ctrl sdstreams")))
            u64 += au64[5];
        return u64;
    };
    const uint64_t u64ReceivedFrom = Received();
    const LogWindow stLock = Window(20, true, stFile);
    const uint64_t u64Received = Received() - u64ReceivedFrom;
    /* (once shows that the writer does it; how often in 20 s depends on
     * how often a busy host lets the checkpoint run, and the bound below
     * holds what it leaves) */
    EXPECT_TRUE(stLock.bCut) << "the log's file never got smaller";
    EXPECT_GE(stLock.ulForced, 1u) << "the writer never started the log over";
    EXPECT_LE(stLock.stMax.u64Bytes, 16 * kMarkPages * 4096) << "the log grew past its bound";
    EXPECT_EQ(stLock.u32Locks, stLock.u32Locked)
        << "locks refused or not answered within " << kStorBinWaitMs << " ms: " << stLock.u16LockStatus;
    EXPECT_EQ(0u, Dropped()) << "packets the store did not take in time";
    const uint32_t u32End = static_cast<uint32_t>(SYS_ClockRealTimeSec());

    /* every channel recorded through both windows, and its rows say so (an
     * orderly stop ends each at its last frame); every frame the mixers
     * received while the client locked is in the frame indexes (but at the
     * window's edges): none lost where the writer waited, a frame keeping
     * its arrival time. How many came, and whether they came without a gap,
     * depends on the camera and the machine keeping up: printed, not
     * asked. */
    stLocker.Close();
    m_stClient.Close();
    kill(m_pProc->Pid(), SIGTERM);
    int s32Code = -1;
    EXPECT_TRUE(m_pProc->Wait(kTestProcessWaitMs, &s32Code)); /* the stop syncs the slow index: seconds */
    m_pProc.reset();
    std::vector<StorBinRow> vecRows;
    std::string strCheck;
    ASSERT_TRUE(StorBinRows(strDisk + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck)) << strCheck;
    EXPECT_EQ("ok", strCheck);
    uint64_t u64Written = 0;
    std::string strPerChl;
    for (const VMP_RES_CODE_S &st : vecChl) {
        SCOPED_TRACE(unsigned{st.u8ChlID});
        const uint32_t u32Res = (5u << 24) | static_cast<uint8_t>(st.u8ChlID - 1);
        uint32_t u32First = UINT32_MAX, u32Last = 0;
        for (const StorBinRow &r : vecRows)
            if (r.u32Res == u32Res && r.u32Copy == 0) {
                u32First = std::min(u32First, r.u32Begin);
                u32Last = std::max(u32Last, r.u32End);
            }
        EXPECT_LE(u32First, u32Begin);
        EXPECT_GE(u32Last + 2, u32End);
        std::vector<int64_t> vecMs;
        for (const StorBinRow &r : vecRows) {
            if (r.u32Res != u32Res || r.u32Copy != 0 || r.strName.size() < 3)
                continue;
            const std::string strIdx = strDisk + "/" + r.strName.substr(0, r.strName.size() - 3) + ".idx";
            for (const StorBinIdxRec &stRec : StorBinReadIdx(strIdx))
                if (stRec.u32Sec >= u32LockFrom && stRec.u32Sec <= u32End)
                    vecMs.push_back(int64_t{stRec.u32Sec} * 1000 + stRec.u32Ms);
        }
        std::sort(vecMs.begin(), vecMs.end());
        int64_t s64Gap = 0;
        for (size_t i = 1; i < vecMs.size(); i++)
            s64Gap = std::max(s64Gap, vecMs[i] - vecMs[i - 1]);
        u64Written += vecMs.size();
        strPerChl += " " + std::to_string(vecMs.size()) + " (widest gap " + std::to_string(s64Gap) + " ms)";
    }
    printf("index log: frames the mixers received while locked %llu, in the frame indexes %llu:%s\n",
           static_cast<unsigned long long>(u64Received), static_cast<unsigned long long>(u64Written),
           strPerChl.c_str());
    /* at the edges: a frame's time may lie up to 2 s off its arrival, and
     * what the last turn had not taken yet is not written at the stop */
    EXPECT_GE(u64Written + kChannels * 25 * 3, u64Received)
        << "frames received while the writer waited that never reached the index";
}

/* ---- Backups ---- */

/* What ffprobe reads of a backup file: its packets' times (ms) and key
 * flags, and whether a decode of it all complains. */
struct BackupProbe {
    std::vector<std::pair<int64_t, bool>> vecPkts;
    std::string strErr;
};
BackupProbe ProbeBackup(const std::string &strFile, const std::string &strDir)
{
    BackupProbe st;
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                         "packet=pts_time,flags", "-of", "csv=p=0", strFile},
                        strDir);
    int s32Code = -1;
    EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    st.strErr = stProbe.Stderr();
    std::istringstream iss(stProbe.Stdout());
    for (std::string strLine; std::getline(iss, strLine);) {
        char *pcEnd = nullptr;
        const double d = strtod(strLine.c_str(), &pcEnd);
        if (pcEnd != strLine.c_str() && *pcEnd == ',')
            st.vecPkts.emplace_back(llround(d * 1000), pcEnd[1] == 'K');
    }
    TestProcess stDecode({TestWhich("ffmpeg"), "-nostdin", "-v", "error", "-i", strFile, "-f", "null", "-"}, strDir);
    EXPECT_TRUE(stDecode.Wait(kTestProcessWaitMs, &s32Code));
    st.strErr += stDecode.Stderr();
    return st;
}

/* Backups through the real binary, written by a removable device's root
 * ("usb0", plugged at start), of a channel recording into 6-second
 * segments: a range across a segment boundary and a range up to the last
 * recorded second (into the open segment) each become one file ffprobe
 * reads whole (whole TS packets, every frame decodes, no time stamp steps
 * back) with the range's length within one key-frame interval (1 s here);
 * a backup cut by kill -9 or by SIGTERM (the recorder exits 0) leaves no
 * file under the final name, and the next start's mount removes what it
 * left; one that fills its device ends failed and leaves nothing. */
TEST_F(StorBinary, BackupsJoinSegmentsEndWholeAndNeverLookFinishedWhenCut)
{
    m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "disks=1", "disk0.size_mb=256",
                             "removable=usb0", "stor_segment_s=6", "backup_block_ms=300"},
                            &m_u16Port);
    ASSERT_NE(0, m_u16Port);
    ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*m_pRoot, "320x240", 25, &m_pCamera, &m_u16CamPort, 120));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    VmpFrame stBind;
    ASSERT_TRUE(m_stClient.Bind(m_u32LoginId, &stBind, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &m_stCode));
    const std::string strChl = std::to_string(m_stCode.u8ChlID);
    EXPECT_NE(std::string::npos, Mt("stor plan " + strChl + " 0 1").find(": 0"));
    /* three closed segments and the open one */
    std::vector<StorBinName> vecSeg;
    ASSERT_TRUE(WaitUntil(
        [&] {
            vecSeg.clear();
            for (const StorBinFile &st : StorBinFiles(StorBinDiskDir(m_pRoot->Dir(), 0))) {
                StorBinName stName;
                if (StorBinParseName(st.strName, &stName) && stName.u32Chl == m_stCode.u8ChlID && stName.cCopy == 'n')
                    vecSeg.push_back(stName);
            }
            return vecSeg.size() >= 4;
        },
        90000))
        << Mt("stor status " + strChl);
    std::sort(vecSeg.begin(), vecSeg.end(), [](const StorBinName &a, const StorBinName &b) { return a.u32Begin < b.u32Begin; });
    /* the last recorded second: the open segment's index */
    uint32_t u32Now = 0;
    for (const StorBinFile &st : StorBinFiles(StorBinDiskDir(m_pRoot->Dir(), 0), ".idx"))
        for (const StorBinIdxRec &stRec : StorBinReadIdx(StorBinDiskDir(m_pRoot->Dir(), 0) + "/" + st.strName))
            u32Now = std::max(u32Now, stRec.u32Sec);
    const std::string strUsb = m_pRoot->Dir() + "/media/usb0";
    auto Backup = [&](uint32_t u32Begin, uint32_t u32End, uint32_t *pu32Handle) {
        VMP_FILE_PATH_EX_S stPath{};
        snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", "/media/usb0");
        const VmpFrame stRsp = Ask(VmpRequest(215, m_stClient.NextSeq())
                                       .Ie(VMP_IE_RES_CODE, m_stCode)
                                       .Ie(4, VMP_TIME_RANGE_S{u32Begin, u32End})
                                       .Ie(587, VMP_U32_S{0})
                                       .Ie(603, stPath));
        VMP_U32_S stH{};
        (void)stRsp.IeAs(3, &stH);
        *pu32Handle = stH.u32Value;
        return stRsp.stHead.u16Status;
    };
    auto Ended = [&](uint32_t u32Handle) {
        VmpFrame stNote;
        while (m_stClient.WaitNotify(207, &stNote, 60000)) {
            VMP_U32_S stH{};
            VMP_DEV_STATUS_S stCode{};
            if (stNote.IeAs(3, &stH) && stH.u32Value == u32Handle && stNote.IeAs(505, &stCode))
                return stCode.u32Status;
        }
        return 0u;
    };
    struct Case {
        const char *pszName;
        uint32_t u32Begin;
        uint32_t u32End;
    } const astCases[] = {
        {"across a segment boundary", vecSeg[1].u32Begin - 3, vecSeg[1].u32Begin + 3},
        {"up to now, into the open segment", u32Now - 8, u32Now},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t u32Handle = 0;
        ASSERT_EQ(0, Backup(c.u32Begin, c.u32End, &u32Handle));
        ASSERT_EQ(302u, Ended(u32Handle));
        char acName[64];
        snprintf(acName, sizeof(acName), "ch%02u-%u-%u.ts", m_stCode.u8ChlID, c.u32Begin, c.u32End);
        const std::string strFile = strUsb + "/" + acName;
        struct stat stSt {};
        ASSERT_EQ(0, stat(strFile.c_str(), &stSt)) << strUsb;
        EXPECT_EQ(0, stSt.st_size % 188); /* whole TS packets */
        const BackupProbe st = ProbeBackup(strFile, m_pRoot->Dir());
        EXPECT_EQ("", st.strErr);
        ASSERT_GE(st.vecPkts.size(), 25u);
        EXPECT_TRUE(st.vecPkts.front().second);
        for (size_t i = 1; i < st.vecPkts.size(); i++)
            ASSERT_GT(st.vecPkts[i].first, st.vecPkts[i - 1].first) << i;
        /* the range's length within a key-frame interval (the copy starts at
         * the begin's key frame and ends within the end's second) */
        const int64_t s64Ms = st.vecPkts.back().first - st.vecPkts.front().first;
        EXPECT_NEAR(static_cast<double>(c.u32End - c.u32Begin) * 1000, static_cast<double>(s64Ms), 1040.0);
        EXPECT_EQ(0, Ask(VmpRequest(216, m_stClient.NextSeq()).Ie(3, VMP_U32_S{u32Handle})).stHead.u16Status);
    }

    /* kill -9 halfway through a backup (0.3 s a 64 KiB block) */
    uint32_t u32Handle = 0;
    const uint32_t u32Begin = vecSeg[0].u32Begin;
    ASSERT_EQ(0, Backup(u32Begin, u32Now, &u32Handle));
    VMP_BACKUP_PROGRESS_S stP{};
    ASSERT_TRUE(WaitUntil([&] {
        const VmpFrame stRsp = Ask(VmpRequest(217, m_stClient.NextSeq()).Ie(3, VMP_U32_S{u32Handle}));
        return stRsp.IeAs(602, &stP) && stP.u32Percent > 0;
    }));
    ASSERT_LT(stP.u32Percent, 100u);
    m_pProc->Kill();
    char acFinal[64];
    snprintf(acFinal, sizeof(acFinal), "ch%02u-%u-%u.ts", m_stCode.u8ChlID, u32Begin, u32Now);
    std::vector<std::string> vecLeft;
    for (const StorBinFile &st : StorBinFiles(strUsb, ".part"))
        vecLeft.push_back(st.strName);
    EXPECT_NE(0, access((strUsb + "/" + acFinal).c_str(), F_OK));
    EXPECT_EQ(std::vector<std::string>{std::string(acFinal) + ".part"}, vecLeft);
    m_stClient.Close();
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    EXPECT_TRUE(StorBinFiles(strUsb, ".part").empty());
    EXPECT_NE(0, access((strUsb + "/" + acFinal).c_str(), F_OK));

    /* SIGTERM halfway through a backup: the recorder stops cleanly and
     * the cut copy does not take the final name either */
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    ASSERT_TRUE(m_stClient.Bind(m_u32LoginId, &stBind, kWaitMs));
    ASSERT_EQ(0, Backup(u32Begin, u32Now, &u32Handle));
    ASSERT_TRUE(WaitUntil([&] {
        const VmpFrame stRsp = Ask(VmpRequest(217, m_stClient.NextSeq()).Ie(3, VMP_U32_S{u32Handle}));
        return stRsp.IeAs(602, &stP) && stP.u32Percent > 0;
    }));
    ASSERT_LT(stP.u32Percent, 100u);
    ASSERT_EQ(0, kill(m_pProc->Pid(), SIGTERM));
    int s32Code = -1;
    ASSERT_TRUE(m_pProc->Wait(CORE_STOP_BOUND_MS + 2000, &s32Code));
    EXPECT_EQ(0, s32Code) << m_pProc->Stderr().substr(0, 4000);
    EXPECT_NE(0, access((strUsb + "/" + acFinal).c_str(), F_OK));
    m_stClient.Close();
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
    EXPECT_TRUE(StorBinFiles(strUsb, ".part").empty());
    EXPECT_NE(0, access((strUsb + "/" + acFinal).c_str(), F_OK));

    /* a device that fills up: the backup ends failed and leaves nothing
     * (the device a 48 KiB tmpfs in the recorder's own mount namespace) */
    if (geteuid() != 0)
        return;
    m_pProc->Kill();
    const std::vector<std::string> vecWrap = {TestWhich("unshare"), "--mount", "--propagation", "private", "sh",
                                              TestSourceDir() + "/tests/stor/stor_tmpfs_run.sh", strUsb, "48"};
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc, vecWrap));
    const std::string strView = "/proc/" + std::to_string(m_pProc->Pid()) + "/root" + strUsb;
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    ASSERT_TRUE(m_stClient.Bind(m_u32LoginId, &stBind, kWaitMs));
    ASSERT_EQ(0, Backup(u32Begin, u32Now, &u32Handle));
    EXPECT_EQ(305u, Ended(u32Handle));
    EXPECT_TRUE(StorBinFiles(strView, ".ts").empty());
    EXPECT_TRUE(StorBinFiles(strView, ".part").empty());
}

} // namespace
