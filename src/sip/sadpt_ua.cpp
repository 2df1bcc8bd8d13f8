/*
 * The SIP adapter's user-agent layer on libosip2: socket, transactions,
 * dialogs and our id tables per stack.
 */
#include "src/sip/sadpt_ua.h"
#include "src/sip/sadpt_ua_internal.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_clock.h"


/* libosip2 reads the time of every transaction timer (A..K) and of the 2xx
 * and ACK retransmissions through this one function: defined here, the
 * whole transaction layer runs on the platform clock, so a virtual clock
 * moves Timer F's 32 s without anyone sleeping. */
extern "C" int osip_gettimeofday(struct timeval *tp, void *)
{
    // The conversion splits one microsecond count: 1,500,000 us gives tv_sec 1 and tv_usec 500000.
    // Being monotonic, the value is good for intervals only, not as a time of day.
    uint64_t u64Us = SYS_ClockMonoUs();
    tp->tv_sec = static_cast<time_t>(u64Us / 1000000u);
    tp->tv_usec = static_cast<suseconds_t>(u64Us % 1000000u);
    return 0;
}

namespace sadpt_ua {

// Returns the counter's present value and then steps it. 0x7FFFFFF0 is itself still handed out,
// and the next call returns 1, so the counter neither overflows a signed int nor comes round to 0.
int NextId(int &s32Next)
{
    int s32Id = s32Next;
    s32Next = s32Next >= 0x7FFFFFF0 ? 1 : s32Next + 1;
    return s32Id;
}

// Each draw of 32 bits yields eight digits, so the string grows in steps of eight and is cut at
// the end: 10 digits take two draws, 16 characters, of which the last six are dropped.
std::string RandomHex(size_t szDigits)
{
    std::string str;
    while (str.size() < szDigits) {
        uint32_t u32 = 0;
        if (getrandom(&u32, sizeof(u32), 0) != sizeof(u32))
            u32 = static_cast<uint32_t>(SYS_ClockMonoUs());
        // Eight hex digits and the terminator; %08x keeps leading zeros, so each draw adds exactly
        // eight characters.
        char sz[9];
        snprintf(sz, sizeof(sz), "%08x", u32);
        str += sz;
    }
    str.resize(szDigits);
    return str;
}

// Fills in the address only. A dotted IPv4 address is settled by inet_pton without asking the
// resolver; other names go through getaddrinfo, and its first IPv4 result is taken.
bool Resolve(const char *pszHost, sockaddr_in *pstAddr)
{
    // The port stays 0 after this, so a caller that sends to the address must set sin_port itself.
    memset(pstAddr, 0, sizeof(*pstAddr));
    pstAddr->sin_family = AF_INET;
    if (pszHost == nullptr)
        return false;
    if (inet_pton(AF_INET, pszHost, &pstAddr->sin_addr) == 1)
        return true;
    addrinfo stHint = {};
    stHint.ai_family = AF_INET;
    stHint.ai_socktype = SOCK_DGRAM;
    addrinfo *pstRes = nullptr;
    if (getaddrinfo(pszHost, nullptr, &stHint, &pstRes) != 0 || pstRes == nullptr)
        return false;
    // The hint asks for AF_INET alone, which is what makes the cast to sockaddr_in valid.
    pstAddr->sin_addr = reinterpret_cast<sockaddr_in *>(pstRes->ai_addr)->sin_addr;
    freeaddrinfo(pstRes);
    return true;
}

/* The local address that routes towards an IPv4 address: a connected UDP
 * socket sends nothing. */
std::string LocalIpFor(SA_UA_S *pstUa, const char *pszDest)
{
    sockaddr_in stDst;
    // A configured gateway takes the place of the destination, so the Via, Contact and Call-ID
    // built from the result name the interface facing the gateway, whichever host the message goes
    // to.
    const char *pszTowards = !pstUa->strGateway.empty() ? pstUa->strGateway.c_str() : pszDest;
    if (!Resolve(pszTowards, &stDst))
        return "127.0.0.1";
    stDst.sin_port = htons(kSipPort);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "127.0.0.1";
    // Loopback is the result unless every step below succeeds, so callers always get some address
    // to write into a header.
    std::string str = "127.0.0.1";
    sockaddr_in stLocal = {};
    socklen_t len = sizeof(stLocal);
    // connect makes the kernel choose a route and with it a source address; getsockname reads that
    // choice back.
    if (connect(fd, reinterpret_cast<sockaddr *>(&stDst), sizeof(stDst)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&stLocal), &len) == 0) {
        char sz[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &stLocal.sin_addr, sz, sizeof(sz)) != nullptr)
            str = sz;
    }
    close(fd);
    return str;
}

// Queues an event that owns clones of the messages, because the originals belong to a transaction
// or a parse event and may be freed before the owner reads the queue. UA_EventFree releases the
// clones. Without a transaction the ids keep their initial values.
void PushEvent(SA_UA_S *pstUa, int s32Type, const Trans *pstT, osip_message_t *pstReq, osip_message_t *pstRsp)
{
    SA_UA_EVENT_S stEvt = {};
    stEvt.s32Type = s32Type;
    if (pstT != nullptr) {
        stEvt.rid = pstT->rid;
        stEvt.cid = pstT->cid;
        stEvt.did = pstT->did;
        stEvt.tid = pstT->tid;
        stEvt.u32CtlId = pstT->u32CtlId;
    }
    if (pstReq != nullptr)
        osip_message_clone(pstReq, &stEvt.pstRequest);
    if (pstRsp != nullptr)
        osip_message_clone(pstRsp, &stEvt.pstResponse);
    // This is the source of the datagram parsed last, so it describes the sender only for events
    // raised while that datagram is being handled, not for those a timer raises.
    stEvt.u32SrcIp = pstUa->u32SrcIp;
    stEvt.u16SrcPort = pstUa->u16SrcPort;
    pstUa->dqEvents.push_back(stEvt);
}

// The library's transaction carries our tid in reserved1, not a pointer. A look-up by id gives
// nullptr once the entry is gone, where a stored pointer would dangle.
Trans *TransOf(SA_UA_S *pstUa, osip_transaction_t *pstTr)
{
    auto it = pstUa->mapTrans.find(static_cast<int>(reinterpret_cast<intptr_t>(pstTr->reserved1)));
    return it == pstUa->mapTrans.end() ? nullptr : &it->second;
}

/* The matching key of a message: top Via branch and CSeq method (ACK
 * goes with its INVITE), and for a request the Via's sent-by. Empty for a
 * branch without the RFC 3261 cookie (such messages are matched by the
 * transaction layer's own search). */
std::string TransKey(osip_message_t *pstMsg, bool bServer)
{
    // Example: branch z9hG4bKab12 on an INVITE from Cam.local without a port gives the server key
    // "z9hG4bKab12|INVITE|cam.local:5060"; the client key stops after the method. A CANCEL shares
    // its INVITE's branch but gets a key of its own through the method.
    osip_via_t *pstVia = nullptr;
    osip_generic_param_t *pstB = nullptr;
    if (osip_message_get_via(pstMsg, 0, &pstVia) < 0 || pstVia == nullptr ||
        osip_via_param_get_byname(pstVia, const_cast<char *>("branch"), &pstB) < 0 || pstB == nullptr ||
        pstB->gvalue == nullptr || strncmp(pstB->gvalue, "z9hG4bK", 7) != 0 || pstMsg->cseq == nullptr ||
        pstMsg->cseq->method == nullptr)
        return {};
    const char *pszMethod = strcmp(pstMsg->cseq->method, "ACK") == 0 ? "INVITE" : pstMsg->cseq->method;
    std::string str = std::string(pstB->gvalue) + '|' + pszMethod;
    // Branches are chosen by the sender, so two clients could use the same one; the sent-by keeps
    // them apart. Host names compare without case, and a missing port is written as 5060 so both
    // spellings give one key.
    if (bServer) {
        str += '|';
        for (const char *p = pstVia->host != nullptr ? pstVia->host : ""; *p != '\0'; p++)
            str += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        str += ':';
        str += pstVia->port != nullptr ? pstVia->port : "5060";
    }
    return str;
}

// Enters a library transaction into our table and ties the two together by tid. The map's nodes do
// not move, so the returned reference holds until FreeTrans erases this entry. The server count
// raised here is lowered there.
Trans &AddTrans(SA_UA_S *pstUa, osip_transaction_t *pstTr, Kind enKind, osip_message_t *pstFirst)
{
    int tid = NextId(pstUa->s32NextTid);
    Trans &stT = pstUa->mapTrans[tid];
    stT.pstTr = pstTr;
    stT.tid = tid;
    stT.enKind = enKind;
    stT.u64BornMs = SYS_ClockMonoMs();
    // Must be set before the transaction runs its first event: the callbacks find our entry
    // through this value.
    osip_transaction_set_reserved1(pstTr, reinterpret_cast<void *>(static_cast<intptr_t>(tid)));
    if (enKind == Kind::Server)
        pstUa->u32ServerTrans++;
    stT.strKey = TransKey(pstFirst, enKind == Kind::Server);
    // A later transaction with the same key takes over the slot. FreeTrans therefore checks whose
    // tid is stored before it removes the key.
    if (!stT.strKey.empty())
        pstUa->mapKeys[stT.strKey] = tid;
    return stT;
}

// Releases a dialog and all it owns. An unknown id is ignored. Pointers and references to the
// Dialog are invalid afterwards, so callers finish their events and answers first.
void FreeDialog(SA_UA_S *pstUa, int did)
{
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end())
        return;
    Dialog &stD = it->second;
    if (stD.pstDlg != nullptr) {
        // The library's retransmission entries point at the dialog, so they have to go before the
        // dialog is freed.
        osip_stop_retransmissions_from_dialog(pstUa->pstOsip, stD.pstDlg);
        osip_dialog_free(stD.pstDlg);
    }
    if (stD.pstOurRequest != nullptr)
        osip_message_free(stD.pstOurRequest);
    if (stD.pstAck != nullptr)
        osip_message_free(stD.pstAck);
    pstUa->mapDlg.erase(it);
}

/* ---- sending ---- */

std::atomic<SA_UA_SEND_TAP_PF> g_pfnTap{nullptr};
// Taps are shared by all stacks of the process and set without any stack's lock, hence the
// atomics. Users load the pointer once into a local, so a tap removed meanwhile cannot turn null
// between the test and the call.
std::atomic<SA_UA_SEND_TAP_PF> g_pfnRecvTap{nullptr};

// Serialises the message and sends it in one datagram from the stack's socket. The message stays
// with the caller. The tap sees the text before sendto, so it also sees messages whose sending
// then fails.
int SendRaw(SA_UA_S *pstUa, osip_message_t *pstMsg, const sockaddr_in &stDst)
{
    char *pszText = nullptr;
    size_t szLen = 0;
    if (osip_message_to_str(pstMsg, &pszText, &szLen) != 0 || pszText == nullptr)
        return -1;
    SA_UA_SEND_TAP_PF pfnTap = g_pfnTap.load();
    // Address and ports go to the tap in host byte order.
    if (pfnTap != nullptr)
        pfnTap(pszText, szLen, ntohl(stDst.sin_addr.s_addr), ntohs(stDst.sin_port), pstUa->u16Port);
    ssize_t sl = sendto(pstUa->fd, pszText, szLen, 0, reinterpret_cast<const sockaddr *>(&stDst), sizeof(stDst));
    osip_free(pszText);
    if (sl < 0) {
        SA_LOG(BP_LOG_NOTICE, BP_E_FAILED, "sendto failed: %s.", strerror(errno));
        return -1;
    }
    return 0;
}

/* Where a response goes: the top Via's received and rport (RFC 3581),
 * else its sent-by. */
