/*
 * Device information and settings messages: what a client may ask before it
 * logs in, the device name and version data, capability counts and driver
 * support flags, the user-interface language, the buzzer, the video
 * outputs, the HTTPS switch, the device-status query of the GB/T 28181
 * device side, and two lists (decoder cards, transactions) that no module of
 * this process serves but whose codecs are built all the same.
 *
 * The configuration module answers all of them but those two lists and the
 * storage half of the status query. Every decoder looks its IEs up by type
 * and logs a missing required IE; every encoder stops at the first failed
 * add with the platform's code. Bodies marked as coming from a
 * configuration record are filled by the answering module's handler.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_DEVICE_H
#define NVR_VMP_MSG_VMP_MSG_DEVICE_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QUERY_DEV_BEFORELOGIN_INFO = 6;
inline constexpr uint16_t VMP_MSG_DEVMGR_QRY = 600;
inline constexpr uint16_t VMP_MSG_DEVMGR_SET = 601;
inline constexpr uint16_t VMP_MSG_DEV_LANG_QRY = 608;
inline constexpr uint16_t VMP_MSG_DEV_LANG_CFG = 609;
inline constexpr uint16_t VMP_MSG_BUZZER_INFO_QRY = 635;
inline constexpr uint16_t VMP_MSG_BUZZER_INFO_SET = 636;
inline constexpr uint16_t VMP_MSG_QRY_DRV_SUPPORT_CAP_SET = 642;
inline constexpr uint16_t VMP_MSG_VO_QRY = 643;
inline constexpr uint16_t VMP_MSG_VO_SET = 644;
inline constexpr uint16_t VMP_MSG_VO_QRY_LIST = 645;
inline constexpr uint16_t VMP_MSG_QRY_DEV_STATUS = 760;
inline constexpr uint16_t VMP_MSG_QUERY_DEV_ABILITY = 765;
inline constexpr uint16_t VMP_MSG_SET_HTTPS_PARAM = 1225;
inline constexpr uint16_t VMP_MSG_QRY_HTTPS_PARAM = 1226;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_DEV_ABILITY = 11;          /* 44 VMP_DEV_ABILITY_S */
inline constexpr uint16_t VMP_IE_DEV_BASIC = 512;           /* 68 VMP_DEV_BASIC_S */
inline constexpr uint16_t VMP_IE_DEV_VERSION = 513;         /* 192 VMP_DEV_VERSION_S */
inline constexpr uint16_t VMP_IE_DEV_STATUS_ENTRY = 578;    /* 76 VMP_DEV_STATUS_ENTRY_S */
inline constexpr uint16_t VMP_IE_DEV_LANG = 617;            /* 4 VMP_DEV_LANG_S */
inline constexpr uint16_t VMP_IE_SOFT_ABILITY = 618;        /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_DEV_MODEL = 619;           /* 32 VMP_TEXT32_S */
inline constexpr uint16_t VMP_IE_MANU_INFO3 = 620;          /* 32 VMP_TEXT32_S */
inline constexpr uint16_t VMP_IE_MANU_INFO1 = 621;          /* 32 VMP_TEXT32_S */
inline constexpr uint16_t VMP_IE_MANU_INFO2 = 622;          /* 32 VMP_TEXT32_S */
inline constexpr uint16_t VMP_IE_HTTPS_PARAM = 684;         /* 132 VMP_HTTPS_PARAM_S */
inline constexpr uint16_t VMP_IE_SOFT_ABILITY2 = 689;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_SOFT_ABILITY3 = 690;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_CUSTOM_TEXT = 691;         /* 32 VMP_TEXT32_S */
inline constexpr uint16_t VMP_IE_SOFT_VERSION_INFO = 698;   /* 12 VMP_SOFT_VERSION_INFO_S */
inline constexpr uint16_t VMP_IE_ABILITY_SET = 721;         /* 32 VMP_ABILITY_SET_S */
inline constexpr uint16_t VMP_IE_DEV_STATUS_RESULT = 735;   /* 4 VMP_DEV_STATUS_RESULT_S */
inline constexpr uint16_t VMP_IE_DEV_STATUS_TYPE = 736;     /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_BUZZER_INFO = 787;         /* 4 VMP_BUZZER_INFO_S */
inline constexpr uint16_t VMP_IE_DRV_CAP_SET = 791;         /* 256 VMP_DRV_CAP_SET_S */
inline constexpr uint16_t VMP_IE_VO_PARAM = 802;            /* 24 VMP_VO_PARAM_S */
inline constexpr uint16_t VMP_IE_VO_INFO = 803;             /* 44 VMP_VO_INFO_S */
inline constexpr uint16_t VMP_IE_DECARD_INFO = 804;         /* 20 bytes, not read here */
inline constexpr uint16_t VMP_IE_NET_WORK_MODE = 823;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_HA_WORK_MODE = 856;        /* 4 VMP_HA_WORK_MODE_S */
inline constexpr uint16_t VMP_IE_TRANSACTION_CFG = 896;     /* 340 bytes, not read here */
inline constexpr uint16_t VMP_IE_DEV_RELEASE_DATE = 901;    /* 256 VMP_DEV_RELEASE_DATE_S */
inline constexpr uint16_t VMP_IE_RAID_SUPPORT = 902;        /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_STREAM_TYPE_CFG = 909;     /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_SMART_ENCODE_CFG = 911;    /* 4 VMP_U32_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 11: the 17-byte capability record, then zeros. */
struct __attribute__((packed)) VMP_DEV_ABILITY_S {
    uint8_t u8DevType;         /*  0 */
    uint8_t u8AlarmInNum;      /*  1 */
    uint8_t u8AlarmOutNum;     /*  2 */
    uint8_t u8DiskNum;         /*  3 disk slots */
    uint8_t u8AnalogChlNum;    /*  4 */
    uint8_t u8DigitalChlNum;   /*  5 */
    uint8_t au8Fixed[4];       /*  6 always 1, 0, 1, 1 */
    uint8_t u8Rs232Num;        /* 10 */
    uint8_t u8Rs422Num;        /* 11 */
    uint8_t u8Rs485Num;        /* 12 */
    uint8_t u8PoeNum;          /* 13 */
    uint8_t u8SwitchPortNum;   /* 14 */
    uint8_t u8DefenceZoneNum;  /* 15 */
    uint8_t u8NasDiskNum;      /* 16 */
    uint8_t au8Reserved[27];   /* 17 zero */
};
static_assert(sizeof(VMP_DEV_ABILITY_S) == 44);

