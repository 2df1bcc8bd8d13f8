/*
 * The client gateway in-process, driven by the VMP test client over real
 * TCP and UDP sockets on loopback, with fake modules under the names it
 * routes to and the platform clock in virtual mode.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "tests/frame/test_adapter_env.h"
#include "tests/support/webserver_sim.h"

namespace {

// Upper bound on waiting for the gateway's threads and sockets. The platform clock is in virtual
// mode and moves only through Advance(), so waiting longer here brings no gateway deadline closer;
// a test that expects a timeout has to step the clock first.
constexpr uint32_t kWaitMs = 3000;
constexpr uint16_t kTimeQuery = 602; /* served by "conf" */
constexpr uint32_t kLoginId = 0x1234;

// One row per transport. Tests that loop over kTransports open a new client for each row, so
// whatever they assert has to hold for a stream and for datagrams alike.
struct Transport {
    const char *pszName;
    bool bUdp;
};
constexpr Transport kTransports[] = {{"tcp", false}, {"udp", true}};

bool Open(VmpClient *pClient, bool bUdp, uint16_t u16Port)
{
    return bUdp ? pClient->OpenUdp(u16Port) : pClient->Connect(u16Port);
}

// Takes the client's next sequence number on every call, so two calls make two different requests.
// A test that later compares numbers has to keep the returned request and ask it for Seq(), as
// building it again would yield another number.
VmpRequest TimeQuery(VmpClient &stClient, uint32_t u32Login = kLoginId)
{
    return VmpRequest(kTimeQuery, stClient.NextSeq()).UserLog(u32Login);
}

/* A request whose body is exactly u32Len bytes: IEs of patterned bytes. */
VmpRequest WithBody(uint16_t u16Cmd, uint32_t u32Seq, uint32_t u32Len)
{
    // Works for a length of 0, which gives no IE at all, and for 4 or more. A length of 1 to 3
    // never enters the loop and would give an empty body, because an IE costs 4 bytes before its
    // first body byte.
    VmpRequest stReq(u16Cmd, u32Seq);
    uint32_t u32Left = u32Len;
    uint16_t u16Type = 9000;
    while (u32Left >= 4) {
        // Each IE takes at most 65535 body bytes. 100000 becomes 4 + 65535 and then 4 + 34457. For
        // 65541 the full first IE would leave 2 bytes over, so it shrinks to 65531 and the
        // remaining 6 bytes form an IE with a 2-byte body.
        uint32_t u32Body = u32Left - 4 > 65535 ? 65535 : u32Left - 4;
        /* Never leave 1-3 bytes that cannot form an IE. */
        if (u32Left - 4 - u32Body != 0 && u32Left - 4 - u32Body < 4)
            u32Body -= 4;
        std::vector<uint8_t> vec(u32Body);
        // The pattern depends on the IE type, so neighbouring IEs differ: type 9000 starts 40, 47,
        // 54 and type 9001 starts 41, 48, 55. An echo with bytes shifted or IEs swapped therefore
        // fails the body comparison.
        for (uint32_t i = 0; i < u32Body; i++)
            vec[i] = static_cast<uint8_t>(i * 7 + u16Type);
        stReq.Ie(u16Type++, vec.data(), vec.size());
        u32Left -= 4 + u32Body;
    }
    return stReq;
}

// Sends the same four numbers over TCP and then UDP, so the number given back to the client can be
// right only if the gateway maps its own number to the request. The module's record shows the
// number used inside.
TEST_F(AdapterEnv, AnswersCarryTheClientsOwnSequenceNumber)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    // 0x0FFFFFFF and 0xFFFFFFFF share their low 28 bits and differ only in the top four, the bits
    // the gateway fills with a tag of its own towards the module. Both must still come back whole.
    const uint32_t au32Seq[] = {263, 1, 0x0FFFFFFF, 0xFFFFFFFF};
    size_t ulSeen = 0;
    // Inner numbers seen so far, kept across both transports: a failed insert means that two
    // requests shared one inner number, and an answer could then be matched to the wrong client.
    std::set<uint32_t> setInner;
    for (const auto &stT : kTransports) {
        SCOPED_TRACE(stT.pszName);
        VmpClient stClient;
        ASSERT_TRUE(Open(&stClient, stT.bUdp, m_u16Port));
        for (uint32_t u32Seq : au32Seq) {
            SCOPED_TRACE(u32Seq);
            VmpFrame stRsp;
            ASSERT_TRUE(stClient.Call(VmpRequest(kTimeQuery, u32Seq).UserLog(kLoginId, "admin", "127.0.0.1"), &stRsp));
            EXPECT_EQ(u32Seq, stRsp.stHead.u32SeqNum);
            EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
            EXPECT_EQ(kTimeQuery, stRsp.stHead.u16Command);
            VMP_USER_LOG_INFO_S stLog;
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stLog));
            EXPECT_EQ(kLoginId, stLog.u32LoginID);

            /* The module saw the gateway's own number with the client's
             * low four bits on top: 263 arrives with 7 up there. */
            ASSERT_TRUE(stConf.WaitCount(++ulSeen));
            // ulSeen runs on through both transports because one module records them all, so the
            // newest request is at ulSeen - 1. For 263 = 0x107 the low four bits are 7, and 7 is
            // what the shift by 28 must yield.
            BP_MSG_HEAD_S stSeen = stConf.Head(ulSeen - 1);
            EXPECT_EQ(u32Seq & 0xFu, stSeen.u32SeqNum >> 28);
            EXPECT_NE(0u, stSeen.u32SeqNum & VMP_SEQ_MASK);
            EXPECT_TRUE(setInner.insert(stSeen.u32SeqNum & VMP_SEQ_MASK).second);
            EXPECT_EQ(GatewayId(), stSeen.u32SrcModId);
        }
    }
    // Each request was answered before the next was sent, so an entry still pending here would be
    // one that its answer failed to release.
    EXPECT_EQ(0u, Stats().u32Pending);
}

// Both fake modules exist so that their counts can prove a negative: the refusals come from the
// gateway itself, on either transport, with an empty body and the command echoed back.
TEST_F(AdapterEnv, CommandsNoModuleServesAreAnswered102AtOnce)
{
    FakeModule &stConf = AddModule("conf");
    FakeModule &stUser = AddModule("user");
    StartGateway();
    /* Notifications, a command without a client route, the port change and
     * numbers no block uses. */
    const uint16_t au16Cmd[] = {5, 7, 11, 759, 10012, 65535};
    for (const auto &stT : kTransports) {
        SCOPED_TRACE(stT.pszName);
        VmpClient stClient;
        ASSERT_TRUE(Open(&stClient, stT.bUdp, m_u16Port));
        for (uint16_t u16Cmd : au16Cmd) {
            SCOPED_TRACE(u16Cmd);
            VmpFrame stRsp;
            ASSERT_TRUE(stClient.Call(VmpRequest(u16Cmd, stClient.NextSeq()).UserLog(kLoginId), &stRsp));
            EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
            EXPECT_EQ(102, stRsp.stHead.u16Status);
            EXPECT_EQ(u16Cmd, stRsp.stHead.u16Command);
            EXPECT_EQ(0u, stRsp.stHead.u32ContentLength);
        }
    }
    EXPECT_TRUE(m_pLog->Has("Invalid VMP message type(5)!"));
    /* refused, not timed out */
    EXPECT_TRUE(m_pLog->Has("Message(5) refused, err=102"));
    // The clock was not advanced in this test, and the log must agree that the refusal path ran
    // and not the timeout path, which would answer with 114.
    EXPECT_FALSE(m_pLog->Has(") timeout"));
    EXPECT_EQ(0u, stConf.Count());
    EXPECT_EQ(0u, stUser.Count());
}

TEST_F(AdapterEnv, ACommandForAModuleNotInTheProcessGetsTheLookupCode)
{
    // No module is added, so the route of command 654 is known but the look-up of its module
    // fails. That gives 103, whereas a command without any route gives 102.
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(654, stClient.NextSeq()).UserLog(kLoginId), &stRsp)); /* "HA" */
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    EXPECT_EQ(103, stRsp.stHead.u16Status);
    EXPECT_TRUE(m_pLog->Has("Failed to call BP_GetModuleID .err is 103"));
    EXPECT_TRUE(m_pLog->Has("Message(654) refused, err=103"));
    EXPECT_FALSE(m_pLog->Has("Message(654) timeout"));
}

