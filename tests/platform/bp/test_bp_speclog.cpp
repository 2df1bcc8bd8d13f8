/*
 * The special log's ring file: newest-first queries with type, time and
 * page, the bound, reopening (same and other capacity), torn slots and a
 * damaged header, the flash-style read, and the detail formats.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/sys/sys_path.h"
#include "tests/support/test_root.h"

namespace {

/* A record whose bytes after the head carry a tag, so each record can be
 * told apart and checked byte for byte. */
std::vector<uint8_t> Rec(uint32_t u32Time, uint16_t u16Major, uint16_t u16Minor, uint32_t u32Tag)
{
    // The vector starts zeroed, then is filled in three layers: the head at offset 0, a byte
    // pattern over the rest, and the full tag at offset 8.
    std::vector<uint8_t> vec(BP_LOG_SPEC_REC_LEN);
    BP_LOG_SPEC_REC_HEAD_S stHead{.u32Time = u32Time, .u16Major = u16Major, .u16Minor = u16Minor};
    memcpy(vec.data(), &stHead, sizeof(stHead));
    // The pattern is the low byte of tag plus index, so records with nearby tags differ in their
    // bodies too, not just in the tag field.
    for (size_t i = sizeof(stHead); i < vec.size(); ++i)
        vec[i] = static_cast<uint8_t>(u32Tag + i);
    // Written after the fill, which would otherwise overwrite it. Offset 8 must match the one
    // TagOf reads from.
    memcpy(vec.data() + 8, &u32Tag, sizeof(u32Tag));
    return vec;
}

// Counterpart of Rec: recovers the tag from a record that came back from the log, so tests can
// compare short lists of numbers instead of whole records.
uint32_t TagOf(const uint8_t *pu8Rec)
{
    uint32_t u32Tag;
    // Copied rather than read through a cast pointer, because a record inside a byte buffer need
    // not be aligned for a 32-bit load.
    memcpy(&u32Tag, pu8Rec + 8, sizeof(u32Tag));
    return u32Tag;
}

// Gives each test an open ring in its own test root. Tests that need another capacity call
// BP_LOG_SpecLogInit again on top of this one.
class SpecLogTest : public ::testing::Test {
protected:
    // m_root is a member, so it is constructed before this opens the ring and destroyed only after
    // TearDown has closed it.
    void SetUp() override { ASSERT_EQ(BP_LOG_SpecLogInit(m_u32Cap), BP_OK); }
    // ArgumentsAreChecked has already closed the log by the time this runs, so closing twice has
    // to be tolerated.
    void TearDown() override { BP_LOG_SpecLogClose(); }

    void Write(uint32_t u32Time, uint16_t u16Major, uint16_t u16Minor, uint32_t u32Tag)
    {
        auto vec = Rec(u32Time, u16Major, u16Minor, u32Tag);
        // A fatal assertion here leaves only this helper. The calling test is marked as failed but
        // carries on with its next line.
        ASSERT_EQ(BP_LOG_SpecLogWrite(vec.data(), BP_LOG_SPEC_REC_LEN), BP_OK);
    }

    /* Tags of a query's records in the order returned; total in *pTotal. */
    std::vector<uint32_t> Query(uint16_t u16Major, uint16_t u16Minor, uint32_t u32Start, uint32_t u32End,
                                uint32_t u32First, uint32_t u32Max, uint32_t *pu32Total = nullptr)
    {
        // The extra last byte is a guard: it must still be 0xEE after the query. It also keeps the
        // buffer non-empty when u32Max is 0.
        std::vector<uint8_t> vecBuf(static_cast<size_t>(u32Max) * BP_LOG_SPEC_REC_LEN + 1, 0xEE);
        // The three result fields start at 99, so a query that forgets to set one of them shows up
        // as a wrong value instead of a lucky zero.
        BP_LOG_SPEC_QUERY_S stQ{.u16Major = u16Major,
                                .u16Minor = u16Minor,
                                .u32Start = u32Start,
                                .u32End = u32End,
                                .u32First = u32First,
                                .u32MaxNum = u32Max,
                                .pBuf = vecBuf.data(),
                                .u32RetNum = 99,
                                .u32Total = 99,
                                .u32ReadStatus = 99};
        // EXPECT rather than ASSERT, because the fatal macros can only be used in functions that
        // return void.
        EXPECT_EQ(BP_LOG_SpecLogQuery(&stQ), BP_OK);
        EXPECT_EQ(stQ.u32ReadStatus, 0u);
        EXPECT_EQ(vecBuf.back(), 0xEE) << "query wrote past its buffer";
        std::vector<uint32_t> vecTags;
        // Only the u32RetNum records of this page are in the buffer; u32Total may be larger, since
        // it counts matches outside the page as well.
        for (uint32_t i = 0; i < stQ.u32RetNum; ++i)
            vecTags.push_back(TagOf(vecBuf.data() + static_cast<size_t>(i) * BP_LOG_SPEC_REC_LEN));
        if (pu32Total != nullptr)
            *pu32Total = stQ.u32Total;
        return vecTags;
    }

