/*
 * The SIP adapter's user-agent layer: one UDP socket, libosip2's four
 * transaction machines (ICT, IST, NICT, NIST) and our dialogs, registrations
 * and ids per stack. It answers on its own only what the transaction layer
 * owns: 100 Trying to an INVITE, 200 to BYE and CANCEL (with 487 to the
 * cancelled INVITE), 481 to in-dialog requests of no dialog, 413 to an
 * oversized body and 503 when the stack's tables are full. Everything else
 * is an event for the owner, who answers through the transaction id.
 *
 * Ids (rid, cid, did, tid) are small positive integers from our own
 * tables; 0 and negative values are never handed out.
 *
 * Threads: one thread calls UA_WaitEvent (the stack's receive thread); any
 * thread may build and send between UA_Lock and UA_Unlock. Every UA_ call
 * except UA_WaitEvent, UA_Open and UA_Close expects the lock held.
 * Timers run on the platform clock (libosip2's time source is ours).
 */
#ifndef NVR_SIP_SADPT_UA_H
#define NVR_SIP_SADPT_UA_H

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include <cstdarg>

#include <cstddef>
#include <cstdint>

#include "src/sip/sadpt_main.h"

/* Event numbers: the owner-facing numbering of the SIP stack events. */
enum SA_UA_EVENT_E : int {
    UA_EVT_REGISTRATION_SUCCESS = 0,
    UA_EVT_REGISTRATION_FAILURE = 1,
    UA_EVT_CALL_INVITE = 2,
    UA_EVT_CALL_REINVITE = 3,
    UA_EVT_CALL_NOANSWER = 4,
    UA_EVT_CALL_PROCEEDING = 5,
    UA_EVT_CALL_RINGING = 6,
    UA_EVT_CALL_ANSWERED = 7,
    UA_EVT_CALL_REDIRECTED = 8,
    UA_EVT_CALL_REQUESTFAILURE = 9,
    UA_EVT_CALL_SERVERFAILURE = 10,
    UA_EVT_CALL_GLOBALFAILURE = 11,
    UA_EVT_CALL_ACK = 12,
    UA_EVT_CALL_CANCELLED = 13,
    UA_EVT_CALL_MESSAGE_NEW = 14,
    UA_EVT_CALL_MESSAGE_PROCEEDING = 15,
    UA_EVT_CALL_MESSAGE_ANSWERED = 16,
    UA_EVT_CALL_MESSAGE_REQUESTFAILURE = 18,
    UA_EVT_CALL_CLOSED = 21,
    UA_EVT_CALL_RELEASED = 22,
    UA_EVT_MESSAGE_NEW = 23,
    UA_EVT_MESSAGE_PROCEEDING = 24,
    UA_EVT_MESSAGE_ANSWERED = 25,
    UA_EVT_MESSAGE_REQUESTFAILURE = 27,
    UA_EVT_SUBSCRIPTION_NOANSWER = 30,
    UA_EVT_SUBSCRIPTION_PROCEEDING = 31,
    UA_EVT_SUBSCRIPTION_ANSWERED = 32,
    UA_EVT_SUBSCRIPTION_REQUESTFAILURE = 34,
    UA_EVT_SUBSCRIPTION_NOTIFY = 37,
    UA_EVT_IN_SUBSCRIPTION_NEW = 38,
    UA_EVT_NOTIFICATION_NOANSWER = 39,
    UA_EVT_NOTIFICATION_PROCEEDING = 40,
    UA_EVT_NOTIFICATION_ANSWERED = 41,
    UA_EVT_NOTIFICATION_REQUESTFAILURE = 43,
};

/* One event. The messages are owned by the event (UA_EventFree). */
struct SA_UA_EVENT_S {
    int s32Type;
    int rid, cid, did, tid;
    uint32_t u32CtlId;          /* of our request that this answers */
    osip_message_t *pstRequest; /* the request (received, or ours) */
    osip_message_t *pstResponse; /* the answer, if any */
    osip_message_t *pstAck;     /* event 12 */
    uint32_t u32SrcIp;          /* datagram source, host order; 0 for none */
    uint16_t u16SrcPort;
};

