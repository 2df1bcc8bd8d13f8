/*
 * Privacy-mask client (private extension, plus address): the camera's
 * masks read into four areas, made equal to a channel's wanted areas one
 * request at a time, and the camera's mask capability.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/oag/onvif/oag_onvif_imaging_internal.h"

namespace {

// User and password may be empty strings but not null, while the address and the token go through
// OAG_Img_Text; pRecord is untyped so that the mask and the capability calls can share this check.
bool MaskBadArgs(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszToken, const void *pRecord)
{
    return !OAG_Img_Text(pszUrl) || !pszUser || !pszPasswd || !OAG_Img_Text(pszToken) || !pRecord;
}

/* The signature before every request, as the mask service expects it. */
void Sign(OAG_SOAP_CTX_S *pstSoap, const char *pszUser, const char *pszPasswd)
{
    (void)OAG_Onvif_EncryptHeader(pszUser, pszPasswd, pstSoap);
}

/* 0, or 112 when the masks cannot be read. */
uint32_t GetPrivacyMasks(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken,
                         OAG_PRIVACY_MASK_AREA_S *pstAreas)
{
    // The request takes a non-const string, so the token is copied into context memory, which
    // gSOAP releases together with the context.
    struct _tpl__GetPrivacyMasks stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tpl__GetPrivacyMasksResponse stRsp = {};
    if (soap_call___tpl__GetPrivacyMasks(pstSoap, pszUrl, nullptr, &stReq, &stRsp)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG GetPrivacyMasks error.");
        return BP_E_GENERAL;
    }
    // Entries that cannot be used are skipped one by one, so one odd mask does not lose the
    // others. Slots that no entry names keep what the caller put in them.
    for (int i = 0; stRsp.PrivacyMask && i < stRsp.__sizePrivacyMask; i++) {
        const struct tplt__PrivacyMask &stMask = stRsp.PrivacyMask[i];
        if (!stMask.Token) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG the PrivacyMask token is NULL.");
            continue;
        }
        // The token is read as a decimal slot number, the same text SetPrivacyMask and
        // DeletePrivacyMask write from an index, so "2" lands in pstAreas[2].
        const uint8_t u8Index = static_cast<uint8_t>(strtoul(stMask.Token, nullptr, 10));
        if (u8Index >= OAG_PRIVACY_MASK_AREA_NUM) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG the PrivacyMask Index:[%u] is error.", unsigned(u8Index));
            continue;
        }
        if (!stMask.Area || stMask.Area->PointCount != 4)
            continue;
        // Enabled before the points are checked: the mask exists on the camera even if its corners
        // cannot be read, so a later set changes or deletes it instead of creating a second one.
        pstAreas[u8Index].u8Enable = 1;
        /* Both read points must be there (the count is the camera's word). */
        if (!stMask.Area->Point || stMask.Area->__sizePoint < 4) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "invalid privacy mask position.");
            continue;
        }
        __Oag_Onvif_Mask_ConvertPosition(stMask.Area->Point, &pstAreas[u8Index]);
    }
    return 0;
}

/* The mask of a create or set request; null after "malloc memory failed.". */
struct tplt__PrivacyMask *MakeMask(OAG_SOAP_CTX_S *pstSoap, const char *pszToken, const OAG_PRIVACY_MASK_AREA_S &stArea)
{
    // All pieces are requested first and checked once. Whatever was obtained before a failure
    // belongs to the context, so the early return has nothing to free.
    auto *pstMask = OAG_Img_New<struct tplt__PrivacyMask>(pstSoap);
    auto *pstSrc = OAG_Img_New<struct tplt__MaskVideoSource>(pstSoap);
    auto *pstPoly = OAG_Img_New<struct tplt__MaskPolygon>(pstSoap);
    auto *pstPoints = static_cast<struct tt__Vector *>(soap_malloc(pstSoap, 4 * sizeof(struct tt__Vector)));
    auto *pfXY = static_cast<float *>(soap_malloc(pstSoap, 8 * sizeof(float)));
    char *pszCopy = soap_strdup(pstSoap, pszToken);
    if (!pstMask || !pstSrc || !pstPoly || !pstPoints || !pfXY || !pszCopy) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "malloc memory failed.");
        return nullptr;
    }
    // soap_malloc does not clear memory, so each point gets its pointers here, before
    // __Oag_Onvif_Mask_ConvertRect writes through them. Point i uses floats 2i and 2i + 1; point 3
    // uses pfXY[6] and pfXY[7].
    for (int i = 0; i < 4; i++) {
        pstPoints[i].x = &pfXY[2 * i];
        pstPoints[i].y = &pfXY[2 * i + 1];
    }
    __Oag_Onvif_Mask_ConvertRect(&stArea, pstPoints);
    pstSrc->VideoSourceToken = pszCopy;
    pstPoly->PointCount = 4;
    pstPoly->__sizePoint = 4;
    pstPoly->Point = pstPoints;
    pstMask->VideoSource = pstSrc;
    pstMask->Area = pstPoly;
    return pstMask;
}

