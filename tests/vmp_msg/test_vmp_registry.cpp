/*
 * Every codec in the registry, including those declared after these tests
 * were written: a full request and response survive encode -> bytes ->
 * decode with every IE found where the encoder put it, and no cut, lying
 * length or corrupted IE header makes a decoder address a byte outside the
 * message (exact-size buffers: the sanitizer sees any read past them).
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/vmp_msg/vmp_test_msgs.h"
#include "tests/vmp_msg/vmp_test_util.h"

/* gtest prints a parameter by its codec name (found by argument lookup). */
void PrintTo(const VMP_MSG_DESC_S *pstDesc, std::ostream *pOs);
// Puts each codec through the same path: EncodeFull builds a patterned message, a helper copies it
// whole, cut or damaged, Receiver lays a second object over the copy, and Decode fills that
// object's slots. ExpectInside then checks each address found against the real size of the copy.
// Smart pointers own objects and messages separately, under one owner number for senders and
// another for receivers, and TearDown counts what is left under each. The last two tests look at
// the registry itself: its order, its unique names and its first entries.
void PrintTo(const VMP_MSG_DESC_S *pstDesc, std::ostream *pOs)
{
    *pOs << pstDesc->pszName;
}

namespace {

// Two distinct owners let TearDown tell a block left by the encoding side from one left by the
// decoding side.
constexpr uint32_t kOwner = 931;    /* senders */
constexpr uint32_t kRecvOwner = 932; /* receivers */

enum class Dir { Req, Rsp };

const VMP_DIR_DESC_S *DirOf(const VMP_MSG_DESC_S *pstDesc, Dir enDir)
{
    return enDir == Dir::Req ? &pstDesc->stReq : &pstDesc->stRsp;
}

// The pointer is borrowed from the object. For a response it is null on a new object until
// VMP_CreateRspMsg has been called.
BP_MSG_HEAD_S *MsgOf(VMP_MSG_OBJ_S *pstObj, Dir enDir)
{
    return enDir == Dir::Req ? pstObj->pstReqMsg : pstObj->pstRspMsg;
}

uint32_t Decode(VMP_MSG_OBJ_S *pstObj, Dir enDir)
{
    return enDir == Dir::Req ? VMP_Decode_Req(pstObj) : VMP_Decode_Rsp(pstObj);
}

// Tells the loops how many entries of an IE to visit. A run's number is read from the object
// passed in, so sender and receiver may give different answers, while a REP entry has the fixed
// bound of its descriptor. A CHOICE entry gives 0, which keeps the address checks away from it.
uint32_t Occurrences(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S &stE)
{
    switch (stE.u8Kind) {
    case VMP_KIND_RUN: return VMP_SlotNum(pstObj, &stE);
    case VMP_KIND_REP: return stE.u16Bound;
    case VMP_KIND_CHOICE: return 0;
    default: return 1;
    }
}

// Turns an address into a distance from the start of its message, so that IEs in two different
// buffers can be compared.
uint32_t OffsetIn(const BP_MSG_HEAD_S *pstMsg, const BP_MSG_IE_S *pstIe)
{
    // An absent IE becomes UINT32_MAX: two absent ones compare equal, and an absent one never
    // matches an IE near the start of a message.
    if (pstIe == nullptr)
        return UINT32_MAX;
    // An address in front of the message wraps to a huge number, for example 8 bytes before it to
    // 4294967288, and then fails the upper bound in ExpectInside.
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(pstIe) -
                                 reinterpret_cast<const uint8_t *>(pstMsg));
}

/* A sender's object holding a full, patterned message of that direction. */
struct Encoded {
    // Members are destroyed in reverse order, so both messages are released before the object that
    // points at them.
    VmpObjPtr pObj;
    VmpMsgPtr pReq; /* the sender's request (allocated by the constructor) */
    VmpMsgPtr pRsp;
    uint32_t u32Ret = 0;
    BP_MSG_HEAD_S *Msg(Dir enDir) const { return enDir == Dir::Req ? pReq.get() : pRsp.get(); }
};

