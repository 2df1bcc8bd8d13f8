/* The board's PS-over-RTP packer against ffprobe and the byte check, on
 * each transport (UDP, TCP active and passive with RFC 4571 framing); and
 * libavformat's own "mpeg" output failing the same check. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_ts_mux.h"
#include "platform/drv/drv_stream_internal.h"
#include "tests/support/annexb_clip.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Two paths lead to the same checks: one test hands clip frames straight to a DrvPsStream, another
// sends them as camera RTP through a mixer's network out. In both, the receiving socket's packets
// pass PsRtpCheck, which joins their payloads for PsCheck and then ffprobe. Sender and receiver
// share one thread, so a listener has to exist before the board connects, and TCP has to be
// drained between sends. The remaining tests call the packer, the RTP splitter and the stream's
// error handling directly, with sizes chosen at their limits.
constexpr uint32_t kSsrc = 100000001;
constexpr int kFrames = 50; /* 2 s at 25 frames/s, a key frame every 25 */

void WriteAll(const std::string &strPath, const std::vector<uint8_t> &vec)
{
    std::ofstream ofs(strPath, std::ios::binary);
    ofs.write(reinterpret_cast<const char *>(vec.data()), static_cast<std::streamsize>(vec.size()));
}

// Failures here are EXPECTs, so the output is still returned and the caller's comparison shows
// what ffprobe printed as well.
std::string Probe(const std::string &strFile, const std::string &strDir)
{
    const PsProbeRun st = PsProbe(strFile, strDir, 60000);
    EXPECT_TRUE(st.bDone);
    EXPECT_EQ(st.s32Code, 0) << st.strErr;
    return st.strOut;
}

class PsTest : public AbClipTest<kFrames> {};

// Takes the port in host byte order. The rest of the storage is zeroed, and port 0 lets the kernel
// choose when the address is bound.
sockaddr_storage Loopback(uint16_t u16Port)
{
    sockaddr_storage st{};
    auto *p = reinterpret_cast<sockaddr_in *>(&st);
    p->sin_family = AF_INET;
    p->sin_port = htons(u16Port);
    p->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return st;
}

// Returns a socket the caller must close. It binds to port 0 and reads the chosen port back, so
// tests never collide on a fixed number.
int Bound(int s32Type, uint16_t *pu16Port)
{
    const int s32Fd = socket(AF_INET, s32Type | SOCK_CLOEXEC, 0);
    sockaddr_storage st = Loopback(0);
    // Asks for 8 MiB because the UDP cases read nothing until the whole clip is sent: until then
    // all datagrams wait in this buffer, and any that do not fit are lost. The kernel may grant
    // less than is asked.
    const int s32Buf = 8 << 20;
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    EXPECT_EQ(bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(sockaddr_in)), 0);
    // getsockname takes the size of the storage and overwrites it with the size of the address, so
    // it must be set before the call.
    socklen_t ul = sizeof(st);
    getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul);
    *pu16Port = ntohs(reinterpret_cast<sockaddr_in *>(&st)->sin_port);
    return s32Fd;
}

/* Everything readable on a socket now (TCP: until the peer's bytes stop
 * for u32Ms). */
void ReadReady(int s32Fd, std::vector<uint8_t> *pvec, uint32_t u32Ms)
{
    uint8_t au8[65536];
    for (;;) {
        // The wait starts anew for each chunk, so u32Ms limits the silence between chunks and not
        // the whole call. With 0 the loop takes what is queued and returns at once.
        pollfd st = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (poll(&st, 1, static_cast<int>(u32Ms)) <= 0)
            return;
        const ssize_t s = recv(s32Fd, au8, sizeof(au8), 0);
        // Zero means the peer closed its end. Such a socket stays readable for poll, so without
        // this return the loop would spin forever.
        if (s <= 0)
            return;
        pvec->insert(pvec->end(), au8, au8 + s);
    }
}

