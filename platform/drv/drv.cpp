/*
 * The simulated media-driver board. Each control function has a const table
 * of the commands it knows: code, smallest block, handler; what the table
 * does not know goes to the part that serves the rest of that function
 * (disks, recording streams, pictures, playback). The entry point checks
 * the block against the table, runs the handler on a copy of the block and
 * writes the copy back only on success, so a failure never leaves a
 * half-filled block. Every call is traced while the trace is on.
 *
 * There is no driver-wide lock: the board's own small state (LEDs, buzzer,
 * readiness, video loss, CPU load), the trace and the forced faults each
 * have a lock of their own, and every part (NICs, switch, disks, pictures,
 * playback, streams) keeps its state behind its own lock, so a call waits
 * only for calls that touch what it touches.
 */
#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_area.h"
#include "platform/drv/drv_osd.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stor_lock.h"
#include "platform/drv/drv_vod.h"
#include "platform/drv/drv_serial.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_snap_backup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_fw.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_nic.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/drv/drv_switch.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"

namespace {

// One instance serves the whole process. DrvRun hands it to the table handlers without taking mtx,
// so a handler that reads or writes a member has to lock it itself, as PerpLed and MediaReady do.
struct DrvState {
    std::mutex mtx; /* guards every member below */
    // Counts DRV_MEDIA_GET_READY polls since DRV_Init set it to 0; MediaReady compares it with the
    // board's drv_ready_polls.
    uint32_t u32ReadyPolls = 0;
    // The last state word set for each LED, kept exactly as the command gave it; DRV_LedGetState
    // reads it back.
    uint32_t au32Led[DRV_LED_MAX] = {};
    // bSounding here means started and not stopped. It is not cleared when a limited pattern runs
    // out; DRV_BuzzerGetState works that out on reading.
    DRV_BUZZER_STATE_S stBuzzer = {};
    // Monotonic time of the latest start, so a change of the wall clock cannot lengthen or shorten
    // a pattern.
    uint64_t u64BuzzerStartMs = 0;
    // Holds the channels marked as lost; a channel that is not in the set has video.
    std::set<uint32_t> setVideoLost;
    // Unlike the other members, this one keeps its value across DRV_Init.
    uint32_t u32CpuLoad = 0; /* answered by 5936; tests set it */
};

DrvState &DrvGet()
{
    // A function-local static is built on the first call, and the language makes that first call
    // thread-safe, so no start-up order is needed.
    static DrvState s_stDrv;
    return s_stDrv;
}

/* The control functions, the index of the entry table (g_astDoors). */
enum DrvDoor : uint32_t {
    // The order here has to match the rows of g_astDoors. A new door needs its row at the same
    // place, or the static_assert below the table stops the build.
    DRV_DOOR_INIT,
    DRV_DOOR_SYS,
    DRV_DOOR_MANU,
    DRV_DOOR_PERP,
    DRV_DOOR_DISK,
    DRV_DOOR_SR,
    DRV_DOOR_VOD,
    DRV_DOOR_SNAP,
    DRV_DOOR_SD,
    DRV_DOOR_MEDIA_IF,
    DRV_DOOR_MEDIA_PROC,
    DRV_DOOR_SYS_MONT,
    // Sizes g_astDoors, and in DRV_FaultSet it is the index that means no door has the given name.
    DRV_DOOR_COUNT
};

// Shared by DrvCall and DRV_Init, which add records, and by the DRV_Trace functions, which read,
// clear and switch it.
struct DrvTrace {
    // Atomic so that DrvCall can test it without the lock and skip copying the block while the
    // trace is off. The trace starts switched on.
    std::atomic<bool> bOn{true};
    std::mutex mtx; /* guards the members below */
    std::deque<DRV_TRACE_REC_S> dqTrace;
    // Has to equal the sum of vecIn and vecOut sizes over dqTrace. Each push, pop or clear adjusts
    // it under the same lock; if it drifted, TraceAdd would drop too many records or too few.
    size_t ulTraceBytes = 0; /* blocks held by dqTrace, in and out */
};

DrvTrace &TraceGet()
{
    static DrvTrace s_stTrace;
    return s_stTrace;
}

// Forced results live apart from DrvState, so DRV_Init leaves them in place. They stay until
// DRV_FaultSet removes them with BP_OK or DRV_FaultClearAll runs.
struct DrvFaults {
    // Lets a call skip the mutex and the map search in the usual case of no forced fault. It has
    // to be stored again, under mtx, after each change of mapFaults.
    std::atomic<size_t> ulCount{0}; /* mapFaults.size(), read without the lock */
    std::mutex mtx;                 /* guards mapFaults */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mapFaults; /* (door, command) -> result */
};

DrvFaults &FaultsGet()
{
    static DrvFaults s_stFaults;
    return s_stFaults;
}

/* The result a test forced on a door's command, if any. */
bool FaultFind(uint32_t u32Door, uint32_t u32Cmd, uint32_t *pu32Result)
{
    // *pu32Result is written only when a fault is found. DRV_Init depends on this: it passes in
    // the board's own result and expects it back unchanged when nothing is forced.
    DrvFaults &st = FaultsGet();
    // Relaxed order is enough because the map itself is read only under the lock. A call racing
    // with DRV_FaultSet on another thread may still run without the new fault.
    if (st.ulCount.load(std::memory_order_relaxed) == 0)
        return false;
    std::lock_guard<std::mutex> lk(st.mtx);
    // The key is the pair of door and command, so the same command number on another door is not
    // affected.
    auto it = st.mapFaults.find({u32Door, u32Cmd});
    if (it == st.mapFaults.end())
        return false;
    *pu32Result = it->second;
    return true;
}

using DrvHandler = uint32_t (*)(DrvState &st, std::span<uint8_t> block);

// One row of a command table. DrvRun takes the first row whose u32Cmd matches, so a second row
// with the same code in one table would not be reached.
struct DrvCmd {
    uint32_t u32Cmd;
    // DrvRun refuses a missing or shorter block with BP_E_PARAM before the handler runs. That
    // check lets handlers call BlockGet without testing the size, so the value must cover every
    // byte the handler touches. Longer blocks are passed on whole.
    uint32_t u32MinLen;
    DrvHandler pfnHandler;
};

/* Block <-> layout through memcpy: blocks come unaligned from callers. */
template <typename T>
T BlockGet(std::span<const uint8_t> block)
{
    // T has to be a plain, trivially copyable layout, and the block has to hold at least sizeof(T)
    // bytes; neither is checked here.
    T st;
    memcpy(&st, block.data(), sizeof(T));
    return st;
}

// Overwrites the first sizeof(T) bytes only, so anything the caller sent beyond the layout goes
// back as it came.
template <typename T>
void BlockPut(std::span<uint8_t> block, const T &st)
{
    memcpy(block.data(), &st, sizeof(T));
}

// Reads a board number as an unsigned count. A value outside the 32-bit range yields the default
// instead of being cut: -1 would otherwise turn into 4294967295 channels or ports.
uint32_t BoardCount(const char *pszKey, uint32_t u32Default)
{
    int64_t s64 = SYS_BoardGetInt(pszKey, u32Default);
    return s64 >= 0 && s64 <= UINT32_MAX ? static_cast<uint32_t>(s64) : u32Default;
}

/* Copies text into a fixed field, cut to size - 1 and NUL-padded. */
void CopyText(char *pszDst, size_t ulSize, const std::string &strSrc)
{
    // Clearing the whole field first keeps the caller's old bytes from showing behind a shorter
    // text.
    memset(pszDst, 0, ulSize);
    // In a 16-byte field a text of 20 characters is cut to 15 and byte 15 stays NUL. ulSize must
    // be at least 1, because ulSize - 1 would wrap at 0.
    memcpy(pszDst, strSrc.data(), std::min(strSrc.size(), ulSize - 1));
}

// Bytes are stored as they are read, so a text that fails halfway leaves au8Mac partly filled; use
// it only when the result is true.
bool ParseMac(const std::string &strText, uint8_t au8Mac[6])
{
    /* "00:11:22:33:44:55" or with '-' */
    if (strText.size() != 17)
        return false;
    // Byte i has its digits at 3i and 3i + 1 and its separator at 3i + 2. The last byte, i = 5,
    // sits at 15 and 16 and has no separator, which gives the 17 characters checked above.
    for (size_t i = 0; i < 6; i++) {
        char acHex[3] = {strText[i * 3], strText[i * 3 + 1], '\0'};
        // strtoul alone would accept a sign or a space, so both characters are tested first. The
        // cast is needed because isxdigit is undefined for negative char values.
        if (!isxdigit(static_cast<unsigned char>(acHex[0])) || !isxdigit(static_cast<unsigned char>(acHex[1])))
            return false;
        // Each separator is tested on its own, so a text that mixes ':' and '-' passes too.
        if (i < 5 && strText[i * 3 + 2] != ':' && strText[i * 3 + 2] != '-')
            return false;
        au8Mac[i] = static_cast<uint8_t>(strtoul(acHex, nullptr, 16));
    }
    return true;
}

/* Board key prefix of an interface: "nic0", "bond1"; empty when the index
 * is beyond the board's count. */
std::string EthPrefix(uint8_t u8Idx, uint32_t u32Kind)
{
    // A kind that is neither a NIC nor a bond gets the NIC count here, but the kind test below
    // refuses it whatever the index is.
    bool bBond = u32Kind == DRV_ETH_KIND_BOND;
    uint32_t u32Count = bBond ? DEV_GET_DEV_BOND_NUM() : DEV_GET_NIC_NUM();
    if (u32Kind > DRV_ETH_KIND_BOND || u8Idx >= u32Count)
        return std::string();
    return (bBond ? "bond" : "nic") + std::to_string(u8Idx);
}

/* An absent key leaves the field zero; a malformed one fails. */
bool BoardAddr(const std::string &strKey, int s32Family, uint8_t *pu8Out)
{
    // pu8Out needs 4 bytes for AF_INET and 16 for AF_INET6. The function does not clear it, so the
    // caller has to pass it zeroed for an absent key to read as zero.
    std::string strVal = SYS_BoardGetStr(strKey.c_str(), "");
    return strVal.empty() || inet_pton(s32Family, strVal.c_str(), pu8Out) == 1;
}

/* ---- DRV_SysCtl ---- */

uint32_t SysBasicInfo(DrvState &, std::span<uint8_t> block)
{
    // Starting from the caller's block means the fields not set here go back as they came; only
    // the serial number is replaced.
    auto st = BlockGet<DRV_SYS_BASIC_INFO_S>(block);
    CopyText(st.szSerialNo, sizeof(st.szSerialNo), SYS_BoardGetStr("serial_number", ""));
    BlockPut(block, st);
    return BP_OK;
}

// Looks up one manufacturing value: the caller puts a key name in szKey and gets the text in
// szValue. The key is searched on the board under the prefix "mfg.", so VENDOR_NAME is read from
// "mfg.VENDOR_NAME".
uint32_t SysMfgInfo(DrvState &, std::span<uint8_t> block)
{
    auto st = BlockGet<DRV_SYS_MFG_INFO_S>(block);
    // strnlen returns the full field size when there is no NUL, so the test below refuses an
    // unterminated key as well as an empty one, and strKey never takes in bytes from outside the
    // field.
    size_t ulKeyLen = strnlen(st.szKey, sizeof(st.szKey));
    if (ulKeyLen == 0 || ulKeyLen == sizeof(st.szKey))
        return BP_E_PARAM;
    std::string strKey(st.szKey, ulKeyLen);
    std::string strBoardKey = "mfg." + strKey;
    std::string strVal;
    // A key the board has wins. VENDOR_NAME alone has a fallback, first the board's "vendor" and
    // then "NVR"; other unknown keys give BP_E_NOTFOUND, and the block goes back unchanged.
    if (SYS_BoardHasKey(strBoardKey.c_str()))
        strVal = SYS_BoardGetStr(strBoardKey.c_str(), "");
    else if (strKey == "VENDOR_NAME")
        strVal = SYS_BoardGetStr("vendor", "NVR");
    else
        return BP_E_NOTFOUND;
    CopyText(st.szValue, sizeof(st.szValue), strVal);
    BlockPut(block, st);
    return BP_OK;
}

// The version rows use lambdas that drop the DrvState argument, because the firmware functions
// they call take only the block.
const DrvCmd g_astSysCmds[] = {
    {.u32Cmd = DRV_SYS_GET_BASIC_INFO, .u32MinLen = sizeof(DRV_SYS_BASIC_INFO_S), .pfnHandler = SysBasicInfo},
    {.u32Cmd = DRV_SYS_GET_MFG_INFO, .u32MinLen = sizeof(DRV_SYS_MFG_INFO_S), .pfnHandler = SysMfgInfo},
    {.u32Cmd = DRV_SYS_GET_VERSION_A, .u32MinLen = sizeof(DRV_SYS_TEXT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwVersionA(b); }},
    {.u32Cmd = DRV_SYS_GET_VERSION_B, .u32MinLen = sizeof(DRV_SYS_TEXT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwVersionB(b); }},
};

/* The manufacturer block: a call of its own, traced and faultable like the
 * control calls (command 0). */
uint32_t ManuInfo(DrvState &, std::span<uint8_t> block)
{
    // A text the board does not define is no error; its field goes back filled with NULs.
    auto st = BlockGet<DRV_DEV_MANU_INFO_S>(block);
    CopyText(st.szText1, sizeof(st.szText1), SYS_BoardGetStr("manu_text1", ""));
    CopyText(st.szText2, sizeof(st.szText2), SYS_BoardGetStr("manu_text2", ""));
    CopyText(st.szText3, sizeof(st.szText3), SYS_BoardGetStr("manu_text3", ""));
    BlockPut(block, st);
    return BP_OK;
}

// The single row uses command 0, the number DRV_GET_DEV_GetDevManuInfo passes to DrvCall. A forced
// fault for this call has to use 0 as well.
const DrvCmd g_astManuCmds[] = {{.u32Cmd = 0, .u32MinLen = sizeof(DRV_DEV_MANU_INFO_S), .pfnHandler = ManuInfo}};

/* ---- DRV_PerpCtl ---- */

uint32_t EthMac(DrvState &, std::span<uint8_t> block)
{
    // Answers the MAC of a NIC or bond from the first source that has one: the host through
    // DRV_NicHostMac, then the board key such as "nic0.mac", then all zeros.
    auto st = BlockGet<DRV_ETH_MAC_S>(block);
    std::string strPrefix = EthPrefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty())
        return BP_E_PARAM;
    uint8_t au8Mac[6] = {};
    std::string strMac = SYS_BoardGetStr((strPrefix + ".mac").c_str(), "");
    // The conditions run left to right, so the board text is parsed only when the host gave no
    // address. An absent key is a success with a zero MAC; only a malformed text fails.
    if (!DRV_NicHostMac(st.u8NicIdx, st.u32Kind, au8Mac) && !strMac.empty() && !ParseMac(strMac, au8Mac))
        return BP_E_GENERAL;
    memcpy(st.au8Mac, au8Mac, sizeof(au8Mac));
    BlockPut(block, st);
    return BP_OK;
}

