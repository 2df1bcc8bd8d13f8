/*
 * Input bandwidth account of the network module: one record per camera
 * channel with the bit rates the recorder pulls from it. The stream
 * settings admit a change against the board's input maximum (board
 * profile key "netbw_input", kbit/s) before they ask the camera.
 *
 * Thread-safe: the account has its own lock.
 */
#ifndef NVR_NET_NET_BW_H
#define NVR_NET_NET_BW_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

#define NETWORKBW_INPUT_DEFAULT_KBPS 160000u

/* 20 bytes: camera channel, then main, sub and third stream in kbit/s. */
struct __attribute__((packed)) NETWORKBW_INPUT_BW_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32MainBw;       /*  8 */
    uint32_t u32SubBw;        /* 12 */
    uint32_t u32ThirdBw;      /* 16 */
};
static_assert(sizeof(NETWORKBW_INPUT_BW_S) == 20);

/* Stores the record (adding it, or replacing the camera's record) and sets
 * *pu32Admitted 1. With u32Check 1 the recorded rates are summed first:
 * when the sum already reaches the input maximum *pu32Admitted is 0 and
 * nothing is stored. 0; 102 for a missing argument; 112 when a new record
 * cannot be allocated ("Failed to control input bandwidth."). */
uint32_t NETWORKBW_InputBwJudge(const NETWORKBW_INPUT_BW_S *pstBw, uint32_t u32Check, uint32_t *pu32Admitted);
/* Stores the record unconditionally (the rates a refused change gives
 * back). 0, 102, 112. */
uint32_t NETWORKBW_InputBwRollback(const NETWORKBW_INPUT_BW_S *pstBw);

/* The camera's record (tests, maintenance): 0, 102, 108 when none. */
uint32_t NETWORKBW_InputBwGet(const VMP_RES_CODE_S *pstResCode, NETWORKBW_INPUT_BW_S *pstOut);
/* Sum of every recorded rate, kbit/s. */
uint64_t NETWORKBW_InputBwSum();
/* Forgets the camera's record (channel deleted); and every record (tests). */
void NETWORKBW_InputBwDel(const VMP_RES_CODE_S *pstResCode);
void NETWORKBW_InputBwReset();

#endif
