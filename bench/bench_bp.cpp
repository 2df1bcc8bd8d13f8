/*
 * Base platform costs: a request/response round trip between two modules
 * (synchronous, and asynchronous with the answer through the requester's
 * handler), and the IE primitives every codec uses.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_msg.h"

namespace {

// Times messages sent between modules and the building and searching of message contents. Each
// messaging benchmark clears the module table, starts its own modules, sends one prebuilt request
// over and over, then frees it and clears the table again. The handlers run with pointers to
// objects on the benchmark's stack, so the modules must not outlive the function that started
// them. Answers are counted in an atomic on which the benchmark thread sleeps. The remaining
// benchmarks work on a message alone and start no module.
constexpr uint16_t kIeVal = 50;

// Gives 0 when the module cannot be initialised. A null pfnProc leaves it without a handler, which
// is enough for a module that only sends.
uint32_t NewMod(const char *pszName, BP_MSG_PROC_PF pfnProc, void *pArg)
{
    CORE_MOD_INFO_S stInfo{};
    // Copying one byte less than the array into a zeroed struct keeps the name terminated, even
    // when it is cut.
    strncpy(stInfo.szModName, pszName, sizeof(stInfo.szModName) - 1);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    if (BP_ModInit(&stInfo, &hMod) != 0)
        return 0;
    // Registered before the start, so the module never runs without its handler.
    if (pfnProc != nullptr)
        BP_RegMsgProc(hMod, pfnProc, pArg);
    BP_ModStart(hMod);
    return hMod;
}

/* The server: answers every request with one 4-byte IE. */
struct Server {
    uint32_t hMod = 0;
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        // hMod is stored only after NewMod has returned, with the module already started; this
        // holds because the first request is sent later.
        auto *pThis = static_cast<Server *>(pArg);
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (BP_CreateRespMsg(pstMsg, &pstRsp) != 0)
            return 104;
        pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        BP_MSG_IE_S *pstIe = nullptr;
        BP_AddMsgIEOne(pstRsp, kIeVal, 4, &pstIe);
        BP_SendRespMsg(pThis->hMod, pstRsp);
        // Sending does not take over the response, so the handler frees it.
        BP_FreeMsgData(pstRsp);
        return 0;
    }
};

/* The client's handler counts the answers that reach it. */
struct Client {
    uint32_t hMod = 0;
    std::atomic<uint64_t> u64Answers{0};
    static uint32_t Proc(BP_MSG_HEAD_S *, void *pArg)
    {
        auto *pThis = static_cast<Client *>(pArg);
        // The release pairs with the acquire loads of the waiting benchmark thread.
        pThis->u64Answers.fetch_add(1, std::memory_order_release);
        pThis->u64Answers.notify_one();
        return 0;
    }
};

// The caller owns the request and frees it once, after its last send.
BP_MSG_HEAD_S *MakeReq()
{
    BP_MSG_HEAD_S *pstReq = nullptr;
    BP_AllocMsgData(0, &pstReq);
    pstReq->u16Command = 602;
    BP_MSG_IE_S *pstIe = nullptr;
    BP_AddMsgIEOne(pstReq, 2, 44, &pstIe);
    BP_AddMsgIEOne(pstReq, 5, 8, &pstIe);
    return pstReq;
}

void BM_SyncRoundTrip(benchmark::State &state)
{
    BP_ModResetAll();
    Server stServer;
    Client stClient;
    stServer.hMod = NewMod("server", Server::Proc, &stServer);
    stClient.hMod = NewMod("client", Client::Proc, &stClient);
    uint32_t u32Dst = BP_ModIdOfHandle(stServer.hMod);
    BP_MSG_HEAD_S *pstReq = MakeReq();
    uint32_t u32Seq = 0;
    for (auto _ : state) {
        pstReq->u32SeqNum = ++u32Seq;
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (BP_SendSyncMsg(stClient.hMod, u32Dst, pstReq, 5, &pstRsp) != 0) {
            state.SkipWithError("sync send failed");
            break;
        }
        BP_FreeMsgData(pstRsp);
    }
    BP_FreeMsgData(pstReq);
    BP_ModResetAll();
}
// The work is done on other threads, so wall time is measured, not the CPU time of this one.
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

