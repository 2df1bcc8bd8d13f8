/*
 * Resource codes, alarm events, arming lists and linkage rules.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_res.h"
#include "tests/support/test_root.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;

// Copies the eight raw bytes out, so a test can compare a whole code in one EXPECT_EQ and see each
// differing byte when it fails.
Bytes8 B(const VMP_RES_CODE_S &stCode)
{
    Bytes8 a;
    memcpy(a.data(), &stCode, 8);
    return a;
}

// The reverse of B. An array index is the byte offset in the code: going by the tests below, byte
// 0 holds u8DevType, byte 2 u8MappingChlIndex, byte 4 the resource type and byte 7 u8ChlID.
VMP_RES_CODE_S Code(Bytes8 a)
{
    VMP_RES_CODE_S st;
    memcpy(&st, a.data(), 8);
    return st;
}

/* A board with 4 analog and 36 digital channels (40: two map words) and
 * 10 local alarm outputs (two bytes). */
class ResTest : public ::testing::Test {
protected:
    // Neither count fills its last unit, so the rounding up is tested: 40 channels need 32 + 8
    // bits and 10 outputs need 8 + 2. Four analog channels also make channel 5 the first IP
    // channel.
    TestRoot m_root{{"analog_channels = 4", "digital_channels = 36", "alarm_out = 10"}};
};

// Runs each builder on a zeroed code and compares all eight bytes, so a byte written by mistake
// fails as clearly as a missing one.
TEST_F(ResTest, BuildersFillTheBytesOfTheirKind)
{
    struct Case {
        const char *pszName;
        // Takes the output pointer as a parameter so that the same row can run once with a real
        // code and once with null.
        std::function<void(VMP_RES_CODE_S *)> fnBuild;
        Bytes8 aWant;
    };
    const Case astCases[] = {
        {"channel 1", [](auto *p) { CORE_GetChlResCode(1, p); }, {16, 0, 1, 0, 1, 0, 0, 1}},
        {"last analog channel", [](auto *p) { CORE_GetChlResCode(4, p); }, {16, 0, 4, 0, 1, 0, 0, 4}},
        {"first IP channel", [](auto *p) { CORE_GetChlResCode(5, p); }, {17, 0, 1, 0, 1, 0, 0, 5}},
        {"IP channel 36", [](auto *p) { CORE_GetChlResCode(40, p); }, {17, 0, 36, 0, 1, 0, 0, 40}},
        {"fill IP channel",
         [](auto *p) {
             // CORE_FillIpcChlResCode reads its input from the code it completes, so both fields
             // must be set first. The check is needed because the null run passes through this
             // lambda too.
             if (p != nullptr) {
                 p->u8DevType = 17;
                 p->u8MappingChlIndex = 3;
             }
             // The channel number is the analog count plus the mapping index: 4 + 3 = 7 in the
             // last byte.
             CORE_FillIpcChlResCode(p);
         },
         {17, 0, 3, 0, 1, 0, 0, 7}},
        {"local alarm in 2", [](auto *p) { CORE_GetAlarmInResCode(2, p); }, {16, 0, 0, 0, 7, 0, 0, 2}},
        {"camera 3 alarm in 1", [](auto *p) { CORE_GetIpcAlarmInResCode(3, 1, p); }, {17, 0, 3, 0, 7, 0, 0, 1}},
        {"local alarm out 5", [](auto *p) { CORE_GetAlarmOutResCode(5, p); }, {16, 0, 0, 0, 8, 0, 0, 5}},
        {"camera 2 alarm out 1", [](auto *p) { CORE_GetIpcAlarmOutResCode(2, 1, p); }, {17, 0, 2, 0, 8, 0, 0, 1}},
        {"line in 1", [](auto *p) { CORE_GetLineInResCode(1, p); }, {16, 0, 0, 0, 3, 0, 0, 1}},
        {"line in 0 does nothing", [](auto *p) { CORE_GetLineInResCode(0, p); }, {}},
        {"line out 2", [](auto *p) { CORE_GetLineOutResCode(2, p); }, {16, 0, 0, 0, 4, 0, 0, 2}},
        {"line out 0 does nothing", [](auto *p) { CORE_GetLineOutResCode(0, p); }, {}},
        {"audio in 2", [](auto *p) { CORE_GetAudioInResCode(2, p); }, {16, 0, 2, 0, 5, 0, 0, 2}},
        {"audio in 0 does nothing", [](auto *p) { CORE_GetAudioInResCode(0, p); }, {}},
        {"audio out type", [](auto *p) { CORE_SetResTypeAudioOut(p); }, {0, 0, 0, 0, 6, 0, 0, 0}},
        {"audio in type", [](auto *p) { CORE_SetResTypeAudioIn(p); }, {0, 0, 0, 0, 5, 0, 0, 0}},
        {"e-mail", [](auto *p) { CORE_GetEmailResCode(p); }, {16, 0, 0, 0, 23, 0, 0, 0}},
        {"NIC 2 own address", [](auto *p) { CORE_GetNetCardRes(2, 1, p); }, {17, 0, 2, 0, 12, 0, 0, 2}},
        {"bond 1 load balancing", [](auto *p) { CORE_GetNetCardRes(1, 2, p); }, {32, 0, 1, 0, 15, 0, 0, 1}},
        {"bond 1 fault tolerant", [](auto *p) { CORE_GetNetCardRes(1, 4, p); }, {32, 0, 1, 0, 14, 0, 0, 1}},
        {"unknown work mode", [](auto *p) { CORE_GetNetCardRes(3, 9, p); }, {0, 0, 0, 0, 0, 0, 0, 3}},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Starting from zero gives the empty rows their meaning: line in 0 must leave all eight
        // bytes as they were. An unknown work mode still writes its number, 3, into the last byte.
        VMP_RES_CODE_S st{};
        c.fnBuild(&st);
        EXPECT_EQ(B(st), c.aWant);
        c.fnBuild(nullptr); /* a missing output is ignored */
    }
}

