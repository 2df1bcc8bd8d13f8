/*
 * Snapshot messages: the snapshot capability, status and resolution
 * queries, a channel's snapshot parameters, the search of stored pictures
 * and of pictures cached from a recording, picture backups and the picture
 * preview on the local display. Handled by the picture module "snap"; "conf"
 * also serves the snapshot-parameter query and set.
 *
 * Decoders look each IE up by type and log a missing required one ("Failed
 * to get IE body[%d]", level 4); the repeated IE 7 and 650 of 1800, IE 827
 * of 1811 and the found pictures IE 649 are optional (count 0 when absent),
 * IE 746 and 747 are required. Encoders add the IEs in the order listed,
 * runs only when their count is not 0, and log a failed add.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_SNAP_H
#define NVR_VMP_MSG_VMP_MSG_CHL_SNAP_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 6, 7, 9 */
#include "src/vmp_msg/vmp_msg_smart.h"      /* IE 827 */
#include "src/vmp_msg/vmp_msg_vod_ie.h"     /* IE 10, 511, 603, 654 */

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_QRY_SNAP_GRAB_CAP = 615;
inline constexpr uint16_t VMP_MSG_QRY_PIC_GRAB_STATUS = 740;
inline constexpr uint16_t VMP_MSG_QRY_RESOLUTION_CAP = 741;
inline constexpr uint16_t VMP_MSG_SET_SNAP_PARAMETER = 1800;
inline constexpr uint16_t VMP_MSG_QUERY_SNAP_PARAMETER = 1801;
inline constexpr uint16_t VMP_MSG_VOD_SNAP_CACHE_START = 1802;
inline constexpr uint16_t VMP_MSG_QUERY_VOD_SNAP_LIST = 1803;
inline constexpr uint16_t VMP_MSG_VOD_SNAP_CACHE_END = 1804;
inline constexpr uint16_t VMP_MSG_QUERY_SNAP_INFO = 1805;
inline constexpr uint16_t VMP_MSG_SNAP_INFO_BACKUP = 1806;
inline constexpr uint16_t VMP_MSG_QUERY_SNAP_BACKUP_PROGRESS = 1807;
inline constexpr uint16_t VMP_MSG_SNAP_BACKUP_CANCEL = 1808;
inline constexpr uint16_t VMP_MSG_SETUP_SNAP_WHOLEBACKUP = 1809;
inline constexpr uint16_t VMP_MSG_SNAP_WHOLEBACKUP = 1810;
inline constexpr uint16_t VMP_MSG_SNAP_PREVIEW_SETUP = 1811;
inline constexpr uint16_t VMP_MSG_SNAP_PREVIEW_PLAY = 1812;
inline constexpr uint16_t VMP_MSG_SNAP_PREVIEW_STOP = 1813;

/* ---- IE types ------------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_BACKUP_PROGRESS = 602;       /* 12 VMP_BACKUP_PROGRESS_S */
inline constexpr uint16_t VMP_IE_PIC_QUERY_RESULT = 648;      /* 8 VMP_PIC_QUERY_RESULT_S */
inline constexpr uint16_t VMP_IE_PIC_INFO = 649;              /* 108 VMP_PIC_INFO_S */
inline constexpr uint16_t VMP_IE_SNAP_PARAM = 650;            /* 16 VMP_SNAP_PARAM_S */
inline constexpr uint16_t VMP_IE_PIC_TYPE = 651;              /* 4 VMP_U32_S picture type code 0..11 */
inline constexpr uint16_t VMP_IE_PIC_PAGE = 652;              /* 8 VMP_PIC_PAGE_S */
inline constexpr uint16_t VMP_IE_SNAP_WHOLEBACKUP_INFO = 655; /* 16 VMP_SNAP_WHOLEBACKUP_INFO_S */
inline constexpr uint16_t VMP_IE_SNAP_PREVIEW_PIC = 656;      /* 72 VMP_SNAP_PREVIEW_PIC_S */
inline constexpr uint16_t VMP_IE_SNAP_PREVIEW_CTRL = 742;     /* 4 VMP_U32_S word for the picture store */
inline constexpr uint16_t VMP_IE_SNAP_GRAB_CAP = 745;         /* 4 VMP_U32_S non-zero: pictures can be taken */
inline constexpr uint16_t VMP_IE_PIC_GRAB_STATUS = 746;       /* 12 VMP_PIC_GRAB_STATUS_S */
inline constexpr uint16_t VMP_IE_RESOLUTION_CAP = 747;        /* 8 VMP_RESOLUTION_CAP_S */
inline constexpr uint16_t VMP_IE_SNAP_PREVIEW_OPTION = 881;   /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_SNAP_MIN_INTERVAL = 946;     /* 8 VMP_SNAP_MIN_INTERVAL_S */

