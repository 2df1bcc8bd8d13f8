/*
 * Module "stor", channel quotas and picture storage: a channel's video and
 * picture quota (GB) and disk group live in its record 42 and reach the
 * driver with every stream update and picture set-up. The quotas of a
 * group may not exceed its capacity. A camera channel's picture storage is
 * set up when it is added and released, with its streams and quotas, when
 * it is deleted.
 */
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/drv/drv_snap.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk_internal.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"

namespace {

/* The quota rows of the digital channels in channel order, from their
 * records 42 (a channel without one: zeros, group 1). */
uint32_t QuotaRows(uint32_t u32N, std::vector<STOR_QUOTA_ROW_S> *pvecRows)
{
    // Starts from zeroed rows, so a channel without a record adds nothing to a group's sum.
    pvecRows->assign(u32N, STOR_QUOTA_ROW_S{});
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 0; i < u32N; i++) {
        STOR_QUOTA_ROW_S &stRow = (*pvecRows)[i];
        // Digital channels are numbered after the analog ones: with 4 analog channels, row 0 is
        // channel 5. Row i therefore belongs to mapping index i + 1, which CheckQuotaParam relies
        // on.
        CORE_GetChlResCode(u32Analog + i + 1, &stRow.stResCode);
        CFG_STOR_PARAM_S stPara{};
        stPara.stResCode = stRow.stResCode;
        const uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara);
        if (u32Ret == CFG_E_NOREC) {
            stRow.u8DiskGroup = 1;
            continue;
        }
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, chl %u", u32Analog + i + 1);
            return STOR_E_CFG_GET;
        }
        // Marks that a record exists, not that the channel records. STOR_InitPicStorage skips rows
        // without it.
        stRow.u32InUse = 1;
        stRow.u32VideoQuota = stPara.u32VideoQuota;
        stRow.u32PicQuota = stPara.u32PicQuota;
        stRow.u8DiskGroup = stPara.u8DiskGroup;
    }
    return BP_OK;
}

/* __STOR_SetChanId: {kind, slot, port, channel} most significant first. */
uint32_t SetChanId(uint32_t u32Kind, const VMP_RES_CODE_S &stChl, uint32_t *pu32Id)
{
    if (u32Kind != 5 && u32Kind != 19)
        return BP_E_PARAM;
    // Kind 5 counts channels from 0, kind 19 from 1. Channel 3 in slot 0, port 0 gives 0x05000002
    // for video and 0x13000003 for pictures.
    const uint32_t u32Chl = u32Kind == 5 ? stChl.u8ChlID - 1u : stChl.u8ChlID;
    *pu32Id = (u32Kind << 24) | (static_cast<uint32_t>(stChl.u8SlotID) << 16) |
              (static_cast<uint32_t>(stChl.u8PortID) << 8) | (u32Chl & 0xFF);
    return BP_OK;
}

/* __STOR_CheckQuotaParam: the quotas of group g after the change, the
 * requested channels counted under g (where they move), against its
 * capacity. */
