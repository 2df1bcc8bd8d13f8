/*
 * Imaging against the device simulator: the conversion tables, options,
 * settings read and one change at a time (ONVIF and the private
 * extension), iris steps, focus, scenes, defaults, privacy masks and the
 * fisheye hooks. Every request is read strictly by the simulator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"
#include "tests/support/log_trap.h"

namespace {

// Drives the imaging, mask and scene calls against the simulator and checks three things after a
// call: the returned code, the caller's records and the requests that arrived. A typical test
// reads the ranges with DefaultRanges, loads a scenario with UseScenario, calls the function and
// then inspects Sim().Requests and Log(). Loading a scenario also starts the request list again,
// which the expected counts rely on, so DefaultRanges goes before UseScenario or its own requests
// would be counted. Codes seen throughout are 0 for success, 102 for a refused argument, 112 for a
// failed exchange and 113 for a missing private address.
class OnvifImaging : public OnvifSimSuite {
protected:
    /* Detail-level lines (the private extension's soft failures) too. */
    void SetUp() override
    {
        OnvifSimSuite::SetUp();
        // Saved before it is changed, because the level is not owned by this fixture and would
        // otherwise stay raised for tests that run later.
        m_u32Level = BP_LOG_GetLevel();
        BP_LOG_SetLevel(BP_LOG_DETAIL);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, so the base suite is torn down under the level it
        // was set up with.
        BP_LOG_SetLevel(m_u32Level);
        OnvifSimSuite::TearDown();
    }
    uint32_t m_u32Level = 0;
    // Returned by value, so a c_str() taken from it is valid until the end of the full expression.
    // Pass it straight into the call, as the tests do, and do not keep the pointer.
    std::string Img() const { return Sim().Url("imaging_service"); }
    std::string Plus() const { return Sim().Url("ext"); }
    /* A scenario answering strOp with strBody (a file of its own, so tables
     * of cases can build their scenarios up front). */
    static std::string Body(const std::string &strOp, const std::string &strBody)
    {
        // Counts across calls, so two bodies for one operation get different files
        // (GetOptions1.xml, GetOptions2.xml) and a table row does not overwrite the body of an
        // earlier row. The method is static so that the captureless lambdas in the scene and mask
        // tests can call it.
        static int s_s32File = 0;
        // The line ends with a newline so that callers can join it with further scenario lines
        // such as "fault ...".
        return "body " + strOp + " " + Sim().WriteFile(strOp + std::to_string(++s_s32File) + ".xml", strBody) + "\n";
    }
    /* The ranges of the simulator's default options. */
    OAG_ONVIF_IMAGING_RANGE_S DefaultRanges()
    {
        // Runs under whatever scenario is loaded at the moment, so it has to come before a test
        // installs its own GetOptions body or fault.
        OAG_ONVIF_IMAGING_RANGE_S stRange = {};
        OAG_ONVIF_IMAGING_CAP_S stCap = {};
        OAG_Onvif_Imaging_InitOptions(&stCap);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a range.
        EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stCap),
                  0u);
        return stRange;
    }
    /* A new trap (the old one stops first): counts start again. */
    void FreshLog()
    {
        // Assigning alone would build the new trap while the old one still exists. Resetting first
        // keeps the two from overlapping.
        m_pLog.reset();
        m_pLog = std::make_unique<LogTrap>();
    }
    LogTrap &Log() { return *m_pLog; }
    // Created with the fixture object, before SetUp runs, so a test that does not call FreshLog
    // counts from its very start.
    std::unique_ptr<LogTrap> m_pLog = std::make_unique<LogTrap>();
};

// Starts with a space because it is appended directly behind an element name.
const char *const kTimg = " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";

// Wraps settings into a complete answer. An empty argument still yields an ImagingSettings
// element, which is a different case from the answers with no such element that the failure tests
// build by hand.
std::string Settings(const std::string &strInner)
{
    return std::string("<timg:GetImagingSettingsResponse") + kTimg + "><timg:ImagingSettings>" + strInner +
           "</timg:ImagingSettings></timg:GetImagingSettingsResponse>";
}

// A plain substring search: order and nesting are not checked. "Gain" also matches MinGain and
// MaxGain, while "<tt:Gain>" matches just that element, so the brackets in a search text matter.
bool Has(const std::string &str, const std::string &strPart) { return str.find(strPart) != std::string::npos; }

/* ------------------------------------------------------------ conversions */

TEST_F(OnvifImaging, ShutterCodesBothWays)
{
    // Codes run against time: 1 is the longest (1/6 s) and 21 the shortest (1/8000 s). A time
    // between two codes is rounded to both sides: 30000 µs lies between code 8 (33333.33 µs) and
    // code 9 (20000 µs), so Lower gives 9, the shorter time, and Higher gives 8. Times beyond
    // either end are held at the end code by both functions.
    struct {
        float fTime;
        uint32_t u32Lower, u32Higher;
        const char *pszLog;
    } const kCases[] = {
        {30000.0f, 9, 8, nullptr},
        {100.0f, 21, 21, "is less than 1/8000 S."},
        {200000.0f, 1, 1, "is longer than 1/6 S."},
        {33333.33f, 8, 8, nullptr},
        {125.0f, 21, 21, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.fTime);
        FreshLog();
        // Zero is not a valid code, so a function that leaves its output unwritten fails the
        // comparison.
        uint32_t u32Low = 0, u32High = 0;
        __OAG_Onvif_Imaging_GetExposureTimeLower(c.fTime, &u32Low);
        __OAG_Onvif_Imaging_GetExposureTimeHigher(c.fTime, &u32High);
        EXPECT_EQ(u32Low, c.u32Lower);
        EXPECT_EQ(u32High, c.u32Higher);
        if (c.pszLog) {
            // Both conversions have run by now, yet one line is expected: a time outside the table
            // is reported by one of the two functions, not by both.
            EXPECT_EQ(Log().Count(c.pszLog), 1u);
        }
    }
    float f = 0;
    // The way back from code to microseconds. Valid codes are 1 to 21, so both neighbours, 0 and
    // 22, are refused with 102, as is a missing output pointer.
    EXPECT_EQ(__OAG_Onvif_Imaging_SetExposureTime(9, &f), 0u);
    EXPECT_FLOAT_EQ(f, 20000.0f);
    EXPECT_EQ(__OAG_Onvif_Imaging_SetExposureTime(22, &f), 102u);
    EXPECT_EQ(__OAG_Onvif_Imaging_SetExposureTime(0, &f), 102u);
    EXPECT_TRUE(Log().Has("The Exposure time:22 is undefined."));
    EXPECT_EQ(__OAG_Onvif_Imaging_SetExposureTime(1, nullptr), 102u);
}

// Checks the two directions of the iris scale. SetIris takes a position in a window on 0-100 to a
// camera value, and GetIrisRange takes a camera sub-range to such a window.
TEST_F(OnvifImaging, IrisWindowsOnTheHundredScale)
{
    float f = 0;
    // The position is scaled linearly within the window: 50 of 0-100 is half of -24..0, so -24 +
    // 0.5 * 24 = -12.
    EXPECT_EQ(__OAG_Onvif_Imaging_SetIris(50, 0, 100, -24.0f, 0.0f, &f), 0u);
    EXPECT_FLOAT_EQ(f, -12.0f);
    // A window of zero width cannot be divided by, so the result is the low end of the camera
    // range, -20, not -4.
    EXPECT_EQ(__OAG_Onvif_Imaging_SetIris(30, 30, 30, -20.0f, -4.0f, &f), 0u);
    EXPECT_FLOAT_EQ(f, -20.0f);
    // The three refusals in turn: a position above 100, a window whose minimum exceeds its
    // maximum, and a window reaching above 100.
    for (auto [u32Iris, u32Min, u32Max] : {std::tuple{101u, 0u, 100u}, {10u, 60u, 50u}, {10u, 0u, 101u}})
        EXPECT_EQ(__OAG_Onvif_Imaging_SetIris(u32Iris, u32Min, u32Max, -24.0f, 0.0f, &f), 102u);
    // A camera range that runs backwards, 0 down to -1, is refused in the same way as a bad
    // window.
    EXPECT_EQ(__OAG_Onvif_Imaging_SetIris(10, 0, 100, 0.0f, -1.0f, &f), 102u);
    EXPECT_EQ(__OAG_Onvif_Imaging_SetIris(10, 0, 100, 0.0f, 1.0f, nullptr), 102u);

    struct tt__FloatRange stFull = {-24.0f, 0.0f}, stSub = {-12.0f, -6.0f};
    uint32_t u32Min = 7, u32Max = 7;
    // Both ends are placed on the full range: (-12 + 24) / 24 = 50 percent and (-6 + 24) / 24 = 75
    // percent.
    __OAG_Onvif_Imaging_GetIrisRange(&stSub, &stFull, &u32Min, &u32Max);
    EXPECT_EQ(u32Min, 50u);
    EXPECT_EQ(u32Max, 75u);
    // Without a full range there is nothing to scale by, so the window opens to 0-100, replacing
    // the 50-75 left by the previous call.
    __OAG_Onvif_Imaging_GetIrisRange(&stSub, nullptr, &u32Min, &u32Max);
    EXPECT_EQ(u32Min, 0u);
    EXPECT_EQ(u32Max, 100u);
    /* A single-value full range: its ends, truncated toward zero. */
    struct tt__FloatRange stTen = {-10.0f, -10.0f};
    // The full range has no width here, so scaling is impossible. The 0-0 window it gives turns up
    // again in the options test that answers with an iris of -10 to -10.
    __OAG_Onvif_Imaging_GetIrisRange(&stTen, &stTen, &u32Min, &u32Max);
    EXPECT_EQ(u32Min, 0u);
    EXPECT_EQ(u32Max, 0u);
    /* Sub-ranges outside the full one leave the window as it was. */
    u32Min = u32Max = 9;
    struct tt__FloatRange stOut = {-30.0f, -6.0f};
    // -30 lies below the full range's -24. The 9 seeded above survives, so a caller has to give
    // the window a sensible value before the call.
    __OAG_Onvif_Imaging_GetIrisRange(&stOut, &stFull, &u32Min, &u32Max);
    EXPECT_EQ(u32Min, 9u);
    EXPECT_TRUE(Log().Has("is less than minimum manual Iris"));
}

