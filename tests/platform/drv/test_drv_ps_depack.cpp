/* The board's PS-over-RTP depacketiser: against its own packer's output
 * (each codec, map on every key frame, late or never, packets lost) and
 * against program streams ffmpeg writes. Clips come from ffmpeg's test
 * source, encoded once per suite. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_ps_depack.h"
#include "platform/drv/drv_rtp_depack.h"
#include "tests/media/media_udp.h"
#include "tests/support/fake_module.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

namespace {

constexpr int kFrames = 50; /* key frames at 0 and 25 */
constexpr uint32_t kSsrc = 7;

using Nals = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> ReadFile(const std::string &strPath)
{
    std::ifstream ifs(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>()};
}

/* The NAL units of an Annex B run, without start codes or trailing zeros. */
Nals SplitNals(const std::vector<uint8_t> &vec)
{
    Nals vecOut;
    size_t i = 0;
    auto Start = [&](size_t k) { return vec[k] == 0 && vec[k + 1] == 0 && vec[k + 2] == 1; };
    while (i + 3 <= vec.size() && !Start(i))
        i++;
    while (i + 3 <= vec.size()) {
        size_t j = i + 3;
        while (j + 3 <= vec.size() && !Start(j))
            j++;
        if (j + 3 > vec.size())
            j = vec.size();
        size_t e = j;
        while (e > i + 3 && vec[e - 1] == 0)
            e--;
        if (e > i + 3)
            vecOut.emplace_back(vec.begin() + static_cast<long>(i + 3), vec.begin() + static_cast<long>(e));
        i = j;
    }
    return vecOut;
}

struct Frame {
    Nals vecNals;
    std::vector<uint8_t> vecAu;
    bool bKey = false;
};

struct Clip {
    int s32Codec;
    const char *pszEncoder;
    const char *pszFormat;
    std::vector<uint8_t> vecRaw;
    std::vector<Frame> vecFrames;
};

/* Frames of a clip made with access unit delimiters. */
std::vector<Frame> SplitFrames(const std::vector<uint8_t> &vecRaw, int s32Codec)
{
    std::vector<Frame> vecOut;
    for (std::vector<uint8_t> &vecNal : SplitNals(vecRaw)) {
        const int s32Type = s32Codec == DRV_CODEC_H265 ? (vecNal[0] >> 1) & 0x3F : vecNal[0] & 0x1F;
        if (s32Type == (s32Codec == DRV_CODEC_H265 ? 35 : 9))
            vecOut.emplace_back();
        if (vecOut.empty())
            continue;
        vecOut.back().bKey |= s32Codec == DRV_CODEC_H265 ? (s32Type >= 16 && s32Type <= 21) : s32Type == 5;
        vecOut.back().vecAu.insert(vecOut.back().vecAu.end(), {0, 0, 0, 1});
        vecOut.back().vecAu.insert(vecOut.back().vecAu.end(), vecNal.begin(), vecNal.end());
        vecOut.back().vecNals.push_back(std::move(vecNal));
    }
    return vecOut;
}

/* Removes every program stream map from a PS unit. */
void StripMaps(std::vector<uint8_t> *pvec)
{
    std::vector<uint8_t> &vec = *pvec;
    for (size_t i = 0; i + 6 <= vec.size(); i++) {
        if (vec[i] == 0 && vec[i + 1] == 0 && vec[i + 2] == 1 && vec[i + 3] == 0xBC) {
            const size_t ulLen = 6 + ((static_cast<size_t>(vec[i + 4]) << 8) | vec[i + 5]);
            vec.erase(vec.begin() + static_cast<long>(i), vec.begin() + static_cast<long>(i + ulLen));
        }
    }
}

struct Out {
    std::vector<DRV_RTP_AU_S> vecAus;
    uint64_t u64Dropped = 0;
    int s32Codec = DRV_CODEC_NONE;
};

class PsDepackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = new TestRoot();
        s_pClips = new std::vector<Clip>{
            {DRV_CODEC_H264, "libx264", "h264", {}, {}},
            {DRV_CODEC_H265, "libx265", "hevc", {}, {}},
        };
        for (Clip &c : *s_pClips) {
            const std::string strOut = s_pRoot->Dir() + "/clip." + c.pszFormat;
            TestProcess p({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=25", "-frames:v", std::to_string(kFrames), "-c:v", c.pszEncoder,
                           "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-bsf:v",
                           std::string(c.s32Codec == DRV_CODEC_H265 ? "hevc" : "h264") + "_metadata=aud=insert",
                           "-f", c.pszFormat, strOut},
                          s_pRoot->Dir(), {"X265_LOG=none"});
            int s32Code = -1;
            ASSERT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
            ASSERT_EQ(s32Code, 0) << p.Stderr();
            c.vecRaw = ReadFile(strOut);
            c.vecFrames = SplitFrames(c.vecRaw, c.s32Codec);
            ASSERT_EQ(c.vecFrames.size(), static_cast<size_t>(kFrames));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_pClips;
        delete s_pRoot;
        s_pClips = nullptr;
        s_pRoot = nullptr;
    }

    /* The clip through the board's packer into RTP (maps dropped from the
     * first u32MapFrom frames, the packet numbered u32Lose lost) and back
     * through the depacketiser as a mixer's reader has it. */
    static Out RoundTrip(const Clip &c, int s32Offer, size_t ulMapFrom, size_t ulLose)
    {
        DrvPsPacker stPacker;
        stPacker.s32Codec = c.s32Codec;
        DrvRtpDepack stDep;
        stDep.s32Codec = s32Offer;
        Out stOut;
        uint16_t u16Seq = 65500; /* wraps on the way */
        size_t ulPkt = 0;
        for (size_t f = 0; f < c.vecFrames.size(); f++) {
            const Frame &fr = c.vecFrames[f];
            std::vector<uint8_t> vecPs;
            stPacker.PackVideo(fr.vecAu.data(), fr.vecAu.size(), fr.bKey, 3600 * f, &vecPs);
            if (f < ulMapFrom)
                StripMaps(&vecPs);
            (void)DRV_PsToRtp(vecPs, static_cast<uint32_t>(3600 * f), kSsrc, &u16Seq,
                              [&](const uint8_t *pu8, size_t ulLen) {
                                  if (ulPkt++ != ulLose)
                                      stDep.Take(std::vector<uint8_t>(pu8, pu8 + ulLen),
                                                 [&](DRV_RTP_AU_S &&st) { stOut.vecAus.push_back(std::move(st)); });
                                  return true;
                              });
        }
        stOut.u64Dropped = stDep.u64Dropped;
        stOut.s32Codec = stDep.s32Codec;
        return stOut;
    }

    static TestRoot *s_pRoot;
    static std::vector<Clip> *s_pClips;
};
TestRoot *PsDepackTest::s_pRoot = nullptr;
std::vector<Clip> *PsDepackTest::s_pClips = nullptr;

/* Every frame comes back whole with its stamp and key flag, whether the
 * codec comes from a map on each key frame, a map arriving late, the
 * offer alone, or the frames' own parameter sets. */
