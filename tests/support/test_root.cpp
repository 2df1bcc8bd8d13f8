/*
 * Gives a test a private directory tree in which the platform code resolves its paths. The
 * constructor makes the directory, writes the board file into it, points the platform root there
 * and then loads the board; the destructor sets the root back to / before it deletes the tree. The
 * other writers go through WriteFile, so their files land under the object's own directory
 * whatever the platform root is at that time.
 */
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "tests/support/vmp_client.h"

namespace fs = std::filesystem;

TestRoot::TestRoot(const std::vector<std::string> &vecBoardLines)
{
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/nvrroot.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy; the directory's
    // name is read back from that buffer.
    std::vector<char> vecBuf(strTemplate.begin(), strTemplate.end());
    vecBuf.push_back('\0');
    if (mkdtemp(vecBuf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_strDir = vecBuf.data();
    std::string strBoard;
    for (const auto &strLine : vecBoardLines)
        strBoard += strLine + "\n";
    // Needs only m_strDir, not the platform root, so the file is in place before the root is
    // switched and the board loaded.
    WriteFile(SYS_BOARD_FILE, strBoard);
    SYS_SetRoot(m_strDir.c_str());
    SYS_BoardLoad();
}

TestRoot::~TestRoot()
{
    SYS_SetRoot("/");
    /* A root a whole suite shares goes at the suite's end, where no case
     * is current: then the suite's result (or the run's) decides. */
    const ::testing::UnitTest *pstUnit = ::testing::UnitTest::GetInstance();
    const auto *pstInfo = pstUnit->current_test_info();
    const auto *pstSuite = pstUnit->current_test_suite();
    bool bFailed = pstInfo != nullptr   ? pstInfo->result() != nullptr && pstInfo->result()->Failed()
                   : pstSuite != nullptr ? pstSuite->Failed()
                                         : pstUnit->Failed();
    if (bFailed && getenv("NVR_KEEP_ROOT") != nullptr) {
        fprintf(stderr, "test root kept: %s\n", m_strDir.c_str());
        return;
    }
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process from a destructor.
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
    // A file that cannot be opened reads as an empty string, just like an empty file.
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

std::vector<uint16_t> TestRoot::WriteFactoryPorts(const std::string &strExtra) const
{
    std::vector<uint16_t> vecPorts;
    std::string strText;
    for (int i = 0; i < 6; i++) {
        vecPorts.push_back(VmpFreePort());
        // The keys are even numbers: i from 0 to 5 gives port.0 to port.10, in the order of the
        // returned vector.
        strText += "port." + std::to_string(2 * i) + ".u16=" + std::to_string(vecPorts.back()) + "\n";
    }
    WriteFile("/etc/nvrcore/factory.conf", strText + strExtra);
    return vecPorts;
}

void TestRoot::WriteFactory(const std::string &strText) const
{
    std::string strPorts;
    for (int i = 0; i < 6; i++) {
        const std::string strKey = "port." + std::to_string(2 * i) + ".u16=";
        // The newline put before both sides ties the key to the start of a line, the first one
        // included: "#port.0.u16=80" does not count as a setting.
        if (("\n" + strText).find("\n" + strKey) == std::string::npos)
            strPorts += strKey + std::to_string(VmpFreePort()) + "\n";
    }
    WriteFile("/etc/nvrcore/factory.conf", strPorts + strText);
}

void TestInstallPtzTemplates(const TestRoot &stRoot)
{
    for (const char *pszTpl : {"PELCOD.ini", "PELCOP.ini"}) {
        std::ifstream is(TestSourceDir() + "/tools/ptztemplate/" + pszTpl);
        std::stringstream ss;
        ss << is.rdbuf();
        stRoot.WriteFile(std::string("/program/sysres/ptztemplate/") + pszTpl, ss.str());
    }
}
