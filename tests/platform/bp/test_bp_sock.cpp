/*
 * Socket hand-over: a simulated web server hands real sockets over; a
 * registered kind reaches its handler in the module's dispatcher and works;
 * everything else is closed (the far end sees the end of the stream), and
 * no descriptor is left behind whatever arrives. The web server's stand-in
 * follows the port file and hands ONVIF requests over the same way; the
 * HTTP framing it and the ONVIF server read requests with.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_http.h"
#include "platform/bp/bp_sock.h"
#include "platform/bp/bp_web.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "tests/support/webserver_sim.h"

namespace {

// Ceiling for a single wait, in milliseconds. Waits return as soon as the awaited event happens,
// so a passing run doesn't spend this time; it only decides how long a failing one takes to give
// up.
constexpr uint32_t kWaitMs = 10000;

/* What the handlers saw. */
struct SockProbe {
    // Guards the counters and the kind list, which handlers write while the test thread reads
    // them. cv is signalled under this lock after each handled socket.
    std::mutex mtx;
    std::condition_variable cv;
    int s32Handled = 0;
    int s32OutOfContext = 0;
    std::vector<uint32_t> vecKinds;
};

// Passed to the handler as its opaque argument. The registration keeps only a pointer to it, so an
// instance must stay at the same address for as long as its handler can still be called.
struct SockReg {
    SockProbe *pstProbe;
    uint32_t hMod;
    uint32_t u32Kind;
};

/* Answers through the socket it was given, then closes it. */
void EchoKindProc(int s32Sock, void *pArg)
{
    // The argument tells the handler which registration fired. The reply therefore proves that the
    // kind sent was matched to the right entry, not merely that some handler ran.
    auto *pstReg = static_cast<SockReg *>(pArg);
    bool bInContext = BP_ModInContext(pstReg->hMod);
    std::string strMsg = "kind " + std::to_string(pstReg->u32Kind);
    (void)send(s32Sock, strMsg.data(), strMsg.size(), MSG_NOSIGNAL);
    // Closing comes before counting: once WaitHandled returns, the reply is sent and this
    // descriptor is gone, so tests can expect the far end to finish and descriptor counts to
    // settle.
    close(s32Sock);
    std::lock_guard<std::mutex> lk(pstReg->pstProbe->mtx);
    pstReg->pstProbe->s32Handled++;
    if (!bInContext)
        pstReg->pstProbe->s32OutOfContext++;
    pstReg->pstProbe->vecKinds.push_back(pstReg->u32Kind);
    pstReg->pstProbe->cv.notify_all();
}

