/*
 * Request forwarding end to end, in-process on the real platform: a
 * requester module sends to "fwd" by name, a remote device played by real
 * TCP and UDP sockets on loopback takes the forwarded request and answers
 * (whole, in pieces, too late, never, or with a header that cannot be
 * framed), and the platform clock is virtual so that time-outs are driven,
 * never waited through.
 */
#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/fwd_ctrl_func.h"
#include "tests/support/log_trap.h"
#include "tests/support/mt_client.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "tests/support/webserver_sim.h"

namespace {

constexpr uint32_t kRealWaitMs = 5000;
constexpr uint16_t kCmd = 1234;     /* any command: "fwd" forwards them all */
constexpr uint16_t kIeExtra = 5;    /* an IE "fwd" does not read */

/* Polls a condition in real time. */
bool WaitReal(const std::function<bool()> &fnDone, uint32_t u32Ms = kRealWaitMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* Moves the platform clock one thread period at a time until the condition
 * holds: the module's threads take one step per period. */
bool Pump(const std::function<bool()> &fnDone)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealWaitMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        SYS_ClockAdvance(FWD_POLL_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

/* The module that asks "fwd": keeps every message it receives. */
class Requester {
public:
    Requester()
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "fwd_tester");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, "fwd_tester", &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &Requester::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    Requester(const Requester &) = delete;
    Requester &operator=(const Requester &) = delete;

    uint32_t Id() const { return m_u32Id; }

    /* Sends command kCmd with sequence number u32Seq to "fwd": IE 2, the
     * destination (IE 855, left out when pstInfo is none, cut to u16InfoLen
     * when given) and an IE "fwd" does not read. */
    uint32_t Send(uint32_t u32Seq, const FWD_BASIC_INFO_S *pstInfo, uint16_t u16InfoLen = sizeof(FWD_BASIC_INFO_S))
    {
        uint32_t u32FwdId = 0;
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, "fwd", &u32FwdId));
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_AllocMsgData(m_u32Id, &pstMsg));
        pstMsg->u16Command = kCmd;
        pstMsg->u32SeqNum = u32Seq;
        pstMsg->u32SrcModId = m_u32Id;
        pstMsg->u32DstModId = u32FwdId;
        pstMsg->u32LoginID = 0x4C4F47u;
        pstMsg->u32SrcModHandle = m_hMod;
        BP_MSG_IE_S *pstIe = nullptr;
        const VMP_USER_LOG_INFO_S stLog = VmpUserLogBody(77, "admin", "10.1.2.3");
        EXPECT_EQ(0u, BP_AddMsgIEOne(pstMsg, VMP_IE_USER_LOG, sizeof(stLog), &pstIe));
        memcpy(BP_IeBody(pstIe), &stLog, sizeof(stLog));
        if (pstInfo != nullptr) {
            EXPECT_EQ(0u, BP_AddMsgIEOne(pstMsg, VMP_IE_FWD_BASIC_INFO, u16InfoLen, &pstIe));
            memcpy(BP_IeBody(pstIe), pstInfo, std::min<size_t>(u16InfoLen, sizeof(*pstInfo)));
        }
        const uint8_t au8Extra[8] = {17, 0, 3, 0, 1, 0, 0, 19};
        EXPECT_EQ(0u, BP_AddMsgIEOne(pstMsg, kIeExtra, sizeof(au8Extra), &pstIe));
        memcpy(BP_IeBody(pstIe), au8Extra, sizeof(au8Extra));
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
            m_vecSent.assign(pu8, pu8 + BP_MsgValidLen(pstMsg));
        }
        uint32_t u32Ret = BP_SendAsyncMsg(m_hMod, u32FwdId, pstMsg);
        BP_FreeMsgData(pstMsg);
        return u32Ret;
    }
    /* The bytes of the last request sent. */
    std::vector<uint8_t> LastSent()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecSent;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecGot.size();
    }
    bool WaitCount(size_t ulNum) { return WaitReal([&] { return Count() >= ulNum; }); }
    /* The i-th message received, parsed. */
    VmpFrame Got(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        VmpFrame stFrame;
        const std::vector<uint8_t> &vec = m_vecGot.at(i);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFrame));
        return stFrame;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<Requester *>(pArg);
        const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_vecGot.emplace_back(pu8, pu8 + BP_MsgValidLen(pstMsg));
        return 0;
    }

    std::mutex m_mtx;
    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    std::vector<uint8_t> m_vecSent;
    std::vector<std::vector<uint8_t>> m_vecGot;
};

/* The remote device: a TCP listener or a UDP socket on loopback. Each
 * request it takes is a link (a TCP connection, or the UDP sender) that
 * answers go back on. */
