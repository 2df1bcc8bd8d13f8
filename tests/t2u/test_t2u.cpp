/*
 * The tunnel: datagram bytes, options, the handshake and delivery rules
 * against a raw peer driven by the test, and whole transfers (curl through
 * two contexts to busybox httpd).
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/sys/sys_clock.h"
#include "src/t2u/t2u.h"
#include "src/t2u/t2u_internal.h"
#include "tests/t2u/t2u_test_env.h"

namespace {

// Tests a tunnel context from the outside, over loopback UDP. Message builders and parsers are
// compared with literal bytes. A fixture then gives a context one socket of a pair and keeps the
// other, so the test plays the remote end and decides which answers come and in what order, while
// TCP clients and captured log lines show what happened locally. The last test chains curl, a
// listening end, an optional lossy relay, a connecting context and a web server, and compares the
// fetched file. The tests own the sockets and destroy a context before closing its socket.
std::string Hex(const std::vector<uint8_t> &vec)
{
    // The upper four bits come first, so 0x5A becomes "5a". Lower case matters because the result
    // is compared as text.
    static const char *HEX = "0123456789abcdef";
    std::string str;
    for (uint8_t u8 : vec) {
        str += HEX[u8 >> 4];
        str += HEX[u8 & 15];
    }
    return str;
}

/* "[YY-MM-DD HH:MM:SS] " of a platform-clock second, in UTC. */
std::string LogStamp(int64_t s64Sec)
{
    time_t tSec = static_cast<time_t>(s64Sec);
    struct tm stTm {};
    // gmtime_r takes no notice of TZ, so the expected stamp stays in UTC while the test below
    // switches zones.
    gmtime_r(&tSec, &stTm);
    char szTime[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the modulo and the plus one: 2025 is held
    // as 125 and prints as 25. The stamp is 20 characters long with its closing space.
    snprintf(szTime, sizeof(szTime), "[%02d-%02d-%02d %02d:%02d:%02d] ", stTm.tm_year % 100, stTm.tm_mon + 1,
             stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
    return szTime;
}

TEST(T2uLog, TimesFollowThePlatformClockWhateverTheHostZone)
{
    T2uInstallLogSink();
    const char *pszOldTz = getenv("TZ");
    // Copied because the setenv calls below may invalidate the string getenv points to. pszOldTz
    // itself still tells an unset TZ from an empty one when the zone is restored.
    const std::string strOldTz = pszOldTz != nullptr ? pszOldTz : "";
    /* Zones far from UTC on either side and across a day boundary. */
    for (const char *pszTz : {"UTC", "XXX-09:30", "YYY+11", "ZZZ-14"}) {
        SCOPED_TRACE(pszTz);
        setenv("TZ", pszTz, 1);
        // setenv changes the environment alone; tzset makes the C library take the zone over
        // before the log call. POSIX offsets are added to local time to reach UTC, so "XXX-09:30"
        // lies nine and a half hours east of it.
        tzset();
        const std::string strMark = std::string("zone mark ") + pszTz;
        // The clock is read on both sides of the log call because the second may change in
        // between; the line may carry either stamp.
        const int64_t s64Before = SYS_ClockRealTimeSec();
        t2u_log(T2U_LOG_INFO, "test", 1, "%s", strMark.c_str());
        const int64_t s64After = SYS_ClockRealTimeSec();
        std::string strLine;
        // The mark contains the zone, so lines logged in earlier rounds do not match.
        for (const std::string &str : T2uLogLines())
            if (str.find(strMark) != std::string::npos)
                strLine = str;
        ASSERT_FALSE(strLine.empty());
        const std::string strStamp = strLine.substr(0, LogStamp(s64Before).size());
        EXPECT_TRUE(strStamp == LogStamp(s64Before) || strStamp == LogStamp(s64After)) << strLine;
    }
    if (pszOldTz != nullptr)
        setenv("TZ", strOldTz.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this call the C library could keep the loop's last zone for later tests in the same
    // process.
    tzset();
}

TEST(T2uWire, DatagramsByteForByte)
{
    const uint8_t au8Data[3] = {0xAA, 0xBB, 0xCC};
    // The expected text is split by field: magic, version, type, handle, sequence, then the body
    // and four zero bytes at the end. Numbers are big-endian, so sequence 0x11223344 is written as
    // 11223344 and the result -1 as ffffffff.
    struct Row {
        const char *pszName;
        std::vector<uint8_t> vecDgram;
        const char *pszHex;
    } astRows[] = {
        {"connect request HttpPort", t2u_build_connect_request(0x0000000000000007ull, "HttpPort"),
         "5432552e" "0001" "0000" "0000000000000007" "00000000" "48747470506f7274" "00" "00000000"},
        {"connect response ok", t2u_build_connect_response(0x0000000300000007ull, 0),
         "5432552e" "0001" "0001" "0000000300000007" "00000000" "00000000" "00000000"},
        {"close", t2u_build_close(0x0102030405060708ull),
         "5432552e" "0001" "0002" "0102030405060708" "00000000" "00000000"},
        {"data request 3 bytes", t2u_build_data_request(0x0000000300000007ull, 0x11223344, au8Data, 3),
         "5432552e" "0001" "0004" "0000000300000007" "11223344" "aabbcc" "00000000"},
        {"data response -1", t2u_build_data_response(0x0000000300000007ull, 9, -1),
         "5432552e" "0001" "0005" "0000000300000007" "00000009" "ffffffff" "00000000"},
        {"retransmission request", t2u_build_retrans_request(0x0000000300000007ull, 0xFFFFFFFF),
         "5432552e" "0001" "0006" "0000000300000007" "ffffffff" "00000000"},
    };
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.pszName);
        EXPECT_EQ(Hex(stRow.vecDgram), stRow.pszHex);
        t2u_header stHdr{};
        EXPECT_TRUE(t2u_parse_header(stRow.vecDgram.data(), stRow.vecDgram.size(), &stHdr));
    }
    // The fields up to the sequence take 20 bytes; 8 letters, their zero byte and the 4 closing
    // bytes make 33. A full data message is 20 + 1400 + 4 = 1424 bytes.
    EXPECT_EQ(t2u_build_connect_request(1, "HttpPort").size(), 33u);
    std::vector<uint8_t> vecFull(1400, 0x5A);
    EXPECT_EQ(t2u_build_data_request(1, 1, vecFull.data(), vecFull.size()).size(), 1424u);

    /* What is no tunnel message: short, other magic, other version. */
    std::vector<uint8_t> vecOk = t2u_build_close(1);
    t2u_header stHdr{};
    // A close message has an empty body and is 24 bytes long, so a length of 23 cuts off just its
    // last byte.
    EXPECT_FALSE(t2u_parse_header(vecOk.data(), 23, &stHdr));
    std::vector<uint8_t> vecMagic = vecOk;
    // Each copy differs from the good message in one byte, so a refusal has one possible cause:
    // here 2e becomes 2f, and below the low byte of the version goes from 1 to 2.
    vecMagic[3] = 0x2F;
    EXPECT_FALSE(t2u_parse_header(vecMagic.data(), vecMagic.size(), &stHdr));
    std::vector<uint8_t> vecVersion = vecOk;
    vecVersion[5] = 2;
    EXPECT_FALSE(t2u_parse_header(vecVersion.data(), vecVersion.size(), &stHdr));

    /* A service name must end inside the datagram. */
    std::vector<uint8_t> vecReq = t2u_build_connect_request(1, "HttpPort");
    std::string strName;
    EXPECT_TRUE(t2u_parse_service(vecReq.data(), vecReq.size(), &strName));
    EXPECT_EQ(strName, "HttpPort");
    std::vector<uint8_t> vecCut(vecReq.begin(), vecReq.begin() + 28); /* "HttpPort" without its zero */
    // 20 fixed bytes and 8 letters make 28, more than a complete close message, so a minimum
    // length alone would not refuse this. The search for the zero byte must stop at the end of the
    // data.
    EXPECT_FALSE(t2u_parse_service(vecCut.data(), vecCut.size(), &strName));
}

/* A context on one end of a UDP pair; the other end is the test's raw
 * peer. */
class T2uRawPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        T2uInstallLogSink();
        T2uUdpPair(&m_s32CtxSock, &m_s32Peer);
        // The socket is already connected to m_s32Peer, so whatever the context sends arrives
        // there.
        m_pstCtx = create_forward(m_s32CtxSock);
        ASSERT_NE(m_pstCtx, nullptr);
    }
    void TearDown() override
    {
        // The context goes first, while its descriptor is still open. Closing the socket earlier
        // would leave the context working on a number the system may hand out again.
        destroy_forward(m_pstCtx);
        close(m_s32CtxSock);
        close(m_s32Peer);
    }
    // A datagram is sent whole or not at all, so one send is enough. A failed ASSERT returns from
    // this helper alone, and the calling test carries on.
    void PeerSend(const std::vector<uint8_t> &vec) { ASSERT_EQ(send(m_s32Peer, vec.data(), vec.size(), 0), ssize_t(vec.size())); }
    /* Next datagram of the given type, skipping others (kept count). */
    bool PeerExpect(uint16_t u16Type, T2uDgram *pstOut, uint32_t u32Ms = 3000)
    {
        // The time-out starts afresh for each skipped datagram, so the total wait can exceed
        // u32Ms. After a false return, *pstOut may hold a datagram of another type.
        while (T2uRecv(m_s32Peer, pstOut, u32Ms)) {
            if (pstOut->stHdr.type == u16Type) {
                return true;
            }
        }
        return false;
    }
    /* Listen rule; a local TCP client connects; the peer answers the
     * connect request; returns the TCP client and the adopted handle. */
    int OpenSession(uint64_t *pu64Handle)
    {
        t2u_rule *pstRule = t2u_add_rule(m_pstCtx, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);
        EXPECT_NE(pstRule, nullptr);
        // The rule was added with port 0, which lets the system choose, so the real port has to be
        // read back from the rule.
        int s32Tcp = T2uTcpConnect(t2u_rule_port(pstRule));
        T2uDgram stReq;
        EXPECT_TRUE(PeerExpect(0, &stReq));
        EXPECT_EQ(stReq.vecBytes.size(), 33u);
        *pu64Handle = (uint64_t(77) << 32) | (stReq.stHdr.handle & 0xFFFFFFFFu);
        // The adopted handle has 77 in its upper half and the lower half of the request's handle:
        // a request with 1 there gives 0x0000004D00000001. Tests must use this value in later
        // datagrams, not the one from the request.
        PeerSend(t2u_build_connect_response(*pu64Handle, 0));
        return s32Tcp;
    }

    int m_s32CtxSock = -1;
    int m_s32Peer = -1;
    t2u_context *m_pstCtx = nullptr;
};

