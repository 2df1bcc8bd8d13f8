/*
 * Forwarding connections against real TCP and UDP peers on loopback: bytes
 * sent arrive whole, answers reach the data callback of their own
 * connection in order and only through a BP_TUCL_HandleMsg of their group,
 * closing ends the peer's connection and the group with its last one, and
 * a callback may close connections while it is being called.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_tucl.h"

namespace {

constexpr uint32_t kWaitMs = 5000;

/* One loopback socket bound to port 0: a TCP listener or a UDP socket. */
class Peer {
public:
    explicit Peer(bool bTcp) : m_bTcp(bTcp)
    {
        m_s32Fd = socket(AF_INET, bTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t u32Len = sizeof(stAddr);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &u32Len));
        m_u16Port = ntohs(stAddr.sin_port);
        if (bTcp) {
            EXPECT_EQ(0, listen(m_s32Fd, 16));
        }
    }
    ~Peer()
    {
        for (int s32Fd : m_vecConns)
            close(s32Fd);
        close(m_s32Fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    uint16_t Port() const { return m_u16Port; }

    /* A control block aimed at this peer. */
    BP_TUCL_CB_S Block(BP_TUCL_DATA_PF pfnData, uint32_t u32GroupId = 0) const
    {
        BP_TUCL_CB_S stCb = {};
        stCb.u16RemotePort = htons(m_u16Port);
        stCb.u32RemoteIp = htonl(INADDR_LOOPBACK);
        stCb.u32GroupId = u32GroupId;
        stCb.u32Attr = 1;
        stCb.u32ConnType = m_bTcp ? BP_TUCL_CONN_TCP : BP_TUCL_CONN_UDP;
        stCb.pfnData = pfnData;
        return stCb;
    }

    /* TCP: the next accepted connection (its index), -1 on time-out. */
    int Accept()
    {
        if (!Readable(m_s32Fd, kWaitMs))
            return -1;
        int s32Fd = accept(m_s32Fd, nullptr, nullptr);
        if (s32Fd < 0)
            return -1;
        m_vecConns.push_back(s32Fd);
        return static_cast<int>(m_vecConns.size()) - 1;
    }
    /* TCP: exactly ulLen bytes from connection i; UDP: one datagram (its
     * sender is remembered for Reply). Empty on time-out or end. */
    std::string Read(int i, size_t ulLen)
    {
        std::string str;
        if (!m_bTcp) {
            if (!Readable(m_s32Fd, kWaitMs))
                return str;
            char acBuf[65536];
            m_ulFromLen = sizeof(m_stFrom);
            ssize_t n = recvfrom(m_s32Fd, acBuf, sizeof(acBuf), 0, reinterpret_cast<sockaddr *>(&m_stFrom),
                                 &m_ulFromLen);
            if (n > 0)
                str.assign(acBuf, static_cast<size_t>(n));
            return str;
        }
        const int s32Fd = m_vecConns.at(static_cast<size_t>(i));
        std::vector<char> vecBuf(65536);
        while (str.size() < ulLen) {
            if (!Readable(s32Fd, kWaitMs))
                break;
            ssize_t n = recv(s32Fd, vecBuf.data(), std::min(vecBuf.size(), ulLen - str.size()), 0);
            if (n <= 0)
                break;
            str.append(vecBuf.data(), static_cast<size_t>(n));
        }
        return str;
    }
    /* TCP: writes to connection i; UDP: one datagram to the last sender. */
    void Write(int i, const std::string &str)
    {
        if (m_bTcp) {
            ASSERT_EQ(static_cast<ssize_t>(str.size()),
                      send(m_vecConns.at(static_cast<size_t>(i)), str.data(), str.size(), MSG_NOSIGNAL));
        } else {
            ASSERT_EQ(static_cast<ssize_t>(str.size()),
                      sendto(m_s32Fd, str.data(), str.size(), 0, reinterpret_cast<sockaddr *>(&m_stFrom),
                             m_ulFromLen));
        }
    }
    /* TCP: true when connection i ends (or resets) within u32Ms. */
    bool Ended(int i, uint32_t u32Ms = kWaitMs)
    {
        const int s32Fd = m_vecConns.at(static_cast<size_t>(i));
        char acBuf[256];
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
        while (std::chrono::steady_clock::now() < tEnd) {
            if (!Readable(s32Fd, 50))
                continue;
            ssize_t n = recv(s32Fd, acBuf, sizeof(acBuf), 0);
            if (n <= 0)
                return true;
        }
        return false;
    }
    void CloseConn(int i)
    {
        close(m_vecConns.at(static_cast<size_t>(i)));
        m_vecConns.at(static_cast<size_t>(i)) = -1;
    }

private:
    static bool Readable(int s32Fd, uint32_t u32Ms)
    {
        pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        return poll(&stPfd, 1, static_cast<int>(u32Ms)) > 0;
    }

    bool m_bTcp;
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
    std::vector<int> m_vecConns;
    sockaddr_in m_stFrom = {};
    socklen_t m_ulFromLen = sizeof(sockaddr_in);
};

/* What the data callback saw, per control block. */
struct Seen {
    std::mutex mtx;
    std::map<uint32_t, std::string> mapData;    /* control block id -> bytes in order */
    std::map<uint32_t, uint32_t> mapReads;      /* control block id -> calls */
    std::map<uint32_t, BP_TUCL_CB_S> mapBlocks; /* the block of the last call */
    std::function<void(BP_TUCL_CB_S *)> fnHook; /* runs inside the callback */
};
Seen g_stSeen;

uint32_t Collect(uint8_t *pu8Data, uint32_t u32Len, BP_TUCL_CB_S *pstCb)
{
    std::function<void(BP_TUCL_CB_S *)> fnHook;
    {
        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        g_stSeen.mapData[pstCb->u32CtrlBlockId].append(reinterpret_cast<char *>(pu8Data), u32Len);
        ++g_stSeen.mapReads[pstCb->u32CtrlBlockId];
        g_stSeen.mapBlocks[pstCb->u32CtrlBlockId] = *pstCb;
        fnHook = g_stSeen.fnHook;
    }
    if (fnHook)
        fnHook(pstCb);
    return 0;
}

class TuclTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        g_stSeen.mapData.clear();
        g_stSeen.mapReads.clear();
        g_stSeen.mapBlocks.clear();
        g_stSeen.fnHook = nullptr;
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lk(g_stSeen.mtx);
            g_stSeen.fnHook = nullptr;
        }
        BP_TUCL_ResetAll();
        EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));
    }

    static std::string Data(uint32_t u32CbId)
    {
        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        auto it = g_stSeen.mapData.find(u32CbId);
        return it == g_stSeen.mapData.end() ? std::string() : it->second;
    }
    static uint32_t Reads(uint32_t u32CbId)
    {
        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        auto it = g_stSeen.mapReads.find(u32CbId);
        return it == g_stSeen.mapReads.end() ? 0 : it->second;
    }
    /* Calls HandleMsg for the group until the block has ulLen bytes. */
    static bool Pump(uint32_t u32GroupId, uint32_t u32CbId, size_t ulLen)
    {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Data(u32CbId).size() < ulLen) {
            if (std::chrono::steady_clock::now() > tEnd)
                return false;
            BP_TUCL_CB_S stCb = {};
            stCb.u32GroupId = u32GroupId;
            EXPECT_EQ(0u, BP_TUCL_HandleMsg(100, &stCb));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static uint32_t Send(const BP_TUCL_CB_S &stCb, const std::string &str)
    {
        BP_TUCL_SEND_S stSend = {.u32GroupId = stCb.u32GroupId,
                                 .u32CtrlBlockId = stCb.u32CtrlBlockId,
                                 .u32DataLen = static_cast<uint32_t>(str.size()),
                                 .au32Reserved = {0, 0},
                                 .pData = str.data()};
        return BP_TUCL_SendData(&stSend);
    }
    static uint32_t Handle(uint32_t u32GroupId, uint32_t u32MaxReads = 100)
    {
        BP_TUCL_CB_S stCb = {};
        stCb.u32GroupId = u32GroupId;
        return BP_TUCL_HandleMsg(u32MaxReads, &stCb);
    }
};

