/*
 * The alarm topic table: the file's structure into rows, the marker rule,
 * the row a camera gets, a full table and broken documents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/oag/oag_alarm_topic.h"
#include "src/oag/oag_onvif_xml.h"
#include "tests/support/test_root.h"

namespace {

// Name and body go in unescaped, so the body can be ready-made XML. An empty body gives a firmware
// without alarm types, which the loader rejects with 51012.
std::string Firmware(const std::string &strName, const std::string &strBody)
{
    return "<Firmware Name=\"" + strName + "\">" + strBody + "</Firmware>";
}

// Two alarm types on the same topic, told apart by the State value: type 1 for true and type 1001
// for false. The second has no source and no description, so a load that succeeds with this text
// also shows that both may be left out. A firmware with this body yields one row of two topics.
const char kMotion[] =
    "<Alarm_Type type=\"1\"><Alarm_Topic>tns1:VideoSource/MotionAlarm</Alarm_Topic>"
    "<Message><Source><SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"vsc_NUM_1\"/></Source>"
    "<Data><SimpleItem Name=\"State\" Value=\"true\"/></Data></Message>"
    "<Alarm_Desc>motion start</Alarm_Desc></Alarm_Type>"
    "<Alarm_Type type=\"1001\"><Alarm_Topic>tns1:VideoSource/MotionAlarm</Alarm_Topic>"
    "<Message><Data><SimpleItem Name=\"State\" Value=\"false\"/></Data></Message></Alarm_Type>";

// A test calls Load and then looks at m_astRows, directly or through Rows. The framework builds a
// new fixture for each test, so the file and the rows never carry over from one test to another,
// only from one Load to the next within a test.
class AlarmTopic : public ::testing::Test {
protected:
    // Returns the loader's own code and keeps the rows on failure too, so a test can check what a
    // broken document left behind.
    uint32_t Load(const std::string &strBody)
    {
        m_stRoot.WriteFile("/program/sysres/xml/onvifalarmcfg.xml",
                           "<?xml version=\"1.0\"?><OnvifAlarmCfg>" + strBody + "</OnvifAlarmCfg>");
        // Rows counts up to the first row without topics, so rows of an earlier Load in the same
        // test would be counted again if they were not cleared first.
        memset(m_astRows, 0, sizeof(m_astRows));
        return OAG_CFG_LoadOnvifAlarmCfg(m_stRoot.Path("/program/sysres/xml/onvifalarmcfg.xml").c_str(),
                                         OAG_ALARM_CFG_ROWS, m_astRows);
    }
    // Counts the filled rows from the front. A row with no topics ends the count, so anything
    // after a gap is not seen.
    uint32_t Rows() const
    {
        uint32_t u32Num = 0;
        // The limit is tested first: in a full table no row has a zero topic count, and the loop
        // would otherwise read past the end.
        while (u32Num < OAG_ALARM_CFG_ROWS && m_astRows[u32Num].u32TopicNum != 0)
            u32Num++;
        return u32Num;
    }
    TestRoot m_stRoot;
    OAG_ONVIF_ALARM_CFG_S m_astRows[OAG_ALARM_CFG_ROWS] = {};
};

TEST_F(AlarmTopic, RowsEntriesAndItemsFromTheFile)
{
    ASSERT_EQ(Load("<Manufacturer Name=\"SimCam\"><Model Name=\"SIM-1\">" + Firmware("1.0.0", kMotion) +
                   "</Model></Manufacturer>"),
              0u);
    ASSERT_EQ(Rows(), 1u);
    const OAG_ONVIF_ALARM_CFG_S &stRow = m_astRows[0];
    EXPECT_STREQ(stRow.szManufacturer, "SimCam");
    EXPECT_STREQ(stRow.szModel, "SIM-1");
    EXPECT_STREQ(stRow.szFirmware, "1.0.0");
    ASSERT_EQ(stRow.u32TopicNum, 2u);
    const OAG_ONVIF_ALARM_PARSE_CFG_S &stStart = stRow.pstTopic[0];
    EXPECT_EQ(stStart.s32AlarmType, 1);
    EXPECT_STREQ(stStart.szTopic, "tns1:VideoSource/MotionAlarm");
    EXPECT_STREQ(stStart.szDesc, "motion start");
    ASSERT_EQ(stStart.u32SourceNum, 1u);
    EXPECT_STREQ(stStart.pstSource[0].szName, "VideoSourceConfigurationToken");
    EXPECT_EQ(stStart.pstSource[0].u32NameMarked, 0u);
    // The value in the file is "vsc_NUM_1": the marker is found, the digit after it becomes index
    // 1, and the text before it, "vsc", is what stays as the value.
    EXPECT_EQ(stStart.pstSource[0].u32ValueMarked, 1u);
    EXPECT_EQ(stStart.pstSource[0].u32ValueIndex, 1u);
    EXPECT_STREQ(stStart.pstSource[0].szValue, "vsc");
    // The message has no key part, which is a count of zero and not an error.
    EXPECT_EQ(stStart.u32KeyNum, 0u);
    ASSERT_EQ(stStart.u32DataNum, 1u);
    EXPECT_STREQ(stStart.pstData[0].szValue, "true");
    EXPECT_EQ(stRow.pstTopic[1].s32AlarmType, 1001);
}

TEST_F(AlarmTopic, CommonBeforeAnExactModelWins)
{
    ASSERT_EQ(Load("<Manufacturer Name=\"SimCam\"><Model Name=\"COMMON\">" + Firmware("x", kMotion) +
                   "</Model><Model Name=\"SIM-1\">" + Firmware("1.0.0", kMotion) + "</Model></Manufacturer>"),
              0u);
    ASSERT_EQ(Rows(), 2u);
    const OAG_ONVIF_ALARM_CFG_S *pst = OAG_CFG_FindAlarmRow(m_astRows, OAG_ALARM_CFG_ROWS, "simcam", "sim-1");
    ASSERT_NE(pst, nullptr);
    // Both rows fit this camera. The search takes the first fit in row order, so COMMON in row 0
    // hides the exact model in row 1. The lower-case "simcam" shows that case does not matter for
    // the manufacturer.
    EXPECT_EQ(pst, &m_astRows[0]);
    EXPECT_EQ(OAG_CFG_FindAlarmRow(m_astRows, OAG_ALARM_CFG_ROWS, "simcam", "OTHER"), &m_astRows[0]);
    // The model is in the table, but a row must fit by manufacturer as well; COMMON stands for any
    // model, not for any maker.
    EXPECT_EQ(OAG_CFG_FindAlarmRow(m_astRows, OAG_ALARM_CFG_ROWS, "Other", "SIM-1"), nullptr);
    /* The exact model alone (firmware not compared). */
    ASSERT_EQ(Load("<Manufacturer Name=\"SimCam\"><Model Name=\"SIM-2\">" + Firmware("9", kMotion) +
                   "</Model><Model Name=\"SIM-1\">" + Firmware("0.1", kMotion) + "</Model></Manufacturer>"),
              0u);
    EXPECT_EQ(OAG_CFG_FindAlarmRow(m_astRows, OAG_ALARM_CFG_ROWS, "SIMCAM", "SIM-1"), &m_astRows[1]);
}

