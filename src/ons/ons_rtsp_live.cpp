/*
 * Live RTSP sessions: each step is one asynchronous request to "media"
 * (10007 describe, 10008 setup, 10009 play, 10010 stop) or the reading of
 * its answer. "media" sends the stream itself, interleaved on the client's
 * connection or to the client's UDP ports.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "src/frame/core_text.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

// Login id of every request that goes out through ONS_RTSP_SendToMedia, whichever RTSP user asked
// for the stream.
constexpr uint32_t kLoginInside = 0xFFFFFFFF;
constexpr uint32_t kTransTcp = 2;
constexpr uint32_t kTransUdp = 0;

// Maps the session's channel to the resource code that "media" addresses streams by. It logs a
// failed mapping itself, so its callers just return the code.
uint32_t SessionResCode(const ONS_RTSP_SESSION_S *pstSession, VMP_RES_CODE_S *pstCode)
{
    const uint32_t u32Ret = ONS_MEDIA_ResCodeOfChl(pstSession->u16ChlId, pstCode);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse chanl, channel is %u.", pstSession->u16ChlId);
    return u32Ret;
}

} // namespace

// Common last step of the describe, setup, play and stop senders. The request must already be
// encoded, because the header is filled in on pstReqMsg and pstUser points at a body of that
// message. Freeing the request is left to the caller's guard.
uint32_t ONS_RTSP_SendToMedia(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, VMP_USER_LOG_INFO_S *pstUser,
                              ONS_RTSP_SESSION_S *pstSession, bool bTalk)
{
    uint32_t u32Dst = 0;
    // The module is looked up for each request and before anything is changed, so a failure here
    // leaves the session's previous sequence number in place.
    uint32_t u32Ret = BP_GetModuleID(ONS_PUB_GetModuleHandle(), "media", &u32Dst);
    if (u32Ret != 0) {
        if (bTalk)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module.");
        else
            ONS_LOG(BP_LOG_ERROR, u32Ret, "BP_GetModuleID fail,hModHndl is %u.", ONS_PUB_GetModuleHandle());
        return u32Ret;
    }
    *pstUser = VMP_USER_LOG_INFO_S{};
    pstUser->u32LoginID = kLoginInside;
    VMP_SetReqMsgHead(u16Cmd, ONS_PUB_GetSeqNum(), ONS_PUB_GetModuleID(), u32Dst, ONS_PUB_GetModuleHandle(), pstObj);
    // Kept before the send, so the number is already in the session when an answer can arrive. A
    // failed send does not take it back; the caller learns of it by the return code.
    pstSession->u32VmpSeqNum = pstObj->pstReqMsg->u32SeqNum;
    u32Ret = BP_SendAsyncMsg(ONS_PUB_GetModuleHandle(), u32Dst, pstObj->pstReqMsg);
    if (u32Ret != 0) {
        if (bTalk)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg.");
        else
            ONS_LOG(BP_LOG_ERROR, u32Ret, "BP_SendAsyncMsg fail.");
    }
    return u32Ret;
}

uint32_t ONS_RTSP_DecodeAnswer(VMP_MSG_OBJ_S *pstObj, const BP_MSG_HEAD_S *pstAns)
{
    (void)VMP_CreateRspMsg(pstObj, const_cast<BP_MSG_HEAD_S *>(pstAns));
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Rsp fail.");
    // The message belongs to whoever delivered the answer, so the object lets go of it after a
    // failed decode as well as a good one. Otherwise destroying the object could release a message
    // that is not its own.
    pstObj->pstRspMsg = nullptr;
    return u32Ret;
}

// Text is appended at u32Len, which counts the characters without the terminator. A call either
// adds its whole text or leaves the body as it was, so a body stays a valid string after a
// failure.
bool ONS_RTSP_BodyAdd(ONS_RTSP_BODY_S *pstBody, const char *pszFmt, ...)
{
    // The room includes the byte for the terminator: with 10 bytes left, a text of 9 characters
    // fits and one of 10 does not.
    const size_t ulRoom = sizeof(pstBody->szText) - pstBody->u32Len;
    va_list ap;
    va_start(ap, pszFmt);
    const int s32Len = vsnprintf(pstBody->szText + pstBody->u32Len, ulRoom, pszFmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a value equal to the room
    // already means that the last character was cut.
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= ulRoom) {
        // Cuts off the partial text vsnprintf has left behind; u32Len was not moved, so it still
        // marks the old end.
        pstBody->szText[pstBody->u32Len] = '\0';
        return false;
    }
    pstBody->u32Len += static_cast<uint32_t>(s32Len);
    return true;
}


namespace {

/* The SDP of a live stream or (bReplay) a recording: a recording names its
 * tracks for ONVIF clients and leaves out audio when bAudio is false;
 * bRecvOnly marks the video receive-only (a talk's description). */
