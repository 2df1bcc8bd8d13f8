/*
 * The ONVIF discovery scopes the recorder announces (WS-Discovery Hello and
 * ProbeMatch, GetScopes): fourteen fixed entries filled at start-up from the
 * device information record shared with the ONVIF libraries, updated when
 * the device name or the MAC changes, handed out as an array or as one
 * blank-separated text.
 *
 * The ONVIF libraries are C: everything they reach has C linkage. The
 * table is guarded by its own lock, so the discovery thread may pack it
 * while the device server's thread updates it.
 */
#ifndef NVR_FRAME_ONVIF_SCOPES_H
#define NVR_FRAME_ONVIF_SCOPES_H

#include <cstdint>

#define ONVIF_SCOPE_NUM 14u
#define ONVIF_SCOPE_LEN 128u /* at most 127 characters and a NUL */
/* Scope prefix of the ONVIF Core Specification. */
#define ONVIF_SCOPE_PREFIX "onvif://www.onvif.org/"

#define ONVIF_DEVICE_TYPE_NUM 9u
#define ONVIF_DEVICE_TYPE_LEN 64u
/* Rows of gszDeviceType the recorder uses for its own type scope. */
#define ONVIF_DEVICE_TYPE_NVR 3u
#define ONVIF_DEVICE_TYPE_NVR_BACKUP 4u

/* The recorder's identity as the camera manager fills it for the discovery
 * library (492 bytes). Texts are NUL-terminated within their fields. */
struct __attribute__((packed)) OAG_DIS_NVT_INFO_S {
    char szDevType[32];       /*   0 "NVR" or "DVR" */
    char szDevName[64];       /*  32 device name; the scope takes up to 32 characters */
    char szModel[32];         /*  96 */
    uint8_t au8Reserved1[64]; /* 128 */
    char szManufacturer[64];  /* 192 */
    uint8_t au8Reserved2[64]; /* 256 */
    char szIpAddr[40];        /* 320 dotted IPv4 text */
    char szSerialNo[32];      /* 360 */
    char szSwVersion[64];     /* 392 */
    char szMac[32];           /* 456 12 hexadecimal characters */
    uint16_t u16VideoNum;     /* 488 analog plus digital channels */
    uint16_t u16Reserved;     /* 490 */
};
static_assert(sizeof(OAG_DIS_NVT_INFO_S) == 492);

extern "C" {

/* Shared with the ONVIF libraries; filled before ONVIF_Scopes_InitScopes. */
extern OAG_DIS_NVT_INFO_S gstDisNvtInfo;
/* Prefix + "type/Reserved", "type/IPC", "type/FishEyeIPC",
 * "type/Net_Video_Recorder", "type/Net_Video_Recorder_Backup",
 * "type/Network_Video_Decoder", "type/Network_Video_Encoder",
 * "type/Network_Video_DMC", "type/IPC/Economic_FishEye". */
extern char gszDeviceType[ONVIF_DEVICE_TYPE_NUM][ONVIF_DEVICE_TYPE_LEN];

/* Fills all 14 entries from gstDisNvtInfo and the hot-standby work mode
 * (mode other than 0: the backup recorder's type). 0. */
uint32_t ONVIF_Scopes_InitScopes(void);
/* Copies the entries into u32Count entries of u32EntrySize bytes (each
 * bounded and terminated). 0; 102 for nullptr, fewer than 14 entries or
 * entries below 128 bytes. */
uint32_t ONVIF_Scopes_GetScopes(uint32_t u32Count, uint32_t u32EntrySize, char *pszOut);
/* The entries in order, each followed by a blank, into pszOut of u32Size
 * bytes, stopping before the first entry that does not fit (always
 * terminated). 0; 102 for nullptr or size 0. */
uint32_t ONVIF_Scopes_PacketScopes(uint32_t u32Size, char *pszOut);
/* Rewrites the name entry from the configured device name. 0 or the code
 * of the failed step (logged). */
uint32_t ONVIF_Scopes_UpdateNameScope(void);
/* Rewrites the MAC entry with the MAC of the NIC holding pszIp. 0, 101 for
 * nullptr, or the code of the failed step (logged). */
uint32_t ONVIF_Scopes_UpdateMacScope(const char *pszIp);
/* The rest of the first line "key=..." (lines beginning with '#' skipped,
 * lines of up to 999 characters) of a text file (a system path), without
 * its line end, bounded by u32Size. 0 found; 112 not
 * found; 100 the file cannot be opened; 102 for a missing argument. */
uint32_t ONVIF_Scopes_GetFileValue(const char *pszPath, const char *pszKey, uint32_t u32Size, char *pszOut);

} /* extern "C" */

/* The recorder's device name (camera-access subsystem): at least 64 bytes
 * of output. 0, 102 for a short or missing output, or the store's code.
 * Referenced weakly here: without a definition in the program the name
 * update answers 113. */
uint32_t OAG_PUB_GetDevName(uint32_t u32Size, char *pszName);

#endif
