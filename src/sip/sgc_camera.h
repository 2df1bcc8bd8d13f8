/*
 * What the camera side of the recorder calls of the GB/T 28181 camera side
 * (the recorder as SIP server for GB/T 28181 cameras). The functions go
 * through one hook table that the camera side fills at its start-up; with no
 * hook installed a call answers 113 (not supported) and touches nothing, so
 * the recorder runs without the camera side.
 */
#ifndef NVR_SIP_SGC_CAMERA_H
#define NVR_SIP_SGC_CAMERA_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_types.h"

#ifndef CFG_SIP_CMD
#define CFG_SIP_CMD 131u /* 56 bytes: keep-alive count at 0, SIP port u16 at 4, keep-alive interval u16 at 6 */
#endif

#define SGC_LOGIN_CB_LEN 720u

struct BP_MT_PARAMS_S;

/* Login record of SGC_RM_Login, 188 bytes. */
struct __attribute__((packed)) SGC_RM_LOGIN_S {
    char szGBCode[48];        /*   0 */
    char szUser[64];          /*  48 */
    char szPassword[64];      /* 112 */
    uint32_t u32RegPeriod;    /* 176 */
    uint16_t u16KAInterval;   /* 180 keep-alive interval given to the camera, s */
    uint8_t u8KAFailCount;    /* 182 keep-alives it may miss */
    uint8_t u8Spare;          /* 183 */
    uint32_t u32Reserved;     /* 184 */
};
static_assert(sizeof(SGC_RM_LOGIN_S) == 188);

/* SIP target (connection parameters) of name changes and reboots, 108 bytes. */
struct __attribute__((packed)) SGC_SIP_TARGET_S {
    char szDomainCode[48];    /*   0 */
    uint8_t au8Rest[48];      /*  48 completed by the camera side */
    uint32_t u32Addr;         /*  96 recorder address on the route to the camera */
    uint32_t u32Reserved;     /* 100 */
    uint32_t u32SipPort;      /* 104 */
};
static_assert(sizeof(SGC_SIP_TARGET_S) == 108);

/* Send record of PTZ, zoom and I-frame requests. */
struct __attribute__((packed)) SGC_SEND_S {
    char szGBCode[48];        /*   0 */
    uint32_t u32Addr;         /*  48 camera address word */
    uint16_t u16Port;         /*  52 */
    uint16_t u16Reserved;     /*  54 */
    uint8_t au8Rest[64];      /*  56 completed by the camera side */
};
static_assert(sizeof(SGC_SEND_S) == 120);

/* Command block of SGC_IM_PtzCfg and zoom block of SGC_IM_ZoomCfg: seven u32. */
struct SGC_PTZ_CMD_S {
    uint32_t au32Word[7];
};

enum SGC_DEV_STATE_E : uint8_t { SGC_DEV_OFFLINE = 0, SGC_DEV_ONLINE = 1, SGC_DEV_CONF_CHANGED = 13 };

/* What the camera manager hears of a camera's state (with its login id). */
struct __attribute__((packed)) SGC_DEV_STATUS_S {
    uint16_t u16Port;  /* 0 the camera's SIP port */
    uint8_t u8Status;  /* 2 SGC_DEV_STATE_E */
    uint8_t u8Res;     /* 3 */
    BP_ADDR_S stAddr;  /* 4 the camera's address */
};
static_assert(sizeof(SGC_DEV_STATUS_S) == 24);

/* Channel and alarm-input updates: kind 7 (u8Clear 1: forget every alarm
 * input; 0: add the one named) or kind 1 (the camera's own catalog entry).
 * The first 68 bytes are laid out as the camera manager reads them. */
#define SGC_UPDATE_ALARM_IN 7u
#define SGC_UPDATE_CHANNEL 1u
struct __attribute__((packed)) SGC_DEV_UPDATE_S {
    uint8_t u8Kind;           /*   0 */
    uint8_t u8Clear;          /*   1 kind 7 */
    char szName[64];          /*   2 */
    uint8_t au8Bytes[2];      /*  66 kind 7 add: 1, 1; kind 1: PTZType, the entry's further byte */
    char szGBCode[48];        /*  68 kind 7 add: the input's code */
    uint32_t au32Res[4];      /* 116 kind 1 */
    double dLongitude;        /* 132 */
    double dLatitude;         /* 140 */
};
static_assert(sizeof(SGC_DEV_UPDATE_S) == 148 && offsetof(SGC_DEV_UPDATE_S, szGBCode) == 68);

/* A live stream's set-up as the INVITE of the camera side needs it; the
 * camera access layer fills it from its own stream parameters. */
struct SGC_INVITE_PARAM_S {
    uint32_t u32StreamType;    /* 0 to 3 */
    char szRecvAddr[40];       /* where the camera sends the media */
    uint16_t u16RecvPort;
    uint32_t u32TransProtocol; /* 0 UDP, other TCP */
    void *pstReqMsg;           /* BP_MSG_HEAD_S of the set-up request the session answers; may be null */
};

