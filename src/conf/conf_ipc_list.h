/*
 * A cache of what cameras reported, one node per camera channel keyed by
 * its resource code, in the order of the last report; nodes are never
 * removed while the module runs. conf's dispatcher context only.
 */
#ifndef NVR_CONF_CONF_IPC_LIST_H
#define NVR_CONF_CONF_IPC_LIST_H

#include <cstring>
#include <list>

#include "src/vmp_msg/vmp_types.h"

template <class N>
class CONF_IPC_LIST {
public:
    N *Find(const VMP_RES_CODE_S &stCode)
    {
        for (N &stNode : m_lst)
            if (memcmp(&stNode.stResCode, &stCode, sizeof(stCode)) == 0)
                return &stNode;
        return nullptr;
    }
    /* The channel's node moved to the tail (a new zeroed one when none). */
    N &Renew(const VMP_RES_CODE_S &stCode)
    {
        N stNode{};
        for (auto it = m_lst.begin(); it != m_lst.end(); ++it) {
            if (memcmp(&it->stResCode, &stCode, sizeof(stCode)) == 0) {
                stNode = *it;
                m_lst.erase(it);
                break;
            }
        }
        stNode.stResCode = stCode;
        return m_lst.emplace_back(stNode);
    }
    /* A copy of the channel's node; false when it never reported. */
    bool Copy(const VMP_RES_CODE_S *pstCode, N *pstOut)
    {
        const N *pstNode = pstCode == nullptr ? nullptr : Find(*pstCode);
        if (pstNode == nullptr || pstOut == nullptr)
            return false;
        *pstOut = *pstNode;
        return true;
    }
    /* Visits every node in list order. */
    template <class F>
    void ForEach(F fn) const
    {
        for (const N &stNode : m_lst)
            fn(stNode);
    }
    void Clear() { m_lst.clear(); }

private:
    std::list<N> m_lst;
};

#endif
