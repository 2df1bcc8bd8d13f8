/*
 * The recorder as a backup server of the private extension: what a host
 * tells it (registration, channel changes, storage state, move-back
 * progress and end) goes on as one synchronous request to the hot-standby
 * process "HA", whose answer becomes the SOAP answer.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <iterator>
#include <cstring>
#include <memory>

#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_record.h"

namespace {

/* "HA" refusing a host for its channel count or for the host count. */
constexpr uint32_t kHaChlExceed = 51302;
constexpr uint32_t kHaHostExceed = 51303;

template <class T>
using ObjPtr = VMP_OBJ_PTR<T>;

/* A new request object, encoded (IEs zero, ready to fill): null on failure. */
template <class T>
ObjPtr<T> NewHaReq(T *pstRaw, uint32_t *pu32Ret)
{
    // Takes ownership at once, so callers can pass the create function's result straight in: a
    // null is caught below, and a later failure releases the object.
    ObjPtr<T> pstObj(pstRaw);
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create message cls.");
        *pu32Ret = 256;
        return nullptr;
    }
    // Encoding comes before filling, since callers write their values through Body() afterwards.
    // Whatever decides which elements are present must be set before this call, as
    // SetRecordCtrlInfo does.
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to encode request.");
        // A failed encoding may already have allocated the message, so it is freed here and the
        // pointer cleared before the object itself goes.
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        *pu32Ret = 326;
        return nullptr;
    }
    // The code behind pu32Ret is written only on failure, so callers must test the returned
    // pointer and not that value.
    return pstObj;
}

/* Sends to "HA" and waits (5 s): 0, or the failing step's code (the
 * answer's status included). */
uint32_t AskHa(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd)
{
    // Set up before the send, so it ends on the success and the failure path alike. It also ends
    // before the caller regains control, so functions that read data from the answer keep a guard
    // of their own instead of calling AskHa.
    const ONS_RSP_GUARD_S stGuard{pstObj};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj, u16Cmd, "HA");
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP response error.");
    return u32Ret;
}

/* IPv4 text to the platform's address (IPv6 is not taken): 0 or 112. */
uint32_t ConvertToBpIp(const struct tt__IPAddress *pstIp, BP_ADDR_S *pstOut)
{
    // An IPv4 address without its text is refused in the same way as another address type.
    if (pstIp->Type != tt__IPType__IPv4 || pstIp->IPv4Address == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "IPv6 is not support.");
        return BP_E_GENERAL;
    }
    *pstOut = BP_ADDR_S{};
    pstOut->u16Family = BP_ADDR_FAMILY_IPV4;
    // inet_pton returns 1 only for a complete dotted address, so "10.0.0" fails. It writes the
    // four octets in network order at the start of the zeroed array.
    if (inet_pton(AF_INET, pstIp->IPv4Address, pstOut->au8Addr) != 1)
        return BP_E_GENERAL;
    return 0;
}

bool NonNegative(const int *ps32)
{
    // An absent optional value fails just like a negative one, so callers may dereference the
    // pointer after a true result. Zero passes.
    return ps32 != nullptr && *ps32 >= 0;
}

