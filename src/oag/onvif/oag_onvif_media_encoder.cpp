/*
 * Media client, encoders, rotation and video-source modes (trt): an encoder
 * setting written by read-modify-write, the encoder options as resolution
 * and frame-rate lists, the audio encoder options, the image rotation of a
 * video source configuration and the sensor mode of a video source.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// Must stay in ascending order: OAG_Onvif_Media_FrameRateSteps walks in from both ends and stops
// at the first step inside the camera's range.
const uint16_t kFrameRateSteps[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 18, 20, 22, 25, 30, 50, 60};
constexpr int kStepNum = int(sizeof(kFrameRateSteps) / sizeof(kFrameRateSteps[0]));
constexpr uint16_t kMaxResolutions = 20;

/* Distinct resolutions in answer order, widest first (neighbour swaps
 * keep the answer order among equal widths), at most 20. */
uint32_t GetResolutionCap(const struct tt__VideoEncoderConfigurationOptions *pstOpt, OAG_ONVIF_VENC_STREAM_CAP_S *pstCap)
{
    // Collected in a vector first, because the number of distinct sizes is known only after the
    // duplicates are dropped.
    std::vector<OAG_ONVIF_RESOLUTION_CAP_S> vec;
    // The bitrate limits sit three optional levels deep in the answer. Unless all three are
    // present these defaults stand, and each resolution of the stream gets the same pair.
    uint16_t u16Min = 1, u16Max = 24576;
    if (pstOpt->Extension && pstOpt->Extension->H264 && pstOpt->Extension->H264->BitrateRange) {
        u16Min = uint16_t(pstOpt->Extension->H264->BitrateRange->Min);
        u16Max = uint16_t(pstOpt->Extension->H264->BitrateRange->Max);
    }
    const struct tt__H264Options *pstH264 = pstOpt->H264;
    // The limit counts kept entries, not entries read, so repeated sizes do not use up any of the
    // 20 places. The caller has already checked that pstH264 and its array are not null.
    for (int i = 0; i < pstH264->__sizeResolutionsAvailable && vec.size() < kMaxResolutions; i++) {
        const struct tt__VideoResolution &stRes = pstH264->ResolutionsAvailable[i];
        bool bSeen = false;
        for (const auto &st : vec)
            bSeen = bSeen || (st.u16Width == uint16_t(stRes.Width) && st.u16Height == uint16_t(stRes.Height));
        // Width and height are compared after narrowing to 16 bits, the same form in which they
        // are stored. The record takes height before width, the reverse of the usual spoken order.
        if (!bSeen)
            vec.push_back({uint16_t(stRes.Height), uint16_t(stRes.Width), u16Min, u16Max, 1536});
    }
    // Each pass moves the narrowest remaining entry to the end: widths 640, 1920, 1280 become
    // 1920, 1280, 640 in the first pass. The strict comparison is what leaves equal widths in
    // place. Writing the bound as ulPass + 1 < size() avoids the unsigned wrap that size() - 1
    // would give on an empty vector.
    for (size_t ulPass = 0; ulPass + 1 < vec.size(); ulPass++)
        for (size_t i = 0; i + 1 < vec.size() - ulPass; i++)
            if (vec[i].u16Width < vec[i + 1].u16Width)
                std::swap(vec[i], vec[i + 1]);
    // At least one element is allocated, so a null pointer here means only that memory ran out.
    // The array passes to pstCap and is released with delete[] in __Media_FreeVideoEncoderCap.
    pstCap->pstRes = new (std::nothrow) OAG_ONVIF_RESOLUTION_CAP_S[vec.size() ? vec.size() : 1];
    if (!pstCap->pstRes) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory!");
        return BP_E_NOMEM;
    }
    std::copy(vec.begin(), vec.end(), pstCap->pstRes);
    pstCap->u16ResNum = uint16_t(vec.size());
    return 0;
}

} // namespace

