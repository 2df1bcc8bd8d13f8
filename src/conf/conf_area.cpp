/*
 * Detection areas of local channels in the media driver (see conf_area.h).
 */
#include "src/conf/conf_area.h"

#include <cstring>
#include <memory>

#include "platform/drv/drv.h"
#include "platform/drv/drv_area.h"

namespace {

/* A channel that never had an area record starts from an empty one: the
 * store keeps no per-channel factory record. */
template <class R>
uint32_t ReadOrEmpty(uint32_t u32CfgId, R *pstRec)
{
    // The caller must have put the resource code into the record, as it is the key of the read.
    const uint32_t u32Ret = Cfg_Get(u32CfgId, pstRec);
    if (u32Ret != CFG_E_NOREC)
        return u32Ret;
    // The key is saved because the reset wipes the whole record, and a later Cfg_Set needs it. The
    // reset also removes whatever a reused buffer still held from another channel. Errors other
    // than CFG_E_NOREC were already returned unchanged.
    const VMP_RES_CODE_S stKey = pstRec->stResCode;
    *pstRec = R{};
    pstRec->stResCode = stKey;
    return BP_OK;
}

uint32_t DrvChl(const VMP_RES_CODE_S &st)
{
    // Packs slot, port and zero-based channel into one number: slot 1, port 2, channel 3 give
    // 0x010202. The mask keeps the subtraction within the low byte: channel 0 becomes 0xFF there
    // instead of overwriting the slot and port bits.
    return static_cast<uint32_t>(st.u8SlotID) << 16 | static_cast<uint32_t>(st.u8PortID) << 8 |
           ((st.u8MappingChlIndex - 1u) & 0xFFu);
}

// The order is left, top, right, bottom, and callers unpack by position. Only the low 16 bits
// survive, so 70000 becomes 4464.
void PutCoords(const CONF_AREA_S &stArea, uint16_t *pu16)
{
    /* The driver's fields are 16 bits wide: larger values arrive cut. */
    pu16[0] = static_cast<uint16_t>(stArea.u32TopLeftX);
    pu16[1] = static_cast<uint16_t>(stArea.u32TopLeftY);
    pu16[2] = static_cast<uint16_t>(stArea.u32BottomRightX);
    pu16[3] = static_cast<uint16_t>(stArea.u32BottomRightY);
}

DRV_DETECT_AREA_S DetectBlock(const VMP_RES_CODE_S &stCode, uint8_t u8Index, const CONF_AREA_S &stArea,
                              uint32_t u32Sens, uint32_t u32Enable)
{
    DRV_DETECT_AREA_S st{};
    st.u32Chl = DrvChl(stCode);
    st.u8AreaIndex = u8Index;
    // Two switches travel in the block: this one belongs to the single area, u32DetectOn to the
    // detection as a whole. An area can thus stay enabled while its detection is off.
    st.u8Enable = stArea.u8Enable;
    uint16_t au16[4];
    PutCoords(stArea, au16);
    st.u16TopLeftX = au16[0];
    st.u16TopLeftY = au16[1];
    st.u16BottomRightX = au16[2];
    st.u16BottomRightY = au16[3];
    // Only the low 8 bits of the sensitivity reach the driver, though the record keeps the full
    // value.
    st.u8Sensitivity = static_cast<uint8_t>(u32Sens);
    st.u32DetectOn = u32Enable;
    return st;
}

uint32_t __CONF_Areamgr_SetMotionDetectionDrv(const VMP_RES_CODE_S &stCode, uint32_t u32Enable,
                                              const CFG_MOTION_AREA_S &stRec)
{
    // Disabled areas are sent too, so that the driver learns they are off. The first failure stops
    // the loop, and areas with a lower index keep their new setting in the driver.
    for (uint8_t i = 0; i < CONF_AREA_NUM; i++) {
        DRV_DETECT_AREA_S st = DetectBlock(stCode, i, stRec.unArea.astArea[i], stRec.u32Sensitivity, u32Enable);
        const uint32_t u32Ret = DRV_MediaProc(DRV_AREA_SET_MOTION, &st, sizeof(st));
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in set motiondetect,index is %d,err is %d", i,
                     static_cast<int>(u32Ret));
            return u32Ret;
        }
    }
    return BP_OK;
}

