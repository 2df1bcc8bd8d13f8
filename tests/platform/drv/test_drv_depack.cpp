/* RTP depacketiser against streams whose units never end: the unit and the
 * fragment stay under DRV_RTP_UNIT_MAX, the partial unit is dropped and
 * counted, and the next key unit comes out whole. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"

namespace {

constexpr size_t kChunk = 1400; /* payload of one packet, as a camera sends */

std::vector<uint8_t> Rtp(uint32_t u32Ts, bool bMarker, const std::vector<uint8_t> &vecPayload)
{
    static uint16_t s_u16Seq = 0;
    const uint8_t au8Head[12] = {0x80, static_cast<uint8_t>((bMarker ? 0x80 : 0) | 96),
                                 static_cast<uint8_t>(s_u16Seq >> 8), static_cast<uint8_t>(s_u16Seq),
                                 static_cast<uint8_t>(u32Ts >> 24), static_cast<uint8_t>(u32Ts >> 16),
                                 static_cast<uint8_t>(u32Ts >> 8), static_cast<uint8_t>(u32Ts),
                                 0, 0, 0, 1};
    s_u16Seq++;
    /* sized once: GCC 12 at -O2 and above misreads an insert after a
     * 12-byte initializer list as a copy past its end */
    std::vector<uint8_t> vec(sizeof(au8Head) + vecPayload.size());
    memcpy(vec.data(), au8Head, sizeof(au8Head));
    std::copy(vecPayload.begin(), vecPayload.end(), vec.begin() + sizeof(au8Head));
    return vec;
}

/* The stream of one codec as its packets are made. */
struct Codec {
    int s32Codec;
    std::vector<uint8_t> vecKeyNal;  /* header of a key slice NAL unit */
    std::vector<uint8_t> vecInterNal; /* header of a non-key slice */
    /* fragment header of a key slice: start / end bits given */
    std::function<std::vector<uint8_t>(bool bStart, bool bEnd)> fnFu;
};

const Codec g_stH264 = {DRV_CODEC_H264, {0x65}, {0x41}, [](bool bStart, bool bEnd) {
                            return std::vector<uint8_t>{0x7C, static_cast<uint8_t>((bStart ? 0x80 : 0) |
                                                                                   (bEnd ? 0x40 : 0) | 5)};
                        }};
const Codec g_stH265 = {DRV_CODEC_H265, {0x26, 0x01}, {0x02, 0x01}, [](bool bStart, bool bEnd) {
                            return std::vector<uint8_t>{0x62, 0x01, static_cast<uint8_t>((bStart ? 0x80 : 0) |
                                                                                         (bEnd ? 0x40 : 0) | 19)};
                        }};

std::vector<uint8_t> Body(const std::vector<uint8_t> &vecHead, size_t ulLen, uint8_t u8Fill)
{
    std::vector<uint8_t> vec = vecHead;
    vec.resize(vecHead.size() + ulLen, u8Fill);
    return vec;
}

class DepackTest : public ::testing::Test {
protected:
    void Feed(const std::vector<uint8_t> &vecPkt)
    {
        m_dep.Take(vecPkt, [this](DRV_RTP_AU_S &&stAu) { m_vecOut.push_back(std::move(stAu)); });
    }
    /* A key unit of ulSlice slice bytes sent as fragments ending with the
     * marker: the unit that must come out whole. */
    void KeyUnitInFragments(const Codec &stCodec, uint32_t u32Ts, size_t ulSlice)
    {
        for (size_t ulOff = 0; ulOff < ulSlice; ulOff += kChunk) {
            const bool bLast = ulOff + kChunk >= ulSlice;
            Feed(Rtp(u32Ts, bLast, Body(stCodec.fnFu(ulOff == 0, bLast), std::min(kChunk, ulSlice - ulOff), 0xAB)));
        }
    }
    /* Annex B size of a key unit of one NAL unit whose slice has ulSlice bytes. */
    static size_t KeyUnitBytes(const Codec &stCodec, size_t ulSlice) { return 4 + stCodec.vecKeyNal.size() + ulSlice; }

    DrvRtpDepack m_dep;
    std::vector<DRV_RTP_AU_S> m_vecOut;
};

/* Each case sends more than the cap of one unit that never ends, then a
 * unit that does. */
struct EndlessCase {
    const char *pszName;
    const Codec *pstCodec;
    bool bFragments; /* fragments without an end bit, else whole NAL units under one time stamp, no marker */
};

