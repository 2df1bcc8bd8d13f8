/*
 * What the recorder says about itself: device information (600/601),
 * hardware abilities (765), driver capabilities (642), the alarm inputs of
 * a block (760), the pre-login query (6), and the custom language package
 * merged at start-up (packages built with zip and Python's zipfile, the
 * merged files checked with xmllint and Python's XML parser).
 */
#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include "platform/bp/bp_sys.h"
#include "platform/drv/drv.h"
#include "src/conf/conf_boolean.h"
#include "src/conf/conf_devinfo.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"
#include "tests/support/test_process.h"

namespace {

// Sets up board values, stored records and driver faults, sends message requests or reruns the
// start-up step, and checks the answers down to the order of their IEs. State lives in the
// recorder between steps of a test, so a record or board value has to be written before the
// request or start-up run that depends on it, and a table-driven case overwrites what the previous
// one left. The fixture writes the customisation and language records and reduces an answer to its
// list of IE types. ConfLang extends it with host programs and file checks, so that merged
// language files are judged by independent XML tools.
class ConfDevInfo : public ConfEnv {
protected:
    /* The customisation record with the fields this module reads. */
    static void SetCustom(uint32_t u32Kind, const char *pszTextA, const char *pszTextB, uint32_t u32Word1 = 0x11)
    {
        // The texts are copied without their terminator, and the zeroed buffer supplies it. A text
        // therefore has to be shorter than its field; nothing here checks the length.
        std::vector<uint8_t> vec(CONF_CUSTOM_MADE_LEN, 0);
        memcpy(vec.data() + CONF_CUSTOM_TEXT_A_OFF, pszTextA, strlen(pszTextA));
        memcpy(vec.data() + CONF_CUSTOM_KIND_OFF, &u32Kind, 4);
        // The three words go in with one copy from the first offset, so they lie next to each
        // other in the record. The values differ so that a mix-up shows: the pre-login test looks
        // for word 1 and for 0x33, the third.
        const uint32_t au32Words[3] = {u32Word1, 0x22, 0x33};
        memcpy(vec.data() + CONF_CUSTOM_WORD1_OFF, au32Words, sizeof(au32Words));
        memcpy(vec.data() + CONF_CUSTOM_TEXT_B_OFF, pszTextB, strlen(pszTextB));
        ASSERT_EQ(0u, Cfg_SetLen(CFG_CUSTOM_MADE_CMD, vec.data(), CONF_CUSTOM_MADE_LEN));
    }
    static void SetLang(uint8_t u8Lang)
    {
        CFG_DEV_LANG_S st{u8Lang, {}};
        ASSERT_EQ(0u, Cfg_Set(CFG_DEV_LANG_CMD, &st));
    }
    /* conf's start-up step, run again in its own context. */
    uint32_t InitAbility()
    {
        // A non-zero start value makes the callers' check for 0 fail if the lambda never runs. The
        // lambda writes to this local by reference, so InConf has to finish it before returning.
        uint32_t u32Ret = 0xFFFF;
        InConf([&] { u32Ret = __CONF_InitAbility(); });
        return u32Ret;
    }
    static std::vector<uint16_t> IeTypes(const VmpFrame &st)
    {
        // Keeps order and duplicates, so comparing two such lists catches a missing, an extra, a
        // repeated and a misplaced IE at once.
        std::vector<uint16_t> vec;
        for (const VmpIe &stIe : st.vecIes)
            vec.push_back(stIe.u16Type);
        return vec;
    }
};

// Asks the same query with four build dates, then under a driver fault, then after a set. The
// release date IE appears only when the text gives year, month and day: "2026-01-31" gives four
// IEs, while "", "2026-01" and "build 7" give three and still status 0.
TEST_F(ConfDevInfo, DeviceQueryCarriesNameVersionAndBuildDate)
{
    SetCustom(0, "", "MODEL-B");
    SYS_BoardSet("serial_number", "SN0042");
    SYS_BoardSet("sw_version", "V1.2.3");
    /* 62 ASCII bytes then a two-byte character filling the 64-byte field:
     * the answer may hold 63 bytes, so the character goes whole. */
    CFG_DEV_BASIC_S stBasic{};
    memset(stBasic.szDevName, 'a', 62);
    stBasic.szDevName[62] = '\xc3';
    stBasic.szDevName[63] = '\xa9';
    stBasic.u8Setting = 7;
    ASSERT_EQ(0u, Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic));

