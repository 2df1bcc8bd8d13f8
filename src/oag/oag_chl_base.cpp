/*
 * The channel object: base data and operations (the virtual-channel vector
 * of attached channels, name, index, type, owner, time stamp), one wrapper
 * per slot answering the empty value, the kind tables of device channels
 * and real-data objects, and the RTSP-only and GB/T 28181 device channels.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_pub.h"
#include "src/sip/sgc_camera.h"

namespace {

// Implements channel objects as structs of function pointers, and the dispatch that calls them. A
// creator, picked by type number from a table, fills the slots its kind supports on top of the
// base operations; the Chl_ wrappers call a slot or answer a fixed value if it is empty. Attached
// channels hang in a vector of keyed nodes. Clearing a channel tears these down and has to come
// before destroying it, because the final release does not visit them. The GB/T 28181 slots turn
// camera control into command words sent under the device's login id.
constexpr uint32_t kVirtualChanVecCapacity = 64;

struct OAG_CHL_KIND_S {
    OAG_CHL_S *(*pfnCreate)();
    void (*pfnKill)(OAG_CHL_S *);
};

/* Real-data rows 1 and 2 (ONVIF, private extension) come with the ONVIF kind. */
const OAG_CHL_KIND_S g_astDevChlKinds[] = {
    {nullptr, nullptr},
    {Chl_CreatDevOnvifChl, OAG_CHL_Free},
    {Chl_CreatDevPrivateChl, OAG_CHL_Free},
    {Chl_CreatDevSgcChl, OAG_CHL_Free},
    {Chl_CreatDevRtspChl, OAG_CHL_Free},
};

// Must keep as many rows as g_astDevChlKinds, in the same type order, because kKinds is taken from
// that table and bounds both.
const OAG_CHL_KIND_S g_astRealKinds[] = {
    {nullptr, nullptr},
    {Chl_CreatOnvifRealdata, OAG_CHL_Free},
    {Chl_CreatPrivateRealdata, OAG_CHL_Free},
    {Chl_CreatSgcRealdata, OAG_CHL_Free},
    {Chl_CreatRtspRealdata, OAG_CHL_Free},
};

constexpr uint32_t kKinds = sizeof(g_astDevChlKinds) / sizeof(g_astDevChlKinds[0]);

// Types 1 to 4 reach a creator. Type 0 gives nullptr without a log line, and 5 or more is logged
// as an error. A creator can return nullptr as well, so callers have to check.
OAG_CHL_S *Spawn(const OAG_CHL_KIND_S *pstTable, uint32_t u32Type)
{
    if (u32Type >= kKinds) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Linein type %d is error", static_cast<int>(u32Type));
        return nullptr;
    }
    return pstTable[u32Type].pfnCreate != nullptr ? pstTable[u32Type].pfnCreate() : nullptr;
}

// An unknown type leaves the channel alive. Pass the type used at creation, since the row and not
// the object decides how it ends.
void Kill(const OAG_CHL_KIND_S *pstTable, uint32_t u32Type, OAG_CHL_S *pstChl)
{
    if (pstChl == nullptr)
        return;
    if (u32Type >= kKinds) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Linein type %d is error", static_cast<int>(u32Type));
        return;
    }
    if (pstTable[u32Type].pfnKill != nullptr)
        pstTable[u32Type].pfnKill(pstChl);
}

/* ---- Base operations ---- */

OAG_CHL_S *__Chl_getVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key)
{
    if (pstChl == nullptr)
        return nullptr;
    OAG_CHL_NODE_S *pstNode = OAG_CHL_FindNode(pstChl->pVirtualChanVec, u32Key);
    return pstNode != nullptr ? pstNode->pstChl : nullptr;
}

// Does not check whether the key is in use. Lookups return the first match, so delete a key before
// setting it again. Failures are just logged; a caller that must know has to look the key up.
void __Chl_setVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key, OAG_CHL_S *pstAttached)
{
    if (pstAttached == nullptr)
        return;
    auto *pstNode = static_cast<OAG_CHL_NODE_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_CHL_NODE_S), __FILE__, __LINE__));
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memery.");
        return;
    }
    *pstNode = {u32Key, pstAttached};
    uint32_t u32Ret = BP_VectorSet(pstChl->pVirtualChanVec, pstNode);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]push vitualchl to vector fail.", u32Ret);
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
    }
}

