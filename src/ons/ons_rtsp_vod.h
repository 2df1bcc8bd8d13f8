/*
 * Playback sessions of the RTSP server: the replay address a client plays
 * and the time window a PLAY asks "vod" for.
 */
#ifndef NVR_ONS_ONS_RTSP_VOD_H
#define NVR_ONS_ONS_RTSP_VOD_H

#include <cstdint>

#include "src/ons/ons_rtsp_parse.h"

/* What a replay address names (the fields of a playback session). */
struct ONS_VOD_URL_S {
    uint8_t u8ChlIndex;    /* from 1 */
    uint8_t u8VODType;     /* 1 video, 2 audio, 0 not named */
    uint32_t u32Begin;     /* seconds since 1970; 0 absent */
    uint32_t u32End;
    bool bSmart;
    bool bHasType;
    uint64_t u64RecordType;
    bool bHasRelation;
    uint8_t u8Relation;    /* 0 and, 1 or */
};

/* Reads a (lower-cased) replay address: ".../c<N>[/b<begin>/e<end>]/replay/
 * [type<mask>/<and|or>/|smart/][video|audio]". 0, 102 (a typed address
 * without its mask or relation) or 112 (no channel or no "replay"). Every
 * element is looked for in the path only, so a host name never reads as one. */
uint32_t ONS_VOD_ParseURL(const char *pszUrl, ONS_VOD_URL_S *pstOut);

/* The channel a replay address names (its right is checked before the
 * rest of the address is read): false when it names none. */
bool ONS_VOD_UrlChannel(const char *pszUrl, uint8_t *pu8Chl);

/* The window a PLAY asks for: npt relative to the address's begin (its end
 * bounded by the address's end), clock absolute (0: from the current
 * position, 0xFFFFFFFF). *pbEnd says whether an end is sent. 0, 101 (a
 * range kind other than npt or clock) or 102 (a start beyond the end). */
uint32_t ONS_VOD_PlayWindow(const ONS_VOD_URL_S &stUrl, const ONS_RTSP_INFO_S &stInfo, uint32_t *pu32Start,
                            uint32_t *pu32End, bool *pbEnd);

#endif
