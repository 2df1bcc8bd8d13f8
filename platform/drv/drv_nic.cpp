/*
 * Network interfaces, 4G cards and playback bandwidth of the simulated
 * board (drv_nic.h).
 */
#include "platform/drv/drv_nic.h"
#include "platform/drv/drv_vod.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"

namespace {

// Values set at run time for one interface. Mode and link carry a flag because 0 is a valid
// setting for both; the MTU has none, and 0 there means nothing was set.
struct NicSet {
    bool bModeSet = false;
    uint8_t u8Mode = 0;
    uint32_t u32Mtu = 0;
    bool bLinkSet = false;
    uint8_t u8Link = 0;
};

struct NicState {
    std::mutex mtx; /* guards both maps */
    // Keyed by the text Prefix builds, such as "nic0" or "bond1", which is also the start of the
    // interface's board profile keys.
    std::map<std::string, NicSet> mapNic;
    // Last switch value per card index. A card without an entry was never switched, which
    // DRV_4gCardState reports as -1.
    std::map<uint8_t, int32_t> map4g;
};

// Created on first use and not deleted, so it stays usable for code that still runs while static
// objects are destroyed at exit.
NicState &State()
{
    static NicState *s_p = new NicState;
    return *s_p;
}

// Checks kind and index against the board's counts and builds the key for both the profile and
// mapNic; an empty string means no such interface. Index 1 gives "bond1" for the bond kind and
// "nic1" for the other.
std::string Prefix(uint8_t u8Idx, uint32_t u32Kind)
{
    bool bBond = u32Kind == DRV_ETH_KIND_BOND;
    uint32_t u32Count = bBond ? DEV_GET_DEV_BOND_NUM() : DEV_GET_NIC_NUM();
    if (u32Kind > DRV_ETH_KIND_BOND || u8Idx >= u32Count)
        return std::string();
    return (bBond ? "bond" : "nic") + std::to_string(u8Idx);
}

/* With nic_backend=host the NICs are the host's (namespace tests): MAC,
 * MTU and carrier come from the interface nic<N>.ifname ("ethN"). */
bool HostBackend(const std::string &strPrefix, std::string *pstrIf)
{
    // Bonds fail the "nic" comparison, so they keep their simulated values even with the host
    // backend.
    if (SYS_BoardGetStr("nic_backend", "") != "host" || strPrefix.compare(0, 3, "nic") != 0)
        return false;
    *pstrIf = SYS_BoardGetStr((strPrefix + ".ifname").c_str(), ("eth" + strPrefix.substr(3)).c_str());
    // The name and its terminating 0 must fit ifr_name. Otherwise the result is false and the
    // callers treat the NIC as a simulated one.
    return !pstrIf->empty() && pstrIf->size() < IFNAMSIZ;
}

/* One interface ioctl on a datagram socket: 0 or 112. */
uint32_t IfIoctl(const std::string &strIf, unsigned long ulReq, struct ifreq *pstReq)
{
    // The socket only gives the ioctl a descriptor to work on; nothing is sent through it.
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return BP_E_GENERAL;
    // Only the name is filled in here, so a value the caller put in the request beforehand, such
    // as ifr_mtu, reaches the ioctl intact.
    snprintf(pstReq->ifr_name, IFNAMSIZ, "%s", strIf.c_str());
    const int s32Ret = ioctl(s32Fd, ulReq, pstReq);
    close(s32Fd);
    return s32Ret == 0 ? BP_OK : BP_E_GENERAL;
}

// Reads a profile number and rejects one outside 0 to u32Max. The comparison is done in 64 bits
// before narrowing, so -1 is an error and not 4294967295. On failure *pu32Out is left alone.
uint32_t ProfileU32(const std::string &strKey, uint32_t u32Default, uint32_t u32Max, uint32_t *pu32Out)
{
    int64_t s64 = SYS_BoardGetInt(strKey.c_str(), u32Default);
    if (s64 < 0 || s64 > u32Max)
        return BP_E_GENERAL;
    *pu32Out = static_cast<uint32_t>(s64);
    return BP_OK;
}

} // namespace

