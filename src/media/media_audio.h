/*
 * Two-way talk inside "media": the audio stream-in and stream-out nodes a
 * talk block owns and the talk blocks themselves. Everything here runs in
 * the module's platform context without a lock.
 */
#ifndef NVR_MEDIA_MEDIA_AUDIO_H
#define NVR_MEDIA_MEDIA_AUDIO_H

#include <cstdint>
#include <list>
#include <memory>

#include "platform/bp/bp.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_types.h"

/* Codes of the talks. */
#define MD_E_TALK_EXISTS 50900u
#define MD_E_TALK_NOT_FOUND 50901u
#define MD_E_TALK_BAD_POINT 50902u
#define MD_E_TALK_IPC_FAILED 50903u
#define MD_E_TALK_RES_BUSY 50904u
#define MD_E_TALK_IPC_TIMEOUT 50905u
#define MD_TALK_GUARD_MS 5000u

/* Driver device kinds of the recorder's audio devices (code = kind << 24 | index). */
#define MD_AUDIO_DEV_AUDIO_IN 9u
#define MD_AUDIO_DEV_LINE_IN 10u
#define MD_AUDIO_DEV_LINE_OUT 11u

/* An audio point: a resource code and four bytes carried along. */
struct __attribute__((packed)) MD_AUDIO_CODE_S {
    VMP_RES_CODE_S stResCode;
    uint8_t au8Extra[4];
};
static_assert(sizeof(MD_AUDIO_CODE_S) == 12);

/* One end of a talk: the decode point with the local device behind it. */
struct __attribute__((packed)) MD_AUDIO_ENDPOINT_S {
    uint32_t u32LoginID;      /*  0 requester; 0 for a local endpoint */
    uint32_t u32Valid;        /*  4 always 1 */
    BP_ADDR_S stAddr;         /*  8 */
    uint16_t u16Port;         /* 28 host order */
    uint8_t au8Pad[2];        /* 30 */
    VMP_RES_CODE_S stResCode; /* 32 local device of a local endpoint */
};
static_assert(sizeof(MD_AUDIO_ENDPOINT_S) == 40);

/* The addresses and format of one stage of an audio node. */
struct MD_AUDIO_STAGE_S {
    uint32_t u32Valid;      /* 1: the remote address is known */
    uint8_t u8AudioFormat;  /* 1 G.711 A-law, 2 G.711 u-law */
    uint8_t u8TransCode;    /* the talk's transport value */
    uint32_t u32SampleRate; /* 0 8000 Hz, 1 16000, ... 7 96000 */
    BP_ADDR_S stLocalAddr;
    uint16_t u16LocalPort;  /* host order */
    BP_ADDR_S stRemoteAddr;
    uint16_t u16RemotePort; /* host order */
    uint8_t au8NodeInfo[17]; /* the driver's bytes 148-164 */
};

struct MD_AUDIO_SI_S {
    uint8_t u8State = 0;   /* MD_SI_STATE_E */
    uint8_t u8Direct = 0;  /* 1 the talk's source side, 2 the other */
    uint64_t dulMixerID = 0;
    MD_AUDIO_CODE_S stEncCode = {};
    uint32_t au32TranID[4] = {};
    std::unique_ptr<MD_AUDIO_STAGE_S[]> pstStageInfo; /* four, by stage */
    uint8_t u8Stage = 0;   /* 0 local device; 1 or 2 a camera's audio (= u8Direct) */
    uint16_t u16InMask = 0;  /* driver offset 170 */
    uint16_t u16OutMask = 0; /* driver offset 168 */
};

struct MD_AUDIO_SO_PARAM_S {
    uint32_t u32UserHandle;
    uint32_t u32Direct; /* 1 receive into the mixer, 2 send the mixer's audio, 3 both */
    MD_AUDIO_STAGE_S astStage[4];
};