bool ResponseDest(osip_message_t *pstRsp, sockaddr_in *pstDst)
{
    osip_via_t *pstVia = nullptr;
    if (osip_message_get_via(pstRsp, 0, &pstVia) < 0 || pstVia == nullptr)
        return false;
    osip_generic_param_t *pstRcvd = nullptr, *pstRport = nullptr;
    // OnDatagram had the library fix the request's top Via with the real source, and BuildResponse
    // cloned it, so for a received request these parameters lead back to where the datagram came
    // from.
    osip_via_param_get_byname(pstVia, const_cast<char *>("received"), &pstRcvd);
    osip_via_param_get_byname(pstVia, const_cast<char *>("rport"), &pstRport);
    const char *pszHost = pstRcvd != nullptr && pstRcvd->gvalue != nullptr ? pstRcvd->gvalue : pstVia->host;
    if (!Resolve(pszHost, pstDst))
        return false;
    long lPort = kSipPort;
    // An rport without a value, as a client writes it when asking for one, does not count; the
    // sent-by port is tried next.
    if (pstRport != nullptr && pstRport->gvalue != nullptr && pstRport->gvalue[0] != '\0')
        lPort = strtol(pstRport->gvalue, nullptr, 10);
    else if (pstVia->port != nullptr)
        lPort = strtol(pstVia->port, nullptr, 10);
    // A port that is not a number parses as 0 and ends here too, together with those above 65535.
    if (lPort <= 0 || lPort > 65535)
        lPort = kSipPort;
    pstDst->sin_port = htons(static_cast<uint16_t>(lPort));
    return true;
}

/* libosip2 calls the send callback without a transaction for the 2xx
 * retransmissions: the stack whose machines run on this thread sends. */
thread_local SA_UA_S *t_pstPumping = nullptr;

// Finds the stack from the transaction's osip instance, or from t_pstPumping when there is no
// transaction. Responses ignore the host and port passed in and go by their Via; requests use
// them, with kSipPort for a port of 0 or less.
int CbSendMessage(osip_transaction_t *pstTr, osip_message_t *pstMsg, char *pszHost, int s32Port, int)
{
    SA_UA_S *pstUa = t_pstPumping;
    if (pstTr != nullptr && pstTr->config != nullptr)
        pstUa = static_cast<SA_UA_S *>(osip_get_application_context(static_cast<osip_t *>(pstTr->config)));
    if (pstUa == nullptr)
        return -1;
    sockaddr_in stDst;
    if (MSG_IS_RESPONSE(pstMsg)) {
        if (!ResponseDest(pstMsg, &stDst))
            return -1;
    } else {
        if (!Resolve(pszHost, &stDst))
            return -1;
        stDst.sin_port = htons(static_cast<uint16_t>(s32Port > 0 ? s32Port : static_cast<int>(kSipPort)));
    }
    return SendRaw(pstUa, pstMsg, stDst);
}

/* ---- message building ---- */

std::string Branch() { return "z9hG4bK" + RandomHex(16); }

// The branch as received, or an empty string when Via or branch is missing. OnCancel needs it
// bare, since the key of TransKey contains the method and so differs between CANCEL and INVITE.
std::string TopBranch(osip_message_t *pstMsg)
{
    osip_via_t *pstVia = nullptr;
    osip_generic_param_t *pstB = nullptr;
    if (osip_message_get_via(pstMsg, 0, &pstVia) >= 0 && pstVia != nullptr &&
        osip_via_param_get_byname(pstVia, const_cast<char *>("branch"), &pstB) >= 0 && pstB != nullptr &&
        pstB->gvalue != nullptr)
        return pstB->gvalue;
    return {};
}

// Works for From and To headers alike. An empty result means no tag, which OnRequest takes on the
// To header as a request outside any dialog.
std::string TagOf(osip_from_t *pstHdr)
{
    osip_generic_param_t *pstTag = nullptr;
    if (pstHdr != nullptr && osip_generic_param_get_byname(&pstHdr->gen_params, const_cast<char *>("tag"), &pstTag) >= 0 && pstTag != nullptr && pstTag->gvalue != nullptr)
        return pstTag->gvalue;
    return {};
}

// The parser splits a Call-ID at the "@"; this puts both halves together again, so "ab12" and
// "host" become "ab12@host" and compare as sent.
std::string CallIdOf(osip_message_t *pstMsg)
{
    if (pstMsg->call_id == nullptr)
        return {};
    std::string str = pstMsg->call_id->number != nullptr ? pstMsg->call_id->number : "";
    if (pstMsg->call_id->host != nullptr)
        str += std::string("@") + pstMsg->call_id->host;
    return str;
}

// Gives an empty string when the URI does not parse. The parsed URI is temporary, so the host is
// copied out before it is freed.
std::string HostOfUri(const char *pszUri)
{
    osip_uri_t *pstUri = nullptr;
    std::string str;
    if (osip_uri_init(&pstUri) == 0 && osip_uri_parse(pstUri, pszUri) == 0 && pstUri->host != nullptr)
        str = pstUri->host;
    osip_uri_free(pstUri);
    return str;
}

/* A request outside any dialog, Via and Max-Forwards set. */
int BuildRequest(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszMethod, const char *pszReqUri,
                 const char *pszTo, const char *pszFrom, const std::string &strCallId, const std::string &strFromTag,
                 int s32CSeq)
{
    // Returns -2 for a missing argument or failed allocation and -3 when a part does not parse.
    // *ppstMsg is set on success only, and the message then belongs to the caller.
    osip_message_t *pstMsg = nullptr;
    if (pszMethod == nullptr || pszReqUri == nullptr || pszTo == nullptr || pszFrom == nullptr ||
        osip_message_init(&pstMsg) != 0)
        return -2;
    osip_message_set_method(pstMsg, osip_strdup(pszMethod));
    osip_message_set_version(pstMsg, osip_strdup("SIP/2.0"));
    osip_uri_t *pstUri = nullptr;
    osip_uri_init(&pstUri);
    std::string strLocal = LocalIpFor(pstUa, HostOfUri(pszReqUri).c_str());
    // The angle brackets make the tag a parameter of the header; without them it would read as
    // part of the URI.
    std::string strFrom = std::string("<") + pszFrom + ">;tag=" + strFromTag;
    std::string strTo = std::string("<") + pszTo + ">";
    char szCSeq[48];
    snprintf(szCSeq, sizeof(szCSeq), "%d %s", s32CSeq, pszMethod);
    // The local address is the one routing to the host of the request URI. An rport without value
    // asks the peer to answer to the port it saw the request come from.
    std::string strVia = "SIP/2.0/UDP " + strLocal + ":" + std::to_string(pstUa->u16Port) + ";rport;branch=" + Branch();
    if (osip_uri_parse(pstUri, pszReqUri) != 0 || osip_message_set_to(pstMsg, strTo.c_str()) != 0 ||
        osip_message_set_from(pstMsg, strFrom.c_str()) != 0 ||
        osip_message_set_call_id(pstMsg, strCallId.c_str()) != 0 || osip_message_set_cseq(pstMsg, szCSeq) != 0 ||
        osip_message_set_via(pstMsg, strVia.c_str()) != 0 || osip_message_set_max_forwards(pstMsg, "70") != 0) {
        // The message does not own the URI until osip_message_set_uri below, so on this path both
        // are freed separately.
        osip_uri_free(pstUri);
        osip_message_free(pstMsg);
        return -3;
    }
    osip_message_set_uri(pstMsg, pstUri);
    *ppstMsg = pstMsg;
    return 0;
}

// 16 random digits and the local address towards the URI's host, in the shape "digits@address".
std::string NewCallId(SA_UA_S *pstUa, const char *pszUri)
{
    return RandomHex(16) + "@" + LocalIpFor(pstUa, HostOfUri(pszUri).c_str());
}

/* A request inside a dialog: target, route set, tags and the next CSeq. */
int BuildInDialog(SA_UA_S *pstUa, osip_dialog_t *pstDlg, const char *pszMethod, osip_message_t **ppstMsg)
{
    // The peer's Contact is the target of requests inside the dialog; without it there is nowhere
    // to send, and -3 comes back before anything is allocated or the CSeq moves.
    if (pstDlg == nullptr || pstDlg->remote_contact_uri == nullptr || pstDlg->remote_contact_uri->url == nullptr)
        return -3;
    osip_message_t *pstMsg = nullptr;
    if (osip_message_init(&pstMsg) != 0)
        return -2;
    osip_message_set_method(pstMsg, osip_strdup(pszMethod));
    osip_message_set_version(pstMsg, osip_strdup("SIP/2.0"));
    osip_uri_t *pstUri = nullptr;
    osip_uri_clone(pstDlg->remote_contact_uri->url, &pstUri);
    /* A loose-routing first route keeps the remote target as URI. */
    osip_message_set_uri(pstMsg, pstUri);
    // Seen from our side the remote party is always the To and we are the From, whoever started
    // the dialog. The cloned headers bring both tags along.
    osip_to_clone(pstDlg->remote_uri, &pstMsg->to);
    osip_from_clone(pstDlg->local_uri, &pstMsg->from);
    osip_message_set_call_id(pstMsg, pstDlg->call_id);
    // ACK and CANCEL carry the number of the request they belong to. With local_cseq at 1 an ACK
    // reads "1 ACK", while a BYE first moves it on and reads "2 BYE".
    if (strcmp(pszMethod, "ACK") != 0 && strcmp(pszMethod, "CANCEL") != 0)
        pstDlg->local_cseq++;
    char szCSeq[48];
    snprintf(szCSeq, sizeof(szCSeq), "%d %s", pstDlg->local_cseq, pszMethod);
    osip_message_set_cseq(pstMsg, szCSeq);
    // Position -1 appends, so the routes keep the order of the dialog's route set, which is the
    // order in which proxies are visited.
    for (int i = 0; i < osip_list_size(&pstDlg->route_set); i++) {
        osip_route_t *pstR = static_cast<osip_route_t *>(osip_list_get(&pstDlg->route_set, i));
        osip_route_t *pstC = nullptr;
        if (osip_route_clone(pstR, &pstC) == 0)
            osip_list_add(&pstMsg->routes, pstC, -1);
    }
    // The URI already belongs to the message here but is still alive, so its host can be read.
    std::string strLocal = LocalIpFor(pstUa, pstUri->host);
    std::string strVia = "SIP/2.0/UDP " + strLocal + ":" + std::to_string(pstUa->u16Port) + ";rport;branch=" + Branch();
    osip_message_set_via(pstMsg, strVia.c_str());
    osip_message_set_max_forwards(pstMsg, "70");
    *ppstMsg = pstMsg;
    return 0;
}

// The user part is taken from From, so From must be set first; without a user name the Contact
// holds address and port only. The host in pszTowards decides which local address is advertised.
void AddContact(SA_UA_S *pstUa, osip_message_t *pstMsg, const char *pszTowards)
{
    std::string strUser;
    if (pstMsg->from != nullptr && pstMsg->from->url != nullptr && pstMsg->from->url->username != nullptr)
        strUser = std::string(pstMsg->from->url->username) + "@";
    std::string str = "<sip:" + strUser + LocalIpFor(pstUa, pszTowards) + ":" + std::to_string(pstUa->u16Port) + ">";
    osip_message_set_contact(pstMsg, str.c_str());
}

/* A response carrying the request's Vias, From, To (with our tag), Call-ID
 * and CSeq. */
