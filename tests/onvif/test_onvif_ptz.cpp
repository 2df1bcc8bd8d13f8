/*
 * The PTZ client against the device simulator: configuration reads into
 * the profile record, moves and zooms, presets (with the channel's preset
 * table, record 53), auxiliary commands, preset tours, and the private
 * extension's tracks, guard position and PTZ areas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cfg/cfg.h"
#include "src/frame/core_res.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/ptz/ptz_cfg.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifPtz = OnvifSimSuite;

/* A profile record as the device kinds leave it after a camera open. */
std::unique_ptr<OAG_ONVIF_PTZ_PROFILE_S> Profile(const std::string &strUrl)
{
    // The record starts zeroed, so token tables, the preset bitmap and the counters are empty and
    // a test adds just the slots it needs. The three ranges differ from one another, and zoom is
    // lopsided (-0.25 to 1), so a move that reads the wrong range or the wrong end gives a visibly
    // wrong number.
    auto p = std::make_unique<OAG_ONVIF_PTZ_PROFILE_S>();
    memset(p.get(), 0, sizeof(*p));
    snprintf(p->szProfileToken, sizeof(p->szProfileToken), "main");
    snprintf(p->szPtzAddr, sizeof(p->szPtzAddr), "%s", strUrl.c_str());
    snprintf(p->szNodeToken, sizeof(p->szNodeToken), "node0");
    p->fPanMin = -1.0f;
    p->fPanMax = 1.0f;
    p->fTiltMin = -0.5f;
    p->fTiltMax = 0.5f;
    p->fZoomMin = -0.25f;
    p->fZoomMax = 1.0f;
    // Moves send this text as their Timeout, which the move test checks as PT60S.
    snprintf(p->szTimeoutMax, sizeof(p->szTimeoutMax), "PT60S");
    // The channel number selects the preset table record that goto and remove look up; the preset
    // table test replaces it with 3.
    p->u32ChlNum = 1;
    return p;
}

// A plain substring search, so the patterns carry their delimiters: "ptz0<" cannot be satisfied by
// a longer token such as ptz01.
bool Has(const std::string &str, const std::string &strPart) { return str.find(strPart) != std::string::npos; }

/* The float value of attribute strAttr of the first element strElem. */
float Attr(const std::string &strReq, const std::string &strElem, const std::string &strAttr)
{
    // The element name is matched as a prefix, and only its first occurrence in the request is
    // looked at.
    size_t ulPos = strReq.find("<" + strElem);
    // NAN compares unequal to everything, so a missing element or attribute fails the float
    // checks, even those that expect 0.
    if (ulPos == std::string::npos)
        return NAN;
    size_t ulEnd = strReq.find('>', ulPos);
    // The leading space keeps a short name such as x from matching the tail of another attribute's
    // name.
    size_t ulAt = strReq.find(" " + strAttr + "=\"", ulPos);
    // A hit past the closing bracket belongs to a later element and counts as missing here.
    if (ulAt == std::string::npos || ulAt > ulEnd)
        return NAN;
    // The 3 skips the space, the equals sign and the opening quote: for x, the number starts 1 + 3
    // = 4 characters after ulAt. strtof then stops at the closing quote.
    return strtof(strReq.c_str() + ulAt + strAttr.size() + 3, nullptr);
}

// Preset numbers are 1-based and stored lowest bit first: number 1 is bit 0 of byte 0, number 9 is
// bit 0 of byte 1, number 256 is bit 7 of byte 31. The caller must not pass 0, because u32No - 1
// would wrap to a huge index.
bool Bit(const uint8_t *pu8Bits, uint32_t u32No) { return (pu8Bits[(u32No - 1) / 8] >> ((u32No - 1) % 8)) & 1u; }

