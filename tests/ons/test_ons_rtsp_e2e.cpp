/*
 * The real binary's RTSP server against independent clients on loopback:
 * a gst-rtsp-server camera online on channel 2 of a board with one analog
 * channel; ffprobe and ffmpeg log in with Digest and decode its H.264 over
 * TCP and UDP; its recording is played from its replay address by
 * ffprobe, copied by ffmpeg and played, sped up and paused by GStreamer's
 * ONVIF client, and a replay of nothing is answered 404 to ffprobe and to
 * libcurl's SETUP; GStreamer's back-channel client and a raw client talk with
 * the recorder's own line; libcurl's RTSP client walks the login rules step
 * by step. The camera and the binary start once for every case.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/media/media_audio.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/netns_lab.h"
#include "tests/support/rtsp_wire.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kProtocol = 120;

struct ProcRun {
    int s32Code = -1;
    std::string strOut;
    std::string strErr;
};

std::string NpmModules()
{
    const char *pszPrefix = getenv("NVR_NPM_PREFIX");
    return std::string(pszPrefix ? pszPrefix : NVR_NPM_PREFIX_DEFAULT) + "/node_modules";
}

ProcRun Exec(const std::vector<std::string> &vecArgv, const TestRoot &stRoot, uint32_t u32Ms = 60000)
{
    TestProcess stProc(vecArgv, stRoot.Dir());
    ProcRun st;
    EXPECT_TRUE(stProc.Wait(u32Ms, &st.s32Code)) << vecArgv[0];
    st.strOut = stProc.Stdout();
    st.strErr = stProc.Stderr();
    return st;
}

/* gst-launch winds a pipeline down after its EOS: rtspsrc sends PAUSE, then
 * TEARDOWN. Its own close can cancel the PAUSE before a byte of it is
 * written (on a busy machine), and gst-launch then exits 1 with "Could not
 * send message. (Received end-of-file)" from the PAUSE although the stream
 * played to its EOS: the client's race, not an answer of ours. True when
 * every error of the run is that one (the caller checks the EOS). */
bool OnlyACancelledPause(const ProcRun &st)
{
    const std::string strMark = "ERROR: from element";
    size_t ulAt = st.strErr.find(strMark);
    if (ulAt == std::string::npos)
        return false;
    while (ulAt != std::string::npos) {
        const size_t ulNext = st.strErr.find(strMark, ulAt + 1);
        const std::string strOne = st.strErr.substr(ulAt, ulNext == std::string::npos ? std::string::npos : ulNext - ulAt);
        if (strOne.find("Could not send message. (Received end-of-file)") == std::string::npos ||
            (strOne.find("gst_rtspsrc_pause") == std::string::npos &&
             strOne.find("gst_rtspsrc_try_send") == std::string::npos))
            return false;
        ulAt = ulNext;
    }
    return true;
}

size_t Count(const std::string &strHay, const std::string &strNeedle)
{
    size_t n = 0;
    for (size_t ul = strHay.find(strNeedle); ul != std::string::npos; ul = strHay.find(strNeedle, ul + 1))
        n++;
    return n;
}

/* The status of each RTSP answer curl printed with -i, in order. */
std::vector<int> Statuses(const std::string &strOut)
{
    std::vector<int> vec;
    std::stringstream ss(strOut);
    for (std::string strLine; std::getline(ss, strLine);) {
        int s32 = 0;
        if (sscanf(strLine.c_str(), "RTSP/1.0 %d", &s32) == 1)
            vec.push_back(s32);
    }
    return vec;
}

/* One RTSP request by libcurl on a connection of its own, as the curl
 * tool's --rtsp-request runs it: the answers' header blocks (a Digest
 * login shows the 401 first) and what curl sent (its trace). */
struct CurlRtsp {
    std::string strHeads;
    std::string strSent;
};
size_t CurlKeep(char *pc, size_t ulSize, size_t ulNum, void *pv)
{
    static_cast<std::string *>(pv)->append(pc, ulSize * ulNum);
    return ulSize * ulNum;
}
int CurlTrace(CURL *, curl_infotype enType, char *pc, size_t ulLen, void *pv)
{
    if (enType == CURLINFO_HEADER_OUT)
        static_cast<std::string *>(pv)->append(pc, ulLen);
    return 0;
}
/* Makes the connection's socket (one in another namespace): -1 fails. */
using SocketMaker = std::function<int()>;
curl_socket_t CurlOpenSocket(void *pv, curlsocktype, curl_sockaddr *)
{
    const int s32Fd = (*static_cast<SocketMaker *>(pv))();
    return s32Fd < 0 ? CURL_SOCKET_BAD : s32Fd;
}

CurlRtsp Rtsp(const std::string &strUrl, long lRequest, const char *pszUserPwd,
              const std::vector<std::string> &vecHeaders = {}, const char *pszSession = nullptr,
              SocketMaker *pfnSocket = nullptr, const char *pszTransport = nullptr)
{
    CurlRtsp st;
    CURL *pstCurl = curl_easy_init();
    if (pfnSocket != nullptr) {
        curl_easy_setopt(pstCurl, CURLOPT_OPENSOCKETFUNCTION, CurlOpenSocket);
        curl_easy_setopt(pstCurl, CURLOPT_OPENSOCKETDATA, pfnSocket);
    }
    std::string strBody;
    curl_slist *pstHeads = nullptr;
    for (const std::string &str : vecHeaders)
        pstHeads = curl_slist_append(pstHeads, str.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_STREAM_URI, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_REQUEST, lRequest);
    if (pszSession != nullptr)
        curl_easy_setopt(pstCurl, CURLOPT_RTSP_SESSION_ID, pszSession);
    if (pszTransport != nullptr)
        curl_easy_setopt(pstCurl, CURLOPT_RTSP_TRANSPORT, pszTransport);
    if (pszUserPwd != nullptr) {
        curl_easy_setopt(pstCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(pstCurl, CURLOPT_USERPWD, pszUserPwd);
    }
    curl_easy_setopt(pstCurl, CURLOPT_HTTPHEADER, pstHeads);
    curl_easy_setopt(pstCurl, CURLOPT_HEADERFUNCTION, CurlKeep);
    curl_easy_setopt(pstCurl, CURLOPT_HEADERDATA, &st.strHeads);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, CurlKeep);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, &strBody);
    curl_easy_setopt(pstCurl, CURLOPT_DEBUGFUNCTION, CurlTrace);
    curl_easy_setopt(pstCurl, CURLOPT_DEBUGDATA, &st.strSent);
    curl_easy_setopt(pstCurl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 20L);
    (void)curl_easy_perform(pstCurl);
    curl_easy_cleanup(pstCurl);
    curl_slist_free_all(pstHeads);
    st.strHeads += strBody;
    return st;
}

/* A recording window of 20 s that ended 4 s ago (the recording runs on):
 * its replay address, begin and end. */
struct ReplayWindow {
    std::string strUrl; /* without credentials */
    uint32_t u32Begin = 0;
    uint32_t u32End = 0;
};