    TestRoot m_root;
    // Larger than the number of records written by the tests that keep this capacity, so nothing
    // is dropped there unless a test asks for it.
    uint32_t m_u32Cap = 100;
};

using V = std::vector<uint32_t>;

TEST_F(SpecLogTest, QueryFiltersByTypeAndTimeNewestFirstWithPages)
{
    /* tag = write order; times are not monotonic on purpose (clock set back). */
    Write(1000, 3, 450, 1);
    Write(1010, 3, 451, 2);
    Write(1020, 1, 350, 3);
    // The clock goes back here, from 1020 to 1005. The "closed range" case still expects 4 before
    // 3 and 2, which shows that newest means written last, not highest time.
    Write(1005, 3, 450, 4);
    Write(1030, 2, 403, 5);
    Write(1040, 3, 450, 6);

    // One query and its expected result. A major or minor of 0 matches any value, both time bounds
    // are inclusive, and u32First counts matches from 1, not 0.
    struct Case {
        const char *pszName;
        uint16_t u16Major, u16Minor;
        uint32_t u32Start, u32End, u32First, u32Max;
        V vecTags;
        // Matches over the whole ring, independent of the page: "page beyond the end" returns no
        // records but still reports 6.
        uint32_t u32Total;
    };
    // Paging works on the filtered, newest-first list. For "page 2 of size 2" that list is 6 5 4 3
    // 2 1; starting at the 3rd match and taking 2 gives 4 and 3. Starting at the 5th with room for
    // 4 gives just 2 and 1.
    const Case astCases[] = {
        {"everything", 0, 0, 0, 0xFFFFFFFF, 1, 10, {6, 5, 4, 3, 2, 1}, 6},
        {"major 3", 3, 0, 0, 0xFFFFFFFF, 1, 10, {6, 4, 2, 1}, 4},
        {"major 3 minor 450", 3, 450, 0, 0xFFFFFFFF, 1, 10, {6, 4, 1}, 3},
        {"minor alone", 0, 350, 0, 0xFFFFFFFF, 1, 10, {3}, 1},
        {"closed range", 0, 0, 1005, 1020, 1, 10, {4, 3, 2}, 3},
        {"single second", 0, 0, 1005, 1005, 1, 10, {4}, 1},
        {"page 2 of size 2", 0, 0, 0, 0xFFFFFFFF, 3, 2, {4, 3}, 6},
        {"last partial page", 0, 0, 0, 0xFFFFFFFF, 5, 4, {2, 1}, 6},
        {"page beyond the end", 0, 0, 0, 0xFFFFFFFF, 7, 4, {}, 6},
        {"count 0 gives the total", 3, 0, 0, 0xFFFFFFFF, 1, 0, {}, 4},
        {"no match", 4, 0, 0, 0xFFFFFFFF, 1, 10, {}, 0},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t u32Total = 0;
        EXPECT_EQ(Query(c.u16Major, c.u16Minor, c.u32Start, c.u32End, c.u32First, c.u32Max, &u32Total), c.vecTags);
        EXPECT_EQ(u32Total, c.u32Total);
    }
}

