/*
 * A request to another module, waited for: each way it can end, with the
 * request freed (LeakSanitizer) and the answer handed back as it came.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sys/sys_clock.h"
#include "src/frame/core_sync.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/fake_module.h"

namespace {

// Raised before it is handed out, so the first number used is 1. The test reads it before and
// after each request to tell whether a number was drawn and which one the request must carry.
std::atomic<uint32_t> g_u32Seq{0};

uint32_t NextSeq()
{
    return ++g_u32Seq;
}

// One way a request can end. u32Ret and eStep tell how the asking went, u8Type and u16Status what
// the peer said: a refusal by the peer still returns 0, with the 50101 only in the answer.
struct SyncCase {
    const char *pszName;
    const char *pszDst;
    FakeModule::Mode enMode;
    bool bBareSeq;
    uint32_t u32Ret;
    CORE_SYNC_STEP_E eStep;
    uint8_t u8Type;      /* of the answer handed back (0: none) */
    uint16_t u16Status;  /* of the answer handed back */
};

TEST(CoreSync, EachEndFreesTheRequestAndHandsTheAnswerBack)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const SyncCase astCases[] = {
        {"no such module", "nobody", FakeModule::Mode::Answer, false, BP_E_NOMOD, CORE_SYNC_NO_MODULE, 0, 0},
        {"answered", "peer", FakeModule::Mode::Answer, false, 0, CORE_SYNC_ANSWERED, BP_MSG_TYPE_RSP_OK, 0},
        {"answered, bare counter", "peer", FakeModule::Mode::Answer, true, 0, CORE_SYNC_ANSWERED, BP_MSG_TYPE_RSP_OK,
         0},
        {"refused: the status is the caller's to read", "peer", FakeModule::Mode::Fail, false, 0, CORE_SYNC_ANSWERED,
         BP_MSG_TYPE_RSP_FAIL, 50101},
        {"no answer within the wait", "peer", FakeModule::Mode::Silent, false, BP_E_TIMEOUT, CORE_SYNC_NOT_SENT, 0, 0},
    };
    FakeModule stAsker("asker", FakeModule::Mode::Answer);
    FakeModule stPeer("peer", FakeModule::Mode::Answer);
    for (const SyncCase &c : astCases) {
        SCOPED_TRACE(c.pszName);
        stPeer.SetMode(c.enMode);
        // Both modules live through all the rows, so the peer's count keeps growing. The count
        // taken here is also the index of the next message it will hold.
        const size_t ulSeen = stPeer.Count();
        const uint32_t u32SeqBefore = g_u32Seq;
        VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pstObj(VMP_CreateChangePortMsg(stAsker.Id(), nullptr, nullptr));
        ASSERT_NE(nullptr, pstObj);
        ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        *pstObj->stPort.Body() = VMP_PORT_S{0, 6161};
        /* Time moves only once the peer holds a request it will not answer. */
        std::thread thClock;
        if (c.enMode == FakeModule::Mode::Silent)
            thClock = std::thread([&] {
                // 6000 ms is past the 5 s wait. Moving the clock before the peer holds the request
                // could let the time pass before the wait has begun.
                if (stPeer.WaitCount(ulSeen + 1))
                    SYS_ClockAdvance(6000);
            });
        BP_MSG_HEAD_S *pstRsp = nullptr;
        CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
        const uint32_t u32Ret = CORE_SyncAsk({.hMod = stAsker.Handle(), .u32SrcModId = stAsker.Id(),
                                              .pszDst = c.pszDst, .u16Command = VMP_MSG_CHANGE_PORT,
                                              .pfnSeq = NextSeq, .u32WaitSec = 5, .bBareSeq = c.bBareSeq},
                                             pstObj.get(), &pstRsp, &eStep);
        // Joined before any ASSERT below can return: destroying a thread that is still joinable
        // ends the whole process.
        if (thClock.joinable())
            thClock.join();
        EXPECT_EQ(c.u32Ret, u32Ret);
        // CORE_SYNC_NOT_SENT is also the step of a request that arrived but was not answered in
        // time: the silent row expects it, and still expects the peer's count to have risen by
        // one.
        EXPECT_EQ(c.eStep, eStep);
        EXPECT_EQ(nullptr, pstObj->pstReqMsg);
        if (c.u8Type == 0) {
            EXPECT_EQ(nullptr, pstRsp);
        } else {
            ASSERT_NE(nullptr, pstRsp);
            EXPECT_EQ(c.u8Type, pstRsp->u8Type);
            EXPECT_EQ(c.u16Status, pstRsp->u16Status);
            // The answer belongs to the caller once handed back, so each row that gets one frees
            // it here.
            BP_FreeMsgData(pstRsp);
        }
        if (c.eStep == CORE_SYNC_NO_MODULE) {
            /* Nothing sent, no number used. */
            EXPECT_EQ(u32SeqBefore, g_u32Seq.load());
            continue;
        }
        ASSERT_EQ(ulSeen + 1, stPeer.Count());
        const BP_MSG_HEAD_S stHead = stPeer.Head(ulSeen);
        EXPECT_EQ(VMP_MSG_CHANGE_PORT, stHead.u16Command);
        EXPECT_EQ(BP_MSG_TYPE_REQ, stHead.u8Type);
        EXPECT_EQ(stAsker.Id(), stHead.u32SrcModId);
        EXPECT_EQ(stPeer.Id(), stHead.u32DstModId);
        // By default the counter's number is combined with the asker's module id; with bBareSeq it
        // travels just as NextSeq gave it.
        EXPECT_EQ(c.bBareSeq ? g_u32Seq.load() : VMP_SeqForModule(g_u32Seq, stAsker.Id()), stHead.u32SeqNum);
    }
    SYS_ClockSetMode(SYS_CLOCK_REAL);
}

} // namespace
