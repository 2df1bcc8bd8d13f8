/*
 * A camera's own analytics settings through the workers, end to end: the
 * fixture's camera is reopened as a private-extension camera against the
 * device simulator (with an analytics service and configuration), so each
 * request travels router, worker, device API, the kind's analytics slot
 * and the smart-alarm hooks, and the test reads the lists the camera was
 * sent and the detection plan switched after them. The camera's firmware
 * upgrade takes the same road into the maintenance module's task, and a
 * snapshot fetches the picture the simulator serves at the camera's
 * snapshot address, and a factory reset reaches the device service.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "src/mt/mt.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "src/vmp_msg/vmp_msg_smart.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

// The fixture keeps one camera scenario in m_strScenario, and a test layers its extra lines on it
// through Camera(). Loading a scenario also restarts the simulator's log, so Writes(), Written()
// and Plans() report what happened since the last Camera() call. Call Camera() before the request
// under test and read the log before the next call.
class WkSmartTest : public WkTest {
protected:
    void SetUp() override
    {
        WkTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the code below would go on with a half-built environment.
        if (HasFatalFailure())
            return;
        /* the hooks as start-up fills them */
        for (auto pfn : {OAG_Onvif_SmartAlarm_Ctor, OAG_Onvif_SmartAudio_Ctor, OAG_Onvif_SmartLine_Ctor,
                         OAG_Onvif_SmartFace_Ctor, OAG_Onvif_SmartField_Ctor, OAG_Onvif_SmartPeopleCnt_Ctor})
            pfn();
        m_strScenario = PlusAnalyticsScenario(*s_pSim);
        // The camera is closed before its access type is changed and opened again afterwards, so
        // that the new open runs with the private type. The scenario is loaded in between because
        // the open already talks to the simulator.
        ASSERT_EQ(OAG_SM_CloseDevice("IPC3"), 0u);
        Scenario(m_strScenario);
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
        pstDev->stParam.u8AccessType = OAG_LINEIN_PRIVATE;
        // The result is kept and asserted after the release. An ASSERT placed directly on the open
        // would return on failure with the device still held.
        const uint32_t u32Open = OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam);
        OAG_Dev_ReleaseDev(pstDev);
        ASSERT_EQ(u32Open, 0u);
        // Restarts the log, so requests made while opening the camera do not count in a test's
        // totals.
        Camera();
    }
    /* The camera as the simulator plays it, extra lines added; the log
     * starts again. */
    void Camera(const std::string &strMore = "") { Scenario(m_strScenario + strMore); }
    /* Requests that change the camera's analytics or its plans. */
    static size_t Writes()
    {
        // Sums the three request kinds, so a result of 0 shows that neither the analytics lists
        // nor the plans were touched.
        size_t ulNum = 0;
        for (const char *psz : {"ModifyAnalyticsModules", "ModifyRules", "SendCommand"})
            ulNum += s_pSim->Requests(psz).size();
        return ulNum;
    }
    /* The written list's lines of one configuration. */
    static std::string Written(const std::string &strOp, const std::string &strCfg)
    {
        return SimListed(*s_pSim, strOp, strCfg);
    }
    static std::string Plans() { return SimPlans(*s_pSim); }

    std::string m_strScenario;
};

// Builds an area whose points can be told apart: point k is (base + 10k, base + 20k). Base 100
// gives (100, 100), (110, 120), (120, 140). The whole array is filled whatever u32Points says, so
// a point sent beyond the count would show up as a plausible coordinate and not as zeros.
VMP_SMART_DETECT_AREA_S Area(uint32_t u32Enable, uint32_t u32Points, uint32_t u32Base)
{
    VMP_SMART_DETECT_AREA_S st = {};
    st.u32Enable = u32Enable;
    st.u32PointNum = u32Points;
    for (uint32_t k = 0; k < VMP_SMART_POINT_MAX; k++)
        st.astPoint[k] = {u32Base + 10 * k, u32Base + 20 * k};
    return st;
}