struct MD_AUDIO_SO_S {
    uint64_t dulMixerID = 0;
    uint32_t u32TaskNo = 0; /* the talk's task number; the driver node id from set-up on */
    MD_AUDIO_ENDPOINT_S stDecCode = {};
    std::unique_ptr<MD_AUDIO_SO_PARAM_S> pstParam;
    uint8_t u8State = 0;
    uint16_t u16InMask = 0;
    uint16_t u16OutMask = 0;
    uint32_t u32SockFd = 0;
};

/* {kind, socket} given to an audio out's set-up (kind 2: the RTSP server's socket). */
struct MD_AUDIO_START_ARG_S {
    uint32_t u32Kind;
    uint32_t u32Sock;
};

/* media_audio_si */
uint32_t MD_Audio_GetDirectFlag(uint32_t u32Direct, uint32_t u32Net);
/* Driver code of a local audio device point, 0 when the code is none. */
uint32_t MD_Audio_LocalDevCode(const VMP_RES_CODE_S &stCode);
std::unique_ptr<MD_AUDIO_SI_S> MD_Audio_SI_Alloc();
void MD_Audio_SI_Init(const MD_AUDIO_CODE_S &stCode, uint8_t u8Direct, uint32_t u32TransMode,
                      const RM_IPC_ABILITY_S *pstAbility, uint64_t u64MixerId, uint32_t u32Index, MD_AUDIO_SI_S *pstSi);
uint32_t __MD_Audio_SI_StateProc(MD_AUDIO_SI_S *pstSi, uint32_t u32Event, const void *pvArg);
uint32_t MD_Audio_SI_Start(MD_AUDIO_SI_S *pstSi);
uint32_t MD_Audio_SI_Stop(MD_AUDIO_SI_S *pstSi);
void MD_Audio_SI_FreeStage(MD_AUDIO_SI_S *pstSi);
void __MD_Audio_SI_DelNodes(MD_AUDIO_SI_S *pstSi);

/* media_audio_so */
std::unique_ptr<MD_AUDIO_SO_S> MD_AUDIO_SO_Alloc();
uint32_t MD_AUDIO_SO_Init(uint32_t u32Direct, const MD_AUDIO_ENDPOINT_S *pstEp, uint64_t u64MixerId, uint32_t u32TaskNo,
                          uint32_t u32TransMode, MD_AUDIO_SO_S *pstSo);
uint32_t MD_AUDIO_SO_StartTalk(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_SO_S *pstSo);
uint32_t MD_AUDIO_SO_StopTalk(MD_AUDIO_SO_S *pstSo);
uint32_t __MD_AUDIO_SO_StateProc(MD_AUDIO_SO_S *pstSo, uint32_t u32Event, const MD_AUDIO_START_ARG_S *pstArg);
void MD_AUDIO_SO_FreeParam(MD_AUDIO_SO_S *pstSo);
uint32_t MD_Audio_GetTransMode(uint8_t u8TransCode);

/* media_audio_io: whether an id is held by an audio node or a talk (the
 * node-id draw avoids them). */
bool MD_Audio_IdInUse(uint32_t u32Id);

/* ---- Talk blocks (media_audio_io) ---- */

struct MD_AUDIO_IO_MEDIA_S {
    uint32_t u32TimerID = 0; /* guard of the pending camera-side request */
    uint32_t u32SeqNum = 0;  /* last 10004 / 10005 sent */
    MD_AUDIO_ENDPOINT_S stEndpoint1 = {};
    MD_AUDIO_ENDPOINT_S stEndpoint2 = {};
    BP_MSG_HEAD_S *pstRspMsg = nullptr; /* held for the requester */
    uint32_t u32TransMode = 0;
    MD_AUDIO_CODE_S stAudioCode = {};
    MD_AUDIO_CODE_S stBackChlCode = {};
};

struct MD_AUDIO_IO_S {
    uint32_t u32TaskNo = 0;
    uint32_t u32LoginID = 0; /* 0 local display, 0xFFFFFFFF inner, else a client */
    std::unique_ptr<std::unique_ptr<MD_AUDIO_SI_S>[]> ppstSI;
    std::unique_ptr<std::unique_ptr<MD_AUDIO_SO_S>[]> ppstSO;
    std::unique_ptr<MD_AUDIO_IO_MEDIA_S> pstIOMedia;
    uint32_t IsIPCTalk = 0;
    uint8_t SINum = 0;
    uint8_t SONum = 0;
};

