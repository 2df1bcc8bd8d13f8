/*
 * The camera manager "oag_mgr" with test modules around it: the online
 * state machine driven through the device API by a test camera kind, the
 * password alternation of the default user, and the add, modify, delete and
 * kick-off requests.
 */
#include <algorithm>
#include <cstring>

#include "platform/cfg/cfg.h"
#include "src/net/net_bw.h"
#include "src/oag/oag_mgr.h"
#include "tests/oag_mgr/mgr_test_env.h"

namespace {

using namespace mgrtest;

bool LoadIdle(uint32_t u32Chl)
{
    OAG_DEV_LIST_S *pst = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pst) != 1)
        return true;
    uint32_t u32Busy = 0;
    {
        std::lock_guard<std::mutex> lk(pst->mtxThread);
        u32Busy = pst->u32IsProcByThread;
    }
    OAG_Dev_ReleaseDev(pst);
    return u32Busy == 0;
}

/* ---- The transition table ---- */

struct TransitionCase {
    const char *pszName;
    uint8_t u8Protocol;     /* access type of the camera */
    uint32_t u32OpenResult; /* what the camera kind's open answers */
    bool bBandwidthFull;    /* the input account is already full */
    uint8_t u8Final;        /* state after the load */
    std::vector<uint32_t> vecReported; /* 10104 states "rm" gets, in order */
};

class TransitionTest : public MgrTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, LoadEndsInTheStateOfTheTableAndReportsEachChangeOnce)
{
    const TransitionCase &c = GetParam();
    Kind().u32OpenResult = c.u32OpenResult;
    if (c.u8Protocol == OAG_LINEIN_GB28181)
        InstallTestKind(OAG_LINEIN_GB28181);
    if (c.bBandwidthFull) {
        NETWORKBW_INPUT_BW_S stOther = {ChlCode(9), NETWORKBW_INPUT_DEFAULT_KBPS, 0, 0};
        ASSERT_EQ(NETWORKBW_InputBwRollback(&stOther), 0u);
    }
    ASSERT_EQ(AddCamera({3}, "127.0.0.1", c.u8Protocol), 0u);
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(3).size() >= c.vecReported.size() && LoadIdle(3); }))
        << "reported " << ReportedStates(3).size();
    EXPECT_EQ(State(3), c.u8Final);
    EXPECT_EQ(ReportedStates(3), c.vecReported);
    NETWORKBW_INPUT_BW_S stBw = {};
    const VMP_RES_CODE_S stCode = ChlCode(3);
    const bool bAccounted = NETWORKBW_InputBwGet(&stCode, &stBw) == 0;
    EXPECT_EQ(bAccounted, c.u8Final == OAG_DEV_STATE_ONLINE);
    if (c.u8Final == OAG_DEV_STATE_ONLINE) {
        /* no rates known: the default pair is accounted */
        EXPECT_EQ(stBw.u32MainBw, 4096u);
        EXPECT_EQ(stBw.u32SubBw, 1024u);
        /* an online camera that answers: the next polls change nothing */
        Poll();
        Poll();
        EXPECT_EQ(ReportedStates(3), c.vecReported);
    }
    if (c.u8Protocol == OAG_LINEIN_GB28181)
        RemoveTestKind(OAG_LINEIN_GB28181);
}

const TransitionCase kTransitions[] = {
    {"Online", OAG_LINEIN_PRIVATE, 0, false, OAG_DEV_STATE_ONLINE, {0, 1}},
    {"NotConnected", OAG_LINEIN_PRIVATE, 51031, false, OAG_DEV_STATE_UNREACHABLE, {0, 3}},
    {"PnpNotReady", OAG_LINEIN_PRIVATE, 51043, false, OAG_DEV_STATE_UNREACHABLE, {0, 3}},
    {"WeakPassword", OAG_LINEIN_PRIVATE, 50811, false, OAG_DEV_STATE_WEAK_PASSWD, {0, 12}},
    {"OtherOpenFailure", OAG_LINEIN_PRIVATE, 50002, false, OAG_DEV_STATE_OFFLINE, {0, 2}},
    {"BandwidthRefused", OAG_LINEIN_PRIVATE, 0, true, OAG_DEV_STATE_BANDWIDTH, {0, 11}},
    {"GbOpenedIsStoredWithoutReport", OAG_LINEIN_GB28181, 0, false, OAG_DEV_STATE_GB_WAIT, {0}},
};

INSTANTIATE_TEST_SUITE_P(Mgr, TransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const ::testing::TestParamInfo<TransitionCase> &i) { return std::string(i.param.pszName); });

