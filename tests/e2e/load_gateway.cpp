/*
 * Load on the client gateway, bounded and on loopback only: 64 TCP
 * connections, each keeping a window of requests in flight against an echo
 * module, until every connection sent its share (or a time bound passed).
 * Every answer must come back on its own connection with its own sequence
 * number and its own payload. The same load runs against a bare echo
 * server in the same process (once writing all answers of a read at once,
 * once writing each answer on its own as the gateway does), so the
 * gateway's figures can be read next to what the machine and the client
 * harness manage on their own.
 *
 * Figures (requests per second, p50 and p99 latency) are printed and kept
 * as test properties.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/frame/test_adapter_env.h"

namespace {

constexpr uint32_t kConns = 64;
constexpr uint32_t kPerConn = 1000; /* requests each connection sends */
constexpr uint32_t kWindow = 16;    /* in flight per connection */
constexpr uint32_t kSendForMs = 5000; /* stop sending after this, then drain */
constexpr uint32_t kDrainMs = 3000;
constexpr uint16_t kCmd = 602;
constexpr uint16_t kTagIe = 9001;

using Clock = std::chrono::steady_clock;

struct __attribute__((packed)) LoadTag {
    uint32_t u32Conn;
    uint32_t u32Index;
};

struct ConnResult {
    uint32_t u32Sent = 0;
    uint32_t u32Answered = 0;
    uint32_t u32Misrouted = 0; /* wrong sequence number, payload or status */
    std::vector<uint32_t> vecLatUs;
};

struct LoadResult {
    uint64_t u64Sent = 0;
    uint64_t u64Answered = 0;
    uint64_t u64Misrouted = 0;
    double dRps = 0;
    uint32_t u32P50Us = 0;
    uint32_t u32P99Us = 0;
};

std::vector<uint8_t> LoadRequest(uint32_t u32Conn, uint32_t u32Index)
{
    LoadTag stTag = {u32Conn, u32Index};
    return VmpRequest(kCmd, u32Index + 1).UserLog(u32Conn + 1).Ie(kTagIe, stTag).Bytes();
}

/* One connection's share: keeps kWindow requests in flight. */
void RunConn(uint16_t u16Port, uint32_t u32Conn, Clock::time_point tStopSending, ConnResult *pstRes)
{
    VmpClient stClient;
    if (!stClient.Connect(u16Port))
        return;
    std::vector<Clock::time_point> vecSentAt(kPerConn);
    std::vector<bool> vecDone(kPerConn, false);
    uint32_t u32Next = 0;
    auto fnSend = [&](uint32_t u32Max) {
        std::vector<uint8_t> vecBatch;
        uint32_t u32Num = 0;
        while (u32Num < u32Max && u32Next < kPerConn && Clock::now() < tStopSending) {
            auto vec = LoadRequest(u32Conn, u32Next);
            vecBatch.insert(vecBatch.end(), vec.begin(), vec.end());
            vecSentAt[u32Next] = Clock::now();
            u32Next++;
            u32Num++;
        }
        if (!vecBatch.empty() && stClient.SendBytes(vecBatch.data(), vecBatch.size()))
            pstRes->u32Sent += u32Num;
    };
    fnSend(kWindow);
    const auto tDrainEnd = tStopSending + std::chrono::milliseconds(kDrainMs);
    while (pstRes->u32Answered < pstRes->u32Sent && Clock::now() < tDrainEnd) {
        VmpFrame stRsp;
        if (!stClient.ReadFrame(&stRsp, 500))
            continue;
        const auto tNow = Clock::now();
        const uint32_t u32Seq = stRsp.stHead.u32SeqNum;
        LoadTag stTag = {};
        const bool bOwn = u32Seq >= 1 && u32Seq <= u32Next && !vecDone[u32Seq - 1] &&
                          stRsp.stHead.u8Type == BP_MSG_TYPE_RSP_OK && stRsp.IeAs(kTagIe, &stTag) &&
                          stTag.u32Conn == u32Conn && stTag.u32Index == u32Seq - 1;
        if (!bOwn) {
            pstRes->u32Misrouted++;
            continue;
        }
        vecDone[u32Seq - 1] = true;
        pstRes->u32Answered++;
        pstRes->vecLatUs.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(tNow - vecSentAt[u32Seq - 1]).count()));
        fnSend(1);
    }
}

