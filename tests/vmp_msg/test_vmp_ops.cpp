/*
 * The common operations of a codec object, what its constructor allocates
 * and frees, sequence numbers, response status, client headers, and the
 * session and notification codecs.
 *
 * Allocation failures are injected by wrapping the platform's allocator at
 * link time (see CMakeLists.txt): the wrapper fails the n-th allocation of
 * one owner and passes everything else through.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_session.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

// Exercises a codec object's life: creation around a given or a fresh request, encoding, decoding,
// running the handler, attaching a response and destruction. Requests and responses are allocated
// under two owner ids, so block counts show which of them is still held. A global fault plan,
// armed by a scope object, tells the allocator wrapper which allocation of one owner to fail.
// Round trips encode first, fill the IE bodies in place, copy the message and decode the copy. The
// fixture then expects both owners to hold nothing, so tests must take over the messages that
// destroying an object leaves behind.
constexpr uint32_t kOwner = 951;
constexpr uint32_t kRspOwner = 952; /* destination of requests: owns their responses */

// Shared between the scope object that arms it and the allocator wrapper that reads it. Owner 0
// means no plan, which is also the default state.
struct FaultPlan {
    uint32_t u32Owner = 0;
    int s32FailAt = -1; /* index of the owner's allocation to fail, -1 none */
    int s32Calls = 0;   /* the owner's allocations seen */
};
// Plain data without a lock, so arm it only while no other thread allocates through the wrapper.
FaultPlan g_stFault;

// Arms the plan for one block of code. Scopes do not nest: the destructor clears the plan instead
// of restoring an earlier one, so an inner scope would disarm the outer.
class FaultScope {
public:
    // The count restarts at 0 here, so a fail index is relative to the start of the scope.
    // Whatever the owner allocated earlier does not shift it.
    FaultScope(uint32_t u32Owner, int s32FailAt) { g_stFault = {u32Owner, s32FailAt, 0}; }
    ~FaultScope() { g_stFault = {}; }
    FaultScope(const FaultScope &) = delete;
    FaultScope &operator=(const FaultScope &) = delete;
    // Reads the live global count, which includes the allocation that was made to fail.
    int Calls() const { return g_stFault.s32Calls; }
};

} // namespace

/* The linker's --wrap names: the mangled BP_MEM_MallocEx(uint32_t, size_t,
 * const char *, int) with its fixed prefixes. */
extern "C" void *__real__Z15BP_MEM_MallocExjmPKci(uint32_t u32Owner, size_t ulSize, const char *pszFile,
                                                  int s32Line);
// With --wrap the linker sends outside references to the allocator here and binds the __real_ name
// to the original. The mangled name encodes the parameter types, so a changed signature needs both
// names and the linker option changed with it.
extern "C" void *__wrap__Z15BP_MEM_MallocExjmPKci(uint32_t u32Owner, size_t ulSize, const char *pszFile,
                                                  int s32Line)
{
    // Without the test against 0, the cleared plan would match and count allocations made under
    // owner id 0.
    if (g_stFault.u32Owner != 0 && u32Owner == g_stFault.u32Owner) {
        // The old count is compared and then raised: index 0 fails the first call, and the second
        // call compares 1 with 0 and passes. An index of -1 matches no call but still counts,
        // which lets tests measure allocations.
        if (g_stFault.s32Calls++ == g_stFault.s32FailAt)
            return nullptr;
    }
    return __real__Z15BP_MEM_MallocExjmPKci(u32Owner, ulSize, pszFile, s32Line);
}

namespace {

// Leak check for tests that allocate through the platform. TearDown runs after the test body has
// returned, when its local smart pointers have already released their blocks, so a block still
// counted here was left behind.
class VmpOps : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
        EXPECT_EQ(BP_MEM_OwnerBlocks(kRspOwner), 0u);
    }
};

// Proves that the link-time wrapping is in effect. Were the wrapper not linked in, the first call
// would return memory and the test would fail, instead of the later fault tests misleading their
// reader.
TEST_F(VmpOps, FaultInjectionReachesTheAllocator)
{
    FaultScope stFault(kOwner, 0);
    EXPECT_EQ(BP_MEM_MallocEx(kOwner, 16, __FILE__, __LINE__), nullptr);
    void *pv = BP_MEM_MallocEx(kOwner, 16, __FILE__, __LINE__);
    ASSERT_NE(pv, nullptr) << "only the planned allocation fails";
    BP_MEM_FreeEx(&pv, __FILE__, __LINE__);
    EXPECT_EQ(stFault.Calls(), 2);
}

