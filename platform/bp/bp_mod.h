/*
 * Modules and delivery.
 *
 * Every module has one dispatcher context: its messages, event callbacks,
 * timer callbacks, handed-over sockets and maintenance commands run there one
 * at a time, in arrival order. A module may therefore keep its tables without
 * locks as long as only that context touches them.
 */
#ifndef NVR_PLATFORM_BP_MOD_H
#define NVR_PLATFORM_BP_MOD_H

#include <cstddef>
#include <functional>

#include "platform/bp/bp_msg.h"

/* The block a module passes to BP_ModInit. */
struct CORE_MOD_INFO_S {
    char szModName[32]; /* NUL in the last byte */
    uint32_t u32Attr;   /* 1 for every module, 0 for the pseudo module "core_ready" */
    uint32_t u32Mask;   /* per-module mask word */
    void *pvExt;        /* with mask bit 0x10: the picture-callback block */
};

/* Picture callback. A module whose BP_ModInit mask has bit 0x10 and whose
 * pvExt points at a BP_GRAB_CB_S receives every picture the driver takes
 * for a grab whose capture-kind mask shares a bit with u32Kind (the kind
 * bits only that module's grabs carry). It is called on a platform thread
 * (the driver's), once per picture, with no platform lock held; the record
 * and the data are valid during the call only. The record is the natural
 * 64-bit form of the board's 20-byte one (there the data pointer is a
 * 32-bit word at offset 12 and the length follows at 16). */
struct __attribute__((packed)) BP_GRAB_RESULT_S {
    uint32_t u32TaskId;     /*  0 driver grab task id */
    uint32_t u32ChlNo;      /*  4 channel number from 1 */
    uint32_t u32Time;       /*  8 UTC seconds the picture was taken */
    uint32_t u32Pad;        /* 12 */
    const uint8_t *pu8Data; /* 16 JPEG */
    uint32_t u32Len;        /* 24 bytes */
    uint32_t u32Pad2;       /* 28 */
};
static_assert(sizeof(BP_GRAB_RESULT_S) == 32);
static_assert(offsetof(BP_GRAB_RESULT_S, pu8Data) == 16 && offsetof(BP_GRAB_RESULT_S, u32Len) == 24);
typedef uint32_t (*BP_GRAB_CB_PF)(const BP_GRAB_RESULT_S *pstResult);
/* The block {kind, callback, 0}; copied by BP_ModInit. */
struct __attribute__((packed)) BP_GRAB_CB_S {
    uint32_t u32Kind;          /*  0 capture-kind bits (0x10 e-mail, 0x400 guard agent) */
    uint32_t u32Pad;           /*  4 */
    BP_GRAB_CB_PF pfnCallback; /*  8 */
    uint32_t u32Res;           /* 16 0 */
    uint32_t u32Pad2;          /* 20 */
};
static_assert(sizeof(BP_GRAB_CB_S) == 24);
#define BP_MOD_MASK_GRAB 0x10u

/* Message handler: the message belongs to the platform (do not free it); it
 * has no spare room for more IEs (BP_CopyVmpMsg gives a copy that has). */
typedef uint32_t (*BP_MSG_PROC_PF)(BP_MSG_HEAD_S *pstMsg, void *pArg);

/* Creates the module and its dispatcher context. Names are unique; the
 * handle is non-zero. 102 on a duplicate or empty name. */
uint32_t BP_ModInit(const CORE_MOD_INFO_S *pstInfo, uint32_t *phMod);
/* Id of the module of that name (any module, not only the caller's).
 * Cheap and thread-safe; ids are non-zero. 103 for an unknown name. */
uint32_t BP_GetModuleID(uint32_t hMod, const char *pszName, uint32_t *pu32ModId);
uint32_t BP_RegMsgProc(uint32_t hMod, BP_MSG_PROC_PF pfnProc, void *pArg);
uint32_t BP_ModStart(uint32_t hMod);
/* Stops the dispatcher (after the running callback), drops its timers,
 * events and queued messages, and frees the name. */
uint32_t BP_ModDeInit(uint32_t hMod);
/* Module id of a handle, 0 when unknown. */
uint32_t BP_ModIdOfHandle(uint32_t hMod);
/* True when the calling thread is the dispatcher of hMod. */
bool BP_ModInContext(uint32_t hMod);
/* Name of a module by handle: 0, 102 for an unknown handle, 101 on none
 * (the name is cut to fit ulSize, NUL-terminated). */
uint32_t BP_ModGetName(uint32_t hMod, char *pszBuf, size_t ulSize);
/* Calls pfnEach for every live module, in id order (maintenance). Called
 * without the registry lock held: pfnEach may call any BP_Mod function. */
typedef void (*BP_MOD_EACH_PF)(uint32_t hMod, uint32_t u32ModId, const char *pszName, void *pArg);
void BP_ModForEach(BP_MOD_EACH_PF pfnEach, void *pArg);
/* Items waiting in the module's dispatcher queue (the running one not
 * counted); 0 for an unknown handle. Tests and maintenance. */