/* The talk blocks, newest first. */
std::list<std::unique_ptr<MD_AUDIO_IO_S>> &MD_Audio_IO_List();
MD_AUDIO_IO_S *MD_Audio_IO_ListAllocNode(uint8_t u8SiNum, uint8_t u8SoNum);
MD_AUDIO_IO_S *MD_Audio_IO_GetByTaskNo(uint32_t u32TaskNo);
MD_AUDIO_IO_S *MD_Audio_IO_GetBySeqNum(uint32_t u32SeqNum);
MD_AUDIO_IO_S *MD_Audio_IO_GetByMixer(uint64_t u64MixerId);
void MD_Audio_IO_SetInfo(uint32_t u32TaskNo, const MD_AUDIO_ENDPOINT_S &stEp1, const MD_AUDIO_ENDPOINT_S &stEp2,
                         uint32_t u32IsIpc, uint32_t u32TransMode, MD_AUDIO_IO_S *pstIo);
uint32_t MD_Audio_IO_SIEvent(MD_AUDIO_IO_S *pstIo, uint32_t u32Event, const void *pvArg);
void MD_Audio_IO_FreeStage(MD_AUDIO_IO_S *pstIo);
uint32_t MD_Audio_IO_StartBegin(const MD_AUDIO_CODE_S &stIn, const MD_AUDIO_CODE_S &stOut, const MD_AUDIO_ENDPOINT_S &stEp1,
                                const MD_AUDIO_ENDPOINT_S &stEp2, uint32_t u32TransMode, const BP_MSG_HEAD_S *pstReq);
uint32_t MD_Audio_IO_StartDecBegin(MD_AUDIO_IO_S *pstIo);
/* pstPark: the request to park in the forward table under the sent
 * sequence number (112 and nothing sent when the table is full). */
uint32_t MD_Audio_IO_SendAsynMsgToIPC(uint16_t u16Command, MD_AUDIO_IO_S *pstIo, const BP_MSG_HEAD_S *pstPark = nullptr);
void MD_Audio_IO_SendResponseMsgToUI(MD_AUDIO_IO_S *pstIo, uint32_t u32Code);
void MD_Audio_IO_SendResponseMsgToMMI(MD_AUDIO_IO_S *pstIo, uint32_t u32Code);
void MD_Audio_IO_SendRsp(MD_AUDIO_IO_S *pstIo, uint32_t u32Code);
/* Answers the requester by its class. */
void MD_Audio_IO_AnswerByClass(MD_AUDIO_IO_S *pstIo, uint32_t u32Code);
uint32_t MD_Audio_IO_UpdateSISetupParam(MD_AUDIO_IO_S *pstIo, const VMP_MEDIA_ADDR_S *pstIp1,
                                        const VMP_MEDIA_ADDR_S *pstIp2, const uint32_t *pu32Fmt1,
                                        const uint32_t *pu32Fmt2);
uint32_t MD_Audio_IO_UpdateSOMediaParam(MD_AUDIO_IO_S *pstIo);
uint32_t MD_Audio_IO_CheckAudioRescode(const VMP_RES_CODE_S &stIn, const VMP_RES_CODE_S &stOut,
                                       const MD_AUDIO_ENDPOINT_S &stEp1, const MD_AUDIO_ENDPOINT_S &stEp2);
