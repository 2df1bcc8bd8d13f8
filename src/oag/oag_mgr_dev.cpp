/*
 * Add, modify, delete and kick-off of cameras (requests of "rm" routed by
 * "oag_ctrl"), and the recorder's address and HTTP port changes.
 */
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/frame/core_net.h"
#include "src/frame/onvif_scopes.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Compared for equality in OAG_Mgr_ProcIpChanged, not as bit masks: an event is handled only when
// its minor code is exactly one of these two values.
constexpr uint32_t kMinorIpChanged = 2;
constexpr uint32_t kMinorHttpPort = 0x400000;

/* The answer of a handler: type 2 with status 0, or type 3 with the code.
 * The request is dropped (logged) when no answer can be made. */
void SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    // The request message is read here and in the log lines, so pstObj and its pstReqMsg must be
    // valid. The handlers pass the base object, not the cast one, because they also answer when
    // the cast gave null.
    if (BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp) != BP_OK || pstRsp == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create response of msg %u.", pstObj->pstReqMsg->u16Command);
        return;
    }
    pstRsp->u8Type = u32Result == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The type above is chosen from the full 32-bit code, while the status keeps only its low 16
    // bits. A code of 0x10002, for instance, goes out as a failure with status 2.
    pstRsp->u16Status = static_cast<uint16_t>(u32Result);
    uint32_t u32Ret = BP_SendRespMsg(ghOagMgrModHdl, pstRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response of msg %u.", pstObj->pstReqMsg->u16Command);
    // Freed whether or not the send worked, since a send error is only logged and does not leave
    // the function early.
    BP_FreeMsgData(pstRsp);
}

// Brings a record that stays in the list back to the empty slot state AddOneDev gives a new one:
// handle -1 and 0. The count of 3 is written out here, whereas AddOneDev walks the array itself,
// so a change of the array's length must be made here too.
void ResetStreamSlots(OAG_DEV_LIST_S *pstDev)
{
    for (uint32_t i = 0; i < 3; i++)
        pstDev->astStream[i] = {-1, 0};
}

// Reads the address and port from the same block it writes to, so both must be final before the
// call. A later change of either leaves the URL stale until this runs again.
void SetServiceUrl(OAG_DEV_PARAM_S *pstParam)
{
    snprintf(pstParam->szServiceUrl, sizeof(pstParam->szServiceUrl), "http://%s:%u/onvif/device_service",
             pstParam->szAddress, pstParam->u16Port);
}

// The precision given to "%.*s" limits reading to the size of the message field, so a name that
// fills its field without a closing zero is not read past its end. The result is terminated, and
// cut if the destination is shorter.
void CopyLogin(OAG_DEV_PARAM_S *pstParam, const VMP_LOGIN_ACCOUNT_S *pstAcc)
{
    snprintf(pstParam->szUserName, sizeof(pstParam->szUserName), "%.*s", static_cast<int>(sizeof(pstAcc->szUserName)),
             pstAcc->szUserName);
    snprintf(pstParam->szUserPasswd, sizeof(pstParam->szUserPasswd), "%.*s",
             static_cast<int>(sizeof(pstAcc->szPassword)), pstAcc->szPassword);
}