/* IE 650 entries of a channel. */
enum VMP_SNAP_KIND_E : uint8_t {
    VMP_SNAP_KIND_TIMED = 0, /* entry 0 */
    VMP_SNAP_KIND_EVENT = 1, /* entry 1 */
};

/* ---- Bodies ---------------------------------------------------------------------- */

/* IE 602: backup progress; per cent = done / total x 100 truncated, 0 when
 * the total is 0 (also the answer of the playback backup progress). */
struct __attribute__((packed)) VMP_BACKUP_PROGRESS_S {
    uint32_t u32Total;   /* 0 */
    uint32_t u32Done;    /* 4 */
    uint32_t u32Percent; /* 8 */
};
static_assert(sizeof(VMP_BACKUP_PROGRESS_S) == 12);

/* IE 648: the summary of a picture search. */
struct __attribute__((packed)) VMP_PIC_QUERY_RESULT_S {
    uint32_t u32Total;     /* 0 matching pictures */
    uint32_t u32FirstWord; /* 4 the store's first result word, carried */
};
static_assert(sizeof(VMP_PIC_QUERY_RESULT_S) == 8);

/* IE 649: one picture found; the store values are carried. */
struct __attribute__((packed)) VMP_PIC_INFO_S {
    char szPicName[64];       /*   0 as the store gives it */
    VMP_RES_CODE_S stResCode; /*  64 the request's IE 5 entry with the picture's channel */
    uint32_t u32Value1;       /*  72 */
    uint32_t u32Value2;       /*  76 */
    uint32_t u32Value3;       /*  80 */
    uint32_t u32Value4;       /*  84 */
    uint16_t u16Value5;       /*  88 */
    uint16_t u16Value6;       /*  90 */
    uint8_t au8Reserved[16];  /*  92 */
};
static_assert(sizeof(VMP_PIC_INFO_S) == 108);

/* IE 650: snapshot parameters of one kind (entry 0 timed, entry 1 event). */
struct __attribute__((packed)) VMP_SNAP_PARAM_S {
    uint8_t u8SnapKind;     /*  0 VMP_SNAP_KIND_E */
    uint8_t u8Quality;      /*  1 0, 1 or 2 */
    uint8_t au8Reserved[2]; /*  2 */
    uint32_t u32Height;     /*  4 pixels, default 576 */
    uint32_t u32Width;      /*  8 pixels, default 704 */
    uint32_t u32Interval;   /* 12 seconds (timed 5, event 2 by default) */
};
static_assert(sizeof(VMP_SNAP_PARAM_S) == 16);

/* IE 652: the page of a picture search. */
struct __attribute__((packed)) VMP_PIC_PAGE_S {
    uint32_t u32First; /* 0 index of the first result wanted, from 0 */
    uint32_t u32Num;   /* 4 results wanted */
};
static_assert(sizeof(VMP_PIC_PAGE_S) == 8);

/* IE 655: the picture store's preparation of a whole backup, carried. */
struct __attribute__((packed)) VMP_SNAP_WHOLEBACKUP_INFO_S {
    uint32_t u32Result1;    /* 0 */
    uint32_t u32Result2;    /* 4 */
    uint8_t au8Reserved[8]; /* 8 */
};
static_assert(sizeof(VMP_SNAP_WHOLEBACKUP_INFO_S) == 16);

/* IE 656: one picture of a preview. */
struct __attribute__((packed)) VMP_SNAP_PREVIEW_PIC_S {
    char szPicName[64];     /*  0 */
    uint8_t au8Reserved[8]; /* 64 */
};
static_assert(sizeof(VMP_SNAP_PREVIEW_PIC_S) == 72);

/* IE 746: one channel that is taking pictures. */
struct __attribute__((packed)) VMP_PIC_GRAB_STATUS_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint32_t u32GrabType;     /* 8 the picture module's current type for the channel */
};
static_assert(sizeof(VMP_PIC_GRAB_STATUS_S) == 12);

/* IE 747: one supported picture size (the driver's pair swapped). */
struct __attribute__((packed)) VMP_RESOLUTION_CAP_S {
    uint32_t u32Height; /* 0 */
    uint32_t u32Width;  /* 4 */
};
static_assert(sizeof(VMP_RESOLUTION_CAP_S) == 8);

