/*
 * Media service: profiles, sources and configurations from the store,
 * stream and snapshot addresses, the I-frame request and the service's
 * capabilities. Server thread; answers live in the request's memory or
 * point into the store, which changes only between requests.
 */
#include <cstdio>
#include <cstring>

#include "platform/cfg/cfg.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

using ons_fault::kNoProfile;
using ons_fault::kNoConfig;
// Answered by GetStreamUri for a stream type or transport it does not serve, before the profile
// token is looked at.
constexpr uint32_t kInvalidStreamSetup = 298;
// Answered by GetStreamUri when the profile exists but its token gives no channel or stream, or
// when no address can be built for it.
constexpr uint32_t kIncompleteConfiguration = 300;
using ons_fault::kInvalidArgs;
using ons_fault::kInvalidArgVal;
using ons_fault::kAction;
using ons_fault::kOutOfMemory;
// Answered by GetSnapshotUri alone, when the address and port for the URL cannot be had.
constexpr uint32_t kInvalidNetworkInterface = 257;

/* Sort keys of a profile: channel then stream; 255 for a token that does
 * not parse. */
void ProfileKeys(const struct tt__Profile &st, uint32_t *pu32Chl, uint32_t *pu32Stream)
{
    // 255 is the largest value a uint8_t holds, so a token that does not parse sorts behind the
    // profiles with a lower channel number.
    uint8_t u8Chl = 255;
    uint8_t u8Stream = 255;
    // The first call may already have stored a channel when the second one fails. Both keys are
    // therefore put back to 255, so that a half-parsed token does not sort among the streams of a
    // real channel.
    if (ONS_MEDIA_GetChlIndexByProfileToken(st.token, &u8Chl) != 0 ||
        ONS_MEDIA_GetStreamTypeByToken(st.token, &u8Stream) != 0) {
        // GetProfiles calls this for both sides of each comparison, so one bad token can be logged
        // several times in a single request.
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "profile token error.");
        u8Chl = 255;
        u8Stream = 255;
    }
    *pu32Chl = u8Chl;
    *pu32Stream = u8Stream;
}