TEST_F(AdapterEnv, AModuleFailureReachesTheClientUnchanged)
{
    // Mode::Fail makes the module answer with an error of its own. The gateway has to pass that
    // status on while still putting the client's sequence number back in place of its inner one.
    AddModule("conf", FakeModule::Mode::Fail);
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpRequest stReq = TimeQuery(stClient);
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(stReq, &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    // The status field of the header is 16 bits wide. 50101 is below 65536, so the mask leaves it
    // as it is and the client sees the module's full code.
    EXPECT_EQ(50101 & 0xFFFF, stRsp.stHead.u16Status);
    EXPECT_EQ(stReq.Seq(), stRsp.stHead.u32SeqNum);
}

// Covers both sides of the deadline: silence one millisecond before it, one 114 per transport
// exactly on it, and a module answer after it that must reach nobody.
TEST_F(AdapterEnv, ASilentModuleIsAnswered114After24sAndALateAnswerIsDropped)
{
    FakeModule &stConf = AddModule("conf", FakeModule::Mode::Silent);
    StartGateway();
    VmpClient stTcp, stUdp;
    ASSERT_TRUE(stTcp.Connect(m_u16Port));
    ASSERT_TRUE(stUdp.OpenUdp(m_u16Port));
    ASSERT_TRUE(stTcp.Send(VmpRequest(kTimeQuery, 263).UserLog(kLoginId)));
    ASSERT_TRUE(stUdp.Send(VmpRequest(kTimeQuery, 264).UserLog(kLoginId)));
    // Both requests must have reached the module before the clock moves. A request received after
    // the Advance would get a later deadline, and the check at the exact millisecond would fail.
    ASSERT_TRUE(stConf.WaitCount(2));

    Advance(ADPT_MSG_TIMEOUT_MS - 1);
    EXPECT_TRUE(stTcp.Silent(200));
    EXPECT_TRUE(stUdp.Silent(50));
    Advance(1);
    VmpFrame stRsp;
    ASSERT_TRUE(stTcp.WaitResponse(263, &stRsp, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    EXPECT_EQ(114, stRsp.stHead.u16Status);
    ASSERT_TRUE(stUdp.WaitResponse(264, &stRsp, kWaitMs));
    EXPECT_EQ(114, stRsp.stHead.u16Status);
    EXPECT_TRUE(m_pLog->Has("Message(602) timeout"));
    EXPECT_FALSE(m_pLog->Has("refused, err="));
    EXPECT_EQ(0u, Stats().u32Pending);

    /* The module's answer comes too late: nobody waits for it any more. */
    EXPECT_EQ(0u, stConf.AnswerKept(0));
    EXPECT_TRUE(m_pLog->WaitFor("Failed to call ADPT_FindMsgCBByMsgHead"));
    EXPECT_TRUE(stTcp.Silent(200));
}

// Timeline in platform time: 8 x 16 = 128 requests at 0 and 128 more at 10000. The first wave
// falls due at 24000 and the second at 34000, and each deadline is approached to one millisecond
// before it is crossed.
TEST_F(AdapterEnv, OneTimerAnswersEverySilentRequestOnceAtItsOwnDeadline)
{
    FakeModule &stConf = AddModule("conf", FakeModule::Mode::Silent);
    // Recording is switched off for the volume tests, so the test follows the gateway's pending
    // count instead of the module's list of requests.
    stConf.SetRecord(false);
    StartGateway();
    constexpr uint32_t kConns = 8;
    constexpr uint32_t kEach = 16;
    std::vector<std::unique_ptr<VmpClient>> vecClients;
    for (uint32_t c = 0; c < kConns; c++) {
        vecClients.push_back(std::make_unique<VmpClient>());
        ASSERT_TRUE(vecClients.back()->Connect(m_u16Port));
    }
    /* Two waves, 10 s apart: each request is answered 24 s after its own
     * header, once, on its own connection with its own number. */
    auto fnWave = [&](uint32_t u32FirstSeq) {
        // A failed ASSERT inside a lambda leaves only the lambda, not the test. The wait for the
        // expected pending count after each wave is what stops the test when a wave was cut short.
        for (auto &pClient : vecClients)
            for (uint32_t i = 0; i < kEach; i++)
                ASSERT_TRUE(pClient->Send(VmpRequest(kTimeQuery, u32FirstSeq + i).UserLog(kLoginId)));
    };
    auto fnCollect = [&](uint32_t u32FirstSeq) {
        for (auto &pClient : vecClients) {
            // A new set for each connection: 16 successful inserts, all within the 16 numbers of
            // the wave, mean that every number came back exactly once on the connection that sent
            // it.
            std::set<uint32_t> setSeen;
            for (uint32_t i = 0; i < kEach; i++) {
                VmpFrame stRsp;
                ASSERT_TRUE(pClient->ReadFrame(&stRsp, kWaitMs)) << i;
                EXPECT_EQ(114, stRsp.stHead.u16Status);
                EXPECT_TRUE(setSeen.insert(stRsp.stHead.u32SeqNum).second) << stRsp.stHead.u32SeqNum;
                EXPECT_GE(stRsp.stHead.u32SeqNum, u32FirstSeq);
                EXPECT_LT(stRsp.stHead.u32SeqNum, u32FirstSeq + kEach);
            }
        }
    };
    fnWave(100);
    // All 128 headers must be in before the clock moves, since each deadline counts from its own
    // header. The same holds for the second wave, where both together make 256.
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == kConns * kEach; }));
    Advance(10000);
    fnWave(200);
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == 2 * kConns * kEach; }));
    // Brings the clock to 23999: 10000 has already passed, so 13999 is added. No connection may
    // have an answer yet.
    Advance(ADPT_MSG_TIMEOUT_MS - 10000 - 1);
    for (auto &pClient : vecClients)
        EXPECT_TRUE(pClient->Silent(20));
    Advance(1);
    fnCollect(100);
    // Exactly the second wave is left. A lower count would mean that the timer had also expired
    // requests whose own 24 s were not over.
    EXPECT_EQ(kConns * kEach, Stats().u32Pending);
    // From 24000 to 33999, one millisecond before the second wave's deadline.
    Advance(10000 - 1);
    EXPECT_TRUE(vecClients[0]->Silent(50));
    Advance(1);
    fnCollect(200);
    EXPECT_EQ(0u, Stats().u32Pending);
    for (auto &pClient : vecClients)
        EXPECT_TRUE(pClient->Silent(20));
}

/* How one test's bytes are cut into the writes the gateway reads. */
struct SplitCase {
    // Shown by SCOPED_TRACE, so a failure names the cut that caused it.
    const char *pszWhat;
    std::vector<uint32_t> vecBodyLens; /* one request per entry, sent back to back */
    std::vector<size_t> vecCuts;       /* offsets into the concatenated bytes */
    // Selects the byte order of the length in the header; the receiver has to frame the request in
    // either order.
    bool bBigEndian;
};

TEST_F(AdapterEnv, RequestsAreFramedHoweverTheStreamIsCut)
{
    AddModule("conf");
    StartGateway();
    // A header is 36 bytes, so a 48-byte body makes 84. In the fourth case the requests start at
    // 0, 84 and 220: the cut at 70 is in the first body, 100 in the second header and 200 in the
    // second body. In the last case the second write carries the end of one header and a whole
    // further one.
    const SplitCase astCases[] = {
        {"two requests in one segment", {48, 48}, {}, false},
        {"header cut twice", {48}, {5, 20}, false},
        {"header, then the body in two", {48}, {36, 60}, false},
        {"three requests cut inside a header and a body", {48, 100, 48}, {70, 100, 200}, false},
        {"5000-byte body in three segments", {5000}, {1000, 3000}, false},
        {"big-endian length, header cut", {200}, {10, 40}, true},
        {"an empty body", {0, 0}, {20}, false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        std::vector<uint8_t> vecAll;
        std::vector<VmpRequest> vecReq;
        for (uint32_t u32Len : stCase.vecBodyLens) {
            // The requests are kept as well as their bytes, because the answers are matched by
            // Seq() and their bodies compared only after everything has been sent.
            vecReq.push_back(WithBody(kTimeQuery, stClient.NextSeq(), u32Len).BigEndianLength(stCase.bBigEndian));
            auto vec = vecReq.back().Bytes();
            vecAll.insert(vecAll.end(), vec.begin(), vec.end());
        }
        ASSERT_TRUE(stClient.SendSplit(vecAll, stCase.vecCuts));
        for (const auto &stReq : vecReq) {
            VmpFrame stRsp;
            ASSERT_TRUE(stClient.WaitResponse(stReq.Seq(), &stRsp, kWaitMs));
            EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
            /* The echo carries back exactly the body that was sent. */
            auto vecSent = stReq.Bytes();
            // Skips the header before comparing, since the answer's header legitimately differs
            // from the request's, for example in its type.
            EXPECT_EQ(std::vector<uint8_t>(vecSent.begin() + BP_MSG_HEAD_LEN, vecSent.end()), stRsp.vecBody);
        }
    }
    EXPECT_EQ(0u, Stats().u32Pending);
}

TEST_F(AdapterEnv, ARequestWhoseBodyNeverCompletesTimesOutAndClosesItsConnection)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(TimeQuery(stClient), &stRsp));
    VmpRequest stSlow = WithBody(kTimeQuery, 263, 3000);
    auto vecSlow = stSlow.Bytes();
    // 1000 of 3036 bytes: the complete 36-byte header and 964 bytes of the body. The gateway thus
    // knows the command and number it must answer, but cannot yet hand the request to the module.
    ASSERT_TRUE(stClient.SendBytes(vecSlow.data(), 1000));
    // The request counts as pending from its header on. Waiting for that before the clock moves
    // fixes the start of its 24 s.
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == 1; }));

    /* The timer runs from the header; the answer goes out, then the
     * connection, whose stream can no longer be framed. */
    Advance(ADPT_MSG_TIMEOUT_MS - 1);
    EXPECT_TRUE(stClient.Silent(100));
    Advance(1);
    ASSERT_TRUE(stClient.WaitResponse(263, &stRsp, kWaitMs));
    EXPECT_EQ(114, stRsp.stHead.u16Status);
    EXPECT_TRUE(stClient.PeerClosed(kWaitMs));
    // Only the first, complete request reached the module; the unfinished one was answered without
    // being passed on.
    EXPECT_EQ(1u, stConf.Count());

    /* The next connection is served as usual. */
    VmpClient stNext;
    ASSERT_TRUE(stNext.Connect(m_u16Port));
    ASSERT_TRUE(stNext.Call(TimeQuery(stNext), &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    // One connection remains, the new one, so the closed one has also left the gateway's count.
    EXPECT_EQ(1u, Stats().u32TcpConn);
}

// Tests both sides of the body limit in both byte orders. Every case uses a new connection,
// because a refused length closes the one it came on: the bytes that follow could not be framed
// any more.
TEST_F(AdapterEnv, ABodyAboveTheLimitClosesTheConnection)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    struct Case {
        uint32_t u32Len;
        bool bBig;
        bool bServed;
    };
    const Case astCases[] = {
        {ADPT_MAX_BODY_LEN, false, true},
        {ADPT_MAX_BODY_LEN, true, true},
        {ADPT_MAX_BODY_LEN + 1, false, false},
        {ADPT_MAX_BODY_LEN + 1, true, false},
    };
    size_t ulServed = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(testing::Message() << stCase.u32Len << (stCase.bBig ? " big-endian" : " little-endian"));
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        VmpRequest stReq = WithBody(kTimeQuery, stClient.NextSeq(), stCase.u32Len).BigEndianLength(stCase.bBig);
        ASSERT_TRUE(stClient.Send(stReq));
        if (stCase.bServed) {
            VmpFrame stRsp;
            ASSERT_TRUE(stClient.WaitResponse(stReq.Seq(), &stRsp, kWaitMs));
            EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
            EXPECT_EQ(stCase.u32Len, stRsp.vecBody.size());
            ulServed++;
        } else {
            EXPECT_TRUE(stClient.PeerClosed(kWaitMs));
            // The connection ends without an answer: no bytes may be left in the client's buffer
            // once the close has been seen.
            EXPECT_EQ(0u, stClient.Backlog());
        }
    }
    EXPECT_TRUE(m_pLog->Has("[Err]u32MsgBodyLen = 102400."));
    EXPECT_EQ(ulServed, stConf.Count());
    // Clients that were served close when they leave the loop's scope, and the gateway notices
    // that on its own thread, so the counts are waited for and not read once.
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == 0 && Stats().u32Pending == 0; }));
}