// Turns an encoder quality code into a value on the camera's own scale, where a low code means
// high quality. Code 0 gives the maximum, 31 the minimum, and eight codes between them give ninths
// of the span. Any other code returns false and leaves *pfQuality unwritten, with no rounding to a
// neighbour.
bool OAG_Onvif_Media_QualityOfCode(uint32_t u32Code, const OAG_ONVIF_QUALITY_RANGE_S *pstRange, float *pfQuality)
{
    // s32K is the number of ninths above the minimum. With a range of 1 to 10, code 12 has factor
    // 5 and gives 1 + 9 / 9 * 5 = 6, code 1 gives 9 and code 28 gives 2. Factors 9 and 0 are the
    // two ends handled separately below.
    static const struct {
        uint32_t u32Code;
        int s32K;
    } kSteps[] = {{1, 8}, {4, 7}, {8, 6}, {12, 5}, {16, 4}, {20, 3}, {24, 2}, {28, 1}};
    // Converted to float before the subtraction, so that a span not divisible by nine keeps its
    // fraction.
    float fMin = float(pstRange->s16Min), fMax = float(pstRange->s16Max);
    if (u32Code == 0) {
        *pfQuality = fMax;
        return true;
    }
    if (u32Code == 31) {
        *pfQuality = fMin;
        return true;
    }
    for (const auto &st : kSteps) {
        if (st.u32Code == u32Code) {
            *pfQuality = fMin + (fMax - fMin) / 9.0f * float(st.s32K);
            return true;
        }
    }
    return false;
}

// Lists the standard steps that lie inside the camera's range. For 7 to 24 the lower index stops
// at 8 and the upper at 22, which gives 8, 10, 12, 15, 16, 18, 20, 22. The list and its count are
// written only once the range has proved usable; on an error pstCap is left as it was.
uint32_t OAG_Onvif_Media_FrameRateSteps(uint32_t u32Min, uint32_t u32Max, OAG_ONVIF_VENC_STREAM_CAP_S *pstCap)
{
    // A minimum of 0 is refused, as is a maximum below the minimum.
    if (u32Min < 1 || u32Max < u32Min) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // Finds the first step not below the minimum. With a minimum above 60 the index runs off the
    // table to kStepNum, which the check below catches.
    int s32First = 0;
    if (u32Min >= 2)
        while (s32First < kStepNum && kFrameRateSteps[s32First] < u32Min)
            s32First++;
    // Finds the last step not above the maximum. From 60 upwards the whole table qualifies, so the
    // walk is skipped.
    int s32Last = kStepNum - 1;
    if (u32Max < 60)
        while (s32Last >= 0 && kFrameRateSteps[s32Last] > u32Max)
            s32Last--;
    // A range can be valid and still fall between two steps: for 13 to 14 the lower index lands on
    // 15 and the upper on 12, so they cross and nothing is left to offer.
    if (s32First >= kStepNum || s32Last < 0 || s32First > s32Last) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unsupport Frame Rate Range[%u-%u].", u32Min, u32Max);
        return BP_E_GENERAL;
    }
    pstCap->u32FrameRateNum = 0;
    for (int i = s32First; i <= s32Last && pstCap->u32FrameRateNum < 30; i++)
        pstCap->au16FrameRate[pstCap->u32FrameRateNum++] = kFrameRateSteps[i];
    // A maximum above the table's last step is offered as an extra entry of its own, which keeps
    // the list ascending: 1 to 120 gives the 18 steps followed by 120. That makes 19 entries at
    // the most, below the limit of 30.
    if (u32Max > 60 && pstCap->u32FrameRateNum < 30)
        pstCap->au16FrameRate[pstCap->u32FrameRateNum++] = uint16_t(u32Max);
    return 0;
}