/* ---- Constructor and destruction ------------------------------------------ */

TEST_F(VmpOps, ConstructorGivenAMessageNeverAllocatesOne)
{
    // Built before the scope opens, so the message's own allocation is not part of the count.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{VMP_IE_USER_LOG, 44}});
    FaultScope stFault(kOwner, -1);
    VMP_OBJ_PTR<VMP_BIND_NOTIFY_MSG_S> pObj(VMP_CreateBindNofityMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_NE(pObj, nullptr);
    EXPECT_EQ(stFault.Calls(), 1) << "the object only";
    EXPECT_EQ(pObj->pstReqMsg, pMsg.get());
    EXPECT_EQ(pObj->u32OwnerId, kOwner);

    // The null message makes the constructor allocate a request as well. The count goes from 1 to
    // 3 because the scope is still the same one.
    VMP_OBJ_PTR<VMP_BIND_NOTIFY_MSG_S> pOwn(VMP_CreateBindNofityMsg(kOwner, nullptr, nullptr));
    ASSERT_NE(pOwn, nullptr);
    // Takes over the fresh request, since destroying the object will not free it.
    VmpMsgPtr pReq(pOwn->pstReqMsg);
    EXPECT_EQ(stFault.Calls(), 3) << "the object and an empty request";
    EXPECT_EQ(pReq->u16MessageFlag, BP_MSG_FLAG);
    EXPECT_EQ(BP_MsgContentLen(pReq.get()), 0u);
}

TEST_F(VmpOps, FailedAllocationLeavesNothingAllocated)
{
    // The index follows the constructor's order: allocation 0 is the object, 1 the request. In the
    // second case the object already exists when the request fails, so the constructor has to free
    // it again before returning null.
    const struct {
        const char *pszName;
        int s32FailAt;
    } astCases[] = {{"the object", 0}, {"the request", 1}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FaultScope stFault(kOwner, stCase.s32FailAt);
        EXPECT_EQ(VMP_CreateChangePortMsg(kOwner, nullptr, nullptr), nullptr);
        // Checked inside the loop so that a leak is reported under the case that caused it, not
        // only at TearDown.
        EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
        EXPECT_EQ(BP_MEM_OwnerBytes(kOwner), 0u);
    }
}

// Ownership rule: messages outlive the codec object. Request and response sit under different
// owners here, so each count moves for one reason only.
TEST_F(VmpOps, DestroyFreesOnlyTheObject)
{
    VmpMsgPtr pReq = VmpBuildMsg(kOwner, {{VMP_IE_PORT, 4}});
    // The destination module of the request becomes the owner of the response allocated below.
    pReq->u32DstModId = kRspOwner;
    VMP_MSG_OBJ_S *pstObj = VMP_CreateChangePortMsg(kOwner, pReq.get(), nullptr);
    ASSERT_NE(pstObj, nullptr);
    ASSERT_EQ(VMP_CreateRspMsg(pstObj, nullptr), 0u);
    // Kept in a local because the object that holds the pointer is destroyed before the response
    // is checked and freed.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    ASSERT_NE(pstRsp, nullptr);
    EXPECT_EQ(BP_MEM_OwnerBlocks(kRspOwner), 1u);
    // Taken while the object still exists, so the count covers request and object and must drop by
    // exactly one.
    size_t ulReqBlocks = BP_MEM_OwnerBlocks(kOwner);

    VMP_DestroyMsg(pstObj);
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), ulReqBlocks - 1) << "the object went, the request stayed";
    EXPECT_EQ(BP_MEM_OwnerBlocks(kRspOwner), 1u) << "the response stays the handler's to free";
    // The response is still readable after the object is gone, and is a bare header with no IE.
    EXPECT_EQ(BP_MsgValidLen(pstRsp), BP_MSG_HEAD_LEN);
    BP_FreeMsgData(pstRsp);
    // A null object is accepted and nothing happens.
    VMP_DestroyMsg(nullptr);
}

