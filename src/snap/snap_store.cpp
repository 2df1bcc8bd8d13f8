/*
 * Access to the stored pictures through the picture module: the search
 * (1805), one picture at a time (742), the pictures a playback caches
 * (1802-1804), the pictures an alarm's linked channels took (1817), and a
 * camera's own snapshot address (754, answered by the camera side).
 * Reading pictures needs the playback right on every channel concerned,
 * a camera's snapshot the live-view right on its channel.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sync.h"
#include "src/frame/port_cfg.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

// Turns requests into calls on the picture driver and copies the records it returns into the
// answer. A handler opens its message with SNAP_Open, whose code it returns at once when no object
// comes back, then checks the caller, queries through DRV_SnapCtl and finishes with SNAP_Answer.
// Picture queries share SNAP_FillCond for the condition, and answers carrying variable runs set
// the run count, encode, and fill the bodies last. Playback caching runs start, list, end, tied
// together by the handle that start returns. The camera snapshot takes another path: its request
// is passed to another module and that module's answer is relayed.
constexpr uint32_t kOneWindowSec = 5; /* 742 looks this far from its time */

/* IE 649 of a record; the resource code from the request's list. */
VMP_PIC_INFO_S InfoOf(const DRV_SNAP_PIC_INFO_S &stRec, const std::vector<VMP_RES_CODE_S> &vecChl)
{
    // Zeroing first matters twice: the name copy below leaves the last byte alone, so szPicName
    // stays terminated, and a record whose channel is not in the list goes out with an all-zero
    // resource code.
    VMP_PIC_INFO_S st{};
    memcpy(st.szPicName, stRec.szName, sizeof(st.szPicName) - 1);
    // The driver's channel id carries an added base, so only its low byte is compared with the
    // channel number; the first matching code wins.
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

/* Answers a listing: IE 648 and the records as IE 649. */
template <class M>
uint32_t AnswerList(M *pstMsg, const DRV_SNAP_RESULT_S &stRes, const DRV_SNAP_PIC_INFO_S *pstPics,
                    const std::vector<VMP_RES_CODE_S> &vecChl)
{
    // The driver's count is capped at the size of its record array, so the copy loop below cannot
    // run past pstPics.
    const uint32_t u32Count = std::min(stRes.u32Count, DRV_SNAP_QUERY_MAX);
    // The count has to be set before encoding, because the encoder lays out that many picture IEs;
    // the bodies can be written only once they exist.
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

// Looks the request's type up as an index into the table; an index of 12 or more gets the same
// pair as type 0. Types 3 and 4 share mask 0x6 and differ only in the match-any flag, 0 against 1.
// The last row, type 11, is the OR of the masks in the other rows: 0xB00 from 0x800, 0x200 and
// 0x100, 0xA0 from 0x80 and 0x20, 0xE from 8, 4 and 2. A mask added to the table must be added
// there too if type 11 is to keep covering it.
SNAP_PIC_TYPE_S SNAP_PicTypeToDrvType(uint32_t u32Type)
{
    static const SNAP_PIC_TYPE_S s_astType[] = {
        {0x200, 1}, {0x2, 1}, {0x4, 1}, {0x6, 0}, {0x6, 1}, {0x8, 1},
        {0x20, 1},  {0x80, 1}, {0x100, 1}, {0x800, 1}, {0x200, 1}, {0xBAE, 1},
    };
    return u32Type < std::size(s_astType) ? s_astType[u32Type] : SNAP_PIC_TYPE_S{0x200, 1};
}

// Builds the condition shared by the search, the single picture and the alarm pictures. Whatever
// pst held is wiped first, so a caller sets paging fields outside the condition and need not
// prepare the condition itself.
void SNAP_FillCond(DRV_SNAP_QUERY_COND_S *pst, const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Begin,
                   uint32_t u32End, SNAP_PIC_TYPE_S stType)
{
    *pst = DRV_SNAP_QUERY_COND_S{};
    snprintf(pst->szHost, sizeof(pst->szHost), "001");
    // Channels beyond DRV_SNAP_QUERY_CHLS are dropped without an error, which keeps the loop
    // inside au32ChlId.
    pst->u32ChlNum = static_cast<uint32_t>(std::min<size_t>(vecChl.size(), DRV_SNAP_QUERY_CHLS));
    // The driver numbers picture channels from DRV_SNAP_PIC_CHL_BASE, so channel 3 is asked for as
    // base + 3; InfoOf goes the other way by the low byte.
    for (uint32_t i = 0; i < pst->u32ChlNum; i++)
        pst->au32ChlId[i] = DRV_SNAP_PIC_CHL_BASE + vecChl[i].u8ChlID;
    pst->u64TypeMask = stType.u64Mask;
    pst->u32MatchAny = stType.u32Any;
    pst->u32Begin = u32Begin;
    pst->u32End = u32End;
}

// Moves the start of a search up to the auto-delete time, so older pictures are not listed. With a
// limit of 1000, a begin of 400 becomes 1000 and a begin of 1500 stays; a limit of 0 means there
// is none.
uint32_t SNAP_SearchBegin(uint32_t u32Begin)
{
    const uint32_t u32Limit = CORE_GetAutoDeleteTime();
    return u32Limit != 0 && u32Limit > u32Begin ? u32Limit : u32Begin;
}

// Checks the channels in order and stops at the first refusal, whose code is returned: one
// forbidden channel refuses the whole request. SNAP_ProcGetAlarmPic does not use this, since it
// drops forbidden channels and goes on with the rest.
uint32_t SNAP_CheckRights(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                          const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Right)
{
    // Without a user record the channels are not walked; one call without user and channel decides
    // the outcome.
    if (pstUser == nullptr)
        return SNAP_CheckRight(pstObj, nullptr, nullptr, u32Right);
    for (const VMP_RES_CODE_S &c : vecChl) {
        const uint32_t u32Ret = SNAP_CheckRight(pstObj, pstUser, &c, u32Right);
        if (u32Ret != 0)
            return u32Ret;
    }
    return BP_OK;
}

uint32_t SNAP_ProcQuerySnapInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_SNAP_INFO_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl = SNAP_Codes(pstMsg->stResCode);
    // Rights come before the picture type is looked at, so a caller without playback right gets
    // the rights code even when the type is missing as well.
    if ((u32Ret = SNAP_CheckRights(pstMsg, pstMsg->stUserLog.Body(), vecChl, USER_AUTH_PLAYBACK)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    if (pstMsg->stPicType.Body() == nullptr) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_NO_TYPE, "[err:%u]Parameter is invalid.", SNAP_E_NO_TYPE);
        return SNAP_Answer(pstMsg, SNAP_E_NO_TYPE);
    }
    VMP_TIME_RANGE_S stRange = *pstMsg->stTimeRange.Body();
    stRange.u32Begin = SNAP_SearchBegin(stRange.u32Begin);
    // One block serves both directions: the condition and page go in, and the driver writes
    // stResult and astPic into the same memory. It must therefore live until AnswerList has copied
    // the records.
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    SNAP_FillCond(&pstQ->stCond, vecChl, stRange.u32Begin, stRange.u32End,
             SNAP_PicTypeToDrvType(pstMsg->stPicType.Body()->u32Value));
    pstQ->u32Index = pstMsg->stPicPage.Body()->u32First;
    pstQ->u32Num = pstMsg->stPicPage.Body()->u32Num;
    // The driver's own code goes to the log only; the requester sees SNAP_E_STORE.
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    return AnswerList(pstMsg, pstQ->stResult, pstQ->astPic, vecChl);
}

// Finds a single picture by time: the request's begin opens a window of kOneWindowSec and its end
// is not used, so a begin of 1000 searches 1000 to 1005. Finding nothing is still a success,
// answered with an empty picture run.
uint32_t SNAP_ProcSnapGetPicInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_GET_PIC_DATA_MSG_S>(pstObj, BP_E_PARAM, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl{*pstMsg->stResCode.Body()};
    if ((u32Ret = SNAP_CheckRights(pstMsg, pstMsg->stUserLog.Body(), vecChl, USER_AUTH_PLAYBACK)) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    const uint32_t u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    SNAP_FillCond(&pstQ->stCond, vecChl, u32Begin, u32Begin + kOneWindowSec, SNAP_PIC_TYPE_S{0, 1});
    // One record is enough, and the index stays 0 from the memset, so the answer carries the
    // driver's first match.
    pstQ->u32Num = 1;
    // Unlike the search, this command hands the driver's code on to the requester.
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // Reduced to 0 or 1 whatever count the driver reports, to match the single body written after
    // encoding.
    pstMsg->stPicInfo.SetCount(pstQ->stResult.u32Count > 0 ? 1 : 0);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_DECODE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_DECODE);
        return SNAP_Answer(pstMsg, SNAP_E_DECODE);
    }
    if (pstQ->stResult.u32Count > 0)
        *pstMsg->stPicInfo.At(0) = InfoOf(pstQ->astPic[0], vecChl);
    return SNAP_Answer(pstMsg, BP_OK);
}

