/*
 * Analytics ("smart") messages of IP-camera channels: the face detection,
 * intrusion (field) and line-crossing rules that clients read (1902, 1904,
 * 1906) and change (1903, 1905, 1907) at "smart"; the inner sets that
 * "smart" sends to "oag_ctrl" with the whole merged rule (11035..11039); the
 * puts by which "oag_mgr" reports a camera's rules when it comes online
 * (11030..11034); and the layouts of the analytics retrieval messages
 * (searches of recorded analytics results and picture backups), which have
 * no command and no user.
 *
 * Coordinates stay in the camera's own analytics space and are never
 * scaled. Client sets are partial: an absent optional IE or an empty run
 * leaves that part of the stored rule unchanged.
 *
 * Decoders look every IE up by type: a missing required IE ends decoding
 * with the platform's code after the level-4 log "Failed to get IE
 * body[%d]"; an absent run gives count 0 (logged at level 2); an absent
 * optional IE of a client set leaves its flag 0 (logged at level 4 in 1903
 * and 1905, level 2 in 1907). Encoders add the IEs in the order listed and
 * stop at the first failed add with the platform's code after the log
 * "Failed to add IE body[%u]".
 */
#ifndef NVR_VMP_MSG_VMP_MSG_SMART_H
#define NVR_VMP_MSG_VMP_MSG_SMART_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 9, 525, 527 */
#include "src/vmp_msg/vmp_msg_pos.h"        /* IE 833, 834, 841 */
#include "src/vmp_msg/vmp_msg_vod_ie.h"     /* IE 603, 654, 662 */

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_SMART_QRY_FACEDETECT_INFO = 1902;
inline constexpr uint16_t VMP_MSG_SMART_SET_FACEDETECT_INFO = 1903;
inline constexpr uint16_t VMP_MSG_SMART_QRY_INTRUSION_INFO = 1904;
inline constexpr uint16_t VMP_MSG_SMART_SET_INTRUSION_INFO = 1905;
inline constexpr uint16_t VMP_MSG_SMART_QRY_LINEDETECT_INFO = 1906;
inline constexpr uint16_t VMP_MSG_SMART_SET_LINEDETECT_INFO = 1907;
inline constexpr uint16_t VMP_MSG_SMART_PUT_BASIC_INFO_INNER = 11030;
inline constexpr uint16_t VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER = 11031;
inline constexpr uint16_t VMP_MSG_SMART_PUT_INTRUSION_INFO_INNER = 11032;
inline constexpr uint16_t VMP_MSG_SMART_PUT_LINEDETECT_INFO_INNER = 11033;
inline constexpr uint16_t VMP_MSG_SMART_PUT_PEOPLECNT_INFO_INNER = 11034;
inline constexpr uint16_t VMP_MSG_SMART_SET_BASIC_INFO_INNER = 11035;
inline constexpr uint16_t VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER = 11036;
inline constexpr uint16_t VMP_MSG_SMART_SET_INTRUSION_INFO_INNER = 11037;
inline constexpr uint16_t VMP_MSG_SMART_SET_LINEDETECT_INFO_INNER = 11038;
inline constexpr uint16_t VMP_MSG_SMART_SET_PEOPLECNT_INFO_INNER = 11039;

/* ---- IE types ------------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_FACE_FULL_CHECK = 825;             /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_FACE_NOMINAL_AREA = 826;           /* 16 VMP_FACE_NOMINAL_AREA_S */
inline constexpr uint16_t VMP_IE_SMART_DETECT_AREA = 827;           /* 136 VMP_SMART_DETECT_AREA_S */
inline constexpr uint16_t VMP_IE_FIELD_AREA_CONF = 828;             /* 32 VMP_FIELD_AREA_CONF_S */
inline constexpr uint16_t VMP_IE_LINE_AREA_CONF = 829;              /* 32 VMP_LINE_AREA_CONF_S */
inline constexpr uint16_t VMP_IE_PEOPLECNT_RULE = 830;              /* 44 VMP_PEOPLECNT_RULE_S */
inline constexpr uint16_t VMP_IE_PEOPLECNT_RESET = 831;             /* 8 VMP_PEOPLECNT_RESET_S */
inline constexpr uint16_t VMP_IE_PEOPLECNT_RESET_ENABLE = 842;      /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_PEOPLECNT_REPORT_INTERVAL = 5032;  /* 4 VMP_U32_S seconds */

