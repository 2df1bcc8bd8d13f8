/*
 * The client side of the media tests: an SDP for one video track on a
 * UDP port, ffprobe reading it, and the frames it decoded at a size.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_PROBE_H
#define NVR_TESTS_MEDIA_MEDIA_PROBE_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

/* strCodec "H264" or "H265"; strFmtp the text after the payload type of
 * the fmtp line. */
inline void MdWriteSdp(const std::string &strPath, const std::string &strConn, uint16_t u16Port, uint16_t u16Pt,
                       const std::string &strCodec, const std::string &strFmtp)
{
    std::ofstream ofs(strPath);
    ofs << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nc=IN IP4 " << strConn << "\r\nt=0 0\r\n"
        << "m=video " << u16Port << " RTP/AVP " << u16Pt << "\r\n"
        << "a=rtpmap:" << u16Pt << " " << strCodec << "/90000\r\n"
        << "a=fmtp:" << u16Pt << " " << strFmtp << "\r\n";
}

/* ffprobe decoding the first u32Packets packets (frames) of the SDP's
 * stream; a stream joined between key frames needs more than a key-frame
 * interval of them. */
inline std::vector<std::string> MdProbeArgv(const std::string &strSdp, uint32_t u32Packets = 12)
{
    return {TestWhich("ffprobe"), "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i", strSdp,
            "-select_streams", "v", "-show_entries", "frame=width,height", "-of", "csv=p=0",
            "-read_intervals", "%+#" + std::to_string(u32Packets)};
}

/* Frames of ffprobe's output decoded at the test picture's size. */
inline size_t MdFramesDecoded(const std::string &strOut)
{
    size_t ulFrames = 0;
    std::stringstream ss(strOut);
    for (std::string strLine; std::getline(ss, strLine);)
        ulFrames += strLine.rfind("160,120", 0) == 0 ? 1 : 0;
    return ulFrames;
}

#endif
