/*
 * RARP address learning: the watch list the camera manager fills (10136),
 * the RARP cycle on every interface, probing the learned addresses (10137)
 * and moving confirmed channels (10138).
 */
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/spnp/spnp.h"

// Finds cameras whose address has changed by asking for it over RARP, and has their channels moved
// to the new address. An incoming message adds or removes watched channels in one shared list, and
// a periodic timer runs while that list holds entries. A timer run broadcasts requests on the
// interfaces in turn; a matching reply stores the new address in its entry and sets SendProbe.
// Flagged entries are probed through "oag_ctrl", and a one-shot timer then checks the results and
// asks "rm" to change the channel. SPNP_ADAPTIVE_Init must run first, because the list pointer is
// null before it and after SPNP_RARP_Reset.
SPNP_RARP_LIST_S *gpstSpnpRarpList = nullptr;

namespace {

// Must differ from kCycleMs: the value is also the timer argument by which SendRarpTimerCallback
// recognises a run at the first period.
constexpr uint32_t kFirstCycleMs = 15000;
constexpr uint32_t kCycleMs = 60000;
// One window per interface, shared by the replies to all requests sent there. The timer callback
// waits it out, so four interfaces hold the callback for about 800 ms.
constexpr uint32_t kListenMs = 200;
constexpr uint32_t kRarpCollectMs = 2000;
constexpr uint16_t kOpRequest = 3;
constexpr uint16_t kOpReply = 4;
// 14 bytes of Ethernet header plus 28 of RARP. A reply delivered without trailing padding is
// therefore still long enough for SPNP_RARP_TakeFrame.
constexpr size_t kRarpHeadLen = 42; /* Ethernet and RARP header, no padding */

void SendRarpTimerCallback(uint32_t u32TimerId, void *pArg);

// Builds the timer description for both registering (id 0) and changing a timer. pArg carries the
// period itself as a number and must not be followed as a pointer.
BP_TMR_S CycleTimer(uint32_t u32Ms, uint32_t u32Id)
{
    return {.u32Type = BP_TMR_PERIODIC, .u32Expire = u32Ms, .pfnProc = SendRarpTimerCallback,
            .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(u32Ms)), .u32TimerId = u32Id};
}

/* Adds or updates the RARP entry of a channel. */
uint32_t UpdateSendRarpNode(SPNP_RARP_LIST_S *pstList, const VMP_IPC_RARP_INFO_S &stInfo)
{
    SPNP_SEND_RARP_NODE_S *pstNode = nullptr;
    // The resource code is the key and is compared byte by byte over the whole structure. A new
    // node is added only when none matches, so a channel has at most one entry.
    for (SPNP_SEND_RARP_NODE_S &st : pstList->lstNodes)
        if (memcmp(&st.stResCode, &stInfo.stResCode, sizeof(VMP_RES_CODE_S)) == 0)
            pstNode = &st;
    if (pstNode == nullptr) {
        try {
            pstNode = &pstList->lstNodes.emplace_back();
        } catch (const std::bad_alloc &) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to calloc memory.");
            return BP_E_NOMEM;
        }
        *pstNode = SPNP_SEND_RARP_NODE_S{};
    }
    // An update drops a probe still pending from an earlier reply. NewIpAddress may keep its old
    // value, but it is read for probing only while SendProbe is 1.
    pstNode->SendProbe = 0;
    pstNode->stResCode = stInfo.stResCode;
    memcpy(pstNode->Mac, stInfo.au8Mac, 6);
    pstNode->OldIpAddress = stInfo.stAddr;
    return BP_OK;
}

/* __SPNP_RARP_ProcSendRarpTimer: the cycle timer exists while the list
 * is not empty; every change moves the next cycle 15000 ms away. */
