/*
 * Turns lists of IEs, byte vectors or existing messages into test messages, and fills codec
 * objects by walking a direction's descriptor table. The message builders allocate through
 * BP_CreateLengthMsg and hand ownership to a VmpMsgPtr. For an object, VmpFillFull comes first,
 * since the run counts and variable lengths it sets decide how much VmpPatternBodies writes.
 * VmpDirDecodable picks the choice alternative with the same helper as VmpFillFull, so its answer
 * holds for objects filled that way. VmpLogCapture stands apart and owns the log sink and level
 * while it lives.
 */
#include "tests/vmp_msg/vmp_test_util.h"

#include <endian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

VmpMsgPtr VmpBuildMsg(uint32_t u32Owner, const std::vector<VmpIeSpec> &vecIes)
{
    uint32_t u32Body = 0;
    // Each IE costs a 4-byte type and length header plus its body: bodies of 8 and 0 bytes give 12
    // + 4 = 16.
    for (const auto &st : vecIes)
        u32Body += 4 + st.u16Len;
    BP_MSG_HEAD_S *pstMsg = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(u32Owner, BP_MSG_HEAD_LEN + u32Body, &pstMsg), 0u);
    pstMsg->u16MessageFlag = BP_MSG_FLAG;
    pstMsg->u8Version = BP_MSG_VERSION;
    auto *pu8 = reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN;
    for (const auto &st : vecIes) {
        // Both fields are little-endian on the wire. They go in by memcpy because a body of odd
        // length leaves the next header at an odd address.
        uint16_t u16T = htole16(st.u16Type), u16L = htole16(st.u16Len);
        memcpy(pu8, &u16T, 2);
        memcpy(pu8 + 2, &u16L, 2);
        memset(pu8 + 4, st.u8Fill, st.u16Len);
        pu8 += 4 + st.u16Len;
    }
    return VmpMsgPtr(pstMsg);
}

VmpMsgPtr VmpCutCopy(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, uint32_t u32Len, bool bAdjust)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(u32Owner, u32Len, &pstMsg), 0u);
    memcpy(pstMsg, pstSrc, u32Len);
    // Without the adjustment a cut message still claims its old content length, which is how a
    // truncated message is made. With it, u32Len must be at least BP_MSG_HEAD_LEN, or the
    // subtraction wraps.
    if (bAdjust) {
        uint32_t u32Content = u32Len - BP_MSG_HEAD_LEN;
        pstMsg->u32ContentLength = pstMsg->u8ByteOrder != 0 ? htobe32(u32Content) : htole32(u32Content);
    }
    return VmpMsgPtr(pstMsg);
}

VmpMsgPtr VmpFromBytes(uint32_t u32Owner, const std::vector<uint8_t> &vecBytes)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(u32Owner, static_cast<uint32_t>(vecBytes.size()), &pstMsg), 0u);
    memcpy(pstMsg, vecBytes.data(), vecBytes.size());
    uint32_t u32Content = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
    // The byte order flag comes from the caller's own bytes, so it decides how the length is
    // stored; any length in those bytes is overwritten.
    pstMsg->u32ContentLength = pstMsg->u8ByteOrder != 0 ? htobe32(u32Content) : htole32(u32Content);
    return VmpMsgPtr(pstMsg);
}

VmpMsgPtr VmpExactCopy(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc)
{
    return VmpCutCopy(u32Owner, pstSrc, BP_MsgValidLen(pstSrc), false);
}

std::vector<uint8_t> VmpBytes(const BP_MSG_HEAD_S *pstMsg)
{
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
    return std::vector<uint8_t>(pu8, pu8 + BP_MsgValidLen(pstMsg));
}

std::vector<uint32_t> VmpIeOffsets(const BP_MSG_HEAD_S *pstMsg)
{
    std::vector<uint32_t> vecOff;
    auto *pstHead = const_cast<BP_MSG_HEAD_S *>(pstMsg);
    BP_MSG_IE_S *pstIe = nullptr;
    // A null IE starts the walk and each found IE is the start for the next. Any nonzero return
    // ends it, so offsets found before a malformed IE are still returned.
    while (BP_GetNextMsgIE(pstHead, pstIe, &pstIe) == 0)
        vecOff.push_back(static_cast<uint32_t>(reinterpret_cast<uint8_t *>(pstIe) -
                                               reinterpret_cast<uint8_t *>(pstHead)));
    return vecOff;
}

namespace {

bool IsOptional(const VMP_IE_DESC_S &stE)
{
    return stE.u8Kind == VMP_KIND_OPT || (stE.u8Kind == VMP_KIND_VAR && (stE.u32Flags & VMP_F_OPT));
}

bool RequiredOnDecode(const VMP_IE_DESC_S &stE)
{
    // This flag outranks the kind and the optional flags tested below.
    if (stE.u32Flags & VMP_F_DEC_NEED)
        return true;
    switch (stE.u8Kind) {
    case VMP_KIND_ONE:
    case VMP_KIND_REP: return !(stE.u32Flags & VMP_F_DEC_OPT);
    case VMP_KIND_VAR: return !(stE.u32Flags & (VMP_F_DEC_OPT | VMP_F_OPT));
    case VMP_KIND_RUN: return (stE.u32Flags & VMP_F_NEED) != 0;
    default: return false;
    }
}

// Lowest non-negative choice number in the table, or -1 if there is none: entries of -1, 3 and 1
// give 1.
int16_t FirstChoice(const VMP_DIR_DESC_S *pstDir)
{
    int16_t s16Min = -1;
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        int16_t s16C = pstDir->pstIe[i].s16Choice;
        if (s16C >= 0 && (s16Min < 0 || s16C < s16Min))
            s16Min = s16C;
    }
    return s16Min;
}

