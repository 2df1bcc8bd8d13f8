/*
 * "smart" with the real camera side: a client's face detection set goes
 * through the gateway to "smart", which hands it to the real "oag_ctrl";
 * its worker writes the rule to a private-extension camera played by the
 * ONVIF device simulator (the SOAP it receives is read back), and the
 * camera's answer decides what "smart" saves. A put of the camera's own
 * values stands for the camera manager's push.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/plan/plan.h"
#include "src/smart/smart_common.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vmp_msg/vmp_msg_smart.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/oag_wk/wk_env.h"

namespace {

// Wait limit handed to the login and to each client call; Status turns a call that fails within it
// into 0xFFFF.
constexpr uint32_t kMs = 8000;

// Point k lies at (base + 10k, base + 20k), so Area(4, 500) gives (500,500), (510,520), (520,540)
// and (530,560). The loop stops at VMP_SMART_POINT_MAX, while u32PointNum keeps the count that was
// asked for.
VMP_SMART_DETECT_AREA_S Area(uint32_t u32Points, uint32_t u32Base)
{
    VMP_SMART_DETECT_AREA_S st{};
    st.u32Enable = 1;
    st.u32PointNum = u32Points;
    for (uint32_t k = 0; k < u32Points && k < VMP_SMART_POINT_MAX; k++)
        st.astPoint[k] = {u32Base + 10 * k, u32Base + 20 * k};
    return st;
}

// Puts the same word in the first section of all eight day entries and leaves the other sections
// zero, so a check may read whichever day it likes.
VMP_PLAN_S Days(uint32_t u32Word)
{
    VMP_PLAN_S st{};
    for (uint32_t d = 0; d < 8; d++)
        st.au32Section[d][0] = u32Word;
    return st;
}

// Alarm type 7 is the number Rule() asks for when it reads the linkage back. Only the record word
// is filled; the rest stays zero, which is why the test expects a zero snapshot word.
VMP_LINKAGE_ACTION_S Link(uint16_t u16Act, uint32_t u32RecWord)
{
    VMP_LINKAGE_ACTION_S st{};
    st.u16AlarmType = 7;
    st.u16LinkAction = u16Act;
    st.u32RecordChl = u32RecWord;
    return st;
}

// The simulator lives for the whole suite, while modules, camera, gateway and login are built anew
// for each test. Client requests enter through Req() and Status(), camera values through Push(),
// and the simulator's log shows what reached the camera.
class SmartCamera : public AdapterEnv {
protected:
    static void SetUpTestSuite()
    {
        const char *pszTmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the path would start at the root directory.
        // mkdtemp replaces the six X's in place, so it needs the writable buffer of the string.
        std::string strDir = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/smart_cam_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(strDir.data()));
        s_strSimDir = strDir;
        s_pSim = std::make_unique<OnvifSimPeer>(strDir);
    }
    static void TearDownTestSuite()
    {
        // The simulator goes before its directory, so it is not left running on files that have
        // been deleted.
        s_pSim.reset();
        std::filesystem::remove_all(s_strSimDir);
    }

    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs. TearDown
        // therefore has to cope with modules that were never created.
        ASSERT_TRUE(s_pSim->Started());
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(0));
        SYS_BoardSet("features", "9,10,11,12,13");
        SYS_BoardSet("analog_channels", "4");
        SYS_BoardSet("digital_channels", "16");

        /* The camera side: the real "oag_ctrl" and its companions, the
         * camera a private-extension one on the simulator. */
        m_strScenario = PlusAnalyticsScenario(*s_pSim);
        // Needs m_strScenario from the line above, because Camera() builds the simulator's
        // scenario around it.
        Camera();
        m_stKind.strPtzUrl = s_pSim->Url("ptz_service");
        m_stKind.strImagingUrl = s_pSim->Url("imaging_service");
        m_stKind.strMediaUrl = s_pSim->MediaUrl();
        m_stKind.strPlusUrl = s_pSim->Url("plus_service");
        // The test device kind works on this fixture's own member through a global pointer, so the
        // pointer must be cleared in TearDown before the fixture is destroyed.
        wktest::g_pstKind = &m_stKind;
        OAG_DEV_SetTestKind(OAG_LINEIN_ONVIF, wktest::CreateTestDev, OAG_DEV_Base_Destroy);
        // The list only points at the vector's storage, so vecCams has to stay alive until Cfg_Set
        // has returned.
        std::vector<CFG_IPC_INFO_S> vecCams = {wktest::OnvifCamera(s_pSim->Port())};
        CFG_IPC_LIST_S stList = {1, vecCams.data()};
        ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
        for (auto pfn : {OAG_Onvif_SmartAlarm_Ctor, OAG_Onvif_SmartAudio_Ctor, OAG_Onvif_SmartLine_Ctor,
                         OAG_Onvif_SmartFace_Ctor, OAG_Onvif_SmartField_Ctor, OAG_Onvif_SmartPeopleCnt_Ctor})
            pfn();
        AddModule("conf", FakeModule::Mode::Answer);
        // Kept because this module plays the sender in Push() and collects the answers of "smart".
        m_pCam = &AddModule("cam", FakeModule::Mode::Answer);
        m_pstCtrl = Module_OagCtrl_Create("oag_ctrl");
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        m_pstCommon = Module_OagCommon_Create("oag_common");
        // All three are registered before the first one starts, so each finds the other two
        // already registered when its start runs.
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(0u, Module_Reg(pst));
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(0u, Module_Start(pst));
        OAG_DEV_LIST_S *pstDev = nullptr;
        // Unlike the neighbouring calls, this one reports success with 1. The device it hands out
        // is held until OAG_Dev_ReleaseDev below.
        ASSERT_EQ(1u, OAG_Dev_GetDev(wktest::kMapping, &pstDev));
        // Changed before the open, since OAG_SM_OpenDevice is given these same parameters.
        pstDev->stParam.u8AccessType = OAG_LINEIN_PRIVATE;
        // The result is kept and checked only after the release: an ASSERT here would leave SetUp
        // at once and the device would stay held.
        const uint32_t u32Open = OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam);
        OAG_Dev_SetState(pstDev, OAG_DEV_STATE_ONLINE);
        OAG_Dev_ReleaseDev(pstDev);
        ASSERT_EQ(0u, u32Open);
        // Starts the log again, so requests made while the device was opened do not count in a
        // test's own checks.
        Camera();

        /* "smart" with its options, the user module, the gateway, a login. */
        SMART_ResetForTest();
        SMART_FaceDetectCtor();
        SMART_IntrusionCtor();
        SMART_LineDetectCtor();
        SMART_AudioDetectCtor();
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstSmart = Module_Smart_Create("smart");
        ASSERT_NE(nullptr, m_pstSmart);
        ASSERT_EQ(0u, Module_Reg(m_pstSmart));
        ASSERT_EQ(0u, Module_Start(m_pstSmart));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        // Login needs the running user module and the gateway's port, hence its place at the end.
        // Req() puts this id in every client request, and 0 means the login failed.
        m_u32LoginId = TestAdminLogin(&m_stClient, kMs);
        ASSERT_NE(0u, m_u32LoginId);
    }
    void TearDown() override
    {
        m_stClient.Close();
        BP_MT_ResetAll();
        // The module pointer is null when SetUp stopped early. A count other than zero means a
        // client's set was still waiting for the camera side's answer when the test ended.
        if (gpstSmartMod != nullptr && gpstSmartMod->pstDr != nullptr) {
            EXPECT_EQ(0u, CORE_DR_GetCount(gpstSmartMod->pstDr)) << "a set is still parked";
            CORE_DR_Destroy(gpstSmartMod->pstDr);
        }
        // Walks every slot, as a slot may hold no option and an option may have no exit function.
        for (uint32_t i = 0; i < SMART_SLOT_NUM; i++)
            if (const SMART_OPTION_S *pstOpt = SMART_GetOption(i); pstOpt != nullptr && pstOpt->pfnExit != nullptr)
                pstOpt->pfnExit();
        EXPECT_TRUE(oagtest::RetireDevs());
        AdapterEnv::TearDown();
        OAG_Ctrl_FreeSubMods();
        // The module memory is freed only after AdapterEnv::TearDown and OAG_Ctrl_FreeSubMods have
        // run. Pointers still null belong to modules that SetUp did not reach.
        for (CORE_MOD_S **pp : {&m_pstCtrl, &m_pstMgr, &m_pstCommon, &m_pstUser, &m_pstSmart})
            if (*pp != nullptr)
                BP_MEM_FreeEx(pp, __FILE__, __LINE__);
        SMART_ResetForTest();
        USER_ResetForTest();
        BP_LOG_SpecLogClose();
        BP_Ability_ResetAll();
        // Takes back both test hooks, since m_stKind is about to go away with the fixture while
        // the hooks are global.
        OAG_DEV_SetTestKind(OAG_LINEIN_ONVIF, nullptr, nullptr);
        wktest::g_pstKind = nullptr;
        // A refused request fails the test even if its own checks passed. Camera() clears the log,
        // so this sees the refusals since its last call.
        for (const auto &str : s_pSim->LogLines("REJECT"))
            ADD_FAILURE() << "simulator refused a request: " << str;
    }

    /* The camera as the simulator plays it, extra lines added; its log
     * starts again. */
    void Camera(const std::string &strMore = "")
    {
        // The serial goes into a leading comment line and keeps counting across tests, so two
        // calls with the same extra lines still produce different scenario texts.
        static int s_s32Serial = 0;
        s_pSim->SetScenario("# " + std::to_string(++s_s32Serial) + "\nuser admin\npassword secret\n" + m_strScenario +
                            strMore);
        s_pSim->ClearLog();
    }
    /* The lines of the rule list the camera was sent for one rule. */
    static std::string Written(const std::string &strCfg) { return wktest::SimListed(*s_pSim, "ModifyRules", strCfg); }
    // Covers the log since the last Camera() call; an empty string means no plan was sent to the
    // camera.
    static std::string Plans() { return wktest::SimPlans(*s_pSim); }

    VmpRequest Req(uint16_t u16Command) { return VmpRequest(u16Command, m_stClient.NextSeq()).UserLog(m_u32LoginId); }
    // 0xFFFF stands for a call without an answer and differs from each status the tests expect. In
    // that case *pstRsp is left as the caller had it.
    uint32_t Status(const VmpRequest &stReq, VmpFrame *pstRsp = nullptr)
    {
        VmpFrame stRsp;
        if (!m_stClient.Call(stReq, &stRsp, kMs))
            return 0xFFFF;
        if (pstRsp != nullptr)
            *pstRsp = stRsp;
        return stRsp.stHead.u16Status;
    }
    /* The camera manager's push of the camera's face values. */
    uint32_t PutFace(const VMP_RES_CODE_S &stCode)
    {
        // The nominal area and the detection area appear in no client set here, so finding them in
        // the rule sent to the camera shows they came from this push. Sensitivity 40 likewise
        // differs from the 4 and 77 the client sends.
        return Push(VmpRequest(VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER, 1)
                        .Ie(VMP_IE_RES_CODE, stCode)
                        .Ie(VMP_IE_ENABLED, VMP_U32_S{0})
                        .Ie(VMP_IE_FACE_FULL_CHECK, VMP_U32_S{1})
                        .Ie(VMP_IE_FACE_NOMINAL_AREA, VMP_FACE_NOMINAL_AREA_S{10, 20, 30, 40})
                        .Ie(VMP_IE_SMART_DETECT_AREA, Area(4, 500))
                        .Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{40}));
    }
    // Difference 2 and the low threshold are unlike the client's later 45 and 300 or 310, so a
    // check can tell pushed values from set ones.
    uint32_t PutAudio(const VMP_RES_CODE_S &stCode, uint32_t u32Thr)
    {
        VMP_ABNOR_AUDIO_PARAM_S stParam{};
        stParam.u8AbnorType = 1;
        stParam.u32DiffNum = 2;
        stParam.u32ThresholdValue = u32Thr;
        return Push(VmpRequest(VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER, 1)
                        .Ie(VMP_IE_RES_CODE, stCode)
                        .Ie(VMP_IE_ENABLED, VMP_U32_S{0})
                        .Ie(VMP_IE_ABNOR_AUDIO_PARAM, stParam));
    }
    // Sends as "cam" and returns the status of the last message that module received. This holds
    // as long as nothing else sends to "cam" in the meantime.
    uint32_t Push(const VmpRequest &stReq)
    {
        // Counted before sending, so that an answer arriving at once is not missed.
        const size_t ulBefore = m_pCam->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pCam->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        // The copy above overwrote the whole head, so the length is written again afterwards: all
        // bytes minus the head.
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pCam->SendTo(m_pstSmart->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pCam->WaitCount(ulBefore + 1))
            return 0xFFFF;
        return m_pCam->Head(m_pCam->Count() - 1).u16Status;
    }
    // Fails the test if no plan node exists, so it is called only after PutFace().
    static CFG_PLAN_S Plan(const VMP_RES_CODE_S &stCode)
    {
        CFG_PLAN_S st{};
        EXPECT_EQ(0u, plan_QueryPlanNode(&stCode, PLAN_TYPE_FACE_DETECT, &st));
        return st;
    }
    // Flattens the rule into action flag, record words, then snapshot words, so that one
    // comparison covers it all. With one word per map, the accepted face set reads {0x08, 9, 0}.
    static std::vector<uint32_t> Rule(const VMP_RES_CODE_S &stCode)
    {
        LINK_RULE_S stRule{};
        EXPECT_EQ(0u, SMART_GetLinkageAction(&stCode, 7, &stRule));
        std::vector<uint32_t> vec{stRule.u16ActFlag};
        for (uint32_t i = 0; i < stRule.u32ChlWords; i++)
            vec.push_back(stRule.pu32RecChlMap[i]);
        for (uint32_t i = 0; i < stRule.u32ChlWords; i++)
            vec.push_back(stRule.pu32SnapChlMap[i]);
        // The words are copied into the vector first, because the maps belong to the rule that is
        // released here.
        CORE_LinkageDeInit(&stRule);
        return vec;
    }
    // Asks as a client through the gateway, so it checks what "smart" answers and not its internal
    // state.
    uint32_t Sensitivity(const VMP_RES_CODE_S &stCode)
    {
        VmpFrame stQry;
        EXPECT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        VMP_SENSITIVE_S st{};
        EXPECT_TRUE(stQry.IeAs(VMP_IE_MOTION_SENSITIVE, &st));
        return st.u32Sensitive;
    }

    static inline std::unique_ptr<OnvifSimPeer> s_pSim;
    static inline std::string s_strSimDir;
    std::string m_strScenario;
    // wktest::g_pstKind points here from SetUp to TearDown.
    wktest::KindState m_stKind;
    FakeModule *m_pCam = nullptr;
    // Null until SetUp creates them, which lets TearDown free just those that exist.
    CORE_MOD_S *m_pstCtrl = nullptr, *m_pstMgr = nullptr, *m_pstCommon = nullptr;
    CORE_MOD_S *m_pstUser = nullptr, *m_pstSmart = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32LoginId = 0;
};

