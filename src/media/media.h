/*
 * The live media module "media": its state, the stream-in nodes and the
 * stream-in strategy, shared by the files of src/media. Everything here is
 * touched only from the module's platform context, except
 * MD_GetStreamSeqNo (any thread).
 */
#ifndef NVR_MEDIA_MEDIA_H
#define NVR_MEDIA_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <list>
#include <mutex>
#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_types.h"

#define BP_LOG_CHL_MEDIA 0x40000u
#define MD_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_MEDIA, __VA_ARGS__)

/* Codes of the module. */
#define MD_E_DECODE 50101u
#define MD_E_ENCODE 50102u
#define MD_E_NO_READY_SI 50301u
#define MD_E_LIVE_BW 50712u
#define MD_E_MULTICAST_OFF 51316u
#define MD_E_AUDIO_ONLY 51047u /* from the camera side: video set up, audio not (a success) */

/* Configuration id 198: the multicast group of live streams. */
#define CFG_MULTICAST_CMD 198u
struct __attribute__((packed)) CFG_MULTICAST_S {
    uint32_t u32Enable;     /*  0 */
    BP_ADDR_S stAddr;       /*  4 group address */
    uint16_t u16BasePort;   /* 24 */
    uint8_t au8Reserved[2]; /* 26 */
};
static_assert(sizeof(CFG_MULTICAST_S) == 28);
static_assert(offsetof(CFG_MULTICAST_S, u16BasePort) == 24);

/* Session kinds (MD_IO_CCB_S u8AppType). */
#define MD_APP_LIVE 0u
#define MD_APP_MULTICAST 1u

#define MD_LOGIN_LOCAL 0u
#define MD_LOGIN_INNER 0xFFFFFFFFu

#define MD_SI_TIMEOUT_MS 300000u
#define MD_STREAM_MAX 3u

/* ---- Node states, events and stages ---- */

enum MD_SI_STATE_E : uint8_t {
    MD_SI_STATE_INITIAL = 0,
    MD_SI_STATE_SETUP = 1,
    MD_SI_STATE_START = 2,
    MD_SI_STATE_READY = 3,
    MD_SI_STATE_RELEASE = 4,
    MD_SI_STATE_BUTT = 5,
};

enum MD_SI_EVENT_E : uint32_t {
    MD_SI_EVENT_SETUP = 0,
    MD_SI_EVENT_SETUP_OK = 1,
    MD_SI_EVENT_SETUP_ERR = 2,
    MD_SI_EVENT_START_OK = 3,
    MD_SI_EVENT_START_ERR = 4,
    MD_SI_EVENT_STOP = 5,
    MD_SI_EVENT_RELEASE_OK = 6,
    MD_SI_EVENT_UNUSED = 7,
    MD_SI_EVENT_TIMEOUT = 8,
    MD_SI_EVENT_REBUILD = 9,
    MD_SI_EVENT_BUTT = 10,
};

enum MD_SI_STAGE_E : uint8_t {
    MD_SI_STAGE_LOCAL = 0,
    MD_SI_STAGE_IN = 1,
    MD_SI_STAGE_OUT = 2,
    MD_SI_STAGE_INOUT = 3,
    MD_SI_STAGE_BUTT = 4,
};

/* Payload bytes, as in the node and the media info. */
enum MD_PAYLOAD_E { MD_PT_VIDEO = 0, MD_PT_AUDIO = 1, MD_PT_VENC = 2, MD_PT_AUDIO_ON = 3 };

