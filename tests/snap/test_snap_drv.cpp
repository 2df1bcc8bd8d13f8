/*
 * The simulated picture store on the virtual clock: a grab task turns the
 * newest key frame of a camera's mixer into JPEGs of the asked size every
 * interval (ImageMagick reads them), the index answers searches by
 * channel, time and type, paged, and reads pictures back; the picture
 * quota, a move to another disk group and a channel's deletion.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "platform/bp/bp_mod.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Start() puts the virtual clock here, in seconds. The default search window of Search() runs from
// ten seconds before it to 100000 seconds after it, so pictures taken by a test of a few virtual
// seconds fall inside.
constexpr int64_t kT0 = 1797000000;
// The feeder and the channel's source must carry the same mixer id. A channel whose source is
// another id gets no key frame and so no picture.
constexpr uint64_t kMixer = 0x5200;

// Fills a start or update block that the driver accepts as it stands. The bad-block cases change
// one argument at a time, so a refusal can only come from that argument.
DRV_SNAP_GRAB_PARA_S Grab(uint64_t u64Type, uint32_t u32W = 704, uint32_t u32H = 576, uint32_t u32Ms = 2000,
                          uint32_t u32Chl = 1)
{
    DRV_SNAP_GRAB_PARA_S st{};
    // Grab channel ids count from the base for channel 1, so channel 2 is the base plus 1. Picture
    // channel ids are built differently, as the base plus the channel number, and the two must not
    // be swapped.
    st.u32ChlId = DRV_SNAP_GRAB_CHL_BASE + u32Chl - 1;
    st.u64Type = u64Type;
    st.u32Width = u32W;
    st.u32Height = u32H;
    st.u8Quality = 12;
    st.u32IntervalMs = u32Ms;
    // With this value the grab runs on until it is stopped. A test that wants a counted grab
    // overwrites it with the number of pictures, such as 3.
    st.u32Word28 = 0xFFFFFFFF;
    st.u32ChlNo = u32Chl;
    st.u32Word44 = 1;
    return st;
}

// Takes the block by value, so the task id the driver writes back is lost. Tests that need the id
// call DRV_SnapCtl on a block of their own.
uint32_t Snap(uint32_t u32Cmd, DRV_SNAP_GRAB_PARA_S st)
{
    return DRV_SnapCtl(u32Cmd, &st, sizeof(st));
}

// Builds the storage setup of channel 1. The same command sets the quota, moves the pictures to
// the target group or deletes the channel, depending on u32Cap, pszTarget and u32Del.
DRV_SNAP_STOR_S StorBlock(uint32_t u32Cap, const char *pszTarget, uint32_t u32Del = 0, uint32_t u32DiskCmd = 1)
{
    DRV_SNAP_STOR_S st{};
    snprintf(st.szResCode, sizeof(st.szResCode), "001");
    // Type 19 and id 1 name the same channel that ChanUsed() packs into one word, so a quota set
    // here is the one read back there.
    st.u8ChanType = 19;
    st.u8ChanId = 1;
    st.u32Cap = u32Cap;
    st.bIsDelIPC = u32Del;
    st.u32DiskCmd = u32DiskCmd;
    snprintf(st.szNewGroup, sizeof(st.szNewGroup), "%s", pszTarget);
    return st;
}

// Holds copies of the result and the pictures, so it outlives the query block that Search() frees
// on return.
struct Found {
    DRV_SNAP_RESULT_S stRes;
    std::vector<DRV_SNAP_PIC_INFO_S> vecPics;
};

// A mask of 0 together with u32Any = 1 finds pictures of whatever type, which the tests use for
// counting. Both ends of the time window are included: a window from a picture's second to the
// same second finds that picture.
Found Search(uint64_t u64Mask, uint32_t u32Any, uint32_t u32Index = 0, uint32_t u32Num = 100, uint32_t u32Chl = 1,
             uint32_t u32Begin = kT0 - 10, uint32_t u32End = kT0 + 100000)
{
    auto pst = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pst.get(), 0, sizeof(*pst));
    snprintf(pst->stCond.szHost, sizeof(pst->stCond.szHost), "001");
    pst->stCond.u32ChlNum = 1;
    pst->stCond.au32ChlId[0] = DRV_SNAP_PIC_CHL_BASE + u32Chl;
    pst->stCond.u64TypeMask = u64Mask;
    pst->stCond.u32MatchAny = u32Any;
    pst->stCond.u32Begin = u32Begin;
    pst->stCond.u32End = u32End;
    pst->u32Index = u32Index;
    pst->u32Num = u32Num;
    EXPECT_EQ(0u, DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pst.get(), sizeof(*pst)));
    // Copies u32Count entries, the size of this page, and not u32Total, which counts the matches
    // over all pages and can be larger.
    return Found{pst->stResult, std::vector<DRV_SNAP_PIC_INFO_S>(pst->astPic, pst->astPic + pst->stResult.u32Count)};
}

// Returns the bytes the store charges to channel 1, already multiplied by disk_count_scale. The
// quota test compares them with its own scaled sum.
uint64_t ChanUsed(bool *pbOver = nullptr)
{
    DRV_CHAN_USED_S st{};
    // The channel type sits in the top byte and the channel id below it: type 19 and id 1 give
    // 0x13000001.
    st.u32ChanId = (19u << 24) | 1;
    snprintf(st.szGroup, sizeof(st.szGroup), "001");
    EXPECT_EQ(0u, DRV_DiskCtl(DRV_DISK_CHAN_USED, &st, sizeof(st)));
    if (pbOver != nullptr)
        *pbOver = st.u32OverQuota != 0;
    return st.u64Used;
}

// SetUp() starts a board with the default options. A test that needs another board calls Start()
// again, which takes the first one down before building the second.
class SnapDrv : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(std::vector<std::string> vecExtra)
    {
        std::vector<std::string> vec = std::move(vecExtra);
        for (std::string str : {"disks=3", "disk0.size_mb=256", "disk1.size_mb=256", "digital_channels=4",
                                "support_snap=1", "snap_channels=4", "snap_min_gap_ms=1000"}) {
            // The key keeps its equals sign, so "disks=" cannot match an option such as
            // "disk0.size_mb=". A default is dropped when the test gave the same key: with
            // "disk0.size_mb=10000000" passed in, the default of 256 is not added.
            const std::string strKey = str.substr(0, str.find('=') + 1);
            if (std::none_of(vec.begin(), vec.end(), [&](const std::string &v) { return v.rfind(strKey, 0) == 0; }))
                vec.push_back(str);
        }
        // On a second call this is the feeder of the previous board. It goes before the drivers
        // are reset and before the root that holds its clip is removed.
        m_pFeed.reset();
        DRV_SnapReset();
        DRV_SRReset();
        m_pRoot.reset(); /* the old root lets go of the prefix before the new one takes it */
        m_pRoot = std::make_unique<TestRoot>(vec);
        // The mode is set before the time, so that kT0 lands on the virtual clock. From here on
        // time moves only as the test plays or advances it, which is what makes picture counts
        // predictable.
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kT0);
        DRV_SRSourceSet(1, 1, kMixer);
        // The clip is looked up in the new root's directory, so the root must exist by now.
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
    }
    void TearDown() override
    {
        m_pFeed.reset();
        DRV_SnapReset();
        DRV_SRReset();
        // Channels 2 and 3 are detached as well, because the search over several channels attaches
        // them to the mixer. A source left behind would give the next test pictures it does not
        // expect.
        for (uint8_t u8Chl : {1, 2, 3})
            DRV_SRSourceSet(u8Chl, 1, 0);
        DRV_FaultClearAll();
    }
    /* Plays the camera, running the due grabs every 200 ms. */
    void Play(uint32_t u32Ms)
    {
        // The time is rounded up to whole steps of 200 ms: Play(300) runs two steps and moves 400
        // ms. The feeder plays before the pump, so a grab that falls due can use the key frame
        // that has just arrived.
        for (uint32_t i = 0; i < u32Ms; i += 200) {
            m_pFeed->Play(200);
            DRV_SnapPump();
        }
    }
    std::string Identify(const std::string &strPath)
    {
        TestProcess st({TestWhich("identify"), "-format", "%m %w %h", strPath}, m_pRoot->Dir());
        // Starts at -1 so that a process that never ended also fails the exit code check below.
        int s32Code = -1;
        EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << st.Stderr();
        return st.Stdout();
    }
    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<StorFeeder> m_pFeed;
};

