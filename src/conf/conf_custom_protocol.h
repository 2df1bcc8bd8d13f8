/*
 * Record 178 (`CFG_CUSTOM_PROTOCOL_CMD`): a user-defined RTSP access
 * protocol, used by channels whose protocol number is above 99. The
 * configuration module stores and answers it whole (IE 873); the camera
 * access modules read the fields. Keyed by the protocol number.
 */
#ifndef NVR_CONF_CONF_CUSTOM_PROTOCOL_H
#define NVR_CONF_CONF_CUSTOM_PROTOCOL_H

#include <cstdint>
#include <cstddef>

#define CFG_CUSTOM_PROTOCOL_CMD 178u
#define CFG_CUSTOM_PROTOCOL_LIST_CMD 179u
#define CONF_CUSTOM_PROTOCOL_NUM 32u
#define CONF_CUSTOM_PROTOCOL_TYPE_RTSP 4u

struct __attribute__((packed)) CFG_CUSTOM_PROTOCOL_S {
    uint32_t u32ProtocolNo;   /*   0 key: above 99 */
    uint32_t u32MainEnable;   /*   4 1: the main stream path is used */
    uint32_t u32SubEnable;    /*   8 1: the sub stream path is used */
    uint32_t u32ProtocolType; /*  12 4: RTSP */
    uint32_t u32Transport;    /*  16 0 or 1: which RTSP address fields */
    uint16_t u16Port;         /*  20 RTSP port */
    char szMainPath[128];     /*  22 NUL-terminated, after "rtsp://host:port/" */
    char szSubPath[128];      /* 150 */
    uint8_t au8Reserved[66];  /* 278 kept as stored */
};
static_assert(sizeof(CFG_CUSTOM_PROTOCOL_S) == 344);
static_assert(offsetof(CFG_CUSTOM_PROTOCOL_S, szMainPath) == 22);
static_assert(offsetof(CFG_CUSTOM_PROTOCOL_S, szSubPath) == 150);

/* One entry of record 179 (the list of custom protocols, 32 entries). */
struct __attribute__((packed)) CFG_CUSTOM_PROTOCOL_ENTRY_S {
    uint32_t u32ProtocolNo; /* 0 */
    char szName[64];        /* 4 NUL-terminated */
};
static_assert(sizeof(CFG_CUSTOM_PROTOCOL_ENTRY_S) == 68);

struct __attribute__((packed)) CFG_CUSTOM_PROTOCOL_LIST_S {
    CFG_CUSTOM_PROTOCOL_ENTRY_S astEntry[CONF_CUSTOM_PROTOCOL_NUM]; /* 0 */
};
static_assert(sizeof(CFG_CUSTOM_PROTOCOL_LIST_S) == 2176);

#endif
