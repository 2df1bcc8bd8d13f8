/*
 * The camera-side ONVIF client: stateless calls by ONVIF service, each over
 * its own SOAP context, run on the caller's thread.
 *
 * Stack: a per-service operation keeps its context (OAG_SOAP_CTX_STORE_S,
 * about 165 KB) in its own frame, and GetRtspUri holds one while calling
 * operations that hold another: callers need 512 KB of stack for ONVIF
 * calls (the platform's default thread stack of 8 MB is plenty; a worker
 * made with a small stack is not).
 *
 * Credentials: user name and password are never null (empty strings when a
 * camera has none). They travel only as the WS-Security digest token; a
 * camera that answers 401 with a Digest challenge gets the request once
 * more with HTTP Digest. HTTP Basic is never sent.
 *
 * Results: 0 success, 102 invalid input, 104 no memory, 100 or 112 a failed
 * call; the fault codes below only where an operation says so.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_H
#define NVR_OAG_ONVIF_OAG_ONVIF_H

#include <cstdint>
#include <type_traits>

#include "platform/bp/bp_types.h"
#include "src/oag/onvif/oag_soap.h"
#include "src/vmp_msg/vmp_types.h"

enum OAG_SOAP_ERR_E : uint32_t {
    OAG_ERR_SOAP_FAILED = 50001,
    OAG_ERR_SOAP_NOT_AUTHORIZED = 50801,
    OAG_ERR_SOAP_WEAK_PASSWORD = 50811,
    OAG_ERR_SOAP_HOST_CHL_EXCEED = 51302,
    OAG_ERR_SOAP_HOST_NUM_EXCEED = 51303,
    OAG_ERR_SOAP_TIMEOUT = 51307,
    OAG_ERR_SOAP_NO_ROUTE = 51308,
    OAG_ERR_SOAP_NOT_IMPLEMENTED = 51309,
};

/* One row of the fault table. */
struct OAG_SOAP_ERR_S {
    uint32_t u32Code;
    const char *pszReason;
};

/* Bounds of every answer: a larger or deeper one fails the call. */
constexpr uint64_t OAG_ONVIF_MAX_ANSWER = 4u * 1024u * 1024u;
constexpr uint64_t OAG_ONVIF_MAX_SEARCH_ANSWER = 32u * 1024u * 1024u;
constexpr unsigned OAG_ONVIF_MAX_DEPTH = 64;

/* ------------------------------------------------------- contexts, faults */

/* The transport seam: a hook that every context made from now on passes
 * through once set up (it may replace the runtime's connect, send, receive
 * and close callbacks); nullptr restores the runtime's sockets. The fuzz
 * harnesses feed camera answers from memory through it. Set it before any
 * client call runs, never while one does. */
typedef void (*OAG_SOAP_TRANSPORT_PF)(OAG_SOAP_CTX_S *pstCtx);
void OAG_SOAP_PUB_SetTransport(OAG_SOAP_TRANSPORT_PF pfnTransport);

/* Shared kind: allocated by the runtime, 5 s time-outs; null on failure. */
OAG_SOAP_CTX_S *OAG_SOAP_PUB_Init();
/* Releases *ppstCtx and sets it to null; nothing for a null pointer. */
void OAG_SOAP_PUB_Destroy(OAG_SOAP_CTX_S **ppstCtx);
/* Copies user and password into the context (kept for a Digest challenge)
 * and adds the digest token; nothing for an empty user name. */
void OAG_SOAP_PUB_SetAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd);
uint32_t OAG_SOAP_PUB_ConvertSoapErrCode(OAG_SOAP_CTX_S *pstCtx);
/* Maps a Reason and Detail text (either may be null) as the context's
 * fault would be mapped. */
uint32_t OAG_SOAP_PUB_MapFault(const char *pszReason, const char *pszDetail);
void OAG_SOAP_PUB_PrintSoapError(OAG_SOAP_CTX_S *pstCtx, const char *pszFile, int s32Line, const char *pszFunc,
                                 const char *pszFmt, ...) __attribute__((format(printf, 5, 6)));
uint32_t OAG_SOAP_PUB_Convert2SoapIP(OAG_SOAP_CTX_S *pstCtx, const BP_ADDR_S *pstAddr, struct tt__IPAddress *pstIP);

#define OAG_SOAP_PRINT_ERR(ctx, ...) OAG_SOAP_PUB_PrintSoapError((ctx), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Per-service kind: the context lives in the caller's storage. 0, 100, 102. */
uint32_t OAG_Onvif_Devicemgmt_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_Devicemgmt_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);
/* The event service and its notification operations (5 s time-outs). */
uint32_t OAG_Onvif_Event_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_Event_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);
uint32_t OAG_Onvif_DeviceIO_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_DeviceIO_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);
uint32_t OAG_Onvif_Media_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_Media_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);

uint32_t __OAG_Onvif_Analytics_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void __OAG_Onvif_Analytics_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);
uint32_t __OAG_Onvif_Imaging_SoapInit(OAG_SOAP_CTX_S *pstCtx);
void __OAG_Onvif_Imaging_SoapDeinit(OAG_SOAP_CTX_S *pstCtx);
uint32_t OAG_Onvif_Mask_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_Mask_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);
uint32_t OAG_Onvif_Ptz_Soap_Init(OAG_SOAP_CTX_S *pstCtx);
void OAG_Onvif_Ptz_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx);

/* Runs one stub call; a 401 with a Digest challenge is answered once with
 * HTTP Digest from the credentials the context was given. Returns the
 * runtime's code. */
template <typename F>
int OAG_Onvif_Call(OAG_SOAP_CTX_S *pstCtx, F &&fnCall);
int OAG_Onvif_DigestRetry(OAG_SOAP_CTX_S *pstCtx, int s32Err, int (*pfnCall)(OAG_SOAP_CTX_S *, void *), void *pArg);
/* Puts the digest token back when a previous answer replaced the header
 * (the runtime keeps the last header received). */
void OAG_Onvif_PrepareCall(OAG_SOAP_CTX_S *pstCtx);
template <typename F>
int OAG_Onvif_Call(OAG_SOAP_CTX_S *pstCtx, F &&fnCall)
{
    OAG_Onvif_PrepareCall(pstCtx);
    int s32Err = fnCall();
    if (s32Err != 401)
        return s32Err;
    return OAG_Onvif_DigestRetry(
        pstCtx, s32Err, [](OAG_SOAP_CTX_S *, void *pArg) { return (*static_cast<std::remove_reference_t<F> *>(pArg))(); },
        &fnCall);
}

/* Per-service operations: adds the digest token and remembers the
 * credentials for a Digest challenge; nothing for an empty user name. */
uint32_t OAG_Onvif_AddAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd);

uint32_t OAG_Onvif_PtDurationToSecond(const char *pszText, uint32_t *pu32Sec);
int32_t OAG_Onvif_CompareVersion(int32_t s32Major1, int32_t s32Minor1, int32_t s32Major2, int32_t s32Minor2);

/* ------------------------------------------------------------ WS-Security */

uint32_t OAG_Onvif_EncryptHeader(const char *pszUser, const char *pszPasswd, OAG_SOAP_CTX_S *pstCtx);
/* Created = s64Created (seconds since the epoch), or now for 0. */
uint32_t OAG_Onvif_EncryptHeaderEx(const char *pszUser, const char *pszPasswd, OAG_SOAP_CTX_S *pstCtx,
                                   int64_t s64Created);

struct SHA1_CONTEXT_S {
    uint32_t au32Hash[5];
    uint32_t u32LengthLow;
    uint32_t u32LengthHigh;
    uint8_t au8Block[64];
    int32_t s32Index;
    int32_t s32Computed;
    int32_t s32Corrupted;
};
void SHA1Reset(SHA1_CONTEXT_S *pstCtx);
void SHA1Input(const uint8_t *pu8Data, uint32_t u32Len, SHA1_CONTEXT_S *pstCtx);
int32_t SHA1Result(SHA1_CONTEXT_S *pstCtx);
int32_t SHA1ResultOut(SHA1_CONTEXT_S *pstCtx, uint8_t au8Out[20]);
void SHA1PadMessage(SHA1_CONTEXT_S *pstCtx);
void SHA1ProcessMessageBlock(SHA1_CONTEXT_S *pstCtx);
uint32_t __Onvif_CalcNonce(uint8_t au8Nonce[16]);
int32_t __Onvif_CalcDigest(const char *pszCreated, const uint8_t *pu8Nonce, uint32_t u32NonceLen,
                           const char *pszPasswd, uint8_t au8Out[20]);

/* ------------------------------------------------------ device management */

struct OAG_ONVIF_ADDR_SLOT_S {
    char szAddr[256];
    uint32_t u32Present;
};
struct OAG_ONVIF_SERVICE_ADDR_S {
    OAG_ONVIF_ADDR_SLOT_S stDevice;
    OAG_ONVIF_ADDR_SLOT_S stDeviceIO;
    OAG_ONVIF_ADDR_SLOT_S stAnalytics;
    OAG_ONVIF_ADDR_SLOT_S stEvents;
    OAG_ONVIF_ADDR_SLOT_S stImaging;
    OAG_ONVIF_ADDR_SLOT_S stMedia;
    OAG_ONVIF_ADDR_SLOT_S stPtz;
    OAG_ONVIF_ADDR_SLOT_S stSearch;
    OAG_ONVIF_ADDR_SLOT_S stReplay;
    OAG_ONVIF_ADDR_SLOT_S stPlus;
    uint32_t u32PlusFlag;
    uint32_t u32AudioOutNum; /* the device I/O section's audio outputs */
};

struct OAG_ONVIF_DEV_INFO_S {
    char szManufacturer[32];
    char szModel[32];
    char szFirmwareVersion[64];
    char szSerialNumber[32];
    char szHardwareId[32];
};

struct OAG_ONVIF_NET_CFG_S {
    char szIPv4[44];
    char szGateway[40];
    uint32_t u32PrefixLen;
};

struct OAG_ONVIF_RELAY_OUTPUT_S {
    uint8_t au8Owner[8];
    char szToken[64];
    uint8_t u8IdleState; /* 1 open, 2 closed */
    uint32_t u32DelayTime;
};
struct OAG_ONVIF_RELAY_OUTPUTS_S {
    uint16_t u16Num;
    OAG_ONVIF_RELAY_OUTPUT_S astOutput[2];
};
struct OAG_ONVIF_RELAY_CFG_S {
    char szToken[64];
    uint32_t u32DelayTime;
    uint8_t u8IdleState; /* 1 open, 2 closed */
};

struct OAG_PLUS_SERVICE_CAP_S {
    uint32_t u32Owner0;
    uint32_t u32FlagA;
    uint32_t u32FlagB;
    uint32_t u32Owner3;
    uint32_t u32FlagC;
    uint32_t u32FlagD;
    uint32_t u32FlagE;
    uint32_t u32VerMajor;
    uint32_t u32VerMinor;
};

