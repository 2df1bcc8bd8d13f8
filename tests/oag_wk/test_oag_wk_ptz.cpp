/*
 * PTZ requests through "oag_ctrl" and its workers down to the ONVIF device
 * simulator: which PTZ code becomes which camera operation, the preset name
 * answered in IE 907, the cruise status record (152), cruise points, the
 * guard block and new preset and cruise numbers, and requests refused before
 * anything reaches the camera. The camera is a test device kind of access
 * type 1 that hands the ONVIF device channel its data (PTZ block, imaging
 * and media addresses, stream profiles) pointing at the simulator.
 */
#include "src/oag/oag_onvif_kind.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using WkPtzTest = WkTest;

/* The channel's preset table (record 53): the client takes a preset's
 * camera token from it. */
void SetPresetToken(uint32_t u32Slot, const char *pszToken)
{
    auto p = std::make_unique<CFG_PRESET_S>();
    memset(p.get(), 0, sizeof(*p));
    CORE_GetChlResCode(kGlobalChl, &p->stResCode);
    (void)Cfg_Get(CFG_PRESET_CMD, p.get());
    p->astEntry[u32Slot].u32Status = 1;
    p->astEntry[u32Slot].u32PresetNo = u32Slot + 1;
    snprintf(p->astEntry[u32Slot].szToken, sizeof(p->astEntry[u32Slot].szToken), "%s", pszToken);
    ASSERT_EQ(Cfg_Set(CFG_PRESET_CMD, p.get()), 0u);
}

TEST_F(WkPtzTest, PtzCodesBecomeTheirCameraOperations)
{
    SetPresetToken(4, "tbl5");
    struct Case {
        uint16_t u16Cmd;
        uint8_t u8First, u8Second;
        const char *pszOp;   /* the one camera operation */
        const char *pszPart; /* in its request */
        float fPan = NAN, fTilt = NAN; /* of a continuous move */
    };
    const Case astCases[] = {
        {0x402, 5, 9, "ContinuousMove", "tt:PanTilt", 0.0f, 1.0f}, /* tilt up: the second speed */
        {0x404, 9, 9, "ContinuousMove", "tt:PanTilt", 0.0f, -1.0f},
        {0x401, 0, 0, "Stop", "<tptz:PanTilt>true<"},
        {0x504, 9, 1, "ContinuousMove", "tt:PanTilt", -1.0f, 0.0f}, /* pan left: the first speed */
        {0x502, 9, 1, "ContinuousMove", "tt:PanTilt", 1.0f, 0.0f},
        {0x802, 9, 1, "ContinuousMove", "tt:PanTilt", 1.0f, 1.0f}, /* a diagonal at the pan speed */
        {0x704, 9, 1, "ContinuousMove", "tt:PanTilt", -1.0f, -1.0f},
        {0x302, 0, 0, "ContinuousMove", "<tt:Zoom x=\""},
        {0x303, 0, 0, "Stop", "<tptz:Zoom>true<"},
        {0x202, 0, 0, "Move", "<timg:VideoSourceToken>vs0<"},
        {0x201, 0, 0, "ImgStop", "<timg:VideoSourceToken>vs0<"},
        {0xA01, 0, 0, "SendAuxiliaryCommand", ">tt:Wiper|On<"},
        {0xA02, 0, 0, "SendAuxiliaryCommand", ">tt:Wiper|Off<"},
        {0xB01, 0, 0, "SendAuxiliaryCommand", ">tt:Lamp|On<"},
        {0x602, 4, 0, "GotoPreset", "<tptz:PresetToken>tbl5<"},
        {0x1001, 2, 0, "OperatePresetTour", "<tptz:PresetTourToken>tour2<"},
        {0x1002, 2, 0, "OperatePresetTour", ">Stop<"},
        {0x901, 0, 0, "Stop", "<tptz:Zoom>true<"},
        {0x1003, 2, 0, "RemovePresetTour", "<tptz:PresetTourToken>tour2<"},
        {0x603, 4, 0, "RemovePreset", "<tptz:PresetToken>tbl5<"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.u16Cmd);
        Scenario("");
        EXPECT_EQ(Status(Ptz(c.u16Cmd, c.u8First, c.u8Second)), 0u);
        auto vec = s_pSim->Requests(c.pszOp);
        ASSERT_EQ(vec.size(), 1u) << s_pSim->Log();
        EXPECT_TRUE(Has(vec[0], c.pszPart)) << vec[0];
        if (!std::isnan(c.fPan)) {
            EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "x"), c.fPan) << vec[0];
            EXPECT_FLOAT_EQ(Attr(vec[0], "tt:PanTilt", "y"), c.fTilt) << vec[0];
        }
    }
    /* an iris stop sends nothing; an iris step sets the exposure, reads
     * the image settings back into the record and puts them to "conf" */
    Scenario("");
    m_stKind.u32ReadBackIris = 41;
    EXPECT_EQ(Status(Ptz(0x101)), 0u);
    EXPECT_TRUE(s_pSim->Requests("GetImagingSettings").empty());
    EXPECT_EQ(Status(Ptz(0x102)), 0u);
    EXPECT_EQ(s_pSim->Requests("SetImagingSettings").size(), 1u);
    EXPECT_EQ(m_stKind.u32AdvancedReads.load(), 1u);
    EXPECT_NE(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER), nullptr);
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        EXPECT_EQ(pstDev->au32AdvImage[1], 41u); /* the iris the camera answered */
    }
    OAG_Dev_ReleaseDev(pstDev);
}