/* The operation text of AddHostToBackupServer into the request: 0 or 102. */
uint32_t FillHostRequest(const struct tplt__HostInfo &stHost, VMP_HA_LINK_CTRL_MSG_S *pstObj)
{
    const char *pszOp = stHost.Operation;
    if (pszOp == nullptr)
        return BP_E_PARAM;
    // A reference into the encoded message: what is assigned to stAddr goes straight into the
    // request, and fields an operation does not set stay zero.
    VMP_HA_HOST_ADDR_S &stAddr = *pstObj->stHostAddr.Body();
    uint8_t u8Op = 0;
    if (strcmp(pszOp, "Add") == 0) {
        // Each operation checks the pointers it needs before it writes anything. Add needs the
        // full description of the host, while the changes need only the identifiers and the one
        // value they alter.
        if (stHost.BackupServerId == nullptr || stHost.HostAddress == nullptr || !NonNegative(stHost.VmpPort) ||
            !NonNegative(stHost.OnvifPort) || stHost.HostValue == nullptr)
            return BP_E_PARAM;
        u8Op = VMP_HA_LINK_ADD;
        // Only Add may come without a HostId, and 0 is sent then.
        pstObj->stHostId.Body()->u32HostId = stHost.HostId != nullptr ? *stHost.HostId : 0;
        stAddr.u32Extra = *stHost.HostValue;
        stAddr.u16VmpPort = static_cast<uint16_t>(*stHost.VmpPort);
        stAddr.u16OnvifPort = static_cast<uint16_t>(*stHost.OnvifPort);
    } else if (strcmp(pszOp, "ModIP") == 0) {
        if (stHost.HostId == nullptr || stHost.BackupServerId == nullptr || stHost.HostAddress == nullptr)
            return BP_E_PARAM;
        // Only the operation is chosen here; the new address is converted in the common part
        // below.
        u8Op = VMP_HA_LINK_MOD_IP;
    } else if (strcmp(pszOp, "ModVMPPort") == 0) {
        if (stHost.HostId == nullptr || stHost.BackupServerId == nullptr || !NonNegative(stHost.VmpPort))
            return BP_E_PARAM;
        u8Op = VMP_HA_LINK_MOD_VMP_PORT;
        stAddr.u16VmpPort = static_cast<uint16_t>(*stHost.VmpPort);
    } else if (strcmp(pszOp, "ModONVIFPort") == 0) {
        if (stHost.HostId == nullptr || stHost.BackupServerId == nullptr || !NonNegative(stHost.OnvifPort))
            return BP_E_PARAM;
        u8Op = VMP_HA_LINK_MOD_ONVIF_PORT;
        stAddr.u16OnvifPort = static_cast<uint16_t>(*stHost.OnvifPort);
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // The three change operations have all refused a null HostId by now, so it can be
    // dereferenced. Add has already stored its own value, where null is allowed. A new operation
    // must make the same check or be excluded here.
    if (u8Op != VMP_HA_LINK_ADD)
        pstObj->stHostId.Body()->u32HostId = *stHost.HostId;
    pstObj->stServId.Body()->u32ServId = *stHost.BackupServerId;
    pstObj->stLinkType.Body()->u8LinkType = u8Op;
    // Add and ModIP are the two branches that checked HostAddress for null. The port changes must
    // not get here, as they may come without an address.
    if ((u8Op == VMP_HA_LINK_ADD || u8Op == VMP_HA_LINK_MOD_IP) &&
        ConvertToBpIp(stHost.HostAddress, &stAddr.stHostAddr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to conver ip address.");
        return BP_E_GENERAL;
    }
    return 0;
}

// Gives the two refusals that a host can act on their own faults, 351 for too many channels and
// 352 for too many hosts. Any other code, including one from filling the request, is logged and
// becomes 326.
uint32_t ConvertConnectErr(uint32_t u32Ret)
{
    if (u32Ret == kHaChlExceed)
        return 351;
    if (u32Ret == kHaHostExceed)
        return 352;
    ONS_LOG(BP_LOG_ERROR, u32Ret, "Err vmp error code:%u", u32Ret);
    return 326;
}

uint32_t AddHostToBackupServer(const struct _tpl__AddHostToBackupServer *pstReq,
                               struct _tpl__AddHostToBackupServerResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->Host == nullptr || pstRsp == nullptr)
        return 321;
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHaLinkCtrlMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    u32Ret = FillHostRequest(*pstReq->Host, pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to fill request.");
        // Nothing has been sent and no guard exists yet, so the request message is released by
        // hand. Clearing the pointer keeps the object from holding freed memory.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return ConvertConnectErr(u32Ret);
    }
    // The guard lives in this function and not in AskHa, because the host number is read from the
    // answer after the send.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_HA_LINK_CTRL, "HA");
    if (u32Ret != 0)
        return ConvertConnectErr(u32Ret);
    // An answer without the host number still counts as success and reports 0.
    pstRsp->HostId = pstObj->stRspHostId.Body() != nullptr ? pstObj->stRspHostId.Body()->u32HostId : 0;
    return 0;
}

uint32_t RemoveHost(const struct _tpl__RemoveHostFromBackupServer *pstReq)
{
    if (pstReq == nullptr)
        return 321;
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHaLinkCtrlMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    // Removal uses the same message as registration, but only the host number and the operation
    // are filled; server number, address and ports stay zero.
    pstObj->stHostId.Body()->u32HostId = pstReq->HostId;
    pstObj->stLinkType.Body()->u8LinkType = VMP_HA_LINK_DEL;
    return AskHa(pstObj.get(), VMP_MSG_HA_LINK_CTRL) == 0 ? 0 : 326;
}

uint32_t ChangeHostChl(const struct _tpl__ChangeHostChlInfo *pstReq)
{
    if (pstReq == nullptr || pstReq->HostChlInfo == nullptr)
        return 321;
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHaChlChangeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    // Only the host number is passed on; nothing else from HostChlInfo goes into the request.
    pstObj->stHostId.Body()->u32HostId = pstReq->HostChlInfo->HostId;
    return AskHa(pstObj.get(), VMP_MSG_HA_CHL_CHANGE) == 0 ? 0 : 326;
}

uint32_t SendHostStorageStatus(const struct _tpl__SendHostStorageStatus *pstReq)
{
    // A missing part gives 321, while a status word that is present but unknown gives 326 further
    // down.
    if (pstReq == nullptr || pstReq->StorageStatus == nullptr || pstReq->StorageStatus->Status == nullptr)
        return 321;
    const char *pszStatus = pstReq->StorageStatus->Status;
    uint32_t u32Status = 0;
    // The comparison is exact, so "Normal" is refused. The word is translated before the request
    // is created, and an unknown one leaves nothing to release.
    if (strcmp(pszStatus, "normal") == 0) {
        u32Status = 1;
    } else if (strcmp(pszStatus, "abnormal") == 0) {
        u32Status = 2;
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid storage status.");
        return 326;
    }
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHaSendStorStatusMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    pstObj->stHostId.Body()->u32HostId = pstReq->StorageStatus->HostId;
    pstObj->stStorStatus.Body()->u32StorStatus = u32Status;
    return AskHa(pstObj.get(), VMP_MSG_HA_SEND_STOR_STATUS) == 0 ? 0 : 326;
}

uint32_t UpdateMoveBackProgress(const struct _tpl__UpdateMoveBackProgress *pstReq)
{
    if (pstReq == nullptr || pstReq->State == nullptr)
        return 321;
    uint8_t u8State = 0;
    // These numbers are not those of the storage status: "normal" is 2 here but 1 in
    // SendHostStorageStatus, so the two translations cannot be shared.
    if (strcmp(pstReq->State, "start") == 0)
        u8State = 1;
    else if (strcmp(pstReq->State, "normal") == 0)
        u8State = 2;
    else if (strcmp(pstReq->State, "abnormal") == 0)
        u8State = 3;
    else
        return 326;
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHaVideoPlayRateMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    pstObj->stHostId.Body()->u32HostId = pstReq->HostId;
    /* Truncated; a negative or unrepresentable progress reads as 0. */
    const float fProgress = pstReq->Progress;
    // Converting a float outside the range of uint32_t is undefined, so the range is tested first.
    // 4294967040 is the largest float below 2^32, and the test leaves it out as well. NaN fails
    // both comparisons and gives 0; 57.9 gives 57.
    pstObj->stPlayRate.Body()->u32Progress =
        fProgress > 0.0f && fProgress < 4294967040.0f ? static_cast<uint32_t>(fProgress) : 0;
    pstObj->stPlayRate.Body()->u8State = u8State;
    return AskHa(pstObj.get(), VMP_MSG_HA_VIDEO_PLAY_RATE) == 0 ? 0 : 326;
}

uint32_t MoveBackComplete(const struct _tpl__MoveBackComplete *pstReq)
{
    // A negative count is refused, because the cast below would turn -1 into 4294967295.
    if (pstReq == nullptr || pstReq->FirstValue < 0)
        return 321;
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateHADelChlVideoMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    pstObj->stHostId.Body()->u32HostId = pstReq->HostId;
    pstObj->stChlVideo.Body()->u32ChlNum = static_cast<uint32_t>(pstReq->FirstValue);
    pstObj->stChlVideo.Body()->u32CheckTime = static_cast<uint32_t>(pstReq->SecondValue);
    return AskHa(pstObj.get(), VMP_MSG_HA_DEL_CHL_VIDEO) == 0 ? 0 : 326;
}

/* The backup-server operations: the configuration right, or the hosts'
 * own account (its login alone). 0 or the fault already set. */
int VerifyBackupPeer(struct soap *pstSoap)
{
    // At this point the name is only what the sender claims, and it merely selects the right to
    // ask for. Either way ONS_PUB_VerifyByChl decides. A request without a name takes the
    // configuration path, which also keeps strcmp away from null.
    const char *pszUser = soap_wsse_get_Username(pstSoap);
    if (pszUser != nullptr && strcmp(pszUser, USER_NAME_BACKUP) == 0)
        return ONS_PUB_VerifyByChl(ONS_NO_RIGHT, 0);
    return ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0);
}

