/*
 * A linkage rule on the wire: the IE 527 elements (one per block of 32
 * channels, N = LINK_RULE_S.u32ChlWords blocks) and the IE 744 snapshot
 * elements of the channel messages, to and from LINK_RULE_S.
 *
 * Element i describes channels 32i+1 to 32i+32; every element repeats the
 * rule's alarm type and action bits (readers take them from element 0).
 * Element i also carries local alarm outputs 8i+1 to 8i+8 in one byte, which
 * means something only while 8i is below the number of local alarm outputs:
 * readers ignore it otherwise and writers leave it 0.
 *
 * The element arguments are the first IE header of a run and its count, as
 * a codec object holds them (entry i lies i x (4 + body) bytes further).
 * Pure copies: any context may call; the rule's arrays are the caller's.
 */
#ifndef NVR_FRAME_CORE_LINK_IE_H
#define NVR_FRAME_CORE_LINK_IE_H

#include <cstdint>

#include "platform/bp/bp_msg.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

/* IE elements to a rule whose arrays are made (CORE_LinkageInit): alarm
 * type and action bits from element 0; block i's words and bytes from
 * element i, for all N blocks; local output byte i only while 8i is below
 * u32LocalOutNum; snapshot word i from IE 744 element i for i below the
 * smaller of its count and N, 0 for the other blocks. 0; 101 for no rule;
 * 102 when fewer than N IE 527 elements are given or an array of the rule
 * is missing (the rule is then unchanged). */
uint32_t CORE_LinkIeToRule(const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum, const BP_MSG_IE_S *pstSnapFirst,
                           uint32_t u32SnapNum, uint32_t u32LocalOutNum, LINK_RULE_S *pstRule);

/* A rule to IE elements reserved by an encoder: N IE 527 elements, each
 * zeroed then filled (alarm type and action bits repeated, the local output
 * byte only while 8i is below u32LocalOutNum), and IE 744 elements for the
 * smaller of their count and N. 0; 101 for no rule; 102 when fewer than N
 * IE 527 elements are given or an array of the rule is missing. */
uint32_t CORE_LinkRuleToIe(const LINK_RULE_S *pstRule, uint32_t u32LocalOutNum, BP_MSG_IE_S *pstActFirst,
                           uint32_t u32ActNum, BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum);

#endif