struct SA_UA_S;

/* Bounds of one stack's tables. */
struct SA_UA_LIMITS_S {
    uint32_t u32MaxServerTrans; /* server transactions, those kept for retransmissions included */
    uint32_t u32MaxDialogs;
};

/* Who a stack lets take a place in its tables. Without a gate every
 * source counts as a peer, as before any owner asked for one.
 *
 * A source is a known peer (the platform, a registered camera) when
 * pfnKnown says so; it is asked for every datagram before the datagram is
 * read, on the receive thread, and must be cheap. Datagrams of other
 * sources are read only within a small budget per source and for all of
 * them together; beyond it they are dropped unread. A new request of such
 * a source (outside any transaction or dialog of the stack) is put to
 * pfnAdmit before it takes a transaction: UA_ADMIT_PEER as a known peer's,
 * UA_ADMIT_GUEST within a small number of places per source and half the
 * table for all guests, UA_ADMIT_REFUSE answered at once with *pu16Status
 * (within an answer budget per source) and UA_ADMIT_DROP not at all.
 * While strangers send more than the stack could read (a flood), a filter
 * in the kernel lets through every datagram of the addresses pfnKnownList
 * names (host order; refreshed each second) and only one in 256 of the
 * rest, so a flood from elsewhere never fills the socket the peers' datagrams
 * wait in; it is lifted once the flood has been over for 5 s.
 * pszMethods lists the methods the owner takes outside a dialog ("MESSAGE,
 * SUBSCRIBE"); the stack answers the others itself (405 with Allow, 481
 * for INFO and NOTIFY, 501 for methods it does not know, 200 to OPTIONS).
 * pvCtx is passed back to pfnAdmit. The gate's texts and functions must
 * outlive the stack. */
enum SA_UA_ADMIT_E : int { UA_ADMIT_PEER = 0, UA_ADMIT_GUEST = 1, UA_ADMIT_REFUSE = 2, UA_ADMIT_DROP = 3 };
struct SA_UA_GATE_S {
    const char *pszMethods;
    bool (*pfnKnown)(uint32_t u32Ip, uint16_t u16Port);
    uint32_t (*pfnKnownList)(uint32_t *pu32Ips, uint32_t u32Max);
    int (*pfnAdmit)(void *pvCtx, osip_message_t *pstReq, uint32_t u32Ip, uint16_t u16Port, uint16_t *pu16Status);
    void *pvCtx;
};


/* 0, or 70002 when the port cannot be bound (at once), 70001 otherwise. */
uint32_t UA_Open(uint16_t u16Port, const SA_UA_LIMITS_S &stLimits, SA_UA_S **ppstUa);
void UA_Close(SA_UA_S *pstUa);
/* Before the receive thread runs (UA_Open's caller); nullptr: no gate. */
void UA_SetGate(SA_UA_S *pstUa, const SA_UA_GATE_S *pstGate);
void UA_GateStats(SA_UA_S *pstUa, SA_GATE_STATS_S *pstStats);
uint16_t UA_Port(const SA_UA_S *pstUa);
void UA_Lock(SA_UA_S *pstUa);
void UA_Unlock(SA_UA_S *pstUa);
/* Option 8: Via and Contact carry the local IPv4 address that routes to
 * this one (dotted text). */
void UA_SetGatewayIpv4(SA_UA_S *pstUa, const char *pszIp);

/* A trace sink for libosip2 that drops everything (its default writes to
 * stderr). */
void SA_NoTrace(const char *pszFile, int s32Line, osip_trace_level_t enLevel, const char *pszFmt, va_list ap);