// Reads the stream's current encoder configuration, changes resolution, quality, rate limits and
// GOP length in it, and sends the whole structure back, so settings not touched here return as the
// camera reported them. pstStreams must hold three entries, whichever stream is chosen.
uint32_t OAG_Onvif_Media_SetVideoEncoder(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                         const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                         const OAG_ONVIF_STREAM_INFO_S *pstEventStream,
                                         const OAG_ONVIF_QUALITY_RANGE_S *pstRange,
                                         const OAG_ONVIF_VENC_PARAM_S *pstParam)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams || !pstRange || !pstParam) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    const OAG_ONVIF_STREAM_INFO_S *pstSlot = nullptr;
    // The stream kind is not a plain index: kinds 0 and 1 are slots 0 and 1, but kind 3 is slot 2
    // and kind 2 takes the separately passed event stream. pstEventStream may therefore be null
    // for the other kinds.
    switch (pstParam->u8StreamKind) {
    case 0:
    case 1:
        pstSlot = &pstStreams[pstParam->u8StreamKind];
        break;
    case 3:
        pstSlot = &pstStreams[2];
        break;
    case 2:
        if (!pstEventStream) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid pstEventProfileInfo, pointer is null");
            return BP_E_PARAM;
        }
        pstSlot = pstEventStream;
        break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Converted before a context is opened, so an unsupported code costs no request to the camera.
    float fQuality = 0;
    if (!OAG_Onvif_Media_QualityOfCode(pstParam->u32Quality, pstRange, &fQuality)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid quality code %u.", pstParam->u32Quality);
        return BP_E_PARAM;
    }
    // The copied strings and the decoded answers are memory managed by this context, so it must
    // outlive every use of pstCfg below.
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Media_Soap_Init fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _trt__GetVideoEncoderConfiguration stGet = {soap_strdup(pstSoap, pstSlot->szVideoEncToken)};
    struct _trt__GetVideoEncoderConfigurationResponse stGetRsp = {};
    // A call that succeeds but brings no configuration is treated like a failed one, since there
    // would be nothing to modify.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoEncoderConfiguration(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); }) ||
        !stGetRsp.Configuration) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get VideoEncoderConfiguration url:%s.", pszUrl);
        return BP_E_PARAM;
    }
    struct tt__VideoEncoderConfiguration *pstCfg = stGetRsp.Configuration;
    // RateControl is optional in the answer. soap_malloc does not clear the block, so
    // EncodingInterval is set here by hand and the two limits follow below. When the camera did
    // send one, its interval is kept.
    if (!pstCfg->RateControl) {
        pstCfg->RateControl =
            static_cast<struct tt__VideoRateControl *>(soap_malloc(pstSoap, sizeof(struct tt__VideoRateControl)));
        if (!pstCfg->RateControl)
            return BP_E_NOMEM;
        pstCfg->RateControl->EncodingInterval = 0;
    }
    pstCfg->RateControl->FrameRateLimit = int(pstParam->u32FrameRate);
    pstCfg->RateControl->BitrateLimit = int(pstParam->u32Bitrate);
    // The GOP length has a place only in the H.264 part. If the camera's configuration has none,
    // u32Gov is dropped without an error.
    if (pstCfg->H264)
        pstCfg->H264->GovLength = int(pstParam->u32Gov);
    // The configuration now points into this stack frame, so stRes must stay in scope until the
    // set call has returned.
    struct tt__VideoResolution stRes = {pstParam->u16Width, pstParam->u16Height};
    pstCfg->Resolution = &stRes;
    pstCfg->Quality = fQuality;
    // The second member is the ForcePersistence flag of the ONVIF request, here false;
    // OAG_Onvif_Media_SetRotate sends true.
    struct _trt__SetVideoEncoderConfiguration stSet = {pstCfg, false_};
    struct _trt__SetVideoEncoderConfigurationResponse stSetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetVideoEncoderConfiguration(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to set VideoEncoderConfiguration url:%s.", pszUrl);
        return BP_E_PARAM;
    }
    return 0;
}

// Releases what OAG_Onvif_Media_GetVideoEncoderCapability allocated, inner lists before the array
// that holds their pointers. Pointer and count are reset, so a second call on the same record does
// nothing. Entries that were never filled must have a null pstRes, which the zeroed allocation
// provides.
void __Media_FreeVideoEncoderCap(OAG_ONVIF_VENC_CAP_S *pstCap)
{
    if (!pstCap || !pstCap->pstStream)
        return;
    for (uint16_t i = 0; i < pstCap->u16StreamNum; i++)
        delete[] pstCap->pstStream[i].pstRes;
    delete[] pstCap->pstStream;
    pstCap->pstStream = nullptr;
    pstCap->u16StreamNum = 0;
}

