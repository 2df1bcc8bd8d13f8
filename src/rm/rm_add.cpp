/*
 * Adding cameras: channel numbers, the add core with its undo, the default
 * settings of a new channel, the preview binding, the notification of the
 * camera side, and the client's manual (1700) and quick (1708), the
 * hot-standby batch (11040) and the multi-channel (10143) adds.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_vcap.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_preview.h"
#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_ftp.h"
#include "src/plan/plan.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"
#include "src/sip/sip_cfg_records.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"

namespace {

// Operation log code for an added channel, used by all four add handlers. An existing channel that
// merely gets a new address is logged with 467 instead.
constexpr uint16_t RM_OPT_ADD = 465;

/* The all-day schedule every default plan uses; section type as given. */
void AllDay(uint32_t au32Table[PLAN_DAY_NUM][PLAN_SECTION_NUM], uint32_t u32Type)
{
    // Clearing first leaves every section but the first of each day at zero. The first one then
    // runs from minute 0 to minute 1440, which is 24 * 60, so it covers the whole day.
    memset(au32Table, 0, PLAN_TABLE_LEN);
    for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
        au32Table[d][0] = PLAN_Section(0, 1440, u32Type);
}

// Writes one all-day plan and returns the error, so that the caller can stop. u32Section is the
// type put into the sections, not the plan type, and stays 0 unless the caller names another.
uint32_t SetPlan(const VMP_RES_CODE_S &stCode, uint32_t u32Type, uint32_t u32Enable, uint32_t u32Section = 0)
{
    uint32_t au32Table[PLAN_DAY_NUM][PLAN_SECTION_NUM];
    AllDay(au32Table, u32Section);
    const uint32_t u32Ret = plan_ModifyPlanNode(&stCode, u32Type, au32Table, u32Enable);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Ret:[%d]Failed to set ipc plan [%d %d %d %d], type = %d",
               static_cast<int>(u32Ret), stCode.u8DevType, stCode.u8MappingChlIndex, stCode.u8ResType,
               stCode.u8ChlID, static_cast<int>(u32Type));
    return u32Ret;
}

// Unlike SetPlan this returns nothing: a flag that cannot be stored is logged and the caller
// carries on.
void SetFlag(uint32_t u32CfgId, const VMP_RES_CODE_S &stCode, uint32_t u32Flag)
{
    const RM_CFG_FLAG_S st{stCode, u32Flag};
    const uint32_t u32Ret = Cfg_Set(u32CfgId, &st);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed set cfg.[cmd:%u]", u32CfgId);
}

/* The snapshot parameters of a new channel. */
uint32_t SetSnapPara(const VMP_RES_CODE_S &stCode)
{
    // The division drops the remainder, and the limits below then raise small values. A board gap
    // of 500 ms gives 0 and ends as 5 s and 2 s, 3000 ms gives 5 s and 3 s, and 7500 ms gives 7 s
    // for both entries.
    const uint32_t u32Gap = DRV_BOARD_GetMinSnapGap() / 1000; /* ms to s */
    CFG_SNAP_PARA_S st{};
    st.stResCode = stCode;
    st.astPara[0] = CFG_SNAP_PARA_ENTRY_S{0, 1, {}, 576, 704, u32Gap < 5 ? 5 : u32Gap};
    st.astPara[1] = CFG_SNAP_PARA_ENTRY_S{1, 0, {}, 576, 704, u32Gap < 2 ? 2 : u32Gap};
    return Cfg_Set(CFG_SNAP_PARA_CMD, &st);
}

/* The add core's undo of its own steps, before the channel is whole. */
void UndoCore(const VMP_RES_CODE_S &stCode, bool bPlan, bool bCfg)
{
    // Takes the steps of DevInfoSave back in reverse order: stored record, plan node, list entry.
    // The two flags say how far it got; the list entry needs no flag because the first call comes
    // after the insertion. The channel number is not released here, RM_DevAdd does that.
    if (bCfg)
        (void)Cfg_Del(CFG_IPC_DEL_CMD, &stCode);
    if (bPlan)
        (void)__PLAN_SendClearPlanEvent(&stCode);
    // The lock is taken for the list alone, after the configuration and plan calls are done.
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    (void)RM_UnlinkChl(gpstRmMod, &stCode);
}

uint32_t CheckResIdDomain(const char *pszResId)
{
    CFG_GB_DOMAIN_S st{};
    // If the domain settings cannot be read, the add is refused, because a clash with the two
    // reserved codes could not be ruled out.
    const uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &st);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Ret:[%u]Failed to get GB domain info.", u32Ret);
        return u32Ret;
    }
    /* neither the platform's server ID nor the recorder's own code */
    if (strncmp(st.szServerId, pszResId, 32) == 0 || strncmp(st.szDeviceId, pszResId, 32) == 0) {
        RM_LOG(BP_LOG_ERROR, RM_E_RESID_IN_USE, "[err:%u]Res ID %s existed.", RM_E_RESID_IN_USE, pszResId);
        return RM_E_RESID_IN_USE;
    }
    return BP_OK;
}

/* __RM_SynSGDevInfo: a channel added with a resource ID gets it as its
 * GB/T 28181 code unless the channel number already carries one. Camera
 * entries are keyed by the global channel number alone. A channel never
 * coded has no entry yet: that reads as an empty code, so the first add
 * creates it. Failures are only logged: the channel works without. */
void SynSGDevInfo(const VMP_RES_CODE_S &stCode, const char *pszResId)
{
    // Channels without a resource ID leave the stored code as it is.
    if (pszResId[0] == '\0')
        return;
    // The query block holds a pointer to this local entry, so the read fills it and the later
    // write takes its data from the same place. The entry must therefore outlive both calls.
    GB_CAM_CODE_S stEntry{};
    stEntry.stResCode.u8ChlID = stCode.u8ChlID;
    GB_DEV_QUERY_S stQ = {.u8Kind = GB_CODE_KIND_CAMERA, .u8Reserved = 0, .u16Num = 1, .pEntries = &stEntry};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DEV_CMD, &stQ);
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get CFG_GB_DEV_CMD.err is %u.", u32Ret);
        return;
    }
    if (u32Ret == CFG_E_NOREC) {
        // Starts again from a zeroed entry, so that nothing the failed read may have left is
        // written back; the channel key has to be set anew after that.
        stEntry = GB_CAM_CODE_S{};
        stEntry.stResCode.u8ChlID = stCode.u8ChlID;
    }
    // An existing code wins over the resource ID, so adding a camera again on a number that was
    // coded before does not change that code.
    if (stEntry.szCode[0] != '\0')
        return;
    snprintf(stEntry.szCode, sizeof(stEntry.szCode), "%.32s", pszResId);
    stQ.u8Kind = GB_CODE_KIND_CAMERA;
    u32Ret = Cfg_Set(CFG_GB_DEV_CMD, &stQ);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set CFG_GB_DEV_CMD.err is %u.", u32Ret);
}

/* Whether the address is this box's own: loopback, unspecified (a connect
 * to it reaches this box) or held by one of its interfaces. */
