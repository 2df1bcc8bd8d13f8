/*
 * The camera side on the SIP adapter: one SIP stack of the adapter whose
 * received messages two worker threads handle (DIM: registration,
 * keep-alive, catalog, information, alarms and the answers to the camera
 * side's own requests; DSM: media), the reference-counted login blocks of
 * the GB/T 28181 channels, the find list of REGISTER senders and the 10 s
 * poll that takes silent cameras off-line. Everything runs in the camera
 * manager's module (memory, timers) and logs on the camera-access channel.
 */
#ifndef NVR_SIP_SGC_MAIN_H
#define NVR_SIP_SGC_MAIN_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "platform/bp/bp_types.h"
#include "src/sip/sadpt_sai.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_gb.h"

struct BP_MT_PARAMS_S;

#define SGC_E_NO_BLOCK 51202u
#define SGC_E_CODE_CLASH 50242u
#define SGC_E_FIND_FULL 50003u
#define SGC_E_CALLID 70206u
#define SGC_E_SEND_ERR 70006u

#define SGC_DIM_QUEUE_MAX 128u
#define SGC_POLL_MS 10000u
#define SGC_AUTH_WAIT_MS 32000u
#define SGC_MSG_WAIT_MS 8000u
#define SGC_ALARM_PULSE_MS 18000u
/* Control ids of the camera side's own information requests. */
#define SGC_CTLID_IM 0xE0000000u
#define SGC_CTLID_MASK 0x1FFFFFFFu

enum SGC_CB_STATUS_E : uint8_t { SGC_CB_IDLE = 0, SGC_CB_WAIT_AUTH = 1, SGC_CB_REGISTERED = 2 };
enum SGC_RM_EVENT_E : uint32_t { SGC_RM_EV_GIVE_UP = 0, SGC_RM_EV_CHALLENGE = 1, SGC_RM_EV_AUTH = 2 };
typedef SGC_REG_CB_PF SGC_NOTIFY_PF;
typedef SGC_UPDATE_CB_PF SGC_DEV_UPDATE_PF;

/* Login parameters of a GB/T 28181 channel. */
struct SGC_LOGIN_PARAM_S {
    char szGBCode[48];
    char szUserName[64];
    char szPassword[64];
    uint32_t u32Expires;
    uint16_t u16KAInterval;
    uint8_t u8KAFailCount;
};

struct SGC_CHILD_DEV_S {
    char szGBCode[48];
    uint8_t u8DevType; /* 1 alarm input, 2 video channel */
};

/* One per GB/T 28181 channel. Lookups hand out a use; SGC_Dev_ReleaseDev
 * gives it back and frees the block with the last one. */
struct SGC_LOGIN_CB_S {
    uint32_t u32ChlIndex = 0; /* login id */
    uint32_t u32SubId = 0;    /* dialog of the catalog subscription */
    char szGBCode[48] = {};
    std::mutex mtx;           /* every field below but the using count */
    uint8_t u8IsOnline = 0;
    uint8_t u8CBStatus = SGC_CB_IDLE;
    uint16_t u16Port = 0;     /* from the Contact: where requests go */
    BP_ADDR_S stAddr = {};
    /* the datagram source of the last authenticated REGISTER: the only
     * sender heard while on-line (network order / host order) */
    uint32_t u32SrcIp = 0;
    uint16_t u16SrcPort = 0;
    char szUserName[64] = {};
    char szPassword[64] = {};
    char szNonce[66] = {};    /* of the last 401, quoted; "" once used */
    bool bEmptyPwdWarned = false;
    uint64_t u64LastKATime = 0;
    uint32_t u32Expires = 0;
    uint16_t u16KAInterval = 0;
    uint8_t u8KAFailCount = 0;
    uint32_t u32RegWaitTimer = 0;
    SAI_IE_CALL_ID_S stRegCallId = {};
    SAI_IE_FROM_S stRegFrom = {};
    std::mutex mtxCount;
    uint8_t u8UsingCount = 0;
    bool bUnlinked = false;   /* list lock: gone from the list */
    uint8_t u8PositionCap = 0;
    uint16_t u16CatalogCount = 0;
    SGC_NOTIFY_PF pfnNotifyProc = nullptr;
    uint32_t u32MsgTimer = 0;
    uint32_t au32ResolutionList[4] = {};
    uint32_t u32CatalogSN = 0;
    uint32_t u32InfoFlags = 0; /* bit 0 device information, bit 1 configuration */
    std::list<SGC_CHILD_DEV_S> lstChild;
    uint32_t u32ChildCount = 0;
    SGC_DEV_UPDATE_PF pfnUpdateProc = nullptr;
};

