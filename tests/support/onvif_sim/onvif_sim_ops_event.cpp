/*
 * The test camera's event service: topic set, push subscriptions (one
 * subscription address per Subscribe, ended by Unsubscribe), and Notify
 * messages sent to every subscriber's consumer address.
 *
 * A test raises events by writing a file "notify" next to the scenario
 * (renamed into place): an optional first line "repeat N", then the
 * NotificationMessage elements of one Notify. The sender sends it N times
 * to each subscriber, deletes the file and logs "NOTIFY-SENT <Notify sent>
 * <per second> answered <2xx answers>".
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <stdsoap2.h>
#include "tests/support/onvif_sim/onvif_sim.h"

extern "C" {
#include "soapH.h"
}

namespace {

// Guards g_mapConsumers and g_s32NextSub, which request handlers change while the sender thread
// reads the map.
std::mutex g_mtxSubs;
std::map<int, std::string> g_mapConsumers; /* subscription number -> consumer address */
// Incremented before use, so the first subscription is 1 and numbers are not reused after an
// Unsubscribe. That leaves 0 free as SubOfPath's "no number".
int g_s32NextSub = 0;
// Carries the new number from __tev__Subscribe to EventDefaults, whose signature has room for the
// operation name alone. This relies on SIM_Handle asking for the built-in answer on the thread
// that called it.
thread_local int t_s32Sub = 0;
std::once_flag g_onceSender;

std::string EventDefaults(const std::string &strOp)
{
    if (strOp == "GetEventProperties")
        return "<tev:GetEventPropertiesResponse xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
               "<tev:TopicNamespaceLocation>"
               "http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>"
               "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet xmlns:wstop=\""
               "http://docs.oasis-open.org/wsn/t-1\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">"
               "<tns1:VideoSource><MotionAlarm wstop:topic=\"true\"/></tns1:VideoSource>"
               "<tns1:Device><Trigger><DigitalInput wstop:topic=\"true\"/></Trigger></tns1:Device>"
               "</wstop:TopicSet></tev:GetEventPropertiesResponse>";
    // The address ends in the subscription number, which SubOfPath later reads back: the third
    // Subscribe gets ".../onvif/subscription/3". {XADDR} is a placeholder of SIM_Expand.
    if (strOp == "Subscribe")
        return "<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa5:Address "
               "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\">{XADDR}/onvif/subscription/" +
               std::to_string(t_s32Sub) +
               "</wsa5:Address></wsnt:SubscriptionReference><wsnt:TerminationTime>2030-01-01T00:01:00Z"
               "</wsnt:TerminationTime></wsnt:SubscribeResponse>";
    // Same fixed time as in the Subscribe answer. Expiry is not tracked here; a consumer stays in
    // the map until Unsubscribe.
    if (strOp == "Renew")
        return "<wsnt:RenewResponse><wsnt:TerminationTime>2030-01-01T00:01:00Z</wsnt:TerminationTime>"
               "</wsnt:RenewResponse>";
    if (strOp == "Unsubscribe")
        return "<wsnt:UnsubscribeResponse/>";
    return "";
}
SIM_DEFAULTS_REG g_regEvent(EventDefaults);

/* The subscription number at the end of the request path. */
int SubOfPath(const struct soap *pstSoap)
{
    std::string strPath = pstSoap->path;
    size_t ulSlash = strPath.rfind('/');
    // "/onvif/subscription/3" gives 3. A path without a slash, or without digits after the last
    // one, gives 0, which matches no subscription.
    return ulSlash == std::string::npos ? 0 : atoi(strPath.c_str() + ulSlash + 1);
}

/* One POST of a Notify to http://HOST:PORT/PATH; true on a 2xx answer. */
bool Post(const std::string &strUrl, const std::string &strBody)
{
    std::string strRest = strUrl.substr(strUrl.find("//") + 2);
    std::string strHostPort = strRest.substr(0, strRest.find('/'));
    std::string strPath = strRest.size() > strHostPort.size() ? strRest.substr(strHostPort.size()) : "/";
    std::string strHost = strHostPort.substr(0, strHostPort.find(':'));
    int s32Port = atoi(strHostPort.substr(strHost.size() + 1).c_str());
    int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(s32Port));
    inet_pton(AF_INET, strHost.c_str(), &stAddr.sin_addr);
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Fd);
        return false;
    }
    std::string strReq = "POST " + strPath + " HTTP/1.1\r\nHost: " + strHostPort +
                         "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                         std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody;
    size_t ulSent = 0;
    while (ulSent < strReq.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; without it SIGPIPE would end the process.
        ssize_t s = send(s32Fd, strReq.data() + ulSent, strReq.size() - ulSent, MSG_NOSIGNAL);
        if (s <= 0)
            break;
        ulSent += static_cast<size_t>(s);
    }
    // Closes the sending direction alone: the consumer sees the end of the request while its
    // answer can still be read.
    shutdown(s32Fd, SHUT_WR);
    std::string strAnswer;
    char acBuf[256];
    ssize_t sRead;
    // The status line may arrive in pieces. Twelve bytes cover "HTTP/1.1 200", where index 9 is
    // the first digit of the status code; the rest of the answer is not needed.
    while (strAnswer.size() < 12 && (sRead = recv(s32Fd, acBuf, sizeof(acBuf), 0)) > 0)
        strAnswer.append(acBuf, static_cast<size_t>(sRead));
    close(s32Fd);
    return strAnswer.size() >= 12 && strAnswer[9] == '2';
}