/* Both kinds: what goes out arrives as sent, and each piece the peer sends
 * back reaches the callback with the block of its connection. */
TEST_F(TuclTest, BytesGoOutAndAnswersComeBackInOrder)
{
    for (bool bTcp : {true, false}) {
        SCOPED_TRACE(bTcp ? "TCP" : "UDP");
        Peer stPeer(bTcp);
        BP_TUCL_CB_S stCb = stPeer.Block(Collect);
        ASSERT_EQ(0u, BP_TUCL_Connect(&stCb));
        EXPECT_NE(0u, stCb.u32CtrlBlockId);
        EXPECT_NE(0u, stCb.u32GroupId);
        const int s32Conn = bTcp ? stPeer.Accept() : 0;
        ASSERT_GE(s32Conn, 0);

        const std::string strReq = std::string("\xBC\xBC request \0 with a NUL", 23);
        ASSERT_EQ(0u, Send(stCb, strReq));
        EXPECT_EQ(strReq, stPeer.Read(s32Conn, strReq.size()));

        /* Nothing is delivered before HandleMsg is called. */
        stPeer.Write(s32Conn, "first-");
        stPeer.Write(s32Conn, "second-");
        stPeer.Write(s32Conn, "third");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ("", Data(stCb.u32CtrlBlockId));
        ASSERT_TRUE(Pump(stCb.u32GroupId, stCb.u32CtrlBlockId, 18));
        EXPECT_EQ("first-second-third", Data(stCb.u32CtrlBlockId));

        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        const BP_TUCL_CB_S &stSeenCb = g_stSeen.mapBlocks[stCb.u32CtrlBlockId];
        EXPECT_EQ(stCb.u32GroupId, stSeenCb.u32GroupId);
        EXPECT_EQ(stCb.u16RemotePort, stSeenCb.u16RemotePort);
        EXPECT_EQ(stCb.u32RemoteIp, stSeenCb.u32RemoteIp);
        EXPECT_EQ(stCb.u32ConnType, stSeenCb.u32ConnType);
    }
}