uint16_t MaskBits(const uint8_t au8Mask[4])
{
    uint16_t u16Bits = 0;
    for (int i = 0; i < 4; i++)
        u16Bits += static_cast<uint16_t>(__builtin_popcount(au8Mask[i]));
    return u16Bits;
}

// Reads the board's address, gateway and mask or prefix of one interface, for IPv4 when u8Ipv6 is
// 0 and for IPv6 when it is 1. The block is filled only after every value has been read.
uint32_t EthIp(DrvState &, std::span<uint8_t> block)
{
    auto st = BlockGet<DRV_ETH_IP_S>(block);
    std::string strPrefix = EthPrefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty() || st.u8Ipv6 > 1)
        return BP_E_PARAM;
    // Zeroed locals make sure absent keys come back as zeros and not as what the caller had in the
    // block. IPv4 uses the first 4 of the 16 bytes and the other 12 stay zero.
    uint8_t au8Addr[16] = {};
    uint8_t au8Gw[16] = {};
    uint8_t au8Mask[4] = {};
    uint16_t u16Prefix = 0;
    if (st.u8Ipv6 == 0) {
        if (!BoardAddr(strPrefix + ".ip", AF_INET, au8Addr) || !BoardAddr(strPrefix + ".gw", AF_INET, au8Gw) ||
            !BoardAddr(strPrefix + ".mask", AF_INET, au8Mask))
            return BP_E_GENERAL;
        // IPv4 has no prefix key of its own: the prefix is derived from the mask, and an absent
        // mask gives 0.
        u16Prefix = MaskBits(au8Mask);
    } else {
        if (!BoardAddr(strPrefix + ".ip6", AF_INET6, au8Addr) || !BoardAddr(strPrefix + ".gw6", AF_INET6, au8Gw))
            return BP_E_GENERAL;
        // IPv6 works the other way round: the prefix comes from the board, 0 when absent, and a
        // number outside 0 to 128 fails. au8Mask stays all zero in this branch.
        int64_t s64Prefix = SYS_BoardGetInt((strPrefix + ".prefix6").c_str(), 0);
        if (s64Prefix < 0 || s64Prefix > 128)
            return BP_E_GENERAL;
        u16Prefix = static_cast<uint16_t>(s64Prefix);
    }
    memcpy(st.au8Addr, au8Addr, sizeof(au8Addr));
    memcpy(st.au8Gateway, au8Gw, sizeof(au8Gw));
    memcpy(st.au8Mask, au8Mask, sizeof(au8Mask));
    st.u16Prefix = u16Prefix;
    BlockPut(block, st);
    return BP_OK;
}

