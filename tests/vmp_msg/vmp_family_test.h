/*
 * Helpers of the per-family codec tests: a message built from a list of IE
 * types (each IE the size the codec declares for it in that direction), the
 * decoded object of one direction, the IE types of an encoded message, a
 * message with room for a fixed number of bytes (so an add fails where the
 * test wants), a fixture that checks for leaks, and the rows and runners of
 * decode and encode tables.
 *
 * Every message and object is allocated for kOwner; a test binary holds one
 * family, so the fixture's leak check sees that family's blocks only.
 */
#ifndef NVR_TESTS_VMP_MSG_VMP_FAMILY_TEST_H
#define NVR_TESTS_VMP_MSG_VMP_FAMILY_TEST_H

#include <endian.h>
#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace vmp_family_test {

inline constexpr uint32_t kOwner = 961;

enum class Dir { Req, Rsp };

/* Fixture of a family's tests: every block of kOwner is freed by the end of
 * each test. */
class FamilyTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

inline const VMP_DIR_DESC_S &DirOf(const VMP_MSG_DESC_S *pstDesc, Dir enDir)
{
    return enDir == Dir::Req ? pstDesc->stReq : pstDesc->stRsp;
}

/* The entry of IE type u16Type in the direction, nullptr when there is none. */
inline const VMP_IE_DESC_S *EntryOf(const VMP_DIR_DESC_S &stDir, uint16_t u16Type)
{
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i)
        if (stDir.pstIe[i].u8Kind != VMP_KIND_CHOICE && stDir.pstIe[i].u16Type == u16Type)
            return &stDir.pstIe[i];
    return nullptr;
}

/* u32Num IEs of one type, to splice into a list with operator+. */
inline std::vector<uint16_t> Repeat(uint16_t u16Type, uint32_t u32Num)
{
    return std::vector<uint16_t>(u32Num, u16Type);
}

inline std::vector<uint16_t> operator+(std::vector<uint16_t> vecA, const std::vector<uint16_t> &vecB)
{
    vecA.insert(vecA.end(), vecB.begin(), vecB.end());
    return vecA;
}

/* IEs of these types, each of the body size the direction declares for it
 * (4 bytes for a type it does not know), bodies filled with the index. */
inline std::vector<VmpIeSpec> IesOf(const VMP_MSG_DESC_S *pstDesc, Dir enDir, const std::vector<uint16_t> &vecTypes)
{
    std::vector<VmpIeSpec> vec;
    for (size_t i = 0; i < vecTypes.size(); ++i) {
        const VMP_IE_DESC_S *pstE = EntryOf(DirOf(pstDesc, enDir), vecTypes[i]);
        vec.push_back({vecTypes[i], pstE != nullptr ? pstE->u16Body : uint16_t{4}, static_cast<uint8_t>(i + 1)});
    }
    return vec;
}

/* The object as its message's struct; a failure (and nullptr) when it is
 * another message's object. */
template <class T>
T *As(VMP_MSG_OBJ_S *pstObj)
{
    T *pstT = VMP_As<T>(pstObj);
    EXPECT_NE(pstT, nullptr) << "another message's object";
    return pstT;
}

/* A receiver's object over a message of those IEs, decoded in one
 * direction. The object is destroyed before the message. */
struct Decoded {
    VmpMsgPtr pMsg;
    VmpObjPtr pObj;
    uint32_t u32Ret = 0;
    template <class T>
    T *As() const
    {
        return vmp_family_test::As<T>(pObj.get());
    }
    /* Offset of an IE address inside the message (UINT32_MAX for none). */
    uint32_t Off(const void *pv) const
    {
        if (pv == nullptr)
            return UINT32_MAX;
        return static_cast<uint32_t>(static_cast<const uint8_t *>(pv) - reinterpret_cast<const uint8_t *>(pMsg.get()));
    }
};