osip_message_t *BuildResponse(osip_message_t *pstReq, int s32Status, const std::string &strLocalTag)
{
    // Returns a new message owned by the caller, or nullptr when it cannot be allocated. The
    // request is only read; headers are cloned.
    osip_message_t *pstRsp = nullptr;
    if (osip_message_init(&pstRsp) != 0)
        return nullptr;
    osip_message_set_version(pstRsp, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(pstRsp, s32Status);
    const char *pszReason = osip_message_get_reason(s32Status);
    osip_message_set_reason_phrase(pstRsp, osip_strdup(pszReason != nullptr ? pszReason : "Unknown"));
    // All Vias are copied in their order, because each proxy on the way back removes its own from
    // the top.
    for (int i = 0; i < osip_list_size(&pstReq->vias); i++) {
        osip_via_t *pstC = nullptr;
        if (osip_via_clone(static_cast<osip_via_t *>(osip_list_get(&pstReq->vias, i)), &pstC) == 0)
            osip_list_add(&pstRsp->vias, pstC, -1);
    }
    osip_from_clone(pstReq->from, &pstRsp->from);
    osip_to_clone(pstReq->to, &pstRsp->to);
    osip_call_id_clone(pstReq->call_id, &pstRsp->call_id);
    osip_cseq_clone(pstReq->cseq, &pstRsp->cseq);
    // A To that already has a tag keeps it, as requests inside a dialog carry ours. A 100 gets
    // none: it does not establish a dialog.
    if (pstRsp->to != nullptr && TagOf(pstRsp->to).empty() && !strLocalTag.empty() && s32Status > 100)
        osip_to_set_tag(pstRsp->to, osip_strdup(strLocalTag.c_str()));
    // INVITE and SUBSCRIBE create dialogs, and the peer builds its route set from the Record-Route
    // of the 2xx. Without this copy its later requests would bypass the proxies that asked to stay
    // in the path.
    if (s32Status >= 200 && s32Status < 300 && pstReq->sip_method != nullptr &&
        (strcmp(pstReq->sip_method, "INVITE") == 0 || strcmp(pstReq->sip_method, "SUBSCRIBE") == 0)) {
        for (int i = 0; i < osip_list_size(&pstReq->record_routes); i++) {
            osip_record_route_t *pstC = nullptr;
            if (osip_record_route_clone(static_cast<osip_record_route_t *>(osip_list_get(&pstReq->record_routes, i)),
                                        &pstC) == 0)
                osip_list_add(&pstRsp->record_routes, pstC, -1);
        }
    }
    return pstRsp;
}

/* What the stack's own answers say it takes (405, OPTIONS). */
constexpr const char *kAllowAll = "INVITE, ACK, BYE, CANCEL, REGISTER, INFO, NOTIFY, MESSAGE, SUBSCRIBE, OPTIONS";

/* An answer without a transaction; bAllow adds Allow (and, to OPTIONS,
 * Accept). */
void SendStateless(SA_UA_S *pstUa, osip_message_t *pstReq, int s32Status, const char *pszRetryAfter,
                   bool bAllow = false)
{
    // Builds, sends and frees the answer in one go. Nothing is remembered, so a retransmitted
    // request passes through all the checks again and is answered anew.
    osip_message_t *pstRsp = BuildResponse(pstReq, s32Status, RandomHex(8));
    if (pstRsp == nullptr)
        return;
    if (pszRetryAfter != nullptr)
        osip_message_set_header(pstRsp, "Retry-After", pszRetryAfter);
    if (bAllow) {
        // UA_SetGate prepares strAllow from the owner's method list; without such a list the
        // stack's full set is named.
        osip_message_set_header(pstRsp, "Allow", pstUa->strAllow.empty() ? kAllowAll : pstUa->strAllow.c_str());
        if (s32Status == 200)
            osip_message_set_header(pstRsp, "Accept", "application/sdp, Application/MANSCDP+xml");
    }
    sockaddr_in stDst;
    if (ResponseDest(pstRsp, &stDst))
        SendRaw(pstUa, pstRsp, stDst);
    osip_message_free(pstRsp);
}

/* ---- the gate ---- */

/* A stranger's datagrams are read at 10 a second (20 at once); beyond one
 * a second of its own (3 at once) they share 200 a second with all other
 * strangers, so a camera registering (two or three datagrams) is heard
 * whatever floods the port from elsewhere, and what the owner is asked of
 * strangers stays small. Each stranger is answered at once at most twice a
 * second (5 at once); a guest waits for at most 8 answers, all guests hold
 * at most half the table. A datagram beyond its budget costs a read and a
 * look-up. */
constexpr uint32_t kStrangerReadPerS = 10, kStrangerReadBurst = 20;
// These two grant each stranger its own share; what exceeds it draws on the common budget of the
// next line.
constexpr uint32_t kStrangerOwnPerS = 1, kStrangerOwnBurst = 3;
constexpr uint32_t kStrangersReadPerS = 200, kStrangersReadBurst = 200;
constexpr uint32_t kStrangerAnswerPerS = 2, kStrangerAnswerBurst = 5;
constexpr uint32_t kGuestPerSource = 8;
// Bounds the memory strangers can occupy. At this size SourceOf first sweeps out idle entries and,
// if none can go, turns new addresses away.
constexpr size_t kSourcesMax = 4096;
// Longer than any per-source bucket needs to refill: reading takes 2 s (20 at 10/s), the own share
// 3 s (3 at 1/s), answers 2.5 s (5 at 2/s). Forgetting an idle source therefore gives it nothing
// it would not have anyway; changed rates must keep this so.
constexpr uint64_t kSourceIdleMs = 10000;
constexpr uint64_t kGateLogMs = 10000;

// Balances are kept in thousandths of a token, since milliseconds times a rate per second gives
// just that. At 2 per second, 250 ms earn 500, half a token. A refused call takes nothing.
bool TakeToken(Bucket &stB, uint32_t u32PerS, uint32_t u32Burst, uint64_t u64Now)
{
    const int64_t s64Full = static_cast<int64_t>(u32Burst) * 1000;
    // A negative balance marks a bucket not yet used; it starts full, so a newcomer has its whole
    // burst at once.
    if (stB.s64Milli < 0) {
        stB.s64Milli = s64Full;
        stB.u64LastMs = u64Now;
    }
    // A clock that stands still or steps back earns nothing and leaves u64LastMs alone.
    if (u64Now > stB.u64LastMs) {
        const uint64_t u64Gain = (u64Now - stB.u64LastMs) * u32PerS;
        // A gain of a full bucket or more is handled before the addition, so a long silence cannot
        // overflow the signed sum.
        stB.s64Milli = u64Gain >= static_cast<uint64_t>(s64Full) ? s64Full
                                                                  : std::min(s64Full, stB.s64Milli + static_cast<int64_t>(u64Gain));
        stB.u64LastMs = u64Now;
    }
    if (stB.s64Milli < 1000)
        return false;
    // The fraction left over stays in the bucket and counts towards the next token.
    stB.s64Milli -= 1000;
    return true;
}

/* The stranger's entry, made on first sight; nullptr when the table is
 * full of strangers seen lately (then new ones wait). */
Source *SourceOf(SA_UA_S *pstUa, uint32_t u32Ip, uint64_t u64Now)
{
    // Known addresses take the short way; the size limit and the sweep matter only for an address
    // not yet in the table.
    auto it = pstUa->mapSrc.find(u32Ip);
    if (it == pstUa->mapSrc.end()) {
        if (pstUa->mapSrc.size() >= kSourcesMax) {
            // u64LastSweepMs holds the earliest time of the next pass, not the time of the last
            // one. Until then new addresses are turned away without a walk over 4096 entries.
            if (u64Now < pstUa->u64LastSweepMs)
                return nullptr;
            pstUa->u64LastSweepMs = u64Now + 1000; /* at most a pass a second */
            for (auto itS = pstUa->mapSrc.begin(); itS != pstUa->mapSrc.end();)
                itS = itS->second.u32Guests == 0 && u64Now - itS->second.u64LastMs >= kSourceIdleMs
                          ? pstUa->mapSrc.erase(itS)
                          : std::next(itS);
            if (pstUa->mapSrc.size() >= kSourcesMax)
                return nullptr;
        }
        it = pstUa->mapSrc.emplace(u32Ip, Source{}).first;
    }
    // Each sighting renews the entry, even when the datagram is then left unread, so a source that
    // keeps sending is not swept out.
    it->second.u64LastMs = u64Now;
    return &it->second;
}

/* Whether a stranger's datagram is read at all. */
bool StrangerMayRead(SA_UA_S *pstUa, uint32_t u32Ip)
{
    // Three budgets in order: the source's reading limit, its own share, then the pool of all
    // strangers. Of 25 datagrams arriving at one instant from a new address, 3 use the own share,
    // 17 draw on the pool if it has them, and the last 5 fail at the first limit.
    const uint64_t u64Now = SYS_ClockMonoMs();
    Source *pstSrc = SourceOf(pstUa, u32Ip, u64Now);
    if (pstSrc == nullptr || !TakeToken(pstSrc->stRead, kStrangerReadPerS, kStrangerReadBurst, u64Now))
        return false;
    // The pool is touched only when the own share is empty, so a flood that drains the pool leaves
    // a quiet newcomer's share intact.
    return TakeToken(pstSrc->stOwn, kStrangerOwnPerS, kStrangerOwnBurst, u64Now) ||
           TakeToken(pstUa->stStrangers, kStrangersReadPerS, kStrangersReadBurst, u64Now);
}

/* An answer at once to the request being handled; a stranger gets one
 * only within its answer budget. False when nothing was sent. */
bool AnswerAtOnce(SA_UA_S *pstUa, osip_message_t *pstReq, int s32Status, const char *pszRetryAfter = nullptr,
                  bool bAllow = false)
{
    // Known sources have no answer budget. For a stranger the entry is only looked up, not made:
    // StrangerMayRead created it for this same datagram.
    if (!pstUa->bSrcKnown) {
        auto it = pstUa->mapSrc.find(pstUa->u32SrcIp);
        if (it == pstUa->mapSrc.end() ||
            !TakeToken(it->second.stAnswer, kStrangerAnswerPerS, kStrangerAnswerBurst, SYS_ClockMonoMs())) {
            // Counted here, so a caller that gets false must not count the same request as silent
            // again.
            pstUa->stStats.u64Silent++;
            return false;
        }
    }
    SendStateless(pstUa, pstReq, s32Status, pszRetryAfter, bAllow);
    return true;
}

bool IsOneOf(const char *pszMethod, std::initializer_list<const char *> lst)
{
    for (const char *psz : lst)
        if (strcmp(pszMethod, psz) == 0)
            return true;
    return false;
}

/* Methods this stack handles at all (method names are case-sensitive). */
bool IsStackMethod(const char *pszMethod)
{
    return IsOneOf(pszMethod, {"INVITE", "ACK", "BYE", "CANCEL", "REGISTER", "INFO", "NOTIFY", "MESSAGE", "SUBSCRIBE",
                               "OPTIONS"});
}

// Without a gate, or with a gate that names no methods, the owner takes everything. The comparison
// is exact, as method names are case-sensitive.
bool OwnerTakes(const SA_UA_S *pstUa, const char *pszMethod)
{
    if (!pstUa->bGate || pstUa->stGate.pszMethods == nullptr)
        return true;
    for (const std::string &str : pstUa->vecOwnerMethods)
        if (str == pszMethod)
            return true;
    return false;
}

/* Requests the stack answers itself (RFC 3261 8.2.1 and 11.2, RFC 6086,
 * RFC 6665): a method it does not know (501) or does not take (405), an
 * OPTIONS (200), an INFO or NOTIFY outside any dialog (481). True when
 * answered (or silently kept out). */
bool StackAnswers(SA_UA_S *pstUa, osip_message_t *pstReq, bool bInDialog)
{
    // Decides by method alone, so OnRequest must have dealt with ACK, CANCEL and stray BYEs
    // before. True means the request is finished with, even when the answer budget allowed no
    // reply.
    const char *pszMethod = pstReq->sip_method;
    if (!IsStackMethod(pszMethod)) {
        // These four are registered SIP methods, recognised but not allowed here, hence 405; a
        // name not known at all gets 501. Both answers list the methods that are taken.
        const bool bSip = IsOneOf(pszMethod, {"PRACK", "UPDATE", "REFER", "PUBLISH"});
        (void)AnswerAtOnce(pstUa, pstReq, bSip ? 405 : 501, nullptr, true);
        return true;
    }
    // Answered whether inside a dialog or not; the owner never sees an OPTIONS.
    if (strcmp(pszMethod, "OPTIONS") == 0) {
        (void)AnswerAtOnce(pstUa, pstReq, 200, nullptr, true);
        return true;
    }
    // Inside a dialog every method left belongs to the owner. Outside, the owner must take it, and
    // INFO is kept back in any case since it has meaning only within a call.
    if (bInDialog || (OwnerTakes(pstUa, pszMethod) && strcmp(pszMethod, "INFO") != 0))
        return false;
    // For INFO and NOTIFY the method is fine but the dialog is missing, so 481 goes out without
    // Allow. For the rest the method itself is the trouble: 405 with Allow.
    const bool bNoUsage = strcmp(pszMethod, "INFO") == 0 || strcmp(pszMethod, "NOTIFY") == 0;
    (void)AnswerAtOnce(pstUa, pstReq, bNoUsage ? 481 : 405, nullptr, !bNoUsage);
    return true;
}

/* A guest's request was answered (or ended): its place counts no more
 * against what its source may hold waiting. */
void GuestAnswered(SA_UA_S *pstUa, Trans &stT)
{
    // Called both with the final answer and when the transaction is freed; the flag makes sure the
    // source's count drops only once.
    if (!stT.bGuestWaiting)
        return;
    stT.bGuestWaiting = false;
    // Uses the address kept in the transaction, because the datagram in hand at this time may come
    // from someone else.
    auto itS = pstUa->mapSrc.find(stT.u32GuestIp);
    if (itS != pstUa->mapSrc.end() && itS->second.u32Guests > 0)
        itS->second.u32Guests--;
}

/* A flood: strangers send more datagrams a second than the stack would
 * read of them by far. Under the filter one in kFilterShare reaches the
 * stack; the filter is lifted after kQuietSeconds below kFloodOffPerS. */
constexpr uint32_t kFloodOnPerS = 5000;
// Far below the threshold that puts the filter on, so a rate wavering around one value does not
// switch it back and forth.
constexpr uint32_t kFloodOffPerS = 1000;
// Must be a power of two: the filter takes kFilterShare - 1, here 255, as a bit mask over a random
// number.
constexpr uint32_t kFilterShare = 256;
constexpr uint32_t kQuietSeconds = 5;
// Each peer costs two instructions, so the largest program has 1 + 2048 + 5 = 2054, within the
// 4096 the kernel accepts for classic BPF.
constexpr uint32_t kFilterPeersMax = 1024;

/* The kernel's filter: every datagram of a peer, one in kFilterShare of
 * the rest (classic BPF over the IPv4 source address). False when the
 * kernel refused it. */
bool AttachFilter(SA_UA_S *pstUa)
{
    // The program compares the source with each peer in turn and jumps to "accept" on a match.
    // What matches none reaches the random draw at the end. Without pfnKnownList there are no
    // peers, and everything is thinned out.
    std::vector<uint32_t> vecIps(kFilterPeersMax);
    uint32_t u32Num = pstUa->stGate.pfnKnownList != nullptr
                          ? pstUa->stGate.pfnKnownList(vecIps.data(), kFilterPeersMax)
                          : 0;
    // The returned count is capped, so a list reporting more peers than fit does not extend the
    // vector with zero addresses.
    vecIps.resize(std::min(u32Num, kFilterPeersMax));
    std::vector<sock_filter> vecProg;
    // Offset 12 of the IPv4 header is the source address. BPF loads it in host byte order, so the
    // peers' addresses must be in host order too.
    vecProg.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)));
    std::vector<size_t> vecToAccept;
    for (uint32_t u32Ip : vecIps) {
        // On a match the next instruction runs, the long jump to "accept"; otherwise one is
        // skipped and the next peer is tried. Conditional jumps reach only 255 instructions ahead,
        // too few for a long list, hence the separate BPF_JA.
        vecProg.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, u32Ip, 0, 1));
        vecToAccept.push_back(vecProg.size());
        vecProg.push_back(BPF_STMT(BPF_JMP | BPF_JA, 0));
    }
    vecProg.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)));
    vecProg.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kFilterShare - 1));
    // After the mask a value of 0 comes up once in 256 draws on average; that datagram is
    // accepted, the others get a return value of 0 and are dropped.
    vecProg.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
    const size_t ulAccept = vecProg.size();
    vecProg.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    vecProg.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    // Offsets count from the instruction after the jump. With one peer the jump is at 2 and
    // "accept" at 6: 6 - 2 - 1 = 3, which leads from 3 to 6. They are filled in last because
    // "accept" is known only then.
    for (size_t ul : vecToAccept)
        vecProg[ul].k = static_cast<uint32_t>(ulAccept - ul - 1);
    const sock_fprog stProg = {static_cast<unsigned short>(vecProg.size()), vecProg.data()};
    // The kernel copies the program, so the vector may go when the function returns. Attaching
    // replaces a filter already in place, which is why a renewal needs no detach.
    if (setsockopt(pstUa->fd, SOL_SOCKET, SO_ATTACH_FILTER, &stProg, sizeof(stProg)) != 0) {
        SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "SIP port %u: the kernel refused the strangers' filter: %s.", pstUa->u16Port,
               strerror(errno));
        return false;
    }
    return true;
}