// Removes the node, not the channel it points to, which stays alive. An unknown key does nothing,
// as OAG_CHL_DropNode ignores null.
void __Chl_delVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key)
{
    OAG_CHL_DropNode(pstChl->pVirtualChanVec, OAG_CHL_FindNode(pstChl->pVirtualChanVec, u32Key));
}

/* Removed nodes leave empty positions behind: only a node counts. */
uint32_t __Chl_isVirtualChanEmpty(OAG_CHL_S *pstChl)
{
    uint32_t u32Num = BP_VectorCount(pstChl->pVirtualChanVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        if (BP_VectorLookupIndex(0, pstChl->pVirtualChanVec, i) != nullptr)
            return 0;
    }
    return 1;
}

uint32_t __Chl_isIdle(OAG_CHL_S *pstChl) { return pstChl->ulReferredCount == 0 ? 1 : 0; }

void __Chl_setName(OAG_CHL_S *pstChl, const char *pszName)
{
    if (pszName != nullptr)
        (void)BP_snprintf(pstChl->szDevCode, sizeof(pstChl->szDevCode), "%s", pszName);
}

void __Chl_setIndex(OAG_CHL_S *pstChl, int32_t lIndex)
{
    if (lIndex >= 0)
        pstChl->lChanIndex = lIndex;
}

void __Chl_setType(OAG_CHL_S *pstChl, uint32_t u32Type) { pstChl->ulChanType = u32Type; }

// Null is ignored, so an owner can be replaced but not taken away through this slot.
void __Chl_setOwner(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev)
{
    if (pstDev != nullptr)
        pstChl->pstDev = pstDev;
}

// Splits the clock into whole seconds and the microseconds left over: 5250000 becomes 5 and
// 250000. __Chl_isTimeout splits the same way, so the two must stay in step.
void __Chl_stampTime(OAG_CHL_S *pstChl)
{
    int64_t s64Us = SYS_ClockRealTimeUs();
    pstChl->stStampTime[0] = static_cast<uint32_t>(s64Us / 1000000);
    pstChl->stStampTime[1] = static_cast<uint32_t>(s64Us % 1000000);
}

uint32_t __Chl_isTimeout(OAG_CHL_S *pstChl, uint32_t u32Ms, uint32_t u32Flag)
{
    // OAG_CHL_Init sets the seconds to 0, which marks a channel not stamped yet; it counts as
    // timed out.
    if (pstChl->stStampTime[0] == 0)
        return 1;
    int64_t s64Us = SYS_ClockRealTimeUs();
    int64_t s64Sec = s64Us / 1000000 - pstChl->stStampTime[0];
    int64_t s64Ms = (s64Us % 1000000 - static_cast<int64_t>(pstChl->stStampTime[1])) / 1000;
    if (s64Sec > 0 || s64Ms > static_cast<int64_t>(u32Ms))
        return 1;
    // Inside the limit a timeout is still reported if bTimeOutFlag is set and the caller asks for
    // it with a nonzero u32Flag.
    if (pstChl->bTimeOutFlag == 0)
        return 0;
    return u32Flag != 0 ? 1 : 0;
}

/* ---- Device channels ---- */

uint32_t __Stub3(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t, uint32_t) { return BP_OK; }
// Like __Stub3, accepts the call without effect. The difference to an empty slot is the answer:
// BP_OK here, BP_E_PARAM from the wrapper there.
uint32_t __Stub2(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t) { return BP_OK; }
// Leaves the handle behind the last argument unwritten, so a caller that reads it has to preset
// it.
uint32_t __StubSetup(OAG_CHL_S *, OAG_DEV_S *, void *, uint32_t, int32_t *) { return BP_OK; }
uint32_t __StubStart(OAG_CHL_S *, OAG_DEV_S *, void *, uint32_t, int32_t) { return BP_OK; }
uint32_t __StubClose(OAG_CHL_S *, OAG_DEV_S *, void *, int32_t) { return BP_OK; }
uint32_t __StubNum(OAG_CHL_S *, OAG_DEV_S *, uint32_t) { return BP_OK; }
uint32_t __StubRec(OAG_CHL_S *, OAG_DEV_S *, void *) { return BP_OK; }
uint32_t __StubMove2(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t, uint32_t) { return BP_OK; }
uint32_t __StubAux(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t) { return BP_OK; }

