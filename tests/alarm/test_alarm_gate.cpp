/*
 * The alarm gate: which alarms pass (arming, input enable, the network
 * rule, illegal access at a camera), what each writes to the operation log
 * and broadcasts, the active list (merge, ends, disarm, channel gone), the
 * arming road to the driver and the camera side, and the three queries.
 */
#include <atomic>
#include <set>
#include <thread>

#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/alarm/alarm_internal.h"
#include "tests/alarm/alarm_env.h"
#include "tests/support/mt_client.h"

namespace {

class AlarmGate : public AlarmEnv {};

/* Local sources through the board: an alarm of an unarmed source is
 * dropped without a trace; once armed, the board's record is logged,
 * listed and broadcast with its kind's minor; disarming disarms the board
 * and ends the alarm. */
TEST_F(AlarmGate, LocalSourcesArmedThroughTheBoard)
{
    struct Row {
        uint32_t u32DrvKind;
        uint8_t u8Num;
        uint16_t u16Guard;
        VMP_RES_CODE_S stCode;
        uint16_t u16Type;
        uint32_t u32Minor;
        uint16_t u16OptMinor;
        const char *pszRes;
    } const astRows[] = {
        {DRV_ALARM_KIND_MOTION, 1, 3, AlarmLocalChl(1), 1, 0x1, 350, "A1"},
        {DRV_ALARM_KIND_VIDEO_LOSS, 2, 2, AlarmLocalChl(2), 2, 0x2, 352, "A2"},
        {DRV_ALARM_KIND_TAMPER, 3, 4, AlarmLocalChl(3), 3, 0x4, 354, "A3"},
        {DRV_ALARM_KIND_INPUT, 2, 1, AlarmLocalIn(2), 4, 0x8, 356, "A<-2"},
    };
    EnableInput(AlarmLocalIn(2), 1);
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszRes);
        const size_t ulSeen = Seen().size();
        const size_t ulLogs = OptLogs().size();
        ASSERT_EQ(0u, DRV_AlarmRaise(r.u32DrvKind, r.u8Num, true));
        Settle();
        EXPECT_EQ(ulSeen, Seen().size());
        EXPECT_EQ(ulLogs, OptLogs().size());
        EXPECT_TRUE(Active().empty());

        ASSERT_EQ(0u, Arm(r.u16Guard, r.stCode));
        EXPECT_TRUE(DRV_AlarmGuardIsArmed(r.u8Num - 1u, r.u32DrvKind));
        ASSERT_EQ(0u, DRV_AlarmRaise(r.u32DrvKind, r.u8Num, true));
        Settle();
        ASSERT_EQ(ulSeen + 1, Seen().size());
        const AlarmSeen stSeen = Seen().back();
        EXPECT_EQ(r.u16Type, stSeen.stEv.u16AlarmType);
        EXPECT_EQ(r.u32Minor, stSeen.u32Minor);
        EXPECT_TRUE(SameCode(r.stCode, stSeen.stEv.stResCode));
        EXPECT_EQ(static_cast<uint32_t>(kAlarmT0), stSeen.u32Time);
        const std::vector<CORE_OPT_LOG_S> vecLogs = OptLogs();
        ASSERT_EQ(ulLogs + 1, vecLogs.size());
        EXPECT_EQ(1u, vecLogs.back().u16Major);
        EXPECT_EQ(r.u16OptMinor, vecLogs.back().u16Minor);
        EXPECT_STREQ(r.pszRes, vecLogs.back().szResName);
        ASSERT_EQ(1u, Active().size());

        /* Disarming ends it: the end is broadcast and the board disarmed. */
        ASSERT_EQ(0u, Arm(r.u16Guard, r.stCode, 0));
        EXPECT_FALSE(DRV_AlarmGuardIsArmed(r.u8Num - 1u, r.u32DrvKind));
        ASSERT_EQ(ulSeen + 2, Seen().size());
        EXPECT_EQ(r.u16Type + 1000, Seen().back().stEv.u16AlarmType);
        EXPECT_EQ(r.u32Minor, Seen().back().u32Minor);
        EXPECT_EQ(r.u16OptMinor + 1, OptLogs().back().u16Minor);
        EXPECT_TRUE(Active().empty());
        /* The source is no longer armed: its end from the board is dropped. */
        ASSERT_EQ(0u, DRV_AlarmRaise(r.u32DrvKind, r.u8Num, false));
        Settle();
        EXPECT_EQ(ulSeen + 2, Seen().size());
    }
    EXPECT_TRUE(OagGuards().empty()) << "local sources are armed in the board only";
}