uint32_t ProcSendRarpTimer(SPNP_RARP_LIST_S *pstList)
{
    // Tells the log which step failed: 1 registers, 2 changes the period, 3 unregisters.
    uint32_t u32Op = 0, u32Ret = BP_OK;
    if (!pstList->lstNodes.empty()) {
        // Changing a running timer also puts 15000 back into pArg. A timer already slowed to 60000
        // ms thus gets a quick cycle for the changed list and is slowed again by the callback.
        BP_TMR_S stTmr = CycleTimer(kFirstCycleMs, pstList->u32TimerId);
        if (pstList->u32TimerId == 0) {
            u32Op = 1;
            u32Ret = BP_TMR_RegTimerProc(pstList->hMod, &stTmr);
            if (u32Ret == BP_OK)
                pstList->u32TimerId = stTmr.u32TimerId;
        } else {
            u32Op = 2;
            u32Ret = BP_TMR_ModifyTimerExpr(pstList->hMod, &stTmr);
        }
    } else if (pstList->u32TimerId != 0) {
        u32Op = 3;
        u32Ret = BP_TMR_Unregist(pstList->hMod, pstList->u32TimerId);
        // Cleared even when unregistering fails, so the next entry added registers a fresh timer
        // instead of changing this one.
        pstList->u32TimerId = 0;
    }
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to operate(%u) timer.[err:%u]", u32Op, u32Ret);
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc send rarp timer.[err:%u]", u32Ret);
    }
    return u32Ret;
}

// Closes the socket on each way out of ProcSendRarp, which has many early returns. Copying is
// deleted because two owners would close the same descriptor twice.
struct Fd {
    int s32 = -1;
    explicit Fd(int s) : s32(s) {}
    ~Fd()
    {
        if (s32 >= 0)
            close(s32);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

/* __SPNP_RARP_ProcSendRarp: one exchange on one interface. */
void ProcSendRarp(SPNP_RARP_LIST_S *pstList, const char *pszIf)
{
    uint8_t au8IfMac[6] = {};
    uint32_t u32IfIp = 0;
    {
        Fd stSock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (stSock.s32 < 0) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "open socket failed");
            return;
        }
        ifreq stReq{};
        snprintf(stReq.ifr_name, sizeof(stReq.ifr_name), "%s", pszIf);
        if (ioctl(stSock.s32, SIOCGIFADDR, &stReq) != 0) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get device ip addr failed");
            return;
        }
        // The address has to be copied out before the next ioctl, because the address fields of
        // ifreq share one union and SIOCGIFHWADDR overwrites it. The interface name lies outside
        // that union and stays valid for the second call.
        memcpy(&u32IfIp, &reinterpret_cast<const sockaddr_in *>(&stReq.ifr_addr)->sin_addr, 4);
        if (ioctl(stSock.s32, SIOCGIFHWADDR, &stReq) != 0) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get device mac addr failed");
            return;
        }
        memcpy(au8IfMac, stReq.ifr_hwaddr.sa_data, 6);
    }
    // Opened for the RARP protocol only, so other traffic does not wake the poll below or use up
    // its time.
    Fd stRaw(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_RARP)));
    if (stRaw.s32 < 0) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Could not open raw socket for rarping");
        return;
    }
    int s32Off = 0;
    if (setsockopt(stRaw.s32, SOL_SOCKET, SO_BROADCAST, &s32Off, sizeof(s32Off)) != 0) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Could not setsocketopt on raw socket for rarping");
        return;
    }
    /* Bound to the interface: answers on another link are not ours. */
    sockaddr_ll stLink{};
    stLink.sll_family = AF_PACKET;
    stLink.sll_protocol = htons(ETH_P_RARP);
    // if_nametoindex gives 0 for an unknown name. Binding with index 0 would listen on all
    // interfaces, hence the check before bind.
    stLink.sll_ifindex = static_cast<int>(if_nametoindex(pszIf));
    stLink.sll_halen = 6;
    // The same structure serves twice: bind looks at protocol and index, while sendto takes it as
    // the destination, here the broadcast address.
    memset(stLink.sll_addr, 0xFF, 6);
    if (stLink.sll_ifindex == 0 || bind(stRaw.s32, reinterpret_cast<sockaddr *>(&stLink), sizeof(stLink)) != 0) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Could not send packet for rarping");
        return;
    }
    // All requests go out before the first read, so the listening time does not grow with the
    // number of channels. A failed send gives up the interface, including the replies to requests
    // already sent.
    for (const SPNP_SEND_RARP_NODE_S &stNode : pstList->lstNodes) {
        SPNP_RARP_FRAME_S stFrame{};
        SPNP_RARP_BuildFrame(au8IfMac, u32IfIp, stNode.Mac, &stFrame);
        if (sendto(stRaw.s32, &stFrame, sizeof(stFrame), 0, reinterpret_cast<sockaddr *>(&stLink), sizeof(stLink)) !=
            static_cast<ssize_t>(sizeof(stFrame))) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Could not send packet for rarping");
            return;
        }
    }
    // Time left in the window, reduced by the time each pass really took. If a reply arrives after
    // 50 ms, 150 ms remain for the others; frames that do not match cannot extend the window.
    int64_t s64LeftMs = kListenMs;
    while (s64LeftMs > 0) {
        const uint64_t u64Start = SYS_ClockMonoMs();
        pollfd stPoll = {.fd = stRaw.s32, .events = POLLIN, .revents = 0};
        const int s32Ready = poll(&stPoll, 1, CORE_PollSliceMs(static_cast<uint64_t>(s64LeftMs)));
        // An interrupted poll is no error: the pass only costs the time it took and the loop waits
        // again.
        if (s32Ready < 0 && errno != EINTR) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Select error");
            return;
        }
        if (s32Ready > 0) {
            uint8_t au8Frame[sizeof(SPNP_RARP_FRAME_S)] = {};
            // MSG_DONTWAIT keeps the read from blocking beyond the window if the frame is gone by
            // now; EAGAIN then just leads to the next pass. Bytes beyond the buffer are cut off by
            // the socket.
            const ssize_t s64Got = recv(stRaw.s32, au8Frame, sizeof(au8Frame), MSG_DONTWAIT);
            if (s64Got < 0 && errno != EINTR && errno != EAGAIN) {
                SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Receive rarp socket data error");
                return;
            }
            if (s64Got > 0)
                SPNP_RARP_TakeFrame(pstList, au8Frame, static_cast<size_t>(s64Got));
        }
        s64LeftMs -= static_cast<int64_t>(SYS_ClockMonoMs() - u64Start);
    }
}

