/*
 * The parked-request store on platform timers and the virtual clock:
 * warrants, duplicate keys, unknown warrants, the time-out exactly once,
 * and an answer racing the time-out on two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_dr_mode.h"
#include "tests/platform/bp/bp_test_util.h"

namespace {

using bptest::Drain;
using bptest::Settle;
using bptest::WaitFor;

// Keep time of every store the fixture sets up, in virtual milliseconds. Tests step to either side
// of it; the race test registers a shorter one.
constexpr uint32_t kKeepMs = 15000;

/* What the owner's time-out callback saw. */
struct Expired {
    // Guards vec and vecCodes. u32Count is atomic so that a test can poll it without taking the
    // lock.
    std::mutex mtx;
    std::vector<std::pair<uint32_t, CORE_DR_DEPOSIT_S>> vec; /* (handle, deposit) */
    std::vector<uint32_t> vecCodes;
    std::atomic<uint32_t> u32Count{0};
};
// The time-out callback has no user argument, so it reaches the running test's record through this
// pointer. SetUp aims it at the fixture's member and TearDown clears it.
Expired *g_pstExpired = nullptr;

void OnTimeout(uint32_t hOwner, uint32_t u32Code, CORE_DR_DEPOSIT_S *pstDeposit)
{
    std::lock_guard<std::mutex> lk(g_pstExpired->mtx);
    g_pstExpired->vec.emplace_back(hOwner, *pstDeposit);
    g_pstExpired->vecCodes.push_back(u32Code);
    // Raised last, once both vectors hold the new entry, so a test that sees the count go up also
    // finds the entry.
    g_pstExpired->u32Count.fetch_add(1);
}

/* The owners' generator form: 28-bit counter, module id on top. */
struct SeqGen {
    uint32_t u32Counter;
    uint32_t u32ModId;
};
// pvArg is the store's own copy of a SeqGen, and the counter advances in that copy. Only the
// result is masked: with id 5, counter 0x0FFFFFFF gives 0x5FFFFFFF, then 0x10000000 is cut to 0
// and gives 0x50000000. The id has the top four bits to itself.
uint32_t GenWarrant(void *pvArg)
{
    auto *p = static_cast<SeqGen *>(pvArg);
    return (p->u32Counter++ & 0x0FFFFFFFu) | (p->u32ModId << 28);
}

// Returns 0 for a match, like a C compare; a non-zero result lets the deposit through. The third
// argument is not used.
uint32_t KeyEqual(uint32_t u32New, uint32_t u32Parked, uint32_t) { return u32New == u32Parked ? 0 : 112; }

// Each test gets a fresh store owned by m_hOwner, with OnTimeout registered but neither a
// generator nor a key compare. Time moves only when a test moves it, and TearDown checks that the
// owner holds as many memory blocks as before the store existed.
class DrTest : public bptest::BpFixture {
protected:
    void SetUp() override
    {
        bptest::BpFixture::SetUp();
        g_pstExpired = &m_stExpired;
        m_hOwner = bptest::NewMod("dr_owner");
        m_hClock = bptest::NewMod("dr_clock");
        // Taken after the modules exist and before CORE_DR_Init, so the store's own blocks count
        // in the leak check as well as its entries.
        m_u32BaseBlocks = BP_MEM_OwnerBlocks(m_hOwner);
        m_pstDr = CORE_DR_Init(m_hOwner);
        ASSERT_NE(m_pstDr, nullptr);
        CORE_DR_RegTimeout(m_pstDr, OnTimeout, kKeepMs);
    }
    void TearDown() override
    {
        // May be null here: a test that destroys the store itself clears the pointer, and Destroy
        // accepts null.
        CORE_DR_Destroy(m_pstDr);
        EXPECT_EQ(BP_MEM_OwnerBlocks(m_hOwner), m_u32BaseBlocks) << "the store leaked";
        /* One last due timer leaves the timer service with nothing scheduled,
         * so it is not inside a clock wait when the process exits. */
        Settle(m_hClock, 1);
        bptest::BpFixture::TearDown();
        // Cleared last, so a callback during the steps above would still have a record to write
        // to.
        g_pstExpired = nullptr;
    }
    void UseGenerator(uint32_t u32Start = 1)
    {
        // A local is enough because the store works on its own copy. The id 5 puts a 5 in the top
        // hex digit of each warrant.
        SeqGen stGen{u32Start, 5};
        ASSERT_EQ(CORE_DR_RegWarrantID(m_pstDr, GenWarrant, &stGen, sizeof(stGen)), BP_OK);
    }
    /* Moves virtual time and waits until the owner ran what became due. */
    void Advance(uint32_t u32Ms)
    {
        // The clock goes first and the owner is drained after it. The other way round, the method
        // could return before the owner had run the expiry.
        Settle(m_hClock, u32Ms);
        Drain(m_hOwner);
    }