/* One entry of an add: 0 when the record was listed and checked. */
uint32_t AddOneDev(const VMP_ADD_CHL_S &stChl, const VMP_IPC_ADD_INNER_MSG_S *pstMsg)
{
    // The nothrow form turns lack of memory into a null pointer, which becomes an error code for
    // this entry instead of an exception that would end the whole request.
    auto *pstDev = new (std::nothrow) OAG_DEV_LIST_S();
    if (pstDev == nullptr)
        return BP_E_NOMEM;
    // The channel index comes from the entry, while address, login and protocol come from the
    // message, so the entries of one request differ only in result code, index and remote channel.
    const uint32_t u32Idx = stChl.stResCode.u8MappingChlIndex;
    OAG_DEV_PARAM_S &stParam = pstDev->stParam;
    pstDev->stResCode = stChl.stResCode;
    pstDev->u8LocalChlIndex = static_cast<uint8_t>(u32Idx);
    stParam.u32ChlIndex = u32Idx;
    // Only the low byte of the remote channel is kept: 258 (0x0102) becomes 2. CheckNeedChanged
    // later compares this field with the 8-bit index of a modify request.
    stParam.ulChannelId = stChl.u16RemoteChlIdx & 0xFF;
    BP_ADDR_S stAddr = pstMsg->stServerAddr.Body()->stAddr;
    (void)BP_inet_ntop(&stAddr, stParam.szAddress, sizeof(stParam.szAddress));
    snprintf(pstDev->szDevCode, sizeof(pstDev->szDevCode), "IPC%u", u32Idx);
    // Must come before SetServiceUrl, which prints stParam.u16Port; nothing else in this function
    // sets that field.
    uint32_t u32Ret = OAG_Dev_GetPortAndAccessType(pstMsg->stServerAddr.Body()->u16Port,
                                                   pstMsg->stIpcAttr.Body()->u8Protocl, &stParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device[%s] port and access type.", pstDev->szDevCode);
        // The record is not in the list yet, so this function still owns it and has to delete it.
        delete pstDev;
        return u32Ret;
    }
    CopyLogin(&stParam, pstMsg->stAccount.Body());
    stParam.u8AddType = pstMsg->stIpcAttr.Body()->u8AddType;
    // Starts at 0 and is set later by OAG_Mgr_ProcSetIPCStatusMsg, when a status request for this
    // channel comes in.
    stParam.u8PnpReady = 0;
    SetServiceUrl(&stParam);
    pstDev->u8Status = OAG_DEV_STATE_OFFLINE;
    pstDev->u8LastStatus = OAG_DEV_STATE_OFFLINE;
    pstDev->u32Opened = 0;
    pstDev->u8MissCount = 0;
    for (auto &stSlot : pstDev->astStream)
        stSlot = {-1, 0};
    // On success the list takes the record over, and pstDev must not be deleted or used from then
    // on; on failure it still belongs to this function.
    u32Ret = OAG_Dev_AddDev(pstDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add device devcode:[%s].", pstDev->szDevCode);
        delete pstDev;
        return u32Ret;
    }
    // Called by index on add, modify and delete alike, so that what is remembered under this
    // channel number does not pass from one camera or setting to the next.
    OAG_Mgr_ForgetLosses(u32Idx);
    OAG_DEV_LIST_S *pstHeld = nullptr;
    // Fetched again through the list to get a held record, as another thread may work on it once
    // it is listed. If it is gone already, the first check is skipped and the add still counts as
    // done.
    if (OAG_Dev_GetDev(u32Idx, &pstHeld) == 1) {
        OAG_Mgr_ProcChannel(pstHeld);
        OAG_Dev_ReleaseDev(pstHeld);
    }
    return BP_OK;
}

/* Maps a user-defined protocol (above 99) through its record: 4 or an
 * error. */
uint32_t TransProtocolType(uint32_t u32Protocol, uint32_t *pu32Out)
{
    // 99 itself still passes unchanged; 100 is the first number looked up. On both error paths
    // below *pu32Out is not written, so a caller must test the result before using it.
    if (u32Protocol <= 99) {
        *pu32Out = u32Protocol;
        return BP_OK;
    }
    CFG_CUSTOM_PROTOCOL_S stProto = {};
    // The number is the key of the lookup and has to be in the structure before Cfg_Get fills in
    // the rest.
    stProto.u32ProtocolNo = u32Protocol;
    uint32_t u32Ret = Cfg_Get(CFG_CUSTOM_PROTOCOL_CMD, &stProto);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get custom protocol cfg, ProtocolType:%u.", u32Protocol);
        return u32Ret;
    }
    if (stProto.u32ProtocolType != CONF_CUSTOM_PROTOCOL_TYPE_RTSP) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid protocol type:%u.", u32Protocol);
        return BP_E_GENERAL;
    }
    *pu32Out = OAG_LINEIN_RTSP;
    return BP_OK;
}

/* 1 when the modify needs a reload, 0 when not; an error code otherwise
 * (answered by the caller). */
