/*
 * Stream and video parameter messages: the encoding parameters of a
 * channel's streams (706, 707), the enabled streams of several channels
 * (755), the picture adjustment (702, 703 and the inner 10135 towards the
 * camera side), the audio word of each stream (751, 752 and the inner 11020
 * to the live-media module) and the two recorder-wide encoding switches
 * (685, 686). Also the value layouts of the IEs only these messages and the
 * cameras' own reports use.
 *
 * Runs of one stream list (IE 523, 669, 882) share the stream count n: the
 * decoder gives n as the shortest run found, so no entry past a run is ever
 * addressed. IE 669 and IE 882 are marked runs: a sender sets their count
 * non-zero to have them added (with n entries); a decoded one has count 0
 * when it is absent.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_STREAM_H
#define NVR_VMP_MSG_VMP_MSG_CHL_STREAM_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

inline constexpr uint16_t VMP_MSG_QRY_AUTO_STREAM_TYPE_CONF = 685;
inline constexpr uint16_t VMP_MSG_SET_AUTO_STREAM_TYPE_CONF = 686;
inline constexpr uint16_t VMP_MSG_QUERY_VIDEO_PARAMETER = 702;
inline constexpr uint16_t VMP_MSG_SET_VIDEO_PARAMETER = 703;
inline constexpr uint16_t VMP_MSG_QUERY_STREAM_INFO = 706;
inline constexpr uint16_t VMP_MSG_SET_STREAM_INFO = 707;
inline constexpr uint16_t VMP_MSG_QRY_STREAM_AUDIO_INFO = 751;
inline constexpr uint16_t VMP_MSG_SET_STREAM_AUDIO_INFO = 752;
inline constexpr uint16_t VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST = 755;
inline constexpr uint16_t VMP_MSG_SET_VIDEO_PARAMETER_INNER = 10135;
inline constexpr uint16_t VMP_MSG_SET_STREAM_AUDIO_INFO_INNER = 11020;

inline constexpr uint16_t VMP_IE_VIDEO_DISPLAY_PARAM = 521;     /* 8 VMP_VIDEO_DISPLAY_PARAM_S */
inline constexpr uint16_t VMP_IE_STREAM_AUDIO_INFO = 522;       /* 20 VMP_STREAM_AUDIO_INFO_S */
inline constexpr uint16_t VMP_IE_VIDEO_INFO_V1 = 523;           /* 24 VMP_VIDEO_INFO_V1_S */
inline constexpr uint16_t VMP_IE_VIDEO_DISPLAY_PARAM_EXT = 630; /* 8 VMP_VIDEO_DISPLAY_PARAM_EXT_S */
inline constexpr uint16_t VMP_IE_IMAGE_FORMAT = 635;            /* 8 VMP_IMAGE_FORMAT_S */
inline constexpr uint16_t VMP_IE_VIDEO_INFO_V2 = 669;           /* 36 VMP_VIDEO_INFO_V2_S */
inline constexpr uint16_t VMP_IE_CHL_STREAM_VIDEO_INFO = 806;   /* 80 VMP_CHL_STREAM_VIDEO_INFO_S */
inline constexpr uint16_t VMP_IE_VIDEO_EXTEND_STREAM = 882;     /* 16 VMP_VIDEO_EXTEND_STREAM_S */
inline constexpr uint16_t VMP_IE_AUTO_STREAM_TYPE = 908;        /* 4 VMP_ENCODE_SWITCH_S */
inline constexpr uint16_t VMP_IE_SMART_ENCODE_TYPE = 910;       /* 4 VMP_ENCODE_SWITCH_S */

/* IE 521: picture adjustment; bytes 0-3 are, in order, what the capture
 * driver of a local channel takes. */
struct __attribute__((packed)) VMP_VIDEO_DISPLAY_PARAM_S {
    uint8_t u8Brightness;   /* 0 */
    uint8_t u8Contrast;     /* 1 */
    uint8_t u8Saturation;   /* 2 */
    uint8_t u8Adjust;       /* 3 a fourth value, not exposed to ONVIF */
    uint8_t au8Reserved[4]; /* 4 */
};
static_assert(sizeof(VMP_VIDEO_DISPLAY_PARAM_S) == 8);

