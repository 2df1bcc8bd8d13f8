/*
 * The user module's work: accounts, logins, the failed-login lock, the IP
 * access lists and the right checks other modules ask for.
 *
 * Threads: the right checks and password services may be called from any
 * module's thread; they take the account-list and online-list locks for
 * reading, one after the other, never both. Message handlers, the keep-alive
 * timers and the 10-second tick run in the user module's context. The
 * failed-login table has a mutex of its own, so USER_HasLockedIP may be
 * called from any thread.
 */
#ifndef NVR_FRAME_USER_FUNC_H
#define NVR_FRAME_USER_FUNC_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

struct VMP_MSG_OBJ_S;
struct CORE_MOD_S;

/* ---- Result codes -------------------------------------------------------- */
#define USER_ERR_NOT_LOGIN 50800u
#define USER_ERR_PASSWD 50801u
#define USER_ERR_NO_USER 50802u
#define USER_ERR_NO_RIGHT 50803u
#define USER_ERR_MAX_USER 50804u
#define USER_ERR_USER_EXIST 50805u
#define USER_ERR_MAX_LOGIN 50806u
#define USER_ERR_MAX_SE_IP 50807u
#define USER_ERR_IP_LOCKED 50808u
#define USER_ERR_CANT_DEL 50809u
#define USER_ERR_WEAK_PASSWD 50810u
#define USER_ERR_KORVI_LOGIN 50814u
#define USER_ERR_BACKUP_OFFLINE 51306u

/* ---- Rights ---------------------------------------------------------------- */
enum USER_AUTH_TYPE_E : uint32_t {
    USER_AUTH_CONFIG = 0,
    USER_AUTH_UPGRADE = 1,
    USER_AUTH_LOG = 2,
    USER_AUTH_REBOOT = 3,
    USER_AUTH_LIVE = 4,
    USER_AUTH_PTZ = 5,
    USER_AUTH_PLAYBACK = 6,
    USER_AUTH_RECORD = 7,
    USER_AUTH_CFG_FILE = 9,
    USER_AUTH_DISK = 10,
    USER_AUTH_USER_MGMT = 11,
    USER_AUTH_AUTO_MAINTAIN = 12,
    USER_AUTH_BACKUP = 13,
};

/* ---- Configuration records ------------------------------------------------- */
#define CFG_USER_LIST_CMD 12u     /* keyed by user name: one USER_INFO_S per account */
#define CFG_AUTHORITY_CMD 101u    /* CFG_AUTHORITY_S */
#define CFG_WEAK_PASSWD_CMD 160u  /* u32, factory 1 */
#define CFG_ADMIN_PASSWD_CMD 186u /* char[64]: the administrator's factory password */
#define CFG_ADMIN_NAME_CMD 187u   /* char[20], factory "admin" */
#define CFG_DAY_PASSWD_CMD 250u   /* u32: 1 the administrator's password of the day is accepted; factory 0 */
#define CFG_HA_USER_PASSWD_CMD 251u /* char[64]: the hot-standby account's password */

#define USER_MAX_NUM 34u
#define USER_AUTH_REC_MAX 8u /* rights records kept per account: 256 channels */
/* Characters of a user name as accounts store it (and a NUL). */
#define USER_NAME_STORED_LEN 19u
#define USER_NAME_DEFAULT "default"
#define USER_NAME_BACKUP "RUVevo"
#define USER_MAX_LOGIN 128u
#define USER_SE_MAX 100u
#define USER_SE_BUCKETS 50u
/* Failed-login nodes one source address may hold (one per account it
 * failed on), and those datagram logins may hold in all: a source cannot
 * fill the table, nor can forged datagram sources, so room is left for the
 * others. */
#define USER_SE_PER_SOURCE 8u
#define USER_SE_DATAGRAM_MAX (USER_SE_MAX / 2u)

/* One channel-rights record: bitmaps of rights 4, 5, 6, 7 and 13 over 32
 * channels (record k: channels 32k+1 to 32k+32). */
