/*
 * The PoE answers through the gateway: status bits per port (729), the
 * long-distance mode (730, 731) and the net-port status (1239), on boards
 * with a PoE switch, a switch without PoE and no switch at all.
 */
#include "tests/spnp/spnp_env.h"

namespace {

// Fixture that turns a board description into a running module and then talks to it through the
// gateway. StartBoard has to come first in each test, since it writes the board values, the
// cameras and the stored modes before the module starts. The other helpers send one request each
// or read the driver trace. Channels count from 1 and ports from 0, so channel 2 is port 1.
class SpnpPoe : public SpnpEnv {
protected:
    // Returns void because the ASSERT in the loop needs it. A failure there leaves only this
    // helper, so the calling test still runs on.
    void StartBoard(uint32_t u32Switch, uint32_t u32Poe)
    {
        SYS_BoardSet("switch_ports", std::to_string(u32Switch));
        SYS_BoardSet("poe_ports", std::to_string(u32Poe));
        SYS_BoardSet("switch_type", "5");
        SYS_BoardSet("switch_power1", "300");
        SYS_BoardSet("switch_power2", "120");
        // One driver status per port, so a single answer covers the whole mapping. 7 stands for
        // the values beyond 0, 1 and 2.
        const uint32_t au32Status[] = {0, 1, 2, 7};
        for (uint32_t i = 0; i < 4; i++) {
            SYS_BoardSet(("poe" + std::to_string(i) + ".status").c_str(), std::to_string(au32Status[i]));
            // Powers run from 10 to 13. Being different on each port, they show up a value
            // reported for the wrong one.
            SYS_BoardSet(("poe" + std::to_string(i) + ".power").c_str(), std::to_string(10 + i));
        }
        std::vector<CFG_IPC_INFO_S> vecCams;
        for (uint8_t m = 1; m <= 4; m++) {
            vecCams.push_back(SpnpCam(m, ("10.99.0." + std::to_string(m)).c_str(), 0));
            // Only channel 2 is stored with long distance on, which is why start-up is expected to
            // send mode 3 to port 1 and mode 0 to the rest.
            SPNP_POE_LONG_DISTANCE_S stRec{RmCam(m), static_cast<uint8_t>(m == 2 ? 1 : 0), {}};
            ASSERT_EQ(0u, Cfg_SetLen(CFG_POE_LONG_DISTANCE_CMD, &stRec, sizeof(stRec)));
        }
        StoreCams(vecCams);
        // Cleared before the start and not after it, so that the calls made during start-up stay
        // in the trace for the test to check.
        DRV_TraceClear();
        StartSpnp();
    }
    /* 5632 calls the driver took since the trace was cleared: {port, mode}. */
    static std::vector<std::pair<uint8_t, uint8_t>> LongDistanceCalls()
    {
        std::vector<std::pair<uint8_t, uint8_t>> vec;
        // Other driver calls are skipped, as are inputs under 4 bytes, because bytes 2 (mode) and
        // 3 (port) are read. The pair puts the port first, the reverse of the byte order.
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
            if (st.strFunc == "DRV_PerpCtl" && st.u32Cmd == DRV_SWITCH_SET_LONG_DISTANCE && st.vecIn.size() >= 4)
                vec.emplace_back(st.vecIn[3], st.vecIn[2]);
        return vec;
    }
    VmpFrame SetLong(uint8_t m, uint32_t u32Value)
    {
        return Call(Req(VMP_MSG_SET_POE_LONG_DISTANCE)
                        .Ie(VMP_IE_RES_CODE, RmCam(m))
                        .Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32Value}));
    }
    uint32_t QueryLong(uint8_t m)
    {
        // 0xFFFF matches no expected value, so an answer without the element cannot pass for a
        // stored 0. The check below is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        IE_ENABLED_S st{0xFFFF};
        const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_POE_LONG_DISTANCE).Ie(VMP_IE_RES_CODE, RmCam(m)));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_ENABLED, &st)) << "status " << stRsp.stHead.u16Status;
        return st.u32Enable;
    }
};

TEST_F(SpnpPoe, StatusBitsPerPort)
{
    StartBoard(4, 4);
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_POE_STATUS));
    ASSERT_EQ(2, stRsp.stHead.u8Type);
    const auto vec = RmIesAs<VMP_POE_PORT_STATUS_S>(stRsp, VMP_IE_POE_PORT_STATUS);
    // Fatal, because the loop below indexes four entries.
    ASSERT_EQ(4u, vec.size());
    const uint8_t au8Bits[] = {0x01, 0x02, 0x04, 0x08}; /* driver status 0, 1, 2, other */
    for (uint8_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(au8Bits[i], vec[i].u8State);
        const VMP_RES_CODE_S stCode = RmCam(static_cast<uint8_t>(i + 1));
        EXPECT_EQ(0, memcmp(&vec[i].stResCode, &stCode, 8));
    }
}

