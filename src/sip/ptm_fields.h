/*
 * The translated GB/T 28181 content carried as SAI fields 200 to 235:
 * one fixed byte record per field type. Records are copied whole into SAI
 * messages and, inside message 11016, from module to module: integers
 * little-endian, texts NUL-terminated UTF-8 in fixed arrays, times in
 * seconds since 1970 (GB/T 28181 texts are local time). A writer zeroes
 * the whole record before filling it.
 */
#ifndef NVR_SIP_PTM_FIELDS_H
#define NVR_SIP_PTM_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_types.h"
#include "src/sip/sadpt_sai.h"

enum PTM_IE_TYPE_E : uint32_t {
    IE_TYPE_SIP_ADDR = 200,
    IE_TYPE_CMD_INFO = 201,
    IE_TYPE_DEV_CONTROL = 202,
    IE_TYPE_RECORD_QUERY = 203,
    IE_TYPE_RECORD_CMD = 204,
    IE_TYPE_GUARD_CMD = 205,
    IE_TYPE_DRAG_ZOOM = 206,
    IE_TYPE_ALARM_RSP = 207,
    IE_TYPE_CATALOG_ITEM = 208,
    IE_TYPE_RECORD_LIST = 209,
    IE_TYPE_MANUAL_RESULT = 210,
    IE_TYPE_DEV_STATUS = 211,
    IE_TYPE_DEV_INFO = 212,
    IE_TYPE_PRESET_LIST = 213,
    IE_TYPE_ALARM_NOTIFY = 214,
    IE_TYPE_ALARM_RESET_RSP = 215,
    IE_TYPE_ALARM_INFO = 216,
    IE_TYPE_NOTIFY_BODY = 217,
    IE_TYPE_SRV_TYPE = 218,
    IE_TYPE_DEV_CODE = 219,
    IE_TYPE_SCALE = 220,
    IE_TYPE_FILE_SIZE = 221,
    IE_TYPE_SSRC = 222,
    IE_TYPE_MEDIA_IP = 223,
    IE_TYPE_START_TIME = 224,
    IE_TYPE_END_TIME = 225,
    IE_TYPE_RANGE_TIME = 226,
    IE_TYPE_TRANS_PROTOCOL = 227,
    IE_TYPE_SG_DEST = 228,
    IE_TYPE_PTZ_CMD = 229,
    IE_TYPE_ZOOM_CMD = 230,
    IE_TYPE_STREAM_INDEX = 231,
    IE_TYPE_ALARM_SUBSCRIBE = 232,
    IE_TYPE_CONFIG_INFO = 233,
    IE_TYPE_DEV_INFO_RSP = 234,
    IE_TYPE_TCP_SETUP = 235,
};

#define PTM_CODE_LEN 48u
#define PTM_ALARM_STATUS_MAX 24u

/* Command head, 56 bytes: many records start with it. */
struct __attribute__((packed)) PTM_CMD_HEAD_S {
    uint32_t u32CmdType;      /*  0 PTM_CMD_TYPE_E */
    uint32_t u32SN;           /*  4 */
    char szDeviceID[48];      /*  8 */
};
static_assert(sizeof(PTM_CMD_HEAD_S) == 56);

/* 200: From and To of a received request, each with its field head. */
struct __attribute__((packed)) PTM_SIP_ADDR_S {
    uint8_t au8From[176];     /*   0 */
    uint8_t au8To[176];       /* 176 */
};
static_assert(sizeof(PTM_SIP_ADDR_S) == 352);

/* 202: the eight PTZCmd bytes. */
struct __attribute__((packed)) PTM_DEV_CONTROL_S {
    uint8_t au8Cmd[8];
};
static_assert(sizeof(PTM_DEV_CONTROL_S) == 8);

/* 203: a RecordInfo query. */
struct __attribute__((packed)) PTM_RECORD_QUERY_S {
    uint32_t u32StartTime;    /*  0 */
    uint32_t u32EndTime;      /*  4 */
    uint32_t u32Type;         /*  8 0 time, 10 alarm, 5 manual, 11 all */
    uint8_t au8Zero[16];      /* 12 */
};
static_assert(sizeof(PTM_RECORD_QUERY_S) == 28);

/* 204 RecordCmd (1 Record), 205 GuardCmd (1 SetGuard). */
struct __attribute__((packed)) PTM_SWITCH_CMD_S {
    uint32_t u32Cmd;          /* 0 */
    uint32_t u32Zero;         /* 4 */
};
static_assert(sizeof(PTM_SWITCH_CMD_S) == 8);