/* The media description of one stream end (not a wire layout). */
struct MD_MEDIA_INFO_S {
    uint8_t au8Drv[17];     /* the driver's bytes at 148 of the node block */
    uint8_t u8AnswerFlag;   /* 1: built from a camera answer */
    uint8_t u8EncType;      /* 2 or 3 */
    uint8_t u8Transport;
    uint32_t u32SampleRate;
    BP_ADDR_S stLocalAddr;
    uint16_t u16LocalPort;  /* host order */
    BP_ADDR_S stRemoteAddr;
    uint16_t u16RemotePort; /* host order */
    uint32_t u32ParamBLen;
    uint8_t au8ParamB[1024];
    uint32_t u32ParamALen;
    uint8_t au8ParamA[1024];
    uint8_t au8Payload[4];  /* MD_PAYLOAD_E */
    uint8_t u8StreamPrefix;
    uint8_t u8LinkMode;
    uint8_t u8NatFlag;
    uint32_t au32OutParam[2];
    uint32_t u32GbMark;
    uint32_t u32GbSsrc; /* GB/T 28181 out: the y= value of the INVITE */
};

struct MD_SI_STAGE_S {
    uint32_t u32Valid;
    uint32_t u32Audio;
    MD_MEDIA_INFO_S stInfo;
};

/* The key of a stream-in node: compared whole (unset bytes are zero). */
struct MD_ENC_POINT_S {
    VMP_RES_CODE_S stResCode;
    uint8_t u8StreamIndex;
    uint8_t au8Pad[3];
};

/* One stream-in node. */
struct MD_SI_CCB_S {
    uint8_t u8Used;
    uint32_t u32Index;
    uint8_t u8State;
    uint8_t u8Protocol;
    uint64_t u64MixerId;
    MD_ENC_POINT_S stEncPoint;
    uint32_t au32NodeId[MD_SI_STAGE_BUTT];
    std::unique_ptr<MD_SI_STAGE_S[]> pstStages;
    uint32_t u32Seq;
    uint32_t u32Timer;
    uint8_t u8Stage;
    uint8_t au8Payload[4];
    uint8_t u8VideoLoss;
    uint64_t u64StartMs;
    uint64_t u64ReadyMs;
    uint32_t au32Range[2];
    uint32_t u32Tag;
};

/* One channel's strategy record. */
struct MD_SI_STRATEGY_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32RetryTimer;
    uint32_t au32StreamState[MD_STREAM_MAX]; /* 0 idle, 1 being set up, 2 started */
    BP_ADDR_S stAddr;
    uint16_t u16Port;
    uint8_t u8StreamNum;
    uint8_t u8Protocol;
    uint8_t u8NetFlag;
    uint8_t u8RetryCount;
    uint32_t u32StreamCap;
};

/* ---- Stream-out nodes and live sessions ---- */

/* The receiver of a session: compared whole. */
struct MD_DEC_POINT_S {
    uint32_t u32UserHandle; /* login id; 0 the local display */
    uint32_t u32PointType;  /* 1 network endpoint, 2 local display decoder */
    BP_ADDR_S stAddr;       /* network; a local point has its decoder id in the first word */
    uint16_t u16Port;
    uint8_t au8Pad[2];
};

#define MD_POINT_NET 1u
#define MD_POINT_LOCAL 2u

/* Transport parameters of an out. */
struct MD_TRANS_PARAM_S {
    uint8_t u8Transport;
    uint8_t u8EncType;
    uint8_t u8StreamPrefix;
    uint8_t u8LinkMode;
    uint8_t u8NatFlag;
    uint32_t u32Flag;
    uint32_t u32Value;
};

/* {stream type, socket descriptor} of the RTSP steps. */
struct MD_STREAM_PAIR_S {
    uint32_t u32StreamType;
    uint32_t u32Sock;
};

struct MD_SO_INFO_S {
    uint32_t u32UserHandle;
    uint32_t u32DecoderId;
    MD_SI_STAGE_S astStage[MD_SI_STAGE_BUTT];
    uint8_t u8Transport;
};

struct MD_SO_CCB_S {
    uint64_t u64MixerId;
    uint32_t u32NodeId;
    std::unique_ptr<MD_SO_INFO_S> pstInfo;
    uint8_t u8State;
    std::vector<uint32_t> vecLogins; /* multicast viewers */
    uint32_t u32DecoderId;
};

