/*
 * Changing and removing camera channels. Every change keeps the registry
 * record, the stored camera record and the camera manager's record (10101
 * and 10102 through "oag_ctrl") in step; a removal also undoes what the add
 * created.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "src/conf/conf_preview.h"
#include "src/frame/core_net.h"
#include "src/linkage/linkage.h"
#include "src/plan/plan.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"
#include "src/spnp/spnp.h"

namespace {

constexpr uint16_t RM_OPT_DEL = 466;
constexpr uint16_t RM_OPT_MOD = 467;

// The result goes no further than the log: callers have already made their change and have nothing
// to undo when the send fails.
void SendEvent(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len, const char *pszFail)
{
    BP_EVENT_S stEv{u32Major, u32Minor, u32Len, const_cast<void *>(pData)};
    const uint32_t u32Ret = BP_SendEvent(gpstRmMod->stMod.hModHandle, &stEv);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
}

/* __RM_UnbondVo: the channel leaves every layout it is shown in. */
void UnbondVo(const VMP_RES_CODE_S &stCode)
{
    // Collects the layouts that really changed, so that one event at the end names them together
    // instead of one event for each layout.
    std::vector<VMP_RES_CODE_S> vecChanged;
    // Cfg_Get fills a buffer given by the caller, sized for both channel counts: with 4 and 16
    // channels it has 20 entries.
    const uint32_t u32Panes = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    for (uint32_t u32Slot = 0; u32Slot < DEV_GET_SLOT_NUM(); u32Slot++) {
        CFG_VO_SLOT_S stSlot{};
        stSlot.u32Slot = u32Slot;
        if (Cfg_Get(CFG_VO_SLOT_CMD, &stSlot) != BP_OK)
            continue;
        // The count comes from the store, so it is capped at 16 before it indexes astVo.
        for (uint32_t i = 0; i < stSlot.u32VoNum && i < 16; i++) {
            std::vector<CONF_PREVIEW_ENTRY_S> vecPanes(u32Panes);
            CFG_MMI_PREVIEW_S stBlock{};
            stBlock.stVoCode = stSlot.astVo[i].stVoCode;
            stBlock.pstEntries = vecPanes.data();
            uint32_t u32Ret = Cfg_Get(CFG_MMI_PREVIEW_CMD, &stBlock);
            if (u32Ret != BP_OK) {
                RM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Get");
                // Leaves the rest of this slot's layouts and goes on with the next slot. Layouts
                // already rewritten stay in vecChanged and are still announced.
                break;
            }
            bool bHit = false;
            for (CONF_PREVIEW_ENTRY_S &st : vecPanes) {
                const auto *pu8 = reinterpret_cast<const uint8_t *>(&st.stResCode);
                // The first byte of a pane's code doubles as the empty marker. It is tested first
                // because the remaining bytes of a cleared pane mean nothing and must not count as
                // a match on u8ChlID.
                if (pu8[0] != CONF_PREVIEW_EMPTY && st.stResCode.u8ChlID == stCode.u8ChlID) {
                    memset(&st.stResCode, 0, sizeof(st.stResCode));
                    reinterpret_cast<uint8_t *>(&st.stResCode)[0] = CONF_PREVIEW_EMPTY;
                    bHit = true;
                    break;
                }
            }
            // Layouts without the channel are neither written back nor announced.
            if (!bHit)
                continue;
            if ((u32Ret = Cfg_Set(CFG_MMI_PREVIEW_CMD, &stBlock)) != BP_OK) {
                RM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Cfg_Set");
                break;
            }
            // Reached only after the write succeeded, so the event names no layout whose stored
            // panes are unchanged.
            vecChanged.push_back(stBlock.stVoCode);
        }
    }
    if (!vecChanged.empty())
        RM_SendSeqChangeEvent(vecChanged);
}

/* __RM_SetIPCChannel, stLock held. */
uint32_t SetIpcChannel(const CFG_IPC_INFO_S &stNew)
{
    // The record is changed in place, and the checks come before the first change, so an error
    // return leaves the registry as it was.
    RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stNew.stResCode);
    if (pstChl == nullptr) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb");
        return RM_E_NOT_REGISTERED;
    }
    // Plug-and-play bodies skip the clash check, as do protocols RM_NeedAddrCheck exempts. For the
    // others address, port and inner channel count together: two records at one address and port
    // do not clash when u8IpcIdx is 1 in one and 2 in the other.
    if (stNew.u8AddType != 1 && RM_NeedAddrCheck(stNew.u8Protocol)) {
        RM_CHL_CB_S *pstOther = RM_FindChlByAddr(gpstRmMod, &stNew.stAddr, stNew.u16Port, stNew.u8IpcIdx);
        // A modify that keeps the address finds the channel itself, which is no clash.
        if (pstOther != nullptr && pstOther != pstChl) {
            char szAddr[64] = {};
            (void)BP_inet_ntop(&stNew.stAddr, szAddr, sizeof(szAddr));
            RM_LOG(BP_LOG_ERROR, RM_E_CHL_EXISTS, "Failed to set channel info,[%s:%d] is existed!", szAddr,
                   stNew.u16Port);
            return RM_E_CHL_EXISTS;
        }
    }
    // Must come before the assignment below: the call gets the channel with its old body and the
    // new body beside it, and afterwards the old one would be gone.
    RM_PortMappingMod(*pstChl, stNew);
    pstChl->stIpcInfo = stNew;
    return BP_OK;
}

} // namespace

