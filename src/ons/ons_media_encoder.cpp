/*
 * Video encoder settings of a channel's streams: validated against the
 * channel's encoding options (506), written through "conf" (706 read,
 * 707 write, which passes them to the camera), then mirrored into the
 * store. Also the standard and private option queries and the private
 * encoder records. Server thread.
 */
#include <cstring>
#include <vector>

#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"

namespace {

using ons_fault::kOutOfMemory;
using ons_fault::kNoProfile;
using ons_fault::kNoConfig;
// Returned by both setters when the write to the device fails. The store is updated only after a
// successful write, so it still shows the old settings in that case.
constexpr uint32_t kConfigurationConflict = 293;
using ons_fault::kInvalidArgVal;
using ons_fault::kConfigModify;
// Values of u8VencFormat in a stream slot. The standard setter writes only the H.264 one; the
// private setter is the way to the H.265 one.
constexpr uint8_t kFormatH264 = 6;
constexpr uint8_t kFormatH265 = 7;
// Stream type of the event stream. No configuration token leads to it, because StreamTypeOf maps
// the token numbers 0, 1 and 2 to types 0, 1 and 3; it changes only through FollowMain.
constexpr uint32_t kEventSlot = 2;

// One encodable picture size with the bit rate range that goes with it. A stream's list keeps the
// order of the capability answer, which matters because entry 0 also supplies the range for the
// whole stream.
struct RESOLUTION_S {
    uint16_t u16Width;
    uint16_t u16Height;
    uint16_t u16BitMin;
    uint16_t u16BitMax;
};

/* What the channel's camera can encode (506 with mask 0x01). */
struct VENC_OPTIONS_S {
    // At most 3 once GetEncOptions has succeeded, so any stream number below it is a valid index
    // into avecRes.
    uint32_t u32StreamNum = 0;
    bool bH265 = false;
    uint16_t u16GovMin = 0;
    uint16_t u16GovMax = 0;
    bool bSmoothing = false;
    // Indexed by the stream number of a token (0, 1, 2), not by stream type; STREAM_INFO_S uses
    // the type instead. For token stream 2 the sizes are in avecRes[2] but the settings are in
    // astSlot[3].
    std::vector<RESOLUTION_S> avecRes[3];
};

/* The channel's stream settings by stream type (706). */
struct STREAM_INFO_S {
    // Entries in the 706 answer, limited to 4. It also caps how many slots SetStreams sends back.
    uint32_t u32Count = 0;
    // Marks the slots the answer really filled. An unmarked slot is still all zero and must be
    // neither edited nor sent.
    bool abPresent[4] = {};
    VMP_VIDEO_INFO_V2_S astSlot[4] = {};
};

// Asks for the stream capabilities of one channel and reduces the answer to the limits the setters
// check and the option queries publish. Returns 0 or the error of the failed step; callers turn
// any failure into 292.
uint32_t GetEncOptions(const VMP_RES_CODE_S &stCode, VENC_OPTIONS_S *pstOut)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        // The guard further down does not exist yet, so a request buffer left by a failed encode
        // is released by hand. The object itself may be missing, hence both checks.
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create query channel capability message.");
        return BP_E_NOMEM;
    }
    // The bodies are filled only after VMP_Encode_Req has succeeded, here and in the two functions
    // below. Presence flags and list counts go the other way round and are set before it.
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    pstObj->stUserLog.Body()->stUserAddr.u16Family = 2;
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = VMP_CAP_STREAM;
    // Declared before the request goes out, so it covers each return below, including the one for
    // a failed request.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get video encoder message.");
        return u32Ret;
    }
    const VMP_STREAM_CAP_S *pstCap = pstObj->stStreamCap.Body();
    // A request can succeed and still bring no stream capability body. That counts as a failure,
    // since every limit below is read from it.
    if (pstCap == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode response msg.");
        return BP_E_GENERAL;
    }
    const uint32_t u32Streams = pstObj->stStreamArrayCap.Count();
    // avecRes has three lists, so an answer with four or more streams is refused as a whole
    // instead of being cut. Three streams pass and fill lists 0 to 2.
    if (u32Streams >= 4) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stream num:%u exceed.", u32Streams);
        return BP_E_PARAM;
    }
    pstOut->u32StreamNum = u32Streams;
    // Only the top bit decides: 0xC0 gives true, 0x40 gives false.
    pstOut->bH265 = (pstCap->u8VencBits & 0x80) != 0;
    pstOut->u16GovMin = pstCap->u16Cap16;
    pstOut->u16GovMax = pstCap->u16Cap18;
    pstOut->bSmoothing = pstCap->u8Cap20 == 1;
    for (uint32_t s = 0; s < u32Streams; s++) {
        const VMP_STREAM_ARRAY_CAP_S *p = pstObj->stStreamArrayCap.At(s);
        // A reported entry number above 20 is cut to 20, so an answer claiming 25 sizes yields 20.
        // Zero entries leave an empty list, and with that list SetVideoEncoder refuses every
        // resolution.
        const uint32_t u32Num = p->u16EntryNum < 20 ? p->u16EntryNum : 20;
        for (uint32_t i = 0; i < u32Num; i++) {
            uint16_t pu16[5];
            memcpy(pu16, p->astEntry[i].au16Value, sizeof(pu16));
            // The first four values are width, height, lowest and highest bit rate, in that order;
            // the fifth is not used.
            pstOut->avecRes[s].push_back({pu16[0], pu16[1], pu16[2], pu16[3]});
        }
    }
    return 0;
}

