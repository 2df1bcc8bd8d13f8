/*
 * liboag_onvif_event.so: camera event subscriptions over the ONVIF client's
 * generated stubs, a notification listener per context, and the matching
 * of Notify messages against an alarm topic row.
 *
 * Matching: a message matches a topic entry when its topic equals the
 * entry's (the namespace prefix aside) and every Source, Key and Data item
 * of the entry finds a message item of the same name (a marked name: the
 * same start) whose value is equal (case aside) or, for a marked value,
 * starts with the entry's text followed by a number: the channel or input
 * number, counted from 0 ("_NUM_0") or from 1 ("_NUM_1").
 */
#include "src/oag/lib/onvif_event/oag_onvif_event.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif_ctx.h"

namespace {

// Subscribes to a camera's events and turns its Notify messages into alarm records.
// OAG_Onvif_Subscribe creates the context on first use, opens a listening socket in it and gives
// the camera that socket's URL; OAG_Onvif_Recv_Notify then takes one connection per call and
// matches its messages against the caller's topic table. Renewing and ending a subscription work
// from the reference texts left in the caller's OAG_ONVIF_SUB_INFO_S, not from the context. Each
// SOAP exchange opens its own local SOAP context, and what must outlive it is copied into BP_MEM
// memory. OAG_Onvif_Destroy closes the listener, so it comes last.
constexpr uint32_t kOwner = 0;
constexpr int kInputTokenOff = 8; /* DigitalInput token inside a 76-byte input record */
constexpr size_t kInputSize = 76;

// The copy belongs to the caller and goes back through BP_MEM_FreeEx. A null result means either a
// null input or no memory, so a caller that must tell them apart checks the input first.
char *DupText(const char *psz)
{
    if (psz == nullptr)
        return nullptr;
    size_t ulLen = strlen(psz) + 1;
    auto *pc = static_cast<char *>(BP_MEM_MallocEx(kOwner, ulLen, __FILE__, __LINE__));
    if (pc != nullptr)
        memcpy(pc, psz, ulLen);
    return pc;
}

void FreeText(char **ppsz)
{
    if (*ppsz != nullptr)
        BP_MEM_FreeEx(ppsz, __FILE__, __LINE__);
}

/* The listener binds the local address on the route to the camera. */
uint32_t OpenListener(const char *pszIp, OAG_ONVIF_EVENT_CTX_S *pstCtx, std::string *pstrLocal)
{
    sockaddr_in stPeer{};
    stPeer.sin_family = AF_INET;
    stPeer.sin_port = htons(80);
    if (inet_pton(AF_INET, pszIp, &stPeer.sin_addr) != 1)
        return BP_E_PARAM;
    // Connecting a UDP socket sends no packet; it only makes the kernel choose a route, and
    // getsockname then tells which local address that route uses. The probe socket is closed as
    // soon as the address is known.
    int s32Probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stLocal{};
    socklen_t ulLen = sizeof(stLocal);
    bool bOk = s32Probe >= 0 && connect(s32Probe, reinterpret_cast<sockaddr *>(&stPeer), sizeof(stPeer)) == 0 &&
               getsockname(s32Probe, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) == 0;
    if (s32Probe >= 0)
        close(s32Probe);
    if (!bOk)
        return BP_E_GENERAL;
    // The probe left its own UDP port in stLocal. Zero makes bind pick a free TCP port, which the
    // getsockname after listen reads back for the consumer URL.
    stLocal.sin_port = 0;
    int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return BP_E_GENERAL;
    ulLen = sizeof(stLocal);
    if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), sizeof(stLocal)) != 0 || listen(s32Fd, 16) != 0 ||
        getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) != 0) {
        close(s32Fd);
        return BP_E_GENERAL;
    }
    char szAddr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &stLocal.sin_addr, szAddr, sizeof(szAddr));
    // The context is written only once every step has worked; on each failure above the socket is
    // already closed, so the caller has nothing to release but the context itself.
    pstCtx->s32Listen = s32Fd;
    pstCtx->u16Port = ntohs(stLocal.sin_port);
    *pstrLocal = std::string("http://") + szAddr + ":" + std::to_string(pstCtx->u16Port) + "/onvif_notify";
    return 0;
}