TEST_F(AdapterEnv, AWrongFlagDiscardsTheRestOfThatReadOnly)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    std::vector<uint8_t> vecBad = TimeQuery(stClient).Bytes();
    // Spoils only the second of the two flag bytes. The first is still right, so the test fails if
    // the gateway compares just one of them.
    vecBad[1] = 0xBD;
    VmpRequest stLost = TimeQuery(stClient);
    auto vecLost = stLost.Bytes();
    // The good request travels behind the bad one in the same write. It is meant to be lost, since
    // the gateway throws away all that it read together with the wrong flag.
    vecBad.insert(vecBad.end(), vecLost.begin(), vecLost.end());
    ASSERT_TRUE(stClient.SendBytes(vecBad.data(), vecBad.size()));
    // The next request may go out only after the discard has happened. Sent earlier, it could land
    // in the same read and be thrown away as well.
    ASSERT_TRUE(m_pLog->WaitFor("szRecvBufHdr is not 0xBC0xBC."));
    EXPECT_TRUE(stClient.Silent(200));

    /* The connection stays and the next write starts a new message. */
    VmpRequest stNext = TimeQuery(stClient);
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(stNext, &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_EQ(1u, stConf.Count());
}

// A datagram is complete or wrong, as no later one can supply its missing bytes. All cases share
// one socket, and the closing "exact again" row shows that the refused ones left it usable.
TEST_F(AdapterEnv, ADatagramMustHoldExactlyWhatItsHeaderAnnounces)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.OpenUdp(m_u16Port));
    struct Case {
        const char *pszWhat;
        // Only the sign is used: a positive value appends one zero byte and a negative one removes
        // the last byte, whatever the amount.
        int s32Extra;   /* bytes added to (or cut from) the datagram */
        bool bBadFlag;
        bool bServed;
    };
    const Case astCases[] = {
        {"exact", 0, false, true},   {"one byte longer", 1, false, false}, {"one byte shorter", -1, false, false},
        {"wrong flag", 0, true, false}, {"exact again", 0, false, true},
    };
    size_t ulServed = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        VmpRequest stReq = TimeQuery(stClient);
        auto vec = stReq.Bytes();
        if (stCase.s32Extra > 0)
            vec.push_back(0);
        if (stCase.s32Extra < 0)
            vec.pop_back();
        if (stCase.bBadFlag)
            vec[0] = 0;
        ASSERT_TRUE(stClient.SendBytes(vec.data(), vec.size()));
        VmpFrame stRsp;
        if (stCase.bServed) {
            ASSERT_TRUE(stClient.WaitResponse(stReq.Seq(), &stRsp, kWaitMs));
            EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
            ulServed++;
        } else {
            EXPECT_TRUE(stClient.Silent(200));
        }
    }
    EXPECT_EQ(ulServed, stConf.Count());
    EXPECT_EQ(0u, Stats().u32Pending);
}

/* The interface look-up answers "lo" until the test moves the address. */
std::atomic<bool> g_bAddressMoved{false};
uint32_t MovingNicLookup(const BP_ADDR_S *, char szName[8])
{
    // As a parameter szName is a pointer, so the size is spelt out as 8 and not taken with sizeof.
    // The address is ignored, which moves all connections to the other interface together.
    snprintf(szName, 8, "%s", g_bAddressMoved.load() ? "eth7" : "lo");
    return 0;
}

/* Logins the fake user module holds live. */
std::mutex g_mtxLive;
std::set<uint32_t> g_setLive;
// Answers as a login check does here: 0 for a live login, otherwise the error code. The lock is
// needed because the gateway asks while a test may be changing the set.
uint32_t LiveLoginCheck(uint32_t u32LoginID)
{
    std::lock_guard<std::mutex> lk(g_mtxLive);
    return g_setLive.count(u32LoginID) != 0 ? 0u : 105u;
}
// Replaces the whole set. A login missing from the list has ended, so SetLive({501}) after
// SetLive({501, 502}) logs 502 out.
void SetLive(std::initializer_list<uint32_t> lst)
{
    std::lock_guard<std::mutex> lk(g_mtxLive);
    g_setLive = lst;
}

