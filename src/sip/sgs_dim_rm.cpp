/*
 * sgs_dim: registration with the upper platform and keep-alive. One
 * registration block at most; its REGISTER and keep-alive MESSAGEs go out
 * through the SIP adapter on sgs_ctrl's stack and their answers come back
 * as 11016 records with the control id's owner byte 0x01.
 *
 * Everything runs in sgs_dim's platform context except the readers marked
 * "any context", which see only the atomics.
 */
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sg_com.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_time.h"

// Keeps one registration alive as a state machine around the single block g_upCB.
// SGS_RM_StartRegist creates the block and sends the first REGISTER; SGS_RM_SAIRspMsgProc brings
// in the answers, RegTimeOutProc and KATimeOutProc react to silence, and SGS_RM_ProcClientEvent
// brings in configuration and address changes. SGS_RM_ConvertCBStat picks the action for a state
// change from a matrix and stores the new state once that action succeeded. Several paths free the
// block or replace it with a new one, so a reference into it must not be used after such a call.
void DIM_IM_DelAllCB();
void DIM_AM_DelAllCB();
void DIM_NM_DelAllCB();

namespace {

constexpr uint32_t kRegMsgLen = 2720;
// Larger than kRegMsgLen because a keep-alive also carries the XML body from
// PTM_KeepaliveXMLEncSG2GB.
constexpr uint32_t kKaMsgLen = 10284;
// How long a sent REGISTER, unregister or keep-alive may stay unanswered. kRetryMs is the short
// pause before a new try; both run on the block's one answer timer.
constexpr uint32_t kAnswerWaitMs = 35000;
constexpr uint32_t kRetryMs = 3000;
constexpr uint32_t kFirstRegMs = 3000;
constexpr uint32_t kNoBlock = 51202;
constexpr uint32_t kNoField = 50103;
// Returned when a challenge reveals a new outside address that is not the local one: the REGISTER
// being built is dropped unsent, and a later one carries the new Contact.
constexpr uint32_t kNatMoved = 109;

// The values are row and column numbers of g_as8Matrix, so renumbering a state means reordering
// the matrix too. ST_IDLE also covers a block that exists and waits for its next try.
enum : uint8_t { ST_IDLE = 0, ST_REGISTERED = 1, ST_UNREGISTERING = 2, ST_REGISTERING = 3 };
enum : uint32_t { MODE_REGISTER = 0, MODE_UNREGISTER = 1 };

// Outlives a single attempt: retries run by RegTimeOutProc reuse the block with its counters,
// while a keep-alive loss frees it and starts from these defaults again.
struct RM_CB_S {
    uint32_t u32CcbIdx = 0;
    // Keep-alive ticks since the last 2xx. When it reaches the configured u8KeepAliveLost, the
    // platform counts as lost.
    uint8_t u8TimeOut = 0;
    uint8_t u8State = ST_IDLE;
    // Ticks since the last 2xx to a REGISTER; it decides when a tick refreshes the registration
    // instead of sending a keep-alive. Answers to keep-alives leave it alone.
    int16_t s16KATime = 0;
    // 1 once a REGISTER with credentials went out and its outcome is open. A 401 arriving then is
    // a refusal, not a first challenge.
    uint8_t u8Auth = 0;
    uint32_t u32SN = 0;
    // One slot for two uses, waiting for an answer and pausing before a retry; 0 means no timer
    // runs. The block's state tells RegTimeOutProc how to treat the expiry.
    uint32_t u32AnswerTimer = 0;
    uint32_t u32KATimer = 0;
    // Seconds. Starts as the configured value; a 2xx taken while registering replaces it with the
    // platform's Expires, if it has one, and later REGISTERs of this block ask for that value.
    uint32_t u32Expiry = 0;
    // The stack's ids, handed back to it in each REGISTER header. 0xFFFFFFFF in rid means no
    // registration is held, which __SGS_RM_ReRegist tests before releasing one.
    uint32_t rid = 0xFFFFFFFFu, cid = 0, did = 0, tid = 0;
};

std::unique_ptr<RM_CB_S> g_upCB;
// Not the same moment as g_bRegistered: that one turns true in SetState, this one becomes 1 only
// after the online event was sent.
std::atomic<uint8_t> g_u8RegStatus{0};
// 0 when registered, disabled or just started; 1 while an attempt is unanswered, after a timeout
// or a 408; 2 when a failure followed a REGISTER with credentials; 3 for another refusal.
std::atomic<uint8_t> g_u8ErrCode{0};
std::atomic<bool> g_bRegistered{false};
/* Where the platform sees the recorder (host order), 0 while unknown. */
uint32_t g_u32ReceivedIP = 0;
// Learnt from the Via of a 401 and, like the address, kept when the block is freed, so the next
// block's first REGISTER already carries the outside Contact.
uint16_t g_u16RPort = 0;
/* Datagram source of the registration's last 2xx (host order), 0: none. */
std::atomic<uint32_t> g_u32LastOkSrc{0};
// Guards the address and its valid flag as a pair, so that a reader cannot meet a new flag with an
// old address.
std::mutex g_mtxLocal;
BP_ADDR_S g_stLocal{};  /* g_mtxLocal */
bool g_bLocalValid = false; /* g_mtxLocal */

// Keeps the atomic mirror in step with the state. FreeCB and __SGS_RM_UnRegist clear the mirror
// themselves because they take the domain offline before, or without, a state change.
void SetState(uint8_t u8State)
{
    g_upCB->u8State = u8State;
    g_bRegistered = u8State == ST_REGISTERED;
}

// Accepts a slot with no timer, so callers need not check first. The id is cleared even when the
// platform refuses to unregister it; otherwise the slot would keep naming a dead timer.
void StopRegTimer(uint32_t *pu32Timer)
{
    if (*pu32Timer == 0)
        return;
    const uint32_t u32Ret = BP_TMR_Unregist(SGS_DIM_ModHandle(), *pu32Timer);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to unregist timer %lu.", static_cast<unsigned long>(*pu32Timer));
    *pu32Timer = 0;
}

void RegTimeOutProc(uint32_t, void *);
void KATimeOutProc(uint32_t, void *);

// Stops whatever the slot holds before arming it, so a wait replaces a pending retry and the
// reverse. On failure the id stays 0 and nothing will fire.
uint32_t StartAnswerTimer(uint32_t u32Ms)
{
    StopRegTimer(&g_upCB->u32AnswerTimer);
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = u32Ms, .pfnProc = RegTimeOutProc, .pArg = nullptr,
                      .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGS_DIM_ModHandle(), &stTmr);
    if (u32Ret == BP_OK)
        g_upCB->u32AnswerTimer = stTmr.u32TimerId;
    return u32Ret;
}

uint32_t StartRetryTimer()
{
    const uint32_t u32Ret = StartAnswerTimer(kRetryMs);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg reRegist timer.", u32Ret);
    return u32Ret;
}

uint32_t StartWaitTimer()
{
    const uint32_t u32Ret = StartAnswerTimer(kAnswerWaitMs);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg wait reg response timer.", u32Ret);
    return u32Ret;
}

// Does nothing without a block. Both timers must be stopped before the block goes, since their ids
// live in it. It tells nobody: callers that need the offline event or an unregister send them
// separately.
void FreeCB()
{
    if (!g_upCB)
        return;
    StopRegTimer(&g_upCB->u32AnswerTimer);
    StopRegTimer(&g_upCB->u32KATimer);
    g_upCB.reset();
    g_bRegistered = false;
    /* The learnt source speaks for the platform only while registered. */
    g_u32LastOkSrc = 0;
}

