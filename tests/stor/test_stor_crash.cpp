/*
 * Recordings through a kill -9, full disks and a camera that keeps going
 * away, against the real binary and real peers: one gst-rtsp-server camera
 * (H.264 320x240, a key frame every 10 frames) serves every channel of the
 * binary, each channel its own RTSP session; channels record by schedule
 * through the "stor plan" maintenance command; everything else goes
 * through the gateway as a logged-in client that is bound for alarm
 * notifications. The files, the index and the media are read from outside
 * (the sqlite3 shell read-only, ffprobe, the frame index).
 *
 * Every test prints one line starting with "FIGURES:" with what it
 * measured. NVR_CRASH_TRIALS, NVR_CRASH_SEED and NVR_RECONNECT_CYCLES make
 * the long runs.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 120;      /* RTSP straight to the camera */
constexpr uint32_t kRelayProtocol = 121; /* RTSP through the cutting relay */
constexpr uint32_t kUpMs = 60000;        /* a channel records after its start */
constexpr uint64_t kMiB = 1ull << 20;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

/* Waits until u32Ms of real time have passed: the camera sends in real
 * time, so recording a span takes that span. */
void Hold(uint32_t u32Ms)
{
    const auto tEnd = Clock::now() + std::chrono::milliseconds(u32Ms);
    (void)WaitUntil([&] { return Clock::now() >= tEnd; }, u32Ms + 1000);
}

uint32_t EnvU32(const char *pszName, uint32_t u32Default)
{
    const char *psz = getenv(pszName);
    return psz != nullptr && *psz != '\0' ? static_cast<uint32_t>(strtoul(psz, nullptr, 10)) : u32Default;
}

double Median(std::vector<double> vec)
{
    if (vec.empty())
        return 0;
    std::sort(vec.begin(), vec.end());
    return vec.size() % 2 == 1 ? vec[vec.size() / 2] : (vec[vec.size() / 2 - 1] + vec[vec.size() / 2]) / 2;
}

double Max(const std::vector<double> &vec)
{
    return vec.empty() ? 0 : *std::max_element(vec.begin(), vec.end());
}

/* A TCP relay on loopback between the recorder and the camera: each
 * connection it accepts is joined to a new one to the camera. Cut() drops
 * every joined pair and stops listening, so connections are refused until
 * it listens again on the same port u32RefuseMs later. One thread polls
 * everything; counters may be read from any thread. */
class StorRelay {
public:
    explicit StorRelay(uint16_t u16Target) : m_u16Target(u16Target)
    {
        m_s32Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_u16Port = VmpFreePort();
        Listen();
        m_thread = std::thread([this] { Run(); });
    }
    ~StorRelay()
    {
        m_bStop = true;
        Wake();
        m_thread.join();
        CloseAll();
        if (m_s32Listen >= 0)
            close(m_s32Listen);
        close(m_s32Wake);
    }
    StorRelay(const StorRelay &) = delete;
    StorRelay &operator=(const StorRelay &) = delete;

    uint16_t Port() const { return m_u16Port; }
    bool Listening() const { return m_bListening; }
    uint32_t Accepted() const { return m_u32Accepted; }
    void Cut(uint32_t u32RefuseMs)
    {
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_u32CutMs = std::max<uint32_t>(u32RefuseMs, 1);
        }
        Wake();
    }

private:
    struct Pair {
        int s32Near; /* the recorder's connection */
        int s32Far;  /* ours to the camera */
    };

    void Wake()
    {
        const uint64_t u64One = 1;
        (void)!write(m_s32Wake, &u64One, sizeof(u64One));
    }
    void Listen()
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int s32On = 1;
        setsockopt(m_s32Listen, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On));
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(m_u16Port);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
            listen(m_s32Listen, 16) != 0) {
            close(m_s32Listen);
            m_s32Listen = -1;
        }
        m_bListening = m_s32Listen >= 0;
    }
    void CloseAll()
    {
        for (const Pair &st : m_vecPairs) {
            close(st.s32Near);
            close(st.s32Far);
        }
        m_vecPairs.clear();
    }
    void Accept()
    {
        const int s32Near = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s32Near < 0)
            return;
        const int s32Far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(m_u16Target);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s32Far, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
            close(s32Near);
            close(s32Far);
            return;
        }
        /* A peer that stops reading must not stall the relay for ever. */
        const timeval stTo{2, 0};
        for (int s32Fd : {s32Near, s32Far})
            setsockopt(s32Fd, SOL_SOCKET, SO_SNDTIMEO, &stTo, sizeof(stTo));
        m_vecPairs.push_back({s32Near, s32Far});
        m_u32Accepted++;
    }
    /* Moves what one side has to the other; false when the pair is done. */
    static bool Pass(int s32From, int s32To)
    {
        uint8_t au8Buf[65536];
        const ssize_t sl = recv(s32From, au8Buf, sizeof(au8Buf), 0);
        if (sl <= 0)
            return false;
        for (ssize_t slDone = 0; slDone < sl;) {
            const ssize_t slSent = send(s32To, au8Buf + slDone, static_cast<size_t>(sl - slDone), MSG_NOSIGNAL);
            if (slSent <= 0)
                return false;
            slDone += slSent;
        }
        return true;
    }
    void Run()
    {
        Clock::time_point tReopen{};
        while (!m_bStop) {
            uint32_t u32Cut = 0;
            {
                std::lock_guard<std::mutex> lk(m_mtx);
                std::swap(u32Cut, m_u32CutMs);
            }
            if (u32Cut != 0) {
                CloseAll();
                if (m_s32Listen >= 0)
                    close(m_s32Listen);
                m_s32Listen = -1;
                m_bListening = false;
                tReopen = Clock::now() + std::chrono::milliseconds(u32Cut);
            }
            if (m_s32Listen < 0 && Clock::now() >= tReopen)
                Listen();
            std::vector<pollfd> vecFds = {{m_s32Wake, POLLIN, 0}};
            if (m_s32Listen >= 0)
                vecFds.push_back({m_s32Listen, POLLIN, 0});
            for (const Pair &st : m_vecPairs) {
                vecFds.push_back({st.s32Near, POLLIN, 0});
                vecFds.push_back({st.s32Far, POLLIN, 0});
            }
            int s32Ms = 1000;
            if (m_s32Listen < 0)
                s32Ms = static_cast<int>(std::max<int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(tReopen - Clock::now()).count() + 1, 1));
            if (poll(vecFds.data(), vecFds.size(), s32Ms) <= 0)
                continue;
            if ((vecFds[0].revents & POLLIN) != 0) {
                uint64_t u64;
                (void)!read(m_s32Wake, &u64, sizeof(u64));
            }
            size_t ulAt = 1;
            if (m_s32Listen >= 0 && (vecFds[ulAt++].revents & POLLIN) != 0)
                Accept();
            std::vector<Pair> vecKeep;
            for (size_t i = 0; i < m_vecPairs.size(); i++) {
                const Pair st = m_vecPairs[i];
                const short sNear = ulAt + 2 * i < vecFds.size() ? vecFds[ulAt + 2 * i].revents : 0;
                const short sFar = ulAt + 2 * i + 1 < vecFds.size() ? vecFds[ulAt + 2 * i + 1].revents : 0;
                bool bOk = true;
                if (sNear != 0)
                    bOk = Pass(st.s32Near, st.s32Far);
                if (bOk && sFar != 0)
                    bOk = Pass(st.s32Far, st.s32Near);
                if (bOk) {
                    vecKeep.push_back(st);
                } else {
                    close(st.s32Near);
                    close(st.s32Far);
                }
            }
            m_vecPairs.swap(vecKeep);
        }
    }

    const uint16_t m_u16Target;
    uint16_t m_u16Port = 0;
    int m_s32Wake = -1;
    int m_s32Listen = -1; /* relay thread only, after the start */
    std::vector<Pair> m_vecPairs; /* relay thread only */
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bListening{false};
    std::atomic<uint32_t> m_u32Accepted{0};
    std::mutex m_mtx; /* guards m_u32CutMs */
    uint32_t m_u32CutMs = 0;
    std::thread m_thread;
};

