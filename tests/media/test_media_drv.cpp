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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "tests/media/media_audio.h"
#include "tests/media/media_env.h"
#include "tests/media/media_node.h"
#include "tests/media/media_udp.h"

namespace {

uint16_t PortOf(const BP_ADDR_S &stAddr)
{
    uint16_t u16;
    memcpy(&u16, stAddr.au8Reserved, 2);
    return ntohs(u16);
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
        DRV_SD_NODE_S st = MdNodeBlock(u64Mixer, "11", DRV_SD_NODE_KIND_NET_IN);
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &st, sizeof(st)));
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &st, sizeof(st)));
        EXPECT_EQ(0u, PortOf(st.stLocal) % 2);
        return PortOf(st.stLocal);
    }
    /* Sends packets into a mixer's stream-in port u16In and waits until
     * the mixer counted them (*pu64Taken: what it took so far). Call under
     * ASSERT_NO_FATAL_FAILURE. */
    void FeedMixer(uint64_t u64Mixer, uint16_t u16In, const std::vector<std::vector<uint8_t>> &vecPkts,
                   uint64_t *pu64Taken)
    {
        for (const auto &v : vecPkts)
            SendTo(u16In, v);
        *pu64Taken += vecPkts.size();
        ASSERT_TRUE(WaitUntil([&] {
            DRV_SD_MIXER_STATS_S st{};
            return DRV_SDMixerGetStats(u64Mixer, &st) && st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets >= *pu64Taken;
        }));
    }
    /* A group of pictures of 522 packets into a mixer (a second's worth at
     * 4 Mbit/s): a key frame of 42, then 24 frames of 20. Call under
     * ASSERT_NO_FATAL_FAILURE. */
    void FeedGroup(uint64_t u64Mixer, uint16_t u16In, uint16_t *pu16Seq, uint32_t *pu32Ts, uint64_t *pu64Taken);
    /* A network out node pszId of a mixer, started, sending over UDP to a
     * socket bound on loopback (in *ps32Recv; the caller closes it); its
     * video payload type field u8VideoPt. Call under ASSERT_NO_FATAL_FAILURE. */
    void NetOut(uint64_t u64Mixer, const char *pszId, uint8_t u8VideoPt, DRV_SD_NODE_S *pstOut, int *ps32Recv)
    {
        uint16_t u16Recv = 0;
        *ps32Recv = MdUdpBound(&u16Recv);
        *pstOut = MdNodeBlock(u64Mixer, pszId, DRV_SD_NODE_KIND_NET_OUT, 0);
        pstOut->stRemote = MdLoopbackAddr(u16Recv);
        pstOut->u8VideoPt = u8VideoPt;
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, pstOut, sizeof(*pstOut)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, pstOut, sizeof(*pstOut)));
    }

    /* A started client out over a stream connection (transport 1), its
     * connection handed over and paired by the token: *ps32Client is the
     * client's end. */
    static void ConnOut(uint64_t u64Mixer, const char *pszId, int *ps32Client)
    {
        DRV_SD_NODE_S stConn = MdNodeBlock(u64Mixer, pszId, DRV_SD_NODE_KIND_NET_OUT | 0x20, 1);
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stConn, sizeof(stConn)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stConn, sizeof(stConn)));
        int as32Client[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Client));
        DRV_SD_HANDOVER_S stHand{.s32Sock = as32Client[1]};
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
        *ps32Client = as32Client[0];
        ASSERT_EQ(16, write(as32Client[0], stConn.au8Drv, 16));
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
    DRV_SD_NODE_S stNode = MdNodeBlock(9, "5", DRV_SD_NODE_KIND_NET_IN);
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
    EXPECT_EQ(108u, DRV_SDCtl(DRV_SD_START_NODE, &(stNode = MdNodeBlock(9, "6", 0)), sizeof(stNode)));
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

    int s32Recv = -1;
    DRV_SD_NODE_S stUdp{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "21", 0, &stUdp, &s32Recv));

    int as32Client[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Client));
    DRV_SD_NODE_S stConn = MdNodeBlock(u64Mixer, "22", DRV_SD_NODE_KIND_NET_OUT | 0x20, 1);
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
    DRV_SD_NODE_S stRtsp = MdNodeBlock(u64Mixer, "23", DRV_SD_NODE_KIND_NET_OUT | 0x10, 2);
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
    DRV_SD_NODE_S stIn = MdNodeBlock(u64Mixer, "11", DRV_SD_NODE_KIND_NET_IN);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RELEASE_NODE, &stIn, sizeof(stIn)));
    DRV_SD_MIXER_STATS_S stStats{};
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &stStats));
    EXPECT_EQ(0u, stStats.u16UdpPort);
    EXPECT_EQ(3u, DRV_SDNodeList().size());
    close(s32Recv);
    close(as32Rtsp[0]);
    close(as32Rtsp[1]);
}

/* H.264 over RTP of one access unit: its packets' payloads, the marker on
 * the last, all with one time stamp. */
std::vector<std::vector<uint8_t>> Unit(uint16_t *pu16Seq, uint32_t u32Ts, const std::vector<std::vector<uint8_t>> &vecPayloads,
                                       uint8_t u8Ssrc = 7)
{
    std::vector<std::vector<uint8_t>> vec;
    for (size_t i = 0; i < vecPayloads.size(); i++) {
        std::vector<uint8_t> v = {0x80, static_cast<uint8_t>((i + 1 == vecPayloads.size() ? 0x80 : 0) | 96),
                                  static_cast<uint8_t>(*pu16Seq >> 8), static_cast<uint8_t>(*pu16Seq),
                                  static_cast<uint8_t>(u32Ts >> 24), static_cast<uint8_t>(u32Ts >> 16),
                                  static_cast<uint8_t>(u32Ts >> 8), static_cast<uint8_t>(u32Ts), 0, 0, 0, u8Ssrc};
        v.insert(v.end(), vecPayloads[i].begin(), vecPayloads[i].end());
        vec.push_back(std::move(v));
        (*pu16Seq)++;
    }
    return vec;
}

/* The sequence numbers of what reaches a UDP socket until it is quiet for
 * u32Ms (real time). */
std::vector<uint16_t> SeqsUntilQuiet(int s32Fd, uint32_t u32Ms)
{
    std::vector<uint16_t> vec;
    uint8_t au8[2048];
    pollfd st{s32Fd, POLLIN, 0};
    while (poll(&st, 1, static_cast<int>(u32Ms)) == 1) {
        if (recv(s32Fd, au8, sizeof(au8), 0) >= 12)
            vec.push_back(static_cast<uint16_t>(au8[2] << 8 | au8[3]));
    }
    return vec;
}

