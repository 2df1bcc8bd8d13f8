/* A GB/T 28181 camera's media as the board receives it, from a peer made
 * apart from the board: the test camera's PS-over-RTP mode (H.264 through
 * GStreamer's program-stream muxer, H.265 through the board's packer, its
 * RTP cut by the camera itself). The packets are checked as they arrive,
 * the program stream byte by byte on its first packets, and the board's
 * depacketiser's frames must make an elementary stream ffprobe reads at
 * the size asked. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drv/drv_ps_depack.h"
#include "platform/drv/drv_rtp_depack.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

constexpr uint32_t kFrames = 30; /* 1.2 s at 25 frames/s: key frames at 0 and 25 */

/* A UDP receiver on a free loopback port with room for a whole run. */
class UdpSink {
public:
    UdpSink()
    {
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int s32Buf = 8 << 20;
        (void)setsockopt(m_s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(st);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen));
        m_u16Port = ntohs(st.sin_port);
    }
    ~UdpSink() { close(m_s32Fd); }
    UdpSink(const UdpSink &) = delete;
    UdpSink &operator=(const UdpSink &) = delete;

    uint16_t Port() const { return m_u16Port; }
    /* Datagrams until the sender process ends and the queue is empty. */
    std::vector<std::vector<uint8_t>> Collect(TestProcess *pProc)
    {
        std::vector<std::vector<uint8_t>> vec;
        bool bEnded = false;
        for (int i = 0; i < 600; i++) { /* 30 s at most */
            pollfd stP = {m_s32Fd, POLLIN, 0};
            if (poll(&stP, 1, 50) > 0) {
                uint8_t au8[65536];
                const ssize_t sl = recv(m_s32Fd, au8, sizeof(au8), 0);
                if (sl > 0)
                    vec.emplace_back(au8, au8 + sl);
                continue;
            }
            if (bEnded)
                break;
            bEnded = !pProc->Running();
        }
        return vec;
    }

private:
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
};

/* A program stream, unit by unit: a MPEG-2 pack header first, then system
 * headers, maps and PES packets of the two ids the camera may send; the ids
 * in order (0xBA for each pack). Stops at the end code. */
std::string UnitIds(const std::vector<uint8_t> &vec, size_t ulMaxUnits, std::string *pstrErr)
{
    std::string strIds;
    char ac[8];
    size_t ulPos = 0;
    for (size_t n = 0; n < ulMaxUnits && ulPos + 6 <= vec.size(); n++) {
        if (vec[ulPos] != 0 || vec[ulPos + 1] != 0 || vec[ulPos + 2] != 1) {
            *pstrErr = "no start code at " + std::to_string(ulPos);
            break;
        }
        const uint8_t u8Id = vec[ulPos + 3];
        if (u8Id == 0xB9)
            break;
        snprintf(ac, sizeof(ac), "%02X ", u8Id);
        strIds += ac;
        if (u8Id == 0xBA) {
            if ((vec[ulPos + 4] & 0xC4) != 0x44) {
                *pstrErr = "pack header is not MPEG-2";
                break;
            }
            ulPos += 14 + (vec[ulPos + 13] & 7u);
            continue;
        }
        if (u8Id != 0xBB && u8Id != 0xBC && u8Id != 0xE0 && u8Id != 0xC0) {
            *pstrErr = "stream id " + std::string(ac);
            break;
        }
        if (u8Id == 0xBC && PsCheckCrc(vec.data() + ulPos, 6 + ((static_cast<size_t>(vec[ulPos + 4]) << 8) |
                                                                    vec[ulPos + 5])) != 0) {
            *pstrErr = "stream map CRC";
            break;
        }
        ulPos += 6 + ((static_cast<size_t>(vec[ulPos + 4]) << 8) | vec[ulPos + 5]);
    }
    return strIds;
}

/* Each codec's run, with and without audio: RTP as GB/T 28181 wants it (payload type 96, the SSRC
 * asked, no packet above 1400 bytes, no sequence gap, one stamp per frame
 * 3600 apart with the marker on its last packet); the stream opening with
 * a pack header, system header and map and then a PES, its audio all as
 * 0xC0; every frame back out of the depacketiser, the first a key frame,
 * the codec learnt; ffprobe reads the frames at the size asked. */