// Answers with a sorted copy of the store's profile array. Only the array is new: the structures
// are copied member by member, so the pointers inside them still lead into the store and must not
// be changed or freed through the answer.
uint32_t GetProfiles(struct _trt__GetProfilesResponse *pstRsp)
{
    const uint32_t u32Num = ONS_MEDIA_ProfileCount();
    // At least one element is requested, so an empty store does not depend on what a zero-length
    // allocation returns, and null means that memory ran out. The answer then has a count of 0 and
    // a non-null array.
    auto *pst = ONS_SoapZero<struct tt__Profile>(u32Num == 0 ? 1 : u32Num);
    if (pst == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    // Sorting works on this copy, so the order of the profiles in the store stays as it is.
    for (uint32_t i = 0; i < u32Num; i++)
        pst[i] = *ONS_MEDIA_ProfileAt(i);
    // Bubble sort from the back: after pass j the j smallest entries stand in front. For
    // channel/stream keys (2,0) (1,1) (1,0), pass 1 gives (1,0) (2,0) (1,1) and pass 2 gives (1,0)
    // (1,1) (2,0). With 0 or 1 profiles the outer loop does not run, so u32Num - 1 is not
    // evaluated for an empty list. As j starts at 1, i - 1 stays a valid index.
    for (uint32_t j = 1; j < u32Num; j++)
        for (uint32_t i = u32Num - 1; i >= j; i--) {
            uint32_t u32ChlA = 0, u32StreamA = 0, u32ChlB = 0, u32StreamB = 0;
            ProfileKeys(pst[i - 1], &u32ChlA, &u32StreamA);
            ProfileKeys(pst[i], &u32ChlB, &u32StreamB);
            // The comparison is strict: entries with equal keys are not swapped and keep the order
            // they had in the store.
            if (u32ChlB < u32ChlA || (u32ChlB == u32ChlA && u32StreamB < u32StreamA)) {
                // A plain structure swap is enough, since the pointers in a profile refer to data
                // outside the array and stay valid when the entry moves.
                const struct tt__Profile stTmp = pst[i - 1];
                pst[i - 1] = pst[i];
                pst[i] = stTmp;
            }
        }
    pstRsp->__sizeProfiles = static_cast<int>(u32Num);
    pstRsp->Profiles = pst;
    return 0;
}

// Works from the cheapest check to the most specific one, and each group of checks has its own
// result: missing input, unsupported setup, unknown profile, then a profile for which no address
// can be made. pstRsp is written only at the very end, so a failed request leaves the answer
// untouched.
uint32_t GetStreamUri(const struct _trt__GetStreamUri *pstReq, struct _trt__GetStreamUriResponse *pstRsp)
{
    // StreamSetup is tested before Transport because the second test reads through the first
    // pointer.
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->StreamSetup == nullptr ||
        pstReq->StreamSetup->Transport == nullptr || pstReq->ProfileToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param failed.");
        return kInvalidArgVal;
    }
    if (pstReq->StreamSetup->Stream != tt__StreamType__RTP_Unicast) {
        ONS_LOG(BP_LOG_ERROR, kInvalidStreamSetup, "Specification of StreamType (%d) in StreamSetup is not supported.",
                static_cast<int>(pstReq->StreamSetup->Stream));
        return kInvalidStreamSetup;
    }
    const int s32Proto = pstReq->StreamSetup->Transport->Protocol;
    if (s32Proto != tt__TransportProtocol__UDP && s32Proto != tt__TransportProtocol__RTSP) {
        ONS_LOG(BP_LOG_ERROR, kInvalidStreamSetup, "Specification of Protocol (%d) in StreamSetup is not supported.",
                s32Proto);
        return kInvalidStreamSetup;
    }
    // The token must name a profile in the store. Parsing its text, which follows, would not prove
    // that such a profile exists.
    if (ONS_MEDIA_GetProfileByToken(pstReq->ProfileToken) == nullptr)
        return kNoProfile;
    // Channel and stream are taken from the text of the token and not from the profile found
    // above, so the token format has to keep carrying both.
    uint8_t u8Chl = 0;
    uint8_t u8Stream = 0;
    if (ONS_MEDIA_GetChlIndexByProfileToken(pstReq->ProfileToken, &u8Chl) != 0 ||
        ONS_MEDIA_GetStreamTypeByToken(pstReq->ProfileToken, &u8Stream) != 0) {
        ONS_LOG(BP_LOG_ERROR, kIncompleteConfiguration, "Get ChannelIndex failed.");
        ONS_LOG(BP_LOG_ERROR, kIncompleteConfiguration, "Get stream uri failed.");
        return kIncompleteConfiguration;
    }
    char szUri[128] = {};
    if (ONS_MEDIA_CreateUri(0, static_cast<uint32_t>(s32Proto), u8Chl, u8Stream, sizeof(szUri), szUri) != 0) {
        ONS_LOG(BP_LOG_ERROR, kIncompleteConfiguration, "Create Uri failed.");
        ONS_LOG(BP_LOG_ERROR, kIncompleteConfiguration, "Get stream uri failed.");
        return kIncompleteConfiguration;
    }
    // szUri is on the stack and ends with this function, so the answer gets a copy. The || order
    // ensures that pstUri is not null before its Uri is assigned.
    auto *pstUri = ONS_SoapZero<struct tt__MediaUri>();
    if (pstUri == nullptr || (pstUri->Uri = ONS_PUB_SoapStrdup(szUri)) == nullptr)
        return BP_E_NOMEM;
    pstUri->InvalidAfterConnect = false_;
    pstUri->InvalidAfterReboot = false_;
    // Points at a string literal; the cast only satisfies the field's type. Nothing may write to
    // it or free it.
    pstUri->Timeout = const_cast<char *>("PT60S");
    pstRsp->MediaUri = pstUri;
    return 0;
}

