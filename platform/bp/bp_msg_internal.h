/*
 * Message helpers shared by the delivery layer only.
 */
#ifndef NVR_PLATFORM_BP_MSG_INTERNAL_H
#define NVR_PLATFORM_BP_MSG_INTERNAL_H

#include "platform/bp/bp_msg.h"

/* Copy whose capacity is exactly the valid length of pstSrc: what the
 * platform queues for a receiver (nothing is added to a delivered message,
 * so the copy need not reserve room). 0, 101, 102 (not a platform message)
 * or 104. */
uint32_t BP_MsgCopyExact(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, BP_MSG_HEAD_S **ppstDst);

/* True when pstMsg carries the bookkeeping of a live message of this layer. */
bool BP_MsgIsOurs(const BP_MSG_HEAD_S *pstMsg);

#endif
