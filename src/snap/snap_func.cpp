/* The picture services from the configuration alone (see snap.h). */
#include "src/snap/snap.h"

#include <cstring>

#include "platform/drv/drv.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"

namespace {

const CFG_DESC_S g_astDescs[] = {
    {.u32CfgId = CFG_PIC_REDUN_CMD, .u32Size = sizeof(CFG_PIC_REDUN_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "pic_redun", .pstCodec = nullptr,
     .u32Flags = 0},
};

} // namespace

uint32_t SNAP_CfgIsGrabChlCnt(const VMP_RES_CODE_S *pstCode, uint32_t *pu32IsIn)
{
    uint32_t u32Cnt = 0;
    uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    for (uint32_t n = 1; n <= u32Chls; n++) {
        VMP_RES_CODE_S stChl{};
        CORE_GetChlResCode(n, &stChl);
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
    (void)pstCode;
    return 0;
}

uint32_t SNAP_GetChlPlanStatusByCfg(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return 0;
    CFG_PLAN_S stPlan{};
    stPlan.stResCode = *pstCode;
    if (Cfg_Get(CFG_SNAP_PLAN_CMD, &stPlan) != BP_OK)
        return 0;
    return stPlan.u32Enable == 1 ? 1 : 0;
}

uint32_t SNAP_GetManuCfgGrabStatus(const VMP_RES_CODE_S *pstCode)
{
    (void)pstCode;
    return 0; /* record 117 belongs to the picture module, not kept yet */
}

uint32_t SNAP_StatusIsGrabChlCnt()
{
    CORE_LOG(BP_LOG_NOTICE, 0, "SNAP_StatusIsGrabChlCnt u32Is_Grab_Chl_Cnt (%u).", 0u);
    return 0;
}

const CFG_DESC_S *SNAP_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}
