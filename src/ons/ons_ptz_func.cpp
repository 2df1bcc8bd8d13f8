/*
 * PTZ service: nodes, configurations and their options, continuous moves
 * with their time-out timers, stop and the auxiliary switches. Every head
 * command goes through one sender (407 to "ptz"); "ptz" passes it on to the
 * camera side for camera channels.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/core_sync.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_ptz.h"
#include "src/ons/ons_ptz_internal.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ptz.h"

namespace {

using ons_fault::kInvalidArgs;
using ons_fault::kInvalidArgVal;
using ons_fault::kNoProfile;
using ons_fault::kNoConfig;
constexpr uint32_t kPtzNotSupported = 295;
constexpr uint32_t kNoEntity = 301;
constexpr uint32_t kNoPtzProfile = 302;
constexpr uint32_t kInvalidTranslation = 304;
using ons_fault::kAction;
constexpr uint32_t kCritical = 327;
using ons_fault::kNoPtzConfig;
using ons_fault::kOutOfMemory;
// TransPtzCmd puts this in both slots before it reads the velocity and Sendable drops it, so a
// request without Zoom sends no zoom command.
constexpr uint16_t kNoCmd = 0x1203; /* a command slot that holds nothing */
constexpr uint32_t kCmdWait = 3;
// Applies when a request carries a Timeout that cannot be read. A request with no Timeout arms no
// timer, so this value plays no part there.
constexpr uint32_t kDefaultTimeoutS = 10;

// The space names that NodeSpaces reports. The nodes and the configuration options both go through
// that function, so the two answers name the same spaces.
const char *const kPtVelocity = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
const char *const kZoomVelocity = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
const char *const kPtSpeed = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
const char *const kZoomSpeed = "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace";

// Pairs the command code sent to "ptz" with the text a client uses for it. The two parameter bytes
// stay 0 for these commands.
struct AUX_CMD_S {
    uint16_t u16Cmd;
    const char *pszText;
};
// One table serves both directions: GetPTZNode advertises the texts and SendAuxiliaryCommand looks
// them up. A new row is therefore offered and accepted at once, and a changed text changes what
// clients must send.
const AUX_CMD_S kAuxCmds[] = {
    {0xA02, "tt:Wiper|Off"},         {0xA01, "tt:Wiper|On"},        {0xB02, "tt:Lamp|Off"},
    {0xB01, "tt:Lamp|On"},           {0xC02, "tt:Heater|Off"},      {0xC01, "tt:Heater|On"},
    {0xD02, "tt:IRLamp|Off"},        {0xD01, "tt:IRLamp|On"},       {0x1202, "tt:SnowRemoving|Off"},
    {0x1201, "tt:SnowRemoving|On"},
};
constexpr int kAuxNum = static_cast<int>(sizeof(kAuxCmds) / sizeof(kAuxCmds[0]));

/* The argument a move timer carries: who frees it is whoever takes its
 * entry out of the table or the overflow list. */
struct TMR_ARG_S {
    // A copy of the code, so the callback needs nothing from the request that armed the timer,
    // which has long ended when the timer fires.
    VMP_RES_CODE_S stCode;
};

// One armed timer. An id of 0 marks the entry as free, so the three fields are set and cleared
// together by assigning a whole entry.
struct TMR_SLOT_S {
    uint32_t u32Timer; /* 0: free */
    VMP_RES_CODE_S stCode;
    TMR_ARG_S *pstArg;
};

/* The move-timer table. The request thread and the timer callback share
 * it; mtx is held only while a slot is read or changed, never across a
 * send or a timer unregister (which waits for a running callback).
 * vecLoose keeps the timers armed while every slot was taken: no move or
 * Stop finds them, but module stop must still cancel and free them. */
struct MOVE_TIMERS_S {
    // Not recursive: code that holds it must not call TakeSlot, ONS_PTZ_CancelMoveTimer,
    // ONS_PTZ_Deinit or ONS_PTZ_TimerArmed, which lock it themselves.
    std::mutex mtx;
    std::vector<TMR_SLOT_S> vecSlots;
    std::vector<TMR_SLOT_S> vecLoose;
    // The module handle that timers are registered and unregistered with and that their arguments
    // are allocated under. ONS_PTZ_Init replaces it after the old timers are gone.
    uint32_t hMod = 0;
};
MOVE_TIMERS_S g_stTimers;

// Compares the codes byte by byte, so unused bytes count too. The callers start from a
// value-initialised code for this reason; leftovers in one would make two codes of the same
// channel differ.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

/* Takes a channel's slot out of the table: its timer and argument become
 * the caller's (0 and nullptr when none is armed). */
void TakeSlot(const VMP_RES_CODE_S &stCode, uint32_t *pu32Timer, TMR_ARG_S **ppstArg)
{
    std::lock_guard lk(g_stTimers.mtx);
    *pu32Timer = 0;
    *ppstArg = nullptr;
    // Looks through the numbered slots and not through vecLoose, and stops at the first match.
    for (TMR_SLOT_S &st : g_stTimers.vecSlots) {
        if (st.u32Timer != 0 && SameCode(st.stCode, stCode)) {
            *pu32Timer = st.u32Timer;
            *ppstArg = st.pstArg;
            // Clearing the slot under the lock is what transfers ownership: a callback that starts
            // after this finds no entry and leaves the argument alone.
            st = TMR_SLOT_S{};
            return;
        }
    }
}

} // namespace