struct MD_IO_CCB_S {
    uint32_t u32TaskNo;
    MD_DEC_POINT_S stDecPoint;
    MD_ENC_POINT_S stEncPoint;
    MD_SI_CCB_S *pstSi;
    std::unique_ptr<MD_SO_CCB_S> pstSo;
    uint64_t u64MixerId;
    uint32_t u32PortBound;
    uint8_t u8AppType;
};

/* ---- The 196-byte driver node block, written by offset ---- */

class MdNodeBlock {
public:
    static constexpr size_t kLen = 196;
    uint8_t au8[kLen] = {};
    void Put8(size_t ulOff, uint8_t u8) { au8[ulOff] = u8; }
    void Put16(size_t ulOff, uint16_t u16) { memcpy(au8 + ulOff, &u16, 2); }
    void Put32(size_t ulOff, uint32_t u32) { memcpy(au8 + ulOff, &u32, 4); }
    void Put64(size_t ulOff, uint64_t u64) { memcpy(au8 + ulOff, &u64, 8); }
    uint32_t Get32(size_t ulOff) const
    {
        uint32_t u32;
        memcpy(&u32, au8 + ulOff, 4);
        return u32;
    }
    /* Mixer id, the word 1 at 8 and the node id text at 12: every block's head. */
    void PutHead(uint64_t u64MixerId, uint32_t u32NodeId);
    /* An address in driver form: the 20 bytes with the port in network order
     * in the two bytes after the family. */
    void PutAddr(size_t ulOff, const BP_ADDR_S &stAddr, uint16_t u16HostPort);
    void GetAddr(size_t ulOff, BP_ADDR_S *pstAddr, uint16_t *pu16HostPort) const;
    /* The driver's stream, link and NAT modes of a network node (76, 104, 140). */
    void PutModes(const MD_MEDIA_INFO_S &stInfo);
};

/* Node block offsets. */
#define MD_BLK_STREAM_MODE 76
#define MD_BLK_TRANSPORT 80
#define MD_BLK_REMOTE 84
#define MD_BLK_LINK_MODE 104
#define MD_BLK_OUT_PARAM 108
#define MD_BLK_LOCAL 116
#define MD_BLK_KIND 136
#define MD_BLK_NAT 140
#define MD_BLK_SOCK 144
#define MD_BLK_DRV 148
#define MD_BLK_VIDEO_PT 166
#define MD_BLK_AUDIO_PT 167
#define MD_BLK_GB 180
#define MD_BLK_GB_SSRC 184

/* ---- Module state ---- */

/* A request forwarded to another module and answered when its answer comes:
 * the requester's header (module id, sequence number and the rest, for the
 * answer), where it went and under which sequence number. Free while the
 * requester's sequence number is 0. */
struct MD_VMP_CB_S {
    uint32_t u32SrcModId;
    uint32_t u32SrcSeq;
    uint32_t u32DstModId;
    uint32_t u32FwdSeq;
    uint32_t u32TaskNo;
    BP_MSG_HEAD_S stReqHead;
};
#define MD_VMP_CB_NUM 1024u

struct MD_STATE_S {
    uint32_t hMod;
    uint32_t u32ModId;
    uint32_t u32ReqCounter;
    std::mutex mtxSeq;
    uint64_t u64StreamSeq;
    uint32_t u32NodeCandidate;
    std::vector<MD_SI_CCB_S> vecSi;
    std::vector<MD_SI_STRATEGY_S> vecStgy;
    std::list<MD_IO_CCB_S> lstIo; /* newest first */
    std::vector<MD_VMP_CB_S> vecVmpCb;
};
extern MD_STATE_S gstMd;

