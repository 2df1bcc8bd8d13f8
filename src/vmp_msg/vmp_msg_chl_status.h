/*
 * Camera status and capability messages: what the camera manager "oag_mgr"
 * reports about a channel's camera (online state, serial number, software,
 * a changed address, the plug-and-play RARP information, its capabilities)
 * and the queries of channel capabilities, camera access addresses and a
 * channel's basic information, and the camera reboot request.
 *
 * The capability messages (506 answer, 10115 request) carry groups of IEs
 * selected by the capability mask word u32CapMask (VMP_CAP_*): the encoder
 * adds a group only while its bit is set (a run of it only with entries);
 * the decoder starts from 0 and sets the bit of every group it finds. IE 633
 * and IE 879 share one count, one entry per stream.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_STATUS_H
#define NVR_VMP_MSG_VMP_MSG_CHL_STATUS_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h" /* IE 635 */

inline constexpr uint16_t VMP_MSG_QRY_CHL_CAP = 506;
inline constexpr uint16_t VMP_MSG_QRY_IPC_ACCESSLIST = 1713;
inline constexpr uint16_t VMP_MSG_PUT_IPC_STATUS_INNER = 10104;
inline constexpr uint16_t VMP_MSG_UPLOAD_IPCCAP_INNER = 10115;
inline constexpr uint16_t VMP_MSG_PUT_IPC_SERIAL_NUM_INNER = 10119;
inline constexpr uint16_t VMP_MSG_REBOOT_IPC_INNER = 10132;
inline constexpr uint16_t VMP_MSG_PUT_IPC_IPADDR_MODIFY_INNER = 10133;
inline constexpr uint16_t VMP_MSG_PUT_IPC_SENDRARP_INFO_INNER = 10136;
inline constexpr uint16_t VMP_MSG_PUT_IPC_SOFTWARE_INNER = 11011;
inline constexpr uint16_t VMP_MSG_QUERY_CHANNEL_BASIC_INFO_INNER = 11062;

inline constexpr uint16_t VMP_IE_CAP_MASK = 592;                  /* 4 VMP_CAP_MASK_S */
inline constexpr uint16_t VMP_IE_STREAM_CAP = 593;                /* 24 VMP_STREAM_CAP_S */
inline constexpr uint16_t VMP_IE_OSD_CAP = 594;                   /* 36 VMP_OSD_CAP_S */
inline constexpr uint16_t VMP_IE_COVER_CAP = 595;                 /* 4 VMP_COVER_CAP_S */
inline constexpr uint16_t VMP_IE_ALARM_CAP = 596;                 /* 8 VMP_ALARM_CAP_S */
inline constexpr uint16_t VMP_IE_SWITCH_CAP = 597;                /* 14 VMP_SWITCH_CAP_S */
inline constexpr uint16_t VMP_IE_AUDIO_CAP = 598;                 /* 12 VMP_AUDIO_CAP_S */
inline constexpr uint16_t VMP_IE_VRESTORE_CAP = 599;              /* 4 VMP_VRESTORE_CAP_S */
inline constexpr uint16_t VMP_IE_PTZ_CAP = 600;                   /* 32 VMP_PTZ_CAP_S */
inline constexpr uint16_t VMP_IE_STREAM_ARRAY_CAP = 633;          /* 244 VMP_STREAM_ARRAY_CAP_S */
inline constexpr uint16_t VMP_IE_IPC_ACCESS = 646;                /* 72 VMP_IPC_ACCESS_S */
inline constexpr uint16_t VMP_IE_ALARM4ONVIF_CAP = 680;           /* 32 VMP_ALARM4ONVIF_CAP_S */
inline constexpr uint16_t VMP_IE_IMAGE_CAP = 717;                 /* 248 VMP_IMAGE_CAP_S */
inline constexpr uint16_t VMP_IE_ALARM_EXTERN_CAP = 797;          /* 20 VMP_ALARM_EXTERN_CAP_S */
inline constexpr uint16_t VMP_IE_SMART_ALARM_CAP = 843;           /* 408 VMP_SMART_ALARM_CAP_S */
inline constexpr uint16_t VMP_IE_FISHEYE_STREAM_MODE_CAP = 851;   /* 168 VMP_FISHEYE_STREAM_MODE_CAP_S */
inline constexpr uint16_t VMP_IE_FISHEYE_SETUP_MODE_CAP = 852;    /* 12 VMP_FISHEYE_SETUP_MODE_CAP_S */
inline constexpr uint16_t VMP_IE_STREAM_ARRAY_EXT_CAP = 879;      /* 64 VMP_STREAM_ARRAY_EXT_CAP_S */
inline constexpr uint16_t VMP_IE_CHL_BASIC_INFO = 912;            /* 64 VMP_CHL_BASIC_INFO_S */
inline constexpr uint16_t VMP_IE_CHL_STATUS = 5003;               /* 4 VMP_CHL_STATUS_S */
inline constexpr uint16_t VMP_IE_IPC_SERIAL_NUM = 5010;           /* 40 VMP_IPC_SERIAL_NUM_S */
inline constexpr uint16_t VMP_IE_IPC_SOFTWARE = 5019;             /* 360 VMP_IPC_SOFTWARE_S */
inline constexpr uint16_t VMP_IE_IPC_RARP_INFO = 5025;            /* 40 VMP_IPC_RARP_INFO_S */

