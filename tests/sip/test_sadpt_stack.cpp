/*
 * Two SIP adapter stacks in one process talking over loopback: every
 * exchange is checked on both sides as the owners see it (SAI messages),
 * and a raw UDP socket plays a peer where a stack cannot. The platform
 * clock is virtual: Timer F's 32 s pass without sleeping.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>

#include "platform/bp/bp_mod.h"
#include "platform/sys/sys_clock.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sadpt_ua.h"
#include "src/sip/sg_com.h"
#include "tests/support/clock_runner.h"
#include "tests/support/fake_module.h"
#include "tests/support/mt_client.h"
#include "tests/support/sip_flood.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

/* What each stack's owner received, copied out of the callback. */
struct Inbox {
    // Guards mapMsgs, which OnSai fills from the stacks' side while a test waits in WaitMsg.
    std::mutex mtx;
    std::condition_variable cv;
    // Both stacks share one callback, so messages are kept apart by stack handle. Word vectors
    // keep the copies aligned for the header struct.
    std::map<uint16_t, std::deque<std::vector<uint32_t>>> mapMsgs;
};
Inbox g_inbox;

// The copy is made before the lock is taken, so a waiting test is held up only for the push. The
// size is rounded up to words with one to spare: 36 bytes of header and 12 of fields are 48, which
// gives 13 words.
void OnSai(const SAI_MSG_HEAD_S *pstMsg)
{
    size_t szLen = sizeof(SAI_MSG_HEAD_S) + pstMsg->u32IELen;
    std::vector<uint32_t> vec((szLen + 3) / 4 + 1);
    memcpy(vec.data(), pstMsg, szLen);
    std::lock_guard<std::mutex> lk(g_inbox.mtx);
    g_inbox.mapMsgs[pstMsg->usHandle].push_back(std::move(vec));
    g_inbox.cv.notify_all();
}

// An empty vector means that no message came in time, so Valid has to be checked before Head is
// used.
struct Msg {
    std::vector<uint32_t> vec;
    const SAI_MSG_HEAD_S *Head() const { return reinterpret_cast<const SAI_MSG_HEAD_S *>(vec.data()); }
    bool Valid() const { return !vec.empty(); }
    // Gives 0 for a message without a status line, since the record starts zeroed and the read's
    // result is ignored.
    uint16_t Status() const
    {
        SAI_IE_STATUS_LINE_S st = {};
        SAI_ReadIE(Head(), SAI_IE_TYPE_STATUS_LINE, &st);
        return st.u16Status;
    }
};

/* The next message of a stack matching the predicate, waiting up to the
 * real-time bound; earlier non-matching ones are dropped. */
Msg WaitMsg(uint16_t usHandle, const std::function<bool(const SAI_MSG_HEAD_S *)> &fn, uint32_t u32Ms = 5000)
{
    std::unique_lock<std::mutex> lk(g_inbox.mtx);
    // Real time, not the platform clock: that one is virtual and moves when a test advances it.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    for (;;) {
        auto &dq = g_inbox.mapMsgs[usHandle];
        while (!dq.empty()) {
            // A message is taken out of the queue before it is judged, so one that does not match
            // is lost to later waits. Tests therefore have to wait in the order in which messages
            // arrive.
            Msg m{std::move(dq.front())};
            dq.pop_front();
            if (fn(m.Head()))
                return m;
        }
        // Gives up only when the time is over and the queue is empty; a message that came in at
        // the last moment gets one more pass.
        if (g_inbox.cv.wait_until(lk, tEnd) == std::cv_status::timeout && g_inbox.mapMsgs[usHandle].empty())
            return {};
    }
}

Msg WaitType(uint16_t usHandle, uint32_t u32Type, uint32_t u32Ms = 5000)
{
    return WaitMsg(usHandle, [&](const SAI_MSG_HEAD_S *p) { return p->u32MsgType == u32Type; }, u32Ms);
}

void Drain(uint16_t usHandle)
{
    std::lock_guard<std::mutex> lk(g_inbox.mtx);
    g_inbox.mapMsgs[usHandle].clear();
}

uint32_t Ip(const char *psz)
{
    in_addr st;
    inet_aton(psz, &st);
    return ntohl(st.s_addr);
}

/* An SAI message under construction. */
struct Build {
    // Zeroed, so the first Add lands right behind the header even when SAI_CreatMsgHeader, which
    // keeps the old field length, runs first.
    std::vector<uint32_t> vec = std::vector<uint32_t>(SA_MAX_SAI_MSG_LEN / 4, 0);
    SAI_MSG_HEAD_S *Head() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vec.data()); }
    // Fields are appended in call order. A failed append is reported but does not stop the chain,
    // so the later send then works on a message lacking that field.
    template <typename T>
    Build &Add(uint32_t u32Type, const T &st, uint32_t u32Len = sizeof(T))
    {
        EXPECT_EQ(0u, SAI_AddIE(u32Type, &st, u32Len, SA_MAX_SAI_MSG_LEN, Head()));
        return *this;
    }
    // One record type serves both From and To; u32Type decides which field it becomes. The host is
    // fixed to loopback, so the port alone picks the peer.
    Build &Addr(uint32_t u32Type, const char *pszUser, uint16_t u16Port)
    {
        SAI_IE_FROM_S st = {};
        st.u8UserPresent = 1;
        st.u16UserLen = SAI_SetText(st.szUser, 64, pszUser);
        st.u16HostType = SAI_HOST_IPV4;
        st.u32Ip = Ip("127.0.0.1");
        st.u8PortPresent = 1;
        st.u16Port = u16Port;
        return Add(u32Type, st);
    }
    Build &ReqLine(const char *pszUser, uint16_t u16Port)
    {
        SAI_IE_REQ_LINE_S st = {};
        st.u8UserPresent = 1;
        st.u16UserLen = SAI_SetText(st.szUser, 64, pszUser);
        st.u16HostType = SAI_HOST_IPV4;
        st.u32Ip = Ip("127.0.0.1");
        st.u8PortPresent = 1;
        st.u16Port = u16Port;
        return Add(SAI_IE_TYPE_REQUEST_LINE, st);
    }
    // Contact is a list record, so the count has to be set along with the first item.
    Build &Contact(const char *pszUser, uint16_t u16Port)
    {
        SAI_IE_CONTACT_S st = {};
        st.u16Num = 1;
        st.astItem[0].u8UserPresent = 1;
        st.astItem[0].u16UserLen = SAI_SetText(st.astItem[0].szUser, 64, pszUser);
        st.astItem[0].u16HostType = SAI_HOST_IPV4;
        st.astItem[0].u32Ip = Ip("127.0.0.1");
        st.astItem[0].u8PortPresent = 1;
        st.astItem[0].u16Port = u16Port;
        return Add(SAI_IE_TYPE_CONTACT, st);
    }
    Build &Status(uint16_t u16)
    {
        SAI_IE_STATUS_LINE_S st = {};
        st.u16Status = u16;
        return Add(SAI_IE_TYPE_STATUS_LINE, st);
    }
    Build &Body(const char *pszType, const char *pszSub, const std::string &strBody)
    {
        auto up = std::make_unique<SAI_IE_BODY_S>();
        memset(up.get(), 0, sizeof(*up));
        // Without this flag the sender puts neither the body nor a Content-Type on the wire, as
        // SenderWireCases checks.
        up->u8HasBodyType = 1;
        up->u16TypeLen = SAI_SetText(up->szType, 32, pszType);
        up->u16SubTypeLen = SAI_SetText(up->szSubType, 32, pszSub);
        up->u32BodyLen = static_cast<uint32_t>(strBody.size());
        memcpy(up->szBody, strBody.data(), std::min<size_t>(strBody.size(), 8191));
        return Add(SAI_IE_TYPE_BODY, *up);
    }
};

uint16_t FreeUdpPort()
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}



const char *const kIdA = "34020000002000000001";
const char *const kIdB = "34020000001320000001";

/* Everything the stacks send, for tshark at the end of the suite. */
struct Capture {
    // Taken in Tap for every packet sent and again by whoever reads the list, as the stacks may
    // send while a test runs.
    std::mutex mtx;
    std::vector<std::string> vecPkts; /* raw IPv4 + UDP + payload */
};
Capture g_cap;

// Puts a hand-made IPv4 and UDP header, 20 + 8 bytes, before the payload so that a capture file
// can hold it. The checksums stay 0. For 300 bytes of payload the total is 328, 0x0148, stored as
// 01 48.
void Tap(const char *pData, size_t szLen, uint32_t u32DstIp, uint16_t u16DstPort, uint16_t u16SrcPort)
{
    std::lock_guard<std::mutex> lk(g_cap.mtx);
    // The limit keeps the flood test from filling memory. The teardown compares tshark's count
    // with what was stored, so packets left out here do not disturb it.
    if (g_cap.vecPkts.size() >= 4000)
        return;
    std::string str(28, '\0');
    uint16_t u16Total = static_cast<uint16_t>(28 + szLen);
    // IP version 4 with a header of five 32-bit words. Below, 64 is the time to live and 17 is the
    // protocol number of UDP.
    str[0] = 0x45;
    str[2] = static_cast<char>(u16Total >> 8);
    str[3] = static_cast<char>(u16Total & 0xFF);
    str[8] = 64;
    str[9] = 17;
    uint32_t u32Src = htonl(0x7F000001), u32Dst = htonl(u32DstIp);
    memcpy(&str[12], &u32Src, 4);
    memcpy(&str[16], &u32Dst, 4);
    // The UDP length counts its own 8-byte header, unlike szLen.
    uint16_t u16Sp = htons(u16SrcPort), u16Dp = htons(u16DstPort), u16Ul = htons(static_cast<uint16_t>(8 + szLen));
    memcpy(&str[20], &u16Sp, 2);
    memcpy(&str[22], &u16Dp, 2);
    memcpy(&str[24], &u16Ul, 2);
    str.append(pData, szLen);
    g_cap.vecPkts.push_back(std::move(str));
}

/* What the capture itself holds (heap figures leave it out). */
size_t CapturedBytes()
{
    std::lock_guard<std::mutex> lk(g_cap.mtx);
    // Capacities are counted and not sizes, because the capacity is what the heap holds.
    size_t ul = g_cap.vecPkts.capacity() * sizeof(std::string);
    for (const std::string &str : g_cap.vecPkts)
        ul += str.capacity() + 1;
    return ul;
}

/* A pcap file of raw IPv4 packets. */
void WritePcap(const std::string &strPath)
{
    std::ofstream ofs(strPath, std::ios::binary);
    // The pcap header in host byte order, which the magic number lets a reader detect. 0x00040002
    // is major 2 and minor 4 on a little-endian machine, 65535 is the longest record and 101 the
    // link type for raw IP.
    const uint32_t au32Hdr[] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 101};
    ofs.write(reinterpret_cast<const char *>(au32Hdr), sizeof(au32Hdr));
    // The times are invented, one second apart, which keeps the frames in the order they were
    // sent.
    uint32_t u32Sec = 1;
    for (const std::string &str : g_cap.vecPkts) {
        // Seconds, microseconds, stored length and original length; the last two are equal because
        // packets are kept whole.
        const uint32_t au32Rec[] = {u32Sec++, 0, static_cast<uint32_t>(str.size()), static_cast<uint32_t>(str.size())};
        ofs.write(reinterpret_cast<const char *>(au32Rec), sizeof(au32Rec));
        ofs.write(str.data(), static_cast<std::streamsize>(str.size()));
    }
}

