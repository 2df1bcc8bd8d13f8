/*
 * Event service: pull points, push (basic) subscriptions, the event queue
 * and thread, Notify, the expiry sweep and the pull deadline check.
 *
 * A held PullMessages is detached from its subscription under the
 * subscription mutex and answered after the mutex is released, so no
 * client socket is ever written with a lock held.
 */
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_soap_defer.h"
#include "src/ons/ons_time.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_device.h"

namespace {

// Turns device events into ONVIF notifications for pull points and push consumers.
// ONS_Event_AddToUpOnvifEventList copies an event into a bounded queue; one event thread takes it
// out, and Deliver builds a single message that goes into the pull points' own queues or out as a
// Notify. SOAP operations create, renew and end the subscription records, while two timers drop
// expired ones and end pulls whose time is up. A held pull's context belongs to its record until
// Detach moves it into an answer, which SendAnswer writes and frees after the subscription mutex
// is let go.
constexpr uint32_t kMaxTermTime = 0x7FFFFFFF;
// gSOAP reads a negative timeout as microseconds, so -500000 is half a second; a positive value
// would be taken as seconds. SendAnswer uses it too, for the client of a held pull.
constexpr int kNotifyTimeoutUs = -500000; /* connect and send, per consumer */
// Longest subscription reference put into a Notify; SendNotify cuts the text there, while the
// create answers carry it whole.
constexpr size_t kSubRefMax = 126;

// Subscribe compares the first topic expression's dialect with this text as a whole. A match makes
// the subscription status-only, and Deliver then passes it over.
constexpr const char *kStatusDialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet/Status";
constexpr const char *kActPullRsp = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse";
constexpr const char *kActCreateRsp =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse";
constexpr const char *kActSyncRsp =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse";
constexpr const char *kActSubscribeRsp = "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse";
constexpr const char *kActRenewRsp = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse";
constexpr const char *kActUnsubscribeRsp = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse";
constexpr const char *kActFault = "http://www.w3.org/2005/08/addressing/soap/fault";
constexpr const char *kActNotify = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";

using MsgPtr = std::shared_ptr<const ONS_EVENT_MSG_S>;

// Owns its bytes, so the producer's buffer may go as soon as ONS_Event_AddToUpOnvifEventList
// returns.
struct ONS_EVENT_COPY_S {
    uint32_t u32Major = 0;
    uint32_t u32Minor = 0;
    std::vector<uint8_t> vecData;
};

// One subscription of either kind. Deliver tells the kinds apart by szConsumerAddr being empty or
// not; u32Type only feeds the log and the dump. Once the record is linked into the list, its
// fields are read and written under mtxSub.
struct ONS_EVENT_SUBSCRIBE_S {
    char szInstance[128] = {};
    uint32_t u32CreateTime = 0;
    // Wall clock seconds. Renew sets it anew, a pull answered near the end moves it on in Detach,
    // and SweepProc removes the record once it is reached.
    uint32_t u32TermTime = 0;
    uint16_t u16DevPort = 0;
    char szDevIP[32] = {};
    uint32_t u32Type = 0; /* 1 pull point, 0 basic */
    // Not null exactly while a pull is held. The record then owns the context, and whoever calls
    // Detach takes it over and sets this back to null, so two threads can't answer the same pull.
    struct soap *pstPullSoap = nullptr;
    struct _tev__PullMessagesResponse *pstPullRsp = nullptr;
    uint64_t u64PullDeadlineMs = 0; /* monotonic: a pull waits its time to the millisecond */
    // Seconds, 0 with no pull held. Detach also uses it as the step by which the termination time
    // moves.
    uint32_t u32PullTimeout = 0;
    // Between 1 and ONS_EVENT_MAX_PULL_MSG, set anew by each pull that is held.
    uint32_t u32PullLimit = 1;
    bool bStatusOnly = false;
    // Empty for a pull point. A basic subscription has the full address here, since Notify
    // connects to it and also puts it into the WS-Addressing To.
    char szConsumerAddr[128] = {};
    // MonoSec value of the first failure in an unbroken run of failed Notifies, 0 after a success.
    // UpdateFailInfo measures the run from it.
    uint32_t u32FirstFailTime = 0;
    uint32_t u32ConsumerPort = 0;
    // Host as cut out by ONS_Event_ParseConsumerAddr; with u32ConsumerPort it is the key by which
    // a new Subscribe finds the one it replaces.
    char szConsumerHost[32] = {};
    char szTopicDialect[127] = {};
    std::deque<MsgPtr> dqMsgs; /* pull point: messages waiting for a pull */
    // Set when a full queue first loses a message and cleared when a pull is answered, so a client
    // that stays away causes one log line.
    bool bDropLogged = false;
};
using SubPtr = std::unique_ptr<ONS_EVENT_SUBSCRIBE_S>;

/* A held PullMessages taken out of its subscription: answered (or closed
 * unanswered) once no lock is held. */
struct ONS_EVENT_ANSWER_S {
    // Owned by the answer: SendAnswer frees it on both the answered and the unanswered path, after
    // which pstRsp, which lies in the context's memory, is gone too.
    struct soap *pstSoap = nullptr;
    struct _tev__PullMessagesResponse *pstRsp = nullptr;
    bool bAnswer = true;
    uint32_t u32TermTime = 0;
    char szDevIP[32] = {};
    std::vector<MsgPtr> vecMsgs;
};

/* One basic subscription as a Notify pass sends to it. */
struct ONS_EVENT_TARGET_S {
    // Copied by value because the Notify runs without the mutex, and the record may be renewed,
    // replaced or erased meanwhile. UpdateFailInfo finds the record again by szInstance, not by a
    // pointer.
    uint16_t u16Port = 0;
    uint32_t u32FirstFailTime = 0;
    char szInstance[128] = {};
    char szDevIP[32] = {};
    char szConsumerAddr[128] = {};
};

// State shared by the request side, the event thread and the timers. The code here takes its three
// mutexes one after another and not nested, so there is no lock order to keep; a change that nests
// them has to set one.
struct ONS_EVENT_SVC_S {
    std::mutex mtxSub; /* the list, every record, every held request */
    std::list<SubPtr> lstSub;
    int32_t s32InstanceCnt = 0; /* request server thread only */
    std::mutex mtxSerial;
    // Empty until a query has succeeded. A failed query leaves it empty, so the next subscription
    // asks again.
    std::string strSerial;

    std::mutex mtxQueue; /* the queue, its flags and the thread id */
    std::condition_variable cvQueue;
    std::condition_variable cvIdle;
    std::deque<ONS_EVENT_COPY_S> dqQueue;
    // While set, the event thread leaves queued events where they are; a stop still gets through.
    bool bHold = false;
    bool bStop = false;
    // True from the moment an event leaves the queue until its delivery has ended. Without it an
    // empty queue would look idle while a Notify is still going out.
    bool bBusy = false;
    // Kernel thread id, written by the event thread itself when it starts and shown in the dump.
    long lThreadId = 0;
    std::thread thEvent;

