/*
 * Module "stor" on the simulated store: start-up sets every channel's
 * stream up; schedule and alarm reports give the one stream command the
 * decision calls for, with post-record on the platform clock; manual
 * recording survives a restart; refused commands change nothing; the
 * status queries, the replenishment hooks and the settings changes; the
 * encoder parameters of 707; the channel-deleted and disk-online events.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/drv/drv_snap.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "tests/stor/stor_env.h"

namespace {

using Cmds = std::vector<uint32_t>;
constexpr uint32_t SETUP = DRV_SR_SETUP_STREAM, START = DRV_SR_START_STREAM, UPDATE = DRV_SR_UPDATE_STREAM,
                   STOP = DRV_SR_STOP_STREAM, RELEASE = DRV_SR_RELEASE_STREAM;

class StorModule : public StorEnv {};

TEST_F(StorModule, StartUpSetsEveryChannelUpAndTellsTheStoreItIsConfigured)
{
    StartStor();
    const std::vector<StorSrCall> vec = SrCalls();
    ASSERT_EQ(4u, vec.size());
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(SETUP, vec[i].u32Cmd);
        EXPECT_EQ(i, vec[i].stBlock.u8ChanId);
        EXPECT_EQ(DRV_SR_TYPE_CAM_MAIN, vec[i].stBlock.u8ChanType);
        EXPECT_STREQ("001", vec[i].stBlock.szResCode); /* factory group of a first boot */
        EXPECT_EQ(1u, vec[i].stBlock.u32Whence);
    }
    EXPECT_EQ(1u, TraceCount("DRV_DiskCtl", DRV_DISK_CFG_DONE));
}

/* The picture trunk of group "001" is set up at start-up, once more for
 * the redundancy disks of a unit that has them. */
TEST_F(StorModule, StartUpSetsThePictureTrunkUp)
{
    for (const bool bRedun : {false, true}) {
        SCOPED_TRACE(bRedun ? "redundancy" : "plain");
        BoardSet(bRedun ? "redundancy=1" : "redundancy=0");
        StartStor();
        std::vector<DRV_SNAP_STOR_S> vecTrunk;
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
            if (st.strFunc == "DRV_SnapCtl" && st.u32Cmd == DRV_SR_SETUP_SNAP_TRUNK &&
                st.vecIn.size() >= sizeof(DRV_SNAP_STOR_S)) {
                DRV_SNAP_STOR_S stB{};
                memcpy(&stB, st.vecIn.data(), sizeof(stB));
                vecTrunk.push_back(stB);
            }
        ASSERT_EQ(bRedun ? 2u : 1u, vecTrunk.size());
        EXPECT_STREQ("001", vecTrunk[0].szResCode);
        EXPECT_EQ(0u, vecTrunk[0].u32DiskCmd);
        if (bRedun) {
            EXPECT_EQ(2u, vecTrunk[1].u32DiskCmd);
        }
        StopStor();
    }
    BoardSet("redundancy=0");
}

/* On a board with third-stream channels every command goes twice per
 * stream kind, the second time as the same block with type 7. */
TEST_F(StorModule, ThirdStreamBoardsRepeatEveryCommandAsTypeSeven)
{
    BoardSet("third_digital_channels=4");
    SetStorPara(1, 5, 10, 1);
    StartStor();
    const std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ(4u, vec.size()) << "normal, redundancy, each repeated";
    const uint8_t au8Types[] = {DRV_SR_TYPE_CAM_MAIN, DRV_SR_TYPE_CAM_MAIN, DRV_SR_TYPE_THIRD, DRV_SR_TYPE_THIRD};
    const char *apszGroups[] = {"001", "000", "001", "000"};
    for (size_t i = 0; i < vec.size(); i++) {
        EXPECT_EQ(SETUP, vec[i].u32Cmd);
        EXPECT_EQ(au8Types[i], vec[i].stBlock.u8ChanType) << i;
        EXPECT_STREQ(apszGroups[i], vec[i].stBlock.szResCode) << i;
    }
    SR_STREAM_INFO_S stA = vec[0].stBlock, stB = vec[2].stBlock;
    stB.u8ChanType = stA.u8ChanType;
    EXPECT_EQ(0, memcmp(&stA, &stB, sizeof(stA))) << "the repetition differs only in its type";
    BoardSet("third_digital_channels=0");
}