size_t Count(const std::string &str, const std::string &strPart)
{
    size_t ulNum = 0;
    // The search resumes one character after each hit, so overlapping matches would count too. The
    // tags searched for here cannot overlap.
    for (size_t ulPos = str.find(strPart); ulPos != std::string::npos; ulPos = str.find(strPart, ulPos + 1))
        ulNum++;
    return ulNum;
}

TEST_F(WkSmartTest, AbnormalAudioTriesEveryChannelAndAnswersEachResult)
{
    struct Case {
        const char *pszName;
        std::vector<uint8_t> vecMapping; /* the channels, in request order */
        uint8_t u8Mode;
        const char *pszCamera; /* extra scenario lines */
        // The status of the whole answer: 0 when the channels all succeeded, 112 as soon as one
        // failed, even if another was set. The reason for a failure is found per channel in
        // vecResults.
        uint16_t u16Status;
        std::vector<uint32_t> vecResults; /* IE 5009 per channel */
        const char *pszMode;  /* the mode the camera is sent; nullptr: no write */
    };
    // The second case puts the unknown channel 9 first, so a worker that stopped at the first
    // error would leave our channel unset and fail the test. Mode 4 is turned down with 102, while
    // a refusal by the camera comes back as 51034.
    const Case astCases[] = {
        {"one channel", {kMapping}, 1, "", 0, {0}, "DetectMode=Fall"},
        {"a channel without record, then ours", {9, kMapping}, 3, "", 112, {102, 0}, "DetectMode=Limit"},
        {"mode 4", {kMapping}, 4, "", 112, {102}, nullptr},
        {"the camera refuses", {kMapping}, 0, "fault ModifyAnalyticsModules Refused\n", 112, {51034}, nullptr},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Camera(c.pszCamera);
        const uint32_t u32Num = static_cast<uint32_t>(c.vecMapping.size());
        // The first callback sets the number of channel entries, the second fills them. The count
        // has to be there first because the second callback addresses the entries by index.
        auto pRsp = AskWith<VMP_SET_ABNOR_AUDIO_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetAbnorAudioInnerMsg), 10139,
            [&](VMP_SET_ABNOR_AUDIO_INNER_MSG_S *pst) { pst->stResCode.SetCount(u32Num); },
            [&](VMP_SET_ABNOR_AUDIO_INNER_MSG_S *pst) {
                for (uint32_t i = 0; i < u32Num; i++) {
                    *pst->stResCode.At(i) = ResCode();
                    // Must follow the assignment of ResCode(), which overwrites the entire entry
                    // including the channel index.
                    pst->stResCode.At(i)->u8MappingChlIndex = c.vecMapping[i];
                }
                pst->stEnabled.Body()->u32Value = 1;
                *pst->stParam.Body() = {c.u8Mode, {}, 45, 300};
            });
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, c.u16Status);
        // The type follows the overall status, so a partly successful request is also answered as
        // a failure.
        EXPECT_EQ(pRsp->u8Type, c.u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL);
        ReadRsp<VMP_SET_ABNOR_AUDIO_INNER_MSG_S>(
            reinterpret_cast<VMP_SET_ABNOR_AUDIO_INNER_MSG_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(
                VMP_CreateSetAbnorAudioInnerMsg),
            pRsp, [&](VMP_SET_ABNOR_AUDIO_INNER_MSG_S *pst) {
                // Inside a lambda ASSERT leaves the lambda only. It keeps the loop from reading
                // missing entries, but the checks after ReadRsp still run.
                ASSERT_EQ(pst->stResult.Count(), u32Num);
                for (uint32_t i = 0; i < u32Num; i++) {
                    const VMP_CHL_SET_RESULT_S *pstEntry = pst->stResult.At(i);
                    uint32_t u32Own = 0;
                    // Reads the four bytes at offset 16 of the entry and compares them with
                    // u32Result below, which pins the field's place in the message. A change to
                    // the structure that moves the result breaks the test even if the code still
                    // compiles. memcpy avoids reading through a wrongly typed pointer.
                    memcpy(&u32Own, reinterpret_cast<const uint8_t *>(pstEntry) + 16, sizeof(u32Own));
                    EXPECT_EQ(pstEntry->u8ChlID, c.vecMapping[i]) << i;
                    EXPECT_EQ(u32Own, pstEntry->u32Result) << i;
                    EXPECT_EQ(pstEntry->u32Result, c.vecResults[i]) << i;
                }
            });
        const std::string strAudio = Written("ModifyAnalyticsModules", "Audio");
        // In the cases without a mode no channel was set, so no detection plan may have been
        // switched either. The plan follows a successful write.
        if (c.pszMode == nullptr) {
            EXPECT_TRUE(Plans().empty());
            continue;
        }
        EXPECT_NE(strAudio.find(c.pszMode), std::string::npos) << strAudio;
        EXPECT_NE(strAudio.find("DiffValue=45"), std::string::npos) << strAudio;
        EXPECT_NE(strAudio.find("Threshold=300"), std::string::npos) << strAudio;
        // One write even in the case with two channels, since channel 9 fails before anything is
        // sent to the camera.
        EXPECT_EQ(s_pSim->Requests("ModifyAnalyticsModules").size(), 1u);
        EXPECT_NE(Plans().find("sound_enable_plan"), std::string::npos) << Plans();
    }
}