/* A client out that starts gets at once what the mixer keeps, so its
 * picture starts from a key frame without waiting for the camera's next
 * one, and its sequence numbers run on without a gap (a UDP client counts
 * each missing one as lost). With no client out the mixer keeps its key
 * frame alone: an out gets it, then nothing until the next key frame, which
 * with all after it is renumbered to follow on. While the mixer has a
 * client out it keeps the newest group of pictures (key frame and every
 * frame since): an out that starts gets it and goes on with the stream; one
 * that starts while a key frame comes in gets it from its first packet on.
 * A connection paired later gets the group when it pairs. A group beyond
 * the bound is cut back to its key frame. */
TEST_F(MediaDrv, OutsStartWithTheNewestGroupOfPictures)
{
    const uint64_t u64Mixer = 78;
    const uint16_t u16In = NetIn(u64Mixer);
    uint16_t u16Seq = 100;
    uint64_t u64Taken = 0;
    auto Feed = [&](const std::vector<std::vector<uint8_t>> &vecPkts) {
        ASSERT_NO_FATAL_FAILURE(FeedMixer(u64Mixer, u16In, vecPkts, &u64Taken));
    };
    auto Seqs = [](uint16_t u16From, uint16_t u16To) {
        std::vector<uint16_t> vec;
        for (uint16_t u16 = u16From; u16 <= u16To; u16++)
            vec.push_back(u16);
        return vec;
    };
    const std::vector<uint8_t> vecSps = {0x67, 0x42, 0xc0, 0x1e}, vecPps = {0x68, 0xce, 0x3c, 0x80};
    const std::vector<uint8_t> vecIdrStart = {0x7c, 0x85, 1, 2, 3}, vecIdrEnd = {0x7c, 0x45, 4, 5, 6};
    const std::vector<uint8_t> vecP = {0x41, 0x9a, 7, 8};
    /* a key frame (seq 100-103), then two others (104, 105) */
    Feed(Unit(&u16Seq, 3000, {vecSps, vecPps, vecIdrStart, vecIdrEnd}));
    Feed(Unit(&u16Seq, 6600, {vecP}));
    Feed(Unit(&u16Seq, 10200, {vecP}));

    int s32Recv = -1;
    DRV_SD_NODE_S stOut{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "21", 97, &stOut, &s32Recv));
    /* at once, nothing sent meanwhile: the key frame (nobody watched: the
     * frames after it were not kept), in the out's type */
    uint8_t au8[2048];
    pollfd stPfd{s32Recv, POLLIN, 0};
    ASSERT_EQ(1, poll(&stPfd, 1, 3000));
    ASSERT_GE(recv(s32Recv, au8, sizeof(au8), MSG_PEEK), 12);
    EXPECT_EQ(au8[1] & 0x7F, 97);
    EXPECT_EQ(SeqsUntilQuiet(s32Recv, 300), Seqs(100, 103));
    /* the frame after it refers to pictures it never had; the next key
     * frame and what follows come renumbered to run on (107-111 as
     * 104-108) */
    Feed(Unit(&u16Seq, 13800, {vecP}));
    EXPECT_TRUE(SeqsUntilQuiet(s32Recv, 300).empty());
    Feed(Unit(&u16Seq, 17400, {vecSps, vecPps, vecIdrStart, vecIdrEnd}));
    Feed(Unit(&u16Seq, 21000, {vecP}));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv, 300), Seqs(104, 108));

    /* an out that starts inside a key frame: what came of it, then the rest */
    const std::vector<std::vector<uint8_t>> vecKey3 = Unit(&u16Seq, 24600, {vecSps, vecPps, vecIdrStart, vecIdrEnd});
    Feed({vecKey3[0]}); /* 112: its SPS so far */
    int s32Recv2 = -1;
    DRV_SD_NODE_S stOut2{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "22", 0, &stOut2, &s32Recv2));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv2, 300), Seqs(112, 112));
    Feed({vecKey3[1], vecKey3[2], vecKey3[3]});
    Feed(Unit(&u16Seq, 28200, {vecP}));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv2, 300), Seqs(113, 116));

    /* a client's connection paired after the start: the group first */
    int s32Client = -1;
    ASSERT_NO_FATAL_FAILURE(ConnOut(u64Mixer, "23", &s32Client));
    for (uint16_t u16Want : Seqs(112, 116)) {
        uint8_t au8Head[4 + 12];
        ASSERT_TRUE(ReadN(s32Client, au8Head, sizeof(au8Head)));
        EXPECT_EQ('$', au8Head[0]);
        EXPECT_EQ(u16Want, au8Head[4 + 2] << 8 | au8Head[4 + 3]);
        std::vector<uint8_t> vecRestOf(static_cast<size_t>(au8Head[2] << 8 | au8Head[3]) - 12);
        ASSERT_TRUE(ReadN(s32Client, vecRestOf.data(), vecRestOf.size()));
    }

    /* a bound that holds the key frame (82 bytes as the four packets came)
     * but not the frame after it: an out that starts then gets the key
     * frame alone, then the next one renumbered */
    SYS_BoardSet("sd_key_cache_bytes", "90");
    Feed(Unit(&u16Seq, 31800, {vecSps, vecPps, vecIdrStart, vecIdrEnd})); /* 117-120 */
    Feed(Unit(&u16Seq, 35400, {vecP}));                                   /* 121 */
    int s32Recv3 = -1;
    DRV_SD_NODE_S stOut3{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "24", 0, &stOut3, &s32Recv3));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv3, 300), Seqs(117, 120));
    Feed(Unit(&u16Seq, 39000, {vecP})); /* 122 */
    EXPECT_TRUE(SeqsUntilQuiet(s32Recv3, 300).empty());
    Feed(Unit(&u16Seq, 42600, {vecSps, vecPps, vecIdrStart, vecIdrEnd})); /* 123-126 */
    Feed(Unit(&u16Seq, 46200, {vecP}));                                   /* 127 */
    EXPECT_EQ(SeqsUntilQuiet(s32Recv3, 300), Seqs(121, 125));
    /* the outs that started went on through all of it, the first one
     * renumbered (112-127 as 109-124) */
    EXPECT_EQ(SeqsUntilQuiet(s32Recv, 300), Seqs(109, 124));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv2, 300), Seqs(117, 127));
    SYS_BoardSet("sd_key_cache_bytes", std::to_string(1 << 20));
    close(s32Client);
    close(s32Recv);
    close(s32Recv2);
    close(s32Recv3);
}

