/*
 * Media profiles and stream addresses, and the camera clock, against the
 * device simulator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

// One media profile the simulated camera reports. The defaulted fields come last, so a case can
// stop after the encoding and get source vs0, G.711 audio and no PTZ.
struct SimProfile {
    const char *pszToken;
    int s32W, s32H;
    const char *pszEnc;
    const char *pszSource = "vs0";
    const char *pszAudio = "G711"; /* null: no audio encoder */
    bool bPtz = false;
};

// Concatenates one Profiles element per entry, in list order, with other tokens derived from the
// entry: profile "m" on vs0 gets encoder token enc_m and source configuration vsc_vs0. Nothing is
// XML-escaped, so the strings passed in must be plain text without markup characters.
std::string ProfilesBody(const std::vector<SimProfile> &vec)
{
    std::string str = "<trt:GetProfilesResponse>";
    for (const auto &p : vec) {
        // The first piece is wrapped in std::string because two C strings cannot be joined with +.
        // The frame rate of 20 and bitrate of 2048 are the same in each profile, and
        // SlotValuesAudioAndPtz compares against them, so change both places together.
        str += std::string("<trt:Profiles token=\"") + p.pszToken + "\"><tt:Name>" + p.pszToken + "</tt:Name>" +
               "<tt:VideoSourceConfiguration token=\"vsc_" + p.pszSource + "\"><tt:Name>v</tt:Name><tt:UseCount>1"
               "</tt:UseCount><tt:SourceToken>" + p.pszSource + "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" "
               "width=\"1920\" height=\"1080\"/></tt:VideoSourceConfiguration>"
               "<tt:VideoEncoderConfiguration token=\"enc_" + p.pszToken + "\"><tt:Name>e</tt:Name><tt:UseCount>1"
               "</tt:UseCount><tt:Encoding>" + p.pszEnc + "</tt:Encoding><tt:Resolution><tt:Width>" +
               std::to_string(p.s32W) + "</tt:Width><tt:Height>" + std::to_string(p.s32H) +
               "</tt:Height></tt:Resolution><tt:Quality>3</tt:Quality><tt:RateControl><tt:FrameRateLimit>20"
               "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>2048"
               "</tt:BitrateLimit></tt:RateControl></tt:VideoEncoderConfiguration>";
        // A null audio encoding leaves the whole element out, which is how a profile without audio
        // is written; an empty string would still write the element.
        if (p.pszAudio)
            str += std::string("<tt:AudioEncoderConfiguration token=\"aec_") + p.pszToken + "\"><tt:Name>a</tt:Name>"
                   "<tt:UseCount>1</tt:UseCount><tt:Encoding>" + p.pszAudio + "</tt:Encoding><tt:Bitrate>64"
                   "</tt:Bitrate><tt:SampleRate>8</tt:SampleRate><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>"
                   "<tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
                   "<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
                   "</tt:AudioEncoderConfiguration>";
        // The fixed tokens ptzcfg and node1 are what SlotValuesAudioAndPtz expects to find copied
        // into the slot and the PTZ reference.
        if (p.bPtz)
            str += "<tt:PTZConfiguration token=\"ptzcfg\"><tt:Name>p</tt:Name><tt:UseCount>1</tt:UseCount>"
                   "<tt:NodeToken>node1</tt:NodeToken></tt:PTZConfiguration>";
        str += "</trt:Profiles>";
    }
    return str + "</trt:GetProfilesResponse>";
}

// Lists the sources in the order given. That order matters to the ProfilePicks case that puts vs10
// before vs2 to show that the channel number does not follow the camera's own order.
std::string SourcesBody(const std::vector<const char *> &vec)
{
    std::string str = "<trt:GetVideoSourcesResponse>";
    for (const char *psz : vec)
        str += std::string("<trt:VideoSources token=\"") + psz + "\"><tt:Framerate>25</tt:Framerate><tt:Resolution>"
               "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>";
    return str + "</trt:GetVideoSourcesResponse>";
}

using OnvifMedia = OnvifSimSuite;