// Fills one record through the calls in the order a camera open needs them: the configuration list
// yields the two tokens, which the options and node reads then use, and the single configuration
// adds the default speeds and timeout.
TEST_F(OnvifPtz, ConfigurationOptionsNodeAndDefaultsFillTheRecord)
{
    const std::string strUrl = Sim().Url("ptz_service");
    OAG_ONVIF_PTZ_CFG_REF_S stRef = {};
    ASSERT_EQ(OAG_Onvif_GetPtzConfigurations(strUrl.c_str(), "admin", "secret", &stRef), 0u);
    EXPECT_STREQ(stRef.szPtzCfgToken, "ptz0");
    EXPECT_STREQ(stRef.szPtzNodeToken, "node0");

    auto p = Profile("");
    // The ranges and tokens that Profile() put in are wiped again, so whatever is checked below
    // must have come from the calls under test.
    memset(p.get(), 0, sizeof(*p));
    ASSERT_EQ(OAG_Onvif_SetProfileToken("main", p.get()), 0u);
    ASSERT_EQ(OAG_Onvif_GetPtzConfigurationOptions(strUrl.c_str(), "admin", "secret", &stRef, p.get()), 0u);
    EXPECT_STREQ(p->szPtzAddr, strUrl.c_str());
    EXPECT_STREQ(p->szNodeToken, "node0");
    EXPECT_EQ(p->fPanMin, -1.0f);
    // The simulator's tilt range reaches 1, unlike the 0.5 that Profile() sets.
    EXPECT_EQ(p->fTiltMax, 1.0f);
    EXPECT_EQ(p->fZoomMax, 1.0f);
    EXPECT_STREQ(p->szTimeoutMin, "PT1S");
    EXPECT_STREQ(p->szTimeoutMax, "PT60S");
    EXPECT_EQ(p->u32OptionsValid, 1u);
    // The token in the request is the one the configurations read stored in stRef, which ties the
    // two calls together.
    EXPECT_TRUE(Has(Sim().Requests("PtzGetConfigurationOptions").at(0), "<tptz:ConfigurationToken>ptz0<"));

    ASSERT_EQ(OAG_Onvif_GetNode(strUrl.c_str(), "admin", "secret", &stRef, p.get()), 0u);
    EXPECT_EQ(p->u32MaxPresetNum, 255u);
    EXPECT_EQ(p->u32HomeSupported, 1u);

    /* DefaultPTZTimeout is read whole: PT1M30S is 90 s. */
    ASSERT_EQ(OAG_Onvif_GetPtzConfiguration(strUrl.c_str(), "admin", "secret", "ptz0", p.get()), 0u);
    EXPECT_EQ(p->fDefPanSpeed, 0.5f);
    EXPECT_EQ(p->fDefTiltSpeed, 0.25f);
    EXPECT_EQ(p->fDefZoomSpeed, 0.75f);
    EXPECT_EQ(p->u16DefTimeout, 90u);
    // With the simulator's stock configuration only entries 4 and 5 of the default space flags are
    // expected to be set; the index is printed when one differs.
    const uint32_t au32Flags[6] = {0, 0, 0, 0, 1, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(p->au32DefSpace[i], au32Flags[i]) << i;

    /* A node offering 300 presets is taken as 256. */
    UseScenario("body PtzGetNode " + Sim().WriteFile("node300.xml",
        "<tptz:GetNodeResponse><tptz:PTZNode token=\"node0\"><tt:MaximumNumberOfPresets>300</tt:MaximumNumberOfPresets>"
        "<tt:HomeSupported>false</tt:HomeSupported></tptz:PTZNode></tptz:GetNodeResponse>") + "\n");
    ASSERT_EQ(OAG_Onvif_GetNode(strUrl.c_str(), "admin", "secret", &stRef, p.get()), 0u);
    // 256 is also what the preset bitmap can hold: 32 bytes of 8 bits.
    EXPECT_EQ(p->u32MaxPresetNum, 256u);
    // The flag was 1 after the first node read, so this shows that a later read overwrites it with
    // false too.
    EXPECT_EQ(p->u32HomeSupported, 0u);
}

// Walks through answers that are well formed but incomplete, to pin down which fields are still
// written and which return code comes back: 100 for a refused or incomplete answer, 102 for an
// unusable argument.
TEST_F(OnvifPtz, ConfigurationAnswersWithPartsMissing)
{
    const std::string strUrl = Sim().Url("ptz_service");
    OAG_ONVIF_PTZ_CFG_REF_S stRef = {"ptz0", "node0", 0, 0};
    /* Ranges come before the time-out check and stay; the record is not valid. */
    UseScenario("body PtzGetConfigurationOptions " + Sim().WriteFile("opt_noto.xml",
        "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>"
        "<tt:ContinuousZoomVelocitySpace><tt:URI>z</tt:URI><tt:XRange><tt:Min>-2</tt:Min><tt:Max>2</tt:Max></tt:XRange>"
        "</tt:ContinuousZoomVelocitySpace></tt:Spaces></tptz:PTZConfigurationOptions>"
        "</tptz:GetConfigurationOptionsResponse>") + "\n");
    auto p = Profile("");
    // Cleared so that the zoom range and address found afterwards can only come from the failing
    // call.
    memset(p.get(), 0, sizeof(*p));
    // The answer has a zoom range but no PTZTimeout, so the call fails after it has already stored
    // the range and the service address. A caller must therefore go by u32OptionsValid and not by
    // the ranges being filled.
    EXPECT_EQ(OAG_Onvif_GetPtzConfigurationOptions(strUrl.c_str(), "admin", "secret", &stRef, p.get()), 100u);
    EXPECT_EQ(p->fZoomMax, 2.0f);
    EXPECT_EQ(p->u32OptionsValid, 0u);
    EXPECT_STREQ(p->szPtzAddr, strUrl.c_str());

    UseScenario("body PtzGetConfigurationOptions " + Sim().WriteFile("opt_nospace.xml",
        "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces/><tt:PTZTimeout><tt:Min>PT1S"
        "</tt:Min><tt:Max>PT9S</tt:Max></tt:PTZTimeout></tptz:PTZConfigurationOptions>"
        "</tptz:GetConfigurationOptionsResponse>") + "\n");
    // The reverse case: timeouts are present but Spaces is empty, and the record again stays not
    // valid.
    EXPECT_EQ(OAG_Onvif_GetPtzConfigurationOptions(strUrl.c_str(), "admin", "secret", &stRef, p.get()), 100u);
    EXPECT_EQ(p->u32OptionsValid, 0u);

    /* DefaultPTZTimeout in whole durations; a text that is not one leaves the value. */
    struct {
        // The row order matters, because all rows write into the same record. PT1H2M5S gives 3600
        // + 120 + 5 = 3725, and the last row, a bare 60 without the PT form, expects that 3725 to
        // be still there.
        const char *pszTimeout;
        uint16_t u16Want;
    } const kTimeouts[] = {{"PT5S", 5}, {"PT1M", 60}, {"PT1H2M5S", 3725}, {"60", 3725}};
    for (const auto &c : kTimeouts) {
        SCOPED_TRACE(c.pszTimeout);
        UseScenario("body PtzGetConfiguration " + Sim().WriteFile("cfg.xml",
            std::string("<tptz:GetConfigurationResponse><tptz:PTZConfiguration token=\"ptz0\"><tt:Name>n</tt:Name>"
                        "<tt:UseCount>1</tt:UseCount><tt:NodeToken>node0</tt:NodeToken><tt:DefaultPTZTimeout>") +
            c.pszTimeout + "</tt:DefaultPTZTimeout></tptz:PTZConfiguration></tptz:GetConfigurationResponse>") + "\n");
        // The call succeeds for the unreadable text as well; only the timeout field is left alone.
        EXPECT_EQ(OAG_Onvif_GetPtzConfiguration(strUrl.c_str(), "admin", "secret", "ptz0", p.get()), 0u);
        EXPECT_EQ(p->u16DefTimeout, c.u16Want);
    }
    UseScenario("fault PtzGetConfigurations Refused\n");
    EXPECT_EQ(OAG_Onvif_GetPtzConfigurations(strUrl.c_str(), "admin", "secret", &stRef), 100u);
    // An answer without a configuration is treated like a refusal, since there is no token to hand
    // on.
    UseScenario("body PtzGetConfigurations " + Sim().WriteFile("nocfg.xml", "<tptz:GetConfigurationsResponse/>") + "\n");
    EXPECT_EQ(OAG_Onvif_GetPtzConfigurations(strUrl.c_str(), "admin", "secret", &stRef), 100u);
    // The empty address gives 102, a different code from the 100 of a failed exchange.
    EXPECT_EQ(OAG_Onvif_GetPtzConfigurations("", "admin", "secret", &stRef), 102u);
}

// Every direction goes through one table of function pointers, and the velocities are read back
// from the request the simulator received.
TEST_F(OnvifPtz, MovesScaleTheSpeedToTheRangeEnds)
{
    using MoveFn = uint32_t (*)(OAG_ONVIF_PTZ_PROFILE_S *, const char *, const char *, uint32_t);
    /* Ranges: pan -1..1, tilt -0.5..0.5, zoom -0.25..1. */
    struct {
        // The expected velocity is the end of the range for that direction times speed / 9. Left
        // at 3 gives -1 * 3/9, up at 9 gives the full 0.5, and zoom out at 9 gives -0.25. Speed 0
        // sends zeros, and 18 is not clamped: 18/9 doubles pan to 2, outside the range.
        const char *pszName;
        MoveFn pfn;
        uint32_t u32Speed;
        float fPan, fTilt, fZoom;
    } const kCases[] = {
        {"left 3", OAG_Onvif_PtzMoveLeft, 3, -1.0f * (3.0f / 9.0f), 0, 0},
        {"right 9", OAG_Onvif_PtzMoveRight, 9, 1.0f, 0, 0},
        {"up 9", OAG_Onvif_PtzMoveUp, 9, 0, 0.5f, 0},
        {"down 9", OAG_Onvif_PtzMoveDown, 9, 0, -0.5f, 0},
        {"up-left 9", OAG_Onvif_PtzMoveUpLeft, 9, -1.0f, 0.5f, 0},
        {"up-right 9", OAG_Onvif_PtzMoveUpRight, 9, 1.0f, 0.5f, 0},
        {"down-left 9", OAG_Onvif_PtzMoveDownLeft, 9, -1.0f, -0.5f, 0},
        {"down-right 9", OAG_Onvif_PtzMoveDownRight, 9, 1.0f, -0.5f, 0},
        {"zoom in 9", OAG_Onvif_PtzZoomIn, 9, 0, 0, 1.0f},
        {"zoom out 9", OAG_Onvif_PtzZoomOut, 9, 0, 0, -0.25f},
        {"right 0", OAG_Onvif_PtzMoveRight, 0, 0, 0, 0},
        {"right 18", OAG_Onvif_PtzMoveRight, 18, 2.0f, 0, 0},
    };
    auto p = Profile(Sim().Url("ptz_service"));
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Applying a scenario, even an empty one, also starts a fresh request log; the count of
        // one move per row depends on it.
        UseScenario("");
        ASSERT_EQ(c.pfn(p.get(), "admin", "secret", c.u32Speed), 0u);
        auto vec = Sim().Requests("ContinuousMove");
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "x"), c.fPan);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "y"), c.fTilt);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tt:Zoom", "x"), c.fZoom);
        // No space attribute is sent on a move, which leaves the choice of velocity space to the
        // device's defaults.
        EXPECT_FALSE(Has(vec[0], "space="));
        // The timeout on the wire is the record's maximum and not its default timeout.
        EXPECT_TRUE(Has(vec[0], "<tptz:Timeout>PT60S<"));
        EXPECT_TRUE(Has(vec[0], "<tptz:ProfileToken>main<"));
    }
    /* Left at speed 3 over -1..1 is -0.333... in f32. */
    UseScenario("");
    ASSERT_EQ(OAG_Onvif_PtzMoveLeft(p.get(), "admin", "secret", 3), 0u);
    // A literal value checks the division independently of the table, whose expected value is
    // computed with the same 3/9 expression.
    EXPECT_NEAR(Attr(Sim().Requests("ContinuousMove").at(0), "tt:PanTilt", "x"), -0.3333333, 1e-6);

    // Stop names both axes in one request, so it ends a zoom as well as a pan or tilt.
    ASSERT_EQ(OAG_Onvif_PtzMoveStop(p.get(), "admin", "secret"), 0u);
    auto vecStop = Sim().Requests("Stop");
    ASSERT_EQ(vecStop.size(), 1u);
    EXPECT_TRUE(Has(vecStop[0], "<tptz:PanTilt>true<"));
    EXPECT_TRUE(Has(vecStop[0], "<tptz:Zoom>true<"));

    UseScenario("fault ContinuousMove Refused\nfault Stop Refused\n");
    EXPECT_EQ(OAG_Onvif_PtzMoveUp(p.get(), "admin", "secret", 5), 100u);
    EXPECT_EQ(OAG_Onvif_PtzMoveStop(p.get(), "admin", "secret"), 100u);
    // A null record is reported as 102 and not as the 100 of a refused request.
    EXPECT_EQ(OAG_Onvif_PtzMoveUp(nullptr, "admin", "secret", 5), 102u);
}