inline Decoded DecodeMsg(const VMP_MSG_DESC_S *pstDesc, Dir enDir, VmpMsgPtr pMsg)
{
    Decoded st;
    st.pMsg = std::move(pMsg);
    st.pObj.reset(pstDesc->pfnCreate(kOwner, st.pMsg.get(), nullptr));
    if (enDir == Dir::Rsp) {
        EXPECT_EQ(VMP_CreateRspMsg(st.pObj.get(), st.pMsg.get()), 0u);
    }
    st.u32Ret = enDir == Dir::Req ? VMP_Decode_Req(st.pObj.get()) : VMP_Decode_Rsp(st.pObj.get());
    return st;
}

inline Decoded DecodeTypes(const VMP_MSG_DESC_S *pstDesc, Dir enDir, const std::vector<uint16_t> &vecTypes)
{
    return DecodeMsg(pstDesc, enDir, VmpBuildMsg(kOwner, IesOf(pstDesc, enDir, vecTypes)));
}

/* The IE types of a message, in order. */
inline std::vector<uint16_t> TypesOf(const BP_MSG_HEAD_S *pstMsg)
{
    std::vector<uint16_t> vec;
    for (uint32_t u32Off : VmpIeOffsets(pstMsg)) {
        uint16_t u16T = 0;
        memcpy(&u16T, reinterpret_cast<const uint8_t *>(pstMsg) + u32Off, 2);
        vec.push_back(le16toh(u16T));
    }
    return vec;
}

/* An empty message with room for exactly u32Bytes bytes of IEs. */
inline VmpMsgPtr Room(uint32_t u32Bytes)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(kOwner, BP_MSG_HEAD_LEN + u32Bytes, &pstMsg), 0u);
    pstMsg->u16MessageFlag = BP_MSG_FLAG;
    pstMsg->u8Version = BP_MSG_VERSION;
    pstMsg->u32ContentLength = 0;
    return VmpMsgPtr(pstMsg);
}

/* A sender's object and the messages it encodes into. */
struct Sender {
    VmpObjPtr pObj;
    VmpMsgPtr pReq;
    VmpMsgPtr pRsp;
    /* Its own request, and a response when asked for. */
    Sender(const VMP_MSG_DESC_S *pstDesc, bool bWithRsp)
        : pObj(pstDesc->pfnCreate(kOwner, nullptr, nullptr)), pReq(pObj->pstReqMsg)
    {
        if (bWithRsp) {
            EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), nullptr), 0u);
            pRsp.reset(pObj->pstRspMsg);
        }
    }
    /* Ready to encode direction enDir: into a message with room for
     * s32Room bytes of IEs only (s32Room >= 0), or into a fresh one. A
     * failure, and pObj nullptr, when the constructor gives no object. */
    Sender(const VMP_MSG_DESC_S *pstDesc, Dir enDir, int32_t s32Room = -1)
    {
        if (enDir == Dir::Req && s32Room >= 0)
            pReq = Room(static_cast<uint32_t>(s32Room));
        pObj.reset(pstDesc->pfnCreate(kOwner, pReq.get(), nullptr));
        if (pObj == nullptr) {
            ADD_FAILURE() << "no object";
            return;
        }
        if (pReq == nullptr)
            pReq.reset(pObj->pstReqMsg);
        if (enDir == Dir::Rsp) {
            if (s32Room >= 0)
                pRsp = Room(static_cast<uint32_t>(s32Room));
            EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), pRsp.get()), 0u);
            if (pRsp == nullptr)
                pRsp.reset(pObj->pstRspMsg);
        }
    }
    template <class T>
    T *As() const
    {
        return vmp_family_test::As<T>(pObj.get());
    }
    BP_MSG_HEAD_S *Msg(Dir enDir) const { return enDir == Dir::Req ? pReq.get() : pRsp.get(); }
};

/* ---- Tables of cases ------------------------------------------------------ */

/* In a row: the logged line may be of any level. */
inline constexpr uint32_t kAnyLevel = 0;

/* Checks what was logged: pszText nullptr, nothing at all; else a line
 * holding the text, at u32Level unless that is kAnyLevel. */
