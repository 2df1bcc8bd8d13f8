/*
 * Module "anr": replenishment of recording gaps from the cameras' own
 * recordings. When a channel comes back online the gaps of its last seven
 * days are worked out against the local store (query side), the camera's
 * recording of each gap is played into the channel's replenishment stream
 * (play side), and a work queue carries short jobs such as the play speed
 * chosen from the CPU load.
 *
 * Threads: the module's platform context (messages, events, timers,
 * maintenance), one query thread, DEV_GET_ANR_CHAN_NUM play threads and one
 * work thread. Locks: the module lock (mode, CPU fields, the two totals),
 * each channel block's lock (its fields but the lists), each list's own
 * mutex, the work-list mutex; no code holds two of them at once. Every
 * sleep and wait runs on the platform clock.
 *
 * Times are UTC seconds; "local" days come from the platform's time zone.
 */
#ifndef NVR_ANR_ANR_H
#define NVR_ANR_ANR_H

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "platform/drv/drv_stor.h"
#include "src/vmp_msg/vmp_types.h"

/* Result codes of this module besides the common ones. */
#define ANR_E_LIST_FULL 51300u  /* a play or work list is full */
#define ANR_E_NO_VIDEO 51310u   /* the camera has no recording of the piece */
#define ANR_E_CAM_BUSY 50404u   /* the camera refused a replay as busy */
#define ANR_E_DECODE 50101u

#define ANR_QRY_LIST_MAX 64u
#define ANR_PLAY_LIST_MAX 128u
#define ANR_WORK_LIST_MAX 128u
#define ANR_FAIL_MAX 4u
#define ANR_MERGE_MAX_SEC 7200u   /* longest play task a tail merge makes */
#define ANR_LOOKBACK_SEC 604800u  /* seven days */
#define ANR_CHECK_PERIOD_MS 3600000u
#define ANR_CPU_PERIOD_MS 5000u
#define ANR_LOCAL_REC_MAX 2000u
#define ANR_EV_PAGE_MAX 100u

/* Play speed codes. */
#define ANR_SPEED_NORMAL 9u
#define ANR_SPEED_DOUBLE 22u
#define ANR_SPEED_FOUR 23u

/* Stream kinds of the recording-stream ids. */
#define ANR_STREAM_NORMAL 5u
#define ANR_STREAM_ANR 30u

enum ANR_CHL_STAT_E : uint8_t { ANR_CHL_INIT = 0, ANR_CHL_ONLINE = 1, ANR_CHL_OFFLINE = 2 };
enum ANR_PLAY_STAT_E : uint8_t {
    ANR_PLAY_IDLE = 0,
    ANR_PLAY_RUN = 1,
    ANR_PLAY_ANNOUNCED = 2, /* the camera announced the end of the replay */
    ANR_PLAY_BAD_ANNOUNCE = 3,
    ANR_PLAY_DONE = 4,
    ANR_PLAY_ABNORMAL = 5,
};
enum ANR_OP_E : uint8_t { ANR_OP_START = 0, ANR_OP_STOP = 1, ANR_OP_DELETE = 2 };

struct ANR_PLAN_SECT_S {
    uint16_t u16BegMin;
    uint16_t u16EndMin;
    uint32_t u32Type; /* 0 continuous, else an event section */
};

/* The channel's record plan as the query side reads it. */
struct ANR_PLAN_S {
    uint32_t PlanEnable;
    uint32_t u32PlanType;
    ANR_PLAN_SECT_S astDay[8][8]; /* Monday .. Sunday, the holiday */
};

struct ANR_QRY_NODE_S {
    ANR_PLAN_SECT_S astPlan[8]; /* the sections of the weekday of the begin */
    uint32_t u32BeginTime;
    uint32_t u32EndTime;
    uint32_t u32AlmBegTime; /* alarm recording running since, 0 for none */
    uint8_t u8QryType;      /* 1 online, 2 hourly, 3 plan change, 4 clock forward, 5 as 1 */
    uint8_t u8FailedTimes;
};

struct ANR_PLAY_NODE_S {
    uint32_t u32Begin;
    uint32_t u32End;
    uint8_t u8FailedTimes;
    uint32_t u32Flag; /* 1 when made by the gap search */
};

/* The local record list: the 32 008 bytes the store fills at offset 560 of
 * its 5384 block. */
struct __attribute__((packed)) ANR_LOCAL_REC_LIST_S {
    uint32_t u32Count;                                /*  0 */
    uint32_t u32Pad;                                  /*  4 */
    DRV_REC_RESULT_S astRec[ANR_LOCAL_REC_MAX];       /*  8 */
};
static_assert(sizeof(ANR_LOCAL_REC_LIST_S) == 32008);

/* One recording of the camera (11025's IE 510 entries). */
struct ANR_REMOTE_REC_S {
    char szName[64];
    uint32_t u32Word;
    uint32_t u32Begin;
    uint32_t u32End;
};
static_assert(sizeof(ANR_REMOTE_REC_S) == 76);

