/*
 * Pieces of the RTSP server shared by its files: the connection as the
 * session layer sees it, the session record, the login checks and the
 * live operations. Everything here runs on the RTSP server thread unless
 * a comment says otherwise.
 */
#ifndef NVR_ONS_ONS_RTSP_INTERNAL_H
#define NVR_ONS_ONS_RTSP_INTERNAL_H

#include <cstdint>
#include <string>

#include "platform/bp/bp.h"
#include "src/ons/ons_rtsp_parse.h"
#include "src/ons/ons_rtsp_vod.h"
#include "src/vmp_msg/vmp_msg.h"

/* A client connection (owned by the connection server). */
struct ONS_RTSP_FD_NODE_S {
    int32_t s32Fd = -1;
    uint64_t u64Id = 0; /* never reused: binds nonces and sessions to this connection */
    BP_ADDR_S stLocal{};
    BP_ADDR_S stPeer{};
    char szLocal[ONS_RTSP_ADDR_LEN] = {};
    char szPeer[ONS_RTSP_ADDR_LEN] = {};
    uint16_t u16LocalPort = 0;
    uint16_t u16PeerPort = 0;
    uint32_t u32SessionCnt = 0;
    uint64_t u64NoSessionDeadlineMs = 0; /* while u32SessionCnt is 0 */
    /* while it has no session: its accept, its last authorised request or
     * the end of its last session, whichever came last */
    uint64_t u64LastUseMs = 0;
    uint32_t u32Authorised = 0; /* it made an authorised request */
    /* The stream the connection's last DESCRIBE asked about as a talk
     * (channel + 1, 0 none) and its stream index: its audio and back-channel
     * SETUPs belong to the talk with or without the Require. */
    uint32_t u32TalkChl = 0;
    uint32_t u32TalkStream = 0;
    /* The replay address (its track aside) and User-Agent Host number the
     * connection's last DESCRIBE found a recording at (u32VodDescribed
     * set): a SETUP of it need not ask again. */
    ONS_VOD_URL_S stVodDescribed{};
    uint32_t u32VodDescribedHost = 0;
    uint32_t u32VodDescribedHostNum = 0;
    uint32_t u32VodDescribed = 0;
};

enum ONS_RTSP_MEDIA_E : uint8_t {
    ONS_RTSP_MEDIA_VIDEO = 1,
    ONS_RTSP_MEDIA_AUDIO = 2,
};

struct ONS_RTSP_TRACK_S {
    uint8_t u8MediaType; /* ONS_RTSP_MEDIA_E */
    uint32_t u32SetupTaskNo;
};

/* A playback's first SETUP and the describe of its address, asked on its
 * behalf: "vod" sets up the channel's whole recording, so its set-up
 * cannot tell that the address names none. */
enum ONS_VOD_SETUP_DESCRIBE_E : uint8_t {
    ONS_VOD_DESCRIBE_NONE = 0,   /* not asked (a DESCRIBE on the connection found the recording) */
    ONS_VOD_DESCRIBE_BEFORE = 1, /* asked; the set-up goes once it is answered */
    ONS_VOD_DESCRIBE_DONE = 2,   /* asked and answered: not again */
    ONS_VOD_DESCRIBE_AFTER = 3,  /* asked after "vod" could make no task (the recording may have gone since) */
};

