/*
 * Runs the DRV_* control calls against board profiles made up for the test and checks three things
 * for them: the answer code, what happened to the caller's block, and the record left in the call
 * trace. Profile values, forced faults, the trace and the clock mode live outside the test
 * objects, so the DrvTest fixture resets faults and trace before a test and faults and clock after
 * it. A test then sets profile lines through TestRoot or SYS_BoardSet, makes its calls and reads
 * results back through the block, the state getters or DRV_TraceGet. The expected codes follow a
 * pattern: 102 for a refused block or argument, 108 for a missing key, 112 for an unusable profile
 * value or failed init, 113 for an unknown command.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_root.h"

namespace {

using DrvCtlFn = uint32_t (*)(uint32_t, void *, uint32_t);

// Pairs a control function with the name its trace records carry; the string is compared with
// strFunc, so it must match the function's own spelling.
struct CtlFn {
    const char *pszName;
    DrvCtlFn pfn;
};

// These functions share one signature, which lets a single loop put the same commands to all of
// them.
const CtlFn g_astCtlFns[] = {
    {"DRV_SysCtl", DRV_SysCtl},     {"DRV_PerpCtl", DRV_PerpCtl},     {"DRV_DiskCtl", DRV_DiskCtl},
    {"DRV_SRCtl", DRV_SRCtl},       {"DRV_VodCtl", DRV_VodCtl},       {"DRV_SnapCtl", DRV_SnapCtl},
    {"DRV_SDCtl", DRV_SDCtl},       {"DRV_MediaIf", DRV_MediaIf},     {"DRV_MediaProc", DRV_MediaProc},
    {"DRV_SysMont", DRV_SysMont},
};

// Copies an object's raw bytes so it can be compared with the blocks kept in the trace. It suits
// flat structs; for one holding a pointer or a string it would compare the handle, not the
// content.
template <typename T>
std::vector<uint8_t> Bytes(const T &st)
{
    const auto *pu8 = reinterpret_cast<const uint8_t *>(&st);
    return std::vector<uint8_t>(pu8, pu8 + sizeof(T));
}

// Base fixture: each test starts with an initialised driver, no forced faults and an empty trace.
class DrvTest : public ::testing::Test {
protected:
    // The order matters. m_root is built before the body, so DRV_Init already sees the profile
    // lines; faults go first because one forced on DRV_Init would answer here; the trace is
    // cleared last because DRV_Init leaves a record itself. Tests that count records depend on
    // that.
    explicit DrvTest(const std::vector<std::string> &vecBoard = {}) : m_root(vecBoard)
    {
        DRV_FaultClearAll();
        DRV_Init();
        DRV_TraceClear();
    }
    // A forced fault or a virtual clock would otherwise carry over into the next test in the same
    // process.
    void TearDown() override
    {
        DRV_FaultClearAll();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    TestRoot m_root;
};

TEST_F(DrvTest, CountsComeFromTheProfileWithDefaultsForTheRest)
{
    struct Case {
        const char *pszKey;
        uint32_t (*pfn)();
        uint32_t u32Default;
    };
    // The position in this table also sets the value expected further down: entry i gets 100 + i,
    // so "nics" is 103 and "disks" is 112.
    const Case astCases[] = {
        {"analog_channels", DEV_GET_ACHANN_NUM, 0},  {"digital_channels", DEV_GET_DCHANN_NUM, 16},
        {"third_digital_channels", DEV_GET_THIRD_DCHANN_NUM, 0},
        {"nics", DEV_GET_NIC_NUM, 1},                {"bonds", DEV_GET_DEV_BOND_NUM, 0},
        {"slots", DEV_GET_SLOT_NUM, 1},              {"switch_ports", DEV_GET_SWITCH_NUM, 0},
        {"switch_type", DEV_GET_SWITCH_TYPE, 0},     {"poe_ports", DEV_GET_POE_NUM, 0},
        {"alarm_in", DEV_GET_ALARM_IN_NUM, 4},       {"alarm_out", DEV_GET_ALARM_OUT_NUM, 2},
        {"serial_ports", DEV_GET_SERIAL_NUM, 1},     {"disks", DEV_GET_DISK_NUM, 1},
    };
    // The fixture was built without profile lines, so these answers are the defaults.
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszKey);
        EXPECT_EQ(c.pfn(), c.u32Default);
    }
    /* A profile with every count distinct, plus a bad and a negative one. */
    std::vector<std::string> vecLines;
    // Distinct values expose a getter that reads another getter's key, which equal values would
    // hide.
    for (size_t i = 0; i < std::size(astCases); i++)
        vecLines.push_back(std::string(astCases[i].pszKey) + "=" + std::to_string(100 + i));
    // This second root takes over as the profile the getters read while the fixture's m_root still
    // exists.
    TestRoot board(vecLines);
    for (size_t i = 0; i < std::size(astCases); i++) {
        SCOPED_TRACE(astCases[i].pszKey);
        EXPECT_EQ(astCases[i].pfn(), 100 + i);
    }
    // Text that is no number and a negative number both fall back to the default, 16 and 1, and
    // not to the 101 and 103 read just before.
    SYS_BoardSet("digital_channels", "lots");
    SYS_BoardSet("nics", "-1");
    EXPECT_EQ(DEV_GET_DCHANN_NUM(), 16u);
    EXPECT_EQ(DEV_GET_NIC_NUM(), 1u);
}