/* media_main */
uint32_t MD_Init();
uint64_t MD_GetStreamSeqNo();
uint32_t MD_NextReqSeq();
void MD_ProcEvent(const BP_EVENT_S *pstEvent, void *pArg);
void __RecvSockFromHttp(int s32Sock, void *pArg);
uint32_t MD_SendRespMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Status);
void MD_SendFailRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
void MD_SendCodeRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
void MD_ProcVideoLossAlarm(const char *pszUaid, uint64_t u64MixerId, uint32_t u32Type);
uint32_t MD_ProcVideoLossEnablelForMMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
void MD_DriveIpcStreams(const VMP_RES_CODE_S &stCode);
void MD_StopIpcStreams(const VMP_RES_CODE_S &stCode);
void MD_ResetForTest();
uint32_t MD_VmpCbAlloc();
/* Parks a forwarded request in a free entry: 0, or 112 when none is free. */
uint32_t MD_VmpCbAdd(const BP_MSG_HEAD_S &stReq, uint32_t u32DstModId, uint32_t u32FwdSeq, uint32_t u32TaskNo);
/* Takes the entry of a forwarded sequence number out: 0, or 112 when none holds it. */
uint32_t MD_VmpCbGet(uint32_t u32FwdSeq, MD_VMP_CB_S *pstOut);
uint32_t MD_ProcDescribeIpcTalkRspMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);

/* media_common_func */
void MD_AddrToDrv(const BP_ADDR_S &stAddr, uint16_t u16HostPort, uint8_t *pu8Out);
void MD_AddrFromDrv(const uint8_t *pu8In, BP_ADDR_S *pstAddr, uint16_t *pu16HostPort);
void MD_DeleteDRVSDNode(uint32_t u32NodeId, uint64_t u64MixerId);
/* Draws a driver node id no live stage, session or audio node holds (never 0). */
uint32_t MD_DrawNodeId();
MD_ENC_POINT_S MD_EncPoint(const VMP_RES_CODE_S &stCode, uint8_t u8Stream);
uint32_t MD_LocalNodeCode(const MD_ENC_POINT_S &stPoint);
/* Whether the request came through the gateway module ("adapter"). */
bool MD_FromGateway(const BP_MSG_HEAD_S *pstReq);

/* media_si */
MD_SI_CCB_S *MD_SI_ArrayAllocNode();
void MD_SI_ArrayFreeNode(MD_SI_CCB_S *pstNode);
MD_SI_CCB_S *MD_SI_ArrayGetNodeBySeq(uint32_t u32Seq);
MD_SI_CCB_S *MD_SI_ArrayGetNodeByEncCode(const MD_ENC_POINT_S &stPoint);
/* Whether a client's live may attach to the node now: it is READY, or
 * its camera is online and the stream is on its way in (being set up, or
 * waiting for its retry). Its mixer is the stream's for good, so the
 * session gets the stream the moment it flows: a channel reported online
 * is never answered "not ready" for the round trips of its set-up. */
bool MD_SI_ServesLive(const MD_SI_CCB_S &stNode);
/* Whether the node is a camera channel's whose camera's stream is not
 * pulled now (the camera was never reached, went offline, or its streams
 * may not be pulled): its READY local node carries nothing from the camera,
 * and "conf" may hold no stream settings of it. */
bool MD_SI_CameraStreamOff(const MD_SI_CCB_S &stNode);
bool MD_SI_IsStageNodeId(uint32_t u32Id);
void MD_SI_InitBlock(const MD_ENC_POINT_S &stPoint, MD_SI_CCB_S *pstNode);
uint32_t MD_SI_UpdateBlock(uint8_t u8Protocol, const BP_ADDR_S *pstAddr, uint16_t u16Port, MD_SI_CCB_S *pstNode);
uint32_t MD_SI_StartLocalLive(MD_SI_CCB_S *pstNode);
uint32_t MD_SI_StopLocalLive(MD_SI_CCB_S *pstNode);
uint32_t MD_SI_DriveNetLive(MD_SI_CCB_S *pstNode, uint32_t u32Event, const MD_MEDIA_INFO_S *pstParam);
uint32_t MD_SI_CallStgyFunc(MD_SI_CCB_S *pstNode, uint32_t u32Event, uint32_t u32Seq, const MD_MEDIA_INFO_S *pstInfo);
uint32_t MD_SI_Update_MediaInfo(const MD_SI_STRATEGY_S &stStgy, uint8_t u8Protocol, MD_MEDIA_INFO_S *pstInfo);
uint32_t MD_SI_SendAsynMsgForIPC(MD_SI_CCB_S *pstNode, uint16_t u16Command);
void MD_SI_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* media_si_state */
uint32_t MD_SI_StateProc(MD_SI_CCB_S *pstNode, uint32_t u32Event, const MD_MEDIA_INFO_S *pstParam);

