/*
 * Module "vod": record searches and the event and smart searches.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Search ---- */

/* A flush the store answered is done: BP_OK once what the stream held is
 * in its file and in the index, BP_E_NOTFOUND when no stream of the channel
 * is open (nothing to flush). */
bool FlushDone(uint32_t u32Ret)
{
    return u32Ret == BP_OK || u32Ret == BP_E_NOTFOUND;
}

/* Pushes a channel's buffered recording to disk so the query sees it.
 * True when the store confirmed every flush done (or had no open stream to
 * flush); false when one is still on its way and the caller must give the
 * disk its time. */
bool FlushChannel(const VMP_RES_CODE_S &stRes, uint32_t u32ResId)
{
    CFG_STOR_PARAM_S stStor{};
    // The resource code is set before the read because it tells Cfg_Get which channel's storage
    // settings are wanted.
    stStor.stResCode = stRes;
    const uint32_t u32Cfg = Cfg_Get(CFG_STOR_PARAM_CMD, &stStor);
    if (u32Cfg == CFG_E_NOREC) {
        /* A channel whose storage was never set records as the store
         * module's defaults say: disk group 1, no redundant copy. */
        stStor = CFG_STOR_PARAM_S{};
        // The assignment above wiped the whole structure, so the resource code has to be set
        // again. u8IsRedundancyStorage is left cleared too, which skips the redundant flush
        // further down.
        stStor.stResCode = stRes;
        stStor.u8DiskGroup = 1;
    } else if (u32Cfg != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get stor param.");
        // No flush has been sent at this point. False makes __RecQryFromDrv wait before its query,
        // just as it does for an unconfirmed flush.
        return false;
    }
    SR_FLUSH_S st{};
    // The resource id is cut into bytes from the top: for 0x05030002, au8Chan[0] is 5, au8Chan[1]
    // is 3 and au8Chan[3] is 2.
    st.au8Chan[0] = static_cast<uint8_t>(u32ResId >> 24);
    st.au8Chan[1] = static_cast<uint8_t>(u32ResId >> 16);
    st.au8Chan[3] = static_cast<uint8_t>(u32ResId);
    // The group is sent as text padded to three digits: disk group 1 becomes "001", the same name
    // the month and record queries put in their own szGroup.
    snprintf(st.szGroup, sizeof(st.szGroup), "%03u", stStor.u8DiskGroup);
    st.u8HostId = CORE_GetHostId();
    uint32_t u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &st, sizeof(st));
    /* No open stream to flush (108) is no fault. */
    bool bDone = FlushDone(u32Ret);
    if (!bDone)
        VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES normal.");
    if (stStor.u8IsRedundancyStorage == 1) {
        // The redundant flush works on a copy, so st keeps its group name and its cleared u32Redun
        // for the flush after it.
        SR_FLUSH_S stR = st;
        memset(stR.szGroup, 0, sizeof(stR.szGroup));
        stR.u32Redun = 1;
        u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &stR, sizeof(stR));
        // The result is combined with the earlier one, so a single unconfirmed flush makes the
        // final answer false even when the others succeed.
        bDone = FlushDone(u32Ret) && bDone;
        if (!FlushDone(u32Ret))
            VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES redun.");
    }
    // Ids with a top byte of 5 need one more flush, addressed to the DRV_SR_TYPE_ANR stream. Its
    // second byte is cleared, so a host number that __RecQryFromDrv merged into the id is not
    // carried over.
    if ((u32ResId >> 24) == 5) {
        SR_FLUSH_S stA = st;
        stA.au8Chan[0] = DRV_SR_TYPE_ANR;
        stA.au8Chan[1] = 0;
        u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &stA, sizeof(stA));
        bDone = FlushDone(u32Ret) && bDone;
        if (!FlushDone(u32Ret))
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES .err is %u", u32Ret);
    }
    return bDone;
}

