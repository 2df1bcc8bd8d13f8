/*
 * Module "stor", disk groups: the switch (query and change), the groups in
 * use with their capacity, and moving a channel's recording and pictures
 * from one group to another in the driver. Switching groups off moves every
 * channel back to group 1.
 */
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk_internal.h"
#include "src/vmp_msg/vmp_msg_disk.h"

namespace {

// Switches disk groups on and off and moves channels between groups, keeping the driver and the
// configuration records in step. A switch request goes to the driver first and is then stored;
// switching off afterwards walks the channels and sends each valid one through
// STOR_ChangeChlDiskGrp and STOR_ChangePicChlDiskGrp. Both movers build a driver block from the
// channel's records, with the old group in szResCode and the new one in szNewGroup. They hold no
// state of their own: the channel's live state comes through the hooks, so these must be set
// before a recording can be moved.
uint32_t GroupSwitchCmd(bool bOn)
{
    DRV_U32_S stOne{1};
    return DRV_DiskCtl(bOn ? DRV_DISK_GROUP_ON : DRV_DISK_GROUP_OFF, &stOne, sizeof(stOne));
}

/* Record 30 and record 42 of a channel. */
uint32_t ReadChl(const VMP_RES_CODE_S &stChl, CFG_CHL_NAME_S *pstName, CFG_STOR_PARAM_S *pstPara)
{
    *pstName = CFG_CHL_NAME_S{};
    // The resource code is the key Cfg_Get looks up, so it has to be set after the clearing and
    // before the read.
    pstName->stResCode = stChl;
    *pstPara = CFG_STOR_PARAM_S{};
    pstPara->stResCode = stChl;
    uint32_t u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, pstName);
    if (u32Ret == BP_OK)
        u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, pstPara);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get channel records fail, chl %u", stChl.u8ChlID);
    return u32Ret;
}

} // namespace

/* ---- Moving channels ---- */