// The two stacks are started once and shared by all tests of the suite, so transactions and
// dialogs left by one test are still there in the next. SetUp empties the inboxes but not the
// stacks' tables, which is why several tests filter by control id or compare counts with an
// earlier reading.
class SadptStack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* 4 channels: the tables hold 1088 server transactions, 80 dialogs. */
        s_pRoot = new TestRoot({"analog_channels = 0", "digital_channels = 4"});
        // Before the stacks start, so that their timers run on virtual time from the beginning.
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        // Port 0 lets the stack find a port of its own, which is read back below. 7 and 8 are the
        // module handles that StackListPrint looks for.
        ASSERT_EQ(0u, SA_Init(OnSai, SA_TRANS_UDP, 0, 7, &s_usA));
        ASSERT_EQ(0u, SA_Init(OnSai, SA_TRANS_UDP, 0, 8, &s_usB));
        ASSERT_TRUE(SA_StackInfo(s_usA, &s_u16PortA, nullptr, nullptr));
        ASSERT_TRUE(SA_StackInfo(s_usB, &s_u16PortB, nullptr, nullptr));
        s_u16Sipp = FreeUdpPort();
        // From here on what the stacks send is kept for the check in TearDownTestSuite.
        UA_SetSendTap(Tap);
    }
    /* tshark reads all we sent as SIP and finds nothing malformed. */
    static void TearDownTestSuite()
    {
        /* the root goes however the checks below end */
        std::unique_ptr<TestRoot> upRoot(s_pRoot);
        // Taken off before the packets are written and counted, so that a late resend cannot make
        // the two numbers differ.
        UA_SetSendTap(nullptr);
        std::string strCap = s_pRoot->Dir() + "/sent.pcap";
        size_t ulPkts = 0;
        {
            std::lock_guard<std::mutex> lk(g_cap.mtx);
            WritePcap(strCap);
            ulPkts = g_cap.vecPkts.size();
        }
        // An empty capture would pass both tshark runs below without proving a thing.
        ASSERT_GT(ulPkts, 10u);
        // The ports are not 5060, so tshark has to be told to read them as SIP. The list ends with
        // "-Y", so the filter must be the next argument pushed.
        std::vector<std::string> vecBase = {"tshark", "-r", strCap, "-d", "udp.port==" + std::to_string(s_u16PortA) + ",sip",
                                            "-d", "udp.port==" + std::to_string(s_u16PortB) + ",sip", "-T", "fields",
                                            "-e", "frame.number", "-Y"};
        auto vecBad = vecBase;
        // Matches what must not exist, so the expected output is empty; bad.Stdout() names the
        // frames otherwise.
        vecBad.push_back("_ws.malformed || !sip");
        TestProcess bad(vecBad, s_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(bad.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << bad.Stderr();
        EXPECT_EQ("", bad.Stdout()) << "frames tshark finds malformed or not SIP";
        auto vecSip = vecBase;
        vecSip.push_back("sip");
        TestProcess sip(vecSip, s_pRoot->Dir());
        EXPECT_TRUE(sip.Wait(kTestProcessWaitMs, &s32Code));
        size_t ulLines = 0;
        // The run prints one frame number a line, so the lines are the packets recognised as SIP
        // and have to equal the packets written.
        for (char c : sip.Stdout())
            ulLines += c == '\n';
        EXPECT_EQ(ulPkts, ulLines);
    }
    void SetUp() override
    {
        // What an earlier test left unread would otherwise satisfy this test's first wait.
        Drain(s_usA);
        Drain(s_usB);
    }

    /* A request from A to B (or back), all addressing fields set. */
    static Build Request(uint16_t usFrom, uint32_t u32Type, uint32_t u32CtlId)
    {
        bool bFromA = usFrom == s_usA;
        uint16_t u16Own = bFromA ? s_u16PortA : s_u16PortB, u16Peer = bFromA ? s_u16PortB : s_u16PortA;
        const char *pszOwn = bFromA ? kIdA : kIdB, *pszPeer = bFromA ? kIdB : kIdA;
        Build b;
        // 0xFFFFFFFF in the four ids means none yet, and 255 that the message answers no request.
        // On sending, the layer writes the ids it assigns into this same header, where the tests
        // read them.
        SAI_CreatMsgHeader(usFrom, u32CtlId, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, u32Type, b.Head());
        // The request line and To name the peer while From and Contact name the sender. A send
        // without Contact is refused with SAI_ERR_IE_NOT_FOUND.
        b.Addr(SAI_IE_TYPE_FROM, pszOwn, u16Own).Addr(SAI_IE_TYPE_TO, pszPeer, u16Peer).ReqLine(pszPeer, u16Peer);
        b.Contact(pszOwn, u16Own);
        return b;
    }
    /* The owner's answer to a received request. */
    static uint32_t Answer(uint16_t usOn, const SAI_MSG_HEAD_S *pstReq, uint16_t u16Status,
                           const std::function<void(Build &)> &fnMore = {})
    {
        Build b;
        // The ids are copied from the received request, and its tid picks the transaction to
        // answer. The request's type moves into the request type field, and the status chooses the
        // message type: 200 goes out as success, 401 and 403 as failure.
        SAI_CreatMsgHeader(usOn, 0, pstReq->rid, pstReq->cid, pstReq->did, pstReq->tid, pstReq->u32MsgType,
                           u16Status < 300 ? SAI_MSG_RSP_SUCCESS : SAI_MSG_RSP_FAILURE, b.Head());
        b.Status(u16Status);
        // Further fields, such as a challenge or a body, are put in behind the status line.
        if (fnMore)
            fnMore(b);
        return SA_SipMsgSend(b.Head());
    }

    /* sipp against stack B; returns its exit code after the real-time bound. */
    static std::unique_ptr<TestProcess> Sipp(const std::string &strScenario, bool bClient,
                                             const std::vector<std::string> &vecMore = {})
    {
        std::vector<std::string> vecArgv = {"sipp"};
        // As a client sipp needs the address to call, here stack B; without one it waits for
        // requests.
        if (bClient)
            vecArgv.push_back("127.0.0.1:" + std::to_string(s_u16PortB));
        // Both roles use the reserved port s_u16Sipp. The time limit together with -timeout_error
        // turns a scenario that hangs into a non-zero exit code.
        std::vector<std::string> vecRest = {"-sf", TestSourceDir() + "/tests/sip/" + strScenario, "-i", "127.0.0.1",
                                            "-p", std::to_string(s_u16Sipp), "-s", "34020000001320000009",
                                            "-nostdin", "-timeout", "20s", "-timeout_error"};
        vecArgv.insert(vecArgv.end(), vecRest.begin(), vecRest.end());
        vecArgv.insert(vecArgv.end(), vecMore.begin(), vecMore.end());
        return std::make_unique<TestProcess>(vecArgv, s_pRoot->Dir());
    }

    static uint16_t s_usA, s_usB, s_u16PortA, s_u16PortB, s_u16Sipp;
    // Created in SetUpTestSuite and handed to a unique_ptr in TearDownTestSuite, so it is deleted
    // even if a check there returns early.
    static TestRoot *s_pRoot;
};
uint16_t SadptStack::s_usA, SadptStack::s_usB, SadptStack::s_u16PortA, SadptStack::s_u16PortB;
uint16_t SadptStack::s_u16Sipp;
TestRoot *SadptStack::s_pRoot;

/* A plain UDP peer on loopback (127.0.0.1 unless named). */
struct RawPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t u16Port = 0;
    explicit RawPeer(const char *pszIp = "127.0.0.1")
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(Ip(pszIp));
        bind(fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t len = sizeof(st);
        getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len);
        u16Port = ntohs(st.sin_port);
    }
    ~RawPeer() { close(fd); }
    void Send(const std::string &str, uint16_t u16To)
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        st.sin_port = htons(u16To);
        sendto(fd, str.data(), str.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    }
    // An empty string stands for a timeout or an error, so a check for silence compares with "".
    std::string Recv(uint32_t u32Ms = 3000)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(u32Ms)) <= 0)
            return {};
        char buf[20000];
        ssize_t sl = recv(fd, buf, sizeof(buf), 0);
        return sl > 0 ? std::string(buf, static_cast<size_t>(sl)) : std::string();
    }
    /* The first line of the next answer that is not provisional. */
    std::string RecvFinal(uint32_t u32Ms = 3000)
    {
        // Any 1xx line starts with "SIP/2.0 1" and is passed over, up to ten of them. The wait
        // starts anew for each datagram. On silence the result is empty, which fails the callers'
        // comparison with a status line.
        for (int i = 0; i < 10; i++) {
            std::string str = Recv(u32Ms);
            if (str.empty() || str.compare(0, 9, "SIP/2.0 1") != 0)
                return str.substr(0, str.find("\r\n"));
        }
        return {};
    }
};

// The branch is made from Call-ID and method, so a new Call-ID gives a new transaction and the
// same text sent again is a retransmission. A To tag makes the request claim to be inside a
// dialog. Header lines in strExtra must end with CR LF; the CSeq is 1 unless a test replaces it in
// the text.
std::string RawRequest(const char *pszMethod, uint16_t u16PeerPort, uint16_t u16To, const std::string &strExtra,
                       const std::string &strToTag = "", const std::string &strBody = "",
                       const std::string &strCallId = "raw-1")
{
    std::string s = std::string(pszMethod) + " sip:" + kIdB + "@127.0.0.1:" + std::to_string(u16To) + " SIP/2.0\r\n";
    s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(u16PeerPort) + ";rport;branch=z9hG4bK" + strCallId + pszMethod +
         "\r\n";
    s += "From: <sip:" + std::string(kIdA) + "@127.0.0.1:" + std::to_string(u16PeerPort) + ">;tag=raw\r\n";
    s += "To: <sip:" + std::string(kIdB) + "@127.0.0.1:" + std::to_string(u16To) + ">" +
         (strToTag.empty() ? "" : ";tag=" + strToTag) + "\r\n";
    s += "Call-ID: " + strCallId + "\r\nCSeq: 1 " + pszMethod + "\r\nMax-Forwards: 70\r\n" + strExtra;
    if (!strBody.empty())
        s += "Content-Type: Application/MANSCDP+xml\r\n";
    s += "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    return s;
}

TEST_F(SadptStack, MessageCarriesControlIdBack)
{
    Build b = Request(s_usA, SAI_MSG_MESSAGE, 0x04000011);
    b.Body("Application", "MANSCDP+xml", "<?xml version=\"1.0\"?><Query><CmdType>Catalog</CmdType></Query>");
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    Msg req = WaitType(s_usB, SAI_MSG_MESSAGE);
    ASSERT_TRUE(req.Valid());
    // The control id belongs to A's owner and does not travel: B sees the "none" value, and A gets
    // its own id back with the answer.
    EXPECT_EQ(0xFFFFFFFFu, req.Head()->u32CtlId);
    EXPECT_EQ(255u, req.Head()->u32ReqMsgType);
    // The transaction id is what lets the owner's answer find the request again.
    EXPECT_NE(0xFFFFFFFFu, req.Head()->tid);
    SAI_IE_BODY_S *pstBody = new SAI_IE_BODY_S;
    ASSERT_EQ(0u, SAI_ReadIE(req.Head(), SAI_IE_TYPE_BODY, pstBody));
    EXPECT_STREQ("MANSCDP+xml", pstBody->szSubType);
    EXPECT_NE(nullptr, strstr(pstBody->szBody, "Catalog"));
    delete pstBody;
    SAI_IE_VIA_S *pstVia = new SAI_IE_VIA_S;
    ASSERT_EQ(0u, SAI_ReadIE(req.Head(), SAI_IE_TYPE_VIA, pstVia));
    // B adds the address the datagram really came from to the top Via, apart from the one the
    // sender wrote there.
    EXPECT_EQ(1, pstVia->astItem[0].u8SrcPresent);
    EXPECT_EQ(s_u16PortA, pstVia->astItem[0].u16SrcPort);
    EXPECT_EQ(Ip("127.0.0.1"), pstVia->astItem[0].u32SrcIp);
    delete pstVia;
    ASSERT_EQ(0u, Answer(s_usB, req.Head(), 200));
    Msg rsp = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(rsp.Valid());
    EXPECT_EQ(0x04000011u, rsp.Head()->u32CtlId);
    // A response tells which kind of request it answers, so the owner need not remember it.
    EXPECT_EQ(static_cast<uint32_t>(SAI_MSG_MESSAGE), rsp.Head()->u32ReqMsgType);
    EXPECT_EQ(200, rsp.Status());
    /* A second answer to the same transaction is refused. */
    EXPECT_NE(0u, Answer(s_usB, req.Head(), 200));
}

