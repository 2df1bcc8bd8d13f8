/*
 * The input bandwidth account.
 */
#include "src/net/net_bw.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/bp/bp.h"
#include "platform/sys/sys_board.h"

namespace {

struct Key {
    uint8_t au8[8];
    bool operator<(const Key &o) const { return memcmp(au8, o.au8, sizeof(au8)) < 0; }
};

struct BwAccount {
    std::mutex mtx; /* guards mapBw */
    std::map<Key, NETWORKBW_INPUT_BW_S> mapBw;
};

BwAccount &Account()
{
    static BwAccount *s_p = new BwAccount;
    return *s_p;
}

Key KeyOf(const VMP_RES_CODE_S &st)
{
    Key k{};
    memcpy(k.au8, &st, sizeof(k.au8));
    return k;
}

uint64_t SumLocked(const BwAccount &acc)
{
    uint64_t u64Sum = 0;
    for (const auto &[k, st] : acc.mapBw)
        u64Sum += static_cast<uint64_t>(st.u32MainBw) + st.u32SubBw + st.u32ThirdBw;
    return u64Sum;
}

uint32_t StoreLocked(BwAccount &acc, const NETWORKBW_INPUT_BW_S &stBw)
{
    try {
        acc.mapBw[KeyOf(stBw.stResCode)] = stBw;
    } catch (const std::bad_alloc &) {
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to control input bandwidth.");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

} // namespace

uint32_t NETWORKBW_InputBwJudge(const NETWORKBW_INPUT_BW_S *pstBw, uint32_t u32Check, uint32_t *pu32Admitted)
{
    if (pstBw == nullptr || pu32Admitted == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    if (u32Check != 0) {
        const uint64_t u64Max =
            static_cast<uint64_t>(SYS_BoardGetInt("netbw_input", NETWORKBW_INPUT_DEFAULT_KBPS));
        if (SumLocked(acc) >= u64Max) {
            *pu32Admitted = 0;
            return BP_OK;
        }
    }
    uint32_t u32Ret = StoreLocked(acc, *pstBw);
    *pu32Admitted = u32Ret == BP_OK ? 1 : 0;
    return u32Ret;
}

uint32_t NETWORKBW_InputBwRollback(const NETWORKBW_INPUT_BW_S *pstBw)
{
    if (pstBw == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    return StoreLocked(acc, *pstBw);
}

uint32_t NETWORKBW_InputBwGet(const VMP_RES_CODE_S *pstResCode, NETWORKBW_INPUT_BW_S *pstOut)
{
    if (pstResCode == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    auto it = acc.mapBw.find(KeyOf(*pstResCode));
    if (it == acc.mapBw.end())
        return BP_E_NOTFOUND;
    *pstOut = it->second;
    return BP_OK;
}

uint64_t NETWORKBW_InputBwSum()
{
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    return SumLocked(acc);
}

void NETWORKBW_InputBwDel(const VMP_RES_CODE_S *pstResCode)
{
    if (pstResCode == nullptr)
        return;
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    acc.mapBw.erase(KeyOf(*pstResCode));
}

void NETWORKBW_InputBwReset()
{
    BwAccount &acc = Account();
    std::lock_guard<std::mutex> lk(acc.mtx);
    acc.mapBw.clear();
}