// A mode set earlier wins over the profile. The answer is put into the block only on success.
uint32_t DRV_NicGetMode(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_MODE_S>(block);
    std::string strPrefix = Prefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty())
        return BP_E_PARAM;
    uint32_t u32Mode = 0;
    {
        std::lock_guard<std::mutex> lk(State().mtx);
        auto it = State().mapNic.find(strPrefix);
        // Finding the entry is not enough: DRV_NicSetLinkForTest may have created it with only the
        // link set, and then the profile's mode still applies.
        if (it != State().mapNic.end() && it->second.bModeSet) {
            st.u8Mode = it->second.u8Mode;
            DrvBlockPut(block, st);
            return BP_OK;
        }
    }
    // The limit of 255 makes the cast to one byte below lossless.
    if (ProfileU32(strPrefix + ".mode", 0, 255, &u32Mode) != BP_OK)
        return BP_E_GENERAL;
    st.u8Mode = static_cast<uint8_t>(u32Mode);
    DrvBlockPut(block, st);
    return BP_OK;
}

// Changes the host interface's MTU first where there is one, then remembers mode and MTU. If the
// host refuses, nothing is remembered and the earlier setting stands.
uint32_t DRV_NicSetMode(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_MODE_S>(block);
    std::string strPrefix = Prefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty() || st.u32Mtu > 65535)
        return BP_E_PARAM;
    std::string strIf;
    // 68 is the smallest MTU IPv4 allows. A smaller value, including 0 for a block that only means
    // to set the mode, does not reach the host interface.
    if (HostBackend(strPrefix, &strIf) && st.u32Mtu >= 68) {
        struct ifreq stReq {};
        stReq.ifr_mtu = static_cast<int>(st.u32Mtu);
        if (IfIoctl(strIf, SIOCSIFMTU, &stReq) != BP_OK)
            return BP_E_GENERAL;
    }
    std::lock_guard<std::mutex> lk(State().mtx);
    NicSet &stSet = State().mapNic[strPrefix];
    stSet.bModeSet = true;
    stSet.u8Mode = st.u8Mode;
    // Stored even when 0, which cancels an earlier MTU: after 9000 and then 0, DRV_NicGetMtu is
    // back at the profile's value.
    stSet.u32Mtu = st.u32Mtu;
    return BP_OK;
}

// Looks in three places in order: the host interface, the MTU set earlier, the profile. With a
// host interface a failed ioctl is an error; it does not fall through to the simulated values.
uint32_t DRV_NicGetMtu(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_MODE_S>(block);
    std::string strPrefix = Prefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty())
        return BP_E_PARAM;
    std::string strIf;
    struct ifreq stReq {};
    if (HostBackend(strPrefix, &strIf)) {
        if (IfIoctl(strIf, SIOCGIFMTU, &stReq) != BP_OK)
            return BP_E_GENERAL;
        st.u32Mtu = static_cast<uint32_t>(stReq.ifr_mtu);
        DrvBlockPut(block, st);
        return BP_OK;
    }
    {
        std::lock_guard<std::mutex> lk(State().mtx);
        auto it = State().mapNic.find(strPrefix);
        // An MTU of 0 came from a block that set only the mode, so the profile decides.
        if (it != State().mapNic.end() && it->second.bModeSet && it->second.u32Mtu != 0) {
            st.u32Mtu = it->second.u32Mtu;
            DrvBlockPut(block, st);
            return BP_OK;
        }
    }
    uint32_t u32Mtu = 0;
    if (ProfileU32(strPrefix + ".mtu", 1500, 65535, &u32Mtu) != BP_OK)
        return BP_E_GENERAL;
    st.u32Mtu = u32Mtu;
    DrvBlockPut(block, st);
    return BP_OK;
}

