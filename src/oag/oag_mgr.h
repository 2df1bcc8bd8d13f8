/*
 * The camera manager "oag_mgr": its module state and the calls its files
 * share (start-up, poll and online state; pushes to the other modules; add,
 * modify and delete; camera alarms; hot standby, GB/T 28181 cameras, time and
 * stream mode).
 *
 * Contexts: the module's handlers, its timers, its events and the
 * reachability callbacks run in the module's dispatcher context one at a
 * time; each camera load runs in a thread of its own. Records are shared
 * only through the device list's use counts (OAG_Dev_GetDev/ReleaseDev) and
 * the record's mtxThread around u32IsProcByThread.
 */
#ifndef NVR_OAG_OAG_MGR_H
#define NVR_OAG_OAG_MGR_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/drv/drv.h"
#include "src/frame/core_mod.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_ipc_cap.h"
#include "src/oag/oag_sm_dis.h"
#include "src/vmp_msg/vmp_msg.h"

#define OAG_MGR_POLL_MS 5000u
#define OAG_MGR_POLL_SKIP_SEC 5u
#define OAG_MGR_CLOCK_PUSH_SEC 1800u
#define OAG_MGR_ALARM_ABILITY_MS 50u
#define OAG_MGR_SYNC_WAIT_SEC 2u
#define OAG_MGR_MISS_LIMIT 2u
/* Device-layer codes that decide a failed load's state. */
#define OAG_E_DEV_UNREACHABLE 51031u
#define OAG_E_PNP_NOT_READY 51043u
#define OAG_E_WEAK_PASSWD 50811u
/* Device-API configuration codes the manager uses. */
#define OAG_SM_CFG_VIDEO_STREAM 5u
#define OAG_SM_CFG_PRIVACY_MASK 11u
#define OAG_SM_CFG_TAMPER 14u
#define OAG_SM_CFG_DATE_TIME 23u
#define OAG_SM_CFG_GET_BASIC_INFO 24u
#define OAG_SM_CFG_RESET_ALARM 26u
#define OAG_SM_CFG_DST_RULE 32u
#define OAG_SM_CFG_STREAM_MODE 33u
#define OAG_SM_CFG_GET_CAP 35u
#define OAG_SM_CFG_DISCONNECT_STORE 49u
/* Operation log of the camera manager: major 4, online 304, offline 305. */
#define OAG_MGR_OPTLOG_MAJOR 4u
#define OAG_MGR_OPTLOG_ONLINE 304u
#define OAG_MGR_OPTLOG_OFFLINE 305u

/* A channel whose camera keeps losing its stream (module context only):
 * losses since its main stream last started, the chain of early checks
 * that runs, and until when the poll leaves it alone. Zero: none. */
struct OAG_MGR_LOST_S {
    uint8_t u8Losses;
    uint32_t u32CheckTimer;
    uint64_t u64HoldUntilMs; /* BP_GetMilliSecTime */
};

/* Module state, one instance; the module object comes first. Fields a
 * handler touches only in the module context need no lock. */
struct OAG_MGR_MOD_S {
    CORE_MOD_S stMod;
    std::atomic<uint32_t> u32ReqSeq;   /* sequence of every request built here */
    uint32_t u32PollTimerId;
    uint32_t u32AlarmAbilityTimerId;
    int64_t s64LastPollSec;            /* module context */
    std::atomic<int64_t> s64LastClockPushSec; /* one camera per 1800 s */
    std::atomic<uint32_t> u32SyncIpcTime;     /* first word of CFG_SYNC_IPC_TIME_CMD */
    std::mutex mtxStreamMode;          /* guards au8StreamMode */
    uint8_t au8StreamMode[256];        /* index = channel index - 1 (digital) */
    uint32_t u32StreamModeNum;         /* entries in use: digital channels */
    std::mutex mtxGuardPlan;           /* guards pvGuardPlan (camera alarms) */
    void *pvGuardPlan;                 /* arming plan list of the alarm part */
    uint32_t u32StreamModeLockMade;
    OAG_MGR_LOST_S astLost[256];       /* index = channel index - 1; module context */
};

/* The module object once created (nullptr before); its platform handle
 * (0 before reg). */
OAG_MGR_MOD_S *OAG_Mgr_Ctx();
extern uint32_t ghOagMgrModHdl;

/* Next request sequence number (thread-safe). */
uint32_t OAG_Mgr_NextSeq();

/* The recorder's channels: analog plus digital. */
inline uint32_t OAG_Mgr_ChlTotal()
{
    return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
}

/* ---- Sending: every request built here goes through these ---- */

/* Looks pszModule up and sends asynchronously: 0, the lookup's error, or
 * the send's. pstMsg stays the caller's. */
uint32_t OAG_Mgr_SendAsync(const char *pszModule, BP_MSG_HEAD_S *pstMsg);
/* Fills the request header of an encoded object (command, next sequence,
 * the manager as source), sends it and frees its request. Synchronous: waits
 * OAG_MGR_SYNC_WAIT_SEC for the answer: 0, the lookup's or send's error, or
 * the status of a type-3 answer. */
