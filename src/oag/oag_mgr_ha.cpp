/*
 * The camera manager's remaining handlers: links to hot-standby servers
 * (659), the GB/T 28181 cameras (registration callbacks of the camera side,
 * SIP settings and port changes), the recorder's time pushed to the cameras
 * (603, 649, 10128), a channel's stream mode (11007) and the readiness of a
 * plug-and-play channel (10122).
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_mgr_ha.h"
#include "src/oag/oag_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// The record is read as raw bytes: the port takes bytes 4 and 5, the domain code bytes 8 to 55,
// and 8 + 48 gives exactly the 56 bytes of the buffer. A change in the stored layout has to be
// repeated in these constants.
constexpr uint32_t kSipCfgLen = 56;    /* CFG_SIP_CMD */
constexpr size_t kSipDomainAt = 8;     /* domain code, 48 characters */
constexpr size_t kSipPortAt = 4;       /* u16 SIP port */
constexpr uint32_t kCfgPnpStatus = 30; /* set code: plug-and-play readiness (no connection needed) */

// The shared exit of the answering handlers in this file, not just those for HA servers. It needs
// the response that MakeRsp has put into the object.
uint32_t HAAnswer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    return OAG_PUB_SendOwnRsp(ghOagMgrModHdl, pstObj, u32Status);
}

// Makes the response before the request is decoded, so that a decoding error can be answered too.
// When it fails there is nothing to answer with, and the handlers stop with BP_OK.
bool MakeRsp(VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
    return u32Ret == BP_OK;
}

/* Calls fn for every record (taken, given back after) that passes the
 * filter; stops early when fn gives false. */
void ForEachDevWhere(const std::function<bool(OAG_DEV_LIST_S &)> &fnFilter,
                     const std::function<bool(OAG_DEV_LIST_S &)> &fn)
{
    const uint32_t u32Max = OAG_Dev_GetMaxDevNum();
    for (uint32_t i = 1; i <= u32Max; i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        // Records count from 1, and an index without a camera is passed over without ending the
        // walk.
        if (OAG_Dev_GetDev(i, &pstDev) != 1 || pstDev == nullptr)
            continue;
        // Starts as true so that a record the filter rejects does not stop the walk.
        bool bGoOn = true;
        if (fnFilter(*pstDev))
            bGoOn = fn(*pstDev);
        // Given back before the test for an early stop, because leaving the loop first would keep
        // the record held.
        OAG_Dev_ReleaseDev(pstDev);
        if (!bGoOn)
            break;
    }
}

bool IsOnline(OAG_DEV_LIST_S &st) { return st.u8Status == OAG_DEV_STATE_ONLINE; }
bool IsGbDev(OAG_DEV_LIST_S &st) { return st.stParam.u8AccessType == OAG_LINEIN_GB28181; }

// Gives 0, the switched-off value, as long as the manager has no context. The flag is loaded
// atomically, so no lock is needed.
uint32_t SyncFlag()
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    return pstMgr != nullptr ? pstMgr->u32SyncIpcTime.load() : 0;
}

void SetSyncFlag(uint32_t u32Flag)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr != nullptr)
        pstMgr->u32SyncIpcTime = u32Flag;
}

// What goes to the device layer is the sync flag, not a clock value. It is read again for each
// camera, so a switch changed during a walk applies to the cameras still to come.
uint32_t SetDevTime(OAG_DEV_LIST_S &st)
{
    uint32_t u32Flag = SyncFlag();
    return OAG_SM_SetDevConfig(st.szDevCode, 0, OAG_SM_CFG_DATE_TIME, 0, &u32Flag);
}

/* A GB/T 28181 camera back to state 0: an online one reports 0 to "rm"
 * first (and goes offline in the books). 0 or the report's error. */
uint32_t GbToLoading(OAG_DEV_LIST_S &st)
{
    if (st.u8Status == OAG_DEV_STATE_ONLINE) {
        // The report comes before the state change: if it fails, the camera stays online in the
        // record and keeps its bandwidth, and a later call tries the same again.
        uint32_t u32Ret = OAG_Mgr_PutIpcStatus(OAG_DEV_STATE_LOADING, &st);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "__Mgr_PutIpcStatus fail.DevCode %s", st.szDevCode);
            return u32Ret;
        }
        OAG_Mgr_WriteOptLog(&st, OAG_MGR_OPTLOG_OFFLINE, st.stParam.szAddress);
        // Only for a camera that was online, as OAG_Mgr_SGCDevCallBack registers the bandwidth
        // when a camera comes online.
        OAG_Mgr_DevBandwidthRelease(&st);
    }
    OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_LOADING, &st);
    return BP_OK;
}

/* ---- HA servers ---- */

struct __attribute__((packed)) HA_SERVER_CFG_S {
    // Filled in before the read to select the server; Cfg_Get then supplies the remaining fields.
    uint32_t u32Index;     /*   0 key */
    uint32_t u32Reserved;  /*   4 */
    BP_ADDR_S stAddr;      /*   8 */
    char szAddr[64];       /*  28 address text */
    uint16_t u16VmpPort;   /*  92 */
    uint16_t u16OnvifPort; /*  94 */
    uint8_t au8Rest[40];   /*  96 */
};
// The structure is handed to Cfg_Get in place of the store's own type, so a smaller one would be
// written past its end. The check covers the total size, 4 + 4 + 20 + 64 + 2 + 2 + 40 = 136 bytes,
// but not the order of the fields.
static_assert(sizeof(HA_SERVER_CFG_S) == sizeof(CORE_CFG_HA_SERVER_S));

/* __Mgr_UpdateHAServer: the node from the request and the server's record.
 * 0 or the store's code. */
