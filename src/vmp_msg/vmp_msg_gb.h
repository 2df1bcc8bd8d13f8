/*
 * GB/T 28181 settings and media messages. Client requests that "sgs_ctrl"
 * answers (the platform settings with the lists of GB codes, the local SIP
 * settings), and inner messages: the notice of changed local SIP settings
 * to the camera-access modules (11017), a channel's GB configuration asked
 * of "oag_ctrl" (11059), the carrier of one received SIP message from
 * "sgs_ctrl" to "sgs_dim" or "sgs_dsm" (11016), and the set-up and start of
 * a stream at "media" for an INVITE (10013, 10014).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_GB_H
#define NVR_VMP_MSG_VMP_MSG_GB_H

#include <cstddef>

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h" /* IE 737 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_SAI_TRANS = 722;         /* 15684 VMP_SAI_TRANS_S */
inline constexpr uint16_t VMP_IE_GB_ALARM_IN_CODE = 724;  /* 128 VMP_GB_ALARM_IN_CODE_S */
inline constexpr uint16_t VMP_IE_GB_BASIC_INFO = 725;     /* 300 VMP_GB_BASIC_INFO_S */
inline constexpr uint16_t VMP_IE_GB_CAMERA_CODE = 726;    /* 156 VMP_GB_CAMERA_CODE_S */
inline constexpr uint16_t VMP_IE_GB_PARAM = 727;          /* 4 VMP_GB_PARAM_S */
inline constexpr uint16_t VMP_IE_STREAM_FORMAT = 728;     /* 4 VMP_STREAM_FORMAT_S */
inline constexpr uint16_t VMP_IE_TCP_MODE = 729;          /* 4 VMP_TCP_MODE_S */
inline constexpr uint16_t VMP_IE_SIP_INFO = 767;          /* 56 VMP_SIP_INFO_S, or 300 VMP_SIP_INFO_EX_S */
inline constexpr uint16_t VMP_IE_GB_REG_STATUS = 894;     /* 4 VMP_GB_REG_STATUS_S */
inline constexpr uint16_t VMP_IE_GB_IPC_CODE = 906;       /* 56 VMP_GB_IPC_CODE_S */
inline constexpr uint16_t VMP_IE_GB_CHL_CONFIG = 5038;    /* 124 VMP_GB_CHL_CONFIG_S */
inline constexpr uint16_t VMP_IE_TCP_SETUP = 5039;        /* 4 VMP_TCP_SETUP_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_SET_GB_INFO = 610;
inline constexpr uint16_t VMP_MSG_GET_GB_INFO = 611;
inline constexpr uint16_t VMP_MSG_SET_SIP_INFO = 623;
inline constexpr uint16_t VMP_MSG_GET_SIP_INFO = 624;
inline constexpr uint16_t VMP_MSG_GB_MEDIA_SETUP = 10013;
inline constexpr uint16_t VMP_MSG_GB_MEDIA_START = 10014;
inline constexpr uint16_t VMP_MSG_SGS_SIP_MSG_INNER = 11016;
inline constexpr uint16_t VMP_MSG_GB_PARAM_NOTIFY = 11017;
inline constexpr uint16_t VMP_MSG_GET_GB_CONFIG = 11059;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 724: one alarm input with its GB code (code list of kind 7). */
struct __attribute__((packed)) VMP_GB_ALARM_IN_CODE_S {
    uint8_t au8Key[16]; /*  0 the input's key */
    char szGbCode[48];  /* 16 */
    char szText[64];    /* 64 */
};
static_assert(sizeof(VMP_GB_ALARM_IN_CODE_S) == 128);

/* IE 725: the GB/T 28181 platform (domain) settings, converted field by
 * field from and to the platform settings record; every text is cut to its
 * size less one and ends in a NUL. */