/* The host operations: the configuration right, or the hosts' account
 * from a configured backup server while this recorder is not one. */
int VerifyHostPeer(struct soap *pstSoap)
{
    const char *pszUser = soap_wsse_get_Username(pstSoap);
    // Anyone but the hosts' account needs the configuration right, and the peer's address plays no
    // part for them.
    if (pszUser == nullptr || strcmp(pszUser, USER_NAME_BACKUP) != 0)
        return ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0);
    BP_ADDR_S stPeer{};
    stPeer.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint32_t u32Ip = htonl(static_cast<uint32_t>(pstSoap->ip));
    memcpy(stPeer.au8Addr, &u32Ip, 4);
    // The address is checked before the login, so a peer that fails here never reaches
    // ONS_PUB_VerifyByChl.
    if (USER_CheckBackupPeer(&stPeer) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Backup account from a peer that is no backup server");
        // The request's security header is removed first, so that it does not go out with the
        // fault. The fault is complete after the next call, and the handlers return it without
        // ONS_ProcessResult.
        soap_wsse_delete_Security(pstSoap);
        soap_sender_fault_subcode(pstSoap, "ter:NotAuthorized", "Sender not Authorized", nullptr);
        return SOAP_FAULT;
    }
    return ONS_PUB_VerifyByChl(ONS_NO_RIGHT, 0);
}