/* A second start of one (type, source) is merged into the node, holding
 * the second event; both starts are broadcast. An end without a start is
 * logged and broadcast and leaves the list alone. */
TEST_F(AlarmGate, RepeatedStartMergedAndLoneEndBroadcast)
{
    ASSERT_EQ(0u, Arm(3, AlarmCam(1)));
    ASSERT_EQ(0u, Arm(3, AlarmCam(2)));
    Report(1, AlarmCam(1), 0);
    const uint32_t u32First = m_u32Serial;
    Report(1, AlarmCam(1), 0);
    const uint32_t u32Second = m_u32Serial;
    ASSERT_EQ(2u, Seen().size());
    std::vector<ALARM_EVENT_S> vecAct = Active();
    ASSERT_EQ(1u, vecAct.size());
    EXPECT_EQ(u32Second, vecAct[0].u32Serial);
    EXPECT_NE(u32First, u32Second);

    Report(1001, AlarmCam(2));
    ASSERT_EQ(3u, Seen().size());
    EXPECT_EQ(1001, Seen().back().stEv.u16AlarmType);
    EXPECT_EQ(351, OptLogs().back().u16Minor);
    vecAct = Active();
    ASSERT_EQ(1u, vecAct.size());
    EXPECT_TRUE(SameCode(AlarmCam(1), vecAct[0].stResCode));

    /* The end of the listed one removes it. */
    Report(1001, AlarmCam(1));
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(4u, Seen().size());
}

/* Camera sources are armed through "oag_ctrl" (10201 carrying the switch);
 * disarming one that has an alarm running ends it. */
TEST_F(AlarmGate, CameraArmingGoesToTheCameraSideAndDisarmEnds)
{
    ASSERT_EQ(0u, Arm(9, AlarmCam(3)));
    std::vector<VMP_GUARD_PLAN_S> vecGuards = OagGuards();
    ASSERT_EQ(1u, vecGuards.size());
    EXPECT_TRUE(SameCode(AlarmCam(3), vecGuards[0].stResCode));
    EXPECT_EQ(9, vecGuards[0].u16GuardType);
    EXPECT_EQ(1, vecGuards[0].u16State);
    EXPECT_EQ(m_pstAlarm->u32ModId, m_pOag->Head(0).u32SrcModId);
    EXPECT_TRUE(DRV_AlarmGuardList().empty());

    Report(6, AlarmCam(3), 7);
    ASSERT_EQ(1u, Seen().size());
    EXPECT_EQ(0x20000u, Seen()[0].u32Minor);
    EXPECT_EQ(7u, Seen()[0].stEv.u32Detail);
    EXPECT_EQ(362, OptLogs().back().u16Minor);
    EXPECT_EQ(7u, OptLogs().back().u32Detail);
    ASSERT_EQ(1u, Active().size());

    ASSERT_EQ(0u, Arm(9, AlarmCam(3), 0));
    vecGuards = OagGuards();
    ASSERT_EQ(2u, vecGuards.size());
    EXPECT_EQ(0, vecGuards[1].u16State);
    /* Request headers carry the module's own counter, one step per send. */
    EXPECT_EQ((m_pOag->Head(0).u32SeqNum + 1) & VMP_SEQ_MASK, m_pOag->Head(1).u32SeqNum & VMP_SEQ_MASK);
    ASSERT_EQ(2u, Seen().size());
    EXPECT_EQ(1006, Seen()[1].stEv.u16AlarmType);
    EXPECT_TRUE(Active().empty());
    /* 1006 writes no record. */
    EXPECT_EQ(362, OptLogs().back().u16Minor);

    /* Disarmed: a new start is dropped. */
    Report(6, AlarmCam(3));
    EXPECT_EQ(2u, Seen().size());
}

/* Network loss counts only when every link is down; a bond restored while
 * another bond is up was never a loss. */
