/*
 * In-process fake modules for tests: a module registered under a name
 * (the peer a module under test sends to: "oag_ctrl", "stor", "media",
 * "net", "mmi", ...) that records every message it receives and answers
 * requests by its mode: echo, success, failure with a status, or silence
 * (kept, to be answered later or never). Its handler runs in its own
 * platform dispatcher. Header only: it needs the platform library, which
 * every test that uses it links anyway.
 */
#ifndef NVR_TESTS_SUPPORT_FAKE_MODULE_H
#define NVR_TESTS_SUPPORT_FAKE_MODULE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "tests/support/test_wait.h"

/* Polls a condition in real time. */
inline bool WaitUntil(const std::function<bool()> &fnDone, uint32_t u32Ms = kTestWaitMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* Waits until a module's context has run everything queued before this
 * call (a posted function comes after it). */
inline bool ModSettled(uint32_t hMod)
{
    std::atomic<bool> bDone{false};
    if (BP_ModPost(hMod, [](void *pv) { static_cast<std::atomic<bool> *>(pv)->store(true); }, &bDone) != 0)
        return false;
    return WaitUntil([&] { return bDone.load(); });
}

/* A one-shot timer of hMod due u32Ms of platform time from now. The timer
 * service hands due timers to their modules in the order of their
 * deadlines, so once this one fired every timer due no later sits in its
 * module's queue: a test that moved the clock that far waits for it before
 * it settles the modules (the service's thread may lag the clock). */
class TimerMark {
public:
    TimerMark(uint32_t hMod, uint32_t u32Ms) : m_hMod(hMod)
    {
        BP_TMR_S st = {BP_TMR_ONESHOT, u32Ms, [](uint32_t, void *pv) { static_cast<TimerMark *>(pv)->m_bFired = true; },
                       this, 0};
        EXPECT_EQ(0u, BP_TMR_RegTimerProc(hMod, &st));
        m_u32Id = st.u32TimerId;
    }
    ~TimerMark() { (void)BP_TMR_Unregist(m_hMod, m_u32Id); }
    TimerMark(const TimerMark &) = delete;
    TimerMark &operator=(const TimerMark &) = delete;
    bool Fired() { return WaitUntil([&] { return m_bFired.load(); }); }

private:
    uint32_t m_hMod;
    uint32_t m_u32Id = 0;
    std::atomic<bool> m_bFired{false};
};

/* A module registered under a name, that records what it receives and
 * answers by its mode. Its handler runs in its own dispatcher. */
class FakeModule {
public:
    enum class Mode {
        Echo,   /* success answer carrying the request's body */
        Fail,   /* failure answer with the fail status (default 50101) */
        Silent, /* no answer; the request is kept for AnswerKept */
        Answer, /* success answer without IEs */
    };

    FakeModule(const char *pszName, Mode enMode) : m_enMode(enMode)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &FakeModule::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    ~FakeModule()
    {
        (void)BP_ModDeInit(m_hMod);
        for (BP_MSG_HEAD_S *pstMsg : m_vecKept)
            BP_FreeMsgData(pstMsg);
    }
    FakeModule(const FakeModule &) = delete;
    FakeModule &operator=(const FakeModule &) = delete;

    uint32_t Handle() const { return m_hMod; }
    uint32_t Id() const { return m_u32Id; }
    /* Off: requests are answered but not kept (load tests). */
    void SetRecord(bool bRecord)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_bRecord = bRecord;
    }
    void SetMode(Mode enMode)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_enMode = enMode;
    }
    /* Mode for one command only (the others keep the module's mode). */
    void SetCmdMode(uint16_t u16Command, Mode enMode)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_mapCmdMode[u16Command] = enMode;
    }
    /* Requests of that command are answered at once with these IE bytes
     * (the body after the header): success for status 0, else a failure
     * with that status. Overrides the mode. */
    void SetCmdAnswer(uint16_t u16Command, const std::vector<uint8_t> &vecBody, uint16_t u16Status = 0)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_mapCmdAnswer[u16Command] = {vecBody, u16Status};
    }
    void ClearCmdAnswer(uint16_t u16Command)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_mapCmdAnswer.erase(u16Command);
    }
    /* Status of Fail answers. */
    void SetFailStatus(uint16_t u16Status)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_u16FailStatus = u16Status;
    }
    /* Events of a major and minor mask are recorded (data bytes). */
    void TakeEvents(uint32_t u32Major, uint32_t u32MinorMask)
    {
        BP_EVENT_REG_S stReg = {.u32Major = u32Major, .u32MinorMask = u32MinorMask, .pfnProc = &FakeModule::OnEvent, .pArg = this};
        EXPECT_EQ(0u, BP_RegEvent(m_hMod, &stReg));
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecHeads.size();
    }
    /* Messages received with that command. */
    size_t CountCmd(uint16_t u16Command)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        size_t n = 0;
        for (const auto &st : m_vecHeads)
            n += st.u16Command == u16Command ? 1 : 0;
        return n;
    }
    bool WaitCmd(uint16_t u16Command, size_t ulNum = 1, uint32_t u32Ms = kTestWaitMs)
    {
        return WaitUntil([&] { return CountCmd(u16Command) >= ulNum; }, u32Ms);
    }
    /* Index of the n-th message (from 0) with that command; SIZE_MAX when none. */
    size_t IndexOfCmd(uint16_t u16Command, size_t n = 0)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        for (size_t i = 0; i < m_vecHeads.size(); i++)
            if (m_vecHeads[i].u16Command == u16Command && n-- == 0)
                return i;
        return SIZE_MAX;
    }
    /* The whole i-th message (header and body) as received. */
    std::vector<uint8_t> Bytes(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        const std::vector<uint8_t> &vecBody = m_vecBodies.at(i);
        std::vector<uint8_t> vec(BP_MSG_HEAD_LEN + vecBody.size());
        memcpy(vec.data(), &m_vecHeads.at(i), BP_MSG_HEAD_LEN);
        std::copy(vecBody.begin(), vecBody.end(), vec.begin() + BP_MSG_HEAD_LEN);
        return vec;
    }
    size_t KeptCount()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecKept.size();
    }
    bool WaitCount(size_t ulNum, uint32_t u32Ms = kTestWaitMs)
    {
        return WaitUntil([&] { return Count() >= ulNum; }, u32Ms);
    }
    /* Header and body of the i-th request received. */
    BP_MSG_HEAD_S Head(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecHeads.at(i);
    }
    std::vector<uint8_t> Body(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecBodies.at(i);
    }
    /* Answers the i-th kept (Silent) request now, from the test thread:
     * success for status 0, else a failure with that status. */
    uint32_t AnswerKept(size_t i, uint16_t u16Status = 0)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(m_vecKept.at(i), &pstRsp));
        pstRsp->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        uint32_t u32Ret = BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    /* Answers the i-th kept request with IEs (the body bytes after the
     * header): success for status 0, else a failure with that status. */
    uint32_t AnswerKeptWith(size_t i, const std::vector<uint8_t> &vecBody, uint16_t u16Status = 0)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        BP_MSG_HEAD_S *pstHead = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(m_vecKept.at(i), &pstHead));
        const uint32_t u32Len = BP_MSG_HEAD_LEN + static_cast<uint32_t>(vecBody.size());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_u32Id, u32Len, &pstRsp));
        memcpy(pstRsp, pstHead, BP_MSG_HEAD_LEN);
        BP_FreeMsgData(pstHead);
        if (!vecBody.empty())
            memcpy(reinterpret_cast<uint8_t *>(pstRsp) + BP_MSG_HEAD_LEN, vecBody.data(), vecBody.size());
        pstRsp->u32ContentLength = static_cast<uint32_t>(vecBody.size());
        pstRsp->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        uint32_t u32Ret = BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    /* Sends a message as this module (notifications 106 and 207). */
    uint32_t SendTo(uint32_t u32DstId, BP_MSG_HEAD_S *pstMsg) { return BP_SendAsyncMsg(m_hMod, u32DstId, pstMsg); }
    uint32_t RaiseEvent(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
    {
        BP_EVENT_S stEv = {.u32Major = u32Major, .u32Minor = u32Minor, .u32DataLen = u32Len,
                           .pData = const_cast<void *>(pData)};
        return BP_SendEvent(m_hMod, &stEv);
    }
    std::vector<std::vector<uint8_t>> Events()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecEvents;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<FakeModule *>(pArg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        if (p->m_bRecord) {
            p->m_vecHeads.push_back(*pstMsg);
            const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
            p->m_vecBodies.emplace_back(pu8 + BP_MSG_HEAD_LEN, pu8 + BP_MsgValidLen(pstMsg));
        }
        auto it = p->m_mapCmdMode.find(pstMsg->u16Command);
        const Mode enMode = it != p->m_mapCmdMode.end() ? it->second : p->m_enMode;
        /* Answers and notifications are recorded, never answered. */
        if (pstMsg->u8Type != 0)
            return 0;
        auto itAnswer = p->m_mapCmdAnswer.find(pstMsg->u16Command);
        if (itAnswer != p->m_mapCmdAnswer.end()) {
            p->SendWith(pstMsg, itAnswer->second.first, itAnswer->second.second);
            return 0;
        }
        if (enMode == Mode::Silent) {
            BP_MSG_HEAD_S *pstCopy = nullptr;
            EXPECT_EQ(0u, BP_CopyVmpMsg(p->m_u32Id, pstMsg, &pstCopy));
            p->m_vecKept.push_back(pstCopy);
            return 0;
        }
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (enMode == Mode::Echo) {
            /* The request's own bytes back, at their exact size. */
            const uint32_t u32Len = BP_MsgValidLen(pstMsg);
            EXPECT_EQ(0u, BP_CreateLengthMsg(p->m_u32Id, u32Len, &pstRsp));
            memcpy(pstRsp, pstMsg, u32Len);
            pstRsp->u8ByteOrder = 0;
            pstRsp->u32ContentLength = u32Len - BP_MSG_HEAD_LEN;
            pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        } else if (enMode == Mode::Answer) {
            EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstRsp));
            pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
            pstRsp->u16Status = 0;
        } else {
            EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstRsp));
            pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
            pstRsp->u16Status = p->m_u16FailStatus;
        }
        (void)BP_SendRespMsg(p->m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return 0;
    }
    /* The answer of a request with IE bytes (m_mtx held). */
    void SendWith(const BP_MSG_HEAD_S *pstReq, const std::vector<uint8_t> &vecBody, uint16_t u16Status)
    {
        BP_MSG_HEAD_S *pstHead = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(pstReq, &pstHead));
        const uint32_t u32Len = BP_MSG_HEAD_LEN + static_cast<uint32_t>(vecBody.size());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_u32Id, u32Len, &pstRsp));
        memcpy(pstRsp, pstHead, BP_MSG_HEAD_LEN);
        BP_FreeMsgData(pstHead);
        if (!vecBody.empty())
            memcpy(reinterpret_cast<uint8_t *>(pstRsp) + BP_MSG_HEAD_LEN, vecBody.data(), vecBody.size());
        pstRsp->u32ContentLength = static_cast<uint32_t>(vecBody.size());
        pstRsp->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        (void)BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
    }
    static void OnEvent(const BP_EVENT_S *pstEv, void *pArg)
    {
        auto *p = static_cast<FakeModule *>(pArg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        const auto *pu8 = static_cast<const uint8_t *>(pstEv->pData);
        p->m_vecEvents.emplace_back(pu8, pu8 + pstEv->u32DataLen);
    }

    std::mutex m_mtx;
    Mode m_enMode;
    bool m_bRecord = true;
    uint16_t m_u16FailStatus = 50101 & 0xFFFF;
    std::map<uint16_t, Mode> m_mapCmdMode;
    std::map<uint16_t, std::pair<std::vector<uint8_t>, uint16_t>> m_mapCmdAnswer;
    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    std::vector<BP_MSG_HEAD_S> m_vecHeads;
    std::vector<std::vector<uint8_t>> m_vecBodies;
    std::vector<BP_MSG_HEAD_S *> m_vecKept;
    std::vector<std::vector<uint8_t>> m_vecEvents;
};

#endif