/* The private extension's namespaces. */
extern const char *const OAG_ONVIF_PLUS_SCHEMA_NS;
extern const char *const OAG_ONVIF_PLUS_SERVICE_NS;

uint32_t OAG_Onvif_GetCapabilities(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   uint32_t *pu32InputNum, uint32_t *pu32RelayNum, OAG_ONVIF_SERVICE_ADDR_S *pstAddr,
                                   OAG_PLUS_SERVICE_CAP_S *pstPlusCap);
uint32_t OAG_Onvif_GetDeviceInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                 OAG_ONVIF_DEV_INFO_S *pstInfo);
uint32_t OAG_Onvif_Devicemgmt_GetServices(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          uint32_t u32Unused, OAG_PLUS_SERVICE_CAP_S *pstCap);
uint32_t OAG_Onvif_Devicemgmt_GetScopes(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t *pu32Type, char szScope[64]);
uint32_t OAG_Onvif_Devicemgmt_GetNetworkInterfaces(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   OAG_ONVIF_NET_CFG_S *pstCfg);
uint32_t OAG_Onvif_Devicemgmt_SetNetworkInterfaces(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const char *pszCurIp, const OAG_ONVIF_NET_CFG_S *pstCfg);
uint32_t OAG_Onvif_GetMacInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszIp,
                              char szMac[32]);
uint32_t OAG_Onvif_Devicemgmt_GetUploadURI(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                           uint32_t u32Len, char *pszOut);
uint32_t OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                      const uint32_t *pu32Kind);
void OAG_Onvif_RebootIpc(const char *pszUrl, const char *pszUser, const char *pszPasswd);
uint32_t OAG_Onvif_Devicemgmt_SetRelayOutputState(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                  const char *pszToken, uint8_t u8State);
uint32_t OAG_Onvif_Devicemgmt_SetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              const OAG_ONVIF_RELAY_CFG_S *pstCfg);
uint32_t OAG_Onvif_Devicemgmt_GetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              OAG_ONVIF_RELAY_OUTPUTS_S *pstOut);

/* ------------------------------------------------------------- discovery */

struct OAG_ONVIF_PROBE_MATCH_S {
    char szXAddrs[512];
    char szScopes[512];
    char szTypes[128];
    char szFrom[16]; /* dotted address the answer came from */
};

/* Sends one WS-Discovery Probe for network video transmitters and collects
 * up to u32Max ProbeMatches answering it, for at most u32WaitMs (less once
 * u32Max arrived). 0 (also with no match), 102, 104, 112. */
uint32_t OAG_Onvif_Discovery_Probe(uint32_t u32WaitMs, OAG_ONVIF_PROBE_MATCH_S *pstOut, uint32_t u32Max,
                                   uint32_t *pu32Num);

/* Where one probe run goes: each target a dotted IPv4 address (the
 * multicast group for a family probe, camera addresses for unicast),
 * u16Port their discovery port, pszIfAddr the own address whose interface
 * multicast leaves by (nullptr: the routing table's choice). The run ends
 * after u32WaitMs of platform time, at u32Max answers, or once every
 * unicast target answered. */
struct OAG_ONVIF_PROBE_RUN_S {
    const char *const *ppszTargets;
    uint32_t u32TargetNum;
    uint16_t u16Port;
    const char *pszIfAddr;
    uint32_t u32WaitMs;
};
uint32_t OAG_Onvif_Discovery_ProbeRun(const OAG_ONVIF_PROBE_RUN_S *pstRun, OAG_ONVIF_PROBE_MATCH_S *pstOut,
                                      uint32_t u32Max, uint32_t *pu32Num);
/* One datagram (ulLen bytes) as the probe's listening reads it: the
 * ProbeMatches relating to pszMessageId go into up to u32Max records (the
 * answering address left empty); anything else is served and dropped, and
 * nothing is sent. 0, 102, 104. Also the fuzz harness's entry. */
uint32_t OAG_Onvif_Discovery_ReadAnswer(const char *pcData, size_t ulLen, const char *pszMessageId,
                                        OAG_ONVIF_PROBE_MATCH_S *pstOut, uint32_t u32Max, uint32_t *pu32Num);

/* ------------------------------------------------------------ camera clock */

/* Record of configuration id 98 as the camera device kinds pass it. */
struct __attribute__((packed)) OAG_DST_CFG_S {
    uint16_t u16Enable;    /*  0 1 = daylight saving on */
    uint16_t u16BiasMin;   /*  2 minutes */
    uint8_t au8Start[4];   /*  4 month from 0, week, weekday, hour */
    uint8_t au8End[4];     /*  8 the same */
};
static_assert(sizeof(OAG_DST_CFG_S) == 12);

uint32_t OAG_Onvif_Devicemgmt_InitTimeZoneTable();
uint32_t OAG_Onvif_SetDateAndTime(const char *pszUrl, const char *pszUser, const char *pszPasswd, const void *pUnused,
                                  const OAG_DST_CFG_S *pstDst, uint32_t u32ForceZone);
uint32_t OAG_ONVIF_TransTimeZoneFromOnvif(const char *pszTZ, int32_t *ps32Offset);
/* The POSIX TZ string of a zone: s32PosixMin minutes west of UTC. */
void OAG_Onvif_Devicemgmt_BuildPosixTZ(int32_t s32PosixMin, const OAG_DST_CFG_S *pstDst, char szOut[48]);

/* ------------------------------------------------------------------ media */

enum OAG_STREAM_MODE_E : uint32_t { OAG_STREAM_MODE_MAIN = 0, OAG_STREAM_MODE_SUB1 = 1, OAG_STREAM_MODE_SUB2 = 2 };

struct OAG_ONVIF_STREAM_INFO_S {
    char szProfileToken[64];
    char szVideoEncToken[64];
    char szVideoSrcToken[64];
    char szVideoSrcCfgToken[64];
    char szAnalyticsToken[64];
    char szAudioEncToken[64];
    char szPtzCfgToken[64];
    char szPtzNodeToken[64];
    char szUdpUri[512];
    char szTcpUri[512];
    uint8_t u8StreamKind; /* 0 main, 1 first sub, 3 second sub, 2 event stream */
    uint32_t u32Width;
    uint32_t u32Height;
    float fQuality;
    uint8_t u8FrameRate;
    uint32_t u32EncInterval;
    uint32_t u32Bitrate;
    uint32_t u32Gov;
    uint32_t u32AudioPresent;
    uint8_t u8AudioEnc; /* 1 G711, 3 G726, 5 other */
    uint32_t u32AudioBitrate;
    uint32_t u32AudioSampleRate;
    uint32_t u32ProfileIndex;
    uint32_t u32Valid;
    int32_t s32RateControl; /* 0 constant, 2 variable, -1 unknown */
    uint8_t u8VideoEnc;     /* 6 H.264, 7 H.265 */
    char szSnapUri[256];
    uint32_t u32SnapInvalidAfterConnect;
    uint32_t u32SnapInvalidAfterReboot;
    uint32_t u32SnapTimeout;
    /* Private-extension encoder settings. */
    uint32_t u32H265Offered;
    uint8_t u8QualityOffered;
    uint8_t u8QualityLevel; /* 1-9 */
    uint8_t u8H264ExtModes; /* bit n: mode n offered */
    uint8_t u8H265ExtModes;
    uint8_t u8CurExtMode; /* 0 normal, 1 basic, 2 advanced, 4 unknown or failed */
};

struct OAG_ONVIF_PTZ_CFG_REF_S {
    char szPtzCfgToken[64];
    char szPtzNodeToken[64];
    uint32_t u32AddCfg;
    uint32_t u32Audio;
};

uint32_t OAG_Onvif_GetRtspUri(const char *pszUrl, OAG_ONVIF_PTZ_CFG_REF_S *pstPtz, const char *pszUser,
                              const char *pszPasswd, uint8_t u8ChlIdx, uint8_t *pu8SrcNum, char szMainToken[64],
                              OAG_ONVIF_STREAM_INFO_S *pstStreams, uint32_t *pu32Tcp);
uint32_t OAG_Onvif_Media_UpdateProfiles(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t u32Num, OAG_ONVIF_STREAM_INFO_S *pstStreams);
uint32_t OAG_Onvif_Media_GetSnapshotUri(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t u32Mode, uint8_t u8Idx, OAG_ONVIF_STREAM_INFO_S *pstStreams);
uint32_t OAG_Onvif_Media_SetSynchronizationPoint(const char *pszUrl, const char *pszToken, const char *pszUser,
                                                 const char *pszPasswd);
uint32_t OAG_Onvif_Media_GetStreamUri(const char *pszUrl, const OAG_ONVIF_STREAM_INFO_S *pstStream,
                                      const char *pszUser, const char *pszPasswd, uint32_t u32Protocol,
                                      char szOut[512]);
uint32_t OAG_Onvif_Media_EnableAudioConfiguration(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                  const char *pszToken);
uint32_t OAG_Onvif_Media_ChangeAudioG711(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd);

/* Encoders and rotation. */
struct OAG_ONVIF_VENC_PARAM_S {
    uint8_t u8StreamKind; /* 0 main, 1 first sub, 3 second sub, 2 event stream */
    uint16_t u16Height;
    uint16_t u16Width;
    uint32_t u32Bitrate;
    uint32_t u32Quality; /* code: 0 best ... 31 worst */
    uint32_t u32FrameRate;
    uint32_t u32Gov;
};
struct OAG_ONVIF_QUALITY_RANGE_S {
    int16_t s16Min;
    int16_t s16Max;
};
struct OAG_ONVIF_RESOLUTION_CAP_S {
    uint16_t u16Height;
    uint16_t u16Width;
    uint16_t u16BitrateMin;
    uint16_t u16BitrateMax;
    uint16_t u16Fixed; /* 1536 */
};
struct OAG_ONVIF_VENC_STREAM_CAP_S {
    uint16_t u16ResNum;
    OAG_ONVIF_RESOLUTION_CAP_S *pstRes;
    uint32_t u32FrameRateNum;
    uint16_t au16FrameRate[30];
};
struct OAG_ONVIF_VENC_CAP_S {
    uint16_t u16StreamNum;
    OAG_ONVIF_VENC_STREAM_CAP_S *pstStream; /* freed by __Media_FreeVideoEncoderCap */
    uint8_t u8Flags;
    uint16_t u16GovMin;
    uint16_t u16GovMax;
};

/* Rotation bits. */
constexpr uint8_t OAG_ONVIF_ROTATE_OFF = 0x01;
constexpr uint8_t OAG_ONVIF_ROTATE_90 = 0x10;
constexpr uint8_t OAG_ONVIF_ROTATE_180 = 0x08;
constexpr uint8_t OAG_ONVIF_ROTATE_270 = 0x20;

/* The camera's quality for a quality code within {min, max}; false for a
 * code outside the table. */
bool OAG_Onvif_Media_QualityOfCode(uint32_t u32Code, const OAG_ONVIF_QUALITY_RANGE_S *pstRange, float *pfQuality);
/* The frame-rate steps of a camera range; 0, 102 (bad range), 112 (no step). */
uint32_t OAG_Onvif_Media_FrameRateSteps(uint32_t u32Min, uint32_t u32Max, OAG_ONVIF_VENC_STREAM_CAP_S *pstCap);

