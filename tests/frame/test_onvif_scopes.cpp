/*
 * ONVIF discovery scopes: the table filled from the shared device record
 * and the hot-standby work mode, its packing and its updates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/frame/core_sysval.h"
#include "src/frame/onvif_scopes.h"
#include "tests/support/test_root.h"

/* The camera-access subsystem's device name, as the test sets it. */
namespace {
uint32_t g_u32DevNameRet = 0;
std::string g_strDevName = "NVR-Lobby";
} // namespace

// Supplies the device name to the scope code under test. Arguments are checked first, then the
// forced result is returned before the buffer is touched, so a failing call leaves the caller's
// buffer as it was.
uint32_t OAG_PUB_GetDevName(uint32_t u32Size, char *pszName)
{
    if (pszName == nullptr || u32Size < 64)
        return 102;
    if (g_u32DevNameRet != 0)
        return g_u32DevNameRet;
    // strncpy writes no terminator when the name has u32Size - 1 or more characters, so the last
    // byte is set separately.
    strncpy(pszName, g_strDevName.c_str(), u32Size - 1);
    pszName[u32Size - 1] = '\0';
    return 0;
}

namespace {

// Relies on the compiler joining adjacent string literals: P "name/" is a single literal before
// any operator applies, which is why P "name/" + std::string(...) also works.
#define P ONVIF_SCOPE_PREFIX

class ScopesTest : public ::testing::Test {
protected:
    // Builds a fresh environment for each test: first the root with two network interfaces, then
    // both descriptor tables, and only then Cfg_Init. The tests call ONVIF_Scopes_InitScopes
    // themselves, after adjusting the record or the configuration.
    void SetUp() override
    {
        m_optRoot.emplace(std::vector<std::string>{"nics=2", "nic0.ip=192.168.1.20", "nic0.mac=00:11:22:aa:bb:cc",
                                                   "nic1.ip=10.1.1.20", "nic1.mac=00:11:22:aa:bb:dd"});
        uint32_t u32Num = 0;
        const CFG_DESC_S *pstDescs = CORE_SysValCfgDescs(&u32Num);
        ASSERT_EQ(0u, Cfg_RegDescs(pstDescs, u32Num));
        pstDescs = NET_CfgDescs(&u32Num);
        ASSERT_EQ(0u, Cfg_RegDescs(pstDescs, u32Num));
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        g_u32DevNameRet = 0;
        g_strDevName = "NVR-Lobby";

        // The record is a global shared by all tests, so it is cleared whole; otherwise the
        // unterminated fields one test writes could leak into the next.
        gstDisNvtInfo = OAG_DIS_NVT_INFO_S{};
        strcpy(gstDisNvtInfo.szDevType, "NVR");
        strcpy(gstDisNvtInfo.szDevName, "Front Office");
        strcpy(gstDisNvtInfo.szModel, "NVR-3216");
        strcpy(gstDisNvtInfo.szManufacturer, "Example Video");
        strcpy(gstDisNvtInfo.szSerialNo, "SN0123456789");
        strcpy(gstDisNvtInfo.szSwVersion, "V3.2.1 build 240101");
        strcpy(gstDisNvtInfo.szMac, "001122aabbcc");
        gstDisNvtInfo.u16VideoNum = 32;
    }
    // Closes the configuration while the root still exists, the reverse of the order in SetUp.
    void TearDown() override
    {
        Cfg_DeInit();
        m_optRoot.reset();
    }
    // Stores the work mode through the configuration, not in the table. The scopes are expected to
    // reflect it after the next ONVIF_Scopes_InitScopes.
    void SetHaMode(uint8_t u8Mode)
    {
        CORE_CFG_HA_WORK_MODE_S stMode{u8Mode};
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode));
    }
    // Takes a snapshot of the table as strings, indexed like the table itself. Entry i starts at i
    // * ONVIF_SCOPE_LEN and is read up to its terminator. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    static std::vector<std::string> Scopes()
    {
        // Filled with '#' so that an entry left unwritten or without a terminator shows up in the
        // comparison instead of passing as empty text.
        std::vector<char> vecBuf(ONVIF_SCOPE_NUM * ONVIF_SCOPE_LEN, '#');
        EXPECT_EQ(0u, ONVIF_Scopes_GetScopes(ONVIF_SCOPE_NUM, ONVIF_SCOPE_LEN, vecBuf.data()));
        std::vector<std::string> vec;
        for (uint32_t i = 0; i < ONVIF_SCOPE_NUM; i++)
            vec.emplace_back(vecBuf.data() + i * ONVIF_SCOPE_LEN);
        return vec;
    }

    // Optional so that the root can be created in SetUp and destroyed at a chosen point in
    // TearDown, after Cfg_DeInit.
    std::optional<TestRoot> m_optRoot;
};