// Switches sgs_ctrl before the event goes out, so whoever handles the event already finds the new
// online state there. The event carries its meaning in the minor alone, without data.
void SendServerEvent(uint32_t u32Minor)
{
    SGS_CTRL_SetOnline(u32Minor == SGS_SERVER_ONLINE);
    BP_EVENT_S stEv = {.u32Major = EVENT_TYPE_MAJOR_GB_SERVER, .u32Minor = u32Minor, .u32DataLen = 0,
                       .pData = nullptr};
    const uint32_t u32Ret = BP_SendEvent(SGS_DIM_ModHandle(), &stEv);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send server event %u.", u32Minor);
}

/* A zeroed, aligned SAI buffer. */
struct SaiBuf {
    // Rounds up to whole 32-bit words for alignment: 2720 bytes give 680 words, 5 bytes would give
    // 2. u32Max keeps the size asked for, not the rounded one, as the limit for SAI_AddIE.
    explicit SaiBuf(uint32_t u32Len) : vec((u32Len + 3) / 4, 0), u32Max(u32Len) {}
    SAI_MSG_HEAD_S *Head() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vec.data()); }
    std::vector<uint32_t> vec;
    uint32_t u32Max;
};

void SetUser(const char *pszUser, uint8_t *pu8Present, uint16_t *pu16Len, char *pszDst, uint32_t u32Cap)
{
    *pu8Present = 1;
    *pu16Len = SAI_SetText(pszDst, u32Cap, pszUser);
}

// The host is the domain name when one is configured, otherwise the IPv4 address. The port is
// filled in both cases.
SAI_IE_FROM_S AddrRec(const char *pszUser, const char *pszDomain, uint32_t u32Ip, uint16_t u16Port)
{
    SAI_IE_FROM_S st{};
    SetUser(pszUser, &st.u8UserPresent, &st.u16UserLen, st.szUser, sizeof(st.szUser));
    if (pszDomain != nullptr && pszDomain[0] != '\0') {
        st.u16HostType = SAI_HOST_NAME;
        st.u16HostLen = SAI_SetText(st.szHost, sizeof(st.szHost), pszDomain);
    } else {
        st.u16HostType = SAI_HOST_IPV4;
        st.u32Ip = u32Ip;
    }
    st.u8PortPresent = 1;
    st.u16Port = u16Port;
    return st;
}

// Addresses the platform by its id at the configured IPv4 address and port.
// __SGS_RM_FillAuthIEToSAIMsg puts the same three values into the digest uri, so the two must
// change together.
SAI_IE_REQ_LINE_S ReqLine(uint8_t u8Method, const CFG_GB_DOMAIN_S &stConf)
{
    SAI_IE_REQ_LINE_S st{};
    st.u8Method = u8Method;
    SetUser(stConf.szServerId, &st.u8UserPresent, &st.u16UserLen, st.szUser, sizeof(st.szUser));
    st.u16HostType = SAI_HOST_IPV4;
    st.u32Ip = SGS_Ipv4Of(stConf.stServerAddr);
    st.u8PortPresent = 1;
    st.u16Port = stConf.u16ServerPort;
    return st;
}

// Fills one contact item and leaves the rest of the array zero; the callers shorten the element's
// length accordingly.
SAI_IE_CONTACT_S ContactRec(const char *pszUser, uint32_t u32Ip, uint16_t u16Port)
{
    SAI_IE_CONTACT_S st{};
    st.u16Num = 1;
    SAI_CONTACT_ITEM_S &c = st.astItem[0];
    SetUser(pszUser, &c.u8UserPresent, &c.u16UserLen, c.szUser, sizeof(c.szUser));
    c.u16HostType = SAI_HOST_IPV4;
    c.u32Ip = u32Ip;
    c.u8PortPresent = 1;
    c.u16Port = u16Port;
    return st;
}

/* Where the platform saw the message the answer belongs to: the first Via
 * entry's received/rport, else its sent-by. */
void ViaSeen(const SAI_IE_VIA_S &stVia, uint32_t *pu32Ip, uint16_t *pu16Port)
{
    const SAI_VIA_ITEM_S &st = stVia.astItem[0];
    *pu32Ip = st.u8RcvdPresent != 0 ? st.u32RcvdIp : st.u32Ip;
    *pu16Port = st.u8RportPresent != 0 ? st.u16Rport : st.u16Port;
}

// The assertion makes a mismatch in text capacity a compile error instead of a truncated realm or
// nonce, which would spoil the digest.
template <unsigned N, unsigned M>
void CopyAuthText(const SAI_AUTH_TEXT_S<N> &stSrc, SAI_AUTH_TEXT_S<M> *pstDst)
{
    static_assert(N == M);
    *pstDst = stSrc;
}

template <unsigned N>
void PutAuthText(const char *psz, SAI_AUTH_TEXT_S<N> *pstDst)
{
    pstDst->u8Present = 1;
    pstDst->u16Len = SAI_SetText(pstDst->szText, N, psz);
}

// Answers a digest challenge: copies its scheme, algorithm, realm and nonce, adds the user name
// and uri, has SG_CalcAuthResponse compute the response over those fields, and appends the
// finished element. On an error nothing is appended and the caller must not send the message.
uint32_t __SGS_RM_FillAuthIEToSAIMsg(const CFG_GB_DOMAIN_S &stConf, const SAI_IE_WWW_AUTHENTICATE_S &stChal,
                                     SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max)
{
    // A challenge without an algorithm passes, as digest authentication then means MD5: the length
    // is 0 and strncmp compares nothing. A given algorithm must be exactly MD5 in upper case. The
    // length test also stops a prefix such as MD, which strncmp over 2 characters would accept.
    const uint32_t u32AlgLen = stChal.stAlgorithm.u8Present != 0 ? stChal.stAlgorithm.u16Len : 0;
    if (strncmp(stChal.stAlgorithm.szText, "MD5", u32AlgLen < 128 ? u32AlgLen : 128) != 0 ||
        (u32AlgLen != 0 && u32AlgLen != 3)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unsupported scheme %.32s and algorithm %.128s.", stChal.stScheme.szText,
                stChal.stAlgorithm.szText);
        return BP_E_PARAM;
    }
    SG_AUTHORIZATION_FIELD_S stAz{};
    stAz.stHead = {SAI_IE_TYPE_AUTHORIZATION, sizeof(SAI_IE_AUTHORIZATION_S)};
    SAI_IE_AUTHORIZATION_S &v = stAz.stValue;
    v.stScheme = stChal.stScheme;
    CopyAuthText(stChal.stAlgorithm, &v.stAlgorithm);
    CopyAuthText(stChal.stRealm, &v.stRealm);
    CopyAuthText(stChal.stNonce, &v.stNonce);
    // Room for 32 characters, two quotes and the terminator. The quotes are part of the value
    // handed on; a longer user name is cut at 32.
    char szUser[48];
    (void)snprintf(szUser, sizeof(szUser), "\"%.32s\"", stConf.szUserName);
    PutAuthText(szUser, &v.stUserName);
    char szAddr[64] = {};
    (void)BP_inet_ntop(&stConf.stServerAddr, szAddr, sizeof(szAddr));
    char szServerId[48] = {};
    (void)snprintf(szServerId, sizeof(szServerId), "%.47s", stConf.szServerId);
    char szUriText[128];
    (void)snprintf(szUriText, sizeof(szUriText), "sip:%s@%s:%hu", szServerId, szAddr, stConf.u16ServerPort);
    // Holds the 127 characters szUriText can have at most, plus two quotes and the terminator: 130
    // bytes.
    char szUri[132]; /* the uri in double quotes */
    (void)snprintf(szUri, sizeof(szUri), "\"%s\"", szUriText);
    PutAuthText(szUri, &v.stUri);
    SG_AUTH_INFO_S stAuth{};
    memcpy(stAuth.szUser, stConf.szUserName, sizeof(stConf.szUserName));
    // Copies one byte less than the destination holds, so the zero fill above always leaves a
    // terminator.
    memcpy(stAuth.szPassword, stConf.szPassword, sizeof(stAuth.szPassword) - 1);
    char szResp[64] = {};
    // Must come after realm, nonce, user name and uri are in place, because the response is
    // computed from stAz. Changing one of them later would invalidate it.
    uint32_t u32Ret = SG_CalcAuthResponse(&stAuth, &stAz, szResp);
    memset(&stAuth, 0, sizeof(stAuth));
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to cal reg response, err is %u.", u32Ret);
        return u32Ret;
    }
    v.stResponse.u8Present = 1;
    v.stResponse.u16Len = SAI_SetText(v.stResponse.szText, sizeof(v.stResponse.szText), szResp, true);
    return SAI_AddIE(SAI_IE_TYPE_AUTHORIZATION, &v, sizeof(v), u32Max, pstMsg);
}

