/*
 * Module "stor": the context, the storage channel objects, start-up of the
 * recording half and the one entry point of every recording stream command.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

// Keeps the module context with one object per channel and turns stored settings into driver
// commands. STOR_Init runs the first disk stage and the hooks, then sets up each channel and
// restarts its manual recording, and ends with the second disk stage. Recording commands go
// through STOR_SRCtl, which needs the channel's object and sends one driver block per requested
// stream. Encoder settings take another path, as 24-byte blocks to DRV_MediaProc, built from a
// stored set or from a message entry. The rest answers requests, notifies another module and
// prints the status.
STOR_CTX_S g_stStorCtx;


/* The resource code of channel n (from 1) as the registry gives it. */
VMP_RES_CODE_S ChlCode(uint32_t n)
{
    // Analog channels come first and the others are numbered on after them. With 4 analog
    // channels, n = 6 gives device type 17, a third value of 2 and a last value of 6.
    // STOR_FindStorChlObj compares whole codes byte by byte, so the constant fields matter as
    // well.
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    if (n <= u32Analog)
        return VMP_RES_CODE_S{16, 0, static_cast<uint8_t>(n), 0, 1, 0, 0, static_cast<uint8_t>(n)};
    return VMP_RES_CODE_S{17, 0, static_cast<uint8_t>(n - u32Analog), 0, 1, 0, 0, static_cast<uint8_t>(n)};
}

void LogResCode(const VMP_RES_CODE_S &r)
{
    STOR_LOG(BP_LOG_DETAIL, 0, "res code {dev %u, map %u, type %u, slot %u, port %u, chl %u}", r.u8DevType,
             r.u8MappingChlIndex, r.u8ResType, r.u8SlotID, r.u8PortID, r.u8ChlID);
}

/* The stored recording stream index of a channel (0 when none stored). */
uint32_t GetStreamIndex(const VMP_RES_CODE_S &r, uint8_t *pu8Index)
{
    CFG_STOR_STREAM_S st{};
    st.stResCode = r;
    uint32_t u32Ret = Cfg_Get(CFG_STOR_STREAM_CMD, &st);
    // No stored record is a normal state and counts as index 0.
    if (u32Ret == CFG_E_NOREC)
        u32Ret = BP_OK;
    *pu8Index = u32Ret == BP_OK ? st.u8StorType : 0;
    // The index has been written on every path, so ApplyManualAtStart can ignore this result and
    // still work with 0.
    return u32Ret;
}

// Resumes manual recording for a channel whose stored parameters ask for it. STOR_InitChl must
// have run for the channel, since STOR_SRCtl needs its object. An error returned here ends the
// whole start-up.
uint32_t ApplyManualAtStart(const VMP_RES_CODE_S &r)
{
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Ret = STOR_GetStorPara(r, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed.");
        return u32Ret;
    }
    if (stPara.u8bIsManualStor != 1)
        return BP_OK;
    if (r.u8DevType == 16) {
        uint8_t u8Index = 0;
        (void)GetStreamIndex(r, &u8Index);
        // Maps the stored stream index to an encoder set: 0 takes set 2, the event main set, 1
        // takes set 1, the sub stream, and any other index takes set 0.
        const uint8_t u8Set = u8Index == 0 ? 2 : (u8Index == 1 ? 1 : 0);
        u32Ret = STOR_SetMediaCfg2Drv(&r, u8Set);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Set Mamual Stream Index failed. chl=%u", r.u8ChlID);
            return u32Ret;
        }
    }
    // The mask names the streams that SetSRCtl sends: 1 is the normal stream alone, 3 adds the
    // redundant one.
    const uint32_t u32Streams = stPara.u8IsRedundancyStorage == 1 ? 3u : 1u;
    STOR_LOG(BP_LOG_NOTICE, 0,
             "Cfg get u8bIsManualStor TRUE,Start normal&redun main stream,STOR_SRCtl u32StorTypeCmd=0x%x.", u32Streams);
    u32Ret = STOR_SRCtl(&r, DRV_SR_START_STREAM, 1, STOR_REASON_MANUAL, 0, u32Streams);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl failed.ulCmdType=%u", DRV_SR_START_STREAM);
        return u32Ret;
    }
    // The object is updated only after the driver accepted the start. Without redundancy
    // bRedunStarted keeps its value, and the manual reason is added to those already in RecvType.
    STOR_CHL_OBJ_S *pstObj = STOR_FindStorChlObj(&r, 0);
    if (pstObj != nullptr) {
        pstObj->bRedunStarted = stPara.u8IsRedundancyStorage == 1 ? 1 : pstObj->bRedunStarted;
        pstObj->bEnable = 1;
        pstObj->bManualStor = 1;
        pstObj->RecvType |= STOR_REASON_MANUAL;
    }
    return BP_OK;
}

