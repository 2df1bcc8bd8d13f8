/*
 * The real nvrcore binary for the end-to-end tests: a temporary root with
 * the board keys a test names and the client message port on a free port,
 * the process started on it, and the factory administrator's login.
 */
#ifndef NVR_TESTS_E2E_NVR_BINARY_H
#define NVR_TESTS_E2E_NVR_BINARY_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"
#include "tests/support/vmp_client.h"

/* The root, with the free port written into its factory settings (0 when
 * none was free: the caller asserts). */
inline std::unique_ptr<TestRoot> NvrBinaryRoot(const std::vector<std::string> &vecBoard, uint16_t *pu16Port)
{
    auto pRoot = std::make_unique<TestRoot>(vecBoard);
    *pu16Port = VmpFreePort();
    if (*pu16Port != 0)
        pRoot->WriteFactory("port.6.u16=" + std::to_string(*pu16Port) + "\n");
    pRoot->WriteFile("/var/tmp/.keep", "");
    TestInstallPtzTemplates(*pRoot);
    return pRoot;
}

/* A root as NvrBinaryRoot's whose factory settings also give the RTSP
 * server a free port (*pu16Rtsp; both 0 when none was free). */
inline std::unique_ptr<TestRoot> NvrBinaryRtspRoot(const std::vector<std::string> &vecBoard, uint16_t *pu16Sdk,
                                                   uint16_t *pu16Rtsp)
{
    auto pRoot = NvrBinaryRoot(vecBoard, pu16Sdk);
    *pu16Rtsp = *pu16Sdk != 0 ? VmpFreePort() : 0;
    if (*pu16Rtsp != 0)
        pRoot->WriteFactory("port.2.u16=" + std::to_string(*pu16Rtsp) +
                                                          "\nport.6.u16=" + std::to_string(*pu16Sdk) + "\n");
    return pRoot;
}

/* The web, RTSP, client message and ONVIF servers' ports, as a recorder
 * serving ONVIF clients and cameras' streams is set up. */
inline void NvrBinaryWritePorts(const TestRoot &stRoot, uint16_t u16Http, uint16_t u16Rtsp, uint16_t u16Sdk,
                                uint16_t u16Onvif)
{
    stRoot.WriteFactory("port.0.u16=" + std::to_string(u16Http) + "\nport.2.u16=" + std::to_string(u16Rtsp) +
                        "\nport.6.u16=" + std::to_string(u16Sdk) + "\nport.10.u16=" + std::to_string(u16Onvif) + "\n");
}

/* Free loopback ports for the web, RTSP and ONVIF servers, written with
 * the client message port u16Sdk into the root's factory settings. Call
 * under ASSERT_NO_FATAL_FAILURE. */
inline void NvrBinaryServicePorts(const TestRoot &stRoot, uint16_t u16Sdk, uint16_t *pu16Http, uint16_t *pu16Rtsp,
                                  uint16_t *pu16Onvif)
{
    for (uint16_t *pu16 : {pu16Http, pu16Rtsp, pu16Onvif}) {
        *pu16 = VmpFreePort();
        ASSERT_NE(0, *pu16);
    }
    NvrBinaryWritePorts(stRoot, *pu16Http, *pu16Rtsp, u16Sdk, *pu16Onvif);
}

/* Module names in the order the platform knows them, from the running
 * process's "coresys modules" maintenance command (none while it does not
 * answer). */
inline std::vector<std::string> NvrBinaryModules(const std::string &strRoot)
{
    TestProcess stMt({TestBinary("tools/nvrmt"), "--root", strRoot, "run", "coresys", "modules"}, strRoot);
    int s32Code = -1;
    if (!stMt.Wait(kTestProcessWaitMs, &s32Code) || s32Code != 0)
        return {};
    std::vector<std::string> vec;
    std::istringstream iss(stMt.Stdout());
    std::string strLine;
    while (std::getline(iss, strLine)) {
        std::istringstream issLine(strLine);
        std::string strHandle, strId, strName;
        if (issLine >> strHandle >> strId >> strName && strHandle != "Handle")
            vec.push_back(strName);
    }
    return vec;
}