bool IsOwnAddr(const BP_ADDR_S &stAddr)
{
    BP_ADDR_S st = stAddr;
    static const uint8_t s_au8Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (st.u16Family == BP_ADDR_FAMILY_IPV6 && memcmp(st.au8Addr, s_au8Mapped, sizeof(s_au8Mapped)) == 0) {
        st = BP_ADDR_S{};
        st.u16Family = BP_ADDR_FAMILY_IPV4;
        memcpy(st.au8Addr, stAddr.au8Addr + 12, 4);
    }
    static const uint8_t s_au8Zero[16] = {};
    if (st.u16Family == BP_ADDR_FAMILY_IPV4) {
        if (st.au8Addr[0] == 127 || memcmp(st.au8Addr, s_au8Zero, 4) == 0)
            return true;
    } else if (st.u16Family == BP_ADDR_FAMILY_IPV6) {
        // Fifteen zero bytes and a last byte of 0 or 1 cover both special IPv6 addresses with one
        // comparison.
        if (memcmp(st.au8Addr, s_au8Zero, 15) == 0 && st.au8Addr[15] <= 1) /* :: and ::1 */
            return true;
    } else {
        return false;
    }
    // The interface name is a by-product here. What counts is whether the lookup finds an
    // interface holding the address.
    char szIf[CORE_IF_NAME_LEN] = {};
    return CORE_GetNICNameCompatibleIPv6(&st, szIf) == BP_OK;
}

} // namespace

uint32_t RM_CheckOwnService(const BP_ADDR_S &stAddr, uint16_t u16Port, uint8_t u8Protocol)
{
    /* A user-defined RTSP protocol reaches the camera at its record's
     * port; a record not written yet names no port. */
    if (u8Protocol >= 100 && u8Protocol <= 131) {
        // The port is replaced before any comparison, because for protocols 100 to 131 the one in
        // the request is not the one the camera is reached at. The protocol number itself is the
        // key of the record.
        CFG_CUSTOM_PROTOCOL_S stProto{};
        stProto.u32ProtocolNo = u8Protocol;
        if (Cfg_Get(CFG_CUSTOM_PROTOCOL_CMD, &stProto) != BP_OK)
            return BP_OK;
        u16Port = stProto.u16Port;
    }
    // Port 0 means there is nothing to compare. A camera at a foreign address may use any port,
    // including one equal to a service port of this box, so the ports are read for own addresses
    // only.
    if (u16Port == 0 || !IsOwnAddr(stAddr))
        return BP_OK;
    CFG_PORT_S stPorts{};
    const uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPorts);
    // An own address whose service ports cannot be read is refused with the read error, not let
    // through.
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get the service ports.[err:%u]", u32Ret);
        return u32Ret;
    }
    const struct {
        uint16_t u16Own;
        const char *pszName;
    } astSvc[] = {
        {stPorts.u16HttpPort, "HTTP"},   {stPorts.u16RtspPort, "RTSP"},           {stPorts.u16MediaPort, "media"},
        {stPorts.u16HttpsPort, "HTTPS"}, {stPorts.u16SdkPort, "client message"}, {stPorts.u16OnvifPort, "ONVIF"},
    };
    for (const auto &st : astSvc) {
        if (st.u16Own != u16Port)
            continue;
        char szAddr[64] = {};
        (void)BP_inet_ntop(&stAddr, szAddr, sizeof(szAddr));
        /* a user's typo, refused and answered: no fault of the recorder */
        RM_LOG(BP_LOG_WARN, RM_E_CHL_EXISTS,
               "Refused camera at %s:%u: that is this recorder's own %s port (it would log in to itself).", szAddr,
               u16Port, st.pszName);
        // The code is the same as for a camera address that is already registered, so a client
        // cannot tell the two cases apart by it; the log line can.
        return RM_E_CHL_EXISTS;
    }
    return BP_OK;
}

namespace {

/* __RM_DevInfoSave: the record, its stored copy and what belongs to it. */
uint32_t DevInfoSave(const VMP_RES_CODE_S &stCode, const RM_IPC_PARAM_S &stParam, const RM_EXTRA_PARAM_S &stExtra)
{
    /* A camera entry at one of the recorder's own services would log in
     * to the recorder every poll with the camera's account and lock that
     * user out at the loopback address. */
    const uint32_t u32Own = RM_CheckOwnService(stParam.stAddr, stParam.u16Port, stParam.u8Protocol);
    if (u32Own != BP_OK)
        return u32Own;
    // The copies are sized by the account's fields, so they cannot run past this structure.
    VMP_LOGIN_ACCOUNT_S stAcc{};
    memcpy(stAcc.szUserName, stParam.szUser, sizeof(stAcc.szUserName));
    memcpy(stAcc.szPassword, stParam.szPasswd, sizeof(stAcc.szPassword));
    CFG_IPC_INFO_S stBody = RM_BodyFrom(stCode, VMP_SERVER_ADDR_S{stParam.stAddr, stParam.u16Port, {}}, stAcc,
                                        VMP_IPC_ATTR_S{stParam.u8Protocol, stParam.u8IpcIdx, stParam.u8SyncTime,
                                                       stParam.u8AddType},
                                        stExtra.au8Mac);
    stBody.u8GbParam = stExtra.u8GbParam;
    memcpy(stBody.szResId, stExtra.szResId, sizeof(stBody.szResId));
    // The copy above takes the full field width. Forcing the last byte to zero keeps the later
    // comparisons and log lines inside the field.
    stBody.szResId[sizeof(stBody.szResId) - 1] = '\0';

    // The check against the domain settings reads the configuration, so it comes before the list
    // is locked. The check against the other channels needs the lock and follows inside it.
    const bool bResId = stBody.szResId[0] != '\0';
    if (bResId) {
        const uint32_t u32Ret = CheckResIdDomain(stBody.szResId);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    {
        // Both duplicate checks and the insertion happen under one hold of the lock. If it were
        // released in between, two adds of the same camera could both find nothing and both
        // insert.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        if (bResId && RM_FindChlByResId(gpstRmMod, stBody.szResId) != nullptr) {
            RM_LOG(BP_LOG_ERROR, RM_E_RESID_IN_USE, "Res ID %s existed.", stBody.szResId);
            return RM_E_RESID_IN_USE;
        }
        // Uniqueness is judged by address, port and camera channel together, so channels 1 and 2
        // of one camera at the same address can both be added. Protocols for which
        // RM_NeedAddrCheck says no skip this test.
        if (RM_NeedAddrCheck(stBody.u8Protocol) &&
            RM_FindChlByAddr(gpstRmMod, &stBody.stAddr, stBody.u16Port, stBody.u8IpcIdx) != nullptr) {
            char szAddr[64] = {};
            (void)BP_inet_ntop(&stBody.stAddr, szAddr, sizeof(szAddr));
            RM_LOG(BP_LOG_ERROR, RM_E_CHL_EXISTS, "Failed to add ipc channel,[%s:%d:%d] is existed", szAddr,
                   stBody.u16Port, stBody.u8IpcIdx);
            return RM_E_CHL_EXISTS;
        }
        // The unique_ptr is moved into the list call, so pstChl is empty afterwards and must not
        // be used. The remaining steps work on stBody and stCode for that reason.
        auto pstChl = std::make_unique<RM_CHL_CB_S>();
        pstChl->stIpcInfo = stBody;
        snprintf(pstChl->szSerialNum, sizeof(pstChl->szSerialNum), "%.*s", 31, stExtra.szSerial);
        RM_InsertIpcChl(gpstRmMod, std::move(pstChl));
    }
    // From here on the channel is visible in the list, so each failure has to go through UndoCore.
    // The flags passed grow with the steps done: none, then the plan, then plan and record.
    uint32_t u32Ret = PLAN_AddChlPlanNode(&stCode);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to add plan node[%d]!", stCode.u8ChlID);
        UndoCore(stCode, false, false);
        return u32Ret;
    }
    u32Ret = Cfg_Set(CFG_IPC_ADD_CMD, &stBody);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to add ipc config[%d]!", stCode.u8ChlID);
        UndoCore(stCode, true, false);
        return u32Ret;
    }
    u32Ret = SetSnapPara(stCode);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set snap parameter[%d]!", stCode.u8ChlID);
        UndoCore(stCode, true, true);
        return u32Ret;
    }
    // Only adds that know the serial number store it. The manual and the hot-standby adds leave it
    // empty and skip this record.
    if (stExtra.szSerial[0] != '\0') {
        CFG_IPC_SERIAL_NUM_S stSerial{};
        stSerial.stResCode = stCode;
        // Copies one byte less than the field holds into a zeroed structure, so the text stays
        // terminated.
        memcpy(stSerial.szSerialNum, stExtra.szSerial, sizeof(stSerial.szSerialNum) - 1);
        u32Ret = Cfg_Set(CFG_IPC_SERIAL_NUM_CMD, &stSerial);
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ipc Serial Num[%d]!", stCode.u8ChlID);
            UndoCore(stCode, true, true);
            return u32Ret;
        }
    }
    // Comes last and cannot fail the add. It uses the record's terminated copy of the ID, not the
    // caller's text.
    SynSGDevInfo(stCode, stBody.szResId);
    return BP_OK;
}