// Both hooks are optional; with an empty table the module starts without them.
void HookInit()
{
    if (g_stStorAnrHook.pfnInit != nullptr)
        g_stStorAnrHook.pfnInit();
    if (g_stStorAnrHook.pfnInit2 != nullptr)
        g_stStorAnrHook.pfnInit2();
}

} // namespace

STOR_ANR_HOOK_S g_stStorAnrHook = {};


// Sizes both the channel objects and the hook's own table. For example, 200 analog and 100 digital
// channels give 255, not 300.
uint32_t STOR_ChlNum()
{
    /* A channel number is one byte: a board that counts more channels has
     * no object (and no recording) for those past it. */
    return std::min<uint32_t>(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(), 255);
}

STOR_CTX_S *STOR_GetCtx()
{
    return &g_stStorCtx;
}

// Callers see an error only for a real read failure. A missing record becomes disk group 1 with
// everything else zero, which means no manual recording, no redundancy and quotas of 0.
uint32_t STOR_GetStorPara(const VMP_RES_CODE_S &stResCode, CFG_STOR_PARAM_S *pstPara)
{
    memset(pstPara, 0, sizeof(*pstPara));
    pstPara->stResCode = stResCode;
    uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, pstPara);
    if (u32Ret == CFG_E_NOREC) {
        // Cleared a second time so that nothing a failed lookup may have left in the record
        // reaches the caller.
        memset(pstPara, 0, sizeof(*pstPara));
        pstPara->stResCode = stResCode;
        pstPara->u8DiskGroup = 1;
        return BP_OK;
    }
    return u32Ret;
}

// The first failing channel ends the loop, so later channels are not tried and the final disk
// steps are skipped. After a failure past the first disk stage no channel object remains, and
// lookups return null.
uint32_t STOR_Init(uint32_t hMod, uint32_t u32ModId)
{
    STOR_CTX_S *pstCtx = STOR_GetCtx();
    pstCtx->hMod = hMod;
    pstCtx->u32ModId = u32ModId;
    pstCtx->u32Seq = 1;
    pstCtx->u32AnrOwnerId = u32ModId;
    uint32_t u32Ret = STOR_InitDiskSide(0);
    if (u32Ret != BP_OK)
        return u32Ret;
    HookInit();
    const uint32_t u32Num = STOR_ChlNum();
    // Sized once, before any channel is set up: STOR_InitChl stores addresses of these elements,
    // so the vector must not grow or be moved afterwards.
    pstCtx->vecChlObj.assign(u32Num, STOR_CHL_OBJ_S{});
    for (uint32_t n = 1; n <= u32Num && u32Ret == BP_OK; n++) {
        const VMP_RES_CODE_S r = ChlCode(n);
        u32Ret = STOR_InitChl(&r);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_InitChl failed.");
        else
            u32Ret = ApplyManualAtStart(r);
    }
    // The second disk stage and the done command run only when every channel came up. Any driver
    // error on the done command is reported as BP_E_GENERAL.
    if (u32Ret == BP_OK)
        u32Ret = STOR_InitDiskSide(1);
    if (u32Ret == BP_OK && DRV_DiskCtl(DRV_DISK_CFG_DONE, nullptr, 0) != BP_OK)
        u32Ret = BP_E_GENERAL;
    if (u32Ret != BP_OK)
        pstCtx->vecChlObj.clear();
    return u32Ret;
}

// The match covers the whole resource code, so a code with the right channel number but another
// slot or port finds nothing. The second argument is ignored. The pointer refers into the
// context's vector and dies when that is assigned or cleared.
STOR_CHL_OBJ_S *STOR_FindStorChlObj(const VMP_RES_CODE_S *pstResCode, uint8_t)
{
    if (pstResCode == nullptr)
        return nullptr;
    for (STOR_CHL_OBJ_S &stObj : STOR_GetCtx()->vecChlObj)
        if (stObj.ChlValid != 0 && memcmp(&stObj.stResCode, pstResCode, sizeof(*pstResCode)) == 0)
            return &stObj;
    return nullptr;
}

// Also resets ChlValid, so lookups skip the entry and STOR_InitChl would fill it again. No command
// goes to the driver from here.
void __STOR_ClearChlObj(STOR_CHL_OBJ_S *pstObj)
{
    if (pstObj != nullptr)
        *pstObj = STOR_CHL_OBJ_S{};
}

