/*
 * Live-stream admission and release in the bandwidth accounts with 256
 * live and 256 playback records listed (each admission asks the driver for
 * the playback total, 8 batches of 32 handles), next to a bare
 * mutex-guarded list insert and erase of the same record: what the
 * accounting adds to a stream start and stop.
 */
#include <benchmark/benchmark.h>

#include <list>
#include <mutex>

#include "platform/sys/sys_board.h"
#include "src/net/net_bw.h"

namespace {

void Fill()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    SYS_BoardLoadText("nics=1\nnetbw_output=4000000000\nvod_task_bw=1000\n");
    for (uint32_t i = 1; i <= 256; i++) {
        NETWORKBW_LIVE_OUTPUT_BW_S st{};
        st.u32TaskNo = i;
        st.u32LiveOutPutBW = 2048;
        (void)NETWORKBW_StartLiveJudge(&st);
        uint32_t u32Admitted = 0;
        (void)NETWORKBW_StartPlayBackOutputBw(1, i, &u32Admitted);
    }
}

void BM_LiveAdmitRelease(benchmark::State &state)
{
    Fill();
    NETWORKBW_LIVE_OUTPUT_BW_S st{};
    st.u32TaskNo = 100000;
    st.u32LiveOutPutBW = 4096;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NETWORKBW_StartLiveJudge(&st));
        benchmark::DoNotOptimize(NETWORKBW_StopLiveOutputBw(&st));
    }
}
BENCHMARK(BM_LiveAdmitRelease);

void BM_BareListInsertErase(benchmark::State &state)
{
    std::mutex mtx;
    std::list<NETWORKBW_LIVE_OUTPUT_BW_S> lst(256);
    NETWORKBW_LIVE_OUTPUT_BW_S st{};
    st.u32TaskNo = 100000;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lk(mtx);
            lst.push_front(st);
        }
        {
            std::lock_guard<std::mutex> lk(mtx);
            for (auto it = lst.begin(); it != lst.end(); ++it)
                if (it->u32TaskNo == st.u32TaskNo) {
                    lst.erase(it);
                    break;
                }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareListInsertErase);

} // namespace
