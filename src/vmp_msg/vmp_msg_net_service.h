/*
 * Network service messages: cloud access, DDNS, the L2TP VPN, e-mail (the
 * settings, their test, and the inner request with which the linkage module
 * has an alarm e-mail sent), the FTP picture server and the 4G cards. "net"
 * receives all of them; the VPN and 4G pairs through its optional hooks.
 *
 * Optional IEs are added for any non-zero present flag, except IEs 677, 539,
 * 793 and 577 (flag exactly 1).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_NET_SERVICE_H
#define NVR_VMP_MSG_VMP_MSG_NET_SERVICE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_net.h" /* IE 8, 539, 540, 577 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_USER_NAME = 530;          /* 64 VMP_USER_NAME_S */
inline constexpr uint16_t VMP_IE_CLOUD_DEV_ID = 541;       /* 96 VMP_CLOUD_DEV_ID_S */
inline constexpr uint16_t VMP_IE_SERVICE_STATUS = 542;     /* 4 VMP_SERVICE_STATUS_S */
inline constexpr uint16_t VMP_IE_CLOUD_ENABLE = 543;       /* 8 VMP_CLOUD_ENABLE_S */
inline constexpr uint16_t VMP_IE_CLOUD_INFO = 544;         /* 404 VMP_CLOUD_INFO_S */
inline constexpr uint16_t VMP_IE_EMAIL_CFG = 627;          /* 2704 VMP_EMAIL_CFG_S */
inline constexpr uint16_t VMP_IE_EMAIL_ALARM = 628;        /* 236 VMP_EMAIL_ALARM_S */
inline constexpr uint16_t VMP_IE_DDNS_INFO = 676;          /* 328 VMP_DDNS_INFO_S */
inline constexpr uint16_t VMP_IE_DDNS_TYPE = 677;          /* 4 VMP_DDNS_TYPE_S */
inline constexpr uint16_t VMP_IE_DDNS_TEST = 702;          /* 260 VMP_DDNS_TEST_S */
inline constexpr uint16_t VMP_IE_FTP_ACCOUNT = 738;        /* 132 VMP_FTP_ACCOUNT_S */
inline constexpr uint16_t VMP_IE_FTP_PATH = 739;           /* 68 VMP_FTP_PATH_S */
inline constexpr uint16_t VMP_IE_FTP_INTERVAL = 740;       /* 4 VMP_FTP_INTERVAL_S */
inline constexpr uint16_t VMP_IE_VPN_OPTION = 793;         /* 4 VMP_VPN_OPTION_S */
inline constexpr uint16_t VMP_IE_VPN_TYPE = 794;           /* 4 VMP_VPN_TYPE_S */
inline constexpr uint16_t VMP_IE_EMAIL_TEST_RESULT = 844;  /* 4 VMP_EMAIL_TEST_RESULT_S */
inline constexpr uint16_t VMP_IE_4G_INFO = 876;            /* 112 VMP_4G_INFO_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_FTP_SERVER_CFG = 612;
inline constexpr uint16_t VMP_MSG_FTP_SERVER_QRY = 613;
inline constexpr uint16_t VMP_MSG_FTP_SERVER_TEST = 614;
inline constexpr uint16_t VMP_MSG_QRY_4G_INFO = 671;
inline constexpr uint16_t VMP_MSG_SET_4G_INFO = 672;
inline constexpr uint16_t VMP_MSG_QUERY_CLOUD = 1204;
inline constexpr uint16_t VMP_MSG_SET_CLOUD = 1205;
inline constexpr uint16_t VMP_MSG_EMAIL_CFG = 1217;
inline constexpr uint16_t VMP_MSG_EMAIL_QRY = 1218;
inline constexpr uint16_t VMP_MSG_EMAIL_TEST = 1219;
inline constexpr uint16_t VMP_MSG_QUERY_DDNS_INFO = 1223;
inline constexpr uint16_t VMP_MSG_SET_DDNS_INFO = 1224;
inline constexpr uint16_t VMP_MSG_TEST_DDNS = 1227;
inline constexpr uint16_t VMP_MSG_QUERY_VPN = 1231;
inline constexpr uint16_t VMP_MSG_SET_VPN = 1232;
inline constexpr uint16_t VMP_MSG_UNBOUND_CLOUD = 1238;
inline constexpr uint16_t VMP_MSG_QRY_DDNS_EXT_STAT = 1294;
inline constexpr uint16_t VMP_MSG_EMAIL_ALARM_UPLOAD_INNER = 11005;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 530: the account to unbind from the cloud. */
struct __attribute__((packed)) VMP_USER_NAME_S {
    char szUserName[64]; /* 0 */
};
static_assert(sizeof(VMP_USER_NAME_S) == 64);

