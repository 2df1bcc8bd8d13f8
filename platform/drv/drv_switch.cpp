/*
 * The simulated built-in switch: per-port state from the board profile and
 * the commands, and a watcher thread that turns carrier changes and source
 * MACs of the mapped interfaces into port reports.
 */
#include "platform/drv/drv_switch.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_block.h"
#include "platform/sys/sys_board.h"

namespace {

using Mac = std::array<uint8_t, 6>;

// The watcher thread reads bStop and hSender without taking mtx, which is why those two are
// atomic. thWatch is joinable only between a start that found at least one mapped interface and
// the next DRV_SwitchReset.
struct SwitchState {
    std::mutex mtx; /* guards every member below but the atomics */
    std::map<uint32_t, DRV_SWITCH_PORT_STATE_S> mapPorts;
    bool bStarted = false;
    std::thread thWatch;
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> hSender{0};
};

SwitchState &Sw()
{
    static SwitchState s_st;
    return s_st;
}

// The caller holds mtx. A port asked for the first time gets an entry with long mode 0, a zero
// MAC, up 1 and no restarts, so an up command on an untouched port is not counted as a restart.
// The reference holds until DRV_SwitchReset clears the map.
DRV_SWITCH_PORT_STATE_S &PortLocked(SwitchState &st, uint32_t u32Port)
{
    auto it = st.mapPorts.find(u32Port);
    if (it == st.mapPorts.end())
        it = st.mapPorts.emplace(u32Port, DRV_SWITCH_PORT_STATE_S{0, {}, 1, 0}).first;
    return it->second;
}

// Reads a profile number that must fit 32 bits. A missing key or a value outside the range gives
// 0: 4294967295 passes, while -1 and 4294967296 both come back as 0.
uint32_t BoardU32(const std::string &strKey)
{
    int64_t s64 = SYS_BoardGetInt(strKey.c_str(), 0);
    return s64 >= 0 && s64 <= UINT32_MAX ? static_cast<uint32_t>(s64) : 0;
}

std::string PortIf(uint32_t u32Port)
{
    return SYS_BoardGetStr(("switch" + std::to_string(u32Port) + ".ifname").c_str(), "");
}

/* Sets or clears IFF_UP of an interface. */
bool SetIfUp(const std::string &strIf, bool bUp)
{
    // The socket carries no traffic; it is only a handle for the interface ioctls.
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return false;
    ifreq stReq{};
    snprintf(stReq.ifr_name, sizeof(stReq.ifr_name), "%s", strIf.c_str());
    // The flags are read first and written back with only IFF_UP changed, so the interface's other
    // flags keep their values.
    bool bOk = ioctl(s32Fd, SIOCGIFFLAGS, &stReq) == 0;
    if (bOk) {
        stReq.ifr_flags = static_cast<short>(bUp ? (stReq.ifr_flags | IFF_UP) : (stReq.ifr_flags & ~IFF_UP));
        bOk = ioctl(s32Fd, SIOCSIFFLAGS, &stReq) == 0;
    }
    close(s32Fd);
    return bOk;
}

// Tells carrier (IFF_RUNNING), not the administrative IFF_UP that SetIfUp changes. An interface
// that cannot be queried counts as down.
bool IfRunning(const std::string &strIf)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return false;
    ifreq stReq{};
    snprintf(stReq.ifr_name, sizeof(stReq.ifr_name), "%s", strIf.c_str());
    bool bUp = ioctl(s32Fd, SIOCGIFFLAGS, &stReq) == 0 && (stReq.ifr_flags & IFF_RUNNING) != 0;
    close(s32Fd);
    return bUp;
}