TEST_F(SpecLogTest, RecordsComeBackByteForByte)
{
    // Time 77 lies inside the 0 to 100 range queried below, so the record is found by time with no
    // type filter.
    auto vecIn = Rec(77, 3, 452, 0xABCDEF);
    ASSERT_EQ(BP_LOG_SpecLogWrite(vecIn.data(), BP_LOG_SPEC_REC_LEN), BP_OK);
    std::vector<uint8_t> vecOut(BP_LOG_SPEC_REC_LEN);
    BP_LOG_SPEC_QUERY_S stQ{.u16Major = 0, .u16Minor = 0, .u32Start = 0, .u32End = 100, .u32First = 1,
                            .u32MaxNum = 1, .pBuf = vecOut.data(), .u32RetNum = 0, .u32Total = 0,
                            .u32ReadStatus = 0};
    ASSERT_EQ(BP_LOG_SpecLogQuery(&stQ), BP_OK);
    // Checked before the bytes are compared, so a query that found nothing is reported as such
    // rather than as a content mismatch.
    ASSERT_EQ(stQ.u32RetNum, 1u);
    EXPECT_EQ(vecOut, vecIn);
}

TEST_F(SpecLogTest, BoundDropsOldestAndSurvivesReopen)
{
    // Replaces the 100-slot ring from SetUp without an explicit close, so Init must also work
    // while a log is open.
    ASSERT_EQ(BP_LOG_SpecLogInit(5), BP_OK);
    // Eight records go into five slots, so 6, 7 and 8 take the places of 1, 2 and 3, and 4 is then
    // the oldest one left.
    for (uint32_t i = 1; i <= 8; ++i)
        Write(100 + i, 3, 450, i);
    uint32_t u32Count = 0, u32Cap = 0;
    BP_LOG_SpecLogStat(&u32Count, &u32Cap);
    EXPECT_EQ(u32Count, 5u);
    EXPECT_EQ(u32Cap, 5u);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), (V{8, 7, 6, 5, 4}));

    /* Reopen with the same capacity: the same records, writing goes on at
     * the right place (9 replaces 4). */
    ASSERT_EQ(BP_LOG_SpecLogForceFlush(), BP_OK);
    ASSERT_EQ(BP_LOG_SpecLogInit(5), BP_OK);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), (V{8, 7, 6, 5, 4}));
    Write(200, 3, 450, 9);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), (V{9, 8, 7, 6, 5}));

    /* Smaller ring: the newest records stay, in order. */
    ASSERT_EQ(BP_LOG_SpecLogInit(3), BP_OK);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), (V{9, 8, 7}));
    /* Larger ring: nothing is lost, room for more. */
    ASSERT_EQ(BP_LOG_SpecLogInit(10), BP_OK);
    // The step down to three slots has already dropped 6 and 5 for good; growing again brings back
    // room, not records. Record 10 is therefore the fourth.
    Write(300, 3, 450, 10);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 20), (V{10, 9, 8, 7}));
    // A 64-byte header plus ten 144-byte slots makes 1504 bytes. The ring holds four records at
    // this point, so the file size follows the capacity and not the fill level.
    EXPECT_EQ(std::filesystem::file_size(m_root.Path(BP_LOG_SPEC_FILE)), 64u + 10u * 144u);
}

TEST_F(SpecLogTest, TornSlotIsDroppedAloneAndDamagedHeaderMovesAside)
{
    for (uint32_t i = 1; i <= 4; ++i)
        Write(100 + i, 3, 450, i);
    // Closed first so that the edit below is made on a file the log no longer has open, and the
    // next Init has to read it from disk.
    BP_LOG_SpecLogClose();

    /* Flip one byte inside record 2's slot (slot index 1). */
    std::string strPath = m_root.Path(BP_LOG_SPEC_FILE);
    int s32Fd = open(strPath.c_str(), O_RDWR);
    ASSERT_GE(s32Fd, 0);
    uint8_t u8 = 0;
    // Slot 1 covers bytes 208 to 351 of the file (64 + 144 onwards). This adds up to 264, well
    // inside it, so neither the header nor a neighbouring slot is touched.
    off_t s64Off = 64 + 144 + 16 + 40;
    ASSERT_EQ(pread(s32Fd, &u8, 1, s64Off), 1);
    // XOR with a nonzero value changes the byte whatever it held before; writing a fixed value
    // might happen to leave it the same.
    u8 ^= 0x5A;
    ASSERT_EQ(pwrite(s32Fd, &u8, 1, s64Off), 1);
    close(s32Fd);

    ASSERT_EQ(BP_LOG_SpecLogInit(m_u32Cap), BP_OK);
    // Records 3 and 4 sit behind the damaged slot and must still be found, so loading may not stop
    // at the first bad slot.
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), (V{4, 3, 1}));
    BP_LOG_SpecLogClose();

    /* A damaged header: the file is kept aside and a new ring starts. */
    s32Fd = open(strPath.c_str(), O_RDWR);
    ASSERT_GE(s32Fd, 0);
    // Overwrites the first four bytes of the file, so this time the header is hit while the slots
    // stay as they were.
    ASSERT_EQ(pwrite(s32Fd, "XXXX", 4, 0), 4);
    close(s32Fd);
    ASSERT_EQ(BP_LOG_SpecLogInit(m_u32Cap), BP_OK);
    EXPECT_TRUE(std::filesystem::exists(strPath + ".damaged"));
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), V{});
    // The fresh ring has to be usable at once, not merely empty.
    Write(5, 1, 350, 42);
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10), V{42});
}

