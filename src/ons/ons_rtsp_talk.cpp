/*
 * Talk RTSP sessions (the ONVIF audio back channel): the stream's video
 * and audio go to the client receive-only, and the client sends its audio
 * on a send-only "backchl" track. Each step is one asynchronous request to
 * "media" (10007 describe with the talk flag, 10047 set up, 10048 play,
 * 10049 stop). Over TCP both tracks keep the interleaved channels the
 * client asked for: the recorder's audio is sent on the audio track's, and
 * the back channel's are handed to the media driver, which from then on
 * reads the client's connection itself and gives the RTSP text it finds
 * back to this server.
 */
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

constexpr uint32_t kTalkTransTcp = 2;
constexpr uint32_t kTalkTransUdp = 0;
constexpr uint8_t kTalkDevTypeLocal = 16;
// Channel 0 uses the line types 3 and 4, and camera channels use the audio types 5 and 6. In both
// pairs the In type goes with kind 1, the audio sent to the client, and the Out type with the talk
// direction.
constexpr uint8_t kResAudioIn = 5;
constexpr uint8_t kResAudioOut = 6;
constexpr uint8_t kResLineIn = 3;
constexpr uint8_t kResLineOut = 4;

// A null result is how ONS_Talk_BuildSdp learns that a codec cannot be described. The codes
// accepted here, 1 and 2, must stay the same as those of ONS_PUB_GetPTypeByAudioFormat.
const char *G711Name(uint32_t u32Code)
{
    return u32Code == 1 ? "PCMA" : u32Code == 2 ? "PCMU" : nullptr;
}

} // namespace

// The code is an index into the table, so the order of the entries matters: code 0 gives 8000 and
// code 6 gives 48000. A code of 8 or more is logged and gives 0, which a caller can test for.
uint32_t ONS_PUB_GetValByASampleRate(uint32_t u32Code)
{
    static const uint32_t au32Rate[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    if (u32Code < sizeof(au32Rate) / sizeof(au32Rate[0]))
        return au32Rate[u32Code];
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Enter default.u32ASampleRate is %u.", u32Code);
    return 0;
}

// Maps the format to its static RTP payload type, 1 (A-law) to 8 and 2 (u-law) to 0. For another
// format *pu32Pt is left as it was, so the caller must look at the return value or have checked
// the format already.
uint32_t ONS_PUB_GetPTypeByAudioFormat(uint32_t u32Format, uint32_t *pu32Pt)
{
    if (u32Format == 1)
        *pu32Pt = 8;
    else if (u32Format == 2)
        *pu32Pt = 0;
    else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Enter default.u32AudioFormat is %u.", u32Format);
        return BP_E_PARAM;
    }
    return 0;
}

// Kind 1 asks for the source of the audio the client hears, and another kind for the output its
// talk is played on. ONS_Talk_DescribeProc passes 1, while ONS_Talk_SetupProc passes the track
// type that ONS_Talk_ParseURL stored.
uint32_t ONS_Talk_ResCode(uint32_t u32Chl, uint32_t u32Kind, VMP_RES_CODE_S *pstCode)
{
    // Channel 0 is the recorder itself, so its code is built here and the camera mapping is not
    // consulted.
    if (u32Chl == 0) {
        *pstCode = VMP_RES_CODE_S{kTalkDevTypeLocal, 0, 0, 0, u32Kind == 1 ? kResLineIn : kResLineOut, 0, 0, 1};
        return 0;
    }
    /* camera channels by the same channel mapping as the live streams */
    const uint32_t u32Ret = ONS_MEDIA_ResCodeOfChl(u32Chl, pstCode);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse chl, channel is %u.", u32Chl);
        return u32Ret;
    }
    // The mapping has filled in the whole code for the live stream. The type is replaced after
    // that call, since the call would otherwise overwrite it.
    pstCode->u8ResType = u32Kind == 1 ? kResAudioIn : kResAudioOut;
    return 0;
}

// Picks the track by the control names that ONS_Talk_BuildSdp writes, "audio" and "backchl", found
// anywhere in the address. "audio" is tested first and wins if both occur. With neither word the
// call still succeeds and u32ChlType keeps its earlier value.
uint32_t ONS_Talk_ParseURL(const ONS_RTSP_URL_S &stUrl, const char *pszUrl, ONS_RTSP_SESSION_S *pstSession)
{
    if (stUrl.u32Track == 1 || strstr(pszUrl, "video") != nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Not surport video(url %s)", pszUrl);
        return BP_E_GENERAL;
    }
    if (strstr(pszUrl, "audio") != nullptr)
        pstSession->u32ChlType = 1;
    else if (strstr(pszUrl, "backchl") != nullptr)
        pstSession->u32ChlType = 2;
    return 0;
}

