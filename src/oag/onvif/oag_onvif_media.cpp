/*
 * Media client, profiles and stream addresses (trt): which of the camera's
 * profiles feed the main stream and the two sub-streams, their RTSP
 * addresses, snapshot addresses and key-frame requests.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

/* One usable profile: its position among the kept profiles and a copy. */
struct ProfileEntry {
    // Position in the list of the source's profiles, before the filter by encoding and the sort.
    // It travels with the entry, so OAG_Onvif_GetRtspUri can find the profile again afterwards.
    uint32_t u32Index;
    // A shallow copy: its pointers still refer to the answer held by the SOAP context, so an entry
    // must not outlive that context.
    struct tt__Profile stProfile;
};

// Copies the encoder settings into a slot, for a first fill and for
// OAG_Onvif_Media_UpdateProfiles. Parts the camera leaves out keep the slot's earlier values, and
// a null configuration changes nothing.
void GetVideoParam(const struct tt__VideoEncoderConfiguration *pstEnc, OAG_ONVIF_STREAM_INFO_S *pstSlot)
{
    if (!pstEnc)
        return;
    OAG_Onvif_CopyText(pstSlot->szVideoEncToken, sizeof(pstSlot->szVideoEncToken), pstEnc->token);
    if (pstEnc->Resolution) {
        pstSlot->u32Width = uint32_t(pstEnc->Resolution->Width);
        pstSlot->u32Height = uint32_t(pstEnc->Resolution->Height);
    }
    pstSlot->fQuality = pstEnc->Quality;
    if (pstEnc->RateControl) {
        pstSlot->u8FrameRate = uint8_t(pstEnc->RateControl->FrameRateLimit);
        pstSlot->u32EncInterval = uint32_t(pstEnc->RateControl->EncodingInterval);
        pstSlot->u32Bitrate = uint32_t(pstEnc->RateControl->BitrateLimit);
    }
    // The key-frame distance is taken from the H264 block only; a profile without that block keeps
    // the slot's earlier value.
    if (pstEnc->H264)
        pstSlot->u32Gov = uint32_t(pstEnc->H264->GovLength);
    // 7 is H265 and 6 everything else. OAG_Onvif_GetRtspUri lets only H264 and H265 profiles get
    // this far, so there 6 means H264.
    pstSlot->u8VideoEnc = pstEnc->Encoding == tt__VideoEncoding__H265 ? 7 : 6;
}

// pstAud must not be null; FillSlot calls this only for a profile that has an audio encoder, which
// is also why the present flag can be set at once.
void GetAudioParam(const struct tt__AudioEncoderConfiguration *pstAud, OAG_ONVIF_STREAM_INFO_S *pstSlot)
{
    pstSlot->u32AudioPresent = 1;
    OAG_Onvif_CopyText(pstSlot->szAudioEncToken, sizeof(pstSlot->szAudioEncToken), pstAud->token);
    const char *pszEnc = pstAud->Encoding ? pstAud->Encoding : "";
    // The encoding arrives as text: "G711" gives 1, "G726" gives 3, and anything else, a missing
    // encoding included, gives 5.
    pstSlot->u8AudioEnc = !strcmp(pszEnc, "G711") ? 1 : !strcmp(pszEnc, "G726") ? 3 : 5;
    pstSlot->u32AudioBitrate = uint32_t(pstAud->Bitrate);
    pstSlot->u32AudioSampleRate = uint32_t(pstAud->SampleRate);
}

