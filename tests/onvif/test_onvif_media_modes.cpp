/*
 * Audio encoder options, video-source modes and the OSD options against the
 * device simulator, with the independent npm client reading the same
 * options.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifMediaModes = OnvifSimSuite;

// The lookup takes a rate in Hz or in kHz and returns one bit: 8 and 8000 both give 0x01, 44 and
// 44100 both give 0x20. The bits climb with the rate, from 0x01 for 8 kHz up to 0x80 for 96 kHz. A
// rate outside the table gives 0, which adds nothing when it is ORed into a mask.
TEST(OnvifMediaTables, AudioSampleRateBits)
{
    struct {
        uint32_t u32Rate;
        uint8_t u8Bit;
    } const kCases[] = {
        {8000, 0x01}, {8, 0x01},      {16, 0x02},  {22050, 0x04}, {22, 0x04}, {24, 0x08}, {32000, 0x10},
        {44, 0x20},   {44100, 0x20},  {48, 0x40},  {96000, 0x80}, {11025, 0}, {0, 0},     {1000, 0},
    };
    // The rate is streamed into the message because the cases share one source line, so the line
    // alone would not tell which of them failed.
    for (const auto &c : kCases)
        EXPECT_EQ(__GetAudioSampleRate(c.u32Rate), c.u8Bit) << c.u32Rate;
}

// One call fills the capability record from a single options request and the list of stream slots.
// The scripted replies further down show what becomes of the record on an empty, an incomplete and
// a refused answer.
TEST_F(OnvifMediaModes, AudioEncoderCapability)
{
    // Slot 1 is valid without audio and slot 2 has audio without being valid, so the mask shows
    // which field decides: by validity it is binary 011, by audio presence it would be 101.
    OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
    astSlots[0].u32Valid = 1;
    astSlots[0].u32AudioPresent = 1;
    astSlots[1].u32Valid = 1;
    astSlots[2].u32AudioPresent = 1; /* not valid: not counted */
    OAG_ONVIF_AENC_CAP_S stCap = {};
    ASSERT_EQ(OAG_Onvif_Media_GetAudioEncoderCapability(Sim().MediaUrl().c_str(), "admin", "secret", astSlots, &stCap),
              0u);
    EXPECT_EQ(stCap.u8AudioMask, 0x03u);
    EXPECT_EQ(stCap.u8EncodingBits, 0x06u);
    // 0x43 is 0x01 + 0x02 + 0x40, the bits the rate table above gives for these three, so kHz and
    // Hz values may be mixed in one answer.
    EXPECT_EQ(stCap.u8SampleRateBits, 0x43u); /* 8, 16 and 48000 */
    EXPECT_EQ(stCap.u8Set7, 1u);
    EXPECT_EQ(stCap.u8Set8, 1u);
    auto vec = Sim().Requests("GetAudioEncoderConfigurationOptions");
    // One request serves the whole slot list. The check is fatal because the next lines index
    // vec[0].
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].find("ConfigurationToken"), std::string::npos) << "asked without tokens";
    EXPECT_EQ(vec[0].find("ProfileToken"), std::string::npos);

    /* No option offered; no options record; the call refused. */
    struct {
        std::string strRule;
        uint32_t u32Ret;
        // A wanted 9 is the marker the loop puts in before the call, so it means the mask was left
        // alone. The empty but well-formed options succeed and must overwrite it with 0.
        uint8_t u8Mask;
    } const kCases[] = {
        {"body GetAudioEncoderConfigurationOptions " +
             Sim().WriteFile("aopt_empty.xml", "<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options/>"
                                               "</trt:GetAudioEncoderConfigurationOptionsResponse>"),
         0, 0},
        {"body GetAudioEncoderConfigurationOptions " +
             Sim().WriteFile("aopt_none.xml", "<trt:GetAudioEncoderConfigurationOptionsResponse/>"),
         102, 9},
        {"fault GetAudioEncoderConfigurationOptions Refused", 100, 9},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.strRule);
        // The rule is one line of the scenario, hence the newline added here. The new scenario
        // replaces the previous case's rule.
        UseScenario(c.strRule + "\n");
        stCap = {};
        stCap.u8AudioMask = 9;
        EXPECT_EQ(OAG_Onvif_Media_GetAudioEncoderCapability(Sim().MediaUrl().c_str(), "admin", "secret", astSlots,
                                                            &stCap),
                  c.u32Ret);
        EXPECT_EQ(stCap.u8AudioMask, c.u8Mask);
    }
}