void SendFile(const std::string &strText)
{
    std::istringstream f(strText);
    std::string strFirst;
    std::getline(f, strFirst);
    int s32Repeat = 1;
    std::string strMsgs;
    // "repeat 5" gives 5, as the number starts after the seven characters of "repeat ". Any other
    // first line already belongs to the messages and gets back the newline that getline removed.
    if (strFirst.rfind("repeat ", 0) == 0)
        s32Repeat = atoi(strFirst.c_str() + 7);
    else
        strMsgs = strFirst + "\n";
    std::stringstream ss;
    ss << f.rdbuf();
    strMsgs += ss.str();
    // Declares the wsnt, tt and tns1 prefixes, so the messages in the file can use them
    // undeclared. Built once, the same bytes go out in every repeat.
    const std::string strBody =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\""
        "http://www.w3.org/2003/05/soap-envelope\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">"
        "<SOAP-ENV:Body><wsnt:Notify>" +
        SIM_Expand(strMsgs) + "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::map<int, std::string> mapTo;
    {
        std::lock_guard<std::mutex> lk(g_mtxSubs);
        // Works on a copy so that the lock is not held during network calls, and a slow consumer
        // cannot hold up Subscribe. A consumer that unsubscribes meanwhile still gets the rest of
        // this run.
        mapTo = g_mapConsumers;
    }
    auto tBegin = std::chrono::steady_clock::now();
    int s32Sent = 0;
    int s32Answered = 0;
    for (int i = 0; i < s32Repeat; i++)
        for (const auto &[s32Sub, strUrl] : mapTo) {
            // Counts attempts, including failed connections: "repeat 3" with two subscribers gives
            // 6. The rate also covers the wait for answers, so 6 in half a second is logged as 12.
            s32Sent++;
            s32Answered += Post(strUrl, strBody) ? 1 : 0;
        }
    double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - tBegin).count();
    char acLine[128];
    snprintf(acLine, sizeof(acLine), "NOTIFY-SENT %d %.0f answered %d", s32Sent, dSec > 0 ? s32Sent / dSec : 0.0,
             s32Answered);
    SIM_Log(acLine);
}

/* Watches for the test's "notify" file. */
void SenderLoop()
{
    const std::string strFile = SIM_Dir() + "/notify";
    for (;;) {
        std::ifstream f(strFile, std::ios::binary);
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            f.close();
            // Removed before sending starts, so a new file the test puts in place during a long
            // run is kept for the next pass. The NOTIFY-SENT line, not the file's disappearance,
            // marks the end of sending.
            remove(strFile.c_str());
            SendFile(ss.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

extern "C" int __tev__GetEventProperties(struct soap *pstSoap, struct _tev__GetEventProperties *,
                                         struct _tev__GetEventPropertiesResponse *)
{
    return SIM_Handle(pstSoap, "GetEventProperties");
}

extern "C" int __tev__Subscribe(struct soap *pstSoap, struct _wsnt__Subscribe *pstReq, struct _wsnt__SubscribeResponse *)
{
    {
        std::lock_guard<std::mutex> lk(g_mtxSubs);
        t_s32Sub = ++g_s32NextSub;
        // Stored before SIM_Handle runs, so the consumer is registered even if the scenario
        // answers with a fault.
        g_mapConsumers[t_s32Sub] = pstReq->ConsumerReference.Address ? pstReq->ConsumerReference.Address : "";
    }
    SIM_Log("SUBSCRIBE " + std::to_string(t_s32Sub) + " " +
            (pstReq->ConsumerReference.Address ? pstReq->ConsumerReference.Address : ""));
    // Started by the first Subscribe, so a "notify" file written earlier waits until then. The
    // thread loops without end and is detached because nothing joins it.
    std::call_once(g_onceSender, [] { std::thread(SenderLoop).detach(); });
    return SIM_Handle(pstSoap, "Subscribe");
}

extern "C" int __tev__Renew(struct soap *pstSoap, struct _wsnt__Renew *, struct _wsnt__RenewResponse *)
{
    return SIM_Handle(pstSoap, "Renew");
}

extern "C" int __tev__Unsubscribe(struct soap *pstSoap, struct _wsnt__Unsubscribe *, struct _wsnt__UnsubscribeResponse *)
{
    int s32Sub = SubOfPath(pstSoap);
    {
        std::lock_guard<std::mutex> lk(g_mtxSubs);
        // Erasing an unknown number does nothing; the request is still logged and handled as
        // usual.
        g_mapConsumers.erase(s32Sub);
    }
    SIM_Log("UNSUBSCRIBE " + std::to_string(s32Sub));
    return SIM_Handle(pstSoap, "Unsubscribe");
}