TEST_F(SnapDrv, TimedGrabStoresJpegsOfTheEntrySizeEveryInterval)
{
    DRV_SNAP_GRAB_PARA_S st = Grab(DRV_SNAP_TYPE_TIMED);
    // Called on the local block rather than through Snap(), because the driver writes the new task
    // id into it.
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st)));
    EXPECT_NE(0u, st.u32TaskId);
    Play(10000);
    Found f = Search(DRV_SNAP_TYPE_TIMED, 1);
    /* A key frame every second; one picture every 2 s after the first. */
    ASSERT_GE(f.stRes.u32Total, 4u);
    // Ten seconds at one picture every 2 s give about five. One either way is allowed for where
    // the first key frame and the last interval fall.
    ASSERT_LE(f.stRes.u32Total, 6u);
    // Holds because the default page of 100 is larger than the number of pictures, so one page
    // carries them all.
    ASSERT_EQ(f.stRes.u32Total, f.vecPics.size());
    for (size_t i = 0; i < f.vecPics.size(); i++) {
        const DRV_SNAP_PIC_INFO_S &p = f.vecPics[i];
        EXPECT_EQ(DRV_SNAP_PIC_CHL_BASE + 1, p.u32ChlId);
        EXPECT_EQ(DRV_SNAP_TYPE_TIMED, p.u32PicType);
        EXPECT_EQ(704u, p.u16Width);
        if (i > 0) {
            // The spacing has to be exactly the interval. A grab that took each key frame would
            // show 1 here, and one that drifted past a key frame would show 3.
            EXPECT_EQ(2u, p.u32PicTime - f.vecPics[i - 1].u32PicTime) << i;
        }
    }
    const std::string strPath = DRV_SnapPicPath(f.vecPics[0].szName);
    ASSERT_FALSE(strPath.empty());
    EXPECT_EQ("JPEG 704 576", Identify(strPath));

    /* 8199 hands the same bytes back; a short buffer learns the size. */
    std::ifstream is(strPath, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::vector<uint8_t> vecFile((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    ASSERT_EQ(f.vecPics[0].u32PicSize, vecFile.size());
    std::vector<uint8_t> vecBuf(vecFile.size());
    DRV_SNAP_READ_S stR{};
    snprintf(stR.szName, sizeof(stR.szName), "%s", f.vecPics[0].szName);
    // One byte less than the picture needs, so the read is refused with 102. The same block
    // succeeds below once the size is right.
    stR.u32Size = static_cast<uint32_t>(vecBuf.size() - 1);
    // The block carries the buffer as a 64-bit number, so vecBuf must not be resized or freed
    // between here and the last read.
    stR.u64Buf = reinterpret_cast<uint64_t>(vecBuf.data());
    EXPECT_EQ(102u, DRV_SnapCtl(DRV_SNAP_READ_PIC, &stR, sizeof(stR)));
    stR.u32Size = static_cast<uint32_t>(vecBuf.size());
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_READ_PIC, &stR, sizeof(stR)));
    EXPECT_EQ(vecFile, vecBuf);
    // Only the name differs from the read that has just succeeded, so the 102 comes from the name:
    // one that steps out of the picture directory is refused.
    snprintf(stR.szName, sizeof(stR.szName), "../index.db");
    EXPECT_EQ(102u, DRV_SnapCtl(DRV_SNAP_READ_PIC, &stR, sizeof(stR)));

    /* Stopping ends the pictures. */
    uint32_t u32Id = DRV_SNAP_GRAB_CHL_BASE;
    // A stop names the grab channel id and not the task id that the start returned.
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_STOP_GRAB, &u32Id, sizeof(u32Id)));
    Play(4000);
    EXPECT_EQ(f.stRes.u32Total, Search(0, 1).stRes.u32Total);
}

