/*
 * The GB/T 28181 configuration records: the device side's connection to
 * the upper platform (118), the recorder as SIP server of the camera side
 * (131) and the GB/T 28181 codes of cameras, alarm inputs and audio
 * outputs (119, with the per-entry heads 120 and 121).
 *
 * 118 is read assembled: its bytes 2 (SIP port) and 148 (the recorder's
 * own code) always come from 131, whatever was written there.
 * 119, 120 and 121 reach the same lists, one per kind, each entry keyed by
 * its resource code:
 *   119 {u16 kind, u16 count, entries}: Cfg_Get fills up to count entries
 *       and writes back how many it filled (102 when the list holds more);
 *       Cfg_Set replaces the kind's list. A kind never written is 50230.
 *   120 {u8 kind, 0, u16 count, entries}: Cfg_Get fills each given entry
 *       by the key of the resource code in its first 8 bytes
 *       (SIP_GbEntryKey; 50230 when one is missing); Cfg_Set stores each
 *       entry, keyed so, in place of the one with its key, or adds it.
 *   121 {u8 kind, 0, u16 1, one 80-byte entry}: Cfg_Get finds the entry
 *       whose code (offset 8, up to 46 characters) matches, searching
 *       cameras, then alarm inputs, then audio outputs; it fills the entry
 *       (an entry shorter than 80 bytes, zeros after it) and the kind
 *       found. Read-only (102 on Cfg_Set).
 * The caller allocates count × entry size bytes; a list holds at most
 * GB_CODE_LIST_MAX entries.
 */
#ifndef NVR_SIP_SIP_CFG_RECORDS_H
#define NVR_SIP_SIP_CFG_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#ifndef CFG_GB_DOMAIN_CMD
#define CFG_GB_DOMAIN_CMD 118u
#endif
#define CFG_GB_CODE_LIST_CMD 119u
#define CFG_GB_DEV_CMD 120u
#define CFG_GB_DEV_CMD_BY_ID 121u
#ifndef CFG_SIP_CMD
#define CFG_SIP_CMD 131u
#endif
/* The stored bytes of 118 (read through 118 only). */
#define CFG_GB_DOMAIN_STORE_CMD 9118u

/* 213: the GB/T 28181 resolution codes of a channel's four streams,
 * keyed by its resource code; the registry writes them from a camera's
 * capabilities, the camera side reads them. */
#define CFG_GB_RESOLUTION_CMD 213u
struct __attribute__((packed)) CFG_GB_RESOLUTION_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint32_t au32Code[4];     /* 8 */
};
static_assert(sizeof(CFG_GB_RESOLUTION_S) == 24);

/* Kinds of the code lists. */
#define GB_CODE_KIND_CAMERA 1u
#define GB_CODE_KIND_ALARM_IN 7u
#define GB_CODE_KIND_AUDIO_OUT 29u
#define GB_CODE_LIST_MAX 4096u
#define GB_CODE_LEN 48u

/* CFG_GB_DOMAIN_CMD, 304 bytes, one record. */
struct __attribute__((packed)) CFG_GB_DOMAIN_S {
    uint8_t u8Enable;         /*   0 device side: 0 off, 1 on */
    uint8_t u8KeepAliveLost;  /*   1 unanswered keep-alives before the platform counts as lost */
    uint16_t u16SipPort;      /*   2 from 131 on every read */
    uint32_t u32Expires;      /*   4 registration expiry, s */
    BP_ADDR_S stServerAddr;   /*   8 platform address (IPv4 at 12) */
    uint16_t u16KeepAlive;    /*  28 keep-alive interval, s */
    uint16_t u16ServerPort;   /*  30 platform SIP port */
    uint8_t u8TcpSetup;       /*  32 TCP role of live answers: 0 as offered, 2 passive, else active */
    uint8_t u8TcpMode;        /*  33 TCP connection mode of media */
    uint8_t au8Reserved[2];   /*  34 */
    char szServerId[48];      /*  36 the platform's SIP server ID */
    char szServerDomain[64];  /*  84 the platform's SIP domain ("": addresses) */
    char szDeviceId[48];      /* 148 the recorder's own ID; from 131 on every read */
    char szCivilCode[12];     /* 196 */
    char szUserName[32];      /* 208 digest user name */
    char szPassword[64];      /* 240 digest password */
};
static_assert(sizeof(CFG_GB_DOMAIN_S) == 304);
static_assert(offsetof(CFG_GB_DOMAIN_S, stServerAddr) == 8 && offsetof(CFG_GB_DOMAIN_S, u16KeepAlive) == 28);
static_assert(offsetof(CFG_GB_DOMAIN_S, szServerId) == 36 && offsetof(CFG_GB_DOMAIN_S, szServerDomain) == 84);
static_assert(offsetof(CFG_GB_DOMAIN_S, szDeviceId) == 148 && offsetof(CFG_GB_DOMAIN_S, szCivilCode) == 196);
static_assert(offsetof(CFG_GB_DOMAIN_S, szUserName) == 208 && offsetof(CFG_GB_DOMAIN_S, szPassword) == 240);

