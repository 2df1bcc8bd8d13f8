/*
 * The byte check of a GB/T 28181 program stream (RTP payloads joined in
 * sequence order): MPEG-2 pack headers, one before every frame; a stream
 * map (whose CRC holds) naming 0x1B or 0x24 for id 0xE0 before every key
 * frame and before any video; PES ids 0xE0 and 0xC0 only; plus RTP and
 * RFC 4571 helpers that collect such payloads.
 */
#ifndef NVR_TESTS_SUPPORT_PS_CHECK_H
#define NVR_TESTS_SUPPORT_PS_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include "tests/support/test_process.h"

struct PsCheckResult {
    std::string strError; /* empty: the stream passed */
    size_t ulPacks = 0, ulMaps = 0, ulVideoFrames = 0, ulKeyFrames = 0, ulAudioFrames = 0;
    uint8_t u8VideoType = 0;
    std::vector<uint8_t> vecVideoEs; /* the video elementary stream, joined */
};

inline uint32_t PsCheckCrc(const uint8_t *pu8, size_t ulLen)
{
    return av_bswap32(av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0xFFFFFFFFu, pu8, ulLen));
}

/* Whether an Annex B unit holds a key picture of the codec's PSM type. */
inline bool PsCheckHasKey(const uint8_t *pu8, size_t ulLen, uint8_t u8Type)
{
    for (size_t i = 0; i + 3 < ulLen; i++) {
        if (pu8[i] != 0 || pu8[i + 1] != 0 || pu8[i + 2] != 1)
            continue;
        const uint8_t u8Nal = pu8[i + 3];
        if (u8Type == 0x1B && (u8Nal & 0x1F) == 5)
            return true;
        if (u8Type == 0x24 && ((u8Nal >> 1) & 0x3F) >= 16 && ((u8Nal >> 1) & 0x3F) <= 21)
            return true;
    }
    return false;
}

inline PsCheckResult PsCheck(const std::vector<uint8_t> &vec)
{
    PsCheckResult r;
    char acErr[128], acId[32];
    auto Fail = [&](const char *pszWhat, size_t ulPos) {
        snprintf(acErr, sizeof(acErr), "%s at byte %zu", pszWhat, ulPos);
        r.strError = acErr;
        return r;
    };
    bool bPackOpen = false, bMapInPack = false;
    size_t ulPos = 0;
    /* A frame's PES packets after its first carry no PTS: they continue it. */
    while (ulPos < vec.size()) {
        if (ulPos + 6 > vec.size() || vec[ulPos] != 0 || vec[ulPos + 1] != 0 || vec[ulPos + 2] != 1)
            return Fail("no start code", ulPos);
        const uint8_t u8Id = vec[ulPos + 3];
        if (u8Id == 0xBA) {
            if (ulPos + 14 > vec.size() || (vec[ulPos + 4] & 0xC4) != 0x44)
                return Fail("not an MPEG-2 pack header", ulPos);
            r.ulPacks++;
            bPackOpen = true;
            bMapInPack = false;
            ulPos += 14 + (vec[ulPos + 13] & 7);
            continue;
        }
        const size_t ulLen = (static_cast<size_t>(vec[ulPos + 4]) << 8) | vec[ulPos + 5];
        if (ulPos + 6 + ulLen > vec.size())
            return Fail("truncated packet", ulPos);
        const uint8_t *p = vec.data() + ulPos + 6;
        if (u8Id == 0xBB) {
            ulPos += 6 + ulLen;
            continue;
        }
        if (u8Id == 0xBC) {
            if (ulLen < 14 || PsCheckCrc(vec.data() + ulPos, 6 + ulLen) != 0)
                return Fail("stream map with a bad length or CRC", ulPos);
            const size_t ulInfo = (static_cast<size_t>(p[2]) << 8) | p[3];
            if (6 + ulInfo > ulLen)
                return Fail("stream map info past its end", ulPos);
            const size_t ulMap = (static_cast<size_t>(p[4 + ulInfo]) << 8) | p[5 + ulInfo];
            const uint8_t *pMap = p + 6 + ulInfo;
            if (6 + ulInfo + ulMap + 4 > ulLen)
                return Fail("stream map entries past its end", ulPos);
            for (size_t k = 0; k + 4 <= ulMap;) {
                if (pMap[k + 1] == 0xE0 && (pMap[k] == 0x1B || pMap[k] == 0x24))
                    r.u8VideoType = pMap[k];
                k += 4 + ((static_cast<size_t>(pMap[k + 2]) << 8) | pMap[k + 3]);
            }
            if (r.u8VideoType == 0)
                return Fail("stream map without 0x1B/0x24 for 0xE0", ulPos);
            r.ulMaps++;
            bMapInPack = true;
            ulPos += 6 + ulLen;
            continue;
        }
        if (u8Id != 0xE0 && u8Id != 0xC0) {
            snprintf(acId, sizeof(acId), "stream id 0x%02X", u8Id);
            return Fail(acId, ulPos);
        }
        if (ulLen < 3 || 3u + p[2] > ulLen)
            return Fail("PES header past its end", ulPos);
        const bool bPts = (p[1] & 0x80) != 0;
        const uint8_t *pPay = p + 3 + p[2];
        const size_t ulPay = ulLen - 3 - p[2];
        if (bPts) {
            if (!bPackOpen)
                return Fail("frame without its pack header", ulPos);
            bPackOpen = false;
            if (u8Id == 0xC0) {
                r.ulAudioFrames++;
            } else {
                if (r.u8VideoType == 0)
                    return Fail("video before any stream map", ulPos);
                r.ulVideoFrames++;
                if (PsCheckHasKey(pPay, ulPay, r.u8VideoType)) {
                    if (!bMapInPack)
                        return Fail("key frame without a stream map in its pack", ulPos);
                    r.ulKeyFrames++;
                }
            }
        }
        if (u8Id == 0xE0)
            r.vecVideoEs.insert(r.vecVideoEs.end(), pPay, pPay + ulPay);
        ulPos += 6 + ulLen;
    }
    return r;
}