    Expired m_stExpired;
    uint32_t m_hOwner = 0;
    uint32_t m_hClock = 0;
    size_t m_u32BaseBlocks = 0;
    CORE_DR_S *m_pstDr = nullptr;
    // Only the addresses matter: they tell deposits apart by pvObj, and the values are never read.
    int m_aObj[4] = {};
};

TEST_F(DrTest, WarrantsFindTheirDepositOnce)
{
    UseGenerator(0x0FFFFFFF); /* the counter wraps within 28 bits */
    uint32_t au32W[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        CORE_DR_DEPOSIT_S stDep{.u32Key = 100 + i, .pvObj = &m_aObj[i]};
        ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &au32W[i]), BP_OK);
    }
    EXPECT_EQ(au32W[0], 0x5FFFFFFFu);
    EXPECT_EQ(au32W[1], 0x50000000u);
    EXPECT_EQ(au32W[2], 0x50000001u);
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 3u);

    /* Out of order, each warrant gives back its own deposit. */
    for (uint32_t i : {1u, 2u, 0u}) {
        CORE_DR_DEPOSIT_S stOut{};
        ASSERT_EQ(CORE_DR_Retrieve(m_pstDr, au32W[i], &stOut), BP_OK);
        EXPECT_EQ(stOut.u32Key, 100 + i);
        EXPECT_EQ(stOut.pvObj, &m_aObj[i]);
        EXPECT_EQ(CORE_DR_Retrieve(m_pstDr, au32W[i], &stOut), CORE_ERR_DR_NOT_FOUND) << "second retrieve";
    }
    CORE_DR_DEPOSIT_S stOut{};
    // The top digit is the right module id, but this counter value was never handed out.
    EXPECT_EQ(CORE_DR_Retrieve(m_pstDr, 0x51234567, &stOut), CORE_ERR_DR_NOT_FOUND);
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 0u);

    /* Retrieved entries never time out. */
    Advance(kKeepMs * 2);
    EXPECT_EQ(m_stExpired.u32Count.load(), 0u);
}

TEST_F(DrTest, DuplicateKeysAreRefusedOnlyWithACompare)
{
    UseGenerator();
    CORE_DR_DEPOSIT_S stA{.u32Key = 7, .pvObj = &m_aObj[0]};
    CORE_DR_DEPOSIT_S stZero{.u32Key = 0, .pvObj = &m_aObj[1]};
    uint32_t u32W = 0;

    /* Without a compare equal keys may be parked twice. */
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stA, &u32W), BP_OK);
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stA, &u32W), BP_OK);
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 2u);

    // Registered with two equal keys already parked. They stay, as the count of 2 below shows; the
    // compare affects only later deposits.
    CORE_DR_RegKeyCmp(m_pstDr, KeyEqual, 0);
    uint32_t u32Before = u32W;
    u32W = 0xDEAD;
    EXPECT_EQ(CORE_DR_Deposit(m_pstDr, &stA, &u32W), CORE_ERR_DR_EXIST);
    EXPECT_EQ(u32W, 0xDEADu) << "a refused deposit hands out no warrant";
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 2u);

    /* Key 0 is never compared. */
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stZero, &u32W), BP_OK);
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stZero, &u32W), BP_OK);
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 4u);
    EXPECT_NE(u32W, u32Before);
    /* The generator ran only for deposits that were kept. */
    EXPECT_EQ(u32W, (4u & 0x0FFFFFFFu) | (5u << 28));
}

