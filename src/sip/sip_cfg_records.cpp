/*
 * The GB/T 28181 configuration records (sip_cfg_records.h).
 */
#include "src/sip/sip_cfg_records.h"

namespace {

const CFG_DESC_S s_astDescs[] = {
    {.u32CfgId = CFG_SIP_CMD,
     .u32Size = sizeof(CFG_SIP_S),
     .u32KeyOffset = 0,
     .u32KeyLen = 0,
     .pDefault = nullptr,
     .pszName = "sip",
     .pstCodec = nullptr,
     .u32Flags = 0,
     .u32Key2Offset = 0,
     .u32Key2Len = 0},
};

} // namespace

const CFG_DESC_S *SIP_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}
