/*
 * DESCRIBE answers of the RTSP client: control URLs, media of the SDP,
 * parameter sets, the talk audio test, and the authorization after a 401.
 * Everything runs under the client lock on the manager thread.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_text.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/oag/oag_rtsp_text.h"

namespace {

/* Value of an SDP attribute found at pcAttr (just after its name): blanks
 * dropped, up to CR, LF or the end; false when empty or not below ulRoom. */
bool AttrValue(const char *pcAttr, const char *pszStops, char *pszOut, size_t ulRoom)
{
    // One byte of ulRoom stays reserved for the terminator, so a 16-byte buffer takes at most 15
    // characters. A value that is too long returns false with an unterminated prefix in pszOut, so
    // the callers read the output only after true.
    size_t ulOut = 0;
    for (const char *pc = pcAttr; *pc != '\0' && strchr(pszStops, *pc) == nullptr; pc++) {
        if (*pc == ' ' || *pc == '\t')
            continue;
        if (ulOut + 1 >= ulRoom)
            return false;
        pszOut[ulOut++] = *pc;
    }
    pszOut[ulOut] = '\0';
    return ulOut > 0;
}

/* Joins a control to a base URL: a control with ':' is the URL itself,
 * otherwise base + "/" + control when it fits. */
bool JoinURL(char *pszURL, size_t ulRoom, const char *pszBase, const char *pszCtrl)
{
    std::string strOut = strchr(pszCtrl, ':') != nullptr ? std::string(pszCtrl) : std::string(pszBase) + "/" + pszCtrl;
    // The copy below includes the terminator, so the length must stay below ulRoom. A refusal
    // leaves pszURL as it was.
    if (strOut.size() >= ulRoom)
        return false;
    memcpy(pszURL, strOut.c_str(), strOut.size() + 1);
    return true;
}

// Takes control, payload type and encoding from the first video medium; a missing control or
// rtpmap fails the whole description. Rtsp_describeResponse runs it on the live session,
// Rtsp_handlerResponse on a scratch one, so it must write nothing outside pstSess.
uint32_t ParseVideo(OAG_RTSP_SESSION_S *pstSess, const char *pcSdp)
{
    const char *pcMedia = strstr(pcSdp, "m=video");
    const char *pcCtrl = pcMedia != nullptr ? strstr(pcMedia, "a=control:") : nullptr;
    const char *pcMap = pcMedia != nullptr ? strstr(pcMedia, "a=rtpmap:") : nullptr;
    char szMap[16] = {};
    char szName[16] = {};
    uint8_t u8Pt = 0;
    // The offsets 10 here and 9 for the map are the lengths of "a=control:" and "a=rtpmap:", so
    // each pointer lands on the first character of the value.
    if (pcCtrl == nullptr || pcMap == nullptr ||
        !AttrValue(pcCtrl + 10, "\r\n", pstSess->szSdpVideoCtrl, sizeof(pstSess->szSdpVideoCtrl))) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SDP, "Failed to parse sdp.");
        return OAG_RTSP_E_SDP;
    }
    pcMap += 9;
    // For "96 H264/90000" the span stops at the slash after 7 characters, and "96 H264" goes to
    // the parser. The comma expression copies only after the length test has passed, and the
    // zero-filled szMap supplies the terminator.
    size_t ulMap = strcspn(pcMap, "/;\r\n");
    if (ulMap >= sizeof(szMap) || (memcpy(szMap, pcMap, ulMap), OAG_RTPH264_Parse_VRMP(szMap, &u8Pt, szName) != 0)) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SDP, "Failed to parse sdp.");
        return OAG_RTSP_E_SDP;
    }
    pstSess->u8VideoPayloadType = u8Pt;
    // A name without "H265" in it counts as encoding 2, unlike in OAG_RTSP_DescribeVideo, which
    // refuses names it does not know. The value travels on in the set-up answer and in the
    // encode-changed event.
    pstSess->u8VideoEncoding = strstr(szName, "H265") != nullptr ? 3 : 2;
    OAG_LOG(BP_LOG_DETAIL, 0, "Encoding type is %u, %s.", pstSess->u8VideoEncoding, szName);
    return BP_OK;
}

