/*
 * User and login messages: login, logout and keep-alive of clients, the
 * right check a client asks for, account administration, the IP access
 * lists and the hot-standby kick-off that a backup recorder sends. The user
 * module receives all of them; no module of this process sends them.
 *
 * Decoders are silent (the look-up's own code) except check_auth,
 * set_ip_authority, qry_ip_authority and the hot-standby kick-off, which log
 * a missing IE. Repeated IEs are added only when their count is not 0.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_USER_H
#define NVR_VMP_MSG_VMP_MSG_USER_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_device.h"      /* IE 11 */
#include "src/vmp_msg/vmp_msg_net_service.h" /* IE 530 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_USER_LOGIN = 0;
inline constexpr uint16_t VMP_MSG_USER_LOGOUT = 1;
inline constexpr uint16_t VMP_MSG_USER_KEEP_ALIVE = 2;
inline constexpr uint16_t VMP_MSG_QRY_ONLINE_USER = 8;
inline constexpr uint16_t VMP_MSG_CHECK_AUTH = 9;
inline constexpr uint16_t VMP_MSG_SET_IP_AUTHORITY = 604;
inline constexpr uint16_t VMP_MSG_QRY_IP_AUTHORITY = 605;
inline constexpr uint16_t VMP_MSG_QRY_USERLIST = 900;
inline constexpr uint16_t VMP_MSG_QRY_USER = 901;
inline constexpr uint16_t VMP_MSG_ADD_USER = 902;
inline constexpr uint16_t VMP_MSG_MODIFY_USER = 903;
inline constexpr uint16_t VMP_MSG_DELETE_USER = 904;
inline constexpr uint16_t VMP_MSG_HA_KICK_OFF_BACKUP_USER_INNER = 11044;

/* ---- IE types ---------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_ONLINE_USER = 13;        /* 44 VMP_ONLINE_USER_S */
inline constexpr uint16_t VMP_IE_LOGIN_RESERVED = 500;    /* 8 not filled */
inline constexpr uint16_t VMP_IE_USER_LIST_ITEM = 531;    /* 68 VMP_USER_LIST_ITEM_S */
inline constexpr uint16_t VMP_IE_USER_INFO = 532;         /* 192 VMP_USER_INFO_IE_S */
inline constexpr uint16_t VMP_IE_USER_AUTH = 533;         /* 20 VMP_USER_AUTH_S */
inline constexpr uint16_t VMP_IE_LOGIN_TYPE = 581;        /* 4 VMP_LOGIN_TYPE_S */
inline constexpr uint16_t VMP_IE_IP_AUTH_METHOD = 640;    /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_IP_AUTH_FLAGS = 641;     /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_IP_BLACK_ADDR = 642;     /* 68 VMP_IP_AUTH_ADDR_S */
inline constexpr uint16_t VMP_IE_IP_WHITE_ADDR = 643;     /* 68 VMP_IP_AUTH_ADDR_S */
inline constexpr uint16_t VMP_IE_USER_AUTH_EXT = 653;     /* 16 VMP_USER_AUTH_EXT_S */
inline constexpr uint16_t VMP_IE_AUTH_RESULT = 667;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_LOGIN_LOCK_INFO = 692;   /* 4 VMP_LOGIN_LOCK_INFO_S */
inline constexpr uint16_t VMP_IE_DEFAULT_PASSWD = 693;    /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_USER_CIPHER = 696;       /* 224 VMP_USER_CIPHER_S */
inline constexpr uint16_t VMP_IE_LOGIN_CIPHER = 697;      /* 80 VMP_LOGIN_CIPHER_S */
inline constexpr uint16_t VMP_IE_LOCAL_LOGIN = 818;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_WEAK_PASSWD = 819;       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_LOGIN_DEV_ADDR = 820;    /* 24 VMP_LOGIN_DEV_ADDR_S */
inline constexpr uint16_t VMP_IE_KORVI_LOGIN = 845;       /* 2228 VMP_KORVI_LOGIN_S */
inline constexpr uint16_t VMP_IE_AUTH_TYPE = 848;         /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_KORVI_DIGEST = 915;      /* 84 VMP_KORVI_DIGEST_S */
inline constexpr uint16_t VMP_IE_BACKUP_ADDR = 5034;      /* 20 BP_ADDR_S */

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 13: one online login. */
struct __attribute__((packed)) VMP_ONLINE_USER_S {
    char szUserName[20];  /*  0 19 characters and a NUL */
    uint32_t u32LoginTime; /* 20 seconds since 1970 */
    BP_ADDR_S stUserAddr; /* 24 client address */
};
static_assert(sizeof(VMP_ONLINE_USER_S) == 44);

