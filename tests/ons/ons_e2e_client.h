/*
 * What the real binary's ONVIF tests send as a client: the npm test peer's
 * place, WS-Security UsernameTokens (digest or text, any date and nonce),
 * raw HTTP exchanges from a chosen loopback address, and the process's
 * resident size.
 */
#ifndef NVR_TESTS_ONS_ONS_E2E_CLIENT_H
#define NVR_TESTS_ONS_ONS_E2E_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/support/test_process.h"
#include "tests/support/wsse_token.h"

inline std::string OnsE2eNpmModules()
{
    const char *pszPrefix = getenv("NVR_NPM_PREFIX");
    return std::string(pszPrefix ? pszPrefix : NVR_NPM_PREFIX_DEFAULT) + "/node_modules";
}

inline bool OnsE2eHaveNpmOnvif()
{
    return access((OnsE2eNpmModules() + "/onvif/package.json").c_str(), R_OK) == 0;
}

inline std::string OnsE2eNode()
{
    const char *pszPath = getenv("PATH");
    std::string strPath = pszPath != nullptr ? pszPath : "/usr/bin";
    for (size_t ulStart = 0; ulStart <= strPath.size();) {
        const size_t ulEnd = strPath.find(':', ulStart);
        const std::string strDir = strPath.substr(ulStart, ulEnd == std::string::npos ? ulEnd : ulEnd - ulStart);
        if (!strDir.empty() && access((strDir + "/node").c_str(), X_OK) == 0)
            return strDir + "/node";
        if (ulEnd == std::string::npos)
            break;
        ulStart = ulEnd + 1;
    }
    return "node";
}

/* A UsernameToken header dated s64Created (seconds since 1970) with a
 * nonce made from u32Nonce; a digest of the password, or the password
 * itself (bText). */
inline std::string OnsE2eToken(const std::string &strUser, const std::string &strPwd, int64_t s64Created,
                               uint32_t u32Nonce, bool bText = false)
{
    unsigned char au8Nonce[16];
    for (size_t i = 0; i < sizeof(au8Nonce); i++)
        au8Nonce[i] = static_cast<unsigned char>((u32Nonce * 2654435761u) >> (i % 4 * 8)) ^ static_cast<unsigned char>(i);
    return WsseToken(strUser, strPwd, s64Created, au8Nonce, bText);
}

/* A SOAP 1.2 envelope with the usual prefixes declared. */
inline std::string OnsE2eEnvelope(const std::string &strBody, const std::string &strHeader = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
           strHeader + "<s:Body>" + strBody + "</s:Body></s:Envelope>";
}

/* A connected TCP socket from pszLocal (a loopback address) to the port,
 * or -1. */
inline int OnsE2eConnect(const char *pszLocal, uint16_t u16Port)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return -1;
    sockaddr_in stLocal{};
    stLocal.sin_family = AF_INET;
    inet_pton(AF_INET, pszLocal, &stLocal.sin_addr);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), sizeof(stLocal)) != 0 ||
        connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Fd);
        return -1;
    }
    return s32Fd;
}

/* Whether something accepts on the loopback port. */
inline bool OnsE2eAccepts(uint16_t u16Port)
{
    const int s32Fd = OnsE2eConnect("127.0.0.1", u16Port);
    if (s32Fd < 0)
        return false;
    close(s32Fd);
    return true;
}

/* Sends the whole request and reads the answer to its end (the server
 * closes after one), waiting at most u32Ms in all: the bytes read. */
inline std::string OnsE2eExchange(int s32Fd, const std::string &strReq, uint32_t u32Ms)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    if (send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strReq.size()))
        return "";
    std::string strRsp;
    char acBuf[8192];
    for (;;) {
        const auto lLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now());
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (lLeft.count() <= 0 || poll(&stPfd, 1, static_cast<int>(lLeft.count())) <= 0)
            break;
        const ssize_t lLen = recv(s32Fd, acBuf, sizeof(acBuf), 0);
        if (lLen <= 0)
            break;
        strRsp.append(acBuf, static_cast<size_t>(lLen));
    }
    return strRsp;
}

/* An HTTP POST of a SOAP envelope from pszLocal: the whole answer. */
inline std::string OnsE2ePost(const char *pszLocal, uint16_t u16Port, const std::string &strPath,
                              const std::string &strEnvelope, uint32_t u32Ms = 15000)
{
    const int s32Fd = OnsE2eConnect(pszLocal, u16Port);
    if (s32Fd < 0)
        return "";
    const std::string strRsp = OnsE2eExchange(
        s32Fd,
        "POST " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(u16Port) +
            "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(strEnvelope.size()) + "\r\nConnection: close\r\n\r\n" + strEnvelope,
        u32Ms);
    close(s32Fd);
    return strRsp;
}

/* The lines of a log file under the root that hold strNeedle: what a
 * failed wait shows. */
inline std::string OnsE2eLogLines(const std::string &strRootDir, const std::string &strNeedle,
                                  const std::string &strLog = "/var/log/core.log")
{
    std::ifstream ifs(strRootDir + strLog);
    std::string strLine;
    std::string strOut;
    while (std::getline(ifs, strLine))
        if (strLine.find(strNeedle) != std::string::npos)
            strOut += strLine + "\n";
    return strOut;
}

/* Waits until the web server's stand-in and the ONVIF server take
 * connections: the stand-in listens once start-up is over, after the
 * client port already answers. A failure names the port not served and
 * what the log says of listening. */
inline ::testing::AssertionResult OnsE2eServed(TestProcess &stProc, const std::string &strRootDir, uint16_t u16Http,
                                               uint16_t u16Onvif)
{
    if (stProc.WaitFor([&] { return OnsE2eAccepts(u16Http) && OnsE2eAccepts(u16Onvif); }, 30000))
        return ::testing::AssertionSuccess();
    /* Whatever holds either port, with its process. */
    TestProcess stSs({TestWhich("ss"), "-tanpH", "( sport = :" + std::to_string(u16Http) + " or sport = :" +
                                                     std::to_string(u16Onvif) + " )"},
                     strRootDir);
    int s32Code = -1;
    (void)stSs.Wait(kTestProcessWaitMs, &s32Code);
    return ::testing::AssertionFailure() << "HTTP port " << u16Http << (OnsE2eAccepts(u16Http) ? " served" : " not served")
                                         << ", ONVIF port " << u16Onvif
                                         << (OnsE2eAccepts(u16Onvif) ? " served" : " not served") << "\n"
                                         << OnsE2eLogLines(strRootDir, "listen") << OnsE2eLogLines(strRootDir, "soap")
                                         << stSs.Stdout();
}

/* VmRSS of a process in KiB, 0 when it cannot be read. */
inline uint64_t OnsE2eRssKib(pid_t pid)
{
    std::ifstream ifs("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(ifs, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtoull(strLine.c_str() + 6, nullptr, 10);
    return 0;
}

#endif
