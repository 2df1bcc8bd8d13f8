/* OSD regions per board input (see drv_osd.h). */
#include "platform/drv/drv_osd.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"

namespace {

using Key = std::tuple<uint32_t, uint32_t, uint32_t>; /* input, kind, index */

struct OsdState {
    std::mutex mtx; /* guards map */
    // Ordered by input, then kind, then index, which is also the order of the lines in
    // DRV_OsdDump.
    std::map<Key, DRV_OSD_STATE_S> map;
};

OsdState &Osd()
{
    static OsdState *s_p = new OsdState;
    return *s_p;
}

} // namespace

uint32_t DRV_OsdSet(uint32_t u32Cmd, const uint8_t *pu8Block, uint32_t u32Len)
{
    DRV_OSD_REGION_S st{};
    // Time and hide blocks supply only the 32-byte head; the rest of st stays zero, so their text
    // is empty.
    memcpy(&st, pu8Block, u32Cmd == DRV_MEDIA_SET_TEXT_OSD ? sizeof(st) : DRV_OSD_HEAD_LEN);
    const uint32_t u32Input = st.u32Chl;
    // Only the text kind has several overlays, 0 to 5; time and name accept index 0 alone.
    if (u32Input >= DEV_GET_ACHANN_NUM() || st.u8Kind > DRV_OSD_KIND_TEXT ||
        st.u8Index >= (st.u8Kind == DRV_OSD_KIND_TEXT ? DRV_OSD_TEXT_NUM : 1u))
        return BP_E_PARAM;
    // The terminating 0 must lie within the 64 bytes, because the stored text is later printed as
    // a C string.
    if (u32Cmd == DRV_MEDIA_SET_TEXT_OSD &&
        (st.u8Kind == DRV_OSD_KIND_TIME || u32Len < sizeof(st) || st.u32TextSize != DRV_OSD_TEXT_LEN ||
         memchr(st.szText, '\0', sizeof(st.szText)) == nullptr))
        return BP_E_PARAM;
    if (u32Cmd == DRV_MEDIA_SET_TIME_OSD && st.u8Kind != DRV_OSD_KIND_TIME)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Osd().mtx);
    DRV_OSD_STATE_S &stState = Osd().map[Key{u32Input, st.u8Kind, st.u8Index}];
    stState.bShown = u32Cmd != DRV_MEDIA_HIDE_OSD;
    // Hiding keeps the last region, so the dump still lists its position and text with "on" 0.
    // Hiding a region never set creates an empty entry.
    if (stState.bShown)
        stState.stRegion = st;
    return BP_OK;
}

// For a hidden region *pstOut is still filled, with bShown false, although the result is false.
bool DRV_OsdGet(uint32_t u32Input, uint32_t u32Kind, uint32_t u32Index, DRV_OSD_STATE_S *pstOut)
{
    std::lock_guard<std::mutex> lk(Osd().mtx);
    auto it = Osd().map.find(Key{u32Input, u32Kind, u32Index});
    if (it == Osd().map.end() || pstOut == nullptr)
        return false;
    *pstOut = it->second;
    return it->second.bShown;
}

std::string DRV_OsdDump()
{
    static const char *const s_apszKind[] = {"osd-time", "osd-name", "osd-text"};
    std::string str = "\r\n chl  region        idx on  x     y     text";
    std::lock_guard<std::mutex> lk(Osd().mtx);
    for (const auto &[stKey, stState] : Osd().map) {
        // The kind can index s_apszKind directly because DRV_OsdSet refuses kinds above 2. Inputs
        // are printed from 1.
        const auto &[u32Input, u32Kind, u32Index] = stKey;
        char acLine[160];
        std::snprintf(acLine, sizeof(acLine), "\r\n %-4u %-13s %-3u %-3u %-5u %-5u %.63s", u32Input + 1,
                      s_apszKind[u32Kind], u32Index, stState.bShown ? 1u : 0u, stState.stRegion.u16X,
                      stState.stRegion.u16Y, stState.stRegion.szText);
        str += acLine;
    }
    return str;
}

void DRV_OsdReset()
{
    std::lock_guard<std::mutex> lk(Osd().mtx);
    Osd().map.clear();
}