/* Builds a REGISTER; pstChal is the 11016 record of a 401 (its challenge
 * and Via), or nullptr. */
uint32_t __SGS_RM_Creat_Register_Msg(uint32_t u32Mode, const CFG_GB_DOMAIN_S &stConf, const VMP_SAI_TRANS_S *pstChal,
                                     SaiBuf *pstBuf)
{
    // Needs a live block. The low 24 bits of the control id carry the block index and the bits
    // above carry the owner, by which the answer finds its way back here.
    RM_CB_S &cb = *g_upCB;
    SAI_MSG_HEAD_S *pstMsg = pstBuf->Head();
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_RM | (cb.u32CcbIdx & 0xFFFFFFu), cb.rid, cb.cid, cb.did,
                       cb.tid, 0, SAI_MSG_REGISTER, pstMsg);
    BP_ADDR_S stLocal{};
    uint32_t u32Ret = CORE_GetLocalSockAddrEx(&stConf.stServerAddr, &stLocal);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP Addr, err is %u.", u32Ret);
        return u32Ret;
    }
    const uint32_t u32LocalIp = SGS_Ipv4Of(stLocal);
    SAI_IE_VIA_S stVia{};
    // Learns the outside address from the 401's Via. A changed address that differs from the local
    // one ends the build with kNatMoved: the refused REGISTER carried a stale Contact, so it is
    // not repeated with credentials. The running wait timer, or the next keep-alive tick, later
    // sends a REGISTER with the new Contact. If the address is the local one, the build goes on
    // with the new port.
    if (pstChal != nullptr && SGS_TransRead(pstChal, SAI_IE_TYPE_VIA, &stVia) && stVia.u16Num > 0) {
        uint32_t u32Ip = 0;
        uint16_t u16Port = 0;
        ViaSeen(stVia, &u32Ip, &u16Port);
        if (u32Ip != g_u32ReceivedIP || u16Port != g_u16RPort) {
            g_u32ReceivedIP = u32Ip;
            g_u16RPort = u16Port;
            if (g_u32ReceivedIP != u32LocalIp) {
                SGS_LOG(BP_LOG_ERROR, kNatMoved, "Update gu32ReceivedIP=%u,gu16RPort=%u.", g_u32ReceivedIP,
                        g_u16RPort);
                return kNatMoved;
            }
        }
    }
    // Prefers the learnt address and port so the platform can reach the recorder through address
    // translation. A learnt address without a port is paired with the own SIP port.
    const bool bLearnt = g_u32ReceivedIP != 0;
    const uint32_t u32ContactIp = bLearnt ? g_u32ReceivedIP : u32LocalIp;
    const uint16_t u16ContactPort = bLearnt && g_u16RPort != 0 ? g_u16RPort : SGS_CTRL_GetSIPPort();
    // A failure is only logged; the REGISTER is still built and sent.
    if (SA_SetGateway(SGS_CTRL_GetSIPHandle(), SGS_Ipv4Of(stConf.stServerAddr)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to set gateway to %u", SGS_Ipv4Of(stConf.stServerAddr));
    {
        // Remembers which local address leads to the platform. Address change events are compared
        // with it, so that changes on another interface are ignored.
        std::lock_guard<std::mutex> lk(g_mtxLocal);
        g_stLocal = stLocal;
        g_bLocalValid = true;
    }
    const SAI_IE_FROM_S stFrom = AddrRec(stConf.szDeviceId, stConf.szServerDomain, u32ContactIp, u16ContactPort);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_FROM, &stFrom, sizeof(stFrom), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add From IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    // From and To are the same record: in a SIP REGISTER, To names the address being registered,
    // here the device's own.
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_TO, &stFrom, sizeof(stFrom), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add To IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    const SAI_IE_REQ_LINE_S stReq = ReqLine(SA_APP_METHOD_REGISTER, stConf);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_REQUEST_LINE, &stReq, sizeof(stReq), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Request line IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    SAI_IE_WWW_AUTHENTICATE_S stChal{};
    // Without a challenge the REGISTER goes out with no Authorization, and the platform answers
    // 401 if it wants one.
    if (pstChal != nullptr && SGS_TransRead(pstChal, SAI_IE_TYPE_WWW_AUTHENTICATE, &stChal) &&
        (u32Ret = __SGS_RM_FillAuthIEToSAIMsg(stConf, stChal, pstMsg, pstBuf->u32Max)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Authorization IE to SAI message, err is %u", u32Ret);
        return u32Ret;
    }
    // The length leaves out seven items of the contact array, which ContactRec did not fill.
    const SAI_IE_CONTACT_S stContact = ContactRec(stConf.szDeviceId, u32ContactIp, u16ContactPort);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_CONTACT, &stContact, sizeof(SAI_IE_CONTACT_S) - 7 * sizeof(SAI_CONTACT_ITEM_S),
                            pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Contact IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    // In SIP an Expires of 0 removes the registration, so the unregister is an ordinary REGISTER
    // with this one value changed.
    const SAI_IE_U32_S stExp = {u32Mode == MODE_UNREGISTER ? 0u : cb.u32Expiry};
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Expires IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    return BP_OK;
}

/* Builds and sends a REGISTER; keeps the stack's registration id. */
uint32_t SGS_RM_RegistWithAuth(uint32_t u32Mode, const CFG_GB_DOMAIN_S &stConf, const VMP_SAI_TRANS_S *pstChal)
{
    SaiBuf stBuf(kRegMsgLen);
    uint32_t u32Ret = __SGS_RM_Creat_Register_Msg(u32Mode, stConf, pstChal, &stBuf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat Common Err Msg. err is %u.", u32Ret);
        return u32Ret;
    }
    u32Ret = SA_SipMsgSend(stBuf.Head());
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
        return u32Ret;
    }
    // The id comes back in the header of the buffer just sent. 0 means the stack gave none, and
    // the old id is kept.
    if (stBuf.Head()->rid != 0)
        g_upCB->rid = stBuf.Head()->rid;
    return BP_OK;
}

// Gives up the stack's registration with a message that is a bare header. The ids are forgotten
// even if sending fails, so they are not used for the next REGISTER.
uint32_t __SGS_RM_SendFreeCBSAIMsg()
{
    RM_CB_S &cb = *g_upCB;
    SaiBuf stBuf(sizeof(SAI_MSG_HEAD_S));
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_RM | (cb.u32CcbIdx & 0xFFFFFFu), cb.rid, cb.cid, cb.did,
                       cb.tid, 255, SAI_MSG_REG_REMOVE, stBuf.Head());
    const uint32_t u32Ret = SA_SipMsgSend(stBuf.Head());
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
    cb.rid = cb.cid = cb.did = cb.tid = 0xFFFFFFFFu;
    return u32Ret;
}