/* Local channels without stored encoder parameters still start; a board
 * counting more than 255 channels gets objects for the first 255 only. */
TEST_F(StorModule, StartUpOnLargeAndAnalogBoards)
{
    BoardSet("analog_channels=200");
    BoardSet("digital_channels=100");
    StartStor();
    const std::vector<StorSrCall> vec = SrCalls();
    ASSERT_EQ(255u, vec.size());
    EXPECT_EQ(DRV_SR_TYPE_LOCAL_MAIN, vec[0].stBlock.u8ChanType);
    EXPECT_EQ(DRV_SR_TYPE_CAM_MAIN, vec[200].stBlock.u8ChanType);
    EXPECT_EQ(254u, vec.back().stBlock.u8ChanId);
}

TEST_F(StorModule, ScheduleStartsUpdatesAndStops)
{
    SetStorPara(1, 5, 10);
    StartStor();
    DRV_TraceClear();
    EXPECT_EQ(0, Schedule(1, 0, 1));
    EXPECT_EQ(0, Record(1, 1, 1)); /* motion inside an always section: update with both bits */
    EXPECT_EQ(0, Schedule(1, 0, 0));
    const std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ((Cmds{START, UPDATE, STOP}), SrCmds(1));
    EXPECT_EQ(0x080u, vec[0].stBlock.u64RecType);
    EXPECT_EQ(1u, vec[0].stBlock.u32Whence);
    EXPECT_EQ(0u, vec[0].stBlock.u8PreAlarmTm); /* no pre-record in an always section */
    EXPECT_EQ(0x084u, vec[1].stBlock.u64RecType);
    EXPECT_EQ(0u, vec[2].stBlock.u64RecType);
    EXPECT_TRUE(SrCmds(2).empty()) << "another channel is left alone";
}

TEST_F(StorModule, MotionInSectionOneKeepsPostRecordAndANewStartExtendsIt)
{
    SetStorPara(1, 5, 10);
    StartStor();
    EXPECT_EQ(0, Schedule(1, 1, 1)); /* motion section: nothing records yet */
    DRV_TraceClear();
    EXPECT_EQ(0, Record(1, 1, 1));
    std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(START, vec[0].u32Cmd);
    EXPECT_EQ(0u, vec[0].stBlock.u32Whence) << "an event start takes the pre-record ring";
    EXPECT_EQ(5u, vec[0].stBlock.u8PreAlarmTm);
    EXPECT_EQ(0x004u, vec[0].stBlock.u64RecType);

    SYS_ClockAdvance(3000);
    EXPECT_EQ(0, Record(1, 1, 0)); /* end: post-record of 10 s begins */
    EXPECT_EQ((Cmds{START, UPDATE}), SrCmds(1));
    EXPECT_EQ(1u, TraceCount("DRV_SRCtl", DRV_SR_ADD_EVENT)) << "the finished alarm is marked in the index";
    SYS_ClockAdvance(6000);
    EXPECT_EQ(0, Record(1, 1, 1)); /* a new start inside the post-record keeps recording */
    SYS_ClockAdvance(6000);
    Settle();
    EXPECT_EQ((Cmds{START, UPDATE, UPDATE}), SrCmds(1)) << "the timer was removed with the new start";
    EXPECT_EQ(0, Record(1, 1, 0));
    SYS_ClockAdvance(9000);
    Settle();
    EXPECT_NE(STOP, SrCmds(1).back()) << "stopped before the post-record ran out";
    SYS_ClockAdvance(1000);
    ASSERT_TRUE(WaitUntil([&] { return !SrCmds(1).empty() && SrCmds(1).back() == STOP; }))
        << "post-record of 10 s stops the recording";
}