    uint32_t hMod = 0;
    uint32_t u32SweepTmr = 0;
    uint32_t u32PullTmr = 0;
    // Raised at the end of a timer run, after its answers went out, so a changed count means a
    // whole run is over. Atomic because they are read without a lock.
    std::atomic<uint32_t> u32PullChecks{0};
    std::atomic<uint32_t> u32Sweeps{0};
};
ONS_EVENT_SVC_S g_stEv;

/* Namespaces of Notify: SOAP 1.2; the WS-Addressing header (declared
 * under the "wsa" prefix) goes out as WS-Addressing 1.0. */
const struct Namespace kNotifyNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"wsa", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"tns1", "http://www.onvif.org/ver10/topics", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// SendAnswer writes the response outside the generated serve function, so the serialize and put
// functions and the element name are bound together here for ONS_SoapSendRsp.
constexpr ONS_SOAP_RSP_OPS_S kPullRspOps =
    ONS_SoapRspOps<struct _tev__PullMessagesResponse, soap_serialize__tev__PullMessagesResponse,
                   soap_put__tev__PullMessagesResponse>("tev:PullMessagesResponse");

// Wall clock, used for termination times because clients see those as dates. Setting the device's
// clock therefore moves expiries; pull deadlines and failure times use the monotonic clock and are
// not affected.
uint32_t NowSec()
{
    return static_cast<uint32_t>(SYS_ClockRealTimeSec());
}

/* Counted from 1: the platform clock starts at the process's start, and a
 * failure time of 0 would read as a consumer answering. */
uint32_t MonoSec()
{
    // Example: 0 to 999 ms give 1, and 2500 ms give 3.
    return static_cast<uint32_t>(SYS_ClockMonoMs() / 1000) + 1;
}

// UTC text in the form SOAP dates use, such as 1970-01-02T00:00:00Z for 86400. gmtime_r fills a
// local struct, so threads don't share a buffer.
std::string TimeText(uint32_t u32Time)
{
    const time_t t = static_cast<time_t>(u32Time);
    struct tm stTm{};
    gmtime_r(&t, &stTm);
    char sz[32];
    strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    return sz;
}

// Cuts to the target's size and always terminates it; a null source becomes an empty text.
void Copy(char *pszDst, size_t ulSize, const char *pszSrc)
{
    snprintf(pszDst, ulSize, "%s", pszSrc != nullptr ? pszSrc : "");
}

/* A termination time as answered: beyond the 32-bit range it is the
 * range's end. */
uint32_t ClampTerm(long lTime)
{
    // Negative values count as out of range too: -1 gives 0x7FFFFFFF, while 0x7FFFFFFF itself
    // passes unchanged.
    return lTime < 0 || lTime > static_cast<long>(kMaxTermTime) ? kMaxTermTime : static_cast<uint32_t>(lTime);
}

/* The device's serial number as the device service answers it, asked once. */
std::string SerialNumber()
{
    {
        // The mutex covers only the look at the stored text and is not held during the query
        // below, which may take time. Two callers could both ask; they would then store the answer
        // one after the other.
        std::lock_guard lk(g_stEv.mtxSerial);
        if (!g_stEv.strSerial.empty())
            return g_stEv.strSerial;
    }
    VMP_OBJ_PTR<VMP_DEVMGR_QRY_MSG_S> pstObj(VMP_CreateDevmgrQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // The guard that follows is not yet set up here, so this path frees the request message
    // itself. pstObj may be null, hence the second test.
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return "";
    }
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_DEVMGR_QRY, "conf") != 0)
        return "";
    const VMP_DEV_VERSION_S &stVer = *pstObj->stVersion.Body();
    // The field may be filled to its last byte with no terminator; strnlen keeps the read inside
    // the array.
    std::string strSerial(stVer.szSerialNo, strnlen(stVer.szSerialNo, sizeof(stVer.szSerialNo)));
    std::lock_guard lk(g_stEv.mtxSerial);
    g_stEv.strSerial = strSerial;
    return strSerial;
}

// Names are the serial number and a running count: for a serial "ABC" first "ABC_0", then "ABC_1".
// With no serial the count alone is the name. The count goes up in both cases, so a name is not
// handed out twice between resets.
void TakeInstance(char *pszOut, size_t ulSize)
{
    const std::string strSerial = SerialNumber();
    const int32_t s32Cnt = g_stEv.s32InstanceCnt++;
    if (strSerial.empty()) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Get Device SerialNumber.");
        snprintf(pszOut, ulSize, "%d", s32Cnt);
    } else {
        snprintf(pszOut, ulSize, "%s_%d", strSerial.c_str(), s32Cnt);
    }
}

// The client sends this address back in later requests, and ParseInstance takes the name from
// behind its '='. Both ends must change together: "Idx=ABC_3" has to yield "ABC_3".
std::string SubscriptionRef(const char *pszDevIP, uint16_t u16Port, const char *pszInstance)
{
    char sz[256];
    snprintf(sz, sizeof(sz), "http://%s:%u/Subscription?Idx=%s", pszDevIP, u16Port, pszInstance);
    return sz;
}

/* The subscription a request is addressed to: its WS-Addressing To when
 * present, else the request's own address. */
std::string RequestRef(struct soap *pstSoap)
{
    if (pstSoap->header != nullptr && pstSoap->header->wsa__To != nullptr)
        return pstSoap->header->wsa__To;
    // The endpoint is used only if it holds the '=' that ParseInstance looks for; otherwise the
    // path of the HTTP request is tried, and a missing '=' is found out there.
    if (strchr(pstSoap->endpoint, '=') != nullptr)
        return pstSoap->endpoint;
    return pstSoap->path;
}

/* The instance name: after the first '=' up to white space, at most 127
 * characters. 0 or 112. */
uint32_t ParseInstance(const std::string &strRef, std::string *pstrOut)
{
    // Example: "/Subscription?Idx=ABC_3 " gives "ABC_3". Only white space ends the name; any other
    // character stays part of it. The limit of 127 matches szInstance, which holds 127 characters
    // and a terminator.
    const size_t ulEq = strRef.find('=');
    if (ulEq == std::string::npos) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse wsato instance, wsato=%s", strRef.c_str());
        return BP_E_GENERAL;
    }
    std::string str = strRef.substr(ulEq + 1);
    const size_t ulWs = str.find_first_of(" \t\r\n");
    if (ulWs != std::string::npos)
        str.resize(ulWs);
    if (str.size() > 127)
        str.resize(127);
    *pstrOut = str;
    return 0;
}

/* Caller holds the subscription mutex. */
std::list<SubPtr>::iterator FindSub(const std::string &strInstance)
{
    // A plain search, as the list is short. The iterator is good only while the mutex stays held,
    // because other threads erase records, and callers must compare it with end() before using it.
    for (auto it = g_stEv.lstSub.begin(); it != g_stEv.lstSub.end(); ++it)
        if (strInstance == (*it)->szInstance)
            return it;
    ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to find subscribe(%s)", strInstance.c_str());
    return g_stEv.lstSub.end();
}

/* Takes the held request out of a subscription (caller holds the mutex).
 * An answer carries up to the pull's limit of the waiting messages; the
 * termination time moves by one pull timeout when less than two remain. */
ONS_EVENT_ANSWER_S Detach(ONS_EVENT_SUBSCRIBE_S &stSub, bool bAnswer)
{
    // The request's pointers move into the answer and are cleared in the record within one locked
    // section, so the deadline check, the sweep, an event and a new pull can't take the same
    // request. With bAnswer false the waiting messages and the termination time stay as they are.
    ONS_EVENT_ANSWER_S stAns;
    stAns.pstSoap = stSub.pstPullSoap;
    stAns.pstRsp = stSub.pstPullRsp;
    stAns.bAnswer = bAnswer;
    stAns.u32TermTime = stSub.u32TermTime;
    Copy(stAns.szDevIP, sizeof(stAns.szDevIP), stSub.szDevIP);
    if (bAnswer) {
        stSub.bDropLogged = false;
        // Oldest first. With five messages waiting and a limit of 2, two leave and three stay; the
        // next pull then finds them and is answered at once.
        while (!stSub.dqMsgs.empty() && stAns.vecMsgs.size() < stSub.u32PullLimit) {
            stAns.vecMsgs.push_back(stSub.dqMsgs.front());
            stSub.dqMsgs.pop_front();
        }
        /* A client that goes on pulling keeps its pull point alive. */
        const uint32_t u32Left = stSub.u32TermTime - NowSec();
        // Example: with a timeout of 60 and 100 seconds left, 100 is below 120 and the term moves
        // to 160 seconds from now; with 120 left it stays. A term already past wraps to a huge
        // unsigned value, so an expired subscription is not brought back. PullRequest caps the
        // timeout so that the doubling fits in 32 bits.
        if (u32Left < 2 * stSub.u32PullTimeout)
            stSub.u32TermTime += stSub.u32PullTimeout;
    }
    // A null context is what marks the record as free for the next pull, so it is cleared along
    // with the deadline.
    stSub.pstPullSoap = nullptr;
    stSub.pstPullRsp = nullptr;
    stSub.u64PullDeadlineMs = 0;
    stSub.u32PullTimeout = 0;
    return stAns;
}

/* Frees a subscription record (caller holds the mutex, the record is
 * unlinked); its held request goes to vecOut to be closed unanswered. */
void Release(SubPtr pstSub, std::vector<ONS_EVENT_ANSWER_S> *pvecOut)
{
    // The record dies at the end of this function together with its waiting messages. The list
    // entry it was moved from is left null, so the caller must erase it before letting the mutex
    // go: FindSub and the timers use entries without a null check.
    if (pstSub->pstPullSoap != nullptr)
        pvecOut->push_back(Detach(*pstSub, false));
}

/* Answers one detached request, or closes it unanswered; frees it. No
 * lock held. */
