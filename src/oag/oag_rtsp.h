/*
 * RTSP client of a data channel (one per live or replay stream, two for a
 * talk) and the manager thread that reads every camera connection.
 *
 * The connection is opened and closed by the media driver (DRV_SDCtl 0x1302
 * and 0x1303). Until PLAY the manager reads it through its epoll set; at
 * PLAY the socket is handed to the driver (0x1304), the manager stops
 * reading it and from then on gets the RTSP text the driver finds between
 * the interleaved frames through its job queue, at most
 * OAG_RTSP_TEXT_QUEUE_MAX bytes of it waiting per socket.
 *
 * Nothing waits on a camera's socket: requests and answers go into the
 * session's output queue (OAG_RTSP_OUT_LEN), which is written as far as the
 * socket takes it now and by the manager when the socket has room. A
 * camera whose queue overflows, or that sends more than
 * OAG_RTSP_REFUSED_MAX refused requests, is dropped: its connection is shut
 * down and the session goes on as after the camera's own close (time-outs
 * of the pending requests, the driver's silence notice after PLAY).
 *
 * Locks: the client lock (recursive) guards the client and its session;
 * the manager's client-list lock may be held while a client lock is taken,
 * never the reverse. The manager reaches a client only through its list,
 * so adding and deleting run on the caller's thread and wait for the
 * manager only as long as it holds one of these locks, never blocking
 * under them. Answer handlers must not add or delete clients.
 */
#ifndef NVR_OAG_OAG_RTSP_H
#define NVR_OAG_OAG_RTSP_H

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"
#include "src/vmp_msg/vmp_types.h"

enum OAG_RTSP_STATE_E : uint32_t {
    OAG_RTSP_STATE_INIT = 0,
    OAG_RTSP_STATE_DESCRIBE = 1,
    OAG_RTSP_STATE_SETUP_VIDEO = 2,
    OAG_RTSP_STATE_SETUP_AUDIO = 3,
    OAG_RTSP_STATE_PLAY = 4,
    OAG_RTSP_STATE_TEARDOWN = 6,
    OAG_RTSP_STATE_NONE = 7, /* Rtsp_getSessionState without a client */
};

enum OAG_RTSP_METHOD_E : uint8_t {
    OAG_RTSP_METHOD_DESCRIBE = 0,
    OAG_RTSP_METHOD_SETUP = 1,
    OAG_RTSP_METHOD_PLAY = 2,
    OAG_RTSP_METHOD_TEARDOWN = 3,
    OAG_RTSP_METHOD_OPTIONS = 4,
    OAG_RTSP_METHOD_PAUSE = 5,
    OAG_RTSP_METHOD_GET_PARAMETER = 6,
    OAG_RTSP_METHOD_SET_PARAMETER = 7,
};

/* Authorization values by request kind. */
enum OAG_RTSP_AUTH_E : uint32_t {
    OAG_RTSP_AUTH_DESCRIBE = 0,
    OAG_RTSP_AUTH_SETUP = 1,
    OAG_RTSP_AUTH_PLAY = 2,
    OAG_RTSP_AUTH_OPTIONS = 3,
    OAG_RTSP_AUTH_SET_PARAMETER = 4,
    OAG_RTSP_AUTH_TEARDOWN = 5,
    OAG_RTSP_AUTH_NUM = 6,
};

#define OAG_RTSP_BUF_LEN 8192u
#define OAG_RTSP_READ_LEN 2048u
/* Output queue of a session: a request always fits behind another one. */
#define OAG_RTSP_OUT_LEN (2u * OAG_RTSP_BUF_LEN)
/* Requests of a camera answered "400" before its connection is dropped. */
#define OAG_RTSP_REFUSED_MAX 8u
/* Bytes of RTSP text of one handed-over socket waiting in the manager's
 * queue (each text counted with its job's cost) before the driver stops
 * reading that socket. */
