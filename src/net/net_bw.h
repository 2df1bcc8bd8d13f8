/*
 * Bandwidth accounts of the network module, in kbit/s: camera input (one
 * record per camera channel with the bit rates the recorder pulls from
 * it), live output (one record per live stream to a client) and playback
 * output (one record per playback task, its bandwidth asked of the driver
 * in batches of 32 handles). Maxima come from the board profile:
 * "netbw_input" and "netbw_output" (kbit/s). Admission tests the total
 * before the flow: one admitted flow may carry the total past the maximum.
 * Whenever the output total has moved by 10 % of the output maximum since
 * the last announcement, event (1, 0x800000) announces it (none with an
 * output maximum of 0).
 *
 * Thread-safe: the input account has its own lock, the two output lists
 * share a second one; no call holds both.
 */
#ifndef NVR_NET_NET_BW_H
#define NVR_NET_NET_BW_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

#define NETWORKBW_INPUT_DEFAULT_KBPS 160000u
#define NETWORKBW_OUTPUT_DEFAULT_KBPS 160000u
#define NETWORKBW_E_NOT_ENOUGH 50712u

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

/* Removes the camera's record (camera offline). 0 also when there was
 * none; 102 for a missing key. */
uint32_t NET_IPCOffLineInputBwRelease(const VMP_RES_CODE_S *pstResCode);

/* 20 bytes: one live stream to a client; matched on the task number. */
struct __attribute__((packed)) NETWORKBW_LIVE_OUTPUT_BW_S {
    uint32_t u32UserLoginHandle; /*  0 */
    uint32_t u32TaskNo;          /*  4 */
    VMP_RES_CODE_S stResCode;    /*  8 */
    uint32_t u32LiveOutPutBW;    /* 16 */
};
static_assert(sizeof(NETWORKBW_LIVE_OUTPUT_BW_S) == 20);

/* Admits a live stream: 0; 50712 when the output total already reaches the
 * maximum (or no memory); 102 no record. A task number already listed is
 * replaced without an announcement. */
uint32_t NETWORKBW_StartLiveJudge(const NETWORKBW_LIVE_OUTPUT_BW_S *pstBw);
/* Removes the live stream of the task number (only that field is read). 0
 * also when none matched; 102 no record. */
uint32_t NETWORKBW_StopLiveOutputBw(const NETWORKBW_LIVE_OUTPUT_BW_S *pstBw);
/* Admits a playback task: 0 with *pu32Admitted 1 (admitted or already
 * listed) or 0 (output total at the maximum); 102 missing out; 112 no
 * memory. */
uint32_t NETWORKBW_StartPlayBackOutputBw(uint32_t u32UserLoginHandle, uint32_t u32VodChlHandle,
                                         uint32_t *pu32Admitted);
void NETWORKBW_StopPlayBackOutputBw(uint32_t u32UserLoginHandle, uint32_t u32VodChlHandle);

/* The figures of command 1229. */
struct NETWORKBW_TOTALS_S {
    uint32_t u32InputBW;
    uint32_t u32InputMaxBW;
    uint32_t u32OutputLiveBW;
    uint32_t u32OutputPlayBackBW;
    uint32_t u32OutputMaxBW;
};
void NETWORKBW_GetTotals(NETWORKBW_TOTALS_S *pstTotals);
/* Tests: forget every output record and the last announcement. */
void NETWORKBW_OutputReset();

/* The camera's record (tests, maintenance): 0, 102, 108 when none. */
uint32_t NETWORKBW_InputBwGet(const VMP_RES_CODE_S *pstResCode, NETWORKBW_INPUT_BW_S *pstOut);
/* Sum of every recorded rate, kbit/s. */
uint64_t NETWORKBW_InputBwSum();
/* Forgets the camera's record (channel deleted); and every record (tests). */
void NETWORKBW_InputBwDel(const VMP_RES_CODE_S *pstResCode);
void NETWORKBW_InputBwReset();

#endif
