/*
 * Moving a camera to another address: the quick add's readdressing of a
 * probed camera whose address another device answers (10120 through
 * "oag_ctrl"), and the client's change of a camera's network settings
 * (1709, 10121 through "oag_ctrl").
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/bp/bp_reach.h"
#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sync.h"
#include "src/net/net_status.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

/* Candidates tried at most: a /24 window, so rm's context never waits
 * for minutes. */
constexpr uint32_t kMaxCandidates = 254;
constexpr uint32_t kArpWaitMs = 50;
// The longest wait for one answer from "oag_ctrl", handed to CORE_SyncAsk by AskOag.
constexpr uint32_t kSyncWaitSec = 10;

/* Whether NIC u32Nic (0: any NIC) has its link up. */
bool LinkUp(uint32_t u32Nic)
{
    // Any failure to read the state counts as link down, which makes RM_QuickReaddress leave the
    // camera's address alone.
    uint32_t u32Up = 0;
    if (u32Nic == 0)
        return NET_IsAnyNicLinkUp(&u32Up) == BP_OK && u32Up == 1;
    uint8_t u8Mode = 1;
    if (CORE_GetNetWorkMode(&u8Mode) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get extend network.");
        return false;
    }
    VMP_RES_CODE_S stNic{};
    CORE_GetNetCardRes(u32Nic, u8Mode, &stNic);
    if (NET_GetNicLinkStatus(&stNic, &u32Up) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get nic(%u) status.", u32Nic);
        return false;
    }
    return u32Up == 1;
}

/* __RM_GetUnusedIp: a free address of the NIC's subnet (network order),
 * skipping those the cameras of other channels hold. */
uint32_t GetUnusedIp(uint32_t u32Own, uint32_t u32Mask, const char *pszIf, const uint8_t *pu8Mac, uint32_t *pu32Ip)
{
    // Host byte order is needed for the additions and comparisons below; a candidate is turned
    // back to network order before use.
    const uint32_t u32HostOwn = ntohl(u32Own), u32HostMask = ntohl(u32Mask);
    const uint32_t u32Net = u32HostOwn & u32HostMask;
    // With a /24 mask the range runs from host 2 to host 254, leaving out the network address, the
    // first host and the broadcast address. A /30 gives first and last the same value, which the
    // next check refuses as too small.
    const uint32_t u32First = u32Net + 2, u32Last = (u32Net | ~u32HostMask) - 1;
    if (u32Last <= u32First)
        return RM_E_NO_FREE_ADDR;
    /* Every address of the range once: with the NIC's own address below
     * it (network + 1), one try fewer would never reach the last one. */
    const uint32_t u32Tries = std::min(u32Last - u32First + 1, kMaxCandidates);
    // The search starts just above the NIC's own address and wraps round. For own host 10 in a /24
    // it makes 253 tries: 11 to 254, then 2 to 10, where the last is the own address and is
    // skipped.
    uint32_t u32Cand = u32HostOwn >= u32Last ? u32First : u32HostOwn + 1;
    for (uint32_t i = 0; i < u32Tries; i++, u32Cand = u32Cand >= u32Last ? u32First : u32Cand + 1) {
        if (u32Cand == u32HostOwn)
            continue;
        // The unused bytes are zeroed because the whole structure is compared with the stored
        // camera addresses below.
        BP_ADDR_S stCand{BP_ADDR_FAMILY_IPV4, {}, {}};
        const uint32_t u32NetCand = htonl(u32Cand);
        memcpy(stCand.au8Addr, &u32NetCand, 4);
        bool bHeld = false;
        {
            // The lock is taken anew for each candidate and released before the ARP probe, so its
            // wait does not block other users of the channel list.
            std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
            for (const auto &pstChl : gpstRmMod->stChlList)
                bHeld = bHeld || (pstChl->Code().u8DevType == RM_DEV_TYPE_IPC &&
                                  memcmp(&pstChl->stIpcInfo.stAddr, &stCand, sizeof(stCand)) == 0);
        }
        if (bHeld)
            continue;
        uint8_t au8Other[6] = {};
        // BP_OK is the result that marks the candidate as free and ends the search; any other
        // result moves on to the next one.
        if (CORE_ArpPing(u32NetCand, u32Own, pszIf, kArpWaitMs, pu8Mac, au8Other) == BP_OK) {
            *pu32Ip = u32NetCand;
            return BP_OK;
        }
    }
    RM_LOG(BP_LOG_ERROR, RM_E_NO_FREE_ADDR, "Failed To Get Unused IP.");
    return RM_E_NO_FREE_ADDR;
}

