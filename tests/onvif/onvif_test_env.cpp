/*
 * Gives the ONVIF tests a device simulator that lives as long as the suite and a scenario that is
 * replaced for each case. Suite set-up writes a zone table into a test root and creates the
 * simulator on that root's directory. Case set-up installs the default scenario, and case
 * tear-down turns refused requests and Basic credentials found in the simulator's log into
 * failures. The free functions locate node and its modules through the environment and run a check
 * script against a given port.
 */
#include "tests/onvif/onvif_test_env.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

std::unique_ptr<TestRoot> OnvifSimSuite::s_pRoot;
std::unique_ptr<OnvifSimPeer> OnvifSimSuite::s_pSim;

void OnvifSimSuite::SetUpTestSuite()
{
    s_pRoot = std::make_unique<TestRoot>();
    /* The zone-name table (row i: UTC offset i - 12 h); loaded once per
     * process, so every suite's root carries it. */
    std::string strTz;
    // Row 0 reads "UTC-12 Z0S Z0D Zone/0" and row 12 "UTC0 Z12S Z12D Zone/12"; only row 20 has
    // other abbreviations, "UTC8 CST CDT Zone/20".
    for (int i = 0; i <= 24; i++) {
        std::string strStd = "CST", strDst = "CDT";
        if (i != 20) {
            strStd = "Z";
            strStd += std::to_string(i);
            strDst = strStd;
            strStd += 'S';
            strDst += 'D';
        }
        strTz += "UTC";
        strTz += std::to_string(i - 12);
        strTz += ' ';
        strTz += strStd;
        strTz += ' ';
        strTz += strDst;
        strTz += " Zone/";
        strTz += std::to_string(i);
        strTz += '\n';
    }
    s_pRoot->WriteFile("/program/sysres/othersysres/posix_timezone_table.txt", strTz);
    s_pSim = std::make_unique<OnvifSimPeer>(s_pRoot->Dir());
}

void OnvifSimSuite::TearDownTestSuite()
{
    // The simulator was given the root's directory, so it goes first.
    s_pSim.reset();
    s_pRoot.reset();
}

void OnvifSimSuite::SetUp()
{
    ASSERT_TRUE(s_pSim && s_pSim->Started());
    UseScenario("");
}

void OnvifSimSuite::TearDown()
{
    for (const auto &str : s_pSim->LogLines("REJECT"))
        ADD_FAILURE() << "simulator refused a request: " << str;
    for (const auto &str : s_pSim->LogLines("BASIC"))
        ADD_FAILURE() << "HTTP Basic credentials sent: " << str;
}

void OnvifSimSuite::UseScenario(const std::string &strRules)
{
    // Static, so the number keeps rising across cases and suites and two equal rule sets still
    // give different texts.
    static int s_s32Serial = 0;
    s_pSim->SetScenario("# " + std::to_string(++s_s32Serial) + "\nuser admin\npassword secret\n" + strRules);
    s_pSim->ClearLog();
}

uint16_t ClosedPort()
{
    /* nothing listens there, and no other process is given it meanwhile */
    return VmpFreePort();
}

std::string NodeBinary()
{
    const char *pszPath = getenv("PATH");
    std::string strPath = pszPath ? pszPath : "";
    size_t ulStart = 0;
    // Empty entries are skipped, not taken as the current directory; an unset or empty PATH makes
    // one pass and falls through to the bare name.
    while (ulStart <= strPath.size()) {
        size_t ulEnd = strPath.find(':', ulStart);
        std::string strDir = strPath.substr(ulStart, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulStart);
        std::string strCand = strDir + "/node";
        if (!strDir.empty() && access(strCand.c_str(), X_OK) == 0)
            return strCand;
        if (ulEnd == std::string::npos)
            break;
        ulStart = ulEnd + 1;
    }
    return "node";
}

std::string NpmModules()
{
    const char *pszPrefix = getenv("NVR_NPM_PREFIX");
    return std::string(pszPrefix ? pszPrefix : NVR_NPM_PREFIX_DEFAULT) + "/node_modules";
}

std::string RunNpmCheck(uint16_t u16Port, const std::string &strUser, const std::string &strPasswd,
                        const std::string &strHost)
{
    TestRoot stRoot;
    TestProcess stNode({NodeBinary(), TestSourceDir() + "/tests/onvif/npm_onvif_check.js", strHost,
                        std::to_string(u16Port), strUser, strPasswd},
                       stRoot.Dir(), {"NODE_PATH=" + NpmModules()});
    int s32Code = -1;
    // Both checks are non-fatal: the caller still gets the output after a timeout or a bad exit
    // code.
    EXPECT_TRUE(stNode.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(s32Code, 0) << stNode.Stderr();
    return stNode.Stdout();
}