class RtspBinary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pEnv = std::make_unique<Env>();
        s_pEnv->Start();
    }
    static void TearDownTestSuite() { s_pEnv.reset(); }

    struct Env {
        void Start()
        {
            pRoot = NvrBinaryRoot({"analog_channels=1", "digital_channels=4", "nics=1", "disks=1", "disk0.size_mb=256",
                                   "line_in1_wav=/var/line1.wav"},
                                  &u16Sdk);
            ASSERT_NE(0, u16Sdk);
            /* the recorder's line input: a 1500 Hz tone, over and over */
            pRoot->WriteFile("/var/line1.wav", "");
            ASSERT_TRUE(MdMakeToneWav(pRoot->Path("/var/line1.wav"), 1500, 2.0, pRoot->Dir()));
            u16Rtsp = VmpFreePort();
            u16Onvif = VmpFreePort();
            pRoot->WriteFactory("port.2.u16=" + std::to_string(u16Rtsp) +
                                                              "\nport.6.u16=" + std::to_string(u16Sdk) +
                                                              "\nport.10.u16=" + std::to_string(u16Onvif) + "\n");
            ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*pRoot, "160x120", 4, &pCamera, &u16CamPort, 8, true));
            ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {"NVR_CLOCK=scale:6"}, &pProc));
            ASSERT_TRUE(stClient.Connect(u16Sdk));
            ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32LoginId));
            /* the cases ask with this login minutes of the fast clock later */
            pKeeper = std::make_unique<NvrLoginKeeper>(u16Sdk, u32LoginId);
            VMP_RES_CODE_S stCode{};
            ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(stClient, u32LoginId, kWaitMs, kProtocol, u16CamPort, &stCode));
            ASSERT_EQ(2, stCode.u8ChlID);
            strUrl = "rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c2/s0/live";
            /* online and its stream in: the describe names H.264 */
            CurlRtsp stLast;
            bReady = WaitUntil(
                [&] {
                    stLast = Rtsp(strUrl, CURL_RTSPREQ_DESCRIBE, "admin:123456");
                    return stLast.strHeads.find("H264/90000") != std::string::npos;
                },
                90000);
            ASSERT_TRUE(bReady) << stLast.strHeads;
            /* the address as an independent ONVIF client gets it */
            if (access((NpmModules() + "/onvif/package.json").c_str(), R_OK) == 0) {
                bReady = false;
                TestProcess stNode({TestWhich("node"), TestSourceDir() + "/tests/ons/npm_onvif_uri.js", "127.0.0.1",
                                    std::to_string(u16Onvif), "admin", "123456"},
                                   pRoot->Dir(), {"NODE_PATH=" + NpmModules()});
                int s32Code = -1;
                ASSERT_TRUE(stNode.Wait(kTestProcessWaitMs, &s32Code));
                ASSERT_EQ(0, s32Code) << stNode.Stdout() << stNode.Stderr();
                const std::string strOut = stNode.Stdout();
                const size_t ulAt = strOut.find("\"uri\":\"");
                ASSERT_NE(std::string::npos, ulAt) << strOut;
                strUrl = strOut.substr(ulAt + 7, strOut.find('"', ulAt + 7) - ulAt - 7);
                ASSERT_EQ("rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c2/s0/live", strUrl) << strOut;
                bReady = true;
            }
        }
        std::unique_ptr<TestRoot> pRoot;
        std::unique_ptr<TestProcess> pCamera;
        std::unique_ptr<TestProcess> pProc;
        VmpClient stClient;
        uint16_t u16Sdk = 0;
        uint16_t u16Rtsp = 0;
        uint16_t u16CamPort = 0;
        uint16_t u16Onvif = 0;
        uint32_t u32LoginId = 0;
        std::string strUrl;
        bool bReady = false;
        std::unique_ptr<NvrLoginKeeper> pKeeper; /* last: goes first */
    };
    void SetUp() override
    {
        if (!s_pEnv || !s_pEnv->bReady)
            GTEST_SKIP() << "the recorder or its camera did not start";
    }
    std::string UrlWithLogin(const char *pszPwd = "123456") const
    {
        return "rtsp://admin:" + std::string(pszPwd) + "@127.0.0.1:" + std::to_string(s_pEnv->u16Rtsp) +
               "/unicast/c2/s0/live";
    }
    static std::unique_ptr<Env> s_pEnv;
    static void TalkToneReachesTheLineOutput(const Env &stEnv);
    static void TalkKeepsTheClientsChannels(const Env &stEnv);
    static void RecordingIsFoundByAnOnvifSearch(Env &stEnv, std::string *pstrToken, std::string *pstrReplay);
    static void RecordingIsDescribedToTheNpmClient(const Env &stEnv, const std::string &strToken,
                                                   const std::string &strReplay);
    static void RecordingIsPlayedFromItsReplayAddress(const Env &stEnv, const std::string &strReplay);
    static void RecordingIsCopiedWithItsFrameCount(const Env &stEnv, const std::string &strToken,
                                                   const std::string &strReplay);
    static void RecordingIsPlayedByGstreamerAtAClockRange(const Env &stEnv, const std::string &strToken,
                                                          const std::string &strReplay);
    static void ReplayOfNothingIsNotFound(const Env &stEnv, const std::string &strReplay);
    static void LongReplayWindow(const Env &stEnv, ReplayWindow *pst);
    static void ReplayOverTcpStartsAtTheAnnouncedKeyFrame(const Env &stEnv, const ReplayWindow &stWin);
    static void ReplayIsSeekedByFfmpeg(const Env &stEnv, const ReplayWindow &stWin);
    static void ReplayIsSeekedByGstreamer(const Env &stEnv, const ReplayWindow &stWin);
};
std::unique_ptr<RtspBinary::Env> RtspBinary::s_pEnv;

/* Talk: GStreamer's ONVIF back-channel client sends a u-law 1 kHz tone to
 * the recorder's own line (channel 0); the simulated line output writes
 * what it gets to line_out1.wav, where a Goertzel filter finds the tone;
 * the client hears the line input's 1500 Hz tone meanwhile. Part of the
 * one case below, ahead of its login lock (the cases run shuffled). */
void RtspBinary::TalkToneReachesTheLineOutput(const Env &stEnv)
{
    const std::string strTalk =
        "rtsp://admin:123456@127.0.0.1:" + std::to_string(stEnv.u16Rtsp) + "/unicast/c0/s0/live";
    stEnv.pRoot->WriteFile("/tmp/talk_sent.ulaw", "");
    const std::string strHeard = stEnv.pRoot->Path("/tmp/talk_heard.ulaw");
    const ProcRun st = Exec({TestBinary("tests/support/nvr_gst_talk_client"), strTalk, "150", "1000",
                             stEnv.pRoot->Path("/tmp/talk_sent.ulaw"), "", strHeard},
                            *stEnv.pRoot);
    EXPECT_EQ(0, st.s32Code) << st.strOut << st.strErr;
    EXPECT_NE(std::string::npos, st.strOut.find("pushed 150")) << st.strOut << st.strErr;
    std::vector<uint8_t> vecHeard;
    {
        std::ifstream in(strHeard, std::ios::binary);
        vecHeard.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_GE(vecHeard.size(), 1600u) << "the client heard " << vecHeard.size() << " bytes";
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecHeard.data(), vecHeard.size()), 1500));
    const std::string strWav = stEnv.pRoot->Path("/var/run/nvrsim/line_out1.wav");
    std::string strTone;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const ProcRun stTone = Exec({TestWhich("python3"), TestSourceDir() + "/tests/support/wav_tone.py", strWav, "1000"},
                                        *stEnv.pRoot);
            strTone = stTone.strOut + stTone.strErr;
            return stTone.s32Code == 0;
        },
        15000))
        << strTone;
    /* the talk ended with the client's TEARDOWN */
    EXPECT_TRUE(WaitUntil([&] { return NvrBinaryMt(*stEnv.pRoot, "ons rtsp-talk", kWaitMs).find("total:0") !=
                                       std::string::npos; },
                          15000));
}

/* Talk as a raw client sets it up: the audio track and the back channel
 * each on interleaved channels of the client's choosing (6-7 and 4-5, not
 * the board's 2-3), each answered with those very channels; after PLAY the
 * line input's 1500 Hz tone comes on channel 6 and nothing on channel 2,
 * and what the client sends back on channel 4 is what the line output
 * writes, byte for byte. Part of the one case below. */
void RtspBinary::TalkKeepsTheClientsChannels(const Env &stEnv)
{
    const std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(stEnv.u16Rtsp) + "/unicast/c0/s0/live";
    const std::string strRequire = "Require: www.onvif.org/ver20/backchannel\r\n";
    RtspWire stWire(stEnv.u16Rtsp);
    std::vector<RtspWire::Item> vecBefore;
    RtspWire::Item st = stWire.Ask("DESCRIBE", strUrl, strRequire + "Accept: application/sdp\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    st = stWire.Ask("SETUP", strUrl + "/audio", strRequire + "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n",
                    &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=6-7", st.Header("Transport"));
    const std::string strSession = "Session: " + st.Header("Session").substr(0, st.Header("Session").find(';')) + "\r\n";
    st = stWire.Ask("SETUP", strUrl + "/backchl",
                    strRequire + strSession + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=4-5", st.Header("Transport"));
    st = stWire.Ask("PLAY", strUrl, strSession, &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;

    std::string strHeard;
    std::string strSent;
    std::vector<unsigned> vecOther;
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(stWire.NextFrame(&st)) << "after " << i << " packets";
        if (st.u8Chl != 6) {
            vecOther.push_back(st.u8Chl);
            continue;
        }
        ASSERT_GT(st.strData.size(), 12u);
        strHeard += st.strData.substr(12);
        /* the client answers with what it heard, on its back channel */
        ASSERT_TRUE(stWire.SendFrame(4, st.strData));
        strSent += st.strData.substr(12);
    }
    EXPECT_TRUE(vecOther.empty()) << testing::PrintToString(vecOther);
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(reinterpret_cast<const uint8_t *>(strHeard.data()), strHeard.size()), 1500));
    std::vector<uint8_t> vecWav;
    const std::string strWav = stEnv.pRoot->Path("/var/run/nvrsim/line_out1.wav");
    EXPECT_TRUE(WaitUntil([&] { return MdReadUlawWav(strWav, &vecWav) && vecWav.size() >= strSent.size(); }, 15000))
        << vecWav.size() << " of " << strSent.size() << " bytes";
    EXPECT_EQ(strSent, std::string(vecWav.begin(), vecWav.end()));
    st = stWire.Ask("TEARDOWN", strUrl, strSession, &vecBefore);
    EXPECT_EQ(200, st.s32Status) << st.strData;
    EXPECT_TRUE(WaitUntil([&] { return NvrBinaryMt(*stEnv.pRoot, "ons rtsp-talk", kWaitMs).find("total:0") !=
                                       std::string::npos; },
                          15000));
}