uint32_t CheckQuotaParam(const std::vector<VMP_RES_CODE_S> &vecChls, const VMP_CHL_QUOTA_S &stQuota)
{
    const uint32_t u32N = DEV_GET_DCHANN_NUM();
    const uint32_t u32G = stQuota.u32GroupNo & 0xFF;
    if (u32N == 0)
        return BP_E_PARAM;
    uint32_t u32Total = 0, u32Free = 0;
    uint32_t u32Ret = STOR_GetDiskCapInfo(1, u32G, &u32Total, &u32Free);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<STOR_QUOTA_ROW_S> vecRows;
    if ((u32Ret = QuotaRows(u32N, &vecRows)) != BP_OK)
        return u32Ret;
    for (const VMP_RES_CODE_S &stChl : vecChls) {
        // Index 0 would wrap to 4294967295, so it is refused along with those past the last
        // channel before vecRows is touched.
        const uint32_t u32Idx = stChl.u8MappingChlIndex - 1u;
        if (stChl.u8MappingChlIndex == 0 || u32Idx >= u32N) {
            STOR_LOG(BP_LOG_ERROR, STOR_E_INDEX, "channel index %u beyond %u", stChl.u8MappingChlIndex, u32N);
            return STOR_E_INDEX;
        }
        // Overwrites the row instead of adding to it: the channel's old quota drops out of the
        // sum, and a channel named twice in the request counts once.
        vecRows[u32Idx].u32VideoQuota = stQuota.u32VideoQuota;
        vecRows[u32Idx].u32PicQuota = stQuota.u32PicQuota;
        vecRows[u32Idx].u8DiskGroup = static_cast<uint8_t>(u32G);
    }
    // Summed in 64 bits, since two quotas of 0x80000000 would come to 0 in 32. Only a sum above
    // the capacity is refused: with 400 already given in a group of 1000, two channels asking for
    // 250 + 50 each make exactly 1000 and pass.
    uint64_t u64Sum = 0;
    for (const STOR_QUOTA_ROW_S &stRow : vecRows)
        if (stRow.u8DiskGroup == u32G)
            u64Sum += static_cast<uint64_t>(stRow.u32VideoQuota) + stRow.u32PicQuota;
    if (u64Sum > u32Total) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_QUOTA, "Total quota(%u) is bigger than disk total cap(%u)",
                 static_cast<uint32_t>(u64Sum), u32Total);
        return STOR_E_QUOTA;
    }
    return BP_OK;
}

/* Applies a channel's quota to its storage channel object. */
uint32_t SetChlQuotaParam(const VMP_RES_CODE_S &stChl, const VMP_CHL_QUOTA_S &stQuota)
{
    const STOR_CHL_HOOKS_S &stHooks = StorChlHooks();
    STOR_CHL_STATE_S stState{};
    // The state is taken before anything changes; the stream update further down reuses its
    // reasons and stream index.
    if (stHooks.pfnGetChl == nullptr || !stHooks.pfnGetChl(&stChl, &stState)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "no storage channel object, chl %u", stChl.u8ChlID);
        return BP_E_PARAM;
    }
    CFG_STOR_PARAM_S stPara{};
    stPara.stResCode = stChl;
    uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, chl %u", stChl.u8ChlID);
        return STOR_E_CFG_GET;
    }
    // The old group must be read here, before stPara is overwritten, because the move needs both.
    // Only the low byte of the requested number counts, so 256 is refused as group 0.
    const uint32_t u32Old = stPara.u8DiskGroup, u32New = stQuota.u32GroupNo & 0xFF;
    if (u32New == 0) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "group 0 refused, chl %u", stChl.u8ChlID);
        return BP_E_PARAM;
    }
    stPara.u32VideoQuota = stQuota.u32VideoQuota;
    stPara.u32PicQuota = stQuota.u32PicQuota;
    stPara.u8DiskGroup = static_cast<uint8_t>(u32New);
    // Stored before the driver calls, because they read the record again: STOR_ChangeChlDiskGrp
    // takes the new video quota from it, and STOR_SRSnapCtl the new group.
    if ((u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stPara)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set CFG_STOR_PARAM_CMD fail, chl %u", stChl.u8ChlID);
        return STOR_E_CFG_SET;
    }
    if (u32New != u32Old && (u32Ret = STOR_ChangeChlDiskGrp(&stChl, u32Old, u32New)) != BP_OK)
        return u32Ret;
    // The whence value is 0 only when a reason other than normal recording is present and the
    // stream isn't enabled. No reasons at all, or the normal one alone, give 1 regardless of
    // bEnable.
    const bool bSchedOnly = stState.u64RecvType == 0 || stState.u64RecvType == STOR_REASON_NORMAL;
    const uint32_t u32Whence = bSchedOnly ? 1 : (stState.bEnable != 0 ? 1 : 0);
    if (stHooks.pfnSRCtl != nullptr &&
        (u32Ret = stHooks.pfnSRCtl(&stChl, DRV_SR_UPDATE_STREAM, u32Whence, stState.u64RecvType, stState.u8StreamIndex,
                                   STOR_STREAM_NORMAL)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl 6146 fail, chl %u", stChl.u8ChlID);
        return u32Ret;
    }
    bool bGroups = false;
    if ((u32Ret = StorGroupsOn(&bGroups)) != BP_OK)
        return u32Ret;
    // STOR_InitDiskSide installs hooks with pfnAnr unset, and then this block is skipped. With a
    // hook, operation 0 asks for the state by channel ID alone; operation 1 follows only if that
    // state is 1 and groups are on, and gets the old group.
    if (stHooks.pfnAnr != nullptr) {
        uint32_t u32State = 0;
        VMP_RES_CODE_S stKey{};
        stKey.u8ChlID = stChl.u8ChlID;
        if (stHooks.pfnAnr(0, &stKey, 0, &u32State) == BP_OK && u32State == 1 && bGroups &&
            (u32Ret = stHooks.pfnAnr(1, &stChl, u32Old, &u32State)) != BP_OK)
            return u32Ret;
    }
    // The picture quota comes last, so the driver hears of it only once the record and the video
    // stream have taken the change.
    return STOR_SRSnapCtl(&stChl, DRV_SNAP_SET_STOR, 19, stQuota.u32PicQuota, 0);
}

} // namespace

