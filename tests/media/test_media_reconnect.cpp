/*
 * A camera that goes away and comes back, and a camera slow to answer, at
 * the real-time clock: the real binary records a live gst-rtsp-server
 * camera that it reaches through a relay of the test.
 *
 * A cut takes the camera away in one of three ways, in turn: its service
 * is gone (connections closed, new ones accepted and closed at once), its
 * port closes (connections closed, new ones refused), or its stream stops
 * (nothing flows either way, new connections are not answered). Then the
 * relay serves again. After each cut the recording resumes, on disk,
 * within 10 s of the camera being back (the median over the cuts), 20 s at
 * most, on a busy machine: threads of the test spin beside the recorder
 * the whole time, as other recorders on the same box would.
 * NVR_RECONNECT_CUTS: how many cuts (20); NVR_RECONNECT_LOAD: how many
 * spinning threads (3). The cuts last 1 s to 8 s: shorter and longer than
 * the recorder's poll (5 s) and the store's silence (3 s).
 *
 * A slow camera: the relay holds every DESCRIBE answer back for 2.5 s (a
 * camera that builds its stream for each DESCRIBE, or one starved of
 * CPU). It comes online and records once it answers.
 *
 * A camera rebuilding its media: back after a cut, it answers the stream
 * session's first DESCRIBE with 503 and keeps the connection open, then
 * serves again. Recording resumes within 5 s of the camera's return, every
 * time.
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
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

/* The times of recording again after the cuts summed up on stdout under
 * pszWhat; their middle one (the upper middle of an even count). */
double PrintMedian(const char *pszWhat, std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    const double dMedian = vec[vec.size() / 2];
    printf("%zu %s: recording again after %.1f s median, %.1f s at most (goal 10 s median, 20 s at most)\n",
           vec.size(), pszWhat, dMedian, vec.back());
    return dMedian;
}

/* How a camera goes away: its service is gone (a connection is accepted
 * and closed at once), its port closes (connections are refused), or its
 * stream stops (nothing flows, new connections are not answered). */
enum class CutKind { Gone, Closed, Stalled };

const char *KindName(CutKind en)
{
    return en == CutKind::Gone ? "gone" : en == CutKind::Closed ? "closed" : "stalled";
}

/* A TCP relay on a loopback port of its own to the camera's port: up, it
 * joins each client to a connection of its own to the camera; cut, it
 * does what the kind of cut says, and restored it serves again (on the
 * same port). With an answer delay, what the camera sends after a
 * client's DESCRIBE reaches the client that much later. */