TEST_F(WkSmartTest, AnalyticsSetsReachTheCameraAsItsOwnRules)
{
    using Basic = VMP_SMART_SET_BASIC_INFO_INNER_MSG_S;
    using Face = VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S;
    using Field = VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S;
    using Line = VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S;
    using People = VMP_SMART_SET_PEOPLECNT_INFO_INNER_MSG_S;
    // Areas and settings are counted separately so that a case can make them disagree. Area i
    // starts at 100 * (i + 1) and setting i has sensitivity 55 + i, so the first rule is expected
    // with 55 and with the point (120, 140), which is k = 2 of base 100.
    auto Field2 = [&](uint32_t u32Areas, uint32_t u32Confs) {
        return AskWith<Field>(
            reinterpret_cast<Ctor>(VMP_CreateSmartSetIntrusionInfoInnerMsg), 11037,
            [&](Field *pst) {
                pst->stDetectArea.SetCount(u32Areas);
                pst->stAreaConf.SetCount(u32Confs);
            },
            [&](Field *pst) {
                *pst->stResCode.Body() = ResCode();
                pst->stEnabled.Body()->u32Value = 1;
                for (uint32_t i = 0; i < u32Areas; i++)
                    *pst->stDetectArea.At(i) = Area(1, 3, 100 * (i + 1));
                for (uint32_t i = 0; i < u32Confs; i++)
                    *pst->stAreaConf.At(i) = {55 + i, 90, 35, {}};
            });
    };
    // Line i starts at 1000 * (i + 1), has sensitivity 60 + i and is enabled when i is odd. The
    // second line therefore gives 61, enabled, from (2000, 2000) to (2010, 2020), which is what
    // the "six lines" case looks for in LineDetect2.
    auto Lines = [&](uint32_t u32Lines, uint32_t u32Confs) {
        return AskWith<Line>(
            reinterpret_cast<Ctor>(VMP_CreateSmartSetLinedetectInfoInnerMsg), 11038,
            [&](Line *pst) {
                pst->stDetectArea.SetCount(u32Lines);
                pst->stAreaConf.SetCount(u32Confs);
            },
            [&](Line *pst) {
                *pst->stResCode.Body() = ResCode();
                pst->stEnabled.Body()->u32Value = 1;
                for (uint32_t i = 0; i < u32Lines; i++)
                    *pst->stDetectArea.At(i) = Area(i % 2, 2, 1000 * (i + 1));
                for (uint32_t i = 0; i < u32Confs; i++)
                    *pst->stAreaConf.At(i) = {60 + i, 2, {}};
            });
    };
    struct Case {
        const char *pszName;
        // Held as a function so that the request goes out inside the loop, after Camera() has
        // restarted the log, and not while the table is being built.
        std::function<MsgPtr()> fnAsk;
        uint16_t u16Status;
        const char *pszOp, *pszCfg;       /* the list and configuration written; nullptr: none */
        std::vector<std::string> vecSent; /* in that configuration's lines */
        // With nullptr the request must be turned down before it reaches the camera, and the loop
        // then checks that nothing was written at all.
        const char *pszPlan;              /* the plan switched after it */
    };
    // The loop below runs these in order, and the face case is also picked by its index 1 after
    // the loop, so a case inserted before it means changing that index. The basic switch has no
    // rule list of its own and shows only in the plan.
    const Case astCases[] = {
        {"basic switch",
         [&] {
             return Ask<Basic>(reinterpret_cast<Ctor>(VMP_CreateSmartSetBasicInfoInnerMsg), 11035,
                               [](Basic *pst) { pst->stEnabled.Body()->u32Value = 1; });
         },
         0, nullptr, nullptr, {}, "smartalarm_snapshot_switch"},
        /* 20 points: 16 go; the nominal rectangle (l, t, r, b) as the
         * corners (l, b), (l, t), (r, t), (r, b) */
        {"face",
         [&] {
             // The nominal rectangle 10, 20, 30, 40 must arrive as (10, 40), (10, 20), (30, 20),
             // (30, 40). The detection area starts at 500, so its sixteenth point, k = 15, is (500
             // + 150, 500 + 300) = (650, 800). The expected text includes the closing polygon tag,
             // which proves that no point follows it.
             return Ask<Face>(reinterpret_cast<Ctor>(VMP_CreateSmartSetFacedetectInfoInnerMsg), 11036, [](Face *pst) {
                 pst->stEnabled.Body()->u32Value = 1;
                 pst->stFullCheck.Body()->u32Value = 1;
                 *pst->stNominalArea.Body() = {10, 20, 30, 40};
                 *pst->stDetectArea.Body() = Area(1, 20, 500);
                 pst->stSensitive.Body()->u32Sensitive = 4;
             });
         },
         0, "ModifyRules", "FaceDetect1",
         {"S|Sensitivity=4",
          "MarkArea=<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"10.000000\" y=\"40.000000\" /><tt:Point "
          "x=\"10.000000\" y=\"20.000000\" /><tt:Point x=\"30.000000\" y=\"20.000000\" /><tt:Point x=\"30.000000\" "
          "y=\"40.000000\" /></tt:Polygon>",
          "<tt:Point x=\"650.000000\" y=\"800.000000\" /></tt:Polygon>"},
         "face_detect_enable_plan"},
        {"intrusion", [&] { return Field2(2, 2); }, 0, "ModifyRules", "FieldDetect1",
         {"S|Sensitivity=55", "S|Threshold=PT90S", "S|Percent=35", "<tt:Point x=\"120.000000\" y=\"140.000000\" />"},
         "introsion_zone_enable_plan"},
        {"intrusion, three areas for two settings", [&] { return Field2(3, 2); }, 102, nullptr, nullptr, {}, nullptr},
        /* six lines: the camera's two rules take the first two */
        {"six lines", [&] { return Lines(6, 6); }, 0, "ModifyRules", "LineDetect2",
         {"S|Sensitivity=61", "S|LineEnable=true", "S|TriggerDirec=2",
          "<tt:Point x=\"2000.000000\" y=\"2000.000000\"/><tt:Point x=\"2010.000000\" y=\"2020.000000\"/>"},
         "cross_line_enable_plan"},
        {"lines, two for three settings", [&] { return Lines(2, 3); }, 102, nullptr, nullptr, {}, nullptr},
        {"people counting",
         [&] {
             return Ask<People>(
                 reinterpret_cast<Ctor>(VMP_CreateSmartSetPeoplecntInfoInnerMsg), 11039, [](People *pst) {
                     // Times are given in seconds and written as durations, in two styles: the
                     // report interval 120 becomes PT120S, while the reset time 7200 is split into
                     // PT2H0M0S. The counting line comes from Area() and the shoulder line from
                     // the two points in the rule, (5, 6) and (7, 8).
                     pst->stEnabled.Body()->u32Value = 1;
                     pst->stResetEnable.Body()->u32Value = 1;
                     *pst->stReset.Body() = {1, 7200};
                     *pst->stDetectLine.Body() = Area(1, 2, 300);
                     *pst->stRule.Body() = {8, 1, {{5, 6}, {7, 8}}, 1, {}};
                     pst->stReportInterval.Body()->u32Value = 120;
                 });
         },
         0, "ModifyRules", "CountAggregation1",
         {"S|Sensitivity=8", "S|ReportTimeInterVal=PT120S", "S|ResetTimeInterVal=PT2H0M0S", "S|ShoulderEnable=true",
          "DetectLine=<tt:Polyline><tt:Point x=\"300.000000\" y=\"300.000000\"/><tt:Point x=\"310.000000\" "
          "y=\"320.000000\"/>",
          "ShoulderLine=<tt:Polyline><tt:Point x=\"5.000000\" y=\"6.000000\"/><tt:Point x=\"7.000000\" "
          "y=\"8.000000\"/>"},
         "people_count_enable_plan"},
        {"a channel without record",
         [&] {
             return Ask<Basic>(reinterpret_cast<Ctor>(VMP_CreateSmartSetBasicInfoInnerMsg), 11035, [](Basic *pst) {
                 pst->stResCode.Body()->u8MappingChlIndex = 9;
             });
         },
         102, nullptr, nullptr, {}, nullptr},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Camera();
        MsgPtr pRsp = c.fnAsk();
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, c.u16Status);
        if (c.pszPlan == nullptr) {
            // Checks writes of the three kinds and not just plans, so a rule list sent before the
            // error was noticed would be caught.
            EXPECT_EQ(Writes(), 0u);
            continue;
        }
        if (c.pszOp != nullptr) {
            const std::string strSent = Written(c.pszOp, c.pszCfg);
            for (const std::string &str : c.vecSent)
                EXPECT_NE(strSent.find(str), std::string::npos) << str << "\n" << strSent;
        }
        EXPECT_NE(Plans().find(c.pszPlan), std::string::npos) << Plans();
    }
    /* the face area went with 16 of its 20 points */
    Camera();
    // The face request is sent again because the later cases have restarted the log since.
    ASSERT_EQ(Status(astCases[1].fnAsk()), 0u);
    const std::string strFace = Written("ModifyRules", "FaceDetect1");
    // The configuration also holds the four points of MarkArea. Cutting out the DetectArea line
    // keeps them out of the count, which would otherwise be 20.
    const size_t ulDetect = strFace.find("E|DetectArea=");
    ASSERT_NE(ulDetect, std::string::npos) << strFace;
    EXPECT_EQ(Count(strFace.substr(ulDetect, strFace.find('\n', ulDetect) - ulDetect), "<tt:Point "), 16u);

    /* a camera with six line rules: the first four take the first four
     * lines, the last two stay as they were */
    std::string strRules = "<tan:GetRulesResponse xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\">";
    // The rules start with sensitivity 50, a value that Lines() does not send here, so a rule left
    // alone can be told from one that was set.
    for (int i = 1; i <= 6; i++)
        strRules += "<tan:Rule Name=\"LineDetect" + std::to_string(i) +
                    "\" Type=\"tt:LineDetect\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"50\"/>"
                    "<tt:SimpleItem Name=\"LineEnable\" Value=\"false\"/><tt:SimpleItem Name=\"TriggerDirec\" "
                    "Value=\"0\"/><tt:ElementItem Name=\"Segments\"><tt:Polyline><tt:Point x=\"0.1\" y=\"0.2\"/>"
                    "<tt:Point x=\"0.3\" y=\"0.4\"/></tt:Polyline></tt:ElementItem></tt:Parameters></tan:Rule>";
    strRules += "</tan:GetRulesResponse>";
    Camera("body GetRules " + s_pSim->WriteFile("six_lines.xml", strRules) + "\n");
    ASSERT_EQ(Status(Lines(6, 6)), 0u);
    for (int i = 1; i <= 6; i++) {
        SCOPED_TRACE(i);
        const std::string strRule = Written("ModifyRules", "LineDetect" + std::to_string(i));
        // Rules 1 to 4 get 60 to 63 (59 + i), rules 5 and 6 keep 50. They must still be in the
        // written list: the list is sent whole, with the untouched rules included. The newline
        // makes the whole value match and not just its beginning.
        const std::string strSens = "S|Sensitivity=" + std::to_string(i <= 4 ? 59 + i : 50) + "\n";
        EXPECT_NE(strRule.find(strSens), std::string::npos) << strRule;
    }

    /* a camera that refuses: its code, and the plan is left alone */
    Camera("fault ModifyRules Refused\n");
    // The exact code is left open; what matters is that the error is reported and that the plan is
    // not switched after a failed write.
    EXPECT_NE(Status(Lines(1, 1)), 0u);
    EXPECT_TRUE(Plans().empty());
}

