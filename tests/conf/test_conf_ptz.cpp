/*
 * PTZ settings of a channel (708, 709): local channels keep their serial
 * port and its line settings, IP channels only protocol and address; the
 * camera's PTZ capabilities (11010) need the channel's video parameters;
 * fisheye requests (756-758) without any provider in this build.
 */
#include "src/conf/conf_ptz.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

class ConfPtz : public ConfEnv {
protected:
    struct PTZ_ANSWER_S {
        uint32_t u32Status = 0xFFFF;
        VMP_CHL_HEADER_S stHeader{};
        VMP_PTZ_CFG_S stPtz{};
        VMP_SERIAL_CFG_S stSerial{};
    };
    PTZ_ANSWER_S Query(const VMP_RES_CODE_S &stCode)
    {
        const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_PTZ).Ie(VMP_IE_RES_CODE, stCode));
        PTZ_ANSWER_S st;
        st.u32Status = stRsp.stHead.u16Status;
        EXPECT_EQ(stRsp.IeAs(VMP_IE_CHL_HEADER, &st.stHeader), st.u32Status == 0);
        (void)stRsp.IeAs(VMP_IE_PTZ_CFG, &st.stPtz);
        (void)stRsp.IeAs(VMP_IE_SERIAL_CFG, &st.stSerial);
        return st;
    }
    uint32_t Set(const VMP_RES_CODE_S &stCode, uint8_t u8Enable, uint8_t u8Addr, uint8_t u8Proto, uint8_t u8Port)
    {
        const VMP_PTZ_CFG_S stIe{u8Enable, u8Addr, u8Proto, 0, VMP_RES_CODE_S{16, 0, 0, 0, 9, 0, 0, u8Port}};
        return Status(Req(VMP_MSG_SET_PTZ).Ie(VMP_IE_RES_CODE, stCode).Ie(VMP_IE_PTZ_CFG, stIe));
    }
};

TEST_F(ConfPtz, LocalAndIpChannels)
{
    SYS_BoardSet("rs485_ports", "2");
    SYS_BoardSet("rs485_port_id", "2");
    const VMP_RES_CODE_S stLocal{16, 0, 1, 0, 1, 0, 0, 1};
    const VMP_RES_CODE_S stIp{17, 0, 1, 0, 1, 0, 0, 3};
    CFG_CHL_NAME_S stName{stIp, "gate"};
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    CFG_SERIAL_S stPort3{3, 9600, {8, 1, 0, 0}};
    ASSERT_EQ(0u, Cfg_Set(CFG_SERIAL_CMD, &stPort3));

    /* Never configured: zeros, answered. */
    PTZ_ANSWER_S st = Query(stLocal);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_EQ(st.stPtz.u8Enable, 0);

    ASSERT_EQ(Set(stLocal, 1, 5, 7, 3), 0u);
    st = Query(stLocal);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_EQ(st.stPtz.u8Enable, 1);
    EXPECT_EQ(st.stPtz.u8PtzAddr, 5);
    EXPECT_EQ(st.stPtz.u8Protocol, 7);
    EXPECT_EQ(st.stPtz.stSerialCode.u8ChlID, 3);
    EXPECT_EQ(st.stSerial.stResCode.u8ResType, 9);
    EXPECT_EQ(st.stSerial.u32LineCfg, 9600u);
    EXPECT_EQ(st.stSerial.au8LineCfg[0], 8);
    EXPECT_EQ(CONF_GetChlPtzValue(&stLocal), 1u) << "the per-channel value follows the set";

    /* The port kind: 3 within the RS-485 ports (2 and 3 here), else 4. */
    struct KIND_S {
        const char *pszPorts;
        uint8_t u8Port;
        uint8_t u8Kind;
    };
    const KIND_S astKinds[] = {{"2", 1, 4}, {"2", 2, 3}, {"2", 3, 3}, {"2", 4, 4}, {"0", 3, 4}};
    for (const KIND_S &k : astKinds) {
        SCOPED_TRACE(std::to_string(k.u8Port) + " of " + k.pszPorts);
        SYS_BoardSet("rs485_ports", k.pszPorts);
        ASSERT_EQ(Set(stLocal, 1, 5, 7, k.u8Port), 0u);
        EXPECT_EQ(Query(stLocal).stSerial.u8PortKind, k.u8Kind);
    }

    /* An IP channel: its name, port 0, zero settings; a set keeps its
     * enable byte. */
    st = Query(stIp);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_STREQ(st.stHeader.szName, "gate");
    EXPECT_EQ(st.stPtz.stSerialCode.u8ChlID, 0);
    EXPECT_EQ(st.stSerial.u32LineCfg, 0u);
    ASSERT_EQ(Set(stIp, 1, 9, 2, 0), 0u);
    CFG_PTZ_S stRec{stIp, 0, 0, 0, 0};
    ASSERT_EQ(0u, Cfg_Get(CFG_PTZ_CMD, &stRec));
    EXPECT_EQ(stRec.u8Enable, 0) << "IP channels are not driven over a serial port";
    EXPECT_EQ(stRec.u8PtzAddr, 9);
    EXPECT_EQ(stRec.u8Protocol, 2);

    /* Requests that end early. */
    EXPECT_EQ(Status(Req(VMP_MSG_SET_PTZ).Ie(VMP_IE_RES_CODE, stLocal)), 102u);
    EXPECT_EQ(Status(Req(VMP_MSG_QUERY_PTZ)), 102u);
}