/* Capability groups: bits of the capability mask word. */
enum VMP_CAP_E : uint32_t {
    VMP_CAP_STREAM = 0x1,      /* IE 593, IE 633 + IE 879 x streams, IE 635 x input modes */
    VMP_CAP_OSD = 0x2,         /* IE 594 */
    VMP_CAP_COVER = 0x4,       /* IE 595 */
    VMP_CAP_ALARM = 0x8,       /* IE 596 */
    VMP_CAP_SWITCH = 0x10,     /* IE 597 */
    VMP_CAP_AUDIO = 0x20,      /* IE 598 x n */
    VMP_CAP_VRESTORE = 0x40,   /* IE 599 */
    VMP_CAP_PTZ = 0x80,        /* IE 600 */
    VMP_CAP_ONVIF_ALARM = 0x100, /* IE 680 */
    VMP_CAP_IMAGE = 0x200,     /* IE 717 */
    VMP_CAP_EXT_ALARM = 0x400, /* IE 797 */
    VMP_CAP_SMART_ALARM = 0x800, /* IE 843 */
    VMP_CAP_FISHEYE = 0x1000,  /* IE 851 x n, IE 852 x n */
};

/* Fields named by position carry the camera's values unchanged between the
 * camera manager, the registry and the clients. */

/* IE 5003: the camera state (OAG_DEV_STATE_E). */
struct __attribute__((packed)) VMP_CHL_STATUS_S {
    uint32_t u32Status; /* 0 */
};
static_assert(sizeof(VMP_CHL_STATUS_S) == 4);

/* IE 5010. */
struct __attribute__((packed)) VMP_IPC_SERIAL_NUM_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    char szSerialNum[32];     /* 8 */
};
static_assert(sizeof(VMP_IPC_SERIAL_NUM_S) == 40);

/* IE 5019: a camera's device information texts. */
struct __attribute__((packed)) VMP_IPC_SOFTWARE_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    char szSoftVersion[64];   /*   8 firmware version */
    char szVersionB[64];      /*  72 from the extended device data */
    char szVersionA[64];      /* 136 from the extended device data */
    char szSerialNum[64];     /* 200 */
    char szModel[64];         /* 264 */
    char szManufacturer[32];  /* 328 */
};
static_assert(sizeof(VMP_IPC_SOFTWARE_S) == 360);

/* IE 5025: what the plug-and-play module needs to send RARP. */
struct __attribute__((packed)) VMP_IPC_RARP_INFO_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    BP_ADDR_S stAddr;         /*  8 */
    uint8_t au8Mac[6];        /* 28 */
    uint8_t au8Reserved[2];   /* 34 */
    uint32_t u32SendRarp;     /* 36 1: send RARP for this camera */
};
static_assert(sizeof(VMP_IPC_RARP_INFO_S) == 40);

/* IE 592: the capability mask the querier wants (answered with the same). */
struct __attribute__((packed)) VMP_CAP_MASK_S {
    uint32_t u32CapMask; /* 0 VMP_CAP_E bits */
};
static_assert(sizeof(VMP_CAP_MASK_S) == 4);

