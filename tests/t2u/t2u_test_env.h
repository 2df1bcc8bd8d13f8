/*
 * Test support for the tunnel: connected UDP socket pairs, a raw tunnel
 * peer driven by the test, the busybox web server with a 5 MB file, and
 * a log sink that keeps every line.
 */
#ifndef NVR_TESTS_T2U_T2U_TEST_ENV_H
#define NVR_TESTS_T2U_T2U_TEST_ENV_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/t2u/t2u_wire.h"
#include "tests/support/test_process.h"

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
    std::string strDir;
    std::string strFile; /* full path of big.bin */
    uint16_t u16Port = 0;
    std::unique_ptr<TestProcess> pProc;
};
T2uWebServer &T2uWeb();

bool T2uFilesEqual(const std::string &strA, const std::string &strB);

#endif