uint32_t CheckNeedChanged(OAG_DEV_LIST_S *pstDev, VMP_IPC_MOD_MSG_S *pstMsg, uint32_t *pu32Need)
{
    *pu32Need = 0;
    char szMac[32] = {};
    // Without a MAC in the request szMac stays empty. The last comparison below then sees a
    // difference if the record has a MAC, and UpdateDevMac clears it.
    if (pstMsg->stMacInfo.u32Present != 0)
        CORE_TransMacToChar(pstMsg->stMacInfo.Body()->au8Mac, szMac);
    char szAddr[40] = {};
    BP_ADDR_S stAddr = pstMsg->stServerAddr.Body()->stAddr;
    (void)BP_inet_ntop(&stAddr, szAddr, sizeof(szAddr));
    const VMP_IPC_ATTR_S *pstAttr = pstMsg->stIpcAttr.Body();
    uint32_t u32Protocol = 0;
    if (TransProtocolType(pstAttr->u8Protocl, &u32Protocol) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Trans Protocol Type.");
        return BP_OK;
    }
    // The chain below works on a private copy, so the settings cannot change between two
    // comparisons. The unique_ptr frees it on each way out.
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    const OAG_DEV_PARAM_S &stParam = *pstParam;
    const VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    char szUser[64] = {};
    char szPasswd[64] = {};
    // Name and password are brought into the same terminated form that CopyLogin stores, as
    // otherwise an unchanged login filling its field could compare as different.
    snprintf(szUser, sizeof(szUser), "%.*s", static_cast<int>(sizeof(pstAcc->szUserName)), pstAcc->szUserName);
    snprintf(szPasswd, sizeof(szPasswd), "%.*s", static_cast<int>(sizeof(pstAcc->szPassword)), pstAcc->szPassword);
    const uint16_t u16Port = pstMsg->stServerAddr.Body()->u16Port;
    // The chain ends at the first difference, so the log names one reason even if several settings
    // changed. For a reload one is enough, because ModDevInfo takes the settings from the request
    // as a whole.
    if (u32Protocol != stParam.u8AccessType) {
        OAG_LOG(BP_LOG_NOTICE, 0, "ulProtocalType is changed, IEp is %u, acctype is %u.", u32Protocol,
                stParam.u8AccessType);
        *pu32Need = 1;
    } else if (strncmp(szUser, stParam.szUserName, 64) != 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "szUserName is changed.");
        *pu32Need = 1;
    } else if (strncmp(szPasswd, stParam.szUserPasswd, 64) != 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "szUserPasswd is changed.");
        *pu32Need = 1;
    } else if (strncmp(szAddr, stParam.szAddress, 40) != 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "szAddress is changed, IE is %s, szAddress is %s.", szAddr, stParam.szAddress);
        *pu32Need = 1;
    } else if (u16Port != stParam.u16Port && pstAttr->u8Protocl <= 99) {
        // Reached only for protocol numbers up to 99. With a user-defined protocol, say 100, a
        // different port alone does not cause a reload.
        OAG_LOG(BP_LOG_NOTICE, 0, "usPort is changed.");
        *pu32Need = 1;
    } else if (pstAttr->u8AddType != stParam.u8AddType) {
        OAG_LOG(BP_LOG_NOTICE, 0, "u8AddType is changed.");
        *pu32Need = 1;
    } else if (pstAttr->u8IPCIdx != stParam.ulChannelId) {
        OAG_LOG(BP_LOG_NOTICE, 0, "u8ChlIndex is changed.");
        *pu32Need = 1;
    } else if (pstMsg->stResId.u32Present != 0 &&
               strncmp(pstMsg->stResId.Body()->szResId, pstDev->szResGBCode, 32) != 0) {
        // The need stays 0 here: a new code does not rebuild the record. OAG_Mgr_ProcGBChlParamMod
        // sends the camera back to the loading state instead.
        OAG_LOG(BP_LOG_NOTICE, 0, "szResGBCode is changed.");
        // One byte more than the 32-byte message field, which may be filled completely; the zeroed
        // last byte ends the text.
        char szCode[33] = {};
        memcpy(szCode, pstMsg->stResId.Body()->szResId, 32);
        OAG_Mgr_ProcGBChlParamMod(pstDev, szCode);
    } else if (pstMsg->stResIdAttr.u32Present != 0 && pstMsg->stResIdAttr.Body()->u8Attr != pstDev->u8TransType) {
        // Also handled without a reload: an online camera is announced and processed again, one in
        // another state goes to loading.
        OAG_LOG(BP_LOG_NOTICE, 0, "u8TransType is changed.");
        OAG_Mgr_ProcGBTransProtocolMod(pstDev, pstMsg->stResIdAttr.Body()->u8Attr);
    } else if (strncmp(szMac, pstDev->szMac, sizeof(szMac)) != 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "Mac is changed Old:%s New:%s.", pstDev->szMac, szMac);
        *pu32Need = 1;
    }
    return BP_OK;
}

