/*
 * A GB/T 28181 camera side for tests: installs the camera-side hooks,
 * records every call with its arguments, and plays registered cameras (a
 * login id with its four stream resolution codes); a registration calls the
 * callback the login handed over, as a camera registering over SIP would
 * (on-line, from 127.0.0.1:5060).
 */
#ifndef NVR_TESTS_SUPPORT_SGC_CAMERA_SIM_H
#define NVR_TESTS_SUPPORT_SGC_CAMERA_SIM_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/sip/sgc_camera.h"

/* Static hook functions reach the one live object through s_pThis, so only one simulator may exist
   at a time. A login stores its callback under the login id; a later Register looks it up and
   reports the camera on-line through it. Most hooks pass through Record, which appends a Call and
   returns the result a test has set, while the two resolution hooks answer from the maps and leave
   no record. One mutex guards the calls and maps, and it is not recursive, so no method may call
   another locking method while holding it. */
class SgcCameraSim {
public:
    struct Call {
        std::string strName;
        /* Start and bye records hold the Dsm value here instead, and an invite record holds 0. */
        uint32_t u32LoginId = 0;
        /* All seven words of a ptz or zoom command; a reboot puts the address in word 0 and the
           SIP port in word 1. */
        std::array<uint32_t, 7> au32Cmd = {};
        std::string strText; /* GB code of a send record, login GB code, name */
        SGC_RM_LOGIN_S stLogin = {};
    };

    SgcCameraSim()
    {
        /* Set before the hooks go in, because a hook dereferences it without a null check. */
        s_pThis = this;
        SGC_SetHooks(&s_stHooks);
    }
    ~SgcCameraSim()
    {
        SGC_SetHooks(nullptr);
        s_pThis = nullptr;
    }
    SgcCameraSim(const SgcCameraSim &) = delete;
    SgcCameraSim &operator=(const SgcCameraSim &) = delete;

    /* A camera that has registered: its login block with resolution codes. */
    void Register(uint32_t u32LoginId, std::array<uint32_t, 4> au32Res)
    {
        SGC_REG_CB_PF pfnReg = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_mapRes[u32LoginId] = au32Res;
            /* Without an earlier login this inserts a null callback: the codes are kept for
               LoginRes, but nobody is told, and a later login does not catch up. */
            pfnReg = m_mapRegCb[u32LoginId];
        }
        /* Called with the mutex released, so that the callback may itself call hooks, which lock
           it again. */
        if (pfnReg != nullptr) {
            SGC_DEV_STATUS_S stStatus = {};
            stStatus.u8Status = SGC_DEV_ONLINE;
            stStatus.u16Port = 5060;
            stStatus.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
            const uint8_t au8Addr[4] = {127, 0, 0, 1};
            std::copy(au8Addr, au8Addr + 4, stStatus.stAddr.au8Addr);
            (void)pfnReg(u32LoginId, &stStatus);
        }
    }
    void SetResolution(uint32_t u32Chl, std::array<uint32_t, 4> au32Res)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_mapChlRes[u32Chl] = au32Res;
    }
    /* Applies to recorded hooks only; the call is still recorded when the value stands for a
       failure. */
    void SetResult(uint32_t u32Ret) { m_u32Ret = u32Ret; }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecCalls;
    }
    std::vector<Call> Calls(const std::string &strName)
    {
        std::vector<Call> vec;
        /* Filters the copy that Calls() returns; taking the lock here as well would deadlock. */
        for (const Call &st : Calls()) {
            if (st.strName == strName)
                vec.push_back(st);
        }
        return vec;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_vecCalls.clear();
    }