/* IE 946: the board's minimum snapshot interval. */
struct __attribute__((packed)) VMP_SNAP_MIN_INTERVAL_S {
    uint32_t u32MinInterval; /* 0 seconds */
    uint8_t au8Reserved[4];  /* 4 */
};
static_assert(sizeof(VMP_SNAP_MIN_INTERVAL_S) == 8);

/* ---- Messages ------------------------------------------------------------------ */

/* 615: no request IE. Response 745. */
struct VMP_QRY_SNAP_GRAB_CAP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stRspGrabCap;
};
VMP_MSG_DECL(VMP_CreateQrySnapGrabCapMsg, VMP_QRY_SNAP_GRAB_CAP_MSG_S);

/* 740: no request IE. Response 746 ×n (nothing when no channel takes
 * pictures; the decoder then returns the platform's code). */
struct VMP_QRY_PIC_GRAB_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_PIC_GRAB_STATUS_S> stRspGrabStatus;
};
VMP_MSG_DECL(VMP_CreateQryPicGrabStatusMsg, VMP_QRY_PIC_GRAB_STATUS_MSG_S);

/* 741: no request IE. Response 747 ×n (the handler fills at most 11). */
struct VMP_QRY_RESOLUTION_CAP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RESOLUTION_CAP_S> stRspResolution;
};
VMP_MSG_DECL(VMP_CreateQryResolutionCapMsg, VMP_QRY_RESOLUTION_CAP_MSG_S);

/* 1800: request 2, 5, 7 ×k, 650 ×m (both runs optional). */
struct VMP_SET_SNAP_PARAMETER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyToChl;
    VMP_IE_RUN<VMP_SNAP_PARAM_S> stSnapParam;
};
VMP_MSG_DECL(VMP_CreateSetSnapParameterMsg, VMP_SET_SNAP_PARAMETER_MSG_S);

/* 1801: request 2, 5. Response 650 ×n (the handlers send 2, timed first),
 * 946. */
struct VMP_QUERY_SNAP_PARAMETER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_SNAP_PARAM_S> stRspSnapParam;
    VMP_IE_ONE<VMP_SNAP_MIN_INTERVAL_S> stRspMinInterval;
};
VMP_MSG_DECL(VMP_CreateQuerySnapParameterMsg, VMP_QUERY_SNAP_PARAMETER_MSG_S);

/* 1802: request 2, 8. Response 3 (the cache handle). */
struct VMP_VOD_SNAP_CACHE_START_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodSnapCacheStartMsg, VMP_VOD_SNAP_CACHE_START_MSG_S);

/* 1803: request 2, 5 ×n (at least one), 3 (the cache), 652. Response 648,
 * 649 ×r. */
struct VMP_QUERY_VOD_SNAP_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_PIC_PAGE_S> stPicPage;
    VMP_IE_ONE<VMP_PIC_QUERY_RESULT_S> stRspResult;
    VMP_IE_RUN<VMP_PIC_INFO_S> stRspPicInfo;
};
VMP_MSG_DECL(VMP_CreateQueryVodSnapListMsg, VMP_QUERY_VOD_SNAP_LIST_MSG_S);

/* 1804: request 2, 8, 3. */
struct VMP_VOD_SNAP_CACHE_END_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateVodSnapCacheEndMsg, VMP_VOD_SNAP_CACHE_END_MSG_S);

/* 1805: request 2, 5 ×n (u16 count, at least one; "snap" uses 128 at
 * most), 4, 651 optional (the picture module refuses its absence), 652.
 * Response 648, 649 ×r (absent: none). */
struct VMP_QUERY_SNAP_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stPicType;
    VMP_IE_ONE<VMP_PIC_PAGE_S> stPicPage;
    VMP_IE_ONE<VMP_PIC_QUERY_RESULT_S> stRspResult;
    VMP_IE_RUN<VMP_PIC_INFO_S> stRspPicInfo;
};
VMP_MSG_DECL(VMP_CreateQuerySnapInfoMsg, VMP_QUERY_SNAP_INFO_MSG_S);

/* 1806: request 2, 654 ×n (at least one), 603. Response 3 (the backup). */
struct VMP_SNAP_INFO_BACKUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_PIC_ITEM_S> stPicItem;
    VMP_IE_ONE<VMP_FILE_PATH_EX_S> stFilePath;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSnapInfoBackupMsg, VMP_SNAP_INFO_BACKUP_MSG_S);

