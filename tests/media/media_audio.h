/*
 * Audio checks of the talk tests: G.711 u-law decoding, the WAV files the
 * simulated line output writes, and the strength of one frequency
 * (Goertzel) against its neighbours, so a test can tell a 1 kHz tone from
 * silence, noise or another tone.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_AUDIO_H
#define NVR_TESTS_MEDIA_MEDIA_AUDIO_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

inline int16_t MdUlawToLinear(uint8_t u8)
{
    u8 = static_cast<uint8_t>(~u8);
    int32_t s32 = ((u8 & 0x0F) << 3) + 0x84;
    s32 <<= (u8 & 0x70) >> 4;
    return static_cast<int16_t>((u8 & 0x80) != 0 ? 0x84 - s32 : s32 - 0x84);
}

/* Power of one frequency in 8000 Hz samples. */
inline double MdGoertzel(const std::vector<int16_t> &vec, double dHz)
{
    const double dCoef = 2.0 * std::cos(2.0 * M_PI * dHz / 8000.0);
    double d1 = 0, d2 = 0;
    for (int16_t s : vec) {
        const double d0 = s + dCoef * d1 - d2;
        d2 = d1;
        d1 = d0;
    }
    return d1 * d1 + d2 * d2 - dCoef * d1 * d2;
}

/* The tone at dHz stands out: ten times the power of each of 500, 1000,
 * 1500 and 2500 Hz but itself. */
inline bool MdToneAt(const std::vector<int16_t> &vec, double dHz)
{
    const double dPeak = MdGoertzel(vec, dHz);
    for (double d : {500.0, 1000.0, 1500.0, 2500.0})
        if (d != dHz && !(dPeak > 10.0 * MdGoertzel(vec, d)))
            return false;
    return dPeak > 0;
}

inline std::vector<int16_t> MdDecodeUlaw(const uint8_t *pu8, size_t ulLen)
{
    std::vector<int16_t> vec;
    for (size_t i = 0; i < ulLen; i++)
        vec.push_back(MdUlawToLinear(pu8[i]));
    return vec;
}

/* The samples of a u-law WAV file as its header counts them; false when
 * the file is missing or not mono u-law at 8000 Hz. */
inline bool MdReadUlawWav(const std::string &strPath, std::vector<uint8_t> *pvecOut)
{
    std::ifstream in(strPath, std::ios::binary);
    std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (str.size() < 12 || str.compare(0, 4, "RIFF") != 0 || str.compare(8, 4, "WAVE") != 0)
        return false;
    bool bFmt = false;
    for (size_t ulOff = 12; ulOff + 8 <= str.size();) {
        uint32_t u32Len = 0;
        memcpy(&u32Len, str.data() + ulOff + 4, 4);
        const size_t ulBody = ulOff + 8;
        if (str.compare(ulOff, 4, "fmt ") == 0 && u32Len >= 16) {
            uint16_t u16Fmt = 0, u16Chl = 0;
            uint32_t u32Rate = 0;
            memcpy(&u16Fmt, str.data() + ulBody, 2);
            memcpy(&u16Chl, str.data() + ulBody + 2, 2);
            memcpy(&u32Rate, str.data() + ulBody + 4, 4);
            bFmt = u16Fmt == 7 && u16Chl == 1 && u32Rate == 8000;
        } else if (str.compare(ulOff, 4, "data") == 0) {
            if (!bFmt || ulBody + u32Len > str.size())
                return false;
            pvecOut->assign(str.begin() + static_cast<long>(ulBody), str.begin() + static_cast<long>(ulBody + u32Len));
            return true;
        }
        ulOff = ulBody + u32Len + (u32Len & 1);
    }
    return false;
}

/* ffmpeg writes a u-law WAV of a sine tone. */
inline bool MdMakeToneWav(const std::string &strPath, int nHz, double dSeconds, const std::string &strDir)
{
    TestProcess stRun({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=" + std::to_string(nHz) + ":sample_rate=8000:duration=" + std::to_string(dSeconds),
                       "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", strPath},
                      strDir);
    int s32Code = -1;
    return stRun.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
}

#endif
