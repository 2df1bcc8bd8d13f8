/*
 * The GB/T 28181 camera side: the recorder as SIP server of its GB/T 28181
 * cameras over UDP. Cameras register (digest against the credential the
 * recorder holds for the channel) and send keep-alives; the recorder asks
 * them for live streams (INVITE with its receive port, ACK, BYE) and sends
 * MANSCDP control and query messages. libosip2 parses and prints every
 * message; one receive thread answers requests, matches responses to the
 * waiting caller and takes silent cameras offline on the platform clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <osipparser2/osip_parser.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "platform/bp/bp_mt.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"
#include "src/frame/core_text.h"
#include "src/oag/oag_dev.h"
#include "src/rm/rm_internal.h" /* record 213, written by the channel registry */
#include "src/sip/sgc_camera.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_request.h"
#include "src/sip/ptm_wrap.h"

#define SGC_E_NO_RESOLUTION 50201u

#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

constexpr uint64_t kKeepAliveMs = 60000;  /* the cameras' keep-alive period */
constexpr uint64_t kKeepAliveMiss = 3;    /* missed keep-alives before offline */
constexpr uint64_t kRequestMs = 4000;     /* a MESSAGE or BYE answer */
constexpr uint64_t kInviteMs = 8000;      /* the final answer to an INVITE */
constexpr uint64_t kResendFirstMs = 500;  /* UDP loses: resend, doubling the gap */
constexpr uint64_t kResendMaxMs = 4000;
constexpr uint32_t kMaxExpires = 86400;
constexpr uint32_t kRecvBuf = 65535;
constexpr size_t kAnsweredKept = 64;
constexpr size_t kSaiMax = 16384;         /* a camera body's translated fields */

struct Login {
    SGC_RM_LOGIN_S stLogin = {};
    SGC_REG_CB_PF pfnReg = nullptr;
    SGC_UPDATE_CB_PF pfnUpdate = nullptr;
    bool bOnline = false;
    std::string strNonce;        /* the open challenge */
    sockaddr_in stPeer = {};     /* where the registration came from */
    uint64_t u64RegEndMs = 0;
    uint64_t u64AliveEndMs = 0;
    std::array<uint32_t, 4> au32Res = {};
};

struct Dialog {
    uint32_t u32LoginId = 0;
    sockaddr_in stPeer = {};
    std::string strUri, strCallId, strFromTag, strToTag, strTo;
    uint32_t u32CSeq = 1;
    bool bStarted = false;
};

struct Answer {
    bool bDone = false;
    bool bProvisional = false; /* a 1xx came: the request arrived */
    int s32Status = 0;
    std::string strToTag;
};

struct Callback {
    SGC_REG_CB_PF pfnReg;
    SGC_UPDATE_CB_PF pfnUpdate;
    uint32_t u32Id;
    SGC_DEV_STATUS_S stStatus;
    SGC_DEV_UPDATE_S stUpdate;
};

/* A state callback with where the camera registered from. */
Callback StateCb(SGC_REG_CB_PF pfnReg, uint32_t u32Id, uint8_t u8State, const sockaddr_in &stPeer)
{
    Callback st{pfnReg, nullptr, u32Id, {}, {}};
    st.stStatus.u8Status = u8State;
    st.stStatus.u16Port = ntohs(stPeer.sin_port);
    st.stStatus.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(st.stStatus.stAddr.au8Addr, &stPeer.sin_addr.s_addr, 4);
    return st;
}

struct Stack {
    std::mutex mtx;
    std::condition_variable cv;
    int s32Fd = -1;
    uint16_t u16Port = 0;
    std::thread th;
    std::atomic<bool> bRun{false};
    SGC_BASE_CONF_S stConf = {"34020000002000000001", 5060};
    std::map<uint32_t, Login> mapLogin;
    std::map<uint32_t, Dialog> mapDialog;
    std::map<std::string, Answer> mapPending; /* by Via branch */
    uint32_t u32NextDsm = 1;
    /* the last answers by request (Call-ID, CSeq, method, branch): a resent
     * request gets its answer again and is not handled twice */
    std::deque<std::pair<std::string, std::string>> dqAnswered;
    std::string strAnswering; /* the key of the request being handled */
    /* callbacks run on their own thread: one that asks the camera something
     * must not wait on the receive thread that would carry the answer */
    std::mutex mtxCb;
    std::condition_variable cvCb;
    std::deque<Callback> dqCb;
    std::thread thCb;
};
Stack g_st;
std::mutex g_mtxLife; /* SGC_Init / SGC_Fini */

std::string RandomHex(size_t ulLen)
{
    static std::mutex s_mtx;
    static std::mt19937_64 s_rng{std::random_device{}()};
    std::lock_guard<std::mutex> lk(s_mtx);
    static const char s_acHex[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < ulLen; i++)
        str += s_acHex[s_rng() & 0xF];
    return str;
}

std::string AddrText(const sockaddr_in &st)
{
    char sz[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, &st.sin_addr, sz, sizeof(sz));
    return sz;
}

/* The local address on the route to the peer (no packet is sent). */
std::string LocalAddrFor(const sockaddr_in &stPeer)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stLocal = {};
    socklen_t ulLen = sizeof(stLocal);
    std::string str = "127.0.0.1";
    if (s32Fd >= 0 && connect(s32Fd, reinterpret_cast<const sockaddr *>(&stPeer), sizeof(stPeer)) == 0 &&
        getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) == 0)
        str = AddrText(stLocal);
    if (s32Fd >= 0)
        close(s32Fd);
    return str;
}

std::string Text(const char *psz, size_t ulMax)
{
    return std::string(psz, strnlen(psz, ulMax));
}

/* A quoted header value without its quotes; "" for none. */
std::string Unquote(const char *psz)
{
    if (psz == nullptr)
        return "";
    std::string str = psz;
    if (str.size() >= 2 && str.front() == '"' && str.back() == '"')
        str = str.substr(1, str.size() - 2);
    return str;
}

void SendText(const std::string &strMsg, const sockaddr_in &stTo)
{
    if (sendto(g_st.s32Fd, strMsg.data(), strMsg.size(), 0, reinterpret_cast<const sockaddr *>(&stTo),
               sizeof(stTo)) < 0)
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "sendto failed, peer %s:%u.", AddrText(stTo).c_str(),
                ntohs(stTo.sin_port));
}

/* The To tag (the library's macro passes its name as a writable string). */
int ToTag(osip_to_t *pstTo, osip_generic_param_t **ppstTag)
{
    static char s_szTag[] = "tag";
    return osip_generic_param_get_byname(&pstTo->gen_params, s_szTag, ppstTag);
}