/* Search: channel 2 records into the simulated store; an independent
 * client (raw envelopes, WS-Security digest by python3) finds the
 * recording with FindRecordings and GetRecordingSearchResults, and its
 * replay address matches the result's. Part of the one case below. */
void RtspBinary::RecordingIsFoundByAnOnvifSearch(Env &stEnv, std::string *pstrToken, std::string *pstrReplay)
{
    EXPECT_NE(std::string::npos, NvrBinaryMt(*stEnv.pRoot, "stor plan 2 0 1", kWaitMs).find(": 0"));
    VMP_RECORD_STREAM_STATUS_S stSum{};
    ASSERT_TRUE(WaitUntil(
        [&] { return StorBinSummary(stEnv.stClient, stEnv.u32LoginId, 2, &stSum) && stSum.u8Recording == 1; },
        30000))
        << "reason " << unsigned{stSum.u8Reason} << NvrBinaryMt(*stEnv.pRoot, "stor status 2", kWaitMs)
        << NvrBinaryMt(*stEnv.pRoot, "oag_ctrl rtspclient", kWaitMs)
        << NvrBinaryMt(*stEnv.pRoot, "oag_ctrl sdstreams", kWaitMs) << NvrBinaryMt(*stEnv.pRoot, "media media in", kWaitMs);
    const std::string strAddrHead = "rtsp://127.0.0.1:" + std::to_string(stEnv.u16Rtsp) + "/c2/b";
    std::string strOut;
    const bool bFound = WaitUntil(
        [&] {
            const ProcRun st = Exec({TestWhich("python3"), TestSourceDir() + "/tests/ons/onvif_search.py", "127.0.0.1",
                                     std::to_string(stEnv.u16Onvif), "admin", "123456", "00200"},
                                    *stEnv.pRoot);
            strOut = st.strOut + st.strErr;
            return st.s32Code == 0 && strOut.find("replay ") != std::string::npos;
        },
        60000);
    ASSERT_TRUE(bFound) << strOut;
    /* "C2/B<begin>/E<end> rtsp://127.0.0.1:<port>/c2/b<begin>/e<end>/replay/", then the replay address */
    std::istringstream stIn(strOut);
    std::string strToken;
    std::string strAddr;
    stIn >> strToken >> strAddr;
    unsigned uBegin = 0;
    unsigned uEnd = 0;
    ASSERT_EQ(2, sscanf(strToken.c_str(), "C2/B%u/E%u", &uBegin, &uEnd)) << strOut;
    EXPECT_LE(uBegin, uEnd);
    const std::string strWant = strAddrHead + std::to_string(uBegin) + "/e" + std::to_string(uEnd) + "/replay/";
    EXPECT_EQ(strWant, strAddr) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("replay " + strWant)) << strOut;
    *pstrToken = strToken;
    *pstrReplay = strAddr;
}

/* The same recording as the npm ONVIF client reads it: the summary counts
 * it, its information names it, and its replay address is the search's. */
void RtspBinary::RecordingIsDescribedToTheNpmClient(const Env &stEnv, const std::string &strToken,
                                                    const std::string &strReplay)
{
    TestProcess stNode({TestWhich("node"), TestSourceDir() + "/tests/ons/npm_onvif_replay.js", "127.0.0.1",
                        std::to_string(stEnv.u16Onvif), "admin", "123456", strToken},
                       stEnv.pRoot->Dir(), {"NODE_PATH=" + NpmModules()});
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(kTestProcessWaitMs, &s32Code));
    const std::string strOut = stNode.Stdout();
    ASSERT_EQ(0, s32Code) << strOut << stNode.Stderr();
    EXPECT_NE(std::string::npos, strOut.find("\"numberRecordings\":1")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"recordingToken\":\"" + strToken + "\"")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"uri\":\"" + strReplay + "\"")) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find("\"earliest\":null")) << strOut;
}

/* Playback: ffprobe logs in with Digest on the replay address the search
 * gave and decodes the recording over TCP and UDP; the playback sessions
 * end with their connections. Part of the one case below. */
void RtspBinary::RecordingIsPlayedFromItsReplayAddress(const Env &stEnv, const std::string &strReplay)
{
    ASSERT_EQ(0u, strReplay.find("rtsp://")) << strReplay;
    const std::string strUrl = "rtsp://admin:123456@" + strReplay.substr(7);
    for (const char *pszTransport : {"tcp", "udp"}) {
        SCOPED_TRACE(pszTransport);
        const ProcRun st = Exec({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", pszTransport, "-i", strUrl,
                                 "-select_streams", "v", "-show_entries", "stream=codec_name:frame=width,height",
                                 "-of", "csv=p=0", "-read_intervals", "%+#8"},
                                *stEnv.pRoot);
        EXPECT_EQ(0, st.s32Code) << st.strErr;
        EXPECT_GE(Count(st.strOut, "160,120"), 4u) << st.strOut << st.strErr;
        EXPECT_NE(std::string::npos, st.strOut.find("h264")) << st.strOut;
    }
    EXPECT_TRUE(WaitUntil([&] { return NvrBinaryMt(*stEnv.pRoot, "ons rtsp-vod", kWaitMs).find("total:0") !=
                                       std::string::npos; },
                          15000));
}

/* The play states of "vod"'s sessions (its dump's PlayStat column). */
std::vector<unsigned> VodPlayStats(const TestRoot &stRoot)
{
    std::vector<unsigned> vec;
    std::stringstream ss(NvrBinaryMt(stRoot, "vod status 0", kWaitMs));
    for (std::string strLine; std::getline(ss, strLine);) {
        unsigned au[9] = {};
        if (sscanf(strLine.c_str(), "%u %u %u %u %u %u %u %u %u", &au[0], &au[1], &au[2], &au[3], &au[4], &au[5],
                   &au[6], &au[7], &au[8]) == 9)
            vec.push_back(au[8]);
    }
    return vec;
}

/* One frame the store indexed: its recorded time (ms since 1970) and
 * whether it is a key frame. */
struct StoredFrame {
    int64_t s64Ms;
    bool bKey;
    bool operator<(const StoredFrame &st) const { return s64Ms < st.s64Ms; }
};

/* The frames the store indexed for channel 2 in the seconds [uBegin,
 * uEnd] (the simulated store's per-frame index beside each segment), in
 * order; the segments read in *pstrFiles. */
std::vector<StoredFrame> StoredFrames(const TestRoot &stRoot, uint32_t uBegin, uint32_t uEnd, std::string *pstrFiles)
{
    std::vector<StoredFrame> vec;
    for (uint32_t u32Slot = 0; u32Slot < 4; u32Slot++) {
        const std::string strDir = StorBinDiskDir(stRoot.Dir(), u32Slot);
        for (const StorBinFile &st : StorBinFiles(strDir)) {
            StorBinName stName;
            if (!StorBinParseName(st.strName, &stName) || stName.u32Chl != 2 || stName.cCopy != 'n')
                continue;
            *pstrFiles += st.strName + " ";
            const std::string strIdx = strDir + "/" + st.strName.substr(0, st.strName.size() - 3) + ".idx";
            for (const StorBinIdxRec &stRec : StorBinReadIdx(strIdx))
                if (stRec.u32Sec >= uBegin && stRec.u32Sec <= uEnd)
                    vec.push_back({static_cast<int64_t>(stRec.u32Sec) * 1000 + stRec.u32Ms, stRec.bKey});
        }
    }
    std::sort(vec.begin(), vec.end());
    return vec;
}

/* Their times only. */
std::vector<int64_t> StoredFrameTimes(const TestRoot &stRoot, uint32_t uBegin, uint32_t uEnd, std::string *pstrFiles)
{
    std::vector<int64_t> vec;
    for (const StoredFrame &st : StoredFrames(stRoot, uBegin, uEnd, pstrFiles))
        vec.push_back(st.s64Ms);
    return vec;
}

/* ffmpeg copies the recording's range from its replay address (the
 * session ends the stream at the range's end with an RTCP BYE, at which
 * ffmpeg ends). The copy is held against the store's own frame index of
 * those seconds, not against the platform clock, which runs 6 times
 * faster here (a recorded second holds about 25 / 6 of the camera's
 * frames): lined up at the range's last frame, every copied frame is a
 * recorded one at its recorded time (within 2 ms of rounding), and every
 * recorded frame from the first copied one to the end is there, so a
 * stream that loses, repeats, reorders or mistimes frames, or stops short,
 * fails. The PLAY's answer comes before its first frame, so none is
 * skipped at the start either. */
