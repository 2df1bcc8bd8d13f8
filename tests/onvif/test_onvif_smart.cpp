/*
 * Cell motion, tamper and the smart alarms against the device simulator.
 * The camera's lists come from the test's own tables; every list the client
 * writes back is compared, item by item, with the list it was sent: a set
 * changes only its own values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"
#include "tests/support/log_trap.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

/* A module or rule of the camera. */
struct Cfg {
    // Both go into the XML attributes without escaping, so they must not hold quotes or markup.
    std::string strName, strType;
    // Vectors keep the order of the items, and order is part of what the tests compare. The second
    // value of an element item is raw XML, not plain text.
    Items vecSimple, vecElem;
    // When false, ListBody leaves out the whole Parameters element together with the items set
    // above.
    bool bParams = true;
};

// Escapes the double quote and the less-than sign for use in an attribute, so a"b becomes
// a&quot;b. An ampersand passes through unchanged, so a value holding one must come already
// escaped.
std::string Attr(const std::string &str)
{
    std::string strOut;
    for (char c : str)
        strOut += c == '"' ? std::string("&quot;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return strOut;
}

/* The answer body of a list read. */
std::string ListBody(const char *pszResp, const char *pszWrap, const std::vector<Cfg> &vec)
{
    std::string str = std::string("<tan:") + pszResp + " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\">";
    for (const Cfg &c : vec) {
        str += std::string("<tan:") + pszWrap + " Name=\"" + c.strName + "\" Type=\"" + c.strType + "\">";
        // Leaving out Parameters altogether is a case of its own, different from an empty
        // Parameters element, which is what a Cfg without items gives.
        if (c.bParams) {
            str += "<tt:Parameters>";
            for (const auto &[n, v] : c.vecSimple)
                str += "<tt:SimpleItem Name=\"" + n + "\" Value=\"" + Attr(v) + "\"/>";
            // The content is not escaped. That is what puts real child elements in the answer, and
            // it also lets a test place text here that is not valid XML.
            for (const auto &[n, x] : c.vecElem)
                str += "<tt:ElementItem Name=\"" + n + "\">" + x + "</tt:ElementItem>";
            str += "</tt:Parameters>";
        }
        str += std::string("</tan:") + pszWrap + ">";
    }
    return str + "</tan:" + pszResp + ">";
}

/* The simulator's log lines of a written list, as the list should read. */
std::vector<std::string> Canon(const std::string &strOp, const std::vector<Cfg> &vec)
{
    // The first line carries the number of entries, so a client that drops or adds a module or
    // rule fails on this line already. The token is fixed to vac0, which the tests use for their
    // writes.
    std::vector<std::string> vecOut = {"LIST " + strOp + " token=vac0 count=" + std::to_string(vec.size())};
    for (const Cfg &c : vec) {
        std::string strHead = "LIST " + strOp + " " + c.strName + "|" + c.strType + "|";
        // The P line stands for the Parameters element and is written for every entry without
        // looking at bParams. An entry with one element item thus gives two lines, plus the one
        // for the list.
        vecOut.push_back(strHead + "P");
        // Values stand here unescaped, in the order of the items, and are compared as text. A
        // number spelled differently, such as 0.1 against 0.100000, counts as a change.
        for (const auto &[n, v] : c.vecSimple)
            vecOut.push_back(strHead + "S|" + n + "=" + v);
        for (const auto &[n, x] : c.vecElem)
            vecOut.push_back(strHead + "E|" + n + "=" + x);
    }
    return vecOut;
}

// Wraps ready-made points into the element that the Field and area items carry. An empty string
// gives a polygon without points.
std::string Polygon(const std::string &strPoints)
{
    return "<tt:PolygonConfiguration><tt:Polygon>" + strPoints + "</tt:Polygon></tt:PolygonConfiguration>";
}

// Makes the given number of points, with x growing by 0.01 and y by 0.02 from the base. Four
// points from 0.1 run from (0.10, 0.10) to (0.13, 0.16). Zero points give an empty string.
std::string Points(int s32Num, float fBase = 0.0f)
{
    std::string str;
    char sz[96];
    for (int i = 0; i < s32Num; i++) {
        snprintf(sz, sizeof(sz), "<tt:Point x=\"%f\" y=\"%f\"/>", double(fBase + 0.01f * float(i)),
                 double(fBase + 0.02f * float(i)));
        str += sz;
    }
    return str;
}

// Takes the coordinates as text so that a test picks their spelling: short, as the camera sends
// them, or with six decimals, as the client writes them.
std::string Line(const char *x1, const char *y1, const char *x2, const char *y2)
{
    return std::string("<tt:Polyline><tt:Point x=\"") + x1 + "\" y=\"" + y1 + "\"/><tt:Point x=\"" + x2 + "\" y=\"" +
           y2 + "\"/></tt:Polyline>";
}

// Four points on a slope rather than a square. The tests depend on their number and values, for
// example 0.16 as the y of the fourth, and not on the shape.
const std::string kSquare = Polygon(Points(4, 0.1f));
// 22 columns by 18 rows make 396 cells. The percentages and cell counts in the motion tests are
// worked out from this number.
const std::string kLayout = "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation><tt:Translate x=\"-1.0\" "
                            "y=\"-1.0\"/><tt:Scale x=\"0.090909\" y=\"0.111111\"/></tt:Transformation></tt:CellLayout>";
// Corners of an area 704 wide and 576 high, the same extent to which the tamper test expects its
// rectangle to be scaled.
const std::string kTamperField = Polygon("<tt:Point x=\"0\" y=\"0\"/><tt:Point x=\"0\" y=\"576\"/><tt:Point "
                                         "x=\"704\" y=\"576\"/><tt:Point x=\"704\" y=\"0\"/>");

// The camera's module list, built anew on each call so that a test can change its copy. Tests pick
// modules by position: 0 motion, 1 tamper, 2 line, 3 field, 4 face, 5 counting, 6 audio. Inserting
// or reordering entries breaks them; a new one belongs at the end.
std::vector<Cfg> Modules()
{
    return {
        {"MyCellMotionEngine", "tt:CellMotionEngine", {{"Sensitivity", "60"}}, {{"Layout", kLayout}}},
        {"MyTamperEngine",
         "tt:TamperEngine",
         {{"Sensitivity", "50"}},
         {{"Field", kTamperField},
          {"Transformation", "<tt:Transformation><tt:Translate x=\"-1.5\" y=\"2.7\"/><tt:Scale x=\"0.002\" "
                             "y=\"0.003\"/></tt:Transformation>"}}},
        {"LineDetect", "tt:LineDetect", {{"Enable", "true"}, {"Other", "7"}}, {{"Field", kSquare}}},
        {"FieldDetect", "tt:FieldDetect", {{"Enable", "false"}}, {{"Field", kSquare}}},
        {"FaceDetect", "tt:FaceDetect", {{"Enable", "TRUE"}, {"DynamicModeEnable", "false"}}, {{"Field", kSquare}}},
        {"CountAggregation",
         "tt:CountAggregation",
         {{"Enable", "true"}, {"Reset", "false"}, {"TimeReset", "true"}},
         {{"Field", kSquare}}},
        {"Audio", "tt:Audio", {{"Enable", "true"}, {"DetectMode", "Mutation"}, {"DiffValue", "30"}, {"Threshold", "200"}}, {}},
    };
}

// A line rule with a chosen sensitivity and start x. The Extra item is not one the line calls set,
// so it shows whether a write keeps what it does not handle.
Cfg LineRule(const std::string &strName, const char *pszSens, const char *pszX)
{
    return {strName,
            "tt:LineDetect",
            {{"Sensitivity", pszSens}, {"LineEnable", "true"}, {"TriggerDirec", "0"}, {"Extra", "keep"}},
            {{"Segments", Line(pszX, "0.2", "0.3", "0.4")}}};
}

// A field rule whose Threshold is free text, so a test can give a duration such as PT1M5S or a
// word that is none.
Cfg FieldRule(const std::string &strName, const char *pszThreshold)
{
    return {strName,
            "tt:FieldDetect",
            {{"Sensitivity", "40"}, {"FieldEnable", "true"}, {"Threshold", pszThreshold}, {"Percent", "30"}},
            {{"Field", kSquare}}};
}

// The camera's rule list, a fresh copy per call and also used by position: 0 motion, 1 tamper, 2
// and 4 line, 3 field, 5 face, 6 counting. The two line rules are not neighbours, so a reader has
// to pick rules by kind and cannot take a run of them.
std::vector<Cfg> Rules()
{
    return {
        {"MyMotionDetector",
         "tt:CellMotionDetector",
         {{"MinCount", "5"}, {"AlarmOnDelay", "5500"}, {"AlarmOffDelay", "1000"}, {"ActiveCells", "zwA="}},
         {}},
        {"MyTamperDetector", "tt:TamperDetector", {}, {{"Field", kSquare}}},
        LineRule("LineDetect1", "50", "0.1"),
        FieldRule("FieldDetect1", "PT1M5S"),
        LineRule("LineDetect2", "70", "-0.5"),
        {"FaceDetect1",
         "tt:FaceDetect",
         {{"Sensitivity", "3"}},
         {{"DetectArea", kSquare}, {"MarkArea", Polygon(Points(2, 0.2f))}}},
        {"CountAggregation1",
         "tt:CountAggregation",
         {{"Sensitivity", "5"},
          {"TriggerDirec", "1"},
          {"ReportTimeInterVal", "PT1H"},
          {"ResetTimeInterVal", "PT24H0M0S"},
          {"ShoulderEnable", "false"}},
         {{"DetectLine", Line("0", "0.5", "1", "0.5")}, {"ShoulderLine", Line("0", "0.2", "1", "0.2")}}},
    };
}

// Fixture for tests that describe the camera as two lists, run a call and compare what was sent.
// Camera() is called anew before each step, so that a step's written lines and requests can be
// checked on their own.
class OnvifSmart : public OnvifSimSuite {
protected:
    /* The camera answers with these lists (and the extra rules). */
    void Camera(const std::vector<Cfg> &vecModules, const std::vector<Cfg> &vecRules, const std::string &strMore = "")
    {
        // The lists are served from files, so a write by the client does not change what a later
        // read returns. A test that wants to read back its own write has to feed the values in
        // again. Extra lines follow the two body rules, and a fault given there for the same
        // operation is expected to win.
        UseScenario("body GetAnalyticsModules " +
                    Sim().WriteFile("modules.xml", ListBody("GetAnalyticsModulesResponse", "AnalyticsModule", vecModules)) +
                    "\nbody GetRules " + Sim().WriteFile("rules.xml", ListBody("GetRulesResponse", "Rule", vecRules)) +
                    "\n" + strMore);
    }
    static std::string Url() { return Sim().Url("analytics_service"); }
    // The blank after the operation's name ends the match there, so an operation whose name merely
    // begins alike is not picked up.
    static std::vector<std::string> Written(const std::string &strOp) { return Sim().LogLines("LIST " + strOp + " "); }
    // Returns a pointer into the vector, valid until items are added or removed, or null for an
    // unknown name. The callers use the result straight away, so they must name an item the rule
    // has.
    static Items::value_type *Item(Items &vec, const std::string &strName)
    {
        for (auto &p : vec)
            if (p.first == strName)
                return &p;
        return nullptr;
    }
};

// Follows the motion settings through read, write, read back, a changed sensitivity and a missing
// rule. Settings are spread over two places: the sensitivity is in the engine module, while cell
// count, delays and grid are in the rule.
TEST_F(OnvifSmart, MotionReadAndWriteChangeOnlyTheirItems)
{
    Camera(Modules(), Rules());
    OAG_MOV_DETECT_S stMotion = {};
    // Fills the grid with a pattern first, so that the check for zeros proves the read clears the
    // whole array and not just the part the camera describes.
    memset(stMotion.au8Grid, 0x77, sizeof(stMotion.au8Grid));
    stMotion.u32Enable = 1;
    ASSERT_EQ(OAG_Onvif_Analytics_GetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    EXPECT_EQ(stMotion.u8AreaType, 2);
    // The value set before the call is still there. The following test shows the other outcome,
    // where a camera without the engine turns it to 0.
    EXPECT_EQ(stMotion.u32Enable, 1u);
    EXPECT_EQ(stMotion.u32Sensitivity, 60u);
    // The camera's milliseconds become whole seconds and the rest is dropped, so 5500 reads as 5.
    EXPECT_EQ(stMotion.u16AlarmOnDelay, 5);     /* 5500 ms */
    EXPECT_EQ(stMotion.u16AlarmOffDelay, 1000); /* passed through */
    // The cell count is turned into a percentage and rounded up: 5 of 396 is 1.26 percent and
    // reads as 2.
    EXPECT_EQ(stMotion.u8MinCells, 2);          /* 5 cells of 396 */
    for (uint8_t u8 : stMotion.au8Grid)
        ASSERT_EQ(u8, 0);

    /* Same sensitivity: no module write; the rule gets MinCount, delay and
     * grid, AlarmOffDelay and everything else stay. */
    Camera(Modules(), Rules());
    memset(stMotion.au8Grid, 0, sizeof(stMotion.au8Grid));
    // One bit for each of the 396 cells needs 49.5 bytes, so the first 50 bytes cover the camera's
    // grid.
    memset(stMotion.au8Grid, 0xFF, 50);
    // 20 percent of 396 is 79.2, and the rule gets the whole number 79.
    stMotion.u8MinCells = 20;
    stMotion.u16AlarmOnDelay = 5;
    // Differs from the camera's 1000 to show that this value is not written into an existing rule.
    // When a rule has to be created further down, the 9 does go in.
    stMotion.u16AlarmOffDelay = 9;
    ASSERT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    // The camera already holds 60, and an equal sensitivity causes no module write.
    EXPECT_TRUE(Sim().Requests("ModifyAnalyticsModules").empty());
    // The motion write sends just the one changed rule, not the full list. The line, field and
    // counting writes further down send all rules.
    std::vector<Cfg> vecWant = {Rules()[0]};
    vecWant[0].vecSimple = {{"MinCount", "79"}, {"AlarmOnDelay", "5000"}, {"AlarmOffDelay", "1000"}, {"ActiveCells", "z/8="}};
    EXPECT_EQ(Written("ModifyRules"), Canon("ModifyRules", vecWant));

    /* The grid read back; 79 cells read as 20 %. */
    std::vector<Cfg> vecRules = Rules();
    // Hands the written values back to the simulator, which would otherwise still answer with the
    // original rule.
    vecRules[0].vecSimple = vecWant[0].vecSimple;
    Camera(Modules(), vecRules);
    OAG_MOV_DETECT_S stBack = {};
    ASSERT_EQ(OAG_Onvif_Analytics_GetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stBack), 0u);
    // 79 of 396 is 19.95 percent, which rounds up to 20. Rounding down on the write and up on the
    // read brings the original percentage back.
    EXPECT_EQ(stBack.u8MinCells, 20);
    // Bytes from 50 on lie outside the camera's cells and have to read as 0.
    for (size_t i = 0; i < sizeof(stBack.au8Grid); i++)
        ASSERT_EQ(stBack.au8Grid[i], i < 50 ? 0xFF : 0) << i;

    /* A new sensitivity goes into the engine's one item first. */
    Camera(Modules(), Rules());
    stMotion.u32Sensitivity = 80;
    ASSERT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    // The module write, too, carries a single entry, with everything but the sensitivity as the
    // camera sent it.
    std::vector<Cfg> vecModule = {Modules()[0]};
    vecModule[0].vecSimple[0].second = "80";
    EXPECT_EQ(Written("ModifyAnalyticsModules"), Canon("ModifyAnalyticsModules", vecModule));
    // The rule is still written after the module, so one set can cause two writes.
    EXPECT_EQ(Sim().Requests("ModifyRules").size(), 1u);

    /* No cell-motion rule: one is created, typed in a declared namespace. */
    Camera(Modules(), {Rules()[1]});
    // Back to the camera's own value, so that this step is about the missing rule and needs no
    // module write.
    stMotion.u32Sensitivity = 60;
    ASSERT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    // A new rule has no earlier values to keep, so all four items come from the caller's settings.
    // The on-delay is turned into milliseconds, 5 to 5000, while the off-delay goes out unchanged
    // as 9.
    Cfg stCreated = {"ns2:CellMotionDetector", "tt:CellMotionDetector",
                     {{"MinCount", "79"}, {"AlarmOnDelay", "5000"}, {"AlarmOffDelay", "9"}, {"ActiveCells", "z/8="}}, {}};
    EXPECT_EQ(Written("CreateRules"), Canon("CreateRules", {stCreated}));
    ASSERT_EQ(Sim().Requests("CreateRules").size(), 1u);
    // The rule's type is a prefixed name inside an attribute value. XML parsers do not check
    // prefixes there, so a missing declaration would go unnoticed without this line.
    EXPECT_NE(Sim().Requests("CreateRules")[0].find("xmlns:tt=\"http://www.onvif.org/ver10/schema\""), std::string::npos);
}

// Shows what the motion calls do when the engine is missing, then how the capability read reports
// engines, layout and scaling.
TEST_F(OnvifSmart, MotionWithoutEngineAndCapabilities)
{
    std::vector<Cfg> vecModules = Modules();
    // Takes out the motion engine, which is first in the list. The motion rule stays, so the
    // results below come from the missing engine alone.
    vecModules.erase(vecModules.begin());
    Camera(vecModules, Rules());
    OAG_MOV_DETECT_S stMotion = {};
    stMotion.u32Enable = 1;
    ASSERT_EQ(OAG_Onvif_Analytics_GetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    // Without an engine the read still returns 0. It reports sensitivity 1 and clears the enable
    // flag that was set before the call.
    EXPECT_EQ(stMotion.u32Sensitivity, 1u);
    EXPECT_EQ(stMotion.u32Enable, 0u);
    stMotion.u32Sensitivity = 30;
    // A set needs the engine. It fails with 100 and leaves the rule alone, although the rule is
    // there and could be written.
    EXPECT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 100u);
    EXPECT_TRUE(Sim().Requests("ModifyRules").empty());

    Camera(Modules(), Rules());
    OAG_ANALYTICS_CAP_S stCap = {};
    OAG_ANALYTICS_ALARM_CAP_S stAlarm = {};
    ASSERT_EQ(OAG_Onvif_Analytics_GetAnalyticsCap(Url().c_str(), "admin", "secret", "vac0", &stCap, &stAlarm), 0u);
    // The two marks use different values for a found engine: 0xFF for cell motion and 1 for
    // tamper. Code that compares with 1 would miss the first.
    EXPECT_EQ(stCap.u8CellMotionMark, 0xFF);
    EXPECT_EQ(stCap.u8TamperMark, 1);
    EXPECT_EQ(stCap.u32CellMotion, 1u);
    EXPECT_EQ(stCap.u32Tamper, 1u);
    EXPECT_EQ(stAlarm.u8Columns, 22);
    EXPECT_EQ(stAlarm.u8Rows, 18);
    EXPECT_EQ(stAlarm.s32CellTranslateX, -1);
    EXPECT_EQ(stAlarm.s32TamperTranslateX, -1); /* -1.5 toward zero */
    // The translation is stored as a whole number and loses its fraction, so 2.7 becomes 2. The
    // scales below stay floating point, as they would all become 0 otherwise.
    EXPECT_EQ(stAlarm.s32TamperTranslateY, 2);
    EXPECT_FLOAT_EQ(stAlarm.fCellScaleX, 0.090909f);
    EXPECT_FLOAT_EQ(stAlarm.fTamperScaleY, 0.003f);

    /* A camera that does not answer: the reference grid, both marks 0. */
    OAG_ANALYTICS_CAP_S stNone = {0xAA, 0xAA, 7, 7};
    OAG_ANALYTICS_ALARM_CAP_S stNoAlarm = {};
    // Preset to the value of a found engine, so that the 0 expected below proves the failed call
    // resets it.
    stNoAlarm.u8CellMotionMark = 0xFF;
    // Nothing listens on this port, so the connection itself fails and no answer of any kind
    // arrives.
    std::string strDead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/analytics_service";
    EXPECT_EQ(OAG_Onvif_Analytics_GetAnalyticsCap(strDead.c_str(), "admin", "secret", "vac0", &stNone, &stNoAlarm), 100u);
    EXPECT_EQ(stNoAlarm.u8Columns, 22);
    EXPECT_EQ(stNoAlarm.u8Rows, 18);
    EXPECT_EQ(stNoAlarm.u8CellMotionMark, 0);
    EXPECT_EQ(stNone.u8CellMotionMark, 0);
    EXPECT_EQ(stNone.u32CellMotion, 7u); /* left as it was */
    EXPECT_EQ(OAG_Onvif_Analytics_GetAnalyticsCap(Url().c_str(), "admin", "secret", "", &stNone, &stNoAlarm), 102u);
}

// Each case reads the tamper settings, sets a sensitivity with the left half as area, and compares
// both written lists.
TEST_F(OnvifSmart, TamperSensitivityAndPolygon)
{
    struct {
        uint32_t u32Sens;
        // The sensitivity is held between 1 and 100, so 0 is sent as 1 and 250 as 100. The
        // camera's own 50 needs no write.
        const char *pszSent; /* nullptr: no module write */
    } const kCases[] = {{0, "1"}, {250, "100"}, {50, nullptr}, {7, "7"}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.u32Sens);
        Camera(Modules(), Rules());
        OAG_TAMPER_PROOF_S stTamper = {};
        ASSERT_EQ(OAG_Onvif_Analytics_GetTamperProof(Url().c_str(), "admin", "secret", "vac0", &stTamper), 0u);
        EXPECT_EQ(stTamper.u32Enable, 1u);
        EXPECT_EQ(stTamper.u32Sensitivity, 50u);
        EXPECT_EQ(stTamper.u8AreaEnable, 1);
        EXPECT_EQ(stTamper.u32Right, 100u);
        EXPECT_EQ(stTamper.u32Bottom, 100u);
        // The rectangle is in parts of 10000. The right edge of 5000 on a width of 704 gives 352,
        // and the bottom of 10000 on a height of 576 gives 576.
        stTamper = {{}, 1, c.u32Sens, 1, 0, 0, 5000, 10000};
        ASSERT_EQ(OAG_Onvif_Analytics_SetTamperProof(Url().c_str(), "admin", "secret", "vac0", &stTamper), 0u);
        auto vecMod = Written("ModifyAnalyticsModules");
        if (!c.pszSent) {
            EXPECT_TRUE(vecMod.empty());
        } else {
            std::vector<Cfg> vecWant = {Modules()[1]};
            vecWant[0].vecSimple[0].second = c.pszSent;
            EXPECT_EQ(vecMod, Canon("ModifyAnalyticsModules", vecWant));
        }
        // The rule is written in each case, even where the sensitivity is unchanged and the module
        // write is skipped. The list sent holds just this rule.
        std::vector<Cfg> vecRule = {Rules()[1]};
        // The expected text fixes the order of the corners, the six decimals and the missing blank
        // before each closing slash, since the comparison is by text.
        vecRule[0].vecElem[0].second =
            "<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"0.000000\" y=\"0.000000\"/><tt:Point x=\"0.000000\" "
            "y=\"576.000000\"/><tt:Point x=\"352.000000\" y=\"576.000000\"/><tt:Point x=\"352.000000\" "
            "y=\"0.000000\"/></tt:Polygon></tt:PolygonConfiguration>";
        EXPECT_EQ(Written("ModifyRules"), Canon("ModifyRules", vecRule));
    }
    /* Area off: the four points at the origin. */
    Camera(Modules(), Rules());
    // The rectangle is deliberately not empty: with the area switched off its values must have no
    // influence on the points.
    OAG_TAMPER_PROOF_S stOff = {{}, 1, 50, 0, 1000, 1000, 5000, 5000};
    ASSERT_EQ(OAG_Onvif_Analytics_SetTamperProof(Url().c_str(), "admin", "secret", "vac0", &stOff), 0u);
    auto vec = Written("ModifyRules");
    // Three lines are the list's count, the Parameters mark and the Field item. The polygon is
    // therefore at index 2, and the check has to stop the test before that index is used.
    ASSERT_EQ(vec.size(), 3u);
    std::string strOrigin;
    for (int i = 0; i < 4; i++)
        strOrigin += "<tt:Point x=\"0.000000\" y=\"0.000000\"/>";
    EXPECT_NE(vec[2].find(strOrigin), std::string::npos);
}