TEST_F(AlarmGate, NetworkLossRuleOverTheLinkTable)
{
    struct Row {
        const char *pszWhat;
        uint8_t u8Mode;
        uint8_t au8Nic[2];
        uint8_t au8Bond[2];
        uint16_t u16Type;
        uint8_t u8ChlId;
        bool bBroadcast;
        uint8_t u8ResType; /* of the broadcast code */
    } const astRows[] = {
        {"one of two NICs up", 1, {1, 0}, {0, 0}, 205, 2, false, 0},
        {"both NICs down", 1, {0, 0}, {0, 0}, 205, 2, true, CORE_RES_NIC},
        {"NIC restored", 1, {1, 0}, {0, 0}, 1205, 2, true, CORE_RES_NIC},
        {"another bond up", 4, {0, 0}, {0, 1}, 205, 1, false, 0},
        {"both bonds down (fault tolerant)", 4, {0, 0}, {0, 0}, 205, 1, true, CORE_RES_BOND_FT},
        {"bond 1 back while bond 2 is up", 4, {0, 0}, {0, 1}, 1205, 1, false, 0},
        {"bond 1 back, bond 2 down", 4, {0, 0}, {1, 0}, 1205, 1, true, CORE_RES_BOND_FT},
        {"both bonds down (load balance)", 2, {0, 0}, {0, 0}, 205, 2, true, CORE_RES_BOND_LB},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszWhat);
        SetWorkMode(r.u8Mode);
        for (uint8_t i = 0; i < 2; i++) {
            DRV_NicSetLinkForTest(i, DRV_ETH_KIND_NIC, r.au8Nic[i]);
            DRV_NicSetLinkForTest(i, DRV_ETH_KIND_BOND, r.au8Bond[i]);
        }
        const size_t ulSeen = Seen().size();
        const size_t ulLogs = OptLogs().size();
        const size_t ulResume = m_pLog->Count("One Nic status resume of bonding");
        VMP_RES_CODE_S stCode{};
        CORE_GetNetCardRes(r.u8ChlId, 1, &stCode);
        Report(r.u16Type, stCode);
        if (!r.bBroadcast) {
            EXPECT_EQ(ulSeen, Seen().size());
            EXPECT_EQ(ulLogs, OptLogs().size());
            EXPECT_EQ(ulResume + (r.u16Type == 1205 ? 1u : 0u), m_pLog->Count("One Nic status resume of bonding"));
            continue;
        }
        ASSERT_EQ(ulSeen + 1, Seen().size());
        const AlarmSeen st = Seen().back();
        EXPECT_EQ(0x400u, st.u32Minor);
        EXPECT_EQ(r.u8ResType, st.stEv.stResCode.u8ResType);
        /* Bonded: the code is the bond's; otherwise the NIC's as sent. */
        EXPECT_EQ(r.u8Mode == 1 ? stCode.u8DevType : CORE_DEV_TYPE_VIRTUAL, st.stEv.stResCode.u8DevType);
        EXPECT_EQ(r.u8ChlId, st.stEv.stResCode.u8ChlID);
        ASSERT_EQ(ulLogs + 1, OptLogs().size());
        EXPECT_EQ(2u, OptLogs().back().u16Major);
        EXPECT_EQ(r.u16Type == 205 ? 409 : 424, OptLogs().back().u16Minor);
    }
    /* 205 is kept in the active list until its end (per source code). */
    bool bListed = false;
    for (const ALARM_EVENT_S &e : Active())
        bListed |= e.u16AlarmType == 205;
    EXPECT_TRUE(bListed);
}

/* Illegal access: from a camera logged with the user and not broadcast;
 * from the recorder itself broadcast. Neither is listed. */
TEST_F(AlarmGate, IllegalAccessAtACameraLoggedNotBroadcast)
{
    const VMP_RES_CODE_S stCam = AlarmCam(2);
    (void)Send(ReportReq(404, stCam).UserLog(0, "mallory", "192.0.2.7"), false);
    EXPECT_TRUE(Seen().empty());
    EXPECT_TRUE(Active().empty());
    EXPECT_TRUE(m_pLog->Has("IPC illegal access not link action."));
    std::vector<CORE_OPT_LOG_S> vecLogs = OptLogs();
    ASSERT_EQ(1u, vecLogs.size());
    EXPECT_EQ(2u, vecLogs[0].u16Major);
    EXPECT_EQ(407u, vecLogs[0].u16Minor);
    EXPECT_STREQ("mallory", vecLogs[0].szUserName);
    EXPECT_EQ(2u, vecLogs[0].stClientAddr.u16Family);
    EXPECT_STREQ("D2", vecLogs[0].szResName);

    (void)Send(ReportReq(404, AlarmDevice()).UserLog(0, "mallory", "192.0.2.7"), false);
    ASSERT_EQ(1u, Seen().size());
    EXPECT_EQ(0x100u, Seen()[0].u32Minor);
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(2u, OptLogs().size());
}

/* The counter and the recent types for the cloud client: 33 distinct
 * types between two queries keep the first 32; the next query shows the
 * same count and no types. */