// Covers the three outcomes: a response allocated from the request's header fields, one supplied
// by the caller, and a failed allocation that leaves the object without a response.
TEST_F(VmpOps, CreateRspMsgMakesTakesOrFails)
{
    VmpMsgPtr pReq = VmpBuildMsg(kOwner, {});
    pReq->u32DstModId = kRspOwner;
    pReq->u16Command = 77;
    pReq->u32SeqNum = 0x12345;
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pObj(VMP_CreateChangePortMsg(kOwner, pReq.get(), nullptr));
    {
        // The fault is aimed at the response's owner, so the request and object under the other
        // owner are unaffected. The inner block disarms it before the next call.
        FaultScope stFault(kRspOwner, 0);
        EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), nullptr), BP_E_FAILED);
        EXPECT_EQ(pObj->pstRspMsg, nullptr);
    }
    ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), nullptr), 0u);
    // Owns the first response from here on. The call with a given message overwrites the object's
    // pointer, and without this the first response could no longer be freed.
    VmpMsgPtr pRsp(pObj->pstRspMsg);
    EXPECT_EQ(pRsp->u16Command, 77);
    EXPECT_EQ(pRsp->u32SeqNum, 0x12345u);

    VmpMsgPtr pGiven = VmpBuildMsg(kOwner, {});
    EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), pGiven.get()), 0u);
    // The given message is attached by pointer, not copied, so the caller's smart pointer still
    // frees it.
    EXPECT_EQ(pObj->pstRspMsg, pGiven.get());
    EXPECT_EQ(VMP_CreateRspMsg(nullptr, nullptr), BP_E_NULL);
}

/* ---- The operations -------------------------------------------------------- */

TEST_F(VmpOps, SetReqMsgHeadWritesTheRequestHeader)
{
    // The source module's low four bits replace the top four bits of the sequence number, and the
    // lower 28 bits stay. For 0x10000005 from module 3 the leading 1 is dropped and 3 put in its
    // place, giving 0x30000005; module 0 leaves 7 as it is.
    const struct {
        uint32_t u32Seq, u32Src, u32Want;
    } astCases[] = {
        {0x10000005, 3, 0x30000005},
        {0x0FFFFFFF, 15, 0xFFFFFFFF},
        {7, 0, 7},
        {0xFFFFFFFF, 1, 0x1FFFFFFF},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Seq);
        VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pObj(VMP_CreateChangePortMsg(kOwner, nullptr, nullptr));
        VmpMsgPtr pReq(pObj->pstReqMsg);
        // Encoding first gives the request 8 bytes of content, a 4-byte IE head and a 4-byte body,
        // so the length check below can show that writing the header leaves the content alone.
        ASSERT_EQ(VMP_Encode_Req(pObj.get()), 0u);
        // Type 3 is a wrong value that must be overwritten with the request type, while status and
        // login id are markers that must survive.
        pReq->u8Type = 3;
        pReq->u16Status = 0x55;
        pReq->u32LoginID = 0xAABBCCDD;
        VMP_SetReqMsgHead(VMP_MSG_CHANGE_PORT, stCase.u32Seq, stCase.u32Src, 44, 0x99, pObj.get());
        EXPECT_EQ(pReq->u8Type, BP_MSG_TYPE_REQ);
        EXPECT_EQ(pReq->u16Command, VMP_MSG_CHANGE_PORT);
        EXPECT_EQ(pReq->u32SeqNum, stCase.u32Want);
        EXPECT_EQ(pReq->u32SrcModId, stCase.u32Src);
        EXPECT_EQ(pReq->u32DstModId, 44u);
        EXPECT_EQ(pReq->u32SrcModHandle, 0x99u);
        EXPECT_EQ(pReq->u16Status, 0x55) << "other fields untouched";
        EXPECT_EQ(pReq->u32LoginID, 0xAABBCCDDu);
        EXPECT_EQ(BP_MsgContentLen(pReq.get()), 8u);
        EXPECT_EQ(pReq->u8Version, BP_MSG_VERSION);
    }
    // A null object must be tolerated; the call returns nothing, so getting past it is the whole
    // check.
    VMP_SetReqMsgHead(1, 2, 3, 4, 5, nullptr);
}

