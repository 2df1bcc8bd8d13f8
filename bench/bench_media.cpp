/*
 * Live-media benchmark, one command: RTP packets go into one mixer of the
 * simulated driver (a network stream-in node) and out through 1, 8 and 32
 * started UDP outs to receiver sockets on loopback. In the same run the
 * same packets go through a bare UDP relay (one thread, recvmmsg in, one
 * sendmmsg per receiver), and, for latency, straight to one receiver.
 *
 * Printed per path and out count:
 *   - throughput: packets sent (1200-byte RTP, sendmmsg bursts for the
 *     whole run) and packets delivered per second to each out, with the
 *     share lost;
 *   - latency: packets paced at 2000/s carry their send time; the time to
 *     each out's arrival, median and 99th percentile over every copy, and
 *     the median minus the straight path's (what the path adds).
 *
 *   bench_media [seconds per throughput run (2)] [latency packets (4000)]
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "tests/media/media_node.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
// Whole datagram size, the 12-byte RTP header included. It has to stay below the 2048-byte buffer
// slots of the relay and the receivers, or recvmmsg would cut the packets.
constexpr size_t kPacket = 1200;
// Most datagrams moved by one sendmmsg or recvmmsg call; it also sizes the per-thread buffers, 64
// slots of 2048 bytes, 128 KiB.
constexpr unsigned kBatch = 64;

// Sender and receiver threads share this monotonic clock, so a send time carried in a packet can
// be subtracted directly from an arrival time.
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Takes the port in host byte order. Port 0 makes bind() choose a free one.
sockaddr_in Loop(uint16_t u16Port)
{
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st.sin_port = htons(u16Port);
    return st;
}

/* A loopback UDP socket on a free port, with a large receive buffer. */
int BoundUdp(uint16_t *pu16Port, bool bEven = false)
{
    // Every try opens a new socket, because a bound port of the wrong parity can only be given up
    // by closing its socket. After 64 failed tries the caller gets -1 and *pu16Port is left
    // untouched.
    for (int i = 0; i < 64; i++) {
        int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int s32Buf = 8 << 20;
        // The forced form may exceed the system's receive buffer limit but needs privilege;
        // without it the plain option is used, which the kernel caps at that limit.
        if (setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUFFORCE, &s32Buf, sizeof(s32Buf)) != 0)
            (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
        sockaddr_in st = Loop(0);
        socklen_t ul = sizeof(st);
        // The bind asks for port 0, so getsockname is what tells which port was given.
        if (bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) == 0 &&
            getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul) == 0 && (!bEven || ntohs(st.sin_port) % 2 == 0)) {
            *pu16Port = ntohs(st.sin_port);
            return s32Fd;
        }
        close(s32Fd);
    }
    return -1;
}

/* A path under test: where packets go in, started for n receivers. */
struct Path {
    virtual ~Path() = default;
    virtual const char *Name() const = 0;
    // vecOut holds one host-order loopback port per receiver. InPort() has its value only once
    // this has returned true, and Stop() ends what was started.
    virtual bool Start(const std::vector<uint16_t> &vecOut) = 0;
    virtual uint16_t InPort() const = 0;
    virtual void Stop() = 0;
};