/* Clears what the camera taught the record and refills it from the
 * request; 0 or the error of the port and access type. */
uint32_t ModDevInfo(OAG_DEV_LIST_S *pstDev, VMP_IPC_MOD_MSG_S *pstMsg)
{
    (void)OAG_Dev_CleanDev(pstDev);
    /* built aside and stored whole under the settings lock (also when it
     * fails: the record is emptied) */
    std::unique_ptr<OAG_DEV_PARAM_S> pstParam(new (std::nothrow) OAG_DEV_PARAM_S());
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    OAG_DEV_PARAM_S &stParam = *pstParam;
    {
        // The channel index is the one setting carried over from the old block. The lock ends with
        // this scope, before OAG_Dev_StoreParam works under the same lock; a std::mutex cannot be
        // taken twice by one thread.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        stParam.u32ChlIndex = pstDev->stParam.u32ChlIndex;
    }
    memset(pstDev->au32BitRate, 0, sizeof(pstDev->au32BitRate));
    // Not refilled from the request. OAG_Mgr_GetSGCCamInfo reads the code again from the stored
    // camera settings.
    memset(pstDev->szResGBCode, 0, sizeof(pstDev->szResGBCode));
    pstDev->u8TransType = 0;
    pstDev->u8TransTypeSet = 0;
    BP_ADDR_S stAddr = pstMsg->stServerAddr.Body()->stAddr;
    (void)BP_inet_ntop(&stAddr, stParam.szAddress, sizeof(stParam.szAddress));
    stParam.ulChannelId = pstMsg->stIpcAttr.Body()->u8IPCIdx;
    CopyLogin(&stParam, pstMsg->stAccount.Body());
    uint32_t u32Ret = OAG_Dev_GetPortAndAccessType(pstMsg->stServerAddr.Body()->u16Port,
                                                   pstMsg->stIpcAttr.Body()->u8Protocl, &stParam);
    if (u32Ret != BP_OK) {
        // Stored in spite of the error, so the old settings are gone afterwards. The block then
        // holds index, address, remote channel and login, but no add type and no service URL.
        OAG_Dev_StoreParam(pstDev, stParam);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to mod dev info.");
        return u32Ret;
    }
    stParam.u8AddType = pstMsg->stIpcAttr.Body()->u8AddType;
    if (stParam.u8AddType == 1)
        stParam.u8PnpReady = 0;
    SetServiceUrl(&stParam);
    OAG_Dev_StoreParam(pstDev, stParam);
    return BP_OK;
}

// A valid MAC in the request replaces the stored one, an invalid one leaves it as it is, and a
// request without any clears it.
void UpdateDevMac(OAG_DEV_LIST_S *pstDev, VMP_IPC_MOD_MSG_S *pstMsg)
{
    const uint32_t u32Chl = pstDev->u8LocalChlIndex;
    if (pstMsg->stMacInfo.u32Present != 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "[Update Mac] Chl:%u  Old Mac:%s ", u32Chl, pstDev->szMac);
        const uint8_t *pu8Mac = pstMsg->stMacInfo.Body()->au8Mac;
        if (CORE_IsMacValid(pu8Mac) == 1) {
            CORE_TransMacToChar(pu8Mac, pstDev->szMac);
            OAG_LOG(BP_LOG_NOTICE, 0, "[Update Mac] Chl:%u  New Mac:%s", u32Chl, pstDev->szMac);
        }
    } else if (pstDev->szMac[0] != '\0') {
        (void)OAG_Mgr_SendOneRarp(pstDev, 0);
        // Cleared only after OAG_Mgr_SendOneRarp, which is handed this record and would otherwise
        // get it without its MAC.
        pstDev->szMac[0] = '\0';
    }
}

/* Calls fnEach with every listed record held. */
void ForEachDev(const std::function<void(OAG_DEV_LIST_S *)> &fnEach)
{
    // Channels count from 1, so index 0 is not visited, and indexes without a camera are skipped.
    // The record is held just for the call: fnEach must neither release it nor keep the pointer.
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        fnEach(pstDev);
        OAG_Dev_ReleaseDev(pstDev);
    }
}

