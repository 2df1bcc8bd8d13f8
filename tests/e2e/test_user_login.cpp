/*
 * Logins against the real nvrcore binary on a temporary root (factory
 * settings: the administrator "admin" with "123456"), over loopback with the
 * VMP test client: the stored password logs in, a wrong one is counted,
 * only a live login may bind for notifications, and the user module's
 * maintenance commands show them through tools/nvrmt. Hostile clients: a
 * failed-login table filled by other sources, account names that store the
 * same, and the virtual clock moved only through the maintenance socket.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;

class UserBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot(
            {"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1", "features=1,3,5,9,18"},
            &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    /* The platform clock of the process (NVR_CLOCK). */
    virtual const char *Clock() const { return "scale:20"; }
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {std::string("NVR_CLOCK=") + Clock()}, &m_pProc));
    }
    void Restart()
    {
        m_pProc->Kill();
        m_pProc.reset();
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    /* tools/nvrmt run <words>: exit code and output. */
    std::pair<int, std::string> Mt(const std::vector<std::string> &vecWords)
    {
        std::vector<std::string> vecArgv = {TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run"};
        vecArgv.insert(vecArgv.end(), vecWords.begin(), vecWords.end());
        TestProcess stMt(vecArgv, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
        return {s32Code, stMt.Stdout() + stMt.Stderr()};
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
    /* A login; a loopback client may name the address it acts for. */
    VmpFrame Login(VmpClient &stClient, const char *pszUser, const char *pszPwd, const char *pszClaim = nullptr)
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
        VMP_SERVER_ADDR_S stAddr{};
        if (pszClaim != nullptr) {
            EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszClaim, &stAddr.stAddr));
            stAddr.u16Port = 1;
        }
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
    /* the cloud is off by default: its password check saying so is no fault */
    std::istringstream issCore(m_pRoot->ReadFile("/var/log/core.log"));
    for (std::string strLine; std::getline(issCore, strLine);)
        EXPECT_FALSE(strLine.find("cloud is not enable") != std::string::npos &&
                     strLine.find(" ERROR [") != std::string::npos)
            << strLine;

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
        ASSERT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stMt.Stderr();
        for (const auto &str : stCase.vecWant)
            EXPECT_NE(std::string::npos, stMt.Stdout().find(str)) << str << " in\n" << stMt.Stdout();
    }
}

/* The platform clock stands still unless "coresys clock advance" moves it. */
class UserBinaryVirtual : public UserBinary {
protected:
    const char *Clock() const override { return "virtual"; }

    uint32_t AdminLogin(VmpClient &stClient)
    {
        VmpFrame stRsp = Login(stClient, "admin", "123456");
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        VMP_USER_LOG_INFO_S stLog{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stLog));
        return stLog.u32LoginID;
    }
    VmpFrame AddUser(VmpClient &stClient, uint32_t u32Admin, const char *pszName, const char *pszPwd)
    {
        VMP_USER_INFO_IE_S stInfo{};
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "%s", pszName);
        snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", pszPwd);
        VMP_USER_AUTH_S stAuth{};
        stAuth.u8UserType = 1;
        stAuth.u32LiveBits = 1;
        VMP_USER_AUTH_EXT_S stExt{};
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_ADD_USER, stClient.NextSeq())
                                      .UserLog(u32Admin)
                                      .Ie(VMP_IE_USER_INFO, stInfo)
                                      .Ie(VMP_IE_USER_AUTH, stAuth)
                                      .Ie(VMP_IE_USER_AUTH_EXT, stExt),
                                  &stRsp, kWaitMs));
        return stRsp;
    }
    /* Names of the account list. */
    std::vector<std::string> UserList(VmpClient &stClient, uint32_t u32Admin)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_QRY_USERLIST, stClient.NextSeq()).UserLog(u32Admin), &stRsp,
                                  kWaitMs));
        std::vector<std::string> vec;
        for (const auto &stIe : stRsp.vecIes) {
            VMP_USER_LIST_ITEM_S stItem{};
            if (stIe.u16Type != VMP_IE_USER_LIST_ITEM || stIe.vecBody.size() < sizeof(stItem))
                continue;
            memcpy(&stItem, stIe.vecBody.data(), sizeof(stItem));
            vec.emplace_back(stItem.szUserName, strnlen(stItem.szUserName, sizeof(stItem.szUserName)));
        }
        return vec;
    }
};

/* Failed logins count by the address the connection comes from: a table
 * that a hundred sources filled refuses a new one before its password and
 * never resets a counting pair; the address a login claims changes
 * nothing. */