TEST_F(SpnpPoe, LongDistanceStoredAndApplied)
{
    StartBoard(4, 4);
    /* Start-up applied every port's stored mode. */
    EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {1, 3}, {2, 0}, {3, 0}}), LongDistanceCalls());
    DRV_TraceClear();
    struct Row {
        uint8_t m;
        uint32_t u32Value;
        uint32_t u32Stored;                               /* 731 afterwards */
        std::vector<std::pair<uint8_t, uint8_t>> vecDrv; /* driver calls it makes */
    };
    // The rows build on each other and must keep this order: the first relies on the 1 stored by
    // StartBoard, the third changes the 1 left by the second, and the last turns off channel 2,
    // still at 1.
    const Row astRows[] = {
        {2, 1, 1, {}},        /* the stored value: no write, no driver call */
        {1, 1, 1, {{0, 3}}},  /* long distance: mode 3 */
        {1, 2, 2, {{0, 0}}},  /* 2 is stored as 2 and applied as normal */
        {2, 0, 0, {{1, 0}}},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(testing::Message() << "channel " << int(r.m) << " value " << r.u32Value);
        // Cleared for each row, so that the comparison sees only the calls of this request.
        DRV_TraceClear();
        const VmpFrame stRsp = SetLong(r.m, r.u32Value);
        EXPECT_EQ(2, stRsp.stHead.u8Type);
        EXPECT_EQ(r.vecDrv, LongDistanceCalls());
        EXPECT_EQ(r.u32Stored, QueryLong(r.m));
    }
}

TEST_F(SpnpPoe, NetPortStatus)
{
    StartBoard(4, 4);
    Report(2, 1, {SpnpMac(5)}); /* port 2 links */
    // The report is handled apart from this thread, so the query must wait for the new link state
    // or it could still read 0.
    ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->chl_cb[2].LinkStatus == 1; }, kSpnpMs));
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_NETPORT_STATUS));
    ASSERT_EQ(2, stRsp.stHead.u8Type);
    VMP_SWITCH_TYPE_S stType{};
    VMP_SWITCH_UPLINK_S stUplink{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_SWITCH_TYPE, &stType));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_SWITCH_UPLINK, &stUplink));
    EXPECT_EQ(5u, stType.u32SwitchType);
    EXPECT_EQ(300u, stUplink.au32Value[0]);
    EXPECT_EQ(120u, stUplink.au32Value[1]);
    const auto vec = RmIesAs<VMP_NETPORT_STATUS_S>(stRsp, VMP_IE_NETPORT_STATUS);
    ASSERT_EQ(4u, vec.size());
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, vec[i].u32PortIndex);
        // Kind 1 is expected on a PoE switch; the board without PoE expects 2.
        EXPECT_EQ(1u, vec[i].u32PortKind);
        EXPECT_EQ(i == 2 ? 1u : 0u, vec[i].u32LinkValue);
        EXPECT_EQ(1u, vec[i].u32PoeFlag);
        EXPECT_EQ(10u + i, vec[i].u32PoeValue);
    }
    /* The link change went to the operation log as a PoE port record. */
    EXPECT_TRUE(m_pLog->Has("status_old = 0, status_new = 1"));
}

TEST_F(SpnpPoe, SwitchWithoutPoe)
{
    // The status and power values of four PoE ports are still written to the board here, so the
    // zeros below show that they are not passed on when the PoE port count is 0.
    StartBoard(4, 0);
    EXPECT_TRUE(RmIesAs<VMP_POE_PORT_STATUS_S>(Call(Req(VMP_MSG_QUERY_POE_STATUS)), VMP_IE_POE_PORT_STATUS).empty());
    const auto vec = RmIesAs<VMP_NETPORT_STATUS_S>(Call(Req(VMP_MSG_QUERY_NETPORT_STATUS)), VMP_IE_NETPORT_STATUS);
    ASSERT_EQ(4u, vec.size());
    for (const auto &st : vec) {
        EXPECT_EQ(2u, st.u32PortKind);
        EXPECT_EQ(0u, st.u32PoeFlag);
        EXPECT_EQ(0u, st.u32PoeValue);
    }
}

TEST_F(SpnpPoe, NoSwitch)
{
    StartBoard(0, 0);
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_POE_STATUS));
    EXPECT_EQ(2, stRsp.stHead.u8Type);
    EXPECT_TRUE(RmIesAs<VMP_POE_PORT_STATUS_S>(stRsp, VMP_IE_POE_PORT_STATUS).empty());
    /* 730, 731 and 1239 stay unanswered: a 729 sent after them is answered
     * first, and nothing else comes. */
    ASSERT_TRUE(m_stClient.Send(Req(VMP_MSG_SET_POE_LONG_DISTANCE)
                                    .Ie(VMP_IE_RES_CODE, RmCam(1))
                                    .Ie(VMP_IE_ENABLED, IE_ENABLED_S{1})));
    // Sent without waiting for an answer, since waiting on a request that stays silent would only
    // run into a timeout.
    ASSERT_TRUE(m_stClient.Send(Req(VMP_MSG_QUERY_POE_LONG_DISTANCE).Ie(VMP_IE_RES_CODE, RmCam(1))));
    ASSERT_TRUE(m_stClient.Send(Req(VMP_MSG_QUERY_NETPORT_STATUS)));
    const VmpFrame stLast = Call(Req(VMP_MSG_QUERY_POE_STATUS));
    EXPECT_EQ(VMP_MSG_QUERY_POE_STATUS, stLast.stHead.u16Command);
    EXPECT_EQ(2, stLast.stHead.u8Type);
    VmpFrame stOther;
    EXPECT_FALSE(m_stClient.ReadFrame(&stOther, 1)) << "command " << stOther.stHead.u16Command;
    EXPECT_EQ(4u, m_pLog->Count("Switch port num is zero.")); /* two 729 answered, 730 and 731 not */
    // Of the five requests sent, four log the line above, which leaves this one to 1239.
    EXPECT_EQ(1u, m_pLog->Count("Device does not support."));
    /* "SpnpGlobalInfo" has nothing to print without a switch. */
    EXPECT_EQ(nullptr, gpstSpnpGlobalInfo);
}

} // namespace