// Builds one driver block from the channels and time ranges, lets DRV_OSTRA_REC_QUERY_DAY fill
// au8Result and copies that map into the response. Unlike __RecQryFromDrv it does not flush the
// channels first, so it does not push buffered recording to disk.
uint32_t __MonthQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MONTH_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    auto pstBlk = std::make_unique<DRV_REC_DAY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    snprintf(pstBlk->szGroup, sizeof(pstBlk->szGroup), "001");
    // Channels beyond VMP_VOD_QRY_CHL_MAX are dropped without an error. The clamp bounds the
    // writes to au32ResId in the loop below.
    pstBlk->u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < pstBlk->u32IdCount; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        // One channel without the playback right refuses the whole query, before the disk has been
        // asked about any channel.
        if ((u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK)) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
            return Answer(pstObj, u32Ret);
        }
        pstBlk->au32ResId[i] = ResIdOf(stRes, pstMsg->stStorType.Body());
    }
    // An empty range list is an error, whereas a list longer than VMP_VOD_QRY_DAY_MAX is merely
    // cut to that length below.
    if (pstMsg->stTimeRange.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param TimeRange:%u", 0u);
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u32RangeCount = std::min(pstMsg->stTimeRange.Count(), VMP_VOD_QRY_DAY_MAX);
    for (uint32_t i = 0; i < pstBlk->u32RangeCount; i++) {
        pstBlk->au32Range[i][0] = pstMsg->stTimeRange.At(i)->u32Begin;
        pstBlk->au32Range[i][1] = pstMsg->stTimeRange.At(i)->u32End;
    }
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_DiskCtl(DRV_OSTRA_REC_QUERY_DAY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl:DRV_OSTRA_REC_QUERY_DAY .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    // The response body is touched only once VMP_Encode_Rsp has succeeded. The copy is sized by
    // the target, so au8Result must be at least as long as au8DayResult.
    VMP_MONTH_MAP_S &stMap = *pstMsg->stRspMonthMap.Body();
    stMap = VMP_MONTH_MAP_S{};
    memcpy(stMap.au8DayResult, pstBlk->au8Result, sizeof(stMap.au8DayResult));
    return Answer(pstObj, BP_OK);
}

// Works in a fixed order: check the right and flush channel by channel, turn the record types into
// a bit mask, query the disk, then write the hits to two parallel lists. A refused channel ends
// the request, though the channels before it have already been flushed by then.
uint32_t __RecQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    auto pstBlk = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    snprintf(pstBlk->szGroup, sizeof(pstBlk->szGroup), "001");
    const uint32_t u32Chls = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    uint32_t u32Ret;
    bool bFlushed = true;
    for (uint32_t i = 0; i < u32Chls; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        if ((u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
        uint32_t u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
        // The host number goes into bits 16 to 23: host 3 turns 0x05000002 into 0x05030002. It is
        // merged before the id is used, so the flush and the query name the same host.
        if (pstMsg->stHaHost.Body() != nullptr)
            u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
        pstBlk->au32ResId[i] = u32ResId;
        // FlushChannel must stay on the left of the &&. With the operands swapped, the first
        // unconfirmed flush would keep all later channels from being flushed.
        bFlushed = FlushChannel(stRes, u32ResId) && bFlushed;
    }
    pstBlk->u32IdCount = u32Chls;
    std::vector<uint32_t> vecTypes;
    for (uint32_t i = 0; i < pstMsg->stRecordType.Count(); i++) {
        const uint32_t u32Type = pstMsg->stRecordType.At(i)->u32Value;
        // A type above 254 refuses the whole search instead of being skipped. An empty type list
        // is let through and reaches VMP_VodSearchRecType with a count of 0.
        if (u32Type > 254) {
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod invalid param(%u).", u32Type);
            return Answer(pstObj, BP_E_PARAM);
        }
        vecTypes.push_back(u32Type);
    }
    const uint32_t u32Rel = pstMsg->stTypeRelation.Body() != nullptr ? pstMsg->stTypeRelation.Body()->u32Value : 0;
    // The pointer keeps "no relation sent" apart from "relation 0", which u32Rel alone could not
    // do.
    const uint32_t *pu32Rel = pstMsg->stTypeRelation.Body() != nullptr ? &u32Rel : nullptr;
    VMP_VOD_REC_FILTER_S stFilter{};
    if (VMP_VodSearchRecType(vecTypes.data(), static_cast<uint32_t>(vecTypes.size()), pu32Rel, &stFilter) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod mix recode type(%u) can't use with relation(%u).",
                vecTypes.empty() ? 0 : vecTypes.back(), pu32Rel != nullptr ? *pu32Rel : 0);
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u64Mask = stFilter.u64Mask;
    /* Any type that stands for several asks for "or", wherever it stands. */
    for (uint32_t u32Type : vecTypes)
        if (u32Type == 4 || u32Type == 10 || u32Type == 15)
            pstBlk->u32Relation = 1;
    // A relation sent by the caller overrides what the types chose: 1 stays 1, while 0 and 2 to 5
    // become 0. If type 4 and relation 0 pass the filter above, the loop sets 1 and this step sets
    // it back to 0. A value of 6 or more is only logged, and the choice made by the types stands.
    if (pu32Rel != nullptr) {
        if (*pu32Rel >= 6)
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod rec type realtion(%u) invalid.", *pu32Rel);
        else
            pstBlk->u32Relation = *pu32Rel == 1 ? 1 : 0;
    }
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32Ie3 = pstMsg->stHandle.Body() != nullptr ? pstMsg->stHandle.Body()->u32Value : 0;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    /* The query follows the flushes. A flush the store confirmed is on disk
     * already; one it did not is given the 50 ms a board's flush takes. */
    if (!bFlushed)
        SYS_ClockSleepMs(kFlushWaitMs);
    if ((u32Ret = DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl:DRV_OSTRA_REC_QUERY .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // Hits beyond VMP_VOD_QRY_RESULT_MAX are cut off. Both lists get the same length before the
    // response is encoded, so entry i of the mask list belongs to file i.
    const uint32_t u32Count = std::min(pstBlk->u32Count, VMP_VOD_QRY_RESULT_MAX);
    pstMsg->stRspRecordFile.SetCount(u32Count);
    pstMsg->stRspTypeMask.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_REC_RESULT_S &stR = pstBlk->astResult[i];
        *pstMsg->stRspRecordFile.At(i) = VMP_RECORD_FILE_S{{}, VMP_RecMaskToType(stR.u64Bits), stR.u32Begin, stR.u32End};
        *pstMsg->stRspTypeMask.At(i) = VMP_RECORD_TYPE_MASK_S{0, stR.u64Bits};
    }
    return Answer(pstObj, BP_OK);
}

/* ---- Event and smart searches ---- */

/* The channel whose playback right an event search needs: a camera's
 * alarm input counts as the camera's channel; nullptr for a local alarm
 * input (a live login is enough). */
bool EventSearchRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S &stRes, uint32_t *pu32Ret)
{
    // This test comes first because both branches below read the login through pstUser.
    if (pstUser == nullptr) {
        *pu32Ret = BP_E_NOAUTH;
        return false;
    }
    if (stRes.u8ResType == 7 && stRes.u8DevType == 16) {
        // An inner login passes without a lookup and without writing *pu32Ret, so the caller may
        // read that value only after a false return.
        if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER)
            return true;
        *pu32Ret = USER_CheckLoginId(pstUser->u32LoginID, VMP_UserName(*pstUser).c_str());
        return *pu32Ret == BP_OK;
    }
    // The right is checked on a copy rewritten to resource type 1 and port 0. The caller's
    // resource code keeps its real type, which VOD_QryRecordEventProc needs afterwards to build
    // the store id.
    VMP_RES_CODE_S stChl = stRes;
    stChl.u8ResType = 1;
    stChl.u8PortID = 0;
    *pu32Ret = CheckRight(pstUser, &stChl, USER_AUTH_PLAYBACK);
    return *pu32Ret == BP_OK;
}

uint32_t VOD_QryRecordEventProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return BP_OK;
    }
    VMP_VOD_EVENT_RECORD_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    // The list must name at least one resource; entries beyond VMP_VOD_QRY_CHL_MAX are ignored by
    // the clamp below.
    if (pstMsg->stResCode.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ResCodeCnt is 0");
        return Answer(pstObj, BP_E_PARAM);
    }
    auto pstBlk = std::make_unique<DRV_REC_EVENT_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    const uint32_t u32Res = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < u32Res; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        if (!EventSearchRight(pstMsg->stUserLog.Body(), stRes, &u32Ret))
            return Answer(pstObj, u32Ret);
        // Channel ids count from 1 and store ids from 0, and the cast keeps the result within the
        // low byte. Type 1, device type 17, channel 3 gives 0x05000002; type 7, device type 17,
        // mapping index 4, channel 2 gives 0x15000401. u32IdCount grows only for these two types,
        // so the array has no gaps.
        const uint32_t u32Idx = static_cast<uint8_t>(stRes.u8ChlID - 1);
        /* Other resource kinds name nothing the store keeps events of. */
        if (stRes.u8ResType == 1)
            pstBlk->au32ResId[pstBlk->u32IdCount++] = ((stRes.u8DevType == 16 ? 0u : 5u) << 24) | u32Idx;
        else if (stRes.u8ResType == 7)
            pstBlk->au32ResId[pstBlk->u32IdCount++] =
                ((stRes.u8DevType == 16 ? 20u : 21u) << 24) | (static_cast<uint32_t>(stRes.u8MappingChlIndex) << 8) |
                u32Idx;
    }
    const VMP_PAGING_S &stPage = *pstMsg->stPaging.Body();
    // PageSpan receives the driver block along with the page size and number. The request is
    // refused when it returns false, before the disk is asked.
    if (!PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get())) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid PageInfo, To Less Than From!");
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u32EvType = pstMsg->stRecordType.Body()->u32Value;
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_REC_EVENT, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Qry RecordEvent DRV_DiskCtl Failed, err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // At most 100 events go into one response. The total sent next to them is the driver's own
    // u32Total, which is not limited by this clamp.
    const uint32_t u32Count = std::min(pstBlk->u32Count, 100u);
    pstMsg->stRspEvent.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    const uint32_t u32Local = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_REC_EVENT_S &stE = pstBlk->astEvent[i];
        VMP_EVENT_RECORD_S &stOut = *pstMsg->stRspEvent.At(i);
        stOut = VMP_EVENT_RECORD_S{};
        VMP_RES_CODE_S &stRes = stOut.stResCode;
        // Reverses the packing used for the query: the low byte plus 1 is the channel id, so
        // 0x05000002 gives channel 3 again.
        stRes.u8ChlID = static_cast<uint8_t>((stE.u32ResId & 0xFFu) + 1);
        if ((stE.u32ResId >> 24) != 0) {
            stRes.u8DevType = 17;
            // Channels of device type 17 are numbered after the local ones. With 4 local channels,
            // channel id 5 has mapping index 1.
            stRes.u8MappingChlIndex = static_cast<uint8_t>(stRes.u8ChlID - u32Local);
        } else {
            stRes.u8DevType = 16;
            stRes.u8MappingChlIndex = stRes.u8ChlID;
        }
        stRes.u8ResType = 1;
        stRes.u8SlotID = static_cast<uint8_t>(stE.u32ResId >> 16);
        stRes.u8PortID = static_cast<uint8_t>(stE.u32ResId >> 8);
        stOut.u32EventWord1 = stE.u32EvType;
        stOut.u32EventWord2 = stE.u32Begin;
        stOut.u32EventWord3 = stE.u32End;
    }
    return Answer(pstObj, BP_OK);
}