TEST_F(StorModule, AlarmKindsNeedTheirSection)
{
    StartStor();
    EXPECT_EQ(0, Schedule(1, 3, 1)); /* motion and alarm */
    DRV_TraceClear();
    EXPECT_EQ(0, Record(1, 1, 1));
    EXPECT_EQ((Cmds{UPDATE}), SrCmds(1)) << "motion alone does not record in section 3";
    EXPECT_EQ(0, Record(1, 2, 1));
    const std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(START, vec[1].u32Cmd);
    EXPECT_EQ(0x00Cu, vec[1].stBlock.u64RecType);
    EXPECT_EQ(0u, vec[1].stBlock.u32Whence);
    /* A schedule off during an alarm stops at once. */
    EXPECT_EQ(0, Schedule(1, 3, 0));
    EXPECT_EQ(STOP, SrCmds(1).back());
}

TEST_F(StorModule, BadReportsAreRefusedAndChangeNothing)
{
    StartStor();
    DRV_TraceClear();
    EXPECT_EQ(102, Record(1, 3, 1)) << "kind 3 is no kind";
    EXPECT_EQ(0xFFFF, Send(Req(11000).Ie(5, StorCam(1)).Ie(508, VMP_RECORD_CTRL_S{7, 1}), nullptr, 300))
        << "section type 7 is not answered";
    EXPECT_EQ(102, Send(Req(300).Ie(5, StorCam(1)))) << "no IE 508";
    EXPECT_EQ(0, Record(9, 1, 0)) << "an end for a channel past the count answers 0";
    EXPECT_TRUE(SrCmds(0).empty());
    /* A refused start leaves the channel stopped: the next report retries. */
    DRV_FaultSet("DRV_SRCtl", START, 50200);
    EXPECT_EQ(50200, Schedule(1, 0, 1));
    DRV_FaultClearAll();
    EXPECT_EQ(0, Schedule(1, 0, 1));
    EXPECT_EQ((Cmds{START, START}), SrCmds(1));
    for (const char *pszText : {"STOR_LINK_u16StorEnableFlag[1], STOR_LINK_AlarmType[3]", "Invalid alarm type 3",
                                "vmp_decode_req failed", "STOR_DoActionByStatus failed."})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

TEST_F(StorModule, ManualRecordingSurvivesARestart)
{
    StartStor();
    EXPECT_EQ(0, Record(2, 5, 1));
    EXPECT_EQ(1, GetStorPara(2).u8bIsManualStor);
    std::vector<StorSrCall> vec = SrCalls(2);
    ASSERT_EQ(START, vec.back().u32Cmd);
    EXPECT_EQ(0x001u, vec.back().stBlock.u64RecType);
    StopStor();
    StartStor();
    vec = SrCalls(2);
    ASSERT_EQ((Cmds{SETUP, START}), SrCmds(2));
    EXPECT_EQ(0x001u, vec[1].stBlock.u64RecType);
    /* Manual off stops and is stored. */
    EXPECT_EQ(0, Record(2, 5, 0));
    EXPECT_EQ(STOP, SrCmds(2).back());
    EXPECT_EQ(0, GetStorPara(2).u8bIsManualStor);
}

TEST_F(StorModule, RedundancyCopiesEveryCommandWithGroupZero)
{
    SetStorPara(3, 0, 0, 1, 7);
    StartStor();
    EXPECT_EQ(0, Schedule(3, 0, 1));
    const std::vector<StorSrCall> vec = SrCalls(3);
    ASSERT_EQ((Cmds{SETUP, SETUP, START, START}), SrCmds(3));
    EXPECT_EQ(0u, vec[2].stBlock.u32DiskCmd);
    EXPECT_EQ(7u, vec[2].stBlock.u32Cap);
    EXPECT_EQ(2u, vec[3].stBlock.u32DiskCmd);
    EXPECT_STREQ("000", vec[3].stBlock.szResCode);
    EXPECT_EQ(0u, vec[3].stBlock.u32Cap);
    /* Normal stream refused: the redundancy stream is not touched. */
    DRV_TraceClear();
    DRV_FaultSet("DRV_SRCtl", STOP, 50200);
    EXPECT_EQ(50200, Schedule(3, 0, 0));
    DRV_FaultClearAll();
    EXPECT_EQ(1u, SrCalls(3).size());
}

TEST_F(StorModule, RecordStatusQueriesAnswerFromObjectsAndTheStore)
{
    BoardSet("digital_channels=36");
    StartStor();
    EXPECT_EQ(0, Schedule(33, 0, 1));
    EXPECT_EQ(0, Record(2, 5, 1));
    VmpFrame stRsp;
    ASSERT_EQ(0, Send(Req(301), &stRsp));
    std::vector<VMP_CHL_RECORD_TYPE_S> vecType;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == 687) {
            VMP_CHL_RECORD_TYPE_S s{};
            memcpy(&s, st.vecBody.data(), sizeof(s));
            vecType.push_back(s);
        }
    ASSERT_EQ(2u, vecType.size()) << "36 channels: two groups of 32";
    EXPECT_EQ(0, vecType[1].au8RecType[0]) << "channel 33 records by schedule";
    EXPECT_EQ(5, vecType[0].au8RecType[1]) << "channel 2 manual";
    EXPECT_EQ(255, vecType[0].au8RecType[0]);
    /* Device status: recording somewhere. */
    ASSERT_EQ(0, Send(Req(760).UserLog(VMP_LOGIN_ID_INNER).Ie(5, StorCam(1)).Ie(736, VMP_U32_S{1}), &stRsp));
    VMP_DEV_STATUS_RESULT_S stDev{};
    ASSERT_TRUE(stRsp.IeAs(735, &stDev));
    EXPECT_EQ(1, stDev.u8State1);
    EXPECT_EQ(1, stDev.u8State2);
}

