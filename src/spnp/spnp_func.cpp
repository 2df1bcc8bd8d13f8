/*
 * Plug-and-play of cameras on the switch ports: start-up, port reports,
 * address assignment, detection and collection of probe results, the
 * switch-side address change, channel offline, add-type changes and the
 * "SpnpGlobalInfo" print. All of it runs in spnp's dispatcher context.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/drv/drv.h"
#include "platform/drv/drv_switch.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_devinfo.h"
#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/net/net_cfg.h"
#include "src/oag/oag_mgr.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_func.h"
#include "src/spnp/spnp.h"

// Brings cameras plugged into the recorder's switch ports onto their channels. A port report from
// the driver stores the MACs seen there and marks the port as waiting; the detect timer sends a
// probe, and the collect timer matches the answers to ports by MAC, directly or through the DHCP
// leases. A matched camera is settled: its channel is written and reported online, and the waiting
// mark is cleared. All state hangs on this pointer, with one control block for each port and no
// lock, so the work must stay in one context. SPNP_Init has to come first, because the helpers use
// the pointer untested.
SPNP_GLOBAL_INFO_S *gpstSpnpGlobalInfo = nullptr;

namespace {

constexpr uint32_t kProbePeriodMs = 300000;
constexpr uint32_t kDetectRepeatMs = 10000;
constexpr uint32_t kCollectMs = 2000;
constexpr uint32_t kRestartMs = 3000;
// Each repeat of the detect timer uses up one. A restart therefore gives one probe and at most 15
// repeats 10 seconds apart, 150 seconds in all, and ends earlier once no port is waiting.
constexpr uint8_t kDiscoverTimes = 15;
// One try for each address from .2 to .99, which makes 98.
constexpr uint32_t kAssignTries = 98;
constexpr uint32_t kConflictTries = 100;
constexpr uint32_t kArpWaitMs = 50;
constexpr uint32_t kSettleMs = 1000;

// Dereferences without a test, so each timer callback and event entry must check the pointer
// before the first use.
SPNP_GLOBAL_INFO_S &G() { return *gpstSpnpGlobalInfo; }

uint32_t Mask() { return SPNP_Mask(G().inner_addr.u16Prefix); }

SPNP_CHL_CB_S *ChlByPort(uint32_t u32Port)
{
    for (SPNP_CHL_CB_S &st : G().chl_cb)
        if (st.PortIndex == u32Port)
            return &st;
    return nullptr;
}

// Compares the code as raw bytes, so every field and any padding must agree with the stored one.
SPNP_CHL_CB_S *ChlByCode(const VMP_RES_CODE_S &stCode)
{
    for (SPNP_CHL_CB_S &st : G().chl_cb)
        if (memcmp(&st.stResCode, &stCode, sizeof(stCode)) == 0)
            return &st;
    return nullptr;
}

// Despite its name, undeal_linkport_num is a bit map of ports that still wait for their camera:
// port 3 sets 0x8. Ports from 32 up get no bit, because shifting a 32-bit value that far is
// undefined, and so they do not keep the detect timer repeating.
void SetBit(const SPNP_CHL_CB_S &stChl)
{
    if (stChl.PortIndex < 32)
        G().undeal_linkport_num |= 1u << stChl.PortIndex;
}

void ClearBit(const SPNP_CHL_CB_S &stChl)
{
    if (stChl.PortIndex < 32)
        G().undeal_linkport_num &= ~(1u << stChl.PortIndex);
}

bool MacInList(const SPNP_CHL_CB_S &stChl, const uint8_t au8Mac[6])
{
    return std::any_of(stChl.stMacList.begin(), stChl.stMacList.end(),
                       [&](const SPNP_MAC &st) { return memcmp(st.data(), au8Mac, 6) == 0; });
}

// The MAC can be kept because later steps compare it with what is on the port: ProcPortStatus uses
// it to recognise the known camera, and SettlePort uses it to tell a returning camera from a new
// one.
void ClearCamera(SPNP_CHL_CB_S *pstChl, bool bKeepMac)
{
    uint8_t au8Mac[6];
    memcpy(au8Mac, pstChl->stCam.Mac, 6);
    pstChl->stCam = SPNP_CAMERA_S{};
    if (bKeepMac)
        memcpy(pstChl->stCam.Mac, au8Mac, 6);
}

/* Protocol of a new plug-and-play channel: bit 1 of the third customised
 * ability word picks the private protocol. */
uint32_t PnpProtocol()
{
    const std::vector<uint32_t> &vec = gstSoftAbilityEnum.avecList[2];
    // A word of 6 (binary 110) gives protocol 2, a word of 5 (binary 101) gives 1. An empty list
    // also gives 1.
    return !vec.empty() && (vec[0] & 2u) != 0 ? 2u : 1u;
}

/* ---- Timers ---- */

void DetectTimerProc(uint32_t, void *);
void CollectTimerProc(uint32_t, void *);

// The id is written only on success, so a stored id of 0 keeps meaning that no timer is pending.
// Pass a null pointer when the timer will never be moved.
uint32_t RegOneShot(uint32_t u32Ms, BP_TMR_PROC_PF pfnProc, uint32_t *pu32Id)
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = u32Ms, .pfnProc = pfnProc, .pArg = nullptr,
                      .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SPNP_Hmod(), &stTmr);
    if (u32Ret == BP_OK && pu32Id != nullptr)
        *pu32Id = stTmr.u32TimerId;
    return u32Ret;
}

/* Registers the one-shot timer, or moves the live one to the delay. */
uint32_t ArmOneShot(uint32_t *pu32Id, uint32_t u32Ms, BP_TMR_PROC_PF pfnProc)
{
    // Timer callbacks zero their id when they fire, so a non-zero id should name a pending timer.
    // If moving it fails all the same, the id is dropped and a fresh timer is registered, so that
    // the work is not lost.
    if (*pu32Id != 0) {
        BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = u32Ms, .pfnProc = pfnProc, .pArg = nullptr,
                          .u32TimerId = *pu32Id};
        if (BP_TMR_ModifyTimerExpr(SPNP_Hmod(), &stTmr) == BP_OK)
            return BP_OK;
        *pu32Id = 0;
    }
    return RegOneShot(u32Ms, pfnProc, pu32Id);
}

/* (Re)arms the one-shot detect timer. */
void CreateDetectTimer(uint32_t u32Ms)
{
    const uint32_t u32Ret = ArmOneShot(&G().detect_timer, u32Ms, DetectTimerProc);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to reset timer, err[%u].", u32Ret);
}

// Refills the repeat budget and moves a pending detect timer instead of adding a second one.
// Several port reports in quick succession thus end in a single probe. With plug-and-play
// addressing off nothing is armed.
void RestartDetect(uint32_t u32Ms)
{
    if (!G().bPnpAddressing)
        return;
    CreateDetectTimer(u32Ms);
    G().discover_times = kDiscoverTimes;
}

