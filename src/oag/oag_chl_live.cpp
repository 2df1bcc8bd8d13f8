/*
 * Live data channels: one per device channel, holding one real-data object
 * per stream type. The RTSP real-data object pulls its stream with the RTSP
 * client it embeds (the client answers the worker's request itself once the
 * camera has); the GB/T 28181 one asks the camera side for an INVITE.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_dev_chl_onvif.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/sip/sgc_camera.h"

namespace {

// Slots requested from BP_VectorInit for one live channel's vector; the stream type is the key, so
// each type in use takes one node.
constexpr uint32_t kRealDataVecCapacity = 64;

// A node enters the vector once its object's setup has succeeded, and leaves on a failed repeat
// setup, a failed start, a close or a clear. The inherited ulReferredCount goes up with each
// successful start and down with each close that finds its object.
struct OAG_CHL_LIVE_S : OAG_CHL_S {
    BP_VECTOR_S *pRealDataVec; /* OAG_CHL_NODE_S keyed by stream type */
};

/* Which device kind made an RTSP real-data object: each words its close
 * in its own log lines. */
enum class RealKind : uint8_t { kRtsp, kOnvif, kPrivate };

// The client is a member, not a pointer, so its address is good only while this object lives.
// bStarted is 1 from a successful PLAY until close or clear, and while it is 1 further setups and
// starts send nothing to the camera.
struct OAG_CHL_RTSP_REAL_S : OAG_CHL_S {
    OAG_RTSP_CLIENT_S stRtspClient;
    uint32_t u32Reserved;
    uint32_t bStarted;
    uint16_t u16ClientPort;
    uint16_t u16Reserved;
    // Set once, right after creation, by the ONVIF and private creators. Close reads it to choose
    // its log text; no protocol step depends on it.
    RealKind eKind = RealKind::kRtsp;
};

// ulDsmIndex ties the object to its camera session: the INVITE in setup fills it in, and start,
// close and clear hand it back to the session calls.
struct OAG_CHL_SGC_REAL_S : OAG_CHL_S {
    uint32_t u32Reserved;
    uint32_t bStarted;
    uint16_t u16ClientPort;
    uint16_t u16Reserved;
    uint32_t ulDsmIndex;
};

/* A data channel or real-data object: stubs in every non-stream slot. */
template <typename T>
T *NewChl()
{
    T *pst = OAG_CHL_New<T>();
    // Stubs go in before the creators install their own handlers, so a handler assigned later
    // replaces the stub in that slot.
    if (pst != nullptr)
        OAG_CHL_FillDataStubs(pst);
    return pst;
}

/* ---- Shared RTSP steps ---- */

/* The stream address of a stream type (0..2) and transport, or "" for others. */
const char *StreamUrl(const OAG_STREAM_PROFILE_S *pstProfiles, const OAG_LIVE_STREAM_PARAM_S &stParam)
{
    // Guards the array index below: a type above 2 has no profile here, and callers get an empty
    // string rather than null.
    if (stParam.u32StreamType > 2)
        return "";
    const OAG_STREAM_PROFILE_S &st = pstProfiles[stParam.u32StreamType];
    // Transport 0 selects the UDP address and every other value the TCP one.
    return stParam.u32TransProtocol == 0 ? st.szUdpUrl : st.szTcpUrl;
}

// Finds the device address inside the URL and reads the number right after it. If the text
// following the address is ":8554/live", the result is 8554; if it is "/live", sscanf matches
// nothing and the result is 554, the standard RTSP port.
uint16_t RtspPortOf(const OAG_DEV_S *pstDev, const char *pszUrl)
{
    size_t ulAddr = strlen(pstDev->szAddress);
    // An empty device address counts as not found, since searching for an empty string would match
    // at the start of the URL.
    const char *pc = ulAddr == 0 ? nullptr : BP_strnstr(pszUrl, pstDev->szAddress, strlen(pszUrl));
    unsigned short u16Port = 0;
    if (pc != nullptr && sscanf(pc + ulAddr, ":%hu", &u16Port) == 1)
        return u16Port;
    return 554;
}

} // namespace