// Records the state word of one LED. The block itself is not changed, so the caller gets its own
// bytes back.
uint32_t PerpLed(DrvState &stDrv, std::span<uint8_t> block)
{
    auto st = BlockGet<DRV_LED_S>(block);
    // The id indexes au32Led directly, so DRV_LED_MAX - 1 is the highest one accepted.
    if (st.u32LedId >= DRV_LED_MAX)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(stDrv.mtx);
    stDrv.au32Led[st.u32LedId] = st.u32State;
    return BP_OK;
}

// Starts or stops the buzzer. No timer runs: a start stores the pattern and its start time, and
// DRV_BuzzerGetState derives from them whether it still sounds.
uint32_t PerpBuzzer(DrvState &stDrv, std::span<uint8_t> block)
{
    auto st = BlockGet<DRV_BUZZER_S>(block);
    std::lock_guard<std::mutex> lk(stDrv.mtx);
    if (st.u32Op == DRV_BUZZER_OP_STOP) {
        // Stopping leaves the pattern and the number of starts in place, so both can still be read
        // afterwards.
        stDrv.stBuzzer.bSounding = false;
        return BP_OK;
    }
    if (st.u32Op != DRV_BUZZER_OP_START)
        return BP_E_PARAM;
    // A start with a count of 0 makes no sound, yet it replaces the stored pattern and counts in
    // u32Starts.
    stDrv.stBuzzer.bSounding = st.u32Count != 0;
    stDrv.stBuzzer.u32Count = st.u32Count;
    stDrv.stBuzzer.u32OnMs = st.u32OnMs;
    stDrv.stBuzzer.u32OffMs = st.u32OffMs;
    stDrv.stBuzzer.u32Starts++;
    // Taken anew at each start, so starting a buzzer that already sounds runs the new pattern from
    // its beginning.
    stDrv.u64BuzzerStartMs = SYS_ClockMonoMs();
    return BP_OK;
}

