/*
 * Tunnel benchmark, one command: a TCP target on loopback reached three
 * ways in the same run: directly, through a socat TCP relay, and through
 * two tunnel contexts (listen rule -> UDP -> connect rule) with the cloud's
 * options (2500 ms, 16 retries, window 64). Printed per path: bulk
 * throughput (MB/s for a 64 MB download) and the median and p99 of a 1 KB
 * request/response round trip (microseconds).
 *
 *   bench_t2u [round trips (5000)] [megabytes (64)]
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/t2u/t2u.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/t2u/t2u_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tries for about 4 s (200 attempts, 20 ms apart), because the relay behind the port may be a
// process that has only just been started and is not listening yet. Each failed attempt closes its
// socket and takes a new one. The caller owns the returned descriptor; -1 means that no attempt
// succeeded.
int Connect(uint16_t u16Port)
{
    for (int i = 0; i < 200; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = T2uLoopbackAddr(u16Port);
        if (connect(s, reinterpret_cast<sockaddr *>(&st), sizeof(st)) == 0) {
            int one = 1;
            // Without this, Nagle's algorithm could hold back small writes, and the round trips
            // would measure that delay instead of the path.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return s;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// TCP keeps no message boundaries, so one recv may bring only part of a message; the loop goes on
// until exactly n bytes are in. A close or an error part-way gives false, with the buffer partly
// filled.
bool ReadAll(int s, char *p, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(s, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

/* The target: the first byte of a connection picks the mode: 'B' sends
 * the bulk bytes and closes, 'E' echoes 1 KB messages until closed. */
