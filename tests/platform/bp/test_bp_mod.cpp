/*
 * Modules, dispatchers and delivery: names and ids, one handler at a time in
 * arrival order, async never inline, sync answers matched and late ones
 * dropped, responses routed to the requester (or taken on the responder's
 * thread while the requester is idle), events by major and mask.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bp/bp_direct.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "tests/platform/bp/bp_test_util.h"

using namespace bptest;

namespace {

constexpr uint16_t kIeVal = 50;

MsgPtr MakeReq(uint32_t u32Seq, uint32_t u32Val = 0, uint16_t u16Cmd = 602)
{
    BP_MSG_HEAD_S *p = nullptr;
    EXPECT_EQ(BP_AllocMsgData(0, &p), 0u);
    p->u8Type = BP_MSG_TYPE_REQ;
    p->u16Command = u16Cmd;
    p->u32SeqNum = u32Seq;
    BP_MSG_IE_S *pstIe = nullptr;
    EXPECT_EQ(BP_AddMsgIEOne(p, kIeVal, 4, &pstIe), 0u);
    memcpy(BP_IeBody(pstIe), &u32Val, 4);
    return MsgPtr(p);
}

uint32_t ValOf(BP_MSG_HEAD_S *pstMsg)
{
    BP_MSG_IE_S *pstIe = nullptr;
    if (BP_FindMsgIE(pstMsg, kIeVal, &pstIe) != 0)
        return UINT32_MAX;
    uint32_t u32Val;
    memcpy(&u32Val, BP_IeBody(pstIe), 4);
    return u32Val;
}

/* What a module's handler saw. */
struct Seen {
    uint32_t hMod = 0;
    std::mutex mtx;
    std::vector<BP_MSG_HEAD_S> vecHeads;
    std::vector<uint32_t> vecVals;
    std::vector<bool> vecInCtx;
    std::atomic<int> nMsgs{0};

    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *pThis = static_cast<Seen *>(pArg);
        {
            std::lock_guard<std::mutex> lk(pThis->mtx);
            pThis->vecHeads.push_back(*pstMsg);
            pThis->vecVals.push_back(ValOf(pstMsg));
            pThis->vecInCtx.push_back(BP_ModInContext(pThis->hMod));
        }
        pThis->nMsgs.fetch_add(1);
        return 0;
    }
};

/* A module that answers every request with its value + 1000, success. */
struct Echo {
    uint32_t hMod = 0;
    std::atomic<int> nReqs{0};

    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *pThis = static_cast<Echo *>(pArg);
        pThis->nReqs.fetch_add(1);
        if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0;
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (BP_CreateRespMsg(pstMsg, &pstRsp) != 0)
            return 0;
        pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        BP_MSG_IE_S *pstIe = nullptr;
        BP_AddMsgIEOne(pstRsp, kIeVal, 4, &pstIe);
        uint32_t u32Val = ValOf(pstMsg) + 1000;
        memcpy(BP_IeBody(pstIe), &u32Val, 4);
        BP_SendRespMsg(pThis->hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return 0;
    }
};

class BpMod : public BpFixture {};

TEST_F(BpMod, NamesIdsAndHandles)
{
    uint32_t hA = NewMod("alpha");
    uint32_t hB = NewMod("beta");
    EXPECT_NE(hA, 0u);
    EXPECT_NE(hA, hB);
    uint32_t u32Id = 0;
    ASSERT_EQ(BP_GetModuleID(hA, "alpha", &u32Id), 0u);
    EXPECT_EQ(u32Id, 1u);
    ASSERT_EQ(BP_GetModuleID(hA, "beta", &u32Id), 0u);
    EXPECT_EQ(u32Id, 2u);
    EXPECT_EQ(IdOf(hB), 2u);
    EXPECT_EQ(BP_GetModuleID(hA, "gamma", &u32Id), 103u);

    struct BadName {
        const char *pszWhy;
        CORE_MOD_INFO_S stInfo;
    };
    BadName astBad[3] = {};
    astBad[0].pszWhy = "duplicate";
    strcpy(astBad[0].stInfo.szModName, "alpha");
    astBad[1].pszWhy = "empty";
    astBad[2].pszWhy = "no NUL in 32 bytes";
    memset(astBad[2].stInfo.szModName, 'x', sizeof(astBad[2].stInfo.szModName));
    for (const auto &stBad : astBad) {
        SCOPED_TRACE(stBad.pszWhy);
        uint32_t h = 0;
        EXPECT_EQ(BP_ModInit(&stBad.stInfo, &h), 102u);
    }

    char szName[8];
    ASSERT_EQ(BP_ModGetName(hB, szName, sizeof(szName)), 0u);
    EXPECT_STREQ(szName, "beta");

    /* DeInit frees the name; a new module of that name gets a new id and
     * the old id no longer delivers. */
    ASSERT_EQ(BP_ModDeInit(hA), 0u);
    EXPECT_EQ(BP_GetModuleID(hB, "alpha", &u32Id), 103u);
    EXPECT_EQ(BP_ModIdOfHandle(hA), 0u);
    EXPECT_EQ(BP_ModDeInit(hA), 102u);
    MsgPtr pReq = MakeReq(1);
    EXPECT_EQ(BP_SendAsyncMsg(hB, 1, pReq.get()), 103u);
    uint32_t hA2 = NewMod("alpha");
    EXPECT_NE(hA2, hA);
    EXPECT_EQ(IdOf(hA2), 3u);
}