TEST_F(WkSmartTest, FirmwareUpgradeFillsTheTaskAndPollsTheCameraStatus)
{
    VMP_IPC_SOFTWARE_S stSoft = {};
    stSoft.stResCode = ResCode();
    // The task has to exist before the upgrade is started, since the start fills in the task of
    // this channel. Task() reads it back by the same mapping index.
    ASSERT_EQ(MT_Upgrade_AddDataProc(&stSoft), 0u);
    auto Task = [] {
        uint32_t u32Idx = kMapping;
        MT_UPGRADE_INFO_S st = {};
        EXPECT_EQ(MT_Upgrade_QueryDataProc(MT_FIELD_ALL, &u32Idx, &st), 0u);
        return st;
    };
    // Sent without waiting, so the caller collects the answer itself with m_ptz.Wait(11012).
    auto Start = [&] {
        Send<VMP_UPGRADE_IPC_INNER_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcInnerMsg), 11012,
                                          [](VMP_UPGRADE_IPC_INNER_MSG_S *) {});
    };
    /* the worker is done with what was sent before once this comes back */
    auto Settle = [&] {
        // Works by order: the query is answered after the messages sent before it. Status here is
        // still the fixture's helper that reads a response's status, because the lambda of the
        // same name is declared further down.
        EXPECT_EQ(Status(Ask<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S>(
                      reinterpret_cast<Ctor>(VMP_CreateQueryChannelBasicInfoInnerMsg), 11062,
                      [](VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S *) {})),
                  0u);
    };
    // From here on this name hides the fixture's Status(), so the rest of the test reads u16Status
    // from the response directly. It sets the update status the camera reports, and since it goes
    // through Camera() it also restarts the log.
    auto Status = [&](uint32_t u32Status) {
        const std::string strFile = "status" + std::to_string(u32Status) + ".xml";
        Camera("body GetHttpUpdateStatus " +
               s_pSim->WriteFile(strFile, "<tpl:GetHttpUpdateStatusResponse><tpl:Status>" + std::to_string(u32Status) +
                                              "</tpl:Status></tpl:GetHttpUpdateStatusResponse>") +
               "\n");
    };
    auto State = [&] {
        const MT_UPGRADE_INFO_S st = Task();
        return std::make_pair(uint32_t{st.stStat.u16State}, uint32_t{st.stStat.u16Progress});
    };

    /* the camera's upload address goes into the task, which moves on to
     * posting the image (here without a maintenance module to post it, so
     * the start is answered with status 0 all the same) */
    Start();
    // Waiting for the answer comes first: it shows that the worker has handled the start, so the
    // task can be read without racing it.
    EXPECT_NE(m_ptz.Wait(11012), nullptr);
    EXPECT_EQ(std::string(Task().szIpcUrl), "http://127.0.0.1:" + std::to_string(s_pSim->Port()) + "/upload");
    EXPECT_EQ(State().first, 3u);
    EXPECT_EQ(s_pSim->Requests("StartFirmwareUpgrade").size(), 1u);

    /* the state poll: nothing for 25 s, then the camera's status every 3 s
     * until a final state */
    Status(1050);
    // The returned value is not used. Settle() then makes sure that the worker has taken the
    // message before the clock moves, otherwise the 25 s could begin late.
    AskWith<VMP_UPGRADE_IPC_STAT_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcStatInnerMsg), 11013,
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { pst->stCameras.SetCount(1); },
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { *pst->stCameras.At(0) = ResCode(); }, false);
    Settle();
    AdvanceSettled(OAG_Ctrl_GetHandle(), 24000);
    EXPECT_TRUE(s_pSim->Requests("GetHttpUpdateStatus").empty());
    // This reaches the 25 s mark, and the next step 28 s. Exactly one status request by then means
    // that the first one comes 3 s after the initial wait.
    AdvanceSettled(OAG_Ctrl_GetHandle(), 1000);
    AdvanceSettled(OAG_Ctrl_GetHandle(), 3000);
    EXPECT_EQ(s_pSim->Requests("GetHttpUpdateStatus").size(), 1u);
    // Status 1050 is taken as progress 50, with the task staying in state 3.
    EXPECT_EQ(State(), std::make_pair(3u, 50u));
    Status(4);
    AdvanceSettled(OAG_Ctrl_GetHandle(), 3000);
    // Status 4 ends the upgrade: state 8, with the progress back at 0.
    EXPECT_EQ(State(), std::make_pair(8u, 0u));
    // Restarts the log so that the two further periods of 3 s can show that polling has stopped
    // after the final state.
    Camera();
    AdvanceSettled(OAG_Ctrl_GetHandle(), 3000);
    AdvanceSettled(OAG_Ctrl_GetHandle(), 3000);
    EXPECT_TRUE(s_pSim->Requests("GetHttpUpdateStatus").empty());

    /* a camera without an upload address: the task fails, the start is
     * answered (failure type, status 0) */
    Camera("fault StartFirmwareUpgrade Refused\n");
    Start();
    MsgPtr pFail = m_ptz.Wait(11012);
    ASSERT_NE(pFail, nullptr);
    // Unlike the analytics sets, the failure is told by the type alone, so a caller that looked
    // only at the status would take this for success.
    EXPECT_EQ(pFail->u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(pFail->u16Status, 0u);
    EXPECT_EQ(State().first, 5u);
    // A failed task stays in the table, as the read of state 5 shows, so the test takes out what
    // it added.
    EXPECT_EQ(MT_Upgrade_DelDataProc(kMapping), 0u);
}

