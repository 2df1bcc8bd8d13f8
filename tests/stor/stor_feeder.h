/*
 * A camera for the recording store on the virtual clock: ffmpeg makes a
 * clip once (x264, key frame every second) and sends its RTP to a socket
 * of the test; the feeder replays those packets into a mixer's stream-in
 * port frame by frame, waits until the mixer took them and advances the
 * platform clock by the frame's RTP time, looping the clip with running
 * timestamps. A clip may also come from a camera stand-in over RTSP.
 */
#ifndef NVR_TESTS_STOR_STOR_FEEDER_H
#define NVR_TESTS_STOR_STOR_FEEDER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_process.h"
#include "tests/support/test_wait.h"

struct StorClip {
    std::vector<std::vector<uint8_t>> vecPkts; /* RTP as ffmpeg sent it */
    uint32_t u32DurTs = 0;                     /* clip length in 90 kHz ticks */
    std::vector<uint8_t> vecSps, vecPps;       /* a camera's, from its describe */
};

inline int StorUdpSocket(uint16_t *pu16Port)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int s32Buf = 16 << 20;
    setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    socklen_t ul = sizeof(st);
    getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul);
    *pu16Port = ntohs(st.sin_port);
    return s32Fd;
}

/* The RTP ffmpeg sends for a clip it encodes with the given options
 * (after "-f lavfi -i <source>"). */
inline StorClip StorClipCapture(const std::string &strDir, const std::string &strSource,
                                const std::vector<std::string> &vecEncode)
{
    StorClip stClip;
    uint16_t u16Port = 0;
    int s32Fd = StorUdpSocket(&u16Port);
    std::vector<std::string> vecArgv = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-f",
                                        "lavfi", "-i", strSource};
    vecArgv.insert(vecArgv.end(), vecEncode.begin(), vecEncode.end());
    vecArgv.insert(vecArgv.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(u16Port) + "?pkt_size=1200"});
    TestProcess stRun(vecArgv, strDir);
    uint8_t au8[2048];
    for (;;) {
        pollfd stP{s32Fd, POLLIN, 0};
        if (poll(&stP, 1, stRun.Running() ? 2000 : 200) <= 0) {
            if (!stRun.Running())
                break;
            continue;
        }
        ssize_t n = recv(s32Fd, au8, sizeof(au8), 0);
        if (n > 12)
            stClip.vecPkts.emplace_back(au8, au8 + n);
    }
    close(s32Fd);
    uint32_t u32First = 0, u32Last = 0;
    if (!stClip.vecPkts.empty()) {
        memcpy(&u32First, stClip.vecPkts.front().data() + 4, 4);
        memcpy(&u32Last, stClip.vecPkts.back().data() + 4, 4);
        stClip.u32DurTs = ntohl(u32Last) - ntohl(u32First) + 3600;
    }
    return stClip;
}

/* 10 s of testsrc at 25 frames/s, made once per process. */
inline const StorClip &StorClipGet(const std::string &strDir)
{
    static const StorClip s_stClip =
        StorClipCapture(strDir, "testsrc=size=320x240:rate=25",
                        {"-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0"});
    return s_stClip;
}

/* ---- A camera's RTP (the gst-rtsp-server stand-in) as a clip ---- */

inline std::vector<uint8_t> StorBase64(const std::string &str)
{
    std::vector<uint8_t> vec;
    uint32_t u32Acc = 0;
    int s32Bits = 0;
    for (char c : str) {
        const char *pszAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *p = c != 0 ? strchr(pszAlpha, c) : nullptr;
        if (p == nullptr)
            break;
        u32Acc = (u32Acc << 6) | static_cast<uint32_t>(p - pszAlpha);
        if ((s32Bits += 6) >= 8) {
            s32Bits -= 8;
            vec.push_back(static_cast<uint8_t>(u32Acc >> s32Bits));
        }
    }
    return vec;
}

/* One RTSP request on the connection and its answer (headers and body);
 * bytes read past the answer stay in *pstrRest. */
inline std::string StorRtspAsk(int s32Fd, const std::string &strReq, std::string *pstrRest)
{
    if (send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strReq.size()))
        return "";
    std::string &str = *pstrRest;
    for (;;) {
        const size_t ulHdr = str.find("\r\n\r\n");
        if (ulHdr != std::string::npos) {
            size_t ulBody = 0;
            const size_t ulLen = str.find("Content-Length:");
            if (ulLen != std::string::npos && ulLen < ulHdr)
                ulBody = strtoul(str.c_str() + ulLen + 15, nullptr, 10);
            if (str.size() >= ulHdr + 4 + ulBody) {
                std::string strRsp = str.substr(0, ulHdr + 4 + ulBody);
                str.erase(0, ulHdr + 4 + ulBody);
                return strRsp;
            }
        }
        pollfd stP{s32Fd, POLLIN, 0};
        char ac[4096];
        if (poll(&stP, 1, 5000) <= 0)
            return "";
        const ssize_t n = recv(s32Fd, ac, sizeof(ac), 0);
        if (n <= 0)
            return "";
        str.append(ac, static_cast<size_t>(n));
    }
}

