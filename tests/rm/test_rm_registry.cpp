/*
 * The registry's load and the services other modules call: lists, getters,
 * the channel information record, video loss from the board and from
 * events, and the GB/T 28181 side's channel queries through the gateway.
 */
#include "tests/rm/rm_env.h"

namespace {

// Checks what the registry holds after it loads prepared records, and how later events change it.
// The tests use LoadTypical to write camera records, names and the board's video-loss state, then
// start rm on them, so anything a test wants loaded must be stored before that call. Results are
// read back through the RM_ getters or, for the GB side, through requests sent as the module
// "sgs_dim". Local channels take numbers 1 to 4 and camera mapping m takes number m + 4, so
// mapping 3 is channel 7.
class RmRegistry : public RmEnv {
protected:
    /* Cameras on mappings 3 and 1 (stored in that order), one record that
     * names no digital channel, a name for channel 5 and for local 2, and
     * the video of local channel 2 lost. */
    void LoadTypical(bool bGateway = false)
    {
        // Mapping 3 is stored before 1 so that a list in mapping order can be told from one in
        // storage order. The final 2 is the agent type that the getter test reads back.
        StoreCams({RmCamRecord(3, "10.0.0.3", 80, 2), RmCamRecord(1, "10.0.0.1"), RmCamRecord(17, "10.0.0.17")});
        SetName(RmCam(1), "door");
        SetName(RmLocal(2), "hall");
        // The board counts channels from 0, so index 1 is local channel 2. It is set before the
        // start so that the load itself has to pick it up.
        DRV_VideoLossSet(1, true);
        StartRm(bGateway);
    }
};

TEST_F(RmRegistry, ChannelListHasEveryNumberWithFreeOnesPrefilled)
{
    // Four local and sixteen camera numbers give 20 entries, and entry i describes channel i + 1.
    LoadTypical();
    RM_CHL_STATUS_S *pstList = nullptr;
    uint16_t u16Count = 0;
    ASSERT_EQ(0u, RM_GetVideoChannelList(&pstList, &u16Count));
    ASSERT_EQ(20u, u16Count);
    struct Row {
        uint32_t i;
        VMP_RES_CODE_S stCode;
        uint8_t u8Online, u8Loss, u8Registered;
        uint16_t u16Mask;
    };
    // The rows take both kinds of local channel (with and without video), two registered cameras,
    // the free number between them and the last number. Registered but offline cameras have a
    // capability mask of 0, as free ones do.
    const Row astRows[] = {
        {0, RmLocal(1), 1, 0, 1, 0xFFFF}, {1, RmLocal(2), 1, 1, 1, 0xFFFF}, {4, RmCam(1), 0, 0, 1, 0},
        {5, RmCam(2), 0, 0, 0, 0},        {6, RmCam(3), 0, 0, 1, 0},         {19, RmCam(16), 0, 0, 0, 0},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.i);
        // Free entries must carry their code too, so this comparison also holds for rows 5 and 19.
        EXPECT_EQ(0, memcmp(&r.stCode, &pstList[r.i].stResCode, 8));
        EXPECT_EQ(r.u8Online, pstList[r.i].u8Online);
        EXPECT_EQ(r.u8Loss, pstList[r.i].u8VideoLoss);
        EXPECT_EQ(r.u8Registered, pstList[r.i].u8Registered);
        EXPECT_EQ(r.u16Mask, pstList[r.i].u16CapMask);
    }
    // The list is allocated for the caller, who has to free it.
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    EXPECT_EQ(BP_E_NULL, RM_GetVideoChannelList(nullptr, &u16Count));
}

