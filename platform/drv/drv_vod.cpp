/*
 * The simulated board's playback engine (drv_vod.h): a task table, the
 * segment selection of a setup, and one pacing thread per playing channel
 * that reads frames through the store's frame index and sends them as RTP.
 */
#include "platform/drv/drv_vod.h"
#include "platform/drv/drv_snap_backup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "platform/drv/drv_av.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_rtp_pack.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/drv/drv_vod_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

/* libavformat's write callback onto the descriptor *pvFd (TsOutput's
 * file): every byte, or a negative AVERROR. */
int DrvFdAvioWrite(void *pvFd, uint8_t *pu8, int s32Len)
{
    const int s32Fd = *static_cast<int *>(pvFd);
    for (int s32Done = 0; s32Done < s32Len;) {
        const ssize_t n = write(s32Fd, pu8 + s32Done, static_cast<size_t>(s32Len - s32Done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        s32Done += static_cast<int>(n);
    }
    return s32Len;
}

constexpr size_t kRtpPayloadMax = 1400;
constexpr uint8_t kPayloadType = 96;
constexpr size_t kTsPacket = 188;

enum { CODEC_H264 = 0, CODEC_H265 = 1 };

/* One recorded frame: where its TS packets lie and when it was taken. */
struct FrameRef {
    uint32_t u32Seg;
    int64_t s64Us;
    uint64_t u64Off;
    uint64_t u64EndOff; /* 0: up to the end of the file */
    bool bKey;
};

/* How a driver play value moves through the frames. */
struct Mode {
    bool bValid = true;
    bool bHold = false;
    int s32Dir = 1;       /* 1 forward, -1 reverse */
    uint32_t u32Num = 1;  /* speed = num / den */
    uint32_t u32Den = 1;
    bool bKeys = false;   /* key frames only */
    bool bPaced = true;
    bool bStep = false;   /* one frame, then hold */
};

Mode ModeOf(int32_t s32V)
{
    Mode m;
    const int32_t s32A = s32V < 0 ? -s32V : s32V;
    m.s32Dir = s32V < 0 ? -1 : 1;
    if (s32V == DRV_VOD_HOLD) {
        m.bHold = true;
    } else if (s32V == DRV_VOD_STEP_FORWARD || s32V == DRV_VOD_STEP_BACK) {
        m.bStep = true;
        m.bKeys = s32V < 0;
        m.bPaced = false;
    } else if (s32V == 1) {
    } else if (s32V == -1) {
        m.bKeys = true;
    } else if (s32V == 2 || s32V == 4 || s32V == 8 || s32V == 16) {
        m.u32Num = static_cast<uint32_t>(s32V);
    } else if (s32A == 12 || s32A == 14 || s32A == 18) {
        m.u32Den = s32A == 12 ? 2 : s32A == 14 ? 4 : 8;
        m.bKeys = s32V < 0;
    } else if (s32A >= 2001 && s32A <= 2256) {
        m.u32Num = static_cast<uint32_t>(s32A - 2000);
        m.bKeys = true;
    } else if (s32V >= 1001 && s32V <= 1040) {
        m.bPaced = false;
    } else {
        m.bValid = false;
    }
    return m;
}

struct Chan;

/* A group's end, as the playback module knows the group: by the group's
 * number, not its members' handles. One event when every member reached
 * the end of its range (a member whose recording ends earlier is not the
 * group's end), or at once when a member fails (its client's connection
 * lost); then nothing more until the group is played, restored or joined
 * again. Locks rank table, group, channel: a member's thread reports with
 * its own lock released. */
struct GroupEnd {
    std::mutex mtx;
    uint32_t u32Group = 0;
    std::vector<std::weak_ptr<Chan>> vecMembers;
    bool bOver = false;    /* the group's end is raised */
    bool bStopped = false; /* stopped (6403, reset): no end after it */
};

/* One playing channel: its frames, its output and its pacing thread. */
struct Chan {
    uint32_t u32Handle = 0;
    uint32_t u32Begin = 0, u32End = 0;
    std::vector<std::string> vecPaths;
    std::vector<int> vecFds;
    std::vector<FrameRef> vecFrames; /* time order */
    /* An external file: its frames end to end, read once (the frames'
     * offsets point in here, not in the file). Empty for the store's. */
    std::vector<uint8_t> vecExternal;
    size_t ulStart = 0;              /* key frame the range starts from */
    int s32Codec = CODEC_H264;
    uint32_t u32Trans = 0;
    int s32Fd = -1; /* owned: the UDP socket or a duplicate of the RTSP socket */
    int s32RtspFd = -1; /* transport 2: the RTSP socket itself, whose write lock the frames take */
    std::atomic<int> s32Conn{-1}; /* owned: transport 1, the client's paired connection */
    uint8_t au8Token[16] = {};
    uint32_t u32RangeKbps = 0; /* recorded bit rate of the range */
    uint16_t u16Seq = 0;
    uint32_t u32Ssrc = 0;
    /* Encapsulation 3 on UDP or the media-port transport: GB/T 28181 PS
     * over RTP in place of the RTP above (UDP or RFC 4571 TCP). */
    std::unique_ptr<DrvPsStream> pPs;
    std::atomic<bool> bStop{false};
    std::shared_ptr<GroupEnd> pGroup; /* a joined channel's group */

    std::mutex mtx;
    std::condition_variable cv;     /* commands to the thread */
    std::condition_variable cvIdle; /* the thread to DRV_VodSettle */
    int32_t s32Speed = DRV_VOD_HOLD;
    int32_t s32Before = 1;  /* value in force before the hold */
    uint32_t u32Epoch = 0;  /* bumped by every command: re-anchor the pacing */
    int64_t s64Seek = -1;   /* index the next frame is searched from */
    int64_t s64Last = -1;   /* last frame sent */
    bool bEnded = false;
    bool bGated = false;    /* a play applied, its first frame held until the gate opens */
    uint32_t u32LastTs = 0; /* RTP time of the last frame taken */
    uint32_t u32Event = 0;
    bool bIdle = false;
    uint64_t u64DueMs = 0;  /* while idle on time */
    uint64_t u64Frames = 0, u64Packets = 0;
    std::atomic<uint64_t> u64Bytes{0}; /* RTP bytes sent */
    std::thread th;

    ~Chan()
    {
        for (int s32 : vecFds)
            if (s32 >= 0)
                close(s32);
        if (s32Fd >= 0)
            close(s32Fd);
        if (s32Conn >= 0)
            close(s32Conn);
    }
};

struct Task {
    bool bGroup = false;
    std::shared_ptr<Chan> pChan;     /* a channel task */
    std::vector<uint32_t> vecMembers; /* a group's channel handles */
    std::shared_ptr<GroupEnd> pEnd;   /* a group's */
    uint32_t u32Group = 0;            /* group of a joined channel */
    int32_t s32GroupSpeed = DRV_VOD_HOLD;
    uint8_t au8Token[16] = {};
};

/* One running or finished backup. An output is one file: the frames of
 * one or more selections (a channel's range, or the files of a list) in
 * time order. */
struct BackupOut {
    std::string strName; /* without ".ts" */
    std::vector<std::unique_ptr<Chan>> vecParts;
};
struct Backup {
    uint32_t u32Handle = 0;
    int s32Dir = -1;
    std::string strDir; /* the rooted target directory */
    std::atomic<bool> bLost{false}; /* its device was unplugged */
    std::vector<BackupOut> vecOut;
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> u32State{0}, u32Blocks{0}, u32Done{0}, u32Files{0};
    std::mutex mtx; /* vecCreated, the clock wait */
    std::condition_variable cv;
    std::vector<std::string> vecCreated;
    std::thread th;
    ~Backup()
    {
        if (s32Dir >= 0)
            close(s32Dir);
    }
};

struct VodState {
    std::mutex mtx;
    std::map<uint32_t, Task> mapTasks;
    std::map<uint32_t, std::shared_ptr<Backup>> mapBackups;
    std::vector<std::string> vecRoots; /* mounted backup roots, rooted */
    uint32_t u32Next = 1;
    std::atomic<uint32_t> hEvent{0};
};

VodState &VodGet()
{
    static VodState s_st;
    return s_st;
}

void RaiseEvent(uint32_t u32Minor, uint32_t u32Task)
{
    const uint32_t hMod = VodGet().hEvent.load();
    if (hMod == 0)
        return;
    BP_EVENT_S stEv = {.u32Major = DRV_SR_EV_MAJOR, .u32Minor = u32Minor, .u32DataLen = sizeof(u32Task),
                       .pData = &u32Task};
    (void)BP_SendEvent(hMod, &stEv);
}

/* ---- Reading frames ---- */

bool LoadIndex(const std::string &strTs, uint32_t u32Seg, std::vector<FrameRef> *pvec)
{
    const std::string strIdx = strTs.substr(0, strTs.size() - 3) + ".idx";
    int s32Fd = open(strIdx.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (s32Fd < 0)
        return false;
    std::vector<FrameRef> vec;
    uint8_t au8[16 * 256];
    ssize_t n;
    while ((n = read(s32Fd, au8, sizeof(au8))) > 0)
        for (ssize_t i = 0; i + 16 <= n; i += 16) {
            uint32_t au32[2];
            uint64_t u64Off;
            memcpy(au32, au8 + i, 8);
            memcpy(&u64Off, au8 + i + 8, 8);
            vec.push_back({u32Seg, static_cast<int64_t>(au32[0]) * 1000000 + au32[1] * 1000ll,
                           u64Off & ~(1ull << 63), 0, (u64Off >> 63) != 0});
        }
    close(s32Fd);
    for (size_t i = 0; i + 1 < vec.size(); i++)
        vec[i].u64EndOff = vec[i + 1].u64Off;
    pvec->insert(pvec->end(), vec.begin(), vec.end());
    return true;
}

/* The access unit of a frame: the payload of its video PES out of the TS
 * packets in [off, end). False on a read or format error. */
bool ReadFrame(Chan &c, const FrameRef &f, std::vector<uint8_t> *pvec)
{
    if (!c.vecExternal.empty()) {
        if (f.u64Off >= f.u64EndOff || f.u64EndOff > c.vecExternal.size())
            return false;
        pvec->assign(c.vecExternal.begin() + static_cast<ptrdiff_t>(f.u64Off),
                     c.vecExternal.begin() + static_cast<ptrdiff_t>(f.u64EndOff));
        return true;
    }
    int &s32Fd = c.vecFds[f.u32Seg];
    if (s32Fd < 0)
        s32Fd = open(c.vecPaths[f.u32Seg].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (s32Fd < 0)
        return false;
    uint64_t u64End = f.u64EndOff;
    if (u64End == 0) {
        struct stat st;
        if (fstat(s32Fd, &st) != 0)
            return false;
        u64End = static_cast<uint64_t>(st.st_size);
    }
    if (u64End <= f.u64Off || u64End - f.u64Off > (64u << 20))
        return false;
    std::vector<uint8_t> vecRaw(u64End - f.u64Off);
    ssize_t n = pread(s32Fd, vecRaw.data(), vecRaw.size(), static_cast<off_t>(f.u64Off));
    if (n < static_cast<ssize_t>(kTsPacket))
        return false;
    pvec->clear();
    int s32Pid = -1;
    bool bInPes = false;
    for (size_t i = 0; i + kTsPacket <= static_cast<size_t>(n); i += kTsPacket) {
        const uint8_t *p = vecRaw.data() + i;
        if (p[0] != 0x47)
            return false;
        const bool bStart = (p[1] & 0x40) != 0;
        const int s32ThisPid = ((p[1] & 0x1f) << 8) | p[2];
        const uint8_t u8Afc = (p[3] >> 4) & 3;
        size_t ulPay = 4;
        if (u8Afc & 2)
            ulPay += 1 + p[4];
        if ((u8Afc & 1) == 0 || ulPay >= kTsPacket)
            continue;
        const uint8_t *pPay = p + ulPay;
        size_t ulLen = kTsPacket - ulPay;
        if (bStart && ulLen >= 9 && pPay[0] == 0 && pPay[1] == 0 && pPay[2] == 1 && (pPay[3] & 0xf0) == 0xe0) {
            if (bInPes)
                break; /* the next frame's PES */
            s32Pid = s32ThisPid;
            bInPes = true;
            const size_t ulHdr = 9u + pPay[8];
            if (ulHdr > ulLen)
                return false;
            pPay += ulHdr;
            ulLen -= ulHdr;
        } else if (!bInPes || s32ThisPid != s32Pid) {
            continue;
        }
        pvec->insert(pvec->end(), pPay, pPay + ulLen);
    }
    return bInPes && !pvec->empty();
}

/* NAL units of an Annex B access unit (start codes dropped). */
std::vector<std::pair<const uint8_t *, size_t>> SplitNals(const std::vector<uint8_t> &vec)
{
    return DRV_RtpSplitNals(vec);
}

int CodecOf(const std::vector<std::pair<const uint8_t *, size_t>> &vecNals)
{
    for (const auto &[p, n] : vecNals) {
        if (n < 2)
            continue;
        const int s32Type = (p[0] >> 1) & 0x3f;
        if ((p[0] & 0x81) == 0 && p[1] == 1 && (s32Type == 32 || s32Type == 33 || s32Type == 34 || s32Type == 35))
            return CODEC_H265;
    }
    return CODEC_H264;
}

/* ---- Sending ---- */

/* Writes the whole buffer, giving up when the task stops or the socket
 * fails. */
bool SendAll(Chan &c, int s32Fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t s = send(s32Fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s > 0) {
            p += s;
            n -= static_cast<size_t>(s);
            continue;
        }
        if (s < 0 && errno == EINTR)
            continue;
        if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.bStop)
                return false;
            pollfd st{s32Fd, POLLOUT, 0};
            (void)poll(&st, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

/* The RTP packets of one access unit, their sequence numbers still 0:
 * each '$'-framed on channel 0 when bFramed (interleaved and media-port
 * transports), else bare; vecEnds marks where each packet ends. */
struct FramePackets {
    std::vector<uint8_t> vecBytes;
    std::vector<size_t> vecEnds;
};

void PackFrame(const Chan &c, const std::vector<uint8_t> &vecAu, uint32_t u32Ts, bool bFramed, FramePackets *pst)
{
    pst->vecBytes.clear();
    pst->vecEnds.clear();
    (void)DRV_RtpPackAu(c.s32Codec == CODEC_H265, vecAu, kRtpPayloadMax,
                        [&](const uint8_t *pu8Hdr, size_t ulHdr, const uint8_t *pu8Pay, size_t ulPay, bool bMarker) {
                            const size_t ulAt = pst->vecBytes.size();
                            const size_t ulHead = bFramed ? 4 : 0;
                            pst->vecBytes.resize(ulAt + ulHead + 12 + ulHdr + ulPay);
                            uint8_t *p = pst->vecBytes.data() + ulAt;
                            const size_t ulRtp = DRV_RtpWritePacket(p + ulHead, bMarker, kPayloadType, 0, u32Ts,
                                                                    c.u32Ssrc, pu8Hdr, ulHdr, pu8Pay, ulPay);
                            if (bFramed) {
                                p[0] = '$';
                                p[1] = 0;
                                p[2] = static_cast<uint8_t>(ulRtp >> 8);
                                p[3] = static_cast<uint8_t>(ulRtp);
                            }
                            pst->vecEnds.push_back(ulAt + ulHead + ulRtp);
                            return true;
                        });
}

/* Numbers the packets from u16First. */
void NumberFrame(FramePackets *pst, bool bFramed, uint16_t u16First)
{
    size_t ulAt = 0;
    for (size_t ulEnd : pst->vecEnds) {
        uint8_t *p = pst->vecBytes.data() + ulAt + (bFramed ? 4 : 0);
        p[2] = static_cast<uint8_t>(u16First >> 8);
        p[3] = static_cast<uint8_t>(u16First);
        u16First++;
        ulAt = ulEnd;
    }
}

/* Sends a numbered frame on the task's output (the caller holds the RTSP
 * socket's write lock for the interleaved transport). */
bool WriteFrame(Chan &c, const FramePackets &st, bool bFramed)
{
    if (bFramed) {
        /* Transport 1 before its connection is paired: nowhere to go yet. */
        const int s32Fd = c.u32Trans == DRV_VOD_TRANS_MEDIA_PORT ? c.s32Conn.load() : c.s32Fd;
        return s32Fd < 0 || SendAll(c, s32Fd, st.vecBytes.data(), st.vecBytes.size());
    }
    if (c.s32Fd < 0)
        return true; /* the local display: no network output */
    size_t ulAt = 0;
    for (size_t ulEnd : st.vecEnds) {
        const ssize_t s = send(c.s32Fd, st.vecBytes.data() + ulAt, ulEnd - ulAt, MSG_NOSIGNAL);
        /* Nobody listening yet on the client port is no failure of the task. */
        if (s != static_cast<ssize_t>(ulEnd - ulAt) && !(s < 0 && (errno == ECONNREFUSED || errno == EAGAIN)))
            return false;
        ulAt = ulEnd;
    }
    return true;
}

/* One frame as GB/T 28181 PS over RTP. */
bool SendPs(Chan &c, const std::vector<uint8_t> &vecAu, bool bKey, uint32_t u32Ts)
{
    DrvPsStream &stPs = *c.pPs;
    stPs.stPacker.s32Codec = c.s32Codec == CODEC_H265 ? DRV_CODEC_H265 : DRV_CODEC_H264;
    const uint64_t u64Before = stPs.u64Bytes;
    const bool bOk = stPs.SendVideo(vecAu.data(), vecAu.size(), bKey, u32Ts);
    c.u64Packets = stPs.u64Packets;
    c.u64Bytes += stPs.u64Bytes - u64Before;
    return bOk;
}

uint32_t RtpTimeOf(const FrameRef &f)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(f.s64Us) * 9 / 100);
}

/* At the end of the range: a sender report and a BYE on the RTCP channel,
 * so the client knows the stream is over (players end their input at it
 * rather than wait for more). The interleaved transport only, where it
 * comes after the last frame: over UDP it could overtake frames the client
 * has not read yet, and a UDP client ends on its own time-out. */
void SendBye(Chan &c)
{
    if (c.u32Trans != DRV_VOD_TRANS_INTERLEAVED || c.s32Fd < 0)
        return;
    uint32_t u32Packets, u32Ts;
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        u32Packets = static_cast<uint32_t>(c.u64Packets);
        u32Ts = c.u32LastTs;
    }
    auto Put32 = [](uint8_t *pu8, uint32_t u32) {
        const uint32_t u32Net = htonl(u32);
        memcpy(pu8, &u32Net, 4);
    };
    /* '$' on channel 1, then SR (28 bytes) and BYE (8 bytes) */
    uint8_t au8[4 + 28 + 8] = {'$', 1, 0, 36, 0x80, 200, 0, 6};
    uint8_t *p = au8 + 4;
    const int64_t s64Us = SYS_ClockRealTimeUs();
    Put32(p + 4, c.u32Ssrc);
    Put32(p + 8, static_cast<uint32_t>(s64Us / 1000000 + 2208988800ll)); /* NTP seconds from 1900 */
    Put32(p + 12, static_cast<uint32_t>(static_cast<uint64_t>(s64Us % 1000000) * (1ull << 32) / 1000000));
    Put32(p + 16, u32Ts);
    Put32(p + 20, u32Packets);
    Put32(p + 24, static_cast<uint32_t>(c.u64Bytes.load()));
    p[28] = 0x81;
    p[29] = 203;
    p[30] = 0;
    p[31] = 1;
    Put32(p + 32, c.u32Ssrc);
    auto Write = [&] { return SendAll(c, c.s32Fd, au8, sizeof(au8)); };
    uint32_t u32Ret;
    while ((u32Ret = DrvSdWithWriteLock(c.s32RtspFd, Write)) == BP_E_GENERAL && !c.bStop)
        (void)poll(nullptr, 0, 2); /* an answer is part-written: the server sends the rest first */
    if (u32Ret == BP_E_PARAM)
        (void)Write();
}

/* ---- Pacing ---- */

/* Next frame to send under a mode, or -1 when the range is done.
 * Caller holds c.mtx. */
int64_t NextIndex(const Chan &c, const Mode &m)
{
    const int64_t s64N = static_cast<int64_t>(c.vecFrames.size());
    const int64_t s64Lo = static_cast<int64_t>(c.ulStart);
    int64_t s64From;
    if (m.s32Dir > 0) {
        s64From = c.s64Seek >= 0 ? c.s64Seek : c.s64Last >= 0 ? c.s64Last + 1 : s64Lo;
        for (int64_t i = std::max(s64From, s64Lo); i < s64N; i++) {
            if (c.vecFrames[i].s64Us / 1000000 > c.u32End)
                return -1;
            if (!m.bKeys || c.vecFrames[i].bKey)
                return i;
        }
        return -1;
    }
    s64From = c.s64Seek >= 0 ? c.s64Seek : c.s64Last >= 0 ? c.s64Last - 1 : s64N - 1;
    for (int64_t i = std::min(s64From, s64N - 1); i >= s64Lo; i--)
        if (c.vecFrames[i].bKey && c.vecFrames[i].s64Us / 1000000 <= c.u32End)
            return i;
    return -1;
}

void SetIdle(Chan &c, uint64_t u64DueMs)
{
    c.bIdle = true;
    c.u64DueMs = u64DueMs;
    c.cvIdle.notify_all();
}

/* The pacing thread's anchor: the platform time at which a recorded time
 * was sent, set by the first frame after each command. */
struct Anchor {
    uint32_t u32Epoch = UINT32_MAX;
    bool bSet = false;
    uint64_t u64Ms = 0;
    int64_t s64Us = 0;
};

enum class Sent { OK, SKIPPED, RETRY, FAILED };

/* Sends frame s64Idx decided under epoch u32Epoch. The frame is taken
 * (its position, its sequence numbers, the anchor) only while nothing
 * changed since: a command that came meanwhile wins, and its answer never
 * finds a frame of before still to come. On the interleaved transport all
 * of it happens under the RTSP socket's write lock, so an answer the
 * server writes after the command goes after a frame already taken and
 * before any frame taken later. */
Sent SendFrame(Chan &c, int64_t s64Idx, uint32_t u32Epoch, const Mode &m, const FrameRef &f,
               const std::vector<uint8_t> &vecAu, Anchor *pstAnchor, FramePackets *pstPk)
{
    const uint32_t u32Ts = RtpTimeOf(f);
    const bool bFramed = c.u32Trans == DRV_VOD_TRANS_INTERLEAVED || c.u32Trans == DRV_VOD_TRANS_MEDIA_PORT;
    if (c.pPs == nullptr)
        PackFrame(c, vecAu, u32Ts, bFramed, pstPk);
    bool bTaken = false;
    auto Take = [&] {
        std::lock_guard<std::mutex> lk(c.mtx);
        if (c.bStop || c.bGated || c.u32Epoch != u32Epoch)
            return;
        bTaken = true;
        c.s64Last = s64Idx;
        c.s64Seek = -1;
        if (m.bStep) {
            c.s32Speed = DRV_VOD_HOLD;
            c.u32Epoch++;
        }
        if (!pstAnchor->bSet) {
            pstAnchor->bSet = true;
            pstAnchor->u64Ms = SYS_ClockMonoMs();
            pstAnchor->s64Us = f.s64Us;
        }
        if (c.pPs == nullptr) {
            NumberFrame(pstPk, bFramed, c.u16Seq);
            c.u16Seq = static_cast<uint16_t>(c.u16Seq + pstPk->vecEnds.size());
            c.u64Packets += pstPk->vecEnds.size();
            c.u64Bytes += pstPk->vecBytes.size() - (bFramed ? 4 * pstPk->vecEnds.size() : 0);
        }
        c.u32LastTs = u32Ts;
    };
    if (c.u32Trans == DRV_VOD_TRANS_INTERLEAVED && c.pPs == nullptr) {
        const uint32_t u32Ret = DrvSdWithWriteLock(c.s32RtspFd, [&] {
            Take();
            return !bTaken || WriteFrame(c, *pstPk, true);
        });
        if (u32Ret == BP_E_GENERAL)
            return Sent::RETRY;
        /* A socket the driver does not know has no other writer (the
         * frames still go through the task's own descriptor). */
        if (u32Ret != BP_OK && u32Ret != BP_E_PARAM)
            return Sent::FAILED;
        if (u32Ret == BP_OK)
            return bTaken ? Sent::OK : Sent::SKIPPED;
    }
    Take();
    if (!bTaken)
        return Sent::SKIPPED;
    const bool bOk = c.pPs != nullptr ? SendPs(c, vecAu, f.bKey, u32Ts) : WriteFrame(c, *pstPk, bFramed);
    return bOk ? Sent::OK : Sent::FAILED;
}

/* Whether every member has reached the end of its range. Caller holds
 * g.mtx, no member's lock. */
bool GroupAllEnded(GroupEnd &g)
{
    for (const auto &wp : g.vecMembers) {
        auto pc = wp.lock();
        if (pc == nullptr)
            return false;
        std::lock_guard<std::mutex> lk(pc->mtx);
        if (!pc->bEnded || pc->u32Event != DRV_VOD_EV_END)
            return false;
    }
    return !g.vecMembers.empty();
}

/* Caller holds g.mtx. */
void GroupRaise(GroupEnd &g, uint32_t u32Event)
{
    g.bOver = true;
    RaiseEvent(u32Event, g.u32Group);
}

/* A member's end or failure, reported without its lock: it counts while
 * the member is still in the group and still ended so (a command since
 * has played it again, a leave has taken it out). Under the group's lock,
 * so that no end follows the group's stop. */
void GroupMemberEnded(GroupEnd &g, Chan &c, uint32_t u32Event)
{
    std::lock_guard<std::mutex> lk(g.mtx);
    if (g.bStopped || g.bOver)
        return;
    const bool bMember = std::any_of(g.vecMembers.begin(), g.vecMembers.end(),
                                     [&](const std::weak_ptr<Chan> &wp) { return wp.lock().get() == &c; });
    {
        std::lock_guard<std::mutex> lkc(c.mtx);
        if (!bMember || c.bStop || !c.bEnded || c.u32Event != u32Event)
            return;
    }
    if (u32Event == DRV_VOD_EV_END && !GroupAllEnded(g))
        return;
    GroupRaise(g, u32Event);
}

/* Caller holds c.mtx and has seen no stop. The event goes out under the
 * lock (a member's under its group's), so none follows a stop (6403 sets
 * bStop under it), and before the BYE, so that a client that closes on
 * the BYE asks behind the event. */
void EndTask(Chan &c, std::unique_lock<std::mutex> &lk, uint32_t u32Event)
{
    c.bEnded = true;
    c.u32Event = u32Event;
    if (c.pGroup == nullptr) {
        RaiseEvent(u32Event, c.u32Handle);
    } else {
        lk.unlock();
        GroupMemberEnded(*c.pGroup, c, u32Event);
        lk.lock();
    }
    if (u32Event != DRV_VOD_EV_END || c.pPs != nullptr || c.bStop)
        return;
    lk.unlock();
    SendBye(c);
    lk.lock();
}

void PaceThread(std::shared_ptr<Chan> pc)
{
    Chan &c = *pc;
    std::unique_lock<std::mutex> lk(c.mtx);
    Anchor stAnchor;
    std::vector<uint8_t> vecAu;
    FramePackets stPk;
    while (!c.bStop) {
        const Mode m = ModeOf(c.s32Speed);
        if (m.bHold || c.bEnded || !m.bValid || c.bGated) {
            SetIdle(c, 0);
            c.cv.wait(lk);
            continue;
        }
        if (stAnchor.u32Epoch != c.u32Epoch) {
            stAnchor.u32Epoch = c.u32Epoch;
            stAnchor.bSet = false;
        }
        const int64_t s64Idx = NextIndex(c, m);
        if (s64Idx < 0) {
            EndTask(c, lk, DRV_VOD_EV_END);
            continue;
        }
        const FrameRef f = c.vecFrames[static_cast<size_t>(s64Idx)];
        const uint64_t u64Now = SYS_ClockMonoMs();
        if (m.bPaced && stAnchor.bSet) {
            const int64_t s64Dist = f.s64Us > stAnchor.s64Us ? f.s64Us - stAnchor.s64Us : stAnchor.s64Us - f.s64Us;
            const uint64_t u64Due =
                stAnchor.u64Ms + static_cast<uint64_t>(s64Dist) * m.u32Den / (1000ull * m.u32Num);
            if (u64Now < u64Due) {
                SetIdle(c, u64Due);
                (void)SYS_ClockWaitUntil(c.cv, lk, u64Due);
                continue;
            }
        }
        c.bIdle = false;
        const uint32_t u32Epoch = c.u32Epoch;
        lk.unlock();
        const bool bRead = ReadFrame(c, f, &vecAu);
        const Sent enSent = bRead ? SendFrame(c, s64Idx, u32Epoch, m, f, vecAu, &stAnchor, &stPk) : Sent::FAILED;
        if (enSent == Sent::RETRY)
            (void)poll(nullptr, 0, 2); /* an answer is part-written: the server sends the rest first */
        lk.lock();
        if (enSent == Sent::OK)
            c.u64Frames++;
        if (enSent == Sent::FAILED && !c.bStop)
            EndTask(c, lk, DRV_VOD_EV_ABEND);
    }
    SetIdle(c, 0);
}

/* ---- Commands ---- */

bool SegmentMatches(const DRV_SEGMENT_INFO_S &s, const DRV_VOD_SETUP_S &b, const std::string &strName)
{
    if (!strName.empty())
        return s.strPath.size() >= strName.size() + 1 &&
               s.strPath.compare(s.strPath.size() - strName.size() - 1, std::string::npos, "/" + strName) == 0;
    const uint32_t u32Type = b.u32ResId >> 24;
    const bool bRes = s.u32ResId == b.u32ResId ||
                      (u32Type == DRV_SR_TYPE_CAM_MAIN &&
                       s.u32ResId == ((static_cast<uint32_t>(DRV_SR_TYPE_ANR) << 24) | (b.u32ResId & 0xffffff)));
    const bool bAll = b.u32Begin == 0 && b.u32End == 0;
    if (!bRes || s.u32Copy != 0 || s.u32End < b.u32BlockTime ||
        (!bAll && (s.u32End < b.u32Begin || s.u32Begin > b.u32End)))
        return false;
    if (b.u64RecType == 0)
        return true;
    return b.u32Relation == 1 ? (s.u64Bits & b.u64RecType) != 0 : (s.u64Bits & b.u64RecType) == b.u64RecType;
}

/* Selects the frames of a setup; false when nothing is recorded there. */
bool SelectFrames(const DRV_VOD_SETUP_S &b, Chan &c)
{
    const std::string strName(b.szName, strnlen(b.szName, sizeof(b.szName)));
    if (strName.find('/') != std::string::npos)
        return false;
    /* No range (a file name, or a channel joining a group): everything. */
    const bool bAll = b.u32Begin == 0 && b.u32End == 0;
    auto vecSeg = DRV_SRSegmentsFor(b.u32ResId, bAll ? b.u32BlockTime : std::max(b.u32Begin, b.u32BlockTime),
                                    bAll ? UINT32_MAX : b.u32End, strName);
    std::erase_if(vecSeg, [&](const DRV_SEGMENT_INFO_S &s) { return !SegmentMatches(s, b, strName); });
    std::sort(vecSeg.begin(), vecSeg.end(),
              [](const DRV_SEGMENT_INFO_S &a, const DRV_SEGMENT_INFO_S &z) { return a.u32Begin < z.u32Begin; });
    c.u32Begin = std::max(b.u32Begin, b.u32BlockTime);
    c.u32End = bAll ? UINT32_MAX : b.u32End;
    for (const auto &s : vecSeg) {
        const uint32_t u32Seg = static_cast<uint32_t>(c.vecPaths.size());
        c.vecPaths.push_back(s.strPath);
        c.vecFds.push_back(-1);
        (void)LoadIndex(s.strPath, u32Seg, &c.vecFrames);
    }
    std::stable_sort(c.vecFrames.begin(), c.vecFrames.end(),
                     [](const FrameRef &a, const FrameRef &z) { return a.s64Us < z.s64Us; });
    /* Start at the key frame at or before the begin, else the first key
     * frame after it. */
    bool bFound = false;
    for (size_t i = 0; i < c.vecFrames.size(); i++) {
        const FrameRef &f = c.vecFrames[i];
        if (!f.bKey)
            continue;
        if (f.s64Us / 1000000 > c.u32Begin && bFound)
            break;
        if (f.s64Us / 1000000 > c.u32End)
            break;
        c.ulStart = i;
        bFound = true;
        if (f.s64Us / 1000000 >= c.u32Begin)
            break;
    }
    if (bFound && c.u32Begin == 0)
        c.u32Begin = static_cast<uint32_t>(c.vecFrames[c.ulStart].s64Us / 1000000);
    return bFound;
}

/* Encapsulation 3 (stream mode bits 0-4): GB/T 28181 program stream. UDP
 * goes to the client address; the media-port transport becomes RFC 4571
 * TCP, listening on a free port (returned at 330) for link mode 1 and
 * connecting to the client address otherwise. */
uint32_t OpenPsOutput(DRV_VOD_SETUP_S &b, Chan &c)
{
    sockaddr_storage stPeer{};
    uint16_t u16Port;
    memcpy(&u16Port, b.stClient.au8Reserved, 2);
    if (b.stClient.u16Family == BP_ADDR_FAMILY_IPV4) {
        auto *p = reinterpret_cast<sockaddr_in *>(&stPeer);
        p->sin_family = AF_INET;
        p->sin_port = u16Port;
        memcpy(&p->sin_addr, b.stClient.au8Addr, 4);
    } else if (b.stClient.u16Family == BP_ADDR_FAMILY_IPV6) {
        auto *p = reinterpret_cast<sockaddr_in6 *>(&stPeer);
        p->sin6_family = AF_INET6;
        p->sin6_port = u16Port;
        memcpy(&p->sin6_addr, b.stClient.au8Addr, 16);
    } else {
        return BP_E_PARAM;
    }
    const uint32_t u32Trans = b.u32Trans == DRV_VOD_TRANS_UDP ? DRV_PS_TRANS_UDP
                              : b.u32LinkMode == 1            ? DRV_PS_TRANS_TCP_PASSIVE
                                                              : DRV_PS_TRANS_TCP_ACTIVE;
    c.pPs = std::make_unique<DrvPsStream>();
    const uint32_t u32Ret = c.pPs->Open(u32Trans, stPeer, 0);
    if (u32Ret != BP_OK)
        return u32Ret;
    sockaddr_storage stLocal{};
    if (c.pPs->LocalAddr(&stLocal)) {
        if (stLocal.ss_family == AF_INET) {
            const auto *p = reinterpret_cast<const sockaddr_in *>(&stLocal);
            b.stLocal.u16Family = BP_ADDR_FAMILY_IPV4;
            memcpy(b.stLocal.au8Addr, &p->sin_addr, 4);
            memcpy(b.stLocal.au8Reserved, &p->sin_port, 2);
        } else if (stLocal.ss_family == AF_INET6) {
            const auto *p = reinterpret_cast<const sockaddr_in6 *>(&stLocal);
            b.stLocal.u16Family = BP_ADDR_FAMILY_IPV6;
            memcpy(b.stLocal.au8Addr, &p->sin6_addr, 16);
            memcpy(b.stLocal.au8Reserved, &p->sin6_port, 2);
        }
    }
    return BP_OK;
}

uint32_t OpenOutput(DRV_VOD_SETUP_S &b, Chan &c)
{
    c.u32Trans = b.u32Trans;
    if ((b.u32StreamMode & 0x1Fu) == 3 &&
        (b.u32Trans == DRV_VOD_TRANS_UDP || b.u32Trans == DRV_VOD_TRANS_MEDIA_PORT))
        return OpenPsOutput(b, c);
    if (b.u32Trans == DRV_VOD_TRANS_INTERLEAVED) {
        if (b.s32RtspFd < 0)
            return BP_E_PARAM;
        c.s32Fd = fcntl(b.s32RtspFd, F_DUPFD_CLOEXEC, 0);
        if (c.s32Fd < 0)
            return BP_E_PARAM;
        c.s32RtspFd = b.s32RtspFd;
    } else if (b.u32Trans == DRV_VOD_TRANS_UDP) {
        sockaddr_storage stSs{};
        socklen_t ulLen;
        uint16_t u16Port;
        memcpy(&u16Port, b.stClient.au8Reserved, 2);
        if (b.stClient.u16Family == BP_ADDR_FAMILY_IPV4) {
            auto *p = reinterpret_cast<sockaddr_in *>(&stSs);
            p->sin_family = AF_INET;
            p->sin_port = u16Port;
            memcpy(&p->sin_addr, b.stClient.au8Addr, 4);
            ulLen = sizeof(sockaddr_in);
        } else if (b.stClient.u16Family == BP_ADDR_FAMILY_IPV6) {
            auto *p = reinterpret_cast<sockaddr_in6 *>(&stSs);
            p->sin6_family = AF_INET6;
            p->sin6_port = u16Port;
            memcpy(&p->sin6_addr, b.stClient.au8Addr, 16);
            ulLen = sizeof(sockaddr_in6);
        } else {
            return BP_E_PARAM;
        }
        if (u16Port == 0)
            return BP_E_PARAM;
        c.s32Fd = socket(stSs.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int s32Buf = 4 << 20;
        if (c.s32Fd >= 0)
            (void)setsockopt(c.s32Fd, SOL_SOCKET, SO_SNDBUF, &s32Buf, sizeof(s32Buf));
        if (c.s32Fd < 0 || connect(c.s32Fd, reinterpret_cast<sockaddr *>(&stSs), ulLen) != 0)
            return BP_E_FAILED;
    } else if (b.u32Trans == DRV_VOD_TRANS_MEDIA_PORT) {
        /* The client's media-port connection arrives later, by its token
         * (DRV_VodClaimConnection). */
        return BP_OK;
    } else {
        return BP_E_NOTSUPP;
    }
    /* The recorder's address as the client sees it. */
    sockaddr_storage stLocal{};
    socklen_t ulLocal = sizeof(stLocal);
    if (getsockname(c.s32Fd, reinterpret_cast<sockaddr *>(&stLocal), &ulLocal) == 0) {
        if (stLocal.ss_family == AF_INET) {
            b.stLocal.u16Family = BP_ADDR_FAMILY_IPV4;
            memcpy(b.stLocal.au8Addr, &reinterpret_cast<sockaddr_in *>(&stLocal)->sin_addr, 4);
        } else if (stLocal.ss_family == AF_INET6) {
            b.stLocal.u16Family = BP_ADDR_FAMILY_IPV6;
            memcpy(b.stLocal.au8Addr, &reinterpret_cast<sockaddr_in6 *>(&stLocal)->sin6_addr, 16);
        }
    }
    return BP_OK;
}

void StartThread(const std::shared_ptr<Chan> &pc)
{
    pc->th = std::thread(PaceThread, pc);
    /* The thread has taken its state once it first idles. */
    std::unique_lock<std::mutex> lk(pc->mtx);
    pc->cvIdle.wait(lk, [&] { return pc->bIdle; });
}

void StopChan(const std::shared_ptr<Chan> &pc)
{
    {
        std::lock_guard<std::mutex> lk(pc->mtx);
        pc->bStop = true;
        pc->cv.notify_all();
    }
    if (pc->th.joinable())
        pc->th.join();
}

/* True when a TS payload that begins a frame holds a key picture: an
 * H.264 IDR slice or SPS, an H.265 IRAP slice or parameter set. */
bool KeyPayload(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i + 3 < n; i++) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const uint8_t u8 = p[i + 3];
        const int s32H264 = u8 & 0x1f, s32H265 = (u8 >> 1) & 0x3f;
        if ((u8 & 0x80) == 0 && (s32H264 == 5 || s32H264 == 7 || s32H265 == 19 || s32H265 == 20 ||
                                 s32H265 == 32 || s32H265 == 33))
            return true;
    }
    return false;
}

/* libavformat reads the task's own descriptor: the caller's path is not
 * opened a second time. */
struct FdSource {
    int s32Fd;
    int64_t s64Pos;
    int64_t s64Size;
};

int FdSourceRead(void *pv, uint8_t *pu8, int s32Len)
{
    auto *pst = static_cast<FdSource *>(pv);
    const ssize_t n = pread(pst->s32Fd, pu8, static_cast<size_t>(s32Len), static_cast<off_t>(pst->s64Pos));
    if (n <= 0)
        return n == 0 ? AVERROR_EOF : AVERROR(errno);
    pst->s64Pos += n;
    return static_cast<int>(n);
}

int64_t FdSourceSeek(void *pv, int64_t s64Off, int s32Whence)
{
    auto *pst = static_cast<FdSource *>(pv);
    switch (s32Whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return pst->s64Size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        s64Off += pst->s64Pos;
        break;
    case SEEK_END:
        s64Off += pst->s64Size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (s64Off < 0)
        return AVERROR(EINVAL);
    pst->s64Pos = s64Off;
    return s64Off;
}

/* An MPEG-TS demuxer over the descriptor, packets left as the PES carried
 * them (no parser): one packet a frame, as the store writes them. */
struct TsInput {
    const DrvAv *pAv;
    FdSource stSrc;
    AVIOContext *pAvio = nullptr;
    AVFormatContext *pCtx = nullptr;
    TsInput(const DrvAv *pstAv, int s32Fd, int64_t s64Size) : pAv(pstAv), stSrc{s32Fd, 0, s64Size} {}
    ~TsInput()
    {
        if (pCtx != nullptr)
            pAv->avformat_close_input(&pCtx);
        if (pAvio != nullptr)
            pAv->av_freep(&pAvio->buffer);
        pAv->avio_context_free(&pAvio);
    }
    TsInput(const TsInput &) = delete;
    TsInput &operator=(const TsInput &) = delete;
    bool Open()
    {
        constexpr int kBuf = 64 * 1024;
        auto *pu8Buf = static_cast<uint8_t *>(pAv->av_malloc(kBuf));
        if (pu8Buf == nullptr)
            return false;
        pAvio = pAv->avio_alloc_context(pu8Buf, kBuf, 0, &stSrc, FdSourceRead, nullptr, FdSourceSeek);
        if (pAvio == nullptr) {
            pAv->av_free(pu8Buf);
            return false;
        }
        pCtx = pAv->avformat_alloc_context();
        if (pCtx == nullptr)
            return false;
        pCtx->pb = pAvio;
        pCtx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        /* On failure libavformat frees the context it was given. */
        if (pAv->avformat_open_input(&pCtx, nullptr, pAv->av_find_input_format("mpegts"), nullptr) < 0)
            return false;
        return pAv->avformat_find_stream_info(pCtx, nullptr) >= 0;
    }
};

/* The frames of an MPEG-TS file outside the store (the local display's
 * external file), 188- or 192-byte packets, the video stream its program
 * tables name: one frame per video PES, timed by its PTS from 0. The task
 * owns a duplicate of the descriptor the caller opened. */
bool ExternalFrames(DRV_VOD_SETUP_S &b, Chan &c)
{
    const int s32Fd = fcntl(b.s32RtspFd, F_DUPFD_CLOEXEC, 0);
    struct stat stSt;
    if (s32Fd < 0)
        return false;
    c.vecPaths.emplace_back(b.szName, strnlen(b.szName, sizeof(b.szName)));
    c.vecFds.push_back(s32Fd);
    if (fstat(s32Fd, &stSt) != 0 || !S_ISREG(stSt.st_mode))
        return false;
    const DrvAv *pAv = DrvAvGet();
    if (pAv == nullptr)
        return false;
    TsInput stIn(pAv, s32Fd, static_cast<int64_t>(stSt.st_size));
    if (!stIn.Open())
        return false;
    const int s32Video = pAv->av_find_best_stream(stIn.pCtx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s32Video < 0)
        return false;
    const AVRational stTb = stIn.pCtx->streams[s32Video]->time_base;
    AVPacket *pkt = pAv->av_packet_alloc();
    if (pkt == nullptr)
        return false;
    int64_t s64Pts0 = AV_NOPTS_VALUE;
    while (pAv->av_read_frame(stIn.pCtx, pkt) >= 0) {
        const int64_t s64Pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pkt->stream_index == s32Video && s64Pts != AV_NOPTS_VALUE && pkt->size > 0) {
            if (s64Pts0 == AV_NOPTS_VALUE)
                s64Pts0 = s64Pts;
            const auto ulSize = static_cast<size_t>(pkt->size);
            const bool bKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0 || KeyPayload(pkt->data, ulSize);
            const uint64_t u64At = c.vecExternal.size();
            c.vecExternal.insert(c.vecExternal.end(), pkt->data, pkt->data + ulSize);
            const int64_t s64Us = pAv->av_rescale_q_rnd(std::max<int64_t>(s64Pts - s64Pts0, 0), stTb,
                                                        AVRational{1, 1000000}, AV_ROUND_DOWN);
            c.vecFrames.push_back({0, s64Us, u64At, u64At + ulSize, bKey});
        }
        pAv->av_packet_unref(pkt);
    }
    pAv->av_packet_free(&pkt);
    std::stable_sort(c.vecFrames.begin(), c.vecFrames.end(),
                     [](const FrameRef &a, const FrameRef &z) { return a.s64Us < z.s64Us; });
    auto it = std::find_if(c.vecFrames.begin(), c.vecFrames.end(), [](const FrameRef &f) { return f.bKey; });
    if (it == c.vecFrames.end())
        return false;
    c.ulStart = static_cast<size_t>(it - c.vecFrames.begin());
    const uint32_t u32Len = static_cast<uint32_t>((c.vecFrames.back().s64Us + 999999) / 1000000);
    c.u32Begin = 0;
    c.u32End = u32Len;
    b.u32FileLen = u32Len;
    return true;
}

/* Bit rate of the recorded frames of the range, kbit/s. */
uint32_t RangeKbps(const Chan &c)
{
    uint64_t u64Bytes = 0;
    int64_t s64Last = -1;
    for (size_t i = c.ulStart; i < c.vecFrames.size(); i++) {
        const FrameRef &f = c.vecFrames[i];
        if (f.s64Us / 1000000 > c.u32End)
            break;
        if (f.u64EndOff > f.u64Off)
            u64Bytes += f.u64EndOff - f.u64Off;
        s64Last = f.s64Us;
    }
    const int64_t s64Us = s64Last - (c.ulStart < c.vecFrames.size() ? c.vecFrames[c.ulStart].s64Us : 0);
    if (s64Us <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(u64Bytes * 8 * 1000 / static_cast<uint64_t>(s64Us), UINT32_MAX));
}

/* Creates a channel task from a setup block (a member of the group pGroup
 * when given); the new handle is in u32Task. Caller holds the table lock. */
uint32_t CreateChan(VodState &st, DRV_VOD_SETUP_S &b, uint32_t u32Group,
                    const std::shared_ptr<GroupEnd> &pGroup = nullptr)
{
    auto pc = std::make_shared<Chan>();
    pc->pGroup = pGroup;
    /* A rooted path with a descriptor: an external file of the local
     * display; segment names never hold '/'. */
    const bool bExternal = b.szName[0] == '/' && b.u32Net == 0 && b.s32RtspFd >= 0;
    if (bExternal ? !ExternalFrames(b, *pc) : !SelectFrames(b, *pc))
        return BP_E_NOTFOUND;
    std::vector<uint8_t> vecAu;
    if (!ReadFrame(*pc, pc->vecFrames[pc->ulStart], &vecAu))
        return BP_E_FILE;
    pc->s32Codec = CodecOf(SplitNals(vecAu));
    if (b.u32Net != 0) {
        const uint32_t u32Ret = OpenOutput(b, *pc);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    Task t;
    (void)!getrandom(t.au8Token, sizeof(t.au8Token), 0);
    (void)!getrandom(&pc->u32Ssrc, sizeof(pc->u32Ssrc), 0);
    if (b.s32Ssrc != -1)
        pc->u32Ssrc = static_cast<uint32_t>(b.s32Ssrc);
    if (pc->pPs != nullptr)
        pc->pPs->u32Ssrc = pc->u32Ssrc;
    memcpy(pc->au8Token, t.au8Token, sizeof(pc->au8Token));
    pc->u32RangeKbps = RangeKbps(*pc);
    pc->u32Handle = st.u32Next++;
    t.pChan = pc;
    t.u32Group = u32Group;
    memcpy(b.au8Token, t.au8Token, sizeof(t.au8Token));
    b.u32Task = pc->u32Handle;
    st.mapTasks.emplace(pc->u32Handle, t);
    /* The picture store lists the pictures of what a task plays. */
    if (!bExternal)
        DRV_SnapVodRangeSet(pc->u32Handle, (b.u32ResId & 0xFFu) + 1, pc->u32Begin, pc->u32End);
    StartThread(pc);
    return BP_OK;
}

uint32_t Setup(VodState &st, DRV_VOD_SETUP_S &b)
{
    /* Second track of an RTSP task: recordings carry video only, so the
     * task answers as for its first track. */
    if (b.u32Task != 0) {
        auto it = st.mapTasks.find(b.u32Task);
        if (it == st.mapTasks.end() || it->second.bGroup)
            return BP_E_NOTFOUND;
        memcpy(b.au8Token, it->second.au8Token, sizeof(b.au8Token));
        return BP_OK;
    }
    return CreateChan(st, b, 0);
}

/* The channels a handle names: itself, or a group's members. */
std::vector<std::shared_ptr<Chan>> ChansOf(VodState &st, uint32_t u32Task, uint32_t *pu32Ret)
{
    std::vector<std::shared_ptr<Chan>> vec;
    auto it = st.mapTasks.find(u32Task);
    *pu32Ret = it == st.mapTasks.end() ? BP_E_NOTFOUND : BP_OK;
    if (it == st.mapTasks.end())
        return vec;
    if (!it->second.bGroup)
        vec.push_back(it->second.pChan);
    for (uint32_t u32M : it->second.vecMembers) {
        auto itM = st.mapTasks.find(u32M);
        if (itM != st.mapTasks.end())
            vec.push_back(itM->second.pChan);
    }
    return vec;
}

/* Index of the frame to go on from at a UTC second: the key frame at or
 * before it going forward; the newest frame at or before it in reverse. */
int64_t SeekIndex(const Chan &c, uint32_t u32Sec, int s32Dir)
{
    int64_t s64Found = static_cast<int64_t>(c.ulStart);
    const int64_t s64At = static_cast<int64_t>(u32Sec) * 1000000;
    for (size_t i = c.ulStart; i < c.vecFrames.size(); i++) {
        if (c.vecFrames[i].s64Us > s64At)
            break;
        if (s32Dir < 0 || c.vecFrames[i].bKey)
            s64Found = static_cast<int64_t>(i);
    }
    return s64Found;
}

void ApplyPlay(Chan &c, const DRV_VOD_PLAY_S &b, bool bGate = false)
{
    std::lock_guard<std::mutex> lk(c.mtx);
    c.bGated = bGate;
    int32_t s32V = b.s32Speed;
    if (s32V == DRV_VOD_RESUME)
        s32V = c.s32Speed == DRV_VOD_HOLD ? c.s32Before : c.s32Speed;
    if (s32V == DRV_VOD_HOLD && c.s32Speed != DRV_VOD_HOLD)
        c.s32Before = c.s32Speed;
    if (s32V == DRV_VOD_STEP_BACK) {
        /* The key frame before the last one sent. */
        c.s64Seek = c.s64Last > 0 ? c.s64Last - 1 : static_cast<int64_t>(c.ulStart);
        if (c.s32Speed != DRV_VOD_HOLD)
            c.s32Before = c.s32Speed;
    } else if (s32V == DRV_VOD_STEP_FORWARD && c.s32Speed != DRV_VOD_HOLD) {
        c.s32Before = c.s32Speed;
    }
    if (b.u32End != 0)
        c.u32End = b.u32End;
    /* A start before the range goes to its first key frame. */
    if (b.u32Start != 0 && b.u32Start <= c.u32End)
        c.s64Seek = SeekIndex(c, b.u32Start, ModeOf(s32V).s32Dir);
    c.s32Speed = s32V;
    c.bEnded = false;
    c.bIdle = false;
    c.u32Epoch++;
    c.cv.notify_all();
}

void Hold(Chan &c)
{
    std::lock_guard<std::mutex> lk(c.mtx);
    if (c.s32Speed != DRV_VOD_HOLD)
        c.s32Before = c.s32Speed;
    c.s32Speed = DRV_VOD_HOLD;
    c.bIdle = false;
    c.u32Epoch++;
    c.cv.notify_all();
}

uint32_t Play(VodState &st, const DRV_VOD_PLAY_S &b, bool bGate)
{
    if (!ModeOf(b.s32Speed).bValid && b.s32Speed != DRV_VOD_RESUME)
        return BP_E_PARAM;
    uint32_t u32Ret;
    auto vec = ChansOf(st, b.u32Task, &u32Ret);
    if (bGate && (u32Ret != BP_OK || vec.size() != 1 || st.mapTasks[b.u32Task].bGroup))
        return u32Ret != BP_OK ? u32Ret : BP_E_PARAM; /* one channel's own task only */
    /* A group played again can end again; so can one member of it. */
    std::shared_ptr<GroupEnd> pGroup;
    if (auto itT = st.mapTasks.find(b.u32Task); itT != st.mapTasks.end())
        pGroup = itT->second.bGroup ? itT->second.pEnd : itT->second.pChan->pGroup;
    std::unique_lock<std::mutex> lkG;
    if (pGroup != nullptr) {
        lkG = std::unique_lock<std::mutex>(pGroup->mtx);
        pGroup->bOver = false;
    }
    for (auto &pc : vec)
        ApplyPlay(*pc, b, bGate);
    auto it = st.mapTasks.find(b.u32Task);
    if (it != st.mapTasks.end() && it->second.bGroup)
        it->second.s32GroupSpeed = b.s32Speed;
    return u32Ret;
}

/* What the first packet after the gate will be. */
uint32_t GateQuery(VodState &st, DRV_VOD_GATE_S &b)
{
    auto it = st.mapTasks.find(b.u32Task);
    if (it == st.mapTasks.end() || it->second.pChan == nullptr)
        return BP_E_NOTFOUND;
    Chan &c = *it->second.pChan;
    std::lock_guard<std::mutex> lk(c.mtx);
    b.u32Seq = c.u16Seq;
    b.u32Ssrc = c.u32Ssrc;
    b.u32Flags = c.bGated ? DRV_VOD_GATE_CLOSED : 0;
    const Mode m = ModeOf(c.s32Speed);
    const int64_t s64Idx = m.bValid && !m.bHold ? NextIndex(c, m) : -1;
    if (s64Idx < 0) {
        b.u32Flags |= DRV_VOD_GATE_NOTHING;
        b.u32RtpTime = b.u32Sec = b.u32Ms = 0;
        return BP_OK;
    }
    const FrameRef &f = c.vecFrames[static_cast<size_t>(s64Idx)];
    b.u32RtpTime = RtpTimeOf(f);
    b.u32Sec = static_cast<uint32_t>(f.s64Us / 1000000);
    b.u32Ms = static_cast<uint32_t>(f.s64Us / 1000 % 1000);
    return BP_OK;
}

uint32_t GateOpen(VodState &st, uint32_t u32Task)
{
    auto it = st.mapTasks.find(u32Task);
    if (it == st.mapTasks.end() || it->second.pChan == nullptr)
        return BP_E_NOTFOUND;
    Chan &c = *it->second.pChan;
    std::lock_guard<std::mutex> lk(c.mtx);
    if (c.bGated) {
        c.bGated = false;
        c.bIdle = false;
        c.u32Epoch++; /* paced from the opening on */
        c.cv.notify_all();
    }
    return BP_OK;
}

uint32_t Pause(VodState &st, uint32_t u32Task)
{
    uint32_t u32Ret;
    for (auto &pc : ChansOf(st, u32Task, &u32Ret))
        Hold(*pc);
    return u32Ret;
}

uint32_t Position(VodState &st, DRV_VOD_POS_S &b)
{
    uint32_t u32Ret;
    auto vec = ChansOf(st, b.u32Task, &u32Ret);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (vec.empty()) { /* a group without channels */
        b.u32Pos = 0;
        return BP_OK;
    }
    Chan &c = *vec.front();
    std::lock_guard<std::mutex> lk(c.mtx);
    b.u32Pos = c.s64Last >= 0 ? static_cast<uint32_t>(c.vecFrames[c.s64Last].s64Us / 1000000) : c.u32Begin;
    return BP_OK;
}

/* Removes a handle (a group with its members); threads are joined
 * after the table lock is released. */
uint32_t Remove(VodState &st, uint32_t u32Task, bool bMemberOnly, std::vector<std::shared_ptr<Chan>> *pvecStop)
{
    auto it = st.mapTasks.find(u32Task);
    if (it == st.mapTasks.end())
        return BP_E_NOTFOUND;
    if (bMemberOnly && it->second.u32Group == 0)
        return BP_E_PARAM;
    if (it->second.pEnd != nullptr) {
        std::lock_guard<std::mutex> lk(it->second.pEnd->mtx);
        it->second.pEnd->bStopped = true;
    }
    for (uint32_t u32M : it->second.vecMembers) {
        auto itM = st.mapTasks.find(u32M);
        if (itM != st.mapTasks.end()) {
            pvecStop->push_back(itM->second.pChan);
            st.mapTasks.erase(itM);
        }
    }
    if (it->second.u32Group != 0) {
        auto itG = st.mapTasks.find(it->second.u32Group);
        if (itG != st.mapTasks.end())
            std::erase(itG->second.vecMembers, u32Task);
        /* The last member still playing leaves: the others' ends are the
         * group's. */
        if (const auto &pGroup = it->second.pChan->pGroup; pGroup != nullptr) {
            std::lock_guard<std::mutex> lk(pGroup->mtx);
            std::erase_if(pGroup->vecMembers,
                          [&](const std::weak_ptr<Chan> &wp) { return wp.lock() == it->second.pChan; });
            if (!pGroup->bStopped && !pGroup->bOver && GroupAllEnded(*pGroup))
                GroupRaise(*pGroup, DRV_VOD_EV_END);
        }
    }
    if (it->second.pChan != nullptr)
        pvecStop->push_back(it->second.pChan);
    st.mapTasks.erase(it);
    for (const auto &pc : *pvecStop)
        DRV_SnapVodRangeSet(pc->u32Handle, 0, 0, 0);
    return BP_OK;
}

uint32_t Join(VodState &st, DRV_VOD_JOIN_S &b)
{
    auto it = st.mapTasks.find(b.u32Group);
    if (it == st.mapTasks.end() || !it->second.bGroup)
        return BP_E_NOTFOUND;
    b.stSetup.u32Task = 0;
    const std::shared_ptr<GroupEnd> pGroup = it->second.pEnd;
    const uint32_t u32Ret = CreateChan(st, b.stSetup, b.u32Group, pGroup);
    if (u32Ret != BP_OK)
        return u32Ret;
    it = st.mapTasks.find(b.u32Group);
    it->second.vecMembers.push_back(b.stSetup.u32Task);
    /* The new channel's end is the group's again. */
    std::lock_guard<std::mutex> lk(pGroup->mtx);
    pGroup->vecMembers.push_back(st.mapTasks[b.stSetup.u32Task].pChan);
    pGroup->bOver = false;
    if (it->second.s32GroupSpeed != DRV_VOD_HOLD) {
        DRV_VOD_PLAY_S stPlay{};
        stPlay.s32Speed = it->second.s32GroupSpeed;
        ApplyPlay(*st.mapTasks[b.stSetup.u32Task].pChan, stPlay);
    }
    return BP_OK;
}

uint32_t Restore(VodState &st, uint32_t u32Task)
{
    auto it = st.mapTasks.find(u32Task);
    if (it == st.mapTasks.end() || !it->second.bGroup)
        return BP_E_NOTFOUND;
    it->second.s32GroupSpeed = DRV_VOD_HOLD;
    std::lock_guard<std::mutex> lkG(it->second.pEnd->mtx);
    it->second.pEnd->bOver = false;
    uint32_t u32Ret;
    for (auto &pc : ChansOf(st, u32Task, &u32Ret)) {
        std::lock_guard<std::mutex> lk(pc->mtx);
        pc->s32Speed = DRV_VOD_HOLD;
        pc->s32Before = 1;
        pc->s64Last = -1;
        pc->s64Seek = -1;
        pc->bEnded = false;
        pc->bGated = false;
        pc->bIdle = false;
        pc->u32Epoch++;
        pc->cv.notify_all();
    }
    return BP_OK;
}

uint32_t SetupIntg(VodState &st, DRV_VOD_INTG_S &b)
{
    DRV_VOD_SETUP_S stS{};
    stS.u32ResId = b.u32ResId;
    stS.u32Begin = b.u32Begin;
    stS.u32End = b.u32End;
    stS.u32Net = b.u32Net;
    stS.u64SessionSeq = b.u64SessionSeq;
    stS.u32StreamMode = b.u32StreamMode;
    stS.s32Ssrc = b.s32Ssrc;
    stS.s32Ssrc2 = b.s32Ssrc2;
    stS.u32Trans = b.u32Trans;
    stS.stClient = b.stClient;
    stS.stLocal = b.stLocal;
    stS.u32NatMode = b.u32NatMode;
    stS.s32RtspFd = b.s32RtspFd;
    stS.u32BlockTime = b.u32BlockTime;
    const uint32_t u32Ret = CreateChan(st, stS, 0);
    if (u32Ret != BP_OK)
        return u32Ret;
    b.stLocal = stS.stLocal;
    memcpy(b.au8Token, stS.au8Token, sizeof(b.au8Token));
    b.u32Task = stS.u32Task;
    return BP_OK;
}

uint32_t Describe(DRV_VOD_DESCRIBE_S &b)
{
    if (b.pu8Pps == nullptr || b.pu8Sps == nullptr)
        return BP_E_NULL;
    DRV_VOD_SETUP_S stS{};
    stS.u32ResId = b.u32ResId;
    stS.u32Begin = b.u32Begin;
    stS.u32End = b.u32End;
    Chan c;
    if (!SelectFrames(stS, c))
        return BP_E_NOTFOUND;
    std::vector<uint8_t> vecAu;
    if (!ReadFrame(c, c.vecFrames[c.ulStart], &vecAu))
        return BP_E_FILE;
    const auto vecNals = SplitNals(vecAu);
    const int s32Codec = CodecOf(vecNals);
    b.u32PpsLen = b.u32SpsLen = 0;
    for (const auto &[p, n] : vecNals) {
        if (n == 0 || n > DRV_VOD_PARAM_MAX)
            continue;
        const int s32Type = s32Codec == CODEC_H265 ? (p[0] >> 1) & 0x3f : p[0] & 0x1f;
        if (s32Type == (s32Codec == CODEC_H265 ? 33 : 7) && b.u32SpsLen == 0) {
            memcpy(b.pu8Sps, p, n);
            b.u32SpsLen = static_cast<uint32_t>(n);
        } else if (s32Type == (s32Codec == CODEC_H265 ? 34 : 8) && b.u32PpsLen == 0) {
            memcpy(b.pu8Pps, p, n);
            b.u32PpsLen = static_cast<uint32_t>(n);
        }
    }
    if (b.u32SpsLen == 0 || b.u32PpsLen == 0)
        return BP_E_FILE;
    /* Frames within the first second from the key frame. */
    uint32_t u32Rate = 0;
    const int64_t s64From = c.vecFrames[c.ulStart].s64Us;
    for (size_t i = c.ulStart; i < c.vecFrames.size() && c.vecFrames[i].s64Us < s64From + 1000000; i++)
        u32Rate++;
    b.u32VideoEnc = s32Codec == CODEC_H265 ? DRV_VOD_ENC_H265 : DRV_VOD_ENC_H264;
    b.u32VideoClock = 90000;
    b.u8VideoPt = kPayloadType;
    b.u8FrameRate = static_cast<uint8_t>(std::min(u32Rate, 255u));
    b.u8PackMode = 1;
    b.u32AudioEnc = 0;
    b.u32AudioClock = 0;
    b.u8AudioPt = 0;
    return BP_OK;
}

/* ---- Backup ----
 * Each output is written as a new MPEG-TS (libavformat's muxer) from the
 * recorded frames, timed by their recorded times from the output's first
 * frame: the segments' own stamps, counters and clock references do not
 * join, but recorded times do, so a copy across segment boundaries plays
 * on without a step back, and it ends on a whole packet and frame whatever
 * the open segment's size. It is written under the final name plus
 * kPartSuffix and takes the final name only once complete: a copy cut
 * short (the process killed) never looks finished, and mounting the root
 * again removes it. */

constexpr const char *kPartSuffix = ".part";

/* The selected frames of a part: [ulStart, end of its range]. */
size_t PartEnd(const Chan &c)
{
    size_t i = c.ulStart;
    while (i < c.vecFrames.size() && c.vecFrames[i].s64Us / 1000000 <= c.u32End)
        i++;
    return i;
}

/* Recorded bytes of a frame (the last of a segment runs to the file's end). */
uint64_t FrameBytes(const Chan &c, const FrameRef &f)
{
    uint64_t u64End = f.u64EndOff;
    if (u64End == 0) {
        struct stat st;
        if (stat(c.vecPaths[f.u32Seg].c_str(), &st) != 0)
            return 0;
        u64End = static_cast<uint64_t>(st.st_size);
    }
    return u64End > f.u64Off ? u64End - f.u64Off : 0;
}

uint64_t OutBytes(const BackupOut &o)
{
    uint64_t u64 = 0;
    for (const auto &pc : o.vecParts)
        for (size_t i = pc->ulStart; i < PartEnd(*pc); i++)
            u64 += FrameBytes(*pc, pc->vecFrames[i]);
    return u64;
}

void RemoveCreated(Backup &b)
{
    std::lock_guard<std::mutex> lk(b.mtx);
    for (const std::string &str : b.vecCreated)
        (void)unlinkat(b.s32Dir, str.c_str(), 0);
    b.vecCreated.clear();
}

/* The name of the n-th try of a base: "<base>.ts", "<base>-<n>.ts". */
std::string OutName(const std::string &strBase, int n)
{
    return n == 0 ? strBase + ".ts" : strBase + "-" + std::to_string(n) + ".ts";
}

bool Exists(int s32Dir, const std::string &strName)
{
    struct stat st;
    return fstatat(s32Dir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Creates the part file of an output under a name that is free both as a
 * final name and as a part; -1 when none could be made. */
int CreateOut(Backup &b, const std::string &strBase, int *ps32Try)
{
    for (int n = 0; n < 100; n++) {
        const std::string strName = OutName(strBase, n);
        if (Exists(b.s32Dir, strName))
            continue;
        const std::string strPart = strName + kPartSuffix;
        const int s32Fd = openat(b.s32Dir, strPart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (s32Fd >= 0) {
            std::lock_guard<std::mutex> lk(b.mtx);
            b.vecCreated.push_back(strPart);
            *ps32Try = n;
            return s32Fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

/* The complete part takes its final name (a free one: another may have
 * taken it meanwhile). */
bool PublishOut(Backup &b, const std::string &strBase, int s32Try)
{
    const std::string strPart = OutName(strBase, s32Try) + kPartSuffix;
    for (int n = s32Try; n < 100; n++) {
        const std::string strName = OutName(strBase, n);
        if (renameat2(b.s32Dir, strPart.c_str(), b.s32Dir, strName.c_str(), RENAME_NOREPLACE) == 0) {
            std::lock_guard<std::mutex> lk(b.mtx);
            std::replace(b.vecCreated.begin(), b.vecCreated.end(), strPart, strName);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/* An MPEG-TS muxer over a descriptor with one video stream. */
struct TsOutput {
    int s32Fd;
    const DrvAv *pAv = nullptr; /* set by Open */
    AVFormatContext *pCtx = nullptr;
    explicit TsOutput(int s32Out) : s32Fd(s32Out) {}
    ~TsOutput()
    {
        if (pCtx != nullptr) {
            if (pCtx->pb != nullptr)
                pAv->av_freep(&pCtx->pb->buffer);
            pAv->avio_context_free(&pCtx->pb);
            pAv->avformat_free_context(pCtx);
        }
    }
    TsOutput(const TsOutput &) = delete;
    TsOutput &operator=(const TsOutput &) = delete;
    bool Open(int s32Codec)
    {
        pAv = DrvAvGet();
        if (pAv == nullptr)
            return false;
        if (pAv->avformat_alloc_output_context2(&pCtx, nullptr, "mpegts", nullptr) < 0 || pCtx == nullptr)
            return false;
        constexpr int kBuf = 64 * 1024;
        auto *pu8Buf = static_cast<uint8_t *>(pAv->av_malloc(kBuf));
        if (pu8Buf == nullptr)
            return false;
        pCtx->pb = pAv->avio_alloc_context(pu8Buf, kBuf, 1, &s32Fd, nullptr, DrvFdAvioWrite, nullptr);
        if (pCtx->pb == nullptr) {
            pAv->av_free(pu8Buf);
            return false;
        }
        pCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
        pCtx->max_delay = 700000; /* the clock reference leads the first frame as players expect */
        AVStream *pSt = pAv->avformat_new_stream(pCtx, nullptr);
        if (pSt == nullptr)
            return false;
        pSt->time_base = AVRational{1, 90000};
        pSt->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        pSt->codecpar->codec_id = s32Codec == CODEC_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        return pAv->avformat_write_header(pCtx, nullptr) >= 0;
    }
    /* One frame at a 90 kHz time. */
    bool Frame(std::vector<uint8_t> &vecAu, int64_t s64Ts, bool bKey)
    {
        AVPacket *pkt = pAv->av_packet_alloc();
        if (pkt == nullptr)
            return false;
        pkt->data = vecAu.data();
        pkt->size = static_cast<int>(vecAu.size());
        pkt->pts = pkt->dts = s64Ts;
        pkt->stream_index = 0;
        if (bKey)
            pkt->flags |= AV_PKT_FLAG_KEY;
        const bool bOk = pAv->av_write_frame(pCtx, pkt) >= 0;
        pAv->av_packet_free(&pkt);
        return bOk;
    }
    bool Close()
    {
        const bool bOk = pAv->av_write_trailer(pCtx) >= 0;
        pAv->avio_flush(pCtx->pb);
        return bOk && pCtx->pb->error >= 0;
    }
};

/* Writes one output; false when it could not be written whole. */
bool CopyOut(Backup &b, const BackupOut &o, uint64_t u64BlockMs)
{
    int s32Try = 0;
    const int s32Out = CreateOut(b, o.strName, &s32Try);
    if (s32Out < 0)
        return false;
    bool bOk = true;
    {
        TsOutput stTs(s32Out);
        bOk = stTs.Open(o.vecParts.front()->s32Codec);
        std::vector<uint8_t> vecAu;
        int64_t s64FirstUs = -1;
        int64_t s64LastTs = -1;
        uint64_t u64Bytes = 0;
        for (const auto &pc : o.vecParts) {
            const size_t ulEnd = PartEnd(*pc);
            for (size_t i = pc->ulStart; bOk && i < ulEnd && !b.bStop && !b.bLost; i++) {
                const FrameRef &f = pc->vecFrames[i];
                if (!ReadFrame(*pc, f, &vecAu)) {
                    bOk = false;
                    break;
                }
                if (s64FirstUs < 0)
                    s64FirstUs = f.s64Us;
                /* recorded times never step back; equal ones one tick apart */
                int64_t s64Ts = (f.s64Us - s64FirstUs) * 9 / 100;
                s64Ts = std::max(s64Ts, s64LastTs + 1);
                s64LastTs = s64Ts;
                bOk = stTs.Frame(vecAu, s64Ts, f.bKey);
                /* progress in blocks of recorded bytes; each block's time
                 * (a board key, for tests) counts from its end */
                const uint64_t u64Before = u64Bytes / DRV_VOD_BACKUP_BLOCK;
                u64Bytes += FrameBytes(*pc, f);
                for (uint64_t u = u64Before; u < u64Bytes / DRV_VOD_BACKUP_BLOCK && !b.bStop && !b.bLost; u++) {
                    b.u32Done++;
                    if (u64BlockMs == 0)
                        continue;
                    const uint64_t u64Due = SYS_ClockMonoMs() + u64BlockMs;
                    std::unique_lock<std::mutex> lk(b.mtx);
                    while (!b.bStop && !b.bLost && !SYS_ClockWaitUntil(b.cv, lk, u64Due)) {
                    }
                }
            }
        }
        if (u64Bytes % DRV_VOD_BACKUP_BLOCK != 0)
            b.u32Done++;
        bOk = bOk && !b.bStop && !b.bLost && stTs.Close();
    }
    bOk = fsync(s32Out) == 0 && bOk;
    if (close(s32Out) != 0 || b.bLost)
        bOk = false;
    return bOk && PublishOut(b, o.strName, s32Try);
}

void BackupThread(std::shared_ptr<Backup> pb)
{
    Backup &b = *pb;
    const int64_t s64Ms = SYS_BoardGetInt("backup_block_ms", 0);
    const uint64_t u64BlockMs = s64Ms > 0 ? static_cast<uint64_t>(s64Ms) : 0;
    bool bOk = true;
    for (const BackupOut &o : b.vecOut) {
        if (b.bStop)
            return;
        bOk = CopyOut(b, o, u64BlockMs);
        if (!bOk)
            break;
        b.u32Files++;
    }
    if (b.bStop)
        return;
    if (!bOk)
        RemoveCreated(b);
    b.u32State = bOk ? 1 : 2;
    /* Under the lock a cancel sets bStop with: no end follows a cancel. */
    std::lock_guard<std::mutex> lk(b.mtx);
    if (!b.bStop)
        RaiseEvent(bOk ? DRV_VOD_EV_BACKUP_END : DRV_VOD_EV_BACKUP_FAIL, b.u32Handle);
}

uint32_t BackupStart(VodState &st, DRV_VOD_BACKUP_S &blk)
{
    const std::string strDir(blk.szPath, strnlen(blk.szPath, sizeof(blk.szPath)));
    if (strDir.empty() || (blk.u32ByRange == 0 && (blk.u32FileCount == 0 || blk.pstFiles == nullptr)))
        return BP_E_PARAM;
    auto pb = std::make_shared<Backup>();
    pb->s32Dir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pb->s32Dir < 0)
        return BP_E_FILE;
    pb->strDir = strDir;
    const DRV_REC_SEL_S &sel = blk.stSel;
    if (blk.u32ByRange != 0) {
        for (uint32_t i = 0; i < std::min(sel.u32IdCount, 128u); i++) {
            DRV_VOD_SETUP_S stS{};
            stS.u32ResId = sel.au32ResId[i];
            stS.u32Begin = sel.u32Begin;
            stS.u32End = sel.u32End;
            stS.u64RecType = sel.u64Mask;
            stS.u32Relation = sel.u32Relation;
            stS.u32BlockTime = sel.u32BlockTime;
            auto pc = std::make_unique<Chan>();
            if (!SelectFrames(stS, *pc))
                continue;
            char acName[64];
            snprintf(acName, sizeof(acName), "ch%02u-%u-%u", (sel.au32ResId[i] & 0xff) + 1, sel.u32Begin, sel.u32End);
            BackupOut o;
            o.strName = acName;
            o.vecParts.push_back(std::move(pc));
            pb->vecOut.push_back(std::move(o));
        }
    } else {
        BackupOut o;
        for (uint32_t i = 0; i < blk.u32FileCount; i++) {
            DRV_VOD_SETUP_S stS{};
            memcpy(stS.szName, blk.pstFiles[i].szName, strnlen(blk.pstFiles[i].szName, sizeof(blk.pstFiles[i].szName)));
            auto pc = std::make_unique<Chan>();
            if (!SelectFrames(stS, *pc))
                return BP_E_NOTFOUND;
            o.vecParts.push_back(std::move(pc));
        }
        /* the files in time order, whatever the list's order */
        std::sort(o.vecParts.begin(), o.vecParts.end(), [](const auto &pa, const auto &pz) {
            return pa->vecFrames[pa->ulStart].s64Us < pz->vecFrames[pz->ulStart].s64Us;
        });
        const uint32_t u32First = static_cast<uint32_t>(o.vecParts.front()->vecFrames.front().s64Us / 1000000);
        uint32_t u32Last = 0;
        for (const auto &pc : o.vecParts)
            u32Last = std::max(u32Last, static_cast<uint32_t>(pc->vecFrames.back().s64Us / 1000000));
        o.strName = "files-" + std::to_string(u32First) + "-" + std::to_string(u32Last);
        pb->vecOut.push_back(std::move(o));
    }
    /* an output with nothing to copy is none */
    std::erase_if(pb->vecOut, [](const BackupOut &o) {
        for (const auto &pc : o.vecParts)
            if (PartEnd(*pc) > pc->ulStart)
                return false;
        return true;
    });
    if (pb->vecOut.empty())
        return BP_E_NOTFOUND;
    uint64_t u64Blocks = 0;
    for (const BackupOut &o : pb->vecOut)
        u64Blocks += (OutBytes(o) + DRV_VOD_BACKUP_BLOCK - 1) / DRV_VOD_BACKUP_BLOCK;
    pb->u32Blocks = static_cast<uint32_t>(std::min<uint64_t>(u64Blocks, UINT32_MAX));
    pb->u32Handle = st.u32Next++;
    blk.u32Handle = pb->u32Handle;
    st.mapBackups.emplace(pb->u32Handle, pb);
    pb->th = std::thread(BackupThread, pb);
    return BP_OK;
}

/* Takes a backup out of the table; the caller stops it without the
 * table lock. */
std::shared_ptr<Backup> BackupTake(VodState &st, uint32_t u32Handle)
{
    auto it = st.mapBackups.find(u32Handle);
    if (it == st.mapBackups.end())
        return nullptr;
    auto pb = it->second;
    st.mapBackups.erase(it);
    return pb;
}

void BackupStop(const std::shared_ptr<Backup> &pb)
{
    {
        std::lock_guard<std::mutex> lk(pb->mtx);
        pb->bStop = true;
        pb->cv.notify_all();
    }
    if (pb->th.joinable())
        pb->th.join();
    if (pb->u32State != 1)
        RemoveCreated(*pb);
}

uint32_t BackupProgress(VodState &st, DRV_VOD_BACKUP_PROGRESS_S &blk)
{
    auto it = st.mapBackups.find(blk.u32Handle);
    if (it == st.mapBackups.end())
        return BP_E_NOTFOUND;
    const Backup &b = *it->second;
    blk.u32StatusA = b.u32State;
    blk.u32StatusB = b.u32Files;
    blk.u32Blocks = b.u32Blocks;
    blk.u32Done = std::min<uint32_t>(b.u32Done, b.u32Blocks);
    return BP_OK;
}

} // namespace

uint32_t DRV_VodCommand(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown)
{
    static const std::map<uint32_t, uint32_t> s_mapLen = {
        {DRV_VOD_SETUP, sizeof(DRV_VOD_SETUP_S)},       {DRV_VOD_PLAY, sizeof(DRV_VOD_PLAY_S)},
        {DRV_VOD_PAUSE, sizeof(DRV_VOD_TASK_S)},        {DRV_VOD_STOP, sizeof(DRV_VOD_TASK_S)},
        {DRV_VOD_GET_POS, sizeof(DRV_VOD_POS_S)},       {DRV_VOD_JOIN, sizeof(DRV_VOD_JOIN_S)},
        {DRV_VOD_LEAVE, sizeof(DRV_VOD_TASK_S)},        {DRV_VOD_SETUP_INTG, sizeof(DRV_VOD_INTG_S)},
        {DRV_VOD_DESCRIBE, sizeof(DRV_VOD_DESCRIBE_S)}, {DRV_VOD_GROUP_CREATE, sizeof(DRV_VOD_TASK_S)},
        {DRV_VOD_GROUP_RESTORE, sizeof(DRV_VOD_TASK_S)},   {DRV_VOD_BACKUP_START, sizeof(DRV_VOD_BACKUP_S)},
        {DRV_VOD_BACKUP_CANCEL, sizeof(DRV_VOD_TASK_S)},  {DRV_VOD_BACKUP_PROGRESS, sizeof(DRV_VOD_BACKUP_PROGRESS_S)},
        {DRV_VOD_PLAY_GATED, sizeof(DRV_VOD_PLAY_S)},     {DRV_VOD_GATE_QUERY, sizeof(DRV_VOD_GATE_S)},
        {DRV_VOD_GATE_OPEN, sizeof(DRV_VOD_TASK_S)},
    };
    /* Picture resources (drv_vod_pic.cpp) answer for their own handles. */
    if (u32Cmd == DRV_VOD_PIC_RES || (u32Cmd == DRV_VOD_STOP && pu8Block != nullptr && u32Len >= sizeof(DRV_VOD_TASK_S) &&
                                      DrvVodPicRelease(DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task))) {
        *pbKnown = true;
        if (u32Cmd == DRV_VOD_STOP)
            return BP_OK;
        return pu8Block == nullptr || u32Len < sizeof(DRV_VOD_SETUP_S) ? static_cast<uint32_t>(BP_E_PARAM)
                                                                      : DrvVodPicOpen(DrvBlockAs<DRV_VOD_SETUP_S>(pu8Block));
    }
    auto itLen = s_mapLen.find(u32Cmd);
    *pbKnown = itLen != s_mapLen.end();
    if (!*pbKnown)
        return BP_E_NOTSUPP;
    if (pu8Block == nullptr || u32Len < itLen->second)
        return BP_E_PARAM;
    VodState &st = VodGet();
    std::vector<std::shared_ptr<Chan>> vecStop;
    std::shared_ptr<Backup> pBackupStop;
    uint32_t u32Ret = BP_E_PARAM;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        switch (u32Cmd) {
        case DRV_VOD_BACKUP_START:
            u32Ret = BackupStart(st, DrvBlockAs<DRV_VOD_BACKUP_S>(pu8Block));
            break;
        case DRV_VOD_BACKUP_CANCEL:
            pBackupStop = BackupTake(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            u32Ret = pBackupStop != nullptr ? BP_OK : BP_E_NOTFOUND;
            break;
        case DRV_VOD_BACKUP_PROGRESS:
            u32Ret = BackupProgress(st, DrvBlockAs<DRV_VOD_BACKUP_PROGRESS_S>(pu8Block));
            break;
        case DRV_VOD_SETUP:
            u32Ret = Setup(st, DrvBlockAs<DRV_VOD_SETUP_S>(pu8Block));
            break;
        case DRV_VOD_PLAY:
        case DRV_VOD_PLAY_GATED:
            u32Ret = Play(st, DrvBlockAs<DRV_VOD_PLAY_S>(pu8Block), u32Cmd == DRV_VOD_PLAY_GATED);
            break;
        case DRV_VOD_GATE_QUERY:
            u32Ret = GateQuery(st, DrvBlockAs<DRV_VOD_GATE_S>(pu8Block));
            break;
        case DRV_VOD_GATE_OPEN:
            u32Ret = GateOpen(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            break;
        case DRV_VOD_PAUSE:
            u32Ret = Pause(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            break;
        case DRV_VOD_STOP:
            /* A backup's handle stops the backup. */
            pBackupStop = BackupTake(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            u32Ret = pBackupStop != nullptr ? BP_OK
                                            : Remove(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task, false, &vecStop);
            break;
        case DRV_VOD_GET_POS:
            u32Ret = Position(st, DrvBlockAs<DRV_VOD_POS_S>(pu8Block));
            break;
        case DRV_VOD_JOIN:
            u32Ret = Join(st, DrvBlockAs<DRV_VOD_JOIN_S>(pu8Block));
            break;
        case DRV_VOD_LEAVE:
            u32Ret = Remove(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task, true, &vecStop);
            break;
        case DRV_VOD_SETUP_INTG:
            u32Ret = SetupIntg(st, DrvBlockAs<DRV_VOD_INTG_S>(pu8Block));
            break;
        case DRV_VOD_DESCRIBE:
            u32Ret = Describe(DrvBlockAs<DRV_VOD_DESCRIBE_S>(pu8Block));
            break;
        case DRV_VOD_GROUP_CREATE: {
            Task t;
            t.bGroup = true;
            t.pEnd = std::make_shared<GroupEnd>();
            t.pEnd->u32Group = st.u32Next;
            DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task = st.u32Next;
            st.mapTasks.emplace(st.u32Next++, t);
            u32Ret = BP_OK;
            break;
        }
        case DRV_VOD_GROUP_RESTORE:
            u32Ret = Restore(st, DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            break;
        default:
            break;
        }
    }
    for (auto &pc : vecStop)
        StopChan(pc);
    if (pBackupStop != nullptr)
        BackupStop(pBackupStop);
    return u32Ret;
}

namespace {

/* A part file a backup left (the process ended while it wrote): "ch<NN>-"
 * or "files-", then digits, dashes and ".ts.part". */
bool LeftPart(const char *pszName)
{
    std::string_view sv(pszName);
    const std::string_view svEnd = ".ts.part";
    if (sv.size() <= svEnd.size() || sv.substr(sv.size() - svEnd.size()) != svEnd)
        return false;
    sv.remove_suffix(svEnd.size());
    if (sv.starts_with("ch"))
        sv.remove_prefix(2);
    else if (sv.starts_with("files-"))
        sv.remove_prefix(6);
    else
        return false;
    return !sv.empty() && sv.find_first_not_of("0123456789-") == std::string_view::npos;
}

int RemoveLeftPart(const char *pszPath, const struct stat *pstSt, int s32Flag, struct FTW *pstFtw)
{
    if (s32Flag == FTW_F && S_ISREG(pstSt->st_mode) && pstFtw->level <= 8 && LeftPart(pszPath + pstFtw->base))
        (void)unlink(pszPath);
    return 0;
}

/* A root mounted again loses what backups cut short left on it. */
void RemoveLeftParts(const std::string &strDir)
{
    (void)nftw(strDir.c_str(), RemoveLeftPart, 16, FTW_PHYS | FTW_MOUNT);
}

} // namespace

void DRV_BackupMount(const char *pszName, bool bMounted)
{
    VodState &st = VodGet();
    const std::string strDir = SYS_Path((std::string("/media/") + pszName).c_str());
    if (!bMounted)
        DRV_SnapBackupLost(strDir);
    std::lock_guard<std::mutex> lk(st.mtx);
    std::erase(st.vecRoots, strDir);
    if (!bMounted) {
        /* A backup writing to the device loses it: it ends failed, its
         * files gone, as a stick pulled out leaves no finished copy. */
        for (auto &[u32, pb] : st.mapBackups)
            if (pb->u32State == 0 && (pb->strDir == strDir || pb->strDir.rfind(strDir + "/", 0) == 0)) {
                std::lock_guard<std::mutex> lkB(pb->mtx);
                pb->bLost = true;
                pb->cv.notify_all();
            }
        return;
    }
    (void)mkdir(SYS_Path("/media").c_str(), 0755);
    (void)mkdir(strDir.c_str(), 0755);
    RemoveLeftParts(strDir);
    st.vecRoots.push_back(strDir);
}

bool DRV_RemovableName(const std::string &strName)
{
    if (strName.empty() || strName.size() > 32)
        return false;
    for (char c : strName)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    return true;
}

uint32_t DRV_RemovablePlug(const char *pszName, bool bPlugged)
{
    if (pszName == nullptr || !DRV_RemovableName(pszName))
        return BP_E_PARAM;
    DRV_BackupMount(pszName, bPlugged);
    return BP_OK;
}

void DRV_RemovableFromBoard()
{
    const std::string strList = SYS_BoardGetStr("removable", "");
    for (size_t ul = 0, ulEnd; ul <= strList.size(); ul = ulEnd + 1) {
        ulEnd = std::min(strList.find(',', ul), strList.size());
        const std::string strName = strList.substr(ul, ulEnd - ul);
        if (DRV_RemovableName(strName))
            DRV_BackupMount(strName.c_str(), true);
    }
}

std::vector<std::string> DRV_BackupRoots()
{
    VodState &st = VodGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    return st.vecRoots;
}

uint32_t DEV_GET_MAX_PLAYBACK_NUM()
{
    const int64_t s64 = SYS_BoardGetInt("max_playback", 16);
    return s64 < 0 || s64 > 1024 ? 16u : static_cast<uint32_t>(s64);
}

void DRV_VodSetEventSender(uint32_t hMod)
{
    VodGet().hEvent = hMod;
}

DRV_VOD_TASK_INFO_S DRV_VodSettle(uint32_t u32Task)
{
    DRV_VOD_TASK_INFO_S stInfo;
    VodState &st = VodGet();
    std::shared_ptr<Chan> pc;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapTasks.find(u32Task);
        if (it == st.mapTasks.end())
            return stInfo;
        stInfo.bFound = true;
        stInfo.vecMembers = it->second.vecMembers;
        pc = it->second.pChan;
        if (pc == nullptr && !it->second.vecMembers.empty()) {
            auto itM = st.mapTasks.find(it->second.vecMembers.front());
            if (itM != st.mapTasks.end())
                pc = itM->second.pChan;
        }
    }
    if (pc == nullptr)
        return stInfo;
    std::unique_lock<std::mutex> lk(pc->mtx);
    (void)pc->cvIdle.wait_for(lk, std::chrono::seconds(20), [&] {
        return pc->bIdle && (pc->u64DueMs == 0 || pc->u64DueMs > SYS_ClockMonoMs());
    });
    stInfo.s32Speed = pc->s32Speed;
    stInfo.bHeld = pc->s32Speed == DRV_VOD_HOLD;
    stInfo.bEnded = pc->bEnded;
    stInfo.u32Event = pc->u32Event;
    stInfo.u64Frames = pc->u64Frames;
    stInfo.u64Packets = pc->u64Packets;
    stInfo.bConnected = pc->s32Conn >= 0;
    stInfo.u32Pos = pc->s64Last >= 0 ? static_cast<uint32_t>(pc->vecFrames[pc->s64Last].s64Us / 1000000) : pc->u32Begin;
    return stInfo;
}

void DRV_VodReset()
{
    DrvVodPicReset();
    VodState &st = VodGet();
    std::vector<std::shared_ptr<Chan>> vecStop;
    std::vector<std::shared_ptr<Backup>> vecBackups;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        for (auto &[u32, t] : st.mapTasks) {
            if (t.pEnd != nullptr) {
                std::lock_guard<std::mutex> lkG(t.pEnd->mtx);
                t.pEnd->bStopped = true;
            }
            if (t.pChan != nullptr) {
                vecStop.push_back(t.pChan);
                DRV_SnapVodRangeSet(t.pChan->u32Handle, 0, 0, 0);
            }
        }
        st.mapTasks.clear();
        for (auto &[u32, pb] : st.mapBackups)
            vecBackups.push_back(pb);
        st.mapBackups.clear();
        st.vecRoots.clear();
    }
    for (auto &pc : vecStop)
        StopChan(pc);
    for (auto &pb : vecBackups)
        BackupStop(pb);
}

bool DRV_VodClaimConnection(const uint8_t *pu8Token, int s32Fd)
{
    VodState &st = VodGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    for (auto &[u32, t] : st.mapTasks) {
        if (t.pChan == nullptr || t.pChan->u32Trans != DRV_VOD_TRANS_MEDIA_PORT || t.pChan->pPs != nullptr ||
            memcmp(t.pChan->au8Token, pu8Token, sizeof(t.pChan->au8Token)) != 0)
            continue;
        int s32None = -1;
        return t.pChan->s32Conn.compare_exchange_strong(s32None, s32Fd);
    }
    return false;
}

bool DRV_VodTaskKbps(uint32_t u32Handle, uint32_t *pu32Kbps)
{
    VodState &st = VodGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    uint32_t u32Ret;
    auto vec = ChansOf(st, u32Handle, &u32Ret);
    if (u32Ret != BP_OK)
        return false;
    uint64_t u64Sum = 0;
    for (auto &pc : vec) {
        std::lock_guard<std::mutex> lkc(pc->mtx);
        const Mode m = ModeOf(pc->s32Speed);
        uint64_t u64 = pc->u32RangeKbps;
        if (m.bValid && !m.bHold && !m.bStep)
            u64 = m.bPaced ? u64 * m.u32Num / m.u32Den : u64 * 8;
        u64Sum += u64;
    }
    *pu32Kbps = static_cast<uint32_t>(std::min<uint64_t>(u64Sum, UINT32_MAX));
    return true;
}

uint32_t DrvVodKeyFrameAt(uint32_t u32ResId, uint32_t u32Time, int64_t *ps64Us, int *ps32Codec,
                          std::vector<uint8_t> *pvecAu)
{
    if (u32Time == 0) /* begin and end 0 would select everything */
        return BP_E_NOTFOUND;
    DRV_VOD_SETUP_S stS{};
    stS.u32ResId = u32ResId;
    stS.u32Begin = u32Time;
    stS.u32End = u32Time;
    Chan c;
    if (!SelectFrames(stS, c))
        return BP_E_NOTFOUND;
    const FrameRef &f = c.vecFrames[c.ulStart];
    if (f.s64Us / 1000000 > u32Time) /* the recording begins after it */
        return BP_E_NOTFOUND;
    if (!ReadFrame(c, f, pvecAu))
        return BP_E_FILE;
    *ps64Us = f.s64Us;
    *ps32Codec = CodecOf(SplitNals(*pvecAu)) == CODEC_H265 ? DRV_CODEC_H265 : DRV_CODEC_H264;
    return BP_OK;
}

uint32_t DrvVodEventSender()
{
    return VodGet().hEvent.load();
}
