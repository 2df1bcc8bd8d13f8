/*
 * The real binary's ONVIF server against an independent client (npm
 * "onvif"), on loopback.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

std::string NpmModules()
{
    const char *pszPrefix = getenv("NVR_NPM_PREFIX");
    return std::string(pszPrefix ? pszPrefix : NVR_NPM_PREFIX_DEFAULT) + "/node_modules";
}

std::string NodeBinary()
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

TEST(OnsE2e, IndependentClientUsesTheDeviceServiceThenReboots)
{
    if (access((NpmModules() + "/onvif/package.json").c_str(), R_OK) != 0)
        GTEST_SKIP() << "npm onvif not installed (tools/setup.sh)";
    uint16_t u16Sdk = 0;
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &u16Sdk);
    ASSERT_NE(0, u16Sdk);
    const uint16_t u16Onvif = VmpFreePort();
    ASSERT_NE(0, u16Onvif);
    /* Nobody listens there: only the service addresses carry it. */
    const uint16_t u16Http = VmpFreePort();
    pRoot->WriteFile("/etc/nvrcore/factory.conf", "port.0.u16=" + std::to_string(u16Http) + "\nport.6.u16=" +
                                                      std::to_string(u16Sdk) + "\nport.10.u16=" +
                                                      std::to_string(u16Onvif) + "\n");
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
    /* The root's reboot stand-in ends the recorder through the pid file. */
    pRoot->WriteFile("/var/run/nvrcore.pid", std::to_string(pProc->Pid()) + "\n");
    std::ifstream ifsStandin(TestSourceDir() + "/tools/stand-ins/reboot.sh");
    pRoot->WriteFile("/usr/bin/reboot.sh", std::string(std::istreambuf_iterator<char>(ifsStandin), {}));
    ASSERT_EQ(0, chmod((pRoot->Dir() + "/usr/bin/reboot.sh").c_str(), 0755));
    TestRoot stNodeDir;
    TestProcess stNode({NodeBinary(), TestSourceDir() + "/tests/ons/npm_onvif_server.js", "127.0.0.1",
                        std::to_string(u16Onvif), "admin", "123456"},
                       stNodeDir.Dir(), {"NODE_PATH=" + NpmModules()});
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(90000, &s32Code));
    EXPECT_EQ(0, s32Code) << stNode.Stderr();
    const std::string strOut = stNode.Stdout();
    const auto Failed = [&](const std::string &strStep) {
        return strOut.find("\"" + strStep + "\":{\"error\"") != std::string::npos;
    };
    for (const char *pszStep : {"time", "capabilities", "services", "info", "hostname", "scopes", "ntpBefore", "setNtp",
                                "ntpAfter", "interfaces", "afterGhosts", "otherAddress", "reboot"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_FALSE(Failed(pszStep)) << strOut;
    }
    for (const char *pszStep : {"ghost0", "ghost5", "wrong0", "wrong4", "locked"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_TRUE(Failed(pszStep)) << strOut;
    }
    /* Service addresses carry the HTTP port (the web server hands them over). */
    const std::string strHttp = "127.0.0.1:" + std::to_string(u16Http) + "/onvif/device_service";
    EXPECT_NE(std::string::npos, strOut.find(strHttp)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"manufacturer\"")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("onvif://www.onvif.org/name/")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("192.0.2.10")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("System is Rebooting, please wait.")) << strOut;
    /* SystemReboot last: "mt" hands the box to the reboot tool, which ends the recorder. */
    EXPECT_TRUE(pProc->Wait(60000, &s32Code));
    EXPECT_NE(std::string::npos, pRoot->ReadFile("/var/log/tools.log").find("reboot.sh"));
}

} // namespace
