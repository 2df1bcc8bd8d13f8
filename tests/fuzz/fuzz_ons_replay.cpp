/*
 * What an ONVIF client sends the search and replay services: recording
 * tokens (channel lookup, replay address packing), search filter texts and
 * the duration texts of KeepAliveTime and WaitTime, and replay addresses
 * through the playback address parser and its play window. First byte:
 * the parser.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "src/ons/ons_internal.h"
#include "src/ons/ons_rtsp_vod.h"
#include "src/ons/ons_search_func.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
    const char *psz = str.c_str();
    switch (pu8Data[0] & 3) {
    case 0: {
        uint8_t u8Chl = 0;
        (void)ONS_SE_GetChlByRecToken(psz, &u8Chl);
        char szUri[128] = {};
        if (ONS_Replay_PackUri(psz, "192.0.2.1", 554, szUri) == 0 && strnlen(szUri, sizeof(szUri)) == sizeof(szUri))
            __builtin_trap(); /* an address always ends within its buffer */
        break;
    }
    case 1: {
        ONS_SE_FILTER_S stFilter{};
        (void)ONS_SE_ParseFilter(psz, true, &stFilter);
        (void)ONS_SE_ParseFilter(psz, false, &stFilter);
        break;
    }
    case 2: {
        ONS_VOD_URL_S stUrl{};
        uint8_t u8RightChl = 0;
        const bool bChl = ONS_VOD_UrlChannel(psz, &u8RightChl);
        if (ONS_VOD_ParseURL(psz, &stUrl) != 0)
            break;
        if (!bChl || u8RightChl != stUrl.u8ChlIndex)
            __builtin_trap(); /* the right is checked on the channel that is played */
        ONS_RTSP_INFO_S stInfo{};
        stInfo.u32RangeGiven = 1;
        stInfo.u32NptBegin = static_cast<uint32_t>(ulLen) * 977u;
        uint32_t u32Start = 0;
        uint32_t u32End = 0;
        bool bEnd = false;
        if (ONS_VOD_PlayWindow(stUrl, stInfo, &u32Start, &u32End, &bEnd) == 0 && (u32Start > u32End || !bEnd))
            __builtin_trap(); /* an npt window never starts after its end */
        break;
    }
    default: {
        uint32_t u32Sec = 0;
        if (ONS_SE_ParseKeepAliveTime(psz, &u32Sec) == 0 && (u32Sec == 0 || u32Sec > 600))
            __builtin_trap(); /* a session always lives 1..600 s */
        const uint32_t u32Wait = ONS_SE_GetWaitTime(psz);
        if (u32Wait == 0)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