// Sends the one response of a request and frees it. Handlers may call it at any stage, before or
// after a body has been encoded.
void STOR_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    if (pstObj == nullptr)
        return;
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // Detached first, because the response is freed below and the object must not keep a pointer
    // to it.
    pstObj->pstRspMsg = nullptr;
    /* A failure answers the status alone: a body the handler encoded
     * before it failed is dropped. */
    if (pstRsp != nullptr && u32Status != BP_OK) {
        BP_FreeMsgData(pstRsp);
        pstRsp = nullptr;
    }
    // Reached without a response either because none was created or because the failure branch
    // just dropped it; a bare one is made from the request's header.
    if (pstRsp == nullptr && (BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp) != BP_OK || pstRsp == nullptr)) {
        /* Nothing to send: the requester's time-out answers. */
        STOR_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateRspMsg fail, status %u", u32Status);
        return;
    }
    pstRsp->u8Type = u32Status == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The header holds 16 bits. A status such as 50230 fits, while anything above 65535 would lose
    // its upper part.
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    const uint32_t u32Ret = BP_SendRespMsg(STOR_GetCtx()->hMod, pstRsp);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, cmd %u err=%u", pstRsp->u16Command, u32Ret);
    // Freed whether or not the send succeeded.
    BP_FreeMsgData(pstRsp);
}

uint32_t __STOR_GetStreamMode(uint64_t u64Reasons)
{
    // One matching bit is enough for event mode. The mask covers bits 0, 2 to 6 and 8 to 10, so
    // reasons of 0x82 (bits 1 and 7) give 0, while 0x84 gives event mode because of bit 2.
    return (u64Reasons & 0x77D) != 0 ? STOR_CFG_STREAM_MODE_EVENT : 0;
}

namespace {

// Sends one command for each stream in the mask, the normal one first. If that fails the redundant
// stream is not tried; if the redundant one fails, the normal command has already taken effect. An
// empty mask succeeds without a driver call.
uint32_t SetSRCtl(SR_STREAM_INFO_S *pstBlock, const CFG_STOR_PARAM_S &stPara, uint32_t u32Cmd, uint32_t u32Streams)
{
    if ((u32Streams & STOR_STREAM_NORMAL) != 0) {
        // These fields are set afresh on each pass, since STOR_SRCtl may send the same block a
        // second time with another channel type.
        pstBlock->u32DiskCmd = 0;
        snprintf(pstBlock->szResCode, sizeof(pstBlock->szResCode), "%03u", stPara.u8DiskGroup);
        memset(pstBlock->szNewGroup, 0, sizeof(pstBlock->szNewGroup));
        STOR_LOG(BP_LOG_DETAIL, 0, "DRV_SRCtl normal stream:");
        const uint32_t u32Ret = DRV_SRCtl(u32Cmd, pstBlock, sizeof(*pstBlock));
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SRCtl normal stream failed.ulCmdType=0x%x chl %u", u32Cmd,
                     pstBlock->u8ChanId + 1u);
            return u32Ret;
        }
    }
    if ((u32Streams & STOR_STREAM_REDUN) != 0) {
        // Works on a copy because STOR_ToRedunBlock changes the block, and the caller may still
        // need the original.
        SR_STREAM_INFO_S stCopy = *pstBlock;
        STOR_ToRedunBlock(&stCopy);
        STOR_LOG(BP_LOG_DETAIL, 0, "DRV_SRCtl redun stream:");
        const uint32_t u32Ret = DRV_SRCtl(u32Cmd, &stCopy, sizeof(stCopy));
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SRCtl redun stream  failed.ulCmdType=0x%x chl %u", u32Cmd,
                     pstBlock->u8ChanId + 1u);
            return u32Ret;
        }
    }
    return BP_OK;
}

/* A start in event mode asks the live path for a key frame, so the
 * recording begins decodable. */
void ForceKeyFrame(const VMP_RES_CODE_S &r, uint8_t u8Index, uint32_t u32Streams)
{
    CFG_STOR_STREAM_MODE_S stMode{};
    stMode.stResCode = r;
    const uint32_t u32Ret = Cfg_Get(CFG_STOR_STREAM_MODE_CMD, &stMode);
    // Any failure, a missing record included, only means that no key frame is requested; the start
    // that was already sent stands.
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_DETAIL, u32Ret, "Failed to set stor stream mode.");
        return;
    }
    STOR_LOG(BP_LOG_DETAIL, 0, "Stor stream mode %u.", stMode.u8Mode);
    // A mask with the redundant bit ends here too, so a manual start with mask 3 sends no event.
    if (stMode.u8Mode != STOR_CFG_STREAM_MODE_EVENT || (u32Streams & STOR_STREAM_REDUN) != 0)
        return;
    // Event payload: the 8-byte resource code, then the stream index widened to 32 bits at offset
    // 8.
    uint8_t au8Data[12] = {};
    memcpy(au8Data, &r, sizeof(r));
    const uint32_t u32Index = u8Index;
    memcpy(au8Data + 8, &u32Index, 4);
    BP_EVENT_S stEv = {3, 16, sizeof(au8Data), au8Data};
    if (BP_SendEvent(STOR_GetCtx()->hMod, &stEv) != BP_OK)
        STOR_LOG(BP_LOG_ERROR, 0, "Failed to send force i frame event.");
}

} // namespace