// Sends a channel's picture storage to the driver. The quota is the caller's, but the group comes
// from record 42, so a new group has to be stored before the call. A channel without record 42 is
// refused with the store's code.
uint32_t STOR_SRSnapCtl(const VMP_RES_CODE_S *pstChl, uint32_t u32Cmd, uint8_t u8ChanType, uint32_t u32PicQuota,
                        uint32_t bDel)
{
    CFG_CHL_NAME_S stName{};
    stName.stResCode = *pstChl;
    CFG_STOR_PARAM_S stPara{};
    stPara.stResCode = *pstChl;
    uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, chl %u", pstChl->u8ChlID);
        return u32Ret;
    }
    /* A channel not named yet has an empty name. */
    if ((u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName)) != BP_OK && u32Ret != CFG_E_NOREC) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_CHL_NAME_CMD fail, chl %u", pstChl->u8ChlID);
        return u32Ret;
    }
    DRV_PIC_STOR_S stBlk{};
    memcpy(stBlk.szCamCode, stName.szName, strnlen(stName.szName, sizeof(stBlk.szCamCode) - 1));
    // The group in szResCode is 1 whatever the channel uses; its own group goes into szNewGroup. A
    // channel of group 3 is sent as "001" and "003".
    StorGroupCode(1, stBlk.szResCode);
    stBlk.u8ChanType = u8ChanType;
    stBlk.u8SlotId = pstChl->u8SlotID;
    stBlk.u8PortId = pstChl->u8PortID;
    stBlk.u8ChanId = pstChl->u8ChlID;
    stBlk.u32Cap = u32PicQuota;
    // Set only by STOR_EventChlDeleted; the other callers pass 0.
    stBlk.bIsDelIPC = bDel;
    stBlk.u32DiskCmd = 1;
    StorGroupCode(stPara.u8DiskGroup, stBlk.szNewGroup);
    if ((u32Ret = DRV_SnapCtl(u32Cmd, &stBlk, sizeof(stBlk))) != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SnapCtl %u fail, chl %u", u32Cmd, pstChl->u8ChlID);
    return u32Ret;
}