// Runs the address lookup once per row, with a fresh scenario each time, and compares the three
// stream slots by profile token. A row whose return code is 0 may still leave slots empty; the
// return code and the slots are checked apart.
TEST_F(OnvifMedia, ProfilePicks)
{
    struct {
        const char *pszName;
        std::vector<SimProfile> vecProfiles;
        std::vector<const char *> vecSources;
        std::string strExtra;
        // Counts from 0 over the sources in version order. With vs10 and vs2, channel 0 must give
        // the profiles of vs2, since 2 sorts before 10; a plain string comparison would put vs10
        // first.
        uint8_t u8Chl;
        uint32_t u32Ret;
        const char *apszToken[3]; /* null: slot not valid */
    } const kCases[] = {
        {"one source, JPEG skipped",
         {{"p1080", 1920, 1080, "H264"}, {"p720", 1280, 720, "H264"}, {"p576", 704, 576, "H264"},
          {"pjpeg", 352, 288, "JPEG"}},
         {"vs0"}, "", 0, 0, {"p1080", "p720", "p576"}},
        {"H.265, sub-stream nearest 720 wide, third too wide",
         {{"a", 2560, 1440, "H265"}, {"b", 800, 600, "H265"}, {"c", 1920, 1080, "H265"}, {"d", 1280, 720, "H265"}},
         {"vs0"}, "", 0, 0, {"a", "d", nullptr}},
        {"only JPEG", {{"j1", 1920, 1080, "JPEG"}, {"j2", 640, 480, "JPEG"}}, {"vs0"}, "", 0, 112,
         {nullptr, nullptr, nullptr}},
        {"two sources in version order",
         {{"s10main", 1920, 1080, "H264", "vs10"}, {"s2main", 1280, 720, "H264", "vs2"},
          {"s2sub", 640, 360, "H264", "vs2"}},
         {"vs10", "vs2"}, "", 0, 0, {"s2main", "s2sub", nullptr}},
        {"sources unreadable, channel 0 takes all", {{"x", 1920, 1080, "H264"}, {"y", 640, 360, "H264"}}, {"vs0"},
         "fault GetVideoSources Optional Action Not Implemented\n", 0, 0, {"x", "y", nullptr}},
        {"sources unreadable, channel 1 fails", {{"x", 1920, 1080, "H264"}}, {"vs0"},
         "fault GetVideoSources Optional Action Not Implemented\n", 1, 100, {nullptr, nullptr, nullptr}},
        {"UDP address of the second slot fails",
         {{"m", 1920, 1080, "H264"}, {"s", 1280, 720, "H264"}, {"t", 640, 360, "H264"}}, {"vs0"},
         "fault-nth GetStreamUri 2 Timeout\n", 0, 0, {"m", nullptr, nullptr}},
    };
    // In the last row the second GetStreamUri call times out. The call still returns 0 and slot 0
    // stays usable, but slot 2 is expected empty along with slot 1, although its own profile was
    // fine.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The scenario is a list of lines. The extra text goes last, so a row can add a fault for
        // an operation that already has a body line, as the rows with unreadable sources do.
        UseScenario("body GetProfiles " + Sim().WriteFile("profiles.xml", ProfilesBody(c.vecProfiles)) +
                    "\nbody GetVideoSources " + Sim().WriteFile("sources.xml", SourcesBody(c.vecSources)) + "\n" +
                    c.strExtra);
        OAG_ONVIF_PTZ_CFG_REF_S stPtz = {};
        // Zeroed for each row, so a slot the call never reaches reads as not valid and nothing
        // carries over from the row before.
        OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
        uint8_t u8SrcNum = 0;
        char szMain[64] = {0};
        // Starts at 7, a value the test does not expect, so the later comparison with 1 shows that
        // the call wrote it.
        uint32_t u32Tcp = 7;
        ASSERT_EQ(OAG_Onvif_GetRtspUri(Sim().MediaUrl().c_str(), &stPtz, "admin", "secret", c.u8Chl, &u8SrcNum, szMain,
                                       astSlots, &u32Tcp),
                  c.u32Ret);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            // A null entry asks just for a cleared valid flag. The token and the other fields of
            // such a slot are not looked at.
            if (!c.apszToken[i]) {
                EXPECT_EQ(astSlots[i].u32Valid, 0u);
                continue;
            }
            EXPECT_EQ(astSlots[i].u32Valid, 1u);
            EXPECT_STREQ(astSlots[i].szProfileToken, c.apszToken[i]);
            EXPECT_EQ(astSlots[i].s32RateControl, 2);
        }
        // The main token, the TCP flag and the address are compared on success alone; after a
        // failure the test makes no demand on them.
        if (c.u32Ret == 0) {
            EXPECT_STREQ(szMain, c.apszToken[0]);
            EXPECT_EQ(u32Tcp, 1u);
            EXPECT_NE(std::string(astSlots[0].szTcpUri).find("rtsp://"), std::string::npos);
        }
    }
}

