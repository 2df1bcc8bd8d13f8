/*
 * The SIP adapter: independent SIP stacks, each one UDP port, one receive
 * thread and one owner. Received SIP reaches the owner as an SAI message
 * (sadpt_sai.h) through its callback, on the stack's receive thread; owners
 * send by handing an SAI message to SA_SipMsgSend from any thread.
 */
#ifndef NVR_SIP_SADPT_MAIN_H
#define NVR_SIP_SADPT_MAIN_H

#include <cstdint>

#include "src/sip/sadpt_sai.h"

#define SA_ERR_INIT 70001u
#define SA_ERR_LISTEN 70002u
#define SA_ERR_NO_HANDLE 70003u
#define SA_ERR_STACK_NOT_EXIST 70004u
#define SA_ERR_OSIP_INIT 70005u
#define SA_ERR_STACK_CALL 70006u
#define SA_ERR_SIP_TO_SAI 70007u
#define SA_ERR_SIP_FIELD 70008u
#define SA_ERR_REG_REMOVE 70009u
#define SA_ERR_SUB_REMOVE 70010u

#define SA_TRANS_UDP 1u
#define SA_TRANS_TCP 2u

/* Who a stack lets take a place in its tables (the rules are told in
 * sadpt_ua.h): pszMethods, the methods the owner takes outside a dialog;
 * pfnKnown, whether a datagram's source is a known peer (every datagram,
 * receive thread, cheap; nullptr: every source); pfnKnownList, those
 * peers' addresses (host order; at most u32Max; their count) for the
 * kernel's filter while strangers flood the port; pfnAdmit, what becomes of
 * a new request of any other source, given as an SAI message of its type
 * (SA_ADMIT_*, and the status of a refusal, 403 unless set). */
enum SA_ADMIT_E : uint32_t { SA_ADMIT_PEER = 0, SA_ADMIT_GUEST = 1, SA_ADMIT_REFUSE = 2, SA_ADMIT_DROP = 3 };
struct SA_GATE_S {
    const char *pszMethods;
    bool (*pfnKnown)(uint32_t u32Ip, uint16_t u16Port);
    uint32_t (*pfnKnownList)(uint32_t *pu32Ips, uint32_t u32Max);
    uint32_t (*pfnAdmit)(const SAI_MSG_HEAD_S *pstReq, uint16_t *pu16Status);
};
/* What a stack's gate kept out since the stack opened. */
struct SA_GATE_STATS_S {
    uint64_t u64Unread;  /* datagrams of strangers dropped unread */
    uint64_t u64Refused; /* requests answered at once without a transaction */
    uint64_t u64Silent;  /* requests dropped after they were read */
    uint32_t u32Guests;  /* guests' server transactions now */
    uint32_t u32Sources; /* strangers in the budget table now */
    uint32_t u32Filter;  /* 1 while the kernel's filter thins strangers out */
    uint32_t u32Floods;  /* times it was put on */
};

/* The owner callback: the message is read-only and reused as soon as the
 * callback returns; an owner that needs it later copies it. Runs on the
 * stack's receive thread with no adapter lock held; it may send. */
typedef void (*SA_SAI_PROC_PF)(const SAI_MSG_HEAD_S *pstMsg);

/* Creates and starts a stack on the port (UDP only: TCP answers 102),
 * with the owner's gate (copied; nullptr: none). 0 and the handle in
 * *pu16SipHandle; 102; 104; 70001; 70002 (port taken; nothing is left
 * behind); 70003. */
uint32_t SA_Init(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                 uint16_t *pu16SipHandle, const SA_GATE_S *pstGate = nullptr);
/* Replaces the stack named by *pu16SipHandle (if any) with a new one. A
 * port the platform reports in use gives 70002 and keeps the old stack. */
uint32_t SA_ReInit(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                   uint16_t *pu16SipHandle, const SA_GATE_S *pstGate = nullptr);
/* Stops the stack and frees its port. Sends already under way on it end
 * first; later ones find no stack (70004). Not from the stack's own
 * receive thread. 0 or 70004. */
uint32_t SA_Close(uint16_t usHandle);
/* The gate's counts of a stack: 0 or 70004. */
uint32_t SA_GateStats(uint16_t usHandle, SA_GATE_STATS_S *pstStats);
/* Via and Contact carry the local address that routes to u32Ip (host
 * order). 0; 70004; 100. */
uint32_t SA_SetGateway(uint16_t usHandle, uint32_t u32Ip);
/* Sends one SAI message on the stack of its usHandle; may write rid (after
 * REGISTER), cid (after INVITE) or did (after SUBSCRIBE) back into it. */
uint32_t SA_SipMsgSend(SAI_MSG_HEAD_S *pstMsg);
/* "sip-stack-list": prints through the module's maintenance output. */
void SA_MT_ShowSipStackList(uint32_t hMod, const void *pParams);
/* Registers "sip-stack-list" on the module that owns a stack (its
 * maintenance output prints the list). 0, or BP_MT_RegMtCmd's error. */
uint32_t SA_MT_RegCmds(uint32_t hMod);

/* Tests: the listening port, the server-transaction and dialog counts of a
 * stack; false for no stack. */
bool SA_StackInfo(uint16_t usHandle, uint16_t *pu16Port, uint32_t *pu32ServerTrans, uint32_t *pu32Dialogs);
/* Tests: how many stacks exist. */
uint32_t SA_StackCount();

#endif