// Initialises the client, loads everything the session needs, then sends DESCRIBE as the last
// step. A failure after the init leaves the client as it is; for real-data objects __Live_setup
// then calls close, which tears it down and releases it.
uint32_t OAG_CHL_SetupRealdata(OAG_DEV_S *pstDev, const OAG_STREAM_PROFILE_S *pstProfiles, OAG_RTSP_CLIENT_S *pstClient,
                               const OAG_LIVE_STREAM_PARAM_S *pstParam)
{
    if (pstDev == nullptr || pstProfiles == nullptr || pstClient == nullptr || pstParam == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    const char *pszUrl = StreamUrl(pstProfiles, *pstParam);
    // A type above 2 is not rejected: it gets port 554 and the URL step further down is skipped,
    // so the client keeps whatever URL state the init gave it.
    uint16_t u16Port = pstParam->u32StreamType <= 2 ? RtspPortOf(pstDev, pszUrl) : 554;
    uint32_t u32Ret = Rtsp_init(pstClient, pstDev->szAddress, u16Port, "NONE", pstDev->szUserName,
                                pstDev->szPassword, pstParam->u32TransProtocol, pstParam->u64RecvMixerId);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init rtsp client. %u", u32Ret);
        return u32Ret;
    }
    (void)Rtsp_setEnableRequestAudio(pstClient, pstParam->u32AudioFlag);
    if (pstParam->u32StreamType <= 2)
        (void)Rtsp_setURL(pstClient, pszUrl);
    (void)Rtsp_setResCode(pstClient, &pstParam->stResCode, static_cast<uint8_t>(pstParam->u32StreamType));
    (void)Rtsp_setClientPort(pstClient, pstParam->u16RecvPort);
    // Must come before DESCRIBE, because the client answers the worker from this message once the
    // camera has replied.
    u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp response msg by request msg");
        return u32Ret;
    }
    return Rtsp_describe(pstClient);
}

// Sends PLAY on a client that OAG_CHL_SetupRealdata has prepared. If the response message cannot
// be set, it returns with the client untouched; if PLAY fails, it tears down and releases the
// client itself.
uint32_t OAG_CHL_StartRealdata(OAG_RTSP_CLIENT_S *pstClient, const OAG_LIVE_STREAM_PARAM_S *pstParam)
{
    if (pstClient == nullptr || pstParam == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // The start request is a message of its own, so it replaces the setup request as the one the
    // client will answer.
    uint32_t u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp response msg by request msg");
        return u32Ret;
    }
    u32Ret = Rtsp_play(pstClient);
    if (u32Ret == BP_OK)
        return BP_OK;
    if (Rtsp_tearDown(pstClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to process rtsp teardown.");
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start rtsp because of failing to play.");
    (void)Rtsp_release(pstClient);
    // The caller gets the error from PLAY, even when the teardown failed as well.
    return u32Ret;
}

namespace {

/* ---- RTSP real-data object ---- */

const OAG_STREAM_PROFILE_S *ProfilesOf(OAG_DEV_S *pstDev)
{
    // The cast doubles as a type test: a device that is not an OAG_RTSP_DEV_S gives null, which
    // sends __RtspReal_setup to the ONVIF lookup.
    auto *pstRtsp = dynamic_cast<OAG_RTSP_DEV_S *>(pstDev);
    return pstRtsp != nullptr ? pstRtsp->astProfile : nullptr;
}

uint32_t __RtspReal_setup(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t *)
{
    auto *pst = static_cast<OAG_CHL_RTSP_REAL_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstDev == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    // An object that is already playing is shared: a second setup reports success without a new
    // DESCRIBE, and the stored client port stays that of the first.
    if (pst->bStarted == 1)
        return BP_OK;
    pst->u16ClientPort = pstParam->u16RecvPort;
    /* an ONVIF or private camera's stream addresses come from its kind data */
    const OAG_STREAM_PROFILE_S *pstProfiles = ProfilesOf(pstDev);
    // Declared at function scope so that the array outlives the block that fills it and lasts
    // through the OAG_CHL_SetupRealdata call.
    std::unique_ptr<OAG_STREAM_PROFILE_S[]> pOnvif;
    if (pstProfiles == nullptr) {
        // If this allocation or the address lookup fails, pstProfiles stays null and
        // OAG_CHL_SetupRealdata turns it into BP_E_PARAM, so neither case needs its own error
        // path.
        pOnvif.reset(new (std::nothrow) OAG_STREAM_PROFILE_S[OAG_STREAM_PROFILE_NUM]());
        if (pOnvif != nullptr && OAG_Onvif_GetStreamUrls(pstDev, pOnvif.get()))
            pstProfiles = pOnvif.get();
    }
    uint32_t u32Ret = OAG_CHL_SetupRealdata(pstDev, pstProfiles, &pst->stRtspClient, pstParam);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup chl realdata, IP:%s, StreamMode%u.", pstDev->szAddress,
                pstParam->u32StreamType);
    return u32Ret;
}

uint32_t __RtspReal_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t)
{
    auto *pst = static_cast<OAG_CHL_RTSP_REAL_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstDev == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    // Later starts on a playing object only raise the count: after three successful starts it is
    // 3, with one PLAY sent.
    if (pst->bStarted == 1) {
        pst->m_u32RealCount++;
        return BP_OK;
    }
    uint32_t u32Ret = OAG_CHL_StartRealdata(&pst->stRtspClient, pstParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start chl realdata, IP:%s, StreamMode%u.", pstDev->szAddress,
                pstParam->u32StreamType);
        return u32Ret;
    }
    // Set only after PLAY succeeded, so a failed start leaves both the flag and the count as they
    // were.
    pst->bStarted = 1;
    pst->m_u32RealCount++;
    return BP_OK;
}

