/*
 * Declaring a codec: the descriptor that drives the one generic engine.
 *
 * A message is its struct (vmp_msg.h members), VMP_MSG_DECL in its family
 * header and VMP_MSG_DEF in its family source:
 *
 *     VMP_MSG_DEF(VMP_CreateChangePortMsg, VMP_CHANGE_PORT_MSG_S, "change_port",
 *                 VMP_CMD(VMP_MSG_CHANGE_PORT),
 *                 VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
 *                         VMP_IE(stPort, VMP_IE_PORT)),
 *                 VMP_NO_IE)
 *
 * VMP_REQ / VMP_RSP take the direction's decoder rule, its encoder rule and
 * the IEs in encoder order. Kind, body size, count width and bound come from
 * the member's type; everything else is a modifier chained on VMP_IE(...)
 * (.Need(), .Group(1), ...). Mistakes in a declaration (a modifier on the
 * wrong kind, a group without runs, two IEs that a look-up by type cannot
 * tell apart...) stop the build at the declaration. docs/codecs.md has the
 * guide and worked examples.
 *
 * Descriptors are constant data (constinit): no static constructor runs and
 * the registry order is the explicit list in vmp_msg_all.h.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_DEF_H
#define NVR_VMP_MSG_VMP_MSG_DEF_H

#include <cstddef>
#include <initializer_list>

#include "platform/bp/bp_log.h"
#include "src/vmp_msg/vmp_msg.h"

/* ---- Log texts ------------------------------------------------------------
 * A codec's log text in printf form with at most two %d or %u (each may be
 * %ld or %lu): the IE type and the result code, or for a group of runs whose
 * lengths differ the two counts. Checked when the declaration compiles. */
consteval void VMP_CheckLogText(const char *psz)
{
    int s32Conv = 0;
    for (; *psz != '\0'; ++psz) {
        if (*psz != '%')
            continue;
        ++psz;
        if (*psz == '%')
            continue;
        if (*psz == 'l')
            ++psz;
        if ((*psz == 'd' || *psz == 'u') && ++s32Conv <= 2)
            continue;
        throw "a codec log text takes at most two %d or %u (or %ld, %lu) and no other conversion";
    }
}

struct VMP_LOG_TEXT_S {
    const char *psz = nullptr; /* nullptr: the engine's default text */
    constexpr VMP_LOG_TEXT_S() = default;
    consteval VMP_LOG_TEXT_S(const char *pszText) : psz(pszText) { VMP_CheckLogText(pszText); }
};

/* ---- Per-direction rules -------------------------------------------------- */

/* Decoder rule. Default texts: "Failed to get IE body[%d]" (with the type). */
struct VMP_DEC_RULE_S {
    uint8_t u8Walk = 0;      /* 1: single, optional and fixed-repeat IEs are taken by position
                                from the first IE (runs are still counted by type) */
    uint8_t u8StopOk = 0;    /* walk: the first position that does not match ends the positional
                                part successfully, keeping what was found */
    uint8_t u8EndOk = 0;     /* the message ending before a position ends the positional part
                                successfully (a wrong type there still fails) */
    uint8_t u8Closed = 0;    /* every IE of the message is of a declared type; another fails
                                with u32WrongCode before any entry is read */
    uint8_t u8LogLevel = 0;  /* level of the log of a missing required IE, code 112 (0: none) */
    uint32_t u32MissCode = 0;          /* missing required IE: 0 the look-up's own code, else this */
    uint32_t u32WrongCode = BP_E_PARAM; /* a positional IE of another type */
    VMP_LOG_TEXT_S stText{};

    constexpr VMP_DEC_RULE_S Walk() const { auto st = *this; st.u8Walk = 1; return st; }
    constexpr VMP_DEC_RULE_S StopOk() const { auto st = *this; st.u8StopOk = 1; return st; }
    constexpr VMP_DEC_RULE_S EndOk() const { auto st = *this; st.u8EndOk = 1; return st; }
    constexpr VMP_DEC_RULE_S Closed() const { auto st = *this; st.u8Closed = 1; return st; }
    constexpr VMP_DEC_RULE_S Log(uint8_t u8Level) const { auto st = *this; st.u8LogLevel = u8Level; return st; }
    constexpr VMP_DEC_RULE_S Miss(uint32_t u32Code) const { auto st = *this; st.u32MissCode = u32Code; return st; }
    constexpr VMP_DEC_RULE_S Wrong(uint32_t u32Code) const { auto st = *this; st.u32WrongCode = u32Code; return st; }
    constexpr VMP_DEC_RULE_S Text(VMP_LOG_TEXT_S stT) const { auto st = *this; st.stText = stT; return st; }
};

/* What an encoder does when an add succeeds but yields no address (a run
 * added even when empty). */