// Both records are filled with a pattern first, so a field that the init functions skip can be
// told from one they set to zero.
TEST_F(OnvifImaging, DefaultsOfTheRecords)
{
    OAG_IMAGE_DISPLAY_S stDisp;
    memset(&stDisp, 0x5A, sizeof(stDisp));
    OAG_IMAGE_ADVANCED_S stAdv;
    memset(&stAdv, 0x5A, sizeof(stAdv));
    // With one of the two records missing neither is initialised: the display record still holds
    // the pattern afterwards.
    OAG_Onvif_Imaging_InitSettings(&stDisp, nullptr);
    EXPECT_EQ(stDisp.u8Brightness, 0x5A);
    OAG_Onvif_Imaging_InitSettings(&stDisp, &stAdv);
    EXPECT_EQ(stDisp.u8Brightness, 0);
    EXPECT_EQ(stDisp.u8MirrorMode, 1);
    // The reserved byte is not part of the defaults and keeps what the caller had, so the init
    // call does not replace zeroing the record.
    EXPECT_EQ(stDisp.u8Reserved, 0x5A);
    EXPECT_EQ(stAdv.u32Iris, 100u);
    // The minimum is a time and not a code, so the default minimum is the highest code, 21 (1/8000
    // s), and the maximum is code 1 (1/6 s).
    EXPECT_EQ(stAdv.u32ShutterMin, 21u);
    EXPECT_EQ(stAdv.u32ShutterMax, 1u);
    EXPECT_EQ(stAdv.u32MaxSlowShutter, 7u);
    EXPECT_EQ(stAdv.u32WdrLevel, 5u);
    EXPECT_EQ(stAdv.u32DayNightSense, 4u);
    EXPECT_EQ(stAdv.u32DayNightTime, 3u);
    EXPECT_EQ(stAdv.u32Sence, 1u);
    EXPECT_EQ(stAdv.sRed, 0);

    OAG_ONVIF_IMAGING_CAP_S stCap;
    memset(&stCap, 0xFF, sizeof(stCap));
    // Six has bit 0 clear, and 7 is expected afterwards: the call adds bit 0 and keeps the other
    // bits instead of assigning the word.
    stCap.u32Flags = 6;
    EXPECT_EQ(OAG_Onvif_Imaging_InitOptions(&stCap), &stCap);
    EXPECT_EQ(OAG_Onvif_Imaging_InitOptions(nullptr), nullptr);
    EXPECT_EQ(stCap.u32Flags, 7u);
    // This flag and the plus-options flag are not touched by the init call. A caller has to zero
    // them itself, which the other tests do with "= {}".
    EXPECT_EQ(stCap.u32GainLimitFlag, 0xFFFFFFFFu);
    EXPECT_EQ(stCap.u32PlusOptionsFlag, 0xFFFFFFFFu);
    EXPECT_EQ(stCap.u32BlcFlag, 0u);
    EXPECT_EQ(stCap.u32MinExpTimeCodeLow, 21u);
    EXPECT_EQ(stCap.u32MaxExpTimeCodeHigh, 1u);
    EXPECT_EQ(stCap.u32IrisWinMax, 100u);
    EXPECT_EQ(stCap.u32SlowShutterCodeLow, 7u);
    EXPECT_EQ(stCap.u32ResponseTimeMax, 3u);
}

/* --------------------------------------------------------------- options */

TEST_F(OnvifImaging, OptionsFillRangesAndCapability)
{
    // One GetOptions call fills two records. The range record keeps the camera's own limits for
    // scaling in later calls, while the capability record holds what is offered, as flags, mode
    // masks and limits on the 0-100 and code scales.
    OAG_ONVIF_IMAGING_RANGE_S stRange = {};
    OAG_ONVIF_IMAGING_CAP_S stCap = {};
    OAG_Onvif_Imaging_InitOptions(&stCap);
    ASSERT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stCap), 0u);
    // One ONVIF request and one private request make up a full read, and both have to name the
    // video source.
    ASSERT_EQ(Sim().Requests("GetOptions").size(), 1u);
    EXPECT_TRUE(Has(Sim().Requests("GetOptions")[0], "<timg:VideoSourceToken>vs0</timg:VideoSourceToken>"));
    EXPECT_TRUE(Has(Sim().Requests("GetImagingOptions")[0], "vs0"));
    EXPECT_FLOAT_EQ(stRange.stBrightness.fMax, 100.0f);
    EXPECT_EQ(stRange.u32BlcLevelFlag, 1u);
    EXPECT_EQ(stCap.u32BlcFlag, 1u);
    // The mask joins mode values: 1 stands for OFF and 2 for ON, as the settings tests below read
    // and send them, so both together give 3.
    EXPECT_EQ(stCap.u32BlcModeMask, 3u);
    /* AUTO, MANUAL and the private modes 1, 3, 4 (mode 0 is not offered). */
    EXPECT_EQ(stCap.u32ExpModeMask, 4u | 2u | 1u | 8u | 16u);
    EXPECT_EQ(stCap.u32ExpTimeLimitFlag, 1u);
    // For the shortest time allowed the codes run the other way round from the times: the low code
    // 8 belongs to the longest time in the range and the high code 21 to the shortest.
    EXPECT_EQ(stCap.u32MinExpTimeCodeLow, 8u);   /* 33333.33 µs: 1/30 s */
    EXPECT_EQ(stCap.u32MinExpTimeCodeHigh, 21u); /* 125 µs: 1/8000 s */
    EXPECT_EQ(stCap.u32MaxExpTimeCodeLow, 1u);
    EXPECT_EQ(stCap.u32IrisFlag, 1u);
    EXPECT_EQ(stCap.u32IrisWinMin, 0u);
    EXPECT_EQ(stCap.u32IrisWinMax, 100u);
    EXPECT_EQ(stRange.u32MinIrisWinMin, 0u);
    EXPECT_EQ(stRange.u32MinIrisWinMax, 100u);
    EXPECT_EQ(stCap.u32GainLimitFlag, 1u);
    EXPECT_EQ(stCap.u32MaxGainMax, 100u);
    // One bit per filter mode: 1 | 2 | 4. AUTO is the 4, as the change sent with day/night mode 4
    // shows further down.
    EXPECT_EQ(stCap.u32IrCutModeMask, 7u);
    EXPECT_EQ(stCap.u32BoundaryOffsetFlag, 1u);
    EXPECT_EQ(stCap.u32ResponseTimeFlag, 1u);
    EXPECT_EQ(stCap.u32ResponseTimeMin, 0u);
    // The camera's 60 replaces the 3 that the init call had put here, so this value proves that
    // the option was read.
    EXPECT_EQ(stCap.u32ResponseTimeMax, 60u);
    EXPECT_EQ(stCap.u32WdrLevelFlag, 1u);
    // AUTO counts as 1 and MANUAL as 2, which together give 3. Private modes would add higher
    // bits.
    EXPECT_EQ(stCap.u32WhiteBalanceModeMask, 3u);
    EXPECT_FLOAT_EQ(stRange.stRedGain.fMax, 254.0f);
    EXPECT_EQ(stCap.u32DefogModeMask, 7u);
    EXPECT_EQ(stCap.u32DefogLevelFlag, 1u);
    EXPECT_EQ(stCap.u32NoiseReductionFlag, 1u);
    EXPECT_EQ(stCap.u32PlusOptionsFlag, 1u);
    EXPECT_EQ(stCap.u32PlusLevelFlag, 1u);
    EXPECT_EQ(stCap.u32SlowShutterFlag, 1u);
    EXPECT_EQ(stCap.u32SlowShutterCodeLow, 1u);
    EXPECT_EQ(stCap.u32SlowShutterCodeHigh, 8u);
    // The private mode 0 is reported and left out of the mask, and the rest of the options are
    // still read.
    EXPECT_EQ(Log().Count("the Exposure mode:0 is not support"), 1u);
}

// Covers a camera without the private extension, and then the ways in which the ONVIF part itself
// can fail.
TEST_F(OnvifImaging, OptionsWithoutPrivateAnswerAndOddRanges)
{
    /* The private request fails: every ONVIF field is filled, the
     * plus-options flag keeps what the caller had. */
    UseScenario("fault GetImagingOptions Refused\n" +
                Body("GetOptions", std::string("<timg:GetOptionsResponse") + kTimg +
                                       "><timg:ImagingOptions><tt:Brightness><tt:Min>0</tt:Min><tt:Max>10</tt:Max>"
                                       "</tt:Brightness><tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:MinIris><tt:Min>-10"
                                       "</tt:Min><tt:Max>-10</tt:Max></tt:MinIris><tt:Iris><tt:Min>-10</tt:Min><tt:Max>"
                                       "-10</tt:Max></tt:Iris></tt:Exposure><tt:WhiteBalance><tt:Mode>AUTO</tt:Mode>"
                                       "</tt:WhiteBalance></timg:ImagingOptions></timg:GetOptionsResponse>"));
    OAG_ONVIF_IMAGING_RANGE_S stRange = {};
    OAG_ONVIF_IMAGING_CAP_S stCap = {};
    // Must be set by the caller, because the init call on the next line leaves this flag alone.
    // The later check for 0 would mean nothing otherwise.
    stCap.u32PlusOptionsFlag = 0;
    OAG_Onvif_Imaging_InitOptions(&stCap);
    ASSERT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stCap), 0u);
    EXPECT_TRUE(Log().Has("Failed to get plus options"));
    EXPECT_EQ(stCap.u32PlusOptionsFlag, 0u);
    EXPECT_FLOAT_EQ(stRange.stBrightness.fMax, 10.0f);
    // The answer names MANUAL and no other mode, so bit 2 stands alone. AUTO is not assumed when
    // the camera does not offer it.
    EXPECT_EQ(stCap.u32ExpModeMask, 2u);
    // The answer's iris of -10 to -10 has no width, which gives the 0-0 window instead of a
    // division by zero.
    EXPECT_EQ(stCap.u32MinIrisWinMin, 0u);
    EXPECT_EQ(stCap.u32MinIrisWinMax, 0u);
    EXPECT_EQ(stCap.u32IrisWinMax, 0u);
    EXPECT_EQ(stCap.u32WhiteBalanceModeMask, 1u);

    /* Answers without the options, a refused request, a bad argument. */
    UseScenario(Body("GetOptions", std::string("<timg:GetOptionsResponse") + kTimg + "/>"));
    // The exchange succeeds but holds no ImagingOptions, and that counts as a failure with 112,
    // the same code as a refused request.
    EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), nullptr, "vs0", "admin", "secret", &stRange, &stCap), 112u);
    EXPECT_TRUE(Log().Has("ImagingOptions field is empty"));
    UseScenario("fault GetOptions Refused\n");
    EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), "", "vs0", "admin", "secret", &stRange, &stCap), 112u);
    // With the private address empty, no private request goes out.
    EXPECT_TRUE(Sim().Requests("GetImagingOptions").empty());
    // An empty source token is a bad argument, so 102 comes back here and not the 112 that the
    // scenario's fault produces.
    EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), "", "", "admin", "secret", &stRange, &stCap), 102u);
}

/* -------------------------------------------------------------- settings */