TEST_F(AlarmTopic, TheThirtyThirdFirmwareStopsTheLoad)
{
    std::string strFw;
    // Gives fw0 to fw32, one more than the table has rows. The first 32 fill rows 0 to 31, and
    // fw32 finds no room.
    for (int i = 0; i < 33; i++)
        strFw += Firmware("fw" + std::to_string(i), kMotion);
    EXPECT_EQ(Load("<Manufacturer Name=\"SimCam\"><Model Name=\"SIM-1\">" + strFw +
                   "</Model></Manufacturer><Manufacturer Name=\"Later\"><Model Name=\"L\">" +
                   Firmware("1", kMotion) + "</Model></Manufacturer>"),
              51013u);
    // Running out of rows is an error, yet the 32 rows already loaded stay usable. Here Rows stops
    // at its limit and not at an empty row.
    EXPECT_EQ(Rows(), 32u);
    EXPECT_STREQ(m_astRows[31].szFirmware, "fw31");
}

TEST_F(AlarmTopic, BrokenManufacturersLeaveEarlierRows)
{
    struct {
        const char *pszName;
        std::string strSecond;
        uint32_t u32Ret;
    } const kCases[] = {
        {"empty model name", "<Model Name=\"\">" + Firmware("1", kMotion) + "</Model>", 102},
        {"model without firmware", "<Model Name=\"M\"></Model>", 100},
        {"manufacturer without model", "", 100},
        {"firmware without alarm type", "<Model Name=\"M\">" + Firmware("1", "") + "</Model>", 51012},
        {"alarm type without message",
         "<Model Name=\"M\">" + Firmware("1", "<Alarm_Type t=\"1\"><Alarm_Topic>x</Alarm_Topic></Alarm_Type>") +
             "</Model>",
         100},
        {"item without name",
         "<Model Name=\"M\">" +
             Firmware("1", "<Alarm_Type t=\"1\"><Message><Data><SimpleItem Value=\"1\"/></Data></Message>"
                           "</Alarm_Type>") +
             "</Model>",
         51011},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Load("<Manufacturer Name=\"Good\"><Model Name=\"G\">" + Firmware("1", kMotion) +
                       "</Model></Manufacturer><Manufacturer Name=\"Bad\">" + c.strSecond + "</Manufacturer>"),
                  c.u32Ret);
        // The good manufacturer comes first and has one firmware, hence one row. A row begun for
        // the bad one would be counted here only if it held topics.
        EXPECT_EQ(Rows(), 1u);
        EXPECT_STREQ(m_astRows[0].szManufacturer, "Good");
    }
    /* No file, or no root element. */
    memset(m_astRows, 0, sizeof(m_astRows));
    EXPECT_EQ(OAG_CFG_LoadOnvifAlarmCfg(m_stRoot.Path("/nothing.xml").c_str(), 32, m_astRows), 100u);
    m_stRoot.WriteFile("/other.xml", "<?xml version=\"1.0\"?><Other/>");
    // A document that can be read but has the wrong root gives 101, a missing file 100. The rows
    // are not cleared between the two calls, so the row count below covers both.
    EXPECT_EQ(OAG_CFG_LoadOnvifAlarmCfg(m_stRoot.Path("/other.xml").c_str(), 32, m_astRows), 101u);
    EXPECT_EQ(Rows(), 0u);
}

