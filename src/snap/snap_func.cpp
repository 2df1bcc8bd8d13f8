/* The picture services other modules call (see snap.h). */
#include "src/snap/snap.h"

#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "src/snap/snap_internal.h"

// Null while the module does not run. The services below test it and its pstCtrl before they touch
// SnapCtrl().
SNAP_MOD_S *g_pstSnap = nullptr;

namespace {

// Both records are keyed by the resource code at offset 0. They have no default, so readers must
// cope with a channel that has no record and take it as off.
const CFG_DESC_S g_astDescs[] = {
    {.u32CfgId = CFG_SNAP_MANUAL_GRAB_CMD, .u32Size = sizeof(CFG_SNAP_MANUAL_GRAB_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "snap_manual", .pstCodec = nullptr,
     .u32Flags = 0},
    {.u32CfgId = CFG_PIC_REDUN_CMD, .u32Size = sizeof(CFG_PIC_REDUN_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "pic_redun", .pstCodec = nullptr,
     .u32Flags = 0},
};

/* A copy of the running module's nodes, taken under its node lock (these
 * services run in other modules' threads); empty without the module or
 * support. */
std::vector<SNAP_GRAB_NODE_S> Nodes()
{
    if (g_pstSnap == nullptr || g_pstSnap->pstCtrl == nullptr)
        return {};
    // The lock is a local, so it is released only after the returned copy has been made.
    const auto lk = SnapNodeWrite();
    return SnapCtrl().vecNode;
}

/* A copy of the code's node; false when no used node has it. */
bool NodeOf(const VMP_RES_CODE_S *pstCode, SNAP_GRAB_NODE_S *pstNode)
{
    if (pstCode == nullptr)
        return false;
    // The whole code is compared, not just the channel number. Unused nodes are skipped, as their
    // code is blank or stale.
    for (const SNAP_GRAB_NODE_S &st : Nodes())
        if (st.IsUsed == 1 && memcmp(&st.stResCode, pstCode, sizeof(*pstCode)) == 0) {
            *pstNode = st;
            return true;
        }
    return false;
}

} // namespace

uint32_t SNAP_CfgIsGrabChlCnt(const VMP_RES_CODE_S *pstCode, uint32_t *pu32IsIn)
{
    /* The module's used nodes; before the module runs, every channel. */
    std::vector<VMP_RES_CODE_S> vecChl;
    // The codes are copied out first, so the configuration reads below run without the node lock.
    if (g_pstSnap != nullptr && g_pstSnap->pstCtrl != nullptr) {
        for (const SNAP_GRAB_NODE_S &st : Nodes())
            if (st.IsUsed == 1)
                vecChl.push_back(st.stResCode);
    } else {
        const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
        for (uint32_t n = 1; n <= u32Chls; n++) {
            VMP_RES_CODE_S stChl{};
            CORE_GetChlResCode(n, &stChl);
            vecChl.push_back(stChl);
        }
    }
    uint32_t u32Cnt = 0;
    for (const VMP_RES_CODE_S &stChl : vecChl) {
        // A channel counts once even if both records are on; with manual on, the schedule is not
        // read at all.
        if (SNAP_GetManuCfgGrabStatus(&stChl) != 1 && SNAP_GetChlPlanStatusByCfg(&stChl) != 1)
            continue;
        u32Cnt++;
        if (pstCode != nullptr && pu32IsIn != nullptr && memcmp(pstCode, &stChl, sizeof(stChl)) == 0)
            *pu32IsIn = 1;
    }
    CORE_LOG(BP_LOG_NOTICE, 0, "SNAP_CfgIsGrabChlCnt u32Is_Grab_Chl_Cnt (%u).", u32Cnt);
    return u32Cnt;
}

uint32_t SNAP_ChlIsManualGrab(const VMP_RES_CODE_S *pstCode)
{
    SNAP_GRAB_NODE_S st{};
    return NodeOf(pstCode, &st) && st.bIsManual == 1 ? 1 : 0;
}

uint32_t SNAP_ChlIsGrabbing(const VMP_RES_CODE_S *pstCode)
{
    SNAP_GRAB_NODE_S st{};
    return NodeOf(pstCode, &st) && st.bIsGrab == 1 ? 1 : 0;
}

// Picks by position, channel 1 being element 0. An unused node is returned too, so the caller has
// to look at IsUsed.
bool SNAP_GetGrabNode(uint32_t u32Chl, SNAP_GRAB_NODE_S *pstNode)
{
    const std::vector<SNAP_GRAB_NODE_S> vec = Nodes();
    if (u32Chl == 0 || u32Chl > vec.size() || pstNode == nullptr)
        return false;
    *pstNode = vec[u32Chl - 1];
    return true;
}

uint32_t SNAP_GetChlPlanStatusByCfg(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return 0;
    CFG_PLAN_S stPlan{};
    stPlan.stResCode = *pstCode;
    if (Cfg_Get(CFG_SNAP_PLAN_CMD, &stPlan) != BP_OK) {
        CORE_LOG(BP_LOG_DETAIL, 0, "Failed to get plan snap cfg.");
        return 0;
    }
    // Only the value 1 means enabled; anything else in the record counts as off.
    return stPlan.u32Enable == 1 ? 1 : 0;
}

uint32_t SNAP_GetManuCfgGrabStatus(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return 0;
    CFG_SNAP_MANUAL_GRAB_S stRec{};
    stRec.stResCode = *pstCode;
    if (Cfg_Get(CFG_SNAP_MANUAL_GRAB_CMD, &stRec) != BP_OK) {
        CORE_LOG(BP_LOG_DETAIL, 0, "Failed to Cfg_Get(%u).", CFG_SNAP_MANUAL_GRAB_CMD);
        return 0;
    }
    // Hands out the stored byte unchanged, so callers compare it with 1, as SNAP_CfgIsGrabChlCnt
    // does.
    return stRec.u8Manual;
}

uint32_t SNAP_StatusIsGrabChlCnt()
{
    uint32_t u32Cnt = 0;
    // Unused nodes need no test here: they are blank, so their bIsGrab is 0.
    for (const SNAP_GRAB_NODE_S &st : Nodes())
        u32Cnt += st.bIsGrab == 1 ? 1 : 0;
    CORE_LOG(BP_LOG_NOTICE, 0, "SNAP_StatusIsGrabChlCnt u32Is_Grab_Chl_Cnt (%u).", u32Cnt);
    return u32Cnt;
}

const CFG_DESC_S *SNAP_CfgDescs(uint32_t *pu32Num)
{
    // The count is optional. The table is static and must not be freed.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}
