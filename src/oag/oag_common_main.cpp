/*
 * The handlers of "oag_common": requests become the discovery library's
 * request records, its device records become IE 572 and the credentials IE.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/oag/oag_common.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/oag/oag_sm_dis.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_all.h"


namespace {

// Serves twelve commands through a table that pairs each with the creator of its message object
// and its handler. A handler makes the answer before it decodes the request, works against the
// discovery library or an HA server node, and sends the outcome with Answer; its own return value
// is BP_OK in every case. Probing only starts a search: the cameras found are fetched later with
// 1707 or 10117. 1706 and 10137 answer before they probe, so a failure of the probe itself shows
// only in the log.
const uint32_t kProbeTimeMax = 256;
/* IE 756 results. */
const uint32_t kModDone = 255, kModTimeout = 1, kModConflict = 0, kModFailed = 2;

CORE_MOD_S *g_pstCommonMod = nullptr;

// Gives the module handle that OAG_Common_ProcAfterReg registered, so that hook has to run before
// the first answer is sent.
uint32_t Hmod()
{
    return OAG_Common_GetHandle();
}

/* How a handler logs an answer it cannot make: the probing handlers'
 * line, the list probe's, or a fixed text. */
enum class RspLog { Probe, Specify, Text };

/* Makes the answer from the request; false (logged) when it cannot. */
bool CreateRsp(VMP_MSG_OBJ_S *pstObj, RspLog enLog, const char *pszText = "")
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    // Both conditions count: Answer returns silently when there is no response message, so a
    // success code without a message is treated as a failure here, where it is still logged.
    if (u32Ret == BP_OK && pstObj->pstRspMsg != nullptr)
        return true;
    if (enLog == RspLog::Probe)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Create msg of rsping to set up fail, err is %d. ", static_cast<int>(u32Ret));
    else if (enLog == RspLog::Specify)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Create msg of probe by specify ip failed, err is %u. ", u32Ret);
    else
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", pszText);
    return false;
}

/* The opening of every probing handler: the request's struct, its answer
 * made (nullptr when it cannot be: nothing is sent then), decoded with the
 * decode's code in *pu32Ret (logged). */
template <class M>
M *OpenProbing(VMP_MSG_OBJ_S *pstObj, uint32_t *pu32Ret, RspLog enLog = RspLog::Probe)
{
    auto *pstMsg = VMP_As<M>(pstObj);
    // The answer is made before the decode, so that a request that cannot be decoded can still be
    // answered with the decode's code.
    if (pstMsg == nullptr || !CreateRsp(pstObj, enLog))
        return nullptr;
    *pu32Ret = VMP_Decode_Req(pstMsg);
    if (*pu32Ret != BP_OK && enLog == RspLog::Specify)
        OAG_LOG(BP_LOG_ERROR, *pu32Ret, "Decode msg fail, err is %u.", *pu32Ret);
    else if (*pu32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, *pu32Ret, "Decode msg fail, err is %d.", static_cast<int>(*pu32Ret));
    // A failed decode also returns the message. Callers must therefore test the pointer first and
    // *pu32Ret second, before they read any IE.
    return pstMsg;
}

/* Sends the answer: type 2 status 0, or type 3 with the code; the IEs
 * already encoded go along. */
void Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result, const char *pszSendFail = "SendResponse Failed")
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The response is taken out of the object, because it is freed below. A second Answer for the
    // same object finds nullptr and does nothing.
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return;
    // The type depends on the whole code, while the status field carries its low 16 bits.
    pstRsp->u8Type = u32Result == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Result);
    uint32_t u32Ret = BP_SendRespMsg(Hmod(), pstRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", pszSendFail);
    // Released whether or not the send succeeded; a failed send is logged and not tried again.
    BP_FreeMsgData(pstRsp);
}

// Checks the configuration right for the user name and login id carried in the request. The code
// is returned unlogged, since each caller logs its own text and passes the code on as the answer.
uint32_t CheckRight(const VMP_USER_LOG_INFO_S &stUser)
{
    return USER_CheckAuth(VMP_UserName(stUser).c_str(), stUser.u32LoginID, nullptr, USER_AUTH_CONFIG);
}

// The result of the write is dropped, so a request goes on even when its operation log entry
// cannot be written.
void WriteOptLog(uint16_t u16Minor, const VMP_USER_LOG_INFO_S &stUser)
{
    (void)CORE_WriteOptLog(3, u16Minor, nullptr, VMP_UserName(stUser).c_str(), &stUser.stUserAddr);
}