// Follows presets from the device's list into the record, then through creation and overwriting.
// Slots count from 0 while preset numbers and bitmap bits count from 1, so slot 5 is preset 6.
TEST_F(OnvifPtz, PresetListCreateAndOverwrite)
{
    const std::string strUrl = Sim().Url("ptz_service");
    std::string strMany = "<tptz:GetPresetsResponse>";
    // 300 presets, more than the 256 slots of the record, each with a token and nothing else.
    for (int i = 1; i <= 300; i++)
        strMany += "<tptz:Preset token=\"t" + std::to_string(i) + "\"/>";
    strMany += "</tptz:GetPresetsResponse>";
    UseScenario("body GetPresets " + Sim().WriteFile("presets300.xml", strMany) + "\n");
    auto p = Profile(strUrl);
    ASSERT_EQ(OAG_PTZ_GetPresetsForOnvif(strUrl.c_str(), "admin", "secret", p.get()), 0u);
    // The surplus 44 presets are dropped without an error, and the kept ones stay in the device's
    // order.
    EXPECT_EQ(p->u16PresetNum, 256u);
    EXPECT_STREQ(p->aszPresetToken[0], "t1");
    EXPECT_STREQ(p->aszPresetToken[255], "t256");
    for (uint32_t n = 1; n <= 256; n++)
        ASSERT_TRUE(Bit(p->au8PresetBits, n)) << n;
    // This variant writes only the bitmap, into 32 bytes that the caller provides.
    uint8_t au8Bits[32] = {0};
    ASSERT_EQ(OAG_Onvif_GetPresets(strUrl.c_str(), "main", "admin", "secret", au8Bits), 0u);
    // The last byte holds presets 249 to 256, so 0xFF shows that the bitmap is filled right to its
    // end.
    EXPECT_EQ(au8Bits[31], 0xFF);

    /* A full record creates nothing and sends nothing. */
    UseScenario("");
    // 99 is a marker: the failing call must leave the slot output untouched.
    uint8_t u8Slot = 99;
    EXPECT_EQ(OAG_Onvif_CreatePreset(strUrl.c_str(), "admin", "secret", p.get(), &u8Slot), 100u);
    EXPECT_TRUE(Sim().Requests("SetPreset").empty());
    EXPECT_EQ(u8Slot, 99u);

    /* The first preset of an empty record: slot 0, bit 1, a bare SetPreset. */
    auto q = Profile(strUrl);
    ASSERT_EQ(OAG_Onvif_CreatePreset(strUrl.c_str(), "admin", "secret", q.get(), &u8Slot), 0u);
    EXPECT_EQ(u8Slot, 0u);
    EXPECT_EQ(q->u16PresetNum, 1u);
    EXPECT_STREQ(q->aszPresetToken[0], "pnew");
    EXPECT_TRUE(Bit(q->au8PresetBits, 1));
    auto vec = Sim().Requests("SetPreset");
    ASSERT_EQ(vec.size(), 1u);
    // The pattern without the leading bracket matches an opening or a closing tag. A SetPreset
    // without a token asks the device to make a new preset and choose its token.
    EXPECT_FALSE(Has(vec[0], "PresetToken>"));
    EXPECT_FALSE(Has(vec[0], "PresetName"));

    /* Overwrite: the stored token refused, the retry names slot + 1. */
    UseScenario("fault-first SetPreset 1 No such preset\n");
    // Only the token is planted; neither the bit nor the count is set, so the checks below can
    // tell what the overwrite itself changes.
    snprintf(q->aszPresetToken[5], sizeof(q->aszPresetToken[5]), "old6");
    ASSERT_EQ(OAG_Onvif_SetPreset("admin", "secret", 5, q.get()), 0u);
    vec = Sim().Requests("SetPreset");
    // The scenario refuses just the first SetPreset. The first request names the stored token
    // old6, and the second names the preset number 6 for slot 5.
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_TRUE(Has(vec[0], "<tptz:PresetToken>old6<"));
    EXPECT_TRUE(Has(vec[1], "<tptz:PresetToken>6<"));
    // The token from the device's answer replaces old6, because later calls must use what the
    // device now knows.
    EXPECT_STREQ(q->aszPresetToken[5], "pnew");
    EXPECT_TRUE(Bit(q->au8PresetBits, 6));
    // An overwrite sets the bit but does not raise the count, which still stands at the one preset
    // created earlier.
    EXPECT_EQ(q->u16PresetNum, 1u);

    /* A free slot asks for a new preset; both refusals give 100. */
    UseScenario("");
    ASSERT_EQ(OAG_Onvif_SetPreset("admin", "secret", 7, q.get()), 0u);
    EXPECT_FALSE(Has(Sim().Requests("SetPreset").at(0), "PresetToken>"));
    UseScenario("fault SetPreset Refused\n");
    EXPECT_EQ(OAG_Onvif_SetPreset("admin", "secret", 9, q.get()), 100u);
    // Even for a free slot a refusal leads to a second attempt before the call gives up, and the
    // slot's token stays empty.
    EXPECT_EQ(Sim().Requests("SetPreset").size(), 2u);
    EXPECT_EQ(q->aszPresetToken[9][0], '\0');
    // The last valid slot is 255.
    EXPECT_EQ(OAG_Onvif_SetPreset("admin", "secret", 256, q.get()), 102u);
}

