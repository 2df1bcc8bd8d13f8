/*
 * Resource codes, alarm events, arming lists and linkage rules: the
 * vocabulary every module uses to name the objects it acts on, to pass
 * alarms around and to read what an alarm source is linked to.
 *
 * Resource-code builders fill only the bytes they name (the caller zeroes
 * the code first) and do nothing for a missing output. The helpers keep no
 * state and may be called from any thread; an arming list belongs to the
 * module that owns its head and is used only in that module's context.
 *
 * Records that hold pointers (ALARM_EVENT_S, LINK_RULE_S) never travel as
 * their memory image: their byte forms (platform event data, the alarm
 * report IE, the stored linkage record) are written and read field by
 * field by the functions below, with every length checked.
 */
#ifndef NVR_FRAME_CORE_RES_H
#define NVR_FRAME_CORE_RES_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

/* ---- Resource codes ---------------------------------------------------- */

/* u8DevType */
#define CORE_DEV_TYPE_LOCAL 16u
#define CORE_DEV_TYPE_IPC 17u
#define CORE_DEV_TYPE_VIRTUAL 32u

/* u8ResType */
enum CORE_RES_TYPE_E : uint8_t {
    CORE_RES_VIDEO = 1,
    CORE_RES_LINE_IN = 3,
    CORE_RES_LINE_OUT = 4,
    CORE_RES_AUDIO_IN = 5,
    CORE_RES_AUDIO_OUT = 6,
    CORE_RES_ALARM_IN = 7,
    CORE_RES_ALARM_OUT = 8,
    CORE_RES_DISK = 10,
    CORE_RES_NIC = 12,
    CORE_RES_BOND_FT = 14, /* fault-tolerant bond */
    CORE_RES_BOND_LB = 15, /* load-balancing bond */
    CORE_RES_IPC_EXT1 = 17,
    CORE_RES_IPC_EXT2 = 18,
    CORE_RES_ARRAY = 19,
    CORE_RES_EMAIL = 23,
    CORE_RES_NET_DISK = 24,
};

/* Network work modes (byte 0 of the extended network record). */
#define CORE_NET_MODE_MULTI 1u /* every NIC its own address */
#define CORE_NET_MODE_LB 2u    /* load-balancing bond */
#define CORE_NET_MODE_FT 4u    /* fault-tolerant bond */

/* Room for a resource's short name: at most 7 characters and a NUL. */
#define CORE_RES_NAME_LEN 8u

/* Video channel n (from 1): a local channel up to the analog channel
 * count, an IP channel above it. */