struct __attribute__((packed)) VMP_GB_BASIC_INFO_S {
    uint8_t au8Flags[4];     /*   0 */
    uint32_t u32Value;       /*   4 */
    BP_ADDR_S stAddr;        /*   8 */
    uint16_t au16Port[2];    /*  28 */
    char szGbCode[48];       /*  32 compared with the channel codes for duplicates */
    char szText1[64];        /*  80 */
    uint8_t au8Reserved[48]; /* 144 not set */
    char szText2[12];        /* 192 */
    char szText3[32];        /* 204 */
    char szText4[64];        /* 236 */
};
static_assert(sizeof(VMP_GB_BASIC_INFO_S) == 300);

/* IE 726: one video channel with its GB code (code list of kind 1). */
struct __attribute__((packed)) VMP_GB_CAMERA_CODE_S {
    uint8_t au8Key[12];    /*  0 the channel's key */
    char szGbCode[48];     /* 12 */
    uint32_t au32Value[4]; /* 60 */
    char szText[80];       /* 76 */
};
static_assert(sizeof(VMP_GB_CAMERA_CODE_S) == 156);

/* IE 727: the new local SIP port. */
struct __attribute__((packed)) VMP_GB_PARAM_S {
    uint16_t u16SipPort;    /* 0 */
    uint8_t au8Reserved[2]; /* 2 not set */
};
static_assert(sizeof(VMP_GB_PARAM_S) == 4);

/* IE 728: stream packing code ("sgs_dsm" sends 2). */
struct __attribute__((packed)) VMP_STREAM_FORMAT_S {
    uint32_t u32Format; /* 0 */
};
static_assert(sizeof(VMP_STREAM_FORMAT_S) == 4);

/* IE 729: TCP mode of the call. */
struct __attribute__((packed)) VMP_TCP_MODE_S {
    uint32_t u32TcpMode; /* 0 */
};
static_assert(sizeof(VMP_TCP_MODE_S) == 4);

/* IE 767: the local SIP settings; 56 bytes in a set request. */
struct __attribute__((packed)) VMP_SIP_INFO_S {
    uint8_t u8Value;        /* 0 first byte of the SIP settings record */
    uint8_t au8Reserved[3]; /* 1 */
    uint16_t u16LocalPort;  /* 4 */
    uint16_t u16Value;      /* 6 */
    char szLocalId[48];     /* 8 at most 47 characters and a NUL */
};
static_assert(sizeof(VMP_SIP_INFO_S) == 56);

/* IE 767 as the get answer carries it: 300 bytes, the first 56 filled. */
struct __attribute__((packed)) VMP_SIP_INFO_EX_S {
    VMP_SIP_INFO_S stInfo;    /*  0 */
    uint8_t au8Unused[244];   /* 56 */
};
static_assert(sizeof(VMP_SIP_INFO_EX_S) == 300);

/* IE 894: registration at the platform. */
struct __attribute__((packed)) VMP_GB_REG_STATUS_S {
    uint8_t u8RegStatus;    /* 0 */
    uint8_t u8RegError;     /* 1 error code of the last registration */
    uint8_t au8Reserved[2]; /* 2 not set */
};
static_assert(sizeof(VMP_GB_REG_STATUS_S) == 4);

/* IE 906: one IP channel with its GB code (code list of kind 29). */
struct __attribute__((packed)) VMP_GB_IPC_CODE_S {
    uint8_t au8Key[8]; /* 0 */
    char szGbCode[48]; /* 8 47 characters and a NUL */
};
static_assert(sizeof(VMP_GB_IPC_CODE_S) == 56);

/* IE 5038: the GB/T 28181 configuration of one channel as the camera-access
 * module reports it; "sgs_dim" copies it into its answer to the platform. */
struct __attribute__((packed)) VMP_GB_CHL_CONFIG_S {
    uint32_t au32Value[4];  /*   0 registration period, HeartBeatInterval (4), HeartBeatCount (8), flag byte (12) */
    uint8_t au8Unread[4];   /*  16 not read */
    uint32_t au32Param[4];  /*  20 */
    char szText[64];        /*  36 */
    uint8_t au8Block1[16];  /* 100 */
    uint8_t au8Block2[8];   /* 116 */
};
static_assert(sizeof(VMP_GB_CHL_CONFIG_S) == 124);