// Runs at start-up: the trunks first, then each digital channel's stored picture quota. The first
// failure ends the step, so channels after it aren't sent; STOR_InitDiskSide logs that and goes
// on.
uint32_t STOR_InitPicStorage()
{
    /* The picture trunk of the recorder's group, and of the redundancy
     * disks where the unit has them. */
    DRV_SNAP_STOR_S stTrunk{};
    StorGroupCode(1, stTrunk.szResCode);
    uint32_t u32Ret = DRV_SnapCtl(DRV_SR_SETUP_SNAP_TRUNK, &stTrunk, sizeof(stTrunk));
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SR_SETUP_SNAP Failed, err=%u", u32Ret);
        return u32Ret;
    }
    if (DRV_DevSupportRedundarncy() == 1) {
        // The same block is sent again, with disk command 2 in place of 0 as the only difference.
        stTrunk.u32DiskCmd = 2;
        if ((u32Ret = DRV_SnapCtl(DRV_SR_SETUP_SNAP_TRUNK, &stTrunk, sizeof(stTrunk))) != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Redun Snap Trunk DRV_SR_SETUP_SNAP Failed.");
            return u32Ret;
        }
        STOR_LOG(BP_LOG_DETAIL, 0, "The Device Support Redun & Redun Snap Trunk SETUP SUCCEED.");
    }
    std::vector<STOR_QUOTA_ROW_S> vecRows;
    u32Ret = QuotaRows(DEV_GET_DCHANN_NUM(), &vecRows);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get all quota param, err=%u", u32Ret);
        return u32Ret;
    }
    for (const STOR_QUOTA_ROW_S &stRow : vecRows) {
        // Channels without a record are passed over, since STOR_SRSnapCtl would fail on them and
        // end the loop for the rest.
        if (stRow.u32InUse != 0 &&
            (u32Ret = STOR_SRSnapCtl(&stRow.stResCode, DRV_SNAP_SET_STOR, 19, stRow.u32PicQuota, 0)) != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to update snap of PicCap, err=%u", u32Ret);
            return u32Ret;
        }
    }
    return BP_OK;
}

uint32_t STOR_ProcGetChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_CHL_QUOTA_MSG_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "743");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_RES_CODE_S stChl = *pstMsg->stResCode.Body();
    CFG_STOR_PARAM_S stPara{};
    stPara.stResCode = stChl;
    if ((u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, chl %u", stChl.u8ChlID);
        return StorAnswer(pstObj, STOR_E_CFG_GET);
    }
    VMP_CHL_QUOTA_INFO_S stInfo{};
    VMP_DISK_GROUP_CAP_S stGroup{};
    stInfo.u32VideoQuota = stPara.u32VideoQuota;
    stInfo.u32PicQuota = stPara.u32PicQuota;
    // The group number is reported even when groups are off; the capacity beside it is then 0, as
    // it is asked for only with groups on.
    stGroup.u32GroupNo = stPara.u8DiskGroup;
    uint32_t u32Free = 0, u32Total = 0, u32GroupCap = 0, u32VideoId = 0, u32PicId = 0;
    bool bGroups = false;
    (void)SetChanId(5, stChl, &u32VideoId);
    (void)SetChanId(19, stChl, &u32PicId);
    // Video and pictures are counted by the driver under separate channel IDs, so it takes two
    // queries, both within the channel's present group.
    DRV_CHAN_USED_S stVideo{}, stPic{};
    stVideo.u32ChanId = u32VideoId;
    stPic.u32ChanId = u32PicId;
    StorGroupCode(stPara.u8DiskGroup, stVideo.szGroup);
    StorGroupCode(stPara.u8DiskGroup, stPic.szGroup);
    // Each branch runs only if those before it succeeded, and a failure leaves its code in u32Ret
    // for the single answer at the end. The response is encoded last, so a failed query never
    // leaves a half-filled one.
    if ((u32Ret = STOR_GetDiskCapInfo(0, 0, &u32Total, &u32Free)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_GetDiskCapInfo fail, chl %u", stChl.u8ChlID);
    } else if (StorGroupsOn(&bGroups) != BP_OK) {
        u32Ret = STOR_E_CFG_GET;
    } else if (bGroups && (u32Ret = STOR_GetDiskCapInfo(1, stPara.u8DiskGroup, &u32GroupCap, &u32Free)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_GetDiskCapInfo group %u fail", stPara.u8DiskGroup);
    } else if (DRV_DiskCtl(DRV_DISK_CHAN_USED, &stVideo, sizeof(stVideo)) != BP_OK ||
               DRV_DiskCtl(DRV_DISK_CHAN_USED, &stPic, sizeof(stPic)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_DRV, "DRV_DiskCtl 5429 fail, chl %u", stChl.u8ChlID);
        u32Ret = STOR_E_DRV;
    } else if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "743")) == BP_OK) {
        stInfo.u32Total = u32Total;
        stGroup.u32Capacity = u32GroupCap;
        // A shift by 30 turns bytes into whole GB and drops the rest: 5905580032 bytes (5.5 GB)
        // are shown as 5.
        stInfo.u32VideoUsed = static_cast<uint32_t>(stVideo.u64Used >> 30);
        stInfo.u32PicUsed = static_cast<uint32_t>(stPic.u64Used >> 30);
        *pstMsg->stQuotaInfo.Body() = stInfo;
        *pstMsg->stGroup.Body() = stGroup;
    }
    return StorAnswer(pstObj, u32Ret);
}

