/*
 * The ONVIF camera kind (access type 1) and, built on its data, the
 * private-extension kind (access type 2): what opening the camera learned
 * (service addresses, device information, stream profiles, PTZ and relay
 * state) and the alarm state of each camera channel.
 */
#ifndef NVR_OAG_OAG_ONVIF_KIND_H
#define NVR_OAG_OAG_ONVIF_KIND_H

#include <cstdint>
#include <mutex>

#include "src/oag/oag_alarm_topic.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/onvif/oag_onvif.h"

#define OAG_ONVIF_ALARM_IN_MAX 8
#define OAG_ONVIF_CHL_MAX 16
#define OAG_E_EVENT_DLL_OPEN 51020u
#define OAG_E_EVENT_DLL_SYM 51022u
#define OAG_E_ALARM_NOT_ACTIVE 51045u
#define OAG_E_ALARM_KIND 51036u
#define OAG_E_SNAP_DOWNLOAD 51049u
#define OAG_E_SNAP_URI 51050u
#define OAG_E_SET_FAIL 50202u
#define OAG_E_DST_READ 50201u

/* An alarm input as the event library knows it. */
struct __attribute__((packed)) OAG_ONVIF_ALARM_IN_S {
    uint8_t au8Reserved[8]; /*  0 */
    char szToken[64];       /*  8 DigitalInput token */
    uint8_t u8Flag1;        /* 72 */
    uint8_t u8Flag2;        /* 73 */
    uint8_t au8Pad[2];      /* 74 */
};
static_assert(sizeof(OAG_ONVIF_ALARM_IN_S) == 76);

struct OAG_ONVIF_DEV_S : OAG_DEV_S {
    uint32_t u32AlarmInNum; /* at most 8 */
    uint32_t u32RelayNum;   /* at most 2 */
    OAG_ONVIF_ALARM_CFG_S stAlarmCfg; /* the camera's topic row, copied at open */
    /* Alarm state, guarded by mtxKind; entry i is input or channel i + 1. */
    uint32_t au32AlarmInActive[OAG_ONVIF_ALARM_IN_MAX];
    uint32_t au32VideoLossActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32TamperActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32AudioActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32LineActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32FieldActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32FaceActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32MotionActive[OAG_ONVIF_CHL_MAX];
    uint32_t au32AlarmInStart[OAG_ONVIF_ALARM_IN_MAX];
    uint32_t au32MotionTime[OAG_ONVIF_CHL_MAX];
    uint32_t au32LineTime[OAG_ONVIF_CHL_MAX];
    uint32_t au32FieldTime[OAG_ONVIF_CHL_MAX];
    uint32_t au32FaceTime[OAG_ONVIF_CHL_MAX];
    uint32_t AlmInCtrlType; /* 1: the camera reports input starts only */
    std::mutex mtxKind;
    OAG_ONVIF_ALARM_IN_S astAlarmIn[OAG_ONVIF_ALARM_IN_MAX];
    uint16_t u16QualityMin;
    uint16_t u16QualityMax;
    OAG_ONVIF_SERVICE_ADDR_S *pstService; /* &stService */
    OAG_ONVIF_SERVICE_ADDR_S stService;   /* its u32PlusFlag: privacy masks offered */
    OAG_ONVIF_DEV_INFO_S stDevInfo;
    char szMac[32];
    OAG_ONVIF_PTZ_PROFILE_S stPtz;
    OAG_ONVIF_IMAGING_RANGE_S stImgRange; /* imaging token area */
    OAG_ONVIF_OSD_CAP_S stOsdCap;         /* OSD option block */
    uint32_t u32MotionSupported;
    OAG_ONVIF_RELAY_OUTPUTS_S stRelay;
    OAG_ONVIF_STREAM_INFO_S astStream[OAG_STREAM_PROFILE_NUM]; /* 0 main, 1 sub, 2 third */
    char szReplayUrl[512];
    uint32_t u32StreamWord;
    /* Private-extension kind only. */
    char szLocalAddr[40];
    OAG_ONVIF_STREAM_INFO_S stEventStream;
    OAG_PLUS_SERVICE_CAP_S stPlusCap;
    /* 1 when the open read the camera's presets: only then does the
     * recorder learn which of its presets the camera still has. */
    uint32_t u32PresetsRead;
};

/* The kind data of a camera of this kind, and the addresses and token its
 * files read most. */
inline OAG_ONVIF_DEV_S *OAG_Onvif_Kind(OAG_DEV_S *pstDev) { return static_cast<OAG_ONVIF_DEV_S *>(pstDev); }
inline const char *OAG_Onvif_PlusAddr(const OAG_ONVIF_DEV_S *pst) { return pst->stService.stPlus.szAddr; }
inline const char *OAG_Onvif_MediaAddr(const OAG_ONVIF_DEV_S *pst) { return pst->stService.stMedia.szAddr; }
inline const char *OAG_Onvif_Token0(const OAG_ONVIF_DEV_S *pst) { return pst->astStream[0].szProfileToken; }