// Reads the current settings of all streams of a channel and sorts them by the stream type each
// entry carries, not by its position in the answer. The setters change one slot of this result and
// hand the whole of it to SetStreams.
uint32_t GetStreams(const VMP_RES_CODE_S &stCode, STREAM_INFO_S *pstOut)
{
    VMP_OBJ_PTR<VMP_QUERY_STREAM_INFO_MSG_S> pstObj(
        VMP_CreateQueryStreamInfoMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create query stream info message.");
        return BP_E_NOMEM;
    }
    // Has to be set before VMP_Encode_Req; the log-in body is then filled after it.
    pstObj->stUserLog.u32Present = 1;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    pstObj->stUserLog.Body()->stUserAddr.u16Family = 2;
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QUERY_STREAM_INFO, "conf", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send query stream info message.");
        return u32Ret;
    }
    // An answer with types 0, 1 and 3 gives u32Count 3 and abPresent true, true, false, true. The
    // loop runs over all entries, and if a type occurs twice the later entry wins.
    const uint32_t u32Num = pstObj->stVideoInfoV2.Count();
    pstOut->u32Count = u32Num < 4 ? u32Num : 4;
    for (uint32_t i = 0; i < u32Num; i++) {
        const VMP_VIDEO_INFO_V2_S *p = pstObj->stVideoInfoV2.At(i);
        // The type is used as an array index, so an entry of type 4 or above is skipped.
        if (p->u8StreamSlot >= 4)
            continue;
        pstOut->abPresent[p->u8StreamSlot] = true;
        pstOut->astSlot[p->u8StreamSlot] = *p;
    }
    return 0;
}