TEST_F(BpMod, AsyncIsQueuedNeverInline)
{
    Seen stSeen;
    stSeen.hMod = NewMod("recv", Seen::Proc, &stSeen);
    uint32_t hSend = NewMod("send");

    /* Sent from the receiver's own context: an inline delivery would run the
     * handler inside the send. */
    struct Ctx {
        uint32_t hMod;
        std::atomic<bool> bInSend{false};
        std::atomic<bool> bHandlerSawSend{false};
        uint32_t u32Ret = 0;
    } stCtx{stSeen.hMod};
    static Ctx *s_pstCtx;
    s_pstCtx = &stCtx;
    ASSERT_EQ(BP_RegMsgProc(
                  stSeen.hMod,
                  [](BP_MSG_HEAD_S *, void *) -> uint32_t {
                      if (s_pstCtx->bInSend)
                          s_pstCtx->bHandlerSawSend = true;
                      return 0;
                  },
                  nullptr),
              0u);
    ASSERT_EQ(BP_ModPost(
                  stSeen.hMod,
                  [](void *) {
                      MsgPtr pMsg = MakeReq(7);
                      s_pstCtx->bInSend = true;
                      s_pstCtx->u32Ret = BP_SendAsyncMsg(s_pstCtx->hMod, IdOf(s_pstCtx->hMod), pMsg.get());
                      s_pstCtx->bInSend = false;
                  },
                  nullptr),
              0u);
    Drain(stSeen.hMod);
    Drain(stSeen.hMod);
    EXPECT_EQ(stCtx.u32Ret, 0u);
    EXPECT_FALSE(stCtx.bHandlerSawSend);

    /* From a foreign thread, with the receiver blocked: the send returns and
     * the handler has not run; the copy carries sender and receiver ids and
     * the caller still owns (and frees) its message. */
    ASSERT_EQ(BP_RegMsgProc(stSeen.hMod, Seen::Proc, &stSeen), 0u);
    {
        Blocker stBlock(stSeen.hMod);
        MsgPtr pMsg = MakeReq(8, 42);
        pMsg->u32SrcModId = 999;
        pMsg->u32DstModId = 999;
        ASSERT_EQ(BP_SendAsyncMsg(hSend, IdOf(stSeen.hMod), pMsg.get()), 0u);
        EXPECT_EQ(stSeen.nMsgs.load(), 0);
        EXPECT_EQ(pMsg->u32SrcModId, 999u);
    }
    Drain(stSeen.hMod);
    ASSERT_EQ(stSeen.nMsgs.load(), 1);
    EXPECT_EQ(stSeen.vecHeads[0].u32SrcModId, IdOf(hSend));
    EXPECT_EQ(stSeen.vecHeads[0].u32DstModId, IdOf(stSeen.hMod));
    EXPECT_EQ(stSeen.vecHeads[0].u32SeqNum, 8u);
    EXPECT_EQ(stSeen.vecVals[0], 42u);
    EXPECT_TRUE(stSeen.vecInCtx[0]);
}

TEST_F(BpMod, DeliveryErrors)
{
    /* An answering module: a send to itself that were let through would come
     * back answered instead of refused. */
    Echo stEcho;
    uint32_t hA = stEcho.hMod = NewMod("a", Echo::Proc, &stEcho);
    MsgPtr pMsg = MakeReq(1);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    struct Case {
        const char *pszWhy;
        uint32_t hSender;
        uint32_t u32Dst;
        bool bNullMsg;
        uint32_t u32Async, u32Sync;
    };
    const Case astCases[] = {
        {"unknown destination", hA, 77, false, 103, 103},
        {"unknown sender", 0xDEAD, IdOf(hA), false, 102, 102},
        {"no message", hA, IdOf(hA), true, 101, 101},
        {"sync to oneself", hA, IdOf(hA), false, 0, 115},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszWhy);
        BP_MSG_HEAD_S *pstMsg = c.bNullMsg ? nullptr : pMsg.get();
        EXPECT_EQ(BP_SendAsyncMsg(c.hSender, c.u32Dst, pstMsg), c.u32Async);
        EXPECT_EQ(BP_SendSyncMsg(c.hSender, c.u32Dst, pstMsg, 5, &pstRsp), c.u32Sync);
        EXPECT_EQ(pstRsp, nullptr);
    }
    /* A message this layer did not make is refused, not read. */
    alignas(16) uint8_t au8Fake[64] = {};
    EXPECT_EQ(BP_SendAsyncMsg(hA, IdOf(hA), reinterpret_cast<BP_MSG_HEAD_S *>(au8Fake + 16)), 102u);
    /* The answer the module sent itself is queued behind any drain's mark:
     * stop the module while its handler's object still lives. */
    EXPECT_EQ(BP_ModDeInit(hA), 0u);
}

