/*
 * Test clips as a camera's encoder gives them: ffmpeg encodes a test
 * picture to H.264 or H.265 (Annex B, an access unit delimiter before each
 * unit, a key frame every 25), split here into access units.
 */
#ifndef NVR_TESTS_SUPPORT_ANNEXB_CLIP_H
#define NVR_TESTS_SUPPORT_ANNEXB_CLIP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/drv/drv_rtp_depack.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

struct Au {
    std::vector<uint8_t> vecData;
    bool bKey;
};

struct Clip {
    int s32Codec;
    const char *pszEncoder;
    const char *pszBsf;
    const char *pszName; /* ffmpeg's raw format and ffprobe's codec name */
    std::vector<uint8_t> vecRaw;
    std::vector<Au> vecAus;
};

/* The two clips: H.264 and H.265, with their delimiters. */
inline std::vector<Clip> AbClips()
{
    return {{DRV_CODEC_H264, "libx264", "h264_metadata=aud=insert", "h264", {}, {}},
            {DRV_CODEC_H265, "libx265", "hevc_metadata=aud=insert", "hevc", {}, {}}};
}

inline std::vector<uint8_t> ReadAll(const std::string &strPath)
{
    std::ifstream ifs(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>()};
}

/* Annex B split at access unit delimiters: each unit from its delimiter to
 * the next. */
inline std::vector<Au> SplitAus(const std::vector<uint8_t> &vec, int s32Codec)
{
    std::vector<Au> vecAus;
    for (size_t i = 0; i + 4 < vec.size(); i++) {
        if (vec[i] != 0 || vec[i + 1] != 0 || vec[i + 2] != 1)
            continue;
        const uint8_t u8Nal = vec[i + 3];
        const int s32Type = s32Codec == DRV_CODEC_H265 ? (u8Nal >> 1) & 0x3F : u8Nal & 0x1F;
        if (s32Codec == DRV_CODEC_H265 ? s32Type == 35 : s32Type == 9) {
            const size_t ulStart = i > 0 && vec[i - 1] == 0 ? i - 1 : i;
            if (!vecAus.empty())
                vecAus.back().vecData.resize(vecAus.back().vecData.size() - (vec.size() - ulStart));
            vecAus.push_back({std::vector<uint8_t>(vec.begin() + static_cast<long>(ulStart), vec.end()), false});
        } else if (!vecAus.empty() &&
                   (s32Codec == DRV_CODEC_H265 ? s32Type >= 16 && s32Type <= 21 : s32Type == 5)) {
            vecAus.back().bKey = true;
        }
        i += 3;
    }
    return vecAus;
}

/* Encodes c's clip of s32Frames 320x240 frames in strDir and splits it;
 * fails the test when ffmpeg does, or the units are not s32Frames with a
 * key frame every 25. */
inline void AbClipMake(const std::string &strDir, int s32Frames, Clip &c)
{
    const std::string strOut = strDir + "/clip." + c.pszName;
    TestProcess p({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                   "-frames:v", std::to_string(s32Frames), "-c:v", c.pszEncoder, "-g", "25", "-bf", "0", "-pix_fmt",
                   "yuv420p", "-bsf:v", c.pszBsf, "-f", c.pszName, strOut},
                  strDir, {"X265_LOG=none"});
    int s32Code = -1;
    ASSERT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(s32Code, 0) << p.Stderr();
    c.vecRaw = ReadAll(strOut);
    c.vecAus = SplitAus(c.vecRaw, c.s32Codec);
    ASSERT_EQ(c.vecAus.size(), static_cast<size_t>(s32Frames));
    for (size_t i = 0; i < c.vecAus.size(); i++)
        ASSERT_EQ(i % 25 == 0, c.vecAus[i].bKey) << "unit " << i;
}

/* A fixture whose suite makes both clips of S32Frames once, in a root of
 * its own (s_pRoot, s_pClips). */
template <int S32Frames>
class AbClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = new TestRoot();
        s_pClips = new std::vector<Clip>(AbClips());
        for (Clip &c : *s_pClips)
            ASSERT_NO_FATAL_FAILURE(AbClipMake(s_pRoot->Dir(), S32Frames, c));
    }
    static void TearDownTestSuite()
    {
        delete s_pClips;
        delete s_pRoot;
        s_pClips = nullptr;
        s_pRoot = nullptr;
    }
    static inline TestRoot *s_pRoot = nullptr;
    static inline std::vector<Clip> *s_pClips = nullptr;
};

#endif