/* The camera of every test of the binary: started once before the first
 * and stopped after the last (a test environment, so that it goes before
 * the platform's statics do). */
class StorCameraEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_pRoot = std::make_unique<TestRoot>();
        NvrCameraStart(*m_pRoot, "320x240", 10, &m_pCamera, &s_u16Port, 10, true);
    }
    void TearDown() override
    {
        m_pCamera.reset();
        m_pRoot.reset();
        s_u16Port = 0;
    }
    /* Its RTSP port, 0 when it did not start. */
    static uint16_t Port() { return s_u16Port; }

private:
    static uint16_t s_u16Port;
    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pCamera;
};

uint16_t StorCameraEnv::s_u16Port = 0;
::testing::Environment *const g_pCameraEnv = ::testing::AddGlobalTestEnvironment(new StorCameraEnv);

class StorCrash : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_stClient.Close();
        m_pProc.reset();
        m_pRoot.reset();
    }

    /* A fresh root with these board lines and four camera channels. */
    void NewRoot(std::vector<std::string> vecBoard)
    {
        m_stClient.Close();
        m_pProc.reset();
        m_pRoot.reset();
        m_vecChl.clear();
        for (const char *psz : {"analog_channels=0", "digital_channels=4", "nics=1"})
            vecBoard.emplace_back(psz);
        m_pRoot = NvrBinaryRoot(vecBoard, &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    /* Starts the binary on the root (again), then logs in and binds for
     * notifications. */
    void Start(const std::vector<std::string> &vecEnv = {}, const std::vector<std::string> &vecWrapper = {})
    {
        m_stClient.Close();
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, vecEnv, &m_pProc, vecWrapper));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32Login));
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.Bind(m_u32Login, &stRsp, kWaitMs));
        ASSERT_EQ(0, stRsp.stHead.u16Status);
    }
    /* n channels of the camera behind RTSP port u16Port, channel i under
     * address port 80 + i. */
    void AddCameras(uint32_t n, uint32_t u32Protocol, uint16_t u16Port)
    {
        for (uint32_t i = 0; i < n; i++) {
            VMP_RES_CODE_S stCode{};
            ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32Login, kWaitMs, u32Protocol, u16Port, &stCode,
                                                 static_cast<uint16_t>(80 + i)));
            m_vecChl.push_back(stCode);
        }
    }
    std::string Mt(const std::string &strCmd) { return NvrBinaryMt(*m_pRoot, strCmd, kWaitMs); }
    /* Every channel's record plan (schedule) on or off, all at once: a
     * small disk fills in seconds, and one channel must not record a
     * process start ahead of the next. */
    void Plan(bool bOn)
    {
        std::vector<std::unique_ptr<TestProcess>> vecMt;
        for (const VMP_RES_CODE_S &st : m_vecChl)
            vecMt.push_back(std::make_unique<TestProcess>(
                std::vector<std::string>{TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "stor", "plan",
                                         std::to_string(st.u8ChlID), "0", bOn ? "1" : "0"},
                m_pRoot->Dir()));
        for (const std::unique_ptr<TestProcess> &pMt : vecMt) {
            int s32Code = -1;
            EXPECT_TRUE(pMt->Wait(std::max(kWaitMs, kTestProcessWaitMs), &s32Code));
            EXPECT_NE(std::string::npos, pMt->Stdout().find(": 0")) << pMt->Stdout() << pMt->Stderr();
        }
    }
    /* 302 says the channel records; the login is kept alive on the way
     * (a fast platform clock runs through its keep-alive time in seconds). */
    bool Recording(uint8_t u8Chl)
    {
        if (SecondsSince(m_tAlive) >= 2) {
            EXPECT_EQ(0, StorBinKeepAlive(m_stClient, m_u32Login));
            m_tAlive = Clock::now();
        }
        return StorBinRecording(m_stClient, m_u32Login, u8Chl);
    }
    bool AllRecording()
    {
        return std::all_of(m_vecChl.begin(), m_vecChl.end(),
                           [&](const VMP_RES_CODE_S &st) { return Recording(st.u8ChlID); });
    }
    bool NoneRecording()
    {
        return std::none_of(m_vecChl.begin(), m_vecChl.end(),
                            [&](const VMP_RES_CODE_S &st) { return Recording(st.u8ChlID); });
    }
    std::string Tail() const
    {
        const std::string str = m_pProc != nullptr ? m_pProc->Stdout() : "";
        return str.size() > 4000 ? str.substr(str.size() - 4000) : str;
    }
    /* What the store says of each channel, for a failure's message. */
    std::string Status()
    {
        std::string str;
        for (const VMP_RES_CODE_S &st : m_vecChl) {
            VMP_RECORD_STREAM_STATUS_S stSum{};
            (void)StorBinSummary(m_stClient, m_u32Login, st.u8ChlID, &stSum);
            str += "channel " + std::to_string(st.u8ChlID) + ": recording " + std::to_string(stSum.u8Recording) +
                   " reason " + std::to_string(stSum.u8Reason) + "\n" + Mt("stor status " + std::to_string(st.u8ChlID));
        }
        return str + Mt("oag_ctrl rtspclient");
    }
    std::string Disk(uint32_t u32Slot) const { return StorBinDiskDir(m_pRoot->Dir(), u32Slot); }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint32_t m_u32Login = 0;
    Clock::time_point m_tAlive = Clock::now(); /* the last keep-alive */
    std::vector<VMP_RES_CODE_S> m_vecChl;
};

/* ---- kill -9 ---- */

/* A segment file on one of the disks. */
struct CrashFile {
    std::string strDir;
    StorBinFile stFile;
    StorBinName stName;
    std::string Path() const { return strDir + "/" + stFile.strName; }
};

std::vector<CrashFile> CrashFiles(const std::vector<std::string> &vecDirs)
{
    std::vector<CrashFile> vec;
    for (const std::string &strDir : vecDirs)
        for (const StorBinFile &stF : StorBinFiles(strDir)) {
            CrashFile st{strDir, stF, {}};
            if (StorBinParseName(stF.strName, &st.stName))
                vec.push_back(st);
        }
    return vec;
}

/* The newest frame that channel u8Chl's files hold, seconds since 1970: the
 * newest segment with packets, its first frame's time (the frame index's
 * first record, else the begin second of the name) plus the span of its
 * packets as ffprobe reads them. 0 when no file holds a packet. */