TEST_F(BpMod, HandlerMessageIsFreedByThePlatform)
{
    Seen stSeen;
    stSeen.hMod = NewMod("recv", Seen::Proc, &stSeen);
    uint32_t hSend = NewMod("send");
    const uint32_t u32RecvId = IdOf(stSeen.hMod);
    size_t ulBefore = BP_MEM_OwnerBytes(u32RecvId);
    for (uint32_t i = 0; i < 50; ++i) {
        MsgPtr pMsg = MakeReq(i, i);
        ASSERT_EQ(BP_SendAsyncMsg(hSend, u32RecvId, pMsg.get()), 0u);
    }
    Drain(stSeen.hMod);
    EXPECT_EQ(stSeen.nMsgs.load(), 50);
    EXPECT_EQ(BP_MEM_OwnerBytes(u32RecvId), ulBefore);
}

TEST_F(BpMod, SyncRoundTrip)
{
    Echo stEcho;
    stEcho.hMod = NewMod("echo", Echo::Proc, &stEcho);
    Seen stSeen;
    stSeen.hMod = NewMod("caller", Seen::Proc, &stSeen);

    MsgPtr pReq = MakeReq(0x10000005, 5);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    ASSERT_EQ(BP_SendSyncMsg(stSeen.hMod, IdOf(stEcho.hMod), pReq.get(), 5, &pstRsp), 0u);
    MsgPtr pRsp(pstRsp);
    EXPECT_EQ(ValOf(pRsp.get()), 1005u);
    EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_OK);
    EXPECT_EQ(pRsp->u32SeqNum, 0x10000005u);

    /* From inside the caller's own context too. */
    struct Ctx {
        uint32_t hCaller, u32Dst, u32Ret = 1, u32Val = 0;
    } stCtx{stSeen.hMod, IdOf(stEcho.hMod)};
    ASSERT_EQ(BP_ModPost(
                  stSeen.hMod,
                  [](void *p) {
                      auto *pc = static_cast<Ctx *>(p);
                      MsgPtr pR = MakeReq(0x10000006, 6);
                      BP_MSG_HEAD_S *pstA = nullptr;
                      pc->u32Ret = BP_SendSyncMsg(pc->hCaller, pc->u32Dst, pR.get(), 5, &pstA);
                      pc->u32Val = pstA != nullptr ? ValOf(pstA) : 0;
                      BP_FreeMsgData(pstA);
                  },
                  &stCtx),
              0u);
    Drain(stSeen.hMod);
    EXPECT_EQ(stCtx.u32Ret, 0u);
    EXPECT_EQ(stCtx.u32Val, 1006u);
    /* The answers went to the waiting callers, not to the caller's handler. */
    EXPECT_EQ(stSeen.nMsgs.load(), 0);
}

TEST_F(BpMod, AsyncResponseReachesRequesterHandler)
{
    Echo stEcho;
    stEcho.hMod = NewMod("echo", Echo::Proc, &stEcho);
    Seen stSeen;
    stSeen.hMod = NewMod("caller", Seen::Proc, &stSeen);
    MsgPtr pReq = MakeReq(0x20000009, 9);
    ASSERT_EQ(BP_SendAsyncMsg(stSeen.hMod, IdOf(stEcho.hMod), pReq.get()), 0u);
    ASSERT_TRUE(WaitFor([&] { return stSeen.nMsgs.load() == 1; }));
    Drain(stSeen.hMod);
    EXPECT_EQ(stSeen.vecHeads[0].u8Type, BP_MSG_TYPE_RSP_OK);
    EXPECT_EQ(stSeen.vecHeads[0].u32SeqNum, 0x20000009u);
    EXPECT_EQ(stSeen.vecVals[0], 1009u);
    EXPECT_TRUE(stSeen.vecInCtx[0]);
}

