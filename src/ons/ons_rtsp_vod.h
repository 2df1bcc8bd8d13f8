/*
 * Playback sessions of the RTSP server: the replay address a client plays
 * and the time window a PLAY asks "vod" for.
 */
#ifndef NVR_ONS_ONS_RTSP_VOD_H
#define NVR_ONS_ONS_RTSP_VOD_H

#include <cstddef>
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

/* A playback PLAY or PAUSE as the session keeps it until "vod" answers:
 * what the answer says of the window asked. */
struct ONS_VOD_ASK_S {
    uint8_t u8Method;      /* ONS_RTSP_PLAY or ONS_RTSP_PAUSE */
    uint8_t u8Clock;       /* the Range was a clock range (answered as one) */
    uint8_t u8End;         /* the window has an end */
    uint32_t u32Date;      /* the answer carries a Date */
    uint32_t u32End;       /* seconds since 1970 */
    /* npt 0 of the session, ms since 1970; 0: the address's begin. Set by
     * the first PLAY answer to the key frame it starts at when that lies
     * before the begin: npt has no time before 0, and the times a client
     * maps from the answers must be the ones its later Ranges mean. */
    uint64_t u64OriginMs;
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
 * position, 0xFFFFFFFF); no Range at all goes on from the current position
 * with the end in force. *pbEnd says whether an end is sent. 0, 101 (a
 * range kind other than npt or clock) or 102 (a start beyond the end). */
uint32_t ONS_VOD_PlayWindow(const ONS_VOD_URL_S &stUrl, const ONS_RTSP_INFO_S &stInfo, uint32_t *pu32Start,
                            uint32_t *pu32End, bool *pbEnd);

/* The Range text of a PLAY answer: the recorded time (second and
 * millisecond) its media starts from, as npt from the session's npt 0 (the
 * address's begin unless the ask names another) or, for a clock request
 * or an address without a begin, as clock; then the end when the window
 * has one (the media runs through the end's second: the next one). Into
 * pszOut of ulSize bytes. A time before npt 0 is npt 0. */
void ONS_VOD_RangeText(const ONS_VOD_URL_S &stUrl, const ONS_VOD_ASK_S &stAsk, uint32_t u32Sec, uint32_t u32Ms,
                       char *pszOut, size_t ulSize);

#endif