// The serial and alarm handlers pass on only a pointer, without the block's length. On this path
// u32MinLen is therefore the one check that their block is large enough.
const DrvCmd g_astPerpCmds[] = {
    {.u32Cmd = DRV_ETH_GET_MAC_ADDRESS, .u32MinLen = sizeof(DRV_ETH_MAC_S), .pfnHandler = EthMac},
    {.u32Cmd = DRV_ETH_GET_IP_ADDRESS, .u32MinLen = sizeof(DRV_ETH_IP_S), .pfnHandler = EthIp},
    {.u32Cmd = DRV_ETH_GET_MODE_PARAM, .u32MinLen = sizeof(DRV_ETH_MODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicGetMode(b); }},
    {.u32Cmd = DRV_ETH_SET_MODE_PARAM, .u32MinLen = sizeof(DRV_ETH_MODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicSetMode(b); }},
    {.u32Cmd = DRV_ETH_GET_MTU, .u32MinLen = sizeof(DRV_ETH_MODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicGetMtu(b); }},
    {.u32Cmd = DRV_ETH_GET_LINK_STATUS, .u32MinLen = sizeof(DRV_ETH_LINK_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicGetLink(b); }},
    {.u32Cmd = DRV_ETH_SET_IPV6, .u32MinLen = sizeof(DRV_ETH_IP_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicSetIpv6(b); }},
    {.u32Cmd = DRV_ETH_RESET_IPV6, .u32MinLen = sizeof(DRV_ETH_IP_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_NicResetIpv6(b); }},
    {.u32Cmd = DRV_4G_SET_CARD, .u32MinLen = sizeof(DRV_4G_CARD_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_4gSetCard(b); }},
    {.u32Cmd = DRV_4G_GET_ADDR, .u32MinLen = 60,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_4gGetAddr(b); }},
    {.u32Cmd = DRV_PERP_SERIAL_OPEN, .u32MinLen = sizeof(DRV_SERIAL_PARAM_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SerialOpen(b.data()); }},
    {.u32Cmd = DRV_PERP_SERIAL_SET, .u32MinLen = sizeof(DRV_SERIAL_PARAM_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SerialSet(b.data()); }},
    {.u32Cmd = DRV_PERP_SERIAL_CLOSE, .u32MinLen = sizeof(DRV_SERIAL_PARAM_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SerialClose(b.data()); }},
    {.u32Cmd = DRV_PERP_SET_LED, .u32MinLen = sizeof(DRV_LED_S), .pfnHandler = PerpLed},
    {.u32Cmd = DRV_PERP_SET_BUZZER, .u32MinLen = sizeof(DRV_BUZZER_S), .pfnHandler = PerpBuzzer},
    {.u32Cmd = DRV_PERP_SET_PANEL_LOCK, .u32MinLen = sizeof(DRV_PANEL_LOCK_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwPanelLock(b); }},
    {.u32Cmd = DRV_ALARM_SET_IN_TYPE, .u32MinLen = sizeof(DRV_ALARM_TYPE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AlarmSetType(DRV_ALARM_SET_IN_TYPE, b.data()); }},
    {.u32Cmd = DRV_ALARM_SET_OUT_TYPE, .u32MinLen = sizeof(DRV_ALARM_TYPE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AlarmSetType(DRV_ALARM_SET_OUT_TYPE, b.data()); }},
    {.u32Cmd = DRV_ALARM_SET_OUT_STATUS, .u32MinLen = sizeof(DRV_ALARM_OUT_STATUS_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AlarmSetOutStatus(b.data()); }},
    {.u32Cmd = DRV_SWITCH_SET_LONG_DISTANCE, .u32MinLen = sizeof(DRV_POE_LONG_DISTANCE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchLongDistance(b); }},
    {.u32Cmd = DRV_SWITCH_START, .u32MinLen = sizeof(DRV_SWITCH_START_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchStart(b); }},
    {.u32Cmd = DRV_SWITCH_PORT_UPDOWN, .u32MinLen = sizeof(DRV_SWITCH_PORT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchPortUpDown(b); }},
    {.u32Cmd = DRV_SWITCH_SET_ONLINE_MAC, .u32MinLen = sizeof(DRV_SWITCH_ONLINE_MAC_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchOnlineMac(b); }},
    {.u32Cmd = DRV_SWITCH_GET_POE_PORT, .u32MinLen = sizeof(DRV_POE_PORT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchPoePort(b); }},
    {.u32Cmd = DRV_SWITCH_GET_NET_POWER, .u32MinLen = sizeof(DRV_NET_POWER_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_SwitchNetPower(b); }},
};

/* ---- DRV_DiskCtl ---- */

const DrvCmd g_astDiskCmds[] = {
    {.u32Cmd = DRV_DISK_FW_OPEN, .u32MinLen = sizeof(DRV_FW_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwOpen(b); }},
    {.u32Cmd = DRV_DISK_FW_READ, .u32MinLen = sizeof(DRV_FW_READ_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwRead(b); }},
    {.u32Cmd = DRV_DISK_FW_WRITE, .u32MinLen = sizeof(DRV_FW_WRITE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwWrite(b); }},
    {.u32Cmd = DRV_DISK_FW_CLOSE, .u32MinLen = sizeof(DRV_FW_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_FwClose(b); }},
};

/* ---- DRV_MediaIf ---- */

uint32_t MediaReady(DrvState &stDrv, std::span<uint8_t> block)
{
    /* The board reports "not ready" to the first drv_ready_polls polls
     * after DRV_Init, as a real board does while it boots. */
    uint32_t u32NotReady = BoardCount("drv_ready_polls", 0);
    // A poll has no input, so the answer is built from zeros and not from the caller's block.
    DRV_MEDIA_READY_S st = {};
    // One lock spans the comparison and the increment, so two polls at the same time cannot be
    // counted as one.
    std::lock_guard<std::mutex> lk(stDrv.mtx);
    // Compared before counting: with drv_ready_polls at 2, the polls that find 0 and 1 answer 0,
    // and the third, which finds 2, answers 1. With the default of 0 the first poll is already
    // ready.
    st.u32Ready = stDrv.u32ReadyPolls >= u32NotReady ? 1 : 0;
    // The counter stops at its maximum, because wrapping to 0 would make a ready board report not
    // ready again.
    if (stDrv.u32ReadyPolls < UINT32_MAX)
        stDrv.u32ReadyPolls++;
    BlockPut(block, st);
    return BP_OK;
}

const DrvCmd g_astMediaIfCmds[] = {
    {.u32Cmd = DRV_MEDIA_GET_READY, .u32MinLen = sizeof(DRV_MEDIA_READY_S), .pfnHandler = MediaReady},
    {.u32Cmd = DRV_VCAP_SET_PARAM,
     .u32MinLen = sizeof(DRV_VCAP_PARAM_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) {
         // Gets the caller's real length, which may be larger than the minimum in the table.
         return DRV_VcapSetParam(block.data(), static_cast<uint32_t>(block.size()));
     }},
    {.u32Cmd = DRV_AUDIO_OUT_GAIN, .u32MinLen = 12,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvAudioOutCmd(DRV_AUDIO_OUT_GAIN, b); }},
    {.u32Cmd = DRV_AUDIO_OUT_ENABLE, .u32MinLen = 8,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvAudioOutCmd(DRV_AUDIO_OUT_ENABLE, b); }},
    {.u32Cmd = DRV_AUDIO_OUT_BIND, .u32MinLen = 12,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvAudioOutCmd(DRV_AUDIO_OUT_BIND, b); }},
    {.u32Cmd = DRV_AUDIO_IN_GAIN, .u32MinLen = 16,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvAudioOutCmd(DRV_AUDIO_IN_GAIN, b); }},
};

/* ---- DRV_MediaProc ---- */