uint32_t BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const VMP_MEDIA_DESC_S *pstDesc, bool bReplay, bool bAudio,
                  ONS_RTSP_BODY_S *pstBody, bool bRecvOnly = false)
{
    // Used by the H.265 text only; the H.264 replay text has the same attribute written into its
    // format.
    const char *pszVideoTrack = bReplay ? "\r\na=x-onvif-track:video" : "";
    *pstBody = ONS_RTSP_BODY_S{};
    // The session part names the server address as origin and as connection address. Each later
    // part starts with its own line break, so the finished body ends without one. bOk carries the
    // first failure through: once it is false, the && keeps further parts from being added.
    bool bOk = ONS_RTSP_BodyAdd(pstBody, "v=0\r\no=- %u 1 IN IP4 %s\r\ns=ONVIF RTSP Server\r\nc=IN IP4 %s", pstSession->u32TaskNo,
                       pstSession->szServerIpAddr, pstSession->szServerIpAddr);
    // Code 2 is H.264 and 3 is H.265. With another value the description gets no video section,
    // and that alone is not an error.
    if (pstDesc->u32VideoEncode == 2) {
        // Parameter block B holds the SPS and block A the PPS. Both lengths come from the answer
        // and are capped at 1024, the input size the Base64 buffers below are made for.
        const uint32_t u32Sps = pstDesc->u32ParamBLen > 1024 ? 1024 : pstDesc->u32ParamBLen;
        const uint32_t u32Pps = pstDesc->u32ParamALen > 1024 ? 1024 : pstDesc->u32ParamALen;
        // The profile-level-id is read from bytes 1 to 3 of the SPS, so at least 4 bytes must be
        // there.
        if (u32Sps < 4) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Base64 encode fail, sps len is %u.", u32Sps);
            return BP_E_GENERAL;
        }
        // Six hex digits and the terminator. Byte 0 is the NAL header and is skipped: an SPS
        // starting 67 42 00 1F gives "42001F".
        char szPlid[8];
        (void)snprintf(szPlid, sizeof(szPlid), "%02X%02X%02X", pstDesc->au8ParamB[1], pstDesc->au8ParamB[2],
                       pstDesc->au8ParamB[3]);
        // On the heap, which keeps two buffers of well over a kilobyte each off the server
        // thread's stack.
        auto pszSps = std::make_unique<char[]>(CORE_BASE64_ENC_SIZE(1024));
        auto pszPps = std::make_unique<char[]>(CORE_BASE64_ENC_SIZE(1024));
        (void)CORE_Base64Encode(pstDesc->au8ParamB, u32Sps, pszSps.get());
        (void)CORE_Base64Encode(pstDesc->au8ParamA, u32Pps, pszPps.get());
        const size_t ulSpsText = strlen(pszSps.get());
        // This limit is tighter than the cap of 1024 bytes above. With padded Base64, an SPS of
        // 765 bytes makes 1020 characters and passes, while one of 766 makes 1024 and is refused.
        if (ulSpsText > 1023) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Base64 encode fail, sps len is %u.", u32Sps);
            return BP_E_GENERAL;
        }
        // Both sets and the comma between them share the 1023 characters: an SPS text of 40 leaves
        // 982 for the PPS text.
        if (ulSpsText + 1 + strlen(pszPps.get()) > 1023) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Base64 encode fail, pps len is %u.", u32Pps);
            return BP_E_GENERAL;
        }
        // The SPS goes first, then the PPS. The three formats below differ only in the ONVIF track
        // line, which sits between rtpmap and fmtp, and in the closing recvonly line. Receive-only
        // is tested first, so it would win over replay if both were set.
        const std::string strSets = std::string(pszSps.get()) + "," + pszPps.get();
        if (bRecvOnly)
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody,
                                          "\r\nm=video 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u\r\na=fmtp:%hhu "
                                          "packetization-mode=%hhu;profile-level-id=%s;sprop-parameter-sets=%s\r\na=framerate:%"
                                          "hhu\r\na=control:video\r\na=recvonly",
                                          pstDesc->u8VideoPt, pstDesc->u8VideoPt, "H264", pstDesc->u32VideoClock,
                                          pstDesc->u8VideoPt, pstDesc->u8PacketMode, szPlid, strSets.c_str(),
                                          pstDesc->u8FrameRate);
        else if (bReplay)
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody,
                                          "\r\nm=video 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u\r\na=x-onvif-track:video\r\na=fmtp:%hhu "
                                          "packetization-mode=%hhu;profile-level-id=%s;sprop-parameter-sets=%s\r\na=framerate:%"
                                          "hhu\r\na=control:video",
                                          pstDesc->u8VideoPt, pstDesc->u8VideoPt, "H264", pstDesc->u32VideoClock,
                                          pstDesc->u8VideoPt, pstDesc->u8PacketMode, szPlid, strSets.c_str(),
                                          pstDesc->u8FrameRate);
        else
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody,
                                          "\r\nm=video 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u\r\na=fmtp:%hhu "
                                          "packetization-mode=%hhu;profile-level-id=%s;sprop-parameter-sets=%s\r\na=framerate:%"
                                          "hhu\r\na=control:video",
                                          pstDesc->u8VideoPt, pstDesc->u8VideoPt, "H264", pstDesc->u32VideoClock,
                                          pstDesc->u8VideoPt, pstDesc->u8PacketMode, szPlid, strSets.c_str(),
                                          pstDesc->u8FrameRate);
    } else if (pstDesc->u32VideoEncode == 3) {
        /* H.265 parameter sets travel in band: the H.264 fmtp fits no
         * H.265 decoder. */
        bOk = bOk && ONS_RTSP_BodyAdd(pstBody, "\r\nm=video 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u%s\r\na=framerate:%hhu\r\na=control:video",
                             pstDesc->u8VideoPt, pstDesc->u8VideoPt, "H265", pstDesc->u32VideoClock,
                             pszVideoTrack, pstDesc->u8FrameRate);
        // The attribute has to follow directly, before the audio section opens, because an SDP
        // attribute applies to the media line above it.
        if (bRecvOnly)
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody, "\r\na=recvonly");
    }
    // Only G.711 is announced: 2 as PCMA (A-law), 3 as PCMU (u-law). A stream with another audio
    // code is described by its video alone, without an error.
    if (bAudio && (pstDesc->u32AudioEncode == 2 || pstDesc->u32AudioEncode == 3)) {
        const char *pszAudio = pstDesc->u32AudioEncode == 2 ? "PCMA" : "PCMU";
        if (bReplay)
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody,
                                          "\r\nm=audio 0 RTP/AVP %hhu\r\na=x-onvif-track:audio\r\na=rtpmap:%hhu %s/%u\r\na=control:audio",
                                          pstDesc->u8AudioPt, pstDesc->u8AudioPt, pszAudio, pstDesc->u32AudioClock);
        else
            bOk = bOk && ONS_RTSP_BodyAdd(pstBody, "\r\nm=audio 0 RTP/AVP %hhu\r\na=rtpmap:%hhu %s/%u\r\na=control:audio",
                                          pstDesc->u8AudioPt, pstDesc->u8AudioPt, pszAudio, pstDesc->u32AudioClock);
    }
    // One check for all parts. The body may then hold the parts that did fit, so its text is not
    // to be used after a failure.
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, string possible too long");
        return BP_E_GENERAL;
    }
    return 0;
}

} // namespace