// Sends the mask as MakeMask built it: the slot number is not part of the request, and Token and
// Value are filled only by SetPrivacyMask.
uint32_t CreatePrivacyMask(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken,
                           const OAG_PRIVACY_MASK_AREA_S &stArea)
{
    // MakeMask has already logged its failure, so only the code is returned.
    struct tplt__PrivacyMask *pstMask = MakeMask(pstSoap, pszToken, stArea);
    if (!pstMask)
        return BP_E_NOMEM;
    struct _tpl__CreatePrivacyMask stReq = {pstMask};
    struct _tpl__CreatePrivacyMaskResponse stRsp = {};
    if (soap_call___tpl__CreatePrivacyMask(pstSoap, pszUrl, nullptr, &stReq, &stRsp)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG create PrivacyMask failed VideoSourceToken:[%s].", pszToken);
        return BP_E_GENERAL;
    }
    return 0;
}

// Replaces the mask in one slot: the same body as a create, plus the slot number as Token and a
// Value of 0.
uint32_t SetPrivacyMask(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, uint32_t u32Index,
                        const OAG_PRIVACY_MASK_AREA_S &stArea)
{
    struct tplt__PrivacyMask *pstMask = MakeMask(pstSoap, pszToken, stArea);
    char szIndex[64];
    snprintf(szIndex, sizeof(szIndex), "%u", u32Index);
    int *ps32Value = static_cast<int *>(soap_malloc(pstSoap, sizeof(int)));
    char *pszIndex = soap_strdup(pstSoap, szIndex);
    // Logs only when MakeMask succeeded, because a null mask was already reported there and would
    // otherwise appear twice.
    if (!pstMask || !ps32Value || !pszIndex) {
        if (pstMask)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "malloc memory failed.");
        return BP_E_NOMEM;
    }
    *ps32Value = 0;
    pstMask->Value = ps32Value;
    pstMask->Token = pszIndex;
    struct _tpl__SetPrivacyMask stReq = {pstMask};
    struct _tpl__SetPrivacyMaskResponse stRsp = {};
    if (soap_call___tpl__SetPrivacyMask(pstSoap, pszUrl, nullptr, &stReq, &stRsp)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG set PrivacyMask error Index:[%u].", u32Index);
        return BP_E_GENERAL;
    }
    return 0;
}

// Needs only the slot number, with no area and no video source token.
uint32_t DeletePrivacyMask(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, uint32_t u32Index)
{
    char szIndex[64];
    snprintf(szIndex, sizeof(szIndex), "%u", u32Index);
    // The stack buffer can go straight into the request, since it outlives the call that sends it.
    struct _tpl__DeletePrivacyMask stReq = {nullptr, szIndex};
    struct _tpl__DeletePrivacyMaskResponse stRsp = {};
    if (soap_call___tpl__DeletePrivacyMask(pstSoap, pszUrl, nullptr, &stReq, &stRsp)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG delete PrivacyMask error Index:[%u].", u32Index);
        return BP_E_GENERAL;
    }
    return 0;
}

} // namespace

// Turns 0 to 10000 picture coordinates, counted from the top left, into the -1 to 1 range. A
// corner at (2500, 2500) becomes (-0.5, 0.5). Coordinates must not exceed 10000, because the y
// flip subtracts them from 10000 in unsigned arithmetic.
void __Oag_Onvif_Mask_ConvertRect(const OAG_PRIVACY_MASK_AREA_S *pstArea, struct tt__Vector *pstPoints)
{
    if (!pstArea || !pstPoints)
        return;
    // Doubles first, then scales: 0 gives -1, 5000 gives 0 and 10000 gives 1.
    auto fnNorm = [](uint32_t u32) { return float(u32 + u32) / 10000.0f - 1.0f; };
    const float fLeft = fnNorm(pstArea->u32TopLeftX);
    const float fRight = fnNorm(pstArea->u32BottomRightX);
    /* ONVIF's y grows upward. */
    const float fTop = fnNorm(10000u - pstArea->u32TopLeftY);
    const float fBottom = fnNorm(10000u - pstArea->u32BottomRightY);
    // The corners run top left, bottom left, bottom right, top right.
    // __Oag_Onvif_Mask_ConvertPosition relies on this order when it takes points 0 and 2 as the
    // two opposite corners.
    const float afXY[4][2] = {{fLeft, fTop}, {fLeft, fBottom}, {fRight, fBottom}, {fRight, fTop}};
    for (int i = 0; i < 4; i++) {
        if (pstPoints[i].x)
            *pstPoints[i].x = afXY[i][0];
        if (pstPoints[i].y)
            *pstPoints[i].y = afXY[i][1];
    }
}