enum VMP_NULL_E : uint8_t {
    VMP_NULL_GO_ON = 0, /* carry on with the next IE */
    VMP_NULL_STOP,      /* stop encoding and return 0 (the IEs after it are missing) */
    VMP_NULL_FAIL,      /* stop and return u32NullCode */
};

/* Encoder rule. Default text: "Failed to add IE body[%u]" (with the type). */
struct VMP_ENC_RULE_S {
    uint32_t u32FailCode = 0;  /* a failed add: 0 the platform's code, else this */
    uint8_t u8Null = VMP_NULL_GO_ON;
    uint32_t u32NullCode = BP_E_FAILED;
    uint8_t u8LogLevel = 0;    /* every failed add logged at this level, code 112 (0: only IEs
                                  marked .LogAdd(), at level 4) */
    VMP_LOG_TEXT_S stText{};

    constexpr VMP_ENC_RULE_S Fail(uint32_t u32Code) const { auto st = *this; st.u32FailCode = u32Code; return st; }
    constexpr VMP_ENC_RULE_S Null(uint8_t u8Policy, uint32_t u32Code = BP_E_FAILED) const
    {
        auto st = *this;
        st.u8Null = u8Policy;
        st.u32NullCode = u32Code;
        return st;
    }
    constexpr VMP_ENC_RULE_S Log(uint8_t u8Level) const { auto st = *this; st.u8LogLevel = u8Level; return st; }
    constexpr VMP_ENC_RULE_S Text(VMP_LOG_TEXT_S stT) const { auto st = *this; st.stText = stT; return st; }
};

/* The three decoder rules. */
inline constexpr VMP_DEC_RULE_S VMP_DEC_LOG = VMP_DEC_RULE_S{}.Log(BP_LOG_ERROR); /* finder's code, level-4 log */
inline constexpr VMP_DEC_RULE_S VMP_DEC_QUIET = VMP_DEC_RULE_S{};                 /* finder's code, no log */
inline constexpr VMP_DEC_RULE_S VMP_DEC_101 = VMP_DEC_RULE_S{}.Miss(BP_E_NULL);   /* 101, no log */
inline constexpr VMP_DEC_RULE_S VMP_DEC_WALK = VMP_DEC_RULE_S{}.Walk();           /* by position; 102 on a wrong type */

/* Encoder rules. */
inline constexpr VMP_ENC_RULE_S VMP_ENC_PASS = VMP_ENC_RULE_S{}; /* platform's code */
inline constexpr VMP_ENC_RULE_S VMP_ENC_100 =                    /* 100 on a failed add or no address */
    VMP_ENC_RULE_S{}.Fail(BP_E_FAILED).Null(VMP_NULL_FAIL, BP_E_FAILED);
inline constexpr VMP_ENC_RULE_S VMP_ENC_112 = VMP_ENC_RULE_S{}.Fail(BP_E_GENERAL).Null(VMP_NULL_FAIL, BP_E_GENERAL);
inline constexpr VMP_ENC_RULE_S VMP_ENC_STOP = VMP_ENC_RULE_S{}.Null(VMP_NULL_STOP);        /* no address: return 0 */
inline constexpr VMP_ENC_RULE_S VMP_ENC_NULL_100 = VMP_ENC_RULE_S{}.Null(VMP_NULL_FAIL);   /* platform's code; no address: 100 */

/* ---- IE entries ----------------------------------------------------------- */

enum VMP_IE_FLAG_E : uint32_t {
    VMP_F_NEED = 1u << 0,        /* run: absent (or no whole entry) fails the decode by the direction's rule */
    VMP_F_ALWAYS = 1u << 1,      /* run: added even when its count is 0 (the add then yields no address) */
    VMP_F_EACH = 1u << 2,        /* run: added one IE per call instead of in one call */
    VMP_F_SEQ = 1u << 3,         /* decoder takes it at the next position (after the last positional IE) */
    VMP_F_AFTER_PREV = 1u << 4,  /* decoder recognises it only as the IE right after the entry before's */
    VMP_F_NO_DEC = 1u << 5,      /* the decoder does not read it */
    VMP_F_NO_ENC = 1u << 6,      /* the encoder does not add it */
    VMP_F_DEC_OPT = 1u << 7,     /* single or repeat: required for the encoder, the decoder accepts its absence */
    VMP_F_DEC_NEED = 1u << 8,    /* optional or run: the encoder may leave it out, the decoder requires it */
    VMP_F_DEC_NO_FLAG = 1u << 9, /* optional: the decoder stores the address but leaves the present flag 0 */
    VMP_F_FLAG_NZ = 1u << 10,    /* optional: added when the flag is non-zero (default: exactly 1) */
    VMP_F_LOG_ADD = 1u << 11,    /* a failed add of this IE is logged at level 4 */
    VMP_F_K_SKIP = 1u << 12,     /* run: above its bound K the encoder leaves it out (default: clamps to K) */
    VMP_F_K_FREE = 1u << 13,     /* run: the decoder does not clamp at K (the width still bounds it) */
    VMP_F_EMPTY_102 = 1u << 14,  /* run: the encoder refuses a count of 0 with 102 (or its .AddCode) */
    VMP_F_GRP_EQ_102 = 1u << 15, /* group leader: runs of unequal length fail the decode with 102 */
    VMP_F_GRP_ZERO = 1u << 16,   /* group leader: runs of unequal length decode with count 0 */
    VMP_F_GRP_LOOSE = 1u << 17,  /* run of a group: when absent it leaves the shared count alone */
    VMP_F_OPT = 1u << 18,        /* variable IE: optional, with its present flag */
    VMP_F_K_ENC_FREE = 1u << 19, /* run: the encoder does not clamp at K (the decoder does) */
    VMP_F_GRP_NO_CMP = 1u << 20, /* run of a group: bounds the shared count but is left out of the
                                    group leader's equality rule */
    VMP_F_WRAP = 1u << 21,       /* run: the decoder keeps the low bits of a length its count's width
                                    cannot hold (default: clamps to the width) */
    VMP_F_MARKED = 1u << 22,     /* run of a group, not its first: its own count is its present mark */
    VMP_F_MARKED_EXACT = 1u << 23, /* marked run that counts only with exactly the group's length */
};