class CutRelay {
public:
    explicit CutRelay(uint16_t u16Camera) : m_u16Camera(u16Camera)
    {
        if (!Listen() || pipe2(m_as32Wake, O_CLOEXEC) != 0)
            return;
        m_thr = std::thread([this] { Loop(); });
    }
    ~CutRelay()
    {
        m_bStop = true;
        Wake();
        if (m_thr.joinable())
            m_thr.join();
        CloseAll();
        if (m_s32Listen >= 0)
            close(m_s32Listen);
        close(m_as32Wake[0]);
        close(m_as32Wake[1]);
    }
    uint16_t Port() const { return m_u16Port; }
    /* Both return once the relay's thread did it (false: not within 5 s,
     * or the port could not be opened again). */
    bool Cut(CutKind enKind)
    {
        m_enKind = enKind;
        return Change(false);
    }
    /* u32Refuse: how many of the stream sessions' DESCRIBEs that follow
     * the relay answers 503 itself, keeping their connections open. */
    bool Restore(uint32_t u32Refuse = 0)
    {
        m_u32Refuse = u32Refuse;
        return Change(true);
    }
    void SetDescribeDelay(std::chrono::milliseconds ms) { m_msDescribe = ms; }
    /* From now on the next u32Refuse stream DESCRIBEs are answered 503
     * (0: every one passed on), without a cut. */
    void RefuseDescribes(uint32_t u32Refuse) { m_u32Refuse = u32Refuse; }
    /* The DESCRIBEs answered 503 so far. */
    uint32_t Refused() const { return m_u32Refused; }
    /* The stream sessions' DESCRIBEs passed on to the camera so far. */
    uint32_t Passed() const { return m_u32Passed; }

private:
    static sockaddr_in Loopback(uint16_t u16Port)
    {
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return st;
    }
    /* The listening socket, on the relay's port once it has one. */
    bool Listen()
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int s32One = 1;
        (void)setsockopt(m_s32Listen, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
        sockaddr_in st = Loopback(m_u16Port);
        socklen_t ulLen = sizeof(st);
        if (bind(m_s32Listen, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0 ||
            getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&st), &ulLen) != 0 || listen(m_s32Listen, 16) != 0) {
            close(m_s32Listen);
            m_s32Listen = -1;
            return false;
        }
        m_u16Port = ntohs(st.sin_port);
        return true;
    }
    bool Change(bool bUp)
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        m_bUp = bUp;
        m_bChange = true;
        m_bChangeOk = true;
        Wake();
        return m_cv.wait_for(lk, std::chrono::seconds(5), [this] { return !m_bChange; }) && m_bChangeOk;
    }
    void Wake() { (void)!write(m_as32Wake[1], "x", 1); }
    void CloseAll()
    {
        for (const auto &[s32A, s32B] : m_vecPairs) {
            close(s32A);
            close(s32B);
        }
        m_vecPairs.clear();
        m_vecHold.clear();
        for (int s32Fd : m_vecParked)
            close(s32Fd);
        m_vecParked.clear();
    }
    /* The loop's side of a cut or a restore. */
    void ApplyChange()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        if (!m_bChange)
            return;
        if (!m_bUp && m_enKind != CutKind::Stalled)
            CloseAll();
        if (!m_bUp && m_enKind == CutKind::Closed && m_s32Listen >= 0) {
            close(m_s32Listen);
            m_s32Listen = -1;
        }
        if (m_bUp) {
            if (m_s32Listen < 0)
                m_bChangeOk = Listen();
            std::vector<int> vecParked;
            vecParked.swap(m_vecParked);
            for (int s32Fd : vecParked)
                Join(s32Fd);
        }
        m_bChange = false;
        m_cv.notify_all();
    }
    void Loop()
    {
        std::vector<char> vecBuf(65536);
        while (!m_bStop) {
            ApplyChange();
            const bool bStalled = !m_bUp && m_enKind == CutKind::Stalled;
            /* a camera side held back is not read until its time */
            const auto tNow = Clock::now();
            int s32WaitMs = 1000;
            std::vector<pollfd> vecPfd = {{m_s32Listen, POLLIN, 0}, {m_as32Wake[0], POLLIN, 0}};
            for (size_t i = 0; i < m_vecPairs.size(); i++) {
                const bool bHeld = m_vecHold[i] > tNow;
                if (bHeld)
                    s32WaitMs = std::min<int>(
                        s32WaitMs,
                        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_vecHold[i] - tNow).count()));
                vecPfd.push_back({m_vecPairs[i].first, static_cast<short>(bStalled ? 0 : POLLIN), 0});
                vecPfd.push_back({m_vecPairs[i].second, static_cast<short>(bHeld || bStalled ? 0 : POLLIN), 0});
            }
            if (poll(vecPfd.data(), vecPfd.size(), s32WaitMs) <= 0)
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
                    if (l > 0 && s32Side == 0 && Refuse(s32From, std::string_view(vecBuf.data(), static_cast<size_t>(l))))
                        continue;
                    if (l > 0 && s32Side == 0 && IsStreamDescribe(std::string_view(vecBuf.data(), static_cast<size_t>(l))))
                        m_u32Passed++;
                    if (l <= 0 || send(s32To, vecBuf.data(), static_cast<size_t>(l), MSG_NOSIGNAL) != l) {
                        vecGone.push_back(i);
                        break;
                    }
                    if (s32Side == 0 && m_msDescribe.load().count() > 0 &&
                        std::string_view(vecBuf.data(), static_cast<size_t>(l)).find("DESCRIBE ") !=
                            std::string_view::npos)
                        m_vecHold[i] = Clock::now() + m_msDescribe.load();
                }
            }
            for (auto it = vecGone.rbegin(); it != vecGone.rend(); ++it) {
                close(m_vecPairs[*it].first);
                close(m_vecPairs[*it].second);
                m_vecPairs.erase(m_vecPairs.begin() + static_cast<std::ptrdiff_t>(*it));
                m_vecHold.erase(m_vecHold.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            if (vecPfd[0].revents != 0)
                Accept();
        }
    }
    /* A stream session's DESCRIBE (the recorder's one-shot check of a
     * camera's login names no User-Agent) while refusals are due: answered
     * 503 here, not passed on. */
    static bool IsStreamDescribe(std::string_view sv)
    {
        return sv.starts_with("DESCRIBE ") && sv.find("\r\nUser-Agent:") != std::string_view::npos;
    }
    bool Refuse(int s32Client, std::string_view sv)
    {
        if (!IsStreamDescribe(sv))
            return false;
        /* the test may end the refusals meanwhile */
        uint32_t u32Left = m_u32Refuse;
        do {
            if (u32Left == 0)
                return false;
        } while (!m_u32Refuse.compare_exchange_weak(u32Left, u32Left - 1));
        const size_t ulCSeq = sv.find("\r\nCSeq: ");
        const std::string strCSeq = ulCSeq == std::string_view::npos
                                        ? "0"
                                        : std::string(sv.substr(ulCSeq + 8, sv.find("\r\n", ulCSeq + 8) - ulCSeq - 8));
        const std::string strAnswer = "RTSP/1.0 503 Service Unavailable\r\nCSeq: " + strCSeq + "\r\n\r\n";
        (void)!send(s32Client, strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL);
        m_u32Refused++;
        return true;
    }
    void Accept()
    {
        const int s32Client = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s32Client < 0)
            return;
        if (!m_bUp && m_enKind == CutKind::Stalled)
            m_vecParked.push_back(s32Client);
        else if (!m_bUp)
            close(s32Client);
        else
            Join(s32Client);
    }
    void Join(int s32Client)
    {
        const int s32Camera = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in st = Loopback(m_u16Camera);
        if (connect(s32Camera, reinterpret_cast<const sockaddr *>(&st), sizeof(st)) != 0) {
            close(s32Client);
            close(s32Camera);
            return;
        }
        m_vecPairs.emplace_back(s32Client, s32Camera);
        m_vecHold.emplace_back();
    }

    uint16_t m_u16Camera;
    uint16_t m_u16Port = 0;
    int m_s32Listen = -1;
    int m_as32Wake[2] = {-1, -1};
    std::atomic<bool> m_bUp{true}, m_bStop{false};
    std::atomic<CutKind> m_enKind{CutKind::Gone};
    std::mutex m_mtx;
    std::condition_variable m_cv;
    bool m_bChange = false;  /* under m_mtx: a cut or restore for the loop */
    bool m_bChangeOk = true; /* under m_mtx */
    std::vector<int> m_vecParked; /* clients of a stalled camera: the loop's own */
    std::atomic<std::chrono::milliseconds> m_msDescribe{std::chrono::milliseconds(0)};
    std::atomic<uint32_t> m_u32Refuse{0}, m_u32Refused{0}, m_u32Passed{0};
    std::vector<std::pair<int, int>> m_vecPairs; /* client, camera: the loop's own */
    std::vector<Clock::time_point> m_vecHold;    /* per pair: the camera side is read from then on */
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