/* IE 630: further picture settings, carried to the camera unchanged but for
 * the sharpness, which ONVIF imaging reads and writes. */
struct __attribute__((packed)) VMP_VIDEO_DISPLAY_PARAM_EXT_S {
    uint8_t au8Setting0[2]; /* 0 */
    uint8_t u8Sharpness;    /* 2 */
    uint8_t au8Setting3[2]; /* 3 */
    uint8_t au8Reserved[3]; /* 5 */
};
static_assert(sizeof(VMP_VIDEO_DISPLAY_PARAM_EXT_S) == 8);

/* IE 523: encoding parameters of one stream, compact form. Slots: 0 main,
 * 1 sub, 3 third, 2 a local-encoder stream. The second copies are the
 * stream's own size and rate in queries, handed on unchanged by a set. */
struct __attribute__((packed)) VMP_VIDEO_INFO_V1_S {
    uint8_t u8StreamSlot;    /*  0 */
    uint8_t u8StreamStatus;  /*  1 1: on */
    uint8_t u8VencFormat;    /*  2 */
    uint8_t u8Quality;       /*  3 */
    uint8_t u8VidMode;       /*  4 */
    uint8_t u8Smooth;        /*  5 */
    uint8_t u8FrameRate;     /*  6 */
    uint8_t u8Reserved;      /*  7 */
    uint16_t u16BitRate;     /*  8 kbit/s */
    uint8_t u8Gop;           /* 10 */
    uint8_t u8Reserved2;     /* 11 */
    uint16_t u16Height;      /* 12 */
    uint16_t u16Width;       /* 14 */
    uint16_t u16Width2;      /* 16 */
    uint16_t u16Height2;     /* 18 */
    uint8_t u8FrameRate2;    /* 20 */
    uint8_t au8Reserved3[3]; /* 21 */
};
static_assert(sizeof(VMP_VIDEO_INFO_V1_S) == 24);

/* IE 669: the same parameters with 32-bit fields. In the camera's basic
 * report the first entry's second copies carry the channel's image format. */
struct __attribute__((packed)) VMP_VIDEO_INFO_V2_S {
    uint8_t u8StreamSlot;   /*  0 */
    uint8_t u8StreamStatus; /*  1 1: on */
    uint8_t u8VencFormat;   /*  2 */
    uint8_t u8VidMode;      /*  3 */
    uint32_t u32Quality;    /*  4 */
    uint32_t u32Smooth;     /*  8 */
    uint32_t u32FrameRate;  /* 12 */
    uint32_t u32BitRate;    /* 16 kbit/s */
    uint32_t u32Gop;        /* 20 */
    uint16_t u16Height;     /* 24 */
    uint16_t u16Width;      /* 26 */
    uint16_t u16Width2;     /* 28 */
    uint16_t u16Height2;    /* 30 */
    uint8_t u8FrameRate2;   /* 32 */
    uint8_t au8Reserved[3]; /* 33 */
};
static_assert(sizeof(VMP_VIDEO_INFO_V2_S) == 36);

/* IE 882: the record stream mode of a stream (configuration id 199). */
struct __attribute__((packed)) VMP_VIDEO_EXTEND_STREAM_S {
    uint8_t u8StreamSlot;     /* 0 */
    uint8_t u8RecStreamMode;  /* 1 */
    uint8_t au8Reserved[14];  /* 2 */
};
static_assert(sizeof(VMP_VIDEO_EXTEND_STREAM_S) == 16);

/* IE 635 (and IE 877): a capture format. */
struct __attribute__((packed)) VMP_IMAGE_FORMAT_S {
    uint16_t u16Width;      /* 0 */
    uint16_t u16Height;     /* 2 */
    uint8_t u8FrameRate;    /* 4 */
    uint8_t au8Reserved[3]; /* 5 */
};
static_assert(sizeof(VMP_IMAGE_FORMAT_S) == 8);