/* Sends a request object to "oag_ctrl" and waits for its answer: 0, the
 * answer's status, or the platform's code. */
uint32_t AskOag(uint16_t u16Command, VMP_MSG_OBJ_S *pstObj)
{
    // The caller keeps the request object; the reply belongs to this function and is freed here
    // once its status has been read. Requests draw on the same sequence counter as RM_SendReqObj.
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = CORE_SyncAsk({.hMod = gpstRmMod->stMod.hModHandle, .u32SrcModId = gpstRmMod->stMod.u32ModId,
                                    .pszDst = "oag_ctrl", .u16Command = u16Command,
                                    .pfnSeq = [] { return gpstRmMod->u32Seq++; }, .u32WaitSec = kSyncWaitSec},
                                   pstObj, &pstRsp);
    if (u32Ret != BP_OK) {
        if (u16Command == VMP_MSG_IPCADDR_MODBYBCAST_INNER)
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send mod ipc address msg!",
                   static_cast<unsigned long>(u32Ret));
        else
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send ipc address mod msg!",
                   static_cast<unsigned long>(u32Ret));
    } else {
        // The status replaces the result only if the reply is not of the OK type and the status is
        // not 0; otherwise BP_OK is returned.
        if (pstRsp->u8Type != BP_MSG_TYPE_RSP_OK && pstRsp->u16Status != 0)
            u32Ret = pstRsp->u16Status;
        BP_FreeMsgData(pstRsp);
    }
    return u32Ret;
}

} // namespace