/* A search that names several channels finds exactly their pictures, in
 * time order: what the searches of each channel alone find, merged. Ids
 * that are not picture channels name nothing. */
TEST_F(SnapDrv, SearchOfSeveralChannelsFindsTheirPicturesOnly)
{
    // Channels 2 and 3 share channel 1's mixer, so the one feeder serves three grabs with the same
    // key frames and their pictures can fall into the same second.
    for (uint8_t u8Chl : {2, 3})
        DRV_SRSourceSet(u8Chl, 1, kMixer);
    for (uint32_t u32Chl : {1u, 2u, 3u}) {
        DRV_SNAP_GRAB_PARA_S st = Grab(DRV_SNAP_TYPE_TIMED, 352, 288, 2000, u32Chl);
        ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st)));
    }
    Play(7000);
    // Takes the channel ids as they are, unlike Search(), which adds the picture base itself. That
    // lets the cases below pass ids that are no picture channels, or no ids at all.
    const auto Query = [](const std::vector<uint32_t> &vecIds) {
        auto pst = std::make_unique<DRV_SNAP_QUERY_S>();
        memset(pst.get(), 0, sizeof(*pst));
        snprintf(pst->stCond.szHost, sizeof(pst->stCond.szHost), "001");
        pst->stCond.u32ChlNum = static_cast<uint32_t>(vecIds.size());
        for (size_t i = 0; i < vecIds.size(); i++)
            pst->stCond.au32ChlId[i] = vecIds[i];
        pst->stCond.u32MatchAny = 1;
        pst->stCond.u32Begin = kT0 - 10;
        pst->stCond.u32End = kT0 + 100000;
        pst->u32Num = 100;
        EXPECT_EQ(0u, DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pst.get(), sizeof(*pst)));
        std::vector<std::pair<uint32_t, std::string>> vec;
        for (uint32_t i = 0; i < pst->stResult.u32Count; i++)
            vec.emplace_back(uint32_t{pst->astPic[i].u32PicTime}, std::string(pst->astPic[i].szName));
        // Shows that the page of 100 was large enough. Otherwise the comparison below would run on
        // a cut-off list.
        EXPECT_EQ(pst->stResult.u32Total, vec.size());
        return vec;
    };
    std::map<uint32_t, std::vector<std::pair<uint32_t, std::string>>> mapAlone;
    for (uint32_t u32Chl : {1u, 2u, 3u}) {
        mapAlone[u32Chl] = Query({DRV_SNAP_PIC_CHL_BASE + u32Chl});
        // With fewer than two pictures per channel the merge below could not tell time order from
        // channel order.
        ASSERT_GE(mapAlone[u32Chl].size(), 2u) << u32Chl;
    }
    // vecIds is what the search asks for and vecChls the channels whose pictures must come back.
    // In the third case only channel 2 answers: the plain 2 lacks the picture base, and channel 4
    // has taken no pictures. The second case lists its ids downwards to show that the answer
    // follows time and not the order asked.
    const struct {
        std::vector<uint32_t> vecIds;
        std::vector<uint32_t> vecChls;
    } astCases[] = {
        {{DRV_SNAP_PIC_CHL_BASE + 1, DRV_SNAP_PIC_CHL_BASE + 3}, {1, 3}},
        {{DRV_SNAP_PIC_CHL_BASE + 3, DRV_SNAP_PIC_CHL_BASE + 2, DRV_SNAP_PIC_CHL_BASE + 1}, {1, 2, 3}},
        {{DRV_SNAP_PIC_CHL_BASE + 2, 2, DRV_SNAP_PIC_CHL_BASE + 4}, {2}},
        {{3}, {}},
        {{}, {}},
    };
    for (const auto &c : astCases) {
        std::vector<std::pair<uint32_t, std::string>> vecWant;
        for (uint32_t u32Chl : c.vecChls)
            vecWant.insert(vecWant.end(), mapAlone[u32Chl].begin(), mapAlone[u32Chl].end());
        // Sorts by time only. Pictures of different channels taken in the same second may come
        // back in either order, so times are compared place by place below and names only as a
        // collection.
        std::stable_sort(vecWant.begin(), vecWant.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        const auto vecGot = Query(c.vecIds);
        ASSERT_EQ(vecWant.size(), vecGot.size()) << c.vecIds.size() << " ids";
        for (size_t i = 0; i < vecGot.size(); i++) {
            EXPECT_EQ(vecWant[i].first, vecGot[i].first) << i;
            if (i > 0) {
                EXPECT_LE(vecGot[i - 1].first, vecGot[i].first) << i;
            }
        }
        // A multiset and not a set, so a picture that came back twice, or in place of another,
        // would show.
        std::multiset<std::string> setWant, setGot;
        for (const auto &p : vecWant)
            setWant.insert(p.second);
        for (const auto &p : vecGot)
            setGot.insert(p.second);
        EXPECT_EQ(setWant, setGot);
    }
}