// Builds the sender's side for the other tests: create the object, take over its request, add a
// response if that is the direction, fill the slots, encode, then write the pattern. The encode
// result is kept in u32Ret for the caller to assert.
Encoded EncodeFull(const VMP_MSG_DESC_S *pstDesc, Dir enDir)
{
    Encoded st;
    st.pObj.reset(pstDesc->pfnCreate(kOwner, nullptr, nullptr));
    EXPECT_NE(st.pObj, nullptr);
    if (st.pObj == nullptr)
        return st;
    VMP_MSG_OBJ_S *pstObj = st.pObj.get();
    // Taken over at once, so that the request is released on every way out, also when the
    // direction under test is the response.
    st.pReq.reset(pstObj->pstReqMsg);
    // The constructor leaves the response null, so it has to be made before anything can be
    // encoded into it. Passing nullptr asks for a new message, which pRsp then owns.
    if (enDir == Dir::Rsp) {
        EXPECT_EQ(VMP_CreateRspMsg(pstObj, nullptr), 0u);
        st.pRsp.reset(pstObj->pstRspMsg);
    }
    const VMP_DIR_DESC_S *pstDir = DirOf(pstDesc, enDir);
    VmpFillFull(pstObj, pstDir, 3);
    st.u32Ret = enDir == Dir::Req ? VMP_Encode_Req(pstObj) : VMP_Encode_Rsp(pstObj);
    // The pattern is written after encoding, so it is the last thing to touch the bodies and the
    // round trip can expect exactly these bytes.
    VmpPatternBodies(pstObj, pstDir);
    return st;
}

/* A receiver's object over pstMsg: its request, or (for a response) the
 * response a sender takes back. */
VmpObjPtr Receiver(const VMP_MSG_DESC_S *pstDesc, BP_MSG_HEAD_S *pstMsg, Dir enDir)
{
    // The message stays the caller's. The tests declare its smart pointer before the returned
    // object, so the object is destroyed first and never outlives the message it points into.
    VmpObjPtr pObj(pstDesc->pfnCreate(kRecvOwner, pstMsg, nullptr));
    if (pObj != nullptr && enDir == Dir::Rsp) {
        // For a response the same message is also handed over as the one to decode, in place of a
        // newly allocated one.
        EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), pstMsg), 0u);
    }
    return pObj;
}

/* Every address the object holds for the direction lies whole inside the
 * first u32Len bytes of the message (the part a handler reads). */
void ExpectInside(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir, const BP_MSG_HEAD_S *pstMsg, uint32_t u32Len)
{
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
        // The count comes from the decoded object itself, so a run count that the decoder set too
        // high brings its extra entries under the check too.
        uint32_t u32N = Occurrences(pstObj, stE);
        for (uint32_t k = 0; k < u32N; ++k) {
            BP_MSG_IE_S *pstIe = VMP_SlotIe(pstObj, &stE, k);
            // An entry that was not found has no address to check; whether it should have been
            // found is for the round trip to decide.
            if (pstIe == nullptr)
                continue;
            uint64_t u64Off = OffsetIn(pstMsg, pstIe);
            // The sum is done in 64 bits on purpose. An offset of 4294967288 plus 104 bytes of
            // header and body would wrap to 96 in 32 bits and look as if it were inside.
            uint64_t u64End = u64Off + sizeof(BP_MSG_IE_S) + VmpOccurrenceBody(pstObj, &stE);
            // The lower bound also rejects an IE address that falls within the message header.
            EXPECT_GE(u64Off, BP_MSG_HEAD_LEN) << "IE " << stE.u16Type << " entry " << k;
            EXPECT_LE(u64End, u32Len) << "IE " << stE.u16Type << " entry " << k;
        }
    }
}