uint32_t OAG_Onvif_Media_SetVideoEncoder(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                         const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                         const OAG_ONVIF_STREAM_INFO_S *pstEventStream,
                                         const OAG_ONVIF_QUALITY_RANGE_S *pstRange,
                                         const OAG_ONVIF_VENC_PARAM_S *pstParam);
uint32_t OAG_Onvif_Media_GetVideoEncoderCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                                   OAG_ONVIF_VENC_CAP_S *pstCap, OAG_ONVIF_QUALITY_RANGE_S *pstRange);
void __Media_FreeVideoEncoderCap(OAG_ONVIF_VENC_CAP_S *pstCap);
uint32_t OAG_Onvif_Media_SetRotate(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint8_t u8Bits);
uint32_t OAG_Onvif_Media_GetRotate(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint8_t *pu8Bits);
uint32_t OAG_Onvif_Media_GetRotateOptions(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, uint32_t *pu32Bits);

/* Audio encoder capability, by byte. */
struct __attribute__((packed)) OAG_ONVIF_AENC_CAP_S {
    uint8_t u8AudioMask;      /* 0 bit 0: audio encoders offered; bit n: stream slot n (from 1) has audio */
    uint8_t u8EncodingBits;   /* 1 0x06: G.711 offered */
    uint8_t u8AudioOutNum;    /* 2 audio outputs (the device I/O section's count, at most 255) */
    uint8_t u8SampleRateBits; /* 3 8000 Hz 0x01 ... 96000 Hz 0x80 */
    uint8_t au8Owner4[3];     /* 4 */
    uint8_t u8Set7;           /* 7 set to 1 when read */
    uint8_t u8Set8;           /* 8 set to 1 when read */
};
static_assert(sizeof(OAG_ONVIF_AENC_CAP_S) == 9);

/* The sample-rate bit of a rate in Hz, or in kHz below 1000; 0 for a rate
 * outside the table. */
uint8_t __GetAudioSampleRate(uint32_t u32Rate);
uint32_t OAG_Onvif_Media_GetAudioEncoderCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                                   OAG_ONVIF_AENC_CAP_S *pstCap);

/* Video-source modes (sensor resolution and frame rate). */
struct OAG_ONVIF_VIN_MODE_S {
    uint16_t u16Height;
    uint16_t u16Width;
    uint32_t u32FrameRate; /* compared in its low 16 bits */
};
struct OAG_ONVIF_VIN_MODE_CAP_S {
    uint32_t u32Owner;
    uint32_t u32Num;
    /* BP_MEM_MallocEx with owner 0, freed by the caller with BP_MEM_FreeEx;
     * none when u32Num is 0. */
    OAG_ONVIF_VIN_MODE_S *pstModes;
};
uint32_t OAG_Onvif_Media_SetVinMode(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                    const char *pszPasswd, const OAG_ONVIF_VIN_MODE_S *pstMode);
uint32_t OAG_Onvif_Media_GetVinMode(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                    const char *pszPasswd, OAG_ONVIF_VIN_MODE_S *pstMode);
uint32_t OAG_Onvif_Media_GetVinModeCapability(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                              const char *pszPasswd, OAG_ONVIF_VIN_MODE_CAP_S *pstCap);

/* On-screen display: positions on a 0-10000 grid, origin top left. */
struct OAG_ONVIF_OSD_POS_S {
    uint32_t u32X;
    uint32_t u32Y;
};
struct OAG_ONVIF_OSD_TEXT_S {
    uint32_t u32Enable;
    OAG_ONVIF_OSD_POS_S stPos;
    uint8_t u8Reserved; /* cleared when read */
    char szText[64];
};
struct OAG_ONVIF_OSD_CFG_S {
    char szChannelName[64];
    uint32_t u32Reserved;   /* cleared when read */
    uint8_t au8Reserved[3]; /* cleared when read */
    uint8_t u8FontLevel;    /* 0 largest ... 3 small */
    uint8_t u8FontPoints;
    uint8_t u8Red;
    uint8_t u8Green;
    uint8_t u8Blue;
    uint32_t u32TimeEnable;
    OAG_ONVIF_OSD_POS_S stTimePos;
    uint8_t u8TimeFormat;
    uint8_t u8DateFormat;
    uint32_t u32NameEnable;
    OAG_ONVIF_OSD_POS_S stNamePos;
    uint8_t u8TextNum;
    OAG_ONVIF_OSD_TEXT_S astText[6];
    char szTimeToken[64];
    char szNameToken[64];
    char aszTextToken[6][64];
};
struct OAG_ONVIF_OSD_CAP_S {
    uint32_t u32FontSize;
    uint32_t u32FontColor;
    int32_t s32FontMin;
    int32_t s32FontMax;
    uint32_t u32TimeMask;
    uint32_t u32DateMask;
};

/* The OSD ability reported upward. */
struct __attribute__((packed)) OAG_ONVIF_OSD_ABILITY_S {
    uint32_t u32TimeOsd;    /*  0 */
    uint32_t u32NameOsd;    /*  4 */
    uint32_t u32FontSize;   /*  8 */
    uint32_t u32FontColor;  /* 12 */
    uint8_t u8OsdNum;       /* 16 */
    uint8_t u8TextLen;      /* 17 always 20 */
    uint8_t u8Flags;        /* 18 bit 0 always set */
    uint8_t u8Owner19;      /* 19 */
    uint8_t u8FontMin;      /* 20 */
    uint8_t u8FontMax;      /* 21 */
    uint8_t au8Owner22[2];  /* 22 */
    uint32_t u32TimeMask;   /* 24 */
    uint32_t u32DateMask;   /* 28 */
};
static_assert(sizeof(OAG_ONVIF_OSD_ABILITY_S) == 32);

void OAG_Onvif_Media_OsdToVector(const OAG_ONVIF_OSD_POS_S &stPos, float *pfX, float *pfY);
void OAG_Onvif_Media_OsdFromVector(float fX, float fY, OAG_ONVIF_OSD_POS_S *pstPos);
/* ITU-R BT.601 studio range, the ONVIF YCbCr colour space. */
void OAG_Onvif_Media_RgbToYCbCr(uint8_t u8R, uint8_t u8G, uint8_t u8B, float *pfY, float *pfCb, float *pfCr);
void OAG_Onvif_Media_YCbCrToRgb(float fY, float fCb, float fCr, uint8_t *pu8R, uint8_t *pu8G, uint8_t *pu8B);
int32_t OAG_Onvif_Media_FontSizeOfLevel(uint8_t u8Level, int32_t s32Min, int32_t s32Max);
uint8_t OAG_Onvif_Media_FontLevelOfSize(int32_t s32Size, int32_t s32Min, int32_t s32Max);
/* u32Private: the private camera kind (its date formats follow the
 * recorder's interface language). */
uint32_t OAG_Onvif_Media_GetOSDCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszVscToken, uint32_t u32Private, OAG_ONVIF_OSD_CAP_S *pstCap,
                                          OAG_ONVIF_OSD_ABILITY_S *pstAbility);
uint32_t OAG_Onvif_Media_GetOSDsInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                     const char *pszVscToken, uint32_t u32Private, const OAG_ONVIF_OSD_CAP_S *pstCap,
                                     OAG_ONVIF_OSD_CFG_S *pstCfg);
uint32_t OAG_Onvif_Media_SetOSD(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                const char *pszVscToken, uint32_t u32Private, const OAG_ONVIF_OSD_CAP_S *pstCap,
                                OAG_ONVIF_OSD_CFG_S *pstCfg);

/* ------------------------------------------------------ search and replay */

struct OAG_ONVIF_EVENT_QUERY_S {
    uint32_t u32Start;
    uint32_t u32End;        /* 0: no end */
    uint32_t u32MaxMatches; /* 0: no limit */
    uint32_t u32KeepAlive;  /* seconds */
    uint32_t u32SourceFilter;
    uint32_t u32Unused;
    uint32_t u32HostNum;
    uint32_t u32SourceNum;
};
struct OAG_ONVIF_EVENT_FETCH_S {
    char szSearchToken[64];
    uint32_t u32SearchEnd;  /* end of the search; 0: none given */
    uint32_t u32MaxResults; /* 0: no limit */
    uint32_t u32WaitSec;
};
struct OAG_ONVIF_RECORD_SPAN_S {
    uint32_t u32Start;
    uint32_t u32End;
};
/* pstSpans: BP_MEM_MallocEx under the "oag_ctrl" handle, freed by the
 * caller with BP_MEM_FreeEx; none when u32Num is 0. */
struct OAG_ONVIF_RECORD_SPAN_LIST_S {
    uint32_t u32Num;
    OAG_ONVIF_RECORD_SPAN_S *pstSpans;
};
struct OAG_ONVIF_RECORDING_SUMMARY_S {
    uint32_t u32DataFrom;
    uint32_t u32DataUntil;
    uint32_t u32NumRecordings;
};

uint32_t OAG_Onvif_Search_FindEvents(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                     const OAG_ONVIF_EVENT_QUERY_S *pstQuery, uint32_t u32TokenLen, char *pszToken);
uint32_t OAG_Onvif_Search_GetEventSearchResults(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                const OAG_ONVIF_EVENT_FETCH_S *pstFetch, uint8_t u8RecTokenLen,
                                                char *pszRecToken, OAG_ONVIF_RECORD_SPAN_LIST_S *pstList);
uint32_t OAG_Onvif_Search_EndSearch(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    const char *pszToken);
uint32_t OAG_Onvif_Search_GetRecordingSummary(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              OAG_ONVIF_RECORDING_SUMMARY_S *pstSummary);
uint32_t OAG_Onvif_Replay_GetReplayUrl(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                       const char *pszRecToken, uint32_t u32Len, char *pszOut);

/* ------------------------------------------------------- private extension */

enum OAG_PLUS_PLAN_TYPE_E : uint32_t {
    OAG_PLUS_PLAN_VIDEO_LOST = 0,
    OAG_PLUS_PLAN_MOTION = 1,
    OAG_PLUS_PLAN_TAMPER = 2,
    OAG_PLUS_PLAN_INPUT = 3,
    OAG_PLUS_PLAN_SOUND = 4,
    OAG_PLUS_PLAN_SMART_SNAPSHOT = 5,
    OAG_PLUS_PLAN_CROSS_LINE = 6,
    OAG_PLUS_PLAN_INTRUSION = 7,
    OAG_PLUS_PLAN_FACE = 8,
    OAG_PLUS_PLAN_PEOPLE_COUNT = 9,
};

/* The two fields of a private camera's encoding capability record that
 * the extension version decides (the record belongs to the device kind). */
struct OAG_PLUS_ENC_CAP_S {
    uint8_t u8CanBeCfg;
    uint8_t u8ImageFormatCap;
};