/* Probes the inner NIC for cameras; the leases are read with the results. */
void SendProbeByFamily()
{
    VMP_RES_CODE_S stNic{};
    CORE_GetNetCardRes(DEV_GET_NIC_NUM(), 1, &stNic);
    SPNP_FlushLeases(); /* read with the results, 2000 ms later */
    const uint32_t u32Ret = SPNP_ProbeByFamily(1, &stNic);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to probe by family.");
}

void PeriodicProbeProc(uint32_t, void *)
{
    // SPNP_ResetForTest frees the global info without cancelling the timers itself, so each
    // callback has to cope with a null pointer.
    if (gpstSpnpGlobalInfo != nullptr && G().bPnpAddressing)
        SendProbeByFamily();
}

void DetectTimerProc(uint32_t, void *)
{
    if (gpstSpnpGlobalInfo == nullptr)
        return;
    // The one-shot has expired, so its id must go before CreateDetectTimer below; otherwise
    // ArmOneShot would try to move a timer that is no longer pending.
    G().detect_timer = 0;
    SendProbeByFamily();
    // A collection already pending will pick up this probe's answers as well, so a second one is
    // not registered.
    if (G().get_probe_timer == 0) {
        const uint32_t u32Ret = RegOneShot(kCollectMs, CollectTimerProc, &G().get_probe_timer);
        if (u32Ret != BP_OK)
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed To reg get ipc Timer.", u32Ret);
    }
    // Repeats only while some port waits. SettlePort clears the port's bit, so the chain of probes
    // ends by itself when the last waiting camera is settled.
    if (G().discover_times > 0 && G().undeal_linkport_num != 0) {
        G().discover_times--;
        CreateDetectTimer(kDetectRepeatMs);
    }
}

/* ---- Addresses ---- */

/* __SPNP_IpAddrIsUnused: 1 when neither the recorder's switch-side
 * address nor any channel's camera has it. */
uint32_t IpAddrIsUnused(uint32_t u32Ip)
{
    if (u32Ip == SPNP_Ipv4(G().inner_addr.stAddr))
        return 0;
    RM_CHL_DETAIL_S *pstList = nullptr;
    uint16_t u16Count = 0;
    const uint32_t u32Ret = RM_GetVideoChannelDetailList(&pstList, &u16Count);
    // When the list cannot be read the address counts as used: assigning none is better than
    // assigning one twice.
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video channel list, err=%u", u32Ret);
        return 0;
    }
    uint32_t u32Unused = 1;
    // This looks at the registry's channels, not at chl_cb. An address just written into a control
    // block is therefore not seen here until ProcChannelMod has passed it on.
    for (uint16_t i = 0; i < u16Count && u32Unused == 1; i++)
        if (pstList[i].stAddr.u16Family == BP_ADDR_FAMILY_IPV4 && SPNP_Ipv4(pstList[i].stAddr) == u32Ip)
            u32Unused = 0;
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    return u32Unused;
}

/* The candidate rule of the assignment range: .2 to .99. */
uint32_t WrapCandidate(uint32_t u32Cand)
{
    // Octet 1 and everything from 100 up restart at .2 of the current segment, so .100 becomes .2
    // while .57 stays. The range above .99 belongs to the DHCP server, whose leases begin at .100.
    const uint8_t u8Last = SPNP_LastOctet(u32Cand);
    return u8Last == 1 || u8Last >= 100 ? SPNP_AddLastOctet(G().IPNetSegment, 2) : u32Cand;
}

// Cuts the name to 19 and the password to 63 characters and always terminates them. The source
// strings must not lie in the same record, because snprintf with overlapping buffers is undefined.
void StoreCredentials(SPNP_CAMERA_S *pstCam, const char *pszUser, const char *pszPasswd)
{
    snprintf(pstCam->UserName, sizeof(pstCam->UserName), "%.*s", 19, pszUser);
    snprintf(pstCam->PsWord, sizeof(pstCam->PsWord), "%.*s", 63, pszPasswd);
}

/* __SPNP_SetOneChannelIpAddr: true with *pu32Cand the address taken. */
bool SetOneChannelIpAddr(SPNP_CHL_CB_S *pstChl, uint32_t *pu32Cand)
{
    if (!G().bPnpAddressing)
        return false;
    uint32_t u32Cand = *pu32Cand;
    // Walks upwards and wraps: starting at .98 with .98 and .99 taken, the third try is .100,
    // which WrapCandidate turns into .2. After 98 tries the whole range has been seen.
    for (uint32_t i = 0; i < kAssignTries; i++) {
        u32Cand = WrapCandidate(u32Cand);
        if (IpAddrIsUnused(u32Cand) == 1) {
            SPNP_SetIpv4(&pstChl->IPAddr, u32Cand);
            pstChl->DevicePort = 81;
            pstChl->ExistIpc = 0;
            // A new address starts the camera record afresh, with the default login and the
            // plug-and-play protocol. Only the MAC survives, and callers that must forget it clear
            // it themselves, as ProcPortStatus does.
            ClearCamera(pstChl, true);
            OAG_MGR_DEF_CRED_S stCred;
            OAG_Mgr_GetDefaultCred(&stCred);
            StoreCredentials(&pstChl->stCam, stCred.szUser, stCred.szPasswdB);
            memset(&stCred, 0, sizeof(stCred));
            pstChl->stCam.Protocol = PnpProtocol();
            *pu32Cand = u32Cand;
            return true;
        }
        u32Cand = SPNP_AddLastOctet(u32Cand, 1);
    }
    SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set channel(%u) ip addr.", pstChl->stResCode.u8MappingChlIndex);
    return false;
}

/* A new address from IPCurrent + 1; IPCurrent follows it. */
bool AssignNext(SPNP_CHL_CB_S *pstChl)
{
    // IPCurrent is the last address handed out, and searching from the next one spreads
    // assignments over the range instead of reusing a just released address at once. It moves only
    // when an address was found.
    uint32_t u32Cand = SPNP_AddLastOctet(G().IPCurrent, 1);
    if (!SetOneChannelIpAddr(pstChl, &u32Cand))
        return false;
    G().IPCurrent = SPNP_Ipv4(pstChl->IPAddr);
    return true;
}

/* A channel's login was changed: its valid-password flag is stored. */
void ProcChannelMod(const SPNP_CHL_CB_S &stChl)
{
    // The flag is stored before the change is sent, and if storing fails nothing is sent. Callers
    // must set VaildFlag first, because its value at this moment is what IsValidNamePasswd reads
    // back later.
    SPNP_PNP_PASSWD_FLAG_S stFlag{stChl.stResCode, stChl.stCam.VaildFlag};
    uint32_t u32Ret = Cfg_SetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag));
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set flag.");
        return;
    }
    u32Ret = SPNP_SendChannelMod(stChl);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Send channel mod failed, err is %u", u32Ret);
}

/* Whether the stored login of the channel is marked valid. */
bool IsValidNamePasswd(const VMP_RES_CODE_S &stCode)
{
    SPNP_PNP_PASSWD_FLAG_S stFlag{stCode, 0};
    // A flag that cannot be read counts as invalid, which makes ProcIpc use the login that came
    // with the probe result.
    return Cfg_GetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag)) == BP_OK && stFlag.u32ValidFlag != 0;
}

