/*
 * Module "serial" with its ports on pseudo-terminals: the port list and
 * settings over the client protocol, received bytes to "mmi", writes.
 */
#include <algorithm>
#include <thread>

#include "src/serial/serial.h"
#include "tests/ptz/ptz_env.h"

namespace {

class SerialTest : public PtzEnv {};

TEST_F(SerialTest, PortListAndOnePort)
{
    VmpFrame st = Call(Req(504));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, st.stHead.u8Type);
    std::vector<VMP_SERIAL_PORT_S> vecPorts;
    for (const VmpIe &stIe : st.vecIes) {
        if (stIe.u16Type != 576)
            continue;
        VMP_SERIAL_PORT_S stPort{};
        memcpy(&stPort, stIe.vecBody.data(), sizeof(stPort));
        vecPorts.push_back(stPort);
    }
    ASSERT_EQ(2u, vecPorts.size());
    for (uint8_t k = 0; k < 2; k++) {
        EXPECT_EQ(16, vecPorts[k].stResCode.u8DevType);
        EXPECT_EQ(9, vecPorts[k].stResCode.u8ResType);
        EXPECT_EQ(k + 1, vecPorts[k].stResCode.u8ChlID);
        EXPECT_EQ(3, vecPorts[k].u8PortKind);
    }

    /* Port 1 in PTZ mode, port 2 without a mode: a box with analog
     * channels makes it transparent. */
    ASSERT_EQ(0, SetPort(1, 1, 19200));
    ASSERT_EQ(0, SetPort(2, -1));
    struct Row {
        uint8_t u8Port;
        uint8_t u8Kind;
        uint8_t u8Mode;
        uint32_t u32Baud;
    };
    for (const Row &r : {Row{1, 3, 1, 19200}, Row{2, 3, 2, 9600}, Row{5, 4, 0, 0}}) {
        SCOPED_TRACE(r.u8Port);
        st = Call(Req(1100).Ie(5, PortCode(r.u8Port)));
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, st.stHead.u8Type);
        VMP_SERIAL_PARAM_S stParam{};
        VMP_SERIAL_MODE_S stMode{};
        ASSERT_TRUE(st.IeAs(562, &stParam));
        ASSERT_TRUE(st.IeAs(699, &stMode));
        EXPECT_EQ(r.u8Port, stParam.stResCode.u8ChlID);
        EXPECT_EQ(r.u8Kind, stParam.u8PortKind);
        EXPECT_EQ(r.u8Mode, stMode.u8Mode);
        EXPECT_EQ(r.u32Baud, stParam.u32LineCfg);
    }
    /* The settings reached the open port. */
    DRV_SERIAL_PARAM_S stLine{};
    ASSERT_TRUE(DRV_SerialGetLine(1, &stLine));
    EXPECT_EQ(19200u, stLine.u32LineCfg);
    const std::vector<uint32_t> vecMinors = OptLogMinors();
    EXPECT_EQ(2, std::count(vecMinors.begin(), vecMinors.end(), 502u));
}

TEST_F(SerialTest, BadRequestsAreRefused)
{
    EXPECT_EQ(102, Status(Req(1100).Ie(5, PortCode(1, 17))));
    VMP_SERIAL_PARAM_S st{};
    st.stResCode = PortCode(1, 17);
    EXPECT_EQ(102, Status(Req(1101).Ie(562, st)));
    st.stResCode = PortCode(1);
    st.stResCode.u8ResType = 1;
    EXPECT_EQ(102, Status(Req(1101).Ie(562, st)));
    /* A client that does not say who asks, or names no live login. */
    st.stResCode = PortCode(1);
    EXPECT_EQ(105, Status(VmpRequest(1101, m_stClient.NextSeq()).Ie(562, st)));
    EXPECT_EQ(105, Status(VmpRequest(504, m_stClient.NextSeq())));
    EXPECT_NE(0, Status(VmpRequest(504, m_stClient.NextSeq()).UserLog(m_u32Login + 77)));
    EXPECT_NE(0, Status(VmpRequest(1100, m_stClient.NextSeq()).UserLog(m_u32Login + 77).Ie(5, PortCode(1))));
    /* Index 0 changes nothing and succeeds. */
    st.stResCode = PortCode(0);
    EXPECT_EQ(0, Status(Req(1101).Ie(562, st)));
}

