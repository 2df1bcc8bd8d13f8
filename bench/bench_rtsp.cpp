/*
 * RTSP server fan-out, one run: a live H.264 camera (gst-rtsp-server, one
 * shared pipeline) pulled by the recorder, whose RTSP server serves 1, 8
 * and 32 TCP-interleaved clients of the channel; next to a bare '$' relay
 * (one reader of the camera writing every frame to socket pairs) and a
 * shared-media gst-rtsp-server relaying the same camera to the same number
 * of clients.
 *
 * Printed per path and client count: RTP packets/s per client and in all,
 * the added latency (arrival at the client minus arrival of the same RTP
 * payload at a direct client of the camera, median and p99 over the
 * packets matched), the share of packets matched, and the relay's CPU per
 * delivered packet; then the recorder's ratios to both.
 *
 *   NVR_BENCH_SECONDS (3) per run; NVR_BENCH_SMOKE: one client, 0.5 s.
 */
#include <gtest/gtest.h>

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
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_rtsp_player.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using benchrtsp::RtspPlayer;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = 15000;
// Only the variable's presence counts: setting it to 0 also selects the smoke run.
const bool kSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;

// Xor with each byte, then multiply, modulo 2^64. The result serves as the key that matches a
// payload seen by a client with the same payload seen by the reference, so both sides must hash
// the same bytes with this function.
uint64_t Fnv(const uint8_t *pu8, size_t ulLen)
{
    uint64_t u64 = 1469598103934665603ull;
    for (size_t i = 0; i < ulLen; i++)
        u64 = (u64 ^ pu8[i]) * 1099511628211ull;
    return u64;
}