/* A camera alarm as the camera side reports it to the camera manager. */
struct SGC_ALARM_S {
    char szDevCode[32];    /* the camera's channel text (the manager's "IPC%u") */
    uint16_t u16ChlTotal;  /* channels the source reports: the camera and its alarm inputs */
    uint16_t u16AlarmType; /* the manager's alarm type; above 1000 the end of (type - 1000) */
    uint32_t u32ChlInd;    /* input or channel inside the camera, from 1 */
    uint32_t u32AlarmTime; /* seconds of the platform's real-time clock */
};

/* What the camera side needs of the camera manager, which installs it at
 * start-up (nullptr: none): the alarm report, the channel text of a camera
 * (its device record's code) and the device record's basic information. An
 * empty entry: that step is skipped with a log line. Any thread. */
struct SGC_MGR_FUNCS_S {
    uint32_t (*pfnReportAlarm)(const SGC_ALARM_S *pstAlarm);
    uint32_t (*pfnGetDevCode)(uint32_t u32LoginId, char szDevCode[32]);
    uint32_t (*pfnSetDevInfo)(uint32_t u32LoginId, const char *pszManufacturer, const char *pszModel,
                              const char *pszFirmware);
};
void SGC_SetMgrFuncs(const SGC_MGR_FUNCS_S *pstFuncs);

/* The camera manager's callbacks: a camera's state (port, status, address)
 * and its catalog data. */
typedef uint32_t (*SGC_REG_CB_PF)(uint32_t u32LoginId, const SGC_DEV_STATUS_S *pstStatus);
typedef uint32_t (*SGC_UPDATE_CB_PF)(uint32_t u32LoginId, const SGC_DEV_UPDATE_S *pstUpdate);

struct SGC_HOOKS_S {
    uint32_t (*pfnRmLogin)(uint32_t u32LoginId, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg,
                           SGC_UPDATE_CB_PF pfnUpdate);
    uint32_t (*pfnRmLogout)(uint32_t u32LoginId);
    uint32_t (*pfnPtzCfg)(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd);
    uint32_t (*pfnZoomCfg)(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstZoom);
    uint32_t (*pfnSynChlIFrame)(uint32_t u32LoginId, SGC_SEND_S *pstSend);
    uint32_t (*pfnRebootIPC)(uint32_t u32LoginId, SGC_SIP_TARGET_S *pstTarget);
    uint32_t (*pfnModIPCName)(uint32_t u32LoginId, const char *pszName, SGC_SIP_TARGET_S *pstTarget);
    uint32_t (*pfnModifySGCConf)(uint32_t u32LoginId);
    /* the four stream resolution codes of a logged-in camera; 0 when known */
    uint32_t (*pfnGetLoginRes)(uint32_t u32LoginId, uint32_t au32Res[4]);
    uint32_t (*pfnSendInvite)(void *pvDev, const SGC_INVITE_PARAM_S *pstParam, uint32_t *pu32DsmIndex,
                              const char *pszDevCode);
    /* answers the start request (BP_MSG_HEAD_S; may be null) itself */
    uint32_t (*pfnStartProc)(uint32_t u32DsmIndex, const void *pvStartReq);
    uint32_t (*pfnSendBYE)(uint32_t u32DsmIndex);
    uint32_t (*pfnGetResolution)(uint32_t u32ChlIndex, uint32_t au32Res[4]);
    /* the "sgc-device-list" print */
    void (*pfnMtDevList)(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
};

/* The SN of the camera side's next request: 1 first, then counting up;
 * 65535 is followed by 2. Any thread. */
uint32_t SGC_GetSN();

/* The module whose context, memory, timers and answers the camera side
 * uses (the camera manager's, set before SGC_Init). */
void SGC_SetModHandle(uint32_t hMod);

/* The camera side installs its hooks (nullptr: none). */
void SGC_SetHooks(const SGC_HOOKS_S *pstHooks);

uint32_t SGC_RM_Login(uint32_t u32LoginId, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg,
                      SGC_UPDATE_CB_PF pfnUpdate);
uint32_t SGC_RM_Logout(uint32_t u32LoginId);
uint32_t SGC_IM_PtzCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd);
uint32_t SGC_IM_ZoomCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstZoom);
uint32_t SGC_IM_SynChlIFrame(uint32_t u32LoginId, SGC_SEND_S *pstSend);
uint32_t SGC_IM_RebootIPC(uint32_t u32LoginId, SGC_SIP_TARGET_S *pstTarget);
uint32_t SGC_IM_ModIPCName(uint32_t u32LoginId, const char *pszName, SGC_SIP_TARGET_S *pstTarget);
uint32_t SGC_ModifySGCConf(uint32_t u32LoginId);
/* The login block's four stream resolution codes (under its use count). */
uint32_t SGC_Dev_GetLoginRes(uint32_t u32LoginId, uint32_t au32Res[4]);
uint32_t SGC_DSM_SendInvite(void *pvDev, const SGC_INVITE_PARAM_S *pstParam, uint32_t *pu32DsmIndex,
                            const char *pszDevCode);
