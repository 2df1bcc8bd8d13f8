/*
 * Camera-side media sessions: one block per INVITE the recorder sends a
 * GB/T 28181 camera for a live stream. The INVITE carries the SDP offer of
 * the board's stream-in port; the camera's 200 OK becomes the answer to the
 * media layer's pending setup request (10001), the start sends the ACK, the
 * release BYE (or CANCEL while unanswered).
 *
 * Locks: g_mtxCB guards the block list and every block; it is held across
 * the INVITE's send so that an answer processed on the DSM worker finds the
 * block Inviting with its call ids. Timers are unregistered with the lock
 * released (an unregister waits for a running callback, which takes the
 * lock); a callback whose block no longer holds its timer id does nothing.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_sdp.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

// Shared by the whole file and undefined again at its end; each message goes to the BP_LOG_CHL_OAG
// channel.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

// Both the size of the INVITE buffer and the limit handed to each SAI_AddIE call. The two must
// stay equal, or an element could be written past the allocation.
constexpr uint32_t kInviteMsgLen = 10248;
constexpr uint32_t kHeadMsgLen = 1024;

// One camera call. A block is listed as Inviting, moves to WAIT_START when a usable 200 OK
// arrives, and to STARTED once the ACK has been sent. It leaves the list on a failure, timeout,
// release, camera BYE or clear.
struct Block {
    uint32_t u32CBId = 0;
    // 0 means that no timer is armed. A block holds one timer at a time: first the wait for the
    // camera's answer, then the wait for the start.
    uint32_t u32Timer = 0;
    uint8_t u8Status = SGC_DSM_STAT_INIT;
    // Call ids copied from the message header after the INVITE is sent. The dialog and transaction
    // ids are replaced by those of the 200 OK, so that ACK and BYE refer to the answered call.
    uint32_t u32Rid = 0, u32Cid = 0, u32Did = 0, u32Tid = 0;
    // The prepared answer to the pending setup request, owned by the block. Whoever answers it
    // takes the pointer off the block or erases the block first, so it is released once. Null when
    // the INVITE was made without a request or the answer has been taken.
    BP_MSG_HEAD_S *pstSetupRsp = nullptr;
    uint32_t u32LoginId = 0;
};

std::mutex g_mtxCB;
std::list<Block> g_lstCB;
// Guarded by g_mtxCB and never set back, not even by SGC_DSM_Clear, so a late answer or timer for
// an old block does not hit a newer one until the 32-bit counter wraps. The first id is 0, so 0 is
// a valid control id.
uint32_t g_u32NextId = 0;
// Guarded by g_mtxCB. It advances once per offer attempt, so an INVITE that fails later leaves a
// gap in the numbers.
uint16_t g_u16SsrcSeq = 0;

using BlockIt = std::list<Block>::iterator;

// Call it with g_mtxCB held and keep it held while using the iterator, since another thread may
// erase the block as soon as the lock is free. On false, *pit is left untouched.
bool FindBlock(uint32_t u32CBId, BlockIt *pit)
{
    for (auto it = g_lstCB.begin(); it != g_lstCB.end(); ++it) {
        if (it->u32CBId == u32CBId) {
            *pit = it;
            return true;
        }
    }
    return false;
}

/* A camera's in-call request carries no control id: its call ids name it. */
bool FindBlockByCall(uint32_t u32Cid, uint32_t u32Did, BlockIt *pit)
{
    // One matching id is enough, and the first block in list order wins. 0 and 0xFFFFFFFF are not
    // compared: blocks start with ids of 0, so a request carrying 0 would otherwise match a call
    // that has no such id yet.
    for (auto it = g_lstCB.begin(); it != g_lstCB.end(); ++it) {
        if ((u32Did != 0 && u32Did != 0xFFFFFFFFu && it->u32Did == u32Did) ||
            (u32Cid != 0 && u32Cid != 0xFFFFFFFFu && it->u32Cid == u32Cid)) {
            *pit = it;
            return true;
        }
    }
    return false;
}

/* The block's timer id, taken off it: unregister it after the lock. */
uint32_t TakeTimer(Block &st)
{
    const uint32_t u32 = st.u32Timer;
    st.u32Timer = 0;
    return u32;
}

// Accepts the 0 that TakeTimer returns for a block without a timer, so callers pass its result on
// unchecked.
void Unregister(uint32_t u32Timer)
{
    if (u32Timer != 0)
        (void)BP_TMR_Unregist(SGC_GetModHandle(), u32Timer);
}

void InviteTimeoutProc(uint32_t u32TimerId, void *pvArg);
void WaitStartTimeoutProc(uint32_t u32TimerId, void *pvArg);

uint32_t ArmTimer(Block &st, BP_TMR_PROC_PF pfn)
{
    // The callback gets the block's number, not its address, because the block may be erased
    // before the timer fires. The callback then looks the number up and finds nothing instead of
    // reading freed memory.
    BP_TMR_S stTmr = {BP_TMR_ONESHOT, SGC_DSM_WAIT_MS, pfn,
                      reinterpret_cast<void *>(static_cast<uintptr_t>(st.u32CBId)), 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGC_GetModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_RegTimerProc.Err s %u.", u32Ret);
        return u32Ret;
    }
    // Callers hold g_mtxCB from before the registration until after this store. A timer that fires
    // at once therefore waits for the lock and then finds its own id in the block. On failure the
    // block's timer id stays as it was.
    st.u32Timer = stTmr.u32TimerId;
    return BP_OK;
}