uint32_t MediaVideoLoss(DrvState &st, std::span<uint8_t> block)
{
    // Tells whether a channel was marked as lost through DRV_VideoLossSet. The caller's channel
    // index stays in the answer.
    auto stQry = BlockGet<DRV_VIDEO_LOSS_S>(block);
    // Only analog channels are accepted. With the default of 0 analog channels every index is
    // refused, so a board has to define analog_channels for this query to work.
    if (stQry.u32ChlIdx >= DEV_GET_ACHANN_NUM())
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(st.mtx);
    stQry.u32Lost = st.setVideoLost.count(stQry.u32ChlIdx) != 0 ? 1 : 0;
    BlockPut(block, stQry);
    return BP_OK;
}

const DrvCmd g_astMediaProcCmds[] = {
    /* Encoder parameters of a local channel (24 bytes): the simulated
     * encoder takes them; the trace keeps what was set. */
    {.u32Cmd = 4608, .u32MinLen = 24, .pfnHandler = [](DrvState &, std::span<uint8_t>) { return uint32_t{BP_OK}; }},
    {.u32Cmd = DRV_MEDIA_BIND_DEC, .u32MinLen = 8,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvSdBindDecoder(b, true); }},
    {.u32Cmd = DRV_MEDIA_UNBIND_DEC, .u32MinLen = 8,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvSdBindDecoder(b, false); }},
    {.u32Cmd = DRV_MEDIA_DESCRIBE, .u32MinLen = sizeof(DRV_MEDIA_DESCRIBE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DrvSdDescribe(b); }},
    {.u32Cmd = DRV_MEDIA_GET_VIDEO_LOSS, .u32MinLen = sizeof(DRV_VIDEO_LOSS_S), .pfnHandler = MediaVideoLoss},
    {.u32Cmd = DRV_MEDIA_ALARM_GUARD, .u32MinLen = sizeof(DRV_ALARM_GUARD_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AlarmGuardSet(b.data()); }},
    {.u32Cmd = DRV_AREA_SET_MOTION, .u32MinLen = sizeof(DRV_DETECT_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AreaSetDetect(DRV_AREA_SET_MOTION, b.data()); }},
    {.u32Cmd = DRV_AREA_SET_TAMPER, .u32MinLen = sizeof(DRV_DETECT_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AreaSetDetect(DRV_AREA_SET_TAMPER, b.data()); }},
    {.u32Cmd = DRV_AREA_SET_MASK, .u32MinLen = sizeof(DRV_MASK_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_AreaSetMask(DRV_AREA_SET_MASK, b.data()); }},
    /* 0x1216 removes a privacy mask (kind 4) or hides an OSD region (0-2). */
    {.u32Cmd = DRV_AREA_DEL_MASK, .u32MinLen = sizeof(DRV_MASK_AREA_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) {
         // Byte 4 of the block picks the part that serves the command. DRV_OsdSet gets any kind
         // other than the privacy one, not just 0 to 2, and under the code DRV_MEDIA_HIDE_OSD.
         return b[4] == DRV_MASK_KIND_PRIVACY ? DRV_AreaSetMask(DRV_AREA_DEL_MASK, b.data())
                                              : DRV_OsdSet(DRV_MEDIA_HIDE_OSD, b.data(), static_cast<uint32_t>(b.size()));
     }},
    {.u32Cmd = DRV_MEDIA_SET_TIME_OSD, .u32MinLen = DRV_OSD_HEAD_LEN,
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) {
         // The table asks only for the head, so the real length has to go along for DRV_OsdSet to
         // know how many bytes follow it.
         return DRV_OsdSet(DRV_MEDIA_SET_TIME_OSD, b.data(), static_cast<uint32_t>(b.size()));
     }},
    {.u32Cmd = DRV_MEDIA_SET_TEXT_OSD, .u32MinLen = sizeof(DRV_OSD_REGION_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) {
         return DRV_OsdSet(DRV_MEDIA_SET_TEXT_OSD, b.data(), static_cast<uint32_t>(b.size()));
     }},
};

/* ---- DRV_SDCtl (camera streams live in drv_stream.cpp) ---- */

const DrvCmd g_astSdCmds[] = {
    {.u32Cmd = DRV_SD_RTSP_CONNECT_IPC,
     .u32MinLen = sizeof(DRV_SD_RTSP_CONN_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdConnect(block); }},
    {.u32Cmd = DRV_SD_RTSP_DISCONNECT_IPC,
     .u32MinLen = sizeof(DRV_SD_RTSP_CONN_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdDisconnect(block); }},
    {.u32Cmd = DRV_SD_RTSP_INTER_LEAVE_SET,
     .u32MinLen = sizeof(DRV_SD_RTSP_INTERLEAVE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdInterleave(block); }},
    {.u32Cmd = DRV_SD_RTSP_TALK_OUT_SET,
     .u32MinLen = sizeof(DRV_SD_RTSP_INTERLEAVE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdTalkOut(block); }},
    {.u32Cmd = DRV_SD_RTSP_SERVER_CREATE, .u32MinLen = sizeof(DRV_SD_RTSP_SERVER_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdServerCreate(block); }},
    {.u32Cmd = DRV_SD_RTSP_SERVER_ACCEPT, .u32MinLen = sizeof(DRV_SD_RTSP_ACCEPT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdServerAccept(block); }},
    {.u32Cmd = DRV_SD_RTSP_SERVER_DESTROY, .u32MinLen = sizeof(DRV_SD_RTSP_SERVER_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdServerDestroy(block); }},
    {.u32Cmd = DRV_SD_SETUP_NODE, .u32MinLen = sizeof(DRV_SD_NODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeSetup(block); }},
    {.u32Cmd = DRV_SD_START_NODE, .u32MinLen = sizeof(DRV_SD_NODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeStart(block); }},
    {.u32Cmd = DRV_SD_RELEASE_NODE, .u32MinLen = sizeof(DRV_SD_NODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeRelease(block); }},
    {.u32Cmd = DRV_SD_SET_MEDIA_INFO, .u32MinLen = sizeof(DRV_SD_MEDIA_INFO_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeSetMediaInfo(block); }},
    {.u32Cmd = DRV_SD_RESET_PAYLOAD, .u32MinLen = sizeof(DRV_SD_NODE_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeResetPayload(block); }},
    {.u32Cmd = DRV_SD_HANDOVER_SOCK, .u32MinLen = sizeof(DRV_SD_HANDOVER_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> block) { return DrvSdNodeHandover(block); }},
};

/* ---- DRV_VodCtl, DRV_SysMont ---- */

const DrvCmd g_astVodCmds[] = {
    {.u32Cmd = DRV_VOD_GET_BW_STAT, .u32MinLen = sizeof(DRV_VOD_BW_STAT_S),
     .pfnHandler = [](DrvState &, std::span<uint8_t> b) { return DRV_VodBwStat(b); }},
};