// Writes the settings of all present streams in one message, the unchanged ones included. The
// caller must therefore pass what GetStreams has just read, with its changes applied, and not a
// structure holding only the changed stream.
uint32_t SetStreams(const VMP_RES_CODE_S &stCode, const STREAM_INFO_S &stInfo)
{
    VMP_OBJ_PTR<VMP_SET_STREAM_INFO_MSG_S> pstObj(VMP_CreateSetStreamInfoMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    std::vector<const VMP_VIDEO_INFO_V2_S *> vecSlots;
    // Collects the present slots in rising type order and stops at u32Count. With types 0, 1 and 3
    // present and a count of 3, type 2 is passed over and three pointers are kept. They point into
    // stInfo, which outlives them.
    for (uint32_t t = 0; t < 4 && vecSlots.size() < stInfo.u32Count; t++)
        if (stInfo.abPresent[t])
            vecSlots.push_back(&stInfo.astSlot[t]);
    // The counts must be known before the encode; the entries can only be reached with At() after
    // it.
    pstObj->stVideoInfoV1.SetCount(static_cast<uint32_t>(vecSlots.size()));
    pstObj->stVideoInfoV2.SetCount(static_cast<uint32_t>(vecSlots.size()));
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    pstObj->stUserLog.Body()->stUserAddr.u16Family = 2;
    *pstObj->stResCode.Body() = stCode;
    for (uint32_t i = 0; i < vecSlots.size(); i++) {
        VMP_VIDEO_INFO_V2_S *p = pstObj->stVideoInfoV2.At(i);
        if (p == nullptr)
            return BP_E_GENERAL;
        *p = *vecSlots[i];
        // Each entry is sent with status 1, whatever status was read. This changes the copy in the
        // message and not the caller's stInfo.
        p->u8StreamStatus = 1;
    }
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_SET_STREAM_INFO, "conf", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "channel code u16Status Failed[%lu]", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

/* Stream number of a configuration token (0, 1, 2) to stream type. */
uint32_t StreamTypeOf(uint8_t u8Stream, uint32_t *pu32Type)
{
    // Type 2, the event stream, is left out on purpose of the mapping. Token "00302" is channel 3,
    // stream 2, and so addresses slot 3.
    static constexpr uint32_t kTypes[] = {0, 1, 3};
    if (u8Stream >= 3) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invaild stream index:%u.", u8Stream);
        return BP_E_PARAM;
    }
    *pu32Type = kTypes[u8Stream];
    return 0;
}

// Turns the ONVIF quality (1 to 100, higher is better) into the device level, where 0 is best and
// 31 worst. The limits are exclusive: 91 gives 0, 90 gives 4, 50 gives 20 and 10 gives 31.
uint32_t LevelOfQuality(float fQuality)
{
    if (fQuality > 90)
        return 0;
    if (fQuality > 70)
        return 4;
    if (fQuality > 50)
        return 12;
    if (fQuality > 30)
        return 20;
    if (fQuality > 10)
        return 28;
    return 31;
}

/* The event stream follows the main stream's encoding. */
void FollowMain(STREAM_INFO_S *pstInfo, uint32_t u32Type)
{
    // Applies only when the main stream (type 0) was the one changed and the event slot was read.
    // Only the encoding format is copied; size, rates and the other settings of the event stream
    // stay as they are.
    if (u32Type == 0 && kEventSlot < pstInfo->u32Count && pstInfo->abPresent[kEventSlot])
        pstInfo->astSlot[kEventSlot].u8VencFormat = pstInfo->astSlot[0].u8VencFormat;
}

/* Resource code, options, settings and stream type of a configuration
 * token: 0, 292 or 321. */
uint32_t PrepareEnc(const char *pszToken, VMP_RES_CODE_S *pstCode, VENC_OPTIONS_S *pstOpt, STREAM_INFO_S *pstInfo,
                 uint8_t *pu8Stream, uint32_t *pu32Type)
{
    // The parser's own codes are folded into 321 here, so the client sees an invalid argument for
    // a malformed token and for an unknown channel alike.
    uint32_t u32Ret = ONS_MEDIA_GetResCodeByConfigToken(pszToken, pstCode);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "[err:%u]Invalid input configtoken[%s].", u32Ret, pszToken);
        return kInvalidArgVal;
    }
    // The limits are read from the camera on each call and not from the store, so a channel that
    // cannot answer ends in 292 before anything is changed.
    u32Ret = GetEncOptions(*pstCode, pstOpt);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "[err:%u]Failed to Get VideoEncoder Options.", u32Ret);
        return kNoConfig;
    }
    u32Ret = GetStreams(*pstCode, pstInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "[err:%u]Failed to Get ConfigToken[%s] video encoder configuration.", u32Ret,
                pszToken);
        return kNoConfig;
    }
    (void)ONS_MEDIA_GetStreamTypeByConfigToken(pszToken, pu8Stream);
    // The order matters: StreamTypeOf must succeed first, because only then is pu32Type set and
    // usable as an index. The second test keeps the later avecRes access in range, and the third
    // stops a setter from editing a slot that was never read.
    if (StreamTypeOf(*pu8Stream, pu32Type) != 0 || *pu8Stream >= pstOpt->u32StreamNum ||
        !pstInfo->abPresent[*pu32Type]) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Failed to trans stream index ConfigToken[%s].", pszToken);
        return kNoConfig;
    }
    return 0;
}

