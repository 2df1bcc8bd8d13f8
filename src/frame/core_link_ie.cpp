/*
 * Linkage rule <-> IE 527/744 elements, block by block.
 */
#include "src/frame/core_link_ie.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Channels one element covers, and so the stride of the rule's per-channel byte arrays: block 2
// starts at byte 64.
constexpr uint32_t kBlockChl = 32;

// Body of entry i, reached by stepping over i header-and-body pairs and one more header. The step
// comes from sizeof(B), not from a length in the IE header, so B must be the type the run was laid
// out with. Nothing is bounds-checked here: callers compare i with the element count first.
template <class B, class H>
B *BodyAt(H *pstFirst, uint32_t i)
{
    using Byte = std::conditional_t<std::is_const_v<H>, const uint8_t, uint8_t>;
    auto *pu8 = reinterpret_cast<Byte *>(pstFirst) + static_cast<size_t>(i) * (sizeof(BP_MSG_IE_S) + sizeof(B));
    return reinterpret_cast<B *>(pu8 + sizeof(BP_MSG_IE_S));
}

// pu8AlarmOutMap is not required here because LocalOutHere tests it for each block, so a rule
// without local outputs still converts.
bool ArraysSet(const LINK_RULE_S &stRule)
{
    return stRule.pu32RecChlMap != nullptr && stRule.pu32MonitorChlMap != nullptr &&
           stRule.pu32PtzChlMap != nullptr && stRule.pu8PtzActType != nullptr && stRule.pu8PtzActNo != nullptr &&
           stRule.pu8IpcAlarmOutMap != nullptr && stRule.pu32SnapChlMap != nullptr;
}

/* Whether block i carries a meaningful local output byte. */
bool LocalOutHere(const LINK_RULE_S &stRule, uint32_t i, uint32_t u32LocalOutNum)
{
    // With 12 local outputs, blocks 0 and 1 pass (0 and 8 are below 12) and block 2 does not (16).
    // The second test keeps index i inside the rule's own array.
    return 8u * i < u32LocalOutNum && i < stRule.u32AlarmOutBytes && stRule.pu8AlarmOutMap != nullptr;
}

} // namespace

uint32_t CORE_LinkIeToRule(const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum, const BP_MSG_IE_S *pstSnapFirst,
                           uint32_t u32SnapNum, uint32_t u32LocalOutNum, LINK_RULE_S *pstRule)
{
    if (pstRule == nullptr)
        return BP_E_NULL;
    const uint32_t u32N = pstRule->u32ChlWords;
    // A rule of no blocks succeeds before the arrays are looked at, so they may be null; its alarm
    // type and action bits stay as they were.
    if (u32N == 0)
        return BP_OK;
    if (pstActFirst == nullptr || u32ActNum < u32N || !ArraysSet(*pstRule))
        return BP_E_PARAM;
    const auto *pstFirst = BodyAt<const VMP_LINKAGE_ACTION_S>(pstActFirst, 0);
    pstRule->u16AlarmType = pstFirst->u16AlarmType;
    pstRule->u16ActFlag = pstFirst->u16LinkAction;
    for (uint32_t i = 0; i < u32N; ++i) {
        const auto *pstAct = BodyAt<const VMP_LINKAGE_ACTION_S>(pstActFirst, i);
        pstRule->pu32RecChlMap[i] = pstAct->u32RecordChl;
        pstRule->pu32MonitorChlMap[i] = pstAct->u32MonitorChl;
        pstRule->pu32PtzChlMap[i] = pstAct->u32PtzChl;
        memcpy(pstRule->pu8PtzActType + kBlockChl * i, pstAct->au8PtzAction, kBlockChl);
        memcpy(pstRule->pu8PtzActNo + kBlockChl * i, pstAct->au8PtzNo, kBlockChl);
        memcpy(pstRule->pu8IpcAlarmOutMap + kBlockChl * i, pstAct->au8IpcAlarmOut, kBlockChl);
        // Where the test fails, the rule keeps the byte it already had; nothing clears it here.
        if (LocalOutHere(*pstRule, i, u32LocalOutNum))
            pstRule->pu8AlarmOutMap[i] = pstAct->u8LocalAlarmOut;
    }
    // A missing snapshot run counts as zero elements. With N = 4 and 2 elements, words 2 and 3
    // become 0 rather than keeping old values.
    const uint32_t u32Snap = pstSnapFirst == nullptr ? 0 : std::min(u32SnapNum, u32N);
    for (uint32_t i = 0; i < u32N; ++i)
        pstRule->pu32SnapChlMap[i] = i < u32Snap ? BodyAt<const VMP_LINKAGE_SNAP_CHL_S>(pstSnapFirst, i)->u32SnapChl : 0;
    return BP_OK;
}

uint32_t CORE_LinkRuleToIe(const LINK_RULE_S *pstRule, uint32_t u32LocalOutNum, BP_MSG_IE_S *pstActFirst,
                           uint32_t u32ActNum, BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum)
{
    if (pstRule == nullptr)
        return BP_E_NULL;
    const uint32_t u32N = pstRule->u32ChlWords;
    if (u32N == 0)
        return BP_OK;
    if (pstActFirst == nullptr || u32ActNum < u32N || !ArraysSet(*pstRule))
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32N; ++i) {
        auto *pstAct = BodyAt<VMP_LINKAGE_ACTION_S>(pstActFirst, i);
        // Clears what the reserved space held before, so a local output byte skipped below goes
        // out as 0.
        memset(pstAct, 0, sizeof(*pstAct));
        pstAct->u16AlarmType = pstRule->u16AlarmType;
        pstAct->u16LinkAction = pstRule->u16ActFlag;
        pstAct->u32RecordChl = pstRule->pu32RecChlMap[i];
        pstAct->u32MonitorChl = pstRule->pu32MonitorChlMap[i];
        pstAct->u32PtzChl = pstRule->pu32PtzChlMap[i];
        memcpy(pstAct->au8PtzAction, pstRule->pu8PtzActType + kBlockChl * i, kBlockChl);
        memcpy(pstAct->au8PtzNo, pstRule->pu8PtzActNo + kBlockChl * i, kBlockChl);
        memcpy(pstAct->au8IpcAlarmOut, pstRule->pu8IpcAlarmOutMap + kBlockChl * i, kBlockChl);
        if (LocalOutHere(*pstRule, i, u32LocalOutNum))
            pstAct->u8LocalAlarmOut = pstRule->pu8AlarmOutMap[i];
    }
    // Snapshot elements beyond N are not written and keep whatever the encoder put there.
    const uint32_t u32Snap = pstSnapFirst == nullptr ? 0 : std::min(u32SnapNum, u32N);
    for (uint32_t i = 0; i < u32Snap; ++i)
        BodyAt<VMP_LINKAGE_SNAP_CHL_S>(pstSnapFirst, i)->u32SnapChl = pstRule->pu32SnapChlMap[i];
    return BP_OK;
}