/* 206: DragZoomIn / DragZoomOut. */
struct __attribute__((packed)) PTM_DRAG_ZOOM_S {
    uint16_t u16MidPointX;    /*  0 */
    uint16_t u16MidPointY;    /*  2 */
    uint16_t u16LengthX;      /*  4 */
    uint16_t u16LengthY;      /*  6 */
    uint16_t u16Length;       /*  8 */
    uint16_t u16Width;        /* 10 */
    uint8_t au8Zero[4];       /* 12 */
};
static_assert(sizeof(PTM_DRAG_ZOOM_S) == 16);

/* 207: 1 when Result is exactly "OK". */
struct __attribute__((packed)) PTM_ALARM_RSP_S {
    uint32_t u32Result;
};
static_assert(sizeof(PTM_ALARM_RSP_S) == 4);

/* 208: one catalog item with the head of its message. */
struct __attribute__((packed)) PTM_CATALOG_ITEM_S {
    uint32_t u32CmdType;      /*   0 */
    uint32_t u32SN;           /*   4 */
    char szDeviceID[48];      /*   8 parse: the answering device; device side: the item */
    uint32_t u32SumNum;       /*  56 */
    char szItemID[48];        /*  60 */
    uint32_t u32ListNum;      /* 108 DeviceList Num */
    char szName[64];          /* 112 */
    char szManufacturer[32];  /* 176 */
    char szModel[32];         /* 208 */
    char szOwner[32];         /* 240 */
    char szCivilCode[12];     /* 272 */
    char szAddress[64];       /* 284 */
    uint32_t u32Parental;     /* 348 */
    char szParentID[48];      /* 352 */
    uint32_t u32SafetyWay;    /* 400 */
    uint32_t u32RegisterWay;  /* 404 */
    uint32_t u32CertNum;      /* 408 */
    uint32_t u32Certifiable;  /* 412 */
    uint32_t u32ErrCode;      /* 416 */
    uint32_t u32Secrecy;      /* 420 */
    uint16_t u16Port;         /* 424 */
    uint8_t u8Status;         /* 426 1 ON */
    uint8_t u8PTZType;        /* 427 */
    char szPassword[64];      /* 428 */
    uint8_t au8Zero1[4];      /* 492 */
    double dLatitude;         /* 496 */
    double dLongitude;        /* 504 */
    uint8_t u8ResNum;         /* 512 1..4 */
    uint8_t u8Event;          /* 513 0 ON, 1 OFF, 2 DEL, 3 VLOST, 5 ADD, 6 UPDATE */
    uint8_t au8Zero2[2];      /* 514 */
    uint32_t au32Res[4];      /* 516 */
    uint8_t au8Zero3[4];      /* 532 */
};
static_assert(sizeof(PTM_CATALOG_ITEM_S) == 536);
static_assert(offsetof(PTM_CATALOG_ITEM_S, szPassword) == 428 && offsetof(PTM_CATALOG_ITEM_S, dLatitude) == 496);
static_assert(offsetof(PTM_CATALOG_ITEM_S, u8ResNum) == 512 && offsetof(PTM_CATALOG_ITEM_S, au32Res) == 516);

/* 209: one record item of a RecordInfo answer. */
struct __attribute__((packed)) PTM_RECORD_ITEM_S {
    PTM_CMD_HEAD_S stHead;    /*   0 */
    char szName[64];          /*  56 */
    uint32_t u32SumNum;       /* 120 */
    uint32_t u32ListNum;      /* 124 */
    char szFilePath[64];      /* 128 */
    uint32_t u32Type;         /* 192 0 time, 10 alarm, 5 manual, other all */
    uint32_t u32StartTime;    /* 196 */
    uint32_t u32Secrecy;      /* 200 */
    uint32_t u32EndTime;      /* 204 */
    uint64_t u64FileSize;     /* 208 */
};
static_assert(sizeof(PTM_RECORD_ITEM_S) == 216 && offsetof(PTM_RECORD_ITEM_S, u64FileSize) == 208);

/* 211: a DeviceStatus answer. */
struct __attribute__((packed)) PTM_ALARM_STATUS_S {
    char szDeviceID[48];      /*  0 */
    uint8_t u8Duty;           /* 48 not 0: ONDUTY */
    uint8_t au8Zero[3];       /* 49 */
};
static_assert(sizeof(PTM_ALARM_STATUS_S) == 52);

