/*
 * The recorder as a GB/T 28181 device towards one upper platform: what the
 * three device-side modules share. "sgs_ctrl" owns the SIP stack, routes
 * every received SIP message and serves the settings messages; "sgs_dim"
 * registers, keeps the registration alive and answers the platform's
 * queries and commands; "sgs_dsm" carries the media sessions.
 *
 * Contexts: each module's handlers, events and timers run in that module's
 * platform context; SGS_CTRL_SAIMsgProc runs on the SIP stack's receive
 * thread. What crosses contexts is named with its lock or is atomic.
 */
#ifndef NVR_SIP_SGS_MAIN_H
#define NVR_SIP_SGS_MAIN_H

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/bp/bp_mt.h"
#include "src/frame/core_mod.h"
#include "src/sip/sadpt_sai.h"
#include "src/sip/sip_cfg_records.h"
#include "src/vmp_msg/vmp_msg_gb.h"

#define SGS_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

/* Registration state towards the platform: minor 1 offline, 2 online. */
#define EVENT_TYPE_MAJOR_GB_SERVER 7u
#define SGS_SERVER_OFFLINE 1u
#define SGS_SERVER_ONLINE 2u
#ifndef EVENT_TYPE_MAJOR_GB_CONF
#define EVENT_TYPE_MAJOR_GB_CONF 6u
#endif
/* Change bits of EVENT_TYPE_MAJOR_GB_CONF. */
#define SGS_CONF_CODE 0x1u
#define SGS_CONF_REG_PARAM 0x2u
#define SGS_CONF_POSITION 0x8u
#define SGS_CONF_CONNECTION 0x10u
#define SGS_CONF_CAMERA_SIP 0x200u

#define SGS_CTRL_DEFAULT_SIP_PORT 7100u
#define SGS_CTRL_LAST_SIP_PORT 7899u

/* Owner byte of a request's control id; the low 24 bits are the block. */
#define SGS_CTLID_RM 0x01000000u
#define SGS_CTLID_AM 0x02000000u
#define SGS_CTLID_NM 0x03000000u
#define SGS_CTLID_IM 0x04000000u
#define SGS_DSM_CTLID_BASE 0x05000000u

/* Data of EVENT_TYPE_MAJOR_GB_CONF as the device side raises it. */
struct __attribute__((packed)) SGS_GB_CONF_NOTIFY_INFO_S {
    VMP_RES_CODE_S stResCode; /*  0 the device itself: all 0 but u8ResType 16 */
    uint32_t u32Bits;         /*  8 the event's minor */
    char szOldCode[48];       /* 12 */
    char szNewCode[48];       /* 60 */
};
static_assert(sizeof(SGS_GB_CONF_NOTIFY_INFO_S) == 108);

/* ---- sgs_ctrl -------------------------------------------------------------- */

/* Handle and port of the device side's stack; 0 before it started. */
uint16_t SGS_CTRL_GetSIPHandle();
uint16_t SGS_CTRL_GetSIPPort();
/* Platform handle of "sgs_ctrl"; 0 when the module does not exist. */
uint32_t SGS_CTRL_GetModHandle();
/* SAI answer types 3, 6, 7, 8, 26 and 28. */
bool SGS_CTRL_IsRspMsgType(uint32_t u32Type);

/* Module registration: the module object whose handle and id the routing uses. */
void SGS_CTRL_Attach(CORE_MOD_S *pstMod);
/* Module start: with the side switched on, the stack (SGS_CTRL_OpenStack);
 * switched off, no port at all. */
uint32_t SGS_CTRL_StartStack(CORE_MOD_S *pstMod);
/* The stack on 7100, walking up while a port is taken, unless it is open
 * (sgs_ctrl context); a pending close is called off. 0 or SA_Init's error. */
uint32_t SGS_CTRL_OpenStack();
/* The side was switched off: the stack closes once the unregistration had
 * its time, unless the side is on again by then (sgs_ctrl context). */
void SGS_CTRL_CloseStackLater();
/* The platform's configured address, read again for the stack's gate. */
void SGS_CTRL_NotePlatform();
/* The stack's owner callback (receive thread). */
void SGS_CTRL_SAIMsgProc(const SAI_MSG_HEAD_S *pstMsg);
/* Opens and closes the intake (registration, in "sgs_dim"'s context):
 * called before the registration's state or event 7 tells anyone. */
void SGS_CTRL_SetOnline(bool bOnline);
/* "sip-stack-list" and "print-switch" of sgs_ctrl. */
uint32_t SGS_CTRL_RegMtCmds(uint32_t hMod);
/* The module's maintenance print switch (any context; 0 when the module
 * does not exist): bit 0 prints how GB command codes are mapped. */
