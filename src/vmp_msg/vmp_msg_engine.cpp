/*
 * The one codec engine: encodes and decodes any message from its
 * descriptor. Every read of a received message goes through the platform's
 * bounded finders or is checked against BP_MsgValidLen, so a decoder never
 * reads past the message whatever its header or IE headers claim: a found
 * IE shorter than its body is refused, a run keeps only its whole entries of
 * the declared size, and runs that share a count never count past the
 * shortest of them.
 */
#include <endian.h>

#include <algorithm>
#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Last-resort texts, used when neither the entry nor the direction supplies one. kDecText and
// kEncText each read one argument, the IE type, so a second value passed to Log does not show in
// them.
constexpr const char *kDecText = "Failed to get IE body[%d]";
constexpr const char *kEncText = "Failed to add IE body[%u]";
constexpr const char *kGroupText = "Invalid of vmp msg, Ie num not equal[%u, %u]";

// What one encode or decode run works on. Encode and Decode take a copy to fill in pu32Mask,
// because finding the mask word itself needs a Ctx; the helpers then share that copy read-only.
struct Ctx {
    VMP_MSG_OBJ_S *pstObj;
    const VMP_DIR_DESC_S *pstDir;
    BP_MSG_HEAD_S *pstMsg;
    const char *pszFunc;
    uint32_t *pu32Mask = nullptr; /* the direction's mask word, if it has one */
};

/* Which of a text's (at most two) conversions are long ones (%ld, %lu). */
uint32_t LongConvMask(const char *psz)
{
    // Bit n of the result stands for conversion n, counted from 0. For "%d, %lu" the first
    // conversion sets nothing and the second sets bit 1, so the result is 2. Only the character
    // right after the percent sign is looked at, so the 'l' has to stand there.
    uint32_t u32Mask = 0, u32Conv = 0;
    for (; *psz != '\0' && u32Conv < 2; ++psz) {
        if (*psz != '%')
            continue;
        // A doubled percent sign prints a literal one and takes no argument, so it must not use up
        // a conversion number.
        if (*++psz == '%')
            continue;
        if (*psz == 'l')
            u32Mask |= 1u << u32Conv;
        u32Conv++;
    }
    return u32Mask;
}

/* Texts come from declarations checked at compile time (at most two %d or
 * %u, each possibly long), so the runtime format is safe; both arguments are
 * always passed, each in the width its conversion reads. */
void Log(const Ctx &stC, uint32_t u32Level, uint32_t u32Code, const char *pszFmt, uint32_t u32A, uint32_t u32B = 0)
{
    // Level 0 is how a descriptor keeps a failure silent; it is tested first so that no text is
    // scanned for nothing.
    if (u32Level == 0 || !BP_LOG_Enabled(u32Level))
        return;
    // The file and line logged are those of the descriptor, so an entry in the log points at the
    // message's declaration and not at this engine.
    const VMP_MSG_DESC_S *pstDesc = stC.pstObj->pstDesc;
    const unsigned uA = u32A, uB = u32B;
    // Where long is wider than int, an argument of the wrong width would be misread by a variadic
    // call, so both widths are prepared.
    const long lA = static_cast<long>(u32A), lB = static_cast<long>(u32B);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // Variadic argument types are fixed at compile time, so each combination of widths needs a
    // call of its own: bit 0 makes the first argument long, bit 1 the second.
    switch (LongConvMask(pszFmt)) {
    case 0:
        BP_WriteLog(u32Level, u32Code, BP_LOG_CHL_CORE, pstDesc->pszFile, pstDesc->s32Line, stC.pszFunc, pszFmt, uA, uB);
        break;
    case 1:
        BP_WriteLog(u32Level, u32Code, BP_LOG_CHL_CORE, pstDesc->pszFile, pstDesc->s32Line, stC.pszFunc, pszFmt, lA, uB);
        break;
    case 2:
        BP_WriteLog(u32Level, u32Code, BP_LOG_CHL_CORE, pstDesc->pszFile, pstDesc->s32Line, stC.pszFunc, pszFmt, uA, lB);
        break;
    default:
        BP_WriteLog(u32Level, u32Code, BP_LOG_CHL_CORE, pstDesc->pszFile, pstDesc->s32Line, stC.pszFunc, pszFmt, lA, lB);
        break;
    }
#pragma GCC diagnostic pop
}

const char *DecText(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    // The most specific text wins: the entry's own, then the direction's, then the built-in one.
    // EncText follows the same order with the texts for adding.
    if (stE.stText.psz != nullptr)
        return stE.stText.psz;
    return stC.pstDir->stDec.stText.psz != nullptr ? stC.pstDir->stDec.stText.psz : kDecText;
}

const char *EncText(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    if (stE.stAddText.psz != nullptr)
        return stE.stAddText.psz;
    return stC.pstDir->stEnc.stText.psz != nullptr ? stC.pstDir->stEnc.stText.psz : kEncText;
}

// IE headers hold little-endian fields, so type and length are read through these two helpers to
// give the same values on any host.
uint16_t IeType(const BP_MSG_IE_S *pstIe) { return le16toh(pstIe->u16Type); }
uint16_t IeLen(const BP_MSG_IE_S *pstIe) { return le16toh(pstIe->u16Len); }

