/*
 * The simulated recording store on the virtual clock: a camera's RTP fed
 * into a mixer is recorded into MPEG-TS segments that ffprobe reads with
 * the right picture and duration; the stream command order; the pre-record
 * ring; the index queries and what survives a restart or leaves with an
 * unplugged disk; full disks by accounting; a format that stays inside the
 * disk's directory; a local analog channel looping the profile's clip.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/drv/drv.h"
#include "platform/drv/drv_av.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/drv/drv_stor_lock.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/webserver_sim.h"

namespace {

constexpr int64_t kT0 = 1797000000; /* UTC start of every case */
constexpr uint64_t kMixer = 0x5100;
constexpr uint32_t kResCh1 = (5u << 24) | 0; /* camera channel 1, main stream */

SR_STREAM_INFO_S Block(uint8_t u8Chan = 0, uint64_t u64Bits = 0x80, uint32_t u32Whence = 1, uint8_t u8Pre = 0,
                       uint32_t u32DiskCmd = 0)
{
    SR_STREAM_INFO_S st{};
    snprintf(st.szCamCode, sizeof(st.szCamCode), "cam%u", u8Chan + 1u);
    snprintf(st.szResCode, sizeof(st.szResCode), "%s", u32DiskCmd == 2 ? "000" : "001");
    st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
    st.u8ChanId = u8Chan;
    st.u8PreAlarmTm = u8Pre;
    st.u64RecType = u64Bits;
    st.u32Whence = u32Whence;
    st.u32DiskCmd = u32DiskCmd;
    return st;
}

uint32_t Sr(uint32_t u32Cmd, SR_STREAM_INFO_S st)
{
    return DRV_SRCtl(u32Cmd, &st, sizeof(st));
}

std::vector<DRV_REC_RESULT_S> Query(uint32_t u32ResId, uint32_t u32Begin, uint32_t u32End, uint64_t u64Mask = 0,
                                    uint32_t u32Block = 0)
{
    auto pst = std::make_unique<DRV_REC_QUERY_S>();
    memset(pst.get(), 0, sizeof(*pst));
    pst->u32IdCount = 1;
    pst->au32ResId[0] = u32ResId;
    pst->u32Begin = u32Begin;
    pst->u32End = u32End;
    pst->u64Mask = u64Mask;
    pst->u32BlockTime = u32Block;
    pst->u32Relation = 1;
    EXPECT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pst.get(), sizeof(*pst)));
    return std::vector<DRV_REC_RESULT_S>(pst->astResult, pst->astResult + pst->u32Count);
}

class StorDrv : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(std::vector<std::string> vecExtra)
    {
        std::vector<std::string> vec = {"disks=3", "disk0.size_mb=256", "disk1.size_mb=256", "digital_channels=4"};
        vec.insert(vec.end(), vecExtra.begin(), vecExtra.end());
        m_pFeed.reset();
        DRV_SRReset();
        m_pRoot.reset(); /* the old root gives the path back before the new one takes it */
        m_pRoot = std::make_unique<TestRoot>(vec);
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kT0);
        DRV_SRSourceSet(1, 1, kMixer);
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
    }
    void TearDown() override
    {
        DRV_SRHold(false);
        DRV_SRIndexFull(false);
        DRV_SRIndexLogWriteHook(nullptr, nullptr);
        m_pFeed.reset();
        DRV_SRReset();
        DRV_SRSourceSet(1, 1, 0);
        DRV_FaultClearAll();
    }
    /* Channel 1 records by schedule for u32Ms; the segments then. */
    std::vector<DRV_SEGMENT_INFO_S> RecordOne(uint32_t u32Ms)
    {
        EXPECT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
        EXPECT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
        m_pFeed->Play(u32Ms);
        EXPECT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
        return DRV_SRSegments();
    }
    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<StorFeeder> m_pFeed;
};

/* ffprobe's codec, size and duration of a file. */
std::string Probe(const std::string &strPath, const std::string &strDir)
{
    TestProcess st({TestWhich("ffprobe"), "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                    "-of", "csv=p=0", strPath},
                   strDir);
    int s32Code = -1;
    EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << st.Stderr();
    return st.Stdout();
}

TEST_F(StorDrv, CameraStreamBecomesSegmentFfprobeReads)
{
    auto vecSeg = RecordOne(6000);
    ASSERT_EQ(1u, vecSeg.size());
    EXPECT_EQ(kResCh1, vecSeg[0].u32ResId);
    EXPECT_LE(vecSeg[0].strPath.size() - vecSeg[0].strPath.rfind('/') - 1, 63u);
    std::string strOut = Probe(vecSeg[0].strPath, m_pRoot->Dir());
    EXPECT_NE(std::string::npos, strOut.find("h264,320,240")) << strOut;
    double dDur = atof(strOut.substr(strOut.rfind('\n', strOut.size() - 2) + 1).c_str());
    EXPECT_NEAR(6.0, dDur, 0.2) << strOut;
    auto vecR = Query(kResCh1, kT0 - 10, kT0 + 100);
    ASSERT_EQ(1u, vecR.size());
    EXPECT_EQ(0x80u, vecR[0].u64Bits);
    EXPECT_NEAR(kT0, vecR[0].u32Begin, 1);
    EXPECT_NEAR(kT0 + 6, vecR[0].u32End, 1);
    /* The frame index: one record per frame, the first a key frame. */
    struct stat stIdx;
    std::string strIdx = vecSeg[0].strPath.substr(0, vecSeg[0].strPath.size() - 3) + ".idx";
    ASSERT_EQ(0, stat(strIdx.c_str(), &stIdx));
    EXPECT_NEAR(150, stIdx.st_size / 16, 2);
}

/* A segment as its readers take it: whole TS packets; in the frame index a
 * key frame's offset is the PAT opening the tables before it and any other
 * frame's the packet its PES starts in; and a copy from the last key
 * frame's offset decodes every frame from there on (the parameter sets of
 * the camera's description go before each key frame). */
TEST_F(StorDrv, KeyFrameOffsetsOpenTheirTablesAndPlayFromThere)
{
    auto vecSeg = RecordOne(4000);
    ASSERT_EQ(1u, vecSeg.size());
    std::ifstream ifsTs(vecSeg[0].strPath, std::ios::binary);
    const std::vector<uint8_t> vecTs{std::istreambuf_iterator<char>(ifsTs), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(vecTs.empty());
    ASSERT_EQ(0u, vecTs.size() % 188);
    std::ifstream ifsIdx(vecSeg[0].strPath.substr(0, vecSeg[0].strPath.size() - 3) + ".idx", std::ios::binary);
    std::vector<std::pair<uint64_t, bool>> vecOff;
    for (uint8_t au8[16]; ifsIdx.read(reinterpret_cast<char *>(au8), sizeof(au8));) {
        uint64_t u64;
        memcpy(&u64, au8 + 8, 8);
        vecOff.emplace_back(u64 & ~(1ull << 63), (u64 >> 63) != 0);
    }
    ASSERT_NEAR(100, vecOff.size(), 2);
    size_t ulLastKey = 0, ulKeys = 0;
    for (size_t i = 0; i < vecOff.size(); i++) {
        SCOPED_TRACE(i);
        const auto [u64Off, bKey] = vecOff[i];
        ASSERT_EQ(0u, u64Off % 188);
        ASSERT_LE(u64Off + 3 * 188, vecTs.size());
        const uint8_t *p = vecTs.data() + u64Off;
        const int s32Pid = ((p[1] & 0x1F) << 8) | p[2];
        EXPECT_EQ(0x47, p[0]);
        EXPECT_NE(0, p[1] & 0x40) << "not where a table or a PES starts";
        EXPECT_EQ(bKey ? 0 : 0x100, s32Pid);
        if (bKey) {
            EXPECT_EQ(0x1000, ((p[188 + 1] & 0x1F) << 8) | p[188 + 2]) << "no PMT after the PAT";
            ulLastKey = i;
            ulKeys++;
        }
    }
    EXPECT_GE(ulKeys, 4u);
    const std::string strTail = m_pRoot->Dir() + "/tail.ts";
    {
        std::ofstream ofs(strTail, std::ios::binary);
        ofs.write(reinterpret_cast<const char *>(vecTs.data() + vecOff[ulLastKey].first),
                  static_cast<std::streamsize>(vecTs.size() - vecOff[ulLastKey].first));
    }
    TestProcess st({TestWhich("ffprobe"), "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                    "-of", "csv=p=0", strTail},
                   m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code);
    EXPECT_EQ("", st.Stderr()) << "a frame did not decode";
    /* The stream comes once under its program and once on its own. */
    std::istringstream iss(st.Stdout());
    size_t ulRead = 0;
    iss >> ulRead;
    EXPECT_EQ(vecOff.size() - ulLastKey, ulRead) << st.Stdout();
}

/* The clip as a GB/T 28181 camera sends it: each frame an MPEG program
 * stream unit (parameter sets in band on key frames) cut into RTP. */
StorClip PsClipOf(const StorClip &stRtp)
{
    StorClip stPs;
    stPs.u32DurTs = stRtp.u32DurTs;
    DrvRtpDepack stDep;
    stDep.s32Codec = DRV_CODEC_H264;
    DrvPsPacker stPacker;
    uint16_t u16Seq = 1;
    const std::vector<uint8_t> vecStart = {0, 0, 0, 1};
    for (const std::vector<uint8_t> &vecPkt : stRtp.vecPkts) {
        stDep.Take(vecPkt, [&](DRV_RTP_AU_S &&stAu) {
            std::vector<uint8_t> vecAu;
            if (stAu.bKey && !stAu.bSps && !stRtp.vecSps.empty()) {
                for (const auto *pvec : {&stRtp.vecSps, &stRtp.vecPps}) {
                    vecAu.insert(vecAu.end(), vecStart.begin(), vecStart.end());
                    vecAu.insert(vecAu.end(), pvec->begin(), pvec->end());
                }
            }
            vecAu.insert(vecAu.end(), stAu.vecData.begin(), stAu.vecData.end());
            std::vector<uint8_t> vecPs;
            stPacker.PackVideo(vecAu.data(), vecAu.size(), stAu.bKey, stAu.u32Ts, &vecPs);
            (void)DRV_PsToRtp(vecPs, stAu.u32Ts, 7, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
                stPs.vecPkts.emplace_back(pu8, pu8 + ulLen);
                return true;
            });
        });
    }
    return stPs;
}

/* A GB/T 28181 camera's program stream into the mixer is recorded like an
 * RTP camera's: the segment reads as H.264 at the camera's size. */
TEST_F(StorDrv, ProgramStreamCameraBecomesSegmentFfprobeReads)
{
    static const StorClip s_stPs = PsClipOf(StorClipGet(m_pRoot->Dir()));
    ASSERT_FALSE(s_stPs.vecPkts.empty());
    m_pFeed.reset(); /* the RTP camera's feeder gives the mixer back */
    m_pFeed = std::make_unique<StorFeeder>(s_stPs, kMixer);
    auto vecSeg = RecordOne(4000);
    ASSERT_EQ(1u, vecSeg.size());
    std::string strOut = Probe(vecSeg[0].strPath, m_pRoot->Dir());
    EXPECT_NE(std::string::npos, strOut.find("h264,320,240")) << strOut;
    double dDur = atof(strOut.substr(strOut.rfind('\n', strOut.size() - 2) + 1).c_str());
    EXPECT_NEAR(4.0, dDur, 0.2) << strOut;
}

/* Commands in order; each refused one changes nothing, so the next in the
 * sequence sees the state before it. */
TEST_F(StorDrv, StreamCommandOrder)
{
    const uint32_t S = DRV_SR_SETUP_STREAM, G = DRV_SR_START_STREAM, U = DRV_SR_UPDATE_STREAM,
                   T = DRV_SR_STOP_STREAM, R = DRV_SR_RELEASE_STREAM, E = DRV_SR_E_ORDER;
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> vecSteps; /* command, result */
    };
    const Case astCases[] = {
        {{{S, 0}, {G, 0}, {U, 0}, {U, 0}, {T, 0}, {R, 0}}},
        {{{G, E}, {U, E}, {T, E}, {R, E}, {S, 0}}},
        {{{S, 0}, {S, E}, {T, E}, {G, 0}}},
        {{{S, 0}, {G, 0}, {G, E}, {R, E}, {T, 0}, {T, E}, {G, 0}, {T, 0}, {R, 0}, {G, E}}},
        {{{S, 0}, {R, 0}, {R, E}, {S, 0}}},
    };
    for (size_t c = 0; c < std::size(astCases); c++) {
        DRV_SRReset();
        for (size_t i = 0; i < astCases[c].vecSteps.size(); i++)
            EXPECT_EQ(astCases[c].vecSteps[i].second, Sr(astCases[c].vecSteps[i].first, Block()))
                << "case " << c << " step " << i;
    }
    /* The redundancy copy is a stream of its own. */
    DRV_SRReset();
    EXPECT_EQ(0u, Sr(S, Block()));
    EXPECT_EQ(0u, Sr(S, Block(0, 0x80, 1, 0, 2)));
    /* A short block is refused before anything happens. */
    SR_STREAM_INFO_S st = Block(1);
    EXPECT_EQ(102u, DRV_SRCtl(S, &st, sizeof(st) - 1));
    EXPECT_EQ(E, Sr(G, Block(1)));
}

TEST_F(StorDrv, StartWithWhenceZeroWritesPreRecordRing)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block(0, 0x04, 0, 3)));
    m_pFeed->Play(6000);
    const uint32_t u32Start = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block(0, 0x04, 0, 3)));
    m_pFeed->Play(2000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block(0, 0x04, 0, 3)));
    auto vecSeg = DRV_SRSegments();
    ASSERT_EQ(1u, vecSeg.size());
    /* From the key frame at or before start - 3 s, never more than a GOP
     * earlier. */
    EXPECT_LE(vecSeg[0].u32Begin, u32Start - 3);
    EXPECT_GE(vecSeg[0].u32Begin, u32Start - 4);
    /* Whence 1 starts at the live edge. */
    ASSERT_EQ(0u, Sr(DRV_SR_RELEASE_STREAM, Block(0, 0x04, 0, 3)));
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block(0, 0x04, 1, 3)));
    m_pFeed->Play(4000);
    const uint32_t u32Start2 = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block(0, 0x04, 1, 3)));
    m_pFeed->Play(2000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block(0, 0x04, 1, 3)));
    vecSeg = DRV_SRSegments();
    ASSERT_EQ(2u, vecSeg.size());
    EXPECT_GE(vecSeg[1].u32Begin, u32Start2);
}