void MediaDrv::FeedGroup(uint64_t u64Mixer, uint16_t u16In, uint16_t *pu16Seq, uint32_t *pu32Ts, uint64_t *pu64Taken)
{
    std::vector<std::vector<uint8_t>> vecKey = {{0x67, 0x42, 0xc0, 0x1e}, {0x68, 0xce, 0x3c, 0x80}};
    for (int i = 0; i < 40; i++) {
        std::vector<uint8_t> v(1200, 0x33);
        v[0] = 0x7c;
        v[1] = static_cast<uint8_t>(i == 0 ? 0x85 : i == 39 ? 0x45 : 0x05);
        vecKey.push_back(v);
    }
    std::vector<uint8_t> vecSlice(1200, 0x55);
    vecSlice[0] = 0x41;
    vecSlice[1] = 0x9a;
    ASSERT_NO_FATAL_FAILURE(FeedMixer(u64Mixer, u16In, Unit(pu16Seq, *pu32Ts += 3600, vecKey), pu64Taken));
    for (int f = 0; f < 24; f++)
        ASSERT_NO_FATAL_FAILURE(
            FeedMixer(u64Mixer, u16In, Unit(pu16Seq, *pu32Ts += 3600, std::vector<std::vector<uint8_t>>(20, vecSlice)), pu64Taken));
}

/* What the driver says of an out: packets copied to it, packets it owes. */
struct OutCount {
    uint64_t u64Sent = 0;
    uint32_t u32Owed = 0;
    bool operator==(const OutCount &) const = default;
};

OutCount CountOf(uint64_t u64Mixer, const std::string &strId)
{
    for (const auto &st : DRV_SDNodeList())
        if (st.u64MixerId == u64Mixer && st.strNodeId == strId)
            return {st.u64Sent, st.u32Owed};
    return {};
}

void PrintTo(const OutCount &st, std::ostream *pos)
{
    *pos << "{sent " << st.u64Sent << ", owed " << st.u32Owed << "}";
}

/* The sequence numbers waiting at a UDP socket now (nothing waited for). */
void TakeSeqs(int s32Fd, std::vector<uint16_t> *pvec)
{
    uint8_t au8[2048];
    while (recv(s32Fd, au8, sizeof(au8), MSG_DONTWAIT) >= 12)
        pvec->push_back(static_cast<uint16_t>(au8[2] << 8 | au8[3]));
}

/* The pacing of what a UDP out owes at its start, by the platform clock
 * (virtual here, moved by the test). A group of 522 packets (a second's
 * worth at 4 Mbit/s) is not sent at once: a receiver keeping a host's
 * default socket buffer holds about 90 full packets and drops the rest of
 * a burst. The start sends 8; each live packet that comes lets exactly one
 * more go, whatever the batches, and nothing else does until the clock
 * moves; then each out gets 500 packets a second of clock beyond live (8
 * per 16 ms), and a clock that jumps a second gets 8 all the same (a late
 * pacer does not flood the reader). Outs started at once each get that
 * rate. Every receiver gets the group and the live packets behind it in
 * order, without a gap; no socket refused anything. Pacing switched off
 * (all at once) fails the first count; a pacer that gives each out its
 * extra per wake (every live batch wakes it) fails the first live step. */
TEST_F(MediaDrv, UdpOutsCatchUpAtTheirRateByTheClock)
{
    const struct {
        const char *pszWhat;
        uint32_t u32Outs;
        uint32_t u32LivePerStep; /* live packets, one datagram each, per 16 ms of clock */
    } astCases[] = {
        {"one out, no live packets", 1, 0},
        {"one out, a live packet a millisecond", 1, 16},
        {"eight outs started at once, a live packet a millisecond", 8, 16},
    };
    std::vector<uint8_t> vecSlice(1200, 0x55);
    vecSlice[0] = 0x41;
    vecSlice[1] = 0x9a;
    const int s32Big = 8 << 20;
    uint64_t u64Mixer = 80;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        u64Mixer++;
        const uint16_t u16In = NetIn(u64Mixer);
        uint16_t u16Seq = 1000;
        uint64_t u64Taken = 0;
        uint32_t u32Ts = 3600;
        auto Feed = [&](const std::vector<std::vector<uint8_t>> &vecPkts) {
            ASSERT_NO_FATAL_FAILURE(FeedMixer(u64Mixer, u16In, vecPkts, &u64Taken));
        };
        /* a client out watching: the mixer keeps its group */
        int s32Watch = -1;
        DRV_SD_NODE_S stWatch{};
        ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "31", 0, &stWatch, &s32Watch));
        const uint16_t u16First = u16Seq;
        ASSERT_NO_FATAL_FAILURE(FeedGroup(u64Mixer, u16In, &u16Seq, &u32Ts, &u64Taken));
        const uint32_t u32Group = static_cast<uint16_t>(u16Seq - u16First);
        ASSERT_EQ(522u, u32Group);

        /* the outs start at once: 8 packets each now, the rest owed */
        std::vector<std::string> vecIds;
        std::vector<int> vecRecv;
        std::vector<std::vector<uint16_t>> vecGot(stCase.u32Outs);
        for (uint32_t o = 0; o < stCase.u32Outs; o++) {
            uint16_t u16Recv = 0;
            vecRecv.push_back(MdUdpBound(&u16Recv));
            (void)setsockopt(vecRecv.back(), SOL_SOCKET, SO_RCVBUF, &s32Big, sizeof(s32Big));
            vecIds.push_back(std::to_string(40 + o));
            DRV_SD_NODE_S stOut = MdNodeBlock(u64Mixer, vecIds.back().c_str(), DRV_SD_NODE_KIND_NET_OUT, 0);
            stOut.stRemote = MdLoopbackAddr(u16Recv);
            ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stOut, sizeof(stOut)));
            ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stOut, sizeof(stOut)));
        }
        std::vector<OutCount> vecWant(stCase.u32Outs, OutCount{8, u32Group - 8});
        for (uint32_t o = 0; o < stCase.u32Outs; o++) {
            EXPECT_EQ(vecWant[o], CountOf(u64Mixer, vecIds[o])) << "out " << o << " at its start";
            TakeSeqs(vecRecv[o], &vecGot[o]);
            EXPECT_EQ(8u, vecGot[o].size()) << "the first packets come with the start";
        }
        /* Until every out has caught up: live packets, then the clock (a
         * second at first, 16 ms after). The counts are exact at each step:
         * what went waits for nothing but the live packets and the clock. */
        for (uint32_t u32Step = 0; std::any_of(vecWant.begin(), vecWant.end(), [](const OutCount &st) { return st.u32Owed != 0; });
             u32Step++) {
            SCOPED_TRACE("step " + std::to_string(u32Step));
            ASSERT_LT(u32Step, 200u);
            if (stCase.u32LivePerStep != 0) {
                std::vector<std::vector<uint8_t>> vecLive;
                for (uint32_t i = 0; i < stCase.u32LivePerStep; i++)
                    vecLive.push_back(Unit(&u16Seq, u32Ts += 3600, {vecSlice})[0]);
                ASSERT_NO_FATAL_FAILURE(Feed(vecLive));
                for (OutCount &st : vecWant)
                    st.u64Sent += stCase.u32LivePerStep;
                for (uint32_t o = 0; o < stCase.u32Outs; o++) {
                    ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, vecIds[o]).u64Sent >= vecWant[o].u64Sent; }))
                        << "out " << o << ": " << testing::PrintToString(CountOf(u64Mixer, vecIds[o]));
                    ASSERT_EQ(vecWant[o], CountOf(u64Mixer, vecIds[o])) << "out " << o << " after live packets";
                }
            }
            SYS_ClockAdvance(u32Step == 0 ? 1000 : 16);
            for (OutCount &st : vecWant) {
                const uint32_t u32More = std::min(8u, st.u32Owed);
                st.u64Sent += u32More;
                st.u32Owed -= u32More;
            }
            for (uint32_t o = 0; o < stCase.u32Outs; o++) {
                ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, vecIds[o]).u64Sent >= vecWant[o].u64Sent; }))
                    << "out " << o << ": " << testing::PrintToString(CountOf(u64Mixer, vecIds[o]));
                ASSERT_EQ(vecWant[o], CountOf(u64Mixer, vecIds[o])) << "out " << o << " after the clock";
                TakeSeqs(vecRecv[o], &vecGot[o]);
            }
            std::vector<uint16_t> vecWatched;
            TakeSeqs(s32Watch, &vecWatched); /* read only to keep its socket from filling */
        }
        std::vector<uint16_t> vecAll;
        for (uint16_t u16 = u16First; u16 != u16Seq; u16++)
            vecAll.push_back(u16);
        for (uint32_t o = 0; o < stCase.u32Outs; o++) {
            EXPECT_EQ(vecGot[o], vecAll) << "out " << o;
            close(vecRecv[o]);
        }
        DRV_SD_MIXER_STATS_S st{};
        ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &st));
        EXPECT_EQ(0u, st.u64Refused);
        close(s32Watch);
    }
    EXPECT_NE(std::string::npos, DRV_SDStreamsText().find("refused"));
}