struct __attribute__((packed)) PTM_DEV_STATUS_S {
    PTM_CMD_HEAD_S stHead;    /*   0 */
    uint8_t u8Object;         /*  56 7: an alarm input */
    uint8_t u8Online;         /*  57 */
    uint8_t u8Record;         /*  58 1 ON, 0 OFF, other: left out */
    uint8_t au8Zero[65];      /*  59 */
    uint16_t u16AlarmNum;     /* 124 at most 24 */
    uint8_t au8Zero2[2];      /* 126 */
    PTM_ALARM_STATUS_S astAlarm[PTM_ALARM_STATUS_MAX]; /* 128 */
};
static_assert(sizeof(PTM_DEV_STATUS_S) == 1376);

/* 212: a DeviceInfo answer. */
struct __attribute__((packed)) PTM_DEV_INFO_S {
    PTM_CMD_HEAD_S stHead;    /*   0 */
    uint32_t u32Result;       /*  56 1 OK */
    char szDeviceName[64];    /*  60 */
    char szDeviceType[64];    /* 124 */
    char szManufacturer[32];  /* 188 */
    char szFirmware[64];      /* 220 */
    uint32_t u32MaxCamera;    /* 284 */
};
static_assert(sizeof(PTM_DEV_INFO_S) == 288);

/* 213: a PresetQuery answer. The numbers travel inside the record (at
 * most PTM_PRESET_MAX), never behind an address. */
#define PTM_PRESET_MAX 255u
struct __attribute__((packed)) PTM_PRESET_LIST_S {
    PTM_CMD_HEAD_S stHead;    /*  0 */
    uint32_t u32Result;       /* 56 1 OK */
    uint32_t u32Zero;         /* 60 */
    uint32_t u32Num;          /* 64 */
    uint32_t au32Preset[PTM_PRESET_MAX]; /* 68 */
};
static_assert(offsetof(PTM_PRESET_LIST_S, u32Num) == 64);

/* 214: an alarm to report upward. */
struct __attribute__((packed)) PTM_ALARM_NOTIFY_S {
    uint32_t u32CmdType;      /*  0 */
    uint32_t u32SN;           /*  4 */
    uint8_t au8Zero[48];      /*  8 */
    uint32_t u32ChlId;        /* 56 */
    uint32_t u32MappingChl;   /* 60 */
    uint16_t u16AlarmType;    /* 64 */
    uint8_t u8DevType;        /* 66 */
    uint8_t u8Source;         /* 67 7 alarm input, 1 camera, other: the recorder */
    uint32_t u32Time;         /* 68 */
};
static_assert(sizeof(PTM_ALARM_NOTIFY_S) == 72);

/* 215: the answer to an AlarmCmd. */
struct __attribute__((packed)) PTM_ALARM_RESET_RSP_S {
    PTM_CMD_HEAD_S stHead;    /*  0 */
    uint32_t u32ChlId;        /* 56 */
    uint32_t u32MappingChl;   /* 60 */
    uint32_t u32DevType;      /* 64 */
    uint32_t u32Error;        /* 68 1 ERROR, else OK */
};
static_assert(sizeof(PTM_ALARM_RESET_RSP_S) == 72);

/* 216: an Alarm Notify received from a camera. */
struct __attribute__((packed)) PTM_ALARM_INFO_S {
    uint32_t u32CmdType;      /*  0 always 14 */
    uint32_t u32SN;           /*  4 */
    char szDeviceID[48];      /*  8 */
    uint8_t u8Priority;       /* 56 */
    uint8_t u8Method;         /* 57 */
    uint16_t u16AlarmType;    /* 58 */
    uint8_t u8EventType;      /* 60 */
    uint8_t au8Zero[3];       /* 61 */
    char szAlarmTime[48];     /* 64 as received */
};
static_assert(sizeof(PTM_ALARM_INFO_S) == 112);

/* 217: one change to notify a subscriber about. */
struct __attribute__((packed)) PTM_NOTIFY_BODY_S {
    uint32_t u32Zero;         /*  0 */
    uint32_t u32SN;           /*  4 */
    char szDeviceID[48];      /*  8 */
    uint32_t u32Zero2;        /* 56 */
    uint32_t u32Event;        /* 60 0/4 ON, 1 OFF, 2 DEL, 3 VLOST, 5 ADD, 6 UPDATE, 7 alarm */
    uint16_t u16AlarmType;    /* 64 */
    uint8_t au8Zero[2];       /* 66 */
};
static_assert(sizeof(PTM_NOTIFY_BODY_S) == 68);

