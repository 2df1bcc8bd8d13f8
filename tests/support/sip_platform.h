/*
 * An upper platform that says yes to everything: a UDP socket on 127.0.0.1
 * whose thread answers every request 200 at once (a REGISTER with Expires
 * 3600) and counts the MESSAGEs whose body holds a text. Enough for tests
 * and benchmarks that measure the device side, not the platform.
 */
#ifndef NVR_TESTS_SUPPORT_SIP_PLATFORM_H
#define NVR_TESTS_SUPPORT_SIP_PLATFORM_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

/* The local ports of the IPv4 UDP sockets a process holds ("self" or a
 * pid under /proc). */
inline std::multiset<uint16_t> ProcessUdpPorts(const std::string &strPid)
{
    std::set<std::string> setInodes;
    if (DIR *pstDir = opendir(("/proc/" + strPid + "/fd").c_str()); pstDir != nullptr) {
        for (dirent *pstEnt = readdir(pstDir); pstEnt != nullptr; pstEnt = readdir(pstDir)) {
            char szLink[64] = {};
            const std::string strPath = "/proc/" + strPid + "/fd/" + pstEnt->d_name;
            const ssize_t l = readlink(strPath.c_str(), szLink, sizeof(szLink) - 1);
            if (l > 9 && strncmp(szLink, "socket:[", 8) == 0)
                setInodes.insert(std::string(szLink + 8, static_cast<size_t>(l) - 9));
        }
        closedir(pstDir);
    }
    std::multiset<uint16_t> setPorts;
    std::ifstream is("/proc/" + strPid + "/net/udp");
    std::string strLine;
    std::getline(is, strLine); /* the heading */
    while (std::getline(is, strLine)) {
        /* sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode */
        std::istringstream isLine(strLine);
        std::string strSl, strLocal, strField, strInode;
        isLine >> strSl >> strLocal;
        for (int i = 0; i < 7; i++)
            isLine >> strField;
        isLine >> strInode;
        const size_t ulColon = strLocal.find(':');
        if (ulColon != std::string::npos && setInodes.count(strInode) != 0)
            setPorts.insert(static_cast<uint16_t>(std::stoul(strLocal.substr(ulColon + 1), nullptr, 16)));
    }
    return setPorts;
}

/* The answer to a request: its Via, From, To (tagged when the request's
 * has no tag), Call-ID and CSeq lines, then strExtra. */
inline std::string SipAnswerOf(const std::string &strReq, const std::string &strStatus,
                               const std::string &strExtra = "")
{
    std::string strRsp = "SIP/2.0 " + strStatus + "\r\n";
    std::istringstream is(strReq);
    std::string strLine;
    while (std::getline(is, strLine) && strLine != "\r" && !strLine.empty()) {
        if (strLine.back() == '\r')
            strLine.pop_back();
        for (const char *pszHdr : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
            if (strLine.rfind(pszHdr, 0) == 0)
                strRsp += strLine +
                          (strcmp(pszHdr, "To:") == 0 && strLine.find("tag=") == std::string::npos ? ";tag=yes" : "") +
                          "\r\n";
    }
    return strRsp + strExtra + "Content-Length: 0\r\n\r\n";
}

class SipYesPlatform {
public:
    explicit SipYesPlatform(std::string strCount) : m_strCount(std::move(strCount))
    {
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t len = sizeof(st);
        (void)getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &len);
        m_u16Port = ntohs(st.sin_port);
        m_thr = std::thread([this] { Run(); });
    }
    ~SipYesPlatform()
    {
        m_bStop = true;
        m_thr.join();
        close(m_s32Fd);
    }
    SipYesPlatform(const SipYesPlatform &) = delete;
    SipYesPlatform &operator=(const SipYesPlatform &) = delete;

    uint16_t Port() const { return m_u16Port; }
    /* MESSAGEs received whose body holds the text. */
    uint32_t Counted() const { return m_u32Counted.load(); }

private:
    void Run()
    {
        char ac[16384];
        while (!m_bStop) {
            pollfd stP = {m_s32Fd, POLLIN, 0};
            if (poll(&stP, 1, 100) <= 0)
                continue;
            sockaddr_in stFrom = {};
            socklen_t len = sizeof(stFrom);
            const ssize_t l = recvfrom(m_s32Fd, ac, sizeof(ac), 0, reinterpret_cast<sockaddr *>(&stFrom), &len);
            if (l <= 0)
                continue;
            const std::string strReq(ac, static_cast<size_t>(l));
            if (strReq.rfind("SIP/2.0 ", 0) == 0 || strReq.rfind("ACK ", 0) == 0)
                continue;
            const std::string strRsp =
                SipAnswerOf(strReq, "200 OK", strReq.rfind("REGISTER ", 0) == 0 ? "Expires: 3600\r\n" : "");
            (void)sendto(m_s32Fd, strRsp.data(), strRsp.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), len);
            if (strReq.rfind("MESSAGE ", 0) == 0 && strReq.find(m_strCount) != std::string::npos)
                m_u32Counted++;
        }
    }
    std::string m_strCount;
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_u32Counted{0};
    std::thread m_thr;
};

#endif