/* Bounded copy of a text field: at most ulDst - 1 characters, terminated. */
void CopyField(char *pszDst, size_t ulDst, const char *pszSrc, size_t ulSrc)
{
    // strnlen stops at the field's size, so a source that fills its field without a terminator is
    // not read past its end. For example, 64 unterminated characters copied into a 32-byte field
    // give 31 characters and the terminator. ulDst must be at least 1.
    size_t ulLen = strnlen(pszSrc, ulSrc);
    if (ulLen > ulDst - 1)
        ulLen = ulDst - 1;
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

// Takes both sizes from the array types, so it works for array members only; a plain pointer does
// not compile and has to go through CopyField with explicit sizes.
template <size_t D, size_t S>
void CopyText(char (&szDst)[D], const char (&szSrc)[S])
{
    CopyField(szDst, D, szSrc, S);
}

/* One library record into IE 572 and its credentials IE. */
void FillProbed(const OAG_DIS_DEV_INFO_S &stDev, bool bDevId, OAG_PROBED_IPC_S *pstIpc, VMP_LOGIN_ACCOUNT_S *pstAcc)
{
    *pstIpc = {};
    pstIpc->stAddr = stDev.stAddr;
    pstIpc->stAddr2 = stDev.stAddr2;
    pstIpc->bModIPCAddr = stDev.bModIPCAddr;
    pstIpc->u32LeaseMatch = stDev.u32LeaseMatch;
    pstIpc->bNetConnected = stDev.bNetConnected;
    pstIpc->u8ProbeType = stDev.u8ProbeType;
    pstIpc->u8ChlNum = stDev.u8ChlNum;
    pstIpc->u8Protocol = stDev.u8Protocol;
    pstIpc->u8NicNum = stDev.u8NicNum;
    pstIpc->u16Port = stDev.u16Port;
    // Copies as many bytes as the destination has, so the library's field must be at least that
    // large; the same holds for au8Block below.
    memcpy(pstIpc->au8Mac, stDev.au8Mac, sizeof(pstIpc->au8Mac));
    pstIpc->u32Word0 = stDev.u32Word0;
    pstIpc->u32Word1 = stDev.u32Word1;
    CopyText(pstIpc->szManufacturer, stDev.szManufacturer);
    CopyText(pstIpc->szText2, stDev.szText2);
    CopyText(pstIpc->szSeqNum, stDev.szSeqNum);
    CopyText(pstIpc->szText4, stDev.szText4);
    memcpy(pstIpc->au8Block, stDev.au8Block, sizeof(pstIpc->au8Block));
    // Without bDevId the field keeps the zeros of the reset above. 1707 asks for it, 10117 does
    // not.
    if (bDevId)
        CopyText(pstIpc->szDevId, stDev.szDevId);
    pstIpc->u32CameraKind = stDev.u32CameraKind;
    *pstAcc = {};
    // The credentials travel in an IE of their own, filled at the same index as the camera they
    // belong to.
    CopyText(pstAcc->szUserName, stDev.szUserName);
    CopyText(pstAcc->szPassword, stDev.szPasswd);
}

// Gets only the camera IE and not the account, so user name and password stay out of the log line.
void LogProbed(uint32_t u32Index, const OAG_PROBED_IPC_S &st)
{
    // Starts zeroed, so the line prints an empty text if the conversion writes nothing.
    char szIp[64] = {};
    (void)BP_inet_ntop(&st.stAddr, szIp, sizeof(szIp));
    OAG_LOG(BP_LOG_DETAIL, BP_OK,
            "Dev%u info: ip: %s, au8Mac: %02x:%02x:%02x:%02x:%02x:%02x,port: %u, manfactury: %s,u8ProbeType: %u, "
            "u8NicNum: %u, bNetConnected: %u, bModIPCAddr: %u",
            u32Index, szIp, st.au8Mac[0], st.au8Mac[1], st.au8Mac[2], st.au8Mac[3], st.au8Mac[4], st.au8Mac[5],
            st.u16Port, st.szManufacturer, st.u8ProbeType, st.u8NicNum, st.bNetConnected, st.bModIPCAddr);
}

/* The match buffer of capacity records; nullptr when it cannot be had. */
std::unique_ptr<OAG_DIS_DEV_INFO_S[]> NewMatchBuffer(uint32_t *pu32Cap)
{
    *pu32Cap = OAG_SM_Dis_GetCapacity();
    // The empty parentheses value-initialise the records, and nothrow turns a shortage of memory
    // into nullptr for the callers to test. The unique_ptr frees the buffer on every way out of a
    // handler.
    return std::unique_ptr<OAG_DIS_DEV_INFO_S[]>(new (std::nothrow) OAG_DIS_DEV_INFO_S[*pu32Cap]());
}

/* Encodes the records found into the answer's two runs. */
template <class M>
uint32_t EncodeProbed(M *pstMsg, const OAG_DIS_MATCH_REQ_S &stReq, bool bDevId)
{
    // Both runs get the same count before the encode, and the entries are filled only after it.
    // With 3 records found, entries 0 to 2 of one run pair up with 0 to 2 of the other.
    pstMsg->stProbedIpc.SetCount(stReq.u16Num);
    pstMsg->stAccount.SetCount(stReq.u16Num);
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    for (uint32_t i = 0; i < stReq.u16Num; i++) {
        FillProbed(stReq.pstDevs[i], bDevId, pstMsg->stProbedIpc.At(i), pstMsg->stAccount.At(i));
        LogProbed(i, *pstMsg->stProbedIpc.At(i));
    }
    return BP_OK;
}

// Work of 1705: the right is checked before anything is logged as an operation or changed. The
// code returned becomes the answer, so unlike with 1706 the requester learns whether the probe
// could be started.
uint32_t __Common_ProbeByFamily(VMP_PROBE_BY_FAMILY_MSG_S *pstMsg)
{
    uint32_t u32Ret = CheckRight(*pstMsg->stUserLog.Body());
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "No auth to the probeing.");
        return u32Ret;
    }
    WriteOptLog(468, *pstMsg->stUserLog.Body());
    // A family probe has no address range, so the range left by an earlier 1706 is overwritten
    // with zeros on the GB/T 28181 side.
    const SGC_PROBE_RANGE_S stNoRange = {};
    (void)SGC_ModifyConfig(SGC_CONF_PROBE_RANGE, &stNoRange);
    const VMP_PROBE_FAMILY_S &stFamily = *pstMsg->stFamily.Body();
    // Count 0 and a null list: the user's probe names no devices, whereas 10116 passes a list in
    // the same two members.
    OAG_DIS_FAMILY_REQ_S stReq = {{stFamily.au8Family[0], stFamily.au8Family[1]}, 0, 0, nullptr};
    u32Ret = OAG_SM_ProbeFamilyReq(&stReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Probe onvif dev fail, by family.");
    return u32Ret;
}