TEST_F(OnvifImaging, SettingsReadThroughTheRanges)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    // Starts from the default answers with a clean request list, after the options read inside
    // DefaultRanges.
    UseScenario("");
    OAG_IMAGE_DISPLAY_S stDisp = {};
    OAG_IMAGE_ADVANCED_S stAdv = {};
    OAG_Onvif_Imaging_InitSettings(&stDisp, &stAdv);
    ASSERT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stDisp,
                                            &stAdv),
              0u);
    // Display values are scaled from the camera's range to a byte and cut off, not rounded: 50 of
    // 100 is 127.5 and gives 127, and the private 25 below is 63.75 and gives 63.
    EXPECT_EQ(stDisp.u8Brightness, 127);   /* 50 of 0-100 */
    EXPECT_EQ(stDisp.u8Saturation, 102);
    EXPECT_EQ(stDisp.u8PlusLevel, 63);     /* private 25 of 0-100 */
    EXPECT_EQ(stDisp.u8NoiseReduction, 51);
    EXPECT_EQ(stAdv.u32ExpCompMode, 2u);
    // The level is signed, so the middle of the camera's range is 0. The full level of 100 in the
    // backlight test reads as 100.
    EXPECT_EQ(stAdv.s32ExpCompLevel, 0);   /* the middle of its range */
    EXPECT_EQ(stAdv.u32ExpMode, 4u);       /* private mode 0 reads as AUTO */
    EXPECT_EQ(stAdv.u32ShutterMin, 21u);
    EXPECT_EQ(stAdv.u32ShutterMax, 7u);    /* 40000 µs = 1/25 s */
    EXPECT_EQ(stAdv.u32Shutter, 9u);
    EXPECT_EQ(stAdv.u32Gain, 30u);
    EXPECT_EQ(stAdv.u32Iris, 75u);         /* -6 of -24..0 */
    EXPECT_EQ(stAdv.u32IrisMin, 0u);
    EXPECT_EQ(stAdv.u32IrisMax, 100u);
    EXPECT_EQ(stAdv.bEnableSlowShutter, 1u);
    EXPECT_EQ(stAdv.u32MaxSlowShutter, 7u);
    EXPECT_EQ(stAdv.u32DayNightMode, 4u);
    EXPECT_EQ(stAdv.u32DayNightSense, 4u);
    EXPECT_EQ(stAdv.u32DayNightTime, 5u);
    EXPECT_EQ(stAdv.u32WdrMode, 2u);
    EXPECT_EQ(stAdv.u32WdrLevel, 5u);
    EXPECT_EQ(stAdv.u32WhiteBalanceMode, 2u);
    // Colour values are the camera's gain less 127. Over a range of 0-254 a gain of 127 therefore
    // reads as 0 and a gain of 254 as 127. The change of type 26 below sends the same values the
    // other way.
    EXPECT_EQ(stAdv.sRed, 0);
    EXPECT_EQ(stAdv.sBlue, 127);
    EXPECT_EQ(stAdv.u32DefogMode, 2u);
    EXPECT_EQ(stAdv.u32Sence, 3u);

    /* Brightness 255 over 0-100 goes out as 100.0 and 100.0 reads back as 255. */
    OAG_IMAGE_PARAM_S stParam = {};
    // The two ends of the scale have to survive a round trip, since a cut-off value would
    // otherwise drift down by one each time it is read and written again.
    stParam.stDisplay.u8Brightness = 255;
    stParam.u32ModifyType = OAG_IMAGE_MODIFY_BRIGHTNESS;
    UseScenario(Body("GetImagingSettings", Settings("<tt:Brightness>100</tt:Brightness>")));
    // Brightness is a plain ONVIF setting, so a missing private address and a missing
    // configuration token do not matter here.
    ASSERT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), nullptr, "vs0", nullptr, "admin", "secret", &stRange, &stParam),
              0u);
    auto vec = Sim().Requests("SetImagingSettings");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_TRUE(Has(vec[0], "<tt:Brightness>100</tt:Brightness>"));
    EXPECT_TRUE(Has(vec[0], "<timg:ForcePersistence>true</timg:ForcePersistence>"));
    // A change carries the one field named by the modify type. Other display values in the record,
    // which are zero here, must not reach the camera.
    EXPECT_FALSE(Has(vec[0], "Contrast"));
    // Cleared so that the 255 checked below can come from the read alone.
    stDisp.u8Brightness = 0;
    // Either record may be left out: the advanced one is null here, and the display one is null in
    // the next test.
    ASSERT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), nullptr, "vs0", "admin", "secret", &stRange, &stDisp, nullptr),
              0u);
    EXPECT_EQ(stDisp.u8Brightness, 255);
}

// Reads one answer per row, with a varying day/night boundary offset plus a boundary type and a
// response time that are not accepted, and checks that bad parts do not fail the whole read.
TEST_F(OnvifImaging, BoundaryOffsetAndBacklightReadings)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    // The offset from -1.0 to 1.0 becomes one of the sensitivities 1, 2, 4 and 8. Both 0.5 and 1.0
    // give 8. Rows with 99 lie outside the range and leave the seeded value standing, with one
    // line in the log.
    struct {
        const char *pszOffset;
        uint32_t u32Sense;
        const char *pszLog;
    } const kCases[] = {
        {"-1.0", 1, nullptr}, {"-0.5", 2, nullptr}, {"0.0", 4, nullptr}, {"0.5", 8, nullptr},
        {"1.0", 8, nullptr},  {"1.5", 99, "is more than 1.0"}, {"-1.5", 99, "is less than -1.0"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszOffset);
        FreshLog();
        UseScenario(Body("GetImagingSettings",
                         Settings(std::string("<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode><tt:Level>100</tt:Level>"
                                              "</tt:BacklightCompensation><tt:Extension><tt:Extension>"
                                              "<tt:IrCutFilterAutoAdjustment><tt:BoundaryType>Sensor</tt:BoundaryType>"
                                              "<tt:BoundaryOffset>") +
                                  c.pszOffset +
                                  "</tt:BoundaryOffset><tt:ResponseTime>P1D</tt:ResponseTime>"
                                  "</tt:IrCutFilterAutoAdjustment></tt:Extension></tt:Extension>")));
        OAG_IMAGE_ADVANCED_S stAdv = {};
        // 99 is not a sensitivity the conversion yields, so it marks a field that was not written.
        stAdv.u32DayNightSense = 99;
        // P1D is a valid duration but is not accepted as a response time, so this 3 has to be
        // found unchanged afterwards.
        stAdv.u32DayNightTime = 3;
        ASSERT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stRange, nullptr, &stAdv),
                  0u);
        EXPECT_EQ(stAdv.u32DayNightSense, c.u32Sense);
        if (c.pszLog) {
            EXPECT_EQ(Log().Count(c.pszLog), 1u);
        }
        /* OFF reads as mode 1; its level (100 of 0-100) follows. */
        EXPECT_EQ(stAdv.u32ExpCompMode, 1u);
        // A backlight level is read even though the mode is OFF: 100 is the top of the camera's
        // 0-100 and the top of the signed scale.
        EXPECT_EQ(stAdv.s32ExpCompLevel, 100);
        EXPECT_EQ(stAdv.u32DayNightTime, 3u);
        EXPECT_EQ(Log().Count("the DayNight BoundaryType:Sensor is not support"), 1u);
        EXPECT_EQ(Log().Count("The response time:P1D of IrCut is error"), 1u);
    }
}

// Separates failures that cost the whole read from those that cost just a part of it.
TEST_F(OnvifImaging, SettingsAnswersThatFail)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    OAG_IMAGE_DISPLAY_S stDisp = {};
    OAG_IMAGE_ADVANCED_S stAdv = {};
    // Seeded to show that the three failing reads below write nothing into this field of the
    // record.
    stAdv.u32Gain = 77;
    UseScenario(Body("GetImagingSettings", std::string("<timg:GetImagingSettingsResponse") + kTimg + "/>"));
    EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stRange, &stDisp, &stAdv), 112u);
    EXPECT_TRUE(Log().Has("ImagingSettings field is empty"));
    // An unknown mode word makes the whole answer unreadable, so the result is 112 and not a
    // partly filled record.
    UseScenario(Body("GetImagingSettings", Settings("<tt:Exposure><tt:Mode>SEMI</tt:Mode></tt:Exposure>")));
    EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stRange, &stDisp, &stAdv), 112u);
    UseScenario("fault GetImagingSettings Refused\n");
    EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stRange, &stDisp, &stAdv), 112u);
    EXPECT_EQ(stAdv.u32Gain, 77u);
    /* A failed private read only loses the private values. */
    UseScenario("fault PlusGetImagingSettings Refused\n");
    EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stDisp,
                                            &stAdv),
              0u);
    // The ONVIF part was taken over despite the failed private read: the seeded 77 has become the
    // camera's 30, and the call still reports success. The log line is the sole sign of the loss.
    EXPECT_EQ(stAdv.u32Gain, 30u);
    EXPECT_TRUE(Log().Has("Failed to get plus image seting"));
    /* Ranges never read: display bytes are left alone. */
    OAG_ONVIF_IMAGING_RANGE_S stEmpty = {};
    // An all-zero range has no width to scale by. The byte keeps its 9 although the camera did
    // send a brightness.
    stDisp.u8Brightness = 9;
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stEmpty, &stDisp, nullptr), 0u);
    EXPECT_EQ(stDisp.u8Brightness, 9);
}

/* ------------------------------------------------------------------- set */

TEST_F(OnvifImaging, RefusedChangesSendNothing)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    // Loaded once, before the loop, so the two checks after the loop cover the requests of all
    // rows together.
    UseScenario("");
    // Types 0, 5 and 29 have no change behind them. Shutter codes 22 and 0 lie just outside 1-21.
    // Exposure mode 3 is refused because the modes are single bits and 3 has two of them set.
    struct {
        uint32_t u32Type, u32ExpMode, u32ShutterMin, u32ShutterMax;
        uint32_t u32Ret;
        const char *pszLog;
    } const kCases[] = {
        {5, 4, 21, 1, 102, "Failed to set imaging, modify type:5 is error"},
        {0, 4, 21, 1, 102, "Failed to set imaging, modify type:0 is error"},
        {29, 4, 21, 1, 102, "Failed to set imaging, modify type:29 is error"},
        {13, 4, 22, 1, 102, "The Exposure time:22 is undefined."},
        /* Two refused codes: the first refusal's code. */
        {13, 4, 22, 0, 102, "The Exposure time:0 is undefined."},
        {9, 3, 21, 1, 102, "exposure mode:3 is invalid"},
        {20, 4, 21, 1, 102, "BacklightCompensation mode:0 is error"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.u32Type);
        FreshLog();
        // Zeroed and not filled by the init call: the last row needs the backlight mode to be 0,
        // which is not a valid mode.
        OAG_IMAGE_PARAM_S stParam = {};
        stParam.u32ModifyType = c.u32Type;
        stParam.stAdvanced.u32ExpMode = c.u32ExpMode;
        stParam.stAdvanced.u32ShutterMin = c.u32ShutterMin;
        stParam.stAdvanced.u32ShutterMax = c.u32ShutterMax;
        EXPECT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), Plus().c_str(), "vs0", "vsc0", "admin", "secret", &stRange,
                                                &stParam),
                  c.u32Ret);
        EXPECT_EQ(Log().Count(c.pszLog), 1u);
    }
    EXPECT_TRUE(Sim().Requests("SetImagingSettings").empty());
    EXPECT_TRUE(Sim().Requests("PlusSetImagingSettings").empty());
}

