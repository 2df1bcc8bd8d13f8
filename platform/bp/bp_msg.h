/*
 * Platform messages: a 36-byte header followed by information elements
 * (IEs) back to back. A message handed out by this layer is one contiguous
 * buffer that starts with the header; its capacity is fixed when it is made,
 * so an IE address stays valid while more IEs are added.
 *
 * Ownership: whoever creates a message frees it with BP_FreeMsgData; a
 * message delivered to a module's handler belongs to the platform.
 *
 * Every function below but BP_MsgContentLen takes only messages made by this
 * layer: bookkeeping in front of the header (capacity, owner, a magic) bounds
 * every walk by the buffer that is really there and turns a foreign or freed
 * pointer into 102 instead of a wild read.
 */
#ifndef NVR_PLATFORM_BP_MSG_H
#define NVR_PLATFORM_BP_MSG_H

#include "platform/bp/bp_types.h"

#define BP_MSG_FLAG 0xBCBC
#define BP_MSG_VERSION 0x02
#define BP_MSG_HEAD_LEN 36u
/* Capacity of a message made by BP_AllocMsgData (header included). */
#define BP_MSG_DEFAULT_CAP (256u * 1024u)

enum BP_MSG_TYPE_E : uint8_t {
    BP_MSG_TYPE_REQ = 0,
    BP_MSG_TYPE_NOTIFY = 1,
    BP_MSG_TYPE_RSP_OK = 2,
    BP_MSG_TYPE_RSP_FAIL = 3,
};

/* Little-endian on the wire except u32ContentLength when u8ByteOrder != 0. */
struct __attribute__((packed)) BP_MSG_HEAD_S {
    uint16_t u16MessageFlag;   /*  0 0xBCBC */
    uint8_t u8Version;         /*  2 low nibble 2 */
    uint8_t u8Type;            /*  3 BP_MSG_TYPE_E */
    uint16_t u16Command;       /*  4 */
    uint16_t u16Status;        /*  6 */
    uint32_t u32SeqNum;        /*  8 */
    uint32_t u32SrcModId;      /* 12 */
    uint32_t u32DstModId;      /* 16 */
    uint32_t u32SrcModHandle;  /* 20 */
    uint32_t u32LoginID;       /* 24 */
    uint32_t u32ContentLength; /* 28 bytes after the header */
    uint8_t u8ByteOrder;       /* 32 non-zero: u32ContentLength big-endian */
    uint8_t au8Reserved[3];    /* 33 */
};
static_assert(sizeof(BP_MSG_HEAD_S) == 36);

/* IE header; the body follows it. */
struct __attribute__((packed)) BP_MSG_IE_S {
    uint16_t u16Type;
    uint16_t u16Len; /* body length in bytes */
};
static_assert(sizeof(BP_MSG_IE_S) == 4);

inline void *BP_IeBody(BP_MSG_IE_S *pstIe) { return reinterpret_cast<uint8_t *>(pstIe) + sizeof(BP_MSG_IE_S); }

/* u32ContentLength read by u8ByteOrder. */
uint32_t BP_MsgContentLen(const BP_MSG_HEAD_S *pstMsg);
/* Bytes of the message that are really there: min(36 + content length,
 * buffer); 0 for a pointer this layer did not make. */
uint32_t BP_MsgValidLen(const BP_MSG_HEAD_S *pstMsg);

/* An empty message: header with flag 0xBCBC and version 2, no IE. */
uint32_t BP_AllocMsgData(uint32_t u32Owner, BP_MSG_HEAD_S **ppstMsg);
/* A zeroed buffer of u32TotalLen bytes (>= 36) for a message that is copied
 * in whole (a client message): content length is set to u32TotalLen - 36. */
uint32_t BP_CreateLengthMsg(uint32_t u32Owner, uint32_t u32TotalLen, BP_MSG_HEAD_S **ppstMsg);
/* A response: header copied from the request, content length 0, byte
 * order 0, no IE. */
uint32_t BP_CreateRespMsg(const BP_MSG_HEAD_S *pstReq, BP_MSG_HEAD_S **ppstRsp);
/* A whole copy (header and valid body) with room to add IEs like any
 * message made here; a content length that claimed more than was there is
 * cut to what was copied. */
uint32_t BP_CopyVmpMsg(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, BP_MSG_HEAD_S **ppstDst);
/* Frees a message made by this layer; nullptr is ignored. */
void BP_FreeMsgData(BP_MSG_HEAD_S *pstMsg);

/* Reserve one IE at the end (body zero-filled) and count it in
 * u32ContentLength, which is written in the byte order u8ByteOrder announces
 * (a message that came big-endian stays consistent). 104 when the message
 * has no room, 101 on none, 102 when the header already claims more than
 * the buffer holds. */
uint32_t BP_AddMsgIEOne(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, uint16_t u16Len, BP_MSG_IE_S **ppstIe);
/* Reserve u32Count IEs back to back; count 0 adds nothing and gives nullptr. */
uint32_t BP_AddMsgIEMulti(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, uint16_t u16Len, uint32_t u32Count,
                          BP_MSG_IE_S **ppstFirst);
/* First IE of that type: 0, 108 when absent, 102 when the IEs are malformed
 * before one is found. Never reads outside the message. */
uint32_t BP_FindMsgIE(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, BP_MSG_IE_S **ppstIe);
/* First IE of that type and the length of the back-to-back run of that type
 * starting there (every IE of the run lies whole inside the message).
 * 102 when there is none. */
uint32_t BP_QueryMsgIENum(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, BP_MSG_IE_S **ppstFirst,
                          uint16_t *pu16Num);
/* Walk: pstCur nullptr gives the first IE. 0 with *ppstNext set; 108 at the
 * end of the message; 102 when pstCur is not an IE of this message or the
 * next IE does not lie whole inside it. */
uint32_t BP_GetNextMsgIE(BP_MSG_HEAD_S *pstMsg, BP_MSG_IE_S *pstCur, BP_MSG_IE_S **ppstNext);

#endif