TEST_F(WkPtzTest, SavedPresetNameIsAnswered)
{
    MsgPtr pRsp = Ptz(0x601, 7);
    ASSERT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(s_pSim->Requests("SetPreset").size(), 1u);
    ReadRsp<VMP_PTZ_COMMAND_MSG_S>(VMP_CreatePtzCommandMsg, pRsp, [](VMP_PTZ_COMMAND_MSG_S *pst) {
        ASSERT_EQ(pst->stPresetToken.u32Present, 1u);
        EXPECT_STREQ(pst->stPresetToken.Body()->szToken, "pnew");
    });
    /* the inner preset set always answers the name */
    Scenario("");
    auto pInner = Ask<VMP_PTZ_PRESET_SET_INNER_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreatePtzPresetSetInnerMsg),
        11061, [](VMP_PTZ_PRESET_SET_INNER_MSG_S *pst) { pst->stPresetId.Body()->u32Value = 9; });
    ASSERT_EQ(Status(pInner), 0u);
    ReadRsp<VMP_PTZ_PRESET_SET_INNER_MSG_S>(VMP_CreatePtzPresetSetInnerMsg, pInner,
                                            [](VMP_PTZ_PRESET_SET_INNER_MSG_S *pst) {
                                                EXPECT_STREQ(pst->stPresetToken.Body()->szToken, "pnew");
                                            });
    /* the camera refuses: a failure, no name */
    Scenario("fault SetPreset Refused\n");
    EXPECT_EQ(Status(Ptz(0x601, 7)), 51034u); /* the device API's code for a refused setting */
}

TEST_F(WkPtzTest, CruiseStatusFollowsRunStopAndAllStop)
{
    ASSERT_EQ(Status(Ptz(0x1001, 2)), 0u);
    CFG_CRUISE_STATUS_S st = CruiseStatus();
    EXPECT_EQ(st.u8State, 1u);
    EXPECT_EQ(st.u8Kind, 0u);
    EXPECT_EQ(st.u8Number, 3u);
    /* stopping another cruise leaves the record */
    ASSERT_EQ(Status(Ptz(0x1002, 1)), 0u);
    EXPECT_EQ(CruiseStatus().u8State, 1u);
    EXPECT_EQ(CruiseStatus().u8Number, 3u);
    /* all stop: not running, kind and number kept */
    ASSERT_EQ(Status(Ptz(0x901)), 0u);
    st = CruiseStatus();
    EXPECT_EQ(st.u8State, 0u);
    EXPECT_EQ(st.u8Kind, 0u);
    EXPECT_EQ(st.u8Number, 3u);
    /* a move is not about cruises */
    ASSERT_EQ(Status(Ptz(0x1001, 0)), 0u);
    ASSERT_EQ(Status(Ptz(0x402, 1, 1)), 0u);
    EXPECT_EQ(CruiseStatus().u8State, 1u);
    EXPECT_EQ(CruiseStatus().u8Number, 1u);
    ASSERT_EQ(Status(Ptz(0x1003, 0)), 0u);
    EXPECT_EQ(CruiseStatus().u8State, 0u);
}

