/*
 * The simulated driver's stream nodes on their own: block sizes, a
 * network stream-in node's port, and outs copying real packets to a UDP
 * receiver, to a handed-over client connection paired by its token, and
 * to an RTSP socket, with the inform raised when a client goes away.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "tests/media/media_env.h"

namespace {

DRV_SD_NODE_S NodeBlock(uint64_t u64Mixer, const char *pszId, uint32_t u32Kind, uint32_t u32Transport = 0)
{
    DRV_SD_NODE_S st{};
    st.u64MixerId = u64Mixer;
    st.u32One = 1;
    snprintf(st.szNodeId, sizeof(st.szNodeId), "%s", pszId);
    st.u32Kind = u32Kind;
    st.u32Transport = u32Transport;
    st.s32Sock = -1;
    return st;
}

uint16_t PortOf(const BP_ADDR_S &stAddr)
{
    uint16_t u16;
    memcpy(&u16, stAddr.au8Reserved, 2);
    return ntohs(u16);
}

BP_ADDR_S Loopback(uint16_t u16Port)
{
    BP_ADDR_S st{};
    st.u16Family = BP_ADDR_FAMILY_IPV4;
    uint16_t u16 = htons(u16Port);
    memcpy(st.au8Reserved, &u16, 2);
    in_addr_t ul = htonl(INADDR_LOOPBACK);
    memcpy(st.au8Addr, &ul, 4);
    return st;
}

/* An RTP packet: version 2, marker, payload type, sequence number. */
std::vector<uint8_t> Rtp(uint8_t u8Pt, uint16_t u16Seq)
{
    std::vector<uint8_t> v(12 + 20, 0xAB);
    v[0] = 0x80;
    v[1] = static_cast<uint8_t>(0x80 | u8Pt);
    v[2] = static_cast<uint8_t>(u16Seq >> 8);
    v[3] = static_cast<uint8_t>(u16Seq);
    return v;
}

void SendTo(uint16_t u16Port, const std::vector<uint8_t> &v)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st.sin_port = htons(u16Port);
    sendto(s32Fd, v.data(), v.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    close(s32Fd);
}

/* Reads exactly n bytes within a real-time bound. */
bool ReadN(int s32Fd, uint8_t *pu8, size_t n)
{
    size_t ulGot = 0;
    while (ulGot < n) {
        pollfd st{s32Fd, POLLIN, 0};
        if (poll(&st, 1, 3000) != 1)
            return false;
        ssize_t l = recv(s32Fd, pu8 + ulGot, n - ulGot, 0);
        if (l <= 0)
            return false;
        ulGot += static_cast<size_t>(l);
    }
    return true;
}

class MediaDrv : public AdapterEnv {
protected:
    void SetUp() override
    {
        AdapterEnv::SetUp();
        DRV_SDResetAll();
    }
    void TearDown() override
    {
        DRV_SDSetInformSender(0);
        DRV_SDResetAll();
        AdapterEnv::TearDown();
    }
    /* A network stream-in node of a mixer: its UDP stream-in port. */
    uint16_t NetIn(uint64_t u64Mixer)
    {
        DRV_SD_NODE_S st = NodeBlock(u64Mixer, "11", DRV_SD_NODE_KIND_NET_IN);
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &st, sizeof(st)));
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &st, sizeof(st)));
        EXPECT_EQ(0u, PortOf(st.stLocal) % 2);
        return PortOf(st.stLocal);
    }
};

/* Every stream-node command refuses a block one byte short (102) and a
 * missing block, leaving nothing behind. */
TEST_F(MediaDrv, ShortBlocksAreRefused)
{
    const struct {
        uint32_t u32Cmd;
        uint32_t u32Len;
    } astCases[] = {
        {DRV_SD_SETUP_NODE, sizeof(DRV_SD_NODE_S)},     {DRV_SD_START_NODE, sizeof(DRV_SD_NODE_S)},
        {DRV_SD_RELEASE_NODE, sizeof(DRV_SD_NODE_S)},   {DRV_SD_SET_MEDIA_INFO, sizeof(DRV_SD_MEDIA_INFO_S)},
        {DRV_SD_RESET_PAYLOAD, sizeof(DRV_SD_NODE_S)},  {DRV_SD_HANDOVER_SOCK, sizeof(DRV_SD_HANDOVER_S)},
    };
    std::vector<uint8_t> vecBlock(4096, 0);
    DRV_SD_NODE_S stNode = NodeBlock(9, "5", DRV_SD_NODE_KIND_NET_IN);
    memcpy(vecBlock.data(), &stNode, sizeof(stNode));
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.u32Cmd);
        EXPECT_EQ(102u, DRV_SDCtl(c.u32Cmd, vecBlock.data(), c.u32Len - 1));
        EXPECT_EQ(102u, DRV_SDCtl(c.u32Cmd, nullptr, c.u32Len));
    }
    EXPECT_TRUE(DRV_SDNodeList().empty());
    /* oversized parameter sets and a closed descriptor */
    DRV_SD_MEDIA_INFO_S stInfo{};
    stInfo.u32LenA = 1025;
    EXPECT_EQ(102u, DRV_SDCtl(DRV_SD_SET_MEDIA_INFO, &stInfo, sizeof(stInfo)));
    DRV_SD_HANDOVER_S stHand{.s32Sock = 1000000};
    EXPECT_EQ(102u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
    /* a node id used twice on one mixer */
    EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stNode, sizeof(stNode)));
    EXPECT_EQ(112u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stNode, sizeof(stNode)));
    EXPECT_EQ(108u, DRV_SDCtl(DRV_SD_START_NODE, &(stNode = NodeBlock(9, "6", 0)), sizeof(stNode)));
}