/* IE 541: the device's cloud identity. */
struct __attribute__((packed)) VMP_CLOUD_DEV_ID_S {
    char szDevId[64];        /*  0 the device's cloud code, else built from the device id */
    char szMacText[11];      /* 64 ten hex digits of the MAC, only with a built identity */
    uint8_t au8Reserved[21]; /* 75 */
};
static_assert(sizeof(VMP_CLOUD_DEV_ID_S) == 96);

/* IE 542: state of a service (cloud connection; extended DDNS state). */
struct __attribute__((packed)) VMP_SERVICE_STATUS_S {
    uint8_t u8State;    /* 0 */
    uint8_t u8Reserved; /* 1 */
    uint16_t u16Detail; /* 2 */
};
static_assert(sizeof(VMP_SERVICE_STATUS_S) == 4);

/* IE 543: the cloud switch (the first word and the byte at 4 of the cloud
 * settings). */
struct __attribute__((packed)) VMP_CLOUD_ENABLE_S {
    uint32_t u32Enable;     /* 0 */
    uint8_t u8Value;        /* 4 */
    uint8_t au8Reserved[3]; /* 5 */
};
static_assert(sizeof(VMP_CLOUD_ENABLE_S) == 8);

/* IE 544: cloud server and binding; a set request uses the server only. */
struct __attribute__((packed)) VMP_CLOUD_INFO_S {
    char szServerAddr[64];   /*   0 */
    char szDevName[256];     /*  64 given by the cloud server */
    char szBindAccount[20];  /* 320 the account the device is bound to */
    uint8_t au8Reserved[64]; /* 340 not set */
};
static_assert(sizeof(VMP_CLOUD_INFO_S) == 404);

/* One recipient of IE 627. */
struct __attribute__((packed)) VMP_EMAIL_RECEIVER_S {
    uint32_t u32Enable; /*  0 */
    char szText1[64];   /*  4 */
    char szText2[64];   /* 68 */
};
static_assert(sizeof(VMP_EMAIL_RECEIVER_S) == 132);

/* IE 627: e-mail settings; the handlers give the texts their meaning. */
struct __attribute__((packed)) VMP_EMAIL_CFG_S {
    uint8_t au8Switch[3];                  /*   0 */
    uint8_t u8Reserved;                    /*   3 */
    char szText1[64];                      /*   4 */
    char szText2[64];                      /*  68 */
    char szText3[64];                      /* 132 */
    uint16_t u16Port1;                     /* 196 */
    uint16_t u16Port2;                     /* 198 */
    char szText4[64];                      /* 200 */
    char szText5[64];                      /* 264 */
    VMP_EMAIL_RECEIVER_S astReceiver[6][3]; /* 328 six groups of three */
};
static_assert(sizeof(VMP_EMAIL_CFG_S) == 2704);

/* IE 628: the alarm the linkage module asks an e-mail for; every text is
 * cut to its size less one and ends in a NUL. */
struct __attribute__((packed)) VMP_EMAIL_ALARM_S {
    uint16_t u16Language;   /*   0 user-interface language */
    uint16_t u16Zero;       /*   2 0 */
    uint16_t u16AlarmType;  /*   4 */
    uint8_t au8Reserved[2]; /*   6 */
    char szDevName[64];     /*   8 */
    char szDevSerial[32];   /*  72 from the driver */
    uint32_t u32AlarmTime;  /* 104 */
    char szChlName[64];     /* 108 */
    char szChlLabel[64];    /* 172 "D%u", "A<-%u" or "D%u<-%u" */
};
static_assert(sizeof(VMP_EMAIL_ALARM_S) == 236);

/* IE 676: DDNS settings. */
struct __attribute__((packed)) VMP_DDNS_INFO_S {
    uint32_t u32DdnsType;    /*   0 */
    uint32_t u32State;       /*   4 state word of that type */
    char szText1[64];        /*   8 */
    char szServerAddr[64];   /*  72 */
    char szText3[64];        /* 136 */
    char szText4[64];        /* 200 */
    uint32_t u32Value;       /* 264 */
    uint8_t au8Reserved[60]; /* 268 not set */
};
static_assert(sizeof(VMP_DDNS_INFO_S) == 328);

/* IE 677: the DDNS type whose settings the client asks for. */
struct __attribute__((packed)) VMP_DDNS_TYPE_S {
    uint32_t u32DdnsType; /* 0 */
};
static_assert(sizeof(VMP_DDNS_TYPE_S) == 4);

/* IE 702: the DDNS settings to test. */
struct __attribute__((packed)) VMP_DDNS_TEST_S {
    uint32_t u32DdnsType; /*   0 */
    char szText1[64];     /*   4 */
    char szText2[64];     /*  68 */
    char szText3[64];     /* 132 */
    char szText4[64];     /* 196 */
};
static_assert(sizeof(VMP_DDNS_TEST_S) == 260);