class VmpEveryCodec : public ::testing::TestWithParam<const VMP_MSG_DESC_S *> {
protected:
    const VMP_MSG_DESC_S *Desc() const { return GetParam(); }
    // Directions without IEs are left out, as they hold nothing to cut or corrupt;
    // ConstructorBuildsItsOwnObject covers them. A codec with no IEs either way makes the loops
    // over this list run zero times.
    std::vector<Dir> Dirs() const
    {
        std::vector<Dir> vec;
        if (Desc()->stReq.u8HasIe)
            vec.push_back(Dir::Req);
        if (Desc()->stRsp.u8HasIe)
            vec.push_back(Dir::Rsp);
        return vec;
    }
    // Runs after the test body has returned, when its smart pointers have already released their
    // blocks, also after an early return from an ASSERT. Anything still counted was left behind by
    // the codec or a helper.
    void TearDown() override
    {
        EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a sender's block was left";
        EXPECT_EQ(BP_MEM_OwnerBlocks(kRecvOwner), 0u) << "a receiver's block was left";
    }
};

TEST_P(VmpEveryCodec, ConstructorBuildsItsOwnObject)
{
    const VMP_MSG_DESC_S *pstDesc = Desc();
    VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, nullptr, nullptr));
    ASSERT_NE(pObj, nullptr);
    VmpMsgPtr pReq(pObj->pstReqMsg);
    EXPECT_EQ(pObj->pstDesc, pstDesc);
    EXPECT_EQ(pObj->pstRspMsg, nullptr);
    EXPECT_EQ(pObj->pfnProc, nullptr);
    EXPECT_EQ(BP_MsgContentLen(pReq.get()), 0u);
    /* A direction without IEs does nothing, successfully, in both ways. */
    for (Dir enDir : {Dir::Req, Dir::Rsp}) {
        if (DirOf(pstDesc, enDir)->u8HasIe)
            continue;
        // A new object has no response yet, so one is created before the encoder and decoder are
        // called on it.
        if (enDir == Dir::Rsp) {
            ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), nullptr), 0u);
        }
        // Owned per turn of the loop; for the request direction it stays empty because pReq
        // already owns that message.
        VmpMsgPtr pRsp(enDir == Dir::Rsp ? pObj->pstRspMsg : nullptr);
        EXPECT_EQ(enDir == Dir::Req ? VMP_Encode_Req(pObj.get()) : VMP_Encode_Rsp(pObj.get()), 0u);
        // A content length of 0 shows that the encoder returned success without adding anything.
        EXPECT_EQ(BP_MsgContentLen(MsgOf(pObj.get(), enDir)), 0u);
        EXPECT_EQ(Decode(pObj.get(), enDir), 0u);
    }
}