// Gives the analytics calls oversized, broken and incomplete answers, and checks that each ends in
// a defined result, with nothing sent where the call is refused.
TEST_F(OnvifSmart, BadAnalyticsAnswersGetTheirCodes)
{
    /* A huge ActiveCells text: the rule's grid is not read, nothing past it
     * is written, the rest of the rule still is. */
    std::vector<Cfg> vecRules = Rules();
    vecRules[0].vecSimple[3].second = std::string(20000, 'A');
    // 396 is the full number of cells, so the rule must still read as 100 percent beside the grid
    // text that is not taken over.
    vecRules[0].vecSimple[0].second = "396";
    Camera(Modules(), vecRules);
    OAG_MOV_DETECT_S stMotion = {};
    ASSERT_EQ(OAG_Onvif_Analytics_GetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    EXPECT_EQ(stMotion.u8MinCells, 100);
    for (uint8_t u8 : stMotion.au8Grid)
        ASSERT_EQ(u8, 0);

    /* 300 SimpleItems before the sensitivity. */
    std::vector<Cfg> vecModules = Modules();
    Items vecMany;
    for (int i = 0; i < 300; i++)
        vecMany.push_back({"Item" + std::to_string(i), std::to_string(i)});
    // The sensitivity comes after 300 other items, so the search for it must not stop at a fixed
    // number of items.
    vecMany.push_back({"Sensitivity", "61"});
    vecModules[0].vecSimple = vecMany;
    Camera(vecModules, Rules());
    ASSERT_EQ(OAG_Onvif_Analytics_GetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    EXPECT_EQ(stMotion.u32Sensitivity, 61u);
    stMotion.u32Sensitivity = 62;
    ASSERT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 0u);
    auto vecWritten = Written("ModifyAnalyticsModules");
    // The lines are the count and the Parameters mark, then 301 simple items, then the Layout
    // element, 304 together.
    ASSERT_EQ(vecWritten.size(), 2u + 301u + 1u);
    // Index 302 is the last of the simple items, so the changed value is still in its old place
    // behind the 300 others.
    EXPECT_EQ(vecWritten[2 + 300], "LIST ModifyAnalyticsModules MyCellMotionEngine|tt:CellMotionEngine|S|Sensitivity=62");

    /* ElementItem content that is not XML, and modules without Parameters:
     * neither engine counts. */
    vecModules = Modules();
    vecModules[0].vecElem[0].second = "not xml &lt;at all";
    vecModules[1].bParams = false;
    Camera(vecModules, Rules());
    OAG_ANALYTICS_CAP_S stCap = {};
    OAG_ANALYTICS_ALARM_CAP_S stAlarm = {};
    ASSERT_EQ(OAG_Onvif_Analytics_GetAnalyticsCap(Url().c_str(), "admin", "secret", "vac0", &stCap, &stAlarm), 0u);
    // The engine is in the list, but its layout cannot be read, and such an engine is reported as
    // absent. The call itself still returns 0.
    EXPECT_EQ(stCap.u8CellMotionMark, 0);
    EXPECT_EQ(stCap.u8TamperMark, 0);
    // A layout without Rows and without a Transformation is still a layout, so the engine counts
    // and its 9 columns are taken.
    vecModules[0].vecElem[0].second = "<tt:CellLayout Columns=\"9\"><tt:Other/></tt:CellLayout>";
    Camera(vecModules, Rules());
    ASSERT_EQ(OAG_Onvif_Analytics_GetAnalyticsCap(Url().c_str(), "admin", "secret", "vac0", &stCap, &stAlarm), 0u);
    EXPECT_EQ(stCap.u8CellMotionMark, 0xFF);
    EXPECT_EQ(stAlarm.u8Columns, 9);

    /* A rule without Parameters is not modified: 102, nothing sent. */
    vecRules = Rules();
    vecRules[1].bParams = false;
    Camera(Modules(), vecRules);
    // A sensitivity of 50 equals the camera's, so the refusal comes from the rule and not from a
    // module write.
    OAG_TAMPER_PROOF_S stTamper = {{}, 1, 50, 1, 0, 0, 100, 100};
    EXPECT_EQ(OAG_Onvif_Analytics_SetTamperProof(Url().c_str(), "admin", "secret", "vac0", &stTamper), 102u);
    EXPECT_TRUE(Sim().Requests("ModifyRules").empty());
    /* A grid that does not fit its text is refused before anything is sent. */
    vecModules = Modules();
    // 128 by 64 cells are 8192 bits, or 1024 bytes, far more than the 50 bytes of the usual
    // layout.
    vecModules[0].vecElem[0].second = "<tt:CellLayout Columns=\"128\" Rows=\"64\"/>";
    Camera(vecModules, Rules());
    for (size_t i = 0; i < sizeof(stMotion.au8Grid); i++)
        stMotion.au8Grid[i] = uint8_t(i * 7 + (i >> 3));
    stMotion.u32Sensitivity = 60;
    EXPECT_EQ(OAG_Onvif_Analytics_SetMotionDetect(Url().c_str(), "admin", "secret", "vac0", &stMotion), 102u);
    EXPECT_TRUE(Sim().Requests("ModifyRules").empty());
}

// Answer of a supported-list read. The names are the content that counts here; the Parameters of
// each description are empty.
std::string Descriptions(const char *pszResp, const char *pszList, const char *pszWrap,
                         const std::vector<std::string> &vecNames)
{
    std::string str = std::string("<tan:") + pszResp + " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\"><tan:" +
                      pszList + ">";
    for (const auto &strName : vecNames)
        str += std::string("<tt:") + pszWrap + " Name=\"" + strName + "\"><tt:Parameters/></tt:" + pszWrap + ">";
    return str + "</tan:" + pszList + "></tan:" + pszResp + ">";
}

// Checks how the two supported lists decide on each smart alarm. Line, field and face need a match
// among both modules and rules, while audio needs a module alone.
TEST_F(OnvifSmart, CapabilityFromTheSupportedLists)
{
    struct {
        const char *pszScenario; /* "": the simulator's own lists */
        std::vector<std::string> vecModules, vecRules;
        // In the third case LineDetect is a module without its rule and FieldDetect a rule without
        // its module, so both stay 0. In the fourth, AudioLineDetect counts for audio but not for
        // line, since names are matched from their beginning.
        uint32_t u32Audio, u32Line, u32Field, u32Face, u32People;
    } const kCases[] = {
        {"", {}, {}, 1, 1, 1, 1, 1},
        {"fault GetSupportedAnalyticsModules Refused\nfault GetSupportedRules Refused\n", {}, {}, 0, 0, 0, 0, 0},
        {"lists", {"LineDetect", "Audio"}, {"FieldDetect"}, 1, 0, 0, 0, 0},
        {"lists", {"AudioLineDetect", "FaceDetect"}, {"LineDetect", "FaceDetect"}, 1, 0, 0, 1, 0},
        {"lists", {}, {}, 0, 0, 0, 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszScenario);
        // The word lists is a marker of this table and not a scenario line. It has the two answers
        // built from the names of the case.
        if (std::string(c.pszScenario) == "lists")
            UseScenario("body GetSupportedAnalyticsModules " +
                        Sim().WriteFile("sm.xml", Descriptions("GetSupportedAnalyticsModulesResponse",
                                                               "SupportedAnalyticsModules",
                                                               "AnalyticsModuleDescription", c.vecModules)) +
                        "\nbody GetSupportedRules " +
                        Sim().WriteFile("sr.xml", Descriptions("GetSupportedRulesResponse", "SupportedRules",
                                                               "RuleDescription", c.vecRules)) +
                        "\n");
        else
            UseScenario(c.pszScenario);
        OAG_CHL_ALARM_CAP_S stCap;
        // A recognisable fill shows which fields the call writes: the smart part must be replaced
        // in full, and the analytics part must keep the fill.
        memset(&stCap, 0xEE, sizeof(stCap));
        // The call returns 0 even when both lists are refused, so a caller sees a refusal as no
        // support and not as an error.
        ASSERT_EQ(OAG_Onvif_GetSmartAlarmCap(Url().c_str(), "admin", "secret", "vac0", &stCap), 0u);
        const OAG_SMART_ALARM_CAP_S &m = stCap.stSmart;
        EXPECT_EQ(m.u32AudioSupport, c.u32Audio);
        EXPECT_EQ(m.u16AudioMin, 0);
        EXPECT_EQ(m.u16AudioMax, c.u32Audio ? 400 : 0);
        EXPECT_EQ(m.u32LineSupport, c.u32Line);
        EXPECT_EQ(m.u32FieldSupport, c.u32Field);
        // The ranges depend on support: 1 to 10 for the time and 1 to 100 for the percentage when
        // field detection is there, and 0 throughout when it is not.
        EXPECT_EQ(m.u16FieldTimeMin, c.u32Field ? 1 : 0);
        EXPECT_EQ(m.u16FieldTimeMax, c.u32Field ? 10 : 0);
        EXPECT_EQ(m.u16FieldPercentMin, c.u32Field ? 1 : 0);
        EXPECT_EQ(m.u16FieldPercentMax, c.u32Field ? 100 : 0);
        EXPECT_EQ(m.u32FaceSupport, c.u32Face);
        EXPECT_EQ(m.u32PeopleCntSupport, c.u32People);
        EXPECT_EQ(stCap.stAnalytics.u8Columns, 0xEE); /* not this reading's */
    }
    OAG_CHL_ALARM_CAP_S stCap = {};
    EXPECT_EQ(OAG_Onvif_GetSmartAlarmCap(Url().c_str(), "admin", "secret", "", &stCap), 102u);
}

TEST_F(OnvifSmart, HookTableFilledByTheSixConstructors)
{
    // The table is a global that other code may have filled already. Emptying it first makes sure
    // the entries seen below come from the constructors called here.
    gstOagOnvifSmartFunc = {};
    OAG_Onvif_SmartAlarm_Ctor();
    EXPECT_EQ(gstOagOnvifSmartFunc.pfnGetSmartAlarmCap, &OAG_Onvif_GetSmartAlarmCap);
    // A constructor fills the entry of its own detection and leaves the others empty, so all six
    // have to run before the table is complete.
    EXPECT_EQ(gstOagOnvifSmartFunc.pfnGetLine, nullptr);
    for (auto pfn : {OAG_Onvif_SmartAudio_Ctor, OAG_Onvif_SmartLine_Ctor, OAG_Onvif_SmartFace_Ctor,
                     OAG_Onvif_SmartField_Ctor, OAG_Onvif_SmartPeopleCnt_Ctor})
        pfn();
    const OAG_ONVIF_SMART_FUNC_S &t = gstOagOnvifSmartFunc;
    EXPECT_EQ(t.pfnGetAudio, &OAG_Onvif_GetAudioModule);
    EXPECT_EQ(t.pfnGetLine, &OAG_Onvif_GetLineDetectParam);
    EXPECT_EQ(t.pfnGetField, &OAG_Onvif_GetFieldDetectParam);
    EXPECT_EQ(t.pfnGetFace, &OAG_Onvif_GetFaceDetectParam);
    EXPECT_EQ(t.pfnGetPeopleCnt, &OAG_Onvif_GetPeopleCntParam);
    EXPECT_EQ(t.pfnSetAudio, &OAG_Onvif_ModifyAudioModule);
    EXPECT_EQ(t.pfnSetLine, &OAG_Onvif_ModifyLineDetectParam);
    EXPECT_EQ(t.pfnSetField, &OAG_Onvif_ModifyFieldDetectParam);
    EXPECT_EQ(t.pfnSetFace, &OAG_Onvif_ModifyFaceDetectParam);
    EXPECT_EQ(t.pfnSetPeopleCnt, &OAG_Onvif_ModifyPeopleCntParam);
}

// Reads line rules out of a mixed list, checks the limit of four, then writes some of them and
// compares the complete lists sent.
TEST_F(OnvifSmart, LineCrossingReadsFourRulesAndWritesOnlyItsOwn)
{
    Camera(Modules(), Rules());
    OAG_SMART_LINE_DETECT_S stLine = {};
    ASSERT_EQ(OAG_Onvif_GetLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 0u);
    EXPECT_EQ(stLine.u32Enable, 1u);
    EXPECT_EQ(stLine.stField.u32PointNum, 4u);
    // Fourth point of the shared area: 0.1 plus three steps of 0.02.
    EXPECT_FLOAT_EQ(stLine.stField.astPoint[3].fY, 0.16f);
    ASSERT_EQ(stLine.u32RuleNum, 2u);
    EXPECT_EQ(stLine.astRule[0].u32Sensitivity, 50u);
    EXPECT_EQ(stLine.astRule[0].u32Enable, 1u);
    EXPECT_FLOAT_EQ(stLine.astRule[0].stStart.fX, 0.1f);
    EXPECT_FLOAT_EQ(stLine.astRule[0].stEnd.fY, 0.4f);
    // The second entry comes from the line rule after the field rule, so results are packed
    // together in the order of the camera's list.
    EXPECT_FLOAT_EQ(stLine.astRule[1].stStart.fX, -0.5f);

    /* Six rules: the first four are kept, the read still succeeds. */
    std::vector<Cfg> vecSix;
    for (int i = 0; i < 6; i++)
        vecSix.push_back(LineRule("LineDetect" + std::to_string(i), std::to_string(10 + i).c_str(), "0"));
    Camera(Modules(), vecSix);
    stLine = {};
    ASSERT_EQ(OAG_Onvif_GetLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 0u);
    EXPECT_EQ(stLine.u32RuleNum, 4u);
    // The sensitivities count up from 10, so 13 in the last place shows that the first four rules
    // are kept, in order.
    EXPECT_EQ(stLine.astRule[3].u32Sensitivity, 13u);

    /* Two rules written into the first two of three; the rest as sent. */
    /* The key begins the Name (the platform's bounded search). */
    std::vector<Cfg> vecRules = {FieldRule("FieldDetect1", "PT10S"), LineRule("LineDetectA", "50", "0.1"),
                                 LineRule("LineDetectB", "60", "0.1"), LineRule("LineDetectC", "70", "0.1")};
    Camera(Modules(), vecRules);
    OAG_SMART_LINE_DETECT_S stSet = {};
    stSet.u32Enable = 2; /* anything but 1 is "false" */
    stSet.u32RuleNum = 2;
    // The values are enable, sensitivity, direction, start and end, as the expected items below
    // show.
    stSet.astRule[0] = {1, 11, 2, {0.25f, -0.5f}, {1.0f, 0.0f}};
    stSet.astRule[1] = {0, 12, 3, {0, 0}, {0.5f, 0.5f}};
    ASSERT_EQ(OAG_Onvif_ModifyLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stSet), 0u);
    std::vector<Cfg> vecModules = Modules();
    vecModules[2].vecSimple[0].second = "false";
    // The complete module list goes back, all seven entries, with just the line module's Enable
    // changed.
    EXPECT_EQ(Written("ModifyAnalyticsModules"), Canon("ModifyAnalyticsModules", vecModules));
    // Caller's rules are matched to the camera's line rules by order, not by name. The field rule
    // in front is passed over, and the third line rule is beyond the count of 2, so both return as
    // they came.
    std::vector<Cfg> vecWant = vecRules;
    vecWant[1].vecSimple = {{"Sensitivity", "11"}, {"LineEnable", "true"}, {"TriggerDirec", "2"}, {"Extra", "keep"}};
    // Rewritten points get six decimals, while the untouched third rule keeps the camera's short
    // spelling.
    vecWant[1].vecElem[0].second = Line("0.250000", "-0.500000", "1.000000", "0.000000");
    vecWant[2].vecSimple = {{"Sensitivity", "12"}, {"LineEnable", "false"}, {"TriggerDirec", "3"}, {"Extra", "keep"}};
    vecWant[2].vecElem[0].second = Line("0.000000", "0.000000", "0.500000", "0.500000");
    EXPECT_EQ(Written("ModifyRules"), Canon("ModifyRules", vecWant));

    /* Rule count 0: the enable still goes, the rules go back as sent. */
    Camera(Modules(), vecRules);
    // The rule entries filled above are still in the structure; with a count of 0 they have to be
    // ignored.
    stSet.u32RuleNum = 0;
    stSet.u32Enable = 1;
    ASSERT_EQ(OAG_Onvif_ModifyLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stSet), 0u);
    // The enable already has this value at the camera and is written all the same. The motion set
    // differs here, as it skips a module write that changes nothing.
    EXPECT_EQ(Written("ModifyAnalyticsModules"), Canon("ModifyAnalyticsModules", Modules()));
    EXPECT_EQ(Written("ModifyRules"), Canon("ModifyRules", vecRules));
}

