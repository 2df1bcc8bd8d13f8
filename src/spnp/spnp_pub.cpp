/*
 * spnp's shared helpers: sending requests and answers, the switch-side
 * NIC, address arithmetic, and the requests to "oag_ctrl" and "rm".
 */
#include <arpa/inet.h>

#include <cstring>

#include "platform/drv/drv.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sync.h"
#include "src/net/net_cfg.h"
#include "src/spnp/spnp.h"

namespace {

/* Places of the probed-camera record's fields (the discovery library's
 * record as the probe list carries it). */
constexpr size_t kProbeLeaseOff = 44;
constexpr size_t kProbeChlNumOff = 53;
constexpr size_t kProbeProtocolOff = 54;
constexpr size_t kProbeTextOff = 136;
constexpr size_t kProbeIdentityOff = 200;
constexpr size_t kProbeWordOff = 64;
constexpr size_t kProbeNicInfoOff = 328;
constexpr size_t kProbeKindOff = 488;

// Copies the bytes instead of dereferencing a cast pointer, so the offset need not suit the
// alignment of T. The offset plus the size of T must stay inside the record: the kind at 488 needs
// a record of at least 492 bytes.
template <class T>
T ProbeField(const OAG_PROBED_IPC_S &stIpc, size_t ulOff)
{
    T v{};
    memcpy(&v, reinterpret_cast<const uint8_t *>(&stIpc) + ulOff, sizeof(T));
    return v;
}

} // namespace

uint32_t SPNP_ProbeLeaseMatch(const OAG_PROBED_IPC_S &stIpc) { return ProbeField<uint32_t>(stIpc, kProbeLeaseOff); }
uint8_t SPNP_ProbeChlNum(const OAG_PROBED_IPC_S &stIpc) { return ProbeField<uint8_t>(stIpc, kProbeChlNumOff); }
uint8_t SPNP_ProbeProtocol(const OAG_PROBED_IPC_S &stIpc) { return ProbeField<uint8_t>(stIpc, kProbeProtocolOff); }
uint32_t SPNP_ProbeCameraKind(const OAG_PROBED_IPC_S &stIpc) { return ProbeField<uint32_t>(stIpc, kProbeKindOff); }
// Points into the record itself, so the result is valid only as long as stIpc is.
// SPNP_ModIpcIPAddr takes 64 bytes from here, bytes 200 to 263 of the record.
const char *SPNP_ProbeIdentity(const OAG_PROBED_IPC_S &stIpc)
{
    return reinterpret_cast<const char *>(&stIpc) + kProbeIdentityOff;
}

// Gives handle 0 as long as the module object does not exist.
uint32_t SPNP_Hmod() { return gpstSpnpMod != nullptr ? gpstSpnpMod->stMod.hModHandle : 0; }

// Uses up the request: it is freed on every path, even when the module lookup fails, so the caller
// must not read or resend it afterwards. BP_OK means the message was sent, not that the receiver
// has acted on it.
uint32_t SPNP_SendAsync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(SPNP_Hmod(), pszName, &u32DstId);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id:%s.", u32Ret, pszName);
    } else {
        // The sequence number comes from the counter that SPNP_SendSync draws on too, so both
        // kinds of request share one numbering.
        VMP_SetReqMsgHead(u16Command, gpstSpnpMod->u32Seq++, gpstSpnpMod->stMod.u32ModId, u32DstId, SPNP_Hmod(),
                          pstObj);
        u32Ret = BP_SendAsyncMsg(SPNP_Hmod(), u32DstId, pstObj->pstReqMsg);
        if (u32Ret != BP_OK)
            SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send async msg %u to %s.", u32Ret, u16Command, pszName);
    }
    // Sending does not hand the message over, so it is freed here after success as well; the
    // pointer is then cleared so that the object does not keep a dangling one.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