// Fixture that runs the socket server with one module and three registered kinds. A test drives it
// from outside and watches m_stProbe for what was handled; whatever is logged at severe level on
// the way fails the test in TearDown.
class SockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink goes in first so that severe lines logged while the module and the server start
        // are caught as well.
        BP_LOG_SetSink(&SockTest::Sink, this);
        m_hMod = NewModule("webtest");
        // The vector is filled completely before any element's address is registered in the next
        // loop. Registering inside this loop would leave dangling pointers when a later push_back
        // moves the elements.
        for (uint32_t u32Kind : {BP_SOCK_KIND_CLIENT_MSG, BP_SOCK_KIND_MEDIA, BP_SOCK_KIND_ONVIF}) {
            m_vecRegs.push_back(SockReg{&m_stProbe, m_hMod, u32Kind});
        }
        for (auto &stReg : m_vecRegs)
            ASSERT_EQ(BP_SOCK_RegTranserProc(m_hMod, stReg.u32Kind, EchoKindProc, &stReg), 0u);
        ASSERT_EQ(BP_SOCK_StartServer(), 0u);
    }
    void TearDown() override
    {
        // The log sink stays attached during both resets, so a severe line logged while shutting
        // down also fails the test. It is detached before the fixture it points to is destroyed.
        BP_SOCK_ResetAll();
        BP_ModResetAll();
        BP_LOG_SetSink(nullptr, nullptr);
        std::lock_guard<std::mutex> lk(m_mtxLog);
        for (const auto &str : m_vecSevere)
            ADD_FAILURE() << "unexpected severe log line: " << str;
    }
    // A plain callback without an object of its own, so the fixture comes in through pArg. Levels
    // are compared as numbers: those below BP_LOG_SEVERE are dropped, that level and above are
    // kept.
    static void Sink(uint32_t u32Level, uint32_t, uint32_t, const char *pszLine, void *pArg)
    {
        if (u32Level < BP_LOG_SEVERE)
            return;
        auto *pThis = static_cast<SockTest *>(pArg);
        std::lock_guard<std::mutex> lk(pThis->m_mtxLog);
        pThis->m_vecSevere.emplace_back(pszLine);
    }

    // Creates and starts a module and returns its handle. It uses EXPECT rather than ASSERT
    // because gtest's fatal assertions need a function returning void; after a failure the test
    // goes on with whatever hMod holds, initially 0.
    static uint32_t NewModule(const char *pszName)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 0x2F;
        uint32_t hMod = 0;
        EXPECT_EQ(BP_ModInit(&stInfo, &hMod), 0u);
        EXPECT_EQ(BP_ModStart(hMod), 0u);
        return hMod;
    }

    // The count is a running total since the fixture was built, not the number of new calls, so a
    // test that waits twice passes 1 and then 2. More than the wanted count also satisfies it;
    // tests that need an exact number compare s32Handled afterwards. Returns false on timeout.
    bool WaitHandled(int s32Count)
    {
        std::unique_lock<std::mutex> lk(m_stProbe.mtx);
        return m_stProbe.cv.wait_for(lk, std::chrono::milliseconds(kWaitMs),
                                     [&] { return m_stProbe.s32Handled >= s32Count; });
    }

    /* Waits for the descriptor count to come back (the server closes what it
     * refused on its own thread). */
    static bool WaitFdCount(size_t ulWant)
    {
        // Polls up to 2000 times at 5 ms, about 10 s. The count must match exactly, so a
        // descriptor too few fails just like a leaked one.
        for (int i = 0; i < 2000; ++i) {
            if (TestCountOpenFds() == ulWant)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return TestCountOpenFds() == ulWant;
    }

    // Declared first, hence destroyed last: the directory tree the server's files live in outlasts
    // the other members.
    TestRoot m_root;
    uint32_t m_hMod = 0;
    SockProbe m_stProbe;
    std::vector<SockReg> m_vecRegs;
    std::mutex m_mtxLog;
    std::vector<std::string> m_vecSevere;
};

/* Makes the pair whose one end is handed over; *ps32Keep is the end the
 * test keeps. */
using PairMaker = bool (*)(int *ps32Give, int *ps32Keep);
// Both ends are equivalent here, so which one is given away doesn't matter. On failure the outputs
// stay unwritten, and callers must stop before using them.
bool UnixPair(int *ps32Give, int *ps32Keep)
{
    int as[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as) != 0)
        return false;
    *ps32Give = as[0];
    *ps32Keep = as[1];
    return true;
}
bool TcpPair(int *ps32Give, int *ps32Keep)
{
    /* The accepted end is handed over, as the web server does. */
    return TestTcpPair(ps32Keep, ps32Give);
}