/* 223: media address of an offer. */
struct __attribute__((packed)) PTM_MEDIA_IP_S {
    uint16_t u16Port;         /* 0 */
    uint8_t au8Zero[2];       /* 2 */
    BP_ADDR_S stAddr;         /* 4 */
};
static_assert(sizeof(PTM_MEDIA_IP_S) == 24);

/* 228: where a camera-side request goes. */
struct __attribute__((packed)) PTM_SG_DEST_S {
    char szLocalCode[48];     /*   0 */
    char szPeerCode[48];      /*  48 */
    uint32_t u32LocalAddr;    /*  96 host byte order */
    uint32_t u32PeerAddr;     /* 100 network byte order */
    uint16_t u16LocalPort;    /* 104 */
    uint16_t u16PeerPort;     /* 106 */
};
static_assert(sizeof(PTM_SG_DEST_S) == 108);

/* 230: a drag-zoom command for a camera. */
struct __attribute__((packed)) PTM_ZOOM_CMD_S {
    uint16_t u16Code;         /*  0 */
    uint8_t au8Zero[2];       /*  2 */
    uint16_t u16MidPointX;    /*  4 */
    uint16_t u16MidPointY;    /*  6 */
    uint16_t u16LengthX;      /*  8 */
    uint16_t u16LengthY;      /* 10 */
    uint16_t u16Length;       /* 12 */
    uint16_t u16Width;        /* 14 */
};
static_assert(sizeof(PTM_ZOOM_CMD_S) == 16);

/* 232: an Alarm Query (subscription). */
struct __attribute__((packed)) PTM_ALARM_SUBSCRIBE_S {
    uint32_t u32Zero;         /*  0 */
    uint32_t u32SN;           /*  4 */
    char szDeviceID[48];      /*  8 */
    uint8_t au8Zero[2];       /* 56 */
    uint16_t u16AlarmType;    /* 58 */
    uint8_t u8Method;         /* 60 */
    uint8_t au8Zero2[11];     /* 61 */
};
static_assert(sizeof(PTM_ALARM_SUBSCRIBE_S) == 72);

/* 233: ConfigDownload query or answer, DeviceConfig request. */
struct __attribute__((packed)) PTM_CONFIG_INFO_S {
    uint32_t u32SN;           /*   0 */
    uint32_t u32Result;       /*   4 */
    uint32_t u32Expiration;   /*   8 */
    uint32_t u32HeartBeatInterval; /* 12 */
    uint32_t u32HeartBeatCount;    /* 16 */
    uint8_t u8PositionCap;    /*  20 */
    uint8_t u8Response;       /*  21 */
    uint16_t u16ConfigType;   /*  22 bit 0 BasicParam, bit 1 VideoParamOpt */
    double dLongitude;        /*  24 */
    double dLatitude;         /*  32 */
    char szDeviceID[48];      /*  40 */
    char szName[64];          /*  88 */
    uint32_t au32Res[4];      /* 152 */
    uint8_t au8DownloadSpeed[8]; /* 168 */
};
static_assert(sizeof(PTM_CONFIG_INFO_S) == 176 && offsetof(PTM_CONFIG_INFO_S, szName) == 88);

/* 234: a DeviceInfo answer received from a camera. */
struct __attribute__((packed)) PTM_DEV_INFO_RSP_S {
    uint32_t u32CmdType;      /*   0 always 5 */
    uint32_t u32SN;           /*   4 */
    char szDeviceID[48];      /*   8 */
    char szDeviceName[64];    /*  56 */
    uint8_t u8Result;         /* 120 0 OK */
    uint8_t u8Zero;           /* 121 */
    uint16_t u16Channel;      /* 122 */
    char szManufacturer[64];  /* 124 */
    char szModel[64];         /* 188 */
    char szFirmware[64];      /* 252 */
};
static_assert(sizeof(PTM_DEV_INFO_RSP_S) == 316);

/* Appends a record as a field of its type (0, SAI_ERR_LENGTH, 102). */
template <typename T>
uint32_t PTM_AddField(uint32_t u32Type, const T &stRec, uint32_t u32MaxLen, SAI_MSG_HEAD_S *pstMsg)
{
    return SAI_AddIE(u32Type, &stRec, sizeof(T), u32MaxLen, pstMsg);
}

#endif