TEST_F(RmRegistry, NameAndDetailListsFollowRegistryOrder)
{
    LoadTypical();
    RM_CHL_NAME_S *pstNames = nullptr;
    uint16_t u16Count = 0;
    ASSERT_EQ(0u, RM_GetVideoChannelNameList(&pstNames, &u16Count));
    ASSERT_EQ(6u, u16Count); /* 4 local, mapping 1 then 3; mapping 17 left out */
    // Local 1 has no name record; the list reports the text "Error" for it instead of failing.
    EXPECT_STREQ("Error", pstNames[0].szName);
    EXPECT_STREQ("hall", pstNames[1].szName);
    EXPECT_EQ(5u, pstNames[4].stResCode.u8ChlID);
    EXPECT_STREQ("door", pstNames[4].szName);
    // Free channels are left out here, so the index is not the channel number minus 1: entry 5 is
    // channel 7, as channel 6 has no camera.
    EXPECT_EQ(7u, pstNames[5].stResCode.u8ChlID);
    BP_MEM_FreeEx(&pstNames, __FILE__, __LINE__);

    RM_CHL_DETAIL_S *pstDetail = nullptr;
    ASSERT_EQ(0u, RM_GetVideoChannelDetailList(&pstDetail, &u16Count));
    ASSERT_EQ(6u, u16Count);
    EXPECT_EQ(1u, pstDetail[0].u8State);
    EXPECT_EQ(2u, pstDetail[1].u8State); /* online with video loss */
    EXPECT_EQ(1u, pstDetail[1].u8Streams);
    EXPECT_EQ(0u, pstDetail[4].u8State);
    EXPECT_EQ(10u, pstDetail[4].stAddr.au8Addr[0]);
    EXPECT_EQ(1u, pstDetail[4].stAddr.au8Addr[3]);
    BP_MEM_FreeEx(&pstDetail, __FILE__, __LINE__);
}

TEST_F(RmRegistry, GettersFindOnlyRegisteredCameraChannels)
{
    LoadTypical();
    uint8_t u8Type = 0;
    const VMP_RES_CODE_S stCam3 = RmCam(3), stCam2 = RmCam(2), stLocal1 = RmLocal(1);
    ASSERT_EQ(0u, RM_GetIPCAgentType(&stCam3, &u8Type));
    EXPECT_EQ(2u, u8Type);
    RM_IPC_ABILITY_S stAb{};
    EXPECT_EQ(RM_E_NOT_REGISTERED, RM_GetIPCAbility(&stCam2, &stAb));
    EXPECT_EQ(RM_E_NOT_REGISTERED, RM_GetIPCAbility(&stLocal1, &stAb)); /* IP lookups skip local channels */
    EXPECT_EQ(BP_E_NULL, RM_GetIPCAbility(&stCam3, nullptr));
    EXPECT_EQ(0u, RM_GetIPCAbility(&stCam3, &stAb));
    // The result is a yes or no and not an error code: 0 means not added, which is also the answer
    // for a null pointer.
    EXPECT_EQ(1u, RM_IsDevAdded(&stCam3));
    EXPECT_EQ(0u, RM_IsDevAdded(&stCam2));
    EXPECT_EQ(0u, RM_IsDevAdded(&stLocal1));
    EXPECT_EQ(0u, RM_IsDevAdded(nullptr));
    uint8_t u8Status = 0;
    ASSERT_EQ(0u, RM_GetChannelOnlineStatus(&stCam3, &u8Status));
    // Offline is 2 in this getter, while the channel list shows the same camera with u8Online 0.
    EXPECT_EQ(2u, u8Status);
    EXPECT_EQ(BP_E_GENERAL, RM_GetChannelOnlineStatus(&stCam2, &u8Status));
    CFG_IPC_INFO_S stInfo{};
    // The getters report a free channel differently: RM_E_NOT_REGISTERED, BP_E_GENERAL or
    // BP_E_NOTFOUND, so callers cannot test for one shared code.
    EXPECT_EQ(BP_E_NOTFOUND, RM_GetIpcInfo(&stCam2, &stInfo));
    ASSERT_EQ(0u, RM_GetIpcInfo(&stCam3, &stInfo));
    EXPECT_EQ(3u, stInfo.stAddr.au8Addr[3]);
}

TEST(RmTransChannelStatus, OnlineAndVideoLossGiveTheState)
{
    struct Row {
        uint8_t u8Online, u8Loss;
        uint32_t u32State;
    };
    // Only online 1 gives a state other than 0: loss 0 makes it 1 and loss 1 makes it 2. An
    // unknown loss value such as 5 falls back to 0, even when online.
    for (const Row &r : {Row{1, 1, 2}, Row{1, 0, 1}, Row{2, 0, 0}, Row{2, 1, 0}, Row{1, 5, 0}, Row{0, 0, 0}}) {
        // The unary plus promotes the bytes to int, so the trace prints numbers and not
        // characters.
        SCOPED_TRACE(testing::Message() << +r.u8Online << "/" << +r.u8Loss);
        EXPECT_EQ(r.u32State, RM_TransChannelStatus(r.u8Online, r.u8Loss));
    }
}