/* IE 593. */
struct __attribute__((packed)) VMP_STREAM_CAP_S {
    uint32_t u32Cap0;       /*  0 */
    uint32_t u32Cap4;       /*  4 0 in the registry's answers */
    uint16_t u16Cap8;       /*  8 5 in the registry's answers */
    uint16_t u16Cap10;      /* 10 853 in the registry's answers */
    uint8_t u8StreamNum;    /* 12 */
    uint8_t u8VencBits;     /* 13 encodings; answers keep those the recorder decodes */
    uint8_t u8Cap14;        /* 14 */
    uint8_t u8Reserved;     /* 15 */
    uint16_t u16Cap16;      /* 16 */
    uint16_t u16Cap18;      /* 18 */
    uint8_t u8Cap20;        /* 20 */
    uint8_t u8Cap21;        /* 21 */
    uint8_t au8Reserved[2]; /* 22 */
};
static_assert(sizeof(VMP_STREAM_CAP_S) == 24);

/* One entry of IE 633. */
struct __attribute__((packed)) VMP_STREAM_ARRAY_ENTRY_S {
    uint16_t au16Value[5];  /* 0 */
    uint8_t au8Reserved[2]; /* 10 */
};
static_assert(sizeof(VMP_STREAM_ARRAY_ENTRY_S) == 12);

/* IE 633: one stream's capability array. */
struct __attribute__((packed)) VMP_STREAM_ARRAY_CAP_S {
    uint8_t u8Cap0;                        /* 0 */
    uint8_t u8Cap1;                        /* 1 */
    uint16_t u16EntryNum;                  /* 2 at most 20 */
    VMP_STREAM_ARRAY_ENTRY_S astEntry[20]; /* 4 */
};
static_assert(sizeof(VMP_STREAM_ARRAY_CAP_S) == 244);

/* IE 879: one stream's extended capability, same order as IE 633. */
struct __attribute__((packed)) VMP_STREAM_ARRAY_EXT_CAP_S {
    uint32_t u32Cap0;     /* 0 */
    uint8_t au8Block[60]; /* 4 as the camera reports it */
};
static_assert(sizeof(VMP_STREAM_ARRAY_EXT_CAP_S) == 64);

/* IE 594. */
struct __attribute__((packed)) VMP_OSD_CAP_S {
    uint32_t u32Cap0;       /*  0 */
    uint32_t u32Cap4;       /*  4 */
    uint32_t u32Cap8;       /*  8 answers: 1 for an ONVIF or private camera */
    uint32_t u32Cap12;      /* 12 */
    uint32_t u32Cap16;      /* 16 */
    uint8_t au8Cap20[6];    /* 20 */
    uint8_t au8Reserved[2]; /* 26 */
    uint32_t u32Cap28;      /* 28 */
    uint32_t u32Cap32;      /* 32 */
};
static_assert(sizeof(VMP_OSD_CAP_S) == 36);

/* IE 595. */
struct __attribute__((packed)) VMP_COVER_CAP_S {
    uint8_t u8Cap0;     /* 0 */
    uint8_t u8Cap1;     /* 1 answers: the ONVIF-or-private flag */
    uint8_t u8Cap2;     /* 2 */
    uint8_t u8Reserved; /* 3 */
};
static_assert(sizeof(VMP_COVER_CAP_S) == 4);

/* IE 596 (byte 2 in answers: the ONVIF-or-private flag). */
struct __attribute__((packed)) VMP_ALARM_CAP_S {
    uint8_t au8Cap[7];  /* 0 */
    uint8_t u8Reserved; /* 7 */
};
static_assert(sizeof(VMP_ALARM_CAP_S) == 8);

/* IE 597. */
struct __attribute__((packed)) VMP_SWITCH_CAP_S {
    uint8_t au8Cap[4];      /*  0 */
    uint16_t u16Cap4;       /*  4 */
    uint16_t u16Cap6;       /*  6 */
    uint8_t u8Cap8;         /*  8 answers: 1 for a GB/T 28181 camera, else the ONVIF-or-private flag */
    uint8_t au8Reserved[5]; /*  9 */
};
static_assert(sizeof(VMP_SWITCH_CAP_S) == 14);

