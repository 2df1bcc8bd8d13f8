/*
 * Alarm inputs and output relays per board port.
 */
#include "platform/drv/drv_alarm.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"

namespace {

struct Port {
    bool bTypeSet = false;
    uint8_t u8Type = 0;
    bool bRelaySet = false;
    uint8_t u8Open = 0;
    uint32_t u32Switches = 0;
};

struct AlarmState {
    std::mutex mtx; /* guards both maps */
    std::map<uint32_t, Port> mapIn;
    std::map<uint32_t, Port> mapOut;
};

AlarmState &Alarm()
{
    static AlarmState *s_p = new AlarmState;
    return *s_p;
}

} // namespace

uint32_t DRV_AlarmSetType(uint32_t u32Cmd, const uint8_t *pu8Block)
{
    DRV_ALARM_TYPE_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    const bool bIn = u32Cmd == DRV_ALARM_SET_IN_TYPE;
    const uint32_t u32Num = bIn ? DEV_GET_ALARM_IN_NUM() : DEV_GET_ALARM_OUT_NUM();
    if (st.u32Index >= u32Num || st.u32Index >= DRV_ALARM_MAX || st.u8Type > 1)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    Port &stPort = (bIn ? Alarm().mapIn : Alarm().mapOut)[st.u32Index];
    stPort.bTypeSet = true;
    stPort.u8Type = st.u8Type;
    return BP_OK;
}

uint32_t DRV_AlarmSetOutStatus(const uint8_t *pu8Block)
{
    DRV_ALARM_OUT_STATUS_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    if (st.u32Index >= DEV_GET_ALARM_OUT_NUM() || st.u32Index >= DRV_ALARM_MAX || st.u8Open > 1)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    Port &stPort = Alarm().mapOut[st.u32Index];
    if (!stPort.bRelaySet || stPort.u8Open != st.u8Open)
        stPort.u32Switches++;
    stPort.bRelaySet = true;
    stPort.u8Open = st.u8Open;
    return BP_OK;
}

uint32_t DRV_AlarmRelayGet(uint32_t u32Index)
{
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    auto it = Alarm().mapOut.find(u32Index);
    return it == Alarm().mapOut.end() ? 0 : it->second.u8Open;
}

uint32_t DRV_AlarmRelaySwitches(uint32_t u32Index)
{
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    auto it = Alarm().mapOut.find(u32Index);
    return it == Alarm().mapOut.end() ? 0 : it->second.u32Switches;
}

std::string DRV_AlarmDump()
{
    std::string str = "\r\n alarm port   type relay";
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    for (const auto &[u32Idx, st] : Alarm().mapIn) {
        char acLine[64];
        std::snprintf(acLine, sizeof(acLine), "\r\n in    %-6u %-4s -", u32Idx + 1,
                      st.bTypeSet ? std::to_string(st.u8Type).c_str() : "-");
        str += acLine;
    }
    for (const auto &[u32Idx, st] : Alarm().mapOut) {
        char acLine[64];
        std::snprintf(acLine, sizeof(acLine), "\r\n out   %-6u %-4s %s", u32Idx + 1,
                      st.bTypeSet ? std::to_string(st.u8Type).c_str() : "-", st.u8Open != 0 ? "open" : "closed");
        str += acLine;
    }
    return str;
}

void DRV_AlarmReset()
{
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    Alarm().mapIn.clear();
    Alarm().mapOut.clear();
}