// Waits up to u32Sec seconds. On BP_OK the answer in *ppstRsp belongs to the caller, who must free
// it and still has to look at its type and status. The module object must exist, since it is
// dereferenced without a test.
uint32_t SPNP_SendSync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, uint32_t u32Sec,
                       BP_MSG_HEAD_S **ppstRsp)
{
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    const uint32_t u32Ret = CORE_SyncAsk({.hMod = SPNP_Hmod(), .u32SrcModId = gpstSpnpMod->stMod.u32ModId,
                                          .pszDst = pszName, .u16Command = u16Command,
                                          .pfnSeq = [] { return gpstSpnpMod->u32Seq++; }, .u32WaitSec = u32Sec},
                                         pstObj, ppstRsp, &eStep);
    // Only a failed module lookup is logged here; for other failures the caller has the code alone
    // and logs it if it wants to.
    if (eStep == CORE_SYNC_NO_MODULE)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id:%s.", u32Ret, pszName);
    return u32Ret;
}

// Finishes an exchange: the answer is detached from the object and freed on every path, so callers
// must not touch its body afterwards. A send failure is logged and not reported back.
void SPNP_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result, SPNP_SEND_LOG_E eLog)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    // A failing result never carries a body; a missing answer takes the same way even with BP_OK.
    // The substitute is built from the request's header, so pstReqMsg must still be there.
    if (pstRsp == nullptr || u32Result != BP_OK) {
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        (void)CORE_SendNoBobyRspByReqHeader(SPNP_Hmod(), u32Result, pstObj->pstReqMsg);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    const uint32_t u32Ret = BP_SendRespMsg(SPNP_Hmod(), pstRsp);
    // eLog only selects the wording of the log line; the sending is the same for each value.
    if (u32Ret != BP_OK && eLog == SPNP_SEND_LOG_RARP)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg.[err:%u]", u32Ret);
    else if (u32Ret != BP_OK && eLog == SPNP_SEND_LOG_PORT_STATUS)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send query net port status rsp msg");
    else if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SendResponse Failed.", u32Ret);
    BP_FreeMsgData(pstRsp);
}

// The switch hangs on the last NIC: 3 NICs give index 2. With no NICs the result is 0, as the
// subtraction would otherwise wrap to 0xFFFFFFFF.
uint32_t SPNP_InnerNicIdx()
{
    const uint32_t u32Nics = DEV_GET_NIC_NUM();
    return u32Nics == 0 ? 0 : u32Nics - 1;
}

uint32_t SPNP_InnerNicName(char *pszName, size_t ulSize)
{
    char szName[32] = {};
    // The name is read into a local buffer, so pszName keeps its content when the call fails.
    const uint32_t u32Ret = NET_GetNicNameEx(static_cast<uint8_t>(SPNP_InnerNicIdx()), 0, szName);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to Nic %u name by ex cmd ", SPNP_InnerNicIdx());
        return u32Ret;
    }
    // The precision stops the read after 32 bytes even if no terminator is found, and ulSize then
    // limits what is written.
    snprintf(pszName, ulSize, "%.*s", static_cast<int>(sizeof(szName)), szName);
    return BP_OK;
}

// Takes the four bytes as they lie, without swapping, so the value has the byte order that
// SPNP_AddLastOctet and SPNP_LastOctet expect. The family is not looked at: the caller must know
// that it is IPv4.
uint32_t SPNP_Ipv4(const BP_ADDR_S &stAddr)
{
    uint32_t u32Ip = 0;
    memcpy(&u32Ip, stAddr.au8Addr, 4);
    return u32Ip;
}

// Sets the family and the first four address bytes; the remaining bytes keep what they held.
void SPNP_SetIpv4(BP_ADDR_S *pstAddr, uint32_t u32Ip)
{
    pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstAddr->au8Addr, &u32Ip, 4);
}

uint32_t SPNP_Mask(uint32_t u32Prefix)
{
    // Handled apart because shifting a 32-bit value by 32 is undefined.
    if (u32Prefix == 0)
        return 0;
    // Prefix 24 leaves 8 host bits: (1 << 8) - 1 is 0xFF, inverted 0xFFFFFF00, and htonl puts it
    // in network order as 255.255.255.0. Anything above 32 is treated as 32.
    return htonl(u32Prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - u32Prefix)) - 1));
}

uint32_t SPNP_AddLastOctet(uint32_t u32Ip, uint32_t k)
{
    auto *pu8 = reinterpret_cast<uint8_t *>(&u32Ip);
    pu8[3] = static_cast<uint8_t>(pu8[3] + k);
    return u32Ip;
}

