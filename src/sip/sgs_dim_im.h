/*
 * sgs_dim's query and command blocks: one IM block per query or control
 * command of the upper platform that waits for a local module's answer or
 * for the platform's answer to a MANSCDP MESSAGE of ours.
 *
 * Everything here runs in sgs_dim's platform context (message handler,
 * timer callbacks), one at a time: the block list needs no lock.
 */
#ifndef NVR_SIP_SGS_DIM_IM_H
#define NVR_SIP_SGS_DIM_IM_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "src/sip/ptm_fields.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* A block waits at most this long for each step. */
#define DIM_IM_STEP_MS 30000u
/* What a client asked to wait for a free block. */
#define DIM_IM_RETRY_AFTER_S 5u

enum DIM_IM_STATUS_E : uint32_t {
    DIM_IM_FREE = 0,        /* may be deleted */
    DIM_IM_WAIT_MODULE = 1, /* a local module's VMP answer */
    DIM_IM_WAIT_PLATFORM = 2,
};

struct DIM_IM_CATALOG_CHL_S {
    uint8_t u8Online;
    uint8_t u8CameraNum;
    uint8_t u8StreamNum;
    double dLongitude;
    double dLatitude;
    char szCode[48];
    char szName[64];
    char szManufacturer[32];
    char szModel[32];
    BP_ADDR_S stAddr;
    VMP_RES_CODE_S stResCode;
};

struct DIM_IM_CATALOG_ALARMIN_S {
    VMP_RES_CODE_S stResCode;
    char szCode[48];
};

struct DIM_IM_ALARM_ENTRY_S {
    VMP_RES_CODE_S stResCode;
    uint8_t u8Option;
    uint8_t u8Enable;
};

struct DIM_IM_CCB_S {
    uint32_t u32CcbIdx = 0;
    uint32_t u32Status = DIM_IM_FREE;
    uint32_t u32Timer = 0;
    uint32_t u32CmdType = 0;
    uint32_t u32SN = 0;
    PTM_SIP_ADDR_S stAddr{}; /* From and To of the request */
    char szDeviceID[48] = {};
    uint32_t u32ChanIdx = 0;
    uint32_t u32ChlType = 0;
    uint32_t u32DevType = 0;
    uint8_t u8SubStep = 0;
    uint32_t u32RowNum = 0;
    uint32_t u32TotalRowNum = 0;
    /* Catalog */
    bool bChlReceived = false;
    bool bAlarmReceived = false;
    std::vector<DIM_IM_CATALOG_CHL_S> vecChl;
    std::vector<DIM_IM_CATALOG_ALARMIN_S> vecAlarmIn;
    /* DeviceStatus */
    uint8_t u8Online = 0;
    uint8_t u8Record = 0;
    std::vector<DIM_IM_ALARM_ENTRY_S> vecAlarmStatus;
    /* RecordInfo */
    uint32_t u32RecordType = 0;
    std::vector<VMP_RECORD_FILE_S> vecRecords;
    /* PresetQuery */
    uint32_t u32PresetResult = 0;
    std::vector<uint32_t> vecPresets;
    /* RecordCmd, GuardCmd: the command (1 on, 0 off) */
    uint32_t u32Command = 0;
};

/* ---- Blocks (sgs_dim_im_func.cpp) ---- */

/* 64 + 2 x (analog + digital channels). */
uint32_t DIM_IM_Bound();
uint32_t DIM_IM_Count();
/* A new block at the list's tail with the request's head and addressing,
 * or nullptr ("Falied to alloc CB"). */
DIM_IM_CCB_S *DIM_IM_AllocCB(const PTM_CMD_HEAD_S &stCmd, const PTM_SIP_ADDR_S &stAddr);
DIM_IM_CCB_S *DIM_IM_GetCBByIndex(uint32_t u32CcbIdx);
/* The block's one-shot step timer (an old one is stopped first). */
uint32_t DIM_IM_StartTimer(DIM_IM_CCB_S *pstCB);
uint32_t DIM_IM_StopTimer(DIM_IM_CCB_S *pstCB);
/* Frees a block with Status 0 (112 otherwise); its timer goes with it. */
uint32_t DIM_IM_DelCB(DIM_IM_CCB_S *pstCB);
/* Status 0, then delete. */
void DIM_IM_Release(DIM_IM_CCB_S *pstCB);
/* Deletes every block with its timer (registration lost, tests). */
void DIM_IM_DelAllCB();
/* Tests: no block, indexes from 1 again. */
void DIM_IM_Reset();
/* "IMCcbInfo" on sgs_dim. */
uint32_t SGS_DIM_RegImMtCmd(uint32_t hMod);
/* The platform's answer of SAI type u32Type to a block's MESSAGE. */
uint32_t DIM_IM_SAIMsgRspProc(uint32_t u32CcbIdx, uint32_t u32Type);
/* Sends a MANSCDP MESSAGE to the platform for a block: u32Ie is the
 * record's field type, fnEnc the encoder (it may build no message: 0);
 * u32CcbIdx 0 sends without a block (control id 0xFFFFFFFF). A failed send
 * is only logged. */
