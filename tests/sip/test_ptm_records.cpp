/*
 * The GB/T 28181 records in the store (platform record 118, SIP record 131,
 * the code lists 119/120/121), the accessors over them and the number
 * mappings of the translation layer.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/oag/oag_mgr.h"
#include "src/sip/ptm.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sip_cfg_records.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

// Tests bind a port picked at run time, not a fixed number, so a port already in use on the
// machine does not decide the result.
uint16_t FreeUdpPort()
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

// Every test on this fixture calls Open itself. SetUp stops short of Cfg_Init, so a test can still
// set board values or pass factory text first, as the resolution and factory tests do.
class GbRecordsTest : public ::testing::Test {
protected:
    // The records are registered before Open runs Cfg_Init. A failed ASSERT here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        BP_ModResetAll();
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
    }
    void Open(const std::string &strFactory = "")
    {
        // The factory text must be on disk before Cfg_Init, because the test expects its values at
        // the first read of the record.
        if (!strFactory.empty())
            m_root.WriteFile(CFG_FACTORY_FILE, strFactory);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        /* the camera side runs in the camera manager's module */
        m_upMgr = std::make_unique<FakeModule>("oag_mgr", FakeModule::Mode::Answer);
        // The handle is a process-wide global, so it has to be set before OAG_Mgr_SGCInit is
        // called and cleared again in TearDown.
        ghOagMgrModHdl = m_upMgr->Handle();
    }
    // Takes things down in reverse order: the camera side stops while its module still exists,
    // then the module goes, then the store. Zeroing the handle keeps the next test from using one
    // that belongs to a destroyed module. It also runs for tests that never started the camera
    // side.
    void TearDown() override
    {
        SGC_Fini();
        m_upMgr.reset();
        ghOagMgrModHdl = 0;
        Cfg_DeInit();
        BP_ModResetAll();
    }
    // Sets only the channel in the resource code and leaves the rest zero, which is exactly the
    // key form of a camera entry. Tests that need a fuller resource code overwrite stResCode
    // afterwards.
    static GB_CAM_CODE_S Cam(uint8_t u8Chl, const char *pszCode, double dLat = 0)
    {
        GB_CAM_CODE_S st{};
        st.stResCode.u8ChlID = u8Chl;
        (void)snprintf(st.szCode, sizeof(st.szCode), "%s", pszCode);
        st.dLatitude = dLat;
        return st;
    }
    // Declared first, so it exists before SetUp and is destroyed after m_upMgr.
    TestRoot m_root;
    std::unique_ptr<FakeModule> m_upMgr;
};

TEST_F(GbRecordsTest, FreshRootKeepsTheCameraSideOffAndItListensOnThePortAtOffsetFour)
{
    Open();
    CFG_SIP_S stSip{};
    ASSERT_EQ(PTM_CONF_GetSIPInfo(&stSip), 0u);
    EXPECT_EQ(stSip.u8HeartBeatCount, 3u);
    EXPECT_EQ(stSip.u16SipPort, 0u);
    EXPECT_EQ(stSip.u16HeartBeatInterval, 60u);
    EXPECT_STREQ(stSip.szLocalDomain, "34020000002000000001");
    // With port 0 the call still returns success; it just binds nothing.
    ASSERT_EQ(OAG_Mgr_SGCInit(), 0u);
    EXPECT_EQ(SGC_LocalPort(), 0u); /* nothing bound */

    /* the port at 4, a different number at 6: the stack takes 4 */
    const uint16_t u16Port = FreeUdpPort();
    // A zero here would make the last check look the same as the switched-off state, so the test
    // stops.
    ASSERT_NE(u16Port, 0u);
    stSip.u16SipPort = u16Port;
    // Puts a neighbouring number in the heartbeat field, so a reader using the wrong offset would
    // bind a visibly different port: 40000 at offset 4 goes with 40001 at offset 6. For 65535 the
    // sum would wrap to 0 in sixteen bits, hence the 1.
    stSip.u16HeartBeatInterval = static_cast<uint16_t>(u16Port == 65535 ? 1 : u16Port + 1);
    ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);
    // Called a second time without SGC_Fini in between; the new port must be picked up all the
    // same.
    ASSERT_EQ(OAG_Mgr_SGCInit(), 0u);
    EXPECT_EQ(SGC_LocalPort(), u16Port);
}

