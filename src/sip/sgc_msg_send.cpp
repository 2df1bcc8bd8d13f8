/*
 * Everything the camera side sends: answers to a camera's requests (200 OK
 * in three forms, an error status, the 401 challenge) and the MANSCDP
 * queries and commands to cameras. Each is an SAI message that a builder
 * of the translation layer completes and the adapter sends; transactions
 * and retransmission are the adapter's.
 */
#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/frame/core_net.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_request.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sg_com.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sgc_main.h"

// Builds and sends the camera side's SIP messages along two paths. An answer copies the ids of the
// request it belongs to into a bare header, which a PTM builder turns into the finished message. A
// request starts as a zeroed template with a header and a destination IE, takes further IEs where
// the command needs them, and goes through its encoder to the adapter. The destination pointers
// must have the layout that SGC_GetDestInfo fills in. Builder output is freed here once the send
// has been tried. The u32SubId of a login block ties a catalog subscription to its later removal.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

/* An answer's header: the request's ids, the stack of the camera side. */
SAI_MSG_HEAD_S RspHead(const VMP_SAI_TRANS_S *pstReq, uint32_t u32MsgType)
{
    // The SIP handle is read afresh for each message, because SGC_Fini sets it to 0 and a port
    // change replaces the stack.
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    SAI_MSG_HEAD_S st{};
    SAI_CreatMsgHeader(stConf.u16SipHandle, pstReq->stHead.u32CtlId, pstReq->stHead.u32Rid, pstReq->stHead.u32Cid,
                       pstReq->stHead.u32Did, pstReq->stHead.u32Tid, pstReq->stHead.u32MsgType, u32MsgType, &st);
    // No IE follows the header at this point. SGC_Send_Resp_Auth appends its own to a copy of it.
    st.u32IELen = 0;
    return st;
}

// Takes over a message made by a builder: the buffer is freed whatever the send returned, so a
// caller must neither touch nor free it afterwards. The code of the send is passed back.
uint32_t SendAndFree(SAI_MSG_HEAD_S *pstMsg)
{
    const uint32_t u32Ret = SA_SipMsgSend(pstMsg);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u", u32Ret);
    BP_MEM_FreeEx(&pstMsg, __FILE__, __LINE__);
    return u32Ret;
}

/* A request template: the stack's handle, the type, the destination. */
struct Tpl {
    // Owning the raw bytes here lets a sender return early after a failed IE without freeing
    // anything itself.
    std::unique_ptr<uint8_t[]> upBuf;
    SAI_MSG_HEAD_S *Head() { return reinterpret_cast<SAI_MSG_HEAD_S *>(upBuf.get()); }
};
// The header and all IEs of one request share these bytes; the same figure goes to SAI_AddIE as
// the limit, so it must match the allocation in MakeTpl.
constexpr uint32_t kTplLen = 1024;

// Starts a new request: the ids in the header are 0, since it answers nothing, and the destination
// IE is added first. On failure the caller just returns, as the template frees its buffer.
uint32_t MakeTpl(uint32_t u32MsgType, const void *pvDest, Tpl *pst)
{
    // The nothrow form gives a null pointer when memory runs out, which becomes BP_E_NOMEM; a
    // plain new would throw through callers that work with return codes.
    pst->upBuf.reset(new (std::nothrow) uint8_t[kTplLen]);
    if (!pst->upBuf) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory failed.");
        return BP_E_NOMEM;
    }
    memset(pst->upBuf.get(), 0, kTplLen);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    SAI_CreatMsgHeader(stConf.u16SipHandle, 0, 0, 0, 0, 0, 0, u32MsgType, pst->Head());
    PTM_SG_DEST_S stDest{};
    // Working on a copy keeps the caller's data unchanged and asks for no alignment of pvDest.
    // Both codes are then cut to 47 characters, so the encoders find a terminator.
    memcpy(&stDest, pvDest, sizeof(stDest));
    stDest.szLocalCode[47] = '\0';
    stDest.szPeerCode[47] = '\0';
    const uint32_t u32Ret = SAI_AddIE(IE_TYPE_SG_DEST, &stDest, sizeof(stDest), kTplLen, pst->Head());
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add connect param IE to SAI message");
    return u32Ret;
}