TEST_F(StorDrv, ReasonChangeSplitsAndRestartFindsAll)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(3000);
    ASSERT_EQ(0u, Sr(DRV_SR_UPDATE_STREAM, Block(0, 0x84)));
    m_pFeed->Play(3000);
    /* 6150 brings what the writer holds to the files; the search sees the
     * open segment up to its last frame. The flush commits nothing to the
     * index (a commit at every search kept its log from starting over):
     * another connection sees the same data version before and after. */
    const std::string strSeg = DRV_SRSegments().back().strPath;
    sqlite3 *pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((strSeg.substr(0, strSeg.rfind('/')) + "/index.db").c_str(), &pDb));
    const auto DataVersion = [&] {
        int64_t s64 = -1;
        sqlite3_stmt *pSt = nullptr;
        if (sqlite3_prepare_v2(pDb, "PRAGMA data_version", -1, &pSt, nullptr) == SQLITE_OK &&
            sqlite3_step(pSt) == SQLITE_ROW)
            s64 = sqlite3_column_int64(pSt, 0);
        sqlite3_finalize(pSt);
        return s64;
    };
    const int64_t s64Version = DataVersion();
    SR_FLUSH_S stF{{DRV_SR_TYPE_CAM_MAIN, 0, 0, 0}, "001", 0, 0, 0, {}};
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_FLUSH_RES, &stF, sizeof(stF)));
    EXPECT_EQ(s64Version, DataVersion());
    sqlite3_close(pDb);
    auto vecR = Query(kResCh1, kT0 - 10, kT0 + 100);
    ASSERT_EQ(2u, vecR.size());
    EXPECT_EQ(0x80u, vecR[0].u64Bits);
    EXPECT_EQ(0x84u, vecR[1].u64Bits);
    EXPECT_NEAR(kT0 + 6, vecR[1].u32End, 1);
    EXPECT_EQ(1u, Query(kResCh1, kT0 - 10, kT0 + 100, 0x04).size());
    /* The process goes away with the stream running; the index keeps what
     * was flushed and the next process finds it. */
    DRV_SRReset();
    EXPECT_EQ(2u, Query(kResCh1, kT0 - 10, kT0 + 100).size());
    /* The block time hides what lies before it. */
    auto vecB = Query(kResCh1, kT0 - 10, kT0 + 100, 0, kT0 + 4);
    ASSERT_EQ(1u, vecB.size());
    EXPECT_EQ(static_cast<uint32_t>(kT0 + 4), vecB[0].u32Begin);
}

TEST_F(StorDrv, EventsPagesAndStreamTimes)
{
    ASSERT_EQ(1u, RecordOne(4000).size());
    for (uint32_t i = 0; i < 150; i++) {
        SR_EVENT_INFO_S stE{};
        stE.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        snprintf(stE.szGroup, sizeof(stE.szGroup), "001");
        stE.u32EvType = i % 2;
        stE.u32StartTime = static_cast<uint32_t>(kT0) + i;
        stE.u32EndTime = static_cast<uint32_t>(kT0) + i + 1;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_ADD_EVENT, &stE, sizeof(stE)));
    }
    for (auto [u32First, u32Count] : {std::pair{0u, 100u}, std::pair{100u, 50u}, std::pair{200u, 0u}}) {
        DRV_STREAM_EVENTS_S stP{};
        stP.u32ResId = kResCh1;
        stP.u32Begin = kT0;
        stP.u32End = kT0 + 1000;
        stP.u32First = u32First;
        stP.u32Last = u32First + 99;
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_STREAM_EVENTS, &stP, sizeof(stP)));
        EXPECT_EQ(150u, stP.u32Total);
        EXPECT_EQ(u32Count, stP.u32Count);
        if (u32Count > 0) {
            EXPECT_EQ(static_cast<uint32_t>(kT0) + u32First, stP.astEvent[0].u32Begin);
        }
    }
    DRV_STREAM_FIRST_S stFirst{kResCh1, 0};
    DRV_STREAM_LAST_S stLast{kResCh1, 1, 0};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_STREAM_FIRST, &stFirst, sizeof(stFirst)));
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_STREAM_LAST, &stLast, sizeof(stLast)));
    EXPECT_NEAR(kT0, stFirst.u32Time, 1);
    EXPECT_NEAR(kT0 + 4, stLast.u32Time, 1);
    DRV_STREAM_FIRST_S stNone{kResCh1 + 3, 0};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_STREAM_FIRST, &stNone, sizeof(stNone)));
    EXPECT_EQ(0u, stNone.u32Time);
}

TEST_F(StorDrv, UnpluggedDiskLeavesQueriesAndComesBack)
{
    auto vecSeg = RecordOne(3000);
    ASSERT_EQ(1u, vecSeg.size());
    const std::string strDisk = vecSeg[0].strPath.substr(0, vecSeg[0].strPath.rfind('/'));
    const uint32_t u32Slot = strDisk.back() - '0';
    ASSERT_EQ(0u, DRV_DiskPlug(0, u32Slot, false));
    EXPECT_TRUE(Query(kResCh1, kT0 - 10, kT0 + 100).empty());
    DRV_DISK_ROW_S astRows[8]{};
    DRV_DISK_QUERY_S stQ{8, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    EXPECT_EQ(0u, astRows[u32Slot].u32Status);
    ASSERT_EQ(0u, DRV_DiskPlug(0, u32Slot, true));
    EXPECT_EQ(1u, Query(kResCh1, kT0 - 10, kT0 + 100).size());
}

TEST_F(StorDrv, DiskListRows)
{
    DRV_DISK_ROW_S astRows[8]{};
    DRV_DISK_QUERY_S stQ{8, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    ASSERT_EQ(3u, stQ.u32Count);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(i, astRows[i].u32Slot);
        EXPECT_EQ(DRV_DISK_ST_NORMAL, astRows[i].u32Status);
        EXPECT_EQ(256ull << 20, astRows[i].u64Capacity);
        EXPECT_EQ(256ull << 20, astRows[i].u64Free);
        EXPECT_STREQ("001", astRows[i].szResCode);
    }
    EXPECT_EQ(0u, astRows[2].u32Status); /* empty slot */
    /* Fewer rows provided: only those filled. */
    stQ = {1, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    EXPECT_EQ(1u, stQ.u32Count);
    /* Property and group live in the disk's meta file. */
    DRV_DISK_PROP_S stP{1, 0, 2, "005"};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-1/meta").find("property=2"));
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-1/meta").find("group=005"));
}

/* Rows written straight into the indexes of disks 0 and 1 (no files: the
 * mount is over), as a long recording leaves them. */
struct FixtureRow {
    uint32_t u32Disk, u32ResId, u32Copy, u32Begin, u32End;
    uint64_t u64Bits;
};

void WriteFixtureIndex(const std::vector<FixtureRow> &vecRows)
{
    for (uint32_t u32Disk : {0u, 1u}) {
        sqlite3 *pDb = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((DRV_DiskDir(0, u32Disk) + "/index.db").c_str(), &pDb));
        sqlite3_stmt *pSt = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb,
                                                "INSERT INTO segments(res, copy, begin, end, bits, name, size)"
                                                " VALUES(?1,?2,?3,?4,?5,'fixture.ts',1000)",
                                                -1, &pSt, nullptr));
        for (const FixtureRow &r : vecRows) {
            if (r.u32Disk != u32Disk)
                continue;
            sqlite3_bind_int64(pSt, 1, r.u32ResId);
            sqlite3_bind_int64(pSt, 2, r.u32Copy);
            sqlite3_bind_int64(pSt, 3, r.u32Begin);
            sqlite3_bind_int64(pSt, 4, r.u32End);
            sqlite3_bind_int64(pSt, 5, static_cast<int64_t>(r.u64Bits));
            EXPECT_EQ(SQLITE_DONE, sqlite3_step(pSt));
            sqlite3_reset(pSt);
        }
        sqlite3_finalize(pSt);
        sqlite3_close(pDb);
    }
}