TEST_F(AlarmGate, ThirtyThreeTypesBetweenTwoCounterQueries)
{
    auto Query = [&](VMP_ALARM_NUM_TYPE_S *pst) {
        VmpFrame stRsp;
        ASSERT_EQ(0u, Send(Req(VMP_MSG_GET_ALARM_NUM_TYPE_INNER), true, &stRsp));
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_NUM_TYPE, pst));
    };
    VMP_ALARM_NUM_TYPE_S stQ{};
    Query(&stQ);
    EXPECT_EQ(0u, stQ.u64AlarmCount);

    for (uint16_t u16Guard : {3, 2, 4, 8, 9, 10, 11})
        ASSERT_EQ(0u, Arm(u16Guard, AlarmCam(1)));
    DRV_NicSetLinkForTest(0, DRV_ETH_KIND_NIC, 0);
    DRV_NicSetLinkForTest(1, DRV_ETH_KIND_NIC, 0);
    const std::vector<uint16_t> vecTypes = {1,    2,    3,    5,    6,    7,    8,    1001, 1002, 1003, 1005,
                                            1006, 1007, 1008, 201,  202,  203,  204,  205,  206,  207,  1201,
                                            1202, 1203, 1204, 1205, 1206, 1207, 403,  404,  410,  411,  417};
    ASSERT_EQ(33u, vecTypes.size());
    for (uint16_t t : vecTypes)
        Report(t, t <= 8 || (t > 1000 && t <= 1008) ? AlarmCam(1) : AlarmDevice());
    ASSERT_EQ(vecTypes, SeenTypes());
    /* Again: repeats are not new types. */
    Report(1, AlarmCam(1));
    Query(&stQ);
    EXPECT_EQ(34u, stQ.u64AlarmCount);
    for (size_t i = 0; i < 32; i++)
        EXPECT_EQ(vecTypes[i], stQ.au16AlarmType[i]) << i;
    Query(&stQ);
    EXPECT_EQ(34u, stQ.u64AlarmCount);
    for (size_t i = 0; i < 32; i++)
        EXPECT_EQ(0, stQ.au16AlarmType[i]) << i;
}

/* Every type's operation-log record and event minor (starts and ends that
 * share or do not share a bit); unknown types write nothing and are not
 * broadcast. */
TEST_F(AlarmGate, OperationLogAndMinorTable)
{
    struct Row {
        uint16_t u16Type;
        VMP_RES_CODE_S stCode;
        uint16_t u16Major; /* 0: no record */
        uint16_t u16Minor;
        uint32_t u32EvMinor; /* 0: not broadcast */
    } const astRows[] = {
        {201, AlarmDevice(), 2, 403, 0x80},        {1201, AlarmDevice(), 2, 404, 0x80},
        {202, AlarmDevice(), 2, 405, 0x40},        {1202, AlarmDevice(), 2, 406, 0x40},
        {203, AlarmDevice(), 2, 419, 0x10000},     {1203, AlarmDevice(), 2, 420, 0x10000},
        {204, AlarmDevice(), 2, 408, 0x800},       {1204, AlarmDevice(), 2, 425, 0x800},
        {1206, AlarmDevice(), 4, 400, 0x10},       {206, AlarmDevice(), 2, 401, 0x20},
        {207, AlarmDevice(), 1, 368, 0x100000},    {1207, AlarmDevice(), 0, 0, 0x100000},
        {403, AlarmDevice(), 2, 402, 0x200},       {410, AlarmCam(1), 2, 415, 0x2000},
        {410, VMP_RES_CODE_S{18, 0, 1, 0, 1, 0, 0, 5}, 2, 416, 0x2000},
        {411, AlarmCam(1), 2, 417, 0x4000},        {410, AlarmDevice(), 0, 0, 0x2000},
        {412, AlarmDevice(), 2, 421, 0},           {413, AlarmDevice(), 4, 306, 0},
        {414, AlarmDevice(), 2, 422, 0},           {415, AlarmDevice(), 4, 307, 0},
        {416, AlarmDevice(), 4, 308, 0},           {417, AlarmDevice(), 2, 423, 0x1000000},
        {599, AlarmDevice(), 0, 0, 0},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.u16Type);
        const size_t ulSeen = Seen().size();
        const size_t ulLogs = OptLogs().size();
        Report(r.u16Type, r.stCode);
        const std::vector<CORE_OPT_LOG_S> vecLogs = OptLogs();
        ASSERT_EQ(ulLogs + (r.u16Major != 0 ? 1u : 0u), vecLogs.size());
        if (r.u16Major != 0) {
            EXPECT_EQ(r.u16Major, vecLogs.back().u16Major);
            EXPECT_EQ(r.u16Minor, vecLogs.back().u16Minor);
        }
        ASSERT_EQ(ulSeen + (r.u32EvMinor != 0 ? 1u : 0u), Seen().size());
        if (r.u32EvMinor != 0) {
            EXPECT_EQ(r.u32EvMinor, Seen().back().u32Minor);
        }
    }
    /* System alarms 201-203 and 207-999 are never listed; 204-206 are. */
    std::set<uint16_t> setListed;
    for (const ALARM_EVENT_S &e : Active())
        setListed.insert(e.u16AlarmType);
    EXPECT_EQ((std::set<uint16_t>{206}), setListed) << "204 ended by 1204, 206 still on";
}