// Fills one capability entry per stream by asking the camera for its encoder options and passing
// them to GetResolutionCap and OAG_Onvif_Media_FrameRateSteps. On success the caller owns
// pstCap->pstStream and releases it with __Media_FreeVideoEncoderCap; if a stream fails, all
// entries are released here. A list already in pstCap is overwritten without being freed, so
// release it before calling again. pstRange may be null.
uint32_t OAG_Onvif_Media_GetVideoEncoderCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                                   OAG_ONVIF_VENC_CAP_S *pstCap, OAG_ONVIF_QUALITY_RANGE_S *pstRange)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    uint16_t u16Num = 0;
    for (int i = 0; i < 3; i++)
        u16Num += pstStreams[i].u32Valid ? 1 : 0;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return stCtx.InitResult();
    // The trailing parentheses zero every entry. Cleanup depends on that, because it calls
    // delete[] on the pstRes of entries the loop may never have reached.
    pstCap->pstStream = new (std::nothrow) OAG_ONVIF_VENC_STREAM_CAP_S[u16Num ? u16Num : 1]();
    if (!pstCap->pstStream) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory!");
        return BP_E_NOMEM;
    }
    // Set before the loop, so that cleanup after an error covers the whole array.
    pstCap->u16StreamNum = u16Num;
    uint32_t u32Ret = 0;
    for (uint16_t i = 0; i < u16Num && u32Ret == 0; i++) {
        if (!pstStreams[i].u32Valid)
            continue;
        // The options are asked for by profile token first. If that fails, a second attempt names
        // the encoder configuration instead, with the profile token cleared so that only one of
        // the two is sent.
        struct _trt__GetVideoEncoderConfigurationOptions stReq = {};
        stReq.ProfileToken = soap_strdup(pstSoap, pstStreams[i].szProfileToken);
        struct _trt__GetVideoEncoderConfigurationOptionsResponse stRsp = {};
        // Captures stReq by reference, so the second call sends the request as changed in between.
        auto fnCall = [&] { return soap_call___trt__GetVideoEncoderConfigurationOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); };
        if (OAG_Onvif_Call(pstSoap, fnCall)) {
            stReq.ProfileToken = nullptr;
            stReq.ConfigurationToken = soap_strdup(pstSoap, pstStreams[i].szVideoEncToken);
            if (OAG_Onvif_Call(pstSoap, fnCall)) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get VideoEncoderConfigOptions profile token:%s, url:%s.",
                        pstStreams[i].szProfileToken, pszUrl);
                // Leaves the loop instead of returning, because the entries filled so far still
                // have to be released at the end.
                u32Ret = 100;
                break;
            }
        }
        const struct tt__VideoEncoderConfigurationOptions *pstOpt = stRsp.Options;
        // Everything read without a check further down is tested here, including the resolution
        // array and frame-rate range that the two helpers rely on. The GOP range is not part of
        // this test and is checked where it is used.
        if (!pstOpt || !pstOpt->QualityRange || !pstOpt->H264 || pstOpt->H264->__sizeResolutionsAvailable < 1 ||
            !pstOpt->H264->ResolutionsAvailable || !pstOpt->H264->FrameRateRange) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            u32Ret = 102;
            break;
        }
        u32Ret = GetResolutionCap(pstOpt, &pstCap->pstStream[i]);
        // If this step fails, the resolution list just allocated for the stream is already
        // reachable through pstCap and goes with the cleanup below.
        if (u32Ret == 0)
            u32Ret = OAG_Onvif_Media_FrameRateSteps(uint32_t(pstOpt->H264->FrameRateRange->Min),
                                                    uint32_t(pstOpt->H264->FrameRateRange->Max), &pstCap->pstStream[i]);
        // Quality range and GOP limits are kept once for the whole record and come from the entry
        // at index 0. They are written only after both its lists were built.
        if (u32Ret == 0 && i == 0) {
            if (pstRange)
                *pstRange = {int16_t(pstOpt->QualityRange->Min), int16_t(pstOpt->QualityRange->Max)};
            pstCap->u8Flags |= 0x40;
            // The GOP range is optional; without it u16GovMin and u16GovMax keep the values the
            // caller passed in.
            if (pstOpt->H264->GovLengthRange) {
                pstCap->u16GovMin = uint16_t(pstOpt->H264->GovLengthRange->Min);
                pstCap->u16GovMax = uint16_t(pstOpt->H264->GovLengthRange->Max);
            }
        }
    }
    if (u32Ret)
        __Media_FreeVideoEncoderCap(pstCap);
    return u32Ret;
}