// Copies format and smoothing of a written slot into the private encoder record. It runs after the
// device has accepted the settings, so a failure is logged and does not turn the successful
// request into a fault.
void MirrorPlus(const char *pszToken, const VMP_VIDEO_INFO_V2_S &stSlot)
{
    const uint32_t u32Ret = ONS_MEDIA_UpdateVideoEncoderPlus(pszToken, stSlot.u8VencFormat == kFormatH265,
                                                             static_cast<float>(stSlot.u32Smooth));
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Update ConfigToken[%s] video encoder plus configuration to "
                "profile.", u32Ret, pszToken);
}

// Changes one stream through the standard operation. All checks work on a local copy of the
// settings, so a refusal at any point before SetStreams leaves both device and store untouched,
// even if some fields of the copy were already changed.
uint32_t SetVideoEncoder(const struct tt__VideoEncoderConfiguration *pstCfg)
{
    if (pstCfg == nullptr || pstCfg->token == nullptr || pstCfg->Resolution == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    // H.265 cannot be chosen here; that goes through SetVideoEncoderPlus.
    if (pstCfg->Encoding != tt__VideoEncoding__H264) {
        ONS_LOG(BP_LOG_ERROR, kConfigModify, "Don't supported param of Encoding.");
        return kConfigModify;
    }
    if (ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER, pstCfg->token) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "The video encoder configuration does not exist.");
        return kNoConfig;
    }
    // Both records are required up front because both are updated after the write.
    if (ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, pstCfg->token) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "The video encoder plus configuration does not exist.");
        return kNoConfig;
    }
    VMP_RES_CODE_S stCode{};
    VENC_OPTIONS_S stOpt;
    STREAM_INFO_S stInfo;
    uint8_t u8Stream = 0;
    uint32_t u32Type = 0;
    uint32_t u32Ret = PrepareEnc(pstCfg->token, &stCode, &stOpt, &stInfo, &u8Stream, &u32Type);
    if (u32Ret != 0)
        return u32Ret;
    VMP_VIDEO_INFO_V2_S &stSlot = stInfo.astSlot[u32Type];
    const std::vector<RESOLUTION_S> &vecRes = stOpt.avecRes[u8Stream];
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(pstCfg->Quality >= 1 && pstCfg->Quality <= 100)) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input quality[%f].", static_cast<double>(pstCfg->Quality));
        return kInvalidArgVal;
    }
    stSlot.u32Quality = LevelOfQuality(pstCfg->Quality);
    // Rate control is optional. Without it the frame rate and bit rate read from the device are
    // sent back unchanged.
    if (const struct tt__VideoRateControl *pstRate = pstCfg->RateControl) {
        // The same 1 to 30 that GetOptionsAnswer publishes as FrameRateRange; the two must be
        // changed together.
        if (pstRate->FrameRateLimit < 1 || pstRate->FrameRateLimit > 30) {
            ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input FrameRate[%d].", pstRate->FrameRateLimit);
            return kInvalidArgVal;
        }
        /* The first resolution's range stands for the stream's. */
        if (vecRes.empty() || pstRate->BitrateLimit < vecRes[0].u16BitMin ||
            pstRate->BitrateLimit > vecRes[0].u16BitMax) {
            ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input BitrateLimit[%d].", pstRate->BitrateLimit);
            return kInvalidArgVal;
        }
        // Both values passed their range checks, so neither can be negative when it is made
        // unsigned.
        stSlot.u32FrameRate = static_cast<uint32_t>(pstRate->FrameRateLimit);
        stSlot.u32BitRate = static_cast<uint32_t>(pstRate->BitrateLimit);
    }
    // Also optional: without this part the current GOP length is kept. A negative length fails the
    // lower limit, since both sides are compared as int.
    if (const struct tt__H264Configuration *pstH264 = pstCfg->H264) {
        if (pstH264->GovLength < stOpt.u16GovMin || pstH264->GovLength > stOpt.u16GovMax) {
            ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input GovLength[%d].", pstH264->GovLength);
            return kInvalidArgVal;
        }
        stSlot.u32Gop = static_cast<uint32_t>(pstH264->GovLength);
    }
    // Width and height must match the same entry exactly, taken from this stream's own list. With
    // only 1920x1080 listed, 1920x1088 and 1080x1920 are both refused.
    bool bFound = false;
    for (const RESOLUTION_S &st : vecRes)
        bFound = bFound || (st.u16Width == pstCfg->Resolution->Width && st.u16Height == pstCfg->Resolution->Height);
    if (!bFound) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input Resolution[Height = %d, Wdith = %d].",
                pstCfg->Resolution->Height, pstCfg->Resolution->Width);
        return kInvalidArgVal;
    }
    // The narrowing loses nothing, because the values were just found equal to 16-bit ones.
    stSlot.u16Width = static_cast<uint16_t>(pstCfg->Resolution->Width);
    stSlot.u16Height = static_cast<uint16_t>(pstCfg->Resolution->Height);
    // A standard request puts the stream back to H.264 even if the private setter had switched it
    // to H.265 before.
    stSlot.u8VencFormat = kFormatH264;
    // Must come after the new format is in the slot and before the write, so that both streams
    // change in the same message.
    FollowMain(&stInfo, u32Type);
    u32Ret = SetStreams(stCode, stInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kConfigurationConflict, "[err:%u]Failed to Set videoencoder[%s]'s configuration.",
                u32Ret, pstCfg->token);
        return kConfigurationConflict;
    }
    // The stored quality is worked out from the level and not taken from the request. Requests for
    // 71 and for 90 both become level 4 and so leave the same value in the store.
    float fQuality = 0;
    (void)ONS_MEDIA_QualityOfLevel(stSlot.u32Quality, &fQuality);
    (void)ONS_MEDIA_UpdateVideoEncoder(pstCfg->token, fQuality, stSlot.u16Width, stSlot.u16Height,
                                       static_cast<int>(stSlot.u32FrameRate), static_cast<int>(stSlot.u32BitRate),
                                       static_cast<int>(stSlot.u32Gop));
    // Needed in the standard operation as well, because the format was set to H.264 above and the
    // private record would otherwise go on showing H.265.
    MirrorPlus(pstCfg->token, stSlot);
    return 0;
}