/* GB/T 28181: every PTZ slot becomes one control message to the camera. */
SGC_SEND_S SgcTarget(const OAG_SGC_DEV_S *pstSgc)
{
    // Built anew for each message, so a changed address or port counts from the next one on. If
    // the address text does not parse as IPv4, u32Addr stays 0 and no error is reported from here.
    SGC_SEND_S stSend = {};
    (void)BP_snprintf(stSend.szGBCode, sizeof(stSend.szGBCode), "%.47s", pstSgc->szGBCode);
    BP_ADDR_S stAddr = {};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, pstSgc->szAddress, &stAddr) == BP_OK)
        memcpy(&stSend.u32Addr, stAddr.au8Addr, sizeof(stSend.u32Addr));
    stSend.u16Port = pstSgc->u16Port;
    return stSend;
}

// Common end of the PTZ slots. A null device or one of another kind fails the cast and gives
// BP_E_PARAM. In the command each flag stands before its value, unlike in the parameter list,
// where u32FirstPresent comes last so that it can default to 1; __Sgc_stop is the one caller
// passing 0.
uint32_t SgcPtz(OAG_DEV_S *pstDev, uint32_t u32Cmd, uint32_t u32First, uint32_t u32SecondPresent, uint32_t u32Second,
                uint32_t u32FirstPresent = 1)
{
    auto *pstSgc = dynamic_cast<OAG_SGC_DEV_S *>(pstDev);
    if (pstSgc == nullptr)
        return BP_E_PARAM;
    SGC_SEND_S stSend = SgcTarget(pstSgc);
    SGC_PTZ_CMD_S stCmd = {{u32Cmd, u32FirstPresent, u32First, u32SecondPresent, u32Second, 0, 0}};
    return SGC_IM_PtzCfg(pstSgc->u32LoginId, &stSend, &stCmd);
}

/* Stop codes are the odd ones of a pair (0x401 stop, 0x402 move). */
template <uint32_t Cmd>
uint32_t __Sgc_Tilt(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Stop)
{
    // Vertical speed travels in the second value, with 0 in the first. For _up, Cmd is 0x401:
    // speed 5 without stop sends 0x402 with values 0 and 5, with stop 0x401 and the same values.
    return SgcPtz(pstDev, u32Stop != 0 ? Cmd : Cmd + 1, 0, 1, u32Speed);
}
template <uint32_t Cmd>
uint32_t __Sgc_Pan(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Stop)
{
    // Horizontal speed travels in the first value, the mirror image of tilt: _right with speed 5
    // sends 0x502 with values 5 and 0.
    return SgcPtz(pstDev, u32Stop != 0 ? Cmd : Cmd + 1, u32Speed, 1, 0);
}
template <uint32_t Cmd>
uint32_t __Sgc_Move2(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Pan, uint32_t u32Tilt, uint32_t u32Stop)
{
    return SgcPtz(pstDev, u32Stop != 0 ? Cmd : Cmd + 1, u32Pan, 1, u32Tilt);
}
/* Lens: a stop is the general stop 0x901; else the even code of the direction. */
template <uint32_t In, uint32_t Out>
uint32_t __Sgc_Lens(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Dir, uint32_t u32Stop)
{
    // Stop outranks the direction. For _zoom a nonzero u32Dir picks 0x302 and 0 picks 0x304.
    uint32_t u32Cmd = u32Stop != 0 ? 0x901u : (u32Dir != 0 ? In : Out);
    return SgcPtz(pstDev, u32Cmd, u32Speed, 1, 0);
}
uint32_t __Sgc_brush(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Off)
{
    // The flag is compared with 1, so any other value, not just 0, sends 0xA01.
    return SgcPtz(pstDev, u32Off == 1 ? 0xA02u : 0xA01u, u32Speed, 1, 0);
}
uint32_t __Sgc_stop(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t)
{
    return SgcPtz(pstDev, 0x901u, 0, 0, 0, 0);
}
/* Presets count from 1 on the camera's side. */
uint32_t __Sgc_setPos(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvRec)
{
    if (pvRec == nullptr)
        return BP_E_PARAM;
    // pvRec must point to at least four bytes holding the preset number counted from 0; memcpy
    // makes no demand on their alignment. Preset 0 is sent as 1.
    uint32_t u32Preset = 0;
    memcpy(&u32Preset, pvRec, sizeof(u32Preset));
    return SgcPtz(pstDev, 0x601u, u32Preset + 1, 0, 0);
}
// Shift turns the caller's number into the one sent: the preset slots use 1, so number 4 goes out
// as 5, while _runCruise uses 0 and sends it unchanged.
template <uint32_t Cmd, uint32_t Shift>
uint32_t __Sgc_Num(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return SgcPtz(pstDev, Cmd, u32No + Shift, 0, 0);
}
template <uint32_t Cmd>
uint32_t __Sgc_Zoom(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvRec)
{
    auto *pstSgc = dynamic_cast<OAG_SGC_DEV_S *>(pstDev);
    if (pstSgc == nullptr || pvRec == nullptr)
        return BP_E_PARAM;
    uint16_t au16[6]; /* centre x, centre y, box w, box h, window w, window h */
    memcpy(au16, pvRec, sizeof(au16));
    SGC_SEND_S stSend = SgcTarget(pstSgc);
    // The command wants the window first, then centre and box, so record values 1 to 6 go out as
    // 5, 6, 1, 2, 3, 4. There are no present flags here as in SgcPtz.
    SGC_PTZ_CMD_S stZoom = {{Cmd, au16[4], au16[5], au16[0], au16[1], au16[2], au16[3]}};
    return SGC_IM_ZoomCfg(pstSgc->u32LoginId, &stSend, &stZoom);
}
uint32_t __Sgc_synChlIFrame(OAG_CHL_S *, OAG_DEV_S *pstDev, void *)
{
    auto *pstSgc = dynamic_cast<OAG_SGC_DEV_S *>(pstDev);
    if (pstSgc == nullptr)
        return BP_E_PARAM;
    SGC_SEND_S stSend = SgcTarget(pstSgc);
    uint32_t u32Ret = SGC_IM_SynChlIFrame(pstSgc->u32LoginId, &stSend);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to SetSynchronizationPoint.");
    return u32Ret;
}