/* media_si_timer */
uint32_t MD_SI_StartTimer(MD_SI_CCB_S *pstNode);
void MD_SI_StopTimer(MD_SI_CCB_S *pstNode);
void MD_SI_ProcTimeOut(uint32_t u32TimerId, void *pArg);

/* media_si_strategy */
uint32_t MD_SI_Strategy_ArrayInit();
uint32_t MD_SI_Strategy_Process(const VMP_RES_CODE_S &stCode, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                                const MD_MEDIA_INFO_S *pstParam);
uint32_t MD_SI_Strategy_Init(const VMP_RES_CODE_S &stCode);
MD_SI_STRATEGY_S *MD_SI_Strategy_Get(const VMP_RES_CODE_S &stCode);
void MD_SI_Strategy_SetStreamInfo(const VMP_RES_CODE_S &stCode, uint8_t u8Num, const BP_ADDR_S *pstAddr,
                                  uint16_t u16Port, uint8_t u8Protocol);
void MD_SI_Strategy_SetNetEnable(const VMP_RES_CODE_S &stCode, uint8_t u8Flag);
void MD_SI_Strategy_SetStreamCap(const VMP_RES_CODE_S &stCode, uint32_t u32Cap);
uint32_t MD_SI_Strategy_IsStreamEnable(const VMP_RES_CODE_S &stCode);
void MD_SI_Strategy_FreeSubStreams(const VMP_RES_CODE_S &stCode);