/* Frames the store may still write of what it held when the camera went
 * (its segment's buffer, 64 KiB, is about a second of this camera): more
 * than these after a moment came after it. */
constexpr uint64_t kHeldFrames = 50;

uint32_t EnvCount(const char *pszName, uint32_t u32Default)
{
    const char *psz = getenv(pszName);
    return psz != nullptr ? static_cast<uint32_t>(std::max(0, atoi(psz))) : u32Default;
}

/* A busy machine: threads that spin at normal priority until the end. */
class Spinners {
public:
    explicit Spinners(uint32_t u32Threads)
    {
        for (uint32_t i = 0; i < u32Threads; i++)
            m_vecThr.emplace_back([this] {
                volatile uint64_t u64 = 0;
                while (!m_bStop.load(std::memory_order_relaxed))
                    u64 = u64 + 1;
            });
    }
    ~Spinners()
    {
        m_bStop = true;
        for (std::thread &thr : m_vecThr)
            thr.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_vecThr;
};

/* The recorder with one camera channel recording, the camera behind a
 * relay of the test. */
class MediaReconnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "disks=1", "disk0.size_mb=2048"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        m_pCam = std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "/cam",
                                     "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                                     "openh264enc bitrate=500000 gop-size=25 ! h264parse ! rtph264pay name=pay0 pt=96 "
                                     "config-interval=-1 )"},
            m_pRoot->Dir());
        TestProcess &stCam = *m_pCam;
        ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
            << stCam.Stderr();
        m_pRelay = std::make_unique<CutRelay>(
            static_cast<uint16_t>(std::stoul(stCam.Stdout().substr(stCam.Stdout().find("READY ") + 6))));
        ASSERT_NE(0, m_pRelay->Port());
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(
            *m_pRoot, m_bVirtualClock ? std::vector<std::string>{"NVR_CLOCK=virtual"} : std::vector<std::string>{},
            &m_pNvr));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32Login));
        /* minutes of a virtual clock pass between the test's own requests */
        if (m_bVirtualClock)
            m_pKeeper = std::make_unique<NvrLoginKeeper>(m_u16Port, m_u32Login);
        m_strDisk = StorBinDiskDir(m_pRoot->Dir(), 0);
        m_tAlive = Clock::now();
    }
    void TearDown() override
    {
        m_pKeeper.reset();
        m_stClient.Close();
        m_pNvr.reset();
        m_pRelay.reset();
        m_pCam.reset();
    }
    /* The camera as channel 1, recorded always; with bSub, its one path
     * serves the sub stream too (as nvrcli adds an RTSP camera). */
    void AddCamera(bool bSub = false)
    {
        VMP_RES_CODE_S stCode{};
        ASSERT_NO_FATAL_FAILURE(
            NvrCameraAdd(m_stClient, m_u32Login, kWaitMs, 120, m_pRelay->Port(), &stCode, 80, "127.0.0.1", bSub));
        EXPECT_NE(std::string::npos,
                  NvrBinaryMt(*m_pRoot, "stor plan " + std::to_string(stCode.u8ChlID) + " 0 1", kWaitMs).find(": 0"));
    }
    /* More than u64After frames reach the disk within dWithinS (a
     * keep-alive now and then: the session lives through the whole run). */
    bool Recording(uint64_t u64After, double dWithinS)
    {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(dWithinS * 1000));
        while (Clock::now() < tEnd) {
            if (FramesOnDisk(m_strDisk) > u64After)
                return true;
            if (Secs(Clock::now() - m_tAlive) > 5) {
                EXPECT_EQ(0, StorBinKeepAlive(m_stClient, m_u32Login));
                m_tAlive = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string Streams() { return NvrBinaryMt(*m_pRoot, "oag_ctrl sdstreams", kWaitMs); }
    /* One cut of kind enKind while recording, dDown s long, then the
     * camera's port serving again (its first u32Refuse stream DESCRIBEs
     * answered 503): in *pdBack the seconds until its frames reach the disk
     * again (30 when they never do), checked against 20 s at most. Call
     * under ASSERT_NO_FATAL_FAILURE. */
    void CutAndRestore(uint32_t u32Cut, CutKind enKind, double dDown, double *pdBack, uint32_t u32Refuse = 0)
    {
        ASSERT_TRUE(Recording(FramesOnDisk(m_strDisk), 20)) << "cut " << u32Cut << ": not recording before it";
        ASSERT_TRUE(m_pRelay->Cut(enKind));
        ASSERT_FALSE(Recording(FramesOnDisk(m_strDisk) + kHeldFrames, dDown))
            << "cut " << u32Cut << ": frames kept coming";
        ASSERT_TRUE(m_pRelay->Restore(u32Refuse)) << "cut " << u32Cut << ": the camera's port did not open again";
        const auto tUp = Clock::now();
        const bool bBack = Recording(FramesOnDisk(m_strDisk) + kHeldFrames, 30);
        *pdBack = bBack ? Secs(Clock::now() - tUp) : 30;
        EXPECT_TRUE(bBack) << "cut " << u32Cut << ": recording never resumed" << Streams();
        EXPECT_LE(*pdBack, 20.0) << "cut " << u32Cut;
    }

    bool m_bVirtualClock = false; /* the recorder's clock moves only when the test says */
    std::unique_ptr<TestRoot> m_pRoot;
    uint16_t m_u16Port = 0;
    std::unique_ptr<TestProcess> m_pCam;
    std::unique_ptr<CutRelay> m_pRelay;
    std::unique_ptr<TestProcess> m_pNvr;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    std::unique_ptr<NvrLoginKeeper> m_pKeeper;
    std::string m_strDisk;
    Clock::time_point m_tAlive;
};

TEST_F(MediaReconnect, RecordingResumesSoonAfterTheCameraReturnsOnABusyMachine)
{
    const uint32_t u32Cuts = std::max(1u, EnvCount("NVR_RECONNECT_CUTS", 20));
    const Spinners stLoad(EnvCount("NVR_RECONNECT_LOAD", 3));
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(Recording(0, 60)) << Streams();

    const double adDown[] = {1, 2, 1, 3, 1, 2, 1, 8};
    const CutKind akind[] = {CutKind::Gone, CutKind::Closed, CutKind::Stalled};
    std::vector<double> vecBack;
    for (uint32_t i = 0; i < u32Cuts; i++) {
        const CutKind enKind = akind[i % 3];
        const double dDown = adDown[i % (sizeof(adDown) / sizeof(adDown[0]))];
        double dBack = 0;
        ASSERT_NO_FATAL_FAILURE(CutAndRestore(i, enKind, dDown, &dBack));
        vecBack.push_back(dBack);
        printf("cut %2u: %-7s %4.1f s down, recording again %5.1f s after the camera returned\n", i + 1,
               KindName(enKind), dDown, vecBack.back());
        fflush(stdout);
    }
    EXPECT_LE(PrintMedian("cuts", vecBack), 10.0);
}

/* Short cuts of one kind: the camera's port accepts each connection and
 * closes it at once for 2 s (a relay or a NAT whose far side is gone, a
 * camera restarting its service), then serves again. Recording resumes
 * within 10 s of the camera being back (median), 20 s at most; and the
 * camera is tried again within seconds of its loss, not at the next poll
 * only: the median stays within 5 s (a camera brought back by the poll
 * alone takes 7 s here: up to 5 s of poll, its load, and the frames the
 * check waits for).
 * NVR_RECONNECT_SHORT_CUTS: how many cuts (4; the figures quoted for this
 * recorder are of 20, a run outside CI). */
TEST_F(MediaReconnect, RecordingResumesSoonAfterShortCutsOfAPortThatAcceptsAndCloses)
{
    const uint32_t u32Cuts = std::max(1u, EnvCount("NVR_RECONNECT_SHORT_CUTS", 4));
    ASSERT_NO_FATAL_FAILURE(AddCamera(true));
    ASSERT_TRUE(Recording(0, 60)) << Streams();
    std::vector<double> vecBack;
    for (uint32_t i = 0; i < u32Cuts; i++) {
        double dBack = 0;
        ASSERT_NO_FATAL_FAILURE(CutAndRestore(i, CutKind::Gone, 2, &dBack));
        vecBack.push_back(dBack);
        printf("short cut %2u: recording again %5.1f s after the camera returned\n", i + 1, vecBack.back());
        fflush(stdout);
    }
    EXPECT_LE(PrintMedian("short cuts", vecBack), 5.0);
}

/* Back after a cut, the camera answers the stream session's first
 * DESCRIBE with 503 and keeps the connection open (its shared media still
 * being torn down), then serves again: the refusal ends that attempt at
 * once and the camera is tried again within seconds, so recording resumes
 * within 5 s of the camera's return, every time (not after the stream
 * request's 15 s time-out). NVR_RECONNECT_REFUSED_CUTS: how many cuts (3). */
TEST_F(MediaReconnect, RecordingResumesSoonAfterTheCameraRefusesItsFirstDescribe)
{
    const uint32_t u32Cuts = std::max(1u, EnvCount("NVR_RECONNECT_REFUSED_CUTS", 3));
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(Recording(0, 60)) << Streams();
    std::vector<double> vecBack;
    for (uint32_t i = 0; i < u32Cuts; i++) {
        const uint32_t u32Before = m_pRelay->Refused();
        double dBack = 0;
        ASSERT_NO_FATAL_FAILURE(CutAndRestore(i, CutKind::Gone, 2, &dBack, 1));
        EXPECT_EQ(u32Before + 1, m_pRelay->Refused()) << "cut " << i << ": no DESCRIBE was refused";
        EXPECT_LE(dBack, 5.0) << "cut " << i;
        vecBack.push_back(dBack);
        printf("refused cut %2u: recording again %5.1f s after the camera returned\n", i + 1, vecBack.back());
        fflush(stdout);
    }
    printf("%zu refused cuts: recording again after %.1f s at most (goal 5 s)\n", vecBack.size(),
           *std::max_element(vecBack.begin(), vecBack.end()));
}

TEST_F(MediaReconnect, ACameraSlowToDescribeComesOnlineAndRecords)
{
    m_pRelay->SetDescribeDelay(std::chrono::milliseconds(2500));
    const auto tAdd = Clock::now();
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    /* the load's DESCRIBE, the stream's DESCRIBE: 5 s of answers; a poll
     * or two around them */
    EXPECT_TRUE(Recording(0, 40)) << Streams();
    printf("a camera answering DESCRIBE after 2.5 s: recording %.1f s after its add\n", Secs(Clock::now() - tAdd));
}

/* The same recorder on the virtual platform clock, which moves only when
 * the test moves it: a minute of the recorder's time costs seconds of the
 * test's. The clock moves 250 ms at a time (the manager's MAC check waits
 * 50 ms of it, the store takes frames every 200 ms). */
class MediaReconnectVirtualClock : public MediaReconnect {
protected:
    MediaReconnectVirtualClock() { m_bVirtualClock = true; }
    bool Advance(uint32_t u32Ms)
    {
        return NvrBinaryMt(*m_pRoot, "coresys clock advance " + std::to_string(u32Ms), kWaitMs).find("virtual") !=
               std::string::npos;
    }
    bool Seconds(uint32_t u32Sec)
    {
        for (uint32_t i = 0; i < u32Sec * 4; i++)
            if (!Advance(250))
                return false;
        return true;
    }
    /* More than u64After frames reach the disk within u32Sec seconds of the
     * recorder's clock. */
    bool RecordingOnTheClock(uint64_t u64After, uint32_t u32Sec)
    {
        for (uint32_t i = 0; i < u32Sec * 4; i++) {
            if (FramesOnDisk(m_strDisk) > u64After)
                return true;
            if (!Advance(250))
                return false;
        }
        return FramesOnDisk(m_strDisk) > u64After;
    }
    /* Lines holding strNeedle over every log file of the root. */
    size_t LogCount(const std::string &strNeedle)
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto &stEntry : std::filesystem::directory_iterator(m_pRoot->Dir() + "/var/log", ec)) {
            if (!stEntry.is_regular_file())
                continue;
            std::ifstream ifs(stEntry.path());
            for (std::string strLine; std::getline(ifs, strLine);)
                n += strLine.find(strNeedle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    /* The operation log's camera-offline entries (its count of matches). */
    uint32_t OfflineEntries()
    {
        const VmpFrame stRsp = StorBinAsk(m_stClient, m_u32Login,
                                          VmpRequest(VMP_MSG_LOG_QUERY_BY_PAGE, m_stClient.NextSeq())
                                              .Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{4, 305})
                                              .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{0, 0xFFFFFFF0u})
                                              .Ie(VMP_IE_LOG_PAGE, VMP_LOG_PAGE_S{1, 1}));
        VMP_U32_S stTotal{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_LOG_TOTAL, &stTotal)) << stRsp.stHead.u16Status;
        return stTotal.u32Value;
    }
};