// Walks one full table through three stages: all slots live, so a newcomer is turned away; two
// logins ended, so the longer idle one gives way; all connections invalid, so the newcomer
// displaces them regardless of logins.
TEST_F(AdapterEnv, AtTheLimitANewConnectionTakesTheSlotIdleLongestWithoutALiveLogin)
{
    AddModule("conf");
    g_bAddressMoved = false;
    ADPT_SetNicLookup(MovingNicLookup);
    StartGateway();
    ADPT_SetLoginCheck(LiveLoginCheck);
    std::vector<uint32_t> vecIds;
    for (uint32_t i = 0; i < ADPT_MAX_TCP_CONN; i++)
        vecIds.push_back(1000 + i);
    // Clears what an earlier test may have left. The 64 ids, 1000 to 1063, are then inserted
    // directly, because SetLive takes only a list written out in the code.
    SetLive({});
    {
        std::lock_guard<std::mutex> lk(g_mtxLive);
        g_setLive.insert(vecIds.begin(), vecIds.end());
    }
    /* 64 clients, each bound with a live login. */
    std::vector<std::unique_ptr<VmpClient>> vecClients;
    VmpFrame stRsp;
    for (uint32_t i = 0; i < ADPT_MAX_TCP_CONN; i++) {
        vecClients.push_back(std::make_unique<VmpClient>());
        ASSERT_TRUE(vecClients.back()->Connect(m_u16Port));
        ASSERT_TRUE(vecClients.back()->Bind(vecIds[i], &stRsp));
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    }

    /* Every slot holds a live login: the 65th is closed at once. */
    VmpClient stExtra;
    // The connect itself succeeds, as the kernel completes it before the gateway looks at its
    // table. The refusal shows only in the close that follows.
    ASSERT_TRUE(stExtra.Connect(m_u16Port));
    EXPECT_TRUE(stExtra.PeerClosed(kWaitMs));
    EXPECT_EQ(ADPT_MAX_TCP_CONN, Stats().u32TcpConn);

    /* Two logins end; of those two, client 9 was idle longer than client 3:
     * it makes room, client 3 and every live one stay. */
    Advance(1000);
    // Client 3 becomes active at 1000 ms while client 9 was last active at 0. Without this call
    // the two would have been idle equally long, and the choice between them would not be
    // determined.
    ASSERT_TRUE(vecClients[3]->Call(TimeQuery(*vecClients[3]), &stRsp));
    {
        std::lock_guard<std::mutex> lk(g_mtxLive);
        // Both logins end under one lock, so the gateway cannot see a state in which just one of
        // them is gone and pick that client.
        g_setLive.erase(vecIds[3]);
        g_setLive.erase(vecIds[9]);
    }
    VmpClient stNew;
    ASSERT_TRUE(stNew.Connect(m_u16Port));
    ASSERT_TRUE(stNew.Call(TimeQuery(stNew), &stRsp));
    EXPECT_TRUE(vecClients[9]->PeerClosed(kWaitMs));
    EXPECT_TRUE(m_pLog->Has("idle socket"));
    ASSERT_TRUE(vecClients[3]->Call(TimeQuery(*vecClients[3]), &stRsp));
    // Still 64: 63 of the first clients and the newcomer in the slot of client 9.
    EXPECT_EQ(ADPT_MAX_TCP_CONN, Stats().u32TcpConn);

    /* Their local address moves to another interface: within one check
     * they are no longer read. */
    g_bAddressMoved = true;
    Advance(ADPT_NIC_CHECK_MS);
    // The marked connections still hold their slots; they are counted as invalid but not yet
    // closed. That is why the send that follows succeeds and merely gets no answer.
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32InvalidConn == ADPT_MAX_TCP_CONN; }));
    EXPECT_TRUE(m_pLog->Has("Invalid ServerIP:127.0.0.1 haved deleted succussly."));
    ASSERT_TRUE(vecClients[1]->Send(TimeQuery(*vecClients[1])));
    EXPECT_TRUE(vecClients[1]->Silent(200));

    /* Now a new connection makes room by dropping the invalid ones, live
     * logins or not. */
    VmpClient stAfter;
    ASSERT_TRUE(stAfter.Connect(m_u16Port));
    ASSERT_TRUE(stAfter.Call(TimeQuery(stAfter), &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_EQ(1u, Stats().u32TcpConn);
    for (size_t i = 0; i < vecClients.size(); i++) {
        // Client 9 lost its slot earlier and its close was already checked. The other 63 go now,
        // and the newcomer that had replaced it goes with them, which leaves a count of 1.
        if (i != 9) {
            EXPECT_TRUE(vecClients[i]->PeerClosed(kWaitMs)) << i;
        }
    }
}

// One idle client: what it does after connecting and when the gateway should close it. Row i of
// the table belongs to client i, so the later loops can look both up with the same index.
struct IdleCase {
    const char *pszWhat;
    enum class Does { Nothing, Request, LiveLogin, EndedLogin } enDoes;
    uint64_t u64ClosedAtMs; /* platform time after the start; 0: never */
};

// All clients connect and act while the clock stands still, so their deadlines count from the same
// instant and can be checked together.
TEST_F(AdapterEnv, ConnectionsThatStayIdleAreClosedOnThePlatformClock)
{
    StartGateway();
    ADPT_SetLoginCheck(LiveLoginCheck);
    // 502 has to be live at first, or its bind would be refused. It ends only after all clients
    // are set up, which makes its connection one that had a login and lost it.
    SetLive({501, 502});
    const IdleCase astCases[] = {
        {"never sends a whole request", IdleCase::Does::Nothing, ADPT_FIRST_REQ_MS},
        {"sent requests, no login", IdleCase::Does::Request, ADPT_IDLE_MS},
        {"holds a live login", IdleCase::Does::LiveLogin, 0},
        {"its login ended", IdleCase::Does::EndedLogin, ADPT_IDLE_MS},
    };
    std::vector<std::unique_ptr<VmpClient>> vecClients;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        vecClients.push_back(std::make_unique<VmpClient>());
        VmpClient &stClient = *vecClients.back();
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        VmpFrame stRsp;
        if (stCase.enDoes == IdleCase::Does::Nothing) {
            /* Half a header is not a request. */
            auto vec = VmpRequest(11, 1).Bytes();
            ASSERT_TRUE(stClient.SendBytes(vec.data(), 20));
        } else if (stCase.enDoes == IdleCase::Does::Request) {
            // No module is added in this test. Command 11 is answered with a refusal by the
            // gateway itself, yet it still counts as a whole request and moves the client on to
            // the longer idle rule.
            ASSERT_TRUE(stClient.Call(VmpRequest(11, stClient.NextSeq()).UserLog(kLoginId), &stRsp));
        } else {
            ASSERT_TRUE(stClient.Bind(stCase.enDoes == IdleCase::Does::LiveLogin ? 501 : 502, &stRsp));
            ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        }
    }
    SetLive({501});
    /* Step to just before and just after each deadline. */
    std::set<uint64_t> setSteps = {ADPT_IDLE_MS * 10};
    for (const auto &stCase : astCases)
        if (stCase.u64ClosedAtMs != 0) {
            // The set sorts the steps and merges equal ones: two rows share ADPT_IDLE_MS and so
            // yield one pair of steps. The last step, ten times that value, shows that the live
            // login keeps its connection far beyond it.
            setSteps.insert(stCase.u64ClosedAtMs - 1);
            setSteps.insert(stCase.u64ClosedAtMs);
        }
    uint64_t u64Now = 0;
    for (uint64_t u64Step : setSteps) {
        // Advance takes a distance and the steps are absolute times, so the time already reached
        // is subtracted. The steps are ascending, which keeps the unsigned difference from
        // wrapping.
        Advance(u64Step - u64Now);
        u64Now = u64Step;
        // Counts the clients that should still be open: those without a deadline and those whose
        // deadline is later than now. One that falls due exactly now counts as closed.
        size_t ulOpen = 0;
        for (size_t i = 0; i < vecClients.size(); i++)
            ulOpen += astCases[i].u64ClosedAtMs == 0 || astCases[i].u64ClosedAtMs > u64Now ? 1 : 0;
        ASSERT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == ulOpen; })) << "at " << u64Now << " ms";
        for (size_t i = 0; i < vecClients.size(); i++) {
            if (astCases[i].u64ClosedAtMs != 0 && astCases[i].u64ClosedAtMs <= u64Now) {
                EXPECT_TRUE(vecClients[i]->PeerClosed(kWaitMs)) << astCases[i].pszWhat;
            }
        }
    }
    EXPECT_TRUE(m_pLog->Has("closed: no request"));
    EXPECT_TRUE(m_pLog->Has("closed: idle without a login"));
}

/* 32 bytes of alarm event: ALARM_EVENT_S and the time it was sent. */
std::vector<uint8_t> AlarmEvent(const VMP_RES_CODE_S &stRes, uint16_t u16Type, uint32_t u32Time)
{
    // Bytes 4 to 11 hold the resource code, 12 and 13 the alarm type and 28 to 31 the time; the
    // rest stay zero. Copying with memcpy avoids unaligned writes into the byte vector.
    std::vector<uint8_t> vec(32, 0);
    memcpy(vec.data() + 4, &stRes, sizeof(stRes));
    memcpy(vec.data() + 12, &u16Type, sizeof(u16Type));
    memcpy(vec.data() + 28, &u32Time, sizeof(u32Time));
    return vec;
}

// Three of four clients bind, two over TCP and one over UDP, with logins 11, 12 and 13. The fourth
// stays unbound and shows that a connection alone brings no notifications.
TEST_F(AdapterEnv, EveryBoundClientGetsOneCopyOfEachAlarm)
{
    FakeModule &stAlarm = AddModule("alarm");
    StartGateway();
    VmpClient stA, stB, stC, stD;
    ASSERT_TRUE(stA.Connect(m_u16Port));
    ASSERT_TRUE(stB.Connect(m_u16Port));
    ASSERT_TRUE(stC.OpenUdp(m_u16Port));
    ASSERT_TRUE(stD.Connect(m_u16Port));
    VmpClient *apBound[] = {&stA, &stB, &stC};
    for (uint32_t i = 0; i < 3; i++) {
        VmpFrame stRsp;
        ASSERT_TRUE(apBound[i]->Bind(11 + i, &stRsp));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        EXPECT_EQ(0, stRsp.stHead.u16Status);
        EXPECT_EQ(0u, stRsp.stHead.u32ContentLength);
    }
    EXPECT_EQ(3u, Stats().u32Routes);

    const VMP_RES_CODE_S stRes = {16, 0, 0, 0, 7, 0, 0, 3}; /* local alarm input 3 */
    auto vecEv = AlarmEvent(stRes, 4, 1700000000u);
    ASSERT_EQ(0u, stAlarm.RaiseEvent(ADPT_EV_MAJOR_ALARM, 0x8, vecEv.data(), static_cast<uint32_t>(vecEv.size())));
    std::set<uint32_t> setCounters;
    for (VmpClient *pClient : apBound) {
        VmpFrame stNote;
        ASSERT_TRUE(pClient->WaitNotify(ADPT_NOTIFY_ALARM, &stNote, kWaitMs));
        EXPECT_EQ(BP_MSG_TYPE_NOTIFY, stNote.stHead.u8Type);
        EXPECT_EQ(28u, stNote.stHead.u32ContentLength);
        // In a notification the top four bits carry the gateway's module id. In a forwarded
        // request the same bits hold the low bits of the client's number.
        EXPECT_EQ(GatewayId(), stNote.stHead.u32SeqNum >> 28);
        EXPECT_EQ(GatewayId(), stNote.stHead.u32SrcModId);
        EXPECT_EQ(0u, stNote.stHead.u32LoginID);
        setCounters.insert(stNote.stHead.u32SeqNum & VMP_SEQ_MASK);
        VMP_RES_CODE_S stGotRes;
        VMP_ALARM_TYPE_TIME_S stAlm;
        ASSERT_TRUE(stNote.IeAs(VMP_IE_RES_CODE, &stGotRes));
        ASSERT_TRUE(stNote.IeAs(VMP_IE_ALARM_TYPE_TIME, &stAlm));
        EXPECT_EQ(0, memcmp(&stRes, &stGotRes, sizeof(stRes)));
        EXPECT_EQ(4, stAlm.u16AlarmType);
        EXPECT_EQ(0, stAlm.u16LinkFlag);
        EXPECT_EQ(1700000000u, stAlm.u32Time);
        EXPECT_TRUE(pClient->Silent(100)); /* one copy only */
    }
    /* Consecutive counters, one per copy. */
    ASSERT_EQ(3u, setCounters.size());
    // Three distinct numbers whose largest is the smallest plus 2 can only be consecutive, such as
    // 5, 6, 7. The set sorts them, so the order in which the clients were served does not matter.
    EXPECT_EQ(*setCounters.begin() + 2, *setCounters.rbegin());
    EXPECT_TRUE(stD.Silent(100));

    /* A second bind of a login id, and an unbind of one never bound. */
    VmpFrame stRsp;
    // Login 11 is already bound by the first client, so the bind is refused even though it comes
    // from another connection.
    ASSERT_TRUE(stD.Bind(11, &stRsp));
    EXPECT_EQ(102, stRsp.stHead.u16Status);
    ASSERT_TRUE(stD.Call(VmpRequest(VMP_MSG_UNBIND_NOTIFY, stD.NextSeq()).UserLog(99), &stRsp));
    EXPECT_EQ(112, stRsp.stHead.u16Status);
    /* B unbinds, A's login ends: only C hears the next alarm. */
    ASSERT_TRUE(stB.Call(VmpRequest(VMP_MSG_UNBIND_NOTIFY, stB.NextSeq()).UserLog(12), &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    // The offline event carries the login id in its first four bytes; the rest of the 48 are left
    // zero here.
    uint8_t au8Offline[48] = {};
    const uint32_t u32Gone = 11;
    memcpy(au8Offline, &u32Gone, sizeof(u32Gone));
    ASSERT_EQ(0u, stAlarm.RaiseEvent(ADPT_EV_MAJOR_SYS, ADPT_EV_SYS_USER_OFFLINE, au8Offline, sizeof(au8Offline)));
    // From three routes to one: the unbind removed login 12 and the event removes 11. The event is
    // handled asynchronously, so raising the next alarm earlier could still reach the first
    // client.
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32Routes == 1; }));
    ASSERT_EQ(0u, stAlarm.RaiseEvent(ADPT_EV_MAJOR_ALARM, 0x8, vecEv.data(), static_cast<uint32_t>(vecEv.size())));
    VmpFrame stNote;
    // Waits for the remaining client's copy first. Once that has arrived the alarm has been
    // handled, and silence at the other two means something.
    ASSERT_TRUE(stC.WaitNotify(ADPT_NOTIFY_ALARM, &stNote, kWaitMs));
    EXPECT_TRUE(stA.Silent(100));
    EXPECT_TRUE(stB.Silent(50));
}