uint32_t ONS_Live_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const VMP_MEDIA_DESC_S *pstDesc,
                           ONS_RTSP_BODY_S *pstBody)
{
    return BuildSdp(pstSession, pstDesc, false, true, pstBody);
}

uint32_t ONS_Talk_BuildVideoSdp(const ONS_RTSP_SESSION_S *pstSession, const VMP_MEDIA_DESC_S *pstDesc,
                                ONS_RTSP_BODY_S *pstBody)
{
    return BuildSdp(pstSession, pstDesc, false, true, pstBody, true);
}

uint32_t ONS_VOD_BuildSdp(const ONS_RTSP_SESSION_S *pstSession, const VMP_MEDIA_DESC_S *pstDesc,
                          ONS_RTSP_BODY_S *pstBody)
{
    // Smart playback is the one case that turns audio off, whatever codec the description names.
    return BuildSdp(pstSession, pstDesc, true, !pstSession->stVodFindDataInfo.bSmart, pstBody);
}

uint32_t ONS_RTSP_StreamExists(uint32_t u32Chl, uint32_t u32Stream)
{
    // The record serves as key and result: the mapping below writes its resource code, and the
    // registry lookup then fills in the rest.
    RM_CHL_INFO_S stInfo{};
    if (u32Stream > 2 || ONS_MEDIA_ResCodeOfChl(u32Chl, &stInfo.stResCode) != 0)
        return BP_E_NOTFOUND;
    /* without the registry module (a process of parts) nothing can say:
     * "media" answers */
    uint32_t u32RmId = 0;
    // A failed registry lookup passes like a missing registry does; the stream is refused only on
    // what the registry positively says.
    if (BP_GetModuleID(ONS_PUB_GetModuleHandle(), "rm", &u32RmId) != 0 || RM_GetChlInfo(&stInfo) != 0)
        return 0;
    /* A camera never reached has no name yet, so the record is not filled:
     * it is still the channel's camera (offline, "media" answers). */
    uint8_t u8State = 0;
    // Only the return code of the status call counts: success means that the channel has a camera,
    // and the state it reports is not looked at. For the stream count below, a camera with 2
    // streams takes indexes 0 and 1 and refuses 2, while a count of 0 means not known.
    if (stInfo.u8Valid == 0)
        return RM_GetChannelOnlineStatus(&stInfo.stResCode, &u8State) == 0 ? 0u : static_cast<uint32_t>(BP_E_NOTFOUND);
    /* a local channel has every stream; a camera the streams it reported */
    if (stInfo.u8Streams != 0 && u32Stream >= stInfo.u8Streams)
        return BP_E_NOTFOUND;
    return 0;
}