/* One session; on the list of the session layer, guarded by its mutex. */
struct ONS_RTSP_SESSION_S {
    uint8_t u8Tcp = 0;
    uint8_t u8StreamType = 0; /* 1 main, 2 sub, 3 third */
    uint16_t u16ChlId = 0;
    uint32_t u32TaskNo = 0;
    uint32_t u32VmpSeqNum = 0;
    uint32_t u32CSeq = 0;
    uint32_t u32SessionType = 0;
    uint32_t u32KeepAlive = 0;
    uint32_t u32Played = 0;
    int32_t iCliFd = -1;
    uint64_t u64ConnId = 0;
    uint64_t u64RspDeadlineMs = 0;      /* describe or setup answer awaited; 0 none */
    uint16_t u16RspCmd = 0;             /* the command awaited */
    uint64_t u64WaitPlayDeadlineMs = 0; /* set up, PLAY awaited; 0 none */
    uint64_t u64KeepAliveDeadlineMs = 0;
    uint8_t u8MediaCount = 0;
    ONS_RTSP_TRACK_S astTrack[2] = {};
    uint8_t u8PendingTrack = 0; /* the track the running SETUP adds */
    uint32_t aulInterleaved[2] = {};
    uint32_t aulClientPort[2] = {};
    uint32_t aulServerPort[2] = {};
    char szClientIpAddr[ONS_RTSP_ADDR_LEN] = {};
    char szDestination[ONS_RTSP_ADDR_LEN] = {};
    uint32_t u32DestinationGiven = 0;
    char szServerIpAddr[ONS_RTSP_ADDR_LEN] = {};
    uint32_t u32UaHost = 0;
    uint32_t u32UaHostNum = 0;
    /* talk: the track the running SETUP names (1 audio to the client, 2
     * back channel from it) and the handle "media" gave the talk */
    uint32_t u32ChlType = 0;
    uint32_t u32TalkHandle = 0;
    /* playback: what the address names, the task "vod" made (0 before its
     * first set-up answer) and whether a PAUSE went out */
    ONS_VOD_URL_S stVodFindDataInfo{};
    uint32_t u32VodTaskNo = 0;
    uint32_t u32Paused = 0;
    /* playback: the SETUP address of the track the recording plays on, as
     * the client wrote it, and the PLAY or PAUSE whose answer waits for
     * "vod" (answered once the task took it) */
    char szTrackUrl[ONS_RTSP_URL_LEN] = {};
    ONS_VOD_ASK_S stAsk{};
    /* playback: ONS_VOD_SETUP_DESCRIBE_E of its first SETUP */
    uint8_t u8SetupDescribe = ONS_VOD_DESCRIBE_NONE;
};

/* ---- Connection server (ons_rtsp.cpp) ---- */
/* Appends a response text to the connection's output: on the server
 * thread at once, from another thread as a write job. */
void ONS_RTSP_Write(int32_t s32Fd, const char *pcText, size_t ulLen);
/* Builds and sends a response record to a connection: 0 or 112. */
uint32_t ONS_RTSP_Send_Rsp(int32_t s32Fd, const ONS_RTSP_RSP_S *pstRsp);
void ONS_RTSP_FdNode_SessionCnt_Inc(ONS_RTSP_FD_NODE_S *pstNode);
void ONS_RTSP_FdNode_SessionCnt_Dec(ONS_RTSP_FD_NODE_S *pstNode);
/* The driver reads the connection from now on (a talk's back channel):
 * the server stops reading it and takes its requests from the driver's
 * text hook. Server thread only. */
void ONS_RTSP_ConnHandedOver(int32_t s32Fd);
/* The connection of a descriptor, or null. */
ONS_RTSP_FD_NODE_S *ONS_RTSP_NodeOfFd(int32_t s32Fd);
/* Opens a playback task's gate (drv_vod.h) once everything the
 * connection has to write so far is written: the PLAY answer reaches the
 * client before the media it announces. Server thread only. */
void ONS_RTSP_OpenGateWhenWritten(int32_t s32Fd, uint32_t u32Task);
/* poll rounds that found nothing ready (the "rtsp-live" dump). */
uint32_t ONS_RTSP_IdleLoops();

/* ---- Logins and rights (ons_rtsp_auth.cpp) ---- */
/* What a refused login gets: a fresh challenge, stale when the nonce was
 * not (or no longer) valid for this connection. */
struct ONS_RTSP_AUTH_OUT_S {
    uint32_t u32Dynamic = 0; /* the login used a dynamic password */
    uint32_t u32Stale = 0;
};
/* The live URL grammar: "rtsp://host[:port]/<path>/c<N>/s<M>/live[/track]"
 * (the path element may be missing). 0 with channel, stream index (0..2)
 * and track (0 none, 1 video, 2 audio, 3 back channel); 108 for a
 * well-formed address beyond any channel (255) or stream index (2); 112
 * for anything else. */
struct ONS_RTSP_URL_S {
    uint32_t u32Chl = 0;
    uint32_t u32Stream = 0;
    uint32_t u32Track = 0;
};
uint32_t ONS_RTSP_ParseLiveUrl(const char *pszUrl, ONS_RTSP_URL_S *pstUrl);
/* Credentials and the right on the URL's channel: 0, or 105 (answer 401
 * with the challenge pstOut describes). The method may become
 * SET_PARAMETER (an OPTIONS digest computed for that method). */
