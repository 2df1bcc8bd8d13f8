/* Camera streams of the simulated driver against a loopback camera. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_backchl.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_root.h"

namespace {

/* A listening "camera" on a free loopback port. */
class LoopCamera {
public:
    LoopCamera()
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_s32Listen, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t ulLen = sizeof(st);
        getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&st), &ulLen);
        m_u16Port = ntohs(st.sin_port);
        listen(m_s32Listen, 4);
    }
    ~LoopCamera()
    {
        if (m_s32Peer >= 0)
            close(m_s32Peer);
        close(m_s32Listen);
    }
    int Accept()
    {
        m_s32Peer = accept(m_s32Listen, nullptr, nullptr);
        return m_s32Peer;
    }
    void Send(const std::string &str) { ASSERT_EQ(send(m_s32Peer, str.data(), str.size(), MSG_NOSIGNAL), static_cast<ssize_t>(str.size())); }
    /* Blocks until the driver closed its end. */
    bool SeesClose()
    {
        char c;
        struct pollfd st = {m_s32Peer, POLLIN, 0};
        return poll(&st, 1, 5000) == 1 && recv(m_s32Peer, &c, 1, 0) == 0;
    }
    std::string Recv(size_t ulLen)
    {
        std::string str(ulLen, '\0');
        size_t ulGot = 0;
        while (ulGot < ulLen) {
            ssize_t l = recv(m_s32Peer, str.data() + ulGot, ulLen - ulGot, 0);
            if (l <= 0)
                break;
            ulGot += static_cast<size_t>(l);
        }
        str.resize(ulGot);
        return str;
    }
    uint16_t Port() const { return m_u16Port; }

private:
    int m_s32Listen = -1;
    int m_s32Peer = -1;
    uint16_t m_u16Port = 0;
};

std::string RtpFrame(uint8_t u8Chl, uint16_t u16Seq, bool bMarker, size_t ulPayload)
{
    std::string strRtp(12 + ulPayload, 'x');
    strRtp[0] = static_cast<char>(0x80);
    strRtp[1] = static_cast<char>((bMarker ? 0x80 : 0) | 96);
    strRtp[2] = static_cast<char>(u16Seq >> 8);
    strRtp[3] = static_cast<char>(u16Seq & 0xFF);
    std::string strFrame = {'$', static_cast<char>(u8Chl), static_cast<char>(strRtp.size() >> 8),
                            static_cast<char>(strRtp.size() & 0xFF)};
    return strFrame + strRtp;
}

struct TextSink {
    std::mutex mtx;
    std::vector<std::string> vec;
    size_t ulTake = SIZE_MAX; /* texts taken before the sink says it is full */
    static bool Hook(int32_t, const char *pc, size_t ul, void *pv)
    {
        auto *p = static_cast<TextSink *>(pv);
        std::lock_guard<std::mutex> lk(p->mtx);
        if (p->vec.size() >= p->ulTake)
            return false;
        p->vec.emplace_back(pc, ul);
        return true;
    }
};

class DrvStreamTest : public ::testing::Test {
protected:
    DrvStreamTest() : m_root({"sd_queue_packets = 64"}) { DRV_SDSetTextHook(TextSink::Hook, &m_sink); }
    ~DrvStreamTest() override
    {
        DRV_SDResetAll();
        DRV_SDSetTextHook(nullptr, nullptr);
    }
    int32_t Connect(uint64_t u64Mixer, uint16_t u16Port, uint32_t u32Flags = DRV_SD_CONN_FLAG_MEDIA)
    {
        DRV_SD_RTSP_CONN_S st = {};
        st.u64MixerId = u64Mixer;
        st.u32Flags = u32Flags;
        st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        uint16_t u16Net = htons(u16Port);
        memcpy(st.stAddr.au8Reserved, &u16Net, 2);
        uint32_t u32Lo = htonl(INADDR_LOOPBACK);
        memcpy(st.stAddr.au8Addr, &u32Lo, 4);
        st.s32Fd = -1;
        EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &st, sizeof(st)), 0u);
        return st.s32Fd;
    }
    void HandOver(int32_t s32Fd, std::array<uint8_t, 4> au8Chl)
    {
        DRV_SD_RTSP_INTERLEAVE_S st = {};
        st.s32Fd = s32Fd;
        memcpy(st.au8Chl, au8Chl.data(), 4);
        ASSERT_EQ(DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &st, sizeof(st)), 0u);
    }
    void Disconnect(int32_t s32Fd)
    {
        DRV_SD_RTSP_CONN_S st = {};
        st.s32Fd = s32Fd;
        ASSERT_EQ(DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &st, sizeof(st)), 0u);
    }
    /* The reader runs on its own thread: the closing marker text tells us
     * it has handled everything sent before it. */
    void Sync(LoopCamera &cam, const std::string &strTag)
    {
        cam.Send("RTSP/1.0 200 OK\r\nCSeq: 99\r\nX-Tag: " + strTag + "\r\n\r\n");
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_sink.mtx);
                if (!m_sink.vec.empty() && m_sink.vec.back().find("X-Tag: " + strTag) != std::string::npos)
                    return;
            }
            struct pollfd st = {-1, 0, 0};
            poll(&st, 0, 1); /* hand the reader thread the CPU */
        }
    }
    TestRoot m_root;
    TextSink m_sink;
};

TEST_F(DrvStreamTest, ConnectFailsCleanlyWhenNobodyListens)
{
    uint16_t u16Port;
    {
        LoopCamera cam;
        u16Port = cam.Port();
    }
    DRV_SD_RTSP_CONN_S st = {};
    st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    uint16_t u16Net = htons(u16Port);
    memcpy(st.stAddr.au8Reserved, &u16Net, 2);
    uint32_t u32Lo = htonl(INADDR_LOOPBACK);
    memcpy(st.stAddr.au8Addr, &u32Lo, 4);
    st.s32Fd = -7;
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &st, sizeof(st)), 100u);
    EXPECT_EQ(st.s32Fd, -7);
    /* port 0 and a foreign family are refused before any connect */
    memset(st.stAddr.au8Reserved, 0, 2);
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &st, sizeof(st)), 102u);
}

