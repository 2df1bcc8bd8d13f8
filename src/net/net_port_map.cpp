/*
 * Port mapping (net_port_map.h). All gateway work runs on one worker
 * thread fed by a one-slot mailbox; handlers, the event and the check
 * timer only post.
 */
#include "src/net/net_port_map.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "src/net/cloud_login_stub.h"
#include "src/net/net_internal.h"
#include "src/net/net_login_func.h"
#include "src/net/net_port.h"
#include "src/net/net_upnp.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

constexpr uint16_t kOptSetPortMap = 530;
// Two minutes between checks; CheckTimer posts command 4 at this period.
constexpr uint32_t kCheckPeriodMs = 120000;
constexpr uint32_t kMaxDraws = 16; /* random candidates of one port */
constexpr int32_t kUpnpTimeout = -207;
// Tells the worker to leave its loop. While it waits in the mailbox, __NET_PortMapPostCmd refuses
// to replace it, so a stop can't be lost to a late post.
constexpr uint32_t kCmdExit = 0xFFFFFFFFu;
// Stands for "address not known". SetUpnpMap refuses to map to it, and a failed external address
// query is shown as this text.
const char *const kNoAddr = "0.0.0.0";

/* Service-port kinds (also the kinds of IE 545/546), in mapping order. */
enum KIND_E : uint32_t { K_HTTP = 0, K_RTSP, K_MEDIA, K_SDK, K_HTTPS, K_ONVIF, K_NUM };
/* Where each kind sits in the three records. */
constexpr uint32_t s_au32CfgExt[K_NUM] = {4, 6, 10, 8, 12, 14};
// Byte offsets into NET_PORT_STATUS_S, indexed by kind. The record's order differs from the kind
// order: K_SDK (3) is at 32 but K_HTTPS (4) at 30. A change of the struct layout must be followed
// here by hand.
constexpr uint32_t s_au32StExt[K_NUM] = {24, 26, 28, 32, 30, 34};
// Offsets of the 32-bit results: 1 mapped (or manual mode), 0 not.
constexpr uint32_t s_au32StRes[K_NUM] = {52, 36, 40, 44, 48, 56};
const char *const s_apszLabel[K_NUM] = {"HTTP", "RTSP", "MEDIA", "SDK", "HTTPS", "ONVIF"};

// Goes through memcpy, so the offset needs no alignment and no aliasing rule is broken. The offset
// isn't checked: u32Off + sizeof(T) must stay inside the record.
template <class T>
T Get(const void *pv, uint32_t u32Off)
{
    T t{};
    memcpy(&t, static_cast<const uint8_t *>(pv) + u32Off, sizeof(T));
    return t;
}
template <class T>
void Put(void *pv, uint32_t u32Off, T t)
{
    memcpy(static_cast<uint8_t *>(pv) + u32Off, &t, sizeof(T));
}
uint16_t CfgExt(const CFG_UPNP_S &st, uint32_t k) { return Get<uint16_t>(&st, s_au32CfgExt[k]); }
void SetCfgExt(CFG_UPNP_S *pst, uint32_t k, uint16_t u16) { Put(pst, s_au32CfgExt[k], u16); }
// CFG_PORT_S holds its 16-bit ports in kind order, so K_SDK (3) is read at byte 6.
uint16_t SvcPort(const CFG_PORT_S &st, uint32_t k) { return Get<uint16_t>(&st, k * 2); }

/* Transition table: old state (row) to new state; 6 compares ports. */
constexpr uint8_t s_au8Trans[4][4] = {{0, 1, 1, 5}, {2, 6, 6, 7}, {2, 6, 6, 7}, {8, 1, 1, 6}};

// Two separate locks: mtxBox with cv covers the mailbox, mtxSt the status. Posting a command
// therefore doesn't wait for status access. Besides the worker, Net_PortMapInit writes st before
// it starts the thread and Net_PortMapStop after it has joined it.
struct PORTMAP_S {
    std::mutex mtxBox;
    std::condition_variable cv;
    // 0 means the slot is empty, so 0 can't be used as a command.
    uint32_t u32Cmd = 0;
    std::thread th;
    std::mutex mtxSt; /* guards st; the worker is its only writer */
    NET_PORT_STATUS_S st{};
    // Used without a lock, as the draws in SetUpnpMap happen on the worker thread alone.
    std::mt19937 rng{std::random_device{}()};
    /* A process that ends without removing the module still ends the
     * worker first. */
    ~PORTMAP_S()
    {
        // Destroying a std::thread that is still joinable ends the process through std::terminate.
        // After Net_PortMapStop the thread is already joined and this is skipped.
        if (th.joinable()) {
            {
                // The inner scope releases mtxBox before the join; the worker needs that lock to
                // pick up the exit command, so joining with it held would hang.
                std::lock_guard<std::mutex> lk(mtxBox);
                u32Cmd = 0xFFFFFFFFu;
                cv.notify_one();
            }
            th.join();
        }
    }
};
PORTMAP_S &Pm()
{
    static PORTMAP_S s;
    return s;
}