/* IE 512: a set request stores all 64 name bytes and the number. */
struct __attribute__((packed)) VMP_DEV_BASIC_S {
    char szDevName[64];     /*  0 UTF-8; a response cuts an incomplete sequence off its end */
    uint8_t u8DevNo;        /* 64 */
    uint8_t au8Reserved[3]; /* 65 not set */
};
static_assert(sizeof(VMP_DEV_BASIC_S) == 68);

/* IE 513. */
struct __attribute__((packed)) VMP_DEV_VERSION_S {
    char szModel[64];       /*   0 at most 31 characters */
    char szSerialNo[64];    /*  64 as the media driver reports it */
    char szSoftVersion[64]; /* 128 */
};
static_assert(sizeof(VMP_DEV_VERSION_S) == 192);

/* IE 578: one alarm input of the block a status query names. */
struct __attribute__((packed)) VMP_DEV_STATUS_ENTRY_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szName[64];          /*  8 NUL at byte 71 */
    uint8_t u8AlarmType;      /* 72 */
    uint8_t u8Enabled;        /* 73 */
    uint8_t au8Reserved[2];   /* 74 not set */
};
static_assert(sizeof(VMP_DEV_STATUS_ENTRY_S) == 76);

/* IE 617. */
struct __attribute__((packed)) VMP_DEV_LANG_S {
    uint32_t u32LangId; /* 0 one byte wide in the store */
};
static_assert(sizeof(VMP_DEV_LANG_S) == 4);

