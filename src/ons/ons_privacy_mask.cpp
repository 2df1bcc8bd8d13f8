/*
 * Privacy masks of the private extension: four rectangular slots per
 * channel kept by "conf" (716 reads, 717 writes all four), the ability by
 * "rm". Clients give a mask as the four corners of an axis-parallel
 * rectangle in -1..1 (y up); "conf" keeps 0..10000 (y down).
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_privacy_mask.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

namespace {

using ons_fault::kInvalidArgVal;
using ons_fault::kNotSupported;
using ons_fault::kAction;
// A result code, not a count: CreateMask returns it when no slot can take another mask.
constexpr uint32_t kMaxMasks = 350;
using ons_fault::kOutOfMemory;
// Sizes astArea, fixes the number of entries SetMasks sends and is the highest id a token may
// carry. Token ids run 1..4 while array indexes run 0..3.
constexpr uint32_t kSlots = 4;
constexpr uint32_t kMaskWait = 5;
// MaskToken spells this same text out in its format string, so the two have to change together or
// ParseToken would reject the tokens handed to clients.
constexpr const char *kTokenPrefix = "privacy_mask_token_";

// The mask state of one channel as GetMasks reads it and SetMasks writes it. Create, set and
// delete load the whole state, change one slot and store the whole state again.
struct MASKS_S {
    // Switch for the channel as a whole. Unless it is 1, the operations treat every slot as
    // unused, whatever the slot's own flag says.
    uint32_t u32Enable;
    // Filled by GetMasks and read by GetMasksOp to size its answer. It is not kept up to date when
    // a slot is changed, and SetMasks does not send it.
    uint8_t u8Enabled;
    // Indexed by slot number, which is the token id minus one.
    ONS_PRIVACY_MASK_AREA_S astArea[kSlots];
};

/* IE 595: the maximum number of masks and whether masks are supported. */
uint32_t QueryMaskCap(const VMP_RES_CODE_S &stCode, uint8_t *pu8Max, uint8_t *pu8Support)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get())) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "failed to malloc memory");
        return BP_E_NOMEM;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = 0x4;
    // Declared after pstObj, so it is destroyed before the object it points to, on each of the
    // return paths below.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", kMaskWait, &eStep);
    const unsigned long ulRet = u32Ret;
    // The step tells where the exchange ended and so picks the log text. The callers see
    // BP_E_GENERAL for each of these failures; the outputs are written only on success.
    if (eStep == ONS_ASK_NO_MODULE || eStep == ONS_ASK_NOT_SENT) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "channel basic BP_SendSyncMsg Failed[%lu]", ulRet);
        return BP_E_GENERAL;
    }
    if (eStep == ONS_ASK_REFUSED) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "channel basic info Rsp Failed[%lu]", ulRet);
        return BP_E_GENERAL;
    }
    // A good result alone is not enough: the cover ability is a separate part of the reply and may
    // be absent, so its body is tested before it is read.
    if (u32Ret != 0 || pstObj->stCoverCap.Body() == nullptr) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "channel basic VMP_Decode_Rsp Failed[%lu]", ulRet);
        return BP_E_GENERAL;
    }
    *pu8Max = pstObj->stCoverCap.Body()->u8Cap0;
    *pu8Support = pstObj->stCoverCap.Body()->u8Cap1;
    return 0;
}