/* Audio medium of a normal client: false when there is none. */
bool ParseAudio(OAG_RTSP_SESSION_S *pstSess, const char *pcSdp)
{
    const char *pcMedia = strstr(pcSdp, "m=audio");
    const char *pcCtrl = pcMedia != nullptr ? strstr(pcMedia, "a=control:") : nullptr;
    if (pcCtrl == nullptr || !AttrValue(pcCtrl + 10, "\r\n", pstSess->szSdpAudioCtrl, sizeof(pstSess->szSdpAudioCtrl)))
        return false;
    // From here on the result is true: an unreadable payload type or sampling rate is logged and
    // does not stop the audio from being set up.
    pstSess->u8AudioPresent = 1;
    const char *pcMap = strstr(pcMedia, "a=rtpmap:");
    // A camera may leave out the rtpmap for a static payload type. The number is then read from
    // the media line itself: "m=audio 0 RTP/AVP 8" gives 8, and a line without a blank gives 0.
    if (pcMap == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 0, "Can not get audio 'a=rtpmap:'.");
        pstSess->u8AudioSampling = 0;
        /* payload type: last token of the media line */
        size_t ulLine = strcspn(pcMedia, "\r\n");
        std::string strLine(pcMedia, ulLine);
        size_t ulBlank = strLine.find_last_of(' ');
        pstSess->u8AudioPayloadType = 0;
        if (ulBlank != std::string::npos)
            pstSess->u8AudioPayloadType = static_cast<uint8_t>(strtoul(strLine.c_str() + ulBlank + 1, nullptr, 10));
        return true;
    }
    pcMap += 9;
    size_t ulMap = strcspn(pcMap, "/;\r\n");
    char szMap[16] = {};
    char szName[16] = {};
    if (ulMap >= sizeof(szMap)) {
        OAG_LOG(BP_LOG_ERROR, 0, "Can not get audio payloadtype.");
        pstSess->u8AudioPayloadType = 0;
        return true;
    }
    memcpy(szMap, pcMap, ulMap);
    uint8_t u8Pt = 0;
    if (OAG_RTPH264_Parse_VRMP(szMap, &u8Pt, szName) != 0)
        u8Pt = 0;
    pstSess->u8AudioPayloadType = u8Pt;
    // Sampling 0 is the fallback value; it is replaced only once the rate has been read and found
    // in the enum table.
    pstSess->u8AudioSampling = 0;
    uint8_t u8Enum = 0;
    // The span may also have ended at a semicolon, a line end or the end of the text, and only a
    // slash introduces a rate. In "0 PCMU/8000" the slash is at index 6 and the rate read is 8000.
    const char *pcSlash = pcMap[ulMap] == '/' ? pcMap + ulMap : nullptr;
    unsigned long ulRate = pcSlash != nullptr ? strtoul(pcSlash + 1, nullptr, 10) : 0;
    if (pcSlash == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 0, "Failed to find '/',pcAudioMap is %s.", szMap);
    } else if (ulRate == 0) {
        const std::string strRate(pcSlash + 1, strcspn(pcSlash + 1, "/;\r\n"));
        OAG_LOG(BP_LOG_ERROR, 0, "dulSampleRate is 0,pcTmp is %s.", strRate.c_str());
    } else if (ulRate > UINT32_MAX || OAG_PUB_GetSampleEnumByVal(static_cast<uint32_t>(ulRate), &u8Enum) != 0) {
        OAG_LOG(BP_LOG_ERROR, 0, "Failed to get enum(%u).", static_cast<uint32_t>(ulRate));
    } else {
        pstSess->u8AudioSampling = u8Enum;
        return true;
    }
    // The three failing branches above meet here. The medium is still reported as present, with
    // sampling 0.
    OAG_LOG(BP_LOG_ERROR, 0, "getAudioSampleRate fail(szAudioMap is %s).", szMap);
    return true;
}

