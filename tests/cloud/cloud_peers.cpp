/* Scripted peers of the cloud device library. */
#include "tests/cloud/cloud_peers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/t2u/t2u_test_env.h"

// Plays a STUN server on one UDP socket: a background thread answers Binding Requests while SendTo
// lets the test push text from the same socket, so a client sees both come from one port. The free
// functions at the end only build message text for a caller to send.
ScriptedCloud::ScriptedCloud(int s32Sock) : m_s(s32Sock >= 0 ? s32Sock : T2uUdpSocket())
{
    m_thread = std::thread([this] { Run(); });
}

ScriptedCloud::~ScriptedCloud()
{
    // Stop, join, then close: Run() uses the socket until the join returns.
    m_bStop = true;
    m_thread.join();
    close(m_s);
}

uint16_t ScriptedCloud::Port() const
{
    return T2uLocalPort(m_s);
}

void ScriptedCloud::SendTo(const sockaddr_in &stTo, const std::string &str) const
{
    (void)sendto(m_s, str.data(), str.size(), 0, reinterpret_cast<const sockaddr *>(&stTo), sizeof(stTo));
}

void ScriptedCloud::SendTo(uint16_t u16LoopbackPort, const std::string &str) const
{
    SendTo(T2uLoopbackAddr(u16LoopbackPort), str);
}

void ScriptedCloud::Run()
{
    sockaddr_in stMe{};
    socklen_t lenMe = sizeof(stMe);
    (void)getsockname(m_s, reinterpret_cast<sockaddr *>(&stMe), &lenMe);
    // Read once before the loop, so the socket must be bound by now; a wildcard bind would be
    // reported as 0.0.0.0.
    const uint32_t u32Me = ntohl(stMe.sin_addr.s_addr);
    const uint16_t u16Me = ntohs(stMe.sin_port);
    while (!m_bStop) {
        pollfd st{m_s, POLLIN, 0};
        // The 20 ms limit lets the loop notice m_bStop without traffic.
        if (poll(&st, 1, 20) <= 0) {
            continue;
        }
        uint8_t au8[512];
        sockaddr_in stFrom{};
        socklen_t len = sizeof(stFrom);
        ssize_t n = recvfrom(m_s, au8, sizeof(au8), 0, reinterpret_cast<sockaddr *>(&stFrom), &len);
        // A failed receive gives -1 and is dropped here too.
        if (n < 20 || au8[0] != 0 || au8[1] != 1) {
            continue;
        }
        // Counted before the reply, so whoever holds the answer already finds it in Requests().
        ++m_u32Requests;
        const uint16_t u16P = ntohs(stFrom.sin_port);
        const uint32_t u32A = ntohl(stFrom.sin_addr.s_addr);
        // 20 header bytes plus 24 of attributes; the request's bytes 4 to 19 are echoed so the
        // client can match the answer.
        uint8_t au8Resp[44] = {0x01, 0x01, 0x00, 24};
        memcpy(au8Resp + 4, au8 + 4, 16);
        // Big-endian fields: port 5000 goes out as 0x13, 0x88.
        const uint8_t au8Attrs[24] = {0, 1, 0, 8, 0, 1, uint8_t(u16P >> 8), uint8_t(u16P), uint8_t(u32A >> 24),
                                      uint8_t(u32A >> 16), uint8_t(u32A >> 8), uint8_t(u32A), 0, 5, 0, 8, 0, 1,
                                      uint8_t(u16Me >> 8), uint8_t(u16Me), uint8_t(u32Me >> 24),
                                      uint8_t(u32Me >> 16), uint8_t(u32Me >> 8), uint8_t(u32Me)};
        memcpy(au8Resp + 20, au8Attrs, sizeof(au8Attrs));
        (void)sendto(m_s, au8Resp, sizeof(au8Resp), 0, reinterpret_cast<sockaddr *>(&stFrom), len);
    }
}

std::string CloudProbe(const std::string &strId, const std::string &strIp, uint16_t u16Port)
{
    return "<root><PeerID>" + strId + "</PeerID><PeerIP>" + strIp + "</PeerIP><PeerPort>" +
           std::to_string(u16Port) + "</PeerPort></root>";
}

std::string CloudTryStun(const std::string &strId, const std::string &strIp, uint16_t u16Port)
{
    // Port 5000 gives "0;5000" in sp.
    return "<t>TryStun</t><sp>0;" + std::to_string(u16Port) + "</sp><ci>" + strIp + "</ci><cid>" + strId +
           "</cid><op></op>";
}
