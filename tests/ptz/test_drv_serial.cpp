/*
 * RS-485 ports of the simulated board: pseudo-terminal pairs whose slave a
 * peer opens through the published link.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_serial.h"
#include "tests/support/test_root.h"

namespace {

// A board with three serial ports of which numbers 2 and 3 are RS-485, so port 1 lies just below
// the range and 4 just above it. Open() records each port it gets, and TearDown closes whatever a
// test left open.
class DrvSerialTest : public ::testing::Test {
protected:
    DrvSerialTest() : m_root({"analog_channels=1", "serial_ports=3", "rs485_ports=2", "rs485_port_id=2"}) {}
    void TearDown() override
    {
        for (int s32Fd : m_vecOpen) {
            // The descriptor alone names the port to close, so the other fields stay zero.
            DRV_SERIAL_PARAM_S st{};
            st.s32Fd = s32Fd;
            (void)DRV_PerpCtl(DRV_PERP_SERIAL_CLOSE, &st, sizeof(st));
        }
    }
    uint32_t Open(uint8_t u8Idx, uint32_t u32Baud, uint8_t u8Bits, uint8_t u8Parity, uint8_t u8Stop, int *ps32Fd)
    {
        // The driver returns the master descriptor in the same structure. Starting at -1 lets a
        // caller tell a descriptor that was filled in from one that was not.
        DRV_SERIAL_PARAM_S st{-1, u32Baud, {u8Bits, u8Parity, u8Stop}, {}, u8Idx, {}};
        const uint32_t u32Ret = DRV_PerpCtl(DRV_PERP_SERIAL_OPEN, &st, sizeof(st));
        *ps32Fd = st.s32Fd;
        // Only successful opens are remembered, so a refused one is not closed in TearDown.
        if (u32Ret == 0)
            m_vecOpen.push_back(st.s32Fd);
        return u32Ret;
    }
    static std::string ReadSome(int s32Fd, size_t uWant)
    {
        std::string str;
        // A terminal may hand over the bytes in pieces, so reading goes on until enough have come.
        // Each piece has two seconds to arrive. After a timeout the short string goes back, and
        // the caller's comparison fails.
        while (str.size() < uWant) {
            pollfd stPfd{s32Fd, POLLIN, 0};
            if (poll(&stPfd, 1, 2000) <= 0)
                break;
            char ac[256];
            const ssize_t n = read(s32Fd, ac, sizeof(ac));
            if (n <= 0)
                break;
            str.append(ac, static_cast<size_t>(n));
        }
        return str;
    }
    TestRoot m_root;
    // A test that closes a port itself must clear this list, or TearDown would close the same
    // descriptor again.
    std::vector<int> m_vecOpen;
};

TEST_F(DrvSerialTest, BytesCrossBothWaysUntranslated)
{
    int s32Master = -1;
    ASSERT_EQ(0u, Open(2, 9600, 8, 0, 1, &s32Master));
    ASSERT_GE(s32Master, 0);
    const std::string strLink = DRV_SerialSlavePath(2);
    EXPECT_EQ(m_root.Path("/var/run/nvrsim/serial2"), strLink);
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, where
    // control characters could raise signals.
    const int s32Peer = open(strLink.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(s32Peer, 0);
    /* Line ends, control characters and 0xFF pass as they are, nothing echoes. */
    const std::string strOut("\xFF\x01\r\n\x03\x11\x13\x7F\x00\x04", 10);
    // A line in its usual mode would change several of these bytes: carriage return becomes
    // newline, 0x03 interrupts, 0x11 and 0x13 steer the flow and 0x04 ends input. The zero byte is
    // why the string is built with a length of 10.
    ASSERT_EQ(10, write(s32Master, strOut.data(), strOut.size()));
    EXPECT_EQ(strOut, ReadSome(s32Peer, strOut.size()));
    const std::string strIn("\r\n\x1A\x00\xFE", 5);
    ASSERT_EQ(5, write(s32Peer, strIn.data(), strIn.size()));
    EXPECT_EQ(strIn, ReadSome(s32Master, strIn.size()));
    pollfd stPfd{s32Peer, POLLIN, 0};
    EXPECT_EQ(0, poll(&stPfd, 1, 50)) << "no echo reaches the peer";
    close(s32Peer);
    /* With no peer attached the master reports no hang-up. */
    pollfd stMaster{s32Master, POLLIN, 0};
    // poll reports a hang-up even when it was not asked for, so a result of 0 rules that out as
    // well as input.
    EXPECT_EQ(0, poll(&stMaster, 1, 20));
}