// Ends the camera session whatever the count says. It also serves as cleanup after a failed setup
// or start, when the count may still be 0.
uint32_t __RtspReal_close(OAG_CHL_S *pstChl, OAG_DEV_S *, void *, int32_t lHandle)
{
    auto *pst = static_cast<OAG_CHL_RTSP_REAL_S *>(pstChl);
    if (pst == nullptr || lHandle < 0)
        return BP_E_PARAM;
    // The zero test keeps the unsigned count from wrapping. A count of 1 drops to 0 silently; a
    // count of 2 drops to 1, which is logged as an error, and the teardown below still runs.
    if (pst->m_u32RealCount != 0 && --pst->m_u32RealCount > 0) {
        const int s32Count = static_cast<int>(pst->m_u32RealCount);
        if (pst->eKind == RealKind::kOnvif)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "m_u32RealCount is err, value is %d.", s32Count);
        else if (pst->eKind == RealKind::kPrivate)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "m_ulRealCount is err, value is %d.", s32Count);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RealCount is err, value is %u.", pst->m_u32RealCount);
    }
    uint32_t u32Ret = Rtsp_tearDown(&pst->stRtspClient);
    // A failed teardown is logged and returned, but the client is still released and the flags
    // reset, so the local state ends up the same either way.
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to process rtsp teardown.");
    (void)Rtsp_release(&pst->stRtspClient);
    pst->bStarted = 0;
    pst->u32Reserved = 0;
    if (pst->eKind == RealKind::kOnvif)
        OAG_LOG(BP_LOG_DETAIL, 0, "Close channel success, dev code is %s.", pst->szDevCode);
    return u32Ret;
}

