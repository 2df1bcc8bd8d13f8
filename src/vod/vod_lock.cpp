/*
 * Module "vod": locked recordings and tags.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Locks and tags ---- */

uint32_t LockRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right)
{
    // The code of the check is passed on unchanged and only logged here. No answer is sent, so
    // that is left to the caller.
    const uint32_t u32Ret = CheckRight(pstUser, pstRes, u32Right);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
    return u32Ret;
}


/* The requested channel a stored channel index (res id byte 0) belongs
 * to; zero when none of them. */
VMP_RES_CODE_S ResOfIndex(const VMP_IE_RUN<VMP_RES_CODE_S> &stRes, uint32_t u32Idx)
{
    for (uint32_t i = 0; i < stRes.Count(); i++)
        if (stRes.At(i)->u8ChlID == ((u32Idx & 0xFFu) + 1))
            return *stRes.At(i);
    return VMP_RES_CODE_S{};
}

/* A file name only acts on the channel whose right was checked: the
 * store's owner of the file must be that channel. */
uint32_t FileOfChannel(const char *pszName, const VMP_RES_CODE_S &stRes, DRV_FILE_INFO_S *pstInfo)
{
    // Cleared on each call because __VOD_LockByFileName reuses one block for many files. It also
    // leaves a zero after the name, as the copy stops one byte short of the field.
    memset(pstInfo, 0, sizeof(*pstInfo));
    memcpy(pstInfo->szName, pszName, strnlen(pszName, sizeof(pstInfo->szName) - 1));
    const uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FILE_INFO, pstInfo, sizeof(*pstInfo));
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Want = ResIdOf(stRes, nullptr);
    // The low byte of a resource id is the channel and the top byte the kind of source. The two
    // sides mark a local channel differently: the store with DRV_SR_TYPE_LOCAL_MAIN, the requested
    // id with 0.
    const bool bLocal = (pstInfo->u32ResId >> 24) == DRV_SR_TYPE_LOCAL_MAIN;
    // Both tests are needed. If the wanted id is 0x00000003, a file whose id ends in 04 is
    // refused, and so is one ending in 03 whose top byte is not the local type.
    if ((pstInfo->u32ResId & 0xFFu) != (u32Want & 0xFFu) || bLocal != ((u32Want >> 24) == 0)) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "File %s is not of channel %u.", pstInfo->szName, stRes.u8ChlID);
        return BP_E_PARAM;
    }
    return BP_OK;
}

// Checks neither right nor owner. A caller must first make sure that the name belongs to the
// permitted channel, by FileOfChannel or by taking it from a store lookup for that channel.
uint32_t SetLock(const char *pszName, uint32_t u32Lock)
{
    DRV_LOCK_FILE_SET_S st{};
    memcpy(st.szName, pszName, strnlen(pszName, sizeof(st.szName) - 1));
    st.u32Lock = u32Lock;
    return DRV_DiskCtl(DRV_DISK_LOCK_FILE_SET, &st, sizeof(st));
}

// Lists one page of files chosen by the request's filter. The store fills a driver block, and its
// entries are converted one by one into the response after that has been encoded.
uint32_t __LockFileQry(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_LOCK_FILE_MSG_S *pstMsg)
{
    uint32_t u32Ret = BP_OK;
    auto pstBlk = std::make_unique<DRV_LOCK_FILE_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    DRV_REC_SEL_S &sel = pstBlk->stSel;
    FillLockSel(*pstMsg, &sel);
    const VMP_LOCK_PAGE_S &stPage = *pstMsg->stLockPage.Body();
    (void)PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get());
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_LOCK_FILE_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // The count comes from the driver, so it is limited to the size of astFile before it sizes the
    // response and bounds the loop.
    const uint32_t u32Count = std::min(pstBlk->u32Count, DRV_LOCK_FILES_MAX);
    // The number of entries must be set before encoding, and the entries are written after it.
    // This order is the same in the other handlers that return lists.
    pstMsg->stRspLockFile.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // The total comes from the store's own counter and not from u32Count, so it may be larger than
    // the number of entries returned here.
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_LOCK_FILE_S &stF = pstBlk->astFile[i];
        VMP_LOCK_FILE_S &stOut = *pstMsg->stRspLockFile.At(i);
        // Clearing the entry first gives the name its terminator, as the copy leaves the last byte
        // alone, and sets the fields not assigned below to zero.
        stOut = VMP_LOCK_FILE_S{};
        // The store reports an index, while the client expects the channel code it sent. An index
        // that matches no requested channel leaves this field zero.
        stOut.stResCode = ResOfIndex(pstMsg->stResCode, stF.u32ChlIdx);
        stOut.u32WordD = stF.u32Locked;
        stOut.u32RecordType = VMP_RecMaskToType(stF.u64Bits);
        memcpy(stOut.szFileName, stF.szName, strnlen(stF.szName, sizeof(stOut.szFileName) - 1));
        stOut.u32WordA = stF.u32Begin;
        stOut.u32WordB = stF.u32End;
        stOut.u32WordE = stF.u32SizeKb;
    }
    return Answer(pstObj, BP_OK);
}

