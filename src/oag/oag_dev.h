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

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp_mt.h"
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
/* The camera parameters' profiles: the three streams, then a private
 * camera's event stream (stream type 2) where it has one. */
#define OAG_DEV_PROFILE_NUM 4
#define OAG_DEV_PROFILE_EVENT 3

/* The profile of a stream type as the modules number streams (0 main, 1
 * sub, 2 event stream, 3 third); -1 for another. */
inline int OAG_Dev_ProfileOfStreamType(uint32_t u32Type)
{
    constexpr int as32Profile[] = {0, 1, OAG_DEV_PROFILE_EVENT, 2};
    return u32Type < 4 ? as32Profile[u32Type] : -1;
}

struct OAG_STREAM_SLOT_S {
    int32_t lHandle; /* -1: none */
    uint32_t u32StreamCount;
};

/* A camera's own overlays as its basic information read them. */
struct OAG_DEV_OSD_TEXT_S {
    uint32_t u32Enable;
    uint32_t u32X, u32Y;
    char szText[64];
};
struct OAG_DEV_OSD_S {
    char szName[64]; /* the name overlay's text; "" when the camera has none */
    uint32_t u32NameEnable;
    uint32_t u32NameX, u32NameY;
    uint32_t u32TimeEnable;
    uint32_t u32TimeX, u32TimeY;
    uint8_t u8TimeFormat, u8DateFormat;
    uint8_t u8FontLevel, u8FontPoints;
    uint8_t u8Red, u8Green, u8Blue;
    uint32_t u32TextNum; /* at most 6 */
    OAG_DEV_OSD_TEXT_S astText[6];
    char aszToken[8][64]; /* date and time, name, the six texts */
};

/* A camera alarm input and relay output as the basic information read
 * them, in the order of the camera's lists. */
struct OAG_DEV_ALARM_IN_S {
    char szName[64];
    uint8_t u8Type;
    uint8_t u8Enable;
};
struct OAG_DEV_RELAY_S {
    char szName[64];
    uint8_t u8IdleState; /* 1 open, 2 closed */
    uint32_t u32DelaySec;
};