/* IE 522: audio of one stream. Parameters A to D come from the camera's
 * report and pass through unchanged. */
struct __attribute__((packed)) VMP_STREAM_AUDIO_INFO_S {
    uint8_t u8StreamIndex; /*  0 0-based, 0 the main stream */
    uint8_t u8Reserved;    /*  1 */
    uint16_t u16ParamA;    /*  2 */
    uint32_t u32ParamB;    /*  4 */
    uint32_t u32ParamC;    /*  8 */
    uint32_t u32ParamD;    /* 12 */
    uint32_t u32AudioWord; /* 16 the word 751 and 752 read and write (configuration id 138) */
};
static_assert(sizeof(VMP_STREAM_AUDIO_INFO_S) == 20);

/* One enabled stream inside IE 806. */
struct __attribute__((packed)) VMP_CHL_STREAM_ENTRY_S {
    uint8_t u8StreamSlot;   /* 0 */
    uint8_t au8Reserved[3]; /* 1 */
    uint16_t u16Height;     /* 4 */
    uint16_t u16Width;      /* 6 */
    uint32_t u32FrameRate;  /* 8 */
};
static_assert(sizeof(VMP_CHL_STREAM_ENTRY_S) == 12);

/* IE 806: one channel's enabled streams. */
struct __attribute__((packed)) VMP_CHL_STREAM_VIDEO_INFO_S {
    VMP_RES_CODE_S stResCode;            /*  0 */
    uint32_t u32Num;                     /*  8 entries used, at most 4 */
    VMP_CHL_STREAM_ENTRY_S astStream[4]; /* 12 */
    uint8_t au8Reserved[20];             /* 60 */
};
static_assert(sizeof(VMP_CHL_STREAM_VIDEO_INFO_S) == 80);

/* IE 908 and IE 910: the low 16 bits of configuration ids 214 (automatic
 * stream type) and 215 (smart encoding type). */
struct __attribute__((packed)) VMP_ENCODE_SWITCH_S {
    uint16_t u16Value;      /* 0 */
    uint8_t au8Reserved[2]; /* 2 */
};
static_assert(sizeof(VMP_ENCODE_SWITCH_S) == 4);

/* 685: request IE 2; response IE 908, IE 910. */
struct VMP_QRY_AUTO_STREAM_TYPE_CONF_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_ENCODE_SWITCH_S> stAutoStreamType;
    VMP_IE_ONE<VMP_ENCODE_SWITCH_S> stSmartEncodeType;
};
VMP_MSG_DECL(VMP_CreateQryAutoStreamTypeConfMsg, VMP_QRY_AUTO_STREAM_TYPE_CONF_MSG_S);

/* 686: request IE 2, optional IE 908 and IE 910. */
struct VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_ENCODE_SWITCH_S> stAutoStreamType;
    VMP_IE_OPT<VMP_ENCODE_SWITCH_S> stSmartEncodeType;
};
VMP_MSG_DECL(VMP_CreateSetAutoStreamTypeConfMsg, VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S);

/* 702: request IE 2, IE 5; response IE 521, IE 630. */
struct VMP_QUERY_VIDEO_PARAMETER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_S> stDisplay;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_EXT_S> stDisplayExt;
};
VMP_MSG_DECL(VMP_CreateQueryVideoParameterMsg, VMP_QUERY_VIDEO_PARAMETER_MSG_S);

/* 703: request IE 2, IE 5, IE 7 x n, IE 521, optional IE 630. */
struct VMP_SET_VIDEO_PARAMETER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_S> stDisplay;
    VMP_IE_OPT<VMP_VIDEO_DISPLAY_PARAM_EXT_S> stDisplayExt;
};
VMP_MSG_DECL(VMP_CreateSetVideoParameterMsg, VMP_SET_VIDEO_PARAMETER_MSG_S);

/* 706: request optional IE 2, IE 5; response IE 6, IE 523 x n, optional
 * IE 635 and IE 629, marked IE 669 x n and IE 882 x n. */
