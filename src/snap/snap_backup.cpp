/*
 * Picture backups (1806-1810) and the picture preview (1811-1813) of the
 * picture module, done by the driver's playback interface. Backups need
 * the backup right, previews and the preparation of a whole backup the
 * playback right, on every channel concerned: for named pictures the
 * channel the store keeps them under. Backup targets must be directories
 * inside a mounted backup root. Through the gateway a login acts only on
 * the backups and previews it started; both end when it goes offline.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap_backup.h"
#include "platform/drv/drv_vod.h"
#include "src/conf/conf_time.h"
#include "src/frame/core_backup_path.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"

namespace {

using PIC_NAME_T = std::array<char, 64>;

/* Play statuses of IE 511 a preview knows. */
constexpr uint32_t kStatusPause = 100;
constexpr uint32_t kStatusPlay = 9;
constexpr uint32_t kStatusStep = 102;

/* The channel the store keeps a named picture under; 102 when the store
 * has no picture of that name. */
uint32_t PicChannel(const char *pszName, size_t ulMax, PIC_NAME_T *pacName, VMP_RES_CODE_S *pstChl)
{
    DRV_SNAP_PIC_INFO_S stI{};
    // The copy stops one byte short of the zeroed field, so the name stays terminated even when
    // the message fills its own field without a final 0.
    memcpy(stI.szName, pszName, strnlen(pszName, std::min(ulMax, sizeof(stI.szName) - 1)));
    // The empty name is tested first, so the driver is asked only about a real name. Whatever the
    // driver's own error is, the caller gets BP_E_PARAM.
    if (stI.szName[0] == '\0' || DRV_SnapCtl(DRV_SNAP_PIC_INFO, &stI, sizeof(stI)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Picture %.63s is not in the store.", stI.szName);
        return BP_E_PARAM;
    }
    *pacName = PIC_NAME_T{};
    // The name is taken from the block after the driver call, into an array cleared just before,
    // so the bytes behind it are 0.
    memcpy(pacName->data(), stI.szName, sizeof(stI.szName) - 1);
    *pstChl = VMP_RES_CODE_S{};
    // Only the low byte of the stored id is the channel number: an id of 0x0105 gives channel 5.
    // The resource code made here is what the right is checked on, so the client's message cannot
    // choose the channel.
    CORE_GetChlResCode(stI.u32ChlId & 0xFFu, pstChl);
    return BP_OK;
}

/* Names of a run of picture IEs with the right u32Right on each one's
 * stored channel. */
template <class RUN>
uint32_t NamedPictures(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, const RUN &stRun,
                       uint32_t u32Right, std::vector<PIC_NAME_T> *pvecNames)
{
    // All or nothing: the first name that is unknown or lacks the right ends the run with its
    // code. The vector may then hold the names before it, so callers must not use it after a
    // failure.
    for (uint32_t i = 0; i < stRun.Count(); i++) {
        PIC_NAME_T acName;
        VMP_RES_CODE_S stChl;
        uint32_t u32Ret = PicChannel(stRun.At(i)->szPicName, sizeof(stRun.At(i)->szPicName), &acName, &stChl);
        if (u32Ret == BP_OK)
            u32Ret = SNAP_CheckRight(pstObj, pstUser, &stChl, u32Right);
        if (u32Ret != BP_OK)
            return u32Ret;
        pvecNames->push_back(acName);
    }
    // An empty run counts as a bad parameter, so a list that passes here holds at least one name.
    return pvecNames->empty() ? static_cast<uint32_t>(BP_E_PARAM) : BP_OK;
}

/* The caller's entry of a list: through the gateway only the login's. */
std::list<SNAP_BACKUP_NODE_S>::iterator FindOwn(std::list<SNAP_BACKUP_NODE_S> &lst, VMP_MSG_OBJ_S *pstObj,
                                                const VMP_USER_LOG_INFO_S *pstUser, uint32_t u32Handle)
{
    const bool bGateway = CORE_IsFromGateway(SnapHmod(), pstObj->pstReqMsg);
    for (auto it = lst.begin(); it != lst.end(); ++it) {
        if (it->u32Handle != u32Handle)
            continue;
        // A handle that belongs to another login ends the search and gives the same result as an
        // unknown handle, so the caller cannot tell the two apart. Internal callers skip this test
        // and reach an entry by its handle alone.
        if (bGateway && (pstUser == nullptr || pstUser->u32LoginID != it->u32LoginId))
            break;
        return it;
    }
    return lst.end();
}

// Serves the commands whose block is just a handle: cancelling a backup, and pausing or stopping a
// preview.
uint32_t DrvHandle(uint32_t u32Cmd, uint32_t u32Handle)
{
    DRV_VOD_TASK_S st{u32Handle};
    return DRV_VodCtl(u32Cmd, &st, sizeof(st));
}

/* Starts a backup (6411) and answers its handle; the node records the
 * starter's login. */
template <class M>
uint32_t StartBackup(M *pstMsg, DRV_SNAP_BACKUP_S *pstBlk, const std::string &strDir)
{
    // Read before the driver is asked to start, so a failure here leaves nothing to undo.
    CONF_DST_TIME_S stDst{};
    uint32_t u32Ret = CONF_GetSysTimeInfo(&stDst);
    if (u32Ret != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to get system time info.");
        return u32Ret;
    }
    // The time record goes to the driver as raw bytes; the build breaks here if the two sizes ever
    // drift apart.
    static_assert(sizeof(stDst) == sizeof(pstBlk->au8Dst));
    memcpy(pstBlk->au8Dst, &stDst, sizeof(pstBlk->au8Dst));
    snprintf(pstBlk->szDst, sizeof(pstBlk->szDst), "%s", strDir.c_str());
    // The block works in both directions: it carries the request in, and the new backup's handle
    // is read from it afterwards.
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SNAP_BACKUP_START, pstBlk, sizeof(*pstBlk))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return u32Ret;
    }
    // The backup already runs at this point. If no answer can be built, nobody would learn the
    // handle, so the backup is cancelled again. The node is added only after this step, so the
    // list does not keep the handle of a backup given up here.
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_STORE);
        (void)DrvHandle(DRV_VOD_SNAP_BACKUP_CANCEL, pstBlk->u32Handle);
        return SNAP_E_STORE;
    }
    // A starter without a user IE is recorded under the inner login id, so the node has an owner
    // value that SNAP_ProcUserGone can compare like the others.
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    SnapCtrl().lstBackup.push_front(
        SNAP_BACKUP_NODE_S{pstUser != nullptr ? pstUser->u32LoginID : VMP_LOGIN_ID_INNER, pstBlk->u32Handle});
    pstMsg->stRspHandle.Body()->u32Value = pstBlk->u32Handle;
    return BP_OK;
}