TEST_F(WkPtzTest, RequestsRefusedBeforeTheCamera)
{
    /* a code outside the payload table, a combined move */
    for (uint16_t u16Cmd : {0x1004, 0x411}) {
        SCOPED_TRACE(u16Cmd);
        Scenario("");
        EXPECT_EQ(Status(Ptz(u16Cmd)), 100u);
        EXPECT_EQ(CameraCalls(), 0u) << s_pSim->Log();
    }
    EXPECT_TRUE(m_log.Has("invalid ptz CmdType."));
    /* 17 cruise points do not fit */
    Scenario("");
    auto pRsp = Ask<VMP_SET_CRUISE_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateSetCruiseMsg), 406,
        [](VMP_SET_CRUISE_MSG_S *pst) {
            pst->stCruise.Body()->u16CruiseNo = 1;
            pst->stCruise.Body()->u16PointNum = 17;
        });
    EXPECT_EQ(Status(pRsp), 102u);
    EXPECT_EQ(CameraCalls(), 0u) << s_pSim->Log();
    /* no PTZ configuration: refused (100, passed on as 51034) and nothing
     * sent; the iris still works */
    m_stKind.u32PtzAvailable = 0;
    Scenario("");
    EXPECT_EQ(Status(Ptz(0x402, 3, 3)), 51034u);
    EXPECT_EQ(Status(Ptz(0x202)), 51034u);
    EXPECT_EQ(CameraCalls(), 0u);
    EXPECT_TRUE(m_log.Has("Ptz configuration unavailable, DevCode:IPC3."));
    EXPECT_EQ(Status(Ptz(0x104)), 0u);
    EXPECT_EQ(s_pSim->Requests("SetImagingSettings").size(), 1u);
    /* a channel without camera record */
    auto pNone = Ask<VMP_PTZ_COMMAND_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreatePtzCommandMsg), 407,
        [](VMP_PTZ_COMMAND_MSG_S *pst) {
            pst->stResCode.Body()->u8MappingChlIndex = 4;
            *pst->stPtzCmd.Body() = {0x402, 1, 1, {}};
        });
    EXPECT_EQ(Status(pNone), 108u);
}

TEST_F(WkPtzTest, CruisePointsGuardAndNewNumbers)
{
    /* three points: stay times in seconds become the camera's durations */
    auto pRsp = Ask<VMP_SET_CRUISE_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateSetCruiseMsg), 406,
        [](VMP_SET_CRUISE_MSG_S *pst) {
            VMP_CRUISE_S &st = *pst->stCruise.Body();
            st.u16CruiseNo = 2;
            st.u16PointNum = 3;
            st.astPoint[0] = {0, 0, 7, 5, 0};
            st.astPoint[1] = {1, 0, 90, 5, 0};
            st.astPoint[2] = {2, 0, 12, 5, 0};
        });
    ASSERT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(s_pSim->Requests("GetPresetTour").size(), 1u) << s_pSim->Log();
    EXPECT_TRUE(Has(s_pSim->Requests("GetPresetTour")[0], ">tour2<"));
    auto vec = s_pSim->Requests("ModifyPresetTour");
    ASSERT_EQ(vec.size(), 1u) << s_pSim->Log();
    EXPECT_TRUE(Has(vec[0], "<tt:StayTime>PT7S<")) << vec[0];
    EXPECT_TRUE(Has(vec[0], "<tt:StayTime>PT90S<")) << vec[0];
    EXPECT_TRUE(Has(vec[0], "<tt:StayTime>PT12S<")) << vec[0];
    /* no points: the cruise is deleted */
    Scenario("");
    pRsp = Ask<VMP_SET_CRUISE_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateSetCruiseMsg), 406,
        [](VMP_SET_CRUISE_MSG_S *pst) { pst->stCruise.Body()->u16CruiseNo = 1; });
    ASSERT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(s_pSim->Requests("RemovePresetTour").size(), 1u);
    EXPECT_TRUE(Has(s_pSim->Requests("RemovePresetTour")[0], "tour1"));

    /* guard: enable, return time, mode and index reach the device */
    auto pGuard = Ask<VMP_PTZ_GUARD_SET_INNER_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreatePtzGuardSetInnerMsg),
        11054, [](VMP_PTZ_GUARD_SET_INNER_MSG_S *pst) {
            pst->stEnabled.Body()->u32Value = 1;
            *pst->stGuard.Body() = {30, 1, 2};
        });
    ASSERT_EQ(Status(pGuard), 0u);
    EXPECT_EQ(m_stKind.stGuard.u32Enable, 1u);
    EXPECT_EQ(m_stKind.stGuard.u32GuardTime, 30u);
    EXPECT_EQ(m_stKind.stGuard.u32Mode, 1u);
    EXPECT_EQ(m_stKind.stGuard.u32Index, 2u);

    /* new numbers from the camera into the answer */
    auto pPreset = Ask<VMP_CREATE_PRESET_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateCreatePresetMsg), 410,
        [](VMP_CREATE_PRESET_MSG_S *) {});
    ASSERT_EQ(Status(pPreset), 0u);
    ReadRsp<VMP_CREATE_PRESET_MSG_S>(VMP_CreateCreatePresetMsg, pPreset, [](VMP_CREATE_PRESET_MSG_S *pst) {
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(pst->stPresetId.Body())[0], 5u);
    });
    auto pCruise = Ask<VMP_CREATE_CRUISE_MSG_S>(
        reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateCreateCruiseMsg), 411,
        [](VMP_CREATE_CRUISE_MSG_S *) {});
    ASSERT_EQ(Status(pCruise), 0u);
    ReadRsp<VMP_CREATE_CRUISE_MSG_S>(VMP_CreateCreateCruiseMsg, pCruise, [](VMP_CREATE_CRUISE_MSG_S *pst) {
        EXPECT_EQ(pst->stCruise.Body()->u16CruiseNo, 2u);
    });
}