// Overwrites the reserved, setup, start and close slots, so a kind with its own versions has to
// assign those after this call.
void FillDevChlStubs(OAG_CHL_S *pst)
{
    pst->_reserved0 = __Stub3;
    pst->_reserved1 = __Stub2;
    pst->_reserved2 = __Stub2;
    pst->_reserved3 = pst->_reserved4 = pst->_reserved5 = pst->_reserved6 = __Stub3;
    pst->_setupChl = __StubSetup;
    pst->_startChl = __StubStart;
    pst->_closeChl = __StubClose;
}

} // namespace

/* ---- Nodes ---- */

OAG_CHL_NODE_S *OAG_CHL_FindNode(BP_VECTOR_S *pstVec, uint32_t u32Key)
{
    if (pstVec == nullptr)
        return nullptr;
    uint32_t u32Num = BP_VectorCount(pstVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pstNode = static_cast<OAG_CHL_NODE_S *>(BP_VectorLookupIndex(0, pstVec, i));
        if (pstNode != nullptr && pstNode->u32Key == u32Key)
            return pstNode;
    }
    return nullptr;
}

// The node leaves the vector before it is freed, so the vector does not keep a pointer to freed
// memory. The caller's own copy of pstNode is dead after the call.
void OAG_CHL_DropNode(BP_VECTOR_S *pstVec, OAG_CHL_NODE_S *pstNode)
{
    if (pstVec == nullptr || pstNode == nullptr)
        return;
    (void)BP_VectorUnsetByData(pstVec, pstNode);
    BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
}

void OAG_CHL_DevClear(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev)
{
    if (pstChl == nullptr || pstDev == nullptr)
        return;
    // The count is taken once, which works because removing a node leaves its position empty
    // instead of moving the later ones up.
    uint32_t u32Num = BP_VectorCount(pstChl->pVirtualChanVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pstNode = static_cast<OAG_CHL_NODE_S *>(BP_VectorLookupIndex(0, pstChl->pVirtualChanVec, i));
        if (pstNode == nullptr)
            continue;
        // Clear lets the attached channel tear down its own attachments while it still exists,
        // then destroy may free it. The node goes last because it supplies the pointer for both
        // calls.
        Chl_clearChl(pstNode->pstChl, pstDev);
        Chl_destroyChl(pstNode->pstChl, pstDev);
        OAG_CHL_DropNode(pstChl->pVirtualChanVec, pstNode);
    }
}

// Destroy slot for channels that need nothing from the device. pstChl is invalid after the call,
// and channels still attached are not cleared here.
void OAG_CHL_DevDestroy(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    OAG_CHL_Free(pstChl);
}