    struct CASE_S {
        const char *pszDate;
        bool bDate;
        uint32_t au32Ymd[3];
    };
    const CASE_S astCases[] = {
        {"2026-01-31", true, {2026, 1, 31}},
        {"", false, {}},
        {"2026-01", false, {}},
        {"build 7", false, {}},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszDate);
        SYS_BoardSet("build_date", c.pszDate);
        const VmpFrame stRsp = Call(Req(VMP_MSG_DEVMGR_QRY));
        ASSERT_EQ(stRsp.stHead.u16Status, 0u);
        const std::vector<uint16_t> vecWant =
            c.bDate ? std::vector<uint16_t>{VMP_IE_DEV_BASIC, VMP_IE_DEV_VERSION, VMP_IE_ENABLED, VMP_IE_DEV_RELEASE_DATE}
                    : std::vector<uint16_t>{VMP_IE_DEV_BASIC, VMP_IE_DEV_VERSION, VMP_IE_ENABLED};
        EXPECT_EQ(IeTypes(stRsp), vecWant);
        VMP_DEV_BASIC_S stIe{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_BASIC, &stIe));
        // The length is bounded by strnlen in case the field has no terminator. 62 characters are
        // expected, not 63, because the 63rd byte would be 0xC3 alone, the first half of the
        // two-byte character.
        EXPECT_EQ(std::string(stIe.szDevName, strnlen(stIe.szDevName, 64)), std::string(62, 'a'));
        // The stored u8Setting travels as u8DevNo in the IE, in both directions: 7 here, and 3
        // after the set further down.
        EXPECT_EQ(stIe.u8DevNo, 7);
        VMP_DEV_VERSION_S stVer{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_VERSION, &stVer));
        EXPECT_STREQ(stVer.szModel, "MODEL-B");
        EXPECT_STREQ(stVer.szSerialNo, "SN0042");
        EXPECT_STREQ(stVer.szSoftVersion, "V1.2.3");
        VMP_DEV_RELEASE_DATE_S stDate{};
        // When a date is due but its IE is absent, the type list above has already failed, so the
        // fields are skipped rather than compared with zeros.
        if (c.bDate && stRsp.IeAs(VMP_IE_DEV_RELEASE_DATE, &stDate)) {
            EXPECT_EQ(stDate.u32Year, c.au32Ymd[0]);
            EXPECT_EQ(stDate.u32Month, c.au32Ymd[1]);
            EXPECT_EQ(stDate.u32Day, c.au32Ymd[2]);
        }
    }

    /* The serial number cannot be read: 50201, once. */
    DRV_FaultSet("DRV_SysCtl", DRV_SYS_GET_BASIC_INFO, 113);
    EXPECT_EQ(Status(Req(VMP_MSG_DEVMGR_QRY)), 50201u);
    // Has to be cleared before the set and the read-back below, which expect a working driver.
    DRV_FaultClearAll();

    /* 601 stores name and setting; 600 reads them back. */
    VMP_DEV_BASIC_S stSet{};
    snprintf(stSet.szDevName, sizeof(stSet.szDevName), "%s", "Lobby");
    stSet.u8DevNo = 3;
    ASSERT_EQ(Status(Req(VMP_MSG_DEVMGR_SET).Ie(VMP_IE_DEV_BASIC, stSet)), 0u);
    const VmpFrame stRsp = Call(Req(VMP_MSG_DEVMGR_QRY));
    VMP_DEV_BASIC_S stBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_BASIC, &stBack));
    EXPECT_STREQ(stBack.szDevName, "Lobby");
    EXPECT_EQ(stBack.u8DevNo, 3);
    CFG_DEV_BASIC_S stStored{};
    ASSERT_EQ(0u, Cfg_Get(CFG_DEV_BASIC_CMD, &stStored));
    EXPECT_EQ(stStored.u8PanelLock, stBasic.u8PanelLock) << "the rest of the record is kept";

    /* Without a user (no IE 2) from the gateway: refused, nothing stored. */
    VmpRequest stAnon(VMP_MSG_DEVMGR_SET, m_stClient.NextSeq());
    // The IE holds an empty name, so if the refused request were stored after all, the next read
    // would show "" instead of "Lobby".
    stAnon.Ie(VMP_IE_DEV_BASIC, VMP_DEV_BASIC_S{});
    EXPECT_NE(Status(stAnon), 0u);
    ASSERT_EQ(0u, Cfg_Get(CFG_DEV_BASIC_CMD, &stStored));
    EXPECT_STREQ(stStored.szDevName, "Lobby");
}