void RarpCollectTimerProc(uint32_t, void *pArg);

/* Probes once for the entries that asked for a probe. */
void ProcSendProbe(SPNP_RARP_LIST_S *pstList)
{
    // Counted first because the message's address array gets its size when the request is created.
    // The second pass below must select by the same test: flags 1, 0, 1 give a count of 2 and fill
    // elements 0 and 1.
    uint32_t u32Num = 0;
    for (const SPNP_SEND_RARP_NODE_S &st : pstList->lstNodes)
        u32Num += st.SendProbe == 1 ? 1 : 0;
    if (u32Num == 0)
        return;
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(pstList->hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module(%s) id.[err:%u]", "oag_ctrl", u32Ret);
        // On this and the other early returns SendProbe stays 1, so the next RARP cycle tries the
        // same entries again.
        return;
    }
    auto pstObj = SPNP_NewReq(VMP_CreateProbeBySpecifyIpInnerMsg, &u32Ret,
                              [&](VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S *p) { p->stAddr.SetCount(u32Num); });
    if (pstObj == nullptr) {
        if (u32Ret == BP_E_NOMEM) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to create probe specify ip inner msg.");
            return;
        }
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode request.[err:%u]", u32Ret);
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc send probe.[err:%u]", u32Ret);
        return;
    }
    uint32_t i = 0;
    for (const SPNP_SEND_RARP_NODE_S &st : pstList->lstNodes) {
        if (st.SendProbe != 1)
            continue;
        VMP_PROBE_ADDR_S *pstEntry = pstObj->stAddr.At(i++);
        pstEntry->stAddr = st.NewIpAddress;
        pstEntry->u32Timeout = 2;
    }
    u32Ret = SPNP_SendAsync("oag_ctrl", VMP_MSG_PROBE_BY_SPECIFY_IP_INNER, pstObj.get());
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg.[err:%u]", u32Ret);
    // Results are collected only for a probe that was sent. The one-shot timer's id is not kept,
    // so SPNP_RARP_Reset does not cancel it; RarpCollectTimerProc checks the list pointer for that
    // reason.
    if (u32Ret == BP_OK) {
        BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = kRarpCollectMs, .pfnProc = RarpCollectTimerProc,
                          .pArg = pstList, .u32TimerId = 0};
        u32Ret = BP_TMR_RegTimerProc(pstList->hMod, &stTmr);
        if (u32Ret != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg timer.[err:%u]", u32Ret);
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to create probe ipc timer.[err:%u]", u32Ret);
        }
    }
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc send probe.[err:%u]", u32Ret);
}