/* The callee holds the request past the caller's time-out, then answers: the
 * answer must reach neither the caller nor the caller's handler. */
TEST_F(BpMod, LateSyncAnswerIsDropped)
{
    struct Holder {
        std::mutex mtx;
        MsgPtr pHeld;
        static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
        {
            auto *pThis = static_cast<Holder *>(pArg);
            BP_MSG_HEAD_S *pstCopy = nullptr;
            BP_CopyVmpMsg(0, pstMsg, &pstCopy);
            std::lock_guard<std::mutex> lk(pThis->mtx);
            pThis->pHeld.reset(pstCopy);
            return 0;
        }
    } stHolder;
    uint32_t hSlow = NewMod("slow", Holder::Proc, &stHolder);
    Seen stSeen;
    stSeen.hMod = NewMod("caller", Seen::Proc, &stSeen);

    uint32_t u32Ret = 0;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    std::atomic<bool> bReturned{false};
    std::thread thrCaller([&] {
        MsgPtr pReq = MakeReq(0x30000001, 1);
        u32Ret = BP_SendSyncMsg(stSeen.hMod, IdOf(hSlow), pReq.get(), 5, &pstRsp);
        bReturned = true;
    });
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lk(stHolder.mtx);
        return stHolder.pHeld != nullptr;
    }));
    /* 4.999 s is not yet a time-out. */
    SYS_ClockAdvance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bReturned);
    SYS_ClockAdvance(1);
    thrCaller.join();
    EXPECT_EQ(u32Ret, 114u);
    EXPECT_EQ(pstRsp, nullptr);

    BP_MSG_HEAD_S *pstLate = nullptr;
    {
        std::lock_guard<std::mutex> lk(stHolder.mtx);
        ASSERT_EQ(BP_CreateRespMsg(stHolder.pHeld.get(), &pstLate), 0u);
    }
    MsgPtr pLate(pstLate);
    pLate->u8Type = BP_MSG_TYPE_RSP_OK;
    EXPECT_EQ(BP_SendRespMsg(hSlow, pLate.get()), 114u);
    Drain(stSeen.hMod);
    EXPECT_EQ(stSeen.nMsgs.load(), 0);

    /* The same answer sent again is no longer recognised as late: it goes
     * to the requester's handler like any answer to an async request. */
    EXPECT_EQ(BP_SendRespMsg(hSlow, pLate.get()), 0u);
    Drain(stSeen.hMod);
    EXPECT_EQ(stSeen.nMsgs.load(), 1);
}

