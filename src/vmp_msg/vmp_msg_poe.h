/*
 * PoE, bandwidth and upgrade messages: the built-in PoE switch ("spnp":
 * port power, long-distance mode, switch ports), the bandwidth figures and
 * diagnosis ("net"), and online upgrade: the client's support query and the
 * inner messages with which "mt" has "net" look up the newest software,
 * download a file and push an upgrade to a camera, and has "oag_ctrl"
 * report camera upgrade states. "mt" sends 11003 and 11013 with one device
 * each, asynchronously.
 *
 * Optional IEs are added when their present flag is exactly 1.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_POE_H
#define NVR_VMP_MSG_VMP_MSG_POE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_maint.h" /* IE 552 */
#include "src/vmp_msg/vmp_msg_net.h"   /* IE 8 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_UPGRADE_SOURCE = 607;   /* 260 VMP_UPGRADE_SOURCE_S */
inline constexpr uint16_t VMP_IE_SOFTWARE_INFO = 608;    /* 328 VMP_SOFTWARE_INFO_S */
inline constexpr uint16_t VMP_IE_DOWNLOAD_URL = 609;     /* 256 VMP_DOWNLOAD_URL_S */
inline constexpr uint16_t VMP_IE_POE_PORT_STATUS = 615;  /* 10 VMP_POE_PORT_STATUS_S */
inline constexpr uint16_t VMP_IE_UPGRADE_SUPPORT = 647;  /* 4 VMP_UPGRADE_SUPPORT_S */
inline constexpr uint16_t VMP_IE_BANDWIDTH = 749;        /* 20 VMP_BANDWIDTH_S */
inline constexpr uint16_t VMP_IE_BAND_DIAGNOSE = 792;    /* 84 VMP_BAND_DIAGNOSE_S */
inline constexpr uint16_t VMP_IE_SWITCH_TYPE = 890;      /* 4 VMP_SWITCH_TYPE_S */
inline constexpr uint16_t VMP_IE_SWITCH_UPLINK = 891;    /* 8 VMP_SWITCH_UPLINK_S */
inline constexpr uint16_t VMP_IE_NETPORT_STATUS = 892;   /* 20 VMP_NETPORT_STATUS_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QUERY_POE_STATUS = 729;
inline constexpr uint16_t VMP_MSG_SET_POE_LONG_DISTANCE = 730;
inline constexpr uint16_t VMP_MSG_QUERY_POE_LONG_DISTANCE = 731;
inline constexpr uint16_t VMP_MSG_SUPPORT_UPGRADE_QRY = 1220;
inline constexpr uint16_t VMP_MSG_QUERY_BANDWIDTH = 1229;
inline constexpr uint16_t VMP_MSG_BAND_DIAGNOSE = 1230;
inline constexpr uint16_t VMP_MSG_QUERY_NETPORT_STATUS = 1239;
inline constexpr uint16_t VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER = 11003;
inline constexpr uint16_t VMP_MSG_SYSTEM_DOWNLOAD_INNER = 11004;
inline constexpr uint16_t VMP_MSG_SET_IPC_UPGRADE_INNER = 11012;
inline constexpr uint16_t VMP_MSG_UPGRADE_IPC_STAT_INNER = 11013;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 607: where a camera upgrade comes from. */
struct __attribute__((packed)) VMP_UPGRADE_SOURCE_S {
    char szUrl[256];        /*   0 the camera's upload URL */
    uint8_t au8Reserved[4]; /* 256 */
};
static_assert(sizeof(VMP_UPGRADE_SOURCE_S) == 260);

/* IE 608: one device whose newest software is asked for; texts of at most
 * 63 characters. */
struct __attribute__((packed)) VMP_SOFTWARE_INFO_S {
    VMP_RES_CODE_S stResCode; /*   0 u8MappingChlIndex the camera's channel key, 0 the recorder */
    char szEv[64];            /*   8 software version */
    char szUv[64];            /*  72 */
    char szHv[64];            /* 136 hardware version */
    char szSn[64];            /* 200 serial number */
    char szDt[64];            /* 264 model */
};
static_assert(sizeof(VMP_SOFTWARE_INFO_S) == 328);

/* IE 609: address of the file to download. */
struct __attribute__((packed)) VMP_DOWNLOAD_URL_S {
    char szUrl[256]; /* 0 */
};
static_assert(sizeof(VMP_DOWNLOAD_URL_S) == 256);

/* IE 615: one PoE port. */
struct __attribute__((packed)) VMP_POE_PORT_STATUS_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint8_t u8State;          /* 8 bit 0 power state 0, 1 state 1, 2 state 2, 3 any other */
    uint8_t u8Reserved;       /* 9 not set */
};
static_assert(sizeof(VMP_POE_PORT_STATUS_S) == 10);

/* IE 647: online-upgrade support (customisation settings). */
struct __attribute__((packed)) VMP_UPGRADE_SUPPORT_S {
    uint32_t u32Support; /* 0 */
};
static_assert(sizeof(VMP_UPGRADE_SUPPORT_S) == 4);

/* IE 749: bandwidth figures, zero when nothing is in use. */
struct __attribute__((packed)) VMP_BANDWIDTH_S {
    uint32_t u32InputBW;          /*  0 sum of the cameras' input records */
    uint32_t u32InputMaxBW;       /*  4 */
    uint32_t u32OutputLiveBW;     /*  8 */
    uint32_t u32OutputPlayBackBW; /* 12 */
    uint32_t u32OutputMaxBW;      /* 16 */
};
static_assert(sizeof(VMP_BANDWIDTH_S) == 20);

/* IE 792: diagnosis parameters, handed on whole. */
using VMP_BAND_DIAGNOSE_S = VMP_BYTES_S<84>;