/* 1706 once answered: the range probe of an authorised user. */
void __Common_ProbeByIp(const VMP_PROBE_BY_IP_MSG_S &stMsg)
{
    const VMP_PROBE_IP_RANGE_S &stRange = *stMsg.stRange.Body();
    OAG_DIS_IP_REQ_S stReq = {stRange.stBegin, stRange.stEnd, stRange.u8Selector};
    // The same begin and end go to the GB/T 28181 side, with the first member set to 1 where the
    // family probe stores 0. OAG_Common_PlaceGbCameras later relies on this range.
    const SGC_PROBE_RANGE_S stSgc = {1, {}, stRange.stBegin, stRange.stEnd};
    (void)SGC_ModifyConfig(SGC_CONF_PROBE_RANGE, &stSgc);
    // The answer has already gone out, so a failure can only be logged.
    uint32_t u32Ret = OAG_SM_ProbeIpReq(&stReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Probe onvif dev fail, by family.");
}

// Work of 1707: collects GB/T 28181 cameras and the library's records in one buffer and encodes
// them together. Each early return leaves the answer without IEs, with just the code.
uint32_t __Common_GetProbedIpc(VMP_GET_PROBED_IPC_MSG_S *pstMsg)
{
    uint32_t u32Cap = 0;
    std::unique_ptr<OAG_DIS_DEV_INFO_S[]> upBuf = NewMatchBuffer(&u32Cap);
    if (upBuf == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "no memery");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = CheckRight(*pstMsg->stUserLog.Body());
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "No auth to the get probed ipc.");
        return u32Ret;
    }
    OAG_DIS_MATCH_REQ_S stReq = {0, 0, upBuf.get()};
    // The GB cameras go in first, so the library is called with u16Num already standing at their
    // number. The mask is still 0 at this point, which does not matter as the placing does not
    // read it.
    OAG_Common_PlaceGbCameras(&stReq, u32Cap);
    // The match IE is optional: its flags are used when the request brought it, otherwise the
    // default mask.
    stReq.u32Mask = pstMsg->stMatch.u32Present ? pstMsg->stMatch.Body()->u32MatchFlags : OAG_DIS_DEFAULT_MASK;
    u32Ret = OAG_SM_GetMatchDevInfo(&stReq);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get match dev fail.");
        return u32Ret;
    }
    return EncodeProbed(pstMsg, stReq, true);
}

// The inner variant of the list carries no user, so no right is checked. It also places no GB/T
// 28181 cameras and leaves the device id empty.
uint32_t __Common_GetProbedIpcInner(VMP_GET_PROBED_IPC_INNER_MSG_S *pstMsg)
{
    uint32_t u32Cap = 0;
    std::unique_ptr<OAG_DIS_DEV_INFO_S[]> upBuf = NewMatchBuffer(&u32Cap);
    if (upBuf == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "no memery");
        return BP_E_FAILED;
    }
    OAG_DIS_MATCH_REQ_S stReq = {OAG_DIS_DEFAULT_MASK, 0, upBuf.get()};
    uint32_t u32Ret = OAG_SM_GetMatchDevInfo(&stReq);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get match dev fail.");
        return u32Ret;
    }
    return EncodeProbed(pstMsg, stReq, false);
}