// Marks the slot valid and copies the profile's tokens and settings. Nothing is cleared first, so
// a configuration the profile lacks leaves the slot's old text in place; callers should pass
// zeroed slots.
void FillSlot(const ProfileEntry &stEntry, uint8_t u8Kind, OAG_ONVIF_STREAM_INFO_S *pstSlot)
{
    const struct tt__Profile &stP = stEntry.stProfile;
    pstSlot->u32Valid = 1;
    pstSlot->u32ProfileIndex = stEntry.u32Index;
    pstSlot->u8StreamKind = u8Kind;
    if (stP.VideoSourceConfiguration) {
        OAG_Onvif_CopyText(pstSlot->szVideoSrcToken, sizeof(pstSlot->szVideoSrcToken),
                           stP.VideoSourceConfiguration->SourceToken);
        OAG_Onvif_CopyText(pstSlot->szVideoSrcCfgToken, sizeof(pstSlot->szVideoSrcCfgToken),
                           stP.VideoSourceConfiguration->token);
    }
    OAG_Onvif_CopyText(pstSlot->szProfileToken, sizeof(pstSlot->szProfileToken), stP.token);
    GetVideoParam(stP.VideoEncoderConfiguration, pstSlot);
    if (stP.AudioEncoderConfiguration)
        GetAudioParam(stP.AudioEncoderConfiguration, pstSlot);
    if (stP.VideoAnalyticsConfiguration)
        OAG_Onvif_CopyText(pstSlot->szAnalyticsToken, sizeof(pstSlot->szAnalyticsToken),
                           stP.VideoAnalyticsConfiguration->token);
    if (stP.PTZConfiguration) {
        OAG_Onvif_CopyText(pstSlot->szPtzCfgToken, sizeof(pstSlot->szPtzCfgToken), stP.PTZConfiguration->token);
        OAG_Onvif_CopyText(pstSlot->szPtzNodeToken, sizeof(pstSlot->szPtzNodeToken), stP.PTZConfiguration->NodeToken);
    }
}

/* Largest first: a neighbour swap when the first is narrower, or as wide
 * and lower; an entry without a resolution stops the sort there. */
void SortStreamByResolution(std::vector<ProfileEntry> &vec)
{
    // Written as ulPass + 1 < size so that an empty list does not wrap around. Widths 640, 1920,
    // 1280 become 1920, 1280, 640 in the first pass, as the narrowest entry moves to the end.
    for (size_t ulPass = 0; ulPass + 1 < vec.size(); ulPass++) {
        for (size_t i = 0; i + 1 < vec.size() - ulPass; i++) {
            const struct tt__VideoEncoderConfiguration *pstA = vec[i].stProfile.VideoEncoderConfiguration;
            const struct tt__VideoEncoderConfiguration *pstB = vec[i + 1].stProfile.VideoEncoderConfiguration;
            if (!pstA || !pstA->Resolution || !pstB || !pstB->Resolution) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "VideoEncoderConfiguration or Resolution is null.");
                return;
            }
            uint32_t u32WA = uint32_t(pstA->Resolution->Width), u32WB = uint32_t(pstB->Resolution->Width);
            uint32_t u32HA = uint32_t(pstA->Resolution->Height), u32HB = uint32_t(pstB->Resolution->Height);
            // Strict comparisons leave equal resolutions in the camera's order.
            if (u32WA < u32WB || (u32WA == u32WB && u32HA < u32HB))
                std::swap(vec[i], vec[i + 1]);
        }
    }
}

/* Among entries 2 to n-1 (index 1 to n-2) the width nearest to 720. */
size_t PickSubStream(const std::vector<ProfileEntry> &vec)
{
    // The first entry is the main stream and the last is the second sub-stream, so only those
    // between compete. With widths 2560, 1280, 704 and 352, the differences are 560 and 16, so
    // index 2 wins.
    size_t ulBest = 0;
    uint16_t u16BestDiff = UINT16_MAX;
    bool bAny = false;
    for (size_t i = 1; i + 1 < vec.size(); i++) {
        const struct tt__VideoEncoderConfiguration *pstEnc = vec[i].stProfile.VideoEncoderConfiguration;
        if (!pstEnc || !pstEnc->Resolution)
            continue;
        uint16_t u16Diff = uint16_t(std::abs(pstEnc->Resolution->Width - 720));
        // A tie stays with the earlier entry: in a sorted list holding 800 and 640, both 80 away,
        // 800 is taken.
        if (!bAny || u16Diff < u16BestDiff) {
            ulBest = i;
            u16BestDiff = u16Diff;
            bAny = true;
        }
    }
    // If no entry in between has a resolution, the first sub-stream falls back to the main
    // stream's profile.
    return bAny ? ulBest : 0;
}