// Splits the two audio media of a back-channel description into the one received from the camera
// and the one that carries sound to it. Both must have a control, and an "a=sendonly" must mark
// one of them, or the DESCRIBE fails.
uint32_t ParseBackChl(OAG_RTSP_SESSION_S *pstSess, const char *pcSdp)
{
    const char *pcFirst = strstr(pcSdp, "m=audio");
    // The search restarts 7 characters on, past the first "m=audio" itself, which would otherwise
    // be found again.
    const char *pcSecond = pcFirst != nullptr ? strstr(pcFirst + 7, "m=audio") : nullptr;
    const char *pcCtrl1 = pcFirst != nullptr ? strstr(pcFirst, "a=control:") : nullptr;
    const char *pcCtrl2 = pcSecond != nullptr ? strstr(pcSecond, "a=control:") : nullptr;
    const char *pcSendOnly = pcFirst != nullptr ? strstr(pcFirst, "a=sendonly") : nullptr;
    char szCtrl1[512] = {};
    char szCtrl2[512] = {};
    // A first control that lies beyond pcSecond belongs to the second medium, so the first one has
    // none and the description is refused.
    if (pcSecond == nullptr || pcCtrl1 == nullptr || pcCtrl1 > pcSecond || pcCtrl2 == nullptr ||
        pcSendOnly == nullptr || !AttrValue(pcCtrl1 + 10, "\r\n", szCtrl1, sizeof(szCtrl1)) ||
        !AttrValue(pcCtrl2 + 10, "\r\n", szCtrl2, sizeof(szCtrl2))) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to parse audio-back sdp.");
        return BP_E_FAILED;
    }
    // Position decides which medium the attribute belongs to. With the second medium at offset
    // 300, a first "a=sendonly" at 420 makes the second one the back channel, and one at 200 makes
    // it the first.
    bool bSecondIsBack = pcSendOnly > pcSecond;
    snprintf(pstSess->szSdpAudioCtrl, sizeof(pstSess->szSdpAudioCtrl), "%s", bSecondIsBack ? szCtrl1 : szCtrl2);
    snprintf(pstSess->szSdpBackChlCtrl, sizeof(pstSess->szSdpBackChlCtrl), "%s", bSecondIsBack ? szCtrl2 : szCtrl1);
    pstSess->u8AudioPresent = 1;
    return BP_OK;
}

// Parameter sets are optional here: each failure returns silently and leaves the stored sets and
// lengths unchanged. SendSetupLiveResponse later sends set 1 as parameter block B and set 2 as
// block A.
void ParseSprop(OAG_RTSP_SESSION_S *pstSess, const char *pcSdp)
{
    const char *pcSprop = strstr(pcSdp, "sprop-parameter-sets");
    if (pcSprop == nullptr || !AttrValue(pcSprop, ";\r\n", pstSess->szParamSets, sizeof(pstSess->szParamSets)))
        return;
    // The value was copied together with its name, so the first equals sign is the one after
    // "sprop-parameter-sets". Base64 padding can add more of them further on, which is why the
    // search must run from the front.
    const char *pcEq = strchr(pstSess->szParamSets, '=');
    if (pcEq == nullptr)
        return;
    uint8_t au8Nal[1000] = {};
    uint32_t u32NalLen = 0;
    if (OAG_RTPH264_Parse_Sprop_Packet(pcEq, static_cast<uint32_t>(strlen(pcEq)), sizeof(au8Nal), au8Nal, &u32NalLen) != 0)
        return;
    uint8_t au8First[1024];
    uint8_t au8Second[1024];
    uint32_t u32First = 0, u32Second = 0;
    // Both lengths are checked against the session's arrays before either set is copied, so a pair
    // is stored whole or not at all.
    if (OAG_RTPH264_GetSpsPps(au8Nal, u32NalLen, au8First, &u32First, au8Second, &u32Second) != 0 ||
        u32First > sizeof(pstSess->au8ParamSet1) || u32Second > sizeof(pstSess->au8ParamSet2))
        return;
    memcpy(pstSess->au8ParamSet1, au8First, u32First);
    pstSess->u32ParamSet1Len = u32First;
    memcpy(pstSess->au8ParamSet2, au8Second, u32Second);
    pstSess->u32ParamSet2Len = u32Second;
}

/* The SPS and PPS of an H.264 medium's sprop-parameter-sets, into the
 * description's parameter blocks (B the SPS, A the PPS). */