void RM_QuickReaddress(VMP_IPC_ADD_QUICK_MSG_S *pstMsg, bool bMacValid, RM_IPC_PARAM_S *pstParam)
{
    // Returns nothing: success shows only as a changed pstParam->stAddr. Each early return leaves
    // pstParam as it was, so the caller goes on with the probed address.
    uint32_t u32Nic = pstMsg->stProbeFlag.Body()->u32ProbeFlag;
    if (!bMacValid || u32Nic > DEV_GET_NIC_NUM() || !LinkUp(u32Nic))
        return;
    const uint8_t *pu8Mac = pstMsg->stMacInfo.Body()->au8Mac;
    // Kept apart because CORE_ArpExplore receives a pointer to u32Nic and may change it, while the
    // check below must know whether the request itself named a NIC.
    const uint32_t u32GivenNic = u32Nic;
    bool bNeed = CORE_ArpExplore(&pstParam->stAddr, pu8Mac, &u32Nic) == 50700;
    // A second chance to find that the address is unusable, tried only when the request names a
    // NIC and sets the second extra value. An address that cannot be checked or does not answer
    // counts as needing a new one.
    if (!bNeed && u32GivenNic != 0 && pstMsg->stProbeExtra.Body()->au32Value[1] != 0) {
        char szAddr[64] = {};
        (void)BP_inet_ntop(&pstParam->stAddr, szAddr, sizeof(szAddr));
        uint32_t u32Reach = 0;
        bNeed = BP_IsNetDevConnected(szAddr, 2, 0, 2000, &u32Reach) != BP_OK || u32Reach != 1;
    }
    if (!bNeed)
        return;
    /* The recorder's own address, to find a free one beside it. */
    uint8_t u8Mode = 1;
    if (CORE_GetNetWorkMode(&u8Mode) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get extend network failed.");
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed To Get Device IP Info.");
        return;
    }
    DRV_ETH_IP_S stIp{};
    // NIC numbers in the request start at 1 and the driver's index at 0, so NIC 2 becomes index 1.
    // For 0, meaning any NIC, index 0 is used.
    stIp.u8NicIdx = static_cast<uint8_t>(u32Nic == 0 ? 0 : u32Nic - 1);
    stIp.u32Kind = u8Mode == 1 ? DRV_ETH_KIND_NIC : DRV_ETH_KIND_BOND;
    if (DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp)) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get dev ip[%d] fail.", static_cast<int>(u32Nic));
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed To Get Device IP Info.");
        return;
    }
    char szIf[CORE_NIC_NAME_LEN] = {};
    CORE_GetEtnNameByNicNum(0, stIp.u8NicIdx, szIf);
    uint32_t u32Own = 0, u32Mask = 0, u32New = 0;
    // Address and mask are copied byte for byte, which keeps them in the network order GetUnusedIp
    // expects.
    memcpy(&u32Own, stIp.au8Addr, 4);
    memcpy(&u32Mask, stIp.au8Mask, 4);
    if (GetUnusedIp(u32Own, u32Mask, szIf, pu8Mac, &u32New) != BP_OK)
        return;
    /* Tell the camera with this MAC its new address by broadcast. */
    VMP_OBJ_PTR<VMP_IPCADDR_MODBYBCAST_INNER_MSG_S> pstObj(
        VMP_CreateIpcaddrModbybcastInnerMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        // The encoded request is released by hand on this path, as it is after a failed encoding
        // in RM_ProcSetIpcNet. If the object could not be created there is nothing to release.
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return;
    }
    BP_ADDR_S stNew{BP_ADDR_FAMILY_IPV4, {}, {}};
    memcpy(stNew.au8Addr, &u32New, 4);
    *pstObj->stServerAddr.Body() = VMP_SERVER_ADDR_S{stNew, pstParam->u16Port, {}};
    *pstObj->stMacInfo.Body() = *pstMsg->stMacInfo.Body();
    *pstObj->stProbeFlag.Body() = *pstMsg->stProbeFlag.Body();
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstObj->stAccount.Body();
    snprintf(pstAcc->szUserName, sizeof(pstAcc->szUserName), "%.*s", 19, pstParam->szUser);
    snprintf(pstAcc->szPassword, sizeof(pstAcc->szPassword), "%.*s", 63, pstParam->szPasswd);
    *pstObj->stNicNum.Body() = *pstMsg->stNicNum.Body();
    *pstObj->stProbeText.Body() = *pstMsg->stProbeText.Body();
    // Only the first and third extra values are passed on; the second was used up above in
    // deciding whether to check reachability.
    pstObj->stEnabled.Body()->u32Value = pstMsg->stProbeExtra.Body()->au32Value[0];
    pstObj->stProbeWord.Body()->u32Value = pstMsg->stProbeExtra.Body()->au32Value[2];
    *pstObj->stNicInfo.Body() = *pstMsg->stNicInfo.Body();
    const uint32_t u32Ret = AskOag(VMP_MSG_IPCADDR_MODBYBCAST_INNER, pstObj.get());
    if (u32Ret != BP_OK) {
        char szMac[16] = {};
        snprintf(szMac, sizeof(szMac), "%02x%02x%02x%02x%02x%02x", pu8Mac[0], pu8Mac[1], pu8Mac[2], pu8Mac[3],
                 pu8Mac[4], pu8Mac[5]);
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc[MAC:%s] ip", static_cast<unsigned long>(u32Ret),
               szMac);
        return;
    }
    // Set only after "oag_ctrl" has reported success, so the caller does not record an address the
    // camera was never given. The port is unchanged.
    pstParam->stAddr = stNew;
}

