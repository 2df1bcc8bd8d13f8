/*
 * The real binary's ONVIF server against an independent client (npm
 * "onvif"), on loopback.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "src/vmp_msg/vmp_msg_net.h"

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

/* Whether something accepts on the loopback port. */
bool Accepts(uint16_t u16Port)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bOk = s32Fd >= 0 && connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
    if (s32Fd >= 0)
        close(s32Fd);
    return bOk;
}

/* Runs the npm client script against the port; its JSON line. */
std::string RunClient(uint16_t u16Port, const std::vector<std::string> &vecExtra)
{
    TestRoot stNodeDir;
    std::vector<std::string> vecArgv = {NodeBinary(), TestSourceDir() + "/tests/ons/npm_onvif_server.js", "127.0.0.1",
                                        std::to_string(u16Port), "admin", "123456"};
    vecArgv.insert(vecArgv.end(), vecExtra.begin(), vecExtra.end());
    TestProcess stNode(vecArgv, stNodeDir.Dir(), {"NODE_PATH=" + NpmModules()});
    int s32Code = -1;
    EXPECT_TRUE(stNode.Wait(90000, &s32Code));
    EXPECT_EQ(0, s32Code) << stNode.Stderr();
    return stNode.Stdout();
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
    std::string strOut = RunClient(u16Onvif, {"probe"});
    const auto Failed = [&](const std::string &strStep) {
        return strOut.find("\"" + strStep + "\":{\"error\"") != std::string::npos;
    };
    EXPECT_FALSE(Failed("time") || Failed("info")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"manufacturer\"")) << strOut;
    /* The ONVIF port moves (set through the client message port like any
     * port): the server listens on the new one and no longer on the old. */
    VmpClient stVmp;
    ASSERT_TRUE(stVmp.Connect(u16Sdk));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stVmp, kTestWaitMs, &u32Login));
    VmpFrame stRsp;
    ASSERT_TRUE(stVmp.Call(VmpRequest(VMP_MSG_QUERY_PORT_INFO, stVmp.NextSeq()).UserLog(u32Login), &stRsp));
    VMP_PORT_INFO_S stPorts{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PORT_INFO, &stPorts));
    EXPECT_EQ(u16Onvif, stPorts.u16OnvifPort);
    const uint16_t u16NewOnvif = VmpFreePort();
    ASSERT_NE(0, u16NewOnvif);
    stPorts.u16OnvifPort = u16NewOnvif;
    ASSERT_TRUE(stVmp.Call(
        VmpRequest(VMP_MSG_SET_PORT_INFO, stVmp.NextSeq()).UserLog(u32Login).Ie(VMP_IE_PORT_INFO, stPorts), &stRsp));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    ASSERT_TRUE(pProc->WaitFor([&] { return Accepts(u16NewOnvif); }, kTestWaitMs));
    EXPECT_FALSE(Accepts(u16Onvif));
    stVmp.Close();
    strOut = RunClient(u16NewOnvif, {});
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
    int s32Code = -1;
    EXPECT_TRUE(pProc->Wait(60000, &s32Code));
    EXPECT_NE(std::string::npos, pRoot->ReadFile("/var/log/tools.log").find("reboot.sh"));
}

} // namespace