TEST_F(SadptStack, RegisterWithDigestChallenge)
{
    SG_AUTH_INFO_S stAuth = {};
    snprintf(stAuth.szPassword, sizeof(stAuth.szPassword), "12345678");
    snprintf(stAuth.szRealm, sizeof(stAuth.szRealm), "3402000000");
    Build b = Request(s_usA, SAI_MSG_REGISTER, 0x01000000);
    SAI_IE_U32_S stExp = {3600};
    b.Add(SAI_IE_TYPE_EXPIRES, stExp);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    // The registration's id is written into the message on sending. It ties the second REGISTER to
    // this one.
    uint32_t rid = b.Head()->rid;
    EXPECT_NE(0xFFFFFFFFu, rid);
    Msg reg1 = WaitType(s_usB, SAI_MSG_REGISTER);
    ASSERT_TRUE(reg1.Valid());
    const SAI_IE_S *pstIE = nullptr;
    // The first try carries no credentials, which is what calls for the 401.
    EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(reg1.Head(), SAI_IE_TYPE_AUTHORIZATION, &pstIE));
    SG_WWW_AUTHENTICATE_FIELD_S stChal = {};
    ASSERT_EQ(0u, SG_MakeWWWAuthenticate(&stAuth, &stChal));
    ASSERT_EQ(0u, Answer(s_usB, reg1.Head(), 401, [&](Build &a) { a.Add(SAI_IE_TYPE_WWW_AUTHENTICATE, stChal.stValue); }));

    Msg rsp1 = WaitType(s_usA, SAI_MSG_RSP_FAILURE);
    ASSERT_TRUE(rsp1.Valid());
    EXPECT_EQ(401, rsp1.Status());
    EXPECT_EQ(0x01000000u, rsp1.Head()->u32CtlId);
    EXPECT_EQ(rid, rsp1.Head()->rid);
    SAI_IE_WWW_AUTHENTICATE_S stW;
    ASSERT_EQ(0u, SAI_ReadIE(rsp1.Head(), SAI_IE_TYPE_WWW_AUTHENTICATE, &stW));
    // The nonce is 64 characters without counting on a terminator, so bytes are compared and not
    // strings.
    EXPECT_EQ(0, memcmp(stW.stNonce.szText, stChal.stValue.stNonce.szText, 64));

    /* The device side's answer to the challenge. */
    SG_AUTHORIZATION_FIELD_S stAz = {};
    stAz.stHead = {SAI_IE_TYPE_AUTHORIZATION, sizeof(SAI_IE_AUTHORIZATION_S)};
    auto &v = stAz.stValue;
    v.stScheme.u16Len = SAI_SetText(v.stScheme.szText, 32, "Digest");
    // A group is filled to its full size when bUnterm is set, which suits the nonce and the
    // response, both read by length.
    auto put = [](auto &g, const std::string &s, bool bUnterm = false) {
        g.u8Present = 1;
        g.u16Len = SAI_SetText(g.szText, sizeof(g.szText), s.c_str(), bUnterm);
    };
    put(v.stUserName, std::string("\"") + kIdA + "\"");
    put(v.stRealm, std::string(stW.stRealm.szText));
    // Taken by its length and not as a C string, since the text may fill its space to the end.
    put(v.stNonce, std::string(stW.stNonce.szText, stW.stNonce.u16Len), true);
    std::string strUri = std::string("\"sip:") + kIdB + "@127.0.0.1:" + std::to_string(s_u16PortB) + "\"";
    put(v.stUri, strUri);
    put(v.stAlgorithm, "MD5");
    char szResp[64] = {};
    // The digest covers the fields as they stand now, so user, realm, nonce and URI have to be
    // filled in before this call and must not change after it.
    ASSERT_EQ(0u, SG_CalcAuthResponse(&stAuth, &stAz, szResp));
    put(v.stResponse, szResp, true);

    Build b2 = Request(s_usA, SAI_MSG_REGISTER, 0x01000000);
    // Naming the existing registration makes this a second try of the same one: the id is the same
    // after the send.
    b2.Head()->rid = rid;
    b2.Add(SAI_IE_TYPE_EXPIRES, stExp).Add(SAI_IE_TYPE_AUTHORIZATION, v);
    ASSERT_EQ(0u, SA_SipMsgSend(b2.Head()));
    EXPECT_EQ(rid, b2.Head()->rid);
    Msg reg2 = WaitType(s_usB, SAI_MSG_REGISTER);
    ASSERT_TRUE(reg2.Valid());
    SG_AUTHORIZATION_FIELD_S stGot = {};
    ASSERT_EQ(0u, SAI_ReadIE(reg2.Head(), SAI_IE_TYPE_AUTHORIZATION, &stGot.stValue));
    // B checks with the password it knows, using the URI and nonce carried in the request. The
    // wrong password below fails on the same fields.
    EXPECT_EQ(0u, SG_ValidateMD5(&stAuth, &stGot));
    SG_AUTH_INFO_S stWrong = stAuth;
    snprintf(stWrong.szPassword, sizeof(stWrong.szPassword), "87654321");
    EXPECT_EQ(SG_E_AUTH_FAIL, SG_ValidateMD5(&stWrong, &stGot));
    SAI_IE_U32_S stGotExp = {};
    ASSERT_EQ(0u, SAI_ReadIE(reg2.Head(), SAI_IE_TYPE_EXPIRES, &stGotExp));
    EXPECT_EQ(3600u, stGotExp.u32Value);
    ASSERT_EQ(0u, Answer(s_usB, reg2.Head(), 200, [&](Build &a) { a.Add(SAI_IE_TYPE_EXPIRES, stExp); }));
    Msg ok = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(ok.Valid());
    // 10 is the type the REGISTER was sent under, in answer to which this 200 came.
    EXPECT_EQ(10u, ok.Head()->u32ReqMsgType);
    EXPECT_EQ(rid, ok.Head()->rid);

    /* Expires 0 on no registration is refused; removal forgets rid. */
    Build b3 = Request(s_usA, SAI_MSG_REGISTER, 1);
    SAI_IE_U32_S stZero = {0};
    b3.Add(SAI_IE_TYPE_EXPIRES, stZero);
    // The header names no registration, so there is nothing that an Expires of 0 could end.
    EXPECT_NE(0u, SA_SipMsgSend(b3.Head()));
    Build b4;
    SAI_CreatMsgHeader(s_usA, 1, rid, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, SAI_MSG_REG_REMOVE, b4.Head());
    EXPECT_EQ(0u, SA_SipMsgSend(b4.Head()));
    // The same message again: the first removal made the layer forget the id, so it no longer
    // names a registration.
    EXPECT_EQ(SA_ERR_REG_REMOVE, SA_SipMsgSend(b4.Head()));
}

/* INVITE, late 200, ACK, BYE closed by the layer. */
TEST_F(SadptStack, InviteAnswerAckBye)
{
    Build b = Request(s_usA, SAI_MSG_INVITE, 0x05000003);
    SAI_IE_SUBJECT_S stSubj = {};
    SAI_SetText(stSubj.szText, 128, "34020000001320000001:0,34020000002000000001:0");
    b.Add(SAI_IE_TYPE_SUBJECT, stSubj).Body("application", "sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n");
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    // A's id for the call, assigned on sending. The later ACK and BYE name the call by it.
    uint32_t cid = b.Head()->cid;
    EXPECT_NE(0xFFFFFFFFu, cid);
    Msg inv = WaitType(s_usB, SAI_MSG_INVITE);
    ASSERT_TRUE(inv.Valid());
    EXPECT_NE(0xFFFFFFFFu, inv.Head()->did); /* the dialog exists at once */
    SAI_IE_SUBJECT_S stGot;
    ASSERT_EQ(0u, SAI_ReadIE(inv.Head(), SAI_IE_TYPE_SUBJECT, &stGot));
    EXPECT_STREQ(stSubj.szText, stGot.szText);
    /* The owner answers late: 20 s of platform time; the INVITE is not
     * resent into a new event meanwhile. */
    SYS_ClockAdvance(20000);
    // A real pause, as the clock jumped 20 s at once and the stacks need real time to work through
    // what fell due.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(WaitType(s_usB, SAI_MSG_INVITE, 300).Valid());
    ASSERT_EQ(0u, Answer(s_usB, inv.Head(), 200, [](Build &a) { a.Body("application", "sdp", "v=0\r\n"); }));
    Msg ok = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(ok.Valid());
    EXPECT_EQ(13u, ok.Head()->u32ReqMsgType);
    EXPECT_EQ(0x05000003u, ok.Head()->u32CtlId);
    EXPECT_EQ(cid, ok.Head()->cid);
    // For A the dialog comes with the 2xx, whereas B had its did with the INVITE.
    EXPECT_NE(0xFFFFFFFFu, ok.Head()->did);
    Build ack;
    // Call and dialog ids are enough: no From, To or request line is added, so the layer has to
    // fill them in from the dialog.
    SAI_CreatMsgHeader(s_usA, 0x05000003, 0xFFFFFFFFu, cid, ok.Head()->did, 0xFFFFFFFFu, 255, SAI_MSG_ACK, ack.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(ack.Head()));
    Msg gotAck = WaitType(s_usB, SAI_MSG_ACK);
    ASSERT_TRUE(gotAck.Valid());
    // Dialog ids are local to a stack, so B's ACK is compared with B's own INVITE and not with the
    // id A used.
    EXPECT_EQ(inv.Head()->did, gotAck.Head()->did);

    uint32_t u32DlgB = 0;
    // Read after the ACK and before the BYE, so that the difference below is this one dialog. An
    // absolute number would depend on the tests run earlier.
    SA_StackInfo(s_usB, nullptr, nullptr, &u32DlgB);
    Build bye;
    SAI_CreatMsgHeader(s_usA, 0x05000003, 0xFFFFFFFFu, cid, ok.Head()->did, 0xFFFFFFFFu, 255, SAI_MSG_BYE, bye.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(bye.Head()));
    Msg closed = WaitType(s_usB, SAI_MSG_BYE);
    ASSERT_TRUE(closed.Valid());
    EXPECT_EQ(inv.Head()->did, closed.Head()->did);
    uint32_t u32DlgAfter = 0;
    SA_StackInfo(s_usB, nullptr, nullptr, &u32DlgAfter);
    // The owner of B has not answered the BYE; the dialog went away without it.
    EXPECT_EQ(u32DlgB - 1, u32DlgAfter);
}

TEST_F(SadptStack, CancelBeforeAnswer)
{
    Build b = Request(s_usA, SAI_MSG_INVITE, 0x05000004);
    SAI_IE_SUBJECT_S stSubj = {};
    SAI_SetText(stSubj.szText, 128, "x:0,y:0");
    b.Add(SAI_IE_TYPE_SUBJECT, stSubj);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    Msg inv = WaitType(s_usB, SAI_MSG_INVITE);
    ASSERT_TRUE(inv.Valid());
    Build cancel;
    // The call is named by its cid alone, since without an answer A has no dialog id yet.
    SAI_CreatMsgHeader(s_usA, 0x05000004, 0xFFFFFFFFu, b.Head()->cid, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, SAI_MSG_CANCEL,
                       cancel.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(cancel.Head()));
    Msg got = WaitType(s_usB, SAI_MSG_CANCEL);
    ASSERT_TRUE(got.Valid());
    // The CANCEL event carries the transaction id of the INVITE it cancels, so the owner can tell
    // which request to give up.
    EXPECT_EQ(inv.Head()->tid, got.Head()->tid);
    Msg rsp = WaitType(s_usA, SAI_MSG_RSP_FAILURE);
    ASSERT_TRUE(rsp.Valid());
    // B's owner has sent nothing at this point: the 487 comes from the layer.
    EXPECT_EQ(487, rsp.Status());
    EXPECT_EQ(0x05000004u, rsp.Head()->u32CtlId);
    /* The owner's answer to the cancelled INVITE never goes out. */
    Build late;
    // Names the transaction of the cancelled INVITE. The send itself has to fail, and the wait on
    // A's side then shows that no 200 slipped out.
    SAI_CreatMsgHeader(s_usB, 0, 0xFFFFFFFFu, inv.Head()->cid, inv.Head()->did, inv.Head()->tid, SAI_MSG_CANCEL,
                       SAI_MSG_RSP_SUCCESS, late.Head());
    late.Status(200);
    EXPECT_NE(0u, SA_SipMsgSend(late.Head()));
    EXPECT_FALSE(WaitType(s_usA, SAI_MSG_RSP_SUCCESS, 500).Valid());
}