// Works like close but takes no handle, sets the count straight to 0 and reports nothing;
// __Live_clear uses it when the whole channel goes away.
void __RtspReal_clear(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    auto *pst = static_cast<OAG_CHL_RTSP_REAL_S *>(pstChl);
    if (Rtsp_tearDown(&pst->stRtspClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to process rtsp teardown.");
    (void)Rtsp_release(&pst->stRtspClient);
    pst->m_u32RealCount = 0;
    pst->bStarted = 0;
    pst->u32Reserved = 0;
}

/* ---- GB/T 28181 real-data object ---- */

uint32_t __SgcReal_setup(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t *)
{
    auto *pst = static_cast<OAG_CHL_SGC_REAL_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstDev == nullptr || pstParam == nullptr || pst == nullptr) {
        /* the low words of the three addresses (0 for the missing one) */
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ptr is NULL.P1:%x,P2:%x,P3:%x.",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(pstDev)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvParam)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(pst)));
        return BP_E_PARAM;
    }
    // Stored before the started check, so a repeated setup updates the port here even though no
    // new INVITE goes out.
    pst->u16ClientPort = pstParam->u16RecvPort;
    if (pst->bStarted == 1)
        return BP_OK;
    // Zeroed first, so any field not filled in below reaches the session as 0 or null.
    SGC_INVITE_PARAM_S stInvite{};
    stInvite.u32StreamType = pstParam->u32StreamType;
    // The copy takes the full array by the destination's size; this stops the build if the two
    // buffers ever differ in length, which could otherwise read past the source.
    static_assert(sizeof(stInvite.szRecvAddr) == sizeof(pstParam->szRecvAddr));
    memcpy(stInvite.szRecvAddr, pstParam->szRecvAddr, sizeof(stInvite.szRecvAddr));
    stInvite.u16RecvPort = pstParam->u16RecvPort;
    stInvite.u32TransProtocol = pstParam->u32TransProtocol;
    stInvite.pstReqMsg = pstParam->pstReqMsg;
    // On success ulDsmIndex names the new session, and start must not run before it is filled in.
    // The request message travels along in stInvite.
    uint32_t u32Ret = SGC_DSM_SendInvite(pstDev, &stInvite, &pst->ulDsmIndex, pst->szDevCode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send INVITE msg to channel index %d.", pst->lChanIndex);
    return u32Ret;
}

uint32_t __SgcReal_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t)
{
    auto *pst = static_cast<OAG_CHL_SGC_REAL_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstDev == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    if (pst->bStarted != 1) {
        /* the session sends the ACK and answers the start request itself */
        uint32_t u32Ret = SGC_DSM_StartProc(pst->ulDsmIndex, pstParam->pstReqMsg);
        // Only two failures go back to the caller: BP_E_NOTSUPP, and any error when there was no
        // request message to answer. Any other error has already been answered by the session, so
        // this function goes on and returns BP_OK to avoid a second answer.
        if (u32Ret == BP_E_NOTSUPP || (u32Ret != BP_OK && pstParam->pstReqMsg == nullptr))
            return u32Ret; /* nobody answered: the caller does */
        // After an error the session has answered, the flag stays 0 although the count still
        // rises, so the next start calls SGC_DSM_StartProc again.
        pst->bStarted = u32Ret == BP_OK ? 1 : 0;
    }
    pst->m_u32RealCount++;
    return BP_OK;
}

uint32_t __SgcReal_close(OAG_CHL_S *pstChl, OAG_DEV_S *, void *, int32_t lHandle)
{
    auto *pst = static_cast<OAG_CHL_SGC_REAL_S *>(pstChl);
    if (lHandle < 0)
        return BP_E_PARAM;
    // Close also runs after a failed setup, when nothing was counted; the test keeps the count
    // from wrapping below 0.
    if (pst->m_u32RealCount != 0)
        pst->m_u32RealCount--;
    (void)SGC_DSM_SendBYE(pst->ulDsmIndex);
    // Users still counted are only logged: the BYE has been sent by now, and the result is BP_OK
    // regardless.
    if (pst->m_u32RealCount > 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "m_u32RealCount is err, value is %lu.",
                static_cast<unsigned long>(pst->m_u32RealCount));
    pst->bStarted = 0;
    pst->u32Reserved = 0;
    return BP_OK;
}

// The BYE goes out whether or not the stream was started, since a successful setup alone already
// opened a session.
void __SgcReal_clear(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    auto *pst = static_cast<OAG_CHL_SGC_REAL_S *>(pstChl);
    (void)SGC_DSM_SendBYE(pst->ulDsmIndex);
    pst->m_u32RealCount = 0;
    pst->bStarted = 0;
    pst->u32Reserved = 0;
}

// Releases memory only and sends no TEARDOWN or BYE, so close or clear has to run first; the live
// channel's functions keep to that order.
void __Real_destroy(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    OAG_CHL_Free(pstChl);
}

/* ---- Live data channel ---- */

uint32_t __Live_setup(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t u32Word, int32_t *plHandle)
{
    auto *pstLive = static_cast<OAG_CHL_LIVE_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstLive == nullptr || pstDev == nullptr || pstParam == nullptr || plHandle == nullptr)
        return BP_E_PARAM;
    // Serves as the node's key and also goes into bits 16 to 30 of the handle, where __Live_close
    // finds it again. Bit 31 is masked off so the handle never turns negative, which start and
    // close would reject.
    uint32_t u32Type = pstParam->u32StreamType;
    OAG_CHL_NODE_S *pstNode = OAG_CHL_FindNode(pstLive->pRealDataVec, u32Type);
    // A node without an object is useless, so it is dropped and the request goes on as if the type
    // had never been set up.
    if (pstNode != nullptr && pstNode->pstChl == nullptr) {
        OAG_CHL_DropNode(pstLive->pRealDataVec, pstNode);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Find null node");
        pstNode = nullptr;
    }
    // A second request for the same stream type reuses the existing object, so viewers share one
    // camera session; otherwise the device's access type decides which kind is made.
    OAG_CHL_S *pstReal = pstNode != nullptr ? pstNode->pstChl : OAG_REAL_Transmigration_SpawnByType(pstDev->u8AccessType);
    if (pstReal == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DEV_NOT_CREATED, "Failed to create realData channel object.");
        return OAG_E_DEV_NOT_CREATED;
    }
    /* the stream type rides above the device's handle index */
    *plHandle = static_cast<int32_t>((static_cast<uint32_t>(*plHandle) & 0xFFFF) | ((u32Type << 16) & 0x7FFF0000));
    OAG_LOG(BP_LOG_DETAIL, 0, "Dev %s setup lHandle end is %ld.", pstLive->szDevCode, static_cast<long>(*plHandle));
    Chl_setName(pstReal, pstLive->szDevCode);
    Chl_setOwner(pstReal, pstDev);
    uint32_t u32Ret = Chl_setupChl(pstReal, pstDev, pstParam, u32Word, plHandle);
    if (u32Ret != BP_OK) {
        // Close runs even though setup failed, because the failure may have come after the client
        // was initialised or a session opened.
        if (Chl_closeChl(pstReal, pstDev, pstParam, *plHandle) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to close closeChl.");
        OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstReal);
        // Only a reused object has a node at this point. It has to go too, or the next lookup
        // would return an object that has just been destroyed.
        if (pstNode != nullptr) {
            OAG_CHL_DropNode(pstLive->pRealDataVec, pstNode);
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Find err node");
        }
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup realdata[stream type:%lu].", static_cast<unsigned long>(u32Type));
        /* nobody takes the main stream's connection: the camera is gone */
        if (u32Ret == OAG_E_DEV_UNREACHABLE && u32Type == 0)
            OAG_Mgr_CameraLost(pstParam->stResCode.u8MappingChlIndex);
        return u32Ret;
    }
    // A reused object is already in the vector under this type, and a second node would duplicate
    // the key.
    if (pstNode != nullptr)
        return BP_OK;
    auto *pstNew = static_cast<OAG_CHL_NODE_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_CHL_NODE_S), __FILE__, __LINE__));
    if (pstNew == nullptr) {
        /* an object nobody can find would keep its camera session: end it */
        (void)Chl_closeChl(pstReal, pstDev, pstParam, *plHandle);
        OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstReal);
        return BP_E_NOMEM;
    }
    *pstNew = {u32Type, pstReal};
    // Once stored, the node belongs to the vector. If storing fails, this function still owns both
    // node and object and must undo both.
    if (BP_VectorSet(pstLive->pRealDataVec, pstNew) != BP_OK) {
        BP_MEM_FreeEx(&pstNew, __FILE__, __LINE__);
        (void)Chl_closeChl(pstReal, pstDev, pstParam, *plHandle);
        OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstReal);
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Real-data node of %s not stored, object closed", pstLive->szDevCode);
        return BP_E_NOMEM;
    }
    return BP_OK;
}

