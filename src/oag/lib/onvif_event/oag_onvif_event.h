/*
 * The camera event library "liboag_onvif_event.so": a plug-in the recorder
 * opens at run time from a fixed path under the root. It subscribes to a
 * camera's event service with a notification listener of its own, renews
 * and ends the subscription, and turns the Notify messages it receives into
 * 48-byte alarm records by the camera's alarm topic row.
 *
 * Memory: the event-property list and the subscription texts are tracked
 * allocations (BP_MEM, owner 0) the recorder frees; so is the array of
 * alarm records that OAG_Onvif_Recv_Notify hands back.
 */
#ifndef NVR_PLATFORM_ONVIF_EVENT_H
#define NVR_PLATFORM_ONVIF_EVENT_H

#include <cstddef>
#include <cstdint>

#include "src/oag/oag_alarm_topic.h"
#include "src/oag/oag_mgr_alarm.h"

#define OAG_ONVIF_EVENT_LIB "/usr/lib/liboag_onvif_event.so"

/* Where the event service is, and its credentials. */
struct OAG_ONVIF_EVENT_ADDR_S {
    char szUrl[256];    /*   0 */
    char szUser[64];    /* 256 */
    char szPasswd[64];  /* 320 */
};
static_assert(sizeof(OAG_ONVIF_EVENT_ADDR_S) == 384);

/* The subscriptions standing: present flags and {reference address,
 * termination text} of the common and of the smart subscription. */
struct OAG_ONVIF_SUB_INFO_S {
    uint32_t u32Common;      /*  0 */
    uint32_t u32Smart;       /*  4 */
    char *pszCommonRef;      /*  8 */
    char *pszCommonText;     /* 16 */
    char *pszSmartRef;       /* 24 */
    char *pszSmartText;      /* 32 */
};
static_assert(sizeof(OAG_ONVIF_SUB_INFO_S) == 40);

/* The notification context: its listening socket comes first (the
 * recorder's maintenance print reads the port). */
struct OAG_ONVIF_EVENT_CTX_S {
    int32_t s32Listen;
    uint16_t u16Port;
};

/* Unsubscribe parts. */
#define OAG_ONVIF_UNSUB_ALL 0u
#define OAG_ONVIF_UNSUB_COMMON 1u
#define OAG_ONVIF_UNSUB_SMART 2u

/* The exports, looked up by name. The library defines them with this
 * header in view and the recorder takes its pointer types from these
 * declarations, so a changed signature fails to compile on one side or
 * the other. */
extern "C" {
uint32_t OAG_Onvif_Event_Init();
/* Closes a notification context (and its listener). */
void OAG_Onvif_Event_Destroy(void *pvCtx);
/* The camera's topics into the row copy's property list; sets the four
 * smart flags of the copy. */
uint32_t OAG_Onvif_GetEventProperties(void *pvCtx, const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                      OAG_ONVIF_ALARM_CFG_S *pstCfg);
/* Subscribes (creating the context on first use): the common part always,
 * the smart part when a smart flag is 1. 0 or 112. */
uint32_t OAG_Onvif_Subscribe(void **ppvCtx, const char *pszIp, const OAG_ONVIF_EVENT_ADDR_S *pstAddr,
                             const uint32_t au32Smart[4], OAG_ONVIF_SUB_INFO_S *pstInfo);
uint32_t OAG_Onvif_Renew(void *pvCtx, const char *pszRef, const char *pszText, const char *pszUser,
                         const char *pszPasswd);
/* u32SendTimeoutMs bounds each call (0: the library's default). */
uint32_t OAG_Onvif_Unsubscribe(void *pvCtx, const char *pszUser, const char *pszPasswd, uint32_t u32Which,
                               OAG_ONVIF_SUB_INFO_S *pstInfo, uint32_t u32SendTimeoutMs);
/* Waits up to u32WaitMs for one Notify; its records matching the row, or
 * none (*pu32Num 0). */
OAG_ALARM_INFO_S *OAG_Onvif_Recv_Notify(void *pvCtx, const OAG_ONVIF_ALARM_CFG_S *pstCfg, uint32_t u32InNum,
                                        const void *pvInputs, const char *pszRef, uint32_t u32WaitMs,
                                        uint32_t *pu32Num);
uint32_t OAG_Onvif_CreatePullPointSubscription(void *pvCtx, const OAG_ONVIF_EVENT_ADDR_S *pstAddr);
uint32_t OAG_Onvif_PullMessages(void *pvCtx, const OAG_ONVIF_EVENT_ADDR_S *pstAddr);
}

using OAG_EVENT_INIT_PF = decltype(&OAG_Onvif_Event_Init);
using OAG_EVENT_DESTROY_PF = decltype(&OAG_Onvif_Event_Destroy);
using OAG_EVENT_PROPS_PF = decltype(&OAG_Onvif_GetEventProperties);
using OAG_EVENT_SUBSCRIBE_PF = decltype(&OAG_Onvif_Subscribe);
using OAG_EVENT_RENEW_PF = decltype(&OAG_Onvif_Renew);
using OAG_EVENT_UNSUBSCRIBE_PF = decltype(&OAG_Onvif_Unsubscribe);
using OAG_EVENT_RECV_PF = decltype(&OAG_Onvif_Recv_Notify);
using OAG_EVENT_PULL_CREATE_PF = decltype(&OAG_Onvif_CreatePullPointSubscription);
using OAG_EVENT_PULL_PF = decltype(&OAG_Onvif_PullMessages);

#endif
