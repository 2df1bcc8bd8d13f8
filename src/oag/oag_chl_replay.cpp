/*
 * Replay data channel: pulls a camera's own recording, or a stream recorded
 * by a hot-standby server, over RTSP into a stream node (interleaved only).
 * Attached to its device channel under kind 2 and reused by later replays;
 * a speed change plays the running session again at the new speed. When
 * the camera announces the end of the recording, "anr" hears of it (11026).
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_dev_chl_onvif.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

// Five hooks share one channel object whose RTSP client carries a replay session from DESCRIBE to
// teardown. Setup fetches the replay address, rewrites its channel index for an HA stream,
// prepares the client and describes; start then parks its own request on the same client and plays
// with either a time range or a speed. bStarted ties the hooks together: a successful play sets
// it, setup and start return early on it, and close clears it for the next session. The announce
// callback works without the channel, from the result code it is given.
constexpr uint32_t kUrlLen = 512;

struct OAG_CHL_REPLAY_S : OAG_CHL_S {
    OAG_RTSP_CLIENT_S stRtspClient;
    uint32_t u32Reserved;
    // 1 from a successful play until close. While it is 1, setup does nothing and start goes on
    // only when u32SpeedChange is not 0.
    uint32_t bStarted;
};

/* Announce messages are numbered on their own: the router's counter is its
 * thread's alone, and nothing answers 11026. */
std::atomic<uint32_t> g_u32AnnounceSeq{1};

/* An HA server serves every channel under one address: /c<any>/replay
 * becomes /c<mapping index>/replay, the rest of the address kept. 0 or 102
 * (the address unchanged). */
uint32_t __Oag_Chl_ReplaceUrlChlIndex(char *pszUrl, uint8_t u8Chl)
{
    char *pcC = strstr(pszUrl, "/c");
    char *pcReplay = pcC != nullptr ? strstr(pcC, "/replay") : nullptr;
    if (pcReplay == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Replay url:%s is invalid.", pszUrl);
        return BP_E_PARAM;
    }
    char szTail[64];
    (void)BP_snprintf(szTail, sizeof(szTail), "%s", pcReplay);
    /* made aside first: a rewrite that does not fit leaves the address as it was */
    char szNew[kUrlLen];
    // The head runs up to and including "/c" and the tail starts at "/replay", so the old index
    // between them drops out: "/c1/replay" with u8Chl 12 becomes "/c12/replay".
    size_t ulHead = static_cast<size_t>(pcC + 2 - pszUrl);
    int s32Len = snprintf(szNew, sizeof(szNew), "%.*s%u%s", static_cast<int>(ulHead), pszUrl, u8Chl, szTail);
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= sizeof(szNew)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Snprintf failed, possible string is too long.");
        return BP_E_PARAM;
    }
    // The extra byte copies the terminator. The new text can have up to 511 characters, so pszUrl
    // must point to a writable buffer of kUrlLen bytes.
    memcpy(pszUrl, szNew, static_cast<size_t>(s32Len) + 1);
    return BP_OK;
}

// Reads the number right behind the device's address text in the URL: ":8554/c1/replay" after the
// address gives 8554. Without that text, or without a colon and number following it, the answer is
// 554, the standard RTSP port.
uint16_t __Oag_Chl_Replay_ParseServerPort(OAG_DEV_S *pstDev, const char *pszUrl)
{
    const char *pszAddr = Dev_GetAddr(pstDev);
    size_t ulAddr = pszAddr != nullptr ? strlen(pszAddr) : 0;
    // An empty address is ruled out first, because strstr finds an empty string at the start of
    // every text.
    const char *pc = ulAddr == 0 ? nullptr : strstr(pszUrl, pszAddr);
    unsigned short u16Port = 0;
    if (pc != nullptr && sscanf(pc + ulAddr, ":%hu", &u16Port) == 1)
        return u16Port;
    return 554;
}