// Packs the report as three 32-bit words in host byte order followed by the MACs, 6 bytes each:
// two MACs make 12 + 12 = 24 bytes. Without a sender nothing is built and BP_E_PARAM is returned.
uint32_t Raise(uint32_t u32Port, uint32_t u32Type, const std::vector<Mac> &vecMacs)
{
    uint32_t hMod = Sw().hSender.load();
    if (hMod == 0)
        return BP_E_PARAM;
    std::vector<uint8_t> vecData(12 + 6 * vecMacs.size());
    const uint32_t au32Head[3] = {u32Port, u32Type, static_cast<uint32_t>(vecMacs.size())};
    memcpy(vecData.data(), au32Head, sizeof(au32Head));
    for (size_t i = 0; i < vecMacs.size(); i++)
        memcpy(&vecData[12 + 6 * i], vecMacs[i].data(), 6);
    BP_EVENT_S stEv = {.u32Major = DRV_SWITCH_EV_MAJOR, .u32Minor = DRV_SWITCH_EV_PORT,
                       .u32DataLen = static_cast<uint32_t>(vecData.size()), .pData = vecData.data()};
    return BP_SendEvent(hMod, &stEv);
}

/* One mapped port as the watcher follows it. */
struct WatchPort {
    uint32_t u32Port;
    std::string strIf;
    int s32IfIndex;
    // -1 when the packet socket could not be opened; the port then still gets carrier reports but
    // no MAC reports.
    int s32Pkt;
    // Last known carrier, compared with each link notice so that only real changes are reported.
    bool bUp;
    std::vector<Mac> vecSeen;
};

// Takes one frame per call; further frames keep the socket readable for the next poll round. Only
// the Ethernet header is used, so 64 bytes are enough whatever the frame's size.
void OnFrame(WatchPort &stPort)
{
    uint8_t au8Frame[64];
    sockaddr_ll stFrom{};
    socklen_t ulLen = sizeof(stFrom);
    ssize_t s64Got = recvfrom(stPort.s32Pkt, au8Frame, sizeof(au8Frame), MSG_DONTWAIT | MSG_TRUNC,
                              reinterpret_cast<sockaddr *>(&stFrom), &ulLen);
    // 14 bytes is a full Ethernet header. Outgoing frames carry this host's own source address,
    // which is not a device on the port.
    if (s64Got < 14 || stFrom.sll_pkttype == PACKET_OUTGOING)
        return;
    Mac stSrc;
    memcpy(stSrc.data(), au8Frame + 6, 6);
    // The lowest bit of the first octet marks a group address, which cannot name a single sender.
    if ((stSrc[0] & 1) != 0 || std::find(stPort.vecSeen.begin(), stPort.vecSeen.end(), stSrc) != stPort.vecSeen.end())
        return;
    stPort.vecSeen.push_back(stSrc);
    (void)Raise(stPort.u32Port, 2, stPort.vecSeen);
}

