/*
 * Maintenance messages: restart, shutdown, system upgrade, configuration
 * export, import and recovery, the custom language package, the maintenance
 * package, camera upgrades and their progress, scheduled automatic
 * maintenance, run-time and uptime information, the software version lists,
 * the front-panel key lock, the telnet service and the upgrade-right check.
 * The maintenance module receives all of them.
 *
 * Every decoder looks its IEs up by type and logs a missing required IE;
 * every encoder stops at the first failed add with the platform's code.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_MAINT_H
#define NVR_VMP_MSG_VMP_MSG_MAINT_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_device.h" /* IE 856 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_CHECK_UPDATE_AUTH = 10;
inline constexpr uint16_t VMP_MSG_SET_PANEL_STATUS = 653;
inline constexpr uint16_t VMP_MSG_QRY_DEV_EXTEND_INFO = 667;
inline constexpr uint16_t VMP_MSG_MT_RESTART = 1500;
inline constexpr uint16_t VMP_MSG_MT_SHUTDOWN = 1501;
inline constexpr uint16_t VMP_MSG_MT_SIMPLERECOVERCFG = 1502;
inline constexpr uint16_t VMP_MSG_MT_RECOVERCFG = 1503;
inline constexpr uint16_t VMP_MSG_MT_CONFIGIMPORT = 1504;
inline constexpr uint16_t VMP_MSG_MT_CONFIGEXPORT = 1505;
inline constexpr uint16_t VMP_MSG_MT_UPGRADE_SYSTEM = 1506;
inline constexpr uint16_t VMP_MSG_DYNAMIC_INFO_QRY = 1507;
inline constexpr uint16_t VMP_MSG_SET_AUTO_MAINTAIN = 1508;
inline constexpr uint16_t VMP_MSG_QRY_AUTO_MAINTAIN = 1509;
inline constexpr uint16_t VMP_MSG_SOFTWARE_NEWEST_QUERY = 1510;
inline constexpr uint16_t VMP_MSG_QRY_SOFTWARE_VERSION_RESULT = 1513;
inline constexpr uint16_t VMP_MSG_MT_MAINTAIN_EXPORT = 1514;
inline constexpr uint16_t VMP_MSG_MT_UPGRADE_IPC = 1515;
inline constexpr uint16_t VMP_MSG_MT_UPGRADE_IPC_STAT = 1516;
inline constexpr uint16_t VMP_MSG_MT_CUSTOM_LANG_IMPORT = 1517;
inline constexpr uint16_t VMP_MSG_SET_TELNET = 1814;
inline constexpr uint16_t VMP_MSG_QUERY_TELNET = 1815;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_FILE_PATH = 552;          /* 128 VMP_FILE_PATH_S */
inline constexpr uint16_t VMP_IE_STREAM_SESSION = 573;     /* 16 VMP_STREAM_SESSION_S */
inline constexpr uint16_t VMP_IE_DYNAMIC_INFO = 580;       /* 52 VMP_DYNAMIC_INFO_S */
inline constexpr uint16_t VMP_IE_AUTO_MAINTAIN = 582;      /* 4 VMP_AUTO_MAINTAIN_S */
inline constexpr uint16_t VMP_IE_SOFTWARE_VERSION = 606;   /* 836 VMP_SOFTWARE_VERSION_S */
inline constexpr uint16_t VMP_IE_UPGRADE_CMD = 610;        /* 128 VMP_UPGRADE_CMD_S */
inline constexpr uint16_t VMP_IE_SOFTWARE_STAT = 612;      /* 4 VMP_U32_S, 1 when the last query found none */
inline constexpr uint16_t VMP_IE_UPGRADE_TASK = 682;       /* 12 VMP_UPGRADE_TASK_S */
inline constexpr uint16_t VMP_IE_UPGRADE_MODE = 683;       /* 4 VMP_U32_S, camera upgrade mode 1, 2 or 3 */
inline constexpr uint16_t VMP_IE_TELNET_ENABLE = 694;      /* 4 VMP_U32_S, non-zero on */
inline constexpr uint16_t VMP_IE_TELNET_EXTRA = 695;       /* 84 bytes, decoded but not read */
inline constexpr uint16_t VMP_IE_PANEL_STATUS = 815;       /* 4 VMP_PANEL_STATUS_S */
inline constexpr uint16_t VMP_IE_NEWEST_QUERY_MODE = 853;  /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_UPDATE_AUTH = 854;        /* 68 VMP_UPDATE_AUTH_S */
inline constexpr uint16_t VMP_IE_DEV_UPTIME = 872;         /* 8 VMP_DEV_UPTIME_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 552: a path; the upgrade image, the file to import or the package to
 * copy in a request, the exported file or maintenance package in a
 * response. */