TEST_F(BpMod, SyncWaitsOnlyItsCaller)
{
    /* While one caller waits on a silent module, the caller module's queue
     * keeps running for other threads' items. */
    uint32_t hSilent = NewMod("silent", [](BP_MSG_HEAD_S *, void *) -> uint32_t { return 0; });
    Seen stSeen;
    stSeen.hMod = NewMod("caller", Seen::Proc, &stSeen);
    uint32_t u32Ret = 0;
    std::thread thrCaller([&] {
        MsgPtr pReq = MakeReq(0x30000002);
        BP_MSG_HEAD_S *pstRsp = nullptr;
        u32Ret = BP_SendSyncMsg(stSeen.hMod, IdOf(hSilent), pReq.get(), 1, &pstRsp);
    });
    /* Sent from yet another thread: a send that waited for the pending sync
     * call would never come back while time stands still. */
    std::thread thrOther([&] {
        MsgPtr pMsg = MakeReq(3, 3);
        EXPECT_EQ(BP_SendAsyncMsg(hSilent, IdOf(stSeen.hMod), pMsg.get()), 0u);
    });
    EXPECT_TRUE(WaitFor([&] { return stSeen.nMsgs.load() == 1; }));
    /* Advance until the waiter gives up (it may not have started waiting
     * at the first advance). */
    std::atomic<bool> bDone{false};
    std::thread thrTick([&] {
        while (!bDone) {
            SYS_ClockAdvance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    thrCaller.join();
    bDone = true;
    thrTick.join();
    thrOther.join();
    EXPECT_EQ(u32Ret, 114u);
}

/* A module taken down while its own context waits for a sync answer that
 * never comes: the wait gives up at once (time stands still) and the
 * de-init returns. */
TEST_F(BpMod, SyncWaitEndsWhenItsModuleIsTakenDown)
{
    struct Caller {
        uint32_t hMod = 0;
        uint32_t u32Silent = 0;
        std::atomic<bool> bWaiting{false};
        std::atomic<uint32_t> u32Ret{0};
    } stCaller;
    uint32_t hSilent = NewMod("silent", [](BP_MSG_HEAD_S *, void *) -> uint32_t { return 0; });
    stCaller.hMod = NewMod("caller");
    stCaller.u32Silent = IdOf(hSilent);
    ASSERT_EQ(0u, BP_ModPost(
                      stCaller.hMod,
                      [](void *pv) {
                          auto *p = static_cast<Caller *>(pv);
                          MsgPtr pReq = MakeReq(0x30000003);
                          BP_MSG_HEAD_S *pstRsp = nullptr;
                          p->bWaiting = true;
                          p->u32Ret = BP_SendSyncMsg(p->hMod, p->u32Silent, pReq.get(), 5, &pstRsp);
                      },
                      &stCaller));
    ASSERT_TRUE(WaitFor([&] { return stCaller.bWaiting.load(); }));
    EXPECT_EQ(0u, BP_ModDeInit(stCaller.hMod));
    EXPECT_EQ(uint32_t{BP_E_NOMOD}, stCaller.u32Ret.load());
}

/* Two threads hammer one module with messages while a third posts functions
 * and events: no two items overlap, and each sender's items arrive in the
 * order sent. */
TEST_F(BpMod, OneItemAtATimeInArrivalOrder)
{
    constexpr uint32_t kPerSender = 2000;
    struct Target {
        uint32_t hMod = 0;
        std::atomic<bool> bBusy{false};
        std::atomic<int> nOverlap{0};
        std::atomic<int> nItems{0};
        std::vector<uint32_t> avecVals[3]; /* only touched in the context */
        int nOutOfOrder = 0;

        void Enter()
        {
            if (bBusy.exchange(true))
                nOverlap.fetch_add(1);
            if (!BP_ModInContext(hMod))
                nOverlap.fetch_add(1000);
        }
        void Leave()
        {
            /* a moment inside the item, for an overlap to show; a spin, not
             * a yield, which on a loaded machine gives the CPU away for a
             * whole time slice per item */
            for (int i = 0; i < 200; i++)
                (void)bBusy.load();
            bBusy = false;
            nItems.fetch_add(1);
        }
        void Note(uint32_t u32Who, uint32_t u32Val)
        {
            auto &vec = avecVals[u32Who];
            if (!vec.empty() && vec.back() + 1 != u32Val)
                ++nOutOfOrder;
            vec.push_back(u32Val);
        }
        static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
        {
            auto *pThis = static_cast<Target *>(pArg);
            pThis->Enter();
            uint32_t u32Val = ValOf(pstMsg);
            pThis->Note(u32Val >> 24, u32Val & 0xFFFFFF);
            pThis->Leave();
            return 0;
        }
    } stTarget;
    stTarget.hMod = NewMod("target", Target::Proc, &stTarget);
    static Target *s_pstTarget;
    s_pstTarget = &stTarget;
    BP_EVENT_REG_S stReg{1, 0xFFFFFFFF,
                         [](const BP_EVENT_S *, void *) {
                             s_pstTarget->Enter();
                             s_pstTarget->Leave();
                         },
                         nullptr};
    ASSERT_EQ(BP_RegEvent(stTarget.hMod, &stReg), 0u);
    uint32_t hS1 = NewMod("s1");
    uint32_t hS2 = NewMod("s2");

    auto fnSender = [&](uint32_t hSender, uint32_t u32Who) {
        for (uint32_t i = 0; i < kPerSender; ++i) {
            MsgPtr pMsg = MakeReq(i, (u32Who << 24) | i);
            EXPECT_EQ(BP_SendAsyncMsg(hSender, IdOf(stTarget.hMod), pMsg.get()), 0u);
        }
    };
    std::thread thr1(fnSender, hS1, 1);
    std::thread thr2(fnSender, hS2, 2);
    std::thread thr3([&] {
        for (uint32_t i = 0; i < kPerSender / 4; ++i) {
            BP_ModPost(
                stTarget.hMod,
                [](void *) {
                    s_pstTarget->Enter();
                    s_pstTarget->Leave();
                },
                nullptr);
            BP_EVENT_S stEv{1, 4, 0, nullptr};
            BP_SendEvent(hS1, &stEv);
        }
    });
    thr1.join();
    thr2.join();
    thr3.join();
    Drain(stTarget.hMod);
    EXPECT_EQ(stTarget.nOverlap.load(), 0);
    EXPECT_EQ(stTarget.nItems.load(), static_cast<int>(2 * kPerSender + kPerSender / 2));
    EXPECT_EQ(stTarget.nOutOfOrder, 0);
    EXPECT_EQ(stTarget.avecVals[1].size(), kPerSender);
    EXPECT_EQ(stTarget.avecVals[2].size(), kPerSender);
    /* Its handlers use stTarget: the module ends before it does, also when
     * the drain above ran out of time. */
    EXPECT_EQ(BP_ModDeInit(stTarget.hMod), 0u);
}

TEST_F(BpMod, MixedItemsKeepArrivalOrder)
{
    static std::vector<int> s_vecOrder;
    s_vecOrder.clear();
    uint32_t hMod = NewMod("order", [](BP_MSG_HEAD_S *pstMsg, void *) -> uint32_t {
        s_vecOrder.push_back(static_cast<int>(ValOf(pstMsg)));
        return 0;
    });
    BP_EVENT_REG_S stReg{3, 1, [](const BP_EVENT_S *pstEv, void *) { s_vecOrder.push_back(static_cast<int>(pstEv->u32Minor) * 100); }, nullptr};
    ASSERT_EQ(BP_RegEvent(hMod, &stReg), 0u);
    std::vector<int> vecWant;
    {
        Blocker stBlock(hMod);
        for (int i = 1; i <= 6; ++i) {
            if (i % 3 == 0) {
                BP_EVENT_S stEv{3, 1, 0, nullptr};
                ASSERT_EQ(BP_SendEvent(hMod, &stEv), 0u);
                vecWant.push_back(100);
            } else if (i % 3 == 1) {
                MsgPtr pMsg = MakeReq(0, static_cast<uint32_t>(i));
                ASSERT_EQ(BP_SendAsyncMsg(hMod, IdOf(hMod), pMsg.get()), 0u);
                vecWant.push_back(i);
            } else {
                ASSERT_EQ(BP_ModPost(hMod, [](void *p) { s_vecOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(p))); },
                                     reinterpret_cast<void *>(static_cast<intptr_t>(-i))),
                          0u);
                vecWant.push_back(-i);
            }
        }
    }
    Drain(hMod);
    EXPECT_EQ(s_vecOrder, vecWant);
}

/* Events reach exactly the registrations whose major matches and whose mask
 * has a bit of the minor, in the subscriber's context, each with its own
 * copy of the data. */
TEST_F(BpMod, EventsByMajorAndMask)
{
    struct Sub {
        uint32_t hMod = 0;
        std::atomic<int> nGot{0};
        std::atomic<bool> bBadCtx{false};
        std::mutex mtx;
        std::vector<std::string> vecData;
        std::vector<const void *> vecPtrs;
        static void Proc(const BP_EVENT_S *pstEv, void *pArg)
        {
            auto *pThis = static_cast<Sub *>(pArg);
            if (!BP_ModInContext(pThis->hMod))
                pThis->bBadCtx = true;
            std::lock_guard<std::mutex> lk(pThis->mtx);
            pThis->vecData.emplace_back(static_cast<const char *>(pstEv->pData), pstEv->u32DataLen);
            pThis->vecPtrs.push_back(pstEv->pData);
            /* A subscriber may scribble on its copy. */
            if (pstEv->u32DataLen != 0)
                static_cast<char *>(pstEv->pData)[0] = '#';
            pThis->nGot.fetch_add(1);
        }
    };
    struct Row {
        uint32_t u32RegMajor, u32RegMask, u32EvMajor, u32EvMinor;
        bool bDelivered;
    };
    const Row astRows[] = {
        {1, 0x40, 1, 0x40, true},  {1, 0xC0, 1, 0x80, true},  {1, 0x40, 1, 0x80, false},
        {1, 0x40, 0, 0x40, false}, {0, 0x40, 1, 0x40, false}, {1, 0xFFFFFFFF, 1, 0, false},
        {7, 0x1, 7, 0x3, true},
    };
    uint32_t hSender = NewMod("sender");
    int i = 0;
    for (const auto &r : astRows) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        Sub stA, stB;
        stA.hMod = NewMod(("subA" + std::to_string(i)).c_str());
        stB.hMod = NewMod(("subB" + std::to_string(i)).c_str());
        ++i;
        BP_EVENT_REG_S stReg{r.u32RegMajor, r.u32RegMask, Sub::Proc, &stA};
        ASSERT_EQ(BP_RegEvent(stA.hMod, &stReg), 0u);
        stReg.pArg = &stB;
        ASSERT_EQ(BP_RegEvent(stB.hMod, &stReg), 0u);
        char szData[] = "payload";
        BP_EVENT_S stEv{r.u32EvMajor, r.u32EvMinor, 7, szData};
        ASSERT_EQ(BP_SendEvent(hSender, &stEv), 0u);
        memset(szData, 'z', sizeof(szData)); /* the sender's buffer is its own */
        Drain(stA.hMod);
        Drain(stB.hMod);
        EXPECT_EQ(stA.nGot.load(), r.bDelivered ? 1 : 0);
        EXPECT_EQ(stB.nGot.load(), r.bDelivered ? 1 : 0);
        EXPECT_FALSE(stA.bBadCtx);
        EXPECT_FALSE(stB.bBadCtx);
        if (r.bDelivered) {
            EXPECT_EQ(stA.vecData[0], "payload");
            EXPECT_EQ(stB.vecData[0], "payload");
            EXPECT_NE(stA.vecPtrs[0], stB.vecPtrs[0]);
        }
        BP_ModDeInit(stA.hMod);
        BP_ModDeInit(stB.hMod);
    }
}