/* The fields both address changes carry. */
template <class M>
void FillModAddrCommon(const M &stMsg, OAG_DIS_MOD_ADDR_S *pstMod)
{
    // Fills only what 746 and 10120 have in common. Address, port and mode come from different IEs
    // in the two messages and are set by the callers, which must start from a zeroed record.
    const VMP_IPC_MAC_INFO_S &stMac = *stMsg.stMacInfo.Body();
    pstMod->u32Word8 = stMsg.stEnabled.Body()->u32Value;
    memcpy(pstMod->au8Mac, stMac.au8Mac, sizeof(pstMod->au8Mac));
    pstMod->u8NicNum = static_cast<uint8_t>(stMsg.stProbeFlag.Body()->u32ProbeFlag);
    pstMod->u8ProbeType = stMsg.stNicNum.Body()->u8NicNum;
    memcpy(pstMod->au8Block, stMsg.stNicInfo.Body()->au8Info, sizeof(pstMod->au8Block));
    pstMod->u32Word758 = stMsg.stProbeWord.Body()->u32Value;
    const VMP_LOGIN_ACCOUNT_S &stAcc = *stMsg.stAccount.Body();
    CopyText(pstMod->szUserName, stAcc.szUserName);
    CopyText(pstMod->szPasswd, stAcc.szPassword);
    // The serial number is taken from the text that travels in the MAC IE.
    CopyText(pstMod->szSeqNum, stMac.szText);
    CopyText(pstMod->szText, stMsg.stProbeText.Body()->szText);
}

/* Once more with the other default password, when the user is the default
 * one and the password one of the two. */
uint32_t __Common_RetryModProbedIpcAddr(OAG_DIS_MOD_ADDR_S *pstMod)
{
    if (pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Input Param.");
        return BP_E_PARAM;
    }
    // Works on the record's own password buffer, so the second attempt below differs from the
    // first only in the password. A return of 0 means there is no other password to try, and the
    // retry ends without contacting the camera.
    if (OAG_Pub_AdaptiveIpcPasswd(pstMod->szUserName, sizeof(pstMod->szUserName), sizeof(pstMod->szPasswd),
                                  pstMod->szPasswd) == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "None adapt passwd.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = OAG_SM_SetIpcAddr(pstMod);
    if (u32Ret == BP_OK)
        OAG_LOG(BP_LOG_DETAIL, BP_OK, "Success to Modify IPC address after adapting IPC passwd.");
    else
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to Modify IPC address after adapting IPC passwd.");
    return u32Ret;
}

/* 746 after decode and encode: the IE 756 result and the answer's code. */
uint32_t __Common_ModProbedIpcAddr(VMP_IPCADDR_MOD_MSG_S *pstMsg, uint32_t *pu32Result)
{
    // The result IE has been encoded by the time this runs, so even a refusal for lack of rights
    // has to set *pu32Result along with the code.
    uint32_t u32Ret = CheckRight(*pstMsg->stUserLog.Body());
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "No auth to the set IPC addr, ret: %u.", u32Ret);
        *pu32Result = kModFailed;
        return u32Ret;
    }
    OAG_DIS_MOD_ADDR_S stMod = {};
    const VMP_IP_ADDR_INFO_S &stIp = *pstMsg->stIpAddr.Body();
    stMod.stNewAddr = stIp.stAddr;
    stMod.stAddr2 = stIp.stGateway;
    // Mode 1 goes with gateway and netmask, which only this command supplies; 10120 uses mode 0
    // and leaves both zero.
    stMod.u32Mode = 1;
    stMod.u16Port = pstMsg->stIpcPort.Body()->u16Port;
    stMod.u32Netmask = stIp.u32Netmask;
    FillModAddrCommon(*pstMsg, &stMod);
    u32Ret = OAG_SM_SetIpcAddr(&stMod);
    // A time-out is reported as it is, without the attempt with another password.
    if (u32Ret == OAG_DIS_E_TIMEOUT) {
        *pu32Result = kModTimeout;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ipc address, error is time-out.");
        return OAG_DIS_E_TIMEOUT;
    }
    // An address already in use is not retried either. The answer carries the general error code,
    // and the exact reason is in the result IE as kModConflict.
    if (u32Ret == OAG_DIS_E_ADDR_IN_USE) {
        char szIp[64] = {};
        (void)BP_inet_ntop(&stMod.stNewAddr, szIp, sizeof(szIp));
        *pu32Result = kModConflict;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "IP %s is conflict.", szIp);
        return BP_E_GENERAL;
    }
    // Only the remaining errors reach the retry. If it succeeds, the command ends like a
    // first-time success with kModDone; if not, the retry's code replaces the first one.
    if (u32Ret != BP_OK) {
        u32Ret = __Common_RetryModProbedIpcAddr(&stMod);
        if (u32Ret != BP_OK) {
            *pu32Result = kModFailed;
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ipc address, error is %u.", u32Ret);
            return u32Ret;
        }
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Success to Mod IPC address after adapting IPC passwd.");
    }
    *pu32Result = kModDone;
    return BP_OK;
}

