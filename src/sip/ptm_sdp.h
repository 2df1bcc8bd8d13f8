/*
 * SDP offers and answers of GB/T 28181 media sessions and the MANSRTSP
 * bodies of INFO (playback control), to and from SAI media fields.
 * Stateless; any thread.
 */
#ifndef NVR_SIP_PTM_SDP_H
#define NVR_SIP_PTM_SDP_H

#include <cstdint>
#include <string>

#include "src/sip/ptm_fields.h"

#define SAI_MSG_PTM_SDP 200u
#define SAI_MSG_PTM_PLAY_CTRL 201u

#define PTM_SRV_PLAY 0u
#define PTM_SRV_PLAYBACK 1u
#define PTM_SRV_DOWNLOAD 2u

/* Transports of the video media. */
#define PTM_TRANS_RTP_UDP 1u
#define PTM_TRANS_TCP 2u
#define PTM_TRANS_RTP_TCP 3u

/* Setup role of an offer. */
#define PTM_SETUP_ACTIVE 0u
#define PTM_SETUP_OTHER 1u
#define PTM_SETUP_NONE 3u

/* Scale codes of playback control. */
#define PTM_SCALE_PAUSE 100u
#define PTM_SCALE_RESUME 101u

/* The f= line: "v/codec/resolution/...": its numbers in order. */
struct PTM_SDP_F_S {
    uint32_t u32Codec;
    uint32_t u32Resolution;
    uint32_t au32Rest[4];
};

struct PTM_SDP_INFO_S {
    char szSessionName[32];
    char szUri[64];
    uint32_t u32StartTime;
    uint32_t u32StopTime;
    uint32_t u32Ssrc;
    char szConnAddr[64];
    uint32_t u32DownloadSpeed; /* 51..54 */
    uint32_t u32StreamIndex;   /* 1..3 */
    uint32_t u32TcpSetup;      /* PTM_SETUP_* */
    uint32_t u32Transport;     /* PTM_TRANS_* */
    uint32_t u32StreamFlag;    /* never filled here */
    uint16_t u16VideoPort;
    PTM_SDP_F_S stF;
};

/* A zeroed record (0 or 104); Free takes nullptr. */
uint32_t PTM_SDP_Parse_Init(PTM_SDP_INFO_S **ppst);
void PTM_SDP_Parse_Free(PTM_SDP_INFO_S *pst);
/* 0; 102 no video protocol or a missing argument; 112 not SDP or a line
 * it needs missing, a y= that is not a decimal u32. */
uint32_t PTM_SDP_Parsing(const char *pszSdp, PTM_SDP_INFO_S *pst);
/* s= "Play", "Playback", "Download" in any case: 0..2; 112 otherwise. */
uint32_t PTM_SDP_SrvTypeParse(const PTM_SDP_INFO_S *pst, uint32_t *pu32Srv);

/* What a camera's SDP answer says of its video: the payload type of the
 * m=video line's first format (96 when there is none or it is no number
 * below 128) and the codec (2 H.264, 3 H.265) a stream rebuilt from it
 * carries: its rtpmap's when that names one, else the f= line's code
 * (u32FCodec: 5 H.265), else H.264. */
struct PTM_SDP_VIDEO_S {
    uint8_t u8VideoPt = 96;
    uint8_t u8Codec = 2;
};
PTM_SDP_VIDEO_S PTM_SDP_VideoOfAnswer(const std::string &strSdp, uint32_t u32FCodec);

/* The offer of an INVITE (its body and the user of its To) into a media
 * message (type 200) of at most u32Max bytes in pstOut. */
uint32_t PTM_SDP_InviteGB2SG(const char *pszBody, const char *pszToUser, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max);
/* The SDP answer of a service for the media fields of pstIn: pstOut gets
 * pstIn's header, status 200 and the SDP body (at most u32Max bytes in
 * all). 0; the lookup's code for a missing field; 104; 112; 70203. */
uint32_t PTM_SDP_PlaySG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max);
uint32_t PTM_SDP_PlaybackSG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max);
uint32_t PTM_SDP_DownloadSG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max);
/* A MANSRTSP body of an INFO of a playback (1) or download (2) session
 * into a control message (type 201). 0; 102 another service; 112. */
uint32_t PTM_SDP_CallInfoGB2SG(uint32_t u32Srv, const char *pszBody, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max);

#endif