/* The optional hot-standby hooks; nothing in this system fills them. */
struct ANR_HOOK_S {
    void (*pfnInit)(uint32_t u32ChlNum);
    void *(*pfnMsgProc)(uint32_t u32ModId, void *pstMsg, uint32_t u32Cmd);
    void (*pfnMtShow)();
    uint32_t (*pfnOper)(uint32_t u32Op, void *pvArg);
};
extern ANR_HOOK_S g_stAnrHook;

/* The store calls of the query and play sides, a seam tests replace
 * (nullptr restores the media driver). Each gets the driver's block. */
struct ANR_STORE_OPS_S {
    uint32_t (*pfnFirstTime)(DRV_STREAM_FIRST_S *pstBlock);     /* 5416 */
    uint32_t (*pfnLastTime)(DRV_STREAM_LAST_S *pstBlock);       /* 5415 */
    uint32_t (*pfnEventPage)(DRV_STREAM_EVENTS_S *pstBlock);    /* 5414 */
    uint32_t (*pfnLocalRec)(DRV_REC_QUERY_S *pstBlock);         /* 5384 */
    uint32_t (*pfnFlush)(SR_FLUSH_S *pstBlock);                 /* 6150 */
};
void Anr_SetStoreOps(const ANR_STORE_OPS_S *pstOps);

/* ---- Module-wide state ---- */

/* The channel table alone (no threads): what Anr_Init builds first. */
uint32_t Anr_TableInit(uint32_t u32ChlNum);
uint32_t Anr_ChlNum();
/* Table plus the query, play and work threads. */
uint32_t Anr_Init();
uint8_t Anr_GetAnrMode();
uint32_t Anr_SetAnrMode(uint8_t u8Mode);
uint32_t Anr_GetQryTotal();
uint32_t Anr_GetPlayTotal();
/* Tests: stops and joins the threads, frees the table, forgets the
 * module's handle, the hooks stay. */
void ANR_ResetForTest();

/* ---- Channel blocks (channel numbers from 1) ---- */

uint8_t Anr_GetChlState(uint32_t u32Chl);
void Anr_UpdateChlState(uint8_t u8Stat, uint32_t u32Chl);
uint8_t Anr_GetPlayStat(uint32_t u32Chl);
void Anr_UpdatePlayStat(uint8_t u8Stat, uint32_t u32Chl);
uint32_t Anr_GetQryStatus(uint32_t u32Chl);
void Anr_UpdateQryStatus(uint32_t u32Stat, uint32_t u32Chl);
uint32_t Anr_GetCheckTime(uint32_t u32Chl);
void Anr_UpdateCheckTime(uint32_t u32Time, uint32_t u32Chl);
uint32_t Anr_GetPlayTime(uint32_t u32Chl);
void Anr_UpdatePlayTime(uint32_t u32Time, uint32_t u32Chl);
uint32_t Anr_GetOfflineTime(uint32_t u32Chl);
void Anr_UpdateOfflineTime(uint32_t u32Time, uint32_t u32Chl);
uint32_t Anr_GetPlayStartTime(uint32_t u32Chl, uint32_t *pu32Time);
uint32_t Anr_GetPlaySpeed(uint32_t u32Chl);
void Anr_ClearSpeedInfo(uint32_t u32Chl);
uint32_t Anr_GetChlResCode(uint32_t u32Chl, VMP_RES_CODE_S *pstCode);
uint32_t Anr_GetTimerId(uint32_t u32Chl);
uint32_t Anr_IsStorPlanEnable(uint32_t u32Chl);
/* 1 when the camera may be replenished: protocol neither ONVIF nor GB/T
 * 28181, its support word set and the channel not in state 0. */
uint32_t Anr_IsSupportAnr(uint32_t u32Chl);
/* Tests and the online path: the block's fields as the online event
 * fills them. */
void Anr_FillChl(uint32_t u32Chl, const VMP_RES_CODE_S &stCode, uint8_t u8AddType, uint32_t u32Support,
                 const ANR_PLAN_S &stPlan);
/* A CFG_PLAN_S record as the block keeps it. */
ANR_PLAN_S Anr_ConvertPlan(const void *pvCfgPlan);

/* ---- Query side ---- */

uint32_t Anr_GetQryStartTime(uint32_t u32Chl, uint32_t u32Now, uint32_t *pu32Out);
/* Splits [begin, end] at local day ends into query tasks (the alarm
 * begin time asked of "stor" in mode 0). */
uint32_t Anr_MakeQryTask(const VMP_RES_CODE_S *pstCode, uint32_t u32Begin, uint32_t u32End, uint8_t u8Type);
/* The same with the alarm begin time given. */
uint32_t Anr_MakeQryTaskAt(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, uint8_t u8Type, uint32_t u32Alm);
uint32_t Anr_PushQryList(const ANR_QRY_NODE_S *pstNode, uint32_t u32Chl, uint32_t u32Pos);
std::vector<ANR_QRY_NODE_S> Anr_QryListCopy(uint32_t u32Chl);
void Anr_FreeQryList(uint32_t u32Chl);
void Anr_FreeQryListAftTime(uint32_t u32Chl, uint32_t u32Time);
/* One query task of channel chl as the query thread works it (begin
 * correction, plan sections, failure handling); the task is off the list. */