// Builds the address that ONS_SNAP_ParseTarget takes apart again when the client fetches the
// picture. The two must agree on path, command number and digit layout.
uint32_t GetSnapshotUri(const struct _trt__GetSnapshotUri *pstReq, struct _trt__GetSnapshotUriResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ProfileToken == nullptr)
        return kInvalidArgVal;
    // The channel in the address comes from the profile's resource code, while the stream comes
    // from the token. Failure of either lookup is reported as an unknown profile.
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeByProfileToken(pstReq->ProfileToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoProfile, "Failed to Get profile[%s]'s Rescode.", pstReq->ProfileToken);
        return kNoProfile;
    }
    uint8_t u8Stream = 0;
    if (ONS_MEDIA_GetStreamTypeByToken(pstReq->ProfileToken, &u8Stream) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoProfile, "Failed to Get profile[%s]'s StreamIndex.", pstReq->ProfileToken);
        return kNoProfile;
    }
    char szAddr[64] = {};
    uint16_t u16Http = 0;
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(szAddr), szAddr, &u16Http) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidNetworkInterface, "Failed to get device IP and port.");
        return kInvalidNetworkInterface;
    }
    // In the format, %% prints one percent sign, so %%7B comes out as %7B, an encoded brace.
    // Channel and stream are zero-padded to three and two digits: channel 3, stream 1 gives
    // "00301", and the decoded query is {"cmd":827,"url":"00301"}. Even a 63-character address
    // leaves the text well below 256 bytes, so the length is not checked.
    char szUri[256] = {};
    /* The JSON query percent-encoded: braces and quotes are not allowed in
     * a URI, and clients that send it raw break their own Digest answer. */
    snprintf(szUri, sizeof(szUri), "http://%s:%u/cgi-bin/main-cgi?json=%%7B%%22cmd%%22:827,%%22url%%22:%%22%03u%02u%%22%%7D",
             szAddr, u16Http, stCode.u8ChlID, u8Stream);
    // As in GetStreamUri, the text is copied because szUri does not outlive the call.
    auto *pstUri = ONS_SoapZero<struct tt__MediaUri>();
    if (pstUri == nullptr || (pstUri->Uri = ONS_PUB_SoapStrdup(szUri)) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Failed to malloc memory.");
        return kOutOfMemory;
    }
    pstUri->InvalidAfterConnect = false_;
    pstUri->InvalidAfterReboot = false_;
    pstUri->Timeout = const_cast<char *>("PT0S");
    pstRsp->MediaUri = pstUri;
    return 0;
}

/* Asks the channel's camera for an I-frame (1715 as a notification: no
 * answer is awaited). */
uint32_t ForceIFrame(const char *pszToken)
{
    // Checked here as well as by the caller's token parsing, because the token goes into lookups
    // and into %s of the log lines below.
    if (pszToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    if (ONS_MEDIA_GetProfileByToken(pszToken) == nullptr)
        return kNoProfile;
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeByProfileToken(pszToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoProfile, "Get profile[%s]'s Rescode failed.", pszToken);
        return kNoProfile;
    }
    uint8_t u8Stream = 0;
    if (ONS_MEDIA_GetStreamTypeByToken(pszToken, &u8Stream) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoProfile, "Get ChannelIndex failed.");
        return kNoProfile;
    }
    // The receiver's id is looked up before a message is built, so this failure has nothing to
    // release.
    uint32_t u32Dst = 0;
    uint32_t u32Ret = BP_GetModuleID(ONS_PUB_GetModuleHandle(), "oag_ctrl", &u32Dst);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get module id:%s.", static_cast<unsigned long>(u32Ret),
                "oag_ctrl");
        ONS_LOG(BP_LOG_ERROR, kAction, "Force profile[%s]'s I frame failed.", pszToken);
        return kAction;
    }
    // The order matters: create the object, encode it, write the values, then set the header. The
    // values go in through Body() only after VMP_Encode_Req has succeeded.
    VMP_OBJ_PTR<VMP_FORCE_IFRAME_MSG_S> pstObj(VMP_CreateForceIframeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        // Encoding can fail after a request buffer was attached to the object, so the buffer is
        // released here, as on the normal path below.
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        ONS_LOG(BP_LOG_ERROR, kAction, "Force profile[%s]'s I frame failed.", pszToken);
        return kAction;
    }
    *pstObj->stResCode.Body() = stCode;
    // Streams count from 0 in the token but from 1 in this message: stream 0 is sent as 1, stream
    // 2 as 3.
    pstObj->stStreamIndex.Body()->u32Value = u8Stream + 1u;
    // Comes before the u8Type assignment, so that filling in the header cannot undo the
    // notification type.
    VMP_SetReqMsgHead(VMP_MSG_FORCE_IFRAME, ONS_PUB_GetSeqNum(), ONS_PUB_GetModuleID(), u32Dst,
                      ONS_PUB_GetModuleHandle(), pstObj.get());
    pstObj->pstReqMsg->u8Type = 1; /* a notification */
    u32Ret = BP_SendAsyncMsg(ONS_PUB_GetModuleHandle(), u32Dst, pstObj->pstReqMsg);
    // The buffer is released whether or not the send worked, so it stays this function's to free.
    // The pointer is cleared so that the object does not keep a dangling one when it is destroyed.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    // The log keeps the send's own code, while the client gets the general kAction. A result of 0
    // means the request was sent, not that the camera has produced the frame.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Force profile[%s]'s I frame failed.", pszToken);
        return kAction;
    }
    return 0;
}