const char *DiskStatusText(uint8_t u8Status)
{
    static const char *const kTexts[] = {"Empty", "Unformat", "Formating", "Run", "Hibernate", "Abnormal", "Butt"};
    // The status is the index into the table: 3 gives "Run", and 7 or more gives "Unknown". The
    // order of the texts must therefore not change, and new ones belong at the end.
    return u8Status < std::size(kTexts) ? kTexts[u8Status] : "Unknown";
}

uint32_t GetDiskInfo(struct soap *pstSoap, struct _tpl__GetDisksInfoResponse *pstRsp)
{
    if (pstRsp == nullptr)
        return 321;
    uint32_t u32Ret = 0;
    // The detailed code in u32Ret is not used here: every failure after the null check is answered
    // with 326.
    auto pstObj = NewHaReq(VMP_CreateQueryDiskListMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr)
        return 326;
    *pstObj->stUserLog.Body() = VMP_USER_LOG_INFO_S{};
    pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFF;
    // Must stay in force until the loop is done, since the disk entries are read from the answer.
    // Names and texts are copied into soap memory so that they outlast it.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_QUERY_DISK_LIST, "stor") != 0)
        return 326;
    const uint32_t u32Num = pstObj->stDisks.Count();
    // No disks is a success with an untouched response. Returning here also avoids asking for an
    // array of zero bytes.
    if (u32Num == 0) {
        ONS_LOG(BP_LOG_NOTICE, 0, "u8DiskNums is 0");
        return 0;
    }
    // Memory from soap_malloc belongs to the soap context and is released with it, so the failure
    // paths below free nothing.
    auto *pstDisks = static_cast<struct tplt__DiskInfo *>(soap_malloc(pstSoap, sizeof(struct tplt__DiskInfo) * u32Num));
    if (pstDisks == nullptr)
        return 326;
    memset(static_cast<void *>(pstDisks), 0, sizeof(struct tplt__DiskInfo) * u32Num);
    for (uint32_t i = 0; i < u32Num; i++) {
        const VMP_DISK_INFO_S *pstIe = pstObj->stDisks.At(i);
        // One missing entry fails the whole query. The response is assigned only after the loop,
        // so it never points to a half-filled array.
        if (pstIe == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "pstIEDiskInfo is NULL, DiskNums is %u.", u32Num);
            return 326;
        }
        // One byte longer than the field and zeroed, so a name that fills the field completely is
        // still terminated.
        char szName[sizeof(pstIe->szName) + 1] = {};
        memcpy(szName, pstIe->szName, sizeof(pstIe->szName));
        pstDisks[i].PortID = pstIe->stResCode.u8PortID;
        pstDisks[i].SlotID = pstIe->stResCode.u8ChlID;
        pstDisks[i].Capacity = pstIe->u32Capacity;
        // Unsigned subtraction would wrap if more were free than the disk holds, so that case
        // gives 0. Capacity 500 with 120 free gives 380.
        pstDisks[i].UsedSpace = pstIe->u32Capacity >= pstIe->u32Free ? pstIe->u32Capacity - pstIe->u32Free : 0;
        pstDisks[i].Status = soap_strdup(pstSoap, DiskStatusText(pstIe->u8Status));
        pstDisks[i].Description = soap_strdup(pstSoap, szName);
    }
    pstRsp->__sizeDisk = static_cast<int>(u32Num);
    pstRsp->Disk = pstDisks;
    return 0;
}