// Expects the list sorted largest first. One profile fills only the main slot, two fill main and
// first sub-stream, and three or more fill all slots, leaving out those in between that were not
// picked. An empty list is the only failure.
uint32_t FillStreamInfo(const std::vector<ProfileEntry> &vec, OAG_ONVIF_STREAM_INFO_S *pstSlots)
{
    size_t n = vec.size();
    if (n == 0)
        return BP_E_GENERAL;
    FillSlot(vec[0], 0, &pstSlots[OAG_STREAM_MODE_MAIN]);
    if (n == 2)
        FillSlot(vec[1], 1, &pstSlots[OAG_STREAM_MODE_SUB1]);
    if (n >= 3) {
        FillSlot(vec[PickSubStream(vec)], 1, &pstSlots[OAG_STREAM_MODE_SUB1]);
        FillSlot(vec[n - 1], 3, &pstSlots[OAG_STREAM_MODE_SUB2]);
        // The second sub-stream must be small: if even the last profile is 1280 wide, the slot is
        // switched off. Its other fields stay filled, and the audio step of OAG_Onvif_GetRtspUri
        // still reads its profile index.
        if (pstSlots[OAG_STREAM_MODE_SUB2].u32Width > 720)
            pstSlots[OAG_STREAM_MODE_SUB2].u32Valid = 0;
    }
    return 0;
}

// strverscmp compares runs of digits as numbers, so "Source_2" comes before "Source_10", which a
// plain strcmp would reverse. A missing token sorts as an empty string.
bool SourceTokenLess(const struct tt__VideoSource &a, const struct tt__VideoSource &b)
{
    return strverscmp(a.token ? a.token : "", b.token ? b.token : "") < 0;
}

/* The profiles of the chosen source, in the camera's order. */
uint32_t GetProfilesBySource(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, uint8_t u8ChlIdx, uint8_t *pu8SrcNum,
                             std::vector<struct tt__Profile> *pvecKept)
{
    struct _trt__GetVideoSources stSrcReq = {};
    struct _trt__GetVideoSourcesResponse stSrcRsp = {};
    struct _trt__GetProfiles stReq = {};
    struct _trt__GetProfilesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSources(pstSoap, pszUrl, nullptr, &stSrcReq, &stSrcRsp); });
    std::string strSource;
    // Stays 0 when the sources cannot be read, which turns off the filter by source below. That is
    // accepted for channel 0 only, and *pu8SrcNum is then left as the caller set it.
    int s32SrcNum = 0;
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to soap_call___trt__GetVideoSources, ret=%ld", long(s32Err));
        if (u8ChlIdx != 0)
            return BP_E_FAILED;
    } else {
        s32SrcNum = stSrcRsp.__sizeVideoSources;
        // The channel number is an index into the sources, so channel 1 on a camera with one
        // source fails here.
        if (s32SrcNum < 1 || !stSrcRsp.VideoSources || u8ChlIdx >= s32SrcNum || !stSrcRsp.VideoSources[0].token) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get VideoSources num=%d, chanIdx=%hhu).", s32SrcNum,
                    u8ChlIdx);
            return BP_E_FAILED;
        }
        *pu8SrcNum = uint8_t(s32SrcNum);
        // With one source no token is needed: all profiles are kept, even those that name no
        // source.
        if (s32SrcNum > 1) {
            // Sorted in place so that a channel number means the same source whatever order the
            // camera answers in. The index below must therefore be applied after the sort.
            std::sort(stSrcRsp.VideoSources, stSrcRsp.VideoSources + s32SrcNum, SourceTokenLess);
            strSource = stSrcRsp.VideoSources[u8ChlIdx].token ? stSrcRsp.VideoSources[u8ChlIdx].token : "";
        }
    }
    s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetProfiles(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to soap_call___trt__GetProfiles, ret=%ld", long(s32Err));
        return BP_E_FAILED;
    }
    // An answer whose first profile has no token is treated as unusable as a whole; later profiles
    // are not checked for one.
    if (stRsp.__sizeProfiles < 1 || !stRsp.Profiles || !stRsp.Profiles[0].token) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profiles Token.");
        return BP_E_FAILED;
    }
    for (int i = 0; i < stRsp.__sizeProfiles; i++) {
        const struct tt__Profile &stP = stRsp.Profiles[i];
        // With sources "VS1" and "VS2" and channel 1, only profiles naming "VS2" pass; a profile
        // without a source token is dropped.
        if (s32SrcNum > 1 && (!stP.VideoSourceConfiguration || !stP.VideoSourceConfiguration->SourceToken ||
                              strSource != stP.VideoSourceConfiguration->SourceToken))
            continue;
        // Copies the structure but not what it points to, so the list is valid only as long as the
        // caller's context.
        pvecKept->push_back(stP);
    }
    return 0;
}

} // namespace