TEST_F(SadptStack, SubscribeNotifyRemove)
{
    Build b = Request(s_usA, SAI_MSG_SUBSCRIBE, 0x03000001);
    SAI_IE_EVENT_S stEv = {};
    stEv.u32Len = SAI_SetText(stEv.szEvent, 32, "Catalog");
    SAI_IE_U32_S stExp = {3600};
    b.Add(SAI_IE_TYPE_EVENT, stEv).Add(SAI_IE_TYPE_EXPIRES, stExp);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    // Unlike an INVITE, a SUBSCRIBE gives the sender its dialog id on sending, before any answer.
    uint32_t didA = b.Head()->did;
    EXPECT_NE(0xFFFFFFFFu, didA);
    Msg sub = WaitType(s_usB, SAI_MSG_SUBSCRIBE);
    ASSERT_TRUE(sub.Valid());
    uint32_t didB = sub.Head()->did;
    EXPECT_NE(0xFFFFFFFFu, didB);
    ASSERT_EQ(0u, Answer(s_usB, sub.Head(), 200));
    Msg ok = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(ok.Valid());
    EXPECT_EQ(32u, ok.Head()->u32ReqMsgType);
    EXPECT_EQ(didA, ok.Head()->did);
    SAI_IE_U32_S stGotExp = {};
    // Answer added no Expires, so the 3600 was put in by B's layer from the request.
    EXPECT_EQ(0u, SAI_ReadIE(ok.Head(), SAI_IE_TYPE_EXPIRES, &stGotExp)); /* the 2xx carries Expires */
    EXPECT_EQ(3600u, stGotExp.u32Value);

    Build n;
    // Needs B's dialog id only; the addresses come from the subscription's dialog.
    SAI_CreatMsgHeader(s_usB, 0x03000002, 0xFFFFFFFFu, 0xFFFFFFFFu, didB, 0xFFFFFFFFu, 255, SAI_MSG_INSUB_NOTIFY,
                       n.Head());
    SAI_IE_SUBSCRIPTION_STATE_S stState = {1, 0, 0};
    n.Add(SAI_IE_TYPE_SUBSCRIPTION_STATE, stState).Add(SAI_IE_TYPE_EVENT, stEv);
    n.Body("Application", "MANSCDP+xml", "<Notify/>");
    ASSERT_EQ(0u, SA_SipMsgSend(n.Head()));
    Msg notify = WaitType(s_usA, SAI_MSG_NOTIFY);
    ASSERT_TRUE(notify.Valid());
    // Sent under B's id, received under A's: both name the same dialog.
    EXPECT_EQ(didA, notify.Head()->did);
    ASSERT_EQ(0u, Answer(s_usA, notify.Head(), 200));
    Msg nok = WaitType(s_usB, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(nok.Valid());
    EXPECT_EQ(31u, nok.Head()->u32ReqMsgType);
    // The control id works the same from B to A: the answer to the NOTIFY brings back the one set
    // in its header.
    EXPECT_EQ(0x03000002u, nok.Head()->u32CtlId);

    Build rm;
    // Removing a subscription sends one more SUBSCRIBE in the dialog, with an Expires of 0 that
    // the layer adds itself, as the checks on refresh show.
    SAI_CreatMsgHeader(s_usA, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, didA, 0xFFFFFFFFu, 255, SAI_MSG_SUBSCRIBE_REMOVE, rm.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(rm.Head()));
    Msg refresh = WaitType(s_usB, SAI_MSG_SUBSCRIBE);
    ASSERT_TRUE(refresh.Valid());
    EXPECT_EQ(didB, refresh.Head()->did); /* in the same dialog */
    ASSERT_EQ(0u, SAI_ReadIE(refresh.Head(), SAI_IE_TYPE_EXPIRES, &stGotExp));
    EXPECT_EQ(0u, stGotExp.u32Value);
    // After the removal the id names no subscription, so the repeated message is refused.
    EXPECT_EQ(SA_ERR_SUB_REMOVE, SA_SipMsgSend(rm.Head()));
}

TEST_F(SadptStack, LayerAnswersWhatItOwns)
{
    RawPeer peer;
    struct {
        const char *pszName;
        // The requests differ in Call-ID or method and so in branch, otherwise a later row could
        // be taken for a repeat of an earlier one.
        std::string strReq;
        const char *pszWant;
    } const aRows[] = {
        {"BYE of no dialog", RawRequest("BYE", peer.u16Port, s_u16PortB, "", "nodialog"), "SIP/2.0 481"},
        {"INFO in no dialog", RawRequest("INFO", peer.u16Port, s_u16PortB, "", "nodialog", "x", "raw-2"),
         "SIP/2.0 481"},
        {"body over 8191", RawRequest("MESSAGE", peer.u16Port, s_u16PortB, "", "", std::string(9000, 'a'), "raw-3"),
         "SIP/2.0 413"},
        {"CANCEL of nothing", RawRequest("CANCEL", peer.u16Port, s_u16PortB, "", "", "", "raw-4"), "SIP/2.0 481"},
    };
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszName);
        peer.Send(r.strReq, s_u16PortB);
        EXPECT_EQ(0u, peer.RecvFinal().find(r.pszWant));
    }
    // Any message at all would be an error here: none of the four requests may reach the owner.
    EXPECT_FALSE(WaitMsg(s_usB, [](const SAI_MSG_HEAD_S *) { return true; }, 300).Valid());

    /* An INVITE gets 100 at once, before any owner answer. */
    peer.Send(RawRequest("INVITE", peer.u16Port, s_u16PortB, "Contact: <sip:a@127.0.0.1>\r\n", "", "", "raw-5"),
              s_u16PortB);
    // Recv and not RecvFinal, which would skip the 100 this is about.
    std::string str = peer.Recv();
    EXPECT_EQ(0u, str.find("SIP/2.0 100"));
    Msg inv = WaitType(s_usB, SAI_MSG_INVITE);
    ASSERT_TRUE(inv.Valid());
    /* A retransmitted MESSAGE is absorbed: one event, the answer resent;
     * also for a peer whose branch lacks RFC 3261's cookie. */
    for (const char *pszCallId : {"raw-6", "raw-7"}) {
        SCOPED_TRACE(pszCallId);
        std::string strMsg = RawRequest("MESSAGE", peer.u16Port, s_u16PortB, "", "", "<a/>", pszCallId);
        // "branch=z9hG4bK" is 14 characters. The replacement gives a branch such as
        // "oldraw-7MESSAGE", which a stack has to match without the cookie.
        if (strcmp(pszCallId, "raw-7") == 0)
            strMsg.replace(strMsg.find("branch=z9hG4bK"), 14, "branch=old");
        peer.Send(strMsg, s_u16PortB);
        Msg m = WaitType(s_usB, SAI_MSG_MESSAGE);
        ASSERT_TRUE(m.Valid());
        // The second copy comes while the owner has yet to answer, the third after the 200. The
        // second brings nothing to the owner, and the third gets the stored answer again.
        peer.Send(strMsg, s_u16PortB);
        EXPECT_FALSE(WaitType(s_usB, SAI_MSG_MESSAGE, 300).Valid());
        ASSERT_EQ(0u, Answer(s_usB, m.Head(), 200));
        EXPECT_EQ(0u, peer.RecvFinal().find("SIP/2.0 200"));
        peer.Send(strMsg, s_u16PortB);
        EXPECT_EQ(0u, peer.RecvFinal().find("SIP/2.0 200"));
        EXPECT_FALSE(WaitType(s_usB, SAI_MSG_MESSAGE, 300).Valid());
    }
}

/* What RFC 3261 (8.2.1, 8.2.2, 8.1.1.5, 11.2) and RFC 6086 ask of a UAS,
 * answered by the stack itself, no owner event, no place taken. */
TEST_F(SadptStack, StackAnswersWhatTheRfcsAskFor)
{
    RawPeer peer;
    // Replaces the CSeq line up to its CR LF and leaves the rest a proper request, so that the
    // refusal can only be due to the CSeq.
    auto WithCSeq = [&](const char *pszMethod, const std::string &strCSeq, const char *pszCallId) {
        std::string str = RawRequest(pszMethod, peer.u16Port, s_u16PortB, "", "", "<a/>", pszCallId);
        const size_t ulAt = str.find("CSeq: ");
        str.replace(ulAt, str.find("\r\n", ulAt) - ulAt, "CSeq: " + strCSeq);
        return str;
    };
    struct Row {
        const char *pszName;
        std::string strReq;
        const char *pszWant; /* first line's start; nullptr: no answer */
        const char *pszHeader; /* a header the answer carries */
    };
    const Row aRows[] = {
        {"OPTIONS", RawRequest("OPTIONS", peer.u16Port, s_u16PortB, "", "", "", "rfc-1"), "SIP/2.0 200",
         "\r\nAccept: application/sdp, Application/MANSCDP+xml\r\n"},
        {"OPTIONS lists what is taken", RawRequest("OPTIONS", peer.u16Port, s_u16PortB, "", "", "", "rfc-2"),
         "SIP/2.0 200", "\r\nAllow: INVITE, ACK, BYE, CANCEL, REGISTER, INFO, NOTIFY, MESSAGE, SUBSCRIBE, OPTIONS\r\n"},
        {"a method nobody knows", RawRequest("FROB", peer.u16Port, s_u16PortB, "", "", "", "rfc-3"), "SIP/2.0 501",
         nullptr},
        {"a method of SIP not served", RawRequest("PRACK", peer.u16Port, s_u16PortB, "", "", "", "rfc-4"),
         "SIP/2.0 405", "\r\nAllow: INVITE, "},
        {"INFO outside a dialog", RawRequest("INFO", peer.u16Port, s_u16PortB, "", "", "x", "rfc-5"), "SIP/2.0 481",
         nullptr},
        {"CSeq without a number", WithCSeq("MESSAGE", "abc MESSAGE", "rfc-6"), "SIP/2.0 400", nullptr},
        {"CSeq of another method", WithCSeq("MESSAGE", "1 INVITE", "rfc-7"), "SIP/2.0 400", nullptr},
        {"CSeq of 2**31", WithCSeq("MESSAGE", "2147483648 MESSAGE", "rfc-8"), "SIP/2.0 400", nullptr},
        {"an ACK is never answered", WithCSeq("ACK", "x ACK", "rfc-9"), nullptr, nullptr},
    };
    uint32_t u32Before = 0;
    // Taken beforehand because transactions of earlier tests may still be in the table.
    ASSERT_TRUE(SA_StackInfo(s_usB, nullptr, &u32Before, nullptr));
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        peer.Send(r.strReq, s_u16PortB);
        // Silence costs the whole wait, so the row that expects none waits 300 ms instead of 3 s.
        const std::string str = peer.Recv(r.pszWant == nullptr ? 300 : 3000);
        if (r.pszWant == nullptr) {
            EXPECT_EQ("", str);
            continue;
        }
        EXPECT_EQ(0u, str.find(r.pszWant)) << str;
        if (r.pszHeader != nullptr) {
            EXPECT_NE(std::string::npos, str.find(r.pszHeader)) << str;
        }
    }
    EXPECT_FALSE(WaitMsg(s_usB, [](const SAI_MSG_HEAD_S *) { return true; }, 300).Valid());
    uint32_t u32After = 0;
    ASSERT_TRUE(SA_StackInfo(s_usB, nullptr, &u32After, nullptr));
    /* none added; one an earlier case left may have timed out meanwhile */
    EXPECT_LE(u32After, u32Before);
}

/* The owner's gate of the stack in the test below: 127.0.0.1 is its peer;
 * a stranger's request is judged by its From user. */
bool GateKnown(uint32_t u32Ip, uint16_t)
{
    return u32Ip == Ip("127.0.0.1");
}

// Judges by the user part of From. The status is written only where the request is refused; the
// other outcomes leave it alone. A request without a readable From has an empty user and ends with
// 403.
uint32_t GateAdmit(const SAI_MSG_HEAD_S *pstReq, uint16_t *pu16Status)
{
    SAI_IE_FROM_S st = {};
    (void)SAI_ReadIE(pstReq, SAI_IE_TYPE_FROM, &st);
    // The length is bounded by the field's own length and by the array, so a text without a
    // terminator is not read past its end.
    const std::string strUser(st.szUser, strnlen(st.szUser, std::min<size_t>(st.u16UserLen, sizeof(st.szUser))));
    if (strUser == "guest")
        return SA_ADMIT_GUEST;
    if (strUser == "quiet")
        return SA_ADMIT_DROP;
    if (strUser == "friend")
        return SA_ADMIT_PEER;
    *pu16Status = strUser == "nobody" ? 404 : 403;
    return SA_ADMIT_REFUSE;
}

// Returns how many addresses it wrote, which must not exceed u32Max; with room for none it writes
// nothing.
uint32_t GateKnownList(uint32_t *pu32Ips, uint32_t u32Max)
{
    if (u32Max == 0)
        return 0;
    pu32Ips[0] = Ip("127.0.0.1");
    return 1;
}

// The methods named are those the owner takes. The Allow line expected below lists them first,
// followed by ACK, BYE, CANCEL, INFO and OPTIONS, which stay open without being named.
const SA_GATE_S g_stGate = {
    .pszMethods = "MESSAGE, REGISTER", .pfnKnown = GateKnown, .pfnKnownList = GateKnownList, .pfnAdmit = GateAdmit};

/* A stranger's request never takes a place unless the owner lets it in:
 * refused or dropped at once, within a budget of answers and of datagrams
 * read; guests hold a bounded share; the peer is not touched by any of it. */