TEST_F(ConfDevInfo, AbilitiesAndDriverCapabilitiesComeFromTheBoard)
{
    // The board holds its values as text under keys; the answers carry them as single-byte
    // numbers.
    const std::pair<const char *, const char *> astBoard[] = {
        {"dev_type", "9"},     {"alarm_in", "16"},     {"alarm_out", "4"},   {"disks", "8"},
        {"analog_channels", "4"}, {"digital_channels", "32"}, {"rs232_ports", "1"}, {"rs422_ports", "2"},
        {"rs485_ports", "3"},  {"poe_ports", "8"},     {"switch_ports", "9"}, {"defence_zones", "5"},
        {"net_disks", "6"},    {"vod_snap", "1"},      {"redundancy", "0"},  {"screenshot", "1"},
    };
    for (const auto &[pszKey, pszVal] : astBoard)
        SYS_BoardSet(pszKey, pszVal);
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_DEV_ABILITY));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    const VmpIe *pstIe = stRsp.FindIe(VMP_IE_DEV_ABILITY);
    ASSERT_NE(pstIe, nullptr);
    // Checked with ASSERT because the iterator arithmetic below steps 17 bytes into the body and
    // would run past a shorter one.
    ASSERT_EQ(pstIe->vecBody.size(), 44u);
    // The order is that of the record, not of the table above. The first six bytes are dev_type to
    // digital_channels (9, 16, 4, 8, 4, 32), and the last seven are rs232_ports to net_disks (1,
    // 2, 3, 8, 9, 5, 6).
    const std::vector<uint8_t> vecWant = {9, 16, 4, 8, 4, 32, 1, 0, 1, 1, 1, 2, 3, 8, 9, 5, 6};
    EXPECT_EQ(std::vector<uint8_t>(pstIe->vecBody.begin(), pstIe->vecBody.begin() + 17), vecWant);
    // 44 bytes less the 17 compared above leaves 27, so each remaining byte must be zero.
    EXPECT_EQ(std::count(pstIe->vecBody.begin() + 17, pstIe->vecBody.end(), 0), 27) << "zero after the record";

    /* 642 carries no IE 2. */
    const VmpFrame stCap = Call(VmpRequest(VMP_MSG_QRY_DRV_SUPPORT_CAP_SET, m_stClient.NextSeq()));
    ASSERT_EQ(stCap.stHead.u16Status, 0u);
    VMP_DRV_CAP_SET_S stSet{};
    ASSERT_TRUE(stCap.IeAs(VMP_IE_DRV_CAP_SET, &stSet));
    EXPECT_EQ(stSet.u8VodStrmSnap, 1);
    EXPECT_EQ(stSet.u8Redundancy, 0);
    EXPECT_EQ(stSet.u8Screenshot, 1);
}