/* A header-only request in the block's call (ACK, BYE, CANCEL). */
uint32_t SendInCall(uint32_t u32CBId, uint32_t u32Cid, uint32_t u32Did, uint32_t u32Tid, uint32_t u32Rid,
                    uint32_t u32MsgType)
{
    // Works from plain values instead of a Block, so it can be called after the block was erased
    // and the lock released, and also for a call that never had a block.
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    SAI_MSG_HEAD_S stHead{};
    SAI_CreatMsgHeader(stConf.u16SipHandle, u32CBId, u32Rid, u32Cid, u32Did, u32Tid, 0, u32MsgType, &stHead);
    // No elements follow the header; PTM_ReqSG2GB builds the message to send from the header and
    // the message type alone.
    stHead.u32IELen = 0;
    SAI_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = PTM_ReqSG2GB(&stHead, u32MsgType, &pstOut);
    if (u32Ret != BP_OK || pstOut == nullptr) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to malloc memory of size %u B.", kHeadMsgLen);
        return u32Ret != BP_OK ? u32Ret : static_cast<uint32_t>(BP_E_NOMEM);
    }
    pstOut->u32CtlId = u32CBId;
    u32Ret = SA_SipMsgSend(pstOut);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
    // The built message is freed whether or not the send worked, so the result of the send is kept
    // in u32Ret and returned.
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    return u32Ret;
}

/* Answers the media layer's request with a failure (or a plain success). */
uint32_t SendPlainRsp(BP_MSG_HEAD_S *pstRsp, uint32_t u32Status)
{
    // With a null response there is nothing to send or free. Otherwise this function takes the
    // message over and frees it even when sending fails, so the caller must not touch it
    // afterwards.
    if (pstRsp == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Response message is null");
        return BP_E_PARAM;
    }
    // Success or failure is decided on the full 32-bit status, while the message carries its low
    // 16 bits: 0x12345 goes out as a failure with status 0x2345.
    pstRsp->u8Type = u32Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    const uint32_t u32Ret = BP_SendRespMsg(SGC_GetModHandle(), pstRsp);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to SendResponse.Err code:%u.", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

/* The camera's answer into the setup answer (IE 501: its media address;
 * IE 5008: the payload type and codec of its video, which the live answer
 * to a client names as for any camera); a failure answer when it cannot
 * be encoded. The response is consumed. */
uint32_t SendInviteOKRsp(BP_MSG_HEAD_S *pstRsp, uint32_t u32Addr, uint16_t u16Port, const PTM_SDP_VIDEO_S &stMedia)
{
    // Held by an owning pointer so that each return below lets go of the object. The response
    // message is freed separately, by SendPlainRsp on the failure paths or by BP_FreeMsgData at
    // the end.
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_FOR_IPC_MSG_S> pstObj(static_cast<VMP_MEDIA_SETUP_FOR_IPC_MSG_S *>(
        VMP_CreateMediaSetupForIpcMsg(BP_ModIdOfHandle(SGC_GetModHandle()), nullptr, nullptr)));
    if (!pstObj) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        (void)SendPlainRsp(pstRsp, BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    /* the codec object made a request of its own: it is not the one answered */
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
    // The count is set before the encode and the entry's values after it, as At(0) and Body() are
    // asked for once VMP_Encode_Rsp has succeeded. Keep that order: the response is sent without a
    // second encode.
    pstObj->stRspMediaAddr.SetCount(1);
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
    // From here on the message held by the object is the one to send or fail, so the parameter is
    // reloaded from it before either path uses it.
    pstRsp = pstObj->pstRspMsg;
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
        (void)SendPlainRsp(pstRsp, u32Ret);
        return u32Ret;
    }
    VMP_MEDIA_ADDR_S *pstAddr = pstObj->stRspMediaAddr.At(0);
    pstAddr->u8Kind = 3;
    pstAddr->u16Port = u16Port;
    pstAddr->stAddr = {};
    pstAddr->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstAddr->stAddr.au8Addr, &u32Addr, 4);
    VMP_MEDIA_DESC_S *pstDesc = pstObj->stMediaDesc.Body();
    // Without a media description body the answer still goes out with the camera's address and
    // port, just without payload type and codec.
    if (pstDesc != nullptr) {
        pstDesc->u8VideoPt = stMedia.u8VideoPt;       /* byte 2056 */
        pstDesc->au8Reserved[0] = stMedia.u8Codec;    /* byte 2058 */
        pstDesc->au8Reserved[1] = 0;                  /* byte 2059: no audio track */
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    u32Ret = BP_SendRespMsg(SGC_GetModHandle(), pstRsp);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to SendResponse.Err code:%u.", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

/* The resolution code of a channel's stream mode from its GB record. */
uint32_t Resolution(uint32_t u32Chl, uint32_t u32Mode, uint32_t *pu32Code)
{
    // u32Mode indexes au32Code without a check here; SGC_DSM_Invite, the one caller, has already
    // refused values above 3. The code is written to *pu32Code on success only.
    CFG_GB_RESOLUTION_S stRec = {};
    if (u32Chl == 0 || u32Chl > DEV_GET_DCHANN_NUM())
        return BP_E_PARAM;
    // The record's key counts network channels after the DEV_GET_ACHANN_NUM() channels: if that
    // returns 16, channel 3 is looked up as 19. Channels are numbered from 1, so 0 is refused
    // above.
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + u32Chl, &stRec.stResCode);
    const uint32_t u32Ret = Cfg_Get(CFG_GB_RESOLUTION_CMD, &stRec);
    if (u32Ret != BP_OK)
        return u32Ret;
    *pu32Code = stRec.au32Code[u32Mode];
    return BP_OK;
}

// A copy of what the INVITE needs from the camera's login block, so that neither its lock nor its
// reference is held while the message is built and sent.
struct Offer {
    std::string strCode;  /* the camera's */
    uint32_t u32Ip = 0;   /* host order */
    uint16_t u16Port = 0;
    uint32_t u32LoginId = 0;
};

uint32_t AddAddr(uint32_t u32Type, const std::string &strUser, uint32_t u32Ip, uint16_t u16Port, const char *pszHost,
                 SAI_MSG_HEAD_S *pstMsg)
{
    SAI_IE_FROM_S st{};
    st.u8UserPresent = 1;
    // Longer codes are cut to 47 characters. The structure starts zeroed and the length is sent
    // along, so no terminator is copied.
    st.u16UserLen = static_cast<uint16_t>(std::min<size_t>(strUser.size(), 47));
    memcpy(st.szUser, strUser.data(), st.u16UserLen);
    st.u32Ip = u32Ip;
    // A host name goes out without a port; without a name the IPv4 address and port are used. From
    // takes the first form when a server domain is configured, and To takes the second because its
    // caller passes null.
    if (pszHost != nullptr && pszHost[0] != '\0') {
        st.u16HostType = SAI_HOST_NAME;
        st.u16HostLen = static_cast<uint16_t>(strnlen(pszHost, 63));
        memcpy(st.szHost, pszHost, st.u16HostLen);
    } else {
        st.u16HostType = SAI_HOST_IPV4;
        st.u8PortPresent = 1;
        st.u16Port = u16Port;
    }
    return SAI_AddIE(u32Type, &st, sizeof(st), kInviteMsgLen, pstMsg);
}

} // namespace