TEST_F(SadptStack, GateKeepsStrangersOutOfTheTables)
{
    uint16_t usC = 0, u16PortC = 0;
    // A third stack with a gate of its own, so that A and B, started without one, are not touched.
    ASSERT_EQ(0u, SA_Init(OnSai, SA_TRANS_UDP, 0, 9, &usC, &g_stGate));
    ASSERT_TRUE(SA_StackInfo(usC, &u16PortC, nullptr, nullptr));
    // "From: <sip:" is 11 characters; behind it the usual id is swapped for the user name that
    // GateAdmit judges by.
    auto Req = [&](RawPeer &peer, const char *pszMethod, const char *pszUser, const std::string &strCallId) {
        std::string str = RawRequest(pszMethod, peer.u16Port, u16PortC, "", "", "<a/>", strCallId);
        const size_t ulAt = str.find("From: <sip:") + 11;
        str.replace(ulAt, strlen(kIdA), pszUser);
        return str;
    };
    auto Trans = [&] {
        uint32_t u32 = 0;
        EXPECT_TRUE(SA_StackInfo(usC, nullptr, &u32, nullptr));
        return u32;
    };
    auto Stats = [&] {
        SA_GATE_STATS_S st = {};
        EXPECT_EQ(0u, SA_GateStats(usC, &st));
        return st;
    };
    // The same kind of socket from two addresses: the gate knows the first and has to ask the
    // owner about the second.
    RawPeer stPeer("127.0.0.1"), stStranger("127.0.0.2");
    struct Row {
        const char *pszName;
        RawPeer *pstFrom;
        const char *pszMethod, *pszUser;
        const char *pszWant;   /* first line's start; nullptr: none; "event": the owner's */
        const char *pszHeader; /* a header the answer carries */
    };
    const Row aRows[] = {
        {"the peer's MESSAGE", &stPeer, "MESSAGE", "anyone", "event", nullptr},
        {"the peer's method the owner does not take", &stPeer, "SUBSCRIBE", "anyone", "SIP/2.0 405",
         "\r\nAllow: MESSAGE, REGISTER, ACK, BYE, CANCEL, INFO, OPTIONS\r\n"},
        {"the peer's NOTIFY of no subscription", &stPeer, "NOTIFY", "anyone", "SIP/2.0 481", nullptr},
        {"a stranger refused", &stStranger, "MESSAGE", "someone", "SIP/2.0 403", nullptr},
        {"a stranger refused with the owner's status", &stStranger, "REGISTER", "nobody", "SIP/2.0 404", nullptr},
        {"a stranger dropped", &stStranger, "MESSAGE", "quiet", nullptr, nullptr},
        {"a stranger let in as a peer", &stStranger, "MESSAGE", "friend", "event", nullptr},
        {"a stranger's OPTIONS is refused first", &stStranger, "OPTIONS", "someone", "SIP/2.0 403", nullptr},
    };
    // Numbers the Call-IDs, so each row is a transaction of its own and not a repeat.
    int s32Call = 0;
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        const uint32_t u32Trans = Trans();
        r.pstFrom->Send(Req(*r.pstFrom, r.pszMethod, r.pszUser, "gate-" + std::to_string(++s32Call)), u16PortC);
        if (r.pszWant != nullptr && strcmp(r.pszWant, "event") == 0) {
            Msg m = WaitType(usC, SAI_MSG_MESSAGE);
            ASSERT_TRUE(m.Valid());
            // A request let through takes exactly one place; the rows that give no event are held
            // to an unchanged count further down.
            EXPECT_EQ(u32Trans + 1, Trans());
            ASSERT_EQ(0u, Answer(usC, m.Head(), 200));
            EXPECT_EQ(0u, r.pstFrom->RecvFinal().find("SIP/2.0 200"));
            continue;
        }
        const std::string str = r.pstFrom->Recv(r.pszWant == nullptr ? 300 : 3000);
        if (r.pszWant == nullptr)
            EXPECT_EQ("", str);
        else
            EXPECT_EQ(0u, str.find(r.pszWant)) << str;
        if (r.pszHeader != nullptr) {
            EXPECT_NE(std::string::npos, str.find(r.pszHeader)) << str;
        }
        EXPECT_EQ(u32Trans, Trans()); /* no place taken */
        EXPECT_FALSE(WaitMsg(usC, [](const SAI_MSG_HEAD_S *) { return true; }, 100).Valid());
    }
    // The 403 for "someone", the 404 for "nobody" and the 403 for the OPTIONS. The dropped request
    // is not among them.
    EXPECT_EQ(3u, Stats().u64Refused);

    /* guests: eight of a source wait for the owner at once, the ninth is
     * told to come back; one answered, the next is let in */
    RawPeer stGuest("127.0.0.3");
    std::vector<Msg> vecGuests;
    for (int i = 0; i < 9; i++)
        stGuest.Send(Req(stGuest, "REGISTER", "guest", "guest-" + std::to_string(i)), u16PortC);
    // The guests' requests are kept unanswered, since it is the waiting ones that use up the share
    // of eight.
    for (int i = 0; i < 8; i++) {
        vecGuests.push_back(WaitType(usC, SAI_MSG_REGISTER));
        ASSERT_TRUE(vecGuests.back().Valid()) << i;
    }
    std::string strBusy = stGuest.Recv();
    EXPECT_EQ(0u, strBusy.find("SIP/2.0 503")) << strBusy;
    EXPECT_NE(std::string::npos, strBusy.find("\r\nRetry-After: 5\r\n")) << strBusy;
    EXPECT_FALSE(WaitType(usC, SAI_MSG_REGISTER, 200).Valid());
    EXPECT_EQ(8u, Stats().u32Guests);
    ASSERT_EQ(0u, Answer(usC, vecGuests[0].Head(), 200));
    EXPECT_EQ(0u, stGuest.RecvFinal().find("SIP/2.0 200"));
    stGuest.Send(Req(stGuest, "REGISTER", "guest", "guest-9"), u16PortC);
    EXPECT_TRUE(WaitType(usC, SAI_MSG_REGISTER).Valid());
    // Nine although the first was answered: the answer freed a waiting place, but the guest is
    // still in this count.
    EXPECT_EQ(9u, Stats().u32Guests);

    /* a stranger is answered at once five times in a row, then twice a
     * second; its datagrams are read twenty in a row, then ten a second */
    RawPeer stLoud("127.0.0.4");
    const SA_GATE_STATS_S stBefore = Stats();
    for (int i = 0; i < 50; i++)
        stLoud.Send(Req(stLoud, "MESSAGE", "someone", "loud-" + std::to_string(i)), u16PortC);
    size_t ulAnswers = 0;
    // Ends at the first 300 ms without a datagram, so the count covers whatever the burst brought
    // back.
    while (!stLoud.Recv(300).empty())
        ulAnswers++;
    EXPECT_EQ(5u, ulAnswers);
    const SA_GATE_STATS_S stLoudStats = Stats();
    // The 50 datagrams split up: 20 are read and 30 are not. Of the 20 read, 5 get their refusal
    // and 15 are turned away in silence.
    EXPECT_EQ(30u, stLoudStats.u64Unread - stBefore.u64Unread);
    EXPECT_EQ(5u, stLoudStats.u64Refused - stBefore.u64Refused);
    EXPECT_EQ(15u, stLoudStats.u64Silent - stBefore.u64Silent);
    // One second of platform time gives back two answers and ten reads. All four requests that
    // follow can be read, but two get an answer.
    SYS_ClockAdvance(1000);
    for (int i = 0; i < 4; i++)
        stLoud.Send(Req(stLoud, "MESSAGE", "someone", "later-" + std::to_string(i)), u16PortC);
    ulAnswers = 0;
    while (!stLoud.Recv(300).empty())
        ulAnswers++;
    EXPECT_EQ(2u, ulAnswers);
    /* ... and the peer is heard as ever */
    stPeer.Send(Req(stPeer, "MESSAGE", "anyone", "peer-after"), u16PortC);
    Msg m = WaitType(usC, SAI_MSG_MESSAGE);
    ASSERT_TRUE(m.Valid());
    ASSERT_EQ(0u, Answer(usC, m.Head(), 200));
    EXPECT_EQ(0u, stPeer.RecvFinal().find("SIP/2.0 200"));

    /* a closed stack is gone for every later call */
    EXPECT_EQ(0u, SA_Close(usC));
    // The handle is looked at before the null pointer, so the error is the missing stack.
    EXPECT_EQ(SA_ERR_STACK_NOT_EXIST, SA_GateStats(usC, nullptr));
    EXPECT_EQ(SA_ERR_STACK_NOT_EXIST, Answer(usC, vecGuests[1].Head(), 200));
    // Handles are given out again, and a later stack with this one should not find old messages in
    // its queue.
    Drain(usC);
}

/* What the sender puts on the wire, seen by a plain socket. */
TEST_F(SadptStack, SenderWireCases)
{
    RawPeer peer;
    {
        SCOPED_TRACE("a body record without body type: no body, no Content-Type");
        Build b;
        SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_MESSAGE, b.Head());
        b.Addr(SAI_IE_TYPE_FROM, kIdA, s_u16PortA).Addr(SAI_IE_TYPE_TO, kIdB, peer.u16Port);
        b.ReqLine(kIdB, peer.u16Port).Contact(kIdA, s_u16PortA);
        auto up = std::make_unique<SAI_IE_BODY_S>();
        memset(up.get(), 0, sizeof(*up));
        // Length and text are set but the body type flag is not, which is the case to be shown.
        up->u32BodyLen = 5;
        memcpy(up->szBody, "hello", 5);
        b.Add(SAI_IE_TYPE_BODY, *up);
        SAI_IE_EVENT_S stEv = {};
        stEv.u32Len = SAI_SetText(stEv.szEvent, 32, "Catalog");
        // The event field comes behind the body, so its arrival shows that the skipped body did
        // not end the reading of the fields.
        b.Add(SAI_IE_TYPE_EVENT, stEv);
        ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
        std::string str = peer.Recv();
        ASSERT_EQ(0u, str.find("MESSAGE sip:" + std::string(kIdB) + "@127.0.0.1:" + std::to_string(peer.u16Port)));
        EXPECT_EQ(std::string::npos, str.find("Content-Type"));
        EXPECT_EQ(std::string::npos, str.find("hello"));
        EXPECT_NE(std::string::npos, str.find("Event: Catalog"));
        EXPECT_NE(std::string::npos, str.find(";rport"));
    }
    {
        SCOPED_TRACE("the status field decides: 200 under type 7 goes out as 200");
        peer.Send(RawRequest("MESSAGE", peer.u16Port, s_u16PortB, "", "", "<a/>", "wire-1"), s_u16PortB);
        Msg m = WaitType(s_usB, SAI_MSG_MESSAGE);
        ASSERT_TRUE(m.Valid());
        Build a;
        // Names nothing but the transaction, which suffices for an answer. The message type says
        // failure while the status line says 200.
        SAI_CreatMsgHeader(s_usB, 0, ~0u, ~0u, ~0u, m.Head()->tid, SAI_MSG_MESSAGE, SAI_MSG_RSP_FAILURE, a.Head());
        a.Status(200);
        ASSERT_EQ(0u, SA_SipMsgSend(a.Head()));
        EXPECT_EQ(0u, peer.RecvFinal().find("SIP/2.0 200"));
    }
}

TEST_F(SadptStack, UnansweredMessageGivesMadeUp408)
{
    RawPeer silent;
    Build b = Request(s_usA, SAI_MSG_MESSAGE, 0x04000077);
    /* Aim at the silent socket. */
    Build b2;
    SAI_CreatMsgHeader(s_usA, 0x04000077, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, SAI_MSG_MESSAGE,
                       b2.Head());
    // Request would address the other stack, so this message gets its To and request line by hand.
    b2.Addr(SAI_IE_TYPE_FROM, kIdA, s_u16PortA).Addr(SAI_IE_TYPE_TO, kIdB, silent.u16Port).ReqLine(kIdB, silent.u16Port);
    b2.Contact(kIdA, s_u16PortA);
    ASSERT_EQ(0u, SA_SipMsgSend(b2.Head()));
    // Makes sure the request has gone out, and so its timer runs, before the clock is moved.
    ASSERT_FALSE(silent.Recv().empty());
    /* Timer F: 64 T1 of platform time. */
    for (int i = 0; i < 34; i++) {
        // 64 times 500 ms is 32 s, and 34 steps go past that. Small steps with a short real pause
        // let the stack act on each second as it passes.
        SYS_ClockAdvance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    /* Other tests' requests to peers long gone time out here as well. */
    Msg rsp = WaitMsg(s_usA, [](const SAI_MSG_HEAD_S *p) {
        // The control id has to be checked too, or a 408 for another test's request could be taken
        // for ours.
        return p->u32MsgType == SAI_MSG_RSP_FAILURE && p->u32CtlId == 0x04000077u;
    });
    ASSERT_TRUE(rsp.Valid());
    EXPECT_EQ(408, rsp.Status());
    EXPECT_EQ(33u, rsp.Head()->u32ReqMsgType);
    SAI_IE_FROM_S stTo;
    EXPECT_EQ(0u, SAI_ReadIE(rsp.Head(), SAI_IE_TYPE_TO, &stTo));
    // The made-up answer takes its To from the request, so the port of the silent socket shows
    // which request failed.
    EXPECT_EQ(silent.u16Port, stTo.u16Port);
    const SAI_IE_S *pstIE = nullptr;
    EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(rsp.Head(), SAI_IE_TYPE_CALL_ID, &pstIE));
    (void)b;
}

TEST_F(SadptStack, SenderRefusals)
{
    struct {
        const char *pszName;
        // Every row fills a fresh message, and the check is the value returned by the send. Ports
        // 1 and 2 are mere placeholders, as these messages are to be refused.
        std::function<void(Build &)> fn;
        uint32_t u32Want;
    } const aRows[] = {
        {"no contact", [](Build &b) {
             SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_MESSAGE, b.Head());
             b.Addr(SAI_IE_TYPE_FROM, kIdA, 1).Addr(SAI_IE_TYPE_TO, kIdB, 2).ReqLine(kIdB, 2);
         }, SAI_ERR_IE_NOT_FOUND},
        {"LF in user", [](Build &b) {
             SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_MESSAGE, b.Head());
             // Sent as it is, this user would end the From line early and begin a header line of
             // its own.
             b.Addr(SAI_IE_TYPE_FROM, "a\r\nX-Evil: 1", 1).Addr(SAI_IE_TYPE_TO, kIdB, 2).ReqLine(kIdB, 2).Contact(kIdA, 1);
         }, 102u},
        {"LF in Event", [](Build &b) {
             SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_MESSAGE, b.Head());
             b.Addr(SAI_IE_TYPE_FROM, kIdA, 1).Addr(SAI_IE_TYPE_TO, kIdB, 2).ReqLine(kIdB, 2).Contact(kIdA, 1);
             SAI_IE_EVENT_S stEv = {};
             // The text is shorter than the 32 bytes of the field, so the line break reaches the
             // sender uncut.
             stEv.u32Len = SAI_SetText(stEv.szEvent, 32, "Catalog\r\nX: 1");
             b.Add(SAI_IE_TYPE_EVENT, stEv);
         }, 102u},
        {"CR in Subject", [](Build &b) {
             SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_INVITE, b.Head());
             b.Addr(SAI_IE_TYPE_FROM, kIdA, 1).Addr(SAI_IE_TYPE_TO, kIdB, 2).ReqLine(kIdB, 2).Contact(kIdA, 1);
             SAI_IE_SUBJECT_S stSubj = {};
             // A carriage return without a line feed is enough for the refusal.
             SAI_SetText(stSubj.szText, 128, "a:0\rb:0");
             b.Add(SAI_IE_TYPE_SUBJECT, stSubj);
         }, 102u},
        {"unknown type", [](Build &b) { SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, 14, b.Head()); },
         SAI_ERR_MSG_TYPE},
        {"reserved type 2", [](Build &b) { SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, ~0u, 255, 2, b.Head()); },
         SAI_ERR_MSG_TYPE},
        {"no stack", [](Build &b) { SAI_CreatMsgHeader(0x7777, 1, ~0u, ~0u, ~0u, ~0u, 255, 33, b.Head()); },
         SA_ERR_STACK_NOT_EXIST},
        {"answer without status", [](Build &b) { SAI_CreatMsgHeader(s_usA, 1, ~0u, ~0u, ~0u, 5, 33, 8, b.Head()); },
         SAI_ERR_IE_NOT_FOUND},
    };
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszName);
        Build b;
        r.fn(b);
        EXPECT_EQ(r.u32Want, SA_SipMsgSend(b.Head()));
    }
}

/* The peer's answer to a request it got: its Vias, From, Call-ID and
 * CSeq, the To with the peer's tag, and extra header lines. */