TEST_F(SnapDrv, UpdateChangesSizeAndTypeAndSearchMatchesAnyOrAll)
{
    DRV_SNAP_GRAB_PARA_S st = Grab(DRV_SNAP_TYPE_MOTION, 352, 288);
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st)));
    Play(4000);
    // Counts the pictures of the first phase, which carry the motion bit alone. Pictures taken
    // after the update carry motion and alarm input, so the two phases can be told apart by type.
    const uint32_t u32Motion = Search(0, 1).stRes.u32Total;
    ASSERT_GE(u32Motion, 1u);
    // An update passes a complete block, with the new type and size together, for the task started
    // above.
    DRV_SNAP_GRAB_PARA_S stU = Grab(DRV_SNAP_TYPE_MOTION | DRV_SNAP_TYPE_ALARM_IN, 176, 144);
    stU.u32TaskId = st.u32TaskId;
    ASSERT_EQ(0u, Snap(DRV_SNAP_UPDATE_GRAB, stU));
    Play(4000);
    const uint32_t u32All = Search(0, 1).stRes.u32Total;
    ASSERT_GT(u32All, u32Motion);

    // Wanted counts follow from the two phases. With 2 pictures before the update and 5 in all,
    // motion finds 5, alarm input finds 3, either of them finds 5 and both together find 3.
    struct Case {
        uint64_t u64Mask;
        uint32_t u32Any;
        uint32_t u32Want;
    } const astCases[] = {
        {0x2, 1, u32All},                  /* motion, any */
        {0x6, 1, u32All},                  /* motion or alarm input */
        {0x6, 0, u32All - u32Motion},      /* motion and alarm input */
        {0x4, 1, u32All - u32Motion},      /* alarm input */
        {DRV_SNAP_TYPE_TIMED, 1, 0},       /* no timed pictures */
        {0xBAE, 1, u32All},                /* every kind */
    };
    for (const Case &c : astCases)
        EXPECT_EQ(c.u32Want, Search(c.u64Mask, c.u32Any).stRes.u32Total) << std::hex << c.u64Mask << " " << c.u32Any;

    Found f = Search(0x4, 1);
    ASSERT_FALSE(f.vecPics.empty());
    // The last entry is the newest picture, taken after the update, so it has the new size.
    EXPECT_EQ("JPEG 176 144", Identify(DRV_SnapPicPath(f.vecPics.back().szName)));

    /* Pages: the window, oldest first, the total unchanged. */
    Found fAll = Search(0, 1);
    // Starts at index 1 and takes two, which must be the second and third entries of the full
    // list.
    Found fPage = Search(0, 1, 1, 2);
    EXPECT_EQ(u32All, fPage.stRes.u32Total);
    EXPECT_EQ(1u, fPage.stRes.u32First);
    ASSERT_EQ(2u, fPage.vecPics.size());
    EXPECT_STREQ(fAll.vecPics[1].szName, fPage.vecPics[0].szName);
    EXPECT_STREQ(fAll.vecPics[2].szName, fPage.vecPics[1].szName);
    // An index equal to the total lies just past the last picture. The search still succeeds and
    // returns an empty page.
    EXPECT_EQ(0u, Search(0, 1, u32All, 10).stRes.u32Count);
    /* A time window and another channel. */
    const uint32_t u32Mid = fAll.vecPics[1].u32PicTime;
    // The window is a single second, the time of the second picture. Pictures are at least a
    // second apart here, so exactly one matches.
    EXPECT_EQ(1u, Search(0, 1, 0, 100, 1, u32Mid, u32Mid).stRes.u32Total);
    EXPECT_EQ(0u, Search(0, 1, 0, 100, 2).stRes.u32Total);
}

