/*
 * Detection areas and privacy masks per board input.
 */
#include "platform/drv/drv_area.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"

namespace {

// Remembers the last detection and mask blocks programmed for each input, in one process-wide map
// keyed by the input index from 0. The setters copy the raw block, check its channel and area
// index, and only then take the mutex and write, so a refused block leaves the map as it was. An
// input gets its entry with the first block accepted for it, of whichever kind. Readers copy or
// format the state under the same mutex.
struct AreaState {
    std::mutex mtx; /* guards map */
    std::map<uint32_t, DRV_AREA_CHL_S> map;
};

AreaState &Area()
{
    // Allocated on first use and never deleted, so the state stays usable even while other statics
    // are destroyed at exit.
    static AreaState *s_p = new AreaState;
    return *s_p;
}

/* The input index of a driver channel, or -1 when the board has none. */
int64_t InputOf(uint32_t u32Chl)
{
    // The low byte is the index, and the port and slot above it must be 0: channel 0x3 gives 3,
    // while 0x103 (port 1) gives -1.
    const uint32_t u32Idx = u32Chl & 0xFFu;
    if ((u32Chl >> 8) != 0 || u32Idx >= DEV_GET_ACHANN_NUM() || u32Idx >= DRV_AREA_MAX_CHL)
        return -1;
    return u32Idx;
}

} // namespace

uint32_t DRV_AreaSetDetect(uint32_t u32Cmd, const uint8_t *pu8Block)
{
    DRV_DETECT_AREA_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    const int64_t s64Idx = InputOf(st.u32Chl);
    const bool bMotion = u32Cmd == DRV_AREA_SET_MOTION;
    // Motion takes areas 0 to 3 but tamper only area 0, so index 1 passes for motion and is
    // refused for tamper.
    if (s64Idx < 0 || st.u8AreaIndex >= (bMotion ? DRV_AREA_NUM : 1u))
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Area().mtx);
    DRV_AREA_CHL_S &stChl = Area().map[static_cast<uint32_t>(s64Idx)];
    if (bMotion) {
        // The flag means programmed, not switched on: a block with u8Enable 0 is stored and listed
        // too.
        stChl.abMotionSet[st.u8AreaIndex] = true;
        stChl.astMotion[st.u8AreaIndex] = st;
    } else {
        stChl.bTamperSet = true;
        stChl.stTamper = st;
    }
    return BP_OK;
}

uint32_t DRV_AreaSetMask(uint32_t u32Cmd, const uint8_t *pu8Block)
{
    DRV_MASK_AREA_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    const int64_t s64Idx = InputOf(st.u32Chl);
    if (s64Idx < 0 || st.u8AreaIndex >= DRV_AREA_NUM || st.u8Kind != DRV_MASK_KIND_PRIVACY)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Area().mtx);
    DRV_AREA_CHL_S &stChl = Area().map[static_cast<uint32_t>(s64Idx)];
    // A removal clears the flag but still stores its own block, so astMask describes a mask in
    // force only while the flag is true.
    stChl.abMaskOn[st.u8AreaIndex] = u32Cmd == DRV_AREA_SET_MASK;
    stChl.astMask[st.u8AreaIndex] = st;
    return BP_OK;
}

bool DRV_AreaGet(uint32_t u32Chl, DRV_AREA_CHL_S *pstOut)
{
    std::lock_guard<std::mutex> lk(Area().mtx);
    // The lookup uses the bare input index, without the slot and port check of the setters.
    auto it = Area().map.find(u32Chl);
    if (it == Area().map.end() || pstOut == nullptr)
        return false;
    *pstOut = it->second;
    return true;
}

std::string DRV_AreaDump()
{
    std::string str = "\r\n chl  area          idx on  x1    y1    x2    y2    sens detect";
    auto Line = [&str](uint32_t u32Idx, const char *pszKind, const DRV_DETECT_AREA_S &st) {
        char acLine[128];
        // Inputs are printed from 1 although the map counts from 0; area indexes stay as
        // programmed, from 0.
        std::snprintf(acLine, sizeof(acLine), "\r\n %-4u %-13s %-3u %-3u %-5u %-5u %-5u %-5u %-4u %u", u32Idx + 1,
                      pszKind, st.u8AreaIndex, st.u8Enable, st.u16TopLeftX, st.u16TopLeftY, st.u16BottomRightX,
                      st.u16BottomRightY, st.u8Sensitivity, st.u32DetectOn);
        str += acLine;
    };
    std::lock_guard<std::mutex> lk(Area().mtx);
    for (const auto &[u32Idx, stChl] : Area().map) {
        for (uint32_t i = 0; i < DRV_AREA_NUM; i++)
            if (stChl.abMotionSet[i])
                Line(u32Idx, "motion", stChl.astMotion[i]);
        if (stChl.bTamperSet)
            Line(u32Idx, "tamper", stChl.stTamper);
        for (uint32_t i = 0; i < DRV_AREA_NUM; i++) {
            if (!stChl.abMaskOn[i])
                continue;
            const DRV_MASK_AREA_S &st = stChl.astMask[i];
            char acLine[128];
            // The "on" column is a fixed 1, since removed masks were skipped above, and a mask
            // block has no sensitivity or detect field to print.
            std::snprintf(acLine, sizeof(acLine), "\r\n %-4u %-13s %-3u %-3u %-5u %-5u %-5u %-5u", u32Idx + 1,
                          "privacy-mask", st.u8AreaIndex, 1u, st.u16TopLeftX, st.u16TopLeftY, st.u16BottomRightX,
                          st.u16BottomRightY);
            str += acLine;
        }
    }
    return str;
}

void DRV_AreaReset()
{
    std::lock_guard<std::mutex> lk(Area().mtx);
    Area().map.clear();
}