std::string Print(osip_message_t *pstMsg)
{
    char *pszOut = nullptr;
    size_t ulLen = 0;
    std::string str;
    if (osip_message_to_str(pstMsg, &pszOut, &ulLen) == 0 && pszOut != nullptr)
        str.assign(pszOut, ulLen);
    osip_free(pszOut);
    return str;
}

/* ---- Responses ---- */

void Reply(const osip_message_t *pstReq, int s32Code, const sockaddr_in &stTo,
           const std::vector<std::pair<std::string, std::string>> &vecHeaders = {})
{
    osip_message_t *pstRsp = nullptr;
    if (osip_message_init(&pstRsp) != 0)
        return;
    osip_message_set_version(pstRsp, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(pstRsp, s32Code);
    osip_message_set_reason_phrase(pstRsp, osip_strdup(osip_message_get_reason(s32Code)));
    (void)osip_list_clone(&pstReq->vias, &pstRsp->vias, reinterpret_cast<int (*)(void *, void **)>(&osip_via_clone));
    (void)osip_from_clone(pstReq->from, &pstRsp->from);
    (void)osip_to_clone(pstReq->to, &pstRsp->to);
    osip_generic_param_t *pstTag = nullptr;
    if (pstRsp->to != nullptr && ToTag(pstRsp->to, &pstTag) != 0)
        (void)osip_to_set_tag(pstRsp->to, osip_strdup(RandomHex(10).c_str()));
    (void)osip_call_id_clone(pstReq->call_id, &pstRsp->call_id);
    (void)osip_cseq_clone(pstReq->cseq, &pstRsp->cseq);
    for (const auto &pr : vecHeaders)
        (void)osip_message_set_header(pstRsp, pr.first.c_str(), pr.second.c_str());
    std::string strRsp = Print(pstRsp);
    SendText(strRsp, stTo);
    osip_message_free(pstRsp);
    if (!g_st.strAnswering.empty()) {
        g_st.dqAnswered.emplace_back(g_st.strAnswering, strRsp);
        if (g_st.dqAnswered.size() > kAnsweredKept)
            g_st.dqAnswered.pop_front();
    }
}

/* ---- Requests and their answers ---- */

struct Request {
    std::string strMethod, strUri, strFrom, strTo, strCallId, strBranch, strContentType, strBody;
    uint32_t u32CSeq = 1;
    std::vector<std::pair<std::string, std::string>> vecHeaders;
};

std::string BuildRequest(const Request &st, const sockaddr_in &stPeer)
{
    std::string strLocal = LocalAddrFor(stPeer);
    osip_message_t *pstMsg = nullptr;
    if (osip_message_init(&pstMsg) != 0)
        return "";
    osip_uri_t *pstUri = nullptr;
    if (osip_uri_init(&pstUri) != 0 || osip_uri_parse(pstUri, st.strUri.c_str()) != 0) {
        osip_uri_free(pstUri);
        osip_message_free(pstMsg);
        return "";
    }
    osip_message_set_method(pstMsg, osip_strdup(st.strMethod.c_str()));
    osip_message_set_version(pstMsg, osip_strdup("SIP/2.0"));
    osip_message_set_uri(pstMsg, pstUri);
    std::string strHost = strLocal + ":" + std::to_string(g_st.u16Port);
    (void)osip_message_set_via(pstMsg, ("SIP/2.0/UDP " + strHost + ";rport;branch=" + st.strBranch).c_str());
    (void)osip_message_set_from(pstMsg, st.strFrom.c_str());
    (void)osip_message_set_to(pstMsg, st.strTo.c_str());
    (void)osip_message_set_call_id(pstMsg, st.strCallId.c_str());
    (void)osip_message_set_cseq(pstMsg, (std::to_string(st.u32CSeq) + " " + st.strMethod).c_str());
    (void)osip_message_set_max_forwards(pstMsg, "70");
    (void)osip_message_set_contact(pstMsg, ("<sip:" + Text(g_st.stConf.szDomainCode, 48) + "@" + strHost + ">").c_str());
    for (const auto &pr : st.vecHeaders)
        (void)osip_message_set_header(pstMsg, pr.first.c_str(), pr.second.c_str());
    if (!st.strBody.empty()) {
        (void)osip_message_set_content_type(pstMsg, st.strContentType.c_str());
        (void)osip_message_set_body(pstMsg, st.strBody.data(), st.strBody.size());
    }
    std::string str = Print(pstMsg);
    osip_message_free(pstMsg);
    return str;
}

/* Sends the request and waits for its final answer on the platform clock,
 * sending it again 500 ms later, then after doubling gaps (up to 4 s) until
 * an answer shows it arrived. 0 with the answer, 100 when it could not be
 * built, 114 without answer. */
uint32_t Transact(const Request &st, const sockaddr_in &stPeer, uint64_t u64WaitMs, Answer *pstAnswer)
{
    std::string strMsg = BuildRequest(st, stPeer);
    if (strMsg.empty())
        return BP_E_FAILED;
    std::unique_lock<std::mutex> lk(g_st.mtx);
    Answer &stPending = g_st.mapPending[st.strBranch];
    SendText(strMsg, stPeer);
    uint64_t u64Now = SYS_ClockMonoMs();
    uint64_t u64End = u64Now + u64WaitMs;
    uint64_t u64Gap = kResendFirstMs;
    uint64_t u64Resend = u64Now + u64Gap;
    while (!stPending.bDone && u64Now < u64End) {
        (void)SYS_ClockWaitUntil(g_st.cv, lk, stPending.bProvisional ? u64End : std::min(u64End, u64Resend));
        u64Now = SYS_ClockMonoMs();
        if (!stPending.bDone && !stPending.bProvisional && u64Now >= u64Resend && u64Now < u64End) {
            SendText(strMsg, stPeer);
            u64Gap = std::min(u64Gap * 2, kResendMaxMs);
            u64Resend = u64Now + u64Gap;
        }
    }
    *pstAnswer = stPending;
    g_st.mapPending.erase(st.strBranch);
    return pstAnswer->bDone ? BP_OK : static_cast<uint32_t>(BP_E_TIMEOUT);
}

std::string Branch()
{
    return "z9hG4bK" + RandomHex(16);
}

std::string LocalUri(const sockaddr_in &stPeer)
{
    return "<sip:" + Text(g_st.stConf.szDomainCode, 48) + "@" + LocalAddrFor(stPeer) + ":" +
           std::to_string(g_st.u16Port) + ">";
}

std::string CameraUri(const Login &st)
{
    return "sip:" + Text(st.stLogin.szGBCode, 48) + "@" + AddrText(st.stPeer) + ":" +
           std::to_string(ntohs(st.stPeer.sin_port));
}

/* The login of an online camera (the caller holds the lock); logs why not. */
Login *OnlineLogin(uint32_t u32LoginId)
{
    auto it = g_st.mapLogin.find(u32LoginId);
    if (it == g_st.mapLogin.end()) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find Login CB");
        return nullptr;
    }
    if (!it->second.bOnline) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Device is offline, dev: %u.", u32LoginId);
        return nullptr;
    }
    return &it->second;
}

