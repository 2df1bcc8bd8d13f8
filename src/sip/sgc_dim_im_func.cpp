/*
 * What the camera side learns of a registered camera before it reports it
 * on-line (catalog with its alarm-input children, configuration download,
 * device information), the camera's later catalog and alarm notifications,
 * and the answers to its own requests. A camera alarm reaches the alarm
 * module as an 18 s pulse: the start now, the end from a one-shot timer.
 */
#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_fields.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sgs_main.h"

// Walks a registered camera through its introduction. SGC_IM_SendCatalogMsg asks for the catalog,
// a complete answer makes CollectRest send the remaining queries, and OnlineIfReady reports the
// camera once enough has come back or a timer has given up waiting. The login block carries the
// state between messages: the serial number and count of the catalog, the flags for what has
// arrived and one message timer. Blocks are handed out held and must be released on each path, and
// callbacks are called with the block's mutex free. Commands to cameras share one lookup that
// insists on an on-line camera.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

// Counts alarm inputs only; children of the other accepted type are not limited by it.
constexpr uint32_t kChildMax = 8; /* alarm inputs a camera may bring */

// Guards g_stMgr. The callbacks themselves are called from a copy, outside this mutex.
std::mutex g_mtxMgr;
SGC_MGR_FUNCS_S g_stMgr = {};

/* A login id is the camera's channel among the IP channels; the channel's
 * records are keyed by its number on the board, after the analog ones. */
uint32_t BoardChl(uint32_t u32LoginId)
{
    // With 16 analog channels, login id 3 gives board channel 19.
    return DEV_GET_ACHANN_NUM() + u32LoginId;
}

// Returns a copy, so a callback may take its time, or even set new functions, without blocking on
// g_mtxMgr.
SGC_MGR_FUNCS_S MgrFuncs()
{
    std::lock_guard<std::mutex> lk(g_mtxMgr);
    return g_stMgr;
}

// Without a registered alarm callback the result is BP_E_NOTSUPP, which callers log as a failed
// report.
uint32_t ReportAlarm(const SGC_ALARM_S *pstAlarm)
{
    const SGC_MGR_FUNCS_S st = MgrFuncs();
    return st.pfnReportAlarm != nullptr ? st.pfnReportAlarm(pstAlarm) : static_cast<uint32_t>(BP_E_NOTSUPP);
}

// Passes a change to the block's update callback. The pointer is read under the lock and called
// without it, so the callback can lock the block itself. A block without a callback counts as
// success, since there is nobody to inform.
uint32_t Update(SGC_LOGIN_CB_S *pstCB, const SGC_DEV_UPDATE_S &st)
{
    SGC_DEV_UPDATE_PF pfn = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pfn = pstCB->pfnUpdateProc;
    }
    return pfn != nullptr ? pfn(pstCB->u32ChlIndex, &st) : static_cast<uint32_t>(BP_OK);
}

// Tells the access layer to forget the camera's alarm inputs. Done before a catalog is read in,
// whose items then announce the inputs again one by one.
uint32_t ClearAlarmInputs(SGC_LOGIN_CB_S *pstCB)
{
    SGC_DEV_UPDATE_S st{};
    st.u8Kind = SGC_UPDATE_ALARM_IN;
    st.u8Clear = 1;
    return Update(pstCB, st);
}

// Ends the wait for an answer, if there is one. The id is taken and zeroed in one locked step, so
// two callers cannot both unregister it. The call to the timer module is made without the lock,
// because the timeout procedures lock the same block.
void StopMsgTimer(SGC_LOGIN_CB_S *pstCB)
{
    uint32_t u32Timer = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u32Timer = pstCB->u32MsgTimer;
        pstCB->u32MsgTimer = 0;
    }
    /* timer ids are not reused soon: stopping a spent one touches no other */
    if (u32Timer != 0)
        (void)BP_TMR_Unregist(SGC_GetModHandle(), u32Timer);
}

// Arms the block's single message timer and replaces the one before it. This is how the wait for
// the configuration takes over from the wait for the catalog.
uint32_t RegMessageTimer(SGC_LOGIN_CB_S *pstCB, BP_TMR_PROC_PF pfnProc)
{
    StopMsgTimer(pstCB);
    // The argument is the login id itself, not a pointer to the block. If the block is gone when
    // the timer fires, the lookup finds nothing and no stale memory is touched.
    BP_TMR_S stTmr = {BP_TMR_ONESHOT, SGC_MSG_WAIT_MS, pfnProc,
                      reinterpret_cast<void *>(static_cast<uintptr_t>(pstCB->u32ChlIndex)), 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGC_GetModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_RegTimerProc.");
        return u32Ret;
    }
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    pstCB->u32MsgTimer = stTmr.u32TimerId;
    return BP_OK;
}

/* On-line once registered and informed. */
void OnlineIfReady(SGC_LOGIN_CB_S *pstCB, uint32_t u32Need)
{
    bool bReady = false;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        // u32Need is a set of bits: 1 for device information, 2 for configuration. With flags 2
        // and a need of 3 the test gives 2 and fails; a need of 0 is met by any flags and leaves
        // registration as the sole condition.
        bReady = (pstCB->u32InfoFlags & u32Need) == u32Need && pstCB->u8CBStatus == SGC_CB_REGISTERED;
    }
    // Called after the lock is released, because SGC_IM_PutDevStatus takes the same mutex.
    if (bReady && SGC_IM_PutDevStatus(pstCB, SGC_DEV_ONLINE) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put dev online status.CB login ID %u.", pstCB->u32ChlIndex);
}