// Three calls share the same source data: choosing a mode by size and rate, listing the modes, and
// reading the current one. They cut fractional frame rates the same way, so a listed mode can be
// handed back to the setter and still match.
TEST_F(OnvifMediaModes, VideoSourceModes)
{
    /* The simulator offers 1920x1080 at 25 and 30.5 fps and 1280x720 at 60. */
    struct {
        // The members run height, width, frame rate, so 1920x1080 is written {1080, 1920, ...}.
        // The rate 30 | 0x10000 is 65566; with bit 16 dropped it is 30, and the offered 30.5 cut
        // to 30 matches it.
        OAG_ONVIF_VIN_MODE_S stMode;
        uint32_t u32Ret;
        const char *pszToken; /* null: no set request */
    } const kCases[] = {
        {{1080, 1920, 25}, 0, "m1080"},
        {{1080, 1920, 30 | 0x10000}, 0, "m1080p30"}, /* rate truncated, high bits ignored */
        {{720, 1280, 60}, 0, "m720"},
        {{720, 1280, 25}, 112, nullptr},
        {{1920, 1080, 25}, 112, nullptr}, /* height and width swapped */
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.stMode.u16Width) + "x" + std::to_string(c.stMode.u16Height) + "@" +
                     std::to_string(c.stMode.u32FrameRate));
        UseScenario("");
        EXPECT_EQ(OAG_Onvif_Media_SetVinMode(Sim().MediaUrl().c_str(), "vs0", "admin", "secret", &c.stMode), c.u32Ret);
        auto vecGet = Sim().Requests("GetVideoSourceModes");
        // The count of one relies on UseScenario starting every case with an empty request log.
        // The mode list is fetched even when no mode fits, since the match is made on the client's
        // side.
        ASSERT_EQ(vecGet.size(), 1u);
        EXPECT_NE(vecGet[0].find(">vs0</"), std::string::npos);
        auto vecSet = Sim().Requests("SetVideoSourceMode");
        // Without a matching mode the call stops after reading the list, so the camera must not
        // see a set request.
        if (!c.pszToken) {
            EXPECT_TRUE(vecSet.empty());
            continue;
        }
        ASSERT_EQ(vecSet.size(), 1u);
        // The closing "</" matters: without it the wanted "m1080" would also be found in
        // "m1080p30" and a wrong choice would pass. The search starts at the element name, so the
        // namespace prefix is left open.
        EXPECT_NE(vecSet[0].find(std::string("VideoSourceModeToken>") + c.pszToken + "</"), std::string::npos)
            << vecSet[0];
    }
    // This mode is one the simulator offers, so the failures below come from the scripted rule and
    // not from a missing match.
    const OAG_ONVIF_VIN_MODE_S stMode = {1080, 1920, 25};
    // A refused list, a refused set and a list without modes are not told apart by the return
    // code: each gives 112, the same as a mode that is not offered.
    for (const char *pszRule : {"fault GetVideoSourceModes Refused\n", "fault SetVideoSourceMode Refused\n",
                                "body GetVideoSourceModes {EMPTY}\n"}) {
        SCOPED_TRACE(pszRule);
        std::string strRule = pszRule;
        // The file's location is known only at run time, so the literal carries a placeholder. 7
        // is the length of "{EMPTY}"; the newline after it stays and ends the rule.
        if (strRule.find("{EMPTY}") != std::string::npos)
            strRule.replace(strRule.find("{EMPTY}"), 7,
                            Sim().WriteFile("modes_empty.xml", "<trt:GetVideoSourceModesResponse/>"));
        UseScenario(strRule);
        EXPECT_EQ(OAG_Onvif_Media_SetVinMode(Sim().MediaUrl().c_str(), "vs0", "admin", "secret", &stMode), 112u);
    }
    UseScenario("");
    // A missing mode is an argument error with its own code, 102, apart from the 112 of a mode
    // that cannot be set.
    EXPECT_EQ(OAG_Onvif_Media_SetVinMode(Sim().MediaUrl().c_str(), "vs0", "admin", "secret", nullptr), 102u);

    /* The capability list: every mode with a resolution. */
    const std::string strModes = Sim().WriteFile(
        "modes.xml", "<trt:GetVideoSourceModesResponse><trt:VideoSourceModes token=\"a\"><trt:MaxFramerate>12.9"
                     "</trt:MaxFramerate><trt:MaxResolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height>"
                     "</trt:MaxResolution><trt:Encodings>H264</trt:Encodings><trt:Reboot>false</trt:Reboot>"
                     "</trt:VideoSourceModes><trt:VideoSourceModes token=\"b\"><trt:MaxFramerate>25</trt:MaxFramerate>"
                     "<trt:Encodings>H264</trt:Encodings><trt:Reboot>false</trt:Reboot></trt:VideoSourceModes>"
                     "</trt:GetVideoSourceModesResponse>");
    struct {
        const char *pszRule;
        uint32_t u32Ret;
        // Wanted modes in the order the device lists them. In the scripted list mode "a" gives
        // {1440, 2560, 12}, its 12.9 cut to 12, while mode "b" has a rate but no resolution and is
        // dropped, so two modes yield one entry.
        std::vector<OAG_ONVIF_VIN_MODE_S> vecWant;
    } const kCaps[] = {
        {"", 0, {{1080, 1920, 25}, {1080, 1920, 30}, {720, 1280, 60}}},
        {"body GetVideoSourceModes MODES\n", 0, {{1440, 2560, 12}}},
        {"fault GetVideoSourceModes Refused\n", 112, {}},
    };
    // Taken before the first list is fetched. The later block counts are compared with this
    // figure, so memory already held by other parts of the process does not disturb them.
    const size_t ulBlocks = BP_MEM_OwnerBlocks(0);
    for (const auto &c : kCaps) {
        SCOPED_TRACE(c.pszRule);
        std::string strRule = c.pszRule;
        if (strRule.find("MODES") != std::string::npos)
            strRule.replace(strRule.find("MODES"), 5, strModes);
        UseScenario(strRule);
        // The zeroed record keeps pstModes null when the call is refused, which the release at the
        // end of the loop depends on.
        OAG_ONVIF_VIN_MODE_CAP_S stCap = {};
        EXPECT_EQ(OAG_Onvif_Media_GetVinModeCapability(Sim().MediaUrl().c_str(), "vs0", "admin", "secret", &stCap),
                  c.u32Ret);
        // Fatal, because the loop below indexes pstModes by the wanted count and would run past a
        // shorter list.
        ASSERT_EQ(stCap.u32Num, c.vecWant.size());
        // The list is one block however long it is: three modes add 1 to the count, a refused call
        // adds 0.
        EXPECT_EQ(BP_MEM_OwnerBlocks(0), ulBlocks + (c.vecWant.empty() ? 0 : 1)); /* the caller's to free */
        for (size_t i = 0; i < c.vecWant.size(); i++) {
            EXPECT_EQ(stCap.pstModes[i].u16Height, c.vecWant[i].u16Height);
            EXPECT_EQ(stCap.pstModes[i].u16Width, c.vecWant[i].u16Width);
            EXPECT_EQ(stCap.pstModes[i].u32FrameRate, c.vecWant[i].u32FrameRate);
        }
        // The release takes the address of the pointer. It has to happen inside the loop, as the
        // next case compares the block count with the same starting figure.
        if (stCap.pstModes)
            BP_MEM_FreeEx(&stCap.pstModes, __FILE__, __LINE__);
    }
    // Back at the starting figure: the three calls left nothing behind once their lists were
    // released.
    EXPECT_EQ(BP_MEM_OwnerBlocks(0), ulBlocks);

    /* The current mode: the first source whose token begins with the given one. */
    const std::string strSources = Sim().WriteFile(
        "sources.xml", "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"cam10\"><tt:Framerate>12.5"
                       "</tt:Framerate><tt:Resolution><tt:Width>704</tt:Width><tt:Height>576</tt:Height>"
                       "</tt:Resolution></trt:VideoSources><trt:VideoSources token=\"cam1\"><tt:Framerate>30"
                       "</tt:Framerate><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
                       "</tt:Resolution></trt:VideoSources></trt:GetVideoSourcesResponse>");
    // "cam1" is also the beginning of "cam10", which stands first in the reply, so the answer is
    // 704x576 at 12 (12.5 cut) and the later source with 1920x1080 at 30 is not reached. "cam2"
    // begins no token and gives 112.
    struct {
        const char *pszToken;
        uint32_t u32Ret;
        OAG_ONVIF_VIN_MODE_S stWant;
    } const kCurrent[] = {
        {"cam1", 0, {576, 704, 12}}, {"cam", 0, {576, 704, 12}}, {"cam2", 112, {0, 0, 0}},
    };
    UseScenario("body GetVideoSources " + strSources + "\n");
    for (const auto &c : kCurrent) {
        SCOPED_TRACE(c.pszToken);
        // Starting from zero lets the wanted {0, 0, 0} of "cam2" show that a failed lookup fills
        // nothing in.
        OAG_ONVIF_VIN_MODE_S stGot = {};
        EXPECT_EQ(OAG_Onvif_Media_GetVinMode(Sim().MediaUrl().c_str(), c.pszToken, "admin", "secret", &stGot), c.u32Ret);
        EXPECT_EQ(stGot.u16Height, c.stWant.u16Height);
        EXPECT_EQ(stGot.u16Width, c.stWant.u16Width);
        EXPECT_EQ(stGot.u32FrameRate, c.stWant.u32FrameRate);
    }
}