/* 5936: {0, load in percent} in two words. */
const DrvCmd g_astSysMontCmds[] = {
    {.u32Cmd = DRV_SYS_MONITOR_CPU, .u32MinLen = 8,
     .pfnHandler = [](DrvState &st, std::span<uint8_t> b) {
         // DrvRun does not hold the lock, so it is taken here against a DRV_SysMontSetCpuLoad on
         // another thread.
         std::lock_guard<std::mutex> lk(st.mtx);
         // Writes the second word only; the first goes back as the caller sent it. memcpy is used
         // because the block is plain bytes.
         memcpy(b.data() + 4, &st.u32CpuLoad, 4);
         return static_cast<uint32_t>(BP_OK);
     }},
};

/* ---- The parts behind the tables ---- */

/* Disks, then locks of recorded files and record tags. */
uint32_t DiskRest(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len)
{
    // bKnown tells two kinds of BP_E_NOTSUPP apart. From a command the disk side knows it is the
    // final answer; only a command it does not know goes on to DRV_StorLockCtl.
    bool bKnown = false;
    uint32_t u32Ret = DRV_StorCtl(false, u32Cmd, pu8Block, u32Len, &bKnown);
    if (u32Ret == BP_E_NOTSUPP && !bKnown)
        u32Ret = DRV_StorLockCtl(u32Cmd, pu8Block, u32Len, &bKnown);
    return u32Ret;
}

// Serves all recording commands through the same DRV_StorCtl as the disks; the first argument,
// true here and false in DiskRest, tells it which function was called. No other part follows, so
// bKnown is not looked at.
uint32_t SrRest(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len)
{
    bool bKnown = false;
    return DRV_StorCtl(true, u32Cmd, pu8Block, u32Len, &bKnown);
}

/* Pictures: the picture store's own table. The disk side keeps each
 * channel's last picture-storage block (6154) for its checks, so it sees
 * every command, served or not. Then picture backups and previews, and a
 * stored picture's record. */
uint32_t SnapRest(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len)
{
    // The result is held back and not returned at once, since the disk side has to see the command
    // first.
    uint32_t u32Ret = DRV_SnapCtlSim(u32Cmd, pu8Block, u32Len);
    bool bPic = false;
    // Has to stay ahead of the early return below; behind it, the commands the picture store
    // serves would no longer reach the disk side.
    const uint32_t u32Pic = DRV_StorHealthCtl(true, u32Cmd, pu8Block, u32Len, &bPic);
    // The picture store's answer comes first, errors included. The disk side's result counts only
    // when the store does not serve the command and bPic says the disk side does.
    if (u32Ret != BP_E_NOTSUPP)
        return u32Ret;
    if (bPic)
        return u32Pic;
    // The backup part is asked last here and first in VodRest; its first argument is false for
    // pictures and true for playback.
    bool bKnown = false;
    return DRV_SnapBackupCommand(false, u32Cmd, pu8Block, u32Len, &bKnown);
}

/* Picture backups and previews (and hold or stop of a preview's handle),
 * then the playback engine's own table. */
uint32_t VodRest(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len)
{
    // Any answer but BP_E_NOTSUPP from the backup part is final, so a failure there is not tried
    // again as a playback command. Unlike DiskRest, this does not look at bKnown.
    bool bKnown = false;
    uint32_t u32Ret = DRV_SnapBackupCommand(true, u32Cmd, pu8Block, u32Len, &bKnown);
    if (u32Ret == BP_E_NOTSUPP)
        u32Ret = DRV_VodCommand(u32Cmd, pu8Block, u32Len, &bKnown);
    return u32Ret;
}

/* ---- Entry ---- */

struct DrvDoorDesc {
    uint32_t u32Door;             /* its place in g_astDoors */
    const char *pszFunc;          /* the name traces and faults use */
    std::span<const DrvCmd> cmds; /* commands served here */
    /* Serves what the table does not know; nullptr: nothing more. */
    uint32_t (*pfnRest)(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len);
};

// constexpr lets the static_assert read the table at build time. The DRV_Init row has neither
// commands nor a rest function: it only lends its name to traces and faults, as DRV_Init does not
// go through DrvCall.
constexpr DrvDoorDesc g_astDoors[DRV_DOOR_COUNT] = {
    {DRV_DOOR_INIT, "DRV_Init", {}, nullptr},
    {DRV_DOOR_SYS, "DRV_SysCtl", g_astSysCmds, nullptr},
    {DRV_DOOR_MANU, "DRV_GET_DEV_GetDevManuInfo", g_astManuCmds, nullptr},
    {DRV_DOOR_PERP, "DRV_PerpCtl", g_astPerpCmds, nullptr},
    {DRV_DOOR_DISK, "DRV_DiskCtl", g_astDiskCmds, DiskRest},
    {DRV_DOOR_SR, "DRV_SRCtl", {}, SrRest},
    {DRV_DOOR_VOD, "DRV_VodCtl", g_astVodCmds, VodRest},
    {DRV_DOOR_SNAP, "DRV_SnapCtl", {}, SnapRest},
    {DRV_DOOR_SD, "DRV_SDCtl", g_astSdCmds, nullptr},
    {DRV_DOOR_MEDIA_IF, "DRV_MediaIf", g_astMediaIfCmds, nullptr},
    {DRV_DOOR_MEDIA_PROC, "DRV_MediaProc", g_astMediaProcCmds, nullptr},
    {DRV_DOOR_SYS_MONT, "DRV_SysMont", g_astSysMontCmds, nullptr},
};
/* Each door sits at its own place: DrvCall indexes the table by door. */
static_assert([] {
    // Catches swapped rows and a forgotten one: a row left out leaves the last place zero-filled,
    // and its u32Door of 0 does not match that index.
    for (uint32_t i = 0; i < DRV_DOOR_COUNT; i++)
        if (g_astDoors[i].u32Door != i)
            return false;
    return true;
}());

/* The trace keeps the newest DRV_TRACE_MAX calls, and of those only as many
 * as hold kTraceBytesMax of blocks between them: some calls hand over tens
 * of kilobytes (record searches, pictures), and a count alone would let a
 * long-running recorder hold hundreds of megabytes of old copies. The
 * newest call is always kept. */
constexpr size_t kTraceBytesMax = 8u << 20;

// Adds one call to the trace and drops the oldest ones to make room. The blocks are taken by value
// so that DrvCall can move them in without another copy.
void TraceAdd(uint32_t u32Door, uint32_t u32Cmd, std::vector<uint8_t> vecIn, std::vector<uint8_t> vecOut,
              uint32_t u32Result)
{
    DrvTrace &st = TraceGet();
    // Measured before the vectors are moved into the record, because their sizes can no longer be
    // relied on after that.
    const size_t ulBytes = vecIn.size() + vecOut.size();
    std::lock_guard<std::mutex> lk(st.mtx);
    // The byte limit is 8 x 1048576 = 8388608. With 8380000 bytes held, a call of 10000 would make
    // 8390000, so the oldest records go until it fits. A call larger than the limit empties the
    // queue, the loop ends there, and the call is still stored.
    while (!st.dqTrace.empty() &&
           (st.dqTrace.size() >= DRV_TRACE_MAX || st.ulTraceBytes + ulBytes > kTraceBytesMax)) {
        // The bytes have to be subtracted before pop_front destroys the record they are read from.
        st.ulTraceBytes -= st.dqTrace.front().vecIn.size() + st.dqTrace.front().vecOut.size();
        st.dqTrace.pop_front();
    }
    st.dqTrace.push_back(DRV_TRACE_REC_S{.strFunc = g_astDoors[u32Door].pszFunc,
                                         .u32Cmd = u32Cmd,
                                         .vecIn = std::move(vecIn),
                                         .vecOut = std::move(vecOut),
                                         .u32Result = u32Result});
    st.ulTraceBytes += ulBytes;
}