TEST_F(GbRecordsTest, FactoryFileSetsThePortAtOffsetFour)
{
    const uint16_t u16Port = FreeUdpPort();
    // A factory line names the record, the byte offset and the width, then the value:
    // "131.4.u16=40000" writes two bytes at offset 4 of record 131.
    Open("131.4.u16=" + std::to_string(u16Port) + "\n");
    CFG_SIP_S stSip{};
    ASSERT_EQ(Cfg_Get(CFG_SIP_CMD, &stSip), 0u);
    EXPECT_EQ(stSip.u16SipPort, u16Port);
    // The neighbouring field keeps its default, so the factory line changed nothing beyond its own
    // two bytes.
    EXPECT_EQ(stSip.u16HeartBeatInterval, 60u);
}

TEST_F(GbRecordsTest, PlatformRecordShowsTheSipRecordsPortAndCodeOnEveryRead)
{
    Open();
    CFG_GB_DOMAIN_S st{};
    st.u8Enable = 1;
    st.u16SipPort = 1111;                /* never stored as such */
    st.u32Expires = 3600;
    st.u16ServerPort = 15060;
    st.u8TcpSetup = 2;
    (void)snprintf(st.szServerId, sizeof(st.szServerId), "34020000002000000009");
    (void)snprintf(st.szDeviceId, sizeof(st.szDeviceId), "written-but-ignored");
    (void)snprintf(st.szPassword, sizeof(st.szPassword), "pw");
    // Stores the platform record with a port and device code that must not come back: reads take
    // both from record 131, while the other fields return as written here.
    ASSERT_EQ(Cfg_Set(CFG_GB_DOMAIN_CMD, &st), 0u);

    CFG_SIP_S stSip{};
    ASSERT_EQ(Cfg_Get(CFG_SIP_CMD, &stSip), 0u);
    stSip.u16SipPort = 5077;
    // Fills the last byte too, so the stored field has no terminator. The read must still give a
    // proper string, 47 characters and a NUL.
    memset(stSip.szLocalDomain, 'x', sizeof(stSip.szLocalDomain)); /* no NUL: cut at 47 */
    ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);

    CFG_GB_DOMAIN_S stGot{};
    ASSERT_EQ(PTM_CONF_GetGBBasicInfo(&stGot), 0u);
    EXPECT_EQ(stGot.u16SipPort, 5077u);
    EXPECT_EQ(std::string(stGot.szDeviceId), std::string(47, 'x'));
    EXPECT_EQ(stGot.u32Expires, 3600u);
    EXPECT_EQ(stGot.u16ServerPort, 15060u);
    EXPECT_EQ(stGot.u8TcpSetup, 2u);
    EXPECT_STREQ(stGot.szServerId, "34020000002000000009");
    EXPECT_STREQ(stGot.szPassword, "pw");

    /* a later change of 131 shows at once */
    stSip.u16SipPort = 5078;
    ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);
    // Reads through Cfg_Get this time, where the earlier read used the accessor. Record 118 was
    // not written again in between, so the new port can only come from 131.
    ASSERT_EQ(Cfg_Get(CFG_GB_DOMAIN_CMD, &stGot), 0u);
    EXPECT_EQ(stGot.u16SipPort, 5078u);
}

