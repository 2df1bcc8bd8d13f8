/*
 * The playback tables against the examples of the protocol: play commands
 * and the session's play state, GB/T 28181 scales, the search's type
 * filter, replay URLs and their 128-byte cap, and the paging of the tag and
 * event queries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_vod_tables.h"

namespace {

TEST(VmpVodTables, PlayCommandRows)
{
    // Speeds are codes, not plain factors. Together with the scale table further down, 2002 is
    // twofold and 2016 sixteenfold, 12 is a half, 14 a quarter and 1 normal speed, with a minus
    // sign for the negative scales. Commands 22 to 25 use the bare factor instead, and there the
    // weight grows with it: command 25 has speed 16 and weight 16, while command 13 with speed
    // 2016 has weight 1.
    struct Row {
        uint32_t u32Cmd;
        uint8_t u8Kind;
        int32_t s32Speed;
        uint8_t u8Weight;
    };
    const Row astRows[] = {
        {0, VMP_PLAY_KIND_SPEED, -2016, 1},   {3, VMP_PLAY_KIND_SPEED, -2002, 1},
        {4, VMP_PLAY_KIND_SPEED, -2001, 1},   {5, VMP_PLAY_KIND_SPEED, -12, 1},
        {6, VMP_PLAY_KIND_SPEED, -14, 1},     {7, VMP_PLAY_KIND_SPEED, 14, 1},
        {8, VMP_PLAY_KIND_SPEED, 12, 1},      {9, VMP_PLAY_KIND_SPEED, 1, 1},
        {10, VMP_PLAY_KIND_SPEED, 2002, 1},   {13, VMP_PLAY_KIND_SPEED, 2016, 1},
        {14, VMP_PLAY_KIND_SPEED, -2016, 1},  {17, VMP_PLAY_KIND_SPEED, -2002, 1},
        {22, VMP_PLAY_KIND_SPEED, 2, 2},      {25, VMP_PLAY_KIND_SPEED, 16, 16},
        {51, VMP_PLAY_KIND_SPEED, 1001, 1},   {54, VMP_PLAY_KIND_SPEED, 1008, 8},
        {55, VMP_PLAY_KIND_SPEED, 1040, 1},   {100, VMP_PLAY_KIND_PAUSE, 0, 1},
        {101, VMP_PLAY_KIND_RESUME, 0, 1},    {102, VMP_PLAY_KIND_FRAME, 3001, 1},
        {103, VMP_PLAY_KIND_FRAME, -4001, 1}, {104, VMP_PLAY_KIND_FRAME, 3003, 1},
        {105, VMP_PLAY_KIND_FRAME, 3002, 1},  {2000, VMP_PLAY_KIND_SPEED, -2256, 1},
        {2007, VMP_PLAY_KIND_SPEED, -2002, 1}, {2008, VMP_PLAY_KIND_SPEED, -2001, 1},
        {2011, VMP_PLAY_KIND_SPEED, -18, 1},  {2012, VMP_PLAY_KIND_SPEED, 18, 1},
        {2015, VMP_PLAY_KIND_SPEED, 1, 1},    {2023, VMP_PLAY_KIND_SPEED, 2256, 1},
        {3014, VMP_PLAY_KIND_SPEED, -2016, 1}, {3018, VMP_PLAY_KIND_SPEED, -1, 1},
        {3021, VMP_PLAY_KIND_SPEED, -18, 1},  {3022, VMP_PLAY_KIND_SPEED, 18, 1},
        {3025, VMP_PLAY_KIND_SPEED, 2, 2},    {3028, VMP_PLAY_KIND_SPEED, 16, 16},
    };
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.u32Cmd);
        const VMP_PLAY_CMD_INFO_S *pstInfo = VMP_VodPlayCmdInfo(stRow.u32Cmd);
        // The look-up returns nullptr for an unknown command, so the fields below may only be read
        // after this check.
        ASSERT_NE(pstInfo, nullptr);
        EXPECT_EQ(pstInfo->u8Kind, stRow.u8Kind);
        // Pause and resume have no speed of their own; the 0 in their rows is a filler and is not
        // compared. What a resume hands to the engine comes from the session's state.
        if (stRow.u8Kind != VMP_PLAY_KIND_PAUSE && stRow.u8Kind != VMP_PLAY_KIND_RESUME) {
            EXPECT_EQ(pstInfo->s32Speed, stRow.s32Speed);
        }
        EXPECT_EQ(pstInfo->u8Weight, stRow.u8Weight);
    }
    // The valid commands form separate blocks, and these values are the edges of the gaps between
    // them, for example 18 and 21 between the blocks that end at 17 and start at 22. The initial
    // command of a session is in no block either, so it cannot be looked up as if it had been
    // played.
    for (uint32_t u32Cmd : {18u, 21u, 26u, 50u, 56u, 99u, 106u, 1999u, 2024u, 3013u, 3019u, 3020u, 3023u, 3024u,
                            VMP_VOD_PLAY_CMD_INIT}) {
        SCOPED_TRACE(u32Cmd);
        EXPECT_EQ(VMP_VodPlayCmdInfo(u32Cmd), nullptr);
    }
}

/* A session's play state across a sequence of commands. */
TEST(VmpVodTables, PlayStateFollowsTheCommands)
{
    // Each step states both what is handed out for this command and what the session remembers
    // afterwards, because the two can differ: a pause hands out 0 but leaves 8 to be resumed.
    struct Step {
        uint32_t u32Cmd;
        uint32_t u32Want;
        uint8_t u8Kind;
        int32_t s32Speed;   /* handed to the engine */
        uint32_t u32CurCmd; /* reported afterwards */
        int32_t s32Last;    /* resumed by 101 afterwards */
    };
    // The steps share one state, so their order matters and a new one changes what the later ones
    // must expect. Command 24 stores 8, the pause leaves it alone and 101 returns it. After 105
    // has stored 3002, the same 101 returns 3002.
    const Step astSteps[] = {
        {9, 0, VMP_PLAY_KIND_SPEED, 1, 9, 1},                        /* play on at normal speed */
        {24, 0, VMP_PLAY_KIND_SPEED, 8, 24, 8},                      /* fast forward 8x */
        {100, 0, VMP_PLAY_KIND_PAUSE, 0, 100, 8},                    /* pause keeps the speed */
        {101, 0, VMP_PLAY_KIND_RESUME, 8, 101, 8},                   /* resumes at 8x */
        {18, BP_E_PARAM, 0, 0, 101, 8},                              /* refused, nothing changes */
        {104, 0, VMP_PLAY_KIND_FRAME, 3003, 101, 8},                 /* keeps command and speed */
        {102, 0, VMP_PLAY_KIND_FRAME, 3001, 102, 8},                 /* keeps the speed only */
        {105, 0, VMP_PLAY_KIND_FRAME, 3002, 105, 3002},              /* becomes the last speed */
        {101, 0, VMP_PLAY_KIND_RESUME, 3002, 101, 3002},
        {VMP_VOD_PLAY_CMD_INIT, BP_E_PARAM, 0, 0, 101, 3002},
    };
    VMP_VOD_PLAY_STATE_S stState{VMP_VOD_PLAY_CMD_INIT, VMP_VOD_PLAY_SPEED_INIT};
    for (const Step &stStep : astSteps) {
        SCOPED_TRACE(stStep.u32Cmd);
        VMP_VOD_PLAY_STEP_S stOut{};
        // A wrong code ends the test, as the state would no longer be the one the remaining steps
        // are written for.
        ASSERT_EQ(VMP_VodPlayCmdApply(&stState, stStep.u32Cmd, &stOut), stStep.u32Want);
        if (stStep.u32Want == 0) {
            EXPECT_EQ(stOut.u8Kind, stStep.u8Kind);
            EXPECT_EQ(stOut.s32Speed, stStep.s32Speed);
        }
        // The state is compared after refused commands too. Command 18 must leave 101 and 8
        // exactly as they were, so a command has to be checked before anything is stored.
        EXPECT_EQ(stState.u32CurCmd, stStep.u32CurCmd);
        EXPECT_EQ(stState.s32LastSpeed, stStep.s32Last);
    }
    /* A resume before any speed: the initial one of GUI and group sessions. */
    VMP_VOD_PLAY_STATE_S stFresh{VMP_VOD_PLAY_CMD_INIT, VMP_VOD_PLAY_SPEED_INIT};
    VMP_VOD_PLAY_STEP_S stOut{};
    ASSERT_EQ(VMP_VodPlayCmdApply(&stFresh, 101, &stOut), 0u);
    EXPECT_EQ(stOut.s32Speed, VMP_VOD_PLAY_SPEED_INIT);
    // The missing state is reported with a code of its own, BP_E_NULL, and not with the BP_E_PARAM
    // used for an unknown command.
    EXPECT_EQ(VMP_VodPlayCmdApply(nullptr, 9, &stOut), BP_E_NULL);
}