typedef void *(*VMP_SLOT_PF)(VMP_MSG_OBJ_S *pstObj);

template <class>
struct VMP_MEMBER_OF;
template <class C, class M>
struct VMP_MEMBER_OF<M C::*> {
    using CLASS = C;
    using MEMBER = M;
};

/* Address of member Mp inside the message object. */
template <auto Mp>
void *VMP_SlotOf(VMP_MSG_OBJ_S *pstObj)
{
    using CLASS = typename VMP_MEMBER_OF<decltype(Mp)>::CLASS;
    static_assert(std::is_base_of_v<VMP_MSG_OBJ_S, CLASS>, "IE members belong to a message struct");
    return &(static_cast<CLASS *>(pstObj)->*Mp);
}

/* Compile-time identity of a member: its address inside one constant
 * object of the message struct (function addresses, and addresses of
 * distinct variables, cannot be compared at compile time; addresses inside
 * one object can). */
template <class T>
inline constexpr T VMP_PROBE_OBJ{};
template <class T, auto Mp>
constexpr const void *VMP_MemberKey()
{
    return &(VMP_PROBE_OBJ<T>.*Mp);
}

/* One entry of a direction: an IE, or the choice word (VMP_CHOICE_WORD). */
struct VMP_IE_DESC_S {
    VMP_SLOT_PF pfnSlot = nullptr;
    VMP_SLOT_PF pfnWith = nullptr; /* optional IE this one goes with, or nullptr */
    const void *pvKey = nullptr;     /* the member's identity (declaration checks) */
    const void *pvWithKey = nullptr; /* identity of the pfnWith member */
    uint32_t u32Flags = 0;         /* VMP_IE_FLAG_E */
    uint16_t u16Type = 0;
    uint16_t u16Body = 0;       /* body size; variable IE: its maximum */
    uint16_t u16Bound = 0;      /* run: K (0 none); repeat: the number of times */
    uint8_t u8Kind = VMP_KIND_END;
    uint8_t u8CountBytes = 0;   /* run: 1, 2 or 4 */
    uint8_t u8WithKind = 0;     /* kind of the pfnWith member */
    uint8_t u8Group = 0;        /* runs of one direction with the same non-zero group share one count */
    uint8_t u8AbsentLog = 0;    /* level of a log when the IE or run is absent (code 112); on a
                                   required one in place of the direction's level */
    uint8_t u8GroupLog = 0;     /* group leader: level of a log when the lengths differ (code 102) */
    int16_t s16Choice = -1;     /* >= 0: an alternative selected by the choice word having this value */
    uint32_t u32Bit = 0;        /* non-zero: in the group selected by this bit of the mask word */
    uint32_t u32Code = 0;       /* decoder, non-zero: the result when this entry is missing or
                                   misplaced (a group leader: its runs unequal), in place of the
                                   direction's */
    uint32_t u32AddCode = 0;    /* encoder, non-zero: the result of a failed add, an add without
                                   address or a refused empty run of this entry, in place of the
                                   direction's */
    VMP_LOG_TEXT_S stText{};    /* decoder logs of this IE (default: the direction's) */
    VMP_LOG_TEXT_S stAddText{}; /* encoder logs of this IE (default: the direction's) */
    VMP_LOG_TEXT_S stRefuseText{}; /* encoder: the refusal of an empty run, with the count 0
                                      (default: the add text with the IE type) */