/* __RM_DevParamSet: the default settings of a new channel. */
uint32_t DevParamSet(const VMP_RES_CODE_S &stCode)
{
    // RM_GetRegionCode falls back to "IN", so a box whose region cannot be read gets the motion
    // plan enabled.
    const std::string strRegion = RM_GetRegionCode();
    // One row of defaults: the plan type, whether that plan is enabled, and a configuration flag
    // to store with it. A u32FlagId of 0 means that the plan has no flag.
    struct Step {
        uint32_t u32Type, u32Enable, u32FlagId, u32Flag;
    };
    // Plan and flag are independent: in region "IN" motion has an enabled plan but a flag of 0.
    // The manual and quick adds raise that flag later through RM_SetMotionDefaults, outside the
    // regions excluded there.
    const Step astSteps[] = {
        {PLAN_TYPE_RECORD, 1, 0, 0},
        {PLAN_TYPE_MOTION, strRegion == "IN" ? 1u : 0u, CFG_MOTION_ENABLE_CMD, 0},
        {PLAN_TYPE_TAMPER, 0, CFG_TAMPER_ENABLE_CMD, 0},
        {PLAN_TYPE_VIDEO_LOSS, 1, CFG_VIDEO_LOSS_ENABLE_CMD, 1},
        {PLAN_TYPE_AUDIO_DETECT, 0, CFG_ABNORMAL_AUDIO_ENABLE_CMD, 0},
        {PLAN_TYPE_LINE_DETECT, 1, 0, 0},
        {PLAN_TYPE_FACE_DETECT, 1, 0, 0},
        {PLAN_TYPE_INTRUSION, 1, 0, 0},
    };
    // A failing plan ends the setup and makes RM_DevAdd take the channel back, whereas the result
    // of storing a flag is ignored.
    for (const Step &st : astSteps) {
        const uint32_t u32Ret = SetPlan(stCode, st.u32Type, st.u32Enable);
        if (u32Ret != BP_OK)
            return u32Ret;
        if (st.u32FlagId != 0) {
            const RM_CFG_FLAG_S stFlag{stCode, st.u32Flag};
            (void)Cfg_Set(st.u32FlagId, &stFlag);
        }
    }
    uint32_t u32Ret = BP_OK;
    // This plan exists only when the box reports third-stream channels, and it is the one call
    // that gives its sections a type other than 0.
    if (DEV_GET_THIRD_DCHANN_NUM() != 0 && (u32Ret = SetPlan(stCode, PLAN_TYPE_RECORD_EXT, 1, 7)) != BP_OK)
        return u32Ret;
    // The snapshot schedule is written for the whole day but left disabled, so enabling it later
    // needs no new table.
    if (DRV_DevSupportSnap() == 1 && (u32Ret = SetPlan(stCode, PLAN_TYPE_SNAP, 0)) != BP_OK)
        return u32Ret;
    CFG_UPLOAD_PLAN_S stUpload{};
    stUpload.stResCode = stCode;
    // Eight day rows get one section from minute 0 to 1440; the other sections stay zero from the
    // initialisation above.
    for (uint32_t d = 0; d < 8; d++) {
        stUpload.au32Day[d][0][0] = 0;
        stUpload.au32Day[d][0][1] = 1440;
        stUpload.au32Day[d][0][2] = 512;
    }
    if ((u32Ret = Cfg_Set(CFG_UPLOAD_PLAN_CMD, &stUpload)) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set upload plan cfg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CFG_STOR_PARAM_S stStor{};
    stStor.stResCode = stCode;
    stStor.u16AlmBefTime = 10;
    stStor.u16AlmAftTime = 60;
    stStor.au8Reserved0[0] = 1;
    stStor.au8Reserved0[1] = 1;
    stStor.u8DiskGroup = 1;
    // The last step, so its error needs no early return: it is logged and handed back by the
    // common return below.
    if ((u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stStor)) != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Ret:[%d]Failed to set ipc parameter [%d %d %d %d]", static_cast<int>(u32Ret),
               stCode.u8DevType, stCode.u8MappingChlIndex, stCode.u8ResType, stCode.u8ChlID);
    return u32Ret;
}

/* A layout of one output; the table has a pane per channel. */
struct Layout {
    // The block points into the storage of vecPanes. Resizing the vector, or copying a Layout and
    // dropping the original, would leave that pointer dangling, so an object is built in place for
    // each output and used there.
    CFG_MMI_PREVIEW_S stBlock{};
    std::vector<CONF_PREVIEW_ENTRY_S> vecPanes;
    explicit Layout(const VMP_RES_CODE_S &stVo) : vecPanes(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM())
    {
        stBlock.stVoCode = stVo;
        stBlock.pstEntries = vecPanes.data();
    }
};