// Byte 3 in memory is the last octet only for a value in network order, such as SPNP_Ipv4 returns.
uint8_t SPNP_LastOctet(uint32_t u32Ip) { return reinterpret_cast<const uint8_t *>(&u32Ip)[3]; }

// Rejects the all-zero address and nothing else.
bool SPNP_MacValid(const uint8_t au8Mac[6])
{
    static const uint8_t s_au8Zero[6] = {};
    return memcmp(au8Mac, s_au8Zero, 6) != 0;
}

/* ---- Requests ---- */

uint32_t SPNP_ProbeByFamily(uint32_t u32Count, const VMP_RES_CODE_S *pastNic)
{
    if (pastNic == nullptr)
        return BP_E_NULL;
    uint32_t u32DstId = 0;
    // Looked up before the request is built, so a missing module costs no allocation and its code
    // reaches the caller.
    uint32_t u32Ret = BP_GetModuleID(SPNP_Hmod(), "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id:%s.", u32Ret, "oag_ctrl");
        return u32Ret;
    }
    // The callback sets the item count while the request is being made; the codes themselves are
    // copied in once the object is back.
    auto pstObj = SPNP_NewReq(VMP_CreateProbeByFamilyInnerMsg, &u32Ret,
                              [&](VMP_PROBE_BY_FAMILY_INNER_MSG_S *p) { p->stItem.SetCount(u32Count); });
    if (pstObj == nullptr && u32Ret == BP_E_NOMEM)
        return BP_E_NOMEM;
    if (pstObj != nullptr) {
        pstObj->stFamily.Body()->au8Family[0] = 1;
        pstObj->stFamily.Body()->au8Family[1] = 2;
        for (uint32_t i = 0; i < u32Count; i++)
            memcpy(pstObj->stItem.At(i), &pastNic[i], sizeof(VMP_RES_CODE_S));
        u32Ret = SPNP_SendAsync("oag_ctrl", VMP_MSG_PROBE_BY_FAMILY_INNER, pstObj.get());
    }
    // Creation errors other than lack of memory, and send errors, end in this log line, and the
    // caller still gets BP_OK.
    if (u32Ret != BP_OK)
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Send probe by family msg failed.");
    return BP_OK;
}

uint32_t SPNP_GetProbeIpc(uint32_t *pu32Count, std::vector<OAG_PROBED_IPC_S> *pvecIpc,
                          std::vector<VMP_LOGIN_ACCOUNT_S> *pvecAcc)
{
    if (pu32Count == nullptr || pvecIpc == nullptr || pvecAcc == nullptr)
        return BP_E_PARAM;
    *pu32Count = 0;
    // Emptied before anything can fail, so after an error the caller sees no cameras rather than
    // those of an earlier call.
    pvecIpc->clear();
    pvecAcc->clear();
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateGetProbedIpcInnerMsg, &u32Ret);
    if (pstObj == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to alloc memory.");
        return u32Ret;
    }
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = SPNP_SendSync("oag_ctrl", VMP_MSG_GET_PROBED_IPC_INNER, pstObj.get(), 5, &pstRsp);
    if (u32Ret != BP_OK)
        return u32Ret;
    (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
    // Counts as a refusal only if the type is not OK and the status is nonzero; then the status is
    // the result. Every other answer is decoded.
    if (pstRsp->u8Type != BP_MSG_TYPE_RSP_OK && pstRsp->u16Status != 0)
        u32Ret = pstRsp->u16Status;
    else
        u32Ret = VMP_Decode_Rsp(pstObj.get());
    if (u32Ret == BP_OK) {
        /* Entry i of both runs is the same camera: only whole pairs count. */
        const uint32_t u32N = std::min<uint32_t>(pstObj->stProbedIpc.Count(), pstObj->stAccount.Count());
        // With 5 cameras and 4 accounts, 4 pairs are taken. The entries are copied, so the vectors
        // stay valid when the answer is freed below.
        for (uint32_t i = 0; i < u32N; i++) {
            pvecIpc->push_back(*pstObj->stProbedIpc.At(i));
            pvecAcc->push_back(*pstObj->stAccount.At(i));
        }
        *pu32Count = u32N;
    }
    BP_FreeMsgData(pstObj->pstRspMsg);
    pstObj->pstRspMsg = nullptr;
    return u32Ret;
}