uint32_t __Mgr_UpdateHAServer(OAG_HA_SERVER_S *pstNode, VMP_HA_LINK_CTRL_MSG_S *pstMsg)
{
    // The host's side is taken from the request before the server's side is read from the store.
    // If that read fails, the node is left half updated, which is why __Mgr_ProcAddHAServer drops
    // the node on an error.
    pstNode->u32HostId = pstMsg->stHostId.Body()->u32HostId;
    pstNode->u32HAId = pstMsg->stServId.Body()->u32ServId;
    const VMP_HA_HOST_ADDR_S &stHost = *pstMsg->stHostAddr.Body();
    pstNode->stHostAddr = stHost.stHostAddr;
    pstNode->u16HostVmpPort = stHost.u16VmpPort;
    pstNode->u16HostOnvifPort = stHost.u16OnvifPort;
    pstNode->u32HostValue = stHost.u32Extra;
    // strnlen keeps the read within the message field, since a name or password may fill it
    // without a closing zero.
    const VMP_LOGIN_ACCOUNT_S &stAcc = *pstMsg->stAccount.Body();
    (void)BP_snprintf(pstNode->szUserName, sizeof(pstNode->szUserName), "%.*s",
                      static_cast<int>(strnlen(stAcc.szUserName, sizeof(stAcc.szUserName))), stAcc.szUserName);
    (void)BP_snprintf(pstNode->szPassword, sizeof(pstNode->szPassword), "%.*s",
                      static_cast<int>(strnlen(stAcc.szPassword, sizeof(stAcc.szPassword))), stAcc.szPassword);
    HA_SERVER_CFG_S stCfg = {};
    stCfg.u32Index = pstNode->u32HAId;
    uint32_t u32Ret = Cfg_Get(CFG_HA_SERVER_CMD, &stCfg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get HA server[ID:%u] cfg.", pstNode->u32HAId);
        return u32Ret;
    }
    (void)BP_snprintf(pstNode->szHAAddr, sizeof(pstNode->szHAAddr), "%.*s",
                      static_cast<int>(strnlen(stCfg.szAddr, sizeof(stCfg.szAddr))), stCfg.szAddr);
    // The stored text has priority; the binary address is turned into text only when that text is
    // empty.
    if (pstNode->szHAAddr[0] == '\0')
        (void)BP_inet_ntop(&stCfg.stAddr, pstNode->szHAAddr, sizeof(pstNode->szHAAddr));
    // This port is the server's own from the store. The URL needs it, and not the host's ONVIF
    // port that came with the request.
    pstNode->u16HAOnvifPort = stCfg.u16OnvifPort;
    (void)BP_snprintf(pstNode->szServiceUrl, sizeof(pstNode->szServiceUrl), "http://%s:%u/onvif/device_service",
                      pstNode->szHAAddr, pstNode->u16HAOnvifPort);
    return BP_OK;
}

// Builds a node that is not in the list yet, with its channel table and lock ready. The caller
// owns it until OAG_Dev_AddHAServer; before that it must be freed with FreeLooseNode.
OAG_HA_SERVER_S *__Mgr_CreateHAServer()
{
    const uint32_t u32Owner = OAG_Mgr_Ctx() != nullptr ? OAG_Mgr_Ctx()->stMod.u32ModId : 0;
    auto *pstNode =
        static_cast<OAG_HA_SERVER_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(OAG_HA_SERVER_S), __FILE__, __LINE__));
    const uint32_t u32Chl = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // The table is asked for only if the node was obtained, so the cleanup below has at most the
    // node to free.
    int32_t *plTable = pstNode == nullptr ? nullptr
                                          : static_cast<int32_t *>(BP_MEM_MallocEx(
                                                u32Owner, sizeof(int32_t) * (u32Chl + 1), __FILE__, __LINE__));
    if (pstNode == nullptr || plTable == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memory.");
        if (pstNode != nullptr)
            BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
        return nullptr;
    }
    // The bound is inclusive because the table has one entry more than there are channels, which
    // lets a channel number from 1 up be used directly. With 4 analog and 16 digital channels
    // these are entries 0 to 20. They are set to -1 because 0 could be taken for a handle.
    for (uint32_t i = 0; i <= u32Chl; i++)
        plTable[i] = -1;
    pstNode->plChlHandle = plTable;
    // A single node is linked to itself in both directions, a ring of one, so neither link is null
    // before the node is added.
    pstNode->pstNext = pstNode;
    pstNode->pstPrev = pstNode;
    (void)pthread_rwlock_init(&pstNode->stLock, nullptr);
    return pstNode;
}