void SetOnlineMac(uint32_t u32Port, const uint8_t au8Mac[6])
{
    DRV_SWITCH_ONLINE_MAC_S st{static_cast<uint8_t>(u32Port), {}};
    memcpy(st.au8Mac, au8Mac, 6);
    const uint32_t u32Ret = DRV_PerpCtl(DRV_SWITCH_SET_ONLINE_MAC, &st, sizeof(st));
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set online mac to drv.");
}

void RestartPort(uint32_t u32Port)
{
    // State 0 is sent first, then 1. The second command goes out even when the first failed, so an
    // error on the way down does not skip the command to bring the port up.
    for (uint8_t u8Up : {0, 1}) {
        DRV_SWITCH_PORT_S st{0, static_cast<uint8_t>(SPNP_InnerNicIdx()), static_cast<uint8_t>(u32Port), u8Up};
        const uint32_t u32Ret = DRV_PerpCtl(DRV_SWITCH_PORT_UPDOWN, &st, sizeof(st));
        if (u32Ret != BP_OK)
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set port %u state %u.", u32Port, u8Up);
    }
}

/* A multi-channel camera on a port gets its other channels added. */
void ProcMultiChlIpcAdd(const SPNP_CHL_CB_S &stChl, uint32_t u32Num)
{
    if (G().multichl_ability == 0 || u32Num == 0 || u32Num == 1 || stChl.stCam.CameraKind != 2)
        return;
    std::vector<uint16_t> vecChl;
    // Channel 1 is the port's own, so a camera with 4 channels gets 2, 3 and 4 added.
    for (uint32_t i = 2; i <= u32Num; i++)
        vecChl.push_back(static_cast<uint16_t>(i));
    const uint32_t u32Ret = SPNP_MultiChl_Add(&stChl, &vecChl);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to add multichl ipc.");
}

/* What settling takes from a probe. */
struct SETTLE_S {
    // The pointers in this struct are borrowed and need to stay valid only for the SettlePort
    // call, which copies what it keeps.
    const OAG_PROBED_IPC_S *pstIpc;
    uint32_t u32Addr;
    const uint8_t *pu8Mac;
    // The MAC handed to the switch driver. On the lease path it is the entry from the port's own
    // MAC list, otherwise the one from the probe result.
    const uint8_t *pu8OnlineMac;
    const char *pszUser;
    const char *pszPasswd;
    // Set when the camera keeps its leased address. The channel's address then follows the camera,
    // whereas in ProcIpc the camera has already been brought to the channel's address.
    bool bLeasePath;
};

/* Step 5 of the collection: the channel written, reported ready, its
 * camera's MAC given to the driver. */
void SettlePort(SPNP_CHL_CB_S *pstChl, const SETTLE_S &st)
{
    uint8_t au8OldMac[6];
    // Saved before the record is overwritten, because the last step needs to know whether this is
    // the same camera as before.
    memcpy(au8OldMac, pstChl->stCam.Mac, 6);
    const OAG_PROBED_IPC_S &stIpc = *st.pstIpc;
    pstChl->DevicePort = stIpc.u16Port;
    pstChl->stCam.Protocol = SPNP_ProbeProtocol(stIpc);
    if (st.bLeasePath)
        SPNP_SetIpv4(&pstChl->IPAddr, st.u32Addr);
    SPNP_SetIpv4(&pstChl->stCam.IpAddr, st.u32Addr);
    memcpy(pstChl->stCam.Mac, st.pu8Mac, 6);
    memcpy(pstChl->stCam.SeqNum, SPNP_ProbeIdentity(stIpc), sizeof(pstChl->stCam.SeqNum));
    // The copy takes the full field width whatever the identity's length, so the last byte is set
    // to zero to guarantee termination.
    pstChl->stCam.SeqNum[sizeof(pstChl->stCam.SeqNum) - 1] = '\0';
    pstChl->stCam.CameraKind = SPNP_ProbeCameraKind(stIpc);
    // This compares addresses, not text. When the caller passed the channel's own buffers there is
    // nothing to store, and copying a buffer onto itself with snprintf would be undefined.
    if (st.pszUser != pstChl->stCam.UserName)
        StoreCredentials(&pstChl->stCam, st.pszUser, st.pszPasswd);
    // Must precede ProcChannelMod, which writes this flag to the settings along with the change.
    pstChl->stCam.VaildFlag = 1;
    ProcChannelMod(*pstChl);
    SYS_ClockSleepMs(kSettleMs); /* the registry takes the channel before the camera side hears of it */
    pstChl->ExistIpc = 1;
    SPNP_SendOneDevStatus(pstChl->stResCode, 1);
    pstChl->ProcStatus = SPNP_OVER;
    SetOnlineMac(pstChl->PortIndex, st.pu8OnlineMac);
    SPNP_LOG(BP_LOG_NOTICE, 0, "SendOneDevStatus channel=%u, status=%d.", pstChl->PortIndex, 1);
    // From here on the port no longer keeps the detect timer repeating. Any path that gives up
    // before this point leaves the bit set, so the camera is tried again.
    ClearBit(*pstChl);
    // A camera that returns with the same MAC is taken to have its extra channels already; only a
    // different MAC gets them added.
    if (memcmp(au8OldMac, pstChl->stCam.Mac, 6) != 0)
        ProcMultiChlIpcAdd(*pstChl, SPNP_ProbeChlNum(stIpc));
}

/* Matches a probed camera to the DHCP lease of its address. */
void ProcDevInfoFromLeaseFile(const OAG_PROBED_IPC_S &stIpc, const VMP_LOGIN_ACCOUNT_S &stAcc)
{
    std::vector<SPNP_LEASE_S> vecLeases;
    if (!SPNP_ReadLeases(&vecLeases))
        return;
    const uint32_t u32ProbeIp = SPNP_Ipv4(stIpc.stAddr);
    for (const SPNP_LEASE_S &stLease : vecLeases) {
        for (SPNP_CHL_CB_S &stChl : G().chl_cb) {
            // Settling sets ExistIpc to 1, so a port matched by one lease is passed over for the
            // remaining leases.
            if (stChl.ExistIpc == 1)
                continue;
            for (const SPNP_MAC &stNode : stChl.stMacList) {
                // Three things must hold: the lease lies in the channel's subnet, it has the
                // address the probe saw, and its MAC was seen on this port. The exclusive-or
                // leaves only differing bits, so .105 against .7 in a /24 gives zero after
                // masking, while another network does not.
                if (((stLease.u32Ip ^ SPNP_Ipv4(stChl.IPAddr)) & Mask()) != 0 || stLease.u32Ip != u32ProbeIp ||
                    memcmp(stNode.data(), stLease.au8Mac, 6) != 0)
                    continue;
                const bool bOwn = stChl.stCam.VaildFlag != 0;
                const SPNP_MAC stOnline = stNode;
                SettlePort(&stChl, {&stIpc, stLease.u32Ip, stLease.au8Mac, stOnline.data(),
                                    bOwn ? stChl.stCam.UserName : stAcc.szUserName,
                                    bOwn ? stChl.stCam.PsWord : stAcc.szPassword, true});
                break;
            }
        }
    }
}