// Starts a playback picture cache and returns its handle, which the caller must send back to list
// the pictures and to end the cache.
uint32_t SNAP_ProcVodCacheStart(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_VOD_SNAP_CACHE_START_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = CORE_CheckLiveCaller(SnapHmod(), pstMsg->pstReqMsg, pstMsg->stUserLog.Body())) != 0)
        return SNAP_Answer(pstMsg, u32Ret);
    // Encoding comes before the driver call so that a failed encoding cannot leave a cache running
    // whose handle the caller never received.
    if (VMP_Encode_Rsp(pstMsg) != 0)
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    SNAP_LOG(BP_LOG_NOTICE, 0, "---start vod snap cache.---");
    // The handle goes in as 0 and is read back from the same block after the call.
    DRV_SNAP_CACHE_S stC{pstMsg->stEnabled.Body()->u32Value, 0};
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    pstMsg->stRspHandle.Body()->u32Value = stC.u32Handle;
    return SNAP_Answer(pstMsg, BP_OK);
}

// Lists one page of a cache. The driver is given the handle and the page but no channels, so the
// channel filter has to run here on what it returns.
uint32_t SNAP_ProcVodQueryList(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_VOD_SNAP_LIST_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const std::vector<VMP_RES_CODE_S> vecChl = SNAP_Codes(pstMsg->stResCode);
    if ((u32Ret = SNAP_CheckRights(pstMsg, pstMsg->stUserLog.Body(), vecChl, USER_AUTH_PLAYBACK)) != 0)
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
    // The page is cut before the filter runs, so fewer records than asked for does not mean the
    // list has ended: if 10 come back and 4 belong to other channels, 6 are answered.
    for (uint32_t i = 0; i < std::min(pstL->stResult.u32Count, DRV_SNAP_QUERY_MAX); i++)
        if (std::any_of(vecChl.begin(), vecChl.end(),
                        [&](const VMP_RES_CODE_S &c) { return c.u8ChlID == (pstL->astPic[i].u32ChlId & 0xFFu); }))
            vecPics.push_back(pstL->astPic[i]);
    // Only the count is replaced; the total and first index remain the driver's and refer to the
    // unfiltered list.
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
    // The handle must be the one SNAP_ProcVodCacheStart returned, as it is what names the cache to
    // the driver.
    DRV_SNAP_CACHE_S stC{pstMsg->stEnabled.Body()->u32Value, pstMsg->stHandle.Body()->u32Value};
    if ((u32Ret = DRV_SnapCtl(DRV_SNAP_VOD_CACHE_END, &stC, sizeof(stC))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    return SNAP_Answer(pstMsg, BP_OK);
}

/* ---- Alarm pictures ---- */

namespace {

/* Driver mask of the pictures an alarm type takes. */
uint64_t AlarmPicMask(uint16_t u16Type)
{
    // Alarm types without a case of their own, such as 3, share the default mask. AlarmPicOf
    // passes the result with the match-any flag at 0.
    switch (u16Type) {
    case 1:
        return DRV_SNAP_TYPE_MOTION;
    case 2:
        return DRV_SNAP_TYPE_VIDEO_LOSS;
    case 4:
        return DRV_SNAP_TYPE_ALARM_IN;
    case 5:
        return DRV_SNAP_TYPE_AUDIO;
    default:
        return 0x801;
    }
}

/* The snapshot channels of the source's linkage rule (bitmap words). */
uint32_t SnapChlMap(const VMP_RES_CODE_S &stRes, uint16_t u16Type, std::vector<uint32_t> *pvecMap)
{
    auto pstCfg = std::make_unique<CORE_LINKAGE_CFG_S>();
    pstCfg->stResCode = stRes;
    pstCfg->stRule.u16AlarmType = u16Type;
    // The rule needs its buffers before Cfg_Get can fill it. Any failure here is reported as
    // BP_E_NOMEM and skips the DeInit.
    uint32_t u32Ret = CORE_LinkageInit(&pstCfg->stRule);
    if (u32Ret != BP_OK)
        return BP_E_NOMEM;
    u32Ret = Cfg_Get(CFG_LINKAGE_CMD, pstCfg.get());
    // The smaller of the two word counts bounds the copy, so a rule built for more channels than
    // this device has cannot write past the vector.
    if (u32Ret == BP_OK && pstCfg->stRule.pu32SnapChlMap != nullptr)
        for (uint32_t w = 0; w < std::min<size_t>(pstCfg->stRule.u32ChlWords, pvecMap->size()); w++)
            (*pvecMap)[w] = pstCfg->stRule.pu32SnapChlMap[w];
    // Runs after a failed Cfg_Get too, and must stay behind the copy, because the bitmap is
    // reached through the rule being torn down.
    CORE_LinkageDeInit(&pstCfg->stRule);
    return u32Ret;
}

/* The first picture of the channel in the alarm's window. */
bool AlarmPicOf(const VMP_RES_CODE_S &stChl, const VMP_ALARM_TYPE_TIME_S &stAlarm, VMP_ALARM_PIC_S *pstPic)
{
    CFG_SNAP_PARA_S stPara{};
    stPara.stResCode = stChl;
    if (Cfg_Get(CFG_SNAP_PARA_CMD, &stPara) != BP_OK)
        return false;
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    SNAP_FillCond(&pstQ->stCond, {stChl}, stAlarm.u32Time, stAlarm.u32Time + stPara.astPara[1].u32Interval,
                  SNAP_PIC_TYPE_S{AlarmPicMask(stAlarm.u16AlarmType), 0});
    pstQ->u32Num = 1;
    if (DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ)) != BP_OK || pstQ->stResult.u32Count == 0)
        return false;
    *pstPic = VMP_ALARM_PIC_S{};
    pstPic->stResCode = stChl;
    // The last byte is left at the zero set above, so a name that fills the field is still
    // terminated.
    memcpy(pstPic->szFileName, pstQ->astPic[0].szName, sizeof(pstPic->szFileName) - 1);
    pstPic->u32PicSize = pstQ->astPic[0].u32PicSize;
    return true;
}

} // namespace