TEST_F(DrvStreamTest, FramesAreCountedByChannelAndTextGoesToTheHook)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(7, cam.Port());
    ASSERT_GE(s32Fd, 0);
    ASSERT_GE(cam.Accept(), 0);
    DRV_SD_MIXER_STATS_S st;
    ASSERT_TRUE(DRV_SDMixerGetStats(7, &st)); /* bare mixer made by the connect */
    EXPECT_FALSE(st.bReading);
    /* before the hand-over the caller owns the socket */
    ASSERT_EQ(DRV_SDSocketWrite(s32Fd, "PLAY x RTSP/1.0\r\n\r\n", 19), 0u);
    EXPECT_EQ(cam.Recv(19), "PLAY x RTSP/1.0\r\n\r\n");
    HandOver(s32Fd, {0, 1, 2, 3});
    std::vector<DRV_SD_PACKET_S> vecNone;
    ASSERT_EQ(DRV_SDTapTake(7, &vecNone, 0), 0u); /* read: a slow machine's gap between the sends keeps all */

    std::string strWire;
    strWire += "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 5\r\n\r\nab$cd";   /* '$' inside a body */
    strWire += "RTSP/1.0 200 OK\r\ncontent-length: 0\r\nCSeq: 5\r\n\r\n";      /* two answers back to back */
    for (uint16_t i = 0; i < 10; i++)
        strWire += RtpFrame(0, i, i % 5 == 4, 100);                            /* two video frames */
    strWire += RtpFrame(2, 0, true, 20);                                     /* one audio frame */
    strWire += RtpFrame(1, 0, false, 30);                                    /* RTCP */
    strWire += RtpFrame(9, 0, true, 10);                                     /* no slot */
    /* split at awkward places: inside a frame header and inside a text */
    cam.Send(strWire.substr(0, 50));
    cam.Send(strWire.substr(50, 53));
    cam.Send(strWire.substr(103));
    Sync(cam, "a");

    ASSERT_TRUE(DRV_SDMixerGetStats(7, &st));
    EXPECT_TRUE(st.bReading);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets, 10u);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Bytes, 10u * 112);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames, 2u);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Frames, 1u);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTCP].u64Packets, 1u);
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTCP].u64Frames, 0u);
    EXPECT_EQ(st.u64Unmatched, 1u);
    EXPECT_EQ(st.u64Kept, 12u);
    {
        std::lock_guard<std::mutex> lk(m_sink.mtx);
        ASSERT_EQ(m_sink.vec.size(), 3u);
        EXPECT_EQ(m_sink.vec[0], "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 5\r\n\r\nab$cd");
        EXPECT_EQ(m_sink.vec[1], "RTSP/1.0 200 OK\r\ncontent-length: 0\r\nCSeq: 5\r\n\r\n");
    }
    std::vector<DRV_SD_PACKET_S> vecPkts;
    EXPECT_EQ(DRV_SDTapTake(7, &vecPkts, 100), 12u);
    for (uint16_t i = 0; i < 10; i++) {
        ASSERT_EQ(vecPkts[i].u32Slot, static_cast<uint32_t>(DRV_SD_SLOT_VIDEO_RTP));
        EXPECT_EQ(vecPkts[i].vecData[3], i);
    }
    EXPECT_NE(DRV_SDStreamsText().find("7 "), std::string::npos);

    /* a repeated hand-over only renumbers: channel 9 is the video now */
    HandOver(s32Fd, {9, 1, 2, 3});
    cam.Send(std::string("\x01\x02 stray bytes", 14) + RtpFrame(9, 0, true, 10)); /* resync at the next '$' */
    Sync(cam, "b");
    ASSERT_TRUE(DRV_SDMixerGetStats(7, &st));
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets, 11u);
    /* stray bytes and an answer in one read: the answer survives, as it
     * does when it comes in a read of its own */
    cam.Send(std::string("\x01\x02 stray", 8) + "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n" + RtpFrame(9, 1, true, 10));
    Sync(cam, "c");
    {
        std::lock_guard<std::mutex> lk(m_sink.mtx);
        ASSERT_GE(m_sink.vec.size(), 2u);
        EXPECT_EQ(m_sink.vec[m_sink.vec.size() - 2], "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
    }
    ASSERT_TRUE(DRV_SDMixerGetStats(7, &st));
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets, 12u);

    Disconnect(s32Fd);
    EXPECT_TRUE(cam.SeesClose());
    EXPECT_EQ(DRV_SDSocketWrite(s32Fd, "x", 1), 102u);
    DRV_SD_RTSP_CONN_S stGone = {};
    stGone.s32Fd = s32Fd;
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stGone, sizeof(stGone)), 102u);
}

TEST_F(DrvStreamTest, FullQueueDropsTheOldestAndCountsThem)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(8, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 255, 255});
    std::vector<DRV_SD_PACKET_S> vecNone;
    ASSERT_EQ(DRV_SDTapTake(8, &vecNone, 0), 0u); /* the store reads this mixer */
    std::string strWire;
    for (uint16_t i = 0; i < 100; i++)
        strWire += RtpFrame(0, i, true, 8);
    cam.Send(strWire);
    Sync(cam, "q");
    DRV_SD_MIXER_STATS_S st;
    ASSERT_TRUE(DRV_SDMixerGetStats(8, &st));
    EXPECT_EQ(st.u64Kept, 64u);
    EXPECT_EQ(st.u64Dropped, 36u);
    std::vector<DRV_SD_PACKET_S> vecPkts;
    ASSERT_EQ(DRV_SDTapTake(8, &vecPkts, 1000), 64u);
    EXPECT_EQ(vecPkts.front().vecData[3], 36); /* the newest 64 stay, in order */
    EXPECT_EQ(vecPkts.back().vecData[3], 99);
}

/* A Content-Length that can never be met (beyond any text the driver
 * takes, wrapping the sum, not a number) must neither hand the hook a cut
 * text nor hold the stream: its header is skipped and the frames and
 * texts after it still arrive. */