TEST_F(WkSmartTest, SnapshotStoresThePictureTheCameraServes)
{
    // A JPEG start and end marker around 5000 bytes. Since 13 is odd, i * 13 runs through the 256
    // byte values, zero included, so a copy that treats the picture as text would be cut short or
    // altered. The literal itself must not contain a zero byte, as it is read as a C string.
    std::string strJpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 5000; i++)
        strJpeg += static_cast<char>(i * 13);
    strJpeg += "\xFF\xD9";
    s_pSim->WriteFile("snap.jpg", strJpeg);
    auto Snapshot = [&](uint32_t u32Stream) {
        return Ask<VMP_GET_SNAPSHOT_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
                                           [&](VMP_GET_SNAPSHOT_MSG_S *pst) {
                                               pst->stStreamIndex.Body()->u32Value = u32Stream;
                                           });
    };
    auto pRsp = Snapshot(1);
    ASSERT_EQ(Status(pRsp), 0u);
    std::string strPath;
    ReadRsp<VMP_GET_SNAPSHOT_MSG_S>(VMP_CreateGetSnapshotMsg, pRsp,
                                    [&](VMP_GET_SNAPSHOT_MSG_S *pst) { strPath = pst->stUri.Body()->szUri; });
    /* the recorder's own path, as every path it reports */
    ASSERT_EQ(strPath.rfind("/tmp/Snapshot/", 0), 0u) << strPath;
    // The reported path is relative to the recorder's root, which the test keeps elsewhere. It has
    // to be mapped before a file is opened, but after the check of its prefix.
    const std::string strDir = s_pRoot->Path("/tmp/Snapshot/");
    strPath = s_pRoot->Path(strPath);
    std::ifstream is(strPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(is), {}), strJpeg);
    struct stat st = {};
    ASSERT_EQ(stat(strDir.c_str(), &st), 0);
    // The mask drops the file type bits. The directory must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(s_pSim->Requests("GET").size(), 1u);
    EXPECT_EQ(s_pSim->Requests("GET")[0].rfind("=== GET /snap.jpg", 0), 0u);

    /* a picture the camera does not serve: 51049 and no file left; a
     * stream the camera does not have: 102 without a request */
    std::filesystem::remove(strPath);
    // Writing the file again serves to get its path; removing it leaves the simulator with nothing
    // to send at the snapshot address.
    std::filesystem::remove(s_pSim->WriteFile("snap.jpg", ""));
    AdvanceSettled(m_ptz.Handle(), 1000);
    Camera();
    EXPECT_EQ(Status(Snapshot(1)), 51049u);
    // The count shows that the camera was asked and the failure came from the download. It is
    // still 1 after the request for stream 4, which is turned down beforehand.
    EXPECT_EQ(s_pSim->Requests("GET").size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(strDir));
    EXPECT_EQ(Status(Snapshot(4)), 102u);
    EXPECT_EQ(s_pSim->Requests("GET").size(), 1u);
}

