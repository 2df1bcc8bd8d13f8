/*
 * The replenishment query's two scans, next to a std::sort of the same
 * spans in the same run: the gap search over 2000 local records (one
 * stretch in twenty missing, so the play list takes every gap) and the
 * event-window merge of 10,000 store events (every second one touching the
 * one before, the rest apart: 5000 windows) with its tidy-up. Nothing runs
 * but the benchmark thread: the channel table only, no module threads.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <list>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/anr/anr.h"
#include "bench/bench_root.h"

namespace {

constexpr uint32_t kT0 = 1797000000;
constexpr uint32_t kRecords = 2000;
constexpr uint32_t kEvents = 10000;

struct Env {
    bool bOk = false;
    std::unique_ptr<ANR_LOCAL_REC_LIST_S> pstRecs = std::make_unique<ANR_LOCAL_REC_LIST_S>();
    std::vector<std::pair<uint32_t, uint32_t>> vecRecSpans;
    std::vector<std::pair<uint32_t, uint32_t>> vecEvents;

    Env()
    {
        if (bench::TempRoot().empty())
            return;
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kT0 + 30 * 86400);
        BP_LOG_SetLevel(BP_LOG_SEVERE);
        if (Anr_TableInit(1) != 0)
            return;
        ANR_PLAN_S stPlan{};
        stPlan.PlanEnable = 1;
        Anr_FillChl(1, VMP_RES_CODE_S{17, 0, 1, 0, 1, 0, 0, 1}, 2, 1, stPlan);
        /* Records of 60 s back to back; every twentieth is followed by a
         * 10 s hole: 100 gaps. */
        memset(pstRecs.get(), 0, sizeof(*pstRecs));
        uint32_t t = kT0;
        for (uint32_t k = 0; k < kRecords; k++) {
            pstRecs->astRec[k] = DRV_REC_RESULT_S{t, t + 60, 1};
            vecRecSpans.emplace_back(t, t + 60);
            t += 60 + (k % 20 == 19 ? 10 : 0);
        }
        pstRecs->u32Count = kRecords;
        for (uint32_t k = 0; k < kEvents; k++) {
            const uint32_t b = kT0 + k * 30;
            vecEvents.emplace_back(b, b + (k % 2 == 0 ? 30 : 10));
        }
        bOk = true;
    }
};

Env &TheEnv()
{
    static Env *s_p = new Env;
    return *s_p;
}

void BM_GapSearch2000(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    const uint32_t u32End = env.vecRecSpans.back().second + 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Anr_GapSearch(1, kT0, u32End, *env.pstRecs));
        state.PauseTiming();
        Anr_FreePlayList(1);
        state.ResumeTiming();
    }
    state.counters["records"] = kRecords;
}
BENCHMARK(BM_GapSearch2000)->Unit(benchmark::kMicrosecond);

void BM_SortRecordSpans2000(benchmark::State &state)
{
    Env &env = TheEnv();
    for (auto _ : state) {
        std::vector<std::pair<uint32_t, uint32_t>> vec(env.vecRecSpans.rbegin(), env.vecRecSpans.rend());
        std::sort(vec.begin(), vec.end());
        benchmark::DoNotOptimize(vec.data());
    }
}
BENCHMARK(BM_SortRecordSpans2000)->Unit(benchmark::kMicrosecond);

void BM_EventWindowMerge10000(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    const uint32_t s = kT0, t = kT0 + kEvents * 30;
    size_t ulWindows = 0;
    for (auto _ : state) {
        std::list<std::pair<uint32_t, uint32_t>> lst;
        for (auto [b, e] : env.vecEvents)
            Anr_AddAllEvNode(lst, b, e);
        Anr_CombEvList(lst, s, t);
        ulWindows = lst.size();
        benchmark::DoNotOptimize(lst.size());
    }
    state.counters["windows"] = static_cast<double>(ulWindows);
}
BENCHMARK(BM_EventWindowMerge10000)->Unit(benchmark::kMillisecond);

void BM_SortEventSpans10000(benchmark::State &state)
{
    Env &env = TheEnv();
    for (auto _ : state) {
        std::vector<std::pair<uint32_t, uint32_t>> vec(env.vecEvents.rbegin(), env.vecEvents.rend());
        std::sort(vec.begin(), vec.end());
        benchmark::DoNotOptimize(vec.data());
    }
}
BENCHMARK(BM_SortEventSpans10000)->Unit(benchmark::kMicrosecond);

} // namespace