/* The storage driver's disk alarms (event 9, 1) pass the gate without
 * arming: an unplugged disk is logged (2, 401), listed and broadcast with
 * minor 0x20; plugged back, its end (4, 400, minor 0x10) leaves the list. */
TEST_F(AlarmGate, DiskAlarmsOfTheStorageDriverPassTheGate)
{
    SYS_BoardSet("disks", "2");
    SYS_BoardSet("disk0.size_mb", "256");
    SYS_BoardSet("disk1.size_mb", "256");
    DRV_SRReset();
    DRV_SRSetEventSender(m_pPeer->Handle());
    const VMP_RES_CODE_S stDisk{16, 0, 0, 0, 10, 0, 0, 2}; /* unit 0, slot 1 */
    const size_t ulLogs = OptLogs().size();

    ASSERT_EQ(0u, DRV_DiskPlug(0, 1, false));
    ASSERT_TRUE(WaitUntilSeen(1));
    std::vector<AlarmSeen> vecSeen = Seen();
    EXPECT_EQ(206u, vecSeen[0].stEv.u16AlarmType);
    EXPECT_EQ(0x20u, vecSeen[0].u32Minor);
    EXPECT_TRUE(SameCode(stDisk, vecSeen[0].stEv.stResCode));
    std::vector<ALARM_EVENT_S> vecAct = Active();
    ASSERT_EQ(1u, vecAct.size());
    EXPECT_EQ(206u, vecAct[0].u16AlarmType);

    ASSERT_EQ(0u, DRV_DiskPlug(0, 1, true));
    ASSERT_TRUE(WaitUntilSeen(2));
    vecSeen = Seen();
    EXPECT_EQ(1206u, vecSeen[1].stEv.u16AlarmType);
    EXPECT_EQ(0x10u, vecSeen[1].u32Minor);
    EXPECT_TRUE(Active().empty());
    const std::vector<CORE_OPT_LOG_S> vecLogs = OptLogs();
    ASSERT_EQ(ulLogs + 2, vecLogs.size());
    EXPECT_EQ(2u, vecLogs[ulLogs].u16Major);
    EXPECT_EQ(401u, vecLogs[ulLogs].u16Minor);
    EXPECT_EQ(4u, vecLogs[ulLogs + 1].u16Major);
    EXPECT_EQ(400u, vecLogs[ulLogs + 1].u16Minor);
    DRV_SRSetEventSender(0);
    DRV_SRReset();
}

/* An alarm input reports only while its enable flag is set; its end is
 * not subject to the flag. The linkage flags of its rule go into the
 * record. */
TEST_F(AlarmGate, AlarmInputEnableFlagAndLinkFlags)
{
    const VMP_RES_CODE_S stIn = AlarmCamIn(1, 3);
    ASSERT_EQ(0u, Arm(1, stIn));
    EnableInput(stIn, 0);
    Report(4, stIn);
    EXPECT_TRUE(Seen().empty());
    EXPECT_TRUE(OptLogs().empty());

    CORE_LINKAGE_CFG_S stLink{};
    ASSERT_EQ(0u, CORE_LinkageInit(&stLink.stRule));
    stLink.stResCode = stIn;
    stLink.stRule.u16AlarmType = 4;
    stLink.stRule.u16ActFlag = LINK_ACT_RECORD | LINK_ACT_SNAP | LINK_ACT_BUZZER;
    ASSERT_EQ(0u, Cfg_Set(CFG_LINKAGE_CMD, &stLink));
    CORE_LinkageDeInit(&stLink.stRule);
    EnableInput(stIn, 1);
    Report(4, stIn);
    ASSERT_EQ(1u, Seen().size());
    ASSERT_EQ(1u, OptLogs().size());
    EXPECT_EQ(356, OptLogs()[0].u16Minor);
    EXPECT_EQ(0x03, OptLogs()[0].u8LinkFlag);
    EXPECT_STREQ("D1<-3", OptLogs()[0].szResName);

    EnableInput(stIn, 0);
    Report(1004, stIn);
    ASSERT_EQ(2u, Seen().size());
    EXPECT_EQ(1004, Seen()[1].stEv.u16AlarmType);
    EXPECT_TRUE(Active().empty());
}