/* The camera's channel text that "oag_ctrl" keeps (11062): empty when it
 * has none or the exchange fails. */
void ChlBasicText(const VMP_RES_CODE_S &stCode, char (&szText)[sizeof(VMP_CHL_BASIC_INFO_S::szInfo) + 1])
{
    // Cleared first, so every early return leaves an empty text, which FillChannelItem takes as
    // "no extension".
    szText[0] = '\0';
    uint32_t u32Ret = 0;
    auto pstObj = NewHaReq(VMP_CreateQueryChannelBasicInfoInnerMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), &u32Ret);
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get chl basic info, chlID:%u", stCode.u8ChlID);
        return;
    }
    *pstObj->stResCode.Body() = stCode;
    // The text lies in the answer, so it is copied out before this guard ends with the function.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_QUERY_CHANNEL_BASIC_INFO_INNER, "oag_ctrl") != 0 ||
        pstObj->stBasicInfo.Body() == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get chl basic info, chlID:%u", stCode.u8ChlID);
        return;
    }
    // The field is copied at its full width, terminated or not; the caller's array has one byte
    // more for the terminator.
    memcpy(szText, pstObj->stBasicInfo.Body()->szInfo, sizeof(VMP_CHL_BASIC_INFO_S::szInfo));
    szText[sizeof(VMP_CHL_BASIC_INFO_S::szInfo)] = '\0';
}

/* One channel item: what a source fails to give stays absent. 0, or 102
 * for a camera address of an unknown family (the item as far as filled). */