TEST_P(VmpEveryCodec, FullMessageRoundTrips)
{
    const VMP_MSG_DESC_S *pstDesc = Desc();
    for (Dir enDir : Dirs()) {
        SCOPED_TRACE(enDir == Dir::Req ? "request" : "response");
        const VMP_DIR_DESC_S *pstDir = DirOf(pstDesc, enDir);
        Encoded stEnc = EncodeFull(pstDesc, enDir);
        ASSERT_EQ(stEnc.u32Ret, 0u);
        BP_MSG_HEAD_S *pstSent = stEnc.Msg(enDir);
        // A snapshot of the sent bytes, against which the copy is compared after decoding to show
        // that the decoder only reads.
        std::vector<uint8_t> vecSent = VmpBytes(pstSent);
        EXPECT_GT(vecSent.size(), BP_MSG_HEAD_LEN) << "a direction with IEs encodes something";

        // The receiver works on its own buffer of exactly the message's size, so the later
        // comparison has to use offsets instead of addresses.
        VmpMsgPtr pCopy = VmpExactCopy(kRecvOwner, pstSent);
        VmpObjPtr pRecv = Receiver(pstDesc, pCopy.get(), enDir);
        ASSERT_NE(pRecv, nullptr);
        uint32_t u32Ret = Decode(pRecv.get(), enDir);
        // Some directions cannot be decoded from what their own encoder writes. For those the
        // refusal is the expected result, and there are no filled slots to compare.
        if (!VmpDirDecodable(pstDir)) {
            EXPECT_NE(u32Ret, 0u) << "the decoder requires an IE its encoder never adds";
            continue;
        }
        ASSERT_EQ(u32Ret, 0u);
        EXPECT_EQ(VmpBytes(pCopy.get()), vecSent) << "decoding changed the message";

        for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
            const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
            SCOPED_TRACE("entry " + std::to_string(i) + " IE " + std::to_string(stE.u16Type));
            VMP_MSG_OBJ_S *pstS = stEnc.pObj.get();
            VMP_MSG_OBJ_S *pstR = pRecv.get();
            // Occurrences gives 0 for a choice, so its number is compared here and the address
            // loop is skipped.
            if (stE.u8Kind == VMP_KIND_CHOICE) {
                EXPECT_EQ(VMP_SlotNum(pstR, &stE), VMP_SlotNum(pstS, &stE));
                continue;
            }
            // The decoder must leave this slot empty even though the message may carry the IE.
            if (stE.u32Flags & VMP_F_NO_DEC) {
                EXPECT_EQ(VMP_SlotIe(pstR, &stE, 0), nullptr);
                continue;
            }
            // With no encoding there is no sent address or pattern to hold the received slot
            // against.
            if (stE.u32Flags & VMP_F_NO_ENC)
                continue;
            if (stE.u8Kind == VMP_KIND_RUN) {
                EXPECT_EQ(VMP_SlotNum(pstR, &stE), VMP_SlotNum(pstS, &stE));
            } else if (stE.u8Kind == VMP_KIND_OPT || (stE.u32Flags & VMP_F_OPT)) {
                // The flag is expected to be 1 only if the IE was sent and its entry lacks
                // VMP_F_DEC_NO_FLAG. With that flag the decoder stores the address and leaves the
                // present flag at 0, and the address is still compared below.
                bool bSent = VMP_SlotIe(pstS, &stE, 0) != nullptr;
                bool bFlagged = bSent && !(stE.u32Flags & VMP_F_DEC_NO_FLAG);
                EXPECT_EQ(VMP_SlotNum(pstR, &stE), bFlagged ? 1u : 0u) << "present flag";
            }
            if (stE.u8Kind == VMP_KIND_VAR) {
                EXPECT_EQ(VMP_SlotLen(pstR, &stE), VMP_SlotLen(pstS, &stE));
            }
            // The sender's count is used, so an entry that the receiver missed shows up as an
            // offset mismatch and is not silently skipped.
            uint32_t u32N = Occurrences(pstS, stE);
            for (uint32_t k = 0; k < u32N; ++k) {
                BP_MSG_IE_S *pstSentIe = VMP_SlotIe(pstS, &stE, k);
                BP_MSG_IE_S *pstGotIe = VMP_SlotIe(pstR, &stE, k);
                EXPECT_EQ(OffsetIn(pCopy.get(), pstGotIe), OffsetIn(pstSent, pstSentIe)) << "entry " << k;
                // If just one side is null, the offsets above have already differed and been
                // reported; the guard keeps the byte loop from reading through a null pointer.
                if (pstSentIe != nullptr && pstGotIe != nullptr) {
                    // The expected byte depends on the type, the entry and the position, so a slot
                    // pointing at another entry of the same run is checked against that entry's
                    // own values.
                    uint32_t u32Body = VmpOccurrenceBody(pstS, &stE);
                    for (uint32_t b = 0; b < u32Body; ++b)
                        ASSERT_EQ(VMP_IeBodyOf(pstGotIe)[b], VmpPattern(stE.u16Type, k, b)) << "byte " << b;
                }
            }
        }
        ExpectInside(pRecv.get(), pstDir, pCopy.get(), static_cast<uint32_t>(vecSent.size()));
    }
}

/* Every cut of a full message, with the content length adjusted to the cut
 * and left claiming the whole message. */
