/* The linkage services over the configuration store (see linkage.h). */
#include "src/linkage/linkage.h"

#include <cstring>
#include <vector>

#include "src/frame/core_mod.h"

uint32_t LINK_GetActRule(CORE_LINKAGE_CFG_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_Get(CFG_LINKAGE_CMD, pstCfg);
    return u32Ret == CFG_E_NOREC ? LINK_E_NORULE : u32Ret;
}

uint32_t LINK_SetCfg(uint32_t u32CfgId, const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule)
{
    if (pstCode == nullptr || pstRule == nullptr || u32CfgId != CFG_LINKAGE_CMD)
        return BP_E_PARAM;
    CORE_LINKAGE_CFG_S stCfg{};
    stCfg.stResCode = *pstCode;
    stCfg.stRule = *pstRule; /* the arrays stay the caller's */
    uint32_t u32Ret = Cfg_Set(CFG_LINKAGE_CMD, &stCfg);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Link_SetCfg failed! Error:%x", u32Ret);
    return u32Ret;
}

uint32_t LINK_DelActRule(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return BP_E_PARAM;
    /* The rules of a removed source must not come back with a new camera
     * on the same channel: every alarm type's record goes. */
    struct DEL_S {
        VMP_RES_CODE_S stCode;
        std::vector<uint16_t> vecTypes;
    } stDel{*pstCode, {}};
    CORE_LINKAGE_CFG_S stCfg{};
    uint32_t u32Ret = CORE_LinkageInit(&stCfg.stRule);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = Cfg_ForEach(
        CFG_LINKAGE_CMD, &stCfg,
        [](const void *pRecord, void *pArg) {
            const auto *pstRec = static_cast<const CORE_LINKAGE_CFG_S *>(pRecord);
            auto *pstDel = static_cast<DEL_S *>(pArg);
            if (memcmp(&pstRec->stResCode, &pstDel->stCode, sizeof(VMP_RES_CODE_S)) == 0)
                pstDel->vecTypes.push_back(pstRec->stRule.u16AlarmType);
            return true;
        },
        &stDel);
    for (uint16_t u16Type : stDel.vecTypes) {
        if (u32Ret != BP_OK)
            break;
        stCfg.stResCode = *pstCode;
        stCfg.stRule.u16AlarmType = u16Type;
        u32Ret = Cfg_Del(CFG_LINKAGE_CMD, &stCfg);
    }
    CORE_LinkageDeInit(&stCfg.stRule);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Link_SetCfg failed! Error:%x", u32Ret);
        return LINK_E_DEL;
    }
    return BP_OK;
}