/* __SPNP_ProcIpConflict: 0 when no other host holds the address. */
uint32_t ProcIpConflict(const uint8_t au8Mac[6], uint32_t u32Ip)
{
    char szIf[33] = {};
    const uint32_t u32Ret = SPNP_InnerNicName(szIf, sizeof(szIf));
    // A missing interface name is returned as an error too, and both callers treat any non-zero
    // result like a conflict, so an address that could not be checked is not used.
    if (u32Ret != BP_OK)
        return u32Ret;
    return CORE_ArpPing(u32Ip, SPNP_Ipv4(G().inner_addr.stAddr), szIf, kArpWaitMs, au8Mac, nullptr);
}

/* A free address for a camera whose target another host answers. */
bool UsableIp(const uint8_t au8Mac[6], uint32_t *pu32Ip)
{
    uint32_t u32Cand = SPNP_AddLastOctet(G().IPCurrent, 1);
    for (uint32_t i = 0; i < kConflictTries; i++, u32Cand = SPNP_AddLastOctet(u32Cand, 1)) {
        u32Cand = WrapCandidate(u32Cand);
        // The registry is asked first, so the ARP request with its 50 ms wait is spent only on
        // addresses no channel claims. IPCurrent is read but not moved here.
        if (IpAddrIsUnused(u32Cand) == 1 && ProcIpConflict(au8Mac, u32Cand) == BP_OK) {
            *pu32Ip = u32Cand;
            return true;
        }
    }
    SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get usable ip.");
    return false;
}

/* __SPNP_ProcIpc: a camera that sits on a plug-and-play port. */
void ProcIpc(const OAG_PROBED_IPC_S &stIpc, const VMP_LOGIN_ACCOUNT_S &stAcc)
{
    // Takes the first port that is in plug-and-play mode, has no settled camera and has this MAC
    // in its list. A camera whose MAC no such port reported is ignored.
    auto it = std::find_if(G().chl_cb.begin(), G().chl_cb.end(), [&](const SPNP_CHL_CB_S &st) {
        return st.AddType == 1 && st.ExistIpc != 1 && MacInList(st, stIpc.au8Mac);
    });
    if (it == G().chl_cb.end())
        return;
    SPNP_CHL_CB_S &stChl = *it;
    const bool bOwn = IsValidNamePasswd(stChl.stResCode);
    const char *pszUser = bOwn ? stChl.stCam.UserName : stAcc.szUserName;
    const char *pszPasswd = bOwn ? stChl.stCam.PsWord : stAcc.szPassword;
    // With the value 1 the camera's address is changed to the channel's, or to a free one if
    // another host answers there. Otherwise the camera has to be at the channel's address already,
    // and if it is not, it is left for a later probe.
    if (stIpc.bModIPCAddr == 1) {
        SPNP_LOG(BP_LOG_NOTICE, 0, "channel IP=%u, IPC IP=%u", SPNP_Ipv4(stChl.IPAddr), SPNP_Ipv4(stIpc.stAddr));
        uint32_t u32Target = SPNP_Ipv4(stChl.IPAddr);
        if (ProcIpConflict(stIpc.au8Mac, u32Target) != BP_OK && !UsableIp(stIpc.au8Mac, &u32Target))
            return;
        BP_ADDR_S stTarget{};
        SPNP_SetIpv4(&stTarget, u32Target);
        const uint32_t u32Ret = SPNP_ModIpcIPAddr(DEV_GET_NIC_NUM(), &stTarget, &stIpc, pszUser, pszPasswd);
        if (u32Ret != BP_OK) {
            // The port's waiting bit stays set after this failure, so the change is attempted
            // again while detect repeats remain.
            stChl.ProcStatus = SPNP_OAG_MOD_IP_FAILED;
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to mod ipc ip addr.");
            return;
        }
        // The target can differ from the channel's earlier address when UsableIp had to choose
        // another, so the channel takes it over before settling reports it.
        stChl.IPAddr = stTarget;
    } else if (SPNP_Ipv4(stChl.IPAddr) != SPNP_Ipv4(stIpc.stAddr)) {
        return;
    }
    /* Copies: settling may overwrite the channel's own credentials. */
    char szUser[20], szPasswd[64];
    snprintf(szUser, sizeof(szUser), "%.*s", 19, pszUser);
    snprintf(szPasswd, sizeof(szPasswd), "%.*s", 63, pszPasswd);
    SettlePort(&stChl, {&stIpc, SPNP_Ipv4(stChl.IPAddr), stIpc.au8Mac, stIpc.au8Mac, szUser, szPasswd, false});
    memset(szPasswd, 0, sizeof(szPasswd));
}

/* Collects the cameras the last probe found. */
void CollectTimerProc(uint32_t, void *)
{
    if (gpstSpnpGlobalInfo == nullptr)
        return;
    // Cleared first, even if reading the results then fails; otherwise DetectTimerProc would
    // believe a collection is still pending and never arm another.
    G().get_probe_timer = 0;
    uint32_t u32Num = 0;
    std::vector<OAG_PROBED_IPC_S> vecIpc;
    std::vector<VMP_LOGIN_ACCOUNT_S> vecAcc;
    const uint32_t u32Ret = SPNP_GetProbeIpc(&u32Num, &vecIpc, &vecAcc);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed To get probe ipc, ipc num %u.", u32Ret, u32Num);
        return;
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        // Entry i of the accounts belongs to entry i of the cameras. A camera matched to a lease,
        // or one without a usable MAC, goes through the lease file, where the MAC can be found by
        // its address; the others are looked up by their own MAC.
        if (SPNP_ProbeLeaseMatch(vecIpc[i]) == 1 || !SPNP_MacValid(vecIpc[i].au8Mac))
            ProcDevInfoFromLeaseFile(vecIpc[i], vecAcc[i]);
        else
            ProcIpc(vecIpc[i], vecAcc[i]);
    }
    for (VMP_LOGIN_ACCOUNT_S &stAcc : vecAcc)
        memset(&stAcc, 0, sizeof(stAcc));
}

/* ---- Port reports ---- */