// Also returns false when the callback has already taken the entry; the all-stop and the freeing
// of the argument are then the callback's work, and there is nothing left here to unregister.
bool ONS_PTZ_CancelMoveTimer(const VMP_RES_CODE_S &stCode)
{
    uint32_t u32Timer = 0;
    TMR_ARG_S *pstArg = nullptr;
    TakeSlot(stCode, &u32Timer, &pstArg);
    if (u32Timer == 0)
        return false;
    /* Outside the table's lock: a callback that already runs waits for it. */
    (void)BP_TMR_Unregist(g_stTimers.hMod, u32Timer);
    // Must follow the unregister. A callback that was already running still holds this pointer and
    // compares it with the table, so freeing earlier would pull it away underneath.
    BP_MEM_FreeEx(reinterpret_cast<void **>(&pstArg), __FILE__, __LINE__);
    return true;
}

namespace {

// Fires when a move's time is up. It first claims its own entry under the lock, then sends
// all-stop with the lock released and frees the argument. Whoever removes the entry first, this
// callback or a cancel, is the one that frees.
void PtzTimeout(uint32_t u32Timer, void *pArg)
{
    auto *pstArg = static_cast<TMR_ARG_S *>(pArg);
    if (pstArg == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NULL, "Ons Ptz Timer out's pParam is NULL");
        return;
    }
    /* An entry a move, Stop or module stop already took is that caller's
     * to free. */
    bool bMine = false;
    {
        std::lock_guard lk(g_stTimers.mtx);
        for (TMR_SLOT_S &st : g_stTimers.vecSlots) {
            // Id and argument must both match, so an entry that a newer move has since put in the
            // same slot is not mistaken for this timer's.
            if (st.u32Timer == u32Timer && st.pstArg == pstArg) {
                st = TMR_SLOT_S{};
                bMine = true;
                break;
            }
        }
        std::vector<TMR_SLOT_S> &vecLoose = g_stTimers.vecLoose;
        for (auto it = vecLoose.begin(); !bMine && it != vecLoose.end(); ++it) {
            if (it->u32Timer == u32Timer && it->pstArg == pstArg) {
                vecLoose.erase(it);
                bMine = true;
            }
        }
    }
    // pstArg must not be touched from here on when the entry was gone: the caller that took it
    // frees the argument once its unregister returns.
    if (!bMine)
        return;
    const ONS_PTZ_CMD_S stStop{ONS_PTZ_CMD_ALL_STOP, 0, 0};
    const uint32_t u32Ret = ONS_PTZ_SendCommand(&pstArg->stCode, &stStop);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Stop camera[%d] ptz move failed : %d", pstArg->stCode.u8ChlID,
                static_cast<int>(u32Ret));
    // Freed last, because the send and the error log both read the resource code out of the
    // argument.
    BP_MEM_FreeEx(reinterpret_cast<void **>(&pstArg), __FILE__, __LINE__);
}

} // namespace

// Does not look for an earlier timer of the same channel. ContinuousMove cancels that one first;
// without the cancel the channel would hold two entries and the older one would stop the newer
// move.
uint32_t ONS_PTZ_ArmMoveTimer(const VMP_RES_CODE_S &stCode, uint32_t u32Sec)
{
    auto *pstArg = static_cast<TMR_ARG_S *>(
        BP_MEM_MallocEx(g_stTimers.hMod, sizeof(TMR_ARG_S), __FILE__, __LINE__));
    if (pstArg == nullptr)
        return kOutOfMemory;
    pstArg->stCode = stCode;
    /* A time-out beyond the timer's 32-bit milliseconds (about 49 days)
     * waits that long rather than wrapping to a short one. */
    const uint64_t u64Ms = static_cast<uint64_t>(u32Sec) * 1000u;
    // The product is formed in 64 bits and then capped. 4294967 s gives 4294967000 ms and still
    // fits; 4294968 s would pass 4294967295 and is held at that maximum.
    BP_TMR_S stTmr{.u32Type = BP_TMR_ONESHOT, .u32Expire = u64Ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(u64Ms), .pfnProc = PtzTimeout, .pArg = pstArg,
                   .u32TimerId = 0};
    uint32_t u32Ret = 0;
    {
        /* Held across the registration: a timer due at once finds its slot
         * (the platform runs callbacks without its own lock held). */
        std::lock_guard lk(g_stTimers.mtx);
        // The id is read from stTmr after this call, so the slot can be filled only once the
        // registration has succeeded. Until the lock is released a callback that fires waits at
        // its own lock.
        u32Ret = BP_TMR_RegTimerProc(g_stTimers.hMod, &stTmr);
        if (u32Ret == 0) {
            bool bStored = false;
            for (TMR_SLOT_S &st : g_stTimers.vecSlots) {
                if (st.u32Timer == 0) {
                    st = TMR_SLOT_S{stTmr.u32TimerId, stCode, pstArg};
                    bStored = true;
                    break;
                }
            }
            if (!bStored) {
                ONS_LOG(BP_LOG_NOTICE, 0, "Ons Ptz PTZ continue timer is full !");
                g_stTimers.vecLoose.push_back(TMR_SLOT_S{stTmr.u32TimerId, stCode, pstArg});
            }
        }
    }
    // Handled after the lock is released, since the stop below may wait seconds for its answer and
    // the timer callbacks and other requests need the table meanwhile.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz register timer failed:%d", static_cast<int>(u32Ret));
        BP_MEM_FreeEx(reinterpret_cast<void **>(&pstArg), __FILE__, __LINE__);
        // The move is already under way when this function is called. With no timer to end it, it
        // is stopped now rather than left running past the time the client asked for.
        const ONS_PTZ_CMD_S stStop{ONS_PTZ_CMD_ALL_STOP, 0, 0};
        (void)ONS_PTZ_SendCommand(&stCode, &stStop);
        return kAction;
    }
    return 0;
}