class RemoteDevice {
public:
    explicit RemoteDevice(bool bTcp) : m_bTcp(bTcp)
    {
        m_s32Fd = socket(AF_INET, (bTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t u32Len = sizeof(stAddr);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &u32Len));
        m_u16Port = ntohs(stAddr.sin_port);
        if (bTcp) {
            EXPECT_EQ(0, listen(m_s32Fd, 200));
        }
    }
    ~RemoteDevice()
    {
        for (const Link &stLink : m_vecLinks)
            if (stLink.s32Fd >= 0)
                close(stLink.s32Fd);
        close(m_s32Fd);
    }
    RemoteDevice(const RemoteDevice &) = delete;
    RemoteDevice &operator=(const RemoteDevice &) = delete;

    /* IE 855 naming this device. */
    FWD_BASIC_INFO_S Info() const
    {
        FWD_BASIC_INFO_S stInfo = {};
        stInfo.stDstAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        const uint32_t u32Ip = htonl(INADDR_LOOPBACK);
        memcpy(stInfo.stDstAddr.au8Addr, &u32Ip, sizeof(u32Ip));
        stInfo.u16DstPort = m_u16Port;
        stInfo.u8ConnectType = m_bTcp ? 0 : 1;
        return stInfo;
    }

    /* Pumps the platform clock until the next request has come whole:
     * true with its frame (and raw bytes). */
    bool TakeRequest(VmpFrame *pstFrame, std::vector<uint8_t> *pvecRaw = nullptr)
    {
        std::vector<uint8_t> vecBytes;
        bool bOk = Pump([&] { return TryTake(&vecBytes); });
        if (!bOk)
            return false;
        if (pvecRaw != nullptr)
            *pvecRaw = vecBytes;
        return VmpParseFrame(vecBytes.data(), vecBytes.size(), pstFrame);
    }
    size_t Links() const { return m_vecLinks.size(); }