/* IEs 619, 620, 621, 622, 691: a NUL-terminated text of 32 bytes. */
struct __attribute__((packed)) VMP_TEXT32_S {
    char szText[32]; /* 0 byte 31 is 0 */
};
static_assert(sizeof(VMP_TEXT32_S) == 32);

/* IE 684. */
struct __attribute__((packed)) VMP_HTTPS_PARAM_S {
    uint32_t u32Enable;        /* 0 1 on, 0 off */
    uint8_t au8Reserved[128];  /* 4 zero in a response, not read in a request */
};
static_assert(sizeof(VMP_HTTPS_PARAM_S) == 132);

/* IE 698: three words of the software-ability record. */
struct __attribute__((packed)) VMP_SOFT_VERSION_INFO_S {
    uint32_t au32Value[3]; /* 0 */
};
static_assert(sizeof(VMP_SOFT_VERSION_INFO_S) == 12);

/* IE 721: the platform's ability bitmap. */
struct __attribute__((packed)) VMP_ABILITY_SET_S {
    uint8_t au8Bitmap[32]; /* 0 zero when the platform cannot give it */
};
static_assert(sizeof(VMP_ABILITY_SET_S) == 32);

/* IE 735: two state values of the storage module (zero from conf). */
struct __attribute__((packed)) VMP_DEV_STATUS_RESULT_S {
    uint8_t u8State1;       /* 0 */
    uint8_t u8State2;       /* 1 */
    uint8_t au8Reserved[2]; /* 2 */
};
static_assert(sizeof(VMP_DEV_STATUS_RESULT_S) == 4);

/* IE 787. */
struct __attribute__((packed)) VMP_BUZZER_INFO_S {
    uint16_t u16Duration;   /* 0 as the buzzer setting keeps it */
    uint8_t au8Reserved[2]; /* 2 not set */
};
static_assert(sizeof(VMP_BUZZER_INFO_S) == 4);

/* IE 791: one byte per driver support flag. */
struct __attribute__((packed)) VMP_DRV_CAP_SET_S {
    uint8_t u8VodStrmSnap;     /* 0 */
    uint8_t u8Redundancy;      /* 1 */
    uint8_t u8Screenshot;      /* 2 */
    uint8_t au8Reserved[253];  /* 3 zero */
};
static_assert(sizeof(VMP_DRV_CAP_SET_S) == 256);

/* IE 802: the video output record, field by field from where the record
 * keeps it; a set request changes only bytes 0 to 7. */
struct __attribute__((packed)) VMP_VO_PARAM_S {
    uint32_t u32RecByte0;  /*  0 the record's first byte */
    uint8_t u8RecByte1;    /*  4 */
    uint8_t u8RecByte2;    /*  5 */
    uint16_t u16RecWord4;  /*  6 the record's u16 at 4 */
    uint32_t u32RecWord16; /*  8 */
    uint32_t u32RecWord8;  /* 12 */
    uint32_t u32RecWord12; /* 16 */
    uint32_t u32RecByte3;  /* 20 the record's fourth byte */
};
static_assert(sizeof(VMP_VO_PARAM_S) == 24);

/* IE 803: one video output of a populated slot. */
struct __attribute__((packed)) VMP_VO_INFO_S {
    uint8_t au8Reserved[4];   /*  0 not set */
    VMP_RES_CODE_S stResCode; /*  4 */
    char szName[32];          /* 12 NUL at byte 43 */
};
static_assert(sizeof(VMP_VO_INFO_S) == 44);

/* IE 856: the hot-standby work mode record as stored. */
struct __attribute__((packed)) VMP_HA_WORK_MODE_S {
    uint8_t u8Mode;         /* 0 0 when it cannot be read; a selector in a simple restore */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_HA_WORK_MODE_S) == 4);

