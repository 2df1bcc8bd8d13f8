/*
 * Codec engine cost: encode and decode of a small message (the port change,
 * one IE) and a large one (a query answer of a few single IEs and three runs
 * of 16 or 256 entries, up to 40 KB), reusing one message; and the whole cycle of a
 * small request as a module runs it (constructor, encode, header, decode,
 * destroy, with the message allocation).
 */
#include <benchmark/benchmark.h>

#include "src/vmp_msg/vmp_msg_def.h"
#include "src/vmp_msg/vmp_msg_session.h"

// Has one field of each kind the codec handles: single, optional and repeated elements, the last
// run with a 16-bit count type.
struct B_LARGE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_ONE<VMP_RES_CODE_S> stRes;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_RES_NAME_S> stNames;
    VMP_IE_RUN<VMP_U32_S> stStates;
    VMP_IE_RUN<VMP_BYTES_S<68>, uint16_t> stUsers;
};
VMP_MSG_DECL(VMP_CreateBenchLargeMsg, B_LARGE_MSG_S);
// Names and states are both in group 1 and so share one count: the benchmark sets it on stNames
// alone and expects it back from stStates. The users are in no group and get a count of their own.
VMP_MSG_DEF(VMP_CreateBenchLargeMsg, B_LARGE_MSG_S, "bench_large", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG),
                    VMP_IE(stRes, VMP_IE_RES_CODE),
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stNames, VMP_IE_RES_NAME).Group(1),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stUsers, 531)),
            VMP_NO_IE)

namespace {

constexpr uint32_t kOwner = 1;

// Puts the content length back to zero before each encode, so that one allocated message serves
// all iterations.
void ResetMsg(BP_MSG_HEAD_S *pstMsg)
{
    pstMsg->u32ContentLength = 0;
}

void BM_SmallEncodeDecode(benchmark::State &stState)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    BP_AllocMsgData(kOwner, &pstMsg);
    // Both objects are bound to the same message: what pstTx encodes, pstRx decodes in place, with
    // no copy or transfer in the measured time.
    VMP_CHANGE_PORT_MSG_S *pstTx = VMP_CreateChangePortMsg(kOwner, pstMsg, nullptr);
    VMP_CHANGE_PORT_MSG_S *pstRx = VMP_CreateChangePortMsg(kOwner, pstMsg, nullptr);
    for (auto _ : stState) {
        ResetMsg(pstMsg);
        if (VMP_Encode_Req(pstTx) != 0)
            stState.SkipWithError("encode");
        // The body is filled after the encode call, not before it, and the decode follows once the
        // port is written.
        pstTx->stPort.Body()->u16Port = 6060;
        if (VMP_Decode_Req(pstRx) != 0)
            stState.SkipWithError("decode");
        uint16_t u16Port = pstRx->stPort.Body()->u16Port;
        benchmark::DoNotOptimize(u16Port);
    }
    // The length is that of the last iteration's message, which stands for all of them because
    // each iteration builds the same one.
    stState.SetBytesProcessed(static_cast<int64_t>(stState.iterations()) * BP_MsgValidLen(pstMsg));
    VMP_DestroyMsg(pstRx);
    VMP_DestroyMsg(pstTx);
    BP_FreeMsgData(pstMsg);
}
BENCHMARK(BM_SmallEncodeDecode);

void BM_LargeEncodeDecode(benchmark::State &stState)
{
    const uint32_t u32N = static_cast<uint32_t>(stState.range(0));
    BP_MSG_HEAD_S *pstMsg = nullptr;
    BP_AllocMsgData(kOwner, &pstMsg);
    B_LARGE_MSG_S *pstTx = VMP_CreateBenchLargeMsg(kOwner, pstMsg, nullptr);
    B_LARGE_MSG_S *pstRx = VMP_CreateBenchLargeMsg(kOwner, pstMsg, nullptr);
    for (auto _ : stState) {
        ResetMsg(pstMsg);
        // The presence flag and the counts are set before the encode, which needs them to know
        // what to lay out. The entries themselves are not filled, so the time is the codec's and
        // not that of producing data.
        pstTx->stPlan.u32Present = 1;
        pstTx->stNames.SetCount(u32N);
        pstTx->stUsers.SetCount(u32N);
        if (VMP_Encode_Req(pstTx) != 0)
            stState.SkipWithError("encode");
        if (VMP_Decode_Req(pstRx) != 0 || pstRx->stStates.Count() != u32N)
            stState.SkipWithError("decode");
        // Reading the last entry keeps the compiler from dropping the decode's result; the index
        // is valid because the smallest count run is 16.
        benchmark::DoNotOptimize(pstRx->stUsers.At(u32N - 1));
    }
    stState.SetBytesProcessed(static_cast<int64_t>(stState.iterations()) * BP_MsgValidLen(pstMsg));
    stState.counters["msg_bytes"] = BP_MsgValidLen(pstMsg);
    // The message is released last, after both objects bound to it.
    VMP_DestroyMsg(pstRx);
    VMP_DestroyMsg(pstTx);
    BP_FreeMsgData(pstMsg);
}
BENCHMARK(BM_LargeEncodeDecode)->Arg(16)->Arg(256);

/* What a sender and a receiver do per request, allocation included. */
void BM_SmallFullCycle(benchmark::State &stState)
{
    uint32_t u32Seq = 0;
    for (auto _ : stState) {
        // With no message passed in, the constructor provides one, reached below as pstReqMsg;
        // this is what puts the allocation into the measured cycle.
        VMP_CHANGE_PORT_MSG_S *pstTx = VMP_CreateChangePortMsg(kOwner, nullptr, nullptr);
        VMP_Encode_Req(pstTx);
        pstTx->stPort.Body()->u16Port = 6060;
        VMP_SetReqMsgHead(VMP_MSG_CHANGE_PORT, ++u32Seq, 3, 1, 7, pstTx);
        // The receiver works on the sender's message, so there is one message to free for two
        // objects. It is freed through pstTx, which therefore has to be destroyed after it.
        VMP_CHANGE_PORT_MSG_S *pstRx = VMP_CreateChangePortMsg(kOwner, pstTx->pstReqMsg, nullptr);
        VMP_Decode_Req(pstRx);
        uint16_t u16Port = pstRx->stPort.Body()->u16Port;
        benchmark::DoNotOptimize(u16Port);
        VMP_DestroyMsg(pstRx);
        BP_FreeMsgData(pstTx->pstReqMsg);
        VMP_DestroyMsg(pstTx);
    }
}
BENCHMARK(BM_SmallFullCycle);

} // namespace