TEST_F(DrvTest, InitFailsWithTheProfilesCode)
{
    EXPECT_EQ(DRV_Init(), 0u);
    SYS_BoardSet("drv_init_fail", "112");
    EXPECT_EQ(DRV_Init(), 112u);
    auto vecTrace = DRV_TraceGet();
    // The fixture cleared its own DRV_Init from the trace, so the two records are the calls above:
    // index 0 succeeded and index 1 failed.
    ASSERT_EQ(vecTrace.size(), 2u);
    EXPECT_EQ(vecTrace[1].strFunc, "DRV_Init");
    EXPECT_EQ(vecTrace[1].u32Result, 112u);
    SYS_BoardSet("drv_init_fail", "0");
    EXPECT_EQ(DRV_Init(), 0u);
}

TEST_F(DrvTest, ReadyOnlyAfterTheConfiguredNumberOfPolls)
{
    const uint32_t au32Polls[] = {0, 1, 3};
    for (uint32_t u32N : au32Polls) {
        SCOPED_TRACE(u32N);
        SYS_BoardSet("drv_ready_polls", std::to_string(u32N));
        ASSERT_EQ(DRV_Init(), 0u);
        // Runs two polls past the last "not ready" one to show that ready stays set. With 3
        // configured polls, polls 0 to 2 answer 0 and polls 3 and 4 answer 1. The DRV_Init above
        // starts the count afresh for each value.
        for (uint32_t i = 0; i <= u32N + 1; i++) {
            // 77 is neither valid answer, so a field the call left alone would fail the check.
            DRV_MEDIA_READY_S st = {.u32Ready = 77};
            ASSERT_EQ(DRV_MediaIf(DRV_MEDIA_GET_READY, &st, sizeof(st)), 0u);
            EXPECT_EQ(st.u32Ready, i < u32N ? 0u : 1u) << "poll " << i;
        }
    }
}