/* Builds a UTF-8 body for the camera's code and the request's SN. */
using BodyFn = std::function<uint32_t(const std::string &strCode, uint32_t u32SN, std::string *pstrBody)>;

/* One MANSCDP message to an online camera, its body built by fnBody and
 * sent in GB2312; the send record, when given, gets the camera's code,
 * address and port. 0 on a 2xx answer; the body's or the conversion's
 * code when it cannot be sent. */
uint32_t SendManscdp(uint32_t u32LoginId, SGC_SEND_S *pstSend, const BodyFn &fnBody)
{
    Request stReq;
    sockaddr_in stPeer = {};
    std::string strCode;
    {
        std::lock_guard<std::mutex> lk(g_st.mtx);
        Login *pst = OnlineLogin(u32LoginId);
        if (pst == nullptr)
            return BP_E_GENERAL;
        stPeer = pst->stPeer;
        strCode = Text(pst->stLogin.szGBCode, 48);
        if (pstSend != nullptr) {
            (void)snprintf(pstSend->szGBCode, sizeof(pstSend->szGBCode), "%s", strCode.c_str());
            memcpy(&pstSend->u32Addr, &stPeer.sin_addr, sizeof(pstSend->u32Addr));
            pstSend->u16Port = ntohs(stPeer.sin_port);
        }
        stReq.strUri = CameraUri(*pst);
    }
    std::string strBody;
    uint32_t u32Ret = fnBody(strCode, SGC_GetSN(), &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<char> vecGb(PTM_GB_BODY_MAX);
    uint32_t u32GbLen = PTM_GB_BODY_MAX;
    if ((u32Ret = PTM_XML_UTF8_2_GB2312(strBody.data(), static_cast<uint32_t>(strBody.size()), vecGb.data(),
                                        &u32GbLen)) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans utf8 2 gb2312. err is %u.", u32Ret);
        return u32Ret;
    }
    stReq.strBody.assign(vecGb.data(), u32GbLen);
    stReq.strTo = "<" + stReq.strUri + ">";
    stReq.strMethod = "MESSAGE";
    stReq.strFrom = LocalUri(stPeer) + ";tag=" + RandomHex(10);
    stReq.strCallId = RandomHex(20);
    stReq.strBranch = Branch();
    stReq.strContentType = "Application/MANSCDP+xml";
    Answer stAnswer;
    u32Ret = Transact(stReq, stPeer, kRequestMs, &stAnswer);
    if (u32Ret != BP_OK)
        return u32Ret;
    return stAnswer.s32Status / 100 == 2 ? BP_OK : static_cast<uint32_t>(BP_E_GENERAL);
}

BodyFn QueryBody(uint32_t u32Cmd)
{
    return [u32Cmd](const std::string &strCode, uint32_t u32SN, std::string *pstr) {
        return PTM_QueryCmdBody(u32Cmd, u32SN, strCode, pstr);
    };
}

BodyFn CtrlBody(uint32_t u32CmdType)
{
    return [u32CmdType](const std::string &strCode, uint32_t u32SN, std::string *pstr) {
        return PTM_DevCtrlCmdBody(u32CmdType, u32SN, strCode, pstr);
    };
}

/* ---- What the cameras send ---- */

uint32_t Expires(const osip_message_t *pstMsg, uint32_t u32Default)
{
    osip_header_t *pstHdr = nullptr;
    if (osip_message_get_expires(pstMsg, 0, &pstHdr) < 0 || pstHdr == nullptr || pstHdr->hvalue == nullptr)
        return u32Default;
    char *pszEnd = nullptr;
    unsigned long ul = strtoul(pstHdr->hvalue, &pszEnd, 10);
    if (pszEnd == pstHdr->hvalue)
        return u32Default;
    return static_cast<uint32_t>(std::min<unsigned long>(ul, kMaxExpires));
}

/* Same length and every byte equal, in time that does not depend on where
 * they first differ. */
bool SameSecret(const std::string &strA, const std::string &strB)
{
    if (strA.size() != strB.size())
        return false;
    unsigned char u8Diff = 0;
    for (size_t i = 0; i < strA.size(); i++)
        u8Diff |= static_cast<unsigned char>(strA[i] ^ strB[i]);
    return u8Diff == 0;
}

bool DigestMatches(const osip_message_t *pstMsg, const Login &st)
{
    osip_authorization_t *pstAuth = nullptr;
    if (osip_message_get_authorization(pstMsg, 0, &pstAuth) < 0 || pstAuth == nullptr || st.strNonce.empty())
        return false;
    std::string strUser = Text(st.stLogin.szUser, 64);
    if (strUser.empty())
        strUser = Text(st.stLogin.szGBCode, 48);
    std::string strRealm = Text(g_st.stConf.szDomainCode, 48);
    std::string strGotUser = Unquote(osip_authorization_get_username(pstAuth));
    std::string strGotRealm = Unquote(osip_authorization_get_realm(pstAuth));
    std::string strNonce = Unquote(osip_authorization_get_nonce(pstAuth));
    std::string strUri = Unquote(osip_authorization_get_uri(pstAuth));
    std::string strGot = Unquote(osip_authorization_get_response(pstAuth));
    std::string strQop = Unquote(osip_authorization_get_message_qop(pstAuth));
    std::string strNc = Unquote(osip_authorization_get_nonce_count(pstAuth));
    std::string strCNonce = Unquote(osip_authorization_get_cnonce(pstAuth));
    if (strGotUser != strUser || strGotRealm != strRealm || strNonce != st.strNonce || strUri.empty())
        return false;
    CORE_HASHHEX szHA1 = {};
    CORE_HASHHEX szWant = {};
    std::string strPassword = Text(st.stLogin.szPassword, 64);
    bool bQop = !strQop.empty();
    if (CORE_DigestCalcHA1("MD5", strUser.c_str(), strRealm.c_str(), strPassword.c_str(), nullptr, nullptr, szHA1) !=
            BP_OK ||
        CORE_DigestCalcResponse(szHA1, strNonce.c_str(), bQop ? strNc.c_str() : nullptr,
                                bQop ? strCNonce.c_str() : nullptr, bQop ? strQop.c_str() : nullptr, "REGISTER",
                                strUri.c_str(), nullptr, szWant) != BP_OK)
        return false;
    for (char &c : strGot)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return SameSecret(strGot, szWant);
}

/* The channel's four resolution codes as the channel registry stored them
 * (channel index from 0 among the IP channels). */
uint32_t GetResolution(uint32_t u32ChlIndex, uint32_t au32Res[4])
{
    if (u32ChlIndex >= DEV_GET_DCHANN_NUM())
        return BP_E_PARAM;
    CFG_GB_RESOLUTION_S stRec = {};
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + u32ChlIndex + 1, &stRec.stResCode);
    uint32_t u32Ret = Cfg_Get(CFG_GB_RESOLUTION_CMD, &stRec);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get CFG_GB_RESOLUTION_CMD.Chl ID %u.", u32ChlIndex + 1);
        return SGC_E_NO_RESOLUTION;
    }
    memcpy(au32Res, stRec.au32Code, sizeof(stRec.au32Code));
    return BP_OK;
}

