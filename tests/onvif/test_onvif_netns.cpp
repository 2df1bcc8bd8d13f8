/*
 * The ONVIF client across a veth pair between two network namespaces the
 * test makes: the camera (simulator) in one, the client in the other. A
 * distinct camera address answers; a silent one (its packets go nowhere)
 * runs into the 3 s connect time-out once; a WS-Discovery Probe from the
 * library, and from the npm client, gets the simulator's ProbeMatch.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Directory where "ip netns add" creates one entry per named namespace. Opening such an entry
// gives the descriptor that setns needs.
const char *const kNetnsDir = "/run/netns/";

// True only when the command ends in time with exit code 0. The tool is looked for in /usr/sbin
// first and taken from /sbin otherwise.
bool RunIp(const std::vector<std::string> &vecArgs, const std::string &strDir)
{
    std::vector<std::string> vecArgv = {"/usr/sbin/ip"};
    if (access(vecArgv[0].c_str(), X_OK) != 0)
        vecArgv[0] = "/sbin/ip";
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    TestProcess stIp(vecArgv, strDir);
    int s32Code = -1;
    return stIp.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
}

class OnvifNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = std::make_unique<TestRoot>();
        const std::string strDir = s_pRoot->Dir();
        // Namespace names are shared by the whole host, so the process ID keeps parallel runs
        // apart. The interface names can be fixed because they exist only inside these namespaces.
        s_strNsCam = "onvcam" + std::to_string(getpid());
        s_strNsCli = "onvcli" + std::to_string(getpid());
        // The chain stops at the first failure and its order matters: namespaces before the link,
        // links up before their routes. There is no default route, so multicast needs one of its
        // own for the Probe. Without the permanent neighbour entry, address resolution would fail
        // and end the connect early instead of letting it time out.
        s_bUp = RunIp({"netns", "add", s_strNsCam}, strDir) && RunIp({"netns", "add", s_strNsCli}, strDir) &&
                RunIp({"-n", s_strNsCam, "link", "add", "onva", "type", "veth", "peer", "name", "onvb", "netns",
                       s_strNsCli},
                      strDir) &&
                RunIp({"-n", s_strNsCam, "addr", "add", "10.77.0.1/24", "dev", "onva"}, strDir) &&
                RunIp({"-n", s_strNsCli, "addr", "add", "10.77.0.2/24", "dev", "onvb"}, strDir) &&
                RunIp({"-n", s_strNsCam, "link", "set", "onva", "up"}, strDir) &&
                RunIp({"-n", s_strNsCli, "link", "set", "onvb", "up"}, strDir) &&
                RunIp({"-n", s_strNsCam, "link", "set", "lo", "up"}, strDir) &&
                RunIp({"-n", s_strNsCli, "link", "set", "lo", "up"}, strDir) &&
                RunIp({"-n", s_strNsCli, "route", "add", "224.0.0.0/4", "dev", "onvb"}, strDir) &&
                RunIp({"-n", s_strNsCam, "route", "add", "224.0.0.0/4", "dev", "onva"}, strDir) &&
                /* The silent camera: a neighbour entry to a station that is not there. */
                RunIp({"-n", s_strNsCli, "neigh", "add", "10.77.0.9", "lladdr", "02:00:00:00:77:09", "dev", "onvb",
                       "nud", "permanent"},
                      strDir);
        // The simulator is started through "ip netns exec", so its sockets belong to the camera's
        // namespace.
        if (s_bUp)
            s_pSim = std::make_unique<OnvifSimPeer>(strDir, "10.77.0.1",
                                                    std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", s_strNsCam},
                                                    "10.77.0.1");
    }

    // The simulator goes first, as it runs in the namespace and works in the directory removed
    // afterwards. The deletions also run after a setup that stopped halfway, so their results are
    // ignored.
    static void TearDownTestSuite()
    {
        s_pSim.reset();
        const std::string strDir = s_pRoot->Dir();
        RunIp({"netns", "del", s_strNsCam}, strDir);
        RunIp({"netns", "del", s_strNsCli}, strDir);
        s_pRoot.reset();
    }

    void SetUp() override
    {
        // A fatal failure here skips the test body, so a host that does not permit namespaces
        // reports this message and not a row of connection errors.
        ASSERT_TRUE(s_bUp) << "could not make the namespaces";
        ASSERT_TRUE(s_pSim && s_pSim->Started());
        s_pSim->SetScenario("user admin\npassword secret\n");
        s_pSim->ClearLog();
    }

    void TearDown() override
    {
        for (const auto &str : s_pSim->LogLines("REJECT"))
            ADD_FAILURE() << "simulator refused a request: " << str;
    }

    /* Runs fn on a thread that lives in the client's namespace. */
    static void InClientNs(const std::function<void()> &fn)
    {
        // setns moves the calling thread alone, so a thread of its own keeps the rest of the test
        // process in its original network. A fatal check inside ends just this thread's function;
        // fn is then not run, but the failure is still recorded.
        std::thread th([&] {
            int s32Fd = open((std::string(kNetnsDir) + s_strNsCli).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(s32Fd, 0);
            ASSERT_EQ(setns(s32Fd, CLONE_NEWNET), 0);
            // The thread stays in the namespace after the descriptor is closed.
            close(s32Fd);
            fn();
        });
        // Waiting here keeps fn and whatever it refers to alive until the thread is done.
        th.join();
    }

    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<OnvifSimPeer> s_pSim;
    static std::string s_strNsCam, s_strNsCli;
    static bool s_bUp;
};