// Same order of sources as DRV_NicGetMtu. The block is DRV_ETH_LINK_S, where the kind sits at byte
// 4 and not at byte 8 as in DRV_ETH_MODE_S.
uint32_t DRV_NicGetLink(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_LINK_S>(block);
    std::string strPrefix = Prefix(st.u8NicIdx, st.u32Kind);
    if (strPrefix.empty())
        return BP_E_PARAM;
    std::string strIf;
    struct ifreq stReq {};
    if (HostBackend(strPrefix, &strIf)) {
        if (IfIoctl(strIf, SIOCGIFFLAGS, &stReq) != BP_OK)
            return BP_E_GENERAL;
        // IFF_RUNNING follows the operational state, whereas IFF_UP would only say that the
        // interface is enabled.
        st.u8Link = (stReq.ifr_flags & IFF_RUNNING) != 0 ? 1 : 0;
        DrvBlockPut(block, st);
        return BP_OK;
    }
    {
        std::lock_guard<std::mutex> lk(State().mtx);
        auto it = State().mapNic.find(strPrefix);
        if (it != State().mapNic.end() && it->second.bLinkSet) {
            st.u8Link = it->second.u8Link;
            DrvBlockPut(block, st);
            return BP_OK;
        }
    }
    uint32_t u32Link = 0;
    // Only 0 and 1 pass; another number in the profile is reported as an error and not taken as
    // "up".
    if (ProfileU32(strPrefix + ".link", 1, 1, &u32Link) != BP_OK)
        return BP_E_GENERAL;
    st.u8Link = static_cast<uint8_t>(u32Link);
    DrvBlockPut(block, st);
    return BP_OK;
}

// Checks the request and acknowledges it without keeping the address. The index is counted against
// the NICs, not the bonds.
uint32_t DRV_NicSetIpv6(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_IP_S>(block);
    if (Prefix(st.u8NicIdx, DRV_ETH_KIND_NIC).empty() || st.u8Ipv6 != 1 || st.u16Prefix > 128)
        return BP_E_PARAM;
    return BP_OK;
}

uint32_t DRV_NicResetIpv6(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_ETH_IP_S>(block);
    return Prefix(st.u8NicIdx, DRV_ETH_KIND_NIC).empty() ? BP_E_PARAM : BP_OK;
}

// Keeps only the switch, the last call winning; the command, user and password fields are not
// used.
uint32_t DRV_4gSetCard(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_4G_CARD_S>(block);
    if (st.u8Enable > 1)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(State().mtx);
    State().map4g[st.u8CardIdx] = st.u8Enable;
    return BP_OK;
}

uint32_t DRV_4gGetAddr(std::span<uint8_t> block)
{
    // The block must be at least 60 bytes long: the card number is read from byte 1, and 60 bytes
    // are copied out and back.
    uint8_t u8Card = block[1];
    const std::string strPrefix = "g4_card" + std::to_string(u8Card);
    /* byte offsets of the answer: address 8, netmask 24, gateway 28, DNS 48 and 52 */
    const std::pair<const char *, size_t> astField[] = {
        {".ip", 8}, {".mask", 24}, {".gw", 28}, {".dns1", 48}, {".dns2", 52}};
    // Fields are filled in on a copy, so an address that does not parse leaves the caller's block
    // untouched, even if earlier fields were good.
    uint8_t au8Out[60];
    memcpy(au8Out, block.data(), sizeof(au8Out));
    for (const auto &[pszKey, ulOff] : astField) {
        std::string strVal = SYS_BoardGetStr((strPrefix + pszKey).c_str(), "");
        if (!strVal.empty() && inet_pton(AF_INET, strVal.c_str(), au8Out + ulOff) != 1)
            return BP_E_GENERAL;
    }
    memcpy(block.data(), au8Out, sizeof(au8Out));
    return BP_OK;
}

uint32_t DRV_VodBwStat(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_VOD_BW_STAT_S>(block);
    uint32_t u32Per = 0;
    // With this ceiling, 32 tasks at the profile's figure add up to at most 536870912, which fits
    // 32 bits.
    if (ProfileU32("vod_task_bw", 4096, 1u << 24, &u32Per) != BP_OK)
        return BP_E_GENERAL;
    st.u32TotalBw = 0;
    uint32_t u32Total = 0;
    // A task whose own rate is known counts with that, others with the profile's figure. With one
    // task known at 2000, one unknown and the default of 4096, the total is 6096.
    for (uint32_t i = 0; i < DRV_VOD_BW_HANDLES; i++)
        if (uint32_t u32Task = 0; st.au32Handle[i] != 0)
            u32Total += DRV_VodTaskKbps(st.au32Handle[i], &u32Task) ? u32Task : u32Per;
    st.u32TotalBw = u32Total;
    DrvBlockPut(block, st);
    return BP_OK;
}