/* Analytics retrieval: fixed by number and size only; nothing in the
 * system reads or fills their values (IE 833, 834 and 841 are the
 * point-of-sale search IEs of vmp_msg_pos.h). */
inline constexpr uint16_t VMP_IE_RETRIEVAL_BACKUP = 832;            /* 4 backup request */
inline constexpr uint16_t VMP_IE_RETRIEVAL_BEHAVIOR_RESULT = 835;   /* 1716 behaviour result, repeated */
inline constexpr uint16_t VMP_IE_RETRIEVAL_FACE_RESULT = 836;       /* 1708 face result, repeated */
inline constexpr uint16_t VMP_IE_RETRIEVAL_PEOPLECNT_RESULT = 837;  /* 252 people-count answer */
inline constexpr uint16_t VMP_IE_RETRIEVAL_BEHAVIOR_COND = 838;     /* 12 behaviour search start */
inline constexpr uint16_t VMP_IE_RETRIEVAL_PEOPLECNT_COND = 839;    /* 4 people-count request */
inline constexpr uint16_t VMP_IE_RETRIEVAL_PEOPLECNT_COND2 = 840;   /* 4 people-count request */

#define VMP_SMART_POINT_MAX 16u /* points of one area or line */
#define VMP_SMART_AREA_MAX 4u   /* intrusion areas or lines "smart" keeps per channel */

/* The nominal face rectangle "smart" stores in place of an all-zero one. */
#define VMP_SMART_FACE_NOMINAL_X1 4688u
#define VMP_SMART_FACE_NOMINAL_Y1 4445u
#define VMP_SMART_FACE_NOMINAL_X2 5313u
#define VMP_SMART_FACE_NOMINAL_Y2 5556u

/* ---- Bodies -------------------------------------------------------------------- */

struct __attribute__((packed)) VMP_SMART_POINT_S {
    uint32_t u32X; /* 0 */
    uint32_t u32Y; /* 4 */
};
static_assert(sizeof(VMP_SMART_POINT_S) == 8);

/* IE 827: one area or line of a rule: face detection one area (up to 16
 * points), intrusion one per area (at most 4), line crossing one per line
 * (its first 2 points), people counting one line (2 points). */
struct __attribute__((packed)) VMP_SMART_DETECT_AREA_S {
    uint32_t u32Enable;                               /* 0 1 on: "FieldEnable" / "LineEnable" */
    uint32_t u32PointNum;                             /* 4 points in use */
    VMP_SMART_POINT_S astPoint[VMP_SMART_POINT_MAX];  /* 8 in order */
};
static_assert(sizeof(VMP_SMART_DETECT_AREA_S) == 136);

/* IE 826: the nominal face rectangle ("MarkArea" on the camera). */
struct __attribute__((packed)) VMP_FACE_NOMINAL_AREA_S {
    uint32_t u32X1; /*  0 */
    uint32_t u32Y1; /*  4 */
    uint32_t u32X2; /*  8 */
    uint32_t u32Y2; /* 12 */
};
static_assert(sizeof(VMP_FACE_NOMINAL_AREA_S) == 16);

/* IE 828: settings of one intrusion area, in the order of the IE 827 areas. */
struct __attribute__((packed)) VMP_FIELD_AREA_CONF_S {
    uint32_t u32Sensitivity; /*  0 "Sensitivity" */
    uint32_t u32Threshold;   /*  4 seconds ("Threshold", "PT%uS") */
    uint32_t u32Percent;     /*  8 "Percent" */
    uint8_t au8Reserved[20]; /* 12 */
};
static_assert(sizeof(VMP_FIELD_AREA_CONF_S) == 32);