uint32_t SGC_DSM_BuildOffer(const char *pszOwnCode, const char *pszRecvAddr, uint16_t u16RecvPort, bool bTcp,
                            uint16_t u16Seq, uint32_t u32ResCode, std::string *pstrSdp)
{
    std::string &str = *pstrSdp;
    // Both texts are read up to a fixed limit, so an unterminated field longer than that is cut
    // instead of being read past the limit.
    const std::string strOwn(pszOwnCode, strnlen(pszOwnCode, 47));
    const std::string strAddr(pszRecvAddr, strnlen(pszRecvAddr, 63));
    /* "0", then for a full code its characters 4 to 8 and the counter */
    std::string strSsrc = "0";
    // Code 34020000001320000001 with counter 7 gives "0" + "20000" + "0007" = 0200000007, ten
    // characters. The modulo keeps the counter at four digits: 12345 becomes 2345. A code of ten
    // characters or fewer adds nothing, and the lone "0" is padded with nine spaces on the left.
    if (strOwn.size() > 10) {
        char szSeq[8];
        (void)snprintf(szSeq, sizeof(szSeq), "%04u", static_cast<uint32_t>(u16Seq % 10000));
        strSsrc += strOwn.substr(3, 5) + szSeq;
    }
    if (strSsrc.size() < 10)
        strSsrc.insert(0, 10 - strSsrc.size(), ' ');
    str = "v=0\r\no=" + strOwn + " 0 0 IN IP4 " + strAddr + "\r\ns=Play\r\nc=IN IP4 " + strAddr + "\r\nt=0 0\r\n";
    char szLine[64];
    const uint32_t u32Port = u16RecvPort;
    // With TCP the recorder offers the passive side: it listens on the given port and the camera
    // opens the connection. With UDP the two setup lines are left out.
    if (bTcp) {
        (void)snprintf(szLine, sizeof(szLine), "m=video %u TCP/RTP/AVP 96", u32Port);
        str += std::string(szLine) + "\r\n";
        (void)snprintf(szLine, sizeof(szLine), "a=setup:%s", "passive");
        str += std::string(szLine) + "\r\n";
        (void)snprintf(szLine, sizeof(szLine), "a=connection:%s", "new");
        str += std::string(szLine) + "\r\n";
    } else {
        (void)snprintf(szLine, sizeof(szLine), "m=video %u RTP/AVP 96", u32Port);
        str += std::string(szLine) + "\r\n";
    }
    str += "a=recvonly\r\na=rtpmap:96 PS/90000\r\ny=" + strSsrc + "\r\n";
    // A code of 0 means that no resolution is asked for, and the f line is dropped. Code 5 gives
    // "f=v//5///a///".
    if (u32ResCode != 0)
        str += "f=v//" + std::to_string(u32ResCode) + "///a///\r\n";
    // Checked here so that SGC_DSM_Invite can copy the whole text into the fixed body element; a
    // cut SDP would lose its last lines, among them the SSRC.
    if (str.size() > SAI_BODY_MAX) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t SGC_DSM_Invite(const SGC_INVITE_PARAM_S *pstParam, const char *pszDevCode, uint32_t *pu32CBId)
{
    // At least one character must follow the three-letter prefix. The length test also ensures
    // that the pointer passed to strtoul lies inside the string.
    if (pstParam == nullptr || pszDevCode == nullptr || pu32CBId == nullptr || strnlen(pszDevCode, 32) <= 3)
        return BP_E_PARAM;
    if (pstParam->u32StreamType > 3) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid stream mode %u.", pstParam->u32StreamType);
        return BP_E_PARAM;
    }
    /* the channel's number follows the three-letter prefix; it is the login id */
    Offer stOffer;
    // "ABC12" gives login id 12. Text that does not start with a number gives 0, which Resolution
    // refuses as a channel even if a login block were found.
    stOffer.u32LoginId = static_cast<uint32_t>(strtoul(pszDevCode + 3, nullptr, 10));
    SGC_LOGIN_CB_S *pstLogin = SGC_Dev_GetLoginCB(stOffer.u32LoginId);
    if (pstLogin == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find block, ID[%u].", stOffer.u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    bool bOnline = false;
    {
        // The online flag, code and address are copied under one hold of the login lock, so they
        // belong to the same registration. That lock is released before g_mtxCB is taken, and the
        // two are never nested in this function.
        std::lock_guard<std::mutex> lk(pstLogin->mtx);
        bOnline = pstLogin->u8IsOnline != 0;
        stOffer.strCode.assign(pstLogin->szGBCode, strnlen(pstLogin->szGBCode, 47));
        uint32_t u32Net = 0;
        memcpy(&u32Net, pstLogin->stAddr.au8Addr, 4);
        stOffer.u32Ip = ntohl(u32Net);
        stOffer.u16Port = pstLogin->u16Port;
    }
    // Pairs with SGC_Dev_GetLoginCB and comes after the scope above, because the mutex is part of
    // the block being released. Later code uses the copies in stOffer alone.
    SGC_Dev_ReleaseDev(pstLogin);
    if (!bOnline) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Device is offline, dev: %u.", stOffer.u32LoginId);
        return BP_E_GENERAL;
    }
    uint32_t u32ResCode = 0;
    uint32_t u32Ret = Resolution(stOffer.u32LoginId, pstParam->u32StreamType, &u32ResCode);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to get resolution by stream inx %u, chl %u.", pstParam->u32StreamType,
                stOffer.u32LoginId);
        return u32Ret;
    }
    CFG_GB_DOMAIN_S stDomain{};
    if ((u32Ret = PTM_CONF_GetGBBasicInfo(&stDomain)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to get GB basic info.");
        return u32Ret;
    }
    // Forces an end onto both configuration texts, since they are used as C strings from here on.
    stDomain.szDeviceId[47] = '\0';
    stDomain.szServerDomain[63] = '\0';
    BP_ADDR_S stPeer{}, stLocal{};
    stPeer.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint32_t u32PeerNet = htonl(stOffer.u32Ip);
    memcpy(stPeer.au8Addr, &u32PeerNet, 4);
    // The local address is chosen for this camera's address, so that on a board with several
    // interfaces From and Contact name one the camera can answer to.
    if (CORE_GetLocalSockAddrEx(&stPeer, &stLocal) != BP_OK) {
        char szPeer[32] = {};
        (void)BP_inet_ntop(&stPeer, szPeer, sizeof(szPeer));
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get local IP Addr connect to IP %s.", szPeer);
        return BP_E_GENERAL;
    }
    uint32_t u32LocalNet = 0;
    memcpy(&u32LocalNet, stLocal.au8Addr, 4);
    const uint32_t u32LocalIp = ntohl(u32LocalNet);
    /* The port of From and Contact: the port the camera side listens on. */
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    std::string strRecvAddr(pstParam->szRecvAddr, strnlen(pstParam->szRecvAddr, sizeof(pstParam->szRecvAddr)));
    // An empty receive address means that the media arrives at the same local address as the
    // signalling, so that address is put into the SDP.
    if (strRecvAddr.empty()) {
        char sz[INET_ADDRSTRLEN] = {};
        (void)inet_ntop(AF_INET, &u32LocalNet, sz, sizeof(sz));
        strRecvAddr = sz;
    }

    std::unique_ptr<uint8_t[]> upBuf(new (std::nothrow) uint8_t[kInviteMsgLen]);
    if (!upBuf) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory of size %u B.", kInviteMsgLen);
        return BP_E_NOMEM;
    }
    // The buffer is cleared first; SAI_CreatMsgHeader then fills the header, and each SAI_AddIE
    // call appends to the same message.
    memset(upBuf.get(), 0, kInviteMsgLen);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(upBuf.get());
    const char *pszOwn = stDomain.szDeviceId;

    // Taken before the counters are read and held to the end of the function. The Subject line
    // further down reads g_u16SsrcSeq again and needs it not to be moved by another INVITE in
    // between.
    std::lock_guard<std::mutex> lk(g_mtxCB);
    const uint16_t u16Seq = g_u16SsrcSeq++;
    std::string strSdp;
    if ((u32Ret = SGC_DSM_BuildOffer(pszOwn, strRecvAddr.c_str(), pstParam->u16RecvPort,
                                     pstParam->u32TransProtocol == 1, u16Seq, u32ResCode, &strSdp)) != BP_OK)
        return u32Ret;
    Block stNew;
    // The id travels in the message header as the control id, and InviteRspProc uses it to find
    // the block when the camera answers.
    stNew.u32CBId = g_u32NextId++;
    stNew.u32LoginId = stOffer.u32LoginId;
    SAI_CreatMsgHeader(stConf.u16SipHandle, stNew.u32CBId, 0, 0, 0, 0, 0, SAI_MSG_INVITE, pstMsg);
    if ((u32Ret = AddAddr(SAI_IE_TYPE_FROM, pszOwn, u32LocalIp, stConf.u16SipPort, stDomain.szServerDomain,
                          pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add From IE to SAI message");
        return u32Ret;
    }
    if ((u32Ret = AddAddr(SAI_IE_TYPE_TO, stOffer.strCode, stOffer.u32Ip, stOffer.u16Port, nullptr, pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add To IE to SAI message");
        return u32Ret;
    }
    SAI_IE_REQ_LINE_S stReq{};
    stReq.u8Method = static_cast<uint8_t>(SAI_MSG_INVITE);
    stReq.u8UserPresent = 1;
    // The code was cut to 47 characters when it was copied from the login block, so its length is
    // used here without another limit.
    stReq.u16UserLen = static_cast<uint16_t>(stOffer.strCode.size());
    memcpy(stReq.szUser, stOffer.strCode.data(), stReq.u16UserLen);
    stReq.u32Ip = stOffer.u32Ip;
    stReq.u8PortPresent = 1;
    stReq.u16Port = stOffer.u16Port;
    stReq.u16HostType = SAI_HOST_IPV4;
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_REQUEST_LINE, &stReq, sizeof(stReq), kInviteMsgLen, pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Request line IE to SAI message");
        return u32Ret;
    }
    // Allocated on the heap, like the body element below, which keeps these structures off the
    // calling thread's stack.
    auto upContact = std::make_unique<SAI_IE_CONTACT_S>();
    *upContact = {};
    upContact->u16Num = 1;
    SAI_CONTACT_ITEM_S &stC = upContact->astItem[0];
    stC.u8UserPresent = 1;
    // Contact carries the recorder's own code with the local IPv4 address and port, even when From
    // names a domain, so the camera's in-call requests have a direct address.
    stC.u16UserLen = static_cast<uint16_t>(strnlen(pszOwn, 47));
    memcpy(stC.szUser, pszOwn, stC.u16UserLen);
    stC.u32Ip = u32LocalIp;
    stC.u8PortPresent = 1;
    stC.u16Port = stConf.u16SipPort;
    stC.u16HostType = SAI_HOST_IPV4;
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_CONTACT, upContact.get(), sizeof(SAI_IE_CONTACT_S), kInviteMsgLen, pstMsg)) !=
        BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Contact IE to SAI message");
        return u32Ret;
    }
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    *upBody = {};
    upBody->u8HasBodyType = 1;
    // 11 and 3 are the lengths of "application" and "sdp" without terminators; together they give
    // the content type application/sdp.
    upBody->u16TypeLen = 11;
    memcpy(upBody->szType, "application", 11);
    upBody->u16SubTypeLen = 3;
    memcpy(upBody->szSubType, "sdp", 3);
    upBody->u32BodyLen = static_cast<uint32_t>(std::min<size_t>(strSdp.size(), SAI_BODY_MAX));
    memcpy(upBody->szBody, strSdp.data(), upBody->u32BodyLen);
    // The element's length covers the fields before szBody plus the text actually used. Passing
    // the size of the whole structure would count the unused rest of the body against
    // kInviteMsgLen.
    const uint32_t u32BodyIe = static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody)) + upBody->u32BodyLen;
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_BODY, upBody.get(), u32BodyIe, kInviteMsgLen, pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add SAI body IE to SAI message.Err code:%u.", u32Ret);
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Body IE to SAI message");
        return u32Ret;
    }
    SAI_IE_SUBJECT_S stSubject{};
    /* the counter's value after the offer's SSRC took it */
    (void)snprintf(stSubject.szText, sizeof(stSubject.szText), "%s:0%u,%s:%u", stOffer.strCode.c_str(),
                   static_cast<uint32_t>(g_u16SsrcSeq), pszOwn, static_cast<uint32_t>(g_u16SsrcSeq));
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_SUBJECT, &stSubject, sizeof(stSubject), kInviteMsgLen, pstMsg)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add SAI body IE to SAI message.Err code:%u.", u32Ret);
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Subject IE to SAI message");
        return u32Ret;
    }
    // The answer to the setup request is prepared before the INVITE goes out, so a failure here
    // returns with nothing sent to the camera. Without a request the pointer stays null and
    // InviteRspProc later skips the answer.
    if (pstParam->pstReqMsg != nullptr &&
        (u32Ret = BP_CreateRespMsg(static_cast<const BP_MSG_HEAD_S *>(pstParam->pstReqMsg), &stNew.pstSetupRsp)) !=
            BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg");
        return u32Ret;
    }
    /* listed Inviting before the INVITE leaves: its answer may come at once */
    stNew.u8Status = SGC_DSM_STAT_INVITING;
    g_lstCB.push_back(stNew);
    // A reference to the listed copy: changes to stNew would no longer reach the list. Both hold
    // the same pstSetupRsp pointer, and only the listed one is used or freed from here on.
    Block &stCB = g_lstCB.back();
    u32Ret = SA_SipMsgSend(pstMsg);
    if (u32Ret == BP_OK) {
        // The header was created with zero ids, so they are read back after the send, when the
        // message carries those of the new call.
        stCB.u32Rid = pstMsg->rid;
        stCB.u32Cid = pstMsg->cid;
        stCB.u32Did = pstMsg->did;
        stCB.u32Tid = pstMsg->tid;
        u32Ret = ArmTimer(stCB, InviteTimeoutProc);
        // The INVITE has already left, but without a timer nothing would end it if the camera
        // stayed silent. It is therefore cancelled and reported as failed.
        if (u32Ret != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed change CB state from %u to %u.", SGC_DSM_STAT_INIT,
                    SGC_DSM_STAT_INVITING);
            (void)SendInCall(stCB.u32CBId, stCB.u32Cid, 0, 0, 0, SAI_MSG_CANCEL);
        }
    } else {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
    }
    if (u32Ret != BP_OK) {
        // The response is freed without being sent, so on an error the setup request has not been
        // answered here and the caller has the returned code to act on. pop_back removes this very
        // block because the lock was held since push_back.
        BP_FreeMsgData(stCB.pstSetupRsp);
        g_lstCB.pop_back();
        return u32Ret;
    }
    *pu32CBId = stCB.u32CBId;
    SGC_LOG(BP_LOG_DETAIL, BP_OK, "INVITE %u to camera %s, SSRC counter %u.", stCB.u32CBId, stOffer.strCode.c_str(),
            static_cast<uint32_t>(u16Seq));
    return BP_OK;
}