TEST_F(DrvTest, LedAndBuzzerKeepStateAndEveryCallIsTraced)
{
    // Must come before the buzzer starts: from here time moves through SYS_ClockAdvance, which
    // makes the 599 and 600 ms checks exact.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    DRV_LED_S stLed = {.u32LedId = DRV_LED_ALARM, .u32Reserved1 = 0, .u32State = 1, .u32Reserved2 = 0};
    ASSERT_EQ(DRV_PerpCtl(DRV_PERP_SET_LED, &stLed, sizeof(stLed)), 0u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_ALARM), 1u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_CLOUD), 0u);
    stLed.u32State = 0;
    ASSERT_EQ(DRV_PerpCtl(DRV_PERP_SET_LED, &stLed, sizeof(stLed)), 0u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_ALARM), 0u);
    // DRV_LED_MAX is the first id past the valid range. The refused call still gets a trace
    // record, checked at the end.
    stLed.u32LedId = DRV_LED_MAX;
    EXPECT_EQ(DRV_PerpCtl(DRV_PERP_SET_LED, &stLed, sizeof(stLed)), 102u);

    /* Three beeps of 100 + 100 ms run out after 600 ms of platform time. */
    DRV_BUZZER_S stBuz = {.u32Reserved = 0, .u32Op = DRV_BUZZER_OP_START, .u32Count = 3, .u32OnMs = 100,
                          .u32OffMs = 100};
    ASSERT_EQ(DRV_PerpCtl(DRV_PERP_SET_BUZZER, &stBuz, sizeof(stBuz)), 0u);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    // At 599 ms the third beep's tone is over and its pause, 500 to 600 ms, is still running, so
    // bSounding covers the whole pattern and not just the audible part.
    SYS_ClockAdvance(599);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    SYS_ClockAdvance(1);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);

    /* Until stopped. */
    stBuz.u32Count = DRV_BUZZER_FOREVER;
    ASSERT_EQ(DRV_PerpCtl(DRV_PERP_SET_BUZZER, &stBuz, sizeof(stBuz)), 0u);
    SYS_ClockAdvance(24 * 3600 * 1000);
    DRV_BUZZER_STATE_S stState = DRV_BuzzerGetState();
    EXPECT_TRUE(stState.bSounding);
    EXPECT_EQ(stState.u32Count, DRV_BUZZER_FOREVER);
    // Counts both starts so far, the three-beep one and the endless one; the count is not reset by
    // a new start.
    EXPECT_EQ(stState.u32Starts, 2u);
    DRV_BUZZER_S stStop = {.u32Reserved = 0, .u32Op = DRV_BUZZER_OP_STOP, .u32Count = 0, .u32OnMs = 0,
                           .u32OffMs = 0};
    ASSERT_EQ(DRV_PerpCtl(DRV_PERP_SET_BUZZER, &stStop, sizeof(stStop)), 0u);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    // 9 is neither start nor stop. stStop keeps this value, which is why the valid stop block is
    // rebuilt below.
    stStop.u32Op = 9;
    EXPECT_EQ(DRV_PerpCtl(DRV_PERP_SET_BUZZER, &stStop, sizeof(stStop)), 102u);

    struct Expect {
        uint32_t u32Cmd;
        std::vector<uint8_t> vecIn;
        uint32_t u32Result;
    };
    // stLed, stBuz and stStop were changed between calls, so the blocks are rebuilt here as they
    // stood when each call was made.
    DRV_LED_S stLedOn = {.u32LedId = DRV_LED_ALARM, .u32Reserved1 = 0, .u32State = 1, .u32Reserved2 = 0};
    DRV_LED_S stLedOff = stLedOn;
    stLedOff.u32State = 0;
    DRV_LED_S stLedBad = stLedOff;
    stLedBad.u32LedId = DRV_LED_MAX;
    DRV_BUZZER_S stBuz3 = stBuz;
    stBuz3.u32Count = 3;
    DRV_BUZZER_S stStopOk = stStop;
    stStopOk.u32Op = DRV_BUZZER_OP_STOP;
    // Listed in call order. Refused calls appear with their code, while the LED and buzzer state
    // getters leave no record.
    const Expect astExpect[] = {
        {DRV_PERP_SET_LED, Bytes(stLedOn), 0},      {DRV_PERP_SET_LED, Bytes(stLedOff), 0},
        {DRV_PERP_SET_LED, Bytes(stLedBad), 102},   {DRV_PERP_SET_BUZZER, Bytes(stBuz3), 0},
        {DRV_PERP_SET_BUZZER, Bytes(stBuz), 0},     {DRV_PERP_SET_BUZZER, Bytes(stStopOk), 0},
        {DRV_PERP_SET_BUZZER, Bytes(stStop), 102},
    };
    auto vecTrace = DRV_TraceGet();
    // Has to be an ASSERT: the loop below uses the trace's size to index astExpect.
    ASSERT_EQ(vecTrace.size(), std::size(astExpect));
    for (size_t i = 0; i < vecTrace.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vecTrace[i].strFunc, "DRV_PerpCtl");
        EXPECT_EQ(vecTrace[i].u32Cmd, astExpect[i].u32Cmd);
        EXPECT_EQ(vecTrace[i].vecIn, astExpect[i].vecIn);
        EXPECT_EQ(vecTrace[i].u32Result, astExpect[i].u32Result);
    }
    DRV_TraceClear();
    EXPECT_TRUE(DRV_TraceGet().empty());
}