/* The record query and the day map over a fixture index answer what they
 * answered before the index was read by statement: following segments
 * with the same reasons joined (also across disks and with the channel's
 * replenished rows), redundancy copies left out, ranges and block time
 * clipping, the mask with either relation. */
TEST_F(StorDrv, QueriesOfAFixtureIndexAnswerAsBefore)
{
    DRV_DISK_ROW_S astRows[8]{};
    DRV_DISK_QUERY_S stDq{8, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq))); /* mounts the disks */
    const uint32_t T = static_cast<uint32_t>(kT0);
    const uint32_t kCh2 = kResCh1 | 1, kAnr1 = (30u << 24) | 0;
    ASSERT_NO_FATAL_FAILURE(WriteFixtureIndex({
        {0, kResCh1, 0, T + 0, T + 30, 0x80},
        {0, kResCh1, 0, T + 30, T + 60, 0x80},
        {0, kResCh1, 0, T + 61, T + 90, 0x80},
        {0, kResCh1, 0, T + 92, T + 120, 0x80},
        {0, kResCh1, 0, T + 120, T + 150, 0x81},
        {0, kResCh1, 0, T + 150, T + 180, 0x01},
        {0, kResCh1, 2, T + 190, T + 230, 0x80},
        {0, kCh2, 0, T + 0, T + 300, 0x80},
        {1, kResCh1, 0, T + 180, T + 210, 0x01},
        {1, kAnr1, 0, T + 210, T + 240, 0x01},
        {1, kAnr1, 0, T + 300, T + 330, 0x80},
        {0, kResCh1, 0, T + 400, T + 420, 0x02},
        {0, kAnr1, 0, T + 400, T + 430, 0x80},
        {1, kResCh1, 1, T + 500, T + 530, 0x80},
    }));
    struct Case {
        const char *pszName;
        std::vector<uint32_t> vecIds;
        uint32_t u32Begin, u32End, u32Block;
        uint64_t u64Mask;
        uint32_t u32Relation;
        std::vector<DRV_REC_RESULT_S> vecWant;
    };
    const Case astCases[] = {
        {"all of channel 1", {kResCh1}, T - 100, T + 1000, 0, 0, 0,
         {{T + 0, T + 90, 0x80}, {T + 92, T + 120, 0x80}, {T + 120, T + 150, 0x81},
          {T + 150, T + 240, 0x1}, {T + 300, T + 330, 0x80}, {T + 400, T + 420, 0x2},
          {T + 400, T + 430, 0x80}, {T + 500, T + 530, 0x80}}},
        {"any of 0x80", {kResCh1}, T - 100, T + 1000, 0, 0x80, 1,
         {{T + 0, T + 90, 0x80}, {T + 92, T + 120, 0x80}, {T + 120, T + 150, 0x81},
          {T + 300, T + 330, 0x80}, {T + 400, T + 430, 0x80}, {T + 500, T + 530, 0x80}}},
        {"all of 0x81", {kResCh1}, T - 100, T + 1000, 0, 0x81, 0,
         {{T + 120, T + 150, 0x81}}},
        {"clipped range", {kResCh1}, T + 45, T + 155, 0, 0, 0,
         {{T + 45, T + 90, 0x80}, {T + 92, T + 120, 0x80}, {T + 120, T + 150, 0x81}, {T + 150, T + 155, 0x1}}},
        {"block time", {kResCh1}, T - 100, T + 1000, T + 100, 0, 0,
         {{T + 100, T + 120, 0x80}, {T + 120, T + 150, 0x81}, {T + 150, T + 240, 0x1},
          {T + 300, T + 330, 0x80}, {T + 400, T + 420, 0x2}, {T + 400, T + 430, 0x80},
          {T + 500, T + 530, 0x80}}},
        {"channel 2", {kCh2}, T - 100, T + 1000, 0, 0, 0,
         {{T + 0, T + 300, 0x80}}},
        {"replenished only", {kAnr1}, T - 100, T + 1000, 0, 0, 0,
         {{T + 210, T + 240, 0x1}, {T + 300, T + 330, 0x80}, {T + 400, T + 430, 0x80}}},
        {"two channels", {kResCh1, kCh2}, T + 100, T + 260, 0, 0, 0,
         {{T + 100, T + 120, 0x80}, {T + 120, T + 150, 0x81}, {T + 150, T + 240, 0x1}, {T + 100, T + 260, 0x80}}},
        {"nothing there", {kResCh1}, T + 600, T + 700, 0, 0, 0,
         {}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        auto pst = std::make_unique<DRV_REC_QUERY_S>();
        memset(pst.get(), 0, sizeof(*pst));
        pst->u32IdCount = static_cast<uint32_t>(c.vecIds.size());
        for (size_t i = 0; i < c.vecIds.size(); i++)
            pst->au32ResId[i] = c.vecIds[i];
        pst->u32Begin = c.u32Begin;
        pst->u32End = c.u32End;
        pst->u32BlockTime = c.u32Block;
        pst->u64Mask = c.u64Mask;
        pst->u32Relation = c.u32Relation;
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pst.get(), sizeof(*pst)));
        ASSERT_EQ(c.vecWant.size(), pst->u32Count);
        for (uint32_t i = 0; i < pst->u32Count; i++) {
            EXPECT_EQ(c.vecWant[i].u32Begin, pst->astResult[i].u32Begin) << i;
            EXPECT_EQ(c.vecWant[i].u32End, pst->astResult[i].u32End) << i;
            EXPECT_EQ(c.vecWant[i].u64Bits, pst->astResult[i].u64Bits) << i;
        }
    }
    struct DayCase {
        const char *pszName;
        std::vector<uint32_t> vecIds;
        uint32_t u32Block;
        std::vector<std::pair<uint32_t, uint32_t>> vecRanges;
        std::vector<uint8_t> vecWant;
    };
    const DayCase astDays[] = {
        {"channel 1",
         {kResCh1},
         0,
         {{T - 100, T - 1}, {T, T + 10}, {T + 250, T + 290}, {T + 331, T + 399}, {T + 420, T + 420},
          {T + 520, T + 600}},
         {0, 1, 0, 0, 1, 1}},
        {"with channel 2", {kResCh1, kCh2}, 0, {{T + 250, T + 290}, {T + 331, T + 399}}, {1, 0}},
        {"block time", {kResCh1}, T + 20, {{T, T + 10}, {T, T + 25}}, {0, 1}},
    };
    for (const DayCase &c : astDays) {
        SCOPED_TRACE(c.pszName);
        DRV_REC_DAY_S stD{};
        stD.u32IdCount = static_cast<uint32_t>(c.vecIds.size());
        for (size_t i = 0; i < c.vecIds.size(); i++)
            stD.au32ResId[i] = c.vecIds[i];
        stD.u32RangeCount = static_cast<uint32_t>(c.vecRanges.size());
        for (size_t i = 0; i < c.vecRanges.size(); i++) {
            stD.au32Range[i][0] = c.vecRanges[i].first;
            stD.au32Range[i][1] = c.vecRanges[i].second;
        }
        stD.u32BlockTime = c.u32Block;
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY_DAY, &stD, sizeof(stD)));
        EXPECT_EQ(c.vecWant, std::vector<uint8_t>(stD.au8Result, stD.au8Result + c.vecRanges.size()));
    }
}

/* A search that cannot read a disk's index says so in one line (which
 * index, SQLite's reason) instead of answering "no recordings" there:
 * beside a disk that answered, that disk's rows; with no index readable,
 * 107 and the block as it was. */