struct __attribute__((packed)) VMP_FILE_PATH_S {
    char szPath[128]; /* 0 NUL-terminated */
};
static_assert(sizeof(VMP_FILE_PATH_S) == 128);

/* IE 573: a 16-byte text; here the decimal form of the number the receiver
 * draws for a camera upgrade of mode 3. */
struct __attribute__((packed)) VMP_STREAM_SESSION_S {
    char szSession[16]; /* 0 */
};
static_assert(sizeof(VMP_STREAM_SESSION_S) == 16);

/* IE 580: the kernel's system information (memory in its units). */
struct __attribute__((packed)) VMP_DYNAMIC_INFO_S {
    uint32_t u32Uptime;       /*  0 seconds since boot */
    uint32_t u32TotalMem;     /*  4 */
    uint32_t u32FreeMem;      /*  8 */
    uint32_t u32SharedMem;    /* 12 */
    uint32_t u32ProcNum;      /* 16 */
    uint8_t au8Reserved[32];  /* 20 zero */
};
static_assert(sizeof(VMP_DYNAMIC_INFO_S) == 52);

/* IE 582: automatic restart schedule. */
struct __attribute__((packed)) VMP_AUTO_MAINTAIN_S {
    uint8_t u8Day;      /* 0 0 off, 1 every day, 2..7 Monday..Saturday, 8 Sunday; above 8 refused */
    uint8_t u8Hour;     /* 1 0..23, at minute 0 */
    uint8_t au8Kept[2]; /* 2 kept in the record, not used for the schedule */
};
static_assert(sizeof(VMP_AUTO_MAINTAIN_S) == 4);

/* IE 606: one entry of the newest-software list, five texts and a word. */
struct __attribute__((packed)) VMP_SOFTWARE_VERSION_S {
    char szText1[64];  /*   0 */
    char szText2[128]; /*  64 */
    char szText3[128]; /* 192 */
    char szText4[256]; /* 320 */
    char szText5[256]; /* 576 */
    uint32_t u32Value; /* 832 */
};
static_assert(sizeof(VMP_SOFTWARE_VERSION_S) == 836);

/* IE 610: an upgrade command line (system upgrade) or a text kept with each
 * camera upgrade task. */
struct __attribute__((packed)) VMP_UPGRADE_CMD_S {
    char szCmd[128]; /* 0 NUL-terminated */
};
static_assert(sizeof(VMP_UPGRADE_CMD_S) == 128);

/* IE 682: one camera upgrade task. */
struct __attribute__((packed)) VMP_UPGRADE_TASK_S {
    VMP_RES_CODE_S stResCode; /*  0 the camera */
    uint16_t u16State;        /*  8 from a one-byte state */
    uint16_t u16Value;        /* 10 kept with the task */
};
static_assert(sizeof(VMP_UPGRADE_TASK_S) == 12);

/* IE 815. */
struct __attribute__((packed)) VMP_PANEL_STATUS_S {
    uint8_t u8Lock;         /* 0 front-panel key lock, 0 off, non-zero on */
    uint8_t au8Reserved[3]; /* 1 not set */
};
static_assert(sizeof(VMP_PANEL_STATUS_S) == 4);

/* IE 854. */
struct __attribute__((packed)) VMP_UPDATE_AUTH_S {
    uint32_t u32Time;  /* 0 seconds since 1970, UTC */
    char szToken[64];  /* 4 derived for that time; byte 67 is 0 */
};
static_assert(sizeof(VMP_UPDATE_AUTH_S) == 68);

/* IE 872: time since boot. */
struct __attribute__((packed)) VMP_DEV_UPTIME_S {
    uint16_t u16Days;       /* 0 */
    uint8_t u8Hours;        /* 2 0..23 */
    uint8_t u8Minutes;      /* 3 */
    uint8_t u8Seconds;      /* 4 */
    uint8_t au8Reserved[3]; /* 5 not set */
};
static_assert(sizeof(VMP_DEV_UPTIME_S) == 8);

