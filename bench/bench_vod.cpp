/*
 * Playback-engine benchmark, one command, on the simulated board in a
 * temporary root. A minute of 4 Mbit/s 1280x720 H.264 (an ffmpeg clip
 * replayed into the store on the virtual clock) is recorded on channel 1;
 * then, on the real clock:
 *  1. 16 tasks play it at x1 over UDP to 16 loopback sockets that one
 *     thread drains: process CPU per stream (the drain's own CPU taken
 *     off) and what arrived;
 *  2. one download (driver value 1001, unpaced) of the whole minute over
 *     a loopback TCP connection as on the RTSP socket: MB/s of recording;
 *  3. next to both, a sequential read() of the same segment files.
 *
 *   bench_vod [seconds of x1 play (10)]
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStreams = 16;
// The virtual clock is set to this second before recording, and the plays ask for the range that
// starts here; the two must stay the same.
constexpr int64_t kT0 = 1797000000;
/* A minute recorded; 10 s in the smoke run (NVR_BENCH_SMOKE set). */
const uint32_t kRecordSec = getenv("NVR_BENCH_SMOKE") != nullptr ? 10 : 60;
constexpr uint32_t kResCh1 = 5u << 24;

// User and system time of all threads in the process, so the draining thread is in it too.
double CpuSec()
{
    rusage st{};
    getrusage(RUSAGE_SELF, &st);
    return static_cast<double>(st.ru_utime.tv_sec + st.ru_stime.tv_sec) +
           static_cast<double>(st.ru_utime.tv_usec + st.ru_stime.tv_usec) / 1e6;
}

// Counts only the calling thread, so both readings of a difference must be taken on the thread
// being measured.
double ThreadCpuSec()
{
    timespec st{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &st);
    return static_cast<double>(st.tv_sec) + static_cast<double>(st.tv_nsec) / 1e9;
}

double Sec(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Ends the process with status 1, so callers go on without an error path of their own.
[[noreturn]] void Fail(const char *pszWhat)
{
    fprintf(stderr, "bench_vod: %s\n", pszWhat);
    exit(1);
}

void Record(const std::string &strDir)
{
    // A key frame comes every 25 frames, which is one per second at this rate, and there are no
    // B-frames, so frames are stored in display order. The test picture compresses easily; the
    // constant-rate setting pads the stream to hold it at 4 Mbit/s.
    const StorClip stClip = StorClipCapture(
        strDir, "testsrc2=size=1280x720:rate=25",
        {"-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-b:v", "4M", "-minrate", "4M",
         "-maxrate", "4M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"});
    if (stClip.vecPkts.empty())
        Fail("no clip (ffmpeg)");
    // The source is given the same value as the feeder below and is set before the stream starts.
    // It is put back to 0 once the feeder's scope has ended.
    DRV_SRSourceSet(1, 1, 0x7000);
    {
        StorFeeder stFeed(stClip, 0x7000);
        SR_STREAM_INFO_S st{};
        snprintf(st.szResCode, sizeof(st.szResCode), "001");
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        st.u64RecType = 0x80;
        st.u32Whence = 1;
        if (DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)) != 0 || DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)) != 0)
            Fail("recording not started");
        // The length is in milliseconds: 60 s make 60000, six times the length of the 10 s clip.
        stFeed.Play(kRecordSec * 1000);
        if (DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st)) != 0)
            Fail("recording not stopped");
    }
    DRV_SRSourceSet(1, 1, 0);
}

