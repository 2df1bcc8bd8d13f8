/*
 * Logs. Each record is one line:
 *   "YYYY-MM-DD HH:MM:SS.mmm LEVEL [file:line func] (code) text"
 * with the platform clock's time of day and LEVEL one of DETAIL, NOTICE,
 * WARN, ERROR, SEVERE. A channel selects the log file (channel 0x10000
 * "core", 0x20000 "oag", 0x30000 "sg" once added); records of a channel
 * without a file go to stderr (dropped, and counted, when stderr stays
 * blocked for 100 ms). A file that would grow past the cap is renamed to
 * "<path>.1" (older copies move up to "<path>.2" ...; as many are kept as
 * the file count and the total size allow, the oldest is dropped) and a
 * new file is started. Files are created 0640 (they hold user names and
 * client addresses).
 *
 * The same text from the same place (file and line) is written once per
 * 30 s; the repeats are counted and written as one line "last message
 * repeated N times" (same level, place and code) before that place's next
 * line. The sink still sees every record.
 *
 * Every function is thread-safe and may be called from any context.
 */
#ifndef NVR_PLATFORM_BP_LOG_H
#define NVR_PLATFORM_BP_LOG_H

#include "platform/bp/bp_types.h"

enum BP_LOG_LEVEL_E : uint32_t {
    BP_LOG_DETAIL = 1,
    BP_LOG_NOTICE = 2,
    BP_LOG_WARN = 3,
    BP_LOG_ERROR = 4,
    BP_LOG_SEVERE = 5,
};

#define BP_LOG_CHL_CORE 0x10000u
#define BP_LOG_CHL_OAG 0x20000u
#define BP_LOG_CHL_SG 0x30000u

struct BP_LOG_S {
    const char *pszName; /* "core" */
    const char *pszPath; /* "/var/log/core.log", under the root */
    uint32_t u32Channel;
};

#define BP_LOG_DEFAULT_MAX_SIZE (2u * 1024u * 1024u)
#define BP_LOG_DEFAULT_KEEP_FILES 8u
#define BP_LOG_DEFAULT_TOTAL_SIZE (16u * 1024u * 1024u)
/* Lines one place (call site and format) writes per 30 s, texts of any kind. */
#define BP_LOG_DEFAULT_SITE_LINES 100u

/* Takes the threshold from the board profile ("log_level", 1-5) when it
 * names one, the retention ("log_files": files kept per channel, the
 * current one included; "log_total_size": bytes of one channel's files
 * together) and the lines per place ("log_site_lines"). 0. */
uint32_t BP_LOG_CommonLogInit();
/* Opens (appending) the file of a channel; the path is a system path put
 * under the root, its directory is created. A channel added again gets the
 * new file. 0, 101, 102 (bad path) or 107 (cannot create or open). */
uint32_t BP_Add_Log(const BP_LOG_S *pstLog);
/* Lowest level written (default BP_LOG_NOTICE; detail only when asked);
 * clamped to 1-5. */
void BP_LOG_SetLevel(uint32_t u32Level);
uint32_t BP_LOG_GetLevel();
bool BP_LOG_Enabled(uint32_t u32Level);
/* Size cap of each file in bytes (0: back to the default). */
void BP_LOG_SetMaxSize(uint64_t u64Bytes);
/* Files kept per channel and their total size (0: back to the default). */
void BP_LOG_SetRetention(uint32_t u32Files, uint64_t u64TotalBytes);
/* Lines one place writes per window before the rest are only counted and
 * summed up ("N similar lines suppressed"); 0: no such budget (the same
 * text again is still held back). */
void BP_LOG_SetSiteLines(uint32_t u32Lines);
/* Closes every file (and forgets the repeat counts); records go to stderr again (tests, before the root
 * they were under goes away). */
void BP_LOG_CloseAll();
/* Records dropped because stderr stayed blocked. */
uint64_t BP_LOG_StderrDropped();

void BP_WriteLog(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszFile, int s32Line,
                 const char *pszFunc, const char *pszFmt, ...) __attribute__((format(printf, 7, 8)));

/* Tests: every record that passes the threshold is also passed to the sink
 * (the line without time: "LEVEL [file:line func] (code) text") while one
 * is set. Calls are serialised; a record logged from inside the sink is not
 * passed to it again. */
typedef void (*BP_LOG_SINK_PF)(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszLine,
                               void *pArg);
void BP_LOG_SetSink(BP_LOG_SINK_PF pfnSink, void *pArg);

/* The usual call: level tested before formatting. */
#define BP_LOG(level, code, channel, ...)                                                \
    do {                                                                                 \
        if (BP_LOG_Enabled(level))                                                       \
            BP_WriteLog((level), (code), (channel), __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)

#endif
