/*
 * Gateway load benchmark, one command: the gateway in-process (temporary
 * root, configuration store, the user module), a bare epoll echo server
 * in two forms, and a load generator shaped as a client sees the server
 * from outside: two epoll threads share C loopback connections, keep W
 * requests in flight on each, and answer every read with one write of as
 * many new requests as it brought answers. The first half second is a
 * warm-up; answers still missing two seconds after the end are lost. The
 * servers' threads run on CPUs 0-3 and the load on 4-7 when the machine
 * has eight. Same 84-byte message for every server (header and the user
 * log IE). Printed per shape (1x1, 8x16, 64x16) and target: req/s,
 * p50/p99/p999, the servers' CPU time per answer, the median of the runs,
 * and each run's ratio to the two echo forms.
 *
 *   bench_gateway [runs (3)] [seconds per run (2)] [only this shape, e.g. 1x1]
 *
 * Targets: "own" an unknown command the gateway answers itself; "routed" a
 * keep-alive of one login, forwarded to the user module, which resets the
 * login's timer and answers; "echo1" one send per answer; "echoN" one
 * send per read.
 */

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/frame/port_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/echo_server.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRoutedCmd = VMP_MSG_USER_KEEP_ALIVE; /* forwarded to "user" */
constexpr uint16_t kOwnCmd = 7;                          /* no module: the gateway answers */
constexpr uint32_t kLoadThreads = 2;
constexpr double kWarmupSec = 0.5;
constexpr double kDrainSec = 2.0;

struct Figures {
    double dRps = 0;
    uint32_t u32P50 = 0, u32P99 = 0, u32P999 = 0;
    uint64_t u64Lost = 0;
    uint64_t u64Answered = 0; /* successful answers, in the window or not */
    double dCpuUs = 0;        /* the servers' CPU time per answer */
};

/* Runs the calling thread on the processors [u32First, u32First + 4) of
 * those the process was given, when it was given eight or more: servers
 * and load then do not take each other's processors. A process held to
 * fewer (taskset) stays where it was put. */
bool PinTo(uint32_t u32First)
{
    static const std::vector<int> s_vecGiven = [] {
        std::vector<int> vec;
        cpu_set_t stSet;
        CPU_ZERO(&stSet);
        if (sched_getaffinity(0, sizeof(stSet), &stSet) == 0)
            for (int i = 0; i < CPU_SETSIZE; i++)
                if (CPU_ISSET(i, &stSet))
                    vec.push_back(i);
        return vec;
    }();
    if (s_vecGiven.size() < 8)
        return false;
    cpu_set_t stSet;
    CPU_ZERO(&stSet);
    for (uint32_t i = u32First; i < u32First + 4; i++)
        CPU_SET(s_vecGiven[i], &stSet);
    return pthread_setaffinity_np(pthread_self(), sizeof(stSet), &stSet) == 0;
}

double ThreadCpuSec()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSec()
{
    struct rusage st;
    getrusage(RUSAGE_SELF, &st);
    return static_cast<double>(st.ru_utime.tv_sec + st.ru_stime.tv_sec) +
           static_cast<double>(st.ru_utime.tv_usec + st.ru_stime.tv_usec) * 1e-6;
}

/* One connection of the load: requests numbered on it, their send times. */
struct LoadConn {
    VmpClient stClient;
    uint32_t u32NextSeq = 1;
    std::map<uint32_t, Clock::time_point> mapSent;
    std::vector<uint8_t> vecIn;
    std::vector<uint8_t> vecOut; /* not yet taken by the socket */
};

struct LoadShared {
    std::vector<uint8_t> vecTemplate; /* one request; its number is patched in */
    bool bWantOk = true;              /* an answer other than success counts as lost */
    Clock::time_point tWinBegin, tWinEnd, tDrainEnd;
    std::atomic<uint32_t> u32Ready{0};
    std::atomic<bool> bGo{false};
};