/* Minor 2: the recorder's own address changed. */
void ProcIpChanged(const BP_EVENT_S *pstEvent)
{
    // The event data is two addresses in a row, the old one first and the new one second. Shorter
    // data is ignored, as the copy below would read past it.
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen < 2 * sizeof(BP_ADDR_S))
        return;
    BP_ADDR_S astAddr[2] = {};
    memcpy(astAddr, pstEvent->pData, sizeof(astAddr));
    char szOld[64] = {};
    char szNew[64] = {};
    (void)BP_inet_ntop(&astAddr[0], szOld, sizeof(szOld));
    (void)BP_inet_ntop(&astAddr[1], szNew, sizeof(szNew));
    snprintf(gstDisNvtInfo.szIpAddr, sizeof(gstDisNvtInfo.szIpAddr), "%.39s", szNew);
    (void)OAG_SM_Dis_SetNvtInfo(&gstDisNvtInfo);
    OAG_LOG(BP_LOG_NOTICE, 0, "ip changed, new ip is %s.", szNew);
    (void)OAG_SM_UpdateLocalIp();
    ForEachDev([&](OAG_DEV_LIST_S *pstDev) {
        // Three cases: an online GB/T 28181 camera is checked against the old address; another
        // kind gets an alarm reset and both addresses; a camera of another kind with add type 1 is
        // left alone.
        if (pstDev->stParam.u8AccessType == OAG_LINEIN_GB28181) {
            if (pstDev->u8Status == OAG_DEV_STATE_ONLINE) {
                /* the block the GB kind keeps: the address it registers to */
                OAG_SGC_CONN_PARAM_S stConn = {};
                // Reads back what SetConnectParam gave the camera. Only if its 4 address bytes
                // equal the old address does the camera go offline; one that registered through
                // another local address keeps its state.
                uint32_t u32Ret =
                    OAG_SM_GetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_GET_CONNENT_PARAM, 0, &stConn);
                if (u32Ret != BP_OK)
                    OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get connect param, dev code is %s.", pstDev->szDevCode);
                else if (astAddr[0].u16Family == 2 && memcmp(&stConn.u32LocalAddr, astAddr[0].au8Addr, 4) == 0)
                    (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
            }
        } else if (pstDev->stParam.u8AddType != 1) {
            uint32_t u32On = 1;
            if (OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_RESET_ALARM, 0, &u32On) != BP_OK)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "reset alarm fail, dev code is %s.", pstDev->szDevCode);
            // Both texts travel as one block of 128 bytes, the old address at 0 and the new one at
            // 64, so order and size are part of what the setter receives.
            char aszAddr[2][64] = {};
            snprintf(aszAddr[0], sizeof(aszAddr[0]), "%s", szOld);
            snprintf(aszAddr[1], sizeof(aszAddr[1]), "%s", szNew);
            if (OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_DISCONNECT_STORE, 0, aszAddr) != BP_OK)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "set disconnect store fail, dev code is %s.", pstDev->szDevCode);
        }
    });
}

/* Minor 0x400000: cameras of the private kind subscribe again. */
void ResetAlarmForHttpPortChange()
{
    ForEachDev([](OAG_DEV_LIST_S *pstDev) {
        uint32_t u32On = 1;
        if (pstDev->stParam.u8AccessType == OAG_LINEIN_PRIVATE &&
            OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_RESET_ALARM, 0, &u32On) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "reset alarm fail, dev code is %s.", pstDev->szDevCode);
    });
}

} // namespace

// The answer tells whether the request could be read, not whether each camera was added. If one of
// three entries fails, the other two are listed, the failure is logged and the answer is still 0.
// The handler itself returns BP_OK in either case, since the result travels in the response.
uint32_t OAG_Mgr_ProcAddIpcMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_ADD_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg == nullptr ? BP_E_PARAM : VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        SendRsp(pstObj, u32Ret);
        return BP_OK;
    }
    for (uint32_t i = 0; i < pstMsg->stAddChl.Count(); i++) {
        const VMP_ADD_CHL_S stChl = *pstMsg->stAddChl.At(i);
        if (AddOneDev(stChl, pstMsg) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add device channel index:[%hhu],RemoteChlIdx[%hu]",
                    stChl.stResCode.u8MappingChlIndex, stChl.u16RemoteChlIdx);
    }
    SendRsp(pstObj, BP_OK);
    return BP_OK;
}