LoadResult RunLoad(uint16_t u16Port)
{
    std::vector<ConnResult> vecRes(kConns);
    std::vector<std::thread> vecThr;
    const auto tBegin = Clock::now();
    const auto tStop = tBegin + std::chrono::milliseconds(kSendForMs);
    for (uint32_t i = 0; i < kConns; i++)
        vecThr.emplace_back(RunConn, u16Port, i, tStop, &vecRes[i]);
    for (auto &thr : vecThr)
        thr.join();
    const double dSec = std::chrono::duration<double>(Clock::now() - tBegin).count();
    LoadResult stOut;
    std::vector<uint32_t> vecLat;
    for (const auto &st : vecRes) {
        stOut.u64Sent += st.u32Sent;
        stOut.u64Answered += st.u32Answered;
        stOut.u64Misrouted += st.u32Misrouted;
        vecLat.insert(vecLat.end(), st.vecLatUs.begin(), st.vecLatUs.end());
    }
    stOut.dRps = dSec > 0 ? static_cast<double>(stOut.u64Answered) / dSec : 0;
    if (!vecLat.empty()) {
        std::sort(vecLat.begin(), vecLat.end());
        stOut.u32P50Us = vecLat[vecLat.size() / 2];
        stOut.u32P99Us = vecLat[std::min(vecLat.size() - 1, vecLat.size() * 99 / 100)];
    }
    return stOut;
}

/* A bare echo server on the same machine: reads whole messages on a poll
 * loop and writes them back as success responses, all answers of one read
 * in one write, or (bOnePerWrite) each in its own write as the gateway
 * does. */