double NewestFrame(const std::vector<CrashFile> &vecFiles, uint8_t u8Chl, const std::string &strOutDir)
{
    std::vector<const CrashFile *> vec;
    for (const CrashFile &st : vecFiles)
        if (st.stName.u32Chl == u8Chl && st.stName.cCopy == 'n')
            vec.push_back(&st);
    std::sort(vec.begin(), vec.end(), [](const CrashFile *a, const CrashFile *b) {
        return std::make_pair(a->stName.u32Begin, a->stName.u32Seq) >
               std::make_pair(b->stName.u32Begin, b->stName.u32Seq);
    });
    for (const CrashFile *p : vec) {
        const StorBinProbe stProbe = StorBinProbeFile(p->Path(), strOutDir);
        if (stProbe.u32Packets == 0)
            continue;
        double dFirst = p->stName.u32Begin;
        const std::string strIdx = p->Path().substr(0, p->Path().size() - 3) + ".idx";
        const std::vector<StorBinIdxRec> vecIdx = StorBinReadIdx(strIdx);
        if (!vecIdx.empty() && vecIdx[0].u32Sec == p->stName.u32Begin)
            dFirst += vecIdx[0].u32Ms / 1000.0;
        return dFirst + stProbe.Span();
    }
    return 0;
}

/* kill -9 at a random moment of recording, again and again on one root,
 * each restart the next trial's start: the index stays sound, the frame
 * index never points past the media, every row has its file and, once the
 * restart repaired, every file its row; every segment reads; the record
 * search finds each channel's recording up to within 2 s of the newest
 * frame the files hold, and everything it found before; the files hold the
 * recording up to within 5 s of the kill (media kept in memory is lost). */
TEST_F(StorCrash, KillNineLosesAtMostTwoSecondsAndNothingOlder)
{
    ASSERT_NE(0, StorCameraEnv::Port()) << "no camera";
    const uint32_t u32Trials = EnvU32("NVR_CRASH_TRIALS", 10);
    const uint32_t u32Seed = EnvU32("NVR_CRASH_SEED", std::random_device{}());
    printf("crash trials %u, seed %u (NVR_CRASH_SEED=%u repeats them)\n", u32Trials, u32Seed, u32Seed);
    std::mt19937 stRng(u32Seed);
    std::uniform_int_distribution<uint32_t> stWaitMs(2000, 8000);

    ASSERT_NO_FATAL_FAILURE(NewRoot({"disks=2", "disk0.size_mb=256", "disk1.size_mb=256"}));
    const std::vector<std::string> vecDirs = {Disk(0), Disk(1)};
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AddCameras(2, kProtocol, StorCameraEnv::Port()));
    Plan(true);
    ASSERT_TRUE(WaitUntil([&] { return AllRecording(); }, kUpMs)) << Tail();
    const uint32_t u32Since = static_cast<uint32_t>(SYS_ClockRealTimeSec()) - 5;

    std::vector<double> vecLostIndex, vecLostDisk, vecLostKill, vecBoot, vecRestart;
    std::map<uint8_t, std::vector<VMP_RECORD_FILE_S>> mapFound; /* what the last search found */
    std::set<std::string> setProbed, setIdxSeen;
    uint32_t u32IdxAhead = 0, u32Orphans = 0, u32Missing = 0, u32Unreadable = 0, u32Unsound = 0;
    for (uint32_t u32Trial = 0; u32Trial < u32Trials; u32Trial++) {
        SCOPED_TRACE("trial " + std::to_string(u32Trial) + " seed " + std::to_string(u32Seed));
        const uint32_t u32Wait = stWaitMs(stRng);
        /* This trial's recording: what the files lack of it was never on disk. */
        const double dTrial = static_cast<double>(SYS_ClockRealTimeUs()) / 1e6;
        Hold(u32Wait);
        const double dKill = static_cast<double>(SYS_ClockRealTimeUs()) / 1e6;
        const uint32_t u32Kill = static_cast<uint32_t>(dKill);
        const pid_t pid = m_pProc->Pid();
        kill(pid, SIGKILL);
        int s32Code = 0;
        ASSERT_TRUE(m_pProc->Wait(10000, &s32Code));
        ASSERT_EQ(128 + SIGKILL, s32Code);

        /* What the crash left. */
        const std::vector<CrashFile> vecLeft = CrashFiles(vecDirs);
        for (const std::string &strDir : vecDirs) {
            std::vector<StorBinRow> vecRows;
            std::string strCheck;
            EXPECT_TRUE(StorBinRows(strDir + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck)) << strCheck;
            EXPECT_EQ("ok", strCheck) << strDir;
            u32Unsound += strCheck == "ok" ? 0 : 1;
            std::vector<std::string> vecOrphans, vecMissing;
            StorBinCompare(StorBinFiles(strDir), vecRows, &vecOrphans, &vecMissing);
            EXPECT_TRUE(vecMissing.empty()) << "rows without a file: " << StorBinJoin(vecMissing);
            u32Missing += static_cast<uint32_t>(vecMissing.size());
        }
        /* A frame the index names lies whole in the file: it ends where the
         * next begins (the last, at least one byte). Each segment is
         * looked at after the crash that cut it. */
        for (const CrashFile &st : vecLeft) {
            if (!setIdxSeen.insert(st.Path()).second)
                continue;
            const std::string strIdx = st.Path().substr(0, st.Path().size() - 3) + ".idx";
            const std::vector<StorBinIdxRec> vecIdx = StorBinReadIdx(strIdx);
            for (size_t i = 0; i < vecIdx.size(); i++) {
                const uint64_t u64End = i + 1 < vecIdx.size() ? vecIdx[i + 1].u64Offset : vecIdx[i].u64Offset + 1;
                if (u64End > st.stFile.u64Size) {
                    ADD_FAILURE() << st.stFile.strName << ": frame " << i << " of " << vecIdx.size()
                                  << " in the index ends past byte " << u64End << ", the file has "
                                  << st.stFile.u64Size;
                    u32IdxAhead++;
                    break;
                }
            }
        }
        std::map<uint8_t, double> mapNewest;
        for (const VMP_RES_CODE_S &stChl : m_vecChl)
            mapNewest[stChl.u8ChlID] = NewestFrame(vecLeft, stChl.u8ChlID, m_pRoot->Dir());

        /* The restart repairs, and starts the next trial. */
        const auto tRestart = Clock::now();
        ASSERT_NO_FATAL_FAILURE(Start());
        vecBoot.push_back(SecondsSince(tRestart));
        Plan(true);
        for (const std::string &strDir : vecDirs) {
            std::vector<StorBinRow> vecRows;
            std::string strCheck;
            EXPECT_TRUE(StorBinRows(strDir + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck)) << strCheck;
            EXPECT_EQ("ok", strCheck) << strDir;
            for (const CrashFile &st : vecLeft) {
                if (st.strDir != strDir || access(st.Path().c_str(), F_OK) != 0)
                    continue;
                if (std::none_of(vecRows.begin(), vecRows.end(),
                                 [&](const StorBinRow &r) { return r.strName == st.stFile.strName; })) {
                    ADD_FAILURE() << "orphan after the restart: " << st.Path();
                    u32Orphans++;
                    continue;
                }
                if (!setProbed.insert(st.Path()).second)
                    continue;
                const StorBinProbe stProbe = StorBinProbeFile(st.Path(), m_pRoot->Dir());
                const bool bReads = stProbe.s32Code == 0 && stProbe.u32Packets > 0 && stProbe.strCodec == "h264";
                EXPECT_TRUE(bReads) << st.Path() << " (" << st.stFile.u64Size << " bytes): code " << stProbe.s32Code
                                    << ", " << stProbe.u32Packets << " packets, codec '" << stProbe.strCodec << "' "
                                    << stProbe.strErr;
                u32Unreadable += bReads ? 0 : 1;
            }
            std::vector<std::string> vecOrphans, vecMissing;
            StorBinCompare(StorBinFiles(strDir), vecRows, &vecOrphans, &vecMissing);
            EXPECT_TRUE(vecMissing.empty()) << "rows without a file after the restart: " << StorBinJoin(vecMissing);
            u32Missing += static_cast<uint32_t>(vecMissing.size());
        }

        /* The record search of the restarted recorder, against what the
         * files hold and when the kill came. */
        for (const VMP_RES_CODE_S &stChl : m_vecChl) {
            const uint8_t u8Chl = stChl.u8ChlID;
            uint16_t u16Status = 0;
            const auto vecFound = StorBinSearch(m_stClient, m_u32Login, stChl, u32Since, u32Kill, &u16Status);
            EXPECT_EQ(0, u16Status);
            uint32_t u32End = 0;
            for (const VMP_RECORD_FILE_S &st : vecFound)
                u32End = std::max(u32End, st.u32EndTime);
            const double dNewest = mapNewest[u8Chl];
            const double dFound = u32End != 0 ? u32End : u32Since;
            const double dLostIndex = dNewest - dFound; /* on disk, not found */
            const double dLostDisk = dKill - std::max(dNewest, dTrial); /* recorded, not on disk */
            vecLostKill.push_back(dKill - dFound);
            printf("trial %u chl %u: waited %u ms; newest frame on disk %.2f, newest end found %u, kill %.2f: "
                   "lost %.2f s of the files, %.2f s never on disk, %.2f s in all\n",
                   u32Trial, u8Chl, u32Wait, dNewest, u32End, dKill, dNewest > 0 ? dLostIndex : 0.0, dLostDisk,
                   dKill - dFound);
            if (dNewest > 0) {
                vecLostIndex.push_back(dLostIndex);
                EXPECT_LE(dLostIndex, 2.0) << "channel " << unsigned{u8Chl} << ": the search ends before the files do";
                EXPECT_GE(dLostIndex, -1.0) << "channel " << unsigned{u8Chl} << ": found beyond the newest frame";
            } else {
                EXPECT_TRUE(vecFound.empty()) << "channel " << unsigned{u8Chl}
                                              << ": recording found, no file holds a frame of it";
            }
            vecLostDisk.push_back(dLostDisk);
            EXPECT_LE(dLostDisk, 5.0) << "channel " << unsigned{u8Chl} << ": the files end " << dLostDisk
                                      << " s before the kill";
            for (const VMP_RECORD_FILE_S &stOld : mapFound[u8Chl])
                EXPECT_TRUE(std::any_of(vecFound.begin(), vecFound.end(),
                                        [&](const VMP_RECORD_FILE_S &st) {
                                            return st.u32BeginTime <= stOld.u32BeginTime &&
                                                   st.u32EndTime >= stOld.u32EndTime;
                                        }))
                    << "channel " << unsigned{u8Chl} << ": " << stOld.u32BeginTime << "-" << stOld.u32EndTime
                    << " was found before and is lost now";
            mapFound[u8Chl] = vecFound;
        }
        ASSERT_TRUE(WaitUntil([&] { return AllRecording(); }, kUpMs)) << Tail();
        vecRestart.push_back(SecondsSince(tRestart));
    }
    printf("FIGURES: crash trials=%u seed=%u channels=2 lost_s (newest frame on disk - newest end found) median=%.2f "
           "max=%.2f n=%zu; never_on_disk_s (kill - newest frame on disk) median=%.2f max=%.2f; lost_in_all_s "
           "(kill - newest end found) median=%.2f max=%.2f; restart_s (up, recording) median=%.1f, %.1f "
           "max=%.1f, %.1f; "
           "idx_ahead=%u orphans=%u rows_without_file=%u unreadable=%u unsound_db=%u\n",
           u32Trials, u32Seed, Median(vecLostIndex), Max(vecLostIndex), vecLostIndex.size(), Median(vecLostDisk),
           Max(vecLostDisk), Median(vecLostKill), Max(vecLostKill), Median(vecBoot), Median(vecRestart),
           Max(vecBoot), Max(vecRestart), u32IdxAhead, u32Orphans, u32Missing, u32Unreadable, u32Unsound);
}