TEST_F(DrvStreamTest, TextLengthsThatCannotBeMetAreSkipped)
{
    struct Case {
        const char *pszLength;
        bool bTaken; /* a well-formed length the text meets */
    };
    const Case astCases[] = {
        {"18446744073709551615", false}, /* 2^64 - 1: wraps the sum to one below the header */
        {"18446744073709551616", false}, /* 2^64 */
        {"18446744073709551612", false}, /* wraps to just past the header */
        {"99999999999999999999999999", false},
        {"-1", false},
        {"16385", false}, /* more than the driver takes at all */
        {"4x", false},
        {"", false},
        {"4", true},
        {" 4 ", true},
    };
    uint64_t u64Mixer = 40;
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(std::string("Content-Length: ") + stCase.pszLength);
        LoopCamera cam;
        int32_t s32Fd = Connect(++u64Mixer, cam.Port());
        ASSERT_GE(cam.Accept(), 0);
        HandOver(s32Fd, {0, 1, 255, 255});
        const std::string strText =
            std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length:") + stCase.pszLength + "\r\n\r\n";
        cam.Send(strText + "body" + RtpFrame(0, 1, true, 40));
        Sync(cam, "after");
        DRV_SD_MIXER_STATS_S st;
        ASSERT_TRUE(DRV_SDMixerGetStats(u64Mixer, &st));
        EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets, 1u);
        {
            std::lock_guard<std::mutex> lk(m_sink.mtx);
            ASSERT_EQ(m_sink.vec.size(), stCase.bTaken ? 2u : 1u);
            if (stCase.bTaken) {
                EXPECT_EQ(m_sink.vec[0], strText + "body");
            }
            m_sink.vec.clear();
        }
        Disconnect(s32Fd);
    }
}

/* A hook that takes no more text makes the driver stop reading the socket
 * and shut it: the camera sees the end at once. */
TEST_F(DrvStreamTest, FullTextReaderDropsTheCamera)
{
    m_sink.ulTake = 3;
    LoopCamera cam;
    int32_t s32Fd = Connect(50, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 255, 255});
    std::string strFlood;
    for (int i = 0; i < 50; i++)
        strFlood += "BOGUS rtsp://x/" + std::to_string(i) + " RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
    cam.Send(strFlood);
    EXPECT_TRUE(cam.SeesClose());
    {
        std::lock_guard<std::mutex> lk(m_sink.mtx);
        EXPECT_EQ(m_sink.vec.size(), 3u);
    }
    Disconnect(s32Fd);
}

/* SendNow never waits: on a camera that does not read it writes what fits
 * and says so; while its text is part-written the blocking writer holds
 * back (so no frame splits it), and once the rest went both write again. */
TEST_F(DrvStreamTest, SendNowWritesWhatFitsAndKeepsTextsWhole)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(51, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    const std::string strText(16u << 20, 'T'); /* more than both socket buffers hold */
    size_t ulSent = 0;
    ASSERT_EQ(DRV_SDSocketSendNow(s32Fd, strText.data(), strText.size(), &ulSent), 0u);
    ASSERT_GT(ulSent, 0u);
    ASSERT_LT(ulSent, strText.size());
    EXPECT_EQ(DRV_SDSocketWrite(s32Fd, "$\x00\x00\x00", 4), 112u); /* would split the text */
    /* Room may still come while the kernel moves what was queued on to
     * the camera's side: on until a call writes nothing, none waiting. */
    size_t ulMore = 0;
    do {
        ASSERT_EQ(DRV_SDSocketSendNow(s32Fd, strText.data() + ulSent, strText.size() - ulSent, &ulMore), 0u);
        ulSent += ulMore;
    } while (ulMore != 0 && ulSent < strText.size());
    ASSERT_LT(ulSent, strText.size());
    /* the camera reads; the rest goes in pieces as room comes */
    std::string strGot = cam.Recv(ulSent);
    while (ulSent < strText.size()) {
        ASSERT_EQ(DRV_SDSocketSendNow(s32Fd, strText.data() + ulSent, strText.size() - ulSent, &ulMore), 0u);
        ulSent += ulMore;
        strGot += cam.Recv(ulMore);
    }
    EXPECT_EQ(strGot, strText);
    EXPECT_EQ(DRV_SDSocketWrite(s32Fd, "OPTIONS", 7), 0u);
    EXPECT_EQ(cam.Recv(7), "OPTIONS");
    EXPECT_EQ(DRV_SDSocketSendNow(-5, "x", 1, &ulMore), 102u);
    /* the camera is dropped: it sees the end, the socket stays until 0x1303 */
    EXPECT_EQ(DRV_SDSocketShut(s32Fd), 0u);
    EXPECT_TRUE(cam.SeesClose());
    EXPECT_EQ(DRV_SDSocketSendNow(s32Fd, "x", 1, &ulMore), 100u);
    Disconnect(s32Fd);
    EXPECT_EQ(DRV_SDSocketShut(s32Fd), 102u);
}

/* Kept packets are bounded in bytes too: a camera's 64 KiB frames cannot
 * fill the packet count's worth of memory. */
TEST_F(DrvStreamTest, KeptPacketsStayUnderTheByteBound)
{
    SYS_BoardSet("sd_queue_packets", "4096");
    LoopCamera cam;
    int32_t s32Fd = Connect(52, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 255, 255});
    std::vector<DRV_SD_PACKET_S> vecNone;
    ASSERT_EQ(DRV_SDTapTake(52, &vecNone, 0), 0u); /* the store reads this mixer */
    const size_t ulPayload = 65535 - 12;
    const std::string strFrame = RtpFrame(0, 0, false, ulPayload);
    const size_t ulFrames = DRV_SD_QUEUE_BYTES / 65535 + 100;
    for (size_t i = 0; i < ulFrames; i++)
        cam.Send(strFrame);
    Sync(cam, "k");
    DRV_SD_MIXER_STATS_S st;
    ASSERT_TRUE(DRV_SDMixerGetStats(52, &st));
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets, ulFrames);
    EXPECT_EQ(st.u64Kept, DRV_SD_QUEUE_BYTES / 65535);
    EXPECT_EQ(st.u64Kept + st.u64Dropped, ulFrames);
    std::vector<DRV_SD_PACKET_S> vecPkts;
    EXPECT_EQ(DRV_SDTapTake(52, &vecPkts, 10), 10u);
    /* taken packets give their bytes back */
    cam.Send(strFrame);
    Sync(cam, "k2");
    ASSERT_TRUE(DRV_SDMixerGetStats(52, &st));
    EXPECT_EQ(st.u64Kept, DRV_SD_QUEUE_BYTES / 65535 - 9);
    Disconnect(s32Fd);
}

