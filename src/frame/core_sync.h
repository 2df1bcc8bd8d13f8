/*
 * A request to another module, waited for: the one road every module takes
 * to ask another synchronously. The caller creates and encodes its codec
 * object and fills the bodies; CORE_SyncAsk looks the module up by name,
 * sets the head, sends and waits, and frees the request whatever happens.
 * The answer comes back to the caller as it came, so each call site keeps
 * its own reading of the status, its log texts and its codes.
 */
#ifndef NVR_FRAME_CORE_SYNC_H
#define NVR_FRAME_CORE_SYNC_H

#include <cstdint>

#include "platform/bp/bp_msg.h"
#include "src/vmp_msg/vmp_msg.h"

/* Where a request stopped (CORE_SyncAsk's *peStep). */
enum CORE_SYNC_STEP_E : uint32_t {
    CORE_SYNC_ANSWERED = 0, /* sent and answered: *ppstRsp is the caller's */
    CORE_SYNC_NO_MODULE,    /* no module of that name: the platform's code */
    CORE_SYNC_NOT_SENT,     /* not sent, or no answer within the wait */
};

struct CORE_SYNC_REQ_S {
    uint32_t hMod;          /* the asking module's platform handle */
    uint32_t u32SrcModId;   /* its module id, written into the head */
    const char *pszDst;     /* the module asked, by name */
    uint16_t u16Command;
    uint32_t (*pfnSeq)();   /* the asking module's counter, read once the module is found */
    uint32_t u32WaitSec;
    bool bBareSeq = false;  /* the counter goes into the head as it is, without the module bits */
};

/* 0 with *ppstRsp the caller's answer (free it with BP_FreeMsgData);
 * otherwise the platform's code, *ppstRsp nullptr and *peStep (when given)
 * the step that failed. pstObj->pstReqMsg is freed and set to nullptr in
 * every case. */
uint32_t CORE_SyncAsk(const CORE_SYNC_REQ_S &stReq, VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S **ppstRsp,
                      CORE_SYNC_STEP_E *peStep = nullptr);

/* A request received from elsewhere passed on as it stands: a copy of it,
 * addressed from u32SrcModId to u32DstId, sent from hMod and waited for.
 * The copy is freed whatever happens; pstReq stays the caller's. 0 with
 * *ppstRsp the caller's answer, otherwise the platform's code and *ppstRsp
 * nullptr. */
uint32_t CORE_SyncPassOn(uint32_t hMod, uint32_t u32SrcModId, uint32_t u32DstId, const BP_MSG_HEAD_S *pstReq,
                         uint32_t u32WaitSec, BP_MSG_HEAD_S **ppstRsp);

/* Reads an answer into the request's codec object; the answer stays the
 * caller's. The decoder's code. */
uint32_t CORE_SyncDecode(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S *pstRsp);

#endif
