/*
 * Supplies the tests of this directory with media clips, a scratch directory, free UDP ports and a
 * controlled step of the virtual clock. GetClip is the main path: on the first request for a kind
 * it has MakeClip encode a one-second clip with ffmpeg, count its frames, cut out the parameter
 * sets through FirstNals and write a matching GStreamer launch line. The result is kept for the
 * life of the process. The tools run through RunCapture, whose failures mark the test as failed
 * but do not stop the helper.
 */
#include "tests/oag/oag_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace oagtest {

// Made once, on the first call, and shared by later callers. If mkdtemp fails, the plain /tmp is
// used.
std::string ScratchDir()
{
    static std::string s_strDir = [] {
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp != nullptr ? pszTmp : "/tmp") + "/nvr-oag-XXXXXX";
        // mkdtemp writes into its argument, so it gets a mutable copy with its own terminating
        // zero.
        std::vector<char> vec(strTemplate.begin(), strTemplate.end());
        vec.push_back('\0');
        const char *pszDir = mkdtemp(vec.data());
        return std::string(pszDir != nullptr ? pszDir : "/tmp");
    }();
    return s_strDir;
}

// Moves the virtual clock and returns only after a timer due at the very end of the step has
// fired.
void AdvanceSettled(uint32_t hMod, uint32_t u32Ms)
{
    // Static, because a lambda passed as a plain function pointer cannot capture, and a late
    // callback still finds the counter alive.
    static std::atomic<int> s_nFired{0};
    int nBefore = s_nFired.load();
    BP_TMR_S stTmr{};
    stTmr.u32Type = BP_TMR_ONESHOT;
    stTmr.u32Expire = u32Ms;
    stTmr.pfnProc = [](uint32_t, void *) { s_nFired.fetch_add(1); };
    // Registered before the clock moves; afterwards its delay would count from the new time.
    ASSERT_EQ(BP_TMR_RegTimerProc(hMod, &stTmr), 0u);
    SYS_ClockAdvance(u32Ms);
    ASSERT_TRUE(WaitFor([&] { return s_nFired.load() > nBefore; }));
}

uint16_t OpenUdpPair(uint64_t u64Mixer)
{
    // The probe socket is closed before the mixer opens the port, so another process can take it
    // in between. Each failure draws a new port, and 0 comes back after 50 tries.
    for (int i = 0; i < 50; i++) {
        int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t ul = sizeof(st);
        getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul);
        close(s32Fd);
        // Rounded down to even, as is usual for RTP with RTCP on the next port: 40001 becomes
        // 40000.
        auto u16Port = static_cast<uint16_t>(ntohs(st.sin_port) & ~1u);
        if (DRV_SDMixerOpenUdp(u64Mixer, u16Port) == 0)
            return u16Port;
    }
    return 0;
}

std::string Which(const std::string &strName)
{
    return TestWhich(strName);
}

std::string RunCapture(const std::vector<std::string> &vecArgv, const std::string &strDir)
{
    std::vector<std::string> vecRun = vecArgv;
    // Only the program name is looked up; the arguments stay as given.
    vecRun[0] = Which(vecRun[0]);
    TestProcess proc(vecRun, strDir);
    int s32Code = -1;
    EXPECT_TRUE(proc.Wait(kTestProcessWaitMs, &s32Code)) << vecArgv[0];
    EXPECT_EQ(s32Code, 0) << vecArgv[0] << ": " << proc.Stderr();
    return proc.Stdout();
}

namespace {

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string &strPath)
{
    std::ifstream ifs(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(ifs), {});
}