// Only for a node that never reached the list; listed ones go through OAG_Dev_DelHAServer. The
// table has to be freed before the node, which holds the only pointer to it.
void FreeLooseNode(OAG_HA_SERVER_S *pstNode)
{
    (void)pthread_rwlock_destroy(&pstNode->stLock);
    BP_MEM_FreeEx(&pstNode->plChlHandle, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
}

/* __Mgr_ProcAddHAServer: 0 with *pu32HostId, or the error. */
uint32_t __Mgr_ProcAddHAServer(VMP_HA_LINK_CTRL_MSG_S *pstMsg, uint32_t u32Id, uint32_t *pu32HostId)
{
    // Adds a server, or updates it if the id is known. Both ways lead to a node held for writing,
    // on which the service is fetched and the connection made. A failure after the node is listed
    // removes it again, so a failed add leaves no server under this id, not even one that was
    // there before.
    OAG_HA_SERVER_S *pstNode = OAG_Dev_GetHAServerForWrite(u32Id);
    if (pstNode != nullptr) {
        if (__Mgr_UpdateHAServer(pstNode, pstMsg) != BP_OK) {
            // The write hold is given up before the deletion, which finds the node by its id. The
            // same order is kept on the later error paths.
            OAG_Dev_ReleaseHAServer(pstNode);
            OAG_Dev_DelHAServer(u32Id);
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to update HA server[ID:%u] cfg.", u32Id);
            return BP_E_GENERAL;
        }
    } else {
        pstNode = __Mgr_CreateHAServer();
        if (pstNode == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create HA server[ID:%u].", u32Id);
            return BP_E_GENERAL;
        }
        if (__Mgr_UpdateHAServer(pstNode, pstMsg) != BP_OK) {
            // The node is not in the list yet, so deleting by id would not find it and it is freed
            // directly.
            FreeLooseNode(pstNode);
            return BP_E_GENERAL;
        }
        OAG_Dev_AddHAServer(pstNode);
        // Adding does not give a hold, so the node is fetched again for writing. From here a new
        // node and an updated one are treated the same.
        pstNode = OAG_Dev_GetHAServerForWrite(u32Id);
        if (pstNode == nullptr) {
            OAG_Dev_DelHAServer(u32Id);
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get HA server[ID:%u].", u32Id);
            return BP_E_GENERAL;
        }
    }
    uint32_t u32Ret = OAG_DEV_HA_GetService(pstNode);
    if (u32Ret != BP_OK) {
        OAG_Dev_ReleaseHAServer(pstNode);
        OAG_Dev_DelHAServer(u32Id);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get HA service[ID:%u].", u32Id);
        return u32Ret;
    }
    // The result is kept while the host id is copied out, because the node must not be touched
    // after its release. The id is therefore set even if the connection failed.
    u32Ret = OAG_DEV_HA_Connect(pstNode);
    *pu32HostId = pstNode->u32HostId;
    OAG_Dev_ReleaseHAServer(pstNode);
    if (u32Ret != BP_OK) {
        OAG_Dev_DelHAServer(u32Id);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to connect HA server[ID:%u].", u32Id);
    }
    return u32Ret;
}

/* Link types 1 to 3: one change of the host on the node. */
uint32_t __Mgr_ProcModHost(VMP_HA_LINK_CTRL_MSG_S *pstMsg, uint32_t u32Id, uint8_t u8Type)
{
    OAG_HA_SERVER_S *pstNode = OAG_Dev_GetHAServerForWrite(u32Id);
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get HA server[ID:%u].", u32Id);
        return BP_E_PARAM;
    }
    const VMP_HA_HOST_ADDR_S &stHost = *pstMsg->stHostAddr.Body();
    // The message carries address and ports together, but only the item named by the link type is
    // applied. The last branch takes whatever the first two do not; it is right because
    // OAG_Mgr_ProcHALinkCtrl lets only types 1 to 3 through.
    uint32_t u32Ret = u8Type == VMP_HA_LINK_ADD + 1 ? OAG_DEV_HA_ModHostIP(pstNode, &stHost.stHostAddr)
                      : u8Type == VMP_HA_LINK_ADD + 2 ? OAG_DEV_HA_ModHostVMPPort(pstNode, stHost.u16VmpPort)
                                                      : OAG_DEV_HA_ModHostONVIFPort(pstNode, stHost.u16OnvifPort);
    OAG_Dev_ReleaseHAServer(pstNode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to change host of HA server[ID:%u], link type %u.", u32Id, u8Type);
    return u32Ret;
}

uint32_t __Mgr_ProcDelHAServer(uint32_t u32Id)
{
    OAG_HA_SERVER_S *pstNode = OAG_Dev_GetHAServer(u32Id);
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get HA server[ID:%u].", u32Id);
        return BP_E_PARAM;
    }
    // A failed disconnect is only noted and the server is deleted all the same, so one that no
    // longer responds can still be removed.
    if (OAG_DEV_HA_DisConnect(pstNode) != BP_OK)
        OAG_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Failed to disconnect HA server[ID:%u].", u32Id);
    OAG_Dev_ReleaseHAServer(pstNode);
    OAG_Dev_DelHAServer(u32Id);
    return BP_OK;
}

/* ---- GB/T 28181 ---- */

/* The recorder's SIP settings: port and domain code. */
uint32_t ReadSipCfg(uint16_t *pu16Port, char *pszDomain, size_t ulDomain)
{
    // On an error neither output is written, so callers that ignore the result rely on the zeros
    // they set beforehand.
    uint8_t au8Sip[kSipCfgLen] = {};
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, au8Sip);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Copied as bytes because the buffer is a plain byte array, so the value is taken in the
    // machine's own byte order.
    memcpy(pu16Port, au8Sip + kSipPortAt, sizeof(*pu16Port));
    // The field may use all 48 characters without a closing zero, hence the limit on the length.
    // The destination needs 49 bytes to hold it uncut.
    const char *pc = reinterpret_cast<const char *>(au8Sip + kSipDomainAt);
    (void)BP_snprintf(pszDomain, ulDomain, "%.*s", static_cast<int>(strnlen(pc, 48)), pc);
    return BP_OK;
}

/* __Mgr_GetSGCConnectParam and code 42: where the camera registers to. */
uint32_t SetConnectParam(OAG_DEV_LIST_S &st, const BP_ADDR_S &stCamAddr)
{
    // The recorder may have several addresses, so the one used towards this camera is looked up
    // first. It is combined with the SIP port and domain code and handed to the device layer as
    // the place to register to.
    BP_ADDR_S stLocal = {};
    uint32_t u32Ret = CORE_GetLocalSockAddrEx(&stCamAddr, &stLocal);
    if (u32Ret != BP_OK) {
        uint32_t u32Peer = 0;
        // Used for the log line only: the first 4 address bytes as a number.
        memcpy(&u32Peer, stCamAddr.au8Addr, sizeof(u32Peer));
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP Addr connect to IP %u.", u32Peer);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Fail to get local IP Addr and Port.", u32Ret);
        return u32Ret;
    }
    OAG_SGC_CONN_PARAM_S stConn = {};
    SGC_BASE_CONF_S stLocalConf = {};
    // The settings the camera side is running with come first. The stored ones are used only if it
    // cannot give any, and if they cannot be read either, port 0 and an empty domain code are
    // passed on.
    if (SGC_GetConfig(SGC_CONF_BASE, &stLocalConf) == BP_OK) {
        memcpy(stConn.szDomainCode, stLocalConf.szDomainCode, sizeof(stConn.szDomainCode));
        stConn.u32SipPort = stLocalConf.u32SipPort;
    } else {
        uint16_t u16Port = 0;
        (void)ReadSipCfg(&u16Port, stConn.szDomainCode, sizeof(stConn.szDomainCode));
        stConn.u32SipPort = u16Port;
    }
    // ProcIpChanged reads this value back and compares it with the recorder's old address to find
    // the cameras that an address change affects.
    memcpy(&stConn.u32LocalAddr, stLocal.au8Addr, sizeof(stConn.u32LocalAddr));
    u32Ret = OAG_SM_SetDevConfig(st.szDevCode, 0, OAG_SM_CFG_SET_CONNENT_PARAM, 0, &stConn);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set connect param, DevCode is : %s.", st.szDevCode);
    return u32Ret;
}