/* The pacer's rate is in host time: under a platform clock a test runs a
 * hundred times fast, an out that starts owing a group is still let go no
 * more than 500 packets a second of the host's time beyond live (its
 * socket drains in host time). Read against the host's clock as a bound
 * only: a busy host gives less, never more. */
TEST_F(MediaDrv, UdpOutsPaceInHostTimeUnderAFastClock)
{
    const uint64_t u64Mixer = 89;
    const uint16_t u16In = NetIn(u64Mixer);
    uint16_t u16Seq = 0;
    uint32_t u32Ts = 0;
    uint64_t u64Taken = 0;
    int s32Watch = -1;
    DRV_SD_NODE_S stWatch{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "31", 0, &stWatch, &s32Watch));
    ASSERT_NO_FATAL_FAILURE(FeedGroup(u64Mixer, u16In, &u16Seq, &u32Ts, &u64Taken));
    SYS_ClockSetMode(SYS_CLOCK_SCALED, 100);
    const auto tStart = std::chrono::steady_clock::now();
    int s32Recv = -1;
    DRV_SD_NODE_S stOut{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "32", 0, &stOut, &s32Recv));
    uint64_t u64Sent = 0;
    for (;;) {
        /* the host time first: what was sent by then is at most this */
        const double dMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
        u64Sent = CountOf(u64Mixer, "32").u64Sent;
        ASSERT_LE(static_cast<double>(u64Sent), 8 + 8 + dMs / 2) << "after " << dMs << " ms";
        if (dMs > 250)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(u64Sent, 8u);
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    close(s32Recv);
    close(s32Watch);
}

/* The sequence numbers and time stamps of what waits at a UDP socket now. */
void TakeSeqTs(int s32Fd, std::vector<std::pair<uint16_t, uint32_t>> *pvec)
{
    uint8_t au8[2048];
    while (recv(s32Fd, au8, sizeof(au8), MSG_DONTWAIT) >= 12)
        pvec->emplace_back(static_cast<uint16_t>(au8[2] << 8 | au8[3]),
                           static_cast<uint32_t>(au8[4]) << 24 | au8[5] << 16 | au8[6] << 8 | au8[7]);
}

/* A first viewer of a stream nobody watched starts with the key frame the
 * mixer kept alone; its video then waits for the next key frame, whose
 * packets and all after are renumbered to run on from the key frame it had
 * (a client counts a jump in the numbers as packets lost). Over UDP the
 * next key frame comes while the out still owes most of the first (the
 * clock has not moved): it goes behind it, each live packet letting one
 * owed packet go, and the numbers run on across the renumbering; a
 * handed-over connection gets the same numbers. A camera session that
 * starts afresh (a new SSRC numbering from its own start) ends the
 * renumbering: both outs get its numbers as they come. */
