/*
 * RTSP requests of the recorder's RTSP server: cutting a connection's byte
 * stream into requests, reading one request into its record, and writing
 * response records as text.
 */
#ifndef NVR_ONS_ONS_RTSP_PARSE_H
#define NVR_ONS_ONS_RTSP_PARSE_H

#include <cstddef>
#include <cstdint>

/* A request is taken with its empty line (and its body, when it declares
 * one) within this many bytes; a terminating zero follows it. */
inline constexpr uint32_t ONS_RTSP_MAX_MSG_LEN = 2047;
inline constexpr uint32_t ONS_RTSP_URL_LEN = 512;
inline constexpr uint32_t ONS_RTSP_SESSION_LEN = 32;
inline constexpr uint32_t ONS_RTSP_AUTH_LEN = 1024;
inline constexpr uint32_t ONS_RTSP_ADDR_LEN = 32;
inline constexpr uint32_t ONS_RTSP_RSP_LEN = 2048;
inline constexpr uint32_t ONS_RTSP_BODY_LEN = 512;
inline constexpr uint32_t ONS_RTSP_NONCE_LEN = 65;
inline constexpr uint32_t ONS_RTSP_RANGE_LEN = 80;
/* Play status of PAUSE; the others are the playback module's speed codes. */
inline constexpr uint32_t ONS_RTSP_PLAY_PAUSE = 100;
inline constexpr uint32_t ONS_RTSP_PLAY_NORMAL = 9;
/* Result of a Scale or Speed the speed codes do not have. */
inline constexpr uint32_t ONS_RTSP_E_PLAY_STATUS = 3029;

enum ONS_RTSP_METHOD_E : uint8_t {
    ONS_RTSP_DESCRIBE = 0,
    ONS_RTSP_SETUP = 1,
    ONS_RTSP_PLAY = 2,
    ONS_RTSP_TEARDOWN = 3,
    ONS_RTSP_OPTIONS = 4,
    ONS_RTSP_PAUSE = 5,
    ONS_RTSP_GET_PARAMETER = 6,
    ONS_RTSP_SET_PARAMETER = 7,
    ONS_RTSP_METHOD_BUTT = 8,
};

enum ONS_RTSP_SESSION_TYPE_E : uint32_t {
    ONS_RTSP_SESSION_LIVE = 0,
    ONS_RTSP_SESSION_VOD = 1,
    ONS_RTSP_SESSION_TALK = 2,
};

struct ONS_RTSP_FD_NODE_S;

/* One request, zeroed and preset (descriptor, default ports, address texts,
 * node) by the connection server before parsing. */
struct ONS_RTSP_INFO_S {
    uint32_t u32SessionType; /* ONS_RTSP_SESSION_TYPE_E */
    int32_t s32Fd;
    uint32_t u32CSeq;
    uint8_t u8Method; /* ONS_RTSP_METHOD_E */
    char szUrl[ONS_RTSP_URL_LEN]; /* lower-cased */
    char szUrlAsSent[ONS_RTSP_URL_LEN]; /* the same as the client wrote it (RTP-Info names it back) */
    char szSession[ONS_RTSP_SESSION_LEN];
    uint32_t u32PlayStatus;
    uint32_t u32RangeGiven; /* the request had a Range */
    uint32_t u32RangeType; /* 0 npt, 1 clock */
    uint32_t u32NptBegin;
    uint32_t u32NptEnd;
    uint32_t u32ClockBegin; /* seconds since 1970, UTC */
    uint32_t u32ClockEnd;
    uint32_t u32Unicast;
    uint8_t u8Tcp; /* RTP over the RTSP connection */
    uint32_t au32Interleaved[2];
    uint32_t au32ClientPort[2];
    uint32_t au32ServerPort[2];
    char szPeerAddr[ONS_RTSP_ADDR_LEN];
    char szLocalAddr[ONS_RTSP_ADDR_LEN];
    char szDestination[ONS_RTSP_ADDR_LEN];
    uint32_t u32DestinationGiven;
    uint32_t u32RateControl;
    uint32_t u32Immediate;
    char szAuthorization[ONS_RTSP_AUTH_LEN];
    uint32_t u32UaHost;
    uint32_t u32UaHostNum;
    ONS_RTSP_FD_NODE_S *pstNode;
};

