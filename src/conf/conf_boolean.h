/*
 * The switch table: the recorder's own alarm inputs and outputs (entry 0,
 * the board through DRV_PerpCtl, records 47 and 49) and those of every
 * camera channel (entry k = mapping index, reported by 10107, switched
 * through "oag_ctrl"). Outputs follow a small state machine (manual,
 * timed, lasting alarms, schedule) with close timers on conf's own
 * platform timers. conf's dispatcher context only (handlers, its event
 * callback, its timers).
 */
#ifndef NVR_CONF_CONF_BOOLEAN_H
#define NVR_CONF_CONF_BOOLEAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"

#define CFG_SWITCH_IN_CMD 47u
#define CFG_SWITCH_OUT_CMD 49u
#define CFG_IPC_SWITCH_IN_CMD 212u

/* Who opened an output. */
enum CONF_OPER_TYPE_E : uint16_t {
    CONF_OPER_NONE = 0,
    CONF_OPER_MANUAL = 1,
    CONF_OPER_TIMED = 2,
    CONF_OPER_ALARM = 3,     /* a lasting alarm starts */
    CONF_OPER_ALARM_END = 4, /* a lasting alarm ends */
};

/* An input's settings (body of record 47). */
struct __attribute__((packed)) CONF_SWITCH_IN_CB_S {
    char szNameDesc[64];    /*  0 */
    uint32_t bIsEnable;     /* 64 */
    uint8_t RunMode;        /* 68 contact mode */
    uint8_t au8Reserved[3]; /* 69 */
};
static_assert(sizeof(CONF_SWITCH_IN_CB_S) == 72);

/* 47: a local input's settings. */
struct __attribute__((packed)) CFG_SWITCH_IN_S {
    VMP_RES_CODE_S stResCode;   /* 0 key {16, 0, 0, 0, 7, 0, 0, n} */
    CONF_SWITCH_IN_CB_S stBody; /* 8 */
};
static_assert(sizeof(CFG_SWITCH_IN_S) == 80);

/* An output's settings (body of record 49). */
struct __attribute__((packed)) CONF_SWITCH_OUT_BODY_S {
    char szName[64];        /*  0 */
    uint32_t DurationSec;   /* 64 delay before an automatic close */
    uint8_t DefaultStatus;  /* 68 idle mode */
    uint8_t au8Reserved[7]; /* 69 */
};
static_assert(sizeof(CONF_SWITCH_OUT_BODY_S) == 76);

/* 49: an output's settings (local and camera outputs). */
struct __attribute__((packed)) CFG_SWITCH_OUT_S {
    VMP_RES_CODE_S stResCode;      /* 0 key */
    CONF_SWITCH_OUT_BODY_S stBody; /* 8 */
};
static_assert(sizeof(CFG_SWITCH_OUT_S) == 84);

/* 212: a camera input known to the recorder. */
struct __attribute__((packed)) CFG_IPC_SWITCH_IN_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint32_t u32Known;        /* 8 1 */
};
static_assert(sizeof(CFG_IPC_SWITCH_IN_S) == 12);

/* Start-up: the table, local inputs and outputs from their records into
 * the board. 0 or 104. */
uint32_t Conf_Boolean_Init();
/* Camera channel online (64), offline (128), deleted (256). */
void Conf_Boolean_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor);
/* Removes the stored inputs 1..u32InNum of a camera (record 47) and the
 * linkage rules of each: 0; 50202 when an input cannot be removed (the
 * rest stay) or the last input's rules could not. */
uint32_t CONF_SwitchInLinkage_Del(const VMP_RES_CODE_S *pstResCode, uint32_t u32InNum);
/* Switches an output for a client, the linkage module or a schedule:
 * 0, 102 without output, 112 unknown oper type or an unreachable camera,
 * or a timer failure. */
uint32_t Conf_Boolean_OpenAlarmOutput(const VMP_RES_CODE_S *pstResCode, uint16_t u16Oper,
                                      const VMP_ALARM_OUT_ACTION_S *pstAction);
uint32_t Conf_Boolean_CloseAlarmOutput(const VMP_RES_CODE_S *pstResCode, const VMP_ALARM_OUT_ACTION_S *pstAction);
/* An output's state: 0 or 102. */
uint32_t Conf_Boolean_GetOutState(const VMP_RES_CODE_S *pstResCode, uint16_t *pu16Status, uint16_t *pu16Oper,
                                  uint32_t *pu32OpenCount);
/* The body of an input's or output's block: 0, or 102 without one. */
uint32_t Conf_Boolean_GetAlarmInput(const VMP_RES_CODE_S *pstResCode, CONF_SWITCH_IN_CB_S *pstBody);
uint32_t Conf_Boolean_GetAlarmOutput(const VMP_RES_CODE_S *pstResCode, CONF_SWITCH_OUT_BODY_S *pstBody);
/* A camera confirmed a set: the element ({code, body}, records 47/49's
 * layout) becomes its block's body. */
void Conf_Boolean_SaveAlarmInputInfo(const void *pvElem);
void Conf_Boolean_SaveAlarmOutputInfo(const void *pvElem);
/* One target of 1001: the request's run mode, the name (bName: first
 * target only) and the flag; a camera input goes to the proxy, a local one
 * to the board and record 47 (50202). 0 or 102 without block. */
struct CONF_PROXY_CTX_S;
uint32_t __Conf_Boolean_SetAlarmInput(const VMP_RES_CODE_S &stT, bool bName, const VMP_ALARM_IN_INFO_S *pstInfo,
                                      const uint32_t *pu32Enable, CONF_PROXY_CTX_S *pstCtx);
/* One target of 1003: schedule (IE 9, enabled), idle mode and delay into
 * record 49 (camera outputs too, 50202), then the proxy or the board. */
uint32_t __Conf_Boolean_SetAlarmOutput(const VMP_RES_CODE_S &stT, const VMP_ALARM_OUT_INFO_S *pstInfo,
                                       const VMP_PLAN_S *pstPlan, CONF_PROXY_CTX_S *pstCtx);
/* One input or output of a block, as the device status query lists it. */
struct __attribute__((packed)) CONF_BOOLEAN_ELEM_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szName[64];          /*  8 */
    uint8_t u8Enable;         /* 72 inputs: bIsEnable */
    uint8_t u8RunMode;        /* 73 inputs: RunMode */
    uint8_t au8Reserved[2];   /* 74 */
};
static_assert(sizeof(CONF_BOOLEAN_ELEM_S) == 76);
/* The inputs (u32Kind 1) or outputs (0) of entry u8Block (0 the recorder,
 * k the camera of mapping index k), in number order; nothing when the
 * entry is not usable or does not exist. */
void Conf_Boolean_GetAlarmBooleanListInBlock(uint32_t u32Kind, uint8_t u8Block, std::vector<CONF_BOOLEAN_ELEM_S> *pvecList);
/* Maintenance "boolean": the table as text. */
std::string Conf_Boolean_Dump();

#endif