TEST_F(SnapDrv, BadGrabBlocksAreRefusedAndNothingRuns)
{
    struct Case {
        const char *pszWhat;
        DRV_SNAP_GRAB_PARA_S st;
    } const astCases[] = {
        {"width 0", Grab(0x200, 0, 576)},
        {"height 0", Grab(0x200, 704, 0)},
        {"interval 0", Grab(0x200, 704, 576, 0)},
        {"no type", Grab(0, 704, 576)},
        {"huge", Grab(0x200, 100000, 576)},
    };
    // Each block spoils one field of an otherwise good one, and each is refused with 102 before a
    // task comes into being.
    for (const Case &c : astCases)
        EXPECT_EQ(102u, Snap(DRV_SNAP_START_GRAB, c.st)) << c.pszWhat;
    EXPECT_TRUE(DRV_SnapTasks().empty());

    ASSERT_EQ(0u, Snap(DRV_SNAP_START_GRAB, Grab(0x200, 704, 576, 300)));
    // The channel already has a grab without a count, so a second start is refused with 112 and
    // the first task keeps running.
    EXPECT_EQ(112u, Snap(DRV_SNAP_START_GRAB, Grab(0x200)));
    /* Below the minimum gap the task runs at the gap. */
    ASSERT_EQ(1u, DRV_SnapTasks().size());
    // The task was started with 300 ms, and snap_min_gap_ms of the board is 1000. The start is not
    // refused; the interval is raised.
    EXPECT_EQ(1000u, DRV_SnapTasks()[0].u32IntervalMs);
    /* An update to size 0 leaves the task as it was. */
    EXPECT_EQ(102u, Snap(DRV_SNAP_UPDATE_GRAB, Grab(0x200, 0, 576)));
    // The refused block also carried other fields. None of them may be applied in part.
    EXPECT_EQ(704u, DRV_SnapTasks()[0].u32Width);
    // The last argument is channel 2, which has no task, so the update answers 108. The stop below
    // asks for the same channel, whose grab id is the base plus 1.
    EXPECT_EQ(108u, Snap(DRV_SNAP_UPDATE_GRAB, Grab(0x200, 704, 576, 2000, 2)));
    uint32_t u32Id = DRV_SNAP_GRAB_CHL_BASE + 1;
    EXPECT_EQ(108u, DRV_SnapCtl(DRV_SNAP_STOP_GRAB, &u32Id, sizeof(u32Id)));
}