bool SpropToDesc(const std::string &strMedium, VMP_MEDIA_DESC_S *pstDesc)
{
    // The caller passes the text of a single medium, so parameter sets of another medium cannot be
    // picked up here.
    const size_t ulAt = strMedium.find("sprop-parameter-sets");
    char szSets[1024] = {};
    if (ulAt == std::string::npos || !AttrValue(strMedium.c_str() + ulAt, ";\r\n", szSets, sizeof(szSets)))
        return false;
    const char *pcEq = strchr(szSets, '=');
    if (pcEq == nullptr)
        return false;
    uint8_t au8Nal[1000] = {};
    uint32_t u32NalLen = 0;
    uint8_t au8Sps[1024];
    uint8_t au8Pps[1024];
    uint32_t u32Sps = 0, u32Pps = 0;
    // All decoding and size tests come before the first write, so a false result leaves pstDesc
    // untouched.
    if (OAG_RTPH264_Parse_Sprop_Packet(pcEq, static_cast<uint32_t>(strlen(pcEq)), sizeof(au8Nal), au8Nal, &u32NalLen) != 0 ||
        OAG_RTPH264_GetSpsPps(au8Nal, u32NalLen, au8Sps, &u32Sps, au8Pps, &u32Pps) != 0 ||
        u32Sps > sizeof(pstDesc->au8ParamB) || u32Pps > sizeof(pstDesc->au8ParamA))
        return false;
    memcpy(pstDesc->au8ParamB, au8Sps, u32Sps);
    pstDesc->u32ParamBLen = u32Sps;
    memcpy(pstDesc->au8ParamA, au8Pps, u32Pps);
    pstDesc->u32ParamALen = u32Pps;
    return true;
}

// Compares the camera's audio with what the local device can handle for talk.
// Rtsp_describeResponse calls it only for audio-only sessions, and a mismatch in format or
// sampling rate fails the DESCRIBE.
uint32_t CheckAudioPara(OAG_RTSP_SESSION_S *pstSess)
{
    DRV_AUDIO_TALK_CAP_S stCap = {};
    uint32_t u32Ret = DEV_GET_AUDIO_TALK_CAP(&stCap);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "DEV_GET_AUDIO_TALK_CAP fail,u32Ret is %u.", u32Ret);
        return u32Ret;
    }
    uint32_t u32Format = 0;
    u32Ret = OAG_PUB_GetAudioFormatByPType(pstSess->u8AudioPayloadType, &u32Format);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get audio format(%u).", pstSess->u8AudioPayloadType);
        return u32Ret;
    }
    if (pstSess->u8AudioSampling > 7) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default,u8AudioSampling is %u.", pstSess->u8AudioSampling);
        return BP_E_GENERAL;
    }
    bool bFormat = false;
    // Bit i of the capability word enables entry i of the format table: bits 101 in binary offer
    // entries 0 and 2. One enabled entry equal to the camera's format is enough.
    for (uint32_t i = 0; i < 7; i++)
        bFormat |= (stCap.u16FormatBits >> i & 1) != 0 && gu8DrvDevAencFrmtTbl[i] == u32Format;
    if (!bFormat) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Not support IPC audio-Enc-format(IPC u32AudioFormat:%u,NVR audio-Enc-format cap:%u(bit)).", u32Format,
                stCap.u16FormatBits);
        return BP_E_GENERAL;
    }
    bool bRate = false;
    // The same scheme for the sampling rates, with nine table entries and the session's sampling
    // enum as the value looked for.
    for (uint32_t j = 0; j < 9; j++)
        bRate |= (stCap.u16RateBits >> j & 1) != 0 && gu8DrvDevAudSamplingTbl[j] == pstSess->u8AudioSampling;
    if (!bRate) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Not support IPC audio-SamRat(IPC u8DrvAudioSampling:%u,NVR audio-sample-rate cap:%u(bit)).",
                pstSess->u8AudioSampling, stCap.u16RateBits);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* A quoted parameter of the challenge after "Digest": double quotes
 * dropped, a comma, CR or LF ends it. */
bool AuthParam(const char *pcText, const char *pszName, char *pszOut, size_t ulRoom)
{
    // The search begins at "Digest", so a realm listed earlier for Basic is passed over. A
    // challenge without that word gives false, which sends OAG_RTSP_BuildAuth down its Basic path.
    const char *pcDigest = strstr(pcText, "Digest");
    const char *pc = pcDigest != nullptr ? strstr(pcDigest, pszName) : nullptr;
    if (pc == nullptr)
        return false;
    pc += strlen(pszName);
    size_t ulOut = 0;
    for (; *pc != '\0' && *pc != '\r' && *pc != '\n' && *pc != ','; pc++) {
        if (*pc == '"')
            continue;
        if (ulOut + 1 >= ulRoom)
            return false;
        pszOut[ulOut++] = *pc;
    }
    pszOut[ulOut] = '\0';
    return ulOut > 0;
}

} // namespace

/* Builds the six authorization values from a 401 challenge: Basic without
 * a Digest realm, else Digest (RFC 2617 without qop). 0, 102 or 112. */