/* Installs a body and stores it; a failed write puts the old one back. */
uint32_t RM_InstallBody(const CFG_IPC_INFO_S &stNew, const CFG_IPC_INFO_S &stOld, bool bWithChl)
{
    {
        // stLock is a std::mutex that one thread cannot take twice, so callers must not hold it.
        // The block ends before Cfg_Set, so other threads can already see the new body while the
        // store is being written.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        const uint32_t u32Ret = SetIpcChannel(stNew);
        if (u32Ret != BP_OK) {
            if (bWithChl)
                RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to RM_IN_SetIPCChannel, chl %u.",
                       static_cast<unsigned long>(u32Ret), static_cast<uint32_t>(stNew.stResCode.u8ChlID));
            else
                RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to RM_IN_SetIPCChannel.", static_cast<unsigned long>(u32Ret));
            // Nothing has been stored yet, so a refusal needs no rollback.
            return u32Ret;
        }
    }
    // Record 17 is a view of record 132 keyed by the resource code, so this overwrites the
    // camera's entry that the list record 18 also shows.
    const uint32_t u32Ret = Cfg_Set(CFG_IPC_MODIFY_CMD, &stNew);
    if (u32Ret != BP_OK) {
        if (bWithChl)
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc cfg, chl %u.", static_cast<unsigned long>(u32Ret),
                   static_cast<uint32_t>(stNew.stResCode.u8ChlID));
        else
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc cfg.", static_cast<unsigned long>(u32Ret));
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        // Looked up again rather than kept from before, because the lock was free in between and
        // the channel may have been removed. In that case there is nothing to put back.
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stOld.stResCode);
        if (pstChl != nullptr) {
            // Same order as at the install: the mapping is moved back while the channel still
            // holds the new body.
            RM_PortMappingMod(*pstChl, stOld);
            pstChl->stIpcInfo = stOld;
        }
    }
    return u32Ret;
}

namespace {

bool CopyBody(const VMP_RES_CODE_S &stCode, CFG_IPC_INFO_S *pstBody)
{
    // Hands out a copy so that callers can write the store and send messages without holding
    // stLock. The copy may be out of date as soon as this returns; on false *pstBody is left
    // untouched.
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    const RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
    if (pstChl == nullptr)
        return false;
    *pstBody = pstChl->stIpcInfo;
    return true;
}

} // namespace

