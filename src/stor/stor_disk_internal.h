/*
 * Helpers shared by the disk-side files of module "stor" (disks, health,
 * groups, quotas): the caller check, the operation log, the driver's disk
 * table and the small records.
 */
#ifndef NVR_STOR_STOR_DISK_INTERNAL_H
#define NVR_STOR_STOR_DISK_INTERNAL_H

#include <cstdint>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv_stor.h"
#include "src/stor/stor_disk.h"
#include "src/vmp_msg/vmp_types.h"

#define STOR_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* Codes of the storage module. */
#define STOR_E_DECODE 50101u
#define STOR_E_ENCODE 50102u
#define STOR_E_INDEX 50003u
#define STOR_E_DRV 50200u
#define STOR_E_CFG_GET 50201u
#define STOR_E_CFG_SET 50202u
#define STOR_E_QUOTA 50241u
#define STOR_E_MANUAL_QUOTA 50406u

/* Answers of the codec helpers: the handle given to STOR_DiskBind. */
uint32_t StorDiskHmod();

/* The caller of a request: a client's request (through the gateway) must
 * carry IE 2 (105 without it). With s32Right >= 0 the right is checked
 * (USER_CheckAuth without channel; the inner login passes); without, the
 * login must be live. Another module's request passes. */
uint32_t StorCheckCaller(const BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser, int32_t s32Right);
/* Operation-log entry of major 3 for a client's request (none without
 * IE 2); failures never reach the client. */
void StorOptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser);

/* The driver's disk table (5380) with room for u32Rows: 0, 104, 112 (the
 * driver refused) or 102 (more than 56 rows returned). */
uint32_t StorQueryDisks(uint32_t u32Rows, std::vector<DRV_DISK_ROW_S> *pvecRows);
/* The rows both lists provide: disk slots + network disks. */
uint32_t StorListRows();

/* A u32 record (unkeyed); CFG_E_NOREC passed on. */
uint32_t StorGetU32(uint32_t u32CfgId, uint32_t *pu32Val);
uint32_t StorSetU32(uint32_t u32CfgId, uint32_t u32Val);
/* Disk groups on (record 155 byte 0 is 1). The store's code on failure. */
uint32_t StorGroupsOn(bool *pbOn);
/* "%03u" of a group number into a 16-byte field. */
void StorGroupCode(uint32_t u32Group, char szOut[16]);
/* The decimal value of a driver group code, low 8 bits. */
uint32_t StorGroupOf(const char *pszCode, size_t ulLen);

/* Answers the request (STOR_SendRsp) and gives the code back. */
uint32_t StorAnswer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
/* Creates and encodes the response; on failure frees it and gives
 * u32Fail (the encoder's own code when u32Fail is 0). */
uint32_t StorEncodeRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Fail, const char *pszCmd);

/* Decodes the request, then checks the caller (StorCheckCaller with
 * s32Right): a client's request without IE 2 is 105, another undecodable
 * one 50101. */
template <class T>
uint32_t StorDecodeAndCheck(T *pstMsg, int32_t s32Right, const char *pszCmd)
{
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd %s", pszCmd);
        return StorCheckCaller(pstMsg->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : STOR_E_DECODE;
    }
    return StorCheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), s32Right);
}

/* The recording side's hooks (never nullptr: empty slots when unset). */
const STOR_CHL_HOOKS_S &StorChlHooks();

#endif