TEST_F(SockTest, RegisteredKindGetsAWorkingSocketInItsModule)
{
    struct Case {
        const char *pszWhat;
        PairMaker pfnPair;
        uint32_t u32Kind;
    };
    const Case astCases[] = {
        {"unix pair, client messages", UnixPair, BP_SOCK_KIND_CLIENT_MSG},
        {"tcp, media", TcpPair, BP_SOCK_KIND_MEDIA},
        {"tcp, onvif", TcpPair, BP_SOCK_KIND_ONVIF},
    };
    // One connection serves all three cases, which also shows that it stays usable after a
    // successful hand-over.
    WebServerSim stSim;
    ASSERT_TRUE(stSim.Connect());
    int s32Done = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        int s32Give = -1, s32Keep = -1;
        ASSERT_TRUE(stCase.pfnPair(&s32Give, &s32Keep));
        ASSERT_TRUE(stSim.HandOver(stCase.u32Kind, s32Give));
        close(s32Give); /* the process holds the only copy now */
        // The running total goes 1, 2, 3 across the cases, so each wait needs this case's own
        // handler call and can't be satisfied by an earlier one.
        ASSERT_TRUE(WaitHandled(++s32Done));
        char acBuf[64] = {};
        long n = TestReadWithin(s32Keep, acBuf, sizeof(acBuf) - 1, kWaitMs);
        EXPECT_EQ(std::string(acBuf, n > 0 ? static_cast<size_t>(n) : 0), "kind " + std::to_string(stCase.u32Kind));
        /* The handler closed it: the stream ends. */
        EXPECT_EQ(TestReadWithin(s32Keep, acBuf, sizeof(acBuf), kWaitMs), 0);
        close(s32Keep);
    }
    // The reply can't show where the handler ran, so the context check it recorded is read here,
    // once for all cases.
    std::lock_guard<std::mutex> lk(m_stProbe.mtx);
    EXPECT_EQ(m_stProbe.s32OutOfContext, 0);
}

TEST_F(SockTest, EverythingButOneDescriptorOfARegisteredKindIsClosed)
{
    struct Case {
        const char *pszWhat;
        std::vector<uint8_t> vecBytes;
        int s32Fds; /* descriptors attached */
    };
    // A kind travels as four bytes, lowest first: {64, 0, 0, 0} is 64, while {0, 0, 0, 64} reads
    // as 64 * 2^24 = 1073741824 and is refused. Two cases use a registered kind and fail only
    // through the number of descriptors; the two-byte case never becomes a whole message.
    const Case astCases[] = {
        {"allowed kind without a handler (32)", {32, 0, 0, 0}, 1},
        {"kind outside the list (7)", {7, 0, 0, 0}, 1},
        {"kind 64 in big-endian order", {0, 0, 0, 64}, 1},
        {"two descriptors for one kind", {64, 0, 0, 0}, 2},
        {"more descriptors than the control buffer", {64, 0, 0, 0}, 40},
        {"descriptor on a short message, then the peer leaves", {64, 0}, 1},
        {"descriptor on an empty-kind message", {0, 0, 0, 0}, 1},
    };
    // Taken after SetUp, so the server's own descriptors are part of the baseline, and before the
    // first simulated connection.
    size_t ulBase = TestCountOpenFds();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        // A new connection for each case keeps leftovers, such as the half message, from running
        // into the next one.
        WebServerSim stSim;
        ASSERT_TRUE(stSim.Connect());
        std::vector<int> vecGive, vecKeep;
        for (int i = 0; i < stCase.s32Fds; ++i) {
            int s32Give, s32Keep;
            ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
            vecGive.push_back(s32Give);
            vecKeep.push_back(s32Keep);
        }
        ASSERT_TRUE(stSim.SendRaw(stCase.vecBytes.data(), stCase.vecBytes.size(), vecGive));
        // A descriptor in flight is a reference of its own, so closing the local copies right
        // after sending is fine. It is also required: a copy left open here would keep the far end
        // from seeing the end of the stream.
        for (int s32Fd : vecGive)
            close(s32Fd);
        // Ends the two-byte message for good. Without this the receiver could go on waiting for
        // the other half while holding the descriptor.
        stSim.Close();
        for (int s32Fd : vecKeep) {
            char c;
            // Zero means end of stream without a single byte. A reply from a handler would give 1
            // and a descriptor still open would run into the timeout, so both mistakes are caught.
            ASSERT_EQ(TestReadWithin(s32Fd, &c, 1, kWaitMs), 0) << "descriptor not closed";
            close(s32Fd);
        }
    }
    EXPECT_TRUE(WaitFdCount(ulBase)) << TestCountOpenFds() << " open, " << ulBase << " before";
    std::lock_guard<std::mutex> lk(m_stProbe.mtx);
    EXPECT_EQ(m_stProbe.s32Handled, 0);
}

