/*
 * One schedule tick over 256 channels in every list (record, video loss,
 * motion, tamper, snapshot, guard-agent capture and the four analytics
 * kinds, besides the inputs, outputs and e-mail; every channel schedule
 * but the captures in force), next to a bare loop over the same section
 * words, in the same run. Two ticks are measured: inside
 * every section, and outside the record sections, where each record node
 * needs its pre-record time (kept by the node, read from the store again
 * only after a store write, so not in the steady state). Both are steady: after the first iteration nothing changes and nothing
 * is sent. The ticks run in the benchmark thread; the clock is virtual so
 * the module's own timer stays still.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "bench/bench_root.h"

namespace {

constexpr uint32_t kChannels = 256;
constexpr int64_t kMonday = 1797206400; /* 2026-12-14 00:00 UTC */

struct Env {
    bool bOk = false;
    std::vector<uint32_t> vecWords; /* every node's Monday row */

    Env()
    {
        if (bench::TempRoot().empty())
            return;
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kMonday);
        BP_LOG_SetLevel(BP_LOG_SEVERE);
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{{"analog_channels", "256"},
                                                                              {"digital_channels", "0"},
                                                                              {"alarm_in", "16"},
                                                                              {"alarm_out", "4"},
                                                                              {"support_snap", "1"},
                                                                              {"features", "3,10,11,12,13"}})
            SYS_BoardSet(k, v);
        for (uint32_t u32Ab : {3u, 10u, 11u, 12u, 13u})
            (void)BP_Ability_Set(u32Ab);
        if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0)
            return;
        CORE_MOD_S *pstPlan = Module_Plan_Create("plan");
        if (pstPlan == nullptr || Module_Reg(pstPlan) != 0 || Module_Start(pstPlan) != 0)
            return;
        /* Every channel schedule in force, 08:00-12:00 every day (the
         * guard-agent captures keep their empty record). */
        uint32_t au32Table[PLAN_DAY_NUM][PLAN_SECTION_NUM] = {};
        for (auto &row : au32Table)
            row[0] = PLAN_Section(480, 720, 1);
        for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++) {
            if (t == PLAN_TYPE_GA)
                continue;
            for (uint32_t n = 1; n <= kChannels; n++) {
                VMP_RES_CODE_S st{};
                CORE_GetChlResCode(n, &st);
                CFG_PLAN_S stPlan{};
                if (plan_QueryPlanNode(&st, t, &stPlan) == 0 && plan_ModifyPlanNode(&st, t, au32Table, 1) != 0)
                    return;
            }
        }
        for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++) {
            for (uint32_t n = 1; n <= kChannels; n++) {
                VMP_RES_CODE_S st{};
                CORE_GetChlResCode(n, &st);
                CFG_PLAN_S stPlan{};
                if (plan_QueryPlanNode(&st, t, &stPlan) != 0)
                    continue;
                for (uint32_t k = 0; k < PLAN_SECTION_NUM; k++)
                    vecWords.push_back(stPlan.au32Section[0][k]);
            }
        }
        bOk = true;
    }
};

Env &TheEnv()
{
    static Env *s_p = new Env;
    return *s_p;
}

/* What a tick cannot do with less: every node's eight section words
 * compared with the time of day. */
void BM_BareSectionScan(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto u32Sec = static_cast<uint32_t>(state.range(0)) * 3600;
    for (auto _ : state) {
        uint32_t u32In = 0;
        for (size_t i = 0; i < env.vecWords.size(); i += PLAN_SECTION_NUM)
            for (uint32_t k = 0; k < PLAN_SECTION_NUM; k++) {
                const uint32_t w = env.vecWords[i + k];
                if (u32Sec >= (w & 0xFFFu) * 60 && u32Sec < ((w >> 12) & 0xFFFu) * 60) {
                    u32In++;
                    break;
                }
            }
        benchmark::DoNotOptimize(u32In);
    }
    state.counters["nodes"] = static_cast<double>(env.vecWords.size() / PLAN_SECTION_NUM);
}
/* At 09:00 (inside every section) and at 13:00 (outside), as the ticks. */
BENCHMARK(BM_BareSectionScan)->Arg(9)->Arg(13)->Unit(benchmark::kMicrosecond);

void BM_PlanTickInsideSections(benchmark::State &state)
{
    if (!TheEnv().bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state)
        PLAN_TickAt(kMonday + 9 * 3600);
}
BENCHMARK(BM_PlanTickInsideSections)->Unit(benchmark::kMicrosecond);

void BM_PlanTickRecordOutside(benchmark::State &state)
{
    if (!TheEnv().bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state)
        PLAN_TickAt(kMonday + 13 * 3600);
}
BENCHMARK(BM_PlanTickRecordOutside)->Unit(benchmark::kMicrosecond);

} // namespace