// Widths other than 1 and 2 count as four bytes, matching the default branches of the run slot
// helpers below.
uint32_t WidthMax(uint8_t u8Bytes) { return u8Bytes == 1 ? 0xFFu : u8Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

/* ---- Slots ---------------------------------------------------------------- */

BP_MSG_IE_S *&SingleIe(const VMP_IE_DESC_S &stE, void *pvSlot)
{
    // The result is a reference, so callers can also store through it. The default branch treats
    // the slot as a VMP_SLOT_ONE_S, so this may be called only for ONE, OPT and VAR entries.
    switch (stE.u8Kind) {
    case VMP_KIND_OPT: return static_cast<VMP_SLOT_OPT_S *>(pvSlot)->pstIe;
    case VMP_KIND_VAR: return static_cast<VMP_SLOT_VAR_S *>(pvSlot)->pstIe;
    default: return static_cast<VMP_SLOT_ONE_S *>(pvSlot)->pstIe;
    }
}

uint32_t *PresentOf(const VMP_IE_DESC_S &stE, void *pvSlot)
{
    if (stE.u8Kind == VMP_KIND_OPT)
        return &static_cast<VMP_SLOT_OPT_S *>(pvSlot)->u32Present;
    if (stE.u8Kind == VMP_KIND_VAR)
        return &static_cast<VMP_SLOT_VAR_S *>(pvSlot)->u32Present;
    // The other kinds have no presence word, so callers must check for nullptr unless they know
    // the kind.
    return nullptr;
}

BP_MSG_IE_S *&RunFirst(const VMP_IE_DESC_S &stE, void *pvSlot)
{
    // The width of the count decides which slot struct lies behind the pointer; reading it through
    // another one could use the wrong layout.
    switch (stE.u8CountBytes) {
    case 1: return static_cast<VMP_SLOT_RUN8_S *>(pvSlot)->pstFirst;
    case 2: return static_cast<VMP_SLOT_RUN16_S *>(pvSlot)->pstFirst;
    default: return static_cast<VMP_SLOT_RUN32_S *>(pvSlot)->pstFirst;
    }
}

uint32_t RunCount(const VMP_IE_DESC_S &stE, void *pvSlot)
{
    switch (stE.u8CountBytes) {
    case 1: return static_cast<VMP_SLOT_RUN8_S *>(pvSlot)->u8Count;
    case 2: return static_cast<VMP_SLOT_RUN16_S *>(pvSlot)->u16Count;
    default: return static_cast<VMP_SLOT_RUN32_S *>(pvSlot)->u32Count;
    }
}

void RunSetCount(const VMP_IE_DESC_S &stE, void *pvSlot, uint32_t u32Count)
{
    // The count saturates instead of wrapping: 300 stored in a one-byte count becomes 255, where a
    // bare cast would give 44.
    u32Count = std::min(u32Count, WidthMax(stE.u8CountBytes));
    switch (stE.u8CountBytes) {
    case 1: static_cast<VMP_SLOT_RUN8_S *>(pvSlot)->u8Count = static_cast<uint8_t>(u32Count); break;
    case 2: static_cast<VMP_SLOT_RUN16_S *>(pvSlot)->u16Count = static_cast<uint16_t>(u32Count); break;
    default: static_cast<VMP_SLOT_RUN32_S *>(pvSlot)->u32Count = u32Count; break;
    }
}

// A REP slot is a bare array of u16Bound pointers with no count beside it; unused places are
// nullptr.
BP_MSG_IE_S **RepIes(void *pvSlot) { return static_cast<BP_MSG_IE_S **>(pvSlot); }

uint16_t *ChoiceWord(const Ctx &stC)
{
    // The first CHOICE entry of the direction is used; without one the result is nullptr, and
    // encoding then skips the entries tied to a choice.
    for (uint32_t i = 0; i < stC.pstDir->u8IeNum; ++i)
        if (stC.pstDir->pstIe[i].u8Kind == VMP_KIND_CHOICE)
            return static_cast<uint16_t *>(stC.pstDir->pstIe[i].pfnSlot(stC.pstObj));
    return nullptr;
}

uint32_t *MaskWord(const Ctx &stC)
{
    for (uint32_t i = 0; i < stC.pstDir->u8IeNum; ++i)
        if (stC.pstDir->pstIe[i].u8Kind == VMP_KIND_MASK)
            return static_cast<uint32_t *>(stC.pstDir->pstIe[i].pfnSlot(stC.pstObj));
    return nullptr;
}

/* The entry is in a group of the mask word that the word leaves out. */
bool MaskedOut(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    // A zero u32Bit means the entry belongs to no mask group. With bit 4 and a mask word of 3 the
    // entry is left out, with 6 it is kept; an entry with a bit in a direction without a mask word
    // is left out.
    return stE.u32Bit != 0 && (stC.pu32Mask == nullptr || (*stC.pu32Mask & stE.u32Bit) == 0);
}

/* A found entry of a mask group sets its bit. */
void MaskFound(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    // Decode clears the mask word before the walk, so afterwards it holds just the bits of groups
    // with a found entry.
    if (stE.u32Bit != 0 && stC.pu32Mask != nullptr)
        *stC.pu32Mask |= stE.u32Bit;
}

void ClearSlot(const VMP_IE_DESC_S &stE, void *pvSlot)
{
    // Puts a slot in its empty state before decoding. A REP entry clears u16Bound pointers, so the
    // slot array must be at least that long.
    switch (stE.u8Kind) {
    case VMP_KIND_ONE: *static_cast<VMP_SLOT_ONE_S *>(pvSlot) = {}; break;
    case VMP_KIND_OPT: *static_cast<VMP_SLOT_OPT_S *>(pvSlot) = {}; break;
    case VMP_KIND_VAR: *static_cast<VMP_SLOT_VAR_S *>(pvSlot) = {}; break;
    case VMP_KIND_RUN:
        RunFirst(stE, pvSlot) = nullptr;
        RunSetCount(stE, pvSlot, 0);
        break;
    case VMP_KIND_REP: memset(pvSlot, 0, sizeof(BP_MSG_IE_S *) * stE.u16Bound); break;
    case VMP_KIND_CHOICE: *static_cast<uint16_t *>(pvSlot) = 0; break;
    case VMP_KIND_MASK: *static_cast<uint32_t *>(pvSlot) = 0; break;
    default: break;
    }
}

/* The optional member an entry goes with is in the message: added by this
 * encode, or found by this decode (it stands before the entry). */
bool WithPresent(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    if (stE.pfnWith == nullptr)
        return true;
    void *pvWith = stE.pfnWith(stC.pstObj);
    // The test is on the IE pointer, not on the presence word: a member that was asked for but got
    // no IE counts as absent. On encode this relies on the partner standing earlier in the table,
    // so that its pointer is already fresh.
    const BP_MSG_IE_S *pstIe = stE.u8WithKind == VMP_KIND_VAR ? static_cast<VMP_SLOT_VAR_S *>(pvWith)->pstIe
                                                              : static_cast<VMP_SLOT_OPT_S *>(pvWith)->pstIe;
    return pstIe != nullptr;
}

bool WantOptional(const VMP_IE_DESC_S &stE, uint32_t u32Present)
{
    // Without VMP_F_FLAG_NZ just the value 1 asks for the member, so a presence word of 2 leaves
    // it out; with the flag any nonzero value asks for it.
    return (stE.u32Flags & VMP_F_FLAG_NZ) ? u32Present != 0 : u32Present == 1;
}

/* The first run of the entry's group (itself when it has none). */
const VMP_IE_DESC_S &GroupLeader(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    if (stE.u8Group == 0)
        return stE;
    // Table order decides the leader. Encoding takes the group's count from it, and ResolveGroups
    // uses it to handle each group once.
    for (uint32_t i = 0; i < stC.pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stL = stC.pstDir->pstIe[i];
        if (stL.u8Kind == VMP_KIND_RUN && stL.u8Group == stE.u8Group)
            return stL;
    }
    return stE;
}

/* ---- Encoding ------------------------------------------------------------ */

uint32_t AddIes(const Ctx &stC, const VMP_IE_DESC_S &stE, uint16_t u16Len, uint32_t u32Count, bool bEach,
                BP_MSG_IE_S **ppstFirst)
{
    // The bulk add makes the whole run in one call; the other way adds the IEs one by one and
    // reports the address of the first.
    if (!bEach)
        return BP_AddMsgIEMulti(stC.pstMsg, stE.u16Type, u16Len, u32Count, ppstFirst);
    *ppstFirst = nullptr;
    for (uint32_t i = 0; i < u32Count; ++i) {
        BP_MSG_IE_S *pstIe = nullptr;
        uint32_t u32Ret = BP_AddMsgIEOne(stC.pstMsg, stE.u16Type, u16Len, &pstIe);
        if (u32Ret != BP_OK)
            return u32Ret;
        // A successful add that gives no IE ends the run, and the first address is cleared so that
        // the caller treats the whole run as not added.
        if (pstIe == nullptr) {
            *ppstFirst = nullptr;
            return BP_OK;
        }
        if (i == 0)
            *ppstFirst = pstIe;
    }
    return BP_OK;
}

// Added means that the add was tried: its return code and address still have to be checked.
// Skipped entries are passed over without error, and Refused ends the encoding.
enum class EncStep { Added, Skipped, Refused };

/* Adds one entry; *pstLast is the last address the add gave (nullptr: none). */
EncStep EncodeEntry(const Ctx &stC, const VMP_IE_DESC_S &stE, uint16_t *pu16Choice, uint32_t *pu32Ret,
                    BP_MSG_IE_S **ppstLast)
{
    void *pvSlot = stE.pfnSlot(stC.pstObj);
    // A negative s16Choice means the entry is not tied to the choice word. One that is tied is
    // skipped when the direction has no such word or the word names another choice.
    bool bSkip = !WithPresent(stC, stE) ||
                 (stE.s16Choice >= 0 && (pu16Choice == nullptr || *pu16Choice != stE.s16Choice)) ||
                 MaskedOut(stC, stE);
    *pu32Ret = BP_OK;
    *ppstLast = nullptr;
    switch (stE.u8Kind) {
    case VMP_KIND_ONE:
    case VMP_KIND_OPT:
    case VMP_KIND_VAR: {
        BP_MSG_IE_S *&pstIe = SingleIe(stE, pvSlot);
        uint32_t *pu32Present = PresentOf(stE, pvSlot);
        // VMP_F_OPT may stand only on entries with a presence word, because that word is read
        // through the pointer right below.
        bool bOptional = stE.u8Kind == VMP_KIND_OPT || (stE.u32Flags & VMP_F_OPT);
        if (bSkip || (bOptional && !WantOptional(stE, *pu32Present))) {
            // Clearing the pointer removes an address left from an earlier run and makes
            // WithPresent leave out the entries that depend on this one.
            pstIe = nullptr;
            return EncStep::Skipped;
        }
        uint16_t u16Len = stE.u16Body;
        if (stE.u8Kind == VMP_KIND_VAR) {
            auto *pstVar = static_cast<VMP_SLOT_VAR_S *>(pvSlot);
            // The caller's length is cut to the declared body and written back, so the slot shows
            // what was really asked for: with a body of 64, a length of 100 becomes 64 and a
            // length of 20 stays.
            pstVar->u16Len = std::min(pstVar->u16Len, stE.u16Body);
            u16Len = pstVar->u16Len;
        }
        *pu32Ret = AddIes(stC, stE, u16Len, 1, false, &pstIe);
        *ppstLast = pstIe;
        return EncStep::Added;
    }
    case VMP_KIND_REP: {
        BP_MSG_IE_S **ppstIes = RepIes(pvSlot);
        // The array is cleared before the skip test, so a skipped entry or an add that stops half
        // way leaves no old addresses behind.
        memset(ppstIes, 0, sizeof(BP_MSG_IE_S *) * stE.u16Bound);
        if (bSkip)
            return EncStep::Skipped;
        for (uint32_t i = 0; i < stE.u16Bound; ++i) {
            *pu32Ret = AddIes(stC, stE, stE.u16Body, 1, false, &ppstIes[i]);
            *ppstLast = ppstIes[i];
            // The first failure or missing address ends the loop; the code and address of that
            // attempt go back to Encode, which applies the direction's rules to them.
            if (*pu32Ret != BP_OK || ppstIes[i] == nullptr)
                break;
        }
        return EncStep::Added;
    }
    case VMP_KIND_RUN: {
        // A marked run's own count says whether it is wanted at all; how many entries it gets
        // still comes from the group leader.
        if ((stE.u32Flags & VMP_F_MARKED) && RunCount(stE, pvSlot) == 0)
            bSkip = true; /* not asked for */
        // Group members take the leader's count, not their own. The leader comes first in the
        // table and writes its final count back, so if it is cut from 12 to a bound of 8, the
        // later members read 8; if it was skipped, they read 0.
        uint32_t u32Count = bSkip ? 0 : RunCount(GroupLeader(stC, stE), GroupLeader(stC, stE).pfnSlot(stC.pstObj));
        // A zero u16Bound means no limit. With a bound of 8 and a count of 12, the run is cut to
        // 8, dropped whole under VMP_F_K_SKIP, or left at 12 under VMP_F_K_ENC_FREE.
        if (stE.u16Bound != 0 && u32Count > stE.u16Bound && !(stE.u32Flags & VMP_F_K_ENC_FREE)) {
            if (stE.u32Flags & VMP_F_K_SKIP)
                bSkip = true;
            u32Count = bSkip ? 0 : stE.u16Bound;
        }
        // The count is limited to what the slot can hold before the add, so that the message and
        // the slot agree on the number of entries.
        u32Count = std::min(u32Count, WidthMax(stE.u8CountBytes));
        BP_MSG_IE_S *&pstFirst = RunFirst(stE, pvSlot);
        RunSetCount(stE, pvSlot, u32Count);
        pstFirst = nullptr;
        // An empty run is an error for this flag, but not when the entry was skipped: a run left
        // out by choice, mask or partner must not fail the message.
        if (u32Count == 0 && !bSkip && (stE.u32Flags & VMP_F_EMPTY_102)) {
            *pu32Ret = BP_E_PARAM;
            return EncStep::Refused;
        }
        // An empty run normally adds nothing; VMP_F_ALWAYS still makes the add call with a count
        // of 0.
        if (bSkip || (u32Count == 0 && !(stE.u32Flags & VMP_F_ALWAYS)))
            return EncStep::Skipped;
        *pu32Ret = AddIes(stC, stE, stE.u16Body, u32Count, (stE.u32Flags & VMP_F_EACH) != 0, &pstFirst);
        // Without a first address there is nothing to index, so the count goes to 0 as well.
        if (pstFirst == nullptr)
            RunSetCount(stE, pvSlot, 0);
        *ppstLast = pstFirst;
        return EncStep::Added;
    }
    default: return EncStep::Skipped;
    }
}

uint32_t Encode(const Ctx &stIn)
{
    // The mask word lives in the object, not in the message, so it can be looked up before the
    // message pointer is checked.
    Ctx stC = stIn;
    stC.pu32Mask = MaskWord(stIn);
    if (stC.pstMsg == nullptr)
        return BP_E_NULL;
    const VMP_DIR_DESC_S &stDir = *stC.pstDir;
    const VMP_ENC_RULE_S &stRule = stDir.stEnc;
    uint16_t *pu16Choice = ChoiceWord(stC);
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = stDir.pstIe[i];
        // Choice and mask entries are words in the object that steer the others; they have no IE
        // of their own.
        if (stE.u8Kind == VMP_KIND_CHOICE || stE.u8Kind == VMP_KIND_MASK || (stE.u32Flags & VMP_F_NO_ENC))
            continue;
        uint32_t u32Ret = BP_OK;
        BP_MSG_IE_S *pstLast = nullptr;
        EncStep enStep = EncodeEntry(stC, stE, pu16Choice, &u32Ret, &pstLast);
        // A skipped entry must not reach the null check below, because it has no address by
        // design.
        if (enStep == EncStep::Skipped)
            continue;
        if (enStep == EncStep::Refused) {
            if (stE.stRefuseText.psz != nullptr)
                Log(stC, stRule.u8LogLevel, BP_E_GENERAL, stE.stRefuseText.psz, 0);
            else
                Log(stC, stRule.u8LogLevel, BP_E_GENERAL, EncText(stC, stE), stE.u16Type);
            // The entry's own code goes before the one EncodeEntry set for the refusal.
            return stE.u32AddCode != 0 ? stE.u32AddCode : u32Ret;
        }
        if (u32Ret != BP_OK) {
            uint32_t u32Level = stRule.u8LogLevel;
            // A direction that logs nothing can still have single entries whose failed add is
            // logged as an error.
            if (u32Level == 0 && (stE.u32Flags & VMP_F_LOG_ADD))
                u32Level = BP_LOG_ERROR;
            Log(stC, u32Level, BP_E_GENERAL, EncText(stC, stE), stE.u16Type, u32Ret);
            // The returned code is the entry's own if set, then the direction's, and last the one
            // from the failed add.
            if (stE.u32AddCode != 0)
                return stE.u32AddCode;
            return stRule.u32FailCode != 0 ? stRule.u32FailCode : u32Ret;
        }
        // The add succeeded but gave no address. VMP_NULL_STOP ends the encoding as a success with
        // the remaining entries not added, VMP_NULL_FAIL reports an error, and any other rule goes
        // on with the next entry.
        if (pstLast == nullptr) {
            if (stRule.u8Null == VMP_NULL_STOP)
                return BP_OK;
            if (stRule.u8Null == VMP_NULL_FAIL) {
                uint32_t u32Code = stE.u32AddCode != 0 ? stE.u32AddCode : stRule.u32NullCode;
                Log(stC, stRule.u8LogLevel, BP_E_GENERAL, EncText(stC, stE), stE.u16Type, u32Code);
                return u32Code;
            }
        }
    }
    return BP_OK;
}