struct __attribute__((packed)) USER_CHL_AUTH_S {
    uint32_t au32Bits[5]; /* 0 live, 4 PTZ, 8 playback, 12 record, 16 backup */
};
static_assert(sizeof(USER_CHL_AUTH_S) == 20);

/* An account as the store keeps it (keyed by the first 20 bytes). The
 * rights records are held inline instead of behind a pointer, and byte 196
 * holds the account's place in the list. */
struct __attribute__((packed)) USER_INFO_S {
    char szUserName[20];  /*   0 NUL-padded */
    char szPassword[64];  /*  20 login password as clients send it */
    char szPlainPwd[24];  /*  84 at most 20 characters and a NUL */
    char szCipher[80];    /* 108 20 scrambled values of 32 bits */
    uint8_t u8UserType;   /* 188 */
    uint8_t u8AuthA;      /* 189 rights 0 to 3 */
    uint8_t u8AuthB;      /* 190 rights 8 to 12 */
    uint8_t u8Reserved;   /* 191 */
    uint32_t u32AuthNum;  /* 192 rights records used */
    uint32_t u32Order;    /* 196 place in the account list */
    uint8_t u8PwdChanged; /* 200 */
    uint8_t au8Reserved[3]; /* 201 */
    USER_CHL_AUTH_S astAuth[USER_AUTH_REC_MAX]; /* 204 */
};
static_assert(sizeof(USER_INFO_S) == 364);

/* One entry of an IP access list. */
struct __attribute__((packed)) CFG_AUTHORITY_ADDR_S {
    uint32_t u32AddrType; /*  0 1 IPv4 range */
    char szBeginAddr[32]; /*  4 */
    char szEndAddr[32];   /* 36 */
};
static_assert(sizeof(CFG_AUTHORITY_ADDR_S) == 68);

struct __attribute__((packed)) CFG_AUTHORITY_S {
    uint32_t u32Method;     /*    0 bit 0 black list, bit 1 white list */
    uint32_t u32ChangeMask; /*    4 */
    CFG_AUTHORITY_ADDR_S astBlack[64]; /* 8 */
    CFG_AUTHORITY_ADDR_S astWhite[64]; /* 4360 */
};
static_assert(sizeof(CFG_AUTHORITY_S) == 8712);

/* Data of the system event USER_EV_SYS_USER_OFFLINE (major 1, minor 0x20). */
#define USER_EV_SYS_USER_OFFLINE 0x20u
struct __attribute__((packed)) USER_OFFLINE_EV_S {
    uint32_t u32LoginID;  /*  0 */
    uint32_t u32Port;     /*  4 */
    char szUserName[20];  /*  8 */
    BP_ADDR_S stUserAddr; /* 28 */
};
static_assert(sizeof(USER_OFFLINE_EV_S) == 48);

/* Descriptors of the module's records, for the central registration. */
const CFG_DESC_S *USER_CfgDescs(uint32_t *pu32Num);

/* ---- Module life cycle (module_user.cpp) -------------------------------------- */
/* Loads the accounts and clears the tables; never fails. */
void USER_Init(CORE_MOD_S *pstMod);
/* Event, tick and gateway hook registration after BP_ModInit. */
uint32_t USER_Reg(CORE_MOD_S *pstMod);
/* The codec object of a command, nullptr for a command outside the table. */
VMP_MSG_OBJ_S *USER_Recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);

/* ---- Right checks -------------------------------------------------------------- */
/* 0 granted; 101 no name; 50802 no account; 50800 not logged in with that
 * login id (not asked of "default" and of login id 0xFFFFFFFF); 50803 right
 * missing, unknown or its channel beyond the account's records. */
uint32_t USER_CheckAuth(const char *pszUserName, uint32_t u32LoginID, const VMP_RES_CODE_S *pstResCode,
                        uint32_t u32AuthType);
/* The same without a login: channel number from 1, 0 for channel 1's bit.
 * 102 for no name. */
uint32_t USER_CheckChannelAuth(const char *pszUserName, uint32_t u32ChlNum, uint32_t u32AuthType);
/* The hot-standby account's rule: the recorder is not a backup server and
 * the client is a configured, online backup server. 0 or the refusal. */
