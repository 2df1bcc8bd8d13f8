/*
 * Recording at scale, one command: the recorder binary records N RTSP
 * channels of 6 Mbit/s H.264 (several channels pull the same test camera,
 * whose one pipeline a stream serves every client; the recorder pulls each
 * camera's 512 kbit/s sub stream too)
 * for S seconds of real time, next to N `ffmpeg -c copy` processes writing
 * MPEG-TS from the same cameras in the same run. Printed for both sides:
 * CPU per channel (percent of one core), bytes written, frames written per
 * channel and second, RSS and threads; the cameras' CPU; for the recorder also the frames
 * its sockets received and the packets its queues dropped. Exits non-zero
 * when a step fails or the recorder drops a packet.
 *
 *   bench_record [channels (64)] [seconds (60)] [channels per camera (8)]
 *
 * NVR_BENCH_WRAP names a command to run the recorder under (a profiler or
 * `taskset`). NVR_BENCH_NO_COPIES runs the recorder alone (no ffmpeg
 * copies: half the load, for a machine the copies would saturate).
 * NVR_BENCH_BOARD adds board keys (words split at spaces), e.g.
 * "stor_sync_delay_ms=1000" for a disk whose every fsync takes 1 s longer.
 * NVR_BENCH_MAIN_RATE sets the main stream's rate (6M), for runs of many
 * minutes that measure the index rather than the media bytes.
 * NVR_BENCH_SAMPLE_S prints, every that many seconds of the window, the
 * index's write-ahead log (size, times it started over), the recorder's RSS
 * and threads and the disk directory's index files.
 * NVR_BENCH_SEARCH adds two clients searching the recordings through the
 * client protocol for the whole window, each on its own connection and
 * login: one back to back (one channel a search, in turn), one every
 * channel every 5 s; printed: searches, their p50/p99/max times, the
 * failed and the empty ones. NVR_BENCH_SEARCH_EVERY_MS instead has one
 * client search one channel (in turn) every that many ms.
 * NVR_BENCH_LOCK_MS adds a client locking and unlocking channel 1's first
 * recording every that many ms (its answer times printed as the
 * searches'); NVR_BENCH_HOLD_LOG a reader of the disk's index that holds
 * its log through the window, as a search that never ends.
 *
 * Run it pinned to the cores it may use (taskset); every process it starts
 * inherits the set.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = 5000;
/* An add is timed, not failed, up to this (its answer time is a figure) */
constexpr uint32_t kAddWaitMs = 30000;
constexpr uint32_t kFirstProtocol = 100;

uint32_t g_u32Channels = 64;
uint32_t g_u32Seconds = 60;
uint32_t g_u32PerCamera = 8;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/* Polls every 100 ms: the run is measured in real time, and a tighter poll
 * would be CPU on the cores being measured. */
