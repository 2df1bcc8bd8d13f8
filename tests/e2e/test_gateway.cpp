/*
 * The client gateway of the real nvrcore binary, started on a temporary
 * root with a free client message port (factory settings) and a sped-up
 * platform clock, talked to over loopback with the VMP test client. A
 * command that "conf" does not serve yet gives the gateway's time-out.
 */
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_sock.h"
#include "tests/e2e/gateway_binary.h"
#include "tests/support/webserver_sim.h"

namespace {

// Each test drives the running gateway from outside and judges it by its frames alone: the type,
// status and sequence number of an answer, a closed connection, or silence. Most requests use a
// command the gateway refuses at once with status 102, which makes that status the cheap proof
// that a request was framed, read and answered. Requests that must stay pending use kUnserved and
// end with status 114. The tests cover both transports, stream framing, sockets accepted
// elsewhere, the maintenance tool's view and recovery after a time-out.
TEST_F(GatewayBinary, AnswersOverTcpAndUdp)
{
    for (bool bUdp : {false, true}) {
        SCOPED_TRACE(bUdp ? "udp" : "tcp");
        VmpClient stClient;
        ASSERT_TRUE(bUdp ? stClient.OpenUdp(m_u16Port) : stClient.Connect(m_u16Port));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(VmpRequest(kUnknown, 263).UserLog(5), &stRsp, kWaitMs));
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        EXPECT_EQ(102, stRsp.stHead.u16Status);
        EXPECT_EQ(263u, stRsp.stHead.u32SeqNum);

        ASSERT_TRUE(stClient.Call(VmpRequest(kTimeQuery, stClient.NextSeq()).UserLog(VMP_LOGIN_ID_INNER), &stRsp,
                                  kWaitMs));
        EXPECT_EQ(105, stRsp.stHead.u16Status);


        /* A command "conf" does not serve yet: the request times out after
         * 24 s of platform time, and comes back with the client's own 263. */
        auto tBegin = std::chrono::steady_clock::now();
        ASSERT_TRUE(stClient.Send(VmpRequest(kUnserved, 263).UserLog(5)));
        // The 24 s are platform time, so the real wait shrinks by kClockScale; kWaitMs is slack on
        // top.
        ASSERT_TRUE(stClient.WaitResponse(263, &stRsp, 24000 / kClockScale + kWaitMs));
        auto u64Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tBegin)
                         .count();
        EXPECT_EQ(114, stRsp.stHead.u16Status);
        // The lower bound tells a real time-out from an early refusal. At a scale of 10, for
        // example, the answer is due after 2400 ms and anything from 2000 ms passes.
        EXPECT_GE(u64Ms, static_cast<long>(20000 / kClockScale));
    }
}

TEST_F(GatewayBinary, FramesSplitAndJoinedRequestsAndRefusesAnOversizedBody)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpRequest stA = VmpRequest(kUnknown, stClient.NextSeq()).UserLog(5);
    VmpRequest stB = VmpRequest(kUnknown, stClient.NextSeq()).UserLog(5);
    VmpRequest stC = VmpRequest(kUnknown, stClient.NextSeq()).UserLog(5);
    auto vecAll = stA.Bytes();
    auto vecB = stB.Bytes();
    vecAll.insert(vecAll.end(), vecB.begin(), vecB.end());
    // Two whole requests leave in one write, so the gateway has to find the boundary between them
    // from the first header's length.
    ASSERT_TRUE(stClient.SendBytes(vecAll.data(), vecAll.size()));
    // The third arrives in pieces and must be held until it is complete.
    ASSERT_TRUE(stClient.SendSplit(stC.Bytes(), {7, 30}));
    for (uint32_t u32Seq : {stA.Seq(), stB.Seq(), stC.Seq()}) {
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.WaitResponse(u32Seq, &stRsp, kWaitMs));
        EXPECT_EQ(102, stRsp.stHead.u16Status);
    }

    // The header announces 102400 bytes but only 1000 filler bytes follow, so the close must come
    // from the announced length, not from a body received in full.
    auto vecBig = VmpRequest(kTimeQuery, stClient.NextSeq()).ContentLength(102400).Bytes();
    vecBig.resize(vecBig.size() + 1000, 0);
    ASSERT_TRUE(stClient.SendBytes(vecBig.data(), vecBig.size()));
    EXPECT_TRUE(stClient.PeerClosed(kWaitMs));

    VmpClient stUdp;
    ASSERT_TRUE(stUdp.OpenUdp(m_u16Port));
    auto vecLong = VmpRequest(kUnknown, 9).UserLog(5).Bytes();
    // One byte more than the header accounts for makes the datagram malformed. It gets no answer
    // at all, unlike the same command sent whole, which gets 102.
    vecLong.push_back(0);
    ASSERT_TRUE(stUdp.SendBytes(vecLong.data(), vecLong.size()));
    EXPECT_TRUE(stUdp.Silent(300));
}