// Reads the video source configuration, replaces its extension with one that holds the wanted
// rotation, and writes it back. The other fields return as the camera sent them, which matters
// because the set request carries the complete configuration.
uint32_t OAG_Onvif_Media_SetRotate(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint8_t u8Bits)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    if (stCtx.InitResult()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Media soap init failed.");
        return stCtx.InitResult();
    }
    OAG_SOAP_CTX_S *pstSoap = stCtx.Get();
    // Positive gSOAP timeouts are in seconds, so each network wait in both calls is limited to two
    // seconds.
    pstSoap->recv_timeout = pstSoap->send_timeout = pstSoap->connect_timeout = pstSoap->accept_timeout = 2;
    // The context was taken with Get(), which receives no credentials, so they are added in a
    // separate step before the first call.
    OAG_Onvif_AddAuth(pstSoap, pszUser, pszPasswd);
    struct _trt__GetVideoSourceConfiguration stGet = {soap_strdup(pstSoap, pszToken)};
    struct _trt__GetVideoSourceConfigurationResponse stGetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSourceConfiguration(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get VideoSourceConfiguration MediaURL:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    if (!stGetRsp.Configuration) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get Rotate failed, the Rotate field is empty, MediaURL:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // The Degree field is a pointer to a non-const int, so the angles need storage that can be
    // pointed to; the request only reads them.
    static int s_as32Degree[] = {90, 180, 270};
    struct tt__Rotate stRotate = {};
    // Only one mode can be sent, so the first matching bit wins in the order OFF, 90, 180, 270: a
    // mask with both 90 and 180 sets 90. OFF leaves Degree null. A mask with none of the four bits
    // ends in an error before anything is written to the camera.
    if (u8Bits & OAG_ONVIF_ROTATE_OFF)
        stRotate.Mode = const_cast<char *>("OFF");
    else if (u8Bits & OAG_ONVIF_ROTATE_90)
        stRotate = {const_cast<char *>("ON"), &s_as32Degree[0]};
    else if (u8Bits & OAG_ONVIF_ROTATE_180)
        stRotate = {const_cast<char *>("ON"), &s_as32Degree[1]};
    else if (u8Bits & OAG_ONVIF_ROTATE_270)
        stRotate = {const_cast<char *>("ON"), &s_as32Degree[2]};
    else {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The RotateMode:%u is undefined, MediaURL:%s.", u8Bits, pszUrl);
        return BP_E_GENERAL;
    }
    // Extension and rotation both live on the stack and must remain in scope until the set call
    // returns. The camera's own extension is replaced as a whole, not merged.
    struct tt__VideoSourceConfigurationExtension stExt = {&stRotate};
    stGetRsp.Configuration->Extension = &stExt;
    struct _trt__SetVideoSourceConfiguration stSet = {stGetRsp.Configuration, true_};
    struct _trt__SetVideoSourceConfigurationResponse stSetRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetVideoSourceConfiguration(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); });
    /* Cameras that restart their video close the connection instead of
     * answering: that counts as done. */
    if (s32Err != 0 && s32Err != SOAP_EOF) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Set VideoSourceConfiguration MediaURL:%s, lRet:%ld.", pszUrl,
                long(s32Err));
        return BP_E_GENERAL;
    }
    return 0;
}

// Reports the current rotation as one of the OAG_ONVIF_ROTATE bits. A return of 0 does not prove
// that the camera named a supported mode: unsupported angles and AUTO are logged and reported as
// OFF, and an unknown mode name gives 0.
uint32_t OAG_Onvif_Media_GetRotate(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint8_t *pu8Bits)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || !pu8Bits) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Media soap init failed.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _trt__GetVideoSourceConfiguration stGet = {soap_strdup(pstSoap, pszToken)};
    struct _trt__GetVideoSourceConfigurationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSourceConfiguration(pstSoap, pszUrl, nullptr, &stGet, &stRsp); }) ||
        !stRsp.Configuration) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get VideoSourceConfiguration MediaURL:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    const struct tt__VideoSourceConfigurationExtension *pstExt = stRsp.Configuration->Extension;
    // Extension, Rotate and Mode can each be missing. A camera that sends no rotation data is
    // reported as not rotated, and that counts as success.
    if (!pstExt || !pstExt->Rotate || !pstExt->Rotate->Mode) {
        *pu8Bits |= OAG_ONVIF_ROTATE_OFF;
        OAG_LOG(BP_LOG_DETAIL, 0, "The Rotate field is empty, MediaURL:%s.", pszUrl);
        return 0;
    }
    const struct tt__Rotate *pstRot = pstExt->Rotate;
    if (!strcmp(pstRot->Mode, "OFF")) {
        *pu8Bits = OAG_ONVIF_ROTATE_OFF;
    } else if (!strcmp(pstRot->Mode, "ON")) {
        // ON without an angle cannot be mapped to a bit, so this is an error and *pu8Bits stays
        // unwritten.
        if (!pstRot->Degree) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get Rotate failed, the Degree field is empty, MediaURL:%s.", pszUrl);
            return BP_E_GENERAL;
        }
        switch (*pstRot->Degree) {
        case 90:
            *pu8Bits = OAG_ONVIF_ROTATE_90;
            break;
        case 180:
            *pu8Bits = OAG_ONVIF_ROTATE_180;
            break;
        case 270:
            *pu8Bits = OAG_ONVIF_ROTATE_270;
            break;
        // An angle with no bit of its own, such as 45, is logged but does not fail the call.
        default:
            *pu8Bits = OAG_ONVIF_ROTATE_OFF;
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The Degree:%d is not support, MediaURL:%s.", *pstRot->Degree, pszUrl);
        }
    } else if (!strcmp(pstRot->Mode, "AUTO")) {
        *pu8Bits = OAG_ONVIF_ROTATE_OFF;
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The RotateMode:%u is not support, MediaURL:%s.", 2u, pszUrl);
    } else {
        *pu8Bits = 0;
    }
    return 0;
}