uint32_t __LockFileSet(VMP_MSG_OBJ_S *pstObj, VMP_VOD_SET_LOCK_FILE_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    const char *pszName = pstMsg->stFileName.Body()->szFileName;
    // The lock is touched only when the file is confirmed to be of the requested channel. A
    // failure of either step falls through to the same log line and becomes the answer.
    if ((u32Ret = FileOfChannel(pszName, stRes, pstInfo.get())) == BP_OK)
        u32Ret = SetLock(pszName, pstMsg->stLockFlag.Body()->u32Value);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
    return Answer(pstObj, u32Ret);
}

// Returns the parts of one file, each with its record type and times. The owner check also fetches
// the data, since FileOfChannel leaves the store's full reply in pstInfo.
uint32_t __GetLockFileInfo(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_FILE_INFO_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    if ((u32Ret = FileOfChannel(pstMsg->stFileName.Body()->szFileName, stRes, pstInfo.get())) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // At most 256 parts are returned: a file with 300 yields its first 256, and the answer does
    // not say that more exist.
    const uint32_t u32Count = std::min(pstInfo->u32Count, 256u);
    pstMsg->stRspFileInfo.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_FILE_PART_S &stP = pstInfo->astPart[i];
        *pstMsg->stRspFileInfo.At(i) = VMP_FILE_INFO_S{VMP_RecMaskToType(stP.u64Bits), stP.u32Begin, stP.u32End};
    }
    return Answer(pstObj, BP_OK);
}

// Asks for the earliest and latest recorded time. The driver block holds a single pair for the
// whole list of channels, so the answer is one range and not one for each channel.
uint32_t __TimeRangeQry(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_TIME_RANGE_MSG_S *pstMsg)
{
    uint32_t u32Ret = BP_OK;
    DRV_REC_TIME_RANGE_S stBlk{};
    snprintf(stBlk.szGroup, sizeof(stBlk.szGroup), "001");
    // Channels beyond VMP_VOD_QRY_CHL_MAX are left out without an error, which keeps the loop
    // inside au32ResId.
    stBlk.u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < stBlk.u32IdCount; i++)
        stBlk.au32ResId[i] = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TIME_RANGE, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{stBlk.u32Earliest, stBlk.u32Latest};
    return Answer(pstObj, BP_OK);
}

// Locks or unlocks a batch of files. The channel, flag and name at the same position belong
// together, and the three response lists keep that order.
uint32_t __VOD_LockByFileName(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const uint32_t u32Files = pstMsg->stResCode.Count();
    uint32_t u32Ret = BP_OK;
    pstMsg->stRspFileName.SetCount(u32Files);
    pstMsg->stRspResCode.SetCount(u32Files);
    pstMsg->stRspLockStatus.SetCount(u32Files);
    // Encoded before a file is touched, so a failure here returns with the locks unchanged.
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp.");
        return Answer(pstObj, u32Ret);
    }
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    for (uint32_t i = 0; i < u32Files; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        const uint32_t u32Lock = pstMsg->stLockFlag.At(i)->u32Value;
        const char *pszName = pstMsg->stFileName.At(i)->szFileName;
        // Logged before the attempt, so a file that is refused below leaves a record as well. Code
        // 535 stands for setting the lock and 534 for clearing it.
        OptLog(u32Lock != 0 ? 535 : 534, &stRes, pstUser);
        if ((u32Ret = FileOfChannel(pszName, stRes, pstInfo.get())) == BP_OK)
            u32Ret = SetLock(pszName, u32Lock);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        // A failed file gets status 0 and the loop goes on, with BP_OK as the overall answer. Of
        // three files where the second belongs to another channel, the statuses are 1, 0, 1.
        pstMsg->stRspLockStatus.At(i)->u32Value = u32Ret == BP_OK ? 1 : 0;
        *pstMsg->stRspFileName.At(i) = *pstMsg->stFileName.At(i);
        *pstMsg->stRspResCode.At(i) = stRes;
    }
    return Answer(pstObj, BP_OK);
}

/* The store finds the file that holds the second; the lock flag of the
 * request is then set on it (the store's lookup takes no flag). */