uint32_t __CONF_Areamgr_SetTamperProofDrv(const VMP_RES_CODE_S &stCode, uint32_t u32Enable,
                                          const CFG_TAMPER_AREA_S &stRec)
{
    // Tamper detection has a single area, hence the fixed index 0.
    DRV_DETECT_AREA_S st = DetectBlock(stCode, 0, stRec.stArea, stRec.u32Sensitivity, u32Enable);
    const uint32_t u32Ret = DRV_MediaProc(DRV_AREA_SET_TAMPER, &st, sizeof(st));
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in set tamperproof,err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t __CONF_Areamgr_SetMaskDrv(const VMP_RES_CODE_S &stCode, uint32_t u32Enable, const CFG_PRIVACY_MASK_S &stRec)
{
    DRV_MASK_AREA_S st{};
    st.u32Chl = DrvChl(stCode);
    st.u8Kind = DRV_MASK_KIND_PRIVACY;
    // One block serves the whole loop: channel and kind stay the same, while the index changes
    // with each pass.
    for (uint8_t i = 0; i < CONF_AREA_NUM; i++) {
        st.u8AreaIndex = i;
        // An area is drawn only if both the mask as a whole and the area itself are on; otherwise
        // it is removed. With u32Enable 0 the loop therefore removes the areas one by one,
        // whatever the record says.
        const bool bSet = u32Enable != 0 && stRec.astArea[i].u8Enable != 0;
        if (bSet) {
            uint16_t au16[4];
            PutCoords(stRec.astArea[i], au16);
            st.u16TopLeftX = au16[0];
            st.u16TopLeftY = au16[1];
            st.u16BottomRightX = au16[2];
            st.u16BottomRightY = au16[3];
        }
        /* A removal block keeps the coordinates of the last area set. */
        const uint32_t u32Ret = DRV_MediaProc(bSet ? DRV_AREA_SET_MASK : DRV_AREA_DEL_MASK, &st, sizeof(st));
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, bSet ? "Failed in set mask.err is %d" : "Failed in del mask,err is %d",
                     static_cast<int>(u32Ret));
            // The driver's own code is only logged and a common one returned, unlike the motion
            // and tamper helpers, which pass the driver's code on.
            return CONF_E_MASK_DRV;
        }
    }
    return BP_OK;
}

/* Applies rectangles to the record's areas: 0, or 50203 for an index at
 * or above u32Areas (nothing applied). */
uint32_t ApplyRects(CONF_AREA_S *pastArea, uint32_t u32Areas, const VMP_TAMPER_AREA_INFO_S *const *ppstRect,
                    uint32_t u32Num)
{
    // All indexes are checked before anything is written, so a bad one leaves the record as it
    // was. With u32Areas 1, index 0 passes and index 1 is refused.
    for (uint32_t i = 0; i < u32Num; i++)
        if (ppstRect[i]->u8AreaIndex >= u32Areas)
            return CONF_E_AREA_INDEX;
    // Areas not named keep their stored values. If two rectangles name the same area, the later
    // one wins. With u32Num 0 neither loop touches ppstRect.
    for (uint32_t i = 0; i < u32Num; i++)
        CONF_AreaFromRect(&pastArea[ppstRect[i]->u8AreaIndex], *ppstRect[i]);
    return BP_OK;
}

} // namespace

VMP_TAMPER_AREA_INFO_S CONF_RectFromArea(uint8_t u8Index, const CONF_AREA_S &stArea)
{
    // The fields are given by position, so the order must follow the struct; the empty braces zero
    // the member between the enable byte and the coordinates.
    return VMP_TAMPER_AREA_INFO_S{u8Index,           stArea.u8Enable,        {}, stArea.u32TopLeftX,
                                  stArea.u32TopLeftY, stArea.u32BottomRightX, stArea.u32BottomRightY};
}

void CONF_AreaFromRect(CONF_AREA_S *pstArea, const VMP_TAMPER_AREA_INFO_S &stRect, uint32_t u32Scale)
{
    // The scale applies to the coordinates alone: with scale 100, a left edge of 50 is stored as
    // 5000. Scaled values above 65535 would be cut on the way to the driver.
    pstArea->u8Enable = stRect.u8Enable;
    pstArea->u32TopLeftX = stRect.u32TopLeftX * u32Scale;
    pstArea->u32TopLeftY = stRect.u32TopLeftY * u32Scale;
    pstArea->u32BottomRightX = stRect.u32BottomRightX * u32Scale;
    pstArea->u32BottomRightY = stRect.u32BottomRightY * u32Scale;
}