/* True when a camera RTP packet (H.264) carries the start of a key
 * picture or its parameter sets. */
inline bool StorRtpKey(const std::vector<uint8_t> &v)
{
    if (v.size() < 14)
        return false;
    const uint8_t u8Type = v[12] & 0x1f;
    if (u8Type == 5 || u8Type == 7)
        return true;
    if (u8Type == 28)
        return (v[13] & 0x80) != 0 && (v[13] & 0x1f) == 5;
    if (u8Type == 24)
        for (size_t i = 13; i + 2 < v.size(); i += 2 + ((static_cast<size_t>(v[i]) << 8) | v[i + 1]))
            if ((v[i + 2] & 0x1f) == 5 || (v[i + 2] & 0x1f) == 7)
                return true;
    return false;
}

/* The video RTP a camera sends over RTSP interleaved from the start of
 * its mount (real time, at most u32Ms), cut to whole groups of pictures
 * so the clip loops from key frame to key frame; the parameter sets of
 * its describe. */
inline StorClip StorClipFromCamera(uint16_t u16Port, const std::string &strPath, uint32_t u32Ms)
{
    StorClip stClip;
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stA{};
    stA.sin_family = AF_INET;
    stA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stA.sin_port = htons(u16Port);
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)) != 0) {
        close(s32Fd);
        return stClip;
    }
    const std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(u16Port) + strPath;
    std::string strRest;
    const std::string strSdp =
        StorRtspAsk(s32Fd, "DESCRIBE " + strUrl + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", &strRest);
    const size_t ulSprop = strSdp.find("sprop-parameter-sets=");
    if (ulSprop != std::string::npos) {
        const size_t ulEnd = strSdp.find_first_of(";\r\n", ulSprop);
        const std::string strSets = strSdp.substr(ulSprop + 21, ulEnd - ulSprop - 21);
        const size_t ulComma = strSets.find(',');
        stClip.vecSps = StorBase64(strSets.substr(0, ulComma));
        if (ulComma != std::string::npos)
            stClip.vecPps = StorBase64(strSets.substr(ulComma + 1));
    }
    std::string strControl = strUrl;
    const size_t ulCtl = strSdp.find("a=control:", strSdp.find("m=video"));
    if (ulCtl != std::string::npos) {
        const std::string strC = strSdp.substr(ulCtl + 10, strSdp.find_first_of("\r\n", ulCtl) - ulCtl - 10);
        strControl = strC.rfind("rtsp://", 0) == 0 ? strC : strUrl + "/" + strC;
    }
    const std::string strSetup = StorRtspAsk(
        s32Fd, "SETUP " + strControl + " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
        &strRest);
    const size_t ulSess = strSetup.find("Session:");
    std::string strSession;
    if (ulSess != std::string::npos) {
        strSession = strSetup.substr(ulSess + 8, strSetup.find_first_of(";\r\n", ulSess) - ulSess - 8);
        strSession.erase(0, strSession.find_first_not_of(' '));
    }
    if (StorRtspAsk(s32Fd, "PLAY " + strUrl + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + strSession + "\r\nRange: npt=0-\r\n\r\n",
                    &strRest)
            .find(" 200 ") == std::string::npos) {
        close(s32Fd);
        return stClip;
    }
    std::vector<uint8_t> vecBuf(strRest.begin(), strRest.end());
    std::vector<std::vector<uint8_t>> vecAll;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    while (std::chrono::steady_clock::now() < tEnd) {
        size_t ulPos = 0;
        while (vecBuf.size() - ulPos >= 4 && vecBuf[ulPos] == '$') {
            const size_t ulLen = (static_cast<size_t>(vecBuf[ulPos + 2]) << 8) | vecBuf[ulPos + 3];
            if (vecBuf.size() - ulPos < 4 + ulLen)
                break;
            if (vecBuf[ulPos + 1] == 0 && ulLen > 12)
                vecAll.emplace_back(vecBuf.begin() + static_cast<long>(ulPos) + 4,
                                    vecBuf.begin() + static_cast<long>(ulPos + 4 + ulLen));
            ulPos += 4 + ulLen;
        }
        vecBuf.erase(vecBuf.begin(), vecBuf.begin() + static_cast<long>(ulPos));
        pollfd stP{s32Fd, POLLIN, 0};
        if (poll(&stP, 1, 1500) <= 0)
            break; /* the mount's media ended */
        uint8_t au8[65536];
        const ssize_t n = recv(s32Fd, au8, sizeof(au8), 0);
        if (n <= 0)
            break;
        vecBuf.insert(vecBuf.end(), au8, au8 + n);
    }
    close(s32Fd);
    /* From the first key frame up to the last one, exclusive: frames are
     * the runs of packets with one timestamp. */
    std::vector<size_t> vecKeys;
    for (size_t i = 0, k = 0; i < vecAll.size(); i = k) {
        bool bKey = false;
        for (k = i; k < vecAll.size() && memcmp(vecAll[k].data() + 4, vecAll[i].data() + 4, 4) == 0; k++)
            bKey |= StorRtpKey(vecAll[k]);
        if (bKey)
            vecKeys.push_back(i);
    }
    if (vecKeys.size() < 2)
        return stClip;
    stClip.vecPkts.assign(vecAll.begin() + static_cast<long>(vecKeys.front()),
                          vecAll.begin() + static_cast<long>(vecKeys.back()));
    uint32_t u32First, u32Cut;
    memcpy(&u32First, vecAll[vecKeys.front()].data() + 4, 4);
    memcpy(&u32Cut, vecAll[vecKeys.back()].data() + 4, 4);
    stClip.u32DurTs = ntohl(u32Cut) - ntohl(u32First);
    return stClip;
}