/* IE 598: one per camera stream, all with the same bytes 1 to 9. */
struct __attribute__((packed)) VMP_AUDIO_CAP_S {
    uint8_t u8AudioBit;     /*  0 entry i: bit i of the camera's audio bit set */
    uint8_t au8Cap1[6];     /*  1 */
    uint8_t u8Cap7;         /*  7 answers: the ONVIF-or-private flag */
    uint8_t u8Cap8;         /*  8 */
    uint8_t u8Cap9;         /*  9 */
    uint8_t au8Reserved[2]; /* 10 */
};
static_assert(sizeof(VMP_AUDIO_CAP_S) == 12);

/* IE 599. */
struct __attribute__((packed)) VMP_VRESTORE_CAP_S {
    uint8_t u8Cap0;         /* 0 */
    uint8_t u8Cap1;         /* 1 answers: the ONVIF-or-private flag */
    uint8_t au8Reserved[2]; /* 2 */
};
static_assert(sizeof(VMP_VRESTORE_CAP_S) == 4);

/* IE 600. */
struct __attribute__((packed)) VMP_PTZ_CAP_S {
    uint8_t au8Cap[6];        /*  0 */
    uint8_t u8Cap6;           /*  6 answers: the ONVIF-or-private flag */
    uint8_t u8Reserved7;      /*  7 */
    uint16_t u16Cap8;         /*  8 */
    uint8_t au8Reserved10[2]; /* 10 */
    uint16_t u16Cap12;        /* 12 */
    uint16_t u16Cap14;        /* 14 */
    uint8_t u8Cap16;          /* 16 */
    uint8_t au8Reserved17[3]; /* 17 */
    uint32_t u32Cap20;        /* 20 */
    uint16_t u16Cap24;        /* 24 */
    uint16_t u16Cap26;        /* 26 */
    uint32_t u32Cap28;        /* 28 */
};
static_assert(sizeof(VMP_PTZ_CAP_S) == 32);

/* IE 680. */
struct __attribute__((packed)) VMP_ALARM4ONVIF_CAP_S {
    uint32_t au32Value[8]; /* 0 */
};
static_assert(sizeof(VMP_ALARM4ONVIF_CAP_S) == 32);

/* IE 717: the camera's image capability. */
struct __attribute__((packed)) VMP_IMAGE_CAP_S {
    uint32_t au32Value[62]; /* 0 */
};
static_assert(sizeof(VMP_IMAGE_CAP_S) == 248);

/* IE 797. */
struct __attribute__((packed)) VMP_ALARM_EXTERN_CAP_S {
    uint32_t u32Cap0;        /* 0 */
    uint16_t u16Cap4;        /* 4 */
    uint16_t u16Cap6;        /* 6 */
    uint8_t au8Reserved[12]; /* 8 */
};
static_assert(sizeof(VMP_ALARM_EXTERN_CAP_S) == 20);

/* IE 843. */
struct __attribute__((packed)) VMP_SMART_ALARM_CAP_S {
    uint32_t u32Cap0;             /*   0 */
    uint8_t au8Reserved4[32];     /*   4 */
    uint32_t u32Cap36;            /*  36 */
    uint16_t u16Cap40;            /*  40 */
    uint16_t u16Cap42;            /*  42 */
    uint16_t u16Cap44;            /*  44 */
    uint16_t u16Cap46;            /*  46 */
    uint8_t au8Reserved48[32];    /*  48 */
    uint32_t u32Cap80;            /*  80 */
    uint8_t au8Reserved84[32];    /*  84 */
    uint32_t u32Cap116;           /* 116 */
    uint8_t au8Reserved120[288];  /* 120 */
};
static_assert(sizeof(VMP_SMART_ALARM_CAP_S) == 408);

/* One mode inside IE 851. */
struct __attribute__((packed)) VMP_FISHEYE_MODE_S {
    uint8_t u8Mode0;  /* 0 */
    uint8_t u8Mode1;  /* 1 */
    uint16_t u16Mode; /* 2 */
};
static_assert(sizeof(VMP_FISHEYE_MODE_S) == 4);

