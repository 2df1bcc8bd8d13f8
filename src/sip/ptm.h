/*
 * The GB/T 28181 translation layer shared by the device side and the
 * camera side: configuration accessors and number mappings.
 *
 * All functions are stateless and may be called from any thread; the
 * accessors read or write the store on every call (nothing is cached).
 * Results: 0; 101 missing argument where said; 102 bad argument or no
 * mapping; 50201 a GB/T 28181 record could not be read.
 */
#ifndef NVR_SIP_PTM_H
#define NVR_SIP_PTM_H

#include <cstdint>

#include "src/sip/sip_cfg_records.h"

#define PTM_E_CFG_GET 50201u

/* Event of a GB/T 28181 settings change: minor = change bits. */
#define EVENT_TYPE_MAJOR_GB_CONF 6u
#define PTM_GB_CONF_NOTIFY_LEN 108u

/* ---- Accessors (a missing pointer: 102) ---- */
uint32_t PTM_CONF_GetGBBasicInfo(CFG_GB_DOMAIN_S *pstOut);
uint32_t PTM_CONF_GetSIPInfo(CFG_SIP_S *pstOut);
/* The requester of the device side's own requests to other modules: the
 * platform's user name (at most 19 characters) and address of record
 * 118, login id 0xFFFFFFFF. */
uint32_t PTM_CONF_GetLoginUserInfo(VMP_USER_LOG_INFO_S *pstOut);
/* Camera entry of the 1-based channel. */
uint32_t PTM_CONF_GetCamGBInfoByChnID(uint32_t u32ChlId, GB_CAM_CODE_S *pstOut);
/* Its code, at most 47 characters, into char[48]. */
uint32_t PTM_CONF_GetCamGBCodeByChnID(uint32_t u32ChlId, char *pszCode);
uint32_t PTM_CONF_GetAlarmInputGBInfoByChnID(uint32_t u32ChlId, uint32_t u32MappingChl, uint32_t u32DevType,
                                             GB_ALARM_IN_CODE_S *pstOut);
uint32_t PTM_CONF_GetAlarmInputGBCodeByChnID(uint32_t u32ChlId, uint32_t u32MappingChl, uint32_t u32DevType,
                                             char *pszCode);
/* Writers answer the store's own code on failure. */
uint32_t PTM_CONF_SetCamGBInfoByChnID(const GB_CAM_CODE_S *pstEntry);
uint32_t PTM_CONF_SetAlarmInGbInfoByChlId(const GB_ALARM_IN_CODE_S *pstEntry);
/* Switches off alarm inputs 1 to 8 of the camera channel (record 212);
 * pszFail: the line of a failed write (mapping index, input number). */
void PTM_CONF_DisableAlarmIn(uint32_t u32CamChl,
                             const char *pszFail = "Failed to set alarm in switch of MappingChlIndex [%u] ChlId [%u].");
/* The channel, kind, device type and mapping index carrying a code. */
uint32_t PTM_CONF_GetResIDByGBCode(const char *pszCode, uint8_t *pu8ChlId, uint8_t *pu8Kind, uint8_t *pu8DevType,
                                   uint8_t *pu8MappingChl);
/* Resolution codes of a 0-based channel (record 213 of channel + 1).
 * (PTM_GetResolutionInfo of sgc_camera.h is the camera side's own, over
 * its IP channel numbering.) */
uint32_t PTM_GetChlResolutionInfo(uint32_t u32Chl, uint32_t au32Res[4]);
uint32_t PTM_SetResolutionInfo(uint32_t u32Chl, const uint32_t au32Res[4]);

/* ---- Mappings ---- */
uint32_t PTM_TransAlarmTypeToGB(uint32_t u32AlarmType, uint8_t *pu8Method, uint16_t *pu16GbType);
uint32_t PTM_TransAlarmTypeFromGB(uint32_t u32Method, uint32_t u32GbType, uint32_t u32EventType,
                                  uint16_t *pu16AlarmType);
void PTM_TransEventType(uint32_t u32Major, uint32_t *pu32Minor);
uint32_t PTM_SwitchTimeEnum(int32_t s32Minutes, uint8_t *pu8Index);
/* 0 camera, 1 alarm input, 2 audio output, from the type digits of a
 * 20-character code. */
uint32_t PTM_GetDevTypeByGBCode(const char *pszCode, uint32_t *pu32Type);
/* 1-based numbers of the set bits of a 32-byte mask, at most *pu32Num. */
void PTM_BitMaskToIndexList(const uint8_t au8Mask[32], uint32_t *pu32Num, uint32_t *pu32List);
/* Raises event 6 with the 108-byte record (minor: its u32 at 8). */
uint32_t PTM_SendGbConfEvent(uint32_t hMod, const void *pRecord);

/* ---- PTZCmd ---- */

/* The internal PTZ command (field 229), 28 bytes. */
struct __attribute__((packed)) PTM_PTZ_CMD_S {
    uint32_t u32Code;          /*  0 PTZ command code */
    uint32_t u32Param1Present; /*  4 */
    uint32_t u32Param1;        /*  8 speed 1..9, preset or cruise number */
    uint32_t u32Param2Present; /* 12 */
    uint32_t u32Param2;        /* 16 speed 1..9 */
    uint32_t u32Param3Present; /* 20 */
    uint32_t u32Param3;        /* 24 */
};
static_assert(sizeof(PTM_PTZ_CMD_S) == 28);

/* Direction 0: internal code to GB command byte; 1: back. A value in no
 * row comes out unchanged. Nothing happens with a null output. */
void PTM_PTZCmdIDSwitch(uint32_t u32Dir, uint32_t u32In, uint32_t *pu32Out);
/* Checks and decodes received PTZCmd bytes: 0 or 102 (head, checksum). */
uint32_t PTM_PTZCmdParse(const uint8_t au8Cmd[8], uint16_t *pu16Code, uint8_t *pu8Param1, uint8_t *pu8Param2);
/* Builds the 16 upper-case hex digits into pszText (at least 17 bytes):
 * 0, or 102 for a missing parameter, a data byte above 255 or a code that
 * maps to no byte. */
uint32_t PTM_TransPTZCmdToGB(const PTM_PTZ_CMD_S *pstCmd, uint32_t u32Cap, char *pszText);

#endif