/* A client's face set reaches the camera as its face rule (sensitivity,
 * the nominal face as a marked polygon, the plan switched on); on the
 * camera's success "smart" saves plan type 10 and the linkage rule. A
 * camera refusing the rule changes nothing that "smart" keeps. */
TEST_F(SmartCamera, FaceSetReachesTheCameraAndItsAnswerDecides)
{
    VMP_RES_CODE_S stCode{};
    CORE_GetChlResCode(wktest::kGlobalChl, &stCode);
    const VMP_RES_CODE_S stCam = wktest::ResCode();
    ASSERT_EQ(0, memcmp(&stCam, &stCode, sizeof(stCode))) << "the camera's channel";
    // Must precede the client's set, which carries neither nominal area nor polygon; both are
    // expected in the rule sent to the camera.
    ASSERT_EQ(0u, PutFace(stCode));

    struct Case {
        const char *pszName;
        const char *pszCamera; /* extra scenario lines */
        uint32_t u32Sens;
        bool bAccepted;
    };
    // The order matters: the refused case expects the sensitivity 4 that the accepted case left
    // behind.
    const Case astCases[] = {
        {"accepted", "", 4, true},
        {"refused", "fault ModifyRules Refused\n", 77, false},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Camera(c.pszCamera);
        // Taken before the set. In the refused case they hold what the accepted case saved, so an
        // unwanted save would show as a difference.
        const CFG_PLAN_S stPlanBefore = Plan(stCode);
        const std::vector<uint32_t> vecRuleBefore = Rule(stCode);
        // The sensitivity is mixed into the section (604 or 677) and the record word (9 or 82), so
        // each case writes values of its own.
        const uint32_t u32Section = PLAN_Section(0, 600 + c.u32Sens, 0);
        const uint32_t u32Status = Status(Req(VMP_MSG_SMART_SET_FACEDETECT_INFO)
                                              .Ie(VMP_IE_RES_CODE, stCode)
                                              .Ie(VMP_IE_ENABLED, VMP_U32_S{1})
                                              .Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{c.u32Sens})
                                              .Ie(VMP_IE_PLAN_TIME, Days(u32Section))
                                              .Ie(VMP_IE_LINKAGE_ACTION, Link(0x08, 0x5u + c.u32Sens)));
        /* What the camera was sent, either way. */
        const std::string strSent = Written("FaceDetect1");
        EXPECT_NE(std::string::npos, strSent.find("S|Sensitivity=" + std::to_string(c.u32Sens) + "\n")) << strSent;
        // The pushed nominal area {10, 20, 30, 40} goes out as the corners (10,40), (10,20),
        // (30,20), (30,40): first and third number are x, second and fourth are y.
        EXPECT_NE(std::string::npos,
                  strSent.find("MarkArea=<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"10.000000\" "
                               "y=\"40.000000\" /><tt:Point x=\"10.000000\" y=\"20.000000\" /><tt:Point "
                               "x=\"30.000000\" y=\"20.000000\" /><tt:Point x=\"30.000000\" y=\"40.000000\" />"))
            << strSent;
        // The last point of Area(4, 500): 500 + 10*3 and 500 + 20*3.
        EXPECT_NE(std::string::npos, strSent.find("<tt:Point x=\"530.000000\" y=\"560.000000\" />")) << strSent;
        // Camera() cleared the log for this case, so a retry after the refusal would show up as a
        // second request.
        EXPECT_EQ(1u, s_pSim->Requests("ModifyRules").size());
        if (c.bAccepted) {
            EXPECT_EQ(0u, u32Status);
            EXPECT_NE(std::string::npos, Plans().find("face_detect_enable_plan")) << Plans();
            const CFG_PLAN_S stPlan = Plan(stCode);
            EXPECT_EQ(1u, stPlan.u32Enable);
            EXPECT_EQ(u32Section, stPlan.au32Section[3][0]);
            EXPECT_EQ((std::vector<uint32_t>{0x08, 0x5u + c.u32Sens, 0}), Rule(stCode));
            EXPECT_EQ(c.u32Sens, Sensitivity(stCode));
        } else {
            // A code other than 0xFFFF also proves that an answer came and the call did not just
            // run out of time.
            EXPECT_EQ(51034u, u32Status) << "the camera side's code, answered at once";
            // After a refused rule the camera must not be sent the plan either.
            EXPECT_TRUE(Plans().empty()) << Plans();
            const CFG_PLAN_S stPlan = Plan(stCode);
            EXPECT_EQ(stPlanBefore.u32Enable, stPlan.u32Enable);
            EXPECT_EQ(stPlanBefore.au32Section[3][0], stPlan.au32Section[3][0]);
            EXPECT_EQ(vecRuleBefore, Rule(stCode));
            EXPECT_EQ(4u, Sensitivity(stCode)) << "the accepted value stays";
        }
    }
}