#define OAG_RTSP_TEXT_QUEUE_MAX (64u * 1024u)
#define OAG_RTSP_REQ_TIMEOUT_MS 10000u
#define OAG_RTSP_DEFAULT_TIMEOUT_S 40u
#define OAG_RTSP_KEEPALIVE_MIN_MS 1000u
#define OAG_RTSP_KEEPALIVE_MAX_MS 60000u
/* Status the worker gets when a 200 DESCRIBE answer is unusable. */
#define OAG_RTSP_E_SDP 4660u
#define OAG_RTSP_E_SETUP_VIDEO 51046u
#define OAG_RTSP_E_SETUP_AUDIO 51047u
#define OAG_RTSP_E_PLAY_BUSY 50404u

struct OAG_RTSP_CLIENT_S;

/* Answer callback of one request, instead of the state handlers. */
typedef void (*OAG_RTSP_RSP_PF)(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Method);
/* Setup-done and play-done callbacks of the talk channel: 0 or a code. */
typedef uint32_t (*OAG_RTSP_DONE_PF)(uint32_t u32Arg);
/* Announce callback: resource code of the channel and 0 or 112. */
typedef void (*OAG_RTSP_ANNOUNCE_PF)(const VMP_RES_CODE_S *pstResCode, uint32_t u32Result);

/* One request sent and not yet answered or timed out. */
struct OAG_RTSP_MSG_CB_S {
    OAG_RTSP_MSG_CB_S *pstNext;
    OAG_RTSP_MSG_CB_S *pstPrev;
    uint32_t u32CSeq;
    uint32_t u32TimerId; /* one-shot OAG_RTSP_REQ_TIMEOUT_MS */
    uint8_t u8Method;    /* OAG_RTSP_METHOD_E */
    OAG_RTSP_RSP_PF pfnRsp;
};

struct OAG_RTSP_SESSION_S {
    char szUserAgent[64];
    char szRange[64];
    char szSpeed[64];
    char szSessionURL[512];
    char szVideoURL[512];
    char szAudioURL[512];
    char szRspVersion[64];
    char szRspReason[128];
    char szSdpVideoCtrl[512];
    char szSdpAudioCtrl[512];
    char *m_pcBuf;          /* received text (OAG_RTSP_BUF_LEN + 1, NUL-terminated) */
    char *m_pcReq;          /* the request being written (OAG_RTSP_BUF_LEN) */
    char *m_pcOut;          /* output queue (OAG_RTSP_OUT_LEN) */
    char szVideoSessionId[64];
    char szAudioSessionId[64];
    char szParamSets[512];
    uint8_t au8ParamSet1[1024]; /* first parameter set (normally the SPS) */
    uint32_t u32ParamSet1Len;
    uint8_t au8ParamSet2[1024]; /* the rest (normally the PPS) */
    uint32_t u32ParamSet2Len;
    uint8_t u8VideoPayloadType;
    char szBackChlURL[512];
    char szSdpBackChlCtrl[512];
    uint8_t u8AudioSampling;
    uint32_t u32AudioOnly;
    uint8_t u8AudioPayloadType;
    uint8_t u8VideoEncoding; /* 2 H.264, 3 H.265 */
    uint8_t u8AudioPresent;
    char szUserName[64];
    char szPassword[64];
    char aszAuth[OAG_RTSP_AUTH_NUM][384];
    uint32_t bNeedContinue;
    uint32_t u32BufLen;  /* text bytes in m_pcBuf */
    uint32_t u32Pos;     /* write position of m_pcReq */
    uint16_t u16NextCSeq;
    uint16_t u16RspCSeq;
    uint16_t u16ClientPort;
    uint32_t m_ulTimeOut; /* seconds; the keep-alive period follows it */
    OAG_RTSP_STATE_E enState;
    uint32_t u32StatusCode;
    uint32_t u32ContentLength;
    int32_t s32Fd;
    uint8_t au8Interleaved[4]; /* video RTP, video RTCP, audio RTP, audio RTCP */
    uint32_t u32NeedSetupAudio;
    uint32_t u32RequestAudio;
    uint32_t u32DescribeErrHandled;
    uint32_t u32InCSeq;
    char szReply[OAG_RTSP_BUF_LEN];
    uint32_t u32OutLen;  /* bytes in m_pcOut not yet written */
    uint32_t u32Refused; /* camera requests answered "400" */
    uint32_t bClosed;    /* connection dropped or ended: nothing more read or written */
};