// An exposure change is built around its mode. The mode decides which service is addressed and
// which neighbouring fields go along, so AUTO carries limits and MANUAL carries fixed values.
TEST_F(OnvifImaging, ExposureSentAsItsModeWhole)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    OAG_IMAGE_PARAM_S stParam = {};
    // Supplies the values that the test does not set: shutter limits 21 and 1, which go out as 125
    // and 166666.672 µs, and the manual shutter code behind the expected 20000 µs.
    OAG_Onvif_Imaging_InitSettings(&stParam.stDisplay, &stParam.stAdvanced);
    stParam.stAdvanced.u32GainMax = 40;
    // 50 on the hundred scale is -24 + 0.5 * 24 = -12, the MinIris expected in the AUTO row.
    stParam.stAdvanced.u32IrisMin = 50;
    stParam.stAdvanced.u32Gain = 12;
    // 25 gives -24 + 0.25 * 24 = -18. It is scaled over the full 0-100 and not over the 50-100
    // limits set above.
    stParam.stAdvanced.u32Iris = 25;
    // Modes 4 and 2 go to the ONVIF service as AUTO and MANUAL. Modes 16 and 1 go to the private
    // one as 4 and 1. Type 8 changes the mode alone. The first row excludes "<tt:Gain>" with its
    // brackets because MinGain and MaxGain are wanted there, while bare names, as in the type 8
    // row, exclude the limits too.
    struct {
        uint32_t u32Mode, u32Type;
        const char *pszOp;
        std::vector<const char *> vecHas, vecNot;
    } const kCases[] = {
        {4, 12, "SetImagingSettings",
         {"<tt:Mode>AUTO</tt:Mode>", "<tt:MinExposureTime>125</tt:MinExposureTime>",
          "<tt:MaxExposureTime>166666.672</tt:MaxExposureTime>", "<tt:MinGain>0</tt:MinGain>",
          "<tt:MaxGain>40</tt:MaxGain>", "<tt:MinIris>-12</tt:MinIris>", "<tt:MaxIris>0</tt:MaxIris>"},
         {"<tt:ExposureTime>", "<tt:Iris>", "<tt:Gain>"}},
        {2, 10, "SetImagingSettings",
         {"<tt:Mode>MANUAL</tt:Mode>", "<tt:ExposureTime>20000</tt:ExposureTime>", "<tt:Iris>-18</tt:Iris>",
          "<tt:Gain>12</tt:Gain>"},
         {"MinExposureTime", "MinIris", "MinGain"}},
        {4, 8, "SetImagingSettings", {"<tt:Mode>AUTO</tt:Mode>"}, {"ExposureTime", "Iris", "Gain"}},
        {16, 9, "PlusSetImagingSettings",
         {"<tplt:Mode>4</tplt:Mode>", "<tplt:Iris>-18</tplt:Iris>",
          "<tplt:VideoSourceConfigurationToken>vsc0</tplt:VideoSourceConfigurationToken>"},
         {"ExposureTime", "Gain"}},
        {1, 15, "PlusSetImagingSettings", {"<tplt:Mode>1</tplt:Mode>", "<tplt:MaxGain>40</tplt:MaxGain>"},
         {"<tplt:Gain>"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.u32Mode) + "/" + std::to_string(c.u32Type));
        UseScenario("");
        stParam.stAdvanced.u32ExpMode = c.u32Mode;
        stParam.u32ModifyType = c.u32Type;
        ASSERT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), Plus().c_str(), "vs0", "vsc0", "admin", "secret",
                                                &stRange, &stParam),
                  0u);
        auto vec = Sim().Requests(c.pszOp);
        // Fatal on purpose: the loops below read vec[0], which must exist.
        ASSERT_EQ(vec.size(), 1u);
        for (const char *psz : c.vecHas)
            EXPECT_TRUE(Has(vec[0], psz)) << psz << "\n" << vec[0];
        for (const char *psz : c.vecNot)
            EXPECT_FALSE(Has(vec[0], psz)) << psz;
    }
}

// Sends one change per row from a single filled record. What changes between rows is the modify
// type and the white balance mode, so a value showing up in the wrong request would come from the
// builder and not from the input.
TEST_F(OnvifImaging, OtherChangesOnTheWire)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    OAG_IMAGE_PARAM_S stParam = {};
    OAG_Onvif_Imaging_InitSettings(&stParam.stDisplay, &stParam.stAdvanced);
    // 51 / 255 is 0.2, which a float prints as 0.200000003 with nine digits. The odd ending in the
    // table below is therefore expected.
    stParam.stDisplay.u8NoiseReduction = 51;
    stParam.stDisplay.u8PlusLevel = 255;
    stParam.stAdvanced.u32ExpCompMode = 2;
    stParam.stAdvanced.s32ExpCompLevel = 100;
    stParam.stAdvanced.u32WdrMode = 1;
    // 9 is sent as the top of the camera's range, level 100.
    stParam.stAdvanced.u32WdrLevel = 9;
    stParam.stAdvanced.u32DayNightMode = 4;
    // Sensitivity 2 is sent as offset -0.5, the reverse of the boundary table in the reading test.
    stParam.stAdvanced.u32DayNightSense = 2;
    stParam.stAdvanced.u32DayNightTime = 15;
    stParam.stAdvanced.u32DefogMode = 4;
    stParam.stAdvanced.u32Sence = 5;
    stParam.stAdvanced.bEnableSlowShutter = 1;
    // Code 7 is 1/25 s, sent as 40000 µs.
    stParam.stAdvanced.u32MaxSlowShutter = 7;
    // 127 + 127 = 254 for red and -127 + 127 = 0 for blue, the two ends of the gain range. Using
    // both ends also shows up a swap of the channels.
    stParam.stAdvanced.sRed = 127;
    stParam.stAdvanced.sBlue = -127;
    // Type 26 appears twice because its target depends on the white balance mode: 2 goes to the
    // ONVIF service as MANUAL, and 8 to the private service as Outdoor. Rows with a zero mode
    // concern other changes, for which this field does not count.
    struct {
        uint32_t u32Type, u32Wb;
        const char *pszOp;
        std::vector<const char *> vecHas;
    } const kCases[] = {
        {7, 0, "SetImagingSettings", {"<tt:NoiseReduction>", "<tt:Level>0.200000003</tt:Level>"}},
        {4, 0, "PlusSetImagingSettings", {"<tplt:PlusLevel>100</tplt:PlusLevel>"}},
        {20, 0, "SetImagingSettings", {"<tt:Mode>ON</tt:Mode>", "<tt:Level>100</tt:Level>"}},
        {22, 0, "SetImagingSettings", {"<tt:WideDynamicRange>", "<tt:Mode>OFF</tt:Mode>", "<tt:Level>100</tt:Level>"}},
        {24, 0, "SetImagingSettings",
         {"<tt:IrCutFilter>AUTO</tt:IrCutFilter>", "<tt:BoundaryType>Common</tt:BoundaryType>",
          "<tt:BoundaryOffset>-0.5</tt:BoundaryOffset>", "<tt:ResponseTime>PT15S</tt:ResponseTime>"}},
        {28, 0, "SetImagingSettings", {"<tt:Defogging>", "<tt:Mode>AUTO</tt:Mode>", "<tt:Level>1</tt:Level>"}},
        {19, 0, "PlusSetImagingSettings",
         {"<tplt:Enable>1</tplt:Enable>", "<tplt:MaxExposureTime>40000</tplt:MaxExposureTime>"}},
        {26, 2, "SetImagingSettings",
         {"<tt:Mode>MANUAL</tt:Mode>", "<tt:CrGain>254</tt:CrGain>", "<tt:CbGain>0</tt:CbGain>"}},
        {26, 8, "PlusSetImagingSettings",
         {"<tplt:Mode>Outdoor</tplt:Mode>", "<tplt:RedGain>254</tplt:RedGain>", "<tplt:BlueGain>0</tplt:BlueGain>"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.u32Type);
        UseScenario("");
        stParam.u32ModifyType = c.u32Type;
        stParam.stAdvanced.u32WhiteBalanceMode = c.u32Wb;
        ASSERT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), Plus().c_str(), "vs0", "vsc0", "admin", "secret",
                                                &stRange, &stParam),
                  0u);
        auto vec = Sim().Requests(c.pszOp);
        ASSERT_EQ(vec.size(), 1u);
        for (const char *psz : c.vecHas)
            EXPECT_TRUE(Has(vec[0], psz)) << psz << "\n" << vec[0];
    }
    /* Slow shutter 19 carries the longest time, 18 only the switch. */
    UseScenario("");
    stParam.u32ModifyType = 18;
    ASSERT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), Plus().c_str(), "vs0", "vsc0", "admin", "secret", &stRange,
                                            &stParam),
              0u);
    EXPECT_FALSE(Has(Sim().Requests("PlusSetImagingSettings")[0], "MaxExposureTime"));
    // Switching the slow shutter does not restate the exposure mode, so the mode the camera has is
    // left out of the request.
    EXPECT_FALSE(Has(Sim().Requests("PlusSetImagingSettings")[0], "<tplt:Mode>"));
}

// Whether a change is private depends on its type or on the mode it carries. Such a change needs
// both the private address and the configuration token, and without either of them it is refused
// with 113 and is not sent by way of ONVIF.
TEST_F(OnvifImaging, PrivateChangeWithoutPlusAddressIsRefused)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    // Types 4, 18 and 19 are private by themselves. Types 8 and 12 become so through exposure
    // modes 1 and 128, and type 25 through white balance mode 16. An "x" stands for the working
    // address, and both null and empty strings count as missing.
    struct {
        uint32_t u32Type, u32ExpMode, u32Wb;
        const char *pszPlus, *pszCfg;
    } const kCases[] = {
        {4, 4, 1, nullptr, "vsc0"}, {18, 4, 1, "", "vsc0"}, {19, 4, 1, "x", nullptr},
        {25, 4, 16, nullptr, nullptr}, {8, 1, 1, nullptr, "vsc0"}, {12, 128, 1, "x", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.u32Type);
        UseScenario("");
        FreshLog();
        OAG_IMAGE_PARAM_S stParam = {};
        // Filled with valid defaults, so that the missing address or token is what causes the
        // refusal.
        OAG_Onvif_Imaging_InitSettings(&stParam.stDisplay, &stParam.stAdvanced);
        stParam.u32ModifyType = c.u32Type;
        stParam.stAdvanced.u32ExpMode = c.u32ExpMode;
        stParam.stAdvanced.u32WhiteBalanceMode = c.u32Wb;
        std::string strPlus = c.pszPlus && c.pszPlus[0] == 'x' ? Plus() : std::string(c.pszPlus ? c.pszPlus : "");
        // Null is passed on as null and not as an empty string, so that both forms of a missing
        // address are exercised.
        EXPECT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), c.pszPlus ? strPlus.c_str() : nullptr, "vs0", c.pszCfg,
                                                "admin", "secret", &stRange, &stParam),
                  113u);
        EXPECT_EQ(Log().Count("OnvifPlusURL or VideoSourceConfigToken is empty."), 1u);
        EXPECT_TRUE(Sim().Requests("PlusSetImagingSettings").empty());
        EXPECT_TRUE(Sim().Requests("SetImagingSettings").empty());
    }
}

