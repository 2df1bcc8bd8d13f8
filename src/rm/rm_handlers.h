/*
 * Handlers of the requests "rm" serves, and the answer helpers they share.
 * Every handler runs in rm's dispatcher context.
 */
#ifndef NVR_RM_RM_HANDLERS_H
#define NVR_RM_RM_HANDLERS_H

#include "src/vmp_msg/vmp_msg_all.h"

/* Sends the object's encoded answer (type 2) or, for a non-zero result, a
 * failure answer without IEs carrying the code. */
void RM_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result);
/* A failure (or, for 0, an empty success) answer to the request. */
void RM_SendCommRsp(const BP_MSG_HEAD_S *pstReq, uint32_t u32Result);

/* Queries. */
uint32_t RM_GetVideoChannelInfoList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetUnusualIPCInfoList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetChlDetailInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);

#endif