// Clears the result first, then files each enabled entry of the reply under its own u8AreaIndex,
// not under its position in the list. An entry with index 2 lands in astArea[2] even if it is the
// only one, and its token id is then 3. Any failure is nonzero and leaves the result empty.
uint32_t GetMasks(const VMP_RES_CODE_S &stCode, MASKS_S *pstOut)
{
    *pstOut = MASKS_S{};
    VMP_OBJ_PTR<VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S> pstObj(
        VMP_CreateAreamgrPrivacymaskQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get())) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "failed to malloc memory");
        return BP_E_NOMEM;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_AREAMGR_PRIVACYMASK_QRY, "conf", kMaskWait, &eStep);
    if (eStep == ONS_ASK_NO_MODULE || eStep == ONS_ASK_NOT_SENT) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Get privacy masks BP_SendSyncMsgFailed[%lu]",
                static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Get privacy masks Failed[%lu]", static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    // Without this part in the reply the switch stays 0 from the clearing above, which the callers
    // read as masks being off.
    if (const VMP_U32_S *p = pstObj->stEnabled.Body())
        pstOut->u32Enable = p->u32Value;
    for (uint32_t i = 0; i < pstObj->stMask.Count(); i++) {
        const VMP_TAMPER_AREA_INFO_S *p = pstObj->stMask.At(i);
        // The index comes from the reply and is used as an array subscript, so anything from
        // kSlots up is dropped. Disabled entries are skipped too: their slots stay all zero, and
        // old coordinates are not carried into a later SetMasks.
        if (p->u8Enable != 1 || p->u8AreaIndex >= kSlots)
            continue;
        ONS_PRIVACY_MASK_AREA_S &st = pstOut->astArea[p->u8AreaIndex];
        st = ONS_PRIVACY_MASK_AREA_S{1, p->u32TopLeftX, p->u32TopLeftY, p->u32BottomRightX, p->u32BottomRightY};
        // Counts accepted entries. If an index came twice, the later area would replace the
        // earlier one while both are counted.
        pstOut->u8Enabled++;
        ONS_LOG(BP_LOG_DETAIL, 0, "GetMaskVMPu8AreaIndex:%u   (%u,%u) (%u,%u)", p->u8AreaIndex, st.u32TopLeftX,
                st.u32TopLeftY, st.u32BottomRightX, st.u32BottomRightY);
    }
    return 0;
}

// Stores all four slots at once, so the state passed in must come from GetMasks with only the
// wanted slot changed; a state built from scratch would wipe the other masks.
uint32_t SetMasks(const VMP_RES_CODE_S &stCode, const MASKS_S &st)
{
    VMP_OBJ_PTR<VMP_AREAMGR_PRIVACYMASK_SET_MSG_S> pstObj(
        VMP_CreateAreamgrPrivacymaskSetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // Tested here, ahead of ONS_EncodeReq, because SetCount on the next line already dereferences
    // the object.
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // The four entries are made before the request is encoded; their values are written in place
    // afterwards through At(i).
    pstObj->stMask.SetCount(kSlots);
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    pstObj->stEnabled.Body()->u32Value = st.u32Enable;
    // Disabled slots are sent as well, with enable 0. That is how a deletion reaches "conf":
    // leaving the entry out would not say that the slot is now empty.
    for (uint32_t i = 0; i < kSlots; i++) {
        const ONS_PRIVACY_MASK_AREA_S &a = st.astArea[i];
        *pstObj->stMask.At(i) = VMP_TAMPER_AREA_INFO_S{static_cast<uint8_t>(i), static_cast<uint8_t>(a.u32Enable), {},
                                                       a.u32TopLeftX, a.u32TopLeftY, a.u32BottomRightX,
                                                       a.u32BottomRightY};
        ONS_LOG(BP_LOG_DETAIL, 0, "SetMaskVMP u8AreaIndex:%u  enable:%u  (%u,%u) (%u,%u)", i, a.u32Enable,
                a.u32TopLeftX, a.u32TopLeftY, a.u32BottomRightX, a.u32BottomRightY);
    }
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_AREAMGR_PRIVACYMASK_SET, "conf", kMaskWait);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Set privacy masks Failed[%lu]", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

// Takes the one-based id, so callers pass the slot index plus one: channel 0, slot index 0 gives
// "privacy_mask_token_0_1". The prefix has 19 characters and each number at most 10, so the
// longest token has 40 and fits the buffer. Callers test the result for null.
char *MaskToken(uint32_t u32Chl, uint32_t u32Slot)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "privacy_mask_token_%u_%u", u32Chl, u32Slot);
    return ONS_PUB_SoapStrdup(sz);
}

