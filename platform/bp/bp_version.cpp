/*
 * Version texts come from the board profile, as a real box has them burnt
 * into its image; uptime is the platform clock's monotonic time, so a
 * virtual clock drives it in tests.
 */
#include "platform/bp/bp_version.h"

#include <cstring>
#include <string>

#include "platform/bp/bp_types.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"

uint32_t BP_GetSwVersion(BP_SW_VERSION_S *pstVersion)
{
    if (pstVersion == nullptr)
        return BP_E_NULL;
    memset(pstVersion, 0, sizeof(*pstVersion));
    const std::string strVer = SYS_BoardGetStr("sw_version", "");
    const std::string strDate = SYS_BoardGetStr("build_date", "");
    strncpy(pstVersion->szVersion, strVer.c_str(), sizeof(pstVersion->szVersion) - 1);
    strncpy(pstVersion->szBuildDate, strDate.c_str(), sizeof(pstVersion->szBuildDate) - 1);
    return BP_OK;
}

uint32_t BP_Uptime(uint32_t *pu32Sec)
{
    if (pu32Sec == nullptr)
        return BP_E_NULL;
    *pu32Sec = static_cast<uint32_t>(SYS_ClockMonoMs() / 1000);
    return BP_OK;
}