/* The channel's preset table (record 53) in a store of the suite's root. */
class PresetTable {
public:
    // Opens the configuration store for the lifetime of the object. The descriptors are registered
    // before Cfg_Init. The checks are EXPECT ones because googletest's fatal ASSERT macros cannot
    // be used in a constructor.
    PresetTable()
    {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pastDesc = PTZ_CfgDescs(&u32Num);
        EXPECT_EQ(Cfg_RegDescs(pastDesc, u32Num), 0u);
        EXPECT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    }
    // Runs on an early return from a failed ASSERT as well, so the store does not stay open for
    // the next test.
    ~PresetTable() { Cfg_DeInit(); }
    // Changes one slot by reading the channel's whole record, editing the entry and writing it
    // back, so that slots set earlier are kept.
    void Set(uint32_t u32Chl, uint32_t u32Slot, const char *pszToken) const
    {
        auto p = std::make_unique<CFG_PRESET_S>();
        memset(p.get(), 0, sizeof(*p));
        // The resource code tells the store which channel's record is meant. It has to be filled
        // after the memset, which would wipe it, and before the read.
        CORE_GetChlResCode(u32Chl, &p->stResCode);
        // The result is not checked: on the first Set for a channel there is no record to read,
        // and the zeroed one is used as the starting point.
        Cfg_Get(CFG_PRESET_CMD, p.get());
        // An empty token marks the slot as unused; that is how the test builds a record that
        // exists but has no preset at the slot.
        p->astEntry[u32Slot].u32Status = pszToken[0] ? 1 : 0;
        p->astEntry[u32Slot].u32PresetNo = u32Slot + 1;
        snprintf(p->astEntry[u32Slot].szToken, sizeof(p->astEntry[u32Slot].szToken), "%s", pszToken);
        EXPECT_EQ(Cfg_Set(CFG_PRESET_CMD, p.get()), 0u);
    }
};

// Shows which of two token sources counts. The profile record and the channel's preset table are
// given different contents, and goto and remove must go by the table.
TEST_F(OnvifPtz, GotoAndRemoveTakeTheTokenFromThePresetTable)
{
    // Must outlive all goto and remove calls below, since they read the store it opens.
    PresetTable stTable;
    auto p = Profile(Sim().Url("ptz_service"));
    p->u32ChlNum = 3;
    // The profile has a token at slot 4, while the table will have none there.
    snprintf(p->aszPresetToken[4], sizeof(p->aszPresetToken[4]), "camtok5");
    p->u16PresetNum = 2;

    /* No record for the channel yet: the store refuses. */
    EXPECT_EQ(OAG_Onvif_GotoPreset(p.get(), "admin", "secret", 4), 100u);
    stTable.Set(3, 4, "");
    stTable.Set(3, 6, "tbl7");
    // 112 means that the channel's record was read but the slot has no token, as opposed to 100
    // when there is no record at all. Nothing is sent in either case.
    EXPECT_EQ(OAG_Onvif_GotoPreset(p.get(), "admin", "secret", 4), 112u);
    EXPECT_EQ(OAG_Onvif_RemovePreset("admin", "secret", 4, p.get()), 112u);
    EXPECT_TRUE(Sim().Requests("GotoPreset").empty());
    EXPECT_TRUE(Sim().Requests("RemovePreset").empty());
    // A remove that fails leaves the profile's token in place.
    EXPECT_STREQ(p->aszPresetToken[4], "camtok5");

    ASSERT_EQ(OAG_Onvif_GotoPreset(p.get(), "admin", "secret", 6), 0u);
    auto vec = Sim().Requests("GotoPreset");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_TRUE(Has(vec[0], "<tptz:PresetToken>tbl7<"));
    // A goto carries a speed too: the upper ends of the profile's ranges, 1 for pan, 0.5 for tilt
    // and 1 for zoom.
    EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "x"), 1.0f);
    EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "y"), 0.5f);
    EXPECT_FLOAT_EQ(Attr(vec[0], "tt:Zoom", "x"), 1.0f);

    /* Another channel's table is not this one's. */
    p->u32ChlNum = 4;
    EXPECT_EQ(OAG_Onvif_GotoPreset(p.get(), "admin", "secret", 6), 100u);
    p->u32ChlNum = 3;

    // Filled so that the remove has something to clear in the profile; the token it sends comes
    // from the table.
    snprintf(p->aszPresetToken[6], sizeof(p->aszPresetToken[6]), "tbl7");
    ASSERT_EQ(OAG_Onvif_RemovePreset("admin", "secret", 6, p.get()), 0u);
    EXPECT_TRUE(Has(Sim().Requests("RemovePreset").at(0), "<tptz:PresetToken>tbl7<"));
    EXPECT_EQ(p->aszPresetToken[6][0], '\0');
    // The count goes from 2 to 1, and the slot's token is emptied once the device has agreed.
    EXPECT_EQ(p->u16PresetNum, 1u);

    UseScenario("fault GotoPreset Refused\nfault RemovePreset Refused\n");
    // The 100 here is the device's refusal. An empty table slot would have given 112, so the
    // successful remove above left the table entry in place.
    EXPECT_EQ(OAG_Onvif_GotoPreset(p.get(), "admin", "secret", 6), 100u);
    EXPECT_EQ(OAG_Onvif_RemovePreset("admin", "secret", 6, p.get()), 100u);
    EXPECT_EQ(p->u16PresetNum, 1u);
}

// The command is sent only if the node's own list contains it, so each send starts by asking the
// device for the node.
TEST_F(OnvifPtz, AuxiliaryCommandsOnlyWhenTheNodeListsThem)
{
    auto p = Profile(Sim().Url("ptz_service"));
    ASSERT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "tt:Wiper|Off"), 0u);
    auto vec = Sim().Requests("SendAuxiliaryCommand");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_TRUE(Has(vec[0], "<tptz:AuxiliaryData>tt:Wiper|Off<"));
    // A single accepted command costs two node reads.
    EXPECT_EQ(Sim().Requests("PtzGetNode").size(), 2u);

    UseScenario("");
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "tt:Heater|On"), 100u);
    EXPECT_TRUE(Sim().Requests("SendAuxiliaryCommand").empty());

    /* Only the first ten commands of a node count. */
    std::string strNode = "<tptz:GetNodeResponse><tptz:PTZNode token=\"node0\"><tt:MaximumNumberOfPresets>8"
                          "</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>";
    // Twelve commands straddle the limit of ten: cmd10 is the last one accepted and cmd11 the
    // first refused.
    for (int i = 1; i <= 12; i++)
        strNode += "<tt:AuxiliaryCommands>cmd" + std::to_string(i) + "</tt:AuxiliaryCommands>";
    strNode += "</tptz:PTZNode></tptz:GetNodeResponse>";
    UseScenario("body PtzGetNode " + Sim().WriteFile("node12.xml", strNode) + "\n");
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "cmd10"), 0u);
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "cmd11"), 100u);
    // The one request is the one for cmd10; the refused cmd11 never reached the wire.
    EXPECT_EQ(Sim().Requests("SendAuxiliaryCommand").size(), 1u);

    UseScenario("body PtzGetNode " + Sim().WriteFile("node0.xml",
        "<tptz:GetNodeResponse><tptz:PTZNode token=\"node0\"><tt:MaximumNumberOfPresets>8</tt:MaximumNumberOfPresets>"
        "<tt:HomeSupported>true</tt:HomeSupported></tptz:PTZNode></tptz:GetNodeResponse>") + "\n");
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "tt:Wiper|On"), 100u);
    UseScenario("fault PtzGetNode Refused\n");
    // If the node cannot be read, the command counts as not supported and is not sent.
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", "tt:Wiper|On"), 100u);
    EXPECT_TRUE(Sim().Requests("SendAuxiliaryCommand").empty());
    EXPECT_EQ(OAG_Onvif_SendAuxiliaryCommand(p.get(), "admin", "secret", nullptr), 102u);
}

