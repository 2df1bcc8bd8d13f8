/*
 * What the SIP adapter's user-agent layer (sadpt_ua.cpp) shares with its
 * client side (sadpt_ua_client.cpp): the stack, its transactions and
 * dialogs, and the helpers that build, send and run them.
 */
#ifndef NVR_SIP_SADPT_UA_INTERNAL_H
#define NVR_SIP_SADPT_UA_INTERNAL_H

#include <netinet/in.h>
#include <sys/time.h>

#include <ctime>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bp/bp_log.h"
#include "src/sip/sadpt_ua.h"

#define SA_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace sadpt_ua {

constexpr uint32_t kMaxDatagram = 16384;
constexpr uint64_t kNistUnansweredMs = 32000; /* an owner that never answers */
constexpr uint64_t kIstUnansweredMs = 40000;  /* owners answer INVITEs within 30 s */
constexpr uint32_t kSipPort = 5060;

enum class Kind { Reg, Invite, CallReq, Bye, Cancel, Msg, Sub, SubRemove, InSubNotify, Server };
enum class DlgType { Call, SubOut, SubIn };

struct Trans {
    osip_transaction_t *pstTr = nullptr;
    int tid = 0;
    Kind enKind = Kind::Server;
    uint32_t u32CtlId = 0xFFFFFFFFu;
    int rid = 0, cid = 0, did = 0;
    bool bInvite = false;   /* server: an INVITE */
    bool bFinal = false;    /* server: a final answer went out */
    uint64_t u64BornMs = 0;
    bool bDead = false;
    std::string strKey; /* in SA_UA_S::mapKeys when not empty */
    bool bGuest = false;        /* server: a guest's place (u32GuestIp's) */
    bool bGuestWaiting = false; /* ... not answered yet */
    uint32_t u32GuestIp = 0;
};

/* A token bucket in thousandths of a token, filled on the platform clock. */
struct Bucket {
    int64_t s64Milli = -1; /* -1: full at first use */
    uint64_t u64LastMs = 0;
};

/* What a stranger (a source the gate does not know) may still cost. */
struct Source {
    Bucket stRead;   /* datagrams read */
    Bucket stOwn;    /* of them, read outside the all-strangers budget */
    Bucket stAnswer; /* answers sent at once */
    uint32_t u32Guests = 0;
    uint64_t u64LastMs = 0;
};

struct Dialog {
    int did = 0, cid = 0;
    DlgType enType = DlgType::Call;
    osip_dialog_t *pstDlg = nullptr;
    std::string strCallId, strLocalTag;
    int s32InviteTid = 0;           /* the INVITE's transaction */
    int s32InviteCSeq = 0;
    std::string strRemoteTagAtInvite; /* for spotting a retransmitted INVITE */
    osip_message_t *pstOurRequest = nullptr; /* our INVITE or SUBSCRIBE */
    osip_message_t *pstAck = nullptr;        /* our ACK, resent on a repeated 2xx */
    bool bConfirmed = false, bAcked = false, bOutgoing = false;
    uint32_t u32Ref = 0;
};

struct Reg {
    std::string strFrom, strProxy, strContact, strCallId, strFromTag;
    int s32CSeq = 0;
};

} // namespace sadpt_ua

struct SA_UA_S {
    int fd = -1;
    uint16_t u16Port = 0;
    osip_t *pstOsip = nullptr;
    std::recursive_mutex mtx;
    SA_UA_LIMITS_S stLimits = {};
    std::string strGateway;
    std::map<int, sadpt_ua::Trans> mapTrans;
    /* Transactions by what matches a message to them (RFC 3261 17.1.3,
     * 17.2.3): a datagram finds its transaction without a pass over all. */
    std::unordered_map<std::string, int> mapKeys;
    std::map<int, sadpt_ua::Dialog> mapDlg;
    std::map<int, sadpt_ua::Reg> mapReg;
    std::deque<SA_UA_EVENT_S> dqEvents;
    int s32NextTid = 1, s32NextDid = 1, s32NextCid = 1, s32NextRid = 1;
    uint32_t u32ServerTrans = 0;
    uint64_t u64LastDropLogMs = 0;
    uint32_t u32SrcIp = 0; /* of the datagram being handled */
    uint16_t u16SrcPort = 0;
    /* Transactions run as soon as they get an event; one that gets an
     * event while a machine runs (from its callbacks) waits here. */
    int s32ExecDepth = 0;
    std::vector<osip_transaction_t *> vecPending;
    std::vector<int> vecDead;     /* ended by their machines, to be freed */
    uint64_t u64LastTimersMs = 0; /* platform time of the last timer pass */
    bool bTimersRan = false;
    /* The gate (sadpt_ua.h): only the receive thread touches what follows
     * but the stats, which the lock guards. */
    bool bGate = false;
    SA_UA_GATE_S stGate = {};
    std::vector<std::string> vecOwnerMethods;
    std::string strAllow;
    bool bSrcKnown = true; /* of the datagram being handled */
    std::unordered_map<uint32_t, sadpt_ua::Source> mapSrc;
    sadpt_ua::Bucket stStrangers;     /* all strangers' datagrams together */
    uint64_t u64LastSweepMs = 0;
    uint32_t u32GuestTrans = 0;
    SA_GATE_STATS_S stStats = {};
    SA_GATE_STATS_S stLogged = {}; /* as of the last summary line */
    uint64_t u64LastGateLogMs = 0;
    /* Strangers' datagrams seen in the current second, and the kernel's
     * filter that thins them out during a flood. */
    uint64_t u64WindowMs = 0;
    uint32_t u32WindowStrangers = 0;
    bool bFilter = false;
    uint32_t u32QuietSeconds = 0;
};

namespace sadpt_ua {

int NextId(int &s32Next);
std::string RandomHex(size_t szDigits);
bool Resolve(const char *pszHost, sockaddr_in *pstAddr);
std::string LocalIpFor(SA_UA_S *pstUa, const char *pszDest);
Trans &AddTrans(SA_UA_S *pstUa, osip_transaction_t *pstTr, Kind enKind, osip_message_t *pstFirst);
void FreeDialog(SA_UA_S *pstUa, int did);
int SendRaw(SA_UA_S *pstUa, osip_message_t *pstMsg, const sockaddr_in &stDst);
std::string TagOf(osip_from_t *pstHdr);
std::string CallIdOf(osip_message_t *pstMsg);
std::string HostOfUri(const char *pszUri);
int BuildRequest(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszMethod, const char *pszReqUri,
                 const char *pszTo, const char *pszFrom, const std::string &strCallId, const std::string &strFromTag,
                 int s32CSeq);
std::string NewCallId(SA_UA_S *pstUa, const char *pszUri);
int BuildInDialog(SA_UA_S *pstUa, osip_dialog_t *pstDlg, const char *pszMethod, osip_message_t **ppstMsg);
void AddContact(SA_UA_S *pstUa, osip_message_t *pstMsg, const char *pszTowards);
osip_message_t *BuildResponse(osip_message_t *pstReq, int s32Status, const std::string &strLocalTag);
Dialog *FindDialogByCall(SA_UA_S *pstUa, int cid);
void RunTrans(SA_UA_S *pstUa, osip_transaction_t *pstTr);
void AnswerTrans(SA_UA_S *pstUa, Trans &stT, osip_message_t *pstRsp);

} // namespace sadpt_ua

#endif