uint32_t SGC_DSM_Start(uint32_t u32CBId, const void *pvStartReq)
{
    uint32_t u32Ret = BP_OK;
    uint32_t u32Timer = 0;
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        if (!FindBlock(u32CBId, &it)) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get CB by index %u.", u32CBId);
            u32Ret = BP_E_PARAM;
        } else if (it->u8Status != SGC_DSM_STAT_WAIT_START) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "NULL procFunc of matrix[%u][%u].", it->u8Status, SGC_DSM_STAT_STARTED);
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed change CB state from %u to %u.", it->u8Status,
                    SGC_DSM_STAT_STARTED);
            u32Ret = BP_E_PARAM;
        } else {
            // The timer comes off before the ACK is sent. If it fires meanwhile, its callback
            // waits for the lock, finds another id in the block and does not release the call.
            u32Timer = TakeTimer(*it);
            u32Ret = SendInCall(it->u32CBId, it->u32Cid, it->u32Did, it->u32Tid, it->u32Rid, SAI_MSG_ACK);
            if (u32Ret == BP_OK) {
                it->u8Status = SGC_DSM_STAT_STARTED;
            } else {
                /* the line as support knows it: the target state left out */
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed change CB state from %u to u.", it->u8Status);
                // Without its ACK the call cannot be started, so the block is dropped here and a
                // later release of this id returns BP_E_PARAM.
                BP_FreeMsgData(it->pstSetupRsp);
                g_lstCB.erase(it);
            }
        }
    }
    Unregister(u32Timer);
    // The start request is answered after the lock is released and carries the result, including
    // the failure for an unknown id or a wrong state.
    if (pvStartReq != nullptr) {
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (BP_CreateRespMsg(static_cast<const BP_MSG_HEAD_S *>(pvStartReq), &pstRsp) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create response msg");
        else
            (void)SendPlainRsp(pstRsp, u32Ret);
    }
    return u32Ret;
}