Login *LoginByCode(const std::string &strCode, uint32_t *pu32Id)
{
    for (auto &pr : g_st.mapLogin) {
        if (Text(pr.second.stLogin.szGBCode, 48) == strCode) {
            *pu32Id = pr.first;
            return &pr.second;
        }
    }
    return nullptr;
}

std::string FromUser(const osip_message_t *pstMsg)
{
    if (pstMsg->from == nullptr || pstMsg->from->url == nullptr || pstMsg->from->url->username == nullptr)
        return "";
    return pstMsg->from->url->username;
}

void OnRegister(const osip_message_t *pstMsg, const sockaddr_in &stFrom, std::vector<Callback> *pvecCb)
{
    std::string strCode = FromUser(pstMsg);
    uint32_t u32Id = 0;
    Login *pst = LoginByCode(strCode, &u32Id);
    if (pst == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unknown device %.48s registers from %s.", strCode.c_str(),
                AddrText(stFrom).c_str());
        Reply(pstMsg, 403, stFrom);
        return;
    }
    bool bHadAuth = !osip_list_eol(&pstMsg->authorizations, 0);
    if (!DigestMatches(pstMsg, *pst)) {
        if (bHadAuth)
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Digest check failed, device %s from %s.", strCode.c_str(),
                    AddrText(stFrom).c_str());
        pst->strNonce = RandomHex(32);
        Reply(pstMsg, 401, stFrom,
              {{"WWW-Authenticate", "Digest realm=\"" + Text(g_st.stConf.szDomainCode, 48) + "\", nonce=\"" +
                                        pst->strNonce + "\", algorithm=MD5"}});
        return;
    }
    pst->strNonce.clear(); /* a challenge answers one registration */
    pst->au32Res = {};
    (void)GetResolution(u32Id - 1, pst->au32Res.data());
    uint32_t u32Expires = Expires(pstMsg, pst->stLogin.u32RegPeriod);
    uint64_t u64Now = SYS_ClockMonoMs();
    bool bWasOnline = pst->bOnline;
    pst->bOnline = u32Expires != 0;
    pst->stPeer = stFrom;
    pst->u64RegEndMs = u64Now + uint64_t{u32Expires} * 1000;
    pst->u64AliveEndMs = u64Now + kKeepAliveMs * kKeepAliveMiss;
    char szDate[32] = {};
    time_t tNow = static_cast<time_t>(SYS_ClockRealTimeSec());
    struct tm stTm = {};
    (void)gmtime_r(&tNow, &stTm);
    (void)strftime(szDate, sizeof(szDate), "%Y-%m-%dT%H:%M:%S", &stTm);
    Reply(pstMsg, 200, stFrom, {{"Date", szDate}, {"Expires", std::to_string(u32Expires)}});
    SGC_LOG(BP_LOG_NOTICE, BP_OK, "Device %s %s from %s:%u.", strCode.c_str(),
            pst->bOnline ? "registered" : "unregistered", AddrText(stFrom).c_str(), ntohs(stFrom.sin_port));
    if (bWasOnline != pst->bOnline || pst->bOnline)
        pvecCb->push_back(StateCb(pst->pfnReg, u32Id, pst->bOnline ? SGC_DEV_ONLINE : SGC_DEV_OFFLINE, stFrom));
}

void OnMessage(const osip_message_t *pstMsg, const sockaddr_in &stFrom, std::vector<Callback> *pvecCb)
{
    std::string strCode = FromUser(pstMsg);
    uint32_t u32Id = 0;
    Login *pst = LoginByCode(strCode, &u32Id);
    /* only a registered camera from its registered address is heard */
    if (pst == nullptr || !pst->bOnline || pst->stPeer.sin_addr.s_addr != stFrom.sin_addr.s_addr ||
        pst->stPeer.sin_port != stFrom.sin_port) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "MESSAGE from unregistered device %.48s at %s refused.", strCode.c_str(),
                AddrText(stFrom).c_str());
        Reply(pstMsg, 403, stFrom);
        return;
    }
    osip_body_t *pstBody = nullptr;
    std::vector<uint64_t> vecSai(kSaiMax / sizeof(uint64_t), 0);
    auto *pstSai = reinterpret_cast<SAI_MSG_HEAD_S *>(vecSai.data());
    uint32_t u32Cmd = PTM_CMD_UNKNOWN;
    if (osip_message_get_body(pstMsg, 0, &pstBody) < 0 || pstBody == nullptr || pstBody->body == nullptr ||
        PTM_XMLParseGB2SG(pstBody->body, static_cast<uint32_t>(std::min<size_t>(pstBody->length, UINT32_MAX)),
                          &u32Cmd, pstSai) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Bad MESSAGE body from device %s.", strCode.c_str());
        Reply(pstMsg, 400, stFrom);
        return;
    }
    /* counted before the answer: once answered, time may move on */
    PTM_CMD_HEAD_S stHead{};
    PTM_CATALOG_ITEM_S stItem{};
    if (u32Cmd == PTM_CMD_KEEPALIVE && SAI_ReadIE(pstSai, IE_TYPE_CMD_INFO, &stHead) == BP_OK &&
        strCode == Text(stHead.szDeviceID, sizeof(stHead.szDeviceID)))
        pst->u64AliveEndMs = SYS_ClockMonoMs() + kKeepAliveMs * kKeepAliveMiss;
    else if (u32Cmd == PTM_CMD_CATALOG && SAI_ReadIE(pstSai, IE_TYPE_CATALOG_ITEM, &stItem) == BP_OK)
    {
        /* the camera's own catalog entry: its name and PTZ type */
        Callback stCb{nullptr, pst->pfnUpdate, u32Id, {}, {}};
        stCb.stUpdate.u8Kind = SGC_UPDATE_CHANNEL;
        memcpy(stCb.stUpdate.szName, stItem.szName, sizeof(stCb.stUpdate.szName));
        stCb.stUpdate.szName[sizeof(stCb.stUpdate.szName) - 1] = '\0';
        stCb.stUpdate.au8Bytes[0] = stItem.u8PTZType;
        pvecCb->push_back(stCb);
    }
    Reply(pstMsg, 200, stFrom);
}