/* The store's tap by reference: every packet of a read mixer, in order and
 * byte for byte, by slot, with the queue's bytes given back; what is taken
 * stays readable after the camera and its mixer are gone (the references
 * keep their batch). Frames of a channel of no slot are never handed out. */
TEST_F(DrvStreamTest, TapByReferenceHandsEveryPacketInOrder)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(61, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 255, 255});
    std::vector<DrvSdPktRef> vecRefs;
    ASSERT_EQ(DrvSdTapTakeRefs(61, &vecRefs, 0), 0u); /* the store reads this mixer */
    std::vector<std::string> vecSent;
    std::string strWire;
    for (uint16_t i = 0; i < 40; i++) {
        /* sizes vary so an offset that is off by a frame shows */
        const std::string strFrame = RtpFrame(i % 5 == 4 ? 1 : 0, i, i % 5 == 3, 20 + 37u * i);
        vecSent.push_back(strFrame);
        strWire += strFrame;
        if (i % 10 == 9)
            strWire += RtpFrame(7, i, false, 16); /* no slot has channel 7 */
    }
    cam.Send(strWire);
    Sync(cam, "refs");
    ASSERT_EQ(DrvSdTapTakeRefs(61, &vecRefs, 15), 15u);
    ASSERT_EQ(DrvSdTapTakeRefs(61, &vecRefs, SIZE_MAX), 25u);
    DRV_SD_MIXER_STATS_S st{};
    ASSERT_TRUE(DRV_SDMixerGetStats(61, &st));
    EXPECT_EQ(st.u64Kept, 0u);
    EXPECT_EQ(st.u64Unmatched, 4u);
    Disconnect(s32Fd);
    ASSERT_EQ(DRV_SDMixerDelete(61), 0u);
    ASSERT_EQ(vecRefs.size(), vecSent.size());
    for (size_t i = 0; i < vecRefs.size(); i++) {
        EXPECT_EQ(vecRefs[i].Slot(), i % 5 == 4 ? DRV_SD_SLOT_VIDEO_RTCP : DRV_SD_SLOT_VIDEO_RTP) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(vecRefs[i].Data()), vecRefs[i].Len()), vecSent[i].substr(4))
            << i;
    }
}

/* A mixer no tap reads keeps only its newest DRV_SD_UNREAD_MS (and no more
 * than its bound): what it lets go is unread, never dropped. A take makes
 * it read: the bound holds and what overflows it is dropped and counted;
 * once no take came for the lease it lets go unread again. */
TEST_F(DrvStreamTest, UnreadMixersLetGoAndReadOnesDrop)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    LoopCamera cam;
    int32_t s32Fd = Connect(60, cam.Port());
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 255, 255});
    auto Send = [&](uint16_t u16From, uint16_t u16Num, const std::string &strTag) {
        std::string strWire;
        for (uint16_t i = 0; i < u16Num; i++)
            strWire += RtpFrame(0, static_cast<uint16_t>(u16From + i), true, 8);
        cam.Send(strWire);
        Sync(cam, strTag);
    };
    auto Stats = [] {
        DRV_SD_MIXER_STATS_S st{};
        EXPECT_TRUE(DRV_SDMixerGetStats(60, &st));
        return st;
    };
    Send(0, 10, "a");
    SYS_ClockAdvance(DRV_SD_UNREAD_MS - 100);
    Send(10, 10, "b");
    EXPECT_EQ(Stats().u64Kept, 20u); /* the first ten are not old enough yet */
    SYS_ClockAdvance(200);
    Send(20, 1, "c");
    DRV_SD_MIXER_STATS_S st = Stats();
    EXPECT_EQ(st.u64Kept, 11u);
    EXPECT_EQ(st.u64Unread, 10u);
    EXPECT_EQ(st.u64Dropped, 0u);
    Send(21, 100, "d"); /* past the bound of 64: let go, not dropped */
    st = Stats();
    EXPECT_EQ(st.u64Kept, 64u);
    EXPECT_EQ(st.u64Unread, 57u);
    EXPECT_EQ(st.u64Dropped, 0u);

    std::vector<DRV_SD_PACKET_S> vecPkts;
    ASSERT_EQ(DRV_SDTapTake(60, &vecPkts, 1000), 64u);
    EXPECT_EQ(vecPkts.front().vecData[3], 57); /* the newest, in order */
    EXPECT_EQ(vecPkts.back().vecData[3], 120);
    Send(121, 100, "e");
    st = Stats();
    EXPECT_EQ(st.u64Kept, 64u);
    EXPECT_EQ(st.u64Dropped, 36u);
    EXPECT_EQ(st.u64Unread, 57u);

    SYS_ClockAdvance(DRV_SD_TAP_LEASE_MS);
    Send(221, 1, "f");
    st = Stats();
    EXPECT_EQ(st.u64Kept, 1u);
    EXPECT_EQ(st.u64Unread, 57u + 64u);
    EXPECT_EQ(st.u64Dropped, 36u);
    EXPECT_NE(DRV_SDStreamsText().find(" 121 "), std::string::npos) << DRV_SDStreamsText();
    Disconnect(s32Fd);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
}

/* The mixer's UDP pair on an even port the driver could bind (0: none). */
uint16_t OpenUdpPair(uint64_t u64Mixer)
{
    for (int i = 0; i < 50; i++) {
        int s32Probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s32Probe, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
        socklen_t ul = sizeof(stAddr);
        getsockname(s32Probe, reinterpret_cast<sockaddr *>(&stAddr), &ul);
        close(s32Probe);
        const auto u16Try = static_cast<uint16_t>(ntohs(stAddr.sin_port) & ~1u);
        if (DRV_SDMixerOpenUdp(u64Mixer, u16Try) == 0)
            return u16Try;
    }
    return 0;
}

/* The reader held up (the hook runs under the table lock) while a camera
 * goes on sending: the backlog of full-size datagrams it then reads in
 * one wake arrives whole, none cut short at the end of its buffer. */
std::mutex g_mtxStall;
std::condition_variable g_cvStall;
bool g_bStall = false, g_bStalled = false;

void StallHook(uint64_t, const uint8_t *, size_t)
{
    std::unique_lock<std::mutex> lk(g_mtxStall);
    g_bStalled = true;
    g_cvStall.notify_all();
    g_cvStall.wait(lk, [] { return !g_bStall; });
}