/* IE 829: settings of one line, in the order of the IE 827 lines. */
struct __attribute__((packed)) VMP_LINE_AREA_CONF_S {
    uint32_t u32Sensitivity;  /* 0 "Sensitivity" */
    uint32_t u32TriggerDirec; /* 4 the camera's own code, passed through */
    uint8_t au8Reserved[24];  /* 8 */
};
static_assert(sizeof(VMP_LINE_AREA_CONF_S) == 32);

/* IE 830: the people-counting rule ("CountAggregation"). */
struct __attribute__((packed)) VMP_PEOPLECNT_RULE_S {
    uint32_t u32Sensitivity;              /*  0 */
    uint32_t u32TriggerDirec;             /*  4 */
    VMP_SMART_POINT_S astShoulderLine[2]; /*  8 the two ends of "ShoulderLine" */
    uint32_t u32ShoulderEnable;           /* 24 */
    uint8_t au8Reserved[16];              /* 28 */
};
static_assert(sizeof(VMP_PEOPLECNT_RULE_S) == 44);

/* IE 831: timed reset of people counting. */
struct __attribute__((packed)) VMP_PEOPLECNT_RESET_S {
    uint32_t u32TimeReset;     /* 0 "TimeReset" */
    uint32_t u32ResetInterval; /* 4 seconds ("ResetTimeInterVal") */
};
static_assert(sizeof(VMP_PEOPLECNT_RESET_S) == 8);

/* ---- Analytics rule messages ------------------------------------------------------ */

/* 1902: request 2, 5. Response 8, 825, 826, 827, 525, 9, 527 ×n. */
struct VMP_SMART_QRY_FACEDETECT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_ONE<VMP_U32_S> stRspFullCheck;
    VMP_IE_ONE<VMP_FACE_NOMINAL_AREA_S> stRspNominalArea;
    VMP_IE_ONE<VMP_SMART_DETECT_AREA_S> stRspDetectArea;
    VMP_IE_ONE<VMP_SENSITIVE_S> stRspSensitive;
    VMP_IE_ONE<VMP_PLAN_S> stRspPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stRspLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartQryFacedetectInfoMsg, VMP_SMART_QRY_FACEDETECT_INFO_MSG_S);

/* 1903: request 2, 5, then optional 8, 825, 826, 827, 525, 9, and 527 ×n. */
struct VMP_SMART_SET_FACEDETECT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_U32_S> stFullCheck;
    VMP_IE_OPT<VMP_FACE_NOMINAL_AREA_S> stNominalArea;
    VMP_IE_OPT<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_OPT<VMP_SENSITIVE_S> stSensitive;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartSetFacedetectInfoMsg, VMP_SMART_SET_FACEDETECT_INFO_MSG_S);

/* 1904: request 2, 5. Response 8, 827 ×n, 828 ×n, 9, 527 ×n (the two area
 * runs have counts of their own). */
struct VMP_SMART_QRY_INTRUSION_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stRspDetectArea;
    VMP_IE_RUN<VMP_FIELD_AREA_CONF_S> stRspAreaConf;
    VMP_IE_ONE<VMP_PLAN_S> stRspPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stRspLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartQryIntrusionInfoMsg, VMP_SMART_QRY_INTRUSION_INFO_MSG_S);

/* 1905: request 2, 5, 8 optional, 827 ×n, 828 ×n, 9 optional, 527 ×n. */
struct VMP_SMART_SET_INTRUSION_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_RUN<VMP_FIELD_AREA_CONF_S> stAreaConf;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartSetIntrusionInfoMsg, VMP_SMART_SET_INTRUSION_INFO_MSG_S);

/* 1906: request 2, 5. Response 8, 827 ×n, 829 ×n, 9, 527 ×n. */
struct VMP_SMART_QRY_LINEDETECT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stRspDetectArea;
    VMP_IE_RUN<VMP_LINE_AREA_CONF_S> stRspAreaConf;
    VMP_IE_ONE<VMP_PLAN_S> stRspPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stRspLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartQryLinedetectInfoMsg, VMP_SMART_QRY_LINEDETECT_INFO_MSG_S);