/* __Mgr_PutDevIpAddr: 10133 {IE 5, IE 1} to "rm". */
uint32_t PutDevIpAddr(OAG_DEV_LIST_S &st, const BP_ADDR_S &stAddr, uint16_t u16Port)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    VMP_OBJ_PTR<VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S> pstObj(
        VMP_CreatePutIpcIpaddrModifyInnerMsg(pstMgr != nullptr ? pstMgr->stMod.u32ModId : 0, nullptr, nullptr));
    // Encoding comes before the contents: the bodies are filled in afterwards, as
    // OAG_Mgr_ProcHALinkCtrl does with its response.
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        // The message of a failed encoding is freed by hand here, while the object itself goes
        // with its smart pointer.
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_FAILED;
    }
    *pstObj->stResCode.Body() = st.stResCode;
    *pstObj->stAddr.Body() = VMP_SERVER_ADDR_S{stAddr, u16Port, {}};
    return OAG_Mgr_SendReqObj("rm", VMP_MSG_PUT_IPC_IPADDR_MODIFY_INNER, pstObj.get(), false);
}

/* Step 4 of a registration: connection data, capabilities, address to
 * "rm". 0 or the first error. */
uint32_t GbRegistered(OAG_DEV_LIST_S &st, const OAG_MGR_SGC_DEV_INFO_S &stInfo)
{
    // The steps build on each other and the first error ends them. OAG_Mgr_SGCDevCallBack then
    // leaves the camera in its old state, so it is not shown as online with half its data.
    OAG_SGC_DEV_IP_S stIp = {stInfo.u16Port, stInfo.stAddr};
    uint32_t u32Ret = OAG_SM_SetDevConfig(st.szDevCode, 0, OAG_SM_CFG_SGC_DEV_IP, 0, &stIp);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_SM_CFG_SGC_DEV_IP, DevCode is : %s.", st.szDevCode);
        return u32Ret;
    }
    // The record follows the place the camera registered from and not what was entered for it. The
    // online log entry written later shows this address.
    st.stParam.u16Port = stInfo.u16Port;
    (void)BP_inet_ntop(&stInfo.stAddr, st.stParam.szAddress, sizeof(st.stParam.szAddress));
    u32Ret = SetConnectParam(st, stInfo.stAddr);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Comes after the two settings above, so the device layer already knows the camera's address
    // and the connection data when the capabilities are loaded.
    u32Ret = OAG_Mgr_LoadCapsAndPush(&st);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed __Mgr_PutIPCDevCapability, DevCode is: %s.", st.szDevCode);
        return u32Ret;
    }
    st.u8AlarmSetOnce = 1;
    u32Ret = PutDevIpAddr(st, stInfo.stAddr, stInfo.u16Port);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Fail to put Dev IP Addr and Port to RM.", u32Ret);
    return u32Ret;
}

/* The GB kind's registration hook: the camera side reports the state with
 * where the camera registered from (port and address). */
uint32_t SgcRegHook(uint32_t u32LoginId, const SGC_DEV_STATUS_S *pstStatus)
{
    if (pstStatus == nullptr)
        return BP_E_PARAM;
    // Copied field by field, since the camera side and the manager have structures of their own
    // for the same report. A new field has to be added here by hand.
    OAG_MGR_SGC_DEV_INFO_S stInfo = {};
    stInfo.u16Port = pstStatus->u16Port;
    stInfo.u8State = pstStatus->u8Status;
    stInfo.stAddr = pstStatus->stAddr;
    return OAG_Mgr_SGCDevCallBack(u32LoginId, &stInfo);
}

/* The data-change hook: the camera's catalog entry and its alarm inputs. */
uint32_t SgcUpdateHook(uint32_t u32LoginId, const SGC_DEV_UPDATE_S *pstUpdate)
{
    if (pstUpdate == nullptr)
        return BP_E_PARAM;
    OAG_MGR_SGC_UPDATE_S stUpdate = {};
    stUpdate.u8ResKind = pstUpdate->u8Kind;
    stUpdate.u8Reset = pstUpdate->u8Clear;
    memcpy(stUpdate.szName, pstUpdate->szName, sizeof(stUpdate.szName));
    // The copy takes a fixed number of bytes, so a name without a closing zero is cut by one
    // character here and does not run on into the next field.
    stUpdate.szName[sizeof(stUpdate.szName) - 1] = '\0';
    memcpy(stUpdate.au8Bytes, pstUpdate->au8Bytes, sizeof(stUpdate.au8Bytes));
    return OAG_Mgr_SGCDevUpdateCallBack(u32LoginId, &stUpdate);
}