TEST_F(SpecLogTest, NumQueryAndReadGiveOldestFirstAndKeepTheNewestWhenCut)
{
    // Even tags get type 3/450 and odd tags 1/350, with times 101 to 106. Each type therefore has
    // three records: 2, 4, 6 and 1, 3, 5.
    for (uint32_t i = 1; i <= 6; ++i)
        Write(100 + i, i % 2 == 0 ? 3 : 1, static_cast<uint16_t>(i % 2 == 0 ? 450 : 350), i);
    uint32_t u32Num = 0;
    /* type word: major in the low, minor in the high half */
    ASSERT_EQ(BP_LOG_SpecLogNumQuery(3u | (450u << 16), 0, 0xFFFFFFFF, &u32Num), BP_OK);
    EXPECT_EQ(u32Num, 3u);
    // A type word of 0 matches all types, and both bounds count: times 103, 104 and 105 give three
    // records.
    ASSERT_EQ(BP_LOG_SpecLogNumQuery(0, 103, 105, &u32Num), BP_OK);
    EXPECT_EQ(u32Num, 3u);

    std::vector<uint8_t> vecBuf(3 * BP_LOG_SPEC_REC_LEN);
    uint32_t u32Read = 0;
    // Type word 3 has a zero minor half, so it selects the whole of major 3. The buffer has room
    // for exactly the three matches.
    ASSERT_EQ(BP_LOG_SpecLogRead(3, 0, 0xFFFFFFFF, vecBuf.data(), 3, &u32Read), BP_OK);
    ASSERT_EQ(u32Read, 3u);
    // Oldest first, the reverse of the order BP_LOG_SpecLogQuery returns.
    EXPECT_EQ(TagOf(&vecBuf[0]), 2u);
    EXPECT_EQ(TagOf(&vecBuf[BP_LOG_SPEC_REC_LEN]), 4u);
    EXPECT_EQ(TagOf(&vecBuf[2 * BP_LOG_SPEC_REC_LEN]), 6u);

    // Six records match but only two fit. The newest two are picked, 5 and 6, and those are then
    // handed out oldest first.
    ASSERT_EQ(BP_LOG_SpecLogRead(0, 0, 0xFFFFFFFF, vecBuf.data(), 2, &u32Read), BP_OK);
    ASSERT_EQ(u32Read, 2u);
    EXPECT_EQ(TagOf(&vecBuf[0]), 5u);
    EXPECT_EQ(TagOf(&vecBuf[BP_LOG_SPEC_REC_LEN]), 6u);
}

