/*
 * "sgs_dsm": the media sessions the upper platform opens on the recorder
 * (live Play, Playback, Download). One block per session in one list; every
 * SIP request, every answer of "media" and "vod", every timer and platform
 * event becomes one event of its block, run through a 5 x 14 state table.
 *
 * Context: everything here runs in the "sgs_dsm" module context, one event
 * at a time; the list takes no lock.
 */
#ifndef NVR_SIP_SGS_SM_H
#define NVR_SIP_SGS_SM_H

#include <cstdint>
#include <functional>

#include "platform/bp/bp.h"
#include "src/sip/ptm_fields.h"
#include "src/sip/sadpt_sai.h"
#include "src/vmp_msg/vmp_msg_gb.h"

enum SGS_SM_STATE_E : uint8_t {
    SGS_SM_STATE_INITIAL = 0,
    SGS_SM_STATE_INVITE = 1,
    SGS_SM_STATE_WAIT_ACK = 2,
    SGS_SM_STATE_ACK = 3,
    SGS_SM_STATE_ACTIVE = 4,
    SGS_SM_STATE_BUTT = 5,
};

enum SGS_SM_EVENT_E : uint32_t {
    SGS_SM_EVENT_INVITE = 0,
    SGS_SM_EVENT_INVITE_OK = 1,
    SGS_SM_EVENT_INVITE_ERR = 2,
    SGS_SM_EVENT_SIP_TIMEOUT = 3,
    SGS_SM_EVENT_ACK = 4,
    SGS_SM_EVENT_ACK_OK = 5,
    SGS_SM_EVENT_ACK_ERR = 6,
    SGS_SM_EVENT_BYE = 7,
    SGS_SM_EVENT_CANCEL = 8,
    SGS_SM_EVENT_VMP_TIMEOUT = 9,
    SGS_SM_EVENT_CALL_INFO = 10,
    SGS_SM_EVENT_IP_CHANGE = 11,
    SGS_SM_EVENT_SRV_OFFLINE = 12,
    SGS_SM_EVENT_VOD_END = 13,
    SGS_SM_EVENT_BUTT = 14,
};

/* Services of a session (SrvType). */
#define SGS_SM_SRV_PLAY 0u
#define SGS_SM_SRV_PLAYBACK 1u
#define SGS_SM_SRV_DOWNLOAD 2u
#define SGS_SM_SRV_NONE 4u

/* Waits of a session: for "media" / "vod" and for the platform's ACK. */
#define SGS_SM_VMP_WAIT_MS 30000u
#define SGS_SM_ACK_WAIT_MS 30000u

/* Scale codes used as defaults. */
#define SGS_SM_SCALE_NORMAL 9u
#define SGS_SM_SCALE_DOWNLOAD 51u

struct SGS_SM_CCB_S {
    uint8_t State;
    uint8_t SrvType;
    uint8_t LiveStreamIdx;
    uint8_t TcpSetup;
    uint32_t Index;
    uint32_t TaskNo;
    uint32_t SSRC;
    uint32_t StartTime;
    uint32_t EndTime;
    uint32_t LastRangeTime;
    uint32_t LastScale;
    uint32_t RangeTime;
    uint32_t Scale;
    char UniCode[48];
    uint32_t ProType;
    uint32_t TimerHandle;
    /* The SIP stack already gave the INVITE its final answer (it answers a
     * CANCEL 200 and the INVITE 487 itself): nothing of ours may follow. */
    bool bStackAnswered = false;
    /* A play control (INFO) came before "vod" answered the first play: it
     * goes to "vod" once that answer is in, instead of being lost. */
    bool bCtrlPending = false;
    /* The recording's end came before "vod" answered the first play (a
     * download runs as fast as the disk reads): the platform is told once
     * that answer is in, instead of never. */
    bool bEndPending = false;
    SAI_MSG_HEAD_S SipHead; /* the INVITE's header, control id 0x05000000 | Index */
};

/* Data of SGS_SM_EVENT_INVITE_OK: the recorder's side of the media. */
struct SGS_SM_INVITE_OK_S {
    uint64_t u64FileSize;
    PTM_MEDIA_IP_S stLocal;
};