/* A response body: SDP (kind 0) or parameters (any other kind). */
struct ONS_RTSP_BODY_S {
    uint32_t u32Len;
    uint32_t u32Kind;
    char szText[ONS_RTSP_BODY_LEN];
};

/* One response, zeroed by the caller; empty texts and null pointers mean
 * "no such header". */
struct ONS_RTSP_RSP_S {
    uint32_t u32SessionType; /* 1: a UDP Transport carries mode="RECORD" */
    uint32_t u32Transport;
    uint16_t u16Status;
    uint32_t u32CSeq;
    char szSession[ONS_RTSP_SESSION_LEN];
    const char *pszPublic;
    uint32_t u32Date;
    uint32_t u32DateTime; /* seconds since 1970 */
    const ONS_RTSP_BODY_S *pstBody;
    /* A playback's PLAY: where its media starts and how its first packet is
     * numbered (texts of the Range and RTP-Info headers; empty: none). */
    char szRange[ONS_RTSP_RANGE_LEN];
    char szRtpInfo[ONS_RTSP_URL_LEN + 48];
    uint32_t u32Unicast;
    uint8_t u8Tcp;
    uint32_t au32Interleaved[2];
    uint32_t au32ClientPort[2];
    uint32_t au32ServerPort[2];
    char szDestination[ONS_RTSP_ADDR_LEN];
    /* 401 only: the challenge (the login layer issues and keeps the nonce). */
    char szRealm[ONS_RTSP_ADDR_LEN];
    char szNonce[ONS_RTSP_NONCE_LEN];
    uint32_t u32Stale;      /* the nonce offered before was not valid */
    uint32_t u32OfferBasic; /* Basic is accepted too */
};

/* What the start of a connection's unread bytes holds. */
enum ONS_RTSP_FRAME_E : uint32_t {
    ONS_RTSP_FRAME_MORE = 0,        /* nothing whole yet */
    ONS_RTSP_FRAME_REQUEST = 1,     /* a request of *pu32Len bytes */
    ONS_RTSP_FRAME_INTERLEAVED = 2, /* a '$' frame of *pu32Len bytes (may be more than is there) */
    ONS_RTSP_FRAME_TOO_LONG = 3,    /* no request fits: answer 400, close */
};
/* Looks at the unread bytes of a connection. */
ONS_RTSP_FRAME_E ONS_RTSP_NextFrame(const uint8_t *pu8Data, uint32_t u32Len, uint32_t *pu32Len);

/* Reads one request (a zero-terminated text of u32Len bytes) into the
 * preset record: 0, 102 (bad argument), 105 (no Authorization), 113 (not a
 * method of the table) or 112 (any other fault). On failure the method,
 * CSeq and Session are set when they could be read, for the answer. */
uint32_t ONS_RTSP_RsqParse(const char *pszText, uint32_t u32Len, ONS_RTSP_INFO_S *pstInfo);
/* The CSeq of a text that may be no whole request (the 400 answer): true
 * when one could be read. */
bool ONS_RTSP_PeekCSeq(const char *pszText, uint32_t u32Len, uint32_t *pu32CSeq);

/* Name of a method code; "" for an unknown code. */
const char *ONS_RTSP_MethodName(uint32_t u32Method);
/* Status line text of a code ("200 OK"), or null. */
const char *ONS_RTSP_StatusText(uint32_t u32Status);
/* The playback speed code of a Scale or Speed text: 0 or 3029. */
uint32_t ONS_RTSP_GetPlayStatus(const char *pszValue, uint32_t *pu32Status);

/* Writes the response text (zero-terminated) into pszOut of ulSize bytes:
 * 0 with its length in *pulLen, 102 (null argument) or 112 (unknown status,
 * a 401 without a nonce, a body longer than its block, or no room). */
uint32_t ONS_RTSP_BuildRsp(const ONS_RTSP_RSP_S *pstRsp, char *pszOut, size_t ulSize, size_t *pulLen);
/* The plain 200 answer of a request: its CSeq and Session, and the method
 * list for OPTIONS. */
void ONS_RTSP_FillBaseRsp(const ONS_RTSP_INFO_S *pstInfo, ONS_RTSP_RSP_S *pstRsp);

#endif
