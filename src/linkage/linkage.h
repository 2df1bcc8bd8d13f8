/*
 * The linkage services other modules call: the linkage rule of an alarm
 * source (configuration id 60, CORE_LINKAGE_CFG_S, keyed by the source's
 * resource code and the alarm type).
 *
 * Callable from any context. LINK_SetCfg stores the rule in the caller's
 * context; when that source's alarm of that type is active, the changed
 * record, alarm-output and monitor selections are applied to the running
 * linkage in the linkage module's own context (posted with copies of the
 * old selections), so the module's status list has a single user.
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
/* Writes {code, rule} as record u32CfgId (60) and, when the alarm (code,
 * rule type) is active, posts the differences of its record, alarm-output
 * and monitor selections to the linkage module. 102 for a missing code or
 * rule or another id; the code of reading the old rule (50218, no rule,
 * counts as empty) or of the store. */
uint32_t LINK_SetCfg(uint32_t u32CfgId, const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule);
/* Deletes every linkage record of one source: 0, also when there was
 * none; 102 without a code; 50202 when the store fails (logged). */
uint32_t LINK_DelActRule(const VMP_RES_CODE_S *pstCode);

#endif