uint32_t ONS_Live_DescribeProc(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_RES_CODE_S stCode{};
    const uint32_t u32Ret = SessionResCode(pstSession, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    return ONS_RTSP_SendDescribe(pstSession, stCode, false);
}

// Shared by live and talk, which differ in the resource code they pass, the back-channel flag and
// the log texts.
uint32_t ONS_RTSP_SendDescribe(ONS_RTSP_SESSION_S *pstSession, const VMP_RES_CODE_S &stCode, bool bTalk)
{
    VMP_OBJ_PTR<VMP_MEDIA_DESCRIBE_MSG_S> pstObj(VMP_CreateMediaDescribeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // Declared after the object, so it is destroyed first and can still reach the request through
    // it. It accepts a null object, which is why it may stand before the check.
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        if (bTalk)
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg.");
        else
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateMediaDescribeMsg fail.");
        return BP_E_NOMEM;
    }
    // The values are written into the bodies only after the encoding has succeeded; the other
    // senders keep the same order.
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    // The session counts streams from 1 (main), unlike the index from 0 in a parsed URL, and the
    // number is sent as the session holds it.
    pstObj->stStreamIndex.Body()->u32Value = pstSession->u8StreamType;
    pstObj->stDescribeType.Body()->u32Value = 3;
    pstObj->stEnabled.Body()->u32Value = bTalk ? 1 : 0;
    return ONS_RTSP_SendToMedia(pstObj.get(), VMP_MSG_MEDIA_DESCRIBE, pstObj->stUserLog.Body(), pstSession, bTalk);
}

uint32_t ONS_Live_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody)
{
    VMP_OBJ_PTR<VMP_MEDIA_DESCRIBE_MSG_S> pstObj(VMP_CreateMediaDescribeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    const uint32_t u32Ret = ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns);
    if (u32Ret != 0)
        return u32Ret;
    // An answer can decode well and still carry no media description, and then there is nothing to
    // build the SDP from.
    if (pstObj->stMediaDesc.Body() == nullptr)
        return BP_E_GENERAL;
    return ONS_Live_BuildSdp(pstSession, pstObj->stMediaDesc.Body(), pstBody);
}

