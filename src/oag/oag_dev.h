/*
 * Camera device records, the device list, and the device API the workers
 * call (device objects, channel objects and live data channels behind it).
 *
 * Lock order: the device manager's mutex, then a camera's own mutex (taken
 * by up to 20 try-locks 200 ms apart on the platform clock while the
 * manager's mutex is held), then the device's handle-table mutex; the
 * device list's mutex before a record's use-count mutex.
 */
#ifndef NVR_OAG_OAG_DEV_H
#define NVR_OAG_OAG_DEV_H

#include <cstdint>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_types.h"

enum OAG_LINEIN_TYPE_E : uint8_t {
    OAG_LINEIN_ONVIF = 1,
    OAG_LINEIN_PRIVATE = 2,
    OAG_LINEIN_GB28181 = 3,
    OAG_LINEIN_RTSP = 4,
    OAG_LINEIN_USER_RTSP_MIN = 100, /* user-defined RTSP protocols */
};

enum OAG_DEV_STATE_E : uint8_t {
    OAG_DEV_STATE_LOADING = 0,
    OAG_DEV_STATE_ONLINE = 1,
    OAG_DEV_STATE_OFFLINE = 2,
    OAG_DEV_STATE_UNREACHABLE = 3,
    OAG_DEV_STATE_GB_WAIT = 8,
    OAG_DEV_STATE_ANNOUNCE = 9,
    OAG_DEV_STATE_BANDWIDTH = 11,
    OAG_DEV_STATE_WEAK_PASSWD = 12,
    OAG_DEV_STATE_GB_REFRESH = 13,
};

enum OAG_CHL_TYPE_E : uint32_t {
    OAG_CHL_TYPE_LIVE = 0,
    OAG_CHL_TYPE_REPLAY = 2,
    OAG_CHL_TYPE_TALK = 3,
};

/* Stream profile record, shared with the ONVIF client that fills it. */
struct __attribute__((packed)) OAG_STREAM_PROFILE_S {
    char szProfileToken[64];       /*    0 */
    char szEncoderToken[64];       /*   64 */
    char szVideoSourceToken[64];   /*  128 */
    char szVideoSourceCfgToken[64];/*  192 */
    char szAnalyticsToken[64];     /*  256 */
    char szOtherToken[64];         /*  320 */
    char aszPtzToken[2][64];       /*  384 */
    char szUdpUrl[512];            /*  512 stream address for transport 0 */
    char szTcpUrl[512];            /* 1024 stream address for transport 1 */
    uint8_t u8StreamKind;          /* 1536 0 main, 1 sub, 3 third */
    uint32_t u32Width;             /* 1537 */
    uint32_t u32Height;            /* 1541 */
    float fQuality;                /* 1545 */
    uint32_t u32QualityLevel;      /* 1549 */
    uint32_t u32FrameRateLimit;    /* 1553 */
    uint32_t u32EncodingInterval;  /* 1557 */
    uint32_t u32BitRateLimit;      /* 1561 */
    uint32_t u32GovLength;         /* 1565 */
    uint32_t u32AudioPresent;      /* 1569 */
    uint32_t u32AudioEncoding;     /* 1573 */
    uint32_t u32Valid;             /* 1577 */
    uint32_t au32PrivEncoder[2];   /* 1581 */
    uint8_t u8Encoding;            /* 1589 */
    uint8_t u8PrivEncoderFlag;     /* 1590 */
    char szSnapshotUrl[256];       /* 1591 */
    uint32_t u32SnapInvalidAfterConnect; /* 1847 */
    uint32_t u32SnapInvalidAfterReboot;  /* 1851 */
    uint8_t au8VideoInputMode[8];  /* 1855 */
    uint8_t au8ExtEncodeMode[2];   /* 1863 */
};
static_assert(sizeof(OAG_STREAM_PROFILE_S) == 1865);

#define OAG_STREAM_TYPE_NUM 7 /* 0 main, 1 sub, 2 third, 5 talk, 6 replay */
#define OAG_STREAM_PROFILE_NUM 3

struct OAG_STREAM_SLOT_S {
    int32_t lHandle; /* -1: none */
    uint32_t u32StreamCount;
};

/* The camera parameters the device API takes. */
struct OAG_DEV_PARAM_S {
    uint8_t u8AccessType; /* OAG_LINEIN_TYPE_E */
    uint8_t u8AddType;
    uint16_t u16Port;
    uint32_t ulChannelId; /* channel inside the camera, from 1 */
    char szAddress[40];
    char szUserName[64];
    char szUserPasswd[64];
    char szServiceUrl[256];
    uint16_t u16RtspPort;
    uint8_t u8PnpReady;
    uint8_t u8IpcChlNum;
    uint32_t u32RtspTransport;
    uint32_t u32ChlIndex;
    uint32_t u32StreamUrlNum;
    OAG_STREAM_PROFILE_S astProfile[OAG_STREAM_PROFILE_NUM];
};