// Follows one set of three slots through the media calls: filled by the address lookup, copied for
// the snapshot calls, then refreshed against a different profile list. The stages depend on each
// other, so their order must stay.
TEST_F(OnvifMedia, SlotValuesAudioAndPtz)
{
    UseScenario("body GetProfiles " +
                Sim().WriteFile("profiles.xml",
                                ProfilesBody({{"m", 1920, 1080, "H265", "vs0", "AAC", true},
                                              {"s", 704, 576, "H264", "vs0", "G711"},
                                              {"t", 352, 288, "H264", "vs0", "G726"}})) +
                "\n");
    OAG_ONVIF_PTZ_CFG_REF_S stPtz = {};
    // Preset so that finding ptzcfg afterwards proves the call replaces the caller's token with
    // the one from the profile.
    strcpy(stPtz.szPtzCfgToken, "given");
    OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
    uint8_t u8SrcNum = 0;
    char szMain[64] = {0};
    uint32_t u32Tcp = 0;
    ASSERT_EQ(OAG_Onvif_GetRtspUri(Sim().MediaUrl().c_str(), &stPtz, "admin", "secret", 0, &u8SrcNum, szMain, astSlots,
                                   &u32Tcp),
              0u);
    EXPECT_EQ(u8SrcNum, 1u);
    // The codes follow the encodings fed in above: H265 gives 7 and H264 gives 6 for video, AAC
    // gives 5 and G726 gives 3 for audio.
    EXPECT_EQ(astSlots[0].u8VideoEnc, 7u);
    EXPECT_EQ(astSlots[1].u8VideoEnc, 6u);
    EXPECT_EQ(astSlots[0].u8AudioEnc, 5u);
    EXPECT_EQ(astSlots[2].u8AudioEnc, 3u);
    EXPECT_EQ(astSlots[0].u8FrameRate, 20u);
    EXPECT_EQ(astSlots[0].u32Bitrate, 2048u);
    EXPECT_EQ(astSlots[2].u8StreamKind, 3u);
    EXPECT_STREQ(astSlots[0].szPtzNodeToken, "node1");
    EXPECT_STREQ(stPtz.szPtzCfgToken, "ptzcfg");
    EXPECT_STREQ(stPtz.szPtzNodeToken, "node1");
    EXPECT_EQ(stPtz.u32Audio, 1u);
    /* Two profiles are not G.711: each gets the camera's G.711 setting. */
    EXPECT_EQ(Sim().Requests("GetAudioEncoderConfigurations").size(), 2u);
    EXPECT_EQ(Sim().Requests("SetAudioEncoderConfiguration").size(), 3u);
    /* UDP, then RTSP per slot. */
    auto vecUri = Sim().Requests("GetStreamUri");
    // Three slots times two transports make six requests. This is an ASSERT because entries 0 and
    // 3 are read next and a shorter log would be indexed past its end.
    ASSERT_EQ(vecUri.size(), 6u);
    EXPECT_NE(vecUri[0].find(">UDP<"), std::string::npos);
    EXPECT_NE(vecUri[3].find(">RTSP<"), std::string::npos);
    EXPECT_NE(vecUri[0].find("RTP-Unicast"), std::string::npos);

    /* Snapshot addresses, mode 0 and all. */
    OAG_ONVIF_STREAM_INFO_S astCopy[3];
    // The snapshot calls write into the copy, so astSlots still holds the tokens m, s and t when
    // UpdateProfiles gets it below.
    memcpy(astCopy, astSlots, sizeof(astCopy));
    // Mode 0 handles the single slot named by the index, and index 3 is one past the last of the
    // three slots, hence 102. Mode 1 in the next call fills all three.
    EXPECT_EQ(OAG_Onvif_Media_GetSnapshotUri(Sim().MediaUrl().c_str(), "admin", "secret", 0, 3, astCopy), 102u);
    EXPECT_EQ(OAG_Onvif_Media_GetSnapshotUri(Sim().MediaUrl().c_str(), "admin", "secret", 1, 0, astCopy), 0u);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(std::string(astCopy[i].szSnapUri).find("/snap.jpg"), std::string::npos);
        EXPECT_EQ(astCopy[i].u32SnapTimeout, 60u);
    }
    UseScenario("body GetSnapshotUri " +
                Sim().WriteFile("snap.xml", "<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://other</tt:Uri>"
                                            "<tt:InvalidAfterConnect>true</tt:InvalidAfterConnect><tt:InvalidAfterReboot>"
                                            "false</tt:InvalidAfterReboot></trt:MediaUri></trt:GetSnapshotUriResponse>") +
                "\n");
    EXPECT_EQ(OAG_Onvif_Media_GetSnapshotUri(Sim().MediaUrl().c_str(), "admin", "secret", 0, 1, astCopy), 0u);
    EXPECT_NE(std::string(astCopy[1].szSnapUri).find("/snap.jpg"), std::string::npos);
    EXPECT_EQ(Sim().Requests("GetSnapshotUri").size(), 1u);

    EXPECT_EQ(OAG_Onvif_Media_SetSynchronizationPoint(Sim().MediaUrl().c_str(), "m", "admin", "secret"), 0u);
    // A profile that has gone from the camera is not an error: the call returns 0 and reports the
    // loss through the slot's valid flag.
    EXPECT_EQ(OAG_Onvif_Media_UpdateProfiles(Sim().MediaUrl().c_str(), "admin", "secret", 3, astSlots), 0u);
    EXPECT_EQ(astSlots[0].u32Valid, 0u); /* the default profiles have other tokens */
}