// Hands out a copy, so callers can compare and print fields or make slow gateway calls without
// holding mtxSt. The copy goes stale after an Update; code that needs the new value takes another
// one.
NET_PORT_STATUS_S Snap()
{
    std::lock_guard<std::mutex> lk(Pm().mtxSt);
    return Pm().st;
}
// Runs fn with mtxSt held. The mutex isn't recursive, so fn must not call Snap, Update or any
// helper built on them.
template <class F>
void Update(F fn)
{
    std::lock_guard<std::mutex> lk(Pm().mtxSt);
    fn(Pm().st);
}

void SetAllResults(uint32_t u32Val)
{
    Update([&](NET_PORT_STATUS_S &s) {
        for (uint32_t k = 0; k < K_NUM; k++)
            Put<uint32_t>(&s, s_au32StRes[k], u32Val);
    });
}
void SetText(char *psz, const char *pszVal)
{
    // Cuts at 63 characters plus the terminator, so psz must point to a buffer of at least 64
    // bytes.
    snprintf(psz, 64, "%s", pszVal);
}
void SetExternal(const char *psz)
{
    Update([&](NET_PORT_STATUS_S &s) { SetText(s.szExternalIpAddr, psz); });
}

/* Settings (and optionally the port record) into the status. */
void CopySettings(const CFG_UPNP_S &stCfg, const CFG_PORT_S *pstPorts)
{
    // All fields change under one lock, so a reader doesn't see a new mode with old ports. The
    // external ports stored here are what DeleteAllMap and SaveChosenPorts later read.
    Update([&](NET_PORT_STATUS_S &s) {
        s.bPortMapIsEnable = stCfg.bEnable;
        s.u32PortMapType = stCfg.u16MapType;
        for (uint32_t k = 0; k < K_NUM; k++)
            Put<uint16_t>(&s, s_au32StExt[k], CfgExt(stCfg, k));
        if (pstPorts != nullptr)
            s.stPortCfg = *pstPorts;
    });
}