TEST(PsCamera, PeerStreamDepacksIntoWhatFfprobeReads)
{
    struct Case {
        const char *pszName;
        bool bH265;
        bool bAudio;
        const char *pszSize;
        int s32Codec;
        const char *pszProbe; /* ffprobe's reading: codec,width,height,frames */
        uint32_t u32Ssrc;
        bool bPackPerFrame;      /* the muxer writes a pack header only now and then */
        /* the first packet's first units, each form it may take: the muxer
         * writes the oldest stamp first, and its live sources stamp their
         * first buffers as their own threads get to them, so either the
         * audio or the video may open its stream; the packer writes a
         * frame's video before the audio riding with it */
        std::vector<std::string> vecFirstIds;
    } const astCases[] = {
        {"h264 through the muxer", false, false, "352x288", DRV_CODEC_H264, "h264,352,288,30", 100000001, false,
         {"BA BB BC E0 "}},
        {"h264 and MP3 through the muxer", false, true, "320x240", DRV_CODEC_H264, "h264,320,240,30", 7, false,
         {"BA BB BC C0 ", "BA BB BC E0 "}},
        {"h265 and G.711 through the board's packer", true, true, "320x240", DRV_CODEC_H265, "hevc,320,240,30",
         4294967295u, true, {"BA BB BC E0 "}},
    };
    TestRoot stRoot;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        UdpSink stSink;
        std::vector<std::string> vecArgs = {TestBinary("tests/support/nvr_gst_rtsp_camera"),
                                            "--ps-rtp",
                                            "127.0.0.1:" + std::to_string(stSink.Port()),
                                            "--ssrc",
                                            std::to_string(c.u32Ssrc),
                                            "--size",
                                            c.pszSize,
                                            "--frames",
                                            std::to_string(kFrames)};
        if (c.bH265)
            vecArgs.emplace_back("--h265");
        if (c.bAudio)
            vecArgs.emplace_back("--audio");
        TestProcess stCam(vecArgs, stRoot.Dir(), {"X265_LOG=none"});
        const std::vector<std::vector<uint8_t>> vecPkts = stSink.Collect(&stCam);
        int s32Code = -1;
        ASSERT_TRUE(stCam.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(0, s32Code) << stCam.Stderr();

        std::vector<PsRtpPacket> vecParsed;
        for (const std::vector<uint8_t> &vec : vecPkts) {
            PsRtpPacket st;
            ASSERT_TRUE(PsRtpParse(vec.data(), vec.size(), &st));
            vecParsed.push_back(std::move(st));
        }
        ASSERT_FALSE(vecParsed.empty());
        std::vector<uint8_t> vecPs;
        EXPECT_EQ("", PsRtpCheck(vecParsed, c.u32Ssrc, &vecPs));
        std::vector<uint32_t> vecStamps;
        for (const PsRtpPacket &st : vecParsed) {
            if (st.bMarker)
                vecStamps.push_back(st.u32Ts);
        }
        ASSERT_EQ(kFrames, vecStamps.size());
        for (size_t i = 1; i < vecStamps.size(); i++)
            EXPECT_EQ(3600u, vecStamps[i] - vecStamps[i - 1]) << i;

        /* the first packet: pack header, system header, map, then the
         * first PES */
        std::string strErr;
        const std::string strIds = UnitIds(vecParsed[0].vecPayload, 4, &strErr);
        EXPECT_EQ("", strErr);
        EXPECT_NE(c.vecFirstIds.end(), std::find(c.vecFirstIds.begin(), c.vecFirstIds.end(), strIds)) << strIds;
        /* the whole stream: known units only, audio where on as 0xC0 */
        strErr.clear();
        const std::string strAllIds = UnitIds(vecPs, vecPs.size(), &strErr);
        EXPECT_EQ("", strErr);
        EXPECT_EQ(c.bAudio, strAllIds.find("C0 ") != std::string::npos);
        /* each frame of the first packets opens with a pack header, or
         * with its video PES where the muxer wrote none */
        for (size_t i = 1; i < vecParsed.size() && i < 40; i++) {
            if (vecParsed[i - 1].bMarker) {
                SCOPED_TRACE(i);
                strErr.clear();
                const std::string strNext = UnitIds(vecParsed[i].vecPayload, 6, &strErr);
                EXPECT_EQ("", strErr) << strNext;
                if (c.bPackPerFrame)
                    EXPECT_EQ(0u, strNext.rfind("BA ", 0)) << strNext;
                else
                    EXPECT_TRUE(strNext.rfind("BA ", 0) == 0 || strNext.rfind("E0 ", 0) == 0) << strNext;
                EXPECT_NE(std::string::npos, strNext.find("E0")) << strNext;
            }
        }
        if (c.bPackPerFrame) {
            /* the board's rules in full: a map before every key frame */
            const PsCheckResult r = PsCheck(vecPs);
            EXPECT_EQ("", r.strError);
            EXPECT_EQ(kFrames, r.ulVideoFrames);
            EXPECT_EQ(2u, r.ulKeyFrames);
            EXPECT_EQ(c.bAudio, r.ulAudioFrames > 0);
        }

        DrvPsDepack stDep;
        std::vector<DRV_RTP_AU_S> vecAus;
        for (const std::vector<uint8_t> &vec : vecPkts)
            stDep.Take(vec, [&](DRV_RTP_AU_S &&st) { vecAus.push_back(std::move(st)); });
        stDep.Flush([&](DRV_RTP_AU_S &&st) { vecAus.push_back(std::move(st)); });
        EXPECT_EQ(c.s32Codec, stDep.s32Codec);
        EXPECT_EQ(0u, stDep.u64Dropped);
        EXPECT_EQ(0u, stDep.u64BadMaps);
        EXPECT_GE(stDep.u64Maps, 1u);
        /* a tone of 40 ms buffers beside 30 frames: some 30 audio PES */
        if (c.bAudio)
            EXPECT_GE(stDep.u64AudioFrames, 20u);
        else
            EXPECT_EQ(0u, stDep.u64AudioFrames);
        ASSERT_EQ(kFrames, vecAus.size());
        EXPECT_TRUE(vecAus[0].bKey);
        EXPECT_TRUE(vecAus[0].bSps);
        std::vector<uint8_t> vecEs;
        for (size_t i = 0; i < vecAus.size(); i++) {
            EXPECT_EQ(vecStamps[i], vecAus[i].u32Ts) << i;
            vecEs.insert(vecEs.end(), vecAus[i].vecData.begin(), vecAus[i].vecData.end());
        }
        const std::string strEs = stRoot.Dir() + "/camera." + (c.bH265 ? "hevc" : "h264");
        {
            std::ofstream ofs(strEs, std::ios::binary);
            ofs.write(reinterpret_cast<const char *>(vecEs.data()), static_cast<std::streamsize>(vecEs.size()));
        }
        TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-f", c.bH265 ? "hevc" : "h264", "-i", strEs,
                             "-count_frames", "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                             "csv=p=0"},
                            stRoot.Dir());
        ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stProbe.Stderr();
        EXPECT_EQ(std::string(c.pszProbe) + "\n", stProbe.Stdout()) << stProbe.Stderr();
    }
}

} // namespace