/* What the peer got: UDP datagrams one packet each, a TCP stream read on
 * until it rests and split at its RFC 4571 lengths. */
void TakePackets(int s32Peer, bool bUdp, std::vector<uint8_t> *pvecWire, std::vector<PsRtpPacket> *pvecPkts)
{
    if (bUdp) {
        // Larger than any UDP payload, so a datagram is never cut short by recv.
        uint8_t au8[65536];
        // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop instead
        // of blocking the test.
        for (ssize_t n; (n = recv(s32Peer, au8, sizeof(au8), MSG_DONTWAIT)) > 0;) {
            PsRtpPacket st;
            // A failed ASSERT leaves only this helper. The callers therefore wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_TRUE(PsRtpParse(au8, static_cast<size_t>(n), &st));
            pvecPkts->push_back(std::move(st));
        }
    } else {
        // Adds to the bytes already gathered while sending. The split runs on the whole stream
        // afterwards, since a read may end in the middle of a length or a packet.
        ReadReady(s32Peer, pvecWire, 200);
        *pvecPkts = PsRfc4571Split(*pvecWire);
    }
}

struct TransCase {
    const char *pszName;
    uint32_t u32Trans;
};
const TransCase g_astTrans[] = {
    {"udp", DRV_PS_TRANS_UDP},
    {"tcp_active", DRV_PS_TRANS_TCP_ACTIVE},
    {"tcp_passive", DRV_PS_TRANS_TCP_PASSIVE},
};

/* Every clip over every transport: the packets keep the RTP rules, the
 * joined payloads pass the byte check and ffprobe finds every frame at the
 * clip's size. */