uint32_t ONS_Live_SetupProc(ONS_RTSP_SESSION_S *pstSession)
{
    // A session has room for two tracks. Checking the count here keeps the write to astTrack
    // further down inside the array.
    if (pstSession->u8PendingTrack == 0 || pstSession->u8MediaCount >= 2) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "live failed,CHL:%u MediaCount is zero.", pstSession->u16ChlId);
        return BP_E_GENERAL;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = SessionResCode(pstSession, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_MSG_S> pstObj(VMP_CreateMediaSetupMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateMediaSetupMsg fail.");
        return BP_E_NOMEM;
    }
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stTransProtocol.Body()->u32Value = pstSession->u8Tcp != 0 ? kTransTcp : kTransUdp;
    pstObj->stStreamIndex.Body()->u32Value = pstSession->u8StreamType;
    VMP_MEDIA_ADDR_S *pstAddr = pstObj->stMediaAddr.Body();
    *pstAddr = VMP_MEDIA_ADDR_S{};
    // Only the first port of the client's pair is put in the request.
    pstAddr->u16Port = static_cast<uint16_t>(pstSession->aulClientPort[0]);
    pstAddr->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // A destination the client named counts for UDP only; over TCP the address is the client's
    // own.
    const char *pszDst = pstSession->u8Tcp == 0 && pstSession->u32DestinationGiven != 0 ? pstSession->szDestination
                                                                                       : pstSession->szClientIpAddr;
    in_addr stIn{};
    if (inet_pton(AF_INET, pszDst, &stIn) == 1)
        memcpy(pstAddr->stAddr.au8Addr, &stIn, 4);
    pstObj->stRtspParam.Body()->u32Value = static_cast<uint32_t>(pstSession->iCliFd);
    pstObj->stRtspTrack.Body()->u32Value = pstSession->u8PendingTrack;
    // The track is entered before the request goes out, with handle 0 until the answer brings the
    // real one. ONS_Live_SetupResponse relies on this: it takes the last entry as the one being
    // answered. A first SETUP fills entry 0, a second one entry 1.
    pstSession->astTrack[pstSession->u8MediaCount] = ONS_RTSP_TRACK_S{pstSession->u8PendingTrack, 0};
    pstSession->u8MediaCount++;
    return ONS_RTSP_SendToMedia(pstObj.get(), VMP_MSG_MEDIA_SETUP, pstObj->stUserLog.Body(), pstSession, false);
}

