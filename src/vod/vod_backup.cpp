/*
 * Module "vod": backups of recordings.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Backup ---- */

/* The caller's backup entry: through the gateway only the starter's. */
std::list<VOD_BACKUP_CB_S>::iterator VOD_FindBackupCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                                                      uint32_t u32Handle)
{
    // The caller must hold mtx during the walk and for as long as it uses the returned iterator,
    // since another thread could otherwise erase the entry. BackupOf relies on this.
    auto &lst = Ctx().lstBackup;
    for (auto it = lst.begin(); it != lst.end(); ++it) {
        if (it->u32Handle != u32Handle)
            continue;
        // A gateway request with no user, or from another login, leaves the loop and gets the same
        // end() and log line as an unknown handle. Requests from elsewhere match on the handle
        // alone.
        if (CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg) &&
            (pstUser == nullptr || pstUser->u32LoginID != it->u32LoginId))
            break;
        return it;
    }
    VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find BackUp CB!");
    return lst.end();
}


/* The POS display block of a playback or backup: the client's two words
 * around the recorder's display settings (zero when they cannot be read). */
void VOD_GetPosDisplayInfo(uint32_t u32Word0, uint32_t u32Word1, uint8_t au8Blk[28])
{
    uint8_t au8Rec[28] = {};
    memset(au8Blk, 0, 28);
    memcpy(au8Blk, &u32Word0, 4);
    memcpy(au8Blk + 24, &u32Word1, 4);
    // A failed read also wipes the client's two words copied above, so the block is either
    // complete or entirely zero.
    if (Cfg_Get(CFG_POS_DISPLAY_CMD, au8Rec) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get pos display cfg.");
        memset(au8Blk, 0, 28);
        return;
    }
    // Four 4-byte fields at offsets 12, 16, 20 and 24 of the settings shrink to 16 bits each at 8,
    // 10, 12 and 14 of the block.
    for (uint32_t i = 0; i < 4; i++)
        memcpy(au8Blk + 8 + 2 * i, au8Rec + 12 + 4 * i, 2); /* the low half, little-endian */
    // One settings byte is widened to 32 bits, so bytes 17 to 19 of the block are written as zero.
    // Bytes 4 to 7 and 20 are never filled and keep the zero from the memset.
    const uint32_t u32First = au8Rec[0];
    memcpy(au8Blk + 16, &u32First, 4);
    memcpy(au8Blk + 21, au8Rec + 4, 3);
}

uint32_t __FillBackUpDrvInfo(VMP_VOD_BACKUP_MSG_S *pstMsg, const std::string &strDir, DRV_VOD_BACKUP_S *pstBlk,
                             std::vector<DRV_VOD_BACKUP_FILE_S> *pvecFiles)
{
    DRV_REC_SEL_S &sel = pstBlk->stSel;
    FillLockSel(*pstMsg, &sel);
    // With no files listed, the backup goes by the time range in the selection. One listed file is
    // enough to turn this flag to 0.
    pstBlk->u32ByRange = pstMsg->stLockFile.Count() == 0 ? 1 : 0;
    CONF_DST_TIME_S stDst{};
    const uint32_t u32Ret = CONF_GetSysTimeInfo(&stDst);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get system time info.");
        return u32Ret;
    }
    memcpy(pstBlk->au8Dst, &stDst, sizeof(pstBlk->au8Dst));
    for (uint32_t i = 0; i < pstMsg->stLockFile.Count(); i++) {
        // At() answers nullptr past the count; testing it lets the
        // optimiser see that the name below is read from a whole entry.
        const VMP_LOCK_FILE_S *pstF = pstMsg->stLockFile.At(i);
        if (pstF == nullptr)
            break;
        DRV_VOD_BACKUP_FILE_S stFile{};
        // At most size minus one bytes are copied into a zeroed entry, so the name stays
        // terminated even when the source fills its whole field.
        memcpy(stFile.szName, pstF->szFileName, std::min(sizeof(stFile.szName) - 1, sizeof(pstF->szFileName)));
        stFile.u32WordA = pstF->u32WordA;
        stFile.u32WordB = pstF->u32WordB;
        stFile.u32WordE = pstF->u32WordE;
        pvecFiles->push_back(stFile);
    }
    pstBlk->u32FileCount = static_cast<uint32_t>(pvecFiles->size());
    // The block borrows the vector's storage. The caller must keep the vector alive and unchanged
    // until the driver call that reads the block has returned.
    pstBlk->pstFiles = pvecFiles->empty() ? nullptr : pvecFiles->data();
    snprintf(pstBlk->szPath, sizeof(pstBlk->szPath), "%s", strDir.c_str());
    const uint32_t u32Mode = pstMsg->stBackupMode.Body() != nullptr ? pstMsg->stBackupMode.Body()->u32Value : 0;
    // An absent mode and a mode of 0 both become 1, while any other value passes through: 2 stays
    // 2.
    pstBlk->u32Mode = u32Mode == 0 ? 1 : u32Mode;
    // Without a POS element au8Pos is left alone, so it holds the zeros __BackUp gave the block.
    if (const VMP_VOD_POS_DISPLAY_S *pstPos = pstMsg->stPosDisplay.Body())
        VOD_GetPosDisplayInfo(pstPos->u32Display0, pstPos->u32Display1, pstBlk->au8Pos);
    return BP_OK;
}