/* The find filter of probes by range. */
struct __attribute__((packed)) SGC_FIND_FILTER_S {
    uint8_t u8Range;          /*  0 1: filter */
    uint8_t au8Res[3];        /*  1 */
    BP_ADDR_S stStart;        /*  4 */
    BP_ADDR_S stEnd;          /* 24 */
};
static_assert(sizeof(SGC_FIND_FILTER_S) == 44);

struct SGC_BASIC_CONF_S {
    uint16_t u16SipHandle;
    uint16_t u16SipPort;
    uint32_t u32Started;
    char szLocalCode[48];
};

/* ---- device list ---- */
SGC_LOGIN_CB_S *SGC_Dev_AllocLoginCB(uint32_t u32LoginId);
void SGC_Dev_AddLoginCB(SGC_LOGIN_CB_S *pstCB);
SGC_LOGIN_CB_S *SGC_Dev_GetLoginCB(uint32_t u32LoginId);
SGC_LOGIN_CB_S *SGC_Dev_GetLoginCBByCode(const char *pszCode);
void SGC_Dev_AddUsingCount(SGC_LOGIN_CB_S *pstCB);
void SGC_Dev_ReleaseDev(SGC_LOGIN_CB_S *pstCB);
/* Takes the block off the list (logout): lookups no longer find it, a new
 * login makes a new block, holders keep theirs until they release it. */
void SGC_Dev_UnlinkLoginCB(SGC_LOGIN_CB_S *pstCB);
void SGC_Dev_ClearLoginList();
/* Where a login's camera sends from now that it registered (host order;
 * 0: it does not, it went off-line or away), and whether any registered
 * camera sends from an address (the stack's gate; any thread). */
void SGC_Dev_NoteSource(uint32_t u32LoginId, uint32_t u32Ip);
bool SGC_Dev_IsCameraSource(uint32_t u32Ip);
/* Those addresses, at most u32Max; their count. */
uint32_t SGC_Dev_CameraSources(uint32_t *pu32Ips, uint32_t u32Max);
void SGC_Dev_ClearChildList(SGC_LOGIN_CB_S *pstCB);
uint32_t SGC_Dev_LoginCount();
/* The highest login id (analog + digital channels). */
uint32_t SGC_Dev_MaxLoginId();
/* Records a REGISTER sender: 0, 102 or 104. */
uint32_t SGC_Dev_AddNodeToFindList(const SAI_IE_FROM_S *pstFrom, const SAI_IE_CONTACT_S *pstContact, bool bFrom,
                                   bool bContact);
/* The code a find-list node holds for the address (host order) and
 * port; false when there is none. */
bool SGC_Dev_FindCode(uint32_t u32Ip, uint16_t u16Port, char szCode[48]);
uint32_t SGC_Dev_FindCount();
void SGC_Dev_SetFindMax(uint32_t u32Max);
void SGC_Dev_ClearFindList();
void SGC_Dev_SetFindFilter(const SGC_FIND_FILTER_S *pstFilter);
/* Probe entries into the list, within the filter, after the entries it
 * holds and never beyond SGC_PROBE_PLACE_MAX in all. */
uint32_t SGC_Dev_GetFindList(SGC_PROBED_LIST_S *pstList);
/* The login block named by the copy's login id into the copy (under the
 * block's lock): 0, 102 or 51202 when there is none. */
uint32_t SGC_Dev_CopyLoginCB(SGC_LOGIN_COPY_S *pstCopy);
void SGC_Dev_PollCallBack(uint32_t u32TimerId, void *pvArg);
void SGC_Dev_MtShowList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* ---- start-up and intake ---- */
uint32_t SGC_GetModHandle();
void SGC_SetBasicConf(const SGC_BASIC_CONF_S *pstConf);
void SGC_GetBasicConf(SGC_BASIC_CONF_S *pstConf);
/* Lists, queues and worker threads; then the poll timer. */
uint32_t SGC_Dim_Init();
void SGC_Dim_Destroy();
/* The stack on the basic configuration's port: mode 0 SA_Init, 1 SA_ReInit
 * (a port in use keeps the old stack; the find list empties on success). */