bool Poll(const std::function<bool()> &fnDone, uint32_t u32Ms)
{
    const auto tEnd = Clock::now() + std::chrono::milliseconds(u32Ms);
    while (!fnDone()) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

/* What /proc says of a process: CPU seconds (user + system), resident and
 * peak resident KiB, threads. */
struct ProcFig {
    double dCpu = 0;
    uint64_t u64RssKb = 0;
    uint64_t u64HwmKb = 0;
    uint64_t u64AnonKb = 0; /* of the resident: the process's own, not shared library pages */
    uint64_t u64Threads = 0;
};

ProcFig ReadProc(pid_t pid)
{
    ProcFig st;
    std::ifstream ifsStat("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(ifsStat)), std::istreambuf_iterator<char>());
    const size_t ulParen = strStat.rfind(')');
    if (ulParen != std::string::npos) {
        std::istringstream iss(strStat.substr(ulParen + 2));
        std::string strField;
        unsigned long long ullUser = 0, ullSys = 0;
        /* state is field 3; utime and stime are fields 14 and 15 */
        for (int i = 3; i <= 15 && iss >> strField; i++) {
            if (i == 14)
                ullUser = strtoull(strField.c_str(), nullptr, 10);
            if (i == 15)
                ullSys = strtoull(strField.c_str(), nullptr, 10);
        }
        st.dCpu = static_cast<double>(ullUser + ullSys) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream ifsStatus("/proc/" + std::to_string(pid) + "/status");
    for (std::string strLine; std::getline(ifsStatus, strLine);) {
        const auto Val = [&] { return strtoull(strLine.c_str() + strLine.find(':') + 1, nullptr, 10); };
        if (strLine.rfind("VmRSS:", 0) == 0)
            st.u64RssKb = Val();
        else if (strLine.rfind("VmHWM:", 0) == 0)
            st.u64HwmKb = Val();
        else if (strLine.rfind("RssAnon:", 0) == 0)
            st.u64AnonKb = Val();
        else if (strLine.rfind("Threads:", 0) == 0)
            st.u64Threads = Val();
    }
    return st;
}

ProcFig Sum(const std::vector<std::unique_ptr<TestProcess>> &vec)
{
    ProcFig stSum;
    for (const auto &p : vec) {
        const ProcFig st = ReadProc(p->Pid());
        stSum.dCpu += st.dCpu;
        stSum.u64RssKb += st.u64RssKb;
        stSum.u64HwmKb += st.u64HwmKb;
        stSum.u64AnonKb += st.u64AnonKb;
        stSum.u64Threads += st.u64Threads;
    }
    return stSum;
}

uint64_t FileSize(const std::string &strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

/* The recorder's disk: segment bytes and frames in the frame indexes (one
 * 16-byte record a frame). */
struct DiskFig {
    uint64_t u64Bytes = 0;
    uint64_t u64Frames = 0;
};

DiskFig ReadDisk(const std::string &strDir)
{
    DiskFig st;
    st.u64Bytes = StorBinBytes(StorBinFiles(strDir));
    for (const StorBinFile &stF : StorBinFiles(strDir, ".idx"))
        st.u64Frames += stF.u64Size / 16;
    return st;
}

/* Sums of the recorder's stream counters ("oag_ctrl sdstreams"): mixers,
 * video frames received, packets queued now, packets let go by mixers
 * nobody reads, packets dropped by full queues the recording store reads. */
struct StreamFig {
    uint64_t u64Mixers = 0;
    uint64_t u64Frames = 0;
    uint64_t u64Kept = 0;
    uint64_t u64Unread = 0;
    uint64_t u64Dropped = 0;
};

StreamFig ReadStreams(const std::string &strText)
{
    StreamFig st;
    std::istringstream iss(strText);
    for (std::string strLine; std::getline(iss, strLine);) {
        std::istringstream issLine(strLine);
        std::vector<std::string> vec;
        for (std::string str; issLine >> str;)
            vec.push_back(str);
        if (vec.size() < 12 || vec[0].find_first_not_of("0123456789") != std::string::npos)
            continue;
        st.u64Mixers++;
        st.u64Frames += strtoull(vec[5].c_str(), nullptr, 10);
        st.u64Kept += strtoull(vec[9].c_str(), nullptr, 10);
        st.u64Unread += strtoull(vec[10].c_str(), nullptr, 10);
        st.u64Dropped += strtoull(vec[11].c_str(), nullptr, 10);
    }
    return st;
}

/* The frames an ffmpeg has written so far: the last "frame=" of its
 * progress file. */
uint64_t ProgressFrames(const std::string &strPath)
{
    std::ifstream ifs(strPath);
    uint64_t u64 = 0;
    for (std::string strLine; std::getline(ifs, strLine);)
        if (strLine.rfind("frame=", 0) == 0)
            u64 = strtoull(strLine.c_str() + 6, nullptr, 10);
    return u64;
}

/* A client searching the recordings (NVR_BENCH_SEARCH): each search asks
 * for one channel's recordings from u32Since to a minute ahead, as a
 * client's timeline does; its time is from request to answer. */
struct Searcher {
    std::thread th;
    std::atomic<bool> bStop{false};
    std::mutex mtx; /* guards the figures below */
    std::vector<double> vecMs;
    uint64_t u64Failed = 0;
    uint64_t u64Empty = 0;
};

/* bBackToBack: one channel a search, the next search once the last was
 * answered or, with u32EveryMs, that long after the last began; else every
 * channel every 5 s. */
void RunSearcher(Searcher &s, uint16_t u16Port, const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Since,
                 bool bBackToBack, uint32_t u32EveryMs)
{
    VmpClient stClient;
    uint32_t u32Login = 0;
    if (stClient.Connect(u16Port))
        NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login);
    if (u32Login == 0) {
        std::lock_guard<std::mutex> lk(s.mtx);
        s.u64Failed++;
        return;
    }
    auto tAlive = Clock::now();
    size_t ulNext = 0;
    while (!s.bStop.load()) {
        const auto tRound = Clock::now();
        for (size_t i = 0; i < (bBackToBack ? 1 : vecChl.size()) && !s.bStop.load(); i++) {
            if (Since(tAlive) >= 5) {
                (void)StorBinKeepAlive(stClient, u32Login);
                tAlive = Clock::now();
            }
            const VMP_RES_CODE_S &stChl = vecChl[ulNext++ % vecChl.size()];
            uint16_t u16Status = 1;
            const auto t = Clock::now();
            const auto vecFiles = StorBinSearch(stClient, u32Login, stChl, u32Since,
                                                static_cast<uint32_t>(time(nullptr)) + 60, &u16Status);
            const double dMs = Since(t) * 1000;
            std::lock_guard<std::mutex> lk(s.mtx);
            s.vecMs.push_back(dMs);
            s.u64Failed += u16Status != 0 ? 1 : 0;
            s.u64Empty += u16Status == 0 && vecFiles.empty() ? 1 : 0;
        }
        const double dRound = bBackToBack ? u32EveryMs / 1000.0 : 5;
        while (!s.bStop.load() && Since(tRound) < dRound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* A client locking and unlocking channel 1's first recording every
 * u32EveryMs (NVR_BENCH_LOCK_MS): the answer times, in the searches'
 * figures. */
void RunLocker(Searcher &s, uint16_t u16Port, const VMP_RES_CODE_S &stChl, uint32_t u32Since, uint32_t u32EveryMs)
{
    VmpClient stClient;
    uint32_t u32Login = 0;
    if (stClient.Connect(u16Port))
        NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login);
    VMP_FILE_NAME_S stName{};
    VmpFrame stRsp;
    if (u32Login == 0 ||
        !stClient.Call(VmpRequest(VMP_MSG_VOD_QRY_LOCK_FILE, stClient.NextSeq())
                           .UserLog(u32Login)
                           .Ie(VMP_IE_RES_CODE, stChl)
                           .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{u32Since, static_cast<uint32_t>(time(nullptr))})
                           .Ie(VMP_IE_LOCK_FLAG, VMP_U32_S{0})
                           .Ie(VMP_IE_LOCK_PAGE, VMP_LOCK_PAGE_S{0, 1}),
                       &stRsp, kWaitMs) ||
        StorBinIes<VMP_LOCK_FILE_S>(stRsp, VMP_IE_LOCK_FILE).empty()) {
        std::lock_guard<std::mutex> lk(s.mtx);
        s.u64Failed++;
        return;
    }
    memcpy(stName.szFileName, StorBinIes<VMP_LOCK_FILE_S>(stRsp, VMP_IE_LOCK_FILE)[0].szFileName,
           sizeof(stName.szFileName) - 1);
    auto tAlive = Clock::now();
    for (uint32_t u32Lock = 1; !s.bStop.load(); u32Lock ^= 1) {
        const auto tRound = Clock::now();
        if (Since(tAlive) >= 5) {
            (void)StorBinKeepAlive(stClient, u32Login);
            tAlive = Clock::now();
        }
        const bool bAnswered = stClient.Call(VmpRequest(VMP_MSG_VOD_SET_LOCK_FILE, stClient.NextSeq())
                                                 .UserLog(u32Login)
                                                 .Ie(VMP_IE_RES_CODE, stChl)
                                                 .Ie(VMP_IE_LOCK_FLAG, VMP_U32_S{u32Lock})
                                                 .Ie(VMP_IE_FILE_NAME, stName),
                                             &stRsp, 30000);
        const double dMs = Since(tRound) * 1000;
        {
            std::lock_guard<std::mutex> lk(s.mtx);
            s.vecMs.push_back(dMs);
            s.u64Failed += bAnswered && stRsp.stHead.u16Status == 0 ? 0 : 1;
        }
        while (!s.bStop.load() && Since(tRound) < u32EveryMs / 1000.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* "N searches, p50 a ms, p99 b ms, max c ms, o over 100 ms, f failed, e
 * empty" (pszWhat names them). */
std::string SearchFigures(Searcher &s, const char *pszWhat = "searches")
{
    std::lock_guard<std::mutex> lk(s.mtx);
    std::vector<double> vec = s.vecMs;
    std::sort(vec.begin(), vec.end());
    const auto At = [&](double dQ) {
        const size_t ulAt = static_cast<size_t>(dQ * static_cast<double>(vec.size()));
        return vec.empty() ? 0.0 : vec[std::min(vec.size() - 1, ulAt)];
    };
    const size_t ulSlow = static_cast<size_t>(std::count_if(vec.begin(), vec.end(), [](double d) { return d > 100; }));
    char ac[224];
    snprintf(ac, sizeof(ac), "%zu %s, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %zu over 100 ms, %llu failed, %llu empty",
             vec.size(), pszWhat, At(0.5), At(0.99), vec.empty() ? 0.0 : vec.back(), ulSlow,
             static_cast<unsigned long long>(s.u64Failed), static_cast<unsigned long long>(s.u64Empty));
    return ac;
}

TEST(BenchRecord, RecorderNextToFfmpegCopies)
{
    const uint32_t u32N = g_u32Channels;
    const uint32_t u32Cams = (u32N + g_u32PerCamera - 1) / g_u32PerCamera;
    ASSERT_LE(u32Cams, CONF_CUSTOM_PROTOCOL_NUM);
    uint16_t u16Port = 0;
    /* Disk room for the run and its set-up at 1 MB/s a channel. */
    const uint32_t u32DiskMb = u32N * (g_u32Seconds + 300) + 1024;
    /* The input budget admits every channel (a camera asks 5 Mbit/s by
     * default; the board's default budget is 160 Mbit/s, 32 channels). */
    std::vector<std::string> vecBoard = {"analog_channels=0", "digital_channels=" + std::to_string(u32N), "nics=1",
                                         "disks=1", "disk0.size_mb=" + std::to_string(u32DiskMb),
                                         "netbw_input=" + std::to_string(8000 * u32N)};
    if (const char *pszBoard = getenv("NVR_BENCH_BOARD"); pszBoard != nullptr) {
        std::istringstream issBoard(pszBoard);
        for (std::string str; issBoard >> str;)
            vecBoard.push_back(str);
    }
    auto pRoot = NvrBinaryRoot(vecBoard, &u16Port);
    ASSERT_NE(0, u16Port);
    const std::string strDir = pRoot->Dir();

    /* The clips: the main stream 6 Mbit/s constant rate, 720p, a key
     * frame a second; the sub stream as a camera's usually is, 640x360 at
     * 512 kbit/s. Elementary streams the cameras play in a loop for as long
     * as set-up and run take. */
    const uint32_t u32ClipSec = 20;
    const std::string strClip = strDir + "/clip.h264";
    const std::string strSubClip = strDir + "/sub.h264";
    const auto tClip = Clock::now();
    const std::string strMainRate = getenv("NVR_BENCH_MAIN_RATE") != nullptr ? getenv("NVR_BENCH_MAIN_RATE") : "6M";
    for (const auto &[strOut, strSize, strRate, strBuf] :
         {std::tuple<std::string, std::string, std::string, std::string>{strClip, "1280x720", strMainRate, "1M"},
          {strSubClip, "640x360", "512k", "128k"}}) {
        TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "testsrc2=size=" + strSize + ":rate=25", "-t", std::to_string(u32ClipSec),
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0",
                            "-b:v", strRate, "-minrate", strRate, "-maxrate", strRate, "-bufsize", strBuf,
                            "-x264-params", "nal-hrd=cbr", "-bsf:v", "h264_mp4toannexb", "-f", "h264", strOut},
                           strDir);
        int s32Code = -1;
        ASSERT_TRUE(stMake.Wait(600000, &s32Code));
        ASSERT_EQ(0, s32Code) << stMake.Stderr();
    }
    printf("clips: %u s of 1280x720 25 fps at %s bit/s, %.1f MB (sub: 640x360 at 512 kbit/s, %.1f MB), "
           "made in %.1f s\n",
           u32ClipSec, strMainRate.c_str(), static_cast<double>(FileSize(strClip)) / 1e6,
           static_cast<double>(FileSize(strSubClip)) / 1e6, Since(tClip));

    /* The cameras: one pipeline per stream, whatever the number of its
     * clients, as a camera's encoder is (a pipeline per client, 16 clients
     * a camera at 64 channels, starved two cores and the cameras with
     * them, so that they answered DESCRIBE late and fell behind). */
    std::vector<std::unique_ptr<TestProcess>> vecCams;
    std::vector<uint16_t> vecCamPorts;
    /* Each process writes its output files in a directory of its own (they
     * are named after the program). */
    const auto OwnDir = [&](const std::string &strName) {
        const std::string str = strDir + "/" + strName;
        mkdir(str.c_str(), 0755);
        return str;
    };
    const auto Loop = [](const std::string &strFile) {
        return "( multifilesrc location=" + strFile +
               " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\""
               " ! h264parse ! identity name=stamp ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
    };
    for (uint32_t i = 0; i < u32Cams; i++) {
        vecCams.push_back(std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--shared", "/cam",
                                     Loop(strClip), "/sub", Loop(strSubClip)},
            OwnDir("cam" + std::to_string(i))));
        TestProcess &stCam = *vecCams.back();
        ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
            << stCam.Stderr();
        const std::string strOut = stCam.Stdout();
        vecCamPorts.push_back(static_cast<uint16_t>(std::stoul(strOut.substr(strOut.find("READY ") + 6))));
    }

    /* NVR_BENCH_WRAP: a command the recorder runs under (a profiler), its
     * words split at spaces */
    std::vector<std::string> vecWrap;
    if (const char *pszWrap = getenv("NVR_BENCH_WRAP"); pszWrap != nullptr) {
        std::istringstream issWrap(pszWrap);
        for (std::string str; issWrap >> str;)
            vecWrap.push_back(str);
    }
    std::unique_ptr<TestProcess> pNvr;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pNvr, vecWrap));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    const auto Mt = [&](const std::string &strCmd) { return NvrBinaryMt(*pRoot, strCmd, 30000); };
    auto tAlive = Clock::now();
    const auto KeepAlive = [&] {
        if (Since(tAlive) >= 5) {
            EXPECT_EQ(0, StorBinKeepAlive(stClient, u32Login));
            tAlive = Clock::now();
        }
    };

    /* The reference: one ffmpeg per channel, the same camera, TCP like the
     * recorder's interleaved RTSP. Started and writing before the recorder's
     * channels are added: starting 64 copies and their 64 camera pipelines
     * at once holds every core for seconds, a burst of the bench's own that
     * is not the recorder's load. */
    std::vector<std::unique_ptr<TestProcess>> vecFf;
    std::vector<std::string> vecOut, vecProgress;
    const uint32_t u32Copies = getenv("NVR_BENCH_NO_COPIES") != nullptr ? 0 : u32N;
    for (uint32_t i = 0; i < u32Copies; i++) {
        vecOut.push_back(strDir + "/copy" + std::to_string(i) + ".ts");
        vecProgress.push_back(strDir + "/copy" + std::to_string(i) + ".progress");
        vecFf.push_back(std::make_unique<TestProcess>(
            std::vector<std::string>{TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-progress", vecProgress.back(), "-stats_period", "0.5",
                                     "-rtsp_transport", "tcp", "-i",
                                     "rtsp://127.0.0.1:" + std::to_string(vecCamPorts[i / g_u32PerCamera]) + "/cam",
                                     "-c", "copy", "-f", "mpegts", "-y", vecOut.back()},
            OwnDir("copy" + std::to_string(i))));
    }
    ASSERT_TRUE(Poll(
        [&] {
            KeepAlive();
            return std::all_of(vecOut.begin(), vecOut.end(), [](const std::string &s) { return FileSize(s) > 0; });
        },
        60000))
        << [&] {
               std::string str = "ffmpeg copies that wrote nothing:";
               for (size_t i = 0; i < vecOut.size(); i++)
                   if (FileSize(vecOut[i]) == 0) {
                       char acLine[64];
                       snprintf(acLine, sizeof(acLine), "\n%zu %s: ", i, vecFf[i]->Running() ? "running" : "ended");
                       str += acLine;
                       str += vecFf[i]->Stderr().substr(0, 300);
                   }
               return str;
           }();

    /* Channel i pulls camera i / per-camera, under address port 80 + i
     * (the registry keeps one channel per address and port). */
    const auto tAdd = Clock::now();
    std::vector<VMP_RES_CODE_S> vecChl;
    std::vector<double> vecAddMs;
    for (uint32_t i = 0; i < u32N; i++) {
        const uint32_t u32Cam = i / g_u32PerCamera;
        VMP_RES_CODE_S stCode{};
        const auto tOne = Clock::now();
        ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(stClient, u32Login, kAddWaitMs, kFirstProtocol + u32Cam,
                                             vecCamPorts[u32Cam], &stCode, static_cast<uint16_t>(80 + i),
                                             "127.0.0.1", true, "sub"))
            << "add of channel " << i + 1 << " after " << Since(tOne) << " s\n"
            << pNvr->Stdout().substr(pNvr->Stdout().size() > 20000 ? pNvr->Stdout().size() - 20000 : 0);
        vecAddMs.push_back(Since(tOne) * 1000);
        vecChl.push_back(stCode);
        EXPECT_NE(std::string::npos, Mt("stor plan " + std::to_string(stCode.u8ChlID) + " 0 1").find(": 0"));
        KeepAlive();
    }
    size_t ulRecording = 0;
    const bool bAll = Poll(
        [&] {
            KeepAlive();
            ulRecording = static_cast<size_t>(std::count_if(vecChl.begin(), vecChl.end(), [&](const VMP_RES_CODE_S &st) {
                return StorBinRecording(stClient, u32Login, st.u8ChlID);
            }));
            return ulRecording == vecChl.size();
        },
        60000 + 1000 * u32N);
    ASSERT_TRUE(bAll) << ulRecording << " of " << vecChl.size() << " channels record" << Mt("oag_ctrl sdstreams");
    std::sort(vecAddMs.begin(), vecAddMs.end());
    printf("recorder: %u channels on %u cameras recording %.1f s after the first add (an add answered in %.0f ms "
           "median, %.0f ms at most)\n",
           u32N, u32Cams, Since(tAdd), vecAddMs[vecAddMs.size() / 2], vecAddMs.back());

    /* The measured window. */
    const std::string strDisk = StorBinDiskDir(strDir, 0);
    const auto Bytes = [&] {
        uint64_t u64 = 0;
        for (const std::string &s : vecOut)
            u64 += FileSize(s);
        return u64;
    };
    const auto FfFrames = [&] {
        uint64_t u64 = 0;
        for (const std::string &s : vecProgress)
            u64 += ProgressFrames(s);
        return u64;
    };
    const ProcFig stNvr0 = ReadProc(pNvr->Pid());
    const ProcFig stFf0 = Sum(vecFf);
    const ProcFig stCam0 = Sum(vecCams);
    const DiskFig stDisk0 = ReadDisk(strDisk);
    const uint64_t u64FfBytes0 = Bytes();
    const uint64_t u64FfFrames0 = FfFrames();
    const auto t0 = Clock::now();
    const uint32_t u32SampleS =
        getenv("NVR_BENCH_SAMPLE_S") != nullptr ? static_cast<uint32_t>(atoi(getenv("NVR_BENCH_SAMPLE_S"))) : 0;
    uint64_t u64WalMax = 0;
    uint32_t u32Samples = 0;
    Searcher astSearch[2];
    const uint32_t u32SearchEveryMs = getenv("NVR_BENCH_SEARCH_EVERY_MS") != nullptr
                                          ? static_cast<uint32_t>(atoi(getenv("NVR_BENCH_SEARCH_EVERY_MS")))
                                          : 0;
    const bool bSearch = getenv("NVR_BENCH_SEARCH") != nullptr || u32SearchEveryMs != 0;
    const uint32_t u32SearchSince = static_cast<uint32_t>(time(nullptr)) - 600;
    for (int i = 0; i < (u32SearchEveryMs != 0 ? 1 : 2) && bSearch; i++)
        astSearch[i].th = std::thread(RunSearcher, std::ref(astSearch[i]), u16Port, std::cref(vecChl), u32SearchSince,
                                      i == 0, u32SearchEveryMs);
    const std::string strSearch0 = u32SearchEveryMs != 0
                                       ? "one channel every " + std::to_string(u32SearchEveryMs) + " ms"
                                       : std::string("back to back");
    Searcher stLocker;
    const uint32_t u32LockMs =
        getenv("NVR_BENCH_LOCK_MS") != nullptr ? static_cast<uint32_t>(atoi(getenv("NVR_BENCH_LOCK_MS"))) : 0;
    if (u32LockMs != 0)
        stLocker.th = std::thread(RunLocker, std::ref(stLocker), u16Port, std::cref(vecChl[0]), u32SearchSince,
                                  u32LockMs);
    sqlite3 *pHolder = nullptr;
    if (getenv("NVR_BENCH_HOLD_LOG") != nullptr) {
        /* a read that never ends: the log it began on stays in use */
        const bool bHeld =
            sqlite3_open_v2((strDisk + "/index.db").c_str(), &pHolder, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_exec(pHolder, "BEGIN; SELECT COUNT(*) FROM segments", nullptr, nullptr, nullptr) == SQLITE_OK;
        EXPECT_TRUE(bHeld) << sqlite3_errmsg(pHolder);
        printf("a reader holds the index's log from the window's start\n");
    }
    const auto Sample = [&] {
        const StorBinWal st = StorBinReadWal(strDisk);
        u64WalMax = std::max(u64WalMax, st.u64Bytes);
        const ProcFig stNow = ReadProc(pNvr->Pid());
        printf("at %5.0f s: index.db-wal %6.2f MB (max %6.2f), started over %u times, index files %u, "
               "RSS %.1f MB, threads %llu\n",
               Since(t0), static_cast<double>(st.u64Bytes) / 1e6, static_cast<double>(u64WalMax) / 1e6,
               st.u32Starts, st.u32Files, static_cast<double>(stNow.u64RssKb) / 1024,
               static_cast<unsigned long long>(stNow.u64Threads));
        if (bSearch)
            printf("          %s: %s; every channel every 5 s: %s\n", strSearch0.c_str(),
                   SearchFigures(astSearch[0]).c_str(), SearchFigures(astSearch[1]).c_str());
        if (u32LockMs != 0)
            printf("          %s\n", SearchFigures(stLocker, "locks").c_str());
        fflush(stdout);
    };
    const bool bRan = Poll(
        [&] {
            KeepAlive();
            if (u32SampleS > 0 && Since(t0) >= u32Samples * u32SampleS) {
                u32Samples++;
                Sample();
            }
            return Since(t0) >= g_u32Seconds;
        },
        1000 * g_u32Seconds + 10000);
    if (u32SampleS > 0)
        Sample();
    for (Searcher *pS : {&astSearch[0], &astSearch[1], &stLocker}) {
        pS->bStop.store(true);
        if (pS->th.joinable())
            pS->th.join();
    }
    if (pHolder != nullptr) {
        sqlite3_exec(pHolder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(pHolder);
    }
    if (u32LockMs != 0) {
        printf("locks every %u ms: %s\n", u32LockMs, SearchFigures(stLocker, "locks").c_str());
        EXPECT_EQ(0u, stLocker.u64Failed) << "locks refused or not answered";
    }
    if (bSearch) {
        Searcher stAll;
        for (Searcher &stS : astSearch) {
            stAll.vecMs.insert(stAll.vecMs.end(), stS.vecMs.begin(), stS.vecMs.end());
            stAll.u64Failed += stS.u64Failed;
            stAll.u64Empty += stS.u64Empty;
        }
        printf("searches: %s: %s\nsearches: every channel every 5 s: %s\nsearches: all: %s\n", strSearch0.c_str(),
               SearchFigures(astSearch[0]).c_str(), SearchFigures(astSearch[1]).c_str(),
               SearchFigures(stAll).c_str());
        EXPECT_EQ(0u, stAll.u64Failed) << "searches that failed";
    }
    ASSERT_TRUE(bRan);
    const double dWall = Since(t0);
    const ProcFig stNvr1 = ReadProc(pNvr->Pid());
    const ProcFig stFf1 = Sum(vecFf);
    const ProcFig stCam1 = Sum(vecCams);
    const DiskFig stDisk1 = ReadDisk(strDisk);
    const uint64_t u64FfBytes1 = Bytes();
    const uint64_t u64FfFrames1 = FfFrames();
    const StreamFig stStreams = ReadStreams(Mt("oag_ctrl sdstreams"));
    const size_t ulFfRunning =
        static_cast<size_t>(std::count_if(vecFf.begin(), vecFf.end(), [](const auto &p) { return p->Running(); }));
    for (auto &p : vecFf)
        kill(p->Pid(), SIGINT); /* ffmpeg ends its file */
    for (auto &p : vecFf) {
        int s32Code = -1;
        if (!p->Wait(10000, &s32Code))
            p->Kill();
    }

    const double dN = u32N;
    const double dNvrCpu = stNvr1.dCpu - stNvr0.dCpu;
    const double dFfCpu = stFf1.dCpu - stFf0.dCpu;
    cpu_set_t stCpus;
    CPU_ZERO(&stCpus);
    const int s32Cores = sched_getaffinity(0, sizeof(stCpus), &stCpus) == 0 ? CPU_COUNT(&stCpus) : 0;
    printf("%u channels at 6 Mbit/s, %.1f s window, %d cores to run on\n", u32N, dWall, s32Cores);
    printf("| figure | recorder | %u x ffmpeg -c copy | ratio |\n|---|---|---|---|\n", u32Copies);
    printf("| CPU per channel, %% of one core | %.2f | %.2f | %.2f |\n", 100 * dNvrCpu / dWall / dN,
           100 * dFfCpu / dWall / dN, dFfCpu > 0 ? dNvrCpu / dFfCpu : 0.0);
    printf("| CPU of all channels, cores | %.2f | %.2f | |\n", dNvrCpu / dWall, dFfCpu / dWall);
    printf("| CPU of the %u cameras serving both, cores | %.2f | | |\n", u32Cams,
           (stCam1.dCpu - stCam0.dCpu) / dWall);
    const double dNvrMb = static_cast<double>(stDisk1.u64Bytes - stDisk0.u64Bytes) / 1e6;
    const double dFfMb = static_cast<double>(u64FfBytes1 - u64FfBytes0) / 1e6;
    printf("| MB written in the window | %.1f | %.1f | %.2f |\n", dNvrMb, dFfMb, dFfMb > 0 ? dNvrMb / dFfMb : 0.0);
    printf("| frames written per channel and second | %.2f | %.2f | |\n",
           static_cast<double>(stDisk1.u64Frames - stDisk0.u64Frames) / dWall / dN,
           static_cast<double>(u64FfFrames1 - u64FfFrames0) / dWall / dN);
    printf("| RSS, MB (peak) | %.1f (%.1f) | %.1f all, %.1f each | |\n", static_cast<double>(stNvr1.u64RssKb) / 1024,
           static_cast<double>(stNvr1.u64HwmKb) / 1024, static_cast<double>(stFf1.u64RssKb) / 1024,
           static_cast<double>(stFf1.u64RssKb) / 1024 / dN);
    printf("| of it anonymous, MB | %.1f | %.1f all, %.1f each | |\n", static_cast<double>(stNvr1.u64AnonKb) / 1024,
           static_cast<double>(stFf1.u64AnonKb) / 1024, static_cast<double>(stFf1.u64AnonKb) / 1024 / dN);
    printf("| threads | %llu | %llu | |\n", static_cast<unsigned long long>(stNvr1.u64Threads),
           static_cast<unsigned long long>(stFf1.u64Threads));
    printf("recorder: %llu mixers, %llu video frames received, %llu written (all run), %llu packets queued at the "
           "end, %llu packets let go unread, %llu packets dropped\n",
           static_cast<unsigned long long>(stStreams.u64Mixers), static_cast<unsigned long long>(stStreams.u64Frames),
           static_cast<unsigned long long>(stDisk1.u64Frames), static_cast<unsigned long long>(stStreams.u64Kept),
           static_cast<unsigned long long>(stStreams.u64Unread),
           static_cast<unsigned long long>(stStreams.u64Dropped));
    printf("ffmpeg: %zu of %u running at the end of the window\n", ulFfRunning, u32Copies);
    fflush(stdout);
    /* A drop is the recorder falling behind: measured by the full run; the
     * smoke run on a busy machine only shows that everything set up. */
    if (getenv("NVR_BENCH_SMOKE") == nullptr) {
        EXPECT_EQ(0u, stStreams.u64Dropped) << "the recorder dropped packets";
    }
    EXPECT_GE(stStreams.u64Mixers, u32N);
    EXPECT_GT(stDisk1.u64Frames, stDisk0.u64Frames);
    EXPECT_EQ(ulFfRunning, vecFf.size());

    stClient.Close();
    pNvr.reset();
    vecCams.clear();
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_u32Channels = static_cast<uint32_t>(std::max(1, atoi(argv[1])));
    if (argc > 2)
        g_u32Seconds = static_cast<uint32_t>(std::max(1, atoi(argv[2])));
    if (argc > 3)
        g_u32PerCamera = static_cast<uint32_t>(std::max(1, atoi(argv[3])));
    return RUN_ALL_TESTS();
}