// The way back from the camera's range: (-0.5, 0.5) becomes x 2500 and y 10000 - 7500 = 2500. The
// array must hold at least three points, which GetPrivacyMasks checks by asking for four.
void __Oag_Onvif_Mask_ConvertPosition(const struct tt__Vector *pstPoints, OAG_PRIVACY_MASK_AREA_S *pstArea)
{
    if (!pstPoints || !pstArea)
        return;
    /* A point without a coordinate leaves the area as it was. */
    const struct tt__Vector &stP0 = pstPoints[0];
    // Points 0 and 2 lie on a diagonal, so they alone fix the rectangle; points 1 and 3 are not
    // read.
    const struct tt__Vector &stP2 = pstPoints[2];
    if (!stP0.x || !stP0.y || !stP2.x || !stP2.y)
        return;
    /* A point past the picture's edge stays on it (no wrap below 0). */
    auto fnUnit = [](float f) {
        // The cap at 10000 also keeps the y subtractions below from wrapping: an input of 1.2
        // would scale to about 11000 but yields 10000, hence y 0.
        const uint32_t u32 = OAG_Img_TruncU((f + 1.0f) * 0.5f * 10000.0f);
        return u32 > 10000u ? 10000u : u32;
    };
    pstArea->u32TopLeftX = fnUnit(*stP0.x);
    pstArea->u32TopLeftY = 10000u - fnUnit(*stP0.y);
    pstArea->u32BottomRightX = fnUnit(*stP2.x);
    pstArea->u32BottomRightY = 10000u - fnUnit(*stP2.y);
}