/* Going online sets the camera up in the order of the recipe: clock first,
 * the alarm subscription, then clear-alarm-control, daylight rule and clock
 * once it is online. */
TEST_F(MgrTest, OnlineCameraIsSubscribedOnceThenResubscribed)
{
    ASSERT_EQ(AddCamera({4}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(4, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(4); }));
    std::vector<uint32_t> vecCodes;
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        vecCodes = Kind().vecSetCodes;
    }
    EXPECT_EQ(vecCodes, (std::vector<uint32_t>{23, 33, 19, 27, 32, 23}));
    /* kicked off and loaded again: the subscription is renewed (26) */
    VMP_OBJ_PTR<VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S> pstKick(VMP_CreateMediaKickoffForIpcMsg(m_pTest->Id(), nullptr, nullptr));
    ASSERT_EQ(VMP_Encode_Req(pstKick.get()), 0u);
    *pstKick->stResCode.Body() = ChlCode(4);
    pstKick->stChlStatus.Body()->u32Status = OAG_DEV_STATE_OFFLINE;
    ASSERT_EQ(SendToMgr(VMP_MSG_MEDIA_KICKOFF_FOR_IPC, pstKick.get()), 0u);
    EXPECT_EQ(State(4), OAG_DEV_STATE_OFFLINE);
    Poll();
    ASSERT_TRUE(WaitState(4, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(4); }));
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        vecCodes = Kind().vecSetCodes;
    }
    EXPECT_EQ(std::count(vecCodes.begin(), vecCodes.end(), 19u), 1);
    EXPECT_EQ(std::count(vecCodes.begin(), vecCodes.end(), 26u), 1);
    EXPECT_EQ(ReportedStates(4), (std::vector<uint32_t>{0, 1, 2, 0, 1}));
}

/* ---- Default-user password alternation ---- */

struct PasswdCase {
    const char *pszName;
    const char *pszUser;
    const char *pszPasswd;
    std::vector<std::string> vecTried; /* passwords of three loads in a row */
};

class PasswdTest : public MgrTest, public ::testing::WithParamInterface<PasswdCase> {};

TEST_P(PasswdTest, FailedLoadsAlternateOnlyTheDefaultUsersPasswords)
{
    const PasswdCase &c = GetParam();
    Kind().u32OpenResult = 50002;
    ASSERT_EQ(AddCamera({5}, "127.0.0.1", OAG_LINEIN_PRIVATE, c.pszUser, c.pszPasswd), 0u);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(WaitFor([&] { return Kind().u32Opens.load() == static_cast<uint32_t>(i + 1) && LoadIdle(5); }));
        if (i < 2)
            Poll();
    }
    std::lock_guard<std::mutex> lk(Kind().mtx);
    EXPECT_EQ(Kind().vecPasswords, c.vecTried);
    for (const std::string &str : {std::string("wepsu"), std::string("907185")})
        for (const std::string &strLine : m_log.Severe())
            EXPECT_EQ(strLine.find(str), std::string::npos);
}

const PasswdCase kPasswds[] = {
    {"DefaultUserFirstPassword", "wepsu", "wepsu", {"wepsu", "907185", "wepsu"}},
    {"DefaultUserSecondPassword", "wepsu", "907185", {"907185", "wepsu", "907185"}},
    {"DefaultUserOwnPassword", "wepsu", "mine", {"mine", "mine", "mine"}},
    {"OtherUser", "admin", "wepsu", {"wepsu", "wepsu", "wepsu"}},
};

INSTANTIATE_TEST_SUITE_P(Mgr, PasswdTest, ::testing::ValuesIn(kPasswds),
                         [](const ::testing::TestParamInfo<PasswdCase> &i) { return std::string(i.param.pszName); });

/* An empty setting turns the alternation off. */
TEST_F(MgrTest, EmptyDefaultPasswordSettingTurnsAlternationOff)
{
    char szEmpty[64] = {};
    ASSERT_EQ(Cfg_SetLen(CFG_OAG_DEF_PASSWD_B_CMD, szEmpty, sizeof(szEmpty)), 0u);
    OAG_DEV_PARAM_S stParam = {};
    snprintf(stParam.szUserName, sizeof(stParam.szUserName), "wepsu");
    snprintf(stParam.szUserPasswd, sizeof(stParam.szUserPasswd), "wepsu");
    EXPECT_EQ(OAG_Mgr_AdaptDefaultPasswd(&stParam), 0u);
    EXPECT_STREQ(stParam.szUserPasswd, "wepsu");
}

} // namespace
