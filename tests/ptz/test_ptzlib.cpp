/*
 * The PTZ protocol template library: loading, tokenising and building, on
 * templates the tests write and on the two shipped ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/ptz/ptztpl/ptzlib.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the build table: a template text, the command to build from it, and the expected
// outcome. BuildTable loads the template alone, builds once and compares the return code, then the
// bytes if the code is 0. The protocol id has no field because each template in the table uses
// PROTOCOLID=2.
struct BuildCase {
    const char *pszName;
    // Lines of KEY=tokens, with the tokens split at commas. A run of commas counts as one
    // separator, so "ZOOMTELE=,,1,,,2,3" yields the three bytes 1, 2, 3.
    const char *pszTemplate; /* written as ptztemplate/T.ini */
    uint32_t u32Cmd;
    // What a parameter means depends on the command. Pan speed, preset and cruise number travel in
    // P1, tilt and cruise speed in P2, cruise delay in P3. PTZ_CRUISEADDPRESET packs two values
    // into P1: (8u << 16) | 4 is cruise point 8 with preset 4.
    uint32_t u32P1, u32P2, u32P3;
    // TARGET emits only the low byte of the address: 1234 becomes 1234 & 0xFF = 210.
    uint32_t u32Addr;
    // 0: built. 1: a parameter beyond the template's limit, such as preset 21 with PRESETNUM=20.
    // 2: no template with the protocol id. 3: no usable line for the command, because the key is
    // missing or empty, its first token is 0, or it has 19 tokens where 18 is the most.
    uint32_t u32Ret;
    Bytes vecBytes; /* the whole command buffer for u32Ret 0 */
};

// The library keeps its templates between calls, with no handle to pass around, so each test
// installs its own set through Load or PTZLIB_Init and TearDown drops it again. Build then queries
// whatever is installed at that moment.
class PtzLibTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so templates don't leak into the next test. BuildTable has
    // already called PTZLIB_DeInit by then, so a second call in a row has to be harmless.
    void TearDown() override { PTZLIB_DeInit(); }
    /* Loads the given files (name -> content) as the only templates. */
    void Load(const std::vector<std::pair<std::string, std::string>> &vecFiles)
    {
        for (const auto &[strName, strText] : vecFiles)
            m_root.WriteFile("/tpl/" + strName, strText);
        // A decoy: a valid protocol line in a file that is not ".ini". FileNamesAndDirectories
        // asks for id 99 and expects it to be unknown.
        m_root.WriteFile("/tpl/readme.txt", "PROTOCOLID=99\n");
        // ASSERT needs a function returning void, and it leaves only Load: after a failed init the
        // calling test still runs on.
        ASSERT_EQ(0u, PTZLIB_Init(m_root.Path("/tpl").c_str()));
    }
    // Builds one command and returns the library's code. The bytes go to pvec, which may be null
    // when only the code matters.
    static uint32_t Build(uint32_t u32Id, uint32_t u32Cmd, uint32_t u32P1, uint32_t u32P2, uint32_t u32P3,
                          uint32_t u32Addr, Bytes *pvec)
    {
        const PTZ_CMD_S stCmd{u32Cmd, u32P1, u32P2, u32P3};
        // Zeroed, so a refused command that writes nothing reads back as length 0 and an empty
        // vector.
        PTZLIB_CMD_BUF_S stBuf{};
        const uint32_t u32Ret = PTZLIB_GetPtzCmdBuffer(u32Id, &stCmd, u32Addr, &stBuf);
        // The minimum bounds the copy: a wrong length above PTZLIB_CMD_MAX_BYTES shows up as a
        // mismatch and not as a read beyond that limit.
        if (pvec != nullptr)
            pvec->assign(stBuf.au8Cmd, stBuf.au8Cmd + std::min<uint32_t>(stBuf.u32Len, PTZLIB_CMD_MAX_BYTES));
        return u32Ret;
    }
    TestRoot m_root;
};