/* IE 738: the FTP account. */
struct __attribute__((packed)) VMP_FTP_ACCOUNT_S {
    uint32_t u32Value;   /*  0 */
    char szUserName[64]; /*  4 */
    char szPassword[64]; /* 68 */
};
static_assert(sizeof(VMP_FTP_ACCOUNT_S) == 132);

/* IE 739: the directory on the FTP server. */
struct __attribute__((packed)) VMP_FTP_PATH_S {
    char szPath[64];   /*  0 */
    uint32_t u32Value; /* 64 */
};
static_assert(sizeof(VMP_FTP_PATH_S) == 68);

/* IE 740: upload interval (0 is refused while FTP is enabled). */
struct __attribute__((packed)) VMP_FTP_INTERVAL_S {
    uint32_t u32Interval; /* 0 */
};
static_assert(sizeof(VMP_FTP_INTERVAL_S) == 4);

/* IE 793: a VPN setting the device reports. */
struct __attribute__((packed)) VMP_VPN_OPTION_S {
    uint32_t u32Option; /* 0 */
};
static_assert(sizeof(VMP_VPN_OPTION_S) == 4);

/* IE 794: the second byte of the VPN settings. */
struct __attribute__((packed)) VMP_VPN_TYPE_S {
    uint32_t u32VpnType; /* 0 */
};
static_assert(sizeof(VMP_VPN_TYPE_S) == 4);

/* IE 844: libcurl result of a failed e-mail test. */
struct __attribute__((packed)) VMP_EMAIL_TEST_RESULT_S {
    uint32_t u32CurlCode; /* 0 */
};
static_assert(sizeof(VMP_EMAIL_TEST_RESULT_S) == 4);

/* IE 876: settings of one 4G card. */
struct __attribute__((packed)) VMP_4G_INFO_S {
    uint32_t u32Value1;     /*   0 */
    uint32_t u32Value2;     /*   4 */
    char szDial1[32];       /*   8 */
    char szDial2[32];       /*  40 */
    char szDial3[32];       /*  72 */
    uint8_t au8Reserved[8]; /* 104 not set */
};
static_assert(sizeof(VMP_4G_INFO_S) == 112);

/* ---- Messages -------------------------------------------------------------- */

/* 1204. */
struct VMP_QUERY_CLOUD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVICE_STATUS_S> stStatus;
    VMP_IE_ONE<VMP_CLOUD_DEV_ID_S> stDevId;
    VMP_IE_ONE<VMP_CLOUD_ENABLE_S> stEnable;
    VMP_IE_ONE<VMP_CLOUD_INFO_S> stInfo;
};
VMP_MSG_DECL(VMP_CreateQueryCloudMsg, VMP_QUERY_CLOUD_MSG_S);

/* 1205. */
struct VMP_SET_CLOUD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_CLOUD_ENABLE_S> stEnable;
    VMP_IE_ONE<VMP_CLOUD_INFO_S> stInfo;
};
VMP_MSG_DECL(VMP_CreateSetCloudMsg, VMP_SET_CLOUD_MSG_S);

/* 1238. */
struct VMP_UNBOUND_CLOUD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_USER_NAME_S> stUserName;
};
VMP_MSG_DECL(VMP_CreateUnboundCloudMsg, VMP_UNBOUND_CLOUD_MSG_S);

/* 1223: without IE 677 the configured settings are answered; IE 539 (only
 * its MAC address) only for DDNS type 19. */
struct VMP_QUERY_DDNS_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_DDNS_TYPE_S> stDdnsType;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_DDNS_INFO_S> stDdnsInfo;
    VMP_IE_OPT<VMP_NIC_LINK_INFO_S> stLinkInfo;
};
VMP_MSG_DECL(VMP_CreateQueryDdnsInfoMsg, VMP_QUERY_DDNS_INFO_MSG_S);

/* 1224. */
struct VMP_SET_DDNS_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_DDNS_INFO_S> stDdnsInfo;
};
VMP_MSG_DECL(VMP_CreateSetDdnsInfoMsg, VMP_SET_DDNS_INFO_MSG_S);

/* 1227. */
struct VMP_TEST_DDNS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_DDNS_TEST_S> stDdnsTest;
};
VMP_MSG_DECL(VMP_CreateTestDdnsMsg, VMP_TEST_DDNS_MSG_S);

/* 1294: an empty request. */
struct VMP_QRY_DDNS_EXT_STAT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SERVICE_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateQryDdnsExtStatMsg, VMP_QRY_DDNS_EXT_STAT_MSG_S);

/* 1231: encoders answer 112 for any IE they cannot add. */
struct VMP_QUERY_VPN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_VPN_TYPE_S> stVpnType;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServer;
    VMP_IE_OPT<VMP_VPN_OPTION_S> stOption;
    VMP_IE_OPT<VMP_IP_ADDR_INFO_S> stIpAddr;
};
VMP_MSG_DECL(VMP_CreateQueryVpnMsg, VMP_QUERY_VPN_MSG_S);

