/*
 * Image settings of the workers: display settings (10135) and advanced
 * image settings (10052). Each channel's request is compared with what the
 * device record last saw of the camera; only the first difference is sent
 * (as the changed item the device kinds act on), and nothing at all when
 * nothing changed.
 */
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"

namespace {

constexpr uint32_t kCfgImageDisplay = 6;
constexpr uint32_t kCfgImageAdvanced = 43;

// Display settings are compared and stored as one run of 12 bytes; this keeps the two parts of the
// request in step with the 12-byte buffers below.
static_assert(sizeof(OAG_IMAGE_DISPLAY_S) + sizeof(OAG_IMAGE_PARAM_S::au8Display2) == 12);
// CompareAdvanced reads this struct as an array of 23 words, so fields 1 to 23 must fill it
// without gaps.
static_assert(sizeof(OAG_IMAGE_ADVANCED_S) == sizeof(uint32_t) * 23);

/* One row of the advanced-settings compare: fields (from 1; a second one
 * or 0), the changed item, and whether a 0 in the request's first field
 * matches anything. */
struct AdvRow {
    // Field numbers start at 1, so field 11 is word 10 of the block; 0 in u8Field2 means the row
    // has no second field.
    uint8_t u8Field;
    uint8_t u8Field2;
    uint8_t u8Item;
    bool bZeroAny;
};
// Row order decides which change is reported when several fields differ. If fields 5 and 11 both
// changed, the result is item 18, because the row of field 11 stands first.
const AdvRow g_astAdvRows[] = {
    {1, 0, 8, true},   {2, 0, 9, false},   {3, 0, 10, false},  {4, 0, 11, false},  {11, 0, 18, false},
    {12, 0, 19, true}, {5, 0, 12, true},   {6, 0, 13, true},   {7, 0, 14, true},   {8, 0, 15, false},
    {9, 0, 16, false}, {10, 0, 17, false}, {13, 14, 20, true}, {15, 0, 21, true},  {16, 0, 22, false},
    {17, 0, 23, true}, {18, 19, 24, false}, {20, 0, 25, true}, {21, 0, 26, false}, {22, 0, 27, true},
    {23, 0, 28, false},
};

/* The first changed item of the request against the record; 0 for none. */
uint32_t CompareAdvanced(const uint32_t *pu32Req, const uint32_t *pu32Rec)
{
    for (const AdvRow &st : g_astAdvRows) {
        uint32_t u32Req = pu32Req[st.u8Field - 1];
        // For a row with bZeroAny, a requested 0 against a recorded 50 is no change; for field 2,
        // which lacks the flag, the same values give item 9.
        bool bDiff = u32Req != pu32Rec[st.u8Field - 1] && !(st.bZeroAny && u32Req == 0);
        // The zero rule does not cover the second field: field 14 requested as 0 against a
        // recorded 5 reports item 20.
        if (st.u8Field2 != 0)
            bDiff |= pu32Req[st.u8Field2 - 1] != pu32Rec[st.u8Field2 - 1];
        if (bDiff)
            return st.u8Item;
    }
    return 0;
}

/* Display bytes 0-3 and 6-7 always count, byte 4 (mirror) only when set;
 * bytes 5 and 8 never. */
uint32_t CompareDisplay(const uint8_t *pu8Req, const uint8_t *pu8Rec)
{
    // Items follow the byte number plus one up to byte 4, but bytes 6 and 7 are items 6 and 7, so
    // the item cannot be computed from the byte.
    const struct {
        uint8_t u8Byte, u8Item;
    } astRows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {6, 6}, {7, 7}};
    for (const auto &st : astRows) {
        // A mirror byte of 0 is passed over even when the record holds another value, and the
        // search goes on with byte 6.
        if (pu8Req[st.u8Byte] == pu8Rec[st.u8Byte] || (st.u8Byte == 4 && pu8Req[4] == 0))
            continue;
        return st.u8Item;
    }
    return 0;
}

/* Items whose value the camera may round: read back and put to "conf". */
bool ReadBackItem(uint32_t u32Item)
{
    // In terms of the table above these are fields 1, 11, 15, 17, 20 and 22.
    return u32Item == 8 || u32Item == 18 || u32Item == 21 || u32Item == 23 || u32Item == 25 || u32Item == 27;
}