// R is deduced from the response field, and the list arrives as void *, so the compiler cannot
// check that it matches u32Type. A caller that pairs the wrong kind with a response would have one
// structure read as another.
template <class R>
uint32_t GetConfigsInto(uint32_t u32Type, int *ps32Count, R **ppOut)
{
    // Starts as null and the lookup's return code is dropped, so the result is 0 in each case. If
    // the lookup leaves p alone, the client gets a null list instead of a fault.
    void *p = nullptr;
    (void)ONS_MEDIA_GetConfigs(u32Type, ps32Count, &p);
    *ppOut = static_cast<R *>(p);
    return 0;
}

/* A configuration-list operation: login, then the list of one kind. */
template <class Rsp>
int ServeConfigList(struct soap *pstSoap, Rsp *pstRsp, uint32_t u32Type)
{
    // Set before anything else: ONS_PUB_Verify and helpers such as ONS_PUB_GetDeviceIPAndPort take
    // no context argument and work for the current request. The other operations here that check a
    // login begin the same way.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    // Tested after the login, so a caller without valid credentials gets the login's fault and not
    // this one.
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(GetConfigsInto(u32Type, &pstRsp->__sizeConfigurations, &pstRsp->Configurations));
}

// Single-entry counterpart of GetConfigsInto, with the same unchecked cast: R must be the
// structure that belongs to u32Type. Unlike the list, a missing entry is a fault, kNoConfig, and
// *ppOut is then left as it was.
template <class R>
uint32_t GetConfigInto(uint32_t u32Type, const char *pszToken, R **ppOut)
{
    if (pszToken == nullptr || ppOut == nullptr)
        return kInvalidArgVal;
    // The result is the store's own object, not a copy, so the answer must be treated as
    // read-only.
    auto *p = static_cast<R *>(ONS_MEDIA_GetConfig(u32Type, pszToken));
    if (p == nullptr)
        return kNoConfig;
    *ppOut = p;
    return 0;
}

/* A one-configuration operation: login, then the configuration of a token. */
template <class Req, class Rsp>
int ServeConfig(struct soap *pstSoap, Req *pstReq, Rsp *pstRsp, uint32_t u32Type)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    // The token may still be null at this point; GetConfigInto tests it and answers
    // kInvalidArgVal.
    return ONS_ProcessResult(GetConfigInto(u32Type, pstReq->ConfigurationToken, &pstRsp->Configuration));
}

} // namespace

// Writes the live address of a channel and stream to pszOut. Stream type 0 is unicast; 1 is
// refused with its own message, and any other value as an error. On an early failure pszOut is not
// written.
uint32_t ONS_MEDIA_CreateUri(uint32_t u32StreamType, uint32_t u32Protocol, uint32_t u32Chl, uint32_t u32Stream,
                             size_t ulSize, char *pszOut)
{
    if (u32StreamType == 1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Multicast is not support.");
        return BP_E_GENERAL;
    }
    if (u32StreamType != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "StreamType [%u] error.", u32StreamType);
        return BP_E_GENERAL;
    }
    char szAddr[64] = {};
    uint16_t u16Http = 0;
    CFG_PORT_S stPort{};
    // The null test stands first, so nothing is looked up without a buffer. The host comes from
    // the current request's context, so gpstOnsCurSoap must be set before this call. The RTSP port
    // is read from the port settings each time, and a changed port shows in the next answer.
    if (pszOut == nullptr || ONS_PUB_GetDeviceIPAndPort(sizeof(szAddr), szAddr, &u16Http) != 0 ||
        Cfg_Get(CFG_PORT_CMD, &stPort) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device IP and port.");
        return BP_E_GENERAL;
    }
    // The scheme decides the port: HTTP uses the one returned with the address, everything else
    // the configured RTSP port.
    const int s32Len = u32Protocol == static_cast<uint32_t>(tt__TransportProtocol__HTTP)
                           ? snprintf(pszOut, ulSize, "http://%s:%d/%s/c%d/s%d/live", szAddr, u16Http, "unicast",
                                      u32Chl, u32Stream)
                           : snprintf(pszOut, ulSize, "rtsp://%s:%d/%s/c%d/s%d/live", szAddr, stPort.u16RtspPort,
                                      "unicast", u32Chl, u32Stream);
    // snprintf returns the length the full text needs, without the terminator. A result equal to
    // ulSize is therefore already cut: with 128 bytes, 127 characters pass and 128 fail. After
    // such a failure pszOut holds the shortened text and must not be used.
    return s32Len > 0 && static_cast<size_t>(s32Len) < ulSize ? 0u : static_cast<uint32_t>(BP_E_GENERAL);
}