// Asks for the address of one slot's profile over one transport. The slot is only read, so the
// caller decides which of its address fields szOut points to.
uint32_t OAG_Onvif_Media_GetStreamUri(const char *pszUrl, const OAG_ONVIF_STREAM_INFO_S *pstStream,
                                      const char *pszUser, const char *pszPasswd, uint32_t u32Protocol,
                                      char szOut[512])
{
    // The upper bound keeps the number within the transport enumeration before it is cast below.
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStream || !szOut || u32Protocol > tt__TransportProtocol__RTSP) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return stCtx.InitResult();
    // Transport and setup can live on the stack because the call has finished with them before
    // this function returns.
    struct tt__Transport stTransport = {};
    stTransport.Protocol = static_cast<enum tt__TransportProtocol>(u32Protocol);
    struct tt__StreamSetup stSetup = {tt__StreamType__RTP_Unicast, &stTransport};
    struct _trt__GetStreamUri stReq = {};
    stReq.StreamSetup = &stSetup;
    stReq.ProfileToken = soap_strdup(pstSoap, pstStream->szProfileToken);
    struct _trt__GetStreamUriResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetStreamUri(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get stream uri, url:%s, profile token:%s.", pszUrl,
                pstStream->szProfileToken);
        return BP_E_FAILED;
    }
    if (!stRsp.MediaUri || !stRsp.MediaUri->Uri) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "stGetStreamUriResponse.MediaUri is null, url:%s, profile token:%s.",
                pszUrl, pstStream->szProfileToken);
        return BP_E_FAILED;
    }
    // An array parameter is really a pointer, so sizeof would not give 512 and the size is written
    // out. A longer address is cut to 511 characters.
    OAG_Onvif_CopyText(szOut, 512, stRsp.MediaUri->Uri);
    return 0;
}

// Reads one audio encoder configuration by its token and writes it back unchanged.
// OAG_Onvif_GetRtspUri calls it for the main stream and ignores the result, so a camera without
// audio still gets its streams.
uint32_t OAG_Onvif_Media_EnableAudioConfiguration(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                  const char *pszToken)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input null param");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init soap. ret=%u", stCtx.InitResult());
        return stCtx.InitResult();
    }
    struct _trt__GetAudioEncoderConfiguration stGet = {soap_strdup(pstSoap, pszToken)};
    struct _trt__GetAudioEncoderConfigurationResponse stGetRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetAudioEncoderConfiguration(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); });
    if (s32Err || !stGetRsp.Configuration) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get audio encoder configurations, ret=%d", s32Err);
        return BP_E_GENERAL;
    }
    // The answer's own structure is sent back, so settings this client does not know about keep
    // the values the camera gave. The false_ asks for no forced persistence.
    struct _trt__SetAudioEncoderConfiguration stSet = {stGetRsp.Configuration, false_};
    struct _trt__SetAudioEncoderConfigurationResponse stSetRsp = {};
    s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetAudioEncoderConfiguration(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set audio encoder configurations, ret=%d", s32Err);
        return BP_E_GENERAL;
    }
    return 0;
}

