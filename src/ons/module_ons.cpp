/*
 * Module "ons": the recorder's ONVIF device server. It registers, starts
 * the request server and follows the platform's port and address events.
 */
#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_sock.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/net/net_login_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_ptz.h"
#include "src/ons/ons_rtsp.h"
#include "src/ons/ons_search_func.h"

namespace {

// Keeps the ONVIF server's shared state in g_stOns and ties it to the platform. The descriptor
// linked by Module_Ons_Ctor leads through Module_Ons_Create and __mod_init to __mod_reg, which
// registers the socket handler and the maintenance commands and then brings the server up in
// InitOnvifServer. Platform events arrive on callbacks: port and address changes are applied at
// once, while a copy of each system event waits in a queue until ONS_DrainSysEvents is called. The
// ONS_PUB functions hand the ids, port, address and mode to other code.
constexpr uint32_t kEvAlarmMajor = 0;
constexpr uint32_t kEvSysMajor = 1;
// Minor codes are single bits and this mask joins the wanted ones: 0x2 for the address, 0x40, 0x80
// and 0x100 for the channel changes that ONS_DrainSysEvents forwards, 0x20000 and 0x40000 for the
// two ports. 0x400000 and 0x800000 have no branch in this module and are only passed on to the
// RTSP and event services. A further minor code handled below needs its bit here as well.
constexpr uint32_t kEvSysMask = 0xC601C2;
constexpr uint32_t kEvAddrChanged = 2;
constexpr uint32_t kEvOnvifPort = 0x20000;
constexpr uint32_t kEvRtspPort = 0x40000;

// Owns its payload bytes, because the copy is read in ONS_DrainSysEvents after the callback that
// supplied pData has returned.
struct ONS_SYS_EVENT_COPY_S {
    uint32_t u32Major;
    uint32_t u32Minor;
    std::vector<uint8_t> vecData;
};

struct ONS_MOD_S {
    // Both ids are set in __mod_reg before the event callbacks are registered and the server
    // starts; afterwards they are only read.
    uint32_t u32ModId = 0;
    uint32_t hMod = 0;
    std::atomic<uint32_t> u32Seq{0};
    // 82 and 554 stay in force when PubInit cannot read the port configuration.
    std::atomic<uint16_t> u16OnvifPort{82};
    std::atomic<uint16_t> u16RtspPort{554};
    // Guards szDeviceIP, which PubInit and the address event write and ONS_PUB_GetDeviceIPStr
    // copies out.
    std::mutex mtxIp;
    char szDeviceIP[32] = {};
    std::atomic<bool> bBackupMode{false};
    // Guards dqEvents, filled by the system event callback and emptied by ONS_DrainSysEvents.
    std::mutex mtxEvents;
    std::deque<ONS_SYS_EVENT_COPY_S> dqEvents;
};
ONS_MOD_S g_stOns;

// Needs static storage, since Module_Ons_Ctor hands its address to the module frame.
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Ons_Create, 0, "ons"};

// Loads address, ports and work mode into g_stOns. Each failed lookup is logged and leaves a
// usable default, so the result is 0 in every case and a missing setting does not keep the module
// from starting.
uint32_t PubInit()
{
    BP_ADDR_S stAddr{};
    uint32_t u32Ret = NET_GetDefaultGateIP(&stAddr);
    if (u32Ret != 0) {
        /* No address yet (a lease still to come): the server starts all the
         * same, answers with the connection's own address and takes the
         * address from its change event. */
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device ip(%d)", static_cast<int>(u32Ret));
    } else {
        std::lock_guard lk(g_stOns.mtxIp);
        (void)BP_inet_ntop(&stAddr, g_stOns.szDeviceIP, sizeof(g_stOns.szDeviceIP));
    }
    CFG_PORT_S stPort{};
    u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret == 0) {
        g_stOns.u16OnvifPort = stPort.u16OnvifPort;
        g_stOns.u16RtspPort = stPort.u16RtspPort;
    } else {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get port cfg, err is %u", u32Ret);
    }
    CORE_CFG_HA_WORK_MODE_S stMode{255};
    if (Cfg_Get(CFG_HA_WORK_MODE_CMD, &stMode) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get work mode failed.");
        // Without this the initial 255 would survive a failed read and count as backup mode, as
        // any non-zero value does.
        stMode.u8WorkMode = 0;
    }
    g_stOns.bBackupMode = stMode.u8WorkMode != 0;
    return 0;
}