// Covers how the stay time limits of a tour are read and what stands in for them when the device
// gives none or an unreadable one. All limits are in seconds.
TEST_F(OnvifPtz, TourOptionsStayBounds)
{
    const std::string strUrl = Sim().Url("ptz_service");
    struct {
        // The fourth row has a readable minimum of 7 and an unreadable maximum, and expects 7 + 30
        // = 37. Without any StayTime element the limits are 1 and 30.
        const char *pszName, *pszStay; /* StayTime element, or none */
        uint16_t u16Min, u16Max;
    } const kCases[] = {
        {"durations", "<tt:Min>PT10S</tt:Min><tt:Max>PT5M</tt:Max>", 10, 300},
        {"plain numbers", "<tt:Min>2</tt:Min><tt:Max>60</tt:Max>", 2, 60},
        {"minutes and seconds", "<tt:Min>PT1M30S</tt:Min><tt:Max>PT1H</tt:Max>", 90, 3600},
        {"unreadable max", "<tt:Min>PT7S</tt:Min><tt:Max>XPT5S</tt:Max>", 7, 37},
        {"no stay time", nullptr, 1, 30},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strBody = "<tptz:GetPresetTourOptionsResponse><tptz:Options><tt:AutoStart>true</tt:AutoStart>"
                              "<tt:StartingCondition/><tt:TourSpot><tt:PresetDetail/>";
        if (c.pszStay)
            strBody += std::string("<tt:StayTime>") + c.pszStay + "</tt:StayTime>";
        strBody += "</tt:TourSpot></tptz:Options></tptz:GetPresetTourOptionsResponse>";
        UseScenario("body GetPresetTourOptions " + Sim().WriteFile("touropt.xml", strBody) + "\n");
        OAG_ONVIF_PTZ_CAP_S stCap = {};
        // Two markers with opposite outcomes: u8Caller0 belongs to the caller and must survive the
        // call, while u8TrackNum must be reset to 0.
        stCap.u8Caller0 = 0xAA;
        stCap.u8TrackNum = 5;
        ASSERT_EQ(OAG_Onvif_GetPresetTourOptions(strUrl.c_str(), "main", "admin", "secret", &stCap), 0u);
        EXPECT_EQ(stCap.u16MinStay, c.u16Min);
        EXPECT_EQ(stCap.u16MaxStay, c.u16Max);
        EXPECT_EQ(stCap.u8TourSupport, 1u);
        EXPECT_EQ(stCap.u8TourSlots, 4u);
        EXPECT_EQ(stCap.u8Fixed8, 8u);
        EXPECT_EQ(stCap.u8TrackNum, 0u);
        EXPECT_EQ(stCap.u16PresetSlots, 256u);
        EXPECT_EQ(stCap.u8Caller0, 0xAA);
    }
    UseScenario("fault GetPresetTourOptions Refused\n");
    OAG_ONVIF_PTZ_CAP_S stCap = {};
    EXPECT_EQ(OAG_Onvif_GetPresetTourOptions(strUrl.c_str(), "main", "admin", "secret", &stCap), 100u);
}

// Feeds more tours and spots than the list keeps, then fetches single tours by number.
TEST_F(OnvifPtz, ToursReadCappedAtFourToursAndSixteenSpots)
{
    const std::string strUrl = Sim().Url("ptz_service");
    /* Six tours; the second has 40 spots, one of them a Home spot. */
    std::string strBody = "<tptz:GetPresetToursResponse>";
    for (int t = 0; t < 6; t++) {
        strBody += "<tptz:PresetTour token=\"tr" + std::to_string(t) + "\"><tt:Status><tt:State>Idle</tt:State>"
                   "</tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition/>";
        int s32Spots = t == 1 ? 40 : 1;
        for (int i = 0; i < s32Spots; i++) {
            // Spot index 3 points at the home position and has no preset token.
            std::string strDetail = i == 3 ? "<tt:Home>true</tt:Home>"
                                           : "<tt:PresetToken>s" + std::to_string(i) + "</tt:PresetToken>";
            // The stay time is the index plus one in seconds, so each kept spot has its own value;
            // index 4 gets a text that is not a duration.
            strBody += "<tt:TourSpot><tt:PresetDetail>" + strDetail + "</tt:PresetDetail><tt:StayTime>" +
                       (i == 4 ? std::string("XPT9S") : "PT" + std::to_string(i + 1) + "S") +
                       "</tt:StayTime></tt:TourSpot>";
        }
        strBody += "</tptz:PresetTour>";
    }
    strBody += "</tptz:GetPresetToursResponse>";
    UseScenario("body GetPresetTours " + Sim().WriteFile("tours6.xml", strBody) + "\n");
    auto pList = std::make_unique<OAG_ONVIF_PTZ_TOUR_LIST_S>();
    // The non-zero fill shows that the call sets the counts and strings itself and does not rely
    // on a cleared list.
    memset(pList.get(), 0xEE, sizeof(*pList));
    ASSERT_EQ(OAG_Onvif_GetPresetTours(strUrl.c_str(), "main", "admin", "secret", pList.get()), 0u);
    EXPECT_EQ(pList->u16TourNum, 4u);
    // Tour numbers are 1-based: array entry 3 is tour 4.
    EXPECT_EQ(pList->astTour[3].u32TourNo, 4u);
    EXPECT_STREQ(pList->astTour[3].szToken, "tr3");
    const OAG_ONVIF_PTZ_TOUR_S &stLong = pList->astTour[1];
    // This is the number of spots the device sent, not the number kept, which is capped at
    // sixteen. It must not be used as a loop bound over astSpot.
    EXPECT_EQ(stLong.u16SpotNum, 40u);
    EXPECT_STREQ(stLong.astSpot[0].szPresetToken, "s0");
    EXPECT_EQ(stLong.astSpot[0].u16SpotNo, 1u);
    EXPECT_EQ(stLong.astSpot[2].u16StaySec, 3u);
    EXPECT_EQ(stLong.astSpot[4].u16StaySec, 5u); /* unreadable: 5 */
    EXPECT_STREQ(stLong.astSpot[15].szPresetToken, "s15");
    EXPECT_EQ(stLong.astSpot[15].u16StaySec, 16u);

    /* One tour by number; a number beyond the list has no token. */
    UseScenario("");
    OAG_ONVIF_PTZ_TOUR_S stTour = {};
    // Tour number 1 is the first in the device's list, and the request carries that tour's token,
    // tour0.
    ASSERT_EQ(OAG_Onvif_GetPresetTour(strUrl.c_str(), "main", 1, "admin", "secret", &stTour), 0u);
    EXPECT_STREQ(stTour.szToken, "tour0");
    EXPECT_EQ(stTour.u16SpotNum, 2u);
    EXPECT_EQ(stTour.astSpot[1].u16StaySec, 60u);
    EXPECT_TRUE(Has(Sim().Requests("GetPresetTour").at(0), "<tptz:PresetTourToken>tour0<"));
    // Number 3 is within the four tours allowed but has no entry on the simulator, hence 100;
    // number 5 is out of range and gives 102.
    EXPECT_EQ(OAG_Onvif_GetPresetTour(strUrl.c_str(), "main", 3, "admin", "secret", &stTour), 100u);
    EXPECT_EQ(OAG_Onvif_GetPresetTour(strUrl.c_str(), "main", 5, "admin", "secret", &stTour), 102u);
}