// Calls, alarms and notifications depend on the registration; their blocks must go before a new
// registration starts.
void DropOtherWork()
{
    DIM_IM_DelAllCB();
    DIM_AM_DelAllCB();
    DIM_NM_DelAllCB();
}

// Takes the domain offline at once, without waiting for the platform's answer: timers first, then
// the flags other contexts read, then the event and the dependent work. The REGISTER with Expires
// 0 goes last. The block survives, and the caller arms the timer for what follows.
uint32_t __SGS_RM_UnRegist(const CFG_GB_DOMAIN_S &stConf)
{
    StopRegTimer(&g_upCB->u32KATimer);
    StopRegTimer(&g_upCB->u32AnswerTimer);
    g_bRegistered = false;
    g_u32LastOkSrc = 0;
    SendServerEvent(SGS_SERVER_OFFLINE);
    DropOtherWork();
    SGS_LOG(BP_LOG_NOTICE, 0, "Domain offline.");
    return SGS_RM_RegistWithAuth(MODE_UNREGISTER, stConf, nullptr);
}

// A failed unregister is only logged, because the timer started here registers again after 3
// seconds anyway. When the new state is ST_IDLE, a 2xx to the unregister may come first;
// RegisterAnswer then starts the new registration without waiting for the timer.
uint32_t ReRegistAction(const CFG_GB_DOMAIN_S &stConf)
{
    if (__SGS_RM_UnRegist(stConf) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send unregister msg.");
    return StartRetryTimer();
}

// If the unregister cannot be sent, no answer will come to end the block, so it is freed right
// here and success is returned. Otherwise it is freed by the 2xx or by the expiry after 35
// seconds.
uint32_t UnRegistAction(const CFG_GB_DOMAIN_S &stConf)
{
    const uint32_t u32Ret = __SGS_RM_UnRegist(stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to unRegist. Err:%u.", u32Ret);
        FreeCB();
        return BP_OK;
    }
    const uint32_t u32T = StartAnswerTimer(kAnswerWaitMs);
    if (u32T != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32T, "Failed to start unRegist timer. Err:%u.", u32T);
    return u32T;
}

// The period is the configured interval in seconds, 60 giving 60000 ms; 0 is taken as one second.
// An older timer is stopped first, so a repeated call does not leave two running.
uint32_t StartKeepAliveAction(const CFG_GB_DOMAIN_S &stConf)
{
    StopRegTimer(&g_upCB->u32KATimer);
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = static_cast<uint32_t>(stConf.u16KeepAlive) * 1000u,
                      .pfnProc = KATimeOutProc,
                      .pArg = nullptr,
                      .u32TimerId = 0};
    if (stTmr.u32Expire == 0)
        stTmr.u32Expire = 1000u;
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGS_DIM_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg keep alive timer.", u32Ret);
        return u32Ret;
    }
    g_upCB->u32KATimer = stTmr.u32TimerId;
    return BP_OK;
}

/* The action matrix: [current][new]; -1 none (102), 0 no action, 1
 * re-register, 2 unregister, 3 start the keep-alive timer. */
const int8_t g_as8Matrix[4][4] = {
    {-1, -1, -1, 0},
    {1, -1, 2, 1},
    {1, -1, 2, 1},
    {1, 3, 2, 1},
};

// Runs the matrix action first and stores the state afterwards, so a failed action leaves the old
// state. For example, REGISTERING to REGISTERED starts the keep-alive timer, while IDLE to
// REGISTERING only stores the state. Callers must test g_upCB afterwards if they still need the
// block.
uint32_t SGS_RM_ConvertCBStat(uint8_t u8New, const CFG_GB_DOMAIN_S &stConf)
{
    const uint8_t u8Cur = g_upCB->u8State;
    if (u8Cur > 3 || u8New > 3)
        return BP_E_PARAM;
    SGS_LOG(BP_LOG_DETAIL, 0, "call procFunc of matrix[%u][%u].", u8Cur, u8New);
    uint32_t u32Ret = BP_OK;
    switch (g_as8Matrix[u8Cur][u8New]) {
    case -1:
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "NULL procFunc of matrix[%u][%u].", u8Cur, u8New);
        return BP_E_PARAM;
    case 1: u32Ret = ReRegistAction(stConf); break;
    case 2: u32Ret = UnRegistAction(stConf); break;
    case 3: u32Ret = StartKeepAliveAction(stConf); break;
    default: break;
    }
    // SetState writes into the block, so this test has to come before it.
    if (!g_upCB)
        return u32Ret; /* the unregister action gave the block up */
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc func(%u)(%u).", u8Cur, u8New);
        return u32Ret;
    }
    SetState(u8New);
    return BP_OK;
}

// Requires that no block exists; with one it refuses and leaves that block untouched. From here on
// each outcome arms the answer timer: 3 seconds after a failed build or send, 35 seconds after a
// successful one.
uint32_t SGS_RM_StartRegist(const CFG_GB_DOMAIN_S &stConf)
{
    if (g_upCB) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Alloc more once.");
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc CB for regist.");
        return BP_E_NOMEM;
    }
    g_upCB = std::make_unique<RM_CB_S>();
    g_upCB->u32Expiry = stConf.u32Expires;
    g_u8RegStatus = 0;
    g_u8ErrCode = 0;
    {
        // The address of the previous registration no longer counts. Until the message below is
        // built, no address event is rejected as belonging to another interface.
        std::lock_guard<std::mutex> lk(g_mtxLocal);
        g_stLocal = {};
        g_bLocalValid = false;
    }
    SaiBuf stBuf(kRegMsgLen);
    uint32_t u32Ret = __SGS_RM_Creat_Register_Msg(MODE_REGISTER, stConf, nullptr, &stBuf);
    if (u32Ret != BP_OK) {
        // The block stays in ST_IDLE here; the retry timer then leads through __SGS_RM_ReRegist to
        // the next attempt.
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat Common Err Msg. err is %u.", u32Ret);
        (void)StartRetryTimer();
        return u32Ret;
    }
    u32Ret = SA_SipMsgSend(stBuf.Head());
    if (stBuf.Head()->rid != 0)
        g_upCB->rid = stBuf.Head()->rid;
    // The error code becomes 1 as soon as the REGISTER was handed over, so a query before the
    // answer arrives reports no answer yet.
    g_u8RegStatus = 0;
    g_u8ErrCode = 1;
    (void)SGS_RM_ConvertCBStat(ST_REGISTERING, stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
        (void)StartRetryTimer();
        return u32Ret;
    }
    (void)StartWaitTimer();
    return BP_OK;
}

uint32_t ReadConf(CFG_GB_DOMAIN_S *pstConf)
{
    const uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, pstConf);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get GB basic info. Err:%u.", u32Ret);
    return u32Ret;
}

void FirstRegTimeOutProc(uint32_t, void *)
{
    CFG_GB_DOMAIN_S stConf{};
    if (ReadConf(&stConf) != BP_OK)
        return;
    const uint32_t u32Ret = SGS_RM_StartRegist(stConf);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to start regist. Err:%u.", u32Ret);
}