uint32_t CONF_Areamgr_SetMotionDetection(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                         const VMP_SENSITIVE_S *pstSens, const VMP_TAMPER_AREA_INFO_S *const *ppstRect,
                                         uint32_t u32Num)
{
    // Bounds the number of rectangles; their indexes are checked separately in ApplyRects.
    if (u32Num > CONF_AREA_NUM) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "areanum invalid,areanum is %u", u32Num);
        return BP_E_PARAM;
    }
    if (pstResCode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "rescode is null");
        return BP_E_PARAM;
    }
    auto pstRec = std::make_unique<CFG_MOTION_AREA_S>();
    pstRec->stResCode = *pstResCode;
    // The stored record is the base for the change, so a request naming one area leaves the others
    // alone.
    uint32_t u32Ret = ReadOrEmpty(CFG_MOTION_AREA_CMD, pstRec.get());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get motiondetection err ,err is %u", u32Ret);
        // The store's own code is only logged here; callers get a common one. The query functions
        // below return the store's code instead.
        return CONF_E_CFG_GET;
    }
    // Without a sensitivity in the request the stored one stays in force and is sent to the driver
    // again.
    if (pstSens != nullptr)
        pstRec->u32Sensitivity = pstSens->u32Sensitive;
    u32Ret = ApplyRects(pstRec->unArea.astArea, CONF_AREA_NUM, ppstRect, u32Num);
    if (u32Ret != 0)
        return u32Ret;
    // The driver comes before the store, so a setting it refuses is not saved and does not come
    // back at the next CONF_Area_Init.
    u32Ret = __CONF_Areamgr_SetMotionDetectionDrv(*pstResCode, u32Enable, *pstRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in SetMotionDetectionDrv,err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = Cfg_Set(CFG_MOTION_AREA_CMD, pstRec.get());
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in cfg_set,err is %u", u32Ret);
    return u32Ret;
}