bool PaneEmpty(const CONF_PREVIEW_ENTRY_S &st)
{
    // The marker sits in the first byte of the resource code, so a pane counts as taken as soon as
    // a code with another first byte is stored in it.
    return reinterpret_cast<const uint8_t *>(&st.stResCode)[0] == CONF_PREVIEW_EMPTY;
}

/* The outputs of output slot 0. */
uint32_t SlotOutputs(uint32_t u32Slot, std::vector<VMP_RES_CODE_S> *pvecVo)
{
    CFG_VO_SLOT_S stSlot{};
    stSlot.u32Slot = u32Slot;
    const uint32_t u32Ret = Cfg_Get(CFG_VO_SLOT_CMD, &stSlot);
    /* A slot nobody described has no outputs to show a channel on. */
    if (u32Ret == CFG_E_NOREC)
        return BP_OK;
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get slot(id:%u) info errno(%u).", u32Slot, u32Ret);
        return u32Ret;
    }
    // The second limit keeps the loop within 16 entries even if the stored count is larger.
    for (uint32_t i = 0; i < stSlot.u32VoNum && i < 16; i++)
        pvecVo->push_back(stSlot.astVo[i].stVoCode);
    return BP_OK;
}

/* A new channel is shown on the display outputs it was bound to. */
uint32_t PreviewAdd(const VMP_RES_CODE_S &stCode, const RM_EXTRA_PARAM_S &stExtra)
{
    std::vector<VMP_RES_CODE_S> vecVo;
    // A bound channel goes to exactly one output, whose resource code is put together from the
    // binding. Without a binding the channel is placed on each output of slot 0, and none at all
    // is a valid outcome.
    if (stExtra.u32Bind != 0) {
        const VMP_DISPLAY_SEQ_S &b = stExtra.stBind;
        vecVo.push_back(VMP_RES_CODE_S{16, b.u8OutDevIndex, b.u8OutMappingChlIndex, b.u8OutReserved, 0, 0, 0, 0});
        // The highest position allowed is the number of panes: with 0 analog and 16 digital
        // channels, 17 is refused. This runs before any layout is read.
        if (b.u8DisplayPos > DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM())
            return BP_E_PARAM;
    } else {
        const uint32_t u32Ret = SlotOutputs(0, &vecVo);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    for (const VMP_RES_CODE_S &stVo : vecVo) {
        // Each output is a full read, change and write of its own layout. The read must succeed
        // first, since the write stores the whole block with all its panes.
        Layout stLayout(stVo);
        uint32_t u32Ret = Cfg_Get(CFG_MMI_PREVIEW_CMD, &stLayout.stBlock);
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Get");
            return u32Ret;
        }
        CONF_PREVIEW_ENTRY_S *pstPane = nullptr;
        for (CONF_PREVIEW_ENTRY_S &st : stLayout.vecPanes) {
            // A bound channel looks for the pane with its window number, free or not; an unbound
            // one takes the first free pane. An occupied bound pane is thus found here and refused
            // below.
            const bool bHit = stExtra.u32Bind != 0 ? st.u8WinNo == stExtra.stBind.u8DisplayPos : PaneEmpty(st);
            if (bHit) {
                pstPane = &st;
                break;
            }
        }
        // Fails when no pane matched or when the pane asked for already shows another channel. The
        // log prints -1 for the first case and the window number for the second.
        if (pstPane == nullptr || !PaneEmpty(*pstPane)) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[Err]u8TmpIndex=%d.", pstPane == nullptr ? -1 : pstPane->u8WinNo);
            return BP_E_GENERAL;
        }
        pstPane->stResCode = stCode;
        if ((u32Ret = Cfg_Set(CFG_MMI_PREVIEW_CMD, &stLayout.stBlock)) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Set");
            return u32Ret;
        }
    }
    // Sent once after all layouts are stored, so a receiver that reads them back finds every
    // output updated.
    RM_SendSeqChangeEvent(vecVo);
    return BP_OK;
}

/* Sends the add of the listed channels to the camera access layer; 0 or the failing code. */
uint32_t AddMsgSend(const char *pszName, const std::vector<VMP_ADD_CHL_S> &vecList, const RM_IPC_PARAM_S &stParam)
{
    VMP_OBJ_PTR<VMP_IPC_ADD_INNER_MSG_S> pstObj(VMP_CreateIpcAddInnerMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return 50002;
    // The number of entries is set before the encoding and the bodies are filled after it.
    // AnswerClientAdd keeps the same order for its response.
    pstObj->stAddChl.SetCount(static_cast<uint32_t>(vecList.size()));
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        // On this path the message does not reach RM_SendReqObj, so it has to be freed here.
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    for (size_t i = 0; i < vecList.size(); i++)
        *pstObj->stAddChl.At(static_cast<uint32_t>(i)) = vecList[i];
    *pstObj->stServerAddr.Body() = VMP_SERVER_ADDR_S{stParam.stAddr, stParam.u16Port, {}};
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstObj->stAccount.Body();
    // The precision limits the text to 19 characters for the name and 63 for the password,
    // whatever follows in the source.
    snprintf(pstAcc->szUserName, sizeof(pstAcc->szUserName), "%.*s", 19, stParam.szUser);
    snprintf(pstAcc->szPassword, sizeof(pstAcc->szPassword), "%.*s", 63, stParam.szPasswd);
    *pstObj->stIpcAttr.Body() = VMP_IPC_ATTR_S{stParam.u8Protocol, stParam.u8IpcIdx, stParam.u8SyncTime,
                                               stParam.u8AddType};
    return RM_SendReqObj(pszName, VMP_MSG_IPC_ADD_INNER, pstObj.get());
}

} // namespace

/* ---- Channel numbers ---- */

uint32_t RM_AllocChlIndex(VMP_RES_CODE_S *pstCode)
{
    std::vector<uint8_t> &vec = gpstRmMod->vecChlUsed;
    // Takes the lowest free number: entry i stands for channel number i + 1, so with the marks {1,
    // 0, 1} the result is number 2. The limit of 255 is there because the number is stored in a
    // single byte.
    for (size_t i = 0; i < vec.size() && i < 255; i++) {
        if (vec[i] == 0)
            return RM_AllocChlIndexAt(static_cast<uint32_t>(i + 1), pstCode);
    }
    return RM_E_NO_FREE_CHL;
}

// Reserves one given number. The three refusals have different codes on purpose of use: the manual
// add goes on with its next entry when the number is taken, but stops on the others.
uint32_t RM_AllocChlIndexAt(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    std::vector<uint8_t> &vec = gpstRmMod->vecChlUsed;
    if (u32Num == 0)
        return RM_E_CHL_ZERO;
    if (u32Num > vec.size() || u32Num > 255)
        return RM_E_NO_FREE_CHL;
    if (vec[u32Num - 1] != 0)
        return RM_E_CHL_EXISTS;
    // The number counts as used from this point, so a caller whose add fails must see it released.
    // The code carries both the number and the global channel number, which follows the analog
    // channels: with 4 analog channels, number 3 becomes global channel 7.
    vec[u32Num - 1] = 1;
    *pstCode = VMP_RES_CODE_S{RM_DEV_TYPE_IPC, 0, static_cast<uint8_t>(u32Num), 0, 1, 0, 0,
                              static_cast<uint8_t>(u32Num + DEV_GET_ACHANN_NUM())};
    return BP_OK;
}

