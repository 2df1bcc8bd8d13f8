/*
 * The channel registry's exported reads with 256 channels (1 local, 255
 * cameras): RM_GetVideoChannelList and RM_GetIPCAbility on an idle
 * registry, and the same calls while another module applies online-state
 * reports (10104) as fast as rm answers them, in the same run. rm runs
 * in-process on a temporary root.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "bench/bench_root.h"

namespace {

// With the one analog channel set in Env this makes 256 channels, the count BM_ChannelList insists
// on. Cam() stores m in a uint8_t, so 255 is also the highest camera number that fits.
constexpr uint32_t kCams = 255;

// The resource code of camera m, for m from 1 to kCams. Set-up, Report() and BM_Ability all build
// their codes here, so a report or a query names a camera that the stored list holds; m = 1 puts 1
// in the third field and 2 in the last.
VMP_RES_CODE_S Cam(uint32_t m)
{
    return VMP_RES_CODE_S{17, 0, static_cast<uint8_t>(m), 0, 1, 0, 0, static_cast<uint8_t>(m + 1)};
}

// Builds the registry once, in its constructor. Each early return leaves bOk false, and the
// benchmarks then skip instead of timing a half-built registry.
struct Env {
    uint32_t hClient = 0;
    uint32_t u32RmId = 0;
    bool bOk = false;

    Env()
    {
        // TempRoot() also points the platform's root prefix at the new directory, so it has to run
        // before the configuration is opened.
        if (bench::TempRoot().empty())
            return;
        SYS_BoardSet("analog_channels", "1");
        SYS_BoardSet("digital_channels", std::to_string(kCams));
        if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0)
            return;
        std::vector<CFG_IPC_INFO_S> vecCams(kCams);
        for (uint32_t m = 1; m <= kCams; m++) {
            CFG_IPC_INFO_S &st = vecCams[m - 1];
            st.stResCode = Cam(m);
            st.u8Protocol = 1;
            st.u8IpcIdx = 1;
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, ("10.0." + std::to_string(m / 200) + "." + std::to_string(m % 200 + 1)).c_str(),
                         &st.stAddr);
        }
        // The list only points at vecCams, which has to stay alive until Cfg_Set returns.
        CFG_IPC_LIST_S stList{kCams, vecCams.data()};
        if (Cfg_Set(CFG_IPC_LIST_CMD, &stList) != 0)
            return;
        // The module starts after the camera list has been stored, so the list is there from its
        // first start.
        CORE_MOD_S *pstRm = Module_Rm_Create("rm");
        if (pstRm == nullptr || Module_Reg(pstRm) != 0 || Module_Start(pstRm) != 0)
            return;
        u32RmId = pstRm->u32ModId;
        CORE_MOD_INFO_S stInfo{};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "bench");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        bOk = BP_ModInit(&stInfo, &hClient) == 0 && BP_ModStart(hClient) == 0;
    }

    /* One online-state report, answered synchronously. */
    void Report(uint32_t m, uint32_t u32State)
    {
        VMP_OBJ_PTR<VMP_PUT_IPC_STATUS_INNER_MSG_S> pstObj(VMP_CreatePutIpcStatusInnerMsg(0, nullptr, nullptr));
        if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0)
            return;
        *pstObj->stResCode.Body() = Cam(m);
        pstObj->stStatus.Body()->u32Status = u32State;
        // Shared by all calls and atomic, so each report gets its own sequence number.
        static std::atomic<uint32_t> s_u32Seq{1};
        VMP_SetReqMsgHead(VMP_MSG_PUT_IPC_STATUS_INNER, s_u32Seq++, 0, u32RmId, hClient, pstObj.get());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        // An answer is there to be freed only on success; the request is freed below in both
        // cases.
        if (BP_SendSyncMsg(hClient, u32RmId, pstObj->pstReqMsg, 5, &pstRsp) == 0)
            BP_FreeMsgData(pstRsp);
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
};

Env &TheEnv()
{
    // Built on the first call and never deleted, so no destructor of it runs at exit.
    static Env *s_p = new Env;
    return *s_p;
}

/* A thread that keeps reports flowing while a benchmark runs. */
class Reporter {
public:
    explicit Reporter(bool bOn)
    {
        if (bOn)
            m_thr = std::thread([this] {
                // Each pass over the cameras uses one state and the next pass the other: i = 0 to
                // 254 reports state 1 for cameras 1 to 255, i = 255 to 509 reports state 2. A
                // repeated report for a camera therefore carries a changed state.
                for (uint32_t i = 0; !m_bStop; i++)
                    TheEnv().Report(i % kCams + 1, (i / kCams) % 2 == 0 ? 1 : 2);
            });
    }
    ~Reporter()
    {
        // The flag is seen between two reports, so the join waits for the one under way. Without
        // the join, destroying a running std::thread would end the program.
        m_bStop = true;
        if (m_thr.joinable())
            m_thr.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thr;
};

void BM_ChannelList(benchmark::State &state)
{
    if (!TheEnv().bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Lives until the function returns, so reports flow during the whole timed loop when the
    // argument is 1.
    Reporter stReports(state.range(0) != 0);
    for (auto _ : state) {
        RM_CHL_STATUS_S *pstList = nullptr;
        uint16_t u16Count = 0;
        if (RM_GetVideoChannelList(&pstList, &u16Count) != 0 || u16Count != kCams + 1)
            state.SkipWithError("list failed");
        // Each call hands out a list that the caller frees, so the release is part of the measured
        // time.
        BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used so that time a call spends waiting while reports are applied counts too.
BENCHMARK(BM_ChannelList)->ArgName("reports")->Arg(0)->Arg(1)->UseRealTime();

void BM_Ability(benchmark::State &state)
{
    if (!TheEnv().bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    Reporter stReports(state.range(0) != 0);
    RM_IPC_ABILITY_S stAb{};
    uint32_t m = 0;
    for (auto _ : state) {
        // Walks the cameras in turn: m = 0 asks for camera 1, m = 254 for camera 255, and m = 255
        // starts again at 1.
        const VMP_RES_CODE_S stCode = Cam(m++ % kCams + 1);
        if (RM_GetIPCAbility(&stCode, &stAb) != 0)
            state.SkipWithError("ability failed");
        benchmark::DoNotOptimize(stAb);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ability)->ArgName("reports")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