TEST_F(PsTest, EveryCodecOverEveryTransportPassesProbeAndByteCheck)
{
    for (const Clip &c : *s_pClips) {
        for (const TransCase &t : g_astTrans) {
            SCOPED_TRACE(std::string(c.pszName) + " " + t.pszName);
            DrvPsStream stStream;
            stStream.stPacker.s32Codec = c.s32Codec;
            stStream.u32Ssrc = kSsrc;
            uint16_t u16Port = 0;
            int s32Peer = -1, s32Listen = -1;
            if (t.u32Trans == DRV_PS_TRANS_UDP) {
                s32Peer = Bound(SOCK_DGRAM, &u16Port);
                ASSERT_EQ(stStream.Open(t.u32Trans, Loopback(u16Port), 0), BP_OK);
            } else if (t.u32Trans == DRV_PS_TRANS_TCP_ACTIVE) {
                // The board is the connecting side here, so the listener must be up before Open.
                // The kernel completes the connection from the backlog, which lets accept run
                // afterwards on the same thread.
                s32Listen = Bound(SOCK_STREAM, &u16Port);
                ASSERT_EQ(listen(s32Listen, 1), 0);
                ASSERT_EQ(stStream.Open(t.u32Trans, Loopback(u16Port), 0), BP_OK);
                s32Peer = accept(s32Listen, nullptr, nullptr);
            } else {
                // The board listens here and the test connects, so the remote port may be 0; the
                // port to connect to is known only from LocalPort after Open.
                ASSERT_EQ(stStream.Open(t.u32Trans, Loopback(0), 0), BP_OK);
                ASSERT_NE(stStream.LocalPort(), 0);
                s32Peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_storage st = Loopback(stStream.LocalPort());
                ASSERT_EQ(connect(s32Peer, reinterpret_cast<sockaddr *>(&st), sizeof(sockaddr_in)), 0);
            }
            ASSERT_GE(s32Peer, 0);
            std::vector<uint8_t> vecWire;
            for (size_t i = 0; i < c.vecAus.size(); i++) {
                // Stamps step by 3600, which is one frame at 25 frames/s on the 90 kHz clock:
                // frame 0 has 0, frame 1 has 3600 and frame 49 has 176400.
                ASSERT_TRUE(stStream.SendVideo(c.vecAus[i].vecData.data(), c.vecAus[i].vecData.size(),
                                               c.vecAus[i].bKey, static_cast<uint32_t>(i * 3600)));
                // Nobody else reads the peer socket. Without draining it after each frame the TCP
                // buffers could fill up and leave the stream with ever more pending bytes.
                if (t.u32Trans != DRV_PS_TRANS_UDP)
                    ReadReady(s32Peer, &vecWire, 0);
            }
            // Reading comes before flushing: the read makes room in the socket buffers, and only
            // then can the flush move the remaining bytes on.
            while (stStream.Pending() != 0) {
                ReadReady(s32Peer, &vecWire, 0);
                ASSERT_TRUE(stStream.FlushPending());
            }
            std::vector<PsRtpPacket> vecPkts;
            ASSERT_NO_FATAL_FAILURE(TakePackets(s32Peer, t.u32Trans == DRV_PS_TRANS_UDP, &vecWire, &vecPkts));
            close(s32Peer);
            if (s32Listen >= 0)
                close(s32Listen);
            // Compares what arrived with the sender's own count, so a datagram lost on the way
            // shows here and not as a puzzling stream error further down.
            ASSERT_EQ(vecPkts.size(), stStream.u64Packets);
            std::vector<uint8_t> vecPs;
            // The check returns its error as text, empty when all rules hold, and fills vecPs with
            // the joined payloads that the next steps examine.
            ASSERT_EQ(PsRtpCheck(vecPkts, kSsrc, &vecPs), "");
            size_t ulMarkers = 0;
            for (const PsRtpPacket &p : vecPkts)
                ulMarkers += p.bMarker ? 1 : 0;
            // The marker closes a frame, so 50 frames must give exactly 50 markers however many
            // packets each frame took.
            EXPECT_EQ(ulMarkers, static_cast<size_t>(kFrames));
            const PsCheckResult r = PsCheck(vecPs);
            ASSERT_EQ(r.strError, "");
            EXPECT_EQ(r.ulVideoFrames, static_cast<size_t>(kFrames));
            // With a key frame every 25, frames 0 and 25 are the key frames. Each brings one
            // program stream map, hence two of both.
            EXPECT_EQ(r.ulKeyFrames, 2u);
            EXPECT_EQ(r.ulMaps, 2u);
            // 0x24 is the MPEG stream type of H.265 and 0x1B that of H.264.
            EXPECT_EQ(r.u8VideoType, c.s32Codec == DRV_CODEC_H265 ? 0x24 : 0x1B);
            /* The elementary stream comes out byte for byte. */
            std::vector<uint8_t> vecEs;
            for (const Au &a : c.vecAus)
                vecEs.insert(vecEs.end(), a.vecData.begin(), a.vecData.end());
            EXPECT_TRUE(r.vecVideoEs == vecEs);
            const std::string strFile = s_pRoot->Dir() + "/out_" + c.pszName + "_" + t.pszName + ".ps";
            WriteAll(strFile, vecPs);
            EXPECT_EQ(Probe(strFile, s_pRoot->Dir()),
                      std::string(c.pszName) + ",320,240," + std::to_string(kFrames) + "\n");
        }
    }
}

/* A camera's RTP of one access unit (RFC 6184 / 7798: single NAL units,
 * fragmentation units above 1400 bytes), each packet '$'-framed on
 * channel 0 as a camera connection carries it. The delimiter goes first in
 * the clips, so the unit's last NAL unit carries the marker. */