struct LoadResult {
    std::vector<uint32_t> vecLat; /* microseconds, answers inside the window */
    uint64_t u64InWindow = 0;
    uint64_t u64Answered = 0;
    uint64_t u64Lost = 0;
    double dCpuSec = 0;
};

void QueueReqs(LoadConn &c, const LoadShared &sh, uint32_t u32Num)
{
    const auto tNow = Clock::now();
    for (uint32_t i = 0; i < u32Num; i++) {
        const uint32_t u32Seq = c.u32NextSeq++;
        const size_t ulOff = c.vecOut.size();
        c.vecOut.insert(c.vecOut.end(), sh.vecTemplate.begin(), sh.vecTemplate.end());
        memcpy(c.vecOut.data() + ulOff + offsetof(BP_MSG_HEAD_S, u32SeqNum), &u32Seq, sizeof(u32Seq));
        c.mapSent[u32Seq] = tNow;
    }
}

void FlushReqs(LoadConn &c)
{
    size_t ulOff = 0;
    while (ulOff < c.vecOut.size()) {
        ssize_t n = send(c.stClient.Fd(), c.vecOut.data() + ulOff, c.vecOut.size() - ulOff, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        ulOff += static_cast<size_t>(n);
    }
    c.vecOut.erase(c.vecOut.begin(), c.vecOut.begin() + static_cast<std::ptrdiff_t>(ulOff));
}

/* One load thread: its connections, every answer read replaced by a new
 * request in one write per read, until the window ends; then it drains. */
void LoadThread(uint16_t u16Port, uint32_t u32Conns, uint32_t u32Window, LoadShared *psh, LoadResult *pst)
{
    (void)PinTo(4);
    std::vector<std::unique_ptr<LoadConn>> vecConn;
    const int s32Ep = epoll_create1(EPOLL_CLOEXEC);
    for (uint32_t i = 0; i < u32Conns; i++) {
        auto pConn = std::make_unique<LoadConn>();
        if (!pConn->stClient.Connect(u16Port)) {
            pst->u64Lost += u32Window;
            continue;
        }
        const int s32Fd = pConn->stClient.Fd();
        fcntl(s32Fd, F_SETFL, fcntl(s32Fd, F_GETFL) | O_NONBLOCK);
        struct epoll_event stEv = {};
        stEv.events = EPOLLIN;
        stEv.data.u64 = vecConn.size();
        epoll_ctl(s32Ep, EPOLL_CTL_ADD, s32Fd, &stEv);
        vecConn.push_back(std::move(pConn));
    }
    psh->u32Ready.fetch_add(1);
    while (!psh->bGo.load())
        std::this_thread::yield();
    const double dCpu0 = ThreadCpuSec();
    for (auto &pConn : vecConn) {
        QueueReqs(*pConn, *psh, u32Window);
        FlushReqs(*pConn);
    }
    std::vector<uint8_t> vecBuf(1 << 16);
    std::vector<struct epoll_event> vecEv(256);
    for (;;) {
        const auto tNow = Clock::now();
        if (tNow >= psh->tDrainEnd)
            break;
        if (tNow >= psh->tWinEnd &&
            std::all_of(vecConn.begin(), vecConn.end(), [](const auto &p) { return p->mapSent.empty(); }))
            break;
        const int n = epoll_wait(s32Ep, vecEv.data(), static_cast<int>(vecEv.size()), 10);
        for (int e = 0; e < n; e++) {
            LoadConn &c = *vecConn[vecEv[static_cast<size_t>(e)].data.u64];
            const ssize_t r = recv(c.stClient.Fd(), vecBuf.data(), vecBuf.size(), MSG_DONTWAIT);
            if (r <= 0)
                continue;
            const auto tRx = Clock::now();
            c.vecIn.insert(c.vecIn.end(), vecBuf.begin(), vecBuf.begin() + r);
            size_t ulOff = 0;
            uint32_t u32Answers = 0;
            while (c.vecIn.size() - ulOff >= sizeof(BP_MSG_HEAD_S)) {
                BP_MSG_HEAD_S stHead;
                memcpy(&stHead, c.vecIn.data() + ulOff, sizeof(stHead));
                if (c.vecIn.size() - ulOff < sizeof(stHead) + stHead.u32ContentLength)
                    break;
                ulOff += sizeof(stHead) + stHead.u32ContentLength;
                auto it = c.mapSent.find(stHead.u32SeqNum);
                if (it == c.mapSent.end())
                    continue;
                if (it->second >= psh->tWinBegin && tRx < psh->tWinEnd &&
                    (!psh->bWantOk || stHead.u8Type == BP_MSG_TYPE_RSP_OK)) {
                    pst->vecLat.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(tRx - it->second).count()));
                    pst->u64InWindow++;
                }
                c.mapSent.erase(it);
                u32Answers++;
                if (psh->bWantOk && stHead.u8Type != BP_MSG_TYPE_RSP_OK)
                    pst->u64Lost++;
                else
                    pst->u64Answered++;
            }
            c.vecIn.erase(c.vecIn.begin(), c.vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff));
            if (tRx < psh->tWinEnd && u32Answers != 0)
                QueueReqs(c, *psh, u32Answers);
            if (!c.vecOut.empty())
                FlushReqs(c);
        }
    }
    pst->dCpuSec = ThreadCpuSec() - dCpu0;
    for (auto &pConn : vecConn)
        pst->u64Lost += pConn->mapSent.size();
    close(s32Ep);
}