// Collects the rotations a camera offers into one mask, using the same bits as
// OAG_Onvif_Media_GetRotate and OAG_Onvif_Media_SetRotate. A camera that answers without rotation
// options yields OFF and success, while a failed request sets the OFF bit too but returns an
// error.
uint32_t OAG_Onvif_Media_GetRotateOptions(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, uint32_t *pu32Bits)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || !pu32Bits) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Media soap init failed.");
    if (!pstSoap)
        return stCtx.InitResult();
    // Only the configuration token is given; the profile token stays null.
    struct _trt__GetVideoSourceConfigurationOptions stReq = {soap_strdup(pstSoap, pszToken), nullptr};
    struct _trt__GetVideoSourceConfigurationOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSourceConfigurationOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get VideoSourceConfigurationOptions MediaURL:%s.", pszUrl);
        *pu32Bits |= OAG_ONVIF_ROTATE_OFF;
        return BP_E_GENERAL;
    }
    const struct tt__RotateOptions *pstRot =
        stRsp.Options && stRsp.Options->Extension ? stRsp.Options->Extension->Rotate : nullptr;
    if (!pstRot || pstRot->__sizeMode < 1 || !pstRot->Mode) {
        *pu32Bits |= OAG_ONVIF_ROTATE_OFF;
        OAG_LOG(BP_LOG_DETAIL, 0, "Rotate field is empty, MediaURL:%s.", pszUrl);
        return 0;
    }
    // Gathered in a local, so that on this path the result replaces whatever *pu32Bits held
    // before.
    uint32_t u32Bits = 0;
    // Modes OFF and ON with the degrees 90 and 180 give the bits OFF, 90 and 180. ON adds nothing
    // by itself, because it needs the degree list to say which angles exist, and other modes such
    // as AUTO add nothing either. A null mode entry is compared as an empty string, since strcmp
    // must not receive null.
    for (int i = 0; i < pstRot->__sizeMode; i++) {
        const char *pszMode = pstRot->Mode[i] ? pstRot->Mode[i] : "";
        if (!strcmp(pszMode, "OFF"))
            u32Bits |= OAG_ONVIF_ROTATE_OFF;
        if (strcmp(pszMode, "ON") != 0 || !pstRot->DegreeList)
            continue;
        for (int k = 0; k < pstRot->DegreeList->__sizeItems && pstRot->DegreeList->Items; k++) {
            int s32Deg = pstRot->DegreeList->Items[k];
            // An angle other than these three adds 0, so it is ignored while the rest of the list
            // still counts.
            u32Bits |= s32Deg == 90 ? OAG_ONVIF_ROTATE_90 : s32Deg == 180 ? OAG_ONVIF_ROTATE_180
                                                          : s32Deg == 270 ? OAG_ONVIF_ROTATE_270 : 0;
        }
    }
    *pu32Bits = u32Bits;
    return 0;
}

// Maps a sample rate to its bit in the capability mask. Values below 1000 are read as kHz and
// larger ones as Hz, so 8 and 8000 both give 0x01, and 22 and 22050 both give 0x04.
uint8_t __GetAudioSampleRate(uint32_t u32Rate)
{
    /* Cameras give kHz as whole numbers: 22 and 44 name 22.05 and 44.1 kHz. */
    if (u32Rate < 1000)
        u32Rate = u32Rate == 22 ? 22050 : u32Rate == 44 ? 44100 : u32Rate * 1000;
    // One separate bit per rate, so the caller can OR the results of a whole list into a single
    // byte.
    static const struct {
        uint32_t u32Hz;
        uint8_t u8Bit;
    } kRates[] = {{8000, 0x01},  {16000, 0x02}, {22050, 0x04}, {24000, 0x08},
                  {32000, 0x10}, {44100, 0x20}, {48000, 0x40}, {96000, 0x80}};
    for (const auto &st : kRates)
        if (st.u32Hz == u32Rate)
            return st.u8Bit;
    // A rate outside the table, such as 11, which becomes 11000, is logged and returns 0; ORed
    // into a mask, that changes nothing.
    OAG_LOG(BP_LOG_ERROR, 0, "Enter default.");
    return 0;
}