/* Switches travel as "true" (only for 1) and "false". */
uint32_t __OAG_Onvif_Plus_SendCommand(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, const char *pszCmd, const char *pszValue);
uint32_t OAG_Onvif_Plus_EnablePlan(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input, uint32_t u32Switch);
uint32_t OAG_Onvif_Plus_SetFullPlan(const char *pszUrl, const char *pszToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input, uint32_t u32Switch);
uint32_t OAG_Onvif_Plus_GetCommandEnable(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input,
                                         uint32_t *pu32Enable);
uint32_t OAG_Onvif_Plus_EnableTamperProof(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, uint32_t u32Switch);
uint32_t OAG_Onvif_Plus_EnableMotionsMetadata(const char *pszUrl, const char *pszToken, const char *pszUser,
                                              const char *pszPasswd, uint32_t u32Switch);
uint32_t OAG_Onvif_Plus_EnableUPNP(const char *pszUrl, const char *pszUser, const char *pszPasswd, uint32_t u32Switch);
uint32_t OAG_Onvif_Plus_GetUpdateStatus(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t *pu32Status);
/* One alarm input of a camera as the recorder lists it. */
struct OAG_ALARM_IN_INFO_S {
    VMP_RES_CODE_S stResCode; /* the caller's */
    char szName[64];
    uint8_t u8Type;   /* 1 or 2 */
    uint8_t u8Enable; /* 1 or 0 */
};
uint32_t OAG_Onvif_Plus_GetDigitalInputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                         OAG_ALARM_IN_INFO_S *pstInputs, uint32_t u32Num);
struct CFG_SWITCH_IN_S; /* src/conf/conf_boolean.h */
/* pstCfg: the recorder's input settings (record 47); the input number is
 * its resource code's last byte, from 1. */
uint32_t OAG_Onvif_Plus_SetDigitalInput(const char *pszUrl, const char *pszIoUrl, const char *pszUser,
                                        const char *pszPasswd, const CFG_SWITCH_IN_S *pstCfg);
uint32_t OAG_Onvif_Plus_SetDisconnectStore(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                           const char *pszSrcToken, const char *pszAddr, const char *pszEncToken);
/* Sets flags A to E for the answer's members 3, 4, 6, 7 and 8 equal to 1;
 * never clears one. 0, 101 (no capabilities), 102, 104, 112. */
uint32_t OAG_Onvif_Plus_GetServices(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_PLUS_SERVICE_CAP_S *pstCap);
void OAG_Onvif_Plus_GetIPCShowUpgradeCap(int32_t s32Major, int32_t s32Minor, int32_t s32Value,
                                         OAG_PLUS_ENC_CAP_S *pstCap);

/* Extended encode modes: 0 "NORMAL", 1 "BASIC_TOLVA", 2 "ADVANCED_TOLVA",
 * 4 any other text. */
struct OAG_PLUS_VENC_CHANGE_S {
    uint32_t u32Mask; /* 0x02 quality, 0x04 encoding, 0x08 bit-rate control, 0x10 extended mode */
    uint32_t u32Quality;
    uint32_t u32Encoding; /* the recorder's code: 7 H.265 */
    uint32_t u32RateControl; /* 0 constant, else variable */
    uint8_t u8ExtMode;
};
uint32_t OAG_Onvif_Plus_GetVideoEncoderOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                               OAG_ONVIF_STREAM_INFO_S *pstStreams, int32_t *ps32EncCap);
uint32_t OAG_Onvif_Plus_GetVideoEncoderConfigurations(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                      OAG_ONVIF_STREAM_INFO_S *pstStreams);
uint32_t OAG_Onvif_Plus_SetVideoEncoder(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        const char *pszToken, const OAG_PLUS_VENC_CHANGE_S *pstChange);

/* The event stream's encoder (media address) into pstEvent. */
uint32_t OAG_Onvif_Plus_GetEventStreamVideoEncoder(const char *pszMediaUrl, const char *pszUser, const char *pszPasswd,
                                                   OAG_ONVIF_STREAM_INFO_S *pstEvent);
/* The three slots' private settings, then the main slot copied into the
 * event slot and the event stream's encoder over it; always 0. */
uint32_t OAG_Onvif_Plus_GetVideoEncoder(const char *pszUrl, const char *pszMediaUrl, const char *pszUser,
                                        const char *pszPasswd, OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                        OAG_ONVIF_STREAM_INFO_S *pstEvent);
uint32_t OAG_Onvif_Plus_ChangeStreamMode(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                         const char *pszPasswd, uint32_t u32Flag);

/* --------------------------------------------------------------- device I/O */

struct OAG_ONVIF_DIGITAL_INPUT_S {
    uint8_t au8Owner[8];
    char szToken[64];
    uint8_t u8IdleState; /* 1 open, 2 closed */
    uint8_t u8Enabled;
};
struct OAG_ONVIF_RELAY_CAP_S {
    uint8_t au8Owner[4];
    uint16_t u16DelayMin; /* seconds */
    uint16_t u16DelayMax;
};

uint32_t OAG_Onvif_DeviceIO_SetRelayOutputState(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                const char *pszToken, uint8_t u8State);
uint32_t OAG_Onvif_DeviceIO_SetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const OAG_ONVIF_RELAY_CFG_S *pstCfg);
/* pstOut: 2 entries; pstOut for digital inputs: 8 entries. */
uint32_t OAG_Onvif_DeviceIO_GetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            OAG_ONVIF_RELAY_OUTPUT_S *pstOut, uint16_t *pu16Num);
uint32_t OAG_Onvif_DeviceIO_GetDigitalInputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             OAG_ONVIF_DIGITAL_INPUT_S *pstOut, uint16_t *pu16Num);
uint32_t OAG_Onvif_DeviceIO_GetRelayOutputCap(const char *pszUrl, const char *pszToken, const char *pszUser,
                                              const char *pszPasswd, OAG_ONVIF_RELAY_CAP_S *pstCap);

/* ----------------------------------------------------- hot-standby link */

/* The backup server's record (src/oag/oag_dev.h), held by the caller for
 * the call: the changing operations (connect, address and port changes)
 * under the list's write lock (OAG_Dev_GetHAServerForWrite). */
struct OAG_HA_SERVER_S;
uint32_t OAG_Onvif_Plus_ConnectHAServer(OAG_HA_SERVER_S *pstHA);
uint32_t OAG_Onvif_Plus_ModHAHostIP(OAG_HA_SERVER_S *pstHA, const BP_ADDR_S *pstNewAddr);
uint32_t OAG_Onvif_Plus_ModHAHostVMPPort(OAG_HA_SERVER_S *pstHA, uint16_t u16Port);
uint32_t OAG_Onvif_Plus_ModHAHostONVIFPort(OAG_HA_SERVER_S *pstHA, uint16_t u16Port);
uint32_t OAG_Onvif_Plus_DisConnectHAServer(OAG_HA_SERVER_S *pstHA);
/* pvChange: the 32-bit host ID of the channel-change request (null: the
 * record's own), as the device layer's call passes it. */
uint32_t OAG_Onvif_Plus_ChangeHostChlInfo(OAG_HA_SERVER_S *pstHA, void *pvChange);
/* u32Status: 1 normal, 2 abnormal. */
uint32_t OAG_Onvif_Plus_SendHostStorageStatus(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32Status);
uint32_t OAG_Onvif_Plus_MoveBackComplete(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32First,
                                         uint32_t u32Second);
/* u32State: 1 start, 2 normal, 3 abnormal. */
uint32_t OAG_Onvif_Plus_UpdatePlayRate(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32Progress,
                                       uint32_t u32State);

/* ---------------------------------------- analytics: cell motion, tamper */

/* The grid of active cells: one bit a cell, at most 8192 cells. */
constexpr uint32_t OAG_ANALYTICS_GRID_SIZE = 1024;
constexpr uint32_t OAG_ANALYTICS_MAX_CELLS = OAG_ANALYTICS_GRID_SIZE * 8;
/* The recorder's reference grid (22 x 18) for the minimum share. */
constexpr uint32_t OAG_ANALYTICS_REF_COLUMNS = 22;
constexpr uint32_t OAG_ANALYTICS_REF_ROWS = 18;
constexpr uint32_t OAG_ANALYTICS_REF_CELLS = OAG_ANALYTICS_REF_COLUMNS * OAG_ANALYTICS_REF_ROWS;

struct OAG_MOV_DETECT_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    uint8_t au8Grid[OAG_ANALYTICS_GRID_SIZE];
    uint16_t u16AlarmOnDelay;  /* seconds */
    uint16_t u16AlarmOffDelay; /* the camera's own unit */
    uint8_t u8MinCells;        /* percent of OAG_ANALYTICS_REF_CELLS */
    uint8_t u8AreaType;        /* 2: cell grid */
};

/* The rectangle in 1/10000 of the tamper field's width and height. */
struct OAG_TAMPER_PROOF_S {
    VMP_RES_CODE_S stResCode;
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    uint8_t u8AreaEnable;
    uint32_t u32Left, u32Top, u32Right, u32Bottom;
};

struct OAG_ANALYTICS_CAP_S {
    uint8_t u8CellMotionMark; /* 0xFF or 0 */
    uint8_t u8TamperMark;     /* 1 or 0 */
    uint32_t u32CellMotion;
    uint32_t u32Tamper;
};

struct OAG_ANALYTICS_ALARM_CAP_S {
    uint8_t u8CellMotionMark; /* 0xFF or 0 */
    uint8_t u8TamperMark;     /* 1 or 0 */
    uint8_t u8Columns;
    uint8_t u8Rows;
    int32_t s32CellTranslateX, s32CellTranslateY, s32TamperTranslateX, s32TamperTranslateY;
    float fCellScaleX, fCellScaleY, fTamperScaleX, fTamperScaleY;
    uint8_t u8CellMotion;
    uint8_t u8Tamper;
};

struct OAG_ANALYTICS_POINT_S {
    float fX, fY;
};
struct OAG_ANALYTICS_TRANS_S {
    float fTranslateX, fTranslateY, fScaleX, fScaleY;
};

/* What the camera's modules say. */
struct OAG_ANALYTICS_MODULE_INFO_S {
    uint32_t u32CellMotionFound;
    uint32_t u32TamperFound;
    uint32_t u32CellSensitivity;
    uint32_t u32TamperSensitivity;
    uint32_t u32Columns;
    uint32_t u32Rows;
    OAG_ANALYTICS_TRANS_S stCellTrans;
    OAG_ANALYTICS_TRANS_S stTamperTrans;
    OAG_ANALYTICS_POINT_S astTamperField[4];
};

/* What the camera's rules say. */
struct OAG_ANALYTICS_RULES_INFO_S {
    uint32_t u32RulesRead;
    uint32_t u32CellMotionRule;
    uint32_t u32TamperRule;
    uint8_t au8Grid[OAG_ANALYTICS_GRID_SIZE];
    OAG_ANALYTICS_POINT_S astTamperPolygon[4];
    uint32_t u32AlarmOnDelayMs;
    uint32_t u32AlarmOffDelay;
    uint32_t u32MinCount; /* cells */
};