uint32_t USER_CheckBackupPeer(const BP_ADDR_S *pstClient);
/* 0, 50802, or 101 for no name. */
uint32_t USER_CheckUserExist(const char *pszUserName);
/* 0 when a login of that id and name exists, 50800 when not, 102 below 1000. */
uint32_t USER_CheckLoginId(uint32_t u32LoginID, const char *pszUserName);
/* A login as other modules may see it (the media module's printouts). */
struct USER_LOGIN_INFO_S {
    uint32_t u32LoginID;
    uint32_t u32Port;
    char szUserName[20]; /* 19 characters and a NUL */
    BP_ADDR_S stUserAddr;
    uint32_t u32LoginTime; /* seconds since 1970 */
};
/* Copies the login of this id, taken under the online-list read lock:
 * 0, 101 for no output, or 50800 when there is none. */
uint32_t USER_FindLoginNodeById(uint32_t u32LoginID, USER_LOGIN_INFO_S *pstOut);
/* 1 when any client address is locked by the failed-login table. */
uint32_t USER_HasLockedIP();

/* ---- Password services for the ONVIF and RTSP servers ------------------------------ */
uint32_t USER_GetUserPasswd(const char *pszUserName, uint32_t u32PlainSize, char *pszPlain, uint32_t u32PwdSize,
                            char *pszPwd, uint8_t *pu8Changed);
/* Failed passwords of the servers that check a password per request (the
 * ONVIF server): the pair (client address, user name) counts in the
 * failed-login table with the limits and lock time of a client login.
 * Check: 0 free, 50808 locked, 50807 a new pair while the table is full.
 * Record: 0 counted, 50808 the pair locks now (alarm sent), 50807 full,
 * 50802 no such account (unknown names never count), 101 no name. */
uint32_t USER_CheckPasswdFailPair(const BP_ADDR_S *pstAddr, const char *pszUserName);
uint32_t USER_RecordPasswdFailure(const BP_ADDR_S *pstAddr, const char *pszUserName);
/* Digest context: what the client's Authorization header carries. */
struct USER_DIGEST_S {
    const char *pszUserName;
    const char *pszRealm;
    const char *pszNonce;
    const char *pszUri;
    const char *pszResponse;
    const char *pszQop;    /* nullptr without qop */
    const char *pszCnonce;
    const char *pszNc;
};
uint32_t USER_CheckDigest(const char *pszMethod, const USER_DIGEST_S *pstCtx, uint32_t *pu32Dynamic);
uint32_t USER_CheckBasic(const char *pszBase64, uint32_t *pu32Dynamic);
/* Credential checks asked for so far (client logins, the servers' password
 * and digest checks), whatever their result: while it is 0 no peer can
 * have changed a setting. Any thread. */
uint64_t USER_CredentialChecks();

/* ---- Pieces exposed for tests -------------------------------------------------- */
/* The weak-password decision from its inputs: 0 accepted or 50810;
 * *pu32Local is the local flag L. */
struct USER_WEAK_IN_S {
    uint32_t u32Flag;    /* CFG_WEAK_PASSWD_CMD */
    uint8_t u8LoginType; /* IE 581 byte 0 */
    uint32_t u32Strong;  /* S */
    uint32_t u32Pub;     /* PUB */
    uint32_t u32Same;    /* SAME */
    uint32_t u32PPP;     /* PPP */
    uint32_t u32NetAsked; /* whether PUB/SAME/PPP were asked (IE 820 present, F 1, kind not 1/2) */
};
uint32_t USER_WeakPwdDecide(const USER_WEAK_IN_S *pstIn, uint32_t *pu32Local);
/* Parses a KORVI handle: 0 with the id when it is a decimal in [1000,
 * 0xFFFFFFFE], else 102. */
uint32_t USER_ParseKorviHandle(const char *pszHandle, uint32_t *pu32Id);
/* Tests: forget every account, login and failed-login node. */
void USER_ResetForTest();

#endif