/* ---- Full disks ---- */

struct FullCase {
    const char *pszName;
    uint32_t u32Strategy; /* 0 overwrite, 1 stop */
    uint32_t u32SegmentS;
    uint32_t u32Channels;
};

/* Names the case in gtest's output. */
void PrintTo(const FullCase &c, std::ostream *pos)
{
    *pos << c.pszName;
}

/* Small disks: 8 MiB, each byte written counting kFullScale times, so a
 * few channels fill one in seconds. */
constexpr uint64_t kFullScale = 40;
constexpr uint32_t kFullMiB = 8;
constexpr uint32_t kFullSpellMs = 10000; /* recording on a full disk */

class StorFull : public StorCrash, public ::testing::WithParamInterface<FullCase> {
protected:
    /* The used MiB of the disk list and what the segment files add up to
     * (scaled). */
    void Used(uint32_t *pu32UsedMiB, double *pdFilesMiB)
    {
        const std::vector<VMP_DISK_INFO_S> vecDisks = StorBinDisks(m_stClient, m_u32Login);
        *pu32UsedMiB = vecDisks.size() == 1 ? vecDisks[0].u32Capacity - vecDisks[0].u32Free : 0;
        *pdFilesMiB = static_cast<double>(StorBinBytes(StorBinFiles(Disk(0))) * kFullScale) / kMiB;
    }
};

/* A disk filling under 2-4 channels: overwrite keeps every channel
 * recording, stop stops them all and the summary (302) says so; the used
 * space the disk list gives is what the files hold, no file lacks its row
 * nor a row its file, the disk stays within its size, the near-full alarm
 * (410) comes once and the full alarm (411) once under stop only. */