/* First NAL units of the given types in an Annex B stream. */
void FirstNals(const std::vector<uint8_t> &vecEs, bool bHevc, std::vector<uint8_t> *pvecSps,
               std::vector<uint8_t> *pvecPps)
{
    std::vector<size_t> vecStarts;
    // The bound keeps i + 2 inside the data. A hit records the offset just behind 00 00 01 and
    // skips the rest of the code.
    for (size_t i = 0; i + 3 <= vecEs.size(); i++) {
        if (vecEs[i] == 0 && vecEs[i + 1] == 0 && vecEs[i + 2] == 1) {
            vecStarts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t n = 0; n < vecStarts.size(); n++) {
        // The unit ends before the next start code, less any trailing zeros. In 00 00 00 01 67 42
        // 00 00 00 01 68 the first unit is 67 42.
        size_t ulEnd = n + 1 < vecStarts.size() ? vecStarts[n + 1] - 3 : vecEs.size();
        while (ulEnd > vecStarts[n] && vecEs[ulEnd - 1] == 0)
            ulEnd--; /* the zero of a four-byte start code */
        if (ulEnd <= vecStarts[n])
            continue;
        const auto itBegin = vecEs.begin() + static_cast<long>(vecStarts[n]);
        const auto itEnd = vecEs.begin() + static_cast<long>(ulEnd);
        // H.264 keeps the type in the low five bits, so 0x67 is 7, an SPS. HEVC keeps it in bits 1
        // to 6, so 0x42 is 33, an SPS, and 0x44 is 34, a PPS.
        uint32_t u32Type = bHevc ? (*itBegin >> 1) & 0x3F : *itBegin & 0x1F;
        if (u32Type == (bHevc ? 33u : 7u) && pvecSps->empty())
            pvecSps->assign(itBegin, itEnd);
        if (u32Type == (bHevc ? 34u : 8u) && pvecPps->empty())
            pvecPps->assign(itBegin, itEnd);
    }
}

Clip MakeClip(ClipKind enKind)
{
    std::string strDir = ScratchDir();
    // Indexed by the kind, so the order must follow ClipKind.
    static const char *const s_apszName[] = {"h264_pcmu", "h264", "h265"};
    Clip stClip;
    stClip.strPath = strDir + "/" + s_apszName[enKind] + ".mov";
    std::vector<std::string> vecArgv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                        "lavfi", "-i", "testsrc=size=320x240:rate=25"};
    // The second input must come before the output options, because ffmpeg applies options to the
    // file named after them.
    if (enKind == CLIP_H264_PCMU)
        vecArgv.insert(vecArgv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    // One second at 25 frames with a key frame distance of 25 and no B-frames, so decoding and
    // display order agree.
    vecArgv.insert(vecArgv.end(), {"-t", "1", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0"});
    if (enKind == CLIP_H265)
        vecArgv.insert(vecArgv.end(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"});
    else
        vecArgv.insert(vecArgv.end(), {"-c:v", "libx264"});
    if (enKind == CLIP_H264_PCMU)
        vecArgv.insert(vecArgv.end(), {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"});
    vecArgv.push_back(stClip.strPath);
    RunCapture(vecArgv, strDir);
    // The frames are counted by decoding, not assumed to be 25.
    std::string strCount = RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", stClip.strPath},
                                      strDir);
    stClip.u32VideoFrames = static_cast<uint32_t>(strtoul(strCount.c_str(), nullptr, 10));
    bool bHevc = enKind == CLIP_H265;
    std::string strEs = stClip.strPath + (bHevc ? ".h265" : ".h264");
    // Copied without encoding again; the filter turns the length-prefixed units of the container
    // into the start codes FirstNals looks for.
    RunCapture({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", stClip.strPath, "-c:v", "copy",
                "-bsf:v", bHevc ? "hevc_mp4toannexb" : "h264_mp4toannexb", "-an", "-f", bHevc ? "hevc" : "h264", strEs},
               strDir);
    FirstNals(ReadAll(strEs), bHevc, &stClip.vecSps, &stClip.vecPps);
    std::string strVideo = bHevc ? "h265parse ! rtph265pay name=pay0 pt=96"
                                 : "h264parse ! rtph264pay name=pay0 pt=96";
    // The RTSP server finds its streams by the names pay0 and pay1. Video uses a dynamic payload
    // type, PCMU its fixed type 0.
    stClip.strLaunch = "( filesrc location=" + stClip.strPath + " ! qtdemux name=d d.video_0 ! queue ! " + strVideo;
    if (enKind == CLIP_H264_PCMU)
        stClip.strLaunch += " d.audio_0 ! queue ! rtppcmupay name=pay1 pt=0";
    stClip.strLaunch += " )";
    return stClip;
}

} // namespace

const Clip &GetClip(ClipKind enKind)
{
    static std::mutex s_mtx;
    static std::map<ClipKind, Clip> s_mapClips;
    // Held while the clip is made, so a second caller waits instead of encoding the same file.
    // References into a std::map stay valid when other kinds are added.
    std::lock_guard<std::mutex> lk(s_mtx);
    auto it = s_mapClips.find(enKind);
    if (it == s_mapClips.end())
        it = s_mapClips.emplace(enKind, MakeClip(enKind)).first;
    return it->second;
}

} // namespace oagtest
