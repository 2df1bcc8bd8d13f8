/*
 * Stream framing as its readers drive it. Input: a chunking seed (first
 * byte), then the stream. The stream is framed twice, whole and cut into
 * the chunks the seed picks, as the gateway and the forwarding module
 * read a socket: both must yield the same messages and stop at the same
 * refusal (framing may not depend on how the bytes arrive). The same
 * chunks then go to fwd's own receive function for a request waiting for
 * its answer; whatever the bytes, nothing may leak or be read past.
 */
#include <cstring>
#include <new>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_tucl.h"
#include "src/frame/core_frame.h"
#include "src/frame/fwd_ctrl_func.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint32_t kFwdOwner = 942;
constexpr uint32_t kMaxBody = 4096; /* small, so long bodies are refused often */

struct Framed {
    std::vector<std::vector<uint8_t>> vecMsgs; /* whole messages, header included */
    CORE_FRAME_E enStop = CORE_FRAME_MORE;      /* the refusal that ended framing */
};

/* Frames the chunks one after another like a socket reader. */
Framed FrameChunks(const std::vector<std::pair<const uint8_t *, uint32_t>> &vecChunks)
{
    Framed st;
    CORE_FRAME_HEAD_S stAcc = {};
    std::vector<uint8_t> vecCur;
    uint32_t u32Need = 0; /* body bytes still owed */
    bool bInBody = false;
    for (const auto &[pu8, u32Len] : vecChunks) {
        uint32_t u32Off = 0;
        while (u32Off < u32Len) {
            if (bInBody) {
                uint32_t u32Take = std::min(u32Need, u32Len - u32Off);
                vecCur.insert(vecCur.end(), pu8 + u32Off, pu8 + u32Off + u32Take);
                u32Off += u32Take;
                u32Need -= u32Take;
                if (u32Need == 0) {
                    st.vecMsgs.push_back(std::move(vecCur));
                    vecCur.clear();
                    bInBody = false;
                }
                continue;
            }
            uint32_t u32Used = 0;
            uint32_t u32Body = 0;
            CORE_FRAME_E en = CORE_FrameTakeHead(&stAcc, pu8 + u32Off, u32Len - u32Off, kMaxBody, &u32Used, &u32Body);
            FUZZ_CHECK(u32Used <= u32Len - u32Off);
            u32Off += u32Used;
            if (en == CORE_FRAME_MORE) {
                FUZZ_CHECK(u32Off == u32Len);
                break;
            }
            if (en != CORE_FRAME_HEAD) {
                st.enStop = en;
                return st;
            }
            FUZZ_CHECK(u32Body <= kMaxBody);
            FUZZ_CHECK(stAcc.au8Head[0] == 0xBC && stAcc.au8Head[1] == 0xBC);
            vecCur.assign(stAcc.au8Head, stAcc.au8Head + BP_MSG_HEAD_LEN);
            u32Need = u32Body;
            bInBody = true;
            if (u32Need == 0) {
                st.vecMsgs.push_back(std::move(vecCur));
                vecCur.clear();
                bInBody = false;
            }
        }
    }
    return st;
}

FWD_MODULE_S *g_pstFwd = nullptr;

/* A module object as FWD_Init leaves it, without its threads: the receive
 * function is driven from here. */
FWD_MODULE_S *MakeFwd()
{
    void *pv = BP_MEM_MallocEx(kFwdOwner, sizeof(FWD_MODULE_S), __FILE__, __LINE__);
    if (pv == nullptr)
        FuzzFail("BP_MEM_MallocEx");
    memset(pv, 0, sizeof(FWD_MODULE_S));
    auto *pstFwd = new (pv) FWD_MODULE_S();
    pstFwd->stMod.u32ModId = kFwdOwner;
    pstFwd->stEntryHead.pstNext = pstFwd->stEntryHead.pstPrev = &pstFwd->stEntryHead;
    pstFwd->stReqHead.pstNext = pstFwd->stReqHead.pstPrev = &pstFwd->stReqHead;
    pstFwd->u32TimeOutMs = FWD_DEFAULT_TIMEOUT_MS;
    FWD_SetModule(pstFwd);
    return pstFwd;
}