TEST_F(ResTest, ReadersAndShortNames)
{
    uint32_t u32Idx = 0;
    // The channel number counts from 1 and the index from 0, so 5 becomes 4. The mapping index in
    // byte 2, here 1, plays no part.
    VMP_RES_CODE_S st = Code({17, 0, 1, 0, 1, 0, 0, 5});
    ASSERT_EQ(CORE_GetChlIdxFromResCode(&st, &u32Idx), BP_OK);
    EXPECT_EQ(u32Idx, 4u);
    // Channel number 0 is not reported as an error: the result is BP_OK with index 255, so a
    // caller has to check the range itself.
    st.u8ChlID = 0;
    ASSERT_EQ(CORE_GetChlIdxFromResCode(&st, &u32Idx), BP_OK);
    EXPECT_EQ(u32Idx, 255u);
    EXPECT_EQ(CORE_GetChlIdxFromResCode(nullptr, &u32Idx), BP_E_NULL);
    EXPECT_EQ(CORE_GetChlIdxFromResCode(&st, nullptr), BP_E_NULL);

    uint32_t u32Index = 0;
    // The first argument counts from 1 and is stored less one in the lowest byte: 3 becomes 2.
    ASSERT_EQ(CORE_PackCfgIndex(3, 0, 0, 0, &u32Index), BP_OK);
    EXPECT_EQ(u32Index, 2u);
    // Four different values show where each argument lands: 1 - 1 = 0 in the lowest byte, then the
    // third (2), the fourth (3) and the second (4) in the highest.
    ASSERT_EQ(CORE_PackCfgIndex(1, 4, 2, 3, &u32Index), BP_OK);
    EXPECT_EQ(u32Index, 0x04030200u);
    // 0 - 1 stays within its byte: the result is 0xFF, with nothing borrowed from the three bytes
    // above.
    ASSERT_EQ(CORE_PackCfgIndex(0, 0, 0, 0, &u32Index), BP_OK);
    EXPECT_EQ(u32Index, 0xFFu);
    EXPECT_EQ(CORE_PackCfgIndex(1, 0, 0, 0, nullptr), BP_E_NULL);

    struct Case {
        Bytes8 aCode;
        const char *pszWant; /* nullptr: 102 */
    };
    // Device type 16 takes the number from byte 7, while a type 17 channel takes it from byte 2:
    // mapping index 12 with channel number 16 gives D12. For disks a non-zero byte 6 goes in
    // front, so 1 and 4 give HDD1-4. HDD12-16 has eight characters and loses its last one to the
    // terminator.
    const Case astCases[] = {
        {{16, 0, 3, 0, 1, 0, 0, 3}, "A3"},
        {{16, 0, 0, 0, 3, 0, 0, 1}, "LI1"},
        {{16, 0, 0, 0, 4, 0, 0, 2}, "LO2"},
        {{16, 0, 1, 0, 5, 0, 0, 1}, "AI1"},
        {{16, 0, 0, 0, 6, 0, 0, 1}, "AO1"},
        {{16, 0, 0, 0, 7, 0, 0, 2}, "A<-2"},
        {{16, 0, 0, 0, 8, 0, 0, 16}, "A->16"},
        {{16, 0, 0, 0, 10, 0, 0, 4}, "HDD4"},
        {{16, 0, 0, 0, 10, 0, 1, 4}, "HDD1-4"},
        {{16, 0, 0, 0, 10, 0, 12, 16}, "HDD12-1"}, /* cut to 7 characters */
        {{16, 0, 0, 0, 12, 0, 0, 1}, "NIC1"},
        {{16, 0, 0, 0, 19, 0, 0, 2}, "MD2"},
        {{16, 0, 0, 0, 24, 0, 0, 3}, "NAS-3"},
        {{17, 0, 12, 0, 1, 0, 0, 16}, "D12"},
        {{17, 0, 2, 0, 17, 0, 0, 6}, "D2"},
        {{17, 0, 2, 0, 18, 0, 0, 6}, "D2"},
        {{17, 0, 2, 0, 5, 0, 0, 6}, "AI6"},
        {{17, 0, 2, 0, 6, 0, 0, 6}, "AO6"},
        {{17, 0, 3, 0, 7, 0, 0, 1}, "D3<-1"},
        {{17, 0, 3, 0, 8, 0, 0, 2}, "D3->2"},
        {{32, 0, 1, 0, 14, 0, 0, 1}, "BOND1"},
        {{32, 0, 1, 0, 15, 0, 0, 2}, "BOND2"},
        {{32, 0, 3, 0, 12, 0, 0, 1}, "V3"},
        {{18, 0, 1, 0, 1, 0, 0, 1}, nullptr},
        {{16, 0, 0, 0, 23, 0, 0, 0}, nullptr},
        {{17, 0, 1, 0, 12, 0, 0, 1}, nullptr},
    };
    for (const auto &c : astCases) {
        VMP_RES_CODE_S stCode = Code(c.aCode);
        // The four spare bytes hold the 'x' filler, so a write beyond the name field shows up in
        // the check at the end of the loop.
        char szText[CORE_RES_NAME_LEN + 4];
        memset(szText, 'x', sizeof(szText));
        uint32_t u32Ret = CORE_TransResCodeToStr(&stCode, szText);
        SCOPED_TRACE(std::to_string(c.aCode[0]) + "/" + std::to_string(c.aCode[4]));
        if (c.pszWant == nullptr) {
            EXPECT_EQ(u32Ret, BP_E_PARAM);
            continue;
        }
        ASSERT_EQ(u32Ret, BP_OK);
        EXPECT_STREQ(szText, c.pszWant);
        EXPECT_EQ(szText[CORE_RES_NAME_LEN], 'x') << "wrote past the 8-byte field";
    }
    char szText[8];
    VMP_RES_CODE_S stCode = Code({16, 0, 3, 0, 1, 0, 0, 3});
    // A null argument gives BP_E_PARAM here, not the BP_E_NULL that the index functions above
    // return.
    EXPECT_EQ(CORE_TransResCodeToStr(nullptr, szText), BP_E_PARAM);
    EXPECT_EQ(CORE_TransResCodeToStr(&stCode, nullptr), BP_E_PARAM);
    // The third argument is the buffer size with the terminator included: 2 leaves room for one
    // character, so A3 is cut to A and still reported as BP_OK.
    ASSERT_EQ(CORE_TransResCodeToStr(&stCode, szText, 2), BP_OK);
    EXPECT_STREQ(szText, "A");
}