/* ---- Messages ---------------------------------------------------------------- */

/* 1500, 1501, 1503: IE 2 only. */
struct VMP_MT_RESTART_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateMtRestartMsg, VMP_MT_RESTART_MSG_S);

struct VMP_MT_SHUTDOWN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateMtShutdownMsg, VMP_MT_SHUTDOWN_MSG_S);

/* 1506: IE 2, 552 (the image), 610 optional (a command line to run). */
struct VMP_MT_UPGRADE_SYSTEM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FILE_PATH_S> stPath;
    VMP_IE_OPT<VMP_UPGRADE_CMD_S> stCmd;
};
VMP_MSG_DECL(VMP_CreateMtUpgradeSystemMsg, VMP_MT_UPGRADE_SYSTEM_MSG_S);

/* 1502: IE 2, 856 optional (the simple restore's selector; absent is 0). */
struct VMP_MT_SIMPLERECOVERCFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_HA_WORK_MODE_S> stSelector;
};
VMP_MSG_DECL(VMP_CreateMtSimplerecovercfgMsg, VMP_MT_SIMPLERECOVERCFG_MSG_S);

struct VMP_MT_RECOVERCFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateMtRecovercfgMsg, VMP_MT_RECOVERCFG_MSG_S);

/* 1504: IE 2, 552 (the file to import). */
struct VMP_MT_CONFIGIMPORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FILE_PATH_S> stPath;
};
VMP_MSG_DECL(VMP_CreateMtConfigimportMsg, VMP_MT_CONFIGIMPORT_MSG_S);

/* 1505: IE 2 -> IE 552 (the exported file). */
struct VMP_MT_CONFIGEXPORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FILE_PATH_S> stPath;
};
VMP_MSG_DECL(VMP_CreateMtConfigexportMsg, VMP_MT_CONFIGEXPORT_MSG_S);

/* 1514: IE 2 -> IE 552 (the maintenance package). */
struct VMP_MT_MAINTAIN_EXPORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FILE_PATH_S> stPath;
};
VMP_MSG_DECL(VMP_CreateMtMaintainExportMsg, VMP_MT_MAINTAIN_EXPORT_MSG_S);

/* 1517: IE 2, 8 (1 removes the imported package), 552. */
struct VMP_MT_CUSTOM_LANG_IMPORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stRemove;
    VMP_IE_ONE<VMP_FILE_PATH_S> stPath;
};
VMP_MSG_DECL(VMP_CreateMtCustomLangImportMsg, VMP_MT_CUSTOM_LANG_IMPORT_MSG_S);

/* 1515: IE 2, the cameras as an IE 5 run (0 when absent), 683, then 552 and
 * 610 optional -> IE 573 optional (only for mode 3). */
struct VMP_MT_UPGRADE_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stCameras;
    VMP_IE_ONE<VMP_U32_S> stMode;
    VMP_IE_OPT<VMP_FILE_PATH_S> stPath;
    VMP_IE_OPT<VMP_UPGRADE_CMD_S> stCmd;
    VMP_IE_OPT<VMP_STREAM_SESSION_S> stSession;
};
VMP_MSG_DECL(VMP_CreateMtUpgradeIpcMsg, VMP_MT_UPGRADE_IPC_MSG_S);

/* 1516: IE 2 -> the IE 682 run (empty when no task exists). */
struct VMP_MT_UPGRADE_IPC_STAT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_UPGRADE_TASK_S> stTasks;
};
VMP_MSG_DECL(VMP_CreateMtUpgradeIpcStatMsg, VMP_MT_UPGRADE_IPC_STAT_MSG_S);

/* 1508: IE 2, 582. */
struct VMP_SET_AUTO_MAINTAIN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_AUTO_MAINTAIN_S> stAutoMaintain;
};
VMP_MSG_DECL(VMP_CreateSetAutoMaintainMsg, VMP_SET_AUTO_MAINTAIN_MSG_S);

/* 1509: the request encoder adds IE 582 after IE 2, but its decoder reads
 * IE 2 only (the receiver ignores a request's IE 582) -> IE 582. */