    /* Answers on link i (the last request by default). */
    void Answer(const std::vector<uint8_t> &vecBytes, size_t i = SIZE_MAX)
    {
        Link &stLink = m_vecLinks.at(i == SIZE_MAX ? m_vecLinks.size() - 1 : i);
        if (!m_bTcp) {
            EXPECT_EQ(static_cast<ssize_t>(vecBytes.size()),
                      sendto(m_s32Fd, vecBytes.data(), vecBytes.size(), 0,
                             reinterpret_cast<sockaddr *>(&stLink.stPeer), sizeof(stLink.stPeer)));
            return;
        }
        /* A long answer fills the socket: "fwd" reads on as the clock moves. */
        size_t ulOff = 0;
        EXPECT_TRUE(Pump([&] {
            ssize_t n;
            while (ulOff < vecBytes.size() &&
                   (n = send(stLink.s32Fd, vecBytes.data() + ulOff, vecBytes.size() - ulOff,
                             MSG_NOSIGNAL | MSG_DONTWAIT)) > 0)
                ulOff += static_cast<size_t>(n);
            return ulOff == vecBytes.size();
        }));
    }
    /* TCP: true once link i has been closed by the other end. */
    bool Closed(size_t i = SIZE_MAX)
    {
        Link &stLink = m_vecLinks.at(i == SIZE_MAX ? m_vecLinks.size() - 1 : i);
        return WaitReal([&] {
            char c;
            ssize_t n = recv(stLink.s32Fd, &c, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
    }

private:
    struct Link {
        int s32Fd = -1;        /* TCP */
        sockaddr_in stPeer{};  /* UDP */
        std::vector<uint8_t> vecIn;
        bool bTaken = false;
    };

    /* One non-blocking step of taking a request. */
    bool TryTake(std::vector<uint8_t> *pvecBytes)
    {
        if (!m_bTcp) {
            uint8_t au8Buf[65536];
            Link stLink;
            socklen_t u32Len = sizeof(stLink.stPeer);
            ssize_t n = recvfrom(m_s32Fd, au8Buf, sizeof(au8Buf), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&stLink.stPeer), &u32Len);
            if (n <= 0)
                return false;
            pvecBytes->assign(au8Buf, au8Buf + n);
            m_vecLinks.push_back(stLink);
            return true;
        }
        int s32Conn = accept4(m_s32Fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (s32Conn >= 0) {
            Link stLink;
            stLink.s32Fd = s32Conn;
            m_vecLinks.push_back(stLink);
        }
        for (Link &stLink : m_vecLinks) {
            if (stLink.bTaken)
                continue;
            uint8_t au8Buf[4096];
            ssize_t n;
            while ((n = recv(stLink.s32Fd, au8Buf, sizeof(au8Buf), MSG_DONTWAIT)) > 0)
                stLink.vecIn.insert(stLink.vecIn.end(), au8Buf, au8Buf + n);
            if (stLink.vecIn.size() < BP_MSG_HEAD_LEN)
                continue;
            uint32_t u32Body = 0;
            memcpy(&u32Body, stLink.vecIn.data() + 28, sizeof(u32Body));
            if (stLink.vecIn.size() < BP_MSG_HEAD_LEN + le32toh(u32Body))
                continue;
            stLink.bTaken = true;
            *pvecBytes = stLink.vecIn;
            /* The answer goes back on this link: keep it last. */
            std::swap(stLink, m_vecLinks.back());
            return true;
        }
        return false;
    }

    bool m_bTcp;
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
    std::vector<Link> m_vecLinks;
};


/* A remote answer: its own command and sequence number (which the
 * requester must never see), type, status and body. */
std::vector<uint8_t> RemoteAnswer(uint8_t u8Type, uint16_t u16Status, size_t ulBodyLen)
{
    VmpRequest stAns(4321, 0xABCDEF);
    stAns.Type(u8Type).Status(u16Status);
    std::vector<uint8_t> vecBody(ulBodyLen);
    for (size_t i = 0; i < vecBody.size(); ++i)
        vecBody[i] = static_cast<uint8_t>(i * 13 + 1);
    stAns.Raw(vecBody);
    return stAns.Bytes();
}

class FwdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"features=18"});
        m_pLog = std::make_unique<LogTrap>();
        BP_LOG_SetLevel(BP_LOG_DETAIL);
        m_pReq = std::make_unique<Requester>();
    }
    void TearDown() override
    {
        BP_MT_ResetAll();
        if (FWD_GetModule() != nullptr)
            FWD_Destroy(&FWD_GetModule()->stMod);
        EXPECT_EQ(0u, BP_TUCL_GetConnNum(0)) << "a forwarding connection outlived its module";
        BP_TUCL_ResetAll();
        m_pReq.reset();
        BP_ModResetAll();
        Module_ResetDescList();
        BP_Ability_ResetAll();
        for (const auto &str : m_pLog->Severe())
            ADD_FAILURE() << "severe log line: " << str;
        m_pLog.reset();
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        m_pRoot.reset();
    }

    /* "fwd" created, registered and started as at start-up. */
    void StartFwd()
    {
        CORE_MOD_S *pstMod = Module_Fwd_Create("fwd");
        ASSERT_NE(nullptr, pstMod);
        ASSERT_EQ(0u, Module_Reg(pstMod));
        ASSERT_EQ(0u, Module_Start(pstMod));
    }
    static FWD_STATS_S Stats()
    {
        FWD_STATS_S st = {};
        EXPECT_EQ(0u, FWD_GetStats(&st));
        return st;
    }
    /* A request the device takes; the frame it saw. m_u64SentMs gets the
     * platform time at which its entry (and so its time-out) was seen: the
     * time-out started at most one pump step before. */
    VmpFrame ForwardOne(RemoteDevice &stDev, uint32_t u32Seq)
    {
        const uint32_t u32Entries = Stats().u32EntryNum;
        const FWD_BASIC_INFO_S stInfo = stDev.Info();
        EXPECT_EQ(0u, m_pReq->Send(u32Seq, &stInfo));
        EXPECT_TRUE(Pump([&] { return Stats().u32EntryNum > u32Entries; }));
        m_u64SentMs = SYS_ClockMonoMs();
        VmpFrame stFrame;
        EXPECT_TRUE(stDev.TakeRequest(&stFrame));
        return stFrame;
    }
    /* Moves the clock to u64Ms after the last request's time-out started
     * (by the bound of ForwardOne). */
    void AdvanceToAfterSend(uint64_t u64Ms)
    {
        const uint64_t u64Target = m_u64SentMs + u64Ms;
        const uint64_t u64Now = SYS_ClockMonoMs();
        ASSERT_LT(u64Now, u64Target);
        SYS_ClockAdvance(u64Target - u64Now);
    }
    /* The answer the requester got for its request u32Seq is a failure
     * with that status under its own header. */
    void ExpectFailure(size_t i, uint32_t u32Seq, uint16_t u16Status)
    {
        ASSERT_TRUE(m_pReq->WaitCount(i + 1));
        VmpFrame stGot = m_pReq->Got(i);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stGot.stHead.u8Type);
        EXPECT_EQ(u16Status, stGot.stHead.u16Status);
        EXPECT_EQ(kCmd, stGot.stHead.u16Command);
        EXPECT_EQ(u32Seq, stGot.stHead.u32SeqNum);
        EXPECT_EQ(0u, stGot.stHead.u32ContentLength);
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<LogTrap> m_pLog;
    std::unique_ptr<Requester> m_pReq;
    uint64_t m_u64SentMs = 0;
};