uint32_t SGS_CTRL_PrintSwitch();
/* One line of debug print on the console (standard output). */
void SGS_CTRL_DebugPrint(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
/* Next request sequence number of sgs_ctrl (any context). */
uint32_t SGS_CTRL_NextSeq();
/* Tests: forget the module (the intake closed; stacks live on). */
void SGS_CTRL_Reset();

/* Settings handlers (codec process callbacks). */
uint32_t SGS_CTRL_SetGBInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_CTRL_GetGBInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_CTRL_SetSIPInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_CTRL_GetSIPInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_CTRL_GBParamNotifyRspProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* Control blocks of port changes waiting for the camera side (tests). */
uint32_t SGS_CTRL_CBCount();
void SGS_CTRL_ResetCBs();

/* ---- sgs_dim ---------------------------------------------------------------- */

void SGS_DIM_Attach(CORE_MOD_S *pstMod);
uint32_t SGS_DIM_RegMtCmds(uint32_t hMod);
uint32_t SGS_DIM_ModHandle();
uint32_t SGS_DIM_ModId();
uint32_t SGS_DIM_NextSeq();
void SGS_DIM_ProcEvent(const BP_EVENT_S *pstEv, void *pArg);
uint32_t SGS_DIM_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* One received SIP message as sgs_ctrl flattened it: a request of the
 * platform, or the answer to one of sgs_dim's requests. Any field slot may
 * be absent or hold anything; its head is checked before it is read. */
void SGS_DIM_ProcTrans(const VMP_SAI_TRANS_S &stTrans);
/* Answers a received request with a bare status, as the record's header
 * names it; u32RetryAfter (seconds, 0 none) goes with a 503. */
uint32_t SGS_DIM_SendBareAnswer(const VMP_SAI_TRANS_S &stTrans, uint32_t u32Status, uint32_t u32RetryAfter = 0);
/* The MANSCDP body of a received request translated into pstMsg (room for
 * SA_MAX_SAI_MSG_LEN bytes); 0 or the translation's code. */
uint32_t SGS_DIM_ParseBody(const VMP_SAI_TRANS_S &stTrans, SAI_MSG_HEAD_S *pstMsg, uint32_t *pu32CmdType);
/* Tests: forget the module's state. */
void SGS_DIM_Reset();

/* Registration (sgs_dim context unless said). */
uint32_t SGS_RM_StartFirstRegistTimer();
uint32_t SGS_RM_SAIRspMsgProc(const VMP_SAI_TRANS_S *pstTrans);
/* pstConf: GB configuration data for major 6; pSysData: the two old and
 * new addresses of a system address event (major 1). */
void SGS_RM_ProcClientEvent(const SGS_GB_CONF_NOTIFY_INFO_S *pstConf, uint32_t u32Major, const void *pSysData,
                            uint32_t u32SysLen);
/* Any context. */
uint32_t SGS_RM_QryRegStatus(uint8_t *pu8RegStatus, uint8_t *pu8ErrCode);
bool SGS_RM_IsRegistered();
/* Whether an address-change event's old IPv4 address is another one than
 * the last REGISTER went from (any context; false while unknown). */
bool SGS_RM_IsOtherAddress(const BP_ADDR_S &stOld);
/* Whether a request's datagram source may speak for the platform: the
 * configured address or the source of the registration's last 2xx (any
 * context; the learnt source is cleared when the registration ends). */
bool SGS_RM_IsPlatformSource(uint32_t u32SrcIp, const CFG_GB_DOMAIN_S &stConf);
/* Where the registration's last 2xx came from (host order; 0 none; any
 * context). */
uint32_t SGS_RM_LastOkSource();
void SGS_RM_MT_ShowCcbInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Tests: free the block and forget the learnt addresses. */
void SGS_RM_Reset();

/* A field slot of the 11016 record as a whole SAI field (head and value):
 * nullptr when absent or shorter than the record asked for. */
const SAI_IE_S *SGS_TransField(const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Type);
/* The value of a slot copied into a record (zeroed first); false when the
 * slot is absent. */
bool SGS_TransRead(const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Type, void *pRec, uint32_t u32Len);
template <typename T>
bool SGS_TransRead(const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Type, T *pstRec)
{
    return SGS_TransRead(pstTrans, u32Type, pstRec, sizeof(T));
}

/* ---- Helpers of the modules' senders and answer handlers ---- */

/* Frees the request of pstObj that a sender built but did not send. */
struct SGS_ReqGuard {
    VMP_MSG_OBJ_S *pstObj;
    ~SGS_ReqGuard()
    {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr) {
            BP_FreeMsgData(pstObj->pstReqMsg);
            pstObj->pstReqMsg = nullptr;
        }
    }
};

/* A request object owned by sgs_dim (sgs_dim context). */
template <class T>
T *SGS_DIM_NewReq(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF))
{
    return pfnCreate(SGS_DIM_ModId(), nullptr, nullptr);
}

/* The platform's login user of sgs_dim's requests into *pstUser; a failure
 * logged: 0 or PTM_CONF_GetLoginUserInfo's code. */
/* The logged-in user of a request; pszFail: the line a failure logs (its
 * format takes the error, or nothing). */
uint32_t SGS_DIM_UserLog(VMP_USER_LOG_INFO_S *pstUser, const char *pszFail = "Get login user info, err(%u).");

/* A SIP transaction the adapter handed over (inner message 11016):
 * decoded, its record copied out of the platform's message and given to
 * pfnProc. 0, or the decode's code. */
uint32_t SGS_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void (*pfnProc)(const VMP_SAI_TRANS_S &));

/* Whether pstObj holds an answer (success or failure) to a request. */
inline bool SGS_IsAnswer(const VMP_MSG_OBJ_S *pstObj)
{
    return pstObj != nullptr && pstObj->pstReqMsg != nullptr &&
           (pstObj->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK || pstObj->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_FAIL);
}

/* The IPv4 address of st in host order (the first four address bytes). */
inline uint32_t SGS_Ipv4Of(const BP_ADDR_S &st)
{
    uint32_t u32 = 0;
    memcpy(&u32, st.au8Addr, sizeof(u32));
    return ntohl(u32);
}

#endif
