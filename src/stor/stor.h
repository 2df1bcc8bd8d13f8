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

/* ---- The module's channel objects and context ---- */

#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/core_cmd_table.h"
#include "src/vmp_msg/vmp_msg.h"

#define STOR_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* Status codes of the module. */
#define STOR_E_DECODE 50101u
#define STOR_E_ENCODE 50102u
#define STOR_E_CFG_GET 50201u
#define STOR_E_DRV 50200u
#define STOR_E_QUOTA_MANUAL 50406u

#define STOR_CFG_STREAM_MODE_EVENT 2u

struct STOR_CHL_OBJ_S;

/* One alarm kind of a channel; the post-record timer reaches its channel
 * through the owner pointer. */
struct STOR_ALARM_STATUS_S {
    STOR_CHL_OBJ_S *pstStorChlObj;
    uint32_t bAlarmStor;   /* alarm recording in effect, post-record included */
    uint32_t bAfterAlarm;  /* every alarm ended, post-record running */
    uint32_t u32Timer;     /* post-record timer, 0 none */
    int32_t AlmStartNums;  /* started and not yet ended */
    uint32_t u32StartTime; /* first of the overlapping alarms, UTC s */
    uint32_t u32EndTime;   /* last end, UTC s */
};

/* One per channel; channel n is element n - 1. The flags mirror the
 * driver's streams and change only after the driver accepted a command. */
struct STOR_CHL_OBJ_S {
    uint32_t ChlValid;
    VMP_RES_CODE_S stResCode;
    uint32_t enTimeSection;
    STOR_ALARM_STATUS_S astAlarm[STOR_ALARM_KIND_NUM];
    uint32_t bManualStor;
    uint32_t bEnable;
    uint32_t bSetup;
    uint32_t bRedunStarted;
    uint32_t bRedunSetup;
    uint64_t RecvType;
    uint8_t StreamIndex;
    uint8_t u8HostId;
};

struct STOR_CTX_S {
    uint32_t hMod;
    uint32_t u32ModId;
    uint32_t u32Seq;
    std::vector<STOR_CHL_OBJ_S> vecChlObj; /* sized once by STOR_Init */
    uint32_t u32AnrOwnerId;
};
STOR_CTX_S *STOR_GetCtx();
/* Channels that have an object: analog plus digital, at most 255. */
uint32_t STOR_ChlNum();

/* Hooks through which the replenishment feature plugs in; an empty slot
 * is skipped. */
typedef void (*STOR_HOOK_INIT_PF)();
typedef VMP_MSG_OBJ_S *(*STOR_HOOK_MSG_PF)(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg);
typedef uint32_t (*STOR_HOOK_FUNC_PF)(uint32_t u32Code, void *pvArg);
struct STOR_ANR_HOOK_S {
    STOR_HOOK_INIT_PF pfnInit;      /* 0 start-up */
    STOR_HOOK_MSG_PF pfnMsgProc;    /* 1 11023, 11029 */
    void *pvUnused2;                /* 2 never called */
    STOR_HOOK_FUNC_PF pfnSpecial;   /* 3 play state, group update, print */
    STOR_HOOK_INIT_PF pfnInit2;     /* 4 */
    STOR_HOOK_MSG_PF pfnMsgProc2;   /* 5 1413-1415 */
    void *pvUnused6;                /* 6 */
    STOR_HOOK_FUNC_PF pfnDiskList;  /* 7 disk-list extension */
};
extern STOR_ANR_HOOK_S g_stStorAnrHook;
/* Fills slots 0, 1 and 3 (run once before the modules start). */
void STOR_AnrHookInstall();

/* Start-up of the recording half; 0 or the failing code. */
uint32_t STOR_Init(uint32_t hMod, uint32_t u32ModId);
/* The in-use object of a resource code, or nullptr. */
STOR_CHL_OBJ_S *STOR_FindStorChlObj(const VMP_RES_CODE_S *pstResCode, uint8_t u8StreamIndex);
void __STOR_ClearChlObj(STOR_CHL_OBJ_S *pstObj);
/* The module's one sender of answers: type 2 status 0 with the body the
 * handler encoded (none when it encoded none) for 0; type 3 with the
 * status and no body otherwise. A response that cannot be created is not
 * sent (the requester's time-out answers); a failed send is only logged. */
void STOR_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status);
/* The storage record of a channel; an absent one reads as the factory
 * record (group 1, nothing else set). */
uint32_t STOR_GetStorPara(const VMP_RES_CODE_S &stResCode, CFG_STOR_PARAM_S *pstPara);

uint32_t STOR_SRCtl(const VMP_RES_CODE_S *pstResCode, uint32_t u32Cmd, uint32_t u32Whence, uint64_t u64Reasons,
                    uint8_t u8StreamIndex, uint32_t u32Streams);
uint32_t STOR_InitChl(const VMP_RES_CODE_S *pstResCode);
uint32_t __STOR_SetupStreamByChl(STOR_CHL_OBJ_S *pstObj, uint64_t u64Reasons);
uint32_t STOR_SetMediaCfg2Drv(const VMP_RES_CODE_S *pstResCode, uint8_t u8Set);
uint32_t __STOR_SendStreamModeMsg2Oag(const VMP_RES_CODE_S *pstResCode, uint32_t u32Mode);
/* 2 when the reasons hold a manual, alarm or POS bit, else 0. */
uint32_t __STOR_GetStreamMode(uint64_t u64Reasons);
uint32_t STOR_DoActionByStatus(STOR_CHL_OBJ_S *pstObj);
void STOR_MtStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void STOR_MtPlan(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void STOR_ProcOstraSysEvent(const BP_EVENT_S *pstEvent, void *pvArg);

/* Handlers of the recording half. */
uint32_t STOR_ProcAlarmStor(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcStorSchedule(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcQueryRecordStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcQryVodStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcDevStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcRecordAdvanced(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t STOR_ProcSetStorTypeMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* 707 for a local channel (passed on by "conf"): encoder parameters of the
 * entries that apply in the channel's current section go to the driver;
 * the stored sets stay the configuration module's. */
uint32_t STOR_ProcSetStreamInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* The module's command table (the disk side's rows included). */
std::span<const CORE_CMD_ROW_S> STOR_CmdRows();

/* Tests: forget every object and hook state (a process restart). */
void STOR_ResetForTest();

#endif
