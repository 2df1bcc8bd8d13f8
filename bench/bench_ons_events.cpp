/*
 * ONVIF event service benchmark (not run by CI): alarm events per second
 * from the platform's event bus to 8 pull points with a PullMessages
 * always held and 8 push consumers (one Notify each per event), next to a
 * bare HTTP POST loop of a Notify-sized body to the same 8 consumers, in
 * the same run.
 *
 *   bench_ons_events [seconds]   (NVR_BENCH_SMOKE=1: a short smoke run)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeers = 8;

double Seconds(Clock::time_point tp) { return std::chrono::duration<double>(Clock::now() - tp).count(); }

int ConnectTo(uint16_t u16Port)
{
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Fd);
        return -1;
    }
    return s32Fd;
}

/* Reads one HTTP request or answer whole (headers and Content-Length). */
std::string ReadHttp(int s32Fd, bool bToClose)
{
    std::string str;
    char acBuf[8192];
    size_t ulWant = std::string::npos;
    for (;;) {
        const ssize_t n = recv(s32Fd, acBuf, sizeof(acBuf), 0);
        if (n <= 0)
            break;
        str.append(acBuf, static_cast<size_t>(n));
        if (bToClose)
            continue;
        const size_t ulHead = str.find("\r\n\r\n");
        if (ulHead != std::string::npos && ulWant == std::string::npos) {
            const char *psz = strcasestr(str.c_str(), "Content-Length:");
            ulWant = ulHead + 4 + (psz != nullptr ? strtoul(psz + 15, nullptr, 10) : 0);
        }
        if (ulWant != std::string::npos && str.size() >= ulWant)
            break;
    }
    return str;
}

/* A push consumer: answers every POST 200 and counts them. */
struct Consumer {
    int s32Listen = -1;
    uint16_t u16Port = 0;
    std::atomic<uint64_t> u64Posts{0};
    std::atomic<bool> bStop{false};
    std::thread th;

    bool Start()
    {
        s32Listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(stAddr);
        /* Room for every Notify the run lets ahead of this consumer (256
         * events): a consumer thread that is not scheduled for a while must
         * not turn the service's connects into time-outs. */
        if (bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 || listen(s32Listen, 1024) != 0)
            return false;
        getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen);
        u16Port = ntohs(stAddr.sin_port);
        th = std::thread([this] {
            static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            while (!bStop) {
                const int s32Fd = accept(s32Listen, nullptr, nullptr);
                if (s32Fd < 0)
                    continue;
                if (!ReadHttp(s32Fd, false).empty()) {
                    (void)send(s32Fd, kOk, sizeof(kOk) - 1, MSG_NOSIGNAL);
                    u64Posts++;
                }
                close(s32Fd);
            }
        });
        return true;
    }
    void Stop()
    {
        bStop = true;
        shutdown(s32Listen, SHUT_RDWR);
        th.join();
        close(s32Listen);
    }
};

std::string Envelope(const std::string &strBody)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:a=\"http://www.w3.org/2005/08/addressing\"><s:Body>" + strBody + "</s:Body></s:Envelope>";
}

std::string Post(uint16_t u16Port, const std::string &strPath, const std::string &strBody)
{
    const std::string strEnv = Envelope(strBody);
    const std::string strReq = "POST " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/soap+xml\r\nContent-Length: " + std::to_string(strEnv.size()) +
                               "\r\nConnection: close\r\n\r\n" + strEnv;
    const int s32Fd = ConnectTo(u16Port);
    if (s32Fd < 0)
        return "";
    (void)send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
    std::string strRsp = ReadHttp(s32Fd, true);
    close(s32Fd);
    return strRsp;
}

std::string RefPath(const std::string &strRsp)
{
    const size_t ulAt = strRsp.find("/Subscription?Idx=");
    if (ulAt == std::string::npos)
        return "";
    return strRsp.substr(ulAt, strRsp.find('<', ulAt) - ulAt);
}

size_t Count(const std::string &str, const std::string &strNeedle)
{
    size_t ulN = 0;
    for (size_t ulAt = str.find(strNeedle); ulAt != std::string::npos; ulAt = str.find(strNeedle, ulAt + 1))
        ulN++;
    return ulN;
}

} // namespace