uint32_t STOR_ChangeChlDiskGrp(const VMP_RES_CODE_S *pstChl, uint32_t u32Old, uint32_t u32New)
{
    CFG_CHL_NAME_S stName;
    CFG_STOR_PARAM_S stPara;
    uint32_t u32Ret = ReadChl(*pstChl, &stName, &stPara);
    if (u32Ret != BP_OK)
        return u32Ret;
    STOR_CHL_STATE_S stChl{};
    // A channel without a storage object can't be moved: its stream index, time section and
    // recording reasons go into the driver block below.
    if (StorChlHooks().pfnGetChl == nullptr || !StorChlHooks().pfnGetChl(pstChl, &stChl)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_NULL, "no storage channel object, chl %u", pstChl->u8ChlID);
        return BP_E_NULL;
    }
    SR_STREAM_INFO_S stBlk{};
    memcpy(stBlk.szCamCode, stName.szName, strnlen(stName.szName, sizeof(stBlk.szCamCode) - 1));
    StorGroupCode(u32Old, stBlk.szResCode);
    stBlk.u8ChanType = STOR_ChanType(*pstChl, stChl.u8StreamIndex);
    stBlk.u8SlotId = pstChl->u8SlotID;
    stBlk.u8PortId = pstChl->u8PortID;
    // The driver counts recording channels from 0, so channel 5 is sent as 4. The picture block in
    // STOR_ChangePicChlDiskGrp carries the channel ID unchanged.
    stBlk.u8ChanId = static_cast<uint8_t>(pstChl->u8ChlID - 1u);
    // In these three sections no pre-alarm time is sent. Otherwise the stored time is capped to
    // fit the 8-bit field: 300 becomes 255, where a bare cast would give 44.
    const bool bNoPre = stChl.u32Section == 0 || stChl.u32Section == 17 || stChl.u32Section == 255;
    stBlk.u8PreAlarmTm = bNoPre ? 0 : static_cast<uint8_t>(std::min<uint32_t>(stPara.u16AlmBefTime, 255));
    stBlk.u64RecType = stChl.u64RecvType;
    stBlk.u32Cap = stPara.u32VideoQuota;
    stBlk.u32Whence = 1;
    stBlk.u32DiskCmd = 1;
    StorGroupCode(u32New, stBlk.szNewGroup);
    // The driver moves first. If it refuses, the function returns before its own write of the
    // record.
    if ((u32Ret = DRV_SRCtl(DRV_SR_UPDATE_STREAM, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SRCtl 6146 fail, chl %u group %u->%u", pstChl->u8ChlID, u32Old, u32New);
        return u32Ret;
    }
    stPara.u8DiskGroup = static_cast<uint8_t>(u32New);
    if ((u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stPara)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set CFG_STOR_PARAM_CMD fail, chl %u", pstChl->u8ChlID);
        return u32Ret;
    }
    // Units with third-stream channels need a second update. It reuses the same block with only
    // the channel type changed, so both streams get the same quota, reasons and groups.
    if (DEV_GET_THIRD_DCHANN_NUM() != 0) {
        stBlk.u8ChanType = DRV_SR_TYPE_THIRD;
        if ((u32Ret = DRV_SRCtl(DRV_SR_UPDATE_STREAM, &stBlk, sizeof(stBlk))) != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SRCtl 6146 (third) fail, chl %u", pstChl->u8ChlID);
            return u32Ret;
        }
    }
    return BP_OK;
}

uint32_t STOR_ChangePicChlDiskGrp(const VMP_RES_CODE_S *pstChl, uint32_t u32Old, uint32_t u32New)
{
    CFG_CHL_NAME_S stName;
    CFG_STOR_PARAM_S stPara;
    uint32_t u32Ret = ReadChl(*pstChl, &stName, &stPara);
    if (u32Ret != BP_OK)
        return u32Ret;
    DRV_PIC_STOR_S stBlk{};
    memcpy(stBlk.szCamCode, stName.szName, strnlen(stName.szName, sizeof(stBlk.szCamCode) - 1));
    StorGroupCode(u32Old, stBlk.szResCode);
    // Pictures use channel type 19 and the channel ID counted from 1, the same pair STOR_SRSnapCtl
    // sends. The quota field stays 0 in this block.
    stBlk.u8ChanType = 19;
    stBlk.u8SlotId = pstChl->u8SlotID;
    stBlk.u8PortId = pstChl->u8PortID;
    stBlk.u8ChanId = pstChl->u8ChlID;
    stBlk.u32DiskCmd = 1;
    StorGroupCode(u32New, stBlk.szNewGroup);
    u32Ret = DRV_SnapCtl(DRV_SNAP_SET_STOR, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SnapCtl 6154 fail, chl %u", pstChl->u8ChlID);
    return u32Ret;
}

namespace {

/* __STOR_ResetAllChlDiskGrp: every channel in use back to group 1; the
 * outcome of the last channel. */
uint32_t ResetAllChlDiskGrp()
{
    uint32_t u32Result = BP_OK;
    const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    for (uint32_t n = 1; n <= u32Chls; n++) {
        // n runs over the analog channels first and then the digital ones; CORE_GetChlResCode
        // turns it into the resource code that the hooks and the records use as key.
        VMP_RES_CODE_S stChl{};
        CORE_GetChlResCode(n, &stChl);
        STOR_CHL_STATE_S stState{};
        if (StorChlHooks().pfnGetChl == nullptr || !StorChlHooks().pfnGetChl(&stChl, &stState) || !stState.bValid)
            continue;
        CFG_STOR_PARAM_S stPara{};
        stPara.stResCode = stChl;
        uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_PARAM_CMD fail, chl %u", n);
            u32Result = u32Ret;
            continue;
        }
        // The old group comes from the channel's record, which still names it at this point; the
        // move rewrites it to 1.
        if ((u32Ret = STOR_ChangeChlDiskGrp(&stPara.stResCode, stPara.u8DiskGroup, 1)) != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "moving chl %u to group 1 fail", n);
        u32Result = STOR_ChangePicChlDiskGrp(&stChl, 1, 1);
    }
    return u32Result;
}

} // namespace

/* ---- Requests ---- */

uint32_t STOR_ProcQryDiskGrpStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DISKGROUP_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1410");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    uint32_t u32Switch = 0;
    if ((u32Ret = StorGetU32(CFG_DISK_GROUP_CMD, &u32Switch)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_DISK_GROUP_CMD fail");
        return StorAnswer(pstObj, STOR_E_CFG_GET);
    }
    if ((u32Ret = StorEncodeRsp(pstObj, 0, "1410")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    // Filled in only after StorEncodeRsp, which creates the response the body belongs to. The low
    // byte alone carries the switch.
    pstMsg->stStatus.Body()->u32Status = u32Switch & 0xFF;
    return StorAnswer(pstObj, BP_OK);
}

uint32_t STOR_ProcSetDiskGrpStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CONFIG_DISKGROUP_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 1411");
        return StorAnswer(pstObj, StorCheckCaller(pstObj->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : STOR_E_DECODE);
    }
    // Checked before the caller, so a value above 1 is refused with BP_E_PARAM whoever sent it.
    const uint32_t u32New = pstMsg->stStatus.Body()->u32Status & 0xFF;
    if (u32New > 1) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid disk-group switch %u", u32New);
        return StorAnswer(pstObj, BP_E_PARAM);
    }
    if ((u32Ret = StorCheckCaller(pstObj->pstReqMsg, pstMsg->stUserLog.Body(), USER_AUTH_DISK)) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    uint32_t u32Old = 0;
    if ((u32Ret = StorGetU32(CFG_DISK_GROUP_CMD, &u32Old)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_DISK_GROUP_CMD fail");
        return StorAnswer(pstObj, u32Ret);
    }
    // A repeated request succeeds without a log entry or a driver call, and a repeated "off"
    // doesn't walk the channels again.
    if ((u32Old & 0xFF) == u32New)
        return StorAnswer(pstObj, BP_OK);
    // Logged before the driver is asked, so the entry stands for the attempt, not for its success.
    StorOptLog(u32New == 1 ? 582 : 583, nullptr, pstMsg->stUserLog.Body());
    if ((u32Ret = GroupSwitchCmd(u32New == 1)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl %u fail", u32New == 1 ? 5401u : 5402u);
        return StorAnswer(pstObj, STOR_E_DRV);
    }
    // The record follows the driver. If it can't be stored, the opposite command is sent so that
    // the driver goes back to the state the record still holds.
    if ((u32Ret = StorSetU32(CFG_DISK_GROUP_CMD, u32New)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set CFG_DISK_GROUP_CMD fail, switch %u", u32New);
        (void)GroupSwitchCmd(u32New != 1);
        return StorAnswer(pstObj, STOR_E_CFG_SET);
    }
    // Channels are moved only when groups go off, and after the switch is stored. A failed move is
    // reported to the client, but the switch stays off.
    return StorAnswer(pstObj, u32New == 1 ? BP_OK : ResetAllChlDiskGrp());
}

uint32_t STOR_ProcGetInuseDiskGrp(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_INUSE_DISKGROUP_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1412");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const uint32_t u32Room = StorListRows();
    // One 16-byte code for each possible row. The spare 16 bytes keep the buffer from being empty
    // when u32Room is 0.
    std::vector<char> vecCodes(static_cast<size_t>(u32Room) * 16 + 16, 0);
    DRV_DISK_GROUPS_S stBlk{u32Room, 0, reinterpret_cast<uint64_t>(vecCodes.data())};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_INUSE_GROUPS, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5400 fail");
        return StorAnswer(pstObj, u32Ret);
    }
    /* Never more codes than the room the driver was given. */
    if (stBlk.u32Count > DRV_DISK_ROWS_MAX || stBlk.u32Count > u32Room) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_DRV, "DRV_DiskCtl 5400 count %u invalid", stBlk.u32Count);
        return StorAnswer(pstObj, STOR_E_DRV);
    }
    // The count has to be set before encoding; the rows are written into the encoded response
    // afterwards.
    pstMsg->stGroups.SetCount(stBlk.u32Count);
    if ((u32Ret = StorEncodeRsp(pstObj, 0, "1412")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    for (uint32_t i = 0; i < stBlk.u32Count; i++) {
        const uint32_t u32Group = StorGroupOf(&vecCodes[static_cast<size_t>(i) * 16], 16);
        uint32_t u32Total = 0, u32Free = 0;
        if ((u32Ret = STOR_GetDiskCapInfo(1, u32Group, &u32Total, &u32Free)) != BP_OK) {
            // Rows already written must not go out with an error, so the response is freed.
            // Clearing the pointer keeps StorAnswer from using the freed memory.
            BP_FreeMsgData(pstObj->pstRspMsg);
            pstObj->pstRspMsg = nullptr;
            return StorAnswer(pstObj, u32Ret);
        }
        *pstMsg->stGroups.At(i) = VMP_DISK_GROUP_CAP_S{u32Total, u32Group};
    }
    return StorAnswer(pstObj, BP_OK);
}