TEST_F(ConfDevInfo, BlockStatusListsTheInputsOfOneBlock)
{
    /* Local inputs 1 and 3 named and set; the table is rebuilt from them. */
    for (uint8_t n : {1, 3}) {
        CFG_SWITCH_IN_S stRec{};
        // The fifth value, 7, and the last, n, come back in the answer as u8ResType and u8ChlID.
        stRec.stResCode = VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, n};
        snprintf(stRec.stBody.szNameDesc, sizeof(stRec.stBody.szNameDesc), "door %u", n);
        // Flag and run mode are set opposite to each other, 1 and 0 for input 1, 0 and 1 for input
        // 3, so an answer that takes one for the other fails.
        stRec.stBody.bIsEnable = n == 1 ? 1 : 0;
        stRec.stBody.RunMode = n == 1 ? 0 : 1;
        ASSERT_EQ(0u, Cfg_Set(CFG_SWITCH_IN_CMD, &stRec));
    }
    // Runs after both records are stored and before the query, since the query is answered from
    // the rebuilt table.
    InConf([] { ASSERT_EQ(0u, Conf_Boolean_Init()); });
    auto Ask = [&](uint8_t u8Block) {
        // The number of frames received before sending is also the index of the answer, so frames
        // that arrived earlier are not taken for it.
        const size_t ulBefore = m_pWatch->Count();
        // The sequence number depends on the block, 700 for block 0 and 705 for block 5, which
        // keeps the two requests apart. The third value of the resource code selects the block.
        SendAs(*m_pWatch, VmpRequest(VMP_MSG_QRY_DEV_STATUS, 700 + u8Block)
                              .UserLog(CONF_LOGIN_INNER)
                              .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{16, 0, u8Block, 0, 0, 0, 0, 0})
                              .Ie(VMP_IE_DEV_STATUS_TYPE, VMP_U32_S{1}));
        EXPECT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pWatch->Bytes(ulBefore);
        // EXPECT rather than ASSERT, because the lambda returns a frame and a fatal assertion can
        // only be used in a function returning void.
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        EXPECT_EQ(m_pWatch->Count(), ulBefore + 1) << "one answer";
        return st;
    };
    const VmpFrame stRsp = Ask(0);
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    ASSERT_EQ(stRsp.stHead.u8Type, 2);
    std::vector<VMP_DEV_STATUS_ENTRY_S> vecIn;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_DEV_STATUS_ENTRY)
            continue;
        VMP_DEV_STATUS_ENTRY_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        vecIn.push_back(st);
    }
    // Every input is listed, including those not set above, so input n is at index n - 1 and input
    // 3 at index 2. The checks below need a board with at least three inputs.
    ASSERT_EQ(vecIn.size(), DEV_GET_ALARM_IN_NUM());
    EXPECT_STREQ(vecIn[0].szName, "door 1");
    EXPECT_EQ(vecIn[0].u8Enabled, 1);
    EXPECT_EQ(vecIn[0].u8AlarmType, 0);
    EXPECT_STREQ(vecIn[2].szName, "door 3");
    EXPECT_EQ(vecIn[2].u8Enabled, 0);
    EXPECT_EQ(vecIn[2].u8AlarmType, 1) << "the run mode, not the flag";
    EXPECT_EQ(vecIn[2].stResCode.u8ChlID, 3);
    EXPECT_EQ(vecIn[2].stResCode.u8ResType, 7);

    /* A block without inputs (no camera at mapping index 5). */
    const VmpFrame stNone = Ask(5);
    EXPECT_EQ(stNone.stHead.u16Status, 0u);
    EXPECT_EQ(stNone.stHead.u8Type, 2);
    // Having no inputs is not an error: the answer keeps status 0 and type 2 and just carries no
    // entry.
    EXPECT_EQ(stNone.FindIe(VMP_IE_DEV_STATUS_ENTRY), nullptr);
}