/* IE 890: the PoE switch's type. */
struct __attribute__((packed)) VMP_SWITCH_TYPE_S {
    uint32_t u32SwitchType; /* 0 */
};
static_assert(sizeof(VMP_SWITCH_TYPE_S) == 4);

/* IE 891: two values the switch driver reports. */
struct __attribute__((packed)) VMP_SWITCH_UPLINK_S {
    uint32_t au32Value[2]; /* 0 */
};
static_assert(sizeof(VMP_SWITCH_UPLINK_S) == 8);

/* IE 892: one switch port. */
struct __attribute__((packed)) VMP_NETPORT_STATUS_S {
    uint32_t u32PortIndex; /*  0 from 0 */
    uint32_t u32PortKind;  /*  4 1 with PoE, 2 without */
    uint32_t u32LinkValue; /*  8 0 beyond the ports the driver reports */
    uint32_t u32PoeFlag;   /* 12 1 with PoE */
    uint32_t u32PoeValue;  /* 16 only with PoE */
};
static_assert(sizeof(VMP_NETPORT_STATUS_S) == 20);

/* ---- Messages -------------------------------------------------------------- */

/* 729: one IE 615 per PoE port (u16 count); the answer's decoder never
 * fails, a missing run is logged and counts 0. */
struct VMP_QUERY_POE_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_POE_PORT_STATUS_S, uint16_t> stPorts;
};
VMP_MSG_DECL(VMP_CreateQueryPoeStatusMsg, VMP_QUERY_POE_STATUS_MSG_S);

/* 731: the long-distance mode of PoE port IE 5. */
struct VMP_QUERY_POE_LONG_DISTANCE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateQueryPoeLongDistanceMsg, VMP_QUERY_POE_LONG_DISTANCE_MSG_S);

/* 730. */
struct VMP_SET_POE_LONG_DISTANCE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateSetPoeLongDistanceMsg, VMP_SET_POE_LONG_DISTANCE_MSG_S);

/* 1239: one IE 892 per switch port. The run is added as counted (no IE for
 * 0) and the decoder requires it. */
struct VMP_QUERY_NETPORT_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SWITCH_TYPE_S> stSwitchType;
    VMP_IE_ONE<VMP_SWITCH_UPLINK_S> stUplink;
    VMP_IE_RUN<VMP_NETPORT_STATUS_S> stPorts;
};
VMP_MSG_DECL(VMP_CreateQueryNetportStatusMsg, VMP_QUERY_NETPORT_STATUS_MSG_S);

/* 1229. */
struct VMP_QUERY_BANDWIDTH_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BANDWIDTH_S> stBandwidth;
};
VMP_MSG_DECL(VMP_CreateQueryBandwidthMsg, VMP_QUERY_BANDWIDTH_MSG_S);

/* 1230. */
struct VMP_BAND_DIAGNOSE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BAND_DIAGNOSE_S> stDiagnose;
};
VMP_MSG_DECL(VMP_CreateBandDiagnoseMsg, VMP_BAND_DIAGNOSE_MSG_S);

/* 1220. */
struct VMP_SUPPORT_UPGRADE_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_UPGRADE_SUPPORT_S> stSupport;
};
VMP_MSG_DECL(VMP_CreateSupportUpgradeQryMsg, VMP_SUPPORT_UPGRADE_QRY_MSG_S);

/* 11003: the devices to ask about; the encoder refuses an empty list with
 * 102, the decoder fails when it finds none. */
struct VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_SOFTWARE_INFO_S> stSoftware;
};
VMP_MSG_DECL(VMP_CreateSoftwareNewestQueryInnerMsg, VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S);

/* 11004: download IE 609 to the local file IE 552 (for camera IE 5). */
struct VMP_SYSTEM_DOWNLOAD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_FILE_PATH_S> stFilePath;
    VMP_IE_ONE<VMP_DOWNLOAD_URL_S> stUrl;
    VMP_IE_OPT<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateSystemDownloadInnerMsg, VMP_SYSTEM_DOWNLOAD_INNER_MSG_S);

/* 11012 (to "net" and "oag_ctrl"): push an upgrade to camera IE 5, from the
 * file IE 552 when present. "mt" reads only error answers. */
struct VMP_UPGRADE_IPC_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_UPGRADE_SOURCE_S> stSource;
    VMP_IE_OPT<VMP_FILE_PATH_S> stFilePath;
    VMP_IE_ONE<VMP_RES_CODE_S> stRspResCode;
};
VMP_MSG_DECL(VMP_CreateUpgradeIpcInnerMsg, VMP_UPGRADE_IPC_INNER_MSG_S);

/* 11013: the cameras whose upgrade state is asked; the decoder fails when
 * it finds none. */
struct VMP_UPGRADE_IPC_STAT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stCameras;
};
VMP_MSG_DECL(VMP_CreateUpgradeIpcStatInnerMsg, VMP_UPGRADE_IPC_STAT_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_POE(X)                           \
    X(VMP_CreateQueryPoeStatusMsg)                \
    X(VMP_CreateQueryPoeLongDistanceMsg)          \
    X(VMP_CreateSetPoeLongDistanceMsg)            \
    X(VMP_CreateQueryNetportStatusMsg)            \
    X(VMP_CreateQueryBandwidthMsg)                \
    X(VMP_CreateBandDiagnoseMsg)                  \
    X(VMP_CreateSupportUpgradeQryMsg)             \
    X(VMP_CreateSoftwareNewestQueryInnerMsg)      \
    X(VMP_CreateSystemDownloadInnerMsg)           \
    X(VMP_CreateUpgradeIpcInnerMsg)               \
    X(VMP_CreateUpgradeIpcStatInnerMsg)

#endif