/* Encodes through fnEnc, marks the control id when asked and sends. */
template <typename F>
uint32_t EncodeAndSend(Tpl &stTpl, uint32_t u32CtlId, F fnEnc, uint32_t *pu32Did = nullptr)
{
    SAI_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = fnEnc(stTpl.Head(), &pstOut);
    // An encoder that reports success but leaves no message counts as BP_E_GENERAL, so success
    // from here means that a message really went to the adapter.
    if (u32Ret != BP_OK || pstOut == nullptr) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Trans msg failed.err is %u", u32Ret);
        return u32Ret != BP_OK ? u32Ret : static_cast<uint32_t>(BP_E_GENERAL);
    }
    // The control id goes on the encoded message and not on the template, whose header was made
    // with 0.
    pstOut->u32CtlId = u32CtlId;
    u32Ret = SA_SipMsgSend(pstOut);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u", u32Ret);
    else if (pu32Did != nullptr)
        *pu32Did = pstOut->did;
    // The did has to be copied out before this free, and it is handed over just for a message that
    // was sent.
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    return u32Ret;
}

/* A MESSAGE carrying one camera command IE. */
template <typename T, typename F>
uint32_t SendCmdIe(const void *pvDest, uint32_t u32IeType, const T *pstCmd, F fnEnc)
{
    Tpl stTpl;
    uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The command is copied byte for byte with the size of T, so T must be a flat structure
    // without pointers.
    if ((u32Ret = SAI_AddIE(u32IeType, pstCmd, sizeof(*pstCmd), kTplLen, stTpl.Head())) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add To IE to SAI message");
        return u32Ret;
    }
    // Control id 0 ties the command to no login, unlike the catalog and device information
    // queries, which carry the login id.
    return EncodeAndSend(stTpl, 0, fnEnc);
}

} // namespace

// u32Kind selects the form of the 200: 0 answers a registration and 1 a keepalive, both handing
// u32Value to the builder. Any other kind gives a 200 without a body, and u32Value is ignored.
uint32_t SGC_Send_Resp_OK(uint32_t u32Kind, uint32_t u32Value, const VMP_SAI_TRANS_S *pstReq)
{
    SAI_MSG_HEAD_S stHead = RspHead(pstReq, SAI_MSG_RSP_SUCCESS);
    SAI_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = BP_OK;
    if (u32Kind == 0)
        u32Ret = PTM_RspRegisterOKSG2GB(&stHead, u32Value, &pstOut);
    else if (u32Kind == 1)
        u32Ret = PTM_RspKeepaliveOKSG2GB(&stHead, u32Value, &pstOut);
    else
        u32Ret = PTM_RspNoneBodySG2GB(&stHead, 200, &pstOut);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Construct OK Rsp failed, ok msg type: %u.", u32Kind);
        return u32Ret;
    }
    return SendAndFree(pstOut);
}

// Uses the same builder as the plain 200, but under a failure header. u32Status is passed on as
// given, so the caller must supply a valid SIP error status.
uint32_t SGC_Send_Resp_ERR(uint32_t u32Status, const VMP_SAI_TRANS_S *pstReq)
{
    SAI_MSG_HEAD_S stHead = RspHead(pstReq, SAI_MSG_RSP_FAILURE);
    SAI_MSG_HEAD_S *pstOut = nullptr;
    const uint32_t u32Ret = PTM_RspNoneBodySG2GB(&stHead, u32Status, &pstOut);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat Common Err Msg. err is %u", u32Ret);
        return u32Ret;
    }
    return SendAndFree(pstOut);
}

