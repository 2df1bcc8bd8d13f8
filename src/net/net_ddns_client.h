/*
 * The skeleton the DDNS clients of their own share: a state record under a
 * mutex, a one-command slot and one worker thread that alone makes the
 * client's requests. Handlers, timers and the DDNS tick only read the state
 * and post commands.
 */
#ifndef NVR_NET_NET_DDNS_CLIENT_H
#define NVR_NET_NET_DDNS_CLIENT_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "src/net/net_ddns.h"

struct DDNS_CLIENT_S {
    std::mutex mtx; /* guards st and the client's own fields */
    DDNS_STATE_S st{};
    /* Private and Quov slots: a waiting command gives way only to 2 or 4. */
    bool bOnlyOpenCloseReplace = false;

    /* Starts the worker (once); false when it cannot be made. */
    bool Start(void (*pfnThread)());
    /* Posts exit and joins the worker (module removal and tests). */
    void Stop();
    /* Into the slot: a later post replaces a waiting one (but not exit). */
    void Post(uint32_t u32Cmd);
    /* The worker's wait for the next command. */
    uint32_t Take();
    /* As Take, returning with lkState (a lock of mtx, not held on entry)
     * held from the take on: a post made under mtx together with the
     * settings it goes with is then either taken with them or after this
     * command's snapshot of the state. */
    uint32_t TakeHolding(std::unique_lock<std::mutex> &lkState);
    DDNS_STATE_S Snap();

private:
    std::mutex m_mtxSlot;
    std::condition_variable m_cv;
    uint32_t m_bPending = 0;
    uint32_t m_u32Cmd = 0;
    std::thread m_th;
};

/* A check client's start (Mirabec, Sorvik): state cleared, worker
 * started, the stored settings taken when they are of u32Type and enabled,
 * which posts the check. 0, 112 without a worker, the store's code. */
uint32_t DDNS_CheckClientInit(DDNS_CLIENT_S &c, void (*pfnThread)(), uint32_t u32Type);

/* A check client's worker at a command: the state running and not
 * registered, its settings and the address it last registered
 * (*pstrStored). */
CFG_DDNS_S DDNS_CheckClientBegin(DDNS_CLIENT_S &c, std::string *pstrStored);

/* "http://host:port" of the settings' server ("https://" when written so);
 * "" when the server is empty or more than a host. */
std::string DDNS_ServiceBase(const CFG_DDNS_S &stCfg);
/* A query value percent-encoded ("" when it does not fit 256 bytes). */
std::string DDNS_QueryValue(const char *pszText, size_t ulMax);
/* One GET of a client: URL, Basic credentials ("" none), time-outs. */
uint32_t DDNS_ClientGet(const std::string &strUrl, const std::string &strUserPwd, uint32_t u32ConnectSec,
                        std::string *pstrBody);
/* "user:password" of the settings, cut to ulMax - 1 characters. */
std::string DDNS_Credentials(const CFG_DDNS_S &stCfg, size_t ulMax);
/* The settings differ for an update (set step of the check clients): enable,
 * host, server or port (and type when bType); the account only counts while
 * not registered. */
bool DDNS_SettingsChanged(const CFG_DDNS_S &stOld, const CFG_DDNS_S &stNew, uint32_t u32Registered, bool bType);

#endif