uint32_t STOR_ProcGetAllChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "745");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const uint32_t u32N = DEV_GET_DCHANN_NUM();
    if (u32N == 0)
        return StorAnswer(pstObj, BP_E_PARAM);
    std::vector<STOR_QUOTA_ROW_S> vecRows;
    if ((u32Ret = QuotaRows(u32N, &vecRows)) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_PAGE_INFO_S stPage = *pstMsg->stPage.Body();
    uint64_t u64Start = 0, u64Count = u32N;
    // A page size of 0 asks for the whole list, and the page number is then ignored.
    if (stPage.u32PageRowNum != 0) {
        // Pages count from 0: with 20 channels and 16 rows a page, page 1 starts at row 16 and
        // holds 4. The product is 64 bits wide, so a huge page number can't wrap round to a valid
        // start.
        u64Start = static_cast<uint64_t>(stPage.u32PageRowNum) * stPage.u32PageNum;
        if (u64Start >= u32N)
            return StorAnswer(pstObj, BP_E_PARAM);
        u64Count = std::min<uint64_t>(stPage.u32PageRowNum, u32N - u64Start);
    }
    pstMsg->stQuotas.SetCount(static_cast<uint32_t>(u64Count));
    if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "745")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    // The number of all digital channels, not of the rows on this page, so that the client can
    // work out how many pages there are.
    pstMsg->stTotal.Body()->u32Value = u32N;
    for (uint32_t i = 0; i < u64Count; i++) {
        const STOR_QUOTA_ROW_S &stRow = vecRows[u64Start + i];
        *pstMsg->stQuotas.At(i) = VMP_CHL_QUOTA_S{stRow.u32VideoQuota, stRow.u32PicQuota, stRow.u8DiskGroup};
    }
    return StorAnswer(pstObj, BP_OK);
}

uint32_t STOR_ProcSetChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_CHL_QUOTA_MSG_MSG_S>(pstObj);
    // Changing quotas needs the configuration right; the two quota queries pass -1 and need only a
    // live login.
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, USER_AUTH_CONFIG, "744");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    // The request names one channel in a field of its own and any others in a list. All of them
    // get the same quotas and group.
    std::vector<VMP_RES_CODE_S> vecChls{*pstMsg->stResCode.Body()};
    for (uint32_t i = 0; i < pstMsg->stExtraRes.Count(); i++)
        vecChls.push_back(*pstMsg->stExtraRes.At(i));
    const VMP_CHL_QUOTA_S stQuota = *pstMsg->stQuota.Body();
    // With both quotas 0 the change adds nothing to the group's sum, so the capacity needn't be
    // read.
    if ((stQuota.u32VideoQuota != 0 || stQuota.u32PicQuota != 0) &&
        (u32Ret = CheckQuotaParam(vecChls, stQuota)) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    for (const VMP_RES_CODE_S &stChl : vecChls) {
        // Channels are changed one by one and the first failure ends the request. Those before it
        // keep their new quota and have their log entry.
        if ((u32Ret = SetChlQuotaParam(stChl, stQuota)) != BP_OK)
            return StorAnswer(pstObj, u32Ret);
        StorOptLog(563, &stChl, pstMsg->stUserLog.Body());
    }
    return StorAnswer(pstObj, BP_OK);
}

// Sets up picture storage for a newly added camera, with quota 0 and the group from its record 42,
// which must exist by then. Only the first channel of the request is used.
uint32_t STOR_ProcAddIpcMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_ADD_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    // An empty channel list is refused like an undecodable request, because At(0) is read below.
    if (u32Ret != BP_OK || pstMsg->stAddChl.Count() == 0) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 10100");
        return StorAnswer(pstObj, STOR_E_DECODE);
    }
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_ENCODE, "VMP_CreateRspMsg fail, cmd 10100");
        return StorAnswer(pstObj, STOR_E_ENCODE);
    }
    const VMP_RES_CODE_S stChl = pstMsg->stAddChl.At(0)->stResCode;
    return StorAnswer(pstObj, STOR_SRSnapCtl(&stChl, DRV_SNAP_SET_STOR, 19, 0, 0));
}