/* 1232: as 1231. */
struct VMP_SET_VPN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_VPN_TYPE_S> stVpnType;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServer;
    VMP_IE_OPT<VMP_VPN_OPTION_S> stOption;
};
VMP_MSG_DECL(VMP_CreateSetVpnMsg, VMP_SET_VPN_MSG_S);

/* 1217: only IE 2 is required; the settings and the alarm e-mail schedule
 * (plan type 12) are each optional. */
struct VMP_EMAIL_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_EMAIL_CFG_S> stEmailCfg;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreateEmailCfgMsg, VMP_EMAIL_CFG_MSG_S);

/* 1218. */
struct VMP_EMAIL_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_EMAIL_CFG_S> stEmailCfg;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreateEmailQryMsg, VMP_EMAIL_QRY_MSG_S);

/* 1219: answered from the e-mail test thread; IE 844 only with status 50703.
 * The answer's decoder never fails. */
struct VMP_EMAIL_TEST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_EMAIL_CFG_S> stEmailCfg;
    VMP_IE_OPT<VMP_EMAIL_TEST_RESULT_S> stResult;
};
VMP_MSG_DECL(VMP_CreateEmailTestMsg, VMP_EMAIL_TEST_MSG_S);

/* 11005: the linkage module has "net" send an alarm e-mail for channel IE 5. */
struct VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_EMAIL_ALARM_S> stAlarm;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateEmailAlarmUploadInnerMsg, VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S);

/* 612: decoders answer 101 for any missing IE. */
struct VMP_FTP_SERVER_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServer;
    VMP_IE_ONE<VMP_FTP_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_FTP_PATH_S> stPath;
    VMP_IE_ONE<VMP_FTP_INTERVAL_S> stInterval;
};
VMP_MSG_DECL(VMP_CreateFtpServerCfgMsg, VMP_FTP_SERVER_CFG_MSG_S);

/* 613: an empty request; decoders answer 101 for any missing IE. */
struct VMP_FTP_SERVER_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServer;
    VMP_IE_ONE<VMP_FTP_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_FTP_PATH_S> stPath;
    VMP_IE_ONE<VMP_FTP_INTERVAL_S> stInterval;
};
VMP_MSG_DECL(VMP_CreateFtpServerQryMsg, VMP_FTP_SERVER_QRY_MSG_S);

/* 614: decoders answer 101 for any missing IE. */
struct VMP_FTP_SERVER_TEST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServer;
    VMP_IE_ONE<VMP_FTP_ACCOUNT_S> stAccount;
};
VMP_MSG_DECL(VMP_CreateFtpServerTestMsg, VMP_FTP_SERVER_TEST_MSG_S);

/* 671: entry i of each of the four runs is 4G card i; the runs share one
 * count (the shortest run's length when they differ; a missing run is
 * logged and makes it 0). */
struct VMP_QRY_4G_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stCards;
    VMP_IE_RUN<VMP_4G_INFO_S, uint16_t> stInfo;
    VMP_IE_RUN<VMP_IP_ADDR_INFO_S, uint16_t> stIpAddr;
    VMP_IE_RUN<VMP_DNS_S, uint16_t> stDns;
};
VMP_MSG_DECL(VMP_CreateQry4gInfoMsg, VMP_QRY_4G_INFO_MSG_S);

/* 672: the settings of 4G card IE 5. */
struct VMP_SET_4G_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_4G_INFO_S> st4gInfo;
};
VMP_MSG_DECL(VMP_CreateSet4gInfoMsg, VMP_SET_4G_INFO_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_NET_SERVICE(X)               \
    X(VMP_CreateQueryCloudMsg)                \
    X(VMP_CreateSetCloudMsg)                  \
    X(VMP_CreateUnboundCloudMsg)              \
    X(VMP_CreateQueryDdnsInfoMsg)             \
    X(VMP_CreateSetDdnsInfoMsg)               \
    X(VMP_CreateTestDdnsMsg)                  \
    X(VMP_CreateQryDdnsExtStatMsg)            \
    X(VMP_CreateQueryVpnMsg)                  \
    X(VMP_CreateSetVpnMsg)                    \
    X(VMP_CreateEmailCfgMsg)                  \
    X(VMP_CreateEmailQryMsg)                  \
    X(VMP_CreateEmailTestMsg)                 \
    X(VMP_CreateEmailAlarmUploadInnerMsg)     \
    X(VMP_CreateFtpServerCfgMsg)              \
    X(VMP_CreateFtpServerQryMsg)              \
    X(VMP_CreateFtpServerTestMsg)             \
    X(VMP_CreateQry4gInfoMsg)                 \
    X(VMP_CreateSet4gInfoMsg)

#endif