TEST_F(RmRegistry, ChlInfoFillsLocalAndCameraChannels)
{
    LoadTypical();
    RM_CHL_INFO_S stInfo{};
    // The record is input and output: the caller sets the code, and the call fills in the rest for
    // that channel.
    stInfo.stResCode = RmLocal(2);
    ASSERT_EQ(0u, RM_GetChlInfo(&stInfo));
    EXPECT_EQ(1u, stInfo.u8Valid);
    EXPECT_EQ(1u, stInfo.u8Kind);
    EXPECT_STREQ("NONE", stInfo.szManufacturer);
    EXPECT_STREQ("hall", stInfo.szName);

    RM_CHL_INFO_S stCam{};
    stCam.stResCode = RmCam(1);
    ASSERT_EQ(0u, RM_GetChlInfo(&stCam));
    EXPECT_EQ(1u, stCam.u8Valid);
    EXPECT_EQ(0u, stCam.u8Online);
    EXPECT_EQ(1u, stCam.stAddr.au8Addr[3]);

    /* No name record: not found, the record keeps only its code. */
    RM_CHL_INFO_S stNone{};
    stNone.stResCode = RmCam(3);
    // The call still returns 0 for a registered camera without a name, so callers must look at
    // u8Valid as well.
    ASSERT_EQ(0u, RM_GetChlInfo(&stNone));
    EXPECT_EQ(0u, stNone.u8Valid);
    EXPECT_EQ(BP_E_PARAM, RM_GetChlInfo(nullptr));
}

TEST_F(RmRegistry, VideoLossFollowsAlarmAndSystemEvents)
{
    FakeModule &stDrv = AddModule("drvsim", FakeModule::Mode::Answer);
    LoadTypical();
    // Takes the channel number from 1 and reads a fresh list each time. It uses EXPECT because a
    // fatal assertion cannot be used in a lambda that returns a value.
    auto Loss = [](uint8_t n) {
        RM_CHL_STATUS_S *pst = nullptr;
        uint16_t u16 = 0;
        EXPECT_EQ(0u, RM_GetVideoChannelList(&pst, &u16));
        const uint8_t u8 = pst[n - 1].u8VideoLoss;
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        return u8;
    };
    auto Alarm = [&](uint8_t n, uint16_t u16Type) {
        CORE_ALARM_EVENT_DATA_S st{};
        st.stReport.stResCode = RmLocal(n);
        st.stReport.u16AlarmType = u16Type;
        BP_EVENT_S stEv{0, 2, sizeof(st), &st};
        ASSERT_EQ(0u, BP_SendEvent(stDrv.Handle(), &stEv));
    };
    auto Sys = [&](const VMP_RES_CODE_S &stCode, uint32_t u32Minor) {
        VMP_RES_CODE_S st = stCode;
        BP_EVENT_S stEv{1, u32Minor, sizeof(st), &st};
        ASSERT_EQ(0u, BP_SendEvent(stDrv.Handle(), &stEv));
    };
    // Loss from the board at load is the starting point; without it the clearing event below would
    // prove nothing.
    ASSERT_EQ(1u, Loss(2));
    Alarm(2, 1002);
    EXPECT_TRUE(WaitUntil([&] { return Loss(2) == 0; }));
    Alarm(3, 2);
    EXPECT_TRUE(WaitUntil([&] { return Loss(3) == 1; }));
    Alarm(3, 7); /* not a video-loss type: logged, nothing changes */
    // Waiting for the log line shows the event was handled before the next check; read too early,
    // an unchanged flag would pass anyway.
    EXPECT_TRUE(m_pLog->WaitFor("Invalid alarm type[7]"));
    EXPECT_EQ(1u, Loss(3));
    // Minor 0x400 sets the loss flag and 0x800 clears it, here on a camera, which is channel 5.
    Sys(RmCam(1), 0x400);
    EXPECT_TRUE(WaitUntil([&] { return Loss(5) == 1; }));
    Sys(RmCam(1), 0x800);
    EXPECT_TRUE(WaitUntil([&] { return Loss(5) == 0; }));
}