// Moves the ONVIF server to the port in the first two payload bytes; a missing or shorter payload
// leaves the running server alone.
void ProcOnvifPortChanged(const void *pData, uint32_t u32Len)
{
    if (pData == nullptr || u32Len < sizeof(uint16_t))
        return;
    uint16_t u16Port = 0;
    memcpy(&u16Port, pData, sizeof(u16Port));
    // The stop comes before the new number is stored and the start after it, so the old server
    // never runs beside the new port value.
    ONS_StopServer();
    g_stOns.u16OnvifPort = u16Port;
    if (ONS_StartServer() != 0)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create.");
    else
        ONS_LOG(BP_LOG_DETAIL, 0, "Modify onvif port success, new port is %u.", u16Port);
}

// Applies the events that change this module's own settings; other minor codes fall through
// without effect. Payloads are read with memcpy, which puts no alignment demand on pData.
void ProcSysEvent(const BP_EVENT_S *pstEvent)
{
    if (pstEvent->u32Major != kEvSysMajor)
        return;
    if (pstEvent->u32Minor == kEvOnvifPort) {
        ProcOnvifPortChanged(pstEvent->pData, pstEvent->u32DataLen);
    } else if (pstEvent->u32Minor == kEvRtspPort && pstEvent->pData != nullptr &&
               pstEvent->u32DataLen >= sizeof(uint16_t)) {
        uint16_t u16Port = 0;
        memcpy(&u16Port, pstEvent->pData, sizeof(u16Port));
        // If the old listener cannot be taken down, the handler returns before storing the port,
        // so u16RtspPort still names the one in use.
        if (ONS_RTSP_DeInit() != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to uninit rtsp CB.");
            return;
        }
        g_stOns.u16RtspPort = u16Port;
        if (ONS_RTSP_Init(u16Port) != 0)
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init rtsp CB.");
        else
            ONS_LOG(BP_LOG_DETAIL, 0, "Modify rtsp port success, new port is %u.", u16Port);
    } else if (pstEvent->u32Minor == kEvAddrChanged && pstEvent->pData != nullptr &&
               pstEvent->u32DataLen >= 2 * sizeof(BP_ADDR_S)) {
        BP_ADDR_S stNew{};
        // The payload holds two addresses in a row and the second is the new one, hence the offset
        // of one BP_ADDR_S and the length check for two.
        memcpy(&stNew, static_cast<const uint8_t *>(pstEvent->pData) + sizeof(BP_ADDR_S), sizeof(stNew));
        std::lock_guard lk(g_stOns.mtxIp);
        (void)BP_inet_ntop(&stNew, g_stOns.szDeviceIP, sizeof(g_stOns.szDeviceIP));
        ONS_LOG(BP_LOG_DETAIL, 0, "IP Changed: new ip is %s", g_stOns.szDeviceIP);
    }
}

// Queues a copy for ONS_DrainSysEvents, then passes the original to the three immediate consumers.
// This module's settings come first, so the RTSP and event services see the event after a port or
// address change was applied.
void AddSysEventToList(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent == nullptr)
        return;
    {
        ONS_SYS_EVENT_COPY_S stCopy{pstEvent->u32Major, pstEvent->u32Minor, {}};
        if (pstEvent->pData != nullptr && pstEvent->u32DataLen > 0) {
            const auto *pu8 = static_cast<const uint8_t *>(pstEvent->pData);
            stCopy.vecData.assign(pu8, pu8 + pstEvent->u32DataLen);
        }
        // The lock ends with this block. The handlers below may stop and restart the server, and
        // must not do so while holding the mutex that ONS_DrainSysEvents takes.
        std::lock_guard lk(g_stOns.mtxEvents);
        g_stOns.dqEvents.push_back(std::move(stCopy));
    }
    ProcSysEvent(pstEvent);
    ONS_RTSP_ProcSysEvent(pstEvent->u32Major, pstEvent->u32Minor, pstEvent->pData, pstEvent->u32DataLen);
    ONS_Event_AddToUpOnvifEventList(pstEvent->u32Major, pstEvent->u32Minor, pstEvent->pData, pstEvent->u32DataLen);
}