TEST_F(MediaDrv, AFirstViewersNumbersRunOnAcrossTheRenumbering)
{
    const uint64_t u64Mixer = 90;
    const uint16_t u16In = NetIn(u64Mixer);
    uint16_t u16Seq = 200;
    uint64_t u64Taken = 0;
    auto Feed = [&](const std::vector<std::vector<uint8_t>> &vecPkts) {
        ASSERT_NO_FATAL_FAILURE(FeedMixer(u64Mixer, u16In, vecPkts, &u64Taken));
    };
    /* a key frame: SPS, PPS and an IDR slice in ulFu fragments */
    auto Key = [](size_t ulFu) {
        std::vector<std::vector<uint8_t>> vec = {{0x67, 0x42, 0xc0, 0x1e}, {0x68, 0xce, 0x3c, 0x80}};
        for (size_t i = 0; i < ulFu; i++)
            vec.push_back({0x7c, static_cast<uint8_t>(i == 0 ? 0x85 : i + 1 == ulFu ? 0x45 : 0x05), 1, 2, 3});
        return vec;
    };
    const std::vector<uint8_t> vecP = {0x41, 0x9a, 7, 8};
    /* nobody watches: the mixer keeps the key frame (200-219) alone, not
     * the frame after it (220) */
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 3000, Key(18))));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 6600, {vecP})));

    int s32Recv = -1;
    DRV_SD_NODE_S stUdp{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "21", 0, &stUdp, &s32Recv));
    int s32Client = -1;
    ASSERT_NO_FATAL_FAILURE(ConnOut(u64Mixer, "22", &s32Client));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, "22").u64Sent == 20; })) << "the key frame when it pairs";
    EXPECT_EQ((OutCount{8, 12}), CountOf(u64Mixer, "21"));

    /* frames that refer to pictures they never had are not sent (221,
     * 222); the next key frame (223-226) and a frame (227) come renumbered
     * as 220-224, behind the rest of the first key frame over UDP */
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 10200, {vecP})));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 13800, {vecP})));
    EXPECT_EQ((OutCount{8, 12}), CountOf(u64Mixer, "21"));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 17400, Key(2))));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, 21000, {vecP})));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, "21").u64Sent >= 13; }));
    EXPECT_EQ((OutCount{13, 12}), CountOf(u64Mixer, "21"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, "22").u64Sent >= 25; }));
    for (int i = 0; i < 2; i++) {
        SYS_ClockAdvance(16);
        ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, "21").u64Sent >= std::min<uint64_t>(21 + 8 * i, 25); }));
    }
    EXPECT_EQ((OutCount{25, 0}), CountOf(u64Mixer, "21"));
    std::vector<std::pair<uint16_t, uint32_t>> vecUdp;
    TakeSeqTs(s32Recv, &vecUdp);
    std::vector<std::pair<uint16_t, uint32_t>> vecWant;
    for (uint16_t u16 = 200; u16 <= 219; u16++)
        vecWant.emplace_back(u16, 3000);
    for (uint16_t u16 = 220; u16 <= 223; u16++)
        vecWant.emplace_back(u16, 17400);
    vecWant.emplace_back(224, 21000);
    EXPECT_EQ(vecUdp, vecWant);
    /* the connection's frames: the same numbers */
    auto ReadFrames = [&](size_t ulNum) {
        std::vector<std::pair<uint16_t, uint32_t>> vec;
        for (size_t i = 0; i < ulNum; i++) {
            uint8_t au8Head[4 + 12];
            if (!ReadN(s32Client, au8Head, sizeof(au8Head)))
                break;
            vec.emplace_back(static_cast<uint16_t>(au8Head[6] << 8 | au8Head[7]),
                             static_cast<uint32_t>(au8Head[8]) << 24 | au8Head[9] << 16 | au8Head[10] << 8 | au8Head[11]);
            std::vector<uint8_t> vecRest(static_cast<size_t>(au8Head[2] << 8 | au8Head[3]) - 12);
            if (!ReadN(s32Client, vecRest.data(), vecRest.size()))
                break;
        }
        return vec;
    };
    EXPECT_EQ(ReadFrames(vecWant.size()), vecWant);

    /* the camera's next session: its own SSRC and numbers, as they come */
    uint16_t u16New = 5000;
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16New, 900, Key(2), 9)));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16New, 4500, {vecP}, 9)));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, "21").u64Sent >= 30; }));
    vecUdp.clear();
    TakeSeqTs(s32Recv, &vecUdp);
    vecWant = {{5000, 900}, {5001, 900}, {5002, 900}, {5003, 900}, {5004, 4500}};
    EXPECT_EQ(vecUdp, vecWant);
    EXPECT_EQ(ReadFrames(vecWant.size()), vecWant);
    close(s32Client);
    close(s32Recv);
}

/* What UDP outs owe stays bounded under their hardest client: sixteen outs
 * start at once on a group of 403 packets to receivers that never read
 * (default buffers: the sockets drop what they cannot hold) and never
 * catch up (the clock does not move) while 1,000 live packets come: each
 * out owes what it did at its start, not a packet more, and has been sent
 * every live packet's worth. Once the clock moves they all catch up. A
 * group of more packets than an out may owe (8192: small packets within
 * the group's bound in bytes) loses its oldest, counted as refused. */
TEST_F(MediaDrv, WhatUdpOutsOweStaysBounded)
{
    const uint64_t u64Mixer = 95;
    const uint16_t u16In = NetIn(u64Mixer);
    uint16_t u16Seq = 0;
    uint64_t u64Taken = 0;
    uint32_t u32Ts = 0;
    auto Feed = [&](const std::vector<std::vector<uint8_t>> &vecPkts) {
        ASSERT_NO_FATAL_FAILURE(FeedMixer(u64Mixer, u16In, vecPkts, &u64Taken));
    };
    const std::vector<std::vector<uint8_t>> vecKey = {
        {0x67, 0x42, 0xc0, 0x1e}, {0x68, 0xce, 0x3c, 0x80}, {0x65, 0x88, 0x84, 0x21}};
    const std::vector<uint8_t> vecP = {0x41, 0x9a, 7, 8};
    int s32Watch = -1;
    DRV_SD_NODE_S stWatch{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "31", 0, &stWatch, &s32Watch));
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, u32Ts += 3600, vecKey)));
    for (int f = 0; f < 20; f++)
        ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, u32Ts += 3600, std::vector<std::vector<uint8_t>>(20, vecP))));
    const uint32_t u32Group = u16Seq;
    std::vector<int> vecRecv;
    std::vector<std::string> vecIds;
    for (int o = 0; o < 16; o++) {
        uint16_t u16Recv = 0;
        vecRecv.push_back(MdUdpBound(&u16Recv));
        vecIds.push_back(std::to_string(40 + o));
        DRV_SD_NODE_S stOut = MdNodeBlock(u64Mixer, vecIds.back().c_str(), DRV_SD_NODE_KIND_NET_OUT, 0);
        stOut.stRemote = MdLoopbackAddr(u16Recv);
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, &stOut, sizeof(stOut)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stOut, sizeof(stOut)));
    }
    uint64_t u64Live = 0;
    for (int b = 0; b < 20; b++) {
        std::vector<std::vector<uint8_t>> vecLive;
        for (int i = 0; i < 50; i++)
            vecLive.push_back(Unit(&u16Seq, u32Ts += 3600, {vecP})[0]);
        ASSERT_NO_FATAL_FAILURE(Feed(vecLive));
        u64Live += vecLive.size();
        for (const std::string &strId : vecIds) {
            ASSERT_TRUE(WaitUntil([&] { return CountOf(u64Mixer, strId).u64Sent >= 8 + u64Live; }));
            ASSERT_EQ((OutCount{8 + u64Live, u32Group - 8}), CountOf(u64Mixer, strId)) << strId;
        }
    }
    for (int i = 0; i < 60 && CountOf(u64Mixer, vecIds.back()).u32Owed != 0; i++) {
        SYS_ClockAdvance(16);
        ASSERT_TRUE(WaitUntil([&] {
            return std::all_of(vecIds.begin(), vecIds.end(), [&](const std::string &strId) {
                return CountOf(u64Mixer, strId).u64Sent >= std::min<uint64_t>(8 + u64Live + 8 * (i + 1), u32Group + u64Live);
            });
        }));
    }
    for (const std::string &strId : vecIds)
        EXPECT_EQ((OutCount{u32Group + u64Live, 0}), CountOf(u64Mixer, strId)) << strId;
    DRV_SD_MIXER_STATS_S st{};
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &st));
    EXPECT_EQ(0u, st.u64Refused);

    /* a group of 8303 small packets: the oldest 111 go */
    SYS_BoardSet("sd_key_cache_bytes", std::to_string(64 << 20));
    const uint16_t u16First = u16Seq;
    ASSERT_NO_FATAL_FAILURE(Feed(Unit(&u16Seq, u32Ts += 3600, vecKey)));
    for (int b = 0; b < 83; b++) {
        std::vector<std::vector<uint8_t>> vecFrames;
        for (int f = 0; f < 5; f++)
            for (auto &v : Unit(&u16Seq, u32Ts += 3600, std::vector<std::vector<uint8_t>>(20, vecP)))
                vecFrames.push_back(std::move(v));
        ASSERT_NO_FATAL_FAILURE(Feed(vecFrames));
    }
    ASSERT_EQ(8303u, static_cast<uint16_t>(u16Seq - u16First));
    int s32Big = -1;
    DRV_SD_NODE_S stBig{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "60", 0, &stBig, &s32Big));
    EXPECT_EQ((OutCount{8, 8192 - 8}), CountOf(u64Mixer, "60"));
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &st));
    EXPECT_EQ(8303u - 8192u, st.u64Refused);
    uint8_t au8[2048];
    ASSERT_GE(recv(s32Big, au8, sizeof(au8), MSG_DONTWAIT), 12);
    EXPECT_EQ(static_cast<uint16_t>(u16First + 8303 - 8192), au8[2] << 8 | au8[3]);
    SYS_BoardSet("sd_key_cache_bytes", std::to_string(1 << 20));
    for (int s32Fd : vecRecv)
        close(s32Fd);
    close(s32Big);
    close(s32Watch);
}