/* IE 851. */
struct __attribute__((packed)) VMP_FISHEYE_STREAM_MODE_CAP_S {
    uint32_t u32Index;               /*  0 from 0 */
    uint32_t u32ModeNum;             /*  4 at most 20 */
    VMP_FISHEYE_MODE_S astMode[20];  /*  8 */
    uint8_t au8Reserved[80];         /* 88 */
};
static_assert(sizeof(VMP_FISHEYE_STREAM_MODE_CAP_S) == 168);

/* IE 852. */
struct __attribute__((packed)) VMP_FISHEYE_SETUP_MODE_CAP_S {
    uint32_t au32Value[3]; /* 0 */
};
static_assert(sizeof(VMP_FISHEYE_SETUP_MODE_CAP_S) == 12);

/* IE 646: one camera channel's access address for the client. */
struct __attribute__((packed)) VMP_IPC_ACCESS_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    char szAccessAddr[64];    /* 8 */
};
static_assert(sizeof(VMP_IPC_ACCESS_S) == 72);

/* IE 912: a text block of the channel's camera device record. */
struct __attribute__((packed)) VMP_CHL_BASIC_INFO_S {
    char szInfo[64]; /* 0 */
};
static_assert(sizeof(VMP_CHL_BASIC_INFO_S) == 64);

/* 10104: request IE 5, IE 5003 ("oag_mgr" to "rm"). */
struct VMP_PUT_IPC_STATUS_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreatePutIpcStatusInnerMsg, VMP_PUT_IPC_STATUS_INNER_MSG_S);

/* 10119: request IE 5010. */
struct VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_IPC_SERIAL_NUM_S> stSerialNum;
};
VMP_MSG_DECL(VMP_CreatePutIpcSerialNumInnerMsg, VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S);

/* 11011: request IE 5019 ("oag_mgr" to "mt"). */
struct VMP_PUT_IPC_SOFTWARE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_IPC_SOFTWARE_S> stSoftware;
};
VMP_MSG_DECL(VMP_CreatePutIpcSoftwareInnerMsg, VMP_PUT_IPC_SOFTWARE_INNER_MSG_S);

/* 10133: request IE 5, IE 1 (the camera's new address). */
struct VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stAddr;
};
VMP_MSG_DECL(VMP_CreatePutIpcIpaddrModifyInnerMsg, VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S);

/* 10136: request IE 5025 x n (none: nothing is added). */
struct VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_IPC_RARP_INFO_S> stRarp;
};
VMP_MSG_DECL(VMP_CreatePutIpcSendrarpInfoInnerMsg, VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S);

/* 10115: request IE 6 (only its resource code filled), then the capability
 * groups of u32CapMask. */
struct VMP_UPLOAD_IPCCAP_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    uint32_t u32CapMask; /* VMP_CAP_E */
    VMP_IE_ONE<VMP_STREAM_CAP_S> stStreamCap;
    VMP_IE_RUN<VMP_IMAGE_FORMAT_S> stImageFormat;
    VMP_IE_RUN<VMP_STREAM_ARRAY_CAP_S> stStreamArrayCap;
    VMP_IE_RUN<VMP_STREAM_ARRAY_EXT_CAP_S> stStreamArrayExtCap;
    VMP_IE_ONE<VMP_OSD_CAP_S> stOsdCap;
    VMP_IE_ONE<VMP_COVER_CAP_S> stCoverCap;
    VMP_IE_ONE<VMP_ALARM_CAP_S> stAlarmCap;
    VMP_IE_ONE<VMP_ALARM4ONVIF_CAP_S> stAlarm4OnvifCap;
    VMP_IE_ONE<VMP_SWITCH_CAP_S> stSwitchCap;
    VMP_IE_RUN<VMP_AUDIO_CAP_S> stAudioCap;
    VMP_IE_ONE<VMP_VRESTORE_CAP_S> stVrestoreCap;
    VMP_IE_ONE<VMP_PTZ_CAP_S> stPtzCap;
    VMP_IE_ONE<VMP_IMAGE_CAP_S> stImageCap;
    VMP_IE_ONE<VMP_ALARM_EXTERN_CAP_S> stAlarmExternCap;
    VMP_IE_ONE<VMP_SMART_ALARM_CAP_S> stSmartAlarmCap;
    VMP_IE_RUN<VMP_FISHEYE_SETUP_MODE_CAP_S> stFisheyeSetupCap;
    VMP_IE_RUN<VMP_FISHEYE_STREAM_MODE_CAP_S> stFisheyeStreamCap;
};
VMP_MSG_DECL(VMP_CreateUploadIpccapInnerMsg, VMP_UPLOAD_IPCCAP_INNER_MSG_S);