// Work of 10120. Unlike 746 it does not tell errors apart: a time-out or an address conflict also
// leads to the retry with the other password, and the last code is what the answer gets.
uint32_t __Common_SetIpcAddrBySoap(const VMP_IPCADDR_MODBYBCAST_INNER_MSG_S &stMsg)
{
    OAG_DIS_MOD_ADDR_S stMod = {};
    const VMP_SERVER_ADDR_S &stAddr = *stMsg.stServerAddr.Body();
    stMod.stNewAddr = stAddr.stAddr;
    stMod.u32Mode = 0;
    stMod.u16Port = stAddr.u16Port;
    FillModAddrCommon(stMsg, &stMod);
    uint32_t u32Ret = OAG_SM_SetIpcAddr(&stMod);
    if (u32Ret == BP_OK)
        return BP_OK;
    OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set ipc address.", u32Ret);
    u32Ret = __Common_RetryModProbedIpcAddr(&stMod);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to retry set ipc address.", u32Ret);
    return u32Ret;
}

/* 10137 after its answer: the list probe, when the first entry's probe
 * time allows it. */
void __Common_ProbeBySpecifyIp(const VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S &stMsg)
{
    const uint32_t u32Num = stMsg.stAddr.Count();
    // An empty list is no error: the request has been answered, and there is simply nothing to
    // probe. The test also protects the read of entry 0 below.
    if (u32Num == 0)
        return;
    // The first entry's time holds for the whole list; the times in the other entries are not
    // read.
    const uint32_t u32Time = stMsg.stAddr.At(0)->u32Timeout;
    // The limit is inclusive: 256 passes, while 257 is logged and nothing is probed. The requester
    // has its success answer by then.
    if (u32Time > kProbeTimeMax) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Probe ip timeout:%u is too long", u32Time);
        return;
    }
    std::unique_ptr<BP_ADDR_S[]> upAddrs(new (std::nothrow) BP_ADDR_S[u32Num]);
    if (upAddrs == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memery.");
        return;
    }
    for (uint32_t i = 0; i < u32Num; i++)
        upAddrs[i] = stMsg.stAddr.At(i)->stAddr;
    OAG_DIS_SPECIFY_REQ_S stReq = {u32Num, upAddrs.get(), static_cast<uint8_t>(u32Time)};
    uint32_t u32Ret = OAG_SM_ProbeSpecifyReq(&stReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Probe onvif device failed, by specify IP.");
}

/* Takes the HA server node of the notice, runs the action, releases it. */
template <class F>
uint32_t WithHAServer(uint32_t u32Id, F fnAction)
{
    OAG_HA_SERVER_S *pstNode = OAG_Dev_GetHAServer(u32Id);
    // An unknown server id becomes BP_E_PARAM, and the action does not run.
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get HA server[ID:%u].", u32Id);
        return BP_E_PARAM;
    }
    // The node is held only for the length of the action and released whatever the action returns.
    // The action must not keep the pointer.
    uint32_t u32Ret = fnAction(pstNode);
    OAG_Dev_ReleaseHAServer(pstNode);
    return u32Ret;
}

/* A probing request answered after its work: open, run, answer. */
template <class M, uint32_t (*Work)(M *)>
uint32_t ServeProbing(VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32Ret = BP_OK;
    M *pstMsg = OpenProbing<M>(pstObj, &u32Ret);
    // Without an answer message there is nothing to send, so the request ends here with BP_OK.
    if (pstMsg == nullptr)
        return BP_OK;
    // Work runs only on a decoded request; otherwise the decode's code goes into the answer
    // unchanged.
    if (u32Ret == BP_OK)
        u32Ret = Work(pstMsg);
    Answer(pstObj, u32Ret);
    return BP_OK;
}

} // namespace