uint32_t SGC_DSM_Release(uint32_t u32CBId)
{
    uint32_t u32Timer = 0, u32Cid = 0, u32Did = 0, u32Tid = 0, u32Rid = 0;
    uint8_t u8Status = SGC_DSM_STAT_INIT;
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        if (!FindBlock(u32CBId, &it)) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find CB by index %u.", u32CBId);
            return BP_E_PARAM;
        }
        // Everything the closing messages need is copied before the block is erased, so they go
        // out with the lock free. Of two releases of the same id, the second finds no block and
        // sends nothing.
        u32Timer = TakeTimer(*it);
        u8Status = it->u8Status;
        u32Cid = it->u32Cid;
        u32Did = it->u32Did;
        u32Tid = it->u32Tid;
        u32Rid = it->u32Rid;
        // A setup request still pending at this point gets no answer from here; its prepared
        // response is just freed.
        BP_FreeMsgData(it->pstSetupRsp);
        g_lstCB.erase(it);
    }
    Unregister(u32Timer);
    uint32_t u32Ret = BP_OK;
    if (u8Status == SGC_DSM_STAT_WAIT_START && /* answered, never acknowledged: ACK before the BYE */
        SendInCall(u32CBId, u32Cid, u32Did, u32Tid, u32Rid, SAI_MSG_ACK) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send ACK msg.CB id:%u.", u32CBId);
    // Once the camera has answered, the call ends with a BYE. The remaining case is a block still
    // Inviting, which gets a CANCEL without a dialog id since no dialog has been confirmed.
    if (u8Status == SGC_DSM_STAT_WAIT_START || u8Status == SGC_DSM_STAT_STARTED)
        u32Ret = SendInCall(u32CBId, u32Cid, u32Did, u32Tid, u32Rid, SAI_MSG_BYE);
    else
        u32Ret = SendInCall(u32CBId, u32Cid, 0, u32Tid, u32Rid, SAI_MSG_CANCEL);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg.Err is %u.", u32Ret);
    return u32Ret;
}