TEST_F(GbRecordsTest, BothQueryHeadsSeeTheSameCodeLists)
{
    Open();
    /* 119: the list of cameras */
    GB_CAM_CODE_S astCams[2] = {Cam(1, "34020000001320000001", 30.5), Cam(5, "34020000001310000005", -12.25)};
    // u16Num works both ways: on a Set it is the number of entries given, on a Get it is the room
    // in pEntries going in and the number of entries found coming out.
    GB_CODE_LIST_QUERY_S stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 2, .pEntries = astCams};
    ASSERT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stList), 0u);

    /* 120: one entry by its channel, a replacement and an addition */
    GB_CAM_CODE_S stOne{};
    ASSERT_EQ(PTM_CONF_GetCamGBInfoByChnID(5, &stOne), 0u);
    EXPECT_STREQ(stOne.szCode, "34020000001310000005");
    EXPECT_EQ(stOne.dLatitude, -12.25);
    EXPECT_EQ(PTM_CONF_GetCamGBInfoByChnID(6, &stOne), PTM_E_CFG_GET);
    // Channel 5 already has an entry, so this one takes its place and stays second in the list.
    // Channel 9 below has none and is added at the end.
    GB_CAM_CODE_S stNew = Cam(5, "34020000001320000055", 1.0);
    ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stNew), 0u);
    GB_CAM_CODE_S stAdd = Cam(9, "34020000001320000009");
    ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stAdd), 0u);

    /* alarm inputs through 120, audio outputs through 119 */
    GB_ALARM_IN_CODE_S stIn{};
    stIn.stResCode.u8DevType = 17;
    // For an alarm input the mapping index is the camera it belongs to and u8ChlID is the input's
    // number on that camera: here input 2 of camera 3.
    stIn.stResCode.u8MappingChlIndex = 3;
    stIn.stResCode.u8ChlID = 2;
    (void)snprintf(stIn.szCode, sizeof(stIn.szCode), "34020000001340000032");
    stIn.u8Option = 4;
    ASSERT_EQ(PTM_CONF_SetAlarmInGbInfoByChlId(&stIn), 0u);
    GB_AUDIO_OUT_CODE_S stOut{};
    stOut.stResCode.u8ChlID = 1;
    (void)snprintf(stOut.szCode, sizeof(stOut.szCode), "34020000001370000001");
    GB_CODE_LIST_QUERY_S stOutList = {.u16Kind = GB_CODE_KIND_AUDIO_OUT, .u16Num = 1, .pEntries = &stOut};
    ASSERT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stOutList), 0u);

    /* 119 reads what 120 wrote */
    std::vector<GB_CAM_CODE_S> vec(4);
    stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 4, .pEntries = vec.data()};
    ASSERT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stList), 0u);
    ASSERT_EQ(stList.u16Num, 3u);
    EXPECT_STREQ(vec[0].szCode, "34020000001320000001");
    EXPECT_STREQ(vec[1].szCode, "34020000001320000055");
    EXPECT_EQ(vec[1].dLatitude, 1.0);
    EXPECT_EQ(vec[2].stResCode.u8ChlID, 9u);
    GB_ALARM_IN_CODE_S astIn[1] = {};
    GB_CODE_LIST_QUERY_S stInList = {.u16Kind = GB_CODE_KIND_ALARM_IN, .u16Num = 1, .pEntries = astIn};
    ASSERT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stInList), 0u);
    // Compares the whole entry, so fields besides the code, such as u8Option, must also survive
    // the way in through 120 and out through 119.
    EXPECT_EQ(memcmp(&astIn[0], &stIn, sizeof(stIn)), 0);
    /* too little room is refused, not cut */
    stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 2, .pEntries = vec.data()};
    EXPECT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stList), static_cast<uint32_t>(BP_E_PARAM));
    stList = {.u16Kind = 2, .u16Num = 1, .pEntries = vec.data()};
    EXPECT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stList), static_cast<uint32_t>(BP_E_PARAM));

    /* 121: a code gives its resource code and kind, in every list */
    struct Case {
        const char *pszCode;
        uint32_t u32Ret;
        uint8_t u8Chl, u8Kind, u8DevType, u8Mapping;
    };
    const Case astCases[] = {
        {"34020000001320000055", 0, 5, 1, 0, 0},
        {"34020000001340000032", 0, 2, 7, 17, 3},
        {"34020000001370000001", 0, 1, 29, 0, 0},
        {"34020000001310000005", PTM_E_CFG_GET, 0, 0, 0, 0}, /* replaced */
        {"", PTM_E_CFG_GET, 0, 0, 0, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszCode);
        uint8_t u8Chl = 0, u8Kind = 0, u8DevType = 0, u8Mapping = 0;
        // The outputs start at 0 and the failing rows expect 0, so a lookup that finds nothing
        // must leave them alone. The code replaced on channel 5 must no longer be found.
        ASSERT_EQ(PTM_CONF_GetResIDByGBCode(c.pszCode, &u8Chl, &u8Kind, &u8DevType, &u8Mapping), c.u32Ret);
        EXPECT_EQ(u8Chl, c.u8Chl);
        EXPECT_EQ(u8Kind, c.u8Kind);
        EXPECT_EQ(u8DevType, c.u8DevType);
        EXPECT_EQ(u8Mapping, c.u8Mapping);
    }
    char szCode[GB_CODE_LEN] = {};
    ASSERT_EQ(PTM_CONF_GetAlarmInputGBCodeByChnID(2, 3, 17, szCode), 0u);
    EXPECT_STREQ(szCode, "34020000001340000032");
    // All three parts of the key have to match: the same input number and device type under camera
    // 4 instead of 3 finds nothing.
    EXPECT_EQ(PTM_CONF_GetAlarmInputGBCodeByChnID(2, 4, 17, szCode), PTM_E_CFG_GET);
    GB_DEV_QUERY_S stById = {.u8Kind = 0, .u8Reserved = 0, .u16Num = 1, .pEntries = &stOne};
    EXPECT_EQ(Cfg_Set(CFG_GB_DEV_CMD_BY_ID, &stById), static_cast<uint32_t>(BP_E_PARAM));

    /* a long list (more than the first, small read takes) through 120 and
     * 121: alarm inputs, eight to a camera */
    std::vector<GB_ALARM_IN_CODE_S> vecLong(300);
    for (uint32_t i = 0; i < vecLong.size(); i++) {
        // Spreads the entries so that no key repeats. Entry 299 has 299 / 8 + 1 = 38 and 299 % 8 +
        // 1 = 4, so it is input 4 of camera 38, and input 5 of that camera is still free for the
        // addition below.
        vecLong[i].stResCode = {17, 0, static_cast<uint8_t>(i / 8 + 1), 0, 0, 0, 0, static_cast<uint8_t>(i % 8 + 1)};
        (void)snprintf(vecLong[i].szCode, sizeof(vecLong[i].szCode), "340200000013400%05u", i);
    }
    stInList = {.u16Kind = GB_CODE_KIND_ALARM_IN, .u16Num = 300, .pEntries = vecLong.data()};
    ASSERT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stInList), 0u);
    GB_ALARM_IN_CODE_S astTwo[2] = {vecLong[299], vecLong[299]};
    (void)snprintf(astTwo[0].szCode, sizeof(astTwo[0].szCode), "34020000001340000299");
    /* input 5 of camera 38 is new; given as a client writes a resource
     * code (u8ResType 7), it is stored under its key */
    astTwo[1].stResCode = {17, 0, 38, 0, 7, 0, 0, 5};
    (void)snprintf(astTwo[1].szCode, sizeof(astTwo[1].szCode), "34020000001340000777");
    // Two entries in one write: the first has the key of the stored entry 299 and replaces it, the
    // second has a new key and is appended.
    GB_DEV_QUERY_S stTwo = {.u8Kind = GB_CODE_KIND_ALARM_IN, .u8Reserved = 0, .u16Num = 2, .pEntries = astTwo};
    ASSERT_EQ(Cfg_Set(CFG_GB_DEV_CMD, &stTwo), 0u);
    uint8_t u8Chl = 0, u8Kind = 0, u8DevType = 0, u8Mapping = 0;
    ASSERT_EQ(PTM_CONF_GetResIDByGBCode("34020000001340000777", &u8Chl, &u8Kind, &u8DevType, &u8Mapping), 0u);
    EXPECT_EQ(u8Chl, 5u);
    EXPECT_EQ(u8Kind, GB_CODE_KIND_ALARM_IN);
    EXPECT_EQ(u8DevType, 17u);
    EXPECT_EQ(u8Mapping, 38u);
    std::vector<GB_ALARM_IN_CODE_S> vecBack(400);
    stInList = {.u16Kind = GB_CODE_KIND_ALARM_IN, .u16Num = 400, .pEntries = vecBack.data()};
    ASSERT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stInList), 0u);
    // 300 entries plus one added; the replacement does not change the count.
    EXPECT_EQ(stInList.u16Num, 301u);
    EXPECT_STREQ(vecBack[299].szCode, "34020000001340000299");
    // The entry was written with u8ResType 7 and reads back 0, because only the key parts of its
    // resource code are kept.
    EXPECT_EQ(vecBack[300].stResCode.u8ResType, 0u);
}