/* __RM_SendChlModMsgToOag: 10101 built from a body. */
uint32_t RM_SendChlModMsgToOag(const CFG_IPC_INFO_S &stBody)
{
    VMP_OBJ_PTR<VMP_IPC_MOD_MSG_S> pstObj(VMP_CreateIpcModMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Marked present ahead of the encode; the MAC itself is filled in through Body() once the
    // encode has succeeded.
    pstObj->stMacInfo.u32Present = 1;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        // The message never reaches RM_SendReqObj on this path, so its data is released here.
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stBody.stResCode;
    *pstObj->stServerAddr.Body() = VMP_SERVER_ADDR_S{stBody.stAddr, stBody.u16Port, {}};
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstObj->stAccount.Body();
    // The precision also limits the read: at most 19 of the 20 stored bytes are looked at, so a
    // name that fills its field without a terminator is not read past its end. The password works
    // alike with 63 of 64.
    snprintf(pstAcc->szUserName, sizeof(pstAcc->szUserName), "%.*s", 19, stBody.szUserName);
    snprintf(pstAcc->szPassword, sizeof(pstAcc->szPassword), "%.*s", 63, stBody.szPassword);
    *pstObj->stIpcAttr.Body() = VMP_IPC_ATTR_S{stBody.u8Protocol, stBody.u8IpcIdx, stBody.u8SyncTime, stBody.u8AddType};
    memcpy(pstObj->stMacInfo.Body()->au8Mac, stBody.au8Mac, 6);
    return RM_SendReqObj("oag_ctrl", VMP_MSG_IPC_MOD_FOR_OAG, pstObj.get());
}

namespace {

/* 10123 to "spnp": the channel's add type changed; the send's result. */
uint32_t SwitchChlAddTypeChange(const VMP_RES_CODE_S &stCode, uint32_t u32AddType)
{
    // The account sent to "spnp" is read from the registry, not passed in. A caller that changes
    // the account must therefore install the new body first, as DevMod and RM_ModUnusedPnpChannel
    // do, or the old password goes out.
    CFG_IPC_INFO_S stBody{};
    if (!CopyBody(stCode, &stBody))
        return RM_E_NOT_REGISTERED;
    VMP_OBJ_PTR<VMP_IPC_SET_ADD_TYPE_INNER_MSG_S> pstObj(
        VMP_CreateIpcSetAddTypeInnerMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    // A null object is turned into an error code here, so that it shares the log and return below
    // with a failed encode or send.
    uint32_t u32Ret = pstObj == nullptr ? 50002u : VMP_Encode_Req(pstObj.get());
    if (u32Ret == BP_OK) {
        *pstObj->stResCode.Body() = stCode;
        pstObj->stAddType.Body()->u32AddType = u32AddType;
        VMP_LOGIN_ACCOUNT_S *pstAcc = pstObj->stAccount.Body();
        snprintf(pstAcc->szUserName, sizeof(pstAcc->szUserName), "%.*s", 19, stBody.szUserName);
        snprintf(pstAcc->szPassword, sizeof(pstAcc->szPassword), "%.*s", 63, stBody.szPassword);
        u32Ret = RM_SendReqObj("spnp", VMP_MSG_IPC_SET_ADD_TYPE_INNER, pstObj.get());
    } else if (pstObj != nullptr) {
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to __RM_Mod_Ipc_AddType_Msg_Send.");
    return u32Ret;
}

/* __RM_DevMod: the common modify from a request's fields. */
uint32_t DevMod(const uint8_t au8Mac[6], const VMP_RES_CODE_S &stCode, const VMP_SERVER_ADDR_S &stAddr,
                const VMP_LOGIN_ACCOUNT_S &stAcc, const VMP_IPC_ATTR_S &stAttr, const VMP_RES_ID_S *pstResId,
                const VMP_RES_ID_ATTR_S *pstResIdAttr)
{
    // The old body serves three ends: it shows whether the add type changes, it supplies the
    // fields a request does not carry, and it is what RM_InstallBody restores when the store
    // refuses the write.
    CFG_IPC_INFO_S stOld{};
    if (!CopyBody(stCode, &stOld)) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "[err:%lu]Failed to get dev add type.",
               static_cast<unsigned long>(RM_E_NOT_REGISTERED));
        return RM_E_NOT_REGISTERED;
    }
    // Applies only when a plug-and-play channel (1) becomes an ordinary one (0). A change from 0
    // to 1, or no change, leaves the motion settings alone.
    if (stOld.u8AddType == 1 && stAttr.u8AddType == 0)
        RM_SetMotionDefaults({stCode});
    CFG_IPC_INFO_S stNew = RM_BodyFrom(stCode, stAddr, stAcc, stAttr, au8Mac);
    if (pstResId != nullptr) {
        // Copies 31 bytes, so the last byte of the field stays as RM_BodyFrom left it.
        memcpy(stNew.szResId, pstResId->szResId, sizeof(stNew.szResId) - 1);
        // Held for the lookup and for the use of pstOther, which points into the registry. The
        // lock ends with this block, as it must, because RM_InstallBody takes it itself.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstOther = RM_FindChlByResId(gpstRmMod, stNew.szResId);
        // An empty ID may be shared by many channels, and a channel may keep its own ID. Only a
        // non-empty ID held by a different resource code is a conflict.
        if (stNew.szResId[0] != '\0' && pstOther != nullptr && memcmp(&pstOther->Code(), &stCode, 8) != 0) {
            RM_LOG(BP_LOG_ERROR, RM_E_RESID_IN_USE, "Res ID %s existed.", stNew.szResId);
            return RM_E_RESID_IN_USE;
        }
    }
    if (pstResIdAttr != nullptr)
        stNew.u8GbParam = pstResIdAttr->u8Attr;
    // RM_BodyFrom is not given the old record, so these four values are carried over by hand;
    // without that a modify would lose them.
    stNew.u32Netmask = stOld.u32Netmask;
    stNew.stGateway = stOld.stGateway;
    stNew.u32FisheyeMode = stOld.u32FisheyeMode;
    stNew.u32CameraType = stOld.u32CameraType;
    // Checked before the install, so a refused address leaves the registry and the stored camera
    // record unchanged.
    uint32_t u32Ret = RM_CheckOwnService(stNew.stAddr, stNew.u16Port, stNew.u8Protocol);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = RM_InstallBody(stNew, stOld);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify dev info.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    // By now the registry and the store hold the new body. RM_E_NOT_UPDATED thus tells the caller
    // that the camera manager was not reached, not that the modify was undone.
    if (RM_SendChlModMsgToOag(stNew) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_UPDATED, "[err:%lu]Failed to send modify dev msg.",
               static_cast<unsigned long>(RM_E_NOT_UPDATED));
        return RM_E_NOT_UPDATED;
    }
    // Skipped on devices without switch ports. A failure is only logged, since the modify itself
    // is complete at this point.
    if (DEV_GET_SWITCH_NUM() != 0 && SwitchChlAddTypeChange(stCode, stAttr.u8AddType) != BP_OK)
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send add type mod msg.");
    return BP_OK;
}

/* __RM_DevDel: the camera side, the linkage rules, then the channel. */
uint32_t DevDel(const VMP_RES_CODE_S &stCode)
{
    // The camera manager is told first because this is the one step whose failure stops the
    // delete. Once it has accepted the message, the local steps run through to the end.
    VMP_OBJ_PTR<VMP_IPC_DEL_MSG_S> pstObj(VMP_CreateIpcDelMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    uint32_t u32Ret = pstObj == nullptr ? BP_E_NOMEM : VMP_Encode_Req(pstObj.get());
    if (u32Ret == BP_OK) {
        *pstObj->stResCode.Body() = stCode;
        u32Ret = RM_SendReqObj("oag_ctrl", VMP_MSG_IPC_DEL_FOR_OAG, pstObj.get());
    } else if (pstObj != nullptr) {
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_UPDATED, "[err:%lu]Failed to send delete dev msg.",
               static_cast<unsigned long>(u32Ret));
        // Rules, stored record and registry entry are all still in place here, so the same delete
        // can be tried again.
        return RM_E_NOT_UPDATED;
    }
    u32Ret = LINK_DelActRule(&stCode);
    // Having no rule for the channel may also end up here, so an error must not stop the removal.
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "__LINK_DelActRule failed or no rule had been set! Error:%u", u32Ret);
    RM_RemoveChl(stCode);
    return BP_OK;
}

