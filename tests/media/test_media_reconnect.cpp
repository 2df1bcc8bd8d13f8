/*
 * A camera that goes away and comes back, at the real-time clock: the real
 * binary records a live gst-rtsp-server camera that it reaches through a
 * relay of the test. A cut closes every connection through the relay and
 * refuses the new ones (accepted and closed at once: the camera's service
 * is gone) for a while; then the relay serves again. After each cut the
 * recording resumes, on disk, within 10 s of the camera being back (the
 * median over the cuts), 20 s at most.
 *
 * NVR_RECONNECT_CUTS: how many cuts (3, a run of the suite's cost; the
 * measured run takes 20). The cuts last from 1 s to 15 s: shorter and
 * longer than the recorder's poll (5 s) and the store's silence (3 s).
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = 15000;

double Secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/* A TCP relay on a loopback port of its own to the camera's port: up, it
 * joins each client to a connection of its own to the camera; cut, it
 * closes every joined pair and closes each new client at once. */
class CutRelay {
public:
    explicit CutRelay(uint16_t u16Camera) : m_u16Camera(u16Camera)
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = Loopback(0);
        socklen_t ulLen = sizeof(st);
        if (bind(m_s32Listen, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0 ||
            getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&st), &ulLen) != 0 || listen(m_s32Listen, 16) != 0)
            return;
        m_u16Port = ntohs(st.sin_port);
        if (pipe2(m_as32Wake, O_CLOEXEC) != 0)
            return;
        m_thr = std::thread([this] { Loop(); });
    }
    ~CutRelay()
    {
        m_bStop = true;
        Wake();
        if (m_thr.joinable())
            m_thr.join();
        for (const auto &[s32A, s32B] : m_vecPairs) {
            close(s32A);
            close(s32B);
        }
        close(m_s32Listen);
        close(m_as32Wake[0]);
        close(m_as32Wake[1]);
    }
    uint16_t Port() const { return m_u16Port; }
    /* The camera goes: what is joined is closed, from now on refused. */
    void Cut()
    {
        m_bUp = false;
        m_bCloseAll = true;
        Wake();
        std::unique_lock<std::mutex> lk(m_mtx);
        (void)m_cv.wait_for(lk, std::chrono::seconds(5), [this] { return !m_bCloseAll; });
    }
    void Restore() { m_bUp = true; }

private:
    static sockaddr_in Loopback(uint16_t u16Port)
    {
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return st;
    }
    void Wake() { (void)!write(m_as32Wake[1], "x", 1); }
    void Loop()
    {
        std::vector<char> vecBuf(65536);
        while (!m_bStop) {
            if (m_bCloseAll) {
                for (const auto &[s32A, s32B] : m_vecPairs) {
                    close(s32A);
                    close(s32B);
                }
                m_vecPairs.clear();
                std::lock_guard<std::mutex> lk(m_mtx);
                m_bCloseAll = false;
                m_cv.notify_all();
            }
            std::vector<pollfd> vecPfd = {{m_s32Listen, POLLIN, 0}, {m_as32Wake[0], POLLIN, 0}};
            for (const auto &[s32A, s32B] : m_vecPairs) {
                vecPfd.push_back({s32A, POLLIN, 0});
                vecPfd.push_back({s32B, POLLIN, 0});
            }
            if (poll(vecPfd.data(), vecPfd.size(), 1000) <= 0)
                continue;
            if (vecPfd[1].revents != 0) {
                char c[64];
                (void)!read(m_as32Wake[0], c, sizeof(c));
            }
            /* the pairs polled, then a new one */
            std::vector<size_t> vecGone;
            const size_t ulPolled = (vecPfd.size() - 2) / 2;
            for (size_t i = 0; i < ulPolled; i++) {
                for (int s32Side = 0; s32Side < 2; s32Side++) {
                    if (vecPfd[2 + 2 * i + s32Side].revents == 0)
                        continue;
                    const int s32From = s32Side == 0 ? m_vecPairs[i].first : m_vecPairs[i].second;
                    const int s32To = s32Side == 0 ? m_vecPairs[i].second : m_vecPairs[i].first;
                    const ssize_t l = recv(s32From, vecBuf.data(), vecBuf.size(), 0);
                    if (l <= 0 || send(s32To, vecBuf.data(), static_cast<size_t>(l), MSG_NOSIGNAL) != l) {
                        vecGone.push_back(i);
                        break;
                    }
                }
            }
            for (auto it = vecGone.rbegin(); it != vecGone.rend(); ++it) {
                close(m_vecPairs[*it].first);
                close(m_vecPairs[*it].second);
                m_vecPairs.erase(m_vecPairs.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            if (vecPfd[0].revents != 0)
                Accept();
        }
    }
    void Accept()
    {
        const int s32Client = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s32Client < 0)
            return;
        if (!m_bUp) {
            close(s32Client);
            return;
        }
        const int s32Camera = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in st = Loopback(m_u16Camera);
        if (connect(s32Camera, reinterpret_cast<const sockaddr *>(&st), sizeof(st)) != 0) {
            close(s32Client);
            close(s32Camera);
            return;
        }
        m_vecPairs.emplace_back(s32Client, s32Camera);
    }

    uint16_t m_u16Camera;
    uint16_t m_u16Port = 0;
    int m_s32Listen = -1;
    int m_as32Wake[2] = {-1, -1};
    std::atomic<bool> m_bUp{true}, m_bStop{false}, m_bCloseAll{false};
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<std::pair<int, int>> m_vecPairs; /* client, camera: the loop's own */
    std::thread m_thr;
};