inline void ExpectLogged(const VmpLogCapture &stLog, const char *pszText, uint32_t u32Level)
{
    if (pszText == nullptr) {
        EXPECT_TRUE(stLog.Records().empty()) << stLog.Records().front().strLine;
        return;
    }
    const VmpLogCapture::Record *pstRec = stLog.Find(pszText);
    if (pstRec == nullptr) {
        ADD_FAILURE() << "no log holding \"" << pszText << "\"";
        return;
    }
    if (u32Level != kAnyLevel) {
        EXPECT_EQ(pstRec->u32Level, u32Level) << pstRec->strLine;
    }
}

/* What a row does with a case's object (Obj: Decoded or Sender): written
 * against Obj, or against the bare codec object. Empty: nothing. */
template <class Obj>
class CaseFn {
public:
    CaseFn() = default;
    CaseFn(std::nullptr_t) {}
    template <class F>
        requires(!std::same_as<F, CaseFn> && std::invocable<const F &, const Obj &>)
    CaseFn(F fn)
    {
        if (IsSet(fn))
            m_fn = std::move(fn);
    }
    template <class F>
        requires(!std::invocable<const F &, const Obj &> && std::invocable<const F &, VMP_MSG_OBJ_S *>)
    CaseFn(F fn)
    {
        if (IsSet(fn))
            m_fn = [fn = std::move(fn)](const Obj &st) { fn(st.pObj.get()); };
    }
    explicit operator bool() const { return static_cast<bool>(m_fn); }
    void operator()(const Obj &st) const { m_fn(st); }

private:
    /* An empty std::function given for a row stays empty. */
    template <class F>
    static bool IsSet(const F &fn)
    {
        if constexpr (std::is_constructible_v<bool, const F &>)
            return static_cast<bool>(fn);
        return true;
    }

    std::function<void(const Obj &)> m_fn;
};

/* The IEs of a case's message: types, each of the size the codec declares
 * (bodies filled as IesOf fills them), or IEs of given sizes and fills. */
class CaseIes {
public:
    CaseIes() = default;
    CaseIes(std::initializer_list<uint16_t> ilTypes) : m_vecTypes(ilTypes) {}
    CaseIes(std::vector<uint16_t> vecTypes) : m_vecTypes(std::move(vecTypes)) {}
    CaseIes(std::initializer_list<VmpIeSpec> ilIes) : m_bSized(true), m_vecIes(ilIes) {}
    CaseIes(std::vector<VmpIeSpec> vecIes) : m_bSized(true), m_vecIes(std::move(vecIes)) {}

    std::vector<VmpIeSpec> For(const VMP_MSG_DESC_S *pstDesc, Dir enDir) const
    {
        return m_bSized ? m_vecIes : IesOf(pstDesc, enDir, m_vecTypes);
    }

private:
    bool m_bSized = false;
    std::vector<uint16_t> m_vecTypes;
    std::vector<VmpIeSpec> m_vecIes;
};

/* One row of a decode table: the IEs of the received message, the expected
 * result, what must be logged and what the decoded object must hold
 * (fnCheck may be empty). */