/* ---- Decoding ------------------------------------------------------------ */

enum class Found { Yes, NotFound, PosEnd, PosWrong, PosStopped };

// Search state that Decode hands from entry to entry: pstPos drives the walk in message order,
// while pstPrev serves just the entry directly after the one that set it.
struct Cursor {
    BP_MSG_IE_S *pstPos = nullptr; /* last IE taken by position */
    bool bWalkOn = true;           /* the positional part still runs */
    BP_MSG_IE_S *pstPrev = nullptr; /* IE of the entry before (AfterPrev) */
};

bool Positional(const VMP_DIR_DESC_S &stDir, const VMP_IE_DESC_S &stE)
{
    if (stE.u32Flags & VMP_F_SEQ)
        return true;
    // Under the direction's walk rule, runs stay out because DecodeRun looks them up by type, and
    // entries tied to the one before have their own way of being found in Locate.
    return stDir.stDec.u8Walk && stE.u8Kind != VMP_KIND_RUN && !(stE.u32Flags & VMP_F_AFTER_PREV);
}

bool NeededOnDecode(const VMP_IE_DESC_S &stE)
{
    // VMP_F_DEC_NEED overrides the defaults below, where ONE and REP are required unless marked
    // optional, while OPT and RUN are optional unless marked.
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

/* The next IE by position (from the first IE when pstAfter is nullptr). */
Found NextOfType(const Ctx &stC, BP_MSG_IE_S *pstAfter, uint16_t u16Type, uint32_t *pu32Ret, BP_MSG_IE_S **ppstIe)
{
    *pu32Ret = BP_GetNextMsgIE(stC.pstMsg, pstAfter, ppstIe);
    // Any failure to get a next IE counts as the end of the message's IEs; the code is kept for
    // Missing.
    if (*pu32Ret != BP_OK)
        return Found::PosEnd;
    // The misplaced IE is dropped from the result, so that no caller can store it by mistake.
    if (IeType(*ppstIe) != u16Type) {
        *ppstIe = nullptr;
        return Found::PosWrong;
    }
    return Found::Yes;
}

/* The first occurrence of a single or repeated entry. */
Found Locate(const Ctx &stC, const VMP_IE_DESC_S &stE, const Cursor &stCur, BP_MSG_IE_S *pstBefore,
             uint32_t *pu32Ret, BP_MSG_IE_S **ppstIe)
{
    *ppstIe = nullptr;
    *pu32Ret = BP_OK;
    if (stE.u32Flags & VMP_F_AFTER_PREV) {
        // The entry before found no IE or was passed over, so there is no place to continue from.
        if (pstBefore == nullptr)
            return Found::NotFound;
        Found enF = NextOfType(stC, pstBefore, stE.u16Type, pu32Ret, ppstIe);
        // End and wrong type both become NotFound here, which keeps Missing from applying its
        // rules for the positional walk to an entry that is not part of it.
        return enF == Found::Yes ? Found::Yes : Found::NotFound;
    }
    if (Positional(*stC.pstDir, stE)) {
        // Once the walk has stopped, later positional entries are not looked for; entries found by
        // type still are.
        if (!stCur.bWalkOn)
            return Found::PosStopped;
        return NextOfType(stC, stCur.pstPos, stE.u16Type, pu32Ret, ppstIe);
    }
    *pu32Ret = BP_FindMsgIE(stC.pstMsg, stE.u16Type, ppstIe);
    return *pu32Ret == BP_OK ? Found::Yes : Found::NotFound;
}

/* A missing or misplaced required entry: 0 to go on, or the code that ends
 * the decoding. */
uint32_t Missing(const Ctx &stC, const VMP_IE_DESC_S &stE, Found enF, uint32_t u32Ret, Cursor *pstCur)
{
    const VMP_DEC_RULE_S &stRule = stC.pstDir->stDec;
    if (enF == Found::PosStopped)
        return BP_OK;
    // With u8StopOk the first required entry that is not in its place ends the walk quietly, and
    // all positional entries after it are left empty.
    if ((enF == Found::PosEnd || enF == Found::PosWrong) && stRule.u8StopOk) {
        pstCur->bWalkOn = false;
        return BP_OK;
    }
    // u8EndOk forgives only running out of IEs, not an IE of another type, and only for entries
    // without a code of their own.
    if (enF == Found::PosEnd && stRule.u8EndOk && stE.u32Code == 0) {
        pstCur->bWalkOn = false;
        return BP_OK;
    }
    // Order of the codes: the entry's own first; then the wrong-type code for a misplaced IE, or
    // the direction's miss code if set; otherwise the code of the failed look-up, or BP_E_NOTFOUND
    // when there was none.
    uint32_t u32Code = u32Ret != BP_OK ? u32Ret : BP_E_NOTFOUND;
    if (stE.u32Code != 0)
        u32Code = stE.u32Code;
    else if (enF == Found::PosWrong)
        u32Code = stRule.u32WrongCode;
    else if (stRule.u32MissCode != 0)
        u32Code = stRule.u32MissCode;
    // An entry's absent level takes the place of the direction's level when it is set.
    Log(stC, stE.u8AbsentLog != 0 ? stE.u8AbsentLog : stRule.u8LogLevel, BP_E_GENERAL, DecText(stC, stE),
        stE.u16Type, u32Code);
    return u32Code;
}

/* A found IE shorter than its body would be read past its end. */
uint32_t TooShort(const Ctx &stC, const VMP_IE_DESC_S &stE)
{
    Log(stC, stC.pstDir->stDec.u8LogLevel, BP_E_PARAM, DecText(stC, stE), stE.u16Type, BP_E_PARAM);
    return BP_E_PARAM;
}

uint32_t DecodeSingle(const Ctx &stC, const VMP_IE_DESC_S &stE, void *pvSlot, BP_MSG_IE_S *pstBefore,
                      uint16_t *pu16Choice, Cursor *pstCur)
{
    uint32_t u32Ret = BP_OK;
    BP_MSG_IE_S *pstIe = nullptr;
    Found enF = Locate(stC, stE, *pstCur, pstBefore, &u32Ret, &pstIe);
    if (enF != Found::Yes) {
        // An absent optional entry leaves pstPos alone, so the next positional entry is tried on
        // the same IE. With IEs A and C and a table of A, optional B, C, the look for B fails on
        // C, and C is then found there.
        if (NeededOnDecode(stE))
            return Missing(stC, stE, enF, u32Ret, pstCur);
        Log(stC, stE.u8AbsentLog, BP_E_GENERAL, DecText(stC, stE), stE.u16Type);
        return BP_OK;
    }
    uint16_t u16Len = IeLen(pstIe);
    // Variable members accept any length, and the slot records the usable part: with a body of 64,
    // an IE of 20 gives 20 and one of 100 gives 64. Other kinds need at least the whole body, and
    // a longer IE is accepted.
    if (stE.u8Kind == VMP_KIND_VAR)
        static_cast<VMP_SLOT_VAR_S *>(pvSlot)->u16Len = std::min(u16Len, stE.u16Body);
    else if (u16Len < stE.u16Body)
        return TooShort(stC, stE);
    // The pointer is stored only after the length check, so a refused IE never gets into the slot.
    SingleIe(stE, pvSlot) = pstIe;
    uint32_t *pu32Present = PresentOf(stE, pvSlot);
    // With VMP_F_DEC_NO_FLAG the presence word stays 0 as Decode cleared it, although the pointer
    // is set.
    if (pu32Present != nullptr && !(stE.u32Flags & VMP_F_DEC_NO_FLAG))
        *pu32Present = 1;
    // An entry tied to the one before moves the walk only if that one was the walk's last IE. If
    // the walk stands on the second IE and this entry takes the third, the next positional entry
    // must start at the fourth; after an entry found by type the walk stays where it was.
    if (Positional(*stC.pstDir, stE) || ((stE.u32Flags & VMP_F_AFTER_PREV) && pstBefore == pstCur->pstPos))
        pstCur->pstPos = pstIe;
    pstCur->pstPrev = pstIe;
    // Each found entry with a choice overwrites the word, so if several are in the message the
    // last one in table order decides.
    if (stE.s16Choice >= 0 && pu16Choice != nullptr)
        *pu16Choice = static_cast<uint16_t>(stE.s16Choice);
    MaskFound(stC, stE);
    return BP_OK;
}

uint32_t DecodeRep(const Ctx &stC, const VMP_IE_DESC_S &stE, void *pvSlot, uint16_t *pu16Choice, Cursor *pstCur)
{
    BP_MSG_IE_S **ppstIes = RepIes(pvSlot);
    for (uint32_t i = 0; i < stE.u16Bound; ++i) {
        uint32_t u32Ret = BP_OK;
        BP_MSG_IE_S *pstIe = nullptr;
        Found enF;
        if (i == 0) {
            enF = Locate(stC, stE, *pstCur, nullptr, &u32Ret, &pstIe);
        } else {
            /* Each further occurrence is the IE right after the one before. */
            enF = NextOfType(stC, ppstIes[i - 1], stE.u16Type, &u32Ret, &pstIe);
            // The step to the next IE reports positional outcomes even for an entry found by type;
            // they are turned into NotFound so that Missing does not end a walk this entry is no
            // part of.
            if (enF != Found::Yes && !Positional(*stC.pstDir, stE))
                enF = Found::NotFound;
        }
        // Having fewer than u16Bound occurrences ends up here. The ones found so far stay in the
        // slot, but the choice word and the mask bit are set only after a full set.
        if (enF != Found::Yes) {
            if (NeededOnDecode(stE))
                return Missing(stC, stE, enF, u32Ret, pstCur);
            Log(stC, stE.u8AbsentLog, BP_E_GENERAL, DecText(stC, stE), stE.u16Type);
            return BP_OK;
        }
        if (IeLen(pstIe) < stE.u16Body)
            return TooShort(stC, stE);
        ppstIes[i] = pstIe;
        if (Positional(*stC.pstDir, stE))
            pstCur->pstPos = pstIe;
        pstCur->pstPrev = pstIe;
    }
    if (stE.s16Choice >= 0 && pu16Choice != nullptr)
        *pu16Choice = static_cast<uint16_t>(stE.s16Choice);
    MaskFound(stC, stE);
    return BP_OK;
}

/* Entries of the run that lie whole inside the message with the declared
 * body size (stepping by it), at most u32Num. */
uint32_t WholeEntries(const Ctx &stC, const VMP_IE_DESC_S &stE, BP_MSG_IE_S *pstFirst, uint32_t u32Num)
{
    const auto *pu8Base = reinterpret_cast<const uint8_t *>(stC.pstMsg);
    // Offsets are kept in 64 bits from the start of the message, so adding a step cannot wrap
    // around.
    uint64_t u64Off = static_cast<uint64_t>(reinterpret_cast<const uint8_t *>(pstFirst) - pu8Base);
    const uint64_t u64Valid = BP_MsgValidLen(stC.pstMsg);
    const uint64_t u64Step = sizeof(BP_MSG_IE_S) + static_cast<uint64_t>(stE.u16Body);
    uint32_t u32Whole = 0;
    // With a step of 12, a valid length of 100 and a first entry at offset 70, the entries end at
    // 82 and 94 and a third would end at 106, so the result is 2. The bound is tested before the
    // header at that offset is read.
    while (u32Whole < u32Num && u64Off + u64Step <= u64Valid) {
        const auto *pstIe = reinterpret_cast<const BP_MSG_IE_S *>(pu8Base + u64Off);
        // Entries are later addressed by a fixed step, so an IE of another type or size ends the
        // run; counting past it would put every later address in the wrong place.
        if (IeType(pstIe) != stE.u16Type || IeLen(pstIe) != stE.u16Body)
            break;
        ++u32Whole;
        u64Off += u64Step;
    }
    return u32Whole;
}

uint32_t DecodeRun(const Ctx &stC, const VMP_IE_DESC_S &stE, void *pvSlot, uint16_t *pu16Choice, bool *pbAbsent)
{
    BP_MSG_IE_S *pstFirst = nullptr;
    uint16_t u16Num = 0;
    uint32_t u32Ret = BP_QueryMsgIENum(stC.pstMsg, stE.u16Type, &pstFirst, &u16Num);
    uint32_t u32Count = u32Ret == BP_OK ? WholeEntries(stC, stE, pstFirst, u16Num) : 0;
    *pbAbsent = u32Ret != BP_OK;
    // pbAbsent tells only whether the look-up failed. A run that is there but has no whole entry
    // also has a count of 0, yet is not absent, and ResolveGroups treats the two differently.
    if (u32Count == 0) {
        if (NeededOnDecode(stE)) {
            // Missing touches the cursor only for positional outcomes, so a throwaway one will do
            // for NotFound.
            Cursor stUnused;
            return Missing(stC, stE, Found::NotFound, u32Ret != BP_OK ? u32Ret : BP_E_PARAM, &stUnused);
        }
        Log(stC, stE.u8AbsentLog, BP_E_GENERAL, DecText(stC, stE), stE.u16Type);
    }
    // With a one-byte count, 300 entries become 44 and 256 become 0, which reads as an empty run.
    // Without the flag the clamp further down gives 255 for both. This has to come before the
    // clamps, or there would be nothing left to wrap.
    if (stE.u32Flags & VMP_F_WRAP)
        u32Count &= WidthMax(stE.u8CountBytes); /* fewer entries than are there, never more */
    if (stE.u16Bound != 0 && !(stE.u32Flags & VMP_F_K_FREE))
        u32Count = std::min<uint32_t>(u32Count, stE.u16Bound);
    u32Count = std::min(u32Count, WidthMax(stE.u8CountBytes));
    // A count of 0 always goes with a null first address, so either one can be tested at this
    // point.
    RunFirst(stE, pvSlot) = u32Count != 0 ? pstFirst : nullptr;
    RunSetCount(stE, pvSlot, u32Count);
    if (u32Count != 0 && stE.s16Choice >= 0 && pu16Choice != nullptr)
        *pu16Choice = static_cast<uint16_t>(stE.s16Choice);
    if (u32Count != 0)
        MaskFound(stC, stE);
    return BP_OK;
}

/* Runs that share one count: the count never exceeds the shortest run that
 * is there, so no entry past a run's end is ever addressed. */
uint32_t ResolveGroups(const Ctx &stC, const bool *pbAbsent)
{
    const VMP_DIR_DESC_S &stDir = *stC.pstDir;
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i) {
        const VMP_IE_DESC_S &stL = stDir.pstIe[i];
        // Each group is handled once, when the loop reaches its leader; runs without a group keep
        // the count DecodeRun gave them.
        if (stL.u8Kind != VMP_KIND_RUN || stL.u8Group == 0 || &GroupLeader(stC, stL) != &stL)
            continue;
        // UINT32_MAX stands for "no run counted yet"; real counts here come from a 16-bit number
        // and cannot reach it.
        uint32_t u32Min = UINT32_MAX;
        uint32_t u32First = UINT32_MAX;
        uint32_t u32Other = 0;
        bool bUnequal = false;
        for (uint32_t j = i; j < stDir.u8IeNum; ++j) {
            const VMP_IE_DESC_S &stM = stDir.pstIe[j];
            if (stM.u8Kind != VMP_KIND_RUN || stM.u8Group != stL.u8Group || (stM.u32Flags & VMP_F_NO_DEC))
                continue;
            // An absent loose run has no say. Any other absent run without a mark takes part with
            // 0 and so empties the whole group.
            if (pbAbsent[j] && (stM.u32Flags & VMP_F_GRP_LOOSE))
                continue;
            uint32_t u32N = RunCount(stM, stM.pfnSlot(stC.pstObj));
            /* A marked run that is absent, or one that must match the
             * others, leaves the count to the others. */
            if ((stM.u32Flags & VMP_F_MARKED) && (u32N == 0 || (stM.u32Flags & VMP_F_MARKED_EXACT)))
                continue;
            u32Min = std::min(u32Min, u32N);
            // Such a run still lowers the minimum but does not count as a mismatch.
            if (stM.u32Flags & VMP_F_GRP_NO_CMP)
                continue;
            // Runs are compared with the first one that takes part, and the first differing count
            // is kept for the log. Counts of 5, 5 and 3 give u32First 5, u32Other 3 and a minimum
            // of 3.
            if (u32First == UINT32_MAX)
                u32First = u32N;
            else if (u32N != u32First && !bUnequal) {
                bUnequal = true;
                u32Other = u32N;
            }
        }
        if (u32Min == UINT32_MAX)
            u32Min = 0;
        if (bUnequal) {
            Log(stC, stL.u8GroupLog, BP_E_PARAM, stL.stText.psz != nullptr ? stL.stText.psz : kGroupText, u32Other,
                u32First);
            // Unequal runs have three outcomes: this flag fails the decoding, VMP_F_GRP_ZERO
            // empties the group, and otherwise the runs are cut to the shortest.
            if (stL.u32Flags & VMP_F_GRP_EQ_102)
                return stL.u32Code != 0 ? stL.u32Code : BP_E_PARAM;
            if (stL.u32Flags & VMP_F_GRP_ZERO)
                u32Min = 0;
        }
        for (uint32_t j = i; j < stDir.u8IeNum; ++j) {
            const VMP_IE_DESC_S &stM = stDir.pstIe[j];
            if (stM.u8Kind != VMP_KIND_RUN || stM.u8Group != stL.u8Group)
                continue;
            void *pvSlot = stM.pfnSlot(stC.pstObj);
            if (stM.u32Flags & VMP_F_MARKED) {
                uint32_t u32N = RunCount(stM, pvSlot);
                // A marked run that must match is dropped whole when it differs: with 4 entries
                // against a group count of 5 it reads as absent, and the others keep their 5.
                if (u32N == 0 || ((stM.u32Flags & VMP_F_MARKED_EXACT) && u32N != u32Min)) {
                    RunSetCount(stM, pvSlot, 0); /* reads as absent */
                    RunFirst(stM, pvSlot) = nullptr;
                    continue;
                }
            }
            // Entries lie one after another from the first, so lowering the count is enough to cut
            // a run. A loose run that was absent also gets the group's count, with a null first
            // address, so the address must be tested too.
            RunSetCount(stM, pvSlot, u32Min);
            if (u32Min == 0)
                RunFirst(stM, pvSlot) = nullptr;
        }
    }
    return BP_OK;
}