// Reads the name, the parameters and the channel object before the driver is touched, so a failure
// among those changes nothing. The stream index in the block comes from the object; u8StreamIndex
// itself only reaches the lookup, which ignores it, and the key frame event.
uint32_t STOR_SRCtl(const VMP_RES_CODE_S *pstResCode, uint32_t u32Cmd, uint32_t u32Whence, uint64_t u64Reasons,
                    uint8_t u8StreamIndex, uint32_t u32Streams)
{
    if (pstResCode == nullptr)
        return BP_E_NULL;
    LogResCode(*pstResCode);
    STOR_LOG(BP_LOG_DETAIL, 0, "\nenCmdStream=%u\n", u32Cmd);
    CFG_CHL_NAME_S stName{};
    stName.stResCode = *pstResCode;
    uint32_t u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    // A channel without a stored name records under an empty one.
    if (u32Ret == CFG_E_NOREC) {
        u32Ret = BP_OK;
        memset(stName.szName, 0, sizeof(stName.szName));
    }
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_CHL_NAME_CMD);
        return u32Ret;
    }
    // The name is passed on as a plain pointer without a length, so it must end inside the array.
    stName.szName[sizeof(stName.szName) - 1] = '\0';
    CFG_STOR_PARAM_S stPara{};
    u32Ret = STOR_GetStorPara(*pstResCode, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    STOR_CHL_OBJ_S *pstObj = STOR_FindStorChlObj(pstResCode, u8StreamIndex);
    if (pstObj == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "STOR_FindStorChlObj failed.");
        return BP_E_PARAM;
    }
    // Section, stream index and host id are taken from the object, while reasons and whence are
    // the caller's.
    const STOR_BLOCK_IN_S stIn = {stName.szName,  *pstResCode,        pstObj->enTimeSection, pstObj->StreamIndex,
                                  pstObj->u8HostId, u64Reasons, u32Whence};
    SR_STREAM_INFO_S stBlock;
    STOR_BuildStreamBlock(stIn, stPara, &stBlock);
    STOR_LOG(BP_LOG_DETAIL, 0, "Set stSrStreamInfo to api DRV_SRCtl. enCmdStream=0x%x", u32Cmd);
    STOR_LOG(BP_LOG_DETAIL, 0, "DRV_SRCtl. enTimeSection=%d, enCmdStream=%d, u16AlmBefTime=%u.\n",
             pstObj->enTimeSection, u32Cmd, stPara.u16AlmBefTime);
    u32Ret = SetSRCtl(&stBlock, stPara, u32Cmd, u32Streams);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Set normal Stream failed.");
        return u32Ret;
    }
    // Only after the driver accepted the start, as there is otherwise no recording for the key
    // frame to open.
    if (u32Cmd == DRV_SR_START_STREAM)
        ForceKeyFrame(*pstResCode, u8StreamIndex, u32Streams);
    // With such channels on the board, every command is repeated for the same channel under the
    // other type. A mask of 3 then makes four driver calls. An error in this second round is
    // returned although the first round has taken effect.
    if (DEV_GET_THIRD_DCHANN_NUM() != 0) {
        stBlock.u8ChanType = DRV_SR_TYPE_THIRD;
        u32Ret = SetSRCtl(&stBlock, stPara, u32Cmd, u32Streams);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Set normal Stream failed.");
            return u32Ret;
        }
    }
    return BP_OK;
}

// Can be called repeatedly: it sends a setup only for streams the object does not yet mark as set
// up, and succeeds at once if there are none.
uint32_t __STOR_SetupStreamByChl(STOR_CHL_OBJ_S *pstObj, uint64_t u64Reasons)
{
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Ret = STOR_GetStorPara(pstObj->stResCode, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    // If the normal stream is already set up and redundancy is configured but not yet set up, the
    // mask holds the redundant bit alone.
    uint32_t u32Streams = pstObj->bSetup == 0 ? STOR_STREAM_NORMAL : 0;
    if (stPara.u8IsRedundancyStorage == 1 && pstObj->bRedunSetup == 0)
        u32Streams |= STOR_STREAM_REDUN;
    STOR_LOG(BP_LOG_DETAIL, 0, "Begin Setup u8StreamIndex(%u),32StorTypeCmd(0x%x) stor.", pstObj->StreamIndex,
             u32Streams);
    if (u32Streams == 0)
        return BP_OK;
    // One result covers both streams. On an error neither flag changes, so a later call asks for
    // the same streams again.
    u32Ret = STOR_SRCtl(&pstObj->stResCode, DRV_SR_SETUP_STREAM, 1, u64Reasons, pstObj->StreamIndex, u32Streams);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Setup u8StreamIndex(%u),32StorTypeCmd(0x%x) stor error.", pstObj->StreamIndex,
                 u32Streams);
        return u32Ret;
    }
    /* Each stream setup that was sent is now in place. */
    if ((u32Streams & STOR_STREAM_NORMAL) != 0)
        pstObj->bSetup = 1;
    if ((u32Streams & STOR_STREAM_REDUN) != 0)
        pstObj->bRedunSetup = 1;
    return BP_OK;
}