void SendAnswer(ONS_EVENT_ANSWER_S &stAns)
{
    struct soap *pstSoap = stAns.pstSoap;
    if (pstSoap == nullptr)
        return;
    if (!stAns.bAnswer) {
        // Closes the kept connection with no response; Release asks for this when the subscription
        // itself goes away.
        ONS_SoapFreeKept(pstSoap);
        return;
    }
    /* A client that does not read its answer costs a bounded time. */
    pstSoap->send_timeout = kNotifyTimeoutUs;
    // gSOAP takes 0 as no limit for the transfer as a whole, which leaves the send timeout to
    // bound each wait.
    pstSoap->transfer_timeout = 0;
    struct _tev__PullMessagesResponse *pstRsp = stAns.pstRsp;
    pstRsp->CurrentTime = static_cast<time_t>(NowSec());
    pstRsp->TerminationTime = static_cast<time_t>(stAns.u32TermTime);
    bool bOk = true;
    if (!stAns.vecMsgs.empty()) {
        const size_t ulNum = stAns.vecMsgs.size();
        // Allocated in the context, so it needs no free of its own and lives until the context is
        // freed below. A null result is turned into the fault path through bOk.
        auto *pstMsgs = static_cast<struct wsnt__NotificationMessageHolderType *>(
            soap_malloc(pstSoap, sizeof(struct wsnt__NotificationMessageHolderType) * ulNum));
        char szProducer[64];
        snprintf(szProducer, sizeof(szProducer), "%s/onvif/event/alarm", stAns.szDevIP);
        bOk = pstMsgs != nullptr;
        // Stops at the first message that can't be converted. The array may then be partly filled,
        // but it isn't serialized, because a false bOk sends a fault instead of the response.
        for (size_t i = 0; bOk && i < ulNum; i++)
            bOk = ONS_Event_ToSoap(pstSoap, *stAns.vecMsgs[i], nullptr, szProducer, &pstMsgs[i]) == 0;
        pstRsp->__sizeNotificationMessage = static_cast<int>(ulNum);
        pstRsp->wsnt__NotificationMessage = pstMsgs;
    }
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        soap_receiver_fault(pstSoap, "Memory shortage", nullptr);
        (void)ONS_SoapSendFault(pstSoap);
    } else if (ONS_SoapSendRsp(pstSoap, pstRsp, kPullRspOps) != SOAP_OK) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call soap_send_PullMessages.");
    }
    // Reached after a response, a fault or a failed send alike, so the context is given up exactly
    // once. pstRsp and the messages built above must not be used after it.
    ONS_SoapFreeKept(pstSoap);
}

void SendAnswers(std::vector<ONS_EVENT_ANSWER_S> &vecAns)
{
    for (ONS_EVENT_ANSWER_S &stAns : vecAns)
        SendAnswer(stAns);
    // The contexts are freed by now; emptying the vector keeps a second call from touching them
    // again.
    vecAns.clear();
}

bool ContainsChar(const char *psz, char c)
{
    return psz != nullptr && strchr(psz, c) != nullptr;
}

/* Filters a conformance tool sends to see refusals: refused. */
bool IsTestToolFilter(const struct wsnt__FilterType *pstFilter)
{
    if (pstFilter == nullptr)
        return false;
    // For topics the expression's text is searched, for message content filters only the dialect.
    // The test is for a capital 'X'; a small 'x' passes. Both the count and the array pointer are
    // checked, as a request can carry one without the other.
    for (int i = 0; i < pstFilter->__sizeTopicExpression && pstFilter->TopicExpression != nullptr; i++)
        if (ContainsChar(pstFilter->TopicExpression[i].__mixed, 'X'))
            return true;
    for (int i = 0; i < pstFilter->__sizeMessageContent && pstFilter->MessageContent != nullptr; i++)
        if (ContainsChar(pstFilter->MessageContent[i].Dialect, 'X'))
            return true;
    return false;
}

uint32_t CountSubs()
{
    // Takes mtxSub itself, so it must not be called with that mutex held: std::mutex is not
    // recursive.
    std::lock_guard lk(g_stEv.mtxSub);
    return static_cast<uint32_t>(g_stEv.lstSub.size());
}

/* The checks both create operations start with: 0 or 328. */
uint32_t CheckCreate(const struct wsnt__FilterType *pstFilter)
{
    // The count is read under one lock and the record linked later under another. The limit
    // therefore relies on create requests running one at a time, as the instance counter does; the
    // timers in between can only lower the count.
    if (CountSubs() >= ONS_EVENT_MAX_SUBSCRIBE) {
        ONS_LOG(BP_LOG_ERROR, 328, "SubscribeNum is reached max number, max=%d", ONS_EVENT_MAX_SUBSCRIBE);
        return 328;
    }
    if (IsTestToolFilter(pstFilter)) {
        ONS_LOG(BP_LOG_ERROR, 328, "Onvif test tool.");
        return 328;
    }
    return 0;
}

uint32_t CreatePullPoint(struct _tev__CreatePullPointSubscription *pstReq,
                         struct _tev__CreatePullPointSubscriptionResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = CheckCreate(pstReq->Filter);
    if (u32Ret != 0)
        return u32Ret;
    // The record stays private until the last step. Each failure on the way simply returns, the
    // unique_ptr frees the record, and the list was not touched.
    auto pstSub = std::make_unique<ONS_EVENT_SUBSCRIBE_S>();
    TakeInstance(pstSub->szInstance, sizeof(pstSub->szInstance));
    const uint32_t u32Now = NowSec();
    pstSub->u32CreateTime = u32Now;
    pstSub->u32Type = 1;
    if (pstReq->InitialTerminationTime == nullptr) {
        pstSub->u32TermTime = u32Now + ONS_EVENT_DEFAULT_TERM_S;
    } else {
        long lTerm = 0;
        // The same u32Now serves as base here and as the current time in the answer, so the client
        // can take the difference of the two answered times as the lifetime it was given.
        if (ONS_GetTerminationTime(pstReq->InitialTerminationTime, u32Now, &lTerm) != 0) {
            ONS_LOG(BP_LOG_ERROR, 326, "Failed initial termination time %s", pstReq->InitialTerminationTime);
            return 326;
        }
        pstSub->u32TermTime = ClampTerm(lTerm);
    }
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(pstSub->szDevIP), pstSub->szDevIP, &pstSub->u16DevPort) != 0) {
        ONS_LOG(BP_LOG_ERROR, 326, "Failed to get device IP and port.");
        return 326;
    }
    const std::string strRef = SubscriptionRef(pstSub->szDevIP, pstSub->u16DevPort, pstSub->szInstance);
    pstRsp->SubscriptionReference.Address = ONS_PUB_SoapStrdup(strRef.c_str());
    pstRsp->wsnt__CurrentTime = static_cast<time_t>(pstSub->u32CreateTime);
    pstRsp->wsnt__TerminationTime = static_cast<time_t>(pstSub->u32TermTime);
    // Checked before linking, so a client that gets a fault has not left a subscription behind
    // that it knows nothing of.
    if (pstRsp->SubscriptionReference.Address == nullptr)
        return BP_E_NOMEM;
    std::lock_guard lk(g_stEv.mtxSub);
    // From here the event thread and the timers can see the record, and pstSub is null. Anything
    // needed from it has to be read earlier.
    g_stEv.lstSub.push_back(std::move(pstSub));
    return 0;
}