/* Asks the registry to move the channel to the address its camera was found at. */
uint32_t SendModChannelIPMsg(const VMP_RES_CODE_S &stCode, const OAG_PROBED_IPC_S &stIpc)
{
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateModChannelIpInnerMsg, &u32Ret);
    if (pstObj == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, u32Ret == BP_E_NOMEM ? "Failed to create vmp msg.[err:%u]"
                                                              : "Failed to encode request.[err:%u]", u32Ret);
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stServerAddr.Body()->stAddr = stIpc.stAddr;
    pstObj->stServerAddr.Body()->u16Port = stIpc.u16Port;
    u32Ret = SPNP_SendAsync("rm", VMP_MSG_MOD_CHANNEL_IP_INNER, pstObj.get());
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg.[err:%u]", u32Ret);
    return u32Ret;
}

/* Collects the cameras the RARP probe found. */
void RarpCollectTimerProc(uint32_t, void *pArg)
{
    auto *pstList = static_cast<SPNP_RARP_LIST_S *>(pArg);
    // The argument is compared before it is followed. After SPNP_RARP_Reset the global is null,
    // and a timer still under way ends here without touching the deleted list.
    if (pstList != gpstSpnpRarpList)
        return;
    uint32_t u32Num = 0;
    std::vector<OAG_PROBED_IPC_S> vecIpc;
    std::vector<VMP_LOGIN_ACCOUNT_S> vecAcc;
    const uint32_t u32Ret = SPNP_GetProbeIpc(&u32Num, &vecIpc, &vecAcc);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get probe ipc.[err:%u]", u32Ret);
        return;
    }
    for (SPNP_SEND_RARP_NODE_S &stNode : pstList->lstNodes) {
        // The flag in the loop condition stops the search once a move was sent, so a channel is
        // moved at most once per collection. After a failed send the flag stays 1 and later
        // results are still tried.
        for (uint32_t i = 0; i < u32Num && stNode.SendProbe == 1; i++) {
            const OAG_PROBED_IPC_S &stIpc = vecIpc[i];
            // Address and MAC must both match, and the device must count as connected. The MAC
            // check keeps a channel from being moved to another device that answers at the learned
            // address.
            if (memcmp(&stIpc.stAddr, &stNode.NewIpAddress, sizeof(BP_ADDR_S)) != 0 ||
                memcmp(stIpc.au8Mac, stNode.Mac, 6) != 0 || stIpc.bNetConnected != 1)
                continue;
            const uint32_t u32Send = SendModChannelIPMsg(stNode.stResCode, stIpc);
            if (u32Send == BP_OK)
                stNode.SendProbe = 0;
            else
                SPNP_LOG(BP_LOG_ERROR, u32Send, "Send channel mod failed.[err:%u]", u32Send);
        }
    }
    for (VMP_LOGIN_ACCOUNT_S &stAcc : vecAcc)
        memset(&stAcc, 0, sizeof(stAcc));
}

/* Periodic: sends the pending RARP requests. */
void SendRarpTimerCallback(uint32_t, void *pArg)
{
    // The list comes from the global, since pArg holds the period. A null pointer means the list
    // was reset, and the run ends.
    SPNP_RARP_LIST_S *pstList = gpstSpnpRarpList;
    if (pstList == nullptr)
        return;
    uint8_t u8Mode = 0;
    const uint32_t u32Ret = CORE_GetNetWorkMode(&u8Mode);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get extend network.[err:%u]", u32Ret);
        return;
    }
    // Mode 1 walks the single network ports; the other accepted modes, 2 and 4, walk the bonded
    // devices.
    const uint32_t u32Count = u8Mode == 1 ? DEV_GET_NIC_NUM() : DEV_GET_DEV_BOND_NUM();
    for (uint32_t i = 0; i < u32Count; i++) {
        if (u8Mode != 1 && u8Mode != 2 && u8Mode != 4) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid u8WorkMode(%u)", u8Mode);
            return;
        }
        char szIf[32] = {};
        const uint32_t u32Name = NET_COMM_GetNicNameByIndex(i, sizeof(szIf), szIf);
        if (u32Name != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Name, "Failed to Nic %u name ", i);
            return;
        }
        ProcSendRarp(pstList, szIf);
    }
    // Runs once after all interfaces, so addresses learned on different links go out in a single
    // probe message.
    ProcSendProbe(pstList);
    // After the first run at 15000 ms the timer is slowed to 60000 ms. Later runs carry 60000 in
    // pArg and skip this. A run that returned early above does not get here, so its timer keeps
    // the short period and tries again 15 s later.
    if (reinterpret_cast<uintptr_t>(pArg) == kFirstCycleMs && pstList->u32TimerId != 0) {
        BP_TMR_S stTmr = CycleTimer(kCycleMs, pstList->u32TimerId);
        const uint32_t u32Mod = BP_TMR_ModifyTimerExpr(pstList->hMod, &stTmr);
        if (u32Mod != BP_OK)
            SPNP_LOG(BP_LOG_ERROR, u32Mod, "Failed to modify timer expr.[err:%u]", u32Mod);
    }
}

} // namespace