uint32_t FillChannelItem(struct soap *pstSoap, const char *pszToken, const VMP_RES_CODE_S &stCode,
                         struct tplt__ChannelBasicInfo *pstItem)
{
    // The token is copied because the caller's buffer may be reused: GetChannelBasicInfo writes
    // the next channel's token over it.
    pstItem->VideoSourceToken = soap_strdup(pstSoap, pszToken);
    CFG_CHL_NAME_S stName{};
    // Cfg_Get receives one structure for both question and answer, so the channel must be set
    // before the call. The two reads below follow the same pattern.
    stName.stResCode = stCode;
    if (Cfg_Get(CFG_CHL_NAME_CMD, &stName) == 0) {
        char szName[sizeof(stName.szName) + 1] = {};
        memcpy(szName, stName.szName, sizeof(stName.szName));
        pstItem->Name = soap_strdup(pstSoap, szName);
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get CFGChlName, Channel Index[%u].", stCode.u8ChlID);
    }
    // Each source is read independently: a failed read is logged, its members stay null, and the
    // next source is still tried.
    CFG_IPC_INFO_S stIpc{};
    stIpc.stResCode = stCode;
    if (Cfg_Get(CFG_IPC_INFO_CMD, &stIpc) == 0) {
        char szMac[16] = {};
        (void)CORE_TransMacToChar(stIpc.au8Mac, szMac);
        pstItem->MAC = soap_strdup(pstSoap, szMac);
        auto *pstAddr = static_cast<struct tt__IPAddress *>(soap_malloc(pstSoap, sizeof(struct tt__IPAddress)));
        // Running out of memory ends the item with BP_E_NOMEM, a further non-zero result beside
        // the one for the address family.
        if (pstAddr == nullptr)
            return BP_E_NOMEM;
        memset(static_cast<void *>(pstAddr), 0, sizeof(*pstAddr));
        char szIp[INET6_ADDRSTRLEN] = {};
        if (stIpc.stAddr.u16Family == BP_ADDR_FAMILY_IPV4) {
            (void)inet_ntop(AF_INET, stIpc.stAddr.au8Addr, szIp, sizeof(szIp));
            pstAddr->Type = tt__IPType__IPv4;
            pstAddr->IPv4Address = soap_strdup(pstSoap, szIp);
        } else if (stIpc.stAddr.u16Family == BP_ADDR_FAMILY_IPV6) {
            (void)inet_ntop(AF_INET6, stIpc.stAddr.au8Addr, szIp, sizeof(szIp));
            szIp[31] = '\0';
            pstAddr->Type = tt__IPType__IPv6;
            pstAddr->IPv6Address = soap_strdup(pstSoap, szIp);
        } else {
            // Leaves before Address is assigned, so the item keeps its name and MAC but gets no
            // address, serial number or extension.
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err DomainType.");
            return BP_E_PARAM;
        }
        pstItem->Address = pstAddr;
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get IP Addr & Mac Addr, Channel Index[%u].", stCode.u8ChlID);
    }
    CFG_IPC_SERIAL_NUM_S stSerial{};
    stSerial.stResCode = stCode;
    if (Cfg_Get(CFG_IPC_SERIAL_NUM_CMD, &stSerial) == 0) {
        char szSerial[sizeof(stSerial.szSerialNum) + 1] = {};
        memcpy(szSerial, stSerial.szSerialNum, sizeof(stSerial.szSerialNum));
        pstItem->SerialNumber = soap_strdup(pstSoap, szSerial);
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get Serial Number, Channel Index[%u].", stCode.u8ChlID);
    }
    // Needs no initial value, as ChlBasicText empties it before doing anything that can fail.
    char szText[sizeof(VMP_CHL_BASIC_INFO_S::szInfo) + 1];
    ChlBasicText(stCode, szText);
    if (szText[0] != '\0') {
        auto *pstExt =
            static_cast<struct tplt__ChannelExtension *>(soap_malloc(pstSoap, sizeof(struct tplt__ChannelExtension)));
        if (pstExt == nullptr)
            return BP_E_NOMEM;
        pstExt->Text = soap_strdup(pstSoap, szText);
        pstItem->Extension = pstExt;
    }
    return 0;
}