TEST_F(T2uRawPeer, OptionsAreClamped)
{
    struct Row {
        int s32Opt;
        uint32_t u32Set;
        uint32_t u32Stored;
    } astRows[] = {
        {T2U_OPT_TIMEOUT_MS, 5, 10},       {T2U_OPT_TIMEOUT_MS, 40000, 30000}, {T2U_OPT_TIMEOUT_MS, 2500, 2500},
        {T2U_OPT_CONNECT_RETRIES, 0, 1},   {T2U_OPT_CONNECT_RETRIES, 99, 20},  {T2U_OPT_WINDOW, 0, 1},
        {T2U_OPT_WINDOW, 100, 64},         {T2U_OPT_IDLE_SECONDS, 9, 10},      {T2U_OPT_IDLE_SECONDS, 100000, 86400},
    };
    // The defaults have to be read first, because the loop below overwrites all four options.
    EXPECT_EQ(t2u_context_option(m_pstCtx, T2U_OPT_TIMEOUT_MS), 500u);
    EXPECT_EQ(t2u_context_option(m_pstCtx, T2U_OPT_CONNECT_RETRIES), 3u);
    EXPECT_EQ(t2u_context_option(m_pstCtx, T2U_OPT_WINDOW), 16u);
    EXPECT_EQ(t2u_context_option(m_pstCtx, T2U_OPT_IDLE_SECONDS), 900u);
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(std::to_string(stRow.s32Opt) + "=" + std::to_string(stRow.u32Set));
        // A value outside the range is replaced by the nearest limit and one inside is kept. The
        // rows show 10 to 30000 ms, 1 to 20 retries, a window of 1 to 64, and 10 to 86400 s.
        set_context_option(m_pstCtx, stRow.s32Opt, stRow.u32Set);
        EXPECT_EQ(t2u_context_option(m_pstCtx, stRow.s32Opt), stRow.u32Stored);
    }
    set_context_option(m_pstCtx, 5, 1); /* ignored */
    // An unknown counter number is answered with all 64 bits set, which differs from the 0 of a
    // counter that has not moved yet.
    EXPECT_EQ(t2u_context_stat(m_pstCtx, 3), ~uint64_t(0));
    EXPECT_EQ(t2u_context_stat(m_pstCtx, T2U_STAT_RELAYED_BYTES), 0u);
}

