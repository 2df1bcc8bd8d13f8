/*
 * The DDNS clients' common skeleton and request helpers.
 */
#include "src/net/net_ddns_client.h"

#include <strings.h>

#include <cstring>
#include <system_error>

#include "src/net/net_internal.h"

// The slot is emptied before the worker is looked at, so a command left over from an earlier run
// cannot reach a new worker.
bool DDNS_CLIENT_S::Start(void (*pfnThread)())
{
    {
        std::lock_guard<std::mutex> lk(m_mtxSlot);
        m_bPending = 0;
        m_u32Cmd = 0;
    }
    // A std::thread stays joinable until it is joined, and assigning over a joinable one
    // terminates the process, so an existing worker is kept.
    if (m_th.joinable())
        return true;
    try {
        m_th = std::thread(pfnThread);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void DDNS_CLIENT_S::Stop()
{
    if (!m_th.joinable())
        return;
    Post(DDNS_OP_EXIT);
    // Joined without mtx held, because the worker takes that mutex while it finishes its command.
    // The state is cleared only after the join, so the worker cannot write into it again.
    m_th.join();
    std::lock_guard<std::mutex> lk(mtx);
    st = DDNS_STATE_S{};
}

void DDNS_CLIENT_S::Post(uint32_t u32Cmd)
{
    std::lock_guard<std::mutex> lk(m_mtxSlot);
    if (m_bPending != 0) {
        if (m_u32Cmd == DDNS_OP_EXIT)
            return;
        if (bOnlyOpenCloseReplace && u32Cmd != DDNS_OP_OPEN && u32Cmd != DDNS_OP_CLOSE && u32Cmd != DDNS_OP_EXIT)
            return;
    } else {
        m_bPending = 1;
        // The woken worker cannot read the slot yet: it needs m_mtxSlot, held here until m_u32Cmd
        // is stored. Replacing a waiting command needs no second wake-up.
        m_cv.notify_one();
    }
    m_u32Cmd = u32Cmd;
}

uint32_t DDNS_CLIENT_S::Take()
{
    std::unique_lock<std::mutex> lk(m_mtxSlot);
    // The predicate covers a command posted before the wait began as well as a spurious wake-up.
    m_cv.wait(lk, [&] { return m_bPending != 0; });
    m_bPending = 0;
    return m_u32Cmd;
}

uint32_t DDNS_CLIENT_S::TakeHolding(std::unique_lock<std::mutex> &lkState)
{
    // The first wait runs without mtx, so posters that hold mtx are not blocked. Then mtx is
    // locked before m_mtxSlot, the same order a post under mtx uses; the reverse order could
    // deadlock. The slot was free in between and Start may have emptied it, hence the second look
    // and the loop.
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_mtxSlot);
            m_cv.wait(lk, [&] { return m_bPending != 0; });
        }
        lkState.lock();
        std::lock_guard<std::mutex> lk(m_mtxSlot);
        if (m_bPending != 0) {
            m_bPending = 0;
            return m_u32Cmd;
        }
        lkState.unlock();
    }
}

DDNS_STATE_S DDNS_CLIENT_S::Snap()
{
    std::lock_guard<std::mutex> lk(mtx);
    return st;
}

uint32_t DDNS_CheckClientInit(DDNS_CLIENT_S &c, void (*pfnThread)(), uint32_t u32Type)
{
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        c.st = DDNS_STATE_S{};
        c.st.u32RunState = 1;
    }
    if (!c.Start(pfnThread)) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create thread.");
        return BP_E_GENERAL;
    }
    CFG_DDNS_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get ddns cfg.");
        return u32Ret;
    }
    if (stCfg.u32DdnsType == u32Type && stCfg.u32Enable == 1) {
        {
            // Settings and run state go in before the post, since the worker copies them as soon
            // as it has taken the command.
            std::lock_guard<std::mutex> lk(c.mtx);
            c.st.stCfg = stCfg;
            c.st.u32RunState = 3;
        }
        c.Post(DDNS_OP_CHECK);
    }
    return BP_OK;
}

CFG_DDNS_S DDNS_CheckClientBegin(DDNS_CLIENT_S &c, std::string *pstrStored)
{
    std::lock_guard<std::mutex> lk(c.mtx);
    c.st.u32LastResult = 0;
    c.st.u32RunState = 2;
    c.st.u32Registered = 0;
    pstrStored->assign(c.st.szAddr, strnlen(c.st.szAddr, sizeof(c.st.szAddr)));
    return c.st.stCfg;
}

std::string DDNS_ServiceBase(const CFG_DDNS_S &stCfg)
{
    /* The common URL maker with an empty host name and tail. */
    CFG_DDNS_S st = stCfg;
    memset(st.szDomain, 0, sizeof(st.szDomain));
    return DDNS_ServiceUrl(st, "", "");
}

std::string DDNS_QueryValue(const char *pszText, size_t ulMax)
{
    const std::string strIn(pszText, strnlen(pszText, ulMax));
    char szOut[256] = {};
    if (BP_UrlEncode(strIn.c_str(), szOut, sizeof(szOut)) != BP_OK)
        return "";
    return szOut;
}

uint32_t DDNS_ClientGet(const std::string &strUrl, const std::string &strUserPwd, uint32_t u32ConnectSec,
                        std::string *pstrBody)
{
    const DDNS_HTTP_REQ_S stReq{strUrl, strUserPwd, false, 15, u32ConnectSec};
    return DDNS_HttpGet(stReq, pstrBody);
}

std::string DDNS_Credentials(const CFG_DDNS_S &stCfg, size_t ulMax)
{
    std::string str = std::string(stCfg.szUserName, strnlen(stCfg.szUserName, sizeof(stCfg.szUserName))) + ":" +
                      std::string(stCfg.szPassword, strnlen(stCfg.szPassword, sizeof(stCfg.szPassword)));
    // ulMax counts a terminator and must be at least 1: with 4, "a:bcd" is cut to "a:b".
    if (str.size() > ulMax - 1)
        str.resize(ulMax - 1);
    return str;
}

bool DDNS_SettingsChanged(const CFG_DDNS_S &stOld, const CFG_DDNS_S &stNew, uint32_t u32Registered, bool bType)
{
    // The fields are compared over their full size, so bytes behind a terminator count as well.
    const bool bMain = stOld.u32Enable != stNew.u32Enable || (bType && stOld.u32DdnsType != stNew.u32DdnsType) ||
                       memcmp(stOld.szDomain, stNew.szDomain, sizeof(stNew.szDomain)) != 0 ||
                       memcmp(stOld.szServerAddr, stNew.szServerAddr, sizeof(stNew.szServerAddr)) != 0 ||
                       stOld.u16Port != stNew.u16Port;
    const bool bAccount = memcmp(stOld.szUserName, stNew.szUserName, sizeof(stNew.szUserName)) != 0 ||
                          memcmp(stOld.szPassword, stNew.szPassword, sizeof(stNew.szPassword)) != 0;
    return bMain || (bAccount && u32Registered == 0);
}