// Speeds scale as P * MAXSPEED / 9: pan 9 gives 63, and 10 gives 70 since nothing clamps it.
// Presets become P + PRESETBEGIN - 1, so 3 with a begin of 10 gives 12. CHECKSUM numbers bytes
// from 1 and works strictly left to right: the first row adds bytes 2 to 6, 1 + 0 + 4 + 63 + 0 =
// 68 = 0x44, and "1*2-3/2" over 10, 4, 6 is (40 - 6) / 4 = 8. "$90" is the constant 90, not byte
// 90.
const BuildCase kCases[] = {
    {"worked example", "PROTOCOLID=2\nMAXSPEED=63\nCHECKSUM=+2+3+4+5+6&255\nPANLEFT=255,TARGET,0,4,PAN,0,CHECK\n",
     PTZ_PANLEFT, 9, 0, 0, 1, 0, {0xFF, 0x01, 0x00, 0x04, 0x3F, 0x00, 0x44}},
    {"PAN at the line end is literal 0",
     "PROTOCOLID=2\nMAXSPEED=63\nCHECKSUM=+2+3+4+5+6&255\nPANLEFT=255,TARGET,0,4,0,PAN\n", PTZ_PANLEFT, 9, 0, 0, 1,
     0, {0xFF, 0x01, 0x00, 0x04, 0x00, 0x00}},
    {"pan speed above 9 not clamped", "PROTOCOLID=2\nMAXSPEED=63\nPANRIGHT=PAN,TILT,1\n", PTZ_PANRIGHT, 10, 9, 0,
     1, 0, {70, 63, 1}},
    {"PAN1 gives C", "PROTOCOLID=2\nMAXSPEED=12\nPANRIGHT=PAN1,TILT1,1\n", PTZ_PANRIGHT, 9, 3, 0, 1, 0,
     {'C', '4', 1}},
    {"PRESET4 of 157 gives F", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=255\nPRECALL=PRESET4,1\n", PTZ_PRECALL, 157,
     0, 0, 1, 0, {'F', 1}},
    {"PRESET1-3 of 123", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=255\nPRESAVE=PRESET1,PRESET2,PRESET3,1\n",
     PTZ_PRESAVE, 123, 0, 0, 1, 0, {'3', '2', '1', 1}},
    {"PRESET3 of 5", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=255\nPRESAVE=PRESET3,1\n", PTZ_PRESAVE, 5, 0, 0, 1, 0,
     {'0', 1}},
    {"PRESET5 and 6 shift by 64", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=255\nPRESAVE=PRESET5,PRESET6,1\n",
     PTZ_PRESAVE, 100, 0, 0, 1, 0, {'4', 'G', 1}},
    {"PRESETBEGIN shifts the preset", "PROTOCOLID=2\nPRESETBEGIN=10\nPRESETNUM=20\nPREDEL=1,PRESET,2\n",
     PTZ_PREDEL, 3, 0, 0, 1, 0, {1, 12, 2}},
    {"preset equal to PRESETNUM accepted", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=20\nPRECALL=1,PRESET,2\n",
     PTZ_PRECALL, 20, 0, 0, 1, 0, {1, 20, 2}},
    {"preset PRESETNUM + 1 refused", "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=20\nPRECALL=1,PRESET,2\n",
     PTZ_PRECALL, 21, 0, 0, 1, 1, {}},
    {"preset 0 gives PRESETBEGIN - 1", "PROTOCOLID=2\nPRESETBEGIN=5\nPRESETNUM=20\nPRECALL=1,PRESET,2\n",
     PTZ_PRECALL, 0, 0, 0, 1, 0, {1, 4, 2}},
    {"cruise point within CRUISEPOINTNUM",
     "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=20\nCRUISEPOINTNUM=8\nCRUISEADDPRESET=1,PRESET,2\n",
     PTZ_CRUISEADDPRESET, (8u << 16) | 4, 0, 0, 1, 0, {1, 4, 2}},
    {"cruise point beyond CRUISEPOINTNUM",
     "PROTOCOLID=2\nPRESETBEGIN=1\nPRESETNUM=20\nCRUISEPOINTNUM=8\nCRUISEADDPRESET=1,PRESET,2\n",
     PTZ_CRUISEADDPRESET, (9u << 16) | 4, 0, 0, 1, 1, {}},
    {"CRUISE and run base", "PROTOCOLID=2\nCRUISEBEGIN=3\nCRUISENUM=4\nCRUISERUNBASE=10\nCRUISERUN=1,CRUISE,-21,2\n",
     PTZ_CRUISERUN, 2, 0, 0, 1, 0, {1, 4, 11, 2}},
    {"cruise beyond CRUISENUM", "PROTOCOLID=2\nCRUISEBEGIN=3\nCRUISENUM=4\nCRUISERUN=1,CRUISE,2\n", PTZ_CRUISERUN, 5,
     0, 0, 1, 1, {}},
    {"SPEED from 0 to max", "PROTOCOLID=2\nCRUISEMINSPEED=1\nCRUISEMAXSPEED=10\nCRUISEADDSTART=SPEED,SPEED,1\n",
     PTZ_CRUISEADDSTART, 0, 4, 0, 1, 0, {5, 5, 1}},
    {"SPEED 9 gives CRUISEMAXSPEED", "PROTOCOLID=2\nCRUISEMINSPEED=1\nCRUISEMAXSPEED=10\nCRUISEADDSTART=SPEED,1\n",
     PTZ_CRUISEADDSTART, 0, 9, 0, 1, 0, {10, 1}},
    {"SPEED 0 gives CRUISEMINSPEED", "PROTOCOLID=2\nCRUISEMINSPEED=3\nCRUISEMAXSPEED=10\nCRUISEADDSTART=SPEED,1\n",
     PTZ_CRUISEADDSTART, 0, 0, 0, 1, 0, {3, 1}},
    {"SPEED with equal bounds", "PROTOCOLID=2\nCRUISEMINSPEED=6\nCRUISEMAXSPEED=6\nCRUISEADDSTART=SPEED,1\n",
     PTZ_CRUISEADDSTART, 0, 5, 0, 1, 0, {6, 1}},
    {"DELAY below the range", "PROTOCOLID=2\nCRUISEMINDELAY=5\nCRUISEMAXDELAY=30\nCRUISEADDSTOP=DELAY,1\n",
     PTZ_CRUISEADDSTOP, 0, 0, 2, 1, 0, {5, 1}},
    {"DELAY inside the range", "PROTOCOLID=2\nCRUISEMINDELAY=5\nCRUISEMAXDELAY=30\nCRUISEADDSTOP=DELAY,1\n",
     PTZ_CRUISEADDSTOP, 0, 0, 10, 1, 0, {10, 1}},
    {"DELAY above the range", "PROTOCOLID=2\nCRUISEMINDELAY=5\nCRUISEMAXDELAY=30\nCRUISEADDSTOP=DELAY,1\n",
     PTZ_CRUISEADDSTOP, 0, 0, 40, 1, 0, {30, 1}},
    {"address digits", "PROTOCOLID=2\nALLSTOP=TARGET1,TARGET2,TARGET3,TARGET4,TARGET,1\n", PTZ_ALLSTOP, 0, 0, 0,
     1234, 0, {'4', '3', '0' + 12, '1', 1234 & 0xFF, 1}},
    {"speed digits", "PROTOCOLID=2\nMAXSPEED=63\nPANLEFT=SPEED1,SPEED2,1\n", PTZ_PANLEFT, 5, 0, 0, 1, 0,
     {'5', '3', 1}},
    {"TRACK keeps 0", "PROTOCOLID=2\nTRACKRUN=1,TRACK,2\n", PTZ_TRACKRUN, 5, 0, 0, 1, 0, {1, 0, 2}},
    {"placeholder as a number", "PROTOCOLID=2\nMAXSPEED=63\nPANLEFT=1,-1,-5\n", PTZ_PANLEFT, 9, 0, 0, 7, 0,
     {1, 63, 7}},
    {"runs of commas", ",,PROTOCOLID=2\nPROTOCOLID=2\nZOOMTELE=,,1,,,2,3\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0, {1, 2, 3}},
    {"$90,+1 adds byte 1", "PROTOCOLID=2\nCHECKSUM=$90,+1\nZOOMTELE=5,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0,
     {5, 95}},
    {"$90+1 skips to the comma", "PROTOCOLID=2\nCHECKSUM=$90+1\nZOOMTELE=5,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0,
     {5, 90}},
    {"xor and a lone reference", "PROTOCOLID=2\nCHECKSUM=1^2^3\nZOOMTELE=160,1,7,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0,
     1, 0, {160, 1, 7, 160 ^ 1 ^ 7}},
    {"subtract, multiply, divide", "PROTOCOLID=2\nCHECKSUM=1*2-3/2\nZOOMTELE=10,4,6,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0,
     1, 0, {10, 4, 6, (10 * 4 - 6) / 4}},
    {"divide by a zero byte keeps the value", "PROTOCOLID=2\nCHECKSUM=1/2\nZOOMTELE=10,0,CHECK\n", PTZ_ZOOMTELE, 0,
     0, 0, 1, 0, {10, 0, 10}},
    {"reference past the written bytes keeps the value", "PROTOCOLID=2\nCHECKSUM=1+5+9\nZOOMTELE=10,3,CHECK,4,5\n",
     PTZ_ZOOMTELE, 0, 0, 0, 1, 0, {10, 3, 10, 4, 5}},
    {"and with a number", "PROTOCOLID=2\nCHECKSUM=1+2&15\nZOOMTELE=250,20,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0,
     {250, 20, (270 & 15)}},
    {"CHECK without CHECKSUM leaves 0", "PROTOCOLID=2\nZOOMTELE=5,6,CHECK\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0,
     {5, 6, 0}},
    {"header of the command", "PROTOCOLID=2\nZOOMTELE=5\nCMDINTERVAL=40\nCMDSENDTIMES=x\n", PTZ_ZOOMTELE, 0, 0, 0,
     1, 0, {5}},
    {"unknown protocol", "PROTOCOLID=2\nZOOMTELE=5\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 2, {}},
    {"command without a key in the file", "PROTOCOLID=2\nZOOMTELE=5\n", PTZ_ZOOMWIDE, 0, 0, 0, 1, 3, {}},
    {"empty key", "PROTOCOLID=2\nPRESAVE=\n", PTZ_PRESAVE, 1, 0, 0, 1, 3, {}},
    {"first token 0", "PROTOCOLID=2\nPRESAVE=0,1,2\n", PTZ_PRESAVE, 1, 0, 0, 1, 3, {}},
    {"the first of a repeated key", "PROTOCOLID=2\nZOOMTELE=1,2\nZOOMTELE=3,4\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 0,
     {1, 2}},
    {"18 tokens", "PROTOCOLID=2\nZOOMTELE=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\n", PTZ_ZOOMTELE, 0, 0, 0, 1,
     0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
    {"19 tokens refused, not cut",
     "PROTOCOLID=2\nZOOMTELE=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19\n", PTZ_ZOOMTELE, 0, 0, 0, 1, 3, {}},
};

TEST_F(PtzLibTest, BuildTable)
{
    for (const BuildCase &stCase : kCases) {
        SCOPED_TRACE(stCase.pszName);
        Load({{"T.ini", stCase.pszTemplate}});
        // The one row that asks for an id its template doesn't define is picked out by its name,
        // so renaming that row means changing this string as well.
        const uint32_t u32Id = std::string(stCase.pszName) == "unknown protocol" ? 3 : 2;
        Bytes vec;
        EXPECT_EQ(stCase.u32Ret,
                  Build(u32Id, stCase.u32Cmd, stCase.u32P1, stCase.u32P2, stCase.u32P3, stCase.u32Addr, &vec));
        // A refused build has no defined bytes, so only the return code counts there.
        if (stCase.u32Ret == 0) {
            EXPECT_EQ(stCase.vecBytes, vec);
        }
        // Drops this row's template, so the next row can't be answered from it.
        PTZLIB_DeInit();
    }
}

TEST_F(PtzLibTest, HeaderCarriesTheProtocolValues)
{
    // SPEEDSET is a command key, yet its presence also shows in every buffer of the protocol:
    // u32SpeedSet is 1 here for a ZOOMTELE command, and 0 in the next test, whose template has no
    // such line.
    Load({{"T.ini", "PROTOCOLID=4\nCMDINTERVAL=40\nCMDSENDTIMES=3\nSPEEDSET=1,PAN\nZOOMTELE=5,6\n"}});
    const PTZ_CMD_S stCmd{PTZ_ZOOMTELE, 0, 0, 0};
    PTZLIB_CMD_BUF_S stBuf{};
    ASSERT_EQ(0u, PTZLIB_GetPtzCmdBuffer(4, &stCmd, 1, &stBuf));
    EXPECT_EQ(2u, stBuf.u32Len);
    EXPECT_EQ(40u, stBuf.u32Interval);
    EXPECT_EQ(3u, stBuf.u32SendTimes);
    EXPECT_EQ(1u, stBuf.u32SpeedSet);
    // A null command or a null buffer is refused with 1, the same code as a parameter out of
    // range.
    EXPECT_EQ(1u, PTZLIB_GetPtzCmdBuffer(4, nullptr, 1, &stBuf));
    EXPECT_EQ(1u, PTZLIB_GetPtzCmdBuffer(4, &stCmd, 1, nullptr));
}

// "PROTOCOLID=abc" after "PROTOCOLID=6" leaves 6 in place, which the successful build for id 6
// proves. The empty CMDSENDTIMES likewise leaves the default of 1.
TEST_F(PtzLibTest, SendTimesDefaultsToOneAndNonNumbersKeepTheField)
{
    Load({{"T.ini", "PROTOCOLID=6\nPROTOCOLID=abc\nCMDSENDTIMES=\nZOOMTELE=5\n"}});
    const PTZ_CMD_S stCmd{PTZ_ZOOMTELE, 0, 0, 0};
    PTZLIB_CMD_BUF_S stBuf{};
    ASSERT_EQ(0u, PTZLIB_GetPtzCmdBuffer(6, &stCmd, 1, &stBuf));
    EXPECT_EQ(1u, stBuf.u32SendTimes);
    EXPECT_EQ(0u, stBuf.u32SpeedSet);
}

TEST_F(PtzLibTest, TheLastInstalledOfOneProtocolIdWins)
{
    Load({{"AAA.ini", "PROTOCOLID=9\nZOOMTELE=1\n"}, {"BBB.ini", "PROTOCOLID=9\nZOOMTELE=2\n"}});
    Bytes vec;
    ASSERT_EQ(0u, Build(9, PTZ_ZOOMTELE, 0, 0, 0, 1, &vec));
    // Byte 2 comes from BBB.ini, so the test relies on that file being installed after AAA.ini.
    EXPECT_EQ(Bytes{2}, vec);
}

TEST_F(PtzLibTest, FileNamesAndDirectories)
{
    // Has to exist before Load, since the message about "hidden.ini" is logged while the templates
    // are loading.
    LogTrap trap;
    /* Leading dots are skipped and the path is made from the rest (so
     * ".hidden.ini" is looked for as "hidden.ini"); a name of 21 characters
     * is not a protocol; only ".ini" files count. */
    Load({{".hidden.ini", "PROTOCOLID=11\nZOOMTELE=1\n"},
          {"ABCDEFGHIJKLMNOPQRSTU.ini", "PROTOCOLID=12\nZOOMTELE=1\n"},
          {"other.cfg", "PROTOCOLID=13\nZOOMTELE=1\n"}});
    EXPECT_EQ(2u, Build(11, PTZ_ZOOMTELE, 0, 0, 0, 1, nullptr));
    EXPECT_TRUE(trap.Has("hidden.ini failed"));
    EXPECT_EQ(2u, Build(12, PTZ_ZOOMTELE, 0, 0, 0, 1, nullptr));
    EXPECT_EQ(2u, Build(13, PTZ_ZOOMTELE, 0, 0, 0, 1, nullptr));
    EXPECT_EQ(2u, Build(99, PTZ_ZOOMTELE, 0, 0, 0, 1, nullptr));

    EXPECT_EQ(1u, PTZLIB_Init(m_root.Path("/missing").c_str()));
    EXPECT_TRUE(trap.Has("opendir"));
    EXPECT_EQ(1u, PTZLIB_Init(nullptr));
    EXPECT_EQ(1u, PTZLIB_Init(std::string(129, 'a').c_str()));
    // The dot file only makes the directory exist. A directory without templates is no error: init
    // returns 0 and lookups then answer 2, unlike a missing directory, which makes init return 1.
    m_root.WriteFile("/empty/.keep", "");
    ASSERT_EQ(0u, PTZLIB_Init(m_root.Path("/empty").c_str()));
    EXPECT_EQ(2u, Build(11, PTZ_ZOOMTELE, 0, 0, 0, 1, nullptr));
}

TEST_F(PtzLibTest, CruiseSupportFollowsCruiseNum)
{
    Load({{"A.ini", "PROTOCOLID=1\nCRUISENUM=4\nZOOMTELE=1\n"}, {"B.ini", "PROTOCOLID=2\nZOOMTELE=1\n"}});
    EXPECT_TRUE(PTZLIB_IsCruiseSupported(1));
    EXPECT_FALSE(PTZLIB_IsCruiseSupported(2));
    // An id that isn't installed gives false as well, so the answer can't tell an unknown protocol
    // from one without cruises.
    EXPECT_FALSE(PTZLIB_IsCruiseSupported(3));
}

TEST_F(PtzLibTest, NinetySixSlotsAtMost)
{
    LogTrap trap;
    std::string str = "PROTOCOLID=2\n";
    // Repeats of a key each take a slot, although a lookup uses the first one only. Counting from
    // 1 avoids a first token of 0, which would make the line unusable.
    for (int i = 0; i < 96; i++)
        str += "ZOOMTELE=" + std::to_string(i + 1) + "\n";
    str += "ZOOMWIDE=7\n";
    Load({{"T.ini", str}});
    // ZOOMWIDE is the 97th command line and is dropped, so it looks like a command the file never
    // had. Loading itself still succeeds, as Load asserts.
    EXPECT_EQ(3u, Build(2, PTZ_ZOOMWIDE, 0, 0, 0, 1, nullptr));
    EXPECT_TRUE(trap.Has("ptz cmd already full 96"));
}

TEST_F(PtzLibTest, EightyFiveKeysOneCodeEach)
{
    std::set<std::string> setKeys;
    uint32_t u32Num = 0;
    // Tries all 18 * 256 = 4608 codes from 0x0100 to 0x12FF rather than a list of known ones, so a
    // key added by mistake is counted too.
    for (uint32_t u32Hi = 0x01; u32Hi <= 0x12; u32Hi++) {
        for (uint32_t u32Lo = 0; u32Lo <= 0xFF; u32Lo++) {
            const char *pszKey = PTZLIB_KeyOf(u32Hi << 8 | u32Lo);
            if (pszKey == nullptr)
                continue;
            u32Num++;
            // The '=' belongs to the key: without it, a name such as PANRIGHT would also match the
            // start of PANRIGHTSTOP.
            EXPECT_EQ('=', std::string(pszKey).back()) << pszKey;
            setKeys.insert(pszKey);
        }
    }
    EXPECT_EQ(PTZLIB_KEY_NUM, u32Num);
    // The set compares text, so a size equal to the count means no two codes share a key.
    EXPECT_EQ(PTZLIB_KEY_NUM, setKeys.size());
    EXPECT_STREQ("IRISCLOSESTOP=", PTZLIB_KeyOf(PTZ_IRISCLOSESTOP));
    EXPECT_STREQ("RIGHTDOWNWIDE=", PTZLIB_KeyOf(PTZ_RIGHTDOWNWIDE));
    EXPECT_STREQ("SPEEDSET=", PTZLIB_KeyOf(PTZ_SPEEDSET));
    EXPECT_STREQ("SNOWREMOVALOFF=", PTZLIB_KeyOf(PTZ_SNOWREMOVALOFF));
    // These commands exist but have no template key, and the lookup says so with a null pointer.
    for (uint32_t u32NoKey : {PTZ_CRUISESET, PTZ_ZOOMAMPLIFY, PTZ_ZOOMNARROW, PTZ_ZOOMLOCATION})
        EXPECT_EQ(nullptr, PTZLIB_KeyOf(u32NoKey));
}

/* The shipped templates, checked against the public frame layouts. */
TEST_F(PtzLibTest, ShippedPelcoTemplates)
{
    ASSERT_EQ(0u, PTZLIB_Init((TestSourceDir() + "/tools/ptztemplate").c_str()));
    // A command and the four bytes between the address and the checksum in protocol 1's frame.
    // Data 1 carries the pan speed, data 2 the tilt speed or the preset; PANLEFT at 3 gives 3 * 63
    // / 9 = 21.
    struct Row {
        uint32_t u32Cmd, u32P1, u32P2;
        uint8_t u8Cmd1, u8Cmd2, u8Data1, u8Data2;
    };
    const Row aRows[] = {
        {PTZ_PANRIGHT, 9, 0, 0x00, 0x02, 0x3F, 0x00}, {PTZ_PANLEFT, 3, 0, 0x00, 0x04, 21, 0x00},
        {PTZ_TILTUP, 0, 9, 0x00, 0x08, 0x00, 0x3F},   {PTZ_RIGHTDOWN, 9, 9, 0x00, 0x12, 0x3F, 0x3F},
        {PTZ_ZOOMTELE, 0, 0, 0x00, 0x20, 0, 0},       {PTZ_FOCUSNEAR, 0, 0, 0x01, 0x00, 0, 0},
        {PTZ_PANRIGHTSTOP, 0, 0, 0, 0, 0, 0},         {PTZ_ALLSTOP, 0, 0, 0, 0, 0, 0},
        {PTZ_PRESAVE, 5, 0, 0x00, 0x03, 0x00, 5},     {PTZ_PRECALL, 5, 0, 0x00, 0x07, 0x00, 5},
        {PTZ_PREDEL, 5, 0, 0x00, 0x05, 0x00, 5},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.u32Cmd);
        Bytes vec;
        ASSERT_EQ(0u, Build(1, r.u32Cmd, r.u32P1, r.u32P2, 0, 1, &vec));
        // The sum starts at the address, 1, and leaves out the leading 0xFF; the cast keeps it
        // modulo 256. PANRIGHT at 9 gives 1 + 0 + 2 + 63 + 0 = 66.
        const uint8_t u8Sum = static_cast<uint8_t>(1 + r.u8Cmd1 + r.u8Cmd2 + r.u8Data1 + r.u8Data2);
        EXPECT_EQ((Bytes{0xFF, 1, r.u8Cmd1, r.u8Cmd2, r.u8Data1, r.u8Data2, u8Sum}), vec);
        // For protocol 2 the same commands are checked by frame only: length, start and end bytes,
        // and checksum. The row's four bytes are compared for protocol 1 alone.
        ASSERT_EQ(0u, Build(2, r.u32Cmd, r.u32P1, r.u32P2, 0, 1, &vec));
        // Must stop the test on a short frame, because the lines below index up to vec[7].
        ASSERT_EQ(8u, vec.size());
        EXPECT_EQ(0xA0, vec[0]);
        EXPECT_EQ(0xAF, vec[6]);
        uint8_t u8Xor = 0;
        // Unlike the sum above, this checksum covers the start and end bytes too: all seven bytes
        // before it.
        for (int i = 0; i < 7; i++)
            u8Xor ^= vec[i];
        EXPECT_EQ(u8Xor, vec[7]);
    }
    EXPECT_TRUE(PTZLIB_IsCruiseSupported(1));
    EXPECT_TRUE(PTZLIB_IsCruiseSupported(2));
}

} // namespace