/* The device channel kinds straight: I-frame requests for all streams and
 * the private kind's track and area slots. */
TEST_F(WkPtzTest, IFrameRequestsAndPrivateSlots)
{
    OAG_DEV_S *pstDev = CreateTestDev();
    ASSERT_NE(pstDev, nullptr);
    snprintf(pstDev->szDevCode, sizeof(pstDev->szDevCode), "IPC9");
    snprintf(pstDev->szUserName, sizeof(pstDev->szUserName), "admin");
    snprintf(pstDev->szPassword, sizeof(pstDev->szPassword), "secret");
    OAG_CHL_S *pstOnvif = OAG_CHL_Transmigration_SpawnByType(OAG_LINEIN_ONVIF);
    OAG_CHL_S *pstPriv = OAG_CHL_Transmigration_SpawnByType(OAG_LINEIN_PRIVATE);
    ASSERT_NE(pstOnvif, nullptr);
    ASSERT_NE(pstPriv, nullptr);
    OAG_IFRAME_REQ_S stAll = {0, 1};
    OAG_IFRAME_REQ_S stSub = {2, 0};
    /* only the sub stream succeeds: 0; all fail: the last code (ONVIF), 0 (private) */
    Scenario("fault-nth SetSynchronizationPoint 1 Refused\nfault-nth SetSynchronizationPoint 3 Refused\n");
    EXPECT_EQ(Chl_synChlIFrame(pstOnvif, pstDev, &stAll), 0u);
    EXPECT_EQ(s_pSim->Requests("SetSynchronizationPoint").size(), 3u);
    Scenario("fault SetSynchronizationPoint Refused\n");
    EXPECT_NE(Chl_synChlIFrame(pstOnvif, pstDev, &stAll), 0u);
    EXPECT_EQ(Chl_synChlIFrame(pstPriv, pstDev, &stAll), 0u);
    EXPECT_NE(Chl_synChlIFrame(pstOnvif, pstDev, &stSub), 0u);
    Scenario("");
    EXPECT_EQ(Chl_synChlIFrame(pstOnvif, pstDev, &stSub), 0u);
    auto vec = s_pSim->Requests("SetSynchronizationPoint");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_TRUE(Has(vec[0], ">sub<")) << vec[0];
    EXPECT_EQ(Chl_synChlIFrame(pstOnvif, pstDev, nullptr), 102u);
    EXPECT_EQ(Chl_synChlIFrame(pstOnvif, nullptr, &stSub), 102u);

    /* a cruise record with more points than the copy holds */
    uint32_t au32Cruise[2 + 16 * 4] = {1, 17};
    EXPECT_EQ(Chl_cruiseSet(pstOnvif, pstDev, au32Cruise), 102u);
    /* ONVIF: area zoom and tracks are stubs; private: the extension's calls */
    Scenario("");
    const uint16_t au16Area[6] = {100, 200, 50, 40, 704, 576};
    EXPECT_EQ(Chl_zoomAmplify(pstOnvif, pstDev, const_cast<uint16_t *>(au16Area)), 0u);
    EXPECT_EQ(Chl_startTrack(pstOnvif, pstDev, 0), 0u);
    EXPECT_EQ(CameraCalls(), 0u);
    (void)Chl_zoomAmplify(pstPriv, pstDev, const_cast<uint16_t *>(au16Area));
    (void)Chl_startTrackRecord(pstPriv, pstDev, 0);
    EXPECT_FALSE(s_pSim->Requests("Stop").empty()) << "track recording starts from a still head";
    EXPECT_EQ(CameraCalls() >= 2, true) << s_pSim->Log();
    OAG_CHL_Transmigration_KillByType(OAG_LINEIN_ONVIF, pstOnvif);
    OAG_CHL_Transmigration_KillByType(OAG_LINEIN_PRIVATE, pstPriv);
    OAG_DEV_Base_Destroy(pstDev);
}