void RtspBinary::RecordingIsCopiedWithItsFrameCount(const Env &stEnv, const std::string &strToken,
                                                    const std::string &strReplay)
{
    unsigned uBegin = 0;
    unsigned uEnd = 0;
    ASSERT_EQ(2, sscanf(strToken.c_str(), "C2/B%u/E%u", &uBegin, &uEnd)) << strToken;
    const std::string strUrl = "rtsp://admin:123456@" + strReplay.substr(7);
    const std::string strOut = stEnv.pRoot->Dir() + "/copy.mkv";
    /* The range ends at the search's "now", and the replay sends what is
     * stored when it is set up: the copy starts once the store's index
     * has passed the range's end (a loaded machine's writer and the
     * muxer's buffer hold the newest seconds back). */
    std::string strSeen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            strSeen.clear();
            return !StoredFrames(*stEnv.pRoot, uEnd + 1, UINT32_MAX, &strSeen).empty();
        },
        kTestWaitMs))
        << "nothing stored after " << uEnd << ": " << strSeen;
    const ProcRun stCopy = Exec({TestWhich("ffmpeg"), "-nostdin", "-v", "error", "-y", "-rtsp_transport", "tcp",
                                 "-i", strUrl, "-map", "0:v", "-c", "copy", strOut},
                                *stEnv.pRoot);
    const ProcRun stProbe = Exec({TestWhich("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                                  "stream=codec_name,width,height:packet=pts_time", "-of", "csv=p=0", strOut},
                                 *stEnv.pRoot);
    ASSERT_EQ(0, stProbe.s32Code) << stProbe.strErr << stCopy.strErr;
    std::vector<int64_t> vecCopy;
    std::string strStream;
    std::stringstream ss(stProbe.strOut);
    for (std::string strLine; std::getline(ss, strLine);) {
        char *pcEnd = nullptr;
        const double d = strtod(strLine.c_str(), &pcEnd);
        if (pcEnd != strLine.c_str() && *pcEnd == '\0')
            vecCopy.push_back(llround(d * 1000));
        else if (!strLine.empty())
            strStream = strLine;
    }
    EXPECT_EQ("h264,160,120", strStream) << stProbe.strOut.substr(0, 300);
    std::string strFiles;
    const std::vector<int64_t> vecStored = StoredFrameTimes(*stEnv.pRoot, uBegin, uEnd, &strFiles);
    /* some 25 / 6 frames a recorded second */
    ASSERT_GE(vecStored.size(), (uEnd - uBegin) * 3u) << strFiles;
    ASSERT_FALSE(vecCopy.empty()) << stCopy.strErr;
    std::sort(vecCopy.begin(), vecCopy.end());
    /* From the end back: each copied frame is the recorded one before the
     * last matched; the first copied frame is only held to lie between
     * its recorded time and the next (its stamp in the copy follows
     * ffmpeg's start handling). */
    const int64_t s64Shift = vecStored.back() - vecCopy.back();
    int64_t s64Stored = static_cast<int64_t>(vecStored.size()) - 1;
    size_t ulOff = 0;
    for (size_t i = vecCopy.size(); i-- > 0; s64Stored--) {
        const int64_t s64At = vecCopy[i] + s64Shift;
        if (s64Stored < 0) {
            ulOff++;
            continue;
        }
        const int64_t s64Want = vecStored[static_cast<size_t>(s64Stored)];
        const bool bFirst = i == 0 && s64Stored + 1 < static_cast<int64_t>(vecStored.size());
        const int64_t s64Last = bFirst ? vecStored[static_cast<size_t>(s64Stored) + 1] : s64Want;
        ulOff += s64At < s64Want - 2 || s64At > s64Last + 2 ? 1 : 0;
    }
    const size_t ulSkipped = static_cast<size_t>(s64Stored + 1);
    std::string strBoth;
    for (size_t i = 0; i < vecCopy.size(); i++)
        strBoth += std::to_string(vecCopy[i] + s64Shift - vecStored[0]) + " ";
    EXPECT_EQ(0u, ulOff) << "copied frames off their recorded times: " << strToken << " " << strFiles
                         << stCopy.strErr << "\n" << strBoth;
    EXPECT_EQ(0u, ulSkipped) << vecStored.size() << " recorded, " << vecCopy.size() << " copied";
}

/* GStreamer's ONVIF client: rtspsrc's first PLAY without a seek names
 * the earliest time counted from 1900 ("clock=19000101T000000Z-") and
 * plays from the recording's start; with a seek to the recording's clock
 * range at rate 2 it plays at Scale 2 (code 22 in "vod") and pauses
 * (code 100), then ends the session. */
void RtspBinary::RecordingIsPlayedByGstreamerAtAClockRange(const Env &stEnv, const std::string &strToken,
                                                           const std::string &strReplay)
{
    unsigned uBegin = 0;
    unsigned uEnd = 0;
    ASSERT_EQ(2, sscanf(strToken.c_str(), "C2/B%u/E%u", &uBegin, &uEnd)) << strToken;
    const std::string strUrl = "rtsp://admin:123456@" + strReplay.substr(7);
    {
        SCOPED_TRACE("gst-launch");
        const ProcRun st = Exec({TestWhich("gst-launch-1.0"), "rtspsrc", "location=" + strUrl, "onvif-mode=true",
                                 "protocols=tcp", "!", "rtph264depay", "!", "h264parse", "!", "fakesink",
                                 "num-buffers=20"},
                                *stEnv.pRoot);
        EXPECT_NE(std::string::npos, st.strOut.find("Got EOS from element \"pipeline0\"")) << st.strOut << st.strErr;
        EXPECT_TRUE(st.s32Code == 0 || OnlyACancelledPause(st)) << st.s32Code << "\n" << st.strOut << st.strErr;
    }
    SCOPED_TRACE("seek, rate, pause");
    TestProcess stGst({TestBinary("tests/support/nvr_gst_replay_client"), strUrl, std::to_string(uBegin),
                       std::to_string(uEnd), "2", "10"},
                      stEnv.pRoot->Dir());
    ASSERT_TRUE(stGst.WaitFor([&] { return stGst.Stdout().find("played ") != std::string::npos; }, 60000))
        << stGst.Stdout() << stGst.Stderr();
    EXPECT_EQ(std::vector<unsigned>{22}, VodPlayStats(*stEnv.pRoot));
    ASSERT_EQ(0, kill(stGst.Pid(), SIGUSR1));
    ASSERT_TRUE(stGst.WaitFor([&] { return stGst.Stdout().find("paused") != std::string::npos; }, 30000))
        << stGst.Stdout() << stGst.Stderr();
    std::vector<unsigned> vecStat;
    EXPECT_TRUE(WaitUntil([&] { return (vecStat = VodPlayStats(*stEnv.pRoot)) == std::vector<unsigned>{100}; },
                          15000))
        << (vecStat.empty() ? 0 : vecStat[0]);
    ASSERT_EQ(0, kill(stGst.Pid(), SIGUSR1));
    int s32Code = -1;
    EXPECT_TRUE(stGst.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stGst.Stdout() << stGst.Stderr();
    EXPECT_TRUE(WaitUntil([&] { return NvrBinaryMt(*stEnv.pRoot, "ons rtsp-vod", kWaitMs).find("total:0") !=
                                       std::string::npos; },
                          15000));
}

/* The error lines of a log text after its first ulFrom bytes; with
 * pszSource, only those of source files whose names begin with it. */
std::string ErrorsAfter(const std::string &strLog, size_t ulFrom, const char *pszSource = nullptr)
{
    std::istringstream iss(strLog.size() > ulFrom ? strLog.substr(ulFrom) : "");
    std::string strOut;
    for (std::string strLine; std::getline(iss, strLine);) {
        const bool bSource = pszSource == nullptr || strLine.find(std::string("[") + pszSource) != std::string::npos;
        if (bSource && strLine.find(" ERROR ") != std::string::npos)
            strOut += strLine + "\n";
    }
    return strOut;
}

/* A replay of nothing as real clients ask for it: ffprobe's DESCRIBE of a
 * window before any recording of channel 2, which records, and of channel
 * 3, which records nothing, ends with its 404; libcurl's SETUP of either
 * address without a DESCRIBE (a client that has the address from a
 * search or an earlier connection) is answered 404 too and leaves no
 * session. Neither the RTSP server nor the playback module logs an error
 * for any. The recording's own address, set up as plainly, plays; a PLAY
 * Range beyond its end is the client's (457). Part of the one case
 * below. */
void RtspBinary::ReplayOfNothingIsNotFound(const Env &stEnv, const std::string &strReplay)
{
    const std::string strHost = "127.0.0.1:" + std::to_string(stEnv.u16Rtsp);
    const size_t ulOag = stEnv.pRoot->ReadFile("/var/log/oag.log").size();
    const size_t ulCore = stEnv.pRoot->ReadFile("/var/log/core.log").size();
    for (const char *pszPath : {"/c2/b1000/e5000/replay/", "/c3/b1000/e5000/replay/"}) {
        SCOPED_TRACE(pszPath);
        const ProcRun st = Exec({TestWhich("ffprobe"), "-v", "error", "-i", "rtsp://admin:123456@" + strHost + pszPath},
                                *stEnv.pRoot);
        EXPECT_NE(0, st.s32Code);
        EXPECT_NE(std::string::npos, st.strErr.find("404")) << st.strErr;
        const CurlRtsp stSetup = Rtsp("rtsp://" + strHost + pszPath + "video", CURL_RTSPREQ_SETUP, "admin:123456", {},
                                      nullptr, nullptr, "RTP/AVP/TCP;unicast;interleaved=0-1");
        EXPECT_EQ((std::vector<int>{401, 404}), Statuses(stSetup.strHeads)) << stSetup.strHeads;
        EXPECT_EQ(std::string::npos, stSetup.strHeads.find("Session:")) << stSetup.strHeads;
    }
    EXPECT_NE(std::string::npos, NvrBinaryMt(*stEnv.pRoot, "ons rtsp-vod", kWaitMs).find("total:0"));
    EXPECT_EQ("", ErrorsAfter(stEnv.pRoot->ReadFile("/var/log/core.log"), ulCore));
    if (!strReplay.empty()) {
        RtspWire stWire(stEnv.u16Rtsp);
        std::vector<RtspWire::Item> vecBefore;
        RtspWire::Item stAns =
            stWire.Ask("SETUP", strReplay + "video", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &vecBefore);
        ASSERT_EQ(200, stAns.s32Status) << stAns.strData;
        const std::string strNum = stAns.Header("Session").substr(0, stAns.Header("Session").find(';'));
        const std::string strSession = "Session: " + strNum + "\r\n";
        EXPECT_EQ(457, stWire.Ask("PLAY", strReplay, strSession + "Range: npt=100000000-\r\n", &vecBefore).s32Status);
        EXPECT_EQ(200, stWire.Ask("TEARDOWN", strReplay, strSession, &vecBefore).s32Status);
    }
    EXPECT_EQ("", ErrorsAfter(stEnv.pRoot->ReadFile("/var/log/oag.log"), ulOag, "ons_"));
}

/* ---- Seeking in a replay ---- */

void RtspBinary::LongReplayWindow(const Env &stEnv, ReplayWindow *pst)
{
    std::string strOut;
    unsigned uBegin = 0;
    unsigned uEnd = 0;
    const bool bLong = WaitUntil(
        [&] {
            const ProcRun st = Exec({TestWhich("python3"), TestSourceDir() + "/tests/ons/onvif_search.py", "127.0.0.1",
                                     std::to_string(stEnv.u16Onvif), "admin", "123456", "00200"},
                                    *stEnv.pRoot);
            strOut = st.strOut + st.strErr;
            return st.s32Code == 0 && sscanf(strOut.c_str(), "C2/B%u/E%u", &uBegin, &uEnd) == 2 && uEnd >= uBegin + 30;
        },
        60000);
    ASSERT_TRUE(bLong) << strOut;
    pst->u32Begin = uEnd - 24;
    pst->u32End = uEnd - 4;
    pst->strUrl = "rtsp://127.0.0.1:" + std::to_string(stEnv.u16Rtsp) + "/c2/b" + std::to_string(pst->u32Begin) + "/e" +
                  std::to_string(pst->u32End) + "/replay/";
}

/* The frames as a failure shows them: ms from the begin, K for a key frame. */
std::string RecordedText(const std::vector<StoredFrame> &vec, uint32_t u32Begin)
{
    std::string str;
    for (const StoredFrame &st : vec)
        str += std::to_string(st.s64Ms - u32Begin * 1000ll) + (st.bKey ? "K " : " ");
    return str;
}

/* The RTP time of a recorded moment (90 kHz of the recording time). */
uint32_t RtpTimeOfMs(int64_t s64Ms)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(s64Ms) * 90);
}