TEST_F(PsDepackTest, PackerOutputComesBackFrameByFrame)
{
    struct Case {
        const char *pszName;
        bool bOffer;       /* the offer names the codec */
        size_t ulMapFrom;  /* maps only from this frame on */
    };
    const Case astCases[] = {
        {"map on every key frame", false, 0},
        {"map from the second key frame, codec offered", true, 25},
        {"map from the second key frame, codec from the NAL units", false, 25},
        {"no map at all", false, kFrames},
    };
    for (const Clip &c : *s_pClips) {
        for (const Case &k : astCases) {
            SCOPED_TRACE(std::string(c.pszFormat) + ": " + k.pszName);
            const Out st = RoundTrip(c, k.bOffer ? c.s32Codec : DRV_CODEC_NONE, k.ulMapFrom, SIZE_MAX);
            EXPECT_EQ(st.s32Codec, c.s32Codec);
            EXPECT_EQ(st.u64Dropped, 0u);
            ASSERT_EQ(st.vecAus.size(), static_cast<size_t>(kFrames));
            for (size_t f = 0; f < st.vecAus.size(); f++) {
                SCOPED_TRACE(f);
                EXPECT_EQ(st.vecAus[f].u32Ts, 3600 * f);
                EXPECT_EQ(st.vecAus[f].bKey, c.vecFrames[f].bKey);
                EXPECT_EQ(st.vecAus[f].bSps, c.vecFrames[f].bKey);
                EXPECT_TRUE(st.vecAus[f].vecData == c.vecFrames[f].vecAu);
            }
        }
    }
}

/* A lost packet loses its frame and the frames that depend on it: output
 * resumes at the next key frame, the loss counted once. */
TEST_F(PsDepackTest, LostPacketResumesAtTheNextKeyFrame)
{
    const Clip &c = s_pClips->front();
    /* The key frame is several packets long: lose its third one. */
    const Out st = RoundTrip(c, DRV_CODEC_NONE, 0, 2);
    EXPECT_EQ(st.u64Dropped, 1u);
    ASSERT_EQ(st.vecAus.size(), static_cast<size_t>(kFrames - 25));
    EXPECT_TRUE(st.vecAus.front().bKey);
    EXPECT_EQ(st.vecAus.front().u32Ts, 3600u * 25);
    EXPECT_TRUE(st.vecAus.front().vecData == c.vecFrames[25].vecAu);
}

/* Program streams written by ffmpeg (MPEG-1 packs for "mpeg", MPEG-2 packs,
 * padding and private streams for "vob"/"dvd", whose PES packets cut the
 * frames anywhere), fed as one stamp in RTP-sized pieces: the video
 * elementary stream comes back unit for unit. */