/* The device gets the whole request, unchanged but for the forwarding
 * sequence number; the requester gets the device's type, status and body
 * under its own command and sequence number, once; the connection goes. */
TEST_F(FwdTest, ForwardsTheRequestAndRelaysTheWholeAnswer)
{
    struct Case {
        const char *pszName;
        bool bTcp;
        uint8_t u8Type;
        uint16_t u16Status;
        size_t ulBody;
    };
    const Case astCases[] = {
        {"TCP success with a body", true, BP_MSG_TYPE_RSP_OK, 0, 300},
        {"TCP failure without body", true, BP_MSG_TYPE_RSP_FAIL, 50210 & 0xFFFF, 0},
        {"TCP body at the limit", true, BP_MSG_TYPE_RSP_OK, 0, CORE_FRAME_MAX_BODY},
        {"UDP success with a body", false, BP_MSG_TYPE_RSP_OK, 0, 1000},
    };
    StartFwd();
    uint32_t u32Seq = 500;
    uint32_t u32FwdSeq = FWD_SEQ_START;
    size_t ulGot = 0;
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        RemoteDevice stDev(stCase.bTcp);
        const FWD_BASIC_INFO_S stInfo = stDev.Info();
        ASSERT_EQ(0u, m_pReq->Send(++u32Seq, &stInfo));
        std::vector<uint8_t> vecRaw;
        VmpFrame stReq;
        ASSERT_TRUE(stDev.TakeRequest(&stReq, &vecRaw));

        std::vector<uint8_t> vecWant = m_pReq->LastSent();
        ASSERT_EQ(vecWant.size(), vecRaw.size());
        EXPECT_EQ(++u32FwdSeq, stReq.stHead.u32SeqNum);
        memcpy(vecWant.data() + offsetof(BP_MSG_HEAD_S, u32SeqNum), &stReq.stHead.u32SeqNum, 4);
        EXPECT_TRUE(vecWant == vecRaw) << "the forwarded message differs beyond its sequence number";
        EXPECT_EQ(m_pReq->Id(), stReq.stHead.u32SrcModId);
        ASSERT_NE(nullptr, stReq.FindIe(VMP_IE_FWD_BASIC_INFO));
        ASSERT_NE(nullptr, stReq.FindIe(kIeExtra));
        EXPECT_EQ(1u, Stats().u32EntryNum);

        const std::vector<uint8_t> vecAns = RemoteAnswer(stCase.u8Type, stCase.u16Status, stCase.ulBody);
        stDev.Answer(vecAns);
        ASSERT_TRUE(Pump([&] { return m_pReq->Count() > ulGot; }));
        VmpFrame stGot = m_pReq->Got(ulGot++);
        EXPECT_EQ(stCase.u8Type, stGot.stHead.u8Type);
        EXPECT_EQ(stCase.u16Status, stGot.stHead.u16Status);
        EXPECT_EQ(kCmd, stGot.stHead.u16Command);
        EXPECT_EQ(u32Seq, stGot.stHead.u32SeqNum);
        EXPECT_EQ(0x4C4F47u, stGot.stHead.u32LoginID);
        EXPECT_EQ(stCase.ulBody, stGot.stHead.u32ContentLength);
        EXPECT_TRUE(std::equal(vecAns.begin() + BP_MSG_HEAD_LEN, vecAns.end(), stGot.vecBody.begin(),
                               stGot.vecBody.end()));
        EXPECT_EQ(0u, Stats().u32EntryNum);
        EXPECT_EQ(0u, Stats().u32CBGrpID);
        if (stCase.bTcp) {
            EXPECT_TRUE(stDev.Closed());
        }
        EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));
    }
    /* Nothing further reaches the requester (the time-out was stopped). */
    SYS_ClockAdvance(FWD_DEFAULT_TIMEOUT_MS * 2);
    EXPECT_FALSE(WaitReal([&] { return m_pReq->Count() > ulGot; }, 200));
}

/* An answer in pieces, the first not even a whole header, is relayed once,
 * when its last byte has come. UDP keeps each datagram one read; over TCP
 * the pieces are written apart. */