uint32_t SGC_Init_SipServer(uint32_t u32Mode, uint16_t u16Port);
void SGC_SAIMsgProc(const SAI_MSG_HEAD_S *pstMsg);
uint32_t SGC_PushMsgToDimList(const SAI_MSG_HEAD_S *pstMsg);
uint32_t SGC_DIM_MsgProc(const SAI_MSG_HEAD_S *pstMsg);
uint32_t SGC_DIM_GetMsgCount();
uint32_t SGC_DSM_GetMsgCount();
/* Tests: hold the DIM worker (messages queue up) or let it go. */
void SGC_DIM_Hold(bool bHold);
/* Tests: wait until both queues are empty and their workers idle. */
bool SGC_DIM_WaitIdle(uint32_t u32RealMs);
/* The datagram source of a received message (network order; 0 unknown). */
void SGC_MsgSource(const SAI_MSG_HEAD_S *pstHead, const VMP_SAI_TRANS_S *pstTrans, uint32_t *pu32Ip,
                   uint16_t *pu16Port);

/* ---- registration ---- */
uint32_t SGC_RM_LoginBlock(uint32_t u32LoginId, const SGC_LOGIN_PARAM_S *pstParam, SGC_NOTIFY_PF pfnNotify,
                           SGC_DEV_UPDATE_PF pfnUpdate);