/* A direction that accepts only its declared IE types: the first IE of
 * another type fails (the walk ends quietly where the IEs stop lying whole
 * inside the message; the look-ups never go past that point either). */
uint32_t CheckClosed(const Ctx &stC)
{
    const VMP_DIR_DESC_S &stDir = *stC.pstDir;
    BP_MSG_IE_S *pstIe = nullptr;
    BP_MSG_IE_S *pstNext = nullptr;
    while (BP_GetNextMsgIE(stC.pstMsg, pstIe, &pstNext) == BP_OK) {
        pstIe = pstNext;
        const uint16_t u16Type = IeType(pstIe);
        bool bKnown = false;
        // Entries that are not decoded still make their type known; only choice and mask entries
        // are passed over, since they stand for no IE.
        for (uint32_t i = 0; i < stDir.u8IeNum && !bKnown; ++i)
            bKnown = stDir.pstIe[i].u8Kind != VMP_KIND_CHOICE && stDir.pstIe[i].u8Kind != VMP_KIND_MASK &&
                     stDir.pstIe[i].u16Type == u16Type;
        if (!bKnown) {
            Log(stC, stDir.stDec.u8LogLevel, BP_E_PARAM,
                stDir.stDec.stText.psz != nullptr ? stDir.stDec.stText.psz : kDecText, u16Type);
            // Decode goes on when it gets BP_OK, so a closed direction has to declare a wrong code
            // other than that.
            return stDir.stDec.u32WrongCode;
        }
    }
    return BP_OK;
}