/* IE 5039: TCP set-up role of the call. */
struct __attribute__((packed)) VMP_TCP_SETUP_S {
    uint32_t u32TcpSetup; /* 0 0 passive, otherwise active */
};
static_assert(sizeof(VMP_TCP_SETUP_S) == 4);

/* The SAI message header at the head of IE 722. */
struct __attribute__((packed)) VMP_SAI_HEAD_S {
    uint32_t u32Handle;     /*  0 stack handle */
    uint32_t u32CtlId;      /*  4 */
    uint32_t u32Rid;        /*  8 registration */
    uint32_t u32Cid;        /* 12 call */
    uint32_t u32Did;        /* 16 dialog */
    uint32_t u32Tid;        /* 20 transaction */
    uint32_t u32ReqMsgType; /* 24 */
    uint32_t u32MsgType;    /* 28 what the receivers dispatch on */
    uint32_t u32IeLen;      /* 32 byte count of the SAI fields */
};
static_assert(sizeof(VMP_SAI_HEAD_S) == 36);

/* One SIP field of IE 722: 1 when the SAI message held it, then its value
 * as the SIP adapter stores it; an absent field is all zero. */
template <unsigned N>
struct __attribute__((packed)) VMP_SAI_FIELD_S {
    uint32_t u32Present; /* 0 */
    uint8_t au8Value[N]; /* 4 */
};

/* IE 722: one received SIP message; gaps are zero. */
struct __attribute__((packed)) VMP_SAI_TRANS_S {
    VMP_SAI_HEAD_S stHead;                     /*     0 */
    VMP_SAI_FIELD_S<176> stFrom;               /*    36 */
    VMP_SAI_FIELD_S<176> stTo;                 /*   216 */
    VMP_SAI_FIELD_S<1164> stVia;               /*   396 the list */
    VMP_SAI_FIELD_S<140> stCallId;             /*  1564 */
    VMP_SAI_FIELD_S<16> stCSeq;                /*  1708 */
    VMP_SAI_FIELD_S<1292> stContact;           /*  1728 the list */
    VMP_SAI_FIELD_S<12> stRecordRoute;         /*  3024 */
    uint8_t au8Gap1[16];                       /*  3040 */
    VMP_SAI_FIELD_S<12> stMaxForwards;         /*  3056 */
    VMP_SAI_FIELD_S<156> stRequestLine;        /*  3072 */
    VMP_SAI_FIELD_S<12> stStatusLine;          /*  3232 */
    uint8_t au8Gap2[2584];                     /*  3248 */
    VMP_SAI_FIELD_S<104> stEvent;              /*  5832 */
    VMP_SAI_FIELD_S<136> stSubject;            /*  5940 */
    uint8_t au8Gap3[20];                       /*  6080 */
    VMP_SAI_FIELD_S<712> stAuthorization;      /*  6100 */
    VMP_SAI_FIELD_S<492> stWwwAuthenticate;    /*  6816 */
    VMP_SAI_FIELD_S<12> stExpires;             /*  7312 */
    VMP_SAI_FIELD_S<72> stDate;                /*  7328 */
    VMP_SAI_FIELD_S<8276> stBody;              /*  7404 message body */
};
static_assert(sizeof(VMP_SAI_TRANS_S) == 15684);
static_assert(offsetof(VMP_SAI_TRANS_S, stHead.u32MsgType) == 28);
static_assert(offsetof(VMP_SAI_TRANS_S, stVia) == 396 && offsetof(VMP_SAI_TRANS_S, stMaxForwards) == 3056);
static_assert(offsetof(VMP_SAI_TRANS_S, stEvent) == 5832 && offsetof(VMP_SAI_TRANS_S, stAuthorization) == 6100);
static_assert(offsetof(VMP_SAI_TRANS_S, stBody) == 7404);

/* ---- Messages -------------------------------------------------------------- */

/* 610: the platform settings and the three GB code lists, each with its own
 * count (a list whose count is 0 is left out; a missing list is logged at
 * level 3 and counts 0). */