void MD_Audio_IO_Release(MD_AUDIO_IO_S *pstIo);
void MD_Audio_IO_ReleaseAll();
void MD_Audio_IO_ReleaseByChl(const VMP_RES_CODE_S &stCode);
void MD_Audio_IO_ReleaseByLogin(uint32_t u32LoginID);
void MD_Audio_IO_ReleaseByMixer(uint64_t u64MixerId);
/* Every client's talk (neither the local display's nor an inner one). */
void MD_Audio_IO_ReleaseClients();
uint32_t MD_Audio_IO_StartTimer(MD_AUDIO_IO_S *pstIo);
void MD_Audio_IO_StopTimer(MD_AUDIO_IO_S *pstIo);
void MD_Audio_IO_ProcTimeOut(uint32_t u32TimerId, void *pArg);
uint32_t MD_Audio_IO_LockAO(MD_AUDIO_IO_S *pstIo, bool bLock);
MD_AUDIO_ENDPOINT_S MD_FillNetPoint(uint32_t u32LoginID, const VMP_MEDIA_ADDR_S *pstAddr);
/* Mixer, endpoint and masks of stream-out slot i (bDecBegin: a single node
 * serves endpoint 1, else endpoint 2). */
void MD_Audio_IO_FillSo(MD_AUDIO_IO_S *pstIo, uint32_t i, bool bDecBegin, MD_AUDIO_SO_S *pstSo);
uint32_t MD_Audio_IO_StartEncBeginForUp(MD_AUDIO_IO_S *pstIo);
uint32_t MD_Audio_IO_StartDecBeginForUp(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_IO_S *pstIo);

/* Handlers of the talk roads. */
uint32_t MD_ProcStartTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartTalk4MMIMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStopTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupTalkRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupTalkRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartTalkRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartTalkRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcReleaseTalkRspMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcPlayTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStopTalkInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupAudioInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupBackchlInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);

/* ---- Audio resources and the line output (media_audio_res_mgr) ---- */

struct MD_AUDIO_RES_NODE_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32Used; /* 1 in use */
};
struct MD_AO_STATE_S {
    uint8_t u8BindState;     /* 0 none, 1 bound to a channel, 2 locked by a talk */
    uint8_t u8PrevBindState;
    uint8_t u8ChlIdx;
    uint8_t u8AOId;
    uint8_t u8SrcKind;
};
std::list<MD_AUDIO_RES_NODE_S> &MD_AUDIO_ResList();
MD_AO_STATE_S &MD_AO_State();
uint32_t MD_AUDIO_CreateAudioResList();
uint32_t MD_AUDIO_ProcAddIPC(const VMP_RES_CODE_S &stCode);
void MD_AUDIO_DelIPC(const VMP_RES_CODE_S &stCode);
void MD_AUDIO_DelAll();
uint32_t MD_AUDIO_IsAudioResource(const VMP_RES_CODE_S &stCode);
uint32_t MD_AUDIO_TestAudioResourceIsIdle(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num);
uint32_t MD_AUDIO_UseAudioResource(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num);
void MD_AUDIO_ClearAudioResource(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num);
uint32_t MD_Audio_Res_LockAOByTalk(uint32_t u32AoId);
uint32_t MD_Audio_Res_UnLockAOByTalk(uint32_t u32AoId);
/* The line-audio right of a talk point (16, 3 or 4). */
uint32_t __MD_CheckDependAudioAuth(const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stPoint, bool bGateway);
uint32_t MD_AO_HDMI_SetGain(uint32_t u32Count, const uint32_t *pu32Ids, uint8_t u8Gain);
uint32_t MD_AO_BNC_SetGain(uint32_t u32Count, const uint32_t *pu32Ids, uint8_t u8Gain);
uint32_t MD_AO_HDMI_SetEnable(uint32_t u32Source, uint32_t u32Count, const uint32_t *pu32Ids, uint32_t u32Enable);
uint32_t MD_AO_BNC_SetEnable(uint32_t u32Source, uint32_t u32Count, const uint32_t *pu32Ids, uint32_t u32Enable);
uint32_t MD_AI_SetGain(uint8_t u8Gain);
uint32_t MD_ProcQueryAudioResList(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcAudioInSetMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcAudioOutSetMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetAudioChlForMMIMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
/* Maintenance "AudioList" and "AudioIO". */
void MD_AUDIO_MtShowList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void MD_Audio_IO_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Tests: back to the state of module start. */
void MD_Audio_ResetForTest();

#endif