/* IE 500: reserved in the login response. */
using VMP_LOGIN_RESERVED_S = VMP_BYTES_S<8>;

/* IE 531: one account of the user list. */
struct __attribute__((packed)) VMP_USER_LIST_ITEM_S {
    char szUserName[64];    /*  0 at most 63 bytes and a NUL */
    uint8_t u8UserType;     /* 64 */
    uint8_t au8Reserved[3]; /* 65 */
};
static_assert(sizeof(VMP_USER_LIST_ITEM_S) == 68);

/* IE 532: the account a request names and its passwords. */
struct __attribute__((packed)) VMP_USER_INFO_IE_S {
    char szUserName[64];    /*   0 */
    char szPassword[64];    /*  64 login-password form */
    char szNewPassword[64]; /* 128 */
};
static_assert(sizeof(VMP_USER_INFO_IE_S) == 192);

/* IE 533: rights of one group of 32 channels; user type and global rights A
 * are read from the first IE only. */
struct __attribute__((packed)) VMP_USER_AUTH_S {
    uint8_t u8UserType;      /*  0 */
    uint8_t u8GlobalAuthA;   /*  1 rights 0 to 3 */
    uint8_t au8Reserved[2];  /*  2 */
    uint32_t u32LiveBits;    /*  4 right 4 */
    uint32_t u32PtzBits;     /*  8 right 5 */
    uint32_t u32PlaybackBits; /* 12 right 6 */
    uint32_t u32RecordBits;  /* 16 right 7 */
};
static_assert(sizeof(VMP_USER_AUTH_S) == 20);

/* IE 581: byte 0 the login kind (5 a KORVI login). */
struct __attribute__((packed)) VMP_LOGIN_TYPE_S {
    uint8_t u8LoginType;    /* 0 */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_LOGIN_TYPE_S) == 4);

/* IE 642 and 643: one entry of the black or white list (CFG_AUTHORITY_ADDR_S). */
struct __attribute__((packed)) VMP_IP_AUTH_ADDR_S {
    uint32_t u32AddrType;  /*  0 1 an IPv4 range; any other is unused */
    char szBeginAddr[32];  /*  4 dotted text */
    char szEndAddr[32];    /* 36 */
};
static_assert(sizeof(VMP_IP_AUTH_ADDR_S) == 68);

/* IE 653: right 13 of one group of 32 channels. */
struct __attribute__((packed)) VMP_USER_AUTH_EXT_S {
    uint32_t u32BackupBits;  /* 0 right 13 */
    uint8_t au8Reserved[12]; /* 4 */
};
static_assert(sizeof(VMP_USER_AUTH_EXT_S) == 16);

/* IE 692: what a failed-login refusal tells. */
struct __attribute__((packed)) VMP_LOGIN_LOCK_INFO_S {
    uint8_t u8TriesLeft;  /* 0 */
    uint8_t u8Reserved;   /* 1 */
    uint16_t u16SecsLeft; /* 2 */
};
static_assert(sizeof(VMP_LOGIN_LOCK_INFO_S) == 4);

/* IE 696: the scrambled passwords of an account request. */
struct __attribute__((packed)) VMP_USER_CIPHER_S {
    uint8_t au8Unused[64];    /*   0 not read */
    char szCipher[80];        /*  64 scrambled password, 20 values of 32 bits */
    char szNewCipher[80];     /* 144 scrambled new password */
};
static_assert(sizeof(VMP_USER_CIPHER_S) == 224);