TEST_F(StorDrv, UnreadableIndexIsLoggedNotTakenForNoRecordings)
{
    const uint32_t T = static_cast<uint32_t>(kT0);
    struct Case {
        const char *pszName;
        std::vector<std::pair<uint32_t, const char *>> vecDamage; /* disk, damage */
        uint32_t u32Want;
        std::vector<std::pair<uint32_t, uint32_t>> vecRows;
        std::vector<std::string> vecLines; /* "disk (step): SQLite's reason" */
    };
    const Case astCases[] = {
        {"disk 0 lost its table", {{0, "table"}}, 0, {{T + 100, T + 130}}, {"0 (query): no such table: segments"}},
        {"neither readable",
         {{0, "table"}, {1, "gone"}},
         107,
         {},
         {"0 (query): no such table: segments", "1 (open): unable to open database file"}},
        {"none damaged", {}, 0, {{T, T + 30}, {T + 100, T + 130}}, {}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Start({});
        DRV_DISK_ROW_S astRows[8]{};
        DRV_DISK_QUERY_S stDq{8, 0, reinterpret_cast<uint64_t>(astRows)};
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq))); /* mounts the disks */
        ASSERT_NO_FATAL_FAILURE(
            WriteFixtureIndex({{0, kResCh1, 0, T, T + 30, 0x80}, {1, kResCh1, 0, T + 100, T + 130, 0x80}}));
        for (const auto &[u32Disk, pszDamage] : c.vecDamage) {
            const std::string strDb = DRV_DiskDir(0, u32Disk) + "/index.db";
            if (std::string(pszDamage) == "table") {
                sqlite3 *pDb = nullptr;
                ASSERT_EQ(SQLITE_OK, sqlite3_open(strDb.c_str(), &pDb));
                ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "DROP TABLE segments", nullptr, nullptr, nullptr));
                sqlite3_close(pDb);
            } else { /* a directory where the index was */
                ASSERT_EQ(0, rename(strDb.c_str(), (strDb + ".old").c_str()));
                ASSERT_EQ(0, mkdir(strDb.c_str(), 0700));
            }
        }
        LogTrap stLog;
        auto pst = std::make_unique<DRV_REC_QUERY_S>();
        memset(pst.get(), 0, sizeof(*pst));
        pst->u32IdCount = 1;
        pst->au32ResId[0] = kResCh1;
        pst->u32Begin = T - 100;
        pst->u32End = T + 1000;
        pst->u32Count = 77; /* stays when the search fails */
        EXPECT_EQ(c.u32Want, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pst.get(), sizeof(*pst)));
        std::vector<std::pair<uint32_t, uint32_t>> vecGot;
        for (uint32_t i = 0; c.u32Want == 0 && i < pst->u32Count; i++)
            vecGot.push_back({uint32_t{pst->astResult[i].u32Begin}, uint32_t{pst->astResult[i].u32End}});
        EXPECT_EQ(c.vecRows, vecGot);
        if (c.u32Want != 0) {
            EXPECT_EQ(77u, pst->u32Count);
        }
        DRV_REC_DAY_S stD{};
        stD.u32IdCount = 1;
        stD.au32ResId[0] = kResCh1;
        stD.u32RangeCount = 1;
        stD.au32Range[0][0] = T;
        stD.au32Range[0][1] = T + 10;
        EXPECT_EQ(c.u32Want, DRV_DiskCtl(DRV_OSTRA_REC_QUERY_DAY, &stD, sizeof(stD)));
        /* one line per failed read: the search, then the day map */
        std::vector<std::string> vecWant;
        for (const std::string &strLine : c.vecLines)
            vecWant.push_back("Failed to read the recording index " + DRV_DiskDir(0, strLine[0] - '0') +
                              "/index.db " + strLine.substr(2) + ".");
        std::vector<std::string> vecLines;
        for (const std::string &strText : stLog.Texts())
            if (strText.find("recording index") != std::string::npos)
                vecLines.push_back(strText);
        std::vector<std::string> vecTwice = vecWant;
        vecTwice.insert(vecTwice.end(), vecWant.begin(), vecWant.end());
        EXPECT_EQ(vecTwice, vecLines);
    }
}

/* A record search does not wait for the store's lock, which recording,
 * pictures, backups and the other disk commands take: it answers while
 * another thread holds that lock. */
TEST_F(StorDrv, SearchAnswersWhileTheStoreIsBusy)
{
    const uint32_t T = static_cast<uint32_t>(kT0);
    DRV_DISK_ROW_S astRows[8]{};
    DRV_DISK_QUERY_S stDq{8, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq))); /* mounts the disks */
    ASSERT_NO_FATAL_FAILURE(WriteFixtureIndex({{0, kResCh1, 0, T, T + 30, 0x80}}));
    std::unique_lock<std::mutex> lk(StorGet().mtx);
    auto fut = std::async(std::launch::async, [T] { return Query(kResCh1, T - 10, T + 100); });
    const std::future_status enStatus = fut.wait_for(std::chrono::seconds(20));
    lk.unlock();
    ASSERT_EQ(std::future_status::ready, enStatus);
    const auto vec = fut.get();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(T, vec[0].u32Begin);
    EXPECT_EQ(T + 30, vec[0].u32End);
}

/* A record search's flush (6150) does not wait for the store's lock either,
 * which the writer holds for as long as a commit of the index takes (one
 * that starts the index's log over syncs it, a second and more on a busy
 * disk): flush and search answer while another thread holds that lock, and
 * the flush brought what the writer held to the file, so the search finds
 * the segment being written up to its last frame. */
TEST_F(StorDrv, FlushAndSearchAnswerWhileTheStoreIsBusy)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(4000);
    const std::string strSeg = DRV_SRSegments().at(0).strPath;
    struct stat stBefore {};
    ASSERT_EQ(0, stat(strSeg.c_str(), &stBefore));
    std::unique_lock<std::mutex> lk(StorGet().mtx);
    auto fut = std::async(std::launch::async, [] {
        SR_FLUSH_S stF{{DRV_SR_TYPE_CAM_MAIN, 0, 0, 0}, "001", 0, 0, 0, {}};
        EXPECT_EQ(0u, DRV_SRCtl(DRV_SR_FLUSH_RES, &stF, sizeof(stF)));
        return Query(kResCh1, kT0 - 10, kT0 + 100);
    });
    const std::future_status enStatus = fut.wait_for(std::chrono::seconds(20));
    struct stat stFlushed {};
    const int s32Stat = stat(strSeg.c_str(), &stFlushed);
    lk.unlock();
    ASSERT_EQ(std::future_status::ready, enStatus) << "the flush or the search waited for the store's lock";
    const auto vec = fut.get();
    ASSERT_EQ(0, s32Stat);
    EXPECT_GT(stFlushed.st_size, stBefore.st_size) << "the flush left what the writer held";
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(static_cast<uint32_t>(kT0), vec[0].u32Begin);
    EXPECT_NEAR(kT0 + 4, vec[0].u32End, 1);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

TEST_F(StorDrv, FormatStaysInsideTheDiskDirectory)
{
    auto vecSeg = RecordOne(2000);
    ASSERT_EQ(1u, vecSeg.size());
    const std::string strDisk = vecSeg[0].strPath.substr(0, vecSeg[0].strPath.rfind('/'));
    const uint32_t u32Slot = strDisk.back() - '0';
    /* Links inside the disk that point outside it. */
    m_pRoot->WriteFile("/outside/keep.txt", "keep");
    ASSERT_EQ(0, symlink(m_pRoot->Path("/outside").c_str(), (strDisk + "/linkdir").c_str()));
    ASSERT_EQ(0, symlink(m_pRoot->Path("/outside/keep.txt").c_str(), (strDisk + "/linkfile").c_str()));
    ASSERT_EQ(0, mkdir((strDisk + "/sub").c_str(), 0755));
    ASSERT_EQ(0, symlink(m_pRoot->Path("/outside").c_str(), (strDisk + "/sub/deep").c_str()));
    DRV_DISK_SLOT_S stS{u32Slot, 0};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_FORMAT, &stS, sizeof(stS)));
    EXPECT_EQ("keep", m_pRoot->ReadFile("/outside/keep.txt"));
    struct stat st;
    EXPECT_NE(0, lstat((strDisk + "/linkdir").c_str(), &st));
    EXPECT_NE(0, lstat((strDisk + "/sub").c_str(), &st));
    EXPECT_NE(0, lstat(vecSeg[0].strPath.c_str(), &st));
    EXPECT_EQ(0, lstat((strDisk + "/meta").c_str(), &st));
    EXPECT_TRUE(DRV_SRSegments().empty());
    /* Progress on the platform clock, then usable again. */
    DRV_DISK_ROW_S astRows[4]{};
    DRV_DISK_QUERY_S stQ{4, 0, reinterpret_cast<uint64_t>(astRows)};
    SYS_ClockAdvance(1000);
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    EXPECT_EQ(DRV_DISK_ST_FORMAT, astRows[u32Slot].u32Status);
    EXPECT_EQ(50u, astRows[u32Slot].u32Progress);
    SYS_ClockAdvance(1000);
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    EXPECT_EQ(DRV_DISK_ST_NORMAL, astRows[u32Slot].u32Status);
}

/* One 1 MB disk, every written byte counted 4 times, 1 s segments. */
class StorFull : public StorDrv {
protected:
    void SetUp() override
    {
        Start({"disks=1", "disk0.size_mb=1", "disk1.size_mb=0", "disk_count_scale=4", "stor_segment_s=1"});
    }
};

TEST_F(StorFull, OverwriteOldestUnlockedKeepsLocked)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(2000);
    auto vecFirst = DRV_SRSegments();
    ASSERT_GE(vecFirst.size(), 1u);
    ASSERT_EQ(0u, DRV_SRLock(kResCh1, vecFirst[0].u32Begin, true));
    m_pFeed->Play(12000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    auto vecSeg = DRV_SRSegments();
    ASSERT_FALSE(vecSeg.empty());
    EXPECT_TRUE(vecSeg[0].bLocked);
    EXPECT_EQ(vecFirst[0].strPath, vecSeg[0].strPath);
    /* The second-oldest went; the newest second is there. */
    EXPECT_GT(vecSeg[1].u32Begin, vecFirst[0].u32Begin + 2);
    EXPECT_GE(vecSeg.back().u32End, static_cast<uint32_t>(kT0 + 13));
    uint64_t u64Sum = 0;
    for (const auto &s : vecSeg)
        u64Sum += s.u64Size * 4;
    EXPECT_LE(u64Sum, 1ull << 20);
}

TEST_F(StorFull, StrategyOneStopsWriting)
{
    DRV_U32_S stStg{1};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stStg, sizeof(stStg)));
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(14000);
    auto vecSeg = DRV_SRSegments();
    ASSERT_FALSE(vecSeg.empty());
    EXPECT_LT(vecSeg.back().u32End, static_cast<uint32_t>(kT0 + 13));
    EXPECT_EQ(static_cast<uint32_t>(kT0), vecSeg.front().u32Begin);
    /* Stopped before the frame that would not fit, not after it. */
    uint64_t u64Sum = 0;
    for (const auto &s : vecSeg)
        u64Sum += s.u64Size * 4;
    EXPECT_LE(u64Sum, 1ull << 20);
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_CAM_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(2u, stQ.u8State);
}

/* ---- Crashes, repair, overwrite of open segments, write failures ---- */

/* Names and sizes of the recordings' files in a disk directory. */
std::map<std::string, uint64_t> DiskFiles(const std::string &strDir)
{
    std::map<std::string, uint64_t> map;
    DIR *pDir = opendir(strDir.c_str());
    if (pDir == nullptr)
        return map;
    for (dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
        const std::string strName = pEnt->d_name;
        struct stat st;
        if (strName.size() > 4 && (strName.rfind(".ts") == strName.size() - 3 || strName.rfind(".idx") == strName.size() - 4) &&
            stat((strDir + "/" + strName).c_str(), &st) == 0)
            map[strName] = static_cast<uint64_t>(st.st_size);
    }
    closedir(pDir);
    return map;
}

