/*
 * Helpers shared by the module, delivery and timer tests: making modules,
 * waiting for a dispatcher to finish what is queued, and moving the virtual
 * clock until the timer service has acted on it.
 */
#ifndef NVR_TESTS_PLATFORM_BP_TEST_UTIL_H
#define NVR_TESTS_PLATFORM_BP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_msg.h"
#include "platform/sys/sys_clock.h"

namespace bptest {

/* Bound on any real wait in these tests: only reached when something hangs. */
constexpr auto kHang = std::chrono::seconds(20);

struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;

inline uint32_t NewMod(const char *pszName, BP_MSG_PROC_PF pfnProc = nullptr, void *pArg = nullptr)
{
    CORE_MOD_INFO_S stInfo{};
    strncpy(stInfo.szModName, pszName, sizeof(stInfo.szModName) - 1);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    EXPECT_EQ(BP_ModInit(&stInfo, &hMod), 0u) << pszName;
    if (pfnProc != nullptr) {
        EXPECT_EQ(BP_RegMsgProc(hMod, pfnProc, pArg), 0u);
    }
    EXPECT_EQ(BP_ModStart(hMod), 0u);
    return hMod;
}

inline uint32_t IdOf(uint32_t hMod) { return BP_ModIdOfHandle(hMod); }

/* Returns once everything queued in hMod before the call has run. */
inline void Drain(uint32_t hMod)
{
    std::promise<void> stDone;
    auto fnMark = [](void *p) { static_cast<std::promise<void> *>(p)->set_value(); };
    ASSERT_EQ(BP_ModPost(hMod, fnMark, &stDone), 0u);
    ASSERT_EQ(stDone.get_future().wait_for(kHang), std::future_status::ready);
}

/* Polls until pred holds (real time, bounded). */
template <typename Pred>
bool WaitFor(Pred pred)
{
    auto tpEnd = std::chrono::steady_clock::now() + kHang;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tpEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Holds a module's dispatcher until Release(): what is sent meanwhile stays
 * queued behind it. */
class Blocker {
public:
    explicit Blocker(uint32_t hMod)
    {
        EXPECT_EQ(BP_ModPost(hMod, &Blocker::Run, this), 0u);
        EXPECT_TRUE(WaitFor([this] { return m_bEntered.load(); }));
    }
    ~Blocker() { Release(); }
    void Release() { m_stGo.set_value_once(); }

private:
    struct OnceGate {
        std::promise<void> stP;
        std::shared_future<void> stF = stP.get_future().share();
        std::atomic<bool> bSet{false};
        void set_value_once()
        {
            if (!bSet.exchange(true))
                stP.set_value();
        }
    };
    static void Run(void *p)
    {
        auto *pThis = static_cast<Blocker *>(p);
        std::shared_future<void> stF = pThis->m_stGo.stF;
        pThis->m_bEntered = true;
        stF.wait_for(kHang);
    }
    std::atomic<bool> m_bEntered{false};
    OnceGate m_stGo;
};

/* Moves virtual time forward by u32Ms and returns once the timer service has
 * handled that moment: every timer due by then has been queued to its
 * module (a sentinel timer registered now, due exactly then, fires after
 * every timer due at the same moment or earlier). */
inline void Settle(uint32_t hSentinelMod, uint32_t u32Ms)
{
    static std::atomic<int> s_nFired{0};
    int nBefore = s_nFired.load();
    BP_TMR_S stTmr{};
    stTmr.u32Type = BP_TMR_ONESHOT;
    stTmr.u32Expire = u32Ms;
    stTmr.pfnProc = [](uint32_t, void *) { s_nFired.fetch_add(1); };
    ASSERT_EQ(BP_TMR_RegTimerProc(hSentinelMod, &stTmr), 0u);
    SYS_ClockAdvance(u32Ms);
    ASSERT_TRUE(WaitFor([&] { return s_nFired.load() > nBefore; }));
}

/* Every test starts with no module and a virtual clock. */
class BpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }
    void TearDown() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
};

} // namespace bptest

#endif