/* IE 901: the software's date. */
struct __attribute__((packed)) VMP_DEV_RELEASE_DATE_S {
    uint32_t u32Year;          /*  0 */
    uint32_t u32Month;         /*  4 */
    uint32_t u32Day;           /*  8 */
    uint8_t au8Reserved[244];  /* 12 zero */
};
static_assert(sizeof(VMP_DEV_RELEASE_DATE_S) == 256);

/* ---- Messages ---------------------------------------------------------------- */

/* 6: no request IE (asked before login). Response: five required IEs, three
 * word lists that may be empty, then optional facts. The encoder also stops,
 * returning 0, on an add without address; failed adds of 856, 909 and 911
 * are logged. */
struct VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_DEV_LANG_S> stLang;
    VMP_IE_ONE<VMP_TEXT32_S> stModel;
    VMP_IE_ONE<VMP_TEXT32_S> stManuInfo1;
    VMP_IE_ONE<VMP_TEXT32_S> stManuInfo2;
    VMP_IE_ONE<VMP_TEXT32_S> stManuInfo3;
    VMP_IE_RUN<VMP_U32_S> stSoftAbility;
    VMP_IE_RUN<VMP_U32_S> stSoftAbility2;
    VMP_IE_RUN<VMP_U32_S> stSoftAbility3;
    VMP_IE_OPT<VMP_TEXT32_S> stCustomText;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_SOFT_VERSION_INFO_S> stSoftVersion;
    VMP_IE_OPT<VMP_ABILITY_SET_S> stAbilitySet;
    VMP_IE_OPT<VMP_U32_S> stNetWorkMode;
    VMP_IE_OPT<VMP_HA_WORK_MODE_S> stHaWorkMode;
    VMP_IE_OPT<VMP_U32_S> stRaidSupport;
    VMP_IE_OPT<VMP_U32_S> stStreamTypeCfg;
    VMP_IE_OPT<VMP_U32_S> stSmartEncodeCfg;
};
VMP_MSG_DECL(VMP_CreateQueryDevBeforeloginInfoMsg, VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S);

/* 600: IE 2 -> IE 512, 513, 8 (always, body zero), 901 optional. */
struct VMP_DEVMGR_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_BASIC_S> stBasic;
    VMP_IE_ONE<VMP_DEV_VERSION_S> stVersion;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_DEV_RELEASE_DATE_S> stReleaseDate;
};
VMP_MSG_DECL(VMP_CreateDevmgrQryMsg, VMP_DEVMGR_QRY_MSG_S);

/* 601: IE 2, 512. */
struct VMP_DEVMGR_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_BASIC_S> stBasic;
};
VMP_MSG_DECL(VMP_CreateDevmgrSetMsg, VMP_DEVMGR_SET_MSG_S);

/* 608: IE 2 -> IE 617. */
struct VMP_DEV_LANG_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_LANG_S> stLang;
};
VMP_MSG_DECL(VMP_CreateDevLangQryMsg, VMP_DEV_LANG_QRY_MSG_S);

/* 609: IE 2, 617. */
struct VMP_DEV_LANG_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_LANG_S> stLang;
};
VMP_MSG_DECL(VMP_CreateDevLangCfgMsg, VMP_DEV_LANG_CFG_MSG_S);

/* 635: IE 2 -> IE 787. */
struct VMP_BUZZER_INFO_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BUZZER_INFO_S> stBuzzer;
};
VMP_MSG_DECL(VMP_CreateBuzzerInfoQryMsg, VMP_BUZZER_INFO_QRY_MSG_S);

/* 636: IE 2, 787. */
struct VMP_BUZZER_INFO_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BUZZER_INFO_S> stBuzzer;
};
VMP_MSG_DECL(VMP_CreateBuzzerInfoSetMsg, VMP_BUZZER_INFO_SET_MSG_S);

/* 642: no request IE -> IE 791. */
struct VMP_QRY_DRV_SUPPORT_CAP_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_DRV_CAP_SET_S> stCapSet;
};
VMP_MSG_DECL(VMP_CreateQryDrvSupportCapSetMsg, VMP_QRY_DRV_SUPPORT_CAP_SET_MSG_S);

