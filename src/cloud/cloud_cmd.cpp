/*
 * The cloud client's commands: query (1204), set (1205) and unbind (1238),
 * and the maintenance print of the client's state.
 */
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/bp/bp_mt.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/cloud/cloud_internal.h"
#include "src/frame/core_text.h"
#include "src/net/net_ddns.h"
#include "src/net/net_mod.h"
#include "src/net/net_port_map.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

// This code and kEncodeFailed take the place of the failing call's own result; they are logged,
// sent in the response and returned to the caller.
constexpr uint32_t kSetCfgFailed = 50202;
constexpr uint32_t kEncodeFailed = 50102;

/* Mapping kind of the UPnP record that means "mapped by hand on the router". */
constexpr uint16_t kManualMap = 2;

void Answer(VMP_MSG_OBJ_S *pst, uint32_t u32Code)
{
    Net_COMM_SendRsp(pst, u32Code);
}

/* IE 541: the activation code, else the serial number and the MAC text. */
uint32_t FillDevId(VMP_CLOUD_DEV_ID_S *pstId)
{
    // One structure serves both ways: szKey names the wanted item, and DRV_SysCtl leaves the
    // answer in szValue. The zero initialiser keeps szValue empty until then.
    DRV_SYS_MFG_INFO_S stMfg{};
    snprintf(stMfg.szKey, sizeof(stMfg.szKey), "ACTIVE_CODE");
    uint32_t u32Ret = DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &stMfg, sizeof(stMfg));
    // Success alone is not enough, since an empty value also leads to the serial number. When the
    // code is used, the function returns here and szMacText is not written.
    if (u32Ret == BP_OK && stMfg.szValue[0] != '\0') {
        snprintf(pstId->szDevId, 32, "%.31s", stMfg.szValue);
        return BP_OK;
    }
    // This is logged for an empty activation code too, in which case the printed result is BP_OK.
    // The function carries on with the serial number either way.
    CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev manuinfo. ret is %u", u32Ret);
    DRV_SYS_BASIC_INFO_S stInfo{};
    if ((u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stInfo, sizeof(stInfo))) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invailue enable");
        return BP_E_GENERAL;
    }
    // The text is terminated by hand because the %s below reads up to a zero byte.
    stInfo.szSerialNo[sizeof(stInfo.szSerialNo) - 1] = '\0';
    snprintf(pstId->szDevId, sizeof(pstId->szDevId), "%s", stInfo.szSerialNo);
    snprintf(pstId->szMacText, sizeof(pstId->szMacText), "%s", CLOUD_GetState().szMacStr);
    return BP_OK;
}

} // namespace

// Turns the internal state into the state and detail pair of the query response. The branches are
// tried in order, so a manual mapping wins over the NAT type. While online, NAT type 3 with
// port-mapping state 1 gives state 2, detail 5; type 0 with mapping state 0 gives state 2, detail
// 4. Mapping states above 2 share the last column. A NAT type other than 0, 1 or 3 passes the
// device state through, with the detail taken from the last result.
void CLOUD_ReportedState(uint8_t u8DevState, uint32_t u32LastResult, uint32_t u32NatType, uint32_t bUpnpEnable,
                         uint32_t u16MapType, uint32_t u32PortMap, uint8_t *pu8State, uint16_t *pu16Detail)
{
    if (u8DevState == CLOUD_DEV_ONLINE && bUpnpEnable == 1 && u16MapType == kManualMap) {
        *pu8State = 5;
        *pu16Detail = 0;
    } else if (u8DevState == CLOUD_DEV_ONLINE && (u32NatType == 0 || u32NatType == 1 || u32NatType == 3)) {
        /* rows: unknown/failure, blocked; columns: the port-mapping state */
        static constexpr uint16_t kDetail[2][3] = {{4, 6, 8}, {3, 5, 7}};
        *pu8State = 2;
        *pu16Detail = kDetail[u32NatType == 3 ? 1 : 0][u32PortMap > 2 ? 2 : u32PortMap];
    } else {
        *pu8State = u8DevState;
        *pu16Detail = u32LastResult == CLOUD_RES_NOT_REGISTER ? 1 : (u32LastResult == CLOUD_RES_POST_FAILED ? 2 : 0);
    }
}