TEST_F(SockTest, ConnectionCarriesManyMessagesAndSurvivesBadOnes)
{
    WebServerSim stSim;
    ASSERT_TRUE(stSim.Connect());
    /* A kind without descriptor, then one split across two writes with the
     * descriptor on the second half, then a good one. */
    const uint8_t au8NoFd[4] = {64, 0, 0, 0};
    // A registered kind with nothing attached has no socket to pass on. The messages that follow
    // on the same connection show that it is skipped without dropping the peer or shifting the
    // four-byte boundaries.
    ASSERT_TRUE(stSim.SendRaw(au8NoFd, sizeof(au8NoFd), {}));
    int s32Give, s32Keep;
    ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
    // Lowest byte first: 0xE8 + 0x03 * 256 = 232 + 768 = 1000.
    const uint8_t au8Kind[4] = {0xE8, 0x03, 0, 0}; /* 1000 */
    ASSERT_TRUE(stSim.SendRaw(au8Kind, 2, {}));
    // The receiver has to keep the first two bytes until these arrive, then pair the completed
    // kind with the descriptor that came along with the second half.
    ASSERT_TRUE(stSim.SendRaw(au8Kind + 2, 2, {s32Give}));
    close(s32Give);
    ASSERT_TRUE(WaitHandled(1));
    // Zero-filled and read one byte short, so the text is terminated for the string comparison.
    char acBuf[32] = {};
    EXPECT_GT(TestReadWithin(s32Keep, acBuf, sizeof(acBuf) - 1, kWaitMs), 0);
    EXPECT_STREQ(acBuf, "kind 1000");
    close(s32Keep);

    ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
    ASSERT_TRUE(stSim.HandOver(BP_SOCK_KIND_ONVIF, s32Give));
    close(s32Give);
    // Two in total: the split message and this one. The message without a descriptor adds nothing
    // to the count.
    ASSERT_TRUE(WaitHandled(2));
    close(s32Keep);
}

// Interleaves 4 peers with 100 hand-overs each. Rounds where i % 5 is 4 make up 20 of the 100, so
// 80 sockets are refused and 320 answered; in the other rounds the kinds rotate, for example
// indexes 0, 1, 2, 0 for the four peers when i is 0.
TEST_F(SockTest, BurstOfHandOversLeaksNoDescriptor)
{
    constexpr int kPeers = 4;
    constexpr int kPerPeer = 100;
    size_t ulBase = TestCountOpenFds();
    std::vector<int> vecKeep;
    int s32Good = 0;
    {
        // The inner scope closes the peers' connections before the descriptors are counted at the
        // end, yet keeps them open until the good hand-overs have been handled.
        std::vector<WebServerSim> vecSims(kPeers);
        for (auto &stSim : vecSims)
            ASSERT_TRUE(stSim.Connect());
        for (int i = 0; i < kPerPeer; ++i) {
            for (int p = 0; p < kPeers; ++p) {
                int s32Give, s32Keep;
                ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
                /* Every fifth is of a kind nobody registered. */
                uint32_t u32Kind = (i % 5 == 4) ? BP_SOCK_KIND_SMART
                                                : m_vecRegs[static_cast<size_t>(i + p) % m_vecRegs.size()].u32Kind;
                if (u32Kind != BP_SOCK_KIND_SMART)
                    ++s32Good;
                ASSERT_TRUE(vecSims[static_cast<size_t>(p)].HandOver(u32Kind, s32Give));
                close(s32Give);
                vecKeep.push_back(s32Keep);
            }
        }
        ASSERT_TRUE(WaitHandled(s32Good));
    }
    /* Every far end sees its stream end: answered and closed, or refused. */
    int s32Answered = 0;
    for (int s32Fd : vecKeep) {
        char acBuf[32];
        long n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), kWaitMs);
        // An answered socket yields its text first and needs a second read to reach the end; a
        // refused one is at its end on the first read. Either way n must finish as 0, and a
        // timeout fails the check below.
        if (n > 0) {
            ++s32Answered;
            n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), kWaitMs);
        }
        close(s32Fd);
        ASSERT_EQ(n, 0) << "a far end did not see its stream end";
    }
    EXPECT_EQ(s32Answered, s32Good);
    EXPECT_TRUE(WaitFdCount(ulBase)) << TestCountOpenFds() << " open, " << ulBase << " before";
    std::lock_guard<std::mutex> lk(m_stProbe.mtx);
    // WaitHandled only proves that at least this many arrived. The exact comparison shows that
    // none of the refused kinds reached a handler.
    EXPECT_EQ(m_stProbe.s32Handled, s32Good);
    EXPECT_EQ(m_stProbe.s32OutOfContext, 0);
}