TEST_F(DrvTest, UnknownCommandsAreNotSupportedAndLeaveTheBlock)
{
    const uint32_t au32Cmds[] = {0, 1, 0x1014, 0x1016, 5131, 0xFFFFFFFF};
    for (const CtlFn &f : g_astCtlFns) {
        for (uint32_t u32Cmd : au32Cmds) {
            SCOPED_TRACE(std::string(f.pszName) + " " + std::to_string(u32Cmd));
            // A non-zero fill makes a write to the block visible, including one that would store
            // zeros.
            std::vector<uint8_t> vecBlock(512, 0xA5);
            EXPECT_EQ(f.pfn(u32Cmd, vecBlock.data(), static_cast<uint32_t>(vecBlock.size())), 113u);
            EXPECT_EQ(vecBlock, std::vector<uint8_t>(512, 0xA5));
            // A null block with an unknown command still answers 113 and not 102, so the command's
            // verdict takes precedence over the block's.
            EXPECT_EQ(f.pfn(u32Cmd, nullptr, 0), 113u);
            auto vecTrace = DRV_TraceGet();
            ASSERT_FALSE(vecTrace.empty());
            // The newest record belongs to the null-block call just made.
            EXPECT_EQ(vecTrace.back().strFunc, f.pszName);
            EXPECT_EQ(vecTrace.back().u32Cmd, u32Cmd);
            EXPECT_EQ(vecTrace.back().u32Result, 113u);
        }
    }
}

TEST_F(DrvTest, ShortOrMissingBlocksAreRefused)
{
    struct Case {
        const char *pszName;
        DrvCtlFn pfn;
        uint32_t u32Cmd;
        uint32_t u32Len;
    };
    // Each command is paired with the size of its own layout, the smallest length it accepts.
    const Case astCases[] = {
        {"serial", DRV_SysCtl, DRV_SYS_GET_BASIC_INFO, sizeof(DRV_SYS_BASIC_INFO_S)},
        {"mfg", DRV_SysCtl, DRV_SYS_GET_MFG_INFO, sizeof(DRV_SYS_MFG_INFO_S)},
        {"mac", DRV_PerpCtl, DRV_ETH_GET_MAC_ADDRESS, sizeof(DRV_ETH_MAC_S)},
        {"ip", DRV_PerpCtl, DRV_ETH_GET_IP_ADDRESS, sizeof(DRV_ETH_IP_S)},
        {"led", DRV_PerpCtl, DRV_PERP_SET_LED, sizeof(DRV_LED_S)},
        {"buzzer", DRV_PerpCtl, DRV_PERP_SET_BUZZER, sizeof(DRV_BUZZER_S)},
        {"ready", DRV_MediaIf, DRV_MEDIA_GET_READY, sizeof(DRV_MEDIA_READY_S)},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        /* Zeroed except an index of 0 and a key, so a full block succeeds. */
        std::vector<uint8_t> vecBlock(c.u32Len + 8, 0);
        // An empty key is itself refused with 102, which would make the full-length call fail too.
        // The 12 bytes are the 11 characters and the terminator.
        if (c.u32Cmd == DRV_SYS_GET_MFG_INFO)
            memcpy(vecBlock.data(), "VENDOR_NAME", 12);
        std::vector<uint8_t> vecOrig = vecBlock;
        // The last entry is the boundary: one byte less than the layout must be refused just as an
        // empty block is.
        const uint32_t au32Short[] = {0, 1, c.u32Len - 1};
        for (uint32_t u32Len : au32Short) {
            EXPECT_EQ(c.pfn(c.u32Cmd, vecBlock.data(), u32Len), 102u) << "length " << u32Len;
            EXPECT_EQ(vecBlock, vecOrig);
        }
        EXPECT_EQ(c.pfn(c.u32Cmd, nullptr, c.u32Len), 102u);
        /* The exact size and a longer block are fine; bytes past the layout
         * stay as they were. */
        EXPECT_EQ(c.pfn(c.u32Cmd, vecBlock.data(), c.u32Len), 0u);
        EXPECT_EQ(c.pfn(c.u32Cmd, vecBlock.data(), c.u32Len + 8), 0u);
        EXPECT_EQ(std::vector<uint8_t>(vecBlock.end() - 8, vecBlock.end()), std::vector<uint8_t>(8, 0));
    }
}