/* A channel that goes offline or is deleted ends its own alarms and those
 * of its alarm inputs; other channels' alarms stay. Clearing its plans
 * disarms it on the camera side without ending anything. */
TEST_F(AlarmGate, ChannelGoneEndsItsAlarmsAndPlansClearedDisarm)
{
    const VMP_RES_CODE_S stIn1 = AlarmCamIn(1, 2);
    EnableInput(stIn1, 1);
    ASSERT_EQ(0u, Arm(3, AlarmCam(1)));
    ASSERT_EQ(0u, Arm(2, AlarmCam(1)));
    ASSERT_EQ(0u, Arm(1, stIn1));
    ASSERT_EQ(0u, Arm(3, AlarmCam(2)));
    Report(1, AlarmCam(1));
    Report(4, stIn1);
    Report(1, AlarmCam(2));
    ASSERT_EQ(3u, Active().size());

    /* A malformed notice changes nothing. */
    const uint8_t au8Short[4] = {};
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(1, 0x100, au8Short, sizeof(au8Short)));
    Settle();
    EXPECT_TRUE(m_pLog->Has("Alarm event len[4] error."));
    EXPECT_EQ(3u, Active().size());

    const VMP_RES_CODE_S stCam1 = AlarmCam(1);
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(1, 0x100, &stCam1, sizeof(stCam1)));
    Settle();
    const std::vector<ALARM_EVENT_S> vecAct = Active();
    ASSERT_EQ(1u, vecAct.size());
    EXPECT_TRUE(SameCode(AlarmCam(2), vecAct[0].stResCode));
    std::multiset<uint16_t> setEnds;
    for (const AlarmSeen &st : Seen())
        if (st.stEv.u16AlarmType > 1000)
            setEnds.insert(st.stEv.u16AlarmType);
    EXPECT_EQ((std::multiset<uint16_t>{1001, 1004}), setEnds);

    /* Offline ends the same way. */
    const VMP_RES_CODE_S stCam2 = AlarmCam(2);
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(1, 0x80, &stCam2, sizeof(stCam2)));
    Settle();
    EXPECT_TRUE(Active().empty());

    /* Plans cleared: channel 1's motion, video loss and input 2 go to the
     * camera side as disarms, then it reports no more. */
    Report(1, AlarmCam(1));
    ASSERT_EQ(1u, Active().size());
    const size_t ulBefore = OagGuards().size();
    const size_t ulSeen = Seen().size();
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(1, 0x4000, &stCam1, sizeof(stCam1)));
    Settle();
    const std::vector<VMP_GUARD_PLAN_S> vecGuards = OagGuards();
    ASSERT_EQ(ulBefore + 3, vecGuards.size());
    std::multiset<uint16_t> setGuard;
    for (size_t i = ulBefore; i < vecGuards.size(); i++) {
        EXPECT_TRUE(SameCode(stCam1, vecGuards[i].stResCode));
        EXPECT_EQ(0, vecGuards[i].u16State);
        setGuard.insert(vecGuards[i].u16GuardType);
    }
    EXPECT_EQ((std::multiset<uint16_t>{3, 2, 1}), setGuard);
    EXPECT_EQ(1u, Active().size()) << "clearing plans ends nothing";
    EXPECT_EQ(ulSeen, Seen().size());
    Report(1001, AlarmCam(1));
    Report(4, stIn1);
    EXPECT_EQ(ulSeen, Seen().size());
}

/* Arming requests: an unknown guard type, an undecodable request; the
 * active query (1603) lists the alarms newest first with the lock-out
 * flag. */