uint32_t OAG_RTSP_BuildAuth(const char *pcChallenge, const char *pszUser, const char *pszPassword, const char *pszURI,
                            const char *const *ppszMethods, uint32_t u32Num, char (*paszOut)[384])
{
    char szRealm[64] = {};
    if (!AuthParam(pcChallenge, "realm=", szRealm, sizeof(szRealm))) {
        OAG_LOG(BP_LOG_DETAIL, 0, "rtsp basic process.");
        char szPlain[128];
        // snprintf returns the length it wanted to write, so a result of 128 or more means the
        // pair was cut. A cut password would only be refused by the camera, so the build fails
        // instead.
        if (snprintf(szPlain, sizeof(szPlain), "%s:%s", pszUser, pszPassword) >= static_cast<int>(sizeof(szPlain)))
            return BP_E_GENERAL;
        char szB64[CORE_BASE64_ENC_SIZE(sizeof(szPlain))];
        if (CORE_Base64Encode(reinterpret_cast<const uint8_t *>(szPlain), static_cast<uint32_t>(strlen(szPlain)),
                              szB64) != BP_OK)
            return BP_E_GENERAL;
        // Basic credentials depend on neither method nor URI, so each slot gets the same text;
        // "u:p" becomes "Basic dTpw". The longest pair, 127 characters, encodes to 172 and fits
        // the 256 given here with its prefix.
        for (uint32_t i = 0; i < u32Num; i++)
            snprintf(paszOut[i], 256, "Basic %s", szB64);
        return BP_OK;
    }
    OAG_LOG(BP_LOG_DETAIL, 0, "rtsp digest process.");
    char szNonce[128] = {};
    if (!AuthParam(pcChallenge, "nonce=", szNonce, sizeof(szNonce))) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get nonce.");
        return BP_E_GENERAL;
    }
    // The first hash covers user, realm and password but no method, so one calculation serves all
    // the responses below.
    CORE_HASHHEX szHA1 = {};
    if (CORE_DigestCalcHA1("MD5", pszUser, szRealm, pszPassword, szNonce, nullptr, szHA1) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Calc md5 step 1 failed.");
        return BP_E_GENERAL;
    }
    // The response hash includes the method name, so a value made for DESCRIBE is not valid for
    // SETUP. Slot i therefore belongs to ppszMethods[i] alone, while realm, nonce and URI are
    // shared.
    for (uint32_t i = 0; i < u32Num; i++) {
        CORE_HASHHEX szResponse = {};
        CORE_HASHHEX szEntity = {};
        if (CORE_DigestCalcResponse(szHA1, szNonce, nullptr, nullptr, nullptr, ppszMethods[i], pszURI, szEntity,
                                    szResponse) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Calc md5 step 2 failed.");
            return BP_E_GENERAL;
        }
        int s32Len = snprintf(paszOut[i], 384,
                              "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"", pszUser,
                              szRealm, szNonce, pszURI, szResponse);
        // 384 is the size of one row of paszOut; a header that would be cut is refused. Earlier
        // rows are already filled by then, so the output counts only when the whole call returns
        // BP_OK.
        if (s32Len < 0 || s32Len >= 384)
            return BP_E_GENERAL;
    }
    return BP_OK;
}