uint32_t Decode(const Ctx &stIn)
{
    Ctx stC = stIn;
    stC.pu32Mask = MaskWord(stIn);
    if (stC.pstMsg == nullptr)
        return BP_E_NULL;
    const VMP_DIR_DESC_S &stDir = *stC.pstDir;
    // All slots are emptied first, also those of entries not decoded, so nothing from an earlier
    // message survives. A missing message returns before this and leaves the slots as they were.
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i)
        ClearSlot(stDir.pstIe[i], stDir.pstIe[i].pfnSlot(stC.pstObj));
    // Runs before any slot is filled, so a message with an undeclared IE type leaves every slot
    // empty.
    if (stDir.stDec.u8Closed) {
        uint32_t u32Ret = CheckClosed(stC);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    uint16_t *pu16Choice = ChoiceWord(stC);
    // Indexed by table position, so it must stay larger than the highest u8IeNum can be.
    bool abAbsent[256] = {};
    Cursor stCur;
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = stDir.pstIe[i];
        BP_MSG_IE_S *pstBefore = stCur.pstPrev;
        // Reset before the skip test below, so that a skipped entry, an absent one or a run breaks
        // the link, and an entry tied to the one before never continues from an older IE.
        stCur.pstPrev = nullptr;
        if (stE.u8Kind == VMP_KIND_CHOICE || stE.u8Kind == VMP_KIND_MASK || (stE.u32Flags & VMP_F_NO_DEC) ||
            !WithPresent(stC, stE))
            continue;
        void *pvSlot = stE.pfnSlot(stC.pstObj);
        uint32_t u32Ret = BP_OK;
        switch (stE.u8Kind) {
        case VMP_KIND_ONE:
        case VMP_KIND_OPT:
        case VMP_KIND_VAR: u32Ret = DecodeSingle(stC, stE, pvSlot, pstBefore, pu16Choice, &stCur); break;
        case VMP_KIND_REP: u32Ret = DecodeRep(stC, stE, pvSlot, pu16Choice, &stCur); break;
        case VMP_KIND_RUN: u32Ret = DecodeRun(stC, stE, pvSlot, pu16Choice, &abAbsent[i]); break;
        default: break;
        }
        // The first error ends the decoding at once: slots filled so far keep their contents, and
        // the group counts are not settled, so they should not be used after a failure.
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    // Has to wait until every run is decoded, because a group's count depends on all its members.
    return ResolveGroups(stC, abAbsent);
}