TEST(AlarmTopicUnit, MarkerRuleAndDurations)
{
    // The text kept is what stands before the first marker, or what follows the marker when it
    // opens the text: "_NUM_0Source" keeps "Source". With two markers the first decides, so
    // "a_NUM_0b_NUM_1" gives index 0 and "a".
    struct {
        const char *pszText;
        uint32_t u32Marked;
        uint32_t u32Index;
        const char *pszOut;
    } const kItems[] = {
        {"Channel_NUM_1", 1, 1, "Channel"}, {"_NUM_0Source", 1, 0, "Source"}, {"State", 0, 0, "State"},
        {"_NUM_1", 1, 1, ""},               {"a_NUM_0b_NUM_1", 1, 0, "a"},
    };
    for (const auto &c : kItems) {
        // Starting from 9, which no case expects, shows that the parser writes both outputs even
        // when there is no marker, as for "State".
        uint32_t u32Marked = 9;
        uint32_t u32Index = 9;
        char szOut[32] = {};
        ASSERT_EQ(OAG_CFG_SimpleItemNodeParse(c.pszText, &u32Marked, &u32Index, szOut), 0u) << c.pszText;
        EXPECT_EQ(u32Marked, c.u32Marked) << c.pszText;
        EXPECT_EQ(u32Index, c.u32Index) << c.pszText;
        EXPECT_STREQ(szOut, c.pszOut) << c.pszText;
    }
    uint32_t u32 = 0;
    EXPECT_EQ(OAG_CFG_SimpleItemNodeParse(nullptr, &u32, &u32, nullptr), 102u);

    struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Sec;
    } const kDurations[] = {{"PT1H30M", 0, 5400}, {"PT45S", 0, 45}, {"P1DT2H", 102, 0}};
    // PT1H30M is 3600 + 1800 = 5400 seconds. A duration with a day part is refused with 102, and
    // its seconds are not compared.
    for (const auto &c : kDurations) {
        uint32_t u32Sec = 0;
        EXPECT_EQ(OAG_Onvif_TransPtTimeToSecond(c.pszText, &u32Sec), c.u32Ret) << c.pszText;
        if (c.u32Ret == 0) {
            EXPECT_EQ(u32Sec, c.u32Sec) << c.pszText;
        }
    }
}

} // namespace

namespace {

/* The table shipped in the root (tools/mkroot.sh) loads whole and serves
 * the simulator's cameras. */
TEST(AlarmTopicShipped, TheShippedTableLoads)
{
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    // Read from the source tree and not from a test root, so a mistake in the shipped file itself
    // fails here.
    ASSERT_EQ(OAG_CFG_LoadOnvifAlarmCfg((TestSourceDir() + "/tools/onvifalarmcfg.xml").c_str(), OAG_ALARM_CFG_ROWS,
                                        astRows),
              0u);
    const OAG_ONVIF_ALARM_CFG_S *pst = OAG_CFG_FindAlarmRow(astRows, OAG_ALARM_CFG_ROWS, "SimCam", "SIM-1");
    ASSERT_NE(pst, nullptr);
    // A lower bound, so topics can be added to the shipped table without changing the test.
    EXPECT_GE(pst->u32TopicNum, 5u);
}

} // namespace