// The two conversions mirror each other for guard types 1 to 4 only. Guard type 8 becomes alarm
// type 5, but alarm type 5 has no way back and gives 255.
TEST_F(ResTest, GuardAndAlarmTypesConvert)
{
    // A guard type without a counterpart gives 0xFFFF, the largest 16-bit value. The other
    // direction returns eight bits, so its marker is 255.
    const std::pair<uint32_t, uint16_t> astGuardToAlarm[] = {
        {1, 4}, {2, 2}, {3, 1}, {4, 3}, {8, 5}, {9, 6}, {10, 7}, {11, 8}, {5, 0xFFFF}, {0, 0xFFFF}, {12, 0xFFFF},
    };
    for (const auto &[u32Guard, u16Alarm] : astGuardToAlarm) {
        SCOPED_TRACE(u32Guard);
        EXPECT_EQ(CORE_GuardTypeToAlarmType(u32Guard), u16Alarm);
    }
    const std::pair<uint32_t, uint8_t> astAlarmToGuard[] = {
        {1, 3}, {2, 2}, {3, 4}, {4, 1}, {5, 255}, {6, 255}, {8, 255}, {1001, 255},
    };
    for (const auto &[u32Alarm, u8Guard] : astAlarmToGuard) {
        SCOPED_TRACE(u32Alarm);
        EXPECT_EQ(CORE_AlarmTypeToGuardType(u32Alarm), u8Guard);
    }
}

// Nodes are matched on the pair of guard type and resource code. The three nodes below share
// either the type or the code with one another, so a search that looked at one half of the pair
// would return the wrong node.
TEST_F(ResTest, GuardListFindsByTypeAndWholeCode)
{
    // The nodes are allocated under this owner number, which lets the block counts below show that
    // a deleted node was also freed.
    constexpr uint32_t kOwner = 0x7A11;
    CORE_GUARD_NODE_S stHead{};
    CORE_GuardListInit(&stHead);
    VMP_RES_CODE_S stA = Code({16, 0, 1, 0, 1, 0, 0, 1});
    // Differs from stA in the last byte alone, so a comparison that stopped early would take the
    // two for the same source.
    VMP_RES_CODE_S stB = Code({16, 0, 1, 0, 1, 0, 0, 2});
    CORE_GUARD_NODE_S *pstA3 = CORE_AddGuardPlanNode(3, kOwner, &stA, &stHead);
    CORE_GUARD_NODE_S *pstA1 = CORE_AddGuardPlanNode(1, kOwner, &stA, &stHead);
    CORE_GUARD_NODE_S *pstB3 = CORE_AddGuardPlanNode(3, kOwner, &stB, &stHead);
    ASSERT_NE(pstA3, nullptr);
    ASSERT_NE(pstA1, nullptr);
    ASSERT_NE(pstB3, nullptr);
    EXPECT_EQ(stHead.pstNext, pstB3) << "new nodes go to the front";
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 3u);
    // Without a resource code no node is made. The owner count of 0 at the end confirms that
    // nothing was left allocated.
    EXPECT_EQ(CORE_AddGuardPlanNode(3, kOwner, nullptr, &stHead), nullptr);

    EXPECT_EQ(CORE_FindGuardPlanNode(3, &stA, &stHead), pstA3);
    EXPECT_EQ(CORE_FindGuardPlanNode(1, &stA, &stHead), pstA1);
    EXPECT_EQ(CORE_FindGuardPlanNode(1, &stB, &stHead), nullptr);
    EXPECT_EQ(CORE_FindGuardPlanNode(3, nullptr, &stHead), nullptr);

    // Must remove the one node that matches both type and code; the node of the same type for stB
    // has to survive.
    CORE_DelGuardPlanNode(3, &stA, &stHead);
    EXPECT_EQ(CORE_FindGuardPlanNode(3, &stA, &stHead), nullptr);
    EXPECT_EQ(CORE_FindGuardPlanNode(3, &stB, &stHead), pstB3);
    CORE_DelGuardPlanNode(3, &stA, &stHead); /* none left: nothing */
    CORE_DelGuardPlanNode(1, &stA, &stHead);
    CORE_DelGuardPlanNode(3, &stB, &stHead);
    // The list is circular, so an empty one is a head that points to itself in both directions,
    // not to null.
    EXPECT_EQ(stHead.pstNext, &stHead);
    EXPECT_EQ(stHead.pstPrev, &stHead);
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
}