uint32_t __Live_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t lHandle)
{
    auto *pstLive = static_cast<OAG_CHL_LIVE_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pstParam == nullptr || pstDev == nullptr || lHandle < 0)
        return BP_E_PARAM;
    uint32_t u32Type = pstParam->u32StreamType;
    // The type comes from the request here, not from the handle, so it has to match the one used
    // in setup.
    OAG_CHL_NODE_S *pstNode = OAG_CHL_FindNode(pstLive->pRealDataVec, u32Type);
    if (pstNode == nullptr || pstNode->pstChl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DEV_NOT_CREATED, "Failed to find realData channel object.");
        return OAG_E_DEV_NOT_CREATED;
    }
    uint32_t u32Ret = Chl_startChl(pstNode->pstChl, pstDev, pstParam, 0, lHandle);
    if (u32Ret == BP_OK) {
        // Counts every successful start, including repeated ones on a shared object and GB/T 28181
        // starts whose failure the session has already answered.
        pstLive->ulReferredCount++;
        return BP_OK;
    }
    // A failed start discards the object completely, so the caller must go through setup again
    // before another start.
    if (Chl_closeChl(pstNode->pstChl, pstDev, pstParam, lHandle) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to close closeChl.");
    OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstNode->pstChl);
    // Dropped last, because the kill above still reads the object pointer from the node.
    OAG_CHL_DropNode(pstLive->pRealDataVec, pstNode);
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Find err node");
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start realdata[stream type:%lu].", static_cast<unsigned long>(u32Type));
    return u32Ret;
}