/* The ONVIF camera kind itself, opened against the simulator, under its
 * device channel: the channel reads the PTZ block, service addresses and
 * tokens the open left. A camera without PTZ service refuses PTZ and sends
 * nothing. */
TEST_F(WkPtzTest, OpenedOnvifKindUnderItsDeviceChannel)
{
    const char kNoPtzCaps[] =
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr></tt:Device>"
        "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
        "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
        "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>";
    for (bool bPtz : {true, false}) {
        SCOPED_TRACE(bPtz ? "with PTZ" : "without PTZ");
        Scenario(bPtz ? "" : "body GetCapabilities " + s_pSim->WriteFile("noptz.xml", kNoPtzCaps) + "\n");
        std::unique_ptr<OAG_DEV_S, void (*)(OAG_DEV_S *)> upDev(Dev_CreatOnvifDev(), [](OAG_DEV_S *p) {
            (void)Dev_CloseDev(p);
            Dev_DestroyOnvifDev(p);
        });
        OAG_DEV_S *pstDev = upDev.get();
        ASSERT_NE(pstDev, nullptr);
        Dev_SetDevCode(pstDev, "IPC9");
        Dev_SetServiceUrl(pstDev, s_pSim->DeviceUrl().c_str());
        Dev_SetUserPwd(pstDev, "admin", "secret");
        Dev_SetAddr(pstDev, "127.0.0.1", s_pSim->Port());
        pstDev->u8AccessType = OAG_LINEIN_ONVIF;
        OAG_DEV_PARAM_S stParam = {};
        std::vector<OAG_ONVIF_ALARM_CFG_S> vecTopics(OAG_ALARM_CFG_ROWS); /* no topic rows */
        OAG_DEV_OPEN_PARAM_S stOpen = {&stParam, vecTopics.data(), 0, 9};
        ASSERT_EQ(Dev_OpenDev(pstDev, &stOpen), 0u);
        OAG_CHL_S *pstChl = OAG_CHL_Transmigration_SpawnByType(OAG_LINEIN_ONVIF);
        ASSERT_NE(pstChl, nullptr);
        s_pSim->ClearLog();
        if (bPtz) {
            EXPECT_EQ(Chl_up(pstChl, pstDev, 9, 0), 0u);
            auto vec = s_pSim->Requests("ContinuousMove");
            ASSERT_EQ(vec.size(), 1u) << s_pSim->Log();
            EXPECT_GT(Attr(vec[0], "tt:PanTilt", "y"), 0.0f) << vec[0];
            EXPECT_EQ(Chl_stop(pstChl, pstDev, 0x901), 0u);
            EXPECT_EQ(s_pSim->Requests("Stop").size(), 1u);
            /* I-frames on all three profiles the open found */
            OAG_IFRAME_REQ_S stAll = {0, 1};
            EXPECT_EQ(Chl_synChlIFrame(pstChl, pstDev, &stAll), 0u);
            EXPECT_FALSE(s_pSim->Requests("SetSynchronizationPoint").empty());
            EXPECT_TRUE(Has(s_pSim->Requests("SetSynchronizationPoint").at(0),
                            std::string(">") + static_cast<OAG_ONVIF_DEV_S *>(pstDev)->astStream[0].szProfileToken +
                                "<"));
        } else {
            EXPECT_EQ(Chl_up(pstChl, pstDev, 9, 0), 100u);
            EXPECT_EQ(Chl_setPos(pstChl, pstDev, nullptr), 100u);
            EXPECT_TRUE(s_pSim->Requests("ContinuousMove").empty());
            EXPECT_TRUE(m_log.Has("Ptz configuration unavailable, DevCode:IPC9."));
        }
        OAG_CHL_Transmigration_KillByType(OAG_LINEIN_ONVIF, pstChl);
    }
}

} // namespace