// Inverse of ONS_PRIVACY_MASK_ConvertAreaFromSoap. The area (2500,1000)-(7500,5000) becomes the
// points (0.5,0.8), (0.5,0), (-0.5,0), (-0.5,0.8). The output pointer is set only once the polygon
// is complete.
uint32_t AreaToSoap(const ONS_PRIVACY_MASK_AREA_S &a, struct tplt__MaskPolygon **ppstOut)
{
    auto *pstPoly = ONS_SoapZero<struct tplt__MaskPolygon>();
    auto *pastPt = ONS_SoapZero<struct tt__Vector>(4);
    // The x and y of a point are pointers, so the eight numbers need storage of their own that
    // lasts as long as the points do; the local afPts would be gone on return.
    auto *pafVal = ONS_SoapZero<float>(8);
    if (pstPoly == nullptr || pastPt == nullptr || pafVal == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    auto X = [](uint32_t v) { return static_cast<float>(2.0 * v / 10000.0 - 1.0); };
    // The sign is turned because y grows downwards in "conf" and upwards for clients: 0 becomes 1
    // and 10000 becomes -1.
    auto Y = [](uint32_t v) { return static_cast<float>(1.0 - 2.0 * v / 10000.0); };
    // Clockwise as the client sees it: upper right, lower right, lower left, upper left.
    const float afPts[8] = {X(a.u32BottomRightX), Y(a.u32TopLeftY),     X(a.u32BottomRightX), Y(a.u32BottomRightY),
                            X(a.u32TopLeftX),     Y(a.u32BottomRightY), X(a.u32TopLeftX),     Y(a.u32TopLeftY)};
    for (int i = 0; i < 4; i++) {
        pafVal[2 * i] = afPts[2 * i];
        pafVal[2 * i + 1] = afPts[2 * i + 1];
        pastPt[i].x = &pafVal[2 * i];
        pastPt[i].y = &pafVal[2 * i + 1];
    }
    pstPoly->PointCount = 4;
    pstPoly->__sizePoint = 4;
    pstPoly->Point = pastPt;
    *ppstOut = pstPoly;
    return 0;
}

// Takes the zero-based slot and adds the one for the token. False means that memory ran out, here
// or in AreaToSoap, and the caller must then not publish the mask.
bool FillMask(struct tplt__PrivacyMask *pstMask, const char *pszSrcToken, uint32_t u32Chl, uint32_t u32Slot,
              const ONS_PRIVACY_MASK_AREA_S &a)
{
    pstMask->VideoSource = ONS_SoapZero<struct tplt__MaskVideoSource>();
    // Stays at the zero it is allocated with, the same value GetMaskOptions offers as the only
    // mask type.
    pstMask->Value = ONS_SoapZero<int>();
    pstMask->Token = MaskToken(u32Chl, u32Slot + 1);
    if (pstMask->VideoSource == nullptr || pstMask->Value == nullptr || pstMask->Token == nullptr)
        return false;
    pstMask->VideoSource->VideoSourceToken = ONS_PUB_SoapStrdup(pszSrcToken);
    return AreaToSoap(a, &pstMask->Area) == 0;
}

/* The channel of a source configuration token by the global channel
 * mapping: a local channel has masks whether or not it has profiles. */
uint32_t Channel(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (ONS_MEDIA_GetResCodeByConfigToken(pszToken, pstCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "the video source config token:[%s] is not exist.", pszToken);
        return kInvalidArgVal;
    }
    return 0;
}

// Folds a missing mask, a missing source and a missing token into one null. A non-null result
// therefore also proves pstMask itself non-null, which CreateMask and SetMask rely on when they go
// on to read its Area in the same condition.
const char *MaskSrcToken(const struct tplt__PrivacyMask *pstMask)
{
    return pstMask != nullptr && pstMask->VideoSource != nullptr ? pstMask->VideoSource->VideoSourceToken : nullptr;
}

// Answers from the ability alone and does not read the stored masks, so the number given is the
// limit of the channel, not what is still free.
uint32_t GetMaskOptions(const struct _tpl__GetPrivacyMaskOptions *pstReq, struct _tpl__GetPrivacyMaskOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(pstReq->VideoSourceToken, &stCode) != 0)
        return kInvalidArgVal;
    uint8_t u8Max = 0;
    uint8_t u8Support = 0;
    if (QueryMaskCap(stCode, &u8Max, &u8Support) != 0)
        return kInvalidArgVal;
    auto *pstOpt = ONS_SoapZero<struct tplt__PrivacyMaskOptions>();
    // One zeroed int serves as the list of a single mask type, value 0.
    auto *ps32Type = ONS_SoapZero<int>();
    if (pstOpt == nullptr || ps32Type == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    pstOpt->MaximumNumber = u8Max;
    pstOpt->__sizeMaskType = 1;
    pstOpt->MaskType = ps32Type;
    pstRsp->Options = pstOpt;
    return 0;
}

// Lists the enabled masks of a channel. The reply fields are set last, so a failure halfway leaves
// no partly filled list behind.
uint32_t GetMasksOp(const struct _tpl__GetPrivacyMasks *pstReq, struct _tpl__GetPrivacyMasksResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(pstReq->VideoSourceToken, &stCode) != 0)
        return kInvalidArgVal;
    MASKS_S st{};
    if (GetMasks(stCode, &st) != 0)
        return kAction;
    // No masks is a success with the reply left as it came in, not an error. It also keeps a zero
    // count away from the allocation below.
    if (st.u32Enable != 1 || st.u8Enabled == 0)
        return 0;
    auto *pastMask = ONS_SoapZero<struct tplt__PrivacyMask>(st.u8Enabled);
    if (pastMask == nullptr)
        return BP_E_NOMEM;
    uint32_t u32Num = 0;
    // The bound on u32Num keeps the writes within the array allocated for u8Enabled masks.
    for (uint32_t i = 0; i < kSlots && u32Num < st.u8Enabled; i++) {
        if (st.astArea[i].u32Enable != 1)
            continue;
        // The output is packed but the token keeps the slot: with slots 0 and 2 enabled, the two
        // entries carry ids 1 and 3. Numbering by output position would make later set and delete
        // calls hit the wrong slot.
        if (!FillMask(&pastMask[u32Num++], pstReq->VideoSourceToken, stCode.u8MappingChlIndex, i, st.astArea[i]))
            return kOutOfMemory;
    }
    pstRsp->__sizePrivacyMask = static_cast<int>(u32Num);
    pstRsp->PrivacyMask = pastMask;
    return 0;
}