// Channel 3 is never given a source here. The start is accepted all the same, since a missing
// camera only shows when a picture falls due.
TEST_F(SnapDrv, NoKeyFrameNoPicture)
{
    /* A channel whose mixer carries nothing counts misses, stores nothing. */
    ASSERT_EQ(0u, Snap(DRV_SNAP_START_GRAB, Grab(0x200, 704, 576, 1000, 3)));
    Play(3000);
    ASSERT_EQ(1u, DRV_SnapTasks().size());
    EXPECT_EQ(0u, DRV_SnapTasks()[0].u64Pictures);
    // Three seconds at one try per second; two are enough to show that the task goes on trying
    // after its first miss.
    EXPECT_GE(DRV_SnapTasks()[0].u64Misses, 2u);
    EXPECT_EQ(0u, Search(0, 1, 0, 100, 3).stRes.u32Total);
}

// Replaces the default board. The large first disk is needed because of the scale: twelve pictures
// of about 360 MB each come to some 4.3 GB, far beyond the usual 256 MB, and the quota must be
// what limits them and not the disk.
TEST_F(SnapDrv, QuotaKeepsTheNewestPicturesAndKind19CountsThem)
{
    /* Each byte counts 20000 times: a picture of some 18 KB weighs
     * about 360 MB against a 1 GB quota. */
    Start({"disk_count_scale=20000", "disk0.size_mb=10000000", "disk1.size_mb=0"});
    // A cap of 1 stands for 1 GB, the limit the sum below is held against.
    DRV_SNAP_STOR_S stB = StorBlock(1, "001");
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SR_SETUP_SNAP, &stB, sizeof(stB)));
    ASSERT_EQ(0u, Snap(DRV_SNAP_START_GRAB, Grab(0x200, 704, 576, 1000)));
    Play(12000);
    // The task counts the pictures it took, including those the quota has removed since. At least
    // ten taken and fewer than ten found shows that old ones were dropped.
    ASSERT_GE(DRV_SnapTasks()[0].u64Pictures, 10u) << DRV_SnapTasks()[0].u64Misses;
    Found f = Search(0, 1);
    ASSERT_GE(f.stRes.u32Total, 1u);
    EXPECT_LT(f.stRes.u32Total, 10u);
    uint64_t u64Sum = 0;
    // The factor is 64 bits wide because the product can outgrow 32 bits: a picture of 215 KB
    // times 20000 is already more than 4294967295.
    for (const auto &p : f.vecPics)
        u64Sum += p.u32PicSize * 20000ull;
    EXPECT_LE(u64Sum, 1ull << 30);
    EXPECT_EQ(u64Sum, ChanUsed());
    /* The newest survive. */
    EXPECT_GE(f.vecPics.back().u32PicTime, kT0 + 10);
}

