/*
 * FTP picture upload: the server settings record and its commands (set,
 * query, test), the upload manager with its timer, its picture queue and
 * the one upload thread that sends queued pictures through the libcurl
 * multi interface.
 */
#ifndef NVR_NET_NET_FTP_H
#define NVR_NET_NET_FTP_H

#include <cstdint>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

#define CFG_FTP_CMD 4u

/* Configuration id 4. */
struct __attribute__((packed)) CFG_FTP_S {
    uint32_t u32Enable;          /*   0 1 = timed picture upload on */
    BP_ADDR_S stAddr;            /*   4 family 2 or 10 */
    uint16_t u16Port;            /*  24 */
    uint8_t au8Reserved[2];      /*  26 */
    uint32_t u32Anonymous;       /*  28 1 = log in as anonymous */
    char szUserName[32];         /*  32 */
    char szPassword[64];         /*  64 */
    char szDir[64];              /* 128 remote directory as entered */
    uint32_t u32Carried;         /* 192 travels with the directory in IE 739 */
    uint32_t u32UploadInterval;  /* 196 seconds */
    uint8_t au8Reserved2[24];    /* 200 */
};
static_assert(sizeof(CFG_FTP_S) == 224);

/* 116: a channel's picture upload schedule, 8 days of 8 sections {start
 * minute, end minute, kind}; the upload timer reads it, the configuration
 * module and the registry (a new channel's default) write it. */
#define CFG_UPLOAD_PLAN_CMD 116u
struct __attribute__((packed)) CFG_UPLOAD_PLAN_S {
    VMP_RES_CODE_S stResCode;  /* 0 key */
    uint32_t au32Day[8][8][3]; /* 8 */
};
static_assert(sizeof(CFG_UPLOAD_PLAN_S) == 776);

const CFG_DESC_S *FTP_CfgDescs(uint32_t *pu32Num);

/* Codes of the FTP services. */
inline constexpr uint32_t NET_FTP_E_QUEUE_FULL = 50708;
inline constexpr uint32_t NET_FTP_E_CONNECT = 50709;
inline constexpr uint32_t NET_FTP_E_LOGIN = 50710;
inline constexpr uint32_t NET_FTP_E_OTHER = 50711;

/* Start-up: the manager from the store, its timer and, when enabled, the
 * upload thread. 0 or the code of the failed step. */
uint32_t NET_FTPInit();
/* Module removal: timer off, thread joined, queue emptied. */
void NET_FTPDeInit();

/* Handlers of 612, 613, 614 and 603. */
uint32_t NET_SetFTPServerInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_QryFTPServerInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Net_FTPServerTest(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Net_FTPTimeSet(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* Connection and login to a server (nothing stored): 0, 50709, 50710,
 * 50711 or 104. */
uint32_t NET_FTPTest(const VMP_SERVER_ADDR_S *pstServer, const VMP_FTP_ACCOUNT_S *pstAccount);

/* "A3/A3_YYYYMMDDhhmmss_MI.jpg" pieces of one picture: the directory
 * below the remote directory ("ADDR/YYYY-MM-DD/A3", "" without a primary
 * address) and the file name. */
std::string __Net_FTPGetDirByTime(const VMP_RES_CODE_S &stRes, uint32_t u32PicTime);
std::string __Net_FTPGetFileNameByTimeAndRes(const VMP_RES_CODE_S &stRes, uint32_t u32PicTime, uint32_t u32PicType);

/* Maintenance command "FtpUploadQueue". */
void __NET_MtFtpUploadQueue(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Tests: pictures queued now, and whether the upload thread runs. */
uint32_t NET_FTPQueueCount();
bool NET_FTPThreadRunning();

#endif