uint32_t ONS_Live_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp)
{
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_MSG_S> pstObj(VMP_CreateMediaSetupMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    const uint32_t u32Ret = ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns);
    // Without a track the index count - 1 below would fall outside the array.
    if (u32Ret != 0 || pstSession->u8MediaCount == 0)
        return u32Ret != 0 ? u32Ret : BP_E_GENERAL;
    ONS_RTSP_TRACK_S &stLast = pstSession->astTrack[pstSession->u8MediaCount - 1];
    // PLAY and TEARDOWN later send this handle back to "media" to name the track.
    stLast.u32SetupTaskNo = pstObj->stHandle.Body()->u32Value;
    const uint16_t u16Port = pstObj->stRspMediaAddr.Body()->u16Port;
    // The answer carries one port and the second is taken as the next one: 20000 gives the pair
    // 20000 and 20001.
    pstSession->aulServerPort[0] = u16Port;
    pstSession->aulServerPort[1] = u16Port + 1u;
    *pstRsp = ONS_RTSP_RSP_S{};
    pstRsp->u32CSeq = pstSession->u32CSeq;
    (void)snprintf(pstRsp->szSession, sizeof(pstRsp->szSession), "%u", pstSession->u32TaskNo);
    pstRsp->u32Unicast = 1;
    pstRsp->u8Tcp = pstSession->u8Tcp;
    const bool bVideo = stLast.u8MediaType == ONS_RTSP_MEDIA_VIDEO;
    // The channel pair follows from the media type, so two tracks on one connection never share a
    // channel: video has 0 and 1, audio 2 and 3.
    pstRsp->au32Interleaved[0] = bVideo ? 0 : 2;
    pstRsp->au32Interleaved[1] = bVideo ? 1 : 3;
    memcpy(pstRsp->au32ClientPort, pstSession->aulClientPort, sizeof(pstRsp->au32ClientPort));
    memcpy(pstRsp->au32ServerPort, pstSession->aulServerPort, sizeof(pstRsp->au32ServerPort));
    memcpy(pstRsp->szDestination, pstSession->szClientIpAddr, sizeof(pstRsp->szDestination));
    return 0;
}

namespace {
/* 10009 and 10010: IE 2, then per track its media type and handle. */
template <class MSG>
uint32_t SendTracks(ONS_RTSP_SESSION_S *pstSession, MSG *pstObj, uint16_t u16Cmd)
{
    /* the caller's guard frees the request */
    pstObj->stRtspTrack.SetCount(pstSession->u8MediaCount);
    // Both counts are set before the encoding, so that the request is laid out with one entry per
    // track for the loop below to fill.
    pstObj->stHandle.SetCount(pstSession->u8MediaCount);
    uint32_t u32Ret = VMP_Encode_Req(pstObj);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail.");
        return u32Ret;
    }
    // Entry i of both lists describes the same track. Video with handle 7 and audio with handle 9
    // go out as types 1, 2 and handles 7, 9.
    for (uint32_t i = 0; i < pstSession->u8MediaCount; i++) {
        pstObj->stRtspTrack.At(i)->u32Value = pstSession->astTrack[i].u8MediaType;
        pstObj->stHandle.At(i)->u32Value = pstSession->astTrack[i].u32SetupTaskNo;
    }
    return ONS_RTSP_SendToMedia(pstObj, u16Cmd, pstObj->stUserLog.Body(), pstSession, false);
}
} // namespace

// One request starts all tracks of the session, so every SETUP answer should have been read before
// it: a track still waiting for its answer would go out with handle 0.
uint32_t ONS_Live_PlayProc(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_OBJ_PTR<VMP_MEDIA_PLAY_MSG_S> pstObj(VMP_CreateMediaPlayMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateMediaPlayMsg fail.");
        return BP_E_NOMEM;
    }
    return SendTracks(pstSession, pstObj.get(), VMP_MSG_MEDIA_PLAY);
}

// Names the tracks to stop the same way PLAY names them to start. The session's track list is left
// as it is.
uint32_t ONS_Live_TeardownProc(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_OBJ_PTR<VMP_MEDIA_STOP_MSG_S> pstObj(VMP_CreateMediaStopMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateMediaStopMsg fail.");
        return BP_E_NOMEM;
    }
    return SendTracks(pstSession, pstObj.get(), VMP_MSG_MEDIA_STOP);
}