/* A code entry is found and written by its key, whatever else of a
 * resource code it was stored or asked with (the key of a camera is its
 * channel, that of an alarm input its device type, mapping and number);
 * once at start every list is keyed so, and of two entries of one key the
 * one already keyed so stays. */
TEST_F(GbRecordsTest, CodesAreFoundAndStoredByTheirKey)
{
    Open();
    GB_CAM_CODE_S astCams[4] = {Cam(1, "34020000001320000001"), Cam(2, "34020000001320000002"),
                                Cam(3, "34020000001320000003"), Cam(3, "34020000001320000033")};
    // Channel 1 has only a full resource code, channel 2 only the plain key, and channel 3 has
    // both, with different codes. For channel 3 the plain one, ending in 0033, must win although
    // it comes later in the list.
    astCams[0].stResCode = {17, 0, 1, 0, 1, 0, 0, 1}; /* as a client's 610 once stored it */
    astCams[2].stResCode = {17, 0, 3, 0, 1, 0, 0, 3}; /* ... beside a channel-keyed entry */
    GB_CODE_LIST_QUERY_S stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 4, .pEntries = astCams};
    // Writing a whole list keeps the resource codes as given, which is what lets the test set up
    // entries that are not yet keyed.
    ASSERT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stList), 0u);
    GB_ALARM_IN_CODE_S stIn{};
    stIn.stResCode = {16, 0, 2, 0, 7, 0, 0, 2};
    (void)snprintf(stIn.szCode, sizeof(stIn.szCode), "34020000001340000002");
    GB_CODE_LIST_QUERY_S stInList = {.u16Kind = GB_CODE_KIND_ALARM_IN, .u16Num = 1, .pEntries = &stIn};
    ASSERT_EQ(Cfg_Set(CFG_GB_CODE_LIST_CMD, &stInList), 0u);

    struct Case {
        uint32_t u32Chl;
        const char *pszCode;
    };
    const Case astWant[] = {{1, "34020000001320000001"}, {2, "34020000001320000002"}, {3, "34020000001320000033"}};
    // Runs with the same expectations before and after the lists are keyed, so lookups must give
    // the same answers in both states.
    auto Check = [&](const char *pszWhen) {
        SCOPED_TRACE(pszWhen);
        for (const Case &c : astWant) {
            char szCode[GB_CODE_LEN] = {};
            EXPECT_EQ(PTM_CONF_GetCamGBCodeByChnID(c.u32Chl, szCode), 0u) << c.u32Chl;
            EXPECT_STREQ(szCode, c.pszCode);
        }
        char szCode[GB_CODE_LEN] = {};
        EXPECT_EQ(PTM_CONF_GetAlarmInputGBCodeByChnID(2, 2, 16, szCode), 0u);
        EXPECT_STREQ(szCode, "34020000001340000002");
    };
    Check("as stored");
    uint32_t u32Rekeyed = 0;
    ASSERT_EQ(SIP_KeyCodeListsByEntry(&u32Rekeyed), 0u);
    // The count covers every entry of a list that needed work, including those already in key form
    // and the one dropped: 4 cameras + 1 input = 5.
    EXPECT_EQ(u32Rekeyed, 5u); /* the camera list's four and the input */
    Check("keyed again");
    std::vector<GB_CAM_CODE_S> vec(8);
    stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 8, .pEntries = vec.data()};
    ASSERT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stList), 0u);
    ASSERT_EQ(stList.u16Num, 3u);
    // The survivors keep their order, channels 1, 2 and 3, and each resource code must be zero in
    // everything except the channel.
    for (uint32_t i = 0; i < 3; i++) {
        VMP_RES_CODE_S stKey{};
        stKey.u8ChlID = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(memcmp(&vec[i].stResCode, &stKey, sizeof(stKey)), 0) << i;
    }
    // A second pass finds nothing left to do and reports 0, so it can be repeated without changing
    // the lists.
    ASSERT_EQ(SIP_KeyCodeListsByEntry(&u32Rekeyed), 0u);
    EXPECT_EQ(u32Rekeyed, 0u);

    /* written with a full resource code: in place of the channel's entry */
    GB_CAM_CODE_S stNew = Cam(2, "34020000001320000222");
    stNew.stResCode = {17, 0, 2, 0, 1, 0, 0, 2};
    ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stNew), 0u);
    stList = {.u16Kind = GB_CODE_KIND_CAMERA, .u16Num = 8, .pEntries = vec.data()};
    ASSERT_EQ(Cfg_Get(CFG_GB_CODE_LIST_CMD, &stList), 0u);
    // Still three entries: the full resource code was reduced to channel 2 before the search, so
    // it replaced that entry and did not add a fourth.
    EXPECT_EQ(stList.u16Num, 3u);
    char szCode[GB_CODE_LEN] = {};
    ASSERT_EQ(PTM_CONF_GetCamGBCodeByChnID(2, szCode), 0u);
    EXPECT_STREQ(szCode, "34020000001320000222");
}