const EndlessCase g_astEndless[] = {
    {"h264_fu_a_never_ends", &g_stH264, true},
    {"h264_one_time_stamp_without_marker", &g_stH264, false},
    {"h265_fu_never_ends", &g_stH265, true},
    {"h265_one_time_stamp_without_marker", &g_stH265, false},
};

TEST_F(DepackTest, EndlessUnitIsDroppedAndTheNextKeyUnitComesOutWhole)
{
    for (const EndlessCase &stCase : g_astEndless) {
        SCOPED_TRACE(stCase.pszName);
        m_dep = DrvRtpDepack{};
        m_dep.s32Codec = stCase.pstCodec->s32Codec;
        m_vecOut.clear();
        const Codec &stCodec = *stCase.pstCodec;
        const size_t ulPackets = DRV_RTP_UNIT_MAX / kChunk * 2; /* two caps' worth */
        for (size_t i = 0; i < ulPackets; i++) {
            if (stCase.bFragments)
                Feed(Rtp(1000, false, Body(stCodec.fnFu(i == 0, false), kChunk, 0x11)));
            else
                Feed(Rtp(1000, false, Body(i == 0 ? stCodec.vecKeyNal : stCodec.vecInterNal, kChunk, 0x11)));
        }
        EXPECT_TRUE(m_vecOut.empty());
        EXPECT_EQ(m_dep.u64Dropped, 1u); /* one unit, dropped once: its rest is skipped */

        /* a unit that is not a key unit lacks its reference: held back */
        Feed(Rtp(4000, true, Body(stCodec.vecInterNal, 500, 0x22)));
        EXPECT_TRUE(m_vecOut.empty());
        /* output resumes at the next key unit, taken from its start fragment */
        Feed(Rtp(7000, false, Body(stCodec.fnFu(false, false), kChunk, 0x33))); /* a middle without its start */
        KeyUnitInFragments(stCodec, 7000, 5000);
        ASSERT_EQ(m_vecOut.size(), 1u);
        EXPECT_EQ(m_vecOut[0].u32Ts, 7000u);
        EXPECT_TRUE(m_vecOut[0].bKey);
        EXPECT_EQ(m_vecOut[0].vecData.size(), KeyUnitBytes(stCodec, 5000));
        /* then everything flows again */
        Feed(Rtp(10000, true, Body(stCodec.vecInterNal, 500, 0x44)));
        ASSERT_EQ(m_vecOut.size(), 2u);
        EXPECT_FALSE(m_vecOut[1].bKey);
        EXPECT_EQ(m_dep.u64Dropped, 1u);
    }
}

/* The cap is the largest unit that is kept: a key unit of exactly that
 * size comes out, one byte more is dropped. */
TEST_F(DepackTest, UnitOfTheCapIsKeptAndOneByteMoreIsDropped)
{
    for (const Codec *pstCodec : {&g_stH264, &g_stH265}) {
        SCOPED_TRACE(pstCodec->s32Codec);
        m_dep = DrvRtpDepack{};
        m_dep.s32Codec = pstCodec->s32Codec;
        m_vecOut.clear();
        const size_t ulSlice = DRV_RTP_UNIT_MAX - KeyUnitBytes(*pstCodec, 0);
        KeyUnitInFragments(*pstCodec, 100, ulSlice);
        ASSERT_EQ(m_vecOut.size(), 1u);
        EXPECT_EQ(m_vecOut[0].vecData.size(), static_cast<size_t>(DRV_RTP_UNIT_MAX));
        KeyUnitInFragments(*pstCodec, 200, ulSlice + 1);
        EXPECT_EQ(m_vecOut.size(), 1u);
        EXPECT_EQ(m_dep.u64Dropped, 1u);
        KeyUnitInFragments(*pstCodec, 300, 100);
        ASSERT_EQ(m_vecOut.size(), 2u);
        EXPECT_EQ(m_vecOut[1].u32Ts, 300u);
    }
}

/* Parameter sets a camera described picture set first come out in the
 * order a decoder takes them (sequence before picture), for both codecs:
 * what the store writes before a key frame and the board puts in GB
 * streams decodes from the first picture on. */
