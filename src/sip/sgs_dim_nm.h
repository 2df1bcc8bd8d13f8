/*
 * sgs_dim's subscriptions: the platform's catalog subscription (one at a
 * time) and its alarm subscriptions (one entry per dialog), and the
 * NOTIFYs sent in their dialogs. Every NOTIFY is an NM block that waits
 * DIM_NM_WAIT_MS for the platform's answer.
 *
 * Runs in sgs_dim's platform context only (message, event and timer
 * callbacks), one at a time: state, entries and blocks need no lock.
 */
#ifndef NVR_SIP_SGS_DIM_NM_H
#define NVR_SIP_SGS_DIM_NM_H

#include <cstdint>

#include "src/vmp_msg/vmp_msg_gb.h"

/* How long a NOTIFY waits for the platform's answer. */
#define DIM_NM_WAIT_MS 14000u
/* The largest Expires whose milliseconds fit a timer: above it no expiry
 * timer runs (the subscription lasts until cancelled or the domain goes). */
#define DIM_NM_MAX_TIMED_EXPIRES 4294967u
/* Alarm subscriptions: at most this many per alarm source; beyond, a new
 * dialog is told to come back after DIM_NM_RETRY_AFTER_S. */
#define DIM_NM_SUBS_PER_SOURCE 4u
#define DIM_NM_RETRY_AFTER_S 60u

/* A SUBSCRIBE of the platform: always answered (200 with its Response
 * body and the Expires asked for, or a refusal). */
void DIM_NM_ProcSubscribe(const VMP_SAI_TRANS_S &stTrans);
/* An alarm event (major 0): one alarm NOTIFY per matching subscription. */
uint32_t DIM_NM_AlarmEventPreProc(uint32_t u32Minor, const void *pData, uint32_t u32Len);
/* A catalog change (major 6 minors 0x189, major 1 minors 0xDC0, major 0
 * minor 0x2): its NOTIFY at once, or queued behind the one in flight (at
 * most 1024 queued; a channel's newer status replaces its queued one). */
uint32_t DIM_NM_EventMsgPreProc(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len);
/* A camera channel removed (event 1 minor 0x100, its resource code): its
 * alarm inputs lose their codes and switches; under a catalog
 * subscription each input that had a code is told DEL after the channel. */
void DIM_NM_RemovedCamera(const void *pData, uint32_t u32Len, bool bRegistered);
/* "rm"'s answer to a detail query (762). */
uint32_t DIM_NM_GetVideoChlDetailInfoVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* "conf"'s answer to an alarm input's detail query (763). */
uint32_t DIM_NM_GetAlarmInInfoVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* "rm"'s answer to the problem-channel list (761). */
uint32_t DIM_NM_GetUnusualIPCListVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t DIM_NM_QueueCount();
/* The platform's answer (SAI type) to the block's NOTIFY. */
uint32_t DIM_NM_SAIMsgRspProc(uint32_t u32CcbIdx, uint32_t u32Type);
/* Domain offline: every block, every subscription goes. */
void DIM_NM_DelAllCB();

uint32_t DIM_NM_Count();
uint32_t DIM_NM_AlarmSubCount();
/* The catalog subscription: its dialog, whether its expiry timer runs. */
bool DIM_NM_CatalogSubscribed(uint32_t *pu32Did, bool *pbTimed);
/* "NMCcbInfo" on sgs_dim. */
uint32_t DIM_NM_RegMtCmd(uint32_t hMod);
/* Tests: no state, no entry, no block. */
void DIM_NM_Reset();

#endif
