/*
 * The client gateway of the real nvrcore binary under hostile clients, on
 * loopback and bounded in time: connections that never send, floods of
 * requests a module never answers (TCP and UDP), and clients that never
 * read their answers. These tests measure memory and latency, so they run
 * alone (RUN_SERIAL).
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/frame/adpt.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/e2e/gateway_binary.h"

namespace {

/* ---- Hostile clients ---------------------------------------------------------- */

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kMiB = 1024u * 1024u;
/* What may stay resident once a burst that peaked at u64Peak is freed:
 * 20 MB, and under the sanitizer its quarantine (4 MiB), its allocator's
 * caches (8 MiB) and the shadow of the peak's heap (an eighth of it), which
 * freeing writes and handing pages back leaves in place. */
uint64_t AfterBound(uint64_t u64Idle, uint64_t u64Peak)
{
#if defined(__SANITIZE_ADDRESS__)
    return u64Idle + 32u * kMiB + (u64Peak > u64Idle ? (u64Peak - u64Idle) / 8 : 0);
#else
    (void)u64Peak;
    return u64Idle + 20u * kMiB;
#endif
}

/* Resident memory of a process, bytes; 0 when unreadable. */
uint64_t RssOf(pid_t pid)
{
    std::ifstream stIn("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(stIn, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtoull(strLine.c_str() + 6, nullptr, 10) * 1024u;
    return 0;
}

/* The highest resident memory seen while it runs. */
class RssWatch {
public:
    explicit RssWatch(pid_t pid) : m_pid(pid), m_thr([this] { Run(); }) {}
    ~RssWatch() { Stop(); }
    uint64_t Stop()
    {
        m_bStop = true;
        if (m_thr.joinable())
            m_thr.join();
        return m_u64Peak;
    }

private:
    void Run()
    {
        while (!m_bStop) {
            m_u64Peak = std::max<uint64_t>(m_u64Peak, RssOf(m_pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pid_t m_pid;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_u64Peak{0};
    std::thread m_thr;
};

/* A request of about u32Len body bytes: IE 2 and filler IEs. */
std::vector<uint8_t> BigRequest(uint16_t u16Cmd, uint32_t u32Seq, uint32_t u32Len)
{
    VmpRequest stReq(u16Cmd, u32Seq);
    stReq.UserLog(5);
    uint32_t u32Left = u32Len;
    for (uint16_t u16Type = 9000; u32Left > 8; u16Type++) {
        const uint32_t u32Body = std::min<uint32_t>(u32Left - 4, 60000);
        std::vector<uint8_t> vec(u32Body, static_cast<uint8_t>(u16Type));
        stReq.Ie(u16Type, vec.data(), vec.size());
        u32Left -= u32Body + 4;
    }
    return stReq.Bytes();
}

/* Sequence numbers answered: how often and the last status. */
struct AnswerBook {
    std::map<uint32_t, uint32_t> mapCount;
    std::map<uint16_t, uint32_t> mapByStatus;
    void Take(const VmpFrame &stRsp)
    {
        mapCount[stRsp.stHead.u32SeqNum]++;
        mapByStatus[stRsp.stHead.u16Status]++;
    }
    bool Once(uint32_t u32First, uint32_t u32Num) const
    {
        for (uint32_t u32Seq = u32First; u32Seq < u32First + u32Num; u32Seq++) {
            auto it = mapCount.find(u32Seq);
            if (it == mapCount.end() || it->second != 1)
                return false;
        }
        return true;
    }
};

/* Latency of u32Num calls one after the other, microseconds, sorted. */
std::vector<uint32_t> CallLatencies(VmpClient &stClient, uint32_t u32Num)
{
    std::vector<uint32_t> vecUs;
    for (uint32_t i = 0; i < u32Num; i++) {
        auto tBegin = SteadyClock::now();
        VmpFrame stRsp;
        if (!stClient.Call(VmpRequest(kUnknown, stClient.NextSeq()).UserLog(5), &stRsp, kWaitMs))
            return {};
        vecUs.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - tBegin).count()));
    }
    std::sort(vecUs.begin(), vecUs.end());
    return vecUs;
}

uint32_t P99(const std::vector<uint32_t> &vecSorted)
{
    return vecSorted.empty() ? UINT32_MAX : vecSorted[vecSorted.size() * 99 / 100];
}

/* A virtual platform clock that nobody moves: nothing times out, so what
 * the tests see comes from the gateway's limits alone. */
class GatewayStill : public GatewayBinary {
protected:
    std::string Clock() const override { return "virtual"; }
};

TEST_F(GatewayStill, SixtyFourIdleConnectionsDoNotLockOutAClientThatLogsIn)
{
    std::vector<std::unique_ptr<VmpClient>> vecIdle;
    for (uint32_t i = 0; i < 64; i++) {
        vecIdle.push_back(std::make_unique<VmpClient>());
        ASSERT_TRUE(vecIdle.back()->Connect(m_u16Port));
    }
    /* Let the gateway take all 64 before the fresh one comes. */
    VmpClient stFirst;
    ASSERT_TRUE(stFirst.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stFirst.Call(VmpRequest(kUnknown, 1).UserLog(5), &stRsp, kWaitMs));
    EXPECT_TRUE(vecIdle[0]->PeerClosed(kWaitMs));

    std::vector<std::unique_ptr<VmpClient>> vecFresh;
    for (uint32_t u32Round = 0; u32Round < 3; u32Round++) {
        SCOPED_TRACE(u32Round);
        vecFresh.push_back(std::make_unique<VmpClient>());
        VmpClient &stFresh = *vecFresh.back();
        ASSERT_TRUE(stFresh.Connect(m_u16Port));
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "123456");
        ASSERT_TRUE(stFresh.Call(VmpRequest(VMP_MSG_USER_LOGIN, stFresh.NextSeq())
                                     .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                     .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                                     .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                                 &stRsp, kWaitMs));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    }
    /* Each newcomer took the slot of an idle connection, oldest first. */
    for (uint32_t i = 1; i < 4; i++)
        EXPECT_TRUE(vecIdle[i]->PeerClosed(kWaitMs)) << i;
    EXPECT_FALSE(vecIdle[10]->PeerClosed(100));
}

TEST_F(GatewayStill, TenClientsThatNeverReadDoNotSlowAWellBehavedOne)
{
    constexpr uint32_t kCalls = 400;
    VmpClient stGood;
    ASSERT_TRUE(stGood.Connect(m_u16Port));
    (void)CallLatencies(stGood, 50); /* warm up */
    const std::vector<uint32_t> vecAlone = CallLatencies(stGood, kCalls);
    ASSERT_EQ(kCalls, vecAlone.size());

    /* Ten clients send requests whose answers they never read, far more
     * than their sockets hold: the rest waits in their output queues. */
    std::vector<std::unique_ptr<VmpClient>> vecStalled;
    const std::vector<uint8_t> vecReq = VmpRequest(kUnknown, 9).UserLog(5).Bytes();
    std::vector<uint8_t> vecBurst;
    for (uint32_t i = 0; i < 2000; i++)
        vecBurst.insert(vecBurst.end(), vecReq.begin(), vecReq.end());
    for (uint32_t i = 0; i < 10; i++) {
        vecStalled.push_back(std::make_unique<VmpClient>());
        ASSERT_TRUE(vecStalled.back()->ConnectSmallWindow(m_u16Port));
        ASSERT_TRUE(vecStalled.back()->SendBytes(vecBurst.data(), vecBurst.size()));
    }
    /* Once the gateway has worked through those requests, the good client
     * is answered as fast as before (or the stalled ones hold it up). */
    const uint32_t u32Quick = 3 * vecAlone[vecAlone.size() / 2];
    auto tEnd = SteadyClock::now() + std::chrono::seconds(30);
    while (SteadyClock::now() < tEnd && CallLatencies(stGood, 1).at(0) > u32Quick) {
    }
    /* They keep asking while the good client is measured. */
    std::atomic<bool> bStop{false};
    std::thread thrStalled([&] {
        while (!bStop) {
            for (auto &pClient : vecStalled)
                (void)send(pClient->Fd(), vecReq.data(), vecReq.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    /* Best of three runs: a busy machine may stall any one of them, while
     * stalled readers that hold the good client up slow every run. */
    std::vector<uint32_t> vecStalledRun;
    for (int i = 0; i < 3 && (vecStalledRun.empty() || P99(vecStalledRun) > 2 * P99(vecAlone)); i++) {
        std::vector<uint32_t> vecRun = CallLatencies(stGood, kCalls);
        if (vecStalledRun.empty() || (vecRun.size() == kCalls && P99(vecRun) < P99(vecStalledRun)))
            vecStalledRun = std::move(vecRun);
    }
    bStop = true;
    thrStalled.join();
    ASSERT_EQ(kCalls, vecStalledRun.size());
    /* Alone again once they are gone: the machine's own drift shows in
     * both runs without them. */
    vecStalled.clear();
    const std::vector<uint32_t> vecAfter = CallLatencies(stGood, kCalls);
    ASSERT_EQ(kCalls, vecAfter.size());
    const uint32_t u32Alone = std::max(P99(vecAlone), P99(vecAfter));
    RecordProperty("p99_alone_us", static_cast<int>(u32Alone));
    RecordProperty("p99_with_stalled_us", static_cast<int>(P99(vecStalledRun)));
    EXPECT_LE(P99(vecStalledRun), 2 * u32Alone)
        << "p99 alone " << P99(vecAlone) << " and " << P99(vecAfter) << " us, with ten stalled readers "
        << P99(vecStalledRun) << " us";
}

/* A fast clock: 24 s of platform time pass in 240 ms. */
class GatewayFlood : public GatewayBinary {
protected:
    std::string Clock() const override { return "scale:100"; }
    /* Freed memory is handed back at once, as without the sanitizer. */
    std::vector<std::string> Env() const override
    {
        const char *pszInherited = getenv("ASAN_OPTIONS");
        std::string strOpts = pszInherited != nullptr ? std::string(pszInherited) + ":" : std::string();
        return {"ASAN_OPTIONS=" + strOpts + "quarantine_size_mb=4:allocator_release_to_os_interval_ms=100"};
    }
};

TEST_F(GatewayFlood, ThreeThousandPendingBodiesFromOneConnectionKeepMemoryBoundedAndLoseNothing)
{
    constexpr uint32_t kNum = 3000;
    constexpr uint32_t kBody = 100000;
    const uint64_t u64Idle = RssOf(m_pProc->Pid());
    ASSERT_NE(0u, u64Idle);
    RssWatch stWatch(m_pProc->Pid());

    VmpClient stFlood;
    ASSERT_TRUE(stFlood.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stFlood.Call(VmpRequest(kUnknown, 100000).UserLog(5), &stRsp, kWaitMs));
    std::vector<uint8_t> vecReq = BigRequest(kUnserved, 1, kBody);
    std::atomic<bool> bSent{false};
    /* "conf" does not serve it: every request waits for its 24 s, and
     * the gateway reads the socket only as its share allows. */
    std::thread thrSend([&] {
        for (uint32_t u32Seq = 1; u32Seq <= kNum; u32Seq++) {
            memcpy(vecReq.data() + offsetof(BP_MSG_HEAD_S, u32SeqNum), &u32Seq, sizeof(u32Seq));
            if (!stFlood.SendBytes(vecReq.data(), vecReq.size()))
                return;
        }
        bSent = true;
    });
    AnswerBook stBook;
    uint32_t u32OtherServed = 0;
    size_t ulAsked = 0;
    auto tEnd = SteadyClock::now() + std::chrono::seconds(120);
    while (stBook.mapCount.size() < kNum && SteadyClock::now() < tEnd) {
        if (stFlood.ReadFrame(&stRsp, 2000))
            stBook.Take(stRsp);
        /* Another client is answered at once meanwhile. */
        if (stBook.mapCount.size() >= ulAsked + 500) {
            ulAsked = stBook.mapCount.size();
            VmpClient stOther;
            if (stOther.Connect(m_u16Port) &&
                stOther.Call(VmpRequest(kUnknown, 1).UserLog(5), &stRsp, kWaitMs) && stRsp.stHead.u16Status == 102)
                u32OtherServed++;
        }
    }
    thrSend.join();
    const uint64_t u64Peak = stWatch.Stop();
    EXPECT_TRUE(bSent);
    EXPECT_EQ(kNum, stBook.mapCount.size());
    EXPECT_TRUE(stBook.Once(1, kNum));
    EXPECT_EQ(kNum, stBook.mapByStatus[114]);
    EXPECT_GE(u32OtherServed, 3u);
    RecordProperty("rss_idle_mib", static_cast<int>(u64Idle / kMiB));
    RecordProperty("rss_peak_mib", static_cast<int>(u64Peak / kMiB));
    /* One connection's share is 4 MiB of bodies. */
    EXPECT_LE(u64Peak, u64Idle + 32u * kMiB) << "idle " << u64Idle / kMiB << " MiB, peak " << u64Peak / kMiB << " MiB";
}

/* A clock ten times as fast: datagrams can fill the budget before the
 * first of them times out (2.4 s). */
class GatewayBudget : public GatewayFlood {
protected:
    std::string Clock() const override { return "scale:10"; }
};

TEST_F(GatewayBudget, ABurstBeyondTheBudgetIsRefusedOrHeldAndItsMemoryReturns)
{
    const uint64_t u64Idle = RssOf(m_pProc->Pid());
    ASSERT_NE(0u, u64Idle);

    /* 3000 datagrams, sent in steps the socket buffer holds, each step
     * closed by a probe whose answer shows all before it were read. */
    VmpClient stUdp;
    ASSERT_TRUE(stUdp.OpenUdp(m_u16Port));
    /* 2048 answers come at once when their time is up. */
    int s32Buf = 4 * 1024 * 1024;
    ASSERT_EQ(0, setsockopt(stUdp.Fd(), SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf)));
    AnswerBook stBook;
    std::vector<uint8_t> vecReq = BigRequest(kUnserved, 1, 1900);
    uint32_t u32Probe = 100000;
    for (uint32_t u32Seq = 1; u32Seq <= 3000;) {
        for (uint32_t i = 0; i < 20 && u32Seq <= 3000; i++, u32Seq++) {
            memcpy(vecReq.data() + offsetof(BP_MSG_HEAD_S, u32SeqNum), &u32Seq, sizeof(u32Seq));
            ASSERT_TRUE(stUdp.SendBytes(vecReq.data(), vecReq.size()));
        }
        ASSERT_TRUE(stUdp.Send(VmpRequest(kUnknown, ++u32Probe).UserLog(5)));
        VmpFrame stRsp;
        while (stUdp.ReadFrame(&stRsp, kWaitMs) && stRsp.stHead.u32SeqNum != u32Probe)
            stBook.Take(stRsp);
        ASSERT_EQ(u32Probe, stRsp.stHead.u32SeqNum);
    }
    /* Beyond 2048 pending requests each was refused at once; a slot freed
     * by a time-out before the last was sent may have taken one more. */
    const uint32_t u32TimedOut = stBook.mapByStatus[114];
    EXPECT_LE(stBook.mapByStatus[104], 3000u - ADPT_DEF_MAX_PENDING);
    EXPECT_GE(stBook.mapByStatus[104] + u32TimedOut, 3000u - ADPT_DEF_MAX_PENDING);
    VmpFrame stRsp;
    while (stBook.mapCount.size() < 3000 && stUdp.ReadFrame(&stRsp, 5000))
        stBook.Take(stRsp);
    EXPECT_TRUE(stBook.Once(1, 3000));
    EXPECT_EQ(3000u, stBook.mapByStatus[114] + stBook.mapByStatus[104]);

    /* Twenty connections offer 80 MB of bodies: the budget holds 64 MiB,
     * the rest waits in their sockets, nothing is lost. */
    constexpr uint32_t kConns = 20;
    constexpr uint32_t kPerConn = 40;
    RssWatch stWatch(m_pProc->Pid());
    std::vector<std::unique_ptr<VmpClient>> vecConns;
    std::vector<std::thread> vecThr;
    std::vector<AnswerBook> vecBooks(kConns);
    for (uint32_t c = 0; c < kConns; c++) {
        vecConns.push_back(std::make_unique<VmpClient>());
        ASSERT_TRUE(vecConns.back()->Connect(m_u16Port));
    }
    for (uint32_t c = 0; c < kConns; c++) {
        vecThr.emplace_back([&, c] {
            std::vector<uint8_t> vecBig = BigRequest(kUnserved, 1, 100000);
            std::thread thrSend([&] {
                for (uint32_t u32Seq = 1; u32Seq <= kPerConn; u32Seq++) {
                    memcpy(vecBig.data() + offsetof(BP_MSG_HEAD_S, u32SeqNum), &u32Seq, sizeof(u32Seq));
                    if (!vecConns[c]->SendBytes(vecBig.data(), vecBig.size()))
                        return;
                }
            });
            VmpFrame stFrame;
            while (vecBooks[c].mapCount.size() < kPerConn && vecConns[c]->ReadFrame(&stFrame, 20000))
                vecBooks[c].Take(stFrame);
            thrSend.join();
        });
    }
    for (auto &thr : vecThr)
        thr.join();
    const uint64_t u64Peak = stWatch.Stop();
    for (uint32_t c = 0; c < kConns; c++) {
        EXPECT_TRUE(vecBooks[c].Once(1, kPerConn)) << c;
        EXPECT_EQ(kPerConn, vecBooks[c].mapByStatus[114]) << c;
    }
    RecordProperty("rss_idle_mib", static_cast<int>(u64Idle / kMiB));
    RecordProperty("rss_peak_mib", static_cast<int>(u64Peak / kMiB));
    /* The budget, the copies on their way to the module, the sanitizer's
     * shadow and quarantine, and the freed message buffers kept for reuse
     * (up to 8 MiB). Without the budget the 80 MB offered and their copies
     * would pass this by far. */
    EXPECT_LE(u64Peak, u64Idle + 64u * kMiB + 48u * kMiB)
        << "idle " << u64Idle / kMiB << " MiB, peak " << u64Peak / kMiB << " MiB";

    /* A minute of platform time later the memory went back. */
    uint64_t u64After = 0;
    auto tEnd = SteadyClock::now() + std::chrono::milliseconds(60000 / 10 + 2000);
    while (SteadyClock::now() < tEnd) {
        u64After = RssOf(m_pProc->Pid());
        if (u64After <= AfterBound(u64Idle, u64Peak))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    RecordProperty("rss_after_mib", static_cast<int>(u64After / kMiB));
    EXPECT_LE(u64After, AfterBound(u64Idle, u64Peak))
        << "idle " << u64Idle / kMiB << " MiB, peak " << u64Peak / kMiB << " MiB, after " << u64After / kMiB << " MiB";
}

/* ---- Failed logins -------------------------------------------------------------- */

/* The platform clock at its own pace: the attack ends well inside the 300 s
 * a failed-login count lasts. Freed memory goes back as in GatewayFlood. */
class GatewayLogins : public GatewayFlood {
protected:
    std::string Clock() const override { return "scale:1"; }
};

/* A login on the connection, claiming pszClaim as its client's address. */
VmpFrame LoginClaiming(VmpClient &stClient, const char *pszPwd, const std::string &strClaim)
{
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
    VMP_SERVER_ADDR_S stAddr{};
    stAddr.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    EXPECT_EQ(1, inet_pton(AF_INET, strClaim.c_str(), stAddr.stAddr.au8Addr));
    stAddr.u16Port = 1;
    VmpFrame stRsp;
    if (!stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                           .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                           .Ie(VMP_IE_SERVER_ADDR, stAddr)
                           .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                       &stRsp, kWaitMs))
        stRsp.stHead.u16Status = 0xFFFF;
    return stRsp;
}

/* One client that claims a new client address in each of a thousand wrong
 * logins fills nothing: its failures are one pair (the address it really
 * comes from), which locks after the fifth. A client from another address
 * logs in and out all along, each login answered within a second, and the
 * recorder's memory stays bounded. */
TEST_F(GatewayLogins, AThousandWrongLoginsClaimingOtherAddressesLockOnlyTheirSource)
{
    constexpr uint32_t kAttempts = 1000;
    const uint64_t u64Idle = RssOf(m_pProc->Pid());
    ASSERT_NE(0u, u64Idle);
    RssWatch stWatch(m_pProc->Pid());

    std::atomic<bool> bDone{false};
    std::vector<uint16_t> vecStatus;
    std::thread thrAttack([&] {
        VmpClient stAttacker;
        if (stAttacker.ConnectFrom(m_u16Port, "127.0.0.1"))
            for (uint32_t i = 0; i < kAttempts; i++) {
                const std::string strClaim =
                    "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
                vecStatus.push_back(LoginClaiming(stAttacker, "wrong", strClaim).stHead.u16Status);
            }
        bDone = true;
    });
    std::vector<uint32_t> vecMs;
    uint32_t u32Refused = 0;
    while (!bDone || vecMs.size() < 3) {
        const auto tBegin = SteadyClock::now();
        VmpClient stUser;
        ASSERT_TRUE(stUser.ConnectFrom(m_u16Port, "127.0.0.2"));
        VmpFrame stRsp = LoginClaiming(stUser, "123456", "10.0.0.1");
        vecMs.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - tBegin).count()));
        VMP_USER_LOG_INFO_S stLog{};
        if (stRsp.stHead.u8Type != BP_MSG_TYPE_RSP_OK || !stRsp.IeAs(VMP_IE_USER_LOG, &stLog)) {
            u32Refused++;
            continue;
        }
        /* Out again: the counted logins stay below their limit. */
        ASSERT_TRUE(stUser.Call(VmpRequest(VMP_MSG_USER_LOGOUT, stUser.NextSeq())
                                    .UserLog(stLog.u32LoginID)
                                    .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                                &stRsp, kWaitMs));
    }
    thrAttack.join();
    const uint64_t u64Peak = stWatch.Stop();

    ASSERT_EQ(kAttempts, vecStatus.size());
    std::map<uint16_t, uint32_t> mapStatus;
    for (uint16_t u16 : vecStatus)
        mapStatus[u16]++;
    EXPECT_EQ(std::vector<uint16_t>({50801, 50801, 50801, 50801, 50808}),
              std::vector<uint16_t>(vecStatus.begin(), vecStatus.begin() + 5));
    EXPECT_EQ(kAttempts - 4, mapStatus[50808]) << "any other answer is a count the claims reset";
    EXPECT_EQ(0u, u32Refused);
    std::sort(vecMs.begin(), vecMs.end());
    EXPECT_LE(vecMs.back(), 1000u) << vecMs.size() << " logins";
    /* One pair in the table, the attacker's real address, locked. */
    const std::string strLocked = NvrBinaryMt(*m_pRoot, "user LockedIPAddr", 20000);
    EXPECT_NE(std::string::npos, strLocked.find("admin               127.0.0.1       1")) << strLocked;
    EXPECT_EQ(std::string::npos, strLocked.find("10.0.")) << strLocked;
    RecordProperty("logins", static_cast<int>(vecMs.size()));
    RecordProperty("login_worst_ms", static_cast<int>(vecMs.back()));
    RecordProperty("rss_idle_mib", static_cast<int>(u64Idle / kMiB));
    RecordProperty("rss_peak_mib", static_cast<int>(u64Peak / kMiB));
    printf("[ logins ] %zu logins of the other client, worst %u ms, median %u ms; VmRSS idle %llu MiB, peak %llu MiB\n",
           vecMs.size(), vecMs.back(), vecMs[vecMs.size() / 2], static_cast<unsigned long long>(u64Idle / kMiB),
           static_cast<unsigned long long>(u64Peak / kMiB));
    /* A thousand failures leave one node; the rest is the sanitizer's. */
    EXPECT_LE(u64Peak, u64Idle + 32u * kMiB) << "idle " << u64Idle / kMiB << " MiB, peak " << u64Peak / kMiB << " MiB";
}

} // namespace