OAG_DEV_S *Dev_CreatOnvifDev();
OAG_DEV_S *Dev_CreatPrivateDev();
void Dev_DestroyOnvifDev(OAG_DEV_S *pstDev);
/* Picture, overlay and encoder slots of each kind (oag_onvif_kind_image.cpp). */
void OAG_Onvif_FillImageSlots(OAG_DEV_S *pstDev);
void OAG_Priv_FillImageSlots(OAG_DEV_S *pstDev);
/* The capability read of get code 35, both kinds (oag_onvif_kind_cap.cpp). */
void OAG_Onvif_FillCapSlots(OAG_DEV_S *pstDev);
/* The running live client of a stream type (0 main, 1 sub) of the camera
 * channel describes the stream again; its answer raises the encoding
 * event. 0; 51030, 51039 without device channel or client; the send's code. */
uint32_t OAG_Priv_DescribeLiveAgain(OAG_DEV_S *pstDev, uint8_t u8Stream);
/* _SetAlarmOutput of both kinds; the private kind's alarm input, address,
 * upgrade and upgrade poll slots (oag_priv_kind_ext.cpp). */
uint32_t OAG_Onvif_SetAlarmOutputSlot(OAG_DEV_S *pstDev, int32_t lIndex, void *pvArg);
void OAG_Priv_FillExtSlots(OAG_DEV_S *pstDev);
/* The private kind's motion, tamper, stream-mode, clock, PTZ guard,
 * fisheye and basic-information slots (oag_priv_kind_slots.cpp). */
void OAG_Priv_FillPlanSlots(OAG_DEV_S *pstDev);
/* Record search of get code 48 on the given search and replay addresses;
 * the replay address found is kept in the kind data. */
struct OAG_RECORD_REQ_S;
uint32_t OAG_Onvif_SearchRecords(OAG_ONVIF_DEV_S *pst, const char *pszUrl, const char *pszReplayUrl,
                                 const OAG_ONVIF_EVENT_QUERY_S &stQuery, OAG_RECORD_REQ_S *pstReq);

/* Device information, stream profiles (with their quality levels), audio
 * and PTZ flags of the basic-information read of both kinds. */
void OAG_Onvif_BasicCamInfo(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut);
/* The cruises the recorder keeps for the channel of a device code
 * ("IPC%u"): the defined ones among those counted. 0, 102 for a bad code,
 * or the store's code (logged). */
uint32_t OAG_Onvif_GetCruiseNumOnNVR(const char *pszDevCode, uint16_t *pu16Num);
/* Steps of the basic-information read both kinds share, each only logged
 * on failure and setting its group's read flag in the output on success:
 * the first u32Num alarm inputs of the kind data, relays, PTZ option and
 * preset tokens; the camera's overlays; its image settings. */
/* A camera with several channels and inputs keeps only its channel's
 * input, moved to the first place of the kind data: the count kept. */
uint32_t OAG_Onvif_KeepChannelInput(OAG_ONVIF_DEV_S *pst, uint32_t u32Num);
void OAG_Onvif_BasicIo(OAG_ONVIF_DEV_S *pst, uint32_t u32Num, OAG_DEV_PARAM_S *pstOut);
void OAG_Onvif_BasicOsd(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut);
void OAG_Onvif_BasicImage(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut);
/* The ONVIF client's stream record as the camera record keeps it. */
void OAG_Onvif_StreamToProfile(const OAG_ONVIF_STREAM_INFO_S &stIn, OAG_STREAM_PROFILE_S *pstOut);
/* The same with the stream's quality level in the kind's quality range. */
void OAG_Onvif_CopyProfile(const OAG_ONVIF_DEV_S *pst, const OAG_ONVIF_STREAM_INFO_S &stIn,
                           OAG_STREAM_PROFILE_S *pstOut);
/* Quality level of a stream (Part of the basic information). 0; 102. */
uint32_t OAG_Onvif_ConverVideoQuality(float fQuality, const uint16_t au16Range[2], uint32_t *pu32Level);
/* Device service first, device I/O service second. */
uint32_t OAG_Onvif_SetRelayOutputState(const char *pszDevUrl, const char *pszIoUrl, const char *pszUser,
                                       const char *pszPasswd, const char *pszToken, uint8_t u8State);
/* Keeps the relay of a camera channel on a multi-channel camera. */
void OAG_Onvif_RelayOutput2MultiChl(uint8_t u8ChlNum, uint8_t u8ChlIndex, OAG_ONVIF_RELAY_OUTPUTS_S *pstRelay);

/* ---- Alarm subscriptions (oag_onvif_kind_alarm.cpp) ---- */

/* Opens the event library under the root and resolves its entry points.
 * 0, 51020, 51022. */
uint32_t OAG_EventInit();
void OAG_EventDeInit();
/* Subscribes the camera channel (shared record per event address). */
uint32_t OAG_Onvif_SetAlarm(OAG_ONVIF_DEV_S *pstDev);
void OAG_Onvif_UnsetAlarm(OAG_ONVIF_DEV_S *pstDev);
/* Tests and benchmarks: sees every alarm record the subscriptions queue. */
void OAG_Onvif_SetAlarmReportHook(void (*pfnHook)(const OAG_ALARM_INFO_S *));
/* "alarm-cb": the header and one line per subscription record. */
void OAG_ONVIF_FormatAlarmList(char *pszOut, uint32_t u32Size);

#endif