uint32_t Occurrences(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S &stE)
{
    switch (stE.u8Kind) {
    case VMP_KIND_RUN: return VMP_SlotNum(pstObj, &stE);
    case VMP_KIND_REP: return stE.u16Bound;
    case VMP_KIND_CHOICE: return 0;
    // An absent optional entry also counts as one here; VmpPatternBodies skips it when its IE
    // pointer is null.
    default: return 1;
    }
}

} // namespace

void VmpFillFull(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir, uint32_t u32Count)
{
    int16_t s16Choice = FirstChoice(pstDir);
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
        if (stE.u8Kind == VMP_KIND_CHOICE) {
            VMP_SlotSetNum(pstObj, &stE, s16Choice < 0 ? 0 : static_cast<uint32_t>(s16Choice));
        } else if (stE.u8Kind == VMP_KIND_MASK) {
            VMP_SlotSetNum(pstObj, &stE, UINT32_MAX); /* every group */
        } else if (IsOptional(stE)) {
            VMP_SlotSetNum(pstObj, &stE, 1);
        }
        // A declared body of 64 gives a length of 13, one of 8 stays at 8.
        if (stE.u8Kind == VMP_KIND_VAR)
            VMP_SlotSetLen(pstObj, &stE, std::min<uint16_t>(13, stE.u16Body));
        if (stE.u8Kind == VMP_KIND_RUN) {
            /* Runs of a group get one count every member can carry. */
            uint32_t u32N = u32Count;
            for (uint32_t j = 0; j < pstDir->u8IeNum; ++j) {
                const VMP_IE_DESC_S &stM = pstDir->pstIe[j];
                bool bMember = j == i || (stE.u8Group != 0 && stM.u8Kind == VMP_KIND_RUN && stM.u8Group == stE.u8Group);
                // A bound of 0 sets no limit. With u32Count 10 and group members bound to 8 and 4,
                // each member works out 4 for itself, whatever the table order.
                if (bMember && stM.u16Bound != 0)
                    u32N = std::min<uint32_t>(u32N, stM.u16Bound);
            }
            VMP_SlotSetNum(pstObj, &stE, u32N);
        }
    }
}

uint8_t VmpPattern(uint16_t u16Type, uint32_t u32Index, uint32_t u32Byte)
{
    // Wraps modulo 256: type 2, index 1, byte 3 gives 62 + 7 + 39 + 1 = 109. Within a body the
    // values repeat only after 256 bytes, so shifted data shows.
    return static_cast<uint8_t>(u16Type * 31u + u32Index * 7u + u32Byte * 13u + 1u);
}

uint32_t VmpOccurrenceBody(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe)
{
    return pstIe->u8Kind == VMP_KIND_VAR ? VMP_SlotLen(pstObj, pstIe) : pstIe->u16Body;
}

void VmpPatternBodies(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir)
{
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
        uint32_t u32N = Occurrences(pstObj, stE);
        for (uint32_t k = 0; k < u32N; ++k) {
            BP_MSG_IE_S *pstIe = VMP_SlotIe(pstObj, &stE, k);
            if (pstIe == nullptr)
                continue;
            uint8_t *pu8Body = VMP_IeBodyOf(pstIe);
            // The length in the IE's own header bounds the write, not the descriptor's size.
            uint16_t u16Len = le16toh(pstIe->u16Len);
            for (uint32_t b = 0; b < u16Len; ++b)
                pu8Body[b] = VmpPattern(stE.u16Type, k, b);
        }
    }
}

bool VmpDirDecodable(const VMP_DIR_DESC_S *pstDir)
{
    int16_t s16Choice = FirstChoice(pstDir);
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
        if (stE.u8Kind == VMP_KIND_CHOICE || (stE.u32Flags & VMP_F_NO_DEC) || !RequiredOnDecode(stE))
            continue;
        if (stE.u32Flags & VMP_F_NO_ENC)
            return false;
        // A required entry of another alternative is missing from a filled object, as only the
        // lowest choice is selected.
        if (stE.s16Choice >= 0 && stE.s16Choice != s16Choice)
            return false;
    }
    return true;
}

VmpLogCapture::VmpLogCapture(uint32_t u32Level) : m_u32OldLevel(BP_LOG_GetLevel())
{
    BP_LOG_SetLevel(u32Level);
    // The sink keeps this object's address, so the object must not be copied or moved.
    BP_LOG_SetSink(&VmpLogCapture::Sink, this);
}

VmpLogCapture::~VmpLogCapture()
{
    // The sink goes first, so no later record is sent to an object being destroyed. It is cleared,
    // not set back to an earlier one, so captures must not be nested.
    BP_LOG_SetSink(nullptr, nullptr);
    BP_LOG_SetLevel(m_u32OldLevel);
}

void VmpLogCapture::Sink(uint32_t u32Level, uint32_t u32Code, uint32_t, const char *pszLine, void *pArg)
{
    static_cast<VmpLogCapture *>(pArg)->m_vecRecords.push_back({u32Level, u32Code, pszLine});
}

size_t VmpLogCapture::Count(const std::string &strText) const
{
    return static_cast<size_t>(std::count_if(m_vecRecords.begin(), m_vecRecords.end(), [&](const Record &st) {
        return st.strLine.find(strText) != std::string::npos;
    }));
}

// First match in order of arrival, or null. The pointer goes into the vector, so a record logged
// later can invalidate it.
const VmpLogCapture::Record *VmpLogCapture::Find(const std::string &strText) const
{
    for (const auto &st : m_vecRecords)
        if (st.strLine.find(strText) != std::string::npos)
            return &st;
    return nullptr;
}
