/*
 * A recorder on a virtual clock with a camera that nothing answers yet:
 * the real binary on a root with four IP channels, every service on a
 * free port, detail lines on, and the camera of channel 1 (RTSP-only
 * through a custom protocol, or ONVIF) on a loopback port where nothing
 * listens until a test starts a camera there. The test moves the clock;
 * each step also keeps the client's login alive, so any number of steps
 * can pass in little host time. Call its steps under
 * ASSERT_NO_FATAL_FAILURE.
 */
#ifndef NVR_TESTS_E2E_NVR_OFFLINE_ROAD_H
#define NVR_TESTS_E2E_NVR_OFFLINE_ROAD_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"

inline size_t NvrCountIn(const std::string &strText, const std::string &strNeedle)
{
    size_t n = 0;
    for (size_t ul = strText.find(strNeedle); ul != std::string::npos; ul = strText.find(strNeedle, ul + 1))
        n++;
    return n;
}

/* Every log file of the root (rotated copies too), by name, as it is now. */
inline std::vector<std::pair<std::string, std::string>> NvrLogFiles(const TestRoot &stRoot)
{
    std::vector<std::pair<std::string, std::string>> vec;
    std::error_code ec;
    for (const auto &stEntry : std::filesystem::directory_iterator(stRoot.Dir() + "/var/log", ec)) {
        if (!stEntry.is_regular_file())
            continue;
        std::ifstream ifs(stEntry.path());
        std::ostringstream oss;
        oss << ifs.rdbuf();
        vec.emplace_back(stEntry.path().filename().string(), oss.str());
    }
    return vec;
}

class NvrOfflineRoad {
protected:
    /* The root and the recorder, the client logged in; u32Protocol is the
     * custom protocol record an RTSP-only camera is stored in. */
    void StartRecorder(uint32_t u32Protocol)
    {
        m_u32Protocol = u32Protocol;
        /* detail lines on: what the retries demote is still written */
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "features=1", "log_level=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        /* every service on a port of its own: another recorder may hold the defaults */
        std::string strConf = "port.6.u16=" + std::to_string(m_u16Port) + "\n";
        for (const char *psz : {"port.0.u16", "port.2.u16", "port.10.u16"}) {
            const uint16_t u16 = VmpFreePort();
            ASSERT_NE(0, u16);
            strConf += std::string(psz) + "=" + std::to_string(u16) + "\n";
        }
        m_pRoot->WriteFactory(strConf);
        m_u16CamPort = VmpFreePort(); /* nothing listens there until a test starts a camera */
        ASSERT_NE(0, m_u16CamPort);
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=virtual"}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kTestWaitMs, &m_u32LoginId));
    }
    void StopRecorder()
    {
        m_stClient.Close();
        m_pCamera.reset();
        m_pProc.reset();
        m_pRoot.reset();
    }
    /* The camera at 127.0.0.1:m_u16CamPort on channel 1; its resource code
     * in m_stCode. */
    void AddCamera(bool bOnvif)
    {
        if (!bOnvif) {
            ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kTestWaitMs, m_u32Protocol, m_u16CamPort,
                                                 &m_stCode, m_u16CamPort, "127.0.0.1", false));
            return;
        }
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        stAddr.u16Port = m_u16CamPort;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                                        .UserLog(m_u32LoginId)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0})
                                        .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}),
                                    &stRsp, kTestWaitMs));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_RES_CODE, &m_stCode));
    }
    /* A camera on m_u16CamPort playing a test picture of that size, a key
     * frame every u32Gop frames, over and over. */
    void StartCamera(const std::string &strSize, uint32_t u32Gop)
    {
        uint16_t u16Port = 0;
        ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*m_pRoot, strSize, u32Gop, &m_pCamera, &u16Port, 2, true, m_u16CamPort));
        ASSERT_EQ(m_u16CamPort, u16Port);
    }
    /* Moves the clock; the client's keep-alive after each step keeps its
     * login (it runs out without one) through any number of steps. False
     * when the recorder did not answer either. */
    bool Advance(uint32_t u32Ms)
    {
        if (NvrBinaryMt(*m_pRoot, "coresys clock advance " + std::to_string(u32Ms), kTestWaitMs).find("virtual") ==
            std::string::npos)
            return false;
        VmpFrame stRsp;
        return m_stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, m_stClient.NextSeq()).UserLog(m_u32LoginId), &stRsp,
                               kTestWaitMs) &&
               stRsp.stHead.u16Status == 0;
    }
    /* Moves the clock a second at a time, at most u32Sec seconds, until
     * fnDone (checked after each second) holds. */
    bool AdvanceUntil(uint32_t u32Sec, const std::function<bool()> &fnDone)
    {
        for (uint32_t i = 0; i < u32Sec; i++) {
            if (!Advance(1000))
                return false;
            if (fnDone())
                return true;
        }
        return false;
    }
    bool AdvanceSec(uint32_t u32Sec)
    {
        uint32_t u32Done = 0;
        return AdvanceUntil(u32Sec, [&] { return ++u32Done == u32Sec; });
    }
    /* The terminal and every log file. */
    std::string All() const
    {
        std::string str = m_pProc->Stdout() + m_pProc->Stderr();
        for (const auto &[strName, strText] : NvrLogFiles(*m_pRoot))
            str += strText;
        return str;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pCamera;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CamPort = 0;
    uint32_t m_u32Protocol = 0;
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stCode{};
};

#endif