/* Once a second: puts the filter on when strangers flood the port,
 * renews it (the peers may have changed), lifts it when the flood is over. */
void FloodWatch(SA_UA_S *pstUa, uint64_t u64Now)
{
    // Without pfnKnown no datagram counts as a stranger's, so there is nothing to measure.
    if (!pstUa->bGate || pstUa->stGate.pfnKnown == nullptr)
        return;
    // The first call, or a clock that went back, only opens a new measuring window.
    if (pstUa->u64WindowMs == 0 || u64Now < pstUa->u64WindowMs) {
        pstUa->u64WindowMs = u64Now;
        pstUa->u32WindowStrangers = 0;
        return;
    }
    const uint64_t u64Span = u64Now - pstUa->u64WindowMs;
    /* a flood is met as soon as it is one, within its first second */
    if (!pstUa->bFilter && pstUa->u32WindowStrangers >= kFloodOnPerS && u64Span < 1000) {
        // The rate is worked out before the window is reset: 5000 datagrams within 200 ms make
        // 25000 a second. The lower bound of 1 avoids a division by zero when all came within the
        // same millisecond.
        const uint64_t u64PerS = uint64_t{pstUa->u32WindowStrangers} * 1000 / std::max<uint64_t>(u64Span, 1);
        pstUa->u64WindowMs = u64Now;
        pstUa->u32WindowStrangers = 0;
        // If the kernel refuses, bFilter stays false and the window starts afresh, so the next
        // 5000 lead to another try.
        if (!AttachFilter(pstUa))
            return;
        pstUa->bFilter = true;
        pstUa->u32QuietSeconds = 0;
        pstUa->stStats.u32Floods++;
        SA_LOG(BP_LOG_NOTICE, 0, "SIP port %u flooded by strangers (%llu datagrams/s): only 1 in %u of theirs is read.",
               pstUa->u16Port, static_cast<unsigned long long>(u64PerS), kFilterShare);
        return;
    }
    if (u64Span < 1000)
        return;
    /* strangers a second, as sent (under the filter, as estimated) */
    uint64_t u64PerS = uint64_t{pstUa->u32WindowStrangers} * 1000 / u64Span;
    // Only one in 256 gets through, so the count is scaled up. Over exactly a second, 3 strangers
    // seen stand for 768 and count as quiet; 4 stand for 1024 and do not.
    if (pstUa->bFilter)
        u64PerS *= kFilterShare;
    pstUa->u64WindowMs = u64Now;
    pstUa->u32WindowStrangers = 0;
    if (!pstUa->bFilter)
        return;
    // Quiet windows must follow one another; a single loud one starts the count again from 0.
    pstUa->u32QuietSeconds = u64PerS < kFloodOffPerS ? pstUa->u32QuietSeconds + 1 : 0;
    if (pstUa->u32QuietSeconds < kQuietSeconds) {
        (void)AttachFilter(pstUa); /* the peers as they are now */
        return;
    }
    // The value is not used for detaching, but setsockopt wants an int to be passed all the same.
    int s32Dummy = 0;
    (void)setsockopt(pstUa->fd, SOL_SOCKET, SO_DETACH_FILTER, &s32Dummy, sizeof(s32Dummy));
    pstUa->bFilter = false;
    SA_LOG(BP_LOG_NOTICE, 0, "SIP port %u: the strangers' flood is over.", pstUa->u16Port);
}

/* One line every 10 s while the gate keeps strangers out. */
void GateSummary(SA_UA_S *pstUa, uint64_t u64Now)
{
    // Called from Execute's timer pass. stLogged keeps the totals of the last line, so each line
    // reports only what was added since.
    if (!pstUa->bGate || u64Now - pstUa->u64LastGateLogMs < kGateLogMs)
        return;
    // Moved on even when there is nothing to report, so the first exclusions after a calm spell
    // may wait up to 10 s for their line.
    pstUa->u64LastGateLogMs = u64Now;
    const SA_GATE_STATS_S &stNow = pstUa->stStats;
    SA_GATE_STATS_S &stWas = pstUa->stLogged;
    if (stNow.u64Unread == stWas.u64Unread && stNow.u64Refused == stWas.u64Refused &&
        stNow.u64Silent == stWas.u64Silent)
        return;
    SA_LOG(BP_LOG_NOTICE, 0, "SIP port %u kept strangers out: %llu datagrams unread, %llu requests refused, "
           "%llu dropped; %zu strangers seen lately.", pstUa->u16Port,
           static_cast<unsigned long long>(stNow.u64Unread - stWas.u64Unread),
           static_cast<unsigned long long>(stNow.u64Refused - stWas.u64Refused),
           static_cast<unsigned long long>(stNow.u64Silent - stWas.u64Silent), pstUa->mapSrc.size());
    stWas = stNow;
}

/* ---- transaction callbacks ---- */

int BaseEvent(Kind enKind)
{
    // The code for success of each kind of request of ours; AnswerEvent derives the failures from
    // it. Kind::Server has none, as its requests come from the peer.
    switch (enKind) {
    case Kind::Reg:
        return UA_EVT_REGISTRATION_SUCCESS;
    case Kind::Invite:
        return UA_EVT_CALL_ANSWERED;
    case Kind::CallReq:
        return UA_EVT_CALL_MESSAGE_ANSWERED;
    case Kind::Msg:
        return UA_EVT_MESSAGE_ANSWERED;
    case Kind::Sub:
        return UA_EVT_SUBSCRIPTION_ANSWERED;
    case Kind::InSubNotify:
        return UA_EVT_NOTIFICATION_ANSWERED;
    default:
        return -1;
    }
}

/* The event of a final answer: success, or one of the four failure classes. */
int AnswerEvent(Kind enKind, int s32Status)
{
    int s32Base = BaseEvent(enKind);
    if (s32Base < 0)
        return -1;
    // Registration knows only success and failure, so the scheme of one code per class does not
    // apply.
    if (enKind == Kind::Reg)
        return s32Status < 300 ? UA_EVT_REGISTRATION_SUCCESS : UA_EVT_REGISTRATION_FAILURE;
    if (s32Status < 300)
        return s32Base;
    // Relies on the four failure codes following the success code directly, in the order 3xx, 4xx,
    // 5xx, 6xx: a 302 gives base + 1, a 404 base + 2, a 503 base + 3, a 603 base + 4. Renumbering
    // the events breaks this.
    return s32Base + (s32Status < 400 ? 1 : s32Status < 500 ? 2 : s32Status < 600 ? 3 : 4);
}

/* The event when a request timed out without answer (the owner makes up
 * 408 from the request); -1 where owners time the request themselves. */
int TimeoutEvent(Kind enKind)
{
    switch (enKind) {
    case Kind::Reg:
        return UA_EVT_REGISTRATION_FAILURE;
    case Kind::CallReq:
        return UA_EVT_CALL_MESSAGE_REQUESTFAILURE;
    case Kind::Msg:
        return UA_EVT_MESSAGE_REQUESTFAILURE;
    case Kind::InSubNotify:
        return UA_EVT_NOTIFICATION_NOANSWER;
    default:
        return -1;
    }
}

// The library sets a transaction's config to its osip instance, and UA_Open stored the stack as
// that instance's application context.
SA_UA_S *UaOf(osip_transaction_t *pstTr)
{
    return static_cast<SA_UA_S *>(osip_get_application_context(static_cast<osip_t *>(pstTr->config)));
}

// Walks all dialogs and skips subscriptions, whose cid is not a call's: incoming ones have 0.
Dialog *FindDialogByCall(SA_UA_S *pstUa, int cid)
{
    for (auto &kv : pstUa->mapDlg)
        if (kv.second.cid == cid && kv.second.enType == DlgType::Call)
            return &kv.second;
    return nullptr;
}

// Turns the first 2xx of an INVITE into a confirmed dialog. When the call's entry is gone, or the
// 2xx does not make a dialog, the owner gets no event.
void OnIct2xx(SA_UA_S *pstUa, Trans &stT, osip_message_t *pstRsp)
{
    Dialog *pstD = FindDialogByCall(pstUa, stT.cid);
    if (pstD == nullptr)
        return;
    if (pstD->pstDlg == nullptr) {
        if (osip_dialog_init_as_uac(&pstD->pstDlg, pstRsp) != 0) {
            // Reset so that no later test of pstDlg takes a failed dialog for a usable one.
            pstD->pstDlg = nullptr;
            return;
        }
        osip_dialog_set_state(pstD->pstDlg, DIALOG_CONFIRMED);
        pstD->bConfirmed = true;
    }
    // The did is written into the transaction before the event is made, as PushEvent copies the
    // ids from there.
    stT.did = pstD->did;
    PushEvent(pstUa, UA_EVT_CALL_ANSWERED, &stT, stT.pstTr->orig_request, pstRsp);
}