TEST_F(FwdTest, AnswerInPiecesIsRelayedOnceWhole)
{
    StartFwd();
    const std::vector<uint8_t> vecAns = RemoteAnswer(BP_MSG_TYPE_RSP_OK, 0, 2000);
    const std::vector<size_t> vecCuts = {10, 50, 51, 1500, vecAns.size()};
    uint32_t u32Seq = 10;
    for (bool bTcp : {false, true}) {
        SCOPED_TRACE(bTcp ? "TCP" : "UDP");
        RemoteDevice stDev(bTcp);
        ForwardOne(stDev, ++u32Seq);
        const size_t ulBefore = m_pReq->Count();
        const size_t ulMoreLogs = m_pLog->Count("Not Recved all Rsp Msg, need to recv again.");
        size_t ulFrom = 0;
        for (size_t ulCut : vecCuts) {
            stDev.Answer(std::vector<uint8_t>(vecAns.begin() + static_cast<long>(ulFrom),
                                              vecAns.begin() + static_cast<long>(ulCut)));
            ulFrom = ulCut;
            if (ulCut == vecAns.size())
                break;
            /* Let the receive thread take this piece on its own. */
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int i = 0; i < 3; ++i) {
                SYS_ClockAdvance(FWD_POLL_MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(ulBefore, m_pReq->Count()) << "relayed before its last byte";
        }
        ASSERT_TRUE(Pump([&] { return m_pReq->Count() > ulBefore; }));
        VmpFrame stGot = m_pReq->Got(ulBefore);
        EXPECT_EQ(u32Seq, stGot.stHead.u32SeqNum);
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stGot.stHead.u8Type);
        EXPECT_TRUE(std::equal(vecAns.begin() + BP_MSG_HEAD_LEN, vecAns.end(), stGot.vecBody.begin(),
                               stGot.vecBody.end()));
        if (!bTcp) {
            /* Three pieces came after the header was whole and before the end. */
            EXPECT_EQ(ulMoreLogs + 3, m_pLog->Count("Not Recved all Rsp Msg, need to recv again."));
        }
    }
    SYS_ClockAdvance(FWD_DEFAULT_TIMEOUT_MS * 2);
    EXPECT_FALSE(WaitReal([&] { return m_pReq->Count() > 2; }, 200));
}

/* No answer: the requester hears nothing until the 20 s time-out of the
 * platform clock, then u8Type 3 and 114 under its own header; the
 * connection is closed. An answer that comes after that is not relayed. */
TEST_F(FwdTest, NoAnswerInTimeGives114AndALateOneIsDropped)
{
    StartFwd();
    size_t ulGot = 0;
    for (bool bTcp : {true, false}) {
        SCOPED_TRACE(bTcp ? "TCP" : "UDP");
        RemoteDevice stDev(bTcp);
        const uint32_t u32Seq = bTcp ? 7 : 8;
        ForwardOne(stDev, u32Seq);
        AdvanceToAfterSend(FWD_DEFAULT_TIMEOUT_MS - 300);
        EXPECT_FALSE(WaitReal([&] { return m_pReq->Count() > ulGot; }, 200)) << "answered before the time-out";
        AdvanceToAfterSend(FWD_DEFAULT_TIMEOUT_MS + 100);
        ExpectFailure(ulGot++, u32Seq, BP_E_TIMEOUT);
        EXPECT_EQ(0u, Stats().u32EntryNum);
        if (bTcp) {
            EXPECT_TRUE(stDev.Closed());
        }
        EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));

        /* Over TCP the connection is gone; a datagram still reaches the
         * socket's address and must find nobody to relay it to. */
        if (!bTcp)
            stDev.Answer(RemoteAnswer(BP_MSG_TYPE_RSP_OK, 0, 40));
        for (int i = 0; i < 5; ++i) {
            SYS_ClockAdvance(FWD_POLL_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(WaitReal([&] { return m_pReq->Count() > ulGot; }, 200)) << "a late answer was relayed";
    }
}

/* "fwd-timeout" sets the time-out of the requests sent after it. */
TEST_F(FwdTest, TimeoutCommandChangesTheNextTimeOut)
{
    StartFwd();
    std::string strOut = TestRunMt("run fwd fwd-timeout 5000");
    EXPECT_NE(std::string::npos, strOut.find("Set TimeOutInterval to")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("5000")) << strOut;
    EXPECT_EQ(5000u, Stats().u32TimeOutMs);
    for (const char *pszCmd : {"run fwd fwd-timeout", "run fwd fwd-timeout abc", "run fwd fwd-timeout -1",
                               "run fwd fwd-timeout 12x", "run fwd fwd-timeout 4294967296"}) {
        strOut = TestRunMt(pszCmd);
        EXPECT_NE(std::string::npos, strOut.find("Get param failed")) << pszCmd << ": " << strOut;
        EXPECT_EQ(5000u, Stats().u32TimeOutMs) << pszCmd;
    }

    RemoteDevice stDev(true);
    ForwardOne(stDev, 99);
    AdvanceToAfterSend(5000 - 300);
    EXPECT_FALSE(WaitReal([&] { return m_pReq->Count() != 0; }, 200));
    AdvanceToAfterSend(5000 + 100);
    ExpectFailure(0, 99, BP_E_TIMEOUT);
}