void OnBye(const osip_message_t *pstMsg, const sockaddr_in &stFrom)
{
    std::string strCallId = pstMsg->call_id != nullptr && pstMsg->call_id->number != nullptr
                                ? pstMsg->call_id->number
                                : "";
    for (auto it = g_st.mapDialog.begin(); it != g_st.mapDialog.end(); ++it) {
        if (it->second.strCallId == strCallId) {
            SGC_LOG(BP_LOG_NOTICE, BP_OK, "Device ended stream session %u.", it->first);
            g_st.mapDialog.erase(it);
            Reply(pstMsg, 200, stFrom);
            return;
        }
    }
    Reply(pstMsg, 481, stFrom);
}

void OnResponse(const osip_message_t *pstMsg)
{
    osip_via_t *pstVia = static_cast<osip_via_t *>(osip_list_get(&pstMsg->vias, 0));
    osip_generic_param_t *pstBranch = nullptr;
    if (pstVia == nullptr || osip_via_param_get_byname(pstVia, const_cast<char *>("branch"), &pstBranch) != 0 ||
        pstBranch == nullptr || pstBranch->gvalue == nullptr)
        return;
    auto it = g_st.mapPending.find(pstBranch->gvalue);
    if (it == g_st.mapPending.end())
        return;
    if (pstMsg->status_code < 200) {
        it->second.bProvisional = true;
        return;
    }
    it->second.bDone = true;
    it->second.s32Status = pstMsg->status_code;
    osip_generic_param_t *pstTag = nullptr;
    if (pstMsg->to != nullptr && ToTag(pstMsg->to, &pstTag) == 0 && pstTag != nullptr &&
        pstTag->gvalue != nullptr)
        it->second.strToTag = pstTag->gvalue;
    g_st.cv.notify_all();
}

void OnDatagram(const char *pcBuf, size_t ulLen, const sockaddr_in &stFrom, std::vector<Callback> *pvecCb)
{
    osip_message_t *pstMsg = nullptr;
    if (osip_message_init(&pstMsg) != 0)
        return;
    if (osip_message_parse(pstMsg, pcBuf, ulLen) != 0 || pstMsg->cseq == nullptr || pstMsg->call_id == nullptr ||
        osip_list_size(&pstMsg->vias) < 1) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unparsable SIP message from %s.", AddrText(stFrom).c_str());
        osip_message_free(pstMsg);
        return;
    }
    std::lock_guard<std::mutex> lk(g_st.mtx);
    if (MSG_IS_RESPONSE(pstMsg)) {
        OnResponse(pstMsg);
        osip_message_free(pstMsg);
        return;
    }
    /* a resent request: its answer again, nothing done twice (a resent
     * keep-alive handled late would hold a silent camera online) */
    osip_via_t *pstVia = static_cast<osip_via_t *>(osip_list_get(&pstMsg->vias, 0));
    osip_generic_param_t *pstBranch = nullptr;
    (void)osip_via_param_get_byname(pstVia, const_cast<char *>("branch"), &pstBranch);
    std::string strKey = std::string(pstMsg->call_id->number != nullptr ? pstMsg->call_id->number : "") + "|" +
                         (pstMsg->cseq->number != nullptr ? pstMsg->cseq->number : "") + "|" +
                         (pstMsg->sip_method != nullptr ? pstMsg->sip_method : "") + "|" +
                         (pstBranch != nullptr && pstBranch->gvalue != nullptr ? pstBranch->gvalue : "");
    for (const auto &pr : g_st.dqAnswered) {
        if (pr.first == strKey) {
            SendText(pr.second, stFrom);
            osip_message_free(pstMsg);
            return;
        }
    }
    g_st.strAnswering = strKey;
    if (MSG_IS_REGISTER(pstMsg))
        OnRegister(pstMsg, stFrom, pvecCb);
    else if (MSG_IS_MESSAGE(pstMsg))
        OnMessage(pstMsg, stFrom, pvecCb);
    else if (MSG_IS_BYE(pstMsg))
        OnBye(pstMsg, stFrom);
    else if (!MSG_IS_ACK(pstMsg))
        Reply(pstMsg, 405, stFrom);
    g_st.strAnswering.clear();
    osip_message_free(pstMsg);
}

/* Cameras whose registration ran out or whose keep-alives stopped. */
void ExpireCameras(std::vector<Callback> *pvecCb)
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    uint64_t u64Now = SYS_ClockMonoMs();
    for (auto &pr : g_st.mapLogin) {
        Login &st = pr.second;
        if (!st.bOnline || (u64Now < st.u64RegEndMs && u64Now < st.u64AliveEndMs))
            continue;
        st.bOnline = false;
        SGC_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Device %s %s, offline.", Text(st.stLogin.szGBCode, 48).c_str(),
                u64Now >= st.u64RegEndMs ? "registration expired" : "keep-alive timed out");
        pvecCb->push_back(StateCb(st.pfnReg, pr.first, SGC_DEV_OFFLINE, st.stPeer));
    }
}

void RecvLoop()
{
    std::vector<char> vecBuf(kRecvBuf + 1);
    while (g_st.bRun) {
        std::vector<Callback> vecCb;
        pollfd stPoll = {g_st.s32Fd, POLLIN, 0};
        if (poll(&stPoll, 1, 20) > 0) {
            sockaddr_in stFrom = {};
            socklen_t ulLen = sizeof(stFrom);
            ssize_t lGot = recvfrom(g_st.s32Fd, vecBuf.data(), kRecvBuf, 0, reinterpret_cast<sockaddr *>(&stFrom),
                                    &ulLen);
            if (lGot > 0)
                OnDatagram(vecBuf.data(), static_cast<size_t>(lGot), stFrom, &vecCb);
        }
        ExpireCameras(&vecCb);
        if (!vecCb.empty()) {
            std::lock_guard<std::mutex> lk(g_st.mtxCb);
            g_st.dqCb.insert(g_st.dqCb.end(), vecCb.begin(), vecCb.end());
            g_st.cvCb.notify_all();
        }
    }
    std::lock_guard<std::mutex> lk(g_st.mtxCb);
    g_st.cvCb.notify_all();
}

void CallbackLoop()
{
    std::unique_lock<std::mutex> lk(g_st.mtxCb);
    while (g_st.bRun || !g_st.dqCb.empty()) {
        if (g_st.dqCb.empty()) {
            g_st.cvCb.wait(lk);
            continue;
        }
        Callback st = g_st.dqCb.front();
        g_st.dqCb.pop_front();
        lk.unlock();
        if (st.pfnReg != nullptr)
            (void)st.pfnReg(st.u32Id, &st.stStatus);
        if (st.pfnUpdate != nullptr)
            (void)st.pfnUpdate(st.u32Id, &st.stUpdate);
        lk.lock();
    }
}