// Adds a fixed profile with two NICs and one bond; the expected values in its tests repeat these
// lines and must change with them.
class DrvBoardTest : public DrvTest {
protected:
    // The gaps are used as cases: bond0 has no MAC, nic1 has no address, and CUSTOMER_CODE is
    // present but empty. The two MACs differ in separator and letter case to cover both spellings.
    DrvBoardTest()
        : DrvTest({
              "nics=2",
              "bonds=1",
              "serial_number=SN2024ABCDEF",
              "vendor=Acme Video",
              "mfg.REGION_CODE=EU",
              "mfg.CUSTOMER_CODE=",
              "nic0.mac=00:11:22:aa:BB:cc",
              "nic0.ip=192.168.1.10",
              "nic0.mask=255.255.255.0",
              "nic0.gw=192.168.1.1",
              "nic0.ip6=fe80::1",
              "nic0.prefix6=64",
              "nic1.mac=02-00-00-00-00-02",
              "bond0.ip=10.0.0.5",
              "bond0.mask=255.0.0.0",
          })
    {
    }
};

TEST_F(DrvBoardTest, SerialNumberAndManufacturingValues)
{
    DRV_SYS_BASIC_INFO_S stSn;
    // Filled with 0xFF so that the zero found in the field's last byte must have been written by
    // the call.
    memset(&stSn, 0xFF, sizeof(stSn));
    stSn.u32Reserved = 0;
    ASSERT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 0u);
    EXPECT_STREQ(stSn.szSerialNo, "SN2024ABCDEF");
    EXPECT_EQ(stSn.szSerialNo[sizeof(stSn.szSerialNo) - 1], '\0');

    // A serial number of 40 characters is cut to 31 and still terminated; the call succeeds rather
    // than reporting an error.
    SYS_BoardSet("serial_number", std::string(40, 'S'));
    ASSERT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 0u);
    EXPECT_EQ(std::string(stSn.szSerialNo), std::string(31, 'S'));

    struct Case {
        std::string strKey;
        uint32_t u32Ret;
        const char *pszValue;
    };
    // VENDOR_NAME is answered from the "vendor" line, not from an "mfg." one. A key present with
    // an empty value succeeds, whereas an absent key gives 108 and a malformed key field gives
    // 102.
    const Case astCases[] = {
        {"REGION_CODE", 0, "EU"},
        {"VENDOR_NAME", 0, "Acme Video"},
        {"CUSTOMER_CODE", 0, ""},
        {"NO_SUCH_KEY", 108, nullptr},
        {"", 102, nullptr},
        {std::string(64, 'K'), 102, nullptr}, /* no terminator inside the key field */
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.strKey);
        DRV_SYS_MFG_INFO_S stMfg;
        memset(&stMfg, 0x5A, sizeof(stMfg));
        // Copies the terminator along when it fits, so "REGION_CODE" takes 12 bytes; the
        // 64-character key is limited to the field and leaves none.
        memcpy(stMfg.szKey, c.strKey.c_str(), std::min<size_t>(c.strKey.size() + 1, sizeof(stMfg.szKey)));
        // Taken after the key is in place, so a failed call is checked for leaving key, value and
        // the remaining 0x5A bytes alone.
        DRV_SYS_MFG_INFO_S stBefore = stMfg;
        EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &stMfg, sizeof(stMfg)), c.u32Ret);
        if (c.pszValue != nullptr) {
            EXPECT_STREQ(stMfg.szValue, c.pszValue);
        } else {
            EXPECT_EQ(memcmp(&stMfg, &stBefore, sizeof(stMfg)), 0);
        }
    }
}

