/* The media session blocks of "sgs_dsm" and their lookups (module context
 * only). New blocks go to the front. */
#include <list>
#include <memory>

#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"

namespace {

// The list owns the blocks. A pointer given out stays valid while other blocks come and go, and
// ends with SGS_SM_ListFreeNode or SGS_SM_ListReset.
std::list<std::unique_ptr<SGS_SM_CCB_S>> g_lstSm;
uint32_t g_u32SmCounter = 0;

} // namespace

SGS_SM_CCB_S *SGS_SM_ListAllocNode()
{
    // make_unique value-initialises the block, so its fields start at zero; a TimerHandle of 0
    // means that no timer runs.
    auto up = std::make_unique<SGS_SM_CCB_S>();
    /* Skip numbers still in use after the counter wrapped. */
    do {
        // Index 0 is skipped because the timer callbacks ignore it. After 0xFFFFFFFF the counter
        // wraps to 0, goes on to 1, and passes 1 too if a block still holds it.
        g_u32SmCounter++;
    } while (g_u32SmCounter == 0 || SGS_SM_ListFindByIndex(g_u32SmCounter) != nullptr);
    up->Index = g_u32SmCounter;
    up->State = SGS_SM_STATE_INITIAL;
    g_lstSm.push_front(std::move(up));
    return g_lstSm.front().get();
}

void SGS_SM_ListFreeNode(SGS_SM_CCB_S *pstCcb)
{
    if (pstCcb == nullptr)
        return;
    // Destroys the block; a pointer that is not in the list removes nothing.
    g_lstSm.remove_if([pstCcb](const std::unique_ptr<SGS_SM_CCB_S> &up) { return up.get() == pstCcb; });
}

namespace {
template <typename F>
SGS_SM_CCB_S *FindIf(F fn)
{
    // With equal keys the newest block wins, since new ones go to the front.
    for (const auto &up : g_lstSm)
        if (fn(*up))
            return up.get();
    return nullptr;
}
} // namespace

SGS_SM_CCB_S *SGS_SM_ListFindByIndex(uint32_t u32Index)
{
    return FindIf([u32Index](const SGS_SM_CCB_S &st) { return st.Index == u32Index; });
}

SGS_SM_CCB_S *SGS_SM_ListFindByDid(uint32_t u32Did)
{
    return FindIf([u32Did](const SGS_SM_CCB_S &st) { return st.SipHead.did == u32Did; });
}

SGS_SM_CCB_S *SGS_SM_ListFindByTid(uint32_t u32Tid)
{
    return FindIf([u32Tid](const SGS_SM_CCB_S &st) { return st.SipHead.tid == u32Tid; });
}

SGS_SM_CCB_S *SGS_SM_ListFindBySrvTask(uint32_t u32SrvType, uint32_t u32TaskNo)
{
    return FindIf([=](const SGS_SM_CCB_S &st) { return st.SrvType == u32SrvType && st.TaskNo == u32TaskNo; });
}

void SGS_SM_ListWalk(const std::function<void(SGS_SM_CCB_S &)> &fn)
{
    for (const auto &up : g_lstSm)
        fn(*up);
}

uint32_t SGS_SM_ListCount() { return static_cast<uint32_t>(g_lstSm.size()); }

void SGS_SM_ListReset()
{
    g_lstSm.clear();
    g_u32SmCounter = 0;
}

void SGS_SM_ListSetCounter(uint32_t u32Last) { g_u32SmCounter = u32Last; }