TEST_F(ConfPtz, CameraCapabilitiesNeedTheChannelsVideoParameters)
{
    const size_t ulBefore = m_pOag->Count();
    SendAs(*m_pOag, VmpRequest(VMP_MSG_PUT_ONS_PTZ_OPTION_INNER, 900)
                        .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{17, 0, 4, 0, 1, 0, 0, 6})
                        .Ie(VMP_IE_PTZ_INFO, VMP_PTZ_INFO_S{}));
    ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
    EXPECT_EQ(m_pOag->Head(ulBefore).u16Status, 108u);
    EXPECT_EQ(m_pOag->Head(ulBefore).u8Type, 3);
}

} // namespace

namespace {

/* No fisheye provider in this build: empty answers, a set refused at once. */
TEST_F(ConfPtz, FisheyeWithoutProviders)
{
    const VMP_RES_CODE_S stIp{17, 0, 1, 0, 1, 0, 0, 3};
    const VmpFrame stOne = Call(Req(VMP_MSG_QRY_FISHEYE_INFO).Ie(VMP_IE_RES_CODE, stIp));
    ASSERT_EQ(stOne.stHead.u16Status, 0u);
    VMP_FISHEYE_INFO_S stInfo{};
    stInfo.u32FisheyeKind = 99;
    ASSERT_TRUE(stOne.IeAs(VMP_IE_FISHEYE_INFO, &stInfo));
    EXPECT_EQ(stInfo.u32FisheyeKind, 0u);
    EXPECT_EQ(stInfo.u32Value2, 0u);

    const VmpFrame stList = Call(Req(VMP_MSG_QRY_FISHEYE_LIST));
    EXPECT_EQ(stList.stHead.u16Status, 0u);
    EXPECT_EQ(stList.FindIe(VMP_IE_FISHEYE_INFO), nullptr);

    for (uint32_t u32Kind : {2u, 3u, 7u}) {
        VMP_FISHEYE_INFO_S stSet{};
        stSet.u32FisheyeKind = u32Kind;
        EXPECT_EQ(Status(Req(VMP_MSG_SET_FISHEYE_INFO).Ie(VMP_IE_RES_CODE, stIp).Ie(VMP_IE_FISHEYE_INFO, stSet)), 113u)
            << u32Kind;
    }
}

} // namespace