/* An audio set reaches the camera as its audio analytics module; the
 * camera side answers per channel, numbering them by camera channel
 * (which differs from the global number on a board with local channels).
 * One camera channel: applied, and its block takes the new values. With a
 * channel that has no camera the camera side answers failure and the
 * client hears that failure; that channel's block stays. */
TEST_F(SmartCamera, AudioSetReachesTheCamera)
{
    VMP_RES_CODE_S stCam{}, stNone{};
    CORE_GetChlResCode(wktest::kGlobalChl, &stCam);
    CORE_GetChlResCode(13, &stNone);
    // Both channels start from threshold 3, so a later 3 means the block was left alone.
    ASSERT_EQ(0u, PutAudio(stCam, 3));
    ASSERT_EQ(0u, PutAudio(stNone, 3));
    // Reads the threshold back through a client query, as Sensitivity() does for the face value.
    auto fnThreshold = [&](const VMP_RES_CODE_S &stCode) {
        VmpFrame stQry;
        EXPECT_EQ(0u, Status(Req(VMP_MSG_QRY_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        VMP_ABNOR_AUDIO_PARAM_S st{};
        EXPECT_TRUE(stQry.IeAs(VMP_IE_ABNOR_AUDIO_PARAM, &st));
        return st.u32ThresholdValue;
    };
    struct Case {
        const char *pszName;
        bool bBoth;
        uint32_t u32Thr;
        uint32_t u32Status;
    };
    // The second threshold is 310, not 300 again, so the camera channel's block must change once
    // more although the whole request ends with status 112.
    for (const Case &c : {Case{"the camera's channel", false, 300, 0}, Case{"and one without camera", true, 310, 112}}) {
        SCOPED_TRACE(c.pszName);
        Camera();
        VMP_ABNOR_AUDIO_PARAM_S stParam{};
        stParam.u8AbnorType = 1;
        stParam.u32DiffNum = 45;
        stParam.u32ThresholdValue = c.u32Thr;
        VmpRequest stReq = Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCam);
        // Names the channel without a camera as a copy target, so one request covers both
        // channels.
        if (c.bBoth)
            stReq.Ie(VMP_IE_COPY_TO_CHL, stNone);
        stReq.Ie(VMP_IE_ENABLED, VMP_U32_S{1}).Ie(VMP_IE_ABNOR_AUDIO_PARAM, stParam);
        EXPECT_EQ(c.u32Status, Status(stReq));
        std::string strAudio;
        for (const auto &strLine : s_pSim->LogLines("LIST ModifyAnalyticsModules Audio|"))
            strAudio += strLine + "\n";
        // Abnormal type 1 is expected at the camera as "Fall", and u32DiffNum as DiffValue.
        EXPECT_NE(std::string::npos, strAudio.find("DetectMode=Fall")) << strAudio;
        EXPECT_NE(std::string::npos, strAudio.find("DiffValue=45")) << strAudio;
        EXPECT_NE(std::string::npos, strAudio.find("Threshold=" + std::to_string(c.u32Thr))) << strAudio;
        // One request in both cases: the channel without a camera adds none.
        EXPECT_EQ(1u, s_pSim->Requests("ModifyAnalyticsModules").size());
        /* the applied channel takes its block even when another failed */
        EXPECT_EQ(c.u32Thr, fnThreshold(stCam)) << "the camera channel's entry found";
        if (c.bBoth) {
            // Still the pushed value, so the failed channel took nothing from the set.
            EXPECT_EQ(3u, fnThreshold(stNone));
        }
    }
}

} // namespace