void CameraRtp(const Au &a, int s32Codec, uint32_t u32Ts, uint16_t *pu16Seq, std::string *pstrOut)
{
    // Begin and end offset of each NAL unit within the access unit, start codes left out.
    std::vector<std::pair<size_t, size_t>> vecNals;
    const std::vector<uint8_t> &v = a.vecData;
    for (size_t i = 0; i + 3 <= v.size(); i++) {
        if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1) {
            // A new start code ends the unit before it, and one more zero in front belongs to a
            // four-byte start code. In 00 00 00 01 09 F0 00 00 00 01 65 the second match is at 7,
            // so the first unit ends at 6 and spans 4 to 6. The look back at i - 1 is in range
            // because an earlier unit exists.
            if (!vecNals.empty())
                vecNals.back().second = i - (v[i - 1] == 0 ? 1 : 0);
            vecNals.push_back({i + 3, v.size()});
            i += 2;
        }
    }
    auto Put = [&](const std::vector<uint8_t> &vecPay, bool bMarker) {
        // The two length bytes are big-endian and count the 12-byte RTP header too: a payload of
        // 1400 gives 1412, sent as 05 84.
        std::string str = {'$', 0, static_cast<char>((12 + vecPay.size()) >> 8),
                           static_cast<char>((12 + vecPay.size()) & 0xFF)};
        // The SSRC bytes 1, 2, 3, 4 differ from kSsrc, so an output that merely passed the
        // camera's SSRC on would fail PsRtpCheck.
        const uint8_t au8Head[12] = {0x80, static_cast<uint8_t>((bMarker ? 0x80 : 0) | 96),
                                     static_cast<uint8_t>(*pu16Seq >> 8), static_cast<uint8_t>(*pu16Seq),
                                     static_cast<uint8_t>(u32Ts >> 24), static_cast<uint8_t>(u32Ts >> 16),
                                     static_cast<uint8_t>(u32Ts >> 8), static_cast<uint8_t>(u32Ts), 1, 2, 3, 4};
        (*pu16Seq)++;
        str.append(reinterpret_cast<const char *>(au8Head), 12);
        str.append(reinterpret_cast<const char *>(vecPay.data()), vecPay.size());
        pstrOut->append(str);
    };
    for (size_t k = 0; k < vecNals.size(); k++) {
        const uint8_t *p = v.data() + vecNals[k].first;
        const size_t n = vecNals[k].second - vecNals[k].first;
        const bool bLastNal = k + 1 == vecNals.size();
        /* Payloaders leave access unit delimiters out. */
        const int s32Type = s32Codec == DRV_CODEC_H265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        if (s32Type == (s32Codec == DRV_CODEC_H265 ? 35 : 9))
            continue;
        if (n <= 1400) {
            Put(std::vector<uint8_t>(p, p + n), bLastNal);
            continue;
        }
        const bool bH265 = s32Codec == DRV_CODEC_H265;
        // The NAL unit header is not sent as payload; its fields travel in the fragment headers
        // built below, so the copy starts behind it.
        const size_t ulSkip = bH265 ? 2 : 1;
        // An H.264 unit of 3000 bytes goes out as 1300, 1300 and 399 bytes, with ulPos at 1, 1301
        // and 2601. Units reaching this loop exceed 1400 bytes, so there are at least two
        // fragments and the start and end bits never meet in one.
        for (size_t ulPos = ulSkip; ulPos < n;) {
            const size_t ulChunk = std::min<size_t>(1300, n - ulPos);
            const bool bFirst = ulPos == ulSkip, bLast = ulPos + ulChunk == n;
            std::vector<uint8_t> vecPay;
            if (bH265) {
                // Type 49 replaces the NAL type in the first byte, and the real type moves to the
                // third. A slice header 26 01 becomes 62 01, followed by 93 for the first
                // fragment, 13 for a middle one and 53 for the last.
                vecPay = {static_cast<uint8_t>((p[0] & 0x81) | (49 << 1)), p[1],
                          static_cast<uint8_t>(((p[0] >> 1) & 0x3F) | (bFirst ? 0x80 : 0) | (bLast ? 0x40 : 0))};
            } else {
                // The top three bits of the header stay and type 28 takes the place of the real
                // one: 65 becomes 7C, followed by 85 at the start, 05 in the middle and 45 at the
                // end.
                vecPay = {static_cast<uint8_t>((p[0] & 0xE0) | 28),
                          static_cast<uint8_t>((p[0] & 0x1F) | (bFirst ? 0x80 : 0) | (bLast ? 0x40 : 0))};
            }
            vecPay.insert(vecPay.end(), p + ulPos, p + ulPos + ulChunk);
            // Only the last fragment of the last NAL unit ends the access unit; a marker on any
            // other would split the frame.
            Put(vecPay, bLast && bLastNal);
            ulPos += ulChunk;
        }
    }
}