int main(int argc, char **argv)
{
    const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
    const double dRunSec = argc > 1 ? atof(argv[1]) : (bSmoke ? 0.5 : 3.0);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    TestRoot stRoot({"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"});
    uint32_t u32Num = 0;
    for (auto pfnDescs : {ADPT_CfgDescs, USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
        const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
        if (Cfg_RegDescs(pastDesc, u32Num) != 0)
            return 1;
    }
    if (Cfg_Init(CFG_INIT_NORMAL) != 0)
        return 1;
    const uint16_t u16Onvif = VmpFreePort();
    CFG_PORT_S stPort{};
    (void)Cfg_Get(CFG_PORT_CMD, &stPort);
    stPort.u16OnvifPort = u16Onvif;
    stPort.u16RtspPort = VmpFreePort(); /* the RTSP server listens too: never on 554 */
    (void)Cfg_Set(CFG_PORT_CMD, &stPort);
    const uint32_t u32Off = 0; /* no login: the event road is measured */
    (void)Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off);
    CORE_MOD_S *pstOns = Module_Ons_Create("ons");
    if (pstOns == nullptr || Module_Reg(pstOns) != 0 || Module_Start(pstOns) != 0) {
        fprintf(stderr, "bench_ons_events: module did not start\n");
        return 1;
    }
    std::vector<std::unique_ptr<Consumer>> vecConsumers;
    for (int i = 0; i < kPeers; i++) {
        vecConsumers.push_back(std::make_unique<Consumer>());
        if (!vecConsumers.back()->Start())
            return 1;
    }
    /* The server thread binds a moment after start. */
    std::string strRsp;
    for (int i = 0; i < 500 && strRsp.empty(); i++) {
        strRsp = Post(u16Onvif, "/onvif/event", "<tev:GetServiceCapabilities/>");
        if (strRsp.empty())
            usleep(10 * 1000);
    }
    std::vector<std::string> vecPulls;
    for (int i = 0; i < kPeers; i++) {
        const std::string strUrl = "http://127.0.0.1:" + std::to_string(vecConsumers[i]->u16Port) + "/notify";
        if (RefPath(Post(u16Onvif, "/onvif/event",
                         "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>" + strUrl +
                             "</a:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>PT1H"
                             "</wsnt:InitialTerminationTime></wsnt:Subscribe>")).empty()) {
            fprintf(stderr, "bench_ons_events: Subscribe failed\n");
            return 1;
        }
        vecPulls.push_back(RefPath(Post(u16Onvif, "/onvif/event",
                                        "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT1H"
                                        "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>")));
        if (vecPulls.back().empty()) {
            fprintf(stderr, "bench_ons_events: CreatePullPointSubscription failed\n");
            return 1;
        }
    }
    /* Each pull point always has a pull waiting (or on its way). */
    std::atomic<bool> bStop{false};
    std::atomic<uint64_t> u64Pulled{0};
    std::vector<std::thread> vecPullers;
    for (int i = 0; i < kPeers; i++)
        vecPullers.emplace_back([&, i] {
            while (!bStop) {
                const std::string str = Post(u16Onvif, vecPulls[i],
                                             "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>64"
                                             "</tev:MessageLimit></tev:PullMessages>");
                u64Pulled += Count(str, "<wsnt:Topic");
            }
        });
    while (ONS_Event_HeldPullsForTest() < static_cast<uint32_t>(kPeers))
        usleep(1000);

    /* Alarm events on the platform's bus, as the alarm module broadcasts
     * them, kept below the queue's bound. The bound counts every event on
     * its way (the module's delivery backlog too, not only the service's
     * queue): a backlog let through at once would pass the queue's 2048 and
     * be dropped there, and the run would wait for Notifys that never come. */
    const auto Notified = [&] {
        uint64_t u64Min = UINT64_MAX;
        for (const auto &pConsumer : vecConsumers)
            u64Min = std::min<uint64_t>(u64Min, pConsumer->u64Posts);
        return u64Min;
    };
    VMP_RES_CODE_S stRes{};
    CORE_GetAlarmInResCode(1, &stRes);
    ALARM_EVENT_S stEv{};
    stEv.stResCode = stRes;
    uint8_t au8Data[64] = {};
    uint64_t u64Sent = 0;
    const Clock::time_point tpEvents = Clock::now();
    while (Seconds(tpEvents) < dRunSec) {
        if (u64Sent - std::min(u64Sent, Notified()) >= 256) {
            std::this_thread::yield();
            continue;
        }
        stEv.u16AlarmType = (u64Sent % 2) == 0 ? 4 : 1004;
        uint32_t u32Len = 0;
        (void)CORE_AlarmEventSerialise(&stEv, static_cast<uint32_t>(time(nullptr)), au8Data, sizeof(au8Data), &u32Len);
        BP_EVENT_S stBpEv{0, 1u << 4, u32Len, au8Data};
        if (BP_SendEvent(pstOns->hModHandle, &stBpEv) == 0)
            u64Sent++;
    }
    /* Until the queue and the consumers have caught up. A pull point that
     * was not pulled in time dropped its oldest messages: once every
     * Notify is in, the pulls are waited for only while they still bring
     * messages. */
    uint64_t u64Notified = 0;
    uint64_t u64LastPulled = 0;
    int s32Still = 0;
    for (int i = 0; i < 30000; i++) {
        u64Notified = 0;
        for (const auto &pConsumer : vecConsumers)
            u64Notified += pConsumer->u64Posts;
        const uint64_t u64NowPulled = u64Pulled;
        s32Still = u64NowPulled == u64LastPulled ? s32Still + 1 : 0;
        u64LastPulled = u64NowPulled;
        if (u64Notified >= u64Sent * kPeers && ONS_Event_IdleForTest() &&
            (u64NowPulled >= u64Sent * kPeers || s32Still >= 100))
            break;
        usleep(1000);
    }
    const double dEventSec = Seconds(tpEvents);
    bStop = true;
    for (std::thread &th : vecPullers)
        th.join();
    const uint64_t u64Delivered = u64Notified;
    const uint64_t u64PulledAll = u64Pulled;
    ONS_ResetForTest();

    /* The bare reference: the same consumers, one POST each per "event". */
    const std::string strBody(1200, 'x'); /* about a Notify's size */
    const std::string strReq = "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
                               "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    uint64_t u64Rounds = 0;
    const Clock::time_point tpBare = Clock::now();
    while (Seconds(tpBare) < dRunSec) {
        for (const auto &pConsumer : vecConsumers) {
            const int s32Fd = ConnectTo(pConsumer->u16Port);
            if (s32Fd < 0)
                continue;
            (void)send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
            (void)ReadHttp(s32Fd, true);
            close(s32Fd);
        }
        u64Rounds++;
    }
    const double dBareSec = Seconds(tpBare);
    for (const auto &pConsumer : vecConsumers)
        pConsumer->Stop();

    const double dEvents = double(u64Sent) / dEventSec;
    const double dBare = double(u64Rounds) / dBareSec;
    printf("event service: %llu platform events in %.2f s: %.0f events/s to %d pull points and %d push consumers\n",
           static_cast<unsigned long long>(u64Sent), dEventSec, dEvents, kPeers, kPeers);
    printf("  Notify received %llu of %llu, pulled messages %llu of %llu\n",
           static_cast<unsigned long long>(u64Delivered), static_cast<unsigned long long>(u64Sent * kPeers),
           static_cast<unsigned long long>(u64PulledAll), static_cast<unsigned long long>(u64Sent * kPeers));
    printf("bare HTTP POST loop, same %d consumers: %.0f rounds/s (one POST to each)\n", kPeers, dBare);
    printf("ratio: %.2f\n", dEvents / dBare);
    (void)Cfg_DeInit();
    /* A smoke run fails when a Notify went missing. Pull points keep 64
     * messages between two pulls: what a slow puller misses is counted,
     * not failed. */
    return u64Sent > 0 && u64Delivered == u64Sent * kPeers && u64PulledAll > 0 ? 0 : 1;
}