std::string RawAnswer(const std::string &strReq, const char *pszStatus, const std::string &strToTag,
                      const std::string &strExtra = "")
{
    std::string s = std::string("SIP/2.0 ") + pszStatus + "\r\n";
    // Starts behind the request line, which has no counterpart in the answer.
    size_t ulPos = strReq.find("\r\n") + 2;
    while (ulPos < strReq.size()) {
        size_t ulEnd = strReq.find("\r\n", ulPos);
        std::string strLine = strReq.substr(ulPos, ulEnd - ulPos);
        ulPos = ulEnd + 2;
        // The empty line ends the headers, so a body that contains something like "To:" is not
        // searched.
        if (strLine.empty())
            break;
        for (const char *pszName : {"Via:", "From:", "Call-ID:", "CSeq:"})
            if (strLine.compare(0, strlen(pszName), pszName) == 0)
                s += strLine + "\r\n";
        // A request inside a dialog already has the peer's tag in its To, and the caller then
        // passes an empty one so that it is not added twice.
        if (strLine.compare(0, 3, "To:") == 0)
            s += strLine + (strToTag.empty() ? "" : ";tag=" + strToTag) + "\r\n";
    }
    return s + strExtra + "Content-Length: 0\r\n\r\n";
}

/* One header's value in a message text ("" when absent). */
std::string HeaderOf(const std::string &strMsg, const std::string &strName)
{
    // The CR LF in front ties the name to the start of a line; "To" cannot match inside another
    // header. The first line of the message is not found this way.
    size_t ulPos = strMsg.find("\r\n" + strName + ": ");
    if (ulPos == std::string::npos)
        return {};
    // Steps over CR LF, the name, the colon and the blank: for "To" that is 2 + 4 = 6 characters.
    ulPos += strName.size() + 4;
    return strMsg.substr(ulPos, strMsg.find("\r\n", ulPos) - ulPos);
}

/* The next datagram from the stack that starts with the text, skipping
 * provisional answers and anything else. */
std::string RecvStarting(RawPeer &peer, const std::string &strStart, uint32_t u32Ms = 3000)
{
    // Looks at 20 datagrams at most, each with the full wait, and an empty result means that
    // nothing fitting came.
    for (int i = 0; i < 20; i++) {
        std::string str = peer.Recv(u32Ms);
        if (str.empty() || str.compare(0, strStart.size(), strStart) == 0)
            return str;
    }
    return {};
}

/* A camera's 2xx ACKed by the owner 35 s of platform time later: the
 * camera's repeats meanwhile bring no event and no ACK of the layer's own;
 * after the owner's ACK every repeated 2xx is ACKed again, still without
 * an event. */
TEST_F(SadptStack, CameraTwoXxAckedLateThenReAcked)
{
    RawPeer cam;
    Build b;
    SAI_CreatMsgHeader(s_usA, 0x05000031, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_INVITE, b.Head());
    b.Addr(SAI_IE_TYPE_FROM, kIdA, s_u16PortA).Addr(SAI_IE_TYPE_TO, kIdB, cam.u16Port);
    SAI_IE_SUBJECT_S stSubj = {};
    SAI_SetText(stSubj.szText, 128, "a:0,b:0");
    b.Add(SAI_IE_TYPE_SUBJECT, stSubj).ReqLine(kIdB, cam.u16Port).Contact(kIdA, s_u16PortA);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    std::string strInv = RecvStarting(cam, "INVITE ");
    ASSERT_FALSE(strInv.empty());
    // Copies the Via, From, Call-ID and CSeq of the INVITE really received, so that A can match
    // it; the tag cam1 and the Contact are what the later ACK must use.
    const std::string str200 =
        RawAnswer(strInv, "200 OK", "cam1", "Contact: <sip:cam@127.0.0.1:" + std::to_string(cam.u16Port) + ">\r\n");
    cam.Send(str200, s_u16PortA);
    Msg ok = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(ok.Valid());
    EXPECT_EQ(0x05000031u, ok.Head()->u32CtlId);

    /* Nothing more of this call reaches the owner (other tests' requests
     * may time out meanwhile). */
    const uint32_t cid = ok.Head()->cid, did = ok.Head()->did;
    // Accepts anything that belongs to this call by any of its three ids, so the two silent checks
    // cover every kind of message about it.
    auto fnOfCall = [cid, did](const SAI_MSG_HEAD_S *p) {
        return p->cid == cid || p->did == did || p->u32CtlId == 0x05000031u;
    };
    /* The camera repeats its 2xx while the owner takes its time. */
    for (int s = 0; s < 35; s++) {
        SYS_ClockAdvance(1000);
        // Repeats in seconds 4, 14, 24 and 34, so the last comes after 32 s, the time a client
        // would normally keep the INVITE.
        if (s % 10 == 4)
            cam.Send(str200, s_u16PortA);
    }
    EXPECT_FALSE(WaitMsg(s_usA, fnOfCall, 300).Valid());
    EXPECT_EQ("", RecvStarting(cam, "ACK ", 200)); /* nobody ACKs before the owner */

    Build ack;
    SAI_CreatMsgHeader(s_usA, 0x05000031, ~0u, ok.Head()->cid, ok.Head()->did, ~0u, 255, SAI_MSG_ACK, ack.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(ack.Head()));
    std::string strAck = RecvStarting(cam, "ACK ");
    ASSERT_FALSE(strAck.empty());
    // The ACK goes to the address in the camera's Contact, not to the one the INVITE was sent to.
    EXPECT_EQ(0u, strAck.find("ACK sip:cam@127.0.0.1:" + std::to_string(cam.u16Port)));
    EXPECT_NE(std::string::npos, HeaderOf(strAck, "To").find("tag=cam1"));
    // The ACK has the number of the INVITE with its own method: "1 INVITE" would call for "1 ACK".
    EXPECT_EQ(HeaderOf(strInv, "CSeq").substr(0, HeaderOf(strInv, "CSeq").find(' ')) + " ACK", HeaderOf(strAck, "CSeq"));
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        cam.Send(str200, s_u16PortA);
        // The repeated ACK has to be the same text to the last byte, not one built anew.
        EXPECT_EQ(strAck, RecvStarting(cam, "ACK "));
    }
    EXPECT_FALSE(WaitMsg(s_usA, fnOfCall, 300).Valid());

    Build bye;
    SAI_CreatMsgHeader(s_usA, 0x05000031, ~0u, ok.Head()->cid, ok.Head()->did, ~0u, 255, SAI_MSG_BYE, bye.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(bye.Head()));
    std::string strBye = RecvStarting(cam, "BYE ");
    ASSERT_FALSE(strBye.empty());
    // The answer lets the BYE's transaction finish here, so that it does not time out in the
    // middle of another test.
    cam.Send(RawAnswer(strBye, "200 OK", ""), s_u16PortA);
}

/* A platform's subscription to us, refreshed inside its dialog: the
 * refresh is the same kind of event with the same did, and each 2xx says
 * how long the subscription now lasts even when the owner leaves it out. */
TEST_F(SadptStack, PeerSubscribeRefreshKeepsDialog)
{
    RawPeer plat;
    // One Call-ID for the subscription and its refreshes; with the tags it is what identifies the
    // dialog.
    const std::string strCallId = "sub-refresh-1";
    std::string strSub = RawRequest("SUBSCRIBE", plat.u16Port, s_u16PortB,
                                    "Event: Catalog\r\nExpires: 3600\r\nContact: <sip:plat@127.0.0.1:" +
                                        std::to_string(plat.u16Port) + ">\r\n",
                                    "", "", strCallId);
    plat.Send(strSub, s_u16PortB);
    Msg sub = WaitType(s_usB, SAI_MSG_SUBSCRIBE);
    ASSERT_TRUE(sub.Valid());
    const uint32_t did = sub.Head()->did;
    EXPECT_NE(0xFFFFFFFFu, did);
    ASSERT_EQ(0u, Answer(s_usB, sub.Head(), 200));
    std::string str200 = RecvStarting(plat, "SIP/2.0 200");
    ASSERT_FALSE(str200.empty());
    // The owner's answer held no Expires, so this value is the layer's, taken from the request.
    EXPECT_EQ("3600", HeaderOf(str200, "Expires"));
    std::string strTo = HeaderOf(str200, "To");
    ASSERT_NE(std::string::npos, strTo.find(";tag="));
    // The tag B chose. A refresh has to carry it in To, or it would be a new subscription.
    std::string strTag = strTo.substr(strTo.find(";tag=") + 5);

    struct {
        // Later requests of a dialog need a rising CSeq, and the new times of 1800 and 600 show
        // that the answer follows the refresh and not the first request.
        const char *pszCSeq, *pszExpires, *pszBranch;
    } const aRows[] = {{"2", "1800", "z9hG4bKrefresh2"}, {"3", "600", "z9hG4bKrefresh3"}};
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszCSeq);
        std::string strRef = RawRequest("SUBSCRIBE", plat.u16Port, s_u16PortB,
                                        std::string("Event: Catalog\r\nExpires: ") + r.pszExpires +
                                            "\r\nContact: <sip:plat@127.0.0.1:" + std::to_string(plat.u16Port) + ">\r\n",
                                        strTag, "", strCallId);
        strRef.replace(strRef.find("CSeq: 1 "), 8, std::string("CSeq: ") + r.pszCSeq + " ");
        // The branch made by RawRequest would be the same as before, since Call-ID and method are,
        // and the refresh would then pass for a retransmission.
        size_t ulB = strRef.find("branch=") + 7;
        strRef.replace(ulB, strRef.find("\r\n", ulB) - ulB, r.pszBranch);
        plat.Send(strRef, s_u16PortB);
        Msg ref = WaitType(s_usB, SAI_MSG_SUBSCRIBE);
        ASSERT_TRUE(ref.Valid());
        EXPECT_EQ(did, ref.Head()->did);
        SAI_IE_U32_S stExp = {};
        ASSERT_EQ(0u, SAI_ReadIE(ref.Head(), SAI_IE_TYPE_EXPIRES, &stExp));
        EXPECT_EQ(static_cast<uint32_t>(atoi(r.pszExpires)), stExp.u32Value);
        ASSERT_EQ(0u, Answer(s_usB, ref.Head(), 200));
        std::string strOk = RecvStarting(plat, "SIP/2.0 200");
        ASSERT_FALSE(strOk.empty());
        EXPECT_EQ(r.pszExpires, HeaderOf(strOk, "Expires"));
        EXPECT_NE(std::string::npos, HeaderOf(strOk, "To").find(";tag=" + strTag));
    }
    /* Our NOTIFY still goes in that dialog, to the peer's Contact. */
    Build n;
    // Names the dialog only by the did from the first event, which must have outlived two
    // refreshes.
    SAI_CreatMsgHeader(s_usB, 0x03000041, ~0u, ~0u, did, ~0u, 255, SAI_MSG_INSUB_NOTIFY, n.Head());
    SAI_IE_SUBSCRIPTION_STATE_S stState = {1, 0, 0};
    SAI_IE_EVENT_S stEv = {};
    stEv.u32Len = SAI_SetText(stEv.szEvent, 32, "Catalog");
    n.Add(SAI_IE_TYPE_SUBSCRIPTION_STATE, stState).Add(SAI_IE_TYPE_EVENT, stEv);
    ASSERT_EQ(0u, SA_SipMsgSend(n.Head()));
    std::string strNotify = RecvStarting(plat, "NOTIFY ");
    ASSERT_FALSE(strNotify.empty());
    // The target is the Contact given with the subscription, user "plat", and not the From
    // address.
    EXPECT_EQ(0u, strNotify.find("NOTIFY sip:plat@127.0.0.1:" + std::to_string(plat.u16Port)));
    EXPECT_EQ(strCallId, HeaderOf(strNotify, "Call-ID"));
    plat.Send(RawAnswer(strNotify, "200 OK", ""), s_u16PortB);
    // Taking in the answer also shows that the NOTIFY's transaction was matched.
    EXPECT_TRUE(WaitMsg(s_usB, [](const SAI_MSG_HEAD_S *p) { return p->u32CtlId == 0x03000041u; }).Valid());
}

/* Where a request goes when its request line names no port: 5060 of the
 * named host (a host name is looked up), as the tap sees it leave. */
std::mutex g_mtxDest;
// Woken by DestTap after each packet, so the test need not poll the list.
std::condition_variable g_cvDest;
std::vector<std::pair<std::string, uint16_t>> g_vecDest; /* first line, destination port */

// Passes the packet on to Tap first, so the capture stays complete while this tap is in place. Tap
// has released its lock before the one here is taken.
void DestTap(const char *pData, size_t szLen, uint32_t u32DstIp, uint16_t u16DstPort, uint16_t u16SrcPort)
{
    Tap(pData, szLen, u32DstIp, u16DstPort, u16SrcPort);
    std::string_view sv(pData, szLen);
    std::lock_guard<std::mutex> lk(g_mtxDest);
    // Other destinations are left out, which also makes the host name row prove that "localhost"
    // was looked up to 127.0.0.1.
    if (u32DstIp == 0x7F000001u)
        g_vecDest.emplace_back(std::string(sv.substr(0, sv.find("\r\n"))), u16DstPort);
    g_cvDest.notify_all();
}

