/*
 * The special log: the recorder's operation log (user operations, alarms,
 * exceptions, device events), kept by the platform as fixed 128-byte
 * records whose first 8 bytes are u32 time (seconds since 1970), u16 major
 * type and u16 minor type; the other 120 bytes belong to the writer (the
 * core's operation-log record) and are stored and returned unchanged.
 *
 * Store: one ring file "/var/log/speclog.dat" under the root (mode 0600),
 * a 64-byte header followed by a fixed number of slots; record n (counted
 * from 1 over the life of the file) lives in slot (n - 1) mod capacity, so
 * once the ring is full each write replaces the oldest record. A slot holds
 * the record's sequence number and a CRC-32 of sequence and record, so a
 * slot torn by a power cut is recognised and dropped alone at the next open;
 * no other record depends on it. A ring file was chosen over a database:
 * the records are of one fixed size, the bound is a fixed count, and
 * replacing the oldest record is one positioned write without any journal
 * or vacuum, with an on-flash size that never grows past the bound.
 * Records are written through at once; BP_LOG_SpecLogForceFlush makes them
 * durable (called before restart, shutdown and upgrade).
 *
 * Queries read an in-memory copy of the ring. "Newest" means most recently
 * written (a clock set backwards does not reorder the log).
 *
 * Filters: major 0 and minor 0 match every type; the time range is closed
 * [start, end] on the records' own time field.
 *
 * Every function is thread-safe. Before BP_LOG_SpecLogInit (and after
 * BP_LOG_SpecLogClose) every call but Init answers 115.
 */
#ifndef NVR_PLATFORM_BP_BP_SPECLOG_H
#define NVR_PLATFORM_BP_BP_SPECLOG_H

#include <cstddef>

#include "platform/bp/bp_types.h"

#define BP_LOG_SPEC_FILE "/var/log/speclog.dat"
#define BP_LOG_SPEC_REC_LEN 128u
/* Records kept when BP_LOG_SpecLogInit is given 0 (2.8 MiB on flash). */
#define BP_LOG_SPEC_DEFAULT_CAP 20000u
#define BP_LOG_SPEC_MAX_CAP 1000000u

/* The part of a record the platform reads; offsets in the comments. */
struct __attribute__((packed)) BP_LOG_SPEC_REC_HEAD_S {
    uint32_t u32Time;  /* 0 seconds since 1970 */
    uint16_t u16Major; /* 4 */
    uint16_t u16Minor; /* 6 */
};
static_assert(sizeof(BP_LOG_SPEC_REC_HEAD_S) == 8);

/* The query block. In: the filter, first (from 1, in newest-first order),
 * the maximum count and a buffer of u32MaxNum x 128 bytes. Out: the number
 * of records written to the buffer, the number of all matching records and
 * the read status (always 0 here: this store answers every query itself;
 * 1 would tell the caller to read the records with BP_LOG_SpecLogRead). */
struct BP_LOG_SPEC_QUERY_S {
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t u32Start;
    uint32_t u32End;
    uint32_t u32First;
    uint32_t u32MaxNum;
    void *pBuf;
    uint32_t u32RetNum;
    uint32_t u32Total;
    uint32_t u32ReadStatus;
};

/* Opens (creates) the ring with room for u32Capacity records (0: the
 * default). A file made with another capacity is rebuilt keeping its
 * newest records; a file whose header is damaged is moved aside as
 * "speclog.dat.damaged" and a new ring is started. Opening again while
 * open closes the old ring first. 0, 102 (capacity above the maximum, or a
 * path refused by the root), 107 (the file cannot be made or used). */
uint32_t BP_LOG_SpecLogInit(uint32_t u32Capacity);
/* Closes the ring (tests; the process never closes it). */
void BP_LOG_SpecLogClose();

/* Stores one record of exactly 128 bytes. 0, 101, 102 (another length),
 * 107 (the write failed: the record is not kept), 115 (not open). */
uint32_t BP_LOG_SpecLogWrite(const void *pRecord, uint32_t u32Len);

/* Newest-first query. 0 (also when nothing matches: counts 0), 101 (no
 * block, or no buffer while u32MaxNum is not 0), 102 (first 0, or start
 * after end), 115. */
uint32_t BP_LOG_SpecLogQuery(BP_LOG_SPEC_QUERY_S *pstQuery);
/* Tests: with a status other than 0 every BP_LOG_SpecLogQuery fails (100)
 * with that read status (1: the caller reads the flash with
 * BP_LOG_SpecLogRead), as a board whose index is not ready does. */
void BP_LOG_SpecLogForceReadStatus(uint32_t u32Status);
/* Number of records matching a type word (major in the low, minor in the
 * high 16 bits) and a time range. 0, 101, 102, 115. */
uint32_t BP_LOG_SpecLogNumQuery(uint32_t u32Type, uint32_t u32Start, uint32_t u32End, uint32_t *pu32Num);
/* Reads matching records oldest first into pBuf (u32MaxNum x 128 bytes);
 * when more match, the newest u32MaxNum of them. 0, 101, 102, 115. */
uint32_t BP_LOG_SpecLogRead(uint32_t u32Type, uint32_t u32Start, uint32_t u32End, void *pBuf, uint32_t u32MaxNum,
                            uint32_t *pu32Num);
/* Makes every record written so far durable. 0, 107, 115. */
uint32_t BP_LOG_SpecLogForceFlush();

/* Records kept now and the capacity (0 and 0 when not open). */
void BP_LOG_SpecLogStat(uint32_t *pu32Count, uint32_t *pu32Capacity);

/*
 * Detail texts. Some minor codes carry a detail text made from a format
 * the platform owns. BP_LOG_GetDetailFormat copies the format of a minor
 * code (NUL-terminated) into the caller's buffer: 0, 101, 102 (buffer too
 * small), 108 (the code has no detail format).
 *
 * Formats hold only "%u" conversions (and "%%"). BP_LOG_FormatDetail
 * fills the format of a minor code with the given values, so no caller
 * hands a runtime format to printf: 0, 101 (no output, or no values while
 * some are needed), 102 (fewer values than the format needs, or the text
 * does not fit: the output then holds a NUL-terminated prefix), 108.
 */
uint32_t BP_LOG_GetDetailFormat(uint32_t u32Minor, size_t ulSize, char *pszFormat);
uint32_t BP_LOG_FormatDetail(uint32_t u32Minor, const uint32_t *pu32Vals, uint32_t u32NumVals, char *pszOut,
                             size_t ulSize);

#endif