// Fills the media row of GetServices. The capability text repeats as XML what
// __trt__GetServiceCapabilities returns as structures, so a change to one has to be made in the
// other.
void ONS_MEDIA_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    // The text is always built; s32IncludeCap is only passed on to ONS_PUB_FillService. The
    // profile maximum is three per channel, so 4 channels give 12.
    char szCaps[512];
    snprintf(szCaps, sizeof(szCaps),
             "<trt:Capabilities SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"true\">"
             "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"%u\"></trt:ProfileCapabilities> "
             "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"true\" "
             "NonAggregateControl=\"false\" NoRTSPStreaming=\"false\"></trt:StreamingCapabilities> </trt:Capabilities>",
             3 * ONS_MEDIA_ChannelCount());
    // A null pszAddr becomes an empty host here, because passing null to %s is undefined.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/media", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap, szCaps);
}

extern "C" {

// The request structure has no name because nothing in it is read.
int __trt__GetProfiles(struct soap *pstSoap, struct _trt__GetProfiles *, struct _trt__GetProfilesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(GetProfiles(pstRsp));
}

int __trt__GetProfile(struct soap *pstSoap, struct _trt__GetProfile *pstReq, struct _trt__GetProfileResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ProfileToken == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    // Points straight at the store's profile, without a copy. For an unknown token the field is
    // set to null and the fault is chosen from that.
    pstRsp->Profile = ONS_MEDIA_GetProfileByToken(pstReq->ProfileToken);
    return ONS_ProcessResult(pstRsp->Profile == nullptr ? kNoProfile : 0);
}

int __trt__GetVideoSources(struct soap *pstSoap, struct _trt__GetVideoSources *,
                           struct _trt__GetVideoSourcesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // One element is requested even without channels, as in GetProfiles; the count sent to the
    // client is still 0.
    auto *pst = ONS_SoapZero<struct tt__VideoSource>(u32Num == 0 ? 1 : u32Num);
    // A single resolution structure serves all sources. Changing it through one entry would change
    // it for every other.
    auto *pstRes = ONS_SoapZero<struct tt__VideoResolution>();
    if (pst == nullptr || pstRes == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    /* Fixed whatever the camera is. */
    *pstRes = {1920, 1080};
    // Channel numbers start at 1 and array positions at 0, hence pst[n - 1]: channel 1 is stored
    // in pst[0].
    for (uint32_t n = 1; n <= u32Num; n++) {
        char szToken[ONS_MEDIA_TOKEN_LEN];
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, sizeof(szToken), szToken);
        pst[n - 1] = {ONS_PUB_SoapStrdup(szToken), 25.0f, pstRes};
    }
    pstRsp->__sizeVideoSources = static_cast<int>(u32Num);
    pstRsp->VideoSources = pst;
    return SOAP_OK;
}

int __trt__GetAudioSources(struct soap *pstSoap, struct _trt__GetAudioSources *,
                           struct _trt__GetAudioSourcesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // One entry more than there are channels: the device's own audio source takes position 0, so
    // channel n sits at pst[n] without an offset. 4 channels give 5 sources, and with no channels
    // the list still has one.
    auto *pst = ONS_SoapZero<struct tt__AudioSource>(u32Num + 1);
    if (pst == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    char szToken[ONS_MEDIA_TOKEN_LEN];
    ONS_MEDIA_CreateDevAudioToken(sizeof(szToken), szToken);
    pst[0].token = ONS_PUB_SoapStrdup(szToken);
    for (uint32_t n = 1; n <= u32Num; n++) {
        // szToken is reused on each round, which works because the entry keeps the copy made by
        // ONS_PUB_SoapStrdup.
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, sizeof(szToken), szToken);
        pst[n].token = ONS_PUB_SoapStrdup(szToken);
    }
    pstRsp->__sizeAudioSources = static_cast<int>(u32Num + 1);
    pstRsp->AudioSources = pst;
    return SOAP_OK;
}

/* The device IO service lists the same sources by token. */
int __tmd__GetVideoSources(struct soap *pstSoap, struct _tmd__GetVideoSources *,
                           struct _tmd__GetVideoSourcesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // Only the tokens are listed, made by the same function and in the same order as in
    // __trt__GetVideoSources, so that a client can match the two answers.
    auto *ppsz = ONS_SoapZero<char *>(u32Num == 0 ? 1 : u32Num);
    if (ppsz == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    for (uint32_t n = 1; n <= u32Num; n++) {
        char szToken[ONS_MEDIA_TOKEN_LEN];
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, sizeof(szToken), szToken);
        ppsz[n - 1] = ONS_PUB_SoapStrdup(szToken);
    }
    pstRsp->__sizeToken = static_cast<int>(u32Num);
    pstRsp->Token = ppsz;
    return SOAP_OK;
}

int __tmd__GetAudioSources(struct soap *pstSoap, struct _tmd__GetAudioSources *,
                           struct _tmd__GetAudioSourcesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // Same layout as __trt__GetAudioSources: the device's audio token first, then channel n at
    // position n.
    auto *ppsz = ONS_SoapZero<char *>(u32Num + 1);
    if (ppsz == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    char szToken[ONS_MEDIA_TOKEN_LEN];
    ONS_MEDIA_CreateDevAudioToken(sizeof(szToken), szToken);
    ppsz[0] = ONS_PUB_SoapStrdup(szToken);
    for (uint32_t n = 1; n <= u32Num; n++) {
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, sizeof(szToken), szToken);
        ppsz[n] = ONS_PUB_SoapStrdup(szToken);
    }
    pstRsp->__sizeToken = static_cast<int>(u32Num + 1);
    pstRsp->Token = ppsz;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurations(struct soap *pstSoap, struct _trt__GetVideoSourceConfigurations *,
                                        struct _trt__GetVideoSourceConfigurationsResponse *pstRsp)
{
    // The kind constant and the response type have to belong together, here and in the wrappers
    // that follow. The compiler does not check it, because the list passes through void *.
    return ServeConfigList(pstSoap, pstRsp, ONS_MEDIA_CFG_VIDEO_SOURCE);
}

int __trt__GetAudioSourceConfigurations(struct soap *pstSoap, struct _trt__GetAudioSourceConfigurations *,
                                        struct _trt__GetAudioSourceConfigurationsResponse *pstRsp)
{
    return ServeConfigList(pstSoap, pstRsp, ONS_MEDIA_CFG_AUDIO_SOURCE);
}

int __trt__GetVideoEncoderConfigurations(struct soap *pstSoap, struct _trt__GetVideoEncoderConfigurations *,
                                         struct _trt__GetVideoEncoderConfigurationsResponse *pstRsp)
{
    return ServeConfigList(pstSoap, pstRsp, ONS_MEDIA_CFG_VIDEO_ENCODER);
}

int __tpl__GetVideoEncoderConfigurations(struct soap *pstSoap, struct _tpl__GetVideoEncoderConfigurations *,
                                         struct _tpl__GetVideoEncoderConfigurationsResponse *pstRsp)
{
    // Has its own kind, separate from the __trt__ list of video encoders, since its response
    // declares a different configuration type.
    return ServeConfigList(pstSoap, pstRsp, ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS);
}

int __trt__GetAudioEncoderConfigurations(struct soap *pstSoap, struct _trt__GetAudioEncoderConfigurations *,
                                         struct _trt__GetAudioEncoderConfigurationsResponse *pstRsp)
{
    return ServeConfigList(pstSoap, pstRsp, ONS_MEDIA_CFG_AUDIO_ENCODER);
}

int __trt__GetVideoSourceConfiguration(struct soap *pstSoap, struct _trt__GetVideoSourceConfiguration *pstReq,
                                       struct _trt__GetVideoSourceConfigurationResponse *pstRsp)
{
    // The single-entry wrappers use the same kind constants as their list operations, so both read
    // the same kind of configuration.
    return ServeConfig(pstSoap, pstReq, pstRsp, ONS_MEDIA_CFG_VIDEO_SOURCE);
}

int __trt__GetAudioSourceConfiguration(struct soap *pstSoap, struct _trt__GetAudioSourceConfiguration *pstReq,
                                       struct _trt__GetAudioSourceConfigurationResponse *pstRsp)
{
    return ServeConfig(pstSoap, pstReq, pstRsp, ONS_MEDIA_CFG_AUDIO_SOURCE);
}

int __trt__GetVideoEncoderConfiguration(struct soap *pstSoap, struct _trt__GetVideoEncoderConfiguration *pstReq,
                                        struct _trt__GetVideoEncoderConfigurationResponse *pstRsp)
{
    return ServeConfig(pstSoap, pstReq, pstRsp, ONS_MEDIA_CFG_VIDEO_ENCODER);
}

int __trt__GetAudioEncoderConfiguration(struct soap *pstSoap, struct _trt__GetAudioEncoderConfiguration *pstReq,
                                        struct _trt__GetAudioEncoderConfigurationResponse *pstRsp)
{
    return ServeConfig(pstSoap, pstReq, pstRsp, ONS_MEDIA_CFG_AUDIO_ENCODER);
}

int __trt__GetStreamUri(struct soap *pstSoap, struct _trt__GetStreamUri *pstReq, struct _trt__GetStreamUriResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    // No null tests here: GetStreamUri makes them itself and answers kInvalidArgVal.
    return ONS_ProcessResult(GetStreamUri(pstReq, pstRsp));
}

int __trt__GetSnapshotUri(struct soap *pstSoap, struct _trt__GetSnapshotUri *pstReq,
                          struct _trt__GetSnapshotUriResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetSnapshotUri(pstReq, pstRsp));
}

// Needs rights on one channel and not just a login, so it parses the token first: the permission
// check cannot be made before the channel is known. The steps are token, permission, then
// ForceIFrame.
int __trt__SetSynchronizationPoint(struct soap *pstSoap, struct _trt__SetSynchronizationPoint *pstReq,
                                   struct _trt__SetSynchronizationPointResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    uint8_t u8Chl = 0;
    if (pstReq == nullptr)
        return ONS_ProcessResult(kInvalidArgs);
    const uint32_t u32Ret = ONS_MEDIA_GetChlIndexByProfileToken(pstReq->ProfileToken, &u8Chl);
    // A token that does not parse is logged at detail level only and answered with kInvalidArgs,
    // not with the kNoProfile that ForceIFrame gives for a well-formed token without a profile.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid ProfileToken.");
        return ONS_ProcessResult(kInvalidArgs);
    }
    // Checks the live-view right for exactly the channel whose camera will be asked.
    if (ONS_PUB_VerifyByChl(USER_AUTH_LIVE, u8Chl) != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(ForceIFrame(pstReq->ProfileToken));
}

int __trt__GetServiceCapabilities(struct soap *pstSoap, struct _trt__GetServiceCapabilities *,
                                  struct _trt__GetServiceCapabilitiesResponse *pstRsp)
{
    // Takes the place of the usual context assignment and login: this operation answers without
    // credentials.
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    auto *pstCaps = ONS_SoapZero<struct trt__Capabilities>();
    auto *pstProf = ONS_SoapZero<struct trt__ProfileCapabilities>();
    auto *pstStream = ONS_SoapZero<struct trt__StreamingCapabilities>();
    // The response field is a pointer to int, so the number needs its own request memory; a local
    // variable would be gone before the answer is written out.
    auto *ps32Max = ONS_SoapZero<int>();
    if (pstCaps == nullptr || pstProf == nullptr || pstStream == nullptr || ps32Max == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(BP_E_NOMEM);
    }
    *ps32Max = static_cast<int>(3 * ONS_MEDIA_ChannelCount());
    // The two structures below are filled by position, so their values must follow the declared
    // field order. They match the attribute text in ONS_MEDIA_GetService: for streaming only the
    // third, RTP over RTSP over TCP, is true; for the service, snapshot address and OSD are true,
    // rotation and source mode false.
    pstProf->MaximumNumberOfProfiles = ps32Max;
    *pstStream = {ONS_SoapBool(false), ONS_SoapBool(false), ONS_SoapBool(true), ONS_SoapBool(false), ONS_SoapBool(false)};
    *pstCaps = {pstProf, pstStream, ONS_SoapBool(true), ONS_SoapBool(false), ONS_SoapBool(false), ONS_SoapBool(true)};
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

} // extern "C"