TEST_F(AdapterEnv, SystemAndEncodingEventsBecomeNotifications5And109)
{
    FakeModule &stRm = AddModule("rm");
    StartGateway();
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Bind(kLoginId, &stRsp));

    const VMP_RES_CODE_S stChl = {17, 0, 2, 0, 1, 0, 0, 2};
    const VMP_RES_CODE_S stZero = {};
    struct Case {
        uint32_t u32Minor;
        uint32_t u32Status;
        // False only for the upgrade notice: its notification must carry an all-zero code although
        // the event was raised with a filled one.
        bool bResCode; /* IE 5 carries the event's code */
    };
    const Case astCases[] = {
        {ADPT_EV_SYS_CHL_ONLINE, 100, true}, {ADPT_EV_SYS_CHL_OFFLINE, 101, true},
        {ADPT_EV_SYS_UPGRADE_NOTICE, 104, false}, {ADPT_EV_SYS_STATUS_400, 102, true},
        {ADPT_EV_SYS_STATUS_800, 103, true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Minor);
        ASSERT_EQ(0u, stRm.RaiseEvent(ADPT_EV_MAJOR_SYS, stCase.u32Minor, &stChl, sizeof(stChl)));
        VmpFrame stNote;
        ASSERT_TRUE(stClient.WaitNotify(ADPT_NOTIFY_SYS, &stNote, kWaitMs));
        // System notifications go out with the request type, unlike alarms and encoding changes,
        // which use the notify type.
        EXPECT_EQ(BP_MSG_TYPE_REQ, stNote.stHead.u8Type);
        EXPECT_EQ(24u, stNote.stHead.u32ContentLength);
        VMP_RES_CODE_S stGot;
        VMP_DEV_STATUS_S stStatus;
        ASSERT_TRUE(stNote.IeAs(VMP_IE_RES_CODE, &stGot));
        ASSERT_TRUE(stNote.IeAs(VMP_IE_DEV_STATUS, &stStatus));
        EXPECT_EQ(0, memcmp(stCase.bResCode ? &stChl : &stZero, &stGot, sizeof(stGot)));
        EXPECT_EQ(stCase.u32Status, stStatus.u32Status);
        EXPECT_EQ(0u, stStatus.u32Reserved);
    }

    // The first 8 bytes are the resource code and the next 5 the stream data, so 13 bytes are
    // passed on. Byte 13 is set to 0xEE to reveal a copy that runs too far.
    uint8_t au8Enc[16] = {};
    memcpy(au8Enc, &stChl, sizeof(stChl));
    const uint8_t au8Stream[5] = {1, 96, 3, 8, 0};
    memcpy(au8Enc + 8, au8Stream, sizeof(au8Stream));
    au8Enc[13] = 0xEE; /* beyond the copied bytes: not passed on */
    ASSERT_EQ(0u, stRm.RaiseEvent(ADPT_EV_MAJOR_MEDIA, ADPT_EV_MEDIA_ENCODE_CHANGED, au8Enc, sizeof(au8Enc)));
    VmpFrame stNote;
    ASSERT_TRUE(stClient.WaitNotify(ADPT_NOTIFY_ENCODE, &stNote, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_NOTIFY, stNote.stHead.u8Type);
    EXPECT_EQ(20u, stNote.stHead.u32ContentLength);
    const VmpIe *pstIe = stNote.FindIe(763);
    ASSERT_NE(nullptr, pstIe);
    std::vector<uint8_t> vecWant(au8Enc, au8Enc + 13);
    // The IE body is 16 bytes: the 13 copied ones and three zeros. With its 4 bytes of header it
    // makes the content length of 20.
    vecWant.resize(16, 0);
    EXPECT_EQ(vecWant, pstIe->vecBody);
}

// Bound clients are told apart by the login in the message header. Login 22 belongs to the UDP
// client, so the TCP client with 21 must hear nothing.
TEST_F(AdapterEnv, ModuleNotificationsReachOnlyTheClientOfTheirLogin)
{
    FakeModule &stVod = AddModule("vod");
    StartGateway();
    VmpClient stA, stB;
    ASSERT_TRUE(stA.Connect(m_u16Port));
    ASSERT_TRUE(stB.OpenUdp(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stA.Bind(21, &stRsp));
    ASSERT_TRUE(stB.Bind(22, &stRsp));
    for (uint16_t u16Cmd : {ADPT_NOTIFY_VOD_EXCEPTION, ADPT_NOTIFY_MODULE_A}) {
        SCOPED_TRACE(u16Cmd);
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_AllocMsgData(stVod.Id(), &pstMsg));
        pstMsg->u8Type = BP_MSG_TYPE_NOTIFY;
        pstMsg->u16Command = u16Cmd;
        pstMsg->u32LoginID = 22;
        pstMsg->u32SeqNum = 0x5000001;
        BP_MSG_IE_S *pstIe = nullptr;
        ASSERT_EQ(0u, BP_AddMsgIEOne(pstMsg, 3, 4, &pstIe));
        memset(BP_IeBody(pstIe), 0x42, 4);
        ASSERT_EQ(0u, stVod.SendTo(GatewayId(), pstMsg));
        // The sender still owns its message after sending it and has to free it.
        BP_FreeMsgData(pstMsg);
        VmpFrame stNote;
        ASSERT_TRUE(stB.WaitNotify(u16Cmd, &stNote, kWaitMs));
        // Number and login arrive as the module set them. For this kind of message the gateway
        // only picks the receiver and does not renumber.
        EXPECT_EQ(0x5000001u, stNote.stHead.u32SeqNum);
        EXPECT_EQ(22u, stNote.stHead.u32LoginID);
        ASSERT_NE(nullptr, stNote.FindIe(3));
        EXPECT_EQ(std::vector<uint8_t>(4, 0x42), stNote.FindIe(3)->vecBody);
        EXPECT_TRUE(stA.Silent(100));
    }
    /* A login without a route: logged, sent nowhere. */
    BP_MSG_HEAD_S *pstMsg = nullptr;
    // A second message, now for login 23, to which neither client is bound. The route look-up
    // fails with 112, and the message must not fall back to being sent to everyone.
    ASSERT_EQ(0u, BP_AllocMsgData(stVod.Id(), &pstMsg));
    pstMsg->u16Command = ADPT_NOTIFY_VOD_EXCEPTION;
    pstMsg->u32LoginID = 23;
    ASSERT_EQ(0u, stVod.SendTo(GatewayId(), pstMsg));
    BP_FreeMsgData(pstMsg);
    EXPECT_TRUE(m_pLog->WaitFor("Failed to call ADPT_FindRouteByLoginID .err is 112"));
    EXPECT_TRUE(stA.Silent(50));
    EXPECT_TRUE(stB.Silent(50));
}

// The process's own login must not be claimed from outside. It is tried as the sole login IE, as a
// second one behind an ordinary login, and in a bind.
TEST_F(AdapterEnv, ARequestClaimingTheProcessLoginIsRefused105)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    for (const auto &stT : kTransports) {
        SCOPED_TRACE(stT.pszName);
        VmpClient stClient;
        ASSERT_TRUE(Open(&stClient, stT.bUdp, m_u16Port));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(TimeQuery(stClient, VMP_LOGIN_ID_INNER), &stRsp));
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        EXPECT_EQ(105, stRsp.stHead.u16Status);
        /* Hidden behind an ordinary IE 2. */
        ASSERT_TRUE(stClient.Call(TimeQuery(stClient).UserLog(VMP_LOGIN_ID_INNER), &stRsp));
        // The request carries two login IEs, the first of them harmless. A check that stopped at
        // the first one would let this through to the module.
        EXPECT_EQ(105, stRsp.stHead.u16Status);
        /* Nor can it bind for the process's notifications. */
        ASSERT_TRUE(stClient.Bind(VMP_LOGIN_ID_INNER, &stRsp));
        EXPECT_EQ(105, stRsp.stHead.u16Status);
    }
    EXPECT_EQ(0u, stConf.Count());
    EXPECT_EQ(0u, Stats().u32Routes);
}

/* An IPv4 address of this host outside 127/8, for a peer that is not on
 * the loopback interface (the packets still never leave the host). */