TEST_F(DrvBoardTest, NicAddressesComeFromTheProfile)
{
    struct MacCase {
        uint8_t u8Idx;
        uint32_t u32Kind;
        uint32_t u32Ret;
        std::vector<uint8_t> vecMac;
    };
    // Valid indexes depend on the kind: index 1 is fine for a NIC as "nics" is 2, but refused for
    // a bond as "bonds" is 1.
    const MacCase astMacs[] = {
        {0, DRV_ETH_KIND_NIC, 0, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
        {1, DRV_ETH_KIND_NIC, 0, {0x02, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {0, DRV_ETH_KIND_BOND, 0, {0, 0, 0, 0, 0, 0}}, /* no key: zeros */
        {2, DRV_ETH_KIND_NIC, 102, {}},                /* beyond "nics" */
        {1, DRV_ETH_KIND_BOND, 102, {}},
        {0, 2, 102, {}},                               /* unknown kind */
    };
    for (const MacCase &c : astMacs) {
        SCOPED_TRACE(std::to_string(c.u8Idx) + "/" + std::to_string(c.u32Kind));
        // The address starts as nines, so the zeros expected for the bond must come from the call.
        DRV_ETH_MAC_S st = {.u8Reserved = 0, .u8NicIdx = c.u8Idx, .au8Mac = {9, 9, 9, 9, 9, 9}, .u32Kind = c.u32Kind};
        ASSERT_EQ(DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &st, sizeof(st)), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_EQ(std::vector<uint8_t>(st.au8Mac, st.au8Mac + 6), c.vecMac);
        }
    }
    // Five groups instead of six: a MAC that is present but malformed gives 112, unlike a missing
    // one, which succeeds with zeros.
    SYS_BoardSet("nic1.mac", "00:11:22:33:44");
    DRV_ETH_MAC_S stBad = {.u8Reserved = 0, .u8NicIdx = 1, .au8Mac = {}, .u32Kind = DRV_ETH_KIND_NIC};
    EXPECT_EQ(DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stBad, sizeof(stBad)), 112u);

    DRV_ETH_IP_S stIp = {};
    stIp.u8NicIdx = 0;
    ASSERT_EQ(DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)), 0u);
    EXPECT_EQ(std::vector<uint8_t>(stIp.au8Addr, stIp.au8Addr + 4), (std::vector<uint8_t>{192, 168, 1, 10}));
    EXPECT_EQ(std::vector<uint8_t>(stIp.au8Mask, stIp.au8Mask + 4), (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(std::vector<uint8_t>(stIp.au8Gateway, stIp.au8Gateway + 4), (std::vector<uint8_t>{192, 168, 1, 1}));
    EXPECT_EQ(stIp.u16Prefix, 24u);

    stIp = {};
    stIp.u8Ipv6 = 1;
    ASSERT_EQ(DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)), 0u);
    // fe80::1 expands to fe 80, thirteen zero bytes and 01, hence the checks at index 0, 1 and 15.
    EXPECT_EQ(stIp.au8Addr[0], 0xfe);
    EXPECT_EQ(stIp.au8Addr[1], 0x80);
    EXPECT_EQ(stIp.au8Addr[15], 0x01);
    EXPECT_EQ(stIp.u16Prefix, 64u);

    stIp = {};
    stIp.u32Kind = DRV_ETH_KIND_BOND;
    ASSERT_EQ(DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)), 0u);
    EXPECT_EQ(std::vector<uint8_t>(stIp.au8Addr, stIp.au8Addr + 4), (std::vector<uint8_t>{10, 0, 0, 5}));
    EXPECT_EQ(stIp.u16Prefix, 8u);

    stIp = {};
    stIp.u8NicIdx = 2;
    EXPECT_EQ(DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)), 102u);
    // 300 does not fit in one address byte, so the value counts as malformed and gives 112, while
    // the missing NIC above gives 102.
    SYS_BoardSet("nic1.ip", "192.168.1.300");
    stIp = {};
    stIp.u8NicIdx = 1;
    EXPECT_EQ(DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)), 112u);
}

TEST_F(DrvBoardTest, ForcedFaultAnswersItsCodeAndLeavesTheBlock)
{
    // A fault is tied to one function and one command; setting code 0 for the same pair lifts it
    // again.
    DRV_FaultSet("DRV_SysCtl", DRV_SYS_GET_BASIC_INFO, 100);
    DRV_SYS_BASIC_INFO_S stSn = {};
    EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 100u);
    EXPECT_STREQ(stSn.szSerialNo, "");
    /* Other commands and functions are not affected. */
    DRV_MEDIA_READY_S stReady = {};
    EXPECT_EQ(DRV_MediaIf(DRV_MEDIA_GET_READY, &stReady, sizeof(stReady)), 0u);
    DRV_FaultSet("DRV_SysCtl", DRV_SYS_GET_BASIC_INFO, 0);
    EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 0u);
    EXPECT_STREQ(stSn.szSerialNo, "SN2024ABCDEF");

    // DRV_Init takes no command, so its fault is set under command 0. TearDown clears it before
    // another fixture initialises the driver.
    DRV_FaultSet("DRV_Init", 0, 112);
    EXPECT_EQ(DRV_Init(), 112u);
}