TEST_F(DrTest, TimeoutCallsTheOwnerOnceWith114)
{
    UseGenerator();
    CORE_DR_DEPOSIT_S stDep{.u32Key = 9, .pvObj = &m_aObj[2]};
    uint32_t u32W = 0;
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);

    // Stops at 14999 ms; the single millisecond further down reaches 15000 and must fire the
    // timer.
    Advance(kKeepMs - 1);
    EXPECT_EQ(m_stExpired.u32Count.load(), 0u) << "fired before the keep time";
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 1u);

    Advance(1);
    ASSERT_EQ(m_stExpired.u32Count.load(), 1u);
    EXPECT_EQ(m_stExpired.vec[0].first, m_hOwner);
    EXPECT_EQ(m_stExpired.vecCodes[0], BP_E_TIMEOUT);
    EXPECT_EQ(m_stExpired.vec[0].second.u32Key, 9u);
    EXPECT_EQ(m_stExpired.vec[0].second.pvObj, &m_aObj[2]);
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 0u);

    /* A late answer finds nothing; time goes on without a second call. */
    CORE_DR_DEPOSIT_S stOut{};
    EXPECT_EQ(CORE_DR_Retrieve(m_pstDr, u32W, &stOut), CORE_ERR_DR_NOT_FOUND);
    Advance(kKeepMs * 3);
    EXPECT_EQ(m_stExpired.u32Count.load(), 1u);
}

TEST_F(DrTest, WithoutGeneratorEachTimerStillTakesItsOwnEntry)
{
    /* All warrants are 0: retrieve takes the newest; a timer takes its own. */
    CORE_DR_DEPOSIT_S stOld{.u32Key = 1, .pvObj = &m_aObj[0]};
    CORE_DR_DEPOSIT_S stNew{.u32Key = 2, .pvObj = &m_aObj[1]};
    CORE_DR_DEPOSIT_S stNewest{.u32Key = 3, .pvObj = &m_aObj[2]};
    // A value no deposit here returns, so the check for 0 proves that the warrant was written.
    uint32_t u32W = 77;
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stOld, &u32W), BP_OK);
    EXPECT_EQ(u32W, 0u);
    // Key 1 is parked at 0 ms and falls due at 15000; keys 2 and 3 are parked at 5000 and fall due
    // at 20000.
    Advance(5000);
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stNew, &u32W), BP_OK);
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stNewest, &u32W), BP_OK);

    CORE_DR_DEPOSIT_S stOut{};
    ASSERT_EQ(CORE_DR_Retrieve(m_pstDr, 0, &stOut), BP_OK);
    EXPECT_EQ(stOut.u32Key, 3u);

    // Now at 15000 ms with keys 1 and 2 parked, both under warrant 0. A timer that looked its
    // entry up by warrant would take key 2, the newer one.
    Advance(kKeepMs - 5000);
    ASSERT_EQ(m_stExpired.u32Count.load(), 1u);
    EXPECT_EQ(m_stExpired.vec[0].second.u32Key, 1u) << "the oldest entry's timer took another entry";
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 1u);
    Advance(5000);
    ASSERT_EQ(m_stExpired.u32Count.load(), 2u);
    EXPECT_EQ(m_stExpired.vec[1].second.u32Key, 2u);
}