/* A GB/T 28181 out of the board: the camera's RTP of a mixer comes out as
 * PS with the SSRC of 184, by UDP or RFC 4571 TCP (link mode 1 passive,
 * else active), from the first key frame on. */
TEST_F(PsTest, GbOutPacksTheMixersCameraStream)
{
    const uint8_t au8Chl[DRV_SD_SLOT_NUM] = {0, 1, 2, 3};
    struct Case {
        const char *pszName;
        uint32_t u32Transport, u32LinkMode;
    };
    const Case astCases[] = {
        {"udp", 0, 0},
        {"tcp active", 1, 0},
        {"tcp passive", 1, 1},
    };
    uint64_t u64Mixer = 9100;
    for (const Clip &c : *s_pClips) {
        for (const Case &k : astCases) {
            SCOPED_TRACE(std::string(c.pszName) + " " + k.pszName);
            // A new mixer id per case, so nothing kept under the id of the case before can feed
            // this one.
            u64Mixer++;
            uint16_t u16Port = 0;
            int s32Peer = -1, s32Listen = -1;
            if (k.u32Transport == 0)
                s32Peer = Bound(SOCK_DGRAM, &u16Port);
            else if (k.u32LinkMode != 1) {
                s32Listen = Bound(SOCK_STREAM, &u16Port);
                ASSERT_EQ(listen(s32Listen, 1), 0);
            } else {
                u16Port = 9; /* a passive out never uses it */
            }
            DRV_SD_NODE_S stNode{};
            stNode.u64MixerId = u64Mixer;
            stNode.u32One = 1;
            snprintf(stNode.szNodeId, sizeof(stNode.szNodeId), "%u", 77u);
            stNode.u32Transport = k.u32Transport;
            stNode.stRemote.u16Family = BP_ADDR_FAMILY_IPV4;
            // Port and address are stored in network byte order: the port in the first two bytes
            // of au8Reserved, the IPv4 address in the first four of au8Addr.
            const uint16_t u16Net = htons(u16Port);
            memcpy(stNode.stRemote.au8Reserved, &u16Net, 2);
            const in_addr_t ulLo = htonl(INADDR_LOOPBACK);
            memcpy(stNode.stRemote.au8Addr, &ulLo, 4);
            stNode.u32LinkMode = k.u32LinkMode;
            stNode.au32OutParam[0] = stNode.au32OutParam[1] = 0xFFFFFFFFu;
            stNode.u32Kind = DRV_SD_NODE_KIND_NET_OUT;
            stNode.s32Sock = -1;
            stNode.u32GbMark = 1;
            stNode.u32GbSsrc = kSsrc;
            // The same struct goes to setup, start and release. The driver also writes to it: the
            // passive case below reads the local port out of stLocal.
            ASSERT_EQ(DRV_SDCtl(DRV_SD_SETUP_NODE, &stNode, sizeof(stNode)), BP_OK);
            ASSERT_EQ(DRV_SDCtl(DRV_SD_START_NODE, &stNode, sizeof(stNode)), BP_OK);
            if (s32Listen >= 0) {
                s32Peer = accept(s32Listen, nullptr, nullptr);
            } else if (k.u32Transport == 1) {
                uint16_t u16Local;
                memcpy(&u16Local, stNode.stLocal.au8Reserved, 2);
                ASSERT_NE(u16Local, 0);
                s32Peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_storage st = Loopback(ntohs(u16Local));
                ASSERT_EQ(connect(s32Peer, reinterpret_cast<sockaddr *>(&st), sizeof(sockaddr_in)), 0);
            }
            ASSERT_GE(s32Peer, 0);
            /* Start inside the first GOP: what comes before the second key
             * frame is not sent. */
            const size_t ulFirst = 5;
            // Declared outside the loop so the sequence numbers run on from one access unit to the
            // next, as in a real camera stream.
            uint16_t u16Seq = 1000;
            std::vector<uint8_t> vecWire;
            for (size_t i = ulFirst; i < c.vecAus.size(); i++) {
                std::string strBuf;
                CameraRtp(c.vecAus[i], c.s32Codec, static_cast<uint32_t>(i * 3600), &u16Seq, &strBuf);
                DrvSdSplitStream(strBuf, u64Mixer, au8Chl);
                // Each buffer holds whole '$' frames only, so the splitter must consume it to the
                // last byte.
                ASSERT_TRUE(strBuf.empty());
                if (k.u32Transport == 1)
                    ReadReady(s32Peer, &vecWire, 0);
            }
            std::vector<PsRtpPacket> vecPkts;
            // The packets are collected before the node is released, while its connection is still
            // up.
            ASSERT_NO_FATAL_FAILURE(TakePackets(s32Peer, k.u32Transport == 0, &vecWire, &vecPkts));
            EXPECT_EQ(DRV_SDCtl(DRV_SD_RELEASE_NODE, &stNode, sizeof(stNode)), BP_OK);
            close(s32Peer);
            if (s32Listen >= 0)
                close(s32Listen);
            std::vector<uint8_t> vecPs;
            ASSERT_EQ(PsRtpCheck(vecPkts, kSsrc, &vecPs), "");
            const PsCheckResult r = PsCheck(vecPs);
            ASSERT_EQ(r.strError, "");
            EXPECT_EQ(r.ulVideoFrames, static_cast<size_t>(kFrames - 25));
            EXPECT_EQ(r.ulKeyFrames, 1u);
            // The name carries no transport, so each transport of a clip overwrites the file of
            // the one before; it is probed before that happens.
            const std::string strFile = s_pRoot->Dir() + "/gbout_" + c.pszName + ".ps";
            WriteAll(strFile, vecPs);
            EXPECT_EQ(Probe(strFile, s_pRoot->Dir()),
                      std::string(c.pszName) + ",320,240," + std::to_string(kFrames - 25) + "\n");
        }
    }
    DRV_SDResetAll();
}