/* The two tables for support staff show what waits and what is in flight. */
TEST_F(FwdTest, MaintenanceTablesShowQueueAndEntries)
{
    StartFwd();
    RemoteDevice stTcp(true);
    RemoteDevice stUdp(false);
    const FWD_BASIC_INFO_S stTcpInfo = stTcp.Info();
    const FWD_BASIC_INFO_S stUdpInfo = stUdp.Info();
    ASSERT_EQ(0u, m_pReq->Send(1, &stTcpInfo));
    ASSERT_EQ(0u, m_pReq->Send(2, &stUdpInfo));
    ASSERT_TRUE(WaitReal([&] { return Stats().u32ReqNum == 2; }));
    std::string strOut = TestRunMt("run fwd request-msg-list");
    EXPECT_NE(std::string::npos, strOut.find("ReqMsg List Count       :2")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("Dst IP Addr    :127.0.0.1")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("Port           :" + std::to_string(stUdpInfo.u16DstPort))) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("Connect Type   :TCP")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("Connect Type   :UDP")) << strOut;

    VmpFrame stFrame;
    ASSERT_TRUE(stTcp.TakeRequest(&stFrame));
    strOut = TestRunMt("run fwd fwd-entry");
    EXPECT_NE(std::string::npos, strOut.find("Total Entry Num         :1")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("FwdSeqNum      :1001")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("SrcModID       :" + std::to_string(m_pReq->Id()))) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("Entry status   :1")) << strOut;
}

/* Answer-header refusals: a length above the message limit (either byte
 * order) or a header without the flag closes that connection and fails the
 * request at once, without sizing a buffer from it. */
TEST_F(FwdTest, UnframableAnswerClosesTheConnectionAndFails)
{
    struct Case {
        const char *pszName;
        std::vector<uint8_t> vecHead;
    };
    std::vector<uint8_t> vecBadFlag = VmpRequest(1, 1).Bytes();
    vecBadFlag[1] = 0xBD;
    const Case astCases[] = {
        {"one byte over the limit", VmpRequest(1, 1).ContentLength(CORE_FRAME_MAX_BODY + 1).Bytes()},
        {"huge, big-endian", VmpRequest(1, 1).BigEndianLength().ContentLength(0x7FFFFFFF).Bytes()},
        {"no flag", vecBadFlag},
    };
    StartFwd();
    size_t ulGot = 0;
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        RemoteDevice stDev(true);
        const uint32_t u32Seq = 300 + static_cast<uint32_t>(ulGot);
        ForwardOne(stDev, u32Seq);
        const size_t ulBlocks = BP_MEM_OwnerBlocks(FWD_GetModule()->stMod.u32ModId);
        stDev.Answer(stCase.vecHead);
        ASSERT_TRUE(Pump([&] { return m_pReq->Count() > ulGot; }));
        ExpectFailure(ulGot++, u32Seq, BP_E_GENERAL);
        EXPECT_TRUE(stDev.Closed());
        EXPECT_EQ(0u, Stats().u32EntryNum);
        EXPECT_GE(ulBlocks, BP_MEM_OwnerBlocks(FWD_GetModule()->stMod.u32ModId));
    }
}

/* Forwarding numbers run from 1000 on and skip those of requests still in
 * flight, even across the end of the range; two answers that come in the
 * other order each reach their own request. */
TEST_F(FwdTest, SequenceNumbersSkipThoseInUse)
{
    StartFwd();
    RemoteDevice stDev(true);
    EXPECT_EQ(1001u, ForwardOne(stDev, 1).stHead.u32SeqNum);
    EXPECT_EQ(1002u, ForwardOne(stDev, 2).stHead.u32SeqNum);
    ASSERT_EQ(0u, FWD_SetSeqCounter(1000));
    EXPECT_EQ(1003u, ForwardOne(stDev, 3).stHead.u32SeqNum);
    ASSERT_EQ(0u, FWD_SetSeqCounter(0xFFFFFFFDu));
    EXPECT_EQ(0xFFFFFFFEu, ForwardOne(stDev, 4).stHead.u32SeqNum);
    ASSERT_EQ(0u, FWD_SetSeqCounter(0xFFFFFFFDu));
    EXPECT_EQ(FWD_SEQ_START, ForwardOne(stDev, 5).stHead.u32SeqNum);
    EXPECT_EQ(5u, Stats().u32EntryNum);

    /* Answer request 2, then 1, each with a status of its own. */
    stDev.Answer(RemoteAnswer(BP_MSG_TYPE_RSP_FAIL, 2002, 0), 1);
    stDev.Answer(RemoteAnswer(BP_MSG_TYPE_RSP_FAIL, 2001, 0), 0);
    ASSERT_TRUE(Pump([&] { return m_pReq->Count() >= 2; }));
    for (size_t i = 0; i < 2; ++i) {
        VmpFrame stGot = m_pReq->Got(i);
        EXPECT_EQ(2000u + stGot.stHead.u32SeqNum, stGot.stHead.u16Status);
    }
    EXPECT_EQ(3u, Stats().u32EntryNum);
}