TEST_F(DrTest, TimeoutCallbackMayParkAgain)
{
    UseGenerator();
    // Statics, because the callback is a plain function pointer and its lambda cannot capture
    // anything.
    static CORE_DR_S *s_pstDr;
    static std::atomic<uint32_t> s_u32Rc;
    s_pstDr = m_pstDr;
    // Stays at 0xFFFF if the callback never runs, so the BP_OK check below also proves that it
    // ran.
    s_u32Rc = 0xFFFF;
    CORE_DR_RegTimeout(
        m_pstDr,
        [](uint32_t, uint32_t, CORE_DR_DEPOSIT_S *pstDep) {
            OnTimeout(0, BP_E_TIMEOUT, pstDep);
            CORE_DR_DEPOSIT_S stAgain{.u32Key = pstDep->u32Key + 1, .pvObj = nullptr};
            uint32_t u32W = 0;
            s_u32Rc = CORE_DR_Deposit(s_pstDr, &stAgain, &u32W);
        },
        kKeepMs);
    CORE_DR_DEPOSIT_S stDep{.u32Key = 1, .pvObj = nullptr};
    uint32_t u32W = 0;
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);
    Advance(kKeepMs);
    EXPECT_EQ(s_u32Rc.load(), BP_OK);
    // The one entry is key 2, parked from inside the callback; key 1 had already left the store.
    // It is still parked at the end, and TearDown's destroy has to free it.
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 1u);
}

/* An answer (retrieve on a worker thread) races the keep-time timer (fired
 * by the clock moving on another thread): exactly one of them takes the
 * entry, every time, and nothing leaks (the fixture checks the owner's
 * memory; ASan checks the rest). */
TEST_F(DrTest, RetrieveRacingTimeoutHasExactlyOneWinner)
{
    UseGenerator();
    constexpr uint32_t kKeep = 10;
    constexpr int kRounds = 300;
    // Replaces the fixture's keep time, so one clock step of 10 ms in each round makes the new
    // deposit due.
    CORE_DR_RegTimeout(m_pstDr, OnTimeout, kKeep);
    uint32_t u32Retrieved = 0;
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        uint32_t u32Before = m_stExpired.u32Count.load();
        // The key differs in each round and is never 0, so an entry left from an earlier round
        // would show up as the wrong key.
        CORE_DR_DEPOSIT_S stDep{.u32Key = static_cast<uint32_t>(i + 1), .pvObj = &m_aObj[i % 4]};
        uint32_t u32W = 0;
        ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);

        // Both threads spin on this flag, so they start as close together as possible instead of
        // in creation order.
        std::atomic<bool> bGo{false};
        // Plain variables are enough for the answer: one thread writes them, and they are read
        // only after its join.
        uint32_t u32Rc = 0;
        CORE_DR_DEPOSIT_S stOut{};
        std::thread thAnswer([&] {
            while (!bGo.load()) {
            }
            u32Rc = CORE_DR_Retrieve(m_pstDr, u32W, &stOut);
        });
        std::thread thClock([&] {
            while (!bGo.load()) {
            }
            SYS_ClockAdvance(kKeep);
        });
        bGo = true;
        thAnswer.join();
        thClock.join();
        Drain(m_hOwner);

        if (u32Rc == BP_OK) {
            ++u32Retrieved;
            EXPECT_EQ(stOut.u32Key, stDep.u32Key);
            EXPECT_EQ(m_stExpired.u32Count.load(), u32Before) << "retrieved and timed out";
        } else {
            ASSERT_EQ(u32Rc, CORE_ERR_DR_NOT_FOUND);
            // Losing the retrieve means the timer took the entry, but its callback may still be on
            // the way, so the count is waited for.
            ASSERT_TRUE(WaitFor([&] { return m_stExpired.u32Count.load() == u32Before + 1; }))
                << "neither retrieved nor timed out";
            std::lock_guard<std::mutex> lk(m_stExpired.mtx);
            EXPECT_EQ(m_stExpired.vec.back().second.u32Key, stDep.u32Key);
        }
        EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 0u);
    }
    /* Later time changes nothing any more. */
    uint32_t u32Expired = m_stExpired.u32Count.load();
    Advance(kKeep * 10);
    EXPECT_EQ(m_stExpired.u32Count.load(), u32Expired);
    // Every round ended in exactly one of the two ways, so the sum is 300 whatever the split.
    EXPECT_EQ(u32Retrieved + u32Expired, static_cast<uint32_t>(kRounds));
    // The split depends on thread scheduling, so it is recorded and not asserted.
    RecordProperty("retrieved", static_cast<int>(u32Retrieved));
}