// Handed to the RTSP client by __Replay_setup. It knows no channel: module id, handle and sequence
// number come from module-wide sources, and each failure ends in a log line since there is no
// caller to tell.
void __OAG_REPLAY_NotifyAnnounce(const VMP_RES_CODE_S *pstResCode, uint32_t u32Result)
{
    if (pstResCode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return;
    }
    uint32_t hCtrl = OAG_Ctrl_GetHandle();
    uint32_t u32Anr = 0;
    if (BP_GetModuleID(hCtrl, "anr", &u32Anr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get %s module id", "anr");
        return;
    }
    auto *pstObj = static_cast<VMP_ANNOUNCE_INFO_INNER_MSG_S *>(
        VMP_CreateAnnounceInfoInnerMsg(OAG_Ctrl_GetModId(), nullptr, nullptr));
    if (pstObj == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create anounce info msg");
        return;
    }
    // The header and both IE bodies are written only after the encode has succeeded; a failed
    // encode skips straight to the two frees.
    if (VMP_Encode_Req(pstObj) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to encode request");
    } else {
        VMP_SetReqMsgHead(VMP_MSG_ANNOUNCE_INFO_INNER, g_u32AnnounceSeq.fetch_add(1), OAG_Ctrl_GetModId(), u32Anr,
                          hCtrl, pstObj);
        *pstObj->stResCode.Body() = *pstResCode;
        auto *pu8State = reinterpret_cast<uint8_t *>(pstObj->stAnnounce.Body());
        // Only the first byte of the announce body is written, with the low 8 bits of the result:
        // 258 would arrive as 2.
        pu8State[0] = static_cast<uint8_t>(u32Result);
        if (BP_SendAsyncMsg(hCtrl, u32Anr, pstObj->pstReqMsg) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send async message");
    }
    // Sent or not, the request data is released first and the object that points to it afterwards.
    BP_FreeMsgData(pstObj->pstReqMsg);
    VMP_DestroyMsg(pstObj);
}

// Prepares the client completely before Rtsp_describe opens the exchange, so the address, result
// code, port, announce callback and parked request are in place when the camera replies.
uint32_t __Replay_setup(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t *)
{
    auto *pst = static_cast<OAG_CHL_REPLAY_S *>(pstChl);
    auto *pstParam = static_cast<OAG_REPLAY_STREAM_PARAM_S *>(pvParam);
    if (pst == nullptr || pstDev == nullptr || pstParam == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    // A channel reused while it plays keeps its client untouched; a speed change takes effect in
    // __Replay_start.
    if (pst->bStarted == 1)
        return BP_OK;
    if (pstParam->u32TransProtocol != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Replay stream is not support TCP.");
        return BP_E_PARAM;
    }
    char *pszUrl = OAG_Onvif_GetReplayUrl(pstDev);
    if (pszUrl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    // Only an HA stream has its index rewritten, and this comes before the port is parsed and the
    // client gets the address.
    if (pstParam->u32HaFlag == 1 && __Oag_Chl_ReplaceUrlChlIndex(pszUrl, pstParam->stResCode.u8MappingChlIndex) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to replace url ChlIndex, dev=%s", pstDev->szDevCode);
        return BP_E_PARAM;
    }
    uint16_t u16Port = __Oag_Chl_Replay_ParseServerPort(pstDev, pszUrl);
    OAG_RTSP_CLIENT_S *pstClient = &pst->stRtspClient;
    uint32_t u32Ret = Rtsp_init(pstClient, pstDev->szAddress, u16Port, pstDev->szDevCode, pstDev->szUserName,
                                pstDev->szPassword, pstParam->u32TransProtocol, pstParam->u64RecvMixerId);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init rtsp client, dev=%s", pstDev->szDevCode);
        return u32Ret;
    }
    (void)Rtsp_setEnableRequestAudio(pstClient, 1);
    (void)Rtsp_setURL(pstClient, pszUrl);
    (void)Rtsp_setResCode(pstClient, &pstParam->stResCode, static_cast<uint8_t>(pstParam->u32StreamType & 0xFF));
    (void)Rtsp_setClientPort(pstClient, pstParam->u16RecvPort);
    (void)Rtsp_SetAnnounceCallback(pstClient, __OAG_REPLAY_NotifyAnnounce);
    // Parks the worker's request on the client, so that the answer can be made once the camera has
    // replied.
    u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp response msg by request msg");
        return u32Ret;
    }
    return Rtsp_describe(pstClient);
}

// Plays either the requested time range or, for u32SpeedChange 1, the running session at a new
// speed. A repeated plain start of a playing channel succeeds without a second PLAY.
uint32_t __Replay_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t)
{
    auto *pst = static_cast<OAG_CHL_REPLAY_S *>(pstChl);
    auto *pstParam = static_cast<OAG_REPLAY_STREAM_PARAM_S *>(pvParam);
    if (pst == nullptr || pstDev == nullptr || pstParam == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    if (pstParam->u32SpeedChange == 0 && pst->bStarted == 1)
        return BP_OK;
    OAG_RTSP_CLIENT_S *pstClient = &pst->stRtspClient;
    uint32_t u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp response msg by request msg, dev=%s", pstDev->szDevCode);
        return u32Ret;
    }
    // A speed change drops the range set by the earlier start, which keeps the old begin and end
    // out of the next PLAY.
    if (pstParam->u32SpeedChange == 1) {
        (void)Rtsp_setReplaySpeed(pstClient, pstParam->u32Speed);
        (void)Rtsp_clearReplayTimeRange(pstClient);
    } else {
        (void)Rtsp_setReplayTimeRange(pstClient, pstParam->au32PlayRange[0], pstParam->au32PlayRange[1]);
    }
    u32Ret = Rtsp_play(pstClient);
    if (u32Ret == BP_OK) {
        pst->bStarted = 1;
        return BP_OK;
    }
    (void)Rtsp_tearDown(pstClient);
    (void)Rtsp_release(pstClient);
    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to play rtsp session, dev=%s", pstDev->szDevCode);
    return u32Ret;
}

// Uses neither the device nor the parameter, which is why __Replay_clear can pass nullptr and 0
// for the rest.
uint32_t __Replay_close(OAG_CHL_S *pstChl, OAG_DEV_S *, void *, int32_t)
{
    auto *pst = static_cast<OAG_CHL_REPLAY_S *>(pstChl);
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    (void)Rtsp_tearDown(&pst->stRtspClient);
    (void)Rtsp_release(&pst->stRtspClient);
    // With the flag back at 0 the next setup goes through the whole preparation again.
    pst->bStarted = 0;
    pst->u32Reserved = 0;
    return BP_OK;
}

/* A replay channel still attached when its device channel is cleared is
 * torn down there and freed by the destroy that follows, instead of being
 * left behind with its connection. */
void __Replay_clear(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev) { (void)__Replay_close(pstChl, pstDev, nullptr, 0); }
void __Replay_destroy(OAG_CHL_S *pstChl, OAG_DEV_S *) { OAG_CHL_Free(pstChl); }

} // namespace

// The stubs go in before the five hooks, so nothing they fill in can replace a hook set here.
// Returns nullptr when no channel can be allocated.
OAG_CHL_S *Chl_CreatReplayChl()
{
    auto *pst = OAG_CHL_New<OAG_CHL_REPLAY_S>();
    if (pst == nullptr)
        return nullptr;
    OAG_CHL_FillDataStubs(pst);
    pst->_setupChl = __Replay_setup;
    pst->_startChl = __Replay_start;
    pst->_closeChl = __Replay_close;
    pst->_clearChl = __Replay_clear;
    pst->_destroyChl = __Replay_destroy;
    pst->u32Reserved = 0;
    pst->bStarted = 0;
    return pst;
}

// Frees the object without a teardown of its own; a session that still runs is ended by close or
// clear beforehand.
uint32_t Chl_DestroyReplayChl(OAG_CHL_S *pstChl)
{
    OAG_CHL_Free(pstChl);
    return BP_OK;
}

/* Tests: the replay address rewrite of an HA stream. */
uint32_t OAG_CHL_ReplaceUrlChlIndex(char *pszUrl, uint8_t u8Chl) { return __Oag_Chl_ReplaceUrlChlIndex(pszUrl, u8Chl); }
