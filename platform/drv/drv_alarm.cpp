/*
 * Alarm inputs and output relays per board port.
 */
#include "platform/drv/drv_alarm.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_board_mt.h"
#include "platform/drv/drv_stor.h"

namespace {

// Simulates the alarm side of the board: set calls check a parameter block against the board's
// counts and record it, and the getters and the dump read it back. Contact types, relay states and
// armed pairs sit in one shared state behind a mutex, while the event sender and the record serial
// are atomics used without it. Raising a record needs a sender registered first; it then builds
// the report and hands it to the platform's event bus. Arming is only recorded here and does not
// gate a raise.
struct Port {
    bool bTypeSet = false;
    uint8_t u8Type = 0;
    bool bRelaySet = false;
    uint8_t u8Open = 0;
    uint32_t u32Switches = 0;
};

struct AlarmState {
    std::mutex mtx; /* guards the maps and the armed set */
    std::map<uint32_t, Port> mapIn;
    std::map<uint32_t, Port> mapOut;
    std::set<uint32_t> setArmed; /* (index << 8) | kind */
    std::atomic<uint32_t> hSender{0};
    std::atomic<uint32_t> u32Serial{0};
};

/* Whether a number of a kind (from 0) exists on the board. */
bool SourceExists(uint32_t u32Kind, uint32_t u32Idx)
{
    // The three detections are counted against the analog channels, alarm inputs against their own
    // count. Refusing other kinds also keeps the table lookups by kind in DRV_AlarmRaise within
    // bounds.
    switch (u32Kind) {
    case DRV_ALARM_KIND_MOTION:
    case DRV_ALARM_KIND_VIDEO_LOSS:
    case DRV_ALARM_KIND_TAMPER:
        return u32Idx < DEV_GET_ACHANN_NUM();
    case DRV_ALARM_KIND_INPUT:
        return u32Idx < DEV_GET_ALARM_IN_NUM();
    default:
        return false;
    }
}

AlarmState &Alarm()
{
    // Created on first use and never deleted, so calls made while the process shuts down still
    // find a live mutex and maps.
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
    // Checked before the map is touched, because operator[] below creates an entry for whatever
    // index it is given.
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
    // The first command counts as a switch even if it sets closed; repeating the same state does
    // not. Open, open, closed on a fresh port gives 2.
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
        // Ports print from 1 although the maps count from 0. The temporary from to_string lives
        // until the snprintf call ends, so its c_str() stays valid.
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
    // The sender and the serial survive a reset, so later records go on from the last number.
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    Alarm().mapIn.clear();
    Alarm().mapOut.clear();
    Alarm().setArmed.clear();
}

uint32_t DRV_AlarmGuardSet(const uint8_t *pu8Block)
{
    DRV_ALARM_GUARD_S st{};
    memcpy(&st, pu8Block, sizeof(st));
    if (!SourceExists(st.u8Kind, st.u32ChlIdx) || st.u8Enable > 1)
        return BP_E_PARAM;
    // The kind fills the low byte and the index the bits above it: tamper (3) on index 2 gives
    // 0x203.
    const uint32_t u32Key = (st.u32ChlIdx << 8) | st.u8Kind;
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    if (st.u8Enable != 0)
        Alarm().setArmed.insert(u32Key);
    else
        Alarm().setArmed.erase(u32Key);
    return BP_OK;
}

bool DRV_AlarmGuardIsArmed(uint32_t u32ChlIdx, uint32_t u32Kind)
{
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    // The mask keeps a kind above 255 from spilling into the index bits of the key.
    return Alarm().setArmed.count((u32ChlIdx << 8) | (u32Kind & 0xFFu)) != 0;
}

std::vector<uint32_t> DRV_AlarmGuardList()
{
    std::lock_guard<std::mutex> lk(Alarm().mtx);
    // The set is ordered by key, so the copy comes out by index first, then by kind.
    return std::vector<uint32_t>(Alarm().setArmed.begin(), Alarm().setArmed.end());
}

void DRV_AlarmSetEventSender(uint32_t hMod)
{
    Alarm().hSender.store(hMod);
    /* The board's own maintenance commands live with the sender: they
     * raise what the board would. */
    if (hMod != 0)
        DRV_BoardMtReg(hMod);
}

uint32_t DRV_AlarmEventSender() { return Alarm().hSender.load(); }

// fetch_add returns the old value, so the first serial is 1 and concurrent callers get different
// numbers.
uint32_t DRV_AlarmNextSerial() { return Alarm().u32Serial.fetch_add(1) + 1; }

uint32_t DRV_AlarmRaise(uint32_t u32Kind, uint32_t u32Num, bool bOn)
{
    // Numbers start at 1 here, hence the zero test before the subtraction. The limit of 255 is
    // there because the resource code carries the number in one byte.
    if (u32Num == 0 || u32Num > 255 || !SourceExists(u32Kind, u32Num - 1))
        return BP_E_PARAM;
    const uint32_t hMod = Alarm().hSender.load();
    if (hMod == 0)
        return BP_E_UNEXPECTED;
    /* Resource codes as the core names the sources: a local channel
     * {16, 0, n, 0, 1, 0, 0, n}, a local alarm input {16, 0, 0, 0, 7, 0, 0, n}. */
    const auto u8Num = static_cast<uint8_t>(u32Num);
    DRV_ALARM_REPORT_S stRep{};
    // Taken after the checks, so a refused raise uses up no serial.
    stRep.u32Serial = DRV_AlarmNextSerial();
    const bool bInput = u32Kind == DRV_ALARM_KIND_INPUT;
    const uint8_t au8Code[8] = {16, 0, bInput ? uint8_t{0} : u8Num, 0, bInput ? uint8_t{7} : uint8_t{1}, 0, 0, u8Num};
    memcpy(stRep.au8ResCode, au8Code, sizeof(au8Code));
    /* Alarm types: motion 1, video loss 2, tamper 3, alarm input 4. */
    static const uint16_t s_au16Type[] = {0, 1, 2, 3, 4};
    static const uint32_t s_au32Minor[] = {0, DRV_ALARM_EV_MEDIA_MOTION, DRV_ALARM_EV_MEDIA_VIDEO_LOSS,
                                           DRV_ALARM_EV_MEDIA_TAMPER, DRV_ALARM_EV_PERP_INPUT};
    // An end is the start type plus 1000: tamper starts as 3 and ends as 1003.
    stRep.u16AlarmType = static_cast<uint16_t>(s_au16Type[u32Kind] + (bOn ? 0u : 1000u));
    BP_EVENT_S stEv = {.u32Major = bInput ? DRV_ALARM_EV_PERP_MAJOR : DRV_ALARM_EV_MEDIA_MAJOR,
                       .u32Minor = s_au32Minor[u32Kind],
                       .u32DataLen = sizeof(stRep),
                       .pData = &stRep};
    // Sent without holding the mutex, so a receiver that calls back into this file does not block
    // on it. The event points at the local record, which exists only until this function returns.
    return BP_SendEvent(hMod, &stEv);
}
