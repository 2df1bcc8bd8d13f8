/*
 * Detection settings of the workers that name several channels and answer
 * one result per channel (IE 5009): motion detection (10108). A channel
 * whose camera does not offer the setting (50004) does not stop the
 * others; the answer then tells whether only some or all of them lacked it.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"

namespace {

constexpr uint32_t kCfgMotion = 16;

// Applies the request's one set of motion values to a single channel; only stRes differs between
// calls. The device record is held from the lookup to the end, so each exit after the lookup has
// to release it.
uint32_t SetDevMovDetect(VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pstMsg, const VMP_RES_CODE_S &stRes)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // The block is allocated zeroed, so fields not filled below reach the driver as 0.
    auto *pstCfg = static_cast<OAG_MOTION_CFG_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_MOTION_CFG_S), __FILE__, __LINE__));
    if (pstCfg == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc pstChlMovDetct memory failed.");
        OAG_Dev_ReleaseDev(pstDev);
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = BP_OK;
    // Only the extended grid can be passed on. Another area kind, or a missing grid body, ends as
    // BP_E_NOTSUPP without a camera call but still goes through the shared clean-up below.
    if (pstMsg->u16AreaKind != VMP_AREA_GRID_EX || pstMsg->stGridEx.Body() == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "The areatype[%u] set unsupported.", pstMsg->u16AreaKind);
        u32Ret = BP_E_NOTSUPP;
    } else {
        const VMP_MOTION_AREA_INFO_EX_S *pstGrid = pstMsg->stGridEx.Body();
        pstCfg->stResCode = stRes;
        pstCfg->u32Enable = pstMsg->stEnabled.Body()->u32Value;
        pstCfg->u32Sensitive = pstMsg->stSensitive.Body()->u32Sensitive;
        memcpy(pstCfg->au8Grid, pstGrid->au8Bitmap, sizeof(pstCfg->au8Grid));
        pstCfg->u16AlarmOnDelay = pstGrid->u16AlarmOnDelay;
        pstCfg->u16AlarmOffDelay = pstGrid->u16AlarmOffDelay;
        pstCfg->u8MinCount = pstGrid->u8MinCount;
        // Mapped channel numbers start at 1 and driver indexes at 0: mapped channel 3 is sent as
        // index 2. A mapped number of 0 would give -1, which OAG_SM_SetDevConfig refuses.
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, stRes.u8MappingChlIndex - 1, kCfgMotion, 0, pstCfg);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]OAG_SM_CFG_MOTION failed, DevCode is: %s.", u32Ret,
                    pstDev->szDevCode);
    }
    BP_MEM_FreeEx(&pstCfg, __FILE__, __LINE__);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

} // namespace

// Encodes the response first, then sets the channels one by one and writes their results into it
// before sending.
uint32_t OAG_Ctrl_Sub_ProcSetMovDetectInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    const uint32_t u32Num = pstMsg->stResCode.Count();
    // The result count must be set before encoding, since the entries written later through
    // stResult.At(i) depend on it.
    pstMsg->stResult.SetCount(u32Num);
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]VMP_Encode_Rsp  failed.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, OAG_E_DECODE);
    }
    // Without this check an empty request would be answered as success, because the batch rule
    // returns BP_OK when its loop never runs.
    if (u32Num == 0)
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_FAILED);
    // With three channels giving 0, 50004 and 0, all three are tried and the answer is 3. A
    // different failure on the second channel ends the loop there, so the third is neither set nor
    // given a result.
    u32Ret = OAG_Wk_BatchRule(
        u32Num, true, [pstMsg](uint32_t i) { return SetDevMovDetect(pstMsg, *pstMsg->stResCode.At(i)); },
        [pstMsg](uint32_t i, uint32_t u32Result) {
            pstMsg->stResult.At(i)->u8ChlID = pstMsg->stResCode.At(i)->u8ChlID;
            pstMsg->stResult.At(i)->u32Result = u32Result;
        });
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}