/* A message far larger than a socket buffer goes out whole over TCP while
 * the peer reads it. */
TEST_F(TuclTest, LargeTcpSendArrivesWhole)
{
    Peer stPeer(true);
    BP_TUCL_CB_S stCb = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stCb));
    const int s32Conn = stPeer.Accept();
    ASSERT_GE(s32Conn, 0);
    std::string strBig(4u << 20, '\0');
    for (size_t i = 0; i < strBig.size(); ++i)
        strBig[i] = static_cast<char>(i * 7 + i / 251);
    std::string strGot;
    std::thread thrRead([&] { strGot = stPeer.Read(s32Conn, strBig.size()); });
    EXPECT_EQ(0u, Send(stCb, strBig));
    thrRead.join();
    EXPECT_TRUE(strGot == strBig);
}

/* Group 0 starts a group, a live group is joined, and a HandleMsg of one
 * group never hands out another group's data. */
TEST_F(TuclTest, GroupsKeepTheirDataApart)
{
    Peer stPeer(false);
    BP_TUCL_CB_S stA1 = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stA1));
    BP_TUCL_CB_S stA2 = stPeer.Block(Collect, stA1.u32GroupId);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stA2));
    BP_TUCL_CB_S stB = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stB));
    EXPECT_EQ(stA1.u32GroupId, stA2.u32GroupId);
    EXPECT_NE(stA1.u32GroupId, stB.u32GroupId);
    EXPECT_NE(stA1.u32CtrlBlockId, stA2.u32CtrlBlockId);
    EXPECT_EQ(2u, BP_TUCL_GetConnNum(stA1.u32GroupId));
    EXPECT_EQ(1u, BP_TUCL_GetConnNum(stB.u32GroupId));
    EXPECT_EQ(3u, BP_TUCL_GetConnNum(0));

    /* Each connection asks, the peer answers each asker. */
    for (const BP_TUCL_CB_S *pstCb : {&stA1, &stA2, &stB}) {
        ASSERT_EQ(0u, Send(*pstCb, "q"));
        ASSERT_EQ("q", stPeer.Read(0, 1));
        stPeer.Write(0, "answer-" + std::to_string(pstCb->u32CtrlBlockId));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Pump(stB.u32GroupId, stB.u32CtrlBlockId, 1));
    EXPECT_EQ("", Data(stA1.u32CtrlBlockId));
    EXPECT_EQ("", Data(stA2.u32CtrlBlockId));
    ASSERT_TRUE(Pump(stA1.u32GroupId, stA2.u32CtrlBlockId, 1));
    ASSERT_TRUE(Pump(stA1.u32GroupId, stA1.u32CtrlBlockId, 1));
    for (const BP_TUCL_CB_S *pstCb : {&stA1, &stA2, &stB})
        EXPECT_EQ("answer-" + std::to_string(pstCb->u32CtrlBlockId), Data(pstCb->u32CtrlBlockId));
}