using DIM_IM_ENC_F = std::function<uint32_t(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort,
                                            SAI_MSG_HEAD_S **ppstOut)>;
uint32_t DIM_IM_SendMessage(uint32_t u32CcbIdx, const PTM_SIP_ADDR_S &stAddr, uint32_t u32Ie, const void *pRec,
                            uint32_t u32RecLen, const DIM_IM_ENC_F &fnEnc);

/* The same, with the control id given; *pu32Sent is the adapter's result
 * of the send itself (0 when it left). */
uint32_t DIM_SendMessage(uint32_t u32CtlId, const PTM_SIP_ADDR_S &stAddr, uint32_t u32Ie, const void *pRec,
                         uint32_t u32RecLen, const DIM_IM_ENC_F &fnEnc, uint32_t *pu32Sent);
/* The next block index of sgs_dim (IM, AM and NM blocks share it). */
uint32_t DIM_NextCcbIdx();

/* The block of an index in one of sgs_dim's block lists (a control id
 * carries the index in its low 24 bits); nullptr when it is gone. */
template <class T>
T *DIM_FindCB(const std::list<std::unique_ptr<T>> &lst, uint32_t u32CcbIdx)
{
    for (const auto &up : lst)
        if (up->u32CcbIdx == (u32CcbIdx & 0xFFFFFFu))
            return up.get();
    return nullptr;
}

/* A one-shot timer of sgs_dim calling pfnProc with u32Arg; *pu32Timer is
 * set to its id when it is armed. */
uint32_t DIM_StartTimer(uint32_t u32Ms, BP_TMR_PROC_PF pfnProc, uint32_t u32Arg, uint32_t *pu32Timer);

/* Sends an encoded request of sgs_dim to the module named pszDst: u32Sender
 * is the header's sender handle (a block's CcbIdx, or the module handle).
 * pszNoModule and pszSend are the lines an unknown module and a failed send
 * log (each format takes the error, or nothing). The request message is
 * freed in every case. 0, or the lookup's or send's code. */
uint32_t DIM_SendVmp(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, uint32_t u32Sender,
                     const char *pszNoModule, const char *pszSend = "Failed to send msg, err(%u).");

/* The answer of a local module in a codec object of the sender's own
 * kind: decoded into the object's response members. 0 or the code. */
uint32_t DIM_DecodeAnswer(VMP_MSG_OBJ_S *pstObj);

/* ---- Intake handlers: 0, or a code (the MESSAGE is then answered 487) ---- */

uint32_t DIM_IM_QueryCatalog(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_QryDevInfo(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_QryDevStat(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_QryVodList(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_QryPresetList(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_Config_Download(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_Device_Config(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);

uint32_t DIM_IM_DevControl(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_ZOOM(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_Boot(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_Force_I_Frame(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_ManualStore(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);
uint32_t DIM_IM_ManualGuard(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg);

/* ---- Answers of local modules (codec process callbacks of sgs_dim) ---- */

uint32_t DIM_IM_CatalogAlarmInRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod);   /* 502 */
uint32_t DIM_IM_QryChlListVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 759 */
uint32_t DIM_IM_QryDevInfoVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 600 */
uint32_t DIM_IM_QryVideoChlStatusVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 760 */
uint32_t DIM_IM_QryAlarmInStatusVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);  /* 1000 */
uint32_t DIM_IM_VodInfoVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);  /* 201 */
uint32_t DIM_IM_QryPresetListVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 401 */
uint32_t DIM_IM_GetGBConfigVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod);   /* 11059 */
uint32_t DIM_IM_ManualStoreVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 300 */
uint32_t DIM_IM_ManualGuardVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 1001 */

/* ---- Control blocks' own steps (sgs_dim_ctrl.cpp) ---- */

/* The Response of a RecordCmd or GuardCmd: u32Result 2 OK, 3 ERROR. */
uint32_t DIM_IM_SendManualResult(DIM_IM_CCB_S *pstCB, uint32_t u32Result);
/* A local module never answered: ERROR to the platform and the opposite
 * command. */
void DIM_IM_ManualTimeOut(DIM_IM_CCB_S *pstCB);

#endif