uint32_t BP_ModQueueDepth(uint32_t hMod);

/* Copies the message and queues the copy for the destination; never runs
 * the receiver inline. The copy gets u32SrcModId = caller's id and
 * u32DstModId = u32DstId. The caller keeps (and frees) pstMsg.
 * 103 for an unknown destination. */
uint32_t BP_SendAsyncMsg(uint32_t hMod, uint32_t u32DstId, BP_MSG_HEAD_S *pstMsg);
/* Sends like BP_SendAsyncMsg and blocks the calling thread until the answer
 * with the same sender and sequence number comes, or u32TimeoutSec of
 * platform time pass (114; an answer that comes later is dropped).
 * *ppstRsp is the caller's to free. Sending to oneself is refused (115);
 * so is a second wait on a (sender, sequence number) already waited on.
 * A time-out of 0 is refused (102): there is no wait without limit.
 * Called from a dispatcher, it holds that module's queue until it returns. */
uint32_t BP_SendSyncMsg(uint32_t hMod, uint32_t u32DstId, BP_MSG_HEAD_S *pstReq, uint32_t u32TimeoutSec,
                        BP_MSG_HEAD_S **ppstRsp);
/* Delivers a response (header copied from the request: u32SrcModId is the
 * requester) to the synchronous caller waiting for it, else to the
 * requester's handler. The header is delivered as it is. The caller keeps
 * (and frees) pstRsp. 114 when it answers a synchronous request whose
 * caller already gave up (the answer is dropped); 103 when the requester
 * is unknown. */
uint32_t BP_SendRespMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp);

/* Events: data is copied; delivered asynchronously in each subscriber's
 * context to every registration whose major matches and whose minor mask
 * has a bit of the event's minor. */
struct BP_EVENT_S {
    uint32_t u32Major;
    uint32_t u32Minor;
    uint32_t u32DataLen;
    void *pData;
};
typedef void (*BP_EVENT_PROC_PF)(const BP_EVENT_S *pstEvent, void *pArg);
struct BP_EVENT_REG_S {
    uint32_t u32Major;
    uint32_t u32MinorMask;
    BP_EVENT_PROC_PF pfnProc;
    void *pArg;
};
uint32_t BP_RegEvent(uint32_t hMod, const BP_EVENT_REG_S *pstReg);
uint32_t BP_SendEvent(uint32_t hMod, const BP_EVENT_S *pstEvent);

/* Timers run on the platform clock; callbacks run in the owner's context. */
enum BP_TMR_TYPE_E : uint32_t { BP_TMR_ONESHOT = 0, BP_TMR_PERIODIC = 1 };
typedef void (*BP_TMR_PROC_PF)(uint32_t u32TimerId, void *pArg);
struct BP_TMR_S {
    uint32_t u32Type;    /* BP_TMR_TYPE_E */
    uint32_t u32Expire;  /* interval in ms */
    BP_TMR_PROC_PF pfnProc;
    void *pArg;
    uint32_t u32TimerId; /* out of RegTimerProc; in for ModifyTimerExpr */
};
/* Ids are non-zero and not reused soon. */
uint32_t BP_TMR_RegTimerProc(uint32_t hMod, BP_TMR_S *pstTmr);
/* Re-arms pstTmr->u32TimerId with the block's kind, interval and callback;
 * the full interval starts again. 108 when the id is unknown (a spent
 * one-shot included). */
uint32_t BP_TMR_ModifyTimerExpr(uint32_t hMod, BP_TMR_S *pstTmr);
/* Harmless on a spent one-shot or an unknown id. Once it returns, the
 * callback does not run again (when called from another thread while the
 * callback runs, it waits for the callback to end). */
uint32_t BP_TMR_Unregist(uint32_t hMod, uint32_t u32TimerId);

/* Driver side of the picture callback: hands one picture of a grab of
 * capture kind u64Kind to every module whose block takes one of its bits.
 * Returns the number of callbacks called. */
uint32_t BP_GrabDeliver(uint64_t u64Kind, const BP_GRAB_RESULT_S *pstResult);
/* True when some module takes pictures of that capture kind. */
bool BP_GrabWanted(uint64_t u64Kind);

/* Runs fn in the module's dispatcher context (asynchronously); used by the
 * platform's own services (socket hand-over, maintenance commands) and by
 * tests. */
uint32_t BP_ModPost(uint32_t hMod, void (*pfn)(void *), void *pArg);
/* The same for a task that owns what it uses: a task the module drops
 * unrun (it stopped first) is destroyed, and what it holds with it. */
uint32_t BP_ModPostTask(uint32_t hMod, std::function<void()> fnTask);

/* Tests: tear down every module, timer and event registration. */
void BP_ModResetAll();

#endif