/* libavformat's program stream muxers on the same frames fail the byte
 * check ("mpeg": MPEG-1 packs; "vob": no stream map, H.264 in 0xE2): the
 * check tells them from the board's output. */
TEST_F(PsTest, LibavformatOutputFailsTheByteCheck)
{
    struct Case {
        const char *pszFormat;
        const char *pszError;
    };
    const Case astCases[] = {
        {"mpeg", "not an MPEG-2 pack header at byte 0"},
        {"vob", "stream id 0xE2"},
    };
    const std::string strIn = s_pRoot->Dir() + "/clip.h264";
    for (const Case &k : astCases) {
        SCOPED_TRACE(k.pszFormat);
        const std::string strOut = s_pRoot->Dir() + "/lavf." + k.pszFormat;
        // The stream is copied without encoding, so only the container differs from what the board
        // would write for these frames.
        TestProcess p({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "h264", "-i", strIn, "-c", "copy", "-f",
                       k.pszFormat, strOut},
                      s_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(s32Code, 0) << p.Stderr();
        // A stream that passes has an empty error text, in which nothing is found, so an accepted
        // file fails this line too.
        EXPECT_NE(PsCheck(ReadAll(strOut)).strError.find(k.pszError), std::string::npos);
    }
}

/* Units larger than one PES: split into PES packets of at most 65535
 * bytes, the PTS on the first only; audio goes in 0xC0 behind its own pack
 * header and the map names its type. */
TEST(PsPacker, LargeUnitsSplitAndAudioIsMapped)
{
    struct Case {
        const char *pszName;
        size_t ulLen;
        size_t ulPes;
    };
    // 300000 bytes need five packets because four of at most 65535 bytes hold only 262140.
    const Case astCases[] = {
        {"fits one PES", DRV_PS_PES_MAX, 1},
        {"one byte over", DRV_PS_PES_MAX + 1, 2},
        {"300 kB key frame", 300000, 5},
    };
    for (const Case &k : astCases) {
        SCOPED_TRACE(k.pszName);
        std::vector<uint8_t> vecAu = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65};
        // Brings the whole unit, head included, to exactly ulLen bytes. The filler has no zero
        // bytes, so it cannot form a start code by chance.
        vecAu.resize(k.ulLen, 0x5A);
        DrvPsPacker stPacker;
        // Set before the key frame is packed, because the map that has to name the audio type goes
        // out with that frame.
        stPacker.u8AudioType = DRV_PS_TYPE_G711A;
        std::vector<uint8_t> vecPs;
        // The time stamp is the largest that fits the 33 bits of a PTS, so every bit of the field
        // is in use.
        stPacker.PackVideo(vecAu.data(), vecAu.size(), true, 0x1FFFFFFFFull, &vecPs);
        const std::vector<uint8_t> vecAudio(160, 0xD5);
        stPacker.PackAudio(vecAudio.data(), vecAudio.size(), 3600, &vecPs);
        const PsCheckResult r = PsCheck(vecPs);
        ASSERT_EQ(r.strError, "");
        EXPECT_EQ(r.ulVideoFrames, 1u);
        EXPECT_EQ(r.ulAudioFrames, 1u);
        EXPECT_EQ(r.ulPacks, 2u);
        EXPECT_TRUE(r.vecVideoEs == vecAu);
        size_t ulPes = 0, ulWithPts = 0;
        for (size_t i = 0; i + 8 < vecPs.size(); i++) {
            if (vecPs[i] == 0 && vecPs[i + 1] == 0 && vecPs[i + 2] == 1 && vecPs[i + 3] == 0xE0) {
                ulPes++;
                ulWithPts += (vecPs[i + 7] & 0x80) != 0 ? 1 : 0;
                // Jumps over the payload so that its bytes are not taken for packet headers. Six
                // header bytes precede what the length counts: a packet at 0 with length 100 ends
                // at 106, reached by adding 105 here and 1 in the loop.
                i += 5 + ((static_cast<size_t>(vecPs[i + 4]) << 8) | vecPs[i + 5]);
            }
        }
        EXPECT_EQ(ulPes, k.ulPes);
        EXPECT_EQ(ulWithPts, 1u);
        /* The map lists 0x90 for 0xC0 beside the video. */
        const uint8_t au8Entry[] = {0x90, 0xC0, 0x00, 0x00};
        // In an entry the stream type comes first, then the stream id, then a two-byte descriptor
        // length, here zero.
        EXPECT_NE(std::search(vecPs.begin(), vecPs.end(), au8Entry, au8Entry + 4), vecPs.end());
    }
}

