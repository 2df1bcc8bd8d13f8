/*
 * The road of an ONVIF camera, in-process with the real gateway, "user",
 * "rm", "oag_ctrl" with its workers, "oag_common" and "oag_mgr" on a board
 * of 4 analog and 16 digital channels; test modules stand in for "conf",
 * "ptz", "mt", "smart", "alarm", "spnp", "stor", "linkage" and "media".
 * The camera is the ONVIF device simulator, whose stream addresses name a
 * gst-rtsp-server camera on loopback. A client adds it with 1700 (access
 * type 1): the camera manager opens it through the ONVIF kind, it goes
 * online, the test "conf" receives its pushes (the camera's own name
 * overlay, alarm input and relay among them), and the test "media" plays
 * its main and sub stream, whose frames the simulated driver counts. The
 * simulator offers no PTZ service: a new preset (410) is answered 100.
 */
#include <algorithm>
#include <ctime>

#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/oag/oag_test_env.h"
#include "tests/oag_mgr/mgr_test_env.h"
#include "tests/rm/rm_env.h"
#include "tests/support/fake_module.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"

namespace {

using mgrtest::LoadIdle;

/* Capabilities without a PTZ service. */
const char kNoPtzCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>1"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

/* One overlay: the camera's own name. */
const char kNameOsd[] =
    "<trt:GetOSDsResponse><trt:OSDs token=\"osd-name\"><tt:VideoSourceConfigurationToken>vsc0"
    "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type>"
    "<tt:Pos x=\"0\" y=\"0\"/></tt:Position><tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>Gate 1"
    "</tt:PlainText></tt:TextString></trt:OSDs></trt:GetOSDsResponse>";

class OnvifRoadTest : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        ASSERT_EQ(BP_LOG_SpecLogInit(256), 0u);
        const oagtest::Clip &stClip = oagtest::GetClip(oagtest::CLIP_H264_PCMU);
        m_u32ClipFrames = stClip.u32VideoFrames;
        m_pCamera = std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--address", "127.0.0.1",
                                     "/cam", stClip.strLaunch},
            m_pRoot->Dir());
        TestProcess &stCam = *m_pCamera;
        ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
            << stCam.Stderr();
        const std::string strOut = stCam.Stdout();
        const std::string strPort = strOut.substr(strOut.find("READY ") + 6, strOut.find('\n', strOut.find("READY ")) -
                                                                                 strOut.find("READY ") - 6);
        m_pRoot->WriteFile("/tmp/sim/.keep", "");
        m_pSim = std::make_unique<OnvifSimPeer>(m_pRoot->Dir() + "/tmp/sim");
        ASSERT_TRUE(m_pSim->Started());
        const std::string strUri =
            "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1:" + std::to_string(std::stoul(strPort)) +
            "/cam</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
            "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>";
        m_pSim->SetScenario("# road\nuser admin\npassword S1m-pass\nbody GetStreamUri " +
                            m_pSim->WriteFile("uri.xml", strUri) + "\nbody GetCapabilities " +
                            m_pSim->WriteFile("caps.xml", kNoPtzCaps) + "\nbody GetOSDs " +
                            m_pSim->WriteFile("osds.xml", kNameOsd) + "\n");

        for (const char *psz : {"ptz", "mt", "smart", "alarm", "spnp", "stor", "linkage"})
            AddModule(psz, FakeModule::Mode::Answer);
        m_pConf = &AddModule("conf", FakeModule::Mode::Answer);
        m_pPtz = &AddModule("ptz_client", FakeModule::Mode::Answer);
        m_pMedia = &AddModule("media", FakeModule::Mode::Answer);
        m_pstCtrl = Start(Module_OagCtrl_Create("oag_ctrl"));
        m_pstMgr = Start(Module_OagMgr_Create("oag_mgr"));
        Start(Module_OagCommon_Create("oag_common"));
        StartRm();
    }
    void TearDown() override
    {
        EXPECT_TRUE(oagtest::WaitFor([] {
            for (uint32_t i = 1; i <= 16; i++)
                if (!mgrtest::LoadIdle(i))
                    return false;
            return true;
        }));
        m_stClient.Close();
        StopGateway();
        BP_ModResetAll();
        for (uint32_t i = 1; i <= 16; i++)
            (void)OAG_SM_CloseDevice(("IPC" + std::to_string(i)).c_str());
        OAG_Dev_DelAllDev();
        OAG_Ctrl_FreeSubMods();
        DRV_SDResetAll();
        BP_LOG_SpecLogClose();
        m_pSim.reset();
        m_pCamera.reset();
        RmEnv::TearDown();
    }
    static uint8_t MgrState(uint32_t u32Mapping)
    {
        OAG_DEV_LIST_S *pst = nullptr;
        if (OAG_Dev_GetDev(u32Mapping, &pst) != 1)
            return 0xFF;
        const uint8_t u8State = pst->u8Status;
        OAG_Dev_ReleaseDev(pst);
        return u8State;
    }
    static uint8_t RmState(const VMP_RES_CODE_S &stCode)
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        const RM_CHL_CB_S *pst = RM_FindChlByResCode(gpstRmMod, &stCode);
        return pst != nullptr ? pst->u8Status : 0xFF;
    }
    void Poll() { oagtest::AdvanceSettled(m_pstMgr->hModHandle, OAG_MGR_POLL_MS); }

    /* The test "media" asks "oag_ctrl": type and status, 0xFFFF on a hang. */
    std::pair<uint8_t, uint16_t> MediaAsk(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd)
    {
        VMP_SetReqMsgHead(u16Cmd, ++m_u32Seq, m_pMedia->Id(), m_pstCtrl->u32ModId, m_pMedia->Handle(), pstObj);
        const size_t ulBefore = m_pMedia->CountCmd(u16Cmd);
        EXPECT_EQ(m_pMedia->SendTo(m_pstCtrl->u32ModId, pstObj->pstReqMsg), 0u);
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_DestroyMsg(pstObj);
        if (!m_pMedia->WaitCmd(u16Cmd, ulBefore + 1, 30000))
            return {0, 0xFFFF};
        const BP_MSG_HEAD_S stHead = m_pMedia->Head(m_pMedia->IndexOfCmd(u16Cmd, ulBefore));
        return {stHead.u8Type, stHead.u16Status};
    }
    /* Stream index u32Stream set up and started into mixer u64Mixer. */
    void Play(const VMP_RES_CODE_S &stCode, uint32_t u32Stream, uint64_t u64Mixer, uint32_t u32Task)
    {
        auto *pstSetup = VMP_CreateMediaSetupForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
        pstSetup->stMediaAddr.SetCount(1);
        ASSERT_EQ(VMP_Encode_Req(pstSetup), 0u);
        pstSetup->stMediaAddr.At(0)->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        memcpy(pstSetup->stMediaAddr.At(0)->stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
        *pstSetup->stResCode.Body() = stCode;
        pstSetup->stStreamIndex.Body()->u32Value = u32Stream;
        pstSetup->stStreamNode.Body()->u32NodeLow = static_cast<uint32_t>(u64Mixer);
        pstSetup->stStreamNode.Body()->u32NodeHigh = static_cast<uint32_t>(u64Mixer >> 32);
        pstSetup->stTransProtocol.Body()->u32Value = 1;
        pstSetup->stHandle.Body()->u32Value = u32Task;
        pstSetup->stEnabled.Body()->u32Value = 1;
        const auto [u8SetupType, u16SetupStatus] = MediaAsk(pstSetup, 10001);
        ASSERT_EQ(u8SetupType, BP_MSG_TYPE_RSP_OK) << u16SetupStatus;
        auto *pstStart = VMP_CreateMediaStartForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
        ASSERT_EQ(VMP_Encode_Req(pstStart), 0u);
        *pstStart->stResCode.Body() = stCode;
        pstStart->stHandle.Body()->u32Value = u32Task;
        const auto [u8StartType, u16StartStatus] = MediaAsk(pstStart, 10002);
        ASSERT_EQ(u8StartType, BP_MSG_TYPE_RSP_OK) << u16StartStatus;
    }
    void Stop(const VMP_RES_CODE_S &stCode, uint32_t u32Task)
    {
        auto *pstStop = VMP_CreateMediaReleaseForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
        ASSERT_EQ(VMP_Encode_Req(pstStop), 0u);
        *pstStop->stResCode.Body() = stCode;
        pstStop->stHandle.Body()->u32Value = u32Task;
        EXPECT_EQ(MediaAsk(pstStop, 10003).second, 0);
    }

    /* A client adds the simulator on channel u16Chl with the access type;
     * the camera is online in "rm" and its load has ended. */
    void AddOnline(uint8_t u8Access, uint16_t u16Chl, VMP_RES_CODE_S *pstCode)
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        stAddr.u16Port = m_pSim->Port();
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "S1m-pass");
        const VmpFrame stRsp = Call(Req(VMP_MSG_IPC_ADD)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Access, 0, 1, 0})
                                        .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{u16Chl, 0, 0}));
        ASSERT_EQ(stRsp.stHead.u16Status, 0);
        const std::vector<VMP_RES_CODE_S> vecAdded = RmIesAs<VMP_RES_CODE_S>(stRsp, VMP_IE_RES_CODE);
        ASSERT_EQ(vecAdded.size(), 1u);
        const VMP_RES_CODE_S stCode = vecAdded[0];
        *pstCode = stCode;
        const uint8_t u8Mapping = stCode.u8MappingChlIndex;
        for (int i = 0; i < 3 && RmState(stCode) != 1; i++) {
            (void)oagtest::WaitFor([&] { return MgrState(u8Mapping) == OAG_DEV_STATE_ONLINE || LoadIdle(u8Mapping); },
                                   std::chrono::milliseconds(10000));
            if (MgrState(u8Mapping) != OAG_DEV_STATE_ONLINE)
                Poll();
        }
        ASSERT_TRUE(oagtest::WaitFor([&] { return RmState(stCode) == 1 && LoadIdle(u8Mapping); }))
            << "manager state " << int(MgrState(u8Mapping));
    }

    std::unique_ptr<TestProcess> m_pCamera;
    std::unique_ptr<OnvifSimPeer> m_pSim;
    uint32_t m_u32ClipFrames = 0;
    FakeModule *m_pConf = nullptr;
    FakeModule *m_pPtz = nullptr;
    FakeModule *m_pMedia = nullptr;
    CORE_MOD_S *m_pstCtrl = nullptr;
    CORE_MOD_S *m_pstMgr = nullptr;
    uint32_t m_u32Seq = 0;
};