struct VMP_QRY_AUTO_MAINTAIN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_AUTO_MAINTAIN_S> stAskAutoMaintain;
    VMP_IE_ONE<VMP_AUTO_MAINTAIN_S> stAutoMaintain;
};
VMP_MSG_DECL(VMP_CreateQryAutoMaintainMsg, VMP_QRY_AUTO_MAINTAIN_MSG_S);

/* 1507: IE 2 -> IE 580. */
struct VMP_DYNAMIC_INFO_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DYNAMIC_INFO_S> stInfo;
};
VMP_MSG_DECL(VMP_CreateDynamicInfoQryMsg, VMP_DYNAMIC_INFO_QRY_MSG_S);

/* 667: IE 2 -> IE 872. */
struct VMP_QRY_DEV_EXTEND_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_UPTIME_S> stUptime;
};
VMP_MSG_DECL(VMP_CreateQryDevExtendInfoMsg, VMP_QRY_DEV_EXTEND_INFO_MSG_S);

/* 1510: IE 2, 853 optional. */
struct VMP_SOFTWARE_NEWEST_QUERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_U32_S> stQueryMode;
};
VMP_MSG_DECL(VMP_CreateSoftwareNewestQueryMsg, VMP_SOFTWARE_NEWEST_QUERY_MSG_S);

/* 1513: IE 2 -> the IE 606 run (empty when absent), then IE 612 required. */
struct VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_SOFTWARE_VERSION_S> stVersions;
    VMP_IE_ONE<VMP_U32_S> stStat;
};
VMP_MSG_DECL(VMP_CreateQrySoftwareVersionResultMsg, VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S);

/* 653: IE 2, 815; each missing IE and a failed add logged with its own
 * text. */
struct VMP_SET_PANEL_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PANEL_STATUS_S> stPanel;
};
VMP_MSG_DECL(VMP_CreateSetPanelStatusMsg, VMP_SET_PANEL_STATUS_MSG_S);

/* 1814: IE 2, 694, then two optional 84-byte blocks (type 0, an account,
 * and 695) that are decoded but not read by the receiver. */
struct VMP_SET_TELNET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stEnable;
    VMP_IE_OPT<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_OPT<VMP_BYTES_S<84>> stExtra;
};
VMP_MSG_DECL(VMP_CreateSetTelnetMsg, VMP_SET_TELNET_MSG_S);

/* 1815: IE 2 -> IE 694 (the last value set). */
struct VMP_QUERY_TELNET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stEnable;
};
VMP_MSG_DECL(VMP_CreateQueryTelnetMsg, VMP_QUERY_TELNET_MSG_S);

/* 10: IE 2 -> IE 854. */
struct VMP_CHECK_UPDATE_AUTH_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_UPDATE_AUTH_S> stAuth;
};
VMP_MSG_DECL(VMP_CreateCheckUpdateAuthMsg, VMP_CHECK_UPDATE_AUTH_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_MAINT(X)                         \
    X(VMP_CreateMtRestartMsg)                     \
    X(VMP_CreateMtShutdownMsg)                    \
    X(VMP_CreateMtUpgradeSystemMsg)               \
    X(VMP_CreateMtSimplerecovercfgMsg)            \
    X(VMP_CreateMtRecovercfgMsg)                  \
    X(VMP_CreateMtConfigimportMsg)                \
    X(VMP_CreateMtConfigexportMsg)                \
    X(VMP_CreateMtMaintainExportMsg)              \
    X(VMP_CreateMtCustomLangImportMsg)            \
    X(VMP_CreateMtUpgradeIpcMsg)                  \
    X(VMP_CreateMtUpgradeIpcStatMsg)              \
    X(VMP_CreateSetAutoMaintainMsg)               \
    X(VMP_CreateQryAutoMaintainMsg)               \
    X(VMP_CreateDynamicInfoQryMsg)                \
    X(VMP_CreateQryDevExtendInfoMsg)              \
    X(VMP_CreateSoftwareNewestQueryMsg)           \
    X(VMP_CreateQrySoftwareVersionResultMsg)      \
    X(VMP_CreateSetPanelStatusMsg)                \
    X(VMP_CreateSetTelnetMsg)                     \
    X(VMP_CreateQueryTelnetMsg)                   \
    X(VMP_CreateCheckUpdateAuthMsg)

#endif