// One read may bring several messages, so the whole buffer is walked. A notice is applied to each
// port with its interface index, as two ports may be mapped to the same interface.
void OnNetlink(int s32Nl, std::vector<WatchPort> &vecPorts)
{
    alignas(nlmsghdr) uint8_t au8Buf[8192];
    ssize_t s64Got = recv(s32Nl, au8Buf, sizeof(au8Buf), MSG_DONTWAIT);
    if (s64Got <= 0)
        return;
    size_t ulLeft = static_cast<size_t>(s64Got);
    for (auto *pstNl = reinterpret_cast<nlmsghdr *>(au8Buf); NLMSG_OK(pstNl, ulLeft);
         pstNl = NLMSG_NEXT(pstNl, ulLeft)) {
        // The length is checked before the payload is read as an ifinfomsg.
        if (pstNl->nlmsg_type != RTM_NEWLINK || pstNl->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        const auto *pstIf = static_cast<const ifinfomsg *>(NLMSG_DATA(pstNl));
        for (WatchPort &stPort : vecPorts) {
            if (pstIf->ifi_index != stPort.s32IfIndex)
                continue;
            const bool bUp = (pstIf->ifi_flags & IFF_RUNNING) != 0;
            // The kernel also sends RTM_NEWLINK for changes other than carrier; those end here.
            if (bUp == stPort.bUp)
                continue;
            stPort.bUp = bUp;
            // Forgetting the MACs on a carrier change lets the same device be reported again after
            // a replug.
            stPort.vecSeen.clear();
            (void)Raise(stPort.u32Port, bUp ? 1 : 0, {});
        }
    }
}

/* The link notices of the kernel; -1 when they cannot be had. */
int OpenNetlink()
{
    int s32Nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl stNl{};
    stNl.nl_family = AF_NETLINK;
    stNl.nl_groups = RTMGRP_LINK;
    if (s32Nl >= 0 && bind(s32Nl, reinterpret_cast<sockaddr *>(&stNl), sizeof(stNl)) != 0) {
        close(s32Nl);
        s32Nl = -1;
    }
    return s32Nl;
}

/* Every frame of one interface; -1 when it cannot be had. */
int OpenPacket(int s32IfIndex)
{
    int s32Pkt = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll stLl{};
    stLl.sll_family = AF_PACKET;
    stLl.sll_protocol = htons(ETH_P_ALL);
    stLl.sll_ifindex = s32IfIndex;
    if (s32Pkt >= 0 && bind(s32Pkt, reinterpret_cast<sockaddr *>(&stLl), sizeof(stLl)) != 0) {
        close(s32Pkt);
        s32Pkt = -1;
    }
    return s32Pkt;
}

// Runs in the watcher thread and owns the descriptors it was given, closing them on the way out.
void Watch(int s32Nl, std::vector<WatchPort> vecPorts)
{
    while (!Sw().bStop.load()) {
        // Entry 0 is the netlink socket and entry i + 1 belongs to vecPorts[i]. poll skips
        // negative descriptors, so a socket that failed to open needs no special case.
        std::vector<pollfd> vecFds;
        vecFds.push_back({s32Nl, POLLIN, 0});
        for (const WatchPort &stPort : vecPorts)
            vecFds.push_back({stPort.s32Pkt, POLLIN, 0});
        // The 100 ms limit bounds how long a stop request goes unnoticed on quiet ports.
        if (poll(vecFds.data(), vecFds.size(), 100) <= 0)
            continue;
        // Link notices go first: a link-up clears the MAC list before the frames of the same round
        // are added to it.
        if ((vecFds[0].revents & POLLIN) != 0)
            OnNetlink(s32Nl, vecPorts);
        for (size_t i = 0; i < vecPorts.size(); i++)
            if ((vecFds[i + 1].revents & POLLIN) != 0)
                OnFrame(vecPorts[i]);
    }
    if (s32Nl >= 0)
        close(s32Nl);
    for (WatchPort &stPort : vecPorts)
        if (stPort.s32Pkt >= 0)
            close(stPort.s32Pkt);
}

// The caller holds mtx. Ports without an interface name, or whose interface does not exist now,
// are left out; if none remains, no thread is started.
void StartWatch(SwitchState &st)
{
    std::vector<WatchPort> vecPorts;
    for (uint32_t i = 0; i < DEV_GET_SWITCH_NUM(); i++) {
        std::string strIf = PortIf(i);
        int s32Index = strIf.empty() ? 0 : static_cast<int>(if_nametoindex(strIf.c_str()));
        if (s32Index > 0)
            vecPorts.push_back({i, strIf, s32Index, -1, false, {}});
    }
    if (vecPorts.empty())
        return;
    /* Listening before the start returns, and before a port's carrier is
     * read: a change after either waits in the sockets, none falls between
     * (a thread that bound them itself missed a cable plugged in while it
     * was still starting, and then its pulling too). */
    const int s32Nl = OpenNetlink();
    for (WatchPort &stPort : vecPorts) {
        stPort.s32Pkt = OpenPacket(stPort.s32IfIndex);
        // This is only the starting point for comparison: a port already up here raises no link-up
        // report.
        stPort.bUp = IfRunning(stPort.strIf);
    }
    // DRV_SwitchReset leaves the flag set, so it must be cleared before the new thread first tests
    // it.
    st.bStop = false;
    st.thWatch = std::thread(Watch, s32Nl, std::move(vecPorts));
}

} // namespace

uint32_t DRV_SwitchLongDistance(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_POE_LONG_DISTANCE_S>(block);
    if (st.u8PortIdx >= DEV_GET_SWITCH_NUM())
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Sw().mtx);
    PortLocked(Sw(), st.u8PortIdx).u8LongMode = st.u8Mode;
    return BP_OK;
}