uint32_t __Live_close(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, int32_t lHandle)
{
    auto *pstLive = static_cast<OAG_CHL_LIVE_S *>(pstChl);
    if (pvParam == nullptr || pstDev == nullptr || lHandle < 0)
        return BP_E_PARAM;
    // Undoes the packing done in setup: handle 0x20005 gives stream type 2, and the low 16 bits,
    // 5, are the device's handle index. The sign was checked above, so the shift yields no stray
    // high bit.
    uint32_t u32Type = static_cast<uint32_t>(lHandle) >> 16;
    OAG_CHL_NODE_S *pstNode = OAG_CHL_FindNode(pstLive->pRealDataVec, u32Type);
    if (pstNode == nullptr || pstNode->pstChl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find realData by stream type:%lu.",
                static_cast<unsigned long>(u32Type));
        return BP_E_GENERAL;
    }
    // Saved because the node is dropped before the object is destroyed.
    OAG_CHL_S *pstReal = pstNode->pstChl;
    uint32_t u32Ret = Chl_closeChl(pstReal, pstDev, pvParam, lHandle);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close realdata[stream type:%lu].", static_cast<unsigned long>(u32Type));
    // Node and object go even if the close reported an error, so a camera that does not respond
    // cannot keep a stale entry alive; the error is still returned.
    OAG_CHL_DropNode(pstLive->pRealDataVec, pstNode);
    OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstReal);
    pstLive->ulReferredCount--;
    OAG_LOG(BP_LOG_DETAIL, 0, "Dev %s Close Chanel.", pstLive->szDevCode);
    return u32Ret;
}

void __Live_clear(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev)
{
    auto *pstLive = static_cast<OAG_CHL_LIVE_S *>(pstChl);
    // No vector means there are no objects to end, so the call does nothing.
    if (pstLive->pRealDataVec == nullptr)
        return;
    uint32_t u32Num = BP_VectorCount(pstLive->pRealDataVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pstNode = static_cast<OAG_CHL_NODE_S *>(BP_VectorLookupIndex(0, pstLive->pRealDataVec, i));
        if (pstNode == nullptr)
            continue;
        // Ends the session through clear instead of close, as there is no handle or request at
        // this point. The object is destroyed next, and its node goes last.
        Chl_clearChl(pstNode->pstChl, pstDev);
        OAG_REAL_Transmigration_KillByType(pstDev->u8AccessType, pstNode->pstChl);
        OAG_CHL_DropNode(pstLive->pRealDataVec, pstNode);
    }
    BP_VectorUnsetAll(pstLive->pRealDataVec);
    // The vector itself is given up, not just emptied. Only Chl_CreatRealdataChl makes one, so a
    // cleared channel is meant for destruction, not for another setup.
    BP_VectorFree(&pstLive->pRealDataVec);
    pstLive->ulReferredCount = 0;
}

// Frees the channel structure alone; the vector and the objects in it are released by
// __Live_clear, which has to come first.
void __Live_destroy(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    OAG_CHL_Free(pstChl);
}

} // namespace

// Replaces five stubs with the live handlers, then creates the vector they all rely on. The caller
// gets either a complete channel or null.
OAG_CHL_S *Chl_CreatRealdataChl()
{
    auto *pst = NewChl<OAG_CHL_LIVE_S>();
    if (pst == nullptr)
        return nullptr;
    pst->_setupChl = __Live_setup;
    pst->_startChl = __Live_start;
    pst->_closeChl = __Live_close;
    pst->_clearChl = __Live_clear;
    pst->_destroyChl = __Live_destroy;
    pst->pRealDataVec = BP_VectorInit(OAG_Ctrl_GetHandle(), kRealDataVecCapacity);
    // Without a vector no real-data object could be stored, so the half-built channel is freed
    // rather than returned.
    if (pst->pRealDataVec == nullptr) {
        OAG_CHL_Free(pst);
        return nullptr;
    }
    return pst;
}

// Frees the vector and the channel without visiting the nodes, so real-data objects still in use
// must be closed or cleared beforehand.
uint32_t Chl_DestroyRealdataChl(OAG_CHL_S *pstChl)
{
    auto *pstLive = static_cast<OAG_CHL_LIVE_S *>(pstChl);
    if (pstLive != nullptr)
        BP_VectorFree(&pstLive->pRealDataVec);
    OAG_CHL_Free(pstChl);
    return BP_OK;
}

