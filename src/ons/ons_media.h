/*
 * The media configuration store of the ONVIF server and its token grammar:
 * one device audio profile, a video and an audio source configuration per
 * channel, and per online channel its profiles (one per stream) with their
 * encoder, audio encoder, analytics, PTZ and private encoder configurations.
 *
 * Threads: the store has no lock. It is created before the server thread
 * runs and afterwards changed and read only on the server thread (between
 * requests); the token parsers and creators touch no shared data and may be
 * called anywhere.
 *
 * Channel numbers: every source, configuration, OSD and analytics token and
 * every /cN/ path carries the global channel N (from 1, analog channels
 * first). Profile tokens carry the channel's resource code; their channel
 * is found through the one mapping below.
 */
#ifndef NVR_ONS_ONS_MEDIA_H
#define NVR_ONS_ONS_MEDIA_H

#include <cstddef>
#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

struct soap;
struct tt__Profile;
struct tds__Service;
struct tt__Config;

/* List index and kind of a stored configuration. */
enum ONS_MEDIA_CONFIG_TYPE_E : uint32_t {
    ONS_MEDIA_CFG_VIDEO_SOURCE = 0,
    ONS_MEDIA_CFG_AUDIO_SOURCE = 1,
    ONS_MEDIA_CFG_VIDEO_ENCODER = 2,
    ONS_MEDIA_CFG_AUDIO_ENCODER = 3,
    ONS_MEDIA_CFG_VIDEO_ANALYTICS = 4,
    ONS_MEDIA_CFG_AUDIO_OUTPUT = 5, /* never created */
    ONS_MEDIA_CFG_AUDIO_DECODER = 6, /* never created */
    ONS_MEDIA_CFG_PTZ = 7,
    ONS_MEDIA_CFG_METADATA = 8, /* never created */
    ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS = 9,
    ONS_MEDIA_CFG_TYPE_NUM = 10,
};

inline constexpr uint32_t ONS_MEDIA_TOKEN_LEN = 64;

/* ---- Channel mapping ----------------------------------------------------------- */
/* The global channel of a channel's resource code: a local channel is its
 * index, a camera channel follows the analog ones; 0 for anything else
 * (the device audio code included). */
uint32_t ONS_MEDIA_ChlOfResCode(const VMP_RES_CODE_S *pstCode);
/* The resource code of a global channel: 0, or 102 for 0 or a channel
 * beyond analog + digital. */
uint32_t ONS_MEDIA_ResCodeOfChl(uint32_t u32Chl, VMP_RES_CODE_S *pstCode);
/* Analog + digital channels as the driver reports them. */
uint32_t ONS_MEDIA_ChannelCount();

/* ---- Token parsers (text only, never the store) ------------------------------ */
/* Configuration, source and OSD tokens NNNss: the resource code of channel
 * NNN (0, 112 for channel 0 or an unknown channel, 102 without input). */
uint32_t ONS_MEDIA_GetResCodeByConfigToken(const char *pszToken, VMP_RES_CODE_S *pstCode);
/* ss of NNNss (0 or 102). */
uint32_t ONS_MEDIA_GetStreamTypeByConfigToken(const char *pszToken, uint8_t *pu8Stream);
/* NNN of NNNss (0 or 102). */
uint32_t ONS_MEDIA_GetChlIndexByVideoSrcToken(const char *pszToken, uint8_t *pu8Chl);
/* The global channel of a profile token (0 for the device audio profile):
 * 0, 102 or 112. */
uint32_t ONS_MEDIA_GetChlIndexByProfileToken(const char *pszToken, uint8_t *pu8Chl);
/* The stream after the first "s" of a profile token: 0, 102 or 112. */
uint32_t ONS_MEDIA_GetStreamTypeByToken(const char *pszToken, uint8_t *pu8Stream);
/* Bytes 0, 1, 2, 4 and 7 of the resource code from "token:a/b/c/d/e/...";
 * the other bytes are left as the caller set them: 0, 102 or 112. */
uint32_t ONS_MEDIA_GetResCodeByProfileToken(const char *pszToken, VMP_RES_CODE_S *pstCode);
/* An OSD token NNNii: the channel's resource code and the display index
 * 0..7; 321 for anything else. */