// Callers hold this as a void pointer, so it has to be created, cast back and deleted as EventCtx;
// the consumer text is released by that delete.
struct EventCtx : OAG_ONVIF_EVENT_CTX_S {
    std::string strConsumer;
    in_addr stCamera; /* notifications are taken from this address only */
};

uint32_t SubscribeOne(const OAG_ONVIF_EVENT_ADDR_S *pstAddr, const std::string &strConsumer, char **ppszRef,
                      char **ppszText)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Event_Soap_Init, OAG_Onvif_Event_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pstAddr->szUser, pstAddr->szPasswd);
    if (pstSoap == nullptr)
        return BP_E_GENERAL;
    struct _wsnt__Subscribe stReq = {};
    // Where the camera is to send its notifications. The text is copied into the SOAP context,
    // which the request's non-const fields need and which frees it.
    stReq.ConsumerReference.Address = soap_strdup(pstSoap, strConsumer.c_str());
    // An ISO 8601 duration of 60 seconds: without a renewal within that time the subscription may
    // lapse.
    stReq.InitialTerminationTime = soap_strdup(pstSoap, "PT60S");
    struct _wsnt__SubscribeResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] {
        return soap_call___tev__Subscribe(pstSoap, pstAddr->szUrl, nullptr, &stReq, &stRsp);
    });
    if (s32Err != 0 || stRsp.SubscriptionReference.Address == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to subscribe, url:%s.", s32Err, pstAddr->szUrl);
        return BP_E_GENERAL;
    }
    *ppszRef = DupText(stRsp.SubscriptionReference.Address);
    *ppszText = DupText(stRsp.TerminationTime != nullptr ? stRsp.TerminationTime : "");
    // The response strings belong to the SOAP context, hence the copies. When only one copy
    // succeeds, the other output is still set, so the caller frees both after a failure.
    return *ppszRef != nullptr && *ppszText != nullptr ? 0 : 104;
}

uint32_t UnsubscribeOne(const char *pszRef, const char *pszUser, const char *pszPasswd, uint32_t u32TimeoutMs)
{
    // No reference means there is nothing to end at the camera, which counts as success.
    if (pszRef == nullptr)
        return 0;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Event_Soap_Init, OAG_Onvif_Event_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (pstSoap == nullptr)
        return BP_E_GENERAL;
    // Zero keeps the time-outs the context was opened with. A value of 500 becomes -500000, half a
    // second for each of connecting, sending and receiving.
    if (u32TimeoutMs != 0) {
        /* Negative gSOAP time-outs are microseconds. */
        int s32Us = -static_cast<int>(u32TimeoutMs * 1000);
        pstSoap->send_timeout = pstSoap->recv_timeout = pstSoap->connect_timeout = s32Us;
    }
    struct _wsnt__Unsubscribe stReq = {};
    struct _wsnt__UnsubscribeResponse stRsp = {};
    // The request goes to the reference address the camera returned on subscribing, not to its
    // event service URL.
    int s32Err = OAG_Onvif_Call(pstSoap, [&] {
        return soap_call___tev__Unsubscribe(pstSoap, pszRef, nullptr, &stReq, &stRsp);
    });
    return s32Err == 0 ? 0 : 112;
}

/* The part of a topic after its namespace prefix. */
const char *TopicPath(const char *psz)
{
    // Cuts at the first colon only: "tns1:Device/Trigger" gives "Device/Trigger", and a text
    // without a colon comes back whole. The result points into the argument, so it lives no longer
    // than that text.
    const char *pszColon = strchr(psz, ':');
    return pszColon != nullptr ? pszColon + 1 : psz;
}

