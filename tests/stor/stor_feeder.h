/*
 * A camera for the recording store on the virtual clock: ffmpeg makes a
 * clip once (x264, key frame every second) and sends its RTP to a socket
 * of the test; the feeder replays those packets into a mixer's stream-in
 * port frame by frame, waits until the mixer took them and advances the
 * platform clock by the frame's RTP time, looping the clip with running
 * timestamps.
 */
#ifndef NVR_TESTS_STOR_STOR_FEEDER_H
#define NVR_TESTS_STOR_STOR_FEEDER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_process.h"

struct StorClip {
    std::vector<std::vector<uint8_t>> vecPkts; /* RTP as ffmpeg sent it */
    uint32_t u32DurTs = 0;                     /* clip length in 90 kHz ticks */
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
    ~StorFeeder()
    {
        close(m_s32Fd);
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
        for (int i = 0; i < 2000; i++) {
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
    int m_s32Fd = -1;
    size_t m_ulNext = 0;
    uint32_t m_u32Loop = 0;
    uint32_t m_u16Seq = 1;
    uint64_t m_u64Packets = 0;
    uint64_t m_u64Sent = 0;
};

#endif