void StopThreads()
{
    {
        std::lock_guard<std::mutex> lk(g_st.mtxCb);
        g_st.bRun = false;
        g_st.cvCb.notify_all();
    }
    g_st.th.join();
    g_st.thCb.join();
    close(g_st.s32Fd);
}

/* ---- Hooks ---- */

uint32_t RmLogin(uint32_t u32LoginId, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg, SGC_UPDATE_CB_PF pfnUpdate)
{
    if (u32LoginId == 0 || pstLogin->szGBCode[0] == '\0')
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_st.mtx);
    Login &st = g_st.mapLogin[u32LoginId];
    if (memcmp(st.stLogin.szGBCode, pstLogin->szGBCode, sizeof(st.stLogin.szGBCode)) != 0)
        st.bOnline = false; /* another camera on this channel registers anew */
    st.stLogin = *pstLogin;
    if (st.stLogin.u32RegPeriod == 0 || st.stLogin.u32RegPeriod > kMaxExpires)
        st.stLogin.u32RegPeriod = 3600;
    st.pfnReg = pfnReg;
    st.pfnUpdate = pfnUpdate;
    return BP_OK;
}

uint32_t RmLogout(uint32_t u32LoginId)
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    if (g_st.mapLogin.erase(u32LoginId) == 0)
        return BP_E_GENERAL;
    for (auto it = g_st.mapDialog.begin(); it != g_st.mapDialog.end();)
        it = it->second.u32LoginId == u32LoginId ? g_st.mapDialog.erase(it) : std::next(it);
    return BP_OK;
}

/* A command the camera cannot be sent never leaves: OAG_E_PTZ_CMD. */
constexpr uint32_t kPtzRefused = 51041u;

uint32_t PtzCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd)
{
    if (pstSend == nullptr || pstCmd == nullptr)
        return BP_E_PARAM;
    const uint32_t *pu32 = pstCmd->au32Word;
    const PTM_PTZ_CMD_S stCmd = {pu32[0], pu32[1], pu32[2], pu32[3], pu32[4], pu32[5], pu32[6]};
    SGC_LOG(BP_LOG_DETAIL, BP_OK, "Control CMD %d, PTZ cmd1 %d, cmd2 %d.", static_cast<int>(stCmd.u32Code),
            static_cast<int>(stCmd.u32Param1), static_cast<int>(stCmd.u32Param2));
    std::string strProbe;
    if (PTM_PtzCmdBody(stCmd, 0, "", &strProbe) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, kPtzRefused, "Failed to Send Ptz Cmd (%u). err is %u", stCmd.u32Code, kPtzRefused);
        return kPtzRefused;
    }
    uint32_t u32Ret = SendManscdp(u32LoginId, pstSend, [&stCmd](const std::string &strCode, uint32_t u32SN,
                                                                 std::string *pstr) {
        return PTM_PtzCmdBody(stCmd, u32SN, strCode, pstr);
    });
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Ptz Cmd (%u). err is %u", stCmd.u32Code, u32Ret);
    return u32Ret;
}

uint16_t Word16(uint32_t u32)
{
    return static_cast<uint16_t>(std::min<uint32_t>(u32, 0xFFFF));
}

/* Zoom block: code, window width and height, centre x and y, box width
 * and height; the window's width and height are the body's Length and
 * Width. */
uint32_t ZoomCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstZoom)
{
    if (pstSend == nullptr || pstZoom == nullptr)
        return BP_E_PARAM;
    const uint32_t *pu32 = pstZoom->au32Word;
    PTM_ZOOM_CMD_S stZoom{};
    stZoom.u16Code = Word16(pu32[0]);
    stZoom.u16Length = Word16(pu32[1]);
    stZoom.u16Width = Word16(pu32[2]);
    stZoom.u16MidPointX = Word16(pu32[3]);
    stZoom.u16MidPointY = Word16(pu32[4]);
    stZoom.u16LengthX = Word16(pu32[5]);
    stZoom.u16LengthY = Word16(pu32[6]);
    std::string strProbe;
    if (pu32[0] > 0xFFFF || PTM_ZoomCmdBody(stZoom, 0, "", &strProbe) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, kPtzRefused, "Failed to Send Ptz Cmd (%u). err is %u", pu32[0], kPtzRefused);
        return kPtzRefused;
    }
    uint32_t u32Ret = SendManscdp(u32LoginId, pstSend, [&stZoom](const std::string &strCode, uint32_t u32SN,
                                                                  std::string *pstr) {
        return PTM_ZoomCmdBody(stZoom, u32SN, strCode, pstr);
    });
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Ptz Cmd (%u). err is %u", pu32[0], u32Ret);
    return u32Ret;
}

uint32_t SynChlIFrame(uint32_t u32LoginId, SGC_SEND_S *pstSend)
{
    uint32_t u32Ret = SendManscdp(u32LoginId, pstSend, CtrlBody(PTM_CMD_IFRAME_CMD));
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Sync IDR frame msg.");
    return u32Ret;
}

/* The target record takes the recorder's domain code and port from here. */
void FillTarget(SGC_SIP_TARGET_S *pstTarget)
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    if (pstTarget->szDomainCode[0] == '\0')
        memcpy(pstTarget->szDomainCode, g_st.stConf.szDomainCode, sizeof(pstTarget->szDomainCode));
    if (pstTarget->u32SipPort == 0)
        pstTarget->u32SipPort = g_st.u16Port;
}

uint32_t RebootIPC(uint32_t u32LoginId, SGC_SIP_TARGET_S *pstTarget)
{
    FillTarget(pstTarget);
    uint32_t u32Ret = SendManscdp(u32LoginId, nullptr, CtrlBody(PTM_CMD_TELE_BOOT));
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send Control Cmd: Reboot. err is %u", u32Ret);
    return u32Ret;
}

uint32_t ModIPCName(uint32_t u32LoginId, const char *pszName, SGC_SIP_TARGET_S *pstTarget)
{
    if (pszName == nullptr || pstTarget == nullptr)
        return BP_E_PARAM;
    PTM_CONFIG_INFO_S stConf{};
    (void)snprintf(stConf.szName, sizeof(stConf.szName), "%s", Text(pszName, 64).c_str());
    FillTarget(pstTarget);
    uint32_t u32Ret = SendManscdp(u32LoginId, nullptr, [&stConf](const std::string &strCode, uint32_t u32SN,
                                                                  std::string *pstr) {
        PTM_CONFIG_INFO_S st = stConf;
        (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", strCode.c_str());
        return PTM_DeviceConfigBody(st, u32SN, true, pstr);
    });
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send modify dev config msg.");
    return u32Ret;
}

uint32_t ModifySGCConf(uint32_t u32LoginId)
{
    uint32_t u32Ret = SendManscdp(u32LoginId, nullptr, QueryBody(PTM_CMD_DEVICE_INFO));
    if (u32Ret == BP_OK)
        u32Ret = SendManscdp(u32LoginId, nullptr, QueryBody(PTM_CMD_CONFIG_DOWNLOAD));
    return u32Ret;
}

uint32_t GetLoginRes(uint32_t u32LoginId, uint32_t au32Res[4])
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    auto it = g_st.mapLogin.find(u32LoginId);
    if (it == g_st.mapLogin.end() || !it->second.bOnline)
        return BP_E_GENERAL;
    std::copy(it->second.au32Res.begin(), it->second.au32Res.end(), au32Res);
    return BP_OK;
}