/* One mixer, three outs (UDP, a handed-over connection, an RTSP socket):
 * each gets every packet the mixer takes, framed where it is a stream, and
 * the UDP out's payload type is rewritten after 4876. A client that
 * closes its connection is reported once. */
TEST_F(MediaDrv, OutsCopyEveryPacket)
{
    FakeModule &stSink = AddModule("mdsink", FakeModule::Mode::Answer);
    stSink.TakeEvents(EV_MEDIA_SD_INFORM_MAJOR, EV_MEDIA_SD_INFORM);
    DRV_SDSetInformSender(stSink.Handle());
    const uint64_t u64Mixer = 77;
    const uint16_t u16In = NetIn(u64Mixer);

    uint16_t u16Recv = 0;
    int s32Recv = MdUdpBound(&u16Recv);
    DRV_SD_NODE_S stUdp = NodeBlock(u64Mixer, "21", DRV_SD_NODE_KIND_NET_OUT, 0);
    stUdp.stRemote = Loopback(u16Recv);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stUdp, sizeof(stUdp)));
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stUdp, sizeof(stUdp)));

    int as32Client[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Client));
    DRV_SD_NODE_S stConn = NodeBlock(u64Mixer, "22", DRV_SD_NODE_KIND_NET_OUT | 0x20, 1);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stConn, sizeof(stConn)));
    EXPECT_NE(0, memcmp(stConn.au8Drv, stUdp.au8Drv, DRV_SD_TOKEN_LEN)) << "tokens differ per out";
    EXPECT_EQ(0u, stConn.au8Drv[16]);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stConn, sizeof(stConn)));
    /* a stranger's connection with a wrong token is closed */
    int as32Stranger[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Stranger));
    DRV_SD_HANDOVER_S stHand{.s32Sock = as32Stranger[1]};
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
    ASSERT_EQ(16, write(as32Stranger[0], "0123456789abcdef", 16));
    uint8_t u8;
    EXPECT_FALSE(ReadN(as32Stranger[0], &u8, 1));
    close(as32Stranger[0]);
    stHand.s32Sock = as32Client[1];
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
    ASSERT_EQ(16, write(as32Client[0], stConn.au8Drv, 16));
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto &st : DRV_SDNodeList())
            if (st.strNodeId == "22")
                return st.bPaired;
        return false;
    }));

    int as32Rtsp[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Rtsp));
    DRV_SD_NODE_S stRtsp = NodeBlock(u64Mixer, "23", DRV_SD_NODE_KIND_NET_OUT | 0x10, 2);
    stRtsp.s32Sock = as32Rtsp[1];
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stRtsp, sizeof(stRtsp)));
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stRtsp, sizeof(stRtsp)));

    for (uint16_t u16Seq = 1; u16Seq <= 5; u16Seq++) {
        SCOPED_TRACE(u16Seq);
        if (u16Seq == 4) {
            stUdp.u8VideoPt = 100;
            ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RESET_PAYLOAD, &stUdp, sizeof(stUdp)));
        }
        const std::vector<uint8_t> vecPkt = Rtp(96, u16Seq);
        SendTo(u16In, vecPkt);
        std::vector<uint8_t> vecGot(2048);
        pollfd stPfd{s32Recv, POLLIN, 0};
        ASSERT_EQ(1, poll(&stPfd, 1, 3000));
        ssize_t l = recv(s32Recv, vecGot.data(), vecGot.size(), 0);
        ASSERT_EQ(static_cast<ssize_t>(vecPkt.size()), l);
        EXPECT_EQ(u16Seq >= 4 ? 0x80 | 100 : 0x80 | 96, vecGot[1]);
        EXPECT_EQ(0, memcmp(vecGot.data() + 2, vecPkt.data() + 2, vecPkt.size() - 2));
        for (int s32Fd : {as32Client[0], as32Rtsp[0]}) {
            uint8_t au8Head[4];
            ASSERT_TRUE(ReadN(s32Fd, au8Head, 4));
            EXPECT_EQ('$', au8Head[0]);
            EXPECT_EQ(0, au8Head[1]); /* video RTP */
            ASSERT_EQ(vecPkt.size(), static_cast<size_t>(au8Head[2] << 8 | au8Head[3]));
            std::vector<uint8_t> vecFrame(vecPkt.size());
            ASSERT_TRUE(ReadN(s32Fd, vecFrame.data(), vecFrame.size()));
            EXPECT_EQ(vecPkt, vecFrame);
        }
    }
    /* the client leaves: its out stops and is reported */
    close(as32Client[0]);
    for (uint16_t u16Seq = 6; u16Seq < 9 && stSink.Events().empty(); u16Seq++) {
        SendTo(u16In, Rtp(96, u16Seq));
        WaitUntil([&] { return !stSink.Events().empty(); }, 500);
    }
    ASSERT_EQ(1u, stSink.Events().size());
    DRV_SD_INFORM_S stInform{};
    memcpy(&stInform, stSink.Events()[0].data(), sizeof(stInform));
    EXPECT_EQ(u64Mixer, stInform.u64MixerId);
    EXPECT_STREQ("22", stInform.szNodeId);
    EXPECT_EQ(0u, stInform.u32Code);
    /* release: the stream-in port closes, the mixer (and its outs) stay */
    DRV_SD_NODE_S stIn = NodeBlock(u64Mixer, "11", DRV_SD_NODE_KIND_NET_IN);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RELEASE_NODE, &stIn, sizeof(stIn)));
    DRV_SD_MIXER_STATS_S stStats{};
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &stStats));
    EXPECT_EQ(0u, stStats.u16UdpPort);
    EXPECT_EQ(3u, DRV_SDNodeList().size());
    close(s32Recv);
    close(as32Rtsp[0]);
    close(as32Rtsp[1]);
}

} // namespace