/* Closing: the peer sees the end, nothing more is sent or delivered, and
 * the group goes with its last connection; a connect naming it then starts
 * a new one. */
TEST_F(TuclTest, CloseEndsThePeerAndTheGroupWithItsLast)
{
    Peer stPeer(true);
    BP_TUCL_CB_S stA = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stA));
    const int s32ConnA = stPeer.Accept();
    BP_TUCL_CB_S stB = stPeer.Block(Collect, stA.u32GroupId);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stB));
    const int s32ConnB = stPeer.Accept();
    ASSERT_GE(s32ConnB, 0);

    stPeer.Write(s32ConnA, "late");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, BP_TUCL_CloseConnect(&stA));
    EXPECT_TRUE(stPeer.Ended(s32ConnA));
    EXPECT_EQ(0u, Handle(stA.u32GroupId));
    EXPECT_EQ("", Data(stA.u32CtrlBlockId)); /* received before the close, never delivered */
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Send(stA, "x"));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), BP_TUCL_CloseConnect(&stA));
    EXPECT_EQ(1u, BP_TUCL_GetConnNum(stA.u32GroupId));

    ASSERT_EQ(0u, BP_TUCL_CloseConnect(&stB));
    EXPECT_TRUE(stPeer.Ended(s32ConnB));
    EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Handle(stA.u32GroupId));

    BP_TUCL_CB_S stC = stPeer.Block(Collect, stA.u32GroupId);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stC));
    EXPECT_NE(0u, stC.u32GroupId);
    const int s32ConnC = stPeer.Accept();
    ASSERT_GE(s32ConnC, 0);
    stPeer.Write(s32ConnC, "new");
    EXPECT_TRUE(Pump(stC.u32GroupId, stC.u32CtrlBlockId, 3));
}

/* A peer that ends its side: nothing more (no empty call) is delivered and
 * the connection stays until it is closed. */
TEST_F(TuclTest, PeerEndDeliversNothingMore)
{
    Peer stPeer(true);
    BP_TUCL_CB_S stCb = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stCb));
    const int s32Conn = stPeer.Accept();
    stPeer.Write(s32Conn, "bye");
    stPeer.CloseConn(s32Conn);
    ASSERT_TRUE(Pump(stCb.u32GroupId, stCb.u32CtrlBlockId, 3));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, Handle(stCb.u32GroupId));
    EXPECT_EQ(1u, Reads(stCb.u32CtrlBlockId));
    EXPECT_EQ(1u, BP_TUCL_GetConnNum(stCb.u32GroupId));
    EXPECT_EQ(0u, BP_TUCL_CloseConnect(&stCb));
}