uint32_t GetChannelBasicInfo(struct soap *pstSoap, const struct _tpl__GetChannelBasicInfo *pstReq,
                             struct _tpl__GetChannelBasicInfoResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr)
        return 321;
    // Items come zeroed, and FillChannelItem relies on that: whatever it does not set must read as
    // null, meaning absent.
    auto NewItems = [pstSoap](uint32_t u32Num) {
        auto *pst = static_cast<struct tplt__ChannelBasicInfo *>(
            soap_malloc(pstSoap, sizeof(struct tplt__ChannelBasicInfo) * u32Num));
        if (pst != nullptr)
            memset(static_cast<void *>(pst), 0, sizeof(struct tplt__ChannelBasicInfo) * u32Num);
        return pst;
    };
    VMP_RES_CODE_S stCode{};
    // With a token, exactly one channel is answered and every failure ends the request. Without
    // one, all channels that resolve are listed, and problems with single items are tolerated.
    if (pstReq->VideoSourceToken != nullptr) {
        if (ONS_MEDIA_GetResCodeBySrcToken(pstReq->VideoSourceToken, &stCode) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get ResourceCode by VideoSource Token.");
            return 292;
        }
        auto *pstItem = NewItems(1);
        if (pstItem == nullptr)
            return 256;
        if (FillChannelItem(pstSoap, pstReq->VideoSourceToken, stCode, pstItem) != 0)
            return 326;
        pstRsp->__sizeChannel = 1;
        pstRsp->Channel = pstItem;
        return 0;
    }
    const uint32_t u32All = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    char szToken[ONS_MEDIA_TOKEN_LEN] = {};
    uint8_t u8Count = 0;
    // First of two passes. It only counts the channel numbers whose token resolves to a resource
    // code, so that the array can be allocated in one piece.
    for (uint32_t u32Chl = 1; u32Chl <= u32All; u32Chl++) {
        ONS_MEDIA_CreateSrcTokenByChlIndex(u32Chl, sizeof(szToken), szToken);
        if (ONS_MEDIA_GetResCodeBySrcToken(szToken, &stCode) == 0)
            u8Count++;
    }
    if (u8Count == 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get Online Channle Num.");
        return 326;
    }
    auto *pstItems = NewItems(u8Count);
    if (pstItems == nullptr)
        return 326;
    uint32_t u32Filled = 0;
    // The set of resolving channels may change between the passes. The second condition keeps a
    // larger set from running past the array, and a smaller one merely yields fewer items.
    for (uint32_t u32Chl = 1; u32Chl <= u32All && u32Filled < u8Count; u32Chl++) {
        ONS_MEDIA_CreateSrcTokenByChlIndex(u32Chl, sizeof(szToken), szToken);
        if (ONS_MEDIA_GetResCodeBySrcToken(szToken, &stCode) != 0)
            continue;
        // A failed item is logged but still counted, so it appears in the list with what was
        // filled before the failure.
        if (FillChannelItem(pstSoap, szToken, stCode, &pstItems[u32Filled]) != 0)
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get Current Channel Basic Info, Channel Index[%u]", u32Chl);
        u32Filled++;
    }
    // Reports the items really filled, not the number counted in the first pass.
    pstRsp->__sizeChannel = static_cast<int>(u32Filled);
    pstRsp->Channel = pstItems;
    return 0;
}

uint32_t SetRecordCtrlInfo(const struct _tpl__SetRecordingControl *pstReq)
{
    const struct tplt__RecordingControl *pstCtrl = pstReq == nullptr ? nullptr : pstReq->RecordingControl;
    // pstCtrl is null both for a missing request and for a request without its control part, so
    // one test covers both.
    if (pstCtrl == nullptr || pstCtrl->VideoSourceToken == nullptr || pstCtrl->RecordStoreType == nullptr)
        return 321;
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeBySrcToken(pstCtrl->VideoSourceToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get resource code by VideoSourceToken[%s].",
                pstCtrl->VideoSourceToken);
        return 334;
    }
    // "Manual" is the only accepted type. The token is checked earlier, so a request with both
    // wrong is answered with 334 and not 321.
    if (strcmp(pstCtrl->RecordStoreType, "Manual") != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input RecordStoreType[%s].", pstCtrl->RecordStoreType);
        return 321;
    }
    uint32_t u32Ret = 0;
    // Created here and not inside the NewHaReq call, because the presence marks have to be cleared
    // between creation and encoding.
    ObjPtr<VMP_RECORD_CTRL_MSG_S> pstObj(VMP_CreateRecordCtrlMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return 326;
    // These three elements are not filled by this function, so they are marked absent before the
    // request is encoded.
    pstObj->stUserLog.u32Present = 0;
    pstObj->stSrcResCode.u32Present = 0;
    pstObj->stPosData.u32Present = 0;
    // release() gives up the pointer and NewHaReq takes it over, so the object has one owner
    // throughout and is not destroyed twice if encoding fails.
    pstObj = NewHaReq(pstObj.release(), &u32Ret);
    if (pstObj == nullptr)
        return 326;
    *pstObj->stResCode.Body() = stCode;
    pstObj->stCtrl.Body()->u16AlarmType = 5; /* manual */
    // Only a Start of exactly 1 switches recording on; every other value switches it off.
    pstObj->stCtrl.Body()->u16StorEnableFlag = pstCtrl->Start == 1 ? 1 : 0;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_RECORD_CTRL, "stor") != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set record control info.");
        return 326;
    }
    return 0;
}

} // namespace

