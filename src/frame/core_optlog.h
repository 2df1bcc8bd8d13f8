/*
 * The operation log: one 128-byte record per user operation, alarm,
 * exception or device event, handed to the platform's special log
 * (platform/bp/bp_speclog.h), which stores it and answers the log queries.
 *
 * Request handlers write one record after acting, with the user name and
 * client address of the request's IE 2. Records are built on the caller's
 * stack; any thread may write. Callers ignore the result.
 */
#ifndef NVR_FRAME_CORE_OPTLOG_H
#define NVR_FRAME_CORE_OPTLOG_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_speclog.h"
#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_types.h"

/* Major types. */
#define CORE_OPT_LOG_ALARM 1u
#define CORE_OPT_LOG_EXCEPTION 2u
#define CORE_OPT_LOG_USER_OPT 3u
#define CORE_OPT_LOG_DEV_EVENT 4u

/* u8LinkFlag bits of alarm records. */
#define CORE_OPT_LOG_LINK_RECORD 0x01u
#define CORE_OPT_LOG_LINK_SNAP 0x02u

#define CORE_OPT_LOG_RES_NAME_LEN 8u
#define CORE_OPT_LOG_USER_LEN 20u
#define CORE_OPT_LOG_DETAIL_LEN 64u

/* The record, zero-filled before use; texts NUL-terminated in their field. */
struct __attribute__((packed)) CORE_OPT_LOG_S {
    uint32_t u32Time;                            /*   0 seconds since 1970 */
    uint16_t u16Major;                           /*   4 CORE_OPT_LOG_ALARM ... */
    uint16_t u16Minor;                           /*   6 */
    char szResName[CORE_OPT_LOG_RES_NAME_LEN];   /*   8 CORE_TransResCodeToStr; empty: no resource */
    char szUserName[CORE_OPT_LOG_USER_LEN];      /*  16 at most 19 characters */
    BP_ADDR_S stClientAddr;                      /*  36 client (or camera) address */
    uint8_t u8LinkFlag;                          /*  56 alarm records: CORE_OPT_LOG_LINK_* */
    uint8_t au8Reserved[3];                      /*  57 */
    uint32_t u32Detail;                          /*  60 alarm records: rule or area number */
    char szDetail[CORE_OPT_LOG_DETAIL_LEN];      /*  64 at most 63 characters */
};
static_assert(sizeof(CORE_OPT_LOG_S) == 128);
static_assert(sizeof(CORE_OPT_LOG_S) == BP_LOG_SPEC_REC_LEN);
static_assert(offsetof(CORE_OPT_LOG_S, stClientAddr) == 36);
static_assert(offsetof(CORE_OPT_LOG_S, u32Detail) == 60);
static_assert(offsetof(CORE_OPT_LOG_S, szDetail) == 64);

/* Input of CORE_WriteOptLogEx. */
struct CORE_OPT_LOG_INFO_S {
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t u32ResValid;  /* 1: stResCode is given */
    VMP_RES_CODE_S stResCode;
    char szUserName[CORE_OPT_LOG_USER_LEN];
    uint32_t u32AddrValid; /* 1: stClientAddr is given */
    BP_ADDR_S stClientAddr;
    char szDetail[CORE_OPT_LOG_DETAIL_LEN];
};

/* Writes a record stamped with the platform clock's time: the types, the
 * resource name when a code is given, the user name (at most 19
 * characters) and the address when given; the detail fields stay empty.
 * The name is read up to its NUL or 20 bytes, whichever comes first.
 * Returns what the special log returns (115 before it is opened). */
uint32_t CORE_WriteOptLog(uint16_t u16Major, uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode,
                          const char *pszUserName, const BP_ADDR_S *pstClientAddr);
/* The same from an info block (resource and address only when marked
 * valid; name and detail cut to their fields with a NUL). 101 for none. */
uint32_t CORE_WriteOptLogEx(const CORE_OPT_LOG_INFO_S *pstInfo);
/* Fills a zeroed record as CORE_WriteOptLog does without writing it: the
 * alarm module adds link flag and detail before writing it itself with
 * CORE_WriteOptLogRec. 101 for no output. */
uint32_t CORE_FillOptLog(uint16_t u16Major, uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode,
                         const char *pszUserName, const BP_ADDR_S *pstClientAddr, CORE_OPT_LOG_S *pstLog);
uint32_t CORE_WriteOptLogRec(const CORE_OPT_LOG_S *pstLog);

#endif