    constexpr VMP_IE_DESC_S Flag(uint32_t u32F) const { auto st = *this; st.u32Flags |= u32F; return st; }
    constexpr VMP_IE_DESC_S Need() const { return Flag(VMP_F_NEED); }
    constexpr VMP_IE_DESC_S Always() const { return Flag(VMP_F_ALWAYS); }
    constexpr VMP_IE_DESC_S Each() const { return Flag(VMP_F_EACH); }
    constexpr VMP_IE_DESC_S Seq() const { return Flag(VMP_F_SEQ); }
    constexpr VMP_IE_DESC_S AfterPrev() const { return Flag(VMP_F_AFTER_PREV); }
    constexpr VMP_IE_DESC_S NoDec() const { return Flag(VMP_F_NO_DEC); }
    constexpr VMP_IE_DESC_S NoEnc() const { return Flag(VMP_F_NO_ENC); }
    constexpr VMP_IE_DESC_S DecOpt() const { return Flag(VMP_F_DEC_OPT); }
    constexpr VMP_IE_DESC_S DecNeed() const { return Flag(VMP_F_DEC_NEED); }
    constexpr VMP_IE_DESC_S DecNoFlag() const { return Flag(VMP_F_DEC_NO_FLAG); }
    constexpr VMP_IE_DESC_S FlagNonZero() const { return Flag(VMP_F_FLAG_NZ); }
    constexpr VMP_IE_DESC_S LogAdd() const { return Flag(VMP_F_LOG_ADD); }
    constexpr VMP_IE_DESC_S SkipAboveK() const { return Flag(VMP_F_K_SKIP); }
    constexpr VMP_IE_DESC_S NoClampK() const { return Flag(VMP_F_K_FREE); }
    constexpr VMP_IE_DESC_S RefuseEmpty() const { return Flag(VMP_F_EMPTY_102); }
    constexpr VMP_IE_DESC_S RefuseText(VMP_LOG_TEXT_S stT) const
    {
        auto st = Flag(VMP_F_EMPTY_102);
        st.stRefuseText = stT;
        return st;
    }
    constexpr VMP_IE_DESC_S Opt() const { return Flag(VMP_F_OPT); }
    constexpr VMP_IE_DESC_S Loose() const { return Flag(VMP_F_GRP_LOOSE); }
    constexpr VMP_IE_DESC_S EncNoClampK() const { return Flag(VMP_F_K_ENC_FREE); }
    constexpr VMP_IE_DESC_S Uncompared() const { return Flag(VMP_F_GRP_NO_CMP); }
    constexpr VMP_IE_DESC_S WrapCount() const { return Flag(VMP_F_WRAP); }
    constexpr VMP_IE_DESC_S Group(uint8_t u8G) const { auto st = *this; st.u8Group = u8G; return st; }
    /* On the first run of a group: what unequal lengths do (default: the
     * shortest run's length is the count). */
    constexpr VMP_IE_DESC_S GroupEqualOr102(uint8_t u8Log = 0) const
    {
        auto st = Flag(VMP_F_GRP_EQ_102);
        st.u8GroupLog = u8Log;
        return st;
    }
    constexpr VMP_IE_DESC_S GroupEqualOrZero(uint8_t u8Log = 0) const
    {
        auto st = Flag(VMP_F_GRP_ZERO);
        st.u8GroupLog = u8Log;
        return st;
    }
    constexpr VMP_IE_DESC_S LogAbsent(uint8_t u8Level) const { auto st = *this; st.u8AbsentLog = u8Level; return st; }
    /* The code this entry's failure returns, whatever its direction's rule
     * says (an entry whose code differs from its neighbours'): .Code when
     * decoding, .AddCode when encoding. */
    constexpr VMP_IE_DESC_S Code(uint32_t u32C) const { auto st = *this; st.u32Code = u32C; return st; }
    constexpr VMP_IE_DESC_S AddCode(uint32_t u32C) const { auto st = *this; st.u32AddCode = u32C; return st; }
    constexpr VMP_IE_DESC_S Choice(int16_t s16V) const { auto st = *this; st.s16Choice = s16V; return st; }
    /* In the group of this bit of the mask word (VMP_MASK_WORD): added only
     * while the word has the bit; the decoder sets the bit when it finds it
     * (a run: with at least one entry). */
    constexpr VMP_IE_DESC_S Bit(uint32_t u32B) const { auto st = *this; st.u32Bit = u32B; return st; }
    /* A run of a group, not its first, that the sender asks for by giving
     * it a non-zero count of its own (its present mark): the encoder adds it
     * with the group's count only then; the decoder leaves it at count 0
     * (address nullptr) when absent and without effect on the group's
     * count. .MarkedExact(): a found run counts only when its length equals
     * the count of the other runs; otherwise it reads as absent. */
    constexpr VMP_IE_DESC_S Marked() const { return Flag(VMP_F_MARKED); }
    constexpr VMP_IE_DESC_S MarkedExact() const { return Flag(VMP_F_MARKED | VMP_F_MARKED_EXACT); }
    constexpr VMP_IE_DESC_S Text(VMP_LOG_TEXT_S stT) const { auto st = *this; st.stText = stT; return st; }
    constexpr VMP_IE_DESC_S AddText(VMP_LOG_TEXT_S stT) const { auto st = *this; st.stAddText = stT; return st; }
    /* Present only with optional member Mp (declared before it): the encoder
     * adds it only when it added Mp; the decoder reads (and requires, if
     * required) it only when it found Mp. Written .With<Msg, &Msg::stX>(). */
    template <class T, auto Mp>
    constexpr VMP_IE_DESC_S With() const
    {
        using M = typename VMP_MEMBER_OF<decltype(Mp)>::MEMBER;
        static_assert(M::KIND == VMP_KIND_OPT || M::KIND == VMP_KIND_VAR, ".With names an optional member");
        auto st = *this;
        st.pfnWith = &VMP_SlotOf<Mp>;
        st.pvWithKey = VMP_MemberKey<T, Mp>();
        st.u8WithKind = M::KIND;
        return st;
    }
};