Figures RunLoad(uint16_t u16Port, uint16_t u16Cmd, uint32_t u32LoginID, uint32_t u32Conns, uint32_t u32Window,
                double dSec)
{
    LoadShared stSh;
    stSh.vecTemplate = VmpRequest(u16Cmd, 0).UserLog(u32LoginID, "admin", "127.0.0.1").Bytes();
    stSh.bWantOk = u16Cmd != kOwnCmd;
    const uint32_t u32Threads = std::min(kLoadThreads, u32Conns);
    std::vector<LoadResult> vecRes(u32Threads);
    std::vector<std::thread> vecThr;
    for (uint32_t t = 0; t < u32Threads; t++)
        vecThr.emplace_back(LoadThread, u16Port, u32Conns / u32Threads + (t < u32Conns % u32Threads ? 1 : 0),
                            u32Window, &stSh, &vecRes[t]);
    while (stSh.u32Ready.load() != u32Threads)
        std::this_thread::yield();
    const auto tStart = Clock::now();
    auto fnAfter = [&](double d) { return tStart + std::chrono::microseconds(static_cast<int64_t>(d * 1e6)); };
    stSh.tWinBegin = fnAfter(kWarmupSec);
    stSh.tWinEnd = fnAfter(kWarmupSec + dSec);
    stSh.tDrainEnd = fnAfter(kWarmupSec + dSec + kDrainSec);
    const double dCpu0 = ProcessCpuSec();
    stSh.bGo.store(true);
    for (auto &thr : vecThr)
        thr.join();
    double dLoadCpu = 0;
    Figures st;
    std::vector<uint32_t> vecAll;
    uint64_t u64InWindow = 0;
    for (const auto &stRes : vecRes) {
        vecAll.insert(vecAll.end(), stRes.vecLat.begin(), stRes.vecLat.end());
        st.u64Lost += stRes.u64Lost;
        st.u64Answered += stRes.u64Answered;
        u64InWindow += stRes.u64InWindow;
        dLoadCpu += stRes.dCpuSec;
    }
    std::sort(vecAll.begin(), vecAll.end());
    st.dRps = static_cast<double>(u64InWindow) / dSec;
    st.dCpuUs = (ProcessCpuSec() - dCpu0 - dLoadCpu) * 1e6 / static_cast<double>(std::max<uint64_t>(1, u64InWindow));
    auto fnAt = [&](double dQ) {
        return vecAll.empty() ? 0u : vecAll[std::min(vecAll.size() - 1, static_cast<size_t>(vecAll.size() * dQ))];
    };
    st.u32P50 = fnAt(0.5);
    st.u32P99 = fnAt(0.99);
    st.u32P999 = fnAt(0.999);
    return st;
}

