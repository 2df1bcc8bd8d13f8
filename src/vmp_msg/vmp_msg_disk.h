/*
 * Disk and disk-group messages: the disk list, a disk's property,
 * formatting, the physical disk table, S.M.A.R.T. information and checks,
 * bad-sector checks, the disk-group mode, the disk groups in use,
 * per-channel storage quotas and the disk-full strategy. The storage module
 * answers them; the ONVIF server also asks for the disk list.
 *
 * Resource code of a disk or array (IE 5 of the disk requests and the
 * first 8 bytes of IE 565, IE 886 and each IE 779 entry): u8DevType 16,
 * u8PortID the enclosure id, u8ChlID the slot plus 1, u8ResType by
 * enclosure: 0..3 local disk 10, 252 external 26, 253 external 25, 254
 * network disk 24, 255 array 19.
 *
 * Every decoder looks its IEs up by type and logs a missing required IE;
 * every encoder passes the platform's code of a failed add on, except the
 * three request encoders that answer 112 (also for an add without address).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_DISK_H
#define NVR_VMP_MSG_VMP_MSG_DISK_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h" /* IE 661, IE 662 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QUERY_FULL_STRATEGY = 621;
inline constexpr uint16_t VMP_MSG_SET_FULL_STRATEGY = 622;
inline constexpr uint16_t VMP_MSG_QRY_PHY_DISK_INFO = 634;
inline constexpr uint16_t VMP_MSG_GET_CHL_QUOTA_MSG = 743;
inline constexpr uint16_t VMP_MSG_SET_CHL_QUOTA_MSG = 744;
inline constexpr uint16_t VMP_MSG_GET_ALL_CHL_QUOTA_MSG = 745;
inline constexpr uint16_t VMP_MSG_QUERY_DISK_LIST = 1400;
inline constexpr uint16_t VMP_MSG_SET_DISK_PROPERTY = 1401;
inline constexpr uint16_t VMP_MSG_INIT_DISK = 1402;
inline constexpr uint16_t VMP_MSG_QRY_DISK_SMART_INFO = 1403;
inline constexpr uint16_t VMP_MSG_SET_DISK_SMART_INFO = 1404;
inline constexpr uint16_t VMP_MSG_QRY_SMART_FAIL_ENABLE = 1405;
inline constexpr uint16_t VMP_MSG_SET_SMART_FAIL_ENABLE = 1406;
inline constexpr uint16_t VMP_MSG_QRY_DISK_BAD_SECTOR = 1407;
inline constexpr uint16_t VMP_MSG_SET_DISK_BAD_SECTOR = 1408;
inline constexpr uint16_t VMP_MSG_QRY_BAD_SECTOR_DISK_NUM = 1409;
inline constexpr uint16_t VMP_MSG_QRY_DISKGROUP_STATUS = 1410;
inline constexpr uint16_t VMP_MSG_CONFIG_DISKGROUP_STATUS = 1411;
inline constexpr uint16_t VMP_MSG_GET_INUSE_DISKGROUP = 1412;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_DISK_INFO = 565;              /* 84 VMP_DISK_INFO_S */
inline constexpr uint16_t VMP_IE_DISK_PROPERTY = 566;          /* 4 VMP_DISK_PROPERTY_S */
inline constexpr uint16_t VMP_IE_PAGE_INFO = VMP_IE_PAGING;    /* 8 VMP_PAGE_INFO_S (661) */
inline constexpr uint16_t VMP_IE_TOTAL_NUM = VMP_IE_TOTAL_COUNT; /* 4 VMP_U32_S, digital channels (662) */
inline constexpr uint16_t VMP_IE_DISK_SMART_INFO = 671;        /* 140 VMP_DISK_SMART_INFO_S */
inline constexpr uint16_t VMP_IE_DISK_SMART_ATTR = 672;        /* 100 VMP_DISK_SMART_ATTR_S */
inline constexpr uint16_t VMP_IE_CHL_QUOTA_INFO = 752;         /* 24 VMP_CHL_QUOTA_INFO_S */
inline constexpr uint16_t VMP_IE_CHL_QUOTA = 753;              /* 12 VMP_CHL_QUOTA_S */
inline constexpr uint16_t VMP_IE_FULL_STRATEGY = 754;          /* 36 VMP_FULL_STRATEGY_S */
inline constexpr uint16_t VMP_IE_PHY_DISK = 771;               /* 144 bytes, not used */
inline constexpr uint16_t VMP_IE_PHY_DISK_INFO = 779;          /* 580 VMP_PHY_DISK_INFO_S */
inline constexpr uint16_t VMP_IE_DISK_BAD_SECTOR = 781;        /* 828 VMP_DISK_BAD_SECTOR_S */
inline constexpr uint16_t VMP_IE_BAD_SECTOR_CHECK_CTRL = 782;  /* 4 VMP_BAD_SECTOR_CHECK_CTRL_S */
inline constexpr uint16_t VMP_IE_BAD_SECTOR_CHECK_MODE = 783;  /* 4 VMP_BAD_SECTOR_CHECK_MODE_S */
inline constexpr uint16_t VMP_IE_SMART_CHECK_TYPE = 784;       /* 4 VMP_SMART_CHECK_TYPE_S */
inline constexpr uint16_t VMP_IE_DISK_SMART_SUMMARY = 785;     /* 8 VMP_DISK_SMART_SUMMARY_S */
inline constexpr uint16_t VMP_IE_SMART_FAIL_ENABLE = 786;      /* 8 VMP_SMART_FAIL_ENABLE_S */
inline constexpr uint16_t VMP_IE_DISK_GROUP_STATUS = 809;      /* 4 VMP_DISK_GROUP_STATUS_S */
inline constexpr uint16_t VMP_IE_DISK_GROUP_CAP = 810;         /* 8 VMP_DISK_GROUP_CAP_S */
inline constexpr uint16_t VMP_IE_NAS_DISK_INFO = 886;          /* 300 VMP_NAS_DISK_INFO_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 565: one local disk of the list. Status: 0 empty, 1 unformatted,
 * 2 formatting, 3 running, 4 hibernating, 5 abnormal, 6 end of list. */
