/*
 * A flood of SIP requests from strangers: one thread sends, as fast as it
 * can, requests from sockets bound to the loopback addresses 127.0.0.<first>
 * onwards to one port of 127.0.0.1, until stopped. Every request names a
 * branch and Call-ID of its own (a pool of distinct requests per source,
 * sent round and round), so each would be a new transaction to a stack that
 * let it in. Used by the flood tests and the benchmark.
 */
#ifndef NVR_TESTS_SUPPORT_SIP_FLOOD_H
#define NVR_TESTS_SUPPORT_SIP_FLOOD_H

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"

class SipFlood {
public:
    /* One kind of request: its method, the From user it claims and, for a
     * MESSAGE, a MANSCDP body. The kinds take turns. */
    struct Kind {
        std::string strMethod;
        std::string strUser;
        std::string strBody;
    };

    SipFlood(uint16_t u16Target, uint32_t u32FirstHost, uint32_t u32Hosts, std::vector<Kind> vecKinds)
        : m_u16Target(u16Target)
    {
        constexpr uint32_t kPool = 256; /* distinct requests per source */
        for (uint32_t h = 0; h < u32Hosts; h++) {
            const std::string strIp = "127.0.0." + std::to_string(u32FirstHost + h);
            Source st;
            st.s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in stAddr = {};
            stAddr.sin_family = AF_INET;
            (void)inet_pton(AF_INET, strIp.c_str(), &stAddr.sin_addr);
            socklen_t ulLen = sizeof(stAddr);
            if (st.s32Fd < 0 || bind(st.s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
                getsockname(st.s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) != 0) {
                if (st.s32Fd >= 0)
                    close(st.s32Fd);
                continue;
            }
            const std::string strVia = strIp + ":" + std::to_string(ntohs(stAddr.sin_port));
            for (uint32_t k = 0; k < kPool; k++) {
                const Kind &stKind = vecKinds[k % vecKinds.size()];
                const std::string strTag = std::to_string(h) + "x" + std::to_string(k);
                st.vecMsgs.push_back(
                    stKind.strMethod + " sip:34020000002000000001@127.0.0.1:" + std::to_string(u16Target) +
                    " SIP/2.0\r\nVia: SIP/2.0/UDP " + strVia + ";rport;branch=z9hG4bKflood" + strTag +
                    "\r\nFrom: <sip:" + stKind.strUser + "@" + strVia + ">;tag=f" + strTag +
                    "\r\nTo: <sip:34020000002000000001@127.0.0.1>\r\nCall-ID: flood-" + strTag + "@" + strIp +
                    "\r\nCSeq: 1 " + stKind.strMethod + "\r\nMax-Forwards: 70\r\n" +
                    (stKind.strMethod == "REGISTER"
                         ? "Contact: <sip:" + stKind.strUser + "@" + strVia + ">\r\nExpires: 3600\r\n"
                         : std::string()) +
                    (stKind.strBody.empty() ? std::string() : "Content-Type: Application/MANSCDP+xml\r\n") +
                    "Content-Length: " + std::to_string(stKind.strBody.size()) + "\r\n\r\n" + stKind.strBody);
            }
            m_vecSources.push_back(std::move(st));
        }
    }
    ~SipFlood()
    {
        Stop();
        for (Source &st : m_vecSources)
            close(st.s32Fd);
    }
    SipFlood(const SipFlood &) = delete;
    SipFlood &operator=(const SipFlood &) = delete;

    size_t Sources() const { return m_vecSources.size(); }
    /* s32Nice: the sending thread's nice value. A flood comes from other
     * machines; on loopback the sender's CPU also carries the kernel's
     * delivery of every datagram, so a test that times the recorder's
     * answers on a busy machine lets the recorder's threads go first. */
    void Start(int s32Nice = 0)
    {
        m_bRun = true;
        m_t0 = std::chrono::steady_clock::now();
        m_thr = std::thread([this, s32Nice] {
            if (s32Nice != 0)
                (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), s32Nice);
            Run();
        });
    }
    void Stop()
    {
        if (!m_thr.joinable())
            return;
        m_bRun = false;
        m_thr.join();
        m_dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_t0).count();
    }
    uint64_t Sent() const { return m_u64Sent.load(); }
    /* Requests a second over the flood (after Stop). */
    double Rate() const { return m_dSeconds > 0 ? static_cast<double>(Sent()) / m_dSeconds : 0; }