TEST_F(ScopesTest, TableFromTheDeviceRecord)
{
    ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
    // The order matters as much as the text: other tests address entries by these positions, such
    // as 5 for the recorder type, 8 for the name and 12 for the MAC address.
    const std::vector<std::string> vecWant = {
        P "register_status",
        P "register_server",
        P "regist_id",
        P "type/video_encoder",
        P "type/audio_encoder",
        P "type/Net_Video_Recorder",
        P "location/country/",
        P "hardware/NVR-3216",
        P "name/Front Office",
        P "manufacturer/Example Video",
        P "version/V3.2.1 build 240101",
        P "serial/SN0123456789",
        P "macaddr/001122aabbcc",
        P "VideoSourceNumber/32",
    };
    EXPECT_EQ(vecWant, Scopes());
    EXPECT_STREQ(P "type/IPC/Economic_FishEye", gszDeviceType[8]);
    EXPECT_STREQ(P "type/Net_Video_Recorder_Backup", gszDeviceType[ONVIF_DEVICE_TYPE_NVR_BACKUP]);
}

// Rebuilds the table for each mode and checks entry 5. Modes 1 and 2 both give the backup type,
// while an unreadable record falls back to the plain recorder type, as mode 0 does.
TEST_F(ScopesTest, HotStandbyModeSelectsTheType)
{
    struct {
        int s32Mode; /* -1: the record cannot be read */
        const char *pszWant;
    } const astCases[] = {
        {0, P "type/Net_Video_Recorder"},
        {1, P "type/Net_Video_Recorder_Backup"},
        {2, P "type/Net_Video_Recorder_Backup"},
        {-1, P "type/Net_Video_Recorder"},
    };
    // The -1 case has to stay last: it shuts the configuration down and nothing in the loop starts
    // it again, so a later SetHaMode would have no configuration to write to.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.s32Mode);
        if (stCase.s32Mode >= 0)
            SetHaMode(static_cast<uint8_t>(stCase.s32Mode));
        else
            Cfg_DeInit();
        ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
        EXPECT_EQ(stCase.pszWant, Scopes()[5]);
    }
}

TEST_F(ScopesTest, FieldsAreReadWithinTheirBounds)
{
    /* The name field holds 64 bytes; the scope takes 32 characters of it. */
    memset(gstDisNvtInfo.szDevName, 'n', sizeof(gstDisNvtInfo.szDevName));
    /* Unterminated fields end at their size. */
    memset(gstDisNvtInfo.szSwVersion, 'v', sizeof(gstDisNvtInfo.szSwVersion));
    memset(gstDisNvtInfo.szMac, 'f', sizeof(gstDisNvtInfo.szMac));
    std::string strModel;
    // Fills the model with whole three-byte UTF-8 characters and keeps one byte for the
    // terminator. In a 64-byte field, for example, the loop would stop at 21 characters, 63 bytes.
    // The scope must carry them all, with none cut in the middle.
    while (strModel.size() + 3 < sizeof(gstDisNvtInfo.szModel))
        strModel += "\xe5\xbd\x95";
    strcpy(gstDisNvtInfo.szModel, strModel.c_str());
    // The largest 16-bit value, giving the longest number the entry can hold.
    gstDisNvtInfo.u16VideoNum = 65535;
    ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
    std::vector<std::string> vec = Scopes();
    EXPECT_EQ(P "name/" + std::string(32, 'n'), vec[8]);
    EXPECT_EQ(P "version/" + std::string(64, 'v'), vec[10]);
    EXPECT_EQ(P "macaddr/" + std::string(32, 'f'), vec[12]);
    EXPECT_EQ(P "hardware/" + strModel, vec[7]);
    EXPECT_EQ(P "VideoSourceNumber/65535", vec[13]);
}

TEST_F(ScopesTest, GetScopesRefusesShortArrays)
{
    ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
    std::vector<char> vecBuf(16 * 200, '#');
    // The table has 14 entries, so 13 is one too few; the next call is one byte short in the entry
    // length instead.
    EXPECT_EQ(102u, ONVIF_Scopes_GetScopes(13, ONVIF_SCOPE_LEN, vecBuf.data()));
    EXPECT_EQ(102u, ONVIF_Scopes_GetScopes(ONVIF_SCOPE_NUM, ONVIF_SCOPE_LEN - 1, vecBuf.data()));
    EXPECT_EQ(102u, ONVIF_Scopes_GetScopes(ONVIF_SCOPE_NUM, ONVIF_SCOPE_LEN, nullptr));
    // A refused call must not have written to the start of the caller's buffer.
    EXPECT_EQ('#', vecBuf[0]);
    /* Larger entries and more of them: each entry at its stride. */
    ASSERT_EQ(0u, ONVIF_Scopes_GetScopes(16, 200, vecBuf.data()));
    EXPECT_STREQ(P "register_status", vecBuf.data());
    // With a stride of 200 the last entry, index 13, starts at byte 2600, whatever ONVIF_SCOPE_LEN
    // is.
    EXPECT_STREQ(P "VideoSourceNumber/32", vecBuf.data() + 13 * 200);
}