// Covers the time threshold in both directions and areas with more points than the structure can
// hold.
TEST_F(OnvifSmart, IntrusionDurationsAndSixteenPoints)
{
    std::vector<Cfg> vecRules = {FieldRule("FieldDetect1", "PT1M5S"), FieldRule("FieldDetect2", "soon")};
    vecRules[1].vecElem[0].second = Polygon(Points(20, 0.5f));
    Camera(Modules(), vecRules);
    OAG_SMART_FIELD_DETECT_S stField = {};
    const uint32_t u32Level = BP_LOG_GetLevel();
    // The expected message needs the detailed log level. The old level is kept and put back after
    // the call so that the other tests are not affected.
    BP_LOG_SetLevel(BP_LOG_DETAIL);
    LogTrap stLog;
    ASSERT_EQ(OAG_Onvif_GetFieldDetectParam(Url().c_str(), "vac0", "admin", "secret", &stField), 0u);
    BP_LOG_SetLevel(u32Level);
    EXPECT_TRUE(stLog.HasText("Failed to trans field detect threshold[soon] to second."));
    EXPECT_EQ(stField.u32Enable, 0u);
    ASSERT_EQ(stField.u32RuleNum, 2u);
    // PT1M5S is 60 plus 5 seconds.
    EXPECT_EQ(stField.astRule[0].u32TimeThreshold, 65u);
    // A threshold that is no duration is logged and read as 0, and the rule is kept with its other
    // values.
    EXPECT_EQ(stField.astRule[1].u32TimeThreshold, 0u); /* not a duration */
    EXPECT_EQ(stField.astRule[0].u32Percent, 30u);
    // The camera sends 20 points. The first 16 are kept and the rest dropped, without an error.
    EXPECT_EQ(stField.astRule[1].stArea.u32PointNum, 16u);
    EXPECT_FLOAT_EQ(stField.astRule[1].stArea.astPoint[15].fX, 0.65f);

    /* 65 s goes as PT65S; an area of 20 points is written with 16, whole. */
    Camera(Modules(), vecRules);
    OAG_SMART_FIELD_DETECT_S stSet = {};
    stSet.u32Enable = 1;
    stSet.u32RuleNum = 1;
    stSet.astRule[0] = {1, 9, 65, 80, {}};
    // The count is larger than the array. The write has to stop at the array's size, or it would
    // read past its end.
    stSet.astRule[0].stArea.u32PointNum = 20;
    // Long coordinates with changing digits make the area text long and every point different, so
    // a cut or repeated point would show.
    for (uint32_t i = 0; i < OAG_SMART_MAX_POINTS; i++)
        stSet.astRule[0].stArea.astPoint[i] = {-123.456f + float(i), 7654.321f - float(i)};
    ASSERT_EQ(OAG_Onvif_ModifyFieldDetectParam(Url().c_str(), "vac0", "admin", "secret", &stSet), 0u);
    auto vec = Written("ModifyRules");
    std::vector<Cfg> vecWant = vecRules;
    vecWant[0].vecSimple = {{"Sensitivity", "9"}, {"FieldEnable", "true"}, {"Threshold", "PT65S"}, {"Percent", "80"}};
    std::string strArea;
    char sz[96];
    for (uint32_t i = 0; i < OAG_SMART_MAX_POINTS; i++) {
        // The blank before the closing slash is how rewritten areas come out, so Points(), which
        // writes none, cannot give the expected text.
        snprintf(sz, sizeof(sz), "<tt:Point x=\"%f\" y=\"%f\" />", double(stSet.astRule[0].stArea.astPoint[i].fX),
                 double(stSet.astRule[0].stArea.astPoint[i].fY));
        strArea += sz;
    }
    vecWant[0].vecElem[0].second = Polygon(strArea);
    // Makes sure the case keeps its purpose: the area has to be longer than 511 characters for
    // this test to cover a long text.
    EXPECT_GT(vecWant[0].vecElem[0].second.size(), 511u);
    EXPECT_EQ(vec, Canon("ModifyRules", vecWant));
}