struct OAG_CELL_MOTION_RULE_S {
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    uint32_t u32AlarmOnDelayMs;
    uint32_t u32AlarmOffDelay;
    uint8_t au8Grid[OAG_ANALYTICS_GRID_SIZE];
    uint32_t u32MinCount;
};

/* One watched area in the camera's module coordinates. */
struct OAG_TAMPER_AREA_S {
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    float fLeft, fTop, fRight, fBottom;
};
struct OAG_TAMPER_RULE_S {
    uint8_t u8AreaNum;
    OAG_TAMPER_AREA_S *pstArea;
};

/* Address, user and password of one operation, cut to their fields. */
struct OAG_ANALYTICS_CONN_S {
    char szUrl[256];
    char szUser[64];
    char szPasswd[64];
};

/* Kinds of the module and rule writes. */
constexpr uint32_t OAG_ANALYTICS_KIND_CELL_MOTION = 1;
constexpr uint32_t OAG_ANALYTICS_KIND_TAMPER = 2;

/* Public operations: (analytics address, user, password, analytics
 * configuration token, record). */
uint32_t OAG_Onvif_Analytics_GetAnalyticsCap(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, OAG_ANALYTICS_CAP_S *pstCap,
                                             OAG_ANALYTICS_ALARM_CAP_S *pstAlarmCap);
uint32_t OAG_Onvif_Analytics_GetMotionDetect(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, OAG_MOV_DETECT_S *pstMotion);
uint32_t OAG_Onvif_Analytics_SetMotionDetect(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, const OAG_MOV_DETECT_S *pstMotion);
uint32_t OAG_Onvif_Analytics_GetTamperProof(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszToken, OAG_TAMPER_PROOF_S *pstTamper);
uint32_t OAG_Onvif_Analytics_SetTamperProof(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszToken, const OAG_TAMPER_PROOF_S *pstTamper);
/* Note the order: address, token, user, password. */
uint32_t OAG_Onvif_Analytics_DeleteRules(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const char *pszRuleName);

/* Steps of the public operations; the reads take records zeroed by the
 * caller. */
uint32_t OAG_Onvif_Analytics_GetAnalyticsModules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                 const char *pszToken, OAG_ANALYTICS_MODULE_INFO_S *pstModule);
uint32_t OAG_Onvif_Analytics_GetAnalyticsRules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                               const char *pszToken, OAG_ANALYTICS_RULES_INFO_S *pstRules);
uint32_t OAG_Onvif_Analytics_ModifyAnalyticsModules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                    const char *pszToken, uint32_t u32Kind, uint32_t u32Sensitivity);
/* Kind 1 takes the motion rule, kind 2 the tamper rule (the other null). */
uint32_t OAG_Onvif_Analytics_SetAnalyticsRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken,
                                               uint32_t u32Kind, const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                               const OAG_TAMPER_RULE_S *pstTamperRule,
                                               const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                               const OAG_ANALYTICS_RULES_INFO_S *pstRules);
uint32_t OAG_Onvif_Analytics_CreateRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken, uint32_t u32Kind,
                                         const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                         const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                         const OAG_TAMPER_RULE_S *pstTamperRule);
uint32_t __OAG_Onvif_Analytics_ModifyRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken, uint32_t u32Kind,
                                           const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                           const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                           const OAG_TAMPER_RULE_S *pstTamperRule);

/* ActiveCells: PackBits (TIFF 6.0) and standard Base64 with "=" padding.
 * Each writes at most its output size and answers 102 (nothing written past
 * the output) when the result does not fit; the Base64 text is terminated. */
uint32_t OAG_Onvif_PackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                            uint32_t *pu32OutLen);
uint32_t OAG_Onvif_UnPackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                              uint32_t *pu32OutLen);
uint32_t OAG_Onvif_Base64Encode(const uint8_t *pu8In, uint32_t u32InLen, char *pszOut, uint32_t u32OutSize);
/* A character outside the alphabet counts as 63; a text whose length is
 * not a multiple of four is refused. */
uint32_t OAG_Onvif_Base64Decode(const char *pszIn, uint8_t *pu8Out, uint32_t u32OutSize, uint32_t *pu32OutLen);
/* The grid's first ceil(rows x columns / 8) bytes packed and encoded into
 * pszOut (u32OutSize bytes); 102 above 8192 cells or when it does not fit. */
uint32_t OAG_Onvif_Analytics_EncodeCells(const uint8_t *pu8Grid, uint32_t u32Rows, uint32_t u32Columns, char *pszOut,
                                         uint32_t u32OutSize);
/* An ActiveCells text decoded into the 1024-byte grid (zeros past the
 * data); 102, grid untouched, when it does not fit. */
uint32_t OAG_Onvif_Analytics_DecodeCells(const char *pszText, uint8_t *pu8Grid);

/* ------------------------------------------------ smart-alarm framework */

constexpr uint32_t OAG_SMART_MAX_POINTS = 16;

struct OAG_SMART_POINT_S {
    float fX, fY;
};
/* u32PointNum is at most OAG_SMART_MAX_POINTS. */
struct OAG_SMART_AREA_S {
    uint32_t u32PointNum;
    OAG_SMART_POINT_S astPoint[OAG_SMART_MAX_POINTS];
};

struct OAG_SMART_ALARM_CAP_S {
    uint32_t u32AudioSupport;
    uint16_t u16AudioMin;
    uint16_t u16AudioMax;
    uint32_t u32FaceSupport;
    uint32_t u32FieldSupport;
    uint16_t u16FieldTimeMin;
    uint16_t u16FieldTimeMax;
    uint16_t u16FieldPercentMin;
    uint16_t u16FieldPercentMax;
    uint32_t u32LineSupport;
    uint32_t u32PeopleCntSupport;
};

/* A channel's alarm capability block: the cell-motion and tamper part,
 * then the smart-alarm part. */
struct OAG_CHL_ALARM_CAP_S {
    OAG_ANALYTICS_ALARM_CAP_S stAnalytics;
    OAG_SMART_ALARM_CAP_S stSmart;
};

enum OAG_AUDIO_DETECT_MODE_E : uint8_t {
    OAG_AUDIO_DETECT_RISE = 0,
    OAG_AUDIO_DETECT_FALL = 1,
    OAG_AUDIO_DETECT_MUTATION = 2,
    OAG_AUDIO_DETECT_LIMIT = 3,
};

struct OAG_SMART_AUDIO_DETECT_S {
    uint32_t u32Enable;
    uint32_t u32DiffValue;
    uint32_t u32Threshold;
    uint8_t u8DetectMode; /* OAG_AUDIO_DETECT_MODE_E */
};

constexpr uint32_t OAG_SMART_MAX_RULES = 4;

struct OAG_SMART_LINE_RULE_S {
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    uint32_t u32TriggerDirec;
    OAG_SMART_POINT_S stStart;
    OAG_SMART_POINT_S stEnd;
};
struct OAG_SMART_LINE_DETECT_S {
    uint32_t u32Enable;
    OAG_SMART_AREA_S stField; /* read only */
    uint32_t u32RuleNum;
    OAG_SMART_LINE_RULE_S astRule[OAG_SMART_MAX_RULES];
};

struct OAG_SMART_FIELD_RULE_S {
    uint32_t u32Enable;
    uint32_t u32Sensitivity;
    uint32_t u32TimeThreshold; /* seconds */
    uint32_t u32Percent;
    OAG_SMART_AREA_S stArea;
};
struct OAG_SMART_FIELD_DETECT_S {
    uint32_t u32Enable;
    OAG_SMART_AREA_S stField; /* read only */
    uint32_t u32RuleNum;
    OAG_SMART_FIELD_RULE_S astRule[OAG_SMART_MAX_RULES];
};

struct OAG_SMART_FACE_DETECT_S {
    uint32_t u32Enable;
    uint32_t u32DynamicModeEnable;
    OAG_SMART_AREA_S stField; /* read only */
    uint32_t u32Sensitivity;
    OAG_SMART_AREA_S stDetectArea;
    OAG_SMART_AREA_S stMarkArea;
};

struct OAG_SMART_PEOPLE_COUNT_S {
    uint32_t u32Enable;
    uint32_t u32Reset;
    uint32_t u32TimeReset;
    OAG_SMART_AREA_S stField; /* read only */
    uint32_t u32Sensitivity;
    OAG_SMART_POINT_S stDetectStart;
    OAG_SMART_POINT_S stDetectEnd;
    uint32_t u32ReportInterval; /* seconds */
    uint32_t u32ResetInterval;  /* seconds */
    uint32_t u32TriggerDirec;
    uint32_t u32ShoulderEnable;
    OAG_SMART_POINT_S stShoulderStart;
    OAG_SMART_POINT_S stShoulderEnd;
};

/* Hook slots: 0 the capability (address, user, password, token, block);
 * 1-10 get and set of a detection (address, token, user, password, record).
 * Filled before main by OAG_Onvif_Smart*_Ctor; an empty slot means the
 * detection is not available. */
template <typename T>
using OAG_SMART_GET_PF = uint32_t (*)(const char *, const char *, const char *, const char *, T *);
template <typename T>
using OAG_SMART_SET_PF = uint32_t (*)(const char *, const char *, const char *, const char *, const T *);
struct OAG_ONVIF_SMART_FUNC_S {
    uint32_t (*pfnGetSmartAlarmCap)(const char *, const char *, const char *, const char *, OAG_CHL_ALARM_CAP_S *);
    OAG_SMART_GET_PF<OAG_SMART_AUDIO_DETECT_S> pfnGetAudio;
    OAG_SMART_GET_PF<OAG_SMART_LINE_DETECT_S> pfnGetLine;
    OAG_SMART_GET_PF<OAG_SMART_FIELD_DETECT_S> pfnGetField;
    OAG_SMART_GET_PF<OAG_SMART_FACE_DETECT_S> pfnGetFace;
    OAG_SMART_GET_PF<OAG_SMART_PEOPLE_COUNT_S> pfnGetPeopleCnt;
    OAG_SMART_SET_PF<OAG_SMART_AUDIO_DETECT_S> pfnSetAudio;
    OAG_SMART_SET_PF<OAG_SMART_LINE_DETECT_S> pfnSetLine;
    OAG_SMART_SET_PF<OAG_SMART_FIELD_DETECT_S> pfnSetField;
    OAG_SMART_SET_PF<OAG_SMART_FACE_DETECT_S> pfnSetFace;
    OAG_SMART_SET_PF<OAG_SMART_PEOPLE_COUNT_S> pfnSetPeopleCnt;
};
extern OAG_ONVIF_SMART_FUNC_S gstOagOnvifSmartFunc;

/* The six constructors, in the order they run before main. */
void OAG_Onvif_SmartAlarm_Ctor();
void OAG_Onvif_SmartAudio_Ctor();
void OAG_Onvif_SmartLine_Ctor();
void OAG_Onvif_SmartFace_Ctor();
void OAG_Onvif_SmartField_Ctor();
void OAG_Onvif_SmartPeopleCnt_Ctor();