// Challenges a camera: the field is made with the local code as realm, its nonce is kept in the
// login block, and the answer is built around that field. After a successful send a timer for the
// camera's reply is started.
uint32_t SGC_Send_Resp_Auth(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstReq)
{
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    SG_AUTH_INFO_S stAuth{};
    memcpy(stAuth.szRealm, stConf.szLocalCode, sizeof(stAuth.szRealm));
    // The copy above fills the whole realm field, so the last byte is given up to guarantee a
    // terminator.
    stAuth.szRealm[sizeof(stAuth.szRealm) - 1] = '\0';
    SG_WWW_AUTHENTICATE_FIELD_S stField{};
    uint32_t u32Ret = SG_MakeWWWAuthenticate(&stAuth, &stField);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat WWWAuthIE. err is %u", u32Ret);
        return u32Ret;
    }
    {
        // The nonce is stored before the challenge leaves, because the camera's next request can
        // arrive as soon as it is sent. Clearing the field first leaves no tail of a longer old
        // nonce.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        const size_t ulLen = strnlen(stField.stValue.stNonce.szText, sizeof(stField.stValue.stNonce.szText));
        memset(pstCB->szNonce, 0, sizeof(pstCB->szNonce));
        memcpy(pstCB->szNonce, stField.stValue.stNonce.szText, ulLen < 65 ? ulLen : 65);
    }
    // Room for exactly one header and one IE; the alignment is needed because the bytes are
    // accessed as a SAI_MSG_HEAD_S.
    alignas(SAI_MSG_HEAD_S) uint8_t au8Buf[sizeof(SAI_MSG_HEAD_S) + sizeof(stField)] = {};
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(au8Buf);
    *pstMsg = RspHead(pstReq, SAI_MSG_RSP_FAILURE);
    if ((u32Ret = SAI_AddMsgIE(&stField.stHead, sizeof(au8Buf), pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add IE to SAI message");
        return SAI_ERR_ADD_IE;
    }
    SAI_MSG_HEAD_S *pstOut = nullptr;
    if ((u32Ret = PTM_RspAuthSG2GB(pstMsg, &pstOut)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Creat Sip Msg. err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = SA_SipMsgSend(pstOut);
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Auth Msg. err is %u", u32Ret);
        return u32Ret;
    }
    // The challenge is already out here, so a timer that fails to start is logged and the call
    // still succeeds.
    const uint32_t u32Tmr = SGC_DIM_RspWaitTimer(pstCB);
    if (u32Tmr != BP_OK)
        SGC_LOG(BP_LOG_SEVERE, u32Tmr, "[err:%u]Failed to Init reg response timer.", u32Tmr);
    return BP_OK;
}

// Fills the destination block that the request senders take. pszPeerCode overrides the code of the
// device itself, for example to address one of its channels; null selects the device's own code.
// pvDest must have room for a PTM_SG_DEST_S.
uint32_t SGC_GetDestInfo(SGC_LOGIN_CB_S *pstCB, const char *pszPeerCode, void *pvDest)
{
    PTM_SG_DEST_S stDest{};
    BP_ADDR_S stPeer{};
    {
        // Peer data is copied under the lock, which is released before the address lookup below.
        // Just four address bytes are taken, so the destination is IPv4.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        const char *psz = pszPeerCode != nullptr ? pszPeerCode : pstCB->szGBCode;
        (void)snprintf(stDest.szPeerCode, sizeof(stDest.szPeerCode), "%.47s", psz);
        stPeer = pstCB->stAddr;
        memcpy(&stDest.u32PeerAddr, pstCB->stAddr.au8Addr, 4);
        stDest.u16PeerPort = pstCB->u16Port;
    }
    BP_ADDR_S stLocal{};
    if (CORE_GetLocalSockAddrEx(&stPeer, &stLocal) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get local IP Addr connect to IP %x.", ntohl(stDest.u32PeerAddr));
        return BP_E_GENERAL;
    }
    uint32_t u32Local = 0;
    memcpy(&u32Local, stLocal.au8Addr, 4);
    // The local address is turned into host order, while the peer address above keeps its stored
    // bytes. Local bytes 192, 168, 1, 10 give 0xC0A8010A.
    stDest.u32LocalAddr = ntohl(u32Local);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    memcpy(stDest.szLocalCode, stConf.szLocalCode, sizeof(stDest.szLocalCode));
    stDest.szLocalCode[47] = '\0';
    stDest.u16LocalPort = stConf.u16SipPort;
    memcpy(pvDest, &stDest, sizeof(stDest));
    return BP_OK;
}

// The control id combines the login id with SGC_CTLID_IM, so the outcome can be traced to the
// login. pu32SN is handed to the encoder for the query's serial number.
uint32_t SGC_Send_Catalog_Cmd_Msg(uint32_t u32LoginId, const void *pvDest, uint32_t *pu32SN)
{
    Tpl stTpl;
    uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    return EncodeAndSend(stTpl, u32LoginId | SGC_CTLID_IM, [pu32SN](const SAI_MSG_HEAD_S *p, SAI_MSG_HEAD_S **pp) {
        return PTM_CatalogCmdXMLEnc(p, pp, pu32SN);
    });
}

// Sends the subscription and then records its did in the login block, which
// SGC_IM_SendRemoveSubscribeMsg needs to end it.
uint32_t SGC_Send_Subscribe_Catalog_Msg(uint32_t u32LoginId, const void *pvDest, uint32_t u32Expires)
{
    Tpl stTpl;
    uint32_t u32Ret = MakeTpl(SAI_MSG_SUBSCRIBE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    SAI_IE_U32_S stExp{u32Expires};
    SAI_IE_EVENT_S stEvent{};
    // The length counts the seven letters of "Catalog" without a terminator; the rest of the field
    // stays zero.
    stEvent.u32Len = 7;
    memcpy(stEvent.szEvent, "Catalog", 7);
    if (SAI_AddIE(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), kTplLen, stTpl.Head()) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add Expires IE to SAI message");
        return SAI_ERR_ADD_IE;
    }
    if (SAI_AddIE(SAI_IE_TYPE_EVENT, &stEvent, sizeof(stEvent), kTplLen, stTpl.Head()) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add Event IE to SAI message");
        return SAI_ERR_ADD_IE;
    }
    uint32_t u32Did = 0;
    u32Ret = EncodeAndSend(stTpl, u32LoginId | SGC_CTLID_IM, PTM_SubCatalogCmdXMLEnc, &u32Did);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The block is looked up only after the send. If the login has gone by then, SGC_E_NO_BLOCK is
    // returned although the subscription was sent.
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    pstCB->u32SubId = u32Did;
    SGC_Dev_ReleaseDev(pstCB);
    return BP_OK;
}

uint32_t SGC_Send_Get_Dev_Info_Msg(uint32_t u32LoginId, const void *pvDest)
{
    Tpl stTpl;
    const uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    return EncodeAndSend(stTpl, u32LoginId | SGC_CTLID_IM, PTM_GetDevInfoCmdXMLEnc);
}

uint32_t SGC_Send_Config_Download_Msg(const void *pvDest)
{
    Tpl stTpl;
    const uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    return EncodeAndSend(stTpl, 0, PTM_ConfigDownloadXMLEnc);
}

// Pushes registration and heartbeat settings to a camera. The heartbeat values come from the
// recorder's own SIP settings, so both ends count lost heartbeats alike; the registration lifetime
// is fixed at 3600 seconds.
uint32_t SGC_Send_Dev_Config_Msg(const char *pszName, const char *pszCode, const void *pvDest)
{
    CFG_SIP_S stSip{};
    uint32_t u32Ret = PTM_CONF_GetSIPInfo(&stSip);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to get SIP info.");
        return u32Ret;
    }
    Tpl stTpl;
    if ((u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl)) != BP_OK)
        return u32Ret;
    PTM_CONFIG_INFO_S stInfo{};
    (void)snprintf(stInfo.szDeviceID, sizeof(stInfo.szDeviceID), "%.47s", pszCode);
    (void)snprintf(stInfo.szName, sizeof(stInfo.szName), "%.63s", pszName != nullptr ? pszName : "");
    stInfo.u32Expiration = 3600;
    stInfo.u32HeartBeatInterval = stSip.u16HeartBeatInterval;
    stInfo.u32HeartBeatCount = stSip.u8HeartBeatCount;
    if (SAI_AddIE(IE_TYPE_CONFIG_INFO, &stInfo, sizeof(stInfo), kTplLen, stTpl.Head()) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add GB config info IE to SAI message");
        return SAI_ERR_ADD_IE;
    }
    return EncodeAndSend(stTpl, 0, PTM_DeviceConfigXMLEnc);
}