/* The key frame a play from second u32Sec starts at: the newest at or
 * before it (the task plays the whole recording; the address's begin and
 * end only frame the npt ranges), else the first after it. Index into vec. */
size_t KeyFrameAt(const std::vector<StoredFrame> &vec, uint32_t u32Sec)
{
    size_t ulAt = vec.size();
    for (size_t i = 0; i < vec.size(); i++) {
        if (!vec[i].bKey)
            continue;
        if (vec[i].s64Ms > static_cast<int64_t>(u32Sec) * 1000 && ulAt != vec.size())
            break;
        ulAt = i;
        if (vec[i].s64Ms > static_cast<int64_t>(u32Sec) * 1000)
            break;
    }
    return ulAt;
}

/* The RTP times of the frames (packets of one time stamp) in order. */
std::vector<uint32_t> FrameTimes(const std::vector<RtspWire::Rtp> &vec)
{
    std::vector<uint32_t> vecTs;
    for (const RtspWire::Rtp &st : vec)
        if (vecTs.empty() || vecTs.back() != st.u32Ts)
            vecTs.push_back(st.u32Ts);
    return vecTs;
}

/* Sequence numbers that do not follow their packet before. */
size_t SeqGaps(const std::vector<RtspWire::Rtp> &vec, uint16_t u16Before)
{
    size_t ulGaps = 0;
    for (const RtspWire::Rtp &st : vec) {
        ulGaps += st.u16Seq != static_cast<uint16_t>(u16Before + 1) ? 1 : 0;
        u16Before = st.u16Seq;
    }
    return ulGaps;
}

/* What a PLAY's answer must say: the Range of the key frame the media
 * starts at from npt 0 (s64ZeroMs) to the window's end (through its last
 * second), and the RTP-Info of its first packet on the track. */
void CheckPlayAnswer(const RtspWire::Item &st, const ReplayWindow &stWin, const std::string &strTrack, int64_t s64KeyMs,
                     int64_t s64ZeroMs, unsigned *puSeq)
{
    auto Npt = [](int64_t s64Ms, bool bWhole) {
        char sz[32];
        if (bWhole && s64Ms % 1000 == 0)
            snprintf(sz, sizeof(sz), "%lld", static_cast<long long>(s64Ms / 1000));
        else
            snprintf(sz, sizeof(sz), "%lld.%03lld", static_cast<long long>(s64Ms / 1000),
                     static_cast<long long>(s64Ms % 1000));
        return std::string(sz);
    };
    const std::string strRange = "npt=" + Npt(std::max<int64_t>(s64KeyMs - s64ZeroMs, 0), false) + "-" +
                                 Npt((stWin.u32End + 1) * 1000ll - s64ZeroMs, true);
    EXPECT_EQ(strRange, st.Header("Range")) << st.strData;
    unsigned uRtpTime = 0;
    char szUrl[512] = {};
    ASSERT_EQ(3, sscanf(st.Header("RTP-Info").c_str(), "url=%511[^;];seq=%u;rtptime=%u", szUrl, puSeq, &uRtpTime))
        << st.strData;
    EXPECT_EQ(strTrack, szUrl);
    EXPECT_EQ(RtpTimeOfMs(s64KeyMs), uRtpTime);
}

/* npt 0 of a session whose first PLAY starts at the key frame K0: the
 * address's begin, or K0 when that lies before it. */
int64_t NptZero(const std::vector<StoredFrame> &vecRec, size_t ulKey0, const ReplayWindow &stWin)
{
    return std::min<int64_t>(vecRec[ulKey0].s64Ms, stWin.u32Begin * 1000ll);
}

/* The recorded frames from index ulFrom on, as RTP times, up to the
 * window's end (or u32Count of them). */
std::vector<uint32_t> WantedTimes(const std::vector<StoredFrame> &vecRec, size_t ulFrom, uint32_t u32End,
                                  size_t ulCount = SIZE_MAX)
{
    std::vector<uint32_t> vec;
    for (size_t i = ulFrom; i < vecRec.size() && vecRec[i].s64Ms / 1000 <= u32End && vec.size() < ulCount; i++)
        vec.push_back(RtpTimeOfMs(vecRec[i].s64Ms));
    return vec;
}

/* A player over TCP sees each answer first, then the media it announces:
 * after a PLAY's answer the first frame is the key frame its Range names
 * (the window's first, then the newest at or before the seek), numbered
 * and timed as its RTP-Info says, and every recorded frame from it follows;
 * nothing comes between a PAUSE's answer and the next PLAY's; the
 * window's end is told by an RTCP BYE. Part of the one case below. */