/* The condition of a whole backup; 50103 without a picture type. */
template <class M>
uint32_t WholeCond(M *pstMsg, DRV_SNAP_QUERY_COND_S *pstCond)
{
    if (pstMsg->stPicType.Body() == nullptr) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_NO_TYPE, "[err:%u]Parameter is invalid.", SNAP_E_NO_TYPE);
        return SNAP_E_NO_TYPE;
    }
    // Preparation and start of a whole backup both build their condition here, so the announced
    // totals and the copied pictures follow the same selection rules. The end of the range is
    // passed on as received, while the begin goes through SNAP_SearchBegin.
    const VMP_TIME_RANGE_S &stRange = *pstMsg->stTimeRange.Body();
    SNAP_FillCond(pstCond, SNAP_Codes(pstMsg->stResCode), SNAP_SearchBegin(stRange.u32Begin), stRange.u32End,
                  SNAP_PicTypeToDrvType(pstMsg->stPicType.Body()->u32Value));
    return BP_OK;
}

} // namespace

// Backs up the pictures the client names. The names and their rights are settled first, then the
// target directory, and only then is the driver started, so a refused request has started nothing.
uint32_t SNAP_ProcSnapInfoBackup(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_INFO_BACKUP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    std::vector<PIC_NAME_T> vecNames;
    if ((u32Ret = NamedPictures(pstMsg, pstMsg->stUserLog.Body(), pstMsg->stPicItem, USER_AUTH_BACKUP,
                                &vecNames)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    std::string strDir;
    if ((u32Ret = CORE_CheckBackupDir(pstMsg->stFilePath.Body()->szPath, sizeof(VMP_FILE_PATH_EX_S), &strDir)) !=
        BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Invalid backup path.");
        return SNAP_Answer(pstMsg, u32Ret);
    }
    DRV_SNAP_BACKUP_S stBlk{};
    stBlk.u32Kind = DRV_SNAP_BACKUP_LISTED;
    stBlk.u32Count = static_cast<uint32_t>(vecNames.size());
    // The vector keeps its 64-byte arrays back to back, so the driver can read them as rows of 64
    // characters. The block only points at them: vecNames must live and stay unchanged until
    // StartBackup returns.
    stBlk.pacNames = reinterpret_cast<const char(*)[64]>(vecNames.data());
    SNAP_LOG(BP_LOG_NOTICE, 0, "---start snap backup.---");
    u32Ret = StartBackup(pstMsg, &stBlk, strDir);
    // Each failure of the start is answered as SNAP_E_STORE here, whereas SNAP_ProcWholeBackup
    // passes the code of StartBackup on.
    return SNAP_Answer(pstMsg, u32Ret == BP_OK ? u32Ret : SNAP_E_STORE);
}

// Tells the client how many pictures a whole backup would cover and their size in KB, which the
// driver writes into the block. No node is added, so there is no handle to query or cancel
// afterwards.
uint32_t SNAP_ProcSetupWholeBackup(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SETUP_SNAP_WHOLEBACKUP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = SNAP_CheckRights(pstMsg, pstMsg->stUserLog.Body(), SNAP_Codes(pstMsg->stResCode),
                                   USER_AUTH_PLAYBACK)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    DRV_SNAP_WHOLE_SETUP_S stBlk{};
    if ((u32Ret = WholeCond(pstMsg, &stBlk.stCond)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    SNAP_LOG(BP_LOG_NOTICE, 0, "---setup snap whole backup.---");
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SNAP_BACKUP_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_STORE);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    *pstMsg->stRspInfo.Body() = VMP_SNAP_WHOLEBACKUP_INFO_S{stBlk.u32Pictures, stBlk.u32SizeKb, {}};
    return SNAP_Answer(pstMsg, BP_OK);
}

// The condition is built afresh from this message; nothing is carried over from
// SNAP_ProcSetupWholeBackup, so the client has to send channels, range and type again.
uint32_t SNAP_ProcWholeBackup(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_WHOLEBACKUP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    if ((u32Ret = SNAP_CheckRights(pstMsg, pstMsg->stUserLog.Body(), SNAP_Codes(pstMsg->stResCode),
                                   USER_AUTH_BACKUP)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    // Count and name pointer stay 0 for a whole backup: the pictures are chosen by stCond, and
    // u32Kind tells the driver which of the two forms it has.
    DRV_SNAP_BACKUP_S stBlk{};
    if ((u32Ret = WholeCond(pstMsg, &stBlk.stCond)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    std::string strDir;
    if ((u32Ret = CORE_CheckBackupDir(pstMsg->stFilePath.Body()->szPath, sizeof(VMP_FILE_PATH_EX_S), &strDir)) !=
        BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Invalid backup path.");
        return SNAP_Answer(pstMsg, u32Ret);
    }
    stBlk.u32Kind = DRV_SNAP_BACKUP_WHOLE;
    SNAP_LOG(BP_LOG_NOTICE, 0, "---start snap whole backup.---");
    return SNAP_Answer(pstMsg, StartBackup(pstMsg, &stBlk, strDir));
}

// Looks the handle up among the caller's backups, then asks the driver for the numbers. The node
// stays in the list even when all pictures are done, so later queries and the cancel still find
// it.
uint32_t SNAP_ProcQueryBackupProcess(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_QUERY_SNAP_BACKUP_PROGRESS_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    auto &lst = SnapCtrl().lstBackup;
    auto it = FindOwn(lst, pstMsg, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (it == lst.end()) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "Failed to find snap BackUp CB!");
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    DRV_SNAP_BACKUP_PROGRESS_S stP{it->u32Handle, 0, 0, 0};
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SNAP_BACKUP_PROGRESS, &stP, sizeof(stP))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    if (VMP_Encode_Rsp(pstMsg) != BP_OK)
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    // A total of 0 gives 0 percent instead of a division by zero. The fraction is cut off, not
    // rounded: 3 of 7 pictures is 42.86 and is reported as 42, so 100 appears only when done has
    // reached the total.
    const float fPercent =
        stP.u32Total == 0 ? 0.0f : static_cast<float>(stP.u32Done) / static_cast<float>(stP.u32Total) * 100.0f;
    *pstMsg->stRspProgress.Body() = VMP_BACKUP_PROGRESS_S{stP.u32Total, stP.u32Done, static_cast<uint32_t>(fPercent)};
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcBackupCancel(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_BACKUP_CANCEL_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    auto &lst = SnapCtrl().lstBackup;
    auto it = FindOwn(lst, pstMsg, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (it == lst.end()) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "Failed to find snap BackUp CB!");
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    SNAP_LOG(BP_LOG_NOTICE, 0, "---cancel snap backup.---");
    if ((u32Ret = DrvHandle(DRV_VOD_SNAP_BACKUP_CANCEL, it->u32Handle)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    // The node goes only after the driver has accepted the cancel. After a refusal it is still
    // listed, and the client can try again with the same handle.
    lst.erase(it);
    return SNAP_Answer(pstMsg, BP_OK);
}

// Sets up a preview of named pictures on a decode point and answers its handle. As with a backup,
// the rights are checked for each picture, and the node that ties the handle to the login is added
// last.
uint32_t SNAP_ProcSnapPreviewSetup(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_PREVIEW_SETUP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    std::vector<PIC_NAME_T> vecNames;
    if ((u32Ret = NamedPictures(pstMsg, pstUser, pstMsg->stPreviewPic, USER_AUTH_PLAYBACK, &vecNames)) != BP_OK)
        return SNAP_Answer(pstMsg, u32Ret);
    /* One area per picture, or none at all. */
    std::vector<std::array<uint16_t, 4>> vecAreas;
    // The areas count only if there is one for each picture; otherwise they are all dropped
    // without an error. With 3 pictures and 2 areas the driver gets no areas, since it could not
    // tell which picture lacks one.
    if (pstMsg->stDetectArea.Count() == pstMsg->stPreviewPic.Count()) {
        for (uint32_t i = 0; i < pstMsg->stDetectArea.Count(); i++) {
            const auto *pu8Body = reinterpret_cast<const uint8_t *>(pstMsg->stDetectArea.At(i));
            std::array<uint16_t, 4> au16{};
            // Takes two bytes at each of the offsets 8, 12, 16 and 20 of the area body, so the
            // other two bytes of every 4-byte step are ignored. memcpy is used because the body
            // need not be aligned for 16-bit reads.
            for (size_t k = 0; k < au16.size(); k++)
                memcpy(&au16[k], pu8Body + 8 + 4 * k, sizeof(uint16_t));
            vecAreas.push_back(au16);
        }
    }
    DRV_SNAP_PREVIEW_S stBlk{};
    // The id depends only on the first byte of the decode point: byte 3 gives the base plus 3. Two
    // previews on the same decode point therefore get the same id.
    stBlk.u32Id = DRV_SNAP_PREVIEW_ID_BASE + *reinterpret_cast<const uint8_t *>(pstMsg->stDecodePoint.Body());
    stBlk.u32Count = static_cast<uint32_t>(vecNames.size());
    stBlk.pacNames = reinterpret_cast<const char(*)[64]>(vecNames.data());
    stBlk.u32Option = pstMsg->stPreviewOption.Body() != nullptr ? pstMsg->stPreviewOption.Body()->u32Value : 0;
    stBlk.u32HasAreas = vecAreas.empty() ? 0 : 1;
    // Like the names, the areas are only pointed at, so both vectors must outlive the driver call.
    // Flag and pointer go together: without areas they are 0 and null.
    stBlk.pau16Areas = vecAreas.empty() ? nullptr : reinterpret_cast<const uint16_t(*)[4]>(vecAreas.data());
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SNAP_PREVIEW_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // Written once the driver has accepted the preview, so a refused setup leaves no entry in the
    // operation log.
    SNAP_OptLog(457, nullptr, pstUser);
    // As in StartBackup, a preview whose handle cannot be answered is stopped again before any
    // node exists for it.
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to encode rsp msg ie.", SNAP_E_STORE);
        (void)DrvHandle(DRV_VOD_STOP, stBlk.u32Handle);
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    SnapCtrl().lstPreview.push_front(
        SNAP_BACKUP_NODE_S{pstUser != nullptr ? pstUser->u32LoginID : VMP_LOGIN_ID_INNER, stBlk.u32Handle});
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Handle;
    return SNAP_Answer(pstMsg, BP_OK);
}

uint32_t SNAP_ProcSnapPreviewPlay(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_PREVIEW_PLAY_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const uint32_t u32Handle = pstMsg->stHandle.Body()->u32Value;
    auto &lst = SnapCtrl().lstPreview;
    // A login behind the gateway can control only a preview it started. Internal callers may use a
    // handle that is not in the list, and the driver then decides whether it is valid.
    if (CORE_IsFromGateway(SnapHmod(), pstMsg->pstReqMsg) &&
        FindOwn(lst, pstMsg, pstMsg->stUserLog.Body(), u32Handle) == lst.end()) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "Failed to find snap preview!");
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    const uint32_t u32Status = pstMsg->stPlayCtrl.Body()->u32PlayCmd;
    // Pause needs the handle alone. Play and step share one driver command, told apart by s32Code,
    // and both pass on the value of the preview control IE.
    if (u32Status == kStatusPause) {
        u32Ret = DrvHandle(DRV_VOD_PAUSE, u32Handle);
    } else {
        DRV_SNAP_PREVIEW_PLAY_S stBlk{};
        stBlk.u32Handle = u32Handle;
        stBlk.u32Value = pstMsg->stPreviewCtrl.Body()->u32Value;
        if (u32Status == kStatusPlay) {
            stBlk.s32Code = DRV_SNAP_PREVIEW_PLAY;
        } else if (u32Status == kStatusStep) {
            stBlk.s32Code = DRV_SNAP_PREVIEW_STEP;
        } else {
            SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error Play status: %u.", u32Status);
            // An unknown status still goes to the driver, with code 0, and the driver's result
            // becomes the answer.
            stBlk.s32Code = 0;
        }
        u32Ret = DRV_VodCtl(DRV_VOD_SNAP_PREVIEW_PLAY, &stBlk, sizeof(stBlk));
    }
    if (u32Ret != BP_OK)
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
    return SNAP_Answer(pstMsg, u32Ret);
}

uint32_t SNAP_ProcSnapPreviewStop(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = SNAP_Open<VMP_SNAP_PREVIEW_STOP_MSG_S>(pstObj, SNAP_E_DECODE, &u32Ret);
    if (pstMsg == nullptr)
        return u32Ret;
    const uint32_t u32Handle = pstMsg->stHandle.Body()->u32Value;
    auto &lst = SnapCtrl().lstPreview;
    auto it = FindOwn(lst, pstMsg, pstMsg->stUserLog.Body(), u32Handle);
    // For an internal caller an unlisted handle is no error: the stop goes to the driver all the
    // same, and it may be the end iterator from here on.
    if (it == lst.end() && CORE_IsFromGateway(SnapHmod(), pstMsg->pstReqMsg)) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "Failed to find snap preview!");
        return SNAP_Answer(pstMsg, SNAP_E_STORE);
    }
    if ((u32Ret = DrvHandle(DRV_VOD_STOP, u32Handle)) != BP_OK) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl, err[%u].", u32Ret);
        return SNAP_Answer(pstMsg, u32Ret);
    }
    // Erasing the end iterator would be undefined, hence the test. A listed node is dropped only
    // now that the driver has stopped the preview, so a failed stop can be repeated.
    if (it != lst.end())
        lst.erase(it);
    return SNAP_Answer(pstMsg, BP_OK);
}

// Ends what a login has started once it goes offline, in both lists.
void SNAP_ProcUserGone(uint32_t u32LoginId)
{
    SNAP_CTRL_S &c = SnapCtrl();
    for (auto it = c.lstBackup.begin(); it != c.lstBackup.end();) {
        if (it->u32LoginId != u32LoginId) {
            ++it;
            continue;
        }
        const uint32_t u32Ret = DrvHandle(DRV_VOD_SNAP_BACKUP_CANCEL, it->u32Handle);
        if (u32Ret != BP_OK)
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to cancel snap backup. err is %u", u32Ret);
        // The node is removed even if the driver refused the cancel, because its login is gone and
        // would not ask again. erase returns the next element, so the loop must not advance by
        // itself in this branch.
        it = c.lstBackup.erase(it);
    }
    for (auto it = c.lstPreview.begin(); it != c.lstPreview.end();) {
        if (it->u32LoginId != u32LoginId) {
            ++it;
            continue;
        }
        const uint32_t u32Ret = DrvHandle(DRV_VOD_STOP, it->u32Handle);
        if (u32Ret != BP_OK)
            SNAP_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop snap preview. err is %u", u32Ret);
        // Same rule as for the backups above: a failed stop is logged and the node still goes.
        it = c.lstPreview.erase(it);
    }
}