/* 129 requests wait; the 130th is refused at once with 104. */
TEST_F(FwdTest, QueueRefusesThe130thRequest)
{
    StartFwd();
    RemoteDevice stDev(true);
    const FWD_BASIC_INFO_S stInfo = stDev.Info();
    /* The clock stands still: the request thread sends nothing meanwhile. */
    for (uint32_t u32Seq = 1; u32Seq <= FWD_MAX_REQ_NUM; ++u32Seq)
        ASSERT_EQ(0u, m_pReq->Send(u32Seq, &stInfo));
    ASSERT_TRUE(WaitReal([&] { return Stats().u32ReqNum == FWD_MAX_REQ_NUM; }));
    EXPECT_EQ(0u, m_pReq->Count());
    ASSERT_EQ(0u, m_pReq->Send(FWD_MAX_REQ_NUM + 1, &stInfo));
    ExpectFailure(0, FWD_MAX_REQ_NUM + 1, BP_E_NOMEM);
    EXPECT_EQ(FWD_MAX_REQ_NUM, Stats().u32ReqNum);

    /* The oldest goes first, one per period. */
    VmpFrame stFrame;
    ASSERT_TRUE(stDev.TakeRequest(&stFrame));
    EXPECT_EQ(1001u, stFrame.stHead.u32SeqNum);
    EXPECT_EQ(1u, stFrame.stHead.u32SeqNum - FWD_SEQ_START);
    const FWD_STATS_S stStats = Stats();
    EXPECT_EQ(FWD_MAX_REQ_NUM, stStats.u32ReqNum + stStats.u32EntryNum) << "one request per period, none lost";
    EXPECT_LT(stStats.u32ReqNum, FWD_MAX_REQ_NUM);
}

/* Requests that never reach a device are answered at once with their
 * error under the requester's header. */
TEST_F(FwdTest, RequestsThatCannotGoAreAnsweredWithTheirError)
{
    uint16_t u16Dead = 0;
    {
        RemoteDevice stGone(true);
        u16Dead = stGone.Info().u16DstPort;
    }
    FWD_BASIC_INFO_S stDead = {};
    stDead.stDstAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint32_t u32Ip = htonl(INADDR_LOOPBACK);
    memcpy(stDead.stDstAddr.au8Addr, &u32Ip, sizeof(u32Ip));
    stDead.u16DstPort = u16Dead;
    FWD_BASIC_INFO_S stNoAddr = stDead;
    memset(stNoAddr.stDstAddr.au8Addr, 0, sizeof(stNoAddr.stDstAddr.au8Addr));

    struct Case {
        const char *pszName;
        const FWD_BASIC_INFO_S *pstInfo;
        uint16_t u16InfoLen;
        uint16_t u16Status;
    };
    const Case astCases[] = {
        {"no IE 855", nullptr, 0, FWD_E_DECODE},
        {"IE 855 cut short", &stDead, 10, FWD_E_DECODE},
        {"nobody listens", &stDead, sizeof(FWD_BASIC_INFO_S), FWD_E_FORWARD},
        {"no address", &stNoAddr, sizeof(FWD_BASIC_INFO_S), FWD_E_FORWARD},
    };
    StartFwd();
    uint32_t u32Seq = 40;
    size_t ulGot = 0;
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_EQ(0u, m_pReq->Send(++u32Seq, stCase.pstInfo, stCase.u16InfoLen));
        ASSERT_TRUE(Pump([&] { return m_pReq->Count() > ulGot; }));
        ExpectFailure(ulGot++, u32Seq, stCase.u16Status);
        EXPECT_EQ(0u, Stats().u32EntryNum);
        EXPECT_EQ(0u, Stats().u32ReqNum);
    }
    EXPECT_EQ(0u, BP_TUCL_GetConnNum(0));
}

/* The constructor links "fwd" only when the board has feature 18; the
 * descriptor walk then brings it up and it forwards. */