uint32_t SGC_RM_LogoutBlock(uint32_t u32LoginId);
uint32_t SGC_RM_RegisterProc(const VMP_SAI_TRANS_S *pstTrans);
uint32_t SGC_RM_Keepalive(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
uint32_t SGC_RM_ConvertCBStat(uint32_t u32Event, SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans);
uint32_t SGC_DIM_RspWaitTimer(SGC_LOGIN_CB_S *pstCB);
/* Whether a message of the on-line camera comes from where it registered:
 * 0, or 403 answered and 112 returned. */
uint32_t SGC_RM_CheckSource(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans);

/* ---- sending ---- */
uint32_t SGC_Send_Resp_OK(uint32_t u32Kind, uint32_t u32Value, const VMP_SAI_TRANS_S *pstReq);
uint32_t SGC_Send_Resp_ERR(uint32_t u32Status, const VMP_SAI_TRANS_S *pstReq);
uint32_t SGC_Send_Resp_Auth(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstReq);
/* The destination record of a request to the block's camera (or to the
 * given child code): 0, 51202 or the read error. */
uint32_t SGC_GetDestInfo(SGC_LOGIN_CB_S *pstCB, const char *pszPeerCode, void *pvDest);
uint32_t SGC_Send_Catalog_Cmd_Msg(uint32_t u32LoginId, const void *pvDest, uint32_t *pu32SN);
uint32_t SGC_Send_Subscribe_Catalog_Msg(uint32_t u32LoginId, const void *pvDest, uint32_t u32Expires);
uint32_t SGC_Send_Get_Dev_Info_Msg(uint32_t u32LoginId, const void *pvDest);
uint32_t SGC_Send_Config_Download_Msg(const void *pvDest);
uint32_t SGC_Send_Dev_Config_Msg(const char *pszName, const char *pszCode, const void *pvDest);
uint32_t SGC_Send_SetGuard_Cmd_Msg(const void *pvDest, uint32_t u32CmdType);
uint32_t SGC_IM_SendRemoveSubscribeMsg(uint32_t u32LoginId);
struct PTM_PTZ_CMD_S;
struct PTM_ZOOM_CMD_S;
uint32_t SGC_Send_Dev_Ctrl_Cmd_Msg(const void *pvDest, uint32_t u32CmdType);
uint32_t SGC_Send_PtzCmd_Msg(const void *pvDest, const PTM_PTZ_CMD_S *pstCmd);
uint32_t SGC_Send_ZoomCmd_Msg(const void *pvDest, const PTM_ZOOM_CMD_S *pstZoom);
uint32_t SGC_Send_ConfigDeviceNameMsg(const void *pvDest, const char *pszName);

/* ---- information ---- */
uint32_t SGC_IM_SendCatalogMsg(SGC_LOGIN_CB_S *pstCB);
uint32_t SGC_IM_SendSubCatalogMsg(uint32_t u32LoginId);
uint32_t SGC_IM_SAIRspMsgProc(const VMP_SAI_TRANS_S *pstTrans);
uint32_t SGC_IM_ProcCatalogMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
uint32_t SGC_IM_ProcConfigDownloadRspMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
uint32_t SGC_IM_ProcQueryDevInfoRspMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
uint32_t SGC_IM_ProcRspCMDMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
uint32_t SGC_IM_ProcAlarm(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat);
/* Commands to an on-line camera (112 when it is not): PTZ, drag zoom,
 * DeviceControl 7 TeleBoot / 16 IFameCmd, a new name (sent in GB2312). */
uint32_t SGC_IM_SendPtz(uint32_t u32LoginId, const PTM_PTZ_CMD_S *pstCmd);
uint32_t SGC_IM_SendZoom(uint32_t u32LoginId, const PTM_ZOOM_CMD_S *pstZoom);
uint32_t SGC_IM_SendDevCtrl(uint32_t u32LoginId, uint32_t u32CmdType);
uint32_t SGC_IM_SendName(uint32_t u32LoginId, const char *pszName);
/* The user changed the camera's settings: DeviceConfig, then ConfigDownload. */
uint32_t SGC_IM_ModifyConf(uint32_t u32LoginId);
/* The hook table of the camera access layer (sgc_camera.h) over this camera
 * side: login blocks, commands, media sessions and the device-list print. */
const SGC_HOOKS_S *SGC_CameraHooks();
/* Reports a status to the camera manager (1 on-line, 13 changed). */
uint32_t SGC_IM_PutDevStatus(SGC_LOGIN_CB_S *pstCB, uint8_t u8Status);

/* ---- media sessions ---- */
enum SGC_DSM_STAT_E : uint8_t {
    SGC_DSM_STAT_INIT = 0,
    SGC_DSM_STAT_INVITING = 1,   /* INVITE sent */
    SGC_DSM_STAT_WAIT_START = 2, /* 200 OK passed on, the start awaited */
    SGC_DSM_STAT_STARTED = 3,    /* ACK sent */
};
#define SGC_DSM_WAIT_MS 35000u
/* The SDP offer of a live INVITE: own code, the board's receive address and
 * port, TCP (passive, new connection) or UDP, the SSRC counter's value and
 * the stream mode's resolution code (0: no f= line). 0 or 112. */
uint32_t SGC_DSM_BuildOffer(const char *pszOwnCode, const char *pszRecvAddr, uint16_t u16RecvPort, bool bTcp,
                            uint16_t u16Seq, uint32_t u32ResCode, std::string *pstrSdp);
/* INVITE to the camera of the channel named pszDevCode ("IPC<login id>")
 * for the stream the setup names; its 10001 request (pstReqMsg) is answered
 * with the camera's media address when the camera answers, or with a
 * failure (114 after SGC_DSM_WAIT_MS). 0 with the block's id once the
 * INVITE left; 51202, a read's or the send's error otherwise. */
uint32_t SGC_DSM_Invite(const SGC_INVITE_PARAM_S *pstParam, const char *pszDevCode, uint32_t *pu32CBId);
/* The stream starts: ACK; the start request (BP_MSG_HEAD_S, may be null)
 * is answered with the result (102 for an unknown block). */
uint32_t SGC_DSM_Start(uint32_t u32CBId, const void *pvStartReq);
/* BYE (CANCEL while unanswered) and the block goes. */
uint32_t SGC_DSM_Release(uint32_t u32CBId);
/* The DSM worker's dispatch of one received message. */
uint32_t SGC_DSM_MsgProc(const SAI_MSG_HEAD_S *pstMsg);
uint32_t SGC_DSM_BlockCount();
/* Forgets every block (their timers stopped, nothing sent). */
void SGC_DSM_Clear();

#endif
