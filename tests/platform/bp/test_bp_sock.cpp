/*
 * Socket hand-over: a simulated web server hands real sockets over; a
 * registered kind reaches its handler in the module's dispatcher and works;
 * everything else is closed (the far end sees the end of the stream), and
 * no descriptor is left behind whatever arrives.
 */
#include <gtest/gtest.h>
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
#include "platform/bp/bp_sock.h"
#include "tests/support/test_root.h"
#include "tests/support/webserver_sim.h"

namespace {

constexpr uint32_t kWaitMs = 10000;

/* What the handlers saw. */
struct SockProbe {
    std::mutex mtx;
    std::condition_variable cv;
    int s32Handled = 0;
    int s32OutOfContext = 0;
    std::vector<uint32_t> vecKinds;
};

struct SockReg {
    SockProbe *pstProbe;
    uint32_t hMod;
    uint32_t u32Kind;
};

/* Answers through the socket it was given, then closes it. */
void EchoKindProc(int s32Sock, void *pArg)
{
    auto *pstReg = static_cast<SockReg *>(pArg);
    bool bInContext = BP_ModInContext(pstReg->hMod);
    std::string strMsg = "kind " + std::to_string(pstReg->u32Kind);
    (void)send(s32Sock, strMsg.data(), strMsg.size(), MSG_NOSIGNAL);
    close(s32Sock);
    std::lock_guard<std::mutex> lk(pstReg->pstProbe->mtx);
    pstReg->pstProbe->s32Handled++;
    if (!bInContext)
        pstReg->pstProbe->s32OutOfContext++;
    pstReg->pstProbe->vecKinds.push_back(pstReg->u32Kind);
    pstReg->pstProbe->cv.notify_all();
}

class SockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BP_LOG_SetSink(&SockTest::Sink, this);
        m_hMod = NewModule("webtest");
        for (uint32_t u32Kind : {BP_SOCK_KIND_CLIENT_MSG, BP_SOCK_KIND_MEDIA, BP_SOCK_KIND_ONVIF}) {
            m_vecRegs.push_back(SockReg{&m_stProbe, m_hMod, u32Kind});
        }
        for (auto &stReg : m_vecRegs)
            ASSERT_EQ(BP_SOCK_RegTranserProc(m_hMod, stReg.u32Kind, EchoKindProc, &stReg), 0u);
        ASSERT_EQ(BP_SOCK_StartServer(), 0u);
    }
    void TearDown() override
    {
        BP_SOCK_ResetAll();
        BP_ModResetAll();
        BP_LOG_SetSink(nullptr, nullptr);
        std::lock_guard<std::mutex> lk(m_mtxLog);
        for (const auto &str : m_vecSevere)
            ADD_FAILURE() << "unexpected severe log line: " << str;
    }
    static void Sink(uint32_t u32Level, uint32_t, uint32_t, const char *pszLine, void *pArg)
    {
        if (u32Level < BP_LOG_SEVERE)
            return;
        auto *pThis = static_cast<SockTest *>(pArg);
        std::lock_guard<std::mutex> lk(pThis->m_mtxLog);
        pThis->m_vecSevere.emplace_back(pszLine);
    }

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
        for (int i = 0; i < 2000; ++i) {
            if (TestCountOpenFds() == ulWant)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return TestCountOpenFds() == ulWant;
    }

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
    WebServerSim stSim;
    ASSERT_TRUE(stSim.Connect());
    int s32Done = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        int s32Give = -1, s32Keep = -1;
        ASSERT_TRUE(stCase.pfnPair(&s32Give, &s32Keep));
        ASSERT_TRUE(stSim.HandOver(stCase.u32Kind, s32Give));
        close(s32Give); /* the process holds the only copy now */
        ASSERT_TRUE(WaitHandled(++s32Done));
        char acBuf[64] = {};
        long n = TestReadWithin(s32Keep, acBuf, sizeof(acBuf) - 1, kWaitMs);
        EXPECT_EQ(std::string(acBuf, n > 0 ? static_cast<size_t>(n) : 0), "kind " + std::to_string(stCase.u32Kind));
        /* The handler closed it: the stream ends. */
        EXPECT_EQ(TestReadWithin(s32Keep, acBuf, sizeof(acBuf), kWaitMs), 0);
        close(s32Keep);
    }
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
    const Case astCases[] = {
        {"allowed kind without a handler (32)", {32, 0, 0, 0}, 1},
        {"kind outside the list (7)", {7, 0, 0, 0}, 1},
        {"kind 64 in big-endian order", {0, 0, 0, 64}, 1},
        {"two descriptors for one kind", {64, 0, 0, 0}, 2},
        {"more descriptors than the control buffer", {64, 0, 0, 0}, 40},
        {"descriptor on a short message, then the peer leaves", {64, 0}, 1},
        {"descriptor on an empty-kind message", {0, 0, 0, 0}, 1},
    };
    size_t ulBase = TestCountOpenFds();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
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
        for (int s32Fd : vecGive)
            close(s32Fd);
        stSim.Close();
        for (int s32Fd : vecKeep) {
            char c;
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
    ASSERT_TRUE(stSim.SendRaw(au8NoFd, sizeof(au8NoFd), {}));
    int s32Give, s32Keep;
    ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
    const uint8_t au8Kind[4] = {0xE8, 0x03, 0, 0}; /* 1000 */
    ASSERT_TRUE(stSim.SendRaw(au8Kind, 2, {}));
    ASSERT_TRUE(stSim.SendRaw(au8Kind + 2, 2, {s32Give}));
    close(s32Give);
    ASSERT_TRUE(WaitHandled(1));
    char acBuf[32] = {};
    EXPECT_GT(TestReadWithin(s32Keep, acBuf, sizeof(acBuf) - 1, kWaitMs), 0);
    EXPECT_STREQ(acBuf, "kind 1000");
    close(s32Keep);

    ASSERT_TRUE(UnixPair(&s32Give, &s32Keep));
    ASSERT_TRUE(stSim.HandOver(BP_SOCK_KIND_ONVIF, s32Give));
    close(s32Give);
    ASSERT_TRUE(WaitHandled(2));
    close(s32Keep);
}

TEST_F(SockTest, BurstOfHandOversLeaksNoDescriptor)
{
    constexpr int kPeers = 4;
    constexpr int kPerPeer = 100;
    size_t ulBase = TestCountOpenFds();
    std::vector<int> vecKeep;
    int s32Good = 0;
    {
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
    EXPECT_EQ(m_stProbe.s32Handled, s32Good);
    EXPECT_EQ(m_stProbe.s32OutOfContext, 0);
}

TEST_F(SockTest, SocketOfAModuleThatIsGoneIsClosed)
{
    uint32_t hOther = NewModule("gone");
    SockReg stReg{&m_stProbe, hOther, BP_SOCK_KIND_SMART};
    ASSERT_EQ(BP_SOCK_RegTranserProc(hOther, BP_SOCK_KIND_SMART, EchoKindProc, &stReg), 0u);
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(BP_SOCK_StartServer(), 0u); /* idempotent */
    BP_SOCK_StopServer();
    EXPECT_NE(stat(m_root.Path(BP_SOCK_PATH).c_str(), &st), 0);
    WebServerSim stSim;
    EXPECT_FALSE(stSim.Connect());
    /* A stale file is replaced on start. */
    m_root.WriteFile(BP_SOCK_PATH, "");
    ASSERT_EQ(BP_SOCK_StartServer(), 0u);
    EXPECT_TRUE(stSim.Connect());
}

} // namespace
