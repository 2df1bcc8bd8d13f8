/*
 * ONVIF client benchmark: OAG_Onvif_GetDeviceInfo calls per
 * second against the device simulator on loopback (digest token, a new
 * context and connection per call, as the camera kinds use it), next to a
 * bare HTTP POST round trip of the same sizes on loopback (connect, POST,
 * read the answer, close) in the same run.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
/* 3 s per road; 0.3 s in the smoke run (NVR_BENCH_SMOKE set). */
const double kRunSec = getenv("NVR_BENCH_SMOKE") != nullptr ? 0.3 : 3.0;

double Seconds(Clock::time_point tpStart) { return std::chrono::duration<double>(Clock::now() - tpStart).count(); }

/* A bare HTTP server: reads one request (header and Content-Length body)
 * per connection and answers a fixed body. */
void BareServer(int s32Listen, const std::string &strAnswer, std::atomic<bool> *pbStop)
{
    while (!*pbStop) {
        int s32Fd = accept(s32Listen, nullptr, nullptr);
        if (s32Fd < 0)
            continue;
        std::string strIn;
        char acBuf[8192];
        size_t ulNeed = std::string::npos;
        for (;;) {
            ssize_t n = recv(s32Fd, acBuf, sizeof(acBuf), 0);
            if (n <= 0)
                break;
            strIn.append(acBuf, size_t(n));
            size_t ulHead = strIn.find("\r\n\r\n");
            if (ulHead != std::string::npos && ulNeed == std::string::npos) {
                size_t ulLen = strIn.find("Content-Length: ");
                ulNeed = ulHead + 4 + (ulLen != std::string::npos ? strtoul(strIn.c_str() + ulLen + 16, nullptr, 10) : 0);
            }
            if (ulNeed != std::string::npos && strIn.size() >= ulNeed)
                break;
        }
        send(s32Fd, strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL);
        close(s32Fd);
    }
}

} // namespace

int main()
{
    TestRoot stRoot;
    OnvifSimPeer stSim(stRoot.Dir());
    if (!stSim.Started()) {
        fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    stSim.SetScenario("user admin\npassword secret\n");
    const std::string strUrl = stSim.DeviceUrl();
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    if (OAG_Onvif_GetDeviceInfo(strUrl.c_str(), "admin", "secret", &stInfo) != 0) {
        fprintf(stderr, "GetDeviceInfo failed\n");
        return 1;
    }
    /* The real request and answer sizes, for the bare round trip. */
    std::string strLog = stSim.Log();
    size_t ulReq = strLog.size();
    stSim.ClearLog();

    uint64_t u64Calls = 0;
    auto tp = Clock::now();
    while (Seconds(tp) < kRunSec) {
        if (OAG_Onvif_GetDeviceInfo(strUrl.c_str(), "admin", "secret", &stInfo) != 0) {
            fprintf(stderr, "GetDeviceInfo failed\n");
            return 1;
        }
        u64Calls++;
    }
    double dOnvif = double(u64Calls) / Seconds(tp);

    int s32Listen = socket(AF_INET, SOCK_STREAM, 0);
    int s32One = 1;
    setsockopt(s32Listen, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
    listen(s32Listen, 64);
    socklen_t ulLen = sizeof(stAddr);
    getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen);
    const std::string strBody(600, 'x');
    const std::string strAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                                  std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody;
    std::atomic<bool> bStop{false};
    std::thread thServer(BareServer, s32Listen, strAnswer, &bStop);
    const std::string strPostBody(ulReq > 400 ? ulReq - 200 : 1200, 'y');
    const std::string strPost = "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/soap+xml\r\nContent-Length: " +
                                std::to_string(strPostBody.size()) + "\r\nConnection: close\r\n\r\n" + strPostBody;
    uint64_t u64Posts = 0;
    tp = Clock::now();
    while (Seconds(tp) < kRunSec) {
        int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
            close(s32Fd);
            continue;
        }
        send(s32Fd, strPost.data(), strPost.size(), MSG_NOSIGNAL);
        char acBuf[4096];
        while (recv(s32Fd, acBuf, sizeof(acBuf), 0) > 0) {
        }
        close(s32Fd);
        u64Posts++;
    }
    double dBare = double(u64Posts) / Seconds(tp);
    bStop = true;
    shutdown(s32Listen, SHUT_RDWR);
    close(s32Listen);
    /* Wake the accept loop if it is still blocked. */
    int s32Wake = socket(AF_INET, SOCK_STREAM, 0);
    connect(s32Wake, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
    close(s32Wake);
    thServer.join();

    printf("OAG_Onvif_GetDeviceInfo against the simulator: %.0f calls/s (%llu calls)\n", dOnvif,
           static_cast<unsigned long long>(u64Calls));
    printf("bare HTTP POST round trip on loopback:         %.0f round trips/s (%llu)\n", dBare,
           static_cast<unsigned long long>(u64Posts));
    printf("ratio: %.2f\n", dOnvif / dBare);
    return 0;
}