uint32_t RM_FreeChlIndex(uint32_t u32Num)
{
    std::vector<uint8_t> &vec = gpstRmMod->vecChlUsed;
    // Number 0 has to be refused, since the index below would wrap around. Freeing a number that
    // is already free succeeds.
    if (u32Num == 0 || u32Num > vec.size())
        return BP_E_PARAM;
    vec[u32Num - 1] = 0;
    return BP_OK;
}

// Tells whether a number is free but reserves none, so the result of a later allocation still has
// to be checked.
bool RM_HasFreeChl()
{
    for (uint8_t u8 : gpstRmMod->vecChlUsed)
        if (u8 == 0)
            return true;
    return false;
}

std::string RM_GetRegionCode()
{
    DRV_SYS_MFG_INFO_S st{};
    snprintf(st.szKey, sizeof(st.szKey), "%s", "REGION_CODE");
    // A failed read is not reported: callers get "IN" and cannot tell it from a box that really
    // has that region.
    if (DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &st, sizeof(st)) != BP_OK)
        return "IN";
    // strnlen stops at the end of the field, so a value that fills it without a terminator is
    // still read within bounds.
    return std::string(st.szValue, strnlen(st.szValue, sizeof(st.szValue)));
}

/* ---- The add core ---- */

uint32_t RM_DevAdd(const VMP_RES_CODE_S &stCode, const RM_IPC_PARAM_S &stParam, const RM_EXTRA_PARAM_S &stExtra)
{
    // The add goes through three stages: the record, the default settings and the preview.
    // DevInfoSave undoes its own steps when it fails, so only the channel number reserved by the
    // caller is left to release here.
    uint32_t u32Ret = DevInfoSave(stCode, stParam, stExtra);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to add ipc cfg!", static_cast<unsigned long>(u32Ret));
        (void)RM_FreeChlIndex(stCode.u8MappingChlIndex);
        return u32Ret;
    }
    if ((u32Ret = DevParamSet(stCode)) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set ipc chanel param!", static_cast<unsigned long>(u32Ret));
        // By now the channel is complete in the list and the configuration, so it is removed as a
        // whole, not step by step. The caller gets RM_E_NOT_UPDATED; the actual cause is in the
        // log.
        RM_RemoveChl(stCode);
        return RM_E_NOT_UPDATED;
    }
    if ((u32Ret = PreviewAdd(stCode, stExtra)) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Fail to __RM_MMIPreviewAddIpcCfg,Err[%lu]", static_cast<unsigned long>(u32Ret));
        RM_RemoveChl(stCode);
        return RM_E_NOT_UPDATED;
    }
    return BP_OK;
}

uint32_t RM_DevAddNotify(const std::vector<VMP_ADD_CHL_S> &vecList, const RM_IPC_PARAM_S &stParam)
{
    // An empty list counts as success, so handlers can call this without checking whether anything
    // was added.
    if (vecList.empty())
        return BP_OK;
    uint32_t u32Ret = AddMsgSend("oag_ctrl", vecList, stParam);
    // The camera access module comes first: if it cannot be told, the other two modules are not
    // told either and the caller takes the channels back.
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send add dev msg to module[%s].", "oag_ctrl");
        return u32Ret;
    }
    u32Ret = AddMsgSend("linkage", vecList, stParam);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send add dev msg to module[%s].", "linkage");
    u32Ret = AddMsgSend("stor", vecList, stParam);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send add dev msg to module[%s].", "stor");
    return u32Ret;
}

/* Marks new channels as first added and, outside the DT and PRJ regions, turns on
 * their motion detection with its default linkage. */
void RM_SetMotionDefaults(const std::vector<VMP_RES_CODE_S> &vecCodes)
{
    // This mark is set for every new channel before the region is looked at, so the regions left
    // out below still get it.
    for (const VMP_RES_CODE_S &st : vecCodes)
        SetFlag(CFG_CHL_FIRST_ADD_CMD, st, 1);
    const std::string strRegion = RM_GetRegionCode();
    if (strRegion == "DT" || strRegion == "PRJ") {
        RM_LOG(BP_LOG_NOTICE, 0, "Need not to set 'bDoNeedSynIPC' flag, szManuInfoCnt = [%s]", strRegion.c_str());
        return;
    }
    for (const VMP_RES_CODE_S &st : vecCodes) {
        SetFlag(CFG_IPC_MOTION_CMD, st, 1);
        SetFlag(CFG_MOTION_ENABLE_CMD, st, 1);
        // Each channel gets its own rule, set up by CORE_LinkageInit and released by
        // CORE_LinkageDeInit at the end of the pass.
        CORE_LINKAGE_CFG_S stLink{};
        stLink.stResCode = st;
        if (CORE_LinkageInit(&stLink.stRule) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed Init Linkage.");
            return;
        }
        stLink.stRule.u16AlarmType = ALARM_TYPE_MOTION;
        uint32_t u32Ret = Cfg_Get(CFG_LINKAGE_CMD, &stLink);
        // A missing record is normal for a new channel and is not logged; the freshly initialised
        // rule is then used as the starting point.
        if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC)
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed get cfg.[cmd:%u]", CFG_LINKAGE_CMD);
        // The block was handed to the read above, so the alarm type is set once more before it is
        // written back.
        stLink.stRule.u16AlarmType = ALARM_TYPE_MOTION;
        // Setting the bit with OR keeps the actions a stored rule already has.
        stLink.stRule.u16ActFlag |= 0x08;
        /* The record bitmap is indexed by global channel number. */
        const uint32_t u32Bit = st.u8ChlID - 1u;
        if (st.u8ChlID != 0 && u32Bit / 32 < stLink.stRule.u32ChlWords)
            stLink.stRule.pu32RecChlMap[u32Bit / 32] |= 1u << (u32Bit % 32);
        if ((u32Ret = Cfg_Set(CFG_LINKAGE_CMD, &stLink)) != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed set cfg.[cmd:%u]", CFG_LINKAGE_CMD);
        CORE_LinkageDeInit(&stLink.stRule);
    }
}

/* ---- Client adds ---- */