// Finds the record, lets CheckNeedChanged decide, and rebuilds the record through ModDevInfo only
// when a reload is needed. After a rebuild the camera is set offline whether that worked or not,
// so it has to be connected again with the new settings.
uint32_t OAG_Mgr_ProcModIpcMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_MOD_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg == nullptr ? BP_E_PARAM : VMP_Decode_Req(pstMsg);
    OAG_DEV_LIST_S *pstDev = nullptr;
    // The 0 is only a filler for a request that could not be read; the lookup is then skipped and
    // the error answered.
    const uint32_t u32Chl = u32Ret == BP_OK ? pstMsg->stResCode.Body()->u8MappingChlIndex : 0;
    if (u32Ret == BP_OK && OAG_Dev_GetDev(u32Chl, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%u].", u32Chl);
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret != BP_OK) {
        SendRsp(pstObj, u32Ret);
        return BP_OK;
    }
    // Saved before the rebuild, so that the offline log entry below depends on the state the
    // camera had when the request came.
    const uint8_t u8OldState = pstDev->u8Status;
    uint32_t u32Need = 0;
    u32Ret = CheckNeedChanged(pstDev, pstMsg, &u32Need);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to check param.");
    } else if (u32Need == 0) {
        OAG_LOG(BP_LOG_NOTICE, 0, "Dev info is not changed.");
    } else {
        u32Ret = ModDevInfo(pstDev, pstMsg);
        if (u32Ret != BP_OK) {
            /* The record is emptied: it must not stay "online". */
            (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
        } else {
            UpdateDevMac(pstDev, pstMsg);
            ResetStreamSlots(pstDev);
            OAG_Mgr_ForgetLosses(u32Chl);
            if (u8OldState == OAG_DEV_STATE_ONLINE)
                OAG_Mgr_WriteOptLog(pstDev, OAG_MGR_OPTLOG_OFFLINE, pstDev->stParam.szAddress);
            (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
        }
    }
    // From here the record may go away, so only the result code is used for the answer.
    OAG_Dev_ReleaseDev(pstDev);
    SendRsp(pstObj, u32Ret);
    return BP_OK;
}

uint32_t OAG_Mgr_ProcDelIpcMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_DEL_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg == nullptr ? BP_E_PARAM : VMP_Decode_Req(pstMsg);
    OAG_DEV_LIST_S *pstDev = nullptr;
    const int s32Chl = u32Ret == BP_OK ? pstMsg->stResCode.Body()->u8MappingChlIndex : 0;
    if (u32Ret == BP_OK && OAG_Dev_GetDev(static_cast<uint32_t>(s32Chl), &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to fine device channelindex:[%d].", s32Chl);
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret != BP_OK) {
        SendRsp(pstObj, u32Ret);
        return BP_OK;
    }
    // Bandwidth and the network message are dealt with first, while the record is still listed and
    // complete.
    OAG_Mgr_DevBandwidthRelease(pstDev);
    if (pstDev->szMac[0] != '\0')
        (void)OAG_Mgr_SendOneRarp(pstDev, 0);
    // Removal goes by index while this handler still holds the record. The hold is given back
    // afterwards, and pstDev must not be used after that.
    OAG_Dev_DelDev(static_cast<uint32_t>(s32Chl));
    OAG_Mgr_ForgetLosses(static_cast<uint32_t>(s32Chl));
    OAG_Dev_ReleaseDev(pstDev);
    SendRsp(pstObj, BP_OK);
    return BP_OK;
}

uint32_t OAG_Mgr_ProcKickOffMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg == nullptr ? BP_E_PARAM : VMP_Decode_Req(pstMsg);
    // The status is cut to its low byte, so 0x101 arrives as 1. The result of OAG_Mgr_ProcKickOff
    // becomes the answer unchanged.
    if (u32Ret == BP_OK)
        u32Ret = OAG_Mgr_ProcKickOff(pstMsg->stResCode.Body()->u8MappingChlIndex,
                                     static_cast<uint8_t>(pstMsg->stChlStatus.Body()->u32Status));
    SendRsp(pstObj, u32Ret);
    return BP_OK;
}

void OAG_Mgr_ProcIpChanged(const BP_EVENT_S *pstEvent, void *)
{
    if (pstEvent == nullptr)
        return;
    if (pstEvent->u32Minor == kMinorIpChanged)
        ProcIpChanged(pstEvent);
    else if (pstEvent->u32Minor == kMinorHttpPort)
        ResetAlarmForHttpPortChange();
}