namespace {

uint8_t Speed(float f)
{
    return static_cast<uint8_t>(std::fabs(f) * 9.0f);
}

/* The velocity as a pan-tilt and a zoom command: 0, 304 or 320. */
uint32_t TransPtzCmd(const struct tt__PTZSpeed *pstVel, ONS_PTZ_CMD_S *pstPt, ONS_PTZ_CMD_S *pstZoom)
{
    *pstPt = ONS_PTZ_CMD_S{kNoCmd, 0, 0};
    *pstZoom = ONS_PTZ_CMD_S{kNoCmd, 0, 0};
    // One of the two parts is enough. The missing one keeps kNoCmd from above and sends nothing.
    if (pstVel->PanTilt == nullptr && pstVel->Zoom == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Ons Ptz __ONS_PTZ_TransPtzCmd Input param failed.");
        return kInvalidArgs;
    }
    if (const struct tt__Vector2D *p = pstVel->PanTilt) {
        const float x = p->x;
        const float y = p->y;
        // Written as a negated "inside" test so that NaN fails it as well: comparisons with NaN
        // are false, whereas a plain "outside" test would let it through to the conversion in
        // Speed.
        if (!(x >= -1.0f && x <= 1.0f && y >= -1.0f && y <= 1.0f)) {
            ONS_LOG(BP_LOG_ERROR, kInvalidTranslation, "Ons Ptz Ptz PanTit Cross the border, Input param failed.");
            return kInvalidTranslation;
        }
        // Indexed by the sign of x, then of y. The middle entry is the all-stop code, for a
        // pan-tilt of 0,0.
        static const uint16_t kSign[3][3] = {
            /* y < 0, y = 0, y > 0 */
            {0x704, 0x504, 0x702}, /* x < 0 */
            {0x404, 0x901, 0x402}, /* x = 0 */
            {0x804, 0x502, 0x802}, /* x > 0 */
        };
        // Signs become 0, 1, 2 for negative, zero, positive. For x = 0.5 and y = -0.5 this gives
        // ix 2 and iy 0, so command 0x804 with speeds 4 and 4.
        const int ix = x < 0 ? 0 : (x > 0 ? 2 : 1);
        const int iy = y < 0 ? 0 : (y > 0 ? 2 : 1);
        *pstPt = ONS_PTZ_CMD_S{kSign[ix][iy], Speed(x), Speed(y)};
    }
    if (const struct tt__Vector1D *p = pstVel->Zoom) {
        const float x = p->x;
        if (!(x >= -1.0f && x <= 1.0f)) {
            ONS_LOG(BP_LOG_ERROR, kInvalidTranslation, "Ons Ptz Ptz Zoom Cross the border, Input param failed.");
            return kInvalidTranslation;
        }
        // The speed sits in a different byte for each direction: 0.5 gives 0x302 with the second
        // parameter 4, and -0.5 gives 0x304 with the first parameter 4.
        if (x > 0)
            *pstZoom = ONS_PTZ_CMD_S{0x302, 0, Speed(x)};
        else if (x < 0)
            *pstZoom = ONS_PTZ_CMD_S{0x304, Speed(x), 0};
        else
            *pstZoom = ONS_PTZ_CMD_S{ONS_PTZ_CMD_ALL_STOP, 0, 0};
    }
    return 0;
}

// Filters out all-stop as well as the empty slot. A pan of 0.5 with a zoom of 0 yields all-stop as
// its zoom command; sent after the pan-tilt command, it would halt the pan that has just begun.
bool Sendable(const ONS_PTZ_CMD_S &st)
{
    return st.u16Cmd != kNoCmd && st.u16Cmd != ONS_PTZ_CMD_ALL_STOP;
}

// Like the builders below it returns nullptr when an allocation fails, and they check the finished
// parts together instead of after each call.
struct tt__FloatRange *SetFloatRange(float fMin, float fMax)
{
    auto *p = ONS_SoapZero<struct tt__FloatRange>();
    if (p == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Ons Ptz SetFloatRange malloc memory failed");
        return nullptr;
    }
    p->Min = fMin;
    p->Max = fMax;
    return p;
}

// The same limits serve both axes. A description with a missing part is reported as nullptr, so a
// caller does not hand out one without its URI or ranges.
struct tt__Space2DDescription *Space2D(const char *pszUri, float fMin, float fMax)
{
    auto *p = ONS_SoapZero<struct tt__Space2DDescription>();
    if (p == nullptr)
        return nullptr;
    p->URI = ONS_PUB_SoapStrdup(pszUri);
    p->XRange = SetFloatRange(fMin, fMax);
    p->YRange = SetFloatRange(fMin, fMax);
    return p->URI != nullptr && p->XRange != nullptr && p->YRange != nullptr ? p : nullptr;
}

struct tt__Space1DDescription *Space1D(const char *pszUri, float fMin, float fMax)
{
    auto *p = ONS_SoapZero<struct tt__Space1DDescription>();
    if (p == nullptr)
        return nullptr;
    p->URI = ONS_PUB_SoapStrdup(pszUri);
    p->XRange = SetFloatRange(fMin, fMax);
    return p->URI != nullptr && p->XRange != nullptr ? p : nullptr;
}

/* The node's four spaces: continuous velocities in -1..1, speeds in 0..1. */
struct tt__PTZSpaces *NodeSpaces()
{
    auto *p = ONS_SoapZero<struct tt__PTZSpaces>();
    if (p == nullptr)
        return nullptr;
    p->ContinuousPanTiltVelocitySpace = Space2D(kPtVelocity, -1.0f, 1.0f);
    p->ContinuousZoomVelocitySpace = Space1D(kZoomVelocity, -1.0f, 1.0f);
    p->PanTiltSpeedSpace = Space1D(kPtSpeed, 0.0f, 1.0f);
    p->ZoomSpeedSpace = Space1D(kZoomSpeed, 0.0f, 1.0f);
    // One missing space fails the whole set, so the counts below are set only when the four
    // pointers they describe exist.
    if (p->ContinuousPanTiltVelocitySpace == nullptr || p->ContinuousZoomVelocitySpace == nullptr ||
        p->PanTiltSpeedSpace == nullptr || p->ZoomSpeedSpace == nullptr)
        return nullptr;
    // Each space pointer leads to a single element, and the count beside it must say so for the
    // element to be part of the answer.
    p->__sizeContinuousPanTiltVelocitySpace = 1;
    p->__sizeContinuousZoomVelocitySpace = 1;
    p->__sizePanTiltSpeedSpace = 1;
    p->__sizeZoomSpeedSpace = 1;
    return p;
}

/* The fixed node under a token, or nullptr. */
struct tt__PTZNode *GetPTZNode(const char *pszToken, struct tt__PTZNode *pstNode)
{
    if (pszToken == nullptr || pstNode == nullptr)
        return nullptr;
    *pstNode = {};
    // The node is the same for every token apart from the token itself. A failure further down
    // leaves the node half filled, so callers must look at the result and not at the structure.
    pstNode->token = ONS_PUB_SoapStrdup(pszToken);
    pstNode->SupportedPTZSpaces = NodeSpaces();
    pstNode->MaximumNumberOfPresets = 256;
    pstNode->HomeSupported = false_;
    pstNode->AuxiliaryCommands = ONS_SoapZero<char *>(kAuxNum);
    if (pstNode->token == nullptr || pstNode->SupportedPTZSpaces == nullptr || pstNode->AuxiliaryCommands == nullptr)
        return nullptr;
    for (int i = 0; i < kAuxNum; i++)
        if ((pstNode->AuxiliaryCommands[i] = ONS_PUB_SoapStrdup(kAuxCmds[i].pszText)) == nullptr)
            return nullptr;
    // Set after the loop, so a node whose texts could not all be copied does not announce entries
    // that are null.
    pstNode->__sizeAuxiliaryCommands = kAuxNum;
    return pstNode;
}

// The reverse of ONS_PTZ_DurationToSeconds for plain seconds: 30 becomes "PT30S". Larger values
// are not split into minutes or hours, so 90 becomes "PT90S".
char *DurationText(uint32_t u32Sec)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "PT%uS", u32Sec);
    return ONS_PUB_SoapStrdup(sz);
}

} // namespace

