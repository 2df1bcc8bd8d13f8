/*
 * Access to the stored pictures through the picture module: the search
 * (1805), one picture at a time (742) and the pictures a playback caches
 * (1802-1804). Reading pictures needs the playback right on every channel
 * concerned.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/drv/drv.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

constexpr uint32_t kOneWindowSec = 5; /* 742 looks this far from its time */

/* Client picture type -> driver mask and match-any flag. */
struct PIC_TYPE_S {
    uint64_t u64Mask;
    uint32_t u32Any;
};

PIC_TYPE_S __SNAP_PicTypeToDrvType(uint32_t u32Type)
{
    static const PIC_TYPE_S s_astType[] = {
        {0x200, 1}, {0x2, 1}, {0x4, 1}, {0x6, 0}, {0x6, 1}, {0x8, 1},
        {0x20, 1},  {0x80, 1}, {0x100, 1}, {0x800, 1}, {0x200, 1}, {0xBAE, 1},
    };
    return u32Type < std::size(s_astType) ? s_astType[u32Type] : PIC_TYPE_S{0x200, 1};
}

/* A condition for channels, time and type ("001" host). */
void FillCond(DRV_SNAP_QUERY_COND_S *pst, const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Begin,
              uint32_t u32End, PIC_TYPE_S stType)
{
    *pst = DRV_SNAP_QUERY_COND_S{};
    snprintf(pst->szHost, sizeof(pst->szHost), "001");
    pst->u32ChlNum = static_cast<uint32_t>(std::min<size_t>(vecChl.size(), DRV_SNAP_QUERY_CHLS));
    for (uint32_t i = 0; i < pst->u32ChlNum; i++)
        pst->au32ChlId[i] = DRV_SNAP_PIC_CHL_BASE + vecChl[i].u8ChlID;
    pst->u64TypeMask = stType.u64Mask;
    pst->u32MatchAny = stType.u32Any;
    pst->u32Begin = u32Begin;
    pst->u32End = u32End;
}

/* IE 649 of a record; the resource code from the request's list. */
VMP_PIC_INFO_S InfoOf(const DRV_SNAP_PIC_INFO_S &stRec, const std::vector<VMP_RES_CODE_S> &vecChl)
{
    VMP_PIC_INFO_S st{};
    memcpy(st.szPicName, stRec.szName, sizeof(st.szPicName) - 1);
    for (const VMP_RES_CODE_S &c : vecChl)
        if (c.u8ChlID == (stRec.u32ChlId & 0xFFu)) {
            st.stResCode = c;
            break;
        }
    st.u32Value1 = stRec.u8Flag;
    st.u32Value2 = stRec.u32PicSize;
    st.u32Value3 = stRec.u32PicTime;
    st.u32Value4 = stRec.u32PicType;
    st.u16Value5 = stRec.u16Width;
    st.u16Value6 = stRec.u16Height;
    return st;
}

template <class T> std::vector<VMP_RES_CODE_S> Codes(const T &stRun)
{
    std::vector<VMP_RES_CODE_S> vec;
    for (uint32_t i = 0; i < stRun.Count(); i++)
        vec.push_back(*stRun.At(i));
    return vec;
}

/* Right 6 on every channel of the list. */
uint32_t CheckPlayback(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                       const std::vector<VMP_RES_CODE_S> &vecChl)
{
    if (pstUser == nullptr)
        return SNAP_CheckRight(pstObj, nullptr, nullptr, USER_AUTH_PLAYBACK);
    for (const VMP_RES_CODE_S &c : vecChl) {
        const uint32_t u32Ret = SNAP_CheckRight(pstObj, pstUser, &c, USER_AUTH_PLAYBACK);
        if (u32Ret != 0)
            return u32Ret;
    }
    return BP_OK;
}

/* Answers a listing: IE 648 and the records as IE 649. */
template <class M>
uint32_t AnswerList(M *pstMsg, const DRV_SNAP_RESULT_S &stRes, const DRV_SNAP_PIC_INFO_S *pstPics,
                    const std::vector<VMP_RES_CODE_S> &vecChl)
{
    const uint32_t u32Count = std::min(stRes.u32Count, DRV_SNAP_QUERY_MAX);
    pstMsg->stRspPicInfo.SetCount(u32Count);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_STORE);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    *pstMsg->stRspResult.Body() = VMP_PIC_QUERY_RESULT_S{stRes.u32Total, stRes.u32First};
    for (uint32_t i = 0; i < u32Count; i++)
        *pstMsg->stRspPicInfo.At(i) = InfoOf(pstPics[i], vecChl);
    return SNAP_Answer(pstMsg, BP_OK);
}

} // namespace

