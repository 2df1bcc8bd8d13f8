/*
 * The ONVIF event service: platform events (alarms, channel and bandwidth
 * changes) become topic messages for pull points and push (basic)
 * subscriptions.
 *
 * Threads: the request server thread creates and manages subscriptions
 * and keeps PullMessages requests; the platform's event context queues
 * events; one event thread builds and delivers them; two platform timers
 * (expiry sweep, pull deadline check) run in the module's context. The
 * subscription mutex and the queue mutex are never held together, and no
 * client socket is written while either is held.
 */
#ifndef NVR_ONS_ONS_EVENT_H
#define NVR_ONS_ONS_EVENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/oag/onvif/oag_soap.h"
#include "src/vmp_msg/vmp_types.h"

inline constexpr uint32_t ONS_EVENT_MAX_SUBSCRIBE = 64;
inline constexpr uint32_t ONS_EVENT_MAX_NODE = 2048;
/* Messages a pull point keeps between two pulls (the oldest goes first). */
inline constexpr uint32_t ONS_EVENT_MAX_PULL_MSG = 64;
inline constexpr uint32_t ONS_EVENT_SWEEP_MS = 3000;
inline constexpr uint32_t ONS_EVENT_PULL_CHECK_MS = 200;
inline constexpr uint32_t ONS_EVENT_DEFAULT_TERM_S = 300;
inline constexpr uint32_t ONS_EVENT_DEFAULT_PULL_S = 5;
/* A consumer failing this long (monotonic seconds) is dropped. */
inline constexpr uint32_t ONS_EVENT_FAIL_DROP_S = 1800;

/* ---- Messages ---------------------------------------------------------------- */

struct ONS_EVENT_ITEM_S {
    std::string strName;
    std::string strValue;
};

/* One topic message, built once per event and shared by every recipient;
 * turned into the library's form in each answer's own context memory. */
struct ONS_EVENT_MSG_S {
    std::string strTopic;
    int64_t s64UtcTime = 0;
    int s32PropertyOp = 0;     /* enum tt__PropertyOperation */
    std::vector<ONS_EVENT_ITEM_S> vecSource;
    std::vector<ONS_EVENT_ITEM_S> vecKey;
    std::vector<ONS_EVENT_ITEM_S> vecData;
};

/* Builds the message of one platform event (major 0 alarm, 1 system): 0;
 * 102 missing or wrong data; 112 an alarm type or system minor that has
 * no message. Line, face and field alarms take the next ObjectId. */
uint32_t ONS_Event_BuildMessage(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len,
                                ONS_EVENT_MSG_S *pstMsg);

/* Fills one NotificationMessage in the context's memory: 0 or 104. The
 * references are left out when nullptr. */
uint32_t ONS_Event_ToSoap(struct soap *pstSoap, const ONS_EVENT_MSG_S &stMsg, const char *pszSubscriptionRef,
                          const char *pszProducerRef, struct wsnt__NotificationMessageHolderType *pstOut);

/* The capability text of the event entry of GetServices ("<tev:Capabilities
 * .../>") in the current context's memory, or nullptr. */
char *ONS_EVENT_ServiceCapsXml();
/* The event row of GetServices: address, version and, when s32IncludeCap
 * is 1, the capability text. */
void ONS_EVENT_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);

/* Host (cut to ulHostSize - 1) and port (80 when none) of a consumer
 * address, which must be an http:// URL: 0 or 102. */
uint32_t ONS_Event_ParseConsumerAddr(const char *pszAddr, char *pszHost, size_t ulHostSize, uint32_t *pu32Port);

/* Sets the answer's Action when the request carried WS-Addressing, and
 * echoes none of the request's addressing fields. */
void ONS_EVENT_RspAction(struct soap *pstSoap, const char *pszAction);

/* ---- Service ----------------------------------------------------------------- */

/* Starts the event thread and registers the two timers with the module:
 * 0, 100, or the platform's code. */
uint32_t ONS_Event_Init(uint32_t hMod);
/* Platform event callback (major 0 and 1): queues a copy. */
void ONS_Event_AddToUpOnvifEventList(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len);
/* Receive half of PullMessages (ons_soap_defer.h). */
int ONS_Event_RecvPullMessages(struct soap *pstSoap);
/* The "subscribe" maintenance command's text. */
std::string ONS_Event_DumpSubscribe();

/* Tests: stop taking events from the queue (false: take them again). */
void ONS_Event_HoldQueueForTest(bool bHold);
/* Tests: events queued and not yet taken. */
uint32_t ONS_Event_QueuedForTest();
/* Tests: how often the expiry sweep (true) or the pull deadline check
 * (false) has run. */
uint32_t ONS_Event_TimerRunsForTest(bool bSweep);
/* Tests: subscriptions now, and pulls held by them. */
uint32_t ONS_Event_SubscriptionsForTest();
uint32_t ONS_Event_HeldPullsForTest();
/* Tests: whether the event thread is idle (queue empty, nothing being
 * delivered). */
bool ONS_Event_IdleForTest();
/* Tests: stop the thread and timers, free every subscription (kept
 * requests closed unanswered), empty the queue and reset the counters. */
void ONS_Event_ResetForTest();

#endif
