/*
 * The codec object of a VMP message and its eight common operations.
 *
 * A codec object binds one request message and one response message to
 * typed pointers into their information elements, so that a handler reads a
 * request's IEs and fills a response's IEs in place, without copying.
 * Encoding reserves each IE (body zeroed) and stores its address: the caller
 * fills the body afterwards. Decoding finds each IE and stores its address.
 *
 * Ownership: a codec object never owns its messages. VMP_DestroyMsg frees
 * only the object; whoever created or received a message frees it with
 * BP_FreeMsgData (a message delivered to a handler is the platform's).
 *
 * Threads: an object is used by one context at a time; the operations keep
 * no state outside it.
 *
 * Every message type is one struct derived from VMP_MSG_OBJ_S whose IE
 * members are the templates below, one constructor VMP_Create<Name>Msg and
 * one descriptor that drives the shared engine (vmp_msg_def.h).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_H
#define NVR_VMP_MSG_VMP_MSG_H

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/bp/bp_msg.h"
#include "src/vmp_msg/vmp_types.h"

struct VMP_MSG_OBJ_S;
struct VMP_MSG_DESC_S;

/* A coding operation: 0 or a result code. */
typedef uint32_t (*VMP_CODEC_PF)(VMP_MSG_OBJ_S *pstObj);
/* The command's handler; pvModule is the receiving module's object. */
typedef uint32_t (*VMP_PROC_PF)(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* A constructor: (owner module id, received message or nullptr, handler or
 * nullptr) -> object or nullptr. */
typedef VMP_MSG_OBJ_S *(*VMP_CREATE_PF)(uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc);

/* The common part of every codec object; the IE members follow it in the
 * message's own struct. */
struct VMP_MSG_OBJ_S {
    VMP_CODEC_PF pfnReqDecode;
    VMP_CODEC_PF pfnRspDecode;
    VMP_PROC_PF pfnProc; /* nullptr in objects made by a sender */
    VMP_CODEC_PF pfnReqEncode;
    VMP_CODEC_PF pfnRspEncode;
    BP_MSG_HEAD_S *pstReqMsg; /* received, or allocated by the constructor */
    BP_MSG_HEAD_S *pstRspMsg; /* once VMP_CreateRspMsg gave one */
    const VMP_MSG_DESC_S *pstDesc;
    uint32_t u32OwnerId; /* memory owner of the object and of a request it allocated */
};

/* ---- The eight operations --------------------------------------------- */

/* Run the object's operation of that name: 0 or its code; 101 for none.
 * An encoder appends its IEs to the message: encode a direction once. A
 * decoder first empties the direction's members, so decoding again (or
 * another message) never keeps an old address. */
uint32_t VMP_Decode_Req(VMP_MSG_OBJ_S *pstObj);
uint32_t VMP_Decode_Rsp(VMP_MSG_OBJ_S *pstObj);
uint32_t VMP_Encode_Req(VMP_MSG_OBJ_S *pstObj);
uint32_t VMP_Encode_Rsp(VMP_MSG_OBJ_S *pstObj);
/* Runs the handler with the object and the module: its result; 101 for no
 * object, 102 when the object has no handler. */
uint32_t VMP_Proc_Msg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Request header of the object: u8Type 0, the command, sequence number
 * (u32Seq & 0x0FFFFFFF) | (u32SrcId << 28), source and destination ids and
 * the source module handle; other fields untouched. Nothing for none. */
void VMP_SetReqMsgHead(uint16_t u16Command, uint32_t u32Seq, uint32_t u32SrcId, uint32_t u32DstId,
                       uint32_t u32SrcHandle, VMP_MSG_OBJ_S *pstObj);
/* With pstRsp nullptr: makes the response of the request (BP_CreateRespMsg;
 * the caller frees it with BP_FreeMsgData), 100 on failure. With a response:
 * the object takes it (a synchronous sender reading its answer). 0 on
 * success, 101 for no object. */
uint32_t VMP_CreateRspMsg(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S *pstRsp);
/* Frees the object only; nullptr is ignored. */
void VMP_DestroyMsg(VMP_MSG_OBJ_S *pstObj);

/* Ties a message struct to its descriptor (specialised by VMP_MSG_DECL). */
template <class T>
struct VMP_MSG_TRAITS;

/* The object as its message's struct, or nullptr when it is another
 * message's object (a handler's check of what its factory built). */
template <class T>
T *VMP_As(VMP_MSG_OBJ_S *pstObj)
{
    return pstObj != nullptr && pstObj->pstDesc == VMP_MSG_TRAITS<T>::Desc() ? static_cast<T *>(pstObj) : nullptr;
}

/* Frees a codec object when it goes out of scope (not its messages). */
struct VMP_OBJ_DELETER {
    void operator()(VMP_MSG_OBJ_S *pstObj) const { VMP_DestroyMsg(pstObj); }
};
template <class T> using VMP_OBJ_PTR = std::unique_ptr<T, VMP_OBJ_DELETER>;

/* ---- IE members ----------------------------------------------------------
 * Every member keeps the address of the IE header {u16 type, u16 length};
 * the body follows 4 bytes further. B is the packed body struct; its size is
 * the body size the encoder reserves and the least the decoder accepts. The
 * engine reads and writes the slot part (first members) only. */

struct VMP_SLOT_ONE_S {
    BP_MSG_IE_S *pstIe;
};
struct VMP_SLOT_OPT_S {
    BP_MSG_IE_S *pstIe;
    uint32_t u32Present; /* decoder: 1 when found; encoder: adds it when 1 */
};
struct VMP_SLOT_VAR_S {
    BP_MSG_IE_S *pstIe;
    uint32_t u32Present; /* only for a variable IE declared optional */
    uint16_t u16Len;     /* encoder: body length to reserve; decoder: length found */
};
struct VMP_SLOT_RUN8_S {
    BP_MSG_IE_S *pstFirst;
    uint8_t u8Count;
};
struct VMP_SLOT_RUN16_S {
    BP_MSG_IE_S *pstFirst;
    uint16_t u16Count;
};
struct VMP_SLOT_RUN32_S {
    BP_MSG_IE_S *pstFirst;
    uint32_t u32Count;
};

enum VMP_IE_KIND_E : uint8_t {
    VMP_KIND_END = 0, /* end of a descriptor's list */
    VMP_KIND_ONE,     /* a single IE */
    VMP_KIND_OPT,     /* an optional IE with its present flag */
    VMP_KIND_VAR,     /* a single IE whose length the handler sets */
    VMP_KIND_RUN,     /* a run of IEs of one type back to back, with a count */
    VMP_KIND_REP,     /* an IE that occurs a fixed number of times */
    VMP_KIND_CHOICE,  /* not an IE: the word that selects among alternative IEs */
    VMP_KIND_MASK,    /* not an IE: the word whose bits select groups of IEs */
};

template <class B>
constexpr void VMP_CheckBody()
{
    static_assert(std::is_trivially_copyable_v<B> && alignof(B) == 1, "an IE body is a packed struct");
    static_assert(sizeof(B) >= 1 && sizeof(B) <= 65535, "an IE body is 1 to 65535 bytes");
}

inline uint8_t *VMP_IeBodyOf(BP_MSG_IE_S *pstIe)
{
    return pstIe == nullptr ? nullptr : reinterpret_cast<uint8_t *>(pstIe) + sizeof(BP_MSG_IE_S);
}

/* A single IE. */
template <class B>
struct VMP_IE_ONE : VMP_SLOT_ONE_S {
    using BODY = B;
    static constexpr uint8_t KIND = VMP_KIND_ONE;
    B *Body() const
    {
        VMP_CheckBody<B>();
        return reinterpret_cast<B *>(VMP_IeBodyOf(pstIe));
    }
};

/* An optional IE: Body() is nullptr while absent. */
template <class B>
struct VMP_IE_OPT : VMP_SLOT_OPT_S {
    using BODY = B;
    static constexpr uint8_t KIND = VMP_KIND_OPT;
    B *Body() const
    {
        VMP_CheckBody<B>();
        return reinterpret_cast<B *>(VMP_IeBodyOf(pstIe));
    }
};

/* A single IE of u16Len bytes, at most MAX (the handler sets u16Len before
 * encoding; a decoded one gives the length found, never more than MAX). */
template <unsigned MAX = 65535>
struct VMP_IE_VAR : VMP_SLOT_VAR_S {
    static_assert(MAX >= 1 && MAX <= 65535);
    static constexpr uint8_t KIND = VMP_KIND_VAR;
    static constexpr uint16_t MAX_LEN = MAX;
    uint8_t *Body() const { return VMP_IeBodyOf(pstIe); }
    uint16_t Len() const { return pstIe == nullptr ? 0 : u16Len; }
};

template <class C>
using VMP_SLOT_RUN_OF = std::conditional_t<
    std::is_same_v<C, uint8_t>, VMP_SLOT_RUN8_S,
    std::conditional_t<std::is_same_v<C, uint16_t>, VMP_SLOT_RUN16_S, VMP_SLOT_RUN32_S>>;

/* A run of IEs of one type lying back to back; entry i at the first IE +
 * i x (4 + sizeof(B)). C is the count's width (uint8_t, uint16_t or
 * uint32_t); K > 0 bounds the count (0: only the width bounds it). The
 * count field is u8Count, u16Count or u32Count by width. */
template <class B, class C = uint32_t, unsigned K = 0>
struct VMP_IE_RUN : VMP_SLOT_RUN_OF<C> {
    static_assert(std::is_same_v<C, uint8_t> || std::is_same_v<C, uint16_t> || std::is_same_v<C, uint32_t>,
                  "a run's count is 8, 16 or 32 bits wide");
    using BODY = B;
    using COUNT = C;
    static constexpr uint8_t KIND = VMP_KIND_RUN;
    static constexpr unsigned BOUND = K;

    uint32_t Count() const
    {
        if constexpr (sizeof(C) == 1)
            return this->u8Count;
        else if constexpr (sizeof(C) == 2)
            return this->u16Count;
        else
            return this->u32Count;
    }
    /* The count to encode (the encoder clamps it at K). */
    void SetCount(uint32_t u32Count)
    {
        if constexpr (sizeof(C) == 1)
            this->u8Count = static_cast<uint8_t>(u32Count);
        else if constexpr (sizeof(C) == 2)
            this->u16Count = static_cast<uint16_t>(u32Count);
        else
            this->u32Count = u32Count;
    }
    /* Header of entry i, nullptr past the count. */
    BP_MSG_IE_S *Ie(uint32_t i) const
    {
        if (this->pstFirst == nullptr || i >= Count())
            return nullptr;
        return reinterpret_cast<BP_MSG_IE_S *>(reinterpret_cast<uint8_t *>(this->pstFirst) +
                                               static_cast<size_t>(i) * (sizeof(BP_MSG_IE_S) + sizeof(B)));
    }
    /* Body of entry i, nullptr past the count. */
    B *At(uint32_t i) const
    {
        VMP_CheckBody<B>();
        return reinterpret_cast<B *>(VMP_IeBodyOf(Ie(i)));
    }
};

/* An IE that occurs N times, each occurrence the IE right after the one
 * before (the first found by type, or by position in a walk); the entries
 * may have other lengths than a run's would, so each keeps its address. */
template <class B, unsigned N>
struct VMP_IE_REP {
    static_assert(N >= 1 && N <= 255);
    using BODY = B;
    static constexpr uint8_t KIND = VMP_KIND_REP;
    static constexpr unsigned TIMES = N;
    BP_MSG_IE_S *apstIe[N];
    B *At(uint32_t i) const
    {
        VMP_CheckBody<B>();
        return i < N ? reinterpret_cast<B *>(VMP_IeBodyOf(apstIe[i])) : nullptr;
    }
};

/* ---- Declaring a message (header part) ----------------------------------
 * After the message's struct:
 *     VMP_MSG_DECL(VMP_CreateChangePortMsg, VMP_CHANGE_PORT_MSG_S);
 * declares the constructor (returning the message's struct) and ties the
 * struct to its descriptor. The definition is VMP_MSG_DEF (vmp_msg_def.h). */
#define VMP_MSG_DECL(Ctor, T)                                                  \
    extern const VMP_MSG_DESC_S Ctor##_stDesc;                                 \
    template <>                                                                \
    struct VMP_MSG_TRAITS<T> {                                                 \
        static const VMP_MSG_DESC_S *Desc() { return &Ctor##_stDesc; }         \
    };                                                                         \
    T *Ctor(uint32_t u32OwnerId, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)

/* ---- The registry of every declared codec ----------------------------- */

/* Descriptors in their fixed order (family by family, vmp_msg_all.h). */
uint32_t VMP_GetMsgDescNum();
const VMP_MSG_DESC_S *VMP_GetMsgDesc(uint32_t u32Index);
typedef void (*VMP_MSG_DESC_EACH_PF)(const VMP_MSG_DESC_S *pstDesc, void *pvArg);
void VMP_ForEachMsgDesc(VMP_MSG_DESC_EACH_PF pfnEach, void *pvArg);
/* By codec name ("bind_notify"); nullptr when unknown. */
const VMP_MSG_DESC_S *VMP_FindMsgDesc(const char *pszName);

#endif