// Topic text taken from XML can carry blanks and line breaks around it, which would defeat the
// exact comparison in ReadNotify. Null and all-blank input both give an empty string.
std::string Trim(const char *psz)
{
    std::string str = psz != nullptr ? psz : "";
    size_t ulB = str.find_first_not_of(" \t\r\n");
    size_t ulE = str.find_last_not_of(" \t\r\n");
    return ulB == std::string::npos ? std::string() : str.substr(ulB, ulE - ulB + 1);
}

/* A marked text: prefix then digits; the number counted from 1. */
bool MarkedNumber(const char *pszMsg, const char *pszPrefix, uint32_t u32Index, int32_t *ps32Num)
{
    // With the prefix "Input_" the message text "Input_2" gives 3 when u32Index is 0 and 2 when it
    // is 1. At least one digit must follow the prefix, so "Input_" alone does not match. The
    // output is written on success only.
    size_t ulLen = strlen(pszPrefix);
    if (strncmp(pszMsg, pszPrefix, ulLen) != 0 || !isdigit(static_cast<unsigned char>(pszMsg[ulLen])))
        return false;
    *ps32Num = static_cast<int32_t>(strtol(pszMsg + ulLen, nullptr, 10)) + (u32Index == 0 ? 1 : 0);
    return true;
}

/* Every entry item must find its message item. */
bool ItemsMatch(const OAG_ONVIF_SIMPLE_ITEM_S *pstItems, uint32_t u32Num, const struct tt__ItemList *pstList,
                int32_t *ps32Num)
{
    // An entry list without items matches whatever the message holds, even a missing list; an
    // entry list with items never matches a missing one. The order of the message items does not
    // matter, as each entry item searches from the start.
    for (uint32_t i = 0; i < u32Num; i++) {
        const OAG_ONVIF_SIMPLE_ITEM_S &stItem = pstItems[i];
        bool bFound = false;
        for (int j = 0; pstList != nullptr && j < pstList->__sizeSimpleItem && !bFound; j++) {
            const struct tt__SimpleItem &stMsg = pstList->SimpleItem[j];
            if (stMsg.Name == nullptr || stMsg.Value == nullptr)
                continue;
            // Name and value share this number, so when both are marked the value's number
            // replaces the name's. It stays local until the item has matched in full, which keeps
            // a half-matched item from changing the result.
            int32_t s32Num = 0;
            if (stItem.u32NameMarked != 0 ? !MarkedNumber(stMsg.Name, stItem.szName, stItem.u32NameIndex, &s32Num)
                                          : strcmp(stMsg.Name, stItem.szName) != 0)
                continue;
            // An unmarked entry value that is empty accepts any message value, so such an item
            // only asks for the name to be present.
            if (stItem.u32ValueMarked != 0) {
                if (!MarkedNumber(stMsg.Value, stItem.szValue, stItem.u32ValueIndex, &s32Num))
                    continue;
            } else if (stItem.szValue[0] != '\0' && strcasecmp(stMsg.Value, stItem.szValue) != 0) {
                continue;
            }
            // Zero stands for "no number", so an item without one leaves an earlier number in
            // place. Among several numbered items the last one decides, across Source, Key and
            // Data too, since ReadNotify passes the same variable to all three.
            if (s32Num != 0)
                *ps32Num = s32Num;
            bFound = true;
        }
        if (!bFound)
            return false;
    }
    return true;
}

/* An alarm input named by its token in the message's source. */
int32_t InputOfSource(const struct tt__ItemList *pstSource, uint32_t u32InNum, const void *pvInputs)
{
    // The records come as raw memory with a stride of kInputSize: the token of record 2 starts at
    // byte 2 x 76 + 8 = 160, and a match there returns 3. Empty tokens are skipped, and 0 means
    // that no input matched or no table was given.
    for (int j = 0; pstSource != nullptr && pvInputs != nullptr && j < pstSource->__sizeSimpleItem; j++) {
        const char *pszValue = pstSource->SimpleItem[j].Value;
        for (uint32_t i = 0; pszValue != nullptr && i < u32InNum; i++) {
            const char *pszToken = static_cast<const char *>(pvInputs) + i * kInputSize + kInputTokenOff;
            if (pszToken[0] != '\0' && strcmp(pszToken, pszValue) == 0)
                return static_cast<int32_t>(i + 1);
        }
    }
    return 0;
}