/* 301 whose answer cannot be encoded: a failure with the encoder's code
 * reaches the asker, not a success without the status tables. The codec is
 * built here, its encoder replaced, and the handler run on it. */
TEST_F(StorModule, RecordStatusAnswerThatCannotBeEncodedIsAFailure)
{
    StartStor();
    const std::vector<uint8_t> vecBytes = Req(301).Bytes();
    BP_MSG_HEAD_S *pstMsg = nullptr;
    ASSERT_EQ(0u, BP_CreateLengthMsg(m_pFrom->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
    memcpy(pstMsg, vecBytes.data(), vecBytes.size());
    pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
    pstMsg->u32SrcModId = m_pFrom->Id();
    pstMsg->u32SrcModHandle = m_pFrom->Handle();
    pstMsg->u32DstModId = m_pstStor->u32ModId;
    VMP_MSG_OBJ_S *pstObj = VMP_CreateQryRecordStatusMsg(m_pstStor->u32ModId, pstMsg, nullptr);
    ASSERT_NE(nullptr, pstObj);
    pstObj->pfnRspEncode = [](VMP_MSG_OBJ_S *) { return uint32_t{BP_E_NOMEM}; };
    const size_t ulBefore = m_pFrom->Count();
    EXPECT_EQ(0u, STOR_ProcQueryRecordStatus(pstObj, nullptr));
    VMP_DestroyMsg(pstObj);
    BP_FreeMsgData(pstMsg);
    ASSERT_TRUE(m_pFrom->WaitCount(ulBefore + 1, 3000));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, m_pFrom->Head(ulBefore).u8Type);
    EXPECT_EQ(BP_E_NOMEM, m_pFrom->Head(ulBefore).u16Status);
    EXPECT_TRUE(m_pFrom->Body(ulBefore).empty());
}

TEST_F(StorModule, StoreEventsBecomeChannelRecordingEvents)
{
    StartStor();
    m_pFrom->TakeEvents(4, 2);
    const struct {
        uint32_t u32Minor, u32Type;
        bool bRaised;
    } astCases[] = {{0x4000, 5, true}, {0x8000, 5, true}, {0x4000, 6, true}, {0x8000, 6, false}, {0x8000, 30, false}};
    size_t ulExpect = 0;
    for (const auto &c : astCases) {
        const uint32_t u32Word = (c.u32Type << 24) | 2;
        ASSERT_EQ(0u, m_pFrom->RaiseEvent(3, c.u32Minor, &u32Word, 4));
        Settle();
        ulExpect += c.bRaised ? 1 : 0;
        ASSERT_TRUE(WaitUntil([&] { return m_pFrom->Events().size() == ulExpect; }, 500))
            << "minor " << c.u32Minor << " type " << c.u32Type;
    }
    const std::vector<uint8_t> vecEv = m_pFrom->Events()[0];
    ASSERT_EQ(16u, vecEv.size());
    EXPECT_EQ(3, vecEv[7]) << "channel number";
    EXPECT_EQ(1, vecEv[8]) << "began";
}

TEST_F(StorModule, ReplenishmentHooks)
{
    StartStor();
    DRV_TraceClear();
    VMP_ANR_STOR_CTRL_S stCtl{static_cast<uint32_t>(kStorT0 - 600), 0, {}};
    EXPECT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    stCtl.u8Op = 1;
    EXPECT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    stCtl.u8Op = 0;
    EXPECT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ((Cmds{SETUP, START, STOP, START}), SrCmds(1)) << "a start after a stop sends only the start";
    EXPECT_EQ(DRV_SR_TYPE_ANR, vec[0].stBlock.u8ChanType);
    EXPECT_EQ(stCtl.u32StreamParam, vec[0].stBlock.u32StartTime);
    EXPECT_EQ(0x080u, vec[0].stBlock.u64RecType);
    stCtl.u8Op = 2;
    EXPECT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    EXPECT_EQ((Cmds{SETUP, START, STOP, START, STOP, RELEASE}), SrCmds(1));
    DRV_TraceClear();
    EXPECT_EQ(0, Send(Req(11023).Ie(5, StorCam(2)).Ie(5026, stCtl))) << "delete of a never started stream";
    EXPECT_TRUE(SrCmds(0).empty());
    stCtl.u8Op = 0;
    EXPECT_EQ(102, Send(Req(11023).Ie(5, StorCam(9)).Ie(5026, stCtl)));
    stCtl.u8Op = 7;
    EXPECT_EQ(102, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));

    /* Alarm begin time: the earliest alarm kind recording now. */
    EXPECT_EQ(0, Schedule(1, 10, 1));
    VmpFrame stRsp;
    ASSERT_EQ(0, Send(Req(11029).Ie(5, StorCam(1)), &stRsp));
    VMP_U32_S stBeg{};
    ASSERT_TRUE(stRsp.IeAs(5031, &stBeg));
    EXPECT_EQ(0u, stBeg.u32Value) << "schedule alone has no alarm begin";
    EXPECT_EQ(0, Record(1, 16, 1));
    SYS_ClockAdvance(5000);
    EXPECT_EQ(0, Record(1, 1, 1));
    ASSERT_EQ(0, Send(Req(11029).Ie(5, StorCam(1)), &stRsp));
    ASSERT_TRUE(stRsp.IeAs(5031, &stBeg));
    EXPECT_EQ(static_cast<uint32_t>(kStorT0), stBeg.u32Value);
}