/* Runs one command of a door on the copy of the block (empty with no
 * block: the handlers still see the caller's length). */
uint32_t DrvRun(const DrvDoorDesc &stDoor, uint32_t u32Cmd, std::span<uint8_t> work, bool bBlock, uint32_t u32Len)
{
    // Tries the door's own table first and the rest function second. A door with an empty table,
    // such as DRV_SRCtl, goes straight to the rest.
    for (const DrvCmd &stCmd : stDoor.cmds) {
        if (stCmd.u32Cmd != u32Cmd)
            continue;
        // Tested only for commands in the table. A rest function gets any length, and nullptr when
        // there is no block, and has to check them itself.
        if (!bBlock || u32Len < stCmd.u32MinLen)
            return BP_E_PARAM;
        // The handler gets the copy at its full length, not cut to u32MinLen.
        const uint32_t u32Ret = stCmd.pfnHandler(DrvGet(), work);
        /* a handler that does not serve the block leaves it to the rest */
        if (u32Ret != BP_E_NOTSUPP)
            return u32Ret;
        break;
    }
    // Doors without a rest function answer unknown commands here, and also the known ones whose
    // handler returned BP_E_NOTSUPP.
    if (stDoor.pfnRest == nullptr)
        return BP_E_NOTSUPP;
    // nullptr tells the rest function that the caller passed no block, while u32Len still carries
    // the length the caller gave.
    return stDoor.pfnRest(u32Cmd, bBlock ? work.data() : nullptr, u32Len);
}

/* Handlers work on a copy of the block, which goes back to the caller only
 * on success; the trace, when on, keeps the block as it came and as it
 * went back. */
uint32_t DrvCall(uint32_t u32Door, uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    // The path shared by the control functions: copy the block, look for a forced fault, run the
    // command, copy back on success, trace. u32Door indexes g_astDoors unchecked, so it has to be
    // one of the DrvDoor values below DRV_DOOR_COUNT.
    std::span<uint8_t> block;
    if (pParam != nullptr)
        block = std::span<uint8_t>(static_cast<uint8_t *>(pParam), u32ParamLen);
    std::vector<uint8_t> vecWork(block.begin(), block.end());
    uint32_t u32Ret = BP_E_NOTSUPP;
    // A forced fault replaces the run: the handler is not called and the command has no effect.
    // DRV_FaultSet does not store BP_OK, so a forced result never copies a block back.
    if (!FaultFind(u32Door, u32Cmd, &u32Ret))
        u32Ret = DrvRun(g_astDoors[u32Door], u32Cmd, vecWork, pParam != nullptr, u32ParamLen);
    const bool bTrace = TraceGet().bOn.load(std::memory_order_relaxed);
    std::vector<uint8_t> vecIn;
    // Can wait until after the run because handlers see only the copy and the caller's block is
    // still as it came. It has to stay ahead of the memcpy below, which overwrites that block.
    if (bTrace)
        vecIn.assign(block.begin(), block.end());
    // The test for an empty block keeps memcpy from being called with a null pointer. On failure
    // the trace gets vecIn as its outgoing block too, since that is what the caller still holds.
    if (u32Ret == BP_OK && !block.empty())
        memcpy(block.data(), vecWork.data(), block.size());
    else if (bTrace)
        vecWork = vecIn;
    // The copy is moved into the trace, so nothing after this line may use vecWork or vecIn.
    if (bTrace)
        TraceAdd(u32Door, u32Cmd, std::move(vecIn), std::move(vecWork), u32Ret);
    return u32Ret;
}

} // namespace

// Resets the simulated board and returns the result the board or a test asked for: drv_init_fail,
// 0 by default, unless a fault is forced on "DRV_Init" with command 0. The reset runs even when
// the result is a failure. Earlier trace records are kept.
uint32_t DRV_Init()
{
    uint32_t u32Ret = BoardCount("drv_init_fail", 0);
    (void)FaultFind(DRV_DOOR_INIT, 0, &u32Ret);
    {
        // The scope ends before the firmware and switch resets, so the board's lock is not held
        // while other parts take theirs.
        DrvState &st = DrvGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        st.u32ReadyPolls = 0;
        memset(st.au32Led, 0, sizeof(st.au32Led));
        st.stBuzzer = {};
        st.u64BuzzerStartMs = 0;
        st.setVideoLost.clear();
    }
    // These parts keep their state outside DrvState, so the clearing above does not reach them.
    DRV_FwReset();
    DRV_SwitchReset();
    // Adds its own record, with no blocks, because this call does not pass through DrvCall.
    if (TraceGet().bOn.load(std::memory_order_relaxed))
        TraceAdd(DRV_DOOR_INIT, 0, {}, {}, u32Ret);
    // Left out after a failed start, unlike the resets above, which run in both cases.
    if (u32Ret == 0)
        DRV_RemovableFromBoard();
    return u32Ret;
}

// As in the other control functions, u32ParamLen has to be the true size of the memory behind
// pParam, because that many bytes are copied in and, on success, back. Codes not in g_astSysCmds
// give BP_E_NOTSUPP.
uint32_t DRV_SysCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_SYS, u32Cmd, pParam, u32ParamLen);
}

// Takes no length: the block is always one whole structure. A null pstInfo fails with BP_E_PARAM,
// or with the forced result if a test set one.
uint32_t DRV_GET_DEV_GetDevManuInfo(DRV_DEV_MANU_INFO_S *pstInfo)
{
    return DrvCall(DRV_DOOR_MANU, 0, pstInfo, sizeof(DRV_DEV_MANU_INFO_S));
}

uint32_t DRV_PerpCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_PERP, u32Cmd, pParam, u32ParamLen);
}

// The firmware area commands come from the table; other codes go through DiskRest to the disks and
// then to the file locks and tags.
uint32_t DRV_DiskCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_DISK, u32Cmd, pParam, u32ParamLen);
}

// Has no table, so no minimum length is checked before DRV_StorCtl gets the command.
uint32_t DRV_SRCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_SR, u32Cmd, pParam, u32ParamLen);
}

// Only the bandwidth query is in the table; other codes go through VodRest, to picture backups
// first and then to playback.
uint32_t DRV_VodCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_VOD, u32Cmd, pParam, u32ParamLen);
}

