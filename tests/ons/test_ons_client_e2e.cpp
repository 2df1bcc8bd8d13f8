/*
 * The real binary's ONVIF server as standard clients meet it, with one
 * recorder for the suite: a camera on channel 1 that records, alarm input 1
 * armed as a client arms it, and every port free. The npm client follows
 * every address it is given (the web server's stand-in serves the HTTP
 * port), only wrong passwords lock a (peer, user) pair on ONVIF and RTSP
 * alike, and idle or slow connections hold no call.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kProtocol = 121;

bool Has(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

/* Status of an RTSP DESCRIBE with Digest credentials sent from pszLocal. */
long Describe(const char *pszLocal, const std::string &strUrl, const std::string &strUserPwd)
{
    CURL *pstCurl = curl_easy_init();
    if (pstCurl == nullptr)
        return -1;
    curl_easy_setopt(pstCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_STREAM_URI, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_DESCRIBE));
    curl_easy_setopt(pstCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(pstCurl, CURLOPT_USERPWD, strUserPwd.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_INTERFACE, pszLocal);
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, +[](char *, size_t s, size_t n, void *) { return s * n; });
    long lCode = -1;
    if (curl_easy_perform(pstCurl) == CURLE_OK)
        curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &lCode);
    curl_easy_cleanup(pstCurl);
    return lCode;
}

struct OnsClientEnv : NvrRecorderEnv {
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(MakeRoot({"analog_channels=0", "digital_channels=4", "alarm_in=4", "alarm_out=2",
                                          "nics=1", "disks=1", "disk0.size_mb=256"}));
        ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*pRoot, "320x240", 25, &pCamera, &u16CamPort, 300));
        ASSERT_NO_FATAL_FAILURE(StartLoggedIn(kWaitMs));
        ASSERT_TRUE(OnsE2eServed(*pProc, pRoot->Dir(), u16Http, u16Onvif));
        VMP_RES_CODE_S stCode{};
        ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(stClient, u32LoginId, kWaitMs, kProtocol, u16CamPort, &stCode));
        ASSERT_EQ(1, stCode.u8ChlID);
        ASSERT_NO_FATAL_FAILURE(NvrBinaryArmAlarmInput(stClient, u32LoginId));
        const std::regex reArmed("\\s16\\s+0\\s+7\\s+4\\b");
        ASSERT_TRUE(WaitUntil([&] { return std::regex_search(NvrBinaryMt(*pRoot, "alarm guardPlan", kWaitMs), reArmed); },
                              30000));
        /* The camera's channel records. */
        EXPECT_TRUE(Has(NvrBinaryMt(*pRoot, "stor plan 1 0 1", kWaitMs), ": 0"));
        ASSERT_TRUE(WaitUntil([&] { return StorBinRecording(stClient, u32LoginId, 1); }, 60000))
            << NvrBinaryMt(*pRoot, "stor status 1", kWaitMs);
        strLive = "rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c1/s0/live";
        bReady = true;
    }
    std::string Http(const std::string &strPath) const
    {
        return "http://127.0.0.1:" + std::to_string(u16Http) + strPath;
    }
    std::string strLive;
};

class OnsClientBinary : public NvrSuite<OnsClientEnv> {
protected:
    using Env = OnsClientEnv;
};

std::string JsonText(const std::string &strJson, const std::string &strKey)
{
    const std::string strAt = "\"" + strKey + "\":\"";
    const size_t ulAt = strJson.find(strAt);
    if (ulAt == std::string::npos)
        return "";
    std::string strOut;
    for (size_t i = ulAt + strAt.size(); i < strJson.size() && strJson[i] != '"'; i++) {
        if (strJson[i] == '\\' && i + 1 < strJson.size())
            i++;
        strOut += strJson[i];
    }
    return strOut;
}

/* The npm client connects to the ONVIF port and from then on uses only the
 * addresses it is given: services, pull point, snapshot, stream, replay. */