/* 1709: a client changes a camera's address (and netmask and gateway). */
uint32_t RM_ProcSetIpcNet(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_NET_MOD_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg, RM_AUTH_WORDS::Check))
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Logged before the camera is looked up, so a request for an unregistered camera leaves an
    // entry too.
    RM_OptLog(470, stCode, pstMsg->stUserLog.Body());
    CFG_IPC_INFO_S stOld{};
    if (RM_GetIpcInfo(&stCode, &stOld) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get ipc info.");
        RM_SendObjRsp(pstMsg, RM_E_NOT_REGISTERED);
        return BP_OK;
    }
    // Starting from the stored record keeps port, protocol, account and the rest; only address,
    // netmask and gateway are replaced below.
    CFG_IPC_INFO_S stNew = stOld;
    const BP_ADDR_S stNewAddr = pstMsg->stServerAddr.Body()->stAddr;
    const bool bSameAddr = memcmp(&stOld.stAddr, &stNewAddr, sizeof(stNewAddr)) == 0;
    if (pstMsg->stMaskGw.u32Present != 0) {
        const VMP_NET_MASK_GW_S &stMg = *pstMsg->stMaskGw.Body();
        // Nothing would change, so success is answered at once and neither the camera nor the
        // record is touched. Without the optional netmask and gateway, the address alone decides
        // this.
        if (bSameAddr && stMg.u32Netmask == stOld.u32Netmask &&
            memcmp(&stMg.stGateway, &stOld.stGateway, sizeof(BP_ADDR_S)) == 0) {
            RM_SendObjRsp(pstMsg, BP_OK);
            return BP_OK;
        }
        stNew.u32Netmask = stMg.u32Netmask;
        stNew.stGateway = stMg.stGateway;
    } else if (bSameAddr) {
        RM_SendObjRsp(pstMsg, BP_OK);
        return BP_OK;
    }
    stNew.stAddr = stNewAddr;
    if (!bSameAddr) {
        // The clash is only noted in u32Ret here; logging and answering wait until the lock is
        // released. Finding the camera's own channel is no clash.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstOther = RM_FindChlByAddr(gpstRmMod, &stNew.stAddr, stNew.u16Port, stNew.u8IpcIdx);
        if (pstOther != nullptr && memcmp(&pstOther->Code(), &stCode, sizeof(stCode)) != 0)
            u32Ret = RM_E_CHL_EXISTS;
    }
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set channel info,[%u.%u.%u.%u:%d] is existed!", stNewAddr.au8Addr[0],
               stNewAddr.au8Addr[1], stNewAddr.au8Addr[2], stNewAddr.au8Addr[3], stNew.u16Port);
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    VMP_OBJ_PTR<VMP_IPCADDR_MODBYUCAST_INNER_MSG_S> pstAsk(
        VMP_CreateIpcaddrModbyucastInnerMsg(gpstRmMod->stMod.u32ModId, nullptr, nullptr));
    // A failed creation is turned into an error code, so the steps below need to test only u32Ret.
    u32Ret = pstAsk == nullptr ? 50002u : VMP_Encode_Req(pstAsk.get());
    if (u32Ret == BP_OK) {
        *pstAsk->stResCode.Body() = stCode;
        *pstAsk->stServerAddr.Body() = VMP_SERVER_ADDR_S{stNew.stAddr, stNew.u16Port, {}};
        *pstAsk->stMaskGw.Body() = VMP_NET_MASK_GW_S{stNew.u32Netmask, stNew.stGateway};
        u32Ret = AskOag(VMP_MSG_IPCADDR_MODBYUCAST_INNER, pstAsk.get());
    } else if (pstAsk != nullptr) {
        BP_FreeMsgData(pstAsk->pstReqMsg);
    }
    // The order matters: the camera is changed first, and the new record is installed only after
    // that succeeded. Otherwise the record could name an address the camera does not have.
    if (u32Ret == BP_OK)
        u32Ret = RM_InstallBody(stNew, stOld);
    else
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to modify ipc address & GateWay & Netmask.",
               static_cast<unsigned long>(u32Ret));
    // The assignment inside the condition is deliberate: a failed notice becomes the final result,
    // which holds back the change event and is what the client is told.
    if (u32Ret == BP_OK && (u32Ret = RM_SendChlModMsgToOag(stNew)) != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send modify dev msg.", static_cast<unsigned long>(u32Ret));
    if (u32Ret == BP_OK)
        RM_SendChannelInfoChangeEvent();
    // Every path through the steps above ends here, so the client gets one answer carrying the
    // first error, or BP_OK.
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}