// Looks up one mask by token. Unlike the list, a switched-off channel or an empty slot is an
// argument error here, since the client named a mask that does not exist.
uint32_t GetMask(const struct _tpl__GetPrivacyMask *pstReq, struct _tpl__GetPrivacyMaskResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstReq->Token == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(pstReq->VideoSourceToken, &stCode) != 0)
        return kInvalidArgVal;
    MASKS_S st{};
    if (GetMasks(stCode, &st) != 0)
        return kAction;
    const uint32_t u32Chl = stCode.u8MappingChlIndex;
    if (st.u32Enable != 1) {
        ONS_LOG(BP_LOG_NOTICE, kInvalidArgVal, "privacy mask is not enable, channel:[%u].", u32Chl);
        return kInvalidArgVal;
    }
    uint32_t u32Slot = 0;
    // The channel found from the source token is passed in, so a mask token of another channel is
    // refused. On success the slot is within 0..3 and can index astArea directly.
    if (ONS_PRIVACY_MASK_ParseToken(pstReq->Token, u32Chl, &u32Slot) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "privacy mask token:[%s] is not exist.", pstReq->Token);
        return kInvalidArgVal;
    }
    if (st.astArea[u32Slot].u32Enable != 1) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "privacy mask is not enable, channel:[%u] MaskIndex:[%u].", u32Chl,
                u32Slot);
        return kInvalidArgVal;
    }
    auto *pstMask = ONS_SoapZero<struct tplt__PrivacyMask>();
    if (pstMask == nullptr)
        return BP_E_NOMEM;
    if (!FillMask(pstMask, pstReq->VideoSourceToken, u32Chl, u32Slot, st.astArea[u32Slot]))
        return kOutOfMemory;
    pstRsp->PrivacyMask = pstMask;
    return 0;
}