/* A module or rule list as read: count and entries (in the context's
 * memory, valid until it is destroyed). */
struct OAG_SMART_CFG_LIST_S {
    int32_t s32Num;
    struct tt__Config *pstCfg;
};

uint32_t OAG_Onvif_GetSmartAlarmCap(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    const char *pszToken, OAG_CHL_ALARM_CAP_S *pstCap);
uint32_t OAG_Onvif_GetModules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                              const char *pszPasswd, OAG_SMART_CFG_LIST_S *pstList);
uint32_t OAG_Onvif_GetRules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                            const char *pszPasswd, OAG_SMART_CFG_LIST_S *pstList);
uint32_t OAG_Onvif_ModifyModules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken,
                                 const char *pszUser, const char *pszPasswd, const OAG_SMART_CFG_LIST_S *pstList);
uint32_t OAG_Onvif_ModifyRules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                               const char *pszPasswd, const OAG_SMART_CFG_LIST_S *pstList);
/* 1 when the entry's Name, else its Type, holds the kind key. */
uint32_t OAG_Onvif_bFindMatchAlarm(const struct tt__Config *pstCfg, const char *pszKey);
uint32_t OAG_Onvif_ModifyModuleEnable(OAG_SOAP_CTX_S *pstSoap, uint32_t u32Enable, int32_t s32Num,
                                      struct tt__SimpleItem *pstItems);
uint32_t OAG_Onvif_SetSensitivity(OAG_SOAP_CTX_S *pstSoap, uint32_t u32Value, struct tt__SimpleItem *pstItem);
uint32_t OAG_Onvif_GetSensitivity(const struct tt__SimpleItem *pstItem, uint32_t *pu32Value);
/* The module's "Enable" flag and "Field" area. */
struct OAG_SMART_MODULE_COMMON_S {
    uint32_t u32Enable;
    OAG_SMART_AREA_S stField;
};
uint32_t OAG_Onvif_ParseModuleCommonParam(const struct tt__ItemList *pstParams, OAG_SMART_MODULE_COMMON_S *pstOut);
uint32_t OAG_Onvif_GetFieldInfoByEleItem(const struct _tt__ItemList_ElementItem *pstItem, uint32_t *pu32Found,
                                         OAG_SMART_AREA_S *pstArea);
uint32_t OAG_Onvif_GetFieldInfoByXmlStr(const char *pszXml, OAG_SMART_AREA_S *pstArea);
/* Rewrites the fragment's polygon from the area into pszOut (u32OutSize
 * bytes, at most OAG_SMART_AREA_TEXT_SIZE used); 101 when the text does not
 * fit (pszOut then holds an empty text, never a cut one). */
constexpr uint32_t OAG_SMART_AREA_TEXT_SIZE = 2048;
uint32_t OAG_Onvif_ModifyFieldInfo(const OAG_SMART_AREA_S *pstArea, const char *pszXml, uint32_t u32OutSize,
                                   char *pszOut);
uint32_t OAG_Onvif_ParsePolylinePoint(const char *pszXml, uint32_t u32Max, OAG_SMART_POINT_S *pstPoints);

/* Item value encodings. */
uint32_t OAG_Onvif_SmartFlagValue(const char *pszText);
const char *OAG_Onvif_SmartFlagText(uint32_t u32Flag);

/* ------------------------------------------------- smart-alarm detections */

uint32_t OAG_Onvif_GetAudioModule(const char *pszUrl, const char *pszToken, const char *pszUser, const char *pszPasswd,
                                  OAG_SMART_AUDIO_DETECT_S *pstRec);
uint32_t OAG_Onvif_ModifyAudioModule(const char *pszUrl, const char *pszToken, const char *pszUser,
                                     const char *pszPasswd, const OAG_SMART_AUDIO_DETECT_S *pstRec);
uint32_t OAG_Onvif_GetLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, OAG_SMART_LINE_DETECT_S *pstRec);
uint32_t OAG_Onvif_ModifyLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_SMART_LINE_DETECT_S *pstRec);
uint32_t OAG_Onvif_GetFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                       const char *pszPasswd, OAG_SMART_FIELD_DETECT_S *pstRec);
uint32_t OAG_Onvif_ModifyFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, const OAG_SMART_FIELD_DETECT_S *pstRec);
uint32_t OAG_Onvif_GetFaceDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, OAG_SMART_FACE_DETECT_S *pstRec);
uint32_t OAG_Onvif_ModifyFaceDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_SMART_FACE_DETECT_S *pstRec);
uint32_t OAG_Onvif_GetPeopleCntParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                     const char *pszPasswd, OAG_SMART_PEOPLE_COUNT_S *pstRec);
uint32_t OAG_Onvif_ModifyPeopleCntParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                        const char *pszPasswd, const OAG_SMART_PEOPLE_COUNT_S *pstRec);
/* ---------------------------------------------------------------- imaging */

/* A channel's basic display values: positions 0-255 within the camera's
 * range of each value. */
struct OAG_IMAGE_DISPLAY_S {
    uint8_t u8Brightness;
    uint8_t u8Contrast;
    uint8_t u8Saturation;
    uint8_t u8PlusLevel;      /* private extension only */
    uint8_t u8MirrorMode;     /* applied by the media client */
    uint8_t u8Reserved;       /* neither read nor written here */
    uint8_t u8Sharpness;
    uint8_t u8NoiseReduction;
};
static_assert(sizeof(OAG_IMAGE_DISPLAY_S) == 8);

/* Exposure mode values (also bits of the capability's mode mask). */
enum OAG_IMAGE_EXP_MODE_E : uint32_t {
    OAG_IMAGE_EXP_PLUS1 = 1,
    OAG_IMAGE_EXP_MANUAL = 2,
    OAG_IMAGE_EXP_AUTO = 4,
    OAG_IMAGE_EXP_PLUS3 = 8,
    OAG_IMAGE_EXP_PLUS4 = 16,
    OAG_IMAGE_EXP_PLUS5 = 32,
    OAG_IMAGE_EXP_PLUS6 = 64,
    OAG_IMAGE_EXP_PLUS7 = 128,
};

/* A channel's advanced image values. Shutter values are codes 1 (1/6 s) to
 * 21 (1/8000 s); iris values lie on 0-100 over the camera's iris range. */
struct OAG_IMAGE_ADVANCED_S {
    uint32_t u32ExpMode;         /* OAG_IMAGE_EXP_MODE_E */
    uint32_t u32Iris;
    uint32_t u32IrisMin;
    uint32_t u32IrisMax;
    uint32_t u32Shutter;
    uint32_t u32ShutterMin;
    uint32_t u32ShutterMax;
    uint32_t u32Gain;
    uint32_t u32GainMin;
    uint32_t u32GainMax;
    uint32_t bEnableSlowShutter;
    uint32_t u32MaxSlowShutter;
    uint32_t u32ExpCompMode;     /* 1 off, 2 on */
    int32_t s32ExpCompLevel;     /* -100..100 */
    uint32_t u32WdrMode;         /* 1 off, 2 on */
    uint32_t u32WdrLevel;        /* 1-9 */
    uint32_t u32DayNightMode;    /* 1 OFF (night), 2 ON (day), 4 AUTO */
    uint32_t u32DayNightSense;   /* 1, 2, 4, 8 */
    uint32_t u32DayNightTime;    /* seconds */
    uint32_t u32WhiteBalanceMode;
    int16_t sRed;
    int16_t sBlue;
    uint32_t u32DefogMode;       /* 1 OFF, 2 ON, 4 AUTO */
    uint32_t u32Sence;           /* defog level 1-5 */
};

enum OAG_IMAGE_MODIFY_TYPE_E : uint32_t {
    OAG_IMAGE_MODIFY_BRIGHTNESS = 1,
    OAG_IMAGE_MODIFY_CONTRAST = 2,
    OAG_IMAGE_MODIFY_SATURATION = 3,
    OAG_IMAGE_MODIFY_PLUS_LEVEL = 4,
    OAG_IMAGE_MODIFY_MIRROR = 5,
    OAG_IMAGE_MODIFY_SHARPNESS = 6,
    OAG_IMAGE_MODIFY_NOISE_REDUCTION = 7,
    OAG_IMAGE_MODIFY_EXP_MODE = 8,
    OAG_IMAGE_MODIFY_IRIS = 9,
    OAG_IMAGE_MODIFY_IRIS_MIN = 10,
    OAG_IMAGE_MODIFY_IRIS_MAX = 11,
    OAG_IMAGE_MODIFY_SHUTTER = 12,
    OAG_IMAGE_MODIFY_SHUTTER_MIN = 13,
    OAG_IMAGE_MODIFY_SHUTTER_MAX = 14,
    OAG_IMAGE_MODIFY_GAIN = 15,
    OAG_IMAGE_MODIFY_GAIN_MIN = 16,
    OAG_IMAGE_MODIFY_GAIN_MAX = 17,
    OAG_IMAGE_MODIFY_SLOW_SHUTTER = 18,
    OAG_IMAGE_MODIFY_MAX_SLOW_SHUTTER = 19,
    OAG_IMAGE_MODIFY_BLC = 20,
    OAG_IMAGE_MODIFY_WDR_MODE = 21,
    OAG_IMAGE_MODIFY_WDR_LEVEL = 22,
    OAG_IMAGE_MODIFY_DAYNIGHT_MODE = 23,
    OAG_IMAGE_MODIFY_DAYNIGHT_SENSE = 24,
    OAG_IMAGE_MODIFY_WB_MODE = 25,
    OAG_IMAGE_MODIFY_WB_GAIN = 26,
    OAG_IMAGE_MODIFY_DEFOG_MODE = 27,
    OAG_IMAGE_MODIFY_DEFOG_LEVEL = 28,
};

/* One change of image settings: the value u32ModifyType names is applied. */
struct OAG_IMAGE_PARAM_S {
    OAG_IMAGE_DISPLAY_S stDisplay;
    uint8_t au8Display2[4];      /* not read by this client */
    OAG_IMAGE_ADVANCED_S stAdvanced;
    uint32_t u32ModifyType;      /* OAG_IMAGE_MODIFY_TYPE_E */
};

struct OAG_F32_RANGE_S {
    float fMin;
    float fMax;
};

/* The imaging ranges of one camera, kept by the device kind and filled by
 * OAG_Onvif_Imaging_GetOptions (focus fields: OAG_Onvif_Imaging_Move). */