// Asks for the audio encoder options once for the whole device and merges all returned entries
// into one set of encoding and sample-rate bits. Which streams carry audio is not asked here but
// taken from pstStreams, which must hold three entries.
uint32_t OAG_Onvif_Media_GetAudioEncoderCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                                   OAG_ONVIF_AENC_CAP_S *pstCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Media_Soap_Init fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    // Neither a configuration nor a profile token is set, so the request is not tied to a
    // particular stream.
    struct _trt__GetAudioEncoderConfigurationOptions stReq = {};
    struct _trt__GetAudioEncoderConfigurationOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] {
            return soap_call___trt__GetAudioEncoderConfigurationOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
        })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get AudioEncoderConfigOptions, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    if (!stRsp.Options) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    const struct tt__AudioEncoderConfigurationOptions *pstOpts = stRsp.Options;
    // An empty option list means no audio encoder: the mask becomes 0, the call succeeds, and the
    // remaining fields are not touched.
    if (pstOpts->__sizeOptions < 1 || !pstOpts->Options) {
        pstCap->u8AudioMask = 0;
        return 0;
    }
    // Bit 0 says that the camera has audio options at all; the bits for the single streams are
    // added further down.
    pstCap->u8AudioMask = 1;
    for (int i = 0; i < pstOpts->__sizeOptions && i < 255; i++) {
        const struct tt__AudioEncoderConfigurationOption &stOpt = pstOpts->Options[i];
        // G711 sets two bits at once; other encodings add no bit here, but their sample rates are
        // still counted below.
        if (stOpt.Encoding && !strcmp(stOpt.Encoding, "G711"))
            pstCap->u8EncodingBits |= 0x06;
        // The rate list is optional per entry, and testing it in the loop condition skips an entry
        // without one.
        for (int k = 0; stOpt.SampleRateList && k < stOpt.SampleRateList->__sizeItems; k++)
            pstCap->u8SampleRateBits |= __GetAudioSampleRate(uint32_t(stOpt.SampleRateList->Items[k]));
    }
    // Stream i owns bit i + 1, since bit 0 is taken. With audio on streams 0 and 2 the mask is 1 +
    // 2 + 8 = 0x0B.
    for (int i = 0; i < 3; i++)
        if (pstStreams[i].u32Valid && pstStreams[i].u32AudioPresent == 1)
            pstCap->u8AudioMask |= uint8_t(1u << (i + 1));
    pstCap->u8Set7 = 1;
    pstCap->u8Set8 = 1;
    return 0;
}

namespace {

/* GetVideoSourceModes of a source: the runtime's code. */
int GetVideoSourceModes(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszSrcToken,
                        struct _trt__GetVideoSourceModesResponse *pstRsp)
{
    // The request copies the token into the context of the caller. The modes returned in pstRsp
    // belong to that context as well, so they can be used only while it is open.
    struct _trt__GetVideoSourceModes stReq = {soap_strdup(pstSoap, pszSrcToken)};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSourceModes(pstSoap, pszUrl, nullptr, &stReq, pstRsp); });
    // Forces the count to 0 when the array is missing, so callers can loop over the count without
    // a null check of their own. They must pass in a zeroed response for this to hold after a
    // failed call.
    if (!pstRsp->VideoSourceModes)
        pstRsp->__sizeVideoSourceModes = 0;
    return s32Err;
}

/* The token of the mode with the record's resolution and frame rate. */
uint32_t __Media_GetVideoSourceModeToken(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_ONVIF_VIN_MODE_S &stMode, char szToken[64])
{
    // This context ends with the function, and the decoded modes with it, which is why the token
    // is copied out to the caller's buffer.
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _trt__GetVideoSourceModesResponse stRsp = {};
    if (GetVideoSourceModes(pstSoap, pszUrl, pszSrcToken, &stRsp)) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to GetVideoSourceModes mediaUrl=%s.", pszUrl);
        return BP_E_GENERAL;
    }
    if (stRsp.__sizeVideoSourceModes < 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid VideoSourceModes, pointer is null, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    for (int i = 0; i < stRsp.__sizeVideoSourceModes; i++) {
        const struct trt__VideoSourceMode &st = stRsp.VideoSourceModes[i];
        // Size and rate must match exactly, and the first match wins. The camera's rate is cut to
        // a whole number, so 29.97 matches a record with 29. OAG_Onvif_Media_GetVinModeCapability
        // cuts it the same way, so a mode listed there can be found again here. Only the low 16
        // bits of the record's rate are compared.
        if (st.MaxResolution && st.MaxResolution->Height == stMode.u16Height &&
            st.MaxResolution->Width == stMode.u16Width && st.token &&
            uint32_t(st.MaxFramerate) == (stMode.u32FrameRate & 0xFFFF)) {
            OAG_Onvif_CopyText(szToken, 64, st.token);
            return 0;
        }
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find video soure modes");
    return BP_E_GENERAL;
}

} // namespace