/* 1807: request 2, 3. Response 602. */
struct VMP_QUERY_SNAP_BACKUP_PROGRESS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_BACKUP_PROGRESS_S> stRspProgress;
};
VMP_MSG_DECL(VMP_CreateQuerySnapBackupProgressMsg, VMP_QUERY_SNAP_BACKUP_PROGRESS_MSG_S);

/* 1808: request 2, 3. */
struct VMP_SNAP_BACKUP_CANCEL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateSnapBackupCancelMsg, VMP_SNAP_BACKUP_CANCEL_MSG_S);

/* 1809: request 2, 5 ×n (at least one), 4, 651 optional. Response 655. */
struct VMP_SETUP_SNAP_WHOLEBACKUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stPicType;
    VMP_IE_ONE<VMP_SNAP_WHOLEBACKUP_INFO_S> stRspInfo;
};
VMP_MSG_DECL(VMP_CreateSetupSnapWholebackupMsg, VMP_SETUP_SNAP_WHOLEBACKUP_MSG_S);

/* 1810: request 2, 5 ×n (at least one), 4, 651 optional, 603. Response 3. */
struct VMP_SNAP_WHOLEBACKUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stPicType;
    VMP_IE_ONE<VMP_FILE_PATH_EX_S> stFilePath;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSnapWholebackupMsg, VMP_SNAP_WHOLEBACKUP_MSG_S);

/* 1811: request 2, 656 ×n (at least one), 10, 827 ×m (optional), 881
 * optional (its absence is logged at level 2). Response 3 (the preview). */
struct VMP_SNAP_PREVIEW_SETUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_SNAP_PREVIEW_PIC_S> stPreviewPic;
    VMP_IE_ONE<VMP_U32_S> stDecodePoint;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_OPT<VMP_U32_S> stPreviewOption;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSnapPreviewSetupMsg, VMP_SNAP_PREVIEW_SETUP_MSG_S);

/* 1812: request 2, 3, 742, 511. */
struct VMP_SNAP_PREVIEW_PLAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stPreviewCtrl;
    VMP_IE_ONE<VMP_PLAY_CTRL_S> stPlayCtrl;
};
VMP_MSG_DECL(VMP_CreateSnapPreviewPlayMsg, VMP_SNAP_PREVIEW_PLAY_MSG_S);

/* 1813: request 2, 3. */
struct VMP_SNAP_PREVIEW_STOP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateSnapPreviewStopMsg, VMP_SNAP_PREVIEW_STOP_MSG_S);

/* Without command or user: request 2, 5; response 6, 8, 9 optional. */
struct VMP_QUERY_SNAP_PLAN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stRspChlHeader;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_OPT<VMP_PLAN_S> stRspPlan;
};
VMP_MSG_DECL(VMP_CreateQuerySnapPlanMsg, VMP_QUERY_SNAP_PLAN_MSG_S);

/* Without command or user: request 3; response 742. */
struct VMP_SNAP_PREVIEW_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stRspPreviewCtrl;
};
VMP_MSG_DECL(VMP_CreateSnapPreviewQryMsg, VMP_SNAP_PREVIEW_QRY_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_SNAP(X)                      \
    X(VMP_CreateQrySnapGrabCapMsg)                \
    X(VMP_CreateQryPicGrabStatusMsg)              \
    X(VMP_CreateQryResolutionCapMsg)              \
    X(VMP_CreateSetSnapParameterMsg)              \
    X(VMP_CreateQuerySnapParameterMsg)            \
    X(VMP_CreateVodSnapCacheStartMsg)             \
    X(VMP_CreateQueryVodSnapListMsg)              \
    X(VMP_CreateVodSnapCacheEndMsg)               \
    X(VMP_CreateQuerySnapInfoMsg)                 \
    X(VMP_CreateSnapInfoBackupMsg)                \
    X(VMP_CreateQuerySnapBackupProgressMsg)       \
    X(VMP_CreateSnapBackupCancelMsg)              \
    X(VMP_CreateSetupSnapWholebackupMsg)          \
    X(VMP_CreateSnapWholebackupMsg)               \
    X(VMP_CreateSnapPreviewSetupMsg)              \
    X(VMP_CreateSnapPreviewPlayMsg)               \
    X(VMP_CreateSnapPreviewStopMsg)               \
    X(VMP_CreateQuerySnapPlanMsg)                 \
    X(VMP_CreateSnapPreviewQryMsg)

#endif
