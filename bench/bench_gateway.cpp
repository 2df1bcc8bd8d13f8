/*
 * Gateway load benchmark, one command: the gateway in-process (temporary
 * root, configuration store, the user module), a bare epoll echo server
 * in two forms, and a load generator that keeps W
 * requests in flight on each of C loopback connections. Same messages for
 * every server. Printed per shape (1x1, 8x16, 64x16) and target: req/s,
 * p50/p99/p999, the median of the runs, and each run's ratio to the two
 * echo forms.
 *
 *   bench_gateway [runs (3)] [seconds per run (2)] [only this shape, e.g. 1x1]
 *
 * Targets: "own" an unknown command the gateway answers itself; "routed" a
 * keep-alive of one login, forwarded to the user module, which resets the
 * login's timer and answers; "echo1" one send per answer; "echoN" one
 * send per read. Every target gets the same keep-alive message, but for
 * its command number.
 */

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
constexpr uint16_t kOwnCmd = 65000;                      /* no module: the gateway answers */
constexpr uint16_t kTagIe = 9001;

struct Figures {
    double dRps = 0;
    uint32_t u32P50 = 0, u32P99 = 0, u32P999 = 0;
    uint64_t u64Lost = 0;
};

/* One connection keeping u32Window requests in flight until tEnd, then
 * draining. Latencies in microseconds. */
void RunConn(uint16_t u16Port, uint16_t u16Cmd, uint32_t u32LoginID, uint32_t u32Window, Clock::time_point tEnd,
             std::vector<uint32_t> *pvecLat, uint64_t *pu64Lost)
{
    VmpClient stClient;
    if (!stClient.Connect(u16Port)) {
        (*pu64Lost)++;
        return;
    }
    std::map<uint32_t, Clock::time_point> mapSent;
    uint32_t u32Seq = 0;
    auto fnSend = [&](uint32_t u32Num) {
        std::vector<uint8_t> vecBatch;
        for (uint32_t i = 0; i < u32Num && Clock::now() < tEnd; i++) {
            ++u32Seq;
            auto vec = VmpRequest(u16Cmd, u32Seq).UserLog(u32LoginID, "admin").Ie(kTagIe, u32Seq).Bytes();
            vecBatch.insert(vecBatch.end(), vec.begin(), vec.end());
            mapSent[u32Seq] = Clock::now();
        }
        if (!vecBatch.empty())
            (void)stClient.SendBytes(vecBatch.data(), vecBatch.size());
    };
    fnSend(u32Window);
    while (!mapSent.empty()) {
        VmpFrame stRsp;
        if (!stClient.ReadFrame(&stRsp, 2000))
            break;
        auto it = mapSent.find(stRsp.stHead.u32SeqNum);
        /* An unknown answer, or a keep-alive refused, counts as lost. */
        if (it == mapSent.end() || (u16Cmd != kOwnCmd && stRsp.stHead.u8Type != BP_MSG_TYPE_RSP_OK)) {
            (*pu64Lost)++;
            continue;
        }
        pvecLat->push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - it->second).count()));
        mapSent.erase(it);
        fnSend(1);
    }
    *pu64Lost += mapSent.size();
}

Figures RunLoad(uint16_t u16Port, uint16_t u16Cmd, uint32_t u32LoginID, uint32_t u32Conns, uint32_t u32Window,
              double dSec)
{
    std::vector<std::vector<uint32_t>> vecLat(u32Conns);
    std::vector<uint64_t> vecLost(u32Conns, 0);
    std::vector<std::thread> vecThr;
    const auto tBegin = Clock::now();
    const auto tEnd = tBegin + std::chrono::microseconds(static_cast<int64_t>(dSec * 1e6));
    for (uint32_t i = 0; i < u32Conns; i++)
        vecThr.emplace_back(RunConn, u16Port, u16Cmd, u32LoginID, u32Window, tEnd, &vecLat[i], &vecLost[i]);
    for (auto &thr : vecThr)
        thr.join();
    const double dTook = std::chrono::duration<double>(Clock::now() - tBegin).count();
    Figures st;
    std::vector<uint32_t> vecAll;
    for (uint32_t i = 0; i < u32Conns; i++) {
        vecAll.insert(vecAll.end(), vecLat[i].begin(), vecLat[i].end());
        st.u64Lost += vecLost[i];
    }
    std::sort(vecAll.begin(), vecAll.end());
    st.dRps = static_cast<double>(vecAll.size()) / dTook;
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

    printf("%-6s %-7s %10s %8s %8s %8s %6s   %s\n", "shape", "target", "req/s", "p50us", "p99us", "p999us", "lost",
           "per-run ratios rps/echo1 rps/echoN p50/echo1 p99/echo1");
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
            for (size_t t = 0; t < 4; t++)
                vecFig[t].push_back(RunLoad(astTargets[t].u16Port, astTargets[t].u16Cmd, stGw.LoginID(),
                                            stShape.first, stShape.second, dSec));
        }
        for (size_t t = 0; t < 4; t++) {
            std::vector<double> vecRps;
            std::vector<uint32_t> vecP50, vecP99, vecP999;
            uint64_t u64Lost = 0;
            std::string strRatios;
            for (int r = 0; r < s32Runs; r++) {
                const Figures &st = vecFig[t][static_cast<size_t>(r)];
                const Figures &st1 = vecFig[2][static_cast<size_t>(r)];
                const Figures &stN = vecFig[3][static_cast<size_t>(r)];
                vecRps.push_back(st.dRps);
                vecP50.push_back(st.u32P50);
                vecP99.push_back(st.u32P99);
                vecP999.push_back(st.u32P999);
                u64Lost += st.u64Lost;
                char sz[96];
                snprintf(sz, sizeof(sz), " [%.2f %.2f %.2f %.2f]", st.dRps / st1.dRps, st.dRps / stN.dRps,
                         static_cast<double>(st.u32P50) / std::max(1u, st1.u32P50),
                         static_cast<double>(st.u32P99) / std::max(1u, st1.u32P99));
                strRatios += sz;
            }
            printf("%-6s %-7s %10.0f %8u %8u %8u %6llu  %s\n", szShape, astTargets[t].pszName, Median(vecRps),
                   Median(vecP50), Median(vecP99), Median(vecP999), static_cast<unsigned long long>(u64Lost),
                   strRatios.c_str());
            /* No answer at all is a road that failed, not a figure. */
            if (Median(vecRps) <= 0) {
                fprintf(stderr, "bench_gateway: %s %s answered nothing\n", szShape, astTargets[t].pszName);
                bFailed = true;
            }
        }
        fflush(stdout);
    }
    return bFailed ? 1 : 0;
}