uint32_t Subscribe(struct _wsnt__Subscribe *pstReq, struct _wsnt__SubscribeResponse *pstRsp)
{
    // Unlike a pull point, a basic subscription is useless without a consumer address, so a
    // missing one is refused with the null arguments.
    if (pstReq == nullptr || pstReq->ConsumerReference.Address == nullptr || pstRsp == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = CheckCreate(pstReq->Filter);
    if (u32Ret != 0)
        return u32Ret;
    auto pstSub = std::make_unique<ONS_EVENT_SUBSCRIBE_S>();
    pstSub->u32Type = 0;
    const uint32_t u32Now = NowSec();
    if (pstReq->InitialTerminationTime != nullptr) {
        long lTerm = 0;
        u32Ret = ONS_GetTerminationTime(pstReq->InitialTerminationTime, u32Now, &lTerm);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed initial termination time %s", pstReq->InitialTerminationTime);
            return u32Ret;
        }
        pstSub->u32TermTime = ClampTerm(lTerm);
    } else {
        pstSub->u32TermTime = u32Now + ONS_EVENT_DEFAULT_TERM_S;
    }
    /* The consumer is reached by plain HTTP and stored whole. */
    if (ONS_Event_ParseConsumerAddr(pstReq->ConsumerReference.Address, pstSub->szConsumerHost,
                                    sizeof(pstSub->szConsumerHost), &pstSub->u32ConsumerPort) != 0 ||
        strlen(pstReq->ConsumerReference.Address) >= sizeof(pstSub->szConsumerAddr)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse address.");
        return BP_E_PARAM;
    }
    // The length test above refuses 128 characters or more, so this copy can't cut the address; a
    // cut one would send every Notify to a wrong place.
    Copy(pstSub->szConsumerAddr, sizeof(pstSub->szConsumerAddr), pstReq->ConsumerReference.Address);
    TakeInstance(pstSub->szInstance, sizeof(pstSub->szInstance));
    const struct wsnt__FilterType *pstFilter = pstReq->Filter;
    // Only the first topic expression counts, and of that only its dialect.
    if (pstFilter != nullptr && pstFilter->__sizeTopicExpression > 0 && pstFilter->TopicExpression != nullptr &&
        pstFilter->TopicExpression[0].Dialect != nullptr) {
        Copy(pstSub->szTopicDialect, sizeof(pstSub->szTopicDialect), pstFilter->TopicExpression[0].Dialect);
        // Status-only subscriptions are stored, renewed and expired like others and count towards
        // the limit; they just get no events from Deliver.
        pstSub->bStatusOnly = strcmp(pstFilter->TopicExpression[0].Dialect, kStatusDialect) == 0;
    }
    u32Ret = ONS_PUB_GetDeviceIPAndPort(sizeof(pstSub->szDevIP), pstSub->szDevIP, &pstSub->u16DevPort);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device IP and port.");
        return u32Ret;
    }
    const std::string strRef = SubscriptionRef(pstSub->szDevIP, pstSub->u16DevPort, pstSub->szInstance);
    // This response carries its times as text, whereas the pull point's create answer has time
    // fields and sets them directly.
    const std::string strNow = TimeText(u32Now);
    const std::string strTerm = TimeText(pstSub->u32TermTime);
    pstRsp->SubscriptionReference.Address = ONS_PUB_SoapStrdup(strRef.c_str());
    pstRsp->CurrentTime = ONS_PUB_SoapStrdup(strNow.c_str());
    pstRsp->TerminationTime = ONS_PUB_SoapStrdup(strTerm.c_str());
    // One test for the three copies, placed before the list is changed: a lack of memory then
    // neither adds this subscription nor removes the one it would replace.
    if (pstRsp->SubscriptionReference.Address == nullptr || pstRsp->CurrentTime == nullptr ||
        pstRsp->TerminationTime == nullptr)
        return BP_E_NOMEM;
    ONS_LOG(BP_LOG_DETAIL, 0, "Subscribe ok, type[%d],szInstance[%s] from %ld to %ld", pstSub->u32Type,
            pstSub->szInstance, static_cast<long>(u32Now), static_cast<long>(pstSub->u32TermTime));
    std::vector<ONS_EVENT_ANSWER_S> vecClose;
    {
        /* One subscription per consumer host and port: a new one replaces it. */
        std::lock_guard lk(g_stEv.mtxSub);
        for (auto it = g_stEv.lstSub.begin(); it != g_stEv.lstSub.end(); ++it) {
            // Pull points have an empty address and are skipped. At most one record can match,
            // since each Subscribe removes the earlier match before adding its own, so the search
            // ends at the first.
            if ((*it)->szConsumerAddr[0] != '\0' && (*it)->u32ConsumerPort == pstSub->u32ConsumerPort &&
                strncmp((*it)->szConsumerHost, pstSub->szConsumerHost, sizeof(pstSub->szConsumerHost)) == 0) {
                Release(std::move(*it), &vecClose);
                // The iterator is invalid after this, which is why the loop is left at once and
                // not continued.
                g_stEv.lstSub.erase(it);
                break;
            }
        }
        // Added under the same lock that removed the old one, so an event finds either the old or
        // the new subscription and the consumer gets it once.
        g_stEv.lstSub.push_back(std::move(pstSub));
    }
    // PullRequest looks records up by name without asking for their kind, so even a basic one may
    // have held a pull that must be closed here.
    SendAnswers(vecClose);
    return 0;
}

/* The subscription's instance of a management request: 0 or the code. */
uint32_t RequestInstance(struct soap *pstSoap, std::string *pstrInstance, std::string *pstrRef)
{
    *pstrRef = RequestRef(pstSoap);
    // The full reference is handed out as well, so callers can name it in their log when no
    // subscription matches.
    return ParseInstance(*pstrRef, pstrInstance);
}

uint32_t PullRequest(struct soap *pstSoap, struct _tev__PullMessages *pstReq,
                     struct _tev__PullMessagesResponse *pstRsp)
{
    // Contract with the caller: 0 means the context is now held or already answered and must be
    // left alone; any other code means it was not stored, and the caller still has to answer with
    // a fault. A new error return is therefore only allowed before the context is put into the
    // record.
    if (pstReq == nullptr || pstRsp == nullptr)
        return BP_E_PARAM;
    std::string strInstance, strRef;
    const uint32_t u32Ret = RequestInstance(pstSoap, &strInstance, &strRef);
    // Set before the outcome is known, because the header can't be touched once the request has
    // been handed over.
    ONS_EVENT_RspAction(pstSoap, kActPullRsp);
    /* A pull point that is not (or no longer) there is answered as the
     * unknown resource Renew and Unsubscribe answer, never with a fault
     * that says nothing. */
    if (u32Ret != 0)
        return 328;
    long lTimeout = 0;
    // A base of 0 makes the result a plain number of seconds. A missing, unreadable, zero or
    // negative timeout falls back to the default.
    if (pstReq->Timeout == nullptr || ONS_GetTerminationTime(pstReq->Timeout, 0, &lTimeout) != 0 || lTimeout <= 0)
        lTimeout = ONS_EVENT_DEFAULT_PULL_S;
    // Half the range, 0x3FFFFFFF, keeps the doubled timeout in Detach at 0x7FFFFFFE and so within
    // 32 bits.
    if (lTimeout > static_cast<long>(kMaxTermTime / 2))
        lTimeout = kMaxTermTime / 2;
    // A limit of 0 or less becomes 1; a limit above ONS_EVENT_MAX_PULL_MSG is lowered to it, which
    // is also the most a pull point stores.
    uint32_t u32Limit = pstReq->MessageLimit > 0 ? static_cast<uint32_t>(pstReq->MessageLimit) : 1;
    if (u32Limit > ONS_EVENT_MAX_PULL_MSG)
        u32Limit = ONS_EVENT_MAX_PULL_MSG;
    std::vector<ONS_EVENT_ANSWER_S> vecAns;
    bool bGone = false;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        auto it = FindSub(strInstance);
        if (it == g_stEv.lstSub.end()) {
            ONS_LOG(BP_LOG_ERROR, 328, "Failed to get subscribe, wsato=%s", strRef.c_str());
            return 328;
        }
        ONS_EVENT_SUBSCRIBE_S &stSub = **it;
        /* A pull already waiting is answered now, with what is queued. */
        if (stSub.pstPullSoap != nullptr)
            vecAns.push_back(Detach(stSub, true));
        // Checked after the older pull was detached, as that may have moved the termination time
        // on.
        const uint32_t u32Now = NowSec();
        if (u32Now > stSub.u32TermTime) {
            // An older pull was already taken out above, so this adds no second answer. stSub
            // refers to freed memory from here on, and bGone carries the result out of the locked
            // section.
            Release(std::move(*it), &vecAns);
            g_stEv.lstSub.erase(it);
            bGone = true;
        } else {
            // The record owns the request now. Other threads can take it as soon as the mutex is
            // released, so the fields below have to be complete by then.
            stSub.pstPullSoap = pstSoap;
            stSub.pstPullRsp = pstRsp;
            stSub.u32PullTimeout = static_cast<uint32_t>(lTimeout);
            // Widened before multiplying, as long timeouts in milliseconds exceed 32 bits. A
            // timeout of 60 gives a deadline 60000 ms from now.
            stSub.u64PullDeadlineMs = SYS_ClockMonoMs() + static_cast<uint64_t>(lTimeout) * 1000;
            stSub.u32PullLimit = u32Limit;
            /* Messages already waiting: answered at once. */
            if (!stSub.dqMsgs.empty())
                vecAns.push_back(Detach(stSub, true));
        }
    }
    /* From here pstSoap may already be answered and freed. */
    SendAnswers(vecAns);
    if (bGone) {
        ONS_LOG(BP_LOG_ERROR, 328, "Failed to get subscribe, wsato=%s", strRef.c_str());
        return 328;
    }
    return 0;
}