/* Alarms go to the event service only. */
void AddAlarmEventToList(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent != nullptr)
        ONS_Event_AddToUpOnvifEventList(pstEvent->u32Major, pstEvent->u32Minor, pstEvent->pData, pstEvent->u32DataLen);
}

// Brings the parts up in order of need: settings, media store and PTZ, then event callbacks, and
// the request server last, so that requests find the others ready. Every step up to the server
// start is fatal when it fails; the RTSP listener is not.
uint32_t InitOnvifServer()
{
    {
        std::lock_guard lk(g_stOns.mtxEvents);
        // Cleared before the callbacks are registered, so no event of this run can be lost here.
        g_stOns.dqEvents.clear();
    }
    uint32_t u32Ret = PubInit();
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = ONS_MEDIA_Init();
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = ONS_PTZ_Init(g_stOns.hMod);
    if (u32Ret != 0)
        return u32Ret;
    ONS_DEVICE_ClearSetTimeInfo();
    // All minor bits are set, so alarms are not filtered by kind, unlike the system events below.
    BP_EVENT_REG_S stAlarmReg{kEvAlarmMajor, 0xFFFFFFFF, AddAlarmEventToList, nullptr};
    u32Ret = BP_RegEvent(g_stOns.hMod, &stAlarmReg);
    if (u32Ret != 0)
        return u32Ret;
    BP_EVENT_REG_S stReg{kEvSysMajor, kEvSysMask, AddSysEventToList, nullptr};
    u32Ret = BP_RegEvent(g_stOns.hMod, &stReg);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = ONS_Event_Init(g_stOns.hMod);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = ONS_StartServer();
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_thr_create .err is %d", static_cast<int>(u32Ret));
        ONS_MEDIA_Destroy();
        return u32Ret;
    }
    /* The ONVIF services stay up without an RTSP listener (a port taken
     * or not allowed): the failure is logged and the next port change
     * tries again. */
    u32Ret = ONS_RTSP_Init(g_stOns.u16RtspPort);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to start the RTSP server on port %u, err is %u",
                static_cast<unsigned>(g_stOns.u16RtspPort), u32Ret);
    ONS_LOG(BP_LOG_NOTICE, 0, "Init Onvif Server ok...");
    return 0;
}

void MtHttpFdList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    uint32_t u32Count = 0;
    for (int s32Fd : ONS_QueuedFds())
        BP_MtPrint(hMod, "\r\n count:%-4u fd:%-4d    ", ++u32Count, s32Fd);
    BP_MtPrint(hMod, "\r\n");
}

void MtSubscribe(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%s\r\n", ONS_Event_DumpSubscribe().c_str());
}

/* The channel parameter of the RTSP dumps: absent is 0 (all channels);
 * false (said to the operator) when it is not a channel number. */
bool MtChlParam(uint32_t hMod, const BP_MT_PARAMS_S *pstParams, uint32_t *pu32Chl)
{
    *pu32Chl = 0;
    int64_t s64Chl = 0;
    const char *pszText = nullptr;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != 0) {
        // No integer but a readable string means that something other than a number was typed; if
        // both reads fail the parameter is absent and 0 stands.
        if (BP_MT_GetStrParam(pstParams, 0, &pszText) != 0)
            return true;
        BP_MtPrint(hMod, "\r\nGet task id failed");
        return false;
    }
    // 65535 is accepted and 65536 refused; the output then stays 0, but callers print nothing more
    // because the result is false.
    if (s64Chl < 0 || s64Chl > 0xFFFF) {
        BP_MtPrint(hMod, "\r\nGet task id failed");
        return false;
    }
    *pu32Chl = static_cast<uint32_t>(s64Chl);
    return true;
}