/* 643: IE 2, 5 (the output) -> IE 802. */
struct VMP_VO_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_VO_PARAM_S> stParam;
};
VMP_MSG_DECL(VMP_CreateVoQryMsg, VMP_VO_QRY_MSG_S);

/* 644: IE 2, 5, 802. */
struct VMP_VO_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_VO_PARAM_S> stParam;
};
VMP_MSG_DECL(VMP_CreateVoSetMsg, VMP_VO_SET_MSG_S);

/* 645: IE 2 -> IE 803 run with an 8-bit count (at most 255 outputs); a
 * response without any IE 803 does not decode. */
struct VMP_VO_QRY_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_VO_INFO_S, uint8_t, 255> stVoList;
};
VMP_MSG_DECL(VMP_CreateVoQryListMsg, VMP_VO_QRY_LIST_MSG_S);

/* 760 (from sgs_dim to conf and stor): IE 2, 5 (the block), 736 -> IE 735,
 * then IE 578 as a run that may be empty (its absence logged at level 1). */
struct VMP_QRY_DEV_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStatusType;
    VMP_IE_ONE<VMP_DEV_STATUS_RESULT_S> stResult;
    VMP_IE_RUN<VMP_DEV_STATUS_ENTRY_S> stEntries;
};
VMP_MSG_DECL(VMP_CreateQryDevStatusMsg, VMP_QRY_DEV_STATUS_MSG_S);

/* 765: IE 2 -> IE 11. */
struct VMP_QUERY_DEV_ABILITY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DEV_ABILITY_S> stAbility;
};
VMP_MSG_DECL(VMP_CreateQueryDevAbilityMsg, VMP_QUERY_DEV_ABILITY_MSG_S);

/* 1225: IE 2, 684. */
struct VMP_SET_HTTPS_PARAM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HTTPS_PARAM_S> stHttps;
};
VMP_MSG_DECL(VMP_CreateSetHttpsParamMsg, VMP_SET_HTTPS_PARAM_MSG_S);

/* 1226: no request IE -> IE 684. */
struct VMP_QRY_HTTPS_PARAM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HTTPS_PARAM_S> stHttps;
};
VMP_MSG_DECL(VMP_CreateQryHttpsParamMsg, VMP_QRY_HTTPS_PARAM_MSG_S);

/* No command: IE 2 -> IE 804 run; a response without any does not decode. */
struct VMP_QRY_DECARD_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_BYTES_S<20>> stDecards;
};
VMP_MSG_DECL(VMP_CreateQryDecardListMsg, VMP_QRY_DECARD_LIST_MSG_S);

/* No command: IE 2 -> IE 896 run, empty when absent. */
struct VMP_QRY_TRANSACTION_CONFIG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_BYTES_S<340>> stTransactions;
};
VMP_MSG_DECL(VMP_CreateQryTransactionConfigMsg, VMP_QRY_TRANSACTION_CONFIG_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_DEVICE(X)                        \
    X(VMP_CreateQueryDevBeforeloginInfoMsg)       \
    X(VMP_CreateDevmgrQryMsg)                     \
    X(VMP_CreateDevmgrSetMsg)                     \
    X(VMP_CreateDevLangQryMsg)                    \
    X(VMP_CreateDevLangCfgMsg)                    \
    X(VMP_CreateBuzzerInfoQryMsg)                 \
    X(VMP_CreateBuzzerInfoSetMsg)                 \
    X(VMP_CreateQryDrvSupportCapSetMsg)           \
    X(VMP_CreateVoQryMsg)                         \
    X(VMP_CreateVoSetMsg)                         \
    X(VMP_CreateVoQryListMsg)                     \
    X(VMP_CreateQryDevStatusMsg)                  \
    X(VMP_CreateQueryDevAbilityMsg)               \
    X(VMP_CreateSetHttpsParamMsg)                 \
    X(VMP_CreateQryHttpsParamMsg)                 \
    X(VMP_CreateQryDecardListMsg)                 \
    X(VMP_CreateQryTransactionConfigMsg)

#endif