struct DecodeCase {
    /* What the decoder logs is not looked at (it runs quietly). */
    DecodeCase(const char *pszCaseName, const VMP_MSG_DESC_S *pstCaseDesc, Dir enCaseDir, CaseIes stCaseIes,
               uint32_t u32CaseWant, CaseFn<Decoded> fnCaseCheck = {})
        : pszName(pszCaseName), pstDesc(pstCaseDesc), enDir(enCaseDir), stIes(std::move(stCaseIes)),
          u32Want(u32CaseWant), fnCheck(std::move(fnCaseCheck))
    {
    }
    /* A line holding pszLog is logged, at any level; nullptr: nothing is. */
    DecodeCase(const char *pszCaseName, const VMP_MSG_DESC_S *pstCaseDesc, Dir enCaseDir, CaseIes stCaseIes,
               uint32_t u32CaseWant, const char *pszCaseLog, CaseFn<Decoded> fnCaseCheck)
        : DecodeCase(pszCaseName, pstCaseDesc, enCaseDir, std::move(stCaseIes), u32CaseWant, pszCaseLog, kAnyLevel,
                     std::move(fnCaseCheck))
    {
    }
    /* The same, the line at level u32CaseLevel. */
    DecodeCase(const char *pszCaseName, const VMP_MSG_DESC_S *pstCaseDesc, Dir enCaseDir, CaseIes stCaseIes,
               uint32_t u32CaseWant, const char *pszCaseLog, uint32_t u32CaseLevel, CaseFn<Decoded> fnCaseCheck)
        : pszName(pszCaseName), pstDesc(pstCaseDesc), enDir(enCaseDir), stIes(std::move(stCaseIes)),
          u32Want(u32CaseWant), fnCheck(std::move(fnCaseCheck)), bLogChecked(true), pszLog(pszCaseLog),
          u32Level(u32CaseLevel)
    {
    }

    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    Dir enDir;
    CaseIes stIes;
    uint32_t u32Want;
    CaseFn<Decoded> fnCheck;
    bool bLogChecked = false;
    const char *pszLog = nullptr;
    uint32_t u32Level = kAnyLevel;
};

inline void RunDecodeCase(const DecodeCase &stCase)
{
    SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + ": " + stCase.pszName);
    VmpLogCapture stLog(stCase.bLogChecked ? BP_LOG_DETAIL : BP_LOG_SEVERE);
    Decoded st = DecodeMsg(stCase.pstDesc, stCase.enDir,
                           VmpBuildMsg(kOwner, stCase.stIes.For(stCase.pstDesc, stCase.enDir)));
    if (st.pObj == nullptr) {
        ADD_FAILURE() << "no object";
        return;
    }
    EXPECT_EQ(st.u32Ret, stCase.u32Want);
    if (stCase.bLogChecked)
        ExpectLogged(stLog, stCase.pszLog, stCase.u32Level);
    if (stCase.fnCheck)
        stCase.fnCheck(st);
}

inline void RunDecodeCases(const std::vector<DecodeCase> &vecCases)
{
    for (const DecodeCase &stCase : vecCases)
        RunDecodeCase(stCase);
}

template <size_t N>
void RunDecodeCases(const DecodeCase (&astCases)[N])
{
    for (const DecodeCase &stCase : astCases)
        RunDecodeCase(stCase);
}

/* One row of an encode table: what the sender sets (fnFill may be empty),
 * the room of the message (-1: a fresh one), the encoder's result, the IE
 * types the message then holds, and the line logged (nullptr: nothing at
 * all) at u32Level (kAnyLevel: any). */
struct EncodeCase {
    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    Dir enDir;
    CaseFn<Sender> fnFill;
    int32_t s32Room;
    uint32_t u32Want;
    std::vector<uint16_t> vecTypes;
    const char *pszLog;
    uint32_t u32Level = kAnyLevel;
};

inline void RunEncodeCase(const EncodeCase &stCase)
{
    SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + ": " + stCase.pszName);
    Sender st(stCase.pstDesc, stCase.enDir, stCase.s32Room);
    if (st.pObj == nullptr)
        return;
    if (stCase.fnFill)
        stCase.fnFill(st);
    VmpLogCapture stLog;
    uint32_t u32Ret = stCase.enDir == Dir::Req ? VMP_Encode_Req(st.pObj.get()) : VMP_Encode_Rsp(st.pObj.get());
    EXPECT_EQ(u32Ret, stCase.u32Want);
    EXPECT_EQ(TypesOf(st.Msg(stCase.enDir)), stCase.vecTypes);
    ExpectLogged(stLog, stCase.pszLog, stCase.u32Level);
}

template <size_t N>
void RunEncodeCases(const EncodeCase (&astCases)[N])
{
    for (const EncodeCase &stCase : astCases)
        RunEncodeCase(stCase);
}

} // namespace vmp_family_test

#endif