/* The entry of member Mp of message struct T with IE type u16Type. */
template <class T, auto Mp>
constexpr VMP_IE_DESC_S VMP_IeOf(uint16_t u16Type)
{
    using M = typename VMP_MEMBER_OF<decltype(Mp)>::MEMBER;
    VMP_IE_DESC_S st{};
    st.pfnSlot = &VMP_SlotOf<Mp>;
    st.pvKey = VMP_MemberKey<T, Mp>();
    st.u16Type = u16Type;
    st.u8Kind = M::KIND;
    if constexpr (M::KIND == VMP_KIND_VAR) {
        st.u16Body = M::MAX_LEN;
    } else {
        VMP_CheckBody<typename M::BODY>();
        st.u16Body = static_cast<uint16_t>(sizeof(typename M::BODY));
    }
    if constexpr (M::KIND == VMP_KIND_RUN) {
        st.u8CountBytes = static_cast<uint8_t>(sizeof(typename M::COUNT));
        st.u16Bound = static_cast<uint16_t>(M::BOUND);
    }
    if constexpr (M::KIND == VMP_KIND_REP)
        st.u16Bound = static_cast<uint16_t>(M::TIMES);
    return st;
}

/* The choice word: a uint16_t member of the message struct. */
template <class T, auto Mp>
constexpr VMP_IE_DESC_S VMP_ChoiceOf()
{
    static_assert(std::is_same_v<typename VMP_MEMBER_OF<decltype(Mp)>::MEMBER, uint16_t>,
                  "the choice word is a uint16_t member");
    VMP_IE_DESC_S st{};
    st.pfnSlot = &VMP_SlotOf<Mp>;
    st.pvKey = VMP_MemberKey<T, Mp>();
    st.u8Kind = VMP_KIND_CHOICE;
    return st;
}

/* The mask word: a uint32_t member of the message struct whose bits select
 * groups of IEs (.Bit on each member of a group). */
template <class T, auto Mp>
constexpr VMP_IE_DESC_S VMP_MaskOf()
{
    static_assert(std::is_same_v<typename VMP_MEMBER_OF<decltype(Mp)>::MEMBER, uint32_t>,
                  "the mask word is a uint32_t member");
    VMP_IE_DESC_S st{};
    st.pfnSlot = &VMP_SlotOf<Mp>;
    st.pvKey = VMP_MemberKey<T, Mp>();
    st.u8Kind = VMP_KIND_MASK;
    return st;
}

/* ---- Directions and messages -------------------------------------------- */

struct VMP_DIR_DESC_S {
    const VMP_IE_DESC_S *pstIe; /* u8IeNum entries in encoder order */
    uint8_t u8IeNum;
    uint8_t u8HasIe; /* 0: the direction's operations do nothing and return 0 */
    VMP_DEC_RULE_S stDec;
    VMP_ENC_RULE_S stEnc;
};

struct VMP_CMD_LIST_S {
    uint16_t au16Cmd[4]{};
    uint8_t u8Num = 0; /* 0: no command ("none") */
};

struct VMP_MSG_DESC_S {
    const char *pszName; /* "bind_notify" */
    const char *pszCtor; /* "VMP_CreateBindNofityMsg" */
    VMP_CMD_LIST_S stCmd;
    uint32_t u32ObjSize;
    VMP_CREATE_PF pfnCreate; /* the constructor, untyped */
    VMP_DIR_DESC_S stReq;
    VMP_DIR_DESC_S stRsp;
    const char *pszFile; /* the declaration: file and line of allocations and logs */
    int s32Line;
};