/* A packet a UDP out's socket does not take is lost and counted for the
 * mixer where its figures are shown: a camera's interleaved packet of
 * 65535 bytes is beyond any datagram, the packets around it go out. */
TEST_F(MediaDrv, WhatAUdpOutsSocketRefusesIsCounted)
{
    const uint64_t u64Mixer = 82;
    const int s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    ASSERT_EQ(0, listen(s32Listen, 4));
    DRV_SD_RTSP_CONN_S stConn{};
    stConn.u64MixerId = u64Mixer;
    stConn.u32Flags = DRV_SD_CONN_FLAG_MEDIA;
    stConn.stAddr = MdLoopbackAddr(ntohs(stAddr.sin_port));
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &stConn, sizeof(stConn)));
    const int s32Camera = accept(s32Listen, nullptr, nullptr);
    ASSERT_GE(s32Camera, 0);
    DRV_SD_RTSP_INTERLEAVE_S stIl{};
    stIl.s32Fd = stConn.s32Fd;
    memcpy(stIl.au8Chl, "\x00\x01\xff\xff", 4);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &stIl, sizeof(stIl)));
    int s32Recv = -1;
    DRV_SD_NODE_S stOut{};
    ASSERT_NO_FATAL_FAILURE(NetOut(u64Mixer, "41", 0, &stOut, &s32Recv));
    /* one read: packets 1, 2 (65535 bytes), 3 */
    std::vector<uint8_t> vecWire;
    for (uint16_t u16Seq : {1, 2, 3}) {
        std::vector<uint8_t> vecRtp = Rtp(96, u16Seq);
        if (u16Seq == 2)
            vecRtp.resize(65535, 0x11);
        const std::vector<uint8_t> vecHead = {'$', 0, static_cast<uint8_t>(vecRtp.size() >> 8),
                                              static_cast<uint8_t>(vecRtp.size())};
        vecWire.insert(vecWire.end(), vecHead.begin(), vecHead.end());
        vecWire.insert(vecWire.end(), vecRtp.begin(), vecRtp.end());
    }
    ASSERT_EQ(static_cast<ssize_t>(vecWire.size()), write(s32Camera, vecWire.data(), vecWire.size()));
    EXPECT_EQ(SeqsUntilQuiet(s32Recv, 300), (std::vector<uint16_t>{1, 3}));
    DRV_SD_MIXER_STATS_S st{};
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &st));
    EXPECT_EQ(3u, st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets);
    EXPECT_EQ(1u, st.u64Refused);
    const std::string strStreams = DRV_SDStreamsText();
    /* (built in steps: g++ 12 -O3 takes "\n" + a string for an overlapping copy) */
    std::string strRowKey = "\n";
    strRowKey += std::to_string(u64Mixer);
    strRowKey += ' ';
    size_t ulRow = strStreams.find(strRowKey);
    ASSERT_NE(std::string::npos, ulRow) << strStreams;
    ulRow++;
    const std::string strRow = strStreams.substr(ulRow, strStreams.find("\r\n", ulRow) - ulRow);
    EXPECT_EQ(" 1", strRow.substr(strRow.size() - 2)) << strStreams;
    DRV_SD_RTSP_CONN_S stClose{};
    stClose.s32Fd = stConn.s32Fd;
    EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stClose, sizeof(stClose)));
    close(s32Camera);
    close(s32Listen);
    close(s32Recv);
}

/* A camera that closes the connection its mixer reads is reported at once,
 * as the silence would report it ten seconds later; a connection the camera
 * side closes itself is not reported. */
TEST_F(MediaDrv, CameraCloseIsReportedAtOnce)
{
    FakeModule &stSink = AddModule("mdsink", FakeModule::Mode::Answer);
    stSink.TakeEvents(EV_MEDIA_SD_INFORM_MAJOR, EV_MEDIA_SD_INFORM);
    DRV_SDSetInformSender(stSink.Handle());
    const uint64_t u64Mixer = 79;
    (void)NetIn(u64Mixer);
    const int s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    ASSERT_EQ(0, listen(s32Listen, 4));
    /* a camera connection feeding the mixer, as the camera side opens it */
    auto Open = [&](int *ps32Camera) {
        DRV_SD_RTSP_CONN_S stConn{};
        stConn.u64MixerId = u64Mixer;
        stConn.u32Flags = DRV_SD_CONN_FLAG_MEDIA;
        stConn.stAddr = MdLoopbackAddr(ntohs(stAddr.sin_port));
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &stConn, sizeof(stConn)));
        *ps32Camera = accept(s32Listen, nullptr, nullptr);
        DRV_SD_RTSP_INTERLEAVE_S stIl{};
        stIl.s32Fd = stConn.s32Fd;
        memcpy(stIl.au8Chl, "\x00\x01\xff\xff", 4);
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &stIl, sizeof(stIl)));
        return stConn.s32Fd;
    };
    auto Close = [](int32_t s32Fd) {
        DRV_SD_RTSP_CONN_S stConn{};
        stConn.s32Fd = s32Fd;
        EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stConn, sizeof(stConn)));
    };
    int s32Camera = -1;
    const int32_t s32Fd = Open(&s32Camera);
    ASSERT_GE(s32Camera, 0);
    const std::vector<uint8_t> vecRtp = Rtp(96, 1);
    std::vector<uint8_t> vecFrame = {'$', 0, 0, static_cast<uint8_t>(vecRtp.size())};
    vecFrame.insert(vecFrame.end(), vecRtp.begin(), vecRtp.end());
    ASSERT_EQ(static_cast<ssize_t>(vecFrame.size()), write(s32Camera, vecFrame.data(), vecFrame.size()));
    close(s32Camera);
    ASSERT_TRUE(WaitUntil([&] { return !stSink.Events().empty(); }, 5000)) << "the close was not reported";
    DRV_SD_INFORM_S stInform{};
    memcpy(&stInform, stSink.Events()[0].data(), sizeof(stInform));
    EXPECT_EQ(u64Mixer, stInform.u64MixerId);
    EXPECT_STREQ("11", stInform.szNodeId);
    EXPECT_EQ(0u, stInform.u32Code);
    Close(s32Fd);

    /* the node started again, the camera side closes its own connection */
    DRV_SD_NODE_S stIn = MdNodeBlock(u64Mixer, "11", DRV_SD_NODE_KIND_NET_IN);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, &stIn, sizeof(stIn)));
    const int32_t s32Fd2 = Open(&s32Camera);
    Close(s32Fd2);
    EXPECT_FALSE(WaitUntil([&] { return stSink.Events().size() > 1; }, 500));
    close(s32Camera);
    close(s32Listen);
}

} // namespace

