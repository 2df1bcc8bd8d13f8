/*
 * MANSCDP bodies received from the upper platform or from cameras,
 * translated into a command type and typed SAI fields (ptm_fields.h).
 */
#ifndef NVR_SIP_PTM_PARSE_H
#define NVR_SIP_PTM_PARSE_H

#include <cstdint>

#include "src/sip/ptm_fields.h"

/* A required MANSCDP element or text is missing, or the body was refused. */
#define PTM_E_XML_NODE 51011u

/* Bounds of a received body: its bytes, the converted text (every GB2312
 * character takes at most 3 UTF-8 bytes for its 2), elements and depth. */
#define PTM_BODY_MAX 8191u
#define PTM_UTF8_MAX (3u * 8192u / 2u + 1u)
#define PTM_XML_MAX_ELEMENTS 2048u
#define PTM_XML_MAX_DEPTH 16u

/* Command types: 0..18 the CmdType texts, the rest derived. */
enum PTM_CMD_TYPE_E : uint32_t {
    PTM_CMD_CATALOG = 0,
    PTM_CMD_PTZ = 1,
    PTM_CMD_RECORD_INFO = 2,
    PTM_CMD_RECORD_CMD = 3,
    PTM_CMD_GUARD_CMD = 4,
    PTM_CMD_DEVICE_INFO = 5,
    PTM_CMD_DEVICE_STATUS = 6,
    PTM_CMD_TELE_BOOT = 7,
    PTM_CMD_DRAG_ZOOM_IN = 8,
    PTM_CMD_DRAG_ZOOM_OUT = 9,
    PTM_CMD_PRESET_QUERY = 10,
    PTM_CMD_KEEPALIVE = 11,
    PTM_CMD_ALARM = 12,
    PTM_CMD_RESPONSE = 13,      /* Alarm in a Response */
    PTM_CMD_NOTIFY = 14,        /* Alarm in a Notify */
    PTM_CMD_ALARM_CMD = 15,
    PTM_CMD_IFRAME_CMD = 16,
    PTM_CMD_CONFIG_DOWNLOAD = 17,
    PTM_CMD_DEVICE_CONFIG = 18,
    PTM_CMD_ALARM_QUERY = 19,   /* Alarm in a Query (subscription) */
    PTM_CMD_BROADCAST_NOTIFY = 20,
    PTM_CMD_BROADCAST_RSP = 21,
    PTM_CMD_DEVICE_INFO_RSP = 22,
    PTM_CMD_NOTHING = 99,       /* DeviceControl or DeviceConfig in a Response */
    PTM_CMD_UNKNOWN = 255,
};

/*
 * Translates a body of u32Len bytes (read up to a NUL) and appends its
 * fields to pstMsg (at most 16384 bytes in all). The command type is
 * written once known, also when the translation then fails. 0; 51011 a
 * required element or text missing, or a body refused (over PTM_BODY_MAX
 * bytes, elements or depth over the bounds, bytes that are not GB2312 in
 * a body taken as GB2312); 100 not loadable; 102 no translation; 104;
 * 112 no top element or a bad record type; 70205 the message is full.
 * Any thread; no state.
 */
uint32_t PTM_XMLParseGB2SG(const char *pcBody, uint32_t u32Len, uint32_t *pu32CmdType, SAI_MSG_HEAD_S *pstMsg);

/* The table row of a CmdType text (exact, at most 64 characters); 255. */
uint32_t PTM_GetCmdType(const char *pszText);
/* "%u-%u-%uT%u:%u:%u" as local time, seconds since 1970 (0 outside u32). */
uint32_t PTM_GBTimeToSec(const char *pszTime);
/* Strict GB2312 to UTF-8: 0 with the text NUL-terminated and its length;
 * 51011 for bytes that are not GB2312, a cut character or no room; 112
 * without a converter. */
uint32_t PTM_Gb2312ToUtf8(const char *pcIn, uint32_t u32InLen, char *pcOut, uint32_t u32OutSize, uint32_t *pu32Out);

#endif