// Checks the ability and the geometry before reading the stored state, then puts the area into a
// slot, writes all slots back and returns the token of that slot.
uint32_t CreateMask(const struct _tpl__CreatePrivacyMask *pstReq, struct _tpl__CreatePrivacyMaskResponse *pstRsp)
{
    const struct tplt__PrivacyMask *pstMask = pstReq != nullptr ? pstReq->PrivacyMask : nullptr;
    if (MaskSrcToken(pstMask) == nullptr || pstMask->Area == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(MaskSrcToken(pstMask), &stCode) != 0)
        return kInvalidArgVal;
    uint8_t u8Max = 0;
    uint8_t u8Support = 0;
    if (QueryMaskCap(stCode, &u8Max, &u8Support) != 0)
        return kAction;
    const uint32_t u32Chl = stCode.u8MappingChlIndex;
    if (u8Support != 1) {
        ONS_LOG(BP_LOG_ERROR, kNotSupported, "the channel:[%u] is not support to config privacy mask.", u32Chl);
        return kNotSupported;
    }
    ONS_PRIVACY_MASK_AREA_S stArea{};
    if (ONS_PRIVACY_MASK_ConvertAreaFromSoap(pstMask->Area, &stArea) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input privacy mask area invalid.");
        return kInvalidArgVal;
    }
    MASKS_S st{};
    if (GetMasks(stCode, &st) != 0)
        return kAction;
    // kSlots stands for "no free slot" until one is found.
    uint32_t u32Slot = kSlots;
    uint32_t u32InUse = 0;
    // With the switch off, the slots may still be flagged enabled from earlier use. Turning the
    // switch on would bring those masks back, so their flags are cleared first and the new mask
    // takes slot 0.
    if (st.u32Enable != 1) {
        st.u32Enable = 1;
        for (ONS_PRIVACY_MASK_AREA_S &a : st.astArea)
            a.u32Enable = 0;
        u32Slot = 0;
    } else {
        for (uint32_t i = 0; i < kSlots; i++) {
            // The lowest free slot wins, so the id of a deleted mask is given out again: with 0
            // and 2 in use, the new mask gets slot 1 and token id 2.
            if (st.astArea[i].u32Enable != 1) {
                u32Slot = i;
                break;
            }
        }
        u32InUse = u32Slot;
    }
    if (u32Slot >= kSlots || u32InUse == u8Max) {
        ONS_LOG(BP_LOG_ERROR, kMaxMasks, "the channel:[%u] is reach the max num of privacy masks.", u32Chl);
        return kMaxMasks;
    }
    // The converted area already carries u32Enable 1, so this assignment also marks the slot as
    // used.
    st.astArea[u32Slot] = stArea;
    if (SetMasks(stCode, st) != 0)
        return kAction;
    pstRsp->Token = MaskToken(u32Chl, u32Slot + 1);
    return pstRsp->Token != nullptr ? 0 : kOutOfMemory;
}