TEST_F(DrTest, DestroyCancelsParkedEntriesWithoutCallingBack)
{
    UseGenerator();
    for (uint32_t i = 1; i <= 3; ++i) {
        CORE_DR_DEPOSIT_S stDep{.u32Key = i, .pvObj = nullptr};
        uint32_t u32W = 0;
        ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);
    }
    CORE_DR_Destroy(m_pstDr);
    // Keeps TearDown from destroying the same store a second time.
    m_pstDr = nullptr;
    EXPECT_EQ(BP_MEM_OwnerBlocks(m_hOwner), m_u32BaseBlocks);
    Advance(kKeepMs * 2);
    EXPECT_EQ(m_stExpired.u32Count.load(), 0u);
}

TEST_F(DrTest, ArgumentsAreChecked)
{
    CORE_DR_DEPOSIT_S stDep{.u32Key = 1, .pvObj = nullptr};
    uint32_t u32W = 0;
    SeqGen stGen{1, 1};
    struct Case {
        const char *pszName;
        std::function<uint32_t()> fn;
        uint32_t u32Want;
    };
    const Case astCases[] = {
        {"deposit no store", [&] { return CORE_DR_Deposit(nullptr, &stDep, &u32W); }, BP_E_NULL},
        {"deposit no deposit", [&] { return CORE_DR_Deposit(m_pstDr, nullptr, &u32W); }, BP_E_NULL},
        {"deposit no warrant out", [&] { return CORE_DR_Deposit(m_pstDr, &stDep, nullptr); }, BP_E_NULL},
        {"retrieve no store", [&] { return CORE_DR_Retrieve(nullptr, 0, &stDep); }, BP_E_NULL},
        {"retrieve no output", [&] { return CORE_DR_Retrieve(m_pstDr, 0, nullptr); }, BP_E_NULL},
        {"generator no store", [&] { return CORE_DR_RegWarrantID(nullptr, GenWarrant, &stGen, 8); }, BP_E_NULL},
        {"generator no argument", [&] { return CORE_DR_RegWarrantID(m_pstDr, GenWarrant, nullptr, 8); }, BP_E_NULL},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.fn(), c.u32Want);
    }
    // These return nothing to compare; the test is that a null store is tolerated.
    CORE_DR_RegKeyCmp(nullptr, KeyEqual, 0);
    CORE_DR_RegTimeout(nullptr, OnTimeout, 1);
    EXPECT_EQ(CORE_DR_GetCount(nullptr), 0u);
    CORE_DR_Destroy(nullptr);
    // None of the refused calls above left an entry behind.
    EXPECT_EQ(CORE_DR_GetCount(m_pstDr), 0u);
}

TEST_F(DrTest, GeneratorWorksOnTheStoresCopyAndTheLastRegistrationWins)
{
    SeqGen stFirst{100, 1};
    ASSERT_EQ(CORE_DR_RegWarrantID(m_pstDr, GenWarrant, &stFirst, sizeof(stFirst)), BP_OK);
    SeqGen stSecond{200, 2};
    ASSERT_EQ(CORE_DR_RegWarrantID(m_pstDr, GenWarrant, &stSecond, sizeof(stSecond)), BP_OK);
    stSecond.u32Counter = 900; /* the caller's block is no longer read */
    CORE_DR_DEPOSIT_S stDep{.u32Key = 0, .pvObj = nullptr};
    uint32_t u32W = 0;
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);
    // Counter 200 with id 2 is 0x200000C8. The first registration would have given 0x10000064, and
    // reading the caller's changed block would have given counter 900.
    EXPECT_EQ(u32W, 200u | (2u << 28));
    ASSERT_EQ(CORE_DR_Deposit(m_pstDr, &stDep, &u32W), BP_OK);
    // 201 shows that the advanced counter is kept in the store's copy between deposits.
    EXPECT_EQ(u32W, 201u | (2u << 28));
}

} // namespace