// Compares, sends, updates the record and, for some items, reads the camera back. The record lock
// is taken anew for each short access and never held across a camera call.
uint32_t SetDevAdvancedImage(const VMP_RES_CODE_S &stRes, const OAG_IMAGE_PARAM_S &stReq)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to search devive info chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // Works on a copy because the request block is shared by all channels, while the changed item
    // depends on each camera's record.
    OAG_IMAGE_PARAM_S stParam = stReq;
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        stParam.u32ModifyType = CompareAdvanced(reinterpret_cast<const uint32_t *>(&stReq.stAdvanced),
                                                pstDev->au32AdvImage);
    }
    // No difference counts as success, and the camera is not contacted.
    if (stParam.u32ModifyType == 0) {
        OAG_Dev_ReleaseDev(pstDev);
        return BP_OK;
    }
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgImageAdvanced, 0, &stParam);
    // The record is left as it was on failure, so repeating the same request finds the difference
    // again and retries.
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]set advanced image failed, DevCode is : %s.", u32Ret,
                pstDev->szDevCode);
        OAG_Dev_ReleaseDev(pstDev);
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        memcpy(pstDev->au32AdvImage, &stReq.stAdvanced, sizeof(pstDev->au32AdvImage));
    }
    // From here on the camera has accepted the setting, yet a failed read-back or a failed put to
    // "conf" still becomes this channel's result.
    if (ReadBackItem(stParam.u32ModifyType)) {
        OAG_IMAGE_ADVANCED_S stGot = {};
        u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgImageAdvanced, 0, &stGot);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_DETAIL, u32Ret, "get advanced image param fail, szDevCode is: %s.", pstDev->szDevCode);
        } else {
            {
                std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
                // The camera's own values replace the requested ones, so the next compare runs
                // against what the camera really holds.
                memcpy(pstDev->au32AdvImage, &stGot, sizeof(pstDev->au32AdvImage));
            }
            u32Ret = OAG_Mgr_PutIpcImageInfo("conf", pstDev);
            if (u32Ret != BP_OK)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc basic info to CONF fail, szDevCode is: %s.", pstDev->szDevCode);
        }
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// Follows the same course as SetDevAdvancedImage but without a read-back: the requested bytes
// become the record once the camera accepts them.
uint32_t SetDevVideoDisplay(const VMP_RES_CODE_S &stRes, const OAG_IMAGE_PARAM_S &stReq)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // Rejoins the two parts of the request so that byte numbers match those of CompareDisplay and
    // of the record.
    uint8_t au8Req[12];
    memcpy(au8Req, &stReq.stDisplay, sizeof(stReq.stDisplay));
    memcpy(au8Req + sizeof(stReq.stDisplay), stReq.au8Display2, sizeof(stReq.au8Display2));
    OAG_IMAGE_PARAM_S stParam = stReq;
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        stParam.u32ModifyType = CompareDisplay(au8Req, pstDev->au8Display);
    }
    uint32_t u32Ret = BP_OK;
    if (stParam.u32ModifyType != 0) {
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgImageDisplay, 0, &stParam);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]set display parameters failed, DevCode is : %s.", u32Ret,
                    pstDev->szDevCode);
        } else {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            memcpy(pstDev->au8Display, au8Req, sizeof(au8Req));
        }
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* Every channel of the request in order; the first failure stops. */
template <typename M>
uint32_t ForChannels(M *pstMsg, uint32_t (*pfnSet)(const VMP_RES_CODE_S &, const OAG_IMAGE_PARAM_S &),
                     const OAG_IMAGE_PARAM_S &stParam)
{
    uint32_t u32Num = pstMsg->stResCode.Count();
    if (u32Num == 0)
        return BP_E_FAILED;
    for (uint32_t i = 0; i < u32Num; i++) {
        uint32_t u32Ret = pfnSet(*pstMsg->stResCode.At(i), stParam);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    return BP_OK;
}

} // namespace

// Gathers six separate message elements into one advanced block, then applies it to the named
// channels.
uint32_t OAG_Ctrl_Sub_ProcSetAdvancedImage(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    OAG_IMAGE_PARAM_S stParam = {};
    auto *pu8Adv = reinterpret_cast<uint8_t *>(&stParam.stAdvanced);
    // Field n starts at byte 4 * (n - 1), so field 11 starts at 40 and field 17 at 64. The six
    // copies add up to 92 bytes, the 23 words asserted above.
    memcpy(pu8Adv, pstMsg->stExposure.Body(), 40);             /* fields 1-10 */
    memcpy(pu8Adv + 40, pstMsg->stSlowShutter.Body(), 8);      /* 11-12 */
    memcpy(pu8Adv + 48, pstMsg->stBacklightWdr.Body(), 16);    /* 13-16 */
    memcpy(pu8Adv + 64, pstMsg->stDayNight.Body(), 12);        /* 17-19 */
    memcpy(pu8Adv + 76, pstMsg->stWhiteBalance.Body(), 8);     /* 20, both halves of 21 */
    memcpy(pu8Adv + 84, pstMsg->stDefog.Body(), 8);            /* 22-23 */
    uint32_t u32Ret = ForChannels(pstMsg, SetDevAdvancedImage, stParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set advanced image parameter.", u32Ret);
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Failed to set advanced image parameter.", u32Ret);
    }
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}

uint32_t OAG_Ctrl_Sub_ProcSetVideoDisplay(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_VIDEO_PARAMETER_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    OAG_IMAGE_PARAM_S stParam = {};
    // Zeroed first, so that without the extension the mirror byte stays 0 and CompareDisplay does
    // not take it as a change.
    uint8_t au8Display[12] = {};
    memcpy(au8Display, pstMsg->stDisplay.Body(), 4);
    // The extension is optional and is copied only when marked present; its 5 bytes become display
    // bytes 4 to 8.
    if (pstMsg->stDisplayExt.u32Present == 1)
        memcpy(au8Display + 4, pstMsg->stDisplayExt.Body(), 5);
    // Splits the 12 bytes over the two parts of the parameter block, in the order in which
    // SetDevVideoDisplay joins them again.
    memcpy(&stParam.stDisplay, au8Display, sizeof(stParam.stDisplay));
    memcpy(stParam.au8Display2, au8Display + sizeof(stParam.stDisplay), sizeof(stParam.au8Display2));
    uint32_t u32Ret = ForChannels(pstMsg, SetDevVideoDisplay, stParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set video display parameter.", u32Ret);
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Failed to set video display parameter.", u32Ret);
    }
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}