TEST_F(SadptStack, RequestLineWithoutPortGoesTo5060)
{
    struct {
        const char *pszName;
        uint16_t u16HostType;
        const char *pszHost;
        const char *pszWantLine;
    } const aRows[] = {
        {"IPv4 host", SAI_HOST_IPV4, nullptr, "MESSAGE sip:34020000001320000077@127.0.0.1:5060 SIP/2.0"},
        {"host name", SAI_HOST_NAME, "localhost", "MESSAGE sip:localhost:5060 SIP/2.0"},
    };
    UA_SetSendTap(DestTap);
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszName);
        {
            std::lock_guard<std::mutex> lk(g_mtxDest);
            // Entries of the row before would otherwise remain and could be mistaken for this
            // one's.
            g_vecDest.clear();
        }
        Build b;
        SAI_CreatMsgHeader(s_usA, 0x04000051, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_MESSAGE, b.Head());
        b.Addr(SAI_IE_TYPE_FROM, kIdA, s_u16PortA).Addr(SAI_IE_TYPE_TO, "34020000001320000077", 5060);
        // The port flag stays 0 on purpose: filling in the port is what the layer has to do.
        SAI_IE_REQ_LINE_S stReq = {};
        stReq.u8UserPresent = 1;
        stReq.u16UserLen = SAI_SetText(stReq.szUser, 64, "34020000001320000077");
        stReq.u16HostType = r.u16HostType;
        if (r.pszHost != nullptr)
            stReq.u16HostLen = SAI_SetText(stReq.szHost, 64, r.pszHost);
        else
            stReq.u32Ip = Ip("127.0.0.1");
        b.Add(SAI_IE_TYPE_REQUEST_LINE, stReq).Contact(kIdA, s_u16PortA);
        ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
        /* Other tests' requests may be resent meanwhile: ours by its line. */
        std::unique_lock<std::mutex> lk(g_mtxDest);
        // Called by wait_for with the lock held, so it may read the list.
        auto fnOurs = [&] {
            for (const auto &pr : g_vecDest)
                if (pr.first == r.pszWantLine)
                    return true;
            return false;
        };
        ASSERT_TRUE(g_cvDest.wait_for(lk, std::chrono::seconds(5), fnOurs));
        for (const auto &pr : g_vecDest) {
            if (pr.first == r.pszWantLine) {
                // Nobody has to listen on 5060: the tap shows the port as the packet leaves. The
                // first line only proves what was written into the message, so the destination is
                // checked on its own.
                EXPECT_EQ(5060, pr.second);
            }
        }
    }
    // Back to the plain capture for the tests that follow.
    UA_SetSendTap(Tap);
}

/* "sip-stack-list" on the module that owns the stacks, run through the
 * control socket: one row per stack with its port and counters. */
TEST_F(SadptStack, StackListPrint)
{
    // The stacks belong to module handles without a real module here, so one is started just to
    // carry the command.
    CORE_MOD_INFO_S stInfo = {};
    snprintf(stInfo.szModName, sizeof(stInfo.szModName), "sipowner");
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hMod));
    ASSERT_EQ(0u, BP_ModStart(hMod));
    ASSERT_EQ(0u, SA_MT_RegCmds(hMod));
    EXPECT_NE(0u, SA_MT_RegCmds(hMod)); /* once per module */
    const std::string strOut = TestRunMt("run sipowner sip-stack-list");
    EXPECT_NE(std::string::npos, strOut.find("SipHandle   ModHandle   TransType   Port        SipToSend")) << strOut;
    for (uint16_t us : {s_usA, s_usB}) {
        uint16_t u16Port = 0;
        ASSERT_TRUE(SA_StackInfo(us, &u16Port, nullptr, nullptr));
        char szRow[64];
        // Starts with a line break and a blank, then columns of 12 characters aligned left. The
        // row is compared up to the port; the counters behind it depend on earlier tests.
        snprintf(szRow, sizeof(szRow), "\n %-12u%-12u%-12s%-12u", us, us == s_usA ? 7u : 8u, "UDP", u16Port);
        EXPECT_NE(std::string::npos, strOut.find(szRow)) << szRow << " in " << strOut;
    }
    BP_MT_ResetAll(); /* the control socket lives under this suite's root */
    EXPECT_EQ(0u, BP_ModDeInit(hMod));
}

/* ---- sipp as the independent peer ---- */

/* Copies of sipp's thrice-sent MESSAGE taken in so far: the owner answers
 * only once all three are in, or sipp would meet the answer between its
 * sends and call it unexpected. */
std::mutex g_mtxThrice;
std::condition_variable g_cvThrice;
// Guarded by g_mtxThrice; counts copies as they reach a stack, before it decides whether they are
// repeats.
int g_s32ThriceIn = 0;

void ThriceTap(const char *pData, size_t szLen, uint32_t, uint16_t, uint16_t)
{
    // Other tests' packets pass here too, so only sipp's own branch prefix is counted.
    if (std::string_view(pData, szLen).find("branch=z9hG4bK-thrice-") == std::string_view::npos)
        return;
    std::lock_guard<std::mutex> lk(g_mtxThrice);
    g_s32ThriceIn++;
    g_cvThrice.notify_all();
}

TEST_F(SadptStack, SippMessageThriceOneEvent)
{
    // Before the tap goes in, so that no copy is counted and then wiped out.
    g_s32ThriceIn = 0;
    UA_SetRecvTap(ThriceTap);
    /* The owner answers each MESSAGE event once, after the third copy. */
    std::atomic<bool> bRun{true};
    // Counted in the helper thread and read by the test after the join.
    std::atomic<int> s32Events{0};
    std::thread th([&] {
        while (bRun) {
            // The short wait lets the loop look at bRun again soon after the test is done.
            Msg m = WaitType(s_usB, SAI_MSG_MESSAGE, 200);
            if (m.Valid()) {
                s32Events++;
                std::unique_lock<std::mutex> lk(g_mtxThrice);
                // Waiting gives up the lock, so ThriceTap can count meanwhile. The 10 s bound
                // sends the answer even if a copy got lost, and the count below then shows it.
                g_cvThrice.wait_for(lk, std::chrono::seconds(10), [] { return g_s32ThriceIn >= 3; });
                // Released before the answer goes out, so that sending does not happen under the
                // tap's lock.
                lk.unlock();
                Answer(s_usB, m.Head(), 200);
            }
        }
    });
    auto up = Sipp("sadpt_msg_thrice.xml", true, {"-m", "1"});
    int s32Code = -1;
    EXPECT_TRUE(up->Wait(20000, &s32Code));
    EXPECT_EQ(0, s32Code) << up->Stderr();
    // Stop, join, then take the tap off: after that nobody writes the counters compared below.
    bRun = false;
    th.join();
    UA_SetRecvTap(nullptr);
    EXPECT_EQ(3, g_s32ThriceIn);
    EXPECT_EQ(1, s32Events.load());
}