// Moves an existing mask and never creates one: the token must name a slot that is enabled
// already. The token is parsed before any request goes out, so a malformed one costs no exchange
// with the other modules.
uint32_t SetMask(const struct _tpl__SetPrivacyMask *pstReq)
{
    const struct tplt__PrivacyMask *pstMask = pstReq != nullptr ? pstReq->PrivacyMask : nullptr;
    if (MaskSrcToken(pstMask) == nullptr || pstMask->Area == nullptr || pstMask->Token == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(MaskSrcToken(pstMask), &stCode) != 0)
        return kInvalidArgVal;
    uint32_t u32Slot = 0;
    if (ONS_PRIVACY_MASK_ParseToken(pstMask->Token, stCode.u8MappingChlIndex, &u32Slot) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "privacy mask token:[%s] is invalid.", pstMask->Token);
        return kInvalidArgVal;
    }
    uint8_t u8Max = 0;
    uint8_t u8Support = 0;
    if (QueryMaskCap(stCode, &u8Max, &u8Support) != 0)
        return kAction;
    const uint32_t u32Chl = stCode.u8MappingChlIndex;
    if (u8Support != 1) {
        ONS_LOG(BP_LOG_ERROR, kNotSupported, "the channel:[%u] is not support to config privacy mask.", u32Chl);
        return kNotSupported;
    }
    ONS_PRIVACY_MASK_AREA_S stArea{};
    if (ONS_PRIVACY_MASK_ConvertAreaFromSoap(pstMask->Area, &stArea) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input privacy mask area invalid  channel:[%u] mask token:[%s].", u32Chl,
                pstMask->Token);
        return kInvalidArgVal;
    }
    MASKS_S st{};
    if (GetMasks(stCode, &st) != 0)
        return kAction;
    // Must come after GetMasks, as only the stored state tells whether the slot is in use. Without
    // it a set could fill an empty slot, bypassing the limit checks in CreateMask.
    if (st.u32Enable != 1 || st.astArea[u32Slot].u32Enable != 1) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "privacy mask token:[%s] is not exist.", pstMask->Token);
        return kInvalidArgVal;
    }
    // Replaces the coordinates and keeps the slot enabled, since the conversion sets u32Enable to
    // 1.
    st.astArea[u32Slot] = stArea;
    return SetMasks(stCode, st) != 0 ? kAction : 0;
}

// Empties one slot and writes all four back. The other masks keep their slots, and so their tokens
// stay valid.
uint32_t DeleteMask(const struct _tpl__DeletePrivacyMask *pstReq)
{
    // 63 characters are what the buffer in ParseToken holds besides the terminator, so a token
    // that passes here is parsed whole.
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstReq->Token == nullptr ||
        strlen(pstReq->Token) > 63) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param invalid.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    if (Channel(pstReq->VideoSourceToken, &stCode) != 0)
        return kInvalidArgVal;
    uint32_t u32Slot = 0;
    if (ONS_PRIVACY_MASK_ParseToken(pstReq->Token, stCode.u8MappingChlIndex, &u32Slot) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "privacy mask token:[%s] is not exist.", pstReq->Token);
        return kInvalidArgVal;
    }
    MASKS_S st{};
    if (GetMasks(stCode, &st) != 0)
        return kAction;
    // Deleting a mask that is already gone succeeds without a write, so a repeated request does no
    // harm.
    if (st.u32Enable != 1 || st.astArea[u32Slot].u32Enable != 1)
        return 0;
    // The channel switch stays on even when this was the last mask; GetMasksOp then finds no
    // enabled slot and answers with an empty list.
    st.astArea[u32Slot] = ONS_PRIVACY_MASK_AREA_S{};
    return SetMasks(stCode, st) != 0 ? kAction : 0;
}

} // namespace

