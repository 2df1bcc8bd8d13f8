/*
 * A bare epoll echo server on loopback, the yardstick the gateway is
 * measured against (load test and gateway benchmark): one thread reads
 * whole VMP messages and writes each back as a success response carrying
 * its body, either one send per answer (as a server that answers as it
 * goes) or one send for all answers of a read.
 */
#ifndef NVR_TESTS_SUPPORT_ECHO_SERVER_H
#define NVR_TESTS_SUPPORT_ECHO_SERVER_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

class EchoServer {
public:
    enum class Send { PerAnswer, PerRead };

    /* Listens on a free loopback port; the process exits when it cannot. */
    explicit EchoServer(Send enSend);
    ~EchoServer();
    EchoServer(const EchoServer &) = delete;
    EchoServer &operator=(const EchoServer &) = delete;

    uint16_t Port() const { return m_u16Port; }

private:
    void Loop();
    void Accept();
    void Serve(int s32Fd, std::vector<uint8_t> &vecBuf);

    Send m_enSend;
    int m_s32Listen = -1;
    int m_s32Ep = -1;
    uint16_t m_u16Port = 0;
    std::atomic<bool> m_bStop{false};
    std::unordered_map<int, std::vector<uint8_t>> m_mapIn; /* bytes not yet a whole message */
    std::thread m_thr;
};

#endif