TEST_F(SadptStack, SippOur2xxUntilAck)
{
    ClockRunner clock; /* Timer G's repeats need platform time to pass */
    clock.Start();
    // sipp's own message log is read afterwards, as it shows how often the 200 really arrived.
    std::string strTrace = s_pRoot->Dir() + "/invite_2xx_messages.log";
    auto up = Sipp("sadpt_invite_2xx.xml", true, {"-m", "1", "-trace_msg", "-message_file", strTrace});
    Msg inv = WaitType(s_usB, SAI_MSG_INVITE, 10000);
    ASSERT_TRUE(inv.Valid());
    ASSERT_EQ(0u, Answer(s_usB, inv.Head(), 200, [](Build &a) { a.Body("application", "sdp", "v=0\r\n"); }));
    Msg ack = WaitType(s_usB, SAI_MSG_ACK, 15000);
    EXPECT_TRUE(ack.Valid());
    if (ack.Valid()) {
        EXPECT_EQ(inv.Head()->did, ack.Head()->did);
    }
    int s32Code = -1;
    EXPECT_TRUE(up->Wait(20000, &s32Code));
    EXPECT_EQ(0, s32Code) << up->Stderr();
    std::ifstream ifs(strTrace);
    std::string strLog((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    size_t ul200 = 0;
    // The line break in front limits the hits to lines that begin with the status line.
    for (size_t ulPos = 0; (ulPos = strLog.find("\nSIP/2.0 200", ulPos)) != std::string::npos; ulPos++)
        ul200++;
    EXPECT_GE(ul200, 2u); /* sent again before the ACK */
    EXPECT_NE(std::string::npos, strLog.find("SIP/2.0 100")); /* at once, before the owner */
}

TEST_F(SadptStack, SippSilentCameraNoEvent)
{
    auto up = Sipp("sadpt_invite_silent.xml", false, {"-m", "1"});
    // sipp needs time to start, and an INVITE sent before it listens would meet a closed port.
    ASSERT_TRUE(up->WaitFor([] { return VmpUdpPortBound(s_u16Sipp); }, kTestProcessWaitMs)) << "sipp never listened";
    Build b;
    // Sent from B this time, with B as the caller and sipp in the camera's place.
    SAI_CreatMsgHeader(s_usB, 0x05000009, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_INVITE, b.Head());
    b.Addr(SAI_IE_TYPE_FROM, kIdB, s_u16PortB).Addr(SAI_IE_TYPE_TO, "34020000001320000009", s_u16Sipp);
    SAI_IE_SUBJECT_S stSubj = {};
    SAI_SetText(stSubj.szText, 128, "a:0,b:0");
    b.Add(SAI_IE_TYPE_SUBJECT, stSubj).ReqLine("34020000001320000009", s_u16Sipp).Contact(kIdB, s_u16PortB);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    int s32Code = -1;
    EXPECT_TRUE(up->Wait(20000, &s32Code));
    EXPECT_EQ(0, s32Code) << up->Stderr();
    for (int i = 0; i < 40; i++) {
        // 40 s altogether, past the 32 s after which an unanswered MESSAGE brings a made-up 408.
        // Here the owner of B must get nothing.
        SYS_ClockAdvance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(WaitMsg(s_usB, [](const SAI_MSG_HEAD_S *) { return true; }, 500).Valid());
}

/* Our REGISTER's Authorization as sipp's registrar checks it. */
TEST_F(SadptStack, SippVerifiesOurDigest)
{
    auto up = Sipp("sadpt_verifyauth.xml", false, {"-m", "1"});
    ASSERT_TRUE(up->WaitFor([] { return VmpUdpPortBound(s_u16Sipp); }, kTestProcessWaitMs)) << "sipp never listened";
    const char *pszCam = "34020000001320000009";
    Build b;
    SAI_CreatMsgHeader(s_usB, 0x01000001, ~0u, ~0u, ~0u, ~0u, 255, SAI_MSG_REGISTER, b.Head());
    // From and To are the same address: a device registers itself, and the registrar is named in
    // the request line alone.
    b.Addr(SAI_IE_TYPE_FROM, pszCam, s_u16PortB).Addr(SAI_IE_TYPE_TO, pszCam, s_u16PortB);
    b.ReqLine("34020000002000000001", s_u16Sipp).Contact(pszCam, s_u16PortB);
    ASSERT_EQ(0u, SA_SipMsgSend(b.Head()));
    Msg chal = WaitType(s_usB, SAI_MSG_RSP_FAILURE, 10000);
    ASSERT_TRUE(chal.Valid());
    ASSERT_EQ(401, chal.Status());
    SAI_IE_WWW_AUTHENTICATE_S stW;
    ASSERT_EQ(0u, SAI_ReadIE(chal.Head(), SAI_IE_TYPE_WWW_AUTHENTICATE, &stW));
    SG_AUTH_INFO_S stAuth = {};
    snprintf(stAuth.szPassword, sizeof(stAuth.szPassword), "12345678");
    SG_AUTHORIZATION_FIELD_S stAz = {};
    auto &v = stAz.stValue;
    v.stScheme.u16Len = SAI_SetText(v.stScheme.szText, 32, "Digest");
    auto put = [](auto &g, const std::string &str) {
        g.u8Present = 1;
        g.u16Len = SAI_SetText(g.szText, sizeof(g.szText), str.c_str(), true);
    };
    put(v.stUserName, std::string("\"") + pszCam + "\"");
    // Realm and nonce are handed back as received, quotes included, because the digest function
    // expects them quoted.
    put(v.stRealm, stW.stRealm.szText);
    put(v.stNonce, std::string(stW.stNonce.szText, std::min<size_t>(stW.stNonce.u16Len, 64)));
    // Has to agree with the request line sent below, user and port alike, as the digest is made
    // over it.
    put(v.stUri, "\"sip:34020000002000000001@127.0.0.1:" + std::to_string(s_u16Sipp) + "\"");
    put(v.stAlgorithm, "MD5");
    char szResp[64] = {};
    ASSERT_EQ(0u, SG_CalcAuthResponse(&stAuth, &stAz, szResp));
    put(v.stResponse, szResp);
    Build b2;
    // The rid from the challenge joins this request to the registration already begun.
    SAI_CreatMsgHeader(s_usB, 0x01000001, chal.Head()->rid, ~0u, ~0u, ~0u, 255, SAI_MSG_REGISTER, b2.Head());
    b2.Addr(SAI_IE_TYPE_FROM, pszCam, s_u16PortB).Addr(SAI_IE_TYPE_TO, pszCam, s_u16PortB);
    b2.ReqLine("34020000002000000001", s_u16Sipp).Contact(pszCam, s_u16PortB).Add(SAI_IE_TYPE_AUTHORIZATION, v);
    ASSERT_EQ(0u, SA_SipMsgSend(b2.Head()));
    Msg ok = WaitType(s_usB, SAI_MSG_RSP_SUCCESS, 10000);
    EXPECT_TRUE(ok.Valid()) << up->Stderr();
    int s32Code = -1;
    EXPECT_TRUE(up->Wait(20000, &s32Code));
    // The exit code is sipp's verdict on the digest: the scenario has to end well, not just our
    // side of it.
    EXPECT_EQ(0, s32Code) << up->Stderr();
}

/* sipp's own digest answer against our check: right and wrong password. */
TEST_F(SadptStack, SippDigestCheckedByUs)
{
    for (const char *pszPw : {"12345678", "wrong-one"}) {
        SCOPED_TRACE(pszPw);
        // The round with the other password may have left messages in the queue.
        Drain(s_usB);
        auto up = Sipp("sadpt_register_auth.xml", true, {"-m", "1", "-au", "34020000001320000009", "-ap", pszPw});
        SG_AUTH_INFO_S stAuth = {};
        snprintf(stAuth.szPassword, sizeof(stAuth.szPassword), "12345678");
        snprintf(stAuth.szRealm, sizeof(stAuth.szRealm), "3402000000");
        Msg r1 = WaitType(s_usB, SAI_MSG_REGISTER, 10000);
        ASSERT_TRUE(r1.Valid());
        SG_WWW_AUTHENTICATE_FIELD_S stChal = {};
        ASSERT_EQ(0u, SG_MakeWWWAuthenticate(&stAuth, &stChal));
        ASSERT_EQ(0u, Answer(s_usB, r1.Head(), 401, [&](Build &a) { a.Add(SAI_IE_TYPE_WWW_AUTHENTICATE, stChal.stValue); }));
        // A repeat of the first REGISTER may still be queued, so the one wanted is known by its
        // Authorization field.
        Msg r2 = WaitMsg(s_usB, [](const SAI_MSG_HEAD_S *p) {
            const SAI_IE_S *pstIE = nullptr;
            return p->u32MsgType == SAI_MSG_REGISTER && SAI_GetMsgIE(p, SAI_IE_TYPE_AUTHORIZATION, &pstIE) == 0;
        }, 10000);
        ASSERT_TRUE(r2.Valid());
        SG_AUTHORIZATION_FIELD_S stGot = {};
        ASSERT_EQ(0u, SAI_ReadIE(r2.Head(), SAI_IE_TYPE_AUTHORIZATION, &stGot.stValue));
        uint32_t u32Check = SG_ValidateMD5(&stAuth, &stGot);
        // Our side knows 12345678 in both rounds, and only what sipp was told to use changes.
        EXPECT_EQ(strcmp(pszPw, "12345678") == 0 ? 0u : SG_E_AUTH_FAIL, u32Check);
        // The scenario gets 200 or 403 according to the check, and its exit code is expected to be
        // 0 either way.
        ASSERT_EQ(0u, Answer(s_usB, r2.Head(), u32Check == 0 ? 200 : 403));
        int s32Code = -1;
        EXPECT_TRUE(up->Wait(20000, &s32Code));
        EXPECT_EQ(0, s32Code) << up->Stderr();
    }
}

/* 2000 distinct MESSAGEs at once: the server transactions stop at the
 * board's bound (503 beyond, no event), while the requests of open dialogs
 * still pass; the unanswered ones are freed after their time. */
TEST_F(SadptStack, BoundsHoldUnderFlood)
{
    /* An answered call (for BYE) and an unanswered one (for CANCEL). */
    SAI_IE_SUBJECT_S stSubj = {};
    SAI_SetText(stSubj.szText, 128, "a:0,b:0");
    Build inv1 = Request(s_usA, SAI_MSG_INVITE, 0x05000021);
    inv1.Add(SAI_IE_TYPE_SUBJECT, stSubj);
    ASSERT_EQ(0u, SA_SipMsgSend(inv1.Head()));
    Msg got1 = WaitType(s_usB, SAI_MSG_INVITE);
    ASSERT_TRUE(got1.Valid());
    // The call is left without an ACK; its dialog exists on both sides, which is enough for the
    // BYE later.
    ASSERT_EQ(0u, Answer(s_usB, got1.Head(), 200));
    Msg ok1 = WaitType(s_usA, SAI_MSG_RSP_SUCCESS);
    ASSERT_TRUE(ok1.Valid());
    Build inv2 = Request(s_usA, SAI_MSG_INVITE, 0x05000022);
    inv2.Add(SAI_IE_TYPE_SUBJECT, stSubj);
    ASSERT_EQ(0u, SA_SipMsgSend(inv2.Head()));
    Msg got2 = WaitType(s_usB, SAI_MSG_INVITE);
    ASSERT_TRUE(got2.Valid());

    // 1024 plus 16 for each of the 4 channels set up in SetUpTestSuite: 1088.
    const uint32_t u32Bound = 1024 + 16 * 4;
    // The capture grows during the flood as well, so its share is taken out of each heap figure.
    const size_t ulHeapBefore = ProcessHeapInUse() - CapturedBytes(), ulRssBefore = ProcessRssKiB();
    /* Whatever happens below, the unanswered ones go after their time so
     * the next test finds the tables empty. */
    struct Reaper {
        // A destructor, because a failing ASSERT returns from the test at once. 45 s of platform
        // time is more than the unanswered requests may last, and the last real pause lets the
        // stack finish.
        ~Reaper()
        {
            for (int i = 0; i < 45; i++) {
                SYS_ClockAdvance(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    } stReaper;
    std::string strTrace = s_pRoot->Dir() + "/flood_messages.log";
    // 2000 calls with as many allowed open at once, which is well over the bound of 1088, so some
    // must be refused.
    auto up = Sipp("sadpt_flood.xml", true,
                   {"-m", "2000", "-r", "2000", "-rp", "1000", "-l", "2000", "-buff_size", "4194304", "-trace_msg",
                    "-message_file", strTrace});
    int s32Code = -1;
    EXPECT_TRUE(up->Wait(60000, &s32Code));
    /* A loaded machine's stack may still be reading the burst from its
     * socket when sipp is done. */
    uint32_t u32Trans = 0;
    (void)WaitUntil([&] { return !SA_StackInfo(s_usB, nullptr, &u32Trans, nullptr) || u32Trans >= u32Bound; }, 30000);
    // Exactly the bound, neither fewer nor more: the table fills up and then holds.
    EXPECT_EQ(u32Bound, u32Trans);
    {
        std::ifstream ifs(strTrace);
        std::string strLog((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
        size_t ul503 = 0;
        // Counts answers at the start of a line; the number is printed and not checked.
        for (size_t ulPos = 0; (ulPos = strLog.find("\nSIP/2.0 503", ulPos)) != std::string::npos; ulPos++)
            ul503++;
        /* sipp gives up on a 503 that comes after its 3 s, as it does on a
         * busy machine: the count that matters is ours, above, and one more
         * request shows the refusal. */
        printf("flood: sipp saw %zu answers 503\n", ul503);
        RawPeer stPeer;
        // Its own Call-ID makes it a new request, which has to be refused for lack of room and not
        // absorbed as a repeat.
        stPeer.Send(RawRequest("MESSAGE", stPeer.u16Port, s_u16PortB, "", "",
                               "<?xml version=\"1.0\"?><Notify><CmdType>Keepalive</CmdType><SN>1</SN></Notify>",
                               "flood-extra"),
                    s_u16PortB);
        const std::string strRsp = stPeer.Recv(10000);
        EXPECT_EQ(0u, strRsp.rfind("SIP/2.0 503", 0)) << strRsp;
        EXPECT_NE(std::string::npos, strRsp.find("\r\nRetry-After: 5")) << strRsp;
    }
    size_t ulEvents = 0;
    // Empties the inbox and counts at the same time. The messages are freed as they are taken, so
    // the heap figure below leaves them out.
    while (WaitType(s_usB, SAI_MSG_MESSAGE, 200).Valid())
        ulEvents++;
    /* The owner has all its events: what is held now is the stack's. */
    const size_t ulHeapFull = ProcessHeapInUse() - CapturedBytes(), ulRssFull = ProcessRssKiB();
    EXPECT_LE(ulEvents, u32Bound); /* no event for a refused one */
    // More than half of the bound, 544, must have come through as events, or the table could have
    // been filled by something other than accepted requests.
    EXPECT_GT(ulEvents, u32Bound / 2);

    /* Full tables refuse nothing of an open dialog. */
    Build bye;
    // Uses the call answered before the flood. The next message cancels the other one, which has
    // no did because it was not answered.
    SAI_CreatMsgHeader(s_usA, 0x05000021, ~0u, inv1.Head()->cid, ok1.Head()->did, ~0u, 255, SAI_MSG_BYE, bye.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(bye.Head()));
    EXPECT_TRUE(WaitType(s_usB, SAI_MSG_BYE).Valid());
    Build cancel;
    SAI_CreatMsgHeader(s_usA, 0x05000022, ~0u, inv2.Head()->cid, ~0u, ~0u, 255, SAI_MSG_CANCEL, cancel.Head());
    ASSERT_EQ(0u, SA_SipMsgSend(cancel.Head()));
    EXPECT_TRUE(WaitType(s_usB, SAI_MSG_CANCEL).Valid());

    /* The unanswered ones go after their time: the clock moves on until
     * they are gone. */
    (void)WaitUntil(
        [&] {
            // Ends below 10 and not at 0, which leaves room for a few transactions that are not
            // the flood's.
            if (!SA_StackInfo(s_usB, nullptr, &u32Trans, nullptr) || u32Trans < 10)
                return true;
            // Each look at the count that finds it too high moves the clock on by another second,
            // so the wait drives the time it waits for.
            SYS_ClockAdvance(1000);
            return false;
        },
        30000);
    EXPECT_LT(u32Trans, 10u);
    /* Memory: full tables cost a bounded amount, and all of it comes back
     * once the transactions are gone. */
    const size_t ulHeapAfter = ProcessHeapInUse() - CapturedBytes(), ulRssAfter = ProcessRssKiB();
    printf("flood memory: heap %zu KiB before, %zu KiB with %u transactions, %zu KiB after; RSS %zu / %zu / %zu KiB\n",
           ulHeapBefore >> 10, ulHeapFull >> 10, u32Bound, ulHeapAfter >> 10, ulRssBefore, ulRssFull, ulRssAfter);
    // A shift by 15 is 32 KiB, so 1088 transactions may cost 34 MiB at most. Afterwards 256 KiB
    // above the start are tolerated.
    EXPECT_LT(ulHeapFull, ulHeapBefore + (size_t{u32Bound} << 15)) << "more than 32 KiB per transaction";
    EXPECT_LT(ulHeapAfter, ulHeapBefore + (size_t{256} << 10));
}

TEST(SadptStacks, HandlesAndPorts)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    // The suite before this one does not close its stacks, so the counts are taken relative to
    // this number.
    uint32_t u32Before = SA_StackCount();
    uint16_t us1 = 0, us2 = 0;
    ASSERT_EQ(0u, SA_Init(OnSai, SA_TRANS_UDP, 0, 1, &us1));
    ASSERT_EQ(0u, SA_Init(OnSai, SA_TRANS_UDP, 0, 1, &us2));
    // Handles are given out in rising order, which the reuse check further down relies on.
    EXPECT_LT(us1, us2);
    uint16_t u16Port1 = 0;
    ASSERT_TRUE(SA_StackInfo(us1, &u16Port1, nullptr, nullptr));
    /* A bound port fails at once and leaves nothing behind. */
    uint16_t usX = 0xABCD;
    EXPECT_EQ(SA_ERR_LISTEN, SA_Init(OnSai, SA_TRANS_UDP, u16Port1, 1, &usX));
    // The marker value is still there: a failed start must not write to the handle.
    EXPECT_EQ(0xABCDu, usX);
    EXPECT_EQ(u32Before + 2, SA_StackCount());
    EXPECT_EQ(102u, SA_Init(OnSai, SA_TRANS_TCP, 0, 1, &usX));
    EXPECT_EQ(102u, SA_Init(nullptr, SA_TRANS_UDP, 0, 1, &usX));
    /* A restart on a port in use keeps the old stack. */
    uint16_t usKeep = us1;
    // The handle goes in as the stack to replace and comes back as the new one. If the new port
    // cannot be had, the old stack must still be running.
    EXPECT_EQ(SA_ERR_LISTEN, SA_ReInit(OnSai, SA_TRANS_UDP, u16Port1, 1, &usKeep));
    EXPECT_TRUE(SA_StackInfo(us1, nullptr, nullptr, nullptr));
    /* A restart on a free port (the pool's: no other process is given it
     * meanwhile): the lowest free handle again. */
    const uint16_t u16Free = FreeUdpPort();
    ASSERT_NE(0, u16Free);
    uint16_t usNew = us1;
    ASSERT_EQ(0u, SA_ReInit(OnSai, SA_TRANS_UDP, u16Free, 1, &usNew));
    // The old stack's handle was set free by the restart and is the lowest one available, so it is
    // given out again; the number of stacks stays the same.
    EXPECT_EQ(us1, usNew);
    EXPECT_EQ(u32Before + 2, SA_StackCount());
    EXPECT_EQ(SA_ERR_STACK_NOT_EXIST, SA_SetGateway(0x7777, Ip("10.0.0.1")));
    EXPECT_EQ(0u, SA_SetGateway(us2, Ip("127.0.0.1")));
}

} // namespace