TEST_F(PsDepackTest, FfmpegProgramStreamsGiveBackTheElementaryStream)
{
    const Clip &c = s_pClips->front();
    const Nals vecWant = SplitNals(c.vecRaw);
    for (const char *pszFormat : {"mpeg", "vob", "dvd"}) {
        SCOPED_TRACE(pszFormat);
        const std::string strOut = s_pRoot->Dir() + "/lavf." + pszFormat;
        TestProcess p({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "h264", "-i", s_pRoot->Dir() + "/clip.h264",
                       "-c", "copy", "-f", pszFormat, strOut},
                      s_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(s32Code, 0) << p.Stderr();
        const std::vector<uint8_t> vecPs = ReadFile(strOut);
        ASSERT_FALSE(vecPs.empty());
        DrvPsDepack stDep;
        std::vector<uint8_t> vecEs;
        auto Sink = [&](DRV_RTP_AU_S &&st) { vecEs.insert(vecEs.end(), st.vecData.begin(), st.vecData.end()); };
        for (size_t i = 0; i < vecPs.size(); i += 1388)
            stDep.TakePs(vecPs.data() + i, std::min<size_t>(1388, vecPs.size() - i), 0, false, Sink);
        stDep.Flush(Sink);
        EXPECT_EQ(stDep.s32Codec, DRV_CODEC_H264);
        EXPECT_EQ(stDep.u64Dropped, 0u);
        EXPECT_TRUE(SplitNals(vecEs) == vecWant) << SplitNals(vecEs).size() << " of " << vecWant.size();
    }
}

/* A free even UDP port pair opened as a mixer's stream-in (the camera's
 * way in); 0 when none could be had. */
uint16_t OpenStreamIn(uint64_t u64Mixer)
{
    for (int i = 0; i < 50; i++) {
        const uint16_t u16Try = MdFreeUdpPort();
        if (u16Try != 0 && DRV_SDMixerOpenUdp(u64Mixer, u16Try) == 0)
            return u16Try;
    }
    return 0;
}

/* A camera's program stream over UDP into a mixer's stream-in pair: the
 * packets the mixer keeps (as the recording store takes them) depack into
 * the camera's frames. The board's own PS sender plays the camera. */
TEST_F(PsDepackTest, CameraStreamIntoAMixerDepacksThere)
{
    constexpr uint64_t kMixer = 0x5059;
    const uint16_t u16Port = OpenStreamIn(kMixer);
    ASSERT_NE(u16Port, 0);
    const Clip &c = s_pClips->front();
    sockaddr_storage stPeer{};
    auto *pstIn = reinterpret_cast<sockaddr_in *>(&stPeer);
    pstIn->sin_family = AF_INET;
    pstIn->sin_port = htons(u16Port);
    pstIn->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint64_t u64Packets = 0;
    /* read as the store reads it: a mixer nobody reads keeps only its
     * newest moments, and a loaded machine may take longer than that */
    std::vector<DRV_SD_PACKET_S> vecKept;
    ASSERT_EQ(DRV_SDTapTake(kMixer, &vecKept, SIZE_MAX), 0u);
    {
        DrvPsStream stCam;
        stCam.stPacker.s32Codec = c.s32Codec;
        stCam.u32Ssrc = kSsrc;
        ASSERT_EQ(stCam.Open(DRV_PS_TRANS_UDP, stPeer, 0), 0u);
        for (size_t f = 0; f < c.vecFrames.size(); f++) {
            ASSERT_TRUE(stCam.SendVideo(c.vecFrames[f].vecAu.data(), c.vecFrames[f].vecAu.size(), c.vecFrames[f].bKey,
                                        static_cast<uint32_t>(3600 * f)));
            /* the mixer's reader keeps up one frame at a time (no loss on loopback) */
            DRV_SD_MIXER_STATS_S st{};
            ASSERT_TRUE(WaitUntil([&] {
                return DRV_SDMixerGetStats(kMixer, &st) && st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets == stCam.u64Packets;
            }));
            (void)DRV_SDTapTake(kMixer, &vecKept, SIZE_MAX);
        }
        u64Packets = stCam.u64Packets;
    }
    EXPECT_EQ(vecKept.size(), u64Packets);
    DrvRtpDepack stDep;
    std::vector<DRV_RTP_AU_S> vecAus;
    for (const DRV_SD_PACKET_S &st : vecKept) {
        if (st.u32Slot == DRV_SD_SLOT_VIDEO_RTP)
            stDep.Take(st.vecData, [&](DRV_RTP_AU_S &&stAu) { vecAus.push_back(std::move(stAu)); });
    }
    EXPECT_EQ(DRV_SDMixerDelete(kMixer), 0u);
    EXPECT_EQ(stDep.s32Codec, c.s32Codec);
    ASSERT_EQ(vecAus.size(), c.vecFrames.size());
    for (size_t f = 0; f < vecAus.size(); f++) {
        EXPECT_TRUE(vecAus[f].vecData == c.vecFrames[f].vecAu) << f;
        EXPECT_EQ(vecAus[f].bKey, c.vecFrames[f].bKey) << f;
    }
}

std::string Base64(const uint8_t *pu8, size_t ulLen)
{
    static const char s_acAbc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string str;
    for (size_t i = 0; i < ulLen; i += 3) {
        const uint32_t u32 = (static_cast<uint32_t>(pu8[i]) << 16) | (i + 1 < ulLen ? pu8[i + 1] << 8 : 0) |
                             (i + 2 < ulLen ? pu8[i + 2] : 0);
        str += s_acAbc[(u32 >> 18) & 63];
        str += s_acAbc[(u32 >> 12) & 63];
        str += i + 1 < ulLen ? s_acAbc[(u32 >> 6) & 63] : '=';
        str += i + 2 < ulLen ? s_acAbc[u32 & 63] : '=';
    }
    return str;
}

DRV_SD_NODE_S NodeBlock(uint64_t u64Mixer, uint32_t u32Id, uint32_t u32Kind)
{
    DRV_SD_NODE_S st{};
    st.u64MixerId = u64Mixer;
    st.u32One = 1;
    snprintf(st.szNodeId, sizeof(st.szNodeId), "%u", u32Id);
    st.au32OutParam[0] = st.au32OutParam[1] = 0xFFFFFFFFu;
    st.u32Kind = u32Kind;
    st.s32Sock = -1;
    return st;
}

/* A camera that sends PS (a GB/T 28181 camera) into a mixer with a client's
 * UDP live out: the client gets the codec's own RTP, which ffprobe reads
 * through the SDP the client side makes of the stream's description (the
 * payload type and parameter sets a client is told) as h264 / hevc at the
 * camera's size; also when the camera's stream map comes only with the
 * second key frame, and when only the camera's first key frame carries
 * parameter sets (the outs give the later ones the sets seen: H.265 has
 * none in its SDP). The camera's first key frame comes before the client
 * listens; then the clip plays again from its start. */
TEST_F(PsDepackTest, ClientLiveOutOfAPsCameraIsTheCodecsOwnRtp)
{
    struct Case {
        const char *pszName;
        size_t ulMapFrom;  /* maps only from this frame of the second run on */
        bool bBareKeys;    /* the second run's key frames carry no parameter sets */
    };
    const Case astCases[] = {
        {"map on every key frame", 0, false},
        {"map from the second key frame", 25, false},
        {"parameter sets in the first key frame only", 0, true},
    };
    uint64_t u64Mixer = 0x5060;
    for (const Clip &c : *s_pClips) {
        for (const Case &k : astCases) {
            SCOPED_TRACE(std::string(c.pszFormat) + ": " + k.pszName);
            u64Mixer++;
            const uint16_t u16In = OpenStreamIn(u64Mixer);
            ASSERT_NE(u16In, 0);
            /* As a GB camera's setup answer leaves it: no parameter sets,
             * payload type 0. */
            DRV_SD_MEDIA_INFO_S stInfo{};
            stInfo.u64MixerId = u64Mixer;
            ASSERT_EQ(DRV_SDCtl(DRV_SD_SET_MEDIA_INFO, &stInfo, sizeof(stInfo)), BP_OK);
            DRV_SD_NODE_S stLocal = NodeBlock(u64Mixer, 1, 2);
            const uint32_t u32Code = 0x01000000u | static_cast<uint32_t>(u64Mixer & 0xFFFF);
            memcpy(&stLocal.stLocal, &u32Code, 4);
            ASSERT_EQ(DRV_SDCtl(DRV_SD_SETUP_NODE, &stLocal, sizeof(stLocal)), BP_OK);
            const uint16_t u16Client = MdFreeUdpPort();
            ASSERT_NE(u16Client, 0);
            DRV_SD_NODE_S stOut = NodeBlock(u64Mixer, 2, DRV_SD_NODE_KIND_NET_OUT);
            stOut.stRemote.u16Family = BP_ADDR_FAMILY_IPV4;
            const uint16_t u16Net = htons(u16Client);
            memcpy(stOut.stRemote.au8Reserved, &u16Net, 2);
            const in_addr_t ulLo = htonl(INADDR_LOOPBACK);
            memcpy(stOut.stRemote.au8Addr, &ulLo, 4);
            ASSERT_EQ(DRV_SDCtl(DRV_SD_SETUP_NODE, &stOut, sizeof(stOut)), BP_OK);
            ASSERT_EQ(DRV_SDCtl(DRV_SD_START_NODE, &stOut, sizeof(stOut)), BP_OK);

            const int s32Cam = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in stMixer{};
            stMixer.sin_family = AF_INET;
            stMixer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            stMixer.sin_port = htons(u16In);
            DrvPsPacker stPacker;
            stPacker.s32Codec = c.s32Codec;
            uint16_t u16Seq = 65000;
            uint64_t u64Sent = 0;
            auto Send = [&](size_t f, uint32_t u32Ts, bool bMap, bool bBare = false) {
                std::vector<uint8_t> vecAu;
                for (const auto &vecNal : c.vecFrames[f].vecNals) {
                    const int s32Type = c.s32Codec == DRV_CODEC_H265 ? (vecNal[0] >> 1) & 0x3F : vecNal[0] & 0x1F;
                    const bool bParam = c.s32Codec == DRV_CODEC_H265 ? s32Type >= 32 && s32Type <= 34
                                                                     : s32Type == 7 || s32Type == 8;
                    if (bBare && bParam)
                        continue;
                    vecAu.insert(vecAu.end(), {0, 0, 0, 1});
                    vecAu.insert(vecAu.end(), vecNal.begin(), vecNal.end());
                }
                std::vector<uint8_t> vecPs;
                stPacker.PackVideo(vecAu.data(), vecAu.size(), c.vecFrames[f].bKey, u32Ts, &vecPs);
                if (!bMap)
                    StripMaps(&vecPs);
                (void)DRV_PsToRtp(vecPs, u32Ts, kSsrc, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
                    u64Sent++;
                    return sendto(s32Cam, pu8, ulLen, 0, reinterpret_cast<sockaddr *>(&stMixer), sizeof(stMixer)) ==
                           static_cast<ssize_t>(ulLen);
                });
                /* the mixer's reader keeps up one frame at a time */
                DRV_SD_MIXER_STATS_S st{};
                return WaitUntil([&] {
                    return DRV_SDMixerGetStats(u64Mixer, &st) &&
                           st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets == u64Sent;
                });
            };
            /* The first key frame, its map late or not: the stream's
             * description comes from it. */
            ASSERT_TRUE(Send(0, 0, k.ulMapFrom == 0));
            std::vector<uint8_t> vecA(1024), vecB(1024);
            DRV_MEDIA_DESCRIBE_S stDesc{};
            stDesc.u32NodeCode = u32Code;
            stDesc.u32Size = 68;
            stDesc.pu8ParamA = vecA.data();
            stDesc.pu8ParamB = vecB.data();
            ASSERT_EQ(DRV_MediaProc(DRV_MEDIA_DESCRIBE, &stDesc, sizeof(stDesc)), BP_OK);
            EXPECT_EQ(stDesc.u32VideoEncode, c.s32Codec == DRV_CODEC_H265 ? 3u : 2u);
            EXPECT_EQ(stDesc.u8VideoPt, 96);
            const Nals &vecKeyNals = c.vecFrames[0].vecNals;
            const int s32Sps = c.s32Codec == DRV_CODEC_H265 ? 33 : 7, s32Pps = c.s32Codec == DRV_CODEC_H265 ? 34 : 8;
            for (const auto &vecNal : vecKeyNals) {
                const int s32Type = c.s32Codec == DRV_CODEC_H265 ? (vecNal[0] >> 1) & 0x3F : vecNal[0] & 0x1F;
                if (s32Type == s32Sps) {
                    EXPECT_TRUE(std::vector<uint8_t>(vecB.begin(), vecB.begin() + stDesc.u32LenB) == vecNal);
                } else if (s32Type == s32Pps) {
                    EXPECT_TRUE(std::vector<uint8_t>(vecA.begin(), vecA.begin() + stDesc.u32LenA) == vecNal);
                }
            }

            /* The client's SDP as the client side writes one for an RTSP
             * camera of the codec. */
            const std::string strSdp = s_pRoot->Dir() + "/client.sdp";
            {
                const unsigned uPt = stDesc.u8VideoPt;
                std::ofstream ofs(strSdp);
                ofs << "v=0\r\no=- 0 1 IN IP4 127.0.0.1\r\ns=live\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    << "m=video " << u16Client << " RTP/AVP " << uPt << "\r\n"
                    << "a=rtpmap:" << uPt << (c.s32Codec == DRV_CODEC_H265 ? " H265" : " H264") << "/90000\r\n";
                if (c.s32Codec == DRV_CODEC_H264) {
                    char szPlid[8];
                    snprintf(szPlid, sizeof(szPlid), "%02X%02X%02X", vecB[1], vecB[2], vecB[3]);
                    ofs << "a=fmtp:" << uPt << " packetization-mode=1;profile-level-id=" << szPlid
                        << ";sprop-parameter-sets=" << Base64(vecB.data(), stDesc.u32LenB) << ","
                        << Base64(vecA.data(), stDesc.u32LenA) << "\r\n";
                }
            }
            TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                                 strSdp, "-select_streams", "v", "-show_entries", "stream=codec_name:frame=width,height",
                                 "-of", "csv=p=0", "-read_intervals", "%+#12"},
                                s_pRoot->Dir());
            /* a loaded machine may take seconds to start a process */
            ASSERT_TRUE(stProbe.WaitFor([&] { return MdRtpPairTaken(u16Client); }, kTestProcessWaitMs))
                << "ffprobe does not listen: " << stProbe.Stderr();
            for (size_t f = 0; f < c.vecFrames.size(); f++)
                ASSERT_TRUE(Send(f, static_cast<uint32_t>(3600 * (f + 1)), f >= k.ulMapFrom, k.bBareKeys)) << f;
            close(s32Cam);
            int s32Code = -1;
            EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code)) << stProbe.Stderr();
            EXPECT_EQ(s32Code, 0) << stProbe.Stderr();
            const std::string strOut = stProbe.Stdout();
            EXPECT_NE(strOut.find(c.pszFormat), std::string::npos) << strOut;
            size_t ulFrames = 0;
            std::stringstream ss(strOut);
            for (std::string strLine; std::getline(ss, strLine);)
                ulFrames += strLine.rfind("320,240", 0) == 0 ? 1 : 0;
            EXPECT_EQ(ulFrames, 12u) << strOut << stProbe.Stderr();
            EXPECT_EQ(DRV_SDCtl(DRV_SD_RELEASE_NODE, &stOut, sizeof(stOut)), BP_OK);
            EXPECT_EQ(DRV_SDCtl(DRV_SD_RELEASE_NODE, &stLocal, sizeof(stLocal)), BP_OK);
            EXPECT_EQ(DRV_SDMixerDelete(u64Mixer), 0u);
        }
    }
}