namespace {

/* The block whose timer went off, that timer now cleared; false (logged)
 * when the block or that timer of it is gone. Block lock held. */
bool TimerBlock(uint32_t u32CBId, uint32_t u32TimerId, BlockIt *pit)
{
    // Comparing the timer id covers a late callback. If the answer timer fires while InviteRspProc
    // holds the lock, that function takes the id off and arms the start timer; the callback then
    // sees a different id and must leave the answered call alone.
    if (!FindBlock(u32CBId, pit) || (*pit)->u32Timer != u32TimerId) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get CB by index %u.", u32CBId);
        return false;
    }
    (*pit)->u32Timer = 0;
    return true;
}

void InviteTimeoutProc(uint32_t u32TimerId, void *pvArg)
{
    const auto u32CBId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Cid = 0, u32Rid = 0;
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        if (!TimerBlock(u32CBId, u32TimerId, &it))
            return;
        // The response is taken over and the block erased under one lock, so an answer arriving
        // now cannot find the block and answer the same setup request again.
        pstRsp = it->pstSetupRsp;
        u32Cid = it->u32Cid;
        u32Rid = it->u32Rid;
        g_lstCB.erase(it);
    }
    /* the camera may still answer: a CANCEL ends its INVITE (an answer
     * that crosses it finds no block and is acknowledged and ended) */
    (void)SendInCall(u32CBId, u32Cid, 0, 0, u32Rid, SAI_MSG_CANCEL);
    SGC_LOG(BP_LOG_NOTICE, BP_E_TIMEOUT, "Waiting forward Msg response timeout [Msg type: %u]", 10001u);
    if (pstRsp != nullptr && SendPlainRsp(pstRsp, BP_E_TIMEOUT) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "SendResponse Failed.Err code:%u.", BP_E_TIMEOUT);
}