/* One mixer of the simulated driver: a stream-in node and n UDP outs. */
struct MixerPath : Path {
    uint64_t u64Mixer = 0;
    uint16_t u16In = 0;
    // Kept in set-up order, the stream-in node first, so that Stop can walk it backwards.
    std::vector<DRV_SD_NODE_S> vecNodes;
    const char *Name() const override { return "mixer"; }
    bool Start(const std::vector<uint16_t> &vecOut) override
    {
        // Shared by all instances, so each Start works on a mixer number not used before in this
        // process: 0x5001, then 0x5002 and so on.
        static uint64_t s_u64Next = 0x5000;
        u64Mixer = ++s_u64Next;
        DRV_SD_NODE_S stIn = MdNodeBlock(u64Mixer, "1", DRV_SD_NODE_KIND_NET_IN);
        if (DRV_SDCtl(DRV_SD_SETUP_NODE, &stIn, sizeof(stIn)) != 0 ||
            DRV_SDCtl(DRV_SD_START_NODE, &stIn, sizeof(stIn)) != 0)
            return false;
        // The input port is read from the node block after the set-up and start calls, as two
        // bytes in network order; memcpy avoids an unaligned read.
        uint16_t u16;
        memcpy(&u16, stIn.stLocal.au8Reserved, 2);
        u16In = ntohs(u16);
        vecNodes.push_back(stIn);
        for (size_t i = 0; i < vecOut.size(); i++) {
            // Outs are named "100", "101" and so on, up to "131" for 32 outs, which keeps them
            // apart from the input node "1".
            DRV_SD_NODE_S st = MdNodeBlock(u64Mixer, std::to_string(100 + i), DRV_SD_NODE_KIND_NET_OUT);
            st.stRemote = MdLoopbackAddr(vecOut[i]);
            if (DRV_SDCtl(DRV_SD_SETUP_NODE, &st, sizeof(st)) != 0 || DRV_SDCtl(DRV_SD_START_NODE, &st, sizeof(st)) != 0)
                return false;
            vecNodes.push_back(st);
        }
        return true;
    }
    uint16_t InPort() const override { return u16In; }
    void Stop() override
    {
        // Releases the outs first and the stream-in node last, and only then deletes the mixer
        // they belong to.
        for (auto it = vecNodes.rbegin(); it != vecNodes.rend(); ++it)
            (void)DRV_SDCtl(DRV_SD_RELEASE_NODE, &*it, sizeof(*it));
        vecNodes.clear();
        (void)DRV_SDMixerDelete(u64Mixer);
    }
};

/* The bare relay: recvmmsg a burst, sendmmsg it to each receiver. */
struct RelayPath : Path {
    int s32In = -1;
    uint16_t u16In = 0;
    std::atomic<bool> bStop{false};
    std::thread thr;
    const char *Name() const override { return "relay"; }
    bool Start(const std::vector<uint16_t> &vecOut) override
    {
        // Bound before the thread exists, so InPort() is valid when Start returns and early
        // packets wait in the socket buffer.
        s32In = BoundUdp(&u16In);
        if (s32In < 0)
            return false;
        bStop = false;
        // The port list is copied because the thread outlives this call. The thread also uses the
        // object itself, which must therefore stay alive until Stop has joined it.
        thr = std::thread([this, vecOut] {
            std::vector<sockaddr_in> vecDst;
            for (uint16_t u : vecOut)
                vecDst.push_back(Loop(u));
            int s32Out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Static thread storage keeps these 128 KiB out of the function's stack frame.
            static thread_local uint8_t s_au8Buf[kBatch][2048];
            iovec astIov[kBatch];
            mmsghdr astIn[kBatch] = {};
            mmsghdr astOut[kBatch] = {};
            for (unsigned i = 0; i < kBatch; i++) {
                astIov[i] = {s_au8Buf[i], sizeof(s_au8Buf[i])};
                astIn[i].msg_hdr.msg_iov = &astIov[i];
                astIn[i].msg_hdr.msg_iovlen = 1;
            }
            while (!bStop.load(std::memory_order_relaxed)) {
                pollfd stPfd{s32In, POLLIN, 0};
                // The 50 ms limit lets an idle thread notice bStop; without it Stop could wait
                // forever in join.
                if (poll(&stPfd, 1, 50) != 1)
                    continue;
                // Takes whatever is queued, up to 64 packets, without waiting for a full burst, so
                // a lone paced packet is passed on at once.
                int n = recvmmsg(s32In, astIn, kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0)
                    continue;
                // Separate from astIov, whose lengths must remain 2048 for the next receive; these
                // carry the received lengths. The payload itself is not copied.
                iovec astOutIov[kBatch];
                for (int i = 0; i < n; i++)
                    astOutIov[i] = {s_au8Buf[i], astIn[i].msg_len};
                // The whole burst goes to one receiver before the next gets any, so later
                // receivers see more delay. A burst of 64 with 32 outs makes 32 calls and 2048
                // datagrams.
                for (const sockaddr_in &stDst : vecDst) {
                    for (int i = 0; i < n; i++) {
                        astOut[i].msg_hdr = {};
                        astOut[i].msg_hdr.msg_name = const_cast<sockaddr_in *>(&stDst);
                        astOut[i].msg_hdr.msg_namelen = sizeof(stDst);
                        astOut[i].msg_hdr.msg_iov = &astOutIov[i];
                        astOut[i].msg_hdr.msg_iovlen = 1;
                    }
                    (void)sendmmsg(s32Out, astOut, static_cast<unsigned>(n), MSG_DONTWAIT);
                }
            }
            close(s32Out);
        });
        return true;
    }
    uint16_t InPort() const override { return u16In; }
    void Stop() override
    {
        // The order matters: the flag ends the loop, join waits for it, and only then is the input
        // socket closed, since the thread polls it until the end.
        bStop = true;
        if (thr.joinable())
            thr.join();
        close(s32In);
        s32In = -1;
    }
};