// Bonds give false, since HostBackend accepts only NICs. au8Mac is written only when the result is
// true.
bool DRV_NicHostMac(uint8_t u8Idx, uint32_t u32Kind, uint8_t au8Mac[6])
{
    std::string strIf;
    struct ifreq stReq {};
    const std::string strPrefix = Prefix(u8Idx, u32Kind);
    if (strPrefix.empty() || !HostBackend(strPrefix, &strIf) || IfIoctl(strIf, SIOCGIFHWADDR, &stReq) != BP_OK)
        return false;
    memcpy(au8Mac, stReq.ifr_hwaddr.sa_data, 6);
    return true;
}

uint32_t DRV_NicCarrier(uint8_t u8Idx, bool bUp)
{
    std::string strPrefix = Prefix(u8Idx, DRV_ETH_KIND_NIC);
    std::string strIf;
    if (strPrefix.empty() || HostBackend(strPrefix, &strIf))
        return BP_E_PARAM;
    // Asked before the carrier changes, so without a sender the call fails and the link state
    // stays as it was.
    const uint32_t hSender = DRV_AlarmEventSender();
    if (hSender == 0)
        return BP_E_UNEXPECTED;
    // Set before the event goes out, so whoever handles it and asks for the link already reads the
    // new state. The lock is released again by then, so such a query from within the handler
    // cannot deadlock.
    DRV_NicSetLinkForTest(u8Idx, DRV_ETH_KIND_NIC, bUp ? 1 : 0);
    DRV_ALARM_REPORT_S stRep{};
    stRep.u32Serial = DRV_AlarmNextSerial();
    /* The NIC as the network module names it: IPC device type 17,
     * resource type 12, the NIC number from 1 as mapping and channel. */
    const auto u8Num = static_cast<uint8_t>(u8Idx + 1);
    // For index 0 this is {17, 0, 1, 0, 12, 0, 0, 1}.
    const uint8_t au8Code[8] = {17, 0, u8Num, 0, 12, 0, 0, u8Num};
    memcpy(stRep.au8ResCode, au8Code, sizeof(au8Code));
    stRep.u16AlarmType = bUp ? 1205 : 205;
    BP_EVENT_S stEv = {.u32Major = DRV_NIC_EV_MAJOR, .u32Minor = DRV_NIC_EV_LINK, .u32DataLen = sizeof(stRep),
                       .pData = &stRep};
    return BP_SendEvent(hSender, &stEv);
}

// Builds the key without Prefix, so the index is not checked and a kind other than bond counts as
// NIC. With a host interface the value is stored but not reported.
void DRV_NicSetLinkForTest(uint8_t u8Idx, uint32_t u32Kind, uint8_t u8Link)
{
    std::lock_guard<std::mutex> lk(State().mtx);
    NicSet &stSet = State().mapNic[(u32Kind == DRV_ETH_KIND_BOND ? "bond" : "nic") + std::to_string(u8Idx)];
    stSet.bLinkSet = true;
    stSet.u8Link = u8Link;
}

void DRV_NicGetSetForTest(uint8_t u8Idx, uint32_t u32Kind, uint8_t *pu8Mode, uint32_t *pu32Mtu)
{
    std::lock_guard<std::mutex> lk(State().mtx);
    // The lookup creates an empty entry for an interface never set, giving mode 0 and MTU 0. Its
    // flags are false, so the getters still use the profile.
    const NicSet &stSet = State().mapNic[(u32Kind == DRV_ETH_KIND_BOND ? "bond" : "nic") + std::to_string(u8Idx)];
    *pu8Mode = stSet.u8Mode;
    *pu32Mtu = stSet.u32Mtu;
}

int32_t DRV_4gCardState(uint8_t u8CardIdx)
{
    std::lock_guard<std::mutex> lk(State().mtx);
    auto it = State().map4g.find(u8CardIdx);
    return it == State().map4g.end() ? -1 : it->second;
}

// Clears only the memory; an MTU already set on a host interface stays.
void DRV_NicReset()
{
    std::lock_guard<std::mutex> lk(State().mtx);
    State().mapNic.clear();
    State().map4g.clear();
}