// Receives the final answers to our own requests; UA_Open registers it for 2xx to 6xx only, so
// provisional answers raise no event. It runs inside a machine, so nothing here may free the
// transaction.
void CbMessage(int s32Type, osip_transaction_t *pstTr, osip_message_t *pstMsg)
{
    SA_UA_S *pstUa = UaOf(pstTr);
    Trans *pstT = TransOf(pstUa, pstTr);
    if (pstT == nullptr || pstMsg == nullptr)
        return;
    switch (s32Type) {
    case OSIP_ICT_STATUS_2XX_RECEIVED:
        OnIct2xx(pstUa, *pstT, pstMsg);
        return;
    case OSIP_ICT_STATUS_3XX_RECEIVED:
    case OSIP_ICT_STATUS_4XX_RECEIVED:
    case OSIP_ICT_STATUS_5XX_RECEIVED:
    case OSIP_ICT_STATUS_6XX_RECEIVED: {
        Dialog *pstD = FindDialogByCall(pstUa, pstT->cid);
        int s32Status = pstMsg->status_code;
        PushEvent(pstUa, s32Status < 400 ? 8 : s32Status < 500 ? 9 : s32Status < 600 ? 10 : 11, pstT,
                  pstTr->orig_request, pstMsg);
        // A refused call has no further use for its dialog. It is freed after the event is queued,
        // and the event holds copies.
        if (pstD != nullptr)
            FreeDialog(pstUa, pstD->did);
        return;
    }
    case OSIP_NICT_STATUS_2XX_RECEIVED:
    case OSIP_NICT_STATUS_3XX_RECEIVED:
    case OSIP_NICT_STATUS_4XX_RECEIVED:
    case OSIP_NICT_STATUS_5XX_RECEIVED:
    case OSIP_NICT_STATUS_6XX_RECEIVED: {
        // The 2xx completes the subscription's dialog, unless a NOTIFY that overtook it has
        // already done so in MatchDialogAsUas; then the existing one is kept.
        if (pstT->enKind == Kind::Sub) {
            auto it = pstUa->mapDlg.find(pstT->did);
            if (it != pstUa->mapDlg.end() && pstMsg->status_code < 300 && it->second.pstDlg == nullptr &&
                osip_dialog_init_as_uac(&it->second.pstDlg, pstMsg) != 0)
                it->second.pstDlg = nullptr;
        }
        int s32Evt = AnswerEvent(pstT->enKind, pstMsg->status_code);
        if (s32Evt >= 0)
            PushEvent(pstUa, s32Evt, pstT, pstTr->orig_request, pstMsg);
        return;
    }
    default:
        return;
    }
}

// A timeout has no response, so its event carries the request alone. INVITE and SUBSCRIBE raise
// none.
void CbTimeout(int s32Type, osip_transaction_t *pstTr, osip_message_t *)
{
    SA_UA_S *pstUa = UaOf(pstTr);
    Trans *pstT = TransOf(pstUa, pstTr);
    if (pstT == nullptr)
        return;
    if (s32Type == OSIP_NICT_STATUS_TIMEOUT) {
        int s32Evt = TimeoutEvent(pstT->enKind);
        if (s32Evt >= 0)
            PushEvent(pstUa, s32Evt, pstT, pstTr->orig_request, nullptr);
        return;
    }
    /* An INVITE without any answer: the owner's own timer answers it. */
    Dialog *pstD = FindDialogByCall(pstUa, pstT->cid);
    // A confirmed dialog stays: it lives on without the INVITE's transaction.
    if (pstD != nullptr && !pstD->bConfirmed)
        FreeDialog(pstUa, pstD->did);
}

// The machine is still running when this is called, so the transaction cannot be freed yet. Its id
// is noted, once thanks to bDead, and Reap frees it after the machines have stopped.
void CbKill(int, osip_transaction_t *pstTr)
{
    SA_UA_S *pstUa = UaOf(pstTr);
    Trans *pstT = TransOf(pstUa, pstTr);
    if (pstT != nullptr && !pstT->bDead) {
        pstT->bDead = true;
        pstUa->vecDead.push_back(pstT->tid);
    }
}

void CbTransportError(int, osip_transaction_t *pstTr, int s32Err)
{
    SA_UA_S *pstUa = UaOf(pstTr);
    Trans *pstT = TransOf(pstUa, pstTr);
    SA_LOG(BP_LOG_NOTICE, BP_E_FAILED, "Transport error %d on transaction %d.", s32Err,
           pstT != nullptr ? pstT->tid : 0);
}

/* Frees one transaction of the table (its dialog too when it was an
 * incoming INVITE never answered). */
void FreeTrans(SA_UA_S *pstUa, std::map<int, Trans>::iterator it, bool bStale)
{
    // The one place that undoes AddTrans: counters, key, library object and table entry. bStale is
    // set for a request the owner left unanswered; an unconfirmed dialog made by that INVITE then
    // goes as well.
    Trans &stT = it->second;
    if (bStale && stT.bInvite) {
            Dialog *pstD = nullptr;
            for (auto &kv : pstUa->mapDlg)
                if (kv.second.s32InviteTid == stT.tid && !kv.second.bConfirmed)
                    pstD = &kv.second;
        if (pstD != nullptr)
            FreeDialog(pstUa, pstD->did);
    }
    if (stT.enKind == Kind::Server && pstUa->u32ServerTrans > 0)
        pstUa->u32ServerTrans--;
    if (stT.bGuest && pstUa->u32GuestTrans > 0)
        pstUa->u32GuestTrans--;
    GuestAnswered(pstUa, stT);
    // The key is removed only while it still leads to this transaction; a newer one with the same
    // key may have taken the slot.
    if (auto itK = pstUa->mapKeys.find(stT.strKey); !stT.strKey.empty() && itK != pstUa->mapKeys.end() &&
                                                    itK->second == stT.tid)
        pstUa->mapKeys.erase(itK);
    // osip_transaction_free2 leaves the library's transaction list alone, so the transaction has
    // to be taken out of it first.
    osip_remove_transaction(pstUa->pstOsip, stT.pstTr);
    osip_transaction_free2(stT.pstTr);
    pstUa->mapTrans.erase(it);
}

/* Frees transactions the machines ended and, when bScan, server
 * transactions the owner never answered (a pass over the table, made only
 * as often as the timers run). */
void Reap(SA_UA_S *pstUa, bool bScan)
{
    std::vector<int> vecDead;
    // Works on a private copy of the list. Ids whose entry has gone in the meantime are skipped by
    // the look-up.
    vecDead.swap(pstUa->vecDead);
    for (int tid : vecDead) {
        auto it = pstUa->mapTrans.find(tid);
        if (it != pstUa->mapTrans.end())
            FreeTrans(pstUa, it, false);
    }
    if (!bScan)
        return;
    uint64_t u64Now = SYS_ClockMonoMs();
    for (auto it = pstUa->mapTrans.begin(); it != pstUa->mapTrans.end();) {
        Trans &stT = it->second;
        // Counts from the arrival of the request. INVITEs have a limit of their own. A provisional
        // answer does not stop the clock; only a final one sets bFinal.
        bool bStale = stT.enKind == Kind::Server && !stT.bFinal &&
                      u64Now - stT.u64BornMs > (stT.bInvite ? kIstUnansweredMs : kNistUnansweredMs);
        // Taken before FreeTrans erases the current entry; other iterators of the map stay valid.
        auto itNext = std::next(it);
        if (bStale || stT.bDead)
            FreeTrans(pstUa, it, bStale);
        it = itNext;
    }
}

/* Runs the events a transaction has waiting, at once: the machines of
 * every other transaction are left alone. Inside a machine's callback the
 * transaction waits for the end of that run (libosip2 allows no nesting). */
void RunTrans(SA_UA_S *pstUa, osip_transaction_t *pstTr)
{
    // A callback may answer or send on another transaction while a machine runs. Such work is
    // parked in vecPending, and the outermost run takes it up.
    if (pstUa->s32ExecDepth > 0) {
        pstUa->vecPending.push_back(pstTr);
        return;
    }
    pstUa->s32ExecDepth++;
    // CbSendMessage needs the current stack for sends without a transaction. The earlier value is
    // put back at the end, so nested use leaves the outer one as it was.
    SA_UA_S *pstWas = t_pstPumping;
    t_pstPumping = pstUa;
    for (;;) {
        osip_event_t *pstE = static_cast<osip_event_t *>(osip_fifo_tryget(pstTr->transactionff));
        if (pstE == nullptr) {
            // This transaction's queue is empty; go on with the parked ones until none is left.
            // Callbacks in this loop may park more, and these are served too.
            if (pstUa->vecPending.empty())
                break;
            pstTr = pstUa->vecPending.back();
            pstUa->vecPending.pop_back();
            continue;
        }
        osip_transaction_execute(pstTr, pstE);
    }
    t_pstPumping = pstWas;
    pstUa->s32ExecDepth--;
}

/* The timers need a pass over every transaction: made when the platform
 * clock moved 10 ms or more since the last one (RFC 3261's shortest
 * timer is T1, 500 ms), so a burst of datagrams costs no pass each. */
constexpr uint64_t kTimerPassMs = 10;

// Moves the stack on: timers and machines when due, then parked transactions, then the freeing of
// ended ones. Needs the stack's lock; UA_WaitEvent and Pump call it holding that.
void Execute(SA_UA_S *pstUa)
{
    uint64_t u64Now = SYS_ClockMonoMs();
    // Due on the very first call, after 10 ms, or when the clock went back, which would otherwise
    // hold the timers until it had caught up.
    bool bTick = !pstUa->bTimersRan || u64Now - pstUa->u64LastTimersMs >= kTimerPassMs ||
                 u64Now < pstUa->u64LastTimersMs;
    if (bTick) {
        pstUa->bTimersRan = true;
        pstUa->u64LastTimersMs = u64Now;
        GateSummary(pstUa, u64Now);
        SA_UA_S *pstWas = t_pstPumping;
        t_pstPumping = pstUa;
        // With the depth raised, RunTrans called from a callback parks its transaction instead of
        // entering a machine a second time; the loop below runs it.
        pstUa->s32ExecDepth++;
        osip_t *pstO = pstUa->pstOsip;
        osip_timers_ict_execute(pstO);
        osip_timers_ist_execute(pstO);
        osip_timers_nict_execute(pstO);
        osip_timers_nist_execute(pstO);
        osip_retransmissions_execute(pstO);
        /* The timers queued their events; the machines take them now. */
        osip_ict_execute(pstO);
        osip_ist_execute(pstO);
        osip_nict_execute(pstO);
        osip_nist_execute(pstO);
        pstUa->s32ExecDepth--;
        t_pstPumping = pstWas;
    }
    while (!pstUa->vecPending.empty()) {
        osip_transaction_t *pstTr = pstUa->vecPending.back();
        pstUa->vecPending.pop_back();
        RunTrans(pstUa, pstTr);
    }
    // Comes last on purpose: vecPending holds plain pointers, and here it is empty, so no parked
    // transaction can be freed before its turn.
    Reap(pstUa, bTick);
}

/* ---- receiving ---- */

Dialog *MatchDialogAsUas(SA_UA_S *pstUa, osip_message_t *pstReq)
{
    // Finds the dialog a request from the peer belongs to. An entry without a library dialog can
    // match only as an outgoing subscription, by Call-ID and by our tag, which the peer's NOTIFY
    // carries in To.
    std::string strCallId = CallIdOf(pstReq), strToTag = TagOf(pstReq->to);
    for (auto &kv : pstUa->mapDlg) {
        Dialog &stD = kv.second;
        if (stD.pstDlg != nullptr) {
            if (osip_dialog_match_as_uas(stD.pstDlg, pstReq) == 0)
                return &stD;
        } else if (stD.enType == DlgType::SubOut && stD.strCallId == strCallId && stD.strLocalTag == strToTag) {
            /* A NOTIFY ahead of the SUBSCRIBE's 2xx. */
            if (osip_dialog_init_as_uac_with_remote_request(&stD.pstDlg, pstReq, 1) != 0) {
                // Leaves the subscription as it was, so the 2xx can still build the dialog; the
                // NOTIFY itself counts as unmatched.
                stD.pstDlg = nullptr;
                return nullptr;
            }
            return &stD;
        }
    }
    return nullptr;
}

