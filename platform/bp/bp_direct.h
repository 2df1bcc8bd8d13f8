/*
 * Responses taken on the responder's thread: a requester that answers its
 * own clients from them (the client gateway) saves the wake-up of its
 * dispatcher for each one.
 */
#ifndef NVR_PLATFORM_BP_BP_DIRECT_H
#define NVR_PLATFORM_BP_BP_DIRECT_H

#include "platform/bp/bp_mod.h"

/* A requester may take responses on the responder's thread, saving the
 * wake-up of its dispatcher: BP_SendRespMsg offers a response (a copy, the
 * platform's to free) to pfnDirect when no synchronous caller waits for it,
 * the requester's queue is empty and its dispatcher idle. pfnDirect
 * returns true when it took the response, false to have it queued as
 * usual. It runs under whatever locks the responder holds, so it must
 * never wait for a lock another module may hold while it waits for one of
 * the responder's: try-locks only where such an order exists. nullptr
 * turns it off. 102 for an unknown handle. */
typedef bool (*BP_DIRECT_RESP_PF)(BP_MSG_HEAD_S *pstRsp, void *pArg);
uint32_t BP_RegDirectRespProc(uint32_t hMod, BP_DIRECT_RESP_PF pfnDirect, void *pArg);

#endif
