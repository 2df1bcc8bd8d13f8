/*
 * Answers length-prefixed messages on loopback TCP from one thread. The constructor sets up the
 * listener and epoll before starting Loop, which hands new connections to Accept and readable ones
 * to Serve. Serve gathers each connection's bytes in m_mapIn until a message is whole, then
 * returns it with its type changed to success. The loop thread alone uses that map until the
 * destructor has joined it, so it needs no lock.
 */
#include "tests/support/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp_msg.h"

namespace {

constexpr int kWaitMs = 100; /* how soon the loop sees the stop flag */

/* Sockets are blocking for writes: the clients always read, so a full
 * socket only waits for them. */
void WriteAll(int s32Fd, const uint8_t *pu8Data, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t sSent = send(s32Fd, pu8Data + ulDone, ulLen - ulDone, MSG_NOSIGNAL);
        if (sSent <= 0)
            return;
        ulDone += static_cast<size_t>(sSent);
    }
}

} // namespace

EchoServer::EchoServer(Send enSend) : m_enSend(enSend)
{
    // Non-blocking, so that Accept can drain the queue and get an error instead of hanging when it
    // is empty.
    m_s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stAddr);
    m_s32Ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event stEv = {};
    stEv.events = EPOLLIN;
    stEv.data.fd = m_s32Listen;
    auto *pstSa = reinterpret_cast<struct sockaddr *>(&stAddr);
    // The port in stAddr is still 0 here, so bind picks a free one and getsockname writes it back
    // for m_u16Port.
    if (m_s32Listen < 0 || m_s32Ep < 0 || bind(m_s32Listen, pstSa, sizeof(stAddr)) != 0 ||
        listen(m_s32Listen, 256) != 0 || getsockname(m_s32Listen, pstSa, &ulLen) != 0 ||
        epoll_ctl(m_s32Ep, EPOLL_CTL_ADD, m_s32Listen, &stEv) != 0) {
        perror("echo server");
        exit(1);
    }
    m_u16Port = ntohs(stAddr.sin_port);
    m_thr = std::thread([this] { Loop(); });
}

EchoServer::~EchoServer()
{
    m_bStop = true;
    // Join before closing: the loop may still be using these descriptors. An idle loop wakes
    // within kWaitMs.
    m_thr.join();
    for (auto &stKv : m_mapIn)
        close(stKv.first);
    close(m_s32Ep);
    close(m_s32Listen);
}

void EchoServer::Loop()
{
    std::vector<uint8_t> vecBuf(64 * 1024);
    struct epoll_event astEv[64];
    while (!m_bStop) {
        const int s32Num = epoll_wait(m_s32Ep, astEv, 64, kWaitMs);
        for (int i = 0; i < s32Num; i++) {
            if (astEv[i].data.fd == m_s32Listen)
                Accept();
            else
                Serve(astEv[i].data.fd, vecBuf);
        }
    }
}

void EchoServer::Accept()
{
    int s32Fd;
    while ((s32Fd = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        int s32On = 1;
        setsockopt(s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32On, sizeof(s32On));
        struct epoll_event stEv = {};
        stEv.events = EPOLLIN;
        stEv.data.fd = s32Fd;
        epoll_ctl(m_s32Ep, EPOLL_CTL_ADD, s32Fd, &stEv);
        // Creates the empty input buffer; its key also lets the destructor find and close the
        // socket.
        m_mapIn[s32Fd];
    }
}

void EchoServer::Serve(int s32Fd, std::vector<uint8_t> &vecBuf)
{
    // Accepted sockets are blocking, so MSG_DONTWAIT keeps one quiet client from stalling the
    // others.
    ssize_t sRet = recv(s32Fd, vecBuf.data(), vecBuf.size(), MSG_DONTWAIT);
    if (sRet == 0 || (sRet < 0 && errno != EAGAIN && errno != EINTR)) {
        epoll_ctl(m_s32Ep, EPOLL_CTL_DEL, s32Fd, nullptr);
        close(s32Fd);
        m_mapIn.erase(s32Fd);
        return;
    }
    if (sRet < 0)
        return;
    std::vector<uint8_t> &vecIn = m_mapIn[s32Fd];
    vecIn.insert(vecIn.end(), vecBuf.begin(), vecBuf.begin() + sRet);
    size_t ulOff = 0;
    std::vector<uint8_t> vecOut;
    while (vecIn.size() - ulOff >= BP_MSG_HEAD_LEN) {
        BP_MSG_HEAD_S stHead;
        memcpy(&stHead, vecIn.data() + ulOff, sizeof(stHead));
        const size_t ulWhole = BP_MSG_HEAD_LEN + stHead.u32ContentLength;
        // With a 10-byte body of which 4 bytes have come, the header and those 4 stay in vecIn for
        // the next read.
        if (vecIn.size() - ulOff < ulWhole)
            break;
        stHead.u8Type = BP_MSG_TYPE_RSP_OK;
        const auto *pu8Head = reinterpret_cast<const uint8_t *>(&stHead);
        vecOut.insert(vecOut.end(), pu8Head, pu8Head + sizeof(stHead));
        vecOut.insert(vecOut.end(), vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff + BP_MSG_HEAD_LEN),
                      vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff + ulWhole));
        ulOff += ulWhole;
        if (m_enSend == Send::PerAnswer) {
            WriteAll(s32Fd, vecOut.data(), vecOut.size());
            vecOut.clear();
        }
    }
    // Drops all answered messages in one move, leaving only an unfinished tail.
    vecIn.erase(vecIn.begin(), vecIn.begin() + static_cast<std::ptrdiff_t>(ulOff));
    // For PerAnswer vecOut is already empty here, so nothing is sent twice.
    WriteAll(s32Fd, vecOut.data(), vecOut.size());
}