/* The first argument bounds the reads delivered per call. */
TEST_F(TuclTest, HandleDeliversAtMostTheReadsAsked)
{
    Peer stPeer(false);
    BP_TUCL_CB_S stCb = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stCb));
    ASSERT_EQ(0u, Send(stCb, "hi"));
    ASSERT_EQ("hi", stPeer.Read(0, 2));
    for (const char *psz : {"1", "2", "3"})
        stPeer.Write(0, psz);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, Handle(stCb.u32GroupId, 1));
    EXPECT_EQ("1", Data(stCb.u32CtrlBlockId));
    EXPECT_EQ(0u, Handle(stCb.u32GroupId, 2));
    EXPECT_EQ("123", Data(stCb.u32CtrlBlockId));
}

/* A callback that closes its own connection and its neighbour's while
 * more data waits: no further call for either, nothing touched after it
 * was freed. */
TEST_F(TuclTest, CallbackMayCloseConnectionsOfItsGroup)
{
    Peer stPeer(false);
    BP_TUCL_CB_S stA = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stA));
    BP_TUCL_CB_S stB = stPeer.Block(Collect, stA.u32GroupId);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stB));
    for (const BP_TUCL_CB_S *pstCb : {&stA, &stB}) {
        ASSERT_EQ(0u, Send(*pstCb, "q"));
        ASSERT_EQ("q", stPeer.Read(0, 1));
        stPeer.Write(0, "x");
        stPeer.Write(0, "y");
    }
    {
        std::lock_guard<std::mutex> lk(g_stSeen.mtx);
        g_stSeen.fnHook = [stA, stB](BP_TUCL_CB_S *) {
            BP_TUCL_CB_S stCloseA = stA;
            BP_TUCL_CB_S stCloseB = stB;
            (void)BP_TUCL_CloseConnect(&stCloseA);
            (void)BP_TUCL_CloseConnect(&stCloseB);
        };
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, Handle(stA.u32GroupId));
    EXPECT_EQ(1u, Reads(stA.u32CtrlBlockId) + Reads(stB.u32CtrlBlockId));
    EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));
}

/* Refusals: each with its code, nothing left open. */
TEST_F(TuclTest, BadArgumentsAndUnreachablePeersAreRefused)
{
    Peer stPeer(true);
    /* A port nobody listens on: a peer opened and closed again. */
    uint16_t u16Dead = 0;
    {
        Peer stGone(true);
        u16Dead = stGone.Port();
    }
    struct Case {
        const char *pszName;
        std::function<void(BP_TUCL_CB_S *)> fnEdit;
        uint32_t u32Want;
    };
    const Case astCases[] = {
        {"no callback", [](BP_TUCL_CB_S *p) { p->pfnData = nullptr; }, BP_E_NULL},
        {"port 0", [](BP_TUCL_CB_S *p) { p->u16RemotePort = 0; }, BP_E_PARAM},
        {"address 0", [](BP_TUCL_CB_S *p) { p->u32RemoteIp = 0; }, BP_E_PARAM},
        {"type 2", [](BP_TUCL_CB_S *p) { p->u32ConnType = 2; }, BP_E_PARAM},
        {"refused", [u16Dead](BP_TUCL_CB_S *p) { p->u16RemotePort = htons(u16Dead); }, BP_E_FAILED},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        BP_TUCL_CB_S stCb = stPeer.Block(Collect);
        stCase.fnEdit(&stCb);
        EXPECT_EQ(stCase.u32Want, BP_TUCL_Connect(&stCb));
        EXPECT_EQ(0u, stCb.u32CtrlBlockId);
    }
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NULL), BP_TUCL_Connect(nullptr));
    EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));

    BP_TUCL_CB_S stCb = stPeer.Block(Collect);
    ASSERT_EQ(0u, BP_TUCL_Connect(&stCb));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_PARAM), Send(stCb, ""));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NULL), BP_TUCL_SendData(nullptr));
    BP_TUCL_CB_S stWrongGroup = stCb;
    stWrongGroup.u32GroupId = stCb.u32GroupId + 1;
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Send(stWrongGroup, "x"));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), BP_TUCL_CloseConnect(&stWrongGroup));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Handle(0));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NULL), BP_TUCL_HandleMsg(100, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NULL), BP_TUCL_CloseConnect(nullptr));
    EXPECT_EQ(1u, BP_TUCL_GetConnNum(0));
}

} // namespace