// Board texts, stream type, smart encoding and language are set once for all cases; the
// customisation record and the abilities change per case. Three IEs are optional, and the cases
// switch them on and off in different combinations.
TEST_F(ConfDevInfo, PreLoginAnswerCarriesWhatTheRecordAndBoardSay)
{
    SYS_BoardSet("manu_text1", "maker one");
    SYS_BoardSet("manu_text2", "maker two");
    SYS_BoardSet("manu_text3", "maker three");
    SYS_BoardSet("raid_types", "5");
    SYS_BoardSet("features", "2");
    CFG_U32_S stType{2}, stSmart{1};
    ASSERT_EQ(0u, Cfg_Set(CFG_STREAM_TYPE_CMD, &stType));
    ASSERT_EQ(0u, Cfg_Set(CFG_SMART_ENCODE_CMD, &stSmart));
    SetLang(3);

    // b691 expects VMP_IE_CUSTOM_TEXT, which goes with a non-empty text A. b8 expects
    // VMP_IE_ENABLED, which goes with kind 0. bRaid both sets ability 2 and expects the RAID IE.
    struct CASE_S {
        uint32_t u32Kind;
        const char *pszTextA;
        bool bRaid;
        bool b691, b8;
    };
    const CASE_S astCases[] = {
        {0, "", false, false, true},       /* kind 0: flag 1 */
        {1, "brand A", true, true, false},  /* kind 1: flag 0 */
        {3, "", true, false, false},       /* kind 2 and up: flag 0 */
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.u32Kind);
        SetCustom(c.u32Kind, c.pszTextA, "MODEL-B", 0x40);
        // Abilities outlast a case, so they are reset before this one's are set. Start-up then
        // runs again before the query, so that the answer reflects the new record.
        BP_Ability_ResetAll();
        if (c.bRaid) {
            ASSERT_EQ(0u, BP_Ability_Set(2));
        }
        ASSERT_EQ(0u, InitAbility());
        const VmpFrame stRsp = Call(VmpRequest(VMP_MSG_QUERY_DEV_BEFORELOGIN_INFO, m_stClient.NextSeq()));
        ASSERT_EQ(stRsp.stHead.u16Status, 0u);
        // Built in the order of the answer, with optional IEs pushed at their place in the middle,
        // because the comparison covers order too. The first case gives 8 + 1 + 4 + 2 = 15 IEs,
        // the second 8 + 1 + 4 + 1 + 2 = 16.
        std::vector<uint16_t> vecWant = {VMP_IE_DEV_LANG,   VMP_IE_DEV_MODEL,     VMP_IE_MANU_INFO1,
                                         VMP_IE_MANU_INFO2, VMP_IE_MANU_INFO3,    VMP_IE_SOFT_ABILITY,
                                         VMP_IE_SOFT_ABILITY2, VMP_IE_SOFT_ABILITY3};
        if (c.b691)
            vecWant.push_back(VMP_IE_CUSTOM_TEXT);
        if (c.b8)
            vecWant.push_back(VMP_IE_ENABLED);
        vecWant.insert(vecWant.end(), {VMP_IE_SOFT_VERSION_INFO, VMP_IE_ABILITY_SET, VMP_IE_NET_WORK_MODE,
                                       VMP_IE_HA_WORK_MODE});
        if (c.bRaid)
            vecWant.push_back(VMP_IE_RAID_SUPPORT);
        vecWant.insert(vecWant.end(), {VMP_IE_STREAM_TYPE_CFG, VMP_IE_SMART_ENCODE_CFG});
        EXPECT_EQ(IeTypes(stRsp), vecWant);

        VMP_DEV_LANG_S stLang{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_LANG, &stLang));
        EXPECT_EQ(stLang.u32LangId, 3u);
        VMP_TEXT32_S stText{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_MODEL, &stText));
        EXPECT_STREQ(stText.szText, "MODEL-B");
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_MANU_INFO3, &stText));
        EXPECT_STREQ(stText.szText, "maker three") << "IE 620 is the block's third text";
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_MANU_INFO1, &stText));
        EXPECT_STREQ(stText.szText, "maker one");
        VMP_U32_S stWord{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SOFT_ABILITY, &stWord));
        EXPECT_EQ(stWord.u32Value, 0x40u) << "no package: bit 31 clear";
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SOFT_ABILITY3, &stWord));
        EXPECT_EQ(stWord.u32Value, 0x33u);
        if (c.b691) {
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_CUSTOM_TEXT, &stText));
            EXPECT_STREQ(stText.szText, c.pszTextA);
        }
        VMP_SOFT_VERSION_INFO_S stSoft{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SOFT_VERSION_INFO, &stSoft));
        EXPECT_EQ(stSoft.au32Value[0], 9791u);
        EXPECT_EQ(stSoft.au32Value[1], 0x1a01a1bu);
        EXPECT_EQ(stSoft.au32Value[2], 0u);
        VMP_ABILITY_SET_S stSet{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_ABILITY_SET, &stSet));
        // Ability 2 is bit 2 of the first byte: 1 << 2 = 0x04.
        EXPECT_EQ(stSet.au8Bitmap[0], c.bRaid ? 0x04 : 0x00);
        if (c.bRaid) {
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_RAID_SUPPORT, &stWord));
            EXPECT_EQ(stWord.u32Value, 5u);
        }
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_STREAM_TYPE_CFG, &stWord));
        EXPECT_EQ(stWord.u32Value, 2u);
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SMART_ENCODE_CFG, &stWord));
        EXPECT_EQ(stWord.u32Value, 1u);
    }

    /* The manufacturer block cannot be read: 100. */
    DRV_FaultSet("DRV_GET_DEV_GetDevManuInfo", 0, 113);
    EXPECT_EQ(Status(VmpRequest(VMP_MSG_QUERY_DEV_BEFORELOGIN_INFO, m_stClient.NextSeq())), 100u);
    DRV_FaultClearAll();
}