TEST_F(DrvSerialTest, LineSettingsReachTheSlave)
{
    int s32Master = -1;
    // All settings are zero here, which the driver accepts and replaces with its default speed.
    ASSERT_EQ(0u, Open(3, 0, 0, 0, 0, &s32Master));
    const int s32Peer = open(DRV_SerialSlavePath(3).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(s32Peer, 0);
    termios stTio{};
    ASSERT_EQ(0, tcgetattr(s32Peer, &stTio));
    EXPECT_EQ(B9600, cfgetospeed(&stTio)) << "a port never configured runs at 9600";
    EXPECT_EQ(0u, stTio.c_lflag & (ECHO | ICANON));

    // SET finds the port by its master descriptor, so the port index can stay 0. The peer then
    // sees the new speed without opening the slave again.
    DRV_SERIAL_PARAM_S st{s32Master, 19200, {7, 2, 2}, {}, 0, {}};
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_PERP_SERIAL_SET, &st, sizeof(st)));
    ASSERT_EQ(0, tcgetattr(s32Peer, &stTio));
    EXPECT_EQ(B19200, cfgetospeed(&stTio));
    /* A pseudo-terminal keeps only the speed; the driver keeps the rest. */
    DRV_SERIAL_PARAM_S stLine{};
    ASSERT_TRUE(DRV_SerialGetLine(3, &stLine));
    EXPECT_EQ(19200u, stLine.u32LineCfg);
    EXPECT_EQ(7, stLine.au8LineCfg[0]);
    EXPECT_EQ(2, stLine.au8LineCfg[1]);
    EXPECT_EQ(2, stLine.au8LineCfg[2]);
    close(s32Peer);

    // Each row spoils one value and keeps the rest valid: speed, data bits, parity, then stop
    // bits. A refusal therefore points at that value.
    const struct {
        uint32_t u32Baud;
        uint8_t u8Bits, u8Parity, u8Stop;
    } aBad[] = {{12345, 8, 0, 1}, {9600, 9, 0, 1}, {9600, 8, 3, 1}, {9600, 8, 0, 3}};
    for (const auto &b : aBad) {
        DRV_SERIAL_PARAM_S stBad{s32Master, b.u32Baud, {b.u8Bits, b.u8Parity, b.u8Stop}, {}, 0, {}};
        EXPECT_EQ(102u, DRV_PerpCtl(DRV_PERP_SERIAL_SET, &stBad, sizeof(stBad)));
    }
    // A descriptor the driver did not hand out is refused with the same 102 as bad settings.
    DRV_SERIAL_PARAM_S stUnknown{s32Master + 1000, 9600, {8, 0, 1}, {}, 0, {}};
    EXPECT_EQ(102u, DRV_PerpCtl(DRV_PERP_SERIAL_SET, &stUnknown, sizeof(stUnknown)));
}

TEST_F(DrvSerialTest, OnlyTheRs485RangeOpensOnce)
{
    int s32Fd = -1;
    EXPECT_EQ(102u, Open(1, 9600, 8, 0, 1, &s32Fd)) << "port 1 is not an RS-485 port here";
    EXPECT_EQ(102u, Open(4, 9600, 8, 0, 1, &s32Fd));
    ASSERT_EQ(0u, Open(2, 9600, 8, 0, 1, &s32Fd));
    int s32Again = -1;
    // A second open of a port in use gets 112, unlike the 102 for a port outside the range.
    EXPECT_EQ(112u, Open(2, 9600, 8, 0, 1, &s32Again));
    EXPECT_EQ(102u, Open(3, 4321, 8, 0, 1, &s32Again)) << "bad settings open nothing";
    // An empty path means the port is closed, so the refused open of port 3 left nothing behind.
    EXPECT_EQ("", DRV_SerialSlavePath(3));

    DRV_SERIAL_PARAM_S st{};
    st.s32Fd = s32Fd;
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_PERP_SERIAL_CLOSE, &st, sizeof(st)));
    // The port is closed already, so it must leave the list that TearDown works through.
    m_vecOpen.clear();
    EXPECT_EQ("", DRV_SerialSlavePath(2));
    // Closing also removes the published link from the file system, not just the path the driver
    // reports.
    EXPECT_NE(0, access(m_root.Path("/var/run/nvrsim/serial2").c_str(), F_OK));
    EXPECT_EQ(102u, DRV_PerpCtl(DRV_PERP_SERIAL_CLOSE, &st, sizeof(st)));
}

} // namespace