/* Start-up is over once the pseudo module "core_ready" is registered,
 * after the modules of the descriptor list (the GB/T 28181 device side,
 * ONVIF, ...): a client that asks one of those before gets "no module". */
inline bool NvrBinaryReady(const std::string &strRoot, const TestProcess &stProc)
{
    if (stProc.Stdout().find("[CORE] Start mt module ok...") == std::string::npos)
        return false;
    const std::vector<std::string> vec = NvrBinaryModules(strRoot);
    return !vec.empty() && vec.back() == "core_ready";
}

/* Starts the binary and waits for the end of its start-up; call under
 * ASSERT_NO_FATAL_FAILURE. vecWrapper: a command that runs the binary (its
 * argument vector follows the wrapper's), e.g. one that gives it a mount
 * namespace of its own. */
inline void NvrBinaryStart(const TestRoot &stRoot, const std::vector<std::string> &vecEnv,
                           std::unique_ptr<TestProcess> *ppProc, const std::vector<std::string> &vecWrapper = {})
{
    std::vector<std::string> vecArgv = vecWrapper;
    for (const std::string &str : {TestBinary("src/nvrcore"), std::string("--root"), stRoot.Dir()})
        vecArgv.push_back(str);
    *ppProc = std::make_unique<TestProcess>(vecArgv, stRoot.Dir(), vecEnv);
    TestProcess &stProc = **ppProc;
    ASSERT_TRUE(stProc.WaitFor([&] { return NvrBinaryReady(stRoot.Dir(), stProc); }, kTestProcessWaitMs))
        << stProc.Stdout() << stProc.Stderr();
}

/* Logs the connected client in as the factory administrator; call under
 * ASSERT_NO_FATAL_FAILURE. */
inline void NvrBinaryLoginAdmin(VmpClient &stClient, uint32_t u32WaitMs, uint32_t *pu32LoginId)
{
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", "123456");
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                  .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                                  .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                              &stRsp, u32WaitMs));
    VMP_USER_LOG_INFO_S stUser{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stUser));
    *pu32LoginId = stUser.u32LoginID;
}

/* Adds the camera at 127.0.0.1:u16Port (its first channel, the clock kept
 * in step) by the logged-in client, with the access protocol (1 ONVIF, 2
 * private extension) and the camera's account "admin"/"S1m-pass" of the
 * ONVIF camera simulator; *pstCode (when given): the channel's resource
 * code. Call under ASSERT_NO_FATAL_FAILURE. */
inline void NvrBinaryAddCamera(VmpClient &stClient, uint32_t u32LoginId, uint16_t u16Port, uint8_t u8Protocol,
                               VMP_RES_CODE_S *pstCode = nullptr)
{
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
    stAddr.u16Port = u16Port;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "S1m-pass");
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_IPC_ADD, stClient.NextSeq())
                                  .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                  .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Protocol, 0, 1, 0})
                                  .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0})
                                  .UserLog(u32LoginId),
                              &stRsp, 15000));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    ASSERT_TRUE(pstCode == nullptr || stRsp.IeAs(VMP_IE_RES_CODE, pstCode));
}

/* Alarm input 1 on (named "door") and armed all day, as a client sets it
 * by the logged-in client; call under ASSERT_NO_FATAL_FAILURE. */
