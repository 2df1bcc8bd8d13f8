/*
 * Peers of the cloud device library in tests: a scripted STUN and cloud
 * service on one UDP socket, and the hole-punching probe text.
 */
#ifndef NVR_TESTS_CLOUD_CLOUD_PEERS_H
#define NVR_TESTS_CLOUD_CLOUD_PEERS_H

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

/* Answers every Binding Request on its socket with MAPPED-ADDRESS = the
 * request's source and CHANGED-ADDRESS = the socket itself, and sends the
 * service's messages (TryStun) from that same socket. Owns the socket. */
class ScriptedCloud {
public:
    /* s32Sock: a bound UDP socket; -1 makes one on 127.0.0.1. */
    explicit ScriptedCloud(int s32Sock = -1);
    ~ScriptedCloud();
    ScriptedCloud(const ScriptedCloud &) = delete;
    ScriptedCloud &operator=(const ScriptedCloud &) = delete;
    uint16_t Port() const;
    void SendTo(const sockaddr_in &stTo, const std::string &str) const;
    void SendTo(uint16_t u16LoopbackPort, const std::string &str) const;
    uint32_t Requests() const { return m_u32Requests; }

private:
    void Run();
    int m_s;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_u32Requests{0};
    std::thread m_thread;
};

/* A hole-punching probe of session strId carrying an address seen. */
std::string CloudProbe(const std::string &strId, const std::string &strIp, uint16_t u16Port);
/* The service's TryStun towards a client at strIp:u16Port. */
std::string CloudTryStun(const std::string &strId, const std::string &strIp, uint16_t u16Port);

#endif