// The packed form is the table in order with a blank after each entry, the last one included. When
// space runs out, the text ends after the last entry that fits whole, and the result is still 0.
TEST_F(ScopesTest, PackedText)
{
    ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
    std::vector<std::string> vec = Scopes();
    std::string strAll;
    for (const auto &str : vec)
        strAll += str + " ";
    std::vector<char> vecBuf(4096, '#');
    ASSERT_EQ(0u, ONVIF_Scopes_PacketScopes(static_cast<uint32_t>(vecBuf.size()), vecBuf.data()));
    EXPECT_EQ(strAll, vecBuf.data());

    /* Too small for the first entry: empty text, result 0. */
    char szSmall[8] = "garbage";
    ASSERT_EQ(0u, ONVIF_Scopes_PacketScopes(sizeof(szSmall), szSmall));
    EXPECT_STREQ("", szSmall);

    /* Room for exactly the first two entries and their blanks. */
    std::string strTwo = vec[0] + " " + vec[1] + " ";
    // The extra byte is for the terminator; the third entry finds no room and is left out
    // entirely.
    std::vector<char> vecTwo(strTwo.size() + 1, '#');
    ASSERT_EQ(0u, ONVIF_Scopes_PacketScopes(static_cast<uint32_t>(vecTwo.size()), vecTwo.data()));
    EXPECT_EQ(strTwo, vecTwo.data());
    EXPECT_EQ(102u, ONVIF_Scopes_PacketScopes(10, nullptr));
}

// Each update replaces a single entry of a table already built by ONVIF_Scopes_InitScopes. A
// failed lookup passes its code on or returns 112, and the entry keeps its last good value.
TEST_F(ScopesTest, NameAndMacUpdates)
{
    ASSERT_EQ(0u, ONVIF_Scopes_InitScopes());
    ASSERT_EQ(0u, ONVIF_Scopes_UpdateNameScope());
    EXPECT_EQ(P "name/NVR-Lobby", Scopes()[8]);
    g_u32DevNameRet = 50230;
    EXPECT_EQ(50230u, ONVIF_Scopes_UpdateNameScope());
    EXPECT_EQ(P "name/NVR-Lobby", Scopes()[8]) << "unchanged on failure";

    ASSERT_EQ(0u, ONVIF_Scopes_UpdateMacScope("10.1.1.20"));
    EXPECT_EQ(P "macaddr/001122aabbdd", Scopes()[12]);
    EXPECT_EQ(112u, ONVIF_Scopes_UpdateMacScope("10.1.1.21"));
    EXPECT_EQ(P "macaddr/001122aabbdd", Scopes()[12]);
    EXPECT_EQ(101u, ONVIF_Scopes_UpdateMacScope(nullptr));
    /* The other entries are untouched by the updates. */
    EXPECT_EQ(P "hardware/NVR-3216", Scopes()[7]);
}

TEST_F(ScopesTest, FileValues)
{
    // The lines cover a commented-out key, a value containing a blank, and a repeated key, where
    // the first uncommented match is expected to win.
    m_optRoot->WriteFile("/etc/onvif.conf", "# comment\n#model=commented\nvendor=Acme\nmodel=X-1 pro\nmodel=second\n");
    char szOut[32];
    ASSERT_EQ(0u, ONVIF_Scopes_GetFileValue("/etc/onvif.conf", "model", sizeof(szOut), szOut));
    EXPECT_STREQ("X-1 pro", szOut);
    // Four bytes hold three characters and the terminator, so "Acme" is cut to "Acm" and the call
    // still succeeds.
    char szShort[4];
    ASSERT_EQ(0u, ONVIF_Scopes_GetFileValue("/etc/onvif.conf", "vendor", sizeof(szShort), szShort));
    EXPECT_STREQ("Acm", szShort);
    EXPECT_EQ(112u, ONVIF_Scopes_GetFileValue("/etc/onvif.conf", "serial", sizeof(szOut), szOut));
    // "mod" is only the beginning of "model"; keys must match in full, so this counts as not
    // found.
    EXPECT_EQ(112u, ONVIF_Scopes_GetFileValue("/etc/onvif.conf", "mod", sizeof(szOut), szOut));
    // A file that cannot be opened gives 100, distinct from 112 for a missing key and 102 for a
    // null argument.
    EXPECT_EQ(100u, ONVIF_Scopes_GetFileValue("/etc/none.conf", "model", sizeof(szOut), szOut));
    EXPECT_EQ(102u, ONVIF_Scopes_GetFileValue(nullptr, "model", sizeof(szOut), szOut));
    EXPECT_EQ(102u, ONVIF_Scopes_GetFileValue("/etc/onvif.conf", nullptr, sizeof(szOut), szOut));
}

} // namespace