TEST_F(AlarmGate, GuardRefusalsAndActiveQuery)
{
    EXPECT_EQ(50103, Arm(12, AlarmCam(1)));
    EXPECT_EQ(50101, Send(Req(VMP_MSG_ALARM_GUARD_PLAN_INNER)));
    EXPECT_TRUE(OagGuards().empty());

    VmpFrame stRsp;
    ASSERT_EQ(0u, Send(Req(VMP_MSG_QRY_DEV_TOTAL_ALARM), true, &stRsp));
    EXPECT_EQ(nullptr, stRsp.FindIe(VMP_IE_ACTIVE_ALARM));
    VMP_U32_S stLocked{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ENABLED, &stLocked));
    EXPECT_EQ(0u, stLocked.u32Value);

    ASSERT_EQ(0u, Arm(3, AlarmCam(1)));
    ASSERT_EQ(0u, Arm(11, AlarmCam(2)));
    Report(1, AlarmCam(1));
    Report(8, AlarmCam(2), 3);
    ASSERT_EQ(0u, Send(Req(VMP_MSG_QRY_DEV_TOTAL_ALARM), true, &stRsp));
    std::vector<VMP_ACTIVE_ALARM_S> vecAct;
    for (const VmpIe &ie : stRsp.vecIes)
        if (ie.u16Type == VMP_IE_ACTIVE_ALARM && ie.vecBody.size() == sizeof(VMP_ACTIVE_ALARM_S)) {
            VMP_ACTIVE_ALARM_S st{};
            memcpy(&st, ie.vecBody.data(), sizeof(st));
            vecAct.push_back(st);
        }
    ASSERT_EQ(2u, vecAct.size());
    EXPECT_EQ(8, vecAct[0].u16AlarmType);
    EXPECT_TRUE(SameCode(AlarmCam(2), vecAct[0].stResCode));
    EXPECT_EQ(1, vecAct[1].u16AlarmType);

    /* The maintenance displays show the same tables. */
    const std::string strInfo = TestRunMt("run alarm info");
    EXPECT_NE(std::string::npos, strInfo.find("Msg SeqNum")) << strInfo;
    EXPECT_NE(std::string::npos, strInfo.find(std::to_string(m_u32Serial))) << strInfo;
    const std::string strGuard = TestRunMt("run alarm guardPlan");
    EXPECT_NE(std::string::npos, strGuard.find("AlarmType")) << strGuard;
}

/* Abilities (10200): entries are taken in order, a repeated (type, module)
 * overwrites its node; an entry that is not a whole IE 5005 stops the walk
 * with 102; a request without one is not decodable. */
TEST_F(AlarmGate, AbilityRegistration)
{
    const VMP_ALARM_ABILITY_S a1{1, 2, 77}, a2{2, 2, 77}, a1b{1, 5, 77};
    EXPECT_EQ(0u, Send(Req(VMP_MSG_ALARM_ABILITY).Ie(VMP_IE_ALARM_ABILITY, a1).Ie(VMP_IE_ALARM_ABILITY, a2)));
    EXPECT_EQ(0u, Send(Req(VMP_MSG_ALARM_ABILITY).Ie(VMP_IE_ALARM_ABILITY, a1b)));
    const VMP_ALARM_ABILITY_S a3{3, 2, 78}, a4{4, 2, 78};
    /* A foreign IE among the entries. */
    EXPECT_EQ(102u, Send(Req(VMP_MSG_ALARM_ABILITY)
                             .Ie(VMP_IE_ALARM_ABILITY, a3)
                             .Ie(VMP_IE_RES_CODE, AlarmCam(1))
                             .Ie(VMP_IE_ALARM_ABILITY, a4)));
    /* A cut entry after a whole one. */
    const uint8_t au8Cut[4] = {5, 0, 2, 0};
    EXPECT_EQ(102u, Send(Req(VMP_MSG_ALARM_ABILITY).Ie(VMP_IE_ALARM_ABILITY, a4).Ie(VMP_IE_ALARM_ABILITY, au8Cut, 4)));
    EXPECT_EQ(50101u, Send(Req(VMP_MSG_ALARM_ABILITY).Ie(VMP_IE_RES_CODE, AlarmCam(1))));

    const std::string strOut = TestRunMt("run alarm ability");
    /* Rows: newest first; type 1 of module 77 once, with source type 5. */
    std::vector<std::string> vecRows;
    for (size_t o = strOut.find("\r\n "); o != std::string::npos;) {
        const size_t e = strOut.find("\r\n ", o + 3);
        vecRows.push_back(strOut.substr(o + 3, e == std::string::npos ? std::string::npos : e - o - 3));
        o = e;
    }
    ASSERT_GE(vecRows.size(), 5u) << strOut;
    auto Row = [](uint32_t a, uint32_t b, uint32_t c) {
        char sz[64];
        snprintf(sz, sizeof(sz), "%-12u%-12u%-12u", a, b, c);
        return std::string(sz);
    };
    EXPECT_EQ(0u, vecRows[1].find(Row(4, 2, 78))) << strOut;
    EXPECT_EQ(0u, vecRows[2].find(Row(3, 2, 78))) << strOut;
    EXPECT_EQ(0u, vecRows[3].find(Row(2, 2, 77))) << strOut;
    EXPECT_EQ(0u, vecRows[4].find(Row(1, 5, 77))) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find(Row(1, 2, 77))) << strOut;
}

/* An attachment of a report travels with the broadcast (32 bytes, then
 * the text) and is cut at 8000 bytes; the list keeps no attachment. */