void OAG_Common_PlaceGbCameras(OAG_DIS_MATCH_REQ_S *pstReq, uint32_t u32Cap)
{
    std::vector<SGC_PROBED_S> vecFound(SGC_PROBE_PLACE_MAX);
    SGC_PROBED_LIST_S stList = {0, vecFound.data()};
    // On failure the request record stays as it was, so the list then holds the library's cameras
    // alone.
    if (SGC_GetConfig(SGC_CONF_PLACE_PROBED, &stList) != BP_OK)
        return;
    // Stops at whichever ends first, the cameras found or the room: with a capacity of 100, 98
    // records present and 5 found, 2 are added and u16Num ends at 100.
    for (uint16_t i = 0; i < stList.u16Num && pstReq->u16Num < u32Cap; i++) {
        const SGC_PROBED_S &stFound = vecFound[i];
        OAG_DIS_DEV_INFO_S &stDev = pstReq->pstDevs[pstReq->u16Num++];
        stDev = {};
        stDev.stAddr = stFound.stAddr;
        stDev.u16Port = stFound.u16Port;
        // The copy below takes the whole field, terminator included; a change of either size stops
        // the build here instead of cutting the code short.
        static_assert(sizeof(stDev.szDevId) == sizeof(stFound.szGBCode));
        memcpy(stDev.szDevId, stFound.szGBCode, sizeof(stDev.szDevId));
        // These cameras are registered, so they are reported as connected without a probe of their
        // own.
        stDev.bNetConnected = 1;
        stDev.u8ProbeType = OAG_DIS_PROBE_GB;
        stDev.u8ChlNum = 1;
        stDev.u8Protocol = 3;
    }
}

uint32_t OAG_Common_ProcAfterReg(CORE_MOD_S *pstMod)
{
    g_pstCommonMod = pstMod;
    // Makes handle and id available to the functions that have no module object at hand, among
    // them Hmod, which every answer needs.
    OAG_SetCommonModule(pstMod->hModHandle, pstMod->u32ModId);
    return BP_OK;
}

// Answers after the library has taken the probe request, so the code in the answer includes the
// library's own.
uint32_t OAG_Common_ProcProbeByFamilyMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return ServeProbing<VMP_PROBE_BY_FAMILY_MSG_S, __Common_ProbeByFamily>(pstObj);
}

uint32_t OAG_Common_ProcProbeByIpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = OpenProbing<VMP_PROBE_BY_IP_MSG_S>(pstObj, &u32Ret);
    if (pstMsg == nullptr)
        return BP_OK;
    // u32Ret gathers decode and rights check in turn. A nonzero code from either is what the
    // answer carries, and it also keeps the probe below from running.
    if (u32Ret == BP_OK) {
        u32Ret = CheckRight(*pstMsg->stUserLog.Body());
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "No auth to the probeing.");
        else
            WriteOptLog(469, *pstMsg->stUserLog.Body());
    }
    /* The probe runs after the answer. */
    Answer(pstObj, u32Ret);
    // The request stays readable after Answer, which takes only the response message out of the
    // object.
    if (u32Ret == BP_OK)
        __Common_ProbeByIp(*pstMsg);
    return BP_OK;
}

uint32_t OAG_Common_ProcGetProbedIpcMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return ServeProbing<VMP_GET_PROBED_IPC_MSG_S, __Common_GetProbedIpc>(pstObj);
}

uint32_t OAG_Common_ProcGetProbedIpcInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return ServeProbing<VMP_GET_PROBED_IPC_INNER_MSG_S, __Common_GetProbedIpcInner>(pstObj);
}

// The inner family probe: no user and no rights check, but a list of result codes is handed to the
// library along with the family bytes.
uint32_t OAG_Common_ProcProbeByFamilyInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = OpenProbing<VMP_PROBE_BY_FAMILY_INNER_MSG_S>(pstObj, &u32Ret);
    if (pstMsg == nullptr)
        return BP_OK;
    if (u32Ret != BP_OK) {
        Answer(pstObj, u32Ret);
        return BP_OK;
    }
    // The library's count has 8 bits, so the list is cut to its first 255 items. Without the
    // limit, 300 items would become a count of 44.
    const uint32_t u32Num = std::min<uint32_t>(pstMsg->stItem.Count(), 255);
    // Asks for at least one element, so an empty list still has a buffer behind its pointer while
    // the count says 0.
    std::unique_ptr<VMP_RES_CODE_S[]> upList(new (std::nothrow) VMP_RES_CODE_S[u32Num ? u32Num : 1]);
    if (upList == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memery.");
        Answer(pstObj, BP_E_NOMEM);
        return BP_OK;
    }
    // Each item is copied byte by byte into a result code, so au8Item must hold at least
    // sizeof(VMP_RES_CODE_S) bytes.
    for (uint32_t i = 0; i < u32Num; i++)
        memcpy(&upList[i], pstMsg->stItem.At(i)->au8Item, sizeof(VMP_RES_CODE_S));
    const VMP_PROBE_FAMILY_S &stFamily = *pstMsg->stFamily.Body();
    OAG_DIS_FAMILY_REQ_S stReq = {{stFamily.au8Family[0], stFamily.au8Family[1]}, static_cast<uint8_t>(u32Num), 0,
                                  upList.get()};
    u32Ret = OAG_SM_ProbeFamilyReq(&stReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Probe onvif dev fail, by family.");
    Answer(pstObj, u32Ret);
    return BP_OK;
}