// Calls the two area helpers directly with good, incomplete and broken fragments, then shows how a
// failed rewrite stops a complete set.
TEST_F(OnvifSmart, AreaFragmentsReadAndRewrite)
{
    OAG_SMART_AREA_S stArea = {3, {{1, 2}, {3, 4}, {5, 6}}};
    const OAG_SMART_AREA_S stOld = stArea;
    /* No tt:Polygon: success, area unchanged; no configuration: 112 / 101. */
    EXPECT_EQ(OAG_Onvif_GetFieldInfoByXmlStr("<tt:PolygonConfiguration><tt:Other/></tt:PolygonConfiguration>",
                                             &stArea),
              0u);
    // A fragment without a polygon must leave the caller's three points as they were, which the
    // return value of 0 does not reveal.
    EXPECT_EQ(memcmp(&stArea, &stOld, sizeof(stArea)), 0);
    EXPECT_EQ(OAG_Onvif_GetFieldInfoByXmlStr("<tt:Polygon/>", &stArea), 112u);
    EXPECT_EQ(OAG_Onvif_GetFieldInfoByXmlStr("not xml <<", &stArea), 112u);
    EXPECT_EQ(OAG_Onvif_GetFieldInfoByXmlStr("<Polygon", &stArea), 112u);
    char szOut[OAG_SMART_AREA_TEXT_SIZE];
    // The same unusable fragment gives 101 on a rewrite where the read gives 112, so callers
    // cannot share one check for both.
    EXPECT_EQ(OAG_Onvif_ModifyFieldInfo(&stArea, "<tt:Polygon/>", sizeof(szOut), szOut), 101u);
    EXPECT_EQ(OAG_Onvif_ModifyFieldInfo(&stArea, "", sizeof(szOut), szOut), 101u);

    /* The rewrite keeps the fragment's other content; count 0 empties. */
    const char *pszFrag = "<tt:PolygonConfiguration><tt:Extra a=\"1\"/><tt:Polygon><tt:Point x=\"9\" y=\"9\"/>"
                          "</tt:Polygon></tt:PolygonConfiguration>";
    ASSERT_EQ(OAG_Onvif_ModifyFieldInfo(&stArea, pszFrag, sizeof(szOut), szOut), 0u);
    // The old point at 9, 9 is gone, as the area replaces the polygon's points and does not add to
    // them.
    EXPECT_STREQ(szOut, "<tt:PolygonConfiguration><tt:Extra a=\"1\" /><tt:Polygon><tt:Point x=\"1.000000\" "
                        "y=\"2.000000\" /><tt:Point x=\"3.000000\" y=\"4.000000\" /><tt:Point x=\"5.000000\" "
                        "y=\"6.000000\" /></tt:Polygon></tt:PolygonConfiguration>");
    OAG_SMART_AREA_S stNone = {};
    ASSERT_EQ(OAG_Onvif_ModifyFieldInfo(&stNone, pszFrag, sizeof(szOut), szOut), 0u);
    EXPECT_NE(std::string(szOut).find("<tt:Polygon />"), std::string::npos);

    /* A text that does not fit is refused whole, never cut. */
    std::string strBig = "<tt:PolygonConfiguration><tt:Extra a=\"" + std::string(1900, 'x') +
                         "\"/><tt:Polygon/></tt:PolygonConfiguration>";
    OAG_SMART_AREA_S stFull = {};
    // Sixteen points of 38 characters are 608, and with the 1900 of filler the text passes 2500,
    // which is expected to be too long for the buffer.
    stFull.u32PointNum = 16;
    // Filling the buffer first proves that the empty string found after the failure was written by
    // the call.
    memset(szOut, 'Q', sizeof(szOut));
    EXPECT_EQ(OAG_Onvif_ModifyFieldInfo(&stFull, strBig.c_str(), sizeof(szOut), szOut), 101u);
    EXPECT_EQ(szOut[0], '\0');
    char szSmall[64];
    EXPECT_EQ(OAG_Onvif_ModifyFieldInfo(&stArea, pszFrag, sizeof(szSmall), szSmall), 101u);
    EXPECT_EQ(szSmall[0], '\0');

    /* A set whose area cannot be written fails the rule and sends no rules. */
    std::vector<Cfg> vecRules = {FieldRule("FieldDetect1", "PT1S")};
    vecRules[0].vecElem[0].second = strBig;
    Camera(Modules(), vecRules);
    OAG_SMART_FIELD_DETECT_S stSet = {};
    stSet.u32RuleNum = 1;
    stSet.astRule[0].stArea = stFull;
    EXPECT_EQ(OAG_Onvif_ModifyFieldDetectParam(Url().c_str(), "vac0", "admin", "secret", &stSet), 112u);
    // The module is written before the rules are prepared, so a set that fails at this point has
    // already changed the enable at the camera.
    EXPECT_EQ(Sim().Requests("ModifyAnalyticsModules").size(), 1u);
    EXPECT_TRUE(Sim().Requests("ModifyRules").empty());
}