// On success the event belongs to the transaction. On nullptr it was not taken over.
Trans *NewServerTrans(SA_UA_S *pstUa, osip_event_t *pstEvt)
{
    osip_transaction_t *pstTr = osip_create_transaction(pstUa->pstOsip, pstEvt);
    if (pstTr == nullptr)
        return nullptr;
    // Entered in our table before the event runs, so that callbacks raised by this first run find
    // the entry.
    Trans &stT = AddTrans(pstUa, pstTr, Kind::Server, pstEvt->sip);
    stT.bInvite = MSG_IS_INVITE(pstEvt->sip);
    osip_transaction_add_event(pstTr, pstEvt);
    RunTrans(pstUa, pstTr);
    return &stT;
}

/* Answers through a server transaction. */
void AnswerTrans(SA_UA_S *pstUa, Trans &stT, osip_message_t *pstRsp)
{
    // Only a final answer settles the request. It keeps Reap from treating the transaction as
    // abandoned and gives a guest's place back to its source; a 100 does neither.
    if (pstRsp->status_code >= 200) {
        stT.bFinal = true;
        GuestAnswered(pstUa, stT);
    }
    // The response passes to the transaction, which keeps it for retransmissions; the caller must
    // not free it.
    osip_transaction_add_event(stT.pstTr, osip_new_outgoing_sipmessage(pstRsp));
    RunTrans(pstUa, stT.pstTr);
}

// Answers the CANCEL with 200 and the INVITE with 487, then tells the owner. The INVITE is found
// by branch and Call-ID, as a CANCEL repeats both.
void OnCancel(SA_UA_S *pstUa, osip_event_t *pstEvt)
{
    osip_message_t *pstCancel = pstEvt->sip;
    std::string strBranch = TopBranch(pstCancel), strCallId = CallIdOf(pstCancel);
    Trans *pstInv = nullptr;
    for (auto &kv : pstUa->mapTrans) {
        Trans &stT = kv.second;
        if (stT.enKind == Kind::Server && stT.bInvite && !stT.bDead && stT.pstTr->orig_request != nullptr &&
            TopBranch(stT.pstTr->orig_request) == strBranch && CallIdOf(stT.pstTr->orig_request) == strCallId)
            pstInv = &stT;
    }
    if (pstInv == nullptr) {
        /* nothing to cancel: no place in the table for it */
        (void)AnswerAtOnce(pstUa, pstCancel, 481);
        osip_event_free(pstEvt);
        return;
    }
    Trans *pstT = NewServerTrans(pstUa, pstEvt);
    if (pstT == nullptr)
        return;
    Dialog *pstD = nullptr;
    for (auto &kv : pstUa->mapDlg)
        if (kv.second.s32InviteTid == pstInv->tid)
            pstD = &kv.second;
    AnswerTrans(pstUa, *pstT, BuildResponse(pstCancel, 200, pstD != nullptr ? pstD->strLocalTag : RandomHex(8)));
    // The INVITE already had its final answer: the CANCEL is acknowledged with its 200 but changes
    // nothing, and the owner hears nothing of it.
    if (pstInv->bFinal)
        return;
    AnswerTrans(pstUa, *pstInv,
                BuildResponse(pstInv->pstTr->orig_request, 487, pstD != nullptr ? pstD->strLocalTag : RandomHex(8)));
    /* The event names the INVITE's transaction: owners match it to their
     * session; their later answer to it is refused. */
    Trans stCopy = *pstInv;
    // The CANCEL now belongs to its own transaction. That one is freed by Reap at the earliest, so
    // the message can still be read here.
    PushEvent(pstUa, UA_EVT_CALL_CANCELLED, &stCopy, pstCancel, nullptr);
    if (pstD != nullptr)
        FreeDialog(pstUa, pstD->did);
}

// Sees the ACKs that OnDatagram could not match to a live transaction, as is usual for the ACK of
// a 2xx, which has a branch of its own. The event belongs to no transaction and is freed here.
void OnAck(SA_UA_S *pstUa, osip_event_t *pstEvt)
{
    Dialog *pstD = MatchDialogAsUas(pstUa, pstEvt->sip);
    if (pstD != nullptr && pstD->pstDlg != nullptr) {
        osip_stop_200ok_retransmissions(pstUa->pstOsip, pstEvt->sip);
        // The peer repeats its ACK for every repeated 2xx; bAcked lets only the first one raise an
        // event.
        if (!pstD->bAcked && pstD->bConfirmed) {
            pstD->bAcked = true;
            // The INVITE's transaction may already have ended, so a temporary entry carries the
            // ids remembered in the dialog.
            Trans stT;
            stT.cid = pstD->cid;
            stT.did = pstD->did;
            stT.tid = pstD->s32InviteTid;
            stT.u32CtlId = pstD->u32Ref;
            PushEvent(pstUa, UA_EVT_CALL_ACK, &stT, pstEvt->sip, nullptr);
            // PushEvent has just appended the event, so back() is ours. The ACK is then there
            // twice, as request and as pstAck, each with its own clone.
            osip_message_clone(pstEvt->sip, &pstUa->dqEvents.back().pstAck);
        }
    }
    osip_event_free(pstEvt);
}

/* A repeated 2xx to our INVITE after its transaction ended: resend our
 * ACK when the owner has sent one; no event either way. */
void OnStrayResponse(SA_UA_S *pstUa, osip_event_t *pstEvt)
{
    osip_message_t *pstRsp = pstEvt->sip;
    if (pstRsp->status_code >= 200 && pstRsp->status_code < 300 && pstRsp->cseq != nullptr &&
        pstRsp->cseq->method != nullptr && strcmp(pstRsp->cseq->method, "INVITE") == 0) {
        for (auto &kv : pstUa->mapDlg) {
            Dialog &stD = kv.second;
            // Only a dialog with a stored ACK can match, so nothing is sent before the owner has
            // acknowledged the call.
            if (stD.pstDlg != nullptr && stD.pstAck != nullptr && osip_dialog_match_as_uac(stD.pstDlg, pstRsp) == 0) {
                sockaddr_in stDst;
                osip_uri_t *pstUri = stD.pstAck->req_uri;
                if (pstUri != nullptr && Resolve(pstUri->host, &stDst)) {
                    stDst.sin_port = htons(static_cast<uint16_t>(pstUri->port != nullptr ? atoi(pstUri->port) : kSipPort));
                    SendRaw(pstUa, stD.pstAck, stDst);
                }
                break;
            }
        }
    }
    osip_event_free(pstEvt);
}

bool BodyTooBig(osip_message_t *pstMsg)
{
    // Each body part is measured by itself: 8191 bytes pass, 8192 lead to a 413.
    for (int i = 0; i < osip_list_size(&pstMsg->bodies); i++) {
        osip_body_t *pstB = static_cast<osip_body_t *>(osip_list_get(&pstMsg->bodies, i));
        if (pstB != nullptr && pstB->length > 8191)
            return true;
    }
    return false;
}

// Runs the checks in order of cost and creates a transaction only once all have passed. Each early
// exit frees the event; from NewServerTrans on the transaction owns it and pstReq with it.
void OnRequest(SA_UA_S *pstUa, osip_event_t *pstEvt)
{
    osip_message_t *pstReq = pstEvt->sip;
    const char *pszMethod = pstReq->sip_method;
    if (MSG_IS_ACK(pstReq)) {
        OnAck(pstUa, pstEvt);
        return;
    }
    if (MSG_IS_CANCEL(pstReq)) {
        OnCancel(pstUa, pstEvt);
        return;
    }
    if (BodyTooBig(pstReq)) {
        /* Never handed over cut. */
        (void)AnswerAtOnce(pstUa, pstReq, 413);
        osip_event_free(pstEvt);
        return;
    }
    // A To tag means the sender believes a dialog exists. If we do not know it, the request ends
    // with 481 and is not taken for a new one.
    bool bInDialog = !TagOf(pstReq->to).empty();
    Dialog *pstD = bInDialog ? MatchDialogAsUas(pstUa, pstReq) : nullptr;
    if (bInDialog && pstD == nullptr) {
        (void)AnswerAtOnce(pstUa, pstReq, 481);
        osip_event_free(pstEvt);
        return;
    }
    if (pstD == nullptr && MSG_IS_BYE(pstReq)) {
        (void)AnswerAtOnce(pstUa, pstReq, 481);
        osip_event_free(pstEvt);
        return;
    }
    /* A stranger's new request is put to the owner before it may take a
     * place in the table. */
    bool bGuest = false;
    // Requests matching a dialog are not put to the owner, even from an unknown address.
    if (pstD == nullptr && !pstUa->bSrcKnown && pstUa->stGate.pfnAdmit != nullptr) {
        uint16_t u16Status = 403;
        const int s32Verdict =
            pstUa->stGate.pfnAdmit(pstUa->stGate.pvCtx, pstReq, pstUa->u32SrcIp, pstUa->u16SrcPort, &u16Status);
        if (s32Verdict != UA_ADMIT_PEER && s32Verdict != UA_ADMIT_GUEST) {
            // Only 300 to 699 is sent as a refusal: a 403 goes out and counts as refused, a 200 is
            // dropped and counts as silent. When the answer budget is spent AnswerAtOnce has
            // counted already, so the second branch leaves that case out.
            if (s32Verdict == UA_ADMIT_REFUSE && u16Status >= 300 && u16Status <= 699 &&
                AnswerAtOnce(pstUa, pstReq, u16Status))
                pstUa->stStats.u64Refused++;
            else if (s32Verdict != UA_ADMIT_REFUSE || u16Status < 300 || u16Status > 699)
                pstUa->stStats.u64Silent++;
            osip_event_free(pstEvt);
            return;
        }
        bGuest = s32Verdict == UA_ADMIT_GUEST;
    }
    // Comes after the admission, so a stranger the owner turned away does not get an OPTIONS or
    // 405 answer from the stack.
    if (StackAnswers(pstUa, pstReq, pstD != nullptr)) {
        osip_event_free(pstEvt);
        return;
    }
    if (bGuest) {
        auto itS = pstUa->mapSrc.find(pstUa->u32SrcIp);
        // Half the table, but at least 8: a limit of 1000 transactions leaves 500 to guests, a
        // limit of 10 still leaves 8.
        const uint32_t u32GuestMax = std::max(kGuestPerSource, pstUa->stLimits.u32MaxServerTrans / 2);
        if (itS == pstUa->mapSrc.end() || itS->second.u32Guests >= kGuestPerSource ||
            pstUa->u32GuestTrans >= u32GuestMax) {
            (void)AnswerAtOnce(pstUa, pstReq, 503, "5");
            osip_event_free(pstEvt);
            return;
        }
    }
    if (pstD == nullptr && MSG_IS_INVITE(pstReq)) {
        /* A retransmitted INVITE whose transaction already ended with our
         * 2xx: the 2xx retransmissions cover it. */
        std::string strCallId = CallIdOf(pstReq), strFromTag = TagOf(pstReq->from);
        // The CSeq number has to agree as well, because the same caller may repeat a call with a
        // higher one, and that is a new request.
        for (auto &kv : pstUa->mapDlg)
            if (kv.second.strCallId == strCallId && kv.second.strRemoteTagAtInvite == strFromTag &&
                pstReq->cseq != nullptr && atoi(pstReq->cseq->number) == kv.second.s32InviteCSeq) {
                osip_event_free(pstEvt);
                return;
            }
    }
    // Requests inside a dialog are exempt from the bounds below, so a BYE still gets through when
    // the tables are full and helps to empty them.
    bool bNewDialog = pstD == nullptr && (MSG_IS_INVITE(pstReq) || MSG_IS_SUBSCRIBE(pstReq));
    /* Bounds: new out-of-dialog work waits when the tables are full. */
    if (pstD == nullptr && (pstUa->u32ServerTrans >= pstUa->stLimits.u32MaxServerTrans ||
                            (bNewDialog && pstUa->mapDlg.size() >= pstUa->stLimits.u32MaxDialogs))) {
        (void)AnswerAtOnce(pstUa, pstReq, 503, "5");
        osip_event_free(pstEvt);
        return;
    }
    Trans *pstT = NewServerTrans(pstUa, pstEvt);
    if (pstT == nullptr) {
        osip_event_free(pstEvt);
        return;
    }
    // Counted only now that the transaction exists. FreeTrans takes the total back, GuestAnswered
    // the source's share.
    if (bGuest) {
        pstT->bGuest = true;
        pstT->bGuestWaiting = true;
        pstT->u32GuestIp = pstUa->u32SrcIp;
        pstUa->mapSrc[pstUa->u32SrcIp].u32Guests++;
        pstUa->u32GuestTrans++;
    }
    if (pstD != nullptr) {
        pstT->did = pstD->did;
        pstT->cid = pstD->cid;
        // Records the peer's sequence number in the dialog before the request is acted upon.
        osip_dialog_update_osip_cseq_as_uas(pstD->pstDlg, pstReq);
        if (MSG_IS_BYE(pstReq)) {
            // The stack answers a BYE by itself; the owner is only told that the call is over. The
            // dialog goes last, since the answer needs its tag and the event its ids.
            AnswerTrans(pstUa, *pstT, BuildResponse(pstReq, 200, pstD->strLocalTag));
            PushEvent(pstUa, UA_EVT_CALL_CLOSED, pstT, pstReq, nullptr);
            FreeDialog(pstUa, pstD->did);
            return;
        }
        // What the owner is told depends on the dialog's type first and the method second: in a
        // call an INVITE is a re-INVITE, and other requests such as INFO or MESSAGE are call
        // messages.
        int s32Evt = UA_EVT_CALL_MESSAGE_NEW;
        if (pstD->enType == DlgType::SubOut)
            s32Evt = UA_EVT_SUBSCRIPTION_NOTIFY;
        else if (pstD->enType == DlgType::SubIn)
            s32Evt = UA_EVT_IN_SUBSCRIPTION_NEW;
        else if (MSG_IS_INVITE(pstReq))
            s32Evt = UA_EVT_CALL_REINVITE;
        PushEvent(pstUa, s32Evt, pstT, pstReq, nullptr);
        return;
    }
    if (MSG_IS_INVITE(pstReq) || MSG_IS_SUBSCRIBE(pstReq)) {
        bool bInvite = MSG_IS_INVITE(pstReq);
        Dialog stD;
        stD.did = NextId(pstUa->s32NextDid);
        // Subscriptions get a cid of 0; ids of calls come from their own counter.
        stD.cid = bInvite ? NextId(pstUa->s32NextCid) : 0;
        stD.enType = bInvite ? DlgType::Call : DlgType::SubIn;
        stD.strLocalTag = RandomHex(10);
        stD.strCallId = CallIdOf(pstReq);
        // Set for a SUBSCRIBE too. For an INVITE, OnCancel and FreeTrans find the dialog through
        // it.
        stD.s32InviteTid = pstT->tid;
        stD.strRemoteTagAtInvite = TagOf(pstReq->from);
        stD.s32InviteCSeq = pstReq->cseq != nullptr ? atoi(pstReq->cseq->number) : 0;
        /* The dialog exists at once, so the event carries its did. */
        osip_message_t *pstShape = BuildResponse(pstReq, bInvite ? 100 : 200, stD.strLocalTag);
        // BuildResponse leaves a 100 without a tag, but the library takes the dialog's local tag
        // from this response, so it is added by hand. The response only gives the dialog its shape
        // and is never sent.
        if (pstShape != nullptr && pstShape->to != nullptr && TagOf(pstShape->to).empty())
            osip_to_set_tag(pstShape->to, osip_strdup(stD.strLocalTag.c_str()));
        if (pstShape == nullptr || osip_dialog_init_as_uas(&stD.pstDlg, pstReq, pstShape) != 0)
            stD.pstDlg = nullptr;
        if (pstShape != nullptr)
            osip_message_free(pstShape);
        pstT->did = stD.did;
        pstT->cid = stD.cid;
        // The map's copy owns pstDlg from here on, and FreeDialog releases it.
        pstUa->mapDlg[stD.did] = stD;
        // The 100 tells the peer to stop repeating the INVITE while the owner makes up its mind.
        if (bInvite)
            AnswerTrans(pstUa, *pstT, BuildResponse(pstReq, 100, std::string()));
        PushEvent(pstUa, bInvite ? UA_EVT_CALL_INVITE : UA_EVT_IN_SUBSCRIPTION_NEW, pstT, pstReq, nullptr);
        return;
    }
    (void)pszMethod;
    // What is left is a request outside any dialog that the owner takes, such as REGISTER or
    // MESSAGE; the owner answers it through the tid.
    PushEvent(pstUa, UA_EVT_MESSAGE_NEW, pstT, pstReq, nullptr);
}