TEST(VmpVodTables, GbScales)
{
    // Only the listed scales have a command. Others such as 3, 0 and 32 fall back to command 9,
    // normal speed, and a download falls back to 51, which is why 16 gives 13 in playback but 51
    // in a download. The fractions used are exact in binary, so a double can be compared with them
    // directly.
    const struct {
        double dScale;
        bool bDownload;
        uint32_t u32Cmd;
    } astRows[] = {
        {16, false, 13}, {8, false, 12},   {4, false, 11},     {2, false, 10},    {1, false, 9},
        {0.5, false, 8}, {0.25, false, 7}, {-0.25, false, 6},  {-0.5, false, 5},  {-1, false, 4},
        {-2, false, 3},  {-4, false, 2},   {-8, false, 1},     {-16, false, 0},   {3, false, 9},
        {0, false, 9},   {32, false, 9},   {8, true, 54},      {4, true, 53},     {2, true, 52},
        {1, true, 51},   {16, true, 51},
    };
    for (const auto &stRow : astRows) {
        SCOPED_TRACE(std::to_string(stRow.dScale) + (stRow.bDownload ? " download" : ""));
        EXPECT_EQ(VMP_VodScaleToPlayCmd(stRow.dScale, stRow.bDownload), stRow.u32Cmd);
        // The two tables have to agree: a scale mapped to a command without a row would be refused
        // as soon as it is applied.
        EXPECT_NE(VMP_VodPlayCmdInfo(stRow.u32Cmd), nullptr) << "every mapped code is playable";
    }
}

