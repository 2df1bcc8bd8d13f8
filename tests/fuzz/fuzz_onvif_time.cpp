/*
 * ONVIF time texts (durations, dateTimes and zone texts) from any bytes.
 */
#include <cstdint>
#include <string>

#include "src/ons/ons_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    /* First byte: bit 0 the base (0 or a recent time), bit 1 a zone text. */
    const long lBase = (pu8Data[0] & 1) != 0 ? 1900000000L : 0L;
    const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
    long lResult = 0;
    if ((pu8Data[0] & 2) != 0) {
        ONS_TZ_INFO_S stInfo{};
        (void)ONS_DEVICE_ParseTimeZone(str.c_str(), &stInfo);
    } else {
        (void)ONS_GetTerminationTime(str.c_str(), lBase, &lResult);
    }
    return 0;
}