uint32_t Renew(struct soap *pstSoap, struct _wsnt__Renew *pstReq, struct _wsnt__RenewResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr)
        return BP_E_PARAM;
    std::string strInstance, strRef;
    if (RequestInstance(pstSoap, &strInstance, &strRef) != 0)
        return 328;
    const uint32_t u32Now = NowSec();
    uint32_t u32Term = 0;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        auto it = FindSub(strInstance);
        if (it == g_stEv.lstSub.end())
            return 328;
        ONS_EVENT_SUBSCRIBE_S &stSub = **it;
        // A subscription in its last second counts as ended, ahead of the sweep: at time 100 a
        // term of 101 is refused and one of 102 can still be renewed.
        if (stSub.u32TermTime <= u32Now + 1) {
            ONS_LOG(BP_LOG_ERROR, 328, "%s subscribe is timeout", strInstance.c_str());
            return 328;
        }
        long lTerm = 0;
        // The new term is counted from now and not from the old term, so a renewal can shorten a
        // subscription as well as extend it.
        if (pstReq->TerminationTime == nullptr || ONS_GetTerminationTime(pstReq->TerminationTime, u32Now, &lTerm) != 0) {
            ONS_LOG(BP_LOG_ERROR, 335, "termination time %s failed",
                    pstReq->TerminationTime != nullptr ? pstReq->TerminationTime : "");
            return 335;
        }
        stSub.u32TermTime = ClampTerm(lTerm);
        // Copied out because the record may be erased once the mutex is released, and the texts
        // are made after that.
        u32Term = stSub.u32TermTime;
    }
    // The temporary string lives until the end of the full statement, so c_str() is valid during
    // the copy.
    pstRsp->TerminationTime = ONS_PUB_SoapStrdup(TimeText(u32Term).c_str());
    pstRsp->CurrentTime = ONS_PUB_SoapStrdup(TimeText(u32Now).c_str());
    return pstRsp->TerminationTime == nullptr || pstRsp->CurrentTime == nullptr ? static_cast<uint32_t>(BP_E_NOMEM) : 0u;
}

uint32_t Unsubscribe(struct soap *pstSoap)
{
    std::string strInstance, strRef;
    if (RequestInstance(pstSoap, &strInstance, &strRef) != 0)
        return 328;
    std::vector<ONS_EVENT_ANSWER_S> vecClose;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        auto it = FindSub(strInstance);
        if (it == g_stEv.lstSub.end()) {
            ONS_LOG(BP_LOG_ERROR, 328, "Failed to get subscribe, wsato=%s", strRef.c_str());
            return 328;
        }
        // A held pull is handed to vecClose, to be closed with no response after the mutex is
        // released; messages still waiting go with the record.
        Release(std::move(*it), &vecClose);
        g_stEv.lstSub.erase(it);
    }
    SendAnswers(vecClose);
    return 0;
}

uint32_t SetSynchronizationPoint(struct soap *pstSoap)
{
    std::string strInstance, strRef;
    if (RequestInstance(pstSoap, &strInstance, &strRef) != 0)
        return 328;
    // Held over the search and the comparison with end(), since both read the list. The answer
    // depends only on whether the instance exists.
    std::lock_guard lk(g_stEv.mtxSub);
    return FindSub(strInstance) == g_stEv.lstSub.end() ? 328u : 0u;
}

/* ---- Delivery ------------------------------------------------------------------ */

std::string RandomUuid()
{
    uint8_t au8[16] = {};
    // A short read counts as a failure too, since a partly filled array would leave zero bytes in
    // the id.
    if (getrandom(au8, sizeof(au8), 0) != static_cast<ssize_t>(sizeof(au8))) {
        /* Unique all the same: monotonic time and a counter. */
        static std::atomic<uint64_t> s_u64Cnt{0};
        const uint64_t u64A = SYS_ClockMonoUs();
        const uint64_t u64B = s_u64Cnt.fetch_add(1);
        memcpy(au8, &u64A, 8);
        memcpy(au8 + 8, &u64B, 8);
    }
    // Marks the id as a random UUID: the top four bits of byte 6 become 4 and the top two bits of
    // byte 8 become binary 10. With 0xFF in both, the bytes turn into 0x4F and 0xBF.
    au8[6] = static_cast<uint8_t>((au8[6] & 0x0F) | 0x40);
    au8[8] = static_cast<uint8_t>((au8[8] & 0x3F) | 0x80);
    char sz[48];
    // Needs 46 bytes: 9 for the prefix, 36 for the id with its dashes and 1 for the terminator.
    snprintf(sz, sizeof(sz), "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", au8[0],
             au8[1], au8[2], au8[3], au8[4], au8[5], au8[6], au8[7], au8[8], au8[9], au8[10], au8[11], au8[12], au8[13],
             au8[14], au8[15]);
    return sz;
}

/* One Notify to one consumer on the pass's context: true when it left
 * whole. The context is left clean for the next consumer. */
bool SendNotify(struct soap *pstSoap, const ONS_EVENT_MSG_S &stMsg, const ONS_EVENT_TARGET_S &stTarget)
{
    // Modes, namespaces and timeouts are set for each consumer, so a Notify does not depend on
    // what the one before left in the shared context.
    soap_set_omode(pstSoap, SOAP_C_UTFSTRING | SOAP_XML_INDENT);
    soap_set_namespaces(pstSoap, kNotifyNamespaces);
    pstSoap->connect_timeout = kNotifyTimeoutUs;
    pstSoap->send_timeout = kNotifyTimeoutUs;
    pstSoap->recv_timeout = kNotifyTimeoutUs;
    // MSG_NOSIGNAL keeps a consumer that closes early from raising SIGPIPE, which would by default
    // end the process. MSG_DONTWAIT makes a full socket buffer return at once, so that gSOAP's own
    // wait with its timeout applies.
    pstSoap->socket_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    std::string strRef = SubscriptionRef(stTarget.szDevIP, stTarget.u16Port, stTarget.szInstance);
    if (strRef.size() > kSubRefMax)
        strRef.resize(kSubRefMax);
    bool bOk = false;
    // Everything allocated for this message lives in the context and is released by soap_end
    // below; nothing of it may be kept beyond this call.
    auto *pstHolder = static_cast<struct wsnt__NotificationMessageHolderType *>(
        soap_malloc(pstSoap, sizeof(struct wsnt__NotificationMessageHolderType)));
    auto *pstHdr = static_cast<struct SOAP_ENV__Header *>(soap_malloc(pstSoap, sizeof(struct SOAP_ENV__Header)));
    if (pstHolder != nullptr && pstHdr != nullptr &&
        ONS_Event_ToSoap(pstSoap, stMsg, strRef.c_str(), nullptr, pstHolder) == 0) {
        soap_default_SOAP_ENV__Header(pstSoap, pstHdr);
        /* Every message its own id: consumers drop repeated ids. */
        pstHdr->wsa__MessageID = soap_strdup(pstSoap, RandomUuid().c_str());
        pstHdr->wsa__To = soap_strdup(pstSoap, stTarget.szConsumerAddr);
        // The header field is not const, but the text is only read; it is static, so soap_end
        // doesn't free it.
        pstHdr->wsa__Action = const_cast<char *>(kActNotify);
        pstSoap->header = pstHdr;
        struct _wsnt__Notify stNotify{};
        stNotify.__sizeNotificationMessage = 1;
        stNotify.NotificationMessage = pstHolder;
        // Success means that the message was sent. Notify is one-way, so the consumer's view of it
        // does not come into the result.
        bOk = soap_send___tev__Notify(pstSoap, stTarget.szConsumerAddr, "", &stNotify) == SOAP_OK;
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to send notify");
    }
    soap_closesock(pstSoap);
    // The header lies in memory that soap_end is about to free; left set, the next use of the
    // context would follow a dangling pointer.
    pstSoap->header = nullptr;
    // gSOAP wants soap_destroy before soap_end: first the managed objects, then the remaining
    // memory.
    soap_destroy(pstSoap);
    soap_end(pstSoap);
    return bOk;
}

/* Writes the targets' failure times back and drops consumers that have
 * failed for too long. */
void UpdateFailInfo(const std::vector<ONS_EVENT_TARGET_S> &vecTargets)
{
    // Runs after a Notify pass, so a consumer is judged only when an event has just been sent to
    // it; without events nobody is dropped here.
    const uint32_t u32Mono = MonoSec();
    for (const ONS_EVENT_TARGET_S &stTarget : vecTargets) {
        std::vector<ONS_EVENT_ANSWER_S> vecClose;
        {
            // Taken per target and released before SendAnswers. A subscription that ended during
            // the pass is no longer found and is skipped.
            std::lock_guard lk(g_stEv.mtxSub);
            auto it = FindSub(stTarget.szInstance);
            if (it == g_stEv.lstSub.end())
                continue;
            ONS_EVENT_SUBSCRIBE_S &stSub = **it;
            stSub.u32FirstFailTime = stTarget.u32FirstFailTime;
            if (stSub.u32FirstFailTime == 0)
                continue;
            // Protects the unsigned subtraction below: with a current time of 10 and a failure
            // time of 12 it would wrap to a huge value and drop the consumer at once. The run
            // starts over instead.
            if (u32Mono < stSub.u32FirstFailTime) {
                ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Err time,u32CurMonTime is %u, u32FirstFailTime is %u", u32Mono,
                        stSub.u32FirstFailTime);
                stSub.u32FirstFailTime = 0;
                continue;
            }
            if (u32Mono - stSub.u32FirstFailTime >= ONS_EVENT_FAIL_DROP_S) {
                ONS_LOG(BP_LOG_NOTICE, 0, "Consumer %s failing since %u: subscription dropped", stSub.szConsumerAddr,
                        stSub.u32FirstFailTime);
                Release(std::move(*it), &vecClose);
                g_stEv.lstSub.erase(it);
            }
        }
        SendAnswers(vecClose);
    }
}