// Writes a cruise into a tour slot twice. The first call has to create the tour, the second finds
// the slot's token and only modifies it.
TEST_F(OnvifPtz, CruiseCreatesWithGenericSpacesAndModifiesWithout)
{
    auto p = Profile(Sim().Url("ptz_service"));
    snprintf(p->aszPresetToken[0], sizeof(p->aszPresetToken[0]), "p1");
    snprintf(p->aszPresetToken[7], sizeof(p->aszPresetToken[7]), "p8");
    OAG_ONVIF_PTZ_CRUISE_S stCruise = {};
    stCruise.u32TourSlot = 2;
    stCruise.u32PointNum = 2;
    // Reading the row: preset slot 7 gives token p8, 10500 ms is cut to PT10S, and speed 9 of 9
    // gives the full pan range of 1.
    stCruise.astPoint[0] = {0, 7, 10500, 9};
    // Preset slot 0 gives token p1, and 999 ms is less than a whole second, so it is sent as PT0S.
    stCruise.astPoint[1] = {0, 0, 999, 3};

    /* An empty slot: create, read back, fill, modify. */
    ASSERT_EQ(OAG_Onvif_SetPresetTour("admin", "secret", &stCruise, p.get()), 0u);
    EXPECT_EQ(Sim().Requests("CreatePresetTour").size(), 1u);
    // The new tour is read back by the token the create returned, and the modify is built on that
    // answer.
    EXPECT_TRUE(Has(Sim().Requests("GetPresetTour").at(0), "<tptz:PresetTourToken>tour_new<"));
    EXPECT_STREQ(p->aszTourToken[2], "tour_new");
    EXPECT_EQ(p->u16TourNum, 1u);
    // The next slot equals the tour count, even though the tour sits in slot 2.
    EXPECT_EQ(p->u16NextTourSlot, 1u);
    auto vec = Sim().Requests("ModifyPresetTour");
    ASSERT_EQ(vec.size(), 1u);
    const std::string &strNew = vec[0];
    // Token, name and state come from the tour that was read back. The simulator answers with
    // tour0 whichever token was asked for, so this is not the tour_new kept in the slot.
    EXPECT_TRUE(Has(strNew, "token=\"tour0\""));
    EXPECT_TRUE(Has(strNew, "<tt:Name>first<"));
    EXPECT_TRUE(Has(strNew, "<tt:State>Idle<"));
    EXPECT_TRUE(Has(strNew, "<tt:AutoStart>true<"));
    EXPECT_TRUE(Has(strNew, "<tt:PresetToken>p8</tt:PresetToken><tt:Home>false</tt:Home><tt:PTZPosition/>"));
    EXPECT_TRUE(Has(strNew, "<tt:StayTime>PT10S<"));
    EXPECT_TRUE(Has(strNew, "<tt:StayTime>PT0S<"));
    EXPECT_FALSE(Has(strNew, ">p2<")); /* the camera's own spots are replaced */
    EXPECT_TRUE(Has(strNew, "space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace\""));
    EXPECT_TRUE(Has(strNew, "space=\"http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace\""));
    EXPECT_FLOAT_EQ(Attr(strNew, "tt:PanTilt", "x"), 1.0f);

    /* The slot now holds a token: modify that tour, speeds without spaces. */
    UseScenario("");
    ASSERT_EQ(OAG_Onvif_SetPresetTour("admin", "secret", &stCruise, p.get()), 0u);
    EXPECT_TRUE(Sim().Requests("CreatePresetTour").empty());
    EXPECT_TRUE(Has(Sim().Requests("GetPresetTour").at(0), "<tptz:PresetTourToken>tour_new<"));
    vec = Sim().Requests("ModifyPresetTour");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_FALSE(Has(vec[0], "space="));
    EXPECT_TRUE(Has(vec[0], "<tt:PresetToken>p1<"));
    // Modifying an existing tour leaves the count alone.
    EXPECT_EQ(p->u16TourNum, 1u);

    UseScenario("fault ModifyPresetTour Refused\n");
    EXPECT_EQ(OAG_Onvif_SetPresetTour("admin", "secret", &stCruise, p.get()), 100u);
    // Slots run from 0 to 3, so 4 is refused as an argument.
    stCruise.u32TourSlot = 4;
    EXPECT_EQ(OAG_Onvif_SetPresetTour("admin", "secret", &stCruise, p.get()), 102u);
}