/* A requester that takes responses on the responder's thread: it keeps
 * what it took and on which thread; bTake says whether it takes them. */
struct Direct {
    std::atomic<bool> bTake{true};
    std::atomic<int> nTaken{0};
    std::mutex mtx;
    std::vector<uint32_t> vecVals;
    std::vector<std::thread::id> vecThreads;
    std::promise<void> stEntered;
    std::shared_future<void> stGo; /* valid: the hook waits for it */

    static bool Proc(BP_MSG_HEAD_S *pstRsp, void *pArg)
    {
        auto *pThis = static_cast<Direct *>(pArg);
        if (pThis->stGo.valid()) {
            pThis->stEntered.set_value();
            pThis->stGo.wait_for(kHang);
        }
        if (!pThis->bTake.load())
            return false;
        std::lock_guard<std::mutex> lk(pThis->mtx);
        pThis->vecVals.push_back(ValOf(pstRsp));
        pThis->vecThreads.push_back(std::this_thread::get_id());
        pThis->nTaken.fetch_add(1);
        return true;
    }
};

/* Responses are offered on the responder's thread only while nothing waits
 * for the requester's dispatcher; refused or not offered, they go the
 * usual way, in order. */
TEST_F(BpMod, DirectResponseOnlyWhileRequesterIdle)
{
    Echo stEcho;
    stEcho.hMod = NewMod("echo", Echo::Proc, &stEcho);
    Seen stSeen;
    stSeen.hMod = NewMod("caller", Seen::Proc, &stSeen);
    Direct stDirect;
    ASSERT_EQ(BP_RegDirectRespProc(stSeen.hMod, Direct::Proc, &stDirect), 0u);
    EXPECT_EQ(BP_RegDirectRespProc(0xdead, Direct::Proc, &stDirect), 102u);
    /* The echo's thread, as its dispatcher sees it. */
    std::thread::id idEcho;
    {
        std::promise<std::thread::id> stId;
        ASSERT_EQ(BP_ModPost(stEcho.hMod, [](void *p) {
            static_cast<std::promise<std::thread::id> *>(p)->set_value(std::this_thread::get_id());
        }, &stId), 0u);
        idEcho = stId.get_future().get();
    }

    /* Idle requester: taken by the hook on the echo's thread. */
    MsgPtr pReq = MakeReq(1, 1);
    ASSERT_EQ(BP_SendAsyncMsg(stSeen.hMod, IdOf(stEcho.hMod), pReq.get()), 0u);
    ASSERT_TRUE(WaitFor([&] { return stDirect.nTaken.load() == 1; }));
    Drain(stEcho.hMod);
    Drain(stSeen.hMod);
    EXPECT_EQ(stSeen.nMsgs.load(), 0);
    EXPECT_EQ(stDirect.vecVals[0], 1001u);
    EXPECT_EQ(stDirect.vecThreads[0], idEcho);

    /* Refused by the hook: the handler gets it in its context. */
    stDirect.bTake = false;
    pReq = MakeReq(2, 2);
    ASSERT_EQ(BP_SendAsyncMsg(stSeen.hMod, IdOf(stEcho.hMod), pReq.get()), 0u);
    ASSERT_TRUE(WaitFor([&] { return stSeen.nMsgs.load() == 1; }));
    stDirect.bTake = true;

    /* A busy requester: the answers queue behind what waits, in order, and
     * the hook is not asked. */
    {
        Blocker stBlock(stSeen.hMod);
        for (uint32_t i = 3; i <= 5; i++) {
            pReq = MakeReq(i, i);
            ASSERT_EQ(BP_SendAsyncMsg(stSeen.hMod, IdOf(stEcho.hMod), pReq.get()), 0u);
        }
        Drain(stEcho.hMod);
        EXPECT_EQ(BP_ModQueueDepth(stSeen.hMod), 3u);
    }
    ASSERT_TRUE(WaitFor([&] { return stSeen.nMsgs.load() == 4; }));
    Drain(stSeen.hMod);
    EXPECT_EQ(stDirect.nTaken.load(), 1);
    EXPECT_EQ(stSeen.vecVals, (std::vector<uint32_t>{1002, 1003, 1004, 1005}));
    for (bool bInCtx : stSeen.vecInCtx)
        EXPECT_TRUE(bInCtx);
}