// Changes only encoding and smoothing; each is optional and a missing one keeps its current value.
// As in SetVideoEncoder, the whole stream set is read, edited in a copy, written, and then
// mirrored.
uint32_t SetVideoEncoderPlus(const struct tplt__VideoEncoderConfiguration *pstCfg)
{
    if (pstCfg == nullptr || pstCfg->token == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    // The only value accepted is 0, which means H.265 in this private interface. A way back to
    // H.264 is the standard operation.
    if (pstCfg->Encoding != nullptr && *pstCfg->Encoding != 0) {
        ONS_LOG(BP_LOG_ERROR, kConfigModify, "Don't supported param of Encoding.");
        return kConfigModify;
    }
    // Answered with success before the token is looked up, so an empty request succeeds even for a
    // token that is not stored.
    if (pstCfg->Encoding == nullptr && pstCfg->Smoothing == nullptr) {
        ONS_LOG(BP_LOG_DETAIL, 0, "No need to config anything.");
        return 0;
    }
    // Same limits as the SmoothingRange in GetOptionsPlusAnswer. The negated form refuses a NaN as
    // well.
    if (pstCfg->Smoothing != nullptr && !(*pstCfg->Smoothing >= 1 && *pstCfg->Smoothing <= 9)) {
        ONS_LOG(BP_LOG_ERROR, kConfigModify, "Don't supported param of Smoothy:%f.",
                static_cast<double>(*pstCfg->Smoothing));
        return kConfigModify;
    }
    if (ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, pstCfg->token) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "The configuration does not exist.");
        return kNoConfig;
    }
    VMP_RES_CODE_S stCode{};
    VENC_OPTIONS_S stOpt;
    STREAM_INFO_S stInfo;
    uint8_t u8Stream = 0;
    uint32_t u32Type = 0;
    uint32_t u32Ret = PrepareEnc(pstCfg->token, &stCode, &stOpt, &stInfo, &u8Stream, &u32Type);
    if (u32Ret != 0)
        return u32Ret;
    VMP_VIDEO_INFO_V2_S &stSlot = stInfo.astSlot[u32Type];
    // A setting the camera does not offer is passed over without a fault: the slot keeps its
    // value, and the write and the mirror then use that old value.
    if (pstCfg->Encoding != nullptr && stOpt.bH265)
        stSlot.u8VencFormat = kFormatH265;
    if (pstCfg->Smoothing != nullptr && stOpt.bSmoothing)
        stSlot.u32Smooth = static_cast<uint32_t>(*pstCfg->Smoothing);
    FollowMain(&stInfo, u32Type);
    u32Ret = SetStreams(stCode, stInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kConfigurationConflict, "[err:%u]Failed to Set ConfigToken[%s] video encoder "
                "configuration.", u32Ret, pstCfg->token);
        return kConfigurationConflict;
    }
    MirrorPlus(pstCfg->token, stSlot);
    return 0;
}