/* The gateway and the user module as at start-up, on a temporary root,
 * and one login of the administrator for the keep-alives. */
class Gateway {
public:
    Gateway()
    {
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels=0", "digital_channels=16",
                                                                      "alarm_in=4", "alarm_out=2", "nics=1",
                                                                      "serial_number=NVRBENCH001"});
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        /* Logged as on the box: to core.log under the root. */
        BP_LOG_S stLog = {.pszName = "core", .pszPath = "/var/log/core.log", .u32Channel = BP_LOG_CHL_CORE};
        Check(BP_Add_Log(&stLog), "BP_Add_Log");
        for (auto pfnDescs : {ADPT_CfgDescs, USER_CfgDescs, CORE_SysValCfgDescs}) {
            uint32_t u32Descs = 0;
            const CFG_DESC_S *pastDescs = pfnDescs(&u32Descs);
            Check(Cfg_RegDescs(pastDescs, u32Descs), "Cfg_RegDescs");
        }
        Check(Cfg_Init(CFG_INIT_NORMAL), "Cfg_Init");
        m_u16Port = VmpFreePort();
        CFG_PORT_S stPort = {};
        Check(Cfg_Get(CFG_PORT_CMD, &stPort), "Cfg_Get");
        stPort.u16SdkPort = m_u16Port;
        Check(Cfg_Set(CFG_PORT_CMD, &stPort), "Cfg_Set");
        /* Where the user module sends its alarms. */
        m_pAlarm = std::make_unique<FakeModule>("alarm", FakeModule::Mode::Silent);
        m_pAlarm->SetRecord(false);
        m_pstUser = Module_User_Create("user");
        Check(m_pstUser == nullptr ? 1u : 0u, "Module_User_Create");
        Check(Module_Reg(m_pstUser), "Module_Reg user");
        Check(Module_Start(m_pstUser), "Module_Start user");
        m_pstGw = Module_Adapter_Create("adapter");
        Check(m_pstGw == nullptr ? 1u : 0u, "Module_Adapter_Create");
        Check(Module_Reg(m_pstGw), "Module_Reg");
        Check(Module_Start(m_pstGw), "Module_Start");
        m_u32LoginID = Login();
    }
    ~Gateway()
    {
        ADPT_Destroy(m_pstGw);
        m_pAlarm.reset();
        BP_SOCK_ResetAll();
        BP_ModResetAll();
        (void)Cfg_DeInit();
        BP_LOG_CloseAll();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        m_pRoot.reset();
    }
    uint16_t Port() const { return m_u16Port; }
    uint32_t LoginID() const { return m_u32LoginID; }

private:
    static void Check(uint32_t u32Ret, const char *pszWhat)
    {
        if (u32Ret != 0) {
            fprintf(stderr, "bench_gateway: %s failed (%u)\n", pszWhat, u32Ret);
            exit(1);
        }
    }
    uint32_t Login()
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "123456");
        VmpClient stClient;
        VmpFrame stRsp;
        VMP_USER_LOG_INFO_S stLog{};
        if (!stClient.Connect(m_u16Port) ||
            !stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, 1)
                               .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                               .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                               .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                           &stRsp, 5000) ||
            stRsp.stHead.u8Type != BP_MSG_TYPE_RSP_OK || !stRsp.IeAs(VMP_IE_USER_LOG, &stLog))
            Check(1, "login");
        return stLog.u32LoginID;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<FakeModule> m_pAlarm;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstGw = nullptr;
    uint16_t m_u16Port = 0;
    uint32_t m_u32LoginID = 0;
};

