/*
 * ONVIF texts from any bytes: durations, dateTimes and zone texts, and the
 * Base64, PackBits and address texts a client sends.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "src/ons/ons_pub.h"
#include "src/ons/ons_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    /* First byte: bit 0 the base (0 or a recent time), bit 1 a zone text,
     * bit 2 the coders and address checks (bits 3-7 the output room). */
    const long lBase = (pu8Data[0] & 1) != 0 ? 1900000000L : 0L;
    const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
    long lResult = 0;
    if ((pu8Data[0] & 4) != 0) {
        /* Exactly the room asked for: a write past it is caught. */
        std::vector<uint8_t> vecOut(pu8Data[0] >> 3);
        std::vector<uint8_t> vecIn(pu8Data + 1, pu8Data + ulLen);
        (void)ONS_PUB_Base64_Decode(str.c_str(), vecOut.data(), vecOut.size());
        (void)ONS_PUB_PackBits_Decode(vecIn.data(), vecIn.size(), vecOut.data(), vecOut.size());
        (void)ONS_PUB_VerifyIP(str.c_str());
        const size_t ulSplit = str.find(' ');
        if (ulSplit != std::string::npos)
            (void)ONS_PUB_VerifyIPAndGateway(str.substr(0, ulSplit).c_str(), str.substr(ulSplit + 1).c_str(),
                                             "255.255.255.0");
    } else if ((pu8Data[0] & 2) != 0) {
        ONS_TZ_INFO_S stInfo{};
        (void)ONS_DEVICE_ParseTimeZone(str.c_str(), &stInfo);
    } else {
        (void)ONS_GetTerminationTime(str.c_str(), lBase, &lResult);
    }
    return 0;
}