TEST_F(GbRecordsTest, ResolutionCodesOnlyForExistingChannels)
{
    SYS_BoardSet("analog_channels", "0");
    // Four channels in all, numbered from 0: channel 3 is accepted below and channel 4 is refused.
    SYS_BoardSet("digital_channels", "4");
    Open();
    const uint32_t au32In[4] = {6, 3, 0, 0};
    ASSERT_EQ(PTM_SetResolutionInfo(3, au32In), 0u);
    uint32_t au32Out[4] = {};
    ASSERT_EQ(PTM_GetChlResolutionInfo(3, au32Out), 0u);
    EXPECT_EQ(au32Out[1], 3u);
    EXPECT_EQ(PTM_SetResolutionInfo(4, au32In), static_cast<uint32_t>(BP_E_PARAM));
    // Channel 2 exists but has no stored value, so this is a failed read, not the parameter error
    // that a channel out of range gives.
    EXPECT_EQ(PTM_GetChlResolutionInfo(2, au32Out), PTM_E_CFG_GET); /* never written */
}

TEST(PtmMappings, AlarmTypesBothWays)
{
    struct ToGb {
        uint32_t u32Type, u32Ret;
        uint8_t u8Method;
        uint16_t u16Gb;
    };
    // Columns are recorder type, return value, GB method and GB type. The refused types 3 and 1008
    // leave both outputs at 0.
    const ToGb astTo[] = {{1, 0, 5, 2},    {2, 0, 2, 1},    {4, 0, 2, 0},   {5, 0, 7, 1001}, {6, 0, 5, 5},
                          {7, 0, 5, 1000}, {8, 0, 5, 6},    {403, 0, 6, 1}, {411, 0, 2, 3},  {3, 102, 0, 0},
                          {1008, 102, 0, 0}};
    for (const ToGb &c : astTo) {
        SCOPED_TRACE(c.u32Type);
        uint8_t u8Method = 0;
        uint16_t u16Gb = 0;
        EXPECT_EQ(PTM_TransAlarmTypeToGB(c.u32Type, &u8Method, &u16Gb), c.u32Ret);
        EXPECT_EQ(u8Method, c.u8Method);
        EXPECT_EQ(u16Gb, c.u16Gb);
    }
    struct FromGb {
        uint32_t u32Method, u32Gb, u32Event, u32Ret;
        uint16_t u16Type;
    };
    // Columns are method, GB type, event, return value and recorder type. The event matters for
    // 5/6, where 1 gives type 8 and 2 gives 1008. The two directions are not mirror images: 411
    // goes out as 2/3, but 2/3 is refused coming in, and 1008 comes in but cannot go out.
    const FromGb astFrom[] = {
        {5, 2, 0, 0, 1},     {5, 5, 0, 0, 6},   {5, 6, 1, 0, 8},   {5, 6, 2, 0, 1008}, {5, 1000, 0, 0, 7},
        {7, 1001, 0, 0, 5},  {5, 1, 0, 102, 0}, {5, 11, 0, 102, 0}, {5, 12, 0, 102, 0}, {7, 1, 0, 102, 0},
        {2, 3, 0, 102, 0},   {6, 2, 0, 102, 0}, {6, 3, 0, 102, 0}, {1, 2, 0, 102, 0},  {0, 2, 0, 102, 0},
        {8, 2, 0, 102, 0},
    };
    for (const FromGb &c : astFrom) {
        SCOPED_TRACE(std::to_string(c.u32Method) + "/" + std::to_string(c.u32Gb));
        uint16_t u16Type = 0;
        EXPECT_EQ(PTM_TransAlarmTypeFromGB(c.u32Method, c.u32Gb, c.u32Event, &u16Type), c.u32Ret);
        EXPECT_EQ(u16Type, c.u16Type);
    }
    EXPECT_EQ(PTM_TransAlarmTypeToGB(1, nullptr, nullptr), static_cast<uint32_t>(BP_E_NULL));
}

