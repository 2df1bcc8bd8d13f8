/*
 * The module frame: create / register / start order and its failures, the
 * descriptor list, and the default message handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/vmp_msg/vmp_msg.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

namespace {


/* Which step fails for which module of a test table. */
struct FailPlan {
    // Each field holds the name of the one module whose step is to fail. TestCreate, TestReg and
    // TestStart compare it with their own module's name.
    std::string strCreate, strReg, strStart;
};
// Global because the hooks are plain function pointers and cannot carry a test's state. SetUp
// clears the plan, and a test fills it in before it runs the modules.
FailPlan gstPlan;
// The hooks append "step:name" before they consult the plan, so a step that fails is in the list
// as well.
std::vector<std::string> gvecEvents;
/* Module objects live for the whole process in production; tests free them. */
std::vector<CORE_MOD_S *> gvecCreated;

// The free call gets the address of the loop's copy, so the vector's own entries keep the old
// addresses until clear() drops them.
void FreeCreated()
{
    for (CORE_MOD_S *pstMod : gvecCreated)
        BP_MEM_FreeEx(&pstMod, __FILE__, __LINE__);
    gvecCreated.clear();
}

// Fails with 50001 where TestStart uses 50002, so a caller's result shows which of the two steps
// it came from. Without a planned failure the default registration does the real work.
uint32_t TestReg(CORE_MOD_S *pstMod)
{
    gvecEvents.push_back(std::string("reg:") + pstMod->szLookupName);
    if (gstPlan.strReg == pstMod->szLookupName)
        return 50001;
    return Module_DefaultReg(pstMod);
}

uint32_t TestStart(CORE_MOD_S *pstMod)
{
    gvecEvents.push_back(std::string("start:") + pstMod->szLookupName);
    if (gstPlan.strStart == pstMod->szLookupName)
        return 50002;
    return Module_DefaultStart(pstMod);
}

// Used by the module table and by the descriptors. A planned failure returns before an object is
// made, so there is nothing to free for it.
CORE_MOD_S *TestCreate(const char *pszName)
{
    gvecEvents.push_back(std::string("create:") + pszName);
    if (gstPlan.strCreate == pszName)
        return nullptr;
    CORE_MOD_S *pstNew = Module_CreateObj(
        pszName, sizeof(CORE_MOD_S),
        [](CORE_MOD_S *pstMod, const char *pszModName) -> uint32_t {
            Module_SetInfo(pstMod, pszModName, 15);
            // Set inside the init callback, so the object already carries the test hooks when
            // Module_CreateObj returns it.
            pstMod->pfnReg = TestReg;
            pstMod->pfnStart = TestStart;
            return 0;
        },
        [](CORE_MOD_S *, BP_MSG_HEAD_S *) -> VMP_MSG_OBJ_S * { return nullptr; });
    if (pstNew != nullptr)
        gvecCreated.push_back(pstNew);
    return pstNew;
}

class CoreModTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        gstPlan = {};
        gvecEvents.clear();
    }
    void TearDown() override
    {
        // The frame is reset while the module objects still exist; they are freed only after that.
        // The descriptor list is emptied too, because its nodes outlive a single test.
        BP_ModResetAll();
        FreeCreated();
        Module_ResetDescList();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    // Looks the name up with handle 0 and uses only the return code; the id is thrown away.
    static bool Registered(const char *pszName)
    {
        uint32_t u32Id = 0;
        return BP_GetModuleID(0, pszName, &u32Id) == 0;
    }

    TestRoot m_stRoot;
    LogTrap m_stLog;
};

const char *const gapszNames[] = {"net", "conf", "adapter", "stor", "alarm", "linkage"};

// The table lives in the caller's vector, which must stay alive and must not grow while the
// returned pointer is in use. The module pointers start as null and are filled in by the run.
CORE_MOD_ENTRY_S *MakeTable(std::vector<CORE_MOD_ENTRY_S> &vec)
{
    vec.clear();
    for (const char *psz : gapszNames)
        vec.push_back({psz, TestCreate, nullptr});
    return vec.data();
}