/* 1907: request 2, 5, 8 optional, 827 ×n, 829 ×n, 9 optional, 527 ×n. */
struct VMP_SMART_SET_LINEDETECT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_RUN<VMP_LINE_AREA_CONF_S> stAreaConf;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
};
VMP_MSG_DECL(VMP_CreateSmartSetLinedetectInfoMsg, VMP_SMART_SET_LINEDETECT_INFO_MSG_S);

/* 11030 put (no handler at "smart") and 11035 set (nobody sends it): 5, 8
 * (the camera's smart-alarm snapshot switch). */
struct VMP_SMART_PUT_BASIC_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateSmartPutBasicInfoInnerMsg, VMP_SMART_PUT_BASIC_INFO_INNER_MSG_S);
struct VMP_SMART_SET_BASIC_INFO_INNER_MSG_S : VMP_SMART_PUT_BASIC_INFO_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartSetBasicInfoInnerMsg, VMP_SMART_SET_BASIC_INFO_INNER_MSG_S);

/* 11031 put and 11036 set: 5, 8, 825, 826, 827, 525 (the whole rule). */
struct VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stFullCheck;
    VMP_IE_ONE<VMP_FACE_NOMINAL_AREA_S> stNominalArea;
    VMP_IE_ONE<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_ONE<VMP_SENSITIVE_S> stSensitive;
};
VMP_MSG_DECL(VMP_CreateSmartPutFacedetectInfoInnerMsg, VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S);
struct VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S : VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartSetFacedetectInfoInnerMsg, VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S);

/* 11032 put and 11037 set: 5, 8, 827 ×n, 828 ×n. Each run keeps its own
 * count: the camera side accepts a set only when the two are equal. */
struct VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_RUN<VMP_FIELD_AREA_CONF_S> stAreaConf;
};
VMP_MSG_DECL(VMP_CreateSmartPutIntrusionInfoInnerMsg, VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S);
struct VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S : VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartSetIntrusionInfoInnerMsg, VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S);

/* 11033 put and 11038 set: 5, 8, 827 ×n, 829 ×n (as intrusion). */
struct VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_SMART_DETECT_AREA_S> stDetectArea;
    VMP_IE_RUN<VMP_LINE_AREA_CONF_S> stAreaConf;
};
VMP_MSG_DECL(VMP_CreateSmartPutLinedetectInfoInnerMsg, VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S);
struct VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S : VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartSetLinedetectInfoInnerMsg, VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S);

/* 11034 put (no handler at "smart") and 11039 set (nobody sends it): 5, 8,
 * 842, 831, 827, 830, 5032. */
struct VMP_SMART_PUT_PEOPLECNT_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stResetEnable;
    VMP_IE_ONE<VMP_PEOPLECNT_RESET_S> stReset;
    VMP_IE_ONE<VMP_SMART_DETECT_AREA_S> stDetectLine;
    VMP_IE_ONE<VMP_PEOPLECNT_RULE_S> stRule;
    VMP_IE_ONE<VMP_U32_S> stReportInterval;
};
VMP_MSG_DECL(VMP_CreateSmartPutPeoplecntInfoInnerMsg, VMP_SMART_PUT_PEOPLECNT_INFO_INNER_MSG_S);
struct VMP_SMART_SET_PEOPLECNT_INFO_INNER_MSG_S : VMP_SMART_PUT_PEOPLECNT_INFO_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartSetPeoplecntInfoInnerMsg, VMP_SMART_SET_PEOPLECNT_INFO_INNER_MSG_S);

/* Without command or user: request 2, 5; response 8. */
struct VMP_SMART_QRY_BASIC_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
};
VMP_MSG_DECL(VMP_CreateSmartQryBasicInfoMsg, VMP_SMART_QRY_BASIC_INFO_MSG_S);

/* Without command or user: request 2, 5, 8. */
struct VMP_SMART_SET_BASIC_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateSmartSetBasicInfoMsg, VMP_SMART_SET_BASIC_INFO_MSG_S);