// Narrows down in steps: linked channels from the bitmap, those the caller may play back, then
// those with a picture in the window. The answer is encoded only after the pictures, the server
// address and the port are known, so a failure on the way is answered with its code alone.
uint32_t SNAP_ProcGetAlarmPic(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_GET_ALARM_PIC_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_ALARM_TYPE_TIME_S stAlarm = *pstMsg->stAlarm.Body();
    const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // Rounds up to whole words: 32 channels need one word and 33 need two, which keeps the index
    // in the loop below in range.
    std::vector<uint32_t> vecMap((u32Chls + 31) / 32, 0);
    if ((u32Ret = SnapChlMap(*pstMsg->stResCode.Body(), stAlarm.u16AlarmType, &vecMap)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get linkage cfg.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    /* Only the linked channels the caller may play back. */
    std::vector<VMP_RES_CODE_S> vecChl;
    for (uint32_t n = 1; n <= u32Chls; n++) {
        // Channels count from 1 and bits from 0: channel 1 is bit 0 of word 0, channel 33 is bit 0
        // of word 1.
        if ((vecMap[(n - 1) / 32] & (1u << ((n - 1) % 32))) == 0)
            continue;
        VMP_RES_CODE_S stChl{};
        CORE_GetChlResCode(n, &stChl);
        if (SNAP_CheckRight(pstMsg, pstUser, &stChl, USER_AUTH_PLAYBACK) == BP_OK)
            vecChl.push_back(stChl);
    }
    // A rule that links no channel ends here too, with the same code as one whose channels are all
    // refused.
    if (vecChl.empty()) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "All Linkage Chl no Permission.");
        return SNAP_Answer(pstMsg, BP_E_NOAUTH);
    }
    std::vector<VMP_ALARM_PIC_S> vecPic;
    for (const VMP_RES_CODE_S &stChl : vecChl) {
        VMP_ALARM_PIC_S stPic{};
        if (AlarmPicOf(stChl, stAlarm, &stPic))
            vecPic.push_back(stPic);
    }
    if (vecPic.empty()) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_NO_PIC, "[err:%u]No alarm picture found.", SNAP_E_NO_PIC);
        return SNAP_Answer(pstMsg, SNAP_E_NO_PIC);
    }
    VMP_SERVER_ADDR_S stServer{};
    // Takes the local address that belongs to the connection with this user, so a device with
    // several addresses reports one that suits the requester. The HTTP port is added below.
    if ((u32Ret = CORE_GetLocalSockAddrEx(&pstUser->stUserAddr, &stServer.stAddr)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get local addr.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    CFG_PORT_S stPorts{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPorts)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Cfg_Get(%u).", u32Ret, CFG_PORT_CMD);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    stServer.u16Port = stPorts.u16HttpPort;
    pstMsg->stAlarmPic.SetCount(static_cast<uint32_t>(vecPic.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode rsp msg ie.", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    for (size_t i = 0; i < vecPic.size(); i++)
        *pstMsg->stAlarmPic.At(static_cast<uint32_t>(i)) = vecPic[i];
    *pstMsg->stServerAddr.Body() = stServer;
    return SNAP_Answer(pstMsg, BP_OK);
}

/* ---- A camera's snapshot address ---- */

namespace {

constexpr uint32_t kSnapshotWaitSec = 5;

/* "CCCSS...": channel CCC (low 8 bits kept) and stream SS, decimal. False
 * for a channel of 0 or a token that does not begin with five digits. */
bool __SNAP_ParseSnapshotUri(const char *pszUri, size_t ulMax, uint8_t *pu8Chl, uint32_t *pu32Stream)
{
    // strnlen stops at the field size, as the token may fill its field without a terminating zero.
    const std::string str(pszUri, strnlen(pszUri, ulMax));
    // With five digits assured, the std::stoul calls below cannot throw, and the substrings have
    // their full length.
    if (str.size() < 5 || !std::all_of(str.begin(), str.begin() + 5, [](char c) { return c >= '0' && c <= '9'; })) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Snapshot Uri[%s].", str.c_str());
        return false;
    }
    *pu8Chl = static_cast<uint8_t>(std::stoul(str.substr(0, 3)) & 0xFFu);
    *pu32Stream = static_cast<uint32_t>(std::stoul(str.substr(3, 2)));
    if (*pu8Chl == 0) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Snapshot Uri[%s].", str.c_str());
        return false;
    }
    return true;
}

/* Passes the (rewritten) request to the camera side and waits for its
 * answer: *ppstRsp is the caller's. */
uint32_t __SNAP_GetSnapshot(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S **ppstRsp)
{
    uint32_t u32OagId = 0;
    if (BP_GetModuleID(SnapHmod(), "oag_ctrl", &u32OagId) != BP_OK)
        return BP_E_NOMOD;
    return CORE_SyncPassOn(SnapHmod(), g_pstSnap->stMod.u32ModId, u32OagId, pstObj->pstReqMsg, kSnapshotWaitSec,
                           ppstRsp);
}

} // namespace

// Checks the token and the live-view right, rewrites the request for the camera side, and relays
// the reply under the header of the answer this module had prepared. Failures up to the pass-on
// are answered with SNAP_Answer; after it the messages are handled by hand.
uint32_t SNAP_ProcGetSnapshot(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_GET_SNAPSHOT_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const char *pszUri = pstMsg->stToken.Body()->szToken;
    uint8_t u8Chl = 0;
    uint32_t u32Stream = 0;
    if (!__SNAP_ParseSnapshotUri(pszUri, sizeof(pstMsg->stToken.Body()->szToken), &u8Chl, &u32Stream)) {
        /* the token need not end inside its IE */
        const std::string strUri(pszUri, strnlen(pszUri, sizeof(pstMsg->stToken.Body()->szToken)));
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse snapshot uri[%s].", strUri.c_str());
        return SNAP_Answer(pstMsg, BP_E_PARAM);
    }
    /* Live view of the camera channel the token names. */
    VMP_RES_CODE_S stChl = *pstMsg->stResCode.Body();
    stChl.u8MappingChlIndex = u8Chl;
    CORE_FillIpcChlResCode(&stChl);
    if ((u32Ret = SNAP_CheckRight(pstMsg, pstMsg->stUserLog.Body(), &stChl, USER_AUTH_LIVE)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    // Written into the request's own IEs because the request message itself is what gets passed
    // on. The token's stream counts from 0 and the index sent on from 1, so stream 0 goes out as
    // 1.
    pstMsg->stResCode.Body()->u8MappingChlIndex = u8Chl;
    pstMsg->stStreamIndex.Body()->u32Value = u32Stream + 1;
    BP_MSG_HEAD_S *pstCam = nullptr;
    if ((u32Ret = __SNAP_GetSnapshot(pstMsg, &pstCam)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get snapshot.");
        return SNAP_Answer(pstMsg, SNAP_E_SNAPSHOT);
    }
    /* The camera side's answer goes to the requester as this module's. */
    BP_MSG_HEAD_S *pstOwn = pstMsg->pstRspMsg;
    // Detaching the prepared answer makes this function its owner; if it stayed on the object, it
    // would be freed a second time along with the object's messages.
    pstMsg->pstRspMsg = nullptr;
    BP_MSG_HEAD_S *pstOut = nullptr;
    // The reply is copied under this module's id, and the copy is what gets readdressed and sent;
    // the original is kept only to be freed.
    u32Ret = BP_CopyVmpMsg(g_pstSnap->stMod.u32ModId, pstCam, &pstOut);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to Copy Response Msg.");
        BP_FreeMsgData(pstCam);
        BP_FreeMsgData(pstOwn);
        return u32Ret;
    }
    // Module ids, handle, login and sequence number come from the prepared answer, so that the
    // requester can match the reply to its own request; the rest stays as the camera side sent it.
    pstOut->u32SrcModId = pstOwn->u32SrcModId;
    pstOut->u32DstModId = pstOwn->u32DstModId;
    pstOut->u32SrcModHandle = pstOwn->u32SrcModHandle;
    pstOut->u32LoginID = pstOwn->u32LoginID;
    pstOut->u32SeqNum = pstOwn->u32SeqNum;
    if ((u32Ret = BP_SendRespMsg(SnapHmod(), pstOut)) != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SendResponse Failed.", u32Ret);
    // The three messages are freed whether or not the send worked, so pstOwn must not be released
    // before its header fields have been copied.
    BP_FreeMsgData(pstOut);
    BP_FreeMsgData(pstCam);
    BP_FreeMsgData(pstOwn);
    return u32Ret;
}
