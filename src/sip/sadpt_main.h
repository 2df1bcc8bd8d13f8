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

/* The owner callback: the message is read-only and reused as soon as the
 * callback returns; an owner that needs it later copies it. Runs on the
 * stack's receive thread with no adapter lock held; it may send. */
typedef void (*SA_SAI_PROC_PF)(const SAI_MSG_HEAD_S *pstMsg);

/* Creates and starts a stack on the port (UDP only: TCP answers 102).
 * 0 and the handle in *pu16SipHandle; 102; 104; 70001; 70002 (port taken;
 * nothing is left behind); 70003. */
uint32_t SA_Init(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                 uint16_t *pu16SipHandle);
/* Replaces the stack named by *pu16SipHandle (if any) with a new one. A
 * port the platform reports in use gives 70002 and keeps the old stack.
 * The owner must not send on the stack while it restarts it. */
uint32_t SA_ReInit(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                   uint16_t *pu16SipHandle);
/* Stops the stack and frees its port: its owner is going away (no stack
 * call may be running for it). 0 or 70004. */
uint32_t SA_Close(uint16_t usHandle);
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