/* What every delete does after a channel went. */
void AfterDelete(const VMP_RES_CODE_S &stCode, const VMP_USER_LOG_INFO_S *pstUser)
{
    // Meant for after DevDel has returned BP_OK. The registry record is gone by then, so the log
    // and the event work from the resource code alone.
    RM_OptLog(RM_OPT_DEL, stCode, pstUser);
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        // Raised under stLock, in a block of its own so that the event below is sent with the lock
        // free.
        gbRmSerialChanged = 1;
    }
    SendEvent(1, 0x100, &stCode, sizeof(stCode), "Failed to send event.");
}

bool IsRegistered(const VMP_RES_CODE_S &stCode)
{
    // The answer holds only for the moment of the call, as the lock is released on return. A
    // channel that vanishes before DevDel gets to it is met by the null check in RM_RemoveChl.
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    return RM_FindChlByResCode(gpstRmMod, &stCode) != nullptr;
}

} // namespace

/* ---- Removal and events ---- */

void RM_RemoveChl(const VMP_RES_CODE_S &stCode)
{
    // The removal goes on past a failing step, as the results are dropped. stCode must be the
    // caller's own copy and not a reference into the registry record, because it is still read
    // after that record has been unlinked.
    GA_CHL_CFG_S stGa{}; /* keyed by the channel number: the entry cleared */
    stGa.u8ChannelID = stCode.u8ChlID;
    (void)Cfg_Set(CFG_GA_PLAN_CMD, &stGa);
    (void)Cfg_Del(CFG_IPC_DEL_CMD, &stCode);
    (void)__PLAN_SendClearPlanEvent(&stCode);
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        // The port mapping is taken down while the record still exists. pstChl must not be used
        // after RM_UnlinkChl, which takes the record out of the list.
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr)
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Falied to get ip channel");
        else
            RM_PortMappingDel(*pstChl);
        (void)RM_UnlinkChl(gpstRmMod, &stCode);
    }
    (void)RM_FreeChlIndex(stCode.u8MappingChlIndex);
    // Comes last and without stLock: it works on the store and stCode only, and whoever receives
    // its event finds the channel already gone from the registry.
    UnbondVo(stCode);
}

void RM_SendChannelInfoChangeEvent()
{
    // No body is attached, so receivers learn that something changed but not which channel. One
    // event can therefore stand for a whole batch, as in RM_ProcBatchDelIPC.
    BP_EVENT_S stEv{1, 0x200000, 0, nullptr};
    const uint32_t u32Ret = BP_SendEvent(gpstRmMod->stMod.hModHandle, &stEv);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "RM send channel info change event failed");
}