/* CPU seconds of a process so far (user + system). */
double ProcCpu(pid_t pid)
{
    std::ifstream ifs("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'.
    const size_t ulAt = strStat.rfind(')');
    if (ulAt == std::string::npos)
        return 0;
    std::vector<std::string> vec;
    // Skips ") " so that vec[0] is the state, the third field of the line.
    size_t ulPos = ulAt + 2;
    while (ulPos < strStat.size()) {
        const size_t ulNext = strStat.find(' ', ulPos);
        vec.push_back(strStat.substr(ulPos, ulNext - ulPos));
        if (ulNext == std::string::npos)
            break;
        ulPos = ulNext + 1;
    }
    // Counted from the state, vec[11] and vec[12] are user and system time in clock ticks. With
    // 100 ticks a second, 250 and 50 ticks give 3.0 seconds.
    return vec.size() > 13 ? (std::stod(vec[11]) + std::stod(vec[12])) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

// The figures of one run. They stay 0 where nothing arrived, so a reader of the table must look at
// the packet rate before the latency.
struct Result {
    double dPpsPerClient = 0;
    double dPpsTotal = 0;
    double dP50Ms = 0, dP99Ms = 0;
    // A share from 0 to 1; the table prints it times 100.
    double dMatched = 0;
    double dCpuUsPerPkt = 0;
    double dCpuS = 0; /* the relay's CPU seconds over the window */
};

// One packet at a client: the hash of what follows the 12-byte RTP header, and when it came. The
// header is left out because a relay may rewrite its sequence number, timestamp and source.
struct Arrival {
    uint64_t u64Hash;
    Clock::time_point t;
};

/* One run of one path: a direct client of the camera is the reference;
 * fnStartClients starts u32Clients readers (each filling its arrivals) and
 * returns false when one could not start. fnCpu gives the relay's CPU
 * seconds so far. */
Result RunPath(uint16_t u16Cam, uint32_t u32Clients, double dSeconds,
               const std::function<bool(uint32_t, Clock::time_point, Clock::time_point,
                                        std::vector<std::vector<Arrival>> *)> &fnClients,
               const std::function<double()> &fnCpu)
{
    Result st;
    // The window opens in the future so that the reference and the clients can connect and play
    // before counting begins.
    const Clock::time_point tFrom = Clock::now() + std::chrono::milliseconds(kSmoke ? 1500 : 2500);
    const Clock::time_point tEnd = tFrom + std::chrono::milliseconds(static_cast<int64_t>(dSeconds * 1000));
    // Filled by the reference thread alone and read only after its join, so it needs no lock.
    // emplace keeps the first arrival when the same payload comes twice.
    std::unordered_map<uint64_t, Clock::time_point> mapRef;
    std::thread thRef([&] {
        RtspPlayer stRef;
        if (!stRef.Start(u16Cam, "rtsp://127.0.0.1:" + std::to_string(u16Cam) + "/cam", nullptr, nullptr))
            return;
        /* the reference starts earlier and ends later than the clients */
        stRef.Read(tFrom - std::chrono::milliseconds(500), tEnd + std::chrono::milliseconds(500),
                   [&](const uint8_t *pu8, size_t ulLen, Clock::time_point t) { mapRef.emplace(Fnv(pu8 + 12, ulLen - 12), t); });
    });
    // One vector per client, sized before the threads start, so each thread fills its own without
    // a lock.
    std::vector<std::vector<Arrival>> vecArr(u32Clients);
    double dCpu0 = -1;
    // fnClients blocks until the window is over, so the CPU reading at its start has to come from
    // a thread of its own.
    std::thread thCpu([&] {
        std::this_thread::sleep_until(tFrom);
        dCpu0 = fnCpu();
    });
    // Returns when all clients have finished; from here on vecArr is no longer written.
    const bool bOk = fnClients(u32Clients, tFrom, tEnd, &vecArr);
    // Joined before dCpu0 is read, which that thread writes.
    thCpu.join();
    const double dCpu = fnCpu() - dCpu0;
    thRef.join();
    // Checked after both joins, and not fatal, so a failed start still yields a row for the table.
    EXPECT_TRUE(bOk);
    std::vector<double> vecLat;
    uint64_t u64Pkts = 0, u64Matched = 0;
    for (const auto &vec : vecArr) {
        u64Pkts += vec.size();
        for (const Arrival &a : vec) {
            auto it = mapRef.find(a.u64Hash);
            // A payload the reference did not see adds to the packet rate but not to the latency;
            // dMatched shows how many were compared.
            if (it == mapRef.end())
                continue;
            u64Matched++;
            vecLat.push_back(std::chrono::duration<double, std::milli>(a.t - it->second).count());
        }
    }
    // Packets of all clients over the window: 24000 packets from 8 clients in 3 s are 8000 a
    // second in all and 1000 for each client.
    st.dPpsTotal = static_cast<double>(u64Pkts) / dSeconds;
    st.dPpsPerClient = st.dPpsTotal / u32Clients;
    st.dMatched = u64Pkts != 0 ? static_cast<double>(u64Matched) / static_cast<double>(u64Pkts) : 0;
    // Microseconds of relay CPU for each packet delivered: 0.24 s over 24000 packets is 10 us.
    st.dCpuUsPerPkt = u64Pkts != 0 ? dCpu * 1e6 / static_cast<double>(u64Pkts) : 0;
    st.dCpuS = dCpu;
    if (!vecLat.empty()) {
        std::sort(vecLat.begin(), vecLat.end());
        // Taken by index from the sorted list: of 200 samples, the median is entry 100 and p99 is
        // entry 198.
        st.dP50Ms = vecLat[vecLat.size() / 2];
        st.dP99Ms = vecLat[std::min(vecLat.size() - 1, vecLat.size() * 99 / 100)];
    }
    return st;
}

/* u32Clients players of one RTSP address, each in a thread. */
bool PlayAll(uint16_t u16Port, const std::string &strUrl, const char *pszUser, const char *pszPwd, uint32_t u32Clients,
             Clock::time_point tFrom, Clock::time_point tEnd, std::vector<std::vector<Arrival>> *pvecArr)
{
    std::atomic<uint32_t> u32Started{0};
    std::vector<std::thread> vecTh;
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays valid because all threads are joined before the function returns.
    for (uint32_t i = 0; i < u32Clients; i++)
        vecTh.emplace_back([&, i] {
            RtspPlayer stPlayer;
            if (!stPlayer.Start(u16Port, strUrl, pszUser, pszPwd)) {
                fprintf(stderr, "client %u of %s: %s status %d\n", i, strUrl.c_str(), stPlayer.Step(), stPlayer.Status());
                // Ends this client alone. The others play on, and the missing count makes PlayAll
                // return false.
                return;
            }
            u32Started++;
            auto &vec = (*pvecArr)[i];
            // Room up front, so that the vector seldom has to grow, and copy itself, inside the
            // measured window.
            vec.reserve(8192);
            // Packets before tFrom are read and dropped, so no backlog from the connecting phase
            // is waiting when the window opens.
            stPlayer.Read(tFrom, tEnd, [&](const uint8_t *pu8, size_t ulLen, Clock::time_point t) {
                vec.push_back({Fnv(pu8 + 12, ulLen - 12), t});
            });
        });
    for (auto &th : vecTh)
        th.join();
    return u32Started == u32Clients;
}

/* The bare relay: one reader of the camera writes every frame whole to a
 * socket pair per client. */
bool BareRelay(uint16_t u16Cam, uint32_t u32Clients, Clock::time_point tFrom, Clock::time_point tEnd,
               std::vector<std::vector<Arrival>> *pvecArr, std::atomic<double> *pdCpu)
{
    // Write ends belong to the relay thread and read ends to the client threads; the same index
    // means the same client.
    std::vector<int> vecW, vecR;
    for (uint32_t i = 0; i < u32Clients; i++) {
        int as32[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, as32) != 0)
            return false;
        vecW.push_back(as32[0]);
        vecR.push_back(as32[1]);
    }
    // Set once the camera plays. It is read after the relay thread's join and is the function's
    // result.
    std::atomic<bool> bStarted{false};
    std::thread thRelay([&] {
        RtspPlayer stCam;
        if (!stCam.Start(u16Cam, "rtsp://127.0.0.1:" + std::to_string(u16Cam) + "/cam", nullptr, nullptr))
            return;
        bStarted = true;
        timespec stTs0{};
        // The thread's own CPU clock leaves out the client threads of this same process. This
        // first reading is the baseline should no packet arrive inside the window.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stTs0);
        bool bCpuFrom = false;
        std::string strFrame;
        // Starting at the clock's epoch hands over frames from the beginning, so the clients are
        // already being served when the window opens. The extra 200 ms keep the relay going past
        // the window's end.
        stCam.Read(Clock::time_point{}, tEnd + std::chrono::milliseconds(200),
                   [&](const uint8_t *pu8, size_t ulLen, Clock::time_point t) {
                       // Restarts the CPU count at the first packet of the window, so that
                       // connecting and early frames are not charged.
                       if (!bCpuFrom && t >= tFrom) {
                           bCpuFrom = true;
                           clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stTs0);
                       }
                       // The explicit length 2 keeps the zero byte, which is the channel number; a
                       // plain C string would end before it.
                       strFrame.assign("$\0", 2);
                       // The length goes high byte first: 1400 is 0x0578 and is sent as 05 78.
                       strFrame.push_back(static_cast<char>(ulLen >> 8));
                       strFrame.push_back(static_cast<char>(ulLen));
                       strFrame.append(reinterpret_cast<const char *>(pu8), ulLen);
                       // The sockets block, so a client that does not drain its pair holds up the
                       // ones after it. MSG_NOSIGNAL turns a closed peer into an error instead of
                       // a SIGPIPE.
                       for (int s32W : vecW)
                           (void)send(s32W, strFrame.data(), strFrame.size(), MSG_NOSIGNAL);
                   });
        timespec stTs1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stTs1);
        // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s
        // is 1 - 0.8 = 0.2 s.
        pdCpu->store(static_cast<double>(stTs1.tv_sec - stTs0.tv_sec) + (stTs1.tv_nsec - stTs0.tv_nsec) / 1e9);
        // Lets the clients read what is still queued and then get 0 from recv, which ends their
        // loops.
        for (int s32W : vecW)
            shutdown(s32W, SHUT_WR);
    });
    std::vector<std::thread> vecTh;
    for (uint32_t i = 0; i < u32Clients; i++)
        vecTh.emplace_back([&, i] {
            std::string strBuf;
            auto &vec = (*pvecArr)[i];
            char ac[65536];
            for (;;) {
                const ssize_t n = recv(vecR[i], ac, sizeof(ac), 0);
                if (n <= 0)
                    break;
                // One arrival time for all frames completed by this read.
                const Clock::time_point t = Clock::now();
                strBuf.append(ac, static_cast<size_t>(n));
                size_t ulPos = 0;
                while (strBuf.size() - ulPos >= 4) {
                    const size_t ulLen = static_cast<uint8_t>(strBuf[ulPos + 2]) << 8 | static_cast<uint8_t>(strBuf[ulPos + 3]);
                    // The frame is still incomplete; its bytes stay in strBuf until the next read
                    // brings the rest.
                    if (strBuf.size() - ulPos < 4 + ulLen)
                        break;
                    // The payload begins 16 bytes into the frame: 4 of interleaving header and 12
                    // of RTP header. A packet without payload is left out, as it has nothing to
                    // match.
                    if (t >= tFrom && t < tEnd && ulLen > 12)
                        vec.push_back({Fnv(reinterpret_cast<const uint8_t *>(strBuf.data()) + ulPos + 16, ulLen - 12), t});
                    ulPos += 4 + ulLen;
                }
                // Drops the finished frames in one go and leaves a partial one at the front.
                strBuf.erase(0, ulPos);
            }
        });
    // The relay ends first, since its shutdown is what lets the client threads finish. The
    // descriptors are closed only when no thread uses them any more.
    thRelay.join();
    for (auto &th : vecTh)
        th.join();
    for (int s32 : vecW)
        close(s32);
    for (int s32 : vecR)
        close(s32);
    return bStarted;
}