void WaitStartTimeoutProc(uint32_t u32TimerId, void *pvArg)
{
    const auto u32CBId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    {
        // TimerBlock has cleared the id, so SGC_DSM_Release finds no timer to unregister.
        // Otherwise this callback would wait for its own end. The scope closes first because
        // Release takes the same mutex.
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        if (!TimerBlock(u32CBId, u32TimerId, &it))
            return;
    }
    /* Release sends the ACK the camera waits for, then the BYE */
    (void)SGC_DSM_Release(u32CBId);
}

uint32_t InviteRspProc(const SAI_MSG_HEAD_S *pstMsg)
{
    // The outcome rests on bOk and u32Ret together. A 200 without a body gives BP_E_NULL: the
    // block is erased, the camera gets ACK and BYE, and the setup request fails. A 486 gives
    // BP_E_FAILED: the block is erased and the setup request fails, with no ACK or BYE sent from
    // here.
    const bool bOk = pstMsg->u32MsgType == SAI_MSG_RSP_SUCCESS;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Timer = 0;
    uint32_t u32Addr = 0;
    uint16_t u16Port = 0;
    PTM_SDP_VIDEO_S stMedia;
    uint32_t u32Ret = BP_OK;
    if (bOk) {
        /* the answer's media address, read before any block is touched */
        SAI_IE_BODY_S *pstBody = nullptr;
        auto upBody = std::make_unique<SAI_IE_BODY_S>();
        if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_BODY, upBody.get()) == BP_OK)
            pstBody = upBody.get();
        if (pstBody == nullptr) {
            u32Ret = BP_E_NULL;
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to get SDP from msg.Err code:%u.", u32Ret);
        } else {
            // The length is limited to the body's capacity, and the copy gives the parser a
            // terminated string.
            const std::string strSdp(pstBody->szBody, std::min<size_t>(pstBody->u32BodyLen, SAI_BODY_MAX));
            PTM_SDP_INFO_S *pstSdp = nullptr;
            if ((u32Ret = PTM_SDP_Parse_Init(&pstSdp)) != BP_OK) {
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to init SDP parse..Err code:%u.", u32Ret);
            } else if ((u32Ret = PTM_SDP_Parsing(strSdp.c_str(), pstSdp)) != BP_OK) {
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse SDP from msg.SDP:(%.2048s)", strSdp.c_str());
            } else if (inet_pton(AF_INET, pstSdp->szConnAddr, &u32Addr) != 1) {
                u32Ret = BP_E_PARAM;
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to convert IP addr %s.Err:%u.", pstSdp->szConnAddr, 0);
            } else {
                u16Port = pstSdp->u16VideoPort;
                stMedia = PTM_SDP_VideoOfAnswer(strSdp, pstSdp->stF.u32Codec);
            }
            // Reached from each branch of the chain above, so a failed parse or a bad address
            // releases the parser's data too.
            PTM_SDP_Parse_Free(pstSdp);
        }
    }
    uint32_t u32Cid = pstMsg->cid, u32Did = pstMsg->did, u32Tid = pstMsg->tid, u32Rid = pstMsg->rid;
    bool bEnd = false; /* a 2xx nobody takes: ACK and BYE */
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        if (!FindBlock(pstMsg->u32CtlId, &it)) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find CB by index %u.Cid:%u.Rid:%u.Did:%u.Tid:%u.",
                    pstMsg->u32CtlId, pstMsg->cid, pstMsg->rid, pstMsg->did, pstMsg->tid);
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to proc INVITE response msg.");
            // A success without a block, for instance one that crossed a CANCEL, has still set up
            // a call at the camera, which must be acknowledged and then ended. A failure response
            // needs neither.
            bEnd = bOk;
        } else if (it->u8Status != SGC_DSM_STAT_INVITING) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error msg type %u received.", pstMsg->u32MsgType);
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to proc INVITE response msg.");
            return BP_E_PARAM;
        } else {
            u32Timer = TakeTimer(*it);
            pstRsp = it->pstSetupRsp;
            // The pending answer now belongs to this function. With the block's pointer cleared, a
            // BYE or release that runs after the unlock cannot free the message that is about to
            // be sent.
            it->pstSetupRsp = nullptr;
            if (bOk && u32Ret == BP_OK) {
                it->u32Did = u32Did;
                it->u32Tid = u32Tid;
                // The state changes before the media layer gets its answer further down, so a
                // start request sent right after that answer already finds the block in
                // WAIT_START.
                it->u8Status = SGC_DSM_STAT_WAIT_START;
                if (ArmTimer(*it, WaitStartTimeoutProc) != BP_OK)
                    SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed change CB state from %u to %u.", SGC_DSM_STAT_INVITING,
                            SGC_DSM_STAT_WAIT_START);
            } else {
                // A parse error is kept as the reason given to the media layer; a plain refusal by
                // the camera, which left u32Ret at BP_OK, becomes BP_E_FAILED.
                u32Ret = u32Ret != BP_OK ? u32Ret : static_cast<uint32_t>(BP_E_FAILED);
                bEnd = bOk; /* an answer that cannot be passed on ends the call */
                g_lstCB.erase(it);
            }
        }
    }
    Unregister(u32Timer);
    if (bEnd) {
        (void)SendInCall(pstMsg->u32CtlId, u32Cid, u32Did, u32Tid, u32Rid, SAI_MSG_ACK);
        (void)SendInCall(pstMsg->u32CtlId, u32Cid, u32Did, u32Tid, u32Rid, SAI_MSG_BYE);
    }
    // Null when the block was not found or the INVITE was made without a setup request; there is
    // then no one to answer.
    if (pstRsp == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK) {
        u32Ret = SendInviteOKRsp(pstRsp, u32Addr, u16Port, stMedia);
        if (u32Ret != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans INVITE OK response to VMP msg and send.");
        return u32Ret;
    }
    SGC_LOG(BP_LOG_DETAIL, 0, "Free Setup rsp msg index %p.", static_cast<void *>(pstRsp));
    if (SendPlainRsp(pstRsp, u32Ret) != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans INVITE error response to VMP msg and send.");
    return u32Ret;
}

uint32_t ByeMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    uint32_t u32Timer = 0;
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        BlockIt it;
        // Found by call ids, with g_mtxCB held until the block is erased. A BYE for a call that
        // SGC_DSM_Release has already dropped therefore ends in the error below and changes
        // nothing.
        if (!FindBlockByCall(pstMsg->cid, pstMsg->did, &it)) {
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find CB by index %u.", pstMsg->did);
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to proc BYE msg.");
            return BP_E_PARAM;
        }
        u32Timer = TakeTimer(*it);
        if (it->pstSetupRsp != nullptr)
            SGC_LOG(BP_LOG_DETAIL, 0, "Free Setup rsp msg index %p.", static_cast<void *>(it->pstSetupRsp));
        // A setup answer still pending is freed, not sent. No BYE goes back, as the camera has
        // ended the call itself.
        BP_FreeMsgData(it->pstSetupRsp);
        SGC_LOG(BP_LOG_NOTICE, BP_OK, "Camera ended session %u.", it->u32CBId);
        g_lstCB.erase(it);
    }
    Unregister(u32Timer);
    return BP_OK;
}

} // namespace