TEST_F(DrvStreamTest, UdpBacklogIsReadWhole)
{
    const uint16_t u16Port = OpenUdpPair(12);
    ASSERT_NE(u16Port, 0);
    std::vector<DRV_SD_PACKET_S> vecPkts;
    ASSERT_EQ(DRV_SDTapTake(12, &vecPkts, 0), 0u); /* read: everything is kept */
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddr.sin_port = htons(u16Port);
    int s32Tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s32Tx, 0);
    const auto Send = [&](uint16_t u16Seq) {
        const std::string strRtp = RtpFrame(0, u16Seq, false, 1388).substr(4);
        ASSERT_EQ(sendto(s32Tx, strRtp.data(), strRtp.size(), 0, reinterpret_cast<sockaddr *>(&stAddr),
                         sizeof(stAddr)),
                  static_cast<ssize_t>(strRtp.size()));
    };
    {
        std::lock_guard<std::mutex> lk(g_mtxStall);
        g_bStall = true;
        g_bStalled = false;
    }
    DRV_SDSetVideoHook(StallHook);
    Send(0);
    {
        std::unique_lock<std::mutex> lk(g_mtxStall);
        ASSERT_TRUE(g_cvStall.wait_for(lk, std::chrono::seconds(30), [] { return g_bStalled; }));
    }
    constexpr uint16_t kBacklog = 63; /* one wake's batch, 1400 bytes each */
    for (uint16_t i = 1; i <= kBacklog; i++)
        Send(i);
    {
        std::lock_guard<std::mutex> lk(g_mtxStall);
        g_bStall = false;
    }
    g_cvStall.notify_all();
    DRV_SD_MIXER_STATS_S st = {};
    ASSERT_TRUE(WaitUntil([&] {
        return DRV_SDMixerGetStats(12, &st) && st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets == kBacklog + 1u;
    }));
    DRV_SDSetVideoHook(nullptr);
    close(s32Tx);
    ASSERT_EQ(DRV_SDTapTake(12, &vecPkts, SIZE_MAX), kBacklog + 1u);
    for (uint16_t i = 0; i <= kBacklog; i++) {
        EXPECT_EQ(vecPkts[i].vecData.size(), 1400u) << i;
        EXPECT_EQ(vecPkts[i].vecData[3], static_cast<uint8_t>(i)) << i;
    }
    EXPECT_EQ(DRV_SDMixerDelete(12), 0u);
}

TEST_F(DrvStreamTest, UdpPairCountsLikeInterleaved)
{
    const uint16_t u16Port = OpenUdpPair(11);
    ASSERT_NE(u16Port, 0);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(DRV_SDMixerOpenUdp(11, u16Port), 112u);
    int s32Tx = socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 3; i++) {
        std::string strRtp = RtpFrame(0, static_cast<uint16_t>(i), i == 2, 40).substr(4);
        stAddr.sin_port = htons(u16Port);
        sendto(s32Tx, strRtp.data(), strRtp.size(), 0, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
    }
    stAddr.sin_port = htons(static_cast<uint16_t>(u16Port + 1));
    sendto(s32Tx, "rtcp", 4, 0, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
    close(s32Tx);
    DRV_SD_MIXER_STATS_S st = {};
    for (;;) {
        ASSERT_TRUE(DRV_SDMixerGetStats(11, &st));
        if (st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets == 3 && st.astSlot[DRV_SD_SLOT_VIDEO_RTCP].u64Packets == 1)
            break;
        struct pollfd stNone = {-1, 0, 0};
        poll(&stNone, 0, 1);
    }
    EXPECT_EQ(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames, 1u);
    EXPECT_EQ(st.u16UdpPort, u16Port);
    EXPECT_EQ(DRV_SDMixerDelete(11), 0u);
    EXPECT_FALSE(DRV_SDMixerGetStats(11, &st));
}

TEST_F(DrvStreamTest, TalkCapabilityFollowsTheBoard)
{
    DRV_AUDIO_TALK_CAP_S st;
    ASSERT_EQ(DEV_GET_AUDIO_TALK_CAP(&st), 0u);
    EXPECT_EQ(st.u16FormatBits, 0x3);
    EXPECT_EQ(st.u16RateBits, 0x1);
    SYS_BoardSet("talk_audio_formats", "0x2");
    SYS_BoardSet("talk_audio_rates", "0x3");
    ASSERT_EQ(DEV_GET_AUDIO_TALK_CAP(&st), 0u);
    EXPECT_EQ(st.u16FormatBits, 0x2);
    EXPECT_EQ(st.u16RateBits, 0x3);
    EXPECT_EQ(DEV_GET_AUDIO_TALK_CAP(nullptr), 101u);
}

} // namespace

namespace {

/* Reads one interleaved frame from the camera's end: channel and payload. */
bool ReadFrame(LoopCamera &cam, uint8_t *pu8Chl, std::string *pstrPayload)
{
    std::string strHead = cam.Recv(4);
    if (strHead.size() != 4 || strHead[0] != '$')
        return false;
    *pu8Chl = static_cast<uint8_t>(strHead[1]);
    size_t ulLen = static_cast<uint8_t>(strHead[2]) << 8 | static_cast<uint8_t>(strHead[3]);
    *pstrPayload = cam.Recv(ulLen);
    return pstrPayload->size() == ulLen;
}

} // namespace

/* A back-channel socket carries the encoder's u-law tone on its audio
 * channel once handed over and answered (PLAY), RTP payload type 0 in 20 ms packets, with
 * running sequence numbers and time stamps; it stops at the close. */