TEST_P(VmpEveryCodec, TruncatedMessagesStayInside)
{
    const VMP_MSG_DESC_S *pstDesc = Desc();
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    for (Dir enDir : Dirs()) {
        SCOPED_TRACE(enDir == Dir::Req ? "request" : "response");
        const VMP_DIR_DESC_S *pstDir = DirOf(pstDesc, enDir);
        Encoded stEnc = EncodeFull(pstDesc, enDir);
        ASSERT_EQ(stEnc.u32Ret, 0u);
        const uint32_t u32Total = BP_MsgValidLen(stEnc.Msg(enDir));
        // Starts with the bare header and ends with the whole message as a control. With 8 bytes
        // of content there are 9 lengths, each tried with both claims, so 18 decodes.
        for (uint32_t u32Cut = BP_MSG_HEAD_LEN; u32Cut <= u32Total; ++u32Cut) {
            for (bool bAdjust : {true, false}) {
                VmpMsgPtr pCut = VmpCutCopy(kRecvOwner, stEnc.Msg(enDir), u32Cut, bAdjust);
                VmpObjPtr pRecv = Receiver(pstDesc, pCut.get(), enDir);
                ASSERT_NE(pRecv, nullptr);
                // The result is asserted only for the uncut message. A shorter one may be refused,
                // or may be accepted if only optional IEs were lost; both are fine as long as the
                // addresses stay inside.
                uint32_t u32Ret = Decode(pRecv.get(), enDir);
                if (u32Cut == u32Total && VmpDirDecodable(pstDir)) {
                    EXPECT_EQ(u32Ret, 0u);
                }
                // The limit is the number of bytes really present, not the length the header
                // claims.
                ExpectInside(pRecv.get(), pstDir, pCut.get(), u32Cut);
                // An EXPECT inside the helper does not stop the loop, so the failure is looked up
                // here. The first bad cut is named and the test ends, instead of repeating the
                // report for each later cut.
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "cut at " << u32Cut << (bAdjust ? " (length adjusted)" : " (length lying)");
                    return;
                }
            }
        }
    }
}

/* Every IE header of a full message given a wrong length, and the header's
 * byte order flipped. */
TEST_P(VmpEveryCodec, CorruptedLengthsStayInside)
{
    const VMP_MSG_DESC_S *pstDesc = Desc();
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    for (Dir enDir : Dirs()) {
        SCOPED_TRACE(enDir == Dir::Req ? "request" : "response");
        const VMP_DIR_DESC_S *pstDir = DirOf(pstDesc, enDir);
        Encoded stEnc = EncodeFull(pstDesc, enDir);
        ASSERT_EQ(stEnc.u32Ret, 0u);
        BP_MSG_HEAD_S *pstSent = stEnc.Msg(enDir);
        const uint32_t u32Total = BP_MsgValidLen(pstSent);
        for (uint32_t u32Off : VmpIeOffsets(pstSent)) {
            uint16_t u16Len = 0;
            // The length is two bytes, little-endian, 2 bytes into the IE header. It is copied out
            // with memcpy because the offset need not be aligned for a 16-bit read.
            memcpy(&u16Len, reinterpret_cast<uint8_t *>(pstSent) + u32Off + 2, 2);
            u16Len = le16toh(u16Len);
            // For a length of 8 the values are 0, 1, 7, 9 and 65535. For a length of 0 the
            // subtraction wraps, and the cast below turns the result into 65535 again, so no case
            // needs skipping.
            for (uint32_t u32Bad : {0u, 1u, u16Len - 1u, u16Len + 1u, 0xFFFFu}) {
                // A fresh copy for each value keeps to one wrong length per message.
                VmpMsgPtr pBad = VmpExactCopy(kRecvOwner, pstSent);
                uint16_t u16Le = htole16(static_cast<uint16_t>(u32Bad));
                memcpy(reinterpret_cast<uint8_t *>(pBad.get()) + u32Off + 2, &u16Le, 2);
                VmpObjPtr pRecv = Receiver(pstDesc, pBad.get(), enDir);
                ASSERT_NE(pRecv, nullptr);
                (void)Decode(pRecv.get(), enDir);
                // Changing a length field leaves the buffer as long as it was, so the limit
                // remains the full message.
                ExpectInside(pRecv.get(), pstDir, pBad.get(), u32Total);
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "IE at " << u32Off << " given length " << u32Bad;
                    return;
                }
            }
        }
        /* Every IE cut short by one byte and emptied, the message closed up
         * behind it: well-formed messages whose IE bodies are smaller than
         * declared. */
        const std::vector<uint8_t> vecSent = VmpBytes(pstSent);
        for (uint32_t u32Off : VmpIeOffsets(pstSent)) {
            uint16_t u16Len = 0;
            memcpy(&u16Len, vecSent.data() + u32Off + 2, 2);
            u16Len = le16toh(u16Len);
            for (uint32_t u32Drop : {1u, static_cast<uint32_t>(u16Len)}) {
                // A body of length 0 offers drops of 1 and 0, and both are skipped: there is no
                // byte to remove.
                if (u32Drop == 0 || u32Drop > u16Len)
                    continue;
                std::vector<uint8_t> vecShort(vecSent);
                // Bytes are removed from the end of the body. An IE at offset 20 with length 8
                // ends at 32: dropping 1 erases byte 31, and dropping 8 erases 24 to 31 and leaves
                // the bare IE header.
                uint32_t u32BodyEnd = u32Off + 4 + u16Len;
                vecShort.erase(vecShort.begin() + (u32BodyEnd - u32Drop), vecShort.begin() + u32BodyEnd);
                // The length must shrink with the body, or the decoder would look for the next IE
                // header in the wrong place. The IE's own header lies before the erased bytes, so
                // its offset still holds.
                uint16_t u16Le = htole16(static_cast<uint16_t>(u16Len - u32Drop));
                memcpy(vecShort.data() + u32Off + 2, &u16Le, 2);
                VmpMsgPtr pShort = VmpFromBytes(kRecvOwner, vecShort);
                VmpObjPtr pRecv = Receiver(pstDesc, pShort.get(), enDir);
                ASSERT_NE(pRecv, nullptr);
                (void)Decode(pRecv.get(), enDir);
                // The limit is the size of the shortened message, so a slot that still spans the
                // declared body at the end of the message would be caught.
                ExpectInside(pRecv.get(), pstDir, pShort.get(), static_cast<uint32_t>(vecShort.size()));
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "IE at " << u32Off << " shortened by " << u32Drop;
                    return;
                }
            }
        }
        /* A big-endian length flag makes the header claim far more than
         * there is: the decoder sees exactly the bytes that are there. */
        VmpMsgPtr pSwapped = VmpExactCopy(kRecvOwner, pstSent);
        pSwapped->u8ByteOrder = 1;
        VmpObjPtr pRecv = Receiver(pstDesc, pSwapped.get(), enDir);
        ASSERT_NE(pRecv, nullptr);
        uint32_t u32Ret = Decode(pRecv.get(), enDir);
        // Unlike the corrupted lengths above, this message must still decode, because all its IEs
        // are intact.
        if (VmpDirDecodable(pstDir)) {
            EXPECT_EQ(u32Ret, 0u);
        }
        ExpectInside(pRecv.get(), pstDir, pSwapped.get(), u32Total);
    }
}

