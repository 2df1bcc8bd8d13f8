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
 * Under the gateway's load each connection also has requests pending at a
 * module that never answers: on the platform clock each is answered 114
 * exactly once, on its own connection with its own number, when its 24 s
 * are up, and not before.
 *
 * Figures (requests per second, p50 and p99 latency) are printed and kept
 * as test properties.
 */

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "tests/frame/test_adapter_env.h"
#include "tests/support/echo_server.h"

namespace {

constexpr uint32_t kConns = 64;
constexpr uint32_t kPerConn = 1000; /* requests each connection sends */
constexpr uint32_t kWindow = 16;    /* in flight per connection */
constexpr uint32_t kSendForMs = 5000; /* stop sending after this, then drain */
/* every request sent is answered: only a gateway that lost one waits this
 * long (a loaded machine may take seconds to drain the windows in flight) */
constexpr uint32_t kDrainMs = kTestWaitMs;
constexpr uint16_t kCmd = 602;
constexpr uint16_t kTagIe = 9001;
constexpr uint16_t kSilentCmd = 616;         /* served by "plan", which never answers */
constexpr uint32_t kSilentPerConn = 4;       /* such requests on each connection */
constexpr uint32_t kSilentSeq = 1000000;     /* their numbers, beyond the load's */
constexpr uint32_t kWaitMs = 3000;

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
    std::unique_ptr<VmpClient> pClient; /* kept open when it has silent requests */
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

/* One connection's share: keeps kWindow requests in flight (after the
 * silent ones, bSilent). */
void RunConn(uint16_t u16Port, uint32_t u32Conn, Clock::time_point tStopSending, bool bSilent, ConnResult *pstRes)
{
    pstRes->pClient = std::make_unique<VmpClient>();
    VmpClient &stClient = *pstRes->pClient;
    if (!stClient.Connect(u16Port))
        return;
    for (uint32_t i = 0; bSilent && i < kSilentPerConn; i++)
        (void)stClient.Send(VmpRequest(kSilentCmd, kSilentSeq + i).UserLog(u32Conn + 1));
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

LoadResult RunLoad(uint16_t u16Port, std::vector<ConnResult> *pvecKeep = nullptr)
{
    std::vector<ConnResult> vecRes(kConns);
    std::vector<std::thread> vecThr;
    const auto tBegin = Clock::now();
    const auto tStop = tBegin + std::chrono::milliseconds(kSendForMs);
    for (uint32_t i = 0; i < kConns; i++)
        vecThr.emplace_back(RunConn, u16Port, i, tStop, pvecKeep != nullptr, &vecRes[i]);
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
    if (pvecKeep != nullptr)
        pvecKeep->swap(vecRes);
    return stOut;
}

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
    AddModule("plan", FakeModule::Mode::Silent).SetRecord(false);
    StartGateway();

    std::vector<ConnResult> vecConns;
    LoadResult stGw = RunLoad(m_u16Port, &vecConns);
    Report("gateway", stGw);
    EXPECT_GT(stGw.u64Sent, 0u);
    EXPECT_EQ(stGw.u64Sent, stGw.u64Answered);
    EXPECT_EQ(0u, stGw.u64Misrouted);
    /* Only the silent requests are left, unanswered until their time. */
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32Pending == kConns * kSilentPerConn; }));
    Advance(ADPT_MSG_TIMEOUT_MS - 1);
    EXPECT_TRUE(vecConns[0].pClient->Silent(20));
    Advance(1);
    for (uint32_t c = 0; c < kConns; c++) {
        SCOPED_TRACE(c);
        std::set<uint32_t> setSeen;
        for (uint32_t i = 0; i < kSilentPerConn; i++) {
            VmpFrame stRsp;
            ASSERT_TRUE(vecConns[c].pClient->ReadFrame(&stRsp, kWaitMs)) << i;
            EXPECT_EQ(114, stRsp.stHead.u16Status);
            EXPECT_GE(stRsp.stHead.u32SeqNum, kSilentSeq);
            EXPECT_LT(stRsp.stHead.u32SeqNum, kSilentSeq + kSilentPerConn);
            EXPECT_TRUE(setSeen.insert(stRsp.stHead.u32SeqNum).second) << stRsp.stHead.u32SeqNum;
        }
    }
    EXPECT_EQ(0u, Stats().u32Pending);
    for (auto &stConn : vecConns)
        EXPECT_TRUE(stConn.pClient->Silent(5));
    vecConns.clear();

    for (EchoServer::Send enSend : {EchoServer::Send::PerRead, EchoServer::Send::PerAnswer}) {
        EchoServer stEcho(enSend);
        LoadResult stBare = RunLoad(stEcho.Port());
        Report(enSend == EchoServer::Send::PerAnswer ? "bare1" : "bare", stBare);
        EXPECT_EQ(stBare.u64Sent, stBare.u64Answered);
        EXPECT_EQ(0u, stBare.u64Misrouted);
    }
}

} // namespace