// Builds the text in the order video, audio, back channel. Video may be dropped, but an audio
// track or a back channel that is not G.711 fails the whole description.
uint32_t ONS_Talk_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const VMP_MEDIA_DESC_S *pstDesc,
                           const VMP_AUDIO_SETUP_S *pstBack, ONS_RTSP_BODY_S *pstBody)
{
    /* video and audio as the live description has them, receive-only */
    ONS_RTSP_BODY_S stLive{};
    VMP_MEDIA_DESC_S stVideoOnly = *pstDesc;
    // Audio is cleared in a local copy so that the video builder adds no audio section of its own.
    // The section is written further down with the static payload type, from the caller's
    // unchanged description.
    stVideoOnly.u32AudioEncode = 0;
    if (pstDesc->u32VideoEncode != 2 && pstDesc->u32VideoEncode != 3) {
        ONS_LOG(BP_LOG_DETAIL, 0, "Not surport video encode(%u).", pstDesc->u32VideoEncode);
        stVideoOnly.u32VideoEncode = 0;
    }
    if (ONS_Talk_BuildVideoSdp(pstSession, &stVideoOnly, &stLive) != 0) {
        /* Video that fits only without its receive-only mark leaves no room
         * for the rest of the description. */
        if (ONS_Live_BuildSdp(pstSession, &stVideoOnly, &stLive) == 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, string possible too long");
            return BP_E_GENERAL;
        }
        stVideoOnly.u32VideoEncode = 0; /* the description goes on without video */
        if (ONS_Talk_BuildVideoSdp(pstSession, &stVideoOnly, &stLive) != 0)
            return BP_E_GENERAL;
    }
    *pstBody = ONS_RTSP_BODY_S{};
    // bOk gathers the result of the three additions. Once one of them does not fit, the && keeps
    // the later ones from being tried, and the single check at the end reports it.
    bool bOk = ONS_RTSP_BodyAdd(pstBody, "%s", stLive.szText);
    const char *pszAudio = G711Name(pstDesc->u32AudioEncode);
    if (pszAudio == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Not surport audio encode(%u).", pstDesc->u32AudioEncode);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add audio decribe info.");
        return BP_E_GENERAL;
    }
    /* G.711 has static payload types: the codec names its number (A-law
     * 8, u-law 0), whatever number a camera's description carried. */
    uint32_t u32AudioPt = 0;
    (void)ONS_PUB_GetPTypeByAudioFormat(pstDesc->u32AudioEncode, &u32AudioPt);
    // With encode 1 and clock code 0 this adds "m=audio 0 RTP/AVP 8" and "a=rtpmap:8 PCMA/8000".
    // The section opens with its own line break because the text before it is continued, not
    // closed. The payload type needs no check, as G711Name has already refused the other codes.
    bOk = bOk && ONS_RTSP_BodyAdd(pstBody, "\r\nm=audio 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u\r\na=control:audio\r\na=recvonly",
                         static_cast<uint8_t>(u32AudioPt), static_cast<uint8_t>(u32AudioPt), pszAudio,
                         ONS_PUB_GetValByASampleRate(pstDesc->u32AudioClock));
    // The two similarly named fields hold different things: u8AudioParam is the format code, and
    // u32AudioParam, read below, is the sample-rate code.
    const uint32_t u32Format = pstBack->u8AudioParam;
    const char *pszBack = G711Name(u32Format);
    uint32_t u32Pt = 0;
    if (pszBack == nullptr || ONS_PUB_GetPTypeByAudioFormat(u32Format, &u32Pt) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get audio backchl payload type(AudioFormat:%u).", u32Format);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add audio backchl decribe info.");
        return BP_E_GENERAL;
    }
    // A rate code outside the table gives 0, and the back channel is then described at 8000, the
    // standard rate of the static G.711 payload types.
    uint32_t u32Rate = ONS_PUB_GetValByASampleRate(pstBack->u32AudioParam);
    if (u32Rate == 0)
        u32Rate = 8000;
    // The directions are written from the client's side, so sendonly here means that the client
    // sends and the recorder receives.
    bOk = bOk && ONS_RTSP_BodyAdd(pstBody, "\r\nm=audio 0 RTP/AVP %u\r\na=rtpmap:%u %s/%u\r\na=control:backchl\r\na=sendonly",
                         u32Pt, u32Pt, pszBack, u32Rate);
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, string possible too long");
        return BP_E_GENERAL;
    }
    return 0;
}