// Turns a 200 answer into the URLs and media data that the SETUP requests need.
// ProcDescribeResponseInDescribe goes on to Rtsp_setup after BP_OK and otherwise passes the error
// to the waiting request. The caller already holds the client lock, which works because the mutex
// is recursive.
uint32_t Rtsp_describeResponse(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::recursive_mutex> lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return BP_E_PARAM;
    const char *pcText = pstSess->m_pcBuf;
    size_t ulLen = strlen(pcText);
    char szBase[512] = {};
    // Content-Location is looked at only when Content-Base yields nothing. With neither header the
    // three URLs keep the values they had before, and the controls are joined to those.
    if (OAG_RTSP_HeaderValue(pcText, ulLen, "Content-Base:", szBase, sizeof(szBase)) ||
        OAG_RTSP_HeaderValue(pcText, ulLen, "Content-Location:", szBase, sizeof(szBase))) {
        size_t ulBase = strlen(szBase);
        if (szBase[ulBase - 1] == '/')
            szBase[ulBase - 1] = '\0';
        snprintf(pstSess->szSessionURL, sizeof(pstSess->szSessionURL), "%s", szBase);
        snprintf(pstSess->szVideoURL, sizeof(pstSess->szVideoURL), "%s", szBase);
        snprintf(pstSess->szAudioURL, sizeof(pstSess->szAudioURL), "%s", szBase);
    } else {
        OAG_LOG(BP_LOG_ERROR, 0, "Can not find control rtsp url");
    }
    // The description starts after the blank line that ends the headers, hence the 4 skipped
    // characters. Without a blank line the whole text is searched.
    const char *pcSdp = strstr(pcText, "\r\n\r\n");
    pcSdp = pcSdp != nullptr ? pcSdp + 4 : pcText;
    uint32_t u32Ret = ParseVideo(pstSess, pcSdp);
    if (u32Ret != BP_OK)
        return u32Ret;
    char szJoined[512];
    if (!JoinURL(szJoined, sizeof(szJoined), pstSess->szVideoURL, pstSess->szSdpVideoCtrl)) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SDP, "Failed to get video param.");
        return OAG_RTSP_E_SDP;
    }
    // The full 512 bytes are copied, not just the string, so szVideoURL must be at least that
    // large; the same holds for szAudioURL below.
    memcpy(pstSess->szVideoURL, szJoined, sizeof(szJoined));
    bool bAudio = false;
    // A back-channel client needs both audio media, so a parse error ends the DESCRIBE. For other
    // clients audio is optional and its absence leaves a video-only session.
    if (pstClient->u32BackChl == 1) {
        u32Ret = ParseBackChl(pstSess, pcSdp);
        if (u32Ret != BP_OK)
            return u32Ret;
        bAudio = true;
    } else {
        bAudio = ParseAudio(pstSess, pcSdp);
    }
    // The flag is set only once a complete audio URL exists. ProcSetupResponseInSetupVideo reads
    // it, together with u32RequestAudio, to choose between an audio SETUP and answering the worker
    // at once.
    if (bAudio && pstSess->szSdpAudioCtrl[0] != '\0') {
        if (JoinURL(szJoined, sizeof(szJoined), pstSess->szAudioURL, pstSess->szSdpAudioCtrl)) {
            memcpy(pstSess->szAudioURL, szJoined, sizeof(szJoined));
            pstSess->u32NeedSetupAudio = 1;
        } else {
            OAG_LOG(BP_LOG_ERROR, 0, "Failed to get audio param.");
        }
    }
    // This must follow the audio join above, because an empty back-channel control falls back to
    // the finished audio URL. A joined URL that does not fit falls back to the session URL.
    if (pstClient->u32BackChl == 1) {
        if (pstSess->szSdpBackChlCtrl[0] == '\0')
            snprintf(pstSess->szBackChlURL, sizeof(pstSess->szBackChlURL), "%s", pstSess->szAudioURL);
        else if (!JoinURL(pstSess->szBackChlURL, sizeof(pstSess->szBackChlURL), pstSess->szSessionURL,
                          pstSess->szSdpBackChlCtrl))
            snprintf(pstSess->szBackChlURL, sizeof(pstSess->szBackChlURL), "%s", pstSess->szSessionURL);
    }
    ParseSprop(pstSess, pcSdp);
    if (pstSess->u32AudioOnly == 1) {
        u32Ret = CheckAudioPara(pstSess);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Rtsp_CheckAudioPara");
            return u32Ret;
        }
    }
    // The value goes through a local buffer, so an empty or overlong range leaves szRange as it
    // was. For "a=range:npt=0-30" the stored text is "npt=0-30".
    const char *pcRange = strstr(pcSdp, "a=range:");
    char szRange[64];
    if (pcRange != nullptr && AttrValue(pcRange + 8, ";\r\n", szRange, sizeof(szRange)))
        memcpy(pstSess->szRange, szRange, sizeof(szRange));
    return BP_OK;
}