void Deliver(const ONS_EVENT_COPY_S &stEv)
{
    const uint32_t u32Now = NowSec();
    MsgPtr pMsg;
    bool bBuilt = false;
    // Builds the message on first demand and remembers the outcome, good or bad. An event that no
    // subscription wants is not built, and a failed build is not tried again.
    const auto Build = [&]() -> bool {
        if (!bBuilt) {
            bBuilt = true;
            auto pNew = std::make_shared<ONS_EVENT_MSG_S>();
            if (ONS_Event_BuildMessage(stEv.u32Major, stEv.u32Minor, stEv.vecData.empty() ? nullptr : stEv.vecData.data(),
                                       static_cast<uint32_t>(stEv.vecData.size()), pNew.get()) == 0)
                pMsg = std::move(pNew);
        }
        return pMsg != nullptr;
    };
    std::vector<ONS_EVENT_ANSWER_S> vecAns;
    std::vector<ONS_EVENT_TARGET_S> vecTargets;
    {
        // The mutex is held while each live subscription gets its share, but nothing is written to
        // a socket here: answers and targets are only collected.
        std::lock_guard lk(g_stEv.mtxSub);
        for (SubPtr &pstSub : g_stEv.lstSub) {
            // Expired records stay in the list until the next sweep; this keeps events from them
            // in the meantime.
            if (pstSub->bStatusOnly || pstSub->u32TermTime < u32Now)
                continue;
            // The outcome is the same for all subscriptions, so going on would be pointless. It
            // can only fail at the first one asked, before any queue or target was filled.
            if (!Build()) {
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to create notify alarm message");
                break;
            }
            if (pstSub->szConsumerAddr[0] != '\0') {
                ONS_EVENT_TARGET_S stTarget;
                stTarget.u16Port = pstSub->u16DevPort;
                stTarget.u32FirstFailTime = pstSub->u32FirstFailTime;
                Copy(stTarget.szInstance, sizeof(stTarget.szInstance), pstSub->szInstance);
                Copy(stTarget.szDevIP, sizeof(stTarget.szDevIP), pstSub->szDevIP);
                Copy(stTarget.szConsumerAddr, sizeof(stTarget.szConsumerAddr), pstSub->szConsumerAddr);
                vecTargets.push_back(stTarget);
                continue;
            }
            /* A pull point keeps what comes between two pulls. */
            pstSub->dqMsgs.push_back(pMsg);
            // The queue holds as many messages as the largest pull may take, so one such pull
            // empties it. Beyond that the oldest goes and the new one stays. Pull points share the
            // message through its pointer, so a queue entry costs little.
            if (pstSub->dqMsgs.size() > ONS_EVENT_MAX_PULL_MSG) {
                pstSub->dqMsgs.pop_front();
                /* Once per pull, not once per message. */
                if (!pstSub->bDropLogged)
                    ONS_LOG(BP_LOG_NOTICE, 0, "Pull point %s not pulled: oldest messages dropped", pstSub->szInstance);
                pstSub->bDropLogged = true;
            }
            // A waiting pull is answered by the first message that arrives. Together with the same
            // test in PullRequest this means that no pull stays held while messages are queued.
            if (pstSub->pstPullSoap != nullptr)
                vecAns.push_back(Detach(*pstSub, true));
        }
    }
    SendAnswers(vecAns);
    // Also guards the use of pMsg below: a target is only added after the message was built, so
    // with targets present it is not null.
    if (vecTargets.empty())
        return;
    /* One context for the pass, made ready again for each consumer. */
    struct soap *pstSoap = soap_new1(SOAP_C_UTFSTRING);
    if (pstSoap == nullptr)
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory");
    // Consumers are served one after another, so a slow one delays the rest of the pass and the
    // events behind it; the half-second timeouts keep that in bounds.
    for (ONS_EVENT_TARGET_S &stTarget : vecTargets) {
        if (pstSoap != nullptr && SendNotify(pstSoap, *pMsg, stTarget)) {
            stTarget.u32FirstFailTime = 0;
        } else {
            // Only the first failure of a run sets the time. Later ones keep it, so that the span
            // in UpdateFailInfo grows until it reaches the limit or a success clears it.
            if (stTarget.u32FirstFailTime == 0) {
                stTarget.u32FirstFailTime = MonoSec();
            }
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to send notify to %s, u32FirstFailTime is %u",
                    stTarget.szConsumerAddr, stTarget.u32FirstFailTime);
        }
    }
    if (pstSoap != nullptr)
        soap_free(pstSoap);
    // Results are written back only now, since the sends ran on copies with no lock held.
    UpdateFailInfo(vecTargets);
}

void EventThread()
{
    {
        std::lock_guard lk(g_stEv.mtxQueue);
        g_stEv.lThreadId = static_cast<long>(syscall(SYS_gettid));
    }
    for (;;) {
        ONS_EVENT_COPY_S stEv;
        {
            std::unique_lock lk(g_stEv.mtxQueue);
            // A stop is seen even while the queue is on hold, and it leaves events behind that
            // were not yet taken. Wakeups without cause are covered, as the condition is checked
            // again.
            g_stEv.cvQueue.wait(lk, [] { return g_stEv.bStop || (!g_stEv.bHold && !g_stEv.dqQueue.empty()); });
            if (g_stEv.bStop)
                return;
            /* Oldest first: a start and its end reach clients in order. */
            stEv = std::move(g_stEv.dqQueue.front());
            g_stEv.dqQueue.pop_front();
            // Set in the same locked section that removes the event, so there is no moment in
            // which the queue is empty, an event is in hand and the thread still looks idle.
            g_stEv.bBusy = true;
        }
        // Runs without the queue mutex; producers can go on adding events while consumers are
        // slow.
        Deliver(stEv);
        {
            std::lock_guard lk(g_stEv.mtxQueue);
            g_stEv.bBusy = false;
        }
        g_stEv.cvIdle.notify_all();
    }
}

void SweepProc(uint32_t, void *)
{
    const uint32_t u32Now = NowSec();
    std::vector<ONS_EVENT_ANSWER_S> vecAns;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        // Bounds the run to the largest number of subscriptions allowed; the count also advances
        // for erased ones.
        uint32_t u32Seen = 0;
        for (auto it = g_stEv.lstSub.begin(); it != g_stEv.lstSub.end() && u32Seen < ONS_EVENT_MAX_SUBSCRIBE;
             u32Seen++) {
            // Only a term later than now stays, so a record goes in the very second its term is
            // reached.
            if ((*it)->u32TermTime > u32Now) {
                ++it;
                continue;
            }
            /* Its waiting pull is answered, empty, before it goes. */
            if ((*it)->pstPullSoap != nullptr) {
                (*it)->dqMsgs.clear();
                // An answer, unlike in Release, so the client sees its pull end normally. Detach
                // may move the termination time here, which has no effect as the record is erased
                // next.
                vecAns.push_back(Detach(**it, true));
            }
            // erase returns the following entry, so the loop must not advance the iterator itself
            // on this path.
            it = g_stEv.lstSub.erase(it);
        }
    }
    SendAnswers(vecAns);
    g_stEv.u32Sweeps++;
}

void PullCheckProc(uint32_t, void *)
{
    // Monotonic like the stored deadlines, so setting the wall clock neither cuts a pull short nor
    // prolongs it.
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::vector<ONS_EVENT_ANSWER_S> vecAns;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        // Since a pull is answered as soon as a message comes, one that reaches its deadline
        // normally gets an empty response. It may be up to one timer period late. Detach leaves
        // the list itself alone, so the loop stays valid.
        for (SubPtr &pstSub : g_stEv.lstSub)
            if (pstSub->pstPullSoap != nullptr && pstSub->u64PullDeadlineMs != 0 && pstSub->u64PullDeadlineMs <= u64Now)
                vecAns.push_back(Detach(*pstSub, true));
    }
    SendAnswers(vecAns);
    g_stEv.u32PullChecks++;
}