/* Keep-alive loss: the platform is gone; a new block registers. */
void __SGS_RM_KATimeOut(const CFG_GB_DOMAIN_S &stConf)
{
    // Unlike __SGS_RM_UnRegist, this sends no REGISTER with Expires 0, since nobody is expected to
    // answer. The release message needs the ids in the block and so goes out before FreeCB, and
    // the block must be gone before SGS_RM_StartRegist, which refuses a second one.
    StopRegTimer(&g_upCB->u32AnswerTimer);
    StopRegTimer(&g_upCB->u32KATimer);
    if (__SGS_RM_SendFreeCBSAIMsg() != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send free CB msg. Err:%u.", BP_E_GENERAL);
    DropOtherWork();
    FreeCB();
    SendServerEvent(SGS_SERVER_OFFLINE);
    SGS_LOG(BP_LOG_NOTICE, 0, "Domain offline.");
    const uint32_t u32Ret = SGS_RM_StartRegist(stConf);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to start regist. Err code:%u.", u32Ret);
}

// Builds the MESSAGE with the device as sender and the platform as target. From and Contact carry
// the local address and SIP port here, not the learnt outside address that a REGISTER uses.
uint32_t __SGS_RM_Creat_KeepAlive_Msg(const CFG_GB_DOMAIN_S &stConf, SaiBuf *pstBuf)
{
    RM_CB_S &cb = *g_upCB;
    SAI_MSG_HEAD_S *pstMsg = pstBuf->Head();
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_RM | (cb.u32CcbIdx & 0xFFFFFFu), 0, 0, 0, 0, 0,
                       SAI_MSG_MESSAGE, pstMsg);
    BP_ADDR_S stLocal{};
    uint32_t u32Ret = CORE_GetLocalSockAddrEx(&stConf.stServerAddr, &stLocal);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP Addr, err is %u.", u32Ret);
        return u32Ret;
    }
    const uint32_t u32LocalIp = SGS_Ipv4Of(stLocal);
    const SAI_IE_FROM_S stFrom = AddrRec(stConf.szDeviceId, stConf.szServerDomain, u32LocalIp, SGS_CTRL_GetSIPPort());
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_FROM, &stFrom, sizeof(stFrom), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add From IE to SAI message");
        return u32Ret;
    }
    const SAI_IE_FROM_S stTo =
        AddrRec(stConf.szServerId, nullptr, SGS_Ipv4Of(stConf.stServerAddr), stConf.u16ServerPort);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_TO, &stTo, sizeof(stTo), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add To IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    const SAI_IE_REQ_LINE_S stReq = ReqLine(SA_APP_METHOD_MESSAGE, stConf);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_REQUEST_LINE, &stReq, sizeof(stReq), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Request line IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    const SAI_IE_CONTACT_S stContact = ContactRec(stConf.szDeviceId, u32LocalIp, SGS_CTRL_GetSIPPort());
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_CONTACT, &stContact, sizeof(SAI_IE_CONTACT_S) - 7 * sizeof(SAI_CONTACT_ITEM_S),
                            pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Contact IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    // The time after which silence counts as loss: 3 allowed losses at 60 seconds give 180.
    const SAI_IE_U32_S stExp = {static_cast<uint32_t>(stConf.u8KeepAliveLost) * stConf.u16KeepAlive};
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Expires IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    // Raised just before encoding, so the first keep-alive of a block carries 1 and a build that
    // failed earlier uses up no number.
    cb.u32SN++;
    auto upBody = std::make_unique<PTM_BODY_FIELD_S>();
    memset(upBody.get(), 0, sizeof(PTM_BODY_FIELD_S));
    PTM_KeepaliveXMLEncSG2GB(cb.u32SN, stConf.szDeviceId, 8192, upBody.get());
    if ((u32Ret = SAI_AddMsgIE(&upBody->stHead, pstBuf->u32Max, pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add Body IE to SAI message, err is %u.", u32Ret);
        return u32Ret;
    }
    return BP_OK;
}

// One tick: either declares the platform lost, sends a keep-alive, or refreshes the registration.
// The counters rise first, so a tick that cannot read the configuration or fails to send still
// counts towards the loss.
void __SGS_RM_KeepAlive()
{
    RM_CB_S &cb = *g_upCB;
    cb.s16KATime++;
    cb.u8TimeOut++;
    CFG_GB_DOMAIN_S stConf{};
    if (ReadConf(&stConf) != BP_OK)
        return;
    // With 3 allowed losses, ticks 1 and 2 still send and tick 3 gives up, unless a 2xx reset the
    // count in between. cb refers to a freed block after the call, hence the immediate return.
    if (cb.u8TimeOut >= stConf.u8KeepAliveLost) {
        __SGS_RM_KATimeOut(stConf);
        return;
    }
    // Stands in for an interval of 0, which would divide by zero; StartKeepAliveAction uses the
    // same one second.
    const uint32_t u32Interval = stConf.u16KeepAlive == 0 ? 1u : stConf.u16KeepAlive;
    const auto s16Periods = static_cast<int16_t>(cb.u32Expiry / u32Interval);
    uint32_t u32Ret = BP_OK;
    // Refreshes one interval before the registration runs out. With 3600 seconds granted and a
    // tick each 60, there are 60 periods: ticks 1 to 58 send keep-alives and tick 59, at 3540
    // seconds, sends a REGISTER. Only a 2xx to it resets s16KATime, so an unanswered refresh is
    // repeated at the next tick.
    if (cb.s16KATime + 1 < s16Periods) {
        SaiBuf stBuf(kKaMsgLen);
        u32Ret = __SGS_RM_Creat_KeepAlive_Msg(stConf, &stBuf);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat Common Err Msg. err is %u.", u32Ret);
        else if ((u32Ret = SA_SipMsgSend(stBuf.Head())) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Sip Msg. err is %u.", u32Ret);
    } else if ((u32Ret = SGS_RM_RegistWithAuth(MODE_REGISTER, stConf, nullptr)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send regist msg. Err is %u.", u32Ret);
    }
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send keep alive msg. Err:%u.", u32Ret);
        return;
    }
    if (StartAnswerTimer(kAnswerWaitMs) != BP_OK)
        SGS_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "[err:%u]Failed to reg wait keep alive response timer.", BP_E_GENERAL);
}

void KATimeOutProc(uint32_t, void *)
{
    if (!g_upCB) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find CB by index %lu.", 0ul);
        return;
    }
    // The periodic timer acts only for a registered block; in other states the answer timer drives
    // the attempts.
    if (g_upCB->u8State != ST_REGISTERED) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error CB state:%hu.", static_cast<unsigned short>(g_upCB->u8State));
        return;
    }
    __SGS_RM_KeepAlive();
}

// The retry step for a block that is idle or registering. A registration the stack still holds is
// released first, so the new REGISTER starts with fresh ids. A failure to read the configuration,
// build or send arms the 3-second retry again.
void __SGS_RM_ReRegist()
{
    if (g_upCB->rid != 0xFFFFFFFFu)
        (void)__SGS_RM_SendFreeCBSAIMsg();
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = ReadConf(&stConf);
    if (u32Ret == BP_OK)
        u32Ret = SGS_RM_RegistWithAuth(MODE_REGISTER, stConf, nullptr);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to reRegist. Err:%u.", u32Ret);
        (void)StartRetryTimer();
        return;
    }
    // Skipped when already registering: that matrix entry is the re-register action, which would
    // unregister what was just sent. From ST_IDLE the change has no action of its own.
    if (g_upCB->u8State != ST_REGISTERING)
        (void)SGS_RM_ConvertCBStat(ST_REGISTERING, stConf);
    if (g_upCB)
        (void)StartWaitTimer();
}

