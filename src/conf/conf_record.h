/*
 * Record settings of a channel (710, 711) and the picture redundancy flag
 * the snapshot settings pass on (11022). conf's context.
 */
#ifndef NVR_CONF_CONF_RECORD_H
#define NVR_CONF_CONF_RECORD_H

#include <cstdint>
#include <vector>

#include "src/vmp_msg/vmp_types.h"

/* A channel's picture redundancy record (key set by the caller); one the
 * snapshot module never wrote reads as off. 0 or the store's code. */
struct CFG_PIC_REDUN_S;
uint32_t CONF_GetPicRedun(CFG_PIC_REDUN_S *pstRec);

/* Tells "snap" of a picture redundancy flag (pstRedun, nullptr when the
 * request has none: 0) for the channel and its copy-to channels, unless
 * it equals the stored one and there are no copy-to channels. 0, the
 * store's code or snap's answer. */
uint32_t __CONF_SendRedunStorCtrlMsg(const VMP_RES_CODE_S &stCode, const std::vector<VMP_RES_CODE_S> &vecCopyTo,
                                     const VMP_REDUNDANCY_STOR_S *pstRedun);

#endif