#define OAG_DEV_PRESET_MAX 256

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
    OAG_STREAM_PROFILE_S astProfile[OAG_DEV_PROFILE_NUM];
    /* basic information (get code 24, set code 25) */
    uint32_t u32StreamNum;
    uint32_t u32AudioFlag;
    uint32_t u32PtzFlag;
    char szManufacturer[64];
    char szModel[64];
    char szFirmware[64];
    /* the camera's PTZ guard position as the basic information read it
     * (private kind): enable, idle seconds, mode, index */
    uint32_t au32PtzGuard[4];
    /* the camera's own netmask and gateway as the basic information read
     * them (private kind); empty when not read */
    char szNetmask[16];
    char szGateway[40];
    /* the camera's current image template (scene) as the basic
     * information read it (private kind): u32SceneRead 1 once read */
    uint32_t u32SceneRead;
    uint32_t u32Scene;
    /* What the basic information read of an ONVIF or private camera learnt
     * for the puts of a load; each group counts only with its flag 1, which
     * the read clears first, so a failed read keeps the record's values. */
    uint32_t u32ImageRead;     /* display and advanced image settings */
    uint8_t au8Display[12];
    uint32_t au32AdvImage[23];
    uint32_t u32OsdRead;
    OAG_DEV_OSD_S stOsd;
    uint32_t u32PtzInfoRead;   /* the PTZ option the registry offers clients */
    uint32_t au32PtzSpace[6];
    uint16_t u16PtzTimeout;
    float afPtzRange[9];       /* pan, tilt, zoom limits and default speeds */
    uint32_t u32IoRead;        /* alarm inputs and relay outputs */
    uint32_t u32AlarmInNum;
    OAG_DEV_ALARM_IN_S astAlarmIn[8];
    uint32_t u32RelayNum;
    OAG_DEV_RELAY_S astRelay[2];
    uint32_t u32PresetRead;    /* the camera's preset tokens, slot n preset n + 1 */
    char aszPresetToken[OAG_DEV_PRESET_MAX][32];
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
    char szMac[32];
    uint8_t u8KickOffCount; /* shown by "device-list"; nothing writes it */
    uint32_t u32GoOnlineTime;
    uint8_t u8UsingCount;
    std::mutex mtxUsing;   /* guards u8UsingCount */
    uint32_t u32IsProcByThread;
    std::mutex mtxThread;  /* guards u32IsProcByThread */
    /* Camera manager's bookkeeping (oag_mgr*.cpp). */
    uint8_t u8MissCount;       /* failed checks in a row while online */
    uint8_t u8AlarmSetOnce;    /* 1 after the first alarm subscription */
    uint8_t au8GuardEnable[8]; /* arming per camera alarm kind */
    char szGoingOnlineMac[32]; /* MAC handed to the running load; "" none */
    uint32_t u32LastErr;       /* code of the last failed load step */
    /* The code the offline line named; 0 while the camera is online or not
     * yet reported offline. The retries of a camera reported offline are
     * quiet (OAG_QuietRetry). */
    std::atomic<uint32_t> u32OfflineErr{0};
    uint32_t au32BitRate[3];   /* main, sub, third stream kbit/s (bandwidth) */
    char szSerialNum[32];      /* the camera's serial number, of the running load */
    void *pstIpcCap;           /* capability block while a load pushes it */
    /* preset tokens of the last basic-information read, until the preset
     * put of a load takes them; under mtxSettings */
    std::vector<std::string> *pstPresetToken;
    /* GB/T 28181 registration data */
    char szResGBCode[48];
    uint8_t u8TransType;
    uint8_t u8TransTypeSet;    /* u8TransType is non-zero */
    uint16_t u16SipLocalPort;
    uint8_t u8SipCfg;
    uint32_t u32SipExpires;    /* 3600 */
    /* The camera's image settings as last read back or written by a worker
     * (display 12 bytes, advanced 23 words): every user reads and writes
     * them under mtxSettings, never across a camera call. */
    std::mutex mtxSettings;
    uint8_t au8Display[12];
    uint32_t au32AdvImage[23];
    /* Also under mtxSettings: the image template as last read (get code
     * 31) and the camera's overlay tokens (date and time, channel name, six
     * texts) as the last OSD write returned them. */
    uint32_t au32ImageTemplate[2];
    char aszOsdToken[8][64];

    ~OAG_DEV_LIST_S() { delete pstPresetToken; }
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
void OAG_Dev_Mt_DispDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Closes the record's streams (when opened) and its device object. */
uint32_t OAG_Dev_CleanDev(OAG_DEV_LIST_S *pstDev);
/* The record's camera parameters under its settings lock: a copy to work
 * on (camera calls never run under the lock; nullptr on no memory), and a
 * copy stored back whole. */
std::unique_ptr<OAG_DEV_PARAM_S> OAG_Dev_CopyParam(OAG_DEV_LIST_S *pstDev);
void OAG_Dev_StoreParam(OAG_DEV_LIST_S *pstDev, const OAG_DEV_PARAM_S &stParam);
/* Stores only what a basic-information read learns (stream profiles and
 * count, audio and PTZ flags, manufacturer, model, firmware, PTZ guard,
 * and each group whose read flag is 1: image settings and overlay tokens
 * also into the record's worker fields, preset tokens as the list the next
 * preset put takes): an address or login changed meanwhile is kept. */
void OAG_Dev_StoreCamInfo(OAG_DEV_LIST_S *pstDev, const OAG_DEV_PARAM_S &stParam);
/* The preset tokens the last read left, taken (nullptr: none; the caller
 * deletes the list). */