/* Hostile input: a map with a broken CRC is ignored (the offer's codec
 * stays), bytes that are no start code lose the frame in hand, a cut or
 * poked unit yields at most its one frame (and no sanitizer report), and a
 * frame past the size cap is dropped instead of growing. */
TEST(PsDepack, HostileStreams)
{
    DrvPsPacker stPacker;
    const std::vector<uint8_t> vecKey = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    const std::vector<uint8_t> vecP = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
    std::vector<DRV_RTP_AU_S> vecAus;
    auto Sink = [&](DRV_RTP_AU_S &&st) { vecAus.push_back(std::move(st)); };
    {
        SCOPED_TRACE("bad map CRC");
        std::vector<uint8_t> vecPs;
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 0, &vecPs);
        stPacker.s32Codec = DRV_CODEC_H265; /* a map naming H.265 ... */
        std::vector<uint8_t> vecLie;
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 0, &vecLie);
        stPacker.s32Codec = DRV_CODEC_H264;
        for (size_t i = 0; i + 4 < vecLie.size(); i++) {
            if (vecLie[i] == 0 && vecLie[i + 1] == 0 && vecLie[i + 2] == 1 && vecLie[i + 3] == 0xBC) {
                const size_t ulEnd = i + 6 + ((static_cast<size_t>(vecLie[i + 4]) << 8) | vecLie[i + 5]);
                vecLie[ulEnd - 1] ^= 0xFF; /* ... whose CRC fails */
            }
        }
        DrvPsDepack st;
        st.s32Codec = DRV_CODEC_H264;
        st.TakePs(vecLie.data(), vecLie.size(), 0, true, Sink);
        EXPECT_EQ(st.u64BadMaps, 1u);
        EXPECT_EQ(st.s32Codec, DRV_CODEC_H264);
        ASSERT_EQ(vecAus.size(), 1u);
        EXPECT_TRUE(vecAus[0].bKey);
    }
    {
        SCOPED_TRACE("garbage inside a frame");
        vecAus.clear();
        DrvPsDepack st;
        std::vector<uint8_t> vecPs;
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 0, &vecPs);
        st.TakePs(vecPs.data(), vecPs.size(), 0, true, Sink);
        vecPs.clear();
        stPacker.PackVideo(vecP.data(), vecP.size(), false, 3600, &vecPs);
        const std::vector<uint8_t> vecJunk = {0x12, 0x34, 0x56};
        st.TakePs(vecJunk.data(), vecJunk.size(), 3600, false, Sink);
        st.TakePs(vecPs.data(), vecPs.size(), 3600, true, Sink); /* lost with the junk */
        vecPs.clear();
        stPacker.PackVideo(vecP.data(), vecP.size(), false, 7200, &vecPs);
        st.TakePs(vecPs.data(), vecPs.size(), 7200, true, Sink); /* its reference is gone */
        vecPs.clear();
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 10800, &vecPs);
        st.TakePs(vecPs.data(), vecPs.size(), 10800, true, Sink);
        ASSERT_EQ(vecAus.size(), 2u);
        EXPECT_EQ(vecAus[1].u32Ts, 10800u);
        EXPECT_EQ(st.u64Dropped, 1u);
    }
    {
        SCOPED_TRACE("every truncation and every poked byte of a key frame's unit");
        std::vector<uint8_t> vecPs;
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 0, &vecPs);
        for (size_t ulCut = 0; ulCut < vecPs.size(); ulCut++) {
            DrvPsDepack st;
            vecAus.clear();
            st.TakePs(vecPs.data(), ulCut, 0, true, Sink);
            /* a cut unit never yields more than the frame it held */
            ASSERT_LE(vecAus.size(), 1u) << ulCut;
            if (!vecAus.empty()) {
                EXPECT_LE(vecAus[0].vecData.size(), vecKey.size()) << ulCut;
            }
        }
        for (size_t i = 0; i < vecPs.size(); i++) {
            for (const uint8_t u8 : {uint8_t{0x00}, uint8_t{0xFF}}) {
                std::vector<uint8_t> vecPoked = vecPs;
                vecPoked[i] = u8;
                DrvPsDepack st;
                vecAus.clear();
                st.TakePs(vecPoked.data(), vecPoked.size(), 0, true, Sink);
                ASSERT_LE(vecAus.size(), 1u) << i;
                if (!vecAus.empty()) {
                    EXPECT_LE(vecAus[0].vecData.size(), vecPoked.size()) << i;
                }
            }
        }
    }
    {
        SCOPED_TRACE("frame past the cap");
        vecAus.clear();
        DrvPsDepack st;
        st.s32Codec = DRV_CODEC_H264;
        std::vector<uint8_t> vecBig = vecKey;
        vecBig.resize(DRV_RTP_UNIT_MAX + 1000, 0x5A);
        std::vector<uint8_t> vecPs;
        stPacker.PackVideo(vecBig.data(), vecBig.size(), true, 0, &vecPs);
        st.TakePs(vecPs.data(), vecPs.size(), 0, true, Sink);
        EXPECT_TRUE(vecAus.empty());
        EXPECT_EQ(st.u64Dropped, 1u);
        vecPs.clear();
        stPacker.PackVideo(vecKey.data(), vecKey.size(), true, 3600, &vecPs);
        st.TakePs(vecPs.data(), vecPs.size(), 3600, true, Sink);
        EXPECT_EQ(vecAus.size(), 1u);
    }
}

} // namespace