/* Receivers: n sockets read by one thread; each copy's latency is kept
 * when the packet carries a send time. */
struct Receivers {
    std::vector<int> vecFd;
    std::vector<uint16_t> vecPort;
    // Atomic because Drain reads it while the thread counts. vecLatNs has no such protection and
    // may be read only after Halt has joined the thread.
    std::atomic<uint64_t> u64Got{0};
    std::vector<int64_t> vecLatNs;
    std::atomic<bool> bStop{false};
    std::thread thr;

    bool Open(size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            uint16_t u16 = 0;
            int s32 = BoundUdp(&u16, true);
            if (s32 < 0)
                return false;
            vecFd.push_back(s32);
            vecPort.push_back(u16);
        }
        return true;
    }
    // Can be used again on the same sockets, and main does so for throughput and then latency.
    // Halt must come between two runs: assigning to a thread that is still joinable terminates the
    // program.
    void Run(bool bLatency)
    {
        u64Got = 0;
        vecLatNs.clear();
        bStop = false;
        thr = std::thread([this, bLatency] {
            int s32Ep = epoll_create1(EPOLL_CLOEXEC);
            for (int s32 : vecFd) {
                epoll_event st{};
                st.events = EPOLLIN;
                st.data.fd = s32;
                epoll_ctl(s32Ep, EPOLL_CTL_ADD, s32, &st);
            }
            static thread_local uint8_t s_au8Buf[kBatch][2048];
            iovec astIov[kBatch];
            mmsghdr astMsg[kBatch] = {};
            for (unsigned i = 0; i < kBatch; i++) {
                astIov[i] = {s_au8Buf[i], sizeof(s_au8Buf[i])};
                astMsg[i].msg_hdr.msg_iov = &astIov[i];
                astMsg[i].msg_hdr.msg_iovlen = 1;
            }
            epoll_event astEv[64];
            while (!bStop.load(std::memory_order_relaxed)) {
                int nEv = epoll_wait(s32Ep, astEv, 64, 50);
                for (int e = 0; e < nEv; e++) {
                    int n;
                    // Empties one socket before turning to the next event.
                    while ((n = recvmmsg(astEv[e].data.fd, astMsg, kBatch, MSG_DONTWAIT, nullptr)) > 0) {
                        // One arrival time serves the whole batch. It is taken after the read, so
                        // time spent waiting in the socket buffer counts as latency.
                        const int64_t s64Now = NowNs();
                        u64Got.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                        // The send time lies right behind the 12-byte RTP header, where Paced puts
                        // it. Throughput packets have only filler there, hence the bLatency test.
                        for (int i = 0; bLatency && i < n; i++) {
                            int64_t s64Sent;
                            memcpy(&s64Sent, s_au8Buf[i] + 12, 8);
                            vecLatNs.push_back(s64Now - s64Sent);
                        }
                    }
                }
            }
            close(s32Ep);
        });
    }
    void Halt()
    {
        // Harmless when repeated: after a join the thread is no longer joinable, so the destructor
        // may call this again.
        bStop = true;
        if (thr.joinable())
            thr.join();
    }
    ~Receivers()
    {
        Halt();
        for (int s32 : vecFd)
            close(s32);
    }
};