private:
    static uint32_t Record(Call st)
    {
        std::lock_guard<std::mutex> lk(s_pThis->m_mtx);
        s_pThis->m_vecCalls.push_back(st);
        return s_pThis->m_u32Ret;
    }
    static uint32_t RmLogin(uint32_t u32Id, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg, SGC_UPDATE_CB_PF)
    {
        {
            /* This scope must close before Record, which takes the same mutex. */
            std::lock_guard<std::mutex> lk(s_pThis->m_mtx);
            s_pThis->m_mapRegCb[u32Id] = pfnReg;
        }
        Call st{"login", u32Id, {}, std::string(pstLogin->szGBCode, strnlen(pstLogin->szGBCode, 48)), *pstLogin};
        return Record(st);
    }
    static uint32_t RmLogout(uint32_t u32Id) { return Record({"logout", u32Id}); }
    static uint32_t Ptz(uint32_t u32Id, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd)
    {
        Call st{"ptz", u32Id};
        std::copy(pstCmd->au32Word, pstCmd->au32Word + 7, st.au32Cmd.begin());
        st.strText.assign(pstSend->szGBCode, strnlen(pstSend->szGBCode, 48));
        return Record(st);
    }
    static uint32_t Zoom(uint32_t u32Id, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd)
    {
        Call st{"zoom", u32Id};
        std::copy(pstCmd->au32Word, pstCmd->au32Word + 7, st.au32Cmd.begin());
        st.strText.assign(pstSend->szGBCode, strnlen(pstSend->szGBCode, 48));
        return Record(st);
    }
    static uint32_t IFrame(uint32_t u32Id, SGC_SEND_S *) { return Record({"iframe", u32Id}); }
    static uint32_t Reboot(uint32_t u32Id, SGC_SIP_TARGET_S *pst)
    {
        return Record({"reboot", u32Id, {pst->u32Addr, pst->u32SipPort}, pst->szDomainCode});
    }
    static uint32_t ModName(uint32_t u32Id, const char *pszName, SGC_SIP_TARGET_S *)
    {
        return Record({"name", u32Id, {}, pszName});
    }
    static uint32_t ModConf(uint32_t u32Id) { return Record({"modconf", u32Id}); }
    static uint32_t LoginRes(uint32_t u32Id, uint32_t au32Res[4])
    {
        std::lock_guard<std::mutex> lk(s_pThis->m_mtx);
        auto it = s_pThis->m_mapRes.find(u32Id);
        /* An id that was never given to Register gets 112 and au32Res stays untouched. */
        if (it == s_pThis->m_mapRes.end())
            return 112;
        std::copy(it->second.begin(), it->second.end(), au32Res);
        return 0;
    }
    static uint32_t ChlRes(uint32_t u32Chl, uint32_t au32Res[4])
    {
        std::lock_guard<std::mutex> lk(s_pThis->m_mtx);
        auto it = s_pThis->m_mapChlRes.find(u32Chl);
        if (it == s_pThis->m_mapChlRes.end())
            return 50201;
        std::copy(it->second.begin(), it->second.end(), au32Res);
        return 0;
    }
    /* Hands out 7 each time, so a start or bye using that value is recorded with id 7. */
    static uint32_t Invite(void *, const SGC_INVITE_PARAM_S *, uint32_t *pu32Dsm, const char *pszCode)
    {
        *pu32Dsm = 7;
        return Record({"invite", 0, {}, pszCode});
    }
    static uint32_t Start(uint32_t u32Dsm, const void *) { return Record({"start", u32Dsm}); }
    static uint32_t Bye(uint32_t u32Dsm) { return Record({"bye", u32Dsm}); }

    static inline SgcCameraSim *s_pThis = nullptr;
    /* Filled by position, so the order must match SGC_HOOKS_S. Hooks of the same signature, such
       as Ptz and Zoom or LoginRes and ChlRes, would swap without a compile error. */
    static inline const SGC_HOOKS_S s_stHooks = {RmLogin, RmLogout, Ptz,     Zoom,   IFrame, Reboot, ModName,
                                                 ModConf, LoginRes, Invite, Start, Bye,    ChlRes, nullptr};
    std::mutex m_mtx;
    std::vector<Call> m_vecCalls;
    std::map<uint32_t, std::array<uint32_t, 4>> m_mapRes;
    std::map<uint32_t, std::array<uint32_t, 4>> m_mapChlRes;
    std::map<uint32_t, SGC_REG_CB_PF> m_mapRegCb;
    uint32_t m_u32Ret = 0;
};

#endif