struct OAG_RTSP_CLIENT_S {
    OAG_RTSP_SESSION_S *m_poSession = nullptr;
    std::recursive_mutex mtxClient;
    uint32_t m_ulKeepAliveTimeId = 0;
    uint64_t u64MixerId = 0;
    BP_ADDR_S stAddr = {};
    uint32_t u32Transport = 0; /* 0 UDP, 1 interleaved */
    uint16_t u16Port = 0;
    uint16_t u16KeepAliveKind = 0; /* 1 SET_PARAMETER, else OPTIONS */
    uint32_t u32Inited = 0;
    OAG_RTSP_MSG_CB_S stPending = {&stPending, &stPending, 0, 0, 0, nullptr}; /* ring head */
    BP_MSG_HEAD_S *pstVmpRsp = nullptr;
    uint32_t u32BackChl = 0;
    OAG_RTSP_DONE_PF pfnSetupDone = nullptr;
    uint32_t u32SetupArg = 0;
    OAG_RTSP_DONE_PF pfnPlayDone = nullptr;
    uint32_t u32PlayArg = 0;
    OAG_RTSP_ANNOUNCE_PF pfnAnnounce = nullptr;
    VMP_RES_CODE_S stResCode = {};
    uint8_t u8StreamType = 0; /* 0 main, 1 sub, 6 replay */
    uint64_t u64AddTime = 0;
    uint64_t u64PlayTime = 0;
    bool bHandedOver = false; /* the driver reads the socket (0x1304 done) */
    uint64_t u64MgrId = 0;        /* the manager's name of the client (epoll data) */
    uint32_t u32EpollEvents = 0;  /* events the manager watches on the socket, 0 none */

    OAG_RTSP_CLIENT_S() = default;
    /* Releases the client if its owner did not (never on the manager thread). */
    ~OAG_RTSP_CLIENT_S();
    OAG_RTSP_CLIENT_S(const OAG_RTSP_CLIENT_S &) = delete;
    OAG_RTSP_CLIENT_S &operator=(const OAG_RTSP_CLIENT_S &) = delete;
};

/* ---- Client (oag_rtsp.cpp) ---- */
uint32_t Rtsp_init(OAG_RTSP_CLIENT_S *pstClient, const char *pszAddr, uint16_t u16Port, const char *pszUserAgent,
                   const char *pszUser, const char *pszPassword, uint32_t u32Transport, uint64_t u64MixerId);
uint32_t Rtsp_setURL(OAG_RTSP_CLIENT_S *pstClient, const char *pszURL);
uint32_t Rtsp_setResCode(OAG_RTSP_CLIENT_S *pstClient, const VMP_RES_CODE_S *pstResCode, uint8_t u8StreamType);
uint32_t Rtsp_setClientPort(OAG_RTSP_CLIENT_S *pstClient, uint16_t u16Port);
uint32_t Rtsp_setEnableRequestAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Enable);
uint32_t Rtsp_isEnableRequestAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Enable);
uint32_t Rtsp_SetAnnounceCallback(OAG_RTSP_CLIENT_S *pstClient, OAG_RTSP_ANNOUNCE_PF pfnAnnounce);
uint32_t Rtsp_setCallback(OAG_RTSP_CLIENT_S *pstClient, OAG_RTSP_DONE_PF pfnSetup, uint32_t u32SetupArg,
                          OAG_RTSP_DONE_PF pfnPlay, uint32_t u32PlayArg);