// Switches the sensor mode in two steps: the wanted size and rate are first translated into the
// camera's token for that mode, then the token is sent. If no mode matches, the camera is not
// asked to change anything.
uint32_t OAG_Onvif_Media_SetVinMode(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                    const char *pszPasswd, const OAG_ONVIF_VIN_MODE_S *pstMode)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszSrcToken || !pstMode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // Holds the token between the two steps, because each step works with a context object of its
    // own.
    char szModeToken[64] = {0};
    uint32_t u32Ret = __Media_GetVideoSourceModeToken(pszUrl, pszSrcToken, pszUser, pszPasswd, *pstMode, szModeToken);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video source mode token, url=%s", pszUrl);
        return u32Ret;
    }
    /* A camera may take long to switch its sensor mode. */
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    // Fifteen seconds for sending and receiving; the connect timeout is left as it is.
    pstSoap->recv_timeout = pstSoap->send_timeout = 15;
    struct _trt__SetVideoSourceMode stReq = {soap_strdup(pstSoap, pszSrcToken), soap_strdup(pstSoap, szModeToken)};
    struct _trt__SetVideoSourceModeResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetVideoSourceMode(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to set video source mode mediaUrl=%s.", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Reads the current size and frame rate from the camera's list of video sources, not from its list
// of modes. The record is written only when a source matches the token.
uint32_t OAG_Onvif_Media_GetVinMode(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                    const char *pszPasswd, OAG_ONVIF_VIN_MODE_S *pstMode)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszSrcToken || !pstMode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _trt__GetVideoSources stReq = {};
    struct _trt__GetVideoSourcesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoSources(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to GetVideoSources mediaUrl=%s.", pszUrl);
        return BP_E_GENERAL;
    }
    if (stRsp.__sizeVideoSources < 1 || !stRsp.VideoSources) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid VideoSources, mediaUrl=%s", pszUrl);
        return BP_E_GENERAL;
    }
    size_t ulLen = strlen(pszSrcToken);
    for (int i = 0; i < stRsp.__sizeVideoSources; i++) {
        const struct tt__VideoSource &st = stRsp.VideoSources[i];
        if (!st.token || strncmp(st.token, pszSrcToken, ulLen) != 0)
            continue;
        // The fraction of the rate is cut off, as in the mode list, so 29.97 is reported as 29.
        pstMode->u32FrameRate = uint32_t(st.Framerate);
        // Resolution can be absent; height and width then keep the caller's values although the
        // call succeeds.
        if (st.Resolution) {
            pstMode->u16Height = uint16_t(st.Resolution->Height);
            pstMode->u16Width = uint16_t(st.Resolution->Width);
        }
        return 0;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid VideoSources, mediaUrl=%s", pszUrl);
    return BP_E_GENERAL;
}

// Lists the sensor modes of a source in the camera's order, without sorting or removing
// duplicates. On success the caller owns pstCap->pstModes, which comes from BP_MEM_MallocEx and so
// must not be released with delete[].
uint32_t OAG_Onvif_Media_GetVinModeCapability(const char *pszUrl, const char *pszSrcToken, const char *pszUser,
                                              const char *pszPasswd, OAG_ONVIF_VIN_MODE_CAP_S *pstCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszSrcToken || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _trt__GetVideoSourceModesResponse stRsp = {};
    if (GetVideoSourceModes(pstSoap, pszUrl, pszSrcToken, &stRsp)) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get video source modes, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    // Counts first, so that the array can be allocated in one piece. The filling loop below uses
    // the same MaxResolution test; if the two ever differ, it writes past the end or leaves
    // entries out.
    uint32_t u32Num = 0;
    for (int i = 0; i < stRsp.__sizeVideoSourceModes; i++)
        u32Num += stRsp.VideoSourceModes[i].MaxResolution ? 1 : 0;
    // Emptied before the early return and the allocation, so both a source without usable modes
    // and a failed allocation leave a consistent empty record. A request that fails earlier does
    // not touch it.
    pstCap->u32Num = 0;
    pstCap->pstModes = nullptr;
    if (u32Num == 0)
        return 0;
    pstCap->pstModes = static_cast<OAG_ONVIF_VIN_MODE_S *>(
        BP_MEM_MallocEx(0, u32Num * sizeof(OAG_ONVIF_VIN_MODE_S), __FILE__, __LINE__));
    if (!pstCap->pstModes) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        return BP_E_NOMEM;
    }
    // u32Num serves as the write index and ends equal to the number counted above, so it matches
    // the filled entries at each step.
    for (int i = 0; i < stRsp.__sizeVideoSourceModes; i++) {
        const struct trt__VideoSourceMode &st = stRsp.VideoSourceModes[i];
        if (st.MaxResolution)
            pstCap->pstModes[pstCap->u32Num++] = {uint16_t(st.MaxResolution->Height),
                                                  uint16_t(st.MaxResolution->Width), uint32_t(st.MaxFramerate)};
    }
    return 0;
}