// Covers the three remaining detections: counting with its two intervals, face with missing parts,
// and audio, whose settings are all in the module.
TEST_F(OnvifSmart, PeopleCountingFaceAndAudio)
{
    /* Intervals that are not durations read as 0, each named in its words. */
    std::vector<Cfg> vecOdd = Rules();
    Item(vecOdd[6].vecSimple, "ReportTimeInterVal")->second = "hourly";
    Item(vecOdd[6].vecSimple, "ResetTimeInterVal")->second = "daily";
    Camera(Modules(), vecOdd);
    OAG_SMART_PEOPLE_COUNT_S stPeople = {};
    const uint32_t u32Level = BP_LOG_GetLevel();
    BP_LOG_SetLevel(BP_LOG_DETAIL);
    {
        // The block limits the trap to this one call.
        LogTrap stLog;
        ASSERT_EQ(OAG_Onvif_GetPeopleCntParam(Url().c_str(), "vac0", "admin", "secret", &stPeople), 0u);
        EXPECT_TRUE(stLog.HasText("Failed to trans report time[hourly] to second."));
        EXPECT_TRUE(stLog.HasText("Failed to trans reset time[daily] to second."));
    }
    BP_LOG_SetLevel(u32Level);
    EXPECT_EQ(stPeople.u32ReportInterval, 0u);
    EXPECT_EQ(stPeople.u32ResetInterval, 0u);

    Camera(Modules(), Rules());
    stPeople = {};
    ASSERT_EQ(OAG_Onvif_GetPeopleCntParam(Url().c_str(), "vac0", "admin", "secret", &stPeople), 0u);
    EXPECT_EQ(stPeople.u32Enable, 1u);
    EXPECT_EQ(stPeople.u32Reset, 0u);
    EXPECT_EQ(stPeople.u32TimeReset, 1u);
    EXPECT_EQ(stPeople.u32ReportInterval, 3600u);
    // PT24H0M0S is 24 times 3600 seconds.
    EXPECT_EQ(stPeople.u32ResetInterval, 86400u);
    EXPECT_FLOAT_EQ(stPeople.stDetectEnd.fX, 1.0f);
    EXPECT_FLOAT_EQ(stPeople.stShoulderStart.fY, 0.2f);

    Camera(Modules(), Rules());
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Using one value for both intervals brings
    // out their different spellings below.
    stPeople.u32ReportInterval = 3725;
    stPeople.u32ResetInterval = 3725;
    stPeople.u32Reset = 1;
    ASSERT_EQ(OAG_Onvif_ModifyPeopleCntParam(Url().c_str(), "vac0", "admin", "secret", &stPeople), 0u);
    std::vector<Cfg> vecModules = Modules();
    vecModules[5].vecSimple[1].second = "true";
    EXPECT_EQ(Written("ModifyAnalyticsModules"), Canon("ModifyAnalyticsModules", vecModules));
    std::vector<Cfg> vecWant = Rules();
    // The report interval goes out in plain seconds, while the reset interval is split into hours,
    // minutes and seconds. Using one format for both would fail here.
    Item(vecWant[6].vecSimple, "ReportTimeInterVal")->second = "PT3725S";
    Item(vecWant[6].vecSimple, "ResetTimeInterVal")->second = "PT1H2M5S";
    // The lines were not changed by the caller, yet they are written anew with six decimals, so
    // the expected text differs from the camera's.
    vecWant[6].vecElem[0].second = Line("0.000000", "0.500000", "1.000000", "0.500000");
    vecWant[6].vecElem[1].second = Line("0.000000", "0.200000", "1.000000", "0.200000");
    EXPECT_EQ(Written("ModifyRules"), Canon("ModifyRules", vecWant));

    /* Face: a module without element items fails before any rule read;
     * a camera without the rule gets the module and then 102. */
    std::vector<Cfg> vecNoElem = Modules();
    vecNoElem[4].vecElem.clear();
    Camera(vecNoElem, Rules());
    OAG_SMART_FACE_DETECT_S stFace = {};
    EXPECT_EQ(OAG_Onvif_GetFaceDetectParam(Url().c_str(), "vac0", "admin", "secret", &stFace), 102u);
    // The failure over the module comes first, so the rules are not even asked for.
    EXPECT_TRUE(Sim().Requests("GetRules").empty());
    Camera(Modules(), Rules());
    ASSERT_EQ(OAG_Onvif_GetFaceDetectParam(Url().c_str(), "vac0", "admin", "secret", &stFace), 0u);
    EXPECT_EQ(stFace.u32Enable, 1u); /* "TRUE" */
    EXPECT_EQ(stFace.u32Sensitivity, 3u);
    EXPECT_EQ(stFace.stMarkArea.u32PointNum, 2u);
    std::vector<Cfg> vecNoFace = Rules();
    vecNoFace.erase(vecNoFace.begin() + 5);
    Camera(Modules(), vecNoFace);
    EXPECT_EQ(OAG_Onvif_ModifyFaceDetectParam(Url().c_str(), "vac0", "admin", "secret", &stFace), 102u);
    // The missing rule is noticed after the module write, so the set returns 102 although the
    // module has already been sent.
    EXPECT_EQ(Sim().Requests("ModifyAnalyticsModules").size(), 1u);
    EXPECT_TRUE(Sim().Requests("ModifyRules").empty());

    /* Audio: the mode word both ways; mode 4 leaves the module alone. */
    Camera(Modules(), Rules());
    OAG_SMART_AUDIO_DETECT_S stAudio = {};
    ASSERT_EQ(OAG_Onvif_GetAudioModule(Url().c_str(), "vac0", "admin", "secret", &stAudio), 0u);
    EXPECT_EQ(stAudio.u8DetectMode, OAG_AUDIO_DETECT_MUTATION);
    EXPECT_EQ(stAudio.u32Threshold, 200u);
    stAudio.u8DetectMode = OAG_AUDIO_DETECT_LIMIT;
    ASSERT_EQ(OAG_Onvif_ModifyAudioModule(Url().c_str(), "vac0", "admin", "secret", &stAudio), 0u);
    vecModules = Modules();
    // DetectMode is sent as a word, and the threshold and difference keep the values just read.
    vecModules[6].vecSimple[1].second = "Limit";
    EXPECT_EQ(Written("ModifyAnalyticsModules"), Canon("ModifyAnalyticsModules", vecModules));
    Camera(Modules(), Rules());
    // 4 has no word to be sent as, so the set is refused before the module is written.
    stAudio.u8DetectMode = 4;
    EXPECT_EQ(OAG_Onvif_ModifyAudioModule(Url().c_str(), "vac0", "admin", "secret", &stAudio), 102u);
    EXPECT_TRUE(Sim().Requests("ModifyAnalyticsModules").empty());
    EXPECT_EQ(OAG_Onvif_ModifyAudioModule(Url().c_str(), "", "admin", "secret", &stAudio), 102u);
}