uint32_t __BackUp(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_BACKUP_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    uint32_t u32Ret;
    // Every listed channel must pass, and the first refusal ends the request before the path is
    // checked or the driver is touched.
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = CheckRight(pstUser, pstMsg->stResCode.At(i), USER_AUTH_BACKUP)) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
            return Answer(pstObj, u32Ret);
        }
    /* Listed files only of the channels whose backup right was checked. */
    for (uint32_t k = 0; k < pstMsg->stLockFile.Count(); k++) {
        VMP_RECORD_FILE_S stF{};
        memcpy(stF.szFileName, pstMsg->stLockFile.At(k)->szFileName, sizeof(stF.szFileName));
        bool bOwned = false;
        for (uint32_t i = 0; i < pstMsg->stResCode.Count() && !bOwned; i++)
            bOwned = NamedFileOk(stF, *pstMsg->stResCode.At(i)) == BP_OK;
        // An empty name is refused even if a channel accepted it. A request that lists files but
        // no channels also ends here, because nothing can own them.
        if (!bOwned || stF.szFileName[0] == '\0') {
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Backup file is not of the channels.");
            return Answer(pstObj, BP_E_PARAM);
        }
    }
    std::string strDir;
    if ((u32Ret = CORE_CheckBackupDir(pstMsg->stFilePath.Body()->szPath, sizeof(VMP_FILE_PATH_EX_S), &strDir)) !=
        BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Invalid backup path.");
        return Answer(pstObj, u32Ret);
    }
    OptLog(472, nullptr, pstUser);
    // The lock is held from the room check until the new entry is listed. Two starts therefore
    // cannot both take the last room, and an end event for a very short backup waits until its
    // handle can be found.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!RoomFor(0, VOD_PLAY_INIT, nullptr, 0))
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    DRV_VOD_BACKUP_S stBlk{};
    std::vector<DRV_VOD_BACKUP_FILE_S> vecFiles;
    if ((u32Ret = __FillBackUpDrvInfo(pstMsg, strDir, &stBlk, &vecFiles)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __FillBackUpDrvInfo");
        return Answer(pstObj, u32Ret);
    }
    // The block works both ways: the driver reads the selection from it and leaves the new
    // backup's handle in u32Handle, which the code below uses.
    if ((u32Ret = DRV_VodCtl(DRV_VOD_BACKUP_START, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // The handle is written into the response only after this encode. If it fails, the client
    // would never learn the handle, so the backup just started is cancelled instead of running on
    // without an entry.
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_BACKUP_CANCEL, stBlk.u32Handle);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Handle;
    // The login stored here decides who may later cancel or query the backup through the gateway,
    // and who is told of its end. A request without a user is stored as login 0.
    Ctx().lstBackup.push_front(VOD_BACKUP_CB_S{pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Handle});
    return Answer(pstObj, BP_OK);
}


uint32_t __BackUpCancel(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_BACKUP_CANCEL_MSG_S *pstMsg;
    std::list<VOD_BACKUP_CB_S>::iterator it;
    // Taken before the lookup and kept to the end, so the iterator from BackupOf still points at a
    // live entry when it is erased.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!BackupOf(pstObj, &pstMsg, &it))
        return BP_OK;
    const uint32_t u32Ret = DrvTask(DRV_VOD_BACKUP_CANCEL, it->u32Handle);
    // On a refusal the entry stays listed, so the client can try the cancel again with the same
    // handle.
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    Ctx().lstBackup.erase(it);
    return Answer(pstObj, BP_OK);
}

uint32_t __BackUpProgress(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_BACKUP_PROGRESS_MSG_S *pstMsg;
    std::list<VOD_BACKUP_CB_S>::iterator it;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!BackupOf(pstObj, &pstMsg, &it))
        return BP_OK;
    // Only the handle goes in. The zeros are the status words and block counts that the driver
    // fills.
    DRV_VOD_BACKUP_PROGRESS_S stBk{it->u32Handle, 0, 0, 0, 0};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stBk, sizeof(stBk));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // This guards the division below: a zero total would give infinity or NaN, and converting
    // either to an integer is undefined.
    if (stBk.u32Blocks == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "stDrvBkStatus.u32BlockSize is 0");
        return Answer(pstObj, BP_E_GENERAL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    // The percentage is cut, not rounded, when it is stored: 50 of 200 blocks gives 25, and 2 of 3
    // gives 66.
    const float fPercent = static_cast<float>(stBk.u32Done) / static_cast<float>(stBk.u32Blocks) * 100.0f;
    *pstMsg->stProgress.Body() = VMP_BACKUP_PROGRESS_S{stBk.u32StatusA, stBk.u32StatusB, static_cast<uint32_t>(fPercent)};
    return Answer(pstObj, BP_OK);
}

} // namespace vod