/* Reads one Notify from an accepted connection and answers it. */
bool ReadNotify(int s32Fd, const OAG_ONVIF_ALARM_CFG_S *pstCfg, uint32_t u32InNum, const void *pvInputs,
                std::vector<OAG_ALARM_INFO_S> *pvecOut)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Event_Soap_Init, OAG_Onvif_Event_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open("", "");
    if (pstSoap == nullptr)
        return false;
    /* The runtime only reads: after a "Connection: close" request it would
     * shut the connection down, so its close is a no-op and the answer
     * goes out here. */
    pstSoap->socket = s32Fd;
    pstSoap->fclose = [](struct soap *) { return SOAP_OK; };
    // Positive gSOAP time-outs are seconds. They bound how long a peer that connects but stays
    // silent can hold up the receiving caller.
    pstSoap->recv_timeout = pstSoap->send_timeout = 2;
    struct __tev__Notify stIn = {};
    const bool bRead = soap_recv___tev__Notify(pstSoap, &stIn) == SOAP_OK && stIn.wsnt__Notify != nullptr;
    // Detaches the descriptor so that the SOAP context's clean-up cannot close it: the answer
    // below still needs it, and OAG_Onvif_Recv_Notify closes it afterwards.
    pstSoap->socket = SOAP_INVALID_SOCKET;
    // The answer depends only on whether the request could be read. A message that matches no
    // topic entry is still accepted with 202.
    const char *pszAnswer = bRead ? "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)send(s32Fd, pszAnswer, strlen(pszAnswer), MSG_NOSIGNAL);
    if (!bRead)
        return false;
    const struct _wsnt__Notify &stNotify = *stIn.wsnt__Notify;
    // Without a configuration nothing is matched, yet the message has been read and answered. One
    // Notify can carry several messages, and each is matched on its own.
    for (int m = 0; pstCfg != nullptr && m < stNotify.__sizeNotificationMessage; m++) {
        const struct wsnt__NotificationMessageHolderType &stHolder = stNotify.NotificationMessage[m];
        if (stHolder.Topic == nullptr || stHolder.Message == nullptr || stHolder.Message->tt__Message == nullptr)
            continue;
        const std::string strTopic = Trim(stHolder.Topic->__mixed);
        const struct _tt__Message &stMsg = *stHolder.Message->tt__Message;
        // The first entry that fits wins and ends the search, so a message yields one record at
        // most and the order of the topic table matters: a specific entry has to stand before a
        // general one with the same topic.
        for (uint32_t e = 0; e < pstCfg->u32TopicNum; e++) {
            const OAG_ONVIF_ALARM_PARSE_CFG_S &stEntry = pstCfg->pstTopic[e];
            if (strcmp(TopicPath(stEntry.szTopic), TopicPath(strTopic.c_str())) != 0)
                continue;
            // Reset for each entry, because an entry can pick up a number from its Source items
            // and then fail on its Data items.
            int32_t s32Num = 0;
            if (!ItemsMatch(stEntry.pstSource, stEntry.u32SourceNum, stMsg.Source, &s32Num) ||
                !ItemsMatch(stEntry.pstKey, stEntry.u32KeyNum, stMsg.Key, &s32Num) ||
                !ItemsMatch(stEntry.pstData, stEntry.u32DataNum, stMsg.Data, &s32Num))
                continue;
            // Only when no marked item gave a number is the source compared with the alarm input
            // tokens; the position found is counted from 1, like the marked numbers.
            if (s32Num == 0)
                s32Num = InputOfSource(stMsg.Source, u32InNum, pvInputs);
            OAG_ALARM_INFO_S stRec = {};
            stRec.AlarmType = static_cast<uint16_t>(stEntry.s32AlarmType);
            // Numbers count from 1 here, and a message that names neither channel nor input is
            // booked on 1.
            stRec.ChlInd = static_cast<uint32_t>(s32Num == 0 ? 1 : s32Num);
            stRec.lReserved = -1;
            pvecOut->push_back(stRec);
            break;
        }
    }
    return true;
}

} // namespace