void StopThread()
{
    {
        std::lock_guard lk(g_stEv.mtxQueue);
        // Changed under the mutex; otherwise the thread could test the condition, miss the change
        // and then sleep through the wakeup.
        g_stEv.bStop = true;
    }
    g_stEv.cvQueue.notify_all();
    // Not joinable when no thread was started or it was already joined. The wait lasts as long as
    // the delivery in progress, and the event thread itself must not call this, since it would
    // wait for itself.
    if (g_stEv.thEvent.joinable())
        g_stEv.thEvent.join();
    std::lock_guard lk(g_stEv.mtxQueue);
    // Cleared only after the join, so the old thread is sure to have seen it and a later
    // ONS_Event_Init can start a new one.
    g_stEv.bStop = false;
}

} // namespace

/* ---- Interfaces ------------------------------------------------------------------ */

uint32_t ONS_Event_ParseConsumerAddr(const char *pszAddr, char *pszHost, size_t ulHostSize, uint32_t *pu32Port)
{
    if (pszAddr == nullptr || pszHost == nullptr || ulHostSize == 0 || pu32Port == nullptr)
        return BP_E_PARAM;
    if (strncasecmp(pszAddr, "http://", 7) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse ip(%s)", pszAddr);
        return BP_E_PARAM;
    }
    const char *p = pszAddr + 7;
    const char *pEnd = nullptr;
    if (*p == '[') { /* IPv6 literal */
        // Colons inside the brackets belong to the address and must not be read as the start of a
        // port. The brackets stay part of the host text.
        pEnd = strchr(p, ']');
        if (pEnd == nullptr)
            return BP_E_PARAM;
        pEnd++;
    } else {
        pEnd = p + strcspn(p, ":/?#");
    }
    const size_t ulHost = static_cast<size_t>(pEnd - p);
    if (ulHost == 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse ip(%s)", pszAddr);
        return BP_E_PARAM;
    }
    // Refuses spaces and control characters in the host. The cast matters where char is signed:
    // bytes from 0x80 up would be negative there and refused by mistake.
    for (const char *q = p; q < pEnd; q++)
        if (static_cast<unsigned char>(*q) <= 0x20 || *q == 0x7F)
            return BP_E_PARAM;
    // Leaves one byte for the terminator: a buffer of 32 takes up to 31 characters of the host.
    const size_t ulCopy = ulHost < ulHostSize - 1 ? ulHost : ulHostSize - 1;
    memcpy(pszHost, p, ulCopy);
    pszHost[ulCopy] = '\0';
    *pu32Port = 80;
    // With no port given, 80 stands. Only text right behind a closing bracket can fail here, as a
    // plain host ends at one of these marks anyway.
    if (*pEnd != ':')
        return *pEnd == '\0' || *pEnd == '/' || *pEnd == '?' || *pEnd == '#' ? 0u : static_cast<uint32_t>(BP_E_PARAM);
    uint32_t u32Port = 0;
    const char *q = pEnd + 1;
    for (; *q >= '0' && *q <= '9'; q++) {
        // Checked after each digit, so the value is at most 65535 before the next step and can't
        // overflow: "70000" is refused at its last digit and a longer row of digits at the latest
        // at the sixth significant one.
        u32Port = u32Port * 10 + static_cast<uint32_t>(*q - '0');
        if (u32Port > 65535)
            return BP_E_PARAM;
    }
    if (q == pEnd + 1 || u32Port == 0 || (*q != '\0' && *q != '/' && *q != '?' && *q != '#')) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse port(%s)", pszAddr);
        return BP_E_PARAM;
    }
    *pu32Port = u32Port;
    return 0;
}

uint32_t ONS_Event_Init(uint32_t hMod)
{
    g_stEv.hMod = hMod;
    BP_TMR_S stSweep{BP_TMR_PERIODIC, ONS_EVENT_SWEEP_MS, SweepProc, nullptr, 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(hMod, &stSweep);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg timer.");
        return u32Ret;
    }
    // The timer service returns the id in the struct; it is kept with hMod because
    // ONS_Event_ResetForTest needs both to unregister.
    g_stEv.u32SweepTmr = stSweep.u32TimerId;
    BP_TMR_S stPull{BP_TMR_PERIODIC, ONS_EVENT_PULL_CHECK_MS, PullCheckProc, nullptr, 0};
    u32Ret = BP_TMR_RegTimerProc(hMod, &stPull);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to ProcPullMessagesTimeout Timer.");
        return u32Ret;
    }
    g_stEv.u32PullTmr = stPull.u32TimerId;
    // Starts the thread only if none is there: assigning over a joinable std::thread would end the
    // process.
    if (!g_stEv.thEvent.joinable()) {
        try {
            g_stEv.thEvent = std::thread(EventThread);
        } catch (const std::system_error &) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create event thread.");
            return BP_E_GENERAL;
        }
    }
    return 0;
}

void ONS_Event_AddToUpOnvifEventList(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
{
    // Only majors 0 and 1 are taken up; others are left out without a log.
    if (u32Major > 1)
        return;
    // The copy is made before the mutex is taken, so allocating a large payload doesn't hold up
    // the event thread or other producers.
    ONS_EVENT_COPY_S stCopy;
    stCopy.u32Major = u32Major;
    stCopy.u32Minor = u32Minor;
    if (pData != nullptr && u32Len > 0) {
        const auto *pu8 = static_cast<const uint8_t *>(pData);
        stCopy.vecData.assign(pu8, pu8 + u32Len);
    }
    {
        std::lock_guard lk(g_stEv.mtxQueue);
        // A full queue refuses the new event and keeps the older ones, the opposite of a pull
        // point's queue, which gives up its oldest.
        if (g_stEv.dqQueue.size() >= ONS_EVENT_MAX_NODE) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Node num has reached max num.");
            return;
        }
        g_stEv.dqQueue.push_back(std::move(stCopy));
    }
    // One wakeup is enough, as a single thread waits on this condition. If the queue is on hold it
    // goes back to sleep.
    g_stEv.cvQueue.notify_one();
}

int ONS_Event_RecvPullMessages(struct soap *pstSoap)
{
    // The wrapper may live on the stack because it is only needed until the operation has read its
    // request, which it does before returning.
    struct __tev__PullMessages stWrap;
    soap_default___tev__PullMessages(pstSoap, &stWrap);
    if (soap_get___tev__PullMessages(pstSoap, &stWrap, "-tev:PullMessages", nullptr) == nullptr)
        return pstSoap->error;
    // The rest of the request has to be read before the context can be held, since the answer is
    // later written from another thread.
    if (ONS_SoapRecvEnd(pstSoap) != SOAP_OK)
        return pstSoap->error;
    // Taken from the context's memory and not from this stack frame: a held pull is answered long
    // after this function has returned, and SendAnswer writes into this struct.
    auto *pstRsp = static_cast<struct _tev__PullMessagesResponse *>(
        soap_malloc(pstSoap, sizeof(struct _tev__PullMessagesResponse)));
    if (pstRsp == nullptr)
        return pstSoap->error = SOAP_EOM;
    soap_default__tev__PullMessagesResponse(pstSoap, pstRsp);
    const int s32Ret = __tev__PullMessages(pstSoap, stWrap.tev__PullMessages, pstRsp);
    /* Kept: the context may be answered and freed already. */
    if (s32Ret == SOAP_OK)
        return SOAP_OK;
    // Not held, so the context is still the caller's; the error is stored in it for the fault to
    // be sent.
    pstSoap->error = s32Ret;
    return s32Ret;
}

std::string ONS_Event_DumpSubscribe()
{
    std::string strOut;
    char szLine[512];
    long lThread = 0;
    size_t ulQueued = 0;
    {
        // The queue's figures are copied under its own mutex, which is released before the
        // subscription mutex is taken below.
        std::lock_guard lk(g_stEv.mtxQueue);
        lThread = g_stEv.lThreadId;
        ulQueued = g_stEv.dqQueue.size();
    }
    const uint32_t u32Mono = MonoSec();
    snprintf(szLine, sizeof(szLine), "\r\n %-12s%-12ld\r\n %-12s%-12zu\r\n %-12s%-12u", "EventProcThrID:", lThread,
             "EventNum:", ulQueued, "CurMonTime", u32Mono);
    strOut += szLine;
    snprintf(szLine, sizeof(szLine), "\r\n %-12s%-12s%-32s%-36s%-12s", "id", "Type", "TermTime", "Address",
             "FirFailTime");
    strOut += szLine;
    const int64_t s64Now = SYS_ClockRealTimeSec();
    std::lock_guard lk(g_stEv.mtxSub);
    for (const SubPtr &pstSub : g_stEv.lstSub) {
        // Zeroed first, so that strftime still gets defined fields if the conversion fails.
        struct tm stTm{};
        char szTerm[64];
        (void)BP_LocalTime(pstSub->u32TermTime, &stTm);
        const size_t ulLen = strftime(szTerm, sizeof(szTerm), "%Y-%m-%d %H:%M:%S", &stTm);
        // Appends the seconds left behind the date. Signed 64-bit arithmetic lets an expired
        // record that was not yet swept show a negative value, such as "(-3s)".
        snprintf(szTerm + ulLen, sizeof(szTerm) - ulLen, "(%llds)",
                 static_cast<long long>(pstSub->u32TermTime) - static_cast<long long>(s64Now));
        snprintf(szLine, sizeof(szLine), "\r\n %-32s%-12s%-32s%-36s%-12u", pstSub->szInstance,
                 pstSub->u32Type == 1 ? "Pull" : "Basic", szTerm, pstSub->szConsumerAddr, pstSub->u32FirstFailTime);
        strOut += szLine;
        /* Support staff see a pull that waits for events. */
        if (pstSub->pstPullSoap != nullptr)
            strOut += "pull waiting";
    }
    return strOut;
}

