/*
 * Logins against the real nvrcore binary on a temporary root (factory
 * settings: the administrator "admin" with "123456"), over loopback with the
 * VMP test client: the stored password logs in, a wrong one is counted,
 * only a live login may bind for notifications, and the user module's
 * maintenance commands show them through tools/nvrmt.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;

class UserBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{
            "analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1", "features=1,3,5,9,18"});
        m_u16Port = VmpFreePort();
        ASSERT_NE(0, m_u16Port);
        m_pRoot->WriteFile("/etc/nvrcore/factory.conf", "port.6.u16=" + std::to_string(m_u16Port) + "\n");
        m_pRoot->WriteFile("/var/tmp/.keep", "");
        m_pProc = std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("src/nvrcore"), "--root", m_pRoot->Dir()}, m_pRoot->Dir(),
            std::vector<std::string>{"NVR_CLOCK=scale:20"});
        ASSERT_TRUE(m_pProc->WaitFor(
            [&] { return m_pProc->Stdout().find("[CORE] Start mt module ok...") != std::string::npos; }, 30000))
            << m_pProc->Stdout() << m_pProc->Stderr();
    }
    void TearDown() override
    {
        if (m_pProc != nullptr) {
            EXPECT_TRUE(m_pProc->Running()) << m_pProc->Stderr();
            m_pProc->Kill();
        }
        m_pProc.reset();
        m_pRoot.reset();
    }
    VmpFrame Login(VmpClient &stClient, const char *pszUser, const char *pszPwd)
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
        VMP_SERVER_ADDR_S stAddr{};
        VMP_LOGIN_TYPE_S stKind{};
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                      .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                      .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                      .Ie(VMP_IE_LOGIN_TYPE, stKind),
                                  &stRsp, kWaitMs));
        return stRsp;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    uint16_t m_u16Port = 0;
};

TEST_F(UserBinary, StoredPasswordLogsInWrongOneIsCountedAndOnlyALiveLoginBinds)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp = Login(stClient, "admin", "wrong");
    EXPECT_EQ(50801, stRsp.stHead.u16Status);
    VMP_LOGIN_LOCK_INFO_S stLock{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOGIN_LOCK_INFO, &stLock));
    EXPECT_EQ(4, stLock.u8TriesLeft);

    stRsp = Login(stClient, "admin", "123456");
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_USER_LOG_INFO_S stLog{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stLog));
    EXPECT_GE(stLog.u32LoginID, 1000u);

    ASSERT_TRUE(stClient.Bind(stLog.u32LoginID + 1, &stRsp, kWaitMs));
    EXPECT_EQ(105, stRsp.stHead.u16Status);
    ASSERT_TRUE(stClient.Bind(stLog.u32LoginID, &stRsp, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, stClient.NextSeq()).UserLog(stLog.u32LoginID),
                              &stRsp, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);

    /* Support staff see the login and the failed attempt. */
    struct CASE_S {
        const char *pszCmd;
        std::vector<std::string> vecWant;
    };
    const CASE_S astCases[] = {
        {"online", {"admin", std::to_string(stLog.u32LoginID), "Total User NUM:1"}},
        {"LockedIPAddr", {"NextSELogTime"}},
        {"AuthorityInfo", {"MethodCfg 0", "Show WhiteAuthority Below"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszCmd);
        TestProcess stMt({TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "user", stCase.pszCmd},
                         m_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stMt.Wait(20000, &s32Code));
        EXPECT_EQ(0, s32Code) << stMt.Stderr();
        for (const auto &str : stCase.vecWant)
            EXPECT_NE(std::string::npos, stMt.Stdout().find(str)) << str << " in\n" << stMt.Stdout();
    }
}

} // namespace