// gtest needs parameter names that are unique within a suite and made of letters, digits and
// underscores, so a codec's pszName has to keep to that.
std::string CodecName(const ::testing::TestParamInfo<const VMP_MSG_DESC_S *> &stInfo)
{
    return stInfo.param->pszName;
}

// Reads the registry by index up to its own count, so a newly registered codec gets all the tests
// above without a change here.
std::vector<const VMP_MSG_DESC_S *> RegisteredDescs()
{
    std::vector<const VMP_MSG_DESC_S *> vec;
    for (uint32_t i = 0; i < VMP_GetMsgDescNum(); ++i)
        vec.push_back(VMP_GetMsgDesc(i));
    return vec;
}

/* Every codec of the process, and the engine tests' own messages (each one
 * rule or quirk), so these checks are known to hold for every form. */
INSTANTIATE_TEST_SUITE_P(Registry, VmpEveryCodec, ::testing::ValuesIn(RegisteredDescs()), CodecName);
INSTANTIATE_TEST_SUITE_P(EngineForms, VmpEveryCodec, ::testing::ValuesIn(VmpTestMsgDescs()), CodecName);

// Callback for VMP_ForEachMsgDesc. pvArg must point to a vector of exactly this type, since the
// cast cannot check it.
void CollectDesc(const VMP_MSG_DESC_S *pstDesc, void *pvArg)
{
    static_cast<std::vector<const VMP_MSG_DESC_S *> *>(pvArg)->push_back(pstDesc);
}