TEST_P(StorFull, StrategyDecidesAndTheCountsStayTrue)
{
    ASSERT_NE(0, StorCameraEnv::Port()) << "no camera";
    const FullCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(NewRoot({"disks=1", "disk0.size_mb=" + std::to_string(kFullMiB),
                                     "disk_count_scale=" + std::to_string(kFullScale),
                                     "stor_segment_s=" + std::to_string(c.u32SegmentS)}));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(0, StorBinSetStrategy(m_stClient, m_u32Login, c.u32Strategy));
    ASSERT_NO_FATAL_FAILURE(AddCameras(c.u32Channels, kProtocol, StorCameraEnv::Port()));
    /* Every stream plays before any records: the first channels fill this
     * disk in seconds, and under stop a channel whose camera answered later
     * would never record. */
    ASSERT_TRUE(WaitUntil(
        [&] { return NvrRtspPlaying(Mt("oag_ctrl rtspclient"), StorCameraEnv::Port()) >= 2 * c.u32Channels; },
        kUpMs))
        << Mt("oag_ctrl rtspclient");
    const auto tStart = Clock::now();
    const uint32_t u32Since = static_cast<uint32_t>(SYS_ClockRealTimeSec()) - 5;
    Plan(true);
    /* Each channel recorded: seen recording, or media of it on the disk.
     * The disk fills in seconds, and under stop a loaded machine may ask
     * only once they have all stopped (the overwrite spell below holds
     * them all recording at once). */
    std::set<uint32_t> setSeen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const StorBinFile &stF : StorBinFiles(Disk(0))) {
                StorBinName stName;
                if (stF.u64Size > 0 && StorBinParseName(stF.strName, &stName))
                    setSeen.insert(stName.u32Chl);
            }
            for (const VMP_RES_CODE_S &st : m_vecChl)
                if (setSeen.count(st.u8ChlID) == 0 && Recording(st.u8ChlID))
                    setSeen.insert(st.u8ChlID);
            return std::all_of(m_vecChl.begin(), m_vecChl.end(),
                               [&](const VMP_RES_CODE_S &st) { return setSeen.count(st.u8ChlID) != 0; });
        },
        kUpMs))
        << setSeen.size() << " recorded; files " << StorBinBytes(StorBinFiles(Disk(0))) * kFullScale / kMiB
        << " MiB\n"
        << Status() << Tail();

    /* Filling, until the disk list shows it all but full (its MiB round
     * up). */
    uint32_t u32Used = 0;
    double dFiles = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Used(&u32Used, &dFiles);
            return u32Used * 100 >= kFullMiB * 95;
        },
        90000))
        << "used " << u32Used << " MiB, files " << dFiles << " MiB";
    const double dFillS = SecondsSince(tStart);
    const std::set<std::string> setBefore = [&] {
        std::set<std::string> set;
        for (const StorBinFile &st : StorBinFiles(Disk(0)))
            set.insert(st.strName);
        return set;
    }();
    uint32_t u32Silent = 0, u32Samples = 0; /* 302 samples of a channel not recording */
    double dStopS = -1;
    uint32_t u32Until = 0; /* overwrite: recorded up to here; stop: nothing after it */
    if (c.u32Strategy == 0) {
        const auto tSpell = Clock::now();
        while (SecondsSince(tSpell) * 1000 < kFullSpellMs) {
            for (const VMP_RES_CODE_S &st : m_vecChl) {
                u32Samples++;
                u32Silent += Recording(st.u8ChlID) ? 0 : 1;
            }
            Hold(500);
        }
        EXPECT_EQ(0u, u32Silent) << "the summary said not recording " << u32Silent << " times of " << u32Samples;
        EXPECT_TRUE(AllRecording()) << "overwrite keeps recording";
        u32Until = static_cast<uint32_t>(SYS_ClockRealTimeSec()) - 3;
    } else {
        const auto tSpell = Clock::now();
        EXPECT_TRUE(WaitUntil([&] { return NoneRecording(); }, kFullSpellMs)) << "stop stops every channel";
        dStopS = SecondsSince(tSpell);
        u32Until = static_cast<uint32_t>(SYS_ClockRealTimeSec()) + 1;
        /* Stopped means nothing more is written. */
        const uint64_t u64Bytes = StorBinBytes(StorBinFiles(Disk(0)));
        Hold(3000);
        EXPECT_EQ(u64Bytes, StorBinBytes(StorBinFiles(Disk(0)))) << "stopped, yet the files grow";
        EXPECT_TRUE(NoneRecording());
    }
    /* What the search finds: overwrite recorded on through the full disk,
     * stop recorded nothing after it stopped. */
    for (const VMP_RES_CODE_S &st : m_vecChl) {
        uint16_t u16Status = 0;
        uint32_t u32End = 0;
        auto Search = [&] {
            u32End = 0;
            for (const VMP_RECORD_FILE_S &stF :
                 StorBinSearch(m_stClient, m_u32Login, st, u32Since,
                               static_cast<uint32_t>(SYS_ClockRealTimeSec()) + 5, &u16Status))
                u32End = std::max(u32End, stF.u32EndTime);
            return u32End >= u32Until;
        };
        /* A disk that holds about one long segment per channel overwrites a
         * channel's only segment once its stream has moved to a new one: for
         * the moment between, the search may find nothing of it. */
        if (c.u32Strategy == 0)
            (void)WaitUntil(Search, 2000);
        else
            (void)Search();
        EXPECT_EQ(0, u16Status);
        if (c.u32Strategy == 0) {
            EXPECT_GE(u32End, u32Until) << "channel " << unsigned{st.u8ChlID} << ": found up to " << u32End
                                        << ", recorded on the full disk up to " << u32Until;
        } else {
            EXPECT_LE(u32End, u32Until) << "channel " << unsigned{st.u8ChlID} << ": found up to " << u32End
                                        << ", stopped before " << u32Until;
        }
    }

    /* Recording ends: every segment is closed and whole. */
    Plan(false);
    Used(&u32Used, &dFiles);
    const uint32_t u32FilesMiB = static_cast<uint32_t>(std::ceil(dFiles - 1e-9));
    EXPECT_NEAR(std::min(u32FilesMiB, kFullMiB), u32Used, 1)
        << "the disk list counts " << u32Used << " MiB, the files hold " << dFiles << " MiB";
    EXPECT_LE(dFiles, kFullMiB) << "the disk holds more than its size";
    std::vector<StorBinRow> vecRows;
    std::string strCheck;
    EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck)) << strCheck;
    EXPECT_EQ("ok", strCheck);
    std::vector<std::string> vecOrphans, vecMissing;
    StorBinCompare(StorBinFiles(Disk(0)), vecRows, &vecOrphans, &vecMissing);
    EXPECT_TRUE(vecOrphans.empty()) << "files without a row: " << StorBinJoin(vecOrphans);
    EXPECT_TRUE(vecMissing.empty()) << "rows without a file: " << StorBinJoin(vecMissing);
    size_t ulGone = 0;
    for (const std::string &str : setBefore)
        ulGone += access((Disk(0) + "/" + str).c_str(), F_OK) == 0 ? 0 : 1;
    if (c.u32Strategy == 0) {
        EXPECT_GT(ulGone, 0u) << "overwrite removed nothing";
    }

    const std::vector<uint16_t> vecAlarms = StorBinAlarms(m_stClient, 500);
    /* Near full at least once. Once per crossing is the driver test's: on a
     * disk this small one segment is a good part of it, so each overwrite
     * turn takes it clearly below the mark and is a crossing of its own. */
    EXPECT_GE(StorBinCount(vecAlarms, 410), 1u) << "near-full alarms";
    EXPECT_EQ(1u, StorBinCount(StorBinOptLog(m_stClient, m_u32Login, 3), 564)) << "the strategy set is logged once";
    EXPECT_EQ(c.u32Strategy == 1 ? 1u : 0u, StorBinCount(vecAlarms, 411)) << "full alarms";
    printf("FIGURES: full case=%s strategy=%u segment_s=%u channels=%u fill_s=%.1f stop_s=%.1f not_recording=%u/%u "
           "used_mib=%u files_mib=%.2f orphans=%zu rows_without_file=%zu removed=%zu alarms410=%zu alarms411=%zu\n",
           c.pszName, c.u32Strategy, c.u32SegmentS, c.u32Channels, dFillS, dStopS, u32Silent, u32Samples, u32Used,
           dFiles, vecOrphans.size(), vecMissing.size(), ulGone, StorBinCount(vecAlarms, 410),
           StorBinCount(vecAlarms, 411));
}