/* ---- Custom language ---- */

const char kResEn[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <context>
    <name>Main</name>
    <message>
      <source>Live View</source>
      <translation>Live View</translation>
    </message>
    <message>
      <source>Playback &amp; Search</source>
      <translation>Playback &amp; Search</translation>
    </message>
    <message>
      <source>Unlisted</source>
      <translation>Unlisted</translation>
    </message>
  </context>
</root>
)";
// The message with an empty source has to come through unchanged: the merged file is expected to
// differ from this one only in "Direct".
const char kDguiEn[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <message><source>Live</source><translation>Live</translation></message>
  <message><source></source><translation>empty</translation></message>
</root>
)";
// The pair sits deeper than in the other two files and under another root name, so the merge has
// to find it without relying on one fixed layout.
const char kDevEn[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <DevConfig>
    <group>
      <item><source>Disk</source><translation>Disk</translation></item>
    </group>
  </DevConfig>
</config>
)";
/* "Live" (4 bytes) must not match "Live View"; the pairs after the stop
 * element are never read. */
const char kTranslation[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
<source>Live View</source><translation>Vue en direct</translation>
<source>Playback &amp; Search</source><translation>Lecture &amp; recherche</translation>
<source>Disk</source><translation>Disque</translation>
<source>Live</source><translation>Direct</translation>
<stop/>
<source>Unlisted</source><translation>WRONG</translation>
</root>
)";

/* Packages other than the plain one, made with Python's zipfile: the
 * translation under another name, inflating to 100 MiB (valid XML all
 * the same), as a symbolic link entry (with a valid file's bytes), and
 * missing. */
const char kMakePackages[] = R"(
import stat, sys, zipfile
d, xml = sys.argv[1], open(sys.argv[2], 'rb').read()
with zipfile.ZipFile(d + '/dotdot.zip', 'w') as z:
    z.writestr('../translation.xml', xml)
with zipfile.ZipFile(d + '/subdir.zip', 'w') as z:
    z.writestr('lang/translation.xml', xml)
with zipfile.ZipFile(d + '/bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr('translation.xml', xml.replace(b'<stop/>', b' ' * (100 * 1024 * 1024) + b'<stop/>'))
zi = zipfile.ZipInfo('translation.xml')
zi.create_system = 3
zi.external_attr = (stat.S_IFLNK | 0o777) << 16
with zipfile.ZipFile(d + '/symlink.zip', 'w') as z:
    z.writestr(zi, xml)
with zipfile.ZipFile(d + '/none.zip', 'w') as z:
    z.writestr('other.xml', xml)
)";

/* Prints the new translation texts ('|'-separated) of the merged file
 * against the base; fails when anything else differs. */