uint32_t ONS_RTSP_CheckAuth(ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode, ONS_RTSP_AUTH_OUT_S *pstOut);
/* The weak-password policy for remote peers: 0 passes, else 403. */
uint32_t ONS_RTSP_CheckNetSecurity(const ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode);
/* Fills realm, a nonce issued to the connection, stale and the Basic offer
 * into a 401 record: 0 or 112 (no random bytes). */
uint32_t ONS_RTSP_FillChallenge(const ONS_RTSP_FD_NODE_S *pstNode, uint32_t u32Stale, ONS_RTSP_RSP_S *pstRsp);
/* The connection's nonces end with it. */
void ONS_RTSP_AuthConnGone(uint64_t u64ConnId);
void ONS_RTSP_AuthReset();
/* The fields of a Digest Authorization value, unquoted, bounded by the
 * context's sizes: false for a value that is not a well-formed Digest. */
struct ONS_RTSP_DIGEST_S {
    char szUser[64];
    char szRealm[64];
    char szNonce[64];
    char szUri[512];
    char szResponse[128];
    char szQop[16];
    char szNc[16];
    char szCnonce[128];
};
bool ONS_RTSP_ParseDigest(const char *pszValue, ONS_RTSP_DIGEST_S *pstOut);

/* ---- Sessions (ons_rtsp_session.cpp) ---- */
void ONS_RTSP_SessionInit();
/* One request of a connection. */
void ONS_RTSP_RsqMsgProc(ONS_RTSP_FD_NODE_S *pstNode, const char *pcText, uint32_t u32Len, bool *pbTeardown);
/* One answer of "media". */
uint32_t ONS_RTSP_VmpRspProc(const BP_MSG_HEAD_S *pstMsg);
/* Deadlines of every session (describe/setup answers, PLAY, keep-alive). */
void ONS_RTSP_SessionSweep(uint64_t u64NowMs, bool bKeepAlive);
void ONS_RTSP_DelSessionsOfConn(uint64_t u64ConnId);
/* Whether a poll's error on a client socket (its revents) is the client
 * leaving with a reset rather than a fault. */
bool ONS_RTSP_PeerLeft(int32_t s32Fd, short sRevents);
/* RTCP of a client playing over its connection: its played sessions'
 * keep-alive deadlines move on as by a keep-alive request. */
void ONS_RTSP_ConnAlive(uint64_t u64ConnId);
void ONS_RTSP_DelSessionsOfChl(uint32_t u32Chl);
void ONS_RTSP_DelAllSessions();

/* ---- Live operations (ons_rtsp_live.cpp) ---- */
/* Shared by the live and talk senders. */
/* Frees an object's request on every way out of a sender. */
struct ONS_RTSP_REQ_GUARD_S {
    VMP_MSG_OBJ_S *pstObj;
    ~ONS_RTSP_REQ_GUARD_S()
    {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr) {
            BP_FreeMsgData(pstObj->pstReqMsg);
            pstObj->pstReqMsg = nullptr;
        }
    }
};
/* Fills the header and IE 2, sends to "media", and keeps the sequence number
 * in the session: 0 or the failing step's code (bTalk: the talk's log texts). */
uint32_t ONS_RTSP_SendToMedia(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, VMP_USER_LOG_INFO_S *pstUser,
                              ONS_RTSP_SESSION_S *pstSession, bool bTalk);
/* Sends 10007 for the session's stream of stCode (bTalk: with the back
 * channel asked for, and the talk's log texts). */
uint32_t ONS_RTSP_SendDescribe(ONS_RTSP_SESSION_S *pstSession, const VMP_RES_CODE_S &stCode, bool bTalk);
/* Decodes an answer into the object (the object does not own it). */
uint32_t ONS_RTSP_DecodeAnswer(VMP_MSG_OBJ_S *pstObj, const BP_MSG_HEAD_S *pstAns);
/* Appends printf text to the body: false when it does not fit. */
__attribute__((format(printf, 2, 3))) bool ONS_RTSP_BodyAdd(ONS_RTSP_BODY_S *pstBody, const char *pszFmt, ...);