// 0x0376E6E7 is the published check value of CRC-32/MPEG-2, which starts from all ones, works from
// the top bit and has no final inversion. The more common zlib CRC-32 gives another result for the
// same nine characters.
TEST(PsPacker, MpegCrcOfTheCheckString)
{
    const char *psz = "123456789";
    EXPECT_EQ(DRV_TsCrc32(reinterpret_cast<const uint8_t *>(psz), 9), 0x0376E6E7u);
}

/* RTP of one unit: every packet within 1400 bytes, the marker on the last
 * only, one stamp, sequence running on across units. */
TEST(PsPacker, RtpSplitsAtTheLimit)
{
    // A packet carries 1388 payload bytes, 1400 less the 12-byte RTP header. So 1388 fits one
    // packet and 1389 needs two, 2776 fits two and 2777 needs three, and 100000 needs 73.
    const size_t aulSizes[] = {1, 1388, 1389, 2776, 2777, 100000};
    // Starts just below the 16-bit limit: the first two units take 65534 and 65535, and the third
    // begins at 0.
    uint16_t u16Seq = 65534;
    for (size_t ulSize : aulSizes) {
        SCOPED_TRACE(ulSize);
        const std::vector<uint8_t> vecPs(ulSize, 0x11);
        std::vector<PsRtpPacket> vecPkts;
        // Copied before the call, which advances u16Seq; the first packet must carry the number
        // the unit before left off at.
        const uint16_t u16First = u16Seq;
        ASSERT_TRUE(DRV_PsToRtp(vecPs, 7200, kSsrc, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
            PsRtpPacket st;
            // An EXPECT, since ASSERT returns without a value and this callback has to return a
            // bool.
            EXPECT_TRUE(PsRtpParse(pu8, ulLen, &st));
            vecPkts.push_back(std::move(st));
            return true;
        }));
        EXPECT_EQ(vecPkts.size(), (ulSize + 1387) / 1388);
        EXPECT_EQ(vecPkts.front().u16Seq, u16First);
        std::vector<uint8_t> vecJoined;
        EXPECT_EQ(PsRtpCheck(vecPkts, kSsrc, &vecJoined), "");
        EXPECT_TRUE(vecJoined == vecPs);
        for (size_t i = 0; i + 1 < vecPkts.size(); i++)
            EXPECT_FALSE(vecPkts[i].bMarker);
        EXPECT_EQ(vecPkts.back().u32Ts, 7200u);
    }
}