consteval VMP_CMD_LIST_S VMP_MakeCmdList(std::initializer_list<uint16_t> lstCmd)
{
    if (lstCmd.size() > 4)
        throw "a codec serves at most four commands";
    VMP_CMD_LIST_S st{};
    for (uint16_t u16Cmd : lstCmd)
        st.au16Cmd[st.u8Num++] = u16Cmd;
    return st;
}

namespace vmp_def {

consteval bool IsSingle(uint8_t u8Kind)
{
    return u8Kind == VMP_KIND_ONE || u8Kind == VMP_KIND_OPT || u8Kind == VMP_KIND_VAR;
}

/* Whether the decoder finds the entry by a look-up by type. */
consteval bool ByType(const VMP_DEC_RULE_S &stDec, const VMP_IE_DESC_S &stIe)
{
    if (stIe.u32Flags & (VMP_F_NO_DEC | VMP_F_SEQ | VMP_F_AFTER_PREV))
        return false;
    if (stDec.u8Walk && (IsSingle(stIe.u8Kind) || stIe.u8Kind == VMP_KIND_REP))
        return false;
    return true;
}

/* The first run of group g. */
template <size_t N>
consteval const VMP_IE_DESC_S &GroupFirst(const VMP_IE_DESC_S (&astIe)[N], uint8_t u8G)
{
    for (size_t j = 0; j + 1 < N; ++j)
        if (astIe[j].u8Kind == VMP_KIND_RUN && astIe[j].u8Group == u8G)
            return astIe[j];
    throw "a group without runs";
}

template <size_t N>
consteval VMP_DIR_DESC_S MakeDir(const VMP_IE_DESC_S (&astIe)[N], VMP_DEC_RULE_S stDec, VMP_ENC_RULE_S stEnc)
{
    static_assert(N >= 1 && N <= 256, "a direction has at most 255 entries");
    if (astIe[N - 1].u8Kind != VMP_KIND_END)
        throw "entries end with VMP_IE_END";
    VMP_DIR_DESC_S stDir{astIe, static_cast<uint8_t>(N - 1), 0, stDec, stEnc};
    int s32Choice = -1;
    int s32Mask = -1;
    for (size_t i = 0; i + 1 < N; ++i) {
        const VMP_IE_DESC_S &e = astIe[i];
        const uint32_t u32F = e.u32Flags;
        if (e.u8Kind == VMP_KIND_END)
            throw "VMP_IE_END stands only at the end";
        if (e.u8Kind == VMP_KIND_MASK) {
            if (s32Mask >= 0)
                throw "one mask word per direction";
            s32Mask = static_cast<int>(i);
            continue;
        }
        if (e.u8Kind == VMP_KIND_CHOICE) {
            if (s32Choice >= 0)
                throw "one choice word per direction";
            s32Choice = static_cast<int>(i);
            continue;
        }
        stDir.u8HasIe = 1;
        const bool bRun = e.u8Kind == VMP_KIND_RUN;
        if (!bRun && (u32F & (VMP_F_ALWAYS | VMP_F_EACH | VMP_F_K_SKIP | VMP_F_K_FREE | VMP_F_K_ENC_FREE |
                              VMP_F_GRP_NO_CMP | VMP_F_WRAP | VMP_F_EMPTY_102 |
                              VMP_F_GRP_EQ_102 | VMP_F_GRP_ZERO | VMP_F_GRP_LOOSE)))
            throw "a run modifier on an entry that is not a run";
        if ((u32F & VMP_F_MARKED) && !bRun)
            throw ".Marked is for a run of a group";
        if (e.u32Bit != 0 && e.s16Choice >= 0)
            throw "an entry is chosen by the choice word or by a mask bit, not both";
        if (!bRun && e.u8Group != 0)
            throw ".Group is for runs";
        if ((u32F & VMP_F_NEED) && !(bRun || e.u8Kind == VMP_KIND_REP))
            throw ".Need is for runs (single IEs are required unless declared optional)";
        if ((u32F & (VMP_F_K_SKIP | VMP_F_K_FREE | VMP_F_K_ENC_FREE)) && e.u16Bound == 0)
            throw "a bound modifier on a run without K";
        if ((u32F & VMP_F_K_ENC_FREE) && (u32F & (VMP_F_K_SKIP | VMP_F_K_FREE)))
            throw ".EncNoClampK leaves K to the decoder alone";
        if ((u32F & VMP_F_GRP_NO_CMP) && e.u8Group == 0)
            throw ".Uncompared is for a run of a group";
        if (bRun && e.u16Bound != 0 && e.u16Bound > (e.u8CountBytes == 1 ? 0xFFu : 0xFFFFu))
            throw "K exceeds what the count holds";
        if ((u32F & VMP_F_DEC_OPT) && !(e.u8Kind == VMP_KIND_ONE || e.u8Kind == VMP_KIND_REP ||
                                        (e.u8Kind == VMP_KIND_VAR && !(u32F & VMP_F_OPT))))
            throw ".DecOpt is for required single IEs and repeats";
        if ((u32F & VMP_F_DEC_NEED) && !(e.u8Kind == VMP_KIND_OPT || bRun || (u32F & VMP_F_OPT)))
            throw ".DecNeed is for optional IEs and runs";
        if ((u32F & (VMP_F_DEC_NO_FLAG | VMP_F_FLAG_NZ)) && !(e.u8Kind == VMP_KIND_OPT || (u32F & VMP_F_OPT)))
            throw "a present-flag modifier on an IE without a present flag";
        if ((u32F & VMP_F_OPT) && e.u8Kind != VMP_KIND_VAR)
            throw ".Opt is for variable IEs (use VMP_IE_OPT for a fixed one)";
        if ((u32F & (VMP_F_SEQ | VMP_F_AFTER_PREV)) && bRun)
            throw "runs are counted by type, never by position";
        if ((u32F & VMP_F_AFTER_PREV) && (i == 0 || !IsSingle(astIe[i - 1].u8Kind)))
            throw ".AfterPrev follows a single IE";
        if ((u32F & VMP_F_NO_DEC) && (u32F & VMP_F_NO_ENC))
            throw "an entry neither encoded nor decoded";
        if (e.u8WithKind != 0) {
            bool bFound = false;
            for (size_t j = 0; j < i; ++j)
                bFound = bFound || (astIe[j].pvKey == e.pvWithKey &&
                                    (astIe[j].u8Kind == VMP_KIND_OPT || (astIe[j].u32Flags & VMP_F_OPT)));
            if (!bFound)
                throw ".With names an optional IE declared before it in the same direction";
        }
        if (bRun && e.u8Group != 0) {
            bool bLeader = true;
            for (size_t j = 0; j < i; ++j)
                bLeader = bLeader && !(astIe[j].u8Kind == VMP_KIND_RUN && astIe[j].u8Group == e.u8Group);
            if (!bLeader && (u32F & (VMP_F_GRP_EQ_102 | VMP_F_GRP_ZERO)))
                throw "a group's rule stands on its first run";
        }
        if (ByType(stDec, e)) {
            for (size_t j = 0; j < i; ++j)
                if (astIe[j].u8Kind != VMP_KIND_CHOICE && astIe[j].u8Kind != VMP_KIND_MASK &&
                    astIe[j].u16Type == e.u16Type && ByType(stDec, astIe[j]))
                    throw "two entries looked up by the same IE type: use a repeat, .Seq or .NoDec";
        }
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        if (astIe[i].u32Bit != 0 && s32Mask < 0)
            throw ".Bit needs VMP_MASK_WORD in the direction";
        if ((astIe[i].u32Flags & VMP_F_MARKED) &&
            (astIe[i].u8Group == 0 || &GroupFirst(astIe, astIe[i].u8Group) == &astIe[i]))
            throw ".Marked is for a run of a group that is not its first";
        if (astIe[i].s16Choice >= 0 && s32Choice < 0)
            throw ".Choice needs VMP_CHOICE_WORD in the direction";
        if (astIe[i].u8Kind == VMP_KIND_RUN && astIe[i].u8Group != 0) {
            int s32Runs = 0;
            for (size_t j = 0; j + 1 < N; ++j)
                s32Runs += astIe[j].u8Kind == VMP_KIND_RUN && astIe[j].u8Group == astIe[i].u8Group;
            if (s32Runs < 2)
                throw "a group has at least two runs";
        }
    }
    return stDir;
}

template <size_t NQ, size_t NP>
consteval void CheckSlotsUnique(const VMP_IE_DESC_S (&astReq)[NQ], const VMP_IE_DESC_S (&astRsp)[NP])
{
    for (size_t i = 0; i + 1 < NQ + NP; ++i) {
        const VMP_IE_DESC_S &a = i < NQ ? astReq[i] : astRsp[i - NQ];
        if (a.u8Kind == VMP_KIND_END)
            continue;
        for (size_t j = i + 1; j < NQ + NP; ++j) {
            const VMP_IE_DESC_S &b = j < NQ ? astReq[j] : astRsp[j - NQ];
            if (b.u8Kind != VMP_KIND_END && a.pvKey == b.pvKey)
                throw "a member stands in one entry only";
        }
    }
}

} // namespace vmp_def