const char kCompare[] = R"(
import sys, xml.etree.ElementTree as ET
def walk(a, b, out):
    if a.tag != b.tag or a.attrib != b.attrib or len(a) != len(b):
        sys.exit('structure differs at ' + a.tag)
    ta, tb = (a.text or '').strip(), (b.text or '').strip()
    if ta != tb:
        if a.tag != 'translation':
            sys.exit('text of ' + a.tag + ' differs')
        out.append(tb)
    if (a.tail or '').strip() != (b.tail or '').strip():
        sys.exit('text after ' + a.tag + ' differs')
    for x, y in zip(a, b):
        walk(x, y, out)
out = []
walk(ET.parse(sys.argv[1]).getroot(), ET.parse(sys.argv[2]).getroot(), out)
print('|'.join(out))
)";

/* A host program by name from PATH (the test peers are the host's). */
std::string HostTool(const std::string &strName)
{
    const char *pszPath = getenv("PATH");
    std::string strPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
    // The last entry has no ':' after it; find then gives npos, and min turns that into the
    // string's length. For "/a:/b" the entries end at 2 and 5, and the next position, 6, ends the
    // loop. A position equal to the size is still valid for substr and yields an empty entry.
    for (size_t ulPos = 0; ulPos <= strPath.size();) {
        const size_t ulEnd = std::min(strPath.find(':', ulPos), strPath.size());
        const std::string strCand = strPath.substr(ulPos, ulEnd - ulPos) + "/" + strName;
        if (access(strCand.c_str(), X_OK) == 0)
            return strCand;
        ulPos = ulEnd + 1;
    }
    // With no match the bare name is returned, so the failure surfaces in Run, whose messages name
    // the program.
    return strName;
}

// Paths are given as the recorder sees them and mapped below the test root by m_pRoot. Out, Base
// and the expected texts in the test share one index, 0 to 2, so their tables must keep the same
// order.
class ConfLang : public ConfDevInfo {
protected:
    // Runs a program to its end, expects exit code 0 and returns its standard output. The first
    // argument is the program name and must be present. The code starts at -1, so a wait that
    // leaves it unset fails the second check as well.
    std::string Run(std::vector<std::string> vecArgv)
    {
        vecArgv[0] = HostTool(vecArgv[0]);
        TestProcess stProc(vecArgv, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code)) << vecArgv[0];
        EXPECT_EQ(s32Code, 0) << vecArgv[0] << ": " << stProc.Stderr();
        return stProc.Stdout();
    }
    bool Exists(const std::string &strAbs) const
    {
        struct stat st {};
        // lstat does not follow links, so a symbolic link left at an output path counts as present
        // even if its target is missing.
        return lstat(m_pRoot->Path(strAbs).c_str(), &st) == 0;
    }
    static const char *Out(size_t i)
    {
        static const char *const apsz[] = {"/tmp/res_translation.xml", "/tmp/dgui_translation.xml",
                                           "/tmp/dev_translation.xml"};
        return apsz[i];
    }
    static const char *Base(size_t i)
    {
        static const char *const apsz[] = {"/program/sysres/xml/res_en.xml", "/program/sysres/xml/dgui_en.xml",
                                           "/program/sysres/xml/dev_en.xml"};
        return apsz[i];
    }
    // Looks for a leftover entry in /tmp whose name starts with "conf_lang."; the 10 is the length
    // of that prefix. A directory that cannot be opened counts as holding none. The start-up step
    // is expected to leave none behind, whether the merge worked or not.
    bool PrivateDirLeft() const
    {
        DIR *pDir = opendir(m_pRoot->Path("/tmp").c_str());
        bool bLeft = false;
        for (dirent *p = pDir != nullptr ? readdir(pDir) : nullptr; p != nullptr; p = readdir(pDir))
            bLeft = bLeft || strncmp(p->d_name, "conf_lang.", 10) == 0;
        if (pDir != nullptr)
            closedir(pDir);
        return bLeft;
    }
};