/* A port's link went down (u32Type 0) or up (1, 2); each change is an operation log. */
void PortLinkStatusEvent(uint32_t u32Type, SPNP_CHL_CB_S *pstChl)
{
    SPNP_LOG(BP_LOG_DETAIL, 0, "status_old = %u, status_new = %d", pstChl->LinkStatus, static_cast<int>(u32Type));
    if (pstChl->LinkStatus > 1) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid port link status [%u].", pstChl->LinkStatus);
        return;
    }
    // Only a real change goes on to the log. A repeated report of the same state leaves here, so
    // one cable event does not fill the log.
    if (pstChl->LinkStatus == 1 && u32Type == 0)
        pstChl->LinkStatus = 0;
    else if (pstChl->LinkStatus == 0 && (u32Type == 1 || u32Type == 2))
        pstChl->LinkStatus = 1;
    else
        return;
    CORE_OPT_LOG_INFO_S stLog{};
    stLog.u16Major = 4;
    // With PoE ports event 309 is logged with four values: the link state and three power figures.
    // Without them event 310 carries the link state alone. The number of values has to fit the
    // event, since the same number selects the detail text.
    stLog.u16Minor = G().poe_num != 0 ? 309 : 310;
    stLog.u32ResValid = 1;
    stLog.stResCode = pstChl->stResCode;
    uint32_t au32Vals[4] = {pstChl->LinkStatus, 0, 0, 0};
    uint32_t u32Num = 1;
    if (G().poe_num != 0) {
        __SPNP_GetNetPortPower(&au32Vals[1], &au32Vals[3]);
        __SPNP_GetPoePortPower(pstChl->PortIndex, &au32Vals[2]);
        u32Num = 4;
    }
    if (BP_LOG_FormatDetail(stLog.u16Minor, au32Vals, u32Num, stLog.szDetail, sizeof(stLog.szDetail)) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf.");
        return;
    }
    (void)CORE_WriteOptLogEx(&stLog);
}

std::string MacText(const uint8_t au8Mac[6])
{
    // Twelve hex digits and the terminator.
    char sz[13];
    snprintf(sz, sizeof(sz), "%02x%02x%02x%02x%02x%02x", au8Mac[0], au8Mac[1], au8Mac[2], au8Mac[3], au8Mac[4],
             au8Mac[5]);
    return sz;
}

/* Keeps the MACs the driver saw on a port; the port waits for them again. */
void SaveDevMacInfo(SPNP_CHL_CB_S *pstChl, const std::vector<SPNP_MAC> &vecMacs)
{
    // Each report replaces the list, so a report without MACs leaves it empty and the status at
    // unready. The settled-MAC test below only keeps known cameras out of the log; it does not
    // change what is stored.
    pstChl->stMacList.clear();
    pstChl->ProcStatus = SPNP_DRV_MAC_UNREADY;
    const bool bSettledMacSeen = pstChl->ExistIpc == 1 && std::any_of(vecMacs.begin(), vecMacs.end(), [&](auto &st) {
                                     return memcmp(st.data(), pstChl->stCam.Mac, 6) == 0;
                                 });
    for (const SPNP_MAC &stMac : vecMacs) {
        pstChl->stMacList.push_back(stMac);
        pstChl->ProcStatus = SPNP_DRV_MAC_READY;
        if (!bSettledMacSeen)
            SPNP_LOG(BP_LOG_DETAIL, 0, "channel=%u, port=%u, %s", pstChl->PortIndex, pstChl->PortIndex,
                     MacText(stMac.data()).c_str());
    }
}

// A report is three words (port, type, MAC count) followed by six bytes for each MAC. The link
// change and the MAC list are recorded for every known port, but only ports in plug-and-play mode
// go on to lose, keep or await a camera. The types decide the path: 0 is link down, 1 and 2 are
// link up.
void ProcPortStatus(const uint8_t *pu8Data, uint32_t u32Len)
{
    uint32_t au32Head[3] = {};
    if (pu8Data == nullptr || u32Len < sizeof(au32Head)) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Port report of %u bytes ignored.", u32Len);
        return;
    }
    memcpy(au32Head, pu8Data, sizeof(au32Head));
    // The count is checked against the length by division, since multiplying a huge count by 6
    // could wrap around. A report of 24 bytes leaves 12 after the head and so allows at most 2
    // MACs. The length test above keeps the subtraction from going below zero.
    const uint32_t u32Port = au32Head[0], u32Type = au32Head[1], u32MacCnt = au32Head[2];
    SPNP_LOG(BP_LOG_DETAIL, 0, "port = %u, report_type = %u, mac_cnt =%u", u32Port, u32Type, u32MacCnt);
    /* The report comes from outside the process: its MACs must all be there. */
    if (u32MacCnt > (u32Len - sizeof(au32Head)) / 6) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Port report of %u bytes shorter than its %u MACs, ignored.", u32Len,
                 u32MacCnt);
        return;
    }
    // Link up with no MAC yet: there is nothing to match, so only detection is restarted and the
    // channel, its link state included, is left alone.
    if (u32Type == 1 && u32MacCnt == 0) {
        RestartDetect(kRestartMs);
        return;
    }
    SPNP_CHL_CB_S *pstChl = ChlByPort(u32Port);
    if (pstChl == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get channel by portindex %u.", u32Port);
        return;
    }
    PortLinkStatusEvent(u32Type, pstChl);
    std::vector<SPNP_MAC> vecMacs(u32MacCnt);
    for (uint32_t i = 0; i < u32MacCnt; i++)
        memcpy(vecMacs[i].data(), pu8Data + sizeof(au32Head) + 6 * i, 6);
    SaveDevMacInfo(pstChl, vecMacs);
    if (pstChl->AddType == 0)
        return;
    // Confirmed means that the known camera's MAC is on the port and the camera still has the
    // address assigned to the channel. A known camera at another address does not count.
    const bool bConfirmed = std::any_of(vecMacs.begin(), vecMacs.end(),
                                        [&](auto &st) { return memcmp(st.data(), pstChl->stCam.Mac, 6) == 0; }) &&
                            SPNP_Ipv4(pstChl->stCam.IpAddr) == SPNP_Ipv4(pstChl->IPAddr);
    /* A multi-channel camera that left its port takes its extra channels with it. */
    if (G().multichl_ability == 1 && pstChl->stCam.CameraKind == 2 && u32Type != 1 && !bConfirmed) {
        const uint32_t u32Ret = SPNP_MultiChl_Del(pstChl);
        if (u32Ret != BP_OK)
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to del multichl ipc.");
        ClearCamera(pstChl, false);
    }
    // For a port with a settled camera only types 0 and 2 are acted on. A confirmed camera just
    // gets back the finished status that SaveDevMacInfo replaced; any other result takes it
    // offline.
    if (pstChl->ExistIpc == 1) {
        if (u32Type != 0 && u32Type != 2)
            return;
        if (bConfirmed) {
            pstChl->ProcStatus = SPNP_OVER;
            return;
        }
        pstChl->ExistIpc = 0;
        SPNP_SendOneDevStatus(pstChl->stResCode, 0);
        SPNP_LOG(BP_LOG_NOTICE, 0, "SendOneDevStatus channel=%u, status=%u.", pstChl->PortIndex, 0u);
        // Channels with protocol 2 keep their address for the next camera. The others move to a
        // fresh one, and the registry is told only if one was found.
        if (pstChl->stCam.Protocol != 2 && AssignNext(pstChl))
            ProcChannelMod(*pstChl);
        // Something else is on the port, so it starts waiting again. With no MAC present there is
        // nothing to look for yet.
        if (u32MacCnt != 0) {
            SetBit(*pstChl);
            pstChl->ProcStatus = SPNP_OAG_PROBE_UNFINISHED;
            RestartDetect(kRestartMs);
        }
        return;
    }
    if (u32Type == 1 || u32Type == 2) {
        // The channel still remembers another camera, so the new one gets a new address. The MAC
        // is cleared afterwards because AssignNext deliberately keeps it.
        if (!bConfirmed && SPNP_MacValid(pstChl->stCam.Mac) && AssignNext(pstChl)) {
            memset(pstChl->stCam.Mac, 0, 6);
            ProcChannelMod(*pstChl);
        }
        // Detection starts after 100 ms instead of the usual 3 seconds. A timer already pending is
        // moved to this time.
        RestartDetect(100);
        if (u32MacCnt != 0) {
            SetBit(*pstChl);
            pstChl->ProcStatus = SPNP_OAG_PROBE_UNFINISHED;
        } else {
            ClearBit(*pstChl);
        }
        return;
    }
    // Reached for ports without a settled camera when the link went down: nothing is left to wait
    // for.
    ClearBit(*pstChl);
}