/* ---- Object ---- */

void OAG_CHL_Init(OAG_CHL_S *pstChl)
{
    pstChl->szDevCode[0] = '\0';
    pstChl->lChanIndex = 0;
    pstChl->ulChanType = 0;
    pstChl->ulReferredCount = 0;
    pstChl->lHandle = -1;
    pstChl->m_u32RealCount = 0;
    pstChl->pstDev = nullptr;
    pstChl->stStampTime[0] = pstChl->stStampTime[1] = 0;
    pstChl->bTimeOutFlag = 0;
    // Just the base operations are set. _destroyChl and the control slots are left for the creator
    // to assign.
    pstChl->_clearChl = OAG_CHL_DevClear;
    pstChl->_getVirtualChan = __Chl_getVirtualChan;
    pstChl->_setVirtualChan = __Chl_setVirtualChan;
    pstChl->_delVirtualChan = __Chl_delVirtualChan;
    pstChl->_isVirtualChanEmpty = __Chl_isVirtualChanEmpty;
    pstChl->_isIdle = __Chl_isIdle;
    pstChl->_setName = __Chl_setName;
    pstChl->_setIndex = __Chl_setIndex;
    pstChl->_setType = __Chl_setType;
    pstChl->_setOwner = __Chl_setOwner;
    pstChl->_isTimeout = __Chl_isTimeout;
    pstChl->_stampTime = __Chl_stampTime;
    pstChl->pVirtualChanVec = BP_VectorInit(OAG_Ctrl_GetHandle(), kVirtualChanVecCapacity);
}

// Ends with delete, so the object must come from new. The vector is released without a walk over
// its nodes; OAG_CHL_DevClear has to empty it first.
void OAG_CHL_Free(OAG_CHL_S *pstChl)
{
    if (pstChl == nullptr)
        return;
    BP_VectorFree(&pstChl->pVirtualChanVec);
    delete pstChl;
}

OAG_CHL_S *OAG_CHL_Transmigration_SpawnByType(uint32_t u32Type) { return Spawn(g_astDevChlKinds, u32Type); }
// Counterpart of the spawn call above it, with the same type number; pstChl must not be used
// afterwards.
void OAG_CHL_Transmigration_KillByType(uint32_t u32Type, OAG_CHL_S *pstChl) { Kill(g_astDevChlKinds, u32Type, pstChl); }
OAG_CHL_S *OAG_REAL_Transmigration_SpawnByType(uint32_t u32Type) { return Spawn(g_astRealKinds, u32Type); }
void OAG_REAL_Transmigration_KillByType(uint32_t u32Type, OAG_CHL_S *pstChl) { Kill(g_astRealKinds, u32Type, pstChl); }

// Assigns clear and destroy and nothing else: no setup or camera control slot is filled here, not
// even with a stub as in the GB/T 28181 channel.
OAG_CHL_S *Chl_CreatDevRtspChl()
{
    OAG_CHL_S *pst = OAG_CHL_New<OAG_CHL_S>();
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return nullptr;
    }
    pst->_clearChl = OAG_CHL_DevClear;
    pst->_destroyChl = OAG_CHL_DevDestroy;
    return pst;
}