/* Taking the requester down waits for a response its hook is taking. */
TEST_F(BpMod, DeInitWaitsForADirectResponse)
{
    Echo stEcho;
    stEcho.hMod = NewMod("echo", Echo::Proc, &stEcho);
    uint32_t hCaller = NewMod("caller", [](BP_MSG_HEAD_S *, void *) -> uint32_t { return 0; });
    Direct stDirect;
    std::promise<void> stGo;
    stDirect.stGo = stGo.get_future().share();
    ASSERT_EQ(BP_RegDirectRespProc(hCaller, Direct::Proc, &stDirect), 0u);
    MsgPtr pReq = MakeReq(1, 1);
    ASSERT_EQ(BP_SendAsyncMsg(hCaller, IdOf(stEcho.hMod), pReq.get()), 0u);
    ASSERT_EQ(stDirect.stEntered.get_future().wait_for(kHang), std::future_status::ready);
    std::atomic<bool> bDone{false};
    std::thread thrDeInit([&] {
        EXPECT_EQ(BP_ModDeInit(hCaller), 0u);
        bDone = true;
    });
    /* Gone from the registry, but not done while the hook runs. */
    ASSERT_TRUE(WaitFor([&] { return BP_ModIdOfHandle(hCaller) == 0; }));
    EXPECT_FALSE(bDone.load());
    stGo.set_value();
    thrDeInit.join();
    EXPECT_EQ(stDirect.nTaken.load(), 1);
}