/* Per-channel device record. */
struct OAG_DEV_LIST_S {
    char szDevCode[32]; /* "IPC%u" with the mapping index */
    OAG_DEV_PARAM_S stParam;
    uint8_t u8Status;   /* OAG_DEV_STATE_E */
    uint8_t u8LastStatus;
    uint8_t u8LocalChlIndex;
    VMP_RES_CODE_S stResCode;
    uint32_t u32Opened;
    OAG_STREAM_SLOT_S astStream[OAG_STREAM_TYPE_NUM];
    uint8_t u8UsingCount;
    std::mutex mtxUsing;   /* guards u8UsingCount */
    uint32_t u32IsProcByThread;
    std::mutex mtxThread;  /* guards u32IsProcByThread */
};

/* ---- Channel numbers ---- */

/* Global channel number of an IP channel's mapping index: mapping +
 * analog channels. Mapping index and global number never mix elsewhere. */
uint32_t OAG_PUB_GlobalChlOfMapping(uint32_t u32Mapping);

/* ---- Device list (oag_dev_list.cpp) ---- */

uint32_t OAG_Dev_Init();
void OAG_Dev_DeInit();
uint32_t OAG_Dev_GetMaxDevNum();
uint32_t OAG_Dev_AddDev(OAG_DEV_LIST_S *pstDev);
/* 1 with the record taken, 0 when none (or its use count is at 255: logged
 * and refused), 102 without an out pointer. */
uint32_t OAG_Dev_GetDev(uint32_t u32ChlIndex, OAG_DEV_LIST_S **ppstDev);
void OAG_Dev_ReleaseDev(OAG_DEV_LIST_S *pstDev);
void OAG_Dev_DelDev(uint32_t u32ChlIndex);
void OAG_Dev_DelAllDev();
/* Loads the records from the camera list (record 18); a record whose
 * mapping index lies outside 1..N is skipped and logged. */
uint32_t OAG_Dev_GetDevlistFromCfg();
/* Port, access type and, for a user-defined RTSP protocol (above 99, record
 * 178), the RTSP port, transport and stream addresses. 0, 102, 112 or the
 * store's code. */
uint32_t OAG_Dev_GetPortAndAccessType(uint16_t u16Port, uint32_t u32Protocol, OAG_DEV_PARAM_S *pstParam);
/* Online state of a record (the camera manager's; tests). */
void OAG_Dev_SetState(OAG_DEV_LIST_S *pstDev, uint8_t u8State);
void OAG_Dev_Mt_DispDevList(uint32_t hMod, const void *pvParams);
/* Makes a record from a camera record (load; tests). nullptr on no memory. */
OAG_DEV_LIST_S *OAG_Dev_NewFromCfg(const void *pstIpcInfo);

/* ---- Device API (oag_sm_main.cpp) ---- */

uint32_t OAG_SM_Init();
/* Opens the camera's device object by its access type: 0; 108 camera busy
 * (its mutex not had within 20 try-locks); 51030 kind not available. */
uint32_t OAG_SM_OpenDevice(const char *pszDevCode, const OAG_DEV_PARAM_S *pstParam);
uint32_t OAG_SM_CloseDevice(const char *pszDevCode);
/* Stream profiles of an RTSP-only camera (the camera manager's). */
uint32_t OAG_SM_SetDevBasicInfo(const char *pszDevCode, const OAG_STREAM_PROFILE_S *pstProfiles, uint32_t u32Num);
uint32_t OAG_SM_StreamSetup(const char *pszDevCode, uint32_t ulChannelId, uint32_t u32Kind, void *pvParam,
                            uint32_t u32Word, int32_t *plHandle);
uint32_t OAG_SM_StreamStart(const char *pszDevCode, uint32_t ulChannelId, uint32_t u32Kind, void *pvParam,
                            uint32_t u32Word, int32_t lHandle);
uint32_t OAG_SM_CloseChl(const char *pszDevCode, void *pvClose, int32_t lHandle);
/* Tests: the camera's own mutex, to play a busy camera. */
std::timed_mutex *OAG_SM_GetDevMutex(const char *pszDevCode);

/* ---- Stream parameter blocks (workers -> data channels) ---- */

struct OAG_LIVE_STREAM_PARAM_S {
    uint16_t u16RecvPort;
    uint16_t u16SendPort;
    char szRecvAddr[40];
    char szSendAddr[40];
    uint32_t u32Word1; /* 1 */
    uint32_t u32Word5; /* 5 */
    uint32_t u32StreamType;
    uint32_t u32Word0; /* 0 */
    uint32_t u32TransProtocol; /* 0 UDP, other interleaved */
    void *pstReqMsg;           /* BP_MSG_HEAD_S of the request the data channel answers */
    uint64_t u64RecvMixerId;
    uint64_t u64SendMixerId;
    VMP_RES_CODE_S stResCode;
    uint32_t u32AudioFlag;
    uint32_t u32TalkChlType;
};

#define OAG_SM_CLOSE_BLOCK_LEN 128

#endif