/* The recorder's interface language (record 62) for the private kind's
 * date tables: a store of its own in the suite's root. */
class OsdLanguage {
public:
    // The record is described first and the store started second, so that the store knows record
    // 62 when Set writes it. The checks are non-fatal because the fatal gtest macros return from
    // the function, which a constructor does not allow.
    OsdLanguage()
    {
        // Static storage keeps the descriptor in place after the constructor returns, for as long
        // as the store may refer to it.
        static const CFG_DESC_S s_stDesc = {CFG_DEV_LANG_CMD, sizeof(CFG_DEV_LANG_S), 0, 0, nullptr, "dev_lang",
                                            nullptr, 0, 0, 0, 0};
        EXPECT_EQ(Cfg_RegDesc(&s_stDesc), 0u);
        EXPECT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    }
    // Runs also when a fatal check leaves the test early, so the store does not stay open for the
    // tests that follow.
    ~OsdLanguage() { Cfg_DeInit(); }
    void Set(uint8_t u8Lang) const
    {
        CFG_DEV_LANG_S stLang = {u8Lang, {}};
        EXPECT_EQ(Cfg_Set(CFG_DEV_LANG_CMD, &stLang), 0u);
    }
};

// The same date texts get different codes depending on the camera kind and, for the private kind,
// on the recorder's language. The test checks this for the option masks first and then for reading
// and writing a single OSD.
TEST_F(OnvifMediaModes, OsdOptionsByCameraKindAndLanguage)
{
    // Must exist before the first OSD call, since the private kind looks up its date table by the
    // stored language.
    OsdLanguage stLang;
    /* Options naming dates of all three tables and nine plain-text OSDs. */
    const std::string strNine = Sim().WriteFile(
        "osdopt9.xml",
        "<trt:GetOSDOptionsResponse><trt:OSDOptions><tt:MaximumNumberOfOSDs Total=\"10\" PlainText=\"9\"/>"
        "<tt:Type>Text</tt:Type><tt:TextOption><tt:FontSizeRange><tt:Min>8</tt:Min><tt:Max>300</tt:Max>"
        "</tt:FontSizeRange><tt:DateFormat>yyyy-MM-dd</tt:DateFormat><tt:DateFormat>MM/dd/yyyy</tt:DateFormat>"
        "<tt:DateFormat>M/d/yyyy</tt:DateFormat><tt:DateFormat>dd.MM.yyyy</tt:DateFormat><tt:FontColor><tt:Color>"
        "<tt:ColorspaceRange><tt:X><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:X><tt:Y><tt:Min>0</tt:Min><tt:Max>1"
        "</tt:Max></tt:Y><tt:Z><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Z><tt:Colorspace>"
        "http://www.onvif.org/ver10/colorspace/RGB</tt:Colorspace></tt:ColorspaceRange></tt:Color></tt:FontColor>"
        "</tt:TextOption></trt:OSDOptions></trt:GetOSDOptionsResponse>");
    struct {
        const char *pszName;
        std::string strRule;
        uint32_t u32Private;
        uint8_t u8Lang;
        // Nine plain texts are reported as 7, which is the channel name plus the six overlays that
        // a configuration can take.
        uint8_t u8Num;
        // Bit n of a mask stands for format code n. From the same simulator options the ONVIF kind
        // gets date codes 3 and 10, the private kind only 3 under language 0 and only 10 under
        // language 1. The nine-text options name no time format, so their time mask is 0.
        uint32_t u32Time, u32Name, u32Colour, u32DateMask, u32TimeMask;
        int32_t s32Min, s32Max;
    } const kCases[] = {
        {"ONVIF kind", "", 0, 0, 4, 1, 1, 1, (1u << 3) | (1u << 10), (1u << 2) | (1u << 4), 16, 64},
        {"private, language 0", "", 1, 0, 4, 1, 1, 1, 1u << 3, (1u << 2) | (1u << 4), 16, 64},
        {"private, language 1", "", 1, 1, 4, 1, 1, 1, 1u << 10, (1u << 2) | (1u << 4), 16, 64},
        {"nine plain texts", "body GetOSDOptions " + strNine + "\n", 0, 0, 7, 0, 1, 0,
         (1u << 3) | (1u << 10) | (1u << 15), 0, 8, 300},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The language goes in before the call because the masks are worked out during it.
        stLang.Set(c.u8Lang);
        UseScenario(c.strRule);
        OAG_ONVIF_OSD_CAP_S stCap = {};
        OAG_ONVIF_OSD_ABILITY_S stAb = {};
        ASSERT_EQ(OAG_Onvif_Media_GetOSDCapability(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", c.u32Private,
                                                   &stCap, &stAb),
                  0u);
        EXPECT_NE(Sim().Requests("GetOSDOptions")[0].find(">vsc0</"), std::string::npos);
        EXPECT_EQ(stAb.u8OsdNum, c.u8Num);
        EXPECT_EQ(stAb.u32TimeOsd, c.u32Time);
        EXPECT_EQ(stAb.u32NameOsd, c.u32Name);
        EXPECT_EQ(stAb.u8TextLen, 20u);
        // Only the lowest flag is compared; the other bits are left open.
        EXPECT_EQ(stAb.u8Flags & 0x01, 0x01);
        EXPECT_EQ(stCap.u32FontColor, c.u32Colour);
        EXPECT_EQ(stAb.u32FontColor, c.u32Colour);
        EXPECT_EQ(stCap.u32DateMask, c.u32DateMask);
        EXPECT_EQ(stAb.u32DateMask, c.u32DateMask);
        EXPECT_EQ(stCap.u32TimeMask, c.u32TimeMask);
        EXPECT_EQ(stCap.u32FontSize, 1u);
        EXPECT_EQ(stCap.s32FontMin, c.s32Min);
        EXPECT_EQ(stCap.s32FontMax, c.s32Max);
        // The ability record keeps font sizes in 8 bits while the capability record has them
        // whole: the maximum of 300 is 300 in stCap and 300 - 256 = 44 in stAb. The cast applies
        // the same narrowing to the wanted value.
        EXPECT_EQ(stAb.u8FontMin, uint8_t(c.s32Min));
        EXPECT_EQ(stAb.u8FontMax, uint8_t(c.s32Max));
    }
    /* Options without a type, and a refused call. */
    UseScenario("body GetOSDOptions " +
                Sim().WriteFile("osdopt_bad.xml", "<trt:GetOSDOptionsResponse><trt:OSDOptions><tt:MaximumNumberOfOSDs "
                                                  "Total=\"1\"/></trt:OSDOptions></trt:GetOSDOptionsResponse>") +
                "\n");
    OAG_ONVIF_OSD_CAP_S stCap = {};
    OAG_ONVIF_OSD_ABILITY_S stAb = {};
    // The reply arrives but cannot be used, which is 102; the refused call below is 112.
    EXPECT_EQ(OAG_Onvif_Media_GetOSDCapability(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stAb),
              102u);
    UseScenario("fault GetOSDOptions Refused\n");
    EXPECT_EQ(OAG_Onvif_Media_GetOSDCapability(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stAb),
              112u);

    /* Reading and writing the date format follow the same tables. */
    const std::string strOsds = Sim().WriteFile(
        "osds_date.xml",
        "<trt:GetOSDsResponse><trt:OSDs token=\"t1\"><tt:VideoSourceConfigurationToken>vsc0"
        "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft</tt:Type>"
        "</tt:Position><tt:TextString><tt:Type>DateAndTime</tt:Type><tt:DateFormat>yyyy-MM-dd</tt:DateFormat>"
        "</tt:TextString></trt:OSDs></trt:GetOSDsResponse>");
    // "yyyy-MM-dd" reads as 3 for the ONVIF kind and for the private kind under language 0, but as
    // 9 under language 1. In the other direction code 10 is "MM/dd/yyyy" for the ONVIF kind and
    // has no text for the private kind under language 0.
    struct {
        uint32_t u32Private;
        uint8_t u8Lang;
        uint8_t u8Read;          /* the code "yyyy-MM-dd" reads as */
        uint8_t u8Write;         /* a code written ... */
        const char *pszWritten;  /* ... as this text, or none */
    } const kDates[] = {
        {0, 1, 3, 10, "MM/dd/yyyy"},
        {1, 0, 3, 4, "MM-dd-yyyy"},
        {1, 0, 3, 10, nullptr},
        {1, 1, 9, 3, nullptr}, /* not in the table: the private default */
        {1, 1, 9, 18, "yyyy/MM/dd"},
    };
    // No format bit is set here, so the codes and texts checked below cannot come from the
    // options' masks and must come from the tables.
    const OAG_ONVIF_OSD_CAP_S stNone = {};
    for (const auto &c : kDates) {
        SCOPED_TRACE(std::to_string(c.u32Private) + "/" + std::to_string(c.u8Lang) + "/" + std::to_string(c.u8Write));
        stLang.Set(c.u8Lang);
        UseScenario("body GetOSDs " + strOsds + "\n");
        OAG_ONVIF_OSD_CFG_S stRead = {};
        ASSERT_EQ(OAG_Onvif_Media_GetOSDsInfo(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", c.u32Private,
                                              &stNone, &stRead),
                  0u);
        EXPECT_EQ(stRead.u8DateFormat, c.u8Read);
        // The scripted OSD list is needed for reading only. The write starts from the simulator's
        // own state and an empty request log.
        UseScenario("");
        OAG_ONVIF_OSD_CFG_S stCfg = {};
        // The date format travels with the date-time OSD. Were that OSD switched off, a request
        // without DateFormat would prove nothing about the table.
        stCfg.u32TimeEnable = 1;
        stCfg.u8TimeFormat = 2;
        stCfg.u8DateFormat = c.u8Write;
        ASSERT_EQ(OAG_Onvif_Media_SetOSD(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", c.u32Private, &stNone,
                                         &stCfg),
                  0u);
        auto vec = Sim().Requests("CreateOSD");
        // Fatal, because the branches below read vec[0]. A code without a text still creates the
        // OSD and merely leaves the element out.
        ASSERT_FALSE(vec.empty());
        if (c.pszWritten)
            EXPECT_NE(vec[0].find(std::string("<tt:DateFormat>") + c.pszWritten + "<"), std::string::npos) << vec[0];
        else
            EXPECT_EQ(vec[0].find("DateFormat"), std::string::npos) << vec[0];
    }
}