/* 506: request IE 2, IE 6, IE 592; response the capability groups of
 * u32CapMask and IE 632 (the camera's access type) always. */
struct VMP_QRY_CHL_CAP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_CAP_MASK_S> stCapMask;
    uint32_t u32CapMask; /* VMP_CAP_E, of the response */
    VMP_IE_ONE<VMP_STREAM_CAP_S> stStreamCap;
    VMP_IE_RUN<VMP_STREAM_ARRAY_CAP_S> stStreamArrayCap;
    VMP_IE_RUN<VMP_STREAM_ARRAY_EXT_CAP_S> stStreamArrayExtCap;
    VMP_IE_RUN<VMP_IMAGE_FORMAT_S> stImageFormat;
    VMP_IE_ONE<VMP_OSD_CAP_S> stOsdCap;
    VMP_IE_ONE<VMP_COVER_CAP_S> stCoverCap;
    VMP_IE_ONE<VMP_ALARM_CAP_S> stAlarmCap;
    VMP_IE_ONE<VMP_SWITCH_CAP_S> stSwitchCap;
    VMP_IE_RUN<VMP_AUDIO_CAP_S> stAudioCap;
    VMP_IE_ONE<VMP_VRESTORE_CAP_S> stVrestoreCap;
    VMP_IE_ONE<VMP_PTZ_CAP_S> stPtzCap;
    VMP_IE_ONE<VMP_ALARM4ONVIF_CAP_S> stAlarm4OnvifCap;
    VMP_IE_ONE<VMP_IMAGE_CAP_S> stImageCap;
    VMP_IE_ONE<VMP_U32_S> stProtocol;
    VMP_IE_ONE<VMP_ALARM_EXTERN_CAP_S> stAlarmExternCap;
    VMP_IE_ONE<VMP_SMART_ALARM_CAP_S> stSmartAlarmCap;
    VMP_IE_RUN<VMP_FISHEYE_STREAM_MODE_CAP_S> stFisheyeStreamCap;
    VMP_IE_RUN<VMP_FISHEYE_SETUP_MODE_CAP_S> stFisheyeSetupCap;
};
VMP_MSG_DECL(VMP_CreateQryChlCapMsg, VMP_QRY_CHL_CAP_MSG_S);

/* 1713: request IE 2, IE 1 (the recorder address the client uses);
 * response IE 646 x n, one per camera channel (absent: an empty list). */
struct VMP_QRY_IPC_ACCESSLIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stAddr;
    VMP_IE_RUN<VMP_IPC_ACCESS_S> stAccess;
};
VMP_MSG_DECL(VMP_CreateQryIpcAccesslistMsg, VMP_QRY_IPC_ACCESSLIST_MSG_S);

/* 11062: request IE 5; response IE 912. */
struct VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_BASIC_INFO_S> stBasicInfo;
};
VMP_MSG_DECL(VMP_CreateQueryChannelBasicInfoInnerMsg, VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S);

/* 10132: request IE 5, IE 2 (a Boot command of the upper platform). */
struct VMP_REBOOT_IPC_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateRebootIpcInnerMsg, VMP_REBOOT_IPC_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_STATUS(X)                     \
    X(VMP_CreatePutIpcStatusInnerMsg)              \
    X(VMP_CreatePutIpcSerialNumInnerMsg)           \
    X(VMP_CreatePutIpcSoftwareInnerMsg)            \
    X(VMP_CreatePutIpcIpaddrModifyInnerMsg)        \
    X(VMP_CreatePutIpcSendrarpInfoInnerMsg)        \
    X(VMP_CreateUploadIpccapInnerMsg)              \
    X(VMP_CreateQryChlCapMsg)                      \
    X(VMP_CreateQryIpcAccesslistMsg)               \
    X(VMP_CreateQueryChannelBasicInfoInnerMsg)     \
    X(VMP_CreateRebootIpcInnerMsg)

#endif