/* IE 697: the scrambled form of the login password. */
struct __attribute__((packed)) VMP_LOGIN_CIPHER_S {
    char szCipher[80]; /* 0 */
};
static_assert(sizeof(VMP_LOGIN_CIPHER_S) == 80);

/* IE 820: the recorder address the client connected to. */
struct __attribute__((packed)) VMP_LOGIN_DEV_ADDR_S {
    BP_ADDR_S stDevAddr;    /*  0 */
    uint8_t au8Reserved[4]; /* 20 not read */
};
static_assert(sizeof(VMP_LOGIN_DEV_ADDR_S) == 24);

/* IE 845: an HTTP-digest login; the handle is the login id in decimal and
 * also the digest nonce. */
struct __attribute__((packed)) VMP_KORVI_LOGIN_S {
    char szUserName[20];  /*    0 */
    char szRealm[32];     /*   20 */
    char szUri[2048];     /*   52 */
    char szResponse[64];  /* 2100 */
    char szMethod[32];    /* 2164 */
    char szHandle[32];    /* 2196 */
};
static_assert(sizeof(VMP_KORVI_LOGIN_S) == 2228);

/* IE 915: digest extras of a KORVI login. */
struct __attribute__((packed)) VMP_KORVI_DIGEST_S {
    char szQop[8];     /*  0 */
    char szCnonce[64]; /*  8 */
    char szNc[12];     /* 72 */
};
static_assert(sizeof(VMP_KORVI_DIGEST_S) == 84);

/* IE 855: forwarding data, neither read nor written by the user module. */
using VMP_FWD_BASIC_INFO_S = VMP_BYTES_S<28>;

/* ---- Messages -------------------------------------------------------------- */

/* 0: the login. Response IEs 2, 500 and 11 always; 692 only in a refusal
 * from the failed-login table. */
struct VMP_USER_LOGIN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stClientAddr;
    VMP_IE_ONE<VMP_LOGIN_TYPE_S> stLoginType;
    VMP_IE_OPT<VMP_LOGIN_CIPHER_S> stCipher;
    VMP_IE_OPT<VMP_LOGIN_DEV_ADDR_S> stDevAddr;
    VMP_IE_OPT<VMP_KORVI_LOGIN_S> stKorvi;
    VMP_IE_OPT<VMP_KORVI_DIGEST_S> stKorviDigest;
    VMP_IE_OPT<VMP_FWD_BASIC_INFO_S> stFwdInfo;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_LOGIN_RESERVED_S> stReserved;
    VMP_IE_ONE<VMP_DEV_ABILITY_S> stAbility;
    VMP_IE_OPT<VMP_LOGIN_LOCK_INFO_S> stLockInfo;
    VMP_IE_OPT<VMP_U32_S> stDefaultPwd;
    VMP_IE_OPT<VMP_U32_S> stLocalLogin;
    VMP_IE_OPT<VMP_U32_S> stWeakPwd;
};
VMP_MSG_DECL(VMP_CreateUserLoginMsg, VMP_USER_LOGIN_MSG_S);

/* 1: logout; IE 581 kind 2 writes no operation-log entry. */
struct VMP_USER_LOGOUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_LOGIN_TYPE_S> stLoginType;
};
VMP_MSG_DECL(VMP_CreateUserLogoutMsg, VMP_USER_LOGOUT_MSG_S);

/* 2: keep-alive. */
struct VMP_USER_KEEP_ALIVE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_FWD_BASIC_INFO_S> stFwdInfo;
};
VMP_MSG_DECL(VMP_CreateUserKeepAliveMsg, VMP_USER_KEEP_ALIVE_MSG_S);

/* 8: online logins; a response run that cannot be counted decodes empty. */
struct VMP_QRY_ONLINE_USER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_ONLINE_USER_S> stOnline;
};
VMP_MSG_DECL(VMP_CreateQryOnlineUserMsg, VMP_QRY_ONLINE_USER_MSG_S);

/* 9: a client's right check; IE 667 tells the answer. */
struct VMP_CHECK_AUTH_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stAuthType;
    VMP_IE_ONE<VMP_U32_S> stResult;
};
VMP_MSG_DECL(VMP_CreateCheckAuthMsg, VMP_CHECK_AUTH_MSG_S);