void RM_SendSeqChangeEvent(const std::vector<VMP_RES_CODE_S> &vecVo)
{
    // Fixed layout of 4 + 4 + 16 * 8 = 136 bytes, sent in full whatever the count. Two changed
    // layouts give u32Count 2 and fourteen zeroed entries.
    struct __attribute__((packed)) {
        uint32_t u32One;
        uint32_t u32Count;
        VMP_RES_CODE_S astVo[16];
    } stBody{};
    static_assert(sizeof(stBody) == 136);
    stBody.u32One = 1;
    // The array has room for 16 codes; further ones are left out of the event so that the count
    // never exceeds what the body holds.
    for (const VMP_RES_CODE_S &st : vecVo)
        if (stBody.u32Count < 16)
            stBody.astVo[stBody.u32Count++] = st;
    SendEvent(3, 512, &stBody, sizeof(stBody), "Failed to send event.");
}

void RM_SendGbConfChgEvent(const VMP_RES_CODE_S &stCode)
{
    RM_CHL_INFO_S stInfo{};
    // The resource code is the lookup key; RM_GetChlInfo fills in the rest. If it fails no event
    // goes out, since there would be only a code to report.
    stInfo.stResCode = stCode;
    if (RM_GetChlInfo(&stInfo) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get chl info");
        return;
    }
    RM_GB_CFG_EVENT_S stEv{};
    stEv.stResCode = stCode;
    // Copies one byte less than the field. stEv starts zeroed, so the last byte remains the
    // terminator even for a name of full length. Manufacturer and model follow the same rule.
    memcpy(stEv.szName, stInfo.szName, sizeof(stEv.szName) - 1);
    stEv.u8Online = stInfo.u8Online;
    stEv.u8Valid = stInfo.u8Valid;
    stEv.u8Kind = stInfo.u8Kind;
    stEv.stAddr = stInfo.stAddr;
    memcpy(stEv.szManufacturer, stInfo.szManufacturer, sizeof(stEv.szManufacturer) - 1);
    memcpy(stEv.szModel, stInfo.szModel, sizeof(stEv.szModel) - 1);
    BP_EVENT_S stBp{6, 256, sizeof(stEv), &stEv};
    const uint32_t u32Ret = BP_SendEvent(gpstRmMod->stMod.hModHandle, &stBp);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send bp event, EvTypeMajor(%d), EvTypeMinor(%d)", 6, 256);
}

// Compares the inner channel number as well as the MAC, because the channels of a multi-channel
// camera share one MAC and differ in u8IpcIdx. The list is walked under stLock, so the caller must
// not hold it.
int RM_FindByMac(const uint8_t au8Mac[6], uint8_t u8IpcIdx, VMP_RES_CODE_S *pstFound)
{
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    for (const auto &pstChl : gpstRmMod->stChlList) {
        const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
        if (st.stResCode.u8DevType != RM_DEV_TYPE_IPC || st.u8IpcIdx != u8IpcIdx)
            continue;
        if (st.u8AddType == 1 && pstChl->u8Status != RM_STATUS_ONLINE)
            return RM_FOUND_NONE;
        if (memcmp(st.au8Mac, au8Mac, 6) == 0) {
            *pstFound = st.stResCode;
            // A GB/T 28181 record (protocol 3) with this MAC answers RM_FOUND_NONE although
            // *pstFound has been filled. Callers must go by the return value and not by the code.
            return st.u8Protocol == 3 ? RM_FOUND_NONE : (st.u8AddType == 1 ? RM_FOUND_PNP : RM_FOUND_SAME);
        }
    }
    return RM_FOUND_NONE;
}

uint32_t RM_DevAddQuickModProc(const VMP_RES_CODE_S &stCode, const BP_ADDR_S &stNewAddr)
{
    // Builds a complete modify from the stored body with just the address replaced, so that the
    // checks, the rollback and the messages of DevMod apply here too.
    CFG_IPC_INFO_S stBody{};
    if (!CopyBody(stCode, &stBody)) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get ipc channel(%u).", stCode.u8ChlID);
        return BP_OK;
    }
    VMP_LOGIN_ACCOUNT_S stAcc{};
    memcpy(stAcc.szUserName, stBody.szUserName, sizeof(stAcc.szUserName));
    memcpy(stAcc.szPassword, stBody.szPassword, sizeof(stAcc.szPassword));
    // The final 0 is the add type: a channel that was plug-and-play becomes an ordinary one, and
    // DevMod then also sets its motion defaults.
    const VMP_IPC_ATTR_S stAttr{stBody.u8Protocol, stBody.u8IpcIdx, stBody.u8SyncTime, 0};
    const VMP_SERVER_ADDR_S stAddr{stNewAddr, stBody.u16Port, {}};
    const uint32_t u32Ret = DevMod(stBody.au8Mac, stCode, stAddr, stAcc, stAttr, nullptr, nullptr);
    if (u32Ret == BP_OK) {
        // The events follow only a successful modify, so receivers that read the channel back get
        // the new address.
        RM_SendChannelInfoChangeEvent();
        RM_SendGbConfChgEvent(stCode);
    }
    return u32Ret;
}

