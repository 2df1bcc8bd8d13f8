/*
 * Registration of the PTZ subsystem's records.
 */
#include "src/ptz/ptz_cfg.h"

#include "platform/cfg/cfg.h"

namespace {

const CFG_DESC_S s_astPtzDescs[] = {
    {.u32CfgId = CFG_PRESET_CMD,
     .u32Size = sizeof(CFG_PRESET_S),
     .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S),
     .pDefault = nullptr,
     .pszName = "preset",
     .pstCodec = nullptr,
     .u32Flags = 0},
};

} // namespace

const CFG_DESC_S *PTZ_CfgDescs(uint32_t *pu32Num)
{
    *pu32Num = sizeof(s_astPtzDescs) / sizeof(s_astPtzDescs[0]);
    return s_astPtzDescs;
}