/* Without command or user: request 2, 5; response 8, 842, 831, 827, 830. */
struct VMP_SMART_QRY_PEOPLECNT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_ONE<VMP_U32_S> stRspResetEnable;
    VMP_IE_ONE<VMP_PEOPLECNT_RESET_S> stRspReset;
    VMP_IE_ONE<VMP_SMART_DETECT_AREA_S> stRspDetectLine;
    VMP_IE_ONE<VMP_PEOPLECNT_RULE_S> stRspRule;
};
VMP_MSG_DECL(VMP_CreateSmartQryPeoplecntInfoMsg, VMP_SMART_QRY_PEOPLECNT_INFO_MSG_S);

/* Without command or user: request 2, 5, 8, 842, 831, 827, 830. */
struct VMP_SMART_SET_PEOPLECNT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stResetEnable;
    VMP_IE_ONE<VMP_PEOPLECNT_RESET_S> stReset;
    VMP_IE_ONE<VMP_SMART_DETECT_AREA_S> stDetectLine;
    VMP_IE_ONE<VMP_PEOPLECNT_RULE_S> stRule;
};
VMP_MSG_DECL(VMP_CreateSmartSetPeoplecntInfoMsg, VMP_SMART_SET_PEOPLECNT_INFO_MSG_S);

/* ---- Analytics retrieval messages (no command, no user) --------------------------- */

/* Request 2, 5 ×n, 4, 838, 833. Response 3 (the search task). */
struct VMP_SMART_RETRIEVAL_BEHAVIOR_START_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_BYTES_S<12>> stCond;
    VMP_IE_ONE<VMP_RETRIEVAL_ITEM_S> stItem;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalBehaviorStartMsg, VMP_SMART_RETRIEVAL_BEHAVIOR_START_MSG_S);

/* Request 2, 3. Response 835 ×n, 834. */
struct VMP_SMART_RETRIEVAL_BEHAVIOR_RESULT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_RUN<VMP_BYTES_S<1716>> stRspResult;
    VMP_IE_ONE<VMP_RETRIEVAL_RESULT_NUM_S> stRspResultNum;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalBehaviorResultMsg, VMP_SMART_RETRIEVAL_BEHAVIOR_RESULT_MSG_S);

/* Request 2, 5 ×n, 4, 833. Response 3. */
struct VMP_SMART_RETRIEVAL_FACEDETECT_START_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_RETRIEVAL_ITEM_S> stItem;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalFacedetectStartMsg, VMP_SMART_RETRIEVAL_FACEDETECT_START_MSG_S);

/* Request 2, 3. Response 836 ×n, 834. */
struct VMP_SMART_RETRIEVAL_FACEDETECT_RESULT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_RUN<VMP_BYTES_S<1708>> stRspResult;
    VMP_IE_ONE<VMP_RETRIEVAL_RESULT_NUM_S> stRspResultNum;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalFacedetectResultMsg, VMP_SMART_RETRIEVAL_FACEDETECT_RESULT_MSG_S);

/* Request 2, 5, 839, 840, 4. Response 837. */
struct VMP_SMART_RETRIEVAL_PEOPLECNT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_BYTES_S<4>> stCond;
    VMP_IE_ONE<VMP_BYTES_S<4>> stCond2;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_BYTES_S<252>> stRspResult;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalPeoplecntMsg, VMP_SMART_RETRIEVAL_PEOPLECNT_MSG_S);

/* Request 2, 3, 833. */
struct VMP_SMART_RETRIEVAL_ITEM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RETRIEVAL_ITEM_S> stItem;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalItemMsg, VMP_SMART_RETRIEVAL_ITEM_MSG_S);

/* Request 2, 3. Response 841. Shared by the search progress, the progress
 * of one item and the backup progress. */
struct VMP_SMART_RETRIEVAL_PROGRESS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RETRIEVAL_PROGRESS_S> stRspProgress;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalProgressMsg, VMP_SMART_RETRIEVAL_PROGRESS_MSG_S);
struct VMP_SMART_RETRIEVAL_PROGRESS_ITEM_MSG_S : VMP_SMART_RETRIEVAL_PROGRESS_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartRetrievalProgressItemMsg, VMP_SMART_RETRIEVAL_PROGRESS_ITEM_MSG_S);