uint32_t SGC_DSM_MsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    switch (pstMsg->u32MsgType) {
    case SAI_MSG_RSP_FAILURE:
    case SAI_MSG_RSP_SUCCESS:
        // Responses are sorted by the request they answer. Those to BYE and CANCEL need no work,
        // because the block is erased before or without waiting for them.
        if (pstMsg->u32ReqMsgType == SAI_MSG_INVITE)
            return InviteRspProc(pstMsg);
        if (pstMsg->u32ReqMsgType != SAI_MSG_BYE && pstMsg->u32ReqMsgType != SAI_MSG_CANCEL)
            SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err req msg type %u.", pstMsg->u32ReqMsgType);
        return BP_OK;
    // The answer timer keeps running and is not extended, so a camera that rings without ever
    // answering is still cancelled when the timer fires.
    case SAI_MSG_RSP_PROVISIONAL: /* a camera's 100 or 180: the final answer follows */
        return BP_OK;
    case SAI_MSG_BYE: /* the stack has answered it 200 */
        return ByeMsgProc(pstMsg);
    case SAI_MSG_INVITE:
    case SAI_MSG_INFO: {
        /* no camera calls the recorder: answered so it does not retransmit */
        SAI_MSG_HEAD_S stHead = *pstMsg;
        stHead.u32ReqMsgType = pstMsg->u32MsgType;
        stHead.u32MsgType = SAI_MSG_RSP_FAILURE;
        stHead.u32IELen = 0;
        SAI_MSG_HEAD_S *pstRsp = nullptr;
        // 481 is the SIP status for a call or transaction that does not exist. The message is
        // freed after the send whether or not it went out.
        if (PTM_RspNoneBodySG2GB(&stHead, 481, &pstRsp) == BP_OK) {
            (void)SA_SipMsgSend(pstRsp);
            BP_MEM_FreeEx(&pstRsp, __FILE__, __LINE__);
        }
        return BP_OK;
    }
    default:
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err msg type %u.", pstMsg->u32MsgType);
        return BP_E_PARAM;
    }
}

uint32_t SGC_DSM_BlockCount()
{
    // Counts calls in every state, including those the camera has not answered yet.
    std::lock_guard<std::mutex> lk(g_mtxCB);
    return static_cast<uint32_t>(g_lstCB.size());
}

void SGC_DSM_Clear()
{
    std::list<Block> lst;
    {
        std::lock_guard<std::mutex> lk(g_mtxCB);
        // The blocks are moved out under the lock and cleaned up outside it, so unregistering can
        // wait for a running callback without a deadlock. That callback finds the list empty and
        // returns. Nothing is sent to the cameras or the media layer here.
        lst.swap(g_lstCB);
    }
    for (Block &st : lst) {
        Unregister(st.u32Timer);
        BP_FreeMsgData(st.pstSetupRsp);
    }
}

#undef SGC_LOG