// The caller must have checked that number, both methods and the CSeq itself are present.
// 2147483647 passes and 2147483648 does not, so the later atoi of this number stays within an int.
bool CSeqValid(const osip_message_t *pstMsg)
{
    const char *pszNum = pstMsg->cseq->number;
    const size_t szLen = strlen(pszNum);
    // The limit of ten digits comes before the conversion, so strtoull cannot overflow.
    if (szLen == 0 || szLen > 10 || strspn(pszNum, "0123456789") != szLen || strtoull(pszNum, nullptr, 10) > 0x7FFFFFFFull)
        return false;
    return strcmp(pstMsg->cseq->method, pstMsg->sip_method) == 0;
}

// Parses one datagram and hands it to the transaction it belongs to, or else to OnRequest or
// OnStrayResponse. Whoever receives the event also takes over freeing it.
void OnDatagram(SA_UA_S *pstUa, const char *pBuf, size_t szLen, const sockaddr_in &stSrc)
{
    osip_event_t *pstEvt = osip_parse(pBuf, szLen);
    if (pstEvt == nullptr || pstEvt->sip == nullptr) {
        if (pstEvt != nullptr)
            osip_event_free(pstEvt);
        return;
    }
    char szIp[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &stSrc.sin_addr, szIp, sizeof(szIp));
    // Kept in the stack for the whole handling: AnswerAtOnce, the admission of strangers and
    // PushEvent read the sender from here.
    pstUa->u32SrcIp = ntohl(stSrc.sin_addr.s_addr);
    pstUa->u16SrcPort = ntohs(stSrc.sin_port);
    osip_message_t *pstMsg = pstEvt->sip;
    // Checked once for all: the handlers below read Call-ID, CSeq, From and To without testing
    // again. A message lacking one is dropped, since a proper answer would need these headers.
    if (pstMsg->call_id == nullptr || pstMsg->cseq == nullptr || pstMsg->from == nullptr || pstMsg->to == nullptr ||
        osip_list_size(&pstMsg->vias) == 0 || pstMsg->cseq->method == nullptr || pstMsg->cseq->number == nullptr) {
        osip_event_free(pstEvt);
        return;
    }
    if (MSG_IS_REQUEST(pstMsg)) {
        if (pstMsg->sip_method == nullptr || pstMsg->req_uri == nullptr) {
            osip_event_free(pstEvt);
            return;
        }
        // Writes the real source into the top Via. It has to happen before the first answer, as
        // ResponseDest sends to what stands there.
        osip_message_fix_last_via_header(pstMsg, szIp, pstUa->u16SrcPort);
        /* RFC 3261 8.1.1.5: a sequence number of digits below 2**31 and
         * the request's own method; anything else would be matched to
         * transactions it does not belong to. An ACK is never answered. */
        if (!CSeqValid(pstMsg)) {
            if (!MSG_IS_ACK(pstMsg))
                (void)AnswerAtOnce(pstUa, pstMsg, 400);
            osip_event_free(pstEvt);
            return;
        }
    }
    /* A retransmission or an answer of a known transaction: by its key,
     * else (no RFC 3261 branch) the transaction layer's search of the list
     * it files such messages in. */
    osip_transaction_t *pstTr = nullptr;
    if (std::string strKey = TransKey(pstMsg, MSG_IS_REQUEST(pstMsg)); !strKey.empty()) {
        auto itK = pstUa->mapKeys.find(strKey);
        // A key that leads to no transaction counts as no match, and the message goes on as a new
        // one.
        auto itT = itK != pstUa->mapKeys.end() ? pstUa->mapTrans.find(itK->second) : pstUa->mapTrans.end();
        if (itT != pstUa->mapTrans.end())
            pstTr = itT->second.pstTr;
    } else {
        // An ACK is looked for among the INVITE transactions, because it has none of its own.
        bool bInviteLike = strcmp(pstMsg->cseq->method, "INVITE") == 0 ||
                           (MSG_IS_REQUEST(pstMsg) && strcmp(pstMsg->cseq->method, "ACK") == 0);
        osip_t *pstO = pstUa->pstOsip;
        osip_list_t *pstList =
            MSG_IS_REQUEST(pstMsg) ? (bInviteLike ? &pstO->osip_ist_transactions : &pstO->osip_nist_transactions)
                                   : (bInviteLike ? &pstO->osip_ict_transactions : &pstO->osip_nict_transactions);
        pstTr = osip_transaction_find(pstList, pstEvt);
    }
    if (pstTr != nullptr) {
        osip_transaction_add_event(pstTr, pstEvt);
        RunTrans(pstUa, pstTr);
        return;
    }
    if (MSG_IS_REQUEST(pstMsg))
        OnRequest(pstUa, pstEvt);
    else
        OnStrayResponse(pstUa, pstEvt);
}

/* Datagrams taken from the socket in one call, and the most one pass of
 * the receive loop takes before events go out. */
constexpr unsigned kRecvBatch = 32;
// Eight batches of 32 at most, so a steady stream of datagrams cannot keep the owner from its
// events.
constexpr unsigned kRecvPerPump = 256;