void CORE_GetChlResCode(uint32_t u32Chl, VMP_RES_CODE_S *pstCode);
/* u8ResType 1 and u8ChlID = u8MappingChlIndex + analog channel count. */
void CORE_FillIpcChlResCode(VMP_RES_CODE_S *pstCode);
void CORE_GetAlarmInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_GetIpcAlarmInResCode(uint32_t u32IpcChl, uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_GetAlarmOutResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_GetIpcAlarmOutResCode(uint32_t u32IpcChl, uint32_t u32Num, VMP_RES_CODE_S *pstCode);
/* These three do nothing for number 0. */
void CORE_GetLineInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_GetLineOutResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_GetAudioInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
void CORE_SetResTypeAudioIn(VMP_RES_CODE_S *pstCode);
void CORE_SetResTypeAudioOut(VMP_RES_CODE_S *pstCode);
void CORE_GetEmailResCode(VMP_RES_CODE_S *pstCode);
/* NIC or bond n by work mode; another mode logs "Unknown network workmode
 * :%d." and sets only u8DevIndex, u8SlotID, u8PortID (0) and u8ChlID. */
void CORE_GetNetCardRes(uint32_t u32Nic, uint32_t u32WorkMode, VMP_RES_CODE_S *pstCode);

/* Index = (u8ChlID - 1) mod 256. 0 or 101. */
uint32_t CORE_GetChlIdxFromResCode(const VMP_RES_CODE_S *pstCode, uint32_t *pu32Idx);
/* Driver index: (n - 1) mod 256 + (c << 8) + (d << 16) + (b << 24), the
 * parts added, not masked. 0 or 101. */
uint32_t CORE_PackCfgIndex(uint32_t u32N, uint32_t u32B, uint32_t u32C, uint32_t u32D, uint32_t *pu32Index);
/* Short name of a resource ("A3", "D2->1", "HDD1-4", "NIC1", "BOND1"),
 * cut to min(ulSize, 8) bytes with a NUL. 0, or 102 for a missing argument,
 * a size of 0 or a code without a name. */
uint32_t CORE_TransResCodeToStr(const VMP_RES_CODE_S *pstCode, char *pszText, size_t ulSize = CORE_RES_NAME_LEN);

/* ---- Alarm events ------------------------------------------------------ */

enum ALARM_TYPE_E : uint16_t {
    ALARM_TYPE_MOTION = 1,
    ALARM_TYPE_VIDEO_LOSS = 2,
    ALARM_TYPE_TAMPER = 3,
    ALARM_TYPE_ALARM_IN = 4,
    ALARM_TYPE_AUDIO = 5,
    ALARM_TYPE_LINE_CROSS = 6,
    ALARM_TYPE_FACE = 7,
    ALARM_TYPE_INTRUSION = 8,
    ALARM_TYPE_STOR_ERR = 201,
    ALARM_TYPE_IP_CONFLICT = 204,
    ALARM_TYPE_NET_DOWN = 205,
    ALARM_TYPE_DISK_OFFLINE = 206,
    ALARM_TYPE_DISK_ERR = 403,
    ALARM_TYPE_ILLEGAL_ACCESS = 404,
    ALARM_TYPE_IPC_OFFLINE = 409,
    ALARM_TYPE_STOR_NEAR_FULL = 410,
    ALARM_TYPE_STOR_FULL = 411,
    ALARM_TYPE_GROUP_NO_DISK = 417,
};
/* Type N + 1000 ends alarm N. */
#define ALARM_TYPE_END_OFFSET 1000u
/* Longest attached text of an alarm. */
#define ALARM_EXT_MAX 8000u

/* The alarm record passed between modules in memory. pExtData is a heap
 * copy of the attached text (u32ExtLen bytes, NUL after them), owned by
 * whoever filled it: after CORE_AlarmEventParse, free it with
 * CORE_AlarmEventFreeExt. */
struct ALARM_EVENT_S {
    uint32_t u32Serial;
    VMP_RES_CODE_S stResCode;
    uint16_t u16AlarmType; /* ALARM_TYPE_E */
    uint16_t u16Reserved;
    uint32_t u32Detail;    /* rule or area number (line crossing, face, intrusion) */
    uint32_t u32ExtLen;    /* at most ALARM_EXT_MAX */
    void *pExtData;
};

/* Byte form of the first 20 bytes: the body of the alarm report IE 5007
 * and the head of every alarm record the driver and platform deliver. */
struct __attribute__((packed)) CORE_ALARM_REPORT_S {
    uint32_t u32Serial;       /*  0 */
    VMP_RES_CODE_S stResCode; /*  4 */
    uint16_t u16AlarmType;    /* 12 */
    uint16_t u16Reserved;     /* 14 */
    uint32_t u32Detail;       /* 16 */
};
static_assert(sizeof(CORE_ALARM_REPORT_S) == 20);

/* Byte form of an alarm as platform event data (major 0): the 28-byte
 * record, whose pointer word travels as 0, and the time; when u32ExtLen is
 * not 0 the attached text follows these 32 bytes. */
struct __attribute__((packed)) CORE_ALARM_EVENT_DATA_S {
    CORE_ALARM_REPORT_S stReport; /*  0 */
    uint32_t u32ExtLen;           /* 20 */
    uint32_t u32ExtRef;           /* 24 0: no pointer crosses a module */
    uint32_t u32Time;             /* 28 seconds since 1970 */
};
static_assert(sizeof(CORE_ALARM_EVENT_DATA_S) == 32);

/* Bytes CORE_AlarmEventSerialise writes for an event. */
uint32_t CORE_AlarmEventDataLen(const ALARM_EVENT_S *pstEvent);
/* Writes the event data of an event and a time into pBuf. 0; 101 for a
 * missing event, output or length; 102 when u32ExtLen is above
 * ALARM_EXT_MAX, or is not 0 without text; 104 when ulSize is below the
 * length (*pu32Len then tells the length needed). */
uint32_t CORE_AlarmEventSerialise(const ALARM_EVENT_S *pstEvent, uint32_t u32Time, void *pBuf, size_t ulSize,
                                  uint32_t *pu32Len);
/* Reads event data: fills *pstEvent (the attached text copied to memory
 * of u32Owner, NUL-terminated) and *pu32Time (optional). 0; 101 for a
 * missing argument; 102 when the data is shorter than 32 bytes, its text
 * length is above ALARM_EXT_MAX or does not match the bytes that follow;
 * 104 when the copy cannot be made. Nothing is filled on failure. */
uint32_t CORE_AlarmEventParse(const void *pData, size_t ulLen, uint32_t u32Owner, ALARM_EVENT_S *pstEvent,
                              uint32_t *pu32Time);
/* Frees pExtData when set and clears it with u32ExtLen. NULL is ignored. */
void CORE_AlarmEventFreeExt(ALARM_EVENT_S *pstEvent);

/* Copies serial, resource code, alarm type and detail from an alarm record
 * delivered as bytes (at least the 20-byte head) into an event the caller
 * zeroed. 0; 101 for a missing argument (logged "Invalid Param."), 102 for
 * fewer than 20 bytes; nothing is copied then. */
uint32_t CORE_FillDrvAlarmToAlarmEvent(const void *pData, size_t ulLen, ALARM_EVENT_S *pstEvent);

/* ---- Arming ------------------------------------------------------------ */

/* Arming (guard) types of the schedule engine that have an alarm type. */
#define CORE_GUARD_ALARM_IN 1u
#define CORE_GUARD_VIDEO_LOSS 2u
#define CORE_GUARD_MOTION 3u
#define CORE_GUARD_TAMPER 4u
#define CORE_GUARD_AUDIO 8u
#define CORE_GUARD_LINE_CROSS 9u
#define CORE_GUARD_FACE 10u
#define CORE_GUARD_INTRUSION 11u
#define CORE_GUARD_NONE 255u
#define CORE_ALARM_TYPE_NONE 0xFFFFu

/* 0xFFFF (logged "Unknown guard type:%d.") for a type without alarm. */
uint16_t CORE_GuardTypeToAlarmType(uint32_t u32GuardType);
/* 255 (logged "Unknown alarm type:%d.") for a type without guard type. */
uint8_t CORE_AlarmTypeToGuardType(uint32_t u32AlarmType);

/* A node of an arming list. The head is a node whose links point to itself
 * when the list is empty (CORE_GuardListInit); its other fields are unused. */
struct CORE_GUARD_NODE_S {
    CORE_GUARD_NODE_S *pstNext;
    CORE_GUARD_NODE_S *pstPrev;
    VMP_RES_CODE_S stResCode;
    uint16_t u16GuardType;
};

void CORE_GuardListInit(CORE_GUARD_NODE_S *pstHead);
/* A new node at the front, allocated under u32Owner; nullptr for a missing
 * code or head, or when memory runs out (logged "Failed to malloc alarm
 * ability guard"). */
CORE_GUARD_NODE_S *CORE_AddGuardPlanNode(uint16_t u16GuardType, uint32_t u32Owner, const VMP_RES_CODE_S *pstCode,
                                         CORE_GUARD_NODE_S *pstHead);
/* First node in list order with that type and all 8 code bytes equal. */
CORE_GUARD_NODE_S *CORE_FindGuardPlanNode(uint16_t u16GuardType, const VMP_RES_CODE_S *pstCode,
                                          CORE_GUARD_NODE_S *pstHead);
/* Unlinks and frees the first such node; nothing when none. */
void CORE_DelGuardPlanNode(uint16_t u16GuardType, const VMP_RES_CODE_S *pstCode, CORE_GUARD_NODE_S *pstHead);

/* ---- Linkage rules ----------------------------------------------------- */

/* LINK_ACTION_E bits of u16ActFlag. */
enum LINK_ACTION_E : uint16_t {
    LINK_ACT_MONITOR = 0x01,
    LINK_ACT_BUZZER = 0x02,
    LINK_ACT_EMAIL = 0x04,
    LINK_ACT_RECORD = 0x08,
    LINK_ACT_PTZ = 0x10,
    LINK_ACT_ALARM_OUT = 0x20,
    LINK_ACT_SNAP = 0x40,
    LINK_ACT_POPUP = 0x80,
};

/* PTZ actions of pu8PtzActType. */
#define LINK_PTZ_PRESET 1u
#define LINK_PTZ_CRUISE 2u
#define LINK_PTZ_TRACK 3u

/*
 * The linkage rule of one alarm source. W = (analog + digital channels)
 * / 32 rounded up; channel c (from 1) is bit (c - 1) mod 32 of word
 * (c - 1) / 32 of a channel map and byte c - 1 of a per-channel array. The
 * arrays are allocated by CORE_LinkageInit (module id 0), which records
 * their sizes in u32ChlWords and u32AlarmOutBytes; the stored form and the
 * parser rely on those sizes, never on the arrays' memory image.
 */
struct LINK_RULE_S {
    uint16_t u16AlarmType;         /* ALARM_TYPE_E: key with the source's code */
    uint16_t u16ActFlag;           /* LINK_ACTION_E bits */
    uint32_t u32ChlWords;          /* W */
    uint32_t u32AlarmOutBytes;     /* A = local alarm outputs / 8 rounded up, at least 1 */
    uint32_t *pu32RecChlMap;       /* W words: record (0x08) */
    uint32_t *pu32MonitorChlMap;   /* W words: local output (0x01) */
    uint32_t *pu32PtzChlMap;       /* W words: PTZ (0x10) */
    uint8_t *pu8PtzActType;        /* 32W bytes: LINK_PTZ_* */
    uint8_t *pu8PtzActNo;          /* 32W bytes: preset, cruise or track number */
    uint8_t *pu8IpcAlarmOutMap;    /* 32W bytes: bit k = camera output k + 1 (0x20) */
    uint8_t *pu8AlarmOutMap;       /* A bytes: bit k of byte j = local output 8j + k + 1 (0x20) */
    uint32_t *pu32SnapChlMap;      /* W words: snapshot (0x40) */
};

/* Allocates and zeroes the arrays for this device's counts and records
 * their sizes; type and action fields are left as they are. The rule must
 * hold no arrays yet (zeroed, or after CORE_LinkageDeInit). 0; 101 for
 * NULL; 104 when memory runs out (nothing stays allocated; logged "Memory
 * Not Enough!" at level 5). */
uint32_t CORE_LinkageInit(LINK_RULE_S *pstRule);
/* Frees every array that is set and clears pointers and sizes. */
void CORE_LinkageDeInit(LINK_RULE_S *pstRule);

/* Byte form of a rule, little-endian:
 *   u16 format 1, u16 alarm type, u16 action bits, u16 reserved 0,
 *   u32 W, u32 A, then record words, monitor words, PTZ words (W x u32
 *   each), PTZ action, PTZ number, camera output bytes (32W each), local
 *   output bytes (A), snapshot words (W x u32). */
uint32_t CORE_LinkRuleByteLen(uint32_t u32ChlWords, uint32_t u32AlarmOutBytes);
/* 0; 101 for a missing rule or length; 102 when an array of a non-zero
 * size is missing or the sizes are implausible; 104 when pBuf is missing
 * or ulSize is below the length (*pu32Len tells the length needed). */
uint32_t CORE_LinkRuleSerialise(const LINK_RULE_S *pstRule, void *pBuf, size_t ulSize, uint32_t *pu32Len);
/* Fills a rule whose arrays were made by CORE_LinkageInit. Stored arrays
 * smaller than the rule's are copied and the rest zeroed (a device that
 * gained channels); larger ones do not fit: 102. 0; 101; 102 also for a
 * wrong format, a length that does not match the sizes, or a missing
 * array. The rule is unchanged on failure. */
uint32_t CORE_LinkRuleParse(const void *pData, size_t ulLen, LINK_RULE_S *pstRule);

/* The linkage record of an alarm source (configuration id 60): the key is
 * the resource code and the rule's alarm type (bytes 0-9). The store reads
 * and writes the arrays through the rule's pointers (stored through the
 * codec below), so the caller must have run CORE_LinkageInit on stRule. */
#ifndef CFG_LINKAGE_CMD
#define CFG_LINKAGE_CMD 60u
#endif
struct CORE_LINKAGE_CFG_S {
    VMP_RES_CODE_S stResCode;
    LINK_RULE_S stRule;
};
static_assert(offsetof(CORE_LINKAGE_CFG_S, stRule) == sizeof(VMP_RES_CODE_S));
static_assert(offsetof(LINK_RULE_S, u16AlarmType) == 0);
#define CORE_LINKAGE_CFG_KEY_LEN 10u

/* The descriptor of record 60; it must be registered (Cfg_RegDesc) before
 * Cfg_Init. Static data. */
const CFG_DESC_S *CORE_LinkageCfgDesc();

/* Linked actions shown with an alarm record in the operation log: clears
 * *pu8Flags; for alarm types 1 (motion) and 4 (alarm input) reads the
 * source's rule and sets 0x01 when it records and 0x02 when it takes a
 * picture. Returns 0 for other types; 101 for a missing argument; else the
 * result of the rule's set-up or of the configuration read (flags stay 0
 * when it failed). */
uint32_t CORE_GetAlmLinkAct(const VMP_RES_CODE_S *pstCode, uint32_t u32AlarmType, uint8_t *pu8Flags);

#endif