/* The camera side asks for a camera's device code (its alarms carry it). */
/* The camera side's alarm into the manager's report. */
uint32_t SgcAlarm(const SGC_ALARM_S *pstAlarm)
{
    if (pstAlarm == nullptr)
        return BP_E_PARAM;
    OAG_ALARM_INFO_S stInfo{};
    memcpy(stInfo.DevCode, pstAlarm->szDevCode, sizeof(stInfo.DevCode));
    // Ends the code after the fixed-length copy, for the same reason as the name in SgcUpdateHook.
    stInfo.DevCode[sizeof(stInfo.DevCode) - 1] = '\0';
    stInfo.ChlTotalNum = pstAlarm->u16ChlTotal;
    stInfo.AlarmType = pstAlarm->u16AlarmType;
    stInfo.ChlInd = pstAlarm->u32ChlInd;
    stInfo.lReserved = -1;
    stInfo.AlarmTime = pstAlarm->u32AlarmTime;
    return OAG_Mgr_ReportAlarm(&stInfo);
}

// The login id serves directly as the channel index. The array parameter is really a pointer, so
// the size 32 is written out below; sizeof would give the size of a pointer.
uint32_t SgcDevCode(uint32_t u32LoginId, char szDevCode[32])
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32LoginId, &pstDev) != 1)
        return BP_E_NOTFOUND;
    (void)BP_snprintf(szDevCode, 32, "%s", pstDev->szDevCode);
    OAG_Dev_ReleaseDev(pstDev);
    return BP_OK;
}

/* The camera's DeviceInfo answer goes into its device record. */
uint32_t SgcDevInfo(uint32_t u32LoginId, const char *pszManufacturer, const char *pszModel, const char *pszFirmware)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32LoginId, &pstDev) != 1)
        return BP_E_NOTFOUND;
    {
        // The scope ends before the record is released. The mutex lies inside the record, so
        // unlocking it after the release could touch memory that is already gone.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        OAG_DEV_PARAM_S &st = pstDev->stParam;
        (void)BP_snprintf(st.szManufacturer, sizeof(st.szManufacturer), "%s", pszManufacturer);
        (void)BP_snprintf(st.szModel, sizeof(st.szModel), "%s", pszModel);
        (void)BP_snprintf(st.szFirmware, sizeof(st.szFirmware), "%s", pszFirmware);
    }
    OAG_Dev_ReleaseDev(pstDev);
    return BP_OK;
}

/* Per channel: the GB/T 28181 camera's alarm inputs and the two bytes of
 * its video resource (kept until the channel's camera changes them). */
std::mutex g_mtxSgcInputs;
// Indexed by channel number and grown on demand by OAG_Mgr_SGCDevUpdateCallBack. Growing can move
// the entries, so a reference into it is valid only while g_mtxSgcInputs is held.
std::vector<OAG_MGR_SGC_INPUTS_S> g_vecSgcInputs;

} // namespace

// Returns a copy made under the lock, which stays valid when the list grows later. A channel that
// has reported nothing yet and lies beyond the end gives an empty entry.
OAG_MGR_SGC_INPUTS_S OAG_Mgr_GetSgcInputs(uint32_t u32ChlIndex)
{
    std::lock_guard<std::mutex> lk(g_mtxSgcInputs);
    return u32ChlIndex < g_vecSgcInputs.size() ? g_vecSgcInputs[u32ChlIndex] : OAG_MGR_SGC_INPUTS_S{};
}

/* ---- 659 ---- */

uint32_t OAG_Mgr_ProcHALinkCtrl(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_LINK_CTRL_MSG_S>(pstObj);
    if (pstMsg == nullptr || !MakeRsp(pstMsg))
        return BP_OK;
    if (VMP_Decode_Req(pstMsg) != BP_OK)
        return HAAnswer(pstMsg, 50101);
    const uint32_t u32Id = pstMsg->stServId.Body()->u32ServId;
    const uint8_t u8Type = pstMsg->stLinkType.Body()->u8LinkType;
    // Stays 0 for the link types other than 0, and for an add that fails before its connection
    // attempt.
    uint32_t u32HostId = 0;
    uint32_t u32Ret = BP_OK;
    switch (u8Type) {
    case 0: u32Ret = __Mgr_ProcAddHAServer(pstMsg, u32Id, &u32HostId); break;
    case 1:
    case 2:
    case 3: u32Ret = __Mgr_ProcModHost(pstMsg, u32Id, u8Type); break;
    case 4: u32Ret = __Mgr_ProcDelHAServer(u32Id); break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "HA link type:%u is undefined.", u8Type);
        u32Ret = BP_E_PARAM;
        break;
    }
    /* the answer carries IE 860 with the host id */
    if (VMP_Encode_Rsp(pstMsg) != BP_OK)
        return HAAnswer(pstMsg, 50102);
    // Written after the encoding and sent with failures as well, so the sender gets the same kind
    // of answer whatever the result was.
    pstMsg->stRspHostId.Body()->u32HostId = u32HostId;
    return HAAnswer(pstMsg, u32Ret);
}

/* ---- 11017 ---- */

uint32_t OAG_Mgr_ProcGBPortMod(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GB_PARAM_NOTIFY_MSG_S>(pstObj);
    if (pstMsg == nullptr || !MakeRsp(pstMsg))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK)
        return HAAnswer(pstMsg, u32Ret);
    const uint16_t u16Port = pstMsg->stParam.Body()->u16SipPort;
    // The camera side is moved to the new port first. If that fails, the handler answers at once
    // and no camera is touched. OAG_Mgr_SGCInit passes 0 as first argument for the start, where 1
    // is passed here.
    u32Ret = SGC_Init(1, u16Port);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SGC, Port %u.err is %u", u16Port, u32Ret);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to mod gb port, new port %u, err is %u.", u16Port, u32Ret);
        return HAAnswer(pstMsg, u32Ret);
    }
    ForEachDevWhere(IsGbDev, [&](OAG_DEV_LIST_S &st) {
        // A failing camera does not end the walk. The first error is kept for the answer, and the
        // cameras after it are still sent back to loading so that they register on the new port.
        uint32_t u32One = GbToLoading(st);
        if (u32Ret == BP_OK)
            u32Ret = u32One;
        return true;
    });
    return HAAnswer(pstMsg, u32Ret);
}