OAG_CHL_S *Chl_CreatDevSgcChl()
{
    OAG_CHL_S *pst = OAG_CHL_New<OAG_CHL_S>();
    if (pst == nullptr)
        return nullptr;
    FillDevChlStubs(pst);
    pst->_clearChl = OAG_CHL_DevClear;
    pst->_destroyChl = OAG_CHL_DevDestroy;
    // The template argument is the stop code of a pair and the move code is one higher, so each of
    // these slots takes up two codes: up 0x401 and 0x402, down 0x403 and 0x404.
    pst->_up = __Sgc_Tilt<0x401>;
    pst->_down = __Sgc_Tilt<0x403>;
    pst->_right = __Sgc_Pan<0x501>;
    pst->_left = __Sgc_Pan<0x503>;
    pst->_upleft = __Sgc_Move2<0x701>;
    pst->_downleft = __Sgc_Move2<0x703>;
    pst->_upright = __Sgc_Move2<0x801>;
    pst->_downright = __Sgc_Move2<0x803>;
    pst->_uprightTele = __Sgc_Move2<0x811>;
    pst->_downrightTele = __Sgc_Move2<0x813>;
    pst->_uprightWide = __Sgc_Move2<0x821>;
    pst->_downrightWide = __Sgc_Move2<0x823>;
    pst->_upleftTele = __Sgc_Move2<0x711>;
    pst->_downleftTele = __Sgc_Move2<0x713>;
    pst->_upleftWide = __Sgc_Move2<0x721>;
    pst->_downleftWide = __Sgc_Move2<0x723>;
    pst->_upTele = __Sgc_Move2<0x411>;
    pst->_downTele = __Sgc_Move2<0x413>;
    pst->_upWide = __Sgc_Move2<0x421>;
    pst->_downWide = __Sgc_Move2<0x423>;
    pst->_rightTele = __Sgc_Move2<0x511>;
    pst->_leftTele = __Sgc_Move2<0x513>;
    pst->_rightWide = __Sgc_Move2<0x521>;
    pst->_leftWide = __Sgc_Move2<0x523>;
    pst->_zoom = __Sgc_Lens<0x302, 0x304>;
    pst->_iris = __Sgc_Lens<0x102, 0x104>;
    pst->_focus = __Sgc_Lens<0x202, 0x204>;
    pst->_brush = __Sgc_brush;
    // These four answer BP_OK and send nothing to the camera, as do the other stubbed slots below.
    pst->_light = pst->_heat = pst->_infrared = pst->_snowRemoval = __StubAux;
    pst->_stop = __Sgc_stop;
    pst->_setPos = __Sgc_setPos;
    pst->_clearPos = __Sgc_Num<0x603, 1>;
    pst->_gotoPos = __Sgc_Num<0x602, 1>;
    pst->_runCruise = __Sgc_Num<0x1001, 0>;
    pst->_cruiseSet = __StubRec;
    pst->_cruiseDel = pst->_stopCruise = __StubNum;
    pst->_zoomLocation = __StubRec;
    pst->_zoomAmplify = __Sgc_Zoom<0x1101>;
    pst->_zoomNarrow = __Sgc_Zoom<0x1102>;
    pst->_startTrackRecord = pst->_stopTrackRecord = pst->_startTrack = pst->_stopTrack = __StubNum;
    pst->_synChlIFrame = __Sgc_synChlIFrame;
    return pst;
}

/* Data-channel stubs shared with the live, replay and talk channels. */
void OAG_CHL_FillDataStubs(OAG_CHL_S *pst)
{
    // Resets setup, start and close as well, so a channel kind has to call this first and put its
    // real functions in afterwards.
    FillDevChlStubs(pst);
    pst->_up = pst->_down = pst->_right = pst->_left = __Stub2;
    // These slots share one type, so a list of member addresses sets them in a loop. A new slot of
    // that type has to be added here to get a stub.
    for (OAG_CHL_MOVE2_PF *pp : {&pst->_upleft, &pst->_downleft, &pst->_upright, &pst->_downright, &pst->_uprightTele,
                                 &pst->_downrightTele, &pst->_uprightWide, &pst->_downrightWide, &pst->_upleftTele,
                                 &pst->_downleftTele, &pst->_upleftWide, &pst->_downleftWide, &pst->_upTele,
                                 &pst->_downTele, &pst->_upWide, &pst->_downWide, &pst->_rightTele, &pst->_leftTele,
                                 &pst->_rightWide, &pst->_leftWide})
        *pp = __StubMove2;
    pst->_zoom = pst->_iris = pst->_focus = __Stub3;
    pst->_brush = pst->_light = pst->_heat = pst->_infrared = pst->_snowRemoval = __StubAux;
    pst->_stop = pst->_clearPos = pst->_gotoPos = pst->_cruiseDel = pst->_runCruise = pst->_stopCruise = __StubNum;
    pst->_startTrackRecord = pst->_stopTrackRecord = pst->_startTrack = pst->_stopTrack = __StubNum;
    pst->_setPos = pst->_cruiseSet = pst->_zoomLocation = pst->_zoomAmplify = pst->_zoomNarrow = __StubRec;
    pst->_synChlIFrame = __StubRec;
}

/* ---- Wrappers ---- */