// Fills the object of one channel and sets up its driver streams. The channel number must lie
// within the vector STOR_Init has sized; the slot used is the number minus one.
uint32_t STOR_InitChl(const VMP_RES_CODE_S *pstResCode)
{
    STOR_CTX_S *pstCtx = STOR_GetCtx();
    const uint32_t n = pstResCode->u8ChlID;
    if (n == 0 || n > pstCtx->vecChlObj.size()) {
        STOR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "invalid u8Chid:%u", n);
        return BP_E_GENERAL;
    }
    uint8_t u8Index = 0;
    uint32_t u32Ret = GetStreamIndex(*pstResCode, &u8Index);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_STOR_STREAM_CMD);
        return u32Ret;
    }
    STOR_CHL_OBJ_S *pstObj = &pstCtx->vecChlObj[n - 1];
    // A channel that is already valid is left as it is, so a repeated call cannot wipe the state
    // of a running recording.
    if (pstObj->ChlValid != 0)
        return BP_OK;
    // Saved because the reset below clears the whole object, and the manual flag has to survive
    // it.
    const uint32_t bManual = pstObj->bManualStor;
    *pstObj = STOR_CHL_OBJ_S{};
    pstObj->bManualStor = bManual;
    pstObj->stResCode = *pstResCode;
    // Must be set before the setup below: that goes through STOR_SRCtl, whose lookup skips objects
    // that are not valid.
    pstObj->ChlValid = 1;
    // EntryApplies treats this value like section 0, so the normal main set applies until a
    // section is assigned.
    pstObj->enTimeSection = STOR_SECTION_NONE;
    pstObj->StreamIndex = u8Index;
    // Each alarm block points back to its channel object, so the object must stay at this address.
    for (STOR_ALARM_STATUS_S &stBlk : pstObj->astAlarm)
        stBlk.pstStorChlObj = pstObj;
    pstObj->u8HostId = CORE_GetHostId();
    // Only device type 16 has an encoder to configure here. Set 0 is sent before the stream setup,
    // and a missing set is no error.
    if (pstResCode->u8DevType == 16) {
        u32Ret = STOR_SetMediaCfg2Drv(pstResCode, 0);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SetMediaCfg2Drv fail. streamIndex=%u", u8Index);
            return u32Ret;
        }
    }
    u32Ret = __STOR_SetupStreamByChl(pstObj, 0);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Setup Chl Stream ERROR.ulCmdType=%u", DRV_SR_SETUP_STREAM);
    return u32Ret;
}

