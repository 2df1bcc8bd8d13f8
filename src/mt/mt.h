/*
 * The maintenance module "mt": what other modules and tests use of it.
 *
 * Camera upgrade task list: one task per camera channel index (byte 2 of
 * its resource code), kept in ascending index order under one read-write
 * lock. The functions below may be called from any thread: the network
 * module's download and post threads and the camera side report progress
 * through them and move the step machine with MT_Upgrade_FSM.
 */
#ifndef NVR_MT_MT_H
#define NVR_MT_MT_H

#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

/* Customisation record (read only, from the factory settings file). */
#define CFG_CUSTOM_MADE_CMD 149u
#define CFG_CUSTOM_MADE_LEN 3236u
/* Device basic record (conf's); mt reads and writes its byte 66. */
/* Interface language record (conf's). */
#define CFG_DEV_LANG_CMD 62u

/* mt's result codes beyond the shared ones. */
#define MT_E_DECODE 50101u
#define MT_E_ENCODE 50102u
#define MT_E_CFG_SYNC 50204u
#define MT_E_SIMPLE_RECOVER 50205u
#define MT_E_RECOVER 50206u
#define MT_E_UPDATE_252 50207u
#define MT_E_EXPORT 50208u
#define MT_E_UPDATE_254 50221u
#define MT_E_UPDATE_253 50222u
#define MT_E_UPDATE_OTHER 50223u
#define MT_E_PACKING 50226u
#define MT_E_BUSY_SYSTEM 50723u
#define MT_E_BUSY_TYPE2 50724u
#define MT_E_BUSY_TYPE1 50725u
#define MT_E_BUSY_TYPE3 50726u

/* MT_BUSY_STATE values. */
#define MT_BUSY_IDLE 0u
#define MT_BUSY_SYSTEM 10u

/* Request block of a task (264 bytes). */
struct __attribute__((packed)) MT_UPGRADE_REQ_S {
    uint32_t u32Flag;  /*   0 1: flagged for upgrade */
    uint32_t u32Type;  /*   4 upgrade type 1, 2 or 3 */
    char szPath[128];  /*   8 IE 552 */
    char szCmd[128];   /* 136 IE 610 */
};
static_assert(sizeof(MT_UPGRADE_REQ_S) == 264);

/* Status word of a task. */
struct __attribute__((packed)) MT_UPGRADE_STAT_S {
    uint16_t u16State;    /* 0 MT_UPGRADE_STATE */
    uint16_t u16Progress; /* 2 percent */
};
static_assert(sizeof(MT_UPGRADE_STAT_S) == 4);

/* The task record (field codes of Modify/Query in the comments). */
struct __attribute__((packed)) MT_UPGRADE_INFO_S {
    VMP_RES_CODE_S stResCode;  /*    0 code 2 */
    char szSoftVersion[64];    /*    8 */
    char szSerialNum[64];      /*   72 */
    char szVersionA[64];       /*  136 */
    char szVersionB[64];       /*  200 */
    char szModel[64];          /*  264 */
    char szManufacturer[32];   /*  328 */
    char szDownloadUrl[256];   /*  360 code 3 */
    MT_UPGRADE_REQ_S stReq;    /*  616 code 4 */
    uint32_t u32Transfer;      /*  880 code 5 */
    char szIpcUrl[256];        /*  884 code 6 */
    MT_UPGRADE_STAT_S stStat;  /* 1140 code 7 */
    uint32_t u32StatTimer;     /* 1144 code 8 */
};
static_assert(sizeof(MT_UPGRADE_INFO_S) == 1148);

enum MT_UPGRADE_FIELD_E : uint32_t {
    MT_FIELD_ALL = 1,
    MT_FIELD_RES_CODE = 2,
    MT_FIELD_DOWNLOAD_URL = 3,
    MT_FIELD_REQ = 4,
    MT_FIELD_TRANSFER = 5,
    MT_FIELD_IPC_URL = 6,
    MT_FIELD_STAT = 7,
    MT_FIELD_STAT_TIMER = 8,
};

/* Records mt owns; start-up registers them before Cfg_Init. */
const CFG_DESC_S *MT_CfgDescs(uint32_t *pu32Num);
/* The device basic record, until the configuration module lists it:
 * registered after every owner's list, a 102 (already registered by its
 * owner) is no error. */

/* 101 for none; replaces the channel's task. */
uint32_t MT_Upgrade_AddDataProc(const VMP_IPC_SOFTWARE_S *pstInfo);
/* Removes the channel's task and its status timer; 0. */
uint32_t MT_Upgrade_DelDataProc(uint8_t u8ChlIdx);
/* Field codes 2-8: copies the value into the task's field; 107 no task,
 * 102 another code. */
uint32_t MT_Upgrade_ModifyDataProc(uint32_t u32Field, uint8_t u8ChlIdx, const void *pValue);
/* Index 0: *ppvOut receives a copy of every record in list order
 * (BP_MEM_MallocEx of mt's id, the caller frees it with BP_MEM_FreeEx;
 * nullptr for an empty list) and *pu32Idx the count. Else the field (codes
 * 1-5, 7, 8) of the task goes to pvOut (cast from ppvOut); 107 no task, 102
 * code 6 or another code. */
uint32_t MT_Upgrade_QueryDataProc(uint32_t u32Field, uint32_t *pu32Idx, void *pvOut);
/* Step 0-7 for the task of the index; 112 above 7. */
uint32_t MT_Upgrade_FSM(uint32_t u32Step, uint8_t u8ChlIdx);
/* Every flagged task fails (state 5); the busy state returns to 0. */
void MT_ProcCgiDownLoadErr();

/* The busy state (tests and maintenance). */
uint32_t MT_GetBusyState();
/* The telnet state. */
uint32_t MT_Telnet_GetState();

/* Tests: waits for upload and packing threads, forgets every task, session
 * and state. Call after the module's platform side was torn down. */
void MT_ResetForTest();

#endif