/* Request 2, 3. Shared by the search stop and the backup stop. */
struct VMP_SMART_RETRIEVAL_STOP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalStopMsg, VMP_SMART_RETRIEVAL_STOP_MSG_S);

/* Request 2, 832, 654 ×n and 5 ×n as pairs of one count (unequal counts:
 * 102), 603, then 3 and 662 as one optional pair (the present flag is
 * stHandle's; 662 is required when 3 is there). Response 3 (the backup). */
struct VMP_SMART_RETRIEVAL_BACKUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<4>> stBackup;
    VMP_IE_RUN<VMP_PIC_ITEM_S> stPicItem;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_FILE_PATH_EX_S> stFilePath;
    VMP_IE_OPT<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stTotalCount;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateSmartRetrievalBackupMsg, VMP_SMART_RETRIEVAL_BACKUP_MSG_S);

/* Request 2, 3. Response 841. */
struct VMP_SMART_RETRIEVAL_BACKUP_PROGRESS_MSG_S : VMP_SMART_RETRIEVAL_PROGRESS_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartRetrievalBackupProgressMsg, VMP_SMART_RETRIEVAL_BACKUP_PROGRESS_MSG_S);

/* Request 2, 3. */
struct VMP_SMART_RETRIEVAL_BACKUP_STOP_MSG_S : VMP_SMART_RETRIEVAL_STOP_MSG_S {};
VMP_MSG_DECL(VMP_CreateSmartRetrievalBackupStopMsg, VMP_SMART_RETRIEVAL_BACKUP_STOP_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_SMART(X)                              \
    X(VMP_CreateSmartQryFacedetectInfoMsg)             \
    X(VMP_CreateSmartSetFacedetectInfoMsg)             \
    X(VMP_CreateSmartQryIntrusionInfoMsg)              \
    X(VMP_CreateSmartSetIntrusionInfoMsg)              \
    X(VMP_CreateSmartQryLinedetectInfoMsg)             \
    X(VMP_CreateSmartSetLinedetectInfoMsg)             \
    X(VMP_CreateSmartPutBasicInfoInnerMsg)             \
    X(VMP_CreateSmartPutFacedetectInfoInnerMsg)        \
    X(VMP_CreateSmartPutIntrusionInfoInnerMsg)         \
    X(VMP_CreateSmartPutLinedetectInfoInnerMsg)        \
    X(VMP_CreateSmartPutPeoplecntInfoInnerMsg)         \
    X(VMP_CreateSmartSetBasicInfoInnerMsg)             \
    X(VMP_CreateSmartSetFacedetectInfoInnerMsg)        \
    X(VMP_CreateSmartSetIntrusionInfoInnerMsg)         \
    X(VMP_CreateSmartSetLinedetectInfoInnerMsg)        \
    X(VMP_CreateSmartSetPeoplecntInfoInnerMsg)         \
    X(VMP_CreateSmartQryBasicInfoMsg)                  \
    X(VMP_CreateSmartSetBasicInfoMsg)                  \
    X(VMP_CreateSmartQryPeoplecntInfoMsg)              \
    X(VMP_CreateSmartSetPeoplecntInfoMsg)              \
    X(VMP_CreateSmartRetrievalBehaviorStartMsg)        \
    X(VMP_CreateSmartRetrievalBehaviorResultMsg)       \
    X(VMP_CreateSmartRetrievalFacedetectStartMsg)      \
    X(VMP_CreateSmartRetrievalFacedetectResultMsg)     \
    X(VMP_CreateSmartRetrievalPeoplecntMsg)            \
    X(VMP_CreateSmartRetrievalItemMsg)                 \
    X(VMP_CreateSmartRetrievalProgressMsg)             \
    X(VMP_CreateSmartRetrievalProgressItemMsg)         \
    X(VMP_CreateSmartRetrievalStopMsg)                 \
    X(VMP_CreateSmartRetrievalBackupMsg)               \
    X(VMP_CreateSmartRetrievalBackupProgressMsg)       \
    X(VMP_CreateSmartRetrievalBackupStopMsg)

#endif