uint32_t ReqDecode(VMP_MSG_OBJ_S *pstObj)
{
    // The four wrappers differ just in the direction's table, the message and the function name
    // shown in the log.
    return Decode({pstObj, &pstObj->pstDesc->stReq, pstObj->pstReqMsg, "__req_decode"});
}
uint32_t RspDecode(VMP_MSG_OBJ_S *pstObj)
{
    return Decode({pstObj, &pstObj->pstDesc->stRsp, pstObj->pstRspMsg, "__rsp_decode"});
}
uint32_t ReqEncode(VMP_MSG_OBJ_S *pstObj)
{
    return Encode({pstObj, &pstObj->pstDesc->stReq, pstObj->pstReqMsg, "__req_encode"});
}
uint32_t RspEncode(VMP_MSG_OBJ_S *pstObj)
{
    return Encode({pstObj, &pstObj->pstDesc->stRsp, pstObj->pstRspMsg, "__rsp_encode"});
}
uint32_t NoIe(VMP_MSG_OBJ_S *)
{
    // Stands in for directions without IEs, so the object's function pointers are always set and
    // can be called without a check.
    return BP_OK;
}

} // namespace

VMP_MSG_OBJ_S *VMP_CreateObj(const VMP_MSG_DESC_S *pstDesc, uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg,
                             VMP_PROC_PF pfnProc)
{
    if (pstDesc == nullptr)
        return nullptr;
    // The descriptor gives the size of the whole message struct, which has to begin with a
    // VMP_MSG_OBJ_S because the memory is used as one below.
    void *pvObj = BP_MEM_MallocEx(u32OwnerId, pstDesc->u32ObjSize, pstDesc->pszFile, pstDesc->s32Line);
    if (pvObj == nullptr)
        return nullptr;
    /* Message structs are trivially copyable aggregates of pointers and
     * counts: all-zero bytes are their empty state. */
    memset(pvObj, 0, pstDesc->u32ObjSize);
    auto *pstObj = static_cast<VMP_MSG_OBJ_S *>(pvObj);
    pstObj->pfnReqDecode = pstDesc->stReq.u8HasIe ? ReqDecode : NoIe;
    pstObj->pfnRspDecode = pstDesc->stRsp.u8HasIe ? RspDecode : NoIe;
    pstObj->pfnProc = pfnProc;
    pstObj->pfnReqEncode = pstDesc->stReq.u8HasIe ? ReqEncode : NoIe;
    pstObj->pfnRspEncode = pstDesc->stRsp.u8HasIe ? RspEncode : NoIe;
    // Only the pointer is kept, and both coding and logging read through it, so the descriptor
    // must outlive the object.
    pstObj->pstDesc = pstDesc;
    pstObj->u32OwnerId = u32OwnerId;
    // A message passed in is used as it is; otherwise a request message is allocated. The response
    // message stays nullptr from the memset, and its encode and decode return BP_E_NULL until one
    // is set.
    if (pstMsg != nullptr) {
        pstObj->pstReqMsg = pstMsg;
    } else if (BP_AllocMsgData(u32OwnerId, &pstObj->pstReqMsg) != BP_OK) {
        BP_MEM_FreeEx(&pvObj, pstDesc->pszFile, pstDesc->s32Line);
        return nullptr;
    }
    return pstObj;
}