/* ---- Shared ----------------------------------------------------------------------- */

uint32_t ONS_PTZ_Init(uint32_t hMod)
{
    // Comes before the lock, which Deinit takes itself, and before hMod changes, because the old
    // timers have to be unregistered with the handle they were registered under.
    ONS_PTZ_Deinit();
    std::lock_guard lk(g_stTimers.mtx);
    g_stTimers.hMod = hMod;
    // The cast keeps the low eight bits of the channel count, so the table has at most 255 slots.
    // With no slots at all the timers go to vecLoose.
    g_stTimers.vecSlots.assign(static_cast<uint8_t>(ONS_MEDIA_ChannelCount()), TMR_SLOT_S{});
    return 0;
}

// Moves both lists into a local one under the lock and then cancels without it. An unregister
// waits for a running callback, and that callback may itself be waiting for the lock. A second
// call finds both lists empty and does nothing.
void ONS_PTZ_Deinit()
{
    std::vector<TMR_SLOT_S> vecOld;
    {
        std::lock_guard lk(g_stTimers.mtx);
        vecOld.swap(g_stTimers.vecSlots);
        vecOld.insert(vecOld.end(), g_stTimers.vecLoose.begin(), g_stTimers.vecLoose.end());
        g_stTimers.vecLoose.clear();
    }
    for (TMR_SLOT_S &st : vecOld) {
        // A free slot has neither timer nor argument.
        if (st.u32Timer == 0)
            continue;
        (void)BP_TMR_Unregist(g_stTimers.hMod, st.u32Timer);
        BP_MEM_FreeEx(reinterpret_cast<void **>(&st.pstArg), __FILE__, __LINE__);
    }
}

// Looks at the numbered slots alone; a timer kept in vecLoose is not reported.
bool ONS_PTZ_TimerArmed(const VMP_RES_CODE_S *pstCode)
{
    std::lock_guard lk(g_stTimers.mtx);
    for (const TMR_SLOT_S &st : g_stTimers.vecSlots)
        if (st.u32Timer != 0 && SameCode(st.stCode, *pstCode))
            return true;
    return false;
}

