/*
 * What the ONVIF and private-extension device channels read of their
 * camera's device object: the ONVIF kind's data (OAG_ONVIF_DEV_S), or, for
 * another object of access type 1 or 2 (tests), what it hands out through
 * OAG_ONVIF_CHL_SRC_S. A device object of neither (or none) is answered
 * 102 like a missing device.
 */
#ifndef NVR_OAG_OAG_DEV_CHL_ONVIF_H
#define NVR_OAG_OAG_DEV_CHL_ONVIF_H

#include <cstdint>

#include "src/oag/oag_dev.h"

struct OAG_ONVIF_PTZ_PROFILE_S;
struct OAG_ONVIF_IMAGING_RANGE_S;

struct OAG_ONVIF_CHL_DATA_S {
    const char *pszDevCode;
    const char *pszUser;
    const char *pszPasswd;
    uint32_t u32PtzCfgAvailable;        /* 0: the camera has no PTZ configuration */
    OAG_ONVIF_PTZ_PROFILE_S *pstPtz;    /* PTZ block with its preset list */
    const char *pszImagingUrl;
    const char *pszMediaUrl;
    const char *pszPlusUrl;             /* private extension service */
    OAG_ONVIF_IMAGING_RANGE_S *pstImaging; /* imaging token area */
    const char *apszProfileToken[OAG_STREAM_PROFILE_NUM]; /* main, sub, third */
    const char *pszVideoSourceToken;    /* of the main profile */
    const char *pszMainUdpUrl;          /* stream profile 0's addresses (talk) */
    const char *pszMainTcpUrl;
    char *pszReplayUrl;                 /* replay address (512), rewritten in place for HA */
};

struct OAG_ONVIF_CHL_SRC_S {
    virtual ~OAG_ONVIF_CHL_SRC_S() = default;
    /* Fills every pointer; called with the camera's device lock held. */
    virtual void GetChlData(OAG_ONVIF_CHL_DATA_S *pstData) = 0;
};

/* The talk address: stream profile 0's UDP (transport 0) or interleaved
 * address, at most u32Len - 1 characters. False for a camera without ONVIF
 * data (GB/T 28181, RTSP-only) or without that address. */
/* The camera's replay address buffer (512 characters), nullptr without. */
char *OAG_Onvif_GetReplayUrl(OAG_DEV_S *pstDev);
bool OAG_Onvif_GetTalkUrl(OAG_DEV_S *pstDev, uint32_t u32Transport, char *pszOut, uint32_t u32Len);
/* The stream addresses (UDP and interleaved) of the main, sub and third
 * profile into three zeroed records: all three of the ONVIF kinds, the main
 * one of another object. False for a camera without ONVIF data. */
bool OAG_Onvif_GetStreamUrls(OAG_DEV_S *pstDev, OAG_STREAM_PROFILE_S *pstOut);

#endif