std::vector<std::string> *OAG_Dev_TakePresetTokens(OAG_DEV_LIST_S *pstDev);
/* Makes a record from a camera record (load; tests). nullptr on no memory. */
OAG_DEV_LIST_S *OAG_Dev_NewFromCfg(const void *pstIpcInfo);

/* ---- HA (hot-standby) servers (oag_dev_list.cpp) ---- */

/* Device information of an HA server, as its ONVIF device service gives it. */
struct OAG_HA_DEV_INFO_S {
    char szManufacturer[64];
    char szModel[64];
    char szFirmwareVersion[64];
    char szSerialNumber[64];
    char szHardwareId[64];
};

struct OAG_HA_SERVER_S {
    OAG_HA_SERVER_S *pstNext;
    OAG_HA_SERVER_S *pstPrev;
    pthread_rwlock_t stLock;     /* readers: OAG_Dev_GetHAServer; writers: deletion and host updates */
    OAG_HA_DEV_INFO_S stDevInfo;
    char szServiceUrl[256];      /* "http://%s:%u/onvif/device_service" */
    char szExtServiceUrl[256];   /* private-extension service address, from the capabilities */
    uint32_t u32HAId;
    char szUserName[64];
    char szPassword[64];
    char szHAAddr[64];
    uint16_t u16HAOnvifPort;
    uint32_t u32HostId;
    BP_ADDR_S stHostAddr;
    uint32_t u32HostValue;
    uint16_t u16HostVmpPort;
    uint16_t u16HostOnvifPort;
    int32_t *plChlHandle;        /* one stream handle per channel index, -1 none */
};

/* Appends a node (made by the camera manager: links to itself, lock
 * initialised, channel table allocated with BP_MEM). */
void OAG_Dev_AddHAServer(OAG_HA_SERVER_S *pstNode);
/* The node of an HA ID read-locked, or nullptr (no lock taken). */
OAG_HA_SERVER_S *OAG_Dev_GetHAServer(uint32_t u32HAId);
/* The node of an HA ID write-locked, or nullptr (no lock taken): for the
 * calls that change the node (add, host address and port changes), which
 * must not run while a reader uses it. Released with OAG_Dev_ReleaseHAServer
 * by the same thread. */
OAG_HA_SERVER_S *OAG_Dev_GetHAServerForWrite(uint32_t u32HAId);
/* Releases the lock either getter took; nothing for nullptr. */
void OAG_Dev_ReleaseHAServer(OAG_HA_SERVER_S *pstNode);
/* Unlinks and frees the node once every holder has let it go. */
void OAG_Dev_DelHAServer(uint32_t u32HAId);
void OAG_Dev_Mt_DispHAList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

uint32_t OAG_DEV_HA_Connect(OAG_HA_SERVER_S *pstNode);
uint32_t OAG_DEV_HA_DisConnect(OAG_HA_SERVER_S *pstNode);
uint32_t OAG_DEV_HA_ModHostIP(OAG_HA_SERVER_S *pstNode, const BP_ADDR_S *pstAddr);
uint32_t OAG_DEV_HA_ModHostVMPPort(OAG_HA_SERVER_S *pstNode, uint16_t u16Port);
uint32_t OAG_DEV_HA_ModHostONVIFPort(OAG_HA_SERVER_S *pstNode, uint16_t u16Port);
uint32_t OAG_DEV_HA_HostChlChange(OAG_HA_SERVER_S *pstNode, void *pvChange);
uint32_t OAG_DEV_HA_GetService(OAG_HA_SERVER_S *pstNode);

/* The ONVIF client's calls the HA operations make (until the client is
 * linked they answer 113). */