// Reads the masks into the caller's record. Slots and u32Enable are only switched on, not cleared,
// on success, so the record should arrive zeroed.
uint32_t OAG_Onvif_Mask_GetPrivacyMasksInfo(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszVideoSourceToken, OAG_PRIVACY_MASK_S *pstMask)
{
    if (MaskBadArgs(pszPlusUrl, pszUser, pszPasswd, pszVideoSourceToken, pstMask)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Mask_Soap_Init, OAG_Onvif_Mask_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Mask_Soap_Init fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    // A failed read returns before any area is written, so only the overall switch is changed
    // here.
    if (GetPrivacyMasks(pstSoap, pszPlusUrl, pszVideoSourceToken, pstMask->astArea) != 0) {
        pstMask->u32Enable = 0;
        return BP_E_GENERAL;
    }
    for (const OAG_PRIVACY_MASK_AREA_S &stArea : pstMask->astArea)
        if (stArea.u8Enable == 1)
            pstMask->u32Enable = 1;
    return 0;
}

// Reads the camera's masks first, then sends only the requests needed to reach the wanted state,
// slot by slot. Slots that already match cost no request.
uint32_t OAG_Onvif_Mask_SetPrivacyMasksInfo(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszVideoSourceToken, const OAG_PRIVACY_MASK_S *pstMask)
{
    if (MaskBadArgs(pszPlusUrl, pszUser, pszPasswd, pszVideoSourceToken, pstMask)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Mask_Soap_Init, OAG_Onvif_Mask_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Mask_Soap_Init fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    // Zeroed, so a slot the camera does not report counts as disabled in the comparison below.
    OAG_PRIVACY_MASK_AREA_S astCur[OAG_PRIVACY_MASK_AREA_NUM] = {};
    // Without the current state there is nothing to compare with, so no change is sent.
    if (GetPrivacyMasks(pstSoap, pszPlusUrl, pszVideoSourceToken, astCur) != 0)
        return BP_E_GENERAL;
    /* Every area is tried; the first failure is the answer. */
    uint32_t u32First = 0;
    auto fnKeep = [&u32First](uint32_t u32Ret) {
        if (u32First == 0)
            u32First = u32Ret;
    };
    for (uint32_t i = 0; i < OAG_PRIVACY_MASK_AREA_NUM; i++) {
        const OAG_PRIVACY_MASK_AREA_S &stCur = astCur[i];
        const OAG_PRIVACY_MASK_AREA_S &stWant = pstMask->astArea[i];
        // With the overall switch off, the areas' own settings are ignored and every mask found on
        // the camera is deleted.
        if (pstMask->u32Enable == 0) {
            if (stCur.u8Enable == 1) {
                Sign(pstSoap, pszUser, pszPasswd);
                fnKeep(DeletePrivacyMask(pstSoap, pszPlusUrl, i));
            }
            continue;
        }
        // Absent and wanted creates, present and unwanted deletes, present and wanted with a
        // differing corner sets. For example, a current right edge of 5000 against a wanted 6000
        // sends one set request.
        if (stCur.u8Enable != 1 && stWant.u8Enable == 1) {
            Sign(pstSoap, pszUser, pszPasswd);
            fnKeep(CreatePrivacyMask(pstSoap, pszPlusUrl, pszVideoSourceToken, stWant));
        } else if (stCur.u8Enable == 1 && stWant.u8Enable == 0) {
            Sign(pstSoap, pszUser, pszPasswd);
            fnKeep(DeletePrivacyMask(pstSoap, pszPlusUrl, i));
        } else if (stCur.u8Enable == 1 && stWant.u8Enable == 1 &&
                   (stCur.u32TopLeftX != stWant.u32TopLeftX || stCur.u32TopLeftY != stWant.u32TopLeftY ||
                    stCur.u32BottomRightX != stWant.u32BottomRightX ||
                    stCur.u32BottomRightY != stWant.u32BottomRightY)) {
            Sign(pstSoap, pszUser, pszPasswd);
            fnKeep(SetPrivacyMask(pstSoap, pszPlusUrl, pszVideoSourceToken, i, stWant));
        }
    }
    return u32First;
}

// Support is reported through u8Support, not the return code: a camera without rectangle masks
// also returns 0 and leaves the record untouched, so it should arrive zeroed.
uint32_t OAG_Onvif_Mask_GetPrivacyMaskCap(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszVideoSourceToken, OAG_PRIVACY_MASK_CAP_S *pstCap)
{
    if (MaskBadArgs(pszPlusUrl, pszUser, pszPasswd, pszVideoSourceToken, pstCap)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Mask_Soap_Init, OAG_Onvif_Mask_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Mask_Soap_Init fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__GetPrivacyMaskOptions stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _tpl__GetPrivacyMaskOptionsResponse stRsp = {};
    if (soap_call___tpl__GetPrivacyMaskOptions(pstSoap, pszPlusUrl, nullptr, &stReq, &stRsp)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "OAG GetPrivacyMaskOptions failed.");
        return BP_E_PARAM;
    }
    const struct tplt__PrivacyMaskOptions *pstOpt = stRsp.Options;
    if (!pstOpt || pstOpt->__sizeMaskType == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "not support privacy mask.");
        return 0;
    }
    bool bRect = false;
    const uint8_t u8Num = static_cast<uint8_t>(pstOpt->__sizeMaskType);
    // Type 0 is the one accepted as a rectangle. The test for a positive size stops a negative
    // count from being cast into a large loop bound.
    for (uint8_t i = 0; pstOpt->MaskType && pstOpt->__sizeMaskType > 0 && i < u8Num; i++)
        bRect |= pstOpt->MaskType[i] == 0;
    if (!bRect) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "not support Rectangle privacy mask.");
        return 0;
    }
    pstCap->u8Support = 1;
    // Capped because reading and setting handle only OAG_PRIVACY_MASK_AREA_NUM slots, whatever the
    // camera offers.
    const uint8_t u8Max = static_cast<uint8_t>(pstOpt->MaximumNumber);
    pstCap->u8MaxNum = u8Max > OAG_PRIVACY_MASK_AREA_NUM ? OAG_PRIVACY_MASK_AREA_NUM : u8Max;
    // Two fixed pairs of minimum and maximum, not taken from the answer; they match the range
    // __Oag_Onvif_Mask_ConvertRect produces.
    pstCap->afRange[0] = -1.0f;
    pstCap->afRange[1] = 1.0f;
    pstCap->afRange[2] = -1.0f;
    pstCap->afRange[3] = 1.0f;
    return 0;
}