uint32_t Rtsp_setVmpResponseMsgByRequest(OAG_RTSP_CLIENT_S *pstClient, const BP_MSG_HEAD_S *pstReq);
uint32_t Rtsp_describe(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_setup(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_setupVideo(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_setupAudio(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_play(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_tearDown(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_options(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_setParameter(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_playResponse(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_setReplaySpeed(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32SpeedCode);
uint32_t Rtsp_setReplayTimeRange(OAG_RTSP_CLIENT_S *pstClient, int64_t s64Start, int64_t s64End);
uint32_t Rtsp_clearReplayTimeRange(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_getSdpByDescribe(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_release(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_getSessionFD(OAG_RTSP_CLIENT_S *pstClient, int32_t *ps32Fd);
uint32_t Rtsp_isNeedContinue(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Need);
uint32_t Rtsp_getStatusCode(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Status);
uint32_t Rtsp_getSessionState(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_isNeedSetupAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Need);
uint32_t Rtsp_parseVideoInterleaved(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_parseAudioInterleaved(OAG_RTSP_CLIENT_S *pstClient);
uint32_t Rtsp_freeVmpResponseMsg(OAG_RTSP_CLIENT_S *pstClient);
/* Buffers the bytes of one read and handles every complete message in the
 * buffer (answers are matched and dispatched, camera requests answered);
 * bytes after a complete message start the next one. 102 for missing
 * input, else 0. */
uint32_t Rtsp_ResponseProc(OAG_RTSP_CLIENT_S *pstClient, const char *pcData, uint32_t u32Len);
uint32_t Rtsp_doResponseMsg(OAG_RTSP_CLIENT_S *pstClient);
/* Inside the client: the DESCRIBE repeated after a 401 (with the
 * authorization) or a 551 (bare); closing the connection and freeing the
 * session; dropping every pending request with its timer. */
uint32_t Rtsp_describeAgain(OAG_RTSP_CLIENT_S *pstClient, bool bAuth);
void Rtsp_DelSession(OAG_RTSP_CLIENT_S *pstClient);
void Rtsp_FreePending(OAG_RTSP_CLIENT_S *pstClient);
/* Client lock held. Writes what the socket takes now of the output queue
 * (0, or 100 when the connection broke and was dropped); drops the
 * connection (pszWhy logged): shut down, queue emptied, no more reading. */
uint32_t Rtsp_FlushOut(OAG_RTSP_CLIENT_S *pstClient);
void Rtsp_DropConn(OAG_RTSP_CLIENT_S *pstClient, const char *pszWhy);
/* Keep-alive period of a session time-out in seconds: half of it, at least
 * OAG_RTSP_KEEPALIVE_MIN_MS and at most OAG_RTSP_KEEPALIVE_MAX_MS; 0 (no
 * time-out read) counts as OAG_RTSP_DEFAULT_TIMEOUT_S. */
uint32_t OAG_RTSP_KeepAliveMs(uint32_t u32TimeOutS);
/* DESCRIBE answers (oag_rtsp_sdp.cpp). */
/* The authorization values of a 401 challenge, one per method word, all
 * with pszURI: Basic without a Digest realm, else Digest (RFC 2617, no
 * qop). 0 or 112. */
uint32_t OAG_RTSP_BuildAuth(const char *pcChallenge, const char *pszUser, const char *pszPassword, const char *pszURI,
                            const char *const *ppszMethods, uint32_t u32Num, char (*paszOut)[384]);
uint32_t Rtsp_describeResponse(OAG_RTSP_CLIENT_S *pstClient);
/* A refused DESCRIBE: 0 when it is asked once more (a first 401 with a
 * login, a first 551), else the code that ends the attempt. */
uint32_t Rtsp_describeErrResponse(OAG_RTSP_CLIENT_S *pstClient);
void Rtsp_handlerResponse(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Method);

/* ---- Manager (oag_rtsp_mgr.cpp) ---- */
uint32_t OAG_RTSPMgr_Init();
/* Adding (0, 102 without a session, 112 when the socket cannot be watched)
 * and deleting (socket closed through the driver, session and pending
 * requests freed; 0 or 102) run on the caller's thread; neither may be
 * called with the client lock held. */
uint32_t OAG_RTSPMgr_AddRtspClient(OAG_RTSP_CLIENT_S *pstClient);
uint32_t OAG_RTSPMgr_DelRtspClient(OAG_RTSP_CLIENT_S *pstClient);
uint32_t OAG_RTSPMgr_AddTimeOut(uint32_t u32TimerId);
uint32_t OAG_RTSPMgr_AddKeepAlive(OAG_RTSP_CLIENT_S *pstClient);
/* The driver reads the socket from now on: the manager stops reading it
 * (client lock held by the caller). */
void OAG_RTSPMgr_HandOver(OAG_RTSP_CLIENT_S *pstClient);
/* Brings the events the manager watches on the client's socket in line
 * with its state: input until the hand-over, output while the output queue
 * holds bytes, nothing once the connection is dropped (client lock held). */
void OAG_RTSPMgr_Watch(OAG_RTSP_CLIENT_S *pstClient);
/* A session that lost its connection (u32Status OAG_E_DEV_UNREACHABLE),
 * whose camera never answered (BP_E_TIMEOUT) or refused its DESCRIBE for
 * good (the refusal's code) before PLAY: the worker's
 * pending request is answered with it, the session's pending requests go,
 * and a live main stream's channel is reported lost to the manager. Only
 * where the worker waits for the answer (manager thread, client lock
 * held), never inside the worker's own call. */
void OAG_RTSPMgr_AnswerLost(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Status);
/* Runs the handler of [state][event] (event: the state for an answer, 7 for
 * a time-out) under the client lock. */
uint32_t OAG_RTSPMgr_ProcEvent(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Event);
void OAG_RTSPMgr_Mt_DispClientList(uint32_t hMod, const void *pvParams);

/* ---- One-shot DESCRIBE and parameter sets (oag_rtsp_describe.cpp) ---- */
struct OAG_RTSP_AUDIO_INFO_S {
    uint32_t u32Sampling; /* sampling enumeration */
    uint32_t u32Format;   /* 1 payload type 8, 2 payload type 0 */
};
uint32_t OAG_RTSP_SendDescribe(const char *pszURL, const char *pszUser, const char *pszPassword, uint32_t u32BackChl,
                               uint32_t u32OutLen, char *pszOut);
uint32_t OAG_RTSP_GetAudioAndBackchlInfo(const char *pszURL, const char *pszUser, const char *pszPassword,
                                         OAG_RTSP_AUDIO_INFO_S *pstAudio, OAG_RTSP_AUDIO_INFO_S *pstBackChl);
/* The same, also keeping the SDP text (a talk describes its video too). */
uint32_t OAG_RTSP_GetAudioAndBackchlInfo(const char *pszURL, const char *pszUser, const char *pszPassword,
                                         OAG_RTSP_AUDIO_INFO_S *pstAudio, OAG_RTSP_AUDIO_INFO_S *pstBackChl,
                                         std::string *pstrSdp);
/* The H.264 or H.265 video medium of an SDP into the video part of a media
 * description (payload type, codec, clock, packetization, frame rate and,
 * for H.264, the parameter sets); OAG_RTSP_E_SDP when there is none, the
 * description then unchanged. */
uint32_t OAG_RTSP_DescribeVideo(const char *pcSdp, VMP_MEDIA_DESC_S *pstDesc);

#define OAG_RTPH264_E_NULL 54002u
#define OAG_RTPH264_E_LEN 54003u
#define OAG_RTPH264_E_BASE64 54006u
#define OAG_RTPH264_E_VRMP 54007u
uint32_t OAG_RTPH264_Base64_Decode(const char *pszIn, uint32_t u32InLen, uint32_t u32Room, uint8_t *pu8Out,
                                   uint32_t *pu32OutLen);
uint32_t OAG_RTPH264_Parse_VRMP(const char *pszValue, uint8_t *pu8PayloadType, char szEncoding[16]);
uint32_t OAG_RTPH264_Parse_Sprop_Packet(const char *pszValue, uint32_t u32Len, uint32_t u32Room, uint8_t *pu8Out,
                                        uint32_t *pu32OutLen);
uint32_t OAG_RTPH264_GetSpsPps(const uint8_t *pu8Buf, uint32_t u32Len, uint8_t *pu8First, uint32_t *pu32FirstLen,
                               uint8_t *pu8Second, uint32_t *pu32SecondLen);

/* The ONVIF Streaming Specification's feature tag of the audio back channel. */
#define OAG_RTSP_BACKCHL_TAG "www.onvif.org/ver20/backchannel"

#endif