namespace {

/* An audio node block: byte 165 = 1, word 172 = 2, feed mask at 168,
 * take mask at 170. */
DRV_SD_NODE_S AudioNode(uint64_t u64Mixer, const char *pszId, uint32_t u32Kind, uint16_t u16Feed, uint16_t u16Take)
{
    DRV_SD_NODE_S st = MdNodeBlock(u64Mixer, pszId, u32Kind);
    st.u8Pad = 1;
    st.u32Word172 = 2;
    st.au16Word[0] = u16Feed;
    st.au16Word[1] = u16Take;
    st.au32OutParam[0] = st.au32OutParam[1] = 0xFFFFFFFFu;
    return st;
}

/* The sequence numbers of the RTP packets that reach a socket within
 * u32Ms (real time). */
std::vector<uint16_t> SeqsAt(int s32Fd, uint32_t u32Ms)
{
    std::vector<uint16_t> vec;
    uint8_t au8[2048];
    pollfd st{s32Fd, POLLIN, 0};
    while (poll(&st, 1, static_cast<int>(u32Ms)) == 1) {
        ssize_t l = recv(s32Fd, au8, sizeof(au8), 0);
        if (l >= 12)
            vec.push_back(static_cast<uint16_t>(au8[2] << 8 | au8[3]));
    }
    return vec;
}

} // namespace

/* One mixer carries both directions of a camera talk with a single client
 * node: the camera's audio (into the audio-input node, feed 2) reaches the
 * client's node (take 2) and not the camera's output node (take 1); the
 * client's audio (its node feeds 1) reaches the camera's output and not
 * the client. Released nodes stop relaying. */
TEST_F(MediaDrv, AudioLinkMasksSeparateTheDirections)
{
    const uint64_t u64Mixer = 501;
    uint16_t u16Cam = 0, u16Client = 0;
    int s32Cam = MdUdpBound(&u16Cam);
    int s32Client = MdUdpBound(&u16Client);
    DRV_SD_NODE_S stIn = AudioNode(u64Mixer, "31", 0x80000001u, 2, 0);
    DRV_SD_NODE_S stOut = AudioNode(u64Mixer, "32", 0x40000001u, 0, 1);
    stOut.stRemote = MdLoopbackAddr(u16Cam);
    DRV_SD_NODE_S stSo = AudioNode(u64Mixer, "33", 0xC0000001u, 1, 2);
    stSo.stRemote = MdLoopbackAddr(u16Client);
    stSo.u32LinkMode = 1;
    for (DRV_SD_NODE_S *pst : {&stIn, &stOut, &stSo}) {
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, pst, sizeof(*pst)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, pst, sizeof(*pst)));
        EXPECT_NE(0u, PortOf(pst->stLocal));
    }
    for (uint16_t u16Seq = 1; u16Seq <= 3; u16Seq++)
        SendTo(PortOf(stIn.stLocal), Rtp(0, u16Seq));
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), SeqsAt(s32Client, 500));
    EXPECT_TRUE(SeqsAt(s32Cam, 100).empty()) << "the camera hears itself";
    for (uint16_t u16Seq = 11; u16Seq <= 12; u16Seq++)
        SendTo(PortOf(stSo.stLocal), Rtp(0, u16Seq));
    EXPECT_EQ((std::vector<uint16_t>{11, 12}), SeqsAt(s32Cam, 500));
    EXPECT_TRUE(SeqsAt(s32Client, 100).empty()) << "the client hears itself";
    DRV_SD_MIXER_STATS_S stStats{};
    ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &stStats));
    EXPECT_EQ(5u, stStats.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Packets);
    EXPECT_EQ(0u, stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets);

    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RELEASE_NODE, &stSo, sizeof(stSo)));
    SendTo(PortOf(stIn.stLocal), Rtp(0, 4));
    EXPECT_TRUE(SeqsAt(s32Client, 200).empty());
    EXPECT_TRUE(SeqsAt(s32Cam, 50).empty());
    EXPECT_EQ(2u, DRV_SDNodeList().size());
    close(s32Cam);
    close(s32Client);
}

/* A local talk: line input 1 plays its board WAV (ffmpeg's 1 kHz tone)
 * into the mixer, a client node takes it as RTP, and the client's RTP
 * (the same tone, relayed by the test) ends up in line output 1's WAV
 * file, whose header counts exactly the samples received. */