TEST_F(StorModule, PrePostTimesAndRedundancyChanges)
{
    SetStorPara(1, 5, 10);
    SetStorPara(2, 5, 10, 1);
    StartStor();
    EXPECT_EQ(0, Schedule(1, 1, 1));
    EXPECT_EQ(0, Schedule(2, 1, 1));
    DRV_TraceClear();
    /* Same redundancy flag as stored for 2, new for 1: 1 gets its
     * redundancy stream set up (not started: it does not record). */
    EXPECT_EQ(0, Send(Req(11002).Ie(5, StorCam(1)).Ie(7, StorCam(2)).Ie(524, VMP_ALARM_RECORD_TIME_S{20, 30, {}})
                          .Ie(812, VMP_REDUNDANCY_STOR_S{1, {}})));
    EXPECT_EQ(20, GetStorPara(1).u16AlmBefTime);
    EXPECT_EQ(30, GetStorPara(2).u16AlmAftTime);
    const std::vector<StorSrCall> vec1 = SrCalls(1), vec2 = SrCalls(2);
    ASSERT_EQ((Cmds{SETUP, UPDATE, UPDATE}), SrCmds(1));
    EXPECT_EQ(2u, vec1[0].stBlock.u32DiskCmd);
    EXPECT_EQ(20u, vec1[1].stBlock.u8PreAlarmTm);
    ASSERT_EQ((Cmds{UPDATE, UPDATE}), SrCmds(2)) << "streams 3 for the channel with redundancy";
    /* 11002 for a channel without object: 102. */
    EXPECT_EQ(102, Send(Req(11002).Ie(5, StorCam(30)).Ie(524, VMP_ALARM_RECORD_TIME_S{1, 1, {}})));
    /* Redundancy off: stopped and released. */
    EXPECT_EQ(0, Record(1, 1, 1));
    DRV_TraceClear();
    EXPECT_EQ(0, Send(Req(11002).Ie(5, StorCam(1)).Ie(524, VMP_ALARM_RECORD_TIME_S{20, 30, {}})
                          .Ie(812, VMP_REDUNDANCY_STOR_S{0, {}})));
    const std::vector<StorSrCall> vecOff = SrCalls(1);
    ASSERT_GE(vecOff.size(), 2u);
    EXPECT_EQ(STOP, vecOff[0].u32Cmd);
    EXPECT_EQ(2u, vecOff[0].stBlock.u32DiskCmd);
    EXPECT_EQ(RELEASE, vecOff[1].u32Cmd);
}

