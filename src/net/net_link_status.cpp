/* NIC link state from the board profile. */
#include "src/net/net_link_status.h"

#include <string>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"

namespace {

// Answers link queries from the board profile, where LinkUp reads a text per NIC; the two queries
// differ in taking one NIC or scanning them all.
constexpr uint8_t kResTypeNic = 12;

bool LinkUp(uint32_t u32NicIdx)
{
    const std::string strKey = "nic" + std::to_string(u32NicIdx) + ".link";
    // Anything but "0" counts as up, a missing key included.
    return SYS_BoardGetStr(strKey.c_str(), "1") != "0";
}

} // namespace

uint32_t NET_GetNicLinkStatus(const VMP_RES_CODE_S *pstNicCode, uint32_t *pu32Up)
{
    if (pstNicCode == nullptr || pu32Up == nullptr)
        return BP_E_NULL;
    const uint32_t u32Nic = pstNicCode->u8ChlID;
    // Number 0 must be refused, or the subtraction below would wrap.
    if (pstNicCode->u8ResType != kResTypeNic || u32Nic == 0 || u32Nic > DEV_GET_NIC_NUM())
        return BP_E_PARAM;
    *pu32Up = LinkUp(u32Nic - 1) ? 1 : 0;
    return BP_OK;
}

uint32_t NET_IsAnyNicLinkUp(uint32_t *pu32Up)
{
    if (pu32Up == nullptr)
        return BP_E_NULL;
    *pu32Up = 0;
    for (uint32_t i = 0; i < DEV_GET_NIC_NUM(); i++)
        if (LinkUp(i))
            *pu32Up = 1;
    return BP_OK;
}