TEST_F(GatewayBinary, ASocketHandedOverByTheWebServerIsServed)
{
    /* The hand-over server starts once every module is up. */
    WebServerSim stWeb;
    ASSERT_TRUE(m_pProc->WaitFor([&] { return stWeb.Connect(); }, kWaitMs));
    int s32Client = -1, s32Server = -1;
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    ASSERT_TRUE(stWeb.HandOver(BP_SOCK_KIND_CLIENT_MSG, s32Server));
    // The gateway now has to answer through its own descriptor, as this process gives up its copy
    // before the first request.
    close(s32Server);
    VmpClient stHanded;
    stHanded.Adopt(s32Client);
    VmpFrame stRsp;
    ASSERT_TRUE(stHanded.Call(VmpRequest(kUnknown, 77).UserLog(5), &stRsp, kWaitMs));
    EXPECT_EQ(102, stRsp.stHead.u16Status);
}

TEST_F(GatewayBinary, MaintenanceCommandsShowConnectionsAndRoutes)
{
    VmpClient stTcp, stUdp;
    ASSERT_TRUE(stTcp.Connect(m_u16Port));
    ASSERT_TRUE(stUdp.OpenUdp(m_u16Port));
    /* Bind succeeds once the user module knows the login; without one it
     * is refused. The route table shows what was bound either way. */
    VmpFrame stRsp;
    uint32_t u32Routes = 0;
    for (auto *pClient : {&stTcp, &stUdp}) {
        // Bind returning true only means that an answer came; the answer's type says whether the
        // login was accepted, so u32Routes ends between 0 and 2.
        ASSERT_TRUE(pClient->Bind(pClient == &stTcp ? 61 : 62, &stRsp, kWaitMs));
        u32Routes += stRsp.stHead.u8Type == BP_MSG_TYPE_RSP_OK ? 1 : 0;
    }
    struct Case {
        const char *pszCmd;
        std::vector<std::string> vecWant;
    };
    // Two clients are open, yet "conn" must total 1: the UDP client is no connection. "msg" must
    // be empty because both binds were already answered.
    const Case astCases[] = {
        {"conn", {"Total: 1", "127.0.0.1"}},
        {"route", {"Total: " + std::to_string(u32Routes)}},
        {"msg", {"Total: 0, queued 0"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszCmd);
        std::string strDir = m_pRoot->Dir() + "/mt_" + stCase.pszCmd;
        // The placeholder file makes the directory exist before the tool is started with it.
        m_pRoot->WriteFile(std::string("/mt_") + stCase.pszCmd + "/.keep", "");
        TestProcess stTool({TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "adapter", stCase.pszCmd},
                           strDir);
        int s32Code = -1;
        ASSERT_TRUE(stTool.Wait(kWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stTool.Stderr();
        for (const auto &strWant : stCase.vecWant)
            EXPECT_NE(std::string::npos, stTool.Stdout().find(strWant)) << stTool.Stdout();
    }
}

TEST_F(GatewayBinary, ATimedOutPartialBodyClosesItsConnectionAndTheNextOneWorks)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(kUnknown, 1).UserLog(5), &stRsp, kWaitMs));
    auto vecReq = VmpRequest(kUnserved, 263).UserLog(5).Raw(std::vector<uint8_t>(5000, 7)).Bytes();
    // Only 2000 bytes of a body of over 5000 are sent, so the request is still incomplete when its
    // time runs out.
    ASSERT_TRUE(stClient.SendBytes(vecReq.data(), 2000));
    ASSERT_TRUE(stClient.WaitResponse(263, &stRsp, 24000 / kClockScale + kWaitMs));
    EXPECT_EQ(114, stRsp.stHead.u16Status);
    // After the answer the stream is still in the middle of a body, and later bytes could not be
    // told from a new header, so the connection has to end.
    EXPECT_TRUE(stClient.PeerClosed(kWaitMs));

    VmpClient stNext;
    ASSERT_TRUE(stNext.Connect(m_u16Port));
    ASSERT_TRUE(stNext.Call(VmpRequest(kUnknown, 2).UserLog(5), &stRsp, kWaitMs));
    EXPECT_EQ(102, stRsp.stHead.u16Status);
}

} // namespace