uint32_t SGC_DSM_StartProc(uint32_t u32DsmIndex, const void *pvStartReq);
uint32_t SGC_DSM_SendBYE(uint32_t u32DsmIndex);
/* The camera side's device-list print (a line saying it is not started
 * when it is not). */
void SGC_MtDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* The channel's four GB/T 28181 stream resolution codes (channel from 0). */
uint32_t PTM_GetResolutionInfo(uint32_t u32ChlIndex, uint32_t au32Res[4]);

/* ---- The SIP camera side itself (UDP) ---- */

/* Local settings of the camera side: the recorder's domain code (also the
 * digest realm of registrations) and its SIP port. */
struct SGC_BASE_CONF_S {
    char szDomainCode[48];
    uint32_t u32SipPort;
};
#define SGC_CONF_BASE 1u
/* Probing (oag_common): command 2 of SGC_ModifyConfig sets the address
 * range of a probe by range (zeroed block: none); command 3 of
 * SGC_GetConfig places the registered cameras within it into a
 * SGC_PROBED_LIST_S after the entries it holds, at most
 * SGC_PROBE_PLACE_MAX in all. */
#define SGC_CONF_PROBE_RANGE 2u
#define SGC_CONF_PLACE_PROBED 3u
#define SGC_PROBE_PLACE_MAX 256u
struct __attribute__((packed)) SGC_PROBE_RANGE_S {
    uint8_t u8Set;          /*  0 1: the range holds */
    uint8_t au8Reserved[3]; /*  1 */
    BP_ADDR_S stStart;      /*  4 */
    BP_ADDR_S stEnd;        /* 24 */
};
static_assert(sizeof(SGC_PROBE_RANGE_S) == 44);
/* A registered camera a probe found: its address, SIP port and code (at
 * most 31 characters). */
struct SGC_PROBED_S {
    BP_ADDR_S stAddr;
    uint16_t u16Port;
    char szGBCode[32];
};
struct SGC_PROBED_LIST_S {
    uint16_t u16Num;       /* in: entries already placed (they stay first); out: entries placed */
    SGC_PROBED_S *pstDevs; /* room for SGC_PROBE_PLACE_MAX */
};

/* Command 4 of SGC_GetConfig: the caller names a login id, the camera side
 * fills the copy of that login block a channel worker answers a GB/T 28181
 * configuration query from (resolutions, position capability). The copy
 * carries no credential. */
#define SGC_CONF_LOGIN_CB 4u
struct __attribute__((packed)) SGC_LOGIN_INFO_S {
    uint32_t u32ChlIndex;          /*   0 login id */
    uint32_t u32SubId;             /*   4 dialog of the catalog subscription */
    char szGBCode[48];             /*   8 */
    uint8_t u8IsOnline;            /*  56 */
    uint8_t u8CBStatus;            /*  57 0 idle, 1 waiting for the digest, 2 registered */
    uint16_t u16Port;              /*  58 the camera's SIP port */
    BP_ADDR_S stAddr;              /*  60 the camera's address */
    uint32_t u32Expires;           /*  80 */
    uint16_t u16KAInterval;        /*  84 */
    uint8_t u8KAFailCount;         /*  86 */
    uint8_t u8PositionCap;         /*  87 */
    uint32_t au32ResolutionList[4]; /*  88 */
    uint16_t u16CatalogCount;      /* 104 */
    uint16_t u16Res;               /* 106 */
    uint32_t u32CatalogSN;         /* 108 */
    uint32_t u32InfoFlags;         /* 112 bit 0 device information, bit 1 configuration */
    uint32_t u32ChildCount;        /* 116 alarm inputs */
    uint64_t u64LastKATime;        /* 120 platform clock, ms */
};
static_assert(sizeof(SGC_LOGIN_INFO_S) == 128 && sizeof(SGC_LOGIN_INFO_S) <= SGC_LOGIN_CB_LEN);
struct __attribute__((packed)) SGC_LOGIN_COPY_S {
    uint32_t u32LoginId;           /*   0 in */
    uint32_t u32Word;              /*   4 left as the caller set it */
    SGC_LOGIN_INFO_S stCB;         /*   8 out */
};
static_assert(sizeof(SGC_LOGIN_COPY_S) == 136);

/* Starts the SIP side on u16Port (0: any free port; mode 1 restarts on a new
 * port) and installs its hooks. 0; 107 when the port cannot be had. */
uint32_t SGC_Init(uint32_t u32Mode, uint16_t u16Port);
/* Stops it, forgets every camera and removes the hooks. */
void SGC_Fini();
/* The UDP port the SIP side listens on (0 when stopped). */
uint16_t SGC_LocalPort();
/* SGC_CONF_BASE reads or writes the local settings; the probing commands
 * above; 102 for other codes. */
uint32_t SGC_GetConfig(uint32_t u32Cmd, void *pvBuf);
uint32_t SGC_ModifyConfig(uint32_t u32Cmd, const void *pvBuf);
/* Sends the camera a catalog query; its answer reaches the data-change
 * callback. 0, 112 (unknown or offline camera, refused), 114. */
uint32_t SGC_IM_QueryCatalog(uint32_t u32LoginId);

#endif