// The catalog did not complete in time. A need of 0 brings the camera on-line on its registration
// alone, so a camera with no usable catalog is not kept off-line for it.
void CatalogTimeoutProc(uint32_t, void *pvArg)
{
    const auto u32Id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32Id);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to get CB by index %u.", u32Id);
        return;
    }
    OnlineIfReady(pstCB, 0);
    SGC_Dev_ReleaseDev(pstCB);
}

void ConfigDownloadTimeoutProc(uint32_t, void *pvArg)
{
    const auto u32Id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32Id);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to get CB by index %u.", u32Id);
        return;
    }
    {
        // The missing configuration is marked as if it had come, so the camera is not held up by
        // it. Device information is still required: the need of 3 is met only if bit 1 is set too.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u32InfoFlags |= 2u;
    }
    OnlineIfReady(pstCB, 3u);
    SGC_Dev_ReleaseDev(pstCB);
}

/* The block of a login id with its destination record. */
uint32_t BlockDest(uint32_t u32LoginId, SGC_LOGIN_CB_S **ppstCB, PTM_SG_DEST_S *pstDest, const char *pszCode = nullptr)
{
    *ppstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (*ppstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    // On success the caller owns the hold on the block and must release it. On failure the hold is
    // given back here and the pointer set to null, so an error needs no clean-up by the caller.
    const uint32_t u32Ret = SGC_GetDestInfo(*ppstCB, pszCode, pstDest);
    if (u32Ret != BP_OK) {
        SGC_Dev_ReleaseDev(*ppstCB);
        *ppstCB = nullptr;
    }
    return u32Ret;
}

// Sends the camera the channel name stored on this device, addressed to the code found in the
// destination record.
uint32_t SendDevConfigMsg(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = nullptr;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = BlockDest(u32LoginId, &pstCB, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_CHL_NAME_S stName{};
    CORE_GetChlResCode(BoardChl(u32LoginId), &stName.stResCode);
    if (Cfg_Get(CFG_CHL_NAME_CMD, &stName) != BP_OK)
        BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_SG, "Failed to query chl name of chl %u.", u32LoginId);
    // Ends the name by force before it is used as a string, whatever the configuration held.
    stName.szName[sizeof(stName.szName) - 1] = '\0';
    u32Ret = SGC_Send_Dev_Config_Msg(stName.szName, stDest.szPeerCode, &stDest);
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

/* A DeviceControl to every alarm-input child; one failure does not stop the others. */
uint32_t SendGuardMsg(uint32_t u32LoginId, uint32_t u32CmdType)
{
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    // Each alarm input has its own code, so the destination is worked out anew for each. Failures
    // are only logged; once the block is found the result is BP_OK.
    for (const SGC_CHILD_DEV_S &stChild : pstCB->lstChild) {
        if (stChild.u8DevType != 1)
            continue;
        PTM_SG_DEST_S stDest{};
        uint32_t u32Ret = SGC_GetDestInfo(pstCB, stChild.szGBCode, &stDest);
        if (u32Ret == BP_OK)
            u32Ret = SGC_Send_SetGuard_Cmd_Msg(&stDest, u32CmdType);
        if (u32Ret != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to send set guard msg.Target %s.", stChild.szGBCode);
    }
    SGC_Dev_ReleaseDev(pstCB);
    return BP_OK;
}

// Asks for the camera's configuration. The timer is armed only after the request has gone out and
// replaces a catalog timer that may still run. A failed send leaves the earlier timer as it was.
uint32_t SendConfigDownloadMsg(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = nullptr;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = BlockDest(u32LoginId, &pstCB, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = SGC_Send_Config_Download_Msg(&stDest);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to send config download msg.Target %s.", stDest.szPeerCode);
    else if ((u32Ret = RegMessageTimer(pstCB, ConfigDownloadTimeoutProc)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to reg config download msg timer.");
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

// Starts no timer of its own. The wait armed by the configuration request before it does not stand
// in for this answer, so without it bit 1 stays unset.
uint32_t SendGetDeviceInfoMsg(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = nullptr;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = BlockDest(u32LoginId, &pstCB, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = SGC_Send_Get_Dev_Info_Msg(u32LoginId, &stDest);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to send config download msg.Target %s.", stDest.szPeerCode);
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

/* After a complete catalog: DeviceConfig, SetGuard, ConfigDownload, DeviceInfo. */
void CollectRest(uint32_t u32LoginId)
{
    // A failed step ends the chain. Until the configuration request has been sent, the catalog
    // timer is still armed, so a chain that breaks off early can still lead to the on-line report
    // through CatalogTimeoutProc.
    if (SendDevConfigMsg(u32LoginId) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send device config msg.");
        return;
    }
    if (SendGuardMsg(u32LoginId, 4) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send guard msg.");
        return;
    }
    if (SendConfigDownloadMsg(u32LoginId) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send download config msg.");
        return;
    }
    if (SendGetDeviceInfoMsg(u32LoginId) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send get device info msg.");
}

// Stores the resolutions a catalog brought, in the block and in the channel's configuration, and
// reports a changed configuration if they differ from the stored ones.
void ResolutionCheck(SGC_LOGIN_CB_S *pstCB, const PTM_CATALOG_ITEM_S &stItem)
{
    uint32_t au32Old[4] = {};
    // These configuration calls count channels from 0: login id 3 behind 16 analog channels is
    // board channel 19 and index 18 here.
    const uint32_t u32Chl = BoardChl(pstCB->u32ChlIndex) - 1;
    if (PTM_GetChlResolutionInfo(u32Chl, au32Old) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get cam(%u)'s resolution failed.", pstCB->u32ChlIndex);
    uint32_t au32New[4] = {};
    memcpy(au32New, stItem.au32Res, sizeof(au32New));
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        // HookLoginRes hands out this list, so it is brought up to date first, whether or not the
        // values changed.
        memcpy(pstCB->au32ResolutionList, au32New, sizeof(pstCB->au32ResolutionList));
    }
    if (PTM_SetResolutionInfo(u32Chl, au32New) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Set cam(%u)'s resolution failed.", pstCB->u32ChlIndex);
    // Counts the codes before the first 0, which ends the list: 5, 3, 0, 0 gives 2.
    auto lead = [](const uint32_t *pu32) {
        uint32_t n = 0;
        while (n < 4 && pu32[n] != 0)
            n++;
        return n;
    };
    // A different number of codes settles it at once; otherwise the four places are compared one
    // by one until a difference is found.
    bool bChanged = lead(au32Old) != lead(au32New);
    for (uint32_t i = 0; i < 4 && !bChanged; i++)
        bChanged = au32Old[i] != au32New[i];
    if (bChanged && SGC_IM_PutDevStatus(pstCB, SGC_DEV_CONF_CHANGED) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put dev tatus %d of cam %u.", SGC_DEV_CONF_CHANGED,
                pstCB->u32ChlIndex);
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to check resolution of cam %u.", pstCB->u32ChlIndex);
    }
}

// Takes in one catalog item. The camera's own entry updates the position, the channel data and the
// resolutions; any other entry is sorted by the type in its code and becomes a child of the block,
// or is passed over. The caller holds the block but not its mutex, which is locked in here.
uint32_t CatalogAddDev(const PTM_CATALOG_ITEM_S &stItem, SGC_LOGIN_CB_S *pstCB)
{
    char szCode[48] = {};
    {
        // The code is copied out under the lock, so the comparison and the calls after it run
        // without holding it.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        memcpy(szCode, pstCB->szGBCode, sizeof(szCode));
    }
    if (strncmp(stItem.szItemID, szCode, 48) == 0) {
        GB_CAM_CODE_S stCam{};
        // If the record cannot be read, only the position is left out and the channel is still
        // updated. A position that cannot be written ends the item with an error instead.
        if (PTM_CONF_GetCamGBInfoByChnID(BoardChl(pstCB->u32ChlIndex), &stCam) == BP_OK) {
            stCam.dLongitude = stItem.dLongitude;
            stCam.dLatitude = stItem.dLatitude;
            if (PTM_CONF_SetCamGBInfoByChnID(&stCam) != BP_OK) {
                SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to update position of chl [%u].", pstCB->u32ChlIndex);
                return BP_E_GENERAL;
            }
        } else {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get gb cam info of chl [%u].", pstCB->u32ChlIndex);
        }
        SGC_DEV_UPDATE_S st{};
        st.u8Kind = SGC_UPDATE_CHANNEL;
        // One byte less than the target is copied; the zeroed struct keeps the terminator.
        memcpy(st.szName, stItem.szName, sizeof(st.szName) - 1);
        memcpy(st.au32Res, stItem.au32Res, sizeof(st.au32Res));
        // For a channel update the two bytes carry the PTZ type and the number of resolutions. The
        // alarm input update below fills the same bytes with other values.
        st.au8Bytes[0] = stItem.u8PTZType;
        st.au8Bytes[1] = stItem.u8ResNum;
        st.dLongitude = stItem.dLongitude;
        st.dLatitude = stItem.dLatitude;
        if (Update(pstCB, st) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Update dev param failed.");
        ResolutionCheck(pstCB, stItem);
        return BP_OK;
    }
    uint32_t u32Type = 0;
    if (PTM_GetDevTypeByGBCode(stItem.szItemID, &u32Type) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get dev type by GB code(%s) failed.", stItem.szItemID);
        return BP_E_GENERAL;
    }
    // Items of other types are no error; a catalog may list things this side has no use for.
    if (u32Type != 1 && u32Type != 2)
        return BP_OK;
    if (u32Type == 1) {
        uint32_t u32Inputs = 0;
        // Counted from the list each time, because u32ChildCount covers both child types.
        for (const SGC_CHILD_DEV_S &stChild : pstCB->lstChild)
            u32Inputs += stChild.u8DevType == 1 ? 1u : 0u;
        // A ninth alarm input is skipped with success: it is neither announced nor added to the
        // child list, so SGC_IM_ProcAlarm will not find its code.
        if (u32Inputs >= kChildMax) /* the channel has room for eight */
            return BP_OK;
        SGC_DEV_UPDATE_S st{};
        st.u8Kind = SGC_UPDATE_ALARM_IN;
        st.au8Bytes[0] = 1;
        st.au8Bytes[1] = 1;
        (void)snprintf(st.szName, sizeof(st.szName), "Alarm_Input_%u_%s", pstCB->u32ChlIndex, stItem.szItemID);
        memcpy(st.szGBCode, stItem.szItemID, sizeof(st.szGBCode) - 1);
        if (Update(pstCB, st) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Update dev param failed.");
    }
    SGC_CHILD_DEV_S stChild{};
    memcpy(stChild.szGBCode, stItem.szItemID, sizeof(stChild.szGBCode) - 1);
    stChild.u8DevType = static_cast<uint8_t>(u32Type);
    // List and count are changed together. ProcCatalogNotify compares the count to see whether the
    // set of children grew or shrank.
    pstCB->lstChild.push_back(stChild);
    pstCB->u32ChildCount++;
    return BP_OK;
}

/* The front of a catalog answer or notify: its first item and the block of
 * the device it is about, held, once the sender is that device. */
uint32_t OpenCatalog(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat, bool bNotify,
                     const SAI_IE_S *&pstIE, PTM_CATALOG_ITEM_S &stItem, SGC_LOGIN_CB_S *&pstCB)
{
    // Only the first item is looked at here; the callers walk on from pstIE.
    if (SAI_GetMsgIE(pstXlat, IE_TYPE_CATALOG_ITEM, &pstIE) != BP_OK) {
        if (bNotify)
            SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Failed to get notify IE.");
        else
            SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get catalog rsp IE Failed.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    // The item is copied out of the message instead of being used in place, so its strings can be
    // terminated without changing the message.
    memcpy(&stItem, SAI_IeValue(pstIE), sizeof(stItem));
    stItem.szDeviceID[47] = '\0';
    pstCB = SGC_Dev_GetLoginCBByCode(stItem.szDeviceID);
    if (pstCB == nullptr) {
        if (bNotify)
            SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, Device ID is [%s].", stItem.szDeviceID);
        else
            SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, Device ID[%s].", stItem.szDeviceID);
        return SGC_E_NO_BLOCK;
    }
    // The device code in the body could name any camera, so the sender is checked against the
    // block found. On a mismatch the block is released and the pointer set to null; only success
    // leaves the caller with a hold.
    const uint32_t u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_Dev_ReleaseDev(pstCB);
        pstCB = nullptr;
    }
    return u32Ret;
}

// Reads the answer to the catalog query. A camera may spread its items over several messages, so
// progress is kept in the block: the serial number ties a message to the query and the count tells
// when the announced sum is reached.
uint32_t ProcCatalogRspMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    const SAI_IE_S *pstIE = nullptr;
    PTM_CATALOG_ITEM_S stItem{};
    SGC_LOGIN_CB_S *pstCB = nullptr;
    uint32_t u32Ret = OpenCatalog(pstTrans, pstXlat, false, pstIE, stItem, pstCB);
    if (u32Ret != BP_OK)
        return u32Ret;
    SGC_Dev_ClearChildList(pstCB);
    bool bComplete = false;
    for (;;) {
        memcpy(&stItem, SAI_IeValue(pstIE), sizeof(stItem));
        stItem.szItemID[47] = '\0';
        uint32_t u32SN = 0;
        {
            std::lock_guard<std::mutex> lk(pstCB->mtx);
            u32SN = pstCB->u32CatalogSN;
        }
        // A serial number of 0 means that no query is open, either because none was sent or
        // because its catalog is complete. Any other mismatch belongs to an older query. The
        // message is given up without a 200 OK.
        if (u32SN == 0 || stItem.u32SN != u32SN) {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid sn %u,CB sn=%u,Device ID[%s].", stItem.u32SN, u32SN,
                    stItem.szDeviceID);
            SGC_Dev_ReleaseDev(pstCB);
            return BP_E_GENERAL;
        }
        {
            std::lock_guard<std::mutex> lk(pstCB->mtx);
            // The count stops at the announced sum. With a sum of 3 and messages of two items and
            // one, it goes 1, 2 and, in the second message, 3, which completes the catalog.
            if (pstCB->u16CatalogCount < stItem.u32SumNum)
                pstCB->u16CatalogCount++;
        }
        if (CatalogAddDev(stItem, pstCB) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add device.Channel device ID[%s].", stItem.szItemID);
        {
            std::lock_guard<std::mutex> lk(pstCB->mtx);
            if (pstCB->u16CatalogCount == stItem.u32SumNum) {
                // The query is closed together with the count, so a repeated message is refused by
                // the serial number check and cannot start CollectRest twice.
                pstCB->u16CatalogCount = 0;
                pstCB->u32CatalogSN = 0;
                bComplete = true;
            }
        }
        if (bComplete)
            break;
        const SAI_IE_S *pstNext = nullptr;
        // Running out of items is the normal end of a message that is not the last. bComplete
        // stays false, the message is acknowledged and the next one goes on counting.
        if (SAI_GetNextMsgIE(pstXlat, IE_TYPE_CATALOG_ITEM, pstIE, &pstNext) != BP_OK) {
            SGC_LOG(BP_LOG_DETAIL, BP_OK, "Get catalog rsp IE Failed.");
            break;
        }
        pstIE = pstNext;
    }
    if ((u32Ret = SGC_Send_Resp_OK(3, 0, pstTrans)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg.");
    // Saved before the release, because the block must not be read afterwards.
    const uint32_t u32Id = pstCB->u32ChlIndex;
    SGC_Dev_ReleaseDev(pstCB);
    // Started after the 200 OK and without the hold; the functions behind it look the block up
    // again by id.
    if (bComplete)
        CollectRest(u32Id);
    return BP_OK;
}

// Takes a catalog the camera sends by itself after a subscription. No query is open, so neither
// serial number nor count is checked, and the whole catalog is expected in this one message.
uint32_t ProcCatalogNotify(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    const SAI_IE_S *pstIE = nullptr;
    PTM_CATALOG_ITEM_S stItem{};
    SGC_LOGIN_CB_S *pstCB = nullptr;
    uint32_t u32Ret = OpenCatalog(pstTrans, pstXlat, true, pstIE, stItem, pstCB);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Before = pstCB->u32ChildCount;
    SGC_Dev_ClearChildList(pstCB);
    // The old inputs have to go before the loop announces the new ones, or they would pile up in
    // the access layer.
    if (ClearAlarmInputs(pstCB) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to clean up alarm input num.");
        SGC_Dev_ReleaseDev(pstCB);
        return BP_E_GENERAL;
    }
    // Saved first, because stItem is overwritten in the loop. The sum is just an upper limit: the
    // loop also ends when the message holds no further item.
    const uint32_t u32Sum = stItem.u32SumNum;
    for (uint32_t i = 0; i < u32Sum; i++) {
        memcpy(&stItem, SAI_IeValue(pstIE), sizeof(stItem));
        stItem.szItemID[47] = '\0';
        if (CatalogAddDev(stItem, pstCB) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add device.Channel device ID[%s].", stItem.szItemID);
        const SAI_IE_S *pstNext = nullptr;
        if (SAI_GetNextMsgIE(pstXlat, IE_TYPE_CATALOG_ITEM, pstIE, &pstNext) != BP_OK)
            break;
        pstIE = pstNext;
    }
    // The test looks at the number of children. On a change the alarm inputs of the channel are
    // disabled and the access layer is told that the configuration changed.
    if (pstCB->u32ChildCount != u32Before) {
        PTM_CONF_DisableAlarmIn(pstCB->u32ChlIndex);
        if (SGC_IM_PutDevStatus(pstCB, SGC_DEV_CONF_CHANGED) != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put dev status [%d] of chl id [%u].", SGC_DEV_CONF_CHANGED,
                    pstCB->u32ChlIndex);
            // Left before the 200 OK is sent, so the camera gets no confirmation of a notification
            // that was not passed on.
            SGC_Dev_ReleaseDev(pstCB);
            return BP_E_GENERAL;
        }
    }
    SGC_Dev_ReleaseDev(pstCB);
    if ((u32Ret = SGC_Send_Resp_OK(3, 0, pstTrans)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg.");
    return BP_OK;
}

void AlarmResetProc(uint32_t, void *pvArg)
{
    // Takes over the alarm that SGC_IM_ProcAlarm gave to the timer and frees it on return, whether
    // or not the report succeeds. The timer fires once, so there is a single owner.
    std::unique_ptr<SGC_ALARM_S> up(static_cast<SGC_ALARM_S *>(pvArg));
    if (ReportAlarm(up.get()) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to report alarm.");
}

} // namespace

void SGC_SetMgrFuncs(const SGC_MGR_FUNCS_S *pstFuncs)
{
    std::lock_guard<std::mutex> lk(g_mtxMgr);
    // Null clears all callbacks. Alarms then end in BP_E_NOTSUPP and device information is no
    // longer passed on.
    g_stMgr = pstFuncs != nullptr ? *pstFuncs : SGC_MGR_FUNCS_S{};
}

// Reports a state of the camera to the access layer. The callback and the address are copied under
// the lock and the call is made without it, so the caller must not hold the block's mutex.
uint32_t SGC_IM_PutDevStatus(SGC_LOGIN_CB_S *pstCB, uint8_t u8Status)
{
    SGC_NOTIFY_PF pfn = nullptr;
    SGC_DEV_STATUS_S st{};
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pfn = pstCB->pfnNotifyProc;
        st.u16Port = pstCB->u16Port;
        st.u8Status = u8Status;
        st.stAddr = pstCB->stAddr;
    }
    if (pfn == nullptr) {
        SGC_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "########pfnNotifyProc is NULL.");
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = pfn(pstCB->u32ChlIndex, &st);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Put IPC status %u.", u8Status);
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        // A refused report puts the block back to idle. OnlineIfReady asks for a registered block,
        // so no further on-line report is made until the camera has registered again.
        pstCB->u8CBStatus = SGC_CB_IDLE;
        return u32Ret;
    }
    BP_LOG(BP_LOG_DETAIL, BP_OK, BP_LOG_CHL_CORE, "Put dev[%u] status %u.", pstCB->u32ChlIndex, u8Status);
    return BP_OK;
}

// Opens a catalog query. The caller keeps its hold on the block. Once the message is sent the
// result is BP_OK, even if the steps after it fail.
uint32_t SGC_IM_SendCatalogMsg(SGC_LOGIN_CB_S *pstCB)
{
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = SGC_GetDestInfo(pstCB, nullptr, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32SN = 0;
    if ((u32Ret = SGC_Send_Catalog_Cmd_Msg(pstCB->u32ChlIndex, &stDest, &u32SN)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to send catalog msg.");
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        // The answer must carry this serial number. The count starts at 0 with it, so items left
        // over from an unfinished earlier query are not counted in.
        pstCB->u32CatalogSN = u32SN;
        pstCB->u16CatalogCount = 0;
    }
    if (ClearAlarmInputs(pstCB) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to reg message timer.");
    // Gives the camera SGC_MSG_WAIT_MS to deliver the catalog before it is put on-line without it.
    if ((u32Ret = RegMessageTimer(pstCB, CatalogTimeoutProc)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to reg message timer.");
    return BP_OK;
}

// Subscribes to catalog changes for as long as the registration period kept in the block.
uint32_t SGC_IM_SendSubCatalogMsg(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = nullptr;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = BlockDest(u32LoginId, &pstCB, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Expires = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u32Expires = pstCB->u32Expires;
    }
    // The block can be released before sending, since the destination and the period are local
    // copies by now.
    SGC_Dev_ReleaseDev(pstCB);
    u32Ret = SGC_Send_Subscribe_Catalog_Msg(u32LoginId, &stDest, u32Expires);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to send config download msg.Target %s.", stDest.szPeerCode);
    return u32Ret;
}

// Handles the SIP answer to one of the camera side's own requests. Data such as a catalog does not
// come with it but in a later MESSAGE of the camera, so a success needs no action here.
uint32_t SGC_IM_SAIRspMsgProc(const VMP_SAI_TRANS_S *pstTrans)
{
    const uint32_t u32CtlId = pstTrans->stHead.u32CtlId;
    // The bits under the mask hold the login id, and requests to be followed up have further bits
    // set above them. Were the mask 0xFFFF, 0x10003 would lead to login id 3, while a plain 3
    // would be passed over.
    if (u32CtlId <= SGC_CTLID_MASK)
        return BP_OK;
    const uint32_t u32Id = u32CtlId & SGC_CTLID_MASK;
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32Id);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32Id);
        return SGC_E_NO_BLOCK;
    }
    // A refused request will bring no data, so the wait ends here and its timeout no longer puts
    // the camera on-line.
    if (pstTrans->stHead.u32MsgType == SAI_MSG_RSP_FAILURE)
        StopMsgTimer(pstCB);
    SGC_Dev_ReleaseDev(pstCB);
    return BP_OK;
}

// Tells the two kinds of catalog apart by the SIP method: a NOTIFY belongs to the subscription, a
// MESSAGE answers the query.
uint32_t SGC_IM_ProcCatalogMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    uint32_t u32Ret = BP_OK;
    if (pstTrans->stHead.u32MsgType == SAI_MSG_NOTIFY) {
        if ((u32Ret = ProcCatalogNotify(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc catalog msg.");
    } else if (pstTrans->stHead.u32MsgType == SAI_MSG_MESSAGE) {
        if ((u32Ret = ProcCatalogRspMsg(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc catalog rsp msg.");
    } else {
        u32Ret = BP_E_GENERAL;
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to match msg type [%u].", pstTrans->stHead.u32MsgType);
    }
    return u32Ret;
}

// Takes over the heartbeat and expiry settings, resolutions and position ability that the camera
// reports. The sender is checked before anything in the block is changed.
uint32_t SGC_IM_ProcConfigDownloadRspMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    PTM_CONFIG_INFO_S st{};
    if (SAI_ReadIE(pstXlat, IE_TYPE_CONFIG_INFO, &st) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get GB conf info IE Failed.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    // The same element can describe something other than an answer, and such a message must not
    // change the block.
    if (st.u8Response == 0) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Not response msg.");
        return BP_E_PARAM;
    }
    st.szDeviceID[47] = '\0';
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(st.szDeviceID);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "There is no dev with code %s.", st.szDeviceID);
        return BP_E_NOTFOUND;
    }
    uint32_t u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
    if (u32Ret == BP_OK) {
        // The awaited answer is here, so the timer is stopped before it can mark the configuration
        // as missing.
        StopMsgTimer(pstCB);
        {
            std::lock_guard<std::mutex> lk(pstCB->mtx);
            pstCB->u16KAInterval = static_cast<uint16_t>(st.u32HeartBeatInterval);
            pstCB->u8KAFailCount = static_cast<uint8_t>(st.u32HeartBeatCount & 0xFF);
            pstCB->u32Expires = st.u32Expiration;
            memcpy(pstCB->au32ResolutionList, st.au32Res, sizeof(pstCB->au32ResolutionList));
            pstCB->u8PositionCap = st.u8PositionCap;
            // Bit 2 records the configuration as known. It is set under the same lock as the
            // values, so whoever sees the bit sees them as well.
            pstCB->u32InfoFlags |= 2u;
        }
        // The configuration and the device information may come in either order; both handlers
        // make this test, and the later one finds both bits set.
        OnlineIfReady(pstCB, 3u);
        if ((u32Ret = SGC_Send_Resp_OK(3, 0, pstTrans)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg for alarm.");
    }
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

// Passes maker, model and firmware on to the access layer and records that the device information
// has come. A result other than 0 means the camera could not answer, and bit 1 then stays unset.
uint32_t SGC_IM_ProcQueryDevInfoRspMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    PTM_DEV_INFO_RSP_S st{};
    if (SAI_ReadIE(pstXlat, IE_TYPE_DEV_INFO_RSP, &st) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get device info IE Failed.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    if (st.u8Result != 0) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Msg result error.");
        return BP_E_GENERAL;
    }
    st.szDeviceID[47] = '\0';
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(st.szDeviceID);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "There is no dev with code %s.", st.szDeviceID);
        return BP_E_NOTFOUND;
    }
    uint32_t u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_Dev_ReleaseDev(pstCB);
        return u32Ret;
    }
    const SGC_MGR_FUNCS_S stMgr = MgrFuncs();
    // The three strings come from the camera's message and are ended by force before a callback
    // reads them.
    st.szManufacturer[31] = '\0';
    st.szModel[31] = '\0';
    st.szFirmware[63] = '\0';
    // A missing or failing callback is only logged. The information did arrive, so it still counts
    // towards going on-line.
    if (stMgr.pfnSetDevInfo == nullptr ||
        stMgr.pfnSetDevInfo(pstCB->u32ChlIndex, st.szManufacturer, st.szModel, st.szFirmware) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to get device by ID %u.", pstCB->u32ChlIndex);
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u32InfoFlags |= 1u;
    }
    OnlineIfReady(pstCB, 3u);
    if ((u32Ret = SGC_Send_Resp_OK(3, 0, pstTrans)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg for alarm.");
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

// Acknowledges the camera's answer to a command; nothing is read from it. If the sender's code
// belongs to a block, the message must also come from that camera's address, while a code without
// a block is acknowledged directly.
uint32_t SGC_IM_ProcRspCMDMsg(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *)
{
    SAI_IE_FROM_S stFrom{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom);
    stFrom.szUser[63] = '\0';
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(stFrom.szUser);
    if (pstCB != nullptr) {
        const uint32_t u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
        // Released at once, since the block was needed only for the source check.
        SGC_Dev_ReleaseDev(pstCB);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    const uint32_t u32Ret = SGC_Send_Resp_OK(3, 0, pstTrans);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg.");
    return u32Ret;
}

// Turns an alarm notification into a report to the alarm module. It finds the camera by the From
// code, checks the source, acknowledges, works out whether the camera itself or one of its inputs
// raised the alarm, and reports the start. Types below 1000 also get a timer for their end.
uint32_t SGC_IM_ProcAlarm(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    PTM_ALARM_INFO_S stAlarm{};
    if (SAI_ReadIE(pstXlat, IE_TYPE_ALARM_INFO, &stAlarm) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Alarm Notify IE Failed!");
        return SAI_ERR_IE_NOT_FOUND;
    }
    SAI_IE_FROM_S stFrom{};
    if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom)) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get From IE Failed.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    char szCode[48] = {};
    (void)snprintf(szCode, sizeof(szCode), "%.47s", stFrom.szUser);
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(szCode);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "There is no dev with code %s.", szCode);
        // An unknown sender is answered with 403. The result is BP_E_NOTFOUND if that answer went
        // out and SGC_E_SEND_ERR if not.
        return SGC_Send_Resp_ERR(403, pstTrans) == BP_OK ? BP_E_NOTFOUND : SGC_E_SEND_ERR;
    }
    /* an alarm is heard only from where the camera registered */
    uint32_t u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_Dev_ReleaseDev(pstCB);
        return u32Ret;
    }
    // Acknowledged before the alarm is worked through. Errors further down are logged and
    // returned, but the camera has already been told that the message arrived.
    if (SGC_Send_Resp_OK(3, 0, pstTrans) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Send 200OK Msg for alarm.");
    const uint32_t u32Id = pstCB->u32ChlIndex;
    // For method 2 the alarm inputs are sent a reset command. SendGuardMsg fails only when the
    // block cannot be found; a child that cannot be reached does not stop the alarm.
    if (stAlarm.u8Method == 2 && SendGuardMsg(u32Id, 15) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to send alarm reset msg.");
        SGC_Dev_ReleaseDev(pstCB);
        return BP_E_GENERAL;
    }
    SGC_ALARM_S stInfo{};
    const SGC_MGR_FUNCS_S stMgr = MgrFuncs();
    // The report names the device by the code the access layer uses, so without this callback
    // there is nothing to report under.
    if (stMgr.pfnGetDevCode == nullptr || stMgr.pfnGetDevCode(u32Id, stInfo.szDevCode) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to get device by ID %u.", u32Id);
        SGC_Dev_ReleaseDev(pstCB);
        return SGC_E_NO_BLOCK;
    }
    stInfo.szDevCode[sizeof(stInfo.szDevCode) - 1] = '\0';
    stAlarm.szDeviceID[47] = '\0';
    // The body names the source of the alarm. If that is not the camera's own code, it must be one
    // of its alarm inputs.
    if (strncmp(stAlarm.szDeviceID, szCode, 48) != 0) {
        uint32_t u32Inputs = 0, u32Pos = 0;
        for (const SGC_CHILD_DEV_S &stChild : pstCB->lstChild) {
            if (stChild.u8DevType != 1)
                continue;
            // Only alarm inputs are numbered. With children input A, another type, input B, an
            // alarm of B finds position 2 of 2. The loop runs on after a match because the total
            // is needed too.
            u32Inputs++;
            if (u32Pos == 0 && strncmp(stChild.szGBCode, stAlarm.szDeviceID, 48) == 0)
                u32Pos = u32Inputs;
        }
        // Positions start at 1, so 0 means that no input has this code. The alarm is dropped, with
        // success, as it was already acknowledged.
        if (u32Pos == 0) {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error dev code %s.", stAlarm.szDeviceID);
            SGC_Dev_ReleaseDev(pstCB);
            return BP_OK;
        }
        // Inputs are numbered from 2: position 2 of 2 gives index 3 and a total of 3.
        stInfo.u32ChlInd = 1 + u32Pos;
        stInfo.u16ChlTotal = static_cast<uint16_t>(1 + u32Inputs);
        stInfo.u16AlarmType = stAlarm.u8Method == 2 ? 4 : 0;
    } else {
        uint16_t u16Type = 0;
        // An alarm of the camera itself is translated from its method, type and event type. A
        // combination without a counterpart is not reported.
        if (PTM_TransAlarmTypeFromGB(stAlarm.u8Method, stAlarm.u16AlarmType, stAlarm.u8EventType, &u16Type) != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to trans alarm method %u,type %u,event type %u.",
                    stAlarm.u8Method, stAlarm.u16AlarmType, stAlarm.u8EventType);
            SGC_Dev_ReleaseDev(pstCB);
            return BP_E_GENERAL;
        }
        stInfo.u16AlarmType = u16Type;
    }
    // The block is no longer needed; the report and the timer work on stInfo alone.
    SGC_Dev_ReleaseDev(pstCB);
    stInfo.u32AlarmTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    if ((u32Ret = ReportAlarm(&stInfo)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to report alarm.");
    // An end has the type of its start plus 1000: 4 is followed by 1004. Types from 1000 up are
    // passed on without a second report.
    if (stInfo.u16AlarmType < 1000) {
        // The end needs its own copy, because stInfo is gone when the timer fires.
        auto upEnd = std::make_unique<SGC_ALARM_S>(stInfo);
        upEnd->u16AlarmType = static_cast<uint16_t>(stInfo.u16AlarmType + 1000);
        BP_TMR_S stTmr = {BP_TMR_ONESHOT, SGC_ALARM_PULSE_MS, AlarmResetProc, upEnd.get(), 0};
        // Ownership passes to the timer only once it is registered; AlarmResetProc then frees the
        // copy. If the registration fails, the unique_ptr keeps it and frees it here.
        if (BP_TMR_RegTimerProc(SGC_GetModHandle(), &stTmr) != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg alarm reset timer.");
        } else {
            (void)upEnd.release();
        }
    }
    return BP_OK;
}

namespace {

/* The destination of a command to an on-line camera: 0, 112 off-line,
 * 51202 no block, or the address lookup's error. */
uint32_t OnlineDest(uint32_t u32LoginId, PTM_SG_DEST_S *pstDest)
{
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32LoginId);
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find Login CB");
        return SGC_E_NO_BLOCK;
    }
    bool bOnline = false;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        bOnline = pstCB->u8IsOnline == 1;
    }
    // Stands as the result for an off-line camera; the address lookup replaces it otherwise.
    uint32_t u32Ret = BP_E_GENERAL;
    if (!bOnline)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Device is offline, dev: %u", u32LoginId);
    else
        u32Ret = SGC_GetDestInfo(pstCB, nullptr, pstDest);
    // The destination record is a copy, so the hold ends here and callers have nothing to release.
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

} // namespace

uint32_t SGC_IM_SendPtz(uint32_t u32LoginId, const PTM_PTZ_CMD_S *pstCmd)
{
    PTM_SG_DEST_S stDest{};
    // A null command becomes an error code at once. Each later use of pstCmd depends on BP_OK and
    // is therefore not reached with a null pointer.
    uint32_t u32Ret = pstCmd != nullptr ? OnlineDest(u32LoginId, &stDest) : static_cast<uint32_t>(BP_E_PARAM);
    if (u32Ret == BP_OK)
        SGC_LOG(BP_LOG_DETAIL, BP_OK, "Control CMD %d, PTZ cmd1 %d, cmd2 %d.", static_cast<int>(pstCmd->u32Code),
                static_cast<int>(pstCmd->u32Param1), static_cast<int>(pstCmd->u32Param2));
    if (u32Ret == BP_OK && (u32Ret = SGC_Send_PtzCmd_Msg(&stDest, pstCmd)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Ptz Cmd (%u). err is %u", pstCmd->u32Code, u32Ret);
    return u32Ret;
}

// Works like SGC_IM_SendPtz: the null check, the on-line check and the sending hang on one result,
// and the first failure is returned.
uint32_t SGC_IM_SendZoom(uint32_t u32LoginId, const PTM_ZOOM_CMD_S *pstZoom)
{
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = pstZoom != nullptr ? OnlineDest(u32LoginId, &stDest) : static_cast<uint32_t>(BP_E_PARAM);
    if (u32Ret == BP_OK && (u32Ret = SGC_Send_ZoomCmd_Msg(&stDest, pstZoom)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Ptz Cmd (%u). err is %u", pstZoom->u16Code, u32Ret);
    return u32Ret;
}

// Sends a control command that needs no parameters, such as a reboot or a request for a key frame.
// The command type is passed on unchecked; it only selects the log line on failure.
uint32_t SGC_IM_SendDevCtrl(uint32_t u32LoginId, uint32_t u32CmdType)
{
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = OnlineDest(u32LoginId, &stDest);
    if (u32Ret == BP_OK && (u32Ret = SGC_Send_Dev_Ctrl_Cmd_Msg(&stDest, u32CmdType)) != BP_OK) {
        if (u32CmdType == PTM_CMD_TELE_BOOT)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Control Cmd: Reboot. err is %u", u32Ret);
        else if (u32CmdType == PTM_CMD_IFRAME_CMD)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Sync IDR frame msg.");
        else
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Control Cmd: %u. err is %u", u32CmdType, u32Ret);
    }
    return u32Ret;
}

// Sends the name given by the caller, in contrast to SendDevConfigMsg, which reads it from the
// configuration. The camera has to be on-line.
uint32_t SGC_IM_SendName(uint32_t u32LoginId, const char *pszName)
{
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = pszName != nullptr ? OnlineDest(u32LoginId, &stDest) : static_cast<uint32_t>(BP_E_PARAM);
    if (u32Ret == BP_OK && (u32Ret = SGC_Send_ConfigDeviceNameMsg(&stDest, pszName)) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send modify dev config msg.");
    return u32Ret;
}

// Sends the stored channel name to the camera and then asks for its configuration again, so the
// block picks up what the camera now uses. The answer comes later through
// SGC_IM_ProcConfigDownloadRspMsg; BP_OK means that both messages were sent and the timer was
// armed.
uint32_t SGC_IM_ModifyConf(uint32_t u32LoginId)
{
    uint32_t u32Ret = SendDevConfigMsg(u32LoginId);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send device config msg.");
        return u32Ret;
    }
    u32Ret = SendConfigDownloadMsg(u32LoginId);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send download config msg.");
    return u32Ret;
}

#undef SGC_LOG