bool HostAddress(std::string *pstrAddr)
{
    // On failure the function returns without a list to free and leaves *pstrAddr untouched. After
    // success every way out passes freeifaddrs, which is why the loop ends through bFound and not
    // with a return.
    struct ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0)
        return false;
    bool bFound = false;
    for (struct ifaddrs *p = pstList; p != nullptr && !bFound; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so the pointer is tested before the
        // family is read.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *pst4 = reinterpret_cast<const struct sockaddr_in *>(p->ifa_addr);
        if ((ntohl(pst4->sin_addr.s_addr) >> 24) == 127)
            continue;
        char szBuf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &pst4->sin_addr, szBuf, sizeof(szBuf));
        *pstrAddr = szBuf;
        bFound = true;
    }
    freeifaddrs(pstList);
    return bFound;
}

std::string AddrText(const BP_ADDR_S &stAddr)
{
    // Reads the bytes as IPv4 whatever family the structure names. The buffer starts zeroed, so a
    // failed conversion gives an empty string and the comparison fails cleanly.
    char szBuf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, stAddr.au8Addr, szBuf, sizeof(szBuf));
    return szBuf;
}

TEST_F(AdapterEnv, ModulesSeeWhoReallyAsks)
{
    FakeModule &stConf = AddModule("conf");
    FakeModule &stUser = AddModule("user");
    StartGateway();
    std::string strHost;
    const bool bHost = HostAddress(&strHost);
    struct Case {
        const char *pszConnectTo;
        bool bUdp;
        const char *pszSeen; /* nullptr: the address the client connected from */
    };
    std::vector<Case> vecCases = {{"127.0.0.1", false, "10.9.8.7"}, {"127.0.0.1", true, "10.9.8.7"}};
    if (bHost) {
        // Keeps a pointer into strHost, which therefore must outlive the cases and must not be
        // changed after this point.
        vecCases.push_back({strHost.c_str(), false, nullptr});
        vecCases.push_back({strHost.c_str(), true, nullptr});
    }
    size_t ulConf = 0, ulUser = 0;
    for (const auto &stCase : vecCases) {
        SCOPED_TRACE(testing::Message() << stCase.pszConnectTo << (stCase.bUdp ? " udp" : " tcp"));
        VmpClient stClient;
        ASSERT_TRUE(stCase.bUdp ? stClient.OpenUdp(m_u16Port, stCase.pszConnectTo)
                                : stClient.Connect(m_u16Port, stCase.pszConnectTo));
        struct sockaddr_in stLocal = {};
        socklen_t ulLen = sizeof(stLocal);
        // Asks the kernel which address and port the client's socket really has. That is what the
        // modules must see when the claim is not accepted.
        ASSERT_EQ(0, getsockname(stClient.Fd(), reinterpret_cast<struct sockaddr *>(&stLocal), &ulLen));
        char szFrom[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &stLocal.sin_addr, szFrom, sizeof(szFrom));
        const std::string strWant = stCase.pszSeen != nullptr ? stCase.pszSeen : szFrom;

        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(VmpRequest(kTimeQuery, stClient.NextSeq()).UserLog(kLoginId, "admin", "10.9.8.7"),
                                  &stRsp));
        ASSERT_TRUE(stConf.WaitCount(++ulConf));
        VmpFrame stSeen;
        auto vecBody = stConf.Body(ulConf - 1);
        BP_MSG_HEAD_S stHead = stConf.Head(ulConf - 1);
        // The module records header and body apart, and the parser wants one continuous frame. The
        // 36 header bytes are therefore copied first and the body is appended.
        std::vector<uint8_t> vecWhole(reinterpret_cast<uint8_t *>(&stHead), reinterpret_cast<uint8_t *>(&stHead) + 36);
        vecWhole.insert(vecWhole.end(), vecBody.begin(), vecBody.end());
        ASSERT_TRUE(VmpParseFrame(vecWhole.data(), vecWhole.size(), &stSeen));
        VMP_USER_LOG_INFO_S stLog;
        ASSERT_TRUE(stSeen.IeAs(VMP_IE_USER_LOG, &stLog));
        EXPECT_EQ(strWant, AddrText(stLog.stUserAddr));
        EXPECT_EQ(kLoginId, stLog.u32LoginID);

        /* The login's client address and port likewise. */
        VMP_SERVER_ADDR_S stDeclared = {};
        stDeclared.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        inet_pton(AF_INET, "10.9.8.7", stDeclared.stAddr.au8Addr);
        // The port is replaced together with the address: 4444 survives over loopback, and
        // otherwise the module must see the client's real source port.
        stDeclared.u16Port = 4444;
        VMP_LOGIN_ACCOUNT_S stAccount = {};
        ASSERT_TRUE(stClient.Call(VmpRequest(0, stClient.NextSeq()).Ie(VMP_IE_LOGIN_ACCOUNT, stAccount)
                                      .Ie(VMP_IE_SERVER_ADDR, stDeclared),
                                  &stRsp));
        ASSERT_TRUE(stUser.WaitCount(++ulUser));
        vecBody = stUser.Body(ulUser - 1);
        stHead = stUser.Head(ulUser - 1);
        vecWhole.assign(reinterpret_cast<uint8_t *>(&stHead), reinterpret_cast<uint8_t *>(&stHead) + 36);
        vecWhole.insert(vecWhole.end(), vecBody.begin(), vecBody.end());
        ASSERT_TRUE(VmpParseFrame(vecWhole.data(), vecWhole.size(), &stSeen));
        VMP_SERVER_ADDR_S stAddr;
        ASSERT_TRUE(stSeen.IeAs(VMP_IE_SERVER_ADDR, &stAddr));
        EXPECT_EQ(strWant, AddrText(stAddr.stAddr));
        // sin_port is in network order and the IE holds the port in host order, hence the ntohs on
        // one side only.
        EXPECT_EQ(stCase.pszSeen != nullptr ? 4444 : ntohs(stLocal.sin_port), stAddr.u16Port);
    }
    // Has to stay at the end, because the macro returns from the test. By then the loopback cases
    // have run and any failure in them is recorded.
    if (!bHost)
        GTEST_SKIP() << "no address outside 127/8 on this host: only the loopback half ran";
}

/* Sends change-port as the network module does: synchronously, 2 s. */
uint32_t ChangePort(FakeModule &stNet, uint32_t u32GwId, uint16_t u16Port, uint16_t *pu16Status, uint8_t *pu8Type)
{
    // The return value says only whether the exchange worked. The gateway's verdict is in
    // *pu16Status and *pu8Type, which are written only when 0 is returned, so a caller has to
    // check the return value first.
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pstObj(VMP_CreateChangePortMsg(stNet.Id(), nullptr, nullptr));
    if (pstObj == nullptr)
        return 104;
    BP_MSG_HEAD_S *pstReq = pstObj->pstReqMsg;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        pstObj->stPort.Body()->u16Port = u16Port;
        // Static, so that successive calls send different sequence numbers and a response can be
        // told from that of an earlier call.
        static uint32_t s_u32Seq = 0;
        VMP_SetReqMsgHead(VMP_MSG_CHANGE_PORT, ++s_u32Seq, stNet.Id(), u32GwId, stNet.Handle(), pstObj.get());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        u32Ret = BP_SendSyncMsg(stNet.Handle(), u32GwId, pstReq, 2, &pstRsp);
        if (u32Ret == 0) {
            *pu16Status = pstRsp->u16Status;
            *pu8Type = pstRsp->u8Type;
        }
        BP_FreeMsgData(pstRsp);
    }
    BP_FreeMsgData(pstReq);
    return u32Ret;
}

bool TcpRefused(uint16_t u16Port)
{
    // A connect that succeeds is given up again when the client leaves the scope, so polling with
    // this function leaves no connection open on purpose.
    VmpClient stClient;
    return !stClient.Connect(u16Port);
}