TEST_F(StorModule, StreamIndexChangeRecreatesTheStreams)
{
    SetStorPara(1, 0, 0, 1);
    StartStor();
    EXPECT_EQ(0, Schedule(1, 1, 1));
    EXPECT_EQ(0, Record(1, 1, 1));
    DRV_TraceClear();
    const size_t ulOag = m_pOag->CountCmd(11007);
    EXPECT_EQ(0, Send(Req(11006).Ie(629, VMP_STOR_STREAM_S{1, {}}).Ie(5, StorCam(1))));
    const std::vector<StorSrCall> vec = SrCalls(1);
    ASSERT_EQ((Cmds{STOP, RELEASE, SETUP, START, STOP, RELEASE, SETUP, START}), SrCmds(1));
    EXPECT_EQ(DRV_SR_TYPE_CAM_SUB, vec[2].stBlock.u8ChanType);
    EXPECT_EQ(2u, vec[4].stBlock.u32DiskCmd) << "then the redundancy stream";
    EXPECT_TRUE(m_pOag->WaitCmd(11007, ulOag + 1)) << "main stream back to normal parameters";
    DRV_TraceClear();
    EXPECT_EQ(0, Send(Req(11006).Ie(629, VMP_STOR_STREAM_S{1, {}}).Ie(5, StorCam(1))));
    EXPECT_TRUE(SrCmds(1).empty()) << "same index: nothing";
}

/* 707 as "conf" passes it on: the entries that apply in the channel's
 * section reach the encoder of a local channel, built from the entry and
 * the stored set's GOP size; a camera channel or an unknown set is refused
 * before the driver hears of it. */
