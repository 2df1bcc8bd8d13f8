/*
 * The FTP upload manager the settings commands, the timer and the upload
 * thread share.
 */
#ifndef NVR_NET_NET_FTP_INTERNAL_H
#define NVR_NET_NET_FTP_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "src/net/net_ftp.h"

/* One queued picture. Links are the list's; the other fields are the
 * timer's until the node is queued, then the upload thread's. */
struct NET_FTP_PIC_NODE_S {
    uint64_t u64Seq = 0;          /* queue order, for the thread's cursor */
    uint32_t u32Doing = 0;        /* 1 while in the current transfer set */
    VMP_RES_CODE_S stRes{};
    CURL *pEasy = nullptr;
    char szName[64] = {};         /* name in the driver's store */
    uint32_t u32PicType = 0;
    uint32_t u32PicTime = 0;
    uint32_t u32ErrCnt = 0;
    std::vector<uint8_t> vecPicData; /* held only while its transfer runs */
    uint32_t u32PicSize = 0;
};

struct NET_FTP_UPLOAD_MANAGE_S {
    /* Under mtxCfg. */
    uint32_t u32Enable = 0;
    uint32_t u32Running = 0;     /* the upload thread runs */
    uint32_t u32TimerId = 0;
    BP_ADDR_S stAddr{};
    uint16_t u16Port = 0;
    uint32_t u32Anonymous = 0;
    char szUserName[32] = {};
    char szPassword[64] = {};
    char szDir[64] = {};         /* backslashes turned into slashes */
    uint32_t u32Carried = 0;
    uint32_t u32TmrInterval = 0; /* seconds of the running timer */
    uint32_t u32UploadInterval = 0;
    std::mutex mtxCfg;
    std::thread thUpload;        /* joined before a new one starts */
    /* Single words: the timer writes them, 603 and the timer control
     * clear them. */
    std::unique_ptr<std::atomic<uint32_t>[]> pu32LastTime;
    uint32_t u32Chls = 0;
    /* The picture queue, under mtxQueue. */
    std::mutex mtxQueue;
    std::list<NET_FTP_PIC_NODE_S> lstQueue;
    uint64_t u64NextSeq = 1;
    /* The upload thread's multi handle, for waking it (a picture queued,
     * the upload disabled), under mtxWake. */
    std::mutex mtxWake;
    CURLM *pMultiWake = nullptr;
};

NET_FTP_UPLOAD_MANAGE_S &NET_FTPManage();

/* Record into the manager (caller holds mtxCfg). */
void __NET_FTPCfgToManage(const CFG_FTP_S &stCfg);
/* Brings the timer in line with the settings (caller holds mtxCfg). */
uint32_t NET_FTPTmrCtrl();
/* Starts the upload thread when enabled and none runs (caller holds
 * mtxCfg). */
void NET_FTPStartThread();
/* Wakes the upload thread from its wait. */
void NET_FTPWake();
/* Zeroes every progress mark. */
void NET_FTPClearMarks();

#endif