// Has no table; SnapRest asks the picture store, the disk side and the backups, and settles whose
// answer counts.
uint32_t DRV_SnapCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_SNAP, u32Cmd, pParam, u32ParamLen);
}

uint32_t DRV_SDCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_SD, u32Cmd, pParam, u32ParamLen);
}

uint32_t DRV_MediaIf(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_MEDIA_IF, u32Cmd, pParam, u32ParamLen);
}

uint32_t DRV_MediaProc(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_MEDIA_PROC, u32Cmd, pParam, u32ParamLen);
}

uint32_t DRV_SysMont(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen)
{
    return DrvCall(DRV_DOOR_SYS_MONT, u32Cmd, pParam, u32ParamLen);
}

// Stored without a range check, so a value above 100 is answered as given.
void DRV_SysMontSetCpuLoad(uint32_t u32Percent)
{
    DrvState &st = DrvGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.u32CpuLoad = u32Percent;
}

/* Defaults: the default box of tools/mkroot.sh. */
uint32_t DEV_GET_ACHANN_NUM() { return BoardCount("analog_channels", 0); }
// The counts are asked from the board on each call and not cached here, so none of these functions
// needs an earlier set-up call.
uint32_t DEV_GET_DCHANN_NUM() { return BoardCount("digital_channels", 16); }
uint32_t DEV_GET_THIRD_DCHANN_NUM() { return BoardCount("third_digital_channels", 0); }
// Also the limit for NIC indexes in EthPrefix: with the default of 1, only index 0 is accepted.
uint32_t DEV_GET_NIC_NUM() { return BoardCount("nics", 1); }
uint32_t DEV_GET_TOLVA_CAP() { return BoardCount("tolva_cap", 3); }
uint32_t DEV_GET_ANR_CHAN_NUM() { return BoardCount("anr_channels", 4); }
// With the default of 0, EthPrefix refuses every bond index.
uint32_t DEV_GET_DEV_BOND_NUM() { return BoardCount("bonds", 0); }
uint32_t DEV_GET_SLOT_NUM() { return BoardCount("slots", 1); }
uint32_t DEV_GET_SWITCH_NUM() { return BoardCount("switch_ports", 0); }
uint32_t DEV_GET_SWITCH_TYPE() { return BoardCount("switch_type", 0); }
uint32_t DEV_GET_POE_NUM() { return BoardCount("poe_ports", 0); }
uint32_t DEV_GET_ALARM_IN_NUM() { return BoardCount("alarm_in", 4); }
uint32_t DEV_GET_ALARM_OUT_NUM() { return BoardCount("alarm_out", 2); }
uint32_t DEV_GET_SERIAL_NUM() { return BoardCount("serial_ports", 1); }
uint32_t DEV_GET_DISK_NUM() { return BoardCount("disks", 1); }

// Reads back what PerpLed stored.
uint32_t DRV_LedGetState(uint32_t u32LedId)
{
    DrvState &st = DrvGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // An id out of range answers 0, which cannot be told from an LED whose state is 0.
    return u32LedId < DRV_LED_MAX ? st.au32Led[u32LedId] : 0;
}

// Works out on reading whether a limited pattern has run out, so no thread has to switch the
// buzzer off.
DRV_BUZZER_STATE_S DRV_BuzzerGetState()
{
    DrvState &st = DrvGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // Only this copy is corrected below; the stored state keeps bSounding set until a stop, a
    // start with count 0 or DRV_Init.
    DRV_BUZZER_STATE_S stOut = st.stBuzzer;
    // A pattern started with DRV_BUZZER_FOREVER has no end time and sounds until it is stopped or
    // replaced.
    if (stOut.bSounding && stOut.u32Count != DRV_BUZZER_FOREVER) {
        // Three beeps of 200 ms on and 300 ms off last 3 x 500 = 1500 ms from the start. Widening
        // before the addition keeps the sum of two 32-bit times from wrapping.
        uint64_t u64Span = static_cast<uint64_t>(stOut.u32Count) * (uint64_t{stOut.u32OnMs} + stOut.u32OffMs);
        if (SYS_ClockMonoMs() >= st.u64BuzzerStartMs + u64Span)
            stOut.bSounding = false;
    }
    return stOut;
}

// Returns copies, oldest call first, so the caller can keep them while new calls push old records
// out. Calls that want to add a record wait while the copy is made.
std::vector<DRV_TRACE_REC_S> DRV_TraceGet()
{
    DrvTrace &st = TraceGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    return std::vector<DRV_TRACE_REC_S>(st.dqTrace.begin(), st.dqTrace.end());
}

// Empties the trace without switching it off; the byte count has to go to zero along with the
// records.
void DRV_TraceClear()
{
    DrvTrace &st = TraceGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.dqTrace.clear();
    st.ulTraceBytes = 0;
}

// Switching off also drops what was recorded, so a later switch-on starts with an empty trace.
// Switching on a trace that is already on keeps its records.
void DRV_TraceSet(bool bOn)
{
    DrvTrace &st = TraceGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.bOn = bOn;
    if (!bOn) {
        st.dqTrace.clear();
        st.ulTraceBytes = 0;
    }
}

// Forces the result of one command of a named function; BP_OK lifts it again. pszFunc is a name
// from g_astDoors, and functions without a command number, DRV_Init and
// DRV_GET_DEV_GetDevManuInfo, use command 0.
void DRV_FaultSet(const char *pszFunc, uint32_t u32Cmd, uint32_t u32Result)
{
    if (pszFunc == nullptr)
        return;
    uint32_t u32Door = 0;
    // Going through string_view compares the characters; two plain pointers would compare only
    // addresses.
    while (u32Door < DRV_DOOR_COUNT && std::string_view(g_astDoors[u32Door].pszFunc) != pszFunc)
        u32Door++;
    if (u32Door == DRV_DOOR_COUNT)
        return; /* no call of that name: nothing to fault */
    DrvFaults &st = FaultsGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (u32Result == BP_OK)
        st.mapFaults.erase({u32Door, u32Cmd});
    else
        st.mapFaults[{u32Door, u32Cmd}] = u32Result;
    // Taken from the map's size, so changing an existing fault or lifting one that was not set
    // leaves the count right.
    st.ulCount = st.mapFaults.size();
}

// Lifts the forced faults of all doors at once; setting the count to 0 sends later calls past the
// mutex again.
void DRV_FaultClearAll()
{
    DrvFaults &st = FaultsGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.mapFaults.clear();
    st.ulCount = 0;
}

// Marks or unmarks a channel for MediaVideoLoss. The index is not checked here, but the query
// refuses channels beyond the analog count. Repeating a call changes nothing, and DRV_Init clears
// all marks.
void DRV_VideoLossSet(uint32_t u32ChlIdx, bool bLost)
{
    DrvState &st = DrvGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (bLost)
        st.setVideoLost.insert(u32ChlIdx);
    else
        st.setVideoLost.erase(u32ChlIdx);
}