namespace {

void ParamsFrom(const VMP_SERVER_ADDR_S &stAddr, const VMP_LOGIN_ACCOUNT_S &stAcc, const VMP_IPC_ATTR_S &stAttr,
                RM_IPC_PARAM_S *pstParam)
{
    *pstParam = RM_IPC_PARAM_S{};
    // The camera channel index is left at 0 here, because one request may name several; each
    // handler sets it before every add.
    pstParam->stAddr = stAddr.stAddr;
    pstParam->u16Port = stAddr.u16Port;
    memcpy(pstParam->szUser, stAcc.szUserName, sizeof(stAcc.szUserName));
    // The copy is as wide as the source field and may bring no terminator, so the last byte is set
    // to zero, here and for the password.
    pstParam->szUser[sizeof(pstParam->szUser) - 1] = '\0';
    memcpy(pstParam->szPasswd, stAcc.szPassword, sizeof(stAcc.szPassword));
    pstParam->szPasswd[sizeof(pstParam->szPasswd) - 1] = '\0';
    pstParam->u8Protocol = stAttr.u8Protocl;
    pstParam->u8SyncTime = stAttr.u8IsSyncTime;
    pstParam->u8AddType = stAttr.u8AddType;
}

/* The answer of 1700 and 1708, with the channels added. */
template <class T>
void AnswerClientAdd(T *pstMsg, uint32_t u32Result, uint32_t u32NotifyRet, std::vector<VMP_ADD_CHL_S> &vecList,
                     const char *pszWhat)
{
    // A failed notification outranks everything else: the channels have been taken back by then,
    // so there is nothing to list.
    if (u32NotifyRet != BP_OK) {
        RM_SendObjRsp(pstMsg, RM_E_NOT_UPDATED);
        return;
    }
    if (vecList.empty()) {
        RM_LOG(BP_LOG_ERROR, u32Result,
               strcmp(pszWhat, "quick") == 0 ? "Failed to add dev(quick)." : "Failed to add dev(manual).");
        // With no channel added, a result of BP_OK must not go out as success and becomes
        // BP_E_GENERAL.
        RM_SendObjRsp(pstMsg, u32Result == BP_OK ? BP_E_GENERAL : u32Result);
        return;
    }
    RM_SendChannelInfoChangeEvent();
    pstMsg->stAddedRes.SetCount(static_cast<uint32_t>(vecList.size()));
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to encode rsp msg ie.", static_cast<unsigned long>(u32Ret));
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
        return;
    }
    std::vector<VMP_RES_CODE_S> vecCodes;
    for (size_t i = 0; i < vecList.size(); i++) {
        *pstMsg->stAddedRes.At(static_cast<uint32_t>(i)) = vecList[i].stResCode;
        vecCodes.push_back(vecList[i].stResCode);
    }
    RM_SetMotionDefaults(vecCodes);
    /* A partial add still carries the channels added, with the status of
     * the failed ones. */
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    // The response is detached from the request object and belongs to this function from here on.
    // It is freed once below, whether or not the sending works.
    pstMsg->pstRspMsg = nullptr;
    pstRsp->u8Type = u32Result == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits, so just the low 16 bits of the result reach the client.
    pstRsp->u16Status = static_cast<uint16_t>(u32Result);
    u32Ret = BP_SendRespMsg(gpstRmMod->stMod.hModHandle, pstRsp);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err=%u", u32Ret);
    BP_FreeMsgData(pstRsp);
}

/* Step 7 of the client adds: tell the camera side, or take the channels
 * back. */
uint32_t NotifyOrUndo(std::vector<VMP_ADD_CHL_S> &vecList, const RM_IPC_PARAM_S &stParam)
{
    // The notification covers all channels of the request at once, so a failure takes back all of
    // them, including those whose own add succeeded.
    const uint32_t u32Ret = RM_DevAddNotify(vecList, stParam);
    if (u32Ret == BP_OK)
        return BP_OK;
    RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to Notify.");
    for (const VMP_ADD_CHL_S &st : vecList)
        RM_RemoveChl(st.stResCode);
    // The list must name only channels that still exist; after this the caller's log counts 0
    // added.
    vecList.clear();
    return RM_E_NOT_UPDATED;
}


/* __RM_FillDevBaseInfo: a host's channel is reached at the host with the
 * hot-standby account (its password is the user module's setting). */
uint32_t FillBatchEntry(uint32_t u32HostId, const VMP_HA_IPC_INFO_S &stEntry, RM_IPC_PARAM_S *pstParam,
                        RM_EXTRA_PARAM_S *pstExtra)
{
    // A flag of 1 marks a channel of another recorder. Its address and port then come from the
    // stored host record, not from the entry, and the account is the backup user's.
    if (stEntry.u8HaFlag == 1) {
        RM_HA_HOST_S stHost{};
        stHost.u32HostId = u32HostId;
        stHost.u32One = 1;
        uint32_t u32Ret = Cfg_Get(CFG_HA_HOST_CMD, &stHost);
        char szPasswd[64] = {};
        // The password is read only after the host record was found, and the one check below
        // covers both reads.
        if (u32Ret == BP_OK)
            u32Ret = Cfg_Get(CFG_HA_USER_PASSWD_CMD, szPasswd);
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "HA get host cfg failed.");
            return u32Ret;
        }
        snprintf(pstParam->szUser, sizeof(pstParam->szUser), "%s", USER_NAME_BACKUP);
        snprintf(pstParam->szPasswd, sizeof(pstParam->szPasswd), "%.*s", 63, szPasswd);
        pstParam->stAddr = stHost.stAddr;
        pstParam->u16Port = stHost.u16Port;
        pstParam->u8Protocol = 1;
        pstParam->u8AddType = 0;
        // The channel's number on the host serves as the camera channel index: entry 5 is reached
        // as channel 5 of the host and is also added here under number 5.
        pstParam->u8IpcIdx = static_cast<uint8_t>(stEntry.u32ChlNum);
    } else {
        snprintf(pstParam->szUser, sizeof(pstParam->szUser), "%.*s", 19, stEntry.szUserName);
        snprintf(pstParam->szPasswd, sizeof(pstParam->szPasswd), "%.*s", 63, stEntry.szPassword);
        pstParam->stAddr = stEntry.stAddr;
        pstParam->u16Port = stEntry.u16Port;
        pstParam->u8Protocol = stEntry.u8DevSet3;
        pstParam->u8AddType = stEntry.u8HaFlag;
        pstParam->u8IpcIdx = static_cast<uint8_t>(stEntry.u32DevSet1);
    }
    pstParam->u8SyncTime = static_cast<uint8_t>(stEntry.u32DevSet2);
    // One byte less than the field is copied; the terminator comes from the caller having zeroed
    // the structure.
    memcpy(pstExtra->szResId, stEntry.szDevText, sizeof(pstExtra->szResId) - 1);
    pstExtra->u8GbParam = stEntry.u8DevSet4;
    return BP_OK;
}

} // namespace