/* ---- alarm events ---- */

class AlarmEventTest : public ResTest {
protected:
    // The parser allocates its copy of the text under this owner, so the block count tells whether
    // a copy is still held.
    static constexpr uint32_t kOwner = 0xA1A;
    // Builds an event that borrows the text. The caller keeps ownership, and the result must not
    // go to CORE_AlarmEventFreeExt, which is meant for the copies made by the parser.
    ALARM_EVENT_S Event(const char *pszText)
    {
        ALARM_EVENT_S st{};
        st.u32Serial = 0x01020304;
        st.stResCode = Code({17, 0, 2, 0, 1, 0, 0, 6});
        st.u16AlarmType = ALARM_TYPE_LINE_CROSS;
        st.u32Detail = 3;
        if (pszText != nullptr) {
            // The terminator is not counted and so is not serialised either.
            st.u32ExtLen = static_cast<uint32_t>(strlen(pszText));
            st.pExtData = const_cast<char *>(pszText);
        }
        return st;
    }
    // Gives the writer a buffer of exactly the length CORE_AlarmEventDataLen announces, so the two
    // functions are checked against each other on each use.
    std::vector<uint8_t> Serialise(const ALARM_EVENT_S &st, uint32_t u32Time)
    {
        std::vector<uint8_t> vec(CORE_AlarmEventDataLen(&st));
        uint32_t u32Len = 0;
        EXPECT_EQ(CORE_AlarmEventSerialise(&st, u32Time, vec.data(), vec.size(), &u32Len), BP_OK);
        EXPECT_EQ(u32Len, vec.size());
        return vec;
    }
};

TEST_F(AlarmEventTest, EventDataRoundTripsWithAndWithoutText)
{
    // The cast gives both list entries the type const char *; a bare nullptr next to a string
    // literal would not compile here.
    for (const char *pszText : {static_cast<const char *>(nullptr), "plate ABC-123"}) {
        SCOPED_TRACE(pszText == nullptr ? "no text" : pszText);
        ALARM_EVENT_S stIn = Event(pszText);
        auto vec = Serialise(stIn, 1700000000);
        ASSERT_EQ(vec.size(), 32u + stIn.u32ExtLen);
        /* The fixed 32 bytes as other modules read them. */
        const uint8_t au8Head[] = {0x04, 0x03, 0x02, 0x01, 17, 0, 2, 0, 1, 0, 0, 6, 6, 0, 0, 0, 3, 0, 0, 0};
        // The first 20 bytes are the serial with its low byte first, the eight code bytes, the
        // alarm type 6 in two bytes, two zero bytes and the detail 3. The text length follows at
        // offset 20.
        EXPECT_EQ(memcmp(vec.data(), au8Head, sizeof(au8Head)), 0);
        uint32_t u32Word = 0;
        // The four bytes at offset 24 have to be zero with and without text; the time of the event
        // comes after them at offset 28.
        memcpy(&u32Word, &vec[24], 4);
        EXPECT_EQ(u32Word, 0u) << "a pointer value left the process";
        memcpy(&u32Word, &vec[28], 4);
        EXPECT_EQ(u32Word, 1700000000u);

        ALARM_EVENT_S stOut{};
        uint32_t u32Time = 0;
        ASSERT_EQ(CORE_AlarmEventParse(vec.data(), vec.size(), kOwner, &stOut, &u32Time), BP_OK);
        EXPECT_EQ(u32Time, 1700000000u);
        EXPECT_EQ(stOut.u32Serial, stIn.u32Serial);
        EXPECT_EQ(B(stOut.stResCode), B(stIn.stResCode));
        EXPECT_EQ(stOut.u16AlarmType, stIn.u16AlarmType);
        EXPECT_EQ(stOut.u32Detail, stIn.u32Detail);
        ASSERT_EQ(stOut.u32ExtLen, stIn.u32ExtLen);
        if (pszText == nullptr) {
            EXPECT_EQ(stOut.pExtData, nullptr);
        } else {
            ASSERT_NE(stOut.pExtData, nullptr);
            // The data holds 32 + 13 = 45 bytes without a terminator, so this comparison passes
            // only if the parser adds one to its copy.
            EXPECT_STREQ(static_cast<const char *>(stOut.pExtData), pszText);
            EXPECT_NE(stOut.pExtData, static_cast<void *>(vec.data() + 32)) << "the text must be a copy";
            EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 1u);
        }
        // Also called for the event without text, where the pointer is null and there is nothing
        // to free.
        CORE_AlarmEventFreeExt(&stOut);
        EXPECT_EQ(stOut.pExtData, nullptr);
        EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
    }
}