class StorFeeder {
public:
    StorFeeder(const StorClip &stClip, uint64_t u64Mixer) : m_stClip(stClip), m_u64Mixer(u64Mixer)
    {
        for (int i = 0; i < 20 && m_u16Port == 0; i++) {
            uint16_t u16;
            close(StorUdpSocket(&u16));
            if ((u16 & 1) == 0 && DRV_SDMixerOpenUdp(u64Mixer, u16) == 0)
                m_u16Port = u16;
        }
        m_s32Fd = StorUdpSocket(&m_u16Self);
    }
    /* A camera sending to a stream-in port the mixer already has (a node's
     * receive port); the mixer stays its owner's. */
    StorFeeder(const StorClip &stClip, uint64_t u64Mixer, uint16_t u16Port)
        : m_stClip(stClip), m_u64Mixer(u64Mixer), m_u16Port(u16Port), m_bOwnMixer(false)
    {
        m_s32Fd = StorUdpSocket(&m_u16Self);
    }
    ~StorFeeder()
    {
        close(m_s32Fd);
        if (m_bOwnMixer)
            DRV_SDMixerDelete(m_u64Mixer);
    }
    /* Plays u32Ms of media (whole frames), pumping the store every 200 ms. */
    void Play(uint32_t u32Ms)
    {
        const uint64_t u64Frames = u32Ms / 40;
        for (uint64_t f = 0; f < u64Frames; f++) {
            SendFrame();
            SYS_ClockAdvance(40);
            if (++m_u64Sent % 5 == 0)
                DRV_SRPump();
        }
        DRV_SRPump();
    }
    /* Lets time pass without media. */
    static void Silence(uint32_t u32Ms)
    {
        for (uint32_t i = 0; i < u32Ms; i += 200) {
            SYS_ClockAdvance(200);
            DRV_SRPump();
        }
    }

    uint32_t TsOf(const std::vector<uint8_t> &v) const
    {
        uint32_t u32;
        memcpy(&u32, v.data() + 4, 4);
        return ntohl(u32);
    }
    /* One frame into the mixer (waiting until the mixer took it); the
     * caller moves the clock. */
    void SendFrame()
    {
        const auto &vec = m_stClip.vecPkts;
        if (vec.empty())
            return;
        const uint32_t u32Ts = TsOf(vec[m_ulNext]);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        st.sin_port = htons(m_u16Port);
        uint64_t u64Sent = 0;
        while (m_ulNext < vec.size() && TsOf(vec[m_ulNext]) == u32Ts) {
            std::vector<uint8_t> v = vec[m_ulNext++];
            uint32_t u32New = htonl(TsOf(v) + m_u32Loop * m_stClip.u32DurTs);
            memcpy(v.data() + 4, &u32New, 4);
            uint16_t u16Seq = htons(static_cast<uint16_t>(m_u16Seq++));
            memcpy(v.data() + 2, &u16Seq, 2);
            sendto(m_s32Fd, v.data(), v.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st));
            u64Sent++;
        }
        m_u64Packets += u64Sent;
        if (m_ulNext >= vec.size()) {
            m_ulNext = 0;
            m_u32Loop++;
        }
        /* Only a hang waits this long: the mixer's receive thread of a busy
         * host may stay off the cores for a second and more (2000 polls of
         * 0.5 ms once failed so). */
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWaitMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            DRV_SD_MIXER_STATS_S stS{};
            if (DRV_SDMixerGetStats(m_u64Mixer, &stS) && stS.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets >= m_u64Packets)
                return;
            usleep(500);
        }
        ADD_FAILURE() << "mixer did not take the frame";
    }

private:
    const StorClip &m_stClip;
    uint64_t m_u64Mixer;
    uint16_t m_u16Port = 0, m_u16Self = 0;
    bool m_bOwnMixer = true;
    int m_s32Fd = -1;
    size_t m_ulNext = 0;
    uint32_t m_u32Loop = 0;
    uint32_t m_u16Seq = 1;
    uint64_t m_u64Packets = 0;
    uint64_t m_u64Sent = 0;
};

#endif