struct ProcSeen {
    VMP_MSG_OBJ_S *pstObj = nullptr;
    void *pvModule = nullptr;
};
ProcSeen g_stProcSeen;

// Stores its arguments for the test to compare and returns a distinctive code, so that the same
// number coming back from VMP_Proc_Msg proves the result is passed through unchanged.
uint32_t RecordingHandler(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    g_stProcSeen = {pstObj, pvModule};
    return 50101;
}

// Also fixes the error codes: a missing handler gives BP_E_PARAM, a null object gives BP_E_NULL
// for running, decoding and encoding alike.
TEST_F(VmpOps, ProcMsgRunsTheHandlerWithTheModule)
{
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {});
    int s32Module = 0;
    VmpObjPtr pObj(VMP_CreateBindNofityMsg(kOwner, pMsg.get(), RecordingHandler));
    EXPECT_EQ(VMP_Proc_Msg(pObj.get(), &s32Module), 50101u);
    EXPECT_EQ(g_stProcSeen.pstObj, pObj.get());
    EXPECT_EQ(g_stProcSeen.pvModule, &s32Module);

    // Shares the message with the first object, which works because neither object frees it.
    VmpObjPtr pNone(VMP_CreateBindNofityMsg(kOwner, pMsg.get(), nullptr));
    EXPECT_EQ(VMP_Proc_Msg(pNone.get(), &s32Module), BP_E_PARAM) << "an empty operation";
    EXPECT_EQ(VMP_Proc_Msg(nullptr, &s32Module), BP_E_NULL);
    EXPECT_EQ(VMP_Decode_Req(nullptr), BP_E_NULL);
    EXPECT_EQ(VMP_Decode_Rsp(nullptr), BP_E_NULL);
    EXPECT_EQ(VMP_Encode_Req(nullptr), BP_E_NULL);
    EXPECT_EQ(VMP_Encode_Rsp(nullptr), BP_E_NULL);
    /* An empty request: the look-up's code. */
    EXPECT_EQ(VMP_Decode_Req(pNone.get()), BP_E_NOTFOUND);
}

// The cast goes by which message the object was created as, not by its layout, and returns null on
// a mismatch or a null object. Callers must therefore test the result before using it.
TEST_F(VmpOps, AsChecksWhichMessageAnObjectIs)
{
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {});
    VmpObjPtr pObj(VMP_CreateUnbindNofityMsg(kOwner, pMsg.get(), nullptr));
    EXPECT_EQ(VMP_As<VMP_UNBIND_NOTIFY_MSG_S>(pObj.get()), pObj.get());
    EXPECT_EQ(VMP_As<VMP_BIND_NOTIFY_MSG_S>(pObj.get()), nullptr) << "same layout, another message";
    EXPECT_EQ(VMP_As<VMP_BIND_NOTIFY_MSG_S>(nullptr), nullptr);
}

/* ---- Sequence numbers, status, client headers ------------------------------ */

TEST(VmpSeq, ThreeRulesOfSequenceNumbers)
{
    EXPECT_EQ(VMP_SeqForModule(0x10000005, 3), 0x30000005u);
    /* Client number 263 (0x107) passed on: its low 4 bits on top. */
    EXPECT_EQ(VMP_SeqGatewayForward(0x0ABCDEF, 263) >> 28, 7u);
    EXPECT_EQ(VMP_SeqGatewayForward(0x1ABCDEF, 263) & VMP_SEQ_MASK, 0x1ABCDEFu);
    // The old top bits are replaced, not merged: 1 or-ed with 2 would give 3 on top, the expected
    // value has 2.
    EXPECT_EQ(VMP_SeqForModule(0x1FFFFFFF, 2), 0x2FFFFFFFu);
    EXPECT_EQ(VMP_SeqGatewayNotify(0x10000009, 4), 0x40000009u);
}

TEST(VmpSeq, CounterRunsFromOneAndWrapsToOne)
{
    VMP_SEQ_COUNTER_S stCounter;
    EXPECT_EQ(VMP_SeqNext(&stCounter), 1u);
    EXPECT_EQ(VMP_SeqNext(&stCounter), 2u);
    // Set by hand just below the limit, to reach the wrap without 268 million calls. The value
    // after 0x0FFFFFFF is 1, so 0 is never handed out and the top four bits stay free for a module
    // number.
    stCounter.u32Value = 0x0FFFFFFE;
    EXPECT_EQ(VMP_SeqNext(&stCounter), 0x0FFFFFFFu);
    EXPECT_EQ(VMP_SeqNext(&stCounter), 1u);
}