uint32_t OAG_Common_ProcProbeSpecifyIP(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = OpenProbing<VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S>(pstObj, &u32Ret, RspLog::Specify);
    if (pstMsg == nullptr)
        return BP_OK;
    if (u32Ret != BP_OK) {
        Answer(pstObj, u32Ret);
        return BP_OK;
    }
    // The success answer says only that the request was decoded. Time limit, memory and the probe
    // itself are dealt with afterwards and reported in the log.
    Answer(pstObj, BP_OK);
    __Common_ProbeBySpecifyIp(*pstMsg);
    return BP_OK;
}

uint32_t OAG_Common_ProcModIPCAddrMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = OpenProbing<VMP_IPCADDR_MOD_MSG_S>(pstObj, &u32Ret);
    if (pstMsg == nullptr)
        return BP_OK;
    if (u32Ret != BP_OK) {
        Answer(pstObj, u32Ret);
        return BP_OK;
    }
    // The encode comes before the change of address, because the result IE is filled in afterwards
    // and needs its place in the answer. If the encode fails, the camera is not touched.
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %d.", static_cast<int>(u32Ret));
        Answer(pstObj, u32Ret);
        return BP_OK;
    }
    // Begins as failed, so that only a path that sets another result can report one.
    uint32_t u32Result = kModFailed;
    u32Ret = __Common_ModProbedIpcAddr(pstMsg, &u32Result);
    *pstMsg->stResult.Body() = {u32Result};
    Answer(pstObj, u32Ret);
    return BP_OK;
}

uint32_t OAG_Common_ProcSetIPCAddrByBcast(VMP_MSG_OBJ_S *pstObj, void *)
{
    uint32_t u32Ret = BP_OK;
    auto *pstMsg = OpenProbing<VMP_IPCADDR_MODBYBCAST_INNER_MSG_S>(pstObj, &u32Ret);
    if (pstMsg == nullptr)
        return BP_OK;
    // The opposite order to 746: there is no result IE to fill, so the answer is encoded only once
    // the change has succeeded. A failure goes out with its code alone.
    if (u32Ret == BP_OK)
        u32Ret = __Common_SetIpcAddrBySoap(*pstMsg);
    if (u32Ret == BP_OK) {
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %d.", static_cast<int>(u32Ret));
    }
    Answer(pstObj, u32Ret);
    return BP_OK;
}

uint32_t OAG_Common_ProcHostChlChange(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_CHL_CHANGE_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateRsp(pstObj, RspLog::Text, "Failed to create rsp msg."))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    // A request that cannot be decoded is answered with OAG_E_DECODE here and in 662, while 661
    // and 663 send the decoder's own code.
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request.");
        Answer(pstObj, OAG_E_DECODE, "Failed to send response.");
        return BP_OK;
    }
    const uint32_t u32Id = pstMsg->stServId.Body()->u32ServId;
    u32Ret = WithHAServer(u32Id, [&](OAG_HA_SERVER_S *pstNode) {
        // A local copy, because the callee takes a pointer; the decoded message itself is not
        // handed out.
        uint32_t u32Host = pstMsg->stHostId.Body()->u32HostId;
        uint32_t u32Err = OAG_DEV_HA_HostChlChange(pstNode, &u32Host);
        if (u32Err != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Err, "Failed to change host chl on HA server[ID:%u].", u32Id);
        return u32Err;
    });
    // A second line after the one in the action: it also covers the case where no server node was
    // found and the action never ran.
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc host chl change.");
    Answer(pstObj, u32Ret, "Failed to send response.");
    return BP_OK;
}

uint32_t OAG_Common_ProcPlayRate(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_VIDEO_PLAY_RATE_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateRsp(pstObj, RspLog::Text, "Failed to create rsp of play rate msg."))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg failed.");
        Answer(pstObj, u32Ret, "SendResponse failed.");
        return BP_OK;
    }
    // The id is read only after the successful decode. Progress and state go to the server under
    // the host id kept in its node, not one from the request.
    u32Ret = WithHAServer(pstMsg->stServId.Body()->u32ServId, [&](OAG_HA_SERVER_S *pstNode) {
        const VMP_HA_PLAY_RATE_S &stRate = *pstMsg->stPlayRate.Body();
        uint32_t u32Err = OAG_Onvif_Plus_UpdatePlayRate(pstNode, pstNode->u32HostId, stRate.u32Progress,
                                                        stRate.u8State);
        if (u32Err != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Err, "Failed to update play rate.");
        return u32Err;
    });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc play rate msg.");
    Answer(pstObj, u32Ret, "SendResponse failed.");
    return BP_OK;
}