// Checks the zone text in both directions: building a POSIX TZ string from minutes, and reading an
// hour offset out of a camera's string. The two use different signs, so do not feed one from the
// other unchanged.
TEST_F(OnvifMedia, PosixTimeZoneStrings)
{
    OAG_Onvif_Devicemgmt_InitTimeZoneTable();
    struct {
        // POSIX counts offsets west of UTC, so a zone eight hours ahead is -480 and is written as
        // -8.
        int32_t s32PosixMin;
        uint16_t u16Bias;
        const char *pszWant;
    } const kCases[] = {
        {-480, 60, "CST-8CDT,M3.2.0/2,M11.1.0/3"},
        {-330, 60, "Z17S-5:30Z17D,M3.2.0/2,M11.1.0/3"},
        {210, 60, "Z9S3:30Z9D,M3.2.0/2,M11.1.0/3"},
        {-60, 30, "Z13S-1Z13D-1:30,M3.2.0/2,M11.1.0/3"},
        {0, 60, "Z12S0Z12D,M3.2.0/2,M11.1.0/3"},
        {-900, 60, "-15,M3.2.0/2,M11.1.0/3"},
    };
    // The bias is written out only when it differs from the POSIX default of one hour. For -60
    // with a bias of 30, summer is -60 - 30 = -90 minutes, giving Z13D-1:30, while -480 with 60
    // needs just CDT. The zone at -900 comes out with no names at all.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszWant);
        // The four numbers of a rule are month, week, weekday and hour, with the month counted
        // from 0: {2, 2, 0, 2} becomes M3.2.0/2, the second Sunday of March at 2:00.
        OAG_DST_CFG_S stDst = {0, c.u16Bias, {2, 2, 0, 2}, {10, 1, 0, 3}};
        char szTZ[48];
        OAG_Onvif_Devicemgmt_BuildPosixTZ(c.s32PosixMin, &stDst, szTZ);
        EXPECT_STREQ(szTZ, c.pszWant);
    }
    // The result is in whole hours with the sign as written, so CST-8 reads as -8, not as eight
    // hours ahead. The start value 99 shows that a successful call stores its result. The last two
    // strings are refused with 100.
    int32_t s32Off = 99;
    EXPECT_EQ(OAG_ONVIF_TransTimeZoneFromOnvif("GMT+08", &s32Off), 0u);
    EXPECT_EQ(s32Off, 8);
    EXPECT_EQ(OAG_ONVIF_TransTimeZoneFromOnvif("CST-8", &s32Off), 0u);
    EXPECT_EQ(s32Off, -8);
    EXPECT_EQ(OAG_ONVIF_TransTimeZoneFromOnvif("X+8", &s32Off), 100u);
    EXPECT_EQ(OAG_ONVIF_TransTimeZoneFromOnvif("UTC+13", &s32Off), 100u);
}