TEST(VmpVodTables, SearchTypeFilter)
{
    struct Case {
        const char *pszName;
        std::vector<uint32_t> vecCodes;
        // This flag separates a relation of 0 from no relation at all. The call gets a pointer in
        // the first case and nullptr in the second, and code 10 is refused with the one and
        // accepted with the other.
        bool bRelation;
        uint32_t u32Relation;
        uint32_t u32Want;
        uint64_t u64Mask;
        uint32_t u32WantRelation;
    };
    // Code 1 stands for bit 0x04 and code 2 for 0x08, so the combined codes 3 and 4 both give 0x0C
    // and differ only in the relation. That is why they refuse a separate one. In {1, 4} the masks
    // are joined, but code 1 comes first and makes the relation ALL, although 4 alone would give
    // ANY.
    const Case astCases[] = {
        {"all types, no relation", {10}, false, 0, 0, 0xFFFFFFFFFFFFFF7EULL, VMP_REC_RELATION_ANY},
        {"all types with a relation", {10}, true, 0, BP_E_PARAM, 0, 0},
        {"alarm with relation 1", {2}, true, 1, 0, 0x08, VMP_REC_RELATION_ANY},
        {"alarm with relation 0", {2}, true, 0, 0, 0x08, VMP_REC_RELATION_ALL},
        {"relation read by its low byte", {2}, true, 0x101, 0, 0x08, VMP_REC_RELATION_ANY},
        {"relation 7 is 'and'", {1}, true, 7, 0, 0x04, VMP_REC_RELATION_ALL},
        {"code 300", {300}, false, 0, BP_E_PARAM, 0, 0},
        {"code 255", {1, 255}, false, 0, BP_E_PARAM, 0, 0},
        {"code 254 selects nothing", {254}, false, 0, 0, 0, VMP_REC_RELATION_ALL},
        {"motion or alarm", {4}, false, 0, 0, 0x0C, VMP_REC_RELATION_ANY},
        {"motion and alarm", {3}, false, 0, 0, 0x0C, VMP_REC_RELATION_ALL},
        {"motion and alarm with a relation", {3}, true, 1, BP_E_PARAM, 0, 0},
        {"code 11 with a relation", {11}, true, 0, BP_E_PARAM, 0, 0},
        {"codes 9-14 with a relation", {15}, true, 1, BP_E_PARAM, 0, 0},
        {"first code decides the relation", {1, 4}, false, 0, 0, 0x0C, VMP_REC_RELATION_ALL},
        {"several codes join their bits", {1, 8, 16}, false, 0, 0, 0x54, VMP_REC_RELATION_ALL},
        {"no code: no filter", {}, false, 0, 0, 0, VMP_REC_RELATION_ALL},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // The odd starting values make an unwritten field visible. Several rows expect a mask of
        // 0, which a zeroed structure would show even if the function had stored nothing.
        VMP_VOD_REC_FILTER_S stOut{0xDEAD, 9};
        // For the row without codes the count is 0 and data() may be a null pointer, so the
        // function must go by the count and not read the array.
        uint32_t u32Ret = VMP_VodSearchRecType(stCase.vecCodes.data(), static_cast<uint32_t>(stCase.vecCodes.size()),
                                               stCase.bRelation ? &stCase.u32Relation : nullptr, &stOut);
        EXPECT_EQ(u32Ret, stCase.u32Want);
        if (u32Ret != 0)
            continue;
        EXPECT_EQ(stOut.u64Mask, stCase.u64Mask);
        EXPECT_EQ(stOut.u32Relation, stCase.u32WantRelation);
    }
}

