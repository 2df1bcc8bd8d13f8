/*
 * Playback sessions of the RTSP server (ons_rtsp_vod.h): the replay
 * address grammar and the play window.
 */
#include "src/ons/ons_rtsp_vod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/ons/ons.h"

namespace {

/* The decimal number right after a marker in the path: true when one is
 * there and fits. */
bool NumberAfter(const char *pszPath, const char *pszMarker, uint64_t u64Max, uint64_t *pu64Out)
{
    const char *p = strstr(pszPath, pszMarker);
    if (p == nullptr)
        return false;
    p += strlen(pszMarker);
    if (*p < '0' || *p > '9')
        return false;
    char *pszEnd = nullptr;
    const unsigned long long ullVal = strtoull(p, &pszEnd, 10);
    if (ullVal > u64Max)
        return false;
    *pu64Out = ullVal;
    return true;
}

/* The path of an address: from the first "/" after "scheme://host". */
const char *PathOf(const char *pszUrl)
{
    const char *p = strstr(pszUrl, "://");
    p = p == nullptr ? pszUrl : p + 3;
    const char *pszSlash = strchr(p, '/');
    return pszSlash == nullptr ? "" : pszSlash;
}

} // namespace

uint32_t ONS_VOD_ParseURL(const char *pszUrl, ONS_VOD_URL_S *pstOut)
{
    if (pszUrl == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    *pstOut = ONS_VOD_URL_S{};
    const char *pszPath = PathOf(pszUrl);
    pstOut->bSmart = strstr(pszPath, "smart") != nullptr;
    pstOut->bHasType = strstr(pszPath, "type") != nullptr;
    uint64_t u64 = 0;
    if (!NumberAfter(pszPath, "/c", 0xFF, &u64)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse channel, pcURL is: %s.", pszUrl);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get channel by Uri[%s].", pszUrl);
        return BP_E_GENERAL;
    }
    pstOut->u8ChlIndex = static_cast<uint8_t>(u64);
    pstOut->u32Begin = NumberAfter(pszPath, "/b", 0xFFFFFFFF, &u64) ? static_cast<uint32_t>(u64) : 0;
    pstOut->u32End = NumberAfter(pszPath, "/e", 0xFFFFFFFF, &u64) ? static_cast<uint32_t>(u64) : 0;
    if (pstOut->bHasType) {
        const char *pszType = strstr(pszPath, "/type");
        if (pszType == nullptr || !NumberAfter(pszType, "/type", UINT64_MAX, &pstOut->u64RecordType)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input replay url[%s].", pszUrl);
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get record type by Uri[%s].", pszUrl);
            return BP_E_PARAM;
        }
        /* The relation word follows the mask. */
        if (strstr(pszType, "and") != nullptr) {
            pstOut->u8Relation = 0;
        } else if (strstr(pszType, "or") != nullptr) {
            pstOut->u8Relation = 1;
        } else {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input type replay uri[%s].", pszUrl);
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get record relation type by Uri[%s].", pszUrl);
            return BP_E_PARAM;
        }
        pstOut->bHasRelation = true;
    }
    const char *pszReplay = strstr(pszPath, "replay");
    if (pszReplay == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vod type by Uri[%s].", pszUrl);
        return BP_E_GENERAL;
    }
    if (strstr(pszReplay, "video") != nullptr)
        pstOut->u8VODType = 1;
    else if (strstr(pszReplay, "audio") != nullptr)
        pstOut->u8VODType = 2;
    return 0;
}

uint32_t ONS_VOD_PlayWindow(const ONS_VOD_URL_S &stUrl, const ONS_RTSP_INFO_S &stInfo, uint32_t *pu32Start,
                            uint32_t *pu32End, bool *pbEnd)
{
    if (stInfo.u32RangeType == 0) {
        /* In 64 bits: a begin plus an offset past 2^32 is beyond any end. */
        const uint64_t u64Start = static_cast<uint64_t>(stUrl.u32Begin) + stInfo.u32NptBegin;
        if (u64Start > stUrl.u32End) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM,
                    "Invalid input playback begin time: %u, end time: %u, npt begin offset: %u.", stUrl.u32Begin,
                    stUrl.u32End, stInfo.u32NptBegin);
            return BP_E_PARAM;
        }
        uint64_t u64End = stUrl.u32End;
        if (stInfo.u32NptEnd != 0) {
            const uint64_t u64Asked = static_cast<uint64_t>(stUrl.u32Begin) + stInfo.u32NptEnd;
            u64End = u64Asked < u64End ? u64Asked : u64End;
        }
        *pu32Start = static_cast<uint32_t>(u64Start);
        *pu32End = static_cast<uint32_t>(u64End);
        *pbEnd = true;
        return 0;
    }
    if (stInfo.u32RangeType == 1) {
        *pu32Start = stInfo.u32ClockBegin == 0 ? 0xFFFFFFFFu : stInfo.u32ClockBegin;
        *pu32End = stInfo.u32ClockEnd;
        *pbEnd = stInfo.u32ClockEnd != 0;
        return 0;
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
    return 101;
}