void RegTimeOutProc(uint32_t, void *)
{
    if (!g_upCB) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find CB by index %lu.", 0ul);
        return;
    }
    // Cleared before the state is looked at, so the code below does not try to unregister a timer
    // that has already fired.
    g_upCB->u32AnswerTimer = 0; /* one-shot: spent */
    switch (g_upCB->u8State) {
    // A single unanswered keep-alive is not a loss; the count of missed ticks decides, checked
    // against the current configuration.
    case ST_REGISTERED: {
        CFG_GB_DOMAIN_S stConf{};
        if (ReadConf(&stConf) == BP_OK && g_upCB->u8TimeOut >= stConf.u8KeepAliveLost)
            __SGS_RM_KATimeOut(stConf);
        break;
    }
    // The platform did not answer the unregister in time. The domain was announced offline when
    // the unregister was sent, so the block just goes.
    case ST_UNREGISTERING: FreeCB(); break;
    case ST_IDLE:
    case ST_REGISTERING:
        g_u8RegStatus = 0;
        g_u8ErrCode = 1;
        __SGS_RM_ReRegist();
        break;
    default: SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error CB state %u.", g_upCB->u8State); break;
    }
}

/* Sets the clock from the platform's Date, when NTP does not own it. */
void __SGS_RM_SyncDate(const char *pszDate, const CFG_GB_DOMAIN_S &stConf)
{
    CORE_CFG_TIME_S stTime{};
    uint32_t u32Ret = Cfg_Get(CFG_TIME_CMD, &stTime);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time info from config. Err code:%u.", u32Ret);
    else if (stTime.u32NtpEnable == 1) {
        SGS_LOG(BP_LOG_DETAIL, 0, "NTP enable, not sync time from SIP msg.");
        return;
    }
    struct tm stNow{};
    BP_TIME_ZONE_S stZone{};
    if ((u32Ret = BP_GetTimeWithZone(&stNow, &stZone, 0)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time, err[%u]", u32Ret);
        return;
    }
    int s32Y = 0, s32Mon = 0, s32D = 0, s32H = 0, s32Min = 0, s32S = 0;
    // All six numbers are required; text after the seconds, such as a fraction, is ignored.
    if (sscanf(pszDate, "%d-%d-%dT%d:%d:%d", &s32Y, &s32Mon, &s32D, &s32H, &s32Min, &s32S) < 6) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "The value of date(%s) is invalid.", pszDate);
        return;
    }
    /* A platform's clock far from now is more likely wrong than ours. */
    if (s32Y < 2020 || s32Y > 2099 || s32Mon < 1 || s32Mon > 12 || s32D < 1 || s32D > 31 || s32H < 0 || s32H > 23 ||
        s32Min < 0 || s32Min > 59 || s32S < 0 || s32S > 60) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "The value of date(%s) is out of range, ignored.", pszDate);
        return;
    }
    // Adds two seconds but stays within the minute, which avoids a carry into minutes, hours or
    // the date: 30 becomes 32, while 58 becomes 59.
    s32S = s32S + 2 > 59 ? 59 : s32S + 2;
    // Leaves a clock alone that is at most one second off with all other fields equal: for a Date
    // ending in second 30, the clock's seconds 31 to 33 count as in time. It saves a time change
    // at each refresh.
    if (s32S - stNow.tm_sec <= 1 && stNow.tm_sec - s32S <= 1 && s32Min == stNow.tm_min && s32H == stNow.tm_hour &&
        s32D == stNow.tm_mday && s32Mon == stNow.tm_mon + 1 && s32Y == stNow.tm_year + 1900) {
        SGS_LOG(BP_LOG_NOTICE, 0, "The value of date(%s) need not to synchronous.", pszDate);
        return;
    }
    uint8_t u8Zone = 0;
    if ((u32Ret = PTM_SwitchTimeEnum(stZone.s32OffsetMin, &u8Zone)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to switch time zone. Err:%u.", u32Ret);
        return;
    }
    // struct tm counts years from 1900 and months from 0. The daylight saving flag is taken over
    // from the current local time, as the Date text carries none.
    struct tm stSet{};
    stSet.tm_year = s32Y - 1900;
    stSet.tm_mon = s32Mon - 1;
    stSet.tm_mday = s32D;
    stSet.tm_hour = s32H;
    stSet.tm_min = s32Min;
    stSet.tm_sec = s32S;
    stSet.tm_isdst = stNow.tm_isdst;
    /* The Date is the platform's wall clock in the recorder's zone. */
    const int64_t s64Time = BP_MkTime(&stSet);

    const uint32_t hMod = SGS_DIM_ModHandle();
    uint32_t u32DstId = 0;
    // The clock is not set here; a time configuration request goes to the conf module, which is
    // looked up by name on each call.
    if ((u32Ret = BP_GetModuleID(hMod, "conf", &u32DstId)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Dst module ID by name %s, u32Ret %u.", "conf", u32Ret);
        return;
    }
    VMP_OBJ_PTR<VMP_TIME_CFG_MSG_S> upObj(VMP_CreateTimeCfgMsg(SGS_DIM_ModId(), nullptr, nullptr));
    if (upObj == nullptr) {
        SGS_LOG(BP_LOG_ERROR, 50002, "Failed to create time sync VMP msg.");
        return;
    }
    if ((u32Ret = VMP_Encode_Req(upObj.get())) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode req msg.", u32Ret);
        BP_FreeMsgData(upObj->pstReqMsg);
        return;
    }
    // The bodies point into the encoded request, so they can be read only after the encoding, and
    // each is checked before it is filled.
    VMP_USER_LOG_INFO_S *pstUser = upObj->stUserLog.Body();
    if (pstUser == nullptr || upObj->stZone.Body() == nullptr || upObj->stFlags.Body() == nullptr ||
        upObj->stTime.Body() == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to encode req msg.", static_cast<uint32_t>(BP_E_GENERAL));
        BP_FreeMsgData(upObj->pstReqMsg);
        return;
    }
    (void)snprintf(pstUser->szUserName, sizeof(pstUser->szUserName), "%.19s", stConf.szUserName);
    pstUser->u32LoginID = VMP_LOGIN_ID_INNER;
    pstUser->stUserAddr = stConf.stServerAddr;
    upObj->stZone.Body()->u8TimeZone = u8Zone;
    upObj->stFlags.Body()->u8Flags = 0x20;
    upObj->stTime.Body()->u32Value = static_cast<uint32_t>(s64Time);
    VMP_SetReqMsgHead(VMP_MSG_TIME_CFG, SGS_DIM_NextSeq(), SGS_DIM_ModId(), u32DstId, hMod, upObj.get());
    if ((u32Ret = BP_SendAsyncMsg(hMod, u32DstId, upObj->pstReqMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send VMP SAI msg.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sys time msg. Err code:%u.", u32Ret);
    }
    // Reached after a successful and after a failed send: this function frees the request itself
    // on each path after encoding.
    BP_FreeMsgData(upObj->pstReqMsg);
}

// An answer without a Date leaves the clock alone. The last byte is forced to zero because the
// text is parsed and logged as a C string.
void SyncDateOf(const VMP_SAI_TRANS_S *pstTrans, const CFG_GB_DOMAIN_S &stConf)
{
    SAI_IE_DATE_S stDate{};
    if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_DATE, &stDate))
        return;
    stDate.szText[sizeof(stDate.szText) - 1] = '\0';
    __SGS_RM_SyncDate(stDate.szText, stConf);
}

// Compares the Via of an answer with the address learnt from the last challenge. As long as either
// half is unknown it reports no change, so a registration that was never challenged is not
// restarted on this ground.
bool IsRemoteIpOrPortChanged(const VMP_SAI_TRANS_S *pstTrans)
{
    SAI_IE_VIA_S stVia{};
    if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_VIA, &stVia) || stVia.u16Num == 0)
        return false;
    uint32_t u32Ip = 0;
    uint16_t u16Port = 0;
    ViaSeen(stVia, &u32Ip, &u16Port);
    SGS_LOG(BP_LOG_NOTICE, 0, "Via ip: %u, Via port: %hu, currentRIp: %u, currentRport: %hu.", u32Ip, u16Port,
            g_u32ReceivedIP, g_u16RPort);
    return g_u32ReceivedIP != 0 && g_u16RPort != 0 && (u32Ip != g_u32ReceivedIP || u16Port != g_u16RPort);
}