std::string BaseName(const std::string &strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

/* Every row has its files, every file its row, the disk's free space is
 * its size less the files (at scale u64Scale), and ffprobe reads every
 * segment. */
void ExpectIndexMatchesFiles(const TestRoot &stRoot, uint32_t u32Slot, uint64_t u64Scale)
{
    const std::string strDir = DRV_DiskDir(0, u32Slot);
    auto mapFiles = DiskFiles(strDir);
    uint64_t u64Sum = 0;
    for (const auto &[strName, u64Size] : mapFiles)
        u64Sum += u64Size;
    size_t ulRows = 0;
    for (const DRV_SEGMENT_INFO_S &s : DRV_SRSegments()) {
        if (s.strPath.compare(0, strDir.size(), strDir) != 0)
            continue;
        ulRows++;
        const std::string strName = BaseName(s.strPath);
        ASSERT_EQ(1u, mapFiles.count(strName)) << strName;
        EXPECT_EQ(mapFiles[strName], s.u64Size) << strName;
        EXPECT_EQ(1u, mapFiles.count(strName.substr(0, strName.size() - 3) + ".idx")) << strName;
        EXPECT_LE(s.u32Begin, s.u32End) << strName;
        TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                             s.strPath},
                            stRoot.Dir());
        int s32Code = -1;
        EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << strName << stProbe.Stderr();
    }
    EXPECT_EQ(mapFiles.size(), 2 * ulRows) << "a file without its row, or a row without its files";
    DRV_DISK_ROW_S astRows[4]{};
    DRV_DISK_QUERY_S stQ{4, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ)));
    EXPECT_EQ(astRows[u32Slot].u64Capacity - u64Sum * u64Scale, astRows[u32Slot].u64Free);
}

/* The times of the frames the frame index holds for a segment, in UTC
 * milliseconds, in the index's order. */
std::vector<int64_t> IndexedMs(const std::string &strTs)
{
    std::ifstream ifs(strTs.substr(0, strTs.size() - 3) + ".idx", std::ios::binary);
    std::vector<int64_t> vecMs;
    uint8_t au8[16];
    while (ifs.read(reinterpret_cast<char *>(au8), 16)) {
        uint32_t u32Sec, u32Ms;
        memcpy(&u32Sec, au8, 4);
        memcpy(&u32Ms, au8 + 4, 4);
        vecMs.push_back(int64_t{u32Sec} * 1000 + u32Ms);
    }
    return vecMs;
}

/* The newest frame the frame index holds for a segment, in UTC seconds. */
uint32_t NewestIndexed(const std::string &strTs)
{
    const std::vector<int64_t> vecMs = IndexedMs(strTs);
    return vecMs.empty() ? 0 : static_cast<uint32_t>(*std::max_element(vecMs.begin(), vecMs.end()) / 1000);
}

/* kill -9 in the middle of a segment: mounting ends its row at the last
 * frame whose bytes are in the file, drops index records past the media,
 * and the search finds the recording up to there. */
TEST_F(StorDrv, CrashedSegmentIsRepairedAtMount)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(9000);
    auto vecOpen = DRV_SRSegments();
    ASSERT_EQ(1u, vecOpen.size());
    /* The row learnt its progress while written, short of the live edge by
     * at most the update pace. */
    EXPECT_GE(vecOpen[0].u32End, static_cast<uint32_t>(kT0 + 6));
    const std::string strTs = vecOpen[0].strPath;
    DRV_SRCrash();
    /* What the crash leaves: index records of frames not in the file, a
     * torn record, a torn TS packet. */
    {
        std::ofstream ofsIdx(strTs.substr(0, strTs.size() - 3) + ".idx", std::ios::binary | std::ios::app);
        uint8_t au8[16 + 7] = {};
        const uint32_t u32Sec = kT0 + 30;
        const uint64_t u64Off = 1ull << 40;
        memcpy(au8, &u32Sec, 4);
        memcpy(au8 + 8, &u64Off, 8);
        ofsIdx.write(reinterpret_cast<const char *>(au8), sizeof(au8));
        std::ofstream ofsTs(strTs, std::ios::binary | std::ios::app);
        ofsTs.write("\x47\x41\x00\x10", 4);
    }
    auto vecAfter = DRV_SRSegments(); /* mounts, repairs */
    ASSERT_EQ(1u, vecAfter.size());
    EXPECT_EQ(strTs, vecAfter[0].strPath);
    const uint32_t u32Newest = NewestIndexed(strTs);
    EXPECT_LT(u32Newest, static_cast<uint32_t>(kT0 + 30));
    /* The file is synced at key frames at least 2 s apart, so a crash
     * loses at most those 2 s and one key-frame interval (1 s here): which
     * key frame a sync falls on depends on when the pump ran. */
    EXPECT_GE(u32Newest + 3, static_cast<uint32_t>(kT0 + 9)) << "more than 3 s lost";
    EXPECT_EQ(u32Newest, vecAfter[0].u32End);
    auto vecR = Query(kResCh1, kT0 - 10, kT0 + 100);
    ASSERT_EQ(1u, vecR.size());
    EXPECT_EQ(u32Newest, vecR[0].u32End);
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);
    /* Recording goes on after the restart in a segment of its own. */
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(3000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    EXPECT_EQ(2u, DRV_SRSegments().size());
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);
}

/* Files and rows that disagree after a crash: each case is put on disk and
 * the disk mounted again. */
TEST_F(StorDrv, MountAdoptsOrRemovesFilesWithoutRowsAndDropsRowsWithoutFiles)
{
    RecordOne(6000);
    auto vecSeg = DRV_SRSegments();
    ASSERT_EQ(1u, vecSeg.size());
    const std::string strDir = DRV_DiskDir(0, 0);
    const std::string strTs = vecSeg[0].strPath;
    const std::string strIdx = strTs.substr(0, strTs.size() - 3) + ".idx";
    auto Copy = [](const std::string &strFrom, const std::string &strTo) {
        std::ifstream ifs(strFrom, std::ios::binary);
        std::ofstream ofs(strTo, std::ios::binary);
        ofs << ifs.rdbuf();
    };
    DRV_SRReset();
    /* A readable orphan: adopted with the channel's res id and reasons. */
    const std::string strAdopt = "5-001-n-" + std::to_string(kT0 + 100) + "-9.ts";
    Copy(strTs, strDir + "/" + strAdopt);
    Copy(strIdx, strDir + "/" + strAdopt.substr(0, strAdopt.size() - 3) + ".idx");
    /* Orphans nothing can be made of: removed. */
    std::ofstream(strDir + "/5-002-n-" + std::to_string(kT0) + "-3.ts") << "not a stream";
    std::ofstream(strDir + "/junk.ts") << "x";
    std::ofstream(strDir + "/5-003-n-1-1.idx") << "0123456789abcdef";
    auto vecAfter = DRV_SRSegments();
    ASSERT_EQ(2u, vecAfter.size());
    EXPECT_EQ(strTs, vecAfter[0].strPath);
    EXPECT_EQ(strDir + "/" + strAdopt, vecAfter[1].strPath);
    EXPECT_EQ(kResCh1, vecAfter[1].u32ResId);
    EXPECT_EQ(vecSeg[0].u64Bits, vecAfter[1].u64Bits);
    /* Its times are its frames', whatever the name says. */
    EXPECT_EQ(vecSeg[0].u32Begin, vecAfter[1].u32Begin);
    EXPECT_EQ(vecSeg[0].u32End, vecAfter[1].u32End);
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);
    /* A row whose media file is gone: the row and its frame index go. */
    DRV_SRReset();
    ASSERT_EQ(0, unlink(strTs.c_str()));
    vecAfter = DRV_SRSegments();
    ASSERT_EQ(1u, vecAfter.size());
    EXPECT_EQ(strDir + "/" + strAdopt, vecAfter[0].strPath);
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);
}

/* The rows of a disk's index as a reader beside the store sees them, hidden
 * or not: name, begin and end. */
struct RawRow {
    std::string strName;
    uint32_t u32Begin, u32End;
};
std::vector<RawRow> RawRows(const std::string &strDir)
{
    std::vector<RawRow> vec;
    sqlite3 *pDb = nullptr;
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_open_v2((strDir + "/index.db").c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(pDb, "SELECT name, begin, end FROM segments WHERE copy = 0", -1, &pSt, nullptr) ==
            SQLITE_OK)
        while (sqlite3_step(pSt) == SQLITE_ROW)
            vec.push_back({reinterpret_cast<const char *>(sqlite3_column_text(pSt, 0)),
                           static_cast<uint32_t>(sqlite3_column_int64(pSt, 1)),
                           static_cast<uint32_t>(sqlite3_column_int64(pSt, 2))});
    EXPECT_NE(nullptr, pSt) << sqlite3_errmsg(pDb);
    sqlite3_finalize(pSt);
    sqlite3_close(pDb);
    return vec;
}

/* The overwrite hides a segment from the searches before its files go: a
 * search made at every write of the index's log (the delete of each
 * overwritten segment's row among them, its files already gone) finds no
 * record that begins in a row whose file is gone. */
TEST_F(StorFull, OverwrittenSegmentsAreHiddenBeforeTheirFilesGo)
{
    struct Probe {
        std::string strDir;
        uint32_t u32Writes = 0, u32Gone = 0; /* only the writer's thread runs the hook */
    } stProbe{DRV_DiskDir(0, 0)};
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(6000);
    DRV_SRIndexLogWriteHook(
        [](void *pv) {
            Probe &p = *static_cast<Probe *>(pv);
            p.u32Writes++;
            const std::vector<RawRow> vecRows = RawRows(p.strDir);
            for (const DRV_REC_RESULT_S &stR : Query(kResCh1, kT0 - 100, kT0 + 1000))
                p.u32Gone += std::any_of(vecRows.begin(), vecRows.end(), [&](const RawRow &r) {
                    struct stat st;
                    return r.u32Begin <= stR.u32Begin && stR.u32Begin <= std::max(r.u32Begin, r.u32End) &&
                           stat((p.strDir + "/" + r.strName).c_str(), &st) == 0;
                })
                                 ? 0
                                 : 1;
        },
        &stProbe);
    const std::string strFirst = RawRows(stProbe.strDir).at(0).strName;
    m_pFeed->Play(6000);
    DRV_SRIndexLogWriteHook(nullptr, nullptr);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    EXPECT_NE(strFirst, RawRows(stProbe.strDir).at(0).strName) << "nothing was overwritten";
    EXPECT_GT(stProbe.u32Writes, 6u);
    EXPECT_EQ(0u, stProbe.u32Gone) << "searches that found a record of a gone file, of " << stProbe.u32Writes;
}

