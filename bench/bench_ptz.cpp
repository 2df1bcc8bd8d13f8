/*
 * PTZ benchmark: round-trip time of a PTZ command (407)
 * from a requesting module through "oag_ctrl", the channel's worker, the
 * device API and the ONVIF device channel to the device simulator and back,
 * next to the bare ONVIF client call it ends in (OAG_Onvif_PtzMoveUp on the
 * same PTZ block) in the same run. Built on the worker tests' fixture.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using Clock = std::chrono::steady_clock;
/* 400 rounds; 10 in the smoke run (NVR_BENCH_SMOKE set). */
const int kRounds = getenv("NVR_BENCH_SMOKE") != nullptr ? 10 : 400;

struct Stats {
    double dMeanUs, dMedianUs, dP99Us;
};

Stats Summarise(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    double dSum = 0;
    for (double d : vec)
        dSum += d;
    return {dSum / double(vec.size()), vec[vec.size() / 2], vec[vec.size() * 99 / 100]};
}

template <typename Fn>
std::vector<double> Time(Fn fn)
{
    std::vector<double> vec;
    for (int i = 0; i < kRounds; i++) {
        auto tp = Clock::now();
        fn();
        vec.push_back(std::chrono::duration<double, std::micro>(Clock::now() - tp).count());
    }
    return vec;
}

using BenchPtz = WkTest;

TEST_F(BenchPtz, PtzCommandRoundTripNextToBareClientCall)
{
    /* warm both roads once */
    ASSERT_EQ(Status(Ptz(0x402, 5, 5)), 0u);
    OAG_DEV_S *pstObj = CreateTestDev();
    auto *pstDev = static_cast<TestOnvifDev *>(pstObj);
    ASSERT_EQ(OAG_Onvif_PtzMoveUp(&pstDev->stPtz, "admin", "secret", 5), 0u);

    Stats stWorker = Summarise(Time([&] { EXPECT_EQ(Status(Ptz(0x402, 5, 5)), 0u); }));
    Stats stBare = Summarise(Time([&] { EXPECT_EQ(OAG_Onvif_PtzMoveUp(&pstDev->stPtz, "admin", "secret", 5), 0u); }));
    OAG_DEV_Base_Destroy(pstObj);
    printf("bench_ptz: %d rounds each\n", kRounds);
    printf("  407 through oag_ctrl and a worker: mean %.0f us, median %.0f us, p99 %.0f us\n", stWorker.dMeanUs,
           stWorker.dMedianUs, stWorker.dP99Us);
    printf("  bare OAG_Onvif_PtzMoveUp:          mean %.0f us, median %.0f us, p99 %.0f us\n", stBare.dMeanUs,
           stBare.dMedianUs, stBare.dP99Us);
}

} // namespace