TEST_F(AlarmEventTest, TruncatedOrInconsistentDataIsRefused)
{
    // The text has 13 characters, so the good data is 45 bytes long and the loop tries lengths 0
    // to 44.
    ALARM_EVENT_S stIn = Event("door 4 opened");
    auto vecGood = Serialise(stIn, 99);
    /* Every truncation, and one byte too many. */
    for (size_t ulLen = 0; ulLen < vecGood.size(); ++ulLen) {
        SCOPED_TRACE(ulLen);
        ALARM_EVENT_S stOut{};
        // A marker value: a refused parse must leave the caller's event as it was.
        stOut.u32Serial = 0xCAFE;
        EXPECT_EQ(CORE_AlarmEventParse(vecGood.data(), ulLen, kOwner, &stOut, nullptr), BP_E_PARAM);
        EXPECT_EQ(stOut.u32Serial, 0xCAFEu) << "filled on failure";
    }
    auto vecLong = vecGood;
    vecLong.push_back(0);
    ALARM_EVENT_S stOut{};
    EXPECT_EQ(CORE_AlarmEventParse(vecLong.data(), vecLong.size(), kOwner, &stOut, nullptr), BP_E_PARAM);

    /* A length field above the limit, even with the bytes there. */
    std::vector<uint8_t> vecHuge(32 + ALARM_EXT_MAX + 1, 'a');
    // The header is valid and the vector is exactly as long as its length field will claim, so the
    // limit is the one reason left to refuse it.
    memcpy(vecHuge.data(), vecGood.data(), 32);
    uint32_t u32Len = ALARM_EXT_MAX + 1;
    memcpy(&vecHuge[20], &u32Len, 4);
    EXPECT_EQ(CORE_AlarmEventParse(vecHuge.data(), vecHuge.size(), kOwner, &stOut, nullptr), BP_E_PARAM);
    EXPECT_EQ(CORE_AlarmEventParse(nullptr, 32, kOwner, &stOut, nullptr), BP_E_NULL);
    EXPECT_EQ(CORE_AlarmEventParse(vecGood.data(), vecGood.size(), kOwner, nullptr, nullptr), BP_E_NULL);
    // None of the refused parses may keep a block, whichever check stopped it.
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);

    /* The writer checks too. */
    uint8_t au8Small[40];
    uint32_t u32Need = 0;
    // 40 bytes are too few for 45. The needed length is reported even so, which lets a caller
    // allocate and try again.
    EXPECT_EQ(CORE_AlarmEventSerialise(&stIn, 0, au8Small, sizeof(au8Small), &u32Need), BP_E_NOMEM);
    EXPECT_EQ(u32Need, 32u + stIn.u32ExtLen);
    ALARM_EVENT_S stBad = stIn;
    // A length of 13 with no text to go with it. The buffer is too small as well, so BP_E_PARAM
    // shows that the event is checked before the space.
    stBad.pExtData = nullptr;
    EXPECT_EQ(CORE_AlarmEventSerialise(&stBad, 0, au8Small, sizeof(au8Small), &u32Need), BP_E_PARAM);
    stBad = stIn;
    stBad.u32ExtLen = ALARM_EXT_MAX + 1;
    EXPECT_EQ(CORE_AlarmEventSerialise(&stBad, 0, au8Small, sizeof(au8Small), &u32Need), BP_E_PARAM);
    EXPECT_EQ(CORE_AlarmEventSerialise(nullptr, 0, au8Small, sizeof(au8Small), &u32Need), BP_E_NULL);
}

TEST_F(AlarmEventTest, DriverRecordFillsOnlyTheReportFields)
{
    // The first 20 bytes of a serialised event have the layout of a driver record, so one can
    // stand in for the other.
    auto vec = Serialise(Event(nullptr), 5);
    ALARM_EVENT_S stOut{};
    // 20 bytes end right after the detail. Text length and time lie beyond them, so the event must
    // come out without text.
    ASSERT_EQ(CORE_FillDrvAlarmToAlarmEvent(vec.data(), 20, &stOut), BP_OK);
    EXPECT_EQ(stOut.u32Serial, 0x01020304u);
    EXPECT_EQ(stOut.u16AlarmType, ALARM_TYPE_LINE_CROSS);
    EXPECT_EQ(stOut.u32Detail, 3u);
    EXPECT_EQ(stOut.u32ExtLen, 0u);
    EXPECT_EQ(stOut.pExtData, nullptr);

    ALARM_EVENT_S stUntouched{};
    // 19 bytes cut off the last byte of the detail, and then no field may be filled, not even the
    // serial that is there in full.
    EXPECT_EQ(CORE_FillDrvAlarmToAlarmEvent(vec.data(), 19, &stUntouched), BP_E_PARAM);
    EXPECT_EQ(stUntouched.u32Serial, 0u);
    EXPECT_EQ(CORE_FillDrvAlarmToAlarmEvent(nullptr, 20, &stUntouched), BP_E_NULL);
    EXPECT_EQ(CORE_FillDrvAlarmToAlarmEvent(vec.data(), 20, nullptr), BP_E_NULL);
}

/* ---- linkage rules ---- */