/* CFG_SIP_CMD, 56 bytes, one record. Factory: count 3, port 0 (the camera
 * side stays off until a port is set), interval 60, code
 * "34020000002000000001". */
struct __attribute__((packed)) CFG_SIP_S {
    uint8_t u8HeartBeatCount;      /*  0 keep-alive count given to cameras */
    uint8_t au8Reserved[3];        /*  1 */
    uint16_t u16SipPort;           /*  4 SIP port of the camera side (0: off) */
    uint16_t u16HeartBeatInterval; /*  6 keep-alive interval given to cameras, s */
    char szLocalDomain[48];        /*  8 the recorder's code as SIP server */
};
static_assert(sizeof(CFG_SIP_S) == 56);
static_assert(offsetof(CFG_SIP_S, u16SipPort) == 4 && offsetof(CFG_SIP_S, szLocalDomain) == 8);

/* Camera channel entry (kind 1), 80 bytes; key: u8ChlID of the resource code. */
struct __attribute__((packed)) GB_CAM_CODE_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szCode[48];          /*  8 */
    uint8_t u8Option;         /* 56 alarm priority */
    uint8_t au8Reserved[7];   /* 57 */
    double dLatitude;         /* 64 */
    double dLongitude;        /* 72 */
};
static_assert(sizeof(GB_CAM_CODE_S) == 80 && offsetof(GB_CAM_CODE_S, dLatitude) == 64);

/* Alarm input entry (kind 7), 60 bytes; key: u8DevType, u8MappingChlIndex, u8ChlID. */
struct __attribute__((packed)) GB_ALARM_IN_CODE_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szCode[48];          /*  8 */
    uint8_t u8Option;         /* 56 alarm priority */
    uint8_t au8Reserved[3];   /* 57 */
};
static_assert(sizeof(GB_ALARM_IN_CODE_S) == 60);

/* Audio output entry (kind 29), 56 bytes. */
struct __attribute__((packed)) GB_AUDIO_OUT_CODE_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szCode[48];          /*  8 */
};
static_assert(sizeof(GB_AUDIO_OUT_CODE_S) == 56);

/* Query record of 119. */
struct GB_CODE_LIST_QUERY_S {
    uint16_t u16Kind;
    uint16_t u16Num;
    void *pEntries;
};

/* Query record of 120 and 121. */
struct GB_DEV_QUERY_S {
    uint8_t u8Kind;
    uint8_t u8Reserved;
    uint16_t u16Num;
    void *pEntries;
};

/* Entry size of a kind; 0 for an unknown kind. */
uint32_t SIP_GbEntrySize(uint32_t u32Kind);
/* The key of a kind's entry for a resource code: a camera channel's (and
 * an audio output's) is its channel (u8ChlID, other bytes zero); an alarm
 * input's is u8DevType, u8MappingChlIndex and u8ChlID. Whatever form of a
 * resource code a client or an older store gave, 120 finds and writes
 * entries by this key. */
VMP_RES_CODE_S SIP_GbEntryKey(uint32_t u32Kind, const VMP_RES_CODE_S &stRes);
/* Rewrites every stored list keyed as above (once at start: records of an
 * older store may carry a channel's whole resource code); of two entries
 * of one key the one already keyed so stays. 0 and in *pu32Rekeyed the
 * entries of the lists rewritten, or the store's error. */
uint32_t SIP_KeyCodeListsByEntry(uint32_t *pu32Rekeyed);

const CFG_DESC_S *SIP_CfgDescs(uint32_t *pu32Num);
/* The functions serving 118, 120 and 121; after SIP_CfgDescs' records are
 * registered, before Cfg_Init. */
uint32_t SIP_RegCfgHandlers();

#endif