// Decides whether a refused DESCRIBE is sent again. BP_OK leaves the worker's request waiting for
// the next answer; on an error ProcDescribeResponseInDescribe answers it through
// OAG_RTSPMgr_AnswerLost.
uint32_t Rtsp_describeErrResponse(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_GENERAL;
    std::lock_guard<std::recursive_mutex> lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return BP_E_GENERAL;
    if (pstSess->u32StatusCode == 200)
        return BP_OK;
    if (pstSess->u32DescribeErrHandled == 1)
        return OAG_RTSP_E_SDP; /* refused again: asked once more at most */
    // Set before the retry is attempted, which prevents an endless exchange with a camera that
    // keeps refusing. A first 401 leads to a second DESCRIBE with credentials; a second 401 ends
    // at the test above.
    pstSess->u32DescribeErrHandled = 1;
    if (pstSess->u32StatusCode == 401 && pstSess->szUserName[0] != '\0') {
        // The order of the names fixes the index of each method's value in aszAuth, so code that
        // picks a value by index depends on it.
        static const char *const s_apszMethods[OAG_RTSP_AUTH_NUM] = {"DESCRIBE", "SETUP", "PLAY",
                                                                      "OPTIONS", "SET_PARAMETER", "TEARDOWN"};
        char aszAuth[OAG_RTSP_AUTH_NUM][384] = {};
        if (OAG_RTSP_BuildAuth(pstSess->m_pcBuf, pstSess->szUserName, pstSess->szPassword, pstSess->szSessionURL,
                               s_apszMethods, OAG_RTSP_AUTH_NUM, aszAuth) != BP_OK)
            return BP_E_GENERAL;
        // Copied only after all six values were built, so a failure halfway leaves the session's
        // earlier values in place.
        memcpy(pstSess->aszAuth, aszAuth, sizeof(aszAuth));
        return Rtsp_describeAgain(pstClient, true);
    }
    // 551 is RTSP's "Option not supported". It calls for no credentials, so the stored
    // authorization is left alone and the request is repeated with the flag false.
    if (pstSess->u32StatusCode == 551)
        return Rtsp_describeAgain(pstClient, false);
    OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SDP, "Rtsp response:%lu, %s.", static_cast<unsigned long>(pstSess->u32StatusCode),
            pstSess->szRspReason);
    return OAG_RTSP_E_SDP;
}

// Reports the media found in a DESCRIBE answer as an event, without moving the session to another
// state. Answers to other methods are ignored.
void Rtsp_handlerResponse(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Method)
{
    if (pstClient == nullptr || u8Method != OAG_RTSP_METHOD_DESCRIBE)
        return;
    std::lock_guard<std::recursive_mutex> lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return;
    // Only types 0 and 1 pass; the event carries them as 1 and 2.
    if (pstClient->u8StreamType > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invaid StreamType(%hhu)", pstClient->u8StreamType);
        return;
    }
    const char *pcSdp = strstr(pstSess->m_pcBuf, "\r\n\r\n");
    pcSdp = pcSdp != nullptr ? pcSdp + 4 : pstSess->m_pcBuf;
    /* Read into a copy: URLs, parameter sets and state stay as they are. */
    auto *pstCopy = static_cast<OAG_RTSP_SESSION_S *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, sizeof(OAG_RTSP_SESSION_S), __FILE__, __LINE__));
    // The scratch session starts zeroed, not filled from the live one, and has to be freed on each
    // way out from here.
    if (pstCopy == nullptr)
        return;
    if (ParseVideo(pstCopy, pcSdp) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse sdp");
        BP_MEM_FreeEx(&pstCopy, __FILE__, __LINE__);
        return;
    }
    // Missing audio does not stop the event: the zeroed scratch session then supplies payload type
    // 0 and presence 0.
    if (!ParseAudio(pstCopy, pcSdp))
        OAG_LOG(BP_LOG_DETAIL, 0, "Failed to parse audio sdp");
    // Event layout: bytes 0 to 7 are the first 8 bytes of stResCode, 8 is the stream number, 9 and
    // 10 the video payload type and encoding, 11 and 12 the audio payload type and presence. The
    // last three stay zero.
    uint8_t au8Data[16] = {};
    memcpy(au8Data, &pstClient->stResCode, 8);
    au8Data[8] = static_cast<uint8_t>(pstClient->u8StreamType + 1);
    au8Data[9] = pstCopy->u8VideoPayloadType;
    au8Data[10] = pstCopy->u8VideoEncoding;
    au8Data[11] = pstCopy->u8AudioPayloadType;
    au8Data[12] = pstCopy->u8AudioPresent;
    OAG_LOG(BP_LOG_NOTICE, 0, "Send EV_MEDIA_VIDEO_ENCODE_CHANGED(chl=%hhu, type=%hhu, ptV=(%s,%hhu), ptA=(%hhu,%hhu)\n",
            pstClient->stResCode.u8ChlID, au8Data[8], pstCopy->u8VideoEncoding == 3 ? "H265" : "H264",
            pstCopy->u8VideoPayloadType, pstCopy->u8AudioPayloadType, pstCopy->u8AudioPresent);
    // The log line above still reads the scratch session, so it is released only now; the event
    // uses au8Data alone.
    BP_MEM_FreeEx(&pstCopy, __FILE__, __LINE__);
    BP_EVENT_S stEv = {.u32Major = 3, .u32Minor = 0x200000, .u32DataLen = sizeof(au8Data), .pData = au8Data};
    uint32_t u32Ret = BP_SendEvent(OAG_Common_GetHandle(), &stEv);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send EV_MEDIA_VIDEO_ENCODE_CHANGED,err=%u", u32Ret);
}