// Checks the bookkeeping of the four tour slots as tours are created, started, stopped and
// removed.
TEST_F(OnvifPtz, TourCreateRunAndRemoveFollowTheSlots)
{
    const std::string strUrl = Sim().Url("ptz_service");
    auto p = Profile(strUrl);
    // A next slot of 4 means that the table is full, so the create fails without sending anything.
    p->u16NextTourSlot = 4;
    uint16_t u16Slot = 9;
    EXPECT_EQ(OAG_Onvif_CreatePresetTour(strUrl.c_str(), "admin", "secret", p.get(), &u16Slot), 100u);
    EXPECT_TRUE(Sim().Requests("CreatePresetTour").empty());

    p->u16NextTourSlot = 1;
    p->u16TourNum = 1;
    snprintf(p->aszTourToken[0], sizeof(p->aszTourToken[0]), "t0");
    ASSERT_EQ(OAG_Onvif_CreatePresetTour(strUrl.c_str(), "admin", "secret", p.get(), &u16Slot), 0u);
    EXPECT_EQ(u16Slot, 1u);
    EXPECT_STREQ(p->aszTourToken[1], "tour_new");
    EXPECT_EQ(p->u16TourNum, 2u);
    // Count and next slot move up together, and the new token lands in the slot that was next.
    EXPECT_EQ(p->u16NextTourSlot, 2u);

    /* An empty slot still starts with an empty token. */
    ASSERT_EQ(OAG_Onvif_StartPresetTour(p.get(), "admin", "secret", 3), 0u);
    ASSERT_EQ(OAG_Onvif_StopPresetTour(p.get(), "admin", "secret", 1), 0u);
    auto vec = Sim().Requests("OperatePresetTour");
    ASSERT_EQ(vec.size(), 2u);
    // An empty element can be written in two ways in XML; either one is accepted.
    EXPECT_TRUE(Has(vec[0], "<tptz:PresetTourToken></tptz:PresetTourToken>") || Has(vec[0], "<tptz:PresetTourToken/>"));
    EXPECT_TRUE(Has(vec[0], "<tptz:Operation>Start<"));
    EXPECT_TRUE(Has(vec[1], "<tptz:PresetTourToken>tour_new<"));
    EXPECT_TRUE(Has(vec[1], "<tptz:Operation>Stop<"));

    // Unlike start, remove refuses a slot without a token before any request is made.
    EXPECT_EQ(OAG_Onvif_RemovePresetTour("admin", "secret", 3, p.get()), 100u);
    EXPECT_TRUE(Sim().Requests("RemovePresetTour").empty());
    ASSERT_EQ(OAG_Onvif_RemovePresetTour("admin", "secret", 0, p.get()), 0u);
    EXPECT_TRUE(Has(Sim().Requests("RemovePresetTour").at(0), "<tptz:PresetTourToken>t0<"));
    EXPECT_EQ(p->aszTourToken[0][0], '\0');
    EXPECT_EQ(p->u16TourNum, 1u);
    // After slot 0 is removed the next slot is 1 and not the freed 0, although slot 1 still holds
    // tour_new.
    EXPECT_EQ(p->u16NextTourSlot, 1u);

    UseScenario("fault OperatePresetTour Refused\nfault RemovePresetTour Refused\n");
    EXPECT_EQ(OAG_Onvif_StartPresetTour(p.get(), "admin", "secret", 1), 100u);
    EXPECT_EQ(OAG_Onvif_RemovePresetTour("admin", "secret", 1, p.get()), 100u);
    // A refused remove keeps the token, so the tour can still be addressed.
    EXPECT_STREQ(p->aszTourToken[1], "tour_new");
}

// The order is part of the test: options, then the track list, then a create, because track
// commands need a token in the record and are refused with 102 until there is one.
TEST_F(OnvifPtz, TracksThroughThePrivateExtension)
{
    const std::string strExt = Sim().Url("ext");
    auto p = Profile(Sim().Url("ptz_service"));
    /* No track yet: commands are refused before any request. */
    EXPECT_EQ(OAG_Onvif_OperateTrack(strExt.c_str(), p.get(), 1, "admin", "secret", 0), 102u);
    ASSERT_EQ(OAG_Onvif_GetTrackOptions(strExt.c_str(), "admin", "secret", p.get()), 0u);
    EXPECT_EQ(p->u32TrackSupported, 1u);
    ASSERT_EQ(OAG_Onvif_GetTracks(strExt.c_str(), "admin", "secret", p.get()), 0u);
    EXPECT_EQ(p->u8TrackNum, 1u);
    EXPECT_STREQ(p->aszTrackToken[0], "track0");
    ASSERT_EQ(OAG_Onvif_CreateTrack(strExt.c_str(), "admin", "secret", p.get()), 0u);
    // The created track replaces the listed one in entry 0, and the commands below must use the
    // new token.
    EXPECT_STREQ(p->aszTrackToken[0], "track_new");

    struct {
        // Running and recording share one scheme: command 1 is sent as operation 0 and command 2
        // as operation 1. Other numbers, such as 3 or 0, return 100 without a request.
        bool bRecord;
        uint32_t u32Cmd, u32Ret;
        const char *pszOp;
    } const kCases[] = {
        {false, 1, 0, "<tpl:Operation>0<"}, {false, 2, 0, "<tpl:Operation>1<"}, {false, 3, 100, nullptr},
        {true, 1, 0, "<tpl:Operation>0<"},  {true, 2, 0, "<tpl:Operation>1<"},  {true, 0, 100, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.u32Cmd) + (c.bRecord ? " record" : " run"));
        UseScenario("");
        // Both functions have the same signature, so one call site serves the two halves of the
        // table.
        auto pfn = c.bRecord ? OAG_Onvif_TrackRecord : OAG_Onvif_OperateTrack;
        EXPECT_EQ(pfn(strExt.c_str(), p.get(), c.u32Cmd, "admin", "secret", 0), c.u32Ret);
        auto vec = Sim().Requests(c.bRecord ? "OperateTrackRecord" : "OperateTrack");
        if (!c.pszOp) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_TRUE(Has(vec[0], c.pszOp));
        EXPECT_TRUE(Has(vec[0], "<tpl:TrackToken>track_new<"));
    }
    UseScenario("body GetTrackOptions " + Sim().WriteFile("trk0.xml",
        "<tpl:GetTrackOptionsResponse><tpl:Options><tplt:MaximumNumberOfTracks>0</tplt:MaximumNumberOfTracks>"
        "</tpl:Options></tpl:GetTrackOptionsResponse>") + "\nfault GetTracks Refused\n");
    ASSERT_EQ(OAG_Onvif_GetTrackOptions(strExt.c_str(), "admin", "secret", p.get()), 0u);
    // A maximum of zero tracks is a valid answer that clears the flag set by the earlier options
    // read.
    EXPECT_EQ(p->u32TrackSupported, 0u);
    EXPECT_EQ(OAG_Onvif_GetTracks(strExt.c_str(), "admin", "secret", p.get()), 100u);
}