namespace {

/* A local channel's encoder parameter set (record 33), or 50230 when none
 * is stored for it. */
uint32_t GetVencSet(const VMP_RES_CODE_S &r, uint8_t u8Set, CFG_VIDEOIN_MEDIA_S *pstCfg)
{
    *pstCfg = CFG_VIDEOIN_MEDIA_S{};
    pstCfg->stResCode = r;
    // The byte directly behind the resource code selects which of the channel's sets is read.
    reinterpret_cast<uint8_t *>(pstCfg)[8] = u8Set;
    return Cfg_Get(CFG_VIDEOIN_MEDIA_CMD, pstCfg);
}

/* The encoder block (DRV_MediaProc 4608, 24 bytes) from a stored set: its
 * first word is the channel key {type, slot, port, index}, type 1 for the
 * sub stream and 2 for the third stream. */
void VencFromSet(const VMP_RES_CODE_S &r, uint8_t u8Set, const CFG_VIDEOIN_MEDIA_S &stCfg, uint8_t au8Blk[24])
{
    const uint8_t *pu8Rec = reinterpret_cast<const uint8_t *>(&stCfg);
    // The record is read by byte offset; copying the bytes works for offsets of any alignment.
    auto U32At = [&](uint32_t o) {
        uint32_t u;
        memcpy(&u, pu8Rec + o, 4);
        return u;
    };
    auto U16At = [&](uint32_t o) {
        uint16_t u;
        memcpy(&u, pu8Rec + o, 2);
        return u;
    };
    memset(au8Blk, 0, 24);
    // Sets 0 and 2 both give type 0, since both belong to the main stream. Set 1 on slot 0, port
    // 2, channel 3 gives 0x01000202: type 1, slot 0, port 2, index 2.
    const uint32_t u32Key = (uint32_t{static_cast<uint8_t>(u8Set == 1 ? 1 : (u8Set == 3 ? 2 : 0))} << 24) |
                            (uint32_t{r.u8SlotID} << 16) | (uint32_t{r.u8PortID} << 8) |
                            static_cast<uint8_t>(r.u8ChlID - 1);
    memcpy(au8Blk, &u32Key, 4);
    const uint16_t u16Rate = U16At(16), u16W = U16At(32), u16H = U16At(34);
    memcpy(au8Blk + 4, &u16Rate, 2);
    // The driver field is one byte, so only the low 8 bits of the stored 32-bit value are kept, as
    // in the similar casts below.
    au8Blk[6] = static_cast<uint8_t>(U32At(24));
    au8Blk[8] = pu8Rec[36];
    au8Blk[9] = static_cast<uint8_t>(U32At(12));
    au8Blk[10] = pu8Rec[10];
    au8Blk[12] = static_cast<uint8_t>(U32At(28));
    au8Blk[13] = pu8Rec[9];
    au8Blk[14] = 1;
    memcpy(au8Blk + 16, &u16W, 2);
    memcpy(au8Blk + 18, &u16H, 2);
    au8Blk[20] = pu8Rec[11];
    au8Blk[21] = static_cast<uint8_t>(U32At(20));
}

/* The same block from a 707 entry: the entry's values, the GOP size of the
 * stored set, no video format and GOP type. */
void VencFromEntry(const VMP_RES_CODE_S &r, const VMP_VIDEO_INFO_V1_S &stEntry, const CFG_VIDEOIN_MEDIA_S &stCfg,
                   uint8_t au8Blk[24])
{
    // Must come first, because it clears and fills the whole block. The channel key, byte 9 from
    // the stored set and the constant in byte 14 are what survives the assignments below.
    VencFromSet(r, stEntry.u8StreamSlot, stCfg, au8Blk);
    memcpy(au8Blk + 4, &stEntry.u16BitRate, 2);
    au8Blk[6] = stEntry.u8FrameRate;
    au8Blk[7] = 0;
    au8Blk[8] = 0;
    au8Blk[10] = stEntry.u8VencFormat;
    au8Blk[12] = stEntry.u8Smooth;
    // Only a status of exactly 1 enables the stream; any other value gives 0.
    au8Blk[13] = stEntry.u8StreamStatus == 1 ? 1 : 0;
    memcpy(au8Blk + 16, &stEntry.u16Width, 2);
    memcpy(au8Blk + 18, &stEntry.u16Height, 2);
    au8Blk[20] = stEntry.u8VidMode;
    au8Blk[21] = stEntry.u8Quality;
}

/* Whether a 707 entry of set u8Set applies in section T: the sub and third
 * streams always, the normal main set outside events, the event main set
 * in an event section. 102 for an unknown set. */
uint32_t EntryApplies(uint8_t u8Set, uint32_t T, bool *pbApply)
{
    // An entry that does not apply is still a success, so the caller can skip it and go on. In
    // section 2, for instance, an entry for set 0 is passed over while one for set 2 is sent.
    switch (u8Set) {
    case 1:
    case 3:
        *pbApply = true;
        return BP_OK;
    case 0:
        *pbApply = T == 0 || T == STOR_SECTION_NONE;
        return BP_OK;
    case 2:
        *pbApply = T == 1 || T == 2 || T == 3 || T == 4 || T == 5 || T == 8 || T == 9 || T == 12 || T == 13 ||
                   T == 14;
        return BP_OK;
    default:
        return BP_E_PARAM;
    }
}

// Sends the message's entries to one channel's encoder in their order. The first error ends the
// call, and entries sent before it stay in effect. The values go to the driver only; the stored
// sets are read here but not written.
uint32_t SetStreamInfoOf(const VMP_RES_CODE_S &r, const VMP_SET_STREAM_INFO_MSG_S *pstMsg)
{
    const STOR_CHL_OBJ_S *pstChl = STOR_FindStorChlObj(&r, 0);
    if (pstChl == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "STOR_FindStorChlObj failed.");
        LogResCode(r);
        return BP_E_PARAM;
    }
    if (r.u8DevType != 16) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong resource code. Only analog channel can config stream info.");
        return BP_E_PARAM;
    }
    for (uint32_t i = 0; i < pstMsg->stVideoInfoV1.Count(); i++) {
        // Copied out of the message, so the entry can be used by member without going back to the
        // list.
        const VMP_VIDEO_INFO_V1_S stEntry = *pstMsg->stVideoInfoV1.At(i);
        bool bApply = false;
        if (EntryApplies(stEntry.u8StreamSlot, pstChl->enTimeSection, &bApply) != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong stream index %u", stEntry.u8StreamSlot);
            return BP_E_PARAM;
        }
        if (!bApply)
            continue;
        CFG_VIDEOIN_MEDIA_S stCfg{};
        // A missing set is an error here, unlike in STOR_SetMediaCfg2Drv, because the entry does
        // not carry every value of the block.
        uint32_t u32Ret = GetVencSet(r, stEntry.u8StreamSlot, &stCfg);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get ail.");
            return u32Ret;
        }
        uint8_t au8Blk[24];
        VencFromEntry(r, stEntry, stCfg, au8Blk);
        STOR_LOG(BP_LOG_DETAIL, 0, "Set venc param to api DRV_MediaProc. chl %u set %u", r.u8ChlID,
                 stEntry.u8StreamSlot);
        u32Ret = DRV_MediaProc(4608, au8Blk, sizeof(au8Blk));
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Set venc param to api DRV_MediaProc failed.");
            return u32Ret;
        }
    }
    return BP_OK;
}

} // namespace