uint32_t __VOD_LockByTime(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LOCK_BY_TIME_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    const uint32_t u32Lock = pstMsg->stLockFlag.Body()->u32Value;
    OptLog(u32Lock != 0 ? 535 : 534, &stRes, pstUser);
    DRV_FILE_AT_TIME_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    // Only the start of the requested range is used; its end plays no part in the lookup.
    stBlk.u32Time = pstMsg->stTimeRange.Body()->u32Begin;
    // The name comes from a lookup limited to the requested channel, so FileOfChannel is not
    // needed. SetLock runs only if the lookup succeeded, otherwise szName would hold no result.
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_FILE_AT_TIME, &stBlk, sizeof(stBlk))) == BP_OK &&
        (u32Ret = SetLock(stBlk.szName, u32Lock)) == BP_OK)
        stBlk.u32Locked = u32Lock != 0 ? 1 : 0;
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp.");
        return Answer(pstObj, u32Ret);
    }
    *pstMsg->stRspResCode.Body() = stRes;
    VMP_FILE_NAME_S &stName = *pstMsg->stRspFileName.Body();
    stName = VMP_FILE_NAME_S{};
    memcpy(stName.szFileName, stBlk.szName, strnlen(stBlk.szName, sizeof(stName.szFileName) - 1));
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{stBlk.u32Begin, stBlk.u32End};
    pstMsg->stRspLockResult.Body()->u32Value = stBlk.u32Locked;
    return Answer(pstObj, BP_OK);
}

uint64_t TagIdOf(uint32_t u32Lo, uint32_t u32Hi)
{
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined. Low
    // word 5 and high word 1 give 0x100000005.
    return (static_cast<uint64_t>(u32Hi) << 32) | u32Lo;
}

// Splits the 64-bit id into the two words that TagIdOf joins again when the client sends them
// back. The channel is passed in because the driver's tag carries only a resource id.
VMP_TAG_S TagOut(const VMP_RES_CODE_S &stRes, const DRV_REC_TAG_S &stT)
{
    VMP_TAG_S st{};
    st.stResCode = stRes;
    st.u32TagId0 = static_cast<uint32_t>(stT.u64Id);
    st.u32TagId1 = static_cast<uint32_t>(stT.u64Id >> 32);
    memcpy(st.szTagName, stT.szName, strnlen(stT.szName, sizeof(st.szTagName) - 1));
    st.u32TagTime = stT.u32Time;
    return st;
}