/* Sequential read() of the segment files: bytes, wall and CPU seconds. */
void ReadFiles(uint64_t *pu64Bytes, double *pdWall, double *pdCpu)
{
    std::vector<uint8_t> vecBuf(1 << 20);
    const double dCpu0 = CpuSec();
    const auto t0 = Clock::now();
    uint64_t u64 = 0;
    for (const DRV_SEGMENT_INFO_S &s : DRV_SRSegments()) {
        const int s32Fd = open(s.strPath.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is passed over and adds no bytes; main stops the run if the
        // total is 0.
        for (ssize_t n; s32Fd >= 0 && (n = read(s32Fd, vecBuf.data(), vecBuf.size())) > 0;)
            u64 += static_cast<uint64_t>(n);
        if (s32Fd >= 0)
            close(s32Fd);
    }
    *pu64Bytes = u64;
    *pdWall = Sec(t0);
    *pdCpu = CpuSec() - dCpu0;
}

// Binds to loopback on a port chosen by the kernel and returns that port in host byte order. The
// caller closes the socket.
int UdpSocket(uint16_t *pu16Port)
{
    const int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Asks for 8 MiB so that bursts wait in the socket while the single thread serves the others.
    // Linux limits the request to its configured maximum, so the buffer may be smaller.
    int s32Buf = 8 << 20;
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

/* Drains the sockets until told to stop: bytes and the thread's CPU. */
struct Drain {
    // Has to be filled before Start, because the thread builds its poll list from it once.
    std::vector<int> vecFds;
    std::atomic<bool> bStop{false};
    std::atomic<uint64_t> u64Bytes{0}, u64Packets{0};
    // A plain double written by the thread as it ends, so it may be read only after Stop has
    // joined the thread.
    double dCpu = 0;
    std::thread th;
    void Start()
    {
        th = std::thread([this] {
            const double dCpu0 = ThreadCpuSec();
            std::vector<pollfd> vecP;
            for (int s32 : vecFds)
                vecP.push_back(pollfd{s32, POLLIN, 0});
            std::vector<uint8_t> vecBuf(256 << 10);
            while (!bStop) {
                // The 50 ms limit is what lets the thread notice bStop when no data arrives.
                if (poll(vecP.data(), vecP.size(), 50) <= 0)
                    continue;
                for (const pollfd &p : vecP) {
                    if ((p.revents & POLLIN) == 0)
                        continue;
                    // Empties one socket before going to the next. MSG_DONTWAIT ends the loop when
                    // nothing is left, also on the download's TCP socket, which is a blocking one.
                    for (ssize_t n; (n = recv(p.fd, vecBuf.data(), vecBuf.size(), MSG_DONTWAIT)) > 0;) {
                        u64Bytes += static_cast<uint64_t>(n);
                        u64Packets++;
                    }
                }
            }
            dCpu = ThreadCpuSec() - dCpu0;
        });
    }
    void Stop()
    {
        bStop = true;
        th.join();
    }
};

// Sets up all tasks first and starts them together afterwards, so that the set-up is outside the
// measured time and the streams run side by side.
void BenchPlays(uint32_t u32Sec)
{
    Drain stDrain;
    std::vector<uint32_t> vecTasks;
    for (uint32_t i = 0; i < kStreams; i++) {
        uint16_t u16Port = 0;
        stDrain.vecFds.push_back(UdpSocket(&u16Port));
        DRV_VOD_SETUP_S st{};
        st.u32ResId = kResCh1;
        st.u32Begin = static_cast<uint32_t>(kT0);
        st.u32End = static_cast<uint32_t>(kT0 + kRecordSec);
        st.u32Net = 1;
        st.s32Ssrc = -1;
        st.s32Ssrc2 = -1;
        st.u32Trans = DRV_VOD_TRANS_UDP;
        st.stClient.u16Family = BP_ADDR_FAMILY_IPV4;
        // Port and address are copied as bytes in network order: the port into the first two bytes
        // of au8Reserved, the address into au8Addr.
        const uint16_t u16N = htons(u16Port);
        memcpy(st.stClient.au8Reserved, &u16N, 2);
        const uint32_t u32Lo = htonl(INADDR_LOOPBACK);
        memcpy(st.stClient.au8Addr, &u32Lo, 4);
        if (DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)) != 0)
            Fail("play setup failed");
        // The set-up call fills in the task number, which the play, settle and stop calls below
        // need.
        vecTasks.push_back(st.u32Task);
    }
    // The drain runs before the first play, so packets are taken from the sockets from the start.
    stDrain.Start();
    const double dCpu0 = CpuSec();
    const auto t0 = Clock::now();
    for (uint32_t u32Task : vecTasks) {
        DRV_VOD_PLAY_S stP{};
        stP.u32Task = u32Task;
        stP.s32Speed = 1;
        if (DRV_VodCtl(DRV_VOD_PLAY, &stP, sizeof(stP)) != 0)
            Fail("play failed");
    }
    std::this_thread::sleep_for(std::chrono::seconds(u32Sec));
    // Wall and CPU time are read before the tasks are settled and stopped, which keeps that work
    // out of the figures.
    const double dWall = Sec(t0);
    const double dCpu = CpuSec() - dCpu0;
    uint64_t u64Frames = 0;
    for (uint32_t u32Task : vecTasks) {
        DRV_VOD_TASK_S stT{u32Task};
        // The frame count is fetched before the stop ends the task.
        u64Frames += DRV_VodSettle(u32Task).u64Frames;
        DRV_VodCtl(DRV_VOD_STOP, &stT, sizeof(stT));
    }
    // The thread is joined before the sockets are closed, because it polls those descriptors until
    // then; the join also makes its CPU time readable.
    stDrain.Stop();
    for (int s32 : stDrain.vecFds)
        close(s32);
    if (u64Frames == 0 || stDrain.u64Bytes == 0)
        Fail("nothing played");
    // What the drain used is not the engine's cost. For example, 1.0 s of process CPU less 0.4 s
    // of drain over 10 s and 16 streams is 0.6 / 10 / 16, or 0.375 % of a core per stream.
    const double dEngine = dCpu - stDrain.dCpu;
    printf("x1 play: %u streams over UDP for %.2f s: %llu frames sent (%.1f per stream per s), %.1f Mbit/s "
           "received in all\n",
           kStreams, dWall, static_cast<unsigned long long>(u64Frames), u64Frames / dWall / kStreams,
           static_cast<double>(stDrain.u64Bytes) * 8 / 1e6 / dWall);
    printf("         process CPU %.3f s, drain thread %.3f s: engine %.2f %% of a core per stream\n", dCpu, stDrain.dCpu,
           dEngine / dWall / kStreams * 100);
}