// The token comes before the user here, unlike in OAG_Onvif_Media_EnableAudioConfiguration. All
// four arguments are strings, so the compiler will not notice a swapped order.
uint32_t OAG_Onvif_Media_ChangeAudioG711(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Media_Soap_Init fail.");
    if (!pstSoap)
        return BP_E_PARAM;
    struct _trt__GetAudioEncoderConfigurations stGet = {};
    struct _trt__GetAudioEncoderConfigurationsResponse stGetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetAudioEncoderConfigurations(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get Audio encoder configuration.");
        return BP_E_FAILED;
    }
    struct tt__AudioEncoderConfiguration *pstG711 = nullptr;
    // Ends at the first G711 entry, which serves as the template for the request; entries without
    // an encoding are passed over.
    for (int i = 0; i < stGetRsp.__sizeConfigurations && stGetRsp.Configurations && !pstG711; i++)
        if (stGetRsp.Configurations[i].Encoding && !strcmp(stGetRsp.Configurations[i].Encoding, "G711"))
            pstG711 = &stGetRsp.Configurations[i];
    if (!pstG711) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get G711 configuration.");
        return BP_E_FAILED;
    }
    // Only the token is replaced; bitrate, sample rate and the rest go back as the camera listed
    // them.
    pstG711->token = soap_strdup(pstSoap, pszToken);
    struct _trt__SetAudioEncoderConfiguration stSet = {pstG711, false_};
    struct _trt__SetAudioEncoderConfigurationResponse stSetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetAudioEncoderConfiguration(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set audio configuration, profile token:%s.", pszToken);
        return BP_E_FAILED;
    }
    return 0;
}