// Fills the response bodies of pstObj. The cast is unchecked, so the caller must already have
// established the message type, as NET_ProcQueryCloudMsg does through VMP_As. An early return can
// leave some bodies unfilled, and its code goes out with the answer.
uint32_t CLOUD_ProcQryMsgConfig(VMP_MSG_OBJ_S *pstObj)
{
    auto *pst = static_cast<VMP_QUERY_CLOUD_MSG_S *>(pstObj);
    CFG_CLOUD_S stCfg{};
    uint32_t u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = FillDevId(pst->stDevId.Body())) != BP_OK)
        return u32Ret;
    CFG_UPNP_S stUpnp{};
    if ((u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stUpnp, sizeof(stUpnp))) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get upnp cfg");
        return u32Ret;
    }
    // A local copy, so the state, device name and account below all come from the same reading.
    const CLOUD_STATE_S st = CLOUD_GetState();
    uint8_t u8State = 0;
    uint16_t u16Detail = 0;
    CLOUD_ReportedState(st.DevState, st.u32LastResult, CLOUD_GetStunInfo().u32NatType, stUpnp.bEnable,
                        stUpnp.u16MapType, NET_GetPortMapState(stUpnp.bEnable), &u8State, &u16Detail);
    pst->stStatus.Body()->u8State = u8State;
    pst->stStatus.Body()->u16Detail = u16Detail;
    VMP_CLOUD_INFO_S *pstInfo = pst->stInfo.Body();
    // The precision stops the read after 63 characters, even if the stored address has no
    // terminator.
    snprintf(pstInfo->szServerAddr, sizeof(pstInfo->szServerAddr), "%.63s", stCfg.szServerAddr);
    snprintf(pstInfo->szDevName, sizeof(pstInfo->szDevName), "%s", st.DevName);
    // snprintf cuts by bytes and may split a multi-byte character at the end of the name, so the
    // tail is tidied afterwards.
    CORE_TruncateUTF8(static_cast<uint32_t>(strlen(pstInfo->szDevName)), pstInfo->szDevName);
    snprintf(pstInfo->szBindAccount, sizeof(pstInfo->szBindAccount), "%s", st.CloudUserName);
    pst->stEnable.Body()->u32Enable = stCfg.u32Enable;
    pst->stEnable.Body()->u8Value = stCfg.u8ClientFlag;
    return BP_OK;
}

// Null arguments or a wrong message type return without an answer. From decoding onwards each step
// runs only if the previous ones succeeded, and the first error is both answered and returned.
// pvMod is only checked for null.
uint32_t NET_ProcQueryCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_QUERY_CLOUD_MSG_S *pst = nullptr;
    if (pstObj == nullptr || pvMod == nullptr)
        return BP_E_PARAM;
    if ((pst = VMP_As<VMP_QUERY_CLOUD_MSG_S>(pstObj)) == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
    else if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to createRspMsg. err is %u", u32Ret);
    if (u32Ret == BP_OK && VMP_Encode_Rsp(pst) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, kEncodeFailed, "Failed to encode_rsp. err is %u", kEncodeFailed);
        u32Ret = kEncodeFailed;
    }
    // The bodies are filled after the encoding step and before Answer sends the message; keep this
    // order when adding fields.
    if (u32Ret == BP_OK && (u32Ret = CLOUD_ProcQryMsgConfig(pst)) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get qry msg config");
    Answer(pst, u32Ret);
    return u32Ret;
}

// Reads the enable body, so the request must have been decoded first.
uint32_t CLOUD_ProcChangeEnable(VMP_MSG_OBJ_S *pstObj)
{
    auto *pst = static_cast<VMP_SET_CLOUD_MSG_S *>(pstObj);
    return CLOUD_ChangeEnable(pst->stEnable.Body()->u32Enable);
}

uint32_t NET_ProcSetCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_SET_CLOUD_MSG_S *pst = nullptr;
    if (pstObj == nullptr || pvMod == nullptr)
        return BP_E_PARAM;
    if ((pst = VMP_As<VMP_SET_CLOUD_MSG_S>(pstObj)) == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
    if (u32Ret == BP_OK)
        u32Ret = NET_CheckCfgRight(pst->stUserLog.Body());
    CFG_CLOUD_S stCfg{};
    // The whole stored configuration is loaded first, so fields this command does not touch are
    // written back unchanged.
    if (u32Ret == BP_OK && (u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg))) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get cfg");
    /* an undecoded request has no bodies to read */
    const VMP_CLOUD_ENABLE_S stEnable = u32Ret == BP_OK ? *pst->stEnable.Body() : VMP_CLOUD_ENABLE_S{};
    // Errors and requests that leave u32Enable as stored both end here. In the second case the
    // answer is BP_OK, and neither the address nor the client flag is written.
    if (u32Ret != BP_OK || stEnable.u32Enable == stCfg.u32Enable) {
        Answer(pst, u32Ret);
        return u32Ret;
    }
    /* Stored first, so the first cycle after switching on uses the new
     * server. */
    memcpy(stCfg.szServerAddr, pst->stInfo.Body()->szServerAddr, sizeof(stCfg.szServerAddr));
    // memcpy copies the full field, which may arrive without a terminator.
    stCfg.szServerAddr[sizeof(stCfg.szServerAddr) - 1] = '\0';
    stCfg.u32Enable = stEnable.u32Enable;
    stCfg.u8ClientFlag = stEnable.u8Value;
    // The switch is attempted only once the configuration is stored. If the switch then fails, the
    // stored values stay and the error is answered.
    if (Cfg_SetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, kSetCfgFailed, "Fail to set cfg");
        u32Ret = kSetCfgFailed;
    } else if ((u32Ret = CLOUD_ProcChangeEnable(pst)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call CLOUD_ProcChangeEnable");
    }
    Answer(pst, u32Ret);
    return u32Ret;
}