void Pump(SA_UA_S *pstUa, uint32_t u32WaitMs)
{
    // Waiting happens before the lock is taken, so other threads can use the stack while the
    // socket is quiet.
    pollfd stPfd = {pstUa->fd, POLLIN, 0};
    int s32N = poll(&stPfd, 1, static_cast<int>(u32WaitMs));
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    if (s32N > 0) {
        /* one batch of buffers per receive thread */
        struct Batch {
            // One byte more than allowed per slot: a datagram that fills it is recognised as too
            // long and not handled cut off.
            std::vector<char> vecBuf = std::vector<char>(kRecvBatch * (kMaxDatagram + 1));
            mmsghdr astHdr[kRecvBatch] = {};
            iovec astIov[kRecvBatch] = {};
            sockaddr_in astSrc[kRecvBatch] = {};
        };
        static thread_local Batch s_stBatch;
        Batch &b = s_stBatch;
        for (unsigned u = 0; u < kRecvPerPump; u += kRecvBatch) {
            for (unsigned i = 0; i < kRecvBatch; i++) {
                b.astIov[i] = {b.vecBuf.data() + i * (kMaxDatagram + 1), kMaxDatagram + 1};
                // recvmmsg overwrites lengths and flags, the size of the address among them, so
                // every header is set up again for each batch.
                b.astHdr[i] = {};
                b.astHdr[i].msg_hdr.msg_name = &b.astSrc[i];
                b.astHdr[i].msg_hdr.msg_namelen = sizeof(b.astSrc[i]);
                b.astHdr[i].msg_hdr.msg_iov = &b.astIov[i];
                b.astHdr[i].msg_hdr.msg_iovlen = 1;
            }
            // poll only said that something is there. MSG_DONTWAIT takes what has arrived and does
            // not wait for a full batch while the lock is held.
            const int s32Got = recvmmsg(pstUa->fd, b.astHdr, kRecvBatch, MSG_DONTWAIT, nullptr);
            if (s32Got <= 0)
                break;
            for (int i = 0; i < s32Got; i++) {
                const char *pData = static_cast<const char *>(b.astIov[i].iov_base);
                const size_t szLen = b.astHdr[i].msg_len;
                const sockaddr_in &stSrc = b.astSrc[i];
                if (szLen > kMaxDatagram || (b.astHdr[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                    uint64_t u64Now = SYS_ClockMonoMs();
                    // One line in 10 s at most, however many such datagrams come in.
                    if (u64Now - pstUa->u64LastDropLogMs >= 10000) {
                        pstUa->u64LastDropLogMs = u64Now;
                        SA_LOG(BP_LOG_NOTICE, BP_E_FAILED, "Dropped a datagram of more than %u bytes (port %u).",
                               kMaxDatagram, pstUa->u16Port);
                    }
                    continue;
                }
                if (SA_UA_SEND_TAP_PF pfnTap = g_pfnRecvTap.load(); pfnTap != nullptr)
                    pfnTap(pData, szLen, ntohl(stSrc.sin_addr.s_addr), ntohs(stSrc.sin_port), pstUa->u16Port);
                /* A stranger's datagram costs a look-up before it is read. */
                const uint32_t u32Ip = ntohl(stSrc.sin_addr.s_addr);
                // Decided anew for each datagram, since neighbours in a batch may come from
                // different senders. Without a gate everyone counts as known.
                pstUa->bSrcKnown = !pstUa->bGate || pstUa->stGate.pfnKnown == nullptr ||
                                   pstUa->stGate.pfnKnown(u32Ip, ntohs(stSrc.sin_port));
                // Counted before the reading budget is asked, so the flood watch sees all
                // strangers' datagrams that reached the stack and not just those read.
                if (!pstUa->bSrcKnown)
                    pstUa->u32WindowStrangers++;
                if (!pstUa->bSrcKnown && !StrangerMayRead(pstUa, u32Ip))
                    pstUa->stStats.u64Unread++;
                else
                    OnDatagram(pstUa, pData, szLen, stSrc);
            }
            // Done after each batch, so timers and retransmissions keep going under load.
            FloodWatch(pstUa, SYS_ClockMonoMs());
            Execute(pstUa);
            // A batch that is not full means the socket was empty; another call would bring
            // little.
            if (static_cast<unsigned>(s32Got) < kRecvBatch)
                break;
        }
    }
    // Also reached when poll timed out: timers must run without traffic, and the quiet seconds
    // after a flood have to be counted when nobody sends.
    FloodWatch(pstUa, SYS_ClockMonoMs());
    Execute(pstUa);
}

} // namespace sadpt_ua

// Binds the socket, starts a library instance and connects it to the callbacks. *ppstUa is written
// on success only; each failure closes what was opened and returns a non-zero code. UA_Close ends
// the stack.
uint32_t UA_Open(uint16_t u16Port, const SA_UA_LIMITS_S &stLimits, SA_UA_S **ppstUa)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 70001;
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(u16Port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(fd);
        return 70002;
    }
    // With port 0 the system picks one; reading the address back gives the real number, which Via
    // and Contact must show.
    socklen_t len = sizeof(stAddr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&stAddr), &len);
    /* A burst of requests (a platform's catalog answers, a camera
     * restart) waits in the socket while the thread works; as much room
     * as the host allows. */
    int s32Buf = 4 << 20;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    /* libosip2's own trace writes every unparsable datagram to stderr: a
     * peer could flood it. Our log says what matters. */
    static const bool s_bQuiet = [] {
        // Runs once per process, guarded by the static, and before the first osip_init, so no
        // stack ever works with the default trace.
        osip_trace_initialize_func(OSIP_FATAL, SA_NoTrace);
        osip_trace_disable_level(OSIP_FATAL);
        return true;
    }();
    (void)s_bQuiet;
    SA_UA_S *pstUa = new SA_UA_S;
    pstUa->fd = fd;
    pstUa->u16Port = ntohs(stAddr.sin_port);
    pstUa->stLimits = stLimits;
    if (osip_init(&pstUa->pstOsip) != 0) {
        close(fd);
        delete pstUa;
        return 70001;
    }
    osip_t *pstO = pstUa->pstOsip;
    // UaOf and CbSendMessage get from a library object back to its stack through this.
    osip_set_application_context(pstO, pstUa);
    osip_set_cb_send_message(pstO, sadpt_ua::CbSendMessage);
    // Only final answers are registered; the machines deal with a 180 or other provisional one by
    // themselves and the owner is not told.
    for (int t : {OSIP_ICT_STATUS_2XX_RECEIVED, OSIP_ICT_STATUS_3XX_RECEIVED, OSIP_ICT_STATUS_4XX_RECEIVED,
                  OSIP_ICT_STATUS_5XX_RECEIVED, OSIP_ICT_STATUS_6XX_RECEIVED, OSIP_NICT_STATUS_2XX_RECEIVED,
                  OSIP_NICT_STATUS_3XX_RECEIVED, OSIP_NICT_STATUS_4XX_RECEIVED, OSIP_NICT_STATUS_5XX_RECEIVED,
                  OSIP_NICT_STATUS_6XX_RECEIVED})
        osip_set_message_callback(pstO, t, sadpt_ua::CbMessage);
    osip_set_message_callback(pstO, OSIP_ICT_STATUS_TIMEOUT, sadpt_ua::CbTimeout);
    osip_set_message_callback(pstO, OSIP_NICT_STATUS_TIMEOUT, sadpt_ua::CbTimeout);
    // All four machine types must report their end here; a transaction whose end went unnoticed
    // would stay in our table.
    for (int t : {OSIP_ICT_KILL_TRANSACTION, OSIP_IST_KILL_TRANSACTION, OSIP_NICT_KILL_TRANSACTION,
                  OSIP_NIST_KILL_TRANSACTION})
        osip_set_kill_transaction_callback(pstO, t, sadpt_ua::CbKill);
    for (int t : {OSIP_ICT_TRANSPORT_ERROR, OSIP_IST_TRANSPORT_ERROR, OSIP_NICT_TRANSPORT_ERROR,
                  OSIP_NIST_TRANSPORT_ERROR})
        osip_set_transport_error_callback(pstO, t, sadpt_ua::CbTransportError);
    *ppstUa = pstUa;
    return 0;
}

// Takes apart in order of dependence: dialogs and transactions need the library instance, so it is
// released after them. The mutex is part of the stack, so no other thread may still be using it
// when this is called.
void UA_Close(SA_UA_S *pstUa)
{
    if (pstUa == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
        // FreeDialog erases the entry, so each round starts from the new first one.
        while (!pstUa->mapDlg.empty())
            sadpt_ua::FreeDialog(pstUa, pstUa->mapDlg.begin()->first);
        // Frees the library objects directly and clears the table in one go; the counters and
        // source entries FreeTrans would keep up vanish with the stack.
        for (auto &kv : pstUa->mapTrans) {
            osip_remove_transaction(pstUa->pstOsip, kv.second.pstTr);
            osip_transaction_free2(kv.second.pstTr);
        }
        pstUa->mapTrans.clear();
        pstUa->mapKeys.clear();
        for (auto &stE : pstUa->dqEvents)
            UA_EventFree(&stE);
        pstUa->dqEvents.clear();
    }
    osip_release(pstUa->pstOsip);
    close(pstUa->fd);
    delete pstUa;
}

void SA_NoTrace(const char *, int, osip_trace_level_t, const char *, va_list) {}

// Installs the owner's rules, or removes them with nullptr. The structure is copied, but its
// callbacks and pvCtx must stay valid as long as the gate is set. Methods are copied into
// vecOwnerMethods; afterwards OwnerTakes only tests the kept pszMethods for null.
void UA_SetGate(SA_UA_S *pstUa, const SA_UA_GATE_S *pstGate)
{
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    pstUa->bGate = pstGate != nullptr;
    pstUa->stGate = pstGate != nullptr ? *pstGate : SA_UA_GATE_S{};
    pstUa->vecOwnerMethods.clear();
    pstUa->strAllow.clear();
    if (pstGate == nullptr || pstGate->pszMethods == nullptr)
        return;
    std::string strList = pstGate->pszMethods;
    for (size_t ulPos = 0; ulPos < strList.size();) {
        // Without a further comma find returns npos, and the minimum turns that into the end of
        // the list. "MESSAGE, REGISTER" gives the two names without the blank.
        const size_t ulEnd = std::min(strList.find(',', ulPos), strList.size());
        std::string str = strList.substr(ulPos, ulEnd - ulPos);
        // A piece of blanks only becomes empty here: the first call erases everything, and in the
        // second npos + 1 is 0. Such pieces are then skipped.
        str.erase(0, str.find_first_not_of(' '));
        str.erase(str.find_last_not_of(' ') + 1);
        if (!str.empty())
            pstUa->vecOwnerMethods.push_back(str);
        ulPos = ulEnd + 1;
    }
    /* Allow: what the owner takes, and what the stack serves inside
     * dialogs and itself */
    std::vector<std::string> vecAllow = pstUa->vecOwnerMethods;
    // Only names not yet present are added, so an owner's "REGISTER, INFO" becomes "REGISTER,
    // INFO, ACK, BYE, CANCEL, OPTIONS".
    for (const char *psz : {"ACK", "BYE", "CANCEL", "INFO", "OPTIONS"})
        if (std::find(vecAllow.begin(), vecAllow.end(), psz) == vecAllow.end())
            vecAllow.emplace_back(psz);
    for (const std::string &str : vecAllow)
        pstUa->strAllow += (pstUa->strAllow.empty() ? "" : ", ") + str;
}

void UA_GateStats(SA_UA_S *pstUa, SA_GATE_STATS_S *pstStats)
{
    // The running totals are copied as they are; filter, guests and sources are present states and
    // are filled in from the stack at the time of the call.
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    *pstStats = pstUa->stStats;
    pstStats->u32Filter = pstUa->bFilter ? 1 : 0;
    pstStats->u32Guests = pstUa->u32GuestTrans;
    pstStats->u32Sources = static_cast<uint32_t>(pstUa->mapSrc.size());
}

uint16_t UA_Port(const SA_UA_S *pstUa) { return pstUa->u16Port; }
void UA_SetSendTap(SA_UA_SEND_TAP_PF pfnTap) { sadpt_ua::g_pfnTap.store(pfnTap); }
void UA_SetRecvTap(SA_UA_SEND_TAP_PF pfnTap) { sadpt_ua::g_pfnRecvTap.store(pfnTap); }
// Lets the owner join several calls into one step. The mutex is recursive, so the thread holding
// it can still call functions that lock; each UA_Lock needs its UA_Unlock on the same thread.
void UA_Lock(SA_UA_S *pstUa) { pstUa->mtx.lock(); }
void UA_Unlock(SA_UA_S *pstUa) { pstUa->mtx.unlock(); }

// Affects addresses worked out from now on; messages already built keep theirs. A null pointer
// removes the setting, and the route to each destination decides again.
void UA_SetGatewayIpv4(SA_UA_S *pstUa, const char *pszIp)
{
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    pstUa->strGateway = pszIp != nullptr ? pszIp : "";
}

// Hands out one event per call, in the order they were queued, and the receiver must release it
// with UA_EventFree. False may come before the time is up, when datagrams arrived that led to no
// event.
bool UA_WaitEvent(SA_UA_S *pstUa, uint32_t u32WaitMs, SA_UA_EVENT_S *pstEvt)
{
    {
        std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
        // Timers and pending work may yield an event without any datagram, so they get their turn
        // before the thread goes to wait.
        if (pstUa->dqEvents.empty())
            sadpt_ua::Execute(pstUa);
        if (!pstUa->dqEvents.empty()) {
            *pstEvt = pstUa->dqEvents.front();
            pstUa->dqEvents.pop_front();
            return true;
        }
    }
    sadpt_ua::Pump(pstUa, u32WaitMs);
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    // Tested again because the lock was free between Pump and here, and another thread may have
    // taken the event.
    if (pstUa->dqEvents.empty())
        return false;
    *pstEvt = pstUa->dqEvents.front();
    pstUa->dqEvents.pop_front();
    return true;
}

// Frees the clones made by PushEvent and OnAck, not the event itself, which belongs to the caller.
void UA_EventFree(SA_UA_EVENT_S *pstEvt)
{
    if (pstEvt->pstRequest != nullptr)
        osip_message_free(pstEvt->pstRequest);
    if (pstEvt->pstResponse != nullptr)
        osip_message_free(pstEvt->pstResponse);
    if (pstEvt->pstAck != nullptr)
        osip_message_free(pstEvt->pstAck);
    // With the pointers cleared, a second call on the same event finds nothing to free.
    pstEvt->pstRequest = pstEvt->pstResponse = pstEvt->pstAck = nullptr;
}

uint32_t UA_ServerTransCount(SA_UA_S *pstUa)
{
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    // Includes requests already answered: a transaction counts until its machine has ended and
    // Reap has freed it.
    return pstUa->u32ServerTrans;
}

uint32_t UA_DialogCount(SA_UA_S *pstUa)
{
    std::lock_guard<std::recursive_mutex> lk(pstUa->mtx);
    return static_cast<uint32_t>(pstUa->mapDlg.size());
}