// Lists the channel's profiles, keeps H264 and H265, sorts them, fills the three slots, then
// handles PTZ, audio and addresses. The order matters: the slots must be filled before the later
// steps can use their tokens and profile indexes. Each helper called for audio and addresses opens
// its own context, while the profile lists rely on the one opened here.
uint32_t OAG_Onvif_GetRtspUri(const char *pszUrl, OAG_ONVIF_PTZ_CFG_REF_S *pstPtz, const char *pszUser,
                              const char *pszPasswd, uint8_t u8ChlIdx, uint8_t *pu8SrcNum, char szMainToken[64],
                              OAG_ONVIF_STREAM_INFO_S *pstStreams, uint32_t *pu32Tcp)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstPtz || !pu8SrcNum || !szMainToken || !pstStreams || !pu32Tcp) {
        OAG_LOG(BP_LOG_ERROR, 0, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Media_Soap_Init fail.");
    if (!pstSoap)
        return BP_E_PARAM;
    std::vector<struct tt__Profile> vecKept;
    if (GetProfilesBySource(pstSoap, pszUrl, u8ChlIdx, pu8SrcNum, &vecKept)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profiles by source, chanIdx=%u, url:%s.", u8ChlIdx, pszUrl);
        return BP_E_FAILED;
    }
    std::vector<ProfileEntry> vecList;
    for (size_t i = 0; i < vecKept.size(); i++) {
        const struct tt__VideoEncoderConfiguration *pstEnc = vecKept[i].VideoEncoderConfiguration;
        // Keeps the position in vecKept, not in vecList: if profile 0 is JPEG and profile 1 is
        // H264, the first entry carries index 1.
        if (pstEnc && (pstEnc->Encoding == tt__VideoEncoding__H264 || pstEnc->Encoding == tt__VideoEncoding__H265))
            vecList.push_back({uint32_t(i), vecKept[i]});
    }
    SortStreamByResolution(vecList);
    // FillStreamInfo marks only the slots it fills, so old marks must be removed first or a slot
    // from an earlier run would still count.
    for (int i = 0; i < 3; i++)
        pstStreams[i].u32Valid = 0;
    // Fails only when no H264 or H265 profile was left after the filter.
    if (FillStreamInfo(vecList, pstStreams)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can not find profiles of H264, dev url is %s.", pszUrl);
        return BP_E_GENERAL;
    }
    uint32_t u32Valid = 0;
    for (int i = 0; i < 3; i++) {
        if (!pstStreams[i].u32Valid)
            continue;
        if (i == 0)
            OAG_Onvif_Media_EnableAudioConfiguration(pszUrl, pszUser, pszPasswd, pstStreams[0].szAudioEncToken);
        const int s32W = int(pstStreams[i].u32Width), s32H = int(pstStreams[i].u32Height);
        if (i == 0)
            OAG_LOG(BP_LOG_DETAIL, 0, "OAG_STREAM_MODE_MAIN bVideoH264 is true, Width is %d, Height is %d.", s32W,
                    s32H);
        else if (i == 1)
            OAG_LOG(BP_LOG_DETAIL, 0, "OAG_STREAM_MODE_SUB1 bVideoH264 is true, Width is %d, Height is %d.", s32W,
                    s32H);
        else
            OAG_LOG(BP_LOG_DETAIL, 0, "OAG_STREAM_MODE_SUB2 bVideoH264 is true, Width is %d, Height is %d.", s32W,
                    s32H);
        u32Valid++;
    }
    if (u32Valid == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get svalid profiles fail, url is :%s.", pszUrl);
        return BP_E_FAILED;
    }

    /* PTZ: one source only. */
    if (*pu8SrcNum == 1 && pstPtz->szPtzCfgToken[0] != '\0') {
        // Reached only with one source and a PTZ token supplied by the caller. Either that token
        // is attached to the main profile, or the caller's tokens are replaced by ones the camera
        // already uses.
        const struct tt__Profile *pstMain = nullptr;
        for (const auto &stP : vecKept)
            if (stP.token && !strcmp(stP.token, pstStreams[0].szProfileToken))
                pstMain = &stP;
        // Attaches only when the main profile has no PTZ configuration and the caller asked for
        // it. A refusal by the camera is logged and the streams are still delivered.
        if (pstMain && !pstMain->PTZConfiguration && pstPtz->u32AddCfg == 1) {
            struct _trt__AddPTZConfiguration stAdd = {soap_strdup(pstSoap, pstStreams[0].szProfileToken),
                                                      soap_strdup(pstSoap, pstPtz->szPtzCfgToken)};
            struct _trt__AddPTZConfigurationResponse stAddRsp = {};
            if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__AddPTZConfiguration(pstSoap, pszUrl, nullptr, &stAdd, &stAddRsp); }))
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add ptz configuration, url:%s, profile token:%s.",
                        pszUrl, pstStreams[0].szProfileToken);
        } else {
            // Takes the first profile that has both tokens, so the pair comes from one
            // configuration; if none has both, the caller's values remain.
            for (const auto &stP : vecKept) {
                if (stP.PTZConfiguration && stP.PTZConfiguration->token && stP.PTZConfiguration->NodeToken) {
                    OAG_Onvif_CopyText(pstPtz->szPtzCfgToken, sizeof(pstPtz->szPtzCfgToken), stP.PTZConfiguration->token);
                    OAG_Onvif_CopyText(pstPtz->szPtzNodeToken, sizeof(pstPtz->szPtzNodeToken),
                                       stP.PTZConfiguration->NodeToken);
                    break;
                }
            }
        }
    }

    /* Audio: only when all three slots' profiles carry an audio encoder. */
    const struct tt__Profile *apstAudio[3] = {};
    bool bAllAudio = true;
    for (int i = 0; i < 3; i++) {
        // Read without looking at u32Valid, so a second sub-stream switched off for its width
        // still takes part in this check.
        uint32_t u32Idx = pstStreams[i].u32ProfileIndex;
        // The index belongs to vecKept, so it is checked against that list's size before use.
        apstAudio[i] = u32Idx < vecKept.size() ? &vecKept[u32Idx] : nullptr;
        if (!apstAudio[i] || !apstAudio[i]->AudioEncoderConfiguration)
            bAllAudio = false;
    }
    if (bAllAudio) {
        pstPtz->u32Audio = 1;
        for (int i = 0; i < 3; i++) {
            const char *pszEnc = apstAudio[i]->AudioEncoderConfiguration->Encoding;
            // Profiles already on G711 need no request. The result is ignored, because a failed
            // audio change should not cost the video streams.
            if ((!pszEnc || strcmp(pszEnc, "G711") != 0) && apstAudio[i]->token)
                OAG_Onvif_Media_ChangeAudioG711(pszUrl, apstAudio[i]->token, pszUser, pszPasswd);
        }
    }

    /* Stream addresses of the first v slots. */
    uint32_t v = u32Valid;
    // Valid slots are contiguous from the main stream on, so a count is enough to walk them.
    for (uint32_t i = 0; i < v; i++) {
        if (OAG_Onvif_Media_GetStreamUri(pszUrl, &pstStreams[i], pszUser, pszPasswd, tt__TransportProtocol__UDP,
                                         pstStreams[i].szUdpUri)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get udp stream uri, num is %d.", int(i));
            // The main stream is kept without a UDP address, since the next loop may still find
            // one over TCP. A failing sub-stream ends the list instead: at i = 1, slots 1 and 2
            // are switched off and v becomes 1.
            if (i == 0)
                continue;
            for (uint32_t k = i; k < 3; k++)
                pstStreams[k].u32Valid = 0;
            v = i;
            break;
        }
    }
    *pu32Tcp = 0;
    // *pu32Tcp ends as 1 only if all v slots gave an address. The first failure sets it back to 0
    // and stops, though addresses already written to earlier slots stay.
    for (uint32_t i = 0; i < v; i++) {
        // RTSP is asked first and TCP only if that fails; both write to the same field, so the
        // caller does not see which one answered.
        if (OAG_Onvif_Media_GetStreamUri(pszUrl, &pstStreams[i], pszUser, pszPasswd, tt__TransportProtocol__RTSP,
                                         pstStreams[i].szTcpUri) == 0 ||
            OAG_Onvif_Media_GetStreamUri(pszUrl, &pstStreams[i], pszUser, pszPasswd, tt__TransportProtocol__TCP,
                                         pstStreams[i].szTcpUri) == 0) {
            *pu32Tcp = 1;
            continue;
        }
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get tcp stream uri, num is %d.", int(i));
        *pu32Tcp = 0;
        break;
    }
    // The 64 is written out because szMainToken is a pointer here, as with any array parameter.
    OAG_Onvif_CopyText(szMainToken, 64, pstStreams[0].szProfileToken);
    for (int i = 0; i < 3; i++)
        pstStreams[i].s32RateControl = 2;
    // Address failures do not change the return value, so a caller must check the slots and
    // *pu32Tcp before connecting.
    return 0;
}