uint32_t CONF_Areamgr_SetTamperProof(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                     const VMP_SENSITIVE_S *pstSens, const VMP_TAMPER_AREA_INFO_S *const *ppstRect,
                                     uint32_t u32Num)
{
    // There is one tamper area, so at most one rectangle is taken, and its index must be 0 to pass
    // ApplyRects. No rectangle is allowed as well: then only the switch and the sensitivity can
    // change.
    if (u32Num > 1) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "areanum is invalid,areanum is %d", static_cast<int>(u32Num));
        return BP_E_PARAM;
    }
    if (pstResCode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "param is null");
        return BP_E_PARAM;
    }
    CFG_TAMPER_AREA_S stRec{};
    stRec.stResCode = *pstResCode;
    uint32_t u32Ret = ReadOrEmpty(CFG_TAMPER_AREA_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err ,err is %d", static_cast<int>(u32Ret));
        return CONF_E_CFG_GET;
    }
    if (pstSens != nullptr)
        stRec.u32Sensitivity = pstSens->u32Sensitive;
    u32Ret = ApplyRects(&stRec.stArea, 1, ppstRect, u32Num);
    if (u32Ret != 0)
        return u32Ret;
    // As with motion detection, the record is saved only once the driver has accepted it.
    u32Ret = __CONF_Areamgr_SetTamperProofDrv(*pstResCode, u32Enable, stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in SetTamperProofDrv,err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = Cfg_Set(CFG_TAMPER_AREA_CMD, &stRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, " failed in cfg_set ,err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CONF_Areamgr_SetPrivacyMask(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                     const VMP_TAMPER_AREA_INFO_S *const *ppstRect, uint32_t u32Num)
{
    if (u32Num > CONF_AREA_NUM) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "areanum is invalid,areanum is %d", static_cast<int>(u32Num));
        return BP_E_PARAM;
    }
    if (pstResCode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "param is null");
        return BP_E_PARAM;
    }
    CFG_PRIVACY_MASK_S stRec{};
    stRec.stResCode = *pstResCode;
    uint32_t u32Ret = ReadOrEmpty(CFG_PRIVACY_MASK_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err ,err is %d", static_cast<int>(u32Ret));
        return CONF_E_CFG_GET;
    }
    // Works on the local copy, so a refused index returns before the driver or the store has seen
    // any change.
    u32Ret = ApplyRects(stRec.astArea, CONF_AREA_NUM, ppstRect, u32Num);
    if (u32Ret != 0)
        return u32Ret;
    // Removes as well as draws: areas disabled by this request are deleted from the driver here.
    u32Ret = __CONF_Areamgr_SetMaskDrv(*pstResCode, u32Enable, stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in SetMaskDrv,err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = Cfg_Set(CFG_PRIVACY_MASK_CMD, &stRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, " failed in cfg_set ,err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CONF_Areamgr_QryMotionDetection(CFG_MOTION_AREA_S *pstRec)
{
    // The caller fills in the resource code beforehand. A channel without a record is not an
    // error: the result is BP_OK with an otherwise empty record.
    const uint32_t u32Ret = ReadOrEmpty(CFG_MOTION_AREA_CMD, pstRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err while QryMotionDetection,err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CONF_Areamgr_QryTamperProof(CFG_TAMPER_AREA_S *pstRec)
{
    // The same rule holds here: the code in the record selects the channel, and a missing record
    // reads as an empty one.
    const uint32_t u32Ret = ReadOrEmpty(CFG_TAMPER_AREA_CMD, pstRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err while QryTamperProof,err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CONF_Areamgr_QryPrivacyMask(CFG_PRIVACY_MASK_S *pstRec)
{
    // Also needs the resource code set on entry, and hands on the store's error unchanged.
    const uint32_t u32Ret = ReadOrEmpty(CFG_PRIVACY_MASK_CMD, pstRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err while QryPrivacyMask,err is [%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CONF_Area_Init()
{
    auto pstMotion = std::make_unique<CFG_MOTION_AREA_S>();
    // Brings the driver in line with the stored settings, channel by channel. Channels count from
    // 1, and the limit of 255 keeps the number within the 8-bit fields of the resource code. The
    // first error from an area read or a driver call ends the whole run, so later channels are not
    // set up.
    for (uint32_t i = 1; i <= DEV_GET_ACHANN_NUM() && i <= 255; i++) {
        const uint8_t u8I = static_cast<uint8_t>(i);
        const VMP_RES_CODE_S stCode{16, 0, u8I, 0, 1, 0, 0, u8I};
        CFG_ENABLE_FLAG_S stFlag{stCode, 0};
        // The area record is read only for a channel whose motion detection is on. A flag that
        // cannot be read counts as off and does not stop the run.
        if (Cfg_Get(CFG_MOTION_ENABLE_CMD, &stFlag) == 0 && stFlag.u32Enable == 1) {
            pstMotion->stResCode = stCode;
            // The buffer is shared by all channels; for a channel without a record, ReadOrEmpty
            // clears what the previous one left behind.
            uint32_t u32Ret = ReadOrEmpty(CFG_MOTION_AREA_CMD, pstMotion.get());
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err ,err is %u", u32Ret);
                return CONF_E_CFG_GET;
            }
            u32Ret = __CONF_Areamgr_SetMotionDetectionDrv(stCode, 1, *pstMotion);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set MotionDetection,err is %u", u32Ret);
                return u32Ret;
            }
        }
        // Rebuilt from scratch because the first Cfg_Get may have filled it with the motion flag.
        stFlag = CFG_ENABLE_FLAG_S{stCode, 0};
        if (Cfg_Get(CFG_TAMPER_ENABLE_CMD, &stFlag) == 0 && stFlag.u32Enable == 1) {
            CFG_TAMPER_AREA_S stTamper{};
            stTamper.stResCode = stCode;
            uint32_t u32Ret = ReadOrEmpty(CFG_TAMPER_AREA_CMD, &stTamper);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "cfg_get err ,err is %u", u32Ret);
                return CONF_E_CFG_GET;
            }
            u32Ret = __CONF_Areamgr_SetTamperProofDrv(stCode, 1, stTamper);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to Set tamperProof,err is %u", u32Ret);
                return u32Ret;
            }
        }
        CFG_PRIVACY_MASK_S stMask{};
        stMask.stResCode = stCode;
        // The mask has no separate enable record here: its switch is inside the area record, which
        // is therefore read for each channel before the switch can be tested.
        uint32_t u32Ret = ReadOrEmpty(CFG_PRIVACY_MASK_CMD, &stMask);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get CoverOsd,err is %u", u32Ret);
            return u32Ret;
        }
        // For a mask that is off, the driver is not called at all, so no removal is sent either.
        if (stMask.u32Enable == 1) {
            u32Ret = __CONF_Areamgr_SetMaskDrv(stCode, 1, stMask);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set CoverOsd,err is %u", u32Ret);
                return u32Ret;
            }
        }
    }
    return BP_OK;
}