struct VMP_QUERY_STREAM_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_RUN<VMP_VIDEO_INFO_V1_S> stVideoInfoV1;
    VMP_IE_OPT<VMP_IMAGE_FORMAT_S> stImageFormat;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_RUN<VMP_VIDEO_INFO_V2_S> stVideoInfoV2;
    VMP_IE_RUN<VMP_VIDEO_EXTEND_STREAM_S> stExtendStream;
};
VMP_MSG_DECL(VMP_CreateQueryStreamInfoMsg, VMP_QUERY_STREAM_INFO_MSG_S);

/* 707: request IE 2, IE 5, IE 7 x k, IE 522 (the decoder keeps the first
 * entry only), IE 523 x n, optional IE 635 (decoded without its flag) and
 * IE 629, marked IE 669 x n, and IE 882 x n that counts only with exactly n
 * entries. "conf" forwards it unchanged to "stor" or "oag_ctrl". */
struct VMP_SET_STREAM_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S, uint32_t, 1> stAudio;
    VMP_IE_RUN<VMP_VIDEO_INFO_V1_S> stVideoInfoV1;
    VMP_IE_OPT<VMP_IMAGE_FORMAT_S> stImageFormat;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_RUN<VMP_VIDEO_INFO_V2_S> stVideoInfoV2;
    VMP_IE_RUN<VMP_VIDEO_EXTEND_STREAM_S> stExtendStream;
};
VMP_MSG_DECL(VMP_CreateSetStreamInfoMsg, VMP_SET_STREAM_INFO_MSG_S);

/* 751: request IE 2, IE 5; response IE 522 x n (at least one to decode). */
struct VMP_QRY_STREAM_AUDIO_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S> stAudio;
};
VMP_MSG_DECL(VMP_CreateQryStreamAudioInfoMsg, VMP_QRY_STREAM_AUDIO_INFO_MSG_S);

/* 752: request IE 2, IE 5, IE 522 x n (at least one). */
struct VMP_SET_STREAM_AUDIO_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S> stAudio;
};
VMP_MSG_DECL(VMP_CreateSetStreamAudioInfoMsg, VMP_SET_STREAM_AUDIO_INFO_MSG_S);

/* 755: request IE 5 x n, then IE 2; response IE 806 x n. Both encoders
 * refuse an empty list with 102. */
struct VMP_QRY_STREAM_VIDEO_INFO_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_STREAM_VIDEO_INFO_S> stList;
};
VMP_MSG_DECL(VMP_CreateQryStreamVideoInfoListMsg, VMP_QRY_STREAM_VIDEO_INFO_LIST_MSG_S);

/* 10135: request IE 5 x n, IE 521, optional IE 630 ("conf" to "oag_ctrl"). */
struct VMP_SET_VIDEO_PARAMETER_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_S> stDisplay;
    VMP_IE_OPT<VMP_VIDEO_DISPLAY_PARAM_EXT_S> stDisplayExt;
};
VMP_MSG_DECL(VMP_CreateSetVideoParameterInnerMsg, VMP_SET_VIDEO_PARAMETER_INNER_MSG_S);

/* 11020: request IE 5, IE 522 x n ("conf" to "media"). */
struct VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S> stAudio;
};
VMP_MSG_DECL(VMP_CreateSetStreamAudioInfoInnerMsg, VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_STREAM(X)                  \
    X(VMP_CreateQryAutoStreamTypeConfMsg)       \
    X(VMP_CreateSetAutoStreamTypeConfMsg)       \
    X(VMP_CreateQueryVideoParameterMsg)         \
    X(VMP_CreateSetVideoParameterMsg)           \
    X(VMP_CreateQueryStreamInfoMsg)             \
    X(VMP_CreateSetStreamInfoMsg)               \
    X(VMP_CreateQryStreamAudioInfoMsg)          \
    X(VMP_CreateSetStreamAudioInfoMsg)          \
    X(VMP_CreateQryStreamVideoInfoListMsg)      \
    X(VMP_CreateSetVideoParameterInnerMsg)      \
    X(VMP_CreateSetStreamAudioInfoInnerMsg)

#endif