/* The channel and stream the option queries answer for: 0, 291, 292 or
 * 321. */
uint32_t OptionsTarget(const char *pszProfile, const char *pszConfig, VMP_RES_CODE_S *pstCode, uint8_t *pu8Stream)
{
    // A profile token takes precedence: when both tokens are given, the configuration token is not
    // looked at, not even to see whether it exists.
    if (pszProfile != nullptr) {
        if (ONS_MEDIA_GetProfileByToken(pszProfile) == nullptr)
            return kNoProfile;
        // Fills only some bytes of the code, so the caller has to pass a zeroed one, as both
        // option queries do.
        const uint32_t u32Ret = ONS_MEDIA_GetResCodeByProfileToken(pszProfile, pstCode);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, kNoProfile, "[err:%u]Failed to Get profile[%s]'s Rescode.", u32Ret, pszProfile);
            return kNoProfile;
        }
        if (ONS_MEDIA_GetStreamTypeByToken(pszProfile, pu8Stream) != 0) {
            ONS_LOG(BP_LOG_ERROR, kNoProfile, "Get stream index failed.");
            return kNoProfile;
        }
        return 0;
    }
    if (pszConfig != nullptr) {
        // The record must exist in the store as well as parse, so a well-formed token of a channel
        // without stored encoder settings gets 292 and not an answer.
        if (ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER, pszConfig) == nullptr) {
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "No such configuration.");
            return kNoConfig;
        }
        if (ONS_MEDIA_GetResCodeByConfigToken(pszConfig, pstCode) != 0) {
            ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input configtoken[%s].", pszConfig);
            return kInvalidArgVal;
        }
        (void)ONS_MEDIA_GetStreamTypeByConfigToken(pszConfig, pu8Stream);
        return 0;
    }
    // With neither token, the first profile in list order that has a video encoder and a readable
    // token speaks for the device. Profiles without a video encoder are passed over.
    for (uint32_t i = 0; i < ONS_MEDIA_ProfileCount(); i++) {
        const struct tt__Profile *p = ONS_MEDIA_ProfileAt(i);
        if (p->VideoEncoderConfiguration != nullptr && ONS_MEDIA_GetResCodeByProfileToken(p->token, pstCode) == 0) {
            (void)ONS_MEDIA_GetStreamTypeByToken(p->token, pu8Stream);
            return 0;
        }
    }
    ONS_LOG(BP_LOG_ERROR, kNoConfig, "No such configuration.");
    return kNoConfig;
}

// Makes a range in memory from ONS_SoapZero, or returns nullptr if there is none.
struct tt__IntRange *IntRange(int s32Min, int s32Max)
{
    auto *p = ONS_SoapZero<struct tt__IntRange>();
    if (p != nullptr)
        *p = {s32Min, s32Max};
    return p;
}