TEST_F(SockTest, SocketOfAModuleThatIsGoneIsClosed)
{
    uint32_t hOther = NewModule("gone");
    // This kind is one the fixture doesn't register, so the entry made here is the only one that
    // could take the socket.
    SockReg stReg{&m_stProbe, hOther, BP_SOCK_KIND_SMART};
    ASSERT_EQ(BP_SOCK_RegTranserProc(hOther, BP_SOCK_KIND_SMART, EchoKindProc, &stReg), 0u);
    // The module goes away after its handler was registered and nothing unregisters the handler
    // explicitly. A socket of that kind arriving later must be closed, not queued for a dispatcher
    // that no longer exists.
    ASSERT_EQ(BP_ModDeInit(hOther), 0u);

    WebServerSim stSim;
    ASSERT_TRUE(stSim.Connect());
    int s32Give, s32Keep;
    ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
    ASSERT_TRUE(stSim.HandOver(BP_SOCK_KIND_SMART, s32Give));
    close(s32Give);
    char c;
    EXPECT_EQ(TestReadWithin(s32Keep, &c, 1, kWaitMs), 0);
    close(s32Keep);
}

TEST_F(SockTest, RegistrationAndListenerChecks)
{
    struct Case {
        const char *pszWhat;
        uint32_t hMod;
        uint32_t u32Kind;
        BP_SOCK_PROC_PF pfnProc;
        uint32_t u32Want;
    };
    // The firmware upload kind is refused twice, for a null handler and for an unknown module,
    // before it is accepted. The order shows that a refused registration leaves nothing behind
    // that would block a valid one.
    const Case astCases[] = {
        {"kind outside the list", m_hMod, 65, EchoKindProc, BP_E_PARAM},
        {"kind zero", m_hMod, 0, EchoKindProc, BP_E_PARAM},
        {"no handler", m_hMod, BP_SOCK_KIND_FW_UPLOAD, nullptr, BP_E_NULL},
        {"unknown module", 0xDEAD, BP_SOCK_KIND_FW_UPLOAD, EchoKindProc, BP_E_NOMOD},
        {"firmware upload", m_hMod, BP_SOCK_KIND_FW_UPLOAD, EchoKindProc, BP_OK},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(BP_SOCK_RegTranserProc(stCase.hMod, stCase.u32Kind, stCase.pfnProc, &m_vecRegs[0]),
                  stCase.u32Want);
    }

    struct stat st;
    ASSERT_EQ(stat(m_root.Path(BP_SOCK_PATH).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket file; connecting to a Unix socket on Linux needs
    // write permission on it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(BP_SOCK_StartServer(), 0u); /* idempotent */
    // Stopping removes the file as well as the listener, so both the stat and the connection
    // attempt after it have to fail.
    BP_SOCK_StopServer();
    EXPECT_NE(stat(m_root.Path(BP_SOCK_PATH).c_str(), &st), 0);
    WebServerSim stSim;
    EXPECT_FALSE(stSim.Connect());
    /* A stale file is replaced on start. */
    m_root.WriteFile(BP_SOCK_PATH, "");
    ASSERT_EQ(BP_SOCK_StartServer(), 0u);
    // The simulator that was turned away a moment ago is reused: a failed Connect doesn't stop a
    // later one from succeeding.
    EXPECT_TRUE(stSim.Connect());
}

/* ---- The web server's stand-in ------------------------------------------ */

/* Sends the bytes to the port and reads what comes back until the end. */
std::string WebAsk(uint16_t u16Port, const std::string &strReq)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Fd);
        return "refused";
    }
    (void)send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
    std::string strRsp;
    char acBuf[512];
    for (long n; (n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), kWaitMs)) > 0;)
        strRsp.append(acBuf, static_cast<size_t>(n));
    close(s32Fd);
    return strRsp;
}