TEST_F(OnvifRoadTest, ClientAddsAnOnvifCameraThatGoesOnlinePushesAndPlaysBothStreams)
{
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(AddOnline(OAG_LINEIN_ONVIF, 1, &stCode));
    /* the open sequence reached the camera */
    for (const char *pszOp : {"GetDeviceInformation", "GetCapabilities", "GetProfiles", "GetStreamUri"})
        EXPECT_FALSE(m_pSim->Requests(pszOp).empty()) << pszOp;
    /* the camera's settings reached "conf" */
    for (uint16_t u16Cmd : {VMP_MSG_PUT_IPC_BASE_INFO_INNER, VMP_MSG_PUT_IPC_MOV_DETECT_INNER, VMP_MSG_PUT_IPC_OSD_INNER,
                            VMP_MSG_PUT_IPC_SWITCH_INFO_INNER})
        ASSERT_TRUE(m_pConf->WaitCmd(u16Cmd)) << u16Cmd;
    /* with the camera's own name overlay, its alarm input and its relay */
    auto Frame = [&](uint16_t u16Cmd) {
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pConf->Bytes(m_pConf->IndexOfCmd(u16Cmd));
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st;
    };
    VMP_CHL_HEADER_S stOsdName{};
    ASSERT_TRUE(Frame(VMP_MSG_PUT_IPC_OSD_INNER).IeAs(VMP_IE_CHL_HEADER, &stOsdName));
    EXPECT_STREQ(stOsdName.szName, "Gate 1");
    const VmpFrame stIo = Frame(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER);
    const auto vecIn = RmIesAs<VMP_SWITCH_IN_INFO_S>(stIo, VMP_IE_DEV_STATUS_ENTRY);
    const auto vecOut = RmIesAs<VMP_SWITCH_OUT_INFO_S>(stIo, VMP_IE_SWITCH_OUT_INFO);
    ASSERT_EQ(vecIn.size(), 1u);
    EXPECT_EQ(vecIn[0].stResCode.u8ResType, 7u);
    EXPECT_EQ(vecIn[0].stResCode.u8MappingChlIndex, stCode.u8MappingChlIndex);
    ASSERT_EQ(vecOut.size(), 1u);
    EXPECT_STREQ(vecOut[0].szName, "relay0");
    EXPECT_EQ(vecOut[0].u32DurationSec, 5u);

    /* the capabilities the camera's object read reached the registry: a
     * client's 506 answers the simulator's resolutions, frame rate and
     * alarm I/O (one input, one relay, the default relay delay range) */
    VMP_CHL_HEADER_S stQ{};
    stQ.stResCode = stCode;
    const VmpFrame stCap = Call(Req(VMP_MSG_QRY_CHL_CAP)
                                    .Ie(VMP_IE_CHL_HEADER, stQ)
                                    .Ie(VMP_IE_CAP_MASK, VMP_CAP_MASK_S{VMP_CAP_STREAM | VMP_CAP_SWITCH}));
    ASSERT_EQ(stCap.stHead.u8Type, 2) << stCap.stHead.u16Status;
    VMP_STREAM_CAP_S stStreamCap{};
    ASSERT_TRUE(stCap.IeAs(VMP_IE_STREAM_CAP, &stStreamCap));
    /* the GOV length range of the camera's options */
    EXPECT_EQ(stStreamCap.u16Cap16, 1u);
    EXPECT_EQ(stStreamCap.u16Cap18, 100u);
    const std::vector<VMP_STREAM_ARRAY_CAP_S> vecArr =
        RmIesAs<VMP_STREAM_ARRAY_CAP_S>(stCap, VMP_IE_STREAM_ARRAY_CAP);
    ASSERT_FALSE(vecArr.empty());
    EXPECT_EQ(stStreamCap.u8StreamNum, vecArr.size());
    bool bFullHd = false;
    for (uint32_t j = 0; j < vecArr[0].u16EntryNum && j < 20; j++)
        bFullHd = bFullHd || (vecArr[0].astEntry[j].au16Value[0] == 1920 && vecArr[0].astEntry[j].au16Value[1] == 1080);
    EXPECT_TRUE(bFullHd);
    VMP_SWITCH_CAP_S stSwitch{};
    ASSERT_TRUE(stCap.IeAs(VMP_IE_SWITCH_CAP, &stSwitch));
    EXPECT_EQ(stSwitch.au8Cap[0], 1u);
    EXPECT_EQ(stSwitch.au8Cap[2], 1u);
    EXPECT_EQ(stSwitch.u16Cap4, 5u);
    EXPECT_EQ(stSwitch.u16Cap6, 3600u);

    /* main and sub stream, each counted by the driver */
    const uint64_t u64Main = 0x7900000001ull;
    const uint64_t u64Sub = 0x7900000002ull;
    ASSERT_NO_FATAL_FAILURE(Play(stCode, 1, u64Main, 901));
    ASSERT_NO_FATAL_FAILURE(Play(stCode, 2, u64Sub, 902));
    for (uint64_t u64Mixer : {u64Main, u64Sub}) {
        DRV_SD_MIXER_STATS_S stStats = {};
        EXPECT_TRUE(oagtest::WaitFor(
            [&] {
                return DRV_SDMixerGetStats(u64Mixer, &stStats) &&
                       stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames >= m_u32ClipFrames;
            },
            std::chrono::milliseconds(20000)))
            << std::hex << u64Mixer << " " << DRV_SDStreamsText();
    }
    Stop(stCode, 901);
    Stop(stCode, 902);

    /* no PTZ service: a new preset is refused with 100 */
    const uint16_t u16Preset = SendAs(*m_pPtz,
                                      Req(VMP_MSG_CREATE_PRESET).Ie(VMP_IE_RES_CODE, stCode),
                                      m_pstCtrl);
    EXPECT_EQ(u16Preset, 100);
    EXPECT_EQ(m_pLog->Count("S1m-pass"), 0u) << "no log line carries the password";
    /* the simulator offers neither the imaging nor the analytics service:
     * their absence is no fault */
    for (const std::string &str : m_pLog->Errors())
        for (const char *psz : {"Failed to get imaging options", "GetAnalyticsCap failed"})
            EXPECT_EQ(str.find(psz), std::string::npos) << str;
}