// Disk slot 1 is put into group "002" first, so there is another group to move to. A path shows
// its disk as the unit and the slot, "/0-0/" before the move and "/0-1/" after it.
TEST_F(SnapDrv, PicturesFollowTheChannelToAnotherGroupAndLeaveWithIt)
{
    DRV_DISK_PROP_S stP{};
    stP.u32Slot = 1;
    stP.u32DeuId = 0;
    stP.u32Attr = 0;
    snprintf(stP.szGroup, sizeof(stP.szGroup), "002");
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    ASSERT_EQ(0u, Snap(DRV_SNAP_START_GRAB, Grab(0x20, 320, 240, 1000)));
    Play(4000);
    Found f = Search(0, 1);
    ASSERT_GE(f.stRes.u32Total, 2u);
    const std::string strBefore = DRV_SnapPicPath(f.vecPics[0].szName);
    EXPECT_NE(std::string::npos, strBefore.find("/0-0/")) << strBefore;

    DRV_SNAP_STOR_S stB = StorBlock(0, "002");
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SR_SETUP_SNAP, &stB, sizeof(stB)));
    // The search is repeated, and the path is taken from its answer rather than from the name
    // found before the move.
    Found fMoved = Search(0, 1);
    ASSERT_EQ(f.stRes.u32Total, fMoved.stRes.u32Total);
    const std::string strAfter = DRV_SnapPicPath(fMoved.vecPics[0].szName);
    EXPECT_NE(std::string::npos, strAfter.find("/0-1/")) << strAfter;
    EXPECT_EQ("JPEG 320 240", Identify(strAfter));
    // The old file must be gone. If it stayed, the move would have been a copy and the first disk
    // would keep space that no index entry accounts for.
    EXPECT_NE(0, access(strBefore.c_str(), F_OK));
    /* New pictures go to the new group too. */
    Play(2000);
    Found fNew = Search(0, 1);
    // The grab was not restarted, so this shows that a running task follows the channel to its new
    // group.
    EXPECT_NE(std::string::npos, DRV_SnapPicPath(fNew.vecPics.back().szName).find("/0-1/"));

    /* The channel is deleted: its task, pictures and files go. */
    DRV_SNAP_STOR_S stD = StorBlock(0, "002", 1);
    // The deletion flag is set and the target is the group the channel is in now. Nothing stops
    // the grab beforehand: the deletion itself has to end the task.
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SR_SETUP_SNAP, &stD, sizeof(stD)));
    EXPECT_TRUE(DRV_SnapTasks().empty());
    EXPECT_EQ(0u, Search(0, 1).stRes.u32Total);
    EXPECT_NE(0, access(strAfter.c_str(), F_OK));
    EXPECT_EQ(0u, ChanUsed());
}

TEST_F(SnapDrv, PlaybackCacheListsThePicturesOfTheTasksRange)
{
    ASSERT_EQ(0u, Snap(DRV_SNAP_START_GRAB, Grab(0x200, 320, 240, 1000)));
    Play(6000);
    Found fAll = Search(0, 1);
    ASSERT_GE(fAll.vecPics.size(), 4u);
    // The value 7 is the number of the playback task. The driver fills in the handle when the
    // cache starts, and the list query needs it.
    DRV_SNAP_CACHE_S stC{.u32Value = 7, .u32Handle = 0};
    // No range has been set for task 7 yet, so there is nothing to list and the start answers 108.
    EXPECT_EQ(108u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC)));
    // The range runs from the second picture to the third with both ends included, which is why
    // the list below must hold exactly two.
    DRV_SnapVodRangeSet(7, 1, fAll.vecPics[1].u32PicTime, fAll.vecPics[2].u32PicTime);
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC)));
    auto pstL = std::make_unique<DRV_SNAP_LIST_S>();
    memset(pstL.get(), 0, sizeof(*pstL));
    pstL->u32Num = 100;
    pstL->u32Handle = stC.u32Handle;
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_QUERY_LIST, pstL.get(), sizeof(*pstL)));
    ASSERT_EQ(2u, pstL->stResult.u32Total);
    EXPECT_STREQ(fAll.vecPics[1].szName, pstL->astPic[0].szName);
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_END, &stC, sizeof(stC)));
    // The handle ended with its cache, so the same list query that worked before is now refused
    // with 108.
    EXPECT_EQ(108u, DRV_SnapCtl(DRV_SNAP_QUERY_LIST, pstL.get(), sizeof(*pstL)));
    // Overwrites the range of task 7 with zeros, so that it does not stay behind for another test.
    DRV_SnapVodRangeSet(7, 0, 0, 0);
}

/* Pictures a module's picture callback received. */
struct Received {
    // The fields are filled by position in the callbacks below, so their order must match there.
    uint32_t u32TaskId, u32ChlNo, u32Time;
    std::vector<uint8_t> vecJpeg;
};
// The callbacks are plain functions without a context argument, so their pictures are collected in
// globals. The test clears both before it starts.
std::vector<Received> g_vecMail, g_vecGuard;

uint32_t MailCb(const BP_GRAB_RESULT_S *p)
{
    // Copies the picture bytes into the entry, so that they can be compared with the stored file
    // after the callback has returned.
    g_vecMail.push_back({p->u32TaskId, p->u32ChlNo, p->u32Time, {p->pu8Data, p->pu8Data + p->u32Len}});
    return 0;
}
uint32_t GuardCb(const BP_GRAB_RESULT_S *p)
{
    g_vecGuard.push_back({p->u32TaskId, p->u32ChlNo, p->u32Time, {p->pu8Data, p->pu8Data + p->u32Len}});
    return 0;
}