TEST_F(AlarmGate, AttachmentTravelsWithTheBroadcast)
{
    ASSERT_EQ(0u, Arm(3, AlarmCam(4)));
    VMP_POS_DATA_S stPos{};
    const std::string strText = "till 3: 2 x coffee";
    stPos.u32DataLen = static_cast<uint32_t>(strText.size());
    memcpy(stPos.au8Data, strText.data(), strText.size());
    (void)Send(ReportReq(1, AlarmCam(4)).Ie(VMP_IE_POS_DATA, stPos), false);
    ASSERT_EQ(1u, Seen().size());
    EXPECT_EQ(strText, Seen()[0].strExt);

    stPos.u32DataLen = 9000;
    memset(stPos.au8Data, 'x', sizeof(stPos.au8Data));
    (void)Send(ReportReq(1001, AlarmCam(4)).Ie(VMP_IE_POS_DATA, stPos), false);
    ASSERT_EQ(2u, Seen().size());
    EXPECT_EQ(std::string(8000, 'x'), Seen()[1].strExt);
    EXPECT_TRUE(Active().empty());
}

/* Reports of one (type, source) from several contexts at once never make
 * two nodes: the search is repeated under the list's mutex. */
TEST_F(AlarmGate, ConcurrentStartsMakeOneNode)
{
    ASSERT_EQ(0u, Arm(3, AlarmLocalChl(4)));
    ALARM_CTX_S *pstCtx = ALARM_Ctx();
    ASSERT_NE(nullptr, pstCtx);
    std::vector<std::thread> vecThreads;
    std::atomic<uint32_t> u32Fail{0};
    for (int t = 0; t < 8; t++)
        vecThreads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                ALARM_EVENT_S stEv{};
                stEv.u32Serial = static_cast<uint32_t>(t * 100 + i);
                stEv.stResCode = AlarmLocalChl(4);
                stEv.u16AlarmType = 1;
                if (ALARM_ReportMgr(pstCtx, &stEv, nullptr) != 0)
                    u32Fail++;
            }
        });
    for (std::thread &th : vecThreads)
        th.join();
    Settle();
    EXPECT_EQ(0u, u32Fail.load());
    EXPECT_EQ(1u, Active().size());
    EXPECT_EQ(200u, Seen().size());
    VmpFrame stRsp;
    VMP_ALARM_NUM_TYPE_S stQ{};
    ASSERT_EQ(0u, Send(Req(VMP_MSG_GET_ALARM_NUM_TYPE_INNER), true, &stRsp));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_NUM_TYPE, &stQ));
    EXPECT_EQ(200u, stQ.u64AlarmCount);
    EXPECT_EQ(1, stQ.au16AlarmType[0]);
    EXPECT_EQ(0, stQ.au16AlarmType[1]);
}

/* The board side: 4634 refuses sources the board does not have; the
 * raise control refuses them too, and needs a sender. */
TEST_F(AlarmGate, BoardArmingAndRaiseRefusals)
{
    struct Row {
        uint32_t u32Idx;
        uint8_t u8Kind, u8Enable;
        uint32_t u32Result;
    } const astRows[] = {
        {3, DRV_ALARM_KIND_MOTION, 1, 0},      {4, DRV_ALARM_KIND_MOTION, 1, 102},
        {3, DRV_ALARM_KIND_INPUT, 1, 0},       {4, DRV_ALARM_KIND_INPUT, 1, 102},
        {0, 0, 1, 102},                        {0, 5, 1, 102},
        {0, DRV_ALARM_KIND_TAMPER, 2, 102},    {0, DRV_ALARM_KIND_TAMPER, 1, 0},
        {0, DRV_ALARM_KIND_TAMPER, 0, 0},
    };
    for (const Row &r : astRows) {
        DRV_ALARM_GUARD_S st{r.u32Idx, r.u8Kind, r.u8Enable, 0};
        EXPECT_EQ(r.u32Result, DRV_MediaProc(DRV_MEDIA_ALARM_GUARD, &st, sizeof(st))) << r.u32Idx << " " << +r.u8Kind;
    }
    EXPECT_EQ((std::vector<uint32_t>{(3u << 8) | DRV_ALARM_KIND_MOTION, (3u << 8) | DRV_ALARM_KIND_INPUT}),
              DRV_AlarmGuardList());
    EXPECT_EQ(102u, DRV_AlarmRaise(DRV_ALARM_KIND_MOTION, 5, true));
    EXPECT_EQ(102u, DRV_AlarmRaise(DRV_ALARM_KIND_INPUT, 0, true));
    EXPECT_EQ(102u, DRV_AlarmRaise(9, 1, true));
    StopAlarm();
    EXPECT_EQ(115u, DRV_AlarmRaise(DRV_ALARM_KIND_MOTION, 1, true));
}

} // namespace