uint32_t SPNP_ModIpcIPAddr(uint32_t u32NicNum, const BP_ADDR_S *pstAddr, const OAG_PROBED_IPC_S *pstIpc,
                           const char *pszUser, const char *pszPasswd)
{
    if (pstAddr == nullptr || pstIpc == nullptr || pszUser == nullptr || pszPasswd == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateIpcaddrModbybcastInnerMsg, &u32Ret);
    if (pstObj == nullptr) {
        // Lack of memory is reported as 50002; other codes pass unchanged.
        u32Ret = u32Ret == BP_E_NOMEM ? 50002u : u32Ret;
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send mod ipc address msg!", u32Ret);
        return u32Ret;
    }
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pstIpc);
    pstObj->stServerAddr.Body()->stAddr = *pstAddr;
    pstObj->stServerAddr.Body()->u16Port = pstIpc->u16Port;
    memcpy(pstObj->stMacInfo.Body()->szText, SPNP_ProbeIdentity(*pstIpc), 64);
    memcpy(pstObj->stMacInfo.Body()->au8Mac, pstIpc->au8Mac, 6);
    pstObj->stProbeFlag.Body()->u32ProbeFlag = u32NicNum;
    // Cuts the name to 19 characters and the password to 63, each plus a terminator; longer input
    // is shortened without an error.
    snprintf(pstObj->stAccount.Body()->szUserName, 20, "%.*s", 19, pszUser);
    snprintf(pstObj->stAccount.Body()->szPassword, 64, "%.*s", 63, pszPasswd);
    pstObj->stNicNum.Body()->u8NicNum = pstIpc->u8ProbeType;
    // Copied as raw bytes, terminator or not: the text takes bytes 136 to 199 of the record and so
    // ends where the identity begins.
    memcpy(pstObj->stProbeText.Body()->szText, pu8 + kProbeTextOff, 64);
    pstObj->stEnabled.Body()->u32Value = SPNP_ProbeLeaseMatch(*pstIpc);
    pstObj->stProbeWord.Body()->u32Value = ProbeField<uint32_t>(*pstIpc, kProbeWordOff);
    memcpy(pstObj->stNicInfo.Body()->au8Info, pu8 + kProbeNicInfoOff, 128);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = SPNP_SendSync("oag_ctrl", VMP_MSG_IPCADDR_MODBYBCAST_INNER, pstObj.get(), 10, &pstRsp);
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send mod ipc address msg!", u32Ret);
        return u32Ret;
    }
    if (pstRsp->u8Type != BP_MSG_TYPE_RSP_OK && pstRsp->u16Status != 0)
        u32Ret = pstRsp->u16Status;
    // This answer was never attached to pstObj, so it has to be freed by itself, after its status
    // has been read.
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

namespace {

// Shared by the requests about a channel's camera. A null pstAddr or pstAcc skips that part, but
// pstMac is required. The copy lengths come from the message fields, so the channel's fields must
// be at least that long.
void FillCamera(const SPNP_CHL_CB_S &stChl, VMP_SERVER_ADDR_S *pstAddr, VMP_LOGIN_ACCOUNT_S *pstAcc,
                VMP_IPC_MAC_INFO_S *pstMac)
{
    if (pstAddr != nullptr) {
        pstAddr->stAddr = stChl.IPAddr;
        pstAddr->u16Port = stChl.DevicePort;
    }
    if (pstAcc != nullptr) {
        memcpy(pstAcc->szUserName, stChl.stCam.UserName, sizeof(pstAcc->szUserName));
        memcpy(pstAcc->szPassword, stChl.stCam.PsWord, sizeof(pstAcc->szPassword));
    }
    memcpy(pstMac->szText, stChl.stCam.SeqNum, sizeof(pstMac->szText));
    memcpy(pstMac->au8Mac, stChl.stCam.Mac, 6);
}

} // namespace