extern "C" {

uint32_t OAG_Onvif_Event_Init() { return 0; }

void OAG_Onvif_Event_Destroy(void *pvCtx)
{
    // Null is accepted. Nothing is sent to the camera: its subscriptions are ended separately
    // through OAG_Onvif_Unsubscribe.
    auto *pstCtx = static_cast<EventCtx *>(pvCtx);
    if (pstCtx == nullptr)
        return;
    if (pstCtx->s32Listen >= 0)
        close(pstCtx->s32Listen);
    delete pstCtx;
}

uint32_t OAG_Onvif_GetEventProperties(void *, const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                      OAG_ONVIF_ALARM_CFG_S *pstCfg)
{
    if (pszUrl == nullptr || pstCfg == nullptr)
        return BP_E_PARAM;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Event_Soap_Init, OAG_Onvif_Event_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (pstSoap == nullptr)
        return BP_E_GENERAL;
    struct _tev__GetEventProperties stReq = {};
    struct _tev__GetEventPropertiesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] {
        return soap_call___tev__GetEventProperties(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
    });
    // A failed request leaves pstCfg as it was; its property fields are reset only after the
    // camera has answered.
    if (s32Err != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to get event properties, url:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    /* One property per announced topic, named by its path. */
    std::vector<std::string> vecTopics;
    std::string strSet = stRsp.wstop__TopicSet != nullptr ? stRsp.wstop__TopicSet : "";
    // The topic set is searched as raw XML text. For <tns1:Motion wstop:topic="true"> the search
    // steps back from the attribute to the nearest '<' and takes the tag name up to the first
    // blank, slash or '>', giving "tns1:Motion". Elements without the attribute only group others
    // and are passed over.
    for (size_t ulPos = strSet.find("topic=\"true\""); ulPos != std::string::npos;
         ulPos = strSet.find("topic=\"true\"", ulPos + 1)) {
        size_t ulOpen = strSet.rfind('<', ulPos);
        size_t ulEnd = strSet.find_first_of(" />", ulOpen + 1);
        vecTopics.push_back(strSet.substr(ulOpen + 1, ulEnd - ulOpen - 1));
    }
    pstCfg->u32PropNum = 0;
    // The old pointer is overwritten, not freed, so the caller releases an earlier table before
    // asking again.
    pstCfg->pstProp = nullptr;
    memset(pstCfg->au32SmartFlag, 0, sizeof(pstCfg->au32SmartFlag));
    // A camera that announces no topics is a success with an empty table.
    if (vecTopics.empty())
        return 0;
    auto *pstProps = static_cast<OAG_ONVIF_ALARM_PARSE_CFG_S *>(
        BP_MEM_CallocEx(kOwner, vecTopics.size(), sizeof(OAG_ONVIF_ALARM_PARSE_CFG_S), __FILE__, __LINE__));
    if (pstProps == nullptr)
        return BP_E_NOMEM;
    for (size_t i = 0; i < vecTopics.size(); i++) {
        (void)BP_snprintf(pstProps[i].szTopic, sizeof(pstProps[i].szTopic), "%s", vecTopics[i].c_str());
        /* Rule-engine topics ask for the smart subscription. */
        if (vecTopics[i].find("Detector") != std::string::npos)
            pstCfg->au32SmartFlag[0] = 1;
    }
    // Count and pointer are set together once the table is filled, so a failed allocation leaves
    // an empty table behind. The table then belongs to the caller.
    pstCfg->u32PropNum = static_cast<uint32_t>(vecTopics.size());
    pstCfg->pstProp = pstProps;
    return 0;
}

uint32_t OAG_Onvif_Subscribe(void **ppvCtx, const char *pszIp, const OAG_ONVIF_EVENT_ADDR_S *pstAddr,
                             const uint32_t au32Smart[4], OAG_ONVIF_SUB_INFO_S *pstInfo)
{
    if (ppvCtx == nullptr || pszIp == nullptr || pstAddr == nullptr || pstInfo == nullptr)
        return BP_E_PARAM;
    // The context is made once and kept in *ppvCtx even when the subscription below fails; a later
    // call then reuses the listener and its URL, and the caller still has to destroy it.
    if (*ppvCtx == nullptr) {
        auto *pstCtx = new (std::nothrow) EventCtx();
        if (pstCtx == nullptr)
            return BP_E_NOMEM;
        // Zero would be a valid descriptor, and OAG_Onvif_Destroy closes whatever is not negative.
        pstCtx->s32Listen = -1;
        (void)inet_pton(AF_INET, pszIp, &pstCtx->stCamera);
        // This parses the same address text again and refuses a bad one, which is why the result
        // of the conversion above can be ignored.
        uint32_t u32Ret = OpenListener(pszIp, pstCtx, &pstCtx->strConsumer);
        if (u32Ret != 0) {
            delete pstCtx;
            return u32Ret;
        }
        *ppvCtx = pstCtx;
    }
    const std::string &strConsumer = static_cast<EventCtx *>(*ppvCtx)->strConsumer;
    // The flag makes the call repeatable: a subscription that already stands is left alone, and
    // only a missing one is requested.
    if (pstInfo->u32Common == 0) {
        uint32_t u32Ret = SubscribeOne(pstAddr, strConsumer, &pstInfo->pszCommonRef, &pstInfo->pszCommonText);
        if (u32Ret != 0) {
            // One of the two copies may exist after a failure; both go, so that the next attempt
            // starts without leftovers.
            FreeText(&pstInfo->pszCommonRef);
            FreeText(&pstInfo->pszCommonText);
            return u32Ret;
        }
        pstInfo->u32Common = 1;
    }
    // One flag that is not zero is enough; a null array asks for no smart subscription.
    bool bSmart = au32Smart != nullptr && (au32Smart[0] | au32Smart[1] | au32Smart[2] | au32Smart[3]) != 0;
    // The smart subscription is optional: its failure does not fail the call, u32Smart stays 0 and
    // the next call tries again. Its URL differs only in the path, so its messages arrive at the
    // same listener.
    if (bSmart && pstInfo->u32Smart == 0 &&
        SubscribeOne(pstAddr, strConsumer + "/smart", &pstInfo->pszSmartRef, &pstInfo->pszSmartText) == 0)
        pstInfo->u32Smart = 1;
    return 0;
}

uint32_t OAG_Onvif_Renew(void *, const char *pszRef, const char *, const char *pszUser, const char *pszPasswd)
{
    if (pszRef == nullptr)
        return BP_E_PARAM;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Event_Soap_Init, OAG_Onvif_Event_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (pstSoap == nullptr)
        return BP_E_GENERAL;
    struct _wsnt__Renew stReq = {};
    // Asks for another 60 seconds, the same span as on subscribing, so renewals have to come at
    // shorter intervals than that.
    stReq.TerminationTime = soap_strdup(pstSoap, "PT60S");
    struct _wsnt__RenewResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tev__Renew(pstSoap, pszRef, nullptr, &stReq, &stRsp); });
    return s32Err == 0 ? 0 : 112;
}