/* A rule with a recognisable pattern in every array. */
void Fill(LINK_RULE_S *pstRule, uint8_t u8Seed)
{
    // Needs a rule whose sizes and arrays are already set up. The same seed gives the same rule
    // again, which lets a test rebuild its expected value.
    pstRule->u16AlarmType = ALARM_TYPE_MOTION;
    pstRule->u16ActFlag = LINK_ACT_RECORD | LINK_ACT_SNAP | LINK_ACT_ALARM_OUT;
    for (uint32_t i = 0; i < pstRule->u32ChlWords; ++i) {
        // Each map has its own upper half and each word its own lower half, so swapped maps or
        // shifted words cannot compare equal.
        pstRule->pu32RecChlMap[i] = 0x11110000u + u8Seed + i;
        pstRule->pu32MonitorChlMap[i] = 0x22220000u + u8Seed + i;
        pstRule->pu32PtzChlMap[i] = 0x33330000u + u8Seed + i;
        pstRule->pu32SnapChlMap[i] = 0x44440000u + u8Seed + i;
    }
    // These arrays have one byte per channel bit, 32 for each map word. With two words that is 64
    // entries, more than the 40 channels of the board.
    for (uint32_t i = 0; i < 32 * pstRule->u32ChlWords; ++i) {
        pstRule->pu8PtzActType[i] = static_cast<uint8_t>(1 + i % 3);
        pstRule->pu8PtzActNo[i] = static_cast<uint8_t>(u8Seed + i);
        pstRule->pu8IpcAlarmOutMap[i] = static_cast<uint8_t>(u8Seed ^ i);
    }
    for (uint32_t i = 0; i < pstRule->u32AlarmOutBytes; ++i)
        pstRule->pu8AlarmOutMap[i] = static_cast<uint8_t>(0xA0 + u8Seed + i);
}

// Compares what the pointers lead to, not the pointers. The sizes come first because && then stops
// before memcmp can read past the end of a shorter array.
bool SameRule(const LINK_RULE_S &a, const LINK_RULE_S &b)
{
    size_t w = a.u32ChlWords;
    return a.u16AlarmType == b.u16AlarmType && a.u16ActFlag == b.u16ActFlag && a.u32ChlWords == b.u32ChlWords &&
           a.u32AlarmOutBytes == b.u32AlarmOutBytes && memcmp(a.pu32RecChlMap, b.pu32RecChlMap, 4 * w) == 0 &&
           memcmp(a.pu32MonitorChlMap, b.pu32MonitorChlMap, 4 * w) == 0 &&
           memcmp(a.pu32PtzChlMap, b.pu32PtzChlMap, 4 * w) == 0 &&
           memcmp(a.pu8PtzActType, b.pu8PtzActType, 32 * w) == 0 &&
           memcmp(a.pu8PtzActNo, b.pu8PtzActNo, 32 * w) == 0 &&
           memcmp(a.pu8IpcAlarmOutMap, b.pu8IpcAlarmOutMap, 32 * w) == 0 &&
           memcmp(a.pu8AlarmOutMap, b.pu8AlarmOutMap, a.u32AlarmOutBytes) == 0 &&
           memcmp(a.pu32SnapChlMap, b.pu32SnapChlMap, 4 * w) == 0;
}

// Releases the arrays at the end of the scope, also when a failed ASSERT leaves the test early.
struct RuleGuard {
    LINK_RULE_S st{};
    // A constructor cannot use ASSERT, which returns from the function, so a failure here is
    // recorded and the test goes on.
    RuleGuard() { EXPECT_EQ(CORE_LinkageInit(&st), BP_OK); }
    ~RuleGuard() { CORE_LinkageDeInit(&st); }
};

// Works in two passes: a null buffer of length 0 yields BP_E_NOMEM and the needed length, then a
// buffer of that size is filled.
std::vector<uint8_t> SerialiseRule(const LINK_RULE_S &stRule)
{
    uint32_t u32Len = 0;
    EXPECT_EQ(CORE_LinkRuleSerialise(&stRule, nullptr, 0, &u32Len), BP_E_NOMEM);
    std::vector<uint8_t> vec(u32Len);
    EXPECT_EQ(CORE_LinkRuleSerialise(&stRule, vec.data(), vec.size(), &u32Len), BP_OK);
    return vec;
}

TEST_F(ResTest, LinkageInitSizesTheArraysForTheBoard)
{
    RuleGuard r;
    EXPECT_EQ(r.st.u32ChlWords, 2u);      /* 40 channels */
    EXPECT_EQ(r.st.u32AlarmOutBytes, 2u); /* 10 outputs */
    /* Channel 40 is bit 7 of word 1; per-channel byte 39 exists. */
    r.st.pu32RecChlMap[1] |= 1u << 7;
    // 63 is the last index of the 2 * 32 per-channel bytes.
    r.st.pu8PtzActNo[63] = 1;
    // The guard releases the rule a second time when the test ends, so a release must leave it in
    // a state that can be released again.
    CORE_LinkageDeInit(&r.st);
    EXPECT_EQ(r.st.pu32RecChlMap, nullptr);
    EXPECT_EQ(r.st.u32ChlWords, 0u);
    CORE_LinkageDeInit(nullptr);
    EXPECT_EQ(CORE_LinkageInit(nullptr), BP_E_NULL);
}

TEST(LinkageNoOutputs, ABoardWithoutAlarmOutputsStillGetsOneByte)
{
    // 32 channels fill one map word exactly and must not bring a second one.
    TestRoot root({"analog_channels = 0", "digital_channels = 32", "alarm_out = 0"});
    RuleGuard r;
    EXPECT_EQ(r.st.u32ChlWords, 1u);
    EXPECT_EQ(r.st.u32AlarmOutBytes, 1u);
    ASSERT_NE(r.st.pu8AlarmOutMap, nullptr);
}