/* A full file system refuses the index the deletes of overwriting: the
 * oldest segments' files go, their rows stay behind, and no search may
 * find them. A crash (kill -9) with such deletes pending, then a restart
 * while the file system is still full, whose repair at mount cannot drop
 * those rows either, twice; then the file system takes writes again and
 * recording goes on. Throughout, every record a search finds begins in a
 * row whose file is there; once writes succeed no row is without its
 * file. */
TEST_F(StorFull, NoRecordOfAGoneFileAcrossCrashesOnAFullFileSystem)
{
    /* 3 s segments (a key frame a second): a segment's row is written at
     * its open and 2 s on; the disk holds not quite three segments, so the
     * overwrite deletes the oldest as the third one ends. A file system
     * that fills once the row was written 2 s on refuses that delete. */
    Start({"disks=1", "disk0.size_mb=1", "disk1.size_mb=0", "disk_count_scale=4", "stor_segment_s=3"});
    LogTrap stLog;
    const std::string strDir = DRV_DiskDir(0, 0);
    const auto Gone = [&] {
        std::vector<RawRow> vec;
        for (const RawRow &r : RawRows(strDir)) {
            struct stat st;
            if (stat((strDir + "/" + r.strName).c_str(), &st) != 0)
                vec.push_back(r);
        }
        return vec;
    };
    /* the records a search finds that begin in no row whose file is there */
    const auto FoundGone = [&](const char *pszWhen) {
        const std::vector<RawRow> vecRows = RawRows(strDir);
        for (const DRV_REC_RESULT_S &stR : Query(kResCh1, kT0 - 100, kT0 + 1000)) {
            const bool bHasFile = std::any_of(vecRows.begin(), vecRows.end(), [&](const RawRow &r) {
                struct stat st;
                return r.u32Begin <= stR.u32Begin && stR.u32Begin <= std::max(r.u32Begin, r.u32End) &&
                       stat((strDir + "/" + r.strName).c_str(), &st) == 0;
            });
            EXPECT_TRUE(bHasFile) << pszWhen << ": found " << stR.u32Begin << "-" << stR.u32End
                                  << ", a record of no file";
        }
    };
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(17200); /* the disk is full: each segment takes the oldest one's room */
    ASSERT_GT(RawRows(strDir).at(0).u32Begin, static_cast<uint32_t>(kT0)) << "nothing was overwritten";
    ASSERT_TRUE(Gone().empty());
    DRV_SRIndexFull(true);
    m_pFeed->Play(1600); /* the segment's turn at 18 s fails too */
    ASSERT_FALSE(Gone().empty()) << "no delete was refused";
    FoundGone("deletes refused");
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        DRV_SRCrash();
        FoundGone("after a restart on the full file system"); /* the query mounts the disk */
        EXPECT_FALSE(Gone().empty()) << "the repair wrote on a full file system";
    }
    EXPECT_EQ(2u, stLog.Count("its repair at mount could not be written"));

    DRV_SRIndexFull(false);
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(3000);
    FoundGone("writes succeed again");
    EXPECT_TRUE(Gone().empty()) << "rows without their files while writes succeed: " << Gone().size();
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    ExpectIndexMatchesFiles(*m_pRoot, 0, 4);
}

/* Four channels on one small disk, segments far longer than the disk
 * holds: every row is being written when the disk fills. Overwrite closes
 * the oldest open segment and takes it, never unlinks a file in use, and
 * every channel keeps recording. */
TEST_F(StorFull, OverwriteNeverDeletesAnOpenSegment)
{
    Start({"disks=1", "disk0.size_mb=1", "disk1.size_mb=0", "disk_count_scale=4", "stor_segment_s=300"});
    std::vector<std::unique_ptr<StorFeeder>> vecFeed;
    for (uint8_t c = 0; c < 4; c++) {
        if (c != 0) {
            DRV_SRSourceSet(static_cast<uint8_t>(c + 1), 1, kMixer + c);
            vecFeed.push_back(std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer + c));
        }
        ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block(c)));
        ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block(c)));
    }
    std::set<std::string> setSeen;
    for (int t = 0; t < 60; t++) {
        for (auto &p : vecFeed)
            p->SendFrame();
        m_pFeed->Play(400);
        /* A row's file exists as long as the row does. */
        for (const DRV_SEGMENT_INFO_S &s : DRV_SRSegments()) {
            struct stat st;
            ASSERT_EQ(0, stat(s.strPath.c_str(), &st)) << "row without file at turn " << t << ": " << s.strPath;
            setSeen.insert(s.strPath);
        }
    }
    EXPECT_GT(setSeen.size(), DRV_SRSegments().size()) << "nothing was overwritten";
    /* A segment the overwrite closed under channel 1 is followed by a new
     * one at its next key frame (every second): whether the last turns
     * closed one depends on the bytes each frame took. */
    m_pFeed->Play(1200);
    for (uint8_t c = 0; c < 4; c++)
        ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block(c)));
    for (uint8_t c = 1; c < 4; c++)
        DRV_SRSourceSet(static_cast<uint8_t>(c + 1), 1, 0);
    /* Channel 1 still has its newest seconds. */
    auto vecR = Query(kResCh1, kT0 - 10, kT0 + 100);
    ASSERT_FALSE(vecR.empty());
    EXPECT_GE(vecR.back().u32End + 2, static_cast<uint32_t>(SYS_ClockRealTimeSec()));
    ExpectIndexMatchesFiles(*m_pRoot, 0, 4);
}

/* A media file that cannot grow (the process's file-size limit stands in
 * for a failing disk): the stream says it is not recording, the segment is
 * closed with what reached the disk, nothing is left without a row, and
 * recording comes back by itself once writes succeed. */
TEST_F(StorDrv, WriteFailureStopsRecordingUntilWritesSucceed)
{
    Start({"disks=1", "disk1.size_mb=0"});
    LogTrap stLog;
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(2000);
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_CAM_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(0u, stQ.u8State);
    auto vecBefore = DRV_SRSegments();
    ASSERT_EQ(1u, vecBefore.size());
    struct stat stTs;
    ASSERT_EQ(0, stat(vecBefore[0].strPath.c_str(), &stTs));
    struct rlimit stOld;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &stOld));
    auto *pfnOld = signal(SIGXFSZ, SIG_IGN);
    struct rlimit stLim = stOld;
    stLim.rlim_cur = static_cast<rlim_t>(stTs.st_size) + 64 * 1024; /* this segment fails soon */
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stLim));
    m_pFeed->Play(8000);
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    const uint8_t u8Failing = stQ.u8State;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stOld));
    signal(SIGXFSZ, pfnOld);
    EXPECT_EQ(2u, u8Failing) << "recording reported while writes fail";
    m_pFeed->Play(36000); /* the retry pace is bounded */
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(0u, stQ.u8State);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    auto vecAfter = DRV_SRSegments();
    ASSERT_GE(vecAfter.size(), 2u);
    EXPECT_GE(vecAfter.back().u32End + 2, static_cast<uint32_t>(SYS_ClockRealTimeSec()));
    EXPECT_EQ(1u, stLog.Count("Recording write failed")) << "one line per failing spell";
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);
}

/* Every way a segment ends gives its media and index files back: split at
 * its length, stopped, or abandoned by a crash (what the muxer held never
 * reaches the file, the descriptor still closes). */
/* The store takes from its taps every 200 ms of platform time, and sooner
 * once a megabyte waits in them: here the clock stands still while 2 MB
 * of media come, and they reach the disk all the same. */
TEST_F(StorDrv, AMegabyteInTheTapsWakesTheStoreBeforeItsTime)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(1000);
    const auto IdxBytes = [] {
        uint64_t u64 = 0;
        for (uint32_t u32Disk : {0u, 1u})
            if (DIR *pDir = opendir(DRV_DiskDir(0, u32Disk).c_str()); pDir != nullptr) {
                for (dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
                    const std::string strName = pEnt->d_name;
                    struct stat st {};
                    if (strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".idx") == 0 &&
                        stat((DRV_DiskDir(0, u32Disk) + "/" + strName).c_str(), &st) == 0)
                        u64 += static_cast<uint64_t>(st.st_size);
                }
                closedir(pDir);
            }
        return u64;
    };
    const auto VideoBytes = [] {
        DRV_SD_MIXER_STATS_S st{};
        return DRV_SDMixerGetStats(kMixer, &st) ? st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Bytes : 0;
    };
    /* what the last pump left in the writer's buffer reaches the file
     * only with more media: the count to beat is taken now */
    const uint64_t u64Idx = IdxBytes();
    const uint64_t u64From = VideoBytes();
    for (int i = 0; i < 20000 && VideoBytes() < u64From + 2 * DRV_SD_TAP_WAKE_BYTES; i++)
        m_pFeed->SendFrame();
    ASSERT_GE(VideoBytes(), u64From + 2 * DRV_SD_TAP_WAKE_BYTES);
    EXPECT_TRUE(WaitUntil([&] { return IdxBytes() > u64Idx; })) << "nothing was written without the clock";
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

TEST_F(StorDrv, SegmentsLeaveNoDescriptorOpen)
{
    const struct {
        const char *pszEnd;
        void (*pfnEnd)();
    } astCase[] = {
        {"stop", [] { EXPECT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block())); }},
        {"crash", [] { DRV_SRCrash(); }},
    };
    for (const auto &stCase : astCase) {
        SCOPED_TRACE(stCase.pszEnd);
        Start({"stor_segment_s=2"});
        DRV_SRReset();
        const size_t ulBefore = TestCountOpenFds();
        Start({"stor_segment_s=2"});
        ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
        ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
        m_pFeed->Play(7000);
        EXPECT_GE(DRV_SRSegments().size(), 3u) << "no split by length";
        stCase.pfnEnd();
        DRV_SRReset();
        EXPECT_EQ(ulBefore, TestCountOpenFds());
    }
}

/* A camera that stalls, then delivers what it held at once: its clock runs
 * ahead, is re-anchored back, and the rows still follow each other in time. */