TEST_F(SerialTest, TransparentPortBytesReachMmiInChunks)
{
    ASSERT_EQ(0, SetPort(1, 1));
    ASSERT_EQ(0, SetPort(2, 2));
    const int s32P1 = open(DRV_SerialSlavePath(1).c_str(), O_RDWR | O_NOCTTY);
    const int s32P2 = open(DRV_SerialSlavePath(2).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(s32P1, 0);
    ASSERT_GE(s32P2, 0);
    /* Bytes on the PTZ port go nowhere, even once the other port spoke. */
    ASSERT_EQ(5, write(s32P1, "head1", 5));
    std::string str300;
    for (int i = 0; i < 300; i++)
        str300 += static_cast<char>(i * 7);
    ASSERT_EQ(300, write(s32P2, str300.data(), str300.size()));
    ASSERT_TRUE(WaitUntil([&] {
        size_t n = 0;
        for (const auto &s : MmiChunks())
            n += s.size();
        return n >= 300;
    }));
    ASSERT_EQ(5, write(s32P1, "head2", 5));
    /* A later transparent byte proves the PTZ port's bytes were read past. */
    ASSERT_EQ(1, write(s32P2, "Z", 1));
    ASSERT_TRUE(WaitUntil([&] { return MmiChunks().size() >= 3; }));
    const std::vector<std::string> vec = MmiChunks();
    ASSERT_EQ(3u, vec.size());
    EXPECT_EQ(256u, vec[0].size());
    EXPECT_EQ(44u, vec[1].size());
    EXPECT_EQ(str300, vec[0] + vec[1]);
    EXPECT_EQ("Z", vec[2]);
    close(s32P1);
    close(s32P2);
}

TEST_F(SerialTest, WriteIsWholeOrAnError)
{
    SlaveCapture stCap(DRV_SerialSlavePath(1), m_pRoot->Dir());
    /* More than a pseudo-terminal's buffer: written in pieces as the peer
     * reads. */
    std::string str(64 * 1024, '\0');
    for (size_t i = 0; i < str.size(); i++)
        str[i] = static_cast<char>(i % 251);
    EXPECT_EQ(0u, SERIAL_Write(1, reinterpret_cast<const uint8_t *>(str.data()), static_cast<uint32_t>(str.size())));
    ASSERT_TRUE(stCap.WaitBytes(str.size()));
    EXPECT_EQ(str, stCap.Bytes());
    const uint8_t au8[1] = {1};
    EXPECT_EQ(102u, SERIAL_Write(3, au8, 1));
    EXPECT_EQ(102u, SERIAL_Write(1, au8, 0));
    EXPECT_EQ(102u, SERIAL_Write(1, nullptr, 1));
}

class SerialFaultTest : public PtzEnv {
protected:
    void BeforeModules() override { DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SERIAL_OPEN, 112); }
};

/* No port opens: the module still answers and writes are refused. */
TEST_F(SerialFaultTest, PortsThatDoNotOpenAreLeftOut)
{
    const uint8_t au8[1] = {1};
    EXPECT_EQ(102u, SERIAL_Write(1, au8, 1));
    EXPECT_TRUE(m_pLog->Has("Failed to open serial (index:1)"));
    EXPECT_TRUE(m_pLog->Has("Failed to open serial (index:2)"));
    EXPECT_EQ(0, Status(Req(504)));
    EXPECT_EQ(102, SetPort(1, 1)) << "the record is stored, the port is not open";
}

} // namespace