// Covers how a camera's clock is set: the time used in the request, the zone text, and the retries
// when the camera refuses. Each stage resets the request log, so each count covers one call.
TEST_F(OnvifMedia, CameraClockAndZone)
{
    OAG_Onvif_Devicemgmt_InitTimeZoneTable();
    // Minutes here run east of UTC, the opposite of the builder's argument: 480 must show up in
    // the request as CST-8.
    BP_TIME_ZONE_S stZone = {480, 0, 0, 0};
    ASSERT_EQ(BP_SetTimeWithZone(0, &stZone, nullptr, nullptr), 0u);
    const uint32_t u32Dummy = 0;
    OAG_DST_CFG_S stDst = {0, 60, {2, 2, 0, 2}, {10, 1, 0, 3}};

    /* The camera's clock one minute ahead: the token carries its time. */
    time_t tCam = time_t(SYS_ClockRealTimeSec() + 60);
    struct tm stTm;
    gmtime_r(&tCam, &stTm);
    char szBody[600];
    // struct tm counts years from 1900 and months from 0, hence the two additions. The text takes
    // a little over 400 characters; if it grows past the 600-byte buffer, snprintf cuts it and the
    // camera's answer is no longer complete XML.
    snprintf(szBody, sizeof(szBody),
             "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
             "<tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d"
             "</tt:Minute><tt:Second>%d</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month>"
             "<tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
             stTm.tm_hour, stTm.tm_min, stTm.tm_sec, stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday);
    char szCreated[32];
    strftime(szCreated, sizeof(szCreated), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    UseScenario("body GetSystemDateAndTime " + Sim().WriteFile("clock.xml", szBody) + "\n");
    ASSERT_EQ(OAG_Onvif_SetDateAndTime(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Dummy, &stDst, 1), 0u);
    auto vecSet = Sim().Requests("SetSystemDateAndTime");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_NE(vecSet[0].find(">CST-8CDT,M3.2.0/2,M11.1.0/3<"), std::string::npos) << vecSet[0];
    // The summer-time rule travels inside the zone string while this flag stays false.
    EXPECT_NE(vecSet[0].find("DaylightSavings>false<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(std::string(">") + szCreated + "<"), std::string::npos) << szCreated;

    /* No zone asked and none in force: no TimeZone element. */
    UseScenario("");
    ASSERT_EQ(OAG_Onvif_SetDateAndTime(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Dummy, &stDst, 0), 0u);
    vecSet = Sim().Requests("SetSystemDateAndTime");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_EQ(vecSet[0].find("TimeZone"), std::string::npos);

    /* Attempts while the camera refuses: three with a user name, two without. */
    UseScenario("fault SetSystemDateAndTime Refused\n");
    // The first attempt carries the zone and the second leaves it out, so a camera that refuses
    // just the zone can still get its time.
    EXPECT_NE(OAG_Onvif_SetDateAndTime(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Dummy, &stDst, 1), 0u);
    vecSet = Sim().Requests("SetSystemDateAndTime");
    ASSERT_EQ(vecSet.size(), 3u);
    EXPECT_NE(vecSet[0].find("TimeZone"), std::string::npos);
    EXPECT_EQ(vecSet[1].find("TimeZone"), std::string::npos);
    Sim().SetScenario("fault SetSystemDateAndTime Refused\n");
    // Needed for the count below: the three requests logged by the call before would otherwise
    // make it five instead of two.
    Sim().ClearLog();
    EXPECT_NE(OAG_Onvif_SetDateAndTime(Sim().DeviceUrl().c_str(), "", "", &u32Dummy, &stDst, 1), 0u);
    EXPECT_EQ(Sim().Requests("SetSystemDateAndTime").size(), 2u);
    // The pointer itself is required even though the value behind it was 0 in the calls above;
    // null is refused with 102.
    EXPECT_EQ(OAG_Onvif_SetDateAndTime(Sim().DeviceUrl().c_str(), "admin", "secret", nullptr, &stDst, 1), 102u);
}

} // namespace

namespace {

// Quality codes run against the camera's scale: code 0 is the top of the range and 31 the bottom.
// Codes between the accepted ones, such as 2 and 30, are refused rather than rounded. No simulator
// is needed.
TEST(OnvifMediaTables, QualityCodes)
{
    const OAG_ONVIF_QUALITY_RANGE_S stRange = {0, 9};
    struct {
        uint32_t u32Code;
        bool bOk;
        float fWant;
    } const kCases[] = {{0, true, 9}, {1, true, 8}, {16, true, 4}, {28, true, 1}, {31, true, 0}, {2, false, 0},
                        {30, false, 0}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.u32Code);
        float f = -1;
        EXPECT_EQ(OAG_Onvif_Media_QualityOfCode(c.u32Code, &stRange, &f), c.bOk);
        if (c.bOk) {
            EXPECT_FLOAT_EQ(f, c.fWant);
        }
    }
    // With range 0 to 9 the step equals the quality, so this wider range checks the scaling. Code
    // 20 is step 3 of 9: 10 + 90 / 9 * 3 = 40.
    const OAG_ONVIF_QUALITY_RANGE_S stWide = {10, 100};
    float f = 0;
    EXPECT_TRUE(OAG_Onvif_Media_QualityOfCode(20, &stWide, &f));
    EXPECT_FLOAT_EQ(f, 10.0f + 90.0f / 9.0f * 3.0f);
}

// The result is a fixed list of steps cut to the given range, so a limit that is no step itself is
// not added. The range 7 to 7 holds no step and gives 112, while a minimum of 0 or above the
// maximum is a bad argument, 102.
TEST(OnvifMediaTables, FrameRateSteps)
{
    struct {
        uint32_t u32Min, u32Max, u32Ret;
        std::vector<uint16_t> vecWant;
    } const kCases[] = {
        {1, 25, 0, {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 18, 20, 22, 25}},
        {5, 120, 0, {5, 6, 8, 10, 12, 15, 16, 18, 20, 22, 25, 30, 50, 60, 120}},
        {1, 60, 0, {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 18, 20, 22, 25, 30, 50, 60}},
        {7, 7, 112, {}},
        {0, 25, 102, {}},
        {30, 20, 102, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.u32Min) + "-" + std::to_string(c.u32Max));
        OAG_ONVIF_VENC_STREAM_CAP_S stCap = {};
        ASSERT_EQ(OAG_Onvif_Media_FrameRateSteps(c.u32Min, c.u32Max, &stCap), c.u32Ret);
        // Built from the reported count, so the refused rows also check that the count stays 0 in
        // the zeroed structure.
        std::vector<uint16_t> vecGot(stCap.au16FrameRate, stCap.au16FrameRate + stCap.u32FrameRateNum);
        EXPECT_EQ(vecGot, c.vecWant);
    }
}

// The slot is filled in by hand with the valid flag and the two tokens, so this test does not
// depend on the profile lookup.
TEST_F(OnvifMedia, EncoderSettingAndCapability)
{
    OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
    astSlots[0].u32Valid = 1;
    strcpy(astSlots[0].szProfileToken, "main");
    strcpy(astSlots[0].szVideoEncToken, "enc_main");
    const OAG_ONVIF_QUALITY_RANGE_S stRange = {0, 9};
    // Height comes before width here, 720 then 1280. The 16 is a quality code: in the range 0 to 9
    // it becomes the 4 expected in the request.
    OAG_ONVIF_VENC_PARAM_S stParam = {0, 720, 1280, 1024, 16, 15, 30};
    ASSERT_EQ(OAG_Onvif_Media_SetVideoEncoder(Sim().MediaUrl().c_str(), "admin", "secret", astSlots, nullptr, &stRange,
                                              &stParam),
              0u);
    auto vecSet = Sim().Requests("SetVideoEncoderConfiguration");
    ASSERT_EQ(vecSet.size(), 1u);
    for (const char *pszWant : {"<tt:Quality>4</tt:Quality>", "<tt:Width>1280</tt:Width>", "<tt:FrameRateLimit>15<",
                                "<tt:BitrateLimit>1024<", "<tt:EncodingInterval>0<", "<tt:GovLength>30<",
                                "<tt:SessionTimeout>PT60S<"})
        EXPECT_NE(vecSet[0].find(pszWant), std::string::npos) << pszWant;
    // Code 2 is one that QualityOfCode refuses, so the setting is rejected with 102.
    stParam.u32Quality = 2;
    EXPECT_EQ(OAG_Onvif_Media_SetVideoEncoder(Sim().MediaUrl().c_str(), "admin", "secret", astSlots, nullptr, &stRange,
                                              &stParam),
              102u);
    // The quality is back at 16, so the first value is the one difference from the accepted
    // setting. It is now 2, and astSlots[2] is still zeroed and not valid.
    stParam = {2, 720, 1280, 1024, 16, 15, 30};
    EXPECT_EQ(OAG_Onvif_Media_SetVideoEncoder(Sim().MediaUrl().c_str(), "admin", "secret", astSlots, nullptr, &stRange,
                                              &stParam),
              102u);

    OAG_ONVIF_VENC_CAP_S stCap = {};
    OAG_ONVIF_QUALITY_RANGE_S stGot = {};
    ASSERT_EQ(OAG_Onvif_Media_GetVideoEncoderCapability(Sim().MediaUrl().c_str(), "admin", "secret", astSlots, &stCap,
                                                        &stGot),
              0u);
    // This and the next check are ASSERTs because the stream and resolution arrays are indexed
    // right after.
    ASSERT_EQ(stCap.u16StreamNum, 1u);
    ASSERT_EQ(stCap.pstStream[0].u16ResNum, 2u);
    EXPECT_EQ(stCap.pstStream[0].pstRes[0].u16Width, 1920u);
    EXPECT_EQ(stCap.pstStream[0].pstRes[1].u16Width, 1280u);
    EXPECT_EQ(stCap.pstStream[0].pstRes[0].u16BitrateMax, 24576u);
    EXPECT_EQ(stCap.pstStream[0].u32FrameRateNum, 15u);
    EXPECT_EQ(stCap.u8Flags, 0x40u);
    EXPECT_EQ(stCap.u16GovMax, 100u);
    EXPECT_EQ(stGot.s16Max, 9);
    // The capability points to separate stream and resolution arrays, so it is released after the
    // last read; the pointers must not be used after this.
    __Media_FreeVideoEncoderCap(&stCap);
}

TEST_F(OnvifMedia, Rotation)
{
    // Several bits may be set at once. 0x11 is 0x01 with 0x10 and must switch rotation off,
    // although 0x10 alone means 90 degrees; 0x28 is 0x20 with 0x08 and means 180, while 0x20 alone
    // means 270.
    struct {
        uint8_t u8Bits;
        uint32_t u32Ret;
        const char *pszMode;
        const char *pszDegree;
    } const kCases[] = {
        {0x11, 0, ">OFF<", nullptr}, {0x10, 0, ">ON<", ">90<"}, {0x28, 0, ">ON<", ">180<"},
        {0x20, 0, ">ON<", ">270<"},  {0x02, 112, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(int(c.u8Bits));
        UseScenario("");
        EXPECT_EQ(OAG_Onvif_Media_SetRotate(Sim().MediaUrl().c_str(), "vsc0", "admin", "secret", c.u8Bits), c.u32Ret);
        auto vec = Sim().Requests("SetVideoSourceConfiguration");
        // A value the table cannot express must be refused before anything is sent, so the log has
        // to be empty.
        if (!c.pszMode) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        // The later searches start here, so an ON or a number in an earlier part of the request
        // cannot satisfy them.
        size_t ulRot = vec[0].find("Rotate>");
        ASSERT_NE(ulRot, std::string::npos);
        EXPECT_NE(vec[0].find(c.pszMode, ulRot), std::string::npos);
        if (c.pszDegree)
            EXPECT_NE(vec[0].find(c.pszDegree, ulRot), std::string::npos);
        else
            EXPECT_EQ(vec[0].find("Degree", ulRot), std::string::npos);
        EXPECT_NE(vec[0].find("ForcePersistence>true<"), std::string::npos);
    }
    /* A camera that drops the connection after the change: done. */
    UseScenario("drop SetVideoSourceConfiguration\n");
    EXPECT_EQ(OAG_Onvif_Media_SetRotate(Sim().MediaUrl().c_str(), "vsc0", "admin", "secret", 0x10), 0u);
    // A fault is an answer from the camera, so unlike the dropped connection it counts as a
    // failure.
    UseScenario("fault SetVideoSourceConfiguration Refused\n");
    EXPECT_EQ(OAG_Onvif_Media_SetRotate(Sim().MediaUrl().c_str(), "vsc0", "admin", "secret", 0x10), 112u);

    UseScenario("");
    uint8_t u8Bits = 0;
    EXPECT_EQ(OAG_Onvif_Media_GetRotate(Sim().MediaUrl().c_str(), "vsc0", "admin", "secret", &u8Bits), 0u);
    EXPECT_EQ(u8Bits, 0x08u);
    uint32_t u32Opts = 0;
    EXPECT_EQ(OAG_Onvif_Media_GetRotateOptions(Sim().MediaUrl().c_str(), "vsc0", "admin", "secret", &u32Opts), 0u);
    // 0x19 is 0x01, 0x08 and 0x10 together: off, 180 and 90 degrees, but not the 0x20 that asks
    // for 270 above.
    EXPECT_EQ(u32Opts, 0x19u);
}

} // namespace

namespace {

// Positions run from 0 to 10000 with y downwards, while the ONVIF vector runs from -1 to 1 with y
// upwards. So x is X / 5000 - 1 and y is 1 - Y / 5000: {2500, 7500} gives -0.5 and -0.5. Each
// position must also convert back exactly.
TEST(OnvifOsdTables, PositionsColoursFontLevels)
{
    struct {
        OAG_ONVIF_OSD_POS_S stPos;
        float fX, fY;
    } const kPos[] = {{{5000, 5000}, 0, 0}, {{0, 0}, -1, 1}, {{10000, 10000}, 1, -1}, {{2500, 7500}, -0.5f, -0.5f}};
    for (const auto &c : kPos) {
        SCOPED_TRACE(std::to_string(c.stPos.u32X) + "," + std::to_string(c.stPos.u32Y));
        float fX = 9, fY = 9;
        OAG_Onvif_Media_OsdToVector(c.stPos, &fX, &fY);
        EXPECT_FLOAT_EQ(fX, c.fX);
        EXPECT_FLOAT_EQ(fY, c.fY);
        OAG_ONVIF_OSD_POS_S stBack = {};
        OAG_Onvif_Media_OsdFromVector(fX, fY, &stBack);
        EXPECT_EQ(stBack.u32X, c.stPos.u32X);
        EXPECT_EQ(stBack.u32Y, c.stPos.u32Y);
    }
    /* White and black in studio range; colours survive the round trip. */
    float fY, fCb, fCr;
    OAG_Onvif_Media_RgbToYCbCr(255, 255, 255, &fY, &fCb, &fCr);
    EXPECT_NEAR(fY, 235.0, 0.1);
    EXPECT_NEAR(fCb, 128.0, 0.1);
    EXPECT_NEAR(fCr, 128.0, 0.1);
    OAG_Onvif_Media_RgbToYCbCr(0, 0, 0, &fY, &fCb, &fCr);
    EXPECT_NEAR(fY, 16.0, 0.01);
    const uint8_t kColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {12, 200, 99}, {255, 255, 255}, {0, 0, 0}};
    for (const auto &c : kColours) {
        SCOPED_TRACE(std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]));
        OAG_Onvif_Media_RgbToYCbCr(c[0], c[1], c[2], &fY, &fCb, &fCr);
        uint8_t r, g, b;
        OAG_Onvif_Media_YCbCrToRgb(fY, fCb, fCr, &r, &g, &b);
        // Two steps of tolerance allow for the rounding back to whole 8-bit values.
        EXPECT_NEAR(r, c[0], 2);
        EXPECT_NEAR(g, c[1], 2);
        EXPECT_NEAR(b, c[2], 2);
    }
    uint8_t r, g, b;
    OAG_Onvif_Media_YCbCrToRgb(0, 0, 0, &r, &g, &b); /* out of range clamps */
    EXPECT_EQ(r, 0);
    OAG_Onvif_Media_YCbCrToRgb(255, 255, 255, &r, &g, &b);
    EXPECT_EQ(b, 255);
    /* Range [10, 70]: small 30, medium 40, large 60. */
    const int32_t kWrite[] = {70, 60, 40, 30, 0};
    // Level 0 is the top of the range and level 4 gives 0. The level is cast for the message
    // because a uint8_t would print as a character.
    for (uint8_t u8Level = 0; u8Level < 5; u8Level++)
        EXPECT_EQ(OAG_Onvif_Media_FontSizeOfLevel(u8Level, 10, 70), kWrite[u8Level]) << int(u8Level);
    EXPECT_EQ(OAG_Onvif_Media_FontSizeOfLevel(0, 70, 10), 0);
    // Each size written above must read back as its own level, so the bounds are inclusive at the
    // top: 60 is level 1 and 61 is level 0. Sizes of 30 and less, even below the range, are level
    // 3.
    const struct {
        int32_t s32Size;
        uint8_t u8Level;
    } kRead[] = {{70, 0}, {61, 0}, {60, 1}, {41, 1}, {40, 2}, {31, 2}, {30, 3}, {5, 3}};
    for (const auto &c : kRead)
        EXPECT_EQ(OAG_Onvif_Media_FontLevelOfSize(c.s32Size, 10, 70), c.u8Level) << c.s32Size;
}