void Anr_ProcQryTask(uint32_t u32Chl, ANR_QRY_NODE_S stNode);
/* Step of the query thread: takes and works the first task of the
 * channel when it is online. 0 or the code. */
uint32_t Anr_QryOneChl(uint32_t u32Chl);
/* Gap search over [b, e]: a play task for every stretch the local
 * recordings leave open. */
uint32_t Anr_QryRecToMakePlayTask(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End);
uint32_t Anr_GapSearch(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, const ANR_LOCAL_REC_LIST_S &stList);
uint32_t Anr_QryLocalRec(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, ANR_LOCAL_REC_LIST_S *pstList);
/* The record list of a filled 5384 block, its count clamped to 2000. */
void Anr_ReadLocalRecList(const DRV_REC_QUERY_S &stBlock, ANR_LOCAL_REC_LIST_S *pstList);
/* The event windows of an event section [s, t] (alarm since u32Alm),
 * sorted and disjoint, read from the store's event pages. */
uint32_t Anr_EvWindows(uint32_t u32Chl, uint32_t s, uint32_t t, uint32_t u32Alm,
                       std::list<std::pair<uint32_t, uint32_t>> *plstWin);
/* Merging one window into a sorted disjoint list, and the tidy-up. */
void Anr_AddAllEvNode(std::list<std::pair<uint32_t, uint32_t>> &lst, uint32_t u, uint32_t v);
void Anr_CombEvList(std::list<std::pair<uint32_t, uint32_t>> &lst, uint32_t s, uint32_t t);
/* Event records of one filled 5414 page, clamped to 100. */
uint32_t Anr_EvPageCount(const DRV_STREAM_EVENTS_S &stPage);
uint32_t Anr_QryRemoteRecList(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End,
                              std::vector<ANR_REMOTE_REC_S> *pvecRec);
/* Local midnight of a time in the platform zone. */
uint32_t Anr_DayStart(uint32_t u32Time);
/* The instant of a wall-clock minute (0-1440) of the local day that
 * begins at u32Midnight. */
uint32_t Anr_DayMinute(uint32_t u32Midnight, uint32_t u32Min);

/* ---- Play side ---- */

uint32_t Anr_PushPlayList(const ANR_PLAY_NODE_S *pstNode, uint32_t u32Chl, uint32_t u32Pos);
std::vector<ANR_PLAY_NODE_S> Anr_PlayListCopy(uint32_t u32Chl);
void Anr_FreePlayList(uint32_t u32Chl);
void Anr_FreePlayListAftTime(uint32_t u32Chl, uint32_t u32Time);
/* Claims the channel (state 1 and play status 0 -> 1 in one hold). */
bool Anr_ClaimChl(uint32_t u32Chl);
/* The rest of one play of a claimed channel, ending with status 0. */
void Anr_PlayOneChl(uint32_t u32Chl);
uint32_t Anr_PlayPrepare(uint32_t u32Chl, ANR_PLAY_NODE_S *pstPiece);
/* After a play: where it reached and what becomes of the task T; the play
 * status the channel ends with. */
uint8_t Anr_PlayFinish(uint32_t u32Chl, ANR_PLAY_NODE_S stTask, const ANR_PLAY_NODE_S &stPiece, uint8_t u8Status);
void Anr_ProcPlayFail(uint32_t u32Chl, ANR_PLAY_NODE_S stTask, uint32_t u32Code);
void Anr_DelAnrPlay(uint32_t u32Chl);
void Anr_FlushSR(uint32_t u32Chl, uint8_t u8Kind, uint32_t u32EndOfPlay);

/* ---- Work queue and play speed ---- */

uint32_t Anr_MakeCommTask(uint8_t u8Kind, uint32_t u32Value);
uint32_t Anr_GetWorkCount();
/* Tasks the work thread has run since start. */
uint32_t Anr_GetWorkDone();
/* Runs a task in the calling thread (what the work thread does). */
uint32_t Anr_ExecTask(uint8_t u8Kind, uint32_t u32Value);
void Anr_StartCPUMonitTimer();
void Anr_StopCPUMonitTimer();
void Anr_ResetCPUSamples();
/* Stores a sample in the ring (what a CPU sample task does after 5936). */
void Anr_AddCPUSample(uint32_t u32Percent);
uint32_t Anr_CPUAverage();
uint8_t Anr_GetCPUCount();
uint32_t Anr_SpeedOfLoad(uint32_t u32Average);

/* ---- Module (module_anr.cpp) ---- */

/* Stops every channel's replenishment and resets the blocks once the query
 * and play sides let go (nothing in this system calls it). */
void Anr_StopALLPlay();
/* Back from mode 1: mode 0, and every online channel handled as if it
 * came online now, from no check time (nothing in this system calls it). */
uint32_t Anr_StartIPCPlay();

uint32_t Anr_ModHandle();
uint32_t Anr_ModId();
/* The next message counter value (atomic: the query, play and work threads
 * and the platform context all draw from it). */
uint32_t Anr_NextSeq();

#endif