// Runs on its own detached thread, hence the account passed by value. The device state goes from
// online to unbinding, then to offline or back to online depending on the service's answer. Every
// exit after the unbinding mark must set the state again, or it would stay at unbinding.
void CLOUD_DeviceUnbound(std::string strAccount)
{
    if (CLOUD_GetState().DevState != CLOUD_DEV_ONLINE)
        return;
    std::string strBody;
    if (__CLOUD_XmlPackUnboundPostMsg(strAccount.c_str(), &strBody) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, " Failed to pack xml unbound post msg.");
        return;
    }
    CFG_CLOUD_S stCfg{};
    if (Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get Cloud cfg info.");
        return;
    }
    stCfg.szServerAddr[sizeof(stCfg.szServerAddr) - 1] = '\0';
    {
        // The inner block releases the mutex before the network request, so other users of
        // g_stCloud are not held up while the service replies.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud.DevState = CLOUD_DEV_UNBINDING;
    }
    std::string strAnswer;
    std::string strResult;
    const uint32_t u32Post = CLOUD_PostMsgToCloud(strBody, CLOUD_ServiceUrl(stCfg.szServerAddr), &strAnswer);
    if (u32Post != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Post, "Fail to post xml unbound msg.");
    // A failed post is given an error code here, so the single check below covers both a failed
    // post and an unreadable answer.
    const uint32_t u32Parse = u32Post == BP_OK ? __CLOUD_XmlParseUnboundRspMsg(strAnswer.c_str(), &strResult)
                                               : BP_E_GENERAL;
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    if (u32Parse != BP_OK) {
        if (u32Post == BP_OK)
            CLOUD_LOG(BP_LOG_ERROR, u32Parse, "Failed to parse unbound rsp msg.");
        // Without a usable answer the device returns to online and keeps its name, account and
        // last result.
        g_stCloud.DevState = CLOUD_DEV_ONLINE;
        return;
    }
    // An account the service no longer knows counts as unbound too. With the device offline and
    // this last result, CLOUD_ReportedState gives detail 1.
    if (strResult == "Ok" || strResult == "Not Register") {
        g_stCloud.DevState = CLOUD_DEV_OFFLINE;
        g_stCloud.u32LastResult = CLOUD_RES_NOT_REGISTER;
    } else {
        g_stCloud.DevState = CLOUD_DEV_ONLINE;
        g_stCloud.u32LastResult = CLOUD_RES_OK;
    }
    // Emptying the strings makes later queries report a blank name and account until they are set
    // again.
    g_stCloud.DevName[0] = '\0';
    g_stCloud.CloudUserName[0] = '\0';
}

// Checks the request, starts the unbinding and answers. BP_OK means only that the thread was
// started; the service's verdict shows up later in the cloud state.
uint32_t NET_ProcUnboundCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_UNBOUND_CLOUD_MSG_S *pst = nullptr;
    if (pstObj == nullptr || pvMod == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = NET_OpenQuery(pstObj, &pst, "Failed to decode unbound req msg.",
                                    "Failed to create unbound rsp msg.");
    // With no message object there is nothing to answer, so the code is just returned.
    if (pst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth of cloud unbound.");
    if (u32Ret == BP_OK && (u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode unbound rsp msg.");
    if (u32Ret == BP_OK) {
        char szName[64] = {};
        // Copies 63 bytes, leaving the last zero of szName as the terminator.
        memcpy(szName, pst->stUserName.Body()->szUserName, sizeof(szName) - 1);
        /* Answered at once: the service is asked on a thread of its own. */
        try {
            // The thread receives its own string, because szName goes out of scope while it may
            // still be running.
            std::thread(CLOUD_DeviceUnbound, std::string(szName)).detach();
        } catch (const std::system_error &) {
            // std::thread throws when it cannot start; catching that here lets the requester still
            // get an error answer.
            u32Ret = BP_E_GENERAL;
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create device unbound thread.");
        }
    }
    Answer(pst, u32Ret);
    return u32Ret;
}

void CLOUD_MtAllInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    const CLOUD_STATE_S st = CLOUD_GetState();
    BP_MtPrint(hMod, "\r\n %-25s%-32s%-25s%-16s%-16s%-18s%-10s%-16s%-12s", "CloudSerDomain", "DevSerialNumber",
               "CloudUserName", "DevName", "LocalIP", "KeepLiveInterval", "DevState", "StunServerIP", "bIsStartStun");
    // The widths repeat those of the heading so the columns line up; change both together.
    // DevState is cast because %u expects an unsigned int.
    BP_MtPrint(hMod, "\r\n %-25s%-32s%-25s%-16s%-16s%-18u%-10u%-16s%-12u", st.CloudSerDomain,
               st.szDeviceSerialNumber, st.CloudUserName, st.DevName, st.szLocalIP, st.KeepLiveInterval,
               static_cast<uint32_t>(st.DevState), st.StunServerIP, st.bIsStartStun);
}
