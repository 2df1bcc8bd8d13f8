/*
 * Test support for the tunnel: connected UDP socket pairs, a raw tunnel
 * peer driven by the test, the busybox web server with a 5 MB file, and
 * a log sink that keeps every line.
 */
#ifndef NVR_TESTS_T2U_T2U_TEST_ENV_H
#define NVR_TESTS_T2U_T2U_TEST_ENV_H

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "src/t2u/t2u_wire.h"
#include "tests/support/test_process.h"

struct sockaddr_in;
/* 127.0.0.1:port. */
sockaddr_in T2uLoopbackAddr(uint16_t u16Port);
/* UDP socket bound to 127.0.0.1 on a free port. */
int T2uUdpSocket();
uint16_t T2uLocalPort(int s32Sock);
void T2uConnectUdp(int s32Sock, uint16_t u16Port);
/* Two UDP sockets connected to each other. */
void T2uUdpPair(int *ps32A, int *ps32B);
/* A free TCP port on 127.0.0.1 (closed again: small race accepted). */
uint16_t T2uFreeTcpPort();
/* Blocking TCP connect to 127.0.0.1:port; -1 on failure. */
int T2uTcpConnect(uint16_t u16Port);

/* Received datagram with its parsed header. */
struct T2uDgram {
    t2u_header stHdr{};
    std::vector<uint8_t> vecBytes;
    std::vector<uint8_t> Payload() const;
    uint32_t Field() const;
};
/* Waits up to u32Ms for one datagram on s32Sock; false on time-out. */
bool T2uRecv(int s32Sock, T2uDgram *pstOut, uint32_t u32Ms);

/* The log sink's lines so far, and clearing them. */
void T2uInstallLogSink();
std::vector<std::string> T2uLogLines();
bool T2uLogHas(const std::string &strPart);

/* busybox httpd serving a directory holding "big.bin" (5 MB of random
 * bytes) on a free loopback port; started once per test binary. */
struct T2uWebServer {
    T2uWebServer() = default;
    ~T2uWebServer();
    T2uWebServer(const T2uWebServer &) = delete;
    T2uWebServer &operator=(const T2uWebServer &) = delete;
    std::string strDir;
    std::string strFile; /* full path of big.bin */
    uint16_t u16Port = 0;
    std::unique_ptr<TestProcess> pProc;
};
T2uWebServer &T2uWeb();

/* A UDP relay between two tunnel ends that drops a share of the
 * datagrams and lets some overtake the next one (held back by one, at most
 * one per direction, released within 20 ms). Fixed seed: the same run each
 * time. */
class T2uLossyRelay {
public:
    T2uLossyRelay(double dLoss, double dReorder, uint32_t u32Seed);
    ~T2uLossyRelay();
    /* Ports the two ends connect to. */
    uint16_t PortA() const;
    uint16_t PortB() const;
    /* Starts relaying between end A (UDP port) and end B. */
    void Start(uint16_t u16EndA, uint16_t u16EndB);
    uint64_t Dropped() const { return m_u64Dropped; }
    uint64_t Reordered() const { return m_u64Reordered; }

private:
    void Run();
    int m_as32Sock[2] = {-1, -1};
    double m_dLoss;
    double m_dReorder;
    uint32_t m_u32Seed;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_u64Dropped{0};
    std::atomic<uint64_t> m_u64Reordered{0};
    std::thread m_thread;
};

/* The Python tunnel end (tests/support/t2u_peer.py) in listen mode. */
struct T2uPythonPeer {
    std::unique_ptr<TestProcess> pProc;
    uint16_t u16Udp = 0;
    uint16_t u16Tcp = 0;
    std::string strStats;
    /* Starts it towards UDP port u16Peer on 127.0.0.1; false when it does
     * not report ready. */
    bool Start(const std::string &strDir, uint16_t u16Peer, const std::string &strService,
               const std::vector<std::string> &vecExtra);
    /* A value from its stats file ("retrans_requests", ...); -1 if absent. */
    long Stat(const std::string &strKey) const;
};

/* Polls fn every few milliseconds for up to u32Ms of real time. */
bool T2uWaitUntil(const std::function<bool()> &fn, uint32_t u32Ms);

bool T2uFilesEqual(const std::string &strA, const std::string &strB);

#endif