// Accepts the four corners in any order. Four different points with at most two x values and at
// most two y values can only be all four corners of an axis-parallel rectangle, so no further
// shape test is needed. On failure the output is left untouched.
uint32_t ONS_PRIVACY_MASK_ConvertAreaFromSoap(const struct tplt__MaskPolygon *pstPoly, ONS_PRIVACY_MASK_AREA_S *pstOut)
{
    if (pstPoly == nullptr || pstPoly->PointCount != 4 || pstPoly->__sizePoint != 4) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "point num must be 4.");
        return kInvalidArgVal;
    }
    if (pstPoly->Point == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "point is null.");
        return kInvalidArgVal;
    }
    float afX[4];
    float afY[4];
    for (int i = 0; i < 4; i++) {
        const struct tt__Vector &p = pstPoly->Point[i];
        // The range tests are written as "not inside" rather than "outside" because comparisons
        // with NaN are false: this form refuses NaN, the other would let it through.
        if (p.x == nullptr || p.y == nullptr || !(*p.x >= -1.0f && *p.x <= 1.0f) || !(*p.y >= -1.0f && *p.y <= 1.0f)) {
            ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "point is invailed.");
            return kInvalidArgVal;
        }
        afX[i] = *p.x;
        afY[i] = *p.y;
        for (int j = 0; j < i; j++) {
            // Exact comparison, against the points read so far. Without this test, two corners
            // each given twice would pass the count of distinct values below.
            if (afX[j] == afX[i] && afY[j] == afY[i]) {
                ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "point is invailed.");
                return kInvalidArgVal;
            }
        }
    }
    // Counts a value only at its first appearance: 0.5, 0.5, -0.5, -0.5 gives 1 + 0 + 1 + 0 = 2.
    auto Distinct = [](const float *pf) {
        int n = 0;
        for (int i = 0; i < 4; i++) {
            bool bSeen = false;
            for (int j = 0; j < i; j++)
                bSeen = bSeen || pf[j] == pf[i];
            n += bSeen ? 0 : 1;
        }
        return n;
    };
    // A third x or y value means a slanted or irregular shape. The match is exact, so corners that
    // should share an edge must carry the identical float.
    if (Distinct(afX) > 2 || Distinct(afY) > 2) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "point is invailed.");
        return kInvalidArgVal;
    }
    // Taking the extremes of each axis makes the result independent of the corner the client
    // starts with and of the direction it goes round.
    float fMinX = afX[0];
    float fMaxX = afX[0];
    float fMinY = afY[0];
    float fMaxY = afY[0];
    for (int i = 1; i < 4; i++) {
        fMinX = afX[i] < fMinX ? afX[i] : fMinX;
        fMaxX = afX[i] > fMaxX ? afX[i] : fMaxX;
        fMinY = afY[i] < fMinY ? afY[i] : fMinY;
        fMaxY = afY[i] > fMaxY ? afY[i] : fMaxY;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "fMinX=%f fMaxY=%f fMaxX=%f fMinY=%f", static_cast<double>(fMinX),
            static_cast<double>(fMaxY), static_cast<double>(fMaxX), static_cast<double>(fMinY));
    *pstOut = ONS_PRIVACY_MASK_AREA_S{};
    pstOut->u32Enable = 1;
    // Maps -1..1 to 0..10000 and cuts off the fraction: -0.5 gives 0.5 * 0.5 * 10000 = 2500. The
    // range test above keeps the value from being negative, which the conversion to unsigned
    // needs.
    pstOut->u32TopLeftX = static_cast<uint32_t>((fMinX + 1.0f) * 0.5f * 10000.0f);
    pstOut->u32BottomRightX = static_cast<uint32_t>((fMaxX + 1.0f) * 0.5f * 10000.0f);
    // The largest y becomes the top, because the axis is turned: 0.5 gives 10000 - 7500 = 2500,
    // and a lowest y of -1 gives 10000 for the bottom.
    pstOut->u32TopLeftY = static_cast<uint32_t>(10000.0f - (fMaxY + 1.0f) * 0.5f * 10000.0f);
    pstOut->u32BottomRightY = static_cast<uint32_t>(10000.0f - (fMinY + 1.0f) * 0.5f * 10000.0f);
    ONS_LOG(BP_LOG_DETAIL, 0, "u32TopLeftX=%u u32TopLeftY=%u u32BottomRightX=%u u32BottomRightY=%u",
            pstOut->u32TopLeftX, pstOut->u32TopLeftY, pstOut->u32BottomRightX, pstOut->u32BottomRightY);
    return 0;
}