// Fills a reverse request: the target MAC is known and the target IP stays zero, as it is what is
// being asked for. u32IfIp must already be in network byte order, since it is copied unchanged.
void SPNP_RARP_BuildFrame(const uint8_t au8IfMac[6], uint32_t u32IfIp, const uint8_t au8Target[6],
                          SPNP_RARP_FRAME_S *pstFrame)
{
    *pstFrame = SPNP_RARP_FRAME_S{};
    memset(pstFrame->au8Dst, 0xFF, 6);
    memcpy(pstFrame->au8Src, au8IfMac, 6);
    pstFrame->u16EthType = htons(ETH_P_RARP);
    pstFrame->u16HwType = htons(1);
    pstFrame->u16ProtoType = htons(ETH_P_IP);
    pstFrame->u8HwLen = 6;
    pstFrame->u8ProtoLen = 4;
    pstFrame->u16Opcode = htons(kOpRequest);
    memcpy(pstFrame->au8SendHw, au8IfMac, 6);
    memcpy(pstFrame->au8SendIp, &u32IfIp, 4);
    memcpy(pstFrame->au8TargHw, au8Target, 6);
}

// Takes one received frame into the list. Frames that are too short, of another type or not
// replies are dropped without a log.
void SPNP_RARP_TakeFrame(SPNP_RARP_LIST_S *pstList, const uint8_t *pu8Frame, size_t ulLen)
{
    if (pstList == nullptr || pu8Frame == nullptr || ulLen < kRarpHeadLen)
        return;
    SPNP_RARP_FRAME_S stFrame{};
    // Copies at most the size of the structure, and a shorter frame leaves the rest zero. Working
    // on a copy also avoids reading 16-bit fields from an unaligned buffer.
    memcpy(&stFrame, pu8Frame, std::min(ulLen, sizeof(stFrame)));
    if (ntohs(stFrame.u16EthType) != ETH_P_RARP || ntohs(stFrame.u16Opcode) != kOpReply)
        return;
    uint32_t u32Learned = 0;
    // The address is taken from the sender field, not the target field: the camera is expected to
    // answer for itself, and its Ethernet source address is matched below.
    memcpy(&u32Learned, stFrame.au8SendIp, 4);
    // There is no break, so channels sharing one MAC all learn the address. With old address A, a
    // reply carrying A changes nothing, while a reply carrying B stores B and sets the flag.
    for (SPNP_SEND_RARP_NODE_S &stNode : pstList->lstNodes) {
        if (memcmp(stNode.Mac, stFrame.au8Src, 6) != 0 || SPNP_Ipv4(stNode.OldIpAddress) == u32Learned)
            continue;
        // Zeroed first because RarpCollectTimerProc compares the whole address structure with
        // memcmp; leftovers in unused bytes would prevent a match.
        stNode.NewIpAddress = BP_ADDR_S{};
        SPNP_SetIpv4(&stNode.NewIpAddress, u32Learned);
        stNode.SendProbe = 1;
    }
}

// Creates an empty list without a timer; the first channel added registers it. The module handle
// is stored because the timer calls need it.
uint32_t SPNP_ADAPTIVE_Init()
{
    gpstSpnpRarpList = new (std::nothrow) SPNP_RARP_LIST_S{};
    if (gpstSpnpRarpList == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Falied to calloc memory.");
        SPNP_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to init adaptive.");
        return BP_E_NOMEM;
    }
    gpstSpnpRarpList->hMod = SPNP_Hmod();
    return BP_OK;
}

