/*
 * Request forwarding to remote devices (module "fwd").
 *
 * A requester (another process of the platform, addressing the module by
 * name) sends any VMP request to "fwd" with IE 855 naming a remote device.
 * "fwd" queues a copy (at most FWD_MAX_REQ_NUM), its request thread sends
 * one queued request per FWD_POLL_MS over a forwarding connection of its
 * own (BP_TUCL_*) with a forwarding sequence number, its receive thread
 * collects the device's answer, a complete VMP message framed like a
 * client's, and the answer goes back to the requester under the requester's
 * own header (command, sequence number) with the device's type, status and
 * body. No complete answer within the time-out (FWD_DEFAULT_TIMEOUT_MS
 * unless changed with the maintenance command "fwd-timeout") gives the
 * requester u8Type 3 and status 114.
 *
 * Contexts: the module's dispatcher (requests in, time-outs, maintenance
 * commands), the request thread, and the receive thread (answer data comes
 * to FWD_ProcRecvDataPfn inside its BP_TUCL_HandleMsg calls). The queue
 * lock guards the request queue; the entry lock guards the entry list, the
 * group id, the sequence counter and the time-out. The two are never held
 * together, and neither is held while a platform timer is unregistered
 * (the time-out callback takes the entry lock).
 */
#ifndef NVR_FRAME_FWD_CTRL_FUNC_H
#define NVR_FRAME_FWD_CTRL_FUNC_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "src/frame/core_frame.h"
#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg_fwd.h"

#define FWD_MOD_MASK 15u
#define FWD_ABILITY 18u
#define FWD_MAX_REQ_NUM 129u            /* requests waiting to be sent */
#define FWD_DEFAULT_TIMEOUT_MS 20000u   /* answer time-out */
#define FWD_SEQ_START 1000u             /* forwarding sequence numbers start after this */
#define FWD_POLL_MS 100u                /* pace of both threads, platform time */
#define FWD_HANDLE_MAX_READS 100u       /* first argument of BP_TUCL_HandleMsg */

/* Result codes of the module beyond the shared ones. */
#define FWD_E_DECODE 50101u  /* the request could not be decoded */
#define FWD_E_FORWARD 50721u /* the request could not be forwarded */

/* A queued request (queue lock). */
struct FWD_REQ_MSG_NODE_S {
    FWD_REQ_MSG_NODE_S *pstNext;
    FWD_REQ_MSG_NODE_S *pstPrev;
    BP_MSG_HEAD_S *pstMsg; /* the module's own copy of the request */
    FWD_BASIC_INFO_S stFwdInfo;
};

enum FWD_ENTRY_STATUS_E : uint32_t {
    FWD_ENTRY_WAITING = 1,
    FWD_ENTRY_RELAY_FAILED = 2, /* the answer came but could not be relayed */
};

/* A request sent, its answer awaited (entry lock). */
struct FWD_ENTRY_NODE_S {
    FWD_ENTRY_NODE_S *pstNext;
    FWD_ENTRY_NODE_S *pstPrev;
    uint32_t u32Status;      /* FWD_ENTRY_STATUS_E */
    uint32_t u32CtrlBlockID; /* the forwarding connection */
    uint32_t u32FwdSeqnum;   /* sequence number in the forwarded header */
    uint32_t u32SrcModId;    /* the requester */
    uint32_t u32TimerID;     /* answer time-out; 0 once stopped */
    BP_MSG_HEAD_S *pstRspMsg; /* response prepared from the request: its header answers */
    uint8_t *pcSocketRspBuf; /* the answer (allocated once its header is whole) */
    uint32_t u32TotalRspLen; /* 36 + the answer's content length; 0 until the header is whole */
    uint32_t u32RecvdRspLen; /* bytes received so far (header included) */
    CORE_FRAME_HEAD_S stHead; /* the answer's header while it is incomplete */
};

struct FWD_MODULE_S {
    CORE_MOD_S stMod;

    std::mutex mtxEntry;
    FWD_ENTRY_NODE_S stEntryHead;
    uint32_t u32EntryNum;
    uint32_t u32CBGrpID;     /* group of the forwarding connections; 0 while no entry exists */
    uint32_t u32TimeOutMs;
    uint32_t u32MsgSeqnum;

    std::mutex mtxReq;
    FWD_REQ_MSG_NODE_S stReqHead;
    uint32_t u32ReqNum;

    /* Threads: stop flag (tests) and how many still run. */
    std::mutex mtxThr;
    std::condition_variable cvThr;
    uint32_t bStop;
    uint32_t u32Threads;
};

/* Empties both lists and starts the request and receive threads. 0, or the
 * first failure's code (nothing left running). */
uint32_t FWD_Init(FWD_MODULE_S *pstFwd);
/* Handler of every request that reaches "fwd" (module dispatcher):
 * queues it, or answers it at once with u8Type 3 and the error (50101
 * undecodable, 104 queue full or no memory). pvModule is the module. */
uint32_t FWD_ProcForwardInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Data callback of the forwarding connections (receive thread). */
uint32_t FWD_ProcRecvDataPfn(uint8_t *pu8Data, uint32_t u32Len, BP_TUCL_CB_S *pstCb);
/* The answer time-out (module dispatcher); pArg is the module. */
void FWD_ProcRspMsgTimeout(uint32_t u32TimerId, void *pArg);

/* Maintenance commands (module dispatcher). */
void FWD_Mt_DispEntryList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void FWD_Mt_DispReqMsgList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void FWD_Mt_SetTimeOut(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* The module object once created; nullptr before. Any thread. */
FWD_MODULE_S *FWD_GetModule();
/* Called by the module's init: the module the callbacks serve. */
void FWD_SetModule(FWD_MODULE_S *pstFwd);

/* ---- Tests and maintenance --------------------------------------------- */

struct FWD_STATS_S {
    uint32_t u32ReqNum;    /* requests queued */
    uint32_t u32EntryNum;  /* requests sent, answer awaited */
    uint32_t u32CBGrpID;
    uint32_t u32TimeOutMs;
    uint32_t u32MsgSeqnum; /* the counter: the last number taken */
};
/* 0, or 103 when no module was created. Any thread. */
uint32_t FWD_GetStats(FWD_STATS_S *pstStats);
/* Tests: puts the sequence counter at a value (entry lock). 0 or 103. */
uint32_t FWD_SetSeqCounter(uint32_t u32Seq);
/* Tests: the product never stops "fwd". Leaves the platform, stops both
 * threads, closes every forwarding connection, frees every queued request
 * and entry and the object itself. Any thread but the module's own. */
void FWD_Destroy(CORE_MOD_S *pstMod);

#endif