uint32_t SNAP_ProcQuerySnapInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_SNAP_INFO_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl = Codes(pstMsg->stResCode);
    if ((u32Ret = CheckPlayback(pstMsg, pstMsg->stUserLog.Body(), vecChl)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    if (pstMsg->stPicType.Body() == nullptr) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_NO_TYPE, "[err:%u]Parameter is invalid.", SNAP_E_NO_TYPE);
        return SNAP_Answer(pstMsg, SNAP_E_NO_TYPE);
    }
    VMP_TIME_RANGE_S stRange = *pstMsg->stTimeRange.Body();
    const uint32_t u32Limit = CORE_GetAutoDeleteTime();
    if (u32Limit != 0 && u32Limit > stRange.u32Begin)
        stRange.u32Begin = u32Limit;
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    FillCond(&pstQ->stCond, vecChl, stRange.u32Begin, stRange.u32End,
             __SNAP_PicTypeToDrvType(pstMsg->stPicType.Body()->u32Value));
    pstQ->u32Index = pstMsg->stPicPage.Body()->u32First;
    pstQ->u32Num = pstMsg->stPicPage.Body()->u32Num;
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    return AnswerList(pstMsg, pstQ->stResult, pstQ->astPic, vecChl);
}

uint32_t SNAP_ProcSnapGetPicInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_GET_PIC_DATA_MSG_S>(pstObj, BP_E_PARAM, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl{*pstMsg->stResCode.Body()};
    if ((u32Ret = CheckPlayback(pstMsg, pstMsg->stUserLog.Body(), vecChl)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    const uint32_t u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    FillCond(&pstQ->stCond, vecChl, u32Begin, u32Begin + kOneWindowSec, PIC_TYPE_S{0, 1});
    pstQ->u32Num = 1;
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    pstMsg->stPicInfo.SetCount(pstQ->stResult.u32Count > 0 ? 1 : 0);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_DECODE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_DECODE);
        return SNAP_Answer(pstMsg, SNAP_E_DECODE);
    }
    if (pstQ->stResult.u32Count > 0)
        *pstMsg->stPicInfo.At(0) = InfoOf(pstQ->astPic[0], vecChl);
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcVodCacheStart(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_VOD_SNAP_CACHE_START_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = CORE_CheckLiveCaller(SnapHmod(), pstMsg->pstReqMsg, pstMsg->stUserLog.Body())) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    if (VMP_Encode_Rsp(pstMsg) != 0)
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    SNAP_LOG(BP_LOG_NOTICE, 0, "---start vod snap cache.---");
    DRV_SNAP_CACHE_S stC{pstMsg->stEnabled.Body()->u32Value, 0};
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    pstMsg->stRspHandle.Body()->u32Value = stC.u32Handle;
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcVodQueryList(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_VOD_SNAP_LIST_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl = Codes(pstMsg->stResCode);
    if ((u32Ret = CheckPlayback(pstMsg, pstMsg->stUserLog.Body(), vecChl)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    auto pstL = std::make_unique<DRV_SNAP_LIST_S>();
    memset(pstL.get(), 0, sizeof(*pstL));
    pstL->u32Index = pstMsg->stPicPage.Body()->u32First;
    pstL->u32Num = pstMsg->stPicPage.Body()->u32Num;
    pstL->u32Handle = pstMsg->stHandle.Body()->u32Value;
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_LIST, pstL.get(), sizeof(*pstL))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    /* Only channels the caller named (and may play back) are shown. */
    std::vector<DRV_SNAP_PIC_INFO_S> vecPics;
    for (uint32_t i = 0; i < std::min(pstL->stResult.u32Count, DRV_SNAP_QUERY_MAX); i++)
        if (std::any_of(vecChl.begin(), vecChl.end(),
                        [&](const VMP_RES_CODE_S &c) { return c.u8ChlID == (pstL->astPic[i].u32ChlId & 0xFFu); }))
            vecPics.push_back(pstL->astPic[i]);
    DRV_SNAP_RESULT_S stRes = pstL->stResult;
    stRes.u32Count = static_cast<uint32_t>(vecPics.size());
    return AnswerList(pstMsg, stRes, vecPics.data(), vecChl);
}

uint32_t SNAP_ProcVodCacheEnd(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_VOD_SNAP_CACHE_END_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = CORE_CheckLiveCaller(SnapHmod(), pstMsg->pstReqMsg, pstMsg->stUserLog.Body())) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    SNAP_LOG(BP_LOG_NOTICE, 0, "---end vod snap cache.---");
    DRV_SNAP_CACHE_S stC{pstMsg->stEnabled.Body()->u32Value, pstMsg->stHandle.Body()->u32Value};
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_VOD_CACHE_END, &stC, sizeof(stC))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    return SNAP_Answer(pstMsg, BP_OK);
}