// Tests that drawing a number is atomic. The 80000 draws stay far below the wrap, so a repeated
// value can only come from two threads getting the same one.
TEST(VmpSeq, CounterSharedByThreadsGivesEachValueOnce)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    VMP_SEQ_COUNTER_S stCounter;
    // One vector per thread, all created before the threads start, so the threads share nothing
    // but the counter.
    std::vector<std::vector<uint32_t>> vecGot(kThreads);
    std::vector<std::thread> vecThr;
    // The index is captured by value because the loop changes it while earlier threads are already
    // running.
    for (int t = 0; t < kThreads; ++t)
        vecThr.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                vecGot[t].push_back(VMP_SeqNext(&stCounter));
        });
    // Joining first makes it valid to read the vectors without a lock.
    for (auto &thr : vecThr)
        thr.join();
    std::set<uint32_t> setAll;
    for (const auto &vec : vecGot)
        setAll.insert(vec.begin(), vec.end());
    // The set drops duplicates, so a value given twice makes it smaller than 80000. With the full
    // size, a minimum of 1 and a maximum of 80000, there is no gap either.
    EXPECT_EQ(setAll.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*setAll.begin(), 1u);
    EXPECT_EQ(*setAll.rbegin(), static_cast<uint32_t>(kThreads * kEach));
}

TEST(VmpStatus, ResponseTypeAndStatusGoTogether)
{
    // Code 0 yields type 2, and the other codes yield type 3. The status field has 16 bits, so
    // 70001 is stored as 70001 - 65536 = 4465, and that is also what reading it back returns.
    const struct {
        uint32_t u32Code;
        uint8_t u8Type;
        uint16_t u16Status;
    } astCases[] = {{0, 2, 0}, {102, 3, 102}, {50101, 3, 50101}, {70001, 3, static_cast<uint16_t>(70001)}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Code);
        BP_MSG_HEAD_S stHead{};
        VMP_SetRspStatus(&stHead, stCase.u32Code);
        EXPECT_EQ(stHead.u8Type, stCase.u8Type);
        EXPECT_EQ(stHead.u16Status, stCase.u16Status);
        EXPECT_EQ(VMP_GetRspStatus(&stHead), stCase.u16Status);
    }
    // A failure type whose status is still 0: returning the raw status would look like success, so
    // a general error is given instead.
    BP_MSG_HEAD_S stOdd{};
    stOdd.u8Type = BP_MSG_TYPE_RSP_FAIL;
    EXPECT_EQ(VMP_GetRspStatus(&stOdd), BP_E_GENERAL) << "a failure never reads as success";
    stOdd.u8Type = BP_MSG_TYPE_REQ;
    EXPECT_EQ(VMP_GetRspStatus(&stOdd), BP_E_UNEXPECTED);
}