void RM_ModUnusedPnpChannel(VMP_MULTICHL_IPC_ADD_INNER_MSG_S *pstMsg, uint32_t u32From, const RM_IPC_PARAM_S &stParam,
                            const RM_EXTRA_PARAM_S &stExtra)
{
    // Gives each remaining inner channel of the camera one idle plug-and-play channel. With three
    // channel numbers and u32From 1, entries 1 and 2 are placed and entry 0 is left alone.
    for (uint32_t i = u32From; i < pstMsg->stChlNo.Count(); i++) {
        const uint16_t u16Idx = pstMsg->stChlNo.At(i)->u16IpcChlIdx;
        CFG_IPC_INFO_S stNew{};
        {
            // Held from the search to the assignment, so that no other thread can take or remove
            // the same idle channel in between.
            std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
            RM_CHL_CB_S *pstIdle = nullptr;
            for (auto &pstChl : gpstRmMod->stChlList) {
                const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
                // The address test passes over channels already pointing at this camera. A channel
                // filled in an earlier round now has that address, so it is not picked twice even
                // when the new add type is 1 again.
                if (st.stResCode.u8DevType == RM_DEV_TYPE_IPC && st.u8AddType == 1 &&
                    pstChl->u8Status != RM_STATUS_ONLINE && memcmp(&st.stAddr, &stParam.stAddr, 20) != 0) {
                    pstIdle = pstChl.get();
                    break;
                }
            }
            // Without an idle channel the later inner channels cannot be placed either, so the
            // whole call ends. The caller gets no result.
            if (pstIdle == nullptr)
                return;
            // Starts from the idle channel's own body, which keeps its resource code and the other
            // fields not set below.
            stNew = pstIdle->stIpcInfo;
            stNew.stAddr = stParam.stAddr;
            stNew.u16Port = stParam.u16Port;
            memcpy(stNew.au8Mac, stExtra.au8Mac, 6);
            snprintf(stNew.szUserName, sizeof(stNew.szUserName), "%.*s", 19, stParam.szUser);
            snprintf(stNew.szPassword, sizeof(stNew.szPassword), "%.*s", 63, stParam.szPasswd);
            stNew.u8SyncTime = stParam.u8SyncTime;
            stNew.u8Protocol = stParam.u8Protocol;
            stNew.u8AddType = stParam.u8AddType;
            stNew.u8IpcIdx = static_cast<uint8_t>(u16Idx);
            // The store is written before the registry, so a failure leaves the registry untouched
            // and needs no rollback, unlike in RM_InstallBody.
            if (Cfg_Set(CFG_IPC_MODIFY_CMD, &stNew) != BP_OK) {
                RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify ipc cfg.");
                return;
            }
            RM_PortMappingMod(*pstIdle, stNew);
            pstIdle->stIpcInfo = stNew;
            snprintf(pstIdle->szSerialNum, sizeof(pstIdle->szSerialNum), "%.*s", 31, stExtra.szSerial);
        }
        // The messages wait until stLock is released: SwitchChlAddTypeChange takes it again
        // through CopyBody, and would block for good if it were still held here.
        RM_OptLog(RM_OPT_MOD, stNew.stResCode, nullptr);
        (void)RM_SendChlModMsgToOag(stNew);
        (void)SwitchChlAddTypeChange(stNew.stResCode, 0);
    }
}

/* ---- Handlers ---- */