uint32_t OAG_Onvif_Plus_ConnectHAServer(OAG_HA_SERVER_S *pstNode);
uint32_t OAG_Onvif_Plus_DisConnectHAServer(OAG_HA_SERVER_S *pstNode);
uint32_t OAG_Onvif_Plus_ModHAHostIP(OAG_HA_SERVER_S *pstNode, const BP_ADDR_S *pstAddr);
uint32_t OAG_Onvif_Plus_ModHAHostVMPPort(OAG_HA_SERVER_S *pstNode, uint16_t u16Port);
uint32_t OAG_Onvif_Plus_ModHAHostONVIFPort(OAG_HA_SERVER_S *pstNode, uint16_t u16Port);
uint32_t OAG_Onvif_Plus_ChangeHostChlInfo(OAG_HA_SERVER_S *pstNode, void *pvChange);


/* ---- Device API (oag_sm_main.cpp) ---- */

/* Configuration codes kept by name. */
#define OAG_SM_CFG_MOTION 16u
#define OAG_SM_CFG_SET_ALARM 19u
#define OAG_SM_CFG_BASIC_INFO 25u
#define OAG_SM_CFG_CLEAR_ALARM_CONTROL 27u
#define OAG_SM_CFG_REBOOT_IPC 28u
#define OAG_SM_CFG_GB_CONF_MODIFY 40u
#define OAG_SM_CFG_SGC_DEV_IP 41u
#define OAG_SM_CFG_SET_CONNENT_PARAM 42u
#define OAG_SM_CFG_GET_CONNENT_PARAM 45u
#define OAG_SM_CFG_RECORD_FILES 48u

/* Start table of OAG_SM_Init (the camera manager's). */
struct OAG_SM_START_ENTRY_S {
    char szName[32];
    char szLib[64];
};
struct OAG_SM_START_TABLE_S {
    uint32_t u32Num; /* at most 2 */
    char szLocalAddr[40];
    OAG_SM_START_ENTRY_S astEntry[2];
};

/* Motion detection block of set code 16 (grid area only). */
struct __attribute__((packed)) OAG_MOTION_CFG_S {
    VMP_RES_CODE_S stResCode;  /*    0 */
    uint32_t u32Enable;        /*    8 */
    uint32_t u32Sensitive;     /*   12 */
    uint8_t au8Grid[1024];     /*   16 active cells */
    uint16_t u16AlarmOnDelay;  /* 1040 seconds */
    uint16_t u16AlarmOffDelay; /* 1042 */
    uint8_t u8MinCount;        /* 1044 */
};
static_assert(sizeof(OAG_MOTION_CFG_S) == 1045);

/* Stream encoder block of set code 5, one stream. Stream index: 0 main,
 * 1 sub, 2 the camera's event stream, 3 third. */
struct __attribute__((packed)) OAG_VIDEO_STREAM_CFG_S {
    uint8_t u8StreamIndex;  /*  0 */
    uint8_t u8Status;       /*  1 passed on */
    uint8_t u8Encoding;     /*  2 */
    uint8_t u8PrivVidMode;  /*  3 passed on (private extension) */
    uint8_t u8Zero;         /*  4 */
    uint8_t u8RecStreamMode;/*  5 IE 882 byte 1, else 4 (private extension) */
    uint16_t u16Height;     /*  6 */
    uint16_t u16Width;      /*  8 */
    uint32_t u32BitRate;    /* 10 kbit/s */
    uint32_t u32Quality;    /* 14 quality code */
    uint32_t u32FrameRate;  /* 18 */
    uint32_t u32Smooth;     /* 22 passed on (private extension) */
    uint32_t u32Gop;        /* 26 */
    uint16_t u16Height2;    /* 30 passed on */
    uint16_t u16Width2;     /* 32 passed on */
    uint8_t u8FrameRate2;   /* 34 passed on */
};
static_assert(sizeof(OAG_VIDEO_STREAM_CFG_S) == 35);

/* PTZ request: command (PTZ_CMD_E), then the parameter block. */
struct OAG_PTZ_REQ_S {
    uint32_t u32Cmd;
    uint32_t u32First;  /* pan speed, preset, cruise or track number */
    uint32_t u32Second; /* tilt speed */
    uint8_t au8Rest[32 + 16 * 16];
};