/* 1700. */
uint32_t RM_ProcAddIPC(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_ADD_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg, RM_AUTH_WORDS::ManualAdd))
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    const uint32_t u32Entries = pstMsg->stChlMap.Count();
    // A display position names a single pane, so it cannot be combined with more than one channel
    // in a request.
    if (pstMsg->stDisplaySeq.u32Present != 0 && u32Entries > 1) {
        RM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to satisfied the correlation.[err:%u]", BP_E_PARAM);
        RM_SendObjRsp(pstMsg, BP_E_PARAM);
        return BP_OK;
    }
    // True when the client chooses the channel numbers itself. Otherwise the lowest free number is
    // taken for each entry.
    const bool bByRequest =
        pstMsg->stChlSpecified.u32Present != 0 && pstMsg->stChlSpecified.Body()->u32Specified == 1;
    if (bByRequest && u32Entries == 0) {
        /* Numbering by request without a number names no channel. */
        RM_SendObjRsp(pstMsg, RM_E_CHL_ZERO);
        return BP_OK;
    }
    RM_IPC_PARAM_S stParam{};
    ParamsFrom(*pstMsg->stServerAddr.Body(), *pstMsg->stAccount.Body(), *pstMsg->stIpcAttr.Body(), &stParam);
    RM_EXTRA_PARAM_S stExtra{};
    if (pstMsg->stDisplaySeq.u32Present != 0) {
        stExtra.u32Bind = 1;
        stExtra.stBind = *pstMsg->stDisplaySeq.Body();
    }
    if (pstMsg->stResId.u32Present != 0)
        memcpy(stExtra.szResId, pstMsg->stResId.Body()->szResId, sizeof(stExtra.szResId) - 1);
    if (pstMsg->stResIdAttr.u32Present != 0)
        stExtra.u8GbParam = pstMsg->stResIdAttr.Body()->u8Attr;

    std::vector<VMP_ADD_CHL_S> vecList;
    uint32_t u32Result = BP_OK;
    // A request without a channel map still adds one channel, using the default entry below.
    const uint32_t u32Passes = u32Entries == 0 ? 1 : u32Entries;
    for (uint32_t i = 0; i < u32Passes; i++) {
        const VMP_IPC_CHL_MAP_S stEntry = u32Entries == 0 ? VMP_IPC_CHL_MAP_S{1, 0, 0} : *pstMsg->stChlMap.At(i);
        if (stEntry.u16IpcChlIdx == 0) {
            RM_LOG(BP_LOG_ERROR, RM_E_IPC_IDX_ZERO, "Failed to get channel id.[ChlId:0]");
            u32Result = RM_E_IPC_IDX_ZERO;
            // A bad entry does not end the request: its code is kept for the answer and the next
            // entry is tried.
            continue;
        }
        VMP_RES_CODE_S stCode{};
        u32Ret = bByRequest ? RM_AllocChlIndexAt(stEntry.u8LocalChl, &stCode) : RM_AllocChlIndex(&stCode);
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rescode.[err:%u]", u32Ret);
            u32Result = u32Ret;
            // A taken number concerns this entry alone. The other errors end the loop, and
            // channels added before that stay in the list and are still announced.
            if (bByRequest && u32Ret == RM_E_CHL_EXISTS)
                continue;
            break;
        }
        stParam.u8IpcIdx = static_cast<uint8_t>(stEntry.u16IpcChlIdx);
        u32Ret = RM_DevAdd(stCode, stParam, stExtra);
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to add dev.[err:%u]", u32Ret);
            u32Result = u32Ret;
            continue;
        }
        RM_OptLog(RM_OPT_ADD, stCode, pstMsg->stUserLog.Body());
        // Each channel's own camera index travels in its list entry. That matters because stParam
        // is shared and holds the index of the last pass when the notification is sent.
        vecList.push_back(VMP_ADD_CHL_S{stCode, stEntry.u16IpcChlIdx, {}});
    }
    const uint32_t u32Notify = NotifyOrUndo(vecList, stParam);
    if (u32Result != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Result, "Failed to add dev[%u/%u].[err:%u]", static_cast<unsigned>(vecList.size()),
               u32Passes, u32Result);
    AnswerClientAdd(pstMsg, u32Result, u32Notify, vecList, "manual");
    return BP_OK;
}

/* 1708, without readdressing: the camera is added at the address given. */
uint32_t RM_ProcAddIPCQuick(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_ADD_QUICK_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg))
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    // Tested before RM_QuickReaddress runs, so a recorder without a free number refuses the
    // request before the camera is dealt with.
    if (!RM_HasFreeChl()) {
        RM_LOG(BP_LOG_ERROR, RM_E_NO_FREE_CHL, "Channel Over Specification.");
        RM_SendObjRsp(pstMsg, RM_E_NO_FREE_CHL);
        return BP_OK;
    }
    RM_IPC_PARAM_S stParam{};
    ParamsFrom(*pstMsg->stServerAddr.Body(), *pstMsg->stAccount.Body(), *pstMsg->stIpcAttr.Body(), &stParam);
    RM_EXTRA_PARAM_S stExtra{};
    const VMP_IPC_MAC_INFO_S &stMacInfo = *pstMsg->stMacInfo.Body();
    memcpy(stExtra.au8Mac, stMacInfo.au8Mac, sizeof(stExtra.au8Mac));
    memcpy(stExtra.szSerial, stMacInfo.szText, sizeof(stExtra.szSerial) - 1);
    if (pstMsg->stResId.u32Present != 0)
        memcpy(stExtra.szResId, pstMsg->stResId.Body()->szResId, sizeof(stExtra.szResId) - 1);
    if (pstMsg->stResIdAttr.u32Present != 0)
        stExtra.u8GbParam = pstMsg->stResIdAttr.Body()->u8Attr;
    // Without a valid MAC address the search for an existing channel is skipped below, and each
    // entry is treated as a new camera.
    const bool bMac = CORE_IsMacValid(stExtra.au8Mac) == 1;
    // Gets stParam by pointer, so the passes below use the address as it stands after this call.
    RM_QuickReaddress(pstMsg, bMac, &stParam);

    std::vector<VMP_ADD_CHL_S> vecList;
    uint32_t u32Result = BP_OK;
    const uint32_t u32Entries = pstMsg->stChlNo.Count();
    const uint32_t u32Passes = u32Entries == 0 ? 1 : u32Entries;
    for (uint32_t i = 0; i < u32Passes; i++) {
        const uint16_t u16Idx = u32Entries == 0 ? 1 : pstMsg->stChlNo.At(i)->u16IpcChlIdx;
        if (u16Idx == 0) {
            u32Result = RM_E_IPC_IDX_ZERO;
            continue;
        }
        stParam.u8IpcIdx = static_cast<uint8_t>(u16Idx);
        VMP_RES_CODE_S stFound{};
        const int s32Found = bMac ? RM_FindByMac(stExtra.au8Mac, stParam.u8IpcIdx, &stFound) : 0;
        // A channel found with this result is left alone and the entry is refused, while
        // RM_FOUND_SAME leads to an update of the channel already there.
        if (s32Found == RM_FOUND_PNP) {
            u32Result = RM_E_CHL_EXISTS;
            // Twelve hex digits for six bytes plus the terminator.
            char szMac[13] = {};
            snprintf(szMac, sizeof(szMac), "%02x%02x%02x%02x%02x%02x", stExtra.au8Mac[0], stExtra.au8Mac[1],
                     stExtra.au8Mac[2], stExtra.au8Mac[3], stExtra.au8Mac[4], stExtra.au8Mac[5]);
            RM_LOG(BP_LOG_ERROR, u32Result, "MAC[%s]CHL[%u] is existed, the channel addtype is PNP.", szMac, u16Idx);
            continue;
        }
        if (s32Found == RM_FOUND_SAME) {
            // The existing channel keeps its number and takes the new address. It is not put into
            // vecList, so it is neither announced as new nor removed if the notification fails.
            u32Result = RM_DevAddQuickModProc(stFound, stParam.stAddr);
            if (u32Result == BP_OK)
                RM_OptLog(467, stFound, pstMsg->stUserLog.Body());
            continue;
        }
        VMP_RES_CODE_S stCode{};
        if ((u32Ret = RM_AllocChlIndex(&stCode)) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rescode.");
            u32Result = u32Ret;
            // No later entry could get a number either, so the loop ends; what was added so far is
            // still announced.
            break;
        }
        if ((u32Ret = RM_DevAdd(stCode, stParam, stExtra)) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to add dev.");
            u32Result = u32Ret;
            continue;
        }
        RM_OptLog(RM_OPT_ADD, stCode, pstMsg->stUserLog.Body());
        vecList.push_back(VMP_ADD_CHL_S{stCode, u16Idx, {}});
    }
    const uint32_t u32Notify = NotifyOrUndo(vecList, stParam);
    // Has to be caught before AnswerClientAdd, which would turn an empty list with BP_OK into
    // BP_E_GENERAL.
    if (vecList.empty() && u32Result == BP_OK && u32Notify == BP_OK) {
        /* Only existing channels were readdressed: success without IE 5. */
        RM_SendObjRsp(pstMsg, BP_OK);
        return BP_OK;
    }
    AnswerClientAdd(pstMsg, u32Result, u32Notify, vecList, "quick");
    return BP_OK;
}