TEST_F(ResTest, LinkRuleRoundTripsAndRefusesBadBytes)
{
    RuleGuard src;
    Fill(&src.st, 5);
    auto vec = SerialiseRule(src.st);
    ASSERT_EQ(vec.size(), CORE_LinkRuleByteLen(2, 2));
    // 16 bytes of header, then 112 for each channel word: four maps of 4 bytes and three
    // per-channel arrays of 32. With two words and two output bytes that makes 16 + 224 + 2 = 242.
    EXPECT_EQ(vec.size(), 16u + 112u * 2u + 2u);

    RuleGuard dst;
    ASSERT_EQ(CORE_LinkRuleParse(vec.data(), vec.size(), &dst.st), BP_OK);
    EXPECT_TRUE(SameRule(src.st, dst.st));

    /* Every truncation and an extra byte: refused, rule untouched. */
    RuleGuard other;
    // A seed other than that of the serialised rule, so even a partly copied rule would differ
    // from seed9 below.
    Fill(&other.st, 9);
    auto vecLong = vec;
    vecLong.push_back(0);
    for (size_t ulLen = 0; ulLen <= vecLong.size(); ++ulLen) {
        // 242 is the one valid length between 0 and 243.
        if (ulLen == vec.size())
            continue;
        SCOPED_TRACE(ulLen);
        EXPECT_EQ(CORE_LinkRuleParse(vecLong.data(), ulLen, &other.st), BP_E_PARAM);
    }
    RuleGuard seed9;
    Fill(&seed9.st, 9);
    EXPECT_TRUE(SameRule(other.st, seed9.st)) << "a refused parse changed the rule";

    /* Corrupted size and format fields. */
    struct Poke {
        const char *pszName;
        size_t ulOff;
        uint32_t u32Val;
    };
    // The target has room for two words and two output bytes, so 3 is just too many. The huge
    // values would wrap in 32-bit arithmetic: 0x40000000 * 112 is 0 modulo 2^32, which would leave
    // a small, plausible length.
    const Poke astPokes[] = {
        {"format", 0, 2}, {"more channel words than the rule has", 8, 3}, {"huge channel words", 8, 0x40000000},
        {"more output bytes", 12, 3}, {"huge output bytes", 12, 0xFFFFFFFF},
    };
    for (const auto &p : astPokes) {
        SCOPED_TRACE(p.pszName);
        auto vecBad = vec;
        if (p.ulOff == 0) {
            vecBad[0] = static_cast<uint8_t>(p.u32Val);
        } else {
            memcpy(&vecBad[p.ulOff], &p.u32Val, 4);
        }
        EXPECT_EQ(CORE_LinkRuleParse(vecBad.data(), vecBad.size(), &other.st), BP_E_PARAM);
    }

    /* A rule stored by a smaller board fits and the rest is zero. */
    LINK_RULE_S stSmall{};
    // This rule lives on the stack, so it must not be passed to CORE_LinkageDeInit. 0x80000001
    // sets the first and the last bit of the word, channels 1 and 32.
    uint32_t au32Rec[1] = {0x80000001u}, au32Mon[1] = {2}, au32Ptz[1] = {3}, au32Snap[1] = {4};
    uint8_t au8Type[32] = {1}, au8No[32] = {7}, au8Ipc[32] = {1}, au8Out[1] = {0x81};
    stSmall = LINK_RULE_S{.u16AlarmType = 4, .u16ActFlag = LINK_ACT_RECORD, .u32ChlWords = 1,
                          .u32AlarmOutBytes = 1, .pu32RecChlMap = au32Rec, .pu32MonitorChlMap = au32Mon,
                          .pu32PtzChlMap = au32Ptz, .pu8PtzActType = au8Type, .pu8PtzActNo = au8No,
                          .pu8IpcAlarmOutMap = au8Ipc, .pu8AlarmOutMap = au8Out, .pu32SnapChlMap = au32Snap};
    auto vecSmall = SerialiseRule(stSmall);
    // The target still holds the pattern of seed 9, so the zeros checked below must come from the
    // parser clearing what the smaller rule does not cover.
    ASSERT_EQ(CORE_LinkRuleParse(vecSmall.data(), vecSmall.size(), &other.st), BP_OK);
    EXPECT_EQ(other.st.u16AlarmType, 4u);
    EXPECT_EQ(other.st.pu32RecChlMap[0], 0x80000001u);
    EXPECT_EQ(other.st.pu32RecChlMap[1], 0u);
    EXPECT_EQ(other.st.pu8PtzActNo[0], 7u);
    // Index 32 is the first per-channel byte that belongs to the second map word.
    EXPECT_EQ(other.st.pu8PtzActNo[32], 0u);
    EXPECT_EQ(other.st.pu8AlarmOutMap[0], 0x81u);
    EXPECT_EQ(other.st.pu8AlarmOutMap[1], 0u);
    EXPECT_EQ(other.st.pu32SnapChlMap[1], 0u);

    /* ...but a larger one does not fit into the small rule. */
    EXPECT_EQ(CORE_LinkRuleParse(vec.data(), vec.size(), &stSmall), BP_E_PARAM);
    /* A rule that was never set up is refused both ways. */
    LINK_RULE_S stBare{};
    // Claims one channel word while its array pointers are null.
    stBare.u32ChlWords = 1;
    uint32_t u32Len = 0;
    EXPECT_EQ(CORE_LinkRuleSerialise(&stBare, nullptr, 0, &u32Len), BP_E_PARAM);
    EXPECT_EQ(CORE_LinkRuleParse(vecSmall.data(), vecSmall.size(), &stBare), BP_E_PARAM);
    // The rule is unusable too, so BP_E_NULL shows that the data pointer is checked first.
    EXPECT_EQ(CORE_LinkRuleParse(nullptr, 10, &stBare), BP_E_NULL);
}

/* The linkage record in the configuration store and the linked actions of
 * the operation log. */