// Builds the packages with host tools, installs one at a time at CONF_LANG_PACKAGE and reruns
// start-up. A bad package must cost only the translation: start-up still returns 0, old output is
// gone, one severe message is logged and requests are still answered.
TEST_F(ConfLang, OnlyASoundPackageIsMerged)
{
    m_pRoot->WriteFile(Base(0), kResEn);
    m_pRoot->WriteFile(Base(1), kDguiEn);
    m_pRoot->WriteFile(Base(2), kDevEn);
    const std::string strPkgDir = m_pRoot->Path("/pkg");
    m_pRoot->WriteFile("/pkg/translation.xml", kTranslation);
    // -j drops the directory part, so the entry is called exactly translation.xml, the name a
    // package needs.
    Run({"zip", "-q", "-j", strPkgDir + "/plain.zip", strPkgDir + "/translation.xml"});
    // With -c, Python puts "-c" in sys.argv[0], so the script finds the package directory in
    // argv[1] and the XML in argv[2]. The XML file has to be written before this runs.
    Run({"python3", "-c", kMakePackages, strPkgDir, strPkgDir + "/translation.xml"});
    SetCustom(0, "", "M", 0x40);

    /* Present but the language is not the custom one: announced, not merged. */
    SetLang(3);
    m_pRoot->WriteFile(CONF_LANG_PACKAGE, m_pRoot->ReadFile("/pkg/plain.zip"));
    ASSERT_EQ(0u, InitAbility());
    // Word 1 of the record is 0x40, and a package being present sets bit 31: 0x40 | 0x80000000 =
    // 0x80000040.
    EXPECT_EQ(gstSoftAbilityEnum.avecList[0].at(0), 0x80000040u);
    EXPECT_FALSE(Exists(Out(0)));

    SetLang(CONF_LANG_CUSTOM);
    struct CASE_S {
        const char *pszPkg;
        bool bMerged;
    };
    // The bad packages carry the same translation pairs as the good one, so only the entry's name,
    // size or type can be the reason for refusing them. bomb.zip adds 104857600 spaces before the
    // stop element.
    const CASE_S astCases[] = {
        {"plain.zip", true}, {"dotdot.zip", false}, {"subdir.zip", false},
        {"bomb.zip", false}, {"symlink.zip", false}, {"none.zip", false},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszPkg);
        /* What an earlier package left must not outlive a bad one. */
        for (size_t i = 0; i < 3; i++)
            m_pRoot->WriteFile(Out(i), "stale");
        m_pRoot->WriteFile(CONF_LANG_PACKAGE, m_pRoot->ReadFile(std::string("/pkg/") + c.pszPkg));
        EXPECT_EQ(0u, InitAbility()) << "start-up goes on";
        // The count is per case, not a running total: a refused package logs this failure once, a
        // merged one not at all.
        EXPECT_EQ(m_pLog->TakeSevere("Failed __CONF_InitCustomLang"), c.bMerged ? 0u : 1u);
        // Bit 31 stays set for refused packages too, since it reports that a package is present,
        // not that it was merged.
        EXPECT_EQ(gstSoftAbilityEnum.avecList[0].at(0), 0x80000040u);
        EXPECT_FALSE(PrivateDirLeft());
        // The stale files were there beforehand, so for a bad package their absence shows that the
        // step removed them. For the good one existence proves nothing yet, which is why the
        // contents are checked below.
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(Exists(Out(i)), c.bMerged) << Out(i);
        if (!c.bMerged)
            continue;
        // Texts in document order. The first file has three messages but yields two, because
        // "Unlisted" is paired only after the stop element. The XML parser has already turned
        // &amp; into &.
        const char *const apszWant[] = {"Vue en direct|Lecture & recherche", "Direct", "Disque"};
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(Out(i));
            Run({"xmllint", "--noout", m_pRoot->Path(Out(i))});
            // The script exits with an error if anything but a translation text differs, which Run
            // reports. The added newline is the one Python's print writes.
            EXPECT_EQ(Run({"python3", "-c", kCompare, m_pRoot->Path(Base(i)), m_pRoot->Path(Out(i))}),
                      std::string(apszWant[i]) + "\n");
        }
    }
    /* And the recorder serves after the last (bad) package. */
    EXPECT_EQ(Status(Req(VMP_MSG_DEVMGR_QRY)), 0u);
}

} // namespace
