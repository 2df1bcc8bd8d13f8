/*
 * Registration of the PTZ subsystem's records.
 */
#include "src/ptz/ptz_cfg.h"

#include "platform/cfg/cfg.h"

namespace {

// Describes the PTZ records to the configuration store and implements the operations that change a
// channel's cruises. Each record begins with its resource code, the key at offset 0. Adding or
// deleting a cruise reads the record, edits the copy and writes it back whole; no lock is taken
// here, so two such changes must not overlap.
const CFG_DESC_S s_astPtzDescs[] = {
    {.u32CfgId = CFG_PRESET_CMD,
     .u32Size = sizeof(CFG_PRESET_S),
     .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S),
     .pDefault = nullptr,
     .pszName = "preset",
     .pstCodec = nullptr,
     .u32Flags = 0},
    {.u32CfgId = CFG_CRUISE_QUERYCMD,
     .u32Size = sizeof(CFG_CRUISE_S),
     .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S),
     .pDefault = nullptr,
     .pszName = "cruise",
     .pstCodec = nullptr,
     .u32Flags = 0},
    {.u32CfgId = CFG_CRUISE_STATUS_CMD,
     .u32Size = sizeof(CFG_CRUISE_STATUS_S),
     .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S),
     .pDefault = nullptr,
     .pszName = "cruise_status",
     .pstCodec = nullptr,
     .u32Flags = 0},
};

} // namespace

const CFG_DESC_S *PTZ_CfgDescs(uint32_t *pu32Num)
{
    *pu32Num = sizeof(s_astPtzDescs) / sizeof(s_astPtzDescs[0]);
    return s_astPtzDescs;
}

uint32_t PTZ_CfgCruiseGet(CFG_CRUISE_S *pstRec)
{
    const VMP_RES_CODE_S stRes = pstRec->stResCode;
    const uint32_t u32Ret = Cfg_Get(CFG_CRUISE_QUERYCMD, pstRec);
    if (u32Ret == CFG_E_NOREC) {
        *pstRec = CFG_CRUISE_S{};
        // The reset above also wiped the key, which a later write of this record needs.
        pstRec->stResCode = stRes;
        return 0;
    }
    return u32Ret;
}

uint32_t PTZ_CfgCruiseAdd(const VMP_RES_CODE_S *pstRes, const PTZ_CRUISE_S *pstCruise)
{
    CFG_CRUISE_S stRec{};
    stRec.stResCode = *pstRes;
    uint32_t u32Ret = PTZ_CfgCruiseGet(&stRec);
    if (u32Ret != 0)
        return u32Ret;
    // Stops at the slot with the same id or at the first unused one. With ids 1 and 3 stored,
    // adding 3 overwrites slot 1 and the count stays 2; adding 4 fills slot 2 and makes it 3.
    uint32_t i = 0;
    while (i < stRec.u32Num && i < PTZ_CRUISE_SLOTS && stRec.astCruise[i].u32CruiseId != pstCruise->u32CruiseId)
        i++;
    if (i >= PTZ_CRUISE_SLOTS)
        return 50202;
    stRec.astCruise[i] = *pstCruise;
    if (i >= stRec.u32Num)
        stRec.u32Num = i + 1;
    return Cfg_Set(CFG_CRUISE_QUERYCMD, &stRec);
}

uint32_t PTZ_CfgCruiseDel(const VMP_RES_CODE_S *pstRes, uint32_t u32CruiseId)
{
    CFG_CRUISE_S stRec{};
    stRec.stResCode = *pstRes;
    uint32_t u32Ret = PTZ_CfgCruiseGet(&stRec);
    if (u32Ret != 0)
        return u32Ret;
    const uint32_t u32Num = stRec.u32Num < PTZ_CRUISE_SLOTS ? stRec.u32Num : PTZ_CRUISE_SLOTS;
    uint32_t u32Out = 0;
    // Moves the kept cruises down over the removed one: ids 1, 2, 3 without 2 become 1, 3 with a
    // count of 2.
    for (uint32_t i = 0; i < u32Num; i++)
        if (stRec.astCruise[i].u32CruiseId != u32CruiseId)
            stRec.astCruise[u32Out++] = stRec.astCruise[i];
    if (u32Out == u32Num)
        return 0;
    for (uint32_t i = u32Out; i < PTZ_CRUISE_SLOTS; i++)
        stRec.astCruise[i] = PTZ_CRUISE_S{};
    stRec.u32Num = u32Out;
    return Cfg_Set(CFG_CRUISE_QUERYCMD, &stRec);
}

uint32_t PTZ_CfgCruiseReset(const CFG_CRUISE_S *pstRec)
{
    return Cfg_Set(CFG_CRUISE_QUERYCMD, pstRec);
}