TEST_F(StorModule, StreamInfoReachesTheEncoderOfALocalChannel)
{
    BoardSet("analog_channels=1");
    const VMP_RES_CODE_S stLocal{16, 0, 1, 0, 1, 0, 0, 1};
    for (uint8_t u8Set : {0, 1, 2}) {
        CFG_VIDEOIN_MEDIA_S stCfg{};
        stCfg.stResCode = stLocal;
        stCfg.stMedia.u8Slot = u8Set;
        stCfg.stMedia.u32Gop = 20u + u8Set;
        ASSERT_EQ(0u, Cfg_Set(CFG_VIDEOIN_MEDIA_CMD, &stCfg));
    }
    StartStor();
    auto Entry = [](uint8_t u8Set, uint16_t u16Rate) {
        VMP_VIDEO_INFO_V1_S st{};
        st.u8StreamSlot = u8Set;
        st.u8StreamStatus = 1;
        st.u8VencFormat = 2;
        st.u8Quality = 3;
        st.u8VidMode = 4;
        st.u8Smooth = 5;
        st.u8FrameRate = 15;
        st.u16BitRate = u16Rate;
        st.u16Height = 144;
        st.u16Width = 176;
        return st;
    };
    auto Venc = [] {
        std::vector<std::vector<uint8_t>> vec;
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
            if (st.strFunc == "DRV_MediaProc" && st.u32Cmd == 4608)
                vec.push_back(st.vecIn);
        return vec;
    };
    auto Req707 = [&](const VMP_RES_CODE_S &r, std::initializer_list<VMP_VIDEO_INFO_V1_S> lst) {
        VmpRequest st = Req(VMP_MSG_SET_STREAM_INFO).UserLog(VMP_LOGIN_ID_INNER).Ie(5, r);
        for (const VMP_VIDEO_INFO_V1_S &e : lst)
            st.Ie(523, e);
        return st;
    };
    /* No section: the normal main set (0) and the sub stream (1) apply,
     * the event set (2) waits for an event section. */
    DRV_TraceClear();
    ASSERT_EQ(0, Send(Req707(stLocal, {Entry(0, 1000), Entry(2, 2000), Entry(1, 300)})));
    std::vector<std::vector<uint8_t>> vec = Venc();
    ASSERT_EQ(2u, vec.size());
    const uint8_t au8Main[24] = {0, 0, 0, 0, 0xE8, 0x03, 15, 0, 0, 20, 2, 0, 5, 1, 1, 0, 176, 0, 144, 0, 4, 3, 0, 0};
    ASSERT_EQ(24u, vec[0].size());
    EXPECT_EQ(0, memcmp(au8Main, vec[0].data(), 24));
    EXPECT_EQ(1u, vec[1][3]) << "the sub stream's key";
    EXPECT_EQ(21u, vec[1][9]) << "the sub set's GOP size";
    /* In a motion section only the event set (and the sub stream) apply. */
    ASSERT_EQ(0, Send(Req(11000).Ie(5, stLocal).Ie(508, VMP_RECORD_CTRL_S{1, 1})));
    DRV_TraceClear();
    ASSERT_EQ(0, Send(Req707(stLocal, {Entry(0, 1000), Entry(2, 2000)})));
    vec = Venc();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(22u, vec[0][9]);
    EXPECT_EQ(0xD0u, vec[0][4]);
    /* Refused before the driver: a camera channel, an unknown set. */
    DRV_TraceClear();
    EXPECT_EQ(BP_E_PARAM, Send(Req707(VMP_RES_CODE_S{17, 0, 1, 0, 1, 0, 0, 2}, {Entry(1, 300)})));
    EXPECT_EQ(BP_E_PARAM, Send(Req707(stLocal, {Entry(5, 300)})));
    EXPECT_TRUE(Venc().empty());
}

/* The events the module registers: a deleted camera channel loses its
 * streams and quotas (its group stays); a disk back online while groups
 * are off goes into group 1 with its property kept. */
TEST_F(StorModule, ChannelDeletedAndDiskOnlineEventsReachTheModule)
{
    SetStorPara(2, 5, 10, 0, 3);
    StartStor();
    ASSERT_EQ(0, Schedule(2, 0, 1));
    DRV_TraceClear();
    const VMP_RES_CODE_S stCam = StorCam(2);
    ASSERT_EQ(0u, m_pFrom->RaiseEvent(1, 0x100, &stCam, sizeof(stCam)));
    /* the channel's parameters are cleared after its streams are released */
    ASSERT_TRUE(WaitUntil([&] {
        return !SrCmds(2).empty() && SrCmds(2).back() == RELEASE && GetStorPara(2).u16AlmAftTime == 0;
    }));
    EXPECT_EQ((Cmds{UPDATE, STOP, RELEASE}), SrCmds(2));
    const CFG_STOR_PARAM_S stPara = GetStorPara(2);
    EXPECT_EQ(0u, stPara.u32VideoQuota);
    EXPECT_EQ(0u, stPara.u16AlmAftTime);
    EXPECT_EQ(1u, stPara.u8DiskGroup);

    DRV_DISK_PROP_S stP{1, 0, 1, "004"};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    CORE_ALARM_REPORT_S stRep{};
    stRep.stResCode = VMP_RES_CODE_S{16, 0, 0, 0, 10, 0, 0, 2};
    stRep.u16AlarmType = 1206;
    ASSERT_EQ(0u, m_pFrom->RaiseEvent(0, 16, &stRep, sizeof(stRep)));
    ASSERT_TRUE(WaitUntil(
        [&] { return m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-1/meta").find("group=001") != std::string::npos; }));
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-1/meta").find("property=1"));
}

} // namespace