// Sends a stored set to the encoder as it is, without checking whether it suits the channel's
// current section.
uint32_t STOR_SetMediaCfg2Drv(const VMP_RES_CODE_S *pstResCode, uint8_t u8Set)
{
    CFG_VIDEOIN_MEDIA_S stCfg{};
    uint32_t u32Ret = GetVencSet(*pstResCode, u8Set, &stCfg);
    if (u32Ret == CFG_E_NOREC) {
        /* Nothing configured for this set: the encoder keeps what it has. */
        STOR_LOG(BP_LOG_DETAIL, u32Ret, "no encoder set %u for chl %u", u8Set, pstResCode->u8ChlID);
        return BP_OK;
    }
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. enCmd=%u", CFG_VIDEOIN_MEDIA_CMD);
        return u32Ret;
    }
    uint8_t au8Blk[24];
    VencFromSet(*pstResCode, u8Set, stCfg, au8Blk);
    STOR_LOG(BP_LOG_DETAIL, 0, "Set venc param to api DRV_MediaProc.");
    u32Ret = DRV_MediaProc(4608, au8Blk, sizeof(au8Blk));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Set venc param to api DRV_MediaProc failed. chl %u set %u",
                 pstResCode->u8ChlID, u8Set);
    return u32Ret;
}

// Handles the request in the order decode, permission, channels; each exit sends exactly one
// response first. When the permission check refuses, the response carries the check's own code
// while the function returns BP_E_NOAUTH.
uint32_t STOR_ProcSetStreamInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_STREAM_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    // One byte longer than the message field and zeroed, so the name is terminated even if it
    // fills the field completely.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    const VMP_RES_CODE_S stMain = *pstMsg->stResCode.Body();
    u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, &stMain, USER_AUTH_CONFIG);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "No permission for user(%s) to config.", szName);
        LogResCode(stMain);
        STOR_SendRsp(pstObj, u32Ret);
        return BP_E_NOAUTH;
    }
    /* The copies (IE 7) first, then the channel itself. */
    for (uint32_t i = 0; i <= pstMsg->stCopyTo.Count(); i++) {
        // The loop runs one round more than there are copies, and the extra round takes the main
        // channel. With two copies, rounds 0 and 1 handle them and round 2 the channel itself.
        const VMP_RES_CODE_S r = i < pstMsg->stCopyTo.Count() ? *pstMsg->stCopyTo.At(i) : stMain;
        u32Ret = SetStreamInfoOf(r, pstMsg);
        // The first failure ends the request. Channels already handled keep their new settings,
        // and the main channel, being last, is not touched when a copy fails.
        if (u32Ret != BP_OK) {
            STOR_SendRsp(pstObj, u32Ret);
            return u32Ret;
        }
    }
    STOR_SendRsp(pstObj, BP_OK);
    return BP_OK;
}