// Builds the request message, fills in its code and command, and blocks until "ptz" answers or the
// wait runs out. The result mixes two sources, the local send error and the remote status, and the
// callers here treat both as a plain failure.
uint32_t ONS_PTZ_SendCommand(const VMP_RES_CODE_S *pstCode, const ONS_PTZ_CMD_S *pstCmd)
{
    if (pstCode == nullptr || pstCmd == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_PTZ_COMMAND_MSG_S> pstObj(VMP_CreatePtzCommandMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Has to succeed before the bodies below are written, since the command and the resource code
    // are placed directly into them.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode ptz cmd message, err:%u.", u32Ret);
        // A failed encode can leave a request message behind, and this path ends before the
        // message is handed over for sending, so it is released here.
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = *pstCode;
    VMP_PTZ_CMD_S *pstIe = pstObj->stPtzCmd.Body();
    pstIe->u16Cmd = pstCmd->u16Cmd;
    pstIe->u8Param1 = pstCmd->u8Param1;
    pstIe->u8Param2 = pstCmd->u8Param2;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    u32Ret = CORE_SyncAsk({.hMod = ONS_PUB_GetModuleHandle(), .u32SrcModId = ONS_PUB_GetModuleID(), .pszDst = "ptz",
                           .u16Command = VMP_MSG_PTZ_COMMAND, .pfnSeq = ONS_PUB_GetSeqNum, .u32WaitSec = kCmdWait},
                          pstObj.get(), &pstRsp, &eStep);
    // pstRsp is not touched on this path; the answer is read only after a successful exchange.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Failed to send ptzcommand message.");
        return u32Ret;
    }
    /* Only the answer's status counts. */
    u32Ret = pstRsp->u16Status;
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP response Status : %u", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

// Walks the text once. Each letter closes the number before it and chooses its slot, and the slots
// are added up at the end. For "PT1M30S", T switches to the time part, M stores 1 as minutes and S
// stores 30, giving 90 seconds.
uint32_t ONS_PTZ_DurationToSeconds(const char *pszText, uint32_t *pu32Sec)
{
    if (pszText == nullptr || pu32Sec == nullptr || pszText[0] != 'P')
        return kInvalidArgs;
    // A private copy, because the loop overwrites each letter with a terminator. It holds 31
    // characters and longer text is cut there.
    char szBuf[32] = {};
    snprintf(szBuf, sizeof(szBuf), "%s", pszText);
    long alVal[6] = {}; /* years, months, days, hours, minutes, seconds */
    bool bTime = false;
    char *pszField = szBuf + 1;
    for (char *p = szBuf + 1; *p != '\0'; p++) {
        int s32Slot = -1;
        switch (*p) {
        case 'Y':
            s32Slot = 0;
            break;
        case 'M':
            // M means months before the T and minutes after it: "P1M" is 30 days, "PT1M" is 60
            // seconds.
            s32Slot = bTime ? 4 : 1;
            break;
        case 'D':
            s32Slot = 2;
            break;
        case 'H':
            s32Slot = 3;
            break;
        case 'S':
            s32Slot = 5;
            break;
        case 'T':
            bTime = true;
            pszField = p + 1;
            continue;
        default:
            continue;
        }
        *p = '\0';
        char *pszEnd = nullptr;
        const long lVal = strtol(pszField, &pszEnd, 10);
        // A letter with no number in front, as in "PTS", makes the text invalid. strtol stops at
        // the first character that is not a digit, so "PT1.5S" passes and counts as 1 second.
        if (pszEnd == pszField)
            return kInvalidArgs;
        // A letter that occurs twice keeps the later number; the values are not added.
        alVal[s32Slot] = lVal;
        pszField = p + 1;
    }
    // strtol accepts a minus sign, so "PT-5S" gets this far and is refused before the casts below
    // turn it into a huge unsigned value.
    for (const long l : alVal)
        if (l < 0)
            return kInvalidArgs;
    // The sum nests from years inwards. "P1DT2H" gives 2 + 24 = 26 hours, or 93600 seconds; "P1Y"
    // gives 12 months of 30 days, or 31104000 seconds.
    const auto u = [&](int i) { return static_cast<uint32_t>(alVal[i]); };
    *pu32Sec = u(5) + 60u * (u(4) + 60u * (u(3) + 24u * (u(2) + 30u * (u(1) + 12u * u(0)))));
    return 0;
}

// Reads the first digit run and ignores what surrounds it: "preset_12_3" gives 12 and "tour_007"
// gives 7. A token without digits succeeds with 0, so a caller cannot tell it from a token that
// says 0.
uint32_t ONS_PTZ_TransTokenToPresetId(const char *pszText, uint32_t *pu32Id)
{
    if (pszText == nullptr || pu32Id == nullptr)
        return kInvalidArgs;
    const char *p = pszText;
    while (*p != '\0' && (*p < '0' || *p > '9'))
        p++;
    if (*p == '\0') {
        *pu32Id = 0;
        return 0;
    }
    const unsigned long ulId = strtoul(p, nullptr, 10);
    // A number too long for the type is covered too, since strtoul then returns its maximum, which
    // is above the limit. *pu32Id is left unchanged.
    if (ulId > 254) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ons Ptz Trans preset token pass!");
        return BP_E_GENERAL;
    }
    *pu32Id = static_cast<uint32_t>(ulId);
    return 0;
}

bool ONS_PTZ_IsValidTrackToken(const char *pszText)
{
    return pszText != nullptr && pszText[0] == '0' && pszText[1] == '\0';
}

// Turns a profile token into the resource code that commands are addressed to. The profile must
// exist and carry a PTZ configuration, otherwise the result is 302. pstCode must not be null.
uint32_t ONS_PTZ_ProfileCheck(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr)
        return kNoPtzProfile;
    const struct tt__Profile *pstProf = ONS_MEDIA_GetProfileByToken(pszToken);
    if (pstProf == nullptr || pstProf->PTZConfiguration == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoPtzProfile, "Ons Ptz Get ptz config profile token[%s] failed.error is %u", pszToken,
                kNoPtzProfile);
        return kNoPtzProfile;
    }
    *pstCode = VMP_RES_CODE_S{};
    const uint32_t u32Ret = ONS_MEDIA_GetResCodeByProfileToken(pszToken, pstCode);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Get  ptz szCameraCode profile token[%s] failed : %d", pszToken,
                static_cast<int>(u32Ret));
        // The lookup's own error goes to the log and the client gets the general profile error in
        // its place.
        return kNoProfile;
    }
    return 0;
}

// Asks "rm" for the channel's capabilities and copies the PTZ part. A successful answer without
// that part returns 0 and leaves *pstCap as it was, so callers must zero it beforehand.
uint32_t ONS_PTZ_GetPtzCap(const VMP_RES_CODE_S &stCode, ONS_PTZ_CAP_S *pstCap)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = 0x80;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", 5, &eStep);
    if (u32Ret != 0) {
        if (eStep == ONS_ASK_UNDECODED)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Failed to decode response msg.");
        return u32Ret;
    }
    const VMP_PTZ_CAP_S *p = pstObj->stPtzCap.Body();
    if (p == nullptr) {
        ONS_LOG(BP_LOG_NOTICE, 0, "Invalid input param.");
        return 0;
    }
    pstCap->u8Support = p->au8Cap[0];
    pstCap->u16PresetNum = p->u16Cap8;
    pstCap->u8TrackNum = p->au8Cap[4];
    pstCap->u16MinStay = p->u16Cap12;
    pstCap->u16MaxStay = p->u16Cap14;
    return 0;
}