// The address the answer's datagram came from, which may differ from the configured server. It
// gives 0 when the record holds none, and 0 matches no source in SGS_RM_IsPlatformSource.
uint32_t AnswerSource(const VMP_SAI_TRANS_S *pstTrans)
{
    SAI_IE_VIA_S stVia{};
    if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_VIA, &stVia) || stVia.u16Num == 0)
        return 0;
    return stVia.astItem[0].u8SrcPresent != 0 ? stVia.astItem[0].u32SrcIp : 0;
}

// Handles the answer to a REGISTER in three groups: 2xx, 401 and other failures. The request may
// have been a registration, a refresh or an unregister; the block's state tells which. After
// FreeCB the reference cb is dead, so those branches return without touching it.
uint32_t RegisterAnswer(const VMP_SAI_TRANS_S *pstTrans, uint16_t u16Status, const CFG_GB_DOMAIN_S &stConfIn)
{
    RM_CB_S &cb = *g_upCB;
    const VMP_SAI_HEAD_S &stHead = pstTrans->stHead;
    CFG_GB_DOMAIN_S stConf = stConfIn;
    if (stHead.u32MsgType == SAI_MSG_RSP_SUCCESS) {
        StopRegTimer(&cb.u32AnswerTimer);
        switch (cb.u8State) {
        case ST_UNREGISTERING:
            FreeCB();
            SendServerEvent(SGS_SERVER_OFFLINE);
            return BP_OK;
        // An idle block that gets a 2xx had its unregister confirmed. The configuration is read
        // again, so the new registration uses changed settings.
        case ST_IDLE: {
            FreeCB();
            SendServerEvent(SGS_SERVER_OFFLINE);
            if (ReadConf(&stConf) == BP_OK && SGS_RM_StartRegist(stConf) != BP_OK)
                SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start regist.");
            return BP_OK;
        }
        case ST_REGISTERING: {
            g_u8ErrCode = 0;
            if (ReadConf(&stConf) != BP_OK)
                SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to load RM's config. err is %u.", BP_E_GENERAL);
            g_u32LastOkSrc = AnswerSource(pstTrans);
            (void)SGS_RM_ConvertCBStat(ST_REGISTERED, stConf);
            /* the intake opens before the status reads registered: a
             * platform may send its first request the moment it does */
            SendServerEvent(SGS_SERVER_ONLINE);
            g_u8RegStatus = 1;
            // Keeps the ids of the confirmed registration, so that refreshes and the unregister
            // refer to it.
            cb.rid = stHead.u32Rid;
            cb.cid = stHead.u32Cid;
            cb.did = stHead.u32Did;
            cb.tid = stHead.u32Tid;
            SAI_IE_U32_S stExp{};
            if (SGS_TransRead(pstTrans, SAI_IE_TYPE_EXPIRES, &stExp))
                cb.u32Expiry = stExp.u32Value;
            cb.u8TimeOut = 0;
            cb.s16KATime = 0;
            cb.u8Auth = 0;
            SyncDateOf(pstTrans, stConf);
            return BP_OK;
        }
        // A refresh succeeded: the counters restart, but no event is sent and the keep-alive timer
        // keeps its rhythm.
        case ST_REGISTERED:
            g_u32LastOkSrc = AnswerSource(pstTrans);
            cb.u8TimeOut = 0;
            cb.s16KATime = 0;
            cb.u8Auth = 0;
            SyncDateOf(pstTrans, stConf);
            return BP_OK;
        default: SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error CB state %u.", cb.u8State); return BP_E_GENERAL;
        }
    }
    if (u16Status == 401) {
        if (SGS_TransField(pstTrans, SAI_IE_TYPE_WWW_AUTHENTICATE) == nullptr) {
            SGS_LOG(BP_LOG_ERROR, kNoField, "Failed to get WWW-AUTHENTICATE line IE from SAI Msg.");
            return kNoField;
        }
        // The answer to the challenge has to continue the exchange that was challenged, so its ids
        // are taken before the next REGISTER is built.
        cb.rid = stHead.u32Rid;
        cb.cid = stHead.u32Cid;
        cb.did = stHead.u32Did;
        cb.tid = stHead.u32Tid;
        if (cb.u8Auth == 0) {
            // The challenged request is repeated in kind: for an idle or unregistering block it
            // was the unregister, so the repeat again carries Expires 0.
            const uint32_t u32Mode =
                cb.u8State == ST_IDLE || cb.u8State == ST_UNREGISTERING ? MODE_UNREGISTER : MODE_REGISTER;
            // u8Auth is set only if the REGISTER went out. After kNatMoved it stays 0, so the next
            // 401 is treated as a first challenge again.
            const uint32_t u32Ret = SGS_RM_RegistWithAuth(u32Mode, stConf, pstTrans);
            if (u32Ret != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to regist with authorize. Err:%u.", u32Ret);
            else
                cb.u8Auth = 1;
            return BP_OK;
        }
        // Here the domain goes offline through ReRegistAction, and a fresh REGISTER without
        // credentials follows after 3 seconds. An idle or unregistering block skips this; its
        // running timer ends the exchange.
        if (cb.u8State == ST_REGISTERED || cb.u8State == ST_REGISTERING) {
            /* The credentials were refused: no second try with this challenge. */
            g_u8RegStatus = 0;
            g_u8ErrCode = 2;
            cb.u8Auth = 0;
            if (__SGS_RM_SendFreeCBSAIMsg() != BP_OK)
                cb.rid = cb.cid = cb.did = cb.tid = 0xFFFFFFFFu;
            (void)SGS_RM_ConvertCBStat(ST_REGISTERING, stConf);
        }
        return BP_OK;
    }
    StopRegTimer(&cb.u32AnswerTimer);
    // Saved before the flag is cleared, because it decides the error code: a 403 after credentials
    // gives 2, the same 403 without them gives 3, and a 408 gives 1 either way.
    const bool bAuthPending = cb.u8Auth != 0;
    cb.u8Auth = 0;
    if (cb.u8State == ST_IDLE || cb.u8State == ST_REGISTERING) {
        g_u8RegStatus = 0;
        g_u8ErrCode = u16Status == 408 ? 1 : bAuthPending ? 2 : 3;
        (void)StartRetryTimer();
    }
    return BP_OK;
}

} // namespace

// The timer id is not kept, so this start cannot be called off. If a block exists by the time it
// fires, SGS_RM_StartRegist refuses and the block stays.
uint32_t SGS_RM_StartFirstRegistTimer()
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = kFirstRegMs, .pfnProc = FirstRegTimeOutProc,
                      .pArg = nullptr, .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGS_DIM_ModHandle(), &stTmr);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg first Regist timer.", u32Ret);
    return u32Ret;
}