const FullCase kFullCases[] = {
    {"Overwrite10s", 0, 10, 2},
    {"Overwrite300s", 0, 300, 3},
    {"Stop300s", 1, 300, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, StorFull, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase> &st) { return std::string(st.param.pszName); });

/* ---- A host file system that fills ---- */

/* The disk directory is an 8 MiB tmpfs (of a mount namespace of the
 * recorder's own) under a 64 MiB simulated disk, four channels recording
 * into it and every sync of the index 1 s slower with a checkpoint mark of
 * 30 pages, so that checkpoints hold the index's log while the file system
 * is full: when the test fills it up, writes fail with ENOSPC and the
 * summary must stop saying recording, the disk error alarm (403) comes and
 * is logged, new segments are tried at the pace of the segment length
 * only, and no file lacks its row; once the filler goes, recording resumes
 * within a segment length and a bit, no row lacks its file (a segment
 * whose file the full disk refused left its row behind when the index
 * refused the delete too) and a search finds no record of a file that is
 * gone. */
TEST_F(StorCrash, HostDiskFullStopsRecordingAndItResumes)
{
    ASSERT_NE(0, StorCameraEnv::Port()) << "no camera";
    if (geteuid() != 0)
        GTEST_SKIP() << "a tmpfs in a mount namespace needs root";
    constexpr uint32_t kSegS = 3;
    constexpr uint32_t kChannels = 4;
    ASSERT_NO_FATAL_FAILURE(NewRoot({"disks=1", "disk0.size_mb=64", "stor_segment_s=" + std::to_string(kSegS),
                                     "stor_sync_delay_ms=1000", "stor_index_checkpoint_pages=30"}));
    const std::string strScript = TestSourceDir() + "/tests/stor/stor_tmpfs_run.sh";
    const std::vector<std::string> vecWrap = {TestWhich("unshare"), "--mount", "--propagation", "private", "sh",
                                              strScript, Disk(0), "8192"};
    {
        std::vector<std::string> vecProbe = vecWrap;
        vecProbe[vecProbe.size() - 2] = m_pRoot->Dir() + "/probe";
        vecProbe.push_back("true");
        TestProcess stProbe(vecProbe, m_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
        if (s32Code != 0)
            GTEST_SKIP() << "unshare or mount refused: " << stProbe.Stderr();
    }
    ASSERT_NO_FATAL_FAILURE(Start({}, vecWrap));
    /* The tmpfs as the recorder sees it. */
    const std::string strView = "/proc/" + std::to_string(m_pProc->Pid()) + "/root" + Disk(0);
    ASSERT_NO_FATAL_FAILURE(AddCameras(kChannels, kProtocol, StorCameraEnv::Port()));
    const uint8_t u8Chl = m_vecChl[0].u8ChlID;
    const uint32_t u32Start = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    Plan(true);
    ASSERT_TRUE(WaitUntil([&] { return AllRecording() && StorBinBytes(StorBinFiles(strView)) > 0; }, kUpMs)) << Tail();

    /* Fill it. */
    const std::string strFiller = strView + "/filler";
    {
        const int s32Fd = open(strFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(s32Fd, 0) << strFiller;
        const std::vector<uint8_t> vecBlock(65536, 0x5A);
        int s32Err = 0;
        for (;;) {
            if (write(s32Fd, vecBlock.data(), vecBlock.size()) < 0) {
                s32Err = errno;
                break;
            }
        }
        close(s32Fd);
        ASSERT_EQ(ENOSPC, s32Err);
    }
    const auto tFull = Clock::now();
    std::set<std::string> setAtFull;
    for (const StorBinFile &st : StorBinFiles(strView))
        setAtFull.insert(st.strName);
    const bool bNoticed = WaitUntil([&] { return !Recording(u8Chl); }, 10000);
    const double dNoticeS = SecondsSince(tFull);
    EXPECT_TRUE(bNoticed) << "the summary still says recording " << dNoticeS << " s after the disk filled";
    /* A spell on the full disk: the summary says not recording (a retry
     * may say recording until its first write fails), and new segments
     * are tried a segment length apart at most. */
    uint32_t u32Samples = 0, u32Said = 0;
    while (SecondsSince(tFull) < 3 * kSegS || u32Samples < 6) {
        u32Samples++;
        u32Said += Recording(u8Chl) ? 1 : 0;
        Hold(500);
    }
    EXPECT_LE(u32Said * 5, u32Samples) << "the summary said recording " << u32Said << " times of " << u32Samples
                                       << " while nothing could be written";
    const double dSpellS = SecondsSince(tFull);
    size_t ulTried = 0;
    for (const StorBinFile &st : StorBinFiles(strView))
        ulTried += setAtFull.count(st.strName) == 0 ? 1 : 0;
    EXPECT_LE(ulTried, kChannels * (static_cast<size_t>(dSpellS / kSegS) + 2)) << "segments tried while full";
    std::vector<StorBinRow> vecRows;
    std::string strCheck;
    std::vector<std::string> vecOrphans, vecMissing;
    EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck, m_pProc->Pid())) << strCheck;
    StorBinCompare(StorBinFiles(strView), vecRows, &vecOrphans, &vecMissing);
    EXPECT_TRUE(vecOrphans.empty()) << "files without a row while full: " << StorBinJoin(vecOrphans);
    const size_t ulOrphansFull = vecOrphans.size();

    /* Room again. */
    ASSERT_EQ(0, unlink(strFiller.c_str()));
    const auto tFreed = Clock::now();
    const uint32_t u32Freed = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    auto fnNewGrows = [&] {
        for (const StorBinFile &st : StorBinFiles(strView)) {
            StorBinName stName;
            if (StorBinParseName(st.strName, &stName) && stName.u32Begin >= u32Freed && st.u64Size > 0)
                return true;
        }
        return false;
    };
    const bool bResumed = WaitUntil([&] { return fnNewGrows() && Recording(u8Chl); }, 40000);
    const double dResumeS = SecondsSince(tFreed);
    EXPECT_TRUE(bResumed) << "no new recording " << dResumeS << " s after the room came back";
    /* a checkpoint's quiet pass (frequent at this mark on this disk) may
     * hold the new segment's first write-out up to 8 s */
    EXPECT_LE(dResumeS, kSegS + 10.0 + 8.0) << "resumed late";
    /* While they record again: every record a search finds begins in a
     * row whose file is there (rows read first: a segment opened after
     * them joins its channel's record), and no row lacks its file. */
    ASSERT_TRUE(WaitUntil([&] { return AllRecording(); }, kUpMs)) << Tail();
    EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck, m_pProc->Pid())) << strCheck;
    StorBinCompare(StorBinFiles(strView), vecRows, &vecOrphans, &vecMissing);
    EXPECT_TRUE(vecMissing.empty()) << "rows without a file while recording: " << StorBinJoin(vecMissing);
    const size_t ulMissingLive = vecMissing.size();
    size_t ulRecords = 0, ulGone = 0;
    for (const VMP_RES_CODE_S &stChl : m_vecChl) {
        uint16_t u16Status = 1;
        const auto vecFound = StorBinSearch(m_stClient, m_u32Login, stChl, u32Start - 60,
                                            static_cast<uint32_t>(SYS_ClockRealTimeSec()) + 60, &u16Status);
        EXPECT_EQ(0, u16Status);
        const uint32_t u32Res = (5u << 24) | static_cast<uint8_t>(stChl.u8ChlID - 1);
        for (const VMP_RECORD_FILE_S &stF : vecFound) {
            ulRecords++;
            const bool bHasFile = std::any_of(vecRows.begin(), vecRows.end(), [&](const StorBinRow &r) {
                return r.u32Res == u32Res && r.u32Copy == 0 && r.u32Begin <= stF.u32BeginTime &&
                       stF.u32BeginTime <= std::max(r.u32End, r.u32Begin) &&
                       std::find(vecMissing.begin(), vecMissing.end(), r.strName) == vecMissing.end();
            });
            if (!bHasFile) {
                ulGone++;
                ADD_FAILURE() << "channel " << unsigned{stChl.u8ChlID} << " found " << stF.u32BeginTime << "-"
                              << stF.u32EndTime << ", a record of no file";
            }
        }
    }
    Plan(false);
    EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck, m_pProc->Pid())) << strCheck;
    EXPECT_EQ("ok", strCheck);
    StorBinCompare(StorBinFiles(strView), vecRows, &vecOrphans, &vecMissing);
    EXPECT_TRUE(vecOrphans.empty()) << "files without a row: " << StorBinJoin(vecOrphans);
    EXPECT_TRUE(vecMissing.empty()) << "rows without a file: " << StorBinJoin(vecMissing);

    const std::vector<uint16_t> vecAlarms = StorBinAlarms(m_stClient, 500);
    EXPECT_EQ(1u, StorBinCount(vecAlarms, 403)) << "disk error alarms\n" << Tail();
    const std::vector<uint16_t> vecLog = StorBinOptLog(m_stClient, m_u32Login, 2);
    EXPECT_GE(StorBinCount(vecLog, 402), 1u) << "the disk error is not in the operation log";
    printf("FIGURES: enospc noticed=%d notice_s=%.1f said_recording_while_full=%u/%u tried_while_full=%zu in %.1f s "
           "orphans_full=%zu resumed=%d resume_s=%.1f alarms403=%zu log402=%zu rows_without_file_live=%zu "
           "records=%zu of_no_file=%zu\n",
           bNoticed ? 1 : 0, dNoticeS, u32Said, u32Samples, ulTried, dSpellS, ulOrphansFull, bResumed ? 1 : 0,
           dResumeS, StorBinCount(vecAlarms, 403), StorBinCount(vecLog, 402), ulMissingLive, ulRecords, ulGone);
}