/* ---- Operations -------------------------------------------------------------- */

namespace {

/* The PTZ configurations, none (0, an empty array) when no channel has
 * PTZ (the store answers that with PTZNotSupported); non-zero only when
 * they cannot be copied. */
uint32_t PtzConfigs(int *ps32Num, void **ppArray)
{
    const uint32_t u32Ret = ONS_MEDIA_GetConfigs(ONS_MEDIA_CFG_PTZ, ps32Num, ppArray);
    return u32Ret == kPtzNotSupported ? 0 : u32Ret;
}

// Derives the nodes from the PTZ configurations, one for each configuration's node token. With no
// configuration the response is left as it came in and the call succeeds.
uint32_t GetNodes(struct _tptz__GetNodesResponse *pstRsp)
{
    if (pstRsp == nullptr)
        return kInvalidArgs;
    int s32Num = 0;
    void *pArray = nullptr;
    /* a recorder without a PTZ channel has no node: an empty list */
    if (PtzConfigs(&s32Num, &pArray) != 0) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Ons Ptz get node num failed.");
        return kOutOfMemory;
    }
    if (s32Num == 0)
        return 0;
    const auto *pastCfg = static_cast<const struct tt__PTZConfiguration *>(pArray);
    auto *pastNode = ONS_SoapZero<struct tt__PTZNode>(static_cast<size_t>(s32Num));
    if (pastNode == nullptr)
        return kOutOfMemory;
    /* a node that cannot be built is left out: an empty one has none of
     * the node's required parts */
    int s32Built = 0;
    // s32Built advances only on success, so the good nodes stay packed at the front. With three
    // configurations of which the second fails, the third lands in index 1 and the count is 2.
    for (int i = 0; i < s32Num; i++)
        if (GetPTZNode(pastCfg[i].NodeToken, &pastNode[s32Built]) != nullptr)
            s32Built++;
        else
            pastNode[s32Built] = {};
    pstRsp->__sizePTZNode = s32Built;
    pstRsp->PTZNode = pastNode;
    return 0;
}

uint32_t GetNode(const struct _tptz__GetNode *pstReq, struct _tptz__GetNodeResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->NodeToken == nullptr || pstRsp == nullptr)
        return kInvalidArgs;
    int s32Num = 0;
    void *pArray = nullptr;
    // Asks the store directly and not through PtzConfigs, so a recorder without a PTZ channel gets
    // the profile error here where GetNodes gives an empty list.
    if (ONS_MEDIA_GetConfigs(ONS_MEDIA_CFG_PTZ, &s32Num, &pArray) != 0)
        return kNoProfile;
    const auto *pastCfg = static_cast<const struct tt__PTZConfiguration *>(pArray);
    const size_t ulLen = strlen(pstReq->NodeToken);
    for (int i = 0; i < s32Num; i++) {
        if (pastCfg[i].NodeToken == nullptr || strncmp(pastCfg[i].NodeToken, pstReq->NodeToken, ulLen) != 0)
            continue;
        auto *pstNode = ONS_SoapZero<struct tt__PTZNode>();
        if (GetPTZNode(pstReq->NodeToken, pstNode) == nullptr)
            break;
        pstRsp->PTZNode = pstNode;
        return 0;
    }
    ONS_LOG(BP_LOG_ERROR, kNoEntity, "Ons Ptz Get token[%s]'s ptz node failed.", pstReq->NodeToken);
    return kNoEntity;
}

uint32_t GetConfigurationOptions(const struct _tptz__GetConfigurationOptions *pstReq,
                                 struct _tptz__GetConfigurationOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Ons Ptz Input param failed.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeByConfigToken(pstReq->ConfigurationToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoPtzConfig, "Failed to get ptz config by configurationtoken[%s].",
                pstReq->ConfigurationToken);
        return kNoPtzConfig;
    }
    // Zeroed because ONS_PTZ_GetPtzCap can succeed without writing it. u8Support is then 0 and the
    // channel is treated below as one without PTZ.
    ONS_PTZ_CAP_S stCap{};
    if (ONS_PTZ_GetPtzCap(stCode, &stCap) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoPtzConfig, "Failed to get ptz cap by configurationtoken[%s].",
                pstReq->ConfigurationToken);
        return kNoPtzConfig;
    }
    auto *pstOpt = ONS_SoapZero<struct tt__PTZConfigurationOptions>();
    if (pstOpt == nullptr)
        return kOutOfMemory;
    pstRsp->PTZConfigurationOptions = pstOpt;
    // A channel without PTZ still gets a valid answer: an empty set of spaces and no time-out
    // range.
    if (stCap.u8Support != 1) {
        pstOpt->Spaces = ONS_SoapZero<struct tt__PTZSpaces>();
        return pstOpt->Spaces != nullptr ? 0 : kOutOfMemory;
    }
    pstOpt->Spaces = NodeSpaces();
    uint32_t u32Min = 0;
    uint32_t u32Max = 0;
    // The limits offered to clients, 1 to 30 seconds. They are for information: ContinuousMove
    // does not hold a Timeout to them, so a longer one is armed as given.
    if (ONS_PTZ_DurationToSeconds("PT1S", &u32Min) != 0 || ONS_PTZ_DurationToSeconds("PT30S", &u32Max) != 0) {
        ONS_LOG(BP_LOG_ERROR, kCritical, "Ons Ptz coner string to time failed");
        return kCritical;
    }
    pstOpt->PTZTimeout = ONS_SoapZero<struct tt__DurationRange>();
    if (pstOpt->Spaces == nullptr || pstOpt->PTZTimeout == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Ons Ptz Malloc memory failed.");
        return kOutOfMemory;
    }
    pstOpt->PTZTimeout->Min = DurationText(u32Min);
    pstOpt->PTZTimeout->Max = DurationText(u32Max);
    if (pstOpt->PTZTimeout->Min == nullptr || pstOpt->PTZTimeout->Max == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Ons Ptz sopa malloc failed");
        return kOutOfMemory;
    }
    return 0;
}