// Sends a channel name and a time text, feeds the name bytes seen in the request back as the
// camera's stored texts, and reads them again. The last stage reuses stCfg, since it holds the
// tokens learned at creation.
TEST_F(OnvifMedia, OsdUtf8NameRoundTripAndPositions)
{
    // The bytes are spelled out so that the source file's encoding does not matter. The dash also
    // ends the escape before it: a hex escape swallows every hex digit that follows, and the c of
    // caf is one.
    const char *pszName = "\xe5\x90\x8d-caf\xc3\xa9"; /* 名-café */
    // The font range 10 to 70 turns level 1 into the size 60 expected below. In 0x4 and 0x8 bits 2
    // and 3 are set, the same numbers as the time and date formats chosen in stCfg.
    OAG_ONVIF_OSD_CAP_S stCap = {1, 1, 10, 70, 0x4, 0x8};
    OAG_ONVIF_OSD_CFG_S stCfg = {};
    strcpy(stCfg.szChannelName, pszName);
    stCfg.u32NameEnable = 1;
    stCfg.stNamePos = {5000, 5000};
    stCfg.u32TimeEnable = 1;
    stCfg.stTimePos = {0, 0};
    stCfg.u8TimeFormat = 2;
    stCfg.u8DateFormat = 3;
    stCfg.u8Red = 255;
    stCfg.u8FontLevel = 1;
    ASSERT_EQ(OAG_Onvif_Media_SetOSD(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stCfg), 0u);
    auto vecCreate = Sim().Requests("CreateOSD");
    // The time text is created first and the name second; the checks below rely on that order.
    ASSERT_EQ(vecCreate.size(), 2u);
    EXPECT_NE(vecCreate[0].find(">DateAndTime<"), std::string::npos);
    EXPECT_NE(vecCreate[0].find(">HH:mm:ss<"), std::string::npos);
    EXPECT_NE(vecCreate[0].find(">yyyy-MM-dd<"), std::string::npos);
    EXPECT_NE(vecCreate[0].find("YCbCr"), std::string::npos);
    EXPECT_NE(vecCreate[0].find("<tt:FontSize>60<"), std::string::npos);
    const std::string &strName = vecCreate[1];
    EXPECT_NE(strName.find("x=\"0\" y=\"0\""), std::string::npos) << strName;
    size_t ulStart = strName.find("<tt:PlainText>");
    size_t ulEnd = strName.find("</tt:PlainText>");
    ASSERT_NE(ulStart, std::string::npos);
    // 14 is the length of the opening PlainText tag, so this cuts out just the text between the
    // tags.
    const std::string strWire = strName.substr(ulStart + 14, ulEnd - ulStart - 14);
    EXPECT_EQ(strWire, pszName); /* raw UTF-8 on the wire */
    EXPECT_STREQ(stCfg.szNameToken, "osd_new");

    /* The camera answers what it stored. */
    const std::string strBody =
        "<trt:GetOSDsResponse><trt:OSDs token=\"t1\"><tt:VideoSourceConfigurationToken>vsc0"
        "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>LowerRight</tt:Type>"
        "</tt:Position><tt:TextString><tt:Type>DateAndTime</tt:Type><tt:DateFormat>MM/dd/yyyy</tt:DateFormat>"
        "<tt:TimeFormat>h:mm:ss tt</tt:TimeFormat><tt:FontSize>60</tt:FontSize><tt:FontColor><tt:Color X=\"81.535\" "
        "Y=\"90.26\" Z=\"239.945\"/></tt:FontColor></tt:TextString></trt:OSDs><trt:OSDs token=\"n1\">"
        "<tt:VideoSourceConfigurationToken>vsc0</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type>"
        "<tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"0\" y=\"0\"/></tt:Position><tt:TextString><tt:Type>Plain"
        "</tt:Type><tt:PlainText>" + strWire + "</tt:PlainText></tt:TextString></trt:OSDs></trt:GetOSDsResponse>";
    UseScenario("body GetOSDs " + Sim().WriteFile("osds.xml", strBody) + "\n");
    OAG_ONVIF_OSD_CFG_S stRead = {};
    ASSERT_EQ(OAG_Onvif_Media_GetOSDsInfo(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stRead), 0u);
    EXPECT_STREQ(stRead.szChannelName, pszName);
    EXPECT_EQ(stRead.stNamePos.u32X, 5000u);
    EXPECT_EQ(stRead.stNamePos.u32Y, 5000u);
    EXPECT_EQ(stRead.stTimePos.u32X, 10000u);
    EXPECT_EQ(stRead.stTimePos.u32Y, 10000u);
    EXPECT_EQ(stRead.u8TimeFormat, 4u);
    EXPECT_EQ(stRead.u8DateFormat, 10u);
    EXPECT_EQ(stRead.u8FontLevel, 1u);
    EXPECT_EQ(stRead.u8Red, 255u);
    // Red does not convert back to an exact 0 for green, so a small remainder is accepted.
    EXPECT_LE(stRead.u8Green, 2u);
    EXPECT_STREQ(stRead.szTimeToken, "t1");
    EXPECT_STREQ(stRead.szNameToken, "n1");

    /* Disabling the name keeps its token and sends an empty text. */
    UseScenario("");
    stCfg.u32NameEnable = 0;
    stCfg.u32TimeEnable = 0;
    ASSERT_EQ(OAG_Onvif_Media_SetOSD(Sim().MediaUrl().c_str(), "admin", "secret", "vsc0", 0, &stCap, &stCfg), 0u);
    // The one deletion is for the time text, whose token is then emptied so that it no longer
    // refers to a text the camera has dropped.
    EXPECT_EQ(Sim().Requests("DeleteOSD").size(), 1u);
    EXPECT_STREQ(stCfg.szTimeToken, "");
    EXPECT_STREQ(stCfg.szNameToken, "osd_new");
}

} // namespace