/* ---- 603, 649, 10128 ---- */

uint32_t OAG_Mgr_ProcSetTimeMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TIME_CFG_MSG_S>(pstObj);
    if (pstMsg == nullptr || !MakeRsp(pstMsg))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", static_cast<int>(u32Ret));
        // No answer is sent on this path, so the response made by MakeRsp is freed here. The
        // pointer is cleared so that the object does not refer to freed memory.
        BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
        return BP_OK;
    }
    // Tests one bit of the flags: 0x0C has it set, 0x07 does not.
    const bool bDst = (pstMsg->stFlags.Body()->u8Flags & 0x08) != 0;
    /* The first camera that fails names the failure (a sum of codes would
     * name none). */
    uint32_t u32First = BP_OK;
    ForEachDevWhere(IsOnline, [&](OAG_DEV_LIST_S &st) {
        uint32_t u32Flag = SyncFlag();
        uint32_t u32One = BP_OK;
        // Sent before the time, and the time follows even if this fails. When both go wrong, the
        // error of this call is the one reported for the camera.
        if (bDst)
            u32One = OAG_SM_SetDevConfig(st.szDevCode, 0, OAG_SM_CFG_DST_RULE, 0, &u32Flag);
        uint32_t u32Time = SetDevTime(st);
        if (u32One == BP_OK)
            u32One = u32Time;
        if (u32One != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32One, "Failed to set time of camera, DevCode is : %s.", st.szDevCode);
            if (u32First == BP_OK)
                u32First = u32One;
        }
        return true;
    });
    return HAAnswer(pstMsg, u32First);
}

uint32_t OAG_Mgr_ProcSetSyncTimeSwitch(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S>(pstObj);
    if (pstMsg == nullptr || !MakeRsp(pstMsg))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK)
        return HAAnswer(pstMsg, u32Ret);
    // Any value other than 1 switches the function off. The cameras are not contacted then; they
    // keep the time they have.
    if (pstMsg->stSync.Body()->u32SyncFlag != 1) {
        SetSyncFlag(0);
        return HAAnswer(pstMsg, BP_OK);
    }
    // Must be set before the walk, since SetDevTime reads the flag and sends it; the other way
    // round the cameras would get the old value.
    SetSyncFlag(1);
    uint32_t u32Last = BP_OK;
    ForEachDevWhere(IsOnline, [&](OAG_DEV_LIST_S &st) {
        u32Last = SetDevTime(st);
        return true;
    });
    return HAAnswer(pstMsg, u32Last);
}

// Needs nothing from the message and sends no answer. It passes the time setting to the cameras
// that are online now, and one that fails is logged without holding up the rest.
uint32_t OAG_Mgr_ProcNTPIsDoneMsg(VMP_MSG_OBJ_S *, void *)
{
    ForEachDevWhere(IsOnline, [](OAG_DEV_LIST_S &st) {
        if (SetDevTime(st) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "MW_SM_SetDevConfig, DevCode is : %s.", st.szDevCode);
        return true;
    });
    return BP_OK;
}

/* ---- 11007 ---- */

uint32_t OAG_Mgr_ProcSetStreamMode(VMP_MSG_OBJ_S *pstObj, void *)
{
    // This request gets no answer: no response is made, and errors show up only in the log.
    auto *pstMsg = VMP_As<VMP_MAINSTREAM_CHANGE_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", static_cast<int>(u32Ret));
        return BP_OK;
    }
    const uint32_t u32Idx = pstMsg->stResCode.Body()->u8MappingChlIndex;
    const uint32_t u32Mode = pstMsg->stMode.Body()->u32Value;
    /* The list has one entry per digital channel: another index names none. */
    if (u32Idx == 0 || u32Idx > DEV_GET_DCHANN_NUM()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid stream mode channel index:[%u], mode %u ignored.", u32Idx, u32Mode);
        return BP_OK;
    }
    // Stored before the camera is looked up, so the mode is kept even for a channel that has no
    // camera at the moment.
    OAG_Mgr_SetStreamMode(u32Idx, static_cast<uint8_t>(u32Mode));
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32Idx, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%d].", static_cast<int>(u32Idx));
        return BP_OK;
    }
    // The lookup only had to show that the channel has a camera. The setting below goes by the
    // device code, built from the index, so the record need not be held during that call.
    OAG_Dev_ReleaseDev(pstDev);
    char szCode[32] = {};
    uint32_t au32Arg[2] = {1, u32Mode};
    (void)OAG_SM_SetDevConfig(OAG_PUB_MakeDevCode(u32Idx, sizeof(szCode), szCode), 0, OAG_SM_CFG_STREAM_MODE, 0,
                              au32Arg);
    return BP_OK;
}

/* ---- 10122 ---- */

uint32_t OAG_Mgr_ProcSetIPCStatusMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_SET_STATUS_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || !MakeRsp(pstMsg))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK)
        return HAAnswer(pstMsg, u32Ret);
    const uint32_t u32Idx = pstMsg->stResCode.Body()->u8MappingChlIndex;
    // Only the low byte counts, to fit the 8-bit field: 0x101 is taken as 1.
    const uint8_t u8Status = static_cast<uint8_t>(pstMsg->stChlStatus.Body()->u32Status & 0xFF);
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32Idx, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 111, "Failed to get device channel index:[%d].", static_cast<int>(u32Idx));
        return HAAnswer(pstMsg, 111);
    }
    // Kept in the record before the device layer is told, and not taken back if that call fails.
    pstDev->stParam.u8PnpReady = u8Status;
    uint32_t u32Arg = u8Status;
    u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgPnpStatus, 0, &u32Arg);
    OAG_Dev_ReleaseDev(pstDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "set dev status failed , channle=%d, status=%d", static_cast<int>(u32Idx),
                static_cast<int>(u8Status));
        // The exact error is in the log, while the sender gets the general code. An unknown
        // channel can be told apart, as it is answered with 111 above.
        return HAAnswer(pstMsg, BP_E_GENERAL);
    }
    return HAAnswer(pstMsg, BP_OK);
}