std::unique_ptr<TestRoot> OnvifNetns::s_pRoot;
std::unique_ptr<OnvifSimPeer> OnvifNetns::s_pSim;
std::string OnvifNetns::s_strNsCam, OnvifNetns::s_strNsCli;
bool OnvifNetns::s_bUp = false;

TEST_F(OnvifNetns, DistinctAddressAnswersSilentOneTimesOut)
{
    InClientNs([] {
        OAG_ONVIF_DEV_INFO_S stInfo = {};
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo(s_pSim->DeviceUrl().c_str(), "admin", "secret", &stInfo), 0u);
        EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
        // A wrong password has its own code, distinct from the time-out below.
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo(s_pSim->DeviceUrl().c_str(), "admin", "nope", &stInfo), 50801u);
        /* The device service's 3 s connect time-out, run once for real. */
        auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo("http://10.77.0.9/onvif/device_service", "admin", "secret", &stInfo), 51308u);
        // The lower bound shows that the client really waited for the 3 s and was not turned away
        // at once. The upper bound leaves room for a slow machine, yet three attempts in a row
        // would take 9 s and fail.
        double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_GE(dSec, 2.5);
        EXPECT_LT(dSec, 8.0);
    });
}

TEST_F(OnvifNetns, ProbeFromTheLibraryGetsTheProbeMatch)
{
    InClientNs([] {
        OAG_ONVIF_PROBE_MATCH_S astMatch[4];
        uint32_t u32Num = 0;
        ASSERT_EQ(OAG_Onvif_Discovery_Probe(5000, astMatch, 1, &u32Num), 0u);
        // Fatal, because astMatch is not initialised and its first entry may be read only once the
        // call has filled it.
        ASSERT_EQ(u32Num, 1u);
        EXPECT_EQ(std::string(astMatch[0].szXAddrs), s_pSim->DeviceUrl());
        EXPECT_NE(std::string(astMatch[0].szScopes).find("onvif://www.onvif.org/name/SimCam"), std::string::npos);
        EXPECT_NE(std::string(astMatch[0].szTypes).find("NetworkVideoTransmitter"), std::string::npos);
    });
    EXPECT_FALSE(s_pSim->LogLines("ProbeMatches sent").empty());
}

// The client is a separate process, so "ip netns exec" places it in the namespace and no thread
// has to switch.
TEST_F(OnvifNetns, ProbeFromTheIndependentClient)
{
    TestProcess stNode({"/usr/sbin/ip", "netns", "exec", s_strNsCli, NodeBinary(),
                        TestSourceDir() + "/tests/onvif/npm_onvif_check.js", "--probe"},
                       s_pRoot->Dir(), {"NODE_PATH=" + NpmModules()});
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(s32Code, 0) << stNode.Stderr();
    EXPECT_NE(stNode.Stdout().find(s_pSim->DeviceUrl()), std::string::npos) << stNode.Stdout();
}

} // namespace