extern "C" {

int __tpl__GetDisksInfo(struct soap *pstSoap, struct _tpl__GetDisksInfo *, struct _tpl__GetDisksInfoResponse *pstRsp)
{
    // Set before the check, because ONS_PUB_VerifyByChl and ONS_ProcessResult are not given the
    // context as an argument. The other handlers keep the same order.
    gpstOnsCurSoap = pstSoap;
    // A refused check has already set its fault, so the handler returns at once and does not pass
    // a second result to ONS_ProcessResult.
    if (VerifyHostPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetDiskInfo(pstSoap, pstRsp));
}

int __tpl__GetChannelBasicInfo(struct soap *pstSoap, struct _tpl__GetChannelBasicInfo *pstReq,
                               struct _tpl__GetChannelBasicInfoResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyHostPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // The request is not tested for null here; GetChannelBasicInfo does that and answers 321.
    return ONS_ProcessResult(GetChannelBasicInfo(pstSoap, pstReq, pstRsp));
}

int __tpl__SetRecordingControl(struct soap *pstSoap,
                               struct _tpl__SetRecordingControl *pstReq, struct _tpl__SetRecordingControlResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyHostPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // The response has no name because nothing is written to it: the result code alone decides
    // between an empty answer and a fault.
    return ONS_ProcessResult(SetRecordCtrlInfo(pstReq));
}


int __tpl__AddHostToBackupServer(struct soap *pstSoap,
                                 struct _tpl__AddHostToBackupServer *pstReq, struct _tpl__AddHostToBackupServerResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    // From here on the operations are those that hosts send to a backup server, so
    // VerifyBackupPeer applies instead of VerifyHostPeer.
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // The only one of the backup-server handlers that passes its response on, since the host
    // learns its number from it.
    return ONS_ProcessResult(AddHostToBackupServer(pstReq, pstRsp));
}

int __tpl__RemoveHostFromBackupServer(struct soap *pstSoap,
                                      struct _tpl__RemoveHostFromBackupServer *pstReq, struct _tpl__RemoveHostFromBackupServerResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(RemoveHost(pstReq));
}

int __tpl__ChangeHostChlInfo(struct soap *pstSoap,
                             struct _tpl__ChangeHostChlInfo *pstReq, struct _tpl__ChangeHostChlInfoResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // A host repeats this call whenever it has a change to report; each call is one exchange with
    // "HA", and the handler waits for its end.
    return ONS_ProcessResult(ChangeHostChl(pstReq));
}

int __tpl__SendHostStorageStatus(struct soap *pstSoap,
                                 struct _tpl__SendHostStorageStatus *pstReq, struct _tpl__SendHostStorageStatusResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(SendHostStorageStatus(pstReq));
}

int __tpl__UpdateMoveBackProgress(struct soap *pstSoap,
                                  struct _tpl__UpdateMoveBackProgress *pstReq, struct _tpl__UpdateMoveBackProgressResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // The progress is handed on as it comes: nothing here compares it with an earlier report or
    // requires "start" to come first.
    return ONS_ProcessResult(UpdateMoveBackProgress(pstReq));
}

int __tpl__MoveBackComplete(struct soap *pstSoap,
                            struct _tpl__MoveBackComplete *pstReq, struct _tpl__MoveBackCompleteResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (VerifyBackupPeer(pstSoap) != SOAP_OK)
        return SOAP_FAULT;
    // Completion is its own message to "HA" and does not depend on any state kept here from
    // earlier progress reports.
    return ONS_ProcessResult(MoveBackComplete(pstReq));
}

} // extern "C"