/* 11040: channels of the hot-standby module, each on its own number. */
uint32_t RM_ProcBatchAddChl(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    for (uint32_t i = 0; i < pstMsg->stIpcInfo.Count(); i++) {
        const VMP_HA_IPC_INFO_S &stEntry = *pstMsg->stIpcInfo.At(i);
        // Keeps the low 8 bits, so 0x105 means number 5. An outcome of 0 is refused by
        // RM_AllocChlIndexAt.
        const uint32_t u32Num = stEntry.u32ChlNum & 0xFF;
        // Built anew for every entry, since each can name a different camera and nothing of the
        // previous one may remain. An entry that fails is logged and the next one is tried.
        RM_IPC_PARAM_S stParam{};
        RM_EXTRA_PARAM_S stExtra{};
        if (FillBatchEntry(pstMsg->stHostId.Body()->u32HostId, stEntry, &stParam, &stExtra) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed fill dev base info chl(%u).", u32Num);
            continue;
        }
        VMP_RES_CODE_S stCode{};
        if (RM_AllocChlIndexAt(u32Num, &stCode) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add dev(%u).", u32Num);
            continue;
        }
        if (RM_DevAdd(stCode, stParam, stExtra) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add dev.");
            continue;
        }
        RM_OptLog(RM_OPT_ADD, stCode, nullptr);
        // Sent as a list of one, because a message carries a single address and account while the
        // entries here can differ in both. A failure therefore removes just this channel.
        std::vector<VMP_ADD_CHL_S> vecList{VMP_ADD_CHL_S{stCode, stParam.u8IpcIdx, {}}};
        if (RM_DevAddNotify(vecList, stParam) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send add ipc info.");
            RM_RemoveChl(stCode);
            continue;
        }
        // The name is stored after the channel has been announced. If that fails, the channel
        // stays and the error is logged.
        CFG_CHL_NAME_S stName{};
        stName.stResCode = stCode;
        snprintf(stName.szName, sizeof(stName.szName), "%.*s", 63, stEntry.szChlName);
        if (Cfg_Set(CFG_CHL_NAME_CMD, &stName) != BP_OK)
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set chl(%u) name", u32Num);
    }
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 10143: every channel of a multi-channel camera on the PoE switch. */
uint32_t RM_ProcMultiChlIpcAddInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MULTICHL_IPC_ADD_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    RM_IPC_PARAM_S stParam{};
    ParamsFrom(*pstMsg->stServerAddr.Body(), *pstMsg->stAccount.Body(), *pstMsg->stIpcAttr.Body(), &stParam);
    RM_EXTRA_PARAM_S stExtra{};
    // The MAC address and the serial number are the same for all channels of the camera; the
    // camera channel index set in the loop tells them apart.
    memcpy(stExtra.au8Mac, pstMsg->stMacInfo.Body()->au8Mac, sizeof(stExtra.au8Mac));
    memcpy(stExtra.szSerial, pstMsg->stMacInfo.Body()->szText, sizeof(stExtra.szSerial) - 1);
    std::vector<VMP_ADD_CHL_S> vecList;
    uint32_t u32Result = BP_OK;
    for (uint32_t i = 0; i < pstMsg->stChlNo.Count(); i++) {
        const uint16_t u16Idx = pstMsg->stChlNo.At(i)->u16IpcChlIdx;
        if (u16Idx == 0)
            continue;
        stParam.u8IpcIdx = static_cast<uint8_t>(u16Idx);
        VMP_RES_CODE_S stFound{};
        // A channel of this camera that is already registered gets the address of the request
        // instead of a second entry.
        if (RM_FindByMac(stExtra.au8Mac, stParam.u8IpcIdx, &stFound) == RM_FOUND_SAME) {
            if (RM_DevAddQuickModProc(stFound, stParam.stAddr) == BP_OK)
                RM_OptLog(467, stFound, nullptr);
            else
                RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to mod dev, channel %u.", stFound.u8ChlID);
            continue;
        }
        VMP_RES_CODE_S stCode{};
        if (RM_AllocChlIndex(&stCode) != BP_OK) {
            u32Result = RM_E_NO_FREE_CHL;
            // Receives i, the position of the first entry that got no number, together with the
            // camera's parameters. The loop then ends, but the channels added before are still
            // announced.
            RM_ModUnusedPnpChannel(pstMsg, i, stParam, stExtra);
            break;
        }
        if (RM_DevAdd(stCode, stParam, stExtra) != BP_OK) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add dev.");
            continue;
        }
        RM_OptLog(RM_OPT_ADD, stCode, nullptr);
        vecList.push_back(VMP_ADD_CHL_S{stCode, u16Idx, {}});
    }
    // If every entry was an existing channel, the list is empty and this succeeds without sending
    // anything.
    if (RM_DevAddNotify(vecList, stParam) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Notify.");
        for (const VMP_ADD_CHL_S &st : vecList)
            RM_RemoveChl(st.stResCode);
        // Replaces an earlier RM_E_NO_FREE_CHL, because after the removal none of the new channels
        // is left.
        u32Result = BP_E_GENERAL;
    }
    if (u32Result != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Result, "Failed to Add MultiChl IPC.");
    RM_SendObjRsp(pstMsg, u32Result);
    return BP_OK;
}