TEST(DepackParams, OutOfBandSetsLoadInDecodingOrder)
{
    struct Case {
        const char *pszName;
        std::vector<uint8_t> vecA, vecB;
        uint8_t u8First;
    };
    const Case astCases[] = {
        {"H.264, PPS given first", {0x68, 0xCE, 0x38, 0x80}, {0x67, 0x42, 0xC0, 0x1E}, 0x67},
        {"H.264, SPS given first", {0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE, 0x38, 0x80}, 0x67},
        {"H.265, PPS given first", {0x44, 0x01, 0xC1, 0x72}, {0x42, 0x01, 0x01, 0x01}, 0x42},
    };
    uint64_t u64Mixer = 7700;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        DRV_SD_MEDIA_INFO_S st{};
        st.u64MixerId = ++u64Mixer;
        memcpy(st.au8ParamA, c.vecA.data(), c.vecA.size());
        memcpy(st.au8ParamB, c.vecB.data(), c.vecB.size());
        st.u32LenA = static_cast<uint32_t>(c.vecA.size());
        st.u32LenB = static_cast<uint32_t>(c.vecB.size());
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SET_MEDIA_INFO, &st, sizeof(st)));
        DrvRtpDepack stDep;
        stDep.LoadParams(u64Mixer);
        ASSERT_EQ(2u, stDep.vecParams.size());
        EXPECT_EQ(c.u8First, stDep.vecParams[0][0]);
    }
    DRV_SDResetAll();
}

} // namespace

/* Which packets tell a key frame (the newest one the outs keep for a
 * client that starts): IDR / IRAP slices and the sequence sets, whole, in
 * an aggregation or as a start fragment; the codec known or told from the
 * NAL unit header. */
TEST(DepackKey, KeyFramePacketsAreTold)
{
    struct Case {
        const char *pszName;
        int s32Codec;
        std::vector<uint8_t> vecPayload;
        bool bKey;
    };
    const Case astCases[] = {
        {"H.264 IDR", DRV_CODEC_H264, {0x65, 0x88}, true},
        {"H.264 SPS", DRV_CODEC_H264, {0x67, 0x42}, true},
        {"H.264 PPS alone", DRV_CODEC_H264, {0x68, 0xce}, false},
        {"H.264 P slice", DRV_CODEC_H264, {0x41, 0x9a}, false},
        {"H.264 SEI", DRV_CODEC_H264, {0x06, 0x05}, false},
        {"H.264 STAP-A with SPS second", DRV_CODEC_H264, {0x18, 0, 2, 0x09, 0xf0, 0, 2, 0x67, 0x42}, true},
        {"H.264 STAP-A of delimiter and SEI", DRV_CODEC_H264, {0x18, 0, 2, 0x09, 0xf0, 0, 2, 0x06, 0x05}, false},
        {"H.264 STAP-A with a size past its end", DRV_CODEC_H264, {0x18, 0, 9, 0x67, 0x42}, false},
        {"H.264 FU-A IDR start", DRV_CODEC_H264, {0x7c, 0x85, 0x88}, true},
        {"H.264 FU-A IDR middle", DRV_CODEC_H264, {0x7c, 0x05, 0x88}, false},
        {"H.264 FU-A P start", DRV_CODEC_H264, {0x5c, 0x81, 0x9a}, false},
        {"H.265 IDR_W_RADL", DRV_CODEC_H265, {0x26, 0x01, 0xaf}, true},
        {"H.265 CRA", DRV_CODEC_H265, {0x2a, 0x01, 0xaf}, true},
        {"H.265 VPS", DRV_CODEC_H265, {0x40, 0x01, 0x0c}, true},
        {"H.265 PPS alone", DRV_CODEC_H265, {0x44, 0x01, 0xc1}, false},
        {"H.265 trailing slice", DRV_CODEC_H265, {0x02, 0x01, 0xd0}, false},
        {"H.265 AP with SPS", DRV_CODEC_H265, {0x60, 0x01, 0, 2, 0x42, 0x01}, true},
        {"H.265 FU IDR start", DRV_CODEC_H265, {0x62, 0x01, 0x93, 0xaf}, true},
        {"H.265 FU IDR end", DRV_CODEC_H265, {0x62, 0x01, 0x53, 0xaf}, false},
        {"unknown codec, H.264 SPS", DRV_CODEC_NONE, {0x67, 0x42}, true},
        {"unknown codec, H.265 IDR", DRV_CODEC_NONE, {0x26, 0x01, 0xaf}, true},
        {"unknown codec, H.264 P", DRV_CODEC_NONE, {0x41, 0x9a}, false},
        {"payload of one byte", DRV_CODEC_H264, {0x65}, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::vector<uint8_t> vecPkt = Rtp(90000, false, stCase.vecPayload);
        EXPECT_EQ(DRV_RtpCarriesKey(stCase.s32Codec, vecPkt.data(), vecPkt.size()), stCase.bKey);
    }
    const uint8_t au8Short[8] = {0x80, 96};
    EXPECT_FALSE(DRV_RtpCarriesKey(DRV_CODEC_H264, au8Short, sizeof(au8Short)));
}