// Broken rules, empty lists and missing modules for the smart calls. The codes depend on the step
// at which a call fails.
TEST_F(OnvifSmart, BadSmartAnswersGetTheirCodes)
{
    /* A line that is not XML fails its rule (112); the others are read. */
    std::vector<Cfg> vecRules = {LineRule("LineDetect1", "50", "0.1"), LineRule("LineDetect2", "60", "0.2"),
                                 LineRule("LineDetect3", "70", "0.3")};
    vecRules[0].vecElem[0].second = "just text";
    vecRules[1].bParams = false;
    // The padding comes after the real items, so the third rule is long but complete and has to be
    // read in full.
    for (int i = 0; i < 300; i++)
        vecRules[2].vecSimple.push_back({"Pad" + std::to_string(i), "x"});
    Camera(Modules(), vecRules);
    OAG_SMART_LINE_DETECT_S stLine = {};
    EXPECT_EQ(OAG_Onvif_GetLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 112u);
    // Failed rules take no place in the result. The third rule ends up in entry 0, and its values
    // can be used although the call returned 112.
    ASSERT_EQ(stLine.u32RuleNum, 1u);
    EXPECT_EQ(stLine.astRule[0].u32Sensitivity, 70u);
    /* A module list that is empty, and no module of the kind. */
    UseScenario("body GetAnalyticsModules " +
                Sim().WriteFile("none.xml", ListBody("GetAnalyticsModulesResponse", "AnalyticsModule", {})) + "\n");
    // An empty module list gives 102, while a list that has modules but none for line detection
    // gives 112 below.
    EXPECT_EQ(OAG_Onvif_GetLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 102u);
    std::vector<Cfg> vecModules = Modules();
    vecModules.erase(vecModules.begin() + 2);
    Camera(vecModules, Rules());
    EXPECT_EQ(OAG_Onvif_GetLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 112u);
    EXPECT_EQ(OAG_Onvif_ModifyLineDetectParam(Url().c_str(), "vac0", "admin", "secret", &stLine), 112u);
    /* A module without Parameters on a set: 101, nothing written. */
    vecModules = Modules();
    vecModules[3].bParams = false;
    Camera(vecModules, Rules());
    OAG_SMART_FIELD_DETECT_S stField = {};
    EXPECT_EQ(OAG_Onvif_ModifyFieldDetectParam(Url().c_str(), "vac0", "admin", "secret", &stField), 101u);
    EXPECT_TRUE(Sim().Requests("ModifyAnalyticsModules").empty());
    /* A failed call is 112 whatever the fault. */
    UseScenario("fault GetRules Sender not Authorized\n");
    EXPECT_EQ(OAG_Onvif_GetFieldDetectParam(Url().c_str(), "vac0", "admin", "secret", &stField), 112u);
}