uint32_t OAG_Common_ProcDelChlVideo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_DEL_CHL_VIDEO_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateRsp(pstObj, RspLog::Text, "Failed to create rsp msg."))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request.");
        Answer(pstObj, OAG_E_DECODE, "Failed to send response.");
        return BP_OK;
    }
    const uint32_t u32Id = pstMsg->stServId.Body()->u32ServId;
    // Tells the server that moving back one channel's video is complete, giving the channel number
    // and check time from the request.
    u32Ret = WithHAServer(u32Id, [&](OAG_HA_SERVER_S *pstNode) {
        const VMP_HA_CHL_VIDEO_S &stChl = *pstMsg->stChlVideo.Body();
        uint32_t u32Err =
            OAG_Onvif_Plus_MoveBackComplete(pstNode, pstNode->u32HostId, stChl.u32ChlNum, stChl.u32CheckTime);
        if (u32Err != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Err, "Failed to move back complete, chl[%u] on HA server[ID:%u].",
                    stChl.u32ChlNum, u32Id);
        return u32Err;
    });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc delete chl video.");
    Answer(pstObj, u32Ret, "Failed to send response.");
    return BP_OK;
}

uint32_t OAG_Common_ProcSendStorStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_SEND_STOR_STATUS_MSG_S>(pstObj);
    if (pstMsg == nullptr || !CreateRsp(pstObj, RspLog::Text, "Failed to create rsp of send stor status msg."))
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg failed.");
        Answer(pstObj, u32Ret, "SendResponse failed.");
        return BP_OK;
    }
    // Passes the storage status on as a plain number; no value is checked or translated here.
    u32Ret = WithHAServer(pstMsg->stServId.Body()->u32ServId, [&](OAG_HA_SERVER_S *pstNode) {
        uint32_t u32Err = OAG_Onvif_Plus_SendHostStorageStatus(pstNode, pstNode->u32HostId,
                                                               pstMsg->stStorStatus.Body()->u32StorStatus);
        if (u32Err != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Err, "Failed to send stor status.");
        return u32Err;
    });
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc send stor status msg.");
    Answer(pstObj, u32Ret, "SendResponse failed.");
    return BP_OK;
}

namespace {

#define COMMON_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

// A new command needs a row here besides its handler. The type in a row must be the one its
// creator builds and its handler casts to, since the handler reads the object through that type.
const CORE_CMD_ROW_S s_astCmds[] = {
    COMMON_ROW(1705, VMP_PROBE_BY_FAMILY_MSG_S, VMP_CreateProbeByFamilyMsg, OAG_Common_ProcProbeByFamilyMsg),
    COMMON_ROW(1706, VMP_PROBE_BY_IP_MSG_S, VMP_CreateProbeByIpMsg, OAG_Common_ProcProbeByIpMsg),
    COMMON_ROW(1707, VMP_GET_PROBED_IPC_MSG_S, VMP_CreateGetProbedIpcMsg, OAG_Common_ProcGetProbedIpcMsg),
    COMMON_ROW(746, VMP_IPCADDR_MOD_MSG_S, VMP_CreateIpcaddrModMsg, OAG_Common_ProcModIPCAddrMsg),
    COMMON_ROW(10116, VMP_PROBE_BY_FAMILY_INNER_MSG_S, VMP_CreateProbeByFamilyInnerMsg,
               OAG_Common_ProcProbeByFamilyInnerMsg),
    COMMON_ROW(10117, VMP_GET_PROBED_IPC_INNER_MSG_S, VMP_CreateGetProbedIpcInnerMsg,
               OAG_Common_ProcGetProbedIpcInnerMsg),
    COMMON_ROW(10120, VMP_IPCADDR_MODBYBCAST_INNER_MSG_S, VMP_CreateIpcaddrModbybcastInnerMsg,
               OAG_Common_ProcSetIPCAddrByBcast),
    COMMON_ROW(10137, VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S, VMP_CreateProbeBySpecifyIpInnerMsg,
               OAG_Common_ProcProbeSpecifyIP),
    COMMON_ROW(660, VMP_HA_CHL_CHANGE_MSG_S, VMP_CreateHaChlChangeMsg, OAG_Common_ProcHostChlChange),
    COMMON_ROW(661, VMP_HA_VIDEO_PLAY_RATE_MSG_S, VMP_CreateHaVideoPlayRateMsg, OAG_Common_ProcPlayRate),
    COMMON_ROW(662, VMP_HA_DEL_CHL_VIDEO_MSG_S, VMP_CreateHADelChlVideoMsg, OAG_Common_ProcDelChlVideo),
    COMMON_ROW(663, VMP_HA_SEND_STOR_STATUS_MSG_S, VMP_CreateHaSendStorStatusMsg, OAG_Common_ProcSendStorStatus),
};

} // namespace

// Only builds the message object for a received command by looking it up in the table; the handler
// in the same row does the work later.
VMP_MSG_OBJ_S *OAG_Common_CreateObj(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    return CORE_CreateFromTable(s_astCmds, u32ModId, pstMsg);
}