/* With the trace off (as the recorder runs) calls answer and fill blocks
 * as before, a refused call leaves its block, forced faults still answer,
 * and nothing is kept; back on, the trace keeps each block as it came and
 * as it went back. A name that is no call of the driver forces nothing. */
TEST_F(DrvBoardTest, TraceOffKeepsNothingAndChangesNoAnswer)
{
    // Switches the trace back on even when a failed ASSERT leaves the test early. Neither the
    // fixture's constructor nor TearDown calls DRV_TraceSet, so later tests would otherwise find
    // their traces empty.
    struct TraceOn {
        ~TraceOn() { DRV_TraceSet(true); }
    } stRestore;
    DRV_SYS_BASIC_INFO_S stSn = {};
    DRV_SYS_MFG_INFO_S stMfg = {};
    memset(stMfg.szValue, 'v', sizeof(stMfg.szValue)); /* no key: refused */
    const std::vector<uint8_t> vecMfg = Bytes(stMfg);
    DRV_MEDIA_READY_S stReady = {};
    // The off pass comes first and must leave nothing behind, so the on pass can expect exactly
    // its own records.
    for (bool bOn : {false, true}) {
        SCOPED_TRACE(bOn ? "trace on" : "trace off");
        DRV_TraceSet(bOn);
        // Zeroed again in each pass because the first record's vecIn is compared with an all-zero
        // struct.
        stSn = {};
        EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 0u);
        EXPECT_STREQ(stSn.szSerialNo, "SN2024ABCDEF");
        EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &stMfg, sizeof(stMfg)), 102u);
        EXPECT_EQ(Bytes(stMfg), vecMfg);
        DRV_FaultSet("DRV_SysCtl", DRV_SYS_GET_BASIC_INFO, 100);
        DRV_FaultSet("DRV_NoSuchCtl", DRV_MEDIA_GET_READY, 100);
        // Holds the block as the successful call filled it. It is the expected content after the
        // forced fault and also the expected vecOut of the first record.
        const DRV_SYS_BASIC_INFO_S stBefore = stSn;
        EXPECT_EQ(DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn)), 100u);
        EXPECT_EQ(Bytes(stSn), Bytes(stBefore));
        EXPECT_EQ(DRV_MediaIf(DRV_MEDIA_GET_READY, &stReady, sizeof(stReady)), 0u);
        DRV_FaultClearAll();
        const auto vecTrace = DRV_TraceGet();
        if (!bOn) {
            EXPECT_TRUE(vecTrace.empty());
            continue;
        }
        // The four control calls of this pass; setting and clearing faults is not traced.
        ASSERT_EQ(vecTrace.size(), 4u);
        EXPECT_EQ(vecTrace[0].strFunc, "DRV_SysCtl");
        EXPECT_EQ(vecTrace[0].vecIn, Bytes(DRV_SYS_BASIC_INFO_S{}));
        EXPECT_EQ(vecTrace[0].vecOut, Bytes(stBefore));
        EXPECT_EQ(vecTrace[1].vecIn, vecMfg);
        EXPECT_EQ(vecTrace[1].vecOut, vecMfg);
        EXPECT_EQ(vecTrace[2].u32Result, 100u);
        EXPECT_EQ(vecTrace[2].vecOut, Bytes(stBefore));
        EXPECT_EQ(vecTrace[3].strFunc, "DRV_MediaIf");
    }
}