/* A module registered with mask 0x10 gets each picture of a grab of its
 * kind, byte for byte what the store kept; a counted grab runs beside the
 * channel's own grab and ends after its pictures (or its tries). */
TEST_F(SnapDrv, CountedGrabHandsItsPicturesToTheModuleOfItsKind)
{
    g_vecMail.clear();
    g_vecGuard.clear();
    // Static, because the registered modules refer to these blocks through a pointer for as long
    // as they stay registered.
    static const BP_GRAB_CB_S s_stMail{DRV_SNAP_TYPE_LINK_MAIL, 0, MailCb, 0, 0};
    static const BP_GRAB_CB_S s_stGuard{DRV_SNAP_TYPE_RECORDING, 0, GuardCb, 0, 0};
    uint32_t hMail = 0, hGuard = 0, hPlain = 0;
    CORE_MOD_INFO_S stInfo{"mailer", 1, 0x1F, const_cast<BP_GRAB_CB_S *>(&s_stMail)};
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hMail));
    stInfo = CORE_MOD_INFO_S{"guard", 1, 0x1F, const_cast<BP_GRAB_CB_S *>(&s_stGuard)};
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hGuard));
    /* The block without the mask bit is not a callback. */
    stInfo = CORE_MOD_INFO_S{"plain", 1, 0x0F, const_cast<BP_GRAB_CB_S *>(&s_stMail)};
    // This module passes the mail block again with mask 0x0F, which lacks the bit 0x10. If it
    // counted as a callback, each mail picture would arrive twice and the three expected below
    // would be six.
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hPlain));

    DRV_SNAP_GRAB_PARA_S stTimed = Grab(DRV_SNAP_TYPE_TIMED);
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &stTimed, sizeof(stTimed)));
    DRV_SNAP_GRAB_PARA_S st = Grab(DRV_SNAP_TYPE_LINK_MAIL);
    st.u32Word28 = 3;
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st)));
    ASSERT_NE(0u, st.u32TaskId);
    // The channel has a timed grab already, yet this start is not refused with 112, because a
    // counted grab gets a task of its own.
    EXPECT_NE(stTimed.u32TaskId, st.u32TaskId);
    EXPECT_EQ(2u, DRV_SnapTasks().size());
    Play(12000);
    ASSERT_EQ(3u, g_vecMail.size());
    EXPECT_TRUE(g_vecGuard.empty());
    ASSERT_EQ(1u, DRV_SnapTasks().size()) << "the counted grab ended, the timed one runs on";
    EXPECT_EQ(stTimed.u32TaskId, DRV_SnapTasks()[0].u32TaskId);
    Found f = Search(DRV_SNAP_TYPE_LINK_MAIL, 1);
    // The timed grab stored pictures over the same seconds. The search by the mail type must leave
    // them out.
    ASSERT_EQ(3u, f.vecPics.size());
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(st.u32TaskId, g_vecMail[i].u32TaskId);
        EXPECT_EQ(1u, g_vecMail[i].u32ChlNo);
        // The callbacks ran in the order in which the search lists the pictures, so the entries
        // can be compared index by index.
        EXPECT_EQ(f.vecPics[i].u32PicTime, g_vecMail[i].u32Time);
        std::ifstream is(DRV_SnapPicPath(f.vecPics[i].szName), std::ios::binary);
        std::vector<uint8_t> vecFile((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
        EXPECT_EQ(vecFile, g_vecMail[i].vecJpeg) << i;
    }

    /* Without a camera the counted grab gives up after 2 x 3 + 2 tries. */
    DRV_SRSourceSet(1, 1, 0);
    // The type now names both modules, so a single picture would show in both lists. Both must
    // stay as they are, since the channel has no source.
    st = Grab(DRV_SNAP_TYPE_LINK_MAIL | DRV_SNAP_TYPE_RECORDING, 704, 576, 1000);
    st.u32Word28 = 3;
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st)));
    // Seven pumps a second apart are seven tries, one short of the limit, so the counted grab is
    // still there beside the timed one. The eighth try below ends it.
    for (int i = 0; i < 7; i++) {
        SYS_ClockAdvance(1000);
        DRV_SnapPump();
    }
    EXPECT_EQ(2u, DRV_SnapTasks().size());
    SYS_ClockAdvance(1000);
    DRV_SnapPump();
    EXPECT_EQ(1u, DRV_SnapTasks().size());
    EXPECT_EQ(3u, g_vecMail.size());
    EXPECT_TRUE(g_vecGuard.empty());
    // Takes the three modules out of the registry, so that no later grab calls back into this
    // test's lists.
    BP_ModResetAll();
}

} // namespace