/* A camera at its limit of RTSP sessions: back after its service
 * restarted, it passes the recorder's login check (a DESCRIBE without
 * User-Agent) but answers every stream session's DESCRIBE 503, for two
 * minutes of the recorder's clock. Each refusal takes the channel offline
 * (an operation-log entry and log lines); the first two losses since the
 * stream last flowed are tried again at once (a camera that refuses only
 * its first DESCRIBE after a cut records again within seconds), later ones
 * after 10, 20, 40 and at most 60 s: at most 5 offline entries in the
 * first minute, at most 2 in the second (without the waits, one each time
 * the camera is tried: dozens a minute). Then the camera serves: its stream is asked for
 * again within the longest wait and a poll (65 s) and recorded; and once
 * it flowed, the next cut whose first DESCRIBE is refused is tried again
 * within seconds. */
TEST_F(MediaReconnectVirtualClock, ACameraRefusingEveryStreamGoesOfflineAFewTimesAMinuteAndRecordsOnceItServes)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(RecordingOnTheClock(0, 120)) << Streams();
    struct Minute {
        uint32_t u32Offline, u32Refused;
        size_t ulLines;
    };
    const auto fnNow = [&] { return Minute{OfflineEntries(), m_pRelay->Refused(), LogCount("")}; };
    std::vector<Minute> vecAt = {fnNow()};
    ASSERT_TRUE(m_pRelay->Cut(CutKind::Gone));
    ASSERT_TRUE(m_pRelay->Restore(UINT32_MAX));
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_TRUE(Seconds(60));
        vecAt.push_back(fnNow());
        const Minute &stA = vecAt[i], &stB = vecAt[i + 1];
        printf("minute %u refused: %u offline entries, %u stream DESCRIBEs refused, %zu log lines\n", i + 1,
               stB.u32Offline - stA.u32Offline, stB.u32Refused - stA.u32Refused, stB.ulLines - stA.ulLines);
    }
    EXPECT_GE(vecAt[1].u32Refused, vecAt[0].u32Refused + 1) << "the stream was never asked for";
    EXPECT_LE(vecAt[1].u32Offline - vecAt[0].u32Offline, 5u);
    EXPECT_LE(vecAt[2].u32Offline - vecAt[1].u32Offline, 2u);

    const uint32_t u32Passed = m_pRelay->Passed();
    m_pRelay->RefuseDescribes(0);
    uint32_t u32Sec = 0;
    while (m_pRelay->Passed() == u32Passed && u32Sec < 120) {
        ASSERT_TRUE(Seconds(1));
        u32Sec++;
    }
    printf("serving again: its stream asked for after %u s of the recorder's clock\n", u32Sec);
    EXPECT_LE(u32Sec, 65u);
    ASSERT_TRUE(RecordingOnTheClock(FramesOnDisk(m_strDisk) + kHeldFrames, 60)) << Streams();

    /* the stream flowed: the next cut is a new run, its refused first
     * DESCRIBE tried again within seconds (not after the run's 60 s) */
    const uint32_t u32Refused = m_pRelay->Refused(), u32PassedAgain = m_pRelay->Passed();
    ASSERT_TRUE(m_pRelay->Cut(CutKind::Gone));
    ASSERT_TRUE(m_pRelay->Restore(1));
    for (u32Sec = 0; (m_pRelay->Refused() == u32Refused || m_pRelay->Passed() == u32PassedAgain) && u32Sec < 120;
         u32Sec++)
        ASSERT_TRUE(Seconds(1));
    printf("a cut after it flowed, its first DESCRIBE refused: stream asked for again after %u s\n", u32Sec);
    EXPECT_LE(u32Sec, 20u);
}

} // namespace