/* 1701. */
uint32_t RM_ProcModIPC(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_MOD_MSG_S>(pstObj);
    // When this returns false the handler ends without sending a response of its own. Later
    // outcomes reach the client through RM_SendObjRsp, while the handler itself returns BP_OK.
    if (!RM_ClientOpening(pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = RM_UserOf(pstMsg);
    uint32_t u32Ret = BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Written before the outcome is known, so refused requests and requests that change nothing
    // appear in the operation log as well.
    RM_OptLog(RM_OPT_MOD, stCode, pstUser);
    if (DEV_GET_SWITCH_NUM() != 0) {
        /* The client's account counts for the camera behind the switch:
         * plug-and-play no longer puts its own in. */
        const SPNP_PNP_PASSWD_FLAG_S stFlag{stCode, 1};
        // Stored before the comparison below, so the flag is set even when the request turns out
        // to change nothing. A failed write is logged and does not stop the modify.
        if ((u32Ret = Cfg_SetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag))) != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set flag.");
        u32Ret = BP_OK;
    }
    // A copy, because the password may be filled in from the stored body below.
    VMP_LOGIN_ACCOUNT_S stAcc = *pstMsg->stAccount.Body();
    CFG_IPC_INFO_S stOld{};
    const bool bKnown = CopyBody(stCode, &stOld);
    /* An empty password keeps the stored one: the query answers it empty. */
    if (bKnown && stAcc.szPassword[0] == '\0')
        memcpy(stAcc.szPassword, stOld.szPassword, sizeof(stAcc.szPassword));
    const VMP_SERVER_ADDR_S &stAddr = *pstMsg->stServerAddr.Body();
    const VMP_IPC_ATTR_S &stAttr = *pstMsg->stIpcAttr.Body();
    // An optional field the client did not send becomes a null pointer, which the comparison below
    // and DevMod both read as not given.
    const VMP_RES_ID_S *pstResId = pstMsg->stResId.u32Present != 0 ? pstMsg->stResId.Body() : nullptr;
    const VMP_RES_ID_ATTR_S *pstIdAttr = pstMsg->stResIdAttr.u32Present != 0 ? pstMsg->stResIdAttr.Body() : nullptr;
    // Must come after the password has been filled in, so that an empty password counts as
    // unchanged. Optional fields take part only when present. An unregistered channel is never the
    // same and goes on to DevMod, which answers RM_E_NOT_REGISTERED.
    const bool bSame = bKnown && memcmp(&stOld.stAddr, &stAddr.stAddr, 20) == 0 && stOld.u16Port == stAddr.u16Port &&
                       strncmp(stOld.szUserName, stAcc.szUserName, 20) == 0 &&
                       strncmp(stOld.szPassword, stAcc.szPassword, 64) == 0 && stOld.u8Protocol == stAttr.u8Protocl &&
                       stOld.u8IpcIdx == stAttr.u8IPCIdx && stOld.u8AddType == stAttr.u8AddType &&
                       (pstIdAttr == nullptr || pstIdAttr->u8Attr == stOld.u8GbParam) &&
                       (pstResId == nullptr || strncmp(pstResId->szResId, stOld.szResId, 32) == 0);
    if (bSame) {
        RM_LOG(BP_LOG_NOTICE, 0, "The IPC information no change.");
        // Answered as a success without touching the store or the camera manager, which spares a
        // running camera a needless modify message.
        RM_SendObjRsp(pstMsg, BP_OK);
        return BP_OK;
    }
    static const uint8_t s_au8NoMac[6] = {};
    u32Ret = DevMod(s_au8NoMac, stCode, stAddr, stAcc, stAttr, pstResId, pstIdAttr);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc dev.", static_cast<unsigned long>(u32Ret));
    } else {
        RM_SendChannelInfoChangeEvent();
        RM_SendGbConfChgEvent(stCode);
    }
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 10124. */
uint32_t RM_ProcModIPCSPNPInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_MOD_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    const uint8_t *pu8Mac = pstMsg->stMacInfo.Body()->au8Mac;
    CFG_IPC_INFO_S stOld{};
    // A different MAC means that another camera now sits behind the channel, so it gets the
    // default motion settings. This has to be compared before DevMod replaces the stored MAC.
    if (CopyBody(stCode, &stOld) && memcmp(stOld.au8Mac, pu8Mac, 6) != 0)
        RM_SetMotionDefaults({stCode});
    static const uint8_t s_au8NoMac[6] = {};
    // A MAC that CORE_IsMacValid does not accept is stored as six zero bytes rather than as
    // received.
    const uint8_t *pu8Use = CORE_IsMacValid(pu8Mac) == 1 ? pu8Mac : s_au8NoMac;
    const uint32_t u32Ret = DevMod(pu8Use, stCode, *pstMsg->stServerAddr.Body(), *pstMsg->stAccount.Body(),
                                   *pstMsg->stIpcAttr.Body(), nullptr, nullptr);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc dev.", static_cast<unsigned long>(u32Ret));
    } else {
        RM_SendChannelInfoChangeEvent();
        RM_SendGbConfChgEvent(stCode);
        RM_SendChannelInfoChangeEvent();
    }
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 10138: the channel's camera answers at another address. */
uint32_t RM_ProcModChannelIPInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MOD_CHANNEL_IP_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    const BP_ADDR_S stNewAddr = pstMsg->stServerAddr.Body()->stAddr;
    uint32_t u32Ret = BP_OK;
    CFG_IPC_INFO_S stNew{};
    bool bChanged = false;
    {
        // Comparison, store write and registry update happen under one lock, so a modify from
        // another thread cannot slip in between and be overwritten with an old body.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get ipc channel(%u).", stCode.u8ChlID);
            u32Ret = RM_E_NOT_REGISTERED;
        } else if (memcmp(&pstChl->stIpcInfo.stAddr, &stNewAddr, sizeof(stNewAddr)) != 0) {
            // Only the address differs from the registered body. If the camera already has this
            // address the branch is not entered, and the request succeeds without a write or a
            // message.
            stNew = pstChl->stIpcInfo;
            stNew.stAddr = stNewAddr;
            // Stored first: when the write fails the registry still holds the old address and
            // nothing has to be put back.
            u32Ret = Cfg_Set(CFG_IPC_MODIFY_CMD, &stNew);
            if (u32Ret != BP_OK) {
                RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify ipc cfg.[err:%u]", u32Ret);
            } else {
                RM_PortMappingMod(*pstChl, stNew);
                pstChl->stIpcInfo = stNew;
                bChanged = true;
            }
        }
    }
    // Sent with the lock released and only when stNew was really filled in and stored. A failed
    // send is reported to the requester, while the new address stays in the store and the
    // registry.
    if (bChanged && (u32Ret = RM_SendChlModMsgToOag(stNew)) != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send chl mod msg to OAG.");
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify channel ip.[err:%u]", u32Ret);
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 10133: the camera manager learnt the camera's address. */
uint32_t RM_ProcPutIpcAddress(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    const VMP_SERVER_ADDR_S stAddr = *pstMsg->stAddr.Body();
    CFG_IPC_INFO_S stOld{};
    uint32_t u32Ret = BP_OK;
    if (!CopyBody(stCode, &stOld)) {
        u32Ret = RM_E_NOT_REGISTERED;
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc info, err %u.", u32Ret);
    } else if (memcmp(&stOld.stAddr, &stAddr.stAddr, 20) != 0 || stOld.u16Port != stAddr.u16Port) {
        // Address and port are taken over and the remaining fields are kept. No 10101 follows,
        // because the camera manager is the source of this address.
        CFG_IPC_INFO_S stNew = stOld;
        stNew.stAddr = stAddr.stAddr;
        stNew.u16Port = stAddr.u16Port;
        // The last argument adds the channel number to the error logs; it does not change how the
        // body is installed.
        u32Ret = RM_InstallBody(stNew, stOld, true);
    }
    if (u32Ret == BP_OK)
        u32Ret = VMP_Encode_Rsp(pstMsg);
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 1702. */
uint32_t RM_ProcDelIPC(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_DEL_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = RM_UserOf(pstMsg);
    uint32_t u32Ret = BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Checked first because DevDel starts with a message to the camera manager, which should not
    // go out for a channel the registry does not know.
    u32Ret = IsRegistered(stCode) ? DevDel(stCode) : RM_E_NOT_REGISTERED;
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to delete ipc dev.", static_cast<unsigned long>(u32Ret));
    } else {
        // Log, serial flag and event follow only a completed delete.
        AfterDelete(stCode, pstUser);
        RM_SendChannelInfoChangeEvent();
    }
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 648. */
uint32_t RM_ProcBatchDelIPC(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_BATCH_DEL_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = RM_UserOf(pstMsg);
    uint32_t u32Ret = BP_OK;
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++) {
        const VMP_RES_CODE_S stCode = *pstMsg->stResCode.At(i);
        u32Ret = IsRegistered(stCode) ? DevDel(stCode) : RM_E_NOT_REGISTERED;
        if (u32Ret != BP_OK) {
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to delete ipc dev.", u32Ret);
            // One channel that cannot be deleted does not keep the others in the request from
            // being removed.
            continue;
        }
        AfterDelete(stCode, pstUser);
    }
    // Sent once after the loop instead of after each channel, as the event names no channel.
    RM_SendChannelInfoChangeEvent();
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 10144: a multi-channel camera left the PoE switch. */
uint32_t RM_ProcMultiChlIpcDelInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MULTICHL_IPC_DEL_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const BP_ADDR_S stAddr = pstMsg->stServerAddr.Body()->stAddr;
    const uint8_t *pu8Mac = pstMsg->stMacInfo.Body()->au8Mac;
    // The codes are collected first and handled after the lock is released. RM_RemoveChl takes
    // stLock itself and unlinks records from the very list walked here, so deleting inside the
    // loop would block or break the walk.
    std::vector<VMP_RES_CODE_S> vecCodes;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
            // Address and MAC must both match, so a different camera that has since taken over the
            // address keeps its channels.
            if (st.stResCode.u8DevType == RM_DEV_TYPE_IPC && memcmp(&st.stAddr, &stAddr, 20) == 0 &&
                memcmp(st.au8Mac, pu8Mac, 6) == 0)
                vecCodes.push_back(st.stResCode);
        }
    }
    for (const VMP_RES_CODE_S &stCode : vecCodes) {
        /* Channels on the switch's own ports stay and go back to
         * plug-and-play; the comparison is by number within the digital
         * channels, as the switch ports are numbered. */
        if (stCode.u8MappingChlIndex > DEV_GET_SWITCH_NUM()) {
            // No user is passed for the operation log, as this request comes from inside the
            // device and not from a client.
            if (DevDel(stCode) == BP_OK)
                AfterDelete(stCode, nullptr);
            else
                RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to del dev.");
        } else {
            (void)SwitchChlAddTypeChange(stCode, 1);
        }
    }
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