uint32_t ReadCfg(CFG_UPNP_S *pstCfg, CFG_PORT_S *pstPorts)
{
    uint32_t u32Ret = Cfg_GetLen(CFG_UPNP_CMD, pstCfg, sizeof(*pstCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get cfg");
        return u32Ret;
    }
    // With pstPorts null the second read is skipped and the BP_OK of the first one is returned.
    if (pstPorts != nullptr && (u32Ret = Cfg_Get(CFG_PORT_CMD, pstPorts)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port cfg [%u]", u32Ret);
    return u32Ret;
}

uint32_t OwnAddr(char szAddr[64])
{
    BP_ADDR_S stAddr{};
    const uint32_t u32Ret = NET_GetDefaultGateIP(&stAddr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get own address. err is %u", u32Ret);
        return u32Ret;
    }
    return BP_inet_ntop(&stAddr, szAddr, 64);
}

void TellCloud()
{
    const uint32_t u32Ret = CLOUD_PortOrIpAddrChangeProc();
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to notice cloud");
}

// Only posts, so the gateway work stays on the worker and the timer callback returns at once.
void CheckTimer(uint32_t, void *)
{
    __NET_PortMapPostCmd(4);
}

void TryRegistTimer()
{
    // A non-zero id marks the timer as running, which keeps a repeated enable from registering a
    // second one.
    if (Snap().u32TimerId != 0)
        return;
    BP_TMR_S stTmr{BP_TMR_PERIODIC, kCheckPeriodMs, CheckTimer, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to BP_TMR_RegTimerProc");
        return;
    }
    Update([&](NET_PORT_STATUS_S &s) { s.u32TimerId = stTmr.u32TimerId; });
}

void CancelTimer()
{
    const uint32_t u32Id = Snap().u32TimerId;
    if (u32Id == 0)
        return;
    // If this fails the id is kept, so the timer still counts as running and a later CancelTimer
    // tries again.
    if (BP_TMR_Unregist(NET_ModHandle(), u32Id) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to BP_TMR_Unregist ulTimerId:%lu", static_cast<unsigned long>(u32Id));
        return;
    }
    Update([](NET_PORT_STATUS_S &s) { s.u32TimerId = 0; });
}

// Takes the address from the status, so callers store szInternalIpAddr first. It returns nothing:
// success is read back from bIsUPnPInit.
void StartUpnp()
{
    const NET_PORT_STATUS_S s = Snap();
    const uint32_t u32Ret = Upnp_Init(s.szInternalIpAddr, 0);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Upnp_Init [%u]", u32Ret);
    Update([&](NET_PORT_STATUS_S &st) { st.bIsUPnPInit = u32Ret == BP_OK ? 1 : 0; });
}
void StopUpnp()
{
    Upnp_Deinit();
    Update([](NET_PORT_STATUS_S &s) { s.bIsUPnPInit = 0; });
}

/* Maps one port (__NET_SetUpnpMap): 0 with *pu16Ext the external port
 * used, else the last answer. */
int32_t SetUpnpMap(uint16_t u16InPort, uint32_t u32Mode, const char *pszIp, const CFG_PORT_S &stPorts,
                   uint16_t *pu16Ext)
{
    if (strcmp(pszIp, kNoAddr) == 0 || u32Mode > NET_PORTMAP_UPNP_USER)
        return BP_E_PARAM;
    uint16_t u16Cand = *pu16Ext;
    // Limits the calls to Upnp_SetPortMap to two. A candidate that is already taken costs no
    // attempt, only a draw, so the loop also needs u32Draws to end.
    uint32_t u32Attempts = 2;
    uint32_t u32Draws = 0;
    for (;;) {
        const uint32_t u32Check = Upnp_CheckPortMap(u16Cand, u16InPort, 1, pszIp, &stPorts);
        NET_LOG(BP_LOG_DETAIL, u32Check, "Upnp_CheckPortMap: %hu, ret[%u]", u16Cand, u32Check);
        // BP_OK from the check becomes 0 here: the mapping already exists as wanted and is kept
        // without another set call.
        int32_t s32Ret = static_cast<int32_t>(u32Check);
        // An old entry on this external port is deleted first and then set anew on the same port.
        if (u32Check == UPNP_E_OLD) {
            Upnp_DeletePortMap(u16Cand, 1, "Inner_Del_Old");
            s32Ret = Upnp_SetPortMap(u16Cand, u16InPort, 1, pszIp);
            u32Attempts--;
        } else if (u32Check != BP_OK && u32Check != UPNP_E_TAKEN) {
            s32Ret = Upnp_SetPortMap(u16Cand, u16InPort, 1, pszIp);
            u32Attempts--;
        }
        // In user mode the port was chosen by the user, so there is one try and no random
        // replacement; *pu16Ext stays as it came in.
        if (u32Mode == NET_PORTMAP_UPNP_USER)
            return s32Ret;
        if (s32Ret == 0) {
            *pu16Ext = u16Cand;
            return 0;
        }
        // Allows the configured port plus 16 draws: the 17th failure raises u32Draws to 17 and
        // ends the loop. *pu16Ext keeps the configured port on this path.
        if (u32Attempts == 0 || ++u32Draws > kMaxDraws)
            return s32Ret;
        // The remainder is 0 to 10000, so candidates run from 50000 to 60000 and fit 16 bits.
        u16Cand = static_cast<uint16_t>(50000 + Pm().rng() % 10001);
    }
}

/* A mapping pass over the six ports. false when a library time-out ended
 * it (the client was restarted). The chosen ports land in *pstCfg. */
bool MapPass(CFG_UPNP_S *pstCfg, const CFG_PORT_S &stPorts);

/* __NET_InitPortMapStatus: the status from the settings, mapping in a
 * UPnP mode. */
void InitStatus()
{
    // Stops the periodic check while the status is rebuilt; only the UPnP path below registers it
    // again.
    CancelTimer();
    CFG_UPNP_S stCfg{};
    CFG_PORT_S stPorts{};
    if (ReadCfg(&stCfg, &stPorts) != BP_OK)
        return;
    // Neither case starts the client. Manual mode reports every port as 1 because no gateway call
    // is needed for it, a disabled one as 0.
    if (stCfg.bEnable == 0 || stCfg.u16MapType == NET_PORTMAP_MANUAL) {
        CopySettings(stCfg, &stPorts);
        SetAllResults(stCfg.bEnable == 0 ? 0 : 1);
        SetExternal(kNoAddr);
        return;
    }
    StartUpnp();
    // On false, MapPass has already run InitStatus again from the start. Going on would overwrite
    // that newer status with this call's older data.
    if (!MapPass(&stCfg, stPorts))
        return;
    char szExt[64] = {};
    if (Upnp_GetExternalIpAddr(szExt) != 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Upnp_GetExternalIpAddr");
        SetText(szExt, kNoAddr);
    }
    CopySettings(stCfg, &stPorts);
    SetExternal(szExt);
    TryRegistTimer();
    // Auto mode may have drawn new external ports; storing them makes the next pass ask for the
    // same ones first.
    if (Cfg_SetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to set cfg");
}

// Works through the kinds in order and records each result as soon as it is known. A port that
// merely fails doesn't stop the pass; only a time-out does. It then restarts the client through
// InitStatus, and the caller must drop its own copy of the settings.
bool MapPass(CFG_UPNP_S *pstCfg, const CFG_PORT_S &stPorts)
{
    const NET_PORT_STATUS_S s = Snap();
    for (uint32_t k = 0; k < K_NUM; k++) {
        uint16_t u16Ext = CfgExt(*pstCfg, k);
        const int32_t s32Ret = SetUpnpMap(SvcPort(stPorts, k), pstCfg->u16MapType, s.szInternalIpAddr, stPorts, &u16Ext);
        // After a failure this writes back the port that was there before.
        SetCfgExt(pstCfg, k, u16Ext);
        Update([&](NET_PORT_STATUS_S &st) { Put<uint32_t>(&st, s_au32StRes[k], s32Ret == 0 ? 1 : 0); });
        if (s32Ret == kUpnpTimeout) {
            StopUpnp();
            InitStatus();
            return false;
        }
    }
    return true;
}

/* NET_UpnpMap: 0 after a whole pass, the settings in the status. */
uint32_t NET_UpnpMap()
{
    CFG_UPNP_S stCfg{};
    CFG_PORT_S stPorts{};
    uint32_t u32Ret = ReadCfg(&stCfg, &stPorts);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The restart inside MapPass has refreshed the status already, so nothing is copied here.
    if (!MapPass(&stCfg, stPorts))
        return static_cast<uint32_t>(kUpnpTimeout);
    // BP_OK means the pass ran to its end, not that each port was mapped; the results in the
    // status tell that.
    CopySettings(stCfg, &stPorts);
    return BP_OK;
}

// Uses the external ports in the status, not those in the settings: the change handler stores new
// settings before it posts, so the settings may no longer name the ports that were mapped.
void DeleteAllMap()
{
    const NET_PORT_STATUS_S s = Snap();
    for (uint32_t k = 0; k < K_NUM; k++)
        if (Get<uint32_t>(&s, s_au32StRes[k]) == 1)
            Upnp_DeletePortMap(Get<uint16_t>(&s, s_au32StExt[k]), 1, s_apszLabel[k]);
}

// Reads the settings again and replaces just the six external ports with those in the status, so
// CopySettings must have put the chosen ports there first.
void SaveChosenPorts()
{
    CFG_UPNP_S stCfg{};
    if (ReadCfg(&stCfg, nullptr) != BP_OK)
        return;
    const NET_PORT_STATUS_S s = Snap();
    for (uint32_t k = 0; k < K_NUM; k++)
        SetCfgExt(&stCfg, k, Get<uint16_t>(&s, s_au32StExt[k]));
    if (Cfg_SetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to save port to Cfg");
}

void AskExternal()
{
    char szExt[64] = {};
    if (Upnp_GetExternalIpAddr(szExt) != 0) {
        NET_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Fail to Upnp_GetExternalIpAddr");
        SetText(szExt, kNoAddr);
    }
    SetExternal(szExt);
}

/* Everything mapped so far goes; the client stops. */
void TearDownMappings()
{
    // Must come first: it needs the results that the next call clears and the client that StopUpnp
    // ends.
    DeleteAllMap();
    SetAllResults(0);
    SetExternal(kNoAddr);
    StopUpnp();
}

void ChangeToEnable() /* 1 */
{
    // Manual mode leaves all results at 1 without any mapping made by the client. Clearing them
    // keeps DeleteAllMap from treating those ports as mapped.
    SetAllResults(0);
    char szOwn[64] = {};
    if (OwnAddr(szOwn) != BP_OK)
        return;
    const NET_PORT_STATUS_S s = Snap();
    if (s.bIsUPnPInit == 0) {
        Update([&](NET_PORT_STATUS_S &st) { SetText(st.szInternalIpAddr, szOwn); });
        StartUpnp();
        if (Snap().bIsUPnPInit == 0)
            return;
    } else if (strcmp(szOwn, s.szInternalIpAddr) != 0) {
        // The own address has changed, so the client is stopped and started again on the new one;
        // this command ends without mapping.
        TearDownMappings();
        Update([&](NET_PORT_STATUS_S &st) { SetText(st.szInternalIpAddr, szOwn); });
        StartUpnp();
        return;
    }
    // A failed pass is only logged; the external address, the cloud notice and the timer still
    // follow.
    if (NET_UpnpMap() != BP_OK) {
        const NET_PORT_STATUS_S r = Snap();
        NET_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Fail to NET_UpnpMap %u %u %u %u %u %u", r.bHTTPPortStatus,
                r.bRTSPPortStatus, r.bMEDIAPortStatus, r.bSDKPortStatus, r.bHTTPSPortStatus, r.bOnvifPortStatus);
    }
    AskExternal();
    TellCloud();
    TryRegistTimer();
    // The mode in the status comes from CopySettings inside NET_UpnpMap. In user mode the settings
    // already hold the ports in use, so there is nothing to save.
    if (Snap().u32PortMapType == NET_PORTMAP_UPNP_AUTO)
        SaveChosenPorts();
}

void ChangeToDisable() /* 2 */
{
    // Goes before the teardown, as a later check would find the client stopped and start it again.
    CancelTimer();
    TearDownMappings();
    Update([](NET_PORT_STATUS_S &s) { s.bPortMapIsEnable = 0; });
    TellCloud();
}

// Rebuilds everything without comparing first. It is posted when external ports changed within the
// UPnP modes or a service port event came in. The check timer is left as it is.
void ResetEnable() /* 3 */
{
    TearDownMappings();
    char szOwn[64] = {};
    if (OwnAddr(szOwn) != BP_OK)
        return;
    Update([&](NET_PORT_STATUS_S &st) { SetText(st.szInternalIpAddr, szOwn); });
    StartUpnp();
    if (Snap().bIsUPnPInit == 0)
        return;
    if (NET_UpnpMap() != BP_OK)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to NET_UnnpMap");
    AskExternal();
    TellCloud();
    if (Snap().u32PortMapType == NET_PORTMAP_UPNP_AUTO)
        SaveChosenPorts();
}

void CheckPortProc() /* 4 */
{
    char szOwn[64] = {};
    CFG_UPNP_S stCfg{};
    CFG_PORT_S stPorts{};
    if (OwnAddr(szOwn) != BP_OK || ReadCfg(&stCfg, &stPorts) != BP_OK)
        return;
    // Taken once, so the port record and the address are compared against the same state.
    NET_PORT_STATUS_S s = Snap();
    if (s.bIsUPnPInit == 0) {
        Update([&](NET_PORT_STATUS_S &st) { SetText(st.szInternalIpAddr, szOwn); });
        StartUpnp();
        if (Snap().bIsUPnPInit == 0)
            return;
    } else if (memcmp(&stPorts, &s.stPortCfg, 12) != 0 || strcmp(szOwn, s.szInternalIpAddr) != 0) {
        // The comparison above covers 12 bytes, the six 16-bit service ports. A changed port or
        // own address means the existing mappings lead to the wrong place, so they are removed
        // before the status takes the new values.
        TearDownMappings();
        Update([&](NET_PORT_STATUS_S &st) {
            SetText(st.szInternalIpAddr, szOwn);
            st.stPortCfg = stPorts;
        });
        StartUpnp();
        return; /* the next check maps */
    }
    Update([&](NET_PORT_STATUS_S &st) { st.u32PortMapType = stCfg.u16MapType; });
    if (!MapPass(&stCfg, stPorts))
        return;
    char szExt[64] = {};
    if (Upnp_GetExternalIpAddr(szExt) != 0) {
        NET_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Fail to Upnp_GetExternalIpAddr");
        SetText(szExt, kNoAddr);
    }
    s = Snap();
    // Compares the external address and the six ports with the status. If all match, neither the
    // cloud nor the settings are touched, so a quiet check writes nothing. If, say, HTTP moved
    // from 8080 to a drawn 50123, the status, the cloud and the settings are updated.
    bool bSame = strcmp(szExt, s.szExternalIpAddr) == 0;
    for (uint32_t k = 0; k < K_NUM; k++)
        bSame = bSame && CfgExt(stCfg, k) == Get<uint16_t>(&s, s_au32StExt[k]);
    if (bSame)
        return;
    // Before SaveChosenPorts, which takes the ports from the status.
    CopySettings(stCfg, &stPorts);
    SetExternal(szExt);
    TellCloud();
    SaveChosenPorts();
}

// Makes no gateway call: manual mode just shows the stored ports with all results at 1. The null
// argument leaves the port record in the status unchanged.
void CloseToManual() /* 5, 9 */
{
    CFG_UPNP_S stCfg{};
    if (ReadCfg(&stCfg, nullptr) != BP_OK)
        return;
    CopySettings(stCfg, nullptr);
    SetAllResults(1);
    TellCloud();
}

// Manual mode has no client mappings to delete, so clearing the status is enough.
void ManualToClose() /* 8 */
{
    SetAllResults(0);
    Update([](NET_PORT_STATUS_S &s) { s.bPortMapIsEnable = 0; });
    TellCloud();
}

void RunCmd(uint32_t u32Cmd)
{
    switch (u32Cmd) {
    case 1: ChangeToEnable(); break;
    case 2: ChangeToDisable(); break;
    case 3: ResetEnable(); break;
    case 4: CheckPortProc(); break;
    case 5:
    case 9: CloseToManual(); break;
    case 7:
        // From a UPnP mode to manual. The disable step runs first, while the status still holds
        // the ports that were mapped; CloseToManual then copies the new settings over it,
        // including the enable flag that the disable step cleared.
        ChangeToDisable();
        CloseToManual();
        break;
    case 8: ManualToClose(); break;
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unsupport operation %u", u32Cmd); break;
    }
}

void __NET_PortMapStatusProc()
{
    // Runs before the mailbox is read; a command posted meanwhile waits in the slot.
    InitStatus();
    for (;;) {
        uint32_t u32Cmd = 0;
        {
            std::unique_lock<std::mutex> lk(Pm().mtxBox);
            // The condition covers spurious wake-ups and a post made before the worker began to
            // wait.
            Pm().cv.wait(lk, [] { return Pm().u32Cmd != 0; });
            u32Cmd = Pm().u32Cmd;
            // Empties the slot under the lock, which is released before RunCmd, so posting stays
            // quick during long gateway work.
            Pm().u32Cmd = 0;
        }
        // Looked at between commands only, so a stop waits for the running command to finish.
        if (u32Cmd == kCmdExit)
            return;
        RunCmd(u32Cmd);
    }
}

/* The command a settings change posts (0 none). */
uint32_t TransitionCmd(const CFG_UPNP_S &stOld, const CFG_UPNP_S &stNew)
{
    // State 0 is disabled, otherwise the mode plus 1, which gives the row and column of
    // s_au8Trans.
    const uint32_t u32Old = stOld.bEnable == 0 ? 0 : stOld.u16MapType + 1u;
    const uint32_t u32New = stNew.bEnable == 0 ? 0 : stNew.u16MapType + 1u;
    // A mode outside the table must not index it; no command is posted then.
    if (u32Old > 3 || u32New > 3)
        return 0;
    // From state 0 to state 3 (manual) gives 5, the way back gives 8. An entry of 6 isn't a
    // command itself: it asks for the port comparison below.
    const uint32_t u32Cmd = s_au8Trans[u32Old][u32New];
    if (u32Cmd != 6)
        return u32Cmd;
    // One changed external port is enough: 9 refreshes the manual status, 3 remaps in a UPnP mode.
    // With no difference nothing is posted.
    for (uint32_t k = 0; k < K_NUM; k++)
        if (CfgExt(stOld, k) != CfgExt(stNew, k))
            return stNew.u16MapType == NET_PORTMAP_MANUAL ? 9u : 3u;
    return 0;
}

/* External ports of the new settings that would collide: the code of the
 * first equal pair, else 0. */
uint32_t ClashCode(const CFG_UPNP_S &st)
{
    // The 15 entries are all pairs of the six kinds, and the code belongs to the second kind of a
    // pair. The order decides which code is returned: if all six ports are equal, ONVIF against
    // HTTP is met first and gives NET_E_PORT_HTTP. Two ports of 0 count as equal too.
    const struct {
        uint32_t u32A, u32B, u32Code;
    } astPairs[] = {
        {K_ONVIF, K_HTTP, NET_E_PORT_HTTP},  {K_ONVIF, K_RTSP, NET_E_PORT_RTSP},  {K_ONVIF, K_HTTPS, NET_E_PORT_HTTPS},
        {K_MEDIA, K_HTTP, NET_E_PORT_HTTP},  {K_MEDIA, K_RTSP, NET_E_PORT_RTSP},  {K_MEDIA, K_HTTPS, NET_E_PORT_HTTPS},
        {K_SDK, K_HTTP, NET_E_PORT_HTTP},    {K_SDK, K_RTSP, NET_E_PORT_RTSP},    {K_SDK, K_HTTPS, NET_E_PORT_HTTPS},
        {K_RTSP, K_HTTP, NET_E_PORT_HTTP},   {K_HTTPS, K_HTTP, NET_E_PORT_HTTP},  {K_HTTPS, K_RTSP, NET_E_PORT_RTSP},
        {K_MEDIA, K_ONVIF, NET_E_PORT_ONVIF}, {K_SDK, K_ONVIF, NET_E_PORT_ONVIF}, {K_SDK, K_MEDIA, NET_E_PORT_MEDIA},
    };
    for (const auto &stPair : astPairs)
        if (CfgExt(st, stPair.u32A) == CfgExt(st, stPair.u32B)) {
            NET_LOG(BP_LOG_ERROR, stPair.u32Code, "Exetern port err[%u]", stPair.u32Code);
            return stPair.u32Code;
        }
    return BP_OK;
}

void ToAddr(const char *psz, BP_ADDR_S *pstAddr)
{
    // Text that can't be parsed gives a zeroed address instead of a half-filled one.
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, psz, pstAddr) != BP_OK)
        *pstAddr = BP_ADDR_S{};
}

} // namespace

void __NET_PortMapPostCmd(uint32_t u32Cmd)
{
    PORTMAP_S &pm = Pm();
    std::lock_guard<std::mutex> lk(pm.mtxBox);
    if (pm.u32Cmd == kCmdExit || (u32Cmd == 4 && pm.u32Cmd == 2))
        return; /* a check never replaces a waiting disable */
    // One slot only: a newer command replaces a waiting one, and the worker runs just the last.
    pm.u32Cmd = u32Cmd;
    pm.cv.notify_one();
}

uint32_t Net_PortMapInit()
{
    PORTMAP_S &pm = Pm();
    CFG_UPNP_S stCfg{};
    CFG_PORT_S stPorts{};
    uint32_t u32Ret = ReadCfg(&stCfg, &stPorts);
    if (u32Ret != BP_OK)
        return u32Ret;
    char szOwn[64] = {};
    {
        std::lock_guard<std::mutex> lk(pm.mtxSt);
        pm.st = NET_PORT_STATUS_S{};
    }
    if ((u32Ret = OwnAddr(szOwn)) != BP_OK)
        return u32Ret;
    // InitStatus doesn't set the internal address itself but starts the client with it, so it has
    // to be in the status before the thread runs.
    Update([&](NET_PORT_STATUS_S &s) { SetText(s.szInternalIpAddr, szOwn); });
    CopySettings(stCfg, &stPorts);
    SetExternal(kNoAddr);
    {
        std::lock_guard<std::mutex> lk(pm.mtxBox);
        // Drops whatever was posted while no worker ran; InitStatus reads the current settings
        // anyway.
        pm.u32Cmd = 0;
    }
    try {
        // The constructor throws std::system_error if the thread can't be created, which the
        // handler below turns into a return code.
        pm.th = std::thread(__NET_PortMapStatusProc);
    } catch (const std::system_error &) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

void Net_PortMapStop()
{
    PORTMAP_S &pm = Pm();
    // Not started or already stopped; a second stop does nothing.
    if (!pm.th.joinable())
        return;
    {
        std::lock_guard<std::mutex> lk(pm.mtxBox);
        // Replaces a waiting command, which is then not run.
        pm.u32Cmd = kCmdExit;
        pm.cv.notify_one();
    }
    pm.th.join();
    // After the join no worker uses the client any more, so it can be stopped from this thread.
    if (Snap().bIsUPnPInit != 0)
        StopUpnp();
    std::lock_guard<std::mutex> lk(pm.mtxSt);
    pm.st = NET_PORT_STATUS_S{};
}

void NET_GetPortStatus(NET_PORT_STATUS_S *pstOut)
{
    if (pstOut != nullptr)
        *pstOut = Snap();
}

// Returns 1 when the caller says mapping is off, 2 when at least one port has result 0, and 0 when
// none has. Manual mode gives 0, as its results are all 1.
uint32_t NET_GetPortMapState(uint32_t bEnable)
{
    if (bEnable == 0)
        return 1;
    const NET_PORT_STATUS_S s = Snap();
    for (uint32_t k = 0; k < K_NUM; k++)
        if (Get<uint32_t>(&s, s_au32StRes[k]) == 0)
            return 2;
    return 0;
}

uint32_t NET_ProcSetPortMap(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SET_PORT_MAP_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "vmp_decode_req failed");
    // Without a message there is nothing to answer on; with one, each error below is sent back
    // before returning.
    if (pst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "No permission for user(%.20s) to config.", pst->stUserLog.Body()->szUserName);
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    NET_OptLog(pst->stUserLog.Body(), kOptSetPortMap);
    CFG_UPNP_S stOld{};
    if ((u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stOld, sizeof(stOld))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cfg.");
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Starts from the stored settings, so ports the request doesn't name keep their values.
    CFG_UPNP_S stNew = stOld;
    // Only the low byte counts, here and for the mode.
    const uint32_t u32Enable = pst->stEnabled.Body()->u32Enable & 0xFF;
    const uint32_t u32Mode = pst->stMappingMode.Body()->u32MappingMode & 0xFF;
    /* A mode beyond manual has no row in the transition table. */
    if (u32Mode > NET_PORTMAP_MANUAL) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid port map type %u", u32Mode);
        Net_COMM_SendRsp(pst, BP_E_PARAM);
        return BP_E_PARAM;
    }
    // With auto mode enabled the ports in the request are ignored, since the worker chooses them
    // itself.
    if (u32Mode != NET_PORTMAP_UPNP_AUTO || u32Enable == 0)
        for (uint32_t i = 0; i < pst->stDynMappings.Count(); i++) {
            // The low byte is the kind and the upper 16 bits are the external port: 0x022A0001
            // sets kind 1 (RTSP) to 0x022A, which is 554.
            const uint32_t u32Val = pst->stDynMappings.At(i)->u32Value;
            const uint32_t u32Kind = u32Val & 0xFF;
            if (u32Kind >= K_NUM) {
                NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "switch to find u16ExternalPort failed.");
                // An unknown kind is skipped; the other entries still apply.
                continue;
            }
            SetCfgExt(&stNew, u32Kind, static_cast<uint16_t>(u32Val >> 16));
        }
    stNew.bEnable = static_cast<uint8_t>(u32Enable);
    stNew.u16MapType = static_cast<uint16_t>(u32Mode);
    // Checked before anything is stored, so a clash leaves the old settings in force. It applies
    // to a disabled mapping as well.
    if ((u32Ret = ClashCode(stNew)) != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Stored before the command is posted, because the worker reads the settings from the
    // configuration and not from the mailbox.
    if ((u32Ret = Cfg_SetLen(CFG_UPNP_CMD, &stNew, sizeof(stNew))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to set cfg");
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    const uint32_t u32Cmd = TransitionCmd(stOld, stNew);
    if (u32Cmd != 0)
        __NET_PortMapPostCmd(u32Cmd);
    // Success means the settings are stored; the mapping runs later on the worker, and its outcome
    // is seen through the query.
    Net_COMM_SendRsp(pst, BP_OK);
    return BP_OK;
}

uint32_t NET_ProcQueryPortMap(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QUERY_PORT_MAP_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to VMP_CreateRspMsg");
        return u32Ret;
    }
    // The count is set before the encode, and the entries are filled after it; keep this order.
    pst->stMappings.SetCount(K_NUM);
    CFG_UPNP_S stCfg{};
    CFG_PORT_S stPorts{};
    // The first failing step sets the code and skips the rest; the answer goes out either way.
    if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to VMP_Encode_Rsp");
    else if ((u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cfg");
    else if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPorts)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port cfg, err is %u", u32Ret);
    if (u32Ret == BP_OK) {
        const NET_PORT_STATUS_S s = Snap();
        pst->stRspEnabled.Body()->u32Enable = stCfg.bEnable;
        pst->stRspMappingMode.Body()->u32MappingMode = stCfg.u16MapType;
        for (uint32_t k = 0; k < K_NUM; k++) {
            VMP_PORT_MAPPING_S *pstMap = pst->stMappings.At(k);
            pstMap->u32Enable = stCfg.bEnable;
            // Low byte the kind, next byte its result: HTTPS (4) mapped gives 4 | 1 << 8 = 0x104.
            pstMap->u32Index = k | ((Get<uint32_t>(&s, s_au32StRes[k]) & 0xFF) << 8);
            pstMap->u16InPort = SvcPort(stPorts, k);
            // Ports and mode come from the stored settings, results and addresses from the status,
            // so right after a change the two can differ until the worker has caught up.
            pstMap->u16ExPort = CfgExt(stCfg, k);
            ToAddr(s.szInternalIpAddr, &pstMap->stInAddr);
            ToAddr(s.szExternalIpAddr, &pstMap->stExAddr);
        }
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

void NET_ProcPortEvent(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent == nullptr || pstEvent->u32DataLen == 0)
        return;
    CFG_UPNP_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Upnp Cfg failed(ErrCode = %u)", u32Ret);
        return;
    }
    // The mappings lead to the old service port, so they are rebuilt in full. Manual or disabled
    // mapping has nothing to rebuild.
    if (stCfg.bEnable == 1 && stCfg.u16MapType <= NET_PORTMAP_UPNP_USER)
        __NET_PortMapPostCmd(3);
}

void NET_MtPortStatus(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // One snapshot for the whole row, so its values belong together.
    const NET_PORT_STATUS_S s = Snap();
    BP_MtPrint(hMod,
               "\r\n %-9s%-9s%-10s%-12s%-14s%-10s%-16s%-16s%-18s%-18s%-16s%-18s%-16s%-16s%-14s%-16s%-18s%-18s%-14s"
               "%-16s%-16s%-18s%-8s%-10s",
               "HttpPort", "RTSPPort", "MediaPort", "SdkMapPort", "HttpsMapPort", "OnvifPort", "HttpMappingPort",
               "RtspMappingport", "MediaMappingPort", "HttpsMappingPort", "SdkMappingPort", "OnvifMappingPort",
               "RTSPPortStatus", "MEDIAPortStatus", "SDKPortStatus", "HTTPSPortStatus", "HTTPPortStatus",
               "OnvifPortStatus", "UpnpIsEnable", "u32PortMapType", "InternalIpAddr", "szExternalIpAddr", "TimerId",
               "IsUPnPInit");
    // The arguments follow the heading order, which isn't the kind order: HTTPS comes before SDK
    // among the mapped ports, and the HTTP result comes after the HTTPS one. Widths must match the
    // heading's.
    BP_MtPrint(hMod,
               "\r\n %-9u%-9u%-10u%-12u%-14u%-10u%-16u%-16u%-18u%-18u%-16u%-18u%-16u%-16u%-14u%-16u%-18u%-18u%-14u"
               "%-16u%-16s%-18s%-8u%-10u",
               s.stPortCfg.u16HttpPort, s.stPortCfg.u16RtspPort, s.stPortCfg.u16MediaPort, s.stPortCfg.u16SdkPort,
               s.stPortCfg.u16HttpsPort, s.stPortCfg.u16OnvifPort, s.u16HttpMappingPort, s.u16RtspMappingport,
               s.u16MediaMappingPort, s.u16HttpsMappingPort, s.u16SdkMappingPort, s.u16OnvifMappingPort,
               s.bRTSPPortStatus, s.bMEDIAPortStatus, s.bSDKPortStatus, s.bHTTPSPortStatus, s.bHTTPPortStatus,
               s.bOnvifPortStatus, s.bPortMapIsEnable, s.u32PortMapType, s.szInternalIpAddr, s.szExternalIpAddr,
               s.u32TimerId, s.bIsUPnPInit);
}