/* 604: IE 640 the method, IE 641 the lists replaced. */
struct VMP_SET_IP_AUTHORITY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stMethod;
    VMP_IE_ONE<VMP_U32_S> stChangeMask;
    VMP_IE_RUN<VMP_IP_AUTH_ADDR_S> stBlack;
    VMP_IE_RUN<VMP_IP_AUTH_ADDR_S> stWhite;
};
VMP_MSG_DECL(VMP_CreateSetIpAuthorityMsg, VMP_SET_IP_AUTHORITY_MSG_S);

/* 605: no request IE; IE 641 of the response is the method word. */
struct VMP_QRY_IP_AUTHORITY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stMethod;
    VMP_IE_RUN<VMP_IP_AUTH_ADDR_S> stBlack;
    VMP_IE_RUN<VMP_IP_AUTH_ADDR_S> stWhite;
};
VMP_MSG_DECL(VMP_CreateQryIpAuthorityMsg, VMP_QRY_IP_AUTHORITY_MSG_S);

/* 900: IE 2 optional; its mark tells whether it was found. */
struct VMP_QRY_USERLIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_USER_LIST_ITEM_S> stUsers;
};
VMP_MSG_DECL(VMP_CreateQryUserlistMsg, VMP_QRY_USERLIST_MSG_S);

/* 901: one account; the response decoder requires IE 696. */
struct VMP_QRY_USER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_USER_NAME_S> stUserName;
    VMP_IE_ONE<VMP_USER_INFO_IE_S> stUserInfo;
    VMP_IE_RUN<VMP_USER_AUTH_S> stAuth;
    VMP_IE_RUN<VMP_USER_AUTH_EXT_S> stAuthExt;
    VMP_IE_OPT<VMP_USER_CIPHER_S> stCipher;
};
VMP_MSG_DECL(VMP_CreateQryUserMsg, VMP_QRY_USER_MSG_S);

/* 902: IE 2 then IE 532 by position, then the rights runs and IE 696. */
struct VMP_ADD_USER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_USER_INFO_IE_S> stUserInfo;
    VMP_IE_RUN<VMP_USER_AUTH_S> stAuth;
    VMP_IE_RUN<VMP_USER_AUTH_EXT_S> stAuthExt;
    VMP_IE_OPT<VMP_USER_CIPHER_S> stCipher;
};
VMP_MSG_DECL(VMP_CreateAddUserMsg, VMP_ADD_USER_MSG_S);

/* 903: the add layout, IEs in any order; the encoder refuses empty rights. */
struct VMP_MODIFY_USER_MSG_S : VMP_ADD_USER_MSG_S {};
VMP_MSG_DECL(VMP_CreateModifyUserMsg, VMP_MODIFY_USER_MSG_S);

/* 904: the account to delete in IE 530. */
struct VMP_DELETE_USER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_USER_NAME_S> stUserName;
};
VMP_MSG_DECL(VMP_CreateDeleteUserMsg, VMP_DELETE_USER_MSG_S);

/* 11044: ends the hot-standby logins from the backup recorder of IE 5034. */
struct VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<BP_ADDR_S> stBackupAddr;
};
VMP_MSG_DECL(VMP_CreateHaKickOffBackupUserInnerMsg, VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_USER(X)                       \
    X(VMP_CreateUserLoginMsg)                  \
    X(VMP_CreateUserLogoutMsg)                 \
    X(VMP_CreateUserKeepAliveMsg)              \
    X(VMP_CreateQryOnlineUserMsg)              \
    X(VMP_CreateCheckAuthMsg)                  \
    X(VMP_CreateSetIpAuthorityMsg)             \
    X(VMP_CreateQryIpAuthorityMsg)             \
    X(VMP_CreateQryUserlistMsg)                \
    X(VMP_CreateQryUserMsg)                    \
    X(VMP_CreateAddUserMsg)                    \
    X(VMP_CreateModifyUserMsg)                 \
    X(VMP_CreateDeleteUserMsg)                 \
    X(VMP_CreateHaKickOffBackupUserInnerMsg)

#endif
