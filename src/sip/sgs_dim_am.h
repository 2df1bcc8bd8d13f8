/*
 * sgs_dim's alarm reports: every alarm of the recorder goes up to the
 * platform as a MANSCDP Notify Alarm MESSAGE, and the platform's AlarmCmd
 * resets a source. One table entry per possible source (local inputs, 8
 * inputs per IP channel, the video channels, the recorder itself) carries
 * a restrain flag: once the platform acknowledged an alarm-input,
 * video-loss or device alarm of a source, further ones wait for its reset.
 *
 * Runs in sgs_dim's platform context only (event, message and timer
 * callbacks), one at a time: table and block list need no lock.
 */
#ifndef NVR_SIP_SGS_DIM_AM_H
#define NVR_SIP_SGS_DIM_AM_H

#include <cstdint>

#include "src/sip/ptm_fields.h"
#include "src/vmp_msg/vmp_types.h"

/* How long a report or reset answer waits for the platform's 2xx. */
#define DIM_AM_WAIT_MS 30000u

/* Alarm minors whose sources are restrained once acknowledged: alarm
 * input, video loss, device. */
#define DIM_AM_RESTRAIN_MINORS 0x400Au
/* Alarm minors of the recorder itself (disk error, storage full). */
#define DIM_AM_DEVICE_MINORS 0x4200u

struct DIM_AM_CHL_ALARM_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32Restrain; /* 1: acknowledged and not yet reset */
};

/* Builds the source table from the device counts at the time (again after
 * DIM_AM_DelAllCB). 0. */
uint32_t DIM_AM_Init();
/* Entries: A + 8 D + N + 1 (0 before DIM_AM_Init). */
uint32_t DIM_AM_TableSize();
/* Table index of a source by resource type, channel number, mapping index
 * and device type; false when the source has no entry. Each group keeps
 * to its own numbers, so no number reaches another group's entry. */
bool DIM_AM_IndexOf(uint32_t u32ResType, uint32_t u32Chl, uint32_t u32Mapping, uint32_t u32DevType,
                    uint32_t *pu32Idx);
/* An entry, or nullptr beyond the table. */
const DIM_AM_CHL_ALARM_S *DIM_AM_Entry(uint32_t u32Idx);

/* From (the recorder) and To (the platform) of a request of sgs_dim, from
 * the domain settings: bPlatformFirst puts the platform in the first slot,
 * as a MESSAGE's encoder wants it (it answers the pair round), else the
 * recorder (a NOTIFY's). 0 or the settings' or address lookup's code. */
uint32_t DIM_GetMessageHead(PTM_SIP_ADDR_S *pstAddr, bool bPlatformFirst);
/* An alarm event (major 0): minor and the event data as sent. */
uint32_t DIM_AM_AlarmEventMsgProc(uint32_t u32Minor, const void *pData, uint32_t u32Len);
/* The platform's 2xx to a report or reset answer of the block. */
uint32_t DIM_AM_SAIMsgRspProc(uint32_t u32CcbIdx);
/* The platform's AlarmCmd (a MESSAGE handler: 0, or the request gets 487). */
uint32_t DIM_AM_AlarmReset(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
/* Clears a source's restrain flag when its guard was switched off. */
uint32_t DIM_AM_GuardUnableEventMsgProc(const VMP_RES_CODE_S &stRes);
/* Registration lost or ended: every block goes, every source reports again. */
void DIM_AM_DelAllCB();
uint32_t DIM_AM_Count();
/* "AMCcbInfo" on sgs_dim. */
uint32_t DIM_AM_RegMtCmd(uint32_t hMod);
/* Tests: no table, no block. */
void DIM_AM_Reset();

#endif