/* Runs the stack for up to u32WaitMs of real time; true with an event. */
bool UA_WaitEvent(SA_UA_S *pstUa, uint32_t u32WaitMs, SA_UA_EVENT_S *pstEvt);
void UA_EventFree(SA_UA_EVENT_S *pstEvt);

/* Tests: sees every datagram a stack sends (destination and source port),
 * before it leaves; nullptr turns it off. */
typedef void (*SA_UA_SEND_TAP_PF)(const char *pData, size_t szLen, uint32_t u32DstIp, uint16_t u16DstPort,
                                  uint16_t u16SrcPort);
void UA_SetSendTap(SA_UA_SEND_TAP_PF pfnTap);
/* Tests: sees every datagram a stack takes in (its source, and the stack's
 * port as the last argument), before the stack reads it. */
void UA_SetRecvTap(SA_UA_SEND_TAP_PF pfnTap);

/* Current table sizes (tests and the maintenance print). */
uint32_t UA_ServerTransCount(SA_UA_S *pstUa);
uint32_t UA_DialogCount(SA_UA_S *pstUa);

/* Out-of-dialog requests. pszRoute is the request URI. The built message
 * is handed to the matching send call, which takes it over in every case. */
int UA_MessageBuildRequest(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszMethod, const char *pszTo,
                           const char *pszFrom, const char *pszRoute);
int UA_MessageSendRequest(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId); /* > 0: tid */

int UA_RegisterBuildInitial(SA_UA_S *pstUa, const char *pszFrom, const char *pszProxy, const char *pszContact,
                            int s32Expires, osip_message_t **ppstMsg); /* > 0: rid */
int UA_RegisterBuild(SA_UA_S *pstUa, int rid, int s32Expires, osip_message_t **ppstMsg);
int UA_RegisterSend(SA_UA_S *pstUa, int rid, osip_message_t *pstMsg, uint32_t u32CtlId);
int UA_RegisterRemove(SA_UA_S *pstUa, int rid);

int UA_CallBuildInitialInvite(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszTo, const char *pszFrom,
                              const char *pszRoute, const char *pszSubject);
int UA_CallSendInitialInvite(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId); /* > 0: cid */
int UA_CallBuildAck(SA_UA_S *pstUa, int did, osip_message_t **ppstMsg);
int UA_CallSendAck(SA_UA_S *pstUa, int did, osip_message_t *pstMsg);
/* BYE in a confirmed call, CANCEL of our unanswered INVITE, 603 to an
 * unanswered incoming one. */
int UA_CallTerminate(SA_UA_S *pstUa, int cid, int did);
int UA_CallBuildRequest(SA_UA_S *pstUa, int did, const char *pszMethod, osip_message_t **ppstMsg);
int UA_CallSendRequest(SA_UA_S *pstUa, int did, osip_message_t *pstMsg, uint32_t u32CtlId);
int UA_CallSetReference(SA_UA_S *pstUa, int did, uint32_t u32Ref);

int UA_SubscribeBuildInitial(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszTo, const char *pszFrom,
                             const char *pszRoute, const char *pszEvent, int s32Expires);
int UA_SubscribeSendInitial(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId); /* > 0: did */
int UA_SubscribeRemove(SA_UA_S *pstUa, int did);
int UA_InSubscriptionBuildRequest(SA_UA_S *pstUa, int did, const char *pszMethod, osip_message_t **ppstMsg);
int UA_InSubscriptionSendRequest(SA_UA_S *pstUa, int did, osip_message_t *pstMsg, uint32_t u32CtlId);

/* Answers by transaction id. Build gives a response carrying the
 * request's addressing (and our dialog tag); Send takes it over. An answer
 * to a transaction already finished (a cancelled INVITE) fails. */
int UA_BuildAnswer(SA_UA_S *pstUa, int tid, int s32Status, osip_message_t **ppstMsg);
int UA_SendAnswer(SA_UA_S *pstUa, int tid, int s32Status, osip_message_t *pstMsg);

#endif
