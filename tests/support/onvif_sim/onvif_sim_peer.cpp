/*
 * Runs the camera simulator as a child process and talks to it through files in one directory plus
 * one HTTP call. The constructor writes an empty scenario, launches the simulator with port 0 and
 * waits for the port file to get content; the service URLs and Advance then use that port. The
 * scenario and log files are the shared state, so the log readers work on whatever has been
 * written by the time they are called.
 */
#include "tests/support/onvif_sim/onvif_sim_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/vmp_client.h"

namespace {

// A file that is missing or can't be opened reads as an empty string, which the constructor's wait
// loop relies on.
std::string ReadAll(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

OnvifSimPeer::OnvifSimPeer(const std::string &strDir, const std::string &strBind,
                           const std::vector<std::string> &vecPrefix, const std::string &strDiscoveryIf)
    : m_strDir(strDir), m_strBind(strBind)
{
    // Runs before the launch so that the scenario path on the command line already names an
    // existing file.
    SetScenario("");
    std::vector<std::string> vecArgv = vecPrefix;
    const std::string strPortFile = m_strDir + "/sim.port";
    m_u16StreamPort = VmpClosedPort();
    vecArgv.insert(vecArgv.end(), {TestBinary("tests/support/onvif_sim/onvif_sim"), "--bind", strBind, "--port", "0",
                                   "--port-file", strPortFile, "--stream-port", std::to_string(m_u16StreamPort),
                                   "--log", m_strDir + "/sim.log", "--scenario", m_strDir + "/sim.scenario"});
    if (!strDiscoveryIf.empty())
        vecArgv.insert(vecArgv.end(), {"--discovery", strDiscoveryIf});
    m_pProc = std::make_unique<TestProcess>(vecArgv, m_strDir, std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0"});
    std::string strPort;
    m_pProc->WaitFor(
        [&] {
            strPort = ReadAll(strPortFile);
            return !strPort.empty();
        },
        20000);
    // If the wait ran out, strPort is still empty and the port stays 0, which is how Started()
    // reports the failure.
    if (!strPort.empty())
        m_u16Port = static_cast<uint16_t>(std::stoul(strPort));
}

OnvifSimPeer::~OnvifSimPeer() = default;

std::string OnvifSimPeer::Url(const std::string &strService) const
{
    return "http://" + m_strBind + ":" + std::to_string(m_u16Port) + "/onvif/" + strService;
}

std::string OnvifSimPeer::StreamUrl(const std::string &strPath) const
{
    return "rtsp://" + m_strBind + ":" + std::to_string(m_u16StreamPort) + "/" + strPath;
}

std::string OnvifSimPeer::DeviceUrl() const { return Url("device_service"); }
std::string OnvifSimPeer::MediaUrl() const { return Url("media_service"); }

void OnvifSimPeer::SetScenario(const std::string &strText) const
{
    const std::string strPath = m_strDir + "/sim.scenario";
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // the rename swaps it in. The simulator then reads the old scenario or the new one, not half
    // of one.
    std::ofstream(strPath + ".tmp") << strText;
    std::rename((strPath + ".tmp").c_str(), strPath.c_str());
}

std::string OnvifSimPeer::WriteFile(const std::string &strName, const std::string &strContent) const
{
    const std::string strPath = m_strDir + "/" + strName;
    std::ofstream(strPath, std::ios::binary) << strContent;
    return strPath;
}

std::string OnvifSimPeer::Log() const { return ReadAll(m_strDir + "/sim.log"); }

void OnvifSimPeer::ClearLog() const { std::ofstream(m_strDir + "/sim.log", std::ios::trunc); }

std::vector<std::string> OnvifSimPeer::LogLines(const std::string &strPrefix) const
{
    std::vector<std::string> vec;
    std::istringstream ss(Log());
    std::string strLine;
    while (std::getline(ss, strLine))
        if (strLine.compare(0, strPrefix.size(), strPrefix) == 0)
            vec.push_back(strLine);
    return vec;
}

std::vector<std::string> OnvifSimPeer::Requests(const std::string &strOp) const
{
    std::vector<std::string> vec;
    const std::string strLog = Log();
    // The trailing space keeps one operation from matching a longer name: GetOSD doesn't pick up
    // GetOSDs or GetOSDOptions.
    const std::string strMark = "=== " + strOp + " ";
    size_t ulPos = 0;
    while ((ulPos = strLog.find(strMark, ulPos)) != std::string::npos) {
        // An entry ends before the newline that precedes the next mark; the last one runs to the
        // end of the log.
        size_t ulEnd = strLog.find("\n=== ", ulPos + 1);
        vec.push_back(strLog.substr(ulPos, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulPos));
        ulPos += strMark.size();
    }
    return vec;
}

bool OnvifSimPeer::Advance(uint32_t u32Ms) const
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return false;
    /* a simulator that hangs fails the move rather than the test's process */
    const timeval stWait = {30, 0};
    setsockopt(s32Fd, SOL_SOCKET, SO_RCVTIMEO, &stWait, sizeof(stWait));
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(m_u16Port);
    inet_pton(AF_INET, m_strBind.c_str(), &stAddr.sin_addr);
    std::string strAnswer;
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0) {
        const std::string strReq = "GET /clock/advance/" + std::to_string(u32Ms) + " HTTP/1.1\r\nHost: " + m_strBind +
                                   "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a closed connection into a failed send instead of a SIGPIPE that
        // would end the test.
        if (send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strReq.size())) {
            char acBuf[512];
            ssize_t lLen = 0;
            // Ends when the peer closes, which the Connection: close header asks for, or on an
            // error or timeout.
            while ((lLen = recv(s32Fd, acBuf, sizeof(acBuf), 0)) > 0)
                strAnswer.append(acBuf, static_cast<size_t>(lLen));
        }
    }
    close(s32Fd);
    // A prefix test; a failed connect or send leaves strAnswer empty and so gives false.
    return strAnswer.rfind("HTTP/1.1 200", 0) == 0;
}