TEST_F(OnsClientBinary, IndependentClientFollowsEveryAddressItIsGiven)
{
    if (!OnsE2eHaveNpmOnvif())
        GTEST_SKIP() << "npm onvif not installed (tools/setup.sh)";
    Env &st = *s_pEnv;
    TestRoot stNodeDir;
    TestProcess stNode({OnsE2eNode(), TestSourceDir() + "/tests/ons/npm_onvif_client.js", "127.0.0.1",
                        std::to_string(st.u16Onvif), "admin", "123456", TestBinary("tools/nvrmt"), st.pRoot->Dir()},
                       stNodeDir.Dir(), {"NODE_PATH=" + OnsE2eNpmModules()});
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(240000, &s32Code)) << stNode.Stderr();
    ASSERT_EQ(0, s32Code) << stNode.Stderr();
    const std::string strOut = stNode.Stdout();
    for (const char *pszStep : {"connect", "profiles", "streamUri", "snapshotUri", "pullPoint", "pullMessages",
                                "unsubscribe", "findRecordings", "recordingSearchResults", "replayUri"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_TRUE(Has(strOut, std::string("\"") + pszStep + "\":\"ok\"")) << strOut;
    }
    /* Every service address the client learnt names the HTTP port, which
     * the web server's stand-in serves. */
    const std::regex reAddr("\"(\\w+) (http://[^\"]*)\"");
    size_t ulAddrs = 0;
    for (auto it = std::sregex_iterator(strOut.begin(), strOut.end(), reAddr); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(0u, (*it)[2].str().find(st.Http("/onvif/"))) << (*it)[0];
        ulAddrs++;
    }
    EXPECT_GE(ulAddrs, 8u) << strOut;
    EXPECT_EQ(0u, JsonText(strOut, "subscriptionReference").find(st.Http("/Subscription?Idx="))) << strOut;
    /* The input's rise came to the PullMessages that waited for it. */
    EXPECT_TRUE(Has(strOut, "\"topic\":\"tns1:Device/Trigger/DigitalInput\",\"state\":\"1\",\"input\":\"AlarmInput_1\""))
        << strOut;
    /* After Unsubscribe the reference answers no pull. */
    EXPECT_TRUE(Has(strOut, "\"pullAfterUnsubscribe\":\"refused\"")) << strOut;

    /* The stream address plays. */
    EXPECT_EQ(st.strLive, JsonText(strOut, "streamAddress")) << strOut;
    const std::string strLiveLogin = "rtsp://admin:123456@" + st.strLive.substr(7);
    /* Live joins between key frames: a GOP and more of packets. */
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", "tcp", "-i", strLiveLogin,
                         "-select_streams", "v", "-show_entries", "frame=width,height", "-of", "csv=p=0",
                         "-read_intervals", "%+#60"},
                        stNodeDir.Dir());
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_TRUE(Has(stProbe.Stdout(), "320,240")) << stProbe.Stdout() << stProbe.Stderr();

    /* The snapshot address gives the channel's picture to a Digest login,
     * and a challenge to a request without one. */
    const std::string strSnap = JsonText(strOut, "snapshotAddress");
    ASSERT_EQ(0u, strSnap.find(st.Http("/cgi-bin/main-cgi?json="))) << strOut;
    TestProcess stAnon({TestWhich("curl"), "-s", "-o", "/dev/null", "-w", "%{http_code}", strSnap}, stNodeDir.Dir());
    ASSERT_TRUE(stAnon.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ("401", stAnon.Stdout());
    const std::string strJpeg = stNodeDir.Dir() + "/snap.jpg";
    TestProcess stCurl({TestWhich("curl"), "-s", "--digest", "-u", "admin:123456", "-o", strJpeg, "-w",
                        "%{http_code} %{content_type}", strSnap},
                       stNodeDir.Dir());
    ASSERT_TRUE(stCurl.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ("200 image/jpeg", stCurl.Stdout()) << stCurl.Stderr();
    TestProcess stIdentify({TestWhich("identify"), "-format", "%m %wx%h", strJpeg}, stNodeDir.Dir());
    ASSERT_TRUE(stIdentify.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ("JPEG 320x240", stIdentify.Stdout()) << stIdentify.Stderr();

    /* The recording the search found plays from its replay address. */
    const std::string strToken = JsonText(strOut, "recordingToken");
    unsigned uBegin = 0;
    unsigned uEnd = 0;
    ASSERT_EQ(2, sscanf(strToken.c_str(), "C1/B%u/E%u", &uBegin, &uEnd)) << strOut;
    const std::string strReplay = JsonText(strOut, "replayAddress");
    EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(st.u16Rtsp) + "/c1/b" + std::to_string(uBegin) + "/e" +
                  std::to_string(uEnd) + "/replay/",
              strReplay)
        << strOut;
    TestProcess stReplay({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", "tcp", "-i",
                          "rtsp://admin:123456@" + strReplay.substr(7), "-select_streams", "v", "-show_entries",
                          "frame=width,height", "-of", "csv=p=0", "-read_intervals", "%+#3"},
                         stNodeDir.Dir());
    ASSERT_TRUE(stReplay.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_TRUE(Has(stReplay.Stdout(), "320,240")) << stReplay.Stdout() << stReplay.Stderr();
}

/* Only a wrong password is a failed password: replayed, stale, future and
 * plain-text tokens that carry the right password are refused and count
 * for nothing, on ONVIF and RTSP alike; five wrong passwords lock the
 * (peer, user) pair on both, and only that pair. */
TEST_F(OnsClientBinary, OnlyWrongPasswordsLockAnAccount)
{
    Env &st = *s_pEnv;
    const char *pszPeer = "127.0.0.5";
    const std::string strBody = "<tds:GetNetworkProtocols/>";
    const auto Call = [&](const char *pszFrom, const std::string &strHeader) {
        return OnsE2ePost(pszFrom, st.u16Onvif, "/onvif/device_service", OnsE2eEnvelope(strBody, strHeader));
    };
    const int64_t s64Now = time(nullptr);
    static uint32_t s_u32Nonce = 7000;
    const std::string strOnce = OnsE2eToken("admin", "123456", s64Now, s_u32Nonce++);
    ASSERT_TRUE(Has(Call(pszPeer, strOnce), "200 OK"));
    struct {
        const char *pszName;
        std::string strHeader;
    } const astRefused[] = {
        {"replayed", strOnce},
        {"ten minutes old", OnsE2eToken("admin", "123456", s64Now - 600, s_u32Nonce++)},
        {"ten minutes ahead", OnsE2eToken("admin", "123456", s64Now + 600, s_u32Nonce++)},
        {"plain text", OnsE2eToken("admin", "123456", s64Now, s_u32Nonce++, true)},
        {"replayed again", strOnce},
        {"an hour old", OnsE2eToken("admin", "123456", s64Now - 3600, s_u32Nonce++)},
    };
    for (const auto &stCase : astRefused) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strRsp = Call(pszPeer, stCase.strHeader);
        EXPECT_TRUE(Has(strRsp, "Sender not Authorized")) << strRsp;
    }
    /* The account is as usable as before, on both servers. */
    EXPECT_TRUE(Has(Call(pszPeer, OnsE2eToken("admin", "123456", time(nullptr), s_u32Nonce++)), "200 OK"));
    EXPECT_EQ(200, Describe(pszPeer, st.strLive, "admin:123456"));
    /* Five wrong passwords lock the pair on both servers. */
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Has(Call(pszPeer, OnsE2eToken("admin", "wrong-" + std::to_string(i), time(nullptr), s_u32Nonce++)),
                        "Sender not Authorized"));
    EXPECT_TRUE(Has(Call(pszPeer, OnsE2eToken("admin", "123456", time(nullptr), s_u32Nonce++)), "Sender not Authorized"));
    EXPECT_EQ(401, Describe(pszPeer, st.strLive, "admin:123456"));
    /* Another peer is not locked. */
    EXPECT_TRUE(Has(Call("127.0.0.6", OnsE2eToken("admin", "123456", time(nullptr), s_u32Nonce++)), "200 OK"));
    EXPECT_EQ(200, Describe("127.0.0.6", st.strLive, "admin:123456"));
    /* Wrong passwords on the snapshot address count as well. */
    const std::string strSnap = st.Http("/cgi-bin/main-cgi?json=%7B%22cmd%22:827,%22url%22:%2200100%22%7D");
    TestRoot stDir;
    for (int i = 0; i < 5; i++) {
        TestProcess stCurl({TestWhich("curl"), "-s", "--interface", "127.0.0.7", "--digest", "-u", "admin:wrong", "-o",
                            "/dev/null", "-w", "%{http_code}", strSnap},
                           stDir.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stCurl.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ("401", stCurl.Stdout());
    }
    EXPECT_TRUE(Has(Call("127.0.0.7", OnsE2eToken("admin", "123456", time(nullptr), s_u32Nonce++)), "Sender not Authorized"));
    EXPECT_EQ(401, Describe("127.0.0.7", st.strLive, "admin:123456"));
}

/* No idle or slow connection holds the ONVIF server: with 50 idle and 50
 * slow connections on the ONVIF port and as many on the web server's, kept
 * open as the servers close them, every normal call answers within 0.5 s,
 * and the process's resident size stays bounded. (When the servers close
 * such connections is a matter of their platform clock: test_ons.) */
TEST_F(OnsClientBinary, IdleAndSlowConnectionsHoldNoCall)
{
    Env &st = *s_pEnv;
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> u32Open{0};
    /* Each holder keeps its connections open; a slow one sends a request
     * whose body never ends, a byte at a time. */
    const auto Hold = [&](uint16_t u16Port, bool bSlow, const char *pszLocal) {
        std::vector<int> vecFds(50, -1);
        const std::string strHead = "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                    "application/soap+xml\r\nContent-Length: 100000\r\n\r\n";
        std::vector<size_t> vecSent(vecFds.size(), 0);
        bool bCounted = false;
        while (!bStop) {
            for (size_t i = 0; i < vecFds.size(); i++) {
                char c = 0;
                if (vecFds[i] >= 0 && recv(vecFds[i], &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                    close(vecFds[i]);
                    vecFds[i] = -1;
                }
                if (vecFds[i] < 0) {
                    vecFds[i] = OnsE2eConnect(pszLocal, u16Port);
                    vecSent[i] = 0;
                }
                if (bSlow && vecFds[i] >= 0) {
                    const char cNext = vecSent[i] < strHead.size() ? strHead[vecSent[i]] : 'a';
                    if (send(vecFds[i], &cNext, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        vecSent[i]++;
                }
            }
            if (!bCounted) {
                bCounted = true;
                u32Open++;
            }
            /* A byte a tenth of a second on each slow connection. */
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int s32Fd : vecFds)
            if (s32Fd >= 0)
                close(s32Fd);
    };
    const uint64_t u64RssBefore = OnsE2eRssKib(st.pProc->Pid());
    std::vector<std::thread> vecHolders;
    vecHolders.emplace_back(Hold, st.u16Onvif, false, "127.0.0.8");
    vecHolders.emplace_back(Hold, st.u16Onvif, true, "127.0.0.8");
    vecHolders.emplace_back(Hold, st.u16Http, false, "127.0.0.9");
    vecHolders.emplace_back(Hold, st.u16Http, true, "127.0.0.9");
    ASSERT_TRUE(WaitUntil([&] { return u32Open.load() == 4; }, kWaitMs));
    uint64_t u64RssMax = u64RssBefore;
    int64_t s64WorstMs = 0;
    for (int i = 0; i < 20; i++) {
        for (uint16_t u16Port : {st.u16Onvif, st.u16Http}) {
            const auto tStart = std::chrono::steady_clock::now();
            const std::string strRsp = OnsE2ePost("127.0.0.1", u16Port, "/onvif/device_service",
                                                  OnsE2eEnvelope("<tds:GetSystemDateAndTime/>"), 5000);
            const int64_t s64Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - tStart)
                                      .count();
            EXPECT_TRUE(Has(strRsp, "GetSystemDateAndTimeResponse")) << u16Port << ": " << strRsp.substr(0, 200);
            s64WorstMs = std::max(s64WorstMs, s64Ms);
        }
        u64RssMax = std::max(u64RssMax, OnsE2eRssKib(st.pProc->Pid()));
    }
    bStop = true;
    for (auto &thr : vecHolders)
        thr.join();
    EXPECT_LT(s64WorstMs, 500);
    EXPECT_GT(u64RssBefore, 0u);
    EXPECT_LT(u64RssMax, u64RssBefore + 64 * 1024) << u64RssBefore << " KiB before";
    RecordProperty("worst_call_ms", static_cast<int>(s64WorstMs));
    RecordProperty("rss_growth_kib", static_cast<int>(u64RssMax - u64RssBefore));
}

} // namespace