class LinkageCfgTest : public ResTest {
protected:
    void SetUp() override
    {
        // The descriptor is registered before the store starts. m_root exists before SetUp and
        // outlives TearDown, so the store is opened and closed within its lifetime.
        ASSERT_EQ(Cfg_RegDesc(CORE_LinkageCfgDesc()), BP_OK);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), BP_OK);
    }
    void TearDown() override { Cfg_DeInit(); }

    // Writes one linkage record. Later reads still find the pattern although the arrays are
    // released here, so the store keeps its own bytes.
    void Store(const VMP_RES_CODE_S &stCode, uint16_t u16Type, uint16_t u16Act, uint8_t u8Seed)
    {
        CORE_LINKAGE_CFG_S stCfg{};
        ASSERT_EQ(CORE_LinkageInit(&stCfg.stRule), BP_OK);
        Fill(&stCfg.stRule, u8Seed);
        stCfg.stResCode = stCode;
        // Has to follow Fill, which sets an alarm type and action flags of its own.
        stCfg.stRule.u16AlarmType = u16Type;
        stCfg.stRule.u16ActFlag = u16Act;
        // EXPECT and not ASSERT, so the release below also runs when storing fails.
        EXPECT_EQ(Cfg_Set(CFG_LINKAGE_CMD, &stCfg), BP_OK);
        CORE_LinkageDeInit(&stCfg.stRule);
    }
};

TEST_F(LinkageCfgTest, RulesAreStoredPerSourceAndAlarmType)
{
    VMP_RES_CODE_S stChl = Code({17, 0, 2, 0, 1, 0, 0, 6});
    Store(stChl, ALARM_TYPE_MOTION, LINK_ACT_RECORD, 1);
    Store(stChl, ALARM_TYPE_VIDEO_LOSS, LINK_ACT_BUZZER, 2);

    CORE_LINKAGE_CFG_S stRead{};
    // Cfg_Get fills the arrays of the caller's rule, so they must be allocated beforehand.
    ASSERT_EQ(CORE_LinkageInit(&stRead.stRule), BP_OK);
    // Resource code and alarm type are the key of the record and are set before the read; the rest
    // of the rule is output.
    stRead.stResCode = stChl;
    stRead.stRule.u16AlarmType = ALARM_TYPE_VIDEO_LOSS;
    ASSERT_EQ(Cfg_Get(CFG_LINKAGE_CMD, &stRead), BP_OK);
    RuleGuard want;
    Fill(&want.st, 2);
    want.st.u16AlarmType = ALARM_TYPE_VIDEO_LOSS;
    want.st.u16ActFlag = LINK_ACT_BUZZER;
    EXPECT_TRUE(SameRule(stRead.stRule, want.st));
    EXPECT_EQ(B(stRead.stResCode), B(stChl));

    // The same source with a type that was not stored: the rule for video loss must not be
    // returned in its place.
    stRead.stRule.u16AlarmType = ALARM_TYPE_TAMPER;
    EXPECT_EQ(Cfg_Get(CFG_LINKAGE_CMD, &stRead), CFG_E_NOREC);
    CORE_LinkageDeInit(&stRead.stRule);
}

TEST_F(LinkageCfgTest, LinkedActionsOfMotionAndAlarmInput)
{
    VMP_RES_CODE_S stChl = Code({16, 0, 1, 0, 1, 0, 0, 1});
    VMP_RES_CODE_S stIn = Code({16, 0, 0, 0, 7, 0, 0, 2});
    // The buzzer is part of the stored rule but has no bit in the result: motion gives 0x03, which
    // is recording (bit 0) plus snapshot (bit 1).
    Store(stChl, ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_SNAP | LINK_ACT_BUZZER, 1);
    Store(stIn, ALARM_TYPE_ALARM_IN, LINK_ACT_SNAP, 1);
    // This rule does ask for recording, so the 0 expected for tamper shows that the type is passed
    // over, not that its record is missing.
    Store(stChl, ALARM_TYPE_TAMPER, LINK_ACT_RECORD, 1);

    struct Case {
        const char *pszName;
        VMP_RES_CODE_S stCode;
        uint32_t u32Type;
        uint32_t u32Ret;
        uint8_t u8Flags;
    };
    const Case astCases[] = {
        {"motion records and snaps", stChl, ALARM_TYPE_MOTION, BP_OK, 0x03},
        {"alarm input snaps", stIn, ALARM_TYPE_ALARM_IN, BP_OK, 0x02},
        {"end of motion is not looked up", stChl, 1001, BP_OK, 0},
        {"tamper is not looked up", stChl, ALARM_TYPE_TAMPER, BP_OK, 0},
        {"no rule stored", stIn, ALARM_TYPE_MOTION, CFG_E_NOREC, 0},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Starts with all bits set, so the rows that expect 0 also prove that the flags are
        // written when no rule is found.
        uint8_t u8Flags = 0xFF;
        EXPECT_EQ(CORE_GetAlmLinkAct(&c.stCode, c.u32Type, &u8Flags), c.u32Ret);
        EXPECT_EQ(u8Flags, c.u8Flags);
    }
    uint8_t u8Flags = 0xFF;
    EXPECT_EQ(CORE_GetAlmLinkAct(nullptr, 1, &u8Flags), BP_E_NULL);
    // The flags are cleared even when the call fails for want of a resource code.
    EXPECT_EQ(u8Flags, 0u);
    EXPECT_EQ(CORE_GetAlmLinkAct(&stChl, 1, nullptr), BP_E_NULL);
}

} // namespace