/* ---- Switch-side address change ---- */

void InnerIpTimerProc(uint32_t, void *)
{
    if (gpstSpnpGlobalInfo == nullptr)
        return;
    G().inner_ip_timer = 0;
    // Bouncing the links makes the cameras connect again under the new network. The waiting bits
    // are dropped afterwards, because the port reports that follow set them anew.
    for (uint32_t i = 0; i < G().switch_num; i++)
        RestartPort(i);
    G().undeal_linkport_num = 0;
    RestartDetect(kRestartMs);
}

/* Prefix length of the switch-side address record, or 24 when unreadable. */
uint16_t ReadInnerPrefix()
{
    CFG_IP_ADDR_S stRec{};
    stRec.u32NicIdx = SPNP_InnerNicIdx();
    stRec.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // An IPv4 prefix of 24 keeps plug-and-play addressing possible even when the record cannot be
    // read.
    return Cfg_GetLen(CFG_IP_ADDR_CMD, &stRec, sizeof(stRec)) == BP_OK ? stRec.stIp.u16Prefix : 24;
}

void UpdateAddressing()
{
    // Assignment and the DHCP range vary only the last octet, which needs a network of at least
    // 256 addresses. In a /25 starting at .0 the network ends at .127, and the lease range .100 to
    // .199 would run out of it.
    G().bPnpAddressing = G().inner_addr.u16Prefix <= 24;
    if (!G().bPnpAddressing)
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM,
                 "Switch-side prefix /%u is longer than 24: plug-and-play addressing stays off.",
                 G().inner_addr.u16Prefix);
}

/* The inner NIC's address changed (old and new address in the data). */
void ProcInnerIpChange(const uint8_t *pu8Data, uint32_t u32Len)
{
    BP_ADDR_S astAddr[2] = {};
    if (pu8Data == nullptr || u32Len < sizeof(astAddr)) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Address change of %u bytes ignored.", u32Len);
        return;
    }
    memcpy(astAddr, pu8Data, sizeof(astAddr));
    // The event can arrive without a real change, and everything below would interrupt working
    // cameras for nothing.
    if (memcmp(&astAddr[0], &astAddr[1], sizeof(BP_ADDR_S)) == 0)
        return;
    for (const SPNP_CHL_CB_S &stChl : G().chl_cb)
        if (stChl.ExistIpc == 1)
            SPNP_SendOneDevStatus(stChl.stResCode, 0);
    for (const SPNP_CHL_CB_S &stChl : G().chl_cb)
        if (stChl.AddType == 1 && stChl.ExistIpc == 1)
            SPNP_SendOneDevKickOff(stChl.stResCode);
    if (G().multichl_ability != 0) {
        for (SPNP_CHL_CB_S &stChl : G().chl_cb) {
            if (stChl.AddType == 1 && stChl.stCam.CameraKind == 2) {
                const uint32_t u32Ret = SPNP_MultiChl_Del(&stChl);
                if (u32Ret != BP_OK)
                    SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to del multichl ipc.");
                // With the kind cleared, a later port report does not try to delete the same extra
                // channels again.
                stChl.stCam.CameraKind = 0;
            }
        }
    }
    const bool bWasOn = G().bPnpAddressing;
    // The event carries only addresses, so the prefix is read from the settings. inner_addr must
    // be updated before UpdateAddressing and Mask, which both depend on it.
    G().inner_addr = {ReadInnerPrefix(), astAddr[1]};
    UpdateAddressing();
    const uint32_t u32Net = SPNP_Ipv4(astAddr[1]) & Mask();
    if (!G().bPnpAddressing) {
        if (bWasOn)
            SPNP_StopDhcpServer();
        G().IPNetSegment = u32Net;
        return;
    }
    // The server is restarted only for a different network or when addressing was off before. A
    // new host address inside the same network leaves the running server and the position of
    // IPCurrent as they are.
    if (u32Net != G().IPNetSegment || !bWasOn) {
        const uint32_t u32Ret = __SPNP_SetDhcpServer(G().inner_addr);
        if (u32Ret != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set dhcp server.");
            return;
        }
        // Starts at .1 of the new network, which WrapCandidate turns into .2, so the first port
        // gets .2 if it is free.
        G().IPCurrent = SPNP_AddLastOctet(u32Net, 1);
    }
    G().IPNetSegment = u32Net;
    uint32_t u32Cand = G().IPCurrent;
    // All ports get their addresses first, and the registry hears of them only in the next loop.
    // Until then IpAddrIsUnused cannot see them, so the candidate is moved on by hand: after .2
    // the next port starts at .3.
    for (SPNP_CHL_CB_S &stChl : G().chl_cb) {
        if (stChl.AddType != 1 || !SetOneChannelIpAddr(&stChl, &u32Cand))
            continue;
        u32Cand = SPNP_AddLastOctet(u32Cand, 1);
        G().IPCurrent = SPNP_Ipv4(stChl.IPAddr);
    }
    for (SPNP_CHL_CB_S &stChl : G().chl_cb) {
        if (stChl.AddType != 1)
            continue;
        ProcChannelMod(stChl);
        // The MACs belong to the time before the change. The ports are restarted by the timer
        // armed below, and their new reports fill the lists again.
        stChl.stMacList.clear();
    }
    const uint32_t u32Ret = ArmOneShot(&G().inner_ip_timer, kRestartMs, InnerIpTimerProc);
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to reset timer, err[%u].", u32Ret);
}

/* A camera of a port went offline. */
void ProcDevOffline(const uint8_t *pu8Data, uint32_t u32Len)
{
    VMP_RES_CODE_S stCode{};
    SPNP_CHL_CB_S *pstChl = nullptr;
    // The data starts with the resource code of the channel. Short data, missing data and an
    // unknown code all end in the same log line.
    if (pu8Data != nullptr && u32Len >= sizeof(stCode)) {
        memcpy(&stCode, pu8Data, sizeof(stCode));
        pstChl = ChlByCode(stCode);
    }
    if (pstChl == nullptr) {
        SPNP_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get channel CB.");
        return;
    }
    static const uint8_t s_au8Zero[6] = {};
    SetOnlineMac(pstChl->PortIndex, s_au8Zero);
}

void StartDrvSwitchProc(uint32_t, void *)
{
    DRV_SWITCH_START_S st{1};
    const uint32_t u32Ret = DRV_PerpCtl(DRV_SWITCH_START, &st, sizeof(st));
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to start drv switch.", u32Ret);
}