TEST(VmpVodTables, ReplayUrls)
{
    const VMP_TIME_RANGE_S stSpan{1000, 2000};
    // Both limits have ten digits, the longest a 32-bit time can print, which the row with the
    // widest fields needs.
    const VMP_TIME_RANGE_S stSpanMax{0xFFFFFFFFu, 0xFFFFFFFFu};
    // With 90 characters of address, the other parts of that row bring the URL to 135 characters,
    // more than the 127 that fit.
    const std::string strLong(90, 'h');
    const char *kLongAddr = strLong.c_str();
    const uint64_t u64Mask = 0x0C;
    const uint64_t u64AllMask = 0xFFFFFFFFFFFFFF7EULL;
    const uint32_t u32Or = 1, u32And = 0, u32Bad = 2;
    struct Case {
        const char *pszName;
        const char *pszAddr;
        uint8_t u8Chl;
        // The span, the mask and the relation are optional and passed by pointer, where nullptr
        // means absent. A relation of 0 is a real value and selects "and".
        const VMP_TIME_RANGE_S *pstSpan;
        const uint64_t *pu64Mask;
        const uint32_t *pu32Relation;
        uint32_t u32Want;
        const char *pszUrl;
    };
    // The span comes before "replay" and the type part after it, with the mask in decimal, so 0x0C
    // becomes type12. A relation shows only next to a mask, yet a value of 2 is refused even
    // without one. The widest row has 122 characters with port 554; a port of five digits makes it
    // 124.
    const Case astCases[] = {
        {"span, no mask", "192.168.1.20", 2, &stSpan, nullptr, nullptr, 0,
         "rtsp://192.168.1.20:554/c2/b1000/e2000/replay/"},
        {"neither", "192.168.1.20", 2, nullptr, nullptr, nullptr, 0, "rtsp://192.168.1.20:554/c2/replay/"},
        {"mask with relation 1", "10.0.0.1", 5, nullptr, &u64Mask, &u32Or, 0,
         "rtsp://10.0.0.1:554/c5/replay/type12/or/"},
        {"mask without relation", "10.0.0.1", 5, nullptr, &u64Mask, nullptr, 0,
         "rtsp://10.0.0.1:554/c5/replay/type12/and/"},
        {"span and mask", "fe80::1", 16, &stSpan, &u64Mask, &u32And, 0,
         "rtsp://fe80::1:554/c16/b1000/e2000/replay/type12/and/"},
        {"relation 2", "10.0.0.1", 5, nullptr, &u64Mask, &u32Bad, BP_E_PARAM, ""},
        {"relation 2 without mask", "10.0.0.1", 5, nullptr, nullptr, &u32Bad, BP_E_PARAM, ""},
        /* The widest address text (45 characters) still fits with every
         * field at its widest: 124 characters. */
        {"widest address and fields", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 255, &stSpanMax,
         &u64AllMask, &u32And, 0,
         "rtsp://ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255:554/c255/b4294967295/e4294967295/replay/"
         "type18446744073709551486/and/"},
        {"an address text too long", kLongAddr, 1, &stSpan, &u64Mask, nullptr, BP_E_GENERAL, ""},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        char szUrl[VMP_REPLAY_URL_MAX];
        // The buffer is left without a terminating 0, so the failing rows pass only if the
        // function itself writes the empty string. A caller that overlooks the code then finds no
        // half-built URL.
        memset(szUrl, 'x', sizeof(szUrl));
        EXPECT_EQ(VMP_VodBuildReplayUrl(szUrl, stCase.pszAddr, 554, stCase.u8Chl, stCase.pstSpan, stCase.pu64Mask,
                                        stCase.pu32Relation),
                  stCase.u32Want);
        EXPECT_STREQ(szUrl, stCase.pszUrl);
    }
}