// Tells the "oag_ctrl" module about a channel's stream mode. The module id is looked up by name on
// each call, so an error is returned when that name cannot be resolved.
uint32_t __STOR_SendStreamModeMsg2Oag(const VMP_RES_CODE_S *pstResCode, uint32_t u32Mode)
{
    STOR_CTX_S *pstCtx = STOR_GetCtx();
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(pstCtx->hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module id:%s.", "oag_ctrl");
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_MAINSTREAM_CHANGE_INNER_MSG_S> pstMsg(
        VMP_CreateMainstreamChangeInnerMsg(pstCtx->u32ModId, nullptr, nullptr));
    if (pstMsg == nullptr) {
        STOR_LOG(BP_LOG_ERROR, 50002u, "Failed to creat msg");
        return 50002u;
    }
    u32Ret = VMP_Encode_Req(pstMsg.get());
    if (u32Ret == BP_OK) {
        // The sequence number advances only for messages that were encoded, and STOR_Init starts
        // it at 1.
        VMP_SetReqMsgHead(11007, pstCtx->u32Seq++, pstCtx->u32ModId, u32DstId, pstCtx->hMod, pstMsg.get());
        pstMsg->pstReqMsg->u8Type = BP_MSG_TYPE_NOTIFY;
        *pstMsg->stResCode.Body() = *pstResCode;
        // The body is written through its pointer after the encode has succeeded and before the
        // message is sent.
        pstMsg->stMode.Body()->u32Value = u32Mode;
        u32Ret = BP_SendAsyncMsg(pstCtx->hMod, u32DstId, pstMsg->pstReqMsg);
    }
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send ipc add msg!", u32Ret);
    BP_FreeMsgData(pstMsg->pstReqMsg);
    return u32Ret;
}

namespace {

// Gives null for a section without a name, which MtPrintChl shows as dashes: section 9 becomes
// "(9)----".
const char *SectionName(uint32_t T)
{
    switch (T) {
    case 0:
    case 7:
        return "normal";
    case 1:
        return "movedetect";
    case 2:
        return "alarm";
    case 3:
        return "move&alarm";
    case 4:
        return "move||alarm";
    case 5:
        return "manual";
    case 8:
        return "vedioloss";
    case 17:
        return "max";
    case 255:
        return "invalid";
    default:
        return nullptr;
    }
}

// Takes an index from 0 and does not check it, so the caller must keep it below the number of
// objects, as STOR_MtStatus does.
void MtPrintChl(uint32_t hMod, uint32_t i)
{
    const STOR_CHL_OBJ_S &o = STOR_GetCtx()->vecChlObj[i];
    /* The header is one row above the values, as in the blocks below; the
     * section column is wide enough for "(255)invalid". */
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-14s%-12s%-12s%-12s%-12s%-12s", "ChlValid", "DevType", "ChanelID",
               "StorType", "bManualStor", "bEnable", "bSetup", "RecvType", "StreamIndex");
    char szSection[32];
    const char *pszName = SectionName(o.enTimeSection);
    if (pszName != nullptr)
        snprintf(szSection, sizeof(szSection), "(%u)%s", o.enTimeSection, pszName);
    else
        snprintf(szSection, sizeof(szSection), "(%u)----", o.enTimeSection);
    BP_MtPrint(hMod, "\r\n %-12u", o.ChlValid);
    BP_MtPrint(hMod, "%-12u%-12u%-14s%-12u%-12u%-12u%-12llu%-12u", o.stResCode.u8DevType, o.stResCode.u8ChlID,
               szSection, o.bManualStor, o.bEnable, o.bSetup, static_cast<unsigned long long>(o.RecvType),
               o.StreamIndex);
    // u32Block is a position in astAlarm; just these three of the channel's alarm blocks are
    // printed.
    const struct {
        uint32_t u32Block;
        const char *pszTitle;
    } astShown[] = {{0, "        ---show move detection status below---"},
                    {1, "        ---show alarm status below---"},
                    {7, "        ---show POS status below---"}};
    for (const auto &st : astShown) {
        const STOR_ALARM_STATUS_S &b = o.astAlarm[st.u32Block];
        BP_MtPrint(hMod, "\r\n %-12s", st.pszTitle);
        BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "bAlarmStor", "bAfterAlarm", "u32Timer", "AlmStartNums");
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12lu%-12u", b.bAlarmStor, b.bAfterAlarm,
                   static_cast<unsigned long>(b.u32Timer), static_cast<uint32_t>(b.AlmStartNums));
    }
    BP_MtPrint(hMod, "\r\n %-12s", "******************************************************");
    // The hook prints its own rows for code 2. It expects the index from 0, not the channel
    // number, and the section is left out when no hook is installed.
    if (g_stStorAnrHook.pfnSpecial != nullptr) {
        BP_MtPrint(hMod, "\r\n %-12s", "        ---show anr status below---");
        uint32_t u32Index = i;
        (void)g_stStorAnrHook.pfnSpecial(2, &u32Index);
    }
}

} // namespace

// Parameter 0 selects the channel by number, and the value 0 prints all channels. With 8 channels,
// 8 prints index 7, while 9 or a negative number prints nothing.
void STOR_MtStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Chl = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Get channelid failed");
        return;
    }
    const size_t ulNum = STOR_GetCtx()->vecChlObj.size();
    if (s64Chl == 0) {
        for (uint32_t i = 0; i < ulNum; i++)
            MtPrintChl(hMod, i);
    } else if (s64Chl > 0 && static_cast<uint64_t>(s64Chl) <= ulNum) {
        MtPrintChl(hMod, static_cast<uint32_t>(s64Chl - 1));
    }
}

// Drops the channel objects and the module's ids. The sequence number, the owner id and the hook
// table stay as they are; STOR_Init sets the first two again.
void STOR_ResetForTest()
{
    STOR_CTX_S *pstCtx = STOR_GetCtx();
    pstCtx->vecChlObj.clear();
    pstCtx->hMod = 0;
    pstCtx->u32ModId = 0;
}