struct __attribute__((packed)) VMP_DISK_INFO_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32Capacity;     /*  8 MiB */
    uint32_t u32Free;         /* 12 MiB */
    char szName[64];          /* 16 only for a present local disk; last byte 0 */
    uint8_t u8Status;         /* 80 */
    uint8_t u8Property;       /* 81 255 when the status is 0 */
    uint8_t u8Use;            /* 82 */
    uint8_t u8GroupNo;        /* 83 1 when the property is 2 */
};
static_assert(sizeof(VMP_DISK_INFO_S) == 84);

/* IE 886: one network disk of the list. */
struct __attribute__((packed)) VMP_NAS_DISK_INFO_S {
    VMP_RES_CODE_S stResCode;  /*   0 */
    uint8_t au8Reserved[280];  /*   8 not filled by the list handler */
    uint32_t u32Capacity;      /* 288 MiB */
    uint32_t u32Free;          /* 292 MiB */
    uint8_t u8Status;          /* 296 as IE 565 */
    uint8_t u8Property;        /* 297 */
    uint8_t u8Use;             /* 298 */
    uint8_t u8GroupNo;         /* 299 */
};
static_assert(sizeof(VMP_NAS_DISK_INFO_S) == 300);

/* IE 566. */
struct __attribute__((packed)) VMP_DISK_PROPERTY_S {
    uint8_t u8Property;  /* 0 */
    uint8_t u8Reserved;  /* 1 not read */
    uint8_t u8Property2; /* 2 passed to the driver */
    uint8_t u8UseType;   /* 3 external disk: 0 in use, 1 disabled (others refused) */
};
static_assert(sizeof(VMP_DISK_PROPERTY_S) == 4);

/* One entry of IE 779. */
struct __attribute__((packed)) VMP_PHY_DISK_ITEM_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint32_t u32Value;        /* 8 from the driver's physical disk table */
};
static_assert(sizeof(VMP_PHY_DISK_ITEM_S) == 12);

#define VMP_PHY_DISK_MAX 48u

/* IE 779: the physical disk table. */
struct __attribute__((packed)) VMP_PHY_DISK_INFO_S {
    uint32_t u32Num;                               /* 0 at most VMP_PHY_DISK_MAX */
    VMP_PHY_DISK_ITEM_S astDisk[VMP_PHY_DISK_MAX]; /* 4 */
};
static_assert(sizeof(VMP_PHY_DISK_INFO_S) == 580);

/* IE 671: disk identification texts and three driver values. */
struct __attribute__((packed)) VMP_DISK_SMART_INFO_S {
    char szIdText1[64];    /*   0 last byte 0 */
    char szIdText2[64];    /*  64 last byte 0 */
    uint32_t au32Value[3]; /* 128 */
};
static_assert(sizeof(VMP_DISK_SMART_INFO_S) == 140);