TEST_F(AdapterEnv, APortChangeMovesBothListenersAndAFailingOneKeepsTheOld)
{
    AddModule("conf");
    FakeModule &stNet = AddModule("net");
    FakeModule &stWatch = AddModule("alarm");
    // Subscribes a second module to the port-change event. Its list shows that a successful change
    // is announced once and a failed one not at all.
    stWatch.TakeEvents(ADPT_EV_MAJOR_SYS, ADPT_EV_SYS_SDK_PORT_CHANGE);
    StartGateway();
    VmpClient stOld;
    ASSERT_TRUE(stOld.Connect(m_u16Port));
    VmpFrame stFirst;
    ASSERT_TRUE(stOld.Call(TimeQuery(stOld), &stFirst));

    const uint16_t u16New = VmpFreePort();
    ASSERT_NE(0, u16New);
    uint16_t u16Status = 0xFFFF;
    uint8_t u8Type = 0;
    ASSERT_EQ(0u, ChangePort(stNet, GatewayId(), u16New, &u16Status, &u8Type));
    EXPECT_EQ(0, u16Status);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, u8Type);
    ASSERT_TRUE(WaitUntil([&] { return stWatch.Events().size() == 1; }));
    // The event is the port in two bytes, low byte first: 8000 = 0x1F40 would arrive as 0x40,
    // 0x1F.
    EXPECT_EQ(std::vector<uint8_t>({static_cast<uint8_t>(u16New), static_cast<uint8_t>(u16New >> 8)}),
              stWatch.Events()[0]);
    EXPECT_EQ(u16New, Stats().u16Port);

    /* The old port is gone on both sockets; the old connection is no
     * longer read. */
    EXPECT_TRUE(WaitUntil([&] { return TcpRefused(m_u16Port); }));
    VmpClient stOldUdp;
    ASSERT_TRUE(stOldUdp.OpenUdp(m_u16Port));
    // Sending a datagram succeeds even if nobody listens, so the proof for UDP is the missing
    // answer.
    ASSERT_TRUE(stOldUdp.Send(TimeQuery(stOldUdp)));
    EXPECT_TRUE(stOldUdp.Silent(200));
    ASSERT_TRUE(stOld.Send(TimeQuery(stOld)));
    EXPECT_TRUE(stOld.Silent(200));
    for (const auto &stT : kTransports) {
        SCOPED_TRACE(stT.pszName);
        VmpClient stClient;
        ASSERT_TRUE(Open(&stClient, stT.bUdp, u16New));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(TimeQuery(stClient), &stRsp));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    }

    /* A port someone else holds: refused, the listeners stay where they
     * are, nothing is announced. */
    int s32Holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in stAny = {};
    stAny.sin_family = AF_INET;
    socklen_t ulLen = sizeof(stAny);
    // Binds to port 0, so the kernel picks a free port, and getsockname then tells which. The
    // socket must listen and stay open until the change has been tried, or the gateway could take
    // the port after all.
    ASSERT_EQ(0, bind(s32Holder, reinterpret_cast<struct sockaddr *>(&stAny), sizeof(stAny)));
    ASSERT_EQ(0, listen(s32Holder, 1));
    ASSERT_EQ(0, getsockname(s32Holder, reinterpret_cast<struct sockaddr *>(&stAny), &ulLen));
    // The exchange itself succeeds and returns 0; the refusal is in the response, with status 100
    // and the failure type.
    ASSERT_EQ(0u, ChangePort(stNet, GatewayId(), ntohs(stAny.sin_port), &u16Status, &u8Type));
    close(s32Holder);
    EXPECT_EQ(100, u16Status);
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, u8Type);
    EXPECT_TRUE(m_pLog->Has("Failed to create TCP server, err=100."));
    EXPECT_EQ(u16New, Stats().u16Port);
    for (const auto &stT : kTransports) {
        SCOPED_TRACE(stT.pszName);
        VmpClient stClient;
        ASSERT_TRUE(Open(&stClient, stT.bUdp, u16New));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(TimeQuery(stClient), &stRsp));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    }
    EXPECT_EQ(1u, stWatch.Events().size());
}

TEST_F(AdapterEnv, ASocketHandedOverByTheWebServerIsServed)
{
    AddModule("conf");
    StartGateway();
    // The socket server has to run before the simulated web server connects to it.
    ASSERT_EQ(0u, BP_SOCK_StartServer());
    WebServerSim stWeb;
    ASSERT_TRUE(stWeb.Connect());
    int s32Client = -1, s32Server = -1;
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    ASSERT_TRUE(stWeb.HandOver(BP_SOCK_KIND_CLIENT_MSG, s32Server));
    // Closes the test's own descriptor of the server end after the hand-over. The request below is
    // answered through the one the gateway received.
    close(s32Server);
    VmpClient stClient;
    stClient.Adopt(s32Client);
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(TimeQuery(stClient), &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_EQ(1u, Stats().u32TcpConn);
    BP_SOCK_StopServer();
}

// A bound watcher runs beside a client that never reads. The gateway has to drop the second and go
// on serving the first, both with an answer and with a notification.
TEST_F(AdapterEnv, AClientThatTakesNoAnswerIsDroppedWithoutStallingOthers)
{
    AddModule("conf");
    FakeModule &stAlarm = AddModule("alarm");
    StartGateway();
    VmpClient stWatcher;
    ASSERT_TRUE(stWatcher.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stWatcher.Bind(kLoginId, &stRsp));

    /* A client with a small window that never reads its answers. */
    VmpClient stSlow;
    ASSERT_TRUE(stSlow.ConnectSmallWindow(m_u16Port));
    /* Its requests keep coming until the gateway gives up on it. */
    for (uint32_t i = 0; i < 400 && !m_pLog->Has("Failed to call send .err is"); i++)
        if (!stSlow.Send(WithBody(kTimeQuery, stSlow.NextSeq(), 60000)))
            break;
    ASSERT_TRUE(m_pLog->WaitFor("Failed to call send .err is", 20000));

    /* Everyone else is served again and hears notifications. */
    const VMP_RES_CODE_S stRes = {16, 0, 0, 0, 7, 0, 0, 1};
    auto vecEv = AlarmEvent(stRes, 1, 1);
    ASSERT_EQ(0u, stAlarm.RaiseEvent(ADPT_EV_MAJOR_ALARM, 1, vecEv.data(), static_cast<uint32_t>(vecEv.size())));
    VmpFrame stNote;
    EXPECT_TRUE(stWatcher.WaitNotify(ADPT_NOTIFY_ALARM, &stNote, 10000));
    ASSERT_TRUE(stWatcher.Call(TimeQuery(stWatcher), &stRsp, 10000));
    // The watcher is the only connection left, so the slow one was closed and not just skipped.
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == 1; }, 10000));
}

/* Sequence numbers answered, with how often and the last status. */
struct Answers {
    // Counts by sequence number, so a lost answer shows as a missing key and a repeated one as a
    // count above 1.
    std::map<uint32_t, uint32_t> mapCount;
    std::map<uint32_t, uint16_t> mapStatus;
    void Take(const VmpFrame &stRsp)
    {
        mapCount[stRsp.stHead.u32SeqNum]++;
        mapStatus[stRsp.stHead.u32SeqNum] = stRsp.stHead.u16Status;
    }
};

struct ShareCase {
    const char *pszWhat;
    uint32_t u32Num;     /* requests sent back to back */
    uint32_t u32BodyLen; /* bytes of each body */
    // How many requests the gateway accepts before it stops reading this connection. The rest wait
    // in the socket buffers and in the blocked writer.
    uint32_t u32Held;    /* pending at once: the connection's share */
};

// The module stays silent, so requests leave the gateway only by timing out. Each round fills the
// share, checks that it holds, expires it and collects the answers, until all numbers have come
// back.
TEST_F(AdapterEnv, AConnectionBeyondItsShareIsHeldBackByItsSocketAndLosesNothing)
{
    FakeModule &stConf = AddModule("conf", FakeModule::Mode::Silent);
    stConf.SetRecord(false);
    StartGateway();
    // For the bodies, 4 MiB is 4194304: after 41 bodies 4100000 bytes are held and reading goes
    // on, and the 42nd brings 4200000 and stops it. 4194304 / 100000 + 1 gives the same 42.
    const ShareCase astCases[] = {
        {"requests", 200, 40, ADPT_CONN_MAX_PENDING},
        /* Reading stops once the bodies reach 4 MiB: the 42nd passes it. */
        {"bodies", 60, 100000, ADPT_CONN_MAX_PEND_BYTES / 100000 + 1},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        std::vector<uint8_t> vecAll;
        for (uint32_t i = 1; i <= stCase.u32Num; i++) {
            auto vec = WithBody(kTimeQuery, i, stCase.u32BodyLen).Bytes();
            vecAll.insert(vecAll.end(), vec.begin(), vec.end());
        }
        /* The gateway stops reading: the writer blocks in its socket. */
        std::thread thrSend([&] { EXPECT_TRUE(stClient.SendBytes(vecAll.data(), vecAll.size())); });
        Answers stGot;
        uint32_t u32Rounds = 0;
        while (stGot.mapCount.size() < stCase.u32Num && u32Rounds++ < 10) {
            // The last round may hold less than a full share: of 60 bodies the first round takes
            // 42 and the second the remaining 18.
            const uint32_t u32Expect = std::min(stCase.u32Held, stCase.u32Num - static_cast<uint32_t>(stGot.mapCount.size()));
            ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == u32Expect; })) << Stats().u32Pending;
            /* It stays there: nothing more is read, nothing refused. */
            EXPECT_TRUE(stClient.Silent(100));
            EXPECT_EQ(u32Expect, Stats().u32Pending);
            // The limit is checked before a body is taken on, so the total may pass it by one body
            // at most.
            EXPECT_LE(Stats().u64PendBytes, ADPT_CONN_MAX_PEND_BYTES + stCase.u32BodyLen);
            Advance(ADPT_MSG_TIMEOUT_MS);
            for (uint32_t i = 0; i < u32Expect; i++) {
                VmpFrame stRsp;
                ASSERT_TRUE(stClient.ReadFrame(&stRsp, kWaitMs)) << i;
                stGot.Take(stRsp);
            }
        }
        thrSend.join();
        ASSERT_EQ(stCase.u32Num, stGot.mapCount.size());
        for (const auto &stKv : stGot.mapCount) {
            EXPECT_EQ(1u, stKv.second) << stKv.first;
            EXPECT_EQ(114, stGot.mapStatus[stKv.first]) << stKv.first;
        }
    }
}