/* One RTP packet as the checks see it. */
struct PsRtpPacket {
    uint8_t u8Pt = 0;
    bool bMarker = false;
    uint16_t u16Seq = 0;
    uint32_t u32Ts = 0, u32Ssrc = 0;
    size_t ulSize = 0;
    std::vector<uint8_t> vecPayload;
};

inline bool PsRtpParse(const uint8_t *pu8, size_t ulLen, PsRtpPacket *pst)
{
    if (ulLen < 12 || (pu8[0] & 0xC0) != 0x80)
        return false;
    const size_t ulHead = 12 + 4 * static_cast<size_t>(pu8[0] & 0x0F);
    if (ulHead > ulLen || (pu8[0] & 0x10) != 0)
        return false;
    pst->u8Pt = pu8[1] & 0x7F;
    pst->bMarker = (pu8[1] & 0x80) != 0;
    pst->u16Seq = static_cast<uint16_t>((pu8[2] << 8) | pu8[3]);
    pst->u32Ts = (static_cast<uint32_t>(pu8[4]) << 24) | (pu8[5] << 16) | (pu8[6] << 8) | pu8[7];
    pst->u32Ssrc = (static_cast<uint32_t>(pu8[8]) << 24) | (pu8[9] << 16) | (pu8[10] << 8) | pu8[11];
    pst->ulSize = ulLen;
    pst->vecPayload.assign(pu8 + ulHead, pu8 + ulLen);
    return true;
}

/* RFC 4571 frames of a TCP byte stream; an incomplete tail stays. */
inline std::vector<PsRtpPacket> PsRfc4571Split(const std::vector<uint8_t> &vec)
{
    std::vector<PsRtpPacket> vecOut;
    for (size_t ulPos = 0; ulPos + 2 <= vec.size();) {
        const size_t ulLen = (static_cast<size_t>(vec[ulPos]) << 8) | vec[ulPos + 1];
        if (ulPos + 2 + ulLen > vec.size())
            break;
        PsRtpPacket st;
        if (PsRtpParse(vec.data() + ulPos + 2, ulLen, &st))
            vecOut.push_back(std::move(st));
        ulPos += 2 + ulLen;
    }
    return vecOut;
}

/* The packets' faults against the GB rules (payload type 96, at most 1400
 * bytes, one SSRC, sequence without gaps, one stamp per frame ending in a
 * marker); empty when none. The payloads joined go to *pvecPs. */
inline std::string PsRtpCheck(const std::vector<PsRtpPacket> &vecPkts, uint32_t u32Ssrc, std::vector<uint8_t> *pvecPs)
{
    char ac[128];
    for (size_t i = 0; i < vecPkts.size(); i++) {
        const PsRtpPacket &p = vecPkts[i];
        if (p.u8Pt != 96 || p.ulSize > 1400 || p.u32Ssrc != u32Ssrc) {
            snprintf(ac, sizeof(ac), "packet %zu: pt %u size %zu ssrc %u", i, p.u8Pt, p.ulSize, p.u32Ssrc);
            return ac;
        }
        if (i > 0 && static_cast<uint16_t>(vecPkts[i - 1].u16Seq + 1) != p.u16Seq) {
            snprintf(ac, sizeof(ac), "packet %zu: sequence %u after %u", i, p.u16Seq, vecPkts[i - 1].u16Seq);
            return ac;
        }
        if (i > 0 && !vecPkts[i - 1].bMarker && vecPkts[i - 1].u32Ts != p.u32Ts) {
            snprintf(ac, sizeof(ac), "packet %zu: new stamp without a marker before", i);
            return ac;
        }
        pvecPs->insert(pvecPs->end(), p.vecPayload.begin(), p.vecPayload.end());
    }
    if (!vecPkts.empty() && !vecPkts.back().bMarker)
        return "last packet without the marker";
    return {};
}

/* ffprobe reading a program-stream file as MPEG-PS with every frame
 * counted: one line "codec,width,height,frames" per stream. */
struct PsProbeRun {
    bool bDone = false; /* ffprobe ended within the wait */
    int s32Code = -1;
    std::string strOut, strErr;
};

inline PsProbeRun PsProbe(const std::string &strFile, const std::string &strDir, uint32_t u32WaitMs)
{
    TestProcess p({TestWhich("ffprobe"), "-v", "error", "-f", "mpeg", "-i", strFile, "-count_frames", "-show_entries",
                   "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0"},
                  strDir);
    PsProbeRun st;
    st.bDone = p.Wait(u32WaitMs, &st.s32Code);
    st.strOut = p.Stdout();
    st.strErr = p.Stderr();
    return st;
}

/* The same of joined payloads, written to strFile first. */
inline PsProbeRun PsProbeBytes(const std::vector<uint8_t> &vecPs, const std::string &strFile,
                               const std::string &strDir, uint32_t u32WaitMs)
{
    {
        std::ofstream ofs(strFile, std::ios::binary);
        ofs.write(reinterpret_cast<const char *>(vecPs.data()), static_cast<std::streamsize>(vecPs.size()));
    }
    return PsProbe(strFile, strDir, u32WaitMs);
}

#endif