/* While the camera is online each check may push the recorder's clock to
 * it, at most once in 1800 s and only with the synchronisation setting
 * on; a push carries the recorder's UTC time. */
TEST_F(OnvifRoadTest, OnlineCameraGetsTheClockOnceInHalfAnHourWhileSyncIsOn)
{
    /* The wall clock goes back at the end: the next camera of this process
     * checks the recorder's login stamps against its own clock. */
    struct WallClockBack {
        int64_t s64Sec;
        ~WallClockBack() { SYS_ClockSetRealTime(s64Sec); }
    } const stBack{SYS_ClockRealTimeSec()};
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(AddOnline(OAG_LINEIN_ONVIF, 1, &stCode));
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    ASSERT_NE(pstMgr, nullptr);
    struct Step {
        uint32_t u32Sync;
        uint64_t u64AdvanceSec; /* before the check */
        bool bPushed;           /* the check sent the camera its clock */
        bool bStamped;          /* the half hour started again */
    } const astStep[] = {
        {1, 1700, false, false}, /* within the half hour of the start */
        {1, 105, true, true},
        {1, 1700, false, false},
        {0, 105, false, true}, /* due, but the setting is off */
        {1, 1805, true, true},
    };
    for (size_t i = 0; i < sizeof(astStep) / sizeof(astStep[0]); i++) {
        const Step &st = astStep[i];
        SCOPED_TRACE(i);
        pstMgr->u32SyncIpcTime = st.u32Sync;
        const int64_t s64Before = pstMgr->s64LastClockPushSec;
        m_pSim->ClearLog();
        /* the poll timer runs within the step; its check is answered once
         * the camera's address is reached */
        oagtest::AdvanceSettled(m_pstMgr->hModHandle, static_cast<uint32_t>(st.u64AdvanceSec * 1000));
        if (st.bStamped) {
            ASSERT_TRUE(oagtest::WaitFor([&] { return pstMgr->s64LastClockPushSec != s64Before; }));
        }
        if (st.bPushed) {
            ASSERT_TRUE(oagtest::WaitFor([&] { return !m_pSim->Requests("SetSystemDateAndTime").empty(); }));
        }
        ASSERT_TRUE(oagtest::WaitFor([&] { return LoadIdle(stCode.u8MappingChlIndex); }));
        ASSERT_TRUE(ModSettled(m_pstMgr->hModHandle));
        const int64_t s64Stamp = pstMgr->s64LastClockPushSec;
        if (st.bStamped) {
            EXPECT_GE(s64Stamp, s64Before + static_cast<int64_t>(OAG_MGR_CLOCK_PUSH_SEC));
        } else {
            EXPECT_EQ(s64Stamp, s64Before);
        }
        const std::vector<std::string> vecSet = m_pSim->Requests("SetSystemDateAndTime");
        ASSERT_EQ(vecSet.size(), st.bPushed ? 1u : 0u);
        if (st.bPushed) {
            const time_t tStamp = static_cast<time_t>(s64Stamp);
            struct tm stUtc {};
            ASSERT_NE(gmtime_r(&tStamp, &stUtc), nullptr);
            EXPECT_NE(vecSet[0].find("Year>" + std::to_string(stUtc.tm_year + 1900) + "<"), std::string::npos)
                << vecSet[0];
            EXPECT_NE(vecSet[0].find("Manual<"), std::string::npos) << vecSet[0];
        }
        EXPECT_EQ(MgrState(stCode.u8MappingChlIndex), OAG_DEV_STATE_ONLINE);
    }
}

} // namespace