uint32_t OAG_Mgr_SendReqObj(const char *pszModule, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, bool bSync);

/* ---- Online state (oag_mgr_state.cpp) ---- */

/* The reported change: same state 0 with nothing sent; to 1: codes 27, 32
 * and 23 on the camera; to any other: bandwidth released; then stored,
 * miss count reset, 10104 to "rm", state hook. Any context. */
uint32_t OAG_Mgr_UpdateDevStatus(uint8_t u8New, OAG_DEV_LIST_S *pstDev);
/* Stores a state without report (the D transitions); runs the state hook. */
void OAG_Mgr_SetDevStatusDirect(uint8_t u8New, OAG_DEV_LIST_S *pstDev);
/* The camera is offline for u32Err: one WARN line the first time, none while
 * it stays offline (its retries run quiet). Coming online (any state change
 * to 1) writes one NOTICE line that it is back. Any context. */
void OAG_Mgr_NoteOffline(OAG_DEV_LIST_S *pstDev, uint32_t u32Err);
bool OAG_Mgr_KnownOffline(const OAG_DEV_LIST_S *pstDev);
/* 10104 {IE 5 resource code, IE 5003 state} to "rm": 0, the lookup's error,
 * 100 when the message cannot be built; a failed send is logged only. */
uint32_t OAG_Mgr_PutIpcStatus(uint8_t u8State, OAG_DEV_LIST_S *pstDev);
/* 0 admitted (also when already online), 112 refused. */
uint32_t OAG_Mgr_DevBandwidthRegister(OAG_DEV_LIST_S *pstDev);
void OAG_Mgr_DevBandwidthRelease(OAG_DEV_LIST_S *pstDev);
/* Op-log (4, 305) when online, then the reported change. 0 or 102. */
uint32_t OAG_Mgr_ProcKickOff(uint32_t u32ChlIndex, uint8_t u8State);
/* Operation-log entry of major 4 with the record's resource code, no user
 * and the address text. */
void OAG_Mgr_WriteOptLog(const OAG_DEV_LIST_S *pstDev, uint32_t u32Minor, const char *pszAddr);

/* ---- Poll and load (oag_mgr_poll.cpp) ---- */

/* Callback of the 5000 ms poll timer (module context). */
void OAG_Mgr_PollChannel();
/* One channel's check; the caller holds one use of the record. Module
 * context. */
void OAG_Mgr_ProcChannel(OAG_DEV_LIST_S *pstDev);
/* Starts the load thread (at most one per channel). pszMac may be null. */
uint32_t OAG_Mgr_PutIpcOnline(OAG_DEV_LIST_S *pstDev, const char *pszMac);
/* The main stream of an online camera could not be brought in because the
 * camera refused, closed or never answered the connection: the channel
 * goes unreachable now (in the module's context) and the poll brings it
 * back as soon as the camera serves again, instead of the stream retrying
 * on its own ever more slowly while the channel is reported online. The
 * first two losses since the stream last started are checked again every
 * second for a few seconds; later ones wait 10, 20, 40, then 60 s before
 * the poll tries again. Any thread. */
void OAG_Mgr_CameraLost(uint32_t u32ChlIndex);
/* Event {5, 4} of "media" (the channel's streams in, resource code first):
 * a main stream that started ends its camera's run of losses. Module
 * context. */
void OAG_Mgr_ProcStreamsIn(const BP_EVENT_S *pstEvent, void *pvArg);
/* The channel's camera changed or went: its run of losses is forgotten.
 * Module context. */
void OAG_Mgr_ForgetLosses(uint32_t u32ChlIndex);
uint32_t OAG_Mgr_PollByMacAndIP(const char *pszMac, const char *pszAddr);

/* One RARP entry for "spnp" (message 10136). */
struct OAG_RARP_INFO_S {
    VMP_RES_CODE_S stResCode;
    char szAddress[40];
    uint8_t au8Mac[6];
    uint32_t NeedSendRarp;
};
uint32_t OAG_Mgr_PutIpcSendRarpInfo(const char *pszModule, const std::vector<OAG_RARP_INFO_S> &vecList);
/* A one-entry list {record, NeedSendRarp} to "spnp"; failures logged. */
uint32_t OAG_Mgr_SendOneRarp(const OAG_DEV_LIST_S *pstDev, uint32_t u32NeedSendRarp);

/* ---- Pushes (oag_mgr_push.cpp) ---- */

/* Capability block a load reads with get code 35: src/oag/oag_ipc_cap.h. */
/* Motion settings of get/set code 16: the camera kinds' OAG_MOV_DETECT_S. */
/* Load step 6: capability block, capability read (code 35), then the push
 * sequence; the block is freed before it returns. 0 or the first error. */