TEST_F(FwdTest, PresentOnlyWithItsAbility)
{
    SYS_BoardSet("features", "3,9");
    BP_Ability_ResetAll();
    Module_ResetDescList();
    Module_Fwd_Ctor();
    EXPECT_EQ(1u, m_pLog->Count("Fwd set ability failed."));
    EXPECT_TRUE(gstCoreModDescList.pstNext == nullptr || gstCoreModDescList.pstNext == &gstCoreModDescList);
    EXPECT_EQ(0u, Module_RunDescMods());
    EXPECT_EQ(nullptr, FWD_GetModule());

    SYS_BoardSet("features", "3,18");
    BP_Ability_ResetAll();
    Module_ResetDescList();
    Module_Fwd_Ctor();
    ASSERT_NE(nullptr, gstCoreModDescList.pstNext);
    EXPECT_STREQ("fwd", gstCoreModDescList.pstNext->pszName);
    uint32_t u32Val = 0;
    EXPECT_EQ(0u, BP_Ability_Get(FWD_ABILITY, &u32Val));
    EXPECT_EQ(1u, u32Val);
    ASSERT_EQ(0u, Module_RunDescMods());
    ASSERT_NE(nullptr, FWD_GetModule());
    EXPECT_EQ(1u, m_pLog->Count("Fwd init mod fwd....."));
    EXPECT_EQ(1u, m_pLog->Count("Fwd start mod (fwd) FWD_Init success."));

    RemoteDevice stDev(false);
    ForwardOne(stDev, 8);
    stDev.Answer(RemoteAnswer(BP_MSG_TYPE_RSP_OK, 0, 0));
    ASSERT_TRUE(Pump([&] { return m_pReq->Count() == 1; }));
    EXPECT_EQ(8u, m_pReq->Got(0).stHead.u32SeqNum);
}

/* The shared framing of VMP streams: header bytes gathered across reads,
 * the length read by its byte order, the limit and the flag enforced, and
 * body bytes left to the caller. */
TEST(CoreFrameTest, HeaderIsGatheredCheckedAndTheRestLeft)
{
    struct Case {
        const char *pszName;
        std::vector<uint8_t> vecBytes;
        std::vector<size_t> vecReads; /* sizes of the reads the bytes come in */
        CORE_FRAME_E enWant;
        uint32_t u32WantBody;
        size_t ulWantUsed; /* bytes taken from the read that completed the header */
    };
    std::vector<uint8_t> vecBadFlag = VmpRequest(1, 1).Bytes();
    vecBadFlag[0] = 0xCB;
    const std::vector<uint8_t> vecWithBody = VmpRequest(1, 1).Raw(std::vector<uint8_t>(20, 7)).Bytes();
    const Case astCases[] = {
        {"whole in one read, body after it", vecWithBody, {56}, CORE_FRAME_HEAD, 20, 36},
        {"one byte at a time", VmpRequest(1, 1).Bytes(), std::vector<size_t>(36, 1), CORE_FRAME_HEAD, 0, 1},
        {"split 10 + 40", vecWithBody, {10, 46}, CORE_FRAME_HEAD, 20, 26},
        {"big-endian length", VmpRequest(1, 1).BigEndianLength().ContentLength(24).Bytes(), {36}, CORE_FRAME_HEAD,
         24, 36},
        {"at the limit", VmpRequest(1, 1).ContentLength(CORE_FRAME_MAX_BODY).Bytes(), {36}, CORE_FRAME_HEAD,
         CORE_FRAME_MAX_BODY, 36},
        {"over the limit", VmpRequest(1, 1).ContentLength(CORE_FRAME_MAX_BODY + 1).Bytes(), {36},
         CORE_FRAME_TOO_LONG, CORE_FRAME_MAX_BODY + 1, 36},
        {"over, big-endian", VmpRequest(1, 1).BigEndianLength().ContentLength(0xFFFFFFFF).Bytes(), {36},
         CORE_FRAME_TOO_LONG, 0xFFFFFFFF, 36},
        {"no flag", vecBadFlag, {36}, CORE_FRAME_BAD_FLAG, 0, 36},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        CORE_FRAME_HEAD_S stAcc = {};
        size_t ulOff = 0;
        for (size_t i = 0; i < stCase.vecReads.size(); ++i) {
            const size_t ulRead = stCase.vecReads[i];
            uint32_t u32Used = 0;
            uint32_t u32Body = 0;
            CORE_FRAME_E enRet = CORE_FrameTakeHead(&stAcc, stCase.vecBytes.data() + ulOff,
                                                    static_cast<uint32_t>(ulRead), CORE_FRAME_MAX_BODY, &u32Used,
                                                    &u32Body);
            ulOff += ulRead;
            if (i + 1 < stCase.vecReads.size()) {
                ASSERT_EQ(CORE_FRAME_MORE, enRet);
                ASSERT_EQ(ulRead, u32Used);
                continue;
            }
            EXPECT_EQ(stCase.enWant, enRet);
            EXPECT_EQ(stCase.ulWantUsed, u32Used);
            if (stCase.enWant != CORE_FRAME_BAD_FLAG) {
                EXPECT_EQ(stCase.u32WantBody, u32Body);
            }
            EXPECT_EQ(0, memcmp(stAcc.au8Head, stCase.vecBytes.data(), BP_MSG_HEAD_LEN));
            EXPECT_EQ(0u, stAcc.u32HeadLen) << "the next message starts afresh";
        }
    }
}

} // namespace