// Checks the request first, then retires the channel's old timer, sends pan-tilt and zoom as two
// separate commands, and finally arms the new timer. The order matters: a timer armed before the
// commands could fire before the move has begun.
uint32_t ContinuousMove(const struct _tptz__ContinuousMove *pstReq, struct _tptz__ContinuousMoveResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->Velocity == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Ons Ptz Input param failed.");
        return kInvalidArgs;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_PTZ_ProfileCheck(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    ONS_PTZ_CMD_S stPt{};
    ONS_PTZ_CMD_S stZoom{};
    // Done before the old timer is touched, so a request with a velocity out of range leaves a
    // running move and its time-out as they were.
    u32Ret = TransPtzCmd(pstReq->Velocity, &stPt, &stZoom);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Trans ptz cmd failed:%d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    const ONS_PTZ_CMD_S stStop{ONS_PTZ_CMD_ALL_STOP, 0, 0};
    // The old timer has to go before the new commands are sent; left armed, it would cut the new
    // move short at the previous move's time.
    const bool bArmed = ONS_PTZ_CancelMoveTimer(stCode);
    const bool bMoving = stZoom.u8Param1 != 0 || (stPt.u8Param1 != 0 && stPt.u8Param2 != 0);
    if (bArmed || !bMoving) {
        u32Ret = ONS_PTZ_SendCommand(&stCode, &stStop);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Send stop message to camera ptz failed:%d", static_cast<int>(u32Ret));
            return kAction;
        }
    }
    // Remembered because a later zoom failure must undo the pan-tilt, but only if that command
    // really went out.
    const bool bPtSent = Sendable(stPt);
    if (bPtSent && (u32Ret = ONS_PTZ_SendCommand(&stCode, &stPt)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz PanTilt of ptz control failed:%d", static_cast<int>(u32Ret));
        return kAction;
    }
    if (Sendable(stZoom) && (u32Ret = ONS_PTZ_SendCommand(&stCode, &stZoom)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Zoom of ptz control failed:%d", static_cast<int>(u32Ret));
        // The request is refused as a whole, so the pan-tilt half already running is stopped. The
        // client gets kAction whether or not this stop works; its error is only logged.
        if (bPtSent && (u32Ret = ONS_PTZ_SendCommand(&stCode, &stStop)) != 0)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Send stop message to camera ptz failed:%d",
                    static_cast<int>(u32Ret));
        return kAction;
    }
    // Without a Timeout the move runs on until a Stop or another move for the channel.
    if (pstReq->Timeout == nullptr)
        return 0;
    uint32_t u32Sec = 0;
    // The camera is already moving, so an unreadable text falls back to the default time rather
    // than to an error that would leave the move without an end.
    if (ONS_PTZ_DurationToSeconds(pstReq->Timeout, &u32Sec) != 0) {
        ONS_LOG(BP_LOG_NOTICE, kInvalidArgs, "Ons Ptz get Timerout failed : %u", kInvalidArgs);
        u32Sec = kDefaultTimeoutS;
    }
    // The timer's result is the request's result: when it cannot be registered the client sees a
    // failure, and the move has been stopped by then.
    return ONS_PTZ_ArmMoveTimer(stCode, u32Sec);
}

uint32_t PtzStop(const struct _tptz__Stop *pstReq, struct _tptz__StopResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_PTZ_ProfileCheck(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    (void)ONS_PTZ_CancelMoveTimer(stCode);
    const ONS_PTZ_CMD_S stStop{ONS_PTZ_CMD_ALL_STOP, 0, 0};
    // Sent whether or not a timer was armed, since a move started without a Timeout has none and
    // must still be stoppable.
    u32Ret = ONS_PTZ_SendCommand(&stCode, &stStop);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Stop move failed : %d", static_cast<int>(u32Ret));
        return kAction;
    }
    return 0;
}

uint32_t SendAuxiliaryCommand(const struct _tptz__SendAuxiliaryCommand *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->AuxiliaryData == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_PTZ_ProfileCheck(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    // The match is exact and case-sensitive: "tt:Wiper|On" is found, "tt:wiper|on" falls through
    // to the refusal below.
    for (const AUX_CMD_S &st : kAuxCmds) {
        if (strcmp(st.pszText, pstReq->AuxiliaryData) != 0)
            continue;
        const ONS_PTZ_CMD_S stCmd{st.u16Cmd, 0, 0};
        u32Ret = ONS_PTZ_SendCommand(&stCode, &stCmd);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz send auxiliary command failed : %u", u32Ret);
            return kAction;
        }
        return 0;
    }
    ONS_LOG(BP_LOG_ERROR, kAction, "Ons Ptz Get nonsupport auxiliary command[%s] and refuse to send.",
            pstReq->AuxiliaryData);
    return kAction;
}

} // namespace

/* ---- Operation bodies --------------------------------------------------------- */

extern "C" {

int __tptz__GetNodes(struct soap *pstSoap, struct _tptz__GetNodes *, struct _tptz__GetNodesResponse *pstRsp)
{
    // Stored before anything else in the operation, since the check and the helpers that follow
    // are not passed the soap context.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetNodes(pstRsp));
}

int __tptz__GetNode(struct soap *pstSoap, struct _tptz__GetNode *pstReq, struct _tptz__GetNodeResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetNode(pstReq, pstRsp));
}