void BenchDownload()
{
    /* A loopback TCP connection, as an RTSP client's. */
    const int s32L = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stA{};
    stA.sin_family = AF_INET;
    stA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s32L, reinterpret_cast<sockaddr *>(&stA), sizeof(stA));
    listen(s32L, 1);
    socklen_t ul = sizeof(stA);
    getsockname(s32L, reinterpret_cast<sockaddr *>(&stA), &ul);
    const int s32C = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can do both ends: the kernel completes the connection from the listen queue, so
    // connect returns before accept4 is called.
    connect(s32C, reinterpret_cast<sockaddr *>(&stA), sizeof(stA));
    const int s32S = accept4(s32L, nullptr, nullptr, SOCK_CLOEXEC);
    close(s32L);
    Drain stDrain;
    stDrain.vecFds.push_back(s32C);
    // The client end must be read while the task sends; an unpaced download would otherwise fill
    // the socket buffers and stall.
    stDrain.Start();

    DRV_VOD_SETUP_S st{};
    st.u32ResId = kResCh1;
    st.u32Begin = static_cast<uint32_t>(kT0);
    st.u32End = static_cast<uint32_t>(kT0 + kRecordSec);
    st.u32Net = 1;
    st.s32Ssrc = -1;
    st.s32Ssrc2 = -1;
    st.u32Trans = DRV_VOD_TRANS_INTERLEAVED;
    st.s32RtspFd = s32S;
    if (DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)) != 0)
        Fail("download setup failed");
    close(s32S); /* the task keeps its own copy */
    // The rate of recording is based on the size of the segment files, while the drain counts the
    // RTP bytes received; the two are printed side by side.
    uint64_t u64Seg = 0;
    for (const DRV_SEGMENT_INFO_S &s : DRV_SRSegments())
        u64Seg += s.u64Size;
    const double dCpu0 = CpuSec();
    const auto t0 = Clock::now();
    DRV_VOD_PLAY_S stP{};
    stP.u32Task = st.u32Task;
    stP.s32Speed = 1001;
    if (DRV_VodCtl(DRV_VOD_PLAY, &stP, sizeof(stP)) != 0)
        Fail("download failed");
    DRV_VOD_TASK_INFO_S stI;
    // Settles the task again and again until it reports its end, which is the moment the
    // download's time is taken.
    do
        stI = DRV_VodSettle(st.u32Task);
    while (!stI.bEnded);
    // This CPU time still includes the draining thread, unlike the figure for the x1 plays.
    const double dWall = Sec(t0), dCpu = CpuSec() - dCpu0;
    DRV_VOD_TASK_S stT{st.u32Task};
    DRV_VodCtl(DRV_VOD_STOP, &stT, sizeof(stT));
    stDrain.Stop();
    close(s32C);
    printf("download: %u s of recording (%.1f MB of segments, %llu frames) in %.3f s: %.1f MB/s of recording, "
           "%.1f MB/s RTP received, %.2f s CPU\n",
           kRecordSec, static_cast<double>(u64Seg) / 1e6, static_cast<unsigned long long>(stI.u64Frames), dWall,
           static_cast<double>(u64Seg) / 1e6 / dWall, static_cast<double>(stDrain.u64Bytes) / 1e6 / dWall, dCpu);
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 10;
    TestRoot stRoot({"disks=1", "disk0.size_mb=65536", "digital_channels=16", "max_playback=64"});
    // On the virtual clock the recording does not take its full length in real time. The real
    // clock has to be back before the plays, whose pace is measured against it.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    SYS_ClockSetRealTime(kT0);
    Record(stRoot.Dir());
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    uint64_t u64Bytes = 0;
    double dWall = 0, dCpu = 0;
    ReadFiles(&u64Bytes, &dWall, &dCpu); /* brings the files into the page cache, as the plays find them */
    // Overwrites the first pass's results, so the printed figures are those of reading from the
    // page cache.
    ReadFiles(&u64Bytes, &dWall, &dCpu);
    if (u64Bytes == 0)
        Fail("nothing recorded");
    printf("recording: %zu segment files, %.1f MB for %u s (%.2f Mbit/s)\n", DRV_SRSegments().size(),
           static_cast<double>(u64Bytes) / 1e6, kRecordSec, static_cast<double>(u64Bytes) * 8 / 1e6 / kRecordSec);
    // CPU is spread over the recorded seconds to compare with one x1 stream: 0.006 s for 60 s of
    // recording is 0.1 ms per stream-second.
    printf("read():  the same files sequentially, 1 MiB reads: %.1f MB/s, %.4f s CPU (%.3f ms CPU per "
           "stream-second of x1)\n",
           static_cast<double>(u64Bytes) / 1e6 / dWall, dCpu, dCpu / kRecordSec * 1e3);
    BenchPlays(u32Sec);
    BenchDownload();
    // Playback is reset before the recorder whose files it reads, and both before stRoot goes at
    // the end of main.
    DRV_VodReset();
    DRV_SRReset();
    return 0;
}