/* media_io: the camera side's answers to the stream-in requests */
uint32_t MD_ProcSetupRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcSetupRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartRspOKMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartRspERRMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcReleaseRspMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_IO_ProcOnvifRsp(const BP_MSG_HEAD_S &stHead, uint32_t u32Ok, const MD_MEDIA_INFO_S *pstInfo);
void MD_IO_MtShow(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* media_so, media_so_state */
uint32_t MD_SO_Init(const MD_DEC_POINT_S &stDec, uint64_t u64MixerId, const MD_TRANS_PARAM_S *pstParam,
                    MD_SO_CCB_S *pstSo);
uint32_t MD_SO_StateProc(MD_SO_CCB_S *pstSo, uint32_t u32Event, const MD_STREAM_PAIR_S *pstPair);
uint32_t MD_SO_StartLive(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc);
uint32_t MD_SO_StopLive(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc, const MD_DEC_POINT_S &stDec);
uint32_t MD_SO_LocalCode(uint32_t u32DecoderId, const MD_ENC_POINT_S &stEnc);

/* media_io: live sessions */
MD_IO_CCB_S *MD_IO_ListGetNodeByTaskNo(uint32_t u32TaskNo);
MD_IO_CCB_S *MD_IO_ListGetNodeByDecPoint(const MD_DEC_POINT_S &stDec);
void MD_IO_ListDelNode(MD_IO_CCB_S *pstIo);
uint32_t MD_IO_StartLiveBegin(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc,
                              const MD_TRANS_PARAM_S *pstParam, MD_IO_CCB_S **ppstIo);
uint32_t MD_IO_StopLive(uint32_t u32TaskNo);
uint32_t MD_IO_StopByMixerID(const char *pszUaid, uint64_t u64MixerId);
uint32_t MD_IO_StopLiveByLogin(uint32_t u32Login);
void MD_IO_StopAllClientLive();
void MD_IO_ChageVideoEncodeType(const uint8_t *pu8Data);
uint32_t __MD_IO_IpcForceIFrame(const VMP_RES_CODE_S *pstCode, uint32_t u32Stream);
uint32_t MD_ProcStartLiveMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartLiveMsgForMMI(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStopLiveMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcForceIFrame(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcMediaCtrl(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_IO_Setup(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc, const MD_STREAM_PAIR_S &stPair,
                     const MD_TRANS_PARAM_S *pstParam, MD_IO_CCB_S **ppstIo);
uint32_t MD_IO_Play(uint32_t u32TaskNo, const MD_STREAM_PAIR_S &stPair);
uint32_t MD_IO_Stop(uint32_t u32TaskNo, const MD_STREAM_PAIR_S &stPair);
uint32_t MD_GB_IO_Setup(const MD_DEC_POINT_S &stDec, const MD_ENC_POINT_S &stEnc, const MD_TRANS_PARAM_S *pstParam,
                        MD_IO_CCB_S **ppstIo);
uint32_t MD_GB_IO_Start(uint32_t u32TaskNo);
uint32_t MD_ProcGBLive(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcAudioStreamInfoChangeMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);

/* media_io: multicast live */
const struct CFG_DESC_S *MD_CfgDescs(uint32_t *pu32Num);
MD_IO_CCB_S *MD_IO_GetMulticastNode(const BP_ADDR_S &stGroup, uint16_t u16Port);
void MD_IO_AddMulticastLoginNode(std::vector<uint32_t> &vecList, uint32_t u32Login);
bool MD_IO_DelMulticastLoginNode(std::vector<uint32_t> &vecList, uint32_t u32Login);
uint32_t MD_IO_StopMulticastLive(MD_IO_CCB_S *pstIo, uint32_t u32Login);
void MD_IO_StopAllMulticastLive();
uint32_t MD_ProcMulticastInfoQuery(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcMulticastInfoSet(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStartLiveMulticastMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);
uint32_t MD_ProcStopLiveMulticastMsg(VMP_MSG_OBJ_S *pstObj, void *pContext);

/* ---- Replenishment streams (stream 4), an optional feature ---- */

/* Filled before start-up by MD_Anr_HookCtor and MD_Anr_MtHookCtor; the
 * module calls only the slots that are set. */
struct MD_ANR_HOOK_S {
    uint32_t (*pfnInit)();
    VMP_MSG_OBJ_S *(*pfnMsgProc)(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg);
    void (*pfnMtShow)(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
    uint32_t (*pfnSIStrategy)(const VMP_RES_CODE_S &stCode, uint32_t u32Stream, uint32_t u32Event, uint32_t u32Seq,
                              const MD_MEDIA_INFO_S *pstInfo);
    uint32_t (*pfnRecordErrCode)(uint32_t u32Status, uint32_t u32Event, const VMP_RES_CODE_S *pstCode);
};
extern MD_ANR_HOOK_S gstMdAnrHook;

/* One digital channel's replenishment strategy block. */
struct MD_ANR_STRATEGY_CCB_S {
    VMP_RES_CODE_S stResCode;
    BP_ADDR_S stIPCAddr;
    uint16_t u16Port;
    BP_MSG_HEAD_S *pstRspMsg; /* the 11024 start's answer, held until the stream runs or fails */
    uint32_t u32BegTime;
    uint32_t u32EndTime;
    uint32_t u32ServSeq;
    uint32_t u32Reserved;
};

#define MD_ANR_STREAM 4u

/* media_anr_func */
void MD_Anr_HookCtor();
void MD_Anr_MtHookCtor();
/* The block of a channel code (entry u8ChlID - 1), nullptr when none. */
MD_ANR_STRATEGY_CCB_S *MD_Anr_GetCCB(const VMP_RES_CODE_S &stCode);
/* Frees the blocks and their held answers (module reset). */
void MD_Anr_Reset();

#endif