/* IE 672: one S.M.A.R.T. attribute. */
struct __attribute__((packed)) VMP_DISK_SMART_ATTR_S {
    uint32_t u32Id;          /*  0 */
    uint32_t u32Byte1;       /*  4 one byte of the driver's record each */
    uint32_t u32Word;        /*  8 its 16-bit word */
    uint32_t u32Byte2;       /* 12 */
    uint32_t u32Byte3;       /* 16 */
    uint32_t u32Byte4;       /* 20 */
    uint8_t au8Reserved[4];  /* 24 not filled */
    uint64_t u64Raw;         /* 28 */
    char szName[64];         /* 36 last byte 0 */
};
static_assert(sizeof(VMP_DISK_SMART_ATTR_S) == 100);

/* IE 785. */
struct __attribute__((packed)) VMP_DISK_SMART_SUMMARY_S {
    uint8_t au8Summary[4];  /* 0 from the driver's report */
    uint8_t au8Reserved[4]; /* 4 not filled */
};
static_assert(sizeof(VMP_DISK_SMART_SUMMARY_S) == 8);

/* IE 784. */
struct __attribute__((packed)) VMP_SMART_CHECK_TYPE_S {
    uint8_t u8Type;         /* 0 self-check type 0, 1 or 2 (3 and above refused) */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_SMART_CHECK_TYPE_S) == 4);

/* IE 786. */
struct __attribute__((packed)) VMP_SMART_FAIL_ENABLE_S {
    uint32_t u32Enable;     /* 0 stored and passed to the driver */
    uint8_t au8Reserved[4]; /* 4 not read */
};
static_assert(sizeof(VMP_SMART_FAIL_ENABLE_S) == 8);

/* IE 781: the driver's bad-sector report. */
struct __attribute__((packed)) VMP_DISK_BAD_SECTOR_S {
    uint8_t au8Reserved[4];   /*   0 not filled */
    uint64_t u64Count1;       /*   4 */
    uint64_t u64Count2;       /*  12 */
    uint8_t au8Map[800];      /*  20 block map */
    uint8_t au8State[3];      /* 820 */
    uint8_t au8Reserved2[5];  /* 823 not filled */
};
static_assert(sizeof(VMP_DISK_BAD_SECTOR_S) == 828);

/* IE 782. */
struct __attribute__((packed)) VMP_BAD_SECTOR_CHECK_CTRL_S {
    uint8_t u8Ctrl;         /* 0 0 start a check with IE 783's mode; 1..3 control the running one */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_BAD_SECTOR_CHECK_CTRL_S) == 4);

/* IE 783. */
struct __attribute__((packed)) VMP_BAD_SECTOR_CHECK_MODE_S {
    uint8_t u8Mode;         /* 0 0 or 1, read only when IE 782 is 0 */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_BAD_SECTOR_CHECK_MODE_S) == 4);

/* IE 809: a set takes byte 0 (0 off, 1 on); a query answers the stored word. */
struct __attribute__((packed)) VMP_DISK_GROUP_STATUS_S {
    uint32_t u32Status; /* 0 */
};
static_assert(sizeof(VMP_DISK_GROUP_STATUS_S) == 4);

/* IE 810. */
struct __attribute__((packed)) VMP_DISK_GROUP_CAP_S {
    uint32_t u32Capacity; /* 0 GiB */
    uint32_t u32GroupNo;  /* 4 */
};
static_assert(sizeof(VMP_DISK_GROUP_CAP_S) == 8);

/* IE 752 (GiB throughout). */
struct __attribute__((packed)) VMP_CHL_QUOTA_INFO_S {
    uint32_t u32VideoQuota; /*  0 */
    uint32_t u32PicQuota;   /*  4 */
    uint32_t u32VideoUsed;  /*  8 */
    uint32_t u32PicUsed;    /* 12 */
    uint32_t u32Total;      /* 16 disks in use */
    uint8_t au8Reserved[4]; /* 20 not filled */
};
static_assert(sizeof(VMP_CHL_QUOTA_INFO_S) == 24);

/* IE 753. */
struct __attribute__((packed)) VMP_CHL_QUOTA_S {
    uint32_t u32VideoQuota; /* 0 GiB */
    uint32_t u32PicQuota;   /* 4 GiB */
    uint32_t u32GroupNo;    /* 8 a set reads its low byte; 0 refused */
};
static_assert(sizeof(VMP_CHL_QUOTA_S) == 12);

/* IE 661 as the quota list reads it (the layout of VMP_PAGING_S). */
struct __attribute__((packed)) VMP_PAGE_INFO_S {
    uint32_t u32PageRowNum; /* 0 rows per page, 0 the whole list */
    uint32_t u32PageNum;    /* 4 from 0 */
};
static_assert(sizeof(VMP_PAGE_INFO_S) == 8);