// Fills a media description from SDP text alone, with no session or client lock involved. Only
// H.264 and H.265 are accepted, and *pstDesc changes only when the result is BP_OK.
uint32_t OAG_RTSP_DescribeVideo(const char *pcSdp, VMP_MEDIA_DESC_S *pstDesc)
{
    if (pcSdp == nullptr || pstDesc == nullptr)
        return BP_E_PARAM;
    const char *pcMedia = strstr(pcSdp, "m=video");
    if (pcMedia == nullptr)
        return OAG_RTSP_E_SDP;
    // Cutting the text at the next media line keeps the searches below from matching attributes of
    // a following medium.
    const char *pcNext = strstr(pcMedia, "\nm=");
    const std::string strMedium(pcMedia, pcNext != nullptr ? static_cast<size_t>(pcNext - pcMedia) : strlen(pcMedia));
    const size_t ulMap = strMedium.find("a=rtpmap:");
    if (ulMap == std::string::npos)
        return OAG_RTSP_E_SDP;
    // For "a=rtpmap:96 H264/90000" this yields "96 H264/90000". If the line is the last and has no
    // line end, the npos arithmetic gives a huge count, which substr limits to the end of the
    // string.
    const std::string strMap = strMedium.substr(ulMap + 9, strMedium.find_first_of("\r\n", ulMap) - ulMap - 9);
    const size_t ulSlash = strMap.find('/');
    char szName[16] = {};
    uint8_t u8Pt = 0;
    if (ulSlash == std::string::npos || ulSlash >= 16 ||
        OAG_RTPH264_Parse_VRMP(strMap.substr(0, ulSlash).c_str(), &u8Pt, szName) != 0)
        return OAG_RTSP_E_SDP;
    const bool bH264 = strcmp(szName, "H264") == 0;
    if (!bH264 && strcmp(szName, "H265") != 0) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Video encoding %s is not described.", szName);
        return OAG_RTSP_E_SDP;
    }
    // Work goes on in a copy, so fields not set here keep the caller's values and a late failure
    // over the parameter sets leaves the caller's structure untouched.
    VMP_MEDIA_DESC_S stVideo = *pstDesc;
    stVideo.u8VideoPt = u8Pt;
    stVideo.u32VideoEncode = bH264 ? 2 : 3;
    stVideo.u32VideoClock = static_cast<uint32_t>(strtoul(strMap.c_str() + ulSlash + 1, nullptr, 10));
    const size_t ulMode = strMedium.find("packetization-mode=");
    // 19 is the length of "packetization-mode=". An absent mode, or a number other than 1 or 2, is
    // stored as 0.
    const long lMode = ulMode != std::string::npos ? strtol(strMedium.c_str() + ulMode + 19, nullptr, 10) : 0;
    stVideo.u8PacketMode = static_cast<uint8_t>(lMode == 1 || lMode == 2 ? lMode : 0);
    /* a camera that names no frame rate streams at the usual 25 */
    const size_t ulRate = strMedium.find("a=framerate:");
    const long lRate = ulRate != std::string::npos ? strtol(strMedium.c_str() + ulRate + 12, nullptr, 10) : 0;
    // strtol stops at the decimal point, so "29.97" is stored as 29. The range test protects the
    // one-byte field: 300 becomes 25, and so does "0.5", which reads as 0.
    stVideo.u8FrameRate = static_cast<uint8_t>(lRate > 0 && lRate < 256 ? lRate : 25);
    /* H.264 needs its parameter sets in the description; H.265 carries
     * them in band */
    if (bH264 && !SpropToDesc(strMedium, &stVideo)) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SDP, "Failed to get the parameter sets of the video.");
        return OAG_RTSP_E_SDP;
    }
    *pstDesc = stVideo;
    return BP_OK;
}