uint32_t OAG_Onvif_Unsubscribe(void *, const char *pszUser, const char *pszPasswd, uint32_t u32Which,
                               OAG_ONVIF_SUB_INFO_S *pstInfo, uint32_t u32SendTimeoutMs)
{
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = 0;
    // Each test excludes only the opposite choice, so a u32Which that is neither constant ends
    // both subscriptions.
    if (u32Which != OAG_ONVIF_UNSUB_SMART && pstInfo->u32Common != 0)
        u32Ret |= UnsubscribeOne(pstInfo->pszCommonRef, pszUser, pszPasswd, u32SendTimeoutMs);
    if (u32Which != OAG_ONVIF_UNSUB_COMMON && pstInfo->u32Smart != 0)
        u32Ret |= UnsubscribeOne(pstInfo->pszSmartRef, pszUser, pszPasswd, u32SendTimeoutMs);
    // Both requests are tried even if the first fails. The ORed codes no longer mean anything
    // singly, so any failure becomes 112. pstInfo keeps its flags and texts, and
    // OAG_Onvif_Subscribe skips a subscription whose flag is still set.
    return u32Ret == 0 ? 0 : 112;
}

OAG_ALARM_INFO_S *OAG_Onvif_Recv_Notify(void *pvCtx, const OAG_ONVIF_ALARM_CFG_S *pstCfg, uint32_t u32InNum,
                                        const void *pvInputs, const char *, uint32_t u32WaitMs, uint32_t *pu32Num)
{
    if (pu32Num == nullptr)
        return nullptr;
    *pu32Num = 0;
    auto *pstCtx = static_cast<EventCtx *>(pvCtx);
    if (pstCtx == nullptr || pstCtx->s32Listen < 0)
        return nullptr;
    // Time-out and error look the same to the caller: null with a count of 0. Connections that
    // arrive between calls wait in the listener's backlog.
    struct pollfd stPoll = {pstCtx->s32Listen, POLLIN, 0};
    if (poll(&stPoll, 1, static_cast<int>(u32WaitMs)) <= 0)
        return nullptr;
    sockaddr_in stPeer{};
    socklen_t ulLen = sizeof(stPeer);
    int s32Fd = accept4(pstCtx->s32Listen, reinterpret_cast<sockaddr *>(&stPeer), &ulLen, SOCK_CLOEXEC);
    if (s32Fd < 0)
        return nullptr;
    /* Only the camera may raise its alarms. */
    if (stPeer.sin_family != AF_INET || stPeer.sin_addr.s_addr != pstCtx->stCamera.s_addr) {
        char szPeer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &stPeer.sin_addr, szPeer, sizeof(szPeer));
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Notify from a foreign peer %s dropped.", szPeer);
        close(s32Fd);
        return nullptr;
    }
    std::vector<OAG_ALARM_INFO_S> vecRecs;
    (void)ReadNotify(s32Fd, pstCfg, u32InNum, pvInputs, &vecRecs);
    close(s32Fd);
    if (vecRecs.empty())
        return nullptr;
    // The records are copied out of the vector, which ends with this call, into one block the
    // caller has to free. The count is set only once that block exists.
    auto *pstOut = static_cast<OAG_ALARM_INFO_S *>(
        BP_MEM_MallocEx(kOwner, vecRecs.size() * sizeof(OAG_ALARM_INFO_S), __FILE__, __LINE__));
    if (pstOut == nullptr)
        return nullptr;
    memcpy(pstOut, vecRecs.data(), vecRecs.size() * sizeof(OAG_ALARM_INFO_S));
    *pu32Num = static_cast<uint32_t>(vecRecs.size());
    return pstOut;
}

/* Pull-point subscriptions are offered by the interface, not used. */
uint32_t OAG_Onvif_CreatePullPointSubscription(void *, const OAG_ONVIF_EVENT_ADDR_S *) { return 50004; }
uint32_t OAG_Onvif_PullMessages(void *, const OAG_ONVIF_EVENT_ADDR_S *) { return 50004; }

} // extern "C"