void BM_AsyncRoundTrip(benchmark::State &state)
{
    BP_ModResetAll();
    Server stServer;
    Client stClient;
    stServer.hMod = NewMod("server", Server::Proc, &stServer);
    stClient.hMod = NewMod("client", Client::Proc, &stClient);
    uint32_t u32Dst = BP_ModIdOfHandle(stServer.hMod);
    BP_MSG_HEAD_S *pstReq = MakeReq();
    uint32_t u32Seq = 0;
    uint64_t u64Want = 0;
    for (auto _ : state) {
        pstReq->u32SeqNum = ++u32Seq;
        if (BP_SendAsyncMsg(stClient.hMod, u32Dst, pstReq) != 0) {
            state.SkipWithError("async send failed");
            break;
        }
        ++u64Want;
        // One request is in flight at a time. In the third round u64Want is 3: a load of 2 sleeps
        // until the count leaves 2, and an answer arriving between load and wait makes the wait
        // return at once.
        for (uint64_t u64Now; (u64Now = stClient.u64Answers.load(std::memory_order_acquire)) < u64Want;)
            stClient.u64Answers.wait(u64Now, std::memory_order_acquire);
    }
    BP_FreeMsgData(pstReq);
    BP_ModResetAll();
}
BENCHMARK(BM_AsyncRoundTrip)->UseRealTime();

/* Throughput of one-way async sends with the receiver draining in parallel. */
void BM_AsyncThroughput(benchmark::State &state)
{
    BP_ModResetAll();
    Client stSink;
    stSink.hMod = NewMod("sink", Client::Proc, &stSink);
    uint32_t hSrc = NewMod("source", nullptr, nullptr);
    uint32_t u32Dst = BP_ModIdOfHandle(stSink.hMod);
    BP_MSG_HEAD_S *pstReq = MakeReq();
    uint64_t u64Sent = 0;
    for (auto _ : state) {
        BP_SendAsyncMsg(hSrc, u32Dst, pstReq);
        ++u64Sent;
    }
    // Runs after the timed loop, so the item rate is that of sending, and a backlog left in the
    // receiver is not in it.
    for (uint64_t u64Now; (u64Now = stSink.u64Answers.load(std::memory_order_acquire)) < u64Sent;)
        stSink.u64Answers.wait(u64Now, std::memory_order_acquire);
    state.SetItemsProcessed(static_cast<int64_t>(u64Sent));
    BP_FreeMsgData(pstReq);
    BP_ModResetAll();
}
BENCHMARK(BM_AsyncThroughput)->UseRealTime();

void BM_AddMsgIEOne(benchmark::State &state)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    BP_AllocMsgData(0, &pstMsg);
    for (auto _ : state) {
        BP_MSG_IE_S *pstIe = nullptr;
        // The message keeps growing from one iteration to the next, so the append is timed at many
        // fill levels.
        if (BP_AddMsgIEOne(pstMsg, 5, 8, &pstIe) != 0) {
            pstMsg->u32ContentLength = 0; /* full: start over (rare) */
            BP_AddMsgIEOne(pstMsg, 5, 8, &pstIe);
        }
        benchmark::DoNotOptimize(pstIe);
    }
    BP_FreeMsgData(pstMsg);
}
BENCHMARK(BM_AddMsgIEOne);

/* Find the last of N IEs (the cost grows with the IEs in front of it). */
void BM_FindMsgIE(benchmark::State &state)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    BP_AllocMsgData(0, &pstMsg);
    BP_MSG_IE_S *pstIe = nullptr;
    // Puts N-1 fillers in front of the target: for 8, seven IEs with id 5 and then the one with id
    // 9; for 1, none.
    for (int64_t i = 0; i + 1 < state.range(0); ++i)
        BP_AddMsgIEOne(pstMsg, 5, 8, &pstIe);
    BP_AddMsgIEOne(pstMsg, 9, 4, &pstIe);
    for (auto _ : state) {
        BP_MSG_IE_S *pstFound = nullptr;
        benchmark::DoNotOptimize(BP_FindMsgIE(pstMsg, 9, &pstFound));
        benchmark::DoNotOptimize(pstFound);
    }
    BP_FreeMsgData(pstMsg);
}
BENCHMARK(BM_FindMsgIE)->Arg(1)->Arg(8)->Arg(64);

/* A message built and freed: what every request and response costs. */
void BM_AllocAddFree(benchmark::State &state)
{
    for (auto _ : state) {
        BP_MSG_HEAD_S *pstMsg = MakeReq();
        BP_FreeMsgData(pstMsg);
    }
}
BENCHMARK(BM_AllocAddFree);

} // namespace