TEST_F(T2uRawPeer, ConnectGivesUpAfterRetriesTimesInterval)
{
    // Four attempts 40 ms apart take 160 ms, the figure the time checks below are built on. The
    // peer stays silent throughout.
    set_context_option(m_pstCtx, T2U_OPT_TIMEOUT_MS, 40);
    set_context_option(m_pstCtx, T2U_OPT_CONNECT_RETRIES, 4);
    t2u_rule *pstRule = t2u_add_rule(m_pstCtx, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);
    ASSERT_NE(pstRule, nullptr);
    auto tStart = std::chrono::steady_clock::now();
    int s32Tcp = T2uTcpConnect(t2u_rule_port(pstRule));
    ASSERT_GE(s32Tcp, 0);
    char c = 0;
    // A return of 0 is an orderly end of stream. This blocking call also serves as the wait for
    // the tunnel to give up.
    EXPECT_EQ(recv(s32Tcp, &c, 1, 0), 0); /* closed by the tunnel */
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    // The 5 ms below 160 allow for timer rounding; the 2 s above it allow for a busy machine.
    EXPECT_GE(ms, 4 * 40 - 5);
    EXPECT_LT(ms, 4 * 40 + 2000);
    /* The request went out once per attempt but the last: R sends. */
    int s32Requests = 0;
    T2uDgram stDg;
    // The requests have been queuing in the peer's socket, so a wait of 0 is enough to drain them.
    while (T2uRecv(m_s32Peer, &stDg, 0)) {
        s32Requests += stDg.stHdr.type == 0 ? 1 : 0;
    }
    EXPECT_EQ(s32Requests, 4);
    EXPECT_TRUE(T2uLogHas("timeout for accept session connection"));
    close(s32Tcp);
}