TEST_F(AdapterEnv, BeyondTheGatewaysBudgetDatagramsAreRefused104AndSocketsWait)
{
    FakeModule &stConf = AddModule("conf", FakeModule::Mode::Silent);
    stConf.SetRecord(false);
    CFG_ADPT_BUDGET_S stBudget = {};
    ASSERT_EQ(0u, Cfg_Get(CFG_ADPT_BUDGET_CMD, &stBudget));
    EXPECT_EQ(ADPT_DEF_MAX_PENDING, stBudget.u32MaxPending);
    EXPECT_EQ(ADPT_DEF_MAX_PEND_MIB, stBudget.u32MaxPendMiB);
    stBudget.u32MaxPending = 50;
    // The budget is stored before the gateway starts, so that it runs with 50 pending requests
    // from the first datagram on.
    ASSERT_EQ(0u, Cfg_Set(CFG_ADPT_BUDGET_CMD, &stBudget));
    StartGateway();

    // Of 80 datagrams 50 fill the budget and 30 are refused with 104. A datagram cannot be left
    // waiting as a stream can, so the sender has to be told at once.
    VmpClient stUdp;
    ASSERT_TRUE(stUdp.OpenUdp(m_u16Port));
    for (uint32_t i = 1; i <= 80; i++)
        ASSERT_TRUE(stUdp.Send(TimeQuery(stUdp)));
    /* The 30 beyond the budget are refused at once. */
    Answers stGot;
    for (uint32_t i = 0; i < 30; i++) {
        VmpFrame stRsp;
        ASSERT_TRUE(stUdp.ReadFrame(&stRsp, kWaitMs)) << i;
        stGot.Take(stRsp);
        EXPECT_EQ(104, stRsp.stHead.u16Status);
    }
    EXPECT_TRUE(stUdp.Silent(100));
    EXPECT_EQ(50u, Stats().u32Pending);

    /* A TCP client waits in its socket meanwhile, and is served once the
     * work drained. */
    VmpClient stTcp;
    ASSERT_TRUE(stTcp.Connect(m_u16Port));
    // Command 11 has no route and would normally be refused immediately. The silence that follows
    // therefore shows that the gateway has not even read it while the budget is used up.
    ASSERT_TRUE(stTcp.Send(VmpRequest(11, 7).UserLog(kLoginId)));
    EXPECT_TRUE(stTcp.Silent(200));
    Advance(ADPT_MSG_TIMEOUT_MS);
    for (uint32_t i = 0; i < 50; i++) {
        VmpFrame stRsp;
        ASSERT_TRUE(stUdp.ReadFrame(&stRsp, kWaitMs)) << i;
        stGot.Take(stRsp);
        EXPECT_EQ(114, stRsp.stHead.u16Status);
    }
    VmpFrame stRsp;
    ASSERT_TRUE(stTcp.WaitResponse(7, &stRsp, kWaitMs));
    EXPECT_EQ(102, stRsp.stHead.u16Status);
    // 30 refusals and 50 timeouts with 80 different numbers: no datagram went unanswered and none
    // got both.
    EXPECT_EQ(80u, stGot.mapCount.size());
}

TEST_F(AdapterEnv, AClientThatTakesNothingFor10sIsClosedAndOthersAreServedMeanwhile)
{
    FakeModule &stConf = AddModule("conf");
    StartGateway();
    VmpClient stGood;
    ASSERT_TRUE(stGood.Connect(m_u16Port));

    /* A reader with a small window that never reads: its answers pile up
     * in its output queue (below the queue's bound). */
    VmpClient stSlow;
    ASSERT_TRUE(stSlow.ConnectSmallWindow(m_u16Port));
    /* The kernel's buffers take a good part first. One request answered
     * before the next is sent: requests sent ahead of a loaded gateway
     * would all be answered at once, past the queue's bound. */
    for (uint32_t i = 0; i < 2000 && Stats().u32OutBytes < 256u * 1024u; i++) {
        ASSERT_TRUE(stSlow.Send(WithBody(kTimeQuery, stSlow.NextSeq(), 20000)));
        // The good client has sent no time query yet, so the module's count of this command equals
        // the number of requests from the slow client.
        ASSERT_TRUE(stConf.WaitCmd(kTimeQuery, i + 1));
        ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == 0; }));
    }
    ASSERT_GE(Stats().u32OutBytes, 256u * 1024u);
    /* Every request answered into the queue and the socket taking no more
     * before the clock moves: progress made after it would move the stall's
     * start. */
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == 0 && Stats().u32Queued == 0; }));
    VmpFrame stRsp;
    ASSERT_TRUE(stGood.Call(TimeQuery(stGood), &stRsp));
    uint32_t u32Last = Stats().u32OutBytes;
    // Calls the queue steady when two successive polls read the same size. u32Last is captured by
    // reference and carries the previous reading from one poll to the next.
    ASSERT_TRUE(WaitUntil([&] {
        const uint32_t u32Now = Stats().u32OutBytes;
        const bool bSteady = u32Now == u32Last;
        u32Last = u32Now;
        return bSteady;
    }));

    // One millisecond short of the limit both connections are still open, and the good client is
    // answered although the other one's queue is stuck.
    Advance(ADPT_OUT_STALL_MS - 1);
    ASSERT_TRUE(stGood.Call(TimeQuery(stGood), &stRsp));
    EXPECT_EQ(2u, Stats().u32TcpConn);
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == 1; }));
    EXPECT_TRUE(m_pLog->Has("closed: output not taken"));
    /* The good client may hold its last answer before the gateway has
     * counted it sent: what the closed one queued is gone once that is. */
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32OutBytes == 0; })) << Stats().u32OutBytes;
    ASSERT_TRUE(stGood.Call(TimeQuery(stGood), &stRsp));
}

// The client leaves behind one of everything: a route, a request held by the module and one still
// being received. Closing the socket at the end of the inner scope has to clear all three.
TEST_F(AdapterEnv, ALostConnectionTakesItsRoutesAndPendingRequests)
{
    FakeModule &stConf = AddModule("conf", FakeModule::Mode::Silent);
    StartGateway();
    {
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Bind(kLoginId, &stRsp));
        ASSERT_TRUE(stClient.Send(TimeQuery(stClient)));
        /* Half a request: header only. */
        auto vec = WithBody(kTimeQuery, stClient.NextSeq(), 100).Bytes();
        // 50 of 136 bytes: the whole header and 14 bytes of the body. That is enough to make the
        // request pending but not to reach the module, so the module counts 1 and the gateway 2.
        ASSERT_TRUE(stClient.SendBytes(vec.data(), 50));
        ASSERT_TRUE(stConf.WaitCount(1));
        ASSERT_TRUE(WaitUntil([&] { return Stats().u32Pending == 2; }));
        EXPECT_EQ(1u, Stats().u32Routes);
    }
    ASSERT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == 0; }));
    EXPECT_EQ(0u, Stats().u32Pending);
    EXPECT_EQ(0u, Stats().u32Routes);
    // The module answers a request whose client is gone. The entry was removed with the
    // connection, so the answer finds no match and is dropped.
    EXPECT_EQ(0u, stConf.AnswerKept(0));
    EXPECT_TRUE(m_pLog->WaitFor("Failed to call ADPT_FindMsgCBByMsgHead"));
}

/* Answers are written by whichever thread made them, with no lock held:
 * clients that hang up while their answers are being written must neither
 * lose another client's answers nor leave anything behind. */
TEST_F(AdapterEnv, ClientsThatHangUpMidBurstLeaveNothingBehind)
{
    AddModule("conf").SetRecord(false);
    StartGateway();
    // The two requests take different ways back: the first is answered by the module, the second
    // has no route and is refused by the gateway. Alternating them makes both kinds of answer for
    // one connection at the same time.
    const std::vector<uint8_t> vecReq = VmpRequest(kTimeQuery, 1).UserLog(kLoginId).Bytes();
    const std::vector<uint8_t> vecOwn = VmpRequest(65000, 2).UserLog(kLoginId).Bytes();
    std::vector<uint8_t> vecBurst;
    for (uint32_t i = 0; i < 100; i++) {
        vecBurst.insert(vecBurst.end(), vecReq.begin(), vecReq.end());
        vecBurst.insert(vecBurst.end(), vecOwn.begin(), vecOwn.end());
    }
    VmpClient stSteady;
    ASSERT_TRUE(stSteady.Connect(m_u16Port));
    for (uint32_t u32Round = 0; u32Round < 5; u32Round++) {
        SCOPED_TRACE(u32Round);
        {
            // Declared in an inner scope so that all 16 clients close at its end, without having
            // read any of their 200 answers.
            std::vector<std::unique_ptr<VmpClient>> vecGone;
            for (uint32_t i = 0; i < 16; i++) {
                vecGone.push_back(std::make_unique<VmpClient>());
                ASSERT_TRUE(vecGone.back()->Connect(m_u16Port));
                ASSERT_TRUE(vecGone.back()->SendBytes(vecBurst.data(), vecBurst.size()));
            }
            /* Meanwhile one client is answered, in full, in between. */
            for (uint32_t i = 0; i < 20; i++) {
                VmpFrame stRsp;
                ASSERT_TRUE(stSteady.Call(TimeQuery(stSteady), &stRsp, kWaitMs)) << i;
                EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
            }
        }
        // Only the steady client may remain before the next round starts, so connections cannot
        // add up over the five rounds.
        ASSERT_TRUE(WaitUntil([&] { return Stats().u32TcpConn == 1; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return Stats().u32Pending == 0 && Stats().u32OutBytes == 0; }));
    // An answer meant for a closed client must not turn up here, for instance through a descriptor
    // number that was used again.
    EXPECT_TRUE(stSteady.Silent(20));
}

TEST_F(AdapterEnv, BindWaitsForTheUserModulesWordOnTheLogin)
{
    StartGateway();
    // Accepts only login 77. The other code has to reach the client unchanged as the status of the
    // bind, and it fits the 16-bit field, as 50810 is below 65536.
    ADPT_SetLoginCheck([](uint32_t u32LoginID) -> uint32_t { return u32LoginID == 77 ? 0u : 50810u; });
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Bind(78, &stRsp));
    EXPECT_EQ(static_cast<uint16_t>(50810), stRsp.stHead.u16Status);
    ASSERT_TRUE(stClient.Bind(77, &stRsp));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    // One route for two binds: the refused login has left none behind, and the refusal did not
    // keep the same connection from binding with a live one.
    EXPECT_EQ(1u, Stats().u32Routes);
}

} // namespace