template <class T, size_t NQ, size_t NP>
consteval VMP_MSG_DESC_S VMP_MakeMsgDesc(const char *pszName, const char *pszCtor, VMP_CMD_LIST_S stCmd,
                                         const VMP_IE_DESC_S (&astReq)[NQ], VMP_DEC_RULE_S stReqDec,
                                         VMP_ENC_RULE_S stReqEnc, const VMP_IE_DESC_S (&astRsp)[NP],
                                         VMP_DEC_RULE_S stRspDec, VMP_ENC_RULE_S stRspEnc, VMP_CREATE_PF pfnCreate,
                                         const char *pszFile, int s32Line)
{
    static_assert(std::is_base_of_v<VMP_MSG_OBJ_S, T>, "a message struct derives from VMP_MSG_OBJ_S");
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "a message struct holds plain members only (it is zeroed, never constructed)");
    vmp_def::CheckSlotsUnique(astReq, astRsp);
    return VMP_MSG_DESC_S{pszName,
                          pszCtor,
                          stCmd,
                          static_cast<uint32_t>(sizeof(T)),
                          pfnCreate,
                          vmp_def::MakeDir(astReq, stReqDec, stReqEnc),
                          vmp_def::MakeDir(astRsp, stRspDec, stRspEnc),
                          pszFile,
                          s32Line};
}