/* Frames in the channel's frame indexes (one 16-byte record a frame). */
uint64_t FramesOnDisk(const std::string &strDisk)
{
    uint64_t u64 = 0;
    for (const StorBinFile &st : StorBinFiles(strDisk, ".idx"))
        u64 += st.u64Size / 16;
    return u64;
}

TEST(MediaReconnect, RecordingResumesSoonAfterTheCameraReturns)
{
    const char *pszCuts = getenv("NVR_RECONNECT_CUTS");
    const uint32_t u32Cuts = pszCuts != nullptr ? static_cast<uint32_t>(std::max(1, atoi(pszCuts))) : 3;
    uint16_t u16Port = 0;
    auto pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "disks=1", "disk0.size_mb=2048"},
                               &u16Port);
    ASSERT_NE(0, u16Port);
    TestProcess stCam({TestBinary("tests/support/nvr_gst_rtsp_camera"), "/cam",
                       "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                       "openh264enc bitrate=500000 gop-size=25 ! h264parse ! rtph264pay name=pay0 pt=96 "
                       "config-interval=-1 )"},
                      pRoot->Dir());
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
        << stCam.Stderr();
    CutRelay stRelay(static_cast<uint16_t>(std::stoul(stCam.Stdout().substr(stCam.Stdout().find("READY ") + 6))));
    ASSERT_NE(0, stRelay.Port());

    std::unique_ptr<TestProcess> pNvr;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pNvr));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(
        NvrCameraAdd(stClient, u32Login, kWaitMs, 120, stRelay.Port(), &stCode, 80, "127.0.0.1", false));
    EXPECT_NE(std::string::npos,
              NvrBinaryMt(*pRoot, "stor plan " + std::to_string(stCode.u8ChlID) + " 0 1", kWaitMs).find(": 0"));
    const std::string strDisk = StorBinDiskDir(pRoot->Dir(), 0);
    /* Frames reach the disk (a keep-alive now and then: the session lives
     * through the whole run). */
    auto tAlive = Clock::now();
    auto Recording = [&](uint64_t u64After, double dWithinS) {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(dWithinS * 1000));
        while (Clock::now() < tEnd) {
            if (FramesOnDisk(strDisk) > u64After)
                return true;
            if (Secs(Clock::now() - tAlive) > 5) {
                EXPECT_EQ(0, StorBinKeepAlive(stClient, u32Login));
                tAlive = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(Recording(0, 60)) << NvrBinaryMt(*pRoot, "oag_ctrl sdstreams", kWaitMs);

    const double adDown[] = {1, 6, 12, 3, 8, 15, 2, 5, 10, 4};
    std::vector<double> vecBack;
    for (uint32_t i = 0; i < u32Cuts; i++) {
        /* recording, then the cut */
        ASSERT_TRUE(Recording(FramesOnDisk(strDisk), 20)) << "cut " << i << ": not recording before it";
        stRelay.Cut();
        const double dDown = adDown[i % (sizeof(adDown) / sizeof(adDown[0]))];
        /* what the store held at the cut may still reach the disk */
        ASSERT_FALSE(Recording(FramesOnDisk(strDisk) + 50, dDown)) << "cut " << i << ": frames kept coming";
        const uint64_t u64Before = FramesOnDisk(strDisk);
        stRelay.Restore();
        const auto tUp = Clock::now();
        const bool bBack = Recording(u64Before, 30);
        vecBack.push_back(bBack ? Secs(Clock::now() - tUp) : 30);
        printf("cut %2u: %4.1f s down, recording again %5.1f s after the camera returned\n", i + 1, dDown,
               vecBack.back());
        fflush(stdout);
        EXPECT_TRUE(bBack) << "cut " << i << ": recording never resumed";
        EXPECT_LE(vecBack.back(), 20.0) << "cut " << i;
    }
    std::vector<double> vecSorted = vecBack;
    std::sort(vecSorted.begin(), vecSorted.end());
    const double dMedian = vecSorted[vecSorted.size() / 2];
    printf("%zu cuts: recording again after %.1f s median, %.1f s at most (goal 10 s median, 20 s at most)\n",
           vecSorted.size(), dMedian, vecSorted.back());
    EXPECT_LE(dMedian, 10.0);
    stClient.Close();
    pNvr.reset();
}

} // namespace