struct OAG_ONVIF_IMAGING_RANGE_S {
    OAG_F32_RANGE_S stBrightness;
    OAG_F32_RANGE_S stContrast;
    OAG_F32_RANGE_S stSaturation;
    OAG_F32_RANGE_S stPlusLevel;
    OAG_F32_RANGE_S stSharpness;
    OAG_F32_RANGE_S stWdrLevel;
    OAG_F32_RANGE_S stRedGain;
    OAG_F32_RANGE_S stBlueGain;
    uint32_t u32BlcLevelFlag;
    OAG_F32_RANGE_S stBlcLevel;
    uint32_t u32IrisFlag;
    OAG_F32_RANGE_S stIris;      /* dB */
    uint32_t u32MinIrisFlag;
    OAG_F32_RANGE_S stMinIris;
    uint32_t u32MaxIrisFlag;
    OAG_F32_RANGE_S stMaxIris;
    uint32_t u32MinIrisWinMin;   /* MinIris on the 0-100 iris scale */
    uint32_t u32MinIrisWinMax;
    uint32_t u32MaxIrisWinMin;   /* MaxIris on the 0-100 iris scale */
    uint32_t u32MaxIrisWinMax;
    uint32_t u32FocusFlag;       /* 1 once the move options were read */
    OAG_F32_RANGE_S stFocusSpeed;
};

/* The imaging capabilities of one camera: 65 words. Exposure times are
 * µs, iris dB; a "code" pair is the lower code of the range's maximum and
 * the higher code of its minimum. */
struct OAG_ONVIF_IMAGING_CAP_S {
    uint32_t u32Reserved;                          /* 1 */
    uint32_t u32Flags;                             /* 2: bit 0 set by the defaults */
    uint32_t u32BlcFlag, u32BlcModeMask;           /* 3, 4 */
    uint32_t u32PlusLevelFlag;                     /* 5 */
    uint32_t u32SharpnessFlag;                     /* 6 */
    uint32_t u32NoiseReductionFlag;                /* 7 */
    uint32_t u32ExposureFlag, u32ExpModeMask;      /* 8, 9 */
    float fMinExpTimeMin, fMinExpTimeMax;          /* 10, 11 */
    float fMaxExpTimeMin, fMaxExpTimeMax;          /* 12, 13 */
    float fMinIrisMin, fMinIrisMax;                /* 14, 15 */
    float fMaxIrisMin, fMaxIrisMax;                /* 16, 17 */
    uint32_t u32GainLimitFlag;                     /* 18 */
    uint32_t u32MinGainMin, u32MinGainMax;         /* 19, 20 */
    uint32_t u32MaxGainMin, u32MaxGainMax;         /* 21, 22 */
    uint32_t u32ExpTimeLimitFlag;                  /* 23 */
    uint32_t u32MinExpTimeCodeLow, u32MinExpTimeCodeHigh; /* 24, 25 */
    uint32_t u32MaxExpTimeCodeLow, u32MaxExpTimeCodeHigh; /* 26, 27 */
    uint32_t u32IrisLimitFlag;                     /* 28 */
    uint32_t u32MinIrisWinMin, u32MinIrisWinMax;   /* 29, 30 */
    uint32_t u32MaxIrisWinMin, u32MaxIrisWinMax;   /* 31, 32 */
    float fExpTimeMin, fExpTimeMax;                /* 33, 34 */
    float fIrisMin, fIrisMax;                      /* 35, 36 */
    uint32_t u32GainFlag;                          /* 37 */
    uint32_t u32GainMin, u32GainMax;               /* 38, 39 */
    uint32_t u32ExpTimeFlag;                       /* 40 */
    uint32_t u32ExpTimeCodeLow, u32ExpTimeCodeHigh; /* 41, 42 */
    uint32_t u32IrisFlag;                          /* 43 */
    uint32_t u32IrisWinMin, u32IrisWinMax;         /* 44, 45 */
    uint32_t u32SlowShutterFlag;                   /* 46 */
    float fSlowShutterMin, fSlowShutterMax;        /* 47, 48 */
    uint32_t u32SlowShutterCodeLow, u32SlowShutterCodeHigh; /* 49, 50 */
    uint32_t u32IrCutFlag, u32IrCutModeMask;       /* 51, 52 */
    uint32_t u32BoundaryOffsetFlag;                /* 53 */
    uint32_t u32ResponseTimeFlag;                  /* 54 */
    uint32_t u32ResponseTimeMin, u32ResponseTimeMax; /* 55, 56: seconds */
    uint32_t u32WdrFlag, u32WdrModeMask;           /* 57, 58 */
    uint32_t u32WdrLevelFlag;                      /* 59 */
    uint32_t u32WhiteBalanceFlag, u32WhiteBalanceModeMask; /* 60, 61 */
    uint32_t u32DefogFlag, u32DefogModeMask;       /* 62, 63 */
    uint32_t u32DefogLevelFlag;                    /* 64 */
    uint32_t u32PlusOptionsFlag;                   /* 65 */
};
static_assert(sizeof(OAG_ONVIF_IMAGING_CAP_S) == 65 * 4);

void OAG_Onvif_Imaging_InitSettings(OAG_IMAGE_DISPLAY_S *pstDisplay, OAG_IMAGE_ADVANCED_S *pstAdvanced);
OAG_ONVIF_IMAGING_CAP_S *OAG_Onvif_Imaging_InitOptions(OAG_ONVIF_IMAGING_CAP_S *pstCap);
/* The plus address (private extension) may be null or empty. */
uint32_t OAG_Onvif_Imaging_GetOptions(const char *pszImagingUrl, const char *pszPlusUrl, const char *pszVideoSourceToken,
                                      const char *pszUser, const char *pszPasswd, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                      OAG_ONVIF_IMAGING_CAP_S *pstCap);
uint32_t OAG_Onvif_Imaging_GetSettings(const char *pszImagingUrl, const char *pszPlusUrl,
                                       const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange, OAG_IMAGE_DISPLAY_S *pstDisplay,
                                       OAG_IMAGE_ADVANCED_S *pstAdvanced);
uint32_t OAG_Onvif_Imaging_SetSettings(const char *pszImagingUrl, const char *pszPlusUrl,
                                       const char *pszVideoSourceToken, const char *pszVideoSourceConfigToken,
                                       const char *pszUser, const char *pszPasswd,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange, const OAG_IMAGE_PARAM_S *pstParam);

/* Conversions (shared with the iris, focus and scene operations). */
uint32_t __OAG_Onvif_Imaging_SetExposureTime(uint32_t u32Code, float *pfTime);
void __OAG_Onvif_Imaging_GetExposureTimeLower(float fTime, uint32_t *pu32Code);
void __OAG_Onvif_Imaging_GetExposureTimeHigher(float fTime, uint32_t *pu32Code);
uint32_t __OAG_Onvif_Imaging_SetIris(uint32_t u32Iris, uint32_t u32IrisUIMin, uint32_t u32IrisUIMax, float fIrisMin,
                                     float fIrisMax, float *pfIris);
/* pstFull null: the window is 0 to 100. */
void __OAG_Onvif_Imaging_GetIrisRange(const struct tt__FloatRange *pstSub, const struct tt__FloatRange *pstFull,
                                      uint32_t *pu32WinMin, uint32_t *pu32WinMax);
/* Credentials of one request: digest token (HTTP Digest only after a
 * challenge); nothing for an empty user. */
void __OAG_Onvif_Imaging_SoapAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd);
#define __OAG_Onvif_Imaging_SoapError(ctx, text) OAG_SOAP_PRINT_ERR((ctx), "%s", (text))

/* Iris steps, focus, scenes, defaults. u32Direction 1 opens the iris (or
 * focuses with negative speed); any other value closes it. */
enum OAG_IMAGE_SCENE_E : uint32_t {
    OAG_IMAGE_SCENE_CUSTOM = 1,
    OAG_IMAGE_SCENE_INDOOR = 2,
    OAG_IMAGE_SCENE_COMMON = 4,
    OAG_IMAGE_SCENE_PLATE = 8,
    OAG_IMAGE_SCENE_STARLIGHT = 16,
    OAG_IMAGE_SCENE_OBJECTIVE = 32,
    OAG_IMAGE_SCENE_HIGHSENSITIVE = 64,
    OAG_IMAGE_SCENE_LIGHTNIBITION = 128,
    OAG_IMAGE_SCENE_WDR = 256,
    OAG_IMAGE_SCENE_STANDARD = 512,
    OAG_IMAGE_SCENE_BRIGHT = 1024,
    OAG_IMAGE_SCENE_VIVID = 2048,
};
void __OAG_Onvif_Imaging_IncreaseIris(const OAG_ONVIF_IMAGING_RANGE_S *pstRange, float *pfIris);
void __OAG_Onvif_Imaging_DecreaseIris(const OAG_ONVIF_IMAGING_RANGE_S *pstRange, float *pfIris);
uint32_t OAG_Onvif_Imaging_SetIris(const char *pszImagingUrl, const char *pszVideoSourceToken, const char *pszUser,
                                   const char *pszPasswd, uint32_t u32Direction,
                                   const OAG_ONVIF_IMAGING_RANGE_S *pstRange);
uint32_t OAG_Onvif_Imaging_SetIrisPlus(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                       const char *pszPasswd, uint32_t u32Direction,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange);
uint32_t OAG_Onvif_Imaging_Move(const char *pszImagingUrl, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd,
                                uint32_t u32Direction);
uint32_t OAG_Onvif_Imaging_Stop(const char *pszImagingUrl, const OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd);
uint32_t OAG_Onvif_Imaging_SetDefault(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                      const char *pszPasswd);
uint32_t OAG_Onvif_Imaging_SetScene(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t u32Scene);
uint32_t OAG_Onvif_Imaging_GetScene(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t *pu32Scene);
uint32_t OAG_Onvif_Imaging_GetSceneOptions(const char *pszPlusUrl, const char *pszVideoSourceToken,
                                           const char *pszUser, const char *pszPasswd, uint32_t *pu32SceneMask);

/* ----------------------------------------------------------- privacy masks */

/* Coordinates in ten-thousandths of the picture, from its top-left corner. */
struct OAG_PRIVACY_MASK_AREA_S {
    uint8_t u8Enable;
    uint32_t u32TopLeftX;
    uint32_t u32TopLeftY;
    uint32_t u32BottomRightX;
    uint32_t u32BottomRightY;
};
constexpr uint32_t OAG_PRIVACY_MASK_AREA_NUM = 4;
/* Area i is the camera mask whose token is the decimal text of i. */
struct OAG_PRIVACY_MASK_S {
    VMP_RES_CODE_S stResCode;    /* not used by this client */
    uint32_t u32Enable;          /* 0: remove every mask */
    OAG_PRIVACY_MASK_AREA_S astArea[OAG_PRIVACY_MASK_AREA_NUM];
};
struct OAG_PRIVACY_MASK_CAP_S {
    uint8_t u8MaxNum;            /* at most 4 */
    uint8_t u8Support;           /* rectangles */
    float afRange[4];            /* x min, x max, y min, y max */
};

uint32_t OAG_Onvif_Mask_GetPrivacyMasksInfo(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszVideoSourceToken, OAG_PRIVACY_MASK_S *pstMask);
uint32_t OAG_Onvif_Mask_SetPrivacyMasksInfo(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszVideoSourceToken, const OAG_PRIVACY_MASK_S *pstMask);
uint32_t OAG_Onvif_Mask_GetPrivacyMaskCap(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszVideoSourceToken, OAG_PRIVACY_MASK_CAP_S *pstCap);
/* The four polygon points of an area (caller's storage), and back. */
void __Oag_Onvif_Mask_ConvertRect(const OAG_PRIVACY_MASK_AREA_S *pstArea, struct tt__Vector *pstPoints);
void __Oag_Onvif_Mask_ConvertPosition(const struct tt__Vector *pstPoints, OAG_PRIVACY_MASK_AREA_S *pstArea);

