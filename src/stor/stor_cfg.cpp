/* The storage record descriptor (see stor_cfg.h). */
#include "src/stor/stor_cfg.h"

namespace {

// Describes the storage parameter record for registration: its size and its key, the resource code
// at offset 0. It has no default, so readers must handle a missing record.
const CFG_DESC_S g_astDescs[] = {
    {.u32CfgId = CFG_STOR_PARAM_CMD, .u32Size = sizeof(CFG_STOR_PARAM_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "stor_param", .pstCodec = nullptr,
     .u32Flags = 0},
};

} // namespace

const CFG_DESC_S *STOR_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}
