/*
 * Alarm inputs and output relays of the simulated board (DRV_PerpCtl):
 * the contact type of each input, the idle type of each output and the
 * relay state last set, so a user (the "drv" maintenance command) and
 * tests see what an alarm or a client switched. Thread-safe. Inputs and
 * outputs are numbered from 0 below the board's alarm_in / alarm_out.
 */
#ifndef NVR_PLATFORM_DRV_DRV_ALARM_H
#define NVR_PLATFORM_DRV_DRV_ALARM_H

#include <cstdint>
#include <string>
#include <vector>

#define DRV_ALARM_SET_IN_TYPE 5650u    /* 0x1612 DRV_ALARM_TYPE_S */
#define DRV_ALARM_SET_OUT_TYPE 5651u   /* 0x1613 DRV_ALARM_TYPE_S */
#define DRV_ALARM_SET_OUT_STATUS 5653u /* 0x1615 DRV_ALARM_OUT_STATUS_S */
#define DRV_ALARM_MAX 64u

/* DRV_ALARM_SET_IN_TYPE / _OUT_TYPE, 8 bytes. */
struct __attribute__((packed)) DRV_ALARM_TYPE_S {
    uint32_t u32Index;  /* 0 in: input or output from 0 */
    uint8_t u8Zero;     /* 4 */
    uint8_t u8Type;     /* 5 in: 0 or 1 (contact / idle kind) */
    uint16_t u16Zero;   /* 6 */
};
static_assert(sizeof(DRV_ALARM_TYPE_S) == 8);

/* DRV_ALARM_SET_OUT_STATUS, 8 bytes. */
struct __attribute__((packed)) DRV_ALARM_OUT_STATUS_S {
    uint32_t u32Index;   /* 0 in: output from 0 */
    uint8_t u8Open;      /* 4 in: 1 relay open (alarm on), 0 closed */
    uint8_t au8Zero[3];  /* 5 */
};
static_assert(sizeof(DRV_ALARM_OUT_STATUS_S) == 8);

/* Handlers (DRV_PerpCtl hands blocks of the layout's size): 0, or 102
 * for an index beyond the board's inputs or outputs. */
uint32_t DRV_AlarmSetType(uint32_t u32Cmd, const uint8_t *pu8Block);
uint32_t DRV_AlarmSetOutStatus(const uint8_t *pu8Block);

/* The relay of an output (index from 0): 1 open, 0 closed or never set. */
uint32_t DRV_AlarmRelayGet(uint32_t u32Index);
/* How many times the relay was switched since the last reset. */
uint32_t DRV_AlarmRelaySwitches(uint32_t u32Index);
/* The "drv" maintenance command's part: inputs' types, outputs' types
 * and relays. */
std::string DRV_AlarmDump();
/* Tests: forget every input's and output's state (and the armed pairs
 * below). */
void DRV_AlarmReset();

/* ---- Arming and alarm records of the local sources ----
 * The alarm module arms a local channel's motion, video loss or tamper
 * detection, or a local alarm input, with DRV_MediaProc 4634; the board
 * keeps the armed (index, kind) pairs for tests. A test raises the alarm
 * record the board would report (DRV_AlarmRaise) on the platform's event
 * bus, through the module that registered as the sender: local alarm
 * inputs as peripheral warnings (major 2), the detections of a channel as
 * media events (major 3). The record is the 20-byte DRV_ALARM_REPORT_S
 * (drv_stor.h). */
#define DRV_MEDIA_ALARM_GUARD 4634u /* 0x121A DRV_ALARM_GUARD_S */

/* Driver alarm kinds of DRV_ALARM_GUARD_S and DRV_AlarmRaise. */
#define DRV_ALARM_KIND_MOTION 1u
#define DRV_ALARM_KIND_VIDEO_LOSS 2u
#define DRV_ALARM_KIND_TAMPER 3u
#define DRV_ALARM_KIND_INPUT 4u

/* Events of the raised records. */
#define DRV_ALARM_EV_PERP_MAJOR 2u
#define DRV_ALARM_EV_PERP_INPUT 0x1u
#define DRV_ALARM_EV_MEDIA_MAJOR 3u
#define DRV_ALARM_EV_MEDIA_MOTION 0x20000u
#define DRV_ALARM_EV_MEDIA_VIDEO_LOSS 0x40000u
#define DRV_ALARM_EV_MEDIA_TAMPER 0x1000000u

/* DRV_MEDIA_ALARM_GUARD, 8 bytes. */
struct __attribute__((packed)) DRV_ALARM_GUARD_S {
    uint32_t u32ChlIdx;  /* 0 in: local channel or alarm input from 0 */
    uint8_t u8Kind;      /* 4 in: DRV_ALARM_KIND_* */
    uint8_t u8Enable;    /* 5 in: 1 armed, 0 disarmed */
    uint16_t u16Zero;    /* 6 */
};
static_assert(sizeof(DRV_ALARM_GUARD_S) == 8);

/* Handler of DRV_MEDIA_ALARM_GUARD: 0; 102 for an unknown kind, an enable
 * other than 0 or 1, or an index beyond the board's analog channels
 * (kinds 1-3) or alarm inputs (kind 4). */
uint32_t DRV_AlarmGuardSet(const uint8_t *pu8Block);
/* True while (index from 0, kind) is armed. */
bool DRV_AlarmGuardIsArmed(uint32_t u32ChlIdx, uint32_t u32Kind);
/* Armed pairs, as (index << 8) | kind, in ascending order. */
std::vector<uint32_t> DRV_AlarmGuardList();

/* The module whose handle raises the alarm records (0: none). The board's
 * maintenance commands (drv_board_mt.h) are registered with it. */
void DRV_AlarmSetEventSender(uint32_t hMod);
/* That module's handle (0: none), and the serial of the next record. */
uint32_t DRV_AlarmEventSender();
uint32_t DRV_AlarmNextSerial();
/* Raises the record of a local source: u32Num is the channel (kinds 1-3)
 * or the alarm input (kind 4), from 1; bOn false raises the end (type +
 * 1000). The board reports whether or not the source is armed: the gate
 * is the alarm module's. 0; 102 for an unknown kind or a number beyond the
 * board; 115 without a sender; else the platform's code. */
uint32_t DRV_AlarmRaise(uint32_t u32Kind, uint32_t u32Num, bool bOn);

#endif