/* ---- GB/T 28181 cameras ---- */

uint32_t OAG_Mgr_SGCDevCallBack(uint32_t u32ChlIndex, const OAG_MGR_SGC_DEV_INFO_S *pstInfo)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (pstInfo == nullptr || OAG_Dev_GetDev(u32ChlIndex, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%u].", u32ChlIndex);
        return BP_E_PARAM;
    }
    OAG_DEV_LIST_S &st = *pstDev;
    // Taken before anything changes, because the log entries at the end depend on the state the
    // camera came from.
    const uint8_t u8Old = st.u8Status;
    uint8_t u8New = pstInfo->u8State;
    uint32_t u32Ret = BP_OK;
    // A report of the state the camera already has does nothing, so a repeated registration does
    // not load the capabilities again. The tests below narrow this down further.
    bool bAct = u8Old != u8New;
    // A camera in the GB waiting state is not put back to loading by such a report; it stays where
    // it is.
    if (bAct && u8New == OAG_DEV_STATE_LOADING && u8Old == OAG_DEV_STATE_GB_WAIT)
        bAct = false;
    // A refresh has a meaning only for a camera that is online. In another state it is ignored and
    // 0 is returned.
    if (bAct && u8New == OAG_DEV_STATE_GB_REFRESH && u8Old != OAG_DEV_STATE_ONLINE)
        bAct = false;
    if (bAct && u8New == OAG_DEV_STATE_ONLINE) {
        // Runs before the state is changed: the camera counts as online only when its connection
        // data and capabilities are in place. On an error the old state stays and the error goes
        // back to the camera side.
        u32Ret = GbRegistered(st, *pstInfo);
        bAct = u32Ret == BP_OK;
        // If there is no bandwidth left, the camera ends in the bandwidth state though it is
        // registered. As u8New is changed here, the code below writes no online entry for it.
        if (bAct && OAG_Mgr_DevBandwidthRegister(&st) != BP_OK)
            u8New = OAG_DEV_STATE_BANDWIDTH;
    }
    if (bAct) {
        u32Ret = OAG_Mgr_UpdateDevStatus(u8New, &st);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Fail to update IP Status to RM.", u32Ret);
        // Entries are written only when the online state is entered or left. Loading to online
        // gives an online entry, online to refresh an offline one, and loading to waiting none.
        if (u8Old != OAG_DEV_STATE_ONLINE && u8New == OAG_DEV_STATE_ONLINE)
            OAG_Mgr_WriteOptLog(&st, OAG_MGR_OPTLOG_ONLINE, st.stParam.szAddress);
        else if (u8Old == OAG_DEV_STATE_ONLINE && u8New != OAG_DEV_STATE_ONLINE)
            OAG_Mgr_WriteOptLog(&st, OAG_MGR_OPTLOG_OFFLINE, st.stParam.szAddress);
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

uint32_t OAG_Mgr_SGCDevUpdateCallBack(uint32_t u32ChlIndex, const OAG_MGR_SGC_UPDATE_S *pstUpdate)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (pstUpdate == nullptr || OAG_Dev_GetDev(u32ChlIndex, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%u].", u32ChlIndex);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = BP_OK;
    // Taken only after the record was found and is held. It guards the list for the rest of the
    // function, including the reference stIn.
    std::lock_guard<std::mutex> lk(g_mtxSgcInputs);
    // Grows the list just far enough: for channel 5 an empty list gets 6 entries, 0 to 5. This
    // must happen before the reference is taken, since growing may move the entries.
    if (g_vecSgcInputs.size() <= u32ChlIndex)
        g_vecSgcInputs.resize(u32ChlIndex + 1);
    OAG_MGR_SGC_INPUTS_S &stIn = g_vecSgcInputs[u32ChlIndex];
    if (pstUpdate->u8ResKind == 1) {
        // The flag is 0 only when the first byte is 3; other values give 1.
        stIn.u8VideoFlag = pstUpdate->au8Bytes[0] != 3 ? 1 : 0;
        stIn.u8VideoByte = pstUpdate->au8Bytes[1];
    } else if (pstUpdate->u8ResKind == 7) {
        if (pstUpdate->u8Reset == 1) {
            // Only the count goes back to 0. The old inputs stay in memory until they are
            // overwritten, so readers must go by u8Num.
            stIn.u8Num = 0;
        } else if (stIn.u8Num >= OAG_MGR_SGC_INPUT_MAX) {
            // A full list drops the new input and logs it; the return value is still 0.
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid alarm in number of [%u].", stIn.u8Num);
        } else {
            // Uses the slot at the old count and then raises it, so the channel id set below
            // counts from 1: the first input goes into slot 0 and gets id 1.
            OAG_MGR_SGC_INPUT_S &stOne = stIn.astInput[stIn.u8Num++];
            // Starts from the camera's own code and replaces only type and channel id, so each
            // input still points to its camera.
            stOne.stResCode = pstDev->stResCode;
            stOne.stResCode.u8ResType = 7;
            stOne.stResCode.u8ChlID = stIn.u8Num;
            memcpy(stOne.szName, pstUpdate->szName, sizeof(stOne.szName));
            stOne.szName[sizeof(stOne.szName) - 1] = '\0';
            memcpy(stOne.au8Bytes, pstUpdate->au8Bytes, sizeof(stOne.au8Bytes));
        }
    } else {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error res type %u.", pstUpdate->u8ResKind);
        u32Ret = BP_E_PARAM;
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// The new code itself is not used, and the parameter has no name for that reason. The camera just
// goes back to loading; a null record is accepted and ignored.
void OAG_Mgr_ProcGBChlParamMod(OAG_DEV_LIST_S *pstDev, const char *)
{
    if (pstDev != nullptr)
        (void)GbToLoading(*pstDev);
}

void OAG_Mgr_ProcGBTransProtocolMod(OAG_DEV_LIST_S *pstDev, uint8_t)
{
    if (pstDev == nullptr)
        return;
    // A camera that is not online has no running connection to change, so it only starts over from
    // loading.
    if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
        OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_LOADING, pstDev);
        return;
    }
    // The state is set first because OAG_Mgr_ProcChannel gets the same record right after and must
    // find it there.
    OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_ANNOUNCE, pstDev);
    OAG_Mgr_ProcChannel(pstDev);
}