uint32_t OAG_SM_Init(OAG_SM_START_TABLE_S *pstTable);
uint32_t OAG_SM_UpdateLocalIp();
/* 0; 100 camera busy (its mutex not had within 20 try-locks); 51030 kind
 * not available; 51043 plug-and-play camera not ready. */
uint32_t OAG_SM_OpenDevice(const char *pszDevCode, OAG_DEV_PARAM_S *pstParam);
uint32_t OAG_SM_SetDateAndTime(const char *pszDevCode, OAG_DEV_PARAM_S *pstParam);
uint32_t OAG_SM_OpenHADevice(const char *pszDevCode, OAG_HA_SERVER_S *pstHA);
uint32_t OAG_SM_CloseDevice(const char *pszDevCode);
uint32_t OAG_SM_StreamSetup(const char *pszDevCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                            int32_t *plHandle);
uint32_t OAG_SM_StreamStart(const char *pszDevCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                            int32_t lHandle);
uint32_t OAG_SM_CloseChl(const char *pszDevCode, void *pvClose, int32_t lHandle);
uint32_t OAG_SM_SynStreamIFrame(const char *pszDevCode, int32_t lIndex, void *pvReq);
uint32_t OAG_SM_GetSnapshot(const char *pszDevCode, const char *pszLoc, int32_t lStream, char *pszOut);
uint32_t OAG_SM_ActAlarmOut(const char *pszDevCode, int32_t lIndex, void *pvState);
uint32_t OAG_SM_GetDevConfig(const char *pszDevCode, int32_t lIndex, uint32_t u32Cfg, int32_t lExtra, void *pvOut);
/* Failures other than 50700, 51048 and 50004 are answered 51034. */
uint32_t OAG_SM_SetDevConfig(const char *pszDevCode, int32_t lIndex, uint32_t u32Cfg, uint32_t u32Rsv, void *pvArg);
/* Tests: the camera's own mutex, to play a busy camera. */
std::timed_mutex *OAG_SM_GetDevMutex(const char *pszDevCode);
/* Tests: runs fn on a camera's device object, its mutex held. 0; 108. */
struct OAG_DEV_S;
uint32_t OAG_SM_WithDev(const char *pszDevCode, void (*pfn)(OAG_DEV_S *, void *), void *pvArg);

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

/* Replay of a camera's (or an HA server's) recordings, and the play-speed
 * change of such a stream: read by the replay data channel. */
struct OAG_REPLAY_STREAM_PARAM_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32StreamType;
    uint32_t u32TransProtocol;
    void *pstReqMsg;
    uint64_t u64RecvMixerId;
    uint16_t u16RecvPort;
    uint32_t u32HaFlag;
    uint32_t au32PlayRange[2];
    uint32_t u32SpeedChange;
    uint32_t u32Speed;
};

/* Record query of get code 48 and its result (the list is allocated by the
 * device layer with BP_MEM and freed by the caller). */
struct OAG_RECORD_QUERY_S {
    uint32_t u32Begin;
    uint32_t u32End;
    uint32_t u32HaPresent;
    uint32_t u32HaId;
    uint32_t u32SeqPresent;
    uint32_t u32SeqValue;
    uint32_t u32Chl;
};
struct OAG_RECORD_SPAN_S {
    uint32_t u32Begin;
    uint32_t u32End;
};
struct OAG_RECORD_RESULT_S {
    uint32_t u32Count;
    OAG_RECORD_SPAN_S *pstList;
};
/* The argument of get code 48: query in, result out. */
struct OAG_RECORD_REQ_S {
    OAG_RECORD_QUERY_S stQuery;
    OAG_RECORD_RESULT_S stResult;
};

/* I-frame request: stream type (2 sub, 3 third, else main), all-streams flag. */
struct OAG_IFRAME_REQ_S {
    uint32_t u32StreamType;
    uint32_t u32AllStreams;
};

#define OAG_SM_CLOSE_BLOCK_LEN 128

#endif