TEST_F(DrvStreamTest, BackChannelSocketSendsToneAfterHandOver)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(77, cam.Port(), DRV_SD_CONN_FLAG_BACKCHL);
    ASSERT_GE(s32Fd, 0);
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {255, 255, 4, 5});
    cam.Send("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    uint8_t au8Tone[DRV_BACKCHL_TONE_PERIOD];
    DRV_BackChlTone(au8Tone);
    std::string strTone(reinterpret_cast<char *>(au8Tone), sizeof(au8Tone));
    uint16_t u16LastSeq = 0;
    uint32_t u32LastStamp = 0;
    for (int i = 0; i < 3; i++) {
        uint8_t u8Chl = 0;
        std::string strRtp;
        ASSERT_TRUE(ReadFrame(cam, &u8Chl, &strRtp));
        EXPECT_EQ(u8Chl, 4);
        ASSERT_EQ(strRtp.size(), 12u + 160u);
        EXPECT_EQ(static_cast<uint8_t>(strRtp[0]), 0x80);
        EXPECT_EQ(strRtp[1] & 0x7F, 0); /* PCMU */
        uint16_t u16Seq = static_cast<uint16_t>(static_cast<uint8_t>(strRtp[2]) << 8 | static_cast<uint8_t>(strRtp[3]));
        uint32_t u32Stamp = 0;
        for (int b = 0; b < 4; b++)
            u32Stamp = u32Stamp << 8 | static_cast<uint8_t>(strRtp[4 + b]);
        if (i > 0) {
            EXPECT_EQ(u16Seq, static_cast<uint16_t>(u16LastSeq + 1));
            EXPECT_EQ(u32Stamp, u32LastStamp + 160);
        }
        u16LastSeq = u16Seq;
        u32LastStamp = u32Stamp;
        for (size_t ul = 12; ul < strRtp.size(); ul += DRV_BACKCHL_TONE_PERIOD)
            ASSERT_EQ(strRtp.substr(ul, DRV_BACKCHL_TONE_PERIOD), strTone);
    }
    /* the tone is a tone: not one constant byte */
    EXPECT_NE(strTone.find_first_not_of(strTone[0]), std::string::npos);
    Disconnect(s32Fd);
    /* what was in flight, then the close */
    std::string strRest;
    for (;;) {
        std::string str = cam.Recv(1);
        if (str.empty())
            break;
        strRest += str;
        ASSERT_LT(strRest.size(), 100000u) << "the tone goes on after the close";
    }
}

/* A receiving socket sends nothing of its own after the hand-over. */
TEST_F(DrvStreamTest, MediaSocketSendsNoTone)
{
    LoopCamera cam;
    int32_t s32Fd = Connect(78, cam.Port());
    ASSERT_GE(s32Fd, 0);
    ASSERT_GE(cam.Accept(), 0);
    HandOver(s32Fd, {0, 1, 2, 3});
    Sync(cam, "a");
    Disconnect(s32Fd);
    EXPECT_TRUE(cam.SeesClose());
}

namespace {
/* The RTSP server's listener on a free port (port 0 asks the kernel). */
int32_t ServerCreate(uint16_t u16Port, uint16_t *pu16Bound)
{
    DRV_SD_RTSP_SERVER_S st = {};
    st.u16Family = BP_ADDR_FAMILY_IPV4;
    st.u16Port = htons(u16Port);
    st.s32Fd = -1;
    if (DRV_SDCtl(DRV_SD_RTSP_SERVER_CREATE, &st, sizeof(st)) != 0)
        return -1;
    sockaddr_in stAddr = {};
    socklen_t ulLen = sizeof(stAddr);
    getsockname(st.s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen);
    *pu16Bound = ntohs(stAddr.sin_port);
    return st.s32Fd;
}
} // namespace

TEST_F(DrvStreamTest, ServerSocketsAreDriverSocketsWithTheirOwnTextHook)
{
    uint16_t u16Port = 0;
    const int32_t s32Listen = ServerCreate(0, &u16Port);
    ASSERT_GE(s32Listen, 0);
    TextSink stServerSink;
    DRV_SDSetServerTextHook(TextSink::Hook, &stServerSink);

    int s32Cli = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(u16Port);
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s32Cli, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)), 0);
    sockaddr_in stCli = {};
    socklen_t ulLen = sizeof(stCli);
    getsockname(s32Cli, reinterpret_cast<sockaddr *>(&stCli), &ulLen);

    DRV_SD_RTSP_ACCEPT_S stAcc = {};
    stAcc.s32ListenFd = s32Listen;
    stAcc.u32KeepAlive = 1;
    stAcc.u32KeepIdle = 120;
    stAcc.u32KeepIntvl = 20;
    stAcc.u32KeepCnt = 3;
    ASSERT_EQ(DRV_SDCtl(DRV_SD_RTSP_SERVER_ACCEPT, &stAcc, sizeof(stAcc)), 0u);
    ASSERT_GE(stAcc.s32Fd, 0);
    /* both addresses, ports in network order after the family */
    EXPECT_EQ(stAcc.stPeer.u16Family, BP_ADDR_FAMILY_IPV4);
    EXPECT_EQ(memcmp(stAcc.stPeer.au8Reserved, &stCli.sin_port, 2), 0);
    EXPECT_EQ(memcmp(stAcc.stLocal.au8Reserved, &stTo.sin_port, 2), 0);
    EXPECT_EQ(memcmp(stAcc.stLocal.au8Addr, &stTo.sin_addr, 4), 0);
    int s32Opt = 0;
    socklen_t ulOpt = sizeof(s32Opt);
    getsockopt(stAcc.s32Fd, IPPROTO_TCP, TCP_KEEPIDLE, &s32Opt, &ulOpt);
    EXPECT_EQ(s32Opt, 120);
    getsockopt(stAcc.s32Fd, IPPROTO_TCP, TCP_KEEPINTVL, &s32Opt, &ulOpt);
    EXPECT_EQ(s32Opt, 20);
    getsockopt(stAcc.s32Fd, IPPROTO_TCP, TCP_KEEPCNT, &s32Opt, &ulOpt);
    EXPECT_EQ(s32Opt, 3);

    /* written through the driver's lock like a camera socket */
    size_t ulSent = 0;
    ASSERT_EQ(DRV_SDSocketSendNow(stAcc.s32Fd, "RTSP/1.0 200 OK\r\n\r\n", 19, &ulSent), 0u);
    EXPECT_EQ(ulSent, 19u);
    char acBuf[64] = {};
    EXPECT_EQ(recv(s32Cli, acBuf, sizeof(acBuf), 0), 19);

    /* handed over: texts go to the server's hook, never the camera side's */
    DRV_SD_RTSP_INTERLEAVE_S stIl = {};
    stIl.s32Fd = stAcc.s32Fd;
    memcpy(stIl.au8Chl, std::array<uint8_t, 4>{255, 255, 4, 5}.data(), 4);
    ASSERT_EQ(DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &stIl, sizeof(stIl)), 0u);
    const std::string strReq = RtpFrame(4, 1, true, 40) + "GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 7\r\n\r\n";
    ASSERT_EQ(send(s32Cli, strReq.data(), strReq.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strReq.size()));
    for (int i = 0; i < 5000; i++) {
        {
            std::lock_guard<std::mutex> lk(stServerSink.mtx);
            if (!stServerSink.vec.empty())
                break;
        }
        struct pollfd st = {-1, 0, 0};
        poll(&st, 0, 1);
    }
    {
        std::lock_guard<std::mutex> lk(stServerSink.mtx);
        ASSERT_EQ(stServerSink.vec.size(), 1u);
        EXPECT_NE(stServerSink.vec[0].find("CSeq: 7"), std::string::npos);
    }
    {
        std::lock_guard<std::mutex> lk(m_sink.mtx);
        EXPECT_TRUE(m_sink.vec.empty());
    }
    /* the listener is not a client socket and a client socket no listener */
    DRV_SD_RTSP_SERVER_S stDel = {};
    stDel.s32Fd = stAcc.s32Fd;
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stDel, sizeof(stDel)), 102u);
    Disconnect(stAcc.s32Fd);
    EXPECT_EQ(recv(s32Cli, acBuf, sizeof(acBuf), 0), 0);
    stDel.s32Fd = s32Listen;
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stDel, sizeof(stDel)), 0u);
    EXPECT_NE(connect(s32Cli, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)), 0);
    close(s32Cli);
    DRV_SDSetServerTextHook(nullptr, nullptr);
}