// Refreshes slots filled earlier, matching them by profile token, so the choice of streams is not
// made again. pstStreams must hold u32Num slots; with 0 the camera is still asked but no slot
// changes.
uint32_t OAG_Onvif_Media_UpdateProfiles(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t u32Num, OAG_ONVIF_STREAM_INFO_S *pstStreams)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _trt__GetProfiles stReq = {};
    struct _trt__GetProfilesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetProfiles(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get profileS mediaUrl=%s", pszUrl);
        return BP_E_GENERAL;
    }
    if (!stRsp.Profiles) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid pointer, Profiles is null");
        return BP_E_GENERAL;
    }
    for (uint32_t s = 0; s < u32Num; s++) {
        const struct tt__Profile *pstFound = nullptr;
        for (int i = 0; i < stRsp.__sizeProfiles && !pstFound; i++)
            if (stRsp.Profiles[i].token && !strcmp(stRsp.Profiles[i].token, pstStreams[s].szProfileToken))
                pstFound = &stRsp.Profiles[i];
        if (pstFound) {
            // Only the video settings are renewed; audio, PTZ and address fields keep their
            // values. A found profile without a video encoder counts as valid with its old
            // settings.
            GetVideoParam(pstFound->VideoEncoderConfiguration, &pstStreams[s]);
            pstStreams[s].u32Valid = 1;
        } else {
            // A profile that has vanished from the camera only switches the slot off. Its token
            // stays, so a later refresh can bring it back.
            pstStreams[s].u32Valid = 0;
        }
        OAG_LOG(BP_LOG_DETAIL, 0, "Update profile, stream %u, enable=%u", s, pstStreams[s].u32Valid);
    }
    return 0;
}