// Writes RTP version 2, the marker bit with payload type 96, and the sequence number high byte
// first: 0x1234 becomes 0x12, 0x34. Timestamp and SSRC keep the filler value, the same in every
// packet.
std::vector<uint8_t> Rtp(uint16_t u16Seq)
{
    std::vector<uint8_t> v(kPacket, 0x5A);
    v[0] = 0x80;
    v[1] = 0x80 | 96;
    v[2] = static_cast<uint8_t>(u16Seq >> 8);
    v[3] = static_cast<uint8_t>(u16Seq);
    return v;
}

/* Sends bursts for u32Sec seconds; the packets sent. */
uint64_t Blast(uint16_t u16In, uint32_t u32Sec)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stDst = Loop(u16In);
    (void)connect(s32Fd, reinterpret_cast<sockaddr *>(&stDst), sizeof(stDst));
    std::vector<uint8_t> vecPkt = Rtp(0);
    iovec astIov[kBatch];
    mmsghdr astMsg[kBatch] = {};
    for (unsigned i = 0; i < kBatch; i++) {
        // All 64 messages point at the same packet, so nothing is built while sending. Every
        // datagram then has sequence number 0, and loss is found by counting, not from gaps.
        astIov[i] = {vecPkt.data(), vecPkt.size()};
        astMsg[i].msg_hdr.msg_iov = &astIov[i];
        astMsg[i].msg_hdr.msg_iovlen = 1;
    }
    uint64_t u64Sent = 0;
    // The end is tested between bursts, so a run lasts slightly longer than asked; main divides by
    // the time it measured itself.
    const auto tEnd = Clock::now() + std::chrono::seconds(u32Sec);
    while (Clock::now() < tEnd) {
        // Without MSG_DONTWAIT the call blocks on a full send buffer. Only packets the kernel
        // accepted are counted.
        int n = sendmmsg(s32Fd, astMsg, kBatch, 0);
        if (n > 0)
            u64Sent += static_cast<uint64_t>(n);
    }
    close(s32Fd);
    return u64Sent;
}

/* Sends u32Count packets at 2000/s, each with its send time at byte 12. */
void Paced(uint16_t u16In, uint32_t u32Count)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stDst = Loop(u16In);
    (void)connect(s32Fd, reinterpret_cast<sockaddr *>(&stDst), sizeof(stDst));
    // Send times are absolute, 500 us apart, so a late wake-up does not slow the average rate;
    // packets that are overdue go out back to back. 4000 packets take about 2 s.
    auto t = Clock::now();
    for (uint32_t i = 0; i < u32Count; i++) {
        std::this_thread::sleep_until(t);
        std::vector<uint8_t> v = Rtp(static_cast<uint16_t>(i));
        // Stamped after the packet is built, which keeps the allocation and fill out of the
        // latency.
        int64_t s64Now = NowNs();
        memcpy(v.data() + 12, &s64Now, 8);
        (void)send(s32Fd, v.data(), v.size(), 0);
        t += std::chrono::microseconds(500);
    }
    close(s32Fd);
}

struct Lat {
    double dP50Us = 0, dP99Us = 0;
    size_t ulCopies = 0;
};

// Works on its own copy because it sorts. With no samples the figures stay 0.
Lat Percentiles(std::vector<int64_t> vec)
{
    Lat st;
    st.ulCopies = vec.size();
    if (vec.empty())
        return st;
    std::sort(vec.begin(), vec.end());
    // Nanoseconds become microseconds here. With 4000 samples the median is element 2000 and the
    // 99th percentile element 3960 of the sorted list.
    st.dP50Us = static_cast<double>(vec[vec.size() / 2]) / 1000.0;
    st.dP99Us = static_cast<double>(vec[vec.size() * 99 / 100]) / 1000.0;
    return st;
}