namespace {

/* The client's end of an accepted RTSP server socket, with the driver's
 * socket (4874) in *ps32Srv. */
int AcceptedClient(int32_t s32Listen, uint16_t u16Port, int32_t *ps32Srv)
{
    int s32Cli = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(u16Port);
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s32Small = 4096;
    setsockopt(s32Cli, SOL_SOCKET, SO_RCVBUF, &s32Small, sizeof(s32Small));
    if (connect(s32Cli, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)) != 0)
        return -1;
    DRV_SD_RTSP_ACCEPT_S stAcc = {};
    stAcc.s32ListenFd = s32Listen;
    if (DRV_SDCtl(DRV_SD_RTSP_SERVER_ACCEPT, &stAcc, sizeof(stAcc)) != 0)
        return -1;
    setsockopt(stAcc.s32Fd, SOL_SOCKET, SO_SNDBUF, &s32Small, sizeof(s32Small));
    *ps32Srv = stAcc.s32Fd;
    return s32Cli;
}

} // namespace

/* An out on the RTSP server's socket of a client that does not read: the
 * frames it cannot take now are owed on the socket's wire and go, whole
 * and in order, once it reads; the server's answer goes between frames,
 * never inside one; playback frames written under the socket's write lock
 * from a thread of their own (as a replay does) neither split nor are
 * split by a live frame or the answer; a client that falls far behind
 * loses whole batches, and what it gets still parses frame by frame. */