/* ------------------------------------------------------------ fisheye hooks */

/* Filled by an optional fisheye feature before the modules start; nothing
 * in this system fills it. Records the feature owns travel as void *. */
struct OAG_DEV_S;
struct OAG_FISHEYE_IF_FUNC_S {
    uint32_t (*pfnSetFishEyeIpcConfig)(OAG_DEV_S *pstDev, void *pvCfg);
    uint32_t (*pfnGetFishEyeIpcConfig)(OAG_DEV_S *pstDev, void *pvCfg);
    uint32_t (*pfnGetFishEyeIpcOptions)(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                        void *pv1, void *pv2, void *pv3, void *pv4, void *pv5);
    uint32_t (*pfnReFreshFishEyeAdvancedImage)(const OAG_IMAGE_ADVANCED_S *pstAdvanced, void *pvChl);
    uint32_t (*pfnReFreshFishEyeImageInfo)(void *pvChl);
    uint32_t (*pfnReFreshFishEyeBasicImageInfo)(void *pvChl, const OAG_IMAGE_PARAM_S *pstParam);
    uint32_t (*pfnReFreshFishEyeIPCImageDefault)(void *pvChl);
};
/* The one table (written only before the modules start). */
OAG_FISHEYE_IF_FUNC_S *OAG_FISHEYE_IF_Table();
uint32_t OAG_FISHEYE_IF_SetFishEyeIpcConfig(OAG_DEV_S *pstDev, void *pvCfg);
uint32_t OAG_FISHEYE_IF_GetFishEyeIpcConfig(OAG_DEV_S *pstDev, void *pvCfg);
uint32_t OAG_FISHEYE_IF_GetFishEyeIpcOptions(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                             void *pv1, void *pv2, void *pv3, void *pv4, void *pv5);
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeAdvancedImage(const OAG_IMAGE_ADVANCED_S *pstAdvanced, void *pvChl);
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeImageInfo(void *pvChl);
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeBasicImageInfo(void *pvChl, const OAG_IMAGE_PARAM_S *pstParam);
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeIPCImageDefault(void *pvChl);
/* -------------------------------------------------------------------- PTZ */

/* The PTZ state of one media profile, kept in the camera device object and
 * updated in place by the PTZ operations. */
struct OAG_ONVIF_PTZ_PROFILE_S {
    char szProfileToken[64];
    char szPtzAddr[256];
    char szNodeToken[64];
    float fPanMin, fPanMax;   /* continuous pan-tilt velocity space, X */
    float fTiltMin, fTiltMax; /* the same space, Y */
    float fZoomMin, fZoomMax; /* continuous zoom velocity space */
    float fDefPanSpeed, fDefTiltSpeed, fDefZoomSpeed;
    char szTimeoutMin[16]; /* duration texts as the camera sent them */
    char szTimeoutMax[16]; /* the Timeout of every continuous move */
    uint16_t u16DefTimeout; /* seconds */
    uint32_t au32DefSpace[6]; /* abs PT, abs Z, rel PT, rel Z, cont PT, cont Z named */
    uint32_t u32OptionsValid;
    uint16_t u16TourNum;
    uint16_t u16NextTourSlot;
    char aszTourToken[4][32];
    uint32_t u32MaxPresetNum;
    uint32_t u32HomeSupported;
    uint16_t u16PresetNum;
    char aszPresetToken[256][32]; /* slot 0 is preset number 1; "" free */
    uint8_t au8PresetBits[32];    /* bit n-1: preset n seen or made */
    uint32_t u32TrackSupported;
    uint8_t u8TrackNum;
    char aszTrackToken[1][32];
    uint32_t u32ChlNum; /* the recorder's channel (from 1) */
};

uint32_t OAG_Onvif_SetProfileToken(const char *pszToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetPtzConfigurations(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        OAG_ONVIF_PTZ_CFG_REF_S *pstRef);
uint32_t OAG_Onvif_GetPtzConfigurationOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              const OAG_ONVIF_PTZ_CFG_REF_S *pstRef, OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetNode(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                           const OAG_ONVIF_PTZ_CFG_REF_S *pstRef, OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetPtzConfiguration(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                       const char *pszCfgToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_PTZ_GetPresetsForOnvif(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetPresets(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                              const char *pszPasswd, uint8_t au8Bits[32]);
uint32_t OAG_Onvif_CreatePreset(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint8_t *pu8Slot);
uint32_t OAG_Onvif_SetPreset(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                             OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GotoPreset(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                              uint32_t u32Slot);
uint32_t OAG_Onvif_RemovePreset(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                                OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_PtzMoveStop(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd);
uint32_t OAG_Onvif_PtzMove(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, float fPanX,
                           float fTiltY, float fZoomX);
/* The direction family: speed 1-9 (9 moves at the range end, not clamped). */
uint32_t OAG_Onvif_PtzMoveUp(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveDown(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveLeft(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveRight(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveUpLeft(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveUpRight(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveDownLeft(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzMoveDownRight(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzZoomIn(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
uint32_t OAG_Onvif_PtzZoomOut(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed);
/* Only a command the profile's node lists (its first 10) is sent. */
uint32_t OAG_Onvif_SendAuxiliaryCommand(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                        const char *pszCmd);
uint32_t __OAG_Onvif_GetAuxiliaryCommandNum(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                            uint32_t *pu32Num);
uint32_t __OAG_Onvif_GetAuxiliaryCommandList(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser,
                                             const char *pszPasswd, uint32_t u32Num, char (*paszCmd)[128]);
void __OAG_Onvif_PtzUpdateBitArray(uint32_t u32PresetNo, uint8_t *pu8Bits);
/* A whole ISO 8601 duration in seconds (PT1M30S is 90), capped at 65535. */
uint32_t __OAG_ONVIF_TransStayTime(const char *pszText, uint16_t *pu16Sec);

/* Preset tours (cruises), tracks, guard position and PTZ areas. Tour slots
 * 0-3, at most 16 points, preset slots 0-255, track slot 0. */
struct OAG_ONVIF_PTZ_CRUISE_POINT_S {
    uint32_t u32Reserved;
    uint32_t u32PresetSlot; /* index into the record's preset tokens */
    uint32_t u32StayMs;
    uint32_t u32Speed; /* 1-9 */
};
struct OAG_ONVIF_PTZ_CRUISE_S {
    uint32_t u32TourSlot;
    uint32_t u32PointNum;
    OAG_ONVIF_PTZ_CRUISE_POINT_S astPoint[16];
};
struct OAG_ONVIF_PTZ_TOUR_SPOT_S {
    char szPresetToken[32];
    uint32_t u32Reserved0;
    uint16_t u16SpotNo; /* from 1 */
    uint16_t u16StaySec;
    uint32_t u32Reserved1;
};
struct OAG_ONVIF_PTZ_TOUR_S {
    uint32_t u32TourNo; /* position in the camera's answer, from 1 */
    char szToken[32];
    uint16_t u16SpotNum; /* as the camera sent them; only 16 are kept */
    OAG_ONVIF_PTZ_TOUR_SPOT_S astSpot[16];
};
struct OAG_ONVIF_PTZ_TOUR_LIST_S {
    uint16_t u16TourNum;
    OAG_ONVIF_PTZ_TOUR_S astTour[4];
};
struct OAG_ONVIF_PTZ_CAP_S {
    uint8_t u8TourSupport;
    uint8_t u8Caller0;
    uint8_t u8TourSlots;
    uint8_t u8Fixed8;
    uint8_t u8TrackNum;
    uint8_t u8Fixed0;
    uint16_t u16Caller1;
    uint16_t u16PresetSlots;
    uint16_t u16MinStay; /* seconds */
    uint16_t u16MaxStay;
    uint32_t u32GuardSupport;
    uint16_t u16MinGuard; /* seconds */
    uint16_t u16MaxGuard;
    uint32_t u32GuardModes; /* 1 preset, 2 preset tour, 4 track */
};
struct OAG_ONVIF_PTZ_GUARD_S {
    uint32_t u32Enable;
    uint32_t u32GuardTime; /* seconds */
    uint32_t u32Mode;      /* 0 preset, 1 preset tour, 2 track, 3 unknown */
    uint32_t u32Index;     /* from 1: preset number, tour or track slot + 1; 0 none */
};
struct OAG_ONVIF_PTZ_AREA_S {
    uint16_t u16CenterX, u16CenterY, u16Width, u16Height, u16PicWidth, u16PicHeight;
};

uint32_t OAG_Onvif_GetPresetTourOptions(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                        const char *pszPasswd, OAG_ONVIF_PTZ_CAP_S *pstCap);
uint32_t OAG_Onvif_GetPresetTours(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                  const char *pszPasswd, OAG_ONVIF_PTZ_TOUR_LIST_S *pstList);
uint32_t OAG_Onvif_GetPresetTour(const char *pszUrl, const char *pszProfileToken, uint32_t u32TourNo,
                                 const char *pszUser, const char *pszPasswd, OAG_ONVIF_PTZ_TOUR_S *pstTour);
uint32_t OAG_Onvif_CreatePresetTour(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint16_t *pu16Slot);
uint32_t OAG_Onvif_SetPresetTour(const char *pszUser, const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise,
                                 OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_StartPresetTour(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                   uint32_t u32Slot);
uint32_t OAG_Onvif_StopPresetTour(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                  uint32_t u32Slot);
uint32_t OAG_Onvif_RemovePresetTour(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetTrackOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_GetTracks(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                             OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t OAG_Onvif_CreateTrack(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                               OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
/* u32Cmd: 1 start, 2 stop. */
uint32_t OAG_Onvif_OperateTrack(const char *pszUrl, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Cmd,
                                const char *pszUser, const char *pszPasswd, uint32_t u32Slot);
uint32_t OAG_Onvif_TrackRecord(const char *pszUrl, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Cmd,
                               const char *pszUser, const char *pszPasswd, uint32_t u32Slot);
uint32_t OAG_Onvif_SetPtzGuardInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   const char *pszProfileToken, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                                   const OAG_ONVIF_PTZ_GUARD_S *pstGuard);
uint32_t OAG_Onvif_GetPtzGuardInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   const char *pszProfileToken, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                                   OAG_ONVIF_PTZ_GUARD_S *pstGuard);
uint32_t OAG_Onvif_GetPtzGuardInfoOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszProfileToken, OAG_ONVIF_PTZ_CAP_S *pstCap);
/* u32ZoomOut 1 zooms out of the area; u32Locate 1 centres on a point
 * (an area of zero size). */
uint32_t OAG_Onvif_OperatePtzArea(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                  uint32_t u32ZoomOut, uint32_t u32Locate, const OAG_ONVIF_PTZ_AREA_S *pstArea);

#endif
