/*
 * What the camera-side tests read of the side and how they move its time:
 * a login block's registration state and the platform clock stepped so
 * each timer that falls due runs in the camera manager's module.
 */
#ifndef NVR_TESTS_SIP_SGC_SIDE_ENV_H
#define NVR_TESTS_SIP_SGC_SIDE_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "src/sip/sgc_main.h"
#include "tests/support/fake_module.h"

constexpr uint32_t kSgcIdleMs = 5000;

/* CBStatus and IsOnline of a block; {255, 255} without one. */
inline std::pair<uint8_t, uint8_t> SgcLoginState(uint32_t u32Id)
{
    EXPECT_TRUE(SGC_DIM_WaitIdle(kSgcIdleMs));
    SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(u32Id);
    if (pst == nullptr)
        return {255, 255};
    std::pair<uint8_t, uint8_t> pr;
    {
        std::lock_guard<std::mutex> lk(pst->mtx);
        pr = {pst->u8CBStatus, pst->u8IsOnline};
    }
    SGC_Dev_ReleaseDev(pst);
    return pr;
}

/* Moves the platform clock (fnAdvance) a second at a time, each second's
 * timers settled in the module hMgr; timers the workers start run from
 * now. */
inline void SgcPass(const std::function<void(uint64_t)> &fnAdvance, uint32_t hMgr, uint64_t u64Ms)
{
    EXPECT_TRUE(SGC_DIM_WaitIdle(kSgcIdleMs));
    for (uint64_t u = 0; u < u64Ms; u += 1000) {
        fnAdvance(1000);
        EXPECT_TRUE(ModSettled(hMgr));
    }
    EXPECT_TRUE(SGC_DIM_WaitIdle(kSgcIdleMs));
}

#endif
