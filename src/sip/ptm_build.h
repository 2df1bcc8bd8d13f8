/*
 * SIP-level messages of both GB/T 28181 sides that need no MANSCDP encoder:
 * bodiless answers, the 401 challenge, the 200 OK of REGISTER and of a
 * keep-alive, a bare request, the in-call MediaStatus MESSAGE and the
 * Keepalive body.
 *
 * Every builder that returns a message allocates it with the tracked
 * allocator (owner PTM_MEM_OWNER); the caller sends it and frees it with
 * BP_MEM_FreeEx. Answers copy the header of the given message (handle,
 * control id, rid, cid, did, tid, requested and own type) with no fields.
 * Results: 0, 102 a missing argument, 104, or the code named per builder;
 * the out message is set only on success. Any thread.
 */
#ifndef NVR_SIP_PTM_BUILD_H
#define NVR_SIP_PTM_BUILD_H

#include <cstdint>

#include "src/sip/ptm_fields.h"

#define PTM_MEM_OWNER 0x30000u

/* Header copy and the status (48 bytes). */
uint32_t PTM_RspNoneBodySG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Status, SAI_MSG_HEAD_S **ppstOut);
/* 200 and Expires (60 bytes). */
uint32_t PTM_RspKeepaliveOKSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Expires, SAI_MSG_HEAD_S **ppstOut);
/* 200, Date "YYYY-MM-DDThh:mm:ss.mmm" (local time now) and Expires (132). */
uint32_t PTM_RspRegisterOKSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Expires, SAI_MSG_HEAD_S **ppstOut);
/* 401 with a copy of the first WWW-Authenticate field of pstMsg (540);
 * 70204 without one. */
uint32_t PTM_RspAuthSG2GB(const SAI_MSG_HEAD_S *pstMsg, SAI_MSG_HEAD_S **ppstOut);
/* The header with the given message type and no fields (36). */
uint32_t PTM_ReqSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32MsgType, SAI_MSG_HEAD_S **ppstOut);
/* Appends a whole From field (head and value) to a message of 16384
 * bytes: 0 or 70205. */
uint32_t PTM_FromGB2SG(const SAI_IE_S *pstFrom, SAI_MSG_HEAD_S *pstMsg);
/* Header copy and the MediaStatus body (SN 8, NotifyType 121, CRLF lines)
 * for the channel code of the message's IE_TYPE_DEV_CODE (8312 bytes). */
uint32_t PTM_CallMsgSG2GB(const SAI_MSG_HEAD_S *pstMsg, SAI_MSG_HEAD_S **ppstOut);

/* A whole body field (head and SAI_IE_BODY_S) holding the Keepalive
 * notify, lines ended by LF, the text within u32Cap characters. Nothing
 * happens without a code or a field. */
struct PTM_BODY_FIELD_S {
    SAI_IE_S stHead;
    SAI_IE_BODY_S stBody;
};
void PTM_KeepaliveXMLEncSG2GB(uint32_t u32SN, const char *pszCode, uint32_t u32Cap, PTM_BODY_FIELD_S *pstField);

#endif