void RtspBinary::ReplayOverTcpStartsAtTheAnnouncedKeyFrame(const Env &stEnv, const ReplayWindow &stWin)
{
    std::string strFiles;
    const std::vector<StoredFrame> vecRec = StoredFrames(*stEnv.pRoot, stWin.u32Begin - 60, stWin.u32End, &strFiles);
    ASSERT_GE(vecRec.size(), 60u) << strFiles;
    RtspWire stWire(stEnv.u16Rtsp);
    std::vector<RtspWire::Item> vecBefore;
    RtspWire::Item st = stWire.Ask("DESCRIBE", stWin.strUrl, "Accept: application/sdp\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    const std::string strTrack = stWin.strUrl + "video";
    st = stWire.Ask("SETUP", strTrack, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    const std::string strSession = st.Header("Session").substr(0, st.Header("Session").find(';'));
    const std::string strSessionHdr = "Session: " + strSession + "\r\n";

    /* from the begin, paused after some 4 s */
    const size_t ulKey0 = KeyFrameAt(vecRec, stWin.u32Begin);
    ASSERT_LT(ulKey0, vecRec.size());
    st = stWire.Ask("PLAY", stWin.strUrl, strSessionHdr + "Range: npt=0.000-\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    EXPECT_EQ(0u, vecBefore.size()); /* no media ahead of the answer */
    unsigned uSeq = 0;
    const int64_t s64ZeroMs = NptZero(vecRec, ulKey0, stWin);
    ASSERT_NO_FATAL_FAILURE(CheckPlayAnswer(st, stWin, strTrack, vecRec[ulKey0].s64Ms, s64ZeroMs, &uSeq))
        << strFiles << "\n" << RecordedText(vecRec, stWin.u32Begin);
    std::vector<RtspWire::Rtp> vecRtp;
    ASSERT_TRUE(stWire.UntilTs(RtpTimeOfMs((stWin.u32Begin + 4) * 1000ll), &vecRtp));
    st = stWire.Ask("PAUSE", stWin.strUrl, strSessionHdr, &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    for (const RtspWire::Item &stFrame : vecBefore)
        if (stFrame.u8Chl == 0)
            vecRtp.push_back(RtspWire::RtpOf(stFrame.strData));
    ASSERT_FALSE(vecRtp.empty());
    EXPECT_EQ(uSeq, vecRtp[0].u16Seq);
    EXPECT_TRUE(vecRtp[0].bKey);
    EXPECT_EQ(0u, SeqGaps(vecRtp, static_cast<uint16_t>(uSeq - 1)));
    std::vector<uint32_t> vecGot = FrameTimes(vecRtp);
    EXPECT_EQ(WantedTimes(vecRec, ulKey0, stWin.u32End, vecGot.size()), vecGot) << strFiles;
    const uint16_t u16Last = vecRtp.back().u16Seq;
    std::vector<unsigned> vecStat;
    EXPECT_TRUE(WaitUntil([&] { return (vecStat = VodPlayStats(*stEnv.pRoot)) == std::vector<unsigned>{100}; }, 15000));

    /* a seek to 8 s (from npt 0, in its second), played to the window's end */
    const size_t ulKey8 = KeyFrameAt(vecRec, static_cast<uint32_t>(s64ZeroMs / 1000) + 8);
    ASSERT_LT(ulKey8, vecRec.size());
    vecBefore.clear();
    st = stWire.Ask("PLAY", stWin.strUrl, strSessionHdr + "Range: npt=8.000-\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    EXPECT_EQ(0u, vecBefore.size()); /* nothing after the PAUSE's answer, nothing ahead of this one */
    ASSERT_NO_FATAL_FAILURE(CheckPlayAnswer(st, stWin, strTrack, vecRec[ulKey8].s64Ms, s64ZeroMs, &uSeq));
    EXPECT_EQ(static_cast<uint16_t>(u16Last + 1), uSeq); /* one run of numbers across the seek */
    vecRtp.clear();
    EXPECT_TRUE(stWire.UntilBye(&vecRtp));
    ASSERT_FALSE(vecRtp.empty());
    EXPECT_EQ(uSeq, vecRtp[0].u16Seq);
    EXPECT_TRUE(vecRtp[0].bKey);
    EXPECT_EQ(0u, SeqGaps(vecRtp, static_cast<uint16_t>(uSeq - 1)));
    EXPECT_EQ(WantedTimes(vecRec, ulKey8, stWin.u32End), FrameTimes(vecRtp)) << strFiles;
    st = stWire.Ask("TEARDOWN", stWin.strUrl, strSessionHdr, &vecBefore);
    EXPECT_EQ(200, st.s32Status) << st.strData;
}

/* The packets of a file as ffprobe reads them: time (ms) and key flag. */
std::vector<StoredFrame> ProbedPackets(const TestRoot &stRoot, const std::string &strFile, std::string *pstrOut)
{
    const ProcRun st = Exec({TestWhich("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts_time,flags", "-of", "csv=p=0", strFile},
                            stRoot);
    *pstrOut = st.strOut.substr(0, 3000) + st.strErr;
    std::vector<StoredFrame> vec;
    std::stringstream ss(st.strOut);
    for (std::string strLine; std::getline(ss, strLine);) {
        char *pcEnd = nullptr;
        const double d = strtod(strLine.c_str(), &pcEnd);
        if (pcEnd != strLine.c_str() && *pcEnd == ',')
            vec.push_back({llround(d * 1000), pcEnd[1] == 'K'});
    }
    return vec;
}

/* ffmpeg seeking in a replay as its users do ("-ss 8" ahead of "-i": it
 * plays, pauses and plays from 8 s after the stream's start, which the
 * first PLAY's Range gave): it ends by itself at the window's end (the
 * BYE); the copy opens with a key frame at or before the asked time and
 * holds every recorded frame from the asked time to the end at its
 * recorded time (so its duration is the window's rest and one key-frame
 * interval at most, and no time stamp steps back). What ffmpeg does with
 * the frames between that key frame and its asked time (it squeezes or
 * drops them) is its own. Part of the one case below. */
void RtspBinary::ReplayIsSeekedByFfmpeg(const Env &stEnv, const ReplayWindow &stWin)
{
    std::string strFiles;
    const std::vector<StoredFrame> vecRec = StoredFrames(*stEnv.pRoot, stWin.u32Begin - 60, stWin.u32End, &strFiles);
    ASSERT_GE(vecRec.size(), 60u) << strFiles;
    const std::string strUrl = "rtsp://admin:123456@" + stWin.strUrl.substr(7);
    const std::string strOut = stEnv.pRoot->Dir() + "/seek.ts";
    const ProcRun stCopy = Exec({TestWhich("ffmpeg"), "-nostdin", "-v", "error", "-y", "-rtsp_transport", "tcp", "-ss",
                                 "8", "-i", strUrl, "-c", "copy", strOut},
                                *stEnv.pRoot);
    ASSERT_EQ(0, stCopy.s32Code) << stCopy.strErr;
    std::string strProbe;
    const std::vector<StoredFrame> vecCopy = ProbedPackets(*stEnv.pRoot, strOut, &strProbe);
    ASSERT_GE(vecCopy.size(), 20u) << strProbe << stCopy.strErr;
    for (size_t i = 1; i < vecCopy.size(); i++)
        ASSERT_GE(vecCopy[i].s64Ms, vecCopy[i - 1].s64Ms) << i << "\n" << strProbe;
    EXPECT_TRUE(vecCopy[0].bKey);
    /* the asked time: 8 s after the start ffmpeg took from the first
     * PLAY, which is npt 0 or (ffmpeg reads the start from the second
     * packet of a play) the frame after the first key frame */
    const size_t ulKey0 = KeyFrameAt(vecRec, stWin.u32Begin);
    ASSERT_LT(ulKey0 + 1, vecRec.size());
    const int64_t s64ZeroMs = NptZero(vecRec, ulKey0, stWin);
    const int64_t s64AskedMs = vecRec[ulKey0 + 1].s64Ms + 8000;
    /* lined up at the last frame, the frames from the asked time on are
     * the copy's last ones, each at its recorded time */
    std::vector<int64_t> vecWant;
    for (const StoredFrame &st : vecRec)
        if (st.s64Ms >= s64AskedMs)
            vecWant.push_back(st.s64Ms - vecRec.back().s64Ms);
    ASSERT_FALSE(vecWant.empty());
    ASSERT_LE(vecWant.size(), vecCopy.size()) << strProbe << "\n" << RecordedText(vecRec, stWin.u32Begin);
    const size_t ulKeyAsked = KeyFrameAt(vecRec, static_cast<uint32_t>(s64ZeroMs / 1000) + 8);
    EXPECT_LE(vecCopy.size(), vecRec.size() - ulKeyAsked) << strProbe;
    const size_t ulTail = vecCopy.size() - vecWant.size();
    for (size_t i = 0; i < vecWant.size(); i++)
        EXPECT_NEAR(static_cast<double>(vecWant[i]), static_cast<double>(vecCopy[ulTail + i].s64Ms - vecCopy.back().s64Ms),
                    2.0)
            << i << "\n" << strProbe;
}

/* GStreamer's player seeking in a replay (a flushing seek to 8 s: PAUSE,
 * then PLAY with the new Range): its stream time starts at 0 with the
 * first key frame, goes on after the seek from the key frame at or before
 * 8 s at that frame's own npt, and every recorded frame from there comes,
 * each at its npt, up to the end of the stream (the window's end). Part of
 * the one case below. */
void RtspBinary::ReplayIsSeekedByGstreamer(const Env &stEnv, const ReplayWindow &stWin)
{
    std::string strFiles;
    const std::vector<StoredFrame> vecRec = StoredFrames(*stEnv.pRoot, stWin.u32Begin - 60, stWin.u32End, &strFiles);
    const size_t ulKey0 = KeyFrameAt(vecRec, stWin.u32Begin);
    ASSERT_LT(ulKey0, vecRec.size()) << strFiles;
    const int64_t s64ZeroMs = NptZero(vecRec, ulKey0, stWin);
    const size_t ulKey8 = KeyFrameAt(vecRec, static_cast<uint32_t>(s64ZeroMs / 1000) + 8);
    ASSERT_LT(ulKey8, vecRec.size()) << strFiles;
    const std::string strUrl = "rtsp://admin:123456@" + stWin.strUrl.substr(7);
    const ProcRun st = Exec({TestBinary("tests/support/nvr_gst_replay_client"), strUrl, "seek", "8"}, *stEnv.pRoot);
    ASSERT_EQ(0, st.s32Code) << st.strOut << st.strErr;
    double dStart = -1;
    double dSeeked = -1;
    double dLast = -1;
    unsigned uAfter = 0;
    const size_t ulStart = st.strOut.find("start ");
    const size_t ulSeeked = st.strOut.find("seeked ");
    const size_t ulEos = st.strOut.find("eos ");
    ASSERT_TRUE(ulStart != std::string::npos && ulSeeked != std::string::npos && ulEos != std::string::npos) << st.strOut;
    ASSERT_EQ(1, sscanf(st.strOut.c_str() + ulStart, "start %lf", &dStart));
    ASSERT_EQ(1, sscanf(st.strOut.c_str() + ulSeeked, "seeked %lf", &dSeeked));
    ASSERT_EQ(2, sscanf(st.strOut.c_str() + ulEos, "eos %u %lf", &uAfter, &dLast));
    const double dZero = static_cast<double>(s64ZeroMs) / 1000.0;
    EXPECT_NEAR(vecRec[ulKey0].s64Ms / 1000.0 - dZero, dStart, 0.002) << st.strOut;
    EXPECT_NEAR(vecRec[ulKey8].s64Ms / 1000.0 - dZero, dSeeked, 0.002) << st.strOut;
    EXPECT_EQ(WantedTimes(vecRec, ulKey8, stWin.u32End).size(), uAfter) << st.strOut;
    EXPECT_NEAR(vecRec.back().s64Ms / 1000.0 - dZero, dLast, 0.002) << st.strOut;
}

/* One case: the wrong-password lock at its end must come after the
 * clients that log in. */
TEST_F(RtspBinary, IndependentClientsLogInDecodeAndMeetTheLoginRules)
{
    {
        SCOPED_TRACE("talk");
        TalkToneReachesTheLineOutput(*s_pEnv);
        SCOPED_TRACE("talk on the client's channels");
        TalkKeepsTheClientsChannels(*s_pEnv);
    }
    {
        SCOPED_TRACE("search");
        std::string strToken;
        std::string strReplay;
        RecordingIsFoundByAnOnvifSearch(*s_pEnv, &strToken, &strReplay);
        if (!strReplay.empty() && access((NpmModules() + "/onvif/package.json").c_str(), R_OK) == 0) {
            SCOPED_TRACE("npm");
            RecordingIsDescribedToTheNpmClient(*s_pEnv, strToken, strReplay);
        }
        SCOPED_TRACE("replay of nothing");
        ReplayOfNothingIsNotFound(*s_pEnv, strReplay);
        SCOPED_TRACE("replay");
        if (!strReplay.empty()) {
            RecordingIsPlayedFromItsReplayAddress(*s_pEnv, strReplay);
            SCOPED_TRACE("copy");
            RecordingIsCopiedWithItsFrameCount(*s_pEnv, strToken, strReplay);
            SCOPED_TRACE("gstreamer");
            RecordingIsPlayedByGstreamerAtAClockRange(*s_pEnv, strToken, strReplay);
        }
    }
    {
        SCOPED_TRACE("seeking");
        ReplayWindow stWin;
        LongReplayWindow(*s_pEnv, &stWin);
        if (!stWin.strUrl.empty()) {
            SCOPED_TRACE("raw client over TCP");
            ReplayOverTcpStartsAtTheAnnouncedKeyFrame(*s_pEnv, stWin);
            SCOPED_TRACE("ffmpeg -ss");
            ReplayIsSeekedByFfmpeg(*s_pEnv, stWin);
            SCOPED_TRACE("gstreamer seek");
            ReplayIsSeekedByGstreamer(*s_pEnv, stWin);
            EXPECT_TRUE(WaitUntil([&] { return NvrBinaryMt(*s_pEnv->pRoot, "ons rtsp-vod", kWaitMs).find("total:0") !=
                                               std::string::npos; },
                                  15000));
        }
    }
    for (const char *pszTransport : {"tcp", "udp"}) {
        SCOPED_TRACE(pszTransport);
        const ProcRun st = Exec({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", pszTransport, "-i", UrlWithLogin(),
                             "-select_streams", "v", "-show_entries", "frame=width,height", "-of", "csv=p=0",
                             "-read_intervals", "%+#12"},
                            *s_pEnv->pRoot);
        EXPECT_EQ(0, st.s32Code) << st.strErr;
        EXPECT_GE(Count(st.strOut, "160,120"), 5u) << st.strOut << st.strErr;
    }
    /* the sessions end with their connections */
    EXPECT_TRUE(WaitUntil([] { return NvrBinaryMt(*s_pEnv->pRoot, "ons rtsp-live", kWaitMs).find("rtsp-live-count") ==
                                      std::string::npos; },
                          15000));

    /* 8 s of a 25 frame/s camera */
    const ProcRun stCopy = Exec({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", "tcp", "-i", UrlWithLogin(),
                         "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                         "-read_intervals", "%+8"},
                        *s_pEnv->pRoot);
    EXPECT_EQ(0, stCopy.s32Code) << stCopy.strErr;
    std::vector<double> vecPts;
    std::stringstream ssPts(stCopy.strOut);
    size_t ulOther = 0;
    for (std::string strLine; std::getline(ssPts, strLine);) {
        /* a packet without a time reads "N/A"; anything else that is no
         * number is shown, not taken */
        char *pcEnd = nullptr;
        const double d = strtod(strLine.c_str(), &pcEnd);
        if (pcEnd != strLine.c_str())
            vecPts.push_back(d);
        else if (!strLine.empty() && strLine != "N/A")
            ulOther++;
    }
    if (ulOther != 0)
        printf("ffprobe printed %zu lines that are no packet time:\n%s\n", ulOther, stCopy.strOut.substr(0, 2000).c_str());
    ASSERT_GE(vecPts.size(), 100u) << stCopy.strErr;
    /* every frame of the camera's rate came, none twice */
    const double dRate = static_cast<double>(vecPts.size() - 1) / (vecPts.back() - vecPts.front());
    EXPECT_NEAR(25.0, dRate, 2.0) << vecPts.size() << " frames";

    /* GStreamer over TCP sends RTCP on the connection: those frames are
     * skipped, never taken for requests, and the session lives on past two
     * keep-alive periods of the platform clock (60 s, 10 s here) */
    if (access(TestWhich("gst-launch-1.0").c_str(), X_OK) == 0) {
        /* ffprobe's session ends with its connection, which the server
         * sees a moment after ffprobe exits: the session below is gst's */
        EXPECT_TRUE(WaitUntil([] { return NvrBinaryMt(*s_pEnv->pRoot, "ons rtsp-live", kWaitMs).find("total:0") !=
                                          std::string::npos; }));
        const size_t ulCoreFrom = s_pEnv->pRoot->ReadFile("/var/log/core.log").size();
        TestProcess stGst({TestWhich("gst-launch-1.0"), "-q", "rtspsrc", "location=" + s_pEnv->strUrl, "protocols=tcp",
                           "user-id=admin", "user-pw=123456", "!", "rtph264depay", "!", "fakesink"},
                          s_pEnv->pRoot->Dir());
        std::string strDump;
        EXPECT_TRUE(WaitUntil([&] { return (strDump = NvrBinaryMt(*s_pEnv->pRoot, "ons rtsp-live", kWaitMs))
                                               .find("total:1") != std::string::npos; },
                              15000))
            << strDump << stGst.Stderr();
        const size_t ulTask = strDump.find("u32TaskNo:");
        const std::string strTask = ulTask == std::string::npos ? "u32TaskNo:" : strDump.substr(ulTask, 30);
        /* two keep-alive periods and a sweep's second of the recorder's
         * own clock, read from it */
        const auto MonoMs = [] {
            const std::string str = NvrBinaryMt(*s_pEnv->pRoot, "coresys clock", kWaitMs);
            const size_t ulAt = str.find("MonoMs");
            return ulAt == std::string::npos ? uint64_t{0} : std::strtoull(str.c_str() + ulAt + 6, nullptr, 10);
        };
        const uint64_t u64From = MonoMs();
        EXPECT_NE(0u, u64From);
        EXPECT_TRUE(WaitUntil([&] { return MonoMs() >= u64From + 2 * 60000 + 1000; }, 60000));
        EXPECT_TRUE(stGst.Running()) << stGst.Stderr();
        strDump = NvrBinaryMt(*s_pEnv->pRoot, "ons rtsp-live", kWaitMs);
        if (strDump.find(strTask) == std::string::npos) {
            /* (a failure's report: what the RTSP server said of its
             * sessions meanwhile, and what gst did) */
            const std::string strLog = s_pEnv->pRoot->ReadFile("/var/log/core.log");
            std::istringstream issLog(strLog.size() > ulCoreFrom ? strLog.substr(ulCoreFrom) : strLog);
            std::string strSaid;
            for (std::string strLine; std::getline(issLog, strLine);)
                if (strLine.find("[ons_rtsp") != std::string::npos)
                    strSaid += strLine + "\n";
            ADD_FAILURE() << "gst's session (" << strTask << ") did not live on:\n"
                          << strDump << "the RTSP server's log since gst started:\n"
                          << strSaid << "gst:\n"
                          << stGst.Stderr();
        }
        EXPECT_NE(std::string::npos, strDump.find("TransType:     TCP")) << strDump;
        stGst.Kill();
    }

    const std::string &strUrl = s_pEnv->strUrl;
    /* no credentials: one Digest challenge, no Basic */
    CurlRtsp st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, nullptr);
    ASSERT_EQ(std::vector<int>{401}, Statuses(st.strHeads)) << st.strHeads;
    EXPECT_EQ(1u, Count(st.strHeads, "WWW-Authenticate: Digest realm="));
    EXPECT_EQ(0u, Count(st.strHeads, "Basic"));
    EXPECT_EQ(1u, Count(st.strHeads, "stale=\"FALSE\""));

    /* a nonce the server never issued: stale, and nothing counted */
    const std::string strForged = "Authorization: Digest username=\"admin\", realm=\"x\", "
                                  "nonce=\"0123456789abcdef0123456789abcdef\", uri=\"" +
                                  strUrl + "\", response=\"00000000000000000000000000000000\"";
    for (int i = 0; i < 6; i++) {
        st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, nullptr, {strForged});
        ASSERT_EQ(std::vector<int>{401}, Statuses(st.strHeads)) << st.strHeads;
        EXPECT_EQ(1u, Count(st.strHeads, "stale=\"TRUE\""));
    }

    /* a Digest login; its Authorization replayed on a new connection is
     * refused as stale */
    st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, "admin:123456");
    ASSERT_EQ((std::vector<int>{401, 200}), Statuses(st.strHeads)) << st.strHeads;
    const size_t ulAuth = st.strSent.find("Authorization: Digest");
    ASSERT_NE(std::string::npos, ulAuth) << st.strSent;
    const std::string strRecorded = st.strSent.substr(ulAuth, st.strSent.find('\r', ulAuth) - ulAuth);
    st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, nullptr, {strRecorded});
    ASSERT_EQ(std::vector<int>{401}, Statuses(st.strHeads)) << st.strHeads;
    EXPECT_EQ(1u, Count(st.strHeads, "stale=\"TRUE\""));

    /* an unknown method and an unknown session */
    st = Rtsp(strUrl, CURL_RTSPREQ_RECORD, "admin:123456", {}, "4242");
    EXPECT_EQ(405, Statuses(st.strHeads).back()) << st.strHeads;
    st = Rtsp(strUrl, CURL_RTSPREQ_TEARDOWN, "admin:123456", {}, "4242");
    EXPECT_EQ(454, Statuses(st.strHeads).back()) << st.strHeads;

    /* no credentials and stale nonces locked nothing: the login works */
    st = Rtsp(strUrl, CURL_RTSPREQ_DESCRIBE, "admin:123456");
    EXPECT_EQ(200, Statuses(st.strHeads).back()) << st.strHeads;

    /* five wrong passwords: the right one is refused too */
    for (int i = 0; i < 5; i++) {
        st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, "admin:wrong");
        EXPECT_EQ(401, Statuses(st.strHeads).back()) << st.strHeads;
    }
    st = Rtsp(strUrl, CURL_RTSPREQ_OPTIONS, "admin:123456");
    EXPECT_EQ(401, Statuses(st.strHeads).back()) << st.strHeads;
}

/* The weak-password rule in the real binary: the recorder runs in a
 * test-made namespace (192.0.2.20/24) and libcurl logs in with the
 * factory password from a peer namespace as the "public" 198.51.100.2
 * (403), and from the recorder's own loopback (a private peer: 200). */
TEST(RtspBinaryLab, WeakPasswordFromAPublicPeerIsRefused)
{
    if (!NetNsLab::Usable())
        GTEST_SKIP() << "network namespaces need root and iproute2";
    uint16_t u16Sdk = 0;
    uint16_t u16Rtsp = 0;
    std::unique_ptr<TestRoot> pRoot =
        NvrBinaryRtspRoot({"analog_channels=1", "digital_channels=4", "nics=1"}, &u16Sdk, &u16Rtsp);
    ASSERT_NE(0, u16Rtsp);
    NetNsLab stLab(pRoot->Dir());
    const std::string strRec = stLab.AddNs("rec");
    const std::string strPub = stLab.AddNs("pub");
    ASSERT_FALSE(strRec.empty() || strPub.empty());
    ASSERT_TRUE(stLab.Link(strRec, "rec0", "192.0.2.20/24", strPub, "pub0", "198.51.100.2/24"));
    ASSERT_EQ(0, stLab.Exec(strRec, {"/usr/sbin/ip", "route", "add", "198.51.100.0/24", "dev", "rec0"}));
    ASSERT_EQ(0, stLab.Exec(strPub, {"/usr/sbin/ip", "route", "add", "192.0.2.0/24", "dev", "pub0"}));
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc, NetNsLab::ExecArgv(strRec, {})));
    const auto Maker = [](const std::string &strNs, const char *pszSrc) -> SocketMaker {
        return [strNs, pszSrc] {
            const int s32Fd = NetNsLab::Socket(strNs, SOCK_STREAM);
            sockaddr_in stSrc{};
            stSrc.sin_family = AF_INET;
            stSrc.sin_addr.s_addr = inet_addr(pszSrc);
            if (s32Fd >= 0 && bind(s32Fd, reinterpret_cast<sockaddr *>(&stSrc), sizeof(stSrc)) != 0) {
                close(s32Fd);
                return -1;
            }
            return s32Fd;
        };
    };
    SocketMaker fnPublic = Maker(strPub, "198.51.100.2");
    SocketMaker fnLocal = Maker(strRec, "127.0.0.1");
    const std::string strPath = ":" + std::to_string(u16Rtsp) + "/unicast/c1/s0/live";
    /* the server listens once the binary is up: its own loopback first */
    CurlRtsp st;
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            st = Rtsp("rtsp://127.0.0.1" + strPath, CURL_RTSPREQ_OPTIONS, "admin:123456", {}, nullptr, &fnLocal);
            return !Statuses(st.strHeads).empty();
        },
        30000));
    EXPECT_EQ(200, Statuses(st.strHeads).back()) << st.strHeads;
    st = Rtsp("rtsp://192.0.2.20" + strPath, CURL_RTSPREQ_OPTIONS, "admin:123456", {}, nullptr, &fnPublic);
    EXPECT_EQ((std::vector<int>{401, 403}), Statuses(st.strHeads)) << st.strHeads;
    /* a wrong password from there is a failed login, not a weak one */
    st = Rtsp("rtsp://192.0.2.20" + strPath, CURL_RTSPREQ_OPTIONS, "admin:wrong", {}, nullptr, &fnPublic);
    EXPECT_EQ(401, Statuses(st.strHeads).back()) << st.strHeads;
    pProc->Kill();
}

} // namespace