TEST_F(WkSmartTest, FactoryResetSoftOrHard)
{
    struct Case {
        const char *pszName;
        uint8_t u8Mapping;
        uint32_t u32Kind;
        const char *pszCamera;
        uint16_t u16Status;
        const char *pszSent;  /* the reset the camera gets; nullptr: none */
    };
    // An unknown kind and a refusing camera give the same code 51034. They differ in pszSent: the
    // unknown kind must not reach the camera, while the refused reset was sent.
    const Case astCases[] = {
        {"soft", kMapping, 0, "", 0, "Soft"},
        {"hard", kMapping, 1, "", 0, "Hard"},
        {"an unknown kind", kMapping, 2, "", 51034, nullptr},
        {"a channel without record", 9, 0, "", 102, nullptr},
        {"the camera refuses", kMapping, 0, "fault SetSystemFactoryDefault Refused\n", 51034, "Soft"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Camera(c.pszCamera);
        auto pRsp = Ask<VMP_IPC_RECOVERY_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateIpcRecoveryMsg), 753,
                                                [&](VMP_IPC_RECOVERY_MSG_S *pst) {
                                                    // Overrides the channel for the case without a
                                                    // record; the other cases pass kMapping.
                                                    pst->stResCode.Body()->u8MappingChlIndex = c.u8Mapping;
                                                    pst->stParam.Body()->u32Param = c.u32Kind;
                                                });
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, c.u16Status);
        EXPECT_EQ(pRsp->u8Type, c.u16Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK);
        const auto vecSent = s_pSim->Requests("SetSystemFactoryDefault");
        if (c.pszSent == nullptr) {
            EXPECT_TRUE(vecSent.empty());
            continue;
        }
        // Exactly one request, also when the camera refuses, so a reset is not repeated. ASSERT is
        // needed because the next line reads the first element.
        ASSERT_EQ(vecSent.size(), 1u);
        // Matches from the end of the element's name to the start of its closing tag, so the value
        // must be exactly Soft or Hard whatever namespace prefix is used.
        EXPECT_NE(vecSent[0].find(std::string("FactoryDefault>") + c.pszSent + "<"), std::string::npos) << vecSent[0];
    }
}

} // namespace