/* The engine's constructor behind every VMP_Create<Name>Msg: allocates the
 * object (owner, the declaration's file and line), zeroes it, sets the five
 * operations; takes pstMsg as the request, or allocates an empty request
 * with BP_AllocMsgData (failure: the object is freed, nullptr). */
VMP_MSG_OBJ_S *VMP_CreateObj(const VMP_MSG_DESC_S *pstDesc, uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg,
                             VMP_PROC_PF pfnProc);

/* ---- The declaration macros ------------------------------------------- */

#define VMP_IE_END VMP_IE_DESC_S{}
#define VMP_IE(member, type) VMP_IeOf<Msg, &Msg::member>(type)
#define VMP_CHOICE_WORD(member) VMP_ChoiceOf<Msg, &Msg::member>()
#define VMP_MASK_WORD(member) VMP_MaskOf<Msg, &Msg::member>()
#define VMP_CMD(...) VMP_MakeCmdList({__VA_ARGS__})
#define VMP_CMD_NONE VMP_CMD_LIST_S{}
#define VMP_REQ(...) (__VA_ARGS__)
#define VMP_RSP(...) (__VA_ARGS__)
#define VMP_NO_IE (VMP_DEC_LOG, VMP_ENC_PASS)

#define VMP_X_IES(dec, enc, ...) __VA_OPT__(__VA_ARGS__, ) VMP_IE_END
#define VMP_X_DEC(dec, enc, ...) dec
#define VMP_X_ENC(dec, enc, ...) enc

/* Defines the descriptor Ctor##_stDesc and the constructor Ctor of message
 * struct T (declared with VMP_MSG_DECL). Inside Req and Rsp, Msg names T. */
#define VMP_MSG_DEF(Ctor, T, Name, Cmd, Req, Rsp)                                                          \
    namespace vmp_def_##Ctor {                                                                             \
    using Msg = T;                                                                                         \
    inline constexpr VMP_IE_DESC_S astReq[] = {VMP_X_IES Req};                                             \
    inline constexpr VMP_IE_DESC_S astRsp[] = {VMP_X_IES Rsp};                                             \
    VMP_MSG_OBJ_S *Create(uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc);                \
    }                                                                                                      \
    constinit const VMP_MSG_DESC_S Ctor##_stDesc = VMP_MakeMsgDesc<T>(                                     \
        Name, #Ctor, Cmd, vmp_def_##Ctor::astReq, VMP_X_DEC Req, VMP_X_ENC Req, vmp_def_##Ctor::astRsp,    \
        VMP_X_DEC Rsp, VMP_X_ENC Rsp, &vmp_def_##Ctor::Create, __FILE__, __LINE__);                        \
    VMP_MSG_OBJ_S *vmp_def_##Ctor::Create(uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc) \
    {                                                                                                      \
        return VMP_CreateObj(&Ctor##_stDesc, u32OwnerId, pstMsg, pfnProc);                                 \
    }                                                                                                      \
    T *Ctor(uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)                               \
    {                                                                                                      \
        return static_cast<T *>(VMP_CreateObj(&Ctor##_stDesc, u32OwnerId, pstMsg, pfnProc));              \
    }

/* ---- Generic access to an entry's member ------------------------------
 * For tests, dumps and tools that walk descriptors; handlers use the typed
 * members. */

/* Run: the count; optional or variable: the present flag; single: 1 when an
 * address is set; repeat: how many addresses are set; choice word: its value. */
uint32_t VMP_SlotNum(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe);
/* Run: sets the count; optional or variable: the present flag; choice word:
 * its value; nothing for the other kinds. */
void VMP_SlotSetNum(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint32_t u32Num);
/* Header of occurrence i (run: entry i below the count; repeat: i-th
 * address; single: i 0), nullptr when there is none. */
BP_MSG_IE_S *VMP_SlotIe(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint32_t u32Index);
/* Variable IE: the length member. */
uint16_t VMP_SlotLen(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe);
void VMP_SlotSetLen(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe, uint16_t u16Len);

#endif