// Builds the standard answer from the camera's current capabilities plus the fixed ranges that
// SetVideoEncoder enforces. Options is set only at the end, so a failed call leaves the response
// without a half-filled structure.
uint32_t GetOptionsAnswer(const struct _trt__GetVideoEncoderConfigurationOptions *pstReq,
                          struct _trt__GetVideoEncoderConfigurationOptionsResponse *pstRsp)
{
    VMP_RES_CODE_S stCode{};
    uint8_t u8Stream = 0;
    uint32_t u32Ret = OptionsTarget(pstReq->ProfileToken, pstReq->ConfigurationToken, &stCode, &u8Stream);
    if (u32Ret != 0)
        return u32Ret;
    VENC_OPTIONS_S stOpt;
    if (GetEncOptions(stCode, &stOpt) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get VideoEncoder Options failed.");
        return kNoConfig;
    }
    // The stream number comes from a token and the stream count from the camera, and they may
    // disagree. The test also keeps the avecRes index below in range.
    if (u8Stream >= stOpt.u32StreamNum) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "No such configuration.");
        return kNoConfig;
    }
    const std::vector<RESOLUTION_S> &vecRes = stOpt.avecRes[u8Stream];
    const size_t ulRes = vecRes.size();
    auto *pstOpt = ONS_SoapZero<struct tt__VideoEncoderConfigurationOptions>();
    auto *pstH264 = ONS_SoapZero<struct tt__H264Options>();
    auto *pstExt = ONS_SoapZero<struct tt__VideoEncoderOptionsExtension>();
    auto *pstH264Ext = ONS_SoapZero<struct tt__H264Options2>();
    // At least one element is requested even for an empty list, so that nullptr can only mean that
    // memory ran out. The size reported below is still 0.
    auto *pstRes = ONS_SoapZero<struct tt__VideoResolution>(ulRes == 0 ? 1 : ulRes);
    auto **ppszProfiles = ONS_SoapZero<char *>(2);
    if (pstOpt == nullptr || pstH264 == nullptr || pstExt == nullptr || pstH264Ext == nullptr || pstRes == nullptr ||
        ppszProfiles == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Failed to malloc memory.");
        return kOutOfMemory;
    }
    for (size_t i = 0; i < ulRes; i++)
        pstRes[i] = {vecRes[i].u16Width, vecRes[i].u16Height};
    // The cast is there because the generated field is a char pointer array. These are string
    // literals and must not be written to or freed.
    ppszProfiles[0] = const_cast<char *>("Baseline");
    ppszProfiles[1] = const_cast<char *>("Main");
    pstOpt->QualityRange = IntRange(1, 100);
    // The extension below points to the same resolution, range and profile data and adds only the
    // bit rate range, taken from the first resolution as in SetVideoEncoder. A change made through
    // one structure shows in both.
    pstH264->__sizeResolutionsAvailable = static_cast<int>(ulRes);
    pstH264->ResolutionsAvailable = pstRes;
    pstH264->GovLengthRange = IntRange(stOpt.u16GovMin, stOpt.u16GovMax);
    pstH264->FrameRateRange = IntRange(1, 30);
    pstH264->EncodingIntervalRange = IntRange(1, 1);
    pstH264->__sizeH264ProfilesSupported = 2;
    pstH264->H264ProfilesSupported = ppszProfiles;
    *pstH264Ext = {pstH264->__sizeResolutionsAvailable, pstRes, pstH264->GovLengthRange, pstH264->FrameRateRange,
                   pstH264->EncodingIntervalRange, 2, ppszProfiles,
                   ulRes > 0 ? IntRange(vecRes[0].u16BitMin, vecRes[0].u16BitMax) : nullptr};
    pstExt->H264 = pstH264Ext;
    pstOpt->H264 = pstH264;
    pstOpt->Extension = pstExt;
    pstRsp->Options = pstOpt;
    return 0;
}