/* One request waiting for its answer on connection 1 of group 1. */
void AddEntry(FWD_MODULE_S *pstFwd)
{
    auto *pstEntry = static_cast<FWD_ENTRY_NODE_S *>(
        BP_MEM_MallocEx(kFwdOwner, sizeof(FWD_ENTRY_NODE_S), __FILE__, __LINE__));
    if (pstEntry == nullptr)
        FuzzFail("BP_MEM_MallocEx");
    memset(static_cast<void *>(pstEntry), 0, sizeof(*pstEntry));
    pstEntry->u32Status = FWD_ENTRY_WAITING;
    pstEntry->u32CtrlBlockID = 1;
    pstEntry->u32FwdSeqnum = FWD_SEQ_START + 1;
    pstEntry->u32SrcModId = 999; /* no such requester: relaying fails */
    if (BP_CreateLengthMsg(kFwdOwner, BP_MSG_HEAD_LEN, &pstEntry->pstRspMsg) != 0)
        FuzzFail("BP_CreateLengthMsg");
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    pstEntry->pstPrev = pstFwd->stEntryHead.pstPrev;
    pstEntry->pstNext = &pstFwd->stEntryHead;
    pstFwd->stEntryHead.pstPrev->pstNext = pstEntry;
    pstFwd->stEntryHead.pstPrev = pstEntry;
    ++pstFwd->u32EntryNum;
    pstFwd->u32CBGrpID = 1;
}

/* Frees an entry the receive function left (its relay failed or the
 * answer is incomplete). */
void DropEntries(FWD_MODULE_S *pstFwd)
{
    std::lock_guard<std::mutex> lk(pstFwd->mtxEntry);
    while (pstFwd->stEntryHead.pstNext != &pstFwd->stEntryHead) {
        FWD_ENTRY_NODE_S *p = pstFwd->stEntryHead.pstNext;
        p->pstNext->pstPrev = p->pstPrev;
        p->pstPrev->pstNext = p->pstNext;
        if (p->pcSocketRspBuf != nullptr)
            BP_MEM_FreeEx(&p->pcSocketRspBuf, __FILE__, __LINE__);
        BP_FreeMsgData(p->pstRspMsg);
        BP_MEM_FreeEx(&p, __FILE__, __LINE__);
    }
    pstFwd->u32EntryNum = 0;
    pstFwd->u32CBGrpID = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    g_pstFwd = MakeFwd();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 262144)
        return -1;
    uint32_t u32Seed = pu8Data[0];
    const uint8_t *pu8Stream = pu8Data + 1;
    const uint32_t u32Len = static_cast<uint32_t>(ulSize - 1);

    std::vector<std::pair<const uint8_t *, uint32_t>> vecWhole;
    if (u32Len != 0)
        vecWhole.emplace_back(pu8Stream, u32Len);
    /* Chunk sizes 1..37 from a small generator seeded by the first byte. */
    std::vector<std::pair<const uint8_t *, uint32_t>> vecCut;
    for (uint32_t u32Off = 0; u32Off < u32Len;) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        uint32_t u32Take = std::min(1 + (u32Seed >> 16) % 37, u32Len - u32Off);
        vecCut.emplace_back(pu8Stream + u32Off, u32Take);
        u32Off += u32Take;
    }
    Framed stWhole = FrameChunks(vecWhole);
    Framed stCut = FrameChunks(vecCut);
    FUZZ_CHECK(stWhole.vecMsgs == stCut.vecMsgs);
    FUZZ_CHECK(stWhole.enStop == stCut.enStop);

    /* fwd's receive function over the same chunks. */
    AddEntry(g_pstFwd);
    BP_TUCL_CB_S stCb = {};
    stCb.u32CtrlBlockId = 1;
    stCb.u32GroupId = 1;
    for (const auto &[pu8, u32Take] : vecCut) {
        std::vector<uint8_t> vecChunk(pu8, pu8 + u32Take); /* the platform's buffer: exactly the bytes read */
        (void)FWD_ProcRecvDataPfn(vecChunk.data(), u32Take, &stCb);
        std::lock_guard<std::mutex> lk(g_pstFwd->mtxEntry);
        if (g_pstFwd->u32EntryNum == 0)
            break; /* refused: the entry and its connection are gone */
    }
    {
        std::lock_guard<std::mutex> lk(g_pstFwd->mtxEntry);
        if (g_pstFwd->u32EntryNum != 0) {
            const FWD_ENTRY_NODE_S *p = g_pstFwd->stEntryHead.pstNext;
            FUZZ_CHECK(p->u32TotalRspLen == 0 || p->u32TotalRspLen <= BP_MSG_HEAD_LEN + CORE_FRAME_MAX_BODY);
        }
    }
    DropEntries(g_pstFwd);
    FUZZ_CHECK(BP_MEM_OwnerBlocks(kFwdOwner) == 1); /* the module object only */
    return 0;
}