TEST_F(SpecLogTest, ArgumentsAreChecked)
{
    auto vec = Rec(1, 3, 450, 1);
    uint32_t u32Num = 0;
    uint8_t au8Buf[BP_LOG_SPEC_REC_LEN];
    // A valid query. The cases below copy it and change a single field, so the expected code can
    // only come from that field.
    BP_LOG_SPEC_QUERY_S stQ{.u16Major = 0, .u16Minor = 0, .u32Start = 0, .u32End = 10, .u32First = 1,
                            .u32MaxNum = 1, .pBuf = au8Buf, .u32RetNum = 0, .u32Total = 0, .u32ReadStatus = 0};
    struct Case {
        const char *pszName;
        // Holds the call unevaluated until the loop runs it, so that the trace names the case that
        // failed.
        std::function<uint32_t()> fn;
        uint32_t u32Want;
    };
    // The limits are tested right next to the valid values: one byte short or long, a start of 11
    // against an end of 10, and one slot more than the maximum capacity.
    const Case astCases[] = {
        {"write null", [&] { return BP_LOG_SpecLogWrite(nullptr, BP_LOG_SPEC_REC_LEN); }, BP_E_NULL},
        {"write short", [&] { return BP_LOG_SpecLogWrite(vec.data(), BP_LOG_SPEC_REC_LEN - 1); }, BP_E_PARAM},
        {"write long", [&] { return BP_LOG_SpecLogWrite(vec.data(), BP_LOG_SPEC_REC_LEN + 1); }, BP_E_PARAM},
        {"query null", [&] { return BP_LOG_SpecLogQuery(nullptr); }, BP_E_NULL},
        {"query first 0", [&] { auto q = stQ; q.u32First = 0; return BP_LOG_SpecLogQuery(&q); }, BP_E_PARAM},
        {"query start after end", [&] { auto q = stQ; q.u32Start = 11; return BP_LOG_SpecLogQuery(&q); }, BP_E_PARAM},
        {"query no buffer", [&] { auto q = stQ; q.pBuf = nullptr; return BP_LOG_SpecLogQuery(&q); }, BP_E_NULL},
        {"num null", [&] { return BP_LOG_SpecLogNumQuery(0, 0, 1, nullptr); }, BP_E_NULL},
        {"num range", [&] { return BP_LOG_SpecLogNumQuery(0, 2, 1, &u32Num); }, BP_E_PARAM},
        {"read no buffer", [&] { return BP_LOG_SpecLogRead(0, 0, 1, nullptr, 1, &u32Num); }, BP_E_NULL},
        {"capacity too big", [&] { return BP_LOG_SpecLogInit(BP_LOG_SPEC_MAX_CAP + 1); }, BP_E_PARAM},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.fn(), c.u32Want);
    }

    // From here on the arguments are valid ones again, so the closed log is the only reason left
    // for the calls to be refused.
    BP_LOG_SpecLogClose();
    EXPECT_EQ(BP_LOG_SpecLogWrite(vec.data(), BP_LOG_SPEC_REC_LEN), BP_E_UNEXPECTED);
    EXPECT_EQ(BP_LOG_SpecLogQuery(&stQ), BP_E_UNEXPECTED);
    EXPECT_EQ(BP_LOG_SpecLogForceFlush(), BP_E_UNEXPECTED);
}

TEST_F(SpecLogTest, ConcurrentWritersLoseNothing)
{
    // 4 times 200 is 800 records, which fit in 1000 slots. A missing record therefore means a lost
    // write and not a dropped oldest one.
    ASSERT_EQ(BP_LOG_SpecLogInit(1000), BP_OK);
    constexpr uint32_t kThreads = 4, kEach = 200;
    std::vector<std::thread> vecThreads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                // The tag encodes writer and sequence number: writer 2, write 5 gives 2005. With i
                // below 200 the tags of two writers cannot collide.
                auto vec = Rec(1, 3, 450, t * 1000 + i);
                EXPECT_EQ(BP_LOG_SpecLogWrite(vec.data(), BP_LOG_SPEC_REC_LEN), BP_OK);
            }
        });
    }
    // All writers must have finished before the query, or the total would depend on timing.
    for (auto &th : vecThreads)
        th.join();
    uint32_t u32Total = 0;
    auto vecTags = Query(0, 0, 0, 0xFFFFFFFF, 1, kThreads * kEach, &u32Total);
    EXPECT_EQ(u32Total, kThreads * kEach);
    // Sorting puts equal tags side by side, which is what adjacent_find needs to spot a record
    // stored twice.
    std::sort(vecTags.begin(), vecTags.end());
    EXPECT_EQ(std::adjacent_find(vecTags.begin(), vecTags.end()), vecTags.end());
    /* Each writer's records keep their order. */
    ASSERT_EQ(BP_LOG_SpecLogInit(1000), BP_OK);
    // Read after the ring was reopened, so this is the order kept in the file. It must be a fresh
    // query, since vecTags has been sorted.
    auto vecAgain = Query(0, 0, 0, 0xFFFFFFFF, 1, kThreads * kEach);
    uint32_t au32Last[kThreads];
    // The highest value, so the first tag seen from each writer passes the comparison below.
    std::fill(std::begin(au32Last), std::end(au32Last), 0xFFFFFFFFu);
    for (uint32_t u32Tag : vecAgain) {
        uint32_t t = u32Tag / 1000, i = u32Tag % 1000;
        // Results come newest first, so the sequence numbers of one writer must fall: 2005 before
        // 2004. Records of different writers may be mixed in any way.
        EXPECT_LT(i, au32Last[t]);
        au32Last[t] = i;
    }
}