/* Each detection's failures in its own words: the camera is set to fail
 * one step, the call runs, and the lines are read back byte for byte ("@"
 * stands for the analytics address). */
TEST_F(OnvifSmart, EachDetectionLogsItsFailuresInItsOwnWords)
{
    using Call = std::function<uint32_t(const char *)>;
    // The structures are shared by all cases, so a set runs with whatever an earlier get left in
    // them. The cases check codes and log lines, not these values.
    OAG_SMART_LINE_DETECT_S stLine = {};
    OAG_SMART_FIELD_DETECT_S stField = {};
    OAG_SMART_FACE_DETECT_S stFace = {};
    OAG_SMART_PEOPLE_COUNT_S stPeople = {};
    OAG_SMART_AUDIO_DETECT_S stAudio = {};
    // The wrappers fix everything but the address, so that ten calls with different structures fit
    // one table.
    const Call getLine = [&](const char *u) { return OAG_Onvif_GetLineDetectParam(u, "vac0", "admin", "secret", &stLine); };
    const Call setLine = [&](const char *u) { return OAG_Onvif_ModifyLineDetectParam(u, "vac0", "admin", "secret", &stLine); };
    const Call getField = [&](const char *u) { return OAG_Onvif_GetFieldDetectParam(u, "vac0", "admin", "secret", &stField); };
    const Call setField = [&](const char *u) {
        return OAG_Onvif_ModifyFieldDetectParam(u, "vac0", "admin", "secret", &stField);
    };
    const Call getFace = [&](const char *u) { return OAG_Onvif_GetFaceDetectParam(u, "vac0", "admin", "secret", &stFace); };
    const Call setFace = [&](const char *u) { return OAG_Onvif_ModifyFaceDetectParam(u, "vac0", "admin", "secret", &stFace); };
    const Call getPeople = [&](const char *u) { return OAG_Onvif_GetPeopleCntParam(u, "vac0", "admin", "secret", &stPeople); };
    const Call setPeople = [&](const char *u) {
        return OAG_Onvif_ModifyPeopleCntParam(u, "vac0", "admin", "secret", &stPeople);
    };
    const Call getAudio = [&](const char *u) { return OAG_Onvif_GetAudioModule(u, "vac0", "admin", "secret", &stAudio); };
    const Call setAudio = [&](const char *u) { return OAG_Onvif_ModifyAudioModule(u, "vac0", "admin", "secret", &stAudio); };

    /* The camera's modules without the detection's own (its index in Modules()). */
    auto without = [](size_t ulIdx) {
        std::vector<Cfg> vec = Modules();
        vec.erase(vec.begin() + long(ulIdx));
        return vec;
    };
    struct Case {
        const char *pszWhat;
        Call fn;
        std::vector<Cfg> vecModules; /* empty: Modules() */
        std::string strMore;         /* scenario lines */
        uint32_t u32Code;
        // These lines have to be logged; others may appear beside them without failing the case.
        std::vector<std::string> vecTexts;
    };
    // The cases go through the steps of a call: reading modules, finding the own one, writing it,
    // reading rules, writing rules. Many failures are logged twice, by the step itself and by the
    // call around it, and both wordings are listed.
    const std::vector<Case> vecCases = {
        {"line get, no module", getLine, without(2), "", 112,
         {"Find no line detect module, url is: @, token is: vac0.", "Failed to get url[@], token[vac0] line alarm module."}},
        {"line get, rules not read", getLine, {}, "fault GetRules Sender not Authorized\n", 112,
         {"Failed to get url[@], token[vac0] rules.", "Failed to get url[@], token[vac0] line alarm rules."}},
        {"line set, module not written", setLine, {}, "fault ModifyAnalyticsModules Sender busy\n", 112,
         {"Failed to modify line module, url is: @, token is: vac0.",
          "Failed to modify line detect module, url is: @, token is: vac0."}},
        {"line set, rules not written", setLine, {}, "fault ModifyRules Sender busy\n", 112,
         {"Failed to modify line rules, url is: @, token is: vac0.",
          "Failed to modify line detect rules, url is: @, token is: vac0."}},
        {"field get, modules not read", getField, {}, "fault GetAnalyticsModules Sender busy\n", 112,
         {"Failed to get analytics token[vac0] modules.", "Failed to get url[@], token[vac0] field alarm module."}},
        {"field get, no module", getField, without(3), "", 112,
         {"Find no field detect module, url is: @, token is: vac0."}},
        {"field get, rules not read", getField, {}, "fault GetRules Sender busy\n", 112,
         {"Failed to get url[@], token[vac0] field alarm rule."}},
        {"field set, modules not read", setField, {}, "fault GetAnalyticsModules Sender busy\n", 112,
         {"Failed to get url[@], token[vac0] analytics modules.",
          "Failed to modify field detect module, url is: @, token is: vac0."}},
        {"field set, no module", setField, without(3), "", 112,
         {"Failed to modify field module conf, url is: @, token is: vac0."}},
        {"field set, rules not read", setField, {}, "fault GetRules Sender busy\n", 112,
         {"Failed to get url[@], token[vac0] analytics rules.",
          "Failed to modify field detect rules, url is: @, token is: vac0."}},
        {"field set, rules not written", setField, {}, "fault ModifyRules Sender busy\n", 112,
         {"Failed to modify field rules, url is: @, token is: vac0."}},
        {"face get, rules not read", getFace, {}, "fault GetRules Sender busy\n", 112,
         {"Failed to get url[@], token[vac0] face alarm rule."}},
        {"face set, module not written", setFace, {}, "fault ModifyAnalyticsModules Sender busy\n", 112,
         {"Failed to modify face module, url is: @, token is: vac0.",
          "Failed to modify face detect module, url is: @, token is: vac0."}},
        {"face set, rules not written", setFace, {}, "fault ModifyRules Sender busy\n", 112,
         {"Failed to modify face rule, url is: @, token is: vac0.",
          "Failed to modify face detect rule, url is: @, token is: vac0."}},
        {"people get, no module", getPeople, without(5), "", 112,
         {"Failed to get url[@], token[vac0] people count module."}},
        {"people get, rules not read", getPeople, {}, "fault GetRules Sender busy\n", 112,
         {"Failed to get url[@], token[vac0] people count rule."}},
        {"people set, no module", setPeople, without(5), "", 112,
         {"Failed to find and set people count module conf, url is: @, token is: vac0.",
          "Failed to modify people count module, url is: @, token is: vac0."}},
        {"people set, rules not written", setPeople, {}, "fault ModifyRules Sender busy\n", 112,
         {"Failed to modify people count rule, url is: @, token is: vac0."}},
        {"audio get, no module", getAudio, without(6), "", 112,
         {"Failed to parse audio module conf info, url is: @, token is: vac0."}},
        {"audio set, modules not read", setAudio, {}, "fault GetAnalyticsModules Sender busy\n", 112,
         {"Failed to get analytics modules, url is: @, token is: vac0."}},
        {"audio set, no module", setAudio, without(6), "", 112,
         {"Failed to modify aduio module conf, url is: @, token is: vac0."}},
        {"audio set, module not written", setAudio, {}, "fault ModifyAnalyticsModules Sender busy\n", 112,
         {"Failed to modify audio module, url is: @, token is: vac0."}},
    };
    const std::string strUrl = Url();
    for (const Case &c : vecCases) {
        SCOPED_TRACE(c.pszWhat);
        // An empty list stands for the full set of modules, so a case cannot describe a camera
        // without any module this way.
        Camera(c.vecModules.empty() ? Modules() : c.vecModules, Rules(), c.strMore);
        // Set up after the scenario and anew for each case, so the lines compared are those of the
        // one call below. The log level is not raised here, unlike in the duration tests.
        LogTrap stLog;
        EXPECT_EQ(c.fn(strUrl.c_str()), c.u32Code);
        /* Each once: where a detection words the write and the phase
         * alike, the line is not doubled. */
        const std::vector<std::string> vecLogged = stLog.Texts();
        // Taken by value because the placeholder is replaced in the copy. The texts have at most
        // one such sign, so replacing the first is enough.
        for (std::string str : c.vecTexts) {
            if (size_t ul = str.find('@'); ul != std::string::npos)
                str.replace(ul, 1, strUrl);
            // The whole line has to be equal, and it must occur exactly once: a missing line and a
            // doubled one both fail.
            EXPECT_EQ(std::count(vecLogged.begin(), vecLogged.end(), str), 1)
                << str << "\n" << ::testing::PrintToString(vecLogged);
        }
    }
}

} // namespace