TEST(VmpWireHead, ContentLengthFollowsTheByteOrderFlag)
{
    // The length bytes are written out one by one so that the cases do not depend on the host's
    // byte order. Both orders of 0x18 must give 24, chosen by the flag byte: 1 for big-endian, 0
    // for little-endian.
    const struct {
        const char *pszName;
        uint8_t au8Flag[2];
        uint8_t au8Len[4];
        uint8_t u8Order;
        uint32_t u32Want, u32Len;
    } astCases[] = {
        {"big-endian length", {0xBC, 0xBC}, {0, 0, 0, 0x18}, 1, 0, 24},
        {"little-endian length", {0xBC, 0xBC}, {0x18, 0, 0, 0}, 0, 0, 24},
        {"no IE", {0xBC, 0xBC}, {0, 0, 0, 0}, 0, 0, 0},
        {"bad flag", {0xBC, 0xBD}, {0x18, 0, 0, 0}, 0, BP_E_PARAM, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        uint8_t au8Head[36] = {};
        memcpy(au8Head, stCase.au8Flag, 2);
        // Offsets in the 36-byte header: message flag at 0, content length at 28, byte order at
        // 32.
        memcpy(au8Head + 28, stCase.au8Len, 4);
        au8Head[32] = stCase.u8Order;
        // A start value that no case expects, so a parser that succeeds without writing the length
        // is noticed, above all where the right length is 0.
        uint32_t u32Len = 0xFFFF;
        EXPECT_EQ(VMP_ParseWireHead(au8Head, &u32Len), stCase.u32Want);
        // The length is only meaningful on success, so it is not checked after an error.
        if (stCase.u32Want == 0) {
            EXPECT_EQ(u32Len, stCase.u32Len);
        }
    }
    uint32_t u32Len = 0;
    EXPECT_EQ(VMP_ParseWireHead(nullptr, &u32Len), BP_E_NULL);
}

/* ---- Session and notification codecs --------------------------------------- */

TEST_F(VmpOps, BindAndUnbindDecodeSilentlyWithTheLookUpsCode)
{
    // Bind and unbind must behave alike, so both run through their descriptors' create functions
    // on a message that has an IE but not the required IE 2.
    for (VMP_CREATE_PF pfnCreate : {VMP_CreateBindNofityMsg_stDesc.pfnCreate,
                                    VMP_CreateUnbindNofityMsg_stDesc.pfnCreate}) {
        VmpMsgPtr pNoUser = VmpBuildMsg(kOwner, {{VMP_IE_RES_CODE, 8}});
        VmpObjPtr pObj(pfnCreate(kOwner, pNoUser.get(), nullptr));
        // Capturing starts after the setup, so the records can only come from the decode call.
        VmpLogCapture stLog;
        EXPECT_EQ(VMP_Decode_Req(pObj.get()), BP_E_NOTFOUND);
        EXPECT_TRUE(stLog.Records().empty());
    }
    /* With IE 2 the route's key is readable. */
    VMP_OBJ_PTR<VMP_BIND_NOTIFY_MSG_S> pTx(VMP_CreateBindNofityMsg(kOwner, nullptr, nullptr));
    VmpMsgPtr pReq(pTx->pstReqMsg);
    ASSERT_EQ(VMP_Encode_Req(pTx.get()), 0u);
    // Written after encoding, because encoding places the IE in the request and Body() then points
    // into it. The value reaches the copy without a second encode.
    pTx->stUserLog.Body()->u32LoginID = 0x1234;
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, pReq.get());
    VMP_OBJ_PTR<VMP_BIND_NOTIFY_MSG_S> pRx(VMP_CreateBindNofityMsg(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->stUserLog.Body()->u32LoginID, 0x1234u);
}

TEST_F(VmpOps, ChangePortLogsItsMissingIeAndCarriesThePortInTheSecondHalfWord)
{
    VmpMsgPtr pEmpty = VmpBuildMsg(kOwner, {});
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pObj(VMP_CreateChangePortMsg(kOwner, pEmpty.get(), nullptr));
    {
        // The log and the caller get different codes: the record carries BP_E_GENERAL, while the
        // function returns BP_E_NOTFOUND.
        VmpLogCapture stLog;
        EXPECT_EQ(VMP_Decode_Req(pObj.get()), BP_E_NOTFOUND);
        const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get IE body[5023]");
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
        EXPECT_EQ(pstRec->u32Code, BP_E_GENERAL);
        EXPECT_NE(pstRec->strLine.find("vmp_msg_session.cpp"), std::string::npos) << pstRec->strLine;
    }
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pTx(VMP_CreateChangePortMsg(kOwner, nullptr, nullptr));
    VmpMsgPtr pReq(pTx->pstReqMsg);
    ASSERT_EQ(VMP_Encode_Req(pTx.get()), 0u);
    pTx->stPort.Body()->u16Reserved = 0x1B58;
    pTx->stPort.Body()->u16Port = 7000;
    // Little-endian bytes: 5023 is 0x139F, so 9F 13, then length 4 as 04 00. 7000 is 0x1B58, so
    // each half-word appears as 58 1B.
    const uint8_t au8Want[] = {0x9F, 0x13, 0x04, 0x00, 0x58, 0x1B, 0x58, 0x1B};
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(pReq.get()) + 36, au8Want, sizeof(au8Want)), 0)
        << "IE 5023, length 4, then the two half-words";
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, pReq.get());
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pRx(VMP_CreateChangePortMsg(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->stPort.Body()->u16Port, 7000);
}