// Returns null for a channel of another kind, for a null channel and for a type not set up. The
// pointer is borrowed: the channel destroys the object on close, clear or a failed start.
OAG_CHL_S *Chl_GetRealdata(OAG_CHL_S *pstChl, uint32_t u32StreamType)
{
    auto *pstLive = dynamic_cast<OAG_CHL_LIVE_S *>(pstChl);
    if (pstLive == nullptr)
        return nullptr;
    OAG_CHL_NODE_S *pstNode = OAG_CHL_FindNode(pstLive->pRealDataVec, u32StreamType);
    return pstNode != nullptr ? pstNode->pstChl : nullptr;
}

// Gives null for a GB/T 28181 object, which has no RTSP client. The result points into the object
// and must not be used after it is destroyed.
OAG_RTSP_CLIENT_S *Chl_GetRealdataClient(OAG_CHL_S *pstReal)
{
    auto *pst = dynamic_cast<OAG_CHL_RTSP_REAL_S *>(pstReal);
    return pst != nullptr ? &pst->stRtspClient : nullptr;
}

/* The ONVIF and private real-data objects are RTSP ones: only where the
 * stream addresses come from, and the words of their close, differ. */
OAG_CHL_S *Chl_CreatOnvifRealdata()
{
    OAG_CHL_S *pst = Chl_CreatRtspRealdata();
    // The static cast holds because Chl_CreatRtspRealdata creates exactly this type.
    if (pst != nullptr)
        static_cast<OAG_CHL_RTSP_REAL_S *>(pst)->eKind = RealKind::kOnvif;
    return pst;
}

OAG_CHL_S *Chl_CreatPrivateRealdata()
{
    OAG_CHL_S *pst = Chl_CreatRtspRealdata();
    if (pst != nullptr)
        static_cast<OAG_CHL_RTSP_REAL_S *>(pst)->eKind = RealKind::kPrivate;
    return pst;
}

OAG_CHL_S *Chl_CreatRtspRealdata()
{
    auto *pst = NewChl<OAG_CHL_RTSP_REAL_S>();
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return nullptr;
    }
    /* plain RTSP carries streams only: every other slot stays empty */
    OAG_CHL_SLOTS_S &stSlots = *pst;
    // A copy is needed because stSlots refers to the object's own slots, which the next line
    // wipes.
    OAG_CHL_SLOTS_S stKeep = stSlots;
    // Empties all slots, stubs included; the lines below put back only the general ones for
    // virtual channels, naming, ownership, idling and timing.
    stSlots = OAG_CHL_SLOTS_S{};
    stSlots._getVirtualChan = stKeep._getVirtualChan;
    stSlots._setVirtualChan = stKeep._setVirtualChan;
    stSlots._delVirtualChan = stKeep._delVirtualChan;
    stSlots._isVirtualChanEmpty = stKeep._isVirtualChanEmpty;
    stSlots._isIdle = stKeep._isIdle;
    stSlots._setName = stKeep._setName;
    stSlots._setIndex = stKeep._setIndex;
    stSlots._setType = stKeep._setType;
    stSlots._setOwner = stKeep._setOwner;
    stSlots._isTimeout = stKeep._isTimeout;
    stSlots._stampTime = stKeep._stampTime;
    // The stream handlers have to be installed after the wipe above, or it would erase them.
    pst->_setupChl = __RtspReal_setup;
    pst->_startChl = __RtspReal_start;
    pst->_closeChl = __RtspReal_close;
    pst->_clearChl = __RtspReal_clear;
    pst->_destroyChl = __Real_destroy;
    return pst;
}

OAG_CHL_S *Chl_CreatSgcRealdata()
{
    auto *pst = NewChl<OAG_CHL_SGC_REAL_S>();
    if (pst == nullptr)
        return nullptr;
    // Unlike the RTSP object, this one keeps its stubs: only these five slots are replaced and the
    // rest stay as NewChl filled them.
    pst->_setupChl = __SgcReal_setup;
    pst->_startChl = __SgcReal_start;
    pst->_closeChl = __SgcReal_close;
    pst->_clearChl = __SgcReal_clear;
    pst->_destroyChl = __Real_destroy;
    return pst;
}