/* The file system of HostDiskFullStopsRecordingAndItResumes, kept across
 * the recorder's restarts: an 8 MiB tmpfs over the disk directory in a
 * mount namespace a keeper process holds, each start of the recorder
 * entering it. Four channels record into it until the test fills it; the
 * recorder is killed (kill -9) while full, when deletes the index refused
 * may be pending (a new segment tried on the full disk leaves its row and
 * goes), and started again on the full file system, twice; then room comes
 * back. After each start, and while they record again, every record a
 * search finds begins in a row whose file is there; once they record again
 * no row lacks its file and no file its row. */
TEST_F(StorCrash, HostDiskFullKilledAndRestartedWhileFullFindsNoGoneFile)
{
    ASSERT_NE(0, StorCameraEnv::Port()) << "no camera";
    if (geteuid() != 0)
        GTEST_SKIP() << "a tmpfs in a mount namespace needs root";
    constexpr uint32_t kSegS = 3;
    constexpr uint32_t kChannels = 4;
    ASSERT_NO_FATAL_FAILURE(NewRoot({"disks=1", "disk0.size_mb=64", "stor_segment_s=" + std::to_string(kSegS),
                                     "stor_sync_delay_ms=1000", "stor_index_checkpoint_pages=30"}));
    const std::string strScript = TestSourceDir() + "/tests/stor/stor_tmpfs_run.sh";
    TestProcess stKeeper({TestWhich("unshare"), "--mount", "--propagation", "private", "sh", strScript, Disk(0), "8192",
                          TestWhich("sleep"), "100000"},
                         m_pRoot->Dir());
    const std::string strNs = "/proc/" + std::to_string(stKeeper.Pid());
    const std::string strPoint = std::string(1, ' ').append(Disk(0)).append(1, ' '); /* as mountinfo has it */
    const auto Mounted = [&] {
        std::ifstream ifs(strNs + "/mountinfo");
        for (std::string strLine; std::getline(ifs, strLine);)
            if (strLine.find(strPoint) != std::string::npos && strLine.find(" tmpfs ") != std::string::npos)
                return true;
        return false;
    };
    if (!WaitUntil([&] { return Mounted() || !stKeeper.Running(); }, kTestProcessWaitMs) || !Mounted())
        GTEST_SKIP() << "unshare or mount refused: " << stKeeper.Stderr();
    const std::vector<std::string> vecWrap = {TestWhich("nsenter"), "--mount=" + strNs + "/ns/mnt",
                                              "--wd=" + m_pRoot->Dir(), "--"};
    const std::string strView = strNs + "/root" + Disk(0);
    const pid_t pidNs = stKeeper.Pid();
    ASSERT_NO_FATAL_FAILURE(Start({}, vecWrap));
    ASSERT_NO_FATAL_FAILURE(AddCameras(kChannels, kProtocol, StorCameraEnv::Port()));
    const uint32_t u32Start = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    Plan(true);
    ASSERT_TRUE(WaitUntil([&] { return AllRecording() && StorBinBytes(StorBinFiles(strView)) > 0; }, kUpMs)) << Tail();

    /* the rows and the records of no file, as the recorder now serves them */
    size_t ulGone = 0, ulRecords = 0;
    const auto Check = [&](const char *pszWhen, std::vector<std::string> *pvecMissing) {
        std::vector<StorBinRow> vecRows;
        std::string strCheck;
        std::vector<std::string> vecOrphans;
        EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck, pidNs)) << strCheck;
        StorBinCompare(StorBinFiles(strView), vecRows, &vecOrphans, pvecMissing);
        for (const VMP_RES_CODE_S &stChl : m_vecChl) {
            uint16_t u16Status = 1;
            const auto vecFound = StorBinSearch(m_stClient, m_u32Login, stChl, u32Start - 60,
                                                static_cast<uint32_t>(SYS_ClockRealTimeSec()) + 60, &u16Status);
            EXPECT_EQ(0, u16Status) << pszWhen;
            const uint32_t u32Res = (5u << 24) | static_cast<uint8_t>(stChl.u8ChlID - 1);
            for (const VMP_RECORD_FILE_S &stF : vecFound) {
                ulRecords++;
                const bool bHasFile = std::any_of(vecRows.begin(), vecRows.end(), [&](const StorBinRow &r) {
                    return r.u32Res == u32Res && r.u32Copy == 0 && r.u32Begin <= stF.u32BeginTime &&
                           stF.u32BeginTime <= std::max(r.u32End, r.u32Begin) &&
                           std::find(pvecMissing->begin(), pvecMissing->end(), r.strName) == pvecMissing->end();
                });
                if (!bHasFile) {
                    ulGone++;
                    ADD_FAILURE() << pszWhen << ": channel " << unsigned{stChl.u8ChlID} << " found "
                                  << stF.u32BeginTime << "-" << stF.u32EndTime << ", a record of no file";
                }
            }
        }
    };

    /* Fill it. */
    const std::string strFiller = strView + "/filler";
    {
        const int s32Fd = open(strFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(s32Fd, 0) << strFiller;
        const std::vector<uint8_t> vecBlock(65536, 0x5A);
        int s32Err = 0;
        while (s32Err == 0)
            if (write(s32Fd, vecBlock.data(), vecBlock.size()) < 0)
                s32Err = errno;
        close(s32Fd);
        ASSERT_EQ(ENOSPC, s32Err);
    }
    EXPECT_TRUE(WaitUntil([&] { return NoneRecording(); }, 10000)) << "recording said while full";
    Hold(3 * kSegS * 1000); /* new segments tried on the full disk */
    std::vector<std::string> vecMissing;
    size_t ulMissingFull = 0;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("restart " + std::to_string(i + 1));
        Check("full", &vecMissing);
        ulMissingFull = std::max(ulMissingFull, vecMissing.size());
        kill(m_pProc->Pid(), SIGKILL);
        int s32Code = 0;
        ASSERT_TRUE(m_pProc->Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(128 + SIGKILL, s32Code);
        ASSERT_NO_FATAL_FAILURE(Start({}, vecWrap));
        Plan(true);
        Hold(kSegS * 1000);
        Check("started again while full", &vecMissing);
        ulMissingFull = std::max(ulMissingFull, vecMissing.size());
    }

    /* Room again. */
    ASSERT_EQ(0, unlink(strFiller.c_str()));
    const uint32_t u32Freed = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    const bool bResumed = WaitUntil(
        [&] {
            for (const StorBinFile &st : StorBinFiles(strView)) {
                StorBinName stName;
                if (StorBinParseName(st.strName, &stName) && stName.u32Begin >= u32Freed && st.u64Size > 0)
                    return AllRecording();
            }
            return false;
        },
        kUpMs);
    EXPECT_TRUE(bResumed) << "no new recording after the room came back" << Tail();
    Check("recording again", &vecMissing);
    EXPECT_TRUE(vecMissing.empty()) << "rows without a file while recording again: " << StorBinJoin(vecMissing);
    const size_t ulMissingLive = vecMissing.size();
    Plan(false);
    std::vector<StorBinRow> vecRows;
    std::string strCheck;
    std::vector<std::string> vecOrphans;
    EXPECT_TRUE(StorBinRows(Disk(0) + "/index.db", m_pRoot->Dir(), &vecRows, &strCheck, pidNs)) << strCheck;
    EXPECT_EQ("ok", strCheck);
    StorBinCompare(StorBinFiles(strView), vecRows, &vecOrphans, &vecMissing);
    EXPECT_TRUE(vecOrphans.empty()) << "files without a row: " << StorBinJoin(vecOrphans);
    EXPECT_TRUE(vecMissing.empty()) << "rows without a file: " << StorBinJoin(vecMissing);
    printf("FIGURES: enospc-kill rows_without_file_while_full=%zu (at most, across the restarts) "
           "rows_without_file_live=%zu resumed=%d records=%zu of_no_file=%zu\n",
           ulMissingFull, ulMissingLive, bResumed ? 1 : 0, ulRecords, ulGone);
    m_stClient.Close();
    m_pProc.reset();
}