// Covers the guard position in both directions: index to target token when writing, token back to
// index when reading, and the supported modes and time range.
TEST_F(OnvifPtz, GuardTargetsModesAndTimes)
{
    const std::string strExt = Sim().Url("ext");
    auto p = Profile(Sim().Url("ptz_service"));
    // Guard indexes are 1-based, so these array entries are preset 2, tour 3 and track 1.
    snprintf(p->aszPresetToken[1], sizeof(p->aszPresetToken[1]), "p2");
    snprintf(p->aszTourToken[2], sizeof(p->aszTourToken[2]), "tour3");
    snprintf(p->aszTrackToken[0], sizeof(p->aszTrackToken[0]), "trk");
    struct {
        // Modes 0, 1 and 2 stand for preset, tour and track. For a preset, index 0 or a slot
        // without a token sends 4294967295 as the target. Indexes above 256 presets, 4 tours or 1
        // track, and mode 3, give 102 and send nothing.
        uint32_t u32Mode, u32Index, u32Ret;
        const char *pszMode, *pszTarget;
    } const kCases[] = {
        {0, 0, 0, "PresetGuard", "4294967295"}, {0, 2, 0, "PresetGuard", "p2"},
        {0, 5, 0, "PresetGuard", "4294967295"}, {1, 3, 0, "PresetTourGuard", "tour3"},
        {2, 1, 0, "TrackGuard", "trk"},         {2, 2, 102, nullptr, nullptr},
        {1, 5, 102, nullptr, nullptr},          {0, 257, 102, nullptr, nullptr},
        {3, 1, 102, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.u32Mode) + "/" + std::to_string(c.u32Index));
        UseScenario("");
        // The fields are enable, guard time in seconds, mode and index; 45 appears on the wire as
        // PT45S.
        OAG_ONVIF_PTZ_GUARD_S stGuard = {1, 45, c.u32Mode, c.u32Index};
        EXPECT_EQ(OAG_Onvif_SetPtzGuardInfo(strExt.c_str(), "admin", "secret", "main", p.get(), &stGuard), c.u32Ret);
        auto vec = Sim().Requests("SetPTZGuardInfo");
        if (!c.pszMode) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_TRUE(Has(vec[0], std::string("<tplt:GuardMode>") + c.pszMode + "<"));
        EXPECT_TRUE(Has(vec[0], std::string("<tplt:TargetToken>") + c.pszTarget + "<"));
        EXPECT_TRUE(Has(vec[0], "<tplt:GuardTime>PT45S<"));
        EXPECT_TRUE(Has(vec[0], "<tplt:Enabled>true<"));
    }

    /* Read back: mode text, target token to index, whole durations. */
    UseScenario("");
    OAG_ONVIF_PTZ_GUARD_S stGot = {};
    ASSERT_EQ(OAG_Onvif_GetPtzGuardInfo(strExt.c_str(), "admin", "secret", "main", p.get(), &stGot), 0u);
    EXPECT_EQ(stGot.u32Enable, 1u);
    EXPECT_EQ(stGot.u32Mode, 0u);
    // The target token is looked up in the profile's preset tokens; p2 sits in entry 1, which is
    // index 2.
    EXPECT_EQ(stGot.u32Index, 2u);
    EXPECT_EQ(stGot.u32GuardTime, 90u);
    UseScenario("body GetPTZGuardInfo " + Sim().WriteFile("guard_odd.xml",
        "<tpl:GetPTZGuardInfoResponse><tpl:GuardInfo><tplt:Enabled>false</tplt:Enabled><tplt:GuardTime>later"
        "</tplt:GuardTime><tplt:GuardMode>Sideways</tplt:GuardMode><tplt:TargetToken>p2</tplt:TargetToken>"
        "</tpl:GuardInfo></tpl:GetPTZGuardInfoResponse>") + "\n");
    // The unreadable time and mode make the call fail, yet the other fields are still filled in.
    // The unknown mode text is stored as 3, a value that the set call refuses.
    EXPECT_EQ(OAG_Onvif_GetPtzGuardInfo(strExt.c_str(), "admin", "secret", "main", p.get(), &stGot), 102u);
    EXPECT_EQ(stGot.u32Mode, 3u);
    EXPECT_EQ(stGot.u32Index, 2u);
    EXPECT_EQ(stGot.u32Enable, 0u);
    UseScenario("body GetPTZGuardInfo " + Sim().WriteFile("guard_none.xml", "<tpl:GetPTZGuardInfoResponse/>") +
                "\nfault SetPTZGuardInfo Refused\n");
    // An answer without any guard information has its own code, 101.
    EXPECT_EQ(OAG_Onvif_GetPtzGuardInfo(strExt.c_str(), "admin", "secret", "main", p.get(), &stGot), 101u);
    OAG_ONVIF_PTZ_GUARD_S stSet = {1, 45, 0, 2};
    // A refused guard write gives 112, where most other calls in these tests give 100 for a
    // refusal.
    EXPECT_EQ(OAG_Onvif_SetPtzGuardInfo(strExt.c_str(), "admin", "secret", "main", p.get(), &stSet), 112u);

    UseScenario("");
    OAG_ONVIF_PTZ_CAP_S stCap = {};
    ASSERT_EQ(OAG_Onvif_GetPtzGuardInfoOptions(strExt.c_str(), "admin", "secret", "main", &stCap), 0u);
    // The modes are a bit mask with bit n for mode n: 5 is 1 + 4, preset and track.
    EXPECT_EQ(stCap.u32GuardModes, 5u);
    EXPECT_EQ(stCap.u16MinGuard, 5u);
    EXPECT_EQ(stCap.u16MaxGuard, 3600u);
    UseScenario("body GetPTZGuardInfoOptions " + Sim().WriteFile("gopt_bad.xml",
        "<tpl:GetPTZGuardInfoOptionsResponse><tpl:Options><tplt:GuardMode>PresetTourGuard</tplt:GuardMode>"
        "<tplt:GuardTimeRange><tt:Min>PT9S</tt:Min><tt:Max>never</tt:Max></tplt:GuardTimeRange></tpl:Options>"
        "</tpl:GetPTZGuardInfoOptionsResponse>") + "\n");
    EXPECT_EQ(OAG_Onvif_GetPtzGuardInfoOptions(strExt.c_str(), "admin", "secret", "main", &stCap), 102u);
    // stCap was not cleared in between, and the new mode is added to the old mask: 5 | 2 = 7.
    EXPECT_EQ(stCap.u32GuardModes, 7u);
    // The minimum of 9 s was readable, but the maximum was not, so the earlier limit of 5 stays.
    EXPECT_EQ(stCap.u16MinGuard, 5u);
}

// Turns a pixel rectangle, given by centre and size within a frame, into corner points from -1 to
// 1 with y pointing up.
TEST_F(OnvifPtz, AreaCornersInNormalisedCoordinates)
{
    auto p = Profile(Sim().Url("ptz_service"));
    struct {
        // First row: centre 480,270 and size 960x540 in 1920x1080 span pixels 0 to 960 and 0 to
        // 540. Across, 0 maps to 2 * 0/1920 - 1 = -1 and 960 to 0; down, 0 maps to 1 and 540 to 0.
        OAG_ONVIF_PTZ_AREA_S stArea;
        // A zero-sized area passes when locating and gives two equal corners, but a width without
        // a height returns 100. A frame width of 0 returns 102, as the corners are divided by it.
        uint32_t u32ZoomOut, u32Locate, u32Ret;
        float fX1, fY1, fX2, fY2;
        // The direction sent is 1 for zooming out and 0 for zooming in.
        int s32Dir;
    } const kCases[] = {
        {{480, 270, 960, 540, 1920, 1080}, 0, 0, 0, -1.0f, 1.0f, 0.0f, 0.0f, 0},
        {{960, 540, 0, 0, 1920, 1080}, 1, 1, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1},
        {{1440, 810, 960, 540, 1920, 1080}, 1, 0, 0, 0.0f, 0.0f, 1.0f, -1.0f, 1},
        {{960, 540, 100, 0, 1920, 1080}, 1, 1, 100, 0, 0, 0, 0, 0},
        {{960, 540, 10, 10, 0, 1080}, 0, 0, 102, 0, 0, 0, 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.stArea.u16CenterX) + "," + std::to_string(c.stArea.u16Width));
        UseScenario("");
        EXPECT_EQ(OAG_Onvif_OperatePtzArea(p.get(), "admin", "secret", c.u32ZoomOut, c.u32Locate, &c.stArea), c.u32Ret);
        auto vec = Sim().Requests("OperatePTZArea");
        // A rejected area must not reach the device, so there are no corners to compare.
        if (c.u32Ret) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tplt:LeftUpPoint", "x"), c.fX1);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tplt:LeftUpPoint", "y"), c.fY1);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tplt:RightDownPoint", "x"), c.fX2);
        EXPECT_FLOAT_EQ(Attr(vec[0], "tplt:RightDownPoint", "y"), c.fY2);
        EXPECT_TRUE(Has(vec[0], "<tpl:Direction>" + std::to_string(c.s32Dir) + "<"));
        EXPECT_TRUE(Has(vec[0], "<tpl:ProfileToken>main<"));
    }
}

} // namespace