void MtRtspLive(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    if (MtChlParam(hMod, pstParams, &u32Chl))
        BP_MtPrint(hMod, "%s\r\n", ONS_RTSP_DumpLive(u32Chl).c_str());
}

void MtRtspTalk(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    if (MtChlParam(hMod, pstParams, &u32Chl))
        BP_MtPrint(hMod, "%s\r\n", ONS_RTSP_DumpTalk(u32Chl).c_str());
}

// Unlike the channel dumps, an absent parameter is refused here, so the operator must type 0 to
// ask for all sessions. The upper bound keeps the cast to 32 bits from cutting the id.
void MtSearchSession(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Id = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Id) != 0 || s64Id < 0 || s64Id > 0xFFFFFFFFll) {
        BP_MtPrint(hMod, "\r\nGet session id failed");
        return;
    }
    BP_MtPrint(hMod, "%s\r\n", ONS_SE_DumpSessions(static_cast<uint32_t>(s64Id)).c_str());
}

void MtRtspVod(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    if (MtChlParam(hMod, pstParams, &u32Chl))
        BP_MtPrint(hMod, "%s\r\n", ONS_RTSP_DumpVod(u32Chl).c_str());
}

// One row of the command table; RegMtCmds turns it into the descriptors that the platform takes.
struct ONS_MT_CMD_S {
    const char *pszName;
    const char *pszHelp;
    const char *pszParamHelp; /* nullptr: no parameter */
    BP_MT_PROC_PF pfnProc;
};
constexpr const char *kChlHelp = "Channel ID(0 - all session;1<= - session in channel)";
const ONS_MT_CMD_S gastOnsMtCmds[] = {
    {"http-fd-list", "To display fd list from http port", nullptr, MtHttpFdList},
    {"subscribe", "To display event subscribe list", nullptr, MtSubscribe},
    {"rtsp-talk", "To display RTSP talk session CB.", kChlHelp, MtRtspTalk},
    {"rtsp-live", "To display RTSP live session CB.", kChlHelp, MtRtspLive},
    {"rtsp-vod", "To display RTSP vod session CB.", kChlHelp, MtRtspVod},
    {"search-session", "To display search session CB.", "Session ID(0 - all session)", MtSearchSession},
};

/* In table order; a failed one skips the rest without failing the module. */
void RegMtCmds(uint32_t hMod)
{
    for (const ONS_MT_CMD_S &stCmd : gastOnsMtCmds) {
        BP_MT_DESC_S stLevel{BP_MT_KIND_CMD, 0, stCmd.pszName, stCmd.pszHelp, 0, 0};
        BP_MT_DESC_S stParam{BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", stCmd.pszParamHelp, 0, -1};
        // The parameter descriptor is passed only when the row has help text for it; in both forms
        // a null pointer closes the list.
        const uint32_t u32Ret = stCmd.pszParamHelp != nullptr
                                    ? BP_MT_RegMtCmd(hMod, stCmd.pfnProc, 1, &stLevel, &stParam, nullptr)
                                    : BP_MT_RegMtCmd(hMod, stCmd.pfnProc, 1, &stLevel, nullptr);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to register maintenance command %s", stCmd.pszName);
            return;
        }
    }
}

// The default registration runs first. The module handle must be stored before InitOnvifServer,
// which registers its events with g_stOns.hMod.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != 0)
        return u32Ret;
    g_stOns.u32ModId = pstMod->u32ModId;
    g_stOns.hMod = pstMod->hModHandle;
    u32Ret = BP_SOCK_RegTranserProc(pstMod->hModHandle, ONS_SOCK_KIND_ONVIF, ONS_SocketLineProc, nullptr);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg socket transfer event");
        return u32Ret;
    }
    RegMtCmds(pstMod->hModHandle);
    return InitOnvifServer();
}

// Installs __mod_reg as the registration hook; the server itself starts only when that hook runs.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 47);
    pstMod->pfnReg = __mod_reg;
    return 0;
}