void OAG_Mgr_ProcGBConfMod(const BP_EVENT_S *pstEvent, void *)
{
    // Acts if at least one of the bits 0x200 and 0x002 is set: 0x002 alone or 0x202 pass, 0x400000
    // does not.
    if (pstEvent == nullptr || (pstEvent->u32Minor & 0x202) == 0)
        return;
    uint8_t au8Sip[kSipCfgLen] = {};
    // The whole raw block is read because it is sent to the cameras as it is at the end.
    // ReadSipCfg below takes the domain code as text from the same record.
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, au8Sip);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get: CFG_GB_DOMAIN_CMD .err is %u", u32Ret);
        return;
    }
    char szDomain[49] = {};
    uint16_t u16Port = 0;
    (void)ReadSipCfg(&u16Port, szDomain, sizeof(szDomain));
    SGC_BASE_CONF_S stLocal = {};
    const bool bSide = SGC_GetConfig(SGC_CONF_BASE, &stLocal) == BP_OK;
    // A new domain code changes what the cameras register to, so the camera side takes it over and
    // its cameras start again from loading. They are not sent the changed block in that case. If
    // the camera side gives no settings, there is nothing to compare and the block is sent.
    if (bSide && strncmp(stLocal.szDomainCode, szDomain, sizeof(stLocal.szDomainCode)) != 0) {
        // Only the domain code is replaced. The other base settings, among them the SIP port, go
        // back as they were read.
        memcpy(stLocal.szDomainCode, szDomain, sizeof(stLocal.szDomainCode));
        (void)SGC_ModifyConfig(SGC_CONF_BASE, &stLocal);
        ForEachDevWhere(IsGbDev, [](OAG_DEV_LIST_S &st) {
            (void)GbToLoading(st);
            return true;
        });
        return;
    }
    ForEachDevWhere(IsGbDev, [&](OAG_DEV_LIST_S &st) {
        uint32_t u32One = OAG_SM_SetDevConfig(st.szDevCode, 0, OAG_SM_CFG_GB_CONF_MODIFY, 0, au8Sip);
        if (u32One != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32One, "Failed to modify GB conf, DevCode is : %s.", st.szDevCode);
        return true;
    });
}

uint32_t OAG_Mgr_SGCInit()
{
    // The hooks are set before SGC_Init starts the camera side, so that a camera registering at
    // once already finds the manager behind them.
    OAG_DEV_SetSgcCallbacks(SgcRegHook, SgcUpdateHook);
    /* the camera side runs in this module: its memory, timers and answers */
    SGC_SetModHandle(ghOagMgrModHdl);
    // Static because only its address is handed over: a table on the stack would be gone when the
    // camera side calls through it later.
    static const SGC_MGR_FUNCS_S s_stFuncs = {SgcAlarm, SgcDevCode, SgcDevInfo};
    SGC_SetMgrFuncs(&s_stFuncs);
    SGC_BASE_CONF_S stLocal = {};
    uint16_t u16Port = 0;
    uint32_t u32Ret = ReadSipCfg(&u16Port, stLocal.szDomainCode, sizeof(stLocal.szDomainCode));
    if (u32Ret != BP_OK) {
        /* The SIP settings belong to the GB/T 28181 device side: without
         * them the camera side stays down, the rest of the manager runs. */
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get GB Config.err is %u", u32Ret);
        return BP_OK;
    }
    // Port 0 means that none has been set. This counts as a normal start, so the manager comes up
    // without the camera side.
    if (u16Port == 0) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "No local SIP port set: GB/T 28181 camera side not started.");
        return BP_OK;
    }
    // Port and domain code are handed over before SGC_Init, so the camera side has its base
    // settings when it starts.
    stLocal.u32SipPort = u16Port;
    (void)SGC_ModifyConfig(SGC_CONF_BASE, &stLocal);
    OAG_LOG(BP_LOG_NOTICE, BP_OK, "SGC Basic Config: SIPPort: %u, Local DomainCode %s.", u16Port,
            stLocal.szDomainCode);
    // Unlike the two cases above, a failure here is returned: the settings were there, but the
    // camera side could not start with them.
    u32Ret = SGC_Init(0, u16Port);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SGC, err is %u", u32Ret);
    return u32Ret;
}

uint32_t OAG_Mgr_GetSGCCamInfo(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    /* Nothing stored yet is nothing to refresh; the SIP settings record is
     * the GB/T 28181 device side's and may not be known to this build. */
    uint8_t au8Sip[kSipCfgLen] = {};
    // Only the result counts here; the contents of the block are not used. An error other than the
    // two accepted below ends the refresh.
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, au8Sip);
    if (u32Ret == CFG_E_NOREC || u32Ret == BP_E_PARAM)
        u32Ret = BP_OK;
    if (u32Ret == BP_OK) {
        // The camera's resource code is the key of this lookup. Without a stored record the call
        // still succeeds, and the GB code in the device record stays as it was.
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = pstDev->stResCode;
        u32Ret = Cfg_Get(CFG_IPC_INFO_CMD, &stInfo);
        if (u32Ret == BP_OK)
            memcpy(pstDev->szResGBCode, stInfo.szResId, std::min(sizeof(pstDev->szResGBCode), sizeof(stInfo.szResId)));
        else if (u32Ret == CFG_E_NOREC)
            u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u.", u32Ret);
    return u32Ret;
}