uint32_t GetOptionsPlusAnswer(const struct _tpl__GetVideoEncoderConfigurationOptions *pstReq,
                              struct _tpl__GetVideoEncoderConfigurationOptionsResponse *pstRsp)
{
    VMP_RES_CODE_S stCode{};
    // Filled by OptionsTarget but not used afterwards: H.265 and smoothing support are known per
    // channel, so the answer is the same for each of its streams.
    uint8_t u8Stream = 0;
    uint32_t u32Ret = OptionsTarget(pstReq->ProfileToken, pstReq->ConfigurationToken, &stCode, &u8Stream);
    if (u32Ret != 0)
        return u32Ret;
    VENC_OPTIONS_S stOpt;
    u32Ret = GetEncOptions(stCode, &stOpt);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "[err:%u]Failed to Get VideoEncoder Options.", u32Ret);
        return kNoConfig;
    }
    // If the camera offers neither H.265 nor smoothing, this structure is returned empty and the
    // call still succeeds.
    auto *pstOpt = ONS_SoapZero<struct tplt__VideoEncoderOptions>();
    if (pstOpt == nullptr)
        return kOutOfMemory;
    if (stOpt.bH265) {
        // The zeroed int is itself the answer: 0 is the H.265 value that SetVideoEncoderPlus
        // accepts, so nothing more is assigned.
        pstOpt->Encoding = ONS_SoapZero<int>();
        if (pstOpt->Encoding == nullptr)
            return kOutOfMemory;
        pstOpt->__sizeEncoding = 1;
    }
    if (stOpt.bSmoothing) {
        pstOpt->SmoothingRange = ONS_SoapZero<struct tt__FloatRange>();
        if (pstOpt->SmoothingRange == nullptr)
            return kOutOfMemory;
        *pstOpt->SmoothingRange = {1.0f, 9.0f};
    }
    pstRsp->Options = pstOpt;
    return 0;
}

} // namespace

extern "C" {

int __trt__SetVideoEncoderConfiguration(struct soap *pstSoap, struct _trt__SetVideoEncoderConfiguration *pstReq,
                                        struct _trt__SetVideoEncoderConfigurationResponse *pstRsp)
{
    // The helpers called below take no soap argument, so each handler sets the current request
    // before it calls the first of them.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // Multicast and SessionTimeout must be present, though neither value is read afterwards. The
    // token and the resolution are checked in SetVideoEncoder.
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->Configuration == nullptr ||
        pstReq->Configuration->Multicast == nullptr || pstReq->Configuration->SessionTimeout == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(SetVideoEncoder(pstReq->Configuration));
}

int __trt__GetVideoEncoderConfigurationOptions(struct soap *pstSoap,
                                               struct _trt__GetVideoEncoderConfigurationOptions *pstReq,
                                               struct _trt__GetVideoEncoderConfigurationOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(GetOptionsAnswer(pstReq, pstRsp));
}

int __tpl__GetVideoEncoderConfiguration(struct soap *pstSoap, struct _tpl__GetVideoEncoderConfiguration *pstReq,
                                        struct _tpl__GetVideoEncoderConfigurationResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ConfigurationToken == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    // The response points straight at the record in the store and not at a copy, so it must not be
    // changed or freed through the response. It stays valid for the answer because the store
    // changes only between requests on this thread.
    pstRsp->Configuration = static_cast<struct tplt__VideoEncoderConfiguration *>(
        ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, pstReq->ConfigurationToken));
    return ONS_ProcessResult(pstRsp->Configuration == nullptr ? kNoConfig : 0);
}

int __tpl__SetVideoEncoderConfiguration(struct soap *pstSoap, struct _tpl__SetVideoEncoderConfiguration *pstReq,
                                        struct _tpl__SetVideoEncoderConfigurationResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // Only the request itself is checked here; SetVideoEncoderPlus handles a missing Configuration
    // and gives the same fault.
    if (pstReq == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(SetVideoEncoderPlus(pstReq->Configuration));
}

int __tpl__GetVideoEncoderConfigurationOptions(struct soap *pstSoap,
                                               struct _tpl__GetVideoEncoderConfigurationOptions *pstReq,
                                               struct _tpl__GetVideoEncoderConfigurationOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(GetOptionsPlusAnswer(pstReq, pstRsp));
}

} // extern "C"