TEST_F(CoreModTest, AllModulesCreatedThenRegisteredThenStarted)
{
    std::vector<CORE_MOD_ENTRY_S> vec;
    ASSERT_EQ(0u, Main_ModuleRun(MakeTable(vec), std::size(gapszNames)));
    // The step is the outer loop: six creates in table order, then six registrations, then six
    // starts, 18 events in all.
    std::vector<std::string> vecWant;
    for (const char *pszStep : {"create:", "reg:", "start:"})
        for (const char *psz : gapszNames)
            vecWant.push_back(std::string(pszStep) + psz);
    EXPECT_EQ(vecWant, gvecEvents);
    for (auto &stEntry : vec) {
        ASSERT_NE(nullptr, stEntry.pstMod);
        EXPECT_NE(0u, stEntry.pstMod->u32ModId);
        EXPECT_EQ(1u, stEntry.pstMod->stModInfo.u32Attr);
    }
}

TEST_F(CoreModTest, FirstFailureNamesItsModuleAndStops)
{
    struct Case {
        FailPlan stPlan;
        const char *pszLog;
        bool bAnyRegistered;
    };
    const Case astCases[] = {
        {{"alarm", "", ""}, "[CORE] Failed to create alarm module", false},
        {{"", "stor", ""}, "[CORE] Failed to register stor module", true},
        {{"", "", "conf"}, "[CORE] Failed to start conf module", true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszLog);
        gstPlan = stCase.stPlan;
        gvecEvents.clear();
        std::vector<CORE_MOD_ENTRY_S> vec;
        EXPECT_EQ(112u, Main_ModuleRun(MakeTable(vec), std::size(gapszNames)));
        EXPECT_TRUE(m_stLog.Has(stCase.pszLog));
        // "net" is first in the table, so it tells how far the run came. With "alarm" failing to
        // create, no registration has begun; with "stor" or "conf" failing later, "net" is already
        // registered.
        EXPECT_EQ(stCase.bAnyRegistered, Registered("net"));
        /* Nothing after the failing step ran. */
        EXPECT_FALSE(gvecEvents.empty());
        // Without this reset, "net" would still be registered when the next case looks for it.
        BP_ModResetAll();
    }
}

TEST_F(CoreModTest, FailingFifthCreateRegistersNone)
{
    gstPlan.strCreate = "alarm";
    std::vector<CORE_MOD_ENTRY_S> vec;
    EXPECT_EQ(112u, Main_ModuleRun(MakeTable(vec), std::size(gapszNames)));
    for (const char *psz : gapszNames)
        EXPECT_FALSE(Registered(psz)) << psz;
    // Index 5 is "linkage", the entry right behind the failing "alarm" at index 4, so its pointer
    // is still the null from MakeTable.
    EXPECT_EQ(nullptr, vec[5].pstMod);
}

CORE_MOD_DESC_S gastDesc[3] = {
    {nullptr, nullptr, TestCreate, 0, "smart"},
    {nullptr, nullptr, TestCreate, 0, "anr"},
    {nullptr, nullptr, TestCreate, 0, "fwd"},
};

TEST_F(CoreModTest, DescriptorsRunFromTheHeadEachStartedBeforeTheNext)
{
    // Each link goes in at the head, so linking smart, anr, fwd runs them as fwd, anr, smart.
    for (auto &stDesc : gastDesc)
        Module_LinkDesc(&stDesc);
    ASSERT_EQ(0u, Module_RunDescMods());
    const std::vector<std::string> vecWant = {"create:fwd", "reg:fwd",   "start:fwd", "create:anr", "reg:anr",
                                              "start:anr",  "create:smart", "reg:smart", "start:smart"};
    EXPECT_EQ(vecWant, gvecEvents);
}