// The device asks for HTTP digest authentication. One change has to produce one challenge and one
// accepted answer to it.
TEST_F(OnvifImaging, DigestChallengeAnsweredNeverBasic)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    UseScenario("digest-http SetImagingSettings\n");
    OAG_IMAGE_PARAM_S stParam = {};
    stParam.u32ModifyType = OAG_IMAGE_MODIFY_CONTRAST;
    // Zero is a real value at the low end of the scale. The modify type, not the value, says that
    // contrast is to be sent.
    stParam.stDisplay.u8Contrast = 0;
    EXPECT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), "", "vs0", "", "admin", "secret", &stRange, &stParam), 0u);
    EXPECT_EQ(Sim().LogLines("CHALLENGE SetImagingSettings").size(), 1u);
    EXPECT_EQ(Sim().LogLines("HTTP-DIGEST-OK SetImagingSettings").size(), 1u);
    EXPECT_EQ(Sim().LogLines("AUTH-OK SetImagingSettings").size(), 1u);
    UseScenario("fault SetImagingSettings Refused\n");
    // The same call now meets a fault and reports 112, with the address in the log line.
    EXPECT_EQ(OAG_Onvif_Imaging_SetSettings(Img().c_str(), "", "vs0", "", "admin", "secret", &stRange, &stParam), 112u);
    EXPECT_TRUE(Log().Has("Failed to set imaging settings, ImagingURL:"));
}

/* ------------------------------------------------- iris, focus, scenes */

TEST_F(OnvifImaging, IrisStepsClampedToTheRange)
{
    // The range reaches down to -30, below the lowest step of -24, so the rows show the steps
    // themselves without clamping at the low end.
    OAG_ONVIF_IMAGING_RANGE_S stWide = {};
    stWide.stIris = {-30.0f, 0.0f};
    // A step goes to the next value on a fixed, uneven ladder and not by a fixed distance. From
    // -3, opening gives -1 and closing gives -4; from -19.5, closing gives -22. The ladder ends at
    // 0 and -24: -24 does not close further although the range would allow it, and -28 opens onto
    // -24.
    struct {
        bool bOpen;
        float fFrom, fTo;
    } const kSteps[] = {
        {true, -3.0f, -1.0f},   {true, -0.5f, 0.0f},    {true, 0.0f, 0.0f},    {true, -24.0f, -22.0f},
        {true, -28.0f, -24.0f}, {false, -3.0f, -4.0f},  {false, 0.5f, 0.0f},   {false, 0.0f, -1.0f},
        {false, -24.0f, -24.0f}, {false, -19.5f, -22.0f}, {false, -0.5f, -1.0f},
    };
    for (const auto &c : kSteps) {
        SCOPED_TRACE(std::to_string(c.fFrom) + (c.bOpen ? " open" : " close"));
        float f = c.fFrom;
        (c.bOpen ? __OAG_Onvif_Imaging_IncreaseIris : __OAG_Onvif_Imaging_DecreaseIris)(&stWide, &f);
        EXPECT_FLOAT_EQ(f, c.fTo);
    }
    // The same step from -19.5 gave -22 in the wide range. Here the camera's lower limit holds it
    // at -20.
    OAG_ONVIF_IMAGING_RANGE_S stNarrow = {};
    stNarrow.stIris = {-20.0f, 0.0f};
    float f = -19.5f;
    __OAG_Onvif_Imaging_DecreaseIris(&stNarrow, &f);
    EXPECT_FLOAT_EQ(f, -20.0f);
    /* Options never read: every step lands on 0. */
    OAG_ONVIF_IMAGING_RANGE_S stNone = {};
    // An unread range is 0 to 0, and clamping to it wins over the ladder in both directions.
    for (float fFrom : {-3.0f, -24.0f, 0.5f}) {
        f = fFrom;
        __OAG_Onvif_Imaging_DecreaseIris(&stNone, &f);
        EXPECT_FLOAT_EQ(f, 0.0f);
        f = fFrom;
        __OAG_Onvif_Imaging_IncreaseIris(&stNone, &f);
        EXPECT_FLOAT_EQ(f, 0.0f);
    }
    // A null value is reported in the log and otherwise ignored.
    __OAG_Onvif_Imaging_IncreaseIris(&stNone, nullptr);
    EXPECT_TRUE(Log().Has("Invalid input Param."));
}

// A step is a read followed by a write: the camera's present iris is fetched, moved along the
// ladder and sent back. A failed or incomplete read must therefore stop the write.
TEST_F(OnvifImaging, IrisStepOnTheCamera)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = DefaultRanges();
    UseScenario("");
    /* The camera's iris -6: one step open is -4, sent with the exposure's
     * mode, priority and window and nothing else. */
    ASSERT_EQ(OAG_Onvif_Imaging_SetIris(Img().c_str(), "vs0", "admin", "secret", 1, &stRange), 0u);
    auto vec = Sim().Requests("SetImagingSettings");
    ASSERT_EQ(vec.size(), 1u);
    for (const char *psz : {"<tt:Iris>-4</tt:Iris>", "<tt:Mode>AUTO</tt:Mode>", "<tt:Priority>LowNoise</tt:Priority>",
                            "<tt:Window", "<timg:ForcePersistence>true"})
        EXPECT_TRUE(Has(vec[0], psz)) << psz;
    // The limits and times that were read are not echoed. Sending them back would turn an iris
    // step into a change of the whole exposure.
    for (const char *psz : {"Brightness", "MinIris", "ExposureTime", "WhiteBalance", "Extension"})
        EXPECT_FALSE(Has(vec[0], psz)) << psz;
    /* No iris in the answer: nothing sent. */
    UseScenario(Body("GetImagingSettings", Settings("<tt:Exposure><tt:Mode>AUTO</tt:Mode></tt:Exposure>")));
    // An exposure without an iris value counts as nothing to do and returns 0. A caller cannot
    // tell this from a step that was carried out.
    EXPECT_EQ(OAG_Onvif_Imaging_SetIris(Img().c_str(), "vs0", "admin", "secret", 2, &stRange), 0u);
    EXPECT_TRUE(Sim().Requests("SetImagingSettings").empty());
    UseScenario(Body("GetImagingSettings", Settings("<tt:Brightness>1</tt:Brightness>")));
    // An answer with no exposure at all is a failure, 112, unlike the exposure without an iris
    // above.
    EXPECT_EQ(OAG_Onvif_Imaging_SetIris(Img().c_str(), "vs0", "admin", "secret", 2, &stRange), 112u);
    EXPECT_TRUE(Log().Has("Get image succeed, but the exposure field is null."));
    UseScenario("fault GetImagingSettings Refused\n");
    EXPECT_EQ(OAG_Onvif_Imaging_SetIris(Img().c_str(), "vs0", "admin", "secret", 2, &stRange), 112u);
    EXPECT_TRUE(Log().Has("Failed to get image setting., soaperror="));
    EXPECT_TRUE(Sim().Requests("SetImagingSettings").empty());

    /* The private iris (-3) closes to -4; everything else goes back as read. */
    UseScenario("");
    // Direction 0 closes. Unlike the ONVIF step, which sends the exposure alone, this write
    // returns the remaining private settings too, so the anti-flicker and hue values must come
    // back just as they were read.
    ASSERT_EQ(OAG_Onvif_Imaging_SetIrisPlus(Plus().c_str(), "vs0", "admin", "secret", 0, &stRange), 0u);
    vec = Sim().Requests("PlusSetImagingSettings");
    ASSERT_EQ(vec.size(), 1u);
    for (const char *psz : {"<tplt:Iris>-4</tplt:Iris>", "<tplt:PlusLevel>25</tplt:PlusLevel>",
                            "<tplt:AntiFlicker>2</tplt:AntiFlicker>", "<tplt:Hue>7</tplt:Hue>",
                            "<tplt:MaxExposureTime>40000</tplt:MaxExposureTime>"})
        EXPECT_TRUE(Has(vec[0], psz)) << psz;
    UseScenario(Body("PlusGetImagingSettings",
                     "<tpl:GetImagingSettingsResponse><tpl:ImagingSettings><tplt:PlusLevel>1</tplt:PlusLevel>"
                     "</tpl:ImagingSettings></tpl:GetImagingSettingsResponse>"));
    EXPECT_EQ(OAG_Onvif_Imaging_SetIrisPlus(Plus().c_str(), "vs0", "admin", "secret", 0, &stRange), 112u);
    EXPECT_TRUE(Log().Has("Get tpl image succeed, but the Exposure field is null."));
    EXPECT_TRUE(Sim().Requests("PlusSetImagingSettings").empty());
    EXPECT_EQ(OAG_Onvif_Imaging_SetIrisPlus("", "vs0", "admin", "secret", 0, &stRange), 102u);
}

// The range record doubles as a cache: u32FocusFlag marks that the move options were read, and
// later moves with the same record reuse the speeds instead of asking again.
TEST_F(OnvifImaging, FocusAsksItsOptionsOnce)
{
    OAG_ONVIF_IMAGING_RANGE_S stRange = {};
    UseScenario("");
    // Direction 1 takes the low end of the speed range and direction 2 the high end, which gives
    // -4 and 4 with the simulator's options.
    ASSERT_EQ(OAG_Onvif_Imaging_Move(Img().c_str(), &stRange, "vs0", "admin", "secret", 1), 0u);
    ASSERT_EQ(OAG_Onvif_Imaging_Move(Img().c_str(), &stRange, "vs0", "admin", "secret", 2), 0u);
    EXPECT_EQ(Sim().Requests("GetMoveOptions").size(), 1u);
    EXPECT_EQ(stRange.u32FocusFlag, 1u);
    auto vec = Sim().Requests("Move");
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_TRUE(Has(vec[0], "<tt:Speed>-4</tt:Speed>")) << vec[0];
    EXPECT_TRUE(Has(vec[1], "<tt:Speed>4</tt:Speed>"));
    EXPECT_FALSE(Has(vec[0], "Absolute"));

    /* A failed options request is asked again on the next move; the move
     * still goes, at 1.0 for an empty range. */
    OAG_ONVIF_IMAGING_RANGE_S stFresh = {};
    // The first options request is refused and the second one gets a range of -1 to 1, so the two
    // moves below run without options and then with them.
    UseScenario("fault-first GetMoveOptions 1 Refused\n" +
                Body("GetMoveOptions", std::string("<timg:GetMoveOptionsResponse") + kTimg +
                                           "><timg:MoveOptions><tt:Continuous><tt:Speed><tt:Min>-1</tt:Min><tt:Max>1"
                                           "</tt:Max></tt:Speed></tt:Continuous></timg:MoveOptions>"
                                           "</timg:GetMoveOptionsResponse>"));
    ASSERT_EQ(OAG_Onvif_Imaging_Move(Img().c_str(), &stFresh, "vs0", "admin", "secret", 2), 0u);
    // The flag stays 0 after the failure, and this is what makes the next move ask again.
    EXPECT_EQ(stFresh.u32FocusFlag, 0u);
    EXPECT_TRUE(Log().Has("Failed to soap_call___timg__GetMoveOptions"));
    ASSERT_EQ(OAG_Onvif_Imaging_Move(Img().c_str(), &stFresh, "vs0", "admin", "secret", 1), 0u);
    EXPECT_EQ(Sim().Requests("GetMoveOptions").size(), 2u);
    EXPECT_EQ(stFresh.u32FocusFlag, 1u);
    vec = Sim().Requests("Move");
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_TRUE(Has(vec[0], "<tt:Speed>1</tt:Speed>"));
    EXPECT_TRUE(Has(vec[1], "<tt:Speed>-1</tt:Speed>"));

    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Imaging_Stop(Img().c_str(), &stFresh, "vs0", "admin", "secret"), 0u);
    ASSERT_EQ(Sim().Requests("ImgStop").size(), 1u);
    EXPECT_TRUE(Has(Sim().Requests("ImgStop")[0], "<timg:VideoSourceToken>vs0<"));
    UseScenario("fault Move Refused\nfault ImgStop Refused\n");
    // The record's flag is already set by now, so the refusal met here is that of the move itself
    // and not of the options.
    EXPECT_EQ(OAG_Onvif_Imaging_Move(Img().c_str(), &stFresh, "vs0", "admin", "secret", 1), 112u);
    EXPECT_EQ(OAG_Onvif_Imaging_Stop(Img().c_str(), &stFresh, "vs0", "admin", "secret"), 112u);
    // Stop refuses a missing range record with 102.
    EXPECT_EQ(OAG_Onvif_Imaging_Stop(Img().c_str(), nullptr, "vs0", "admin", "secret"), 102u);
    EXPECT_TRUE(Log().Has("Invalid param"));
}