/* IE 754. */
struct __attribute__((packed)) VMP_FULL_STRATEGY_S {
    uint32_t u32Strategy;    /* 0 stored and passed to the driver unchanged */
    uint8_t au8Reserved[32]; /* 4 neither read nor written */
};
static_assert(sizeof(VMP_FULL_STRATEGY_S) == 36);

/* ---- Messages ---------------------------------------------------------------- */

/* 1400: IE 2 (encoder answers 112) -> local disks as an IE 565 run and
 * network disks as an IE 886 run, each with its own 8-bit count, each empty
 * (logged) when absent. */
struct VMP_QUERY_DISK_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_DISK_INFO_S, uint8_t> stDisks;
    VMP_IE_RUN<VMP_NAS_DISK_INFO_S, uint8_t> stNasDisks;
};
VMP_MSG_DECL(VMP_CreateQueryDiskListMsg, VMP_QUERY_DISK_LIST_MSG_S);

/* 1401: IE 2, 5, 566 (encoder answers 112). */
struct VMP_SET_DISK_PROPERTY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_DISK_PROPERTY_S> stProperty;
};
VMP_MSG_DECL(VMP_CreateSetDiskPropertyMsg, VMP_SET_DISK_PROPERTY_MSG_S);

/* 1402: IE 2, the disks as a required IE 5 run with a 16-bit count (encoder
 * answers 112). */
struct VMP_INIT_DISK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stDisks;
};
VMP_MSG_DECL(VMP_CreateInitDiskMsg, VMP_INIT_DISK_MSG_S);

/* 634: IE 2 -> IE 779. */
struct VMP_QRY_PHY_DISK_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PHY_DISK_INFO_S> stInfo;
};
VMP_MSG_DECL(VMP_CreateQryPhyDiskInfoMsg, VMP_QRY_PHY_DISK_INFO_MSG_S);

/* No command: IE 2 -> an IE 771 run with an 8-bit count, added even when
 * empty; the decoder requires it. */
struct VMP_QRY_PHY_DISK_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_BYTES_S<144>, uint8_t> stDisks;
};
VMP_MSG_DECL(VMP_CreateQryPhyDiskListMsg, VMP_QRY_PHY_DISK_LIST_MSG_S);

/* 1403: IE 2, 5 -> IE 671, the IE 672 run (empty when absent), 785
 * optional. */
struct VMP_QRY_DISK_SMART_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_DISK_SMART_INFO_S> stInfo;
    VMP_IE_RUN<VMP_DISK_SMART_ATTR_S> stAttrs;
    VMP_IE_OPT<VMP_DISK_SMART_SUMMARY_S> stSummary;
};
VMP_MSG_DECL(VMP_CreateQryDiskSmartInfoMsg, VMP_QRY_DISK_SMART_INFO_MSG_S);

/* 1404: IE 2, 5, 784. */
struct VMP_SET_DISK_SMART_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SMART_CHECK_TYPE_S> stCheckType;
};
VMP_MSG_DECL(VMP_CreateSetDiskSmartInfoMsg, VMP_SET_DISK_SMART_INFO_MSG_S);

/* 1405: IE 2 -> IE 786. */
struct VMP_QRY_SMART_FAIL_ENABLE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SMART_FAIL_ENABLE_S> stEnable;
};
VMP_MSG_DECL(VMP_CreateQrySmartFailEnableMsg, VMP_QRY_SMART_FAIL_ENABLE_MSG_S);

/* 1406: IE 2, 786. */
struct VMP_SET_SMART_FAIL_ENABLE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SMART_FAIL_ENABLE_S> stEnable;
};
VMP_MSG_DECL(VMP_CreateSetSmartFailEnableMsg, VMP_SET_SMART_FAIL_ENABLE_MSG_S);

/* 1407: IE 2, 5 -> IE 781. */
struct VMP_QRY_DISK_BAD_SECTOR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_DISK_BAD_SECTOR_S> stReport;
};
VMP_MSG_DECL(VMP_CreateQryDiskBadSectorMsg, VMP_QRY_DISK_BAD_SECTOR_MSG_S);

/* 1408: IE 2, 5, 783, 782. */
struct VMP_SET_DISK_BAD_SECTOR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_BAD_SECTOR_CHECK_MODE_S> stMode;
    VMP_IE_ONE<VMP_BAD_SECTOR_CHECK_CTRL_S> stCtrl;
};
VMP_MSG_DECL(VMP_CreateSetDiskBadSectorMsg, VMP_SET_DISK_BAD_SECTOR_MSG_S);