// Mode 0 handles just slot u8Idx; any other mode walks all three slots and ignores u8Idx, which is
// why its range is checked in mode 0 only.
uint32_t OAG_Onvif_Media_GetSnapshotUri(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t u32Mode, uint8_t u8Idx, OAG_ONVIF_STREAM_INFO_S *pstStreams)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams || (u32Mode == 0 && u8Idx > 2)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object.");
    if (!pstSoap)
        return stCtx.InitResult();
    // In mode 0 with u8Idx 1, the loop starts at slot 1 and the break at its end stops it there,
    // even if that slot is not valid and nothing was asked.
    for (uint32_t i = u32Mode == 0 ? u8Idx : 0; i < 3; i++) {
        OAG_ONVIF_STREAM_INFO_S &stSlot = pstStreams[i];
        if (stSlot.u32Valid) {
            struct _trt__GetSnapshotUri stReq = {soap_strdup(pstSoap, stSlot.szProfileToken)};
            struct _trt__GetSnapshotUriResponse stRsp = {};
            int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetSnapshotUri(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
            // A failing slot is logged and the next one tried. The function still returns 0, so
            // the caller has to look at szSnapUri.
            if (s32Err) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[soap err:%d]Failed to Get Snapshot Uri.", s32Err);
            } else if (stRsp.MediaUri && stRsp.MediaUri->Uri && stRsp.MediaUri->Timeout) {
                OAG_Onvif_CopyText(stSlot.szSnapUri, sizeof(stSlot.szSnapUri), stRsp.MediaUri->Uri);
                stSlot.u32SnapInvalidAfterConnect = stRsp.MediaUri->InvalidAfterConnect == true_ ? 1 : 0;
                stSlot.u32SnapInvalidAfterReboot = stRsp.MediaUri->InvalidAfterReboot == true_ ? 1 : 0;
                // The timeout is a duration text such as "PT60S". The address is stored before
                // this, so a text that cannot be parsed does not lose it.
                if (OAG_Onvif_PtDurationToSecond(stRsp.MediaUri->Timeout, &stSlot.u32SnapTimeout))
                    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse timeout[%s].", stRsp.MediaUri->Timeout);
            }
        }
        if (u32Mode == 0)
            break;
    }
    return 0;
}

// Asks the camera for a key frame on one profile. A return of 0 means the camera accepted the
// request, not that the frame has arrived. As in OAG_Onvif_Media_ChangeAudioG711, the token comes
// before the user and password.
uint32_t OAG_Onvif_Media_SetSynchronizationPoint(const char *pszUrl, const char *pszToken, const char *pszUser,
                                                 const char *pszPasswd)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Media_Soap_Init fail.");
    if (!pstSoap)
        return BP_E_PARAM;
    struct _trt__SetSynchronizationPoint stReq = {soap_strdup(pstSoap, pszToken)};
    struct _trt__SetSynchronizationPointResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetSynchronizationPoint(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set synchronization point, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    return 0;
}