template <typename T>
T Median(std::vector<T> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec[vec.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int s32Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const double dSec = argc > 2 ? std::max(0.2, atof(argv[2])) : 2.0;
    /* Threads made from here on (the gateway's, the modules', the echo
     * servers') inherit the servers' processors. */
    const bool bPinned = PinTo(0);
    Gateway stGw;
    EchoServer stEcho1(EchoServer::Send::PerAnswer);
    EchoServer stEchoN(EchoServer::Send::PerRead);

    struct Target {
        const char *pszName;
        uint16_t u16Port;
        uint16_t u16Cmd;
    };
    const Target astTargets[] = {{"own", stGw.Port(), kOwnCmd},
                                 {"routed", stGw.Port(), kRoutedCmd},
                                 {"echo1", stEcho1.Port(), kRoutedCmd},
                                 {"echoN", stEchoN.Port(), kRoutedCmd}};
    const std::pair<uint32_t, uint32_t> astShapes[] = {{1, 1}, {8, 16}, {64, 16}};

    printf("servers on CPUs 0-3, load on 4-7: %s\n", bPinned ? "yes" : "no (fewer than 8 CPUs)");
    printf("%-6s %-7s %10s %8s %8s %8s %7s %6s   %s\n", "shape", "target", "req/s", "p50us", "p99us", "p999us",
           "cpuus", "lost", "per-run ratios rps/echo1 rps/echoN p50/echo1 p99/echo1");
    const std::string strOnly = argc > 3 ? argv[3] : "";
    bool bFailed = false;
    for (const auto &stShape : astShapes) {
        char szShape[16];
        snprintf(szShape, sizeof(szShape), "%ux%u", stShape.first, stShape.second);
        if (!strOnly.empty() && strOnly != szShape)
            continue;
        /* runs[target][run] */
        std::vector<std::vector<Figures>> vecFig(4);
        for (int r = 0; r < s32Runs; r++) {
            /* Each run starts with another target: none is always the one
             * that follows a given other. */
            std::vector<Figures> vecRun(4);
            for (size_t i = 0; i < 4; i++) {
                const size_t t = (i + static_cast<size_t>(r)) % 4;
                vecRun[t] = RunLoad(astTargets[t].u16Port, astTargets[t].u16Cmd, stGw.LoginID(), stShape.first,
                                    stShape.second, dSec);
            }
            for (size_t t = 0; t < 4; t++)
                vecFig[t].push_back(vecRun[t]);
        }
        for (size_t t = 0; t < 4; t++) {
            std::vector<double> vecRps;
            std::vector<uint32_t> vecP50, vecP99, vecP999;
            std::vector<double> vecCpu;
            uint64_t u64Lost = 0, u64Answered = 0;
            std::string strRatios;
            for (int r = 0; r < s32Runs; r++) {
                const Figures &st = vecFig[t][static_cast<size_t>(r)];
                const Figures &st1 = vecFig[2][static_cast<size_t>(r)];
                const Figures &stN = vecFig[3][static_cast<size_t>(r)];
                vecRps.push_back(st.dRps);
                vecP50.push_back(st.u32P50);
                vecP99.push_back(st.u32P99);
                vecP999.push_back(st.u32P999);
                vecCpu.push_back(st.dCpuUs);
                u64Lost += st.u64Lost;
                u64Answered += st.u64Answered;
                char sz[96];
                snprintf(sz, sizeof(sz), " [%.2f %.2f %.2f %.2f]", st.dRps / st1.dRps, st.dRps / stN.dRps,
                         static_cast<double>(st.u32P50) / std::max(1u, st1.u32P50),
                         static_cast<double>(st.u32P99) / std::max(1u, st1.u32P99));
                strRatios += sz;
            }
            printf("%-6s %-7s %10.0f %8u %8u %8u %7.2f %6llu  %s\n", szShape, astTargets[t].pszName,
                   Median(vecRps), Median(vecP50), Median(vecP99), Median(vecP999), Median(vecCpu),
                   static_cast<unsigned long long>(u64Lost), strRatios.c_str());
            /* No answer at all is a road that failed, not a figure. One
             * that answered only after the short window (a busy machine)
             * still works. */
            if (u64Answered == 0) {
                fprintf(stderr, "bench_gateway: %s %s answered nothing\n", szShape, astTargets[t].pszName);
                bFailed = true;
            }
        }
        fflush(stdout);
    }
    return bFailed ? 1 : 0;
}