/* Settles the receivers: waits until nothing arrived for 200 ms. */
void Drain(Receivers &stRecv)
{
    // No real count reaches this value, so at least one 200 ms wait takes place. The receiver
    // thread must still be running, so Drain comes before Halt.
    uint64_t u64Last = ~0ull;
    while (stRecv.u64Got.load() != u64Last) {
        u64Last = stRecv.u64Got.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 2;
    const uint32_t u32LatCount = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 4000;
    TestRoot stRoot({"analog_channels = 0", "digital_channels = 4"});
    BP_LOG_SetLevel(BP_LOG_ERROR);

    /* the straight path: sender to one receiver, nothing between */
    double dDirectP50 = 0;
    {
        Receivers stRecv;
        if (!stRecv.Open(1))
            return 1;
        stRecv.Run(true);
        Paced(stRecv.vecPort[0], u32LatCount);
        Drain(stRecv);
        stRecv.Halt();
        Lat st = Percentiles(stRecv.vecLatNs);
        // The median is the base for the "added us" column of every later row.
        dDirectP50 = st.dP50Us;
        printf("straight: latency p50 %.1f us, p99 %.1f us (%zu packets)\n", st.dP50Us, st.dP99Us, st.ulCopies);
    }
    printf("%-6s %4s | %12s %14s %7s | %10s %10s %10s\n", "path", "outs", "sent pkt/s", "per out pkt/s",
           "lost %", "p50 us", "p99 us", "added us");
    for (size_t ulOuts : {1u, 8u, 32u}) {
        MixerPath stMixer;
        RelayPath stRelay;
        for (Path *pPath : std::initializer_list<Path *>{&stMixer, &stRelay}) {
            Receivers stRecv;
            // Receivers open first because their ports are what the path is started with.
            if (!stRecv.Open(ulOuts) || !pPath->Start(stRecv.vecPort)) {
                fprintf(stderr, "%s with %zu outs did not start\n", pPath->Name(), ulOuts);
                return 1;
            }
            /* throughput */
            stRecv.Run(false);
            const auto t0 = Clock::now();
            const uint64_t u64Sent = Blast(pPath->InPort(), u32Sec);
            // Taken before Drain, so the settling time is not in the divisor, although packets
            // arriving during it still count as delivered.
            const double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
            Drain(stRecv);
            stRecv.Halt();
            const double dPerOut = static_cast<double>(stRecv.u64Got.load()) / static_cast<double>(ulOuts) / dSec;
            // Each packet sent should arrive once per out: 1000 sent to 8 outs with 7600 received
            // gives 100 * (1 - 7600 / 8000) = 5 % lost.
            const double dLost =
                100.0 * (1.0 - static_cast<double>(stRecv.u64Got.load()) / static_cast<double>(u64Sent * ulOuts));
            /* latency */
            stRecv.Run(true);
            // The path stays started between the two measurements; the Drain above keeps left-over
            // throughput packets out of the latency samples.
            Paced(pPath->InPort(), u32LatCount);
            Drain(stRecv);
            stRecv.Halt();
            Lat stLat = Percentiles(stRecv.vecLatNs);
            // Needed before the path object goes away: destroying the relay with its thread still
            // joinable would terminate the program.
            pPath->Stop();
            printf("%-6s %4zu | %12.0f %14.0f %7.1f | %10.1f %10.1f %10.1f\n", pPath->Name(), ulOuts,
                   static_cast<double>(u64Sent) / dSec, dPerOut, dLost, stLat.dP50Us, stLat.dP99Us,
                   stLat.dP50Us - dDirectP50);
            fflush(stdout);
        }
    }
    DRV_SDResetAll();
    return 0;
}