// Reverse of MaskToken: takes the prefix, the channel and the one-based id apart and returns the
// zero-based slot. For channel 0, "privacy_mask_token_0_3" gives 2. The token must name the
// channel passed in, and the output is written only on success. Whether the slot holds a mask is
// left to the caller.
uint32_t ONS_PRIVACY_MASK_ParseToken(const char *pszToken, uint32_t u32Chl, uint32_t *pu32Slot)
{
    if (pszToken == nullptr || pu32Slot == nullptr)
        return BP_E_PARAM;
    char sz[64] = {};
    snprintf(sz, sizeof(sz), "%s", pszToken);
    const size_t ulPrefix = strlen(kTokenPrefix);
    if (strncmp(sz, kTokenPrefix, ulPrefix) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input param invalid.");
        return BP_E_PARAM;
    }
    const char *pszChl = sz + ulPrefix;
    // The search starts behind the prefix, which contains underscores itself.
    const char *pszSep = strchr(pszChl, '_');
    if (pszSep == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "can not find '_' between channel index and token id.");
        return BP_E_PARAM;
    }
    /* Digit runs read with a bound so that a long run cannot wrap into a
     * valid number. */
    auto Read = [](const char *p, const char *pEnd, uint32_t *pu32) {
        uint64_t u64 = 0;
        for (; p < pEnd; p++) {
            // Refuses signs, blanks and any further '_', so nothing may follow the id.
            if (*p < '0' || *p > '9')
                return false;
            u64 = u64 * 10 + static_cast<uint64_t>(*p - '0');
            // Tested after every digit, so the 64-bit sum cannot overflow either. "4294967297"
            // would wrap to 1 in 32 bits; here its last digit takes the sum past the limit and the
            // token is refused.
            if (u64 > 0xFFFFFFFFu)
                return false;
        }
        *pu32 = static_cast<uint32_t>(u64);
        return true;
    };
    uint32_t u32Idx = 0;
    // Read accepts an empty run and yields 0, so the empty channel in "privacy_mask_token__1" has
    // to be caught separately or it would pass for channel 0.
    if (!Read(pszChl, pszSep, &u32Idx) || pszSep == pszChl || u32Idx != u32Chl) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "channel index is invailed.");
        return BP_E_PARAM;
    }
    uint32_t u32Id = 0;
    const char *pszId = pszSep + 1;
    // The empty id is caught first for the same reason, and the range 1..4 keeps the subtraction
    // below from wrapping and the slot within astArea.
    if (*pszId == '\0' || !Read(pszId, pszId + strlen(pszId), &u32Id) || u32Id < 1 || u32Id > kSlots) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "mask id is invailed.");
        return BP_E_PARAM;
    }
    *pu32Slot = u32Id - 1;
    return 0;
}

extern "C" {

// As in the handlers below, the current soap context is stored before anything else, since the
// helpers called from here on are not given it as an argument. A failed check ends the call before
// the request is looked at; otherwise ONS_ProcessResult turns the numeric result into the return
// value.
int __tpl__GetPrivacyMaskOptions(struct soap *pstSoap, struct _tpl__GetPrivacyMaskOptions *pstReq,
                                 struct _tpl__GetPrivacyMaskOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetMaskOptions(pstReq, pstRsp));
}

int __tpl__GetPrivacyMasks(struct soap *pstSoap, struct _tpl__GetPrivacyMasks *pstReq,
                           struct _tpl__GetPrivacyMasksResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetMasksOp(pstReq, pstRsp));
}

int __tpl__GetPrivacyMask(struct soap *pstSoap, struct _tpl__GetPrivacyMask *pstReq,
                          struct _tpl__GetPrivacyMaskResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetMask(pstReq, pstRsp));
}

// The handlers that change masks ask for USER_AUTH_CONFIG, while those that read use the plain
// ONS_PUB_Verify. The channel given to the check is a fixed 0, because the real one is resolved
// from the token only later, inside CreateMask.
int __tpl__CreatePrivacyMask(struct soap *pstSoap, struct _tpl__CreatePrivacyMask *pstReq,
                             struct _tpl__CreatePrivacyMaskResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(CreateMask(pstReq, pstRsp));
}

// The response has no name because SetMask has nothing to report beyond its result code.
int __tpl__SetPrivacyMask(struct soap *pstSoap, struct _tpl__SetPrivacyMask *pstReq,
                          struct _tpl__SetPrivacyMaskResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(SetMask(pstReq));
}

// As with setting a mask, only the result code matters, so the response is left alone.
int __tpl__DeletePrivacyMask(struct soap *pstSoap, struct _tpl__DeletePrivacyMask *pstReq,
                             struct _tpl__DeletePrivacyMaskResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(DeleteMask(pstReq));
}

} // extern "C"