TEST_F(VmpOps, SessionEncodersAndTheirFailureCodes)
{
    struct Case {
        const char *pszName;
        VMP_CREATE_PF pfnCreate;
        uint32_t u32Len;      /* the whole encoded request */
        uint32_t u32NoRoom;   /* result when no IE fits */
    };
    // Expected lengths are the 36-byte header plus, for each IE, 4 bytes of head and its body.
    // Bind carries one 44-byte body, so 36 + 48 = 84. With no room, change port returns BP_E_NOMEM
    // and the others BP_E_FAILED, a difference callers can see.
    const Case astCases[] = {
        {"bind", VMP_CreateBindNofityMsg_stDesc.pfnCreate, 36 + 48, BP_E_FAILED},
        {"unbind", VMP_CreateUnbindNofityMsg_stDesc.pfnCreate, 36 + 48, BP_E_FAILED},
        {"change port", VMP_CreateChangePortMsg_stDesc.pfnCreate, 36 + 8, BP_E_NOMEM},
        {"alarm notification 7", VMP_CreateNotifyAlarmMsg_stDesc.pfnCreate, 36 + 12 + 16, BP_E_FAILED},
        {"status notification 5", VMP_CreateNotifyDevStatusMsg_stDesc.pfnCreate, 60, BP_E_FAILED},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpObjPtr pObj(stCase.pfnCreate(kOwner, nullptr, nullptr));
        VmpMsgPtr pReq(pObj->pstReqMsg);
        ASSERT_EQ(VMP_Encode_Req(pObj.get()), 0u);
        EXPECT_EQ(BP_MsgValidLen(pReq.get()), stCase.u32Len);
        /* No response IEs: the answer is a bare header. */
        ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), nullptr), 0u);
        VmpMsgPtr pRsp(pObj->pstRspMsg);
        EXPECT_EQ(VMP_Encode_Rsp(pObj.get()), 0u);
        EXPECT_EQ(BP_MsgValidLen(pRsp.get()), BP_MSG_HEAD_LEN);
        EXPECT_EQ(VMP_Decode_Rsp(pObj.get()), 0u);

        // A message built without IEs has no spare room behind its header, unlike the request the
        // constructor allocates itself, so the first add must fail.
        VmpMsgPtr pFull = VmpBuildMsg(kOwner, {});
        VmpObjPtr pNoRoom(stCase.pfnCreate(kOwner, pFull.get(), nullptr));
        EXPECT_EQ(VMP_Encode_Req(pNoRoom.get()), stCase.u32NoRoom);
    }
}

TEST_F(VmpOps, StatusNotificationLayout)
{
    VMP_OBJ_PTR<VMP_NOTIFY_DEV_STATUS_MSG_S> pTx(VMP_CreateNotifyDevStatusMsg(kOwner, nullptr, nullptr));
    VmpMsgPtr pReq(pTx->pstReqMsg);
    ASSERT_EQ(VMP_Encode_Req(pTx.get()), 0u);
    pTx->stResCode.Body()->u8DevType = 17;
    pTx->stResCode.Body()->u8ChlID = 9;
    pTx->stStatus.Body()->u32Status = 100;
    // Two IEs of 4 + 8 bytes. The first is IE 5 with the device type in its first body byte and
    // the channel in its last. The second is F9 01, that is 0x01F9 = 505, with the status as a
    // 32-bit word. The zeros show that fields left unset are sent as 0.
    const uint8_t au8Want[] = {5, 0, 8, 0, 17, 0, 0, 0, 0, 0, 0, 9, 0xF9, 1, 8, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(pReq.get()) + 36, au8Want, sizeof(au8Want)), 0);

    VmpMsgPtr pCopy = VmpExactCopy(kOwner, pReq.get());
    VMP_OBJ_PTR<VMP_NOTIFY_DEV_STATUS_MSG_S> pRx(VMP_CreateNotifyDevStatusMsg(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->stStatus.Body()->u32Status, 100u);
    EXPECT_EQ(pRx->stResCode.Body()->u8ChlID, 9);
}

} // namespace
