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
/* Tests: forget every input's and output's state. */
void DRV_AlarmReset();

#endif