uint32_t SPNP_MultiChl_Add(const SPNP_CHL_CB_S *pstChl, const std::vector<uint16_t> *pvecChl)
{
    if (pstChl == nullptr || pvecChl == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return BP_E_PARAM;
    }
    uint32_t u32Ret = BP_OK;
    // One row per channel number, in the vector's order; an empty vector still sends a request,
    // with no rows.
    auto pstObj = SPNP_NewReq(VMP_CreateMultichlIpcAddInnerMsg, &u32Ret, [&](VMP_MULTICHL_IPC_ADD_INNER_MSG_S *p) {
        p->stChlNo.SetCount(static_cast<uint32_t>(pvecChl->size()));
    });
    if (pstObj == nullptr)
        return u32Ret;
    FillCamera(*pstChl, pstObj->stServerAddr.Body(), pstObj->stAccount.Body(), pstObj->stMacInfo.Body());
    *pstObj->stIpcAttr.Body() = {static_cast<uint8_t>(pstChl->stCam.Protocol), 1, 1, 0};
    for (size_t i = 0; i < pvecChl->size(); i++)
        pstObj->stChlNo.At(static_cast<uint32_t>(i))->u16IpcChlIdx = (*pvecChl)[i];
    // Returns as soon as the message is sent; what "rm" makes of it is not waited for.
    return SPNP_SendAsync("rm", VMP_MSG_MULTICHL_IPC_ADD_INNER, pstObj.get());
}

uint32_t SPNP_MultiChl_Del(const SPNP_CHL_CB_S *pstChl)
{
    if (pstChl == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return BP_E_PARAM;
    }
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateMultichlIpcDelInnerMsg, &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    // Set directly instead of through FillCamera, which would fill in the port as well. The
    // deletion names the camera by address, identity text and MAC, without an account.
    pstObj->stServerAddr.Body()->stAddr = pstChl->IPAddr;
    FillCamera(*pstChl, nullptr, nullptr, pstObj->stMacInfo.Body());
    return SPNP_SendAsync("rm", VMP_MSG_MULTICHL_IPC_DEL_INNER, pstObj.get());
}

void SPNP_SendOneDevStatus(const VMP_RES_CODE_S &stCode, uint32_t u32Status)
{
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateIpcSetStatusInnerMsg, &u32Ret);
    if (pstObj == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send dev status of channel %u.", stCode.u8ChlID);
        return;
    }
    *pstObj->stResCode.Body() = stCode;
    // Only the low byte travels: 0x102 is sent as 2.
    pstObj->stChlStatus.Body()->u32Status = u32Status & 0xFFu;
    (void)SPNP_SendAsync("oag_ctrl", VMP_MSG_IPC_SET_STATUS_INNER, pstObj.get());
}

// Differs from SPNP_SendOneDevStatus in its message and in the status, which is fixed at 2 and not
// chosen by the caller. Failures are logged only.
void SPNP_SendOneDevKickOff(const VMP_RES_CODE_S &stCode)
{
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateMediaKickoffForIpcMsg, &u32Ret);
    if (pstObj == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to send kick off of channel %u.", stCode.u8ChlID);
        return;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stChlStatus.Body()->u32Status = 2;
    (void)SPNP_SendAsync("oag_ctrl", VMP_MSG_MEDIA_KICKOFF_FOR_IPC, pstObj.get());
}

// Sends the channel's current values, so the control block must be updated before the call. Unlike
// SPNP_MultiChl_Add it names the channel by resource code and passes on its AddType, where the
// other sends 0.
uint32_t SPNP_SendChannelMod(const SPNP_CHL_CB_S &stChl)
{
    uint32_t u32Ret = BP_OK;
    auto pstObj = SPNP_NewReq(VMP_CreateIpcModInnerMsg, &u32Ret);
    if (pstObj == nullptr)
        return u32Ret;
    *pstObj->stResCode.Body() = stChl.stResCode;
    FillCamera(stChl, pstObj->stServerAddr.Body(), pstObj->stAccount.Body(), pstObj->stMacInfo.Body());
    *pstObj->stIpcAttr.Body() = {static_cast<uint8_t>(stChl.stCam.Protocol), 1, 1, stChl.AddType};
    return SPNP_SendAsync("rm", VMP_MSG_IPC_MOD_INNER, pstObj.get());
}