bool WaitWebPort(uint16_t u16Port)
{
    for (int i = 0; i < 2000; ++i) {
        if (BP_WEB_Port() == u16Port)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(SockTest, WebServerHandsOnvifRequestsOverAndAnswersTheRest)
{
    const uint16_t u16Port = VmpFreePort();
    ASSERT_NE(0, u16Port);
    m_root.WriteFile(BP_WEB_PORT_FILE, "http=" + std::to_string(u16Port) + "\nhttps=443\nonvif=82\n");
    ASSERT_TRUE(WaitWebPort(u16Port));
    struct Case {
        const char *pszWhat;
        std::string strReq;
        const char *pszAnswer; /* "kind 1024": handed over whole */
    };
    const std::string strPost = "POST /onvif/device_service HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n<a/>";
    const Case astCases[] = {
        {"device service", strPost, "kind 1024"},
        {"subscription reference", "POST /Subscription?Idx=3 HTTP/1.1\r\nHost: h\r\n\r\n", "kind 1024"},
        {"snapshot, percent-encoded", "GET /cgi-bin/main-cgi?json=%7B%22cmd%22:827%7D HTTP/1.1\r\n\r\n", "kind 1024"},
        {"snapshot, raw", "GET /cgi-bin/main-cgi?json={\"cmd\":827} HTTP/1.0\r\n\r\n", "kind 1024"},
        {"head in two pieces", "", "kind 1024"},
        {"another page", "GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"the cgi without a query", "GET /cgi-bin/main-cgi HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"a path that only begins the same", "GET /onvifx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"two lengths", "POST /onvif/a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    int s32Handled = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        std::string strRsp;
        if (stCase.strReq.empty()) {
            /* The head arrives in two writes: routed once it is whole. */
            const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stAddr{};
            stAddr.sin_family = AF_INET;
            stAddr.sin_port = htons(u16Port);
            stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
            // The first 20 bytes end inside the path, at "POST /onvif/device_s", so neither the
            // target nor the end of the head is known yet.
            ASSERT_EQ(20, send(s32Fd, strPost.data(), 20, MSG_NOSIGNAL));
            char c;
            EXPECT_EQ(-1, TestReadWithin(s32Fd, &c, 1, 200)); /* nothing routed on half a head */
            (void)send(s32Fd, strPost.data() + 20, strPost.size() - 20, MSG_NOSIGNAL);
            char acBuf[64];
            const long n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), kWaitMs);
            strRsp.assign(acBuf, n > 0 ? static_cast<size_t>(n) : 0);
            close(s32Fd);
        } else {
            strRsp = WebAsk(u16Port, stCase.strReq);
        }
        // Only the beginning is compared, because the rest of an HTTP answer isn't part of this
        // check. Position 0 is required: the text turning up later in the answer would not do.
        EXPECT_EQ(0u, strRsp.find(stCase.pszAnswer)) << strRsp;
        if (std::string(stCase.pszAnswer) == "kind 1024") {
            // The handler sends its reply before it counts, so the text can be here while the
            // count still lags. Waiting keeps the total in step; requests answered with 404 or 400
            // don't raise it.
            EXPECT_TRUE(WaitHandled(++s32Handled));
        }
    }
    /* The port file names another port: the stand-in moves there. */
    const uint16_t u16New = VmpFreePort();
    ASSERT_NE(0, u16New);
    m_root.WriteFile(BP_WEB_PORT_FILE, "http=" + std::to_string(u16New) + "\n");
    ASSERT_TRUE(WaitWebPort(u16New));
    EXPECT_EQ(0u, WebAsk(u16New, strPost).find("kind 1024"));
    // Moving includes giving up the old listener, so the former port must no longer accept
    // connections.
    EXPECT_EQ("refused", WebAsk(u16Port, strPost));
}

TEST_F(SockTest, WebServerDropsAHeadThatDoesNotComeInTime)
{
    // Set before the connection is made, so that its waiting time is measured on the clock the
    // test controls. The polling helpers sleep on the real clock and keep working.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const uint16_t u16Port = VmpFreePort();
    ASSERT_NE(0, u16Port);
    m_root.WriteFile(BP_WEB_PORT_FILE, "http=" + std::to_string(u16Port) + "\n");
    ASSERT_TRUE(WaitWebPort(u16Port));
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(4, send(s32Fd, "POST", 4, MSG_NOSIGNAL));
    char c;
    EXPECT_EQ(-1, TestReadWithin(s32Fd, &c, 1, 300));
    SYS_ClockAdvance(5001);
    // Zero is a close without any answer; an HTTP error would have delivered a byte.
    EXPECT_EQ(0, TestReadWithin(s32Fd, &c, 1, kWaitMs));
    close(s32Fd);
    // The mode is set without reference to any object, so leaving it virtual would carry over into
    // the tests that run afterwards.
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    EXPECT_EQ(0, m_stProbe.s32Handled);
}

/* The port file names a port another socket still holds: the stand-in
 * leaves its old port, and takes the new one as soon as it is free. */
TEST_F(SockTest, WebServerTakesAHeldPortOnceItIsFree)
{
    const int s32Held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, bind(s32Held, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, listen(s32Held, 1));
    ASSERT_EQ(0, getsockname(s32Held, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    const uint16_t u16Port = ntohs(stAddr.sin_port);
    // Picked while the other port is already taken, so the two can't be the same.
    const uint16_t u16Old = VmpFreePort();
    ASSERT_NE(0, u16Old);
    m_root.WriteFile(BP_WEB_PORT_FILE, "http=" + std::to_string(u16Old) + "\n");
    ASSERT_TRUE(WaitWebPort(u16Old));
    m_root.WriteFile(BP_WEB_PORT_FILE, "http=" + std::to_string(u16Port) + "\n");
    /* Off the old port, not yet on the held one. */
    ASSERT_TRUE(WaitWebPort(0));
    close(s32Held);
    ASSERT_TRUE(WaitWebPort(u16Port));
    EXPECT_EQ(0u, WebAsk(u16Port, "POST /onvif/device_service HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n<a/>")
                      .find("kind 1024"));
    EXPECT_TRUE(WaitHandled(1));
}

/* ---- HTTP framing ---------------------------------------------------------- */

TEST(HttpFrame, WholeRequestsAndTheirLengths)
{
    struct Case {
        const char *pszWhat;
        std::string strIn;
        BP_HTTP_E enWant;
        size_t ulEnd; /* for DONE */
    };
    const std::string strHead = "POST /onvif/x HTTP/1.1\r\nHost: a\r\n";
    // ulEnd is the offset just past the request. For the body of length 3 it is the shared head
    // plus 19 for the length line, 2 for the blank line and 3 for the body, 24 in all, and EXTRA
    // isn't counted. The plain chunked case adds 30 up to the blank line and 13 for the chunks,
    // 43. Equal repeated lengths are accepted, while differing ones are answered with 400 in the
    // web server test above.
    const Case astCases[] = {
        {"no body", "GET / HTTP/1.1\r\n\r\n", BP_HTTP_DONE, 18},
        {"bare line feeds", "GET / HTTP/1.0\n\n", BP_HTTP_DONE, 16},
        {"a blank line before the request line", "\r\nGET / HTTP/1.1\r\n\r\n", BP_HTTP_DONE, 20},
        {"length, body whole", strHead + "Content-Length: 3\r\n\r\nabcEXTRA", BP_HTTP_DONE, strHead.size() + 24},
        {"length, body short", strHead + "Content-Length: 3\r\n\r\nab", BP_HTTP_MORE, 0},
        {"head not ended", strHead, BP_HTTP_MORE, 0},
        {"chunked", strHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", BP_HTTP_DONE,
         strHead.size() + 43},
        {"chunked with extension and trailer",
         strHead + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", BP_HTTP_DONE,
         strHead.size() + 53},
        {"chunked, last chunk missing", strHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", BP_HTTP_MORE, 0},
        {"body over the bound", strHead + "Content-Length: 1025\r\n\r\n", BP_HTTP_TOO_BIG, 0},
        {"chunk over the bound", strHead + "Transfer-Encoding: chunked\r\n\r\n401\r\n", BP_HTTP_TOO_BIG, 0},
        {"length and chunked", strHead + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", BP_HTTP_BAD, 0},
        {"another transfer coding", strHead + "Transfer-Encoding: gzip\r\n\r\n", BP_HTTP_BAD, 0},
        {"negative length", strHead + "Content-Length: -1\r\n\r\n", BP_HTTP_BAD, 0},
        {"same length twice", strHead + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", BP_HTTP_DONE,
         strHead.size() + 41},
        {"folded header", strHead + "X: a\r\n b\r\n\r\n", BP_HTTP_BAD, 0},
        {"space in a header name", strHead + "X Y: a\r\n\r\n", BP_HTTP_BAD, 0},
        {"two hosts", strHead + "Host: b\r\n\r\n", BP_HTTP_BAD, 0},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", BP_HTTP_BAD, 0},
        {"control byte in the target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), BP_HTTP_BAD, 0},
        {"bad chunk size", strHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", BP_HTTP_BAD, 0},
        {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(BP_HTTP_HEAD_MAX, 'a'), BP_HTTP_TOO_BIG, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        BP_HTTP_HEAD_S stHead;
        size_t ulEnd = 0;
        // The body bound is 1024, so a length of 1025 and a chunk size of 401 (hexadecimal, also
        // 1025) are both just over it. They are refused from the announced size, before any body
        // byte has arrived.
        EXPECT_EQ(stCase.enWant, BP_HttpRequestEnd(stCase.strIn.data(), stCase.strIn.size(), 1024, &stHead, &ulEnd));
        if (stCase.enWant == BP_HTTP_DONE) {
            EXPECT_EQ(stCase.ulEnd, ulEnd);
        }
    }
    BP_HTTP_HEAD_S stHead;
    // The lower-case name and the spaces around the value are deliberate: header names match in
    // any case, and the host is stored trimmed as "dev:80".
    const std::string strIn = "GET /p?q=1 HTTP/1.1\r\nhost:  dev:80 \r\nAuthorization: Digest a=\"b\"\r\n\r\n";
    ASSERT_EQ(BP_HTTP_DONE, BP_HttpParseHead(strIn.data(), strIn.size(), &stHead));
    EXPECT_STREQ("GET", stHead.szMethod);
    EXPECT_STREQ("/p?q=1", stHead.szTarget);
    EXPECT_STREQ("dev:80", stHead.szHost);
    char szValue[64];
    ASSERT_TRUE(BP_HttpHeader(strIn.data(), stHead.ulHeadLen, "authorization", szValue, sizeof(szValue)));
    EXPECT_STREQ("Digest a=\"b\"", szValue);
    EXPECT_FALSE(BP_HttpHeader(strIn.data(), stHead.ulHeadLen, "Cookie", szValue, sizeof(szValue)));
    char szOut[16];
    // Hexadecimal digits work in either case, and a plus sign stays a plus instead of turning into
    // a space.
    EXPECT_TRUE(BP_HttpUnescape("%7B%22a%22%7d+", szOut, sizeof(szOut)));
    EXPECT_STREQ("{\"a\"}+", szOut);
    // Refused in turn: an escape without digits, one cut short, one with non-hexadecimal digits,
    // an encoded zero byte, which would end the C string early, and 17 characters for a buffer of
    // 16.
    for (const char *psz : {"%", "%4", "%zz", "%00", "0123456789abcdefg"})
        EXPECT_FALSE(BP_HttpUnescape(psz, szOut, sizeof(szOut))) << psz;
}

} // namespace
