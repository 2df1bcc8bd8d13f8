/*
 * The capability block of a camera: allocated by the camera manager while a
 * load (or a worker's refresh) pushes the camera's capabilities, filled by
 * the camera's device object through get code 35, read by the capability
 * put to the registry, freed at the end of the push.
 *
 * The ONVIF and private kinds fill it kind by kind: u32Mask names the kinds
 * asked for (bit n: kind n; the ONVIF kind reads every kind it knows), and
 * u32Read the kinds that were read.
 */
#ifndef NVR_OAG_OAG_IPC_CAP_H
#define NVR_OAG_OAG_IPC_CAP_H

#include <cstdint>

#include "src/oag/onvif/oag_onvif.h"

/* Capability kinds (bit numbers of u32Mask and u32Read). */
#define OAG_CAP_KIND_IMAGE 1u
#define OAG_CAP_KIND_ALARM_IO 2u
#define OAG_CAP_KIND_ENCODER 3u
#define OAG_CAP_KIND_OSD 5u
#define OAG_CAP_KIND_ANALYTICS 8u
#define OAG_CAP_KIND_AUDIO 11u
#define OAG_CAP_KIND_PTZ 12u
#define OAG_CAP_KIND_VRESTORE 13u
#define OAG_CAP_KIND_FISHEYE 14u

#define OAG_CAP_STREAM_MAX 4u
#define OAG_CAP_RES_MAX 20u
#define OAG_CAP_VIN_MODE_MAX 8u

/* One stream's resolutions and frame rates as the encoder offers them. */
struct OAG_CAP_STREAM_S {
    uint16_t u16ResNum; /* at most OAG_CAP_RES_MAX */
    OAG_ONVIF_RESOLUTION_CAP_S astRes[OAG_CAP_RES_MAX];
    uint32_t u32FrameRateNum;
    uint16_t au16FrameRate[30];
};

struct OAG_MGR_IPC_CAP_S {
    uint32_t u32Mask;             /* in: capability kinds asked for */
    uint32_t u32EncodeCap;        /* bit 7: the camera offers H.265 */
    uint8_t au8SmartEncodeCap[2]; /* per code type 6 and 7: bits of the smart-encode modes */
    uint8_t u8StreamCapValid;     /* 1 when the stream capability array was read */
    uint8_t u8Reserved;
    char szSerialNum[32];

    uint32_t u32Read; /* out: bit n once kind n was read */
    /* 1 image */
    OAG_ONVIF_IMAGING_CAP_S stImaging;
    uint32_t u32RotateBits;
    uint32_t u32SceneMask; /* private kind: image templates offered */
    /* 2 alarm inputs and relay outputs */
    uint8_t u8AlarmInNum;
    uint8_t u8AlarmInKind; /* 3 */
    uint8_t u8RelayNum;
    uint8_t u8RelayKind;   /* 3 */
    uint16_t au16RelayDelay[2]; /* seconds, {5, 3600} when the camera does not say */
    /* 3 encoder */
    uint8_t u8EncoderPresent;
    uint8_t u8QualityLevelCap; /* private kind: profile 0 takes quality levels */
    uint16_t u16GovMin;
    uint16_t u16GovMax;
    OAG_ONVIF_QUALITY_RANGE_S stQuality;
    uint16_t u16StreamNum; /* at most OAG_CAP_STREAM_MAX */
    OAG_CAP_STREAM_S astStream[OAG_CAP_STREAM_MAX];
    uint8_t au8ExtEncodeMode[3][2]; /* per profile: H.264 and H.265 extended modes, bit 0 always */
    uint32_t u32PlusCapWord;        /* private kind: the encoder options' capability word */
    uint32_t u32VinModeNum;
    OAG_ONVIF_VIN_MODE_S astVinMode[OAG_CAP_VIN_MODE_MAX];
    OAG_PLUS_ENC_CAP_S stShowUpgrade;
    /* 5 OSD and privacy masks */
    OAG_ONVIF_OSD_CAP_S stOsd;
    OAG_ONVIF_OSD_ABILITY_S stOsdAbility;
    uint8_t u8MaskPresent;
    OAG_PRIVACY_MASK_CAP_S stMask;
    /* 8 analytics */
    uint8_t u8MotionPresent;
    uint8_t u8TamperPresent;
    uint8_t u8SmartPresent;
    OAG_ANALYTICS_CAP_S stAnalytics;
    OAG_CHL_ALARM_CAP_S stAlarm;
    /* 11 audio */
    OAG_ONVIF_AENC_CAP_S stAudio;
    /* 12 PTZ */
    uint8_t u8PtzPresent;
    uint8_t u8GuardPresent;
    uint8_t u8TrackNum;
    uint16_t u16TourNum;
    OAG_ONVIF_PTZ_CAP_S stPtz;
    /* 13 video restore from the camera's own recordings */
    uint8_t u8VideoRestore;
};

#endif