uint32_t SendInvite(void *pvDev, const void *pvParam, uint32_t *pu32DsmIndex, const char *pszDevCode)
{
    auto *pstParam = static_cast<const OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pvDev == nullptr || pstParam == nullptr || pu32DsmIndex == nullptr || pszDevCode == nullptr ||
        strnlen(pszDevCode, 32) <= 3)
        return BP_E_PARAM;
    if (pstParam->u32StreamType > 3) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid stream mode %u.", pstParam->u32StreamType);
        return BP_E_PARAM;
    }
    uint32_t u32LoginId = static_cast<uint32_t>(strtoul(pszDevCode + 3, nullptr, 10));
    Dialog stDialog;
    Request stReq;
    std::string strSsrc = "0" + std::to_string(100000000 + (std::random_device{}() % 900000000));
    {
        std::lock_guard<std::mutex> lk(g_st.mtx);
        Login *pst = OnlineLogin(u32LoginId);
        if (pst == nullptr)
            return BP_E_GENERAL;
        stDialog.u32LoginId = u32LoginId;
        stDialog.stPeer = pst->stPeer;
        stDialog.strUri = CameraUri(*pst);
        std::string strCode = Text(pst->stLogin.szGBCode, 48);
        std::string strRecvAddr = Text(pstParam->szRecvAddr, sizeof(pstParam->szRecvAddr));
        if (strRecvAddr.empty())
            strRecvAddr = LocalAddrFor(pst->stPeer);
        bool bTcp = pstParam->u32TransProtocol == 1;
        stReq.strBody = "v=0\r\no=" + Text(g_st.stConf.szDomainCode, 48) + " 0 0 IN IP4 " + strRecvAddr +
                        "\r\ns=Play\r\nc=IN IP4 " + strRecvAddr + "\r\nt=0 0\r\nm=video " +
                        std::to_string(pstParam->u16RecvPort) + (bTcp ? " TCP/RTP/AVP" : " RTP/AVP") +
                        " 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\na=rtpmap:98 H264/90000\r\n"
                        "a=rtpmap:97 MPEG4/90000\r\n" +
                        (bTcp ? "a=setup:passive\r\na=connection:new\r\n" : "") + "a=streamnumber:" +
                        std::to_string(pstParam->u32StreamType) + "\r\ny=" + strSsrc + "\r\n";
        stReq.vecHeaders.push_back({"Subject", strCode + ":" + strSsrc + "," + Text(g_st.stConf.szDomainCode, 48) + ":0"});
    }
    stDialog.strCallId = RandomHex(20);
    stDialog.strFromTag = RandomHex(10);
    stDialog.strTo = "<" + stDialog.strUri + ">";
    stReq.strMethod = "INVITE";
    stReq.strUri = stDialog.strUri;
    stReq.strFrom = LocalUri(stDialog.stPeer) + ";tag=" + stDialog.strFromTag;
    stReq.strTo = stDialog.strTo;
    stReq.strCallId = stDialog.strCallId;
    stReq.strBranch = Branch();
    stReq.strContentType = "APPLICATION/SDP";
    Answer stAnswer;
    uint32_t u32Ret = Transact(stReq, stDialog.stPeer, kInviteMs, &stAnswer);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "INVITE to device %u not answered.", u32LoginId);
        return u32Ret;
    }
    /* the ACK: its own transaction after a 2xx, the INVITE's after a refusal */
    Request stAck = stReq;
    stAck.strMethod = "ACK";
    stAck.strBody.clear();
    stAck.vecHeaders.clear();
    stAck.strTo = stDialog.strTo + ";tag=" + stAnswer.strToTag;
    bool bOk = stAnswer.s32Status / 100 == 2;
    if (bOk)
        stAck.strBranch = Branch();
    SendText(BuildRequest(stAck, stDialog.stPeer), stDialog.stPeer);
    if (!bOk) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "INVITE to device %u refused with %d.", u32LoginId, stAnswer.s32Status);
        return BP_E_GENERAL;
    }
    stDialog.strToTag = stAnswer.strToTag;
    std::lock_guard<std::mutex> lk(g_st.mtx);
    uint32_t u32Index = g_st.u32NextDsm++;
    if (g_st.u32NextDsm == 0)
        g_st.u32NextDsm = 1;
    g_st.mapDialog[u32Index] = stDialog;
    *pu32DsmIndex = u32Index;
    return BP_OK;
}

uint32_t StartProc(uint32_t u32DsmIndex)
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    auto it = g_st.mapDialog.find(u32DsmIndex);
    if (it == g_st.mapDialog.end())
        return BP_E_GENERAL;
    it->second.bStarted = true;
    return BP_OK;
}

uint32_t SendBYE(uint32_t u32DsmIndex)
{
    Dialog stDialog;
    {
        std::lock_guard<std::mutex> lk(g_st.mtx);
        auto it = g_st.mapDialog.find(u32DsmIndex);
        if (it == g_st.mapDialog.end())
            return BP_E_GENERAL;
        stDialog = it->second;
        g_st.mapDialog.erase(it);
    }
    Request stReq;
    stReq.strMethod = "BYE";
    stReq.strUri = stDialog.strUri;
    stReq.strFrom = LocalUri(stDialog.stPeer) + ";tag=" + stDialog.strFromTag;
    stReq.strTo = stDialog.strTo + ";tag=" + stDialog.strToTag;
    stReq.strCallId = stDialog.strCallId;
    stReq.u32CSeq = stDialog.u32CSeq + 1;
    stReq.strBranch = Branch();
    Answer stAnswer;
    uint32_t u32Ret = Transact(stReq, stDialog.stPeer, kRequestMs, &stAnswer);
    if (u32Ret != BP_OK)
        return u32Ret;
    return stAnswer.s32Status / 100 == 2 ? BP_OK : static_cast<uint32_t>(BP_E_GENERAL);
}

