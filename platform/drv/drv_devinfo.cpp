/*
 * The board's self-description from the board profile. The manufacturer
 * block goes through the driver's traced call path (drv.cpp) so tests can
 * force it to fail.
 */
#include "platform/drv/drv_devinfo.h"

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"

namespace {

// Answers queries about the board's equipment from integer keys of the board profile, looked up on
// each call and not cached here. Counts fall back to the query's default when the value does not
// fit an unsigned 32-bit number, so -1 for "net_disks" gives 0.
uint32_t Count(const char *pszKey, int64_t s64Default)
{
    const int64_t s64 = SYS_BoardGetInt(pszKey, s64Default);
    return s64 >= 0 && s64 <= UINT32_MAX ? static_cast<uint32_t>(s64) : static_cast<uint32_t>(s64Default);
}

uint32_t Flag(const char *pszKey)
{
    // Only exactly 1 sets a flag; 2 or -1 reads as 0.
    return SYS_BoardGetInt(pszKey, 0) == 1 ? 1 : 0;
}

} // namespace

uint32_t DRV_GET_DEV_GetDevType() { return Count("dev_type", 0); }
uint32_t DEV_GET_HDISK_SLOT_NUM() { return DEV_GET_DISK_NUM(); }
uint32_t DEV_GET_COM_232_NUM() { return Count("rs232_ports", 0); }
uint32_t DEV_GET_COM_422_NUM() { return Count("rs422_ports", 0); }
uint32_t DEV_GET_COM_485_NUM() { return Count("rs485_ports", DEV_GET_SERIAL_NUM()); }
uint32_t DEV_GET_COM_485_PORT_ID()
{
    // Without RS-485 ports the answer is 255, whatever "rs485_port_id" holds.
    return DEV_GET_COM_485_NUM() == 0 ? 255 : Count("rs485_port_id", 1);
}
uint32_t DEV_GET_ALARM_DEF_NUM() { return Count("defence_zones", 0); }
uint32_t DEV_GET_NET_DISK_NUM() { return Count("net_disks", 0); }
uint32_t DRV_BOARD_GetSnapChnNum() { return Count("snap_channels", 0); }
uint32_t DRV_DevSupportVodStrmSnap() { return Flag("vod_snap"); }
uint32_t DRV_DevSupportRedundarncy() { return Flag("redundancy"); }
uint32_t DRV_DevSupportScreenshot() { return Flag("screenshot"); }

uint32_t DEV_GetRaidTypeSupport(uint32_t *pu32Types)
{
    // The value goes out through the pointer and the return is a status, so null is refused first.
    if (pu32Types == nullptr)
        return BP_E_PARAM;
    *pu32Types = Count("raid_types", 0);
    return BP_OK;
}
