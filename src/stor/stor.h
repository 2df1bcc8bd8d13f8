/*
 * Module "stor": the storage channel objects and recording stream control.
 * The decision of what a channel records and the stream block sent to the
 * recording store are pure functions, so the rules can be checked alone.
 */
#ifndef NVR_STOR_STOR_H
#define NVR_STOR_STOR_H

#include <cstdint>

#include "platform/drv/drv_stor.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_types.h"

/* Alarm kinds, in block order. */
#define STOR_ALARM_KIND_NUM 8

/* Reason bits of RecvType. */
#define STOR_REASON_MANUAL 0x001ull
#define STOR_REASON_NORMAL 0x080ull

/* Time-section types (enTimeSection). */
#define STOR_SECTION_NONE 255u

/* Stream selection word. */
#define STOR_STREAM_NORMAL 1u
#define STOR_STREAM_REDUN 2u

struct STOR_KIND_S {
    uint16_t u16KindCode; /* IE 508 u16AlarmType */
    uint64_t u64Reason;   /* bit in RecvType */
    uint32_t u32EvType;   /* event type in the index */
};
/* The eight kinds in block order. */
extern const STOR_KIND_S g_astStorKinds[STOR_ALARM_KIND_NUM];

/* What a channel should do: the reasons and whether it records. */
struct STOR_DECISION_S {
    uint64_t u64Reasons;
    uint32_t u32Wish;
};
STOR_DECISION_S STOR_Decide(uint32_t u32Section, const uint32_t au32AlarmStor[STOR_ALARM_KIND_NUM],
                            uint32_t u32Manual);
/* 1 when reasons are 0 or only the schedule bit, or the stream runs; else 0
 * (an event or manual reason starts a stream that is not running). */
uint32_t STOR_Whence(uint64_t u64Reasons, uint32_t u32Enable);
/* 6146 when the running state already matches the wish, else start/stop. */
uint32_t STOR_CommandFor(uint32_t u32Enable, uint32_t u32Wish);

/* Inputs of a stream block beside the storage record. */
struct STOR_BLOCK_IN_S {
    const char *pszCamName;  /* channel name (at most 63 characters kept) */
    VMP_RES_CODE_S stResCode;
    uint32_t u32Section;     /* enTimeSection */
    uint8_t u8StreamIndex;   /* 0 main, 1 sub */
    uint8_t u8HostId;
    uint64_t u64Reasons;
    uint32_t u32Whence;
};
/* The normal stream's block. The pre-record time is sent only in an event
 * section, and above 255 s as 255. */
void STOR_BuildStreamBlock(const STOR_BLOCK_IN_S &stIn, const CFG_STOR_PARAM_S &stPara, SR_STREAM_INFO_S *pstBlock);
/* The redundancy copy of a normal block: group "000", no quota, disk
 * command 2. */
void STOR_ToRedunBlock(SR_STREAM_INFO_S *pstBlock);
/* u8ChanType of a channel's stream: local 0/1, camera 5/6 (by index). */
uint8_t STOR_ChanType(const VMP_RES_CODE_S &stResCode, uint8_t u8StreamIndex);

#endif