TEST(VmpRegistry, ListsEveryCodecOnceInItsFixedOrder)
{
    std::vector<const VMP_MSG_DESC_S *> vecEach;
    VMP_ForEachMsgDesc(CollectDesc, &vecEach);
    // An equal size is needed before the loop, which uses one index for the collected list and the
    // registry alike.
    ASSERT_EQ(vecEach.size(), VMP_GetMsgDescNum());
    ASSERT_GT(vecEach.size(), 0u);
    // The index just past the last codec must give null, not a stray descriptor.
    EXPECT_EQ(VMP_GetMsgDesc(VMP_GetMsgDescNum()), nullptr);

    std::set<std::string> setName, setCtor;
    std::set<const VMP_MSG_DESC_S *> setDesc;
    for (uint32_t i = 0; i < vecEach.size(); ++i) {
        const VMP_MSG_DESC_S *pstDesc = vecEach[i];
        SCOPED_TRACE(pstDesc->pszName);
        EXPECT_EQ(pstDesc, VMP_GetMsgDesc(i)) << "ForEach and the index agree on the order";
        // insert reports in second whether the element was new, so a repeated entry fails at its
        // second appearance, with its name in the trace.
        EXPECT_TRUE(setDesc.insert(pstDesc).second) << "registered twice";
        EXPECT_TRUE(setName.insert(pstDesc->pszName).second) << "codec name used twice";
        EXPECT_TRUE(setCtor.insert(pstDesc->pszCtor).second) << "constructor name used twice";
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // constructor name begins with VMP_Create.
        EXPECT_EQ(std::string(pstDesc->pszCtor).rfind("VMP_Create", 0), 0u);
        EXPECT_EQ(VMP_FindMsgDesc(pstDesc->pszName), pstDesc);
        // Objects are handled through a VMP_MSG_OBJ_S pointer, so none may be smaller than that
        // common part.
        EXPECT_GE(pstDesc->u32ObjSize, sizeof(VMP_MSG_OBJ_S));
        EXPECT_NE(pstDesc->pfnCreate, nullptr);
    }
    EXPECT_EQ(VMP_FindMsgDesc("no_such_codec"), nullptr);
}

/* The session family as it stands: the first codecs of the fixed order,
 * with their commands and the directions that carry IEs. */
TEST(VmpRegistry, SessionFamilyIsRegisteredFirst)
{
    struct Row {
        const char *pszName;
        const char *pszCtor;
        int s32Cmd; /* -1: none */
    };
    const Row astRows[] = {
        {"bind_notify", "VMP_CreateBindNofityMsg", 3},
        {"unbind_notify", "VMP_CreateUnbindNofityMsg", 4},
        {"change_port", "VMP_CreateChangePortMsg", 10012},
        {"notify_alarm", "VMP_CreateNotifyAlarmMsg", -1},
        {"notify_dev_status", "VMP_CreateNotifyDevStatusMsg", -1},
    };
    // The row number is also the registry index. A codec registered ahead of these five, or a swap
    // among them, fails here even if the names all still exist.
    for (uint32_t i = 0; i < sizeof(astRows) / sizeof(astRows[0]); ++i) {
        SCOPED_TRACE(astRows[i].pszName);
        const VMP_MSG_DESC_S *pstDesc = VMP_GetMsgDesc(i);
        ASSERT_NE(pstDesc, nullptr);
        EXPECT_STREQ(pstDesc->pszName, astRows[i].pszName);
        EXPECT_STREQ(pstDesc->pszCtor, astRows[i].pszCtor);
        // A row with -1 demands an empty command list. Any other row demands exactly one command,
        // asserted before au16Cmd[0] is read.
        if (astRows[i].s32Cmd < 0) {
            EXPECT_EQ(pstDesc->stCmd.u8Num, 0u);
        } else {
            ASSERT_EQ(pstDesc->stCmd.u8Num, 1u);
            EXPECT_EQ(pstDesc->stCmd.au16Cmd[0], astRows[i].s32Cmd);
        }
        // All five rows carry IEs in the request only.
        EXPECT_EQ(pstDesc->stReq.u8HasIe, 1u);
        EXPECT_EQ(pstDesc->stRsp.u8HasIe, 0u);
    }
}

} // namespace