TEST_F(DrvTest, ConcurrentCallersAreAllTraced)
{
    // Makes 1600 calls in all. The total must stay within DRV_TRACE_MAX, or the oldest records
    // would be dropped and the size check would fail.
    const int s32Threads = 8;
    const int s32Calls = 200;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < s32Threads; t++) {
        // t is captured by value because the loop goes on changing it while the threads run. Each
        // thread uses its own LED id, so the final state is 199 whatever the interleaving.
        vecThreads.emplace_back([t] {
            for (int i = 0; i < s32Calls; i++) {
                DRV_LED_S st = {.u32LedId = static_cast<uint32_t>(t),
                                .u32Reserved1 = 0,
                                .u32State = static_cast<uint32_t>(i),
                                .u32Reserved2 = 0};
                DRV_PerpCtl(DRV_PERP_SET_LED, &st, sizeof(st));
            }
        });
    }
    // All threads must have finished before the trace and the LED states are read.
    for (auto &th : vecThreads)
        th.join();
    EXPECT_EQ(DRV_TraceGet().size(), static_cast<size_t>(s32Threads * s32Calls));
    for (int t = 0; t < s32Threads; t++)
        EXPECT_EQ(DRV_LedGetState(static_cast<uint32_t>(t)), static_cast<uint32_t>(s32Calls - 1));
}

TEST_F(DrvTest, TraceKeepsOnlyTheNewestCalls)
{
    // The command number doubles as a call number. The ten extra calls push out 0 to 9, leaving 10
    // up to DRV_TRACE_MAX + 9.
    for (uint32_t i = 0; i < DRV_TRACE_MAX + 10; i++)
        DRV_SysMont(i, nullptr, 0);
    auto vecTrace = DRV_TraceGet();
    ASSERT_EQ(vecTrace.size(), static_cast<size_t>(DRV_TRACE_MAX));
    EXPECT_EQ(vecTrace.front().u32Cmd, 10u);
    EXPECT_EQ(vecTrace.back().u32Cmd, DRV_TRACE_MAX + 9u);
}

/* Calls with large blocks: the trace holds at most 8 MiB of copies (by
 * count alone this run would keep 64 MiB), the newest calls in order, and
 * a block larger than the whole bound is still kept as the newest call. */
TEST_F(DrvTest, TraceOfLargeBlocksStaysWithinItsBytes)
{
    constexpr size_t kBound = 8u << 20;
    std::vector<uint8_t> vecBlock(8192);
    for (uint32_t i = 0; i < DRV_TRACE_MAX + 10; i++) {
        // Tags the block with the low byte of the call number, so the newest record can be checked
        // for holding its own copy and not another call's.
        vecBlock[0] = static_cast<uint8_t>(i);
        DRV_SysMont(i, vecBlock.data(), static_cast<uint32_t>(vecBlock.size()));
    }
    auto vecTrace = DRV_TraceGet();
    size_t ulBytes = 0;
    // Both copies count towards the bound. A call here costs 2 * 8192 = 16384 bytes, so 8 MiB
    // holds 512 of them.
    for (const DRV_TRACE_REC_S &st : vecTrace)
        ulBytes += st.vecIn.size() + st.vecOut.size();
    EXPECT_LE(ulBytes, kBound);
    // The total may fall short of the bound by at most one record, 16384 bytes.
    EXPECT_GE(ulBytes, kBound - 2 * vecBlock.size()) << "the bound drops only what it must";
    ASSERT_FALSE(vecTrace.empty());
    EXPECT_EQ(vecTrace.back().u32Cmd, DRV_TRACE_MAX + 9u);
    // Consecutive numbers show that records are dropped from the oldest end and none from the
    // middle.
    for (size_t i = 1; i < vecTrace.size(); i++)
        ASSERT_EQ(vecTrace[i].u32Cmd, vecTrace[i - 1].u32Cmd + 1);
    EXPECT_EQ(vecTrace.back().vecIn[0], static_cast<uint8_t>(DRV_TRACE_MAX + 9u));

    /* Small calls after a clear are counted from nothing. */
    DRV_TraceClear();
    // Reaching the full count again shows that the clear also reset the byte total, not just the
    // list.
    for (uint32_t i = 0; i < DRV_TRACE_MAX + 10; i++)
        DRV_SysMont(i, nullptr, 0);
    EXPECT_EQ(DRV_TraceGet().size(), static_cast<size_t>(DRV_TRACE_MAX));

    // One byte over the bound: the small records before it are all dropped and this call alone
    // remains, with its block kept whole.
    std::vector<uint8_t> vecHuge(kBound + 1);
    DRV_SysMont(7, vecHuge.data(), static_cast<uint32_t>(vecHuge.size()));
    vecTrace = DRV_TraceGet();
    ASSERT_EQ(vecTrace.size(), 1u);
    EXPECT_EQ(vecTrace[0].vecIn.size(), vecHuge.size());
}

} // namespace