TEST(PtmMappings, EventMinorsZonesCodesAndMasks)
{
    struct Ev {
        uint32_t u32Major, u32Minor, u32Want;
    };
    // The major number selects the mapping, so minor 2 becomes 2 under major 6 but 3 under major
    // 0. A pair without a mapping keeps its minor number, as 1/512, 0/7 and 9/64 do.
    const Ev astEv[] = {{1, 64, 0},     {1, 128, 1},   {1, 256, 2}, {1, 1024, 3}, {1, 2048, 4}, {1, 512, 512},
                        {6, 0x180, 5},  {6, 0x100, 6}, {6, 0x2, 2}, {0, 2, 3},    {0, 1002, 4}, {0, 7, 7},
                        {9, 64, 64}};
    for (const Ev &c : astEv) {
        uint32_t u32 = c.u32Minor;
        PTM_TransEventType(c.u32Major, &u32);
        EXPECT_EQ(u32, c.u32Want) << c.u32Major << "/" << c.u32Minor;
    }
    struct Zone {
        int32_t s32Min;
        uint32_t u32Ret;
        uint8_t u8Index;
    };
    // Offsets are minutes from UTC. 570 and 630 share index 29. An offset that is not known, such
    // as 45, or out of range, such as -721, returns 102 but still writes 14, the index of offset
    // 0.
    const Zone astZone[] = {{-720, 0, 0},  {-270, 0, 8},  {0, 0, 14},   {345, 0, 23},   {570, 0, 29},
                            {630, 0, 29},  {660, 0, 31},  {780, 0, 33}, {45, 102, 14}, {-721, 102, 14}};
    for (const Zone &c : astZone) {
        // Starts at 99, which no row expects, so the test notices if the output is not written,
        // even on a refusal.
        uint8_t u8 = 99;
        EXPECT_EQ(PTM_SwitchTimeEnum(c.s32Min, &u8), c.u32Ret) << c.s32Min;
        EXPECT_EQ(u8, c.u8Index) << c.s32Min;
    }
    struct Code {
        const char *pszCode;
        uint32_t u32Ret, u32Type;
    };
    // Digits 11 to 13 decide the type: 131 and 132 give 0, 134 gives 1, 137 gives 2, and 133 is
    // refused. The last two rows have 21 and 19 digits and are refused for their length. A refusal
    // leaves the output at its starting 9.
    const Code astCode[] = {{"34020000001310000001", 0, 0},   {"34020000001320000001", 0, 0},
                            {"34020000001340000001", 0, 1},   {"34020000001370000001", 0, 2},
                            {"34020000001330000001", 102, 9}, {"340200000013200000011", 102, 9},
                            {"3402000000132000000", 102, 9}};
    for (const Code &c : astCode) {
        uint32_t u32 = 9;
        EXPECT_EQ(PTM_GetDevTypeByGBCode(c.pszCode, &u32), c.u32Ret) << c.pszCode;
        EXPECT_EQ(u32, c.u32Type) << c.pszCode;
    }
    uint8_t au8Mask[32] = {0xFF};
    // The highest bit of the last byte is index 31 * 8 + 7 + 1 = 256: bits count from the lowest
    // in each byte, and indexes start at 1.
    au8Mask[31] = 0x80;
    uint32_t au32List[256] = {};
    // Room for three although nine bits are set: the list is cut at the room given, where the code
    // lists above refuse a buffer that is too small.
    uint32_t u32Num = 3;
    PTM_BitMaskToIndexList(au8Mask, &u32Num, au32List);
    EXPECT_EQ(u32Num, 3u);
    EXPECT_EQ(std::vector<uint32_t>(au32List, au32List + 3), (std::vector<uint32_t>{1, 2, 3}));
    // u32Num was overwritten with the count, so the room has to be set again before each call. 256
    // fits every bit of the 32-byte mask.
    u32Num = 256;
    PTM_BitMaskToIndexList(au8Mask, &u32Num, au32List);
    // Eight bits from the first byte and one from the last.
    EXPECT_EQ(u32Num, 9u);
    EXPECT_EQ(au32List[8], 256u);
}

} // namespace