TEST_F(T2uRawPeer, FullWindowStopsReadingUntilAcknowledged)
{
    set_context_option(m_pstCtx, T2U_OPT_TIMEOUT_MS, 30000); /* no resends during the test */
    set_context_option(m_pstCtx, T2U_OPT_WINDOW, 4);
    uint64_t u64Handle = 0;
    int s32Tcp = OpenSession(&u64Handle);
    ASSERT_GE(s32Tcp, 0);
    std::vector<char> vecBig(64 * 1400, 'x');
    // 89600 bytes are 64 full messages, far more than the window of 4. The send can still return
    // the full count because the kernel buffers what the tunnel has not read.
    ASSERT_EQ(send(s32Tcp, vecBig.data(), vecBig.size(), 0), ssize_t(vecBig.size()));
    std::vector<T2uDgram> vecData;
    T2uDgram stDg;
    // The loop ends after 800 ms of silence. That silence is the evidence that sending stopped at
    // the window, as no acknowledgement has been given yet.
    while (T2uRecv(m_s32Peer, &stDg, 800)) {
        ASSERT_EQ(stDg.stHdr.type, T2U_MSG_DATA_REQUEST);
        EXPECT_EQ(stDg.stHdr.handle, u64Handle);
        vecData.push_back(stDg);
    }
    ASSERT_EQ(vecData.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Sequence numbers start at 1 in a new session, and the 20 + 1400 + 4 bytes checked next
        // show that the stream was cut into full messages.
        EXPECT_EQ(vecData[i].stHdr.sequence, i + 1);
        EXPECT_EQ(vecData[i].vecBytes.size(), 1424u);
    }
    EXPECT_TRUE(T2uLogHas("data not confirmed, disable event for session"));
    /* Acknowledging message 2 confirms 1 as well: two more go out. */
    PeerSend(t2u_build_data_response(u64Handle, 2, 1400));
    std::vector<uint32_t> vecSeq;
    while (T2uRecv(m_s32Peer, &stDg, 800)) {
        vecSeq.push_back(stDg.stHdr.sequence);
    }
    // Messages 3 and 4 are still unconfirmed, so a window of 4 has room for two more, which are 5
    // and 6.
    EXPECT_EQ(vecSeq, (std::vector<uint32_t>{5, 6}));
    EXPECT_TRUE(T2uLogHas("passive comfirmed: 1"));
    close(s32Tcp);
}