/* Reads the inner NIC's address from the settings; 0 or the failing code. */
uint32_t GetInnerIPAddr()
{
    CFG_IP_ADDR_S stRec{};
    stRec.u32NicIdx = SPNP_InnerNicIdx();
    stRec.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint32_t u32Ret = Cfg_GetLen(CFG_IP_ADDR_CMD, &stRec, sizeof(stRec));
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get ipv4 addr.");
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get inner ip addr.");
        return u32Ret;
    }
    G().inner_addr = {stRec.stIp.u16Prefix, stRec.stIp.stAddr};
    return BP_OK;
}

} // namespace

// Builds the state in a fixed order: counts and abilities, the switch-side address, one control
// block for each port from the stored camera list, then the DHCP server, and last the delayed
// start of the switch driver. No memory or an unreadable camera list makes it fail; address and
// DHCP problems only switch plug-and-play addressing off.
uint32_t SPNP_Init()
{
    gpstSpnpGlobalInfo = new (std::nothrow) SPNP_GLOBAL_INFO_S{};
    if (gpstSpnpGlobalInfo == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
        return BP_E_NOMEM;
    }
    G().poe_num = static_cast<uint16_t>(DEV_GET_POE_NUM());
    G().switch_num = static_cast<uint16_t>(DEV_GET_SWITCH_NUM());
    G().channel_num = static_cast<uint8_t>(DEV_GET_SWITCH_NUM());
    G().discover_times = kDiscoverTimes;
    uint32_t u32Val = 0;
    (void)BP_Ability_Get(16, &u32Val);
    G().multichl_ability = u32Val;
    BP_TMR_S stProbe = {.u32Type = BP_TMR_PERIODIC, .u32Expire = kProbePeriodMs, .pfnProc = PeriodicProbeProc,
                        .pArg = nullptr, .u32TimerId = 0};
    (void)BP_TMR_RegTimerProc(SPNP_Hmod(), &stProbe);
    /* Without the switch-side address, or without a DHCP server (below),
     * plug-and-play addressing stays off and the rest of spnp runs: the
     * recorder must not fail to start for it. */
    uint32_t u32Ret = GetInnerIPAddr();
    UpdateAddressing();
    // UpdateAddressing looks only at the prefix length, and after a failed read none has been set,
    // so the switch has to be forced off here.
    if (u32Ret != BP_OK)
        G().bPnpAddressing = false;
    // Both start at the network address. The loop over the cameras then raises IPCurrent to the
    // highest address held by a plug-and-play channel with protocol 2: with .5 and .9 stored the
    // next assignment starts at .10, and with none it starts at .1, which wraps to .2.
    G().IPNetSegment = G().IPCurrent = SPNP_Ipv4(G().inner_addr.stAddr) & Mask();

    // At least one element, so that data() points to real storage even when no digital channel is
    // configured.
    std::vector<CFG_IPC_INFO_S> vecCams(std::max<uint32_t>(DEV_GET_DCHANN_NUM(), 1));
    CFG_IPC_LIST_S stList = {0, vecCams.data()};
    u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Falied to get all ipc list from config file.");
        return u32Ret;
    }
    G().chl_cb.resize(G().channel_num);
    // Port n takes record n of the list, purely by position. ExistIpc and the valid-login flag are
    // not loaded, so each camera has to be found by a probe before it counts as present.
    for (uint32_t n = 0; n < G().channel_num; n++) {
        SPNP_CHL_CB_S &stChl = G().chl_cb[n];
        stChl.PortIndex = n;
        if (n >= stList.u32Count)
            continue; /* a port without camera record stays empty */
        const CFG_IPC_INFO_S &stCam = vecCams[n];
        stChl.stResCode = stCam.stResCode;
        stChl.IPAddr = stCam.stAddr;
        stChl.stCam.IpAddr = stCam.stAddr;
        stChl.DevicePort = stCam.u16Port;
        stChl.AddType = stCam.u8AddType;
        stChl.stCam.Protocol = stCam.u8Protocol;
        memcpy(stChl.stCam.Mac, stCam.au8Mac, 6);
        snprintf(stChl.stCam.UserName, sizeof(stChl.stCam.UserName), "%.*s", 19, stCam.szUserName);
        snprintf(stChl.stCam.PsWord, sizeof(stChl.stCam.PsWord), "%.*s", 63, stCam.szPassword);
        SPNP_POE_LONG_DISTANCE_S stLong{stCam.stResCode, 0, {}};
        if (Cfg_GetLen(CFG_POE_LONG_DISTANCE_CMD, &stLong, sizeof(stLong)) == BP_OK)
            (void)__SPNP_SetPoeLongDistanceToDrv(stCam.stResCode, stLong.u8LongDistance);
        /* The raw word compares with the last octet weighing most. */
        if (stCam.u8AddType == 1 && stCam.u8Protocol == 2 && SPNP_Ipv4(stCam.stAddr) > G().IPCurrent)
            G().IPCurrent = SPNP_Ipv4(stCam.stAddr);
    }
    for (auto &stCam : vecCams)
        memset(stCam.szPassword, 0, sizeof(stCam.szPassword));
    if (G().bPnpAddressing) {
        u32Ret = __SPNP_SetDhcpServer(G().inner_addr);
        if (u32Ret != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to set dhcp server.");
            G().bPnpAddressing = false;
        }
    }
    (void)RegOneShot(kRestartMs, StartDrvSwitchProc, nullptr);
    return BP_OK;
}

// Routes events of major type 1 by their minor number: port report, address change (0x2000) and
// camera offline (0x80). Others are ignored. The data is passed on with its length, and each
// handler checks the size before reading it.
void __SPNP_ProcDevStatus(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent == nullptr || pstEvent->u32Major != 1 || gpstSpnpGlobalInfo == nullptr)
        return;
    const auto *pu8Data = static_cast<const uint8_t *>(pstEvent->pData);
    if (pstEvent->u32Minor == DRV_SWITCH_EV_PORT)
        ProcPortStatus(pu8Data, pstEvent->u32DataLen);
    else if (pstEvent->u32Minor == 0x2000)
        ProcInnerIpChange(pu8Data, pstEvent->u32DataLen);
    else if (pstEvent->u32Minor == 0x80)
        ProcDevOffline(pu8Data, pstEvent->u32DataLen);
}