uint32_t __VOD_QryMMIByIntg(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MMI_BY_INTG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    CORE_CFG_AUTO_MAINT_S stMaint{};
    if ((u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // The filter is tested here because the next step binds a reference to its body.
    if (pstMsg->stIntgFilter.Body() == nullptr) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return Answer(pstObj, BP_E_PARAM);
    }
    const VMP_INTG_FILTER_S &stF = *pstMsg->stIntgFilter.Body();
    DRV_INTG_COND_S stCond{};
    stCond.u8Rule = stF.u8Rule;
    memcpy(stCond.szRule, stF.szRule, sizeof(stCond.szRule));
    auto pstBlk = std::make_unique<DRV_INTG_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    pstBlk->u32ResId = ResIdOf(stRes, nullptr);
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    // The driver gets the address of stCond as an integer. stCond lives on this stack frame, so it
    // must stay in scope until DRV_DiskCtl returns.
    pstBlk->u64Cond = reinterpret_cast<uintptr_t>(&stCond);
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_INTG_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        // The driver's own code appears only in the log; the client gets VOD_ERR_DRV_CTRL. The
        // month, record and event queries pass the driver's code on instead.
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, VMP_VOD_QRY_RESULT_MAX);
    pstMsg->stRspTimeRange.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        return Answer(pstObj, 50102);
    }
    for (uint32_t i = 0; i < u32Count; i++)
        *pstMsg->stRspTimeRange.At(i) = VMP_TIME_RANGE_S{pstBlk->astSpan[i][0], pstBlk->astSpan[i][1]};
    return Answer(pstObj, BP_OK);
}

} // namespace vod