/* ---- List (sgs_sm_list.cpp) ---- */
SGS_SM_CCB_S *SGS_SM_ListAllocNode();
void SGS_SM_ListFreeNode(SGS_SM_CCB_S *pstCcb);
SGS_SM_CCB_S *SGS_SM_ListFindByIndex(uint32_t u32Index);
SGS_SM_CCB_S *SGS_SM_ListFindByDid(uint32_t u32Did);
SGS_SM_CCB_S *SGS_SM_ListFindByTid(uint32_t u32Tid);
SGS_SM_CCB_S *SGS_SM_ListFindBySrvTask(uint32_t u32SrvType, uint32_t u32TaskNo);
/* Every block in list order; fn may not free blocks. */
void SGS_SM_ListWalk(const std::function<void(SGS_SM_CCB_S &)> &fn);
uint32_t SGS_SM_ListCount();
/* Tests: frees every block and restarts the index counter. */
void SGS_SM_ListReset();
/* Tests: the next index the counter gives is u32Last + 1 (or above). */
void SGS_SM_ListSetCounter(uint32_t u32Last);

/* ---- State table (sgs_sm_state.cpp) ---- */
/* 102 without a block, an event or state out of range; an event without a
 * handler in the state is logged and is 0. */
uint32_t SGS_SM_StateProc(SGS_SM_CCB_S *pstCcb, uint32_t u32Event, const void *pData);

/* ---- Module and primitives (sgs_sm_main.cpp) ---- */
void SGS_DSM_Attach(uint32_t hMod, uint32_t u32ModId);
uint32_t SGS_DSM_ModHandle();
uint32_t SGS_DSM_NextSeq();
/* Codec process callbacks of the module's table: 11016 and the answers of
 * 10013, 10014, 202 and 204. */
uint32_t SGS_DSM_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_DSM_ProcGBSetupRspMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_DSM_ProcGBStartRspMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_DSM_ProcVodOpenRspMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SGS_DSM_ProcVodPlayRspMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* One received SIP message of sgs_ctrl's record (also the fuzz entry). */
void SGS_DSM_ProcTrans(const VMP_SAI_TRANS_S &stTrans);
void SGS_DSM_ProcEvent(const BP_EVENT_S *pstEv, void *pArg);
void SGS_SM_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Answers a request without a body: 200, 481, 487, 488 or 500; any other
 * status is refused with 112, a missing header with 102. */
uint32_t SGS_SM_SipMsgRsp(uint32_t u32Status, const SAI_MSG_HEAD_S *pstHead);
uint32_t SGS_SM_NoneBodySipRsp(uint32_t u32Status, const SAI_MSG_HEAD_S *pstHead);
uint32_t SGS_SM_ByeSipReq(const SGS_SM_CCB_S *pstCcb);
uint32_t SGS_SM_SrvStopReqInExcetion(uint32_t u32SrvType, uint32_t u32TaskNo);
uint32_t SGS_SM_StopMonitorReqInException(uint32_t u32TaskNo);
uint32_t SGS_SM_VodCloseReqInException(uint32_t u32TaskNo);
/* Requests of the state table; each arms the VMP wait once sent. */
uint32_t SGS_SM_SetupMonitorVMPReq(const PTM_MEDIA_IP_S &stPeer, SGS_SM_CCB_S *pstCcb);
uint32_t SGS_SM_VodOpenVMPReq(const PTM_MEDIA_IP_S &stPeer, SGS_SM_CCB_S *pstCcb);
uint32_t SGS_SM_StartMonitorVMPReq(SGS_SM_CCB_S *pstCcb);
uint32_t SGS_SM_VodPlayVMPReq(SGS_SM_CCB_S *pstCcb);
/* 200 OK with the service's SDP answer. */
uint32_t SGS_SM_InviteOkSipRsp(const SGS_SM_INVITE_OK_S &stOk, const SGS_SM_CCB_S *pstCcb);
/* The in-call MediaStatus MESSAGE. */
uint32_t SGS_SM_MessageSipReq(const SGS_SM_CCB_S *pstCcb);
/* The session's one timer (VMP or ACK wait), replacing a running one. */
uint32_t SGS_SM_StartTimer(SGS_SM_CCB_S *pstCcb, bool bAckWait);
void SGS_SM_StopTimer(SGS_SM_CCB_S *pstCcb);
/* Timer callbacks; index 0 does nothing. */
void SGS_SM_ProcVmpTimeOut(uint32_t u32Index);
void SGS_SM_ProcSipTimeOut(uint32_t u32Index);
/* Tests: forget the module. */
void SGS_DSM_Reset();

#endif