TEST_F(MediaDrv, LocalAudioDevicesAreFiles)
{
    const std::string strWav = "/var/tone.wav";
    ASSERT_EQ(0u, SYS_MakeDirs(SYS_Path("/var")));
    ASSERT_TRUE(MdMakeToneWav(SYS_Path(strWav.c_str()), 1000, 1.0, m_pRoot->Dir()));
    SYS_BoardSet("line_in1_wav", strWav);
    const uint64_t u64Mixer = 601;
    uint16_t u16Client = 0;
    int s32Client = MdUdpBound(&u16Client);
    DRV_SD_NODE_S stLineIn = AudioNode(u64Mixer, "41", 0x80000000u, 2, 0);
    const uint32_t u32LineIn = 0x0A000000u, u32LineOut = 0x0B000000u;
    memcpy(&stLineIn.stLocal, &u32LineIn, 4);
    DRV_SD_NODE_S stLineOut = AudioNode(u64Mixer, "42", 0x40000000u, 0, 1);
    memcpy(&stLineOut.stLocal, &u32LineOut, 4);
    DRV_SD_NODE_S stSo = AudioNode(u64Mixer, "43", 0xC0000001u, 1, 2);
    stSo.stRemote = MdLoopbackAddr(u16Client);
    stSo.u32LinkMode = 1;
    for (DRV_SD_NODE_S *pst : {&stLineOut, &stSo, &stLineIn}) {
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, pst, sizeof(*pst)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, pst, sizeof(*pst)));
    }
    /* the client receives the line input and sends it straight back */
    std::vector<uint8_t> vecHeard;
    size_t ulSentBack = 0;
    int s32Back = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stSoAddr{};
    stSoAddr.sin_family = AF_INET;
    stSoAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stSoAddr.sin_port = htons(PortOf(stSo.stLocal));
    uint8_t au8[2048];
    for (int i = 0; i < 25; i++) {
        pollfd st{s32Client, POLLIN, 0};
        ASSERT_EQ(1, poll(&st, 1, 3000)) << "line input silent after " << i << " packets";
        ssize_t l = recv(s32Client, au8, sizeof(au8), 0);
        ASSERT_EQ(12 + 160, l);
        EXPECT_EQ(0, au8[1] & 0x7F) << "payload type 0";
        vecHeard.insert(vecHeard.end(), au8 + 12, au8 + l);
        ASSERT_EQ(l, sendto(s32Back, au8, static_cast<size_t>(l), 0, reinterpret_cast<sockaddr *>(&stSoAddr),
                            sizeof(stSoAddr)));
        ulSentBack += static_cast<size_t>(l - 12);
    }
    close(s32Back);
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecHeard.data(), vecHeard.size()), 1000));
    std::vector<uint8_t> vecWav;
    ASSERT_TRUE(WaitUntil([&] { return MdReadUlawWav(DRV_AudioLineOutPath(1), &vecWav) && vecWav.size() >= ulSentBack; }));
    EXPECT_EQ(ulSentBack, vecWav.size()) << "the client's packets only, not the line input's";
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecWav.data(), vecWav.size()), 1000));
    EXPECT_FALSE(MdToneAt(MdDecodeUlaw(vecWav.data(), vecWav.size()), 1500));
    for (DRV_SD_NODE_S *pst : {&stLineIn, &stLineOut, &stSo})
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RELEASE_NODE, pst, sizeof(*pst)));
    (void)SeqsAt(s32Client, 50); /* what was on the way */
    EXPECT_TRUE(SeqsAt(s32Client, 100).empty()) << "the line input stops with its node";
    close(s32Client);
}

/* A talk's audio to an RTSP client goes, '$'-framed, on the socket the
 * server accepted: on the board's audio channel until 4878 names the
 * channel the client asked for, on that one from then on, and back on the
 * board's for 255; only a socket the server accepted takes 4878. */
TEST_F(MediaDrv, TalkAudioToAnRtspClientGoesOnTheChannelItAskedFor)
{
    DRV_SD_RTSP_SERVER_S stSrv{};
    stSrv.u16Family = BP_ADDR_FAMILY_IPV4;
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_SERVER_CREATE, &stSrv, sizeof(stSrv)));
    sockaddr_in stAddr{};
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, getsockname(stSrv.s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s32Cli = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(s32Cli, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    DRV_SD_RTSP_ACCEPT_S stAcc{};
    stAcc.s32ListenFd = stSrv.s32Fd;
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_SERVER_ACCEPT, &stAcc, sizeof(stAcc)));

    const uint64_t u64Mixer = 701;
    DRV_SD_NODE_S stIn = AudioNode(u64Mixer, "51", 0x80000001u, 2, 0);
    DRV_SD_NODE_S stSo = AudioNode(u64Mixer, "52", 0xC0000001u, 1, 2);
    stSo.u32Transport = 2;
    stSo.s32Sock = stAcc.s32Fd;
    stSo.u32LinkMode = 1;
    for (DRV_SD_NODE_S *pst : {&stIn, &stSo}) {
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, pst, sizeof(*pst)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, pst, sizeof(*pst)));
    }
    struct {
        int s32Set;      /* the channel given with 4878; -1: none */
        uint8_t u8Chl;   /* the channel the next packet comes on */
    } const astCase[] = {{-1, 2}, {6, 6}, {0, 0}, {255, 2}, {7, 7}};
    uint16_t u16Seq = 0;
    for (const auto &c : astCase) {
        SCOPED_TRACE(c.s32Set);
        if (c.s32Set >= 0) {
            DRV_SD_RTSP_INTERLEAVE_S stIl{};
            stIl.s32Fd = stAcc.s32Fd;
            memcpy(stIl.au8Chl, "\xff\xff\x00\xff", 4);
            stIl.au8Chl[DRV_SD_SLOT_AUDIO_RTP] = static_cast<uint8_t>(c.s32Set);
            ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_TALK_OUT_SET, &stIl, sizeof(stIl)));
        }
        const std::vector<uint8_t> vecRtp = Rtp(8, ++u16Seq);
        SendTo(PortOf(stIn.stLocal), vecRtp);
        uint8_t au8Head[4] = {};
        ASSERT_TRUE(ReadN(s32Cli, au8Head, sizeof(au8Head)));
        EXPECT_EQ('$', au8Head[0]);
        EXPECT_EQ(c.u8Chl, au8Head[1]);
        std::vector<uint8_t> vecGot(static_cast<size_t>(au8Head[2] << 8 | au8Head[3]));
        ASSERT_TRUE(ReadN(s32Cli, vecGot.data(), vecGot.size()));
        EXPECT_EQ(vecRtp, vecGot);
    }
    /* no socket of the server: refused, whatever else it is */
    DRV_SD_RTSP_INTERLEAVE_S stIl{};
    stIl.s32Fd = s32Cli;
    EXPECT_EQ(102u, DRV_SDCtl(DRV_SD_RTSP_TALK_OUT_SET, &stIl, sizeof(stIl)));
    stIl.s32Fd = stSrv.s32Fd;
    EXPECT_EQ(102u, DRV_SDCtl(DRV_SD_RTSP_TALK_OUT_SET, &stIl, sizeof(stIl)));
    for (DRV_SD_NODE_S *pst : {&stIn, &stSo})
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_RELEASE_NODE, pst, sizeof(*pst)));
    close(s32Cli);
    DRV_SD_RTSP_CONN_S stConn{};
    stConn.s32Fd = stAcc.s32Fd;
    EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stConn, sizeof(stConn)));
    EXPECT_EQ(0u, DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stSrv, sizeof(stSrv)));
}