// A plain TEST without the fixture: the format lookup is exercised with no ring open.
TEST(SpecLogDetail, FormatsOnlyWithTheValuesTheyNeed)
{
    char szFmt[64];
    ASSERT_EQ(BP_LOG_GetDetailFormat(310, sizeof(szFmt), szFmt), BP_OK);
    EXPECT_STREQ(szFmt, "Link %u");
    // "Link %u" needs 8 bytes with its NUL, so a size of 4 is refused.
    EXPECT_EQ(BP_LOG_GetDetailFormat(310, 4, szFmt), BP_E_PARAM);
    EXPECT_EQ(BP_LOG_GetDetailFormat(999, sizeof(szFmt), szFmt), BP_E_NOTFOUND);
    EXPECT_EQ(BP_LOG_GetDetailFormat(310, sizeof(szFmt), nullptr), BP_E_NULL);

    // Detail 309 uses all four values in order, detail 310 only the first.
    const uint32_t au32Vals[] = {1, 1200, 300, 1500};
    char szOut[64];
    ASSERT_EQ(BP_LOG_FormatDetail(309, au32Vals, 4, szOut, sizeof(szOut)), BP_OK);
    EXPECT_STREQ(szOut, "Link 1, power 1200, PoE power 300, power 1500");
    ASSERT_EQ(BP_LOG_FormatDetail(310, au32Vals, 1, szOut, sizeof(szOut)), BP_OK);
    EXPECT_STREQ(szOut, "Link 1");
    /* Fewer values than conversions: refused, never read past the array. */
    EXPECT_EQ(BP_LOG_FormatDetail(309, au32Vals, 3, szOut, sizeof(szOut)), BP_E_PARAM);
    EXPECT_EQ(BP_LOG_FormatDetail(310, nullptr, 0, szOut, sizeof(szOut)), BP_E_NULL);
    /* Cut to the buffer with a NUL. */
    EXPECT_EQ(BP_LOG_FormatDetail(309, au32Vals, 4, szOut, 8), BP_E_PARAM);
    // Seven characters and the NUL fill the 8 bytes. The call above reports BP_E_PARAM and still
    // leaves this shortened text in the buffer.
    EXPECT_STREQ(szOut, "Link 1,");
    EXPECT_EQ(BP_LOG_FormatDetail(42, au32Vals, 4, szOut, sizeof(szOut)), BP_E_NOTFOUND);
}

} // namespace

/* A ring written by an earlier build (its own CRC-32 code) reads back whole:
 * the checksum moved to zlib and stored files must stay valid. */
TEST_F(SpecLogTest, ReadsRingWrittenByEarlierBuild)
{
    // SetUp has opened a ring at the same path, so it is closed before its file is replaced by the
    // stored one.
    BP_LOG_SpecLogClose();
    std::filesystem::copy_file(NVR_TEST_DATA_DIR "/speclog-earlier.dat", SYS_Path(BP_LOG_SPEC_FILE),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(BP_LOG_SpecLogInit(8), BP_OK);
    uint32_t u32Total = 0;
    // The stored file holds three records, newest first 13, 12, 11; opening it must neither drop
    // one nor move the file aside.
    EXPECT_EQ(Query(0, 0, 0, 0xFFFFFFFF, 1, 10, &u32Total), (V{13, 12, 11}));
    EXPECT_EQ(u32Total, 3u);
    // Filtering by type checks that the heads were read correctly too, not only the tags.
    EXPECT_EQ(Query(1, 350, 0, 0xFFFFFFFF, 1, 10), V{12});
}