uint32_t SPNP_ProcChangeAddType(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_SET_ADD_TYPE_INNER_MSG_S>(pstObj);
    if (gpstSpnpGlobalInfo == nullptr || G().switch_num == 0) {
        SPNP_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Switch port num is zero.");
        return BP_E_GENERAL;
    }
    // Created before the request is decoded, so that the error paths below can already answer
    // through SPNP_SendObjRsp. The two returns before this succeeds send no answer themselves.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return u32Ret;
    }
    if (pstMsg == nullptr || VMP_Decode_Req(pstObj) != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, 50101u, "[err:%u]Decode req failed.", 50101u);
        SPNP_SendObjRsp(pstObj, 50101u);
        return 50101u;
    }
    SPNP_CHL_CB_S *pstChl = ChlByCode(*pstMsg->stResCode.Body());
    if (pstChl == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, 50103u, "Failed to get channel CB.");
        SPNP_SendObjRsp(pstObj, 50103u);
        return 50103u;
    }
    const VMP_LOGIN_ACCOUNT_S &stAcc = *pstMsg->stAccount.Body();
    // Has to be worked out before StoreCredentials overwrites the old login.
    const bool bLoginChanged = strncmp(pstChl->stCam.UserName, stAcc.szUserName, sizeof(stAcc.szUserName)) != 0 ||
                               strncmp(pstChl->stCam.PsWord, stAcc.szPassword, sizeof(stAcc.szPassword)) != 0;
    StoreCredentials(&pstChl->stCam, stAcc.szUserName, stAcc.szPassword);
    // Only the low byte counts: 0 is manual, and any other value takes the plug-and-play branch
    // when the type changes.
    const uint8_t u8NewType = static_cast<uint8_t>(pstMsg->stAddType.Body()->u32AddType & 0xFFu);
    if (u8NewType == pstChl->AddType) {
        /* Same add type: a changed login takes the camera off until it logs in again. */
        if (bLoginChanged && pstChl->AddType == 1) {
            if (pstChl->ExistIpc != 0) {
                pstChl->ExistIpc = 0;
                SPNP_SendOneDevStatus(pstChl->stResCode, 0);
                SPNP_LOG(BP_LOG_NOTICE, 0, "SendOneDevStatus channel=%u, status=%u.", pstChl->PortIndex, 0u);
                SPNP_SendOneDevKickOff(pstChl->stResCode);
            }
            // The link is bounced so that the port reports again, and that report sets the waiting
            // bit if MACs are seen. Clearing it here stops probing for the port until then.
            ClearBit(*pstChl);
            RestartPort(pstChl->PortIndex);
        }
    } else {
        pstChl->AddType = u8NewType;
        if (u8NewType == 0) {
            ClearBit(*pstChl);
        } else {
            // A found address resets the camera record, so the login stored above is replaced by
            // the default one. If no address is free, the channel keeps its old address and
            // nothing is sent.
            if (AssignNext(pstChl))
                ProcChannelMod(*pstChl);
            // The camera is already plugged in and its MAC known, so the port is marked as waiting
            // here instead of relying on a new port report.
            if (!pstChl->stMacList.empty()) {
                SetBit(*pstChl);
                pstChl->ProcStatus = SPNP_OAG_PROBE_UNFINISHED;
            }
            RestartDetect(kRestartMs);
        }
    }
    SPNP_SendObjRsp(pstObj, BP_OK);
    return BP_OK;
}

namespace {

const char *StatusText(uint32_t u32Status)
{
    // The order must follow the numeric values of ProcStatus; a new status needs an entry here and
    // a higher bound below.
    static const char *const s_apsz[] = {"Drv Mac Unready", "Drv Mac Ready", "Oag Probe Unfinished",
                                         "Oag Mod IP Failed", "Over"};
    return u32Status < 5 ? s_apsz[u32Status] : "Unknown";
}

std::string Dotted(const BP_ADDR_S &stAddr)
{
    char sz[64] = {};
    // Works on a copy with the family forced to IPv4, so that a port without a camera record also
    // prints as a dotted address.
    BP_ADDR_S st = stAddr;
    st.u16Family = BP_ADDR_FAMILY_IPV4;
    (void)BP_inet_ntop(&st, sz, sizeof(sz));
    return sz;
}

std::string DottedIp(uint32_t u32Ip)
{
    BP_ADDR_S st{};
    SPNP_SetIpv4(&st, u32Ip);
    return Dotted(st);
}

} // namespace

void SPNP_PrintGlobalInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // The print can be asked for before SPNP_Init or after a reset, when there is nothing to show.
    if (gpstSpnpGlobalInfo == nullptr)
        return;
    const SPNP_GLOBAL_INFO_S &g = G();
    BP_MtPrint(hMod, "\r\n %-8s%-12s%-16s%-12s%-12s", "poe_num", "switch_num", "discover_times", "channel_num",
               "undeal_linkport_num");
    BP_MtPrint(hMod, "\r\n %-8u%-12u%-16u%-12u%-12u", g.poe_num, g.switch_num, g.discover_times, g.channel_num,
               g.undeal_linkport_num);
    BP_MtPrint(hMod, "\r\n %-16s%-16s\r\n %-16s%-16s", "IPNetSegment", "IPCurrent", DottedIp(g.IPNetSegment).c_str(),
               DottedIp(g.IPCurrent).c_str());
    BP_MtPrint(hMod, "\r\n================================DHCP SERVER INFO=================================");
    const SPNP_DHCP_SERVER_S &d = g.stDhcpServer;
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-16s%-16s%-16s%-16s", "ulNetIdx", "ulRenewTime", "szStartIPAddr", "szEndIPAddr",
               "szNetMask", "szGateway");
    BP_MtPrint(hMod, "\r\n %-12u%-12u%-16s%-16s%-16s%-16s", d.ulNetIdx, d.ulRenewTime, d.szStartIPAddr, d.szEndIPAddr,
               d.szNetMask, d.szGateway);
    for (const SPNP_CHL_CB_S &c : g.chl_cb) {
        BP_MtPrint(hMod, "\r\n=================================CHANNEL INFO====================================");
        BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-16s", "u8ChlID", "PortIndex", "AddType", "Protocol",
                   "DevicePort", "IPAddr");
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u%-12u%-16s", c.stResCode.u8ChlID, c.PortIndex, c.AddType,
                   c.stCam.Protocol, c.DevicePort, Dotted(c.IPAddr).c_str());
        BP_MtPrint(hMod, "\r\n %-12s%-20s%-12s%-12s%-24s", "VaildFlag", "UserName", "PsWord", "ExistIpc", "ProcStatus");
        /* The password is never shown. */
        BP_MtPrint(hMod, "\r\n %-12u%-20.19s%-12s%-12u%-24s", IsValidNamePasswd(c.stResCode) ? 1u : 0u,
                   c.stCam.UserName, "******", c.ExistIpc, StatusText(c.ProcStatus));
        BP_MtPrint(hMod, "\r\n %-40s%-16s%-16s", "SeqNum", "Mac", "IpAddr");
        BP_MtPrint(hMod, "\r\n %-40.63s%-16s%-16s", c.stCam.SeqNum, MacText(c.stCam.Mac).c_str(),
                   Dotted(c.stCam.IpAddr).c_str());
    }
}

void SPNP_ResetForTest()
{
    if (gpstSpnpGlobalInfo != nullptr) {
        // Must come before the delete, because the child's pid is kept in the global info. Without
        // it the server would keep running and could only be found through the pid file.
        SPNP_StopDhcpServer();
        delete gpstSpnpGlobalInfo;
        gpstSpnpGlobalInfo = nullptr;
    }
    SPNP_RARP_Reset();
    gpstSpnpMod = nullptr;
}