int __tptz__GetConfigurations(struct soap *pstSoap, struct _tptz__GetConfigurations *,
                              struct _tptz__GetConfigurationsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgs);
    int s32Num = 0;
    void *pArray = nullptr;
    /* none when no channel has PTZ: an empty list */
    if (PtzConfigs(&s32Num, &pArray) != 0) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Ons Ptz find ptz configs failed.");
        return ONS_ProcessResult(kOutOfMemory);
    }
    // The store's array goes into the response as it is, with no copy made here.
    pstRsp->__sizePTZConfiguration = s32Num;
    pstRsp->PTZConfiguration = static_cast<struct tt__PTZConfiguration *>(pArray);
    return SOAP_OK;
}

int __tptz__GetConfiguration(struct soap *pstSoap, struct _tptz__GetConfiguration *pstReq,
                             struct _tptz__GetConfigurationResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstReq->PTZConfigurationToken == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgs);
    auto *pstCfg = static_cast<struct tt__PTZConfiguration *>(
        ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_PTZ, pstReq->PTZConfigurationToken));
    if (pstCfg == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Ons Ptz Get config of token[%s] failed.", pstReq->PTZConfigurationToken);
        return ONS_ProcessResult(kNoConfig);
    }
    pstRsp->PTZConfiguration = pstCfg;
    return SOAP_OK;
}

int __tptz__GetConfigurationOptions(struct soap *pstSoap, struct _tptz__GetConfigurationOptions *pstReq,
                                    struct _tptz__GetConfigurationOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetConfigurationOptions(pstReq, pstRsp));
}

int __tptz__GetServiceCapabilities(struct soap *pstSoap, struct _tptz__GetServiceCapabilities *,
                                   struct _tptz__GetServiceCapabilitiesResponse *pstRsp)
{
    // Takes the place of the user check made by the other operations here, so a client can ask for
    // the capabilities before it logs in.
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input param invalid.");
        return ONS_ProcessResult(BP_E_PARAM);
    }
    auto *pstCaps = ONS_SoapZero<struct tptz__Capabilities>();
    auto *peTrue = ONS_SoapZero<enum xsd__boolean>();
    auto *peFalse = ONS_SoapZero<enum xsd__boolean>();
    if (pstCaps == nullptr || peTrue == nullptr || peFalse == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    *peTrue = true_;
    *peFalse = false_;
    // EFlip and Reverse share one value, so changing it through either field changes both. The
    // same answers are written as text in ONS_PTZ_GetService and the two must be kept in step.
    pstCaps->EFlip = peTrue;
    pstCaps->Reverse = peTrue;
    pstCaps->GetCompatibleConfigurations = peFalse;
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

int __tptz__ContinuousMove(struct soap *pstSoap, struct _tptz__ContinuousMove *pstReq,
                           struct _tptz__ContinuousMoveResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    const int s32Chk = ONS_PTZ_VerifyProfile(pstReq != nullptr ? pstReq->ProfileToken : nullptr, pstReq != nullptr);
    if (s32Chk != SOAP_OK)
        return s32Chk;
    return ONS_ProcessResult(ContinuousMove(pstReq, pstRsp));
}

int __tptz__Stop(struct soap *pstSoap, struct _tptz__Stop *pstReq, struct _tptz__StopResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    const int s32Chk = ONS_PTZ_VerifyProfile(pstReq != nullptr ? pstReq->ProfileToken : nullptr, pstReq != nullptr);
    if (s32Chk != SOAP_OK)
        return s32Chk;
    return ONS_ProcessResult(PtzStop(pstReq, pstRsp));
}

int __tptz__SendAuxiliaryCommand(struct soap *pstSoap, struct _tptz__SendAuxiliaryCommand *pstReq,
                                 struct _tptz__SendAuxiliaryCommandResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    const int s32Chk = ONS_PTZ_VerifyProfile(pstReq != nullptr ? pstReq->ProfileToken : nullptr, pstReq != nullptr);
    if (s32Chk != SOAP_OK)
        return s32Chk;
    const uint32_t u32Ret = SendAuxiliaryCommand(pstReq);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    /* the answer is required: the command carried out, as it was asked */
    if (pstRsp != nullptr &&
        (pstRsp->AuxiliaryResponse = ONS_PUB_SoapStrdup(pstReq->AuxiliaryData != nullptr ? pstReq->AuxiliaryData : "")) ==
            nullptr)
        return ONS_ProcessResult(kOutOfMemory);
    return SOAP_OK;
}

} // extern "C"

// The access check for operations that act on a camera. The PTZ right is held per channel, so the
// profile token is resolved to a channel first, and an unknown token is refused as an invalid
// argument before any rights are looked at.
int ONS_PTZ_VerifyProfile(const char *pszProfileToken, bool bRequest)
{
    if (!bRequest)
        return ONS_ProcessResult(kInvalidArgs);
    uint8_t u8Chl = 0;
    const uint32_t u32Ret = ONS_MEDIA_GetChlIndexByProfileToken(pszProfileToken, &u8Chl);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid ProfileToken.");
        return ONS_ProcessResult(kInvalidArgs);
    }
    return ONS_PUB_VerifyByChl(USER_AUTH_PTZ, u8Chl);
}

void ONS_PTZ_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    // snprintf keeps the text within these 128 bytes and cuts off an address that is too long.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/ptz", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap,
                        "<tptz:Capabilities EFlip=\"true\" Reverse=\"true\" GetCompatibleConfigurations=\"false\" "
                        "MoveStatus=\"false\" StatusPosition=\"false\"></tptz:Capabilities>");
}