// Takes a deleted channel out of the driver and the store. The order matters: streams are stopped
// and released while the channel object still gives their state, then the record is cleared, and
// the object goes last. From the device-type check on, a failure returns early and leaves the
// object in place.
void STOR_EventChlDeleted(const BP_EVENT_S *pstEvent)
{
    if (pstEvent == nullptr || pstEvent->pData == nullptr || pstEvent->u32DataLen < sizeof(VMP_RES_CODE_S))
        return;
    VMP_RES_CODE_S stChl;
    memcpy(&stChl, pstEvent->pData, sizeof(stChl));
    // Quota 0 with the delete flag set. The function logs its own failure, and the deletion
    // carries on regardless.
    uint32_t u32Ret = STOR_SRSnapCtl(&stChl, DRV_SNAP_SET_STOR, 19, 0, 1);
    const STOR_CHL_HOOKS_S &stHooks = StorChlHooks();
    // Sent for the other device types too, as the check for a camera channel comes only after it.
    if (stHooks.pfnSRCtl != nullptr &&
        (u32Ret = stHooks.pfnSRCtl(&stChl, DRV_SR_UPDATE_STREAM, 1, STOR_REASON_NORMAL, 0, STOR_STREAM_NORMAL)) != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl 6146 fail, deleted chl %u", stChl.u8ChlID);
    /* A deleted camera channel's storage channel object goes too. */
    if (stChl.u8DevType != 17) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "deleted channel %u is not a camera channel", stChl.u8ChlID);
        return;
    }
    STOR_CHL_STATE_S stState{};
    if (stHooks.pfnGetChl == nullptr || !stHooks.pfnGetChl(&stChl, &stState)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "no storage channel object, deleted chl %u", stChl.u8ChlID);
        return;
    }
    // Bit 0 stands for the normal stream, bit 1 for the redundant one. With both started but only
    // the redundant one set up, u32Stop is 3 and u32Release is 2.
    const uint32_t u32Stop = (stState.bEnable == 1 ? 1u : 0u) | (stState.bRedunStarted == 1 ? 2u : 0u);
    const uint32_t u32Release = (stState.bSetup == 1 ? 1u : 0u) | (stState.bRedunSetup == 1 ? 2u : 0u);
    // Stopping has to come before releasing; if the stop fails, the release isn't tried.
    if (stHooks.pfnSRCtl != nullptr &&
        ((u32Ret = stHooks.pfnSRCtl(&stChl, DRV_SR_STOP_STREAM, 1, 0, stState.u8StreamIndex, u32Stop)) != BP_OK ||
         (u32Ret = stHooks.pfnSRCtl(&stChl, DRV_SR_RELEASE_STREAM, 1, 0, stState.u8StreamIndex, u32Release)) !=
             BP_OK)) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "stopping the streams of deleted chl %u fail", stChl.u8ChlID);
        return;
    }
    CFG_STOR_PARAM_S stPara{};
    stPara.stResCode = stChl;
    if ((u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, deleted chl %u", stChl.u8ChlID);
        return;
    }
    const uint8_t u8Group = stPara.u8DiskGroup;
    // Clears all but the first 8 bytes, where the resource code that Cfg_Set needs as key must
    // stay. The group is saved before and put back after, so the quotas go to 0 while the channel
    // remains in its group.
    memset(reinterpret_cast<uint8_t *>(&stPara) + 8, 0, sizeof(stPara) - 8);
    stPara.u8DiskGroup = u8Group;
    if ((u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stPara)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set CFG_STOR_PARAM_CMD fail, deleted chl %u", stChl.u8ChlID);
        return;
    }
    if (stHooks.pfnClearChl != nullptr)
        stHooks.pfnClearChl(&stChl);
}