uint32_t DRV_SwitchStart(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_SWITCH_START_S>(block);
    SwitchState &stSw = Sw();
    std::lock_guard<std::mutex> lk(stSw.mtx);
    // A repeated start must not reach StartWatch: assigning over a joinable std::thread ends the
    // process.
    if (st.u32Start != 1 || stSw.bStarted)
        return BP_OK;
    stSw.bStarted = true;
    StartWatch(stSw);
    return BP_OK;
}

uint32_t DRV_SwitchPortUpDown(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_SWITCH_PORT_S>(block);
    if (st.u8PortIdx >= DEV_GET_SWITCH_NUM() || st.u8Up > 1)
        return BP_E_PARAM;
    std::string strIf = PortIf(st.u8PortIdx);
    // The interface is switched before the lock is taken, and a failure leaves the remembered
    // state as it was. A port without an interface only changes its state.
    if (!strIf.empty() && !SetIfUp(strIf, st.u8Up == 1))
        return BP_E_GENERAL;
    std::lock_guard<std::mutex> lk(Sw().mtx);
    DRV_SWITCH_PORT_STATE_S &stPort = PortLocked(Sw(), st.u8PortIdx);
    // Only a down-to-up change counts: up, down, up, up adds one restart.
    if (stPort.u8Up == 0 && st.u8Up == 1)
        stPort.u32Restarts++;
    stPort.u8Up = st.u8Up;
    return BP_OK;
}

uint32_t DRV_SwitchOnlineMac(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_SWITCH_ONLINE_MAC_S>(block);
    if (st.u8PortIdx >= DEV_GET_SWITCH_NUM())
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(Sw().mtx);
    memcpy(PortLocked(Sw(), st.u8PortIdx).au8OnlineMac, st.au8Mac, 6);
    return BP_OK;
}

// The block is read first and written back whole, so the index and the reserved word return as
// they came.
uint32_t DRV_SwitchPoePort(std::span<uint8_t> block)
{
    auto st = DrvBlockGet<DRV_POE_PORT_S>(block);
    if (st.u32PortIdx >= DEV_GET_POE_NUM())
        return BP_E_PARAM;
    const std::string strKey = "poe" + std::to_string(st.u32PortIdx);
    st.u32Power = BoardU32(strKey + ".power");
    st.u32Status = BoardU32(strKey + ".status");
    DrvBlockPut(block, st);
    return BP_OK;
}

uint32_t DRV_SwitchNetPower(std::span<uint8_t> block)
{
    if (DEV_GET_SWITCH_NUM() == 0)
        return BP_E_NOTSUPP;
    DRV_NET_POWER_S st{BoardU32("switch_power1"), BoardU32("switch_power2")};
    DrvBlockPut(block, st);
    return BP_OK;
}

void DRV_SwitchSetEventSender(uint32_t hMod) { Sw().hSender.store(hMod); }

uint32_t DRV_SwitchRaise(uint32_t u32Port, uint32_t u32Type, const std::vector<std::array<uint8_t, 6>> &vecMacs)
{
    return Raise(u32Port, u32Type, vecMacs);
}

// Returns a copy taken under the lock; asking about an untouched port creates its default entry.
DRV_SWITCH_PORT_STATE_S DRV_SwitchPortState(uint32_t u32Port)
{
    std::lock_guard<std::mutex> lk(Sw().mtx);
    return PortLocked(Sw(), u32Port);
}

bool DRV_SwitchStarted()
{
    std::lock_guard<std::mutex> lk(Sw().mtx);
    return Sw().bStarted;
}

// The event sender is kept, so reports work again after the next start without setting it anew.
void DRV_SwitchReset()
{
    SwitchState &st = Sw();
    std::thread th;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.mapPorts.clear();
        st.bStarted = false;
        st.bStop = true;
        // The thread is moved out and joined after the lock is released, so other commands do not
        // wait while the watcher finishes its poll.
        th = std::move(st.thWatch);
    }
    if (th.joinable())
        th.join();
}