TEST_F(DrvStreamTest, SlowClientGetsWholeFramesAndWholeAnswers)
{
    uint16_t u16Listen = 0;
    const int32_t s32Listen = ServerCreate(0, &u16Listen);
    ASSERT_GE(s32Listen, 0);
    int32_t s32Srv = -1;
    const int s32Cli = AcceptedClient(s32Listen, u16Listen, &s32Srv);
    ASSERT_GE(s32Cli, 0);
    const uint16_t u16In = OpenUdpPair(70);
    ASSERT_NE(u16In, 0);
    DRV_SD_NODE_S stOut = {};
    stOut.u64MixerId = 70;
    stOut.u32One = 1;
    snprintf(stOut.szNodeId, sizeof(stOut.szNodeId), "%s", "31");
    stOut.u32Kind = DRV_SD_NODE_KIND_NET_OUT | 0x10;
    stOut.u32Transport = 2;
    stOut.s32Sock = s32Srv;
    ASSERT_EQ(DRV_SDCtl(DRV_SD_SETUP_NODE, &stOut, sizeof(stOut)), 0u);
    ASSERT_EQ(DRV_SDCtl(DRV_SD_START_NODE, &stOut, sizeof(stOut)), 0u);

    /* 1000-byte packets numbered in their payload, the client not reading */
    const int s32Tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stIn = {};
    stIn.sin_family = AF_INET;
    stIn.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stIn.sin_port = htons(u16In);
    uint32_t u32Sent = 0;
    /* in runs the UDP socket surely holds, each taken before the next */
    auto SendPackets = [&](uint32_t u32Num) {
        for (uint32_t i = 0; i < u32Num; i++) {
            std::string strRtp = RtpFrame(0, static_cast<uint16_t>(u32Sent), true, 988).substr(4);
            memcpy(strRtp.data() + 12, &u32Sent, 4);
            sendto(s32Tx, strRtp.data(), strRtp.size(), 0, reinterpret_cast<sockaddr *>(&stIn), sizeof(stIn));
            if (++u32Sent % 64 != 0 && i + 1 < u32Num)
                continue;
            DRV_SD_MIXER_STATS_S st{};
            for (int n = 0; n < 5000 && DRV_SDMixerGetStats(70, &st) &&
                            st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets < u32Sent;
                 n++) {
                struct pollfd stNone = {-1, 0, 0};
                poll(&stNone, 0, 1);
            }
        }
    };
    /* What the client got, parsed as it comes: the frames' numbers and
     * the answers, in order; anything else breaks the stream. */
    const std::string strAnswer = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 12345678\r\n\r\n";
    struct Parsed {
        std::string strWire;
        size_t ulAt = 0;
        std::vector<uint32_t> vecNums;
        std::vector<uint32_t> vecPlay; /* playback frames: channel 2, 600 bytes */
        size_t ulAnswers = 0;
        bool bWhole = true;
    } st;
    auto Parse = [&] {
        while (st.bWhole && st.ulAt < st.strWire.size()) {
            const std::string &w = st.strWire;
            if (w[st.ulAt] == '$') {
                if (st.ulAt + 4 > w.size())
                    return;
                const size_t ulLen = static_cast<uint8_t>(w[st.ulAt + 2]) << 8 | static_cast<uint8_t>(w[st.ulAt + 3]);
                const bool bPlay = w[st.ulAt + 1] == 2;
                if ((w[st.ulAt + 1] != 0 || ulLen != 1000) && (!bPlay || ulLen != 600)) {
                    st.bWhole = false;
                    return;
                }
                if (st.ulAt + 4 + ulLen > w.size())
                    return;
                uint32_t u32Num = 0;
                memcpy(&u32Num, w.data() + st.ulAt + 4 + 12, 4);
                (bPlay ? st.vecPlay : st.vecNums).push_back(u32Num);
                st.ulAt += 4 + ulLen;
            } else if (w.size() - st.ulAt < strAnswer.size()) {
                st.bWhole = w.compare(st.ulAt, std::string::npos, strAnswer, 0, w.size() - st.ulAt) == 0;
                return;
            } else {
                st.bWhole = w.compare(st.ulAt, strAnswer.size(), strAnswer) == 0;
                st.ulAnswers += st.bWhole ? 1 : 0;
                st.ulAt += strAnswer.size();
            }
        }
    };
    /* Reads until the frame numbered u32Last came and the answer (when
     * asked) went whole; when the wire goes quiet the camera sends one more
     * packet, as a live one does, and what the connection owes goes with
     * it. */
    size_t ulPlayWant = 0;
    auto Drain = [&](uint32_t u32Last, bool bAnswer) {
        size_t ulAnswered = bAnswer ? 0 : strAnswer.size();
        const size_t ulAnswersWant = st.ulAnswers + (bAnswer ? 1 : 0);
        for (int i = 0; i < 20000 && st.bWhole; i++) {
            if (ulAnswered < strAnswer.size()) {
                size_t ulNow = 0;
                EXPECT_EQ(DRV_SDSocketSendNow(s32Srv, strAnswer.data() + ulAnswered, strAnswer.size() - ulAnswered, &ulNow),
                          0u);
                ulAnswered += ulNow;
            }
            /* sent is not yet read: the answer may follow the last frame */
            if (ulAnswered == strAnswer.size() && st.ulAnswers >= ulAnswersWant && !st.vecNums.empty() &&
                st.vecNums.back() >= u32Last && st.vecPlay.size() >= ulPlayWant)
                return;
            struct pollfd stPfd = {s32Cli, POLLIN, 0};
            if (poll(&stPfd, 1, 20) != 1) {
                SendPackets(1);
                continue;
            }
            char ac[8192];
            const ssize_t l = recv(s32Cli, ac, sizeof(ac), 0);
            ASSERT_GT(l, 0);
            st.strWire.append(ac, static_cast<size_t>(l));
            Parse();
        }
        ADD_FAILURE() << "frame " << u32Last << " never came";
    };

    /* some hundred KiB owed: everything comes, in order, and the answer
     * whole between two frames */
    SendPackets(300);
    Drain(299, true);
    EXPECT_TRUE(st.bWhole);
    EXPECT_EQ(st.ulAnswers, 1u);
    ASSERT_GE(st.vecNums.size(), 300u);
    for (uint32_t i = 0; i < st.vecNums.size(); i++)
        ASSERT_EQ(st.vecNums[i], i);

    /* playback frames from their own thread and descriptor, each written
     * whole (waiting for room) under the write lock, while live frames are
     * owed and an answer goes: all three arrive whole; a live frame left
     * part-written holds the playback back (112) until it is out */
    {
        ulPlayWant = 200;
        const int s32Dup = dup(s32Srv);
        ASSERT_GE(s32Dup, 0);
        uint32_t u32Held = 0;
        std::thread thrPlay([&] {
            for (uint32_t u32N = 0; u32N < ulPlayWant; u32N++) {
                std::string strFrame = RtpFrame(2, static_cast<uint16_t>(u32N), true, 588);
                memcpy(strFrame.data() + 4 + 12, &u32N, 4);
                auto Write = [&] {
                    for (size_t ulDone = 0; ulDone < strFrame.size();) {
                        const ssize_t l =
                            send(s32Dup, strFrame.data() + ulDone, strFrame.size() - ulDone, MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (l > 0) {
                            ulDone += static_cast<size_t>(l);
                            continue;
                        }
                        struct pollfd stPfd = {s32Dup, POLLOUT, 0};
                        if (l == 0 || (errno != EAGAIN && errno != EINTR) || poll(&stPfd, 1, 10000) != 1)
                            return false;
                    }
                    return true;
                };
                uint32_t u32Ret;
                while ((u32Ret = DrvSdWithWriteLock(s32Srv, Write)) == BP_E_GENERAL) {
                    u32Held++;
                    struct pollfd stNone = {-1, 0, 0};
                    poll(&stNone, 0, 1);
                }
                if (u32Ret != BP_OK)
                    return;
            }
        });
        const uint32_t u32Live = u32Sent;
        SendPackets(300);
        Drain(u32Live + 299, true);
        thrPlay.join();
        close(s32Dup);
        ulPlayWant = 0;
        EXPECT_TRUE(st.bWhole);
        EXPECT_EQ(st.ulAnswers, 2u);
        ASSERT_EQ(st.vecPlay.size(), 200u);
        for (uint32_t i = 0; i < st.vecPlay.size(); i++)
            ASSERT_EQ(st.vecPlay[i], i);
        EXPECT_TRUE(std::is_sorted(st.vecNums.begin(), st.vecNums.end()));
        RecordProperty("playback_held", static_cast<int>(u32Held));
    }

    /* far more than a connection may owe: whole batches are lost, the
     * stream still parses and runs in order */
    const uint32_t u32From = u32Sent;
    const size_t ulHad = st.vecNums.size();
    SendPackets(4000);
    Drain(u32From + 3999, false);
    EXPECT_TRUE(st.bWhole);
    EXPECT_LT(st.vecNums.size() - ulHad, u32Sent - u32From);
    EXPECT_GT(st.vecNums.size() - ulHad, 1000u);
    EXPECT_TRUE(std::is_sorted(st.vecNums.begin(), st.vecNums.end()));

    close(s32Tx);
    ASSERT_EQ(DRV_SDCtl(DRV_SD_RELEASE_NODE, &stOut, sizeof(stOut)), 0u);
    Disconnect(s32Srv);
    close(s32Cli);
    DRV_SD_RTSP_SERVER_S stDel = {};
    stDel.s32Fd = s32Listen;
    EXPECT_EQ(DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stDel, sizeof(stDel)), 0u);
}
