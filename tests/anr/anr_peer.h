/*
 * A test module for the replenishment tests: registered under a name,
 * it answers each command with what the test's function gives (a status
 * and the answer's IEs) and counts what it received.
 */
#ifndef NVR_TESTS_ANR_ANR_PEER_H
#define NVR_TESTS_ANR_ANR_PEER_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/bp/bp.h"

/* A module under a name whose handler answers each command with what the
 * test's function gives: a status and the answer's IEs. */
class AnrPeer {
public:
    using Fn = std::function<uint16_t(const BP_MSG_HEAD_S &stHead, const std::vector<uint8_t> &vecBody,
                                      std::vector<uint8_t> *pvecRsp)>;

    /* The calls build on each other: BP_ModInit yields the handle the later ones take, and Proc is
       registered before the start. A failed step is only reported by EXPECT_EQ, so construction
       carries on. */
    explicit AnrPeer(const char *pszName)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        /* Proc gets this raw pointer back as pArg, so the peer must stay at one address; that is
           why copying is deleted. */
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &AnrPeer::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    /* Runs before the members are destroyed, so the mutex and maps still exist during the deinit. */
    ~AnrPeer() { (void)BP_ModDeInit(m_hMod); }
    AnrPeer(const AnrPeer &) = delete;
    AnrPeer &operator=(const AnrPeer &) = delete;

    /* A later call for the same command replaces the function. Returning 0xFFFF from it suppresses
       the answer. */
    void On(uint16_t u16Cmd, Fn fn)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_mapFn[u16Cmd] = std::move(fn);
    }
    size_t Count(uint16_t u16Cmd)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        /* The lookup inserts a zero entry for a command not yet received, so the method cannot be
           const. */
        return m_mapCount[u16Cmd];
    }
    uint32_t Handle() const { return m_hMod; }
    uint32_t Id() const { return m_u32Id; }

    /* The body of the first IE of a type, empty when absent. */
    static std::vector<uint8_t> IeOf(const std::vector<uint8_t> &v, uint16_t u16Type)
    {
        /* Each IE is a 2-byte type, a 2-byte length and the body; the length leaves out those 4
           bytes. With a 4-byte body at offset 0 the next IE starts at 8. */
        for (size_t o = 0; o + 4 <= v.size();) {
            uint16_t t = 0, l = 0;
            memcpy(&t, &v[o], 2);
            memcpy(&l, &v[o + 2], 2);
            /* A body running past the end stops the walk, and the result is empty. */
            if (o + 4 + l > v.size())
                break;
            if (t == u16Type)
                return std::vector<uint8_t>(v.begin() + static_cast<long>(o) + 4,
                                            v.begin() + static_cast<long>(o) + 4 + l);
            o += 4 + l;
        }
        return {};
    }
    template <class T>
    static T IeAs(const std::vector<uint8_t> &v, uint16_t u16Type)
    {
        T st{};
        const std::vector<uint8_t> vecIe = IeOf(v, u16Type);
        /* A shorter IE leaves the zeroed value, the same result as an absent one; extra bytes of a
           longer IE are ignored. */
        if (vecIe.size() >= sizeof(T))
            memcpy(&st, vecIe.data(), sizeof(T));
        return st;
    }
    template <class T>
    static void AddIe(std::vector<uint8_t> *pv, uint16_t u16Type, const T &st)
    {
        /* T must be plain data whose size fits the 16-bit length. */
        const auto u16Len = static_cast<uint16_t>(sizeof(T));
        const size_t o = pv->size();
        pv->resize(o + 4 + sizeof(T));
        memcpy(pv->data() + o, &u16Type, 2);
        memcpy(pv->data() + o + 2, &u16Len, 2);
        memcpy(pv->data() + o + 4, &st, sizeof(T));
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<AnrPeer *>(pArg);
        /* Other message types are neither counted nor answered. */
        if (pstMsg->u8Type != 0)
            return 0;
        const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
        const std::vector<uint8_t> vecBody(pu8 + BP_MSG_HEAD_LEN, pu8 + BP_MsgValidLen(pstMsg));
        Fn fn;
        {
            /* The function is copied under the lock but called after it is released, so it may
               itself use On or Count. */
            std::lock_guard<std::mutex> lk(p->m_mtx);
            /* Counted before the answer is made: a test that sees the new count cannot assume the
               answer was sent. */
            p->m_mapCount[pstMsg->u16Command]++;
            auto it = p->m_mapFn.find(pstMsg->u16Command);
            if (it != p->m_mapFn.end())
                fn = it->second;
        }
        std::vector<uint8_t> vecRsp;
        const uint16_t u16Status = fn ? fn(*pstMsg, vecBody, &vecRsp) : 0;
        if (u16Status == 0xFFFF)
            return 0;
        BP_MSG_HEAD_S *pstHead = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstHead));
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(p->m_u32Id, BP_MSG_HEAD_LEN + static_cast<uint32_t>(vecRsp.size()), &pstRsp));
        /* This overwrites the whole header, so length, type and status must be set afterwards. */
        memcpy(pstRsp, pstHead, BP_MSG_HEAD_LEN);
        BP_FreeMsgData(pstHead);
        if (!vecRsp.empty())
            memcpy(reinterpret_cast<uint8_t *>(pstRsp) + BP_MSG_HEAD_LEN, vecRsp.data(), vecRsp.size());
        pstRsp->u32ContentLength = static_cast<uint32_t>(vecRsp.size());
        /* A status of 5, say, gives a FAIL answer carrying 5, still with its IEs. */
        pstRsp->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        (void)BP_SendRespMsg(p->m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return 0;
    }

    /* Guards both maps; the handle and id are written only during construction. */
    std::mutex m_mtx;
    std::map<uint16_t, Fn> m_mapFn;
    std::map<uint16_t, size_t> m_mapCount;
    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
};

#endif
