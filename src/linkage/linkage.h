/*
 * The linkage services other modules call: the linkage rule of an alarm
 * source (configuration id 60, CORE_LINKAGE_CFG_S, keyed by the source's
 * resource code and the alarm type).
 *
 * Until the linkage module runs here, they work on the store alone: no
 * alarm is ever active (the alarm module's list is empty), so a changed
 * rule has no running linkage to follow. Thread-safe.
 */
#ifndef NVR_LINKAGE_LINKAGE_H
#define NVR_LINKAGE_LINKAGE_H

#include <cstdint>

#include "src/frame/core_res.h"

/* Deletes every linkage record of one source. */
#define CFG_LINKAGE_DEL_CMD 114u
/* No linkage record for the key. */
#define LINK_E_NORULE 50218u
/* A linkage record could not be deleted. */
#define LINK_E_DEL 50202u

/* Reads record 60 into pstCfg, whose code, alarm type and arrays
 * (CORE_LinkageInit) the caller set. 0; 102 without a record; 50218 when
 * the store holds none for the key; else the store's code. */
uint32_t LINK_GetActRule(CORE_LINKAGE_CFG_S *pstCfg);
/* Writes {code, rule} as record u32CfgId (60). 102 for a missing code or
 * rule or another id; else the store's code. */
uint32_t LINK_SetCfg(uint32_t u32CfgId, const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule);
/* Deletes every linkage record of one source: 0, also when there was
 * none; 102 without a code; 50202 when the store fails (logged). */
uint32_t LINK_DelActRule(const VMP_RES_CODE_S *pstCode);

#endif