inline void NvrBinaryArmAlarmInput(VmpClient &stClient, uint32_t u32LoginId)
{
    VMP_ALARM_IN_INFO_S stInfo{};
    snprintf(stInfo.szName, sizeof(stInfo.szName), "%s", "door");
    stInfo.u8AlarmType = 1;
    VMP_PLAN_S stPlan{};
    for (size_t i = 0; i < 8; i++)
        stPlan.au32Section[i][0] = PLAN_Section(0, 1440, 0);
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_SET_ALARM_INPUT, stClient.NextSeq())
                                  .UserLog(u32LoginId)
                                  .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, 1})
                                  .Ie(VMP_IE_ALARM_IN_INFO, stInfo)
                                  .Ie(VMP_IE_ENABLED, VMP_U32_S{1})
                                  .Ie(VMP_IE_PLAN, stPlan),
                              &stRsp, 15000));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
}

/* Keeps a client's login alive from a connection of its own, twice a
 * second of real time, while it exists: a login lapses after 90 s of the
 * platform clock without a keep-alive, which a fast clock (NVR_CLOCK=scale)
 * on a loaded machine runs through between a test's own requests, and the
 * recorder then refuses the login's requests and ends its lives. */
class NvrLoginKeeper {
public:
    NvrLoginKeeper(uint16_t u16Port, uint32_t u32LoginId)
        : m_th([this, u16Port, u32LoginId] {
              VmpClient stClient;
              std::unique_lock<std::mutex> lk(m_mtx);
              while (!m_bStop) {
                  lk.unlock();
                  if (stClient.Fd() < 0)
                      (void)stClient.Connect(u16Port);
                  VmpFrame stRsp;
                  if (stClient.Fd() >= 0 &&
                      !stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, stClient.NextSeq()).UserLog(u32LoginId),
                                     &stRsp, kTestWaitMs))
                      stClient.Close();
                  lk.lock();
                  m_cv.wait_for(lk, std::chrono::milliseconds(500), [this] { return m_bStop; });
              }
          })
    {
    }
    ~NvrLoginKeeper()
    {
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_th.join();
    }
    NvrLoginKeeper(const NvrLoginKeeper &) = delete;
    NvrLoginKeeper &operator=(const NvrLoginKeeper &) = delete;

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    bool m_bStop = false; /* under m_mtx */
    std::thread m_th;     /* last: starts once the members above exist */
};

/* Runs "nvrmt --root DIR run <words of strCmd>" against the running
 * binary; its output, after a newline. */
inline std::string NvrBinaryMt(const TestRoot &stRoot, const std::string &strCmd, uint32_t u32WaitMs)
{
    std::vector<std::string> vec = {TestBinary("tools/nvrmt"), "--root", stRoot.Dir(), "run"};
    for (size_t ul = 0, ulNext; ul != std::string::npos; ul = ulNext == std::string::npos ? ulNext : ulNext + 1) {
        ulNext = strCmd.find(' ', ul);
        vec.push_back(strCmd.substr(ul, ulNext == std::string::npos ? ulNext : ulNext - ul));
    }
    TestProcess stMt(vec, stRoot.Dir());
    int s32Code = -1;
    /* a process of its own to start: at least the suite's margin */
    EXPECT_TRUE(stMt.Wait(std::max(u32WaitMs, kTestProcessWaitMs), &s32Code));
    std::string strOut(1, '\n');
    strOut += stMt.Stdout();
    return strOut;
}

/* A fixture whose cases share one Env, made before the suite's first case
 * and dropped after its last: a recorder and its peers started once for
 * the suite. Env::Start() runs its steps under ASSERT_NO_FATAL_FAILURE and
 * sets Env::bReady at their end; each case of a suite whose start failed
 * fails at once rather than on a half-started recorder. */
template <class Env>
class NvrSuite : public ::testing::Test {
public:
    /* The suite's Env while its cases run; its helpers outside the
     * fixture reach it here. */
    static inline std::unique_ptr<Env> s_pEnv;

protected:
    static void SetUpTestSuite()
    {
        s_pEnv = std::make_unique<Env>();
        s_pEnv->Start();
    }
    static void TearDownTestSuite() { s_pEnv.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_pEnv != nullptr && s_pEnv->bReady) << "the recorder or its peers did not start";
    }
};

#endif