// Follows scenes in three directions: setting one by its code, reading the current one, and
// collecting the offered ones into a mask of the same codes.
TEST_F(OnvifImaging, ScenesNamesAndValues)
{
    /* Set: the row's value and name with the token just read. */
    struct {
        uint32_t u32Code;
        uint32_t u32Ret;
        const char *pszType, *pszName;
    } const kSets[] = {
        {256, 0, "0", "WDR"}, {8, 0, "3", "Plate"}, {2048, 0, "0", "Vivid"}, {3, 112, nullptr, nullptr},
        {4096, 112, nullptr, nullptr},
    };
    for (const auto &c : kSets) {
        SCOPED_TRACE(c.u32Code);
        UseScenario("");
        EXPECT_EQ(OAG_Onvif_Imaging_SetScene(Plus().c_str(), "vs0", "admin", "secret", c.u32Code), c.u32Ret);
        auto vec = Sim().Requests("SetCurrentSceneType");
        if (!c.pszType) {
            EXPECT_TRUE(vec.empty());
            // The message contains the code, so it can be told from that of the other refused row
            // without a fresh trap.
            EXPECT_TRUE(Log().Has("Scenetype:" + std::to_string(c.u32Code) + " is error"));
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        // The token comes from the camera's current scene, which is read before the change is
        // sent.
        EXPECT_TRUE(Has(vec[0], "<tpl:CurrentSceneToken>scene0</tpl:CurrentSceneToken>"));
        EXPECT_TRUE(Has(vec[0], std::string("<tpl:SceneType>") + c.pszType + "</tpl:SceneType>"));
        EXPECT_TRUE(Has(vec[0], std::string("<tpl:SceneName>") + c.pszName + "</tpl:SceneName>"));
    }

    auto fnCurrent = [](const std::string &strInner) {
        return Body("GetCurrentSceneType", "<tpl:GetCurrentSceneTypeResponse>" + strInner +
                                               "</tpl:GetCurrentSceneTypeResponse>");
    };
    // Type 3 is enough by itself and gives 1 << 3 = 8. Type 0 is shared, so its name decides, and
    // the match is case-sensitive: WDR gives 256 and wdr fails. An unknown type 9 and an answer
    // without the token fail as well and leave the code at 0.
    struct {
        std::string strInner;
        uint32_t u32Ret, u32Code;
    } const kGets[] = {
        {"<tpl:CurrentSceneToken>t</tpl:CurrentSceneToken><tpl:SceneType>0</tpl:SceneType><tpl:SceneName>WDR"
         "</tpl:SceneName>", 0, 256},
        {"<tpl:CurrentSceneToken>t</tpl:CurrentSceneToken><tpl:SceneType>3</tpl:SceneType>", 0, 8},
        {"<tpl:CurrentSceneToken>t</tpl:CurrentSceneToken><tpl:SceneType>0</tpl:SceneType><tpl:SceneName>wdr"
         "</tpl:SceneName>", 112, 0},
        {"<tpl:CurrentSceneToken>t</tpl:CurrentSceneToken><tpl:SceneType>9</tpl:SceneType>", 112, 0},
        {"<tpl:SceneType>1</tpl:SceneType>", 112, 0},
    };
    for (const auto &c : kGets) {
        SCOPED_TRACE(c.strInner);
        UseScenario(fnCurrent(c.strInner));
        uint32_t u32Code = 0;
        EXPECT_EQ(OAG_Onvif_Imaging_GetScene(Plus().c_str(), "vs0", "admin", "secret", &u32Code), c.u32Ret);
        EXPECT_EQ(u32Code, c.u32Code);
    }
    EXPECT_TRUE(Log().Has("the SceneType:wdr is undefined"));
    EXPECT_TRUE(Log().Has("CurrentSceneToken field is empty"));

    auto fnOptions = [](const std::string &strInner) {
        return Body("GetSceneTypeOptions", "<tpl:GetSceneTypeOptionsResponse>" + strInner +
                                               "</tpl:GetSceneTypeOptionsResponse>");
    };
    // Where names are given, they decide and the type is ignored: Standard (512) and Custom (1)
    // make 513, with nothing added for type 4. Without names, the types set their bits: 1 << 0
    // plus 1 << 7 is 129. Unknown entries are logged and skipped. An empty list fails and leaves
    // the seeded 7.
    struct {
        std::string strInner;
        uint32_t u32Ret, u32Mask;
        const char *pszLog;
    } const kOptions[] = {
        {"<tpl:SceneTypeOptions><tplt:SceneType>4</tplt:SceneType><tplt:SceneName>Standard</tplt:SceneName>"
         "<tplt:SceneName>Foo</tplt:SceneName><tplt:SceneName>Custom</tplt:SceneName></tpl:SceneTypeOptions>",
         0, 513, "the SceneType:Foo is undefined"},
        {"<tpl:SceneTypeOptions><tplt:SceneType>0</tplt:SceneType><tplt:SceneType>9</tplt:SceneType>"
         "<tplt:SceneType>7</tplt:SceneType></tpl:SceneTypeOptions>",
         0, 129, "the SceneType:9 is undefined"},
        {"<tpl:SceneTypeOptions/>", 112, 7, "SceneType num is 0"},
        {"", 112, 7, "SceneTypeOptions field is empty"},
    };
    for (const auto &c : kOptions) {
        SCOPED_TRACE(c.u32Mask);
        FreshLog();
        UseScenario(fnOptions(c.strInner));
        uint32_t u32Mask = 7;
        EXPECT_EQ(OAG_Onvif_Imaging_GetSceneOptions(Plus().c_str(), "vs0", "admin", "secret", &u32Mask), c.u32Ret);
        EXPECT_EQ(u32Mask, c.u32Mask);
        EXPECT_EQ(Log().Count(c.pszLog), 1u);
    }
}

// The reset goes through the private service, so a missing address is a bad argument, 102, while a
// refusal by the camera gives 112.
TEST_F(OnvifImaging, ResetToDefaults)
{
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Imaging_SetDefault(Plus().c_str(), "vs0", "admin", "secret"), 0u);
    ASSERT_EQ(Sim().Requests("SetImagingSettingDefault").size(), 1u);
    EXPECT_TRUE(Has(Sim().Requests("SetImagingSettingDefault")[0], "<tpl:VideoSourceToken>vs0<"));
    EXPECT_EQ(Sim().LogLines("AUTH-OK SetImagingSettingDefault").size(), 1u);
    UseScenario("fault SetImagingSettingDefault Refused\n");
    EXPECT_EQ(OAG_Onvif_Imaging_SetDefault(Plus().c_str(), "vs0", "admin", "secret"), 112u);
    EXPECT_TRUE(Log().Has("Failed to set default, OnvifPlusURL:"));
    EXPECT_EQ(OAG_Onvif_Imaging_SetDefault(nullptr, "vs0", "admin", "secret"), 102u);
}

/* ---------------------------------------------------------- privacy masks */

/* A camera mask as the private extension answers it. */
std::string Mask(const std::string &strToken, const std::vector<std::pair<const char *, const char *>> &vecPoints,
                 int s32Count = -1)
{
    // A negative count means that PointCount matches the points given. Another value lets a test
    // announce more points than it delivers.
    std::string str = "<tpl:PrivacyMask><tplt:VideoSource><tplt:VideoSourceToken>vs0</tplt:VideoSourceToken>"
                      "</tplt:VideoSource><tplt:Area><tplt:PointCount>" +
                      std::to_string(s32Count < 0 ? int(vecPoints.size()) : s32Count) + "</tplt:PointCount>";
    for (auto [pszX, pszY] : vecPoints)
        str += std::string("<tplt:Point x=\"") + pszX + "\" y=\"" + pszY + "\"/>";
    str += "</tplt:Area>";
    // An empty token leaves the element out altogether, which is how the test for a missing token
    // builds its mask.
    if (!strToken.empty())
        str += "<tplt:Token>" + strToken + "</tplt:Token>";
    return str + "</tpl:PrivacyMask>";
}

// The rectangle 1000,2000 to 5000,6000 on the 0-10000 grid, in camera coordinates from -1 to 1
// with y pointing up: 1000 / 5000 - 1 = -0.8 and 1 - 2000 / 5000 = 0.6. The order is top left,
// bottom left, bottom right, top right. The long decimals are the nearest floats.
const std::vector<std::pair<const char *, const char *>> kRectPoints = {
    {"-0.800000012", "0.600000024"}, {"-0.800000012", "-0.199999988"}, {"0", "-0.199999988"}, {"0", "0.600000024"}};

std::string Masks(const std::string &strInner)
{
    return "<tpl:GetPrivacyMasksResponse>" + strInner + "</tpl:GetPrivacyMasksResponse>";
}