/* Transport errors: a refused TCP connect breaks the stream (no more
 * sends); a bad address or mode is refused at open; UDP without a
 * listener keeps going. */
TEST(PsStream, TransportFailures)
{
    uint16_t u16Port = 0;
    const int s32Fd = Bound(SOCK_STREAM, &u16Port); /* bound, not listening: refuses */
    const uint8_t au8Au[] = {0, 0, 0, 1, 0x65, 0x88};
    {
        /* Loopback refuses at once: at the open, or at the first send. */
        DrvPsStream st;
        const uint32_t u32Ret = st.Open(DRV_PS_TRANS_TCP_ACTIVE, Loopback(u16Port), 0);
        if (u32Ret == BP_OK) {
            EXPECT_FALSE(st.SendVideo(au8Au, sizeof(au8Au), true, 0));
            EXPECT_TRUE(st.Broken());
            // A second send must fail as well: once broken, the stream does not recover by itself.
            EXPECT_FALSE(st.SendVideo(au8Au, sizeof(au8Au), true, 0));
        } else {
            EXPECT_EQ(u32Ret, BP_E_FAILED);
        }
    }
    close(s32Fd);
    {
        DrvPsStream st;
        // Port 0 is refused for a UDP target, though the passive TCP case above opens with it,
        // since there the peer comes to the board.
        EXPECT_EQ(st.Open(DRV_PS_TRANS_UDP, Loopback(0), 0), BP_E_PARAM);
        DrvPsStream st2;
        // The address is valid here, so only the unknown mode can be the reason for the refusal.
        EXPECT_EQ(st2.Open(7, Loopback(5000), 0), BP_E_PARAM);
        DrvPsStream st3;
        sockaddr_storage stNone{};
        EXPECT_EQ(st3.Open(DRV_PS_TRANS_UDP, stNone, 0), BP_E_PARAM);
    }
    {
        uint16_t u16Free = 0;
        // Binding and closing at once yields a port that was free a moment ago, where nobody
        // listens.
        close(Bound(SOCK_DGRAM, &u16Free));
        DrvPsStream st;
        ASSERT_EQ(st.Open(DRV_PS_TRANS_UDP, Loopback(u16Free), 0), BP_OK);
        // Several sends, because the system may report an unreachable UDP port only on a call
        // after the one that caused it.
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(st.SendVideo(au8Au, sizeof(au8Au), true, 0));
    }
}

} // namespace