uint32_t ONS_MEDIA_ParseOsdToken(const char *pszToken, VMP_RES_CODE_S *pstCode, uint32_t *pu32Index);
/* A receiver token: the number right after "ReceiverToken" (any case,
 * anywhere in the text): 0 or 321. */
uint32_t ONS_RECEIVER_ParseToken(const char *pszToken, uint32_t *pu32Index);

/* ---- Token creators -------------------------------------------------------------- */
void ONS_MEDIA_CreateSrcTokenByChlIndex(uint32_t u32Chl, size_t ulSize, char *pszOut);
void ONS_MEDIA_CreateAnalyTokenByChlIdx(uint32_t u32Chl, size_t ulSize, char *pszOut);
void ONS_MEDIA_CreateDevAudioToken(size_t ulSize, char *pszOut);

/* The ActiveCells text of a cell grid: Base64 of the PackBits of the first
 * min(ceil(columns x rows / 8), 256) bitmap bytes. 0 or 102 (output too
 * small: it needs ONS_MEDIA_CELLS_TEXT_LEN bytes). */
inline constexpr size_t ONS_MEDIA_CELLS_TEXT_LEN = 345;
uint32_t ONS_MEDIA_ActiveCellsText(const uint8_t *pu8Bitmap, uint32_t u32Columns, uint32_t u32Rows, size_t ulSize,
                                   char *pszOut);

/* ---- Store (server thread) --------------------------------------------------- */
/* Creates the start-up content: 0, 104 or 112. */
uint32_t ONS_MEDIA_Init();
/* Frees the whole store. */
void ONS_MEDIA_Destroy();
/* One system event (class 1: 64 online, 128 offline, 256 deleted, 2
 * address): 0 or 102. */
uint32_t ONS_MEDIA_ProcIPCEvent(uint32_t u32Class, uint32_t u32Id, const VMP_RES_CODE_S *pstCode);

/* ---- Lookups (server thread; records belong to the store) --------------- */
struct tt__Profile *ONS_MEDIA_GetProfileByToken(const char *pszToken);
uint32_t ONS_MEDIA_GetResCodeBySrcToken(const char *pszToken, VMP_RES_CODE_S *pstCode);
uint32_t ONS_MEDIA_GetResCodeByVideoSrcCfgToken(const char *pszToken, VMP_RES_CODE_S *pstCode);
uint32_t ONS_MEDIA_GetResCodeByChlIndex(uint32_t u32Chl, VMP_RES_CODE_S *pstCode);
/* The stored record of a kind (its gSOAP structure) by token, or nullptr. */
void *ONS_MEDIA_GetConfig(uint32_t u32Type, const char *pszToken);
/* A copy of every record of a kind in the current request's memory: 0,
 * 102, 104, 112, 294 or 295 (empty lists by kind). */
uint32_t ONS_MEDIA_GetConfigs(uint32_t u32Type, int *ps32Count, void **ppArray);
/* Rewrites one simple-item value (bElement false) or element-item XML of a
 * stored analytics module or rule (a record ONS_MEDIA_GetConfig gave):
 * 0, 102 or 112. */
uint32_t ONS_MEDIA_SetAnalyticsItem(const struct tt__Config *pstCfg, bool bElement, int s32Index, const char *pszValue);
/* The profiles in list order (tests, the sort of GetProfiles). */
uint32_t ONS_MEDIA_ProfileCount();
struct tt__Profile *ONS_MEDIA_ProfileAt(uint32_t u32Index);

/* ---- Addresses -------------------------------------------------------------------- */
/* Live address of a channel's stream for the current client: stream type
 * 0 (unicast) only; protocol 3 (HTTP) the HTTP port, any other the RTSP
 * port. 0 or 112. */
uint32_t ONS_MEDIA_CreateUri(uint32_t u32StreamType, uint32_t u32Protocol, uint32_t u32Chl, uint32_t u32Stream,
                             size_t ulSize, char *pszOut);
/* The media and receiver rows of the device service's service list. */
void ONS_MEDIA_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_RECEIVER_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);

/* Tests: the store as after ONS_MEDIA_Init. */
void ONS_MEDIA_ResetForTest();

#endif