/* Whether channel u32Chl (from 1) may have stream u32Stream (0 main, 1
 * sub, 2 third), by the channel registry: 0, or 108 (nothing logged) for
 * a channel beyond the recorder's, one without a camera, or a stream its
 * camera does not have. A camera whose streams are not known yet passes,
 * and so does any channel in range while no registry runs. Any thread. */
uint32_t ONS_RTSP_StreamExists(uint32_t u32Chl, uint32_t u32Stream);
uint32_t ONS_Live_DescribeProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Live_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody);
uint32_t ONS_Live_SetupProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Live_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp);
uint32_t ONS_Live_PlayProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Live_TeardownProc(ONS_RTSP_SESSION_S *pstSession);
/* The SDP text of a media description (tests, fuzzing): 0 or 112. */
uint32_t ONS_Live_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const struct VMP_MEDIA_DESC_S *pstDesc,
                           ONS_RTSP_BODY_S *pstBody);
/* The same with the video marked receive-only (the video part of a talk's
 * description): 0 or 112. */
uint32_t ONS_Talk_BuildVideoSdp(const ONS_RTSP_SESSION_S *pstSession, const struct VMP_MEDIA_DESC_S *pstDesc,
                                ONS_RTSP_BODY_S *pstBody);

/* ---- Playback operations (ons_rtsp_vod.cpp) ---- */
/* Each sends one request to "vod" (10400, 10401 or 230, 204, 205) and keeps
 * its sequence number in the session, or reads its answer. */
uint32_t ONS_VOD_Describe(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_VOD_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody);
uint32_t ONS_VOD_Setup(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_VOD_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp);
/* PLAY and PAUSE (a first PLAY without a Range plays the address's
 * window): 0, 101 (range kind), 102 (a start beyond the address's end:
 * *pbOutside set, nothing sent) or the failing step's code. */
uint32_t ONS_VOD_Play(ONS_RTSP_SESSION_S *pstSession, const ONS_RTSP_INFO_S &stInfo, bool *pbOutside);
/* The answer of a PLAY "vod" took (its task's output gated): the Range
 * from the frame the task sends first, and the RTP-Info of its first
 * packet; the first one fixes the session's npt 0. The caller opens the
 * gate once the answer is written. */
void ONS_VOD_FillPlayAnswer(ONS_RTSP_SESSION_S *pstSession, ONS_RTSP_RSP_S *pstRsp);
uint32_t ONS_VOD_Stop(ONS_RTSP_SESSION_S *pstSession);
/* The playback SDP (tests, fuzzing): onvif track names, audio only for a
 * known codec and not for smart playback. 0 or 112. */
uint32_t ONS_VOD_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const struct VMP_MEDIA_DESC_S *pstDesc,
                          ONS_RTSP_BODY_S *pstBody);

/* ---- Talk operations (ons_rtsp_talk.cpp) ---- */
/* Sample-rate code to Hz (0 unknown); G.711 format (1 A-law, 2 u-law) to
 * its payload type: 0 or 100. */
uint32_t ONS_PUB_GetValByASampleRate(uint32_t u32Code);
uint32_t ONS_PUB_GetPTypeByAudioFormat(uint32_t u32Format, uint32_t *pu32Pt);
/* The resource code of a talk track (1 audio in, 2 audio out) of a channel
 * (0 the recorder's own line): 0 or the mapping's code. */
uint32_t ONS_Talk_ResCode(uint32_t u32Chl, uint32_t u32Kind, VMP_RES_CODE_S *pstCode);
/* The track a talk URL names into u32ChlType: 0, or 112 for video. */
uint32_t ONS_Talk_ParseURL(const ONS_RTSP_URL_S &stUrl, const char *pszUrl, ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Talk_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const struct VMP_MEDIA_DESC_S *pstDesc,
                           const struct VMP_AUDIO_SETUP_S *pstBack, ONS_RTSP_BODY_S *pstBody);
uint32_t ONS_Talk_DescribeProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Talk_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody);
uint32_t ONS_Talk_SetupProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Talk_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp);
uint32_t ONS_Talk_PlayProc(ONS_RTSP_SESSION_S *pstSession);
uint32_t ONS_Talk_TeardownProc(ONS_RTSP_SESSION_S *pstSession);

#endif