class Target {
public:
    explicit Target(size_t bulkBytes) : m_bulk(bulkBytes)
    {
        m_s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Port 0 lets the kernel choose a free port, which Port() reads back from the bound
        // socket.
        sockaddr_in st = T2uLoopbackAddr(0);
        bind(m_s, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        listen(m_s, 16);
        m_thread = std::thread([this] { Run(); });
    }
    ~Target()
    {
        // The order matters: the flag is set first, shutdown then wakes the thread blocked in
        // accept, and the descriptor is closed only after the join, so that its number cannot be
        // reused while accept still has it.
        m_stop = true;
        shutdown(m_s, SHUT_RDWR);
        m_thread.join();
        close(m_s);
    }
    uint16_t Port() const { return T2uLocalPort(m_s); }

private:
    void Run()
    {
        while (!m_stop) {
            int c = accept(m_s, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            std::thread([this, c] { Serve(c); }).detach();
        }
    }
    void Serve(int c)
    {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char mode = 0;
        if (recv(c, &mode, 1, 0) == 1 && mode == 'B') {
            std::vector<char> buf(65536, 'b');
            // The last piece is cut to what is left. With 64 MB that is 67108864 bytes, or 1024
            // sends if each takes the full 64 KB. MSG_NOSIGNAL turns a client that left early into
            // an error return instead of a SIGPIPE that would end the benchmark.
            for (size_t left = m_bulk; left > 0;) {
                ssize_t w = send(c, buf.data(), std::min(left, buf.size()), MSG_NOSIGNAL);
                if (w <= 0) {
                    break;
                }
                left -= size_t(w);
            }
        } else if (mode == 'E') {
            char msg[1024];
            while (ReadAll(c, msg, sizeof(msg)) && send(c, msg, sizeof(msg), MSG_NOSIGNAL) == ssize_t(sizeof(msg))) {
            }
        }
        close(c);
    }
    size_t m_bulk;
    int m_s = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Result {
    double dMBps = 0;
    double dMedianUs = 0;
    double dP99Us = 0;
};

// Uses two connections one after the other, since the target fixes the mode by the first byte of
// each. Figures left at 0 tell main that the path failed.
Result Measure(uint16_t u16Port, size_t bulkBytes, int s32Trips)
{
    Result r;
    int s = Connect(u16Port);
    if (s < 0) {
        return r;
    }
    // The clock starts once the connection stands, so the figure covers the mode byte and the
    // transfer but not the connect.
    auto t0 = Clock::now();
    send(s, "B", 1, 0);
    std::vector<char> buf(65536);
    size_t got = 0;
    for (;;) {
        ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
        // Stops at the expected count instead of waiting for the close, whose way through a relay
        // would otherwise be added to the time.
        if (got >= bulkBytes) {
            break;
        }
    }
    double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
    // A short transfer reports 0, not the rate of the part that came. The unit is 10^6 bytes:
    // 67108864 bytes in 0.1 s give 671.1.
    r.dMBps = got == bulkBytes ? double(got) / 1e6 / dSec : 0;
    close(s);

    s = Connect(u16Port);
    send(s, "E", 1, 0);
    char msg[1024] = {};
    std::vector<double> vecUs;
    for (int i = 0; i < s32Trips; ++i) {
        auto t = Clock::now();
        if (send(s, msg, sizeof(msg), 0) != ssize_t(sizeof(msg)) || !ReadAll(s, msg, sizeof(msg))) {
            break;
        }
        vecUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    close(s);
    // With 5000 samples the median is element 2500 and the p99 element 4950, which leaves 49
    // slower trips above it. If the first trip already failed there are no samples and both stay
    // 0.
    if (!vecUs.empty()) {
        std::sort(vecUs.begin(), vecUs.end());
        r.dMedianUs = vecUs[vecUs.size() / 2];
        r.dP99Us = vecUs[std::min(vecUs.size() - 1, vecUs.size() * 99 / 100)];
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int s32Trips = argc > 1 ? atoi(argv[1]) : 5000;
    // The argument counts units of 2^20 bytes, while the printed rate divides by 10^6.
    const size_t bulk = size_t(argc > 2 ? atoi(argv[2]) : 64) << 20;
    TestRoot stRoot;
    Target stTarget(bulk);

    /* socat relay */
    uint16_t u16Socat = T2uFreeTcpPort();
    // The fork option lets socat serve more than one connection, which Measure needs because it
    // opens two per path. The target must exist by now, as its port is part of the command line.
    TestProcess stSocat({"socat", "TCP-LISTEN:" + std::to_string(u16Socat) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
                         "TCP:127.0.0.1:" + std::to_string(stTarget.Port()) + ",nodelay"},
                        stRoot.Dir());

    /* tunnel */
    int a = T2uUdpSocket();
    int b = T2uUdpSocket();
    // Each socket is connected to the other's port, so both have to exist before either is
    // connected.
    T2uConnectUdp(a, T2uLocalPort(b));
    T2uConnectUdp(b, T2uLocalPort(a));
    t2u_context *pstListen = create_forward(a);
    t2u_context *pstConnect = create_forward(b);
    for (t2u_context *c : {pstListen, pstConnect}) {
        set_context_option(c, T2U_OPT_TIMEOUT_MS, 2500);
        set_context_option(c, T2U_OPT_CONNECT_RETRIES, 16);
        set_context_option(c, T2U_OPT_WINDOW, 64);
    }
    // The connect rule holds the target's port and is added before the listen rule of the same
    // name. The listen rule is given port 0, and t2u_rule_port tells below where to reach it.
    t2u_add_rule(pstConnect, T2U_MODE_CONNECT, "HttpPort", nullptr, stTarget.Port());
    t2u_rule *pstRule = t2u_add_rule(pstListen, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);

    struct Path {
        const char *pszName;
        uint16_t u16Port;
    } astPaths[] = {{"direct", stTarget.Port()}, {"socat", u16Socat}, {"tunnel", t2u_rule_port(pstRule)}};
    printf("%-8s %10s %12s %12s\n", "path", "MB/s", "median_us", "p99_us");
    // A failed path does not stop the run: the others are still measured, and the failure shows in
    // the exit status.
    bool bFailed = false;
    for (const Path &p : astPaths) {
        Result r = Measure(p.u16Port, bulk, s32Trips);
        printf("%-8s %10.1f %12.1f %12.1f\n", p.pszName, r.dMBps, r.dMedianUs, r.dP99Us);
        /* A path that moved nothing is a set-up that failed, not a figure. */
        if (r.dMBps == 0 || r.dMedianUs == 0) {
            fprintf(stderr, "bench_t2u: the %s path failed\n", p.pszName);
            bFailed = true;
        }
    }
    printf("tunnel relayed %llu bytes, %llu retransmission requests\n",
           static_cast<unsigned long long>(t2u_context_stat(pstConnect, T2U_STAT_RELAYED_BYTES)),
           static_cast<unsigned long long>(t2u_context_stat(pstListen, T2U_STAT_RETRANS_REQUESTS)));
    // The contexts go before the sockets they were created on.
    destroy_forward(pstListen);
    destroy_forward(pstConnect);
    close(a);
    close(b);
    return bFailed ? 1 : 0;
}