// Adds or updates for u32Add 1 and removes for other values. Removing an unknown channel is no
// error, but still moves the next cycle if the list holds entries.
uint32_t SPNP_RARP_ProcSendRarpInfo(uint32_t u32Add, const VMP_IPC_RARP_INFO_S *pstInfo)
{
    SPNP_RARP_LIST_S *pstList = gpstSpnpRarpList;
    if (pstInfo == nullptr || pstList == nullptr)
        return BP_E_NULL;
    if (u32Add == 1) {
        const uint32_t u32Ret = UpdateSendRarpNode(pstList, *pstInfo);
        if (u32Ret != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc send rarp info.[err:%u]", u32Ret);
            return u32Ret;
        }
    } else {
        pstList->lstNodes.remove_if([&](const SPNP_SEND_RARP_NODE_S &st) {
            return memcmp(&st.stResCode, &pstInfo->stResCode, sizeof(VMP_RES_CODE_S)) == 0;
        });
    }
    return ProcSendRarpTimer(pstList);
}

uint32_t SPNP_ADAPTIVE_ProcPutSendRarpInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S>(pstObj);
    // The response is created before decoding, so that a request that cannot be decoded still gets
    // an answer, with status 50101.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg.[err:%u]", u32Ret);
        return u32Ret;
    }
    if (pstMsg == nullptr || (u32Ret = VMP_Decode_Req(pstObj)) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg.[err:%u]", u32Ret);
        SPNP_SendObjRsp(pstObj, 50101u);
        return 50101u;
    }
    // Holds the last failure; entries after a failed one are still processed. If the second of
    // three fails, the first and third stay in effect although the answer carries an error.
    uint32_t u32Status = BP_OK;
    for (uint32_t i = 0; i < pstMsg->stRarp.Count(); i++) {
        const VMP_IPC_RARP_INFO_S *pstInfo = pstMsg->stRarp.At(i);
        const uint32_t u32One = SPNP_RARP_ProcSendRarpInfo(pstInfo->u32SendRarp == 1 ? 1 : 0, pstInfo);
        if (u32One != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32One, "Failed to proc send rarp info.[err:%u]", u32One);
            u32Status = u32One;
        }
    }
    SPNP_SendObjRsp(pstObj, u32Status, SPNP_SEND_LOG_RARP);
    return u32Status;
}

void SPNP_PrintSendRarpList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    if (gpstSpnpRarpList == nullptr)
        return;
    BP_MtPrint(hMod, "\r\n %-12s%-24s%-24s%-24s%-12s", "ChanIdx", "Mac", "OldIpAddress", "NewIpAddress", "SendProbe");
    for (const SPNP_SEND_RARP_NODE_S &st : gpstSpnpRarpList->lstNodes) {
        // The address buffers start zeroed because the conversion results are ignored and the
        // buffers are printed as strings regardless.
        char szMac[24], szOld[64] = {}, szNew[64] = {};
        snprintf(szMac, sizeof(szMac), "%02x:%02x:%02x:%02x:%02x:%02x", st.Mac[0], st.Mac[1], st.Mac[2], st.Mac[3],
                 st.Mac[4], st.Mac[5]);
        BP_ADDR_S stOld{}, stNew{};
        SPNP_SetIpv4(&stOld, SPNP_Ipv4(st.OldIpAddress));
        SPNP_SetIpv4(&stNew, SPNP_Ipv4(st.NewIpAddress));
        (void)BP_inet_ntop(&stOld, szOld, sizeof(szOld));
        (void)BP_inet_ntop(&stNew, szNew, sizeof(szNew));
        BP_MtPrint(hMod, "\r\n %-12u%-24s%-24s%-24s%-12u", st.stResCode.u8ChlID, szMac, szOld, szNew, st.SendProbe);
    }
}

// The periodic timer goes before the list is deleted, and the pointer is cleared last. From then
// on additions return BP_E_NULL until SPNP_ADAPTIVE_Init runs again.
void SPNP_RARP_Reset()
{
    if (gpstSpnpRarpList != nullptr) {
        if (gpstSpnpRarpList->u32TimerId != 0)
            (void)BP_TMR_Unregist(gpstSpnpRarpList->hMod, gpstSpnpRarpList->u32TimerId);
        delete gpstSpnpRarpList;
        gpstSpnpRarpList = nullptr;
    }
}