/* The cap is the 128 bytes of IE 846, its terminating 0 included. */
TEST(VmpVodTables, ReplayUrlCapIs127Characters)
{
    // The fixed part has 22 characters, so the loop tries addresses of 105 and 106 characters,
    // which give URLs of 127 and 128.
    const size_t ulFixed = std::string("rtsp://:554/c1/replay/").size();
    for (size_t ulAddr : {127 - ulFixed, 128 - ulFixed}) {
        SCOPED_TRACE(ulAddr);
        std::string strAddr(ulAddr, 'a');
        char szUrl[VMP_REPLAY_URL_MAX];
        uint32_t u32Ret = VMP_VodBuildReplayUrl(szUrl, strAddr.c_str(), 554, 1, nullptr, nullptr, nullptr);
        if (ulFixed + ulAddr <= 127) {
            EXPECT_EQ(u32Ret, 0u);
            EXPECT_EQ(strlen(szUrl), 127u);
        } else {
            // One character too many leads to an error and an empty string, not to a shortened
            // URL, which could still look valid but lead elsewhere.
            EXPECT_EQ(u32Ret, BP_E_GENERAL);
            EXPECT_STREQ(szUrl, "");
        }
    }
}

TEST(VmpVodTables, PageSpans)
{
    // Pages count from 0: the first entry is size times number and the last is first + size - 1,
    // so size 20 and page 2 give 40 to 59. Sizes 0 and 1 are refused. Page 0xFFFF of size 0x10000
    // ends exactly at 0xFFFFFFFF and is accepted; the next page would start at 2 to the power of
    // 32, which 32 bits cannot hold, and is refused instead of wrapping to 0.
    const struct {
        uint32_t u32Size, u32No, u32Want, u32First, u32Last;
    } astRows[] = {
        {20, 2, 0, 40, 59},
        {20, 0, 0, 0, 19},
        {2, 5, 0, 10, 11},
        {1, 3, BP_E_PARAM, 0, 0},
        {0, 0, BP_E_PARAM, 0, 0},
        {0x10000, 0xFFFF, 0, 0xFFFF0000u, 0xFFFFFFFFu},
        {0x10000, 0x10000, BP_E_PARAM, 0, 0},
    };
    for (const auto &stRow : astRows) {
        SCOPED_TRACE(std::to_string(stRow.u32Size) + " x " + std::to_string(stRow.u32No));
        // No row expects 7, so a success that leaves either result unwritten is noticed.
        uint32_t u32First = 7, u32Last = 7;
        EXPECT_EQ(VMP_VodPageSpan(stRow.u32Size, stRow.u32No, &u32First, &u32Last), stRow.u32Want);
        // After a refusal the two results are not looked at, and the zeros in those rows are
        // fillers. Callers should likewise use the span only when the code is 0.
        if (stRow.u32Want != 0)
            continue;
        EXPECT_EQ(u32First, stRow.u32First);
        EXPECT_EQ(u32Last, stRow.u32Last);
    }
}

} // namespace