/* "sgc-device-list": the cameras the SIP side knows (never a credential). */
void MtDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Id = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Id) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet Channel id failed");
        return;
    }
    std::lock_guard<std::mutex> lk(g_st.mtx);
    BP_MtPrint(hMod, "\r\n %-6s%-24s%-9s%-18s%-8s%-8s", "ID", "GB Code", "State", "Address", "Port", "Streams");
    uint32_t u32Count = 0;
    for (const auto &pr : g_st.mapLogin) {
        if (s64Id != 0 && pr.first != static_cast<uint64_t>(s64Id))
            continue;
        uint32_t u32Streams = 0;
        for (const auto &prDialog : g_st.mapDialog)
            u32Streams += prDialog.second.u32LoginId == pr.first ? 1u : 0u;
        const Login &st = pr.second;
        BP_MtPrint(hMod, "\r\n %-6u%-24s%-9s%-18s%-8u%-8u", pr.first, Text(st.stLogin.szGBCode, 48).c_str(),
                   st.bOnline ? "online" : "offline", st.bOnline ? AddrText(st.stPeer).c_str() : "-",
                   st.bOnline ? ntohs(st.stPeer.sin_port) : 0u, u32Streams);
        u32Count++;
    }
    BP_MtPrint(hMod, "\r\n Device Count: %u", u32Count);
}

const SGC_HOOKS_S g_stHooks = {RmLogin,    RmLogout,    PtzCfg,     ZoomCfg,   SynChlIFrame,
                               RebootIPC,  ModIPCName,  ModifySGCConf, GetLoginRes, SendInvite,
                               StartProc,  SendBYE,     GetResolution, MtDevList};

} // namespace

uint32_t SGC_Init(uint32_t u32Mode, uint16_t u16Port)
{
    std::lock_guard<std::mutex> lkLife(g_mtxLife);
    static std::once_flag s_once;
    /* A process that ends without SGC_Fini must not die on joinable
     * threads: stop them before the stack's destructor runs. */
    std::call_once(s_once, [] {
        (void)parser_init();
        (void)std::atexit(SGC_Fini);
    });
    if (g_st.bRun && u32Mode != 1)
        return BP_OK;
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    socklen_t ulLen = sizeof(stAddr);
    if (s32Fd < 0 || bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) != 0) {
        SGC_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open SIP port %u.", u16Port);
        if (s32Fd >= 0)
            close(s32Fd);
        return BP_E_FILE;
    }
    if (g_st.bRun) /* a new port: the cameras register there anew */
        StopThreads();
    {
        std::lock_guard<std::mutex> lk(g_st.mtx);
        g_st.s32Fd = s32Fd;
        g_st.u16Port = ntohs(stAddr.sin_port);
        g_st.stConf.u32SipPort = g_st.u16Port;
        for (auto &pr : g_st.mapLogin)
            pr.second.bOnline = false;
    }
    g_st.bRun = true;
    g_st.th = std::thread(RecvLoop);
    g_st.thCb = std::thread(CallbackLoop);
    SGC_SetHooks(&g_stHooks);
    return BP_OK;
}

void SGC_Fini()
{
    std::lock_guard<std::mutex> lkLife(g_mtxLife);
    SGC_SetHooks(nullptr);
    if (!g_st.bRun)
        return;
    StopThreads();
    std::lock_guard<std::mutex> lk(g_st.mtx);
    g_st.s32Fd = -1;
    g_st.u16Port = 0;
    g_st.mapLogin.clear();
    g_st.mapDialog.clear();
    g_st.dqAnswered.clear();
}

uint16_t SGC_LocalPort()
{
    std::lock_guard<std::mutex> lk(g_st.mtx);
    return g_st.u16Port;
}

namespace {

/* The address range of the last probe by range (1706); none: every
 * registered camera is reported. */
SGC_PROBE_RANGE_S g_stProbeRange = {};

bool InProbeRange(uint32_t u32Addr)
{
    if (g_stProbeRange.u8Set == 0)
        return true;
    uint32_t u32First = 0, u32Last = 0;
    memcpy(&u32First, g_stProbeRange.stStart.au8Addr, 4);
    memcpy(&u32Last, g_stProbeRange.stEnd.au8Addr, 4);
    const uint32_t u32Host = ntohl(u32Addr);
    return u32Host >= ntohl(u32First) && u32Host <= ntohl(u32Last);
}

/* Places every registered camera (within the range) after the records the
 * match request holds, as a GB/T 28181 record of probe type 7. */
uint32_t PlaceProbed(OAG_DIS_MATCH_REQ_S *pstReq)
{
    if (pstReq->pstDevs == nullptr)
        return BP_E_PARAM;
    for (const auto &pr : g_st.mapLogin) {
        const Login &st = pr.second;
        if (!st.bOnline || !InProbeRange(st.stPeer.sin_addr.s_addr))
            continue;
        if (pstReq->u16Num >= SGC_PROBE_PLACE_MAX)
            break;
        OAG_DIS_DEV_INFO_S &stDev = pstReq->pstDevs[pstReq->u16Num++];
        stDev = {};
        memcpy(stDev.szDevId, st.stLogin.szGBCode, std::min(sizeof(stDev.szDevId) - 1, sizeof(st.stLogin.szGBCode)));
        stDev.szDevId[sizeof(stDev.szDevId) - 1] = '\0';
        stDev.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        memcpy(stDev.stAddr.au8Addr, &st.stPeer.sin_addr.s_addr, 4);
        stDev.u16Port = ntohs(st.stPeer.sin_port);
        stDev.bNetConnected = 1;
        stDev.u8ChlNum = 1;
        stDev.u8Protocol = 3;
        stDev.u8ProbeType = OAG_DIS_PROBE_GB;
    }
    return BP_OK;
}

} // namespace

uint32_t SGC_GetConfig(uint32_t u32Cmd, void *pvBuf)
{
    if ((u32Cmd != SGC_CONF_BASE && u32Cmd != SGC_CONF_PLACE_PROBED) || pvBuf == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_st.mtx);
    if (u32Cmd == SGC_CONF_PLACE_PROBED)
        return PlaceProbed(static_cast<OAG_DIS_MATCH_REQ_S *>(pvBuf));
    memcpy(pvBuf, &g_st.stConf, sizeof(g_st.stConf));
    return BP_OK;
}

uint32_t SGC_ModifyConfig(uint32_t u32Cmd, const void *pvBuf)
{
    if ((u32Cmd != SGC_CONF_BASE && u32Cmd != SGC_CONF_PROBE_RANGE) || pvBuf == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_st.mtx);
    if (u32Cmd == SGC_CONF_PROBE_RANGE) {
        memcpy(&g_stProbeRange, pvBuf, sizeof(g_stProbeRange));
        return BP_OK;
    }
    memcpy(&g_st.stConf, pvBuf, sizeof(g_st.stConf));
    g_st.stConf.szDomainCode[sizeof(g_st.stConf.szDomainCode) - 1] = '\0';
    return BP_OK;
}

uint32_t SGC_IM_QueryCatalog(uint32_t u32LoginId)
{
    return SendManscdp(u32LoginId, nullptr, QueryBody(PTM_CMD_CATALOG));
}
