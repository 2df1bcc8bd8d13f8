/*
 * Video parameter records: one in-memory record per video channel with
 * its streams, picture adjustment, image format, record stream type, the
 * audio entries the camera reported and the camera's image settings.
 * Local channels get theirs at start-up, camera channels from the camera
 * side's reports. Used only in conf's dispatcher context (no lock).
 */
#ifndef NVR_CONF_CONF_VP_H
#define NVR_CONF_CONF_VP_H

#include <array>
#include <functional>
#include <cstdint>

#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"

/* One audio entry a camera reported (IE 522). */
struct CONF_AUDIO_STREAM_S {
    uint32_t u32Audio;
    uint8_t u8ParamB;
    uint8_t u8ParamC;
    uint32_t u32ParamA;
    uint8_t u8ParamD;
    uint8_t u8Index;
};

#define CONF_ADV_IMAGE_LEN 92u

struct CONF_VIDEO_PARAM_CB_S {
    VMP_RES_CODE_S stResCode{};
    uint8_t u8Online = 0;    /* 0 unknown, 1 online, 2 offline */
    uint8_t u8StreamCnt = 0;
    bool bHasStreams = false; /* a camera record made by an image report has none */
    std::array<CONF_VIDEO_STREAM_S, 4> astStream{};
    uint8_t u8AudioCnt = 0;
    uint32_t u32PtzFlag = 0;
    uint8_t au8Ptz[64]{};
    bool bHasAudio = false;
    std::array<CONF_AUDIO_STREAM_S, 4> astAudio{};
    CONF_DISPLAY_PARAM_S stDisplay{};
    uint16_t u16Height = 0;
    uint16_t u16Width = 0;
    uint16_t u16FrameRate = 0;
    uint32_t u32StorType = 0;
    uint32_t u32ImageStatus = 0;
    uint8_t au8AdvImage[CONF_ADV_IMAGE_LEN]{};
    uint8_t au8Template[8]{};
};

/* Proxy elements. */
struct __attribute__((packed)) CONF_VP_ELEM_S {
    VMP_RES_CODE_S stResCode;     /* 0 */
    CONF_DISPLAY_PARAM_S stParam; /* 8 */
};
static_assert(sizeof(CONF_VP_ELEM_S) == 20);

struct __attribute__((packed)) CONF_ADV_IMAGE_ELEM_S {
    VMP_RES_CODE_S stResCode;              /* 0 */
    uint8_t au8Block[CONF_ADV_IMAGE_LEN];  /* 8 */
};
static_assert(sizeof(CONF_ADV_IMAGE_ELEM_S) == 100);

struct __attribute__((packed)) CONF_IMAGE_FORMAT_ELEM_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint16_t u16Width;        /*  8 */
    uint16_t u16Height;       /* 10 */
    uint8_t u8FrameRate;      /* 12 */
    uint8_t au8Reserved[3];   /* 13 */
};
static_assert(sizeof(CONF_IMAGE_FORMAT_ELEM_S) == 16);

/* Event of a changed stream: major 3, 24 bytes. */
#define EV_MEDIA_VIDEO_INFO_CHANGED 0x800000u
struct __attribute__((packed)) CONF_VIDEO_INFO_EV_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint8_t u8StreamNum;      /*  8 streams on (slot 2 not counted) */
    uint8_t au8Reserved[3];   /*  9 */
    uint8_t u8Slot;           /* 12 the changed stream */
    uint8_t au8Reserved2[3];  /* 13 */
    uint16_t u16Height;       /* 16 */
    uint16_t u16Width;        /* 18 */
    uint32_t u32FrameRate;    /* 20 */
};
static_assert(sizeof(CONF_VIDEO_INFO_EV_S) == 24);

/* Logs a channel without record ("Failed to get channel video param cb"). */
void Conf_VP_LogNoRecord(const VMP_RES_CODE_S *pstResCode, bool bSigned = false);
/* The channel's record, nullptr when none. */
CONF_VIDEO_PARAM_CB_S *Conf_VP_Find(const VMP_RES_CODE_S *pstResCode);
/* Rebuilds a camera record from its basic information (10105). 0, 101, 104. */
uint32_t Conf_VP_PutIPCBasicInfo(const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pstMsg);
/* 64 online, 128 offline, 256 deleted: 0; 102 otherwise or without record. */
uint32_t Conf_VP_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor);
/* Picture adjustment to the capture driver (local channels). 0, 102, 112. */
uint32_t __Conf_VP_Drv_SetVideoDisplayParam(const VMP_RES_CODE_S *pstResCode, const CONF_DISPLAY_PARAM_S *pstParam);
/* Sends EV_MEDIA_VIDEO_INFO_CHANGED for the target and stream. */
void __Conf_SendVideoInfoChangeEvent(uint32_t hMod, const VMP_RES_CODE_S *pstTarget,
                                     const CONF_VIDEO_STREAM_S *pstStream);

/* Saves of the proxy's answer path. */
void CONF_Save_VideoParamInfo(const void *pvElem);
uint32_t Conf_VP_SetAdvancedImageParam(const void *pvElem);
void __CONF_Save_ImageFormatInfo(const void *pvElem);

/* Image report of a camera (10134): finds or makes the record. 0, 101, 104. */
uint32_t Conf_VP_PutIPCImageInfo(const VMP_RES_CODE_S *pstResCode, const VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S *pstMsg);

/* Stream table of a channel (the record's, valid in conf's context until
 * the record changes). 101 without input, 102 without record. */
uint32_t Conf_VP_GetVideoStreamInfo(const VMP_RES_CODE_S *pstResCode, uint16_t *pu16Count,
                                    const CONF_VIDEO_STREAM_S **ppstTable);
/* Fills the stream IEs of the first u32Num listed streams of a channel
 * (local: slots 0 and 2; camera: the slots that are on), entry i at the
 * IEs fnIes(i) gives. 101, 102 without record. */
struct CONF_STREAM_IES_S {
    VMP_VIDEO_INFO_V1_S *pstV1;
    VMP_VIDEO_INFO_V2_S *pstV2;
    VMP_VIDEO_EXTEND_STREAM_S *pstExt;
};
uint32_t Conf_VP_GetVideoStreamParam(const VMP_RES_CODE_S *pstResCode, uint32_t u32Num,
                                     const std::function<CONF_STREAM_IES_S(uint32_t)> &fnIes);
/* 12-byte picture adjustment: 101 without input, 102 without record. */
uint32_t Conf_VP_GetVideoDisplayParam(const VMP_RES_CODE_S *pstResCode, CONF_DISPLAY_PARAM_S *pstOut);
/* A copy of the camera's audio entries (at most the table's 4). 101, 102. */
uint32_t Conf_VP_GetAudioStreamParam(const VMP_RES_CODE_S *pstResCode, std::array<CONF_AUDIO_STREAM_S, 4> *pastOut,
                                     uint16_t *pu16Count);
/* PTZ information for the ONVIF profiles (IE 679, 64 bytes): the put
 * stores it (the 16-bit field at byte 24 as its low byte) and sets the
 * flag; 101 without input, 108 without record. The get: 101, 102. */
uint32_t Conf_VP_PutIPCPtzInfo(const VMP_RES_CODE_S *pstResCode, const uint8_t *pu8Ptz64);
uint32_t Conf_VP_GetOnsPtzParam(const VMP_RES_CODE_S *pstResCode, uint32_t *pu32Flag, uint8_t *pu8Ptz64);

/* Tests: forget every record. */
void Conf_VP_Reset();

#endif