uint32_t ONS_Talk_DescribeProc(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_Talk_ResCode(pstSession->u16ChlId, 1, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = ONS_RTSP_SendDescribe(pstSession, stCode, true);
    if (u32Ret == 0)
        ONS_LOG(BP_LOG_DETAIL, 0, "ons send describe talk");
    return u32Ret;
}

// Turns the answer of "media" into the SDP body. The message object is created only to decode the
// answer into it, and nothing is sent from here.
uint32_t ONS_Talk_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody)
{
    VMP_OBJ_PTR<VMP_MEDIA_DESCRIBE_MSG_S> pstObj(VMP_CreateMediaDescribeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // The guard is declared after pstObj and is therefore destroyed before it, while the object
    // its pointer names still exists. Keep the two in this order.
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create msg fail.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns);
    if (u32Ret != 0)
        return u32Ret;
    // ONS_Talk_BuildSdp dereferences both bodies without a test, so they are checked here. An
    // answer without the back channel's parameters is refused, not described as a session without
    // talk.
    if (pstObj->stMediaDesc.Body() == nullptr || pstObj->stAudioSetup.u32Present == 0 ||
        pstObj->stAudioSetup.Body() == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse backchl info.");
        return BP_E_GENERAL;
    }
    u32Ret = ONS_Talk_BuildSdp(pstSession, pstObj->stMediaDesc.Body(), pstObj->stAudioSetup.Body(), pstBody);
    if (u32Ret == 0)
        ONS_LOG(BP_LOG_DETAIL, 0, "ons recv describe talk rsp");
    return u32Ret;
}

// Runs once for the track being set up. Over TCP the driver learns the channels first and the
// request to "media" follows, so no request goes out if the driver refuses them.
uint32_t ONS_Talk_SetupProc(ONS_RTSP_SESSION_S *pstSession)
{
    if (pstSession->u8Tcp != 0 && (pstSession->u32ChlType == 1 || pstSession->u32ChlType == 2)) {
        /* Each track on the channels the client asked for: the back channel
         * is read there, the recorder's audio is sent there. */
        DRV_SD_RTSP_INTERLEAVE_S stBlk{};
        stBlk.s32Fd = pstSession->iCliFd;
        // The first two entries are filled with 255 and the client's pair goes into the last two.
        // A client that asked for channels 4 and 5 gives {255, 255, 4, 5}.
        stBlk.au8Chl[0] = 255;
        stBlk.au8Chl[1] = 255;
        stBlk.au8Chl[2] = static_cast<uint8_t>(pstSession->aulInterleaved[0]);
        stBlk.au8Chl[3] = static_cast<uint8_t>(pstSession->aulInterleaved[1]);
        const bool bBack = pstSession->u32ChlType == 2;
        const uint32_t u32Ret =
            DRV_SDCtl(bBack ? DRV_SD_RTSP_INTER_LEAVE_SET : DRV_SD_RTSP_TALK_OUT_SET, &stBlk, sizeof(stBlk));
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "%s",
                    bBack ? "Failed to set DRV_SD_RTSP_INTER_LEAVE_SET" : "Failed to set DRV_SD_RTSP_TALK_OUT_SET");
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set Interleaved.");
            return BP_E_GENERAL;
        }
        // Only the back channel moves the reading of the connection to the driver, and only after
        // the driver has accepted the channels. Setting up the audio track leaves the reading
        // where it was.
        if (bBack)
            ONS_RTSP_ConnHandedOver(pstSession->iCliFd);
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_Talk_ResCode(pstSession->u16ChlId, pstSession->u32ChlType, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_OBJ_PTR<VMP_UPONVIF_SETUP_TALK_MSG_S> pstObj(
        VMP_CreateUponvifSetupTalkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg.");
        return BP_E_NOMEM;
    }
    // The request is encoded before its values are written through Body(). The other requests in
    // this file keep the same order.
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stTransport.Body()->u32Value = pstSession->u8Tcp != 0 ? kTalkTransTcp : kTalkTransUdp;
    pstObj->stStreamIndex.Body()->u32Value = pstSession->u8StreamType;
    VMP_MEDIA_ADDR_S *pstAddr = pstObj->stClientAddr.Body();
    *pstAddr = VMP_MEDIA_ADDR_S{};
    pstAddr->u16Port = static_cast<uint16_t>(pstSession->aulClientPort[0]);
    pstAddr->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // A client address that does not parse as IPv4 leaves the four address bytes zero, and the
    // request is sent all the same. Parsed bytes are copied in network order.
    in_addr stIn{};
    if (inet_pton(AF_INET, pstSession->szClientIpAddr, &stIn) == 1)
        memcpy(pstAddr->stAddr.au8Addr, &stIn, 4);
    pstObj->stFd.Body()->u32Value = static_cast<uint32_t>(pstSession->iCliFd);
    pstObj->stTalkDirection.Body()->u32Value = pstSession->u32ChlType;
    // This is the handle that ONS_Talk_SetupResponse stored from an earlier set-up, so the request
    // for a second track names the talk opened for the first.
    pstObj->stHandle.Body()->u32Value = pstSession->u32TalkHandle;
    u32Ret = ONS_RTSP_SendToMedia(pstObj.get(), VMP_MSG_UPONVIF_SETUP_TALK, pstObj->stUserLog.Body(), pstSession, true);
    if (u32Ret == 0)
        ONS_LOG(BP_LOG_DETAIL, 0, "ons : send setup talk (%u)", pstSession->u32ChlType);
    return u32Ret;
}