// Starts the helper server with the given mount path and pipeline, and waits until its output
// holds "READY " followed by the port: "READY 8554" sets *pu16Port to 8554. Returns nullptr when
// that text does not come in time. The caller owns the process and keeps it for as long as the
// server is needed.
std::unique_ptr<TestProcess> StartGstServer(const std::vector<std::string> &vecArgs, const TestRoot &stRoot, uint16_t *pu16Port)
{
    std::vector<std::string> vec = {TestBinary("tests/support/nvr_gst_rtsp_camera"), "--shared"};
    vec.insert(vec.end(), vecArgs.begin(), vecArgs.end());
    auto p = std::make_unique<TestProcess>(vec, stRoot.Dir());
    TestProcess &st = *p;
    if (!st.WaitFor([&] { return st.Stdout().find("READY ") != std::string::npos; }, 30000))
        return nullptr;
    *pu16Port = static_cast<uint16_t>(std::stoul(st.Stdout().substr(st.Stdout().find("READY ") + 6)));
    return p;
}

// Sets up in the order the ports become known: the camera first, then the gst relay and the
// recorder, which both pull from it. Each client count then runs the three paths one after
// another, so their clients do not compete with each other.
TEST(RtspBench, FanOutToTcpClientsNextToABareRelayAndAGstRelay)
{
    // A smoke run ignores NVR_BENCH_SECONDS.
    const double dSeconds = kSmoke ? 0.5 : (getenv("NVR_BENCH_SECONDS") ? atof(getenv("NVR_BENCH_SECONDS")) : 3.0);
    uint16_t u16Sdk = 0;
    uint16_t u16Rtsp = 0;
    std::unique_ptr<TestRoot> pRoot =
        NvrBinaryRtspRoot({"analog_channels=1", "digital_channels=4", "nics=1"}, &u16Sdk, &u16Rtsp);
    ASSERT_NE(0, u16Rtsp);
    /* A live camera of many packets per frame, one pipeline for every client. */
    uint16_t u16Cam = 0;
    auto pCam = StartGstServer({"/cam", "( videotestsrc is-live=true pattern=smpte ! video/x-raw,width=1280,height=720,"
                                        "framerate=25/1 ! openh264enc bitrate=4000000 ! h264parse ! "
                                        "rtph264pay name=pay0 pt=96 config-interval=1 mtu=1400 )"},
                               *pRoot, &u16Cam);
    ASSERT_NE(nullptr, pCam);
    uint16_t u16Relay = 0;
    // Packs the stream again with the camera's packet size of 1400, so that its payloads can equal
    // the camera's; the latency figures depend on such matches.
    auto pRelay = StartGstServer({"/cam", "( rtspsrc location=rtsp://127.0.0.1:" + std::to_string(u16Cam) +
                                              "/cam protocols=tcp latency=0 ! rtph264depay ! rtph264pay name=pay0 pt=96 "
                                              "config-interval=1 mtu=1400 )"},
                                 *pRoot, &u16Relay);
    ASSERT_NE(nullptr, pRelay);
    std::unique_ptr<TestProcess> pProc;
    // A fatal failure inside a helper only leaves that helper; the macro is what stops this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Sdk));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32LoginId));
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(stClient, u32LoginId, kWaitMs, 120, u16Cam, &stCode, 80, "127.0.0.1", false));
    // The address is built from the channel the recorder gave the new camera: channel 2 gives
    // /unicast/c2/s0/live.
    const std::string strLive = "rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c" +
                                std::to_string(stCode.u8ChlID) + "/s0/live";
    /* online with its stream in: a client can play it */
    bool bPlays = false;
    // Up to 60 tries with half a second after each failure, so at least 30 s in all. Each try
    // takes a new player because a player's connection is opened once.
    for (int i = 0; i < 60 && !bPlays; i++) {
        RtspPlayer stTry;
        bPlays = stTry.Start(u16Rtsp, strLive, "admin", "123456");
        if (!bPlays)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(bPlays) << "the recorder's live address never played";
    /* the gst relay's pipeline runs from its first client on */
    {
        RtspPlayer stWarm;
        ASSERT_TRUE(stWarm.Start(u16Relay, "rtsp://127.0.0.1:" + std::to_string(u16Relay) + "/cam", nullptr, nullptr));
    }

    const pid_t pidRec = pProc->Pid();
    const pid_t pidGst = pRelay->Pid();
    printf("\n%-9s %7s %12s %12s %9s %9s %8s %12s\n", "path", "clients", "pkt/s/cli", "pkt/s", "add p50", "add p99",
           "matched", "cpu us/pkt");
    std::vector<uint32_t> vecCounts = kSmoke ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 8, 32};
    for (uint32_t u32N : vecCounts) {
        // Starts at 0 for each client count. BareRelay stores its figure only when it ends, so
        // RunPath's reading at the start of the window is 0 and the difference is the whole
        // figure.
        std::atomic<double> dBareCpu{0};
        const Result stRec = RunPath(
            u16Cam, u32N, dSeconds,
            [&](uint32_t n, Clock::time_point a, Clock::time_point b, std::vector<std::vector<Arrival>> *p) {
                return PlayAll(u16Rtsp, strLive, "admin", "123456", n, a, b, p);
            },
            [&] { return ProcCpu(pidRec); });
        const Result stBare = RunPath(
            u16Cam, u32N, dSeconds,
            [&](uint32_t n, Clock::time_point a, Clock::time_point b, std::vector<std::vector<Arrival>> *p) {
                return BareRelay(u16Cam, n, a, b, p, &dBareCpu);
            },
            [&] { return dBareCpu.load(); });
        const Result stGst = RunPath(
            u16Cam, u32N, dSeconds,
            [&](uint32_t n, Clock::time_point a, Clock::time_point b, std::vector<std::vector<Arrival>> *p) {
                return PlayAll(u16Relay, "rtsp://127.0.0.1:" + std::to_string(u16Relay) + "/cam", nullptr, nullptr, n, a,
                               b, p);
            },
            [&] { return ProcCpu(pidGst); });
        for (const auto &[pszName, st] : {std::pair{"recorder", stRec}, {"bare", stBare}, {"gst", stGst}})
            printf("%-9s %7u %12.0f %12.0f %8.2fms %8.2fms %7.0f%% %12.1f\n", pszName, u32N, st.dPpsPerClient,
                   st.dPpsTotal, st.dP50Ms, st.dP99Ms, st.dMatched * 100, st.dCpuUsPerPkt);
        // A ratio is printed as 0 when the path it is compared with delivered nothing, which
        // avoids a division by zero.
        printf("%-9s %7u  pkt/s ratio to bare %.2f, to gst %.2f; added p50 %+.2f ms vs bare, %+.2f ms vs gst\n",
               "recorder", u32N, stBare.dPpsTotal > 0 ? stRec.dPpsTotal / stBare.dPpsTotal : 0,
               stGst.dPpsTotal > 0 ? stRec.dPpsTotal / stGst.dPpsTotal : 0, stRec.dP50Ms - stBare.dP50Ms,
               stRec.dP50Ms - stGst.dP50Ms);
        // The first ratio compares CPU over the window, the second CPU per packet: equal CPU with
        // half the packets delivered prints 1.00 and 2.00.
        printf("%-9s %7u  CPU ratio to gst %.2f (per packet delivered %.2f)\n", "recorder", u32N,
               stGst.dCpuS > 0 ? stRec.dCpuS / stGst.dCpuS : 0,
               stGst.dCpuUsPerPkt > 0 ? stRec.dCpuUsPerPkt / stGst.dCpuUsPerPkt : 0);
        // Shows each count's rows as soon as they are ready, also when the output goes to a pipe.
        fflush(stdout);
        // Not fatal, so the remaining client counts still run.
        EXPECT_GT(stRec.dPpsTotal, 0) << u32N << " clients of the recorder got nothing";
        EXPECT_GT(stBare.dPpsTotal, 0);
        EXPECT_GT(stGst.dPpsTotal, 0);
    }
}

} // namespace
