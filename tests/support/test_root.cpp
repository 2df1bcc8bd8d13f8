#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"

namespace fs = std::filesystem;

TestRoot::TestRoot(const std::vector<std::string> &vecBoardLines)
{
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/nvrroot.XXXXXX";
    std::vector<char> vecBuf(strTemplate.begin(), strTemplate.end());
    vecBuf.push_back('\0');
    if (mkdtemp(vecBuf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_strDir = vecBuf.data();
    std::string strBoard;
    for (const auto &strLine : vecBoardLines)
        strBoard += strLine + "\n";
    WriteFile(SYS_BOARD_FILE, strBoard);
    SYS_SetRoot(m_strDir.c_str());
    SYS_BoardLoad();
}

TestRoot::~TestRoot()
{
    SYS_SetRoot("/");
    const auto *pstInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    bool bFailed = pstInfo != nullptr && pstInfo->result() != nullptr && pstInfo->result()->Failed();
    if (bFailed && getenv("NVR_KEEP_ROOT") != nullptr)
        return;
    std::error_code ec;
    fs::remove_all(m_strDir, ec);
}

void TestRoot::WriteFile(const std::string &strAbs, const std::string &strContent) const
{
    fs::path p(Path(strAbs));
    fs::create_directories(p.parent_path());
    std::ofstream ofs(p, std::ios::binary | std::ios::trunc);
    ofs << strContent;
}

std::string TestRoot::ReadFile(const std::string &strAbs) const
{
    std::ifstream ifs(Path(strAbs), std::ios::binary);
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

std::string TestSourceDir()
{
    const char *psz = getenv("NVR_SOURCE_DIR");
    return psz ? psz : NVR_SOURCE_DIR_DEFAULT;
}

std::string TestBuildDir()
{
    const char *psz = getenv("NVR_BUILD_DIR");
    return psz ? psz : NVR_BUILD_DIR_DEFAULT;
}

uint16_t TestFreePort()
{
    /* The kernel picks a free TCP port; it is kept only if UDP can take the
     * same number too (the client message port serves both). */
    for (int i = 0; i < 64; i++) {
        int s32Tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t u32Len = sizeof(stAddr);
        if (bind(s32Tcp, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
            getsockname(s32Tcp, reinterpret_cast<sockaddr *>(&stAddr), &u32Len) != 0) {
            close(s32Tcp);
            continue;
        }
        int s32Udp = socket(AF_INET, SOCK_DGRAM, 0);
        bool bOk = bind(s32Udp, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
        close(s32Udp);
        close(s32Tcp);
        if (bOk)
            return ntohs(stAddr.sin_port);
    }
    throw std::runtime_error("no free loopback port");
}

std::vector<uint16_t> TestRoot::WriteFactoryPorts(const std::string &strExtra) const
{
    std::vector<uint16_t> vecPorts;
    std::string strText;
    for (int i = 0; i < 6; i++) {
        vecPorts.push_back(TestFreePort());
        strText += "port." + std::to_string(2 * i) + ".u16=" + std::to_string(vecPorts.back()) + "\n";
    }
    WriteFile("/etc/nvrcore/factory.conf", strText + strExtra);
    return vecPorts;
}