#define CHL_CALL(slot, empty, ...) (pstChl->slot != nullptr ? pstChl->slot(pstChl, ##__VA_ARGS__) : (empty))
// Like CHL_CALL, expects a variable named pstChl in the enclosing function and tests the slot but
// not pstChl itself, so it must not be null. The ## drops the comma when a slot takes no further
// argument, as with _stampTime.
#define CHL_CALLV(slot, ...)                                                                                          \
    do {                                                                                                              \
        if (pstChl->slot != nullptr)                                                                                  \
            pstChl->slot(pstChl, ##__VA_ARGS__);                                                                      \
    } while (0)

uint32_t Chl_reserved0(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, uint32_t a, uint32_t b, uint32_t c)
{
    return CHL_CALL(_reserved0, BP_E_PARAM, pstDev, a, b, c);
}
uint32_t Chl_setupChl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t u32Word, int32_t *plHandle)
{
    return CHL_CALL(_setupChl, BP_E_PARAM, pstDev, pvParam, u32Word, plHandle);
}
uint32_t Chl_startChl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t u32Word, int32_t lHandle)
{
    return CHL_CALL(_startChl, BP_E_PARAM, pstDev, pvParam, u32Word, lHandle);
}
uint32_t Chl_closeChl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, int32_t lHandle)
{
    return CHL_CALL(_closeChl, BP_E_PARAM, pstDev, pvParam, lHandle);
}
void Chl_clearChl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev) { CHL_CALLV(_clearChl, pstDev); }
void Chl_destroyChl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev) { CHL_CALLV(_destroyChl, pstDev); }
OAG_CHL_S *Chl_getVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key) { return CHL_CALL(_getVirtualChan, nullptr, u32Key); }
void Chl_setVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key, OAG_CHL_S *pst) { CHL_CALLV(_setVirtualChan, u32Key, pst); }
void Chl_delVirtualChan(OAG_CHL_S *pstChl, uint32_t u32Key) { CHL_CALLV(_delVirtualChan, u32Key); }
uint32_t Chl_isVirtualChanEmpty(OAG_CHL_S *pstChl) { return CHL_CALL(_isVirtualChanEmpty, 1u); }
void Chl_setName(OAG_CHL_S *pstChl, const char *pszName) { CHL_CALLV(_setName, pszName); }
void Chl_setIndex(OAG_CHL_S *pstChl, int32_t lIndex) { CHL_CALLV(_setIndex, lIndex); }
void Chl_setType(OAG_CHL_S *pstChl, uint32_t u32Type) { CHL_CALLV(_setType, u32Type); }
void Chl_setOwner(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev) { CHL_CALLV(_setOwner, pstDev); }
// An empty slot answers 0, so a channel without time keeping does not time out.
uint32_t Chl_isTimeout(OAG_CHL_S *pstChl, uint32_t u32Ms, uint32_t u32Flag) { return CHL_CALL(_isTimeout, 0u, u32Ms, u32Flag); }
void Chl_stampTime(OAG_CHL_S *pstChl) { CHL_CALLV(_stampTime); }

// The name is pasted twice: up yields the function Chl_up, which calls the slot _up. Wrapper and
// slot names must therefore match apart from the prefix.
#define OAG_CHL_DEF_MOVE(n)                                                                                           \
    uint32_t Chl_##n(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, uint32_t a, uint32_t b)                                    \
    {                                                                                                                 \
        return CHL_CALL(_##n, BP_E_PARAM, pstDev, a, b);                                                              \
    }
#define OAG_CHL_DEF_MOVE2(n)                                                                                          \
    uint32_t Chl_##n(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, uint32_t a, uint32_t b, uint32_t c)                        \
    {                                                                                                                 \
        return CHL_CALL(_##n, BP_E_PARAM, pstDev, a, b, c);                                                           \
    }
#define OAG_CHL_DEF_NUM(n)                                                                                            \
    uint32_t Chl_##n(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, uint32_t a) { return CHL_CALL(_##n, BP_E_PARAM, pstDev, a); }
#define OAG_CHL_DEF_REC(n)                                                                                            \
    uint32_t Chl_##n(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pv) { return CHL_CALL(_##n, BP_E_PARAM, pstDev, pv); }
// Generates the remaining wrappers from the slot list in OAG_CHL_WRAPPERS. Two definers are passed
// twice, since different slot groups can share one argument shape.
OAG_CHL_WRAPPERS(OAG_CHL_DEF_MOVE, OAG_CHL_DEF_MOVE2, OAG_CHL_DEF_MOVE2, OAG_CHL_DEF_MOVE, OAG_CHL_DEF_NUM,
                 OAG_CHL_DEF_REC)