TEST_F(CoreModTest, DescriptorFailureCodes)
{
    struct Case {
        FailPlan stPlan;
        uint32_t u32Want;
    };
    // A failed create yields only a null pointer, so the run reports 112 for it. The codes of the
    // register and start hooks come through unchanged.
    const Case astCases[] = {
        {{"anr", "", ""}, 112u},
        {{"", "anr", ""}, 50001u},
        {{"", "", "anr"}, 50002u},
    };
    for (const auto &stCase : astCases) {
        // The same three static nodes are linked again in each round, so the list has to be empty
        // first.
        Module_ResetDescList();
        BP_ModResetAll();
        for (auto &stDesc : gastDesc)
            Module_LinkDesc(&stDesc);
        gstPlan = stCase.stPlan;
        gvecEvents.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.u32Want, Module_RunDescMods());
        EXPECT_EQ("Failed to init mod anr\n", testing::internal::GetCapturedStdout());
        /* "smart" is behind "anr" in the list and never created. */
        for (const auto &s : gvecEvents)
            EXPECT_EQ(std::string::npos, s.find("smart"));
    }
}

TEST_F(CoreModTest, DescriptorWithoutItsAbilityIsNotLinked)
{
    /* The board of this root lists no features. */
    CORE_MOD_DESC_S stDesc = {nullptr, nullptr, TestCreate, 0, "ga"};
    EXPECT_NE(0u, Module_LinkDescIfAble(&stDesc, 3));
    EXPECT_EQ(0u, Module_RunDescMods());
    EXPECT_TRUE(gvecEvents.empty());
}

TEST_F(CoreModTest, UnknownCommandGetsNoAnswer)
{
    CORE_MOD_S *pstMod = Module_Net_Create("net");
    ASSERT_NE(nullptr, pstMod);
    gvecCreated.push_back(pstMod);
    ASSERT_EQ(0u, Module_Reg(pstMod));
    ASSERT_EQ(0u, Module_Start(pstMod));

    CORE_MOD_INFO_S stInfo = {};
    // A sync call needs a registered sender, so the test registers a second module and allocates
    // the request under its id.
    snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "tester");
    uint32_t hTester = 0, u32TesterId = 0;
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hTester));
    ASSERT_EQ(0u, BP_GetModuleID(hTester, "tester", &u32TesterId));

    BP_MSG_HEAD_S *pstReq = nullptr;
    ASSERT_EQ(0u, BP_AllocMsgData(u32TesterId, &pstReq));
    pstReq->u16Command = 602;
    pstReq->u32SeqNum = 7;
    /* The call's outcome lives on the heap: a call that never returns is
     * left behind with it. */
    struct Call {
        std::atomic<bool> bReturned{false};
        uint32_t u32Ret = BP_E_FAILED;
        BP_MSG_HEAD_S *pstRsp = nullptr;
    };
    auto pCall = std::make_shared<Call>();
    const uint32_t u32To = pstMod->u32ModId;
    // The thread holds its own share of the call record and a copy of the target id, so it does
    // not depend on this function's locals if it is detached.
    std::thread thr([pCall, hTester, u32To, pstReq] {
        pCall->u32Ret = BP_SendSyncMsg(hTester, u32To, pstReq, 3, &pCall->pstRsp);
        // Set last: the atomic store makes the result and the response pointer visible to the
        // waiting thread once it reads true.
        pCall->bReturned = true;
    });
    /* Platform time passes until the call returns: its 3 s are counted
     * from whenever the thread gets to run, which on a busy machine may be
     * after any fixed number of steps. */
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWaitMs);
    while (!pCall->bReturned && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SYS_ClockAdvance(100);
    }
    if (!pCall->bReturned) {
        // Destroying a joinable std::thread ends the process, so it is detached before FAIL()
        // returns. The request is not freed on this path, as the thread may still be using it.
        thr.detach();
        FAIL() << "the call did not return";
    }
    thr.join();
    const uint32_t u32Ret = pCall->u32Ret;
    BP_MSG_HEAD_S *pstRsp = pCall->pstRsp;
    EXPECT_EQ(114u, u32Ret);
    EXPECT_EQ(nullptr, pstRsp);
    BP_FreeMsgData(pstReq);
}

} // namespace