struct VMP_SET_GB_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_GB_BASIC_INFO_S> stBasicInfo;
    VMP_IE_RUN<VMP_GB_CAMERA_CODE_S, uint16_t> stCameraCodes;
    VMP_IE_RUN<VMP_GB_ALARM_IN_CODE_S, uint16_t> stAlarmInCodes;
    VMP_IE_RUN<VMP_GB_IPC_CODE_S, uint16_t> stIpcCodes;
};
VMP_MSG_DECL(VMP_CreateSetGbInfoMsg, VMP_SET_GB_INFO_MSG_S);

/* 611: the lists as in 610, then the settings and the registration state. */
struct VMP_GET_GB_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_GB_CAMERA_CODE_S, uint16_t> stCameraCodes;
    VMP_IE_RUN<VMP_GB_ALARM_IN_CODE_S, uint16_t> stAlarmInCodes;
    VMP_IE_RUN<VMP_GB_IPC_CODE_S, uint16_t> stIpcCodes;
    VMP_IE_ONE<VMP_GB_BASIC_INFO_S> stBasicInfo;
    VMP_IE_ONE<VMP_GB_REG_STATUS_S> stRegStatus;
};
VMP_MSG_DECL(VMP_CreateGetGbInfoMsg, VMP_GET_GB_INFO_MSG_S);

/* 623: IE 767 in its 56-byte form (a longer one is accepted). */
struct VMP_SET_SIP_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SIP_INFO_S> stSipInfo;
};
VMP_MSG_DECL(VMP_CreateSetSipInfoMsg, VMP_SET_SIP_INFO_MSG_S);

/* 624: IE 767 in its 300-byte form. */
struct VMP_GET_SIP_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SIP_INFO_EX_S> stSipInfo;
};
VMP_MSG_DECL(VMP_CreateGetSipInfoMsg, VMP_GET_SIP_INFO_MSG_S);

/* 11017: the local SIP port changed. */
struct VMP_GB_PARAM_NOTIFY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_GB_PARAM_S> stParam;
};
VMP_MSG_DECL(VMP_CreateGbParamNotifyMsg, VMP_GB_PARAM_NOTIFY_MSG_S);

/* 11059: the GB configuration of channel IE 5. */
struct VMP_GET_GB_CONFIG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_GB_CHL_CONFIG_S> stConfig;
};
VMP_MSG_DECL(VMP_CreateGetGbConfigMsg, VMP_GET_GB_CONFIG_MSG_S);

/* 11016: one SIP message for "sgs_dim" or "sgs_dsm". */
struct VMP_SGS_SIP_MSG_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SAI_TRANS_S> stSaiTrans;
};
VMP_MSG_DECL(VMP_CreateSgsSipMsgInnerMsg, VMP_SGS_SIP_MSG_INNER_MSG_S);

/* 10013: set up a stream of channel IE 5 towards the INVITE's receiver
 * (IE 501); the answer gives the stream's address at "media" and the media
 * task handle. Decoders answer 101 for any missing IE. */
struct VMP_GB_MEDIA_SETUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stMediaAddr;
    VMP_IE_ONE<VMP_STREAM_FORMAT_S> stStreamFormat;
    VMP_IE_ONE<VMP_TCP_MODE_S> stTcpMode;
    VMP_IE_ONE<VMP_U32_S> stSsrc; /* the y= value of the INVITE's SDP */
    VMP_IE_ONE<VMP_TCP_SETUP_S> stTcpSetup;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateGBMediaSetupMsg, VMP_GB_MEDIA_SETUP_MSG_S);

/* 10014: start the media task IE 3. Decoders answer 101 for any missing IE. */
struct VMP_GB_MEDIA_START_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateGbMediaStartMsg, VMP_GB_MEDIA_START_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_GB(X)                    \
    X(VMP_CreateSetGbInfoMsg)             \
    X(VMP_CreateGetGbInfoMsg)             \
    X(VMP_CreateSetSipInfoMsg)            \
    X(VMP_CreateGetSipInfoMsg)            \
    X(VMP_CreateGbParamNotifyMsg)         \
    X(VMP_CreateGetGbConfigMsg)           \
    X(VMP_CreateSgsSipMsgInnerMsg)        \
    X(VMP_CreateGBMediaSetupMsg)          \
    X(VMP_CreateGbMediaStartMsg)

#endif