/* ---- Generic access to members ------------------------------------------- */

uint32_t VMP_SlotNum(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe)
{
    if (pstObj == nullptr || pstIe == nullptr || pstIe->pfnSlot == nullptr)
        return 0;
    void *pvSlot = pstIe->pfnSlot(pstObj);
    // The meaning of the number depends on the kind: OPT and VAR give the raw presence word, which
    // may be more than 1, REP counts the pointers that are set, and CHOICE and MASK give the word
    // itself.
    switch (pstIe->u8Kind) {
    case VMP_KIND_ONE: return SingleIe(*pstIe, pvSlot) != nullptr ? 1 : 0;
    case VMP_KIND_OPT:
    case VMP_KIND_VAR: return *PresentOf(*pstIe, pvSlot);
    case VMP_KIND_RUN: return RunCount(*pstIe, pvSlot);
    case VMP_KIND_REP: {
        uint32_t u32N = 0;
        for (uint32_t i = 0; i < pstIe->u16Bound; ++i)
            u32N += RepIes(pvSlot)[i] != nullptr;
        return u32N;
    }
    case VMP_KIND_CHOICE: return *static_cast<uint16_t *>(pvSlot);
    case VMP_KIND_MASK: return *static_cast<uint32_t *>(pvSlot);
    default: return 0;
    }
}