// Converts a rectangle to four points and back, and then feeds points that lie outside the
// picture.
TEST_F(OnvifImaging, MaskRectangleAndPolygon)
{
    const OAG_PRIVACY_MASK_AREA_S stArea = {1, 1000, 2000, 5000, 6000};
    float afXY[8] = {};
    struct tt__Vector astPoints[4];
    // A point holds pointers to its coordinates, so the conversion writes through them into afXY:
    // entry 2i is the x of point i and entry 2i + 1 its y.
    for (int i = 0; i < 4; i++)
        astPoints[i] = {&afXY[2 * i], &afXY[2 * i + 1]};
    __Oag_Onvif_Mask_ConvertRect(&stArea, astPoints);
    const float afWant[8] = {-0.8f, 0.6f, -0.8f, -0.2f, 0.0f, -0.2f, 0.0f, 0.6f};
    for (int i = 0; i < 8; i++)
        EXPECT_NEAR(afXY[i], afWant[i], 1e-6) << i;
    OAG_PRIVACY_MASK_AREA_S stBack = {};
    __Oag_Onvif_Mask_ConvertPosition(astPoints, &stBack);
    // Not 1000: the float for -0.8 lies slightly below it and maps to just under 1000, which is
    // cut off to 999. The round trip can therefore lose one unit, and the tests that compare masks
    // below depend on that.
    EXPECT_EQ(stBack.u32TopLeftX, 999u);
    EXPECT_EQ(stBack.u32TopLeftY, 2000u);
    EXPECT_EQ(stBack.u32BottomRightX, 5000u);
    EXPECT_EQ(stBack.u32BottomRightY, 6000u);
    /* Points past the picture stay on its edge. */
    afXY[1] = -3.0f;
    afXY[4] = 2.5f;
    __Oag_Onvif_Mask_ConvertPosition(astPoints, &stBack);
    EXPECT_EQ(stBack.u32TopLeftY, 10000u);
    EXPECT_EQ(stBack.u32BottomRightX, 10000u);
}

// Mixes one good mask with several bad ones. The token is the index of the area, 0 to 3, and a bad
// mask is passed over without failing the read.
TEST_F(OnvifImaging, MasksReadFromTheCamera)
{
    UseScenario(Body("GetPrivacyMasks", Masks(Mask("1", kRectPoints) + Mask("7", kRectPoints) +
                      Mask("2", {{"0", "0"}, {"0", "0"}, {"0", "0"}, {"0", "0"}, {"0", "0"}}) + Mask("", kRectPoints) +
                      Mask("3", {}, 4))));
    OAG_PRIVACY_MASK_S stMask = {};
    // Seeded because the mask for area 3 announces four points and brings none. The area is
    // enabled, but its coordinates have to stay as they were.
    stMask.astArea[3].u32TopLeftX = 42;
    ASSERT_EQ(OAG_Onvif_Mask_GetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 0u);
    EXPECT_EQ(stMask.u32Enable, 1u);
    EXPECT_EQ(stMask.astArea[1].u8Enable, 1);
    EXPECT_EQ(stMask.astArea[1].u32TopLeftX, 999u);
    EXPECT_EQ(stMask.astArea[1].u32BottomRightY, 6000u);
    // Five points do not describe a rectangle, so this area is not switched on.
    EXPECT_EQ(stMask.astArea[2].u8Enable, 0);
    EXPECT_EQ(stMask.astArea[3].u8Enable, 1);
    EXPECT_EQ(stMask.astArea[3].u32TopLeftX, 42u);
    EXPECT_EQ(Log().Count("OAG the PrivacyMask Index:[7] is error."), 1u);
    EXPECT_EQ(Log().Count("OAG the PrivacyMask token is NULL."), 1u);
    EXPECT_EQ(Log().Count("invalid privacy mask position."), 1u);
    EXPECT_TRUE(Has(Sim().Requests("GetPrivacyMasks")[0], "<tpl:VideoSourceToken>vs0<"));
    EXPECT_EQ(Sim().LogLines("AUTH-OK GetPrivacyMasks").size(), 1u);

    UseScenario("fault GetPrivacyMasks Refused\n");
    EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 112u);
    // A failed read also clears the enable flag that the successful read above had set.
    EXPECT_EQ(stMask.u32Enable, 0u);
    EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "", &stMask), 102u);
}

// Setting masks reads the camera's masks first and sends just the differences: create for a new
// area, set for a moved one, delete for one no longer wanted.
TEST_F(OnvifImaging, MasksMadeEqualOneByOne)
{
    /* Record off: every camera mask goes, nothing is made. */
    UseScenario(Body("GetPrivacyMasks", Masks(Mask("0", kRectPoints) + Mask("2", kRectPoints))));
    OAG_PRIVACY_MASK_S stMask = {};
    // Area 1 is wanted but the record as a whole is off, and the overall switch wins.
    stMask.astArea[1] = {1, 1, 1, 2, 2};
    ASSERT_EQ(OAG_Onvif_Mask_SetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 0u);
    auto vecDel = Sim().Requests("DeletePrivacyMask");
    ASSERT_EQ(vecDel.size(), 2u);
    EXPECT_TRUE(Has(vecDel[0], "<tpl:Token>0</tpl:Token>"));
    EXPECT_TRUE(Has(vecDel[1], "<tpl:Token>2</tpl:Token>"));
    EXPECT_TRUE(Sim().Requests("CreatePrivacyMask").empty());
    EXPECT_EQ(Sim().LogLines("AUTH-OK DeletePrivacyMask").size(), 2u);

    /* Area 0 new, 1 equal to the camera's, 2 no longer wanted, 3 read back
     * one unit off (999), so moved again. */
    UseScenario(Body("GetPrivacyMasks", Masks(Mask("1", kRectPoints) + Mask("2", kRectPoints) + Mask("3", kRectPoints))));
    stMask.u32Enable = 1;
    stMask.astArea[0] = {1, 0, 0, 10000, 10000};
    // Written as 999 because that is what the camera's points read back as. Equality is judged on
    // the converted values, so no request is sent for this area.
    stMask.astArea[1] = {1, 999, 2000, 5000, 6000};
    stMask.astArea[2] = {0, 0, 0, 0, 0};
    stMask.astArea[3] = {1, 1000, 2000, 5000, 6000};
    ASSERT_EQ(OAG_Onvif_Mask_SetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 0u);
    auto vecNew = Sim().Requests("CreatePrivacyMask");
    ASSERT_EQ(vecNew.size(), 1u);
    EXPECT_TRUE(Has(vecNew[0], "<tplt:PointCount>4</tplt:PointCount>"));
    // The whole picture, 0 to 10000, becomes -1 to 1, with the top edge at y = 1 and the bottom
    // edge at y = -1.
    EXPECT_TRUE(Has(vecNew[0], "x=\"-1\" y=\"1\""));
    EXPECT_TRUE(Has(vecNew[0], "x=\"1\" y=\"-1\""));
    // A new mask is sent without a token. The request for the moved mask below has to carry the
    // camera's own.
    EXPECT_FALSE(Has(vecNew[0], "<tplt:Token>"));
    EXPECT_FALSE(Has(vecNew[0], "<tplt:Value>"));
    auto vecSet = Sim().Requests("SetPrivacyMask");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_TRUE(Has(vecSet[0], "<tplt:Token>3</tplt:Token>"));
    EXPECT_TRUE(Has(vecSet[0], "<tplt:Value>0</tplt:Value>"));
    EXPECT_TRUE(Has(vecSet[0], "x=\"-0.800000012\""));
    EXPECT_TRUE(Has(vecSet[0], "<tplt:VideoSourceToken>vs0</tplt:VideoSourceToken>"));
    vecDel = Sim().Requests("DeletePrivacyMask");
    ASSERT_EQ(vecDel.size(), 1u);
    EXPECT_TRUE(Has(vecDel[0], "<tpl:Token>2</tpl:Token>"));

    /* Failed area requests: the first failure's code, every area tried. */
    UseScenario(Body("GetPrivacyMasks", Masks(Mask("2", kRectPoints) + Mask("3", kRectPoints))) +
                "fault CreatePrivacyMask Refused\nfault DeletePrivacyMask Refused\n");
    // Creating area 0 fails and the call returns that 112, but it does not stop there: area 3
    // comes after the failures and is still moved.
    EXPECT_EQ(OAG_Onvif_Mask_SetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 112u);
    EXPECT_EQ(Sim().Requests("SetPrivacyMask").size(), 1u);
    EXPECT_TRUE(Log().Has("OAG create PrivacyMask failed VideoSourceToken:[vs0]."));
    EXPECT_TRUE(Log().Has("OAG delete PrivacyMask error Index:[2]."));

    /* The camera's masks unreadable: nothing changes. */
    UseScenario("fault GetPrivacyMasks Refused\n");
    EXPECT_EQ(OAG_Onvif_Mask_SetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 112u);
    // Without knowing what the camera has, creating masks could duplicate existing ones, so
    // nothing is sent after a failed read.
    EXPECT_TRUE(Sim().Requests("CreatePrivacyMask").empty());
}

// Reports whether rectangular masks can be used and how many. Mask type 0 is the rectangle, and it
// may stand anywhere in the camera's list.
TEST_F(OnvifImaging, MaskCapability)
{
    auto fnOptions = [](const std::string &strInner) {
        return Body("GetPrivacyMaskOptions",
                    "<tpl:GetPrivacyMaskOptionsResponse>" + strInner + "</tpl:GetPrivacyMaskOptionsResponse>");
    };
    // A maximum of 8 is reported as 4, the number of areas in use here. An answer without type 0
    // returns 0 but fills nothing, so a caller must look at the support field and not at the code
    // alone. A refusal gives 102 here, where the other refused requests give 112.
    struct {
        std::string strScenario;
        uint32_t u32Ret;
        uint8_t u8Support, u8Max;
        const char *pszLog;
    } const kCases[] = {
        {"", 0, 1, 4, nullptr},
        {fnOptions("<tpl:Options><tplt:MaximumNumber>8</tplt:MaximumNumber><tplt:MaskType>1</tplt:MaskType>"
                   "<tplt:MaskType>0</tplt:MaskType></tpl:Options>"),
         0, 1, 4, nullptr},
        {fnOptions("<tpl:Options><tplt:MaximumNumber>2</tplt:MaximumNumber><tplt:MaskType>1</tplt:MaskType>"
                   "</tpl:Options>"),
         0, 9, 9, "not support Rectangle privacy mask."},
        {fnOptions("<tpl:Options><tplt:MaximumNumber>2</tplt:MaximumNumber></tpl:Options>"), 0, 9, 9,
         "not support privacy mask."},
        {fnOptions(""), 0, 9, 9, "not support privacy mask."},
        {"fault GetPrivacyMaskOptions Refused\n", 102, 9, 9, "OAG GetPrivacyMaskOptions failed."},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.strScenario);
        FreshLog();
        UseScenario(c.strScenario);
        // The nines mark fields that were not written.
        OAG_PRIVACY_MASK_CAP_S stCap = {9, 9, {0, 0, 0, 0}};
        EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMaskCap(Plus().c_str(), "admin", "secret", "vs0", &stCap), c.u32Ret);
        EXPECT_EQ(stCap.u8Support, c.u8Support);
        EXPECT_EQ(stCap.u8MaxNum, c.u8Max);
        if (c.u8Support == 1) {
            EXPECT_FLOAT_EQ(stCap.afRange[0], -1.0f);
            EXPECT_FLOAT_EQ(stCap.afRange[3], 1.0f);
        }
        if (c.pszLog) {
            EXPECT_EQ(Log().Count(c.pszLog), 1u);
        }
    }
}