TEST_F(BpMod, DeInitDropsQueuedMessagesAndTasks)
{
    Seen stSeen;
    stSeen.hMod = NewMod("victim", Seen::Proc, &stSeen);
    uint32_t hSend = NewMod("send");
    const uint32_t u32Id = IdOf(stSeen.hMod);
    size_t ulBefore = BP_MEM_OwnerBytes(u32Id);
    auto pBlock = std::make_unique<Blocker>(stSeen.hMod);
    for (uint32_t i = 0; i < 10; ++i) {
        MsgPtr pMsg = MakeReq(i);
        ASSERT_EQ(BP_SendAsyncMsg(hSend, u32Id, pMsg.get()), 0u);
    }
    /* a task that owns what it uses: dropped unrun, it frees it */
    auto pOwned = std::make_shared<int>(0);
    std::weak_ptr<int> pWatch = pOwned;
    ASSERT_EQ(BP_ModPostTask(stSeen.hMod, [p = std::move(pOwned)] { ++*p; }), 0u);
    EXPECT_EQ(BP_ModQueueDepth(stSeen.hMod), 11u);
    uint32_t hVictim = stSeen.hMod;
    std::thread thrDeInit([&] { EXPECT_EQ(BP_ModDeInit(hVictim), 0u); });
    /* The module leaves the registry before its dispatcher is joined. */
    ASSERT_TRUE(WaitFor([&] { return BP_ModIdOfHandle(hVictim) == 0; }));
    MsgPtr pLate = MakeReq(99);
    EXPECT_EQ(BP_SendAsyncMsg(hSend, u32Id, pLate.get()), 103u);
    auto pLateOwned = std::make_shared<int>(0);
    std::weak_ptr<int> pLateWatch = pLateOwned;
    EXPECT_NE(BP_ModPostTask(hVictim, [p = std::move(pLateOwned)] { ++*p; }), 0u);
    EXPECT_TRUE(pLateWatch.expired());
    pBlock->Release();
    thrDeInit.join();
    pBlock.reset();
    EXPECT_EQ(stSeen.nMsgs.load(), 0);
    EXPECT_EQ(BP_MEM_OwnerBytes(u32Id), ulBefore);
    EXPECT_TRUE(pWatch.expired());
}

TEST_F(BpMod, DeInitFromOwnHandler)
{
    static std::atomic<uint32_t> s_u32Ret{1};
    static uint32_t s_hSelf;
    s_u32Ret = 1;
    s_hSelf = NewMod("self", [](BP_MSG_HEAD_S *, void *) -> uint32_t {
        s_u32Ret = BP_ModDeInit(s_hSelf);
        return 0;
    });
    uint32_t hSend = NewMod("send");
    MsgPtr pMsg = MakeReq(1);
    ASSERT_EQ(BP_SendAsyncMsg(hSend, IdOf(s_hSelf), pMsg.get()), 0u);
    ASSERT_TRUE(WaitFor([] { return s_u32Ret.load() == 0; }));
    uint32_t u32Id = 0;
    EXPECT_EQ(BP_GetModuleID(hSend, "self", &u32Id), 103u);
}

} // namespace