void VMP_SlotSetNum(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint32_t u32Num)
{
    if (pstObj == nullptr || pstIe == nullptr || pstIe->pfnSlot == nullptr)
        return;
    void *pvSlot = pstIe->pfnSlot(pstObj);
    // ONE and REP are ignored because their number follows from their pointers. A run count too
    // large for its width saturates, while a choice keeps its low 16 bits, so 65537 becomes 1.
    switch (pstIe->u8Kind) {
    case VMP_KIND_OPT:
    case VMP_KIND_VAR: *PresentOf(*pstIe, pvSlot) = u32Num; break;
    case VMP_KIND_RUN: RunSetCount(*pstIe, pvSlot, u32Num); break;
    case VMP_KIND_CHOICE: *static_cast<uint16_t *>(pvSlot) = static_cast<uint16_t>(u32Num); break;
    case VMP_KIND_MASK: *static_cast<uint32_t *>(pvSlot) = u32Num; break;
    default: break;
    }
}

BP_MSG_IE_S *VMP_SlotIe(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint32_t u32Index)
{
    if (pstObj == nullptr || pstIe == nullptr || pstIe->pfnSlot == nullptr)
        return nullptr;
    void *pvSlot = pstIe->pfnSlot(pstObj);
    switch (pstIe->u8Kind) {
    case VMP_KIND_ONE:
    case VMP_KIND_OPT:
    case VMP_KIND_VAR: return u32Index == 0 ? SingleIe(*pstIe, pvSlot) : nullptr;
    case VMP_KIND_REP: return u32Index < pstIe->u16Bound ? RepIes(pvSlot)[u32Index] : nullptr;
    case VMP_KIND_RUN: {
        BP_MSG_IE_S *pstFirst = RunFirst(*pstIe, pvSlot);
        // Both tests are needed, since a count can be set through VMP_SlotSetNum while there is no
        // first IE yet.
        if (pstFirst == nullptr || u32Index >= RunCount(*pstIe, pvSlot))
            return nullptr;
        // Only the first address is stored; the others follow from the fixed step of header plus
        // declared body, which is why WholeEntries ends a run at the first entry of another size.
        return reinterpret_cast<BP_MSG_IE_S *>(reinterpret_cast<uint8_t *>(pstFirst) +
                                               static_cast<size_t>(u32Index) *
                                                   (sizeof(BP_MSG_IE_S) + pstIe->u16Body));
    }
    default: return nullptr;
    }
}

uint16_t VMP_SlotLen(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe)
{
    if (pstObj == nullptr || pstIe == nullptr || pstIe->u8Kind != VMP_KIND_VAR)
        return 0;
    return static_cast<VMP_SLOT_VAR_S *>(pstIe->pfnSlot(pstObj))->u16Len;
}

void VMP_SlotSetLen(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint16_t u16Len)
{
    if (pstObj == nullptr || pstIe == nullptr || pstIe->u8Kind != VMP_KIND_VAR)
        return;
    // The length is stored as given; encoding later cuts it to the declared body.
    static_cast<VMP_SLOT_VAR_S *>(pstIe->pfnSlot(pstObj))->u16Len = u16Len;
}