uint32_t OAG_Mgr_LoadCapsAndPush(OAG_DEV_LIST_S *pstDev);
/* The whole push sequence of a load: 0 or the first error. */
uint32_t OAG_Mgr_PutIpcCapSendVmp(OAG_DEV_LIST_S *pstDev);
uint32_t OAG_Mgr_PutIpcCapabilityInfo(const char *pszModule, uint32_t u32Mask, OAG_DEV_LIST_S *pstDev);
/* The capability groups of 10115 from a capability block: the repeat
 * counts (before encoding; u32StreamNum: the camera's streams) and the
 * group bodies (after). Only the kinds the camera's object read are
 * filled; the other groups stay zero. A missing block leaves both alone. */
struct VMP_UPLOAD_IPCCAP_INNER_MSG_S;
void OAG_Mgr_SizeIpcCapMsg(const OAG_MGR_IPC_CAP_S *pstCap, uint32_t u32StreamNum, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst);
void OAG_Mgr_FillIpcCapMsg(const OAG_MGR_IPC_CAP_S *pstCap, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pst);
uint32_t OAG_Mgr_PutIpcAudioVideoInfo(const char *pszModule, OAG_DEV_LIST_S *pstDev);
uint32_t OAG_Mgr_PutIpcImageInfo(const char *pszModule, OAG_DEV_LIST_S *pstDev);
uint32_t OAG_Mgr_PutIpcCurrentImageTemplate(const char *pszModule, OAG_DEV_LIST_S *pstDev);
/* The analytics puts in a row (also for alarm type 418). */
void OAG_Mgr_SendSmartAlarmConf(const char *pszModule, OAG_DEV_LIST_S *pstDev);

/* Stream mode of a digital channel (index from 1), under mtxStreamMode. */
uint8_t OAG_Mgr_GetStreamMode(uint32_t u32ChlIndex);
void OAG_Mgr_SetStreamMode(uint32_t u32ChlIndex, uint8_t u8Mode);

/* ---- Default camera credentials (settings, never logged) ---- */

#define CFG_OAG_DEF_USER_CMD 9120u     /* char[64] */
#define CFG_OAG_DEF_PASSWD_A_CMD 9121u /* char[64] */
#define CFG_OAG_DEF_PASSWD_B_CMD 9122u /* char[64] */
struct CFG_DESC_S;
/* Their descriptors, registered at start-up before Cfg_Init. */
const CFG_DESC_S *OAG_MGR_CfgDescs(uint32_t *pu32Num);

/* The user the password alternation applies to and the two passwords it
 * alternates between; an empty setting turns the alternation off. */
struct OAG_MGR_DEF_CRED_S {
    char szUser[64];
    char szPasswdA[64];
    char szPasswdB[64];
};
void OAG_Mgr_GetDefaultCred(OAG_MGR_DEF_CRED_S *pstCred);
/* Alternates the password of a record whose user is the default user: 1
 * when it changed it. */
uint32_t OAG_Mgr_AdaptDefaultPasswd(OAG_DEV_PARAM_S *pstParam);

/* ---- Handlers of "oag_mgr" (module context) ---- */

uint32_t OAG_Mgr_ProcAddIpcMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);   /* 10100 */
uint32_t OAG_Mgr_ProcModIpcMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);   /* 10101 */
uint32_t OAG_Mgr_ProcDelIpcMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);   /* 10102 */
uint32_t OAG_Mgr_ProcKickOffMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 10103 */
/* System event (1, 0x420013): minor 2 address change, 0x400000 HTTP port. */
void OAG_Mgr_ProcIpChanged(const BP_EVENT_S *pstEvent, void *pvArg);

/* ---- Defined by the alarm and GB/T 28181 parts ---- */

uint32_t OAG_Alarm_Init();                                   /* start-up step 5 */
void OAG_Mgr_AlarmAbilityReg(uint32_t u32TimerId, void *pArg); /* 50 ms one-shot */
/* GB/T 28181 event (6, 0x202). */
void OAG_Mgr_ProcGBConfMod(const BP_EVENT_S *pstEvent, void *pvArg);
/* Start-up step 14: 0, or the error that fails the start-up; 0 when the
 * GB/T 28181 camera side has no hooks. */
uint32_t OAG_Mgr_SGCInit();
/* Poll step 1 of a GB/T 28181 camera: 0 to check it in this poll. */
uint32_t OAG_Mgr_GetSGCCamInfo(OAG_DEV_LIST_S *pstDev);
/* State 13 at the next check: connection data applied again. */
struct OAG_MGR_SGC_DEV_INFO_S {
    uint16_t u16Port;
    uint8_t u8State;
    BP_ADDR_S stAddr;
};
uint32_t OAG_Mgr_SGCDevCallBack(uint32_t u32ChlIndex, const OAG_MGR_SGC_DEV_INFO_S *pstInfo);
/* Change decision rules 4 and 5 of a modify. */
void OAG_Mgr_ProcGBChlParamMod(OAG_DEV_LIST_S *pstDev, const char *pszResGBCode);
void OAG_Mgr_ProcGBTransProtocolMod(OAG_DEV_LIST_S *pstDev, uint8_t u8TransType);

#endif