/* Option 4 = 10: a session that sent nothing for more than 10 s is
 * closed towards the peer and locally; a datagram sent meanwhile moves
 * the deadline to 10 s after it. */
TEST_F(T2uRawPeer, IdleSessionClosedAfterOptionFourSeconds)
{
    set_context_option(m_pstCtx, T2U_OPT_IDLE_SECONDS, 10);
    set_context_option(m_pstCtx, T2U_OPT_TIMEOUT_MS, 30000); /* no resends */
    uint64_t u64Handle = 0;
    int s32Tcp = OpenSession(&u64Handle);
    ASSERT_GE(s32Tcp, 0);
    T2uDgram stDg;
    // Four seconds of silence put the ping well after the opening. If the limit still counted from
    // the opening, the close would come about 6 s after the ping and fail the lower bound below.
    EXPECT_FALSE(T2uRecv(m_s32Peer, &stDg, 4000));
    ASSERT_EQ(send(s32Tcp, "ping", 4, 0), 4);
    ASSERT_TRUE(PeerExpect(T2U_MSG_DATA_REQUEST, &stDg));
    const auto tSent = std::chrono::steady_clock::now();
    // The ping is acknowledged so that no unconfirmed data is left while the session idles.
    PeerSend(t2u_build_data_response(u64Handle, stDg.stHdr.sequence, 4));
    ASSERT_TRUE(PeerExpect(T2U_MSG_CLOSE, &stDg, 20000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tSent).count();
    // The close may come 50 ms early for timer rounding and up to 3.5 s late.
    EXPECT_GE(ms, 10000 - 50);
    EXPECT_LT(ms, 13500);
    EXPECT_EQ(stDg.stHdr.handle, u64Handle);
    char c = 0;
    EXPECT_EQ(recv(s32Tcp, &c, 1, 0), 0);
    EXPECT_TRUE(T2uLogHas("delete timeout session"));
    close(s32Tcp);
}

TEST_F(T2uRawPeer, DeliveryHoldsGapsAsksOnceAndAnswersRepeats)
{
    set_context_option(m_pstCtx, T2U_OPT_WINDOW, 16);
    uint64_t u64Handle = 0;
    int s32Tcp = OpenSession(&u64Handle);
    ASSERT_GE(s32Tcp, 0);
    auto Data = [&](uint32_t u32Seq, const std::string &str) {
        PeerSend(t2u_build_data_request(u64Handle, u32Seq, reinterpret_cast<const uint8_t *>(str.data()), str.size()));
    };
    // Messages 2 and 3 arrive before 1, so neither can be written to the TCP client yet.
    Data(2, "bb");
    Data(3, "ccc");
    Data(18, "zz"); /* d = 18 > W: taken as a repeat, never written */
    std::vector<std::pair<uint16_t, uint32_t>> vecGot;
    T2uDgram stDg;
    while (T2uRecv(m_s32Peer, &stDg, 800)) {
        vecGot.emplace_back(stDg.stHdr.type, stDg.stHdr.sequence);
        // The field is the length of the data taken, 2 for "zz". Messages 2 and 3 get no answer
        // while they are held.
        if (stDg.stHdr.type == T2U_MSG_DATA_RESPONSE) {
            EXPECT_EQ(stDg.Field(), 2u);
        }
    }
    /* Message 1 is asked for once although two later ones arrived. */
    EXPECT_EQ(vecGot, (std::vector<std::pair<uint16_t, uint32_t>>{{T2U_MSG_RETRANS_REQUEST, 1},
                                                                  {T2U_MSG_DATA_RESPONSE, 18}}));
    EXPECT_EQ(t2u_context_stat(m_pstCtx, T2U_STAT_RETRANS_REQUESTS), 1u);
    // The missing message closes the gap: 1 is delivered and the held 2 and 3 follow, each with
    // its own acknowledgement in sequence order.
    Data(1, "a");
    std::vector<uint32_t> vecAcks;
    while (vecAcks.size() < 3 && T2uRecv(m_s32Peer, &stDg, 3000)) {
        ASSERT_EQ(stDg.stHdr.type, T2U_MSG_DATA_RESPONSE);
        vecAcks.push_back(stDg.stHdr.sequence);
    }
    EXPECT_EQ(vecAcks, (std::vector<uint32_t>{1, 2, 3}));
    std::string strGot(6, '\0');
    size_t got = 0;
    while (got < 6) {
        // TCP keeps no message borders, so the 1 + 2 + 3 bytes may arrive in several pieces.
        ssize_t n = recv(s32Tcp, &strGot[got], 6 - got, 0);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    EXPECT_EQ(strGot, "abbccc");
    /* A repeat of the last delivered (d = 0): answered as taken, not written. */
    Data(3, "ccc");
    ASSERT_TRUE(PeerExpect(T2U_MSG_DATA_RESPONSE, &stDg));
    EXPECT_EQ(stDg.stHdr.sequence, 3u);
    // This 3 is the length of "ccc", which happens to equal the sequence number.
    EXPECT_EQ(stDg.Field(), 3u);
    /* The peer's close ends the session and the local connection. */
    PeerSend(t2u_build_close(u64Handle));
    char c = 0;
    // A 0 here also shows that neither the repeat nor "zz" was written, since a leftover byte
    // would make recv return 1.
    EXPECT_EQ(recv(s32Tcp, &c, 1, 0), 0);
    close(s32Tcp);
}

TEST_F(T2uRawPeer, StrayDatagramsAndRuleNames)
{
    // The handler lambda captures nothing, so its counter has to be static. It is set to 0 again
    // because a static keeps its value when the test is repeated in one process.
    static std::atomic<int> s_s32Stray{0};
    s_s32Stray = 0;
    t2u_set_stray_packet_handler([](t2u_context *, const char *, size_t) { ++s_s32Stray; });
    std::vector<uint8_t> vecClose = t2u_build_close(99);
    std::vector<uint8_t> vecShort(vecClose.begin(), vecClose.end() - 1);
    std::vector<uint8_t> vecMagic = vecClose;
    vecMagic[0] = 0x55;
    PeerSend(vecShort);
    PeerSend(vecMagic);
    PeerSend(vecClose); /* a tunnel message for no session: not stray */
    /* Rules: a second "HttpPort" is returned but not entered; a port in
     * use is refused. */
    t2u_rule *pstFirst = t2u_add_rule(m_pstCtx, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);
    ASSERT_NE(pstFirst, nullptr);
    // The first rule already listens on this port, so the bind fails and no rule is returned.
    EXPECT_EQ(t2u_add_rule(m_pstCtx, T2U_MODE_LISTEN, "Other", nullptr, t2u_rule_port(pstFirst)), nullptr);
    EXPECT_TRUE(T2uLogHas("bind socket failed"));
    t2u_rule *pstSecond = t2u_add_rule(m_pstCtx, T2U_MODE_CONNECT, "HttpPort", nullptr, 1);
    ASSERT_NE(pstSecond, nullptr);
    EXPECT_TRUE(T2uWaitUntil([] { return s_s32Stray.load() >= 2; }, 3000));
    EXPECT_EQ(s_s32Stray.load(), 2);
    EXPECT_TRUE(T2uLogHas("recv unknown packet from context"));
    /* A connect request for "HttpPort" still reaches the listening first
     * rule, which connects nothing. */
    PeerSend(t2u_build_connect_request(5, "HttpPort"));
    PeerSend(t2u_build_connect_request(6, "Nothing"));
    EXPECT_TRUE(T2uWaitUntil([] { return T2uLogHas("no rule match the service: Nothing"); }, 3000));
    // The log line speaks of a listening rule, although the second "HttpPort" was added in connect
    // mode; this shows that the name still leads to the first rule.
    EXPECT_TRUE(T2uWaitUntil([] { return T2uLogHas("connect request for listening rule HttpPort ignored"); }, 3000));
    t2u_remove_rule(pstSecond);
    // The handler is set without naming a context, so it would stay in place for later tests if it
    // were not cleared.
    t2u_set_stray_packet_handler(nullptr);
}

/* curl -> listen end -> tunnel -> connect context -> busybox httpd. The
 * listen end is a second context or the Python end; the tunnel is direct
 * or runs through a relay that loses 5 % and reorders. */
struct TransferCase {
    // Used both as the test's name suffix and in curl's output file name, so it must be unique and
    // consist of letters, digits and underscores.
    const char *pszName;
    bool bPython;
    // Share of datagrams to drop, from 0 to 1. With 0 no relay is created and the ends talk
    // directly.
    double dLoss;
};

class T2uTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(T2uTransfer, CurlFetchesFiveMegabytesByteForByte)
{
    const TransferCase &stCase = GetParam();
    T2uInstallLogSink();
    T2uWebServer &stWeb = T2uWeb();
    // With losses, a short interval keeps each repair brief; 2500 ms would make the transfer wait
    // long for every resend.
    const uint32_t u32IntervalMs = stCase.dLoss > 0 ? 100 : 2500;
    std::unique_ptr<T2uLossyRelay> pRelay;
    if (stCase.dLoss > 0) {
        pRelay = std::make_unique<T2uLossyRelay>(stCase.dLoss, 0.05, 34);
    }
    int s32B = T2uUdpSocket();
    t2u_context *pstConnect = nullptr;
    int s32A = -1;
    t2u_context *pstListen = nullptr;
    T2uPythonPeer stPy;
    uint16_t u16ListenUdp = 0;
    uint16_t u16TcpPort = 0;
    // The port the listening end sends to: the relay's A side, or the connecting socket itself
    // when there is no relay.
    uint16_t u16ConnectFacing = pRelay ? pRelay->PortA() : T2uLocalPort(s32B);
    if (stCase.bPython) {
        // The Python end reports its ports once it runs, so it must start before s32B can be
        // connected to it. It gets the same interval, retries and window as the contexts below.
        ASSERT_TRUE(stPy.Start(stWeb.strDir, u16ConnectFacing, "HttpPort",
                               {"--interval-ms", std::to_string(u32IntervalMs), "--retries", "16", "--window", "64"}));
        u16ListenUdp = stPy.u16Udp;
        u16TcpPort = stPy.u16Tcp;
    } else {
        s32A = T2uUdpSocket();
        T2uConnectUdp(s32A, u16ConnectFacing);
        u16ListenUdp = T2uLocalPort(s32A);
    }
    if (pRelay) {
        T2uConnectUdp(s32B, pRelay->PortB());
        pRelay->Start(u16ListenUdp, T2uLocalPort(s32B));
    } else {
        T2uConnectUdp(s32B, u16ListenUdp);
    }
    pstConnect = create_forward(s32B);
    ASSERT_NE(pstConnect, nullptr);
    if (!stCase.bPython) {
        pstListen = create_forward(s32A);
        ASSERT_NE(pstListen, nullptr);
    }
    // pstListen is null when the Python end listens, hence the check inside the loop.
    for (t2u_context *pstCtx : {pstListen, pstConnect}) {
        if (pstCtx != nullptr) {
            set_context_option(pstCtx, T2U_OPT_TIMEOUT_MS, u32IntervalMs);
            set_context_option(pstCtx, T2U_OPT_CONNECT_RETRIES, 16);
            set_context_option(pstCtx, T2U_OPT_WINDOW, 64);
        }
    }
    ASSERT_NE(t2u_add_rule(pstConnect, T2U_MODE_CONNECT, "HttpPort", "127.0.0.1", stWeb.u16Port), nullptr);
    if (pstListen != nullptr) {
        t2u_rule *pstRule = t2u_add_rule(pstListen, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);
        ASSERT_NE(pstRule, nullptr);
        u16TcpPort = t2u_rule_port(pstRule);
    }
    std::string strOut = stWeb.strDir + "/curl_" + stCase.pszName + ".out";
    // curl stops itself after 200 s, before the 220 s wait below runs out, so a stalled transfer
    // ends with curl's own error text.
    TestProcess stCurl({"curl", "-sS", "--max-time", "200", "-o", strOut,
                        "http://127.0.0.1:" + std::to_string(u16TcpPort) + "/big.bin"},
                       stWeb.strDir);
    int s32Code = -1;
    ASSERT_TRUE(stCurl.Wait(220000, &s32Code));
    EXPECT_EQ(s32Code, 0) << stCurl.Stderr();
    EXPECT_TRUE(T2uFilesEqual(strOut, stWeb.strFile));
    // The file alone is 5 << 20 = 5242880 bytes; the HTTP request and headers come on top, hence
    // "at least".
    EXPECT_GE(t2u_context_stat(pstConnect, T2U_STAT_RELAYED_BYTES), uint64_t(5u << 20));
    if (pRelay) {
        // If the relay had dropped or reordered nothing, a matching file would say nothing about
        // recovery.
        EXPECT_GT(pRelay->Dropped(), 0u);
        EXPECT_GT(pRelay->Reordered(), 0u);
        /* The receiving (listen) end asked for what it missed. */
        if (stCase.bPython) {
            // The Python end's counters are read from its stats file, so the test waits until a
            // session shows up there before reading the number of requests.
            EXPECT_TRUE(stPy.pProc->WaitFor([&stPy] { return stPy.Stat("sessions") >= 1; }, 30000));
            EXPECT_GT(stPy.Stat("retrans_requests"), 0);
        } else {
            EXPECT_GT(t2u_context_stat(pstListen, T2U_STAT_RETRANS_REQUESTS), 0u);
        }
    }
    unlink(strOut.c_str());
    // Both contexts are destroyed before their sockets are closed, as in the fixture's TearDown.
    destroy_forward(pstConnect);
    if (pstListen != nullptr) {
        destroy_forward(pstListen);
        close(s32A);
    }
    close(s32B);
}

INSTANTIATE_TEST_SUITE_P(Ends, T2uTransfer,
                         ::testing::Values(TransferCase{"two_contexts", false, 0.0},
                                           TransferCase{"python_listen_side", true, 0.0},
                                           TransferCase{"two_contexts_lossy", false, 0.05},
                                           TransferCase{"python_lossy", true, 0.05}),
                         [](const ::testing::TestParamInfo<TransferCase> &stInfo) { return stInfo.param.pszName; });

} // namespace