uint32_t SGC_Send_SetGuard_Cmd_Msg(const void *pvDest, uint32_t u32CmdType)
{
    Tpl stTpl;
    const uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    return EncodeAndSend(stTpl, 0, [u32CmdType](const SAI_MSG_HEAD_S *p, SAI_MSG_HEAD_S **pp) {
        return PTM_DevCtrlCmdXMLEnc(p, u32CmdType, pp);
    });
}

// Ends the catalog subscription of a login. The lookup must be paired with SGC_Dev_ReleaseDev on
// each path after it succeeds.
uint32_t SGC_IM_SendRemoveSubscribeMsg(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    uint32_t u32Ret = BP_OK;
    // An id of 0 means that no subscription is held, and the call then succeeds without sending.
    if (pstCB->u32SubId != 0) {
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        SAI_MSG_HEAD_S stMsg{};
        SAI_CreatMsgHeader(stConf.u16SipHandle, 0, 0, 0, pstCB->u32SubId, 0, 0, SAI_MSG_SUBSCRIBE_REMOVE, &stMsg);
        u32Ret = SA_SipMsgSend(&stMsg);
        if (u32Ret != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. subId is %u.", pstCB->u32SubId);
        // The id is cleared even when the send failed, so a second call does not try the same
        // subscription again.
        pstCB->u32SubId = 0;
    }
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

uint32_t SGC_Send_Dev_Ctrl_Cmd_Msg(const void *pvDest, uint32_t u32CmdType)
{
    return SGC_Send_SetGuard_Cmd_Msg(pvDest, u32CmdType);
}

uint32_t SGC_Send_PtzCmd_Msg(const void *pvDest, const PTM_PTZ_CMD_S *pstCmd)
{
    return SendCmdIe(pvDest, IE_TYPE_PTZ_CMD, pstCmd, PTM_PtzCmdXMLEnc);
}

uint32_t SGC_Send_ZoomCmd_Msg(const void *pvDest, const PTM_ZOOM_CMD_S *pstZoom)
{
    return SendCmdIe(pvDest, IE_TYPE_ZOOM_CMD, pstZoom, PTM_ZoomCmdXMLEnc);
}

// Sends a new name and leaves the heartbeat and expiry members at 0. pszName must not be null, and
// pvDest must point to an aligned PTM_SG_DEST_S, as it is read directly.
uint32_t SGC_Send_ConfigDeviceNameMsg(const void *pvDest, const char *pszName)
{
    Tpl stTpl;
    uint32_t u32Ret = MakeTpl(SAI_MSG_MESSAGE, pvDest, &stTpl);
    if (u32Ret != BP_OK)
        return u32Ret;
    PTM_CONFIG_INFO_S stInfo{};
    // One byte less than the field is copied into the zeroed structure, so the device id stays
    // terminated.
    memcpy(stInfo.szDeviceID, static_cast<const PTM_SG_DEST_S *>(pvDest)->szPeerCode, sizeof(stInfo.szDeviceID) - 1);
    (void)snprintf(stInfo.szName, sizeof(stInfo.szName), "%.63s", pszName);
    if (SAI_AddIE(IE_TYPE_CONFIG_INFO, &stInfo, sizeof(stInfo), kTplLen, stTpl.Head()) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add GB config info IE to SAI message");
        return SAI_ERR_ADD_IE;
    }
    return EncodeAndSend(stTpl, 0, PTM_ConfigDeviceNameXMLEnc);
}

#undef SGC_LOG