TEST_F(UserBinaryVirtual, AFullLockTableNeitherResetsACountingPairNorTakesANewOne)
{
    auto Addr = [](uint32_t i) { return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(i % 200 + 1); };
    auto From = [&](uint32_t i, const char *pszPwd) {
        VmpClient stClient;
        EXPECT_TRUE(stClient.ConnectFrom(m_u16Port, Addr(i).c_str()));
        /* Each claims to act for a client of its own. */
        return Login(stClient, "admin", pszPwd, ("10.1.1." + std::to_string(i % 250 + 1)).c_str());
    };
    auto Tries = [](const VmpFrame &stRsp) {
        VMP_LOGIN_LOCK_INFO_S st{};
        return stRsp.IeAs(VMP_IE_LOGIN_LOCK_INFO, &st) ? static_cast<int>(st.u8TriesLeft) : -1;
    };
    /* The attacker's own pair counts two failures ... */
    EXPECT_EQ(4, Tries(From(0, "wrong")));
    EXPECT_EQ(3, Tries(From(0, "wrong")));
    /* ... then 99 other sources fail once each until the table is full. */
    for (uint32_t i = 1; i < 100; ++i)
        ASSERT_EQ(50801, From(i, "wrong").stHead.u16Status) << i;
    /* A new source is refused before its password, even the right one. */
    VmpFrame stRsp = From(100, "123456");
    EXPECT_EQ(50807, stRsp.stHead.u16Status);
    EXPECT_EQ(-1, Tries(stRsp));
    EXPECT_EQ(50807, From(101, "wrong").stHead.u16Status);
    /* The attacker's count was not reset: the fifth failure locks. */
    EXPECT_EQ(2, Tries(From(0, "wrong")));
    EXPECT_EQ(1, Tries(From(0, "wrong")));
    stRsp = From(0, "wrong");
    EXPECT_EQ(50808, stRsp.stHead.u16Status);
    EXPECT_EQ(0, Tries(stRsp));
    EXPECT_EQ(50808, From(0, "123456").stHead.u16Status);
}

TEST_F(UserBinaryVirtual, TwoLongNamesThatStoreTheSameKeepOneAccountAcrossARestart)
{
    const char *pszFirst = "abcdefghijklmnopqrsXY1"; /* 22 characters, stored as the first 19 */
    const char *pszSecond = "abcdefghijklmnopqrsZZ2";
    const std::string strStored = "abcdefghijklmnopqrs";
    auto CountStored = [&](const std::vector<std::string> &vec) { return std::count(vec.begin(), vec.end(), strStored); };
    {
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        const uint32_t u32Admin = AdminLogin(stClient);
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, pszFirst, "first-pw").stHead.u8Type);
        EXPECT_EQ(50805, AddUser(stClient, u32Admin, pszSecond, "second-pw").stHead.u16Status);
        EXPECT_EQ(1, CountStored(UserList(stClient, u32Admin)));
    }
    for (int s32Run = 0; s32Run < 2; ++s32Run) {
        SCOPED_TRACE(s32Run == 0 ? "before the restart" : "after the restart");
        if (s32Run == 1) {
            ASSERT_NO_FATAL_FAILURE(Restart());
        }
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, strStored.c_str(), "first-pw").stHead.u8Type);
        EXPECT_EQ(50801, Login(stClient, strStored.c_str(), "second-pw").stHead.u16Status);
        EXPECT_EQ(1, CountStored(UserList(stClient, AdminLogin(stClient))));
    }
}

TEST_F(UserBinaryVirtual, ClockAdvanceThroughTheMaintenanceSocketMovesTheGatewayTimeOut)
{
    /* Every system command answers while the clock stands still. */
    auto [s32Code, strOut] = Mt({"coresys", "clock"});
    EXPECT_EQ(0, s32Code) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("virtual")) << strOut;

    /* A command routed to "stor" that no module answers: the gateway
     * answers 114 once 24 s of platform time have passed, and not before. */
    constexpr uint16_t kUnserved = 1413;
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    ASSERT_TRUE(stClient.Send(VmpRequest(kUnserved, 263).UserLog(5)));
    std::tie(s32Code, strOut) = Mt({"coresys", "clock", "advance", "23000"});
    EXPECT_EQ(0, s32Code) << strOut;
    EXPECT_TRUE(stClient.Silent(300));
    std::tie(s32Code, strOut) = Mt({"coresys", "clock", "advance", "1000"});
    EXPECT_EQ(0, s32Code) << strOut;
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.WaitResponse(263, &stRsp, kWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    EXPECT_EQ(114, stRsp.stHead.u16Status);
}

} // namespace