void ONS_Event_HoldQueueForTest(bool bHold)
{
    {
        std::lock_guard lk(g_stEv.mtxQueue);
        g_stEv.bHold = bHold;
    }
    // Needed when the hold ends: events queued meanwhile sent their wakeups while the condition
    // was false, and the thread would otherwise sleep until the next event.
    g_stEv.cvQueue.notify_all();
}

uint32_t ONS_Event_QueuedForTest()
{
    std::lock_guard lk(g_stEv.mtxQueue);
    return static_cast<uint32_t>(g_stEv.dqQueue.size());
}

uint32_t ONS_Event_TimerRunsForTest(bool bSweep)
{
    return bSweep ? g_stEv.u32Sweeps.load() : g_stEv.u32PullChecks.load();
}

uint32_t ONS_Event_SubscriptionsForTest()
{
    return CountSubs();
}

uint32_t ONS_Event_HeldPullsForTest()
{
    std::lock_guard lk(g_stEv.mtxSub);
    uint32_t u32Held = 0;
    for (const SubPtr &pstSub : g_stEv.lstSub)
        u32Held += pstSub->pstPullSoap != nullptr ? 1 : 0;
    return u32Held;
}

bool ONS_Event_IdleForTest()
{
    std::lock_guard lk(g_stEv.mtxQueue);
    // A queue on hold counts as idle even with events in it, since none will be taken; an event
    // already being delivered does not.
    return !g_stEv.bBusy && (g_stEv.bHold || g_stEv.dqQueue.empty());
}

void ONS_Event_ResetForTest()
{
    // The thread goes first, then the timers, then the list: this order leaves nobody to deliver
    // to or sweep records while they are released.
    StopThread();
    // Zero means that no timers were registered, as ONS_Event_Init stores the module before it
    // registers them.
    if (g_stEv.hMod != 0) {
        (void)BP_TMR_Unregist(g_stEv.hMod, g_stEv.u32SweepTmr);
        (void)BP_TMR_Unregist(g_stEv.hMod, g_stEv.u32PullTmr);
    }
    g_stEv.hMod = 0;
    g_stEv.u32SweepTmr = 0;
    g_stEv.u32PullTmr = 0;
    std::vector<ONS_EVENT_ANSWER_S> vecClose;
    {
        std::lock_guard lk(g_stEv.mtxSub);
        // Release leaves null entries behind, so the list is cleared before the mutex is let go.
        for (SubPtr &pstSub : g_stEv.lstSub)
            Release(std::move(pstSub), &vecClose);
        g_stEv.lstSub.clear();
        g_stEv.s32InstanceCnt = 0;
    }
    SendAnswers(vecClose);
    {
        std::lock_guard lk(g_stEv.mtxSerial);
        // Forgetting the serial makes the next subscription query the device again.
        g_stEv.strSerial.clear();
    }
    std::lock_guard lk(g_stEv.mtxQueue);
    g_stEv.dqQueue.clear();
    g_stEv.bHold = false;
    g_stEv.bBusy = false;
}

/* ---- Operation bodies ------------------------------------------------------------ */

extern "C" {

int __tev__CreatePullPointSubscription(struct soap *pstSoap, struct _tev__CreatePullPointSubscription *pstReq,
                                       struct _tev__CreatePullPointSubscriptionResponse *pstRsp)
{
    // Set first in each of these operations, because the login check that follows is not given the
    // context as an argument.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    ONS_EVENT_RspAction(pstSoap, kActCreateRsp);
    return ONS_ProcessResult(CreatePullPoint(pstReq, pstRsp));
}

int __tev__PullMessages(struct soap *pstSoap, struct _tev__PullMessages *pstReq,
                        struct _tev__PullMessagesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    // Pulling is checked with ONS_PUB_Verify, while creating, renewing and ending a subscription
    // ask for USER_AUTH_CONFIG.
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    const uint32_t u32Ret = PullRequest(pstSoap, pstReq, pstRsp);
    /* Kept: nothing of the context may be touched any more. */
    return u32Ret == 0 ? SOAP_OK : ONS_ProcessResult(u32Ret);
}

int __tev__Subscribe(struct soap *pstSoap, struct _wsnt__Subscribe *pstReq, struct _wsnt__SubscribeResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    const uint32_t u32Ret = Subscribe(pstReq, pstRsp);
    // Set after the work, because the action depends on its result: a refused Subscribe goes out
    // under the fault action.
    ONS_EVENT_RspAction(pstSoap, u32Ret == 0 ? kActSubscribeRsp : kActFault);
    return ONS_ProcessResult(u32Ret);
}

int __tev__Renew(struct soap *pstSoap, struct _wsnt__Renew *pstReq, struct _wsnt__RenewResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    const uint32_t u32Ret = Renew(pstSoap, pstReq, pstRsp);
    ONS_EVENT_RspAction(pstSoap, kActRenewRsp);
    return ONS_ProcessResult(u32Ret);
}

int __tev__Unsubscribe(struct soap *pstSoap, struct _wsnt__Unsubscribe *, struct _wsnt__UnsubscribeResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // The request body is not needed; the subscription to end is named by the address the request
    // was sent to.
    const uint32_t u32Ret = Unsubscribe(pstSoap);
    ONS_EVENT_RspAction(pstSoap, kActUnsubscribeRsp);
    return ONS_ProcessResult(u32Ret);
}

int __tev__SetSynchronizationPoint(struct soap *pstSoap, struct _tev__SetSynchronizationPoint *,
                                   struct _tev__SetSynchronizationPointResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    const uint32_t u32Ret = SetSynchronizationPoint(pstSoap);
    ONS_EVENT_RspAction(pstSoap, kActSyncRsp);
    return ONS_ProcessResult(u32Ret);
}

/* Accepted and answered empty, without a login: the pull point, current
 * message and pause operations of the notification bindings, Seek, and a
 * Notify sent to the device. */
int __tev__GetCurrentMessage(struct soap *pstSoap, struct _wsnt__GetCurrentMessage *,
                             struct _wsnt__GetCurrentMessageResponse *)
{
    // The response is not filled in, which leaves it as the generated gSOAP caller initialised it
    // and makes the answer empty.
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

int __tev__GetMessages(struct soap *pstSoap, struct _wsnt__GetMessages *, struct _wsnt__GetMessagesResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

/* A notification-broker pull point is not offered (CreatePullPointSubscription
 * is): its answer must name one, so the request is refused as optional and
 * not implemented instead of being answered empty. */
int __tev__CreatePullPoint(struct soap *pstSoap, struct _wsnt__CreatePullPoint *,
                           struct _wsnt__CreatePullPointResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return ONS_ProcessResult(325);
}

int __tev__DestroyPullPoint(struct soap *pstSoap, struct _wsnt__DestroyPullPoint *,
                            struct _wsnt__DestroyPullPointResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

int __tev__PauseSubscription(struct soap *pstSoap, struct _wsnt__PauseSubscription *,
                             struct _wsnt__PauseSubscriptionResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

int __tev__ResumeSubscription(struct soap *pstSoap, struct _wsnt__ResumeSubscription *,
                              struct _wsnt__ResumeSubscriptionResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

int __tev__Seek(struct soap *pstSoap, struct _tev__Seek *, struct _tev__SeekResponse *)
{
    ONS_PUB_NoVerify(pstSoap);
    return SOAP_OK;
}

int __tev__Notify(struct soap *pstSoap, struct _wsnt__Notify *)
{
    ONS_PUB_NoVerify(pstSoap);
    /* A one-way message: HTTP 202 and no envelope. */
    return soap_send_empty_response(pstSoap, SOAP_OK);
}

} // extern "C"
