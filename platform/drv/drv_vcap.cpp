/*
 * Picture adjustment per capture input and the snapshot flag.
 */
#include "platform/drv/drv_vcap.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"

namespace {

// Holds the last accepted block of each input, keyed by its zero-based index; the functions below
// reach the map only with mtx held, and a missing key means never set.
struct VcapState {
    std::mutex mtx; /* guards mapParam */
    std::map<uint32_t, DRV_VCAP_PARAM_S> mapParam;
};

VcapState &Vcap()
{
    // Allocated on first use and never deleted, so calls made during static destruction at exit
    // still find a live mutex and map.
    static VcapState *s_p = new VcapState;
    return *s_p;
}

} // namespace

uint32_t DRV_VcapSetParam(const uint8_t *pu8Block, uint32_t u32Len)
{
    if (pu8Block == nullptr || u32Len < sizeof(DRV_VCAP_PARAM_S))
        return BP_E_PARAM;
    DRV_VCAP_PARAM_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    // The index counts from 0, so one equal to the channel count is refused: with 4 channels, 0 to
    // 3 pass.
    if (st.u32ChlIdx >= DEV_GET_ACHANN_NUM() || st.u32ChlIdx >= DRV_VCAP_MAX_CHL)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Vcap().mtx);
    Vcap().mapParam[st.u32ChlIdx] = st;
    return BP_OK;
}

bool DRV_VcapGetParam(uint32_t u32ChlIdx, DRV_VCAP_PARAM_S *pstOut)
{
    std::lock_guard<std::mutex> lk(Vcap().mtx);
    auto it = Vcap().mapParam.find(u32ChlIdx);
    if (it == Vcap().mapParam.end() || pstOut == nullptr)
        return false;
    *pstOut = it->second;
    return true;
}

uint32_t DRV_DevSupportSnap()
{
    // Only exactly 1 counts; a profile value of 2 gives 0.
    return SYS_BoardGetInt("support_snap", 0) == 1 ? 1 : 0;
}

std::string DRV_VcapDump()
{
    std::string str = "\r\n support_snap " + std::to_string(DRV_DevSupportSnap());
    str += "\r\n chl  bright contrast satur fourth";
    std::lock_guard<std::mutex> lk(Vcap().mtx);
    for (const auto &[u32Idx, st] : Vcap().mapParam) {
        char acLine[80];
        // Inputs print from 1, so index 0 shows as 1.
        std::snprintf(acLine, sizeof(acLine), "\r\n %-4u %-6u %-8u %-5u %-6u", u32Idx + 1, st.au8Picture[0],
                      st.au8Picture[1], st.au8Picture[2], st.au8Picture[3]);
        str += acLine;
    }
    return str;
}

void DRV_VcapReset()
{
    std::lock_guard<std::mutex> lk(Vcap().mtx);
    Vcap().mapParam.clear();
}