// Routes an answer by the request it belongs to. Without a block the answer is dropped, for
// instance a late one to a registration already given up.
uint32_t SGS_RM_SAIRspMsgProc(const VMP_SAI_TRANS_S *pstTrans)
{
    if (!g_upCB) {
        SGS_LOG(BP_LOG_ERROR, kNoBlock, "Failed to get register msg CB.");
        return kNoBlock;
    }
    SAI_IE_STATUS_LINE_S stStatus{};
    if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_STATUS_LINE, &stStatus)) {
        SGS_LOG(BP_LOG_ERROR, kNoField, "Failed to get status line IE from SAI Msg.");
        return kNoField;
    }
    CFG_GB_DOMAIN_S stConf{};
    (void)ReadConf(&stConf);
    const VMP_SAI_HEAD_S &stHead = pstTrans->stHead;
    if (stHead.u32ReqMsgType == SAI_MSG_REGISTER)
        return RegisterAnswer(pstTrans, stStatus.u16Status, stConf);
    // Only a 2xx to a keep-alive counts. Other answers are ignored, so u8TimeOut keeps rising
    // until the loss is declared.
    if (stHead.u32ReqMsgType == SAI_MSG_MESSAGE) {
        if (stHead.u32MsgType != SAI_MSG_RSP_SUCCESS)
            return BP_OK;
        StopRegTimer(&g_upCB->u32AnswerTimer);
        g_upCB->u8TimeOut = 0;
        g_u32LastOkSrc = AnswerSource(pstTrans);
        // The outside address moved, so the Contact the platform holds is stale. Going to ST_IDLE
        // unregisters and registers again; the new address itself is learnt from the next
        // challenge, not here.
        if (IsRemoteIpOrPortChanged(pstTrans) && g_upCB->u8State == ST_REGISTERED) {
            const uint32_t u32Ret = SGS_RM_ConvertCBStat(ST_IDLE, stConf);
            if (u32Ret != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to trange CB state from %u to %u.", ST_REGISTERED, ST_IDLE);
        }
        return BP_OK;
    }
    SGS_LOG(BP_LOG_ERROR, kNoField, "Invalid req msg type %u.", stHead.u32ReqMsgType);
    return kNoField;
}

// Brings the registration in line with the current configuration. Without a block it starts one if
// enabled; with one it unregisters when disabled, otherwise it registers anew even if nothing
// relevant changed.
void SGS_RM_ProcClientEvent(const SGS_GB_CONF_NOTIFY_INFO_S *, uint32_t u32Major, const void *pSysData,
                            uint32_t u32SysLen)
{
    CFG_GB_DOMAIN_S stConf{};
    if (Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get GB basic info.");
        return;
    }
    if (!g_upCB) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get RM CB by index %u.", 0u);
        if (stConf.u8Enable != 0 && SGS_RM_StartRegist(stConf) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start regist.");
        return;
    }
    // The data begins with the old address. If that is known not to be the one used towards the
    // platform, the registration is left as it is.
    if (u32Major == 1) {
        BP_ADDR_S stOld{};
        if (pSysData == nullptr || u32SysLen < 2 * sizeof(BP_ADDR_S))
            return;
        memcpy(&stOld, pSysData, sizeof(stOld));
        std::lock_guard<std::mutex> lk(g_mtxLocal);
        if (g_bLocalValid && stOld.u16Family == BP_ADDR_FAMILY_IPV4 && g_stLocal.u16Family == BP_ADDR_FAMILY_IPV4 &&
            memcmp(stOld.au8Addr, g_stLocal.au8Addr, 4) != 0)
            return; /* another interface's address */
    }
    const uint8_t u8From = g_upCB->u8State;
    uint32_t u32Ret = BP_OK;
    uint8_t u8To = ST_IDLE;
    if (stConf.u8Enable == 0) {
        g_u8RegStatus = 0;
        g_u8ErrCode = 0;
        u8To = ST_UNREGISTERING;
        if (u8From == ST_IDLE) {
            /* Idle between attempts: the pending retry must not register again. */
            FreeCB();
            return;
        }
        u32Ret = SGS_RM_ConvertCBStat(ST_UNREGISTERING, stConf);
    } else if (u8From != ST_IDLE) {
        u32Ret = SGS_RM_ConvertCBStat(ST_IDLE, stConf);
    } else {
        // Nothing is registered, so there is nothing to unregister: the REGISTER goes out at once,
        // and the timer armed below replaces a pending retry.
        g_upCB->rid = g_upCB->cid = g_upCB->did = g_upCB->tid = 0xFFFFFFFFu;
        u32Ret = SGS_RM_RegistWithAuth(MODE_REGISTER, stConf, nullptr);
        if (u32Ret != BP_OK) {
            if (StartRetryTimer() != BP_OK)
                SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Reg reRegist timer. Err:%u.", BP_E_GENERAL);
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to regist. Err:%u.", u32Ret);
        } else {
            (void)StartWaitTimer();
        }
        return;
    }
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to trange CB state from %u to %u.", u8From, u8To);
}

// Writes both results or, if either pointer is null, neither. The two values are loaded one after
// the other, so a change in between can show in just one of them.
uint32_t SGS_RM_QryRegStatus(uint8_t *pu8RegStatus, uint8_t *pu8ErrCode)
{
    if (pu8RegStatus == nullptr || pu8ErrCode == nullptr) {
        /* the low word of each address: null or not is what it tells */
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ptr is NULL.pu8RegStatus:%x,pu8ErrCode:%x.",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pu8RegStatus)),
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pu8ErrCode)));
        return BP_E_PARAM;
    }
    *pu8RegStatus = g_u8RegStatus.load();
    *pu8ErrCode = g_u8ErrCode.load();
    return BP_OK;
}

// True only when both addresses are known IPv4 addresses and differ. With no local address stored
// yet the answer is false, meaning the change may concern the registration.
bool SGS_RM_IsOtherAddress(const BP_ADDR_S &stOld)
{
    std::lock_guard<std::mutex> lk(g_mtxLocal);
    return g_bLocalValid && stOld.u16Family == BP_ADDR_FAMILY_IPV4 && g_stLocal.u16Family == BP_ADDR_FAMILY_IPV4 &&
           memcmp(stOld.au8Addr, g_stLocal.au8Addr, 4) != 0;
}

bool SGS_RM_IsRegistered()
{
    return g_bRegistered.load();
}

uint32_t SGS_RM_LastOkSource()
{
    return g_u32LastOkSrc.load();
}

bool SGS_RM_IsPlatformSource(uint32_t u32SrcIp, const CFG_GB_DOMAIN_S &stConf)
{
    // Needed because 0 also stands for no known source in g_u32LastOkSrc; without this test an
    // unknown sender would match an unknown platform.
    if (u32SrcIp == 0)
        return false;
    if (stConf.stServerAddr.u16Family == BP_ADDR_FAMILY_IPV4 && u32SrcIp == SGS_Ipv4Of(stConf.stServerAddr))
        return true;
    // Covers a platform that answers from another address than the configured one. This match ends
    // when the domain goes offline, as the stored source is cleared then.
    return u32SrcIp == g_u32LastOkSrc.load();
}

void SGS_RM_MT_ShowCcbInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    if (!g_upCB)
        return;
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "CcbIdx", "CBState", "TimeOut", "KATime");
    BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12hd", g_upCB->u32CcbIdx, g_upCB->u8State, g_upCB->u8TimeOut,
               g_upCB->s16KATime);
}

// Drops everything silently, with no unregister and no event. It also forgets the learnt outside
// address, which SGS_RM_StartRegist would keep.
void SGS_RM_Reset()
{
    FreeCB();
    g_u8RegStatus = 0;
    g_u8ErrCode = 0;
    g_u32ReceivedIP = 0;
    g_u16RPort = 0;
    std::lock_guard<std::mutex> lk(g_mtxLocal);
    g_stLocal = {};
    g_bLocalValid = false;
}