// Keeps what later steps need, the handle and the server ports, in the session and then fills the
// RTSP answer from it.
uint32_t ONS_Talk_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp)
{
    VMP_OBJ_PTR<VMP_UPONVIF_SETUP_TALK_MSG_S> pstObj(
        VMP_CreateUponvifSetupTalkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create vmp msg.");
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns);
    if (u32Ret != 0)
        return u32Ret;
    // ONS_Talk_PlayProc and ONS_Talk_TeardownProc name the talk by this handle, so the set-up's
    // answer must have been read before either of them is called.
    pstSession->u32TalkHandle = pstObj->stRspHandle.Body()->u32Value;
    // "media" reports a single port and the second of the pair is the next one up, as is usual for
    // RTP and RTCP: 5000 gives 5000 and 5001.
    const uint16_t u16Port = pstObj->stRspMediaAddr.Body()->u16Port;
    pstSession->aulServerPort[0] = u16Port;
    pstSession->aulServerPort[1] = u16Port + 1u;
    *pstRsp = ONS_RTSP_RSP_S{};
    // The answer is written after the request handler has returned, so the sequence number comes
    // from the session. The session text likewise comes from u32TaskNo, not from the talk handle.
    pstRsp->u32CSeq = pstSession->u32CSeq;
    (void)snprintf(pstRsp->szSession, sizeof(pstRsp->szSession), "%u", pstSession->u32TaskNo);
    pstRsp->u32Unicast = 1;
    pstRsp->u8Tcp = pstSession->u8Tcp;
    // These copies take their size from the destination. The session's arrays must be at least as
    // large and have elements of the same width.
    memcpy(pstRsp->au32Interleaved, pstSession->aulInterleaved, sizeof(pstRsp->au32Interleaved));
    memcpy(pstRsp->au32ClientPort, pstSession->aulClientPort, sizeof(pstRsp->au32ClientPort));
    memcpy(pstRsp->au32ServerPort, pstSession->aulServerPort, sizeof(pstRsp->au32ServerPort));
    memcpy(pstRsp->szDestination, pstSession->szClientIpAddr, sizeof(pstRsp->szDestination));
    return 0;
}

// Starts the talk named by the stored handle. The connection's descriptor goes along with it, as
// it did in the set-up.
uint32_t ONS_Talk_PlayProc(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_OBJ_PTR<VMP_UPONVIF_PLAY_TALK_MSG_S> pstObj(VMP_CreateUponvifPlayTalkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    pstObj->stHandle.Body()->u32Value = pstSession->u32TalkHandle;
    pstObj->stFd.Body()->u32Value = static_cast<uint32_t>(pstSession->iCliFd);
    return ONS_RTSP_SendToMedia(pstObj.get(), VMP_MSG_UPONVIF_PLAY_TALK, pstObj->stUserLog.Body(), pstSession, true);
}

// A return of 0 says that the stop request was sent, not that the talk has ended. The handle alone
// names the talk here, without the descriptor.
uint32_t ONS_Talk_TeardownProc(ONS_RTSP_SESSION_S *pstSession)
{
    ONS_LOG(BP_LOG_DETAIL, 0, "ons send stop talk(%u)", pstSession->u32TalkHandle);
    VMP_OBJ_PTR<VMP_UPONVIF_STOP_TALK_MSG_S> pstObj(VMP_CreateUponvifStopTalkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    pstObj->stHandle.Body()->u32Value = pstSession->u32TalkHandle;
    return ONS_RTSP_SendToMedia(pstObj.get(), VMP_MSG_UPONVIF_STOP_TALK, pstObj->stUserLog.Body(), pstSession, true);
}