/* ---- A camera that keeps going away ---- */

/* The platform clock of the recorder runs kReconnectScale times faster
 * (retry timers included); the relay refuses for 2 s of that clock. */
constexpr uint32_t kReconnectScale = 20;

/* The camera behind a relay that cuts every connection and refuses new
 * ones for 2 s, again and again: each time recording comes back (the
 * summary says recording and the files grow after the new connection). */
TEST_F(StorCrash, CameraCutAgainAndAgainComesBackEveryTime)
{
    ASSERT_NE(0, StorCameraEnv::Port()) << "no camera";
    const uint32_t u32Cycles = EnvU32("NVR_RECONNECT_CYCLES", 70);
    StorRelay stRelay(StorCameraEnv::Port());
    ASSERT_TRUE(stRelay.Listening());
    ASSERT_NO_FATAL_FAILURE(NewRoot({"disks=1", "disk0.size_mb=256"}));
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=scale:" + std::to_string(kReconnectScale)}));
    ASSERT_NO_FATAL_FAILURE(AddCameras(1, kRelayProtocol, stRelay.Port()));
    const uint8_t u8Chl = m_vecChl[0].u8ChlID;
    Plan(true);
    ASSERT_TRUE(WaitUntil([&] { return Recording(u8Chl); }, kUpMs)) << Tail();
    auto fnBytes = [&] { return StorBinBytes(StorBinFiles(Disk(0))) + StorBinBytes(StorBinFiles(Disk(0), ".idx")); };

    std::vector<double> vecCycle;
    for (uint32_t u32Cycle = 0; u32Cycle < u32Cycles; u32Cycle++) {
        const uint32_t u32Accepted = stRelay.Accepted();
        const auto tCut = Clock::now();
        stRelay.Cut(2000 / kReconnectScale);
        uint64_t u64AtAccept = 0;
        bool bAccepted = false;
        const bool bBack = WaitUntil(
            [&] {
                if (!bAccepted && stRelay.Accepted() > u32Accepted) {
                    bAccepted = true;
                    u64AtAccept = fnBytes();
                }
                return bAccepted && fnBytes() > u64AtAccept && Recording(u8Chl);
            },
            kUpMs);
        ASSERT_TRUE(bBack) << "cycle " << u32Cycle << ": "
                           << (bAccepted ? "reconnected, not recording" : "no reconnection") << " after "
                           << SecondsSince(tCut) << " s (302 recording " << Recording(u8Chl) << ", bytes "
                           << u64AtAccept << " then " << fnBytes() << ", " << stRelay.Accepted() - u32Accepted
                           << " connections)" << Tail();
        vecCycle.push_back(SecondsSince(tCut));
    }
    printf("FIGURES: reconnect cycles=%u cycle_s (cut to recording again) median=%.2f max=%.2f real, the recorder's "
           "clock running %ux: median=%.1f max=%.1f of its seconds; segments=%zu\n",
           u32Cycles, Median(vecCycle), Max(vecCycle), kReconnectScale, Median(vecCycle) * kReconnectScale,
           Max(vecCycle) * kReconnectScale, StorBinFiles(Disk(0)).size());
}

} // namespace