/* 1409: IE 2 -> IE 5, the disk under check. The handler encodes the
 * response only while a check runs; the decoder takes a missing IE 5 as
 * "no check runs" (logged at level 2) and succeeds. */
struct VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateQryBadSectorDiskNumMsg, VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S);

/* 1410: IE 2 -> IE 809. */
struct VMP_QRY_DISKGROUP_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DISK_GROUP_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateQryDiskgroupStatusMsg, VMP_QRY_DISKGROUP_STATUS_MSG_S);

/* 1411: IE 2, 809. */
struct VMP_CONFIG_DISKGROUP_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DISK_GROUP_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateConfigDiskgroupStatusMsg, VMP_CONFIG_DISKGROUP_STATUS_MSG_S);

/* 1412: IE 2 -> an IE 810 run with an 8-bit count (at most 56 groups),
 * empty (logged) when absent. */
struct VMP_GET_INUSE_DISKGROUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_DISK_GROUP_CAP_S, uint8_t> stGroups;
};
VMP_MSG_DECL(VMP_CreateGetInuseDiskgroupMsg, VMP_GET_INUSE_DISKGROUP_MSG_S);

/* 743: IE 2, 5 -> IE 752, 810. */
struct VMP_GET_CHL_QUOTA_MSG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_QUOTA_INFO_S> stQuotaInfo;
    VMP_IE_ONE<VMP_DISK_GROUP_CAP_S> stGroup;
};
VMP_MSG_DECL(VMP_CreateGetChlQuotaMsgMsg, VMP_GET_CHL_QUOTA_MSG_MSG_S);

/* 744: IE 2, 5, the further channels as an IE 7 run (empty when absent),
 * 753. */
struct VMP_SET_CHL_QUOTA_MSG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_ONE<VMP_CHL_QUOTA_S> stQuota;
};
VMP_MSG_DECL(VMP_CreateSetChlQuotaMsgMsg, VMP_SET_CHL_QUOTA_MSG_MSG_S);

/* 745: IE 2, 661 -> IE 662, then a required IE 753 run with a 16-bit
 * count. */
struct VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PAGE_INFO_S> stPage;
    VMP_IE_ONE<VMP_U32_S> stTotal;
    VMP_IE_RUN<VMP_CHL_QUOTA_S, uint16_t> stQuotas;
};
VMP_MSG_DECL(VMP_CreateGetAllChlQuotaMsgMsg, VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S);

/* 621: IE 2 -> IE 754. */
struct VMP_QUERY_FULL_STRATEGY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FULL_STRATEGY_S> stStrategy;
};
VMP_MSG_DECL(VMP_CreateQueryFullStrategyMsg, VMP_QUERY_FULL_STRATEGY_MSG_S);

/* 622: IE 2, 754. */
struct VMP_SET_FULL_STRATEGY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_FULL_STRATEGY_S> stStrategy;
};
VMP_MSG_DECL(VMP_CreateSetFullStrategyMsg, VMP_SET_FULL_STRATEGY_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_DISK(X)                      \
    X(VMP_CreateQueryDiskListMsg)             \
    X(VMP_CreateSetDiskPropertyMsg)           \
    X(VMP_CreateInitDiskMsg)                  \
    X(VMP_CreateQryPhyDiskInfoMsg)            \
    X(VMP_CreateQryPhyDiskListMsg)            \
    X(VMP_CreateQryDiskSmartInfoMsg)          \
    X(VMP_CreateSetDiskSmartInfoMsg)          \
    X(VMP_CreateQrySmartFailEnableMsg)        \
    X(VMP_CreateSetSmartFailEnableMsg)        \
    X(VMP_CreateQryDiskBadSectorMsg)          \
    X(VMP_CreateSetDiskBadSectorMsg)          \
    X(VMP_CreateQryBadSectorDiskNumMsg)       \
    X(VMP_CreateQryDiskgroupStatusMsg)        \
    X(VMP_CreateConfigDiskgroupStatusMsg)     \
    X(VMP_CreateGetInuseDiskgroupMsg)         \
    X(VMP_CreateGetChlQuotaMsgMsg)            \
    X(VMP_CreateSetChlQuotaMsgMsg)            \
    X(VMP_CreateGetAllChlQuotaMsgMsg)         \
    X(VMP_CreateQueryFullStrategyMsg)         \
    X(VMP_CreateSetFullStrategyMsg)

#endif