/* Answers of the RTSP sessions' requests go to the RTSP server's queue. */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *, BP_MSG_HEAD_S *pstMsg)
{
    // The search side looks at each message first, and one it takes must not reach the RTSP queue
    // as well.
    if (ONS_SE_TakeVodAnswer(pstMsg))
        return nullptr;
    (void)ONS_RTSP_WriteToVMPList(pstMsg);
    return nullptr;
}

} // namespace

CORE_MOD_S *Module_Ons_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}

void Module_Ons_Ctor()
{
    Module_LinkDesc(&gstDesc);
}

// Forwards queued channel changes to the media store and drops the other queued events, which
// AddSysEventToList had already handed to their consumers.
void ONS_DrainSysEvents()
{
    std::deque<ONS_SYS_EVENT_COPY_S> dqTaken;
    {
        std::lock_guard lk(g_stOns.mtxEvents);
        // Swapping empties the queue in one short step, so event callbacks are not held up while
        // the media store works through the batch.
        dqTaken.swap(g_stOns.dqEvents);
    }
    /* The media store takes channel changes here, on the thread that
     * serves requests, between two of them. */
    for (const ONS_SYS_EVENT_COPY_S &stEv : dqTaken) {
        const bool bChannel = stEv.u32Minor == 64 || stEv.u32Minor == 128 || stEv.u32Minor == 256;
        // A payload shorter than VMP_RES_CODE_S is skipped, as the copy below would read past its
        // end.
        if (stEv.u32Major != kEvSysMajor || !bChannel || stEv.vecData.size() < sizeof(VMP_RES_CODE_S))
            continue;
        VMP_RES_CODE_S stCode{};
        memcpy(&stCode, stEv.vecData.data(), sizeof(stCode));
        (void)ONS_MEDIA_ProcIPCEvent(stEv.u32Major, stEv.u32Minor, &stCode);
    }
}

uint32_t ONS_PUB_GetModuleID()
{
    return g_stOns.u32ModId;
}

uint32_t ONS_PUB_GetModuleHandle()
{
    return g_stOns.hMod;
}

// Returns the value before the increment, so the first caller gets 0. Concurrent callers get
// different numbers until the 32-bit counter wraps back to 0.
uint32_t ONS_PUB_GetSeqNum()
{
    return g_stOns.u32Seq.fetch_add(1);
}

uint16_t ONS_PUB_GetOnvifPort()
{
    return g_stOns.u16OnvifPort;
}

// Changes the stored number only; a running server is moved by ProcOnvifPortChanged, not by this
// call.
void ONS_PUB_SetOnvifPort(uint16_t u16Port)
{
    g_stOns.u16OnvifPort = u16Port;
}

// The text is empty until an address is known. The pointer belongs to the calling thread and its
// next call overwrites the buffer, so copy the text to keep it or to compare two readings.
const char *ONS_PUB_GetDeviceIPStr()
{
    /* Written only by the address event; a torn read of a 32-byte text is
     * avoided by copying under the lock into a thread-local buffer. */
    thread_local char tszIP[32];
    std::lock_guard lk(g_stOns.mtxIp);
    memcpy(tszIP, g_stOns.szDeviceIP, sizeof(tszIP));
    return tszIP;
}

bool ONS_PUB_IsBackupMode()
{
    return g_stOns.bBackupMode;
}

// Takes the services down and empties the event queue. Of g_stOns only the queue, the ONVIF port
// and the backup flag are reset; the RTSP port, address, sequence number and module ids keep their
// values between tests.
void ONS_ResetForTest()
{
    (void)ONS_RTSP_DeInit();
    ONS_ServerResetForTest();
    ONS_PUB_TokenReset();
    ONS_SNAP_Reset();
    ONS_Event_ResetForTest();
    ONS_PTZ_Deinit();
    ONS_SE_SearchListDeinit();
    std::lock_guard lk(g_stOns.mtxEvents);
    g_stOns.dqEvents.clear();
    ONS_MEDIA_Destroy();
    g_stOns.u16OnvifPort = 82;
    g_stOns.bBackupMode = false;
}