// A second client implementation reads the same simulator, so an error shared by the library and
// the scripted answers would not go unnoticed.
TEST_F(OnvifMediaModes, IndependentClientReadsTheOptions)
{
    const std::string strOut = RunNpmCheck(Sim().Port(), "admin", "secret");
    for (const char *pszWant : {"\"PlainText\":3", "yyyy-MM-dd", "\"G711\"", "\"AAC\""})
        EXPECT_NE(strOut.find(pszWant), std::string::npos) << pszWant << " in " << strOut;
    // The log shows that the simulator accepted the client's credentials for both option calls,
    // which the printed output alone would not tell.
    EXPECT_FALSE(Sim().LogLines("AUTH-OK GetOSDOptions").empty());
    EXPECT_FALSE(Sim().LogLines("AUTH-OK GetAudioEncoderConfigurationOptions").empty());
}

} // namespace

namespace {

// The OSDs are dealt out in reply order: the first plain text becomes the channel name, the next
// six become overlays, and "text7" and "text8" find no place.
TEST_F(OnvifMediaModes, NinePlainTextOsdsFillTheNameAndSixOverlays)
{
    std::string strBody = "<trt:GetOSDsResponse>";
    for (int i = 0; i < 9; i++) {
        // One element comes to about 270 characters, so 400 hold it. snprintf would cut a longer
        // one short and leave broken XML.
        char szOsd[400];
        snprintf(szOsd, sizeof(szOsd),
                 "<trt:OSDs token=\"p%d\"><tt:VideoSourceConfigurationToken>vsc0</tt:VideoSourceConfigurationToken>"
                 "<tt:Type>Text</tt:Type><tt:Position><tt:Type>LowerLeft</tt:Type></tt:Position><tt:TextString>"
                 "<tt:Type>Plain</tt:Type><tt:PlainText>text%d</tt:PlainText></tt:TextString></trt:OSDs>",
                 i, i);
        strBody += szOsd;
    }
    strBody += "</trt:GetOSDsResponse>";
    UseScenario("body GetOSDs " + Sim().WriteFile("osds9.xml", strBody) + "\n");
    // The last two members are the time mask and the date mask. With one bit in each, the lowest
    // format is 4 for the time and 5 for the date, which are the values checked at the end.
    const OAG_ONVIF_OSD_CAP_S stCap = {0, 0, 0, 0, 1u << 4, 1u << 5};
    OAG_ONVIF_OSD_CFG_S stCfg = {};
    ASSERT_EQ(OAG_Onvif_Media_GetOSDsInfo(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stCfg), 0u);
    EXPECT_STREQ(stCfg.szChannelName, "text0");
    EXPECT_STREQ(stCfg.szNameToken, "p0");
    // LowerLeft carries no coordinates of its own and is turned into a Y of 10000.
    EXPECT_EQ(stCfg.stNamePos.u32Y, 10000u);
    ASSERT_EQ(stCfg.u8TextNum, 6u);
    // Overlay i holds text i + 1, because "text0" was taken for the name: astText[0] is "text1"
    // and astText[5] is "text6". Text and token must shift together, or a later write would
    // address the wrong OSD.
    for (int i = 0; i < 6; i++) {
        char szText[16], szToken[16];
        snprintf(szText, sizeof(szText), "text%d", i + 1);
        snprintf(szToken, sizeof(szToken), "p%d", i + 1);
        EXPECT_STREQ(stCfg.astText[i].szText, szText);
        EXPECT_STREQ(stCfg.aszTextToken[i], szToken);
        EXPECT_EQ(stCfg.astText[i].u32Enable, 1u);
    }
    /* No date-time OSD: the lowest formats of the options, at (200, 200). */
    EXPECT_EQ(stCfg.u32TimeEnable, 0u);
    EXPECT_EQ(stCfg.u8TimeFormat, 4u);
    EXPECT_EQ(stCfg.u8DateFormat, 5u);
    EXPECT_EQ(stCfg.stTimePos.u32X, 200u);
}

} // namespace