class BareEchoServer {
public:
    explicit BareEchoServer(bool bOnePerWrite) : m_bOnePerWrite(bOnePerWrite)
    {
        m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(stAddr);
        EXPECT_EQ(0, bind(m_s32Listen, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, listen(m_s32Listen, 128));
        EXPECT_EQ(0, getsockname(m_s32Listen, reinterpret_cast<struct sockaddr *>(&stAddr), &ulLen));
        m_u16Port = ntohs(stAddr.sin_port);
        m_thr = std::thread([this] { Loop(); });
    }
    ~BareEchoServer()
    {
        m_bStop = true;
        m_thr.join();
        for (auto &stConn : m_vecConns)
            close(stConn.s32Fd);
        close(m_s32Listen);
    }
    uint16_t Port() const { return m_u16Port; }

private:
    struct Conn {
        int s32Fd;
        std::vector<uint8_t> vecIn;
    };
    void Loop()
    {
        std::vector<uint8_t> vecBuf(64 * 1024);
        while (!m_bStop) {
            std::vector<struct pollfd> vecPfd;
            vecPfd.push_back({m_s32Listen, POLLIN, 0});
            for (auto &stConn : m_vecConns)
                vecPfd.push_back({stConn.s32Fd, POLLIN, 0});
            if (poll(vecPfd.data(), vecPfd.size(), 100) <= 0)
                continue;
            for (size_t i = 1; i < vecPfd.size(); i++)
                if (vecPfd[i].revents != 0)
                    Serve(m_vecConns[i - 1], vecBuf);
            if (vecPfd[0].revents != 0) {
                int s32Fd;
                while ((s32Fd = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    int s32On = 1;
                    setsockopt(s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32On, sizeof(s32On));
                    m_vecConns.push_back({s32Fd, {}});
                }
            }
        }
    }
    void Serve(Conn &stConn, std::vector<uint8_t> &vecBuf)
    {
        ssize_t sRet = recv(stConn.s32Fd, vecBuf.data(), vecBuf.size(), MSG_DONTWAIT);
        if (sRet <= 0)
            return;
        stConn.vecIn.insert(stConn.vecIn.end(), vecBuf.begin(), vecBuf.begin() + sRet);
        size_t ulOff = 0;
        std::vector<uint8_t> vecOut;
        while (stConn.vecIn.size() - ulOff >= BP_MSG_HEAD_LEN) {
            BP_MSG_HEAD_S stHead;
            memcpy(&stHead, stConn.vecIn.data() + ulOff, sizeof(stHead));
            size_t ulWhole = BP_MSG_HEAD_LEN + stHead.u32ContentLength;
            if (stConn.vecIn.size() - ulOff < ulWhole)
                break;
            stHead.u8Type = BP_MSG_TYPE_RSP_OK;
            const auto *pu8Head = reinterpret_cast<const uint8_t *>(&stHead);
            vecOut.insert(vecOut.end(), pu8Head, pu8Head + sizeof(stHead));
            vecOut.insert(vecOut.end(), stConn.vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff + BP_MSG_HEAD_LEN),
                          stConn.vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff + ulWhole));
            ulOff += ulWhole;
            if (m_bOnePerWrite) {
                Write(stConn.s32Fd, vecOut);
                vecOut.clear();
            }
        }
        stConn.vecIn.erase(stConn.vecIn.begin(), stConn.vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff));
        Write(stConn.s32Fd, vecOut);
    }
    static void Write(int s32Fd, const std::vector<uint8_t> &vecOut)
    {
        size_t ulDone = 0;
        while (ulDone < vecOut.size()) {
            ssize_t sSent = send(s32Fd, vecOut.data() + ulDone, vecOut.size() - ulDone, MSG_NOSIGNAL);
            if (sSent <= 0)
                break;
            ulDone += static_cast<size_t>(sSent);
        }
    }

    bool m_bOnePerWrite;
    int m_s32Listen = -1;
    uint16_t m_u16Port = 0;
    std::atomic<bool> m_bStop{false};
    std::vector<Conn> m_vecConns;
    std::thread m_thr;
};

void Report(const char *pszWhat, const LoadResult &st)
{
    printf("[load] %-8s %6llu sent %6llu answered %llu misrouted  %9.0f req/s  p50 %6u us  p99 %6u us\n", pszWhat,
           static_cast<unsigned long long>(st.u64Sent), static_cast<unsigned long long>(st.u64Answered),
           static_cast<unsigned long long>(st.u64Misrouted), st.dRps, st.u32P50Us, st.u32P99Us);
    std::string strKey(pszWhat);
    ::testing::Test::RecordProperty(strKey + "_rps", static_cast<int>(st.dRps));
    ::testing::Test::RecordProperty(strKey + "_p99_us", static_cast<int>(st.u32P99Us));
}

TEST_F(AdapterEnv, SixtyFourConnectionsUnderLoadLoseAndMisrouteNothing)
{
    BP_LOG_SetLevel(BP_LOG_NOTICE);
    FakeModule &stConf = AddModule("conf");
    stConf.SetRecord(false);
    StartGateway();

    LoadResult stGw = RunLoad(m_u16Port);
    Report("gateway", stGw);
    EXPECT_GT(stGw.u64Sent, 0u);
    EXPECT_EQ(stGw.u64Sent, stGw.u64Answered);
    EXPECT_EQ(0u, stGw.u64Misrouted);
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32Pending == 0; }));

    for (bool bOnePerWrite : {false, true}) {
        BareEchoServer stEcho(bOnePerWrite);
        LoadResult stBare = RunLoad(stEcho.Port());
        Report(bOnePerWrite ? "bare1" : "bare", stBare);
        EXPECT_EQ(stBare.u64Sent, stBare.u64Answered);
        EXPECT_EQ(0u, stBare.u64Misrouted);
    }
}

} // namespace