TEST_F(RmRegistry, LoadSkipsARecordOfNoDigitalChannel)
{
    LoadTypical();
    EXPECT_TRUE(m_pLog->Has("Skip ipc record with mapping index 17"));
    VMP_RES_CODE_S stCode = RmCam(17);
    EXPECT_EQ(0u, RM_IsDevAdded(&stCode));
}

TEST_F(RmRegistry, ChannelQueriesOfTheGbSide)
{
    // With the two names from LoadTypical, all six registered channels now have one, which the
    // full list query below relies on.
    SetName(RmLocal(1), "l1");
    SetName(RmLocal(3), "l3");
    SetName(RmLocal(4), "l4");
    SetName(RmCam(3), "c3");
    FakeModule &stGb = AddModule("sgs_dim", FakeModule::Mode::Answer);
    LoadTypical();
    auto Ask = [&](uint16_t u16Cmd) { return VmpRequest(u16Cmd, 77); };

    /* 762 for a camera, and one without a record: its code only. */
    VmpFrame stRsp = AskAs(stGb, Ask(VMP_MSG_GET_CHL_DETAIL_INFO).Ie(VMP_IE_RES_CODE, RmCam(1)));
    ASSERT_EQ(2u, stRsp.stHead.u8Type);
    VMP_CHL_ENTRY_S stEntry{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_CHL_DETAIL, &stEntry));
    EXPECT_STREQ("door", stEntry.szChlName);
    EXPECT_EQ(1u, stEntry.u8Mark);
    stRsp = AskAs(stGb, Ask(VMP_MSG_GET_CHL_DETAIL_INFO).Ie(VMP_IE_RES_CODE, RmCam(9)));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_CHL_DETAIL, &stEntry));
    // The entry still held mark 1 from the first reply, so a 0 here must come from this one.
    EXPECT_EQ(0u, stEntry.u8Mark);
    EXPECT_EQ(13u, stEntry.stResCode.u8ChlID);

    /* 759: every channel named, 6 entries, locals "NONE" of kind 1. */
    stRsp = AskAs(stGb, Ask(VMP_MSG_GET_VIDEO_CHL_LIST));
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    std::vector<VMP_CHL_ENTRY_S> vec = RmIesAs<VMP_CHL_ENTRY_S>(stRsp, VMP_IE_VIDEO_CHL_INFO);
    ASSERT_EQ(6u, vec.size());
    EXPECT_STREQ("NONE", vec[0].szText1);
    EXPECT_EQ(1u, vec[0].u8CameraNum);
    EXPECT_EQ(1u, vec[0].u8StreamNum);
    EXPECT_STREQ("c3", vec[5].szChlName);

    /* 761: the two cameras are offline, local 2 has lost its video. */
    stRsp = AskAs(stGb, Ask(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST));
    ASSERT_EQ(2u, stRsp.stHead.u8Type);
    vec = RmIesAs<VMP_CHL_ENTRY_S>(stRsp, VMP_IE_UNUSUAL_CHL_INFO);
    // Local 2 comes first with state 2 (online, video lost), followed by the cameras with state 0.
    ASSERT_EQ(3u, vec.size());
    EXPECT_EQ(2u, vec[0].u8State);
    EXPECT_EQ(0u, vec[1].u8State);
}

TEST_F(RmRegistry, ChannelListFailsWhenTheLastChannelHasNoName)
{
    FakeModule &stGb = AddModule("sgs_dim", FakeModule::Mode::Answer);
    // LoadTypical alone leaves camera 3, the last in registry order, without a name. The query
    // then fails as a whole with the missing record's status, unlike RM_GetVideoChannelNameList,
    // which still succeeds on the same data.
    LoadTypical();
    const VmpFrame stRsp = AskAs(stGb, VmpRequest(VMP_MSG_GET_VIDEO_CHL_LIST, 5));
    EXPECT_EQ(3u, stRsp.stHead.u8Type);
    EXPECT_EQ(CFG_E_NOREC, stRsp.stHead.u16Status);
}

} // namespace
