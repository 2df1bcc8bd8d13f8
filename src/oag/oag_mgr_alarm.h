/*
 * Camera alarms of the camera manager: the queue the device objects and the
 * GB/T 28181 camera side put alarms into (2048 nodes, drained by one
 * thread), the report to "alarm" (10202) of armed kinds, arming (10201)
 * and the alarm types announced at start-up (10200).
 *
 * Producers call OAG_Alarm_MallocNode, fill the record and OAG_Alarm_AddNode;
 * a node that was not added is the producer's to free. They never wait for
 * the alarm module: adding holds the queue mutex for one append and wakes
 * the thread when it waits for work. A full queue refuses; the first refusal
 * of a burst is logged, the others are counted and summed up in one line when
 * the queue takes an alarm again.
 */
#ifndef NVR_OAG_OAG_MGR_ALARM_H
#define NVR_OAG_OAG_MGR_ALARM_H

#include <cstdint>

#include "platform/bp/bp_mt.h"
#include "src/vmp_msg/vmp_msg.h"

#define OAG_ALARM_QUEUE_MAX 2048u
#define OAG_ALARM_END_OFFSET 1000u /* an alarm type above it ends type - 1000 */
#define OAG_ALARM_TYPE_INPUT 4u
#define OAG_ALARM_TYPE_NO_GUARD 404u
#define OAG_ALARM_TYPE_SMART_CHANGED 418u
#define OAG_ALARM_NO_ACTIVE 51045u /* get code 34: no such alarm active */
#define OAG_SM_CFG_GET_ALARM_STATE 34u

/* A queued alarm, 48 bytes (the column names of "alarm-info"). */
struct __attribute__((packed)) OAG_ALARM_INFO_S {
    char DevCode[32];     /*  0 "IPC%u": the number is the channel index */
    uint16_t ChlTotalNum; /* 32 channels the source reports */
    uint16_t AlarmType;   /* 34 ALARM_TYPE_E; above 1000 the end of (type - 1000) */
    uint32_t ChlInd;      /* 36 input or channel inside the camera, from 1 */
    int32_t lReserved;    /* 40 -1 from the device objects; not read */
    uint32_t AlarmTime;   /* 44 filled by the source */
};
static_assert(sizeof(OAG_ALARM_INFO_S) == 48);

struct OAG_ALARM_NODE_S {
    OAG_ALARM_NODE_S *pstNext;
    OAG_ALARM_NODE_S *pstPrev;
    OAG_ALARM_INFO_S *pstInfo;
};

/* Arming block of get code 34: is this alarm active now? */
struct OAG_ALARM_STATE_REQ_S {
    uint32_t u32Input;     /* the source's input number (1 for non-inputs) */
    uint32_t u32AlarmType; /* the kind asked */
};

/* Starts the queue thread once per process (later calls find it running).
 * 0, 100 ("Failed to init mutex."), or the thread creation's code. */
uint32_t OAG_Alarm_Init();
/* Ends the queue thread (after the alarm it reports now) and frees what is
 * still queued; later adds are refused at once. OAG_Alarm_Init starts it
 * again. */
void OAG_Alarm_Stop();
/* While held the thread takes nothing (maintenance, tests). */
void OAG_Alarm_Hold(bool bHold);
/* A node with its zeroed record, owned by the camera manager; nullptr when
 * memory runs out ("Malloc fail"). */
OAG_ALARM_NODE_S *OAG_Alarm_MallocNode();
/* Appends at the tail. 0; 102 without node; 112 with 2048 queued or
 * without a running thread. */
uint32_t OAG_Alarm_AddNode(OAG_ALARM_NODE_S *pstNode);
void OAG_Alarm_FreeNode(OAG_ALARM_NODE_S *pstNode);
/* Queued nodes now (tests, maintenance). */
uint32_t OAG_Alarm_NodeNum();
/* True while the queue thread waits for work on an empty queue. */
bool OAG_Alarm_ThreadIdle();
/* Alarms refused since the process started (full, or no thread). */
uint64_t OAG_Alarm_RefusedNum();

/* Reports one alarm: 0 (sent, or dropped as not armed), 102 (no record, or
 * an input of number 0), 112 (unknown channel or camera offline), or the
 * module lookup's or codec's code. Any thread. */
uint32_t OAG_Mgr_ProcAlarmReport(const OAG_ALARM_INFO_S *pstInfo);
/* The GB/T 28181 camera side's entry: as above, 102 without record. */
uint32_t OAG_Mgr_ReportAlarm(const OAG_ALARM_INFO_S *pstInfo);

/* Empties the guard-plan list and frees its head (the module object is
 * going away: tests that make the module again). */
void OAG_Alarm_ClearGuardPlan();

/* 10201 (module context). */
uint32_t OAG_Mgr_ProcAlarmGuardMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* The 50 ms one-shot of the start-up: 10200 to "alarm". */
void OAG_Mgr_AlarmAbilityReg(uint32_t u32TimerId, void *pArg);
/* "alarm-info". */
void OAG_Mgr_Mt_DispAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

#endif
