/*
 * Module "anr": state shared by its files. Lock rules in anr.h.
 */
#ifndef NVR_ANR_ANR_INTERNAL_H
#define NVR_ANR_ANR_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "src/anr/anr.h"
#include "src/vmp_msg/vmp_msg.h"

#define ANR_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* A counting semaphore whose waits run on the platform clock and end when
 * the module stops (tests). */
class AnrSem {
public:
    void Post();
    /* Waits for a post; false when the module stops. */
    bool Wait();
    void WakeAll();

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    uint32_t m_u32Count = 0;
};

struct ANR_CHL_CB_S {
    std::mutex mtx; /* every field up to PlaySpeed */
    VMP_RES_CODE_S stResCode{};
    uint8_t ChlStat = 0;
    uint8_t AddType = 0;
    uint8_t PlayStatus = 0;
    uint32_t IPCSupport = 0;
    ANR_PLAN_S stPlan{};
    uint32_t CheckTime = 0;
    uint32_t PlayTime = 0;
    uint32_t TimerId = 0;
    uint32_t QueryStatus = 0;
    uint32_t PlaySTime = 0;
    uint32_t IsDelRec = 0;
    uint32_t PlaySpeed = 0;
    uint32_t OfflineTime = 0; /* when the channel last went offline (0: not since it was added) */
    std::mutex mtxQry; /* dqQry */
    std::deque<ANR_QRY_NODE_S> dqQry;
    std::mutex mtxPlay; /* dqPlay */
    std::deque<ANR_PLAY_NODE_S> dqPlay;
};

struct ANR_TASK_NODE_S {
    uint8_t u8Kind;
    uint32_t u32Value;
};

struct ANR_CTX_S {
    std::mutex mtx; /* module lock: mode, CPU fields, totals */
    uint8_t u8Mode = 0;
    uint32_t u32CPUTimerId = 0;
    uint32_t au32CPURate[10] = {};
    uint8_t u8CPUCount = 0;
    uint32_t u32QryTotal = 0;
    uint32_t u32PlayTotal = 0;
    AnrSem semQry;
    AnrSem semPlay;
    AnrSem semWork;
    std::mutex mtxWork; /* dqWork */
    std::deque<ANR_TASK_NODE_S> dqWork;
    std::unique_ptr<ANR_CHL_CB_S[]> pastChl;
    uint32_t u32ChlNum = 0;
    std::vector<std::thread> vecThreads;
};

ANR_CTX_S &AnrCtx();
/* True once the module is being torn down (tests). */
bool AnrStopping();
/* Sleeps on the platform clock; returns early when the module stops. */
void AnrSleepMs(uint32_t u32Ms);
/* The block of a channel, nullptr (logged "Anr chl %u invalid.") outside
 * the table. */
ANR_CHL_CB_S *Anr_FindAnrChl(uint32_t u32Chl);
/* Module-lock totals. */
void AnrTotalAdd(bool bPlay, uint32_t u32Num);
void AnrTotalSub(bool bPlay, uint32_t u32Num);
/* "%Y-%m-%d %H:%M:%S" local, "0" for 0. */
const char *AnrTimeText(uint32_t u32Time, char (&szBuf)[32]);
/* Stream id of the store queries for a channel. */
uint32_t AnrStreamId(uint32_t u32Chl, uint8_t u8Kind);
const ANR_STORE_OPS_S &AnrStore();

/* Sends a built request to a module and waits: 0 with *ppstRsp the
 * caller's (status 0), else the code (the answer's status included). The
 * sequence number is the bare counter for bBare, else with the module id.
 * The request is freed. */
uint32_t AnrSendSync(const char *pszDest, VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, bool bBare, uint32_t u32WaitSec,
                     BP_MSG_HEAD_S **ppstRsp);

/* The hourly check timer of a channel. */
void Anr_StartTimer(uint32_t u32Chl);
void Anr_StopTimer(uint32_t u32Chl);
/* Stops a channel: timer, query list and play list. */
void Anr_StopChl(uint32_t u32Chl);

/* Tests: forgets the module object and handle (module_anr.cpp). */
void AnrModForget();

void *Anr_QueryThread(void *);
void *Anr_PlayThread(void *);
void *Anr_WrokThread(void *);

#endif