private:
    struct Source {
        int s32Fd = -1;
        std::vector<std::string> vecMsgs;
        size_t ulNext = 0;
    };
    void Run()
    {
        constexpr size_t kBatch = 32;
        sockaddr_in stTo = {};
        stTo.sin_family = AF_INET;
        stTo.sin_port = htons(m_u16Target);
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<mmsghdr> vecHdr(kBatch);
        std::vector<iovec> vecIov(kBatch);
        while (m_bRun.load(std::memory_order_relaxed)) {
            for (Source &st : m_vecSources) {
                for (size_t i = 0; i < kBatch; i++) {
                    const std::string &str = st.vecMsgs[(st.ulNext + i) % st.vecMsgs.size()];
                    vecIov[i] = {const_cast<char *>(str.data()), str.size()};
                    vecHdr[i] = {};
                    vecHdr[i].msg_hdr.msg_name = &stTo;
                    vecHdr[i].msg_hdr.msg_namelen = sizeof(stTo);
                    vecHdr[i].msg_hdr.msg_iov = &vecIov[i];
                    vecHdr[i].msg_hdr.msg_iovlen = 1;
                }
                const int s32Sent = sendmmsg(st.s32Fd, vecHdr.data(), kBatch, 0);
                if (s32Sent > 0) {
                    st.ulNext += static_cast<size_t>(s32Sent);
                    m_u64Sent.fetch_add(static_cast<uint64_t>(s32Sent), std::memory_order_relaxed);
                }
            }
        }
    }

    uint16_t m_u16Target;
    std::vector<Source> m_vecSources;
    std::atomic<bool> m_bRun{false};
    std::atomic<uint64_t> m_u64Sent{0};
    std::chrono::steady_clock::time_point m_t0;
    double m_dSeconds = 0;
    std::thread m_thr;
};

/* How long the flood tests flood: 10 s, or NVR_SIP_FLOOD_SECONDS (a longer
 * run by hand). */
inline int SipFloodSeconds()
{
    const char *psz = getenv("NVR_SIP_FLOOD_SECONDS");
    const int s32 = psz != nullptr ? atoi(psz) : 0;
    return s32 > 0 ? s32 : 10;
}

/* Keeps the virtual platform clock at the pace of real time while it lives
 * (10 ms at a time): a flood's budgets fill as they would on a box. */
class RealPaceClock {
public:
    RealPaceClock()
        : m_thr([this] {
              while (m_bRun) {
                  SYS_ClockAdvance(10);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~RealPaceClock()
    {
        m_bRun = false;
        m_thr.join();
    }
    RealPaceClock(const RealPaceClock &) = delete;
    RealPaceClock &operator=(const RealPaceClock &) = delete;

private:
    std::atomic<bool> m_bRun{true};
    std::thread m_thr;
};

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

/* Bytes the process holds on its heap right now (the sanitizer's count
 * leaves out its quarantine of freed blocks, which a sanitized process's
 * resident memory includes). */
inline size_t ProcessHeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

/* The resident memory of this process, KiB (0 when unknown). */
inline size_t ProcessRssKiB()
{
    std::ifstream ifs("/proc/self/status");
    std::string strLine;
    while (std::getline(ifs, strLine))
        if (strLine.compare(0, 6, "VmRSS:") == 0)
            return strtoul(strLine.c_str() + 6, nullptr, 10);
    return 0;
}

/* What a flood may add to the resident memory, KiB: 64 MiB, and under
 * the sanitizer its quarantine of freed blocks (256 MiB at most) too. */
inline size_t FloodRssSlackKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return (64 + 256) * 1024;
#else
    return 64 * 1024;
#endif
}

#endif