uint32_t VOD_AddRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_ADD_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const uint32_t u32Tags = pstMsg->stTag.Count();
    uint32_t u32Ret;
    // The rights for the whole batch are checked before the first tag is stored, so one forbidden
    // channel refuses the request without leaving part of it behind.
    for (uint32_t i = 0; i < u32Tags; i++)
        if ((u32Ret = CheckRight(pstUser, &pstMsg->stTag.At(i)->stResCode, USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    std::vector<VMP_TAG_S> vecAdded;
    uint32_t u32Last = BP_OK;
    for (uint32_t i = 0; i < u32Tags; i++) {
        const VMP_TAG_S &stIn = *pstMsg->stTag.At(i);
        DRV_REC_TAG_S stBlk{};
        stBlk.u32ResId = ResIdOf(stIn.stResCode, nullptr);
        stBlk.u32Time = stIn.u32TagTime;
        memcpy(stBlk.szName, stIn.szTagName, strnlen(stIn.szTagName, sizeof(stIn.szTagName)));
        if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_ADD, &stBlk, sizeof(stBlk))) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Add Tag DRV_DiskCtl Failed, err is %u.", u32Ret);
            // The last failure is remembered for the case that no tag gets stored. A full store is
            // turned into the client's code 50405; other codes pass unchanged.
            u32Last = u32Ret == DRV_TAG_E_FULL ? 50405u : u32Ret;
            continue;
        }
        OptLog(531, &stIn.stResCode, pstUser);
        // Built from stBlk after the call, because u64Id was zero before it and the client needs
        // the id the driver filled in.
        vecAdded.push_back(TagOut(stIn.stResCode, stBlk));
    }
    // The request fails only if nothing was added: with the last error, or with BP_E_PARAM when it
    // held no tags. If one of three tags fails, the other two are returned with BP_OK.
    if (vecAdded.empty())
        return Answer(pstObj, u32Last != BP_OK ? u32Last : BP_E_PARAM);
    pstMsg->stRspTag.SetCount(static_cast<uint32_t>(vecAdded.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (size_t i = 0; i < vecAdded.size(); i++)
        *pstMsg->stRspTag.At(static_cast<uint32_t>(i)) = vecAdded[i];
    return Answer(pstObj, BP_OK);
}

/* Each tag goes only when it belongs to one of the channels whose right
 * was checked. */
uint32_t VOD_DelRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_DEL_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    uint32_t u32Ret;
    // This loop must finish before the first deletion, since the loop below tries each tag against
    // the channels listed here. The operation is logged for each channel whether or not a tag is
    // found there.
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++) {
        if ((u32Ret = CheckRight(pstUser, pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
        OptLog(532, pstMsg->stResCode.At(i), pstUser);
    }
    for (uint32_t k = 0; k < pstMsg->stTagKey.Count(); k++) {
        const VMP_TAG_KEY_S &stKey = *pstMsg->stTagKey.At(k);
        DRV_REC_TAG_S stBlk{};
        stBlk.u64Id = TagIdOf(stKey.u32TagId0, stKey.u32TagId1);
        stBlk.u32Time = 1;
        // The starting value lets the inner loop run at all. With no channels in the request it
        // remains and becomes the answer.
        u32Ret = BP_E_NOTFOUND;
        // The search moves on only while the tag is not found. For a tag on the second of three
        // channels, the first try misses, the second deletes it and the third is not made.
        for (uint32_t i = 0; i < pstMsg->stResCode.Count() && u32Ret == BP_E_NOTFOUND; i++) {
            stBlk.u32ResId = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
            u32Ret = DRV_DiskCtl(DRV_DISK_TAG_DEL, &stBlk, sizeof(stBlk));
        }
        // The first tag that cannot be deleted ends the request. Tags before it in the list are
        // already gone, and those after it are not tried.
        if (u32Ret != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Del Tag (%lu) DRV_DiskCtl Failed, err is %u.",
                    static_cast<unsigned long>(stBlk.u64Id), u32Ret);
            return Answer(pstObj, u32Ret);
        }
    }
    return Answer(pstObj, BP_OK);
}

// Changes the name of one stored tag. The right is checked on the channel carried in the tag
// itself, and the same channel goes to the store together with the id.
uint32_t VOD_CfgRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_CFG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_TAG_S &stIn = *pstMsg->stTag.Body();
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stIn.stResCode, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    OptLog(533, &stIn.stResCode, pstMsg->stUserLog.Body());
    DRV_REC_TAG_S stBlk{};
    stBlk.u64Id = TagIdOf(stIn.u32TagId0, stIn.u32TagId1);
    stBlk.u32ResId = ResIdOf(stIn.stResCode, nullptr);
    stBlk.u32Time = 1;
    memcpy(stBlk.szName, stIn.szTagName, strnlen(stIn.szTagName, sizeof(stIn.szTagName)));
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_SET, &stBlk, sizeof(stBlk))) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
    return Answer(pstObj, u32Ret);
}

/* Tags are read with the recordings: right 6 on every channel. */
uint32_t VOD_QryRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return BP_OK;
    }
    VMP_VOD_TAG_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    // Without this test an empty list would pass the loop below with no right checked.
    if (pstMsg->stResCode.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ResCodeCnt is 0");
        return Answer(pstObj, BP_E_PARAM);
    }
    // Covers the full list, including channels that the limit on u32IdCount then leaves out of the
    // query.
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = CheckRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    auto pstBlk = std::make_unique<DRV_TAG_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    pstBlk->u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < pstBlk->u32IdCount; i++)
        pstBlk->au32ResId[i] = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
    const VMP_TAG_NAME_S &stFilter = *pstMsg->stTagName.Body();
    memcpy(pstBlk->szName, stFilter.szTagName, strnlen(stFilter.szTagName, sizeof(stFilter.szTagName)));
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    const VMP_PAGING_S &stPage = *pstMsg->stPaging.Body();
    // PageSpan writes the requested span into the query block, so it has to run before the driver
    // call. A page it rejects is answered as a parameter error.
    if (!PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get())) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid PageInfo, To Less Than From!");
        return Answer(pstObj, BP_E_PARAM);
    }
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Qry Tag DRV_DiskCtl Failed, err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    // Limited to the size of astTag, for the response size and the loop alike.
    const uint32_t u32Count = std::min(pstBlk->u32Count, DRV_TAGS_MAX);
    pstMsg->stRspTag.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    // The low byte of the stored resource id serves as the channel index, which ResOfIndex turns
    // back into the code the client sent. TagOut then adds the id, name and time.
    for (uint32_t i = 0; i < u32Count; i++)
        *pstMsg->stRspTag.At(i) =
            TagOut(ResOfIndex(pstMsg->stResCode, pstBlk->astTag[i].u32ResId), pstBlk->astTag[i]);
    return Answer(pstObj, BP_OK);
}

} // namespace vod