TEST_F(StorDrv, RowsStayInTimeOrderAfterStallsAndBursts)
{
    for (uint32_t u32StallMs : {2500u, 5000u}) {
        SCOPED_TRACE(u32StallMs);
        Start({"stor_segment_s=2"});
        ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
        ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
        m_pFeed->Play(3000);
        StorFeeder::Silence(u32StallMs);
        for (uint32_t i = 0; i < u32StallMs / 40; i++)
            m_pFeed->SendFrame();
        DRV_SRPump();
        m_pFeed->Play(5000);
        ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
        auto vecSeg = DRV_SRSegments(); /* both disks: in time order */
        std::sort(vecSeg.begin(), vecSeg.end(), [](const DRV_SEGMENT_INFO_S &a, const DRV_SEGMENT_INFO_S &b) {
            return a.u32Begin != b.u32Begin ? a.u32Begin < b.u32Begin : a.u32End < b.u32End;
        });
        ASSERT_GE(vecSeg.size(), 2u);
        for (size_t i = 0; i < vecSeg.size(); i++) {
            EXPECT_LE(vecSeg[i].u32Begin, vecSeg[i].u32End) << i;
            if (i > 0) {
                EXPECT_LE(vecSeg[i - 1].u32End, vecSeg[i].u32Begin) << i;
            }
        }
    }
}

/* A store that falls behind (its disk or its machine busy for seconds)
 * writes each frame at the time it arrived: no hole where it stalled, no
 * burst where it caught up. */
TEST_F(StorDrv, FramesKeepTheirArrivalTimesWhenTheStoreFallsBehind)
{
    Start({"stor_segment_s=60"});
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(3000);
    DRV_SRHold(true);
    for (uint32_t i = 0; i < 5000 / 40; i++) {
        m_pFeed->SendFrame();
        SYS_ClockAdvance(40);
    }
    DRV_SRHold(false);
    DRV_SRPump();
    m_pFeed->Play(2000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    auto vecSeg = DRV_SRSegments();
    ASSERT_EQ(1u, vecSeg.size());
    const std::vector<int64_t> vecMs = IndexedMs(vecSeg[0].strPath);
    ASSERT_GE(vecMs.size(), 240u);
    for (size_t i = 1; i < vecMs.size(); i++) {
        EXPECT_GE(vecMs[i], vecMs[i - 1]) << i;
        EXPECT_LE(vecMs[i] - vecMs[i - 1], 80) << i; /* 40 ms a frame */
    }
    EXPECT_NEAR(10000, vecMs.back() - vecMs.front(), 200);
}

/* The index's write-ahead log is copied back into the database (by the
 * store's checkpoint thread, not by the recording's writer): once the log
 * has grown past its mark the database file holds the rows. */
TEST_F(StorDrv, IndexLogIsCheckpointedBesideTheRecording)
{
    Start({"stor_segment_s=1", "stor_index_checkpoint_pages=16"});
    const std::string strDb = DRV_DiskDir(0, 0) + "/index.db";
    const auto Read = [](const std::string &strPath) {
        std::ifstream ifs(strPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    const std::string strBefore = Read(strDb);
    /* a segment a second, each a row added and finished: past the log's
     * mark of 16 pages */
    m_pFeed->Play(20000);
    struct stat stWal {};
    ASSERT_EQ(0, stat((strDb + "-wal").c_str(), &stWal));
    EXPECT_GE(stWal.st_size, 16 * 4096);
    /* what only a checkpoint writes */
    EXPECT_TRUE(WaitUntil([&] { return Read(strDb) != strBefore; })) << "the log never reached the database";
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    EXPECT_GE(DRV_SRSegments().size(), 15u);
}

/* The number in a log text after strBefore ("... 100 of them ..."), -1 when
 * there is none. */
long NumberAfter(const std::string &strText, const std::string &strBefore)
{
    const size_t ul = strText.find(strBefore);
    return ul == std::string::npos ? -1 : strtol(strText.c_str() + ul + strBefore.size(), nullptr, 10);
}

/* Writes the checkpoint's quiet passes cannot hold back (a client locking
 * and unlocking a file as fast as it can) spoil every pass, so the log
 * never started over: the writer now starts it over itself at its next
 * commit. A search that keeps reading the old log keeps it from starting
 * over: the checkpoint finds it, or the writer's try waits for it a tenth
 * of a second at most (the lock is answered all the same); one line says
 * so and how long no forced start over comes. Until then none holds the
 * writer, however many checkpoints the writes spoil; each miss in a row
 * doubles the pause. Once the search is gone the next try truncates the
 * log (one line). No write is lost on the way. */
TEST_F(StorDrv, WritesSpoilingEveryQuietPassHaveTheWriterStartTheLogOver)
{
    Start({"disks=1", "stor_index_checkpoint_pages=4", "stor_sync_delay_ms=50"});
    LogTrap stLog;
    const std::vector<DRV_SEGMENT_INFO_S> vecSeg = RecordOne(3000);
    ASSERT_FALSE(vecSeg.empty());
    std::shared_ptr<StorIndexLog> pLog;
    {
        std::lock_guard<std::mutex> lk(StorGet().mtx);
        pLog = StorGet().vecDisks.at(0)->pLog;
    }
    ASSERT_NE(nullptr, pLog);
    DRV_LOCK_FILE_SET_S stSet{};
    const std::string strName = vecSeg[0].strPath.substr(vecSeg[0].strPath.rfind('/') + 1);
    memcpy(stSet.szName, strName.data(), std::min(strName.size(), sizeof(stSet.szName) - 1));
    const auto Toggle = [&] {
        stSet.u32Lock ^= 1;
        EXPECT_EQ(0u, DRV_DiskCtl(DRV_DISK_LOCK_FILE_SET, &stSet, sizeof(stSet)));
    };
    const char *const pszMissed = "no forced start over for ";
    const char *const pszForced = "was started over by the writer";
    const auto Missed = [&] {
        std::vector<std::string> vec;
        for (const std::string &str : stLog.Texts())
            if (str.find(pszMissed) != std::string::npos)
                vec.push_back(str);
        return vec;
    };
    /* a forced try that gave up says how long it waited */
    const auto WaitedAtMost = [](const std::string &str, long s32Ms) {
        return str.find("waiting for searches") == std::string::npos || NumberAfter(str, "ms, ") <= s32Ms;
    };

    /* a search's read of the log that does not end */
    const std::string strDb = DRV_DiskDir(0, 0) + "/index.db";
    sqlite3 *pReader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(strDb.c_str(), &pReader, SQLITE_OPEN_READONLY, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pReader, "BEGIN; SELECT COUNT(*) FROM segments", nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitUntil([&] {
        Toggle();
        return !Missed().empty();
    })) << "the search holding the log went unnoticed";
    ASSERT_EQ(1u, Missed().size());
    EXPECT_EQ(2000, NumberAfter(Missed()[0], pszMissed)) << Missed()[0];
    EXPECT_TRUE(WaitedAtMost(Missed()[0], 100)) << Missed()[0] << ": the writer waited past its bound";

    /* the platform clock stands still: three more checkpoints spoiled by
     * the writes, and not one forced try */
    const uint64_t u64Ckpts = pLog->u64Checkpoints.load();
    EXPECT_TRUE(WaitUntil([&] {
        Toggle();
        return pLog->u64Checkpoints.load() >= u64Ckpts + 3;
    })) << "no checkpoint ran";
    EXPECT_EQ(1u, Missed().size()) << "a forced try within the pause: " << Missed().back();
    /* past the pause, with the search still there: another miss, a pause
     * twice as long */
    SYS_ClockAdvance(2000);
    EXPECT_TRUE(WaitUntil([&] {
        Toggle();
        return Missed().size() >= 2;
    })) << "nothing tried after the pause";
    ASSERT_EQ(2u, Missed().size());
    EXPECT_EQ(4000, NumberAfter(Missed()[1], pszMissed)) << Missed()[1];
    EXPECT_TRUE(WaitedAtMost(Missed()[1], 100)) << Missed()[1] << ": the writer waited past its bound";
    EXPECT_EQ(0u, stLog.Count(pszForced));

    /* the search ends: the try after the pause truncates the log */
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(pReader, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(pReader);
    SYS_ClockAdvance(4000);
    EXPECT_TRUE(WaitUntil([&] {
        Toggle();
        return stLog.Has(pszForced);
    })) << "the log never started over";
    struct stat stWal {};
    ASSERT_EQ(0, stat((strDb + "-wal").c_str(), &stWal));
    EXPECT_EQ(0, stWal.st_size);
    EXPECT_EQ(2u, Missed().size());
    EXPECT_EQ(1u, stLog.Count(pszForced));
    /* every toggle reached the index */
    const std::vector<DRV_SEGMENT_INFO_S> vecAfter = DRV_SRSegments();
    ASSERT_EQ(vecSeg.size(), vecAfter.size());
    for (const DRV_SEGMENT_INFO_S &st : vecAfter)
        EXPECT_EQ(st.strPath == vecSeg[0].strPath && stSet.u32Lock == 1, st.bLocked) << st.strPath;
}

TEST_F(StorDrv, StatusFollowsTheSourceAndResumesInNewSegment)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(2000);
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_CAM_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(0u, stQ.u8State);
    StorFeeder::Silence(4000);
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(2u, stQ.u8State);
    m_pFeed->Play(2000);
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
    EXPECT_EQ(2u, DRV_SRSegments().size());
}

/* Media that reaches no disk is no recording: a box whose slots are all
 * empty answers the stream as not recording while the camera sends. */
TEST_F(StorDrv, StatusWithoutADiskIsNotRecording)
{
    Start({"disks=1", "disk0.size_mb=0", "disk1.size_mb=0"});
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(2000);
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_CAM_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(1u, stQ.u8State);
    EXPECT_EQ(0u, stQ.u32FigD);
    EXPECT_TRUE(DRV_SRSegments().empty());
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

/* The disks are read again under another root (a process that serves one
 * root and then the next, as the suites do) while a segment is open on the
 * old one: the segment is closed whole before its disk goes, and nothing
 * later touches the disk that is gone. */
TEST_F(StorDrv, DisksReadAgainUnderAnotherRootCloseTheOpenSegmentFirst)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(3000);
    auto vecOpen = DRV_SRSegments();
    ASSERT_EQ(1u, vecOpen.size());
    const std::string strSeg = vecOpen[0].strPath;
    auto pOld = std::move(m_pRoot);
    m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"disks=1", "disk0.size_mb=256"});
    EXPECT_TRUE(DRV_SRSegments().empty()); /* the new root's disks */
    std::string strOut = Probe(strSeg, pOld->Dir());
    EXPECT_NE(std::string::npos, strOut.find("h264,320,240")) << strOut;
    EXPECT_NEAR(3.0, atof(strOut.substr(strOut.rfind('\n', strOut.size() - 2) + 1).c_str()), 0.3) << strOut;
    m_pFeed.reset();
    DRV_SRReset(); /* closes what is open: nothing is, on a disk that is gone */
    m_pRoot.reset();
}

/* A 3 s MP4 clip (parameter sets kept apart from the frames) that the
 * profile names for the analog channels, which have no mixer. */
void MakeAnalogClip(const TestRoot &stRoot)
{
    stRoot.WriteFile("/usr/share/nvrsim/.keep", "");
    TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=176x144:rate=25", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                        "-bf", "0", stRoot.Path("/usr/share/nvrsim/analog.mp4")},
                       stRoot.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMake.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stMake.Stderr();
    SYS_BoardSet("analog_clip", "/usr/share/nvrsim/analog.mp4");
}

TEST_F(StorDrv, LocalAnalogChannelLoopsTheProfileClip)
{
    ASSERT_NO_FATAL_FAILURE(MakeAnalogClip(*m_pRoot));
    DRV_SRSourceSet(1, 1, 0);

    SR_STREAM_INFO_S st = Block();
    st.u8ChanType = DRV_SR_TYPE_LOCAL_MAIN;
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, st));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, st));
    StorFeeder::Silence(8000); /* the clock moves; the clip plays itself */
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_LOCAL_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(0u, stQ.u8State) << "media flows";
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, st));
    SYS_BoardSet("analog_clip", "");

    /* One segment of 8 s: the clip looped more than twice without a break. */
    auto vecSeg = DRV_SRSegments();
    ASSERT_EQ(1u, vecSeg.size());
    EXPECT_EQ(0u, vecSeg[0].u32ResId);
    const std::string strOut = Probe(vecSeg[0].strPath, m_pRoot->Dir());
    EXPECT_NE(std::string::npos, strOut.find("h264,176,144")) << strOut;
    const double dDur = atof(strOut.substr(strOut.rfind('\n', strOut.size() - 2) + 1).c_str());
    EXPECT_NEAR(8.0, dDur, 0.5) << strOut;
    auto vecR = Query(0, kT0 - 10, kT0 + 100);
    ASSERT_EQ(1u, vecR.size());
    EXPECT_NEAR(kT0, vecR[0].u32Begin, 1);
    EXPECT_NEAR(kT0 + 8, vecR[0].u32End, 1);
    /* Frame times rise by one frame each, across the loop's seams. */
    std::ifstream ifs(vecSeg[0].strPath.substr(0, vecSeg[0].strPath.size() - 3) + ".idx", std::ios::binary);
    int64_t s64Prev = -1;
    uint32_t u32Frames = 0;
    for (uint8_t au8[16]; ifs.read(reinterpret_cast<char *>(au8), sizeof(au8)); u32Frames++) {
        uint32_t au32[2];
        memcpy(au32, au8, 8);
        const int64_t s64Ms = int64_t{au32[0]} * 1000 + au32[1];
        if (s64Prev >= 0) {
            EXPECT_NEAR(40, s64Ms - s64Prev, 2) << "frame " << u32Frames;
        }
        s64Prev = s64Ms;
    }
    EXPECT_NEAR(200u, u32Frames, 6);
}

