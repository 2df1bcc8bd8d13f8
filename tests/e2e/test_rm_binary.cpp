/*
 * The channel registry in the real binary: cameras added by a client are
 * still there, byte for byte, after the process is killed with SIGKILL and
 * started again ("chanlist" and the stored camera records).
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;

class RmBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=4", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=scale:20"}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    }
    void KillHard()
    {
        m_stClient.Close();
        m_pProc->Kill();
        m_pProc.reset();
    }
    void TearDown() override
    {
        if (m_pProc != nullptr)
            KillHard();
        m_pRoot.reset();
    }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    uint16_t Add(const char *pszAddr)
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stAddr.stAddr);
        stAddr.u16Port = 80;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        return Ask(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                       .Ie(VMP_IE_SERVER_ADDR, stAddr)
                       .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                       .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0}))
            .stHead.u16Status;
    }
    std::string ChanList()
    {
        TestProcess stMt({TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "rm", "chanlist"}, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stMt.Wait(kWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stMt.Stderr();
        return stMt.Stdout();
    }
    /* Every camera's record as 1703 answers it. */
    std::vector<std::vector<uint8_t>> Cameras()
    {
        std::vector<std::vector<uint8_t>> vec;
        for (uint8_t m = 1; m <= 16; m++) {
            const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_IPC_QRY, m_stClient.NextSeq())
                                           .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0,
                                                                               static_cast<uint8_t>(m + 4)}));
            vec.push_back(stRsp.vecBody);
        }
        return vec;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint32_t m_u32LoginId = 0;
};

TEST_F(RmBinary, AddedCamerasSurviveSigkill)
{
    Start();
    for (const char *psz : {"10.30.0.1", "10.30.0.2", "10.30.0.3"})
        ASSERT_EQ(0u, Add(psz));
    const std::string strBefore = ChanList();
    ASSERT_NE(std::string::npos, strBefore.find("10.30.0.3:80")) << strBefore;
    const auto vecBefore = Cameras();
    KillHard();
    Start();
    EXPECT_EQ(strBefore, ChanList());
    EXPECT_EQ(vecBefore, Cameras());
}

} // namespace