/* ---------------------------------------------------------- fisheye hooks */

TEST(OnvifFisheye, EmptyTableAnswersNotSupported)
{
    LogTrap stLog;
    int s32Chl = 0;
    OAG_IMAGE_PARAM_S stParam = {};
    // The hooks have different parameters, so captureless lambdas bring them to one function type
    // that a table can hold.
    struct {
        uint32_t (*pfnCall)(void *, OAG_IMAGE_PARAM_S *);
        const char *pszLog;
    } const kWrappers[] = {
        {[](void *, OAG_IMAGE_PARAM_S *) { return OAG_FISHEYE_IF_SetFishEyeIpcConfig(nullptr, nullptr); },
         "Not Support: SetFishEyeIpcConfig"},
        {[](void *, OAG_IMAGE_PARAM_S *) { return OAG_FISHEYE_IF_GetFishEyeIpcConfig(nullptr, nullptr); },
         "Not Support: GetFishEyeIpcConfig"},
        {[](void *pv, OAG_IMAGE_PARAM_S *p) { return OAG_FISHEYE_IF_ReFreshFishEyeAdvancedImage(&p->stAdvanced, pv); },
         "Not Support: ReFreshFishEyeAdvancedImage"},
        {[](void *pv, OAG_IMAGE_PARAM_S *) { return OAG_FISHEYE_IF_ReFreshFishEyeImageInfo(pv); },
         "Not Support: ReFreshFishEyeImageInfo"},
        {[](void *pv, OAG_IMAGE_PARAM_S *p) { return OAG_FISHEYE_IF_ReFreshFishEyeBasicImageInfo(pv, p); },
         "Not Support: ReFreshFishEyeBasicImageInfo"},
        {[](void *pv, OAG_IMAGE_PARAM_S *) { return OAG_FISHEYE_IF_ReFreshFishEyeIPCImageDefault(pv); },
         "Not Support: ReFreshFishEyeIPCImageDefault"},
    };
    for (const auto &c : kWrappers) {
        EXPECT_EQ(c.pfnCall(&s32Chl, &stParam), 113u);
        EXPECT_EQ(stLog.Count(c.pszLog), 1u);
    }
    /* One line per call, with the wrapper as the function. */
    EXPECT_EQ(OAG_FISHEYE_IF_ReFreshFishEyeImageInfo(&s32Chl), 113u);
    EXPECT_EQ(stLog.Count("OAG_FISHEYE_IF_ReFreshFishEyeImageInfo] (113) Not Support: ReFreshFishEyeImageInfo"), 2u);
    // Six calls from the table and the repeated one above make seven lines.
    EXPECT_EQ(stLog.Count("oag_onvif_fisheye_interface"), 7u);
    /* Options: 0, no line, the records untouched. */
    int aiRec[5] = {1, 2, 3, 4, 5};
    // This wrapper behaves differently from the six others: with no hook in place it returns
    // success without a log line, so the caller cannot tell from the code that nothing was filled.
    EXPECT_EQ(OAG_FISHEYE_IF_GetFishEyeIpcOptions("http://x", "u", "p", &aiRec[0], &aiRec[1], &aiRec[2], &aiRec[3],
                                                  &aiRec[4]),
              0u);
    EXPECT_EQ(aiRec[4], 5);
    // Still seven, so the options call has added no line.
    EXPECT_EQ(stLog.Count("Not Support"), 7u);
}

TEST(OnvifFisheye, FilledHookAnswersForItself)
{
    LogTrap stLog;
    OAG_FISHEYE_IF_FUNC_S *pstTable = OAG_FISHEYE_IF_Table();
    // The table is shared by the whole program. It is copied here and put back as the last step,
    // which is why the checks in between are EXPECT: a failing ASSERT would leave early and keep
    // the test's hooks installed.
    const OAG_FISHEYE_IF_FUNC_S stSaved = *pstTable;
    // Static because the hooks are plain function pointers. A lambda that captured these would not
    // convert to one.
    static void *s_pvSeen = nullptr;
    static uint32_t s_u32Ret = 0;
    pstTable->pfnReFreshFishEyeImageInfo = [](void *pv) {
        s_pvSeen = pv;
        return s_u32Ret;
    };
    pstTable->pfnGetFishEyeIpcOptions = [](const char *, const char *, const char *, void *pv1, void *, void *, void *,
                                           void *) {
        *static_cast<int *>(pv1) = 9;
        return 7u;
    };
    int s32Chl = 0, s32Rec = 0;
    // 113 is also the wrapper's own answer for an empty hook. Coming from a filled hook it has to
    // pass through unchanged and without the "Not Support" line.
    for (uint32_t u32Ret : {0u, 113u, 50001u}) {
        s_u32Ret = u32Ret;
        EXPECT_EQ(OAG_FISHEYE_IF_ReFreshFishEyeImageInfo(&s32Chl), u32Ret);
        EXPECT_EQ(s_pvSeen, &s32Chl);
    }
    EXPECT_EQ(OAG_FISHEYE_IF_GetFishEyeIpcOptions("a", "b", "c", &s32Rec, nullptr, nullptr, nullptr, nullptr), 7u);
    EXPECT_EQ(s32Rec, 9);
    EXPECT_EQ(stLog.Count("Not Support"), 0u);
    *pstTable = stSaved;
}

/* ------------------------------------------------------------ bad answers */

TEST_F(OnvifImaging, BadAnswersGetTheirCode)
{
    // 300 masks with tokens 0 to 4 give 60 of each, more than an 8-bit counter can hold. Token 4
    // is one past the last area, which explains the 60 error lines checked below.
    std::string strMany;
    for (int i = 0; i < 300; i++)
        strMany += Mask(std::to_string(i % 5), kRectPoints);
    std::string strNames, strWb;
    for (int i = 0; i < 300; i++) {
        strNames += "<tplt:SceneName>Custom</tplt:SceneName>";
        strWb += "<tplt:Mode>Locked</tplt:Mode>";
    }
    /* 300 masks (tokens 0-4), a short point list, points without values. */
    UseScenario(Body("GetPrivacyMasks",
                     Masks(strMany + Mask("3", {{"0", "0"}, {"0", "0"}}, 4) +
                           "<tpl:PrivacyMask><tplt:VideoSource><tplt:VideoSourceToken>v</tplt:VideoSourceToken>"
                           "</tplt:VideoSource><tplt:Area><tplt:PointCount>4</tplt:PointCount><tplt:Point/><tplt:Point/>"
                           "<tplt:Point/><tplt:Point/></tplt:Area><tplt:Token>2</tplt:Token></tpl:PrivacyMask>")));
    OAG_PRIVACY_MASK_S stMask = {};
    EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMasksInfo(Plus().c_str(), "admin", "secret", "vs0", &stMask), 0u);
    // Area 0 is still filled correctly, so neither the long list nor the broken masks at its end
    // disturb the good ones.
    EXPECT_EQ(stMask.astArea[0].u32TopLeftX, 999u);
    EXPECT_EQ(Log().Count("OAG the PrivacyMask Index:[4] is error."), 60u);
    /* A scene name list longer than its 8-bit position: read up to the low byte. */
    UseScenario(Body("GetSceneTypeOptions", "<tpl:GetSceneTypeOptionsResponse><tpl:SceneTypeOptions>" + strNames +
                                                "</tpl:SceneTypeOptions></tpl:GetSceneTypeOptionsResponse>"));
    uint32_t u32Mask = 0;
    EXPECT_EQ(OAG_Onvif_Imaging_GetSceneOptions(Plus().c_str(), "vs0", "admin", "secret", &u32Mask), 0u);
    // 300 cut to its low byte is 44, and those 44 entries are all Custom, so the mask is the
    // single bit 1.
    EXPECT_EQ(u32Mask, 1u);
    /* 300 private white-balance modes. */
    UseScenario(Body("GetImagingOptions", "<tpl:GetImagingOptionsResponse><tpl:ImagingOptions><tplt:WhiteBalance>" +
                                              strWb + "</tplt:WhiteBalance></tpl:ImagingOptions>"
                                                      "</tpl:GetImagingOptionsResponse>"));
    OAG_ONVIF_IMAGING_RANGE_S stRange = {};
    OAG_ONVIF_IMAGING_CAP_S stCap = {};
    OAG_Onvif_Imaging_InitOptions(&stCap);
    EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(Img().c_str(), Plus().c_str(), "vs0", "admin", "secret", &stRange, &stCap), 0u);
    // The mode repeated 300 times sets the same bit each time, so the mask is 128 and does not
    // grow with the list.
    EXPECT_EQ(stCap.u32WhiteBalanceModeMask, 128u);
    /* Not XML, cut short, an unknown mode word, an empty body. */
    for (const char *pszRaw : {"this is not xml", "<timg:GetImagingSettingsResponse xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><timg:ImagingSettings><tt:Brightness>",
                               ""}) {
        SCOPED_TRACE(pszRaw);
        UseScenario(Body("GetImagingSettings", pszRaw));
        OAG_IMAGE_DISPLAY_S stDisp = {};
        EXPECT_EQ(OAG_Onvif_Imaging_GetSettings(Img().c_str(), "", "vs0", "admin", "secret", &stRange, &stDisp, nullptr),
                  112u);
        // The iris step starts by reading the settings, so the same unreadable answer makes it
        // fail as well.
        EXPECT_EQ(OAG_Onvif_Imaging_SetIris(Img().c_str(), "vs0", "admin", "secret", 1, &stRange), 112u);
    }
    UseScenario("drop GetCurrentSceneType\n");
    uint32_t u32Scene = 5;
    EXPECT_EQ(OAG_Onvif_Imaging_GetScene(Plus().c_str(), "vs0", "admin", "secret", &u32Scene), 112u);
    // The seeded 5 is unchanged: a lost answer does not reset the caller's scene.
    EXPECT_EQ(u32Scene, 5u);
    /* Nothing listens: every kind of call fails with its code. */
    const std::string strDead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/x";
    EXPECT_EQ(OAG_Onvif_Imaging_GetOptions(strDead.c_str(), "", "vs0", "admin", "secret", &stRange, &stCap), 112u);
    // The missing record is refused with 102. The next call shows the same code for a device that
    // cannot be reached, so this function's code does not separate the two cases.
    EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMaskCap(strDead.c_str(), "admin", "secret", "vs0", nullptr), 102u);
    OAG_PRIVACY_MASK_CAP_S stMaskCap = {};
    EXPECT_EQ(OAG_Onvif_Mask_GetPrivacyMaskCap(strDead.c_str(), "admin", "secret", "vs0", &stMaskCap), 102u);
    EXPECT_EQ(OAG_Onvif_Imaging_SetDefault(strDead.c_str(), "vs0", "admin", "secret"), 112u);
}

} // namespace