/* The recording path calls no libav: with the driver's libav table
 * refused, a camera records a segment ffprobe reads, while a local analog
 * channel, whose clip only libav reads, has nothing to record. */
TEST_F(StorDrv, CameraRecordsWithoutLibav)
{
    struct AvOff {
        AvOff() { DrvAvFailForTest(true); }
        ~AvOff() { DrvAvFailForTest(false); }
    } stOff;
    auto vecSeg = RecordOne(3000);
    ASSERT_EQ(1u, vecSeg.size());
    EXPECT_NE(std::string::npos, Probe(vecSeg[0].strPath, m_pRoot->Dir()).find("h264,320,240"));
    ExpectIndexMatchesFiles(*m_pRoot, 0, 1);

    ASSERT_NO_FATAL_FAILURE(MakeAnalogClip(*m_pRoot));
    SR_STREAM_INFO_S st = Block();
    st.u8ChanType = DRV_SR_TYPE_LOCAL_MAIN;
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, st));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, st));
    StorFeeder::Silence(3000);
    SR_STATUS_QUERY_S stQ{};
    stQ.au8Chan[0] = DRV_SR_TYPE_LOCAL_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_QUERY_STATUS, &stQ, sizeof(stQ)));
    EXPECT_EQ(2u, stQ.u8State) << "a clip read without libav";
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, st));
    SYS_BoardSet("analog_clip", "");
    EXPECT_TRUE(Query(0, kT0 - 10, kT0 + 100).empty());
}

} // namespace

/* ---- Disk alarms of the store ------------------------------------------
 * Near full (410/1410) and full (411) of a disk group through many turns
 * of recording, as the module the store raises its reports through sees
 * them. */

namespace {

/* Group 1's recording store, the source of 410, 1410 and 411. */
constexpr uint8_t kGroup1Store[8] = {17, 0, 0, 0, 10, 0, 0, 1};

/* 2 MB disks, every byte counted 4 times, 1 s segments: a segment is some
 * 7 % of a disk, so each overwrite turn frees more than the 5 % between
 * full and the high mark and less than the 10 % to the low mark. */
class StorAlarms : public StorDrv {
protected:
    void SetUp() override { StartDisks(1, 2); }
    void StartDisks(uint32_t u32Disks, uint32_t u32Mb)
    {
        const std::string strMb = std::to_string(u32Mb);
        Start({"disks=" + std::to_string(u32Disks), "disk0.size_mb=" + strMb,
               u32Disks > 1 ? "disk1.size_mb=" + strMb : "disk1.size_mb=0", "disk_count_scale=4", "stor_segment_s=1"});
        m_pWatch = std::make_unique<FakeModule>("storwatch", FakeModule::Mode::Answer);
        m_pWatch->TakeEvents(DRV_ALARM_EV_MAJOR, DRV_ALARM_EV_REPORT);
        DRV_SRSetEventSender(m_pWatch->Handle());
    }
    void TearDown() override
    {
        DRV_SRSetEventSender(0);
        m_pWatch.reset();
        StorDrv::TearDown();
    }
    /* The alarm types reported so far, each from group 1's store. */
    std::vector<uint16_t> Types()
    {
        EXPECT_TRUE(ModSettled(m_pWatch->Handle()));
        std::vector<uint16_t> vec;
        for (const std::vector<uint8_t> &v : m_pWatch->Events()) {
            DRV_ALARM_REPORT_S st{};
            EXPECT_EQ(sizeof(st), v.size());
            memcpy(&st, v.data(), std::min(sizeof(st), v.size()));
            EXPECT_EQ(0, memcmp(kGroup1Store, st.au8ResCode, sizeof(kGroup1Store))) << st.u16AlarmType;
            vec.push_back(st.u16AlarmType);
        }
        return vec;
    }
    static void Format(uint32_t u32Slot)
    {
        DRV_DISK_SLOT_S st{u32Slot, 0};
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_FORMAT, &st, sizeof(st)));
    }
    static void Restart()
    {
        ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
        ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    }
    std::unique_ptr<FakeModule> m_pWatch;
};

/* Overwrite (strategy 0): once full, every second frees the oldest
 * segment and fills it again. That swing is not an end: one 410 over
 * many turns. A format brings the use under the low mark: 1410 with the
 * next write, and 410 again when the disk fills again. */
TEST_F(StorAlarms, NearFullOnceAcrossOverwriteTurns)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(45000);
    const std::vector<DRV_SEGMENT_INFO_S> vecSeg = DRV_SRSegments();
    ASSERT_FALSE(vecSeg.empty());
    EXPECT_GE(vecSeg.front().u32Begin, static_cast<uint32_t>(kT0 + 20)) << "twenty turns and more";
    EXPECT_EQ(std::vector<uint16_t>{410}, Types());

    Format(0);
    m_pFeed->Play(4000);
    EXPECT_EQ((std::vector<uint16_t>{410, 1410}), Types());
    m_pFeed->Play(20000);
    EXPECT_EQ((std::vector<uint16_t>{410, 1410, 410}), Types());
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

/* Strategy 1 stops writing on a full disk: 410, then 411 once, also when
 * the stream starts again on the full disk. After a format the disk may
 * fill and raise both again. */
TEST_F(StorAlarms, FullOncePerFillingUnderStrategyOne)
{
    DRV_U32_S stStg{1};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stStg, sizeof(stStg)));
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(20000);
    EXPECT_EQ((std::vector<uint16_t>{410, 411}), Types());
    Restart();
    m_pFeed->Play(3000);
    EXPECT_EQ((std::vector<uint16_t>{410, 411}), Types());

    Format(0);
    m_pFeed->Play(3000);
    Restart();
    m_pFeed->Play(2000);
    EXPECT_EQ((std::vector<uint16_t>{410, 411, 1410}), Types());
    m_pFeed->Play(20000);
    EXPECT_EQ((std::vector<uint16_t>{410, 411, 1410, 410, 411}), Types());
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

/* Two 4 MB disks: the group's oldest segment may lie on the other disk
 * than the full one, so one overwrite turn may free three segments, under
 * 5 % of the group's room still. */
class StorAlarmsTwoDisks : public StorAlarms {
protected:
    void SetUp() override { StartDisks(2, 4); }
};

/* Two disks in group 1 share its one alarm: it goes on when both are
 * nearly full, and a format of one of them (half the group's room free)
 * ends it at the next write, whichever disk takes it. */
TEST_F(StorAlarmsTwoDisks, OneAlarmForTheDisksOfAGroup)
{
    ASSERT_EQ(0u, Sr(DRV_SR_SETUP_STREAM, Block()));
    ASSERT_EQ(0u, Sr(DRV_SR_START_STREAM, Block()));
    m_pFeed->Play(100000);
    uint32_t au32PerDisk[2] = {};
    for (const DRV_SEGMENT_INFO_S &st : DRV_SRSegments())
        au32PerDisk[st.strPath.rfind(DRV_DiskDir(0, 1) + "/", 0) == 0 ? 1 : 0]++;
    EXPECT_GT(au32PerDisk[0], 4u);
    EXPECT_GT(au32PerDisk[1], 4u);
    EXPECT_EQ(std::vector<uint16_t>{410}, Types());

    Format(1);
    m_pFeed->Play(4000);
    EXPECT_EQ((std::vector<uint16_t>{410, 1410}), Types());
    ASSERT_EQ(0u, Sr(DRV_SR_STOP_STREAM, Block()));
}

} // namespace
